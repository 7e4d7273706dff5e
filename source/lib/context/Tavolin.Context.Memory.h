#pragma once
// Video memory of the GPU behind the shared GL context. The platform-neutral
// class answers through the class installed by the platform module.

#include <cstdint>

#include "framework/rtl/Exceptions.h"

namespace Tavolin {

// Raised by a class-level operation that the installed class does not provide.
class EAbstractError : public Fw::Exception {
public:
    EAbstractError() : Fw::Exception("Abstract Error") {}
    using Fw::Exception::Exception;
};

class TTavolinMemoryManager {
public:
    virtual ~TTavolinMemoryManager() = default;

    // Total and currently available video memory (kilobytes) of the installed class.
    static std::int32_t GetTotalMemory();
    static std::int32_t GetCurrentMemory();

    // The platform queries; abstract here (they raise EAbstractError).
    virtual std::int32_t GetPlatformTotalMemory() const;
    virtual std::int32_t GetPlatformCurrentMemory() const;
};

// The class reference: the base class until a platform module installs its own.
const TTavolinMemoryManager& MemoryManagerClass();
void SetMemoryManagerClass(const TTavolinMemoryManager* AClass);

}  // namespace Tavolin
