#include "framework/rtl/Modules.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.DefTypes.h"
#include "support/TestModules.h"

namespace TavolinTest {

// The definitions and the texture assets a source stores its pictures in;
// the GPU context comes from the fixtures.
void StartTestModules() {
    Fw::StartModules({{"Tavolin.DefTypes", &Tavolin::DefTypes::Initialize, &Tavolin::DefTypes::Finalize},
                      {"Tavolin.AssetsManager", &Tavolin::AssetsManager::Initialize,
                       &Tavolin::AssetsManager::Finalize}});
}

void StopTestModules() { Fw::StopModules(); }

}  // namespace TavolinTest
