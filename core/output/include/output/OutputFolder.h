#pragma once

#include <filesystem>

namespace byteloom {

// A file name as typed, kept apart from the output folder it lies in, so that it is resolved
// beneath that folder and never through a link that leads out of it.
struct FileInFolder {
    std::filesystem::path folder;  // the output folder; it may itself be a link
    std::filesystem::path name;    // relative, without ".."
    std::filesystem::path Path() const { return folder / name; }
};

}  // namespace byteloom
