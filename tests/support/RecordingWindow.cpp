/*
 * Creates a randomly named folder tree under the system's temporary directory and deletes it
 * afterwards, dropping removal errors because a destructor must not throw.
 */
#include "RecordingWindow.h"

#include <random>

namespace byteloom::testing {

BuildFolder::BuildFolder() {
    std::random_device entropy;
    root_ = std::filesystem::temp_directory_path() /
            ("byteloom-test-" + std::to_string(entropy()) + std::to_string(entropy()));
    std::filesystem::create_directories(root_ / "builtfiles");
}

BuildFolder::~BuildFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

}  // namespace byteloom::testing
