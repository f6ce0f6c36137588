#pragma once

#include <windows.h>

#include <array>
#include <memory>
#include <string_view>

#include "AccessibleProgress.h"
#include "TaskbarProgress.h"
#include "builds/BuildWindow.h"
#include "frmMainCommands.h"
#include "frmMainLayout.h"

// The program's only window on Windows, built from the shared table on the Win32 API: the size
// and name boxes, one button per build, Show Files and Exit. Its caption is the builds' status
// line. Builds run on this thread, inside the click; the keyboard works as in a dialog in every
// message loop, the build's own included.
class frmMain : public byteloom::BuildWindow {
public:
    explicit frmMain(HINSTANCE instance);
    ~frmMain() override;
    frmMain(const frmMain&) = delete;
    frmMain& operator=(const frmMain&) = delete;

    // Shows the window centred on the work area of its screen, the focus in the size box.
    void Show(int showCommand);

    // Handles one message of a message loop: the dialog keys first, then the usual dispatch.
    void Dispatch(MSG& message);

    // Null when the window could not be created (GetLastError() right after says why).
    HWND Handle() const { return window_; }
    // The control of a row of the table, by its name; null when there is none.
    HWND Control(std::string_view name) const;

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

private:
    static LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam);
    LRESULT Handle(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    void CreateControls();
    // Fonts, control rectangles and client size for dpi dots per inch.
    void Layout(UINT dpi);
    SIZE WindowSize(UINT dpi) const;
    // The window's size for a client area of exactly the table's twips at dpi.
    void FitClientArea(UINT dpi);
    void Form_Load();
    void Click(byteloom::form::Command command);
    std::string TextOf(std::string_view name) const;

    HINSTANCE instance_;
    HWND window_ = nullptr;
    std::array<HWND, byteloom::form::kControls.size()> controls_{};
    HFONT labelFont_ = nullptr;
    HFONT dialogFont_ = nullptr;
    HWND lastFocus_ = nullptr;
    std::unique_ptr<byteloom::win32::AccessibleProgress> progress_;
    byteloom::form::Commands commands_{*this};
    TaskbarProgress taskbar_;
};
