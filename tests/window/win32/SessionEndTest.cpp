#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BuiltSoFar.h"
#include "frmMain.h"

namespace {

namespace fs = std::filesystem;

// The real window with its program folder in a fresh place, and with two moments where a test
// can act as the session would: a chosen pass of the build's window events, and an "Error" box
// (which is recorded, not shown).
class SessionWindow : public frmMain {
public:
    SessionWindow() : frmMain(GetModuleHandleW(nullptr)) {
        std::random_device entropy;
        folder = fs::temp_directory_path() / ("byteloom-session-" + std::to_string(entropy()));
        fs::create_directories(folder / "builtfiles");
        SetWindowTextW(Control("txtFileSize"), L"300");
        // A window that an earlier test closed posted the quit of its program's loop, which
        // this window's build would take for the program ending.
        DropQuit();
    }
    ~SessionWindow() override {
        if (Handle()) DestroyWindow(Handle());
        std::error_code ignored;
        fs::remove_all(folder, ignored);
        // The window's end posts the quit of the program's loop; this test's loop is not it.
        DropQuit();
    }
    static void DropQuit() {
        MSG quit;
        while (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
    }

    bool ProcessEvents() override {
        if (++passes == 3 && atThirdPass) atThirdPass();
        return frmMain::ProcessEvents();
    }
    void ShowMessage(const std::string& text, const std::string&) override {
        boxes.push_back(text);
        if (whileBoxIsOpen) whileBoxIsOpen();
    }
    std::filesystem::path ExecutableFolder() const override { return folder; }

    void Click(const char* button) {
        const HWND control = Control(button);
        SendMessageW(Handle(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(control), BN_CLICKED),
                     reinterpret_cast<LPARAM>(control));
    }
    // The session's question and its end, sent as the system sends them.
    LRESULT Query() { return SendMessageW(Handle(), WM_QUERYENDSESSION, 0, 0); }
    void End(bool ending) { SendMessageW(Handle(), WM_ENDSESSION, ending, 0); }
    // The build's file, under its building name or its own.
    bool FileThere() const {
        return byteloom::testing::BeingBuiltOrThere(folder / "builtfiles" / "output.txt");
    }
    std::string Caption() const {
        wchar_t caption[64] = L"";
        GetWindowTextW(Handle(), caption, 64);
        return std::string(caption, caption + wcslen(caption));
    }

    fs::path folder;
    int passes = 0;
    std::function<void()> atThirdPass;
    std::function<void()> whileBoxIsOpen;
    std::vector<std::string> boxes;
};

TEST(SessionEnd, ABuildHoldsTheQueryAndGoesOnWhenTheSessionDoes) {
    SessionWindow window;
    LRESULT answer = -1;
    window.atThirdPass = [&] {
        answer = window.Query();
        window.End(false);
    };
    window.Click("cmdOnes");
    EXPECT_EQ(answer, FALSE);
    EXPECT_EQ(window.Caption(), "File Built.");
    EXPECT_EQ(fs::file_size(window.folder / "builtfiles" / "output.txt"), 300u * 1024);
    EXPECT_EQ(window.Query(), TRUE);  // no build now
    EXPECT_NE(window.Handle(), nullptr);
}

// The process may be ended as soon as the window has answered WM_ENDSESSION.
TEST(SessionEnd, TheEndRemovesTheFileBeforeItIsAnsweredAndTheWindowCloses) {
    SessionWindow window;
    bool thereBefore = false, thereAfter = true;
    window.atThirdPass = [&] {
        thereBefore = window.FileThere();
        window.End(true);
        thereAfter = window.FileThere();
    };
    window.Click("cmdRandom");
    ASSERT_TRUE(window.boxes.empty()) << window.boxes[0];
    EXPECT_GE(window.passes, 3) << "caption: " << window.Caption();
    EXPECT_TRUE(thereBefore);
    EXPECT_FALSE(thereAfter);
    EXPECT_FALSE(window.FileThere());
    EXPECT_EQ(window.Handle(), nullptr);
}

TEST(SessionEnd, AnErrorBoxAloneLetsTheSessionEnd) {
    SessionWindow window;
    std::vector<LRESULT> answers;
    window.whileBoxIsOpen = [&] { answers.push_back(window.Query()); };
    SetWindowTextW(window.Control("txtFilename"), L"   ");
    window.Click("cmdZeroes");
    EXPECT_EQ(answers, std::vector<LRESULT>{TRUE});
    EXPECT_EQ(window.boxes.size(), 1u);
}

// Half of a UTF-16 pair in the name box would become U+FFFD in the file's name; it reaches the
// build as it is and is refused there, by its position.
TEST(NameText, HalfOfAPairIsRefusedByItsPosition) {
    SessionWindow window;
    SetWindowTextW(window.Control("txtFilename"), L"\u00e9a\xD800.txt");
    EXPECT_EQ(window.FilenameText(),
              "\xc3\xa9"
              "a\xed\xa0\x80.txt");
    window.Click("cmdOnes");
    ASSERT_EQ(window.boxes.size(), 1u);
    EXPECT_NE(window.boxes[0].find("not valid text at character 3 "), std::string::npos)
        << window.boxes[0];
    EXPECT_TRUE(fs::is_empty(window.folder / "builtfiles"));

    SetWindowTextW(window.Control("txtFilename"), L"\U0001F600\xDC00");
    EXPECT_EQ(window.FilenameText(), "\xf0\x9f\x98\x80\xed\xb0\x80");
}

}  // namespace
