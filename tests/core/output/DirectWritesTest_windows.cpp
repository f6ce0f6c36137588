// How a build's file is written straight to the disk on Windows: the way chosen from the
// volume's sectors, the whole line buffers through an unbuffered handle of the file and the last
// lines through its own, and the unbuffered handle closed on every way out. Wine tells no
// sectors and opens no file past its cache, so the sectors are the test's here, and only real
// Windows shows that the writes really bypass the cache.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "DirectWrites_windows.h"
#include "FileWriter.h"
#include "OpenHeld.h"
#include "RecordingWindow.h"
#include "Replace_windows.h"
#include "SystemCallsBut_windows.h"
#include "builds/Builds.h"
#include "builds/RunningBuild.h"
#include "output/OutputFile.h"
#include "output/WritePath.h"

namespace byteloom {
namespace {

namespace fs = std::filesystem;
using testing::BuildFolder;
using testing::ReadFile;
using testing::RecordingWindow;
using testing::SystemCallsBut;
using testing::WriteFile;
using Sectors = DirectCalls::Sectors;

constexpr std::size_t kKiB = 1024;
constexpr unsigned long kDirectFlags = FILE_FLAG_NO_BUFFERING | FILE_FLAG_OVERLAPPED;

// The volume's sectors as the test gives them, and the second open of the file recorded; both
// may be refused. The second open is the system's, or a handle the test gives in its place; as
// on Windows, a file already marked for deletion refuses it.
class DirectCallsBut : public DirectCalls {
public:
    // The files marked for deletion are seen through the calls of the replace: Windows
    // refuses to open such a file again, and Wine does not.
    DirectCallsBut() {
        UseDirectCalls(this);
        replace_.marked = [this](File file, bool deleted) {
            if (deleted) {
                marked_.insert(file);
            } else {
                marked_.erase(file);
            }
        };
    }
    ~DirectCallsBut() override { UseDirectCalls(nullptr); }
    DirectCallsBut(const DirectCallsBut&) = delete;
    DirectCallsBut& operator=(const DirectCallsBut&) = delete;

    Sectors sectors{4096, 4096, 4095, true};
    unsigned long lookError = ERROR_SUCCESS;
    unsigned long reopenError = ERROR_SUCCESS;
    std::function<File()> reopenTo;  // else the system's
    std::function<void()> onClose;

    struct Reopened {
        unsigned long access, share, flags;
        File handle;
    };
    int looks = 0;
    std::vector<Reopened> reopened;
    std::vector<File> closed;

    unsigned long LookAtSectors(File, Sectors& found) override {
        ++looks;
        if (lookError != ERROR_SUCCESS) return lookError;
        found = sectors;
        return ERROR_SUCCESS;
    }
    unsigned long Reopen(File file, unsigned long access, unsigned long share, unsigned long flags,
                         File& opened) override {
        opened = nullptr;
        if (reopenError != ERROR_SUCCESS) return reopenError;
        if (marked_.count(file)) return ERROR_ACCESS_DENIED;
        if (reopenTo) {
            opened = reopenTo();
        } else if (const unsigned long error =
                       SystemDirectCalls().Reopen(file, access, share, flags, opened)) {
            return error;
        }
        reopened.push_back({access, share, flags, opened});
        return ERROR_SUCCESS;
    }
    void Close(File file) override {
        closed.push_back(file);
        if (onClose) onClose();
        SystemDirectCalls().Close(file);
    }

    // Each handle opened was closed, once.
    bool ClosedEachOnce() const {
        std::vector<File> handles;
        for (const Reopened& open : reopened) handles.push_back(open.handle);
        return handles == closed;
    }

private:
    SystemCallsBut replace_;
    std::set<File> marked_;
};

// Line n holds characters that tell it from its neighbours, so a piece written at a wrong
// offset, or through the wrong handle, shows.
void FillLine(char* line, std::size_t n) {
    for (std::size_t k = 0; k < kLineContent; ++k) {
        line[k] = static_cast<char>(33 + (n * 5 + k / 89) % 93);
    }
    line[kLineContent] = '\r';
    line[kLineContent + 1] = '\n';
}

// How a build hands its lines over: a few at a time into the file's buffers, as the random
// builds do, or in blocks of its own that it keeps, as the fixed ones do.
enum class Hand { kNextLines, kKeptBlocks };

// Writes the lines as the file, closes it and returns them.
std::string WriteLines(const FileInFolder& file, std::size_t lines, Hand hand) {
    std::string expected;
    std::vector<AlignedLines> kept;
    OutputFile output(file, lines * kLineBytes);
    for (std::size_t n = 0; n < lines;) {
        const std::size_t count =
            std::min<std::size_t>(lines - n, hand == Hand::kNextLines ? 64 : kBufferLines);
        char* room = nullptr;
        if (hand == Hand::kNextLines) {
            room = output.NextLines(count);
        } else {
            kept.push_back(MakeAlignedLines(count * kLineBytes));
            room = kept.back().get();
        }
        for (std::size_t k = 0; k < count; ++k) FillLine(room + k * kLineBytes, n + k);
        expected.append(room, count * kLineBytes);
        if (hand == Hand::kKeptBlocks) output.WriteKeptLines(room, count * kLineBytes);
        n += count;
    }
    output.Close();
    return expected;
}

bool IsWholeOnes(const std::string& bytes, std::size_t lines) {
    if (bytes.size() != lines * kLineBytes) return false;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const char expected = k % 1024 == 1022 ? '\r' : k % 1024 == 1023 ? '\n' : '1';
        if (bytes[k] != expected) return false;
    }
    return true;
}

std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
        contents[entry.path().filename().string()] = ReadFile(entry.path());
    }
    return contents;
}

// Whether no handle of the file is open any more: then it can be opened sharing nothing.
bool NoHandleOpen(const fs::path& path) {
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
}

class DirectWrites : public ::testing::Test {
protected:
    DirectWrites() { window.executableFolder = folder.root(); }
    ~DirectWrites() override {
        UseDirectWrites(true);
        PreferWritePath(WritePath::kRing);
    }

    FileInFolder Output() const { return {folder.output(), "output.txt"}; }
    fs::path File() const { return folder.output() / "output.txt"; }
    // A file beside the output folder, opened as the build's would be, whose handle the test
    // gives in place of the build's unbuffered one: what goes through that handle lands there.
    DirectCalls::File Elsewhere(DWORD access) const {
        const fs::path path = folder.root() / "elsewhere.bin";
        WriteFile(path, "");
        return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED, nullptr);
    }

    BuildFolder folder;
    RecordingWindow window;
};

// The way follows the volume's sectors: the physical one where writes can line up with it, the
// logical one else, and the cache's way where the line buffers cannot meet them or any step is
// refused. The second open asks for no cache, overlapped writes, and shares what the file's own
// handle holds.
TEST(DirectWays, TheVolumesSectorsChooseTheWayAndARefusalTheCache) {
    struct Case {
        const char* what;
        Sectors sectors;
        unsigned long lookError;
        unsigned long reopenError;
        std::size_t align;  // 0: through the cache
        bool reopens;
    };
    const Case cases[] = {
        {"512e disk", {512, 4096, 511, true}, 0, 0, 4096, true},
        {"512e disk, partition off its physical sectors", {512, 4096, 511, false}, 0, 0, 512, true},
        {"512 native", {512, 512, 511, true}, 0, 0, 512, true},
        {"4Kn disk", {4096, 4096, 4095, true}, 0, 0, 4096, true},
        {"memory of any alignment", {512, 4096, 0, true}, 0, 0, 4096, true},
        {"physical sector past the buffers' alignment", {512, 8192, 511, true}, 0, 0, 512, true},
        {"memory past the buffers' alignment", {512, 512, 8191, true}, 0, 0, 0, false},
        {"logical sector past the buffers' alignment", {8192, 8192, 8191, true}, 0, 0, 0, false},
        {"no sector told", {0, 0, 0, true}, 0, 0, 0, false},
        {"sectors not told (Wine)", {}, ERROR_CALL_NOT_IMPLEMENTED, 0, 0, false},
        {"sectors not told by the file system", {}, ERROR_INVALID_FUNCTION, 0, 0, false},
        {"second open refused", {512, 4096, 511, true}, 0, ERROR_INVALID_PARAMETER, 0, true},
        {"second open not shared", {512, 4096, 511, true}, 0, ERROR_SHARING_VIOLATION, 0, true},
        {"second open denied", {512, 4096, 511, true}, 0, ERROR_ACCESS_DENIED, 0, true},
    };
    class Volume : public DirectCalls {
    public:
        Sectors sectors;
        unsigned long lookError = 0;
        unsigned long reopenError = 0;
        bool reopened = false;
        unsigned long access = 0, share = 0, flags = 0;
        File given = reinterpret_cast<File>(0x4d2);

        unsigned long LookAtSectors(File, Sectors& found) override {
            found = sectors;
            return lookError;
        }
        unsigned long Reopen(File, unsigned long a, unsigned long s, unsigned long f,
                             File& opened) override {
            reopened = true;
            access = a;
            share = s;
            flags = f;
            opened = reopenError == 0 ? given : nullptr;
            return reopenError;
        }
        void Close(File) override { ADD_FAILURE() << "nothing to close"; }
    };
    for (const Case& c : cases) {
        Volume volume;
        volume.sectors = c.sectors;
        volume.lookError = c.lookError;
        volume.reopenError = c.reopenError;
        DirectCalls::File direct = reinterpret_cast<DirectCalls::File>(1);
        const WriteWay way = ChooseWay(volume, reinterpret_cast<DirectCalls::File>(7), direct);
        EXPECT_EQ(way.align, c.align) << c.what;
        EXPECT_EQ(volume.reopened, c.reopens) << c.what;
        EXPECT_EQ(direct, c.align ? volume.given : nullptr) << c.what;
        if (!volume.reopened) continue;
        EXPECT_EQ(volume.flags, kDirectFlags) << c.what;
        EXPECT_NE(volume.access & (GENERIC_WRITE | FILE_WRITE_DATA), 0u) << c.what;
        // The file's own handle writes and may delete, and its share lets this one write.
        EXPECT_EQ(volume.share & (FILE_SHARE_WRITE | FILE_SHARE_DELETE),
                  FILE_SHARE_WRITE | FILE_SHARE_DELETE)
            << c.what;
    }
    // Which the file's own handle does, with no deletion shared, which keeps other builds out.
    EXPECT_EQ(ShareWhileBuilt(true) & (FILE_SHARE_WRITE | FILE_SHARE_DELETE),
              static_cast<unsigned long>(FILE_SHARE_WRITE));
    EXPECT_EQ(ShareWhileBuilt(false) & (FILE_SHARE_WRITE | FILE_SHARE_DELETE), 0u);
}

// A write past the cache that the system refuses for its alignment takes the cache's way, as
// EINVAL does on Linux; through the cache, the same code is no such refusal.
TEST(DirectWays, AWriteRefusedForItsAlignmentIsEinval) {
    EXPECT_EQ(WriteErrnoOf(ERROR_INVALID_PARAMETER, true), EINVAL);
    EXPECT_EQ(WriteErrnoOf(ERROR_INVALID_PARAMETER, false), EIO);
    EXPECT_EQ(WriteErrnoOf(ERROR_DISK_FULL, true), ENOSPC);
}

// Every file comes out byte for byte whatever its size, written through the cache or straight
// to the disk, on both write paths and however the lines are handed over. Straight to the disk,
// which only the ring writes, the file is opened once more, and that handle closed once.
TEST_F(DirectWrites, FilesComeOutByteExactOnBothWays) {
    for (const bool direct : {false, true}) {
        for (const WritePath path : {WritePath::kRing, WritePath::kPlain}) {
            for (const Hand hand : {Hand::kNextLines, Hand::kKeptBlocks}) {
                for (const std::size_t k : {1u, 3u, 4u, 5u, 1023u, 1025u}) {
                    const std::string what = std::string(direct ? "direct" : "cached") +
                                             (path == WritePath::kRing ? ", ring" : ", plain") +
                                             (hand == Hand::kNextLines ? ", lines" : ", blocks") +
                                             ", " + std::to_string(k) + " K";
                    UseDirectWrites(direct);
                    PreferWritePath(path);
                    DirectCallsBut calls;
                    const std::string expected = WriteLines(Output(), k, hand);
                    const std::string written = ReadFile(File());
                    EXPECT_EQ(written.size(), expected.size()) << what;
                    EXPECT_TRUE(written == expected) << what;
                    const bool past = direct && path == WritePath::kRing;
                    EXPECT_EQ(calls.looks, past ? 1 : 0) << what;
                    ASSERT_EQ(calls.reopened.size(), past ? 1u : 0u) << what;
                    EXPECT_TRUE(calls.ClosedEachOnce()) << what;
                    EXPECT_EQ(Contents(folder.output()).size(), 1u) << what;
                    fs::remove(File());
                }
            }
        }
    }
}

// The whole line buffers go through the unbuffered handle, as long as each is a whole number of
// sectors; from the first that is not, everything goes through the file's own, and the
// unbuffered one is closed then, or before the file takes its name if every write was whole.
TEST_F(DirectWrites, WholeSectorsGoPastTheCacheAndTheTailThroughIt) {
    struct Case {
        const char* what;
        Sectors sectors;
        std::size_t k;
        Hand hand;
        std::size_t direct;  // bytes from the start through the unbuffered handle, on the ring
    };
    const Case cases[] = {
        {"whole sectors only", {4096, 4096, 4095, true}, 4, Hand::kKeptBlocks, 4 * kKiB},
        {"less than a buffer, not whole", {4096, 4096, 4095, true}, 5, Hand::kNextLines, 0},
        {"a buffer and a line", {4096, 4096, 4095, true}, 1025, Hand::kNextLines, 1024 * kKiB},
        {"a buffer and four lines", {4096, 4096, 4095, true}, 1028, Hand::kKeptBlocks, 1028 * kKiB},
        {"a line is two sectors", {512, 512, 511, true}, 1025, Hand::kNextLines, 1025 * kKiB},
        {"physical sectors of 4096", {512, 4096, 511, true}, 1025, Hand::kKeptBlocks, 1024 * kKiB},
    };
    const fs::path elsewhere = folder.root() / "elsewhere.bin";
    // On the ring: write(2) writes through the cache alone (FilesComeOutByteExactOnBothWays).
    for (const Case& c : cases) {
        {
            const std::string what = c.what;
            PreferWritePath(WritePath::kRing);
            DirectCallsBut calls;
            calls.sectors = c.sectors;
            calls.reopenTo = [&] { return Elsewhere(GENERIC_WRITE); };
            bool namedAtClose = false;
            calls.onClose = [&] { namedAtClose = namedAtClose || fs::exists(File()); };
            const std::string expected = WriteLines(Output(), c.k, c.hand);
            const std::size_t direct = c.direct;
            EXPECT_TRUE(ReadFile(elsewhere) == expected.substr(0, direct)) << what;
            // What went past the cache is missing from the file itself, which was written only
            // from there on.
            const std::string tail = direct < expected.size()
                                         ? std::string(direct, '\0') + expected.substr(direct)
                                         : std::string();
            EXPECT_TRUE(ReadFile(File()) == tail) << what << ": " << ReadFile(File()).size();
            ASSERT_EQ(calls.reopened.size(), 1u) << what;
            EXPECT_EQ(calls.reopened[0].flags, kDirectFlags) << what;
            EXPECT_TRUE(calls.ClosedEachOnce()) << what;
            EXPECT_FALSE(namedAtClose) << what << ": closed only once the file had its name";
            EXPECT_TRUE(NoHandleOpen(elsewhere)) << what;
            fs::remove(File());
        }
    }
}

// Built, refused once it is open, failed, stopped or ended with the session, the unbuffered
// handle is closed once, before the file takes the name or goes (at once, when the session
// ends); the old file keeps the name until then, and nothing is left beside it.
TEST_F(DirectWrites, TheUnbufferedHandleIsClosedOnEveryWayOut) {
    struct Case {
        const char* what;
        const char* size;
        bool readOnly;      // the unbuffered handle refuses every write
        bool oldFileOpen;   // another program holds the old file without sharing its deletion
        int stopAt;         // the pass at which Exit comes, or the session ends; 0 for none
        bool sessionEnds;   // the file is removed at that pass, before the build unwinds
        const char* error;  // in the one "Error" box; nullptr for none
        bool built;
    };
    const Case cases[] = {
        {"built, whole sectors only", "4096", false, false, 0, false, nullptr, true},
        {"built, the last line through the cache", "4097", false, false, 0, false, nullptr, true},
        {"refused", "4096", false, true, 0, false, "another program has that file open", false},
        {"a write refused", "4096", true, false, 0, false, "Could not write", false},
        {"stopped", "4096", false, false, 2, false, nullptr, false},
        {"the session ends", "4096", false, false, 2, true, nullptr, false},
    };
    const std::map<std::string, std::string> onlyTheOld{{"output.txt", "old file"}};
    for (const Case& c : cases) {
        WriteFile(File(), "old file");
        DirectCallsBut calls;
        if (c.readOnly) calls.reopenTo = [&] { return Elsewhere(GENERIC_READ); };
        std::string underTheNameAtClose;
        calls.onClose = [&] { underTheNameAtClose = ReadFile(File()); };
        window.fileSize = c.size;
        window.messages.clear();
        window.captions.clear();
        window.eventPasses = 0;
        std::map<std::string, std::string> atSessionEnd = onlyTheOld;
        window.onEvents = [&](int pass) {
            if (c.stopAt == 0 || pass < c.stopAt) return true;
            if (c.sessionEnds && pass == c.stopAt) {
                RemoveBuildFileNow();
                atSessionEnd = Contents(folder.output());
            }
            return false;
        };
        const HANDLE open = c.oldFileOpen
                                ? ::CreateFileW(File().c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                nullptr, OPEN_EXISTING, 0, nullptr)
                                : INVALID_HANDLE_VALUE;
        BuildOnes(window);
        if (open != INVALID_HANDLE_VALUE) ::CloseHandle(open);
        EXPECT_EQ(atSessionEnd, onlyTheOld) << c.what << ": the file stayed as the session ended";
        if (c.error) {
            ASSERT_EQ(window.messages.size(), 1u) << c.what;
            EXPECT_NE(window.messages[0].text.find(c.error), std::string::npos)
                << c.what << ": " << window.messages[0].text;
        } else {
            EXPECT_TRUE(window.messages.empty()) << c.what << ": " << window.messages[0].text;
        }
        EXPECT_EQ(!window.captions.empty() && window.captions.back() == "File Built.", c.built)
            << c.what;
        ASSERT_EQ(calls.reopened.size(), 1u) << c.what;
        EXPECT_TRUE(calls.ClosedEachOnce()) << c.what;
        EXPECT_EQ(underTheNameAtClose, "old file") << c.what;
        const auto after = Contents(folder.output());
        ASSERT_EQ(after.size(), 1u) << c.what << ": a file was left beside";
        if (c.built) {
            EXPECT_TRUE(IsWholeOnes(after.at("output.txt"), std::stoul(c.size))) << c.what;
        } else {
            EXPECT_EQ(after.at("output.txt"), "old file") << c.what;
        }
    }
}

// Where the volume tells no sectors, or the second open is refused, the file is written through
// the cache, whole, with nothing left open.
TEST_F(DirectWrites, ARefusedStepLeavesTheCachesWayAndAWholeFile) {
    struct Case {
        const char* what;
        unsigned long lookError;
        unsigned long reopenError;
    };
    const Case cases[] = {
        {"sectors not told", ERROR_CALL_NOT_IMPLEMENTED, 0},
        {"sectors refused", ERROR_INVALID_FUNCTION, 0},
        {"second open refused", 0, ERROR_INVALID_PARAMETER},
        {"second open not shared", 0, ERROR_SHARING_VIOLATION},
    };
    for (const Case& c : cases) {
        DirectCallsBut calls;
        calls.lookError = c.lookError;
        calls.reopenError = c.reopenError;
        window.fileSize = "1025";
        window.messages.clear();
        BuildOnes(window);
        EXPECT_TRUE(window.messages.empty()) << c.what << ": " << window.messages[0].text;
        EXPECT_EQ(window.captions.back(), "File Built.") << c.what;
        EXPECT_TRUE(IsWholeOnes(ReadFile(File()), 1025)) << c.what;
        EXPECT_TRUE(calls.reopened.empty() && calls.closed.empty()) << c.what;
        fs::remove(File());
    }
}

}  // namespace
}  // namespace byteloom
