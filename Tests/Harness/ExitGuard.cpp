// Linked into every test program: a test that ends the process on its way
// (code under test calling exit) fails the run instead of passing it with
// the tests after it never run. Children of a test (fork, death tests)
// exit as they like.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

pid_t g_owner = 0;
bool g_running = false;
const testing::TestInfo* g_current = nullptr;

void RefuseEarlyExit() {
    if (!g_running || ::getpid() != g_owner) return;
    std::fprintf(stderr, "\nThe test program ended inside %s.%s, before all its tests had run.\n",
                 g_current ? g_current->test_suite_name() : "(no test)", g_current ? g_current->name() : "");
    std::fflush(stderr);
    ::_exit(1);
}

class ExitGuard : public testing::EmptyTestEventListener {
    void OnTestProgramStart(const testing::UnitTest&) override {
        // A death test's re-executed child runs the one statement that is
        // meant to end it.
        if (!GTEST_FLAG_GET(internal_run_death_test).empty()) return;
        g_owner = ::getpid();
        g_running = true;
        std::atexit(&RefuseEarlyExit);
    }
    void OnTestStart(const testing::TestInfo& info) override { g_current = &info; }
    void OnTestEnd(const testing::TestInfo&) override { g_current = nullptr; }
    void OnTestProgramEnd(const testing::UnitTest&) override { g_running = false; }
};

[[maybe_unused]] const bool g_installed = (testing::UnitTest::GetInstance()->listeners().Append(new ExitGuard), true);

}  // namespace
