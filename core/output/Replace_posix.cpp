#include "Replace_posix.h"

#include <cerrno>
#include <random>
#include <system_error>

#include "Replace.h"

// How a build's file comes to be and takes its name on Linux. The new file is written without a
// name (O_TMPFILE) in the folder of its name, or where the file system makes no such files under
// a hidden name beside it, and its data is on the disk before it is named; the order in which it
// then takes the name is TakeName's (Replace.cpp), over the folder calls. An unnamed file is
// first linked under a hidden name. A hidden name tells the next build of any name in the folder
// whose it was; one whose build no longer runs (its name's hold is free) is removed, and an old
// file set aside is put back if its name is empty.
namespace byteloom {
namespace {

void (*beforeRename)() = nullptr;

std::string Reason(int error) { return std::generic_category().message(error); }

std::uint64_t Random() {
    static std::mt19937_64 random{std::random_device{}()};
    return random();
}

// Removes the leftovers of builds in the folder that are no longer running, and puts back an old
// file that was set aside under a hidden name if its name has stayed empty. A leftover's build
// runs as long as its name is held; this build holds its own. An old file set aside goes only
// once its name is known to hold a whole file again: any other answer leaves it for later.
void CleanLeftovers(FolderCalls& calls, int folder, const struct stat& where,
                    const std::string& own) {
    std::vector<std::string> names;
    if (calls.List(folder, names) != 0) return;
    for (const std::string& hidden : names) {
        std::string name;
        bool aside = false;
        if (!IsHiddenName(hidden, name, aside)) continue;
        // A name cut short may be that of more than one name: an old file of it cannot be put back.
        if (aside && name.size() == kMostNameInHidden) continue;
        int hold = -1;
        if (name != NameInHidden(own)) {
            hold = calls.HoldName(where, name);
            if (hold < 0) continue;
        }
        struct stat seen {};
        if (calls.Look(folder, hidden, seen) == 0 && S_ISREG(seen.st_mode)) {
            struct stat named {};
            const int found = aside ? calls.Look(folder, name, named) : 0;
            if (found == -ENOENT) {
                calls.Rename(folder, hidden, name, false);
            } else if (!aside || (found == 0 && S_ISREG(named.st_mode))) {
                calls.Unlink(folder, hidden);
            }
        }
        if (hold >= 0) calls.Close(hold);
    }
}

}  // namespace

void CallBeforeRename(void (*hook)()) { beforeRename = hook; }

std::string RemoveName(FolderCalls& calls, const FilePlace& place) {
    // An unnamed file goes with its last descriptor; a name that leads elsewhere now (or
    // nowhere) holds nothing of this build; once the file has the user's name it has replaced the
    // old file there, and stays.
    struct stat seen {};
    if (place.written.empty() || place.written == place.name ||
        calls.Look(place.folder, place.written, seen) != 0 || seen.st_dev != place.device ||
        seen.st_ino != place.inode) {
        return {};
    }
    const int error = calls.Unlink(place.folder, place.written);
    return error == 0 ? std::string() : Reason(-error);
}

int MakeBuildFile(FolderCalls& calls, int folder, const struct stat& where, const std::string& name,
                  bool unnamed, FilePlace& place, const std::function<void()>& beforeCreate) {
    const int hold = calls.HoldName(where, NameInHidden(name));
    if (hold == -EADDRINUSE) return kNameInUse;
    // Where no hold can be had (no sockets in a sandbox), the build goes on unguarded: the name
    // still always holds a whole file, only a second build of it at once is not refused. Nothing
    // then tells whose the hidden files are, so none is removed.
    if (hold >= 0) CleanLeftovers(calls, folder, where, name);

    // What has the name now is only looked at, never opened: a pipe cannot hold the window, and
    // nothing is written through a link or into a file with other names.
    struct stat old {};
    int error = calls.Look(folder, name, old);
    if (error == 0) {
        if (S_ISLNK(old.st_mode))
            error = kNameIsLink;
        else if (S_ISDIR(old.st_mode))
            error = -EISDIR;
        else if (!S_ISREG(old.st_mode))
            error = kNameNotFile;
    } else if (error == -ENOENT) {
        error = 0;
    }

    std::string written;
    int fd = error;
    if (fd == 0 && beforeCreate) {
        // Judged only now, with what dead builds left no longer taking room.
        try {
            beforeCreate();
        } catch (...) {
            if (hold >= 0) calls.Close(hold);
            throw;
        }
    }
    try {
        if (fd == 0) fd = unnamed ? calls.CreateUnnamed(folder) : -EOPNOTSUPP;
        if (fd == -EOPNOTSUPP) {
            fd = -EEXIST;
            for (int attempt = 0; fd == -EEXIST && attempt < 16; ++attempt) {
                written = HiddenName(name, Random());
                fd = calls.CreateNamed(folder, written);
            }
        }
    } catch (...) {
        // Stopped while the named file was made, which it may have been all the same: an empty
        // file under the name just drawn is this build's. The calls closed what they had made.
        struct stat made {};
        if (!written.empty() && calls.Look(folder, written, made) == 0 && S_ISREG(made.st_mode) &&
            made.st_size == 0) {
            calls.Unlink(folder, written);
        }
        throw;
    }
    struct stat made {};
    if (fd >= 0 && (error = calls.LookAt(fd, made)) != 0) {
        if (!written.empty()) calls.Unlink(folder, written);
        calls.Close(fd);
        fd = error;
    }
    if (fd < 0) {
        if (hold >= 0) calls.Close(hold);
        return fd;
    }
    place.name = name;
    place.written = std::move(written);
    place.nameLock = hold >= 0 ? hold : -1;
    place.folderDevice = where.st_dev;
    place.folderInode = where.st_ino;
    place.device = made.st_dev;
    place.inode = made.st_ino;
    return fd;
}

namespace {

// The steps of taking the name through the folder calls: the written file is renamed from its
// hidden name, the old one held by an O_PATH descriptor and renamed by its names.
class FolderSteps : public NamingSteps {
public:
    FolderSteps(FolderCalls& calls, FilePlace& place, int fd)
        : calls_(calls), place_(place), fd_(fd) {}

    std::string Ready() override {
        if (!place_.written.empty()) return {};
        int error = -EEXIST;
        for (int attempt = 0; attempt < 16 && error == -EEXIST; ++attempt) {
            // Set first: a build stopped in the link removes what the link may have made.
            place_.written = HiddenName(place_.name, Random());
            error = calls_.Link(fd_, place_.folder, place_.written);
            if (error != 0) place_.written.clear();
        }
        return error == 0 ? std::string()
                          : "it could not be given its name (" + Reason(error) + ")";
    }
    std::string HoldOld(bool& held) override {
        if (calls_.Look(place_.folder, place_.name, old_) == 0) {
            if (S_ISDIR(old_.st_mode)) return "a folder has taken its name during the build";
            held_ = calls_.Hold(place_.folder, place_.name);  // else the rename frees the blocks
        }
        held = held_ >= 0;
        if (beforeRename) beforeRename();
        return {};
    }
    int NameNew(bool replace) override {
        const int error = calls_.Rename(place_.folder, place_.written, place_.name, replace);
        if (error == 0) place_.written = place_.name;
        return error;
    }
    int SetOldAside(const std::string& aside) override {
        return calls_.Rename(place_.folder, place_.name, aside, false);
    }
    int PutOldBack(const std::string& aside) override {
        return calls_.Rename(place_.folder, aside, place_.name, false);
    }
    void DropOld(const std::string& aside) override { calls_.Unlink(place_.folder, aside); }
    std::string AsideName() override { return HiddenName(place_.name, Random(), true); }
    void NotNamed() override {}
    bool HasTheName() override {
        struct stat now {};
        if (calls_.Look(place_.folder, place_.name, now) != 0 || now.st_dev != place_.device ||
            now.st_ino != place_.inode) {
            return false;
        }
        place_.written = place_.name;
        return true;
    }
    // The name is found again from the top once the folder is synced: the caller does it.
    std::string Named() override { return {}; }
    int SyncFolder() override { return calls_.SyncFolder(place_.folder); }
    void LetGoOld(bool replaced) override {
        if (replaced) {
            calls_.LetGo(held_, static_cast<std::int64_t>(old_.st_blocks) * 512);
        } else {
            calls_.Close(held_);
        }
    }

    bool Taken(int error) const override { return error == -EEXIST; }
    // The errors of a file system that renames into a free name but not over a file.
    bool RefusesRenameOver(int error) const override {
        return error == -EEXIST || error == -EPERM || error == -EACCES || error == -EBUSY ||
               error == -EOPNOTSUPP || error == -ENOSYS || error == -EINVAL;
    }
    std::string Reason(int error) const override { return byteloom::Reason(-error); }
    std::string Shown(const std::string& name) const override { return name; }

private:
    FolderCalls& calls_;
    FilePlace& place_;
    int fd_;
    struct stat old_ {};
    int held_ = -1;
};

}  // namespace

std::string GiveName(FolderCalls& calls, FilePlace& place, int fd, bool& named) {
    FolderSteps steps(calls, place, fd);
    return TakeName(steps, named);
}

}  // namespace byteloom
