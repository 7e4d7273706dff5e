#pragma once
// The OpenGL side of the context types: draining the GL error queue and the
// GL constants of blend factors and equations.

#include <cstdint>

#include "lib/context/Tavolin.Context.Types.h"

namespace Tavolin {

// Reads up to 16 codes from the GL error queue and answers them ORed together
// (0 when the queue was empty or no GL context is current).
std::uint32_t GetGLErrors();
bool HasGLErrors();

// The drain over any error source (GetGLErrors uses glGetError).
using TGLGetErrorFunc = std::uint32_t (*)(void* AData);
std::uint32_t DrainGLErrors(TGLGetErrorFunc AGetError, void* AData);

std::uint32_t BlendFactorToGL(TBlendFactor AValue);
std::uint32_t BlendEquationToGL(TBlendEquationFunc AValue);

namespace ContextTypesOpenGL {
// Module start-up: the platform error queries answer through GetGLErrors.
void Initialize();
void Finalize();
}  // namespace ContextTypesOpenGL

}  // namespace Tavolin
