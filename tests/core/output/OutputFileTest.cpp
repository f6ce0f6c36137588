#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "FileWriter.h"
#include "RecordingWindow.h"
#include "builds/Builds.h"
#include "output/OutputFile.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which they need.
#include <fcntl.h>
#include <io.h>

#include <map>
#endif

#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#endif

namespace byteloom {
namespace {

using testing::BuildFolder;
using testing::ReadFile;
using testing::RecordingWindow;

// Line n holds characters that tell it from its neighbours, so a piece written at a wrong
// offset or from a buffer filled again too early shows.
void FillLine(char* line, std::size_t n) {
    for (std::size_t k = 0; k < kLineContent; ++k) {
        line[k] = static_cast<char>(32 + (n * 7 + k / 97) % 94);
    }
}

// Lines through NextLines in uneven pieces, mixed with blocks the caller writes itself, enough
// for every buffer to be filled again several times.
std::string WriteLinesThrough(WritePath path, const FileInFolder& file) {
    PreferWritePath(path);
    std::string expected;
    {
        OutputFile output(file, 0);  // a size of 0 always fits
        std::size_t n = 0;
        for (int round = 0; round < 6; ++round) {
            for (std::size_t count : {1u, 63u, 64u, 1024u, 1000u, 7u}) {
                char* room = output.NextLines(count);
                for (std::size_t k = 0; k < count; ++k, ++n) {
                    FillLine(room + k * kLineBytes, n);
                    expected.append(room + k * kLineBytes, kLineBytes);
                }
            }
            std::string block(300 * kLineBytes, '\0');
            for (std::size_t k = 0; k < 300; ++k, ++n) {
                FillLine(&block[k * kLineBytes], n);
                block[k * kLineBytes + kLineContent] = '\r';
                block[k * kLineBytes + kLineContent + 1] = '\n';
            }
            output.WriteLines(block.data(), block.size());
            expected += block;
        }
        output.Close();
    }
    PreferWritePath(WritePath::kRing);
    return expected;
}

TEST(OutputFile, BothWritePathsWriteEveryLineInPlace) {
    BuildFolder folder;
    for (WritePath path : {WritePath::kRing, WritePath::kPlain}) {
        const FileInFolder file{folder.output(), "lines.txt"};
        const std::string expected = WriteLinesThrough(path, file);
        const std::string written = ReadFile(file.Path());
        ASSERT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected) << (path == WritePath::kRing ? "ring" : "plain");
    }
}

#ifdef _WIN32
// Otherwise the ring case above would quietly test the plain path twice here too.
TEST(WritePath, OverlappedWritesAreChosenOnWindows) {
    EXPECT_EQ(ChosenWritePath(), WritePath::kRing);
}

int OpenOverlapped(const std::filesystem::path& path, DWORD access, DWORD share, DWORD how) {
    const HANDLE file =
        ::CreateFileW(path.c_str(), access, share, nullptr, how, FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    return ::_open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDWR | _O_BINARY);
}

// The results of count requests of the ring, by tag, waited for at most 10 s.
std::map<std::uint64_t, int> Completions(Ring& ring, std::size_t count) {
    std::map<std::uint64_t, int> results;
    for (int slices = 0; results.size() < count && slices < 500; ++slices) {
        RingCompletion done;
        const int waited = ring.Wait(kWaitSlice, done);
        if (waited == 0) results[done.tag] = done.result;
        EXPECT_GE(waited, 0);
    }
    EXPECT_EQ(results.size(), count);
    return results;
}

// Windows' ring on a real file: writes land at their offsets in whatever order they are made, a
// write cut short as it is handed over comes back cut short or whole, and a flush through a
// handle that may not write fails.
TEST(WindowsRing, WritesCancelsAndFlushesComeBack) {
    BuildFolder folder;
    const auto path = folder.output() / "ring.txt";
    const int fd = OpenOverlapped(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
    ASSERT_GE(fd, 0);
    auto ring = OpenSystemRing(8);
    ASSERT_TRUE(ring);
    EXPECT_TRUE(ring->FlushesWholeFile());
    const std::string a(kBufferBytes, 'a'), b(kBufferBytes, 'b'), c(kBufferBytes, 'c');
    const auto bytes = static_cast<unsigned>(kBufferBytes);
    ASSERT_TRUE(ring->QueueWrite(fd, b.data(), bytes, kBufferBytes, 2));
    ASSERT_TRUE(ring->QueueWrite(fd, a.data(), bytes, 0, 1));
    ASSERT_EQ(ring->Submit(), 0);
    auto results = Completions(*ring, 2);
    EXPECT_EQ(results[1], static_cast<int>(bytes));
    EXPECT_EQ(results[2], static_cast<int>(bytes));
    ASSERT_TRUE(ring->QueueSyncData(fd, 3));
    ASSERT_EQ(ring->Submit(), 0);
    EXPECT_EQ(Completions(*ring, 1)[3], 0);

    ASSERT_TRUE(ring->QueueWrite(fd, c.data(), bytes, 2 * kBufferBytes, 4));
    ASSERT_EQ(ring->Submit(), 0);
    ASSERT_TRUE(ring->QueueCancel(4, 5));
    ASSERT_EQ(ring->Submit(), 0);
    results = Completions(*ring, 2);
    const bool cut = results[4] == -ECANCELED;
    EXPECT_TRUE(cut || results[4] == static_cast<int>(bytes)) << results[4];

    const int reader =
        OpenOverlapped(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(ring->QueueSyncData(reader, 6));
    ASSERT_EQ(ring->Submit(), 0);
    EXPECT_LT(Completions(*ring, 1)[6], 0);
    ring.reset();
    ::_close(reader);
    ::_close(fd);
    EXPECT_TRUE(ReadFile(path) == a + b + (cut ? "" : c));
}
#endif

#ifdef __linux__
// Refuses the system call that sets up an io_uring with the given error, as a container's
// filter or a kernel without it does.
bool RefuseRingSetup(int error) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (error & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// In a process of its own: where io_uring is refused, the plain path is chosen and builds work.
int BuildWithRingRefused(int error) {
    if (!RefuseRingSetup(error)) return 2;
    if (ChosenWritePath() != WritePath::kPlain) return 3;
    BuildFolder folder;
    RecordingWindow window;
    window.executableFolder = folder.root();
    window.fileSize = "3000";
    BuildRandomOnesAndZeroes(window);
    if (window.captions.back() != "File Built.") return 4;
    if (ReadFile(folder.output() / "output.txt").size() != 3000u * 1024) return 5;
    return 0;
}

TEST(WritePathDeathTest, RingRefusedFallsBackToPlainWrites) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int error : {EPERM, ENOSYS}) {
        EXPECT_EXIT(std::_Exit(BuildWithRingRefused(error)), ::testing::ExitedWithCode(0), "")
            << std::strerror(error);
    }
}

// Otherwise the ring cases above would quietly test the plain path twice.
TEST(WritePath, RingIsChosenWhereTheSystemOffersIt) {
    const long ring = syscall(__NR_io_uring_setup, 0, nullptr);
    if (ring < 0 && (errno == EPERM || errno == ENOSYS)) {
        GTEST_SKIP() << "io_uring is refused here: the ring cases ran the plain path";
    }
#ifdef BYTELOOM_TEST_RING
    EXPECT_EQ(ChosenWritePath(), WritePath::kRing);
#else
    GTEST_SKIP() << "built without liburing";
#endif
}
#endif

}  // namespace
}  // namespace byteloom
