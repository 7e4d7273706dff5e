/*
 * Brings up and takes down the modules that the audio tests run on. The framework's modules head
 * the list, followed by the controller input types, the audio module and the input audio manager.
 * StartTestModules has to run before a test uses any of them.
 */
#include "framework/controls3d/Controls3DModule.h"
#include "framework/core/CoreModule.h"
#include "framework/forms/FormsModule.h"
#include "framework/graphics/GraphicsModule.h"
#include "framework/rtl/Modules.h"
#include "lib/audio/Tavolin.Audio.FMOD.h"
#include "lib/audio/Tavolin.Controller.Input.AudioManager.h"
#include "lib/input/Tavolin.Controller.Input.Types.h"
#include "support/TestModules.h"

namespace TavolinTest {

void StartTestModules() {
    // The last three entries are spelt out as a name with its initialize and finalize functions.
    Fw::StartModules({Fw::CoreModule::Module, Fw::GraphicsModule::Module, Fw::Controls3DModule::Module,
                      Fw::FormsModule::Module,
                      {"Tavolin.Controller.Input.Types", &Tavolin::ControllerInputTypes::Initialize,
                       &Tavolin::ControllerInputTypes::Finalize},
                      {"Tavolin.Audio.FMOD", &Tavolin::Audio::FMOD::AudioFMOD::Initialize,
                       &Tavolin::Audio::FMOD::AudioFMOD::Finalize},
                      {"Tavolin.Controller.Input.AudioManager", &Tavolin::ControllerInputAudioManager::Initialize,
                       &Tavolin::ControllerInputAudioManager::Finalize}});
}

void StopTestModules() { Fw::StopModules(); }

}  // namespace TavolinTest
