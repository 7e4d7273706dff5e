/*
 * Starts the framework's modules with Tavolin.DefTypes as the one entry, and stops them again on
 * request.
 */
#include "framework/rtl/Modules.h"
#include "lib/definitions/Tavolin.DefTypes.h"
#include "support/TestModules.h"

namespace TavolinTest {

void StartTestModules() {
    Fw::StartModules({{"Tavolin.DefTypes", &Tavolin::DefTypes::Initialize, &Tavolin::DefTypes::Finalize}});
}

void StopTestModules() { Fw::StopModules(); }

}  // namespace TavolinTest
