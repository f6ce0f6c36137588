#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "BuildFrame.h"
#include "output/OutputFile.h"

namespace byteloom {

// The output file of the running build, whose name RemoveBuildFileNow can take away while the
// build waits in a pass of window events. The build reaches its file through it; once the name is
// gone it throws BuildCancelled, and the file itself goes as the build unwinds: its writer may be
// on the stack below that pass.
class RunningFile {
public:
    // A file of lines lines (none when 0 or fewer).
    RunningFile(const FileInFolder& path, std::int64_t lines);
    ~RunningFile();
    RunningFile(const RunningFile&) = delete;
    RunningFile& operator=(const RunningFile&) = delete;

    OutputFile& operator*() {
        if (removed_) throw BuildCancelled{};
        return *file_;
    }
    OutputFile* operator->() { return &**this; }

    // Removes the names of every running build's file; returns why one stays, if one does.
    static std::string RemoveNames();

private:
    friend bool BuildFileOpen();

    std::optional<OutputFile> file_;
    bool removed_ = false;
    RunningFile* previous_;
};

}  // namespace byteloom
