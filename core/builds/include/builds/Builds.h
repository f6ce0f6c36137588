#pragma once

#include <filesystem>
#include <string>

#include "builds/BuildWindow.h"

namespace byteloom {

// The five build commands, one for each button. Each reads the window's two texts, writes its
// file into the output folder and reports through the caption; failures end in an "Error" box.
void BuildOnes(BuildWindow& window);
void BuildZeroes(BuildWindow& window);
void BuildAlternatingOnesAndZeroes(BuildWindow& window);
void BuildRandomCharacters(BuildWindow& window);
void BuildRandomOnesAndZeroes(BuildWindow& window);

// The folder the builds write into, as the user is shown it: the program's folder, then
// "builtfiles" and a closing separator.
std::string OutputFolderText(const std::filesystem::path& executableFolder);

}  // namespace byteloom
