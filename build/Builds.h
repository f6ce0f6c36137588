#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "BuildWindow.h"
#include "OutputFolder.h"
#include "Size.h"

namespace byteloom {

// The five build commands, one for each button. Each reads the window's two texts, writes its
// file into the output folder and reports through the caption; failures end in an "Error" box.
void BuildOnes(BuildWindow& window);
void BuildZeroes(BuildWindow& window);
void BuildAlternatingOnesAndZeroes(BuildWindow& window);
void BuildRandomCharacters(BuildWindow& window);
void BuildRandomOnesAndZeroes(BuildWindow& window);

// text repeated count times; empty for a count of 0 or less.
std::string RepeatPattern(std::string_view text, std::int32_t count);

// Writes line and its line end as many times as size rounds to (halves to even), moving the
// caption with the progress. Throws BuildFailure, BuildCancelled.
void WriteRepeatedLines(BuildWindow& window, const std::string& line, FixedSize size,
                        const FileInFolder& path);

}  // namespace byteloom
