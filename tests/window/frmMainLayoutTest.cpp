#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frmMainLayout.h"

namespace byteloom::form {
namespace {

struct Row {
    const char* name;
    Kind kind;
    const char* text;
    Rect twips;
    Alignment alignment;
    bool labelFont;
    Command command;
};

// The window as its designer drew it, top to bottom.
constexpr Row kDrawn[] = {
    {"Label1",
     Kind::Label,
     "File Size, in K:",
     {480, 120, 1455, 255},
     Alignment::Centre,
     true,
     Command::None},
    {"txtFileSize",
     Kind::TextBox,
     "1000",
     {720, 360, 975, 285},
     Alignment::Centre,
     false,
     Command::None},
    {"Label2",
     Kind::Label,
     "FileName:",
     {120, 720, 2295, 255},
     Alignment::Centre,
     true,
     Command::None},
    {"txtFilename",
     Kind::TextBox,
     "output.txt",
     {120, 960, 2295, 285},
     Alignment::Left,
     false,
     Command::None},
    {"cmdRandom",
     Kind::Button,
     "Random Characters",
     {120, 1320, 2295, 375},
     Alignment::Centre,
     false,
     Command::RandomCharacters},
    {"cmdZeroes",
     Kind::Button,
     "Zeroes",
     {120, 1800, 2295, 375},
     Alignment::Centre,
     false,
     Command::Zeroes},
    {"cmdOnes",
     Kind::Button,
     "Ones",
     {120, 2280, 2295, 375},
     Alignment::Centre,
     false,
     Command::Ones},
    {"CmdRandomOnesAndZeroes",
     Kind::Button,
     "Random 1's and 0's",
     {120, 2760, 2295, 375},
     Alignment::Centre,
     false,
     Command::RandomOnesAndZeroes},
    {"cmdAlternatingOnesAndZeroes",
     Kind::Button,
     "Alternating 1's and 0's",
     {120, 3240, 2295, 375},
     Alignment::Centre,
     false,
     Command::AlternatingOnesAndZeroes},
    {"cmdBuiltFiles",
     Kind::Button,
     "Show Files",
     {120, 3720, 2295, 375},
     Alignment::Centre,
     false,
     Command::ShowFiles},
    {"cmdExit",
     Kind::Button,
     "Exit",
     {120, 4200, 2295, 375},
     Alignment::Centre,
     false,
     Command::Exit},
};

TEST(frmMainLayout, EveryControlIsWhereItWasDrawn) {
    ASSERT_EQ(kControls.size(), std::size(kDrawn));
    for (std::size_t k = 0; k < kControls.size(); ++k) {
        const Control& control = kControls[k];
        const Row& drawn = kDrawn[k];
        SCOPED_TRACE(drawn.name);
        EXPECT_EQ(control.name, drawn.name);
        EXPECT_EQ(control.kind, drawn.kind);
        EXPECT_EQ(control.text, drawn.text);
        EXPECT_EQ(control.twips, drawn.twips);
        EXPECT_EQ(control.alignment, drawn.alignment);
        EXPECT_EQ(control.labelFont, drawn.labelFont);
        EXPECT_EQ(control.command, drawn.command);
    }
}

TEST(frmMainLayout, WindowCaptionSizeAndLabelFont) {
    EXPECT_EQ(kCaption, "Byteloom");
    EXPECT_EQ(kClientWidth, 2550);
    EXPECT_EQ(kClientHeight, 4695);
    EXPECT_EQ(kLabelFont.family, "MS Sans Serif");
    EXPECT_EQ(kLabelFont.points, 8.25);
    EXPECT_TRUE(kLabelFont.bold);
}

TEST(frmMainLayout, TabOrderPutsTheLabelsWhereTheyNeverTakeTheFocus) {
    std::vector<std::string> order;
    for (const Control* control : kTabOrder) order.emplace_back(control->name);
    EXPECT_EQ(order, (std::vector<std::string>{"txtFileSize", "Label1", "cmdRandom", "cmdZeroes",
                                               "cmdOnes", "CmdRandomOnesAndZeroes",
                                               "cmdAlternatingOnesAndZeroes", "cmdExit",
                                               "txtFilename", "Label2", "cmdBuiltFiles"}));
    EXPECT_EQ(kFirstFocus.name, "txtFileSize");
}

}  // namespace
}  // namespace byteloom::form
