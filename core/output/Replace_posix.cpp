#include "Replace_posix.h"

#include <cerrno>
#include <random>
#include <system_error>

// How a build's file takes its name. The new file is written without a name (O_TMPFILE) in the
// folder of its name, or where the file system makes no such files under a hidden name beside it,
// and its data is on the disk before it is named. Then:
//   1. an unnamed file is linked under a hidden name in the same folder;
//   2. the old file under the user's name, if any, is held open, so that the rename frees none of
//      its blocks (on ext4 that costs a third of a second for 512 MiB, inside the rename);
//   3. the hidden name is renamed over the user's name: one atomic step, so the name always holds
//      a whole file, old or new, whatever fails or kills the process;
//   4. the folder is synced, so that the name survives a power cut, and only then is the file
//      built;
//   5. the held old file is dropped where freeing its blocks costs the window nothing.
// A file system that refuses to rename over a file gets the same in small steps: the old file
// moves aside under a hidden name, the new one takes the free name, and the old one goes; if the
// new one cannot take the name, the old one comes back. A hidden name tells the next build of
// any name in the folder whose it was; one whose build no longer runs (its name's hold is free) is
// removed, and an old file set aside is put back if its name is empty.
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

// Whether the name leads to the written file now.
bool HasTheName(FolderCalls& calls, const FilePlace& place) {
    struct stat now {};
    return calls.Look(place.folder, place.name, now) == 0 && now.st_dev == place.device &&
           now.st_ino == place.inode;
}

// Puts the new file under the name where the file system refuses to rename over the old one,
// never leaving the name without a file that stays: the old one waits aside until the new one
// has the name, also when the build is stopped between the steps.
int ReplaceInSteps(FolderCalls& calls, FilePlace& place, std::string& stranded) {
    std::string aside;
    int moved = -EEXIST;
    try {
        for (int attempt = 0; attempt < 16 && moved == -EEXIST; ++attempt) {
            aside = HiddenName(place.name, Random(), true);
            moved = calls.Rename(place.folder, place.name, aside, false);
        }
        if (moved != 0) return moved;
        const int named = calls.Rename(place.folder, place.written, place.name, false);
        if (named != 0) {
            if (calls.Rename(place.folder, aside, place.name, false) != 0) stranded = aside;
            return named;
        }
    } catch (...) {
        // Stopped in a step, which may have been made all the same.
        if (HasTheName(calls, place)) {
            place.written = place.name;
            calls.Unlink(place.folder, aside);
        } else if (!aside.empty()) {
            calls.Rename(place.folder, aside, place.name, false);
        }
        throw;
    }
    calls.Unlink(place.folder, aside);  // else the next build removes it
    return 0;
}

// The errors of a file system that renames into a free name but not over a file.
bool RefusesRenameOver(int error) {
    return error == -EEXIST || error == -EPERM || error == -EACCES || error == -EBUSY ||
           error == -EOPNOTSUPP || error == -ENOSYS || error == -EINVAL;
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

std::string GiveName(FolderCalls& calls, FilePlace& place, int fd, bool& named) {
    named = false;
    int error = 0;
    if (place.written.empty()) {
        error = -EEXIST;
        for (int attempt = 0; attempt < 16 && error == -EEXIST; ++attempt) {
            // Set first: a build stopped in the link removes what the link may have made.
            place.written = HiddenName(place.name, Random());
            if ((error = calls.Link(fd, place.folder, place.written)) != 0) place.written.clear();
        }
        if (error != 0) return "it could not be given its name (" + Reason(-error) + ")";
    }

    struct stat old {};
    int held = -1;
    if (calls.Look(place.folder, place.name, old) == 0) {
        if (S_ISDIR(old.st_mode)) return "a folder has taken its name during the build";
        held = calls.Hold(place.folder, place.name);  // without it the rename frees the blocks
    }
    if (beforeRename) beforeRename();
    error = calls.Rename(place.folder, place.written, place.name, true);
    std::string stranded;
    if (error != 0 && held >= 0 && RefusesRenameOver(error)) {
        error = ReplaceInSteps(calls, place, stranded);
    }
    if (error != 0) {
        if (held >= 0) calls.Close(held);
        std::string why = "it could not be given its name (" + Reason(-error) + ")";
        if (!stranded.empty()) {
            why += "; the old file could not be put back either: it is \"" + stranded +
                   "\" in the same folder until the next build of that name puts it back";
        }
        return why;
    }
    place.written = place.name;
    named = true;

    error = calls.SyncFolder(place.folder);
    if (held >= 0) calls.LetGo(held, static_cast<std::int64_t>(old.st_blocks) * 512);
    if (error != 0) return "its folder could not be written to the disk (" + Reason(-error) + ")";
    return {};
}

}  // namespace byteloom
