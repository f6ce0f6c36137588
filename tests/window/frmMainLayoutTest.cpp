/*
 * Compares the form's layout tables with a second, handwritten copy of the design, so that an
 * accidental change to either one fails. Controls are matched by row, which makes their order part
 * of what is checked. Further tests check rules that hold across the table: controls stay within
 * the client area, commands and buttons pair up, and the tab order and name lookup agree with it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "frmMainLayout.h"

namespace byteloom::form {
namespace {

// The window as its designer drew it. The two labels and the two boxes each have their own
// place; the buttons form one column 2295 twips wide at left 120, each 375 high and 480 apart,
// from the top at 1320 in this order.
struct Drawn {
    std::string_view name;
    Kind kind;
    std::string_view text;
    Alignment alignment;
    Command command;
};
// The first four rows must be the labels and boxes, in the order of kInputs, and the buttons must
// follow from top to bottom, because DrawnPlace works out a place from the row alone.
constexpr Drawn kTopDown[] = {
    {"Label1", Kind::Label, "File Size, in K:", Alignment::Centre, Command::None},
    {"txtFileSize", Kind::TextBox, "1000", Alignment::Centre, Command::None},
    {"Label2", Kind::Label, "FileName:", Alignment::Centre, Command::None},
    {"txtFilename", Kind::TextBox, "output.txt", Alignment::Left, Command::None},
    {"cmdRandom", Kind::Button, "Random Characters", Alignment::Centre, Command::RandomCharacters},
    {"cmdZeroes", Kind::Button, "Zeroes", Alignment::Centre, Command::Zeroes},
    {"cmdOnes", Kind::Button, "Ones", Alignment::Centre, Command::Ones},
    {"CmdRandomOnesAndZeroes", Kind::Button, "Random 1's and 0's", Alignment::Centre,
     Command::RandomOnesAndZeroes},
    {"cmdAlternatingOnesAndZeroes", Kind::Button, "Alternating 1's and 0's", Alignment::Centre,
     Command::AlternatingOnesAndZeroes},
    {"cmdBuiltFiles", Kind::Button, "Show Files", Alignment::Centre, Command::ShowFiles},
    {"cmdExit", Kind::Button, "Exit", Alignment::Centre, Command::Exit},
};
constexpr Rect kInputs[] = {
    {480, 120, 1455, 255}, {720, 360, 975, 285}, {120, 720, 2295, 255}, {120, 960, 2295, 285}};

Rect DrawnPlace(std::size_t row) {
    if (row < std::size(kInputs)) return kInputs[row];
    // Row 4 is button 0, at top 1320; row 10 is button 6, at 1320 + 480 * 6 = 4200.
    const int button = static_cast<int>(row - std::size(kInputs));
    return {120, 1320 + 480 * button, 2295, 375};
}

TEST(frmMainLayout, EveryControlIsWhereItWasDrawn) {
    // A fatal check, since the loop indexes both tables with the same row.
    ASSERT_EQ(kControls.size(), std::size(kTopDown));
    for (std::size_t row = 0; row < kControls.size(); ++row) {
        const Control& control = kControls[row];
        const Drawn& drawn = kTopDown[row];
        SCOPED_TRACE(drawn.name);
        EXPECT_EQ(control.name, drawn.name);
        EXPECT_EQ(control.kind, drawn.kind);
        EXPECT_EQ(control.text, drawn.text);
        EXPECT_EQ(control.twips, DrawnPlace(row));
        EXPECT_EQ(control.alignment, drawn.alignment);
        // Labels must use the label font, and boxes and buttons must not.
        EXPECT_EQ(control.labelFont, control.kind == Kind::Label);
        EXPECT_EQ(control.command, drawn.command);
    }
}

TEST(frmMainLayout, EveryControlLiesInsideTheClientArea) {
    for (const Control& control : kControls) {
        SCOPED_TRACE(control.name);
        const Rect& r = control.twips;
        EXPECT_GE(r.left, 0);
        EXPECT_GE(r.top, 0);
        // The edges may touch: a button reaches 120 + 2295 = 2415 of 2550 across, and the last one
        // 4200 + 375 = 4575 of 4695 down.
        EXPECT_LE(r.left + r.width, kClientWidth);
        EXPECT_LE(r.top + r.height, kClientHeight);
    }
}

TEST(frmMainLayout, EachCommandHasExactlyOneButton) {
    // A multiset keeps duplicates, so a command given to two buttons counts as 2 and fails below.
    std::multiset<Command> commands;
    for (const Control& control : kControls) {
        // Checked in both directions: a button without a command fails, and so does a label or box
        // with one.
        EXPECT_EQ(control.kind == Kind::Button, control.command != Command::None) << control.name;
        if (control.command != Command::None) commands.insert(control.command);
    }
    for (const Command command :
         {Command::RandomCharacters, Command::Zeroes, Command::Ones, Command::RandomOnesAndZeroes,
          Command::AlternatingOnesAndZeroes, Command::ShowFiles, Command::Exit}) {
        EXPECT_EQ(commands.count(command), 1u);
    }
}

TEST(frmMainLayout, WindowCaptionSizeAndLabelFont) {
    EXPECT_EQ(kCaption, "Byteloom");
    EXPECT_EQ(kClientWidth, 2550);
    EXPECT_EQ(kClientHeight, 4695);
    EXPECT_EQ(kLabelFont.family, "MS Sans Serif");
    // 8.25 has an exact binary form, so comparing for equality is sound.
    EXPECT_EQ(kLabelFont.points, 8.25);
    EXPECT_TRUE(kLabelFont.bold);
}

TEST(frmMainLayout, TabOrderPutsTheLabelsWhereTheyNeverTakeTheFocus) {
    std::vector<std::string> order;
    // kTabOrder holds pointers to controls, and its order differs from the drawn one: cmdExit is
    // drawn last but comes before txtFilename here.
    for (const Control* control : kTabOrder) order.emplace_back(control->name);
    EXPECT_EQ(order, (std::vector<std::string>{"txtFileSize", "Label1", "cmdRandom", "cmdZeroes",
                                               "cmdOnes", "CmdRandomOnesAndZeroes",
                                               "cmdAlternatingOnesAndZeroes", "cmdExit",
                                               "txtFilename", "Label2", "cmdBuiltFiles"}));
    EXPECT_EQ(kFirstFocus.name, "txtFileSize");
    // The control's address less that of the first gives its index, which the lookup by name must
    // return.
    for (const Control& control : kControls)
        EXPECT_EQ(IndexOf(control.name), &control - &kControls[0]);
}

}  // namespace
}  // namespace byteloom::form
