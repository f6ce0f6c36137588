#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "BuiltSoFar.h"
#include "RecordingWindow.h"
#include "builds/Builds.h"

namespace byteloom {
namespace {

using testing::BeingBuiltOrThere;
using testing::BuildFolder;
using testing::RecordingWindow;

using Command = void (*)(BuildWindow&);

// Whatever the library throws in the middle of a build ends that build like any failure: its
// half file goes, the caption returns to "Byteloom" and the Error box says what happened.
// Nothing leaves the build for the window's event loop, which would end the program without
// removing the file.
TEST(BuildExceptions, AnyStandardExceptionIsReportedAndTheFileRemoved) {
    struct Thrown {
        const char* name;
        void (*raise)();
        const char* told;  // a part of the Error box's text
    };
    const Thrown thrown[] = {
        {"system_error",
         [] { throw std::system_error(std::make_error_code(std::errc::io_error), "poll"); },
         "poll"},
        {"length_error", [] { throw std::length_error("basic_string::_M_create"); },
         "basic_string::_M_create"},
        {"bad_alloc", [] { throw std::bad_alloc(); }, "ran out of memory"},
    };
    const Command builds[] = {BuildOnes, BuildZeroes, BuildAlternatingOnesAndZeroes,
                              BuildRandomCharacters, BuildRandomOnesAndZeroes};
    for (const Thrown& t : thrown) {
        for (std::size_t b = 0; b < std::size(builds); ++b) {
            SCOPED_TRACE(std::string(t.name) + ", build " + std::to_string(b));
            BuildFolder folder;
            RecordingWindow window;
            window.executableFolder = folder.root();
            window.fileSize = "50";
            bool wasOpen = false;
            window.onEvents = [&](int pass) {
                if (pass == 4) {
                    wasOpen = BeingBuiltOrThere(folder.output() / "output.txt");
                    t.raise();
                }
                return true;
            };
            EXPECT_NO_THROW(builds[b](window));
            EXPECT_TRUE(wasOpen);
            EXPECT_FALSE(BeingBuiltOrThere(folder.output() / "output.txt"));
            ASSERT_EQ(window.messages.size(), 1u);
            EXPECT_EQ(window.messages[0].title, "Error");
            EXPECT_NE(window.messages[0].text.find(t.told), std::string::npos)
                << window.messages[0].text;
            EXPECT_EQ(window.captions.back(), "Byteloom");
        }
    }
}

}  // namespace
}  // namespace byteloom
