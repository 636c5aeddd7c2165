#include <apr_general.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// APR is initialised once for the whole test program, as the agent does at module start.
class AprEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (apr_initialize() != APR_SUCCESS) {
            std::abort();
        }
    }
    void TearDown() override { apr_terminate(); }
};

}  // namespace

// The library turns failed allocations into exceptions; tests check that, so the sanitizer
// must let malloc return null instead of aborting.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new AprEnvironment);
    return RUN_ALL_TESTS();
}
