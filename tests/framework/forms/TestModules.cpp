/*
 * Hands four framework modules, core first and forms last, to one start call, so that a test
 * program can bring them up.
 */
#include "framework/controls3d/Controls3DModule.h"
#include "framework/core/CoreModule.h"
#include "framework/forms/FormsModule.h"
#include "framework/graphics/GraphicsModule.h"
#include "support/TestModules.h"

namespace TavolinTest {

void StartTestModules() {
    Fw::StartModules({Fw::CoreModule::Module, Fw::GraphicsModule::Module, Fw::Controls3DModule::Module,
                      Fw::FormsModule::Module});
}

}  // namespace TavolinTest
