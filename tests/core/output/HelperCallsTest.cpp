// A call made in a short-lived helper process: its answer comes back whole, one cut short by the
// helper's death is known as such, and a helper that does not answer holds the window's events
// no more than a slice at a time and is left behind when the build is stopped.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "HelperCalls_posix.h"

namespace byteloom {
namespace {

struct Stop {};

// Counts the passes of window events; throws at stopAt.
struct CountedPasses : WhileWaiting {
    void Pass() override {
        if (++passes == stopAt) throw Stop{};
    }
    int passes = 0;
    int stopAt = 0;
};

TEST(HelperCalls, AnswerComesBackWholeOrIsKnownCutShort) {
    struct Case {
        const char* what;
        bool dies;  // the helper ends after half of its answer
        int result;
        const char* answer;
    };
    const Case cases[] = {
        {"a whole answer", false, 0, "names\0and more"},
        {"a helper that dies", true, -ECHILD, "names"},
    };
    for (const Case& c : cases) {
        std::string answer;
        const std::string sent("names\0and more", 14);
        const int result = AskHelper(
            [&](int out) {
                Tell(out, sent.data(), 5);
                if (c.dies) ::_exit(1);
                Tell(out, sent.data() + 5, sent.size() - 5);
            },
            answer, nullptr);
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(answer, c.dies ? std::string("names") : sent) << c.what;
    }
}

// A helper held on a pipe only the test can release: the window passes its events while it
// waits, and Exit ends the wait at once, the helper left to end by itself once released.
TEST(HelperCalls, HelperThatDoesNotAnswerKeepsTheWindowAndIsLeftOnExit) {
    int gate[2];
    ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
    CountedPasses passes;
    passes.stopAt = 5;
    std::string answer;
    EXPECT_THROW(AskHelper(
                     [&](int out) {
                         ::close(gate[1]);  // else it would keep itself waiting
                         char byte;
                         while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
                         }
                         Tell(out, "late", 4);
                     },
                     answer, &passes),
                 Stop);
    EXPECT_EQ(passes.passes, 5);
    EXPECT_TRUE(answer.empty());
    ::close(gate[0]);
    ::close(gate[1]);  // the helper goes on, and ends
    // No child is left for this process to wait for.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace byteloom
