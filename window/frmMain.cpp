/*
 * Builds the Qt window and runs each build inside the click that asks for it. The click slots hand
 * a build function to RunBuild, which passes it this window, and the build calls back for texts,
 * captions, messages and window events. Two flags tie this together: while building_ is set,
 * closeEvent only records a close in closing_, ProcessEvents reports it to the build, and RunBuild
 * closes the window once the build has returned.
 */
#include "frmMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "BuildFrame.h"
#include "Builds.h"
#include "OutputFile.h"
#include "modNetworking.h"

namespace {

// The layout is drawn in twips; at 96 dots per inch 15 of them make a pixel, and Qt's high-DPI
// scaling takes care of other screens.
constexpr int Px(int twips) { return twips / 15; }

// Each part is divided on its own and would lose a fraction, but the values used here are
// multiples of 15: 480, 120, 1455, 255 becomes 32, 8, 97, 17 exactly.
QRect Twips(int left, int top, int width, int height) {
    return QRect(Px(left), Px(top), Px(width), Px(height));
}

QFont LabelFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);  // where it is missing, the desktop's sans-serif
    font.setPointSizeF(8.25);
    font.setBold(true);
    return font;
}

// Control needs a constructor that takes a text and a parent, as QLabel, QLineEdit and QPushButton
// have. The parent owns the new control and deletes it, so the members that point to it must not.
template <typename Control>
Control* Place(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* control = new Control(text, parent);
    control->setObjectName(QLatin1String(name));
    control->setGeometry(geometry);
    return control;
}

QLabel* PlaceLabel(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* label = Place<QLabel>(parent, name, text, geometry);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setFont(LabelFont());
    label->setFocusPolicy(Qt::NoFocus);
    return label;
}

}  // namespace

// CustomizeWindowHint drops the default title bar hints, so the window asks for a title but for no
// system menu and no buttons.
frmMain::frmMain(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setWindowTitle(QStringLiteral("Byteloom"));
    setFixedSize(Px(2550), Px(4695));

    // Label1 ends at 375 twips while the box under it starts at 360, so they share a row of
    // pixels. Qt stacks later siblings on top, so each box must be created after its label to keep
    // its border whole; Label2 and txtFilename overlap the same way.
    Label1 =
        PlaceLabel(this, "Label1", QStringLiteral("File Size, in K:"), Twips(480, 120, 1455, 255));
    txtFileSize =
        Place<QLineEdit>(this, "txtFileSize", QStringLiteral("1000"), Twips(720, 360, 975, 285));
    txtFileSize->setAlignment(Qt::AlignCenter);
    Label2 = PlaceLabel(this, "Label2", QStringLiteral("FileName:"), Twips(120, 720, 2295, 255));
    txtFilename = Place<QLineEdit>(this, "txtFilename", QStringLiteral("output.txt"),
                                   Twips(120, 960, 2295, 285));

    const auto button = [this](const char* name, const char* caption, int top) {
        return Place<QPushButton>(this, name, QString::fromUtf8(caption),
                                  Twips(120, top, 2295, 375));
    };
    cmdRandom = button("cmdRandom", "Random Characters", 1320);
    cmdZeroes = button("cmdZeroes", "Zeroes", 1800);
    cmdOnes = button("cmdOnes", "Ones", 2280);
    CmdRandomOnesAndZeroes = button("CmdRandomOnesAndZeroes", "Random 1's and 0's", 2760);
    cmdAlternatingOnesAndZeroes =
        button("cmdAlternatingOnesAndZeroes", "Alternating 1's and 0's", 3240);
    cmdBuiltFiles = button("cmdBuiltFiles", "Show Files", 3720);
    cmdExit = button("cmdExit", "Exit", 4200);

    // The Tab key goes to Exit before the file name and Show Files, which is neither the order on
    // screen nor that of creation. Each setTabOrder call links one pair, so the pairs must be
    // chained from first to last.
    QWidget* order[] = {txtFileSize,
                        cmdRandom,
                        cmdZeroes,
                        cmdOnes,
                        CmdRandomOnesAndZeroes,
                        cmdAlternatingOnesAndZeroes,
                        cmdExit,
                        txtFilename,
                        cmdBuiltFiles};
    for (std::size_t k = 1; k < std::size(order); ++k) setTabOrder(order[k - 1], order[k]);
    txtFileSize->setFocus();

    connect(cmdOnes, &QPushButton::clicked, this, &frmMain::cmdOnes_Click);
    connect(cmdZeroes, &QPushButton::clicked, this, &frmMain::cmdZeroes_Click);
    connect(cmdAlternatingOnesAndZeroes, &QPushButton::clicked, this,
            &frmMain::cmdAlternatingOnesAndZeroes_Click);
    connect(cmdRandom, &QPushButton::clicked, this, &frmMain::cmdRandom_Click);
    connect(CmdRandomOnesAndZeroes, &QPushButton::clicked, this,
            &frmMain::CmdRandomOnesAndZeroes_Click);
    connect(cmdBuiltFiles, &QPushButton::clicked, this, &frmMain::cmdBuiltFiles_Click);
    connect(cmdExit, &QPushButton::clicked, this, &frmMain::cmdExit_Click);

    Form_Load();
}

std::string frmMain::FilenameText() const { return txtFilename->text().toStdString(); }

std::string frmMain::FileSizeText() const { return txtFileSize->text().toStdString(); }

// exec runs an event loop of its own and returns once the box is dismissed, so a build that shows
// a message waits here.
void frmMain::ShowMessage(const std::string& text, const std::string& title) {
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(title),
                    QString::fromStdString(text), QMessageBox::Ok, this);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void frmMain::SetCaption(const std::string& caption) {
    setWindowTitle(QString::fromStdString(caption));
}

// Clicks and closes are handled here in the middle of a build, which is why RunBuild and
// closeEvent have to check building_. False tells the build to stop.
bool frmMain::ProcessEvents() {
    QApplication::processEvents();
    return !closing_;
}

// UTF-16 has one meaning on every platform, so a folder name outside ASCII does not depend on the
// code page that Windows uses for narrow strings.
std::filesystem::path frmMain::ExecutableFolder() const {
    return std::filesystem::path(QCoreApplication::applicationDirPath().toStdU16String());
}

void frmMain::showEvent(QShowEvent* event) {
    // Only the first show centres the window; a later one leaves it where the user has moved it.
    if (!centred_) {
        centred_ = true;
        if (const QScreen* here = screen()) {
            // The frame is centred, not the client area, and move also takes the frame's corner,
            // so the two agree.
            QRect placed = frameGeometry();
            placed.moveCenter(here->availableGeometry().center());
            move(placed.topLeft());
        }
    }
    QWidget::showEvent(event);
}

void frmMain::closeEvent(QCloseEvent* event) {
    if (building_) {
        // The build stops at its next pass of window events and removes its file; the window
        // closes once it has.
        closing_ = true;
        event->ignore();
        return;
    }
    event->accept();
}

void frmMain::Form_Load() { setWindowTitle(QStringLiteral("Byteloom")); }

// A click that ProcessEvents delivers during a build ends at the first check. building_ must be
// cleared before close, or closeEvent would put the close off again with no build left to finish
// it.
void frmMain::RunBuild(void (*command)(byteloom::BuildWindow&)) {
    if (building_) return;
    building_ = true;
    command(*this);
    building_ = false;
    if (closing_) close();
}

void frmMain::cmdOnes_Click() { RunBuild(byteloom::BuildOnes); }
void frmMain::cmdZeroes_Click() { RunBuild(byteloom::BuildZeroes); }
void frmMain::cmdAlternatingOnesAndZeroes_Click() {
    RunBuild(byteloom::BuildAlternatingOnesAndZeroes);
}
void frmMain::cmdRandom_Click() { RunBuild(byteloom::BuildRandomCharacters); }
void frmMain::CmdRandomOnesAndZeroes_Click() { RunBuild(byteloom::BuildRandomOnesAndZeroes); }

// This does not go through RunBuild, so the folder can be opened while a build runs.
void frmMain::cmdBuiltFiles_Click() {
    const std::string folder = byteloom::DisplayPath(byteloom::OutputFolder(ExecutableFolder()));
    modNetworking::OpenWithShell(folder, 1);  // the shell shows its own signs of failure
}

// close leads to closeEvent, so Exit during a build waits for it like any other close.
void frmMain::cmdExit_Click() { close(); }
