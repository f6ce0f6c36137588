#include "Replace_windows.h"

#include <windows.h>

#include <cstring>
#include <utility>

#include "HiddenNames.h"
#include "Replace.h"
#include "output/OutputFile.h"

// How a written file takes its name on Windows, in the order of TakeName (Replace.cpp), over the
// system's calls. It was built under ".NAME.<16 hex digits>.part", hidden and marked for
// deletion, so that nothing is left if the process dies. Made ready, its data is flushed and the
// mark cleared; the file stays hidden, so that a build that dies before the rename leaves a file
// the next build of the name knows as a leftover and takes over. The old file is held open with
// every sharing, and the rename is the system's POSIX rename, which replaces a file that is held
// open; a file system without it (FAT, older systems, Wine) refuses, and gets the steps, the old
// file marked once the new one has the name, so that it goes when it is let go. A build that
// dies between the steps leaves the old file aside: the next build of the name puts it back, or
// removes it when the name has a file again. Once it has the name the file is shown like any
// other and seen to be what the name leads to; where the file system flushes no folder, the
// file is flushed again, which on NTFS writes the journal that holds the rename. A large old
// file is let go off the window's thread (a rename over 1 GiB took 0.21 s on it otherwise).
namespace byteloom {
namespace {

// Every build of a name builds under the same hidden name, the build's lock.
constexpr std::uint64_t kBuildingDigits = 0;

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

std::string Utf8(const std::wstring& text) {
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                            nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(),
                              bytes, nullptr, nullptr);
    }
    return utf8;
}

std::wstring Wide(const std::string& text) {
    const int units =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) {
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                              units);
    }
    return wide;
}

// ".NAME.<16 hex digits>.part" or ".old" beside path: the hidden names' shape, the name whole,
// since a name a build takes is short enough for it to fit.
std::wstring HiddenBeside(const std::wstring& path, std::uint64_t digits, bool aside) {
    const std::wstring folder = FolderOf(path);
    return folder + (folder.ends_with(L'\\') ? L"" : L"\\") +
           Wide(HiddenName(Utf8(NameOf(path)), digits, aside, false));
}

// Whether a name in the folder is one of name's hidden names, aside or not, digits and all; the
// name in any case, as the file system takes it.
bool IsHiddenOf(const std::wstring& hidden, const std::wstring& name, bool aside) {
    std::string of;
    bool isAside = false;
    if (!IsHiddenName(Utf8(hidden), of, isAside) || isAside != aside) return false;
    const std::wstring wide = Wide(of);
    return ::CompareStringOrdinal(wide.c_str(), static_cast<int>(wide.size()), name.c_str(),
                                  static_cast<int>(name.size()), TRUE) == CSTR_EQUAL;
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

    unsigned long Look(const std::wstring& path, File open, Seen& seen) override {
        const HANDLE named =
            ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (named == INVALID_HANDLE_VALUE) return ::GetLastError();
        BY_HANDLE_FILE_INFORMATION found{}, held{};
        unsigned long error = Result(::GetFileInformationByHandle(named, &found));
        if (error == ERROR_SUCCESS) {
            seen.file = ::GetFileType(named) == FILE_TYPE_DISK &&
                        !(found.dwFileAttributes &
                          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
        }
        if (error == ERROR_SUCCESS && open) {
            error = Result(::GetFileInformationByHandle(open, &held));
            seen.same = error == ERROR_SUCCESS &&
                        held.dwVolumeSerialNumber == found.dwVolumeSerialNumber &&
                        held.nFileIndexHigh == found.nFileIndexHigh &&
                        held.nFileIndexLow == found.nFileIndexLow;
        }
        ::CloseHandle(named);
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

    unsigned long FreeSpace(const std::wstring& folder, std::uint64_t& bytes) override {
        ULARGE_INTEGER available{}, total{}, free{};
        const unsigned long error =
            Result(::GetDiskFreeSpaceExW(folder.c_str(), &available, &total, &free));
        bytes = available.QuadPart;
        return error;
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

namespace {
ReplaceCalls* testCalls = nullptr;
}  // namespace

ReplaceCalls& BuildCalls() { return testCalls ? *testCalls : SystemReplaceCalls(); }

void UseReplaceCalls(ReplaceCalls* calls) { testCalls = calls; }

std::wstring BuildingName(const std::wstring& path) {
    return HiddenBeside(path, kBuildingDigits, false);
}

std::wstring AsideName(const std::wstring& path, std::uint64_t random) {
    return HiddenBeside(path, random, true);
}

void CleanLeftovers(ReplaceCalls& calls, const std::wstring& path) {
    const std::wstring name = NameOf(path);
    std::vector<std::wstring> names;
    if (calls.List(FolderOf(path), L"." + name + L".*.old", names) != ERROR_SUCCESS) return;
    const std::wstring folder = path.substr(0, path.rfind(L'\\') + 1);
    for (const std::wstring& aside : names) {
        // The pattern also matches longer names; only this name's own digits are a leftover.
        if (!IsHiddenOf(aside, name, true)) continue;
        const unsigned long moved = calls.Move(folder + aside, path);
        if (moved != ERROR_ALREADY_EXISTS && moved != ERROR_FILE_EXISTS) continue;
        // The name is taken: the copy aside is one too many only once a file is seen there. Any
        // other answer (a scanner holding either, a failing disk) leaves it for a later build.
        ReplaceCalls::Seen seen;
        if (calls.Look(path, nullptr, seen) == ERROR_SUCCESS && seen.file) {
            calls.Remove(folder + aside);
        }
    }
}

namespace {

// The steps of taking the name through the system's calls: the written file and the held old
// one are renamed by their handles; the hidden names beside the file are whole paths.
class HandleSteps : public NamingSteps {
public:
    HandleSteps(ReplaceCalls& calls, const std::wstring& path, ReplaceCalls::File file,
                std::string (*reason)(unsigned long), std::uint64_t (*random)())
        : calls_(calls), path_(path), file_(file), reason_(reason), random_(random) {}
    // Stopped between the steps, the old file is let go all the same.
    ~HandleSteps() override {
        if (held_) calls_.LetGo(held_);
    }
    HandleSteps(const HandleSteps&) = delete;
    HandleSteps& operator=(const HandleSteps&) = delete;

    std::string Ready() override {
        // Flushed before anything gives it a name; the writer flushed as it went.
        if (const unsigned long error = calls_.Flush(file_)) {
            return "its data could not be written to the disk (" + reason_(error) + ")";
        }
        // Still hidden, so that a build that dies before the rename leaves a file the next build
        // of the name knows as a leftover and takes over.
        if (const unsigned long error = calls_.MarkForDeletion(file_, false)) {
            NotNamed();
            return "it could not be given its name (" + reason_(error) + ")";
        }
        return {};
    }
    std::string HoldOld(bool& held) override {
        const unsigned long holding = calls_.Hold(path_, held_);
        if (holding == ERROR_SHARING_VIOLATION || holding == ERROR_LOCK_VIOLATION) {
            held_ = nullptr;
            return "another program has the old file of that name open";
        }
        if (holding != ERROR_SUCCESS) held_ = nullptr;
        if (holding != ERROR_SUCCESS && holding != ERROR_FILE_NOT_FOUND) {
            return "it could not be given its name (" + reason_(holding) + ")";
        }
        held = held_ != nullptr;
        return {};
    }
    int NameNew(bool replace) override { return Code(calls_.Rename(file_, path_, replace)); }
    int SetOldAside(const std::string& aside) override {
        return Code(calls_.Rename(held_, Wide(aside), false));
    }
    int PutOldBack(const std::string&) override { return Code(calls_.Rename(held_, path_, false)); }
    // Marked, it goes when it is let go.
    void DropOld(const std::string&) override { calls_.MarkForDeletion(held_, true); }
    std::string AsideName() override { return Utf8(byteloom::AsideName(path_, random_())); }
    // Should the mark fail, the file stays hidden under its building name: the caller's removal
    // marks it once more, and the next build of the name takes it over.
    void NotNamed() override { calls_.MarkForDeletion(file_, true); }
    bool HasTheName() override {
        ReplaceCalls::Seen seen;
        return calls_.Look(path_, file_, seen) == ERROR_SUCCESS && seen.same;
    }
    // Shown like any other file, and seen to be what the name leads to.
    std::string Named() override {
        if (const unsigned long unhidden = calls_.Unhide(file_)) {
            return "it could not be shown like other files and stays hidden (" + reason_(unhidden) +
                   ")";
        }
        ReplaceCalls::Seen seen;
        if (const unsigned long looked = calls_.Look(path_, file_, seen)) {
            return "its name could not be looked at again (" + reason_(looked) + ")";
        }
        if (!seen.same)
            return "its name led to another file just after: the folder was moved or replaced";
        return {};
    }
    // Where the file system flushes no folder, the file is flushed again, which on NTFS writes
    // the journal that holds the rename.
    int SyncFolder() override {
        unsigned long error = calls_.FlushFolder(FolderOf(path_));
        if (error != ERROR_SUCCESS && FlushesNoFolder(error)) error = calls_.Flush(file_);
        return Code(error);
    }
    void LetGoOld(bool) override { calls_.LetGo(std::exchange(held_, nullptr)); }

    bool Taken(int error) const override {
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
    }
    bool RefusesRenameOver(int error) const override {
        return byteloom::RefusesRenameOver(static_cast<unsigned long>(error));
    }
    std::string Reason(int error) const override {
        return reason_(static_cast<unsigned long>(error));
    }
    std::string Shown(const std::string& name) const override { return name; }

private:
    static int Code(unsigned long error) { return static_cast<int>(error); }

    ReplaceCalls& calls_;
    const std::wstring& path_;
    ReplaceCalls::File file_;
    std::string (*reason_)(unsigned long);
    std::uint64_t (*random_)();
    ReplaceCalls::File held_ = nullptr;
};

}  // namespace

Published GiveName(ReplaceCalls& calls, const std::wstring& path, ReplaceCalls::File file,
                   std::string (*reason)(unsigned long), std::uint64_t (*random)()) {
    HandleSteps steps(calls, path, file, reason, random);
    bool named = false;
    std::string told = TakeName(steps, named);
    if (!named) return Published(std::move(told));
    Published published;
    published.notOnDisk = std::move(told);
    return published;
}

}  // namespace byteloom
