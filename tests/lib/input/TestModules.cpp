#include "framework/core/CoreModule.h"
#include "framework/rtl/Modules.h"
#include "lib/input/Tavolin.Controller.Input.h"
#include "lib/rendering/Tavolin.Controller.h"
#include "support/TestModules.h"

namespace TavolinTest {

void StartTestModules() {
    Fw::StartModules({Fw::CoreModule::Module,
                      {"Tavolin.Controller", &Tavolin::ControllerModule::Initialize,
                       &Tavolin::ControllerModule::Finalize},
                      {"Tavolin.Controller.Input", &Tavolin::ControllerInput::Initialize,
                       &Tavolin::ControllerInput::Finalize}});
}

void StopTestModules() { Fw::StopModules(); }

}  // namespace TavolinTest
