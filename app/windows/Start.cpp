#include "Start.h"

// windows.h must come first: commctrl.h and objbase.h build on it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
// clang-format on

#include <string>

#include "builds/FilesLeftBehind.h"
#include "frmMain.h"

namespace {

void ReportNoWindow(DWORD error) {
    std::wstring text = L"Byteloom could not create its window";
    wchar_t* reason = nullptr;
    if (error != 0 &&
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, error, 0, reinterpret_cast<wchar_t*>(&reason), 0, nullptr) &&
        reason) {
        std::wstring said(reason);
        LocalFree(reason);
        said.erase(said.find_last_not_of(L" .\r\n") + 1);
        if (!said.empty()) text += L": " + said;
    }
    text += L".";
    MessageBoxW(nullptr, text.c_str(), L"Error", MB_OK | MB_SETFOREGROUND);
}

}  // namespace

int RunProgram(HINSTANCE instance, int showCommand) {
    // Show Files calls the shell, which may hand the request to extensions that need COM on
    // this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    int status = 1;
    {
        frmMain window(instance);
        byteloom::ShowFilesLeftBehindIn(window);
        if (!window.Handle()) {
            ReportNoWindow(GetLastError());
        } else {
            window.Show(showCommand);
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) window.Dispatch(message);
            status = static_cast<int>(message.wParam);
        }
        byteloom::StopShowingFilesLeftBehind();
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return status;
}
