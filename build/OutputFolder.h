#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace byteloom {

// A file name as typed, kept apart from the output folder it lies in, so that it is resolved
// beneath that folder and never through a link that leads out of it.
struct FileInFolder {
    std::filesystem::path folder;  // the output folder; it may itself be a link
    std::filesystem::path name;    // relative, without ".."
    std::filesystem::path Path() const { return folder / name; }
};

// Where an open output file lies and which file it is, so that removing it takes the very file
// that was written and nothing that has taken its name since.
struct FilePlace {
    FilePlace() = default;
    ~FilePlace();
    FilePlace(FilePlace&& other) noexcept;
    FilePlace(const FilePlace&) = delete;
    FilePlace& operator=(const FilePlace&) = delete;
    FilePlace& operator=(FilePlace&&) = delete;

#ifdef _WIN32
    std::wstring path;
    std::uint32_t volume = 0;
    std::uint64_t index = 0;
#else
    int folder = -1;  // the sub-folder that holds the file, opened beneath the output folder
    std::string name;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
#endif
};

// Opens the file for writing beneath its folder and holds it until it is closed: it must be a
// regular file (or a new one) that no other build holds, and it is emptied only once it is held.
// Returns a descriptor for the platform's write call. Throws BuildFailure and then leaves
// whatever had the name as it was.
int OpenHeld(const FileInFolder& file, FilePlace& place);

// Removes the file that was written, if its name still leads to it; fd is its open descriptor,
// or -1 once it is closed. Returns an empty text when the file is gone, else why it stays.
std::string RemoveWritten(const FilePlace& place, int fd);

#ifndef _WIN32
// Opens the sub-folder parts beneath the folder handle, never through a link that leads out of
// it: with openat2 and RESOLVE_BENEATH when useOpenat2 is set and the kernel has it, else part by
// part, refusing every link. Returns a handle, or -1 with errno (EXDEV or ELOOP for a link).
int OpenSubfolder(int folder, const std::filesystem::path& parts, bool useOpenat2 = true);
#endif

}  // namespace byteloom
