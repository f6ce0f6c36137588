#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "ShellOpen.h"

namespace byteloom {
namespace {

namespace fs = std::filesystem;

// A stand-in opener first on PATH, written by each test.
class Opener : public ::testing::Test {
protected:
    Opener() {
        std::random_device entropy;
        root_ = fs::temp_directory_path() / ("byteloom-opener-" + std::to_string(entropy()));
        fs::create_directories(root_ / "bin");
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", ((root_ / "bin").string() + ":" + oldPath_).c_str(), 1);
    }
    ~Opener() override {
        setenv("PATH", oldPath_.c_str(), 1);
        fs::remove_all(root_);
    }

    void WriteOpener(const std::string& body, fs::perms perms = fs::perms::owner_all) {
        const fs::path opener = root_ / "bin" / "xdg-open";
        std::ofstream(opener) << "#!/bin/sh\n" << body;
        fs::permissions(opener, perms);
    }

    // The text of a file once it has the given number of lines.
    std::string WaitFor(const std::string& name, long lines) {
        std::string text;
        for (int k = 0; k < 1000; ++k) {
            std::ifstream in(root_ / name);
            text.assign(std::istreambuf_iterator<char>(in), {});
            if (std::count(text.begin(), text.end(), '\n') >= lines) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return text;
    }

    fs::path root_;
    std::string oldPath_;
};

// The program ignores SIGXFSZ and may block signals on its thread; the file browser must start
// with neither, in a session of its own so that it outlives the program.
TEST_F(Opener, StartsInItsOwnSessionWithEverySignalAtItsDefault) {
    // The shell blocks signals of its own while it waits for a command, so the signals are read
    // by the command it becomes.
    const std::string report = (root_ / "report").string();
    WriteOpener("[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo leader > '" + report +
                "'\nexec grep -E '^Sig(Blk|Ign):' /proc/self/status >> '" + report + "'\n");
    struct sigaction ignore {
    }, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    sigset_t usr1, previous;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &previous);

    const std::int32_t result = ShellOpen("open", root_.string(), 1);

    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_GT(result, 32);
    std::istringstream lines(WaitFor("report", 3));
    std::string blockedLine, ignoredLine, leader;
    std::getline(lines, leader);
    std::getline(lines, blockedLine);
    std::getline(lines, ignoredLine);
    // The C library keeps its own two signals above 31 to itself; the standard ones matter.
    const auto standard = [](const std::string& line) {
        return std::stoull(line.substr(line.find('\t') + 1), nullptr, 16) & 0x7fffffffu;
    };
    ASSERT_EQ(blockedLine.rfind("SigBlk:", 0), 0u) << blockedLine;
    ASSERT_EQ(ignoredLine.rfind("SigIgn:", 0), 0u) << ignoredLine;
    EXPECT_EQ(standard(blockedLine), 0u) << blockedLine;
    EXPECT_EQ(standard(ignoredLine), 0u) << ignoredLine;
    EXPECT_EQ(leader, "leader");
}

TEST_F(Opener, AnOpenerThatCannotBeRunIsAFailureOfItsOwn) {
    WriteOpener("exit 0\n", fs::perms::owner_read | fs::perms::owner_write);
    setenv("PATH", (root_ / "bin").c_str(), 1);
    EXPECT_EQ(ShellOpen("open", root_.string(), 1), kShellAccessDenied);
}

// A folder on storage that has stopped answering holds whoever looks at it; the window waits
// only for its patience, and an answer that comes later starts nothing.
TEST_F(Opener, AFolderThatDoesNotAnswerCannotHoldTheCaller) {
    WriteOpener("touch '" + (root_ / "started").string() + "'\n");
    // The check stands still until the test writes into its pipe, as a stopped mount would.
    const fs::path pipe = root_ / "storage";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const fs::path check = root_ / "bin" / "check";
    std::ofstream(check) << "#!/bin/sh\nread answer < '" << pipe.string() << "'\nexit 0\n";
    fs::permissions(check, fs::perms::owner_all);

    EXPECT_EQ(ShellOpen("open", root_.string(), 1, {check.string()}, std::chrono::milliseconds(50)),
              kShellNotAnswering);
    std::ofstream(pipe) << "yes\n";  // the storage answers at last
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(root_ / "started"));
}

TEST_F(Opener, TheCheckSaysWhetherTheFolderIsThere) {
    WriteOpener("touch '" + (root_ / "started").string() + "'\n");
    EXPECT_EQ(ShellOpen("open", (root_ / "missing").string(), 1), kShellFileNotFound);
    EXPECT_GT(ShellOpen("open", root_.string(), 1), 32);
    for (int k = 0; k < 500 && !fs::exists(root_ / "started"); ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fs::exists(root_ / "started"));
}

// Whether this process has a child of any kind, running or a zombie.
bool HasChildren() {
    errno = 0;
    return !(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

// Reads a request until it is over, waiting on its pipe as an event loop would.
std::int32_t WaitUntilOver(ShellRequest& request) {
    for (int k = 0; k < 1000 && !request.Read(); ++k) {
        pollfd more{request.Descriptor(), POLLIN, 0};
        ::poll(&more, 1, 10);
    }
    return request.Result();
}

struct EndCase {
    const char* name;
    std::string opener;  // the stand-in's script
    std::int32_t result;
};

// What the opener comes to is known only when it has ended; the request waits for nothing, and
// leaves no process for the program to reap, whatever the opener does.
TEST_F(Opener, TheRequestTellsHowTheOpenerEndedAndLeavesNoChild) {
    const std::string go = (root_ / "go").string();
    const std::vector<EndCase> cases = {
        {"no method available", "exit 3\n", kShellNoOpener},
        {"opened", "exit 0\n", kShellOpenStarted},
        {"ended by a signal", "kill -TERM $$\n", kShellOpenStarted},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(go);
        // The opener ends only once the test lets it, so the request is seen going first.
        WriteOpener("while [ ! -e '" + go + "' ]; do sleep 0.01; done\n" + c.opener);
        std::int32_t failure = -1;
        const auto request =
            StartShellRequest(root_.string(), kShellExistsCheck, kShellPatience, failure);
        ASSERT_TRUE(request);
        EXPECT_FALSE(HasChildren());
        for (int k = 0; k < 500 && !request->Started(); ++k) {
            EXPECT_FALSE(request->Read());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(request->Started());
        EXPECT_FALSE(request->Read()) << "over before the opener ended";
        std::ofstream{go};
        EXPECT_EQ(WaitUntilOver(*request), c.result);
        EXPECT_FALSE(HasChildren());
    }
}

// An opener that never ends (a browser it runs in the foreground) is nobody's to wait for: the
// request goes on, and the program has no child all the while.
TEST_F(Opener, AnOpenerThatNeverEndsIsNoChildOfTheProgram) {
    const fs::path pid = root_ / "pid";
    WriteOpener("echo $$ > '" + pid.string() + ".tmp'\n/bin/mv '" + pid.string() + ".tmp' '" +
                pid.string() + "'\nexec sleep 600\n");
    std::int32_t failure = -1;
    const auto request =
        StartShellRequest(root_.string(), kShellExistsCheck, kShellPatience, failure);
    ASSERT_TRUE(request);
    const std::string opener = WaitFor("pid", 1);
    ASSERT_FALSE(opener.empty());
    EXPECT_FALSE(HasChildren());
    EXPECT_FALSE(request->Read());
    EXPECT_TRUE(request->Started());
    EXPECT_EQ(request->Result(), kShellOpenStarted);
    ::kill(std::stoi(opener), SIGTERM);
    EXPECT_EQ(WaitUntilOver(*request), kShellOpenStarted);
    EXPECT_FALSE(HasChildren());
}

}  // namespace
}  // namespace byteloom
