#include <gtest/gtest.h>

#include <filesystem>

#include "modNetworking.h"

namespace {

// The shell refuses a folder that is not there, and says so only through its result: no
// window opens.
TEST(OpenWithShell, MissingFolderReturnsTheShellsFailure) {
    std::filesystem::path missing =
        std::filesystem::temp_directory_path() / "byteloom-no-such-folder" / "builtfiles" / "";
    ASSERT_FALSE(std::filesystem::exists(missing));
    const std::int32_t result = modNetworking::OpenWithShell(missing.make_preferred().string(), 1);
    EXPECT_LE(result, 32);
    EXPECT_GE(result, 0);
}

}  // namespace
