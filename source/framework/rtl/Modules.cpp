/*
 * Keeps a process-wide list of started modules in start order, which drives both the rollback of a
 * failed start and the final shutdown. The list has no lock, so calls must not overlap.
 */
#include "framework/rtl/Modules.h"

#include <cstring>
#include <vector>

namespace Fw {
namespace {

std::vector<TModule>& Started() {
    static std::vector<TModule> list;
    return list;
}

}  // namespace

bool ModuleStarted(const char* name) {
    for (const TModule& m : Started())
        if (std::strcmp(m.Name, name) == 0) return true;
    return false;
}

void StartModules(std::initializer_list<TModule> modules) {
    std::size_t mark = Started().size();
    try {
        for (const TModule& m : modules) {
            if (ModuleStarted(m.Name)) continue;
            if (m.Initialize) m.Initialize();
            // Recorded only after Initialize returns, so a module whose Initialize throws is not
            // finalized.
            Started().push_back(m);
        }
    } catch (...) {
        while (Started().size() > mark) {
            // Copied and removed before Finalize runs, so ModuleStarted already answers false
            // inside it.
            TModule m = Started().back();
            Started().pop_back();
            if (m.Finalize) m.Finalize();
        }
        throw;
    }
}

void StopModules() {
    while (!Started().empty()) {
        TModule m = Started().back();
        Started().pop_back();
        if (m.Finalize) m.Finalize();
    }
}

}  // namespace Fw
