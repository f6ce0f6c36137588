/*
 * Checks the text that WhyItCannotFit returns for a file size set against free disk space, the
 * file system's largest file and the process's file size limit. Three helpers build the facts as
 * plain numbers, so sizes up to hundreds of TiB are tried without writing a file. The one test
 * runs a table of such facts and looks for pieces of the expected message, or for an empty string
 * where the file may fit.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "FitCheck.h"

namespace byteloom {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB << 10;
constexpr std::uint64_t kGiB = kMiB << 10;

// Leaves the other limits at their defaults, so that free space decides the case.
FitFacts Facts(std::uint64_t bytes, std::uint64_t freeBytes, bool oldFile = false) {
    FitFacts facts;
    facts.bytes = bytes;
    facts.freeBytes = freeBytes;
    facts.oldFile = oldFile;
    return facts;
}

// The 64 GiB free keeps disk space from being the reason. The limit is the last size allowed, so 4
// GiB is refused and 4 GiB less 1 KiB fits.
FitFacts OnFat32(std::uint64_t bytes) {
    FitFacts facts = Facts(bytes, 64 * kGiB);
    facts.largestFile = 4 * kGiB - 1;
    facts.fileSystem = "FAT32";
    return facts;
}

FitFacts UnderLimit(std::uint64_t bytes, std::uint64_t limit, bool oldFile = false) {
    FitFacts facts = Facts(bytes, 64 * kGiB, oldFile);
    facts.sizeLimit = limit;
    return facts;
}

// Each set of facts, and what the box must say: nothing when the file may fit.
TEST(FitCheck, RefusesOnlyWhatPlainlyCannotFitAndSaysWhy) {
    struct Case {
        const char* what;
        FitFacts facts;
        std::vector<std::string> said;          // empty: it fits
        std::vector<std::string> notSaid = {};  // when refused
    };
    // Both pieces stop short of what varies: a case adds the size to the first, and ":" or "." to
    // the second.
    const std::string name = "The file \"big.txt\" was not built: it needs ";
    const std::string kept = "The old file of that name was kept";
    // Needs are rounded up and free space down, to a tenth: 18 MiB + 1 KiB against one byte less
    // reads 18.1 and 18.0, and 900000000000000 KiB, about 838190.32 TiB, reads 838190.4.
    const Case cases[] = {
        {"free space below the size",
         Facts(25 * kMiB, 18 * kMiB),
         {name + "25.0 MiB, and its disk has only 18.0 MiB free.",
          "Make room on the disk or enter a smaller size."},
         {kept}},
        {"the old file's space is not free: old and new must fit together",
         Facts(10 * kMiB, 6 * kMiB, true),
         {name + "10.0 MiB, and its disk has only 6.0 MiB free.",
          kept + ": it stays until the new one is whole, so both must fit at once."}},
        {"just the free space", Facts(18 * kMiB, 18 * kMiB, true), {}},
        {"a need just above what is free never reads the same",
         Facts(18 * kMiB + kKiB, 18 * kMiB + 1023),
         {"it needs 18.1 MiB, and its disk has only 18.0 MiB free."}},
        {"rounded up into the next unit",
         Facts(kGiB - kKiB, 512 * kMiB),
         {"it needs 1.0 GiB, and its disk has only 512.0 MiB free."}},
        {"beyond the largest file of FAT32",
         OnFat32(4 * kGiB),
         {name + "4.0 GiB, and its file system (FAT32) holds no file of 4.0 GiB or more.",
          "Enter a smaller size."},
         {kept, "free"}},
        {"the largest file of FAT32 less 1 K", OnFat32(4 * kGiB - kKiB), {}},
        {"above the process's file size limit",
         UnderLimit(5 * kMiB, kMiB, true),
         {name + "5.0 MiB, and Byteloom may write files of at most 1.0 MiB here (the file size "
                 "limit, as \"ulimit -f\" sets it).",
          kept + ".", "raise the limit"}},
        {"just the size limit", UnderLimit(kMiB, kMiB), {}},
        {"huge, in TiB",
         Facts(900000000000000 * kKiB, 3 * kGiB),
         {"it needs 838190.4 TiB, and its disk has only 3.0 GiB free."}},
        {"size 0 fits anywhere", UnderLimit(0, 0), {}},
        {"size 0 on a full disk", Facts(0, 0, true), {}},
        {"nothing known", Facts(kGiB, FitFacts::kNoLimit), {}},
    };
    for (const Case& c : cases) {
        const std::string why = WhyItCannotFit("big.txt", c.facts);
        // An empty list demands an empty answer; without this branch such a case would check
        // nothing.
        if (c.said.empty()) {
            EXPECT_EQ(why, "") << c.what;
            continue;
        }
        for (const std::string& part : c.said) {
            EXPECT_NE(why.find(part), std::string::npos) << c.what << ": " << why;
        }
        for (const std::string& part : c.notSaid) {
            EXPECT_EQ(why.find(part), std::string::npos) << c.what << ": " << why;
        }
    }
}

}  // namespace
}  // namespace byteloom
