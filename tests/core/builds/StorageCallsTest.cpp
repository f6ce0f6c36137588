// Which thread makes a build's calls on its storage: the program's own thread hands every one to
// the kernel's ring or to a short-lived helper process, and makes none itself, so that storage
// that stops answering can hold the build but never the window. Seen as the kernel sees it: the
// builds run in a child traced by strace, and every call of the child's own thread between the
// marks that names a file or folder of the builds' folder is one too many.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "OpenHeld.h"
#include "RecordingWindow.h"
#include "builds/Builds.h"

namespace byteloom {
namespace {

namespace fs = std::filesystem;
using testing::BuildFolder;
using testing::FileSizeLimit;
using testing::RecordingWindow;
using testing::WriteFile;

constexpr char kRootVariable[] = "BYTELOOM_STORAGE_CALLS_ROOT";
constexpr char kStart[] = "/byteloom-storage-calls-start";
constexpr char kStop[] = "/byteloom-storage-calls-stop";

// Marks in the trace where the builds' own calls begin and end; what lies between the test
// makes itself.
void Mark(const char* mark) { (void)::access(mark, F_OK); }

// Calls that name a build's file but do not reach its storage: a descriptor copied, the page
// cache asked how far the writeback has come, and the open file's flags read or set (O_DIRECT,
// which the kernel only checks the file system can take).
const std::set<std::string> kNoStorage = {"dup", "dup3", "cachestat", "close_range"};
bool ReachesNoStorage(const std::string& name, const std::string& line) {
    if (name == "fcntl") {
        return line.find("F_GETFL") != std::string::npos ||
               line.find("F_SETFL") != std::string::npos;
    }
    return kNoStorage.count(name) > 0;
}

// The builds, through the way a file is made and through their failing paths: run only as the
// child of the test below.
TEST(StorageCallsChild, DISABLED_BuildsOnEveryPath) {
    const char* root = std::getenv(kRootVariable);
    ASSERT_NE(root, nullptr);
    RecordingWindow window;
    window.executableFolder = root;
    const fs::path output = fs::path(root) / "builtfiles";
    const auto build = [&](void (*command)(BuildWindow&), const char* size) {
        window.fileSize = size;
        Mark(kStart);
        command(window);
        Mark(kStop);
    };

    build(BuildOnes, "1000");  // a new file, unnamed until it is whole
    WriteFile(output / ".output.txt.0123456789abcdef.part", "a dead build's");
    build(BuildZeroes, "1000");  // over the old file, cleaning a leftover first
    UseUnnamedFiles(false);
    build(BuildAlternatingOnesAndZeroes, "300");  // under a hidden name
    UseUnnamedFiles(true);
    std::ofstream(output / "large.txt").put('x').seekp((64 << 20) - 1).put('x');
    window.filename = "large.txt";
    build(BuildRandomCharacters, "1");  // over a large old file, which a helper lets go
    window.filename = "output.txt";
    build(BuildOnes, "9999999999");  // refused: it cannot fit
    fs::create_directory(output / "a folder");
    window.filename = "a folder";
    build(BuildOnes, "1");  // refused: a folder has the name
    window.filename = "output.txt";
    {
        const FileSizeLimit limit(100 << 10);
        build(BuildRandomOnesAndZeroes, "1000");  // a write fails
    }
    window.onEvents = [](int pass) { return pass < 3; };
    build(BuildOnes, "5000");  // Exit during the build
    window.onEvents = nullptr;

    EXPECT_EQ(window.messages.size(), 3u);  // cannot fit, a folder, the failed write
    for (const auto& message : window.messages) EXPECT_EQ(message.title, "Error");
    EXPECT_EQ(fs::file_size(output / "output.txt"), 300u * 1024);
    EXPECT_EQ(fs::file_size(output / "large.txt"), 1024u);
}

TEST(StorageCalls, TheWindowsThreadMakesNoStorageCallOfABuildItself) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace here";
    BuildFolder folder;
    const fs::path log = folder.root() / "trace";
    // LeakSanitizer cannot look at a process that is traced.
    const std::string command =
        "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
        "BYTELOOM_STORAGE_CALLS_ROOT='" +
        folder.root().string() + "' strace -f -qq -y -o '" + log.string() + "' '" +
        fs::read_symlink("/proc/self/exe").string() +
        "' --gtest_also_run_disabled_tests "
        "--gtest_filter=StorageCallsChild.* >/dev/null";
    const int status = std::system(command.c_str());
    if (WIFEXITED(status) && WEXITSTATUS(status) == 1 && !fs::exists(log)) {
        GTEST_SKIP() << "strace cannot trace here";
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the builds failed: " << status;

    std::ifstream in(log);
    std::string line;
    std::string mainPid;
    bool building = false;
    int ringWaits = 0, helperCalls = 0, marks = 0;
    std::vector<std::string> own;
    const std::regex call(R"(^(\d+) +([a-z0-9_]+)\()");
    const std::string output = (folder.root() / "builtfiles").string();
    while (std::getline(in, line)) {
        std::smatch parts;
        if (!std::regex_search(line, parts, call)) continue;
        if (mainPid.empty()) mainPid = parts[1];
        const bool mine = parts[1] == mainPid;
        const std::string name = parts[2];
        if (mine && line.find(kStart) != std::string::npos) {
            building = true;
            ++marks;
        } else if (mine && line.find(kStop) != std::string::npos) {
            building = false;
        } else if (building && mine) {
            ringWaits += name == "io_uring_enter";
            if (line.find(output) != std::string::npos && !ReachesNoStorage(name, line)) {
                own.push_back(line);
            }
        } else if (building && line.find(output) != std::string::npos) {
            ++helperCalls;
        }
    }
    EXPECT_EQ(marks, 8) << "the builds did not all run under the trace";
    EXPECT_GT(ringWaits, 0);
    EXPECT_GT(helperCalls, 0);
    std::string shown;
    for (std::size_t k = 0; k < own.size() && k < 20; ++k) shown += own[k] + "\n";
    EXPECT_TRUE(own.empty()) << own.size() << " calls on the window's thread:\n" << shown;
}

}  // namespace
}  // namespace byteloom
