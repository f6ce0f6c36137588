#pragma once

#include <filesystem>
#include <string>

#include "output/WhileWaiting.h"

namespace byteloom {

// A file name as typed, kept apart from the output folder it lies in, so that it is resolved
// beneath that folder and never through a link that leads out of it.
struct FileInFolder {
    std::filesystem::path folder;  // the output folder; it may itself be a link
    std::filesystem::path name;    // relative, without ".."
    std::filesystem::path Path() const { return folder / name; }
};

// What a path leads to, through links: a folder, nothing, something else, or what could not be
// looked at, with the system's reason. On Linux looked at through a ring, passing window events
// with waiting (when given) while the storage does not answer.
enum class FolderFound { kFolder, kMissing, kNotFolder, kCannotLook };
FolderFound LookForFolder(const std::filesystem::path& path, std::string& reason,
                          WhileWaiting* waiting);

}  // namespace byteloom
