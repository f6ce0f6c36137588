#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <sstream>

#include "Builds.h"
#include "RecordingWindow.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "OutputFolder.h"
#endif

namespace byteloom {
namespace {

using testing::BuildFolder;
using testing::ReadFile;
using testing::RecordingWindow;
using testing::WriteFile;

using Command = void (*)(BuildWindow&);

struct NamedCommand {
    const char* name;
    Command command;
};

void PrintTo(const NamedCommand& c, std::ostream* os) { *os << c.name; }

const NamedCommand kAllBuilds[] = {
    {"Ones", BuildOnes},
    {"Zeroes", BuildZeroes},
    {"Alternating", BuildAlternatingOnesAndZeroes},
    {"RandomCharacters", BuildRandomCharacters},
    {"RandomOnesAndZeroes", BuildRandomOnesAndZeroes},
};

std::string CommandName(const ::testing::TestParamInfo<NamedCommand>& info) {
    return info.param.name;
}

#ifndef _WIN32
// Runs body in a child process, whose window records are brought back into window: returns what
// body returned, or nothing when body could not get its fixture ready.
std::optional<std::string> InChildProcess(RecordingWindow& window,
                                          const std::function<std::optional<std::string>()>& body) {
    int pipe[2];
    if (::pipe(pipe) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        const auto result = body();
        std::string out = result ? "1" + *result : "0";
        out += '\n' + std::to_string(window.eventPasses);
        for (const auto& m : window.messages) out += "\nM" + m.title + '\x01' + m.text;
        for (const auto& c : window.captions) out += "\nC" + c;
        const char* data = out.data();
        for (std::size_t left = out.size(); left > 0;) {
            const auto written = ::write(pipe[1], data, left);
            if (written <= 0) break;
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string in;
    char chunk[4096];
    for (ssize_t got; (got = ::read(pipe[0], chunk, sizeof chunk)) > 0;) in.append(chunk, got);
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::istringstream lines(in);
    std::string result, line;
    std::getline(lines, result);
    std::getline(lines, line);
    window.eventPasses = std::atoi(line.c_str());
    window.messages.clear();
    window.captions.clear();
    while (std::getline(lines, line)) {
        if (line.starts_with('M')) {
            const auto split = line.find('\x01');
            window.messages.push_back({line.substr(split + 1), line.substr(1, split - 1)});
        } else if (line.starts_with('C')) {
            window.captions.push_back(line.substr(1));
        } else if (!window.messages.empty()) {
            window.messages.back().text += '\n' + line;
        }
    }
    if (!result.starts_with('1')) return std::nullopt;
    return result.substr(1);
}

bool WriteText(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return written;
}

// In a child process: a tmpfs of 1 MiB over the folder, in mount and user namespaces of its own.
bool MountSmallDisk(const std::filesystem::path& folder) {
    const auto uid = std::to_string(::getuid());
    const auto gid = std::to_string(::getgid());
    return ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
           WriteText("/proc/self/setgroups", "deny") &&
           WriteText("/proc/self/uid_map", "0 " + uid + " 1") &&
           WriteText("/proc/self/gid_map", "0 " + gid + " 1") &&
           ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount("byteloom-test", folder.c_str(), "tmpfs", 0, "size=1m") == 0;
}
#endif

// Every build meets the same failures the same way: one "Error" box that says what went wrong,
// no "File Built.", the caption back at "Byteloom", and no incomplete file left behind.
class BuildFailure : public ::testing::TestWithParam<NamedCommand> {
protected:
    BuildFailure() { window.executableFolder = folder.root(); }

    void Build() { GetParam().command(window); }

    void ExpectOneErrorContaining(const std::string& part) {
        ASSERT_EQ(window.messages.size(), 1u);
        EXPECT_EQ(window.messages[0].title, "Error");
        EXPECT_NE(window.messages[0].text.find(part), std::string::npos) << window.messages[0].text;
        ASSERT_FALSE(window.captions.empty());
        EXPECT_EQ(window.captions.back(), "Byteloom");
        for (const auto& caption : window.captions) EXPECT_NE(caption, "File Built.");
    }

    BuildFolder folder;
    RecordingWindow window;
};

TEST_P(BuildFailure, MissingOutputFolderIsNamedAndNotCreated) {
    std::filesystem::remove(folder.output());
    Build();
    ExpectOneErrorContaining((folder.root() / "builtfiles" / "").string());
    EXPECT_FALSE(std::filesystem::exists(folder.output()));
}

TEST_P(BuildFailure, NameLeadingOutOfTheOutputFolderIsRefused) {
    const std::filesystem::path outside = folder.root() / "outside.txt";
    std::vector<std::string> names = {"../outside.txt", outside.string(), "sub/../../outside.txt"};
#ifdef _WIN32
    names.insert(names.end(), {"..\\outside.txt", "C:outside.txt", "\\outside.txt",
                               "\\\\server\\share\\outside.txt"});
#endif
    for (const std::string& name : names) {
        window.messages.clear();
        window.filename = name;
        Build();
        ExpectOneErrorContaining("leads outside the folder");
        EXPECT_FALSE(std::filesystem::exists(outside)) << name;
    }
}

TEST_P(BuildFailure, SizeOutOfRangeLeavesAnExistingFileUntouched) {
    WriteFile(folder.output() / "output.txt", "keep me");
    for (const char* size :
         {"922337203685477.5808", "99999999999999999999999",
          std::string(GetParam().name).starts_with("RandomCharacters") ? "-922337203685478"
                                                                       : "2147483648"}) {
        window.messages.clear();
        window.fileSize = size;
        Build();
        ExpectOneErrorContaining("is out of range");
        EXPECT_EQ(ReadFile(folder.output() / "output.txt"), "keep me") << size;
    }
}

TEST_P(BuildFailure, FileTheSystemRefusesToOpenIsReportedWithItsReason) {
    std::filesystem::create_directory(folder.output() / "a folder");
    // Each system gives its own reason.
    const std::pair<std::string, std::string> cases[] = {
#ifdef _WIN32
        {"a folder", "Permission denied"},
        {std::string(300, 'n'), "No such file or directory"},
#else
        {"a folder", "Is a directory"},
        {std::string(300, 'n'), "File name too long"},
#endif
        {"no such folder/output.txt", "No such file or directory"},
    };
    for (const auto& [name, reason] : cases) {
        window.messages.clear();
        window.filename = name;
        Build();
        ExpectOneErrorContaining("Could not create the file");
        ExpectOneErrorContaining(reason);
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder.output() / "a folder"));
}

#ifndef _WIN32
// A disk of 1 MiB that fills up part of the way through the file, mounted over builtfiles in a
// child process of its own (its own user and mount namespaces), which hands back what the window
// recorded.
TEST_P(BuildFailure, DiskThatFillsUpLosesNothingAndLeavesNoFile) {
    window.filename = "full.txt";
    window.fileSize = "3000";
    const auto left = InChildProcess(window, [&]() -> std::optional<std::string> {
        if (!MountSmallDisk(folder.output())) return std::nullopt;
        Build();
        return std::filesystem::exists(folder.output() / "full.txt") ? "left" : "gone";
    });
    if (!left) GTEST_SKIP() << "this system mounts no disk for an unprivileged test";
    ExpectOneErrorContaining("No space left on device");
    ExpectOneErrorContaining("full.txt");
    ExpectOneErrorContaining("The incomplete file was removed.");
    EXPECT_EQ(*left, "gone");
}

// A file-size limit makes the write fail part of the way through the file.
TEST_P(BuildFailure, WriteThatFailsMidwayRemovesTheIncompleteFile) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    small.rlim_cur = 1536 * 1024;
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    window.fileSize = "4000";
    Build();
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    ExpectOneErrorContaining("File too large");
    ExpectOneErrorContaining("The incomplete file was removed.");
    EXPECT_FALSE(std::filesystem::exists(folder.output() / "output.txt"));
    EXPECT_GT(window.captions.size(), 2u) << "the failure came before any progress";
}
#endif

TEST_P(BuildFailure, ClosingWindowStopsTheBuildAndRemovesItsFile) {
    window.fileSize = "1000";
    window.onEvents = [](int pass) { return pass < 5; };
    Build();
    EXPECT_TRUE(window.messages.empty());
    EXPECT_EQ(window.eventPasses, 5);
    for (const auto& caption : window.captions) EXPECT_NE(caption, "File Built.");
    EXPECT_FALSE(std::filesystem::exists(folder.output() / "output.txt"));
}

TEST_P(BuildFailure, WindowStaysUsableAfterAFailure) {
    std::filesystem::create_directory(folder.output() / "a folder");
    window.filename = "a folder";
    Build();
    ASSERT_EQ(window.messages.size(), 1u);
    window.filename = "after.txt";
    window.fileSize = "2";
    Build();
    EXPECT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.captions.back(), "File Built.");
    EXPECT_EQ(std::filesystem::file_size(folder.output() / "after.txt"), 2048u);
}

INSTANTIATE_TEST_SUITE_P(AllBuilds, BuildFailure, ::testing::ValuesIn(kAllBuilds), CommandName);

}  // namespace
}  // namespace byteloom
