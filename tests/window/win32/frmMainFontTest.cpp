// windows.h must come first: commctrl.h builds on it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "WideText.h"
#include "frmMain.h"

namespace {

namespace form = byteloom::form;

struct MessageFont {
    const wchar_t* face;  // null: the prefix's own
    int pixels;           // at 96 dpi; the text-size setting scales it with the DPI
};

std::ostream& operator<<(std::ostream& out, const MessageFont& font) {
    return out << byteloom::win32::Utf8(font.face ? font.face : L"default") << " " << font.pixels
               << "px";
}

// Where a control draws its text: a label's client area, a box's formatting rectangle, a
// button's inside of its edge and text margin.
RECT TextRoom(HWND control, form::Kind kind) {
    RECT room;
    GetClientRect(control, &room);
    if (kind == form::Kind::TextBox) {
        RECT format;
        SendMessageW(control, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&format));
        room.left = format.left;
        room.right = format.right;
    } else if (kind == form::Kind::Button) {
        InflateRect(&room, -GetSystemMetrics(SM_CXEDGE), -GetSystemMetrics(SM_CYEDGE));
        RECT margin{};
        if (SendMessageW(control, BCM_GETTEXTMARGIN, 0, reinterpret_cast<LPARAM>(&margin))) {
            room.left += margin.left;
            room.top += margin.top;
            room.right -= margin.right;
            room.bottom -= margin.bottom;
        }
    }
    return room;
}

// The window under a larger desktop text (the message font, as the text-size setting sets it),
// set in the test's own Wine prefix: every text fits inside its control.
class Win32WindowFont : public ::testing::TestWithParam<MessageFont> {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof prefix, &prefix, 0));
    }
    static void TearDownTestSuite() {
        SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof prefix, &prefix, SPIF_UPDATEINIFILE);
    }

    void SetUp() override {
        NONCLIENTMETRICSW metrics = prefix;
        if (GetParam().face)
            lstrcpynW(metrics.lfMessageFont.lfFaceName, GetParam().face, LF_FACESIZE);
        const LONG height = -MulDiv(GetParam().pixels, static_cast<int>(GetDpiForSystem()), 96);
        metrics.lfMessageFont.lfHeight = height;
        ASSERT_TRUE(SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, sizeof metrics, &metrics,
                                          SPIF_UPDATEINIFILE));
        ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0));
        ASSERT_EQ(metrics.lfMessageFont.lfHeight, height);
        window = std::make_unique<frmMain>(GetModuleHandleW(nullptr));
        window->Show(SW_SHOWNORMAL);
    }

    static inline NONCLIENTMETRICSW prefix = [] {
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof metrics;
        return metrics;
    }();
    std::unique_ptr<frmMain> window;
};

// Every text fits; the desktop's text size leaves the font at the window's own scale, and only
// a family too wide for the layout takes a smaller size.
TEST_P(Win32WindowFont, EveryTextFitsItsControlAtTheWindowsScale) {
    const int scaled = -MulDiv(825, static_cast<int>(GetDpiForWindow(window->Handle())), 7200);
    for (const form::Control& control : form::kControls) {
        const HWND handle = window->Control(control.name);
        const std::wstring text = byteloom::win32::Wide(control.text);
        const HDC dc = GetDC(handle);
        const HFONT drawn = reinterpret_cast<HFONT>(SendMessageW(handle, WM_GETFONT, 0, 0));
        const HGDIOBJ old = SelectObject(dc, drawn);
        SIZE extent{};
        ASSERT_TRUE(
            GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &extent));
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        SelectObject(dc, old);
        ReleaseDC(handle, dc);

        LOGFONTW font{};
        GetObjectW(drawn, sizeof font, &font);
        if (GetParam().face) {
            EXPECT_GE(font.lfHeight, scaled) << control.name;
        } else {
            EXPECT_EQ(font.lfHeight, scaled) << control.name;
        }

        const RECT room = TextRoom(handle, control.kind);
        EXPECT_LE(extent.cx, room.right - room.left) << control.name;
        EXPECT_LE(metrics.tmHeight, room.bottom - room.top) << control.name;
    }
}

// The usual size, about 125 %, the size at which every button clipped, and twice the usual;
// then a wide family, which the window takes where "Microsoft Sans Serif" is missing.
INSTANTIATE_TEST_SUITE_P(DesktopText, Win32WindowFont,
                         ::testing::Values(MessageFont{nullptr, 11}, MessageFont{nullptr, 14},
                                           MessageFont{nullptr, 17}, MessageFont{nullptr, 22},
                                           MessageFont{L"DejaVu Sans Mono", 17}));

}  // namespace
