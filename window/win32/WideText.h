#pragma once

#include <string>
#include <string_view>

// The window's texts cross the build interface as UTF-8 and the Win32 API as UTF-16.
namespace byteloom::win32 {

std::wstring Wide(std::string_view utf8);
std::string Utf8(std::wstring_view wide);

}  // namespace byteloom::win32
