#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TaskbarProgress.h"
#include "frmMain.h"

namespace {

namespace fs = std::filesystem;

// What the task bar button was told, in order: "normal", "none", or a percentage as "28%".
class FakeList : public TaskbarList {
public:
    FakeList(std::vector<std::string>& calls, std::vector<HWND>& windows)
        : calls_(calls), windows_(windows) {}

    HRESULT SetProgressState(HWND window, TBPFLAG state) override {
        windows_.push_back(window);
        calls_.push_back(state == TBPF_NORMAL       ? "normal"
                         : state == TBPF_NOPROGRESS ? "none"
                                                    : "state " + std::to_string(state));
        return S_OK;
    }
    HRESULT SetProgressValue(HWND window, ULONGLONG completed, ULONGLONG total) override {
        windows_.push_back(window);
        calls_.push_back(total == 100 ? std::to_string(completed) + "%"
                                      : std::to_string(completed) + "/" + std::to_string(total));
        return S_OK;
    }

private:
    std::vector<std::string>& calls_;
    std::vector<HWND>& windows_;
};

// The real window with its program folder in a fresh place; its "Error" boxes are recorded, not
// shown, and a test may act when a caption is set.
class BuildingWindow : public frmMain {
public:
    BuildingWindow() : frmMain(GetModuleHandleW(nullptr)) {
        std::random_device entropy;
        folder = fs::temp_directory_path() / ("byteloom-taskbar-" + std::to_string(entropy()));
        fs::create_directories(folder / "builtfiles");
        DropQuit();
    }
    ~BuildingWindow() override {
        if (Handle()) DestroyWindow(Handle());
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        DropQuit();  // the window's end posts the quit of a program's loop this test does not run
    }
    static void DropQuit() {
        MSG quit;
        while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }

    void ShowMessage(const std::string& text, const std::string&) override {
        boxes.push_back(text);
    }
    void SetCaption(const std::string& caption) override {
        frmMain::SetCaption(caption);
        if (onCaption) onCaption(caption);
    }
    std::filesystem::path ExecutableFolder() const override { return folder; }

    // As the shell tells a window that its button is on the task bar.
    void ButtonCreated() {
        SendMessageW(Handle(), RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
    }
    void Click(const char* button) {
        const HWND control = Control(button);
        SendMessageW(Handle(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), BN_CLICKED),
                     reinterpret_cast<LPARAM>(control));
    }
    void BuildOnes(const wchar_t* size, const wchar_t* name) {
        SetWindowTextW(Control("txtFileSize"), size);
        SetWindowTextW(Control("txtFilename"), name);
        Click("cmdOnes");
    }
    std::string Caption() const {
        wchar_t caption[64] = L"";
        GetWindowTextW(Handle(), caption, 64);
        return std::string(caption, caption + wcslen(caption));
    }

    fs::path folder;
    std::vector<std::string> boxes;
    std::function<void(const std::string&)> onCaption;
};

// The window's task bar list is a fake that records what it is told.
class TaskbarButton : public ::testing::Test {
protected:
    void SetUp() override {
        UseTaskbarLists([this] {
            ++made;
            return std::make_unique<FakeList>(calls, windows);
        });
    }
    void TearDown() override { UseTaskbarLists(nullptr); }

    int made = 0;
    std::vector<std::string> calls;
    std::vector<HWND> windows;
};

// Nothing before the shell says the button is there; after, each build's progress rises on the
// window's own button (above 100 % as 100 %) and is cleared at its end, and a build refused at
// once says nothing. The list is made once.
TEST_F(TaskbarButton, ShownWhileBuildingClampedAndClearedAtTheEnd) {
    BuildingWindow window;
    window.BuildOnes(L"4", L"output.txt");
    EXPECT_EQ(window.Caption(), "File Built.");
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(calls.empty());

    window.ButtonCreated();
    window.ButtonCreated();  // as after the shell restarts
    EXPECT_EQ(made, 1);
    window.BuildOnes(L"4", L"output.txt");
    window.BuildOnes(L"4", L"   ");  // refused: no name
    ASSERT_EQ(window.boxes.size(), 1u);
    window.BuildOnes(L"3.5", L"output.txt");  // 4 lines, the last at 114 %
    const std::vector<std::string> expected = {"normal", "25%", "50%", "75%", "100%", "none",
                                               "normal", "28%", "57%", "85%", "100%", "none"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(windows, std::vector<HWND>(calls.size(), window.Handle()));
}

TEST_F(TaskbarButton, ExitDuringABuildClearsIt) {
    BuildingWindow window;
    window.ButtonCreated();
    window.onCaption = [&window](const std::string& caption) {
        if (caption == "Building-3%") window.Click("cmdExit");
    };
    window.BuildOnes(L"100", L"output.txt");
    const std::vector<std::string> expected = {"normal", "1%", "2%", "3%", "none"};
    EXPECT_EQ(calls, expected);
    EXPECT_FALSE(fs::exists(window.folder / "builtfiles" / "output.txt"));
}

// Where the shell has no task bar list, the builds go on as before.
TEST(TaskbarButtonAbsent, WithoutAListBuildsGoOn) {
    UseTaskbarLists([] { return nullptr; });
    BuildingWindow window;
    window.ButtonCreated();
    window.BuildOnes(L"4", L"output.txt");
    UseTaskbarLists(nullptr);
    EXPECT_EQ(window.Caption(), "File Built.");
    EXPECT_EQ(fs::file_size(window.folder / "builtfiles" / "output.txt"), 4096u);
}

// The shell's own list, where there is one (Wine has one that shows nothing): it takes the calls,
// and a build through it is built.
TEST(TaskbarButtonOfTheShell, TakesTheProgressAndTheBuildGoesOn) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        BuildingWindow window;
        const std::unique_ptr<TaskbarList> list = ShellTaskbarList();
        if (!list) {
            if (SUCCEEDED(com)) CoUninitialize();
            GTEST_SKIP() << "this system has no task bar list";
        }
        EXPECT_EQ(list->SetProgressState(window.Handle(), TBPF_NORMAL), S_OK);
        EXPECT_EQ(list->SetProgressValue(window.Handle(), 50, 100), S_OK);
        EXPECT_EQ(list->SetProgressState(window.Handle(), TBPF_NOPROGRESS), S_OK);

        window.ButtonCreated();
        window.BuildOnes(L"4", L"output.txt");
        EXPECT_EQ(window.Caption(), "File Built.");
        EXPECT_TRUE(window.boxes.empty());
    }
    if (SUCCEEDED(com)) CoUninitialize();
}

}  // namespace
