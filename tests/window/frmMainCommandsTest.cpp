/*
 * Drives the commands through a recording window and checks the files, captions and return values
 * that come out. A build runs inside Click and calls the window's onEvents at each pass, so a test
 * acts in the middle of a build by waiting for a certain pass there. The handler's return value
 * decides whether the build goes on, and Click returns true when the window should close.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "RecordingWindow.h"
#include "frmMainCommands.h"

namespace byteloom::form {
namespace {

using testing::BuildFolder;
using testing::ReadFile;
using testing::RecordingWindow;

// The commands with a stand-in window that plays the face: its pass of window events is where
// a person's clicks and closes arrive during a build.
class frmMainCommands : public ::testing::Test {
protected:
    frmMainCommands() {
        window.executableFolder = folder.root();
        // Two K keeps a build small: 2 * 1024 bytes.
        window.fileSize = "2";
    }

    std::string Written(const std::string& name) { return ReadFile(folder.output() / name); }

    BuildFolder folder;
    RecordingWindow window;
    // Built from window, so it has to be declared after it.
    Commands commands{window};
};

struct ClickCase {
    Command command;
    std::string line;  // the first line's characters; empty for a random line
    bool buildingCaption;
};

TEST_F(frmMainCommands, EachBuildButtonRunsItsOwnBuild) {
    const std::string ones(1022, '1'), zeroes(1022, '0');
    std::string alternating;
    // 511 pairs of "10" make the same 1022 characters as the other patterns.
    for (int k = 0; k < 511; ++k) alternating += "10";
    const ClickCase cases[] = {
        {Command::Ones, ones, false},
        {Command::Zeroes, zeroes, false},
        {Command::AlternatingOnesAndZeroes, alternating, false},
        {Command::RandomCharacters, "", true},
        {Command::RandomOnesAndZeroes, "", false},
    };
    for (const ClickCase& c : cases) {
        const std::string name = "made by " + std::to_string(static_cast<int>(c.command));
        SCOPED_TRACE(name);
        window.filename = name;
        // The window is shared by all cases, so captions of the previous build would otherwise be
        // taken for this one's.
        window.captions.clear();
        EXPECT_FALSE(commands.Click(c.command));

        const std::string bytes = Written(name);
        ASSERT_EQ(bytes.size(), 2u * 1024);
        const std::string first = bytes.substr(0, 1022);
        if (!c.line.empty()) {
            EXPECT_EQ(first, c.line);
        } else if (c.buildingCaption) {
            EXPECT_NE(first.find_first_not_of("01"), std::string::npos);  // characters, not bits
        } else {
            EXPECT_EQ(first.find_first_not_of("01"), std::string::npos);
            // A random line of 1022 bits could equal the alternating one only with a chance of 1
            // in 2^1022.
            EXPECT_NE(first, alternating);
        }
        ASSERT_FALSE(window.captions.empty());
        EXPECT_EQ(window.captions.front() == "Building...", c.buildingCaption);
        EXPECT_EQ(window.captions.back(), "File Built.");
    }
}

TEST_F(frmMainCommands, ExitAsksTheFaceToCloseAndBuildsNothing) {
    EXPECT_TRUE(commands.Click(Command::Exit));
    EXPECT_TRUE(commands.CloseRequested());
    EXPECT_TRUE(window.captions.empty());
    EXPECT_TRUE(std::filesystem::is_empty(folder.output()));
}

TEST_F(frmMainCommands, ClickDuringABuildStartsNothing) {
    // Large enough for the build to reach a third pass of events.
    window.fileSize = "300";
    window.onEvents = [this](int pass) {
        if (pass == 3) {
            // A build started by the nested clicks would show up under this second name.
            window.filename = "second.txt";
            for (Command other : {Command::Zeroes, Command::RandomCharacters, Command::Ones}) {
                EXPECT_FALSE(commands.Click(other));
            }
        }
        return true;
    };
    EXPECT_FALSE(commands.Click(Command::Ones));
    EXPECT_FALSE(std::filesystem::exists(folder.output() / "second.txt"));
    const std::string bytes = Written("output.txt");
    EXPECT_EQ(bytes.size(), 300u * 1024);
    // A single '0' would mean that the Zeroes click had reached the running build's file.
    EXPECT_EQ(bytes.find('0'), std::string::npos);
    EXPECT_EQ(std::count(window.captions.begin(), window.captions.end(), "File Built."), 1);
}

TEST_F(frmMainCommands, CloseDuringABuildStopsItRemovesItsFileThenCloses) {
    window.fileSize = "300";
    window.onEvents = [this](int pass) {
        if (pass == 3) {
            // The close is put off while the build runs, but Closing() turns true, so this same
            // pass returns false and stops the build.
            EXPECT_FALSE(commands.CloseRequested());
        }
        return !commands.Closing();
    };
    EXPECT_TRUE(commands.Click(Command::RandomCharacters));
    // No further pass follows the one that refused to go on.
    EXPECT_EQ(window.eventPasses, 3);
    EXPECT_FALSE(std::filesystem::exists(folder.output() / "output.txt"));
    EXPECT_NE(window.captions.back(), "File Built.");
    // With the build finished, a close is granted at once.
    EXPECT_TRUE(commands.CloseRequested());
}

}  // namespace
}  // namespace byteloom::form
