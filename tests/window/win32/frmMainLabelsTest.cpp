#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "frmMain.h"

// The labels of the real window: each label's rectangle reaches into the box under it, yet the
// box's border is whole after the window's first paint, at every DPI.
namespace {

RECT PlacedIn(HWND parent, HWND child) {
    RECT placed;
    GetWindowRect(child, &placed);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&placed), 2);
    return placed;
}

void PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

std::string Hex(COLORREF colour) {
    char text[16];
    std::snprintf(text, sizeof text, "%06lx", static_cast<unsigned long>(colour));
    return text;
}

class LabelsOfTheBoxes : public ::testing::TestWithParam<UINT> {};

TEST_P(LabelsOfTheBoxes, BoxBordersAreWholeAfterTheFirstPaint) {
    const UINT dpi = GetParam();
    frmMain window(GetModuleHandleW(nullptr));
    ASSERT_NE(window.Handle(), nullptr);
    if (dpi != GetDpiForWindow(window.Handle())) {  // as on a screen of that DPI
        RECT suggested{0, 0, 400, 800};
        SendMessageW(window.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
    }
    window.Show(SW_SHOWNORMAL);
    PumpMessages();

    // The window's pixels, the children's included.
    const HDC dc = GetDCEx(window.Handle(), nullptr, DCX_CACHE);
    for (const char* name : {"txtFileSize", "txtFilename"}) {
        const RECT box = PlacedIn(window.Handle(), window.Control(name));
        const int middle = (box.top + box.bottom) / 2;
        // The sunken edge has two lines; each runs along the top as it runs down the left side.
        for (int line = 0; line < 2; ++line) {
            const COLORREF edge = GetPixel(dc, box.left + line, middle);
            if (line == 0) {
                ASSERT_NE(edge, GetPixel(dc, box.left - 1, middle)) << name << ": no border";
            }
            int painted = 0;
            std::string first;
            for (int x = box.left + 2; x < box.right - 2; ++x) {
                const COLORREF seen = GetPixel(dc, x, box.top + line);
                if (seen == edge) continue;
                if (painted++ == 0) first = std::to_string(x) + ": " + Hex(seen);
            }
            EXPECT_EQ(painted, 0) << name << " at " << dpi << " dpi: " << painted
                                  << " pixels of its top edge line " << line << " are not "
                                  << Hex(edge) << ", the first at x " << first;
        }
    }
    ReleaseDC(window.Handle(), dc);
}

INSTANTIATE_TEST_SUITE_P(AtEachDpi, LabelsOfTheBoxes, ::testing::Values(96u, 120u, 144u, 192u),
                         [](const auto& info) { return std::to_string(info.param) + "dpi"; });

}  // namespace
