#pragma once
// Shared libraries loaded at run time.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace Fw {

// A loaded library; 0 is no library.
using HMODULE = std::uintptr_t;

// Loads the library at the given path: a name registered as an in-process
// module (compared without regard to case) first, else the system's library
// (a bare name searches the system's folders); 0 when it cannot be loaded.
// Each load is counted.
HMODULE LoadLibrary(const std::string& path);
// The exported symbol's address, or null.
void* GetProcAddress(HMODULE module, const char* name);
// Drops one load; true on success.
bool FreeLibrary(HMODULE module);
// The system's text for the last failed load, or "".
std::string GetLoadLibraryError();

// A library the process itself provides, found by LoadLibrary under its name.
struct TInProcessModule {
    std::string Name;
    // Exported names and their addresses.
    std::map<std::string, void*> Symbols;
    // Run at the first load (false fails the load) and at the last unload.
    std::function<bool()> OnLoad;
    std::function<void()> OnUnload;
};
// Registers the module (replacing one of the same name for later loads).
void RegisterInProcessModule(TInProcessModule AModule);
// Takes the module away from later loads; handles still loaded stay valid
// until freed.
void UnregisterInProcessModule(const std::string& AName);
// Whether a module of that name is registered.
bool InProcessModuleRegistered(const std::string& AName);

}  // namespace Fw
