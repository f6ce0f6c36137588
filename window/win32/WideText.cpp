#include "WideText.h"

#include <windows.h>

namespace byteloom::win32 {

std::wstring Wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string Utf8(std::wstring_view wide) {
    // By hand rather than through the system, which would make half of a UTF-16 pair (a name
    // pasted from somewhere) into U+FFFD: it keeps its own three bytes, which are not valid
    // UTF-8, so that a build can refuse the name instead of writing a file of another name.
    std::string utf8;
    utf8.reserve(wide.size());
    const auto put = [&](unsigned value) { utf8 += static_cast<char>(value); };
    for (std::size_t k = 0; k < wide.size(); ++k) {
        unsigned code = static_cast<unsigned>(wide[k]);
        if (code >= 0xD800 && code <= 0xDBFF && k + 1 < wide.size()) {
            const unsigned next = static_cast<unsigned>(wide[k + 1]);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
                ++k;
            }
        }
        if (code < 0x80) {
            put(code);
        } else if (code < 0x800) {
            put(0xC0 | (code >> 6));
            put(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            put(0xE0 | (code >> 12));
            put(0x80 | ((code >> 6) & 0x3F));
            put(0x80 | (code & 0x3F));
        } else {
            put(0xF0 | (code >> 18));
            put(0x80 | ((code >> 12) & 0x3F));
            put(0x80 | ((code >> 6) & 0x3F));
            put(0x80 | (code & 0x3F));
        }
    }
    return utf8;
}

}  // namespace byteloom::win32
