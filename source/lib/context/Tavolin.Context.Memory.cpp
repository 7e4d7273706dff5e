/*
 * Answers the static memory queries by forwarding them to the installed manager object, or to a
 * base object whose own queries raise EAbstractError.
 */
#include "lib/context/Tavolin.Context.Memory.h"

namespace Tavolin {

namespace {
const TTavolinMemoryManager BaseClass;
const TTavolinMemoryManager* GClass = &BaseClass;
}  // namespace

const TTavolinMemoryManager& MemoryManagerClass() { return *GClass; }
// Null puts the base object back, so MemoryManagerClass can dereference GClass unchecked.
void SetMemoryManagerClass(const TTavolinMemoryManager* AClass) { GClass = AClass ? AClass : &BaseClass; }

std::int32_t TTavolinMemoryManager::GetTotalMemory() { return MemoryManagerClass().GetPlatformTotalMemory(); }
std::int32_t TTavolinMemoryManager::GetCurrentMemory() { return MemoryManagerClass().GetPlatformCurrentMemory(); }

std::int32_t TTavolinMemoryManager::GetPlatformTotalMemory() const { throw EAbstractError(); }
std::int32_t TTavolinMemoryManager::GetPlatformCurrentMemory() const { throw EAbstractError(); }

}  // namespace Tavolin
