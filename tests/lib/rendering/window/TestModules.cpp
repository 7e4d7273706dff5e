#include "lib/Tavolin.Modules.h"
#include "support/TestModules.h"

namespace TavolinTest {

// The whole engine; no GPU context is made until a viewport gets a renderer.
void StartTestModules() { Tavolin::StartModules(); }
void StopTestModules() { Tavolin::StopModules(); }

}  // namespace TavolinTest
