/*
 * Passes a file or folder to the desktop's opener, by a different route on each platform. On
 * Windows both overloads end in one ShellExecuteA call, whose answer is known when it returns.
 * Elsewhere the short form goes through byteloom::ShellOpen, while the form with events starts a
 * request, returns, and collects the result later from the event loop.
 */
#include "modNetworking.h"

#ifdef _WIN32
// windows.h must come first: shellapi.h builds on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#else
#include <memory>
#include <utility>

#include "ShellOpen.h"
#endif

namespace modNetworking {

#ifdef _WIN32
namespace {

// ShellExecuteA takes the system's 8-bit code page.
std::string ToAnsiCodePage(const std::string& utf8) {
    // The first call of each pair only measures; the second fills a buffer of that size. Lengths
    // are passed explicitly, so no terminator is counted. Empty input measures 0 and comes back
    // empty.
    const int wide =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), wide);
    const int narrow =
        WideCharToMultiByte(CP_ACP, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<std::size_t>(narrow), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), wide, ansi.data(), narrow, nullptr, nullptr);
    return ansi;
}

}  // namespace

std::int32_t OpenWithShell(const std::string& file, std::int32_t showCommand) {
    const std::string ansi = ToAnsiCodePage(file);
    const HINSTANCE result =
        ShellExecuteA(nullptr, "open", ansi.c_str(), nullptr, nullptr, showCommand);
    // ShellExecuteA returns a status number typed as a handle, so it is cast through INT_PTR, the
    // integer as wide as a pointer.
    return static_cast<std::int32_t>(reinterpret_cast<INT_PTR>(result));
}

std::int32_t OpenWithShell(const std::string& file, std::int32_t showCommand, ShellEvents&,
                           std::function<void(std::int32_t)>) {
    return OpenWithShell(file, showCommand);
}
#else
std::int32_t OpenWithShell(const std::string& file, std::int32_t showCommand) {
    return byteloom::ShellOpen("open", file, showCommand);
}

std::int32_t OpenWithShell(const std::string& file, std::int32_t /*showCommand*/,
                           ShellEvents& events, std::function<void(std::int32_t)> failed) {
    std::int32_t failure = 0;
    std::shared_ptr<byteloom::ShellRequest> request = byteloom::StartShellRequest(
        file, byteloom::kShellExistsCheck, byteloom::kShellPatience, failure);
    if (!request) return failure;
    const int fd = request->Descriptor();
    // The callback shares ownership of request, which keeps it alive after this function returns.
    // events is held by reference and must outlive the wait.
    events.WhenReadable(fd, [&events, request, fd, failed = std::move(failed)] {
        if (!request->Read()) return;
        const std::int32_t result = request->Result();
        // Ending the wait before calling failed keeps a descriptor that stays readable from
        // reporting the same failure twice.
        events.Forget(fd);
        if (result <= 32) failed(result);
    });
    return byteloom::kShellOpenStarted;
}
#endif

}  // namespace modNetworking
