#include <gtest/gtest.h>
#include <objbase.h>
#include <windows.h>

#include <string>

#include "Start.h"

namespace {

// Refuses the creation of the main window, as a system out of window resources would, and
// answers the box that follows; notes meanwhile whether COM was ready for the shell.
struct Refusal {
    HHOOK hook = nullptr;
    bool comReady = false;
    std::wstring boxTitle, boxText;
};
Refusal refusal;

LRESULT CALLBACK RefuseMainWindow(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        const wchar_t* windowClass = reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs->lpszClass;
        if (!IS_INTRESOURCE(windowClass) && std::wstring(windowClass) == L"Byteloom.frmMain") {
            const HRESULT again =
                CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
            refusal.comReady = again == S_FALSE;
            if (SUCCEEDED(again)) CoUninitialize();
            return 1;
        }
    } else if (code == HCBT_ACTIVATE) {
        const HWND box = reinterpret_cast<HWND>(wParam);
        wchar_t text[512] = L"";
        GetClassNameW(box, text, 512);
        if (std::wstring(text) != L"#32770")
            return CallNextHookEx(refusal.hook, code, wParam, lParam);
        GetDlgItemTextW(box, 0xFFFF, text, 512);  // the message box's text
        refusal.boxText = text;
        GetWindowTextW(box, text, 512);
        refusal.boxTitle = text;
        PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    return CallNextHookEx(refusal.hook, code, wParam, lParam);
}

// Without its window the program says so and ends, rather than wait for messages for ever.
TEST(Start, AWindowThatCannotBeCreatedIsReportedAndTheProgramEnds) {
    refusal.hook = SetWindowsHookExW(WH_CBT, RefuseMainWindow, nullptr, GetCurrentThreadId());
    ASSERT_NE(refusal.hook, nullptr);
    const int status = RunProgram(GetModuleHandleW(nullptr), SW_SHOWNORMAL);
    UnhookWindowsHookEx(refusal.hook);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(refusal.boxTitle, L"Error");
    EXPECT_EQ(refusal.boxText.rfind(L"Byteloom could not create its window", 0), 0u);
    EXPECT_TRUE(refusal.comReady);
}

// Show Files hands the shell the folder in the 8-bit code page, which the manifest makes UTF-8,
// so every folder name passes.
TEST(Start, TheEightBitCodePageIsUtf8) {
    const HMODULE module = GetModuleHandleW(nullptr);
    const HRSRC manifest = FindResourceW(module, CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
    ASSERT_NE(manifest, nullptr);
    const std::string text(static_cast<const char*>(LockResource(LoadResource(module, manifest))),
                           SizeofResource(module, manifest));
    EXPECT_NE(text.find(">UTF-8</activeCodePage>"), std::string::npos);
    EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
}

}  // namespace
