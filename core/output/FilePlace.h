#pragma once

#include <cstdint>
#include <string>
#ifdef _WIN32
#include <vector>
#endif

#include "Storage.h"
#include "output/OutputFolder.h"

namespace byteloom {

// Where an open output file lies and which file it is, so that removing it takes the very file
// that was written and nothing that has taken its name since.
struct FilePlace {
    FilePlace() = default;
    ~FilePlace();
    FilePlace(const FilePlace&) = delete;
    FilePlace& operator=(const FilePlace&) = delete;

    // The size of the file the build writes, set before the place is taken: one that plainly
    // cannot fit is refused before anything is made.
    std::uint64_t bytes = 0;
    // How the file is written, chosen when it is made.
    WriteWay way;

#ifdef _WIN32
    // Each folder from the output folder down, held so that none can be moved, removed or put
    // back as a link while the file is built.
    std::vector<void*> folders;
    std::wstring path;       // the user's name for the file, as the system reads it
    std::wstring building;   // the name the file has until it is whole, which is the build's lock
    bool published = false;  // the file has the user's name
    std::uint32_t volume = 0;
    std::uint64_t index = 0;
#else
    int folder = -1;      // the sub-folder that holds the file, opened beneath the output folder
    std::string name;     // the user's name in that folder
    std::string written;  // the name the written file has there now; empty while it has none
    int nameLock = -1;    // keeps other builds off the name until the place is let go
    FileInFolder file;    // as the user named it, to be found again at the end
    std::uint64_t folderDevice = 0;
    std::uint64_t folderInode = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
#endif
};

}  // namespace byteloom
