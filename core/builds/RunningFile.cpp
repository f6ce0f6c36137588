#include "RunningFile.h"

#include <cstdio>
#include <cstdlib>

#include "builds/RunningBuild.h"

namespace byteloom {
namespace {

// Builds run on the window's thread, one at a time; the chain is for a build that a test starts
// inside another.
RunningFile* running = nullptr;

}  // namespace

std::string RunningFile::RemoveNames() {
    std::string kept;
    for (RunningFile* file = running; file; file = file->previous_) {
        if (!file->file_ || file->removed_) continue;
        file->removed_ = true;
        if (std::string why = file->file_->RemoveNameNow(); !why.empty()) kept = std::move(why);
    }
    return kept;
}

namespace {

// A toolkit that loses its display server ends the program with exit() from inside a pass, with
// no unwinding: a file under a hidden name would stay.
void RemoveAtExit() {
    if (const std::string kept = RunningFile::RemoveNames(); !kept.empty()) {
        std::fprintf(stderr, "Byteloom: an incomplete file could not be removed (%s)\n",
                     kept.c_str());
    }
}

}  // namespace

RunningFile::RunningFile(const FileInFolder& path, std::int64_t lines) : previous_(running) {
    static const bool registered = std::atexit(RemoveAtExit) == 0;
    (void)registered;
    file_.emplace(path, lines > 0 ? static_cast<std::uint64_t>(lines) * kLineBytes : 0,
                  BuildCommandPasses());
    running = this;
}

RunningFile::~RunningFile() { running = previous_; }

bool BuildFileOpen() {
    for (const RunningFile* file = running; file; file = file->previous_) {
        if (file->file_ && !file->removed_) return true;
    }
    return false;
}

// What could not be removed is told when the file goes.
void RemoveBuildFileNow() { RunningFile::RemoveNames(); }

}  // namespace byteloom
