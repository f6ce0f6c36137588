// How a build's file takes its name, on a small fake folder whose every call the test can fail:
// whatever fails, the name holds a whole file, old or new, and nothing else is left.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Replace_posix.h"

namespace byteloom {
namespace {

constexpr int kFolder = 3;

struct Stopped {};  // the window's Exit, thrown from a pass while a call is in flight

// One folder of files, each with its bytes; the descriptors that hold them; the names other
// builds hold.
class FakeFolder : public FolderCalls {
public:
    std::map<std::string, int> names;    // name: file
    std::map<int, std::string> bytes;    // file: its bytes
    std::map<int, int> open;             // descriptor: file
    std::set<std::string> heldByOthers;  // names another running build holds
    std::map<std::string, int> failing;  // call: the error it fails with
    // call: whether it is made before the build is stopped in it, as Exit stops it while the
    // call is in flight; the calls then close every descriptor they made, as the ring's do
    std::map<std::string, bool> stopping;
    int createNamedCalls = 0;
    int holdNameError = 0;  // every HoldName fails with it
    bool unnamedFiles = true;
    std::vector<std::string> log;    // the calls made, in order
    std::vector<std::string> letGo;  // the bytes of the files let go

    int AddFile(const std::string& name, const std::string& content) {
        names[name] = ++lastFile_;
        bytes[lastFile_] = content;
        return lastFile_;
    }
    const std::string* Under(const std::string& name) const {
        const auto found = names.find(name);
        return found == names.end() ? nullptr : &bytes.at(found->second);
    }

    int HoldName(const struct stat&, const std::string& name) override {
        if (const int error = Call("HoldName " + name)) return error;
        if (holdNameError) return holdNameError;
        if (heldByOthers.count(name)) return -EADDRINUSE;
        return Open(0);
    }
    int List(int, std::vector<std::string>& listed) override {
        if (const int error = Call("List")) return error;
        for (const auto& [name, file] : names) listed.push_back(name);
        return 0;
    }
    int Look(int, const std::string& name, struct stat& seen) override {
        if (const int error = Call("Look " + name)) return error;
        const auto found = names.find(name);
        if (found == names.end()) return -ENOENT;
        seen = Stat(found->second);
        return 0;
    }
    int LookAt(int fd, struct stat& seen) override {
        if (const int error = Call("LookAt")) return error;
        seen = Stat(open.at(fd));
        return 0;
    }
    int CreateUnnamed(int) override {
        if (const int error = Call("CreateUnnamed")) return error;
        if (!unnamedFiles) return -EOPNOTSUPP;
        bytes[++lastFile_] = "";
        return Open(lastFile_);
    }
    int CreateNamed(int, const std::string& name) override {
        // A fake that answered so forever would hang the test that finds a retry without end.
        if (++createNamedCalls > 1000) return -EIO;
        if (const int error = Call("CreateNamed")) return error;
        if (names.count(name)) return -EEXIST;
        return Done(Open(AddFile(name, "")));
    }
    int Link(int fd, int, const std::string& name) override {
        if (const int error = Call("Link")) return error;
        if (names.count(name)) return -EEXIST;
        names[name] = open.at(fd);
        return Done(0);
    }
    int Hold(int, const std::string& name) override {
        if (const int error = Call("Hold " + name)) return error;
        return Open(names.at(name));
    }
    int Rename(int, const std::string& from, const std::string& to, bool replace) override {
        if (const int error = Call(std::string(replace ? "RenameOver " : "RenameInto ") +
                                   Kind(from) + " " + Kind(to))) {
            return error;
        }
        if (!names.count(from)) return -ENOENT;
        if (!replace && names.count(to)) return -EEXIST;
        names[to] = names[from];
        names.erase(from);
        return Done(0);
    }
    int Unlink(int, const std::string& name) override {
        if (const int error = Call("Unlink " + Kind(name))) return error;
        return names.erase(name) ? 0 : -ENOENT;
    }
    int SyncFolder(int) override { return Call("SyncFolder"); }
    void Close(int fd) override { open.erase(fd); }
    void LetGo(int held, std::int64_t) override {
        log.push_back("LetGo");
        letGo.push_back(bytes.at(open.at(held)));
        open.erase(held);
    }

    // What the folder holds, but hidden names of other builds: name, bytes.
    std::map<std::string, std::string> Files() const {
        std::map<std::string, std::string> files;
        for (const auto& [name, file] : names) files[name] = bytes.at(file);
        return files;
    }

private:
    static std::string Kind(const std::string& name) {
        std::string of;
        bool aside = false;
        if (!IsHiddenName(name, of, aside)) return name;
        return aside ? "aside" : "hidden";
    }
    int Call(const std::string& call) {
        log.push_back(call);
        const std::string kind = call.substr(0, call.find(' '));
        if (const auto stop = stopping.find(call); stop != stopping.end()) {
            const bool made = stop->second;
            stopping.erase(stop);
            if (!made) Stop();
            stopAfter_ = true;
        }
        const auto found = failing.find(call);
        if (found != failing.end()) return found->second;
        const auto byKind = failing.find(kind);
        return byKind == failing.end() ? 0 : byKind->second;
    }
    struct stat Stat(int file) const {
        struct stat seen {};
        seen.st_mode = S_IFREG | 0644;
        seen.st_dev = 1;
        seen.st_ino = static_cast<ino_t>(file);
        seen.st_blocks = static_cast<blkcnt_t>(bytes.at(file).size() / 512);
        return seen;
    }
    int Open(int file) {
        open[++lastFd_] = file;
        return lastFd_;
    }
    [[noreturn]] void Stop() {
        open.clear();
        throw Stopped{};
    }
    int Done(int result) {
        if (std::exchange(stopAfter_, false)) Stop();
        return result;
    }

    bool stopAfter_ = false;
    int lastFile_ = 0;
    int lastFd_ = 100;
};

// One build of output.txt on the fake: made, written, named; on failure its file goes as the
// output file removes it. Returns the error text, empty when built.
struct Outcome {
    int made = 0;  // the descriptor, or why not
    std::string failed;
    bool named = false;
};

Outcome Build(FakeFolder& folder, bool unnamed = true,
              const std::string& name = std::string("output.txt")) {
    FilePlace place;
    struct stat where {};
    Outcome outcome;
    try {
        outcome.made = MakeBuildFile(folder, kFolder, where, name, unnamed, place);
    } catch (const Stopped&) {
        outcome.failed = "stopped";
        return outcome;
    }
    if (outcome.made < 0) return outcome;
    folder.bytes[folder.open.at(outcome.made)] = "new";
    try {
        outcome.failed = GiveName(folder, place, outcome.made, outcome.named);
    } catch (const Stopped&) {
        // As the output file unwinds: a file that has its name keeps it.
        outcome.failed = "stopped";
        outcome.named = place.written == name;
        if (outcome.named) place.written.clear();
    }
    if (!outcome.named) RemoveName(folder, place);
    folder.Close(outcome.made);
    if (place.nameLock >= 0) {
        folder.Close(place.nameLock);
        place.nameLock = -1;
    }
    return outcome;
}

TEST(Replace, StepsComeInOrderAndTheOldFileIsLetGoLast) {
    for (const bool unnamed : {true, false}) {
        FakeFolder folder;
        folder.AddFile("output.txt", "old");
        const Outcome outcome = Build(folder, unnamed);
        EXPECT_EQ(outcome.failed, "");
        const std::vector<std::string> made =
            unnamed ? std::vector<std::string>{"CreateUnnamed", "LookAt", "Link"}
                    : std::vector<std::string>{"CreateNamed", "LookAt"};
        std::vector<std::string> expected{"HoldName output.txt", "List", "Look output.txt"};
        expected.insert(expected.end(), made.begin(), made.end());
        for (const char* step : {"Look output.txt", "Hold output.txt",
                                 "RenameOver hidden output.txt", "SyncFolder", "LetGo"}) {
            expected.emplace_back(step);
        }
        EXPECT_EQ(folder.log, expected) << (unnamed ? "unnamed" : "hidden name");
        EXPECT_EQ(folder.Files(), (std::map<std::string, std::string>{{"output.txt", "new"}}));
        EXPECT_EQ(folder.letGo, std::vector<std::string>{"old"});
        EXPECT_TRUE(folder.open.empty()) << "a descriptor stayed open";
    }
}

// Each step failing in turn: before the rename the old file keeps the name and the new one is
// gone; once the rename is made, the new file keeps it and the failure is still told.
TEST(Replace, EveryStepFailingKeepsAWholeFileUnderTheNameAndLeavesNothingElse) {
    struct Case {
        const char* step;
        int error;
        const char* under;  // what has the name after
        bool named;
        const char* told;
    };
    const Case cases[] = {
        {"HoldName", -EMFILE, "new", true, ""},  // unguarded, but built
        {"List", -EIO, "new", true, ""},
        {"Look output.txt", -EIO, "old", false, ""},
        {"CreateUnnamed", -ENOSPC, "old", false, ""},
        {"LookAt", -EIO, "old", false, ""},
        {"Link", -EIO, "old", false, "it could not be given its name (Input/output error)"},
        {"Hold", -EACCES, "new", true, ""},  // renamed over, the blocks freed in the call
        {"RenameOver", -EIO, "old", false, "it could not be given its name (Input/output error)"},
        {"RenameOver", -EROFS, "old", false,
         "it could not be given its name (Read-only file system)"},
        {"SyncFolder", -EIO, "new", true,
         "its folder could not be written to the disk (Input/output error)"},
    };
    for (const Case& c : cases) {
        FakeFolder folder;
        folder.AddFile("output.txt", "old");
        folder.failing[c.step] = c.error;
        const Outcome outcome = Build(folder);
        const std::string what = std::string(c.step) + " " + std::to_string(c.error);
        EXPECT_EQ(outcome.named, c.named) << what;
        if (outcome.made >= 0) {
            EXPECT_EQ(outcome.failed, c.told) << what;
        }
        EXPECT_EQ(folder.Files(), (std::map<std::string, std::string>{{"output.txt", c.under}}))
            << what;
        EXPECT_TRUE(folder.open.empty()) << what << ": a descriptor stayed open";
    }
}

// A file system that renames into a free name but not over a file: the old file waits aside
// until the new one has the name, and comes back if it cannot have it.
TEST(Replace, RenameRefusedOverAFileIsDoneInStepsThatKeepTheOldFile) {
    struct Case {
        const char* failing;  // besides the rename over the old file
        const char* under;
        bool named;
    };
    const Case cases[] = {
        {nullptr, "new", true},
        {"RenameInto hidden output.txt", "old", false},
        {"RenameInto output.txt aside", "old", false},
        {"Unlink aside", "new", true},  // the next build removes it
    };
    for (const Case& c : cases) {
        FakeFolder folder;
        folder.AddFile("output.txt", "old");
        folder.failing["RenameOver"] = -EEXIST;
        if (c.failing) folder.failing[c.failing] = -EIO;
        const Outcome outcome = Build(folder);
        const std::string what = c.failing ? c.failing : "none";
        EXPECT_EQ(outcome.named, c.named) << what;
        EXPECT_EQ(*folder.Under("output.txt"), c.under) << what;
        const auto files = folder.Files();
        EXPECT_EQ(files.size(), std::string(what) == "Unlink aside" ? 2u : 1u) << what;
    }
}

// When neither the new file can take the name nor the old one come back, the box says where the
// old file is, and the next build puts it back before it builds.
TEST(Replace, OldFileThatCannotComeBackIsNamedAndTheNextBuildPutsItBack) {
    FakeFolder folder;
    folder.AddFile("output.txt", "old");
    folder.failing["RenameOver"] = -EEXIST;
    folder.failing["RenameInto hidden output.txt"] = -EIO;
    folder.failing["RenameInto aside output.txt"] = -EIO;
    const Outcome failed = Build(folder);
    EXPECT_FALSE(failed.named);
    EXPECT_NE(failed.failed.find("the old file could not be put back"), std::string::npos)
        << failed.failed;
    EXPECT_NE(failed.failed.find(".output.txt."), std::string::npos) << failed.failed;
    ASSERT_EQ(folder.names.size(), 1u);
    EXPECT_EQ(folder.Files().begin()->second, "old");

    folder.failing.erase("RenameInto hidden output.txt");
    folder.failing.erase("RenameInto aside output.txt");
    folder.failing["RenameOver"] = -EIO;  // the next build fails too: the old file must be back
    const Outcome next = Build(folder);
    EXPECT_FALSE(next.named);
    EXPECT_EQ(folder.Files(), (std::map<std::string, std::string>{{"output.txt", "old"}}));
}

// Before it writes, a build removes what builds that no longer run left in the folder, of any
// name, puts back an old file set aside whose name stayed empty, and leaves a running build's
// file alone.
TEST(Replace, LeftoversOfBuildsNoLongerRunningAreCleanedBeforeTheBuild) {
    FakeFolder folder;
    folder.AddFile("output.txt", "old");
    folder.AddFile(".output.txt.0123456789abcdef.part", "dead build's");
    folder.AddFile(".other.txt.0123456789abcdef.part", "dead build's");
    folder.AddFile(".running.txt.0123456789abcdef.part", "running build's");
    folder.AddFile(".lost.txt.0123456789abcdef.old", "set aside");
    folder.AddFile(".kept.txt.0123456789abcdef.old", "set aside");
    folder.AddFile("kept.txt", "newer");
    folder.AddFile(".notes.txt", "the user's");
    folder.AddFile(".x.0123.part", "the user's");
    folder.heldByOthers = {"running.txt"};
    EXPECT_EQ(Build(folder).failed, "");
    EXPECT_EQ(folder.Files(), (std::map<std::string, std::string>{
                                  {".notes.txt", "the user's"},
                                  {".running.txt.0123456789abcdef.part", "running build's"},
                                  {".x.0123.part", "the user's"},
                                  {"kept.txt", "newer"},
                                  {"lost.txt", "set aside"},
                                  {"output.txt", "new"},
                              }));
}

// An old file set aside waits until its name is known to hold a whole file again: a look at the
// name that fails for any other reason than its being free leaves it where it is.
TEST(Replace, OldFileSetAsideIsRemovedOnlyOnceItsNameHoldsAWholeFile) {
    struct Case {
        int lookError;        // the look at lost.txt fails so; 0: it is looked at
        bool nameHasAFile;    // lost.txt holds a file
        const char* aside;    // what then has the hidden name; nullptr: nothing
        const char* underIt;  // and lost.txt
    };
    const Case cases[] = {
        {0, false, nullptr, "set aside"},  // put back
        {0, true, nullptr, "newer"},       // removed
        {-EIO, false, "set aside", nullptr},
        {-EACCES, true, "set aside", "newer"},
        {-ENOTCONN, false, "set aside", nullptr},
    };
    const std::string aside = ".lost.txt.0123456789abcdef.old";
    for (const Case& c : cases) {
        FakeFolder folder;
        folder.AddFile(aside, "set aside");
        if (c.nameHasAFile) folder.AddFile("lost.txt", "newer");
        if (c.lookError) folder.failing["Look lost.txt"] = c.lookError;
        EXPECT_EQ(Build(folder).failed, "");
        const std::string what = std::to_string(c.lookError) + (c.nameHasAFile ? " file" : "");
        const auto shown = [](const std::string* bytes) { return bytes ? *bytes : "(none)"; };
        EXPECT_EQ(shown(folder.Under(aside)), c.aside ? c.aside : "(none)") << what;
        EXPECT_EQ(shown(folder.Under("lost.txt")), c.underIt ? c.underIt : "(none)") << what;
    }
}

// What builds of long names leave is cleaned too: a name cut short in its hidden name is held
// as cut, so that whether a build of it still runs can be told.
TEST(Replace, LeftoversOfLongNamesAreCleanedUnlessTheirBuildRuns) {
    const std::string longName(240, 'n');
    const std::string cut = NameInHidden(longName);
    ASSERT_LT(cut.size(), longName.size());
    for (const bool running : {false, true}) {
        FakeFolder folder;
        const std::string leftover = HiddenName(longName, 0x1234);
        folder.AddFile(leftover, "dead build's");
        if (running) folder.heldByOthers = {cut};
        EXPECT_EQ(Build(folder).failed, "");
        EXPECT_EQ(folder.Under(leftover) != nullptr, running) << (running ? "running" : "dead");
    }
    // A build of the long name itself holds the cut name, and so finds its own leftovers.
    FakeFolder folder;
    folder.AddFile(HiddenName(longName, 0x5678), "dead build's");
    EXPECT_EQ(Build(folder, true, longName).failed, "");
    EXPECT_EQ(folder.Files(), (std::map<std::string, std::string>{{longName, "new"}}));
    EXPECT_NE(std::find(folder.log.begin(), folder.log.end(), "HoldName " + cut), folder.log.end());
}

// A file system that makes no unnamed files and answers every named create with EOPNOTSUPP:
// the build fails after a few tries rather than trying for ever.
TEST(Replace, CreateThatIsNeverSupportedFailsAfterAFewTries) {
    FakeFolder folder;
    folder.AddFile("output.txt", "old");
    folder.failing["CreateNamed"] = -EOPNOTSUPP;
    const Outcome outcome = Build(folder, false);
    EXPECT_EQ(outcome.made, -EOPNOTSUPP);
    EXPECT_LE(folder.createNamedCalls, 16);
    EXPECT_EQ(folder.Files(), (std::map<std::string, std::string>{{"output.txt", "old"}}));
}

// Exit while a step is in flight: the step may or may not have been made when the build is
// stopped. Either way the name holds a whole file, old or new, the old file is not left aside,
// and the new file is not left under a hidden name.
TEST(Replace, ExitDuringAnyStepLeavesAWholeFileUnderTheNameAndNothingElse) {
    struct Case {
        const char* step;
        bool made;  // before the stop
        bool unnamed;
        bool inSteps;       // the folder refuses a rename over a file
        const char* under;  // what has the name after
    };
    const Case cases[] = {
        {"CreateNamed", true, false, false, "old"},
        {"CreateNamed", false, false, false, "old"},
        {"Link", true, true, false, "old"},
        {"Link", false, true, false, "old"},
        {"RenameOver hidden output.txt", true, true, false, "new"},
        {"RenameOver hidden output.txt", false, true, false, "old"},
        {"RenameInto output.txt aside", true, true, true, "old"},
        {"RenameInto output.txt aside", false, true, true, "old"},
        {"RenameInto hidden output.txt", true, true, true, "new"},
        {"RenameInto hidden output.txt", false, true, true, "old"},
        {"RenameInto hidden output.txt", false, false, true, "old"},
    };
    for (const Case& c : cases) {
        FakeFolder folder;
        folder.AddFile("output.txt", "old");
        if (c.inSteps) folder.failing["RenameOver"] = -EEXIST;
        folder.stopping[c.step] = c.made;
        const Outcome outcome = Build(folder, c.unnamed);
        const std::string what = std::string(c.step) + (c.made ? " made" : " not made") +
                                 (c.unnamed ? " unnamed" : " hidden");
        EXPECT_EQ(outcome.failed, "stopped") << what;
        EXPECT_EQ(folder.Files(), (std::map<std::string, std::string>{{"output.txt", c.under}}))
            << what;
    }
}

// Where the name cannot be held for another reason than another build (no sockets here), the
// build goes on, but removes nothing: nothing tells which builds still run.
TEST(Replace, NameThatCannotBeHeldBuildsButCleansNothing) {
    for (const int error : {-EADDRINUSE, -EAFNOSUPPORT}) {
        FakeFolder folder;
        folder.AddFile(".output.txt.0123456789abcdef.part", "who knows");
        folder.holdNameError = error;
        const Outcome outcome = Build(folder);
        if (error == -EADDRINUSE) {
            EXPECT_EQ(outcome.made, kNameInUse);
            EXPECT_EQ(folder.names.size(), 1u);
            continue;
        }
        EXPECT_TRUE(outcome.named);
        EXPECT_EQ(folder.Files(),
                  (std::map<std::string, std::string>{
                      {".output.txt.0123456789abcdef.part", "who knows"}, {"output.txt", "new"}}));
    }
}

TEST(Replace, HiddenNamesAreKnownAgainAndOnlyThey) {
    struct Case {
        std::string hidden;
        const char* name;  // nullptr: not a hidden name
        bool aside;
    };
    const Case cases[] = {
        {HiddenName("output.txt", 0xabc), "output.txt", false},
        {HiddenName("a.b.c", 0xffffffffffffffffULL, true), "a.b.c", true},
        {".output.txt.0123456789ABCDEF.part", nullptr, false},
        {".output.txt.0123456789abcde.part", nullptr, false},
        {"output.txt.0123456789abcdef.part", nullptr, false},
        {"..0123456789abcdef.part", nullptr, false},
        {".output.txt", nullptr, false},
    };
    for (const Case& c : cases) {
        std::string name;
        bool aside = false;
        const bool hidden = IsHiddenName(c.hidden, name, aside);
        EXPECT_EQ(hidden, c.name != nullptr) << c.hidden;
        if (c.name) {
            EXPECT_EQ(name, c.name) << c.hidden;
            EXPECT_EQ(aside, c.aside) << c.hidden;
        }
    }
    EXPECT_EQ(HiddenName(std::string(255, 'n'), 1).size(), 255u);
}

}  // namespace
}  // namespace byteloom
