#pragma once
// Shared libraries loaded at run time.

#include <cstdint>
#include <string>

namespace Fw {

// A loaded library; 0 is no library.
using HMODULE = std::uintptr_t;

// Loads the library at the given path (a bare name searches the system's
// folders); 0 when it cannot be loaded. Each load is counted by the system.
HMODULE LoadLibrary(const std::string& path);
// The exported symbol's address, or null.
void* GetProcAddress(HMODULE module, const char* name);
// Drops one load; true on success.
bool FreeLibrary(HMODULE module);
// The system's text for the last failed load, or "".
std::string GetLoadLibraryError();

}  // namespace Fw
