#include "FitCheck.h"

#include <array>

#include "output/BuildFailure.h"
#include "output/OutputFile.h"

namespace byteloom {
namespace {

bool checkFit = true;

// Bytes in KiB, MiB, GiB or TiB with one decimal (below 1 KiB in bytes), rounded up for a need
// and down for what there is: a need above what there is never reads as the same or less.
std::string Readable(std::uint64_t bytes, bool roundUp) {
    static constexpr std::array<const char*, 4> kUnits = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    std::size_t unit = 0;
    while (unit + 1 < kUnits.size() && bytes >> (10 * (unit + 2)) != 0) ++unit;
    for (;; ++unit) {
        const unsigned shift = 10 * static_cast<unsigned>(unit + 1);
        const std::uint64_t size = std::uint64_t{1} << shift;
        std::uint64_t whole = bytes >> shift;
        const std::uint64_t rest = (bytes & (size - 1)) * 10;  // below 10 << 40: no overflow
        std::uint64_t tenths = rest >> shift;
        if (roundUp && (rest & (size - 1)) != 0) ++tenths;
        if (tenths == 10) {
            ++whole;
            tenths = 0;
        }
        // 1023.95 MiB rounded up reads as 1.0 GiB, not 1024.0 MiB.
        if (whole < 1024 || unit + 1 == kUnits.size()) {
            return std::to_string(whole) + "." + std::to_string(tenths) + " " + kUnits[unit];
        }
    }
}

std::string Quoted(const std::filesystem::path& path) { return "\"" + DisplayPath(path) + "\""; }

}  // namespace

std::string WhyItCannotFit(const std::filesystem::path& path, const FitFacts& facts) {
    if (facts.bytes == 0) return {};
    const std::string start =
        "The file " + Quoted(path) + " was not built: it needs " + Readable(facts.bytes, true);
    const std::string oldKept = facts.oldFile ? " The old file of that name was kept." : "";
    if (facts.bytes > facts.largestFile) {
        const std::string system = facts.fileSystem.empty() ? "" : " (" + facts.fileSystem + ")";
        return start + ", and its file system" + system + " holds no file of " +
               Readable(facts.largestFile + 1, true) + " or more." + oldKept +
               " Enter a smaller size.";
    }
    if (facts.bytes > facts.sizeLimit) {
        return start + ", and Byteloom may write files of at most " +
               Readable(facts.sizeLimit, false) +
               " here (the file size limit, as \"ulimit -f\" sets it)." + oldKept +
               " Enter a smaller size, or raise the limit and start Byteloom again.";
    }
    if (facts.bytes > facts.freeBytes) {
        return start + ", and its disk has only " + Readable(facts.freeBytes, false) + " free." +
               (facts.oldFile ? " The old file of that name was kept: it stays until the new "
                                "one is whole, so both must fit at once."
                              : "") +
               " Make room on the disk or enter a smaller size.";
    }
    return {};
}

void RefuseWhatCannotFit(const FileInFolder& file, const FitFacts& facts) {
    if (!checkFit) return;
    if (std::string why = WhyItCannotFit(file.Path(), facts); !why.empty()) {
        throw BuildFailure(why);
    }
}

void CheckFitFirst(bool check) { checkFit = check; }

}  // namespace byteloom
