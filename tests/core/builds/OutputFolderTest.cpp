#include <gtest/gtest.h>

#include <filesystem>

#include "RecordingWindow.h"
#include "builds/Builds.h"

namespace byteloom {
namespace {

using testing::BuildFolder;
using testing::RecordingWindow;

#ifndef _WIN32
// A builtfiles that cannot be examined is named with the system's reason, not called missing:
// here a link that leads to itself, as a failing disk or a dead mount would give EIO or ENOTCONN.
TEST(OutputFolder, FolderThatCannotBeExaminedNamesTheError) {
    BuildFolder folder;
    std::filesystem::remove(folder.output());
    std::filesystem::create_symlink("builtfiles", folder.output());
    RecordingWindow window;
    window.executableFolder = folder.root();
    BuildOnes(window);
    ASSERT_EQ(window.messages.size(), 1u);
    const std::string& text = window.messages[0].text;
    EXPECT_NE(text.find("cannot be examined: Too many levels of symbolic links."),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("does not exist"), std::string::npos) << text;
    EXPECT_TRUE(std::filesystem::is_symlink(folder.output()));
}
#endif

}  // namespace
}  // namespace byteloom
