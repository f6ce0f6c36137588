#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "RecordingWindow.h"
#include "builds/Builds.h"

namespace byteloom {
namespace {

using testing::BuildFolder;
using testing::RecordingWindow;

struct NameCase {
    const char* name;
    const char* refusal;  // a part of the Error box's text; null: the file is built
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.name << '"'; }

// A name is checked before anything is opened: a refused one leaves the folder empty and the
// box says why.
class NameCheck : public ::testing::TestWithParam<NameCase> {
protected:
    NameCheck() {
        window.executableFolder = folder.root();
        window.fileSize = "1";
    }
    BuildFolder folder;
    RecordingWindow window;
};

TEST_P(NameCheck, RefusesTheNameBeforeOpeningOrBuildsIt) {
    const NameCase& c = GetParam();
    window.filename = c.name;
    BuildOnes(window);
    if (!c.refusal) {
        EXPECT_TRUE(window.messages.empty());
        EXPECT_EQ(window.captions.back(), "File Built.");
        return;
    }
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_EQ(window.messages[0].title, "Error");
    EXPECT_NE(window.messages[0].text.find(c.refusal), std::string::npos)
        << window.messages[0].text;
    EXPECT_TRUE(std::filesystem::is_empty(folder.output()));
    EXPECT_EQ(window.captions, std::vector<std::string>{"Byteloom"});
}

// Half of a UTF-16 pair comes from the Windows face as its own three bytes (ED A0..BF ..);
// the position counts characters, not bytes.
INSTANTIATE_TEST_SUITE_P(
    Text, NameCheck,
    ::testing::Values(NameCase{"a\xed\xa0\x80.txt", "not valid text at character 2 "},
                      NameCase{"\xc3\xa9t\xc3\xa9\xed\xbf\xbf", "not valid text at character 4 "},
                      NameCase{"\xf0\x9f\x98\x80\xed\xb0\x80", "not valid text at character 2 "},
                      NameCase{"x\xff", "not valid text at character 2 "},
                      NameCase{"x\xc0\xaf", "not valid text at character 2 "},  // overlong "/"
                      NameCase{"x\xe2\x82", "not valid text at character 2 "},  // cut short
                      NameCase{"x\xf4\x90\x80\x80",
                               "not valid text at character 2 "},  // beyond U+10FFFF
                      NameCase{"gr\xc3\xb6\xc3\x9f"
                               "e \xe6\xbc\xa2\xf0\x9f\x98\x80.txt",
                               nullptr}));

// A name a build gives its file while it builds it would be removed by a later build as a dead
// build's leftover: the user's own file of that form is refused before it is made. Names close to
// the form are built.
constexpr char kBuildsOwn[] = "has the form of the names Byteloom gives files";
INSTANTIATE_TEST_SUITE_P(BuildsOwnNames, NameCheck,
                         ::testing::Values(NameCase{".notes.0123456789abcdef.part", kBuildsOwn},
                                           NameCase{".output.txt.ffffffffffffffff.old", kBuildsOwn},
                                           NameCase{"sub/.a.0000000000000000.part", kBuildsOwn},
                                           NameCase{".notes.0123456789ABCDEF.part", nullptr},
                                           NameCase{".notes.0123456789abcde.part", nullptr},
                                           NameCase{"notes.0123456789abcdef.part", nullptr},
                                           NameCase{".notes.0123456789abcdef.part.txt", nullptr}));

#ifdef _WIN32
constexpr char kDevice[] = "is not a regular file";
// Windows opens a device for these names in any folder and with any extension.
INSTANTIATE_TEST_SUITE_P(DeviceNames, NameCheck,
                         ::testing::Values(NameCase{"CON", kDevice}, NameCase{"con.txt", kDevice},
                                           NameCase{"Con .tar.gz", kDevice},
                                           NameCase{"PRN", kDevice}, NameCase{"aux.log", kDevice},
                                           NameCase{"NUL", kDevice}, NameCase{"COM1", kDevice},
                                           NameCase{"com9.txt", kDevice}, NameCase{"LPT1", kDevice},
                                           NameCase{"LPT9", kDevice}, NameCase{"CONIN$", kDevice},
                                           NameCase{"conout$.txt", kDevice},
                                           NameCase{"sub\\NUL", kDevice},
                                           NameCase{"CONSOLE.txt", nullptr},
                                           NameCase{"COM10", nullptr}, NameCase{"xCON", nullptr},
                                           NameCase{"LPT.txt", nullptr}));
#else
// Elsewhere they are names like any other.
INSTANTIATE_TEST_SUITE_P(DeviceNames, NameCheck,
                         ::testing::Values(NameCase{"CON", nullptr}, NameCase{"nul.txt", nullptr},
                                           NameCase{"COM1", nullptr}));
#endif

}  // namespace
}  // namespace byteloom
