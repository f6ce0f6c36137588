#include "frmMain.h"

#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOption>
#include <array>
#include <type_traits>

#include "AccessibleBox.h"
#include "AccessibleProgress.h"
#include "EventPass.h"
#include "MotifHints.h"
#include "TitleBar.h"

namespace {

namespace form = byteloom::form;

// The layout is drawn in twips; at 96 dots per inch 15 of them make a pixel, and Qt's high-DPI
// scaling takes care of other screens.
QRect Pixels(const form::Rect& twips) {
    return QRect(twips.left / 15, twips.top / 15, twips.width / 15, twips.height / 15);
}

QString Text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// The window's font is drawn at the same scale as its geometry: the labels' size in pixels of the
// layout, which Qt's scaling follows as it follows the rectangles, so it never grows with the
// desktop's text size alone. The family is the desktop's, so the window reads as its own, and the
// labels take it in bold: "MS Sans Serif" is a Windows font that Linux lacks.
constexpr int kFontPixels = static_cast<int>(form::kLabelFont.points * 96 / 72 + 0.5);
constexpr int kSmallestFontPixels = 6;

// The room a control's style leaves for its text.
QRect TextRoom(const QWidget& control) {
    const QStyle& style = *control.style();
    if (const auto* button = qobject_cast<const QPushButton*>(&control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        if (button->autoDefault()) option.features |= QStyleOptionButton::AutoDefaultButton;
        return style.subElementRect(QStyle::SE_PushButtonContents, &option, button);
    }
    if (const auto* box = qobject_cast<const QLineEdit*>(&control)) {
        QStyleOptionFrame option;
        option.initFrom(box);
        option.lineWidth = style.pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
        constexpr int kSideMargin = 2;  // what QLineEdit keeps clear inside its contents
        return style.subElementRect(QStyle::SE_LineEditContents, &option, box)
            .adjusted(kSideMargin, 0, -kSideMargin, 0);
    }
    return control.contentsRect();
}

bool TextFits(const QWidget& control, const QString& text) {
    const QFontMetrics metrics(control.font());
    const QRect room = TextRoom(control);
    return metrics.horizontalAdvance(text) <= room.width() && metrics.height() <= room.height();
}

std::size_t RowOf(const form::Control& control) {
    return static_cast<std::size_t>(&control - form::kControls.data());
}

QWidget* Make(const form::Control& control, QWidget* parent) {
    const QString text = Text(control.text);
    const Qt::Alignment alignment =
        control.alignment == form::Alignment::Centre ? Qt::AlignHCenter : Qt::AlignLeft;
    QWidget* widget = nullptr;
    switch (control.kind) {
        case form::Kind::Label: {
            auto* label = new QLabel(text, parent);
            label->setAlignment(alignment | Qt::AlignTop);
            label->setFocusPolicy(Qt::NoFocus);
            widget = label;
            break;
        }
        case form::Kind::TextBox: {
            auto* box = new QLineEdit(text, parent);
            box->setAlignment(alignment | Qt::AlignVCenter);
            widget = box;
            break;
        }
        case form::Kind::Button: {
            auto* button = new QPushButton(text, parent);
            button->setAutoDefault(true);  // Return and keypad Enter press it, as Space does
            widget = button;
            break;
        }
    }
    widget->setObjectName(Text(control.name));
    widget->setGeometry(Pixels(control.twips));
    return widget;
}

// A screen reader meets frmMain as a window named by its caption; as a plain QWidget it would be
// a filler.
QAccessibleInterface* WindowInterface(const QString& className, QObject* object) {
    if (className != QLatin1String(frmMain::staticMetaObject.className()) ||
        !object->isWidgetType())
        return nullptr;
    return AccessibleWindow(static_cast<QWidget*>(object));
}

}  // namespace

frmMain::frmMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    // Consulted before Qt's own, for the window and its boxes.
    static const bool accessibleFactories = (QAccessible::installFactory(WindowInterface),
                                             QAccessible::installFactory(AccessibleBox), true);
    Q_UNUSED(accessibleFactories)
    setWindowTitle(Text(form::kCaption));
    setFixedSize(form::kClientWidth / 15, form::kClientHeight / 15);

    // Each control into its member as it is made, top to bottom, so each label comes just before
    // the box it names.
    std::array<QWidget*, form::kControls.size()> made{};
    const auto make = [this, &made]<typename Widget>(Widget*& member, std::string_view name) {
        const form::Control& control = form::kControls[form::IndexOf(name)];
        member = qobject_cast<Widget*>(Make(control, this));
        Q_ASSERT(member);  // the member's type is the row's kind
        made[RowOf(control)] = member;
        if constexpr (std::is_same_v<Widget, QPushButton>) {
            connect(member, &QPushButton::clicked, this,
                    [this, command = control.command] { Click(command); });
        }
    };
    make(Label1, "Label1");
    make(txtFileSize, "txtFileSize");
    make(Label2, "Label2");
    make(txtFilename, "txtFilename");
    make(cmdRandom, "cmdRandom");
    make(cmdZeroes, "cmdZeroes");
    make(cmdOnes, "cmdOnes");
    make(CmdRandomOnesAndZeroes, "CmdRandomOnesAndZeroes");
    make(cmdAlternatingOnesAndZeroes, "cmdAlternatingOnesAndZeroes");
    make(cmdBuiltFiles, "cmdBuiltFiles");
    make(cmdExit, "cmdExit");
    // A screen reader names each box by its label and follows the labelled-by relation.
    Label1->setBuddy(txtFileSize);
    Label2->setBuddy(txtFilename);

    QWidget* previous = nullptr;
    for (const form::Control* control : form::kTabOrder) {
        QWidget* widget = made[RowOf(*control)];
        if (widget->focusPolicy() == Qt::NoFocus) continue;
        if (previous) setTabOrder(previous, widget);
        previous = widget;
    }
    findChild<QWidget*>(Text(form::kFirstFocus.name))->setFocus();
    ApplyFonts();
    // Natively on Wayland nothing frames the window but Qt, whose title bar cuts the caption:
    // the window carries its own above the controls, which keep their places below it.
    if (IsNativeWayland(QGuiApplication::platformName())) {
        setWindowFlag(Qt::FramelessWindowHint);
        for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            child->move(child->pos() + QPoint(0, TitleBar::kHeight));
        setFixedSize(width(), height() + TitleBar::kHeight);
        new TitleBar(*this);
    }

    progress_ = new AccessibleProgress(*this);
    Form_Load();
}

void frmMain::ApplyFonts() {
    QFont font(QApplication::font().family());
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    // A desktop family wider than the layout was drawn for takes a smaller size, never a
    // clipped caption.
    for (int pixels = kFontPixels; pixels >= kSmallestFontPixels; --pixels) {
        font.setPixelSize(pixels);
        QFont labelFont = font;
        labelFont.setBold(form::kLabelFont.bold);
        bool fits = true;
        for (const form::Control& control : form::kControls) {
            auto* widget = findChild<QWidget*>(Text(control.name), Qt::FindDirectChildrenOnly);
            widget->setFont(control.labelFont ? labelFont : font);
            fits = fits && TextFits(*widget, Text(control.text));
        }
        if (fits) break;
    }
}

std::string frmMain::FilenameText() const { return txtFilename->text().toStdString(); }

std::string frmMain::FileSizeText() const { return txtFileSize->text().toStdString(); }

void frmMain::ShowMessage(const std::string& text, const std::string& title) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title),
                    QString::fromStdString(text), QMessageBox::Ok, this);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void frmMain::SetCaption(const std::string& caption) {
    const QString text = QString::fromStdString(caption);
    nameTold_ = progress_->CaptionSet(text);
    setWindowTitle(text);
    nameTold_ = true;
}

void frmMain::BuildStarted() { progress_->BuildStarted(); }

void frmMain::ShowProgress(std::int32_t percent) {
    taskbar_.Show(percent);
    progress_->ShowProgress(percent);
}

void frmMain::ProgressEnded() {
    taskbar_.Ended();
    progress_->ProgressEnded();
}

bool frmMain::ProcessEvents() {
    PassWindowEvents();
    return !commands_.Closing();
}

std::filesystem::path frmMain::ExecutableFolder() const {
    // Asked afresh for each build: the kernel's link follows the program's folder when it is
    // renamed, and gives its name as the bytes it is, valid UTF-8 or not.
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) break;
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);  // a long path: try again with room for it
    }
    // No /proc: what Qt found at the start.
    return std::filesystem::path(QCoreApplication::applicationDirPath().toStdU16String());
}

void frmMain::showEvent(QShowEvent* event) {
    // Before the window is mapped, so the window manager draws a border and a title only.
    SetTitleOnlyDecorations(*this);
    if (!centred_) {
        centred_ = true;
        if (const QScreen* here = screen()) {
            QRect placed = frameGeometry();
            placed.moveCenter(here->availableGeometry().center());
            move(placed.topLeft());
        }
    }
    QWidget::showEvent(event);
}

void frmMain::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ApplicationFontChange) ApplyFonts();  // the desktop's family
    // The caption is the builds' status line: a screen reader hears a new caption as the
    // window's new name, which Qt does not announce by itself, unless the build's progress
    // tells it.
    if (event->type() == QEvent::WindowTitleChange && nameTold_) {
        QAccessibleEvent nameChanged(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&nameChanged);
    }
    QWidget::changeEvent(event);
}

void frmMain::closeEvent(QCloseEvent* event) {
    // During a build the window goes at once; it closes, and the program ends, once the build
    // has stopped, its writes in flight are back and its file is removed.
    if (commands_.CloseRequested()) {
        event->accept();
    } else {
        hide();
        event->ignore();
    }
}

void frmMain::Form_Load() { setWindowTitle(Text(form::kCaption)); }

void frmMain::Click(form::Command command) {
    if (!commands_.Click(command)) return;
    // A window that a close during a build has hid closes unseen, which Qt does not take for the
    // last window closing; the program ends all the same.
    const bool hidden = isHidden();
    close();
    if (hidden) QCoreApplication::quit();
}
