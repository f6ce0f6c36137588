// Reads the running Byteloom window from another process, as a screen reader does through MSAA:
// the window's name, then its child windows in their order, one line each: the control's class
// and the name oleacc gives it, tab-separated.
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

// The name oleacc gives a window's client area, as a screen reader asks for it.
std::wstring NameOf(HWND window) {
    IAccessible* accessible = nullptr;
    if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT),
                                          __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&accessible))))
        return L"(no object)";
    VARIANT self;
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    std::wstring text = L"(no name)";
    if (accessible->get_accName(self, &name) == S_OK && name) {
        text.assign(name, SysStringLen(name));
        SysFreeString(name);
    }
    accessible->Release();
    return text;
}

void Print(const std::wstring& kind, const std::wstring& name) {
    std::printf("%s\t%s\n", Utf8(kind).c_str(), Utf8(name).c_str());
}

}  // namespace

int main() {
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
