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
    // With no session bus named, the D-Bus library that SDL asks (for game
    // pads, among others) forks to start one; a child forked from this
    // process of many threads may block for good before it runs anything, and
    // the pad thread with it. The tests need no bus.
    if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus == nullptr || *bus == '\0')
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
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
