#pragma once

#include <string>

namespace byteloom {

// The steps by which a written file takes the user's name, each system's own calls: what the
// order in TakeName is made of. Errors are the system's own numbers, 0 for none.
class NamingSteps {
public:
    virtual ~NamingSteps() = default;

    // Makes the written file ready to take the name; empty, or why it cannot (then nothing is
    // left to undo).
    virtual std::string Ready() = 0;
    // Holds the old file under the name, if there is one (held tells), so that it lives on whole
    // whatever the rename does; empty, or why the name cannot be taken from it.
    virtual std::string HoldOld(bool& held) = 0;
    // The written file takes the name: over what has it, or only where it is free.
    virtual int NameNew(bool replace) = 0;
    // The held old file moves to the hidden name aside, and back to the name; only where free.
    virtual int SetOldAside(const std::string& aside) = 0;
    virtual int PutOldBack(const std::string& aside) = 0;
    // The old file, aside once the new one has the name, goes.
    virtual void DropOld(const std::string& aside) = 0;
    // A name to set the old file aside under, a new one at each call.
    virtual std::string AsideName() = 0;
    // Undoes Ready, once the file cannot take the name.
    virtual void NotNamed() = 0;
    // Whether the name leads to the written file now, after a step that was stopped; where it
    // does, the file counts as named from then on.
    virtual bool HasTheName() = 0;
    // What the file still needs once it has the name; empty, or the first thing that went wrong.
    virtual std::string Named() = 0;
    // Puts the folder's names on the disk.
    virtual int SyncFolder() = 0;
    // Lets the held old file go: replaced, or still under its name.
    virtual void LetGoOld(bool replaced) = 0;

    // The system's errors: a name that is taken, a rename over a file that the file system
    // refuses (though it renames into a free name), and the user's words for one.
    virtual bool Taken(int error) const = 0;
    virtual bool RefusesRenameOver(int error) const = 0;
    virtual std::string Reason(int error) const = 0;
    // How a name beside the file is shown to the user.
    virtual std::string Shown(const std::string& name) const = 0;
};

// Gives the written file, whose data is on the disk, the name, and puts the name on the disk:
//   1. the file is made ready (given a hidden name, or its mark of deletion cleared);
//   2. the old file under the name, if any, is held, so that it lives on whole whatever the
//      rename does and no rename frees its blocks on the window's thread;
//   3. the file is renamed over the name in one step, so the name always holds a whole file, old
//      or new, whatever fails or stops the build. A file system that refuses to rename over a
//      file gets the same in steps: the old file moves aside under a hidden name, the new one
//      takes the free name, and the old one goes; if the new one cannot take the name, the old
//      one comes back; stopped between the steps, the old one comes back unless the new one has
//      the name;
//   4. what the file needs once it has the name (shown like other files, found again);
//   5. the folder is synced, so that the name survives a power cut; only then is it built;
//   6. the held old file is let go, where freeing its blocks costs the window nothing.
// Empty when the file has the name on the disk; else why not, with named telling whether the
// file has the name nonetheless (and so must be kept, in place of the old one).
std::string TakeName(NamingSteps& steps, bool& named);

}  // namespace byteloom
