// The update tests' stubs of the publisher's services speak plain http on
// 127.0.0.1: the setting that permits it holds for the whole program (the
// tests of the address rule unset it for their scope).
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class PlainHttpForLoopbackStubs : public ::testing::Environment {
public:
    void SetUp() override { setenv("TARNWELL_ALLOW_PLAIN_HTTP", "1", 1); }
};

const ::testing::Environment* const kPlainHttp = ::testing::AddGlobalTestEnvironment(new PlainHttpForLoopbackStubs);

}  // namespace
