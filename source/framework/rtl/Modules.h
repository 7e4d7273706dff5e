#pragma once
// Explicit module start-up and shut-down. Each module offers an Initialize and
// a Finalize function; a layer lists its modules in the order they depend on
// each other, and StartModules runs them in that order. StopModules finalizes
// every started module, last first.

#include <initializer_list>

namespace Fw {

struct TModule {
    const char* Name;
    void (*Initialize)();
    void (*Finalize)();
};

// Starts the modules in order, skipping any already started. When one fails,
// the modules started by this call are finalized again and the error goes on.
void StartModules(std::initializer_list<TModule> modules);

// Finalizes every started module in reverse order.
void StopModules();

bool ModuleStarted(const char* name);

}  // namespace Fw
