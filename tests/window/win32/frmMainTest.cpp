#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frmMain.h"

namespace {

namespace form = byteloom::form;

int Scale(int twips, UINT dpi) { return MulDiv(twips, static_cast<int>(dpi), 1440); }

RECT Pixels(const form::Rect& twips, UINT dpi) {
    const int left = Scale(twips.left, dpi), top = Scale(twips.top, dpi);
    return {left, top, left + Scale(twips.width, dpi), top + Scale(twips.height, dpi)};
}

// A child's rectangle in its parent's client coordinates.
RECT PlacedIn(HWND parent, HWND child) {
    RECT placed;
    GetWindowRect(child, &placed);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&placed), 2);
    return placed;
}

LOGFONTW FontOf(HWND control) {
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font,
               &font);
    return font;
}

std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
           std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

// The real window, shown as the program shows it, at the DPI of the test's Wine prefix. One
// window serves every test: Wine takes a while to map and unmap one. Each test starts from the
// window as it opens (centred, the focus in the size box), so they hold in any order.
class Win32Window : public ::testing::Test {
protected:
    static void SetUpTestSuite() { shown = new frmMain(GetModuleHandleW(nullptr)); }
    static void TearDownTestSuite() { delete shown; }
    void SetUp() override {
        shown->Show(SW_SHOWNORMAL);
        Pump();
    }

    static UINT Dpi() { return GetDpiForWindow(shown->Handle()); }

    // Client size and every control's rectangle at dpi.
    static void ExpectLaidOutAt(UINT dpi) {
        RECT client;
        GetClientRect(shown->Handle(), &client);
        EXPECT_EQ(client.right, Scale(form::kClientWidth, dpi));
        EXPECT_EQ(client.bottom, Scale(form::kClientHeight, dpi));
        for (const form::Control& control : form::kControls) {
            const RECT placed = PlacedIn(shown->Handle(), shown->Control(control.name));
            EXPECT_EQ(Describe(placed), Describe(Pixels(control.twips, dpi))) << control.name;
        }
    }

    static inline frmMain* shown = nullptr;
    frmMain& window = *shown;
};

TEST_F(Win32Window, RunsAtTheDpiOfItsPrefix) {
    const char* expected = std::getenv("BYTELOOM_EXPECTED_DPI");
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(Dpi(), static_cast<UINT>(std::atoi(expected)));
}

TEST_F(Win32Window, ClientAndControlsAreAtTheirTwipsForTheWindowsDpi) { ExpectLaidOutAt(Dpi()); }

TEST_F(Win32Window, CaptionOnlyAndCentredOnTheWorkArea) {
    wchar_t caption[32];
    GetWindowTextW(window.Handle(), caption, 32);
    EXPECT_STREQ(caption, L"Byteloom");
    const LONG_PTR style = GetWindowLongPtrW(window.Handle(), GWL_STYLE);
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    for (LONG_PTR absent : {WS_SYSMENU, WS_MINIMIZEBOX, WS_MAXIMIZEBOX, WS_THICKFRAME})
        EXPECT_EQ(style & absent, 0) << std::hex << absent;

    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(window.Handle(), MONITOR_DEFAULTTONEAREST), &monitor);
    RECT frame;
    GetWindowRect(window.Handle(), &frame);
    const RECT& work = monitor.rcWork;
    EXPECT_LE(std::abs((frame.left + frame.right) - (work.left + work.right)), 1);
    EXPECT_LE(std::abs((frame.top + frame.bottom) - (work.top + work.bottom)), 1);
}

// The face a font draws with, which is not the one asked for when the family is missing.
std::wstring FaceDrawn(HFONT font) {
    const HDC dc = GetDC(nullptr);
    const HGDIOBJ old = SelectObject(dc, font);
    wchar_t face[LF_FACESIZE];
    GetTextFaceW(dc, LF_FACESIZE, face);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    return face;
}

TEST_F(Win32Window, OneFamilyAtTheWindowsScaleWithTheLabelsInBold) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ASSERT_TRUE(
        SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, Dpi()));
    // The scalable "Microsoft Sans Serif" where it is installed, else the message font's family.
    const HFONT wanted = CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                     0, 0, 0, 0, L"Microsoft Sans Serif");
    const bool installed = FaceDrawn(wanted) == L"Microsoft Sans Serif";
    DeleteObject(wanted);
    const std::wstring family =
        installed ? std::wstring(L"Microsoft Sans Serif") : metrics.lfMessageFont.lfFaceName;

    for (const form::Control& control : form::kControls) {
        const HWND handle = window.Control(control.name);
        const LOGFONTW font = FontOf(handle);
        EXPECT_EQ(std::wstring(font.lfFaceName), family) << control.name;
        EXPECT_EQ(font.lfWeight, control.labelFont ? FW_BOLD : FW_NORMAL) << control.name;
        EXPECT_EQ(font.lfHeight, -MulDiv(825, static_cast<int>(Dpi()), 7200)) << control.name;
        // The font is there to draw with, not a stand-in.
        EXPECT_EQ(FaceDrawn(reinterpret_cast<HFONT>(SendMessageW(handle, WM_GETFONT, 0, 0))),
                  family)
            << control.name;
        if (control.labelFont) {
            EXPECT_EQ(GetWindowLongPtrW(handle, GWL_STYLE) & SS_TYPEMASK, SS_CENTER)
                << control.name;
        }
    }
    EXPECT_EQ(GetWindowLongPtrW(window.Control("txtFileSize"), GWL_STYLE) & ES_CENTER, ES_CENTER);
    EXPECT_EQ(GetWindowLongPtrW(window.Control("txtFilename"), GWL_STYLE) & ES_CENTER, 0);
}

TEST_F(Win32Window, FocusOpensInTheSizeBoxAndTabFollowsTheOrder) {
    HWND at = GetFocus();
    ASSERT_EQ(at, window.Control("txtFileSize"));
    std::vector<std::string> visited;
    for (int k = 0; k < 9; ++k) {
        at = GetNextDlgTabItem(window.Handle(), at, FALSE);
        for (const form::Control& control : form::kControls)
            if (window.Control(control.name) == at) visited.emplace_back(control.name);
    }
    EXPECT_EQ(visited,
              (std::vector<std::string>{"cmdRandom", "cmdZeroes", "cmdOnes",
                                        "CmdRandomOnesAndZeroes", "cmdAlternatingOnesAndZeroes",
                                        "cmdExit", "txtFilename", "cmdBuiltFiles", "txtFileSize"}));
    EXPECT_EQ(GetNextDlgTabItem(window.Handle(), window.Control("cmdBuiltFiles"), TRUE),
              window.Control("txtFilename"));
}

// The window operations of the builds: texts cross as UTF-8, the folder is the executable's.
TEST_F(Win32Window, WindowOperationsSpeakUtf8) {
    const std::string name =
        "gr\xc3\xb6\xc3\x9f"
        "e \xe6\xbc\xa2\xf0\x9f\x98\x80.txt";
    SetWindowTextW(window.Control("txtFilename"), L"gr\u00f6\u00dfe \u6f22\U0001F600.txt");
    EXPECT_EQ(window.FilenameText(), name);
    EXPECT_EQ(window.FileSizeText(), "1000");
    window.SetCaption("Building-\xc3\xa9%");
    wchar_t caption[32];
    GetWindowTextW(window.Handle(), caption, 32);
    EXPECT_STREQ(caption, L"Building-\u00e9%");
    window.SetCaption("Byteloom");
    SetWindowTextW(window.Control("txtFilename"), L"output.txt");

    wchar_t module[MAX_PATH];
    GetModuleFileNameW(nullptr, module, MAX_PATH);
    EXPECT_EQ(window.ExecutableFolder(), std::filesystem::path(module).parent_path());
}

// The program's resources, which the test carries too: the icon at every size, the version of
// the project and the manifest's visual styles and DPI awareness.
TEST(Resources, IconVersionAndManifest) {
    const HMODULE module = GetModuleHandleW(nullptr);
    for (int size : {16, 24, 32, 48, 256}) {
        const HANDLE icon = LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0);
        ASSERT_NE(icon, nullptr) << size;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(static_cast<HICON>(icon), &info));
        BITMAP colour{};
        GetObjectW(info.hbmColor, sizeof colour, &colour);
        EXPECT_EQ(colour.bmWidth, size);
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(static_cast<HICON>(icon));
    }

    const HRSRC version = FindResourceW(module, MAKEINTRESOURCEW(1), RT_VERSION);
    ASSERT_NE(version, nullptr);
    void* data = LockResource(LoadResource(module, version));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data, L"\\", reinterpret_cast<void**>(&fixed), &length));
    const std::string expected = BYTELOOM_VERSION;
    EXPECT_EQ(std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                  std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                  std::to_string(HIWORD(fixed->dwFileVersionLS)),
              expected);

    const HRSRC manifest = FindResourceW(module, CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
    ASSERT_NE(manifest, nullptr);
    const std::string text(static_cast<const char*>(LockResource(LoadResource(module, manifest))),
                           SizeofResource(module, manifest));
    for (const char* part : {"Microsoft.Windows.Common-Controls", "PerMonitorV2", "true/pm"})
        EXPECT_NE(text.find(part), std::string::npos) << part;
    EXPECT_EQ(GetAwarenessFromDpiAwarenessContext(GetThreadDpiAwarenessContext()),
              DPI_AWARENESS_PER_MONITOR_AWARE);
}

// A new DPI (another screen, or the user's setting) lays out the window again at that DPI, where
// the system suggests; the window goes back to its own DPI afterwards, for the tests after it.
TEST_F(Win32Window, ADpiChangeLaysItOutAgain) {
    const UINT own = Dpi();
    const UINT dpi = own == 96 ? 120 : 96;
    struct Back {
        UINT dpi;
        ~Back() {
            RECT frame;
            GetWindowRect(shown->Handle(), &frame);
            SendMessageW(shown->Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                         reinterpret_cast<LPARAM>(&frame));
        }
    } back{own};
    RECT suggested{10, 20, 300, 600};
    SendMessageW(window.Handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    ExpectLaidOutAt(dpi);
    RECT frame;
    GetWindowRect(window.Handle(), &frame);
    EXPECT_EQ(frame.left, 10);
    EXPECT_EQ(frame.top, 20);
}

}  // namespace
