// Every build's file, straight to the disk where the folder's file system can and through the
// page cache where it cannot, at the sizes where the last lines end short of a block of the
// disk: whole, byte for byte, and left on the disk rather than in memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "BuildTest.h"
#include "OpenHeld.h"
#include "output/Lines.h"
#include "output/WritePath.h"

#ifdef __linux__
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>
#endif

namespace byteloom {
namespace {

namespace fs = std::filesystem;
using testing::kAllBuilds;
using testing::NamedCommand;

struct Way {
    const char* name;
    bool direct;  // straight to the disk where the file system can
    WritePath path;
};

void PrintTo(const Way& way, std::ostream* os) { *os << way.name; }

// Whether the file's lines are the build's: 1022 characters of its alphabet, then CR LF.
bool LinesAreTheBuilds(const std::string& name, const std::string& file) {
    const auto fixed = [&](char first, char second) {
        for (std::size_t k = 0; k < file.size(); ++k) {
            const std::size_t at = k % kLineBytes;
            const char expected = at == kLineContent       ? '\r'
                                  : at == kLineContent + 1 ? '\n'
                                  : at % 2                 ? second
                                                           : first;
            if (file[k] != expected) return false;
        }
        return true;
    };
    if (name == "Ones") return fixed('1', '1');
    if (name == "Zeroes") return fixed('0', '0');
    if (name == "Alternating") return fixed('1', '0');
    for (std::size_t k = 0; k < file.size(); ++k) {
        const std::size_t at = k % kLineBytes;
        const char c = file[k];
        if (at == kLineContent           ? c != '\r'
            : at == kLineContent + 1     ? c != '\n'
            : name == "RandomCharacters" ? c < 32 || c > 125
                                         : c != '0' && c != '1') {
            return false;
        }
    }
    return true;
}

#ifdef __linux__
// How many of the file's pages the page cache holds, and how many it has; -1 where it cannot
// tell.
long PagesInMemory(const fs::path& path, long& pages) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat seen {};
    ::fstat(fd, &seen);
    const long page = ::sysconf(_SC_PAGESIZE);
    pages = (seen.st_size + page - 1) / page;
    long resident = -1;
    if (pages == 0) {
        resident = 0;
    } else if (void* map = ::mmap(nullptr, static_cast<std::size_t>(seen.st_size), PROT_READ,
                                  MAP_SHARED, fd, 0);
               map != MAP_FAILED) {
        std::vector<unsigned char> in(static_cast<std::size_t>(pages));
        if (::mincore(map, static_cast<std::size_t>(seen.st_size), in.data()) == 0) {
            resident = std::count_if(in.begin(), in.end(), [](unsigned char c) { return c & 1; });
        }
        ::munmap(map, static_cast<std::size_t>(seen.st_size));
    }
    ::close(fd);
    return resident;
}

bool OnTmpfs(const fs::path& folder) {
    struct statfs seen {};
    return ::statfs(folder.c_str(), &seen) == 0 && seen.f_type == TMPFS_MAGIC;
}

// Whether a file in the folder can be written straight to the disk, as its file system says.
bool TakesDirectWrites(const fs::path& folder) {
    const fs::path probe = folder / "probe";
    std::ofstream(probe).put('x');
    struct statx seen {};
    const bool takes = ::statx(AT_FDCWD, probe.c_str(), 0, STATX_DIOALIGN, &seen) == 0 &&
                       (seen.stx_mask & STATX_DIOALIGN) && seen.stx_dio_offset_align != 0;
    fs::remove(probe);
    return takes;
}

struct OpenFile {
    int flags;
    off_t size;
};

// The flags and size of every file this process has open in the folder.
std::vector<OpenFile> FilesOpenIn(const fs::path& folder) {
    std::vector<OpenFile> files;
    for (const auto& link : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(link.path(), error).string();
        if (error || target.rfind(folder.string() + "/", 0) != 0) continue;
        std::ifstream info("/proc/self/fdinfo/" + link.path().filename().string());
        std::string key;
        while (info >> key) {
            if (key == "flags:") {
                std::string octal;
                info >> octal;
                struct stat seen {};
                ::stat(link.path().c_str(), &seen);
                files.push_back({static_cast<int>(std::stol(octal, nullptr, 8)), seen.st_size});
                break;
            }
        }
    }
    return files;
}
#endif

class LeftOnDisk : public testing::BuildTest, public ::testing::WithParamInterface<Way> {
protected:
    LeftOnDisk() {
        UseDirectWrites(GetParam().direct);
        PreferWritePath(GetParam().path);
    }
    ~LeftOnDisk() override {
        UseDirectWrites(true);
        PreferWritePath(WritePath::kRing);
    }
};

TEST_P(LeftOnDisk, EveryBuildIsWholeAtSizesThatEndShortOfABlock) {
    for (const int size : {1, 3, 4, 5, 1023, 1025, 4097}) {
        for (const NamedCommand& build : kAllBuilds) {
            SCOPED_TRACE(std::string(build.name) + ", " + std::to_string(size) + " K");
            const std::string file = Build(build.command, std::to_string(size));
            ASSERT_EQ(window.captions.back(), "File Built.");
            ASSERT_EQ(file.size(), static_cast<std::size_t>(size) * kLineBytes);
            EXPECT_TRUE(LinesAreTheBuilds(build.name, file));
        }
    }
}

#ifdef __linux__
// Read with no read of it before: the page cache holds at most one page in a hundred of a built
// file, on either way (the last lines and whatever went through the cache leave it at the end).
TEST_P(LeftOnDisk, ABuiltFileIsLeftOnTheDiskNotInMemory) {
    if (OnTmpfs(folder.output())) GTEST_SKIP() << "on tmpfs a file is the page cache";
    for (const NamedCommand& build : kAllBuilds) {
        SCOPED_TRACE(build.name);
        window.fileSize = "20481";
        window.captions.clear();
        build.command(window);
        ASSERT_EQ(window.captions.back(), "File Built.");
        long pages = 0;
        const long resident = PagesInMemory(folder.output() / "output.txt", pages);
        ASSERT_GE(resident, 0);
        EXPECT_LE(resident, std::max(1L, pages / 100)) << "of " << pages << " pages";
    }
}

// Straight to the disk exactly where the folder's file system takes it, on the ring, and never
// when told not; write(2), which waits on the window's thread, always goes through the cache.
// Written straight to the disk, the file has its whole size from the start, so that the writes in
// flight need not wait for each other to move its end.
TEST_P(LeftOnDisk, TheFileIsWrittenStraightToTheDiskWhereTheFolderCan) {
    const bool expected = GetParam().direct && GetParam().path == WritePath::kRing &&
                          ChosenWritePath() == WritePath::kRing &&
                          TakesDirectWrites(folder.output());
    std::vector<OpenFile> seen;
    window.onEvents = [&](int) {
        for (const OpenFile& file : FilesOpenIn(folder.output())) seen.push_back(file);
        return true;
    };
    window.fileSize = "20480";
    BuildOnes(window);
    ASSERT_EQ(window.captions.back(), "File Built.");
    ASSERT_FALSE(seen.empty()) << "no pass of window events saw the file open";
    for (const OpenFile& file : seen) {
        EXPECT_EQ((file.flags & O_DIRECT) != 0, expected);
        // 0 only while it is being allocated.
        if (expected) {
            EXPECT_TRUE(file.size == 0 || file.size == off_t{20480} * 1024) << file.size;
        }
    }
    if (expected) {
        EXPECT_EQ(seen.back().size, off_t{20480} * 1024);
    }
}

// How much of this process's memory the kernel may back with huge pages, by /proc/self/smaps.
std::size_t HugePageBytes() {
    std::ifstream smaps("/proc/self/smaps");
    std::size_t eligible = 0;
    std::size_t size = 0;
    for (std::string line; std::getline(smaps, line);) {
        unsigned long from = 0;
        unsigned long to = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2 &&
            line.find(':') > line.find(' ')) {
            size = to - from;
        } else if (line.starts_with("THPeligible:") && line.find('1') != std::string::npos) {
            eligible += size;
        }
    }
    return eligible;
}

// The lines go to the disk from memory in huge pages where the system has them: a write then
// comes from a few pieces of memory, not hundreds of 4 KiB pages, and a build straight to the
// disk took about half the time. That is the fixed builds' block on every way, and the ring's
// buffers of the random builds.
TEST_P(LeftOnDisk, TheLinesAreWrittenFromHugePagesWhereTheSystemHasThem) {
    std::ifstream enabled("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string modes;
    std::getline(enabled, modes);
    if (modes.empty() || modes.find("[never]") != std::string::npos) {
        GTEST_SKIP() << "this system gives no huge pages";
    }
    const bool ring = GetParam().path == WritePath::kRing && ChosenWritePath() == WritePath::kRing;
    for (const NamedCommand& build : kAllBuilds) {
        SCOPED_TRACE(build.name);
        const bool random = std::string(build.name).starts_with("Random");
        const std::size_t expected = !random ? kHugePageBytes : ring ? 8 * kBufferBytes : 0;
        std::size_t most = 0;
        window.onEvents = [&](int) {
            most = std::max(most, HugePageBytes());
            return true;
        };
        window.fileSize = "20480";
        window.captions.clear();
        build.command(window);
        ASSERT_EQ(window.captions.back(), "File Built.");
        EXPECT_GE(most, expected);
    }
}
#endif

INSTANTIATE_TEST_SUITE_P(BothWays, LeftOnDisk,
                         ::testing::Values(Way{"DirectRing", true, WritePath::kRing},
                                           Way{"DirectPlain", true, WritePath::kPlain},
                                           Way{"CacheRing", false, WritePath::kRing},
                                           Way{"CachePlain", false, WritePath::kPlain}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace byteloom
