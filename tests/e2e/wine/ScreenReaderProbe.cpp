// Reads the running Byteloom window from another process, as a screen reader does through MSAA:
// the window's name, then its child windows in their order, one line each: the control's class
// and the name oleacc gives it, tab-separated.
//
// With the argument "progress" it listens instead for value changes in the window's process, as
// a screen reader follows a progress bar: it prints "listening", then the role and the value of
// the object of each change, read when the change comes, until a value of 100% or a minute.
// Then, as a reader slow to ask, it waits for the end (the window's name "File Built.", which
// Wine tells by no event) and 0.5 s more, and prints the progress bar's value and the window's
// name as it reads them then.
//
// Built with MinGW, IID_IAccessible resolves to a thunk that every call refuses
// (E_NOINTERFACE); __uuidof(IAccessible) gives the interface's real id.

// oleacc.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <oleacc.h>
// clang-format on

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), size,
                        nullptr, nullptr);
    return utf8;
}

// A text that oleacc gives a window's client area, as a screen reader asks for it.
std::wstring TextOf(HWND window, HRESULT (STDMETHODCALLTYPE IAccessible::*get)(VARIANT, BSTR*),
                    const wchar_t* none) {
    IAccessible* accessible = nullptr;
    if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT),
                                          __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&accessible))))
        return L"(no object)";
    VARIANT self;
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR got = nullptr;
    std::wstring text = none;
    if ((accessible->*get)(self, &got) == S_OK && got) {
        text.assign(got, SysStringLen(got));
        SysFreeString(got);
    }
    accessible->Release();
    return text;
}

std::wstring NameOf(HWND window) { return TextOf(window, &IAccessible::get_accName, L"(no name)"); }

void Print(const std::wstring& kind, const std::wstring& name) {
    std::printf("%s\t%s\n", Utf8(kind).c_str(), Utf8(name).c_str());
    std::fflush(stdout);
}

// The changes heard, read in the order they came: a read waits for the program, and the
// events that arrive meanwhile must not be read before it.
struct Change {
    HWND window;
    LONG object;
    LONG child;
};
std::vector<Change> changes;

void CALLBACK ValueChanged(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD,
                           DWORD) {
    changes.push_back({window, object, child});
}

// Prints the change's role and value; true when it is the progress bar at 100%.
bool Read(const Change& change) {
    IAccessible* accessible = nullptr;
    VARIANT self;
    VariantInit(&self);
    if (AccessibleObjectFromEvent(change.window, static_cast<DWORD>(change.object),
                                  static_cast<DWORD>(change.child), &accessible, &self) != S_OK)
        return false;
    VARIANT role;
    VariantInit(&role);
    BSTR value = nullptr;
    std::wstring text;
    if (accessible->get_accValue(self, &value) == S_OK && value) {
        text.assign(value, SysStringLen(value));
        SysFreeString(value);
    }
    const bool bar = accessible->get_accRole(self, &role) == S_OK && role.vt == VT_I4 &&
                     role.lVal == ROLE_SYSTEM_PROGRESSBAR;
    accessible->Release();
    Print(bar ? L"progress bar" : L"other", text);
    return bar && text == L"100%";
}

int FollowProgress(HWND window) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    const HWINEVENTHOOK hook =
        SetWinEventHook(EVENT_OBJECT_VALUECHANGE, EVENT_OBJECT_VALUECHANGE, nullptr, ValueChanged,
                        process, 0, WINEVENT_OUTOFCONTEXT);
    if (!hook) {
        std::fprintf(stderr, "no event hook\n");
        return 1;
    }
    Print(L"listening", L"");
    const DWORD end = GetTickCount() + 60000;
    bool heardTheEnd = false;
    for (std::size_t read = 0; !heardTheEnd && GetTickCount() < end;) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        while (!heardTheEnd && read < changes.size()) {
            const Change change = changes[read++];  // a read may add to changes
            heardTheEnd = Read(change);
        }
    }
    UnhookWinEvent(hook);
    if (!heardTheEnd) return 1;

    for (int tries = 0; NameOf(window) != L"File Built." && tries < 1200; ++tries) Sleep(50);
    Sleep(500);
    const HWND bar = GetWindow(GetWindow(window, GW_CHILD), GW_HWNDLAST);
    Print(L"0.5 s after the end: progress bar", TextOf(bar, &IAccessible::get_accValue, L"(none)"));
    Print(L"0.5 s after the end: window", NameOf(window));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    HWND window = nullptr;
    for (int tries = 0; !window && tries < 600; ++tries) {  // the program may still be starting
        window = FindWindowW(L"Byteloom.frmMain", nullptr);
        if (!window) Sleep(100);
    }
    if (!window) {
        std::fprintf(stderr, "no Byteloom window\n");
        return 1;
    }
    CoInitialize(nullptr);
    if (argc > 1 && std::string(argv[1]) == "progress") {
        const int status = FollowProgress(window);
        CoUninitialize();
        return status;
    }
    Print(L"window", NameOf(window));
    for (HWND control = GetWindow(window, GW_CHILD); control;
         control = GetWindow(control, GW_HWNDNEXT)) {
        wchar_t kind[64] = L"";
        GetClassNameW(control, kind, 64);
        Print(kind, NameOf(control));
    }
    CoUninitialize();
    return 0;
}
