/*
 * Gives input tests one call to bring up the framework modules, the controller and its input
 * handlers, and one to take them down. Call StartTestModules before creating forms or controllers,
 * and StopTestModules once they are gone.
 */
#include "framework/controls3d/Controls3DModule.h"
#include "framework/core/CoreModule.h"
#include "framework/forms/FormsModule.h"
#include "framework/graphics/GraphicsModule.h"
#include "framework/rtl/Modules.h"
#include "lib/input/Tavolin.Controller.Input.Keyboard.Linux.h"
#include "lib/input/Tavolin.Controller.Input.Mouse.Linux.h"
#include "lib/input/Tavolin.Controller.Input.h"
#include "lib/rendering/Tavolin.Controller.h"
#include "support/TestModules.h"

namespace TavolinTest {

// The forms and the input controller with the keyboard and mouse handlers.
void StartTestModules() {
    // The list goes from the framework's core up to the keyboard and mouse handlers, with the
    // input controller ahead of both. Each Tavolin entry pairs a name with its Initialize and
    // Finalize functions.
    Fw::StartModules({Fw::CoreModule::Module,
                      Fw::GraphicsModule::Module,
                      Fw::Controls3DModule::Module,
                      Fw::FormsModule::Module,
                      {"Tavolin.Controller", &Tavolin::ControllerModule::Initialize,
                       &Tavolin::ControllerModule::Finalize},
                      {"Tavolin.Controller.Input", &Tavolin::ControllerInput::Initialize,
                       &Tavolin::ControllerInput::Finalize},
                      {"Tavolin.Controller.Input.Keyboard.Linux", &Tavolin::ControllerInputKeyboardLinux::Initialize,
                       &Tavolin::ControllerInputKeyboardLinux::Finalize},
                      {"Tavolin.Controller.Input.Mouse.Linux", &Tavolin::ControllerInputMouseLinux::Initialize,
                       &Tavolin::ControllerInputMouseLinux::Finalize}});
}

// Takes no list, so it depends on the earlier start for what to stop.
void StopTestModules() { Fw::StopModules(); }

}  // namespace TavolinTest
