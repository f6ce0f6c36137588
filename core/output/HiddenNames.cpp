#include "HiddenNames.h"

#include <cstdio>

namespace byteloom {
namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string HiddenName(const std::string& name, std::uint64_t random, bool aside, bool cut) {
    char tail[32];
    std::snprintf(tail, sizeof tail, ".%016llx.%s", static_cast<unsigned long long>(random),
                  aside ? "old" : "part");
    return '.' + (cut ? NameInHidden(name) : name) + tail;
}

bool IsHiddenName(const std::string& hidden, std::string& name, bool& aside) {
    std::size_t end;
    if (hidden.ends_with(".part")) {
        end = hidden.size() - 5;
        aside = false;
    } else if (hidden.ends_with(".old")) {
        end = hidden.size() - 4;
        aside = true;
    } else {
        return false;
    }
    if (hidden.size() < 1 + 1 + 1 + kHexDigits + 4 || hidden[0] != '.' || end < kHexDigits + 3 ||
        hidden[end - kHexDigits - 1] != '.') {
        return false;
    }
    for (std::size_t at = end - kHexDigits; at < end; ++at) {
        if (!IsHex(hidden[at])) return false;
    }
    name = hidden.substr(1, end - kHexDigits - 2);
    return !name.empty();
}

std::string NameInHidden(const std::string& name) { return name.substr(0, kMostNameInHidden); }

}  // namespace byteloom
