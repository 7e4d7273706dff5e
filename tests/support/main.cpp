#include <gtest/gtest.h>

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
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new TavolinTest::ModulesEnvironment);
    return RUN_ALL_TESTS();
}
