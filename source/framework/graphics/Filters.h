#pragma once
// The filter manager's shared state: the list of contexts filter passes draw
// through (the current one and how many are in use) and the one filter
// context, sized to the picture effects work on. The context is made on first
// use, through the context manager, from a render-target texture of that size.
// Main thread only.

#include <cstdint>

#include "framework/math/Types.h"

namespace Fw {

class TContext3D;

class TFilterManager {
public:
    static std::int32_t CurrentContext();
    static std::int32_t ContextCount();
    // Current context 0, no context in use.
    static void ResetContextList();
    // Sets the size of the filter context; a context of another size is
    // freed (the next FilterContext makes one of the new size). Negative
    // sizes are taken as 0.
    static void ResizeContext(std::int32_t AWidth, std::int32_t AHeight);
    static TPoint ContextSize();
    // The filter context of the current size, made on demand; null while the
    // size is empty.
    static TContext3D* FilterContext();
    // Frees the context and its texture (before the GPU context goes).
    static void FreeContext();
};

}  // namespace Fw
