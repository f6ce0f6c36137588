#include "RunningFile.h"

#include "builds/RunningBuild.h"

namespace byteloom {
namespace {

// Builds run on the window's thread, one at a time; the chain is for a build that a test starts
// inside another.
RunningFile* running = nullptr;

}  // namespace

RunningFile::RunningFile(const FileInFolder& path) : previous_(running) {
    file_.emplace(path);
    running = this;
}

RunningFile::~RunningFile() { running = previous_; }

bool BuildFileOpen() {
    for (const RunningFile* file = running; file; file = file->previous_) {
        if (file->file_) return true;
    }
    return false;
}

void RemoveBuildFileNow() {
    // An output file that goes unclosed removes what it wrote.
    for (RunningFile* file = running; file; file = file->previous_) file->file_.reset();
}

}  // namespace byteloom
