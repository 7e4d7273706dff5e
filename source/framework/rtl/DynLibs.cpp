#include "framework/rtl/DynLibs.h"

#include <dlfcn.h>

namespace Fw {

HMODULE LoadLibrary(const std::string& path) {
    return reinterpret_cast<HMODULE>(::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
}

void* GetProcAddress(HMODULE module, const char* name) {
    if (!module || !name) return nullptr;
    return ::dlsym(reinterpret_cast<void*>(module), name);
}

bool FreeLibrary(HMODULE module) {
    if (!module) return false;
    return ::dlclose(reinterpret_cast<void*>(module)) == 0;
}

std::string GetLoadLibraryError() {
    const char* text = ::dlerror();
    return text ? text : "";
}

}  // namespace Fw
