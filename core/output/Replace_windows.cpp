#include "Replace_windows.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "output/OutputFile.h"

// How a written file takes its name on Windows. It was built under "<name>.part", hidden and
// marked for deletion, so that nothing is left if the process dies. Then:
//   1. its data is flushed (the writer flushed as it went, so little is left), before anything
//      gives it a name;
//   2. the mark is cleared and the file shown;
//   3. the old file under the name, if any, is held open with every sharing, so that it lives on
//      whole whatever the rename does and no rename frees its blocks on the window's thread (a
//      rename over 1 GiB took 0.21 s that way);
//   4. the file is renamed over the name in one step, with the system's POSIX rename, which
//      replaces a file that is held open. A file system without it (FAT, older systems, Wine)
//      refuses; there it is done in steps: the held old file moves aside under a hidden name, the
//      new one takes the free name, and the old one, marked, goes when it is let go; if the new
//      one cannot take the name, the old one comes back. A build that dies between the steps
//      leaves the old file aside: the next build of the name puts it back, or removes it when
//      the name has a file again;
//   5. the folder is flushed, so that the name survives a power cut, and only then is the file
//      built; where the file system flushes no folder, the file is flushed again, which on NTFS
//      writes the journal that holds the rename;
//   6. the held old file is let go: a large one off the window's thread, where freeing its
//      blocks costs the user nothing.
// Whatever fails before the rename, the new file is marked and hidden again and the old one stays.
namespace byteloom {
namespace {

constexpr std::size_t kHexDigits = 16;
constexpr std::size_t kLongestPart = 255;
// The dot, the name, the dot, the digits and ".old" fit one part of a path.
constexpr std::size_t kMostNameAside = kLongestPart - 1 - 1 - kHexDigits - 4;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// An old file from this size on takes long enough to free that it is closed off the window's
// thread.
constexpr LONGLONG kLargeOldFile = 64LL << 20;

// FileRenameInfoEx's flags, which MinGW's headers give only to newer targets.
constexpr FILE_INFO_BY_HANDLE_CLASS kFileRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;

// The errors of a file system that renames into a free name but not over a file held open.
bool RefusesRenameOver(unsigned long error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_INVALID_PARAMETER || error == ERROR_NOT_SUPPORTED ||
           error == ERROR_INVALID_FUNCTION;
}

// The errors of a file system that flushes no folder.
bool FlushesNoFolder(unsigned long error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_INVALID_FUNCTION ||
           error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_PARAMETER ||
           error == ERROR_INVALID_HANDLE;
}

std::wstring FolderOf(const std::wstring& path) {
    std::wstring folder = path.substr(0, path.rfind(L'\\') + 1);
    // A drive's root is named with its backslash, any other folder without.
    if (folder.size() > 1 && folder[folder.size() - 2] != L':') folder.pop_back();
    return folder;
}

std::wstring NameOf(const std::wstring& path) { return path.substr(path.rfind(L'\\') + 1); }

bool IsHex(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'); }

// Moves the old file aside under a hidden name; the name it got, or empty.
std::wstring MoveAside(ReplaceCalls& calls, ReplaceCalls::File held, const std::wstring& path,
                       std::uint64_t (*random)(), unsigned long& error) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::wstring aside = AsideName(path, random());
        error = calls.Rename(held, aside, false);
        if (error == ERROR_SUCCESS) return aside;
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
    }
    return {};
}

class SystemCalls : public ReplaceCalls {
public:
    unsigned long Flush(File file) override { return Result(::FlushFileBuffers(file)); }

    unsigned long MarkForDeletion(File file, bool deleted) override {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = deleted ? TRUE : FALSE;
        return Result(::SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                                   sizeof disposition));
    }

    unsigned long Unhide(File file) override {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;  // the times stay: 0 leaves each as it is
        return Result(::SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic));
    }

    unsigned long Hold(const std::wstring& path, File& held) override {
        // Not through a link: the name was seen to be none, and a link put there since is
        // what is moved, never what it leads to.
        held = ::CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        return held == INVALID_HANDLE_VALUE ? ::GetLastError() : ERROR_SUCCESS;
    }

    unsigned long Rename(File file, const std::wstring& path, bool replace) override {
        if (!replace) return RenameWith(file, path, FileRenameInfo, FALSE);
        const unsigned long posix = RenameWith(file, path, kFileRenameInfoEx,
                                               kRenameReplaceIfExists | kRenamePosixSemantics);
        // Without the POSIX rename, the classic one replaces a file that nobody holds.
        if (posix == ERROR_INVALID_PARAMETER || posix == ERROR_NOT_SUPPORTED ||
            posix == ERROR_INVALID_FUNCTION) {
            return RenameWith(file, path, FileRenameInfo, TRUE);
        }
        return posix;
    }

    unsigned long FlushFolder(const std::wstring& folder) override {
        const HANDLE handle = ::CreateFileW(folder.c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return ::GetLastError();
        const unsigned long error = Result(::FlushFileBuffers(handle));
        ::CloseHandle(handle);
        return error;
    }

    void LetGo(File held) override {
        // A small file is freed at once, so that it leaves no name behind even for a moment; a
        // large one the system's pool closes, or the window's thread should the pool have no room.
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(held, &size) || size.QuadPart < kLargeOldFile ||
            !::TrySubmitThreadpoolCallback(
                [](PTP_CALLBACK_INSTANCE, void* file) { ::CloseHandle(file); }, held, nullptr)) {
            ::CloseHandle(held);
        }
    }

    unsigned long List(const std::wstring& folder, const std::wstring& pattern,
                       std::vector<std::wstring>& names) override {
        WIN32_FIND_DATAW found{};
        const HANDLE search =
            ::FindFirstFileExW((folder + L'\\' + pattern).c_str(), FindExInfoBasic, &found,
                               FindExSearchNameMatch, nullptr, 0);
        if (search == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            return error == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : error;
        }
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                names.push_back(found.cFileName);
            }
        } while (::FindNextFileW(search, &found));
        ::FindClose(search);
        return ERROR_SUCCESS;
    }

    unsigned long Move(const std::wstring& from, const std::wstring& to) override {
        return Result(::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH));
    }

    unsigned long Remove(const std::wstring& path) override {
        return Result(::DeleteFileW(path.c_str()));
    }

private:
    static unsigned long Result(BOOL done) { return done ? ERROR_SUCCESS : ::GetLastError(); }

    // FILE_RENAME_INFO, whose first field is the flags for FileRenameInfoEx and a BOOLEAN for
    // FileRenameInfo.
    static unsigned long RenameWith(File file, const std::wstring& path,
                                    FILE_INFO_BY_HANDLE_CLASS kind, DWORD flags) {
        const std::size_t bytes = path.size() * sizeof(wchar_t);
        std::vector<std::uint64_t> storage((sizeof(FILE_RENAME_INFO) + bytes) / 8 + 1);
        auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
        if (kind == FileRenameInfo) {
            rename->ReplaceIfExists = flags ? TRUE : FALSE;
        } else {
            std::memcpy(rename, &flags, sizeof flags);
        }
        rename->RootDirectory = nullptr;
        rename->FileNameLength = static_cast<DWORD>(bytes);
        std::memcpy(rename->FileName, path.c_str(), bytes + sizeof(wchar_t));
        return Result(::SetFileInformationByHandle(file, kind, rename,
                                                   static_cast<DWORD>(storage.size() * 8)));
    }
};

}  // namespace

ReplaceCalls& SystemReplaceCalls() {
    static SystemCalls calls;
    return calls;
}

std::wstring AsideName(const std::wstring& path, std::uint64_t random) {
    wchar_t tail[32];
    std::swprintf(tail, 32, L".%016llx.old", static_cast<unsigned long long>(random));
    return FolderOf(path) + (FolderOf(path).ends_with(L'\\') ? L"." : L"\\.") +
           NameOf(path).substr(0, kMostNameAside) + tail;
}

void CleanLeftovers(ReplaceCalls& calls, const std::wstring& path) {
    const std::wstring name = NameOf(path);
    // A name cut short may belong to more than one name; nothing tells which build it was.
    if (name.size() >= kMostNameAside) return;
    std::vector<std::wstring> names;
    if (calls.List(FolderOf(path), L"." + name + L".*.old", names) != ERROR_SUCCESS) return;
    const std::wstring folder = path.substr(0, path.rfind(L'\\') + 1);
    for (const std::wstring& aside : names) {
        // The pattern also matches longer names; only this name's own digits are a leftover.
        const std::size_t digits = 1 + name.size() + 1;
        if (aside.size() != digits + kHexDigits + 4 ||
            _wcsnicmp(aside.c_str() + 1, name.c_str(), name.size()) != 0) {
            continue;
        }
        bool hex = true;
        for (std::size_t at = digits; at < digits + kHexDigits; ++at) hex = hex && IsHex(aside[at]);
        if (!hex) continue;
        if (calls.Move(folder + aside, path) != ERROR_SUCCESS) calls.Remove(folder + aside);
    }
}

Published GiveName(ReplaceCalls& calls, const std::wstring& path, ReplaceCalls::File file,
                   std::string (*reason)(unsigned long), std::uint64_t (*random)()) {
    const auto notNamed = [&](unsigned long error, ReplaceCalls::File held) {
        calls.MarkForDeletion(file, true);
        if (held) calls.LetGo(held);
        return Published("it could not be given its name (" + reason(error) + ")");
    };
    if (const unsigned long error = calls.Flush(file)) {
        return Published("its data could not be written to the disk (" + reason(error) + ")");
    }
    if (const unsigned long error = calls.MarkForDeletion(file, false)) {
        return notNamed(error, nullptr);
    }
    if (const unsigned long error = calls.Unhide(file)) return notNamed(error, nullptr);

    ReplaceCalls::File held = nullptr;
    const unsigned long holding = calls.Hold(path, held);
    if (holding == ERROR_SHARING_VIOLATION || holding == ERROR_LOCK_VIOLATION) {
        calls.MarkForDeletion(file, true);
        return Published("another program has the old file of that name open");
    }
    if (holding != ERROR_SUCCESS) held = nullptr;
    if (holding != ERROR_SUCCESS && holding != ERROR_FILE_NOT_FOUND) {
        return notNamed(holding, nullptr);
    }

    unsigned long error = calls.Rename(file, path, true);
    std::wstring stranded;  // where the old file waits when it could not come back
    if (error != ERROR_SUCCESS && held && RefusesRenameOver(error)) {
        const std::wstring aside = MoveAside(calls, held, path, random, error);
        if (!aside.empty()) {
            error = calls.Rename(file, path, false);
            if (error != ERROR_SUCCESS) {
                if (calls.Rename(held, path, false) != ERROR_SUCCESS) stranded = aside;
            } else {
                calls.MarkForDeletion(held, true);  // else the next build removes it
            }
        }
    }
    if (error != ERROR_SUCCESS) {
        Published failed = notNamed(error, held);
        if (!stranded.empty()) {
            failed.notBuilt += "; the old file is kept as \"" + DisplayPath(stranded) +
                               "\", and the next build of the name puts it back";
        }
        return failed;
    }

    Published published;
    error = calls.FlushFolder(FolderOf(path));
    if (error != ERROR_SUCCESS && FlushesNoFolder(error)) error = calls.Flush(file);
    if (error != ERROR_SUCCESS) {
        published.notOnDisk = "its folder could not be written to the disk (" + reason(error) + ")";
    }
    if (held) calls.LetGo(held);
    return published;
}

}  // namespace byteloom
