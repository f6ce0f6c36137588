#pragma once

#include <string>

#include "output/OutputFolder.h"

namespace byteloom {

// The "Error" box texts of an output file that cannot be opened and held. Each throws
// BuildFailure.
[[noreturn]] void CouldNotCreate(const FileInFolder& file, const std::string& reason);
[[noreturn]] void LeadsThroughLink(const FileInFolder& file);
[[noreturn]] void NameIsLink(const FileInFolder& file);
[[noreturn]] void NotRegularFile(const FileInFolder& file);
[[noreturn]] void InUseByAnotherBuild(const FileInFolder& file);

}  // namespace byteloom
