#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "OpenHeld.h"

namespace byteloom {

// The system calls by which a written file takes its name on Windows, behind one face so that a
// test can put a small fake folder in their place and fail any of them. Files are the system's
// handles; each call returns 0 or the system's error code.
class ReplaceCalls {
public:
    using File = void*;
    virtual ~ReplaceCalls() = default;

    // Puts the open file's data and size on the disk.
    virtual unsigned long Flush(File file) = 0;
    // Sets or clears the mark that makes the file go with its last handle.
    virtual unsigned long MarkForDeletion(File file, bool deleted) = 0;
    // Shows the file, hidden while it was built, like any other.
    virtual unsigned long Unhide(File file) = 0;
    // Opens the file that has the name, sharing everything, so that it lives on whole when the
    // name is taken from it; ERROR_FILE_NOT_FOUND when nothing has the name.
    virtual unsigned long Hold(const std::wstring& path, File& held) = 0;
    // Gives the open file the name: with replace, over what has it, even while that is held open
    // (where the file system cannot, it refuses with ERROR_ACCESS_DENIED or such); else only a
    // free name.
    virtual unsigned long Rename(File file, const std::wstring& path, bool replace) = 0;
    // Puts the folder's names on the disk; ERROR_INVALID_FUNCTION or such where the file system
    // does not flush a folder.
    virtual unsigned long FlushFolder(const std::wstring& folder) = 0;
    // Closes a held file; a large one, whose close frees many blocks, off the window's thread.
    virtual void LetGo(File held) = 0;

    // For the leftovers: the names in the folder that match the pattern ('*' for any text), a
    // name moved into a free name, and a name removed.
    virtual unsigned long List(const std::wstring& folder, const std::wstring& pattern,
                               std::vector<std::wstring>& names) = 0;
    virtual unsigned long Move(const std::wstring& from, const std::wstring& to) = 0;
    virtual unsigned long Remove(const std::wstring& path) = 0;
};

// The real system's calls.
ReplaceCalls& SystemReplaceCalls();

// Gives the written file the name path, replacing the old file, and puts the name on the disk.
// The file is open as file, marked for deletion and hidden; it stays so when it does not get the
// name. reason turns a system error code into the user's words; random gives the hidden names.
Published GiveName(ReplaceCalls& calls, const std::wstring& path, ReplaceCalls::File file,
                   std::string (*reason)(unsigned long), std::uint64_t (*random)());

// The hidden name, beside path, under which the old file waits while the new one takes its
// name where the file system cannot replace a file held open: ".NAME.<16 hex digits>.old".
std::wstring AsideName(const std::wstring& path, std::uint64_t random);

// Puts back an old file that a build which ended between the steps left aside, if path is still
// free, or else removes it. Only the build that holds the name may call it.
void CleanLeftovers(ReplaceCalls& calls, const std::wstring& path);

}  // namespace byteloom
