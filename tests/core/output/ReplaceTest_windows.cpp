// How a written file takes its name on Windows, on a small fake folder whose every call the test
// can fail: whatever fails, the name holds a whole file, old or new, and nothing else is left.
// The fake can rename over a held file (NTFS's POSIX rename) or not (FAT, and Wine, which gets
// the steps); what a power cut does to NTFS no test here can show.
#include <gtest/gtest.h>
#include <windows.h>

#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "Replace_windows.h"
#include "SystemErrors.h"

namespace byteloom {
namespace {

const std::wstring kPath = L"C:\\out\\output.txt";
const std::wstring kBuilding = BuildingName(kPath);

// One folder of files, each with its bytes; the handles that hold them; the marks for deletion.
class FakeFolder : public ReplaceCalls {
public:
    std::map<std::wstring, int> names;  // full path: file
    std::map<int, std::string> bytes;   // file: its bytes
    std::map<File, int> open;           // handle: file
    std::set<int> marked;               // files that go with their last handle
    std::set<int> hidden;               // files not shown beside the user's
    std::set<int> folders;              // names that are folders, not files
    std::set<int> heldElsewhere;        // files another program holds without sharing deletion
    std::map<std::string, unsigned long> failing;  // call: the error it fails with
    bool posixRename = true;
    bool lookSeesAnother = false;  // another file takes the name just after the rename
    // The process dies after this many more calls: no call does anything from then on.
    int callsBeforeDeath = -1;
    std::vector<std::string> log;  // the calls made, in order

    int AddFile(const std::wstring& path, const std::string& content) {
        names[path] = ++lastFile_;
        bytes[lastFile_] = content;
        return lastFile_;
    }
    // The file being built: open, marked, under its building name.
    File Building(const std::string& content) {
        const int file = AddFile(kBuilding, content);
        marked.insert(file);
        hidden.insert(file);
        return Open(file);
    }
    bool Hidden(const std::wstring& path) const { return hidden.count(names.at(path)) > 0; }
    // Closes a handle; a marked file goes with its last one.
    void Close(File handle) {
        const int file = open.at(handle);
        open.erase(handle);
        for (const auto& [at, other] : open) {
            if (other == file) return;
        }
        if (!marked.count(file)) return;
        for (auto name = names.begin(); name != names.end();) {
            name = name->second == file ? names.erase(name) : std::next(name);
        }
    }
    // What the folder holds once every handle is closed: name, bytes.
    std::map<std::wstring, std::string> Files() {
        while (!open.empty()) Close(open.begin()->first);
        std::map<std::wstring, std::string> files;
        for (const auto& [name, file] : names) files[name] = bytes.at(file);
        return files;
    }

    unsigned long Flush(File) override { return Call("Flush"); }
    unsigned long MarkForDeletion(File file, bool deleted) override {
        if (const unsigned long error = Call(deleted ? "Mark " + Kind(file) : "Unmark")) {
            return error;
        }
        if (deleted) {
            marked.insert(open.at(file));
        } else {
            marked.erase(open.at(file));
        }
        return 0;
    }
    unsigned long Unhide(File file) override {
        if (const unsigned long error = Call("Unhide")) return error;
        hidden.erase(open.at(file));
        return 0;
    }
    unsigned long Hold(const std::wstring& path, File& held) override {
        if (const unsigned long error = Call("Hold")) return error;
        const auto found = names.find(path);
        if (found == names.end()) return ERROR_FILE_NOT_FOUND;
        if (heldElsewhere.count(found->second)) return ERROR_SHARING_VIOLATION;
        held = Open(found->second);
        return 0;
    }
    unsigned long Rename(File file, const std::wstring& path, bool replace) override {
        const std::string call =
            std::string(replace ? "RenameOver " : "RenameInto ") + Kind(file) + " " + Kind(path);
        if (const unsigned long error = Call(call)) return error;
        const auto taken = names.find(path);
        if (taken != names.end()) {
            if (!replace) return ERROR_ALREADY_EXISTS;
            if (!posixRename && Handles(taken->second) > 0) return ERROR_ACCESS_DENIED;
            names.erase(taken);
        }
        const std::wstring from = NameOf(open.at(file));
        names[path] = names.at(from);
        names.erase(from);
        return 0;
    }
    unsigned long FlushFolder(const std::wstring& folder) override {
        EXPECT_EQ(folder, L"C:\\out");
        return Call("FlushFolder");
    }
    void LetGo(File held) override {
        log.push_back("LetGo " + Kind(held));
        Close(held);
    }
    unsigned long Look(const std::wstring& path, File file, Seen& seen) override {
        if (const unsigned long error = Call("Look")) return error;
        const auto found = names.find(path);
        if (found == names.end()) return ERROR_FILE_NOT_FOUND;
        seen.file = !folders.count(found->second);
        seen.same = file && open.at(file) == found->second && !lookSeesAnother;
        return 0;
    }
    unsigned long List(const std::wstring&, const std::wstring& pattern,
                       std::vector<std::wstring>& listed) override {
        if (const unsigned long error = Call("List")) return error;
        const std::wstring head = pattern.substr(0, pattern.find(L'*'));
        const std::wstring tail = pattern.substr(pattern.find(L'*') + 1);
        for (const auto& [path, file] : names) {
            const std::wstring name = path.substr(path.rfind(L'\\') + 1);
            if (name.size() >= head.size() + tail.size() && name.starts_with(head) &&
                name.ends_with(tail)) {
                listed.push_back(name);
            }
        }
        return 0;
    }
    unsigned long Move(const std::wstring& from, const std::wstring& to) override {
        if (const unsigned long error = Call("Move " + Kind(from))) return error;
        if (names.count(to)) return ERROR_ALREADY_EXISTS;
        names[to] = names.at(from);
        names.erase(from);
        return 0;
    }
    unsigned long Remove(const std::wstring& path) override {
        if (const unsigned long error = Call("Remove " + Kind(path))) return error;
        return names.erase(path) ? 0 : ERROR_FILE_NOT_FOUND;
    }
    unsigned long FreeSpace(const std::wstring&, std::uint64_t& bytes) override {
        bytes = 1u << 30;
        return Call("FreeSpace");
    }

    static std::string Kind(const std::wstring& path) {
        if (path == kPath) return "name";
        if (path == kBuilding) return "building";
        if (path.ends_with(L".old")) return "aside";
        return "other";
    }

private:
    std::string Kind(File handle) const { return Kind(NameOf(open.at(handle))); }
    std::wstring NameOf(int file) const {
        for (const auto& [name, of] : names) {
            if (of == file) return name;
        }
        return L"(none)";
    }
    int Handles(int file) const {
        int count = 0;
        for (const auto& [handle, of] : open) count += of == file;
        return count;
    }
    unsigned long Call(const std::string& call) {
        if (callsBeforeDeath == 0) return ERROR_PROCESS_ABORTED;
        if (callsBeforeDeath > 0) --callsBeforeDeath;
        log.push_back(call);
        const auto found = failing.find(call);
        if (found != failing.end()) return found->second;
        const auto byKind = failing.find(call.substr(0, call.find(' ')));
        return byKind == failing.end() ? 0 : byKind->second;
    }
    File Open(int file) {
        const File handle = reinterpret_cast<File>(++lastHandle_);
        open[handle] = file;
        return handle;
    }

    int lastFile_ = 0;
    std::intptr_t lastHandle_ = 100;
};

std::uint64_t Random() { return 0x0123456789abcdefu; }

const std::wstring kAside = L"C:\\out\\.output.txt.0123456789abcdef.old";

Published Build(FakeFolder& folder) {
    return GiveName(folder, kPath, folder.Building("new"), ReasonOf, Random);
}

using Files = std::map<std::wstring, std::string>;
using Log = std::vector<std::string>;

TEST(ReplaceOnWindows, StepsComeInOrderAndTheOldFileIsLetGoLast) {
    struct Case {
        const char* what;
        bool old;
        bool posix;
        Log log;
    };
    const Log start{"Flush", "Unmark", "Hold"};
    const Case cases[] = {
        {"a new name", false, true, {"RenameOver building name", "Unhide", "Look", "FlushFolder"}},
        {"over a file, in one rename",
         true,
         true,
         {"RenameOver building name", "Unhide", "Look", "FlushFolder", "LetGo other"}},
        {"over a file, in steps",
         true,
         false,
         {"RenameOver building name", "RenameInto name aside", "RenameInto building name",
          "Mark aside", "Unhide", "Look", "FlushFolder", "LetGo aside"}},
    };
    for (const Case& c : cases) {
        FakeFolder folder;
        folder.posixRename = c.posix;
        if (c.old) folder.AddFile(kPath, "old");
        const Published published = Build(folder);
        EXPECT_EQ(published.notBuilt, "") << c.what;
        EXPECT_EQ(published.notOnDisk, "") << c.what;
        Log expected = start;
        expected.insert(expected.end(), c.log.begin(), c.log.end());
        EXPECT_EQ(folder.log, expected) << c.what;
        EXPECT_EQ(folder.Files(), (Files{{kPath, "new"}})) << c.what;
    }
}

// Each step failing in turn, in one rename and in steps: before the name is taken the old file
// keeps it and the new one goes with its handle; afterwards the new file keeps it, whatever
// fails, and that is told as a file that may not be on the disk, never as one to remove.
TEST(ReplaceOnWindows, EveryStepFailingKeepsAWholeFileUnderTheNameAndLeavesNothingElse) {
    struct Case {
        const char* step;
        bool posix;
        bool named;  // the new file has the name in the end
        bool toldNotOnDisk;
    };
    const Case cases[] = {
        {"Flush", true, false, false},
        {"Unmark", true, false, false},
        {"Hold", true, false, false},
        {"RenameOver", true, false, false},
        {"RenameOver", false, false, false},
        {"RenameInto name aside", false, false, false},
        {"RenameInto building name", false, false, false},
        {"Mark aside", false, true, false},
        {"Unhide", true, true, true},
        {"Unhide", false, true, true},
        {"Look", true, true, true},
        {"Look", false, true, true},
        {"FlushFolder", true, true, true},
        {"FlushFolder", false, true, true},
    };
    for (const Case& c : cases) {
        const std::string what = std::string(c.step) + (c.posix ? " (one rename)" : " (steps)");
        FakeFolder folder;
        folder.posixRename = c.posix;
        folder.AddFile(kPath, "old");
        folder.failing[c.step] = ERROR_IO_DEVICE;
        const Published published = Build(folder);
        EXPECT_EQ(published.notBuilt.empty(), c.named) << what;
        EXPECT_EQ(!published.notOnDisk.empty(), c.toldNotOnDisk) << what;
        const std::string told = published.notBuilt + published.notOnDisk;
        if (!told.empty()) {
            EXPECT_NE(told.find(std::generic_category().message(EIO)), std::string::npos)
                << what << ": " << told;
        }
        Files expected{{kPath, c.named ? "new" : "old"}};
        // A marked old file that could not be marked waits aside for the next build.
        if (std::string(c.step) == "Mark aside") expected[kAside] = "old";
        EXPECT_EQ(folder.Files(), expected) << what;
    }
}

// The name was seen to lead to another file just after the rename (the folder moved, say): the
// file the build made has replaced the old one, so it is told, and nothing is removed.
TEST(ReplaceOnWindows, AFileThatHasItsNameIsNeverRemovedWhenItsNameCannotBeFoundAgain) {
    for (const bool posix : {true, false}) {
        FakeFolder folder;
        folder.posixRename = posix;
        folder.AddFile(kPath, "old");
        folder.lookSeesAnother = true;
        const Published published = Build(folder);
        EXPECT_EQ(published.notBuilt, "") << posix;
        EXPECT_NE(published.notOnDisk.find("another file"), std::string::npos)
            << published.notOnDisk;
        EXPECT_EQ(folder.Files(), (Files{{kPath, "new"}})) << posix;
    }
}

// The building file loses its mark before it can take the name, and a build may die at any
// moment: whatever it leaves, the next build of the name finds a whole file under the name, and
// nothing else but a hidden building file, which it takes over as its own leftover.
TEST(ReplaceOnWindows, ABuildThatDiesAtAnyStepLeavesNothingThatBlocksTheName) {
    for (const bool posix : {true, false}) {
        for (int calls = 0; calls < 12; ++calls) {
            const std::string what =
                (posix ? "one rename, dead after " : "steps, dead after ") + std::to_string(calls);
            FakeFolder folder;
            folder.posixRename = posix;
            folder.AddFile(kPath, "old");
            folder.callsBeforeDeath = calls;
            Build(folder);
            folder.Files();  // the process is gone, and its handles with it
            for (const auto& [name, file] : folder.names) {
                if (name == kBuilding) {
                    EXPECT_TRUE(folder.hidden.count(file)) << what << ": shown, and unmarked";
                }
            }
            folder.callsBeforeDeath = -1;
            CleanLeftovers(folder, kPath);
            Files files = folder.Files();
            files.erase(kBuilding);
            EXPECT_TRUE(files == (Files{{kPath, "old"}}) || files == (Files{{kPath, "new"}}))
                << what;
        }
    }
}

// Marking the file again after a failed rename fails too: it stays hidden under its building
// name, for the caller's removal to mark once more and the next build to take over.
TEST(ReplaceOnWindows, AFileThatCannotBeMarkedAgainStaysHiddenUnderItsBuildingName) {
    FakeFolder folder;
    folder.AddFile(kPath, "old");
    folder.failing["RenameOver"] = ERROR_IO_DEVICE;
    folder.failing["Mark building"] = ERROR_IO_DEVICE;
    EXPECT_NE(Build(folder).notBuilt, "");
    EXPECT_EQ(folder.Files(), (Files{{kPath, "old"}, {kBuilding, "new"}}));
    EXPECT_TRUE(folder.Hidden(kBuilding));
}

// The new file cannot take the free name and the old one cannot come back: the user is told
// where the old file is, and the next build puts it back.
TEST(ReplaceOnWindows, AnOldFileThatCannotComeBackIsNamedAndTheNextBuildPutsItBack) {
    FakeFolder folder;
    folder.posixRename = false;
    folder.AddFile(kPath, "old");
    folder.failing["RenameInto building name"] = ERROR_IO_DEVICE;
    folder.failing["RenameInto aside name"] = ERROR_IO_DEVICE;
    const Published published = Build(folder);
    EXPECT_NE(published.notBuilt.find(".output.txt.0123456789abcdef.old"), std::string::npos)
        << published.notBuilt;
    EXPECT_EQ(folder.Files(), (Files{{kAside, "old"}}));
    CleanLeftovers(folder, kPath);
    EXPECT_EQ(folder.Files(), (Files{{kPath, "old"}}));
}

TEST(ReplaceOnWindows, AFolderThatCannotBeFlushedGetsTheFileFlushedInstead) {
    FakeFolder folder;
    folder.failing["FlushFolder"] = ERROR_INVALID_FUNCTION;
    const Published published = Build(folder);
    EXPECT_EQ(published.notBuilt, "");
    EXPECT_EQ(published.notOnDisk, "");
    EXPECT_EQ(folder.log.back(), "Flush");
    EXPECT_EQ(folder.Files(), (Files{{kPath, "new"}}));
}

TEST(ReplaceOnWindows, AnOldFileAnotherProgramHoldsIsLeftAsItWas) {
    FakeFolder folder;
    folder.heldElsewhere.insert(folder.AddFile(kPath, "old"));
    const Published published = Build(folder);
    EXPECT_EQ(published.notBuilt, "another program has the old file of that name open");
    EXPECT_EQ(folder.Files(), (Files{{kPath, "old"}}));
}

// What a build that ended between the steps left aside: put back while the name is free,
// removed once it has a file again; other names' files and the user's are never touched.
TEST(ReplaceOnWindows, TheNextBuildPutsBackOrRemovesAnOldFileLeftAside) {
    const std::wstring others[] = {
        L"C:\\out\\.output.txt.x.0123456789abcdef.old",  // of another name
        L"C:\\out\\.output.txt.0123456789abcdeg.old",    // not a build's
        L"C:\\out\\.output.txt.0123.old",
    };
    for (const bool nameFree : {true, false}) {
        FakeFolder folder;
        folder.AddFile(kAside, "old");
        for (const std::wstring& other : others) folder.AddFile(other, "other");
        if (!nameFree) folder.AddFile(kPath, "newer");
        CleanLeftovers(folder, kPath);
        Files expected{{kPath, nameFree ? "old" : "newer"}};
        for (const std::wstring& other : others) expected[other] = "other";
        EXPECT_EQ(folder.Files(), expected) << (nameFree ? "name free" : "name taken");
    }
}

// An old file aside may be the only copy: it goes only when a file is seen under its name, and
// stays for a later build when the name cannot be had or looked at, or holds a folder.
TEST(ReplaceOnWindows, AnOldFileAsideIsRemovedOnlyOnceItsNameHoldsAFileAgain) {
    struct Case {
        const char* what;
        const char* failing;
        unsigned long error;
        bool nameTaken;
        bool folderThere;
        bool removed;
    };
    const Case cases[] = {
        {"moved while a scanner holds it", "Move", ERROR_SHARING_VIOLATION, false, false, false},
        {"moved on a failing disk", "Move", ERROR_IO_DEVICE, false, false, false},
        {"moved while the name is taken", "Move", ERROR_SHARING_VIOLATION, true, false, false},
        {"a file under the name that cannot be looked at", "Look", ERROR_ACCESS_DENIED, true, false,
         false},
        {"a folder under the name", "", 0, true, true, false},
        {"a file under the name", "", 0, true, false, true},
    };
    for (const Case& c : cases) {
        FakeFolder folder;
        folder.AddFile(kAside, "old");
        if (c.nameTaken) {
            const int taken = folder.AddFile(kPath, "newer");
            if (c.folderThere) folder.folders.insert(taken);
        }
        if (*c.failing) folder.failing[c.failing] = c.error;
        CleanLeftovers(folder, kPath);
        Files expected;
        if (c.nameTaken) expected[kPath] = "newer";
        if (!c.removed) expected[kAside] = "old";
        EXPECT_EQ(folder.Files(), expected) << c.what;
    }
}

// The hidden names have the one shape no user may give a build, and those of the longest name a
// build takes fit one part of a path, whole, so that its leftovers are found again.
TEST(ReplaceOnWindows, HiddenNamesAreBesideTheNameAndFitOnePartOfAPath) {
    EXPECT_EQ(AsideName(kPath, Random()), kAside);
    EXPECT_EQ(AsideName(L"C:\\a", 1), L"C:\\.a.0000000000000001.old");
    EXPECT_EQ(kBuilding, L"C:\\out\\.output.txt.0000000000000000.part");
    EXPECT_EQ(BuildingName(L"C:\\a"), L"C:\\.a.0000000000000000.part");
    const std::wstring longest(kLongestName, L'n');
    EXPECT_EQ(BuildingName(L"C:\\out\\" + longest).size() - 7, 255u);
    EXPECT_EQ(AsideName(L"C:\\out\\" + longest, 2).size() - 7, 254u);

    FakeFolder folder;
    const std::wstring path = L"C:\\out\\" + longest;
    folder.AddFile(AsideName(path, 3), "old");
    CleanLeftovers(folder, path);
    EXPECT_EQ(folder.Files(), (Files{{path, "old"}}));
}

// A failing disk reaches the user as an I/O error, whatever code the system gives it; the
// common refusals keep the words users know.
TEST(SystemErrors, TheSystemsCodesAreNamedAsTheCLibrarysErrors) {
    struct Case {
        unsigned long code;
        int error;
    };
    const Case cases[] = {
        {ERROR_IO_DEVICE, EIO},
        {ERROR_CRC, EIO},
        {ERROR_DEVICE_NOT_CONNECTED, EIO},
        {ERROR_DEVICE_REMOVED, EIO},
        {ERROR_NOT_READY, EIO},
        {ERROR_GEN_FAILURE, EIO},
        {ERROR_DISK_FULL, ENOSPC},
        {ERROR_HANDLE_DISK_FULL, ENOSPC},
        {ERROR_ACCESS_DENIED, EACCES},
        {ERROR_WRITE_PROTECT, EACCES},
        {ERROR_PATH_NOT_FOUND, ENOENT},
        {ERROR_FILE_TOO_LARGE, EFBIG},
        {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
        // Pools that run short for a while: the writer tries again after a pause.
        {ERROR_NO_SYSTEM_RESOURCES, EAGAIN},
        {ERROR_NONPAGED_SYSTEM_RESOURCES, EAGAIN},
        {ERROR_WORKING_SET_QUOTA, EAGAIN},
        // A cancelled I/O is no interruption: trying it again would not help.
        {ERROR_OPERATION_ABORTED, ECANCELED},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrnoOf(c.code), c.error) << c.code;
        EXPECT_EQ(ReasonOf(c.code), std::generic_category().message(c.error)) << c.code;
    }
    // What the writers try again (EINTR and EAGAIN) is only ever a passing shortage.
    for (const unsigned long code :
         {ERROR_IO_DEVICE, ERROR_OPERATION_ABORTED, ERROR_NOT_ENOUGH_MEMORY, ERROR_DISK_FULL}) {
        EXPECT_NE(ErrnoOf(code), EINTR) << code;
        EXPECT_NE(ErrnoOf(code), EAGAIN) << code;
    }
    EXPECT_EQ(ErrnoOf(ERROR_SUCCESS), 0);
    // A code of no closer match came from a call on a file that was open and well formed.
    EXPECT_EQ(ErrnoOf(ERROR_INVALID_PARAMETER), EIO);
    EXPECT_EQ(ReasonOf(ERROR_FILENAME_EXCED_RANGE), "the name is too long");
    // A file held by another program is named by the system, without its full stop.
    const std::string held = ReasonOf(ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(held.empty());
    EXPECT_NE(held.back(), '.');
    EXPECT_NE(held, std::generic_category().message(EACCES));
}

}  // namespace
}  // namespace byteloom
