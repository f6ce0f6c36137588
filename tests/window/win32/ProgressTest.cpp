#include <gtest/gtest.h>

// oleacc.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <oleacc.h>
// clang-format on

#include <string>
#include <vector>

#include "frmMain.h"

// The window's progress bar as an MSAA client meets it: the last child window, of no size, whose
// client object is a progress bar named "Progress" with the build's value, told changed at each
// tenth. Built with MinGW, IID_IAccessible refuses every call; __uuidof gives the real id.
namespace {

std::vector<std::wstring> heard;  // the value read at each value change, in order

void PumpMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
}

VARIANT Self() {
    VARIANT self;
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    return self;
}

std::wstring Text(HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*),
                  IAccessible& accessible) {
    BSTR text = nullptr;
    if ((accessible.*get)(Self(), &text) != S_OK || !text) return L"(none)";
    std::wstring result(text, SysStringLen(text));
    SysFreeString(text);
    return result;
}

void CALLBACK ValueChanged(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD,
                           DWORD) {
    IAccessible* accessible = nullptr;
    VARIANT which;
    VariantInit(&which);
    if (AccessibleObjectFromEvent(window, static_cast<DWORD>(object), static_cast<DWORD>(child),
                                  &accessible, &which) != S_OK)
        return;
    heard.push_back(Text(&IAccessible::get_accValue, *accessible));
    accessible->Release();
}

TEST(Progress, TheLastChildIsAProgressBarThatTellsEachTenth) {
    CoInitialize(nullptr);
    heard.clear();
    {
        frmMain window(GetModuleHandleW(nullptr));
        ASSERT_NE(window.Handle(), nullptr);
        window.Show(SW_SHOWNORMAL);
        PumpMessages();
        const HWND bar = GetWindow(GetWindow(window.Handle(), GW_CHILD), GW_HWNDLAST);
        wchar_t kind[64] = L"";
        GetClassNameW(bar, kind, 64);
        EXPECT_STREQ(kind, L"Byteloom.Progress");
        RECT drawn;
        GetWindowRect(bar, &drawn);
        EXPECT_TRUE(IsRectEmpty(&drawn));  // nothing on the screen

        IAccessible* accessible = nullptr;
        ASSERT_EQ(
            AccessibleObjectFromWindow(bar, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                       reinterpret_cast<void**>(&accessible)),
            S_OK);
        VARIANT role;
        VariantInit(&role);
        ASSERT_EQ(accessible->get_accRole(Self(), &role), S_OK);
        EXPECT_EQ(role.lVal, ROLE_SYSTEM_PROGRESSBAR);
        EXPECT_EQ(Text(&IAccessible::get_accName, *accessible), L"Progress");
        EXPECT_EQ(Text(&IAccessible::get_accValue, *accessible), L"0%");
        // A screen reader passes over an object of no size: it has the client area's.
        long left = 0, top = 0, width = 0, height = 0;
        ASSERT_EQ(accessible->accLocation(&left, &top, &width, &height, Self()), S_OK);
        RECT client;
        GetClientRect(window.Handle(), &client);
        EXPECT_EQ(width, client.right);
        EXPECT_EQ(height, client.bottom);

        const HWINEVENTHOOK hook =
            SetWinEventHook(EVENT_OBJECT_VALUECHANGE, EVENT_OBJECT_VALUECHANGE, nullptr,
                            ValueChanged, GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
        ASSERT_NE(hook, nullptr);
        for (const int percent : {5, 10, 11, 19, 20, 100, 120}) {
            window.ShowProgress(percent);
            PumpMessages();
        }
        window.ProgressEnded();
        PumpMessages();
        EXPECT_EQ(heard, (std::vector<std::wstring>{L"10%", L"20%", L"100%"}));
        EXPECT_EQ(Text(&IAccessible::get_accValue, *accessible), L"100%");

        // A size of no whole number of lines ends short of 100: the built file's end completes
        // it, and the value stays so after the end.
        heard.clear();
        window.BuildStarted();
        for (const int percent : {40, 80}) {
            window.ShowProgress(percent);
            PumpMessages();  // each value read at its change
        }
        window.SetCaption("File Built.");
        window.ProgressEnded();
        PumpMessages();
        UnhookWinEvent(hook);
        EXPECT_EQ(heard, (std::vector<std::wstring>{L"40%", L"80%", L"100%"}));
        EXPECT_EQ(Text(&IAccessible::get_accValue, *accessible), L"100%");

        // A client that holds the object after the window has gone is told so.
        DestroyWindow(window.Handle());
        PumpMessages();
        BSTR value = nullptr;
        EXPECT_EQ(accessible->get_accValue(Self(), &value), CO_E_OBJNOTCONNECTED);
        accessible->Release();
    }
    CoUninitialize();
}

}  // namespace
