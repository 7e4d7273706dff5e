#include "framework/rtl/Modules.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/definitions/Tavolin.DefTypes.h"
#include "support/TestModules.h"

namespace TavolinTest {

// The definitions and the assets; texture assets decode into the engine's
// texture bitmap without a GPU.
void StartTestModules() {
    Tavolin::SetTextureBitmapClass(&Tavolin::CreateTextureBitmapOf<Tavolin::TTavolinTextureBitmap>);
    Fw::StartModules({{"Tavolin.DefTypes", &Tavolin::DefTypes::Initialize, &Tavolin::DefTypes::Finalize},
                      {"Tavolin.AssetsManager", &Tavolin::AssetsManager::Initialize,
                       &Tavolin::AssetsManager::Finalize}});
}

void StopTestModules() {
    Fw::StopModules();
    Tavolin::SetTextureBitmapClass(nullptr);
}

}  // namespace TavolinTest
