#pragma once

#include <QWidget>

#include "ShellNotifiers.h"
#include "TaskbarProgress.h"
#include "builds/BuildWindow.h"
#include "frmMainCommands.h"

class AccessibleProgress;
class QLabel;
class QLineEdit;
class QPushButton;

// The program's only window on Linux, built from the shared table: the size and name boxes,
// one button per build, Show Files and Exit. Its caption is the builds' status line. Builds run
// on this thread, inside the click.
class frmMain : public QWidget, public byteloom::BuildWindow {
    Q_OBJECT

public:
    explicit frmMain(QWidget* parent = nullptr);

    // The window operations the builds use.
    std::string FilenameText() const override;
    std::string FileSizeText() const override;
    void ShowMessage(const std::string& text, const std::string& title) override;
    void SetCaption(const std::string& caption) override;
    void BuildStarted() override;
    void ShowProgress(std::int32_t percent) override;
    void ProgressEnded() override;
    bool ProcessEvents() override;
    std::filesystem::path ExecutableFolder() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Form_Load();
    // The window's font on every control, the labels' in bold, at the layout's own scale.
    void ApplyFonts();
    void Click(byteloom::form::Command command);

    QLabel* Label1;
    QLineEdit* txtFileSize;
    QLabel* Label2;
    QLineEdit* txtFilename;
    QPushButton* cmdRandom;
    QPushButton* cmdZeroes;
    QPushButton* cmdOnes;
    QPushButton* CmdRandomOnesAndZeroes;
    QPushButton* cmdAlternatingOnesAndZeroes;
    QPushButton* cmdBuiltFiles;
    QPushButton* cmdExit;

    AccessibleProgress* progress_;
    bool nameTold_ = true;  // whether a new caption is told as the window's new name
    ShellNotifiers shellNotifiers_;
    byteloom::form::Commands commands_{*this, &shellNotifiers_};
    TaskbarProgress taskbar_;
    bool centred_ = false;
};
