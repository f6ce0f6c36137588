#include "frmMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "MotifHints.h"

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

QFont LabelFont() {
    QFont font(Text(form::kLabelFont.family));
    font.setStyleHint(QFont::SansSerif);  // where it is missing, the desktop's sans-serif
    font.setPointSizeF(form::kLabelFont.points);
    font.setBold(form::kLabelFont.bold);
    return font;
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
    if (control.labelFont) widget->setFont(LabelFont());
    return widget;
}

}  // namespace

frmMain::frmMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(Text(form::kCaption));
    setFixedSize(form::kClientWidth / 15, form::kClientHeight / 15);

    QWidget* previous = nullptr;
    for (const form::Control* control : form::kTabOrder) {
        QWidget* widget = Make(*control, this);
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            connect(button, &QPushButton::clicked, this,
                    [this, command = control->command] { Click(command); });
        }
        if (widget->focusPolicy() == Qt::NoFocus) continue;
        if (previous) setTabOrder(previous, widget);
        previous = widget;
    }
    const auto find = [this]<typename Control>(Control*& member, const char* name) {
        member = findChild<Control*>(QLatin1String(name), Qt::FindDirectChildrenOnly);
    };
    find(Label1, "Label1");
    find(txtFileSize, "txtFileSize");
    find(Label2, "Label2");
    find(txtFilename, "txtFilename");
    find(cmdRandom, "cmdRandom");
    find(cmdZeroes, "cmdZeroes");
    find(cmdOnes, "cmdOnes");
    find(CmdRandomOnesAndZeroes, "CmdRandomOnesAndZeroes");
    find(cmdAlternatingOnesAndZeroes, "cmdAlternatingOnesAndZeroes");
    find(cmdBuiltFiles, "cmdBuiltFiles");
    find(cmdExit, "cmdExit");
    findChild<QWidget*>(Text(form::kFirstFocus.name))->setFocus();

    Form_Load();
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
    setWindowTitle(QString::fromStdString(caption));
}

bool frmMain::ProcessEvents() {
    QApplication::processEvents();
    return !commands_.Closing();
}

std::filesystem::path frmMain::ExecutableFolder() const {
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
