#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>

#include "output/OutputFolder.h"
#include "output/WhileWaiting.h"

namespace byteloom {

// What decides, before the first write, whether a build's file can fit where it goes. kNoLimit
// stands for a limit there is none of, and for one the system does not tell plainly: the check
// refuses only what plainly cannot fit, and the writes meet the rest.
struct FitFacts {
    static constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

    std::uint64_t bytes = 0;               // the size of the file the build writes
    std::uint64_t freeBytes = kNoLimit;    // free to this process on the file system
    std::uint64_t largestFile = kNoLimit;  // the largest file the file system holds
    std::string fileSystem;                // the name of the file system that sets it, if known
    std::uint64_t sizeLimit = kNoLimit;    // the largest file this process may write
    // A file has the name now. Its space is not free: it stays until the new file is whole.
    bool oldFile = false;
};

// Empty when the file of path may fit; else the "Error" box text that says why it cannot.
std::string WhyItCannotFit(const std::filesystem::path& path, const FitFacts& facts);

// Throws BuildFailure with that text.
void RefuseWhatCannotFit(const FileInFolder& file, const FitFacts& facts);

// The system's facts for a file of bytes: on Windows at the file's full path, with oldFile as
// the caller saw it; on Linux in the open folder that holds it, under name.
#ifdef _WIN32
FitFacts FitFactsOf(const std::wstring& path, std::uint64_t bytes, bool oldFile);
#else
FitFacts FitFactsOf(int folder, const std::string& name, std::uint64_t bytes,
                    WhileWaiting* waiting = nullptr);
#endif

// For tests: false lets every build start, so that a full disk or a size limit is met by the
// writes themselves.
void CheckFitFirst(bool check);

}  // namespace byteloom
