#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Size.h"
#include "builds/BuildWindow.h"
#include "output/OutputFolder.h"

namespace byteloom {

// text repeated count times; empty for a count of 0 or less.
std::string RepeatPattern(std::string_view text, std::int32_t count);

// Writes line and its line end as many times as size rounds to (halves to even), moving the
// caption with the progress. Throws BuildFailure, BuildCancelled.
void WriteRepeatedLines(BuildWindow& window, const std::string& line, FixedSize size,
                        const FileInFolder& path);

}  // namespace byteloom
