#include "lib/audio/Tavolin.Audio.FMOD.Lib.API.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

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

// The folders the dynamic loader searches, in its order, for a library the
// program needs by name: LD_LIBRARY_PATH, the program's run path ($ORIGIN
// worked out), the system's folders. Asked of the loader for the program
// itself: a dlopen of the bare name searches the run path of the code that
// calls it, which under the sanitizers (their dlopen stands in between) is
// their run-time library's, not the program's.
std::vector<std::string> ProgramSearchFolders() {
    std::vector<std::string> folders;
    void* self = ::dlopen(nullptr, RTLD_LAZY);
    if (self == nullptr) return folders;
    Dl_serinfo size{};
    if (::dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        const auto block = std::make_unique<std::max_align_t[]>(size.dls_size / sizeof(std::max_align_t) + 1);
        auto* info = reinterpret_cast<Dl_serinfo*>(block.get());
        info->dls_size = size.dls_size;
        info->dls_cnt = size.dls_cnt;
        if (::dlinfo(self, RTLD_DI_SERINFO, info) == 0)
            for (unsigned i = 0; i < info->dls_cnt; ++i)
                if (info->dls_serpath[i].dls_name != nullptr && *info->dls_serpath[i].dls_name != '\0')
                    folders.emplace_back(info->dls_serpath[i].dls_name);
    }
    ::dlclose(self);
    return folders;
}

bool FileExists(const std::string& APath) {
    std::error_code ec;
    return std::filesystem::exists(APath, ec);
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
    const char* const name = ALogging ? "fmodL64.so" : "fmod64.so";
    std::string path = ProgramFolder() + name;
    Fw::HMODULE module = Fw::LoadLibrary(path);
    // Without a copy beside the program, the one the program's run path
    // leads to (the engine's build or install gives a program linking it
    // the audio library's folder as its run path).
    if (!module && !FileExists(path))
        for (const std::string& folder : ProgramSearchFolders()) {
            const std::string candidate = folder + (folder.back() == '/' ? "" : "/") + name;
            if (!FileExists(candidate)) continue;
            path = candidate;
            module = Fw::LoadLibrary(path);
            break;
        }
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
