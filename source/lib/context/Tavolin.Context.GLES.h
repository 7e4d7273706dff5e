#pragma once
// The OpenGL implementation of the render context: render states, clears,
// blending per draw buffer, stencil, smoothing, polygon offset, point
// sprites, memory barriers, shading model, viewport, orthographic projection,
// screen rectangle, read-back of the rendered picture, the shader-variable
// uploads, the batch draw with instancing and layered materials, and the
// class-level GPU queries.
//
// Every GL call goes to the one shared GL context of the process, current on
// the main thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/context/Tavolin.Context.h"

namespace Tavolin {

// Class-level operations of the OpenGL context classes.
class TTavolinContextOpenGLESClass : public TTavolinContextClass {
public:
    std::string_view ClassName() const override { return "TTavolinContextOpenGLES"; }
    bool Valid() const override { return PlatformIsContextAvailable(); }

    // Texture set-up of the framework's textures and the engine's.
    void DoInitializeTexture(Fw::TTexture& ATexture) const override;
    void DoFinalizeTexture(Fw::TTexture& ATexture) const override;
    void DoUpdateTexture(Fw::TTexture& ATexture, const void* ABits, std::int32_t APitch) const override;
    // Deletes the GL stage and every cached program that used it.
    void DoFinalizeShader(Fw::TContextShader& AShader) const override;

    std::int32_t PlatformDirectStateAccess() const override;
    void PlatformSetTextureFiltering(const Fw::TTexture& ATexture, Fw::TTextureStyles AStyles, std::uint32_t ATarget,
                                     std::uint32_t AInternalFormat) const override;
    void PlatformSetPixelState(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t) const override {}
    void PlatformUnsetPixelState() const override;
    std::string PlatformGetVendorName() const override;
    std::string PlatformGetRendererName() const override;
    std::string PlatformGetVersion() const override;
    std::string PlatformGetExtensionString() const override;
    bool PlatformHasAnyErrors() const override;
    bool PlatformHasAnyErrors(std::uint32_t& AErrorCode) const override;
    std::int32_t PlatformMaxTextureSize() const override;
    std::int32_t PlatformMaxTexture3DSize() const override;
    std::int32_t PlatformTextureUnitCount() const override;
    std::int32_t PlatformMaxTextureImageUnits() const override;
    std::int32_t PlatformMaxVertexShaderUniformBlocks() const override;
    std::int32_t PlatformMaxFragmentShaderUniformBlocks() const override;
    std::int32_t PlatformMaxUniformBlockSize() const override;
    std::int32_t PlatformMaxDrawBuffers() const override;
    // GL_TEXTURE0 + index for 1..31, GL_TEXTURE0 for any other index.
    std::uint32_t GetTextureByTextureIndex(std::int32_t AIndex) const override;
};

class TTavolinContextOpenGLES : public TTavolinContext {
public:
    ~TTavolinContextOpenGLES() override;

    void SetGlobalBlending(const TBlendSetting& ASetting) override;
    void SetBlendingByIndex(std::int32_t AIndex, const TBlendSetting& ASetting) override;
    TBlendSetting GetDefaultBlending() override;
    void EnableBlendingBuffers() override;
    void DisableBlendingBuffers() override;

    std::uint32_t MemoryBarrierFlagToBit(TMemoryBarrierFlag AFlag) const override;
    void SetMemoryBarrierBits(TMemoryBarrierFlags AFlags) override;
    void SetMemoryBarrierBit(TMemoryBarrierFlag AFlag) override;
    void FetchMemoryBarrierBit() override;
    void SetFlatShading() override;
    void SetSmoothShading() override;

    void StorePreviousContextSize() override;
    using TTavolinContext::SetContextSize;
    void SetContextSize(std::int32_t AX, std::int32_t AY, std::int32_t AWidth, std::int32_t AHeight) override;
    TTavolinContextSize GetContextSize() override;

    using TTavolinContext::DrawScreenRectangle;
    void DrawScreenRectangle(const Fw::TAlphaColorF& AColor) override;
    using TTavolinContext::BeginOrtho;
    void BeginOrtho(float ALeft, float ATop, float ARight, float ABottom, float ANear, float AFar) override;
    void EndOrtho() override {}

protected:
    TTavolinContextOpenGLES(std::uintptr_t AParent, std::int32_t AWidth, std::int32_t AHeight,
                            Fw::TMultisample AMultisample, bool ADepthStencil);
    TTavolinContextOpenGLES(Fw::TTexture* ATexture, Fw::TMultisample AMultisample, bool ADepthStencil);

    void DoSetContextState(Fw::TContextState AState) override;
    void DoSetContextStates(Fw::TContextStates AStates) override;
    void DoClear(Fw::TClearTargets ATargets, Fw::TAlphaColor AColor, float ADepth, std::uint32_t AStencil) override;
    void DoClearEx(Fw::TClearTargets ATargets, Fw::TAlphaColor AColor, float ADepth, std::uint32_t AStencil) override;
    void DoClearBufferFloat(std::int32_t ADrawBuffer, const Fw::TAlphaColorF& AColor) override;
    void DoSetStencilOp(Fw::TStencilOp AFail, Fw::TStencilOp AZFail, Fw::TStencilOp AZPass) override;
    void DoSetStencilFunc(Fw::TStencilFunc AFunc, std::uint32_t ARef, std::uint32_t AMask) override;
    void DoSetTwoSidedRendering(TStencilOpEx AFrontFail, TStencilOpEx AFrontZFail, TStencilOpEx AFrontZPass,
                                TStencilOpEx ABackFail, TStencilOpEx ABackZFail, TStencilOpEx ABackZPass,
                                std::uint32_t AFrontMask, std::uint32_t ABackMask) override;
    // The scissor rectangle is never set by this engine.
    void DoSetScissorRect(const Fw::TRect&) override {}
    void DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) override;
    void DoSetSmoothMode(const TSmoothSetting& ASetting) override;
    void DoSetPointSprites(bool AValue) override;
    void DoSetPointSpriteTextureMode() override;

    void DoCopyToBitmap(Fw::TBitmap& ADest, const Fw::TRect& ARect) override;
    void DoCopyToBits(void* ABits, std::int32_t APitch, const Fw::TRect& ARect) override;

    using TTavolinContext::DoSetShaderVariable;
    void DoSetShaderVariable(std::string_view AName, std::span<const TVector3D> AData) override;
    void DoSetShaderVariable(std::string_view AName, Fw::TTexture* ATexture) override;
    void DoSetShaderVariableMatrix(std::string_view AName, const TMatrix3D* AMatrices, std::int32_t ACount) override;
    void DoSetShaderVariableInt(std::string_view AName, const std::int32_t* AValues, std::int32_t ACount) override;

    void DoDrawPrimitivesBatchEx(TTavolinPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                 const Fw::TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                                 std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount) override;

protected:
    // A scene starts without knowing which attribute arrays code outside
    // left enabled, and ends with every one disabled.
    bool DoBeginScene() override;
    void DoEndScene() override;

private:
    template <typename F>
    void UploadVariable(std::string_view AName, F&& AUpload);
    // One draw pass of the batch draw.
    // AEnabled: the attribute arrays the draw reads (the instance matrix
    // rows are added for an instanced draw).
    void DrawPass(std::uint32_t AMode, std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount,
                  const void* AIndices, std::uint32_t AEnabled);
};

namespace ContextGLES {
inline constexpr std::string_view SContextMethod = "Fehler im Kontext: Methode='%s'.";
inline constexpr std::string_view SBatchPrefix = "Exception in TTavolinContextOpenGLES.DoDrawPrimitivesBatch(): ";
// Module start and end: the read-back buffer and the caches are reset.
void Initialize();
void Finalize();
// Forgets which vertex attribute arrays the GL has enabled (a new or lost
// GL context): the next draw sets every one of them.
void ForgetVertexArrays();
// Disables the vertex attribute arrays the draws left enabled.
void DisableVertexArrays();
}  // namespace ContextGLES

}  // namespace Tavolin
