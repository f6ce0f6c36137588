#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace byteloom {

// The names a build's file has in its folder before it takes the user's name, and the old file's
// while it waits aside: ".NAME.<16 hex digits>.part" and ".NAME.<16 hex digits>.old". They tell
// the next build of any name in the folder whose they were, so that what a build left when it
// died is cleaned; no name of that shape is the user's, since no build takes one.
inline constexpr std::size_t kHexDigits = 16;
// The dot, the name, the dot, the digits and the longer ending fit the 255 bytes of a name.
inline constexpr std::size_t kMostNameInHidden = 255 - 1 - 1 - kHexDigits - 5;

// The name is cut to kMostNameInHidden bytes where cut is set; else it must already fit.
std::string HiddenName(const std::string& name, std::uint64_t random, bool aside = false,
                       bool cut = true);

// Whether hidden is a name of that shape, giving the name it was for (cut to kMostNameInHidden
// bytes for a long one) and whether it is an old file set aside.
bool IsHiddenName(const std::string& hidden, std::string& name, bool& aside);

// The name as a hidden name holds it: a long one cut short. Builds hold a name by this, so that
// whether a leftover's build still runs can be told for a name of any length.
std::string NameInHidden(const std::string& name);

}  // namespace byteloom
