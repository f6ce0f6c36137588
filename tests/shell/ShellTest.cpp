#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "modNetworking.h"

namespace {

namespace fs = std::filesystem;

// Puts a stand-in opener first on PATH that records the arguments it was started with.
class ShellOpenTest : public ::testing::Test {
protected:
    ShellOpenTest() {
        std::random_device entropy;
        root_ = fs::temp_directory_path() / ("byteloom-shell-" + std::to_string(entropy()));
        fs::create_directories(root_ / "bin");
        // An unset PATH gives null, which std::string must not be built from.
        oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    }
    ~ShellOpenTest() override {
        setenv("PATH", oldPath_.c_str(), 1);
        fs::remove_all(root_);
    }

    void InstallRecordingOpener() {
        const fs::path opener = root_ / "bin" / "xdg-open";
        // One line per argument: "a b" split in two would give two lines. The rename keeps a
        // half-written args from being read, and mv needs its full path because PATH holds only
        // bin.
        std::ofstream(opener) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                              << (root_ / "args.tmp").string() << "\"\n/bin/mv \""
                              << (root_ / "args.tmp").string() << "\" \""
                              << (root_ / "args").string() << "\"\n";
        fs::permissions(opener, fs::perms::owner_all);
        setenv("PATH", (root_ / "bin").c_str(), 1);
    }

    std::string WaitForRecordedArguments() {
        // Gives up after about five seconds; a missing file then reads as empty text.
        for (int k = 0; k < 500 && !fs::exists(root_ / "args"); ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(root_ / "args");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    fs::path root_;
    std::string oldPath_;
};

TEST_F(ShellOpenTest, OpensTheFolderWithTheDesktopOpenerAsOneArgument) {
    InstallRecordingOpener();
    // Characters a shell would act on must reach the opener untouched.
    const fs::path folder = root_ / "built files; $(touch hacked) 'q'" / "";
    fs::create_directories(folder);

    EXPECT_GT(modNetworking::OpenWithShell(folder.string(), 1), 32);
    EXPECT_EQ(WaitForRecordedArguments(), folder.string() + "\n");
    EXPECT_FALSE(fs::exists("hacked"));
}

TEST_F(ShellOpenTest, MissingFolderIsAFailureAndStartsNothing) {
    InstallRecordingOpener();
    EXPECT_LE(modNetworking::OpenWithShell((root_ / "missing" / "").string(), 1), 32);
    // Gives an opener started by mistake time to leave its record.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(root_ / "args"));
}

TEST_F(ShellOpenTest, NoOpenerOnThePathIsAFailure) {
    // The bin folder is still empty here.
    setenv("PATH", (root_ / "bin").c_str(), 1);
    EXPECT_LE(modNetworking::OpenWithShell(root_.string(), 1), 32);
}

}  // namespace
