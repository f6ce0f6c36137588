// Ends the Windows session for Byteloom's window as the system does when it is forced: asks
// WM_QUERYENDSESSION, sends WM_ENDSESSION(TRUE) whatever the answer, and ends the process as
// soon as the window has answered, with no more time to clean up. Prints the query's answer.
#include <windows.h>

#include <cstdio>

int main() {
    const HWND window = FindWindowW(L"Byteloom.frmMain", nullptr);
    if (!window) {
        std::fprintf(stderr, "no Byteloom window\n");
        return 2;
    }
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    const HANDLE handle = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process);
    if (!handle) {
        std::fprintf(stderr, "cannot open the process\n");
        return 2;
    }
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 5000, &answer);
    std::printf("%s\n", answer ? "TRUE" : "FALSE");
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 5000, &ignored);
    TerminateProcess(handle, 1);
    WaitForSingleObject(handle, 5000);
    CloseHandle(handle);
    return 0;
}
