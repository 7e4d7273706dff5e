/*
 * Starts and stops the framework and input library modules that the input tests run on. The
 * framework's modules come as ready entries, the library's as a name with its Initialize and
 * Finalize functions.
 */
#include "framework/controls3d/Controls3DModule.h"
#include "framework/core/CoreModule.h"
#include "framework/graphics/GraphicsModule.h"
#include "framework/rtl/Modules.h"
#include "lib/input/Tavolin.Controller.Input.TriggerPoints.h"
#include "lib/input/Tavolin.Controller.Input.h"
#include "lib/rendering/Tavolin.Controller.h"
#include "support/TestModules.h"

namespace TavolinTest {

// The device handler classes are registered by the tests that use them.
void StartTestModules() {
    // The list goes from the framework's core up to the trigger points; keep a module behind those
    // it builds on.
    Fw::StartModules({Fw::CoreModule::Module,
                      Fw::GraphicsModule::Module,
                      Fw::Controls3DModule::Module,
                      {"Tavolin.Controller", &Tavolin::ControllerModule::Initialize,
                       &Tavolin::ControllerModule::Finalize},
                      {"Tavolin.Controller.Input", &Tavolin::ControllerInput::Initialize,
                       &Tavolin::ControllerInput::Finalize},
                      {"Tavolin.Controller.Input.TriggerPoints", &Tavolin::ControllerInputTriggerPoints::Initialize,
                       &Tavolin::ControllerInputTriggerPoints::Finalize}});
}

void StopTestModules() { Fw::StopModules(); }

}  // namespace TavolinTest
