#include "frmMainCommands.h"

#include "builds/Builds.h"
#include "modNetworking.h"

namespace byteloom::form {
namespace {

using BuildCommand = void (*)(BuildWindow&);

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

}  // namespace

bool Commands::Click(Command command) {
    if (command == Command::Exit) return true;
    if (command == Command::ShowFiles) {
        const std::string folder = OutputFolderText(window_.ExecutableFolder());
        modNetworking::OpenWithShell(folder, 1);  // the shell shows its own signs of failure
        return false;
    }
    const BuildCommand build = BuildOf(command);
    if (!build || building_) return false;
    building_ = true;
    build(window_);
    building_ = false;
    return closing_;
}

bool Commands::CloseRequested() {
    if (!building_) return true;
    closing_ = true;
    return false;
}

}  // namespace byteloom::form
