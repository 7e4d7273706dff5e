/*
 * Carries out the engine's context operations in GL: render states, clears, blending, read-back,
 * shader variables and batched draws. A draw enters through DoDrawPrimitivesBatchEx, which picks
 * the vertex source and points the attributes at it, then calls DrawPass for the base and for each
 * layer that has a material. DrawPass commits the current program, settles the enabled arrays and
 * issues the GL call. GArrays remembers the enabled arrays between draws and must be forgotten
 * when the GL context changes. Blend settings are mirrored in FBlendingBuffers, so changes should
 * go through the blending methods to keep both sides equal.
 */
#include "lib/context/Tavolin.Context.GLES.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "framework/graphics/Material.h"
#include "framework/graphics/Texture.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Log.h"
#include "lib/context/Tavolin.Context.Extension.h"
#include "lib/context/Tavolin.Context.Shader.OpenGL.h"
#include "lib/context/Tavolin.Context.Shader.h"
#include "lib/context/Tavolin.Context.Texturing.OpenGL.h"
#include "lib/context/Tavolin.Context.Types.OpenGL.h"
#include "platform/gl/GL.h"
#include "platform/gl/GLContext.h"

namespace Tavolin {

namespace {

// The read-back buffer of DoCopyToBits.
std::vector<std::uint8_t> GReadBack;
// The cached answer of PlatformDirectStateAccess. Zero or less means not asked yet, and Initialize
// sets it back to that.
std::int32_t GDirectStateAccess = 0;

constexpr std::string_view SShaderVariableNotFound = "Schattierervariable \"%s\" nicht gefunden.";

// A limit of the GPU, asked after Valid, which makes the shared context when
// first needed; 0 where none is current (GL would answer nothing).
GLint GetInt(GLenum AName) {
    if (!Platform::GL::IsCurrent()) return 0;
    // Stays 0 when the GL rejects the name, so an unknown limit reads like a missing context.
    GLint value = 0;
    glGetIntegerv(AName, &value);
    return value;
}

GLenum StencilOpToGL(Fw::TStencilOp AOp) {
    switch (AOp) {
        case Fw::TStencilOp::Keep: return GL_KEEP;
        case Fw::TStencilOp::Zero: return GL_ZERO;
        case Fw::TStencilOp::Replace: return GL_REPLACE;
        case Fw::TStencilOp::Increase: return GL_INCR;
        case Fw::TStencilOp::Decrease: return GL_DECR;
        // An operation not listed above ends as an invert.
        default: return GL_INVERT;
    }
}

GLenum StencilOpExToGL(TStencilOpEx AOp) {
    switch (AOp) {
        case TStencilOpEx::Keep: return GL_KEEP;
        case TStencilOpEx::Zero: return GL_ZERO;
        case TStencilOpEx::Replace: return GL_REPLACE;
        case TStencilOpEx::Increase: return GL_INCR;
        case TStencilOpEx::Decrease: return GL_DECR;
        case TStencilOpEx::Invert: return GL_INVERT;
        case TStencilOpEx::IncreaseWrap: return GL_INCR_WRAP;
        case TStencilOpEx::DecreaseWrap: return GL_DECR_WRAP;
    }
    // Reached only by a value outside the enumeration; keeping the stencil value is the choice
    // that changes nothing.
    return GL_KEEP;
}

void EnableIf(GLenum ACap, bool AOn) {
    if (AOn)
        glEnable(ACap);
    else
        glDisable(ACap);
}

bool GLAvailable() { return TTavolinContext::IsContextAvailable(); }

// Colour and alpha have their own equation and factors. The calls without an index set all draw
// buffers at once, and reading the GL error is left to the caller.
void ApplyBlendFunctions(const TBlendSetting& ASetting) {
    glBlendEquationSeparate(BlendEquationToGL(ASetting.Func), BlendEquationToGL(ASetting.AlphaFunc));
    glBlendFuncSeparate(BlendFactorToGL(ASetting.ColorSource), BlendFactorToGL(ASetting.ColorDest),
                        BlendFactorToGL(ASetting.AlphaSource), BlendFactorToGL(ASetting.AlphaDest));
}

}  // namespace

// ---------------------------------------------------------------------------
// Class-level operations

void TTavolinContextOpenGLESClass::DoInitializeTexture(Fw::TTexture& ATexture) const {
    // Valid is evaluated before the texture setup starts, so the shared context is created first
    // if it can be, and the setup is told the outcome.
    GLTextureSetup::InitializeTexture(ATexture, Valid());
}

void TTavolinContextOpenGLESClass::DoFinalizeTexture(Fw::TTexture& ATexture) const {
    GLTextureSetup::FinalizeTexture(ATexture);
}

void TTavolinContextOpenGLESClass::DoUpdateTexture(Fw::TTexture& ATexture, const void* ABits,
                                                   std::int32_t APitch) const {
    GLTextureSetup::UpdateTexture(ATexture, ABits, APitch);
}

void TTavolinContextOpenGLESClass::DoFinalizeShader(Fw::TContextShader& AShader) const {
    // The handle is set to 0 on success and on failure alike. A second finalize then finds nothing
    // to delete, and cannot delete a name the GL has meanwhile given to another shader.
    const std::uintptr_t handle = AShader.Handle();
    try {
        if (handle != 0 && TTavolinContext::IsContextAvailable()) {
            glDeleteShader(static_cast<GLuint>(handle));
            // The GL may give the released name to the next stage it compiles;
            // a program cached under it would then be found for other code.
            TTavolinContext::RemoveProgramsOfStage(handle);
            if (SharedContextErrors() != 0) RaiseContextError(nullptr, ContextGLES::SContextMethod, "DoFinalizeShader");
        }
    } catch (...) {
        AShader.SetHandle(0);
        throw;
    }
    AShader.SetHandle(0);
}

std::int32_t TTavolinContextOpenGLESClass::PlatformDirectStateAccess() const {
    // The answer is worked out once and ranked: 2000 for the EXT extension, which is asked first
    // and so wins when both are present, 1000 for the ARB one, 1 for neither. The 1 matters, since
    // a 0 would make each call ask again.
    if (GDirectStateAccess <= 0) {
        TExtensions& extensions = TTavolinContext::Extensions();
        if (extensions.GetExtension("GL_EXT_direct_state_access"))
            GDirectStateAccess = 2000;
        else if (extensions.GetExtension("GL_ARB_direct_state_access"))
            GDirectStateAccess = 1000;
        else
            GDirectStateAccess = 1;
    }
    return GDirectStateAccess;
}

void TTavolinContextOpenGLESClass::PlatformSetTextureFiltering(const Fw::TTexture& ATexture, Fw::TTextureStyles AStyles,
                                                               std::uint32_t ATarget,
                                                               std::uint32_t AInternalFormat) const {
    // Filtering is state of the texture bound in the current GL context, so currency is required
    // before any setting is made.
    Platform::GL::RequireCurrent("TTavolinContext.DoSetTextureFiltering");
    GLTextureSetup::SetTextureFiltering(ATexture, AStyles, ATarget, AInternalFormat);
}

void TTavolinContextOpenGLESClass::PlatformUnsetPixelState() const { GLTextureSetup::UnsetPixelState(); }

std::string TTavolinContextOpenGLESClass::PlatformGetVendorName() const { return Platform::GL::GetString(GL_VENDOR); }
std::string TTavolinContextOpenGLESClass::PlatformGetRendererName() const {
    return Platform::GL::GetString(GL_RENDERER);
}
std::string TTavolinContextOpenGLESClass::PlatformGetVersion() const { return Platform::GL::GetString(GL_VERSION); }
std::string TTavolinContextOpenGLESClass::PlatformGetExtensionString() const {
    return Platform::GL::GetString(GL_EXTENSIONS);
}
bool TTavolinContextOpenGLESClass::PlatformHasAnyErrors() const { return SharedContextErrors() != 0; }
bool TTavolinContextOpenGLESClass::PlatformHasAnyErrors(std::uint32_t& AErrorCode) const {
    // Read once, so the code handed out and the answer always agree.
    AErrorCode = SharedContextErrors();
    return AErrorCode != 0;
}
std::int32_t TTavolinContextOpenGLESClass::PlatformMaxTextureSize() const {
    // The order matters here and in the limit queries below: Valid may create the shared context,
    // and only then can GetInt find one current. Without a context the limit is 0.
    return Valid() ? GetInt(GL_MAX_TEXTURE_SIZE) : 0;
}
std::int32_t TTavolinContextOpenGLESClass::PlatformMaxTexture3DSize() const {
    return Valid() ? GetInt(GL_MAX_3D_TEXTURE_SIZE) : 0;
}
std::int32_t TTavolinContextOpenGLESClass::PlatformTextureUnitCount() const {
    return Valid() ? GetInt(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS) : 0;
}
std::int32_t TTavolinContextOpenGLESClass::PlatformMaxTextureImageUnits() const {
    return Valid() ? GetInt(GL_MAX_TEXTURE_IMAGE_UNITS) : 0;
}
std::int32_t TTavolinContextOpenGLESClass::PlatformMaxVertexShaderUniformBlocks() const {
    return Valid() ? GetInt(GL_MAX_VERTEX_UNIFORM_BLOCKS) : 0;
}
std::int32_t TTavolinContextOpenGLESClass::PlatformMaxFragmentShaderUniformBlocks() const {
    return Valid() ? GetInt(GL_MAX_FRAGMENT_UNIFORM_BLOCKS) : 0;
}
std::int32_t TTavolinContextOpenGLESClass::PlatformMaxUniformBlockSize() const {
    return Valid() ? GetInt(GL_MAX_UNIFORM_BLOCK_SIZE) : 0;
}
std::int32_t TTavolinContextOpenGLESClass::PlatformMaxDrawBuffers() const {
    return Valid() ? GetInt(GL_MAX_DRAW_BUFFERS) : 0;
}

std::uint32_t TTavolinContextOpenGLESClass::GetTextureByTextureIndex(std::int32_t AIndex) const {
    return Tavolin::GetTextureByTextureIndex(AIndex);
}

// ---------------------------------------------------------------------------
// Construction

TTavolinContextOpenGLES::TTavolinContextOpenGLES(std::uintptr_t AParent, std::int32_t AWidth, std::int32_t AHeight,
                                                 Fw::TMultisample AMultisample, bool ADepthStencil)
    : TTavolinContext(AParent, AWidth, AHeight, AMultisample, ADepthStencil) {
    // DoSetPointSprites hands this to the GL as the corner where point sprite coordinates start.
    FPointOrigin = GL_LOWER_LEFT;
    // The read-back buffer is shared by all contexts. Emptying it makes the next DoCopyToBits size
    // it anew.
    GReadBack.clear();
}

TTavolinContextOpenGLES::TTavolinContextOpenGLES(Fw::TTexture* ATexture, Fw::TMultisample AMultisample,
                                                 bool ADepthStencil)
    : TTavolinContext(ATexture, AMultisample, ADepthStencil) {
    // This constructor may run with no GL context current; the two enables are then left out.
    if (Platform::GL::IsCurrent()) {
        glEnable(GL_TEXTURE_3D);
        glEnable(GL_TEXTURE_CUBE_MAP);
    }
    FPointOrigin = GL_LOWER_LEFT;
    GReadBack.clear();
}

TTavolinContextOpenGLES::~TTavolinContextOpenGLES() {
    GReadBack.clear();
    // clear alone keeps the memory reserved; this asks for its release. Another context that still
    // reads back just allocates again.
    GReadBack.shrink_to_fit();
}

// ---------------------------------------------------------------------------
// States

void TTavolinContextOpenGLES::DoSetContextState(Fw::TContextState AState) {
    // A count above 0 holds back single state changes. DoSetContextStates does not look at the
    // counter, so a whole set still reaches the GL.
    if (FMultipleSetContextState.load() > 0 || !GLAvailable()) return;
    using S = Fw::TContextState;
    switch (AState) {
        case S::csZTestOn:
            glEnable(GL_DEPTH_TEST);
            // Less-or-equal lets a fragment at the same depth pass, so geometry drawn again at
            // identical positions is not rejected. The GL's own default, less, would drop it.
            glDepthFunc(GL_LEQUAL);
            break;
        case S::csZTestOff: glDisable(GL_DEPTH_TEST); break;
        case S::csZWriteOn: glDepthMask(GL_TRUE); break;
        case S::csZWriteOff: glDepthMask(GL_FALSE); break;
        case S::csAlphaBlendOn: glEnable(GL_BLEND); break;
        case S::csAlphaBlendOff: glDisable(GL_BLEND); break;
        case S::csStencilOn: glEnable(GL_STENCIL_TEST); break;
        case S::csStencilOff: glDisable(GL_STENCIL_TEST); break;
        case S::csColorWriteOn: glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE); break;
        case S::csColorWriteOff: glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE); break;
        case S::csScissorOn: glEnable(GL_SCISSOR_TEST); break;
        case S::csScissorOff: glDisable(GL_SCISSOR_TEST); break;
        case S::csFrontFace:
            // Front faces wind clockwise here, the opposite of the GL default. The state names the
            // side that stays visible, so csFrontFace culls the back and csBackFace the front.
            glFrontFace(GL_CW);
            glCullFace(GL_BACK);
            glEnable(GL_CULL_FACE);
            break;
        case S::csBackFace:
            glFrontFace(GL_CW);
            glCullFace(GL_FRONT);
            glEnable(GL_CULL_FACE);
            break;
        case S::csAllFace: glDisable(GL_CULL_FACE); break;
        // The scene kinds have no GL state of their own in this method.
        case S::cs2DScene:
        case S::cs3DScene: break;
    }
}

void TTavolinContextOpenGLES::DoSetContextStates(Fw::TContextStates AStates) {
    if (!GLAvailable()) return;
    using S = Fw::TContextState;
    // For each pair the off state is tested first and wins if a set holds both. A pair with
    // neither member present leaves the GL state as it was.
    auto has = [&](S AState) { return AStates.Contains(AState); };
    if (has(S::csZWriteOff))
        glDepthMask(GL_FALSE);
    else if (has(S::csZWriteOn))
        glDepthMask(GL_TRUE);
    if (has(S::csZTestOff)) {
        glDisable(GL_DEPTH_TEST);
    } else if (has(S::csZTestOn)) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
    }
    if (has(S::csAlphaBlendOff))
        glDisable(GL_BLEND);
    else if (has(S::csAlphaBlendOn))
        glEnable(GL_BLEND);
    if (has(S::csStencilOff))
        glDisable(GL_STENCIL_TEST);
    else if (has(S::csStencilOn))
        glEnable(GL_STENCIL_TEST);
    if (has(S::csColorWriteOff))
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    else if (has(S::csColorWriteOn))
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    if (has(S::csScissorOff))
        glDisable(GL_SCISSOR_TEST);
    else if (has(S::csScissorOn))
        glEnable(GL_SCISSOR_TEST);
    // Front wins over back if both are given, and either wins over csAllFace, which only turns
    // culling off.
    if (has(S::csFrontFace) || has(S::csBackFace)) {
        glFrontFace(GL_CW);
        glCullFace(has(S::csFrontFace) ? GL_BACK : GL_FRONT);
        glEnable(GL_CULL_FACE);
    } else if (has(S::csAllFace)) {
        glDisable(GL_CULL_FACE);
    }
}

namespace {

// Steps 1 to 3 of the clears: the mask, with the depth write mask saved when
// depth is cleared.
GLbitfield PrepareClear(bool ADepthStencil, Fw::TClearTargets ATargets, Fw::TAlphaColor AColor, float ADepth,
                        std::uint32_t AStencil, bool& ASavedMask, GLboolean& AMask) {
    // Collects the buffers to clear. Depth and stencil count only if the context was made with a
    // depth-stencil buffer; otherwise those targets are dropped silently and the result may be 0,
    // which clears nothing.
    GLbitfield mask = 0;
    ASavedMask = false;
    if (ADepthStencil && ATargets.Contains(Fw::TClearTarget::Depth)) {
        glGetBooleanv(GL_DEPTH_WRITEMASK, &AMask);
        ASavedMask = true;
        // glClear obeys the depth write mask, so after csZWriteOff a depth clear would have no
        // effect. Writing is forced on here, and the callers put the saved mask back when
        // ASavedMask is true.
        glDepthMask(GL_TRUE);
        glClearDepthf(ADepth);
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    if (ADepthStencil && ATargets.Contains(Fw::TClearTarget::Stencil)) {
        glClearStencil(static_cast<GLint>(AStencil));
        mask |= GL_STENCIL_BUFFER_BIT;
    }
    if (ATargets.Contains(Fw::TClearTarget::Color)) {
        // The colour is packed as alpha, red, green, blue from the high byte down. For example
        // 0x80FF0000 gives red 1.0, green 0, blue 0 and alpha 128/255, about 0.5.
        glClearColor(static_cast<float>((AColor >> 16) & 0xFF) / 255.0f, static_cast<float>((AColor >> 8) & 0xFF) / 255.0f,
                     static_cast<float>(AColor & 0xFF) / 255.0f, static_cast<float>((AColor >> 24) & 0xFF) / 255.0f);
        mask |= GL_COLOR_BUFFER_BIT;
    }
    return mask;
}

}  // namespace

void TTavolinContextOpenGLES::DoClear(Fw::TClearTargets ATargets, Fw::TAlphaColor AColor, float ADepth,
                                      std::uint32_t AStencil) {
    if (!ContextClass().Valid()) return;
    bool saved = false;
    // Only a start value; it is used again only if PrepareClear stored the real mask in it.
    GLboolean mask = GL_TRUE;
    const GLbitfield bits = PrepareClear(FDepthStencil, ATargets, AColor, ADepth, AStencil, saved, mask);
    glClear(bits);
    if (const GLenum code = glGetError(); code != GL_NO_ERROR)
        RaiseContextError(nullptr, ContextGLES::SContextMethod, Fw::Format("DoClear (Error = %d)", code));
    // Puts back the depth mask that PrepareClear overrode, so that a clear does not undo an
    // earlier csZWriteOff.
    if (saved) {
        glDepthMask(mask);
        if (const GLenum code = glGetError(); code != GL_NO_ERROR)
            RaiseContextError(nullptr, ContextGLES::SContextMethod, Fw::Format("DoClear (Error = %d)", code));
    }
}

void TTavolinContextOpenGLES::DoClearEx(Fw::TClearTargets ATargets, Fw::TAlphaColor AColor, float ADepth,
                                        std::uint32_t AStencil) {
    if (!ContextClass().Valid()) return;
    bool saved = false;
    GLboolean mask = GL_TRUE;
    const GLbitfield bits = PrepareClear(FDepthStencil, ATargets, AColor, ADepth, AStencil, saved, mask);
    glClear(bits);
    // Restored before the error is read, so a failed clear still leaves the depth mask as the
    // caller had it.
    if (saved) glDepthMask(mask);
    if (const GLenum code = glGetError(); code != GL_NO_ERROR)
        RaiseContextError(nullptr, ContextMessages::SContextMethodError, "DoClearEx", code);
}

void TTavolinContextOpenGLES::DoClearBufferFloat(std::int32_t ADrawBuffer, const Fw::TAlphaColorF& AColor) {
    const GLfloat color[4] = {AColor.R, AColor.G, AColor.B, AColor.A};
    // ADrawBuffer is the index of a draw buffer, not an attachment name. Only that one is cleared,
    // with the floats as given, so values outside 0 to 1 can reach a floating-point target.
    glClearBufferfv(GL_COLOR, ADrawBuffer, color);
}

void TTavolinContextOpenGLES::DoSetStencilOp(Fw::TStencilOp AFail, Fw::TStencilOp AZFail, Fw::TStencilOp AZPass) {
    if (!ContextClass().Valid()) return;
    // The order is the GL's: stencil test failed, depth test failed, both passed.
    glStencilOp(StencilOpToGL(AFail), StencilOpToGL(AZFail), StencilOpToGL(AZPass));
    if (SharedContextErrors() != 0) RaiseContextError(nullptr, ContextGLES::SContextMethod, "DoSetStencilOp");
}

void TTavolinContextOpenGLES::DoSetStencilFunc(Fw::TStencilFunc AFunc, std::uint32_t ARef, std::uint32_t AMask) {
    if (!ContextClass().Valid()) return;
    GLenum func;
    switch (AFunc) {
        case Fw::TStencilFunc::Never: func = GL_NEVER; break;
        case Fw::TStencilFunc::Less: func = GL_LESS; break;
        case Fw::TStencilFunc::Lequal: func = GL_LEQUAL; break;
        case Fw::TStencilFunc::Greater: func = GL_GREATER; break;
        case Fw::TStencilFunc::Gequal: func = GL_GEQUAL; break;
        case Fw::TStencilFunc::Equal: func = GL_EQUAL; break;
        case Fw::TStencilFunc::NotEqual: func = GL_NOTEQUAL; break;
        // A function not listed above lets every fragment pass the test.
        default: func = GL_ALWAYS; break;
    }
    // AMask is applied to the reference and to the stored value before they are compared. With
    // ARef 0x13 and AMask 0x0F the test uses 0x03.
    glStencilFunc(func, static_cast<GLint>(ARef), AMask);
    if (SharedContextErrors() != 0) RaiseContextError(nullptr, ContextGLES::SContextMethod, "DoSetStencilFunc");
}

void TTavolinContextOpenGLES::DoSetTwoSidedRendering(TStencilOpEx AFrontFail, TStencilOpEx AFrontZFail,
                                                     TStencilOpEx AFrontZPass, TStencilOpEx ABackFail,
                                                     TStencilOpEx ABackZFail, TStencilOpEx ABackZPass,
                                                     std::uint32_t AFrontMask, std::uint32_t ABackMask) {
    // Separate front and back state through the core entry points, which
    // every 2.0+ context has (the two-sided extension is not always there).
    glStencilOpSeparate(GL_BACK, StencilOpExToGL(ABackFail), StencilOpExToGL(ABackZFail),
                        StencilOpExToGL(ABackZPass));
    // This mask selects the stencil bits that may be written, unlike the AMask of
    // DoSetStencilFunc, which selects the bits compared.
    glStencilMaskSeparate(GL_BACK, ABackMask);
    glStencilOpSeparate(GL_FRONT, StencilOpExToGL(AFrontFail), StencilOpExToGL(AFrontZFail),
                        StencilOpExToGL(AFrontZPass));
    glStencilMaskSeparate(GL_FRONT, AFrontMask);
}

// ---------------------------------------------------------------------------
// Blending

TBlendSetting TTavolinContextOpenGLES::GetDefaultBlending() {
    // Worked out on first use and kept for the life of the context; later calls return the stored
    // copy.
    if (!FDefaultBlendingComputed) {
        FDefaultBlending = TBlendSetting::CreateForFMX();
        FDefaultBlendingComputed = true;
    }
    return FDefaultBlending;
}

void TTavolinContextOpenGLES::SetGlobalBlending(const TBlendSetting& ASetting) {
    // Must come first: it turns blending off everywhere and resets the mirror, so run later it
    // would undo the enable and the setting stored below.
    DisableBlendingBuffers();
    EnableIf(GL_BLEND, ASetting.Enabled);
    // A global setting is recorded under index 0 only, though the GL applies it to all draw
    // buffers.
    FBlendingBuffers[0] = ASetting;
    if (!GLAvailable()) return;
    ApplyBlendFunctions(ASetting);
    if (const GLenum code = glGetError(); code != GL_NO_ERROR)
        Fw::Log::d(Fw::Format("(TTavolinContextOpenGLES.SetGlobalBlending failed: %d, %d: %d > %d, %d > %d (Error = %d)",
                              BlendEquationToGL(ASetting.Func), BlendEquationToGL(ASetting.AlphaFunc),
                              BlendFactorToGL(ASetting.ColorSource), BlendFactorToGL(ASetting.ColorDest),
                              BlendFactorToGL(ASetting.AlphaSource), BlendFactorToGL(ASetting.AlphaDest), code));
}

void TTavolinContextOpenGLES::SetBlendingByIndex(std::int32_t AIndex, const TBlendSetting& ASetting) {
    // Indices 0 to 31 are accepted and others ignored; the loops below cap their count at the same
    // 32.
    if (AIndex < 0 || AIndex >= 32) return;
    const std::int32_t count = DrawBufferCount();
    // A slot the GPU has no draw buffer for is recorded as disabled and the GL is not called. With
    // 8 draw buffers, index 7 reaches the GL, index 8 is only recorded, and index 32 does nothing.
    if (count <= 0 || AIndex >= count) {
        FBlendingBuffers[static_cast<std::size_t>(AIndex)] = TBlendSetting::Create(false);
        return;
    }
    FBlendingBuffers[static_cast<std::size_t>(AIndex)] = ASetting;
    const auto index = static_cast<GLuint>(AIndex);
    if (ASetting.Enabled)
        glEnablei(GL_BLEND, index);
    else
        glDisablei(GL_BLEND, index);
    // A disabled buffer keeps its old equation and factors in the GL. They have no effect until it
    // is enabled again, and enabling through this method sets them anew.
    if (ASetting.Enabled && GLAvailable()) {
        glBlendEquationSeparatei(index, BlendEquationToGL(ASetting.Func), BlendEquationToGL(ASetting.AlphaFunc));
        glBlendFuncSeparatei(index, BlendFactorToGL(ASetting.ColorSource), BlendFactorToGL(ASetting.ColorDest),
                             BlendFactorToGL(ASetting.AlphaSource), BlendFactorToGL(ASetting.AlphaDest));
    }
}

void TTavolinContextOpenGLES::EnableBlendingBuffers() {
    // Slots beyond the draw buffer count keep the default setting, so the mirror does not claim
    // blending for buffers that do not exist.
    FBlendingBuffers = TBlendSettings{};
    const TBlendSetting setting = TBlendSetting::Create(true);
    const std::int32_t count = std::min(DrawBufferCount(), 32);
    for (std::int32_t i = 0; i < count; ++i) FBlendingBuffers[static_cast<std::size_t>(i)] = setting;
    glEnable(GL_BLEND);
    // The calls without an index give all draw buffers the same setting, which is why no loop over
    // the GL is needed here.
    ApplyBlendFunctions(setting);
}

void TTavolinContextOpenGLES::DisableBlendingBuffers() {
    FBlendingBuffers = TBlendSettings{};
    const std::int32_t count = std::min(DrawBufferCount(), 32);
    // Going through SetBlendingByIndex keeps the mirror and the indexed GL state in step.
    for (std::int32_t i = 0; i < count; ++i) SetBlendingByIndex(i, TBlendSetting::Create(false));
    // Switches blending off for all draw buffers at once, also when the count is still 0 and the
    // loop did not run.
    glDisable(GL_BLEND);
}

// ---------------------------------------------------------------------------
// Smoothing, polygon offset, point sprites, barriers, shading

void TTavolinContextOpenGLES::DoSetSmoothMode(const TSmoothSetting& ASetting) {
    // Each target is switched on or off by its membership, so a setting replaces the last one and
    // does not add to it.
    FSmoothTargets = ASetting.Targets;
    EnableIf(GL_POINT_SMOOTH, ASetting.Targets.Contains(TSmoothTarget::stPoints));
    EnableIf(GL_LINE_SMOOTH, ASetting.Targets.Contains(TSmoothTarget::stLines));
    EnableIf(GL_POLYGON_SMOOTH, ASetting.Targets.Contains(TSmoothTarget::stPolygons));
}

void TTavolinContextOpenGLES::DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) {
    if (AMode == TPolygonOffsetFill::pofOffsetFillOn) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        // Factor and units are set at each switch-on; switching off leaves them in the GL, where
        // they have no effect until then.
        glPolygonOffset(AFactor, AUnits);
    } else {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
}

void TTavolinContextOpenGLES::DoSetPointSprites(bool AValue) {
    if (!AValue) {
        // Only the sprite mode itself is switched off; the size limits and the program point size
        // setting stay as they were.
        glDisable(GL_POINT_SPRITE);
        return;
    }
    // Without this the GL ignores the point size the vertex shader writes and uses its fixed one.
    glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
    // Makes the texture coordinates run across each point, so a sprite shows the whole texture and
    // not a single texel.
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, 1);
    glPointParameterf(GL_POINT_SIZE_MIN, FPointSizeMin);
    glPointParameterf(GL_POINT_SIZE_MAX, FPointSizeMax);
    glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, FPointThreshold);
    glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, FPointOrigin);
    glEnable(GL_POINT_SPRITE);
}

void TTavolinContextOpenGLES::DoSetPointSpriteTextureMode() {
    // The calls below change the 2D texture bound to the active unit, so the texture must be bound
    // before this method runs. The nearest filter reads no mipmaps, so a texture without them
    // still works.
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, 1);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

std::uint32_t TTavolinContextOpenGLES::MemoryBarrierFlagToBit(TMemoryBarrierFlag AFlag) const {
    // Indexed by the flag's position in its enumeration, so the two must keep the same order. The
    // bits cannot be computed by shifting: index 3 gives 0x8, but index 4 gives 0x20.
    static constexpr std::uint32_t bits[13] = {0x1,   0x2,   0x4,   0x8,   0x20,   0x40,  0x80,
                                               0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000};
    const auto i = static_cast<std::size_t>(AFlag);
    // A flag past the table gives 0, which asks for no barrier.
    return i < 13 ? bits[i] : 0;
}

void TTavolinContextOpenGLES::SetMemoryBarrierBits(TMemoryBarrierFlags AFlags) {
    glMemoryBarrier(MemoryBarrierFlagsToBits(AFlags));
}
void TTavolinContextOpenGLES::SetMemoryBarrierBit(TMemoryBarrierFlag AFlag) {
    glMemoryBarrier(MemoryBarrierFlagToBit(AFlag));
}
// The same bit that index 3 of the table in MemoryBarrierFlagToBit gives.
void TTavolinContextOpenGLES::FetchMemoryBarrierBit() { glMemoryBarrier(0x8); }
void TTavolinContextOpenGLES::SetFlatShading() { glShadeModel(GL_FLAT); }
void TTavolinContextOpenGLES::SetSmoothShading() { glShadeModel(GL_SMOOTH); }

// ---------------------------------------------------------------------------
// Viewport, ortho, screen rectangle

void TTavolinContextOpenGLES::StorePreviousContextSize() { glGetIntegerv(GL_VIEWPORT, FOldViewport.data()); }

void TTavolinContextOpenGLES::SetContextSize(std::int32_t AX, std::int32_t AY, std::int32_t AWidth,
                                             std::int32_t AHeight) {
    glViewport(AX, AY, AWidth, AHeight);
}

TTavolinContextSize TTavolinContextOpenGLES::GetContextSize() {
    // Zeroed first, so the result is defined even if the GL answers nothing. The four numbers are
    // the viewport's x, y, width and height, in the order SetContextSize takes them.
    TTavolinContextSize size{};
    glGetIntegerv(GL_VIEWPORT, size.data());
    return size;
}

void TTavolinContextOpenGLES::BeginOrtho(float ALeft, float ATop, float ARight, float ABottom, float ANear,
                                         float AFar) {
    // The GL wants left, right, bottom, top, which differs from the parameter order here. glOrtho
    // multiplies the current matrix and does not replace it, so the caller chooses the matrix mode
    // and loads or saves the matrix first.
    glOrtho(ALeft, ARight, ABottom, ATop, ANear, AFar);
}

void TTavolinContextOpenGLES::DrawScreenRectangle(const Fw::TAlphaColorF& AColor) {
    // This saves the matrix of the mode active on entry, and the last pop runs in model-view mode.
    // The caller therefore has to enter with model-view selected.
    glPushMatrix();
    glLoadIdentity();
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Maps x from 0 at the left to 1 at the right and y from 0 at the top to 1 at the bottom. The
    // unit square drawn below thus covers the whole viewport, whatever its size in pixels.
    glOrtho(0, 1, 1, 0, 0, 1);
    glColor4f(AColor.R, AColor.G, AColor.B, AColor.A);
    glBegin(GL_QUADS);
    glVertex2i(0, 0);
    glVertex2i(0, 1);
    glVertex2i(1, 1);
    glVertex2i(1, 0);
    glEnd();
    // The projection is still the selected mode, so it is restored first; only then is the mode
    // switched to restore the model-view matrix.
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// ---------------------------------------------------------------------------
// Read-back

void TTavolinContextOpenGLES::DoCopyToBitmap(Fw::TBitmap& ADest, const Fw::TRect& ARect) {
    if (!ContextClass().Valid()) return;
    // The framework's bitmaps keep their pixels in memory: the framework's
    // own copy through DoCopyToBits.
    Fw::TContext3D::DoCopyToBitmap(ADest, ARect);
}

void TTavolinContextOpenGLES::DoCopyToBits(void* ABits, std::int32_t APitch, const Fw::TRect& ARect) {
    // Without a valid context or a default frame buffer the caller's block stays as it was and
    // nothing is reported.
    if (!ContextClass().Valid() || !FDefaultFrameBuf) return;
    try {
        const Fw::TPoint size = FDefaultFrameBuf->Size();
        // The frame buffer, the context and the requested rectangle must all have one size. Only
        // whole images are copied; the rectangle's position is not used.
        if (size.X != FWidth || size.Y != FHeight)
            throw Fw::EAbort(Fw::Format(
                "context default framebuffer size is not equal to context size: width=%d<>%d, height=%d<>%d", size.X,
                FWidth, size.Y, FHeight));
        if (ARect.Width() != size.X || ARect.Height() != size.Y)
            throw Fw::EAbort(Fw::Format(
                "context default framebuffer size is not equal to destination render size: width=%d<>%d, "
                "height=%d<>%d",
                size.X, ARect.Width(), size.Y, ARect.Height()));
        if (size.X <= 0 || size.Y <= 0 || ABits == nullptr) return;
        // Rows closer than a row's bytes would run past the caller's block.
        if (APitch < ARect.Width() * 4)
            throw Fw::EAbort(Fw::Format("destination pitch too small: %d bytes for %d pixels", APitch, ARect.Width()));
        // Four bytes per BGRA pixel. An image of 640 by 480 has rows of 2560 bytes and needs
        // 1228800 in all. The factors are widened before multiplying, so a large image does not
        // overflow 32 bits.
        const std::size_t rowBytes = static_cast<std::size_t>(size.X) * 4;
        const std::size_t needed = rowBytes * static_cast<std::size_t>(size.Y);
        // The buffer is kept between calls and filled anew only when the image size changes, so
        // repeated reads of one size allocate nothing.
        if (GReadBack.size() != needed) GReadBack.assign(needed, 0);
        FDefaultFrameBuf->Bind(this);
        try {
            GLint packAlignment = 4;
            // The pack alignment is global GL state that other read-backs may rely on, so it is
            // saved and put back. Rows of 4-byte pixels are multiples of 4 already, so the
            // alignment of 4 adds no padding and the rows match rowBytes.
            glGetIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            glReadPixels(0, 0, size.X, size.Y, GL_BGRA, GL_UNSIGNED_BYTE, GReadBack.data());
            glPixelStorei(GL_PACK_ALIGNMENT, packAlignment);
        } catch (...) {
            // The frame buffer must not stay bound when the read fails, or later drawing would go
            // into it.
            FDefaultFrameBuf->Unbind(this);
            throw;
        }
        FDefaultFrameBuf->Unbind(this);
        auto* dest = static_cast<std::uint8_t*>(ABits);
        const std::size_t copyBytes = static_cast<std::size_t>(ARect.Width()) * 4;
        // The GL delivers the bottom row first, while the destination starts with the top row.
        // With a height of 3, row 0 goes to destination row 2, row 1 to row 1 and row 2 to row 0.
        // Bytes between a row's end and the pitch are not touched.
        for (std::int32_t i = 0; i < size.Y; ++i)
            std::memcpy(dest + static_cast<std::ptrdiff_t>(APitch) * (ARect.Height() - i - 1),
                        GReadBack.data() + rowBytes * static_cast<std::size_t>(i), copyBytes);
        if (SharedContextErrors() != 0) RaiseContextError(nullptr, ContextGLES::SContextMethod, "DoCopyToBits");
    } catch (const Fw::Exception& e) {
        // An Fw::Exception ends here as a log line. The caller is not told, and its block may hold
        // no new pixels.
        Fw::Log::d(Fw::Format("TTavolinContextOpenGLES.DoCopyToBits: %s", e.Message()));
    }
}

// ---------------------------------------------------------------------------
// Shader variables

template <typename F>
void TTavolinContextOpenGLES::UploadVariable(std::string_view AName, F&& AUpload) {
    // Shared frame of the shader variable setters: it finds the variable in the current program
    // and lets the caller's function do the GL upload. No context, no program or a name the
    // program does not know each skip the upload without a message.
    try {
        if (GLAvailable())
            if (TShaderProgram* program = GetCurrentProgram())
                if (const Fw::TContextShaderVariable* variable = program->FindVariable(AName)) {
                    // An upload goes to the program the GL has current.
                    ShaderProgramClass().CommitDefault();
                    // Runs after the program is committed, since the glUniform calls carry only a
                    // location and act on whatever program is current.
                    AUpload(*variable);
                }
        if (SharedContextErrors() != 0) RaiseContextError(nullptr, SShaderVariableNotFound, AName);
    } catch (...) {
        // At design time an error is dropped here; otherwise it goes on to the caller.
        if (!TTavolinContextDefaults::DesignTime()) throw;
    }
}

void TTavolinContextOpenGLES::DoSetShaderVariable(std::string_view AName, std::span<const TVector3D> AData) {
    UploadVariable(AName, [&](const Fw::TContextShaderVariable& AVariable) {
        if (AData.empty()) return;
        const TVector3D& v = AData[0];
        // The scalar and the two and three component kinds take the first element only and ignore
        // its spare components; other kinds are uploaded as an array of four-component vectors.
        switch (AVariable.Kind) {
            case Fw::TContextShaderVariableKind::Float: glUniform1f(AVariable.Index, v.X); break;
            case Fw::TContextShaderVariableKind::Float2: glUniform2f(AVariable.Index, v.X, v.Y); break;
            case Fw::TContextShaderVariableKind::Float3: glUniform3f(AVariable.Index, v.X, v.Y, v.Z); break;
            default: {
                // No more than the shader declared and no more than the caller gave: 10 vectors
                // for an array of 8 upload 8. A declared size of 0 uploads nothing. The data is
                // read as packed groups of four floats, so TVector3D must keep that layout.
                const auto count = std::min<std::int64_t>(static_cast<std::int64_t>(AData.size()), AVariable.Size);
                if (count > 0)
                    glUniform4fv(AVariable.Index, static_cast<GLsizei>(count),
                                 reinterpret_cast<const GLfloat*>(AData.data()));
                break;
            }
        }
    });
}

void TTavolinContextOpenGLES::DoSetShaderVariableMatrix(std::string_view AName, const TMatrix3D* AMatrices,
                                                        std::int32_t ACount) {
    UploadVariable(AName, [&](const Fw::TContextShaderVariable& AVariable) {
        // Unlike in the vector upload, a declared size of 0 means no limit is known, and the
        // caller's count is used. With a declared size of 4, a count of 6 uploads 4 matrices.
        const std::int32_t count = AVariable.Size > 0 ? std::min(ACount, AVariable.Size) : ACount;
        // GL_FALSE hands the matrices over in memory order, with no transposition.
        if (count > 0 && AMatrices != nullptr)
            glUniformMatrix4fv(AVariable.Index, count, GL_FALSE, reinterpret_cast<const GLfloat*>(AMatrices));
    });
}

void TTavolinContextOpenGLES::DoSetShaderVariableInt(std::string_view AName, const std::int32_t* AValues,
                                                     std::int32_t ACount) {
    UploadVariable(AName, [&](const Fw::TContextShaderVariable& AVariable) {
        if (AValues == nullptr || ACount <= 0) return;
        // Compared as a plain byte with the engine's two integer kinds; a variable of another kind
        // is left unchanged.
        const auto kind = static_cast<std::uint8_t>(AVariable.Kind);
        if (kind == ShaderVariableKindInteger) {
            glUniform1i(AVariable.Index, AValues[0]);
        } else if (kind == ShaderVariableKindIntegerArray) {
            // At most the values the caller gave, and no more than declared.
            const std::int32_t count = AVariable.Size > 0 ? std::min(ACount, AVariable.Size) : ACount;
            glUniform1iv(AVariable.Index, count, AValues);
        }
    });
}

void TTavolinContextOpenGLES::DoSetShaderVariable(std::string_view AName, Fw::TTexture* ATexture) {
    // A null texture leaves the sampler and the unit's binding as they were.
    if (ATexture == nullptr) return;
    UploadVariable(AName, [&](const Fw::TContextShaderVariable& AVariable) {
        try {
            const std::int32_t unit = AVariable.TextureUnit;
            // Bound with the target it was created with: a layer array is
            // not a volume.
            std::uint32_t target = GL_TEXTURE_2D;
            auto* engineTexture = dynamic_cast<TTavolinTexture*>(ATexture);
            if (engineTexture != nullptr) {
                // The texture is told the unit it is about to be bound to, then asked for its
                // target, which replaces the 2D default. A texture that is not an engine texture
                // keeps GL_TEXTURE_2D.
                engineTexture->SetTextureUnit(unit);
                std::uint32_t binding = 0;
                engineTexture->GetBindingAndKind(binding, target);
            }
            // Binding acts on the active unit, so the unit is selected first. The sampler variable
            // below takes the plain unit number and not the GL name of the unit: for unit 2 it is
            // set to 2.
            glActiveTexture(Tavolin::GetTextureByTextureIndex(unit));
            glBindTexture(target, static_cast<GLuint>(ATexture->Handle()));
            glUniform1i(AVariable.Index, unit);
            if (engineTexture != nullptr && engineTexture->Kind() == TTavolinTextureKind::ImageTexture3D &&
                !engineTexture->ImageAccessable())
                glBindImageTexture(0, static_cast<GLuint>(ATexture->Handle()), engineTexture->CurrentMipMapLevel(),
                                   GL_TRUE, 0, GL_WRITE_ONLY, GL_RGBA8);
        } catch (const Fw::Exception& e) {
            // Raised again as a context error, which still passes through the handler in
            // UploadVariable and is dropped there at design time.
            RaiseContextError(nullptr, "Failed to initialize texture: %s", e.Message());
        }
    });
}

// ---------------------------------------------------------------------------
// Batch draw

namespace {

// The arguments of glVertexAttribPointer that depend only on the element's format; stride and
// address come from the draw.
struct TAttribute {
    GLuint Location;
    GLint Components;
    GLenum Type;
    GLboolean Normalized;
};

// The vertex attribute arrays the GL has enabled, as far as the draws know.
// A draw enables the arrays it reads and disables the others that are on, so
// a run of draws with one vertex layout changes no enable state; the end of a
// scene disables them all. Unknown at first, after a GL context change and at
// the start of a scene: the next draw then sets all sixteen.
struct TEnabledArrays {
    std::uint32_t Mask = 0;
    bool Known = false;
};

// The enable state is changed only through UseVertexArrays, so this record stays true between
// draws. Code that enables arrays directly would have to forget it.
TEnabledArrays GArrays;

// One bit for each of the sixteen attribute locations that UseVertexArrays manages.
constexpr std::uint32_t AllArrays = 0xFFFFu;

// Makes exactly the arrays of ANeeded enabled.
void UseVertexArrays(std::uint32_t ANeeded) {
    // The exclusive or leaves the bits that differ. With locations 0, 1 and 6 on (0x43) and 0x41
    // needed, the change is 0x02, so only location 1 is switched off. With the state unknown all
    // sixteen are set.
    const std::uint32_t change = GArrays.Known ? (GArrays.Mask ^ ANeeded) : AllArrays;
    for (GLuint i = 0; i < 16; ++i) {
        const std::uint32_t bit = 1u << i;
        if ((change & bit) == 0) continue;
        if ((ANeeded & bit) != 0)
            glEnableVertexAttribArray(i);
        else
            glDisableVertexAttribArray(i);
    }
    // From here the state counts as known, so the next call touches only differences.
    GArrays = TEnabledArrays{ANeeded, true};
}

// The fixed location and layout of a declaration element.
TAttribute AttributeOf(Fw::TVertexFormat AFormat) {
    using V = Fw::TVertexFormat;
    // Locations are part of the contract with the shaders: a program must bind its inputs to these
    // numbers. Locations 12 to 15 are not used here because DrawPass puts the instance matrix
    // there.
    switch (AFormat) {
        case V::Vertex: return {0, 3, GL_FLOAT, GL_FALSE};
        case V::Normal: return {1, 3, GL_FLOAT, GL_FALSE};
        // Byte colours are normalized, so 255 reaches the shader as 1.0. They share locations 2 to
        // 5 with the float colours, so a shader reads either kind; if a declaration holds both,
        // the later element wins.
        case V::Color0: return {2, 4, GL_UNSIGNED_BYTE, GL_TRUE};
        case V::Color1: return {3, 4, GL_UNSIGNED_BYTE, GL_TRUE};
        case V::Color2: return {4, 4, GL_UNSIGNED_BYTE, GL_TRUE};
        case V::Color3: return {5, 4, GL_UNSIGNED_BYTE, GL_TRUE};
        case V::ColorF0: return {2, 4, GL_FLOAT, GL_FALSE};
        case V::ColorF1: return {3, 4, GL_FLOAT, GL_FALSE};
        case V::ColorF2: return {4, 4, GL_FLOAT, GL_FALSE};
        case V::ColorF3: return {5, 4, GL_FLOAT, GL_FALSE};
        case V::TexCoord0: return {6, 2, GL_FLOAT, GL_FALSE};
        case V::TexCoord1: return {7, 2, GL_FLOAT, GL_FALSE};
        case V::TexCoord2: return {8, 2, GL_FLOAT, GL_FALSE};
        case V::TexCoord3: return {9, 2, GL_FLOAT, GL_FALSE};
        case V::BiNormal: return {10, 3, GL_FLOAT, GL_FALSE};
        case V::Tangent: return {11, 3, GL_FLOAT, GL_FALSE};
    }
    // A format outside the enumeration is treated as a position.
    return {0, 3, GL_FLOAT, GL_FALSE};
}

// Points the declaration's attributes at ABase (a client pointer, or 0 for
// the bound array buffer) with the stride. Location 0 comes from the first
// Vertex element; AWithPosition false skips it. Answers the locations set as
// a bit mask, for UseVertexArrays.
std::uint32_t BindAttributes(const std::uint8_t* ABase, const Fw::TVertexDeclaration& ADeclaration, GLsizei AStride,
                             bool AWithPosition) {
    std::uint32_t enabled = 0;
    // Starts as done when the positions come from another source, so that each Vertex element is
    // skipped and the pointer already set for location 0 survives.
    bool positionDone = !AWithPosition;
    for (const Fw::TVertexElement& element : ADeclaration) {
        if (element.Format == Fw::TVertexFormat::Vertex) {
            if (positionDone) continue;
            positionDone = true;
        }
        const TAttribute a = AttributeOf(element.Format);
        // Without a base the offset is into the bound buffer: counted as a
        // number, since no pointer may be moved from null.
        glVertexAttribPointer(a.Location, a.Components, a.Type, a.Normalized, AStride,
                              reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(ABase) + element.Offset));
        // For a declaration of position, normal and first texture coordinate the locations are 0,
        // 1 and 6, and the mask becomes 0x43.
        enabled |= 1u << a.Location;
    }
    return enabled;
}

// The offset of the first position element, or 0 when the declaration has none.
std::uint32_t VertexOffset(const Fw::TVertexDeclaration& ADeclaration) {
    for (const Fw::TVertexElement& element : ADeclaration)
        if (element.Format == Fw::TVertexFormat::Vertex) return element.Offset;
    return 0;
}

GLenum ModeOf(TTavolinPrimitivesKind AKind) {
    switch (AKind) {
        case TTavolinPrimitivesKind::Points: return GL_POINTS;
        case TTavolinPrimitivesKind::Lines: return GL_LINES;
        case TTavolinPrimitivesKind::LineLoop: return GL_LINE_LOOP;
        case TTavolinPrimitivesKind::LineStrip: return GL_LINE_STRIP;
        case TTavolinPrimitivesKind::TriangleStrip: return GL_TRIANGLE_STRIP;
        case TTavolinPrimitivesKind::TriangleFan: return GL_TRIANGLE_FAN;
        // A kind not listed above is drawn as separate triangles.
        default: return GL_TRIANGLES;
    }
}

void CheckDecompressed(const Fw::TMemoryStream& AStream, std::int64_t ANeeded) {
    // Only Size is called through the cast. The check has to come before the draw, because the GL
    // reads client memory without knowing where the block ends.
    Fw::TMemoryStream& stream = const_cast<Fw::TMemoryStream&>(AStream);
    if (stream.Size() < ANeeded)
        throw Fw::Exception(Fw::Format("decompressed vertex data too small: %d bytes, %d needed", stream.Size(), ANeeded));
}

}  // namespace

// Issues one GL draw call for one layer. AIndices is a client pointer, or null to start at offset
// 0 of the bound index buffer. The instance count picks the path: none or one draws plainly, more
// than one draws instanced through the instancing buffer and its vertex array object.
void TTavolinContextOpenGLES::DrawPass(std::uint32_t AMode, std::int32_t AVertexCount, std::int32_t AIndexSize,
                                       std::int32_t AIndexCount, const void* AIndices, std::uint32_t AEnabled) {
    // A draw sees the program the context made current last, also when that
    // was the default one.
    ShaderProgramClass().CommitDefault();
    // With the default program current no material applies (an object
    // without one, or whose material failed to build its program): the GL
    // would draw the raw positions as clip coordinates in plain white, so
    // nothing is drawn. A draw of an index size that cannot be drawn still
    // fails below.
    if ((AIndexSize == 2 || AIndexSize == 4) && ShaderProgramClass().DefaultCurrent()) return;
    // For several instances this waits until the vertex array object is bound, further down, since
    // the enables belong to the object bound at the time.
    if (FInstanceCount <= 1) UseVertexArrays(AEnabled);
    // Comes after the early return above, so a pass that draws nothing is not counted.
    CountDraw(FInstanceCount, AVertexCount, AIndexCount);
    const bool int32Indices = ContextClass().GetIndexBufferSupport() == Fw::TIndexBufferSupport::Int32;
    if (FInstanceCount <= 1) {
        // One instance: its matrix is the model matrix attribute's constant
        // value (rows at locations 12 to 15, their arrays off).
        if (FInstanceCount == 1)
            for (GLuint row = 0; row < 4; ++row) glVertexAttrib4fv(12 + row, FSingleInstance.m[row]);
        if (AIndexSize == 2) {
            // Without indices the vertices are drawn in order from the first. This applies to the
            // index size of 2 only.
            if (AIndexCount > 0)
                glDrawElements(AMode, AIndexCount, GL_UNSIGNED_SHORT, AIndices);
            else
                glDrawArrays(AMode, 0, AVertexCount);
        } else if (AIndexSize == 4) {
            if (int32Indices) {
                glDrawElements(AMode, AIndexCount, GL_UNSIGNED_INT, AIndices);
            } else {
                // Where the context offers no 32-bit indices they are narrowed to 16 bits. Only
                // values up to 65535 survive this: 70000 would become 4464 and pick another
                // vertex. The copy must live until the draw call returns.
                std::vector<std::uint16_t> shorts(static_cast<std::size_t>(std::max(AIndexCount, 0)));
                const auto* src = static_cast<const std::uint32_t*>(AIndices);
                for (std::size_t i = 0; i < shorts.size(); ++i) shorts[i] = static_cast<std::uint16_t>(src[i]);
                glDrawElements(AMode, AIndexCount, GL_UNSIGNED_SHORT, shorts.data());
            }
        } else {
            // The instanced draw's message, also for its single instance.
            throw Fw::Exception(FInstanceCount > 0 ? "DrawElements(1): invalid index size"
                                                   : "DrawElements(2): invalid index size");
        }
        return;
    }
    // The buffer holds one matrix of 64 bytes per instance, which the attributes set below read.
    CreateInstancingBuffer();
    FInstanceVAO->Bind();
    try {
        for (GLuint row = 0; row < 4; ++row) {
            // One matrix row is four floats, 16 bytes. Row 2 goes to location 14 at offset 32, and
            // the stride of 64 steps to the next instance's matrix.
            glVertexAttribPointer(12 + row, 4, GL_FLOAT, GL_FALSE, 64,
                                  reinterpret_cast<const void*>(static_cast<std::uintptr_t>(16 * row)));
            // The divisor 1 moves the row on once per instance; the default of 0 would move it on
            // with each vertex.
            glVertexAttribDivisor(12 + row, 1);
        }
        // 0xF000 is bits 12 to 15, the four matrix rows, added to the arrays of the mesh itself.
        UseVertexArrays(AEnabled | 0xF000u);
        if (AIndexSize == 2) {
            if (AIndexCount > 0)
                glDrawElementsInstanced(AMode, AIndexCount, GL_UNSIGNED_SHORT, AIndices, FInstanceCount);
            else
                glDrawArraysInstanced(AMode, 0, AVertexCount, FInstanceCount);
        } else if (AIndexSize == 4) {
            if (int32Indices) {
                glDrawElementsInstanced(AMode, AIndexCount, GL_UNSIGNED_INT, AIndices, FInstanceCount);
            } else {
                std::vector<std::uint16_t> shorts(static_cast<std::size_t>(std::max(AIndexCount, 0)));
                const auto* src = static_cast<const std::uint32_t*>(AIndices);
                for (std::size_t i = 0; i < shorts.size(); ++i) shorts[i] = static_cast<std::uint16_t>(src[i]);
                glDrawElementsInstanced(AMode, AIndexCount, GL_UNSIGNED_SHORT, shorts.data(), FInstanceCount);
            }
        } else {
            throw Fw::Exception("DrawElements(1): invalid index size");
        }
    } catch (...) {
        // The vertex array object must not stay bound after a failure, or the attribute setup of
        // the next draw would go into it.
        FInstanceVAO->Unbind();
        throw;
    }
    FInstanceVAO->Unbind();
}

// Draws a mesh once, or once more for each usable layer of a layered material. The vertex source
// is chosen and bound a single time before the passes: a compressed copy, GPU buffers of the
// current cache, or the caller's memory. With a cache set, its primitive kind and line width
// replace AKind and the default width.
void TTavolinContextOpenGLES::DoDrawPrimitivesBatchEx(TTavolinPrimitivesKind AKind, const void* AVertices,
                                                      const void* AIndices, const Fw::TVertexDeclaration& ADeclaration,
                                                      std::int32_t AVertexSize, std::int32_t AVertexCount,
                                                      std::int32_t AIndexSize, std::int32_t AIndexCount) {
    // Taken before anything is changed, since the layered passes overwrite the blend settings and
    // need these to restore them.
    const TBlendSettings savedBlendings = GetBlendings();
    // The instances set for this draw are used by every layer of it and
    // dropped with it: a draw that ends early (no vertices, no context, a
    // failure) must not hand its model matrix on to the next draw, whose
    // material then keeps the count it finds.
    struct TDropInstances {
        TTavolinContextOpenGLES& Context;
        ~TDropInstances() { Context.UnsetInstances(); }
    } dropInstances{*this};
    if (!ContextClass().Valid()) return;

    TMeshBufferObject* cache = FCurrentCache;
    // Owns the unpacked vertices. The attribute pointers lead straight into this memory and the GL
    // reads it at each draw call, so it must outlive all passes.
    std::unique_ptr<Fw::TMemoryStream> decompressed;
    TBufferObject* positionBuffer = nullptr;
    bool staticVerticesBound = false;
    bool staticIndicesBound = false;
    GLenum mode = GL_TRIANGLES;
    // The attribute arrays this draw reads. They stay enabled after it, for
    // the next draw of the same layout; the scene's end disables them.
    std::uint32_t enabled = 0;
    // Undoes every buffer binding this draw made; used on success and on
    // failure. A failed draw also disables its arrays: they may point into
    // memory freed here.
    auto unbindAll = [&](bool ACheck) {
        if (!ACheck) ContextGLES::DisableVertexArrays();
        decompressed.reset();
        if (staticIndicesBound) {
            // Each mark is cleared before its unbind call. If the success run raises an error
            // halfway, the failure handler calls this function again, and it then undoes only what
            // is still outstanding.
            staticIndicesBound = false;
            cache->UnbindStaticIndices();
        }
        if (staticVerticesBound) {
            staticVerticesBound = false;
            cache->UnbindStaticVertices();
            if (ACheck)
                if (const GLenum code = glGetError(); code != GL_NO_ERROR)
                    RaiseContextError(nullptr, ContextGLES::SContextMethod,
                                      Fw::Format("DoDrawPrimitivesBatch: Error = %d", code));
        }
        if (positionBuffer != nullptr) {
            TBufferObject* buffer = positionBuffer;
            positionBuffer = nullptr;
            // The buffer may have been released already by another bind, so it is asked first.
            if (buffer->Binded()) buffer->Unbind();
            if (ACheck)
                if (const GLenum code = glGetError(); code != GL_NO_ERROR)
                    RaiseContextError(nullptr, ContextGLES::SContextMethod,
                                      Fw::Format("DoDrawPrimitivesBatch: Error = %d", code));
        }
    };
    // The other attributes from the static vertex buffer, else the caller's.
    auto bindRest = [&](bool AWithPosition) {
        if (cache->IsStaticBufferAvailable()) {
            cache->BindStaticVertices();
            staticVerticesBound = true;
            // With a buffer bound the attribute addresses are offsets into it, hence the null
            // base.
            enabled |= BindAttributes(nullptr, ADeclaration, AVertexSize, AWithPosition);
        } else {
            // Client pointers work only with no array buffer bound; with one bound the GL would
            // take the address as an offset into it.
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            enabled |= BindAttributes(static_cast<const std::uint8_t*>(AVertices), ADeclaration, AVertexSize, AWithPosition);
        }
    };

    try {
        if (cache != nullptr) {
            // The sources are tried in order: packed positions alone, packed whole vertices, a
            // separate position buffer, then the static buffer or the caller's vertices. In the
            // first and third case bindRest leaves location 0 out, as it is set already.
            if (cache->IsCompressed(TMeshBufferComponent::Vertex)) {
                decompressed = cache->Decompress(TMeshBufferComponent::Vertex);
                // A position is three floats, 12 bytes, so 100 vertices need 1200 bytes. The
                // product is taken in 64 bits so a large mesh cannot overflow it.
                CheckDecompressed(*decompressed, static_cast<std::int64_t>(AVertexCount) * 12);
                glBindBuffer(GL_ARRAY_BUFFER, 0);
                glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, decompressed->Memory());
                enabled |= 1u;
                bindRest(false);
            } else if (cache->IsCompressed(TMeshBufferComponent::All)) {
                decompressed = cache->Decompress(TMeshBufferComponent::All);
                // Here whole vertices were packed, so the full vertex size counts and the
                // declaration's offsets and stride hold unchanged.
                CheckDecompressed(*decompressed, static_cast<std::int64_t>(AVertexCount) * AVertexSize);
                glBindBuffer(GL_ARRAY_BUFFER, 0);
                enabled |= BindAttributes(decompressed->Memory(), ADeclaration, AVertexSize, true);
            } else if (cache->ComponentAvailable(TMeshBufferComponent::Vertex)) {
                TBufferObject* buffer = cache->GetComponent(TMeshBufferComponent::Vertex);
                if (buffer == nullptr) throw Fw::Exception("uncompressed vertex position framebuffer not available");
                const std::intptr_t size = buffer->Bind();
                // Noted only after Bind has returned, so the clean-up does not release a buffer
                // that was never bound.
                positionBuffer = buffer;
                if (size < 1) throw Fw::Exception("failed to draw buffer - buffer object empty");
                // The GL ties an attribute to the array buffer bound at this call. bindRest may
                // bind another one afterwards for the remaining attributes, and location 0 still
                // reads from this buffer.
                glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12,
                                      reinterpret_cast<const void*>(static_cast<std::uintptr_t>(VertexOffset(ADeclaration))));
                enabled |= 1u;
                bindRest(false);
            } else if (cache->ComponentAvailable(TMeshBufferComponent::All)) {
                bindRest(true);
            } else {
                throw Fw::Exception("cache used, but no meshbuffer object found ...");
            }
        } else {
            // No cache and no vertices is an empty draw, not an error.
            if (AVertices == nullptr) return;
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            enabled |= BindAttributes(static_cast<const std::uint8_t*>(AVertices), ADeclaration, AVertexSize, true);
        }

        const TTavolinPrimitivesKind kind = cache != nullptr ? cache->Kind() : AKind;
        const float lineWidth = cache != nullptr ? cache->LineWidth() : 1.0f;
        mode = ModeOf(kind);
        // The width is GL state that only lines use, so it is left alone for points and triangles.
        if (mode == GL_LINES || mode == GL_LINE_LOOP || mode == GL_LINE_STRIP) glLineWidth(lineWidth);

        ILayeredMaterial* layered = FCurrentLayeredMaterial;
        std::int32_t passes = 1;
        bool blendWasOn = false;
        if (layered != nullptr) {
            // The base is pass 0 and layer n is pass n + 1: three layer materials make four
            // passes, and pass 1 uses item 0.
            passes = layered->GetMaterialsCount() + 1;
            blendWasOn = CurrentState(Fw::TContextState::csAlphaBlendOn);
            // The base of a layered material is drawn opaque unless blending was already on; the
            // layers are then blended over it.
            if (!blendWasOn) SetContextState(Fw::TContextState::csAlphaBlendOff);
            SetBlendings(TBlendSettings{});
        }
        for (std::int32_t pass = 0; pass < passes; ++pass) {
            Fw::TMaterial* layerMaterial = nullptr;
            if (pass > 0) {
                if (!blendWasOn) SetContextState(Fw::TContextState::csAlphaBlendOn);
                // Done once and kept for all later layers, and done before the check for a missing
                // item, so that an empty first layer does not leave the others without this state.
                // The depth test is off because the layers cover the same geometry again.
                if (pass == 1) {
                    SetContextState(Fw::TContextState::csZTestOff);
                    TBlendSettings additive;
                    // Each layer adds its colour to the target scaled by one minus that colour. A
                    // value of 0.5 over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75, so layers brighten the
                    // image without passing 1.0.
                    additive.fill(TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne,
                                                        TBlendFactor::bfOneMinusSrcColor, TBlendFactor::bfOne,
                                                        TBlendFactor::bfOneMinusSrcAlpha));
                    SetBlendings(additive);
                }
                ILayeredMaterialItem* item = layered->GetMaterialItem(pass - 1);
                // A layer without a material draws nothing, but the remaining ones still get their
                // pass.
                if (item == nullptr || item->MaterialSource() == nullptr) continue;
                layerMaterial = Fw::TMaterialSource::ValidMaterial(item->MaterialSource());
                ApplyMaterial(layerMaterial);
            }
            try {
                if (cache != nullptr && cache->IsStaticBufferAvailable()) {
                    // The index count comes from the buffer's size here and AIndexCount is not
                    // used: 1200 bytes of 2-byte indices are 600. An empty buffer or an index size
                    // of 0 gives 0, which also avoids a division by zero.
                    const std::intptr_t size = cache->BindStaticIndices();
                    staticIndicesBound = true;
                    const std::int32_t count =
                        size > 0 && AIndexSize > 0 ? static_cast<std::int32_t>(size / AIndexSize) : 0;
                    DrawPass(mode, AVertexCount, AIndexSize, count, nullptr, enabled);
                    // The index buffer is bound and released in each pass, and the mark follows
                    // it, so a failure in a later pass does not release it twice.
                    staticIndicesBound = false;
                    cache->UnbindStaticIndices();
                } else {
                    DrawPass(mode, AVertexCount, AIndexSize, AIndexCount, AIndices, enabled);
                }
            } catch (...) {
                // The layer's material is reset on failure as well, or it would stay applied for
                // the next object.
                if (layerMaterial != nullptr) ResetMaterial(layerMaterial);
                throw;
            }
            if (layerMaterial != nullptr) ResetMaterial(layerMaterial);
        }
        if (layered != nullptr) {
            // Returns to the blend state found before the passes, with the settings saved at the
            // start.
            if (!blendWasOn) SetContextState(Fw::TContextState::csAlphaBlendOff);
            SetBlendings(savedBlendings);
            // A layered material is meant for one draw; a later mesh would otherwise be drawn with
            // the same layers.
            FCurrentLayeredMaterial = nullptr;
        }
        if (mode == GL_LINES) glLineWidth(1.0f);
        unbindAll(true);
    } catch (const std::exception& e) {
        // Leave nothing bound, so the mesh draws again next time.
        try {
            // A second error during the clean-up is dropped, so that the first one, the cause, is
            // what the caller sees.
            unbindAll(false);
        } catch (...) {
        }
        const auto* fw = dynamic_cast<const Fw::Exception*>(&e);
        // Whatever failed leaves as one exception type with a common prefix and the original text.
        throw Fw::Exception(std::string(ContextGLES::SBatchPrefix) + (fw != nullptr ? fw->Message() : e.what()));
    }
    // The cache serves a single draw too; the next one without its own cache reads the caller's
    // vertices again.
    FCurrentCache = nullptr;
}

bool TTavolinContextOpenGLES::DoBeginScene() {
    ContextGLES::ForgetVertexArrays();
    return TTavolinContext::DoBeginScene();
}

void TTavolinContextOpenGLES::DoEndScene() {
    TTavolinContext::DoEndScene();
    // Runs after the base class has ended the scene, so that drawing it may still do there finds
    // the arrays as the last draw left them.
    if (ContextClass().Valid()) ContextGLES::DisableVertexArrays();
}

// ---------------------------------------------------------------------------
// Module

namespace ContextGLES {

void Initialize() {
    GReadBack.clear();
    // The answer belongs to the GL context that was asked, so it is asked again after a new start.
    GDirectStateAccess = 0;
    ForgetVertexArrays();
}

void Finalize() {
    GReadBack.clear();
    GReadBack.shrink_to_fit();
    ForgetVertexArrays();
}

// Drops the record only and makes no GL call, so it can be used when the context is already gone.
// The next draw then sets all sixteen arrays.
void ForgetVertexArrays() { GArrays = TEnabledArrays{}; }

void DisableVertexArrays() {
    // Nothing to do when all arrays are known to be off. An unknown state is not taken for that:
    // all sixteen are then disabled, provided a context is available.
    if (GArrays.Known && GArrays.Mask == 0) return;
    if (TTavolinContext::IsContextAvailable()) UseVertexArrays(0);
}

}  // namespace ContextGLES

}  // namespace Tavolin
