#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "framework/rtl/Modules.h"
#include "support/TestModules.h"

namespace TavolinTest {

__attribute__((weak)) void StartTestModules() {}
__attribute__((weak)) void StopTestModules() { Fw::StopModules(); }

namespace {

class ModulesEnvironment : public testing::Environment {
public:
    void SetUp() override { StartTestModules(); }
    void TearDown() override { StopTestModules(); }
};

}  // namespace
}  // namespace TavolinTest

int main(int argc, char** argv) {
    // testing::TempDir() answers a folder of this process's own (unless the
    // caller chose one), removed at the end: tests that write fixed names
    // there leave nothing behind in the temp folder.
    std::filesystem::path scratch;
    const char* chosen = std::getenv("TEST_TMPDIR");
    if (chosen == nullptr || *chosen == '\0') {
        std::error_code error;
        scratch = std::filesystem::temp_directory_path(error) / ("tavolin-test-" + std::to_string(::getpid()));
        if (!error && std::filesystem::create_directories(scratch, error))
            ::setenv("TEST_TMPDIR", scratch.c_str(), 1);
        else
            scratch.clear();
    }
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new TavolinTest::ModulesEnvironment);
    const int result = RUN_ALL_TESTS();
    if (!scratch.empty()) {
        std::error_code error;
        std::filesystem::remove_all(scratch, error);
    }
    return result;
}
