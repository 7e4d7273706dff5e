#pragma once
// Start-up and shut-down of the whole engine: the framework's modules first,
// then the engine's, each after the modules it uses. Shut-down runs them in
// reverse. Both run on the main thread, before any window or GPU object
// exists and after the last one is gone.

namespace Tavolin {

void StartModules();
void StopModules();

}  // namespace Tavolin
