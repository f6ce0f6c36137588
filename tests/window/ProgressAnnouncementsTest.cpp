#include <gtest/gtest.h>

#include <optional>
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
// as its number, the end as its text, and each caption told as the window's name.
class AnnouncingWindow : public RecordingWindow {
public:
    std::vector<std::int32_t> values;
    std::vector<std::string> names;
    std::vector<std::string> ends;
    ProgressAnnouncements announcements;

    void ShowProgress(std::int32_t percent) override {
        RecordingWindow::ShowProgress(percent);
        if (const auto value = announcements.Progress(percent)) values.push_back(*value);
    }
    void SetCaption(const std::string& caption) override {
        RecordingWindow::SetCaption(caption);
        if (announcements.CaptionSet(caption)) names.push_back(caption);
    }
    void ProgressEnded() override {
        RecordingWindow::ProgressEnded();
        if (const auto end = announcements.Ended()) ends.push_back(*end);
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
    EXPECT_EQ(announcements.Ended(), std::nullopt);
    // The next build starts telling from nothing again.
    EXPECT_EQ(announcements.Progress(1), std::nullopt);
    EXPECT_EQ(announcements.Value(), 1);
    EXPECT_EQ(announcements.Progress(10), 10);
}

}  // namespace
}  // namespace byteloom::form
