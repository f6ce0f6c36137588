#include "Replace.h"

namespace byteloom {
namespace {

// The new file takes the free name with the old one aside, never leaving the name without a file
// that stays: the old one waits aside until the new one has the name, also when the build is
// stopped between the steps. 0, or the error of the step that failed, with stranded set where
// the old file could not come back either.
int InSteps(NamingSteps& steps, std::string& stranded) {
    std::string aside;
    int moved = 0;
    try {
        for (int attempt = 0; attempt < 16; ++attempt) {
            aside = steps.AsideName();
            moved = steps.SetOldAside(aside);
            if (!steps.Taken(moved)) break;
        }
        if (moved != 0) return moved;
        if (const int named = steps.NameNew(false)) {
            if (steps.PutOldBack(aside) != 0) stranded = aside;
            return named;
        }
    } catch (...) {
        // Stopped in a step, which may have been made all the same.
        if (steps.HasTheName()) {
            steps.DropOld(aside);
        } else if (!aside.empty()) {
            steps.PutOldBack(aside);
        }
        throw;
    }
    steps.DropOld(aside);  // else the next build removes it
    return 0;
}

}  // namespace

std::string TakeName(NamingSteps& steps, bool& named) {
    named = false;
    if (std::string why = steps.Ready(); !why.empty()) return why;
    bool held = false;
    if (std::string why = steps.HoldOld(held); !why.empty()) {
        steps.NotNamed();
        return why;
    }
    int error = steps.NameNew(true);
    std::string stranded;
    if (error != 0 && held && steps.RefusesRenameOver(error)) error = InSteps(steps, stranded);
    if (error != 0) {
        steps.NotNamed();
        if (held) steps.LetGoOld(false);
        std::string why = "it could not be given its name (" + steps.Reason(error) + ")";
        if (!stranded.empty()) {
            why += "; the old file could not be put back either: it is kept as \"" +
                   steps.Shown(stranded) + "\", and the next build of the name puts it back";
        }
        return why;
    }

    // The file has the name now, in place of the old one, and keeps it: what fails from here on
    // is only told, the first failure alone.
    named = true;
    std::string told = steps.Named();
    error = steps.SyncFolder();
    if (error != 0 && told.empty()) {
        told = "its folder could not be written to the disk (" + steps.Reason(error) + ")";
    }
    if (held) steps.LetGoOld(true);
    return told;
}

}  // namespace byteloom
