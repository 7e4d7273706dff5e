#include "lib/audio/Tavolin.Audio.FMOD.Lib.API.h"

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/IOUtils.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.Errors.h"

namespace Tavolin::Audio::FMOD::Lib {

namespace {

constexpr std::array<const char*, FMODEntryCount> kEntryNames = {
#define FMOD_ENTRY(name) #name,
#include "platform/audio/FMODEntryPoints.inc"
#undef FMOD_ENTRY
};

std::array<std::atomic<void*>, FMODEntryCount> gEntries{};
std::mutex gLoadLock;
int gLoadCount = 0;

std::string ProgramFolder() {
    const std::string exe = Fw::TPath::GetProgramFileName();
    std::string folder = Fw::TPath::GetDirectoryName(exe);
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

const char* FMODEntryName(TFMODEntry AEntry) {
    const int i = static_cast<int>(AEntry);
    return i >= 0 && i < FMODEntryCount ? kEntryNames[size_t(i)] : "";
}

void* FMODEntryAddress(TFMODEntry AEntry) {
    const int i = static_cast<int>(AEntry);
    return i >= 0 && i < FMODEntryCount ? gEntries[size_t(i)].load(std::memory_order_acquire) : nullptr;
}

bool FMODEntryBound(TFMODEntry AEntry) { return FMODEntryAddress(AEntry) != nullptr; }

void* FMODRequireEntry(TFMODEntry AEntry) {
    void* address = FMODEntryAddress(AEntry);
    if (!address) throw Fw::Exception::CreateFmt("FMOD: entry point %s is not bound", FMODEntryName(AEntry));
    return address;
}

void* FMODReplaceEntry(TFMODEntry AEntry, void* AAddress) {
    const int i = static_cast<int>(AEntry);
    if (i < 0 || i >= FMODEntryCount) return nullptr;
    return gEntries[size_t(i)].exchange(AAddress, std::memory_order_acq_rel);
}

std::string FMODLogPath() {
    std::string folder = Fw::TPath::GetPublicPath();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + "FMOD_LOG.txt";
}

Fw::HMODULE LoadFMODLibrary(bool ALogging) {
    std::lock_guard guard(gLoadLock);
    const std::string path = ProgramFolder() + (ALogging ? "fmodL64.so" : "fmod64.so");
    const Fw::HMODULE module = Fw::LoadLibrary(path);
    if (!module) throw Fw::Exception("FMOD: failed to load library: " + path);
    if (ALogging) {
        const std::string logPath = FMODLogPath();
        try {
            const std::filesystem::path folder = std::filesystem::path(logPath).parent_path();
            std::error_code ec;
            if (!folder.empty()) std::filesystem::create_directories(folder, ec);
            if (!std::filesystem::exists(logPath, ec)) {
                std::ofstream create(logPath, std::ios::binary);
                if (!create) throw Fw::EFCreateError(Fw::Format("Cannot create file \"%s\"", logPath));
            }
            using TInit = decltype(&::FMOD_Debug_Initialize);
            auto init = reinterpret_cast<TInit>(Fw::GetProcAddress(module, "FMOD_Debug_Initialize"));
            if (!init) throw Fw::Exception("FMOD: FMOD_Debug_Initialize() failed: " + FMODResultText(-1));
            const int result = init(FMOD_DEBUG_LEVEL_LOG | FMOD_DEBUG_TYPE_TRACE, FMOD_DEBUG_MODE_FILE, nullptr,
                                    logPath.c_str());
            if (result != 0) throw Fw::Exception("FMOD: FMOD_Debug_Initialize() failed: " + FMODResultText(result));
            gEntries[0].store(reinterpret_cast<void*>(init), std::memory_order_release);
        } catch (...) {
            Fw::FreeLibrary(module);
            throw;
        }
    }
    for (int i = 1; i < FMODEntryCount; ++i)
        gEntries[size_t(i)].store(Fw::GetProcAddress(module, kEntryNames[size_t(i)]), std::memory_order_release);
    ++gLoadCount;
    return module;
}

bool FreeFMODLibrary(Fw::HMODULE AHandle) {
    std::lock_guard guard(gLoadLock);
    if (!AHandle) return false;
    if (gLoadCount > 0 && --gLoadCount == 0)
        for (auto& slot : gEntries) slot.store(nullptr, std::memory_order_release);
    return Fw::FreeLibrary(AHandle);
}

}  // namespace Tavolin::Audio::FMOD::Lib
