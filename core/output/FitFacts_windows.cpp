#include <windows.h>

#include "FitCheck.h"
#include "Replace_windows.h"

namespace byteloom {

FitFacts FitFactsOf(const std::wstring& path, std::uint64_t bytes, bool oldFile) {
    FitFacts facts;
    facts.bytes = bytes;
    facts.oldFile = oldFile;
    if (bytes == 0) return facts;
    const std::wstring folder = path.substr(0, path.rfind(L'\\') + 1);

    // A new file in a compressed folder is compressed: what is free is no plain bound then.
    const DWORD attributes = ::GetFileAttributesW(folder.c_str());
    std::uint64_t available = 0;
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_COMPRESSED) &&
        BuildCalls().FreeSpace(folder, available) == ERROR_SUCCESS) {
        facts.freeBytes = available;  // after the user's quota
    }

    wchar_t volume[MAX_PATH + 1] = {};
    wchar_t system[MAX_PATH + 1] = {};
    if (::GetVolumePathNameW(folder.c_str(), volume, MAX_PATH) &&
        ::GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH)) {
        const std::wstring name = system;
        if (name == L"FAT" || name == L"FAT32") {
            facts.largestFile = (std::uint64_t{1} << 32) - 1;
            facts.fileSystem = name == L"FAT" ? "FAT" : "FAT32";
        }
    }
    return facts;
}

}  // namespace byteloom
