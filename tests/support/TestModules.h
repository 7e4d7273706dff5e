#pragma once
// A test program names the modules it needs by defining these two functions
// (usually calling a layer's StartModules/StopModules). The shared main has
// weak empty versions for programs that need none.

namespace TavolinTest {
void StartTestModules();
void StopTestModules();
}  // namespace TavolinTest
