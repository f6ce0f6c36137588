#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "FitCheck.h"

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

FitFacts FitFactsOf(int folder, const std::string& name, std::uint64_t bytes) {
    FitFacts facts;
    facts.bytes = bytes;
    struct stat old {};
    facts.oldFile =
        ::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode);
    if (bytes == 0) return facts;

    struct statfs system {};
    const bool typed = ::fstatfs(folder, &system) == 0;
    const long type = typed ? static_cast<long>(system.f_type) : 0;
    struct statvfs space {};
    if (::fstatvfs(folder, &space) == 0 && !(typed && MayCompress(type))) {
        // The blocks a file system keeps for root (ext4's 5 %) are root's to fill as well.
        const std::uint64_t blocks = ::geteuid() == 0 ? space.f_bfree : space.f_bavail;
        facts.freeBytes = Times(blocks, space.f_frsize);
    }

    // The C library answers 32 for any file system it does not know, FAT included: only a
    // larger answer says something, and FAT's limit is known by its type.
    const long bits = ::fpathconf(folder, _PC_FILESIZEBITS);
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
