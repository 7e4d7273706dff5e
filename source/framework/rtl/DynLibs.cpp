/*
 * Serves modules registered by the process and the system's shared libraries through one handle
 * type. Each call on a name or handle searches the locked record list first and passes on to the
 * dl functions only what it does not find there. A record's load count and registered flag
 * together decide how long it lives.
 */
#include "framework/rtl/DynLibs.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <vector>

namespace Fw {

namespace {

// The record's address is its handle, so it must not move while loaded; the list therefore holds
// pointers, which may be shuffled freely.
struct TModuleRecord {
    TInProcessModule Module;
    int Loads = 0;
    bool Registered = true;
};

struct TModules {
    // Recursive because OnLoad and OnUnload run with the lock held, and a callback may call these
    // functions again on the same thread.
    std::recursive_mutex Lock;
    // Every record a handle may still name (registered, or loaded).
    std::vector<std::unique_ptr<TModuleRecord>> Records;
};

TModules& Modules() {
    static TModules modules;
    return modules;
}

bool SameName(const std::string& A, const std::string& B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

TModuleRecord* FindRegistered(TModules& AModules, const std::string& AName) {
    for (auto& r : AModules.Records)
        if (r->Registered && SameName(r->Module.Name, AName)) return r.get();
    return nullptr;
}

// Also finds unregistered records that are still loaded. The handle is just compared, never
// dereferenced, so one that came from dlopen can be passed in.
TModuleRecord* FindHandle(TModules& AModules, HMODULE AHandle) {
    for (auto& r : AModules.Records)
        if (reinterpret_cast<HMODULE>(r.get()) == AHandle) return r.get();
    return nullptr;
}

// Drops a record nobody can reach any more.
void Prune(TModules& AModules) {
    std::erase_if(AModules.Records, [](const auto& r) { return !r->Registered && r->Loads == 0; });
}

}  // namespace

HMODULE LoadLibrary(const std::string& path) {
    TModules& modules = Modules();
    {
        std::lock_guard lock(modules.Lock);
        if (TModuleRecord* record = FindRegistered(modules, path)) {
            // Runs only when no load is outstanding. A refusal leaves the count at 0, so the next
            // attempt calls OnLoad again, and the system's library of that name is not tried.
            if (record->Loads == 0 && record->Module.OnLoad && !record->Module.OnLoad()) return 0;
            ++record->Loads;
            return reinterpret_cast<HMODULE>(record);
        }
    }
    // RTLD_NOW makes unresolved functions fail here and not at their first call; RTLD_LOCAL keeps
    // the library's symbols from resolving those of libraries loaded later.
    return reinterpret_cast<HMODULE>(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
}

void* GetProcAddress(HMODULE module, const char* name) {
    if (!module || !name) return nullptr;
    TModules& modules = Modules();
    {
        std::lock_guard lock(modules.Lock);
        if (TModuleRecord* record = FindHandle(modules, module)) {
            auto it = record->Module.Symbols.find(name);
            return it != record->Module.Symbols.end() ? it->second : nullptr;
        }
    }
    return ::dlsym(reinterpret_cast<void*>(module), name);
}

bool FreeLibrary(HMODULE module) {
    if (!module) return false;
    TModules& modules = Modules();
    {
        std::lock_guard lock(modules.Lock);
        if (TModuleRecord* record = FindHandle(modules, module)) {
            // A registered module keeps its record after the last unload, so a surplus call can
            // still find it; it must not push the count below zero.
            if (record->Loads <= 0) return false;
            if (--record->Loads == 0 && record->Module.OnUnload) record->Module.OnUnload();
            Prune(modules);
            return true;
        }
    }
    return ::dlclose(reinterpret_cast<void*>(module)) == 0;
}

std::string GetLoadLibraryError() {
    // dlerror clears its text when read, so a second call in a row gives "".
    const char* text = ::dlerror();
    return text ? text : "";
}

void RegisterInProcessModule(TInProcessModule AModule) {
    TModules& modules = Modules();
    std::lock_guard lock(modules.Lock);
    // Retiring the old record first keeps at most one registered record per name. Its open handles
    // go on working, and it is dropped at their last FreeLibrary, or by the Prune below if it is
    // not loaded.
    if (TModuleRecord* old = FindRegistered(modules, AModule.Name)) old->Registered = false;
    auto record = std::make_unique<TModuleRecord>();
    record->Module = std::move(AModule);
    modules.Records.push_back(std::move(record));
    Prune(modules);
}

void UnregisterInProcessModule(const std::string& AName) {
    TModules& modules = Modules();
    std::lock_guard lock(modules.Lock);
    if (TModuleRecord* record = FindRegistered(modules, AName)) record->Registered = false;
    Prune(modules);
}

bool InProcessModuleRegistered(const std::string& AName) {
    TModules& modules = Modules();
    std::lock_guard lock(modules.Lock);
    return FindRegistered(modules, AName) != nullptr;
}

}  // namespace Fw
