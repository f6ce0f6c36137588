/*
 * Runs what a click asks for and decides when the window may close. Click returns only after its
 * build has ended, and calls that arrive meanwhile find building_ set: another build is refused,
 * while CloseRequested and SessionEnds set closing_. The outer Click then returns closing_, which
 * tells the face to carry out the close that was put off.
 */
#include "frmMainCommands.h"

#include <string>

#include "builds/Builds.h"
#include "builds/RunningBuild.h"
#include "modNetworking.h"

namespace byteloom::form {
namespace {

using BuildCommand = void (*)(BuildWindow&);

// Null stands for a command that builds nothing, and Click then does nothing. With no default
// case, a compiler that warns of unhandled enumerators points here when Command grows.
BuildCommand BuildOf(Command command) {
    switch (command) {
        case Command::RandomCharacters:
            return BuildRandomCharacters;
        case Command::Zeroes:
            return BuildZeroes;
        case Command::Ones:
            return BuildOnes;
        case Command::RandomOnesAndZeroes:
            return BuildRandomOnesAndZeroes;
        case Command::AlternatingOnesAndZeroes:
            return BuildAlternatingOnesAndZeroes;
        case Command::None:
        case Command::ShowFiles:
        case Command::Exit:
            break;
    }
    return nullptr;
}

// Why the shell did not open the folder, from its result (the Windows shell's codes, which the
// Linux opener also uses).
std::string ShellFailure(std::int32_t result) {
    switch (result) {
        case 2:  // ERROR_FILE_NOT_FOUND
        case 3:  // ERROR_PATH_NOT_FOUND
            return "it does not exist";
        case 5:  // SE_ERR_ACCESSDENIED
            return "access is denied";
        case 0:
        case 8:  // SE_ERR_OOM
            return "the system is out of memory or resources";
        case 26:  // SE_ERR_SHARE
            return "it is in use";
        case 27:  // SE_ERR_ASSOCINCOMPLETE
        case 31:  // SE_ERR_NOASSOC
            return "nothing could open it";
        case 28:  // SE_ERR_DDETIMEOUT
            return "it did not answer in time (its storage may have stopped)";
        case 29:  // SE_ERR_DDEFAIL
        case 30:  // SE_ERR_DDEBUSY
            return "the desktop shell did not take the request";
        case 32:  // SE_ERR_DLLNOTFOUND
            return "a part of the desktop shell is missing";
        // An unlisted result keeps its number in the message: 11 ends in "failed with code 11".
        default:
            return "the desktop shell failed with code " + std::to_string(result);
    }
}

}  // namespace

bool Commands::Click(Command command) {
    if (command == Command::Exit) return true;
    if (command == Command::ShowFiles) {
        const std::string folder = OutputFolderText(window_.ExecutableFolder());
        // Without a word the user could not tell a folder that failed to open from a slow one.
        const auto report = [&window = window_, folder](std::int32_t result) {
            window.ShowMessage(
                "Could not open the folder \"" + folder + "\": " + ShellFailure(result) + ".",
                "Error");
        };
        // With shellEvents_ the answer may come after Click has returned, so report holds its own
        // copy of the folder. It holds the window by reference, so the window must still exist
        // then.
        const std::int32_t result =
            shellEvents_ ? modNetworking::OpenWithShell(folder, 1, *shellEvents_, report)
                         : modNetworking::OpenWithShell(folder, 1);
        // As with ShellExecute, results above 32 mean success: 33 stays silent, 2 is reported.
        if (result <= 32) report(result);
        return false;
    }
    const BuildCommand build = BuildOf(command);
    if (!build || building_) return false;
    building_ = true;
    struct Ended {  // also when the build throws
        bool& building;
        ~Ended() { building = false; }
    } ended{building_};
    build(window_);
    return closing_;
}

bool Commands::CloseRequested() {
    if (!building_) return true;
    closing_ = true;
    return false;
}

// The open file decides, not building_, so a build without one does not hold up the session.
bool Commands::SessionMayEnd() const { return !BuildFileOpen(); }

// closing_ is set only for a running build; left set without one, it would make the next build's
// click close the window.
void Commands::SessionEnds() {
    if (building_) closing_ = true;
    RemoveBuildFileNow();
}

}  // namespace byteloom::form
