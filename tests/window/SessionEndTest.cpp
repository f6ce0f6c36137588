#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "BuiltSoFar.h"
#include "RecordingWindow.h"
#include "builds/Builds.h"
#include "frmMainCommands.h"

namespace byteloom::form {
namespace {

using testing::BuildFolder;
using testing::Message;
using testing::RecordingWindow;

// A stand-in whose "Error" box is a moment at which something else can happen, as a real
// modal box lets the session's messages through.
class BoxWindow : public RecordingWindow {
public:
    std::function<void()> whileBoxIsOpen;
    void ShowMessage(const std::string& text, const std::string& title) override {
        RecordingWindow::ShowMessage(text, title);
        if (whileBoxIsOpen) whileBoxIsOpen();
    }
};

// The session's questions arrive in the build's pass of window events, as on Windows.
class SessionEnd : public ::testing::Test {
protected:
    SessionEnd() {
        window.executableFolder = folder.root();
        window.fileSize = "300";
    }
    bool FileThere() const { return testing::BeingBuiltOrThere(folder.output() / "output.txt"); }
    // A file without a name goes with the process; one with a name would stay.
    bool NameThere() const { return !std::filesystem::is_empty(folder.output()); }

    BuildFolder folder;
    BoxWindow window;
    Commands commands{window};
};

TEST_F(SessionEnd, ABuildHoldsTheQueryAndGoesOnWhenTheSessionDoes) {
    std::vector<bool> answers;
    window.onEvents = [&](int pass) {
        if (pass == 3) answers.push_back(commands.SessionMayEnd());
        return !commands.Closing();
    };
    EXPECT_FALSE(commands.Click(Command::Ones));
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(window.captions.back(), "File Built.");
    EXPECT_EQ(std::filesystem::file_size(folder.output() / "output.txt"), 300u * 1024);
    EXPECT_TRUE(commands.SessionMayEnd());
}

// The process may be ended as soon as the window has answered, so the file must be gone by
// then, not only once the build has unwound.
TEST_F(SessionEnd, TheEndRemovesTheFileBeforeItIsAnsweredAndStopsTheBuild) {
    for (Command build : {Command::Ones, Command::RandomCharacters, Command::RandomOnesAndZeroes}) {
        SCOPED_TRACE(static_cast<int>(build));
        Commands fresh{window};
        bool thereBefore = false, thereAfter = true;
        window.eventPasses = 0;
        window.onEvents = [&](int pass) {
            if (pass == 3) {
                thereBefore = FileThere();
                fresh.SessionEnds();
                thereAfter = NameThere();
            }
            return !fresh.Closing();
        };
        EXPECT_TRUE(fresh.Click(build));  // the window closes once the build is out
        EXPECT_TRUE(thereBefore);
        EXPECT_FALSE(thereAfter);
        EXPECT_FALSE(FileThere());
        EXPECT_EQ(window.eventPasses, 3);
        EXPECT_NE(window.captions.back(), "File Built.");
    }
}

TEST_F(SessionEnd, AnErrorBoxAloneLetsTheSessionEnd) {
    std::vector<bool> answers;
    window.whileBoxIsOpen = [&] { answers.push_back(commands.SessionMayEnd()); };
    window.filename = "   ";
    EXPECT_FALSE(commands.Click(Command::Zeroes));
    window.filename = "a/../../out.txt";  // a failure of the build itself, after its name check
    EXPECT_FALSE(commands.Click(Command::RandomCharacters));
    EXPECT_EQ(answers, (std::vector<bool>{true, true}));
    EXPECT_EQ(window.messages.size(), 2u);
}

// Show Files tells the user when the folder could not be opened, naming it and the reason.
TEST(ShowFiles, AFolderThatCannotBeOpenedIsReportedInTheErrorBox) {
    BuildFolder folder;
    std::filesystem::remove(folder.output());
    RecordingWindow window;
    window.executableFolder = folder.root();
    Commands commands{window};
    EXPECT_FALSE(commands.Click(Command::ShowFiles));
    ASSERT_EQ(window.messages.size(), 1u);
    const Message& box = window.messages[0];
    EXPECT_EQ(box.title, "Error");
    const std::string shown = OutputFolderText(folder.root());
    EXPECT_EQ(box.text.rfind("Could not open the folder \"" + shown + "\": ", 0), 0u) << box.text;
    EXPECT_NE(box.text.find("does not exist"), std::string::npos) << box.text;
    EXPECT_TRUE(window.captions.empty());
}

}  // namespace
}  // namespace byteloom::form
