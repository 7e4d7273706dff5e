#pragma once
// Loading the audio library and the process-wide table of its entry points.
// Callers reach an entry point through FMOD_API(name): the bound function with
// the library's C signature, or an exception "FMOD: entry point %s is not
// bound" when the slot is empty.

#include <string>

#include "framework/rtl/DynLibs.h"
#include "platform/audio/fmod.h"

namespace Tavolin::Audio::FMOD::Lib {

// One value per entry point, in binding order.
enum class TFMODEntry : int {
#define FMOD_ENTRY(name) name,
#include "platform/audio/FMODEntryPoints.inc"
#undef FMOD_ENTRY
    Count
};

constexpr int FMODEntryCount = static_cast<int>(TFMODEntry::Count);

// The name of an entry point.
const char* FMODEntryName(TFMODEntry AEntry);
// The slot's address, or null while it is empty.
void* FMODEntryAddress(TFMODEntry AEntry);
bool FMODEntryBound(TFMODEntry AEntry);
// The slot's address; raises "FMOD: entry point %s is not bound" when empty.
void* FMODRequireEntry(TFMODEntry AEntry);

// Puts another function into a bound slot and returns the one it held (test
// programs count calls through it).
void* FMODReplaceEntry(TFMODEntry AEntry, void* AAddress);

// Loads "fmodL64.so" (with the library's log) or "fmod64.so" from the
// program's folder and binds the table. Loads are counted. Without the file
// in the program's folder, the first one found in the folders the dynamic
// loader searches for the program's libraries (LD_LIBRARY_PATH, the
// program's run path, the system's folders) is loaded instead; when there is
// none either, the error names the path in the program's folder. The
// library's log (FMODLogPath) is a record file of the program
// (framework/rtl/RecordFiles.h): one that cannot be written is one warning
// in the program's log, and the library loads without it. While any load
// lasts, what libasound (SDL's ALSA output) complains of goes to the
// program's log (Fw::Log), not to standard error.
Fw::HMODULE LoadFMODLibrary(bool ALogging);
// Unloads one load; the last one empties the table.
bool FreeFMODLibrary(Fw::HMODULE AHandle);

// The folder the library's log goes to and the log's full path.
std::string FMODLogPath();

}  // namespace Tavolin::Audio::FMOD::Lib

#define FMOD_API(name)                                                     \
    (reinterpret_cast<decltype(&::name)>(::Tavolin::Audio::FMOD::Lib::FMODRequireEntry( \
        ::Tavolin::Audio::FMOD::Lib::TFMODEntry::name)))
