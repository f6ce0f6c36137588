#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ProgressAnnouncements.h"
#include "RecordingWindow.h"
#include "frmMainCommands.h"

namespace byteloom::form {
namespace {

using testing::BuildFolder;
using testing::RecordingWindow;

// A face that tells assistive technology what the policy answers, recorded in order: a value
// as its number, the notice as its text when it shows, and each caption told as the window's
// name; and the notice as a reader finds it at each step of the window that follows its start.
class AnnouncingWindow : public RecordingWindow {
public:
    std::vector<std::int32_t> values;
    std::vector<std::string> names;
    std::vector<std::string> ends;
    std::vector<std::string> noticeAtSteps;
    int withdrawn = 0;
    ProgressAnnouncements announcements;

    void BuildStarted() override {
        RecordingWindow::BuildStarted();
        if (announcements.Started()) ++withdrawn;
    }
    void ShowProgress(std::int32_t percent) override {
        RecordingWindow::ShowProgress(percent);
        if (const auto value = announcements.Progress(percent)) values.push_back(*value);
        noticeAtSteps.push_back(announcements.Notice());
    }
    void SetCaption(const std::string& caption) override {
        RecordingWindow::SetCaption(caption);
        if (announcements.CaptionSet(caption)) names.push_back(caption);
        noticeAtSteps.push_back(announcements.Notice());
    }
    void ShowMessage(const std::string& text, const std::string& title) override {
        RecordingWindow::ShowMessage(text, title);
        noticeAtSteps.push_back(announcements.Notice());
    }
    bool ProcessEvents() override {
        noticeAtSteps.push_back(announcements.Notice());
        return RecordingWindow::ProcessEvents();
    }
    void ProgressEnded() override {
        RecordingWindow::ProgressEnded();
        const auto ending = announcements.Ended();
        if (ending.value) values.push_back(*ending.value);
        if (ending.noticeShown) ends.push_back(announcements.Notice());
    }
};

class ProgressAnnouncementsTest : public ::testing::Test {
protected:
    ProgressAnnouncementsTest() { window.executableFolder = folder.root(); }

    void Build(const std::string& size, Command command = Command::Ones) {
        window.fileSize = size;
        window.values.clear();
        window.names.clear();
        window.ends.clear();
        window.noticeAtSteps.clear();
        window.withdrawn = 0;
        EXPECT_FALSE(commands.Click(command));
    }

    BuildFolder folder;
    AnnouncingWindow window;
    Commands commands{window};
};

TEST_F(ProgressAnnouncementsTest, ABuildTellsEachTenthAndItsEndOnce) {
    struct Case {
        std::string size;
        Command command;
        std::vector<std::int32_t> values;
        std::vector<std::string> names;
    };
    const std::vector<std::int32_t> tenths{10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    const Case cases[] = {
        // A percentage at every 1 %: only the tenths are told.
        {"1000", Command::Ones, tenths, {}},
        // Random Characters' quarters each pass a tenth; its first caption names the window.
        {"4", Command::RandomCharacters, {25, 50, 75, 100}, {"Building..."}},
        // Sizes of no whole number of lines end short of 100: the end completes the progress.
        {"2.5", Command::Ones, {40, 80, 100}, {}},
        {"12.5",
         Command::RandomCharacters,
         {16, 24, 32, 40, 56, 64, 72, 80, 96, 100},
         {"Building..."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Build(c.size, c.command);
        EXPECT_EQ(window.values, c.values);
        EXPECT_EQ(window.names, c.names);
        EXPECT_EQ(window.ends, std::vector<std::string>{kFileBuiltCaption});
        EXPECT_EQ(window.announcements.Value(), 100);
    }
}

// The notice stays, with its text, through everything the program does after the end, and
// goes as the next build starts, whatever that build then does.
TEST_F(ProgressAnnouncementsTest, TheEndStaysToldUntilTheNextBuildStarts) {
    struct Case {
        const char* next;
        std::string filename;
        std::function<bool(int)> onEvents;
        std::string noticeAfter;
    };
    const Case cases[] = {
        {"built", "output.txt", nullptr, kFileBuiltCaption},
        {"refused before it starts", "", nullptr, ""},
        {"failed at its first pass", "output.txt",
         [](int) -> bool { throw std::runtime_error("disk gone"); }, ""},
        {"stopped by the window closing", "output.txt", [](int) { return false; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.next);
        window.filename = "output.txt";
        window.onEvents = nullptr;
        const bool shownBefore = !window.announcements.Notice().empty();
        Build("1000", Command::RandomCharacters);
        EXPECT_EQ(window.withdrawn, shownBefore ? 1 : 0);
        ASSERT_EQ(window.ends, std::vector<std::string>{kFileBuiltCaption});
        // The caption "File Built." came before the end, and nothing after it withdraws it.
        EXPECT_EQ(window.captions.back(), kFileBuiltCaption);
        EXPECT_EQ(window.announcements.Notice(), kFileBuiltCaption);

        window.filename = c.filename;
        window.onEvents = c.onEvents;
        Build("1000");
        EXPECT_EQ(window.withdrawn, 1);
        ASSERT_FALSE(window.noticeAtSteps.empty());
        EXPECT_EQ(window.noticeAtSteps, std::vector<std::string>(window.noticeAtSteps.size()));
        EXPECT_EQ(window.announcements.Notice(), c.noticeAfter);
    }
    window.onEvents = nullptr;
    window.filename = "output.txt";
}

TEST_F(ProgressAnnouncementsTest, AFailedOrRefusedBuildTellsNoEnd) {
    Build("1000");  // built: "File Built." is the caption the next builds start from
    ASSERT_EQ(window.ends.size(), 1u);

    window.filename = "";
    Build("1000");  // refused before it starts: no caption, the Error box
    window.filename = "output.txt";
    EXPECT_TRUE(window.values.empty());
    EXPECT_TRUE(window.names.empty());
    EXPECT_TRUE(window.ends.empty());
    ASSERT_EQ(window.messages.size(), 1u);

    // Fails at its first pass: the caption goes back to "Byteloom", which names the window,
    // and the box tells the rest.
    window.onEvents = [](int) -> bool { throw std::runtime_error("disk gone"); };
    Build("1000");
    window.onEvents = nullptr;
    EXPECT_TRUE(window.ends.empty());
    EXPECT_EQ(window.names, std::vector<std::string>{"Byteloom"});
    ASSERT_FALSE(window.messages.empty());
    EXPECT_EQ(window.messages.back().title, "Error");
}

TEST(ProgressAnnouncements, PercentagesPastTheEndAndBuildsAfterOneAnother) {
    ProgressAnnouncements announcements;
    EXPECT_EQ(announcements.Progress(9), std::nullopt);
    EXPECT_EQ(announcements.Value(), 9);
    EXPECT_EQ(announcements.Progress(250), 100);  // told as the whole
    EXPECT_EQ(announcements.Progress(300), std::nullopt);
    const auto ending = announcements.Ended();  // no "File Built.": not built
    EXPECT_EQ(ending.value, std::nullopt);
    EXPECT_FALSE(ending.noticeShown);
    EXPECT_EQ(announcements.Notice(), "");
    EXPECT_EQ(announcements.Value(), 100);
    // The next build starts telling from nothing again.
    EXPECT_EQ(announcements.Progress(1), std::nullopt);
    EXPECT_EQ(announcements.Value(), 1);
    EXPECT_EQ(announcements.Progress(10), 10);
}

}  // namespace
}  // namespace byteloom::form
