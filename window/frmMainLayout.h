#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// What frmMain is, without any toolkit: its controls, their places in twips, the tab order and
// the label font. The Qt and Win32 faces both build their window from this table.
namespace byteloom::form {

enum class Kind { Label, TextBox, Button };
enum class Alignment { Left, Centre };

// What a button's click runs.
enum class Command {
    None,
    RandomCharacters,
    Zeroes,
    Ones,
    RandomOnesAndZeroes,
    AlternatingOnesAndZeroes,
    ShowFiles,
    Exit,
};

// Twips: 1440 to the inch, 15 to a pixel at 96 dots per inch.
struct Rect {
    int left;
    int top;
    int width;
    int height;
    friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

struct Control {
    std::string_view name;
    Kind kind;
    std::string_view text;  // caption or initial text, UTF-8
    Rect twips;
    Alignment alignment;
    bool labelFont;  // the labels' own font instead of the window's
    int tabIndex;    // labels hold a place but never take the focus
    Command command;
};

inline constexpr int kClientWidth = 2550;  // twips
inline constexpr int kClientHeight = 4695;
inline constexpr std::string_view kCaption = "Byteloom";

struct Font {
    std::string_view family;
    double points;
    bool bold;
};
inline constexpr Font kLabelFont{"MS Sans Serif", 8.25, true};

// Top to bottom, as they appear.
inline constexpr std::array<Control, 11> kControls{{
    {"Label1",
     Kind::Label,
     "File Size, in K:",
     {480, 120, 1455, 255},
     Alignment::Centre,
     true,
     1,
     Command::None},
    {"txtFileSize",
     Kind::TextBox,
     "1000",
     {720, 360, 975, 285},
     Alignment::Centre,
     false,
     0,
     Command::None},
    {"Label2",
     Kind::Label,
     "FileName:",
     {120, 720, 2295, 255},
     Alignment::Centre,
     true,
     9,
     Command::None},
    {"txtFilename",
     Kind::TextBox,
     "output.txt",
     {120, 960, 2295, 285},
     Alignment::Left,
     false,
     8,
     Command::None},
    {"cmdRandom",
     Kind::Button,
     "Random Characters",
     {120, 1320, 2295, 375},
     Alignment::Centre,
     false,
     2,
     Command::RandomCharacters},
    {"cmdZeroes",
     Kind::Button,
     "Zeroes",
     {120, 1800, 2295, 375},
     Alignment::Centre,
     false,
     3,
     Command::Zeroes},
    {"cmdOnes",
     Kind::Button,
     "Ones",
     {120, 2280, 2295, 375},
     Alignment::Centre,
     false,
     4,
     Command::Ones},
    {"CmdRandomOnesAndZeroes",
     Kind::Button,
     "Random 1's and 0's",
     {120, 2760, 2295, 375},
     Alignment::Centre,
     false,
     5,
     Command::RandomOnesAndZeroes},
    {"cmdAlternatingOnesAndZeroes",
     Kind::Button,
     "Alternating 1's and 0's",
     {120, 3240, 2295, 375},
     Alignment::Centre,
     false,
     6,
     Command::AlternatingOnesAndZeroes},
    {"cmdBuiltFiles",
     Kind::Button,
     "Show Files",
     {120, 3720, 2295, 375},
     Alignment::Centre,
     false,
     10,
     Command::ShowFiles},
    {"cmdExit",
     Kind::Button,
     "Exit",
     {120, 4200, 2295, 375},
     Alignment::Centre,
     false,
     7,
     Command::Exit},
}};

// The controls in tab order, labels included: a face creates or chains them in this order.
constexpr std::array<const Control*, kControls.size()> TabOrder() {
    std::array<const Control*, kControls.size()> order{};
    for (const Control& control : kControls)
        order[static_cast<std::size_t>(control.tabIndex)] = &control;
    return order;
}
inline constexpr auto kTabOrder = TabOrder();

// The control that has the focus when the window opens.
inline constexpr const Control& kFirstFocus = *kTabOrder[0];

// A control's row in the table, by name; kControls.size() when there is none.
constexpr std::size_t IndexOf(std::string_view name) {
    std::size_t index = 0;
    while (index < kControls.size() && kControls[index].name != name) ++index;
    return index;
}

}  // namespace byteloom::form
