/*
 * Turns the engine's platform-neutral error queries and blend settings into OpenGL terms.
 * Initialize hands GetGLErrors to the context types, so their platform error query ends in
 * DrainGLErrors, which empties the queue of the current GL context. Reading is destructive: once a
 * query has returned, the same errors are not reported again. The two blend conversions are plain
 * lookups that need no context.
 */
#include "lib/context/Tavolin.Context.Types.OpenGL.h"

#include "platform/gl/GL.h"
#include "platform/gl/GLContext.h"

namespace Tavolin {

std::uint32_t DrainGLErrors(TGLGetErrorFunc AGetError, void* AData) {
    std::uint32_t result = 0;
    // The bound keeps the loop finite when the source never answers GL_NO_ERROR.
    for (int calls = 0; calls < 16; ++calls) {
        const std::uint32_t code = AGetError(AData);
        if (code == GL_NO_ERROR) break;
        // The codes share bits, so 0x0500 and 0x0501 combine to 0x0501; only zero against non-zero
        // is a reliable answer.
        result |= code;
    }
    return result;
}

std::uint32_t GetGLErrors() {
    // glGetError needs a current context, hence the early answer of 0.
    if (!Platform::GL::IsCurrent()) return 0;
    return DrainGLErrors([](void*) -> std::uint32_t { return glGetError(); }, nullptr);
}

bool HasGLErrors() { return GetGLErrors() != 0; }

std::uint32_t BlendFactorToGL(TBlendFactor AValue) {
    switch (AValue) {
        case TBlendFactor::bfZero: return GL_ZERO;
        case TBlendFactor::bfOne: return GL_ONE;
        case TBlendFactor::bfSrcColor: return GL_SRC_COLOR;
        case TBlendFactor::bfOneMinusSrcColor: return GL_ONE_MINUS_SRC_COLOR;
        case TBlendFactor::bfSrcAlpha: return GL_SRC_ALPHA;
        case TBlendFactor::bfOneMinusSrcAlpha: return GL_ONE_MINUS_SRC_ALPHA;
        case TBlendFactor::bfDstAlpha: return GL_DST_ALPHA;
        case TBlendFactor::bfOneMinusDstAlpha: return GL_ONE_MINUS_DST_ALPHA;
        case TBlendFactor::bfDstColor: return GL_DST_COLOR;
        case TBlendFactor::bfOneMinusDstColor: return GL_ONE_MINUS_DST_COLOR;
        case TBlendFactor::bfSrcAlphaSaturate: return GL_SRC_ALPHA_SATURATE;
    }
    // Reached only by a value outside the enumeration.
    return GL_ONE;
}

std::uint32_t BlendEquationToGL(TBlendEquationFunc AValue) {
    switch (AValue) {
        case TBlendEquationFunc::befAdd: return GL_FUNC_ADD;
        case TBlendEquationFunc::befSubtract: return GL_FUNC_SUBTRACT;
        case TBlendEquationFunc::befReverseSubtract: return GL_FUNC_REVERSE_SUBTRACT;
        case TBlendEquationFunc::befMin: return GL_MIN;
        case TBlendEquationFunc::befMax: return GL_MAX;
    }
    return GL_FUNC_ADD;
}

namespace ContextTypesOpenGL {
void Initialize() { SetPlatformErrorsFunc(&GetGLErrors); }
void Finalize() { SetPlatformErrorsFunc(nullptr); }
}  // namespace ContextTypesOpenGL

}  // namespace Tavolin
