#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>

#include "FitCheck.h"
#include "HelperCalls_posix.h"

namespace byteloom {
namespace {

constexpr long kMsdosMagic = 0x4d44;  // FAT12, FAT16 and FAT32, msdos and vfat alike

// File systems that may store a file in fewer blocks than its size (compression, shared
// extents): what they call free is no plain bound on what fits.
bool MayCompress(long type) {
    constexpr long kBtrfs = 0x9123683e;
    constexpr long kZfs = 0x2fc12fc1;
    constexpr long kBcachefs = static_cast<long>(0xca451a4eUL);
    return type == kBtrfs || type == kZfs || type == kBcachefs;
}

std::uint64_t Times(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product;
    return __builtin_mul_overflow(a, b, &product) ? FitFacts::kNoLimit : product;
}

}  // namespace

FitFacts FitFactsOf(int folder, const std::string& name, std::uint64_t bytes,
                    WhileWaiting* waiting) {
    // Looked at in a helper process: no ring asks for a file system's free space, which on a
    // network share goes to its server.
    struct Seen {
        int old = -1;
        struct stat file {};
        int typed = -1;
        struct statfs system {};
        int spaced = -1;
        struct statvfs space {};
        long bits = -1;
    };
    const char* path = name.c_str();
    const bool wanted = bytes > 0;
    std::string answer;
    AskHelper(
        [&](int out) {
            Seen seen;
            seen.old = ::fstatat(folder, path, &seen.file, AT_SYMLINK_NOFOLLOW);
            if (wanted) {
                seen.typed = ::fstatfs(folder, &seen.system);
                seen.spaced = ::fstatvfs(folder, &seen.space);
                seen.bits = ::fpathconf(folder, _PC_FILESIZEBITS);
            }
            Tell(out, &seen, sizeof seen);
        },
        answer, waiting);
    Seen seen;
    if (answer.size() == sizeof seen) std::memcpy(&seen, answer.data(), sizeof seen);

    FitFacts facts;
    facts.bytes = bytes;
    facts.oldFile = seen.old == 0 && S_ISREG(seen.file.st_mode);
    if (bytes == 0) return facts;

    const struct statfs& system = seen.system;
    const bool typed = seen.typed == 0;
    const long type = typed ? static_cast<long>(system.f_type) : 0;
    const struct statvfs& space = seen.space;
    if (seen.spaced == 0 && !(typed && MayCompress(type))) {
        // The blocks a file system keeps for root (ext4's 5 %) are root's to fill as well.
        const std::uint64_t blocks = ::geteuid() == 0 ? space.f_bfree : space.f_bavail;
        facts.freeBytes = Times(blocks, space.f_frsize);
    }

    // The C library answers 32 for any file system it does not know, FAT included: only a
    // larger answer says something, and FAT's limit is known by its type.
    const long bits = seen.bits;
    if (bits > 32 && bits < 64) {
        facts.largestFile = (std::uint64_t{1} << (bits - 1)) - 1;
    } else if (bits <= 32 && typed && type == kMsdosMagic) {
        facts.largestFile = (std::uint64_t{1} << 32) - 1;
        facts.fileSystem = "FAT";
    }

    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        facts.sizeLimit = limit.rlim_cur;
    }
    return facts;
}

}  // namespace byteloom
