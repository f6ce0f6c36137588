#pragma once

#include <optional>

#include "BuildFrame.h"
#include "output/OutputFile.h"

namespace byteloom {

// The output file of the running build, which RemoveBuildFileNow can take away while the build
// waits in a pass of window events. The build reaches its file through it; once the file is
// gone it throws BuildCancelled.
class RunningFile {
public:
    explicit RunningFile(const FileInFolder& path);
    ~RunningFile();
    RunningFile(const RunningFile&) = delete;
    RunningFile& operator=(const RunningFile&) = delete;

    OutputFile& operator*() {
        if (!file_) throw BuildCancelled{};
        return *file_;
    }
    OutputFile* operator->() { return &**this; }

private:
    friend bool BuildFileOpen();
    friend void RemoveBuildFileNow();

    std::optional<OutputFile> file_;
    RunningFile* previous_;
};

}  // namespace byteloom
