#include "lib/audio/Tavolin.Audio.FMOD.Lib.API.h"

#include <dlfcn.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/IOUtils.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/RecordFiles.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.Errors.h"

// The sound system's error hook, for its types only: the library is looked
// up at run time (needs <cstdarg> before it).
#include <alsa/error.h>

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

// libasound, which SDL opens for its ALSA output, prints its errors straight
// to standard error: eight lines on a machine without a sound card, past the
// program's log and its sink. While the audio library is loaded they go to
// the log instead, each line as libasound would print it. libasound is
// looked up, never linked: without it nothing prints, and nothing is routed.
struct TSoundSystemErrors {
    bool Looked = false;
    decltype(&::snd_lib_error_set_handler) SetHandler = nullptr;
    snd_lib_error_handler_t* Current = nullptr;  // libasound's own hook
    snd_lib_error_handler_t Previous = nullptr;
    bool Routed = false;
};
TSoundSystemErrors gSoundSystemErrors;  // under gLoadLock
// Read by the hook on any thread; set once, before the hook is set.
std::atomic<decltype(&::snd_strerror)> gSoundSystemErrorText{nullptr};
std::atomic<decltype(&::snd_lib_error_set_local)> gSoundSystemLocalHook{nullptr};

void LogSoundSystemError(const char* AFile, int ALine, const char* AFunction, int AError, const char* AFormat, ...) {
    va_list args;
    va_start(args, AFormat);
    // As libasound's default: the thread's own hook first, with which
    // libasound silences what it only tries (its device hints).
    if (const auto setLocal = gSoundSystemLocalHook.load(std::memory_order_acquire)) {
        const snd_local_error_handler_t local = setLocal(nullptr);
        setLocal(local);
        if (local != nullptr) {
            local(AFile, ALine, AFunction, AError, AFormat, args);
            va_end(args);
            return;
        }
    }
    std::string text;
    if (AFormat != nullptr) {
        va_list again;
        va_copy(again, args);
        const int length = std::vsnprintf(nullptr, 0, AFormat, args);
        if (length > 0) {
            text.resize(size_t(length) + 1);
            std::vsnprintf(text.data(), text.size(), AFormat, again);
            text.resize(size_t(length));
        }
        va_end(again);
    }
    va_end(args);
    std::string line = "ALSA lib ";
    line += AFile != nullptr ? AFile : "";
    line += ":" + std::to_string(ALine) + ":(";
    line += AFunction != nullptr ? AFunction : "";
    line += ") " + text;
    if (AError != 0) {
        const auto errorText = gSoundSystemErrorText.load(std::memory_order_acquire);
        const char* reason = errorText != nullptr ? errorText(AError) : nullptr;
        line += ": ";
        line += reason != nullptr ? reason : std::to_string(AError);
    }
    Fw::Log::d(line);
}

void RouteSoundSystemErrors() {
    TSoundSystemErrors& e = gSoundSystemErrors;
    if (e.Routed) return;
    if (!e.Looked) {
        e.Looked = true;
        // Kept loaded for good: SDL finds this one, hook and all, and the
        // hook is never left pointing into a library gone.
        void* alsa = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_NODELETE);
        if (alsa == nullptr) return;
        e.SetHandler = reinterpret_cast<decltype(e.SetHandler)>(::dlsym(alsa, "snd_lib_error_set_handler"));
        e.Current = static_cast<snd_lib_error_handler_t*>(::dlsym(alsa, "snd_lib_error"));
        gSoundSystemErrorText.store(reinterpret_cast<decltype(&::snd_strerror)>(::dlsym(alsa, "snd_strerror")),
                                    std::memory_order_release);
        gSoundSystemLocalHook.store(
            reinterpret_cast<decltype(&::snd_lib_error_set_local)>(::dlsym(alsa, "snd_lib_error_set_local")),
            std::memory_order_release);
    }
    if (e.SetHandler == nullptr || e.Current == nullptr) return;
    // A program that hooks libasound itself keeps its hook: the hook is
    // taken only from libasound's default (which an empty hook sets).
    e.Previous = *e.Current;
    e.SetHandler(nullptr);
    if (*e.Current != e.Previous) {
        e.SetHandler(e.Previous);
        return;
    }
    e.SetHandler(LogSoundSystemError);
    e.Routed = true;
}

// At the last unload: libasound's default again, unless the program set a
// hook of its own meanwhile.
void RestoreSoundSystemErrors() {
    TSoundSystemErrors& e = gSoundSystemErrors;
    if (!e.Routed) return;
    if (*e.Current == &LogSoundSystemError) e.SetHandler(e.Previous);
    e.Routed = false;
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

std::string FMODLogPath() { return Fw::RecordFilePath("FMOD_LOG.txt"); }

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
        using TInit = decltype(&::FMOD_Debug_Initialize);
        auto init = reinterpret_cast<TInit>(Fw::GetProcAddress(module, "FMOD_Debug_Initialize"));
        try {
            if (!init) throw Fw::Exception("FMOD: FMOD_Debug_Initialize() failed: " + FMODResultText(-1));
            // A log that cannot be written costs the log, never the sound.
            Fw::WriteRecordFile(FMODLogPath(), [init](const std::string& APath) {
                Fw::CreateRecordFile(APath);
                errno = 0;
                const int result = init(FMOD_DEBUG_LEVEL_LOG | FMOD_DEBUG_TYPE_TRACE, FMOD_DEBUG_MODE_FILE, nullptr,
                                        APath.c_str());
                const int error = errno;
                if (result == FMOD_ERR_FILE_BAD)
                    throw Fw::EFCreateError(Fw::Format("Cannot create file \"%s\". %s", APath,
                                                       error != 0 ? std::generic_category().message(error)
                                                                  : FMODResultText(result)));
                if (result != 0)
                    throw Fw::Exception("FMOD: FMOD_Debug_Initialize() failed: " + FMODResultText(result));
            });
        } catch (...) {
            Fw::FreeLibrary(module);
            throw;
        }
        gEntries[0].store(reinterpret_cast<void*>(init), std::memory_order_release);
    }
    for (int i = 1; i < FMODEntryCount; ++i)
        gEntries[size_t(i)].store(Fw::GetProcAddress(module, kEntryNames[size_t(i)]), std::memory_order_release);
    // Before any system opens a device.
    RouteSoundSystemErrors();
    ++gLoadCount;
    return module;
}

bool FreeFMODLibrary(Fw::HMODULE AHandle) {
    std::lock_guard guard(gLoadLock);
    if (!AHandle) return false;
    if (gLoadCount > 0 && --gLoadCount == 0) {
        for (auto& slot : gEntries) slot.store(nullptr, std::memory_order_release);
        RestoreSoundSystemErrors();
    }
    return Fw::FreeLibrary(AHandle);
}

}  // namespace Tavolin::Audio::FMOD::Lib
