#pragma once

#include <cstdint>
#include <string>

namespace modNetworking {

// Asks the desktop shell to "open" file (UTF-8): a folder opens in the file browser. The show
// command goes to the shell unchanged (1: a normal window). Returns the shell's result; above 32
// means the shell took the request.
std::int32_t OpenWithShell(const std::string& file, std::int32_t showCommand);

}  // namespace modNetworking
