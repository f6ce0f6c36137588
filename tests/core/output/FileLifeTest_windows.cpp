// How a build's file comes to be on Windows: built under a name of its own and marked for
// deletion, given the user's name only when whole. Some cases start this test program again as
// a second process that builds a file and waits at its first pass of window events.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "RecordingWindow.h"
#include "Replace_windows.h"
#include "SystemCallsBut_windows.h"
#include "builds/Builds.h"

namespace byteloom {
namespace {

namespace fs = std::filesystem;
using testing::BuildFolder;
using testing::ReadFile;
using testing::RecordingWindow;
using testing::SystemCallsBut;
using testing::WriteFile;

constexpr wchar_t kChildRoot[] = L"BYTELOOM_TEST_CHILD_ROOT";
constexpr wchar_t kChildReady[] = L"BYTELOOM_TEST_CHILD_READY";
constexpr wchar_t kChildGo[] = L"BYTELOOM_TEST_CHILD_GO";

// What a folder holds, by name and content (a file being built may not be readable: Windows
// opens no file marked for deletion).
std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::directory_iterator(folder)) {
        std::error_code unreadable;
        contents[entry.path().filename().string()] =
            entry.is_directory(unreadable) ? "<folder>" : ReadFile(entry.path());
    }
    return contents;
}

bool IsWholeOnes(const std::string& bytes, std::size_t lines) {
    if (bytes.size() != lines * 1024) return false;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        const char expected = k % 1024 == 1022 ? '\r' : k % 1024 == 1023 ? '\n' : '1';
        if (bytes[k] != expected) return false;
    }
    return true;
}

std::wstring Environment(const wchar_t* name) {
    wchar_t value[1024];
    const DWORD length = ::GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

class Event {
public:
    explicit Event(HANDLE handle) : handle_(handle) {}
    ~Event() {
        if (handle_) ::CloseHandle(handle_);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// The second process: builds 5000 lines of ones as output.txt in the folder it is given, and at
// its first pass of window events says so and waits for the word to go on.
TEST(FileLifeChild, DISABLED_BuildsWhenAsked) {
    const std::wstring root = Environment(kChildRoot);
    if (root.empty()) GTEST_SKIP() << "only run as the second process";
    const Event ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, Environment(kChildReady).c_str()));
    const Event go(::OpenEventW(SYNCHRONIZE, FALSE, Environment(kChildGo).c_str()));
    ASSERT_TRUE(ready.get() && go.get());
    RecordingWindow window;
    window.executableFolder = root;
    window.fileSize = "5000";
    window.onEvents = [&](int pass) {
        if (pass == 1) {
            ::SetEvent(ready.get());
            ::WaitForSingleObject(go.get(), INFINITE);
        }
        return true;
    };
    BuildOnes(window);
    EXPECT_TRUE(window.messages.empty()) << window.messages[0].text;
    ASSERT_FALSE(window.captions.empty());
    EXPECT_EQ(window.captions.back(), "File Built.");
}

// This program started again as the second process, for a folder, and stopped at its first pass.
class ChildBuild {
public:
    explicit ChildBuild(const fs::path& root) {
        static int count = 0;
        const std::wstring tag =
            std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++count);
        const std::wstring readyName = L"Local\\byteloom-test-ready-" + tag;
        const std::wstring goName = L"Local\\byteloom-test-go-" + tag;
        ready_ = ::CreateEventW(nullptr, TRUE, FALSE, readyName.c_str());
        go_ = ::CreateEventW(nullptr, TRUE, FALSE, goName.c_str());
        wchar_t program[MAX_PATH];
        ::GetModuleFileNameW(nullptr, program, MAX_PATH);
        std::wstring command = L"\"" + std::wstring(program) +
                               L"\" --gtest_filter=FileLifeChild.DISABLED_BuildsWhenAsked "
                               L"--gtest_also_run_disabled_tests";
        ::SetEnvironmentVariableW(kChildRoot, root.wstring().c_str());
        ::SetEnvironmentVariableW(kChildReady, readyName.c_str());
        ::SetEnvironmentVariableW(kChildGo, goName.c_str());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = ::CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                    nullptr, &startup, &process_);
        for (const wchar_t* name : {kChildRoot, kChildReady, kChildGo}) {
            ::SetEnvironmentVariableW(name, nullptr);
        }
    }
    ~ChildBuild() {
        if (started_) {
            ::TerminateProcess(process_.hProcess, 3);
            ::WaitForSingleObject(process_.hProcess, INFINITE);
            ::CloseHandle(process_.hProcess);
            ::CloseHandle(process_.hThread);
        }
        ::CloseHandle(ready_);
        ::CloseHandle(go_);
    }
    ChildBuild(const ChildBuild&) = delete;
    ChildBuild& operator=(const ChildBuild&) = delete;

    // True once the build waits at its first pass; false if the process ended first. The wait
    // only keeps a broken child from hanging the test.
    bool WaitUntilBuilding() {
        if (!started_) return false;
        const HANDLE either[] = {ready_, process_.hProcess};
        return ::WaitForMultipleObjects(2, either, FALSE, 120000) == WAIT_OBJECT_0;
    }
    // Lets the build go on and returns the process's exit code.
    DWORD Finish() {
        ::SetEvent(go_);
        ::WaitForSingleObject(process_.hProcess, INFINITE);
        DWORD code = 1;
        ::GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }
    // Ends the process at once, as End task does: no code of it runs.
    void Kill() {
        ::TerminateProcess(process_.hProcess, 9);
        ::WaitForSingleObject(process_.hProcess, INFINITE);
    }

private:
    HANDLE ready_ = nullptr;
    HANDLE go_ = nullptr;
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

class FileLife : public ::testing::Test {
protected:
    FileLife() { window.executableFolder = folder.root(); }

    fs::path File() const { return folder.output() / "output.txt"; }
    void ExpectOneErrorContaining(const std::string& part) {
        ASSERT_EQ(window.messages.size(), 1u);
        EXPECT_EQ(window.messages[0].title, "Error");
        EXPECT_NE(window.messages[0].text.find(part), std::string::npos) << window.messages[0].text;
        for (const auto& caption : window.captions) EXPECT_NE(caption, "File Built.");
    }

    BuildFolder folder;
    RecordingWindow window;
};

// The old file keeps its name and its bytes until the new one is whole, and a stopped build
// leaves it so; a file that has another name too is never written, so that other name keeps
// its content.
TEST_F(FileLife, OldFileStaysUntilTheNewOneIsWholeAndItsOtherNamesKeepIt) {
    const fs::path other = folder.root() / "other name.txt";
    struct Case {
        const char* what;
        bool hardLink;
        bool stop;
    };
    for (const Case c :
         {Case{"plain, built", false, false}, Case{"plain, stopped", false, true},
          Case{"hard link, built", true, false}, Case{"hard link, stopped", true, true}}) {
        fs::remove(File());
        fs::remove(other);
        window.messages.clear();
        window.captions.clear();
        if (c.hardLink) {
            WriteFile(other, "old file");
            ASSERT_TRUE(::CreateHardLinkW(File().c_str(), other.c_str(), nullptr));
        } else {
            WriteFile(File(), "old file");
        }
        bool oldAllAlong = true;
        window.fileSize = "1000";
        window.onEvents = [&](int pass) {
            oldAllAlong = oldAllAlong && ReadFile(File()) == "old file";
            return !c.stop || pass < 3;
        };
        BuildOnes(window);
        EXPECT_TRUE(oldAllAlong) << c.what;
        EXPECT_TRUE(window.messages.empty()) << c.what;
        if (c.stop) {
            EXPECT_EQ(ReadFile(File()), "old file") << c.what;
        } else {
            EXPECT_EQ(window.captions.back(), "File Built.") << c.what;
            EXPECT_TRUE(IsWholeOnes(ReadFile(File()), 1000)) << c.what;
        }
        if (c.hardLink) {
            EXPECT_EQ(ReadFile(other), "old file") << c.what;
        }
        EXPECT_EQ(Contents(folder.output()).size(), 1u) << c.what << ": a file was left beside";
    }
}

// What the build refuses, it leaves as it was, byte for byte, and leaves nothing beside it; a
// file another program has open is named as such, not as another build's.
TEST_F(FileLife, RefusedOldFileIsLeftByteForByte) {
    struct Case {
        const char* what;
        DWORD attributes;
        DWORD openElsewhereSharing;  // 0: not open
        const char* refusal;
    };
    const Case cases[] = {
        {"read-only", FILE_ATTRIBUTE_READONLY, 0, "Permission denied"},
        {"open to read only", FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ,
         "another program has that file open"},
        {"open, sharing writes", FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE,
         "another program has that file open"},
    };
    for (const Case& c : cases) {
        window.messages.clear();
        ::SetFileAttributesW(File().c_str(), FILE_ATTRIBUTE_NORMAL);
        WriteFile(File(), "old file");
        ASSERT_TRUE(::SetFileAttributesW(File().c_str(), c.attributes));
        const HANDLE open =
            c.openElsewhereSharing == 0
                ? INVALID_HANDLE_VALUE
                : ::CreateFileW(File().c_str(), GENERIC_READ, c.openElsewhereSharing, nullptr,
                                OPEN_EXISTING, 0, nullptr);
        const auto before = Contents(folder.output());
        const DWORD attributes = ::GetFileAttributesW(File().c_str());
        BuildOnes(window);
        if (open != INVALID_HANDLE_VALUE) ::CloseHandle(open);
        ExpectOneErrorContaining(c.refusal);
        EXPECT_EQ(Contents(folder.output()), before) << c.what;
        EXPECT_EQ(::GetFileAttributesW(File().c_str()), attributes) << c.what;
    }
    ::SetFileAttributesW(File().c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A reader that holds the old file open, sharing its deletion, keeps reading it whole while the
// new file takes the name (in one rename on NTFS, in steps under Wine); once the reader lets go,
// the old file is gone and nothing is left beside the new one.
TEST_F(FileLife, OldFileHeldByAReaderStaysWholeForItAndGoesAfter) {
    WriteFile(File(), "old file");
    const HANDLE reader = ::CreateFileW(File().c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    window.fileSize = "1000";
    BuildOnes(window);
    EXPECT_TRUE(window.messages.empty()) << window.messages[0].text;
    EXPECT_EQ(window.captions.back(), "File Built.");
    EXPECT_TRUE(IsWholeOnes(ReadFile(File()), 1000));
    char read[16] = {};
    DWORD bytes = 0;
    ASSERT_TRUE(::ReadFile(reader, read, sizeof read, &bytes, nullptr));
    EXPECT_EQ(std::string(read, bytes), "old file");
    ::CloseHandle(reader);
    EXPECT_EQ(Contents(folder.output()).size(), 1u) << "the old file stayed beside";
}

// An old file that a build which ended between the steps left aside: the next build of the
// name puts it back while the name is free, even when that build is stopped, and removes it
// when the name has a file again.
TEST_F(FileLife, OldFileLeftAsideIsPutBackOrRemovedByTheNextBuild) {
    const fs::path aside = folder.output() / ".output.txt.0123456789abcdef.old";
    for (const bool nameFree : {true, false}) {
        fs::remove(File());
        WriteFile(aside, "old file");
        if (!nameFree) WriteFile(File(), "newer file");
        window.captions.clear();
        window.onEvents = [](int pass) { return pass < 3; };  // stopped
        BuildOnes(window);
        EXPECT_TRUE(window.messages.empty()) << window.messages[0].text;
        EXPECT_EQ(Contents(folder.output()),
                  (std::map<std::string, std::string>{
                      {"output.txt", nameFree ? "old file" : "newer file"}}))
            << (nameFree ? "name free" : "name taken");
    }
}

TEST_F(FileLife, TooLongANameIsNamedAsSuch) {
    fs::create_directory(folder.output() / std::string(120, 'f'));
    for (const std::string& name :
         {std::string(256, 'n'), std::string(120, 'f') + "\\" + std::string(150, 'n')}) {
        window.messages.clear();
        window.filename = name;
        BuildOnes(window);
        ExpectOneErrorContaining("the name is too long");
    }
    EXPECT_EQ(Contents(folder.output()).size(), 1u);
}

// A building file left behind (the power went, or the program was killed after it lost its mark)
// is still hidden and belongs to no build: it is taken over, not mistaken for a build in
// progress. One that another program made and shows is left alone.
TEST_F(FileLife, LeftoverBuildingFileIsTakenOverButAShownOneIsNot) {
    const auto building = folder.output() / ".output.txt.0000000000000000.part";
    WriteFile(building, "left behind");
    ::SetFileAttributesW(building.c_str(), FILE_ATTRIBUTE_HIDDEN);
    window.fileSize = "3";
    BuildOnes(window);
    EXPECT_TRUE(window.messages.empty()) << window.messages[0].text;
    auto after = Contents(folder.output());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(IsWholeOnes(after.at("output.txt"), 3));
    EXPECT_EQ(::GetFileAttributesW(File().c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u)
        << "a finished file is shown like any other";

    WriteFile(building, "another program's");
    ::SetFileAttributesW(building.c_str(), FILE_ATTRIBUTE_NORMAL);
    // Wine shows no name that starts with a dot.
    if (::GetFileAttributesW(building.c_str()) & FILE_ATTRIBUTE_HIDDEN) return;
    window.captions.clear();
    BuildOnes(window);
    ExpectOneErrorContaining("is taken");
    after = Contents(folder.output());
    EXPECT_EQ(after.at(".output.txt.0000000000000000.part"), "another program's");
    EXPECT_TRUE(IsWholeOnes(after.at("output.txt"), 3));
}

// A file the user made with a name a build once wrote under ("NAME.part"), hidden or not, is
// the user's: a build of NAME neither takes it over nor is kept from building by it.
TEST_F(FileLife, AUsersFileNamedLikeABuildingFileIsNeverTouched) {
    const auto part = folder.output() / "output.txt.part";
    for (const DWORD attributes : {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_HIDDEN}) {
        ::SetFileAttributesW(part.c_str(), FILE_ATTRIBUTE_NORMAL);
        WriteFile(part, "the user's own");
        ASSERT_TRUE(::SetFileAttributesW(part.c_str(), attributes));
        window.messages.clear();
        window.captions.clear();
        window.fileSize = "3";
        BuildOnes(window);
        EXPECT_TRUE(window.messages.empty()) << window.messages[0].text;
        const auto after = Contents(folder.output());
        EXPECT_EQ(after.size(), 2u) << attributes;
        EXPECT_EQ(after.count("output.txt.part") ? after.at("output.txt.part") : "",
                  "the user's own")
            << attributes;
        EXPECT_EQ(::GetFileAttributesW(part.c_str()) & FILE_ATTRIBUTE_HIDDEN,
                  attributes & FILE_ATTRIBUTE_HIDDEN);
    }
}

// Once the file has replaced the old one under its name, a failure to look at the name again
// (too many open files, say) is told, and the file stays: removing it would leave neither.
TEST_F(FileLife, AFileThatHasItsNameIsNeverRemovedWhenItsNameCannotBeLookedAtAgain) {
    WriteFile(File(), "old file");
    SystemCallsBut calls;
    calls.look = [](const std::wstring&, ReplaceCalls::File, ReplaceCalls::Seen&) {
        return static_cast<unsigned long>(ERROR_TOO_MANY_OPEN_FILES);
    };
    window.fileSize = "1000";
    BuildOnes(window);
    ExpectOneErrorContaining("has its name, but it may not be on the disk");
    const auto after = Contents(folder.output());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(IsWholeOnes(after.at("output.txt"), 1000));
}

// The calls that may wait on the disk, the look at the free space and those by which the file
// takes its name, are made on the system's pool: while one is held the window passes its
// events, and Exit then stops the build once the call is back. Before the rename the old file
// keeps the name; from the rename on, the new file has it, shown like any other.
TEST_F(FileLife, ExitWhileACallOnTheDiskIsHeldLeavesAWholeFileShown) {
    struct Case {
        const char* held;
        const char* under;  // old, new, or either: a rename refused (Wine) goes in steps
    };
    const Case cases[] = {{"FreeSpace", "old"},
                          {"Hold", "old"},
                          {"Rename", "either"},
                          {"Unhide", "new"},
                          {"FlushFolder", "new"}};
    for (const Case& c : cases) {
        WriteFile(File(), "old file");
        SystemCallsBut calls;
        const Event release(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        std::atomic<bool> holding{false};
        calls.before = [&](const std::string& call) {
            if (call == c.held && !holding.exchange(true)) {
                ::WaitForSingleObject(release.get(), INFINITE);
            }
        };
        int passesWhileHeld = 0;
        window.fileSize = "1000";
        window.messages.clear();
        window.onEvents = [&](int) {
            if (!holding || ++passesWhileHeld < 5) return true;
            ::SetEvent(release.get());
            return false;  // Exit
        };
        BuildOnes(window);
        window.onEvents = nullptr;
        EXPECT_TRUE(window.messages.empty()) << c.held << ": " << window.messages[0].text;
        EXPECT_EQ(passesWhileHeld, 5) << c.held;
        const std::string now = ReadFile(File());
        const std::string under = c.under;
        EXPECT_TRUE((under != "old" && IsWholeOnes(now, 1000)) ||
                    (under != "new" && now == "old file"))
            << c.held << ": " << now.size() << " bytes";
        EXPECT_FALSE(::GetFileAttributesW(File().c_str()) & FILE_ATTRIBUTE_HIDDEN) << c.held;
    }
}

// A dead build's leftover in a nearly full folder: it is taken over before the free space is
// judged, so the build that would remove it is not refused for want of the space it takes.
TEST_F(FileLife, ALeftoverIsRemovedBeforeTheFreeSpaceIsJudged) {
    const auto building = folder.output() / ".output.txt.0000000000000000.part";
    WriteFile(building, std::string(2560 * 1024, 'x'));
    ::SetFileAttributesW(building.c_str(), FILE_ATTRIBUTE_HIDDEN);
    SystemCallsBut calls;
    // A folder of 3 MiB: what its files do not take is free.
    calls.freeSpace = [&](const std::wstring&, std::uint64_t& bytes) {
        bytes = 3u << 20;
        for (const auto& entry : fs::directory_iterator(folder.output())) {
            std::error_code unreadable;
            const std::uint64_t size = entry.file_size(unreadable);
            if (!unreadable) bytes -= std::min(bytes, size);
        }
        return static_cast<unsigned long>(ERROR_SUCCESS);
    };
    for (int build = 0; build < 2; ++build) {
        window.messages.clear();
        window.captions.clear();
        window.fileSize = "2000";
        BuildOnes(window);
        EXPECT_TRUE(window.messages.empty()) << window.messages[0].text;
        EXPECT_TRUE(IsWholeOnes(ReadFile(File()), 2000)) << build;
        fs::remove(File());
    }
}

// Every name a build takes has hidden names that fit, so what a build of it left aside is found
// again and put back; a longer name is refused before anything is made. The names are tried
// where the longest fit, in a folder at the root of a drive.
TEST_F(FileLife, EveryNameABuildTakesHasItsLeftoversPutBack) {
    const fs::path root = fs::temp_directory_path().root_path() /
                          ("b" + std::to_string(10000 + ::GetCurrentProcessId() % 90000));
    fs::create_directories(root / "builtfiles");
    window.executableFolder = root;
    std::size_t longestTaken = 0;
    for (std::size_t length = 200; length <= 240; ++length) {
        const std::string name(length, 'n');
        const fs::path aside = root / "builtfiles" / ("." + name + ".0123456789abcdef.old");
        WriteFile(aside, "old file");
        window.messages.clear();
        window.filename = name;
        window.onEvents = [](int pass) { return pass < 3; };  // stopped
        BuildOnes(window);
        if (window.messages.empty()) {
            longestTaken = length;
            EXPECT_EQ(Contents(root / "builtfiles"),
                      (std::map<std::string, std::string>{{name, "old file"}}))
                << length;
        } else {
            ExpectOneErrorContaining("the name is too long");
        }
        fs::remove(aside);
        fs::remove(root / "builtfiles" / name);
    }
    fs::remove_all(root);
    EXPECT_GE(longestTaken, 210u);
}

// A process ended mid-build, with no code of its own running, leaves nothing of its file: not
// under the user's name, not beside it; the old file stays.
TEST_F(FileLife, KilledBuildLeavesNothing) {
    WriteFile(File(), "old file");
    ChildBuild child(folder.root());
    ASSERT_TRUE(child.WaitUntilBuilding());
    const auto during = Contents(folder.output());
    EXPECT_EQ(during.size(), 2u) << "the file is built beside the old one";
    EXPECT_EQ(during.at("output.txt"), "old file");
    child.Kill();
    EXPECT_EQ(Contents(folder.output()),
              (std::map<std::string, std::string>{{"output.txt", "old file"}}));
}

// A second process that builds the same name is refused as another build and changes nothing;
// the first then ends whole under the name.
TEST_F(FileLife, SecondProcessIsRefusedAndTheFirstEndsWhole) {
    WriteFile(File(), "old file");
    ChildBuild child(folder.root());
    ASSERT_TRUE(child.WaitUntilBuilding());
    const auto before = Contents(folder.output());
    window.fileSize = "1";
    BuildOnes(window);
    ExpectOneErrorContaining("is in use by another build");
    EXPECT_EQ(Contents(folder.output()), before);
    EXPECT_EQ(child.Finish(), 0u) << "the first build did not end with \"File Built.\"";
    const auto after = Contents(folder.output());
    ASSERT_EQ(after.size(), 1u);
    EXPECT_TRUE(IsWholeOnes(after.at("output.txt"), 5000));
}

// "File Built." comes only if the name leads to the file built. Each folder on the way is held,
// so Windows refuses to move it during the build; where the system lets it move all the same,
// the build must not say it built the file, and leaves nothing in the folder that took the
// place.
TEST_F(FileLife, FolderMovedDuringTheBuildIsRefusedOrGetsNoFile) {
    const fs::path moved = folder.root() / "moved";
    struct Case {
        const char* name;
        fs::path folder;  // moved away at the first pass, and made again
    };
    const Case cases[] = {
        {"sub\\output.txt", folder.output() / "sub"},
        {"output.txt", folder.output()},
    };
    for (const Case& c : cases) {
        fs::remove_all(moved);
        fs::create_directories(c.folder);
        window.messages.clear();
        window.captions.clear();
        window.filename = c.name;
        bool wasMoved = false;
        window.onEvents = [&](int pass) {
            if (pass == 1 && ::MoveFileExW(c.folder.c_str(), moved.c_str(), 0)) {
                wasMoved = true;
                fs::create_directory(c.folder);
            }
            return true;
        };
        BuildOnes(window);
        std::cout << c.name << (wasMoved ? ": the folder moved\n" : ": the folder was held\n");
        if (wasMoved) {
            ExpectOneErrorContaining("was moved or replaced during the build");
            EXPECT_TRUE(fs::is_empty(c.folder)) << c.name;
            EXPECT_TRUE(fs::is_empty(moved)) << c.name << ": the build's file was left";
        } else {
            EXPECT_TRUE(window.messages.empty()) << c.name;
            EXPECT_EQ(window.captions.back(), "File Built.") << c.name;
            EXPECT_TRUE(IsWholeOnes(ReadFile(folder.output() / c.name), 1000)) << c.name;
        }
        fs::remove_all(folder.output() / "sub");
    }
}

}  // namespace
}  // namespace byteloom
