#pragma once
// The engine's render context: an abstract descendant of the framework's 3D
// context that every renderable object, material, render pass and viewport of
// the engine draws through.
//
// It adds the engine's frame buffers (default, optional multisample and
// translucent), blending per draw buffer, the shader lights, per-instance
// model matrices, eight user clip planes, the current view frustum and scene
// boundary, the stacks of bound frame buffers and running render passes, the
// process-wide cache of linked shader programs, the class-level queries of the
// GPU's capabilities and four process-wide draw-call counters.
//
// Everything runs on the main thread with the one process-wide GL context
// current; only the state-nesting counter and the draw counters are atomic.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/graphics/Context3D.h"
#include "framework/graphics/GraphicsTypes.h"
#include "framework/math/Types.h"
#include "framework/math/Types3D.h"
#include "lib/context/Tavolin.Context.Buffers.h"
#include "lib/context/Tavolin.Context.Digest.h"
#include "lib/context/Tavolin.Context.HeldDraws.h"
#include "lib/context/Tavolin.Context.Rendering.h"
#include "lib/context/Tavolin.Context.Types.h"
#include "lib/utils/Tavolin.Utils.Frustum.h"

namespace Fw {
class TBitmap;
class TContextShader;
class TMaterial;
class TMaterialSource;
class TTexture;
}  // namespace Fw

namespace Tavolin {

class TExtensions;
class TShaderProgram;
class TTavolinContext;

// What the batch draw asks of a layered material: the number of layers and
// the material source of each (the materials subsystem implements it).
class ILayeredMaterialItem {
public:
    virtual ~ILayeredMaterialItem() = default;
    // nullptr when the layer has no material source.
    virtual Fw::TMaterialSource* MaterialSource() const = 0;
};

class ILayeredMaterial {
public:
    virtual ~ILayeredMaterial() = default;
    virtual std::int32_t GetMaterialsCount() const = 0;
    // nullptr when the index is not below the layer count.
    virtual ILayeredMaterialItem* GetMaterialItem(std::int32_t AIndex) const = 0;
};

// Field types of a record uploaded as an array of GLSL structures.
enum class TShaderStructFieldType : std::uint8_t {
    Integer,
    Boolean,
    Enumeration,
    Float,
    StaticArray,
    PointF,
    Point3D,
    Vector3D,
    AlphaColorF,
    Matrix3D,
    Unsupported  // any other type (strings, pointers ...)
};

struct TShaderStructType;

// One field of a record: name, type, byte offset and size (integer and
// enumeration fields: 1, 2 or 4 bytes), and for static arrays the element
// type and count.
struct TShaderStructField {
    std::string Name;
    TShaderStructFieldType Type = TShaderStructFieldType::Unsupported;
    std::size_t Offset = 0;
    std::size_t Size = 4;
    const TShaderStructType* ElementType = nullptr;
    std::int32_t ElementCount = 0;
};

// The type description of a record (what run-time type information gives).
struct TShaderStructType {
    std::string Name;
    std::size_t Size = 0;
    std::vector<TShaderStructField> Fields;
};

// Module-level defaults of every new context.
struct TTavolinContextDefaults {
    static float NearPlane();
    static float FarPlane();
    static void SetNearPlane(float AValue);
    static void SetFarPlane(float AValue);
    // Set by a viewport created inside the form designer: failures while
    // drawing and while uploading shader variables are swallowed.
    static bool DesignTime();
    static void SetDesignTime(bool AValue);
};

// The four process-wide draw-call counters.
struct TDrawCallDiagnostics {
    std::int64_t DrawCalls = 0;
    std::int64_t DrawInstances = 0;
    std::int64_t TotalVertexCount = 0;
    std::int64_t TotalIndexCount = 0;
};

// Class-level operations of the engine context classes: the platform queries
// (abstract here; they raise EAbstractError) and the framework's class
// queries answered the engine's way.
class TTavolinContextClass : public Fw::TContext3DClass {
public:
    // Framework class queries.
    Fw::TIndexBufferSupport GetIndexBufferSupport() const override;
    Fw::TContextStyles Style() const override;
    std::int32_t MaxLightCount() const override;
    std::int32_t MaxTextureSize() const override;
    std::int32_t TextureUnitCount() const override { return 8; }
    Fw::TPixelFormat PixelFormat() const override { return Fw::TPixelFormat::BGRA; }
    Fw::TContextShaderArch ShaderArch() const override;
    // A new engine texture assigned from the bitmap (nullptr for nullptr).
    Fw::TTexture* DoBitmapToTexture(const Fw::TBitmap* ABitmap) const override;
    // Shader stages: compiled with the program class, released with the GL.
    void DoInitializeShader(Fw::TContextShader& AShader) const override;
    void DoFinalizeShader(Fw::TContextShader& AShader) const override;

    // The shared GL context of the process.
    virtual void CreateSharedContext() const;
    virtual void DestroySharedContext() const;

    virtual std::int32_t PlatformDirectStateAccess() const;
    virtual void PlatformSetTextureFiltering(const Fw::TTexture& ATexture, Fw::TTextureStyles AStyles,
                                             std::uint32_t ATarget, std::uint32_t AInternalFormat) const;
    virtual void PlatformSetPixelState(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth,
                                       std::int32_t ABytesPerPixel, std::int32_t APitch) const;
    virtual void PlatformUnsetPixelState() const;
    virtual bool PlatformIsContextAvailable() const;
    virtual std::string PlatformGetVendorName() const;
    virtual std::string PlatformGetRendererName() const;
    virtual std::string PlatformGetVersion() const;
    virtual std::string PlatformGetExtensionString() const;
    virtual bool PlatformHasAnyErrors() const;
    virtual bool PlatformHasAnyErrors(std::uint32_t& AErrorCode) const;
    virtual Fw::TContextShaderArch PlatformGetShaderArch() const;
    virtual std::int32_t PlatformMaxTextureSize() const;
    virtual std::int32_t PlatformMaxTexture3DSize() const;
    virtual std::int32_t PlatformTextureUnitCount() const;
    virtual std::int32_t PlatformMaxTextureImageUnits() const;
    virtual std::int32_t PlatformMaxVertexShaderUniformBlocks() const;
    virtual std::int32_t PlatformMaxFragmentShaderUniformBlocks() const;
    virtual std::int32_t PlatformMaxUniformBlockSize() const;
    virtual std::int32_t PlatformMaxDrawBuffers() const;
    virtual std::int32_t PlatformMaxLightCount() const;
    virtual Fw::TContextStyles PlatformStyle() const;
    virtual bool PlatformTextureCompressionAllowed() const;
    // The GL texture unit of a unit index.
    virtual std::uint32_t GetTextureByTextureIndex(std::int32_t AIndex) const;
};

class TTavolinContext : public Fw::TContext3D, public IFrameBufferStack {
public:
    ~TTavolinContext() override;

    // ---- class-level queries, answered by the default context class ----
    // The default context class as an engine class; nullptr when the default
    // class is none or not an engine class.
    static const TTavolinContextClass* PlatformClass();
    static std::int32_t MaxTexture3DSize();
    static bool TextureCompressionAllowed();
    static std::int32_t DirectStateAccess();
    static void DoSetTextureFiltering(const Fw::TTexture& ATexture, Fw::TTextureStyles AStyles, std::uint32_t ATarget,
                                      std::uint32_t AInternalFormat);
    static void SetPixelState(std::int32_t AWidth, std::int32_t AHeight, std::int32_t ADepth,
                              std::int32_t ABytesPerPixel, std::int32_t APitch);
    static void UnsetPixelState();
    static bool IsContextAvailable();
    static std::string GetVendorName();
    static std::string GetRendererName();
    static std::string GetVersion();
    static std::string GetExtensionString();
    static bool HasAnyErrors();
    static bool HasAnyErrors(std::uint32_t& AErrorCode);
    static Fw::TContextShaderArch GetShaderArch();
    static std::int32_t MaxTextureImageUnits();
    static std::int32_t MaxVertexShaderUniformBlocks();
    static std::int32_t MaxFragmentShaderUniformBlocks();
    static std::int32_t MaxUniformBlockSize();
    static std::int32_t MaxDrawBuffers();
    static std::int32_t MaxLightCount();
    static Fw::TContextStyles Style();
    // The one extension list of the process, created on first use.
    static TExtensions& Extensions();

    // ---- draw-call counters ----
    static TDrawCallDiagnostics DrawCallDiagnostics();
    static void ResetDrawCallDiagnostics();
    // Adds one draw of the given counts (instances below 1 count once).
    static void CountDraw(std::int32_t AInstances, std::int64_t AVertexCount, std::int64_t AIndexCount);

    // The process-wide draw-buffer count (GL_MAX_DRAW_BUFFERS), read when the
    // shared context is created.
    static std::int32_t DrawBufferCount();
    static void SetDrawBufferCount(std::int32_t AValue);

    // ---- program cache (process-wide) ----
    // Compiles one stage; 0 when no GL context is available.
    static std::uintptr_t CompileShaderStage(std::uint32_t AGLType, std::span<const std::uint8_t> ASource);
    static TShaderProgram* FindOrLinkProgram(Fw::TContextShader* AVS, Fw::TContextShader* AGS,
                                             Fw::TContextShader* ATSE, Fw::TContextShader* ATSC,
                                             Fw::TContextShader* APS);
    static void ActivateProgram(Fw::TContextShader* AVS, Fw::TContextShader* AGS, Fw::TContextShader* ATSE,
                                Fw::TContextShader* ATSC, Fw::TContextShader* APS);
    static void ClearProgramCache();
    static std::size_t ProgramCacheCount();
    static TShaderProgram* GetCurrentProgram();
    static TShaderProgram* GetProgram(Fw::TContextShader* AVS, Fw::TContextShader* APS);
    static void RemoveProgram(TShaderProgram* AProgram);
    static void RemoveProgram(Fw::TContextShader* AVS, Fw::TContextShader* APS);
    // Removes every cached program that uses the GL stage handle (a released
    // stage's handle may be given to a new stage by the GL).
    static void RemoveProgramsOfStage(std::uintptr_t AHandle);
    // The texture unit of a sampler name "textureN" (any case); 0 otherwise.
    static std::int32_t TextureIndexFromName(std::string_view AName);
    static void LogShaderBinding(std::string_view AText, const void* AProgram, const void* ATexture,
                                 std::int32_t AIndex);

    // ---- per context ----
    void SetShaders(Fw::TContextShader* AVS, Fw::TContextShader* AGS, Fw::TContextShader* ATSE,
                    Fw::TContextShader* ATSC, Fw::TContextShader* APS);
    using Fw::TContext3D::SetShaders;
    static Fw::TContextShader* CurrentVertexShader();
    static Fw::TContextShader* CurrentPixelShader();
    virtual void ApplyMaterial(Fw::TMaterial* AMaterial);
    virtual void ResetMaterial(Fw::TMaterial* AMaterial);

    // Shader variables: matrix (as 4x4 with the variable's size, or as four
    // row vectors of the transposed matrix), integers (ACount values at
    // AValues), arrays of records.
    void SetShaderVariable(std::string_view AName, const TMatrix3D& AMatrix, bool AAs4x4);
    // An array of matrices as a 4x4 matrix uniform.
    void SetShaderVariableMatrices(std::string_view AName, const TMatrix3D* AMatrices, std::int32_t ACount) {
        DoSetShaderVariableMatrix(AName, AMatrices, ACount);
    }
    using Fw::TContext3D::SetShaderVariable;
    void SetShaderVariableInt(std::string_view AName, const std::int32_t* AValues, std::int32_t ACount);
    void SetShaderVariableArrayOfStruct(std::string_view AName, const TShaderStructType* AType, std::int32_t ACount,
                                        const void* AData);

    // Render states as a set (the mask's bit = the state's ordinal).
    void SetContextStates(Fw::TContextStates AStates);
    std::int32_t MultipleSetContextState() const { return FMultipleSetContextState.load(); }

    // Lights, index for index with the framework's list.
    std::int32_t AddLight(const Fw::TLightDescription& ALight);
    std::int32_t AddLight(const TTavolinShaderLight& ALight);
    // An index out of range raises EListError.
    void RemoveLight(std::int32_t AIndex);
    void ClearLights();
    const std::vector<TTavolinShaderLight>& ShaderLights() const { return FShaderLights; }

    // Instances of the next draw: ACount matrices at AMatrices. A single one
    // is kept here and reaches the draw as the constant value of the model
    // matrix attribute; two or more go into the instancing buffer.
    void SetInstances(std::int32_t ACount, const TMatrix3D* AMatrices);
    void UnsetInstances() { FInstanceCount = 0; }
    std::int32_t InstanceCount() const { return FInstanceCount; }
    TBufferObject* InstanceBuffer() const { return FInstanceVAO.get(); }
    void CreateInstancingBuffer();
    void FreeInstancingBuffer();

    // One-draw values.
    TMeshBufferObject* CurrentCache() const { return FCurrentCache; }
    void SetCurrentCache(TMeshBufferObject* AValue) { FCurrentCache = AValue; }
    ILayeredMaterial* CurrentLayeredMaterial() const { return FCurrentLayeredMaterial; }
    void SetCurrentLayeredMaterial(ILayeredMaterial* AValue) { FCurrentLayeredMaterial = AValue; }

    // Clip planes; the index is clamped to 0..7.
    void ActivateClipPlane(std::int32_t AIndex, const TPlaneF& APlane);
    void DeactivateClipPlane(std::int32_t AIndex);
    TClipPlaneF& GetClippingPlane(std::int32_t AIndex);
    bool IsClippingPlaneActive(std::int32_t AIndex) const;

    // Frustum and scene boundary.
    void SetFrustum(const TTavolinFrustum& AFrustum);
    TTavolinFrustum GetFrustum() const { return FFrustum; }
    TBoundingBox GetFrustumBoundary() const { return FFrustumBox; }
    void SetSceneBoundary(const TBoundingBox& ABox) { FBoundary = ABox; }
    TBoundingBox GetSceneBoundary() const { return FBoundary; }

    // A fixed projection, kept until the framework marks the projection again.
    void SetProjectionMatrix(const TMatrix3D& AMatrix);

    // Blending.
    TBlendSetting GetGlobalBlending() { return GetDefaultBlending(); }
    virtual void SetGlobalBlending(const TBlendSetting& ASetting) = 0;
    TBlendSettings GetBlendings();
    void SetBlendings(const TBlendSettings& ASettings);
    TBlendSetting GetBlendingByIndex(std::int32_t AIndex) const;
    virtual void SetBlendingByIndex(std::int32_t AIndex, const TBlendSetting& ASetting) = 0;
    virtual TBlendSetting GetDefaultBlending() = 0;
    virtual void EnableBlendingBuffers() = 0;
    virtual void DisableBlendingBuffers() = 0;

    // Thin forwarders of the state operations.
    void SetTwoSidedRendering(TStencilOpEx AFrontFail, TStencilOpEx AFrontZFail, TStencilOpEx AFrontZPass,
                              TStencilOpEx ABackFail, TStencilOpEx ABackZFail, TStencilOpEx ABackZPass,
                              std::uint32_t AFrontMask, std::uint32_t ABackMask) {
        DoSetTwoSidedRendering(AFrontFail, AFrontZFail, AFrontZPass, ABackFail, ABackZFail, ABackZPass, AFrontMask,
                               ABackMask);
    }
    void SetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) {
        DoSetPolygonOffsetFill(AMode, AFactor, AUnits);
    }
    void SetSmoothMode(const TSmoothSetting& ASetting) { DoSetSmoothMode(ASetting); }
    void SetPointSprites(bool AValue) { DoSetPointSprites(AValue); }
    void SetPointSpriteTextureMode() { DoSetPointSpriteTextureMode(); }
    void ClearEx(Fw::TClearTargets ATargets, Fw::TAlphaColor AColor, float ADepth, std::uint32_t AStencil) {
        DoClearEx(ATargets, AColor, ADepth, AStencil);
    }
    void ClearBufferFloat(std::int32_t ADrawBuffer, const Fw::TAlphaColorF& AColor) {
        DoClearBufferFloat(ADrawBuffer, AColor);
    }
    TSmoothTargets SmoothTargets() const { return FSmoothTargets; }

    std::uint32_t MemoryBarrierFlagsToBits(TMemoryBarrierFlags AFlags) const;
    virtual std::uint32_t MemoryBarrierFlagToBit(TMemoryBarrierFlag AFlag) const = 0;
    virtual void SetMemoryBarrierBits(TMemoryBarrierFlags AFlags) = 0;
    virtual void SetMemoryBarrierBit(TMemoryBarrierFlag AFlag) = 0;
    virtual void FetchMemoryBarrierBit() = 0;
    virtual void SetFlatShading() = 0;
    virtual void SetSmoothShading() = 0;

    // Viewport rectangle.
    virtual void StorePreviousContextSize() = 0;
    virtual void SetContextSize(std::int32_t AX, std::int32_t AY, std::int32_t AWidth, std::int32_t AHeight) = 0;
    void SetContextSize(const TTavolinContextSize& ASize) { SetContextSize(ASize[0], ASize[1], ASize[2], ASize[3]); }
    virtual TTavolinContextSize GetContextSize() = 0;

    virtual void DrawScreenRectangle(const Fw::TAlphaColorF& AColor) = 0;
    void DrawScreenRectangle(Fw::TAlphaColor AColor) { DrawScreenRectangle(Fw::TAlphaColorF::Create(AColor)); }
    virtual void BeginOrtho(float ALeft, float ATop, float ARight, float ABottom, float ANear, float AFar) = 0;
    void BeginOrtho(const TOrthographicData& AData) {
        BeginOrtho(AData.Left, AData.Top, AData.Right, AData.Bottom, AData._Near, AData._Far);
    }
    virtual void EndOrtho() = 0;

    // ---- render passes, scenes and frame-buffer stacks ----
    TRenderPasses* Passes() const { return FPasses.get(); }
    void ExecuteRenderPass(TRenderPass* APass, TRenderContext* ARenderContext);
    bool ExecuteRenderPasses(TRenderPassType AType, TRenderContext* ARenderContext);
    bool PreProcessing(TRenderContext* ARenderContext) { return ExecuteRenderPasses(TRenderPassType::Pre, ARenderContext); }
    bool PostProcessing(TRenderContext* ARenderContext) {
        return ExecuteRenderPasses(TRenderPassType::Post, ARenderContext);
    }
    virtual bool CanRenderPasses() const { return true; }
    void BeginRenderPass(TRenderPass* APass);
    void EndRenderPass();
    void ResetRenderPasses() { FCurrentPass = nullptr; }
    TRenderPass* GetCurrentRenderPass() const { return FCurrentPass; }
    // Whether the current render pass draws with a material of its own,
    // which replaces the material of each draw (DrawWithPasses).
    bool PassReplacesMaterial() const {
        return FCurrentPass != nullptr && FCurrentPass->GetControllerShader() != nullptr;
    }
    void AddIntermediatePass(TRenderPass* APass);
    const std::vector<TRenderPass*>& IntermediatePasses() const { return FIntermediatePasses; }
    std::size_t RenderPassStackDepth() const { return FRenderPassStack.size(); }
    // While a digest is set, every draw through the passes (of any engine
    // context) adds what it reads to it: its parameters, vertex, index and
    // instance bytes (or the cached buffers' stamps), matrices, states and
    // pass material. With AHeld, the draws of AHeld's context are held back
    // there instead of drawn (the instances they set are not uploaded
    // either); a draw of another context is drawn at once and makes the
    // digest opaque. One digest at a time, on the rendering thread.
    static void BeginDrawDigest(TDrawDigest* ADigest, THeldDraws* AHeld);
    static void EndDrawDigest();
    // Makes the held draws on this context, each with the matrices, states,
    // blending, clip planes, instances and mesh buffers it was held with,
    // through the current render pass and its material as it is set now;
    // a draw held with the camera or projection matrix the list began with
    // is made with the one current now (a pass may set its matrices anew
    // for each iteration). Then puts back the matrices, states and settings
    // the context had before. The list stays held, to be drawn again or
    // cleared by its owner.
    void DrawHeld(const THeldDraws& AHeld);

    // An engine scene holds the canvas lock from its begin to its end. An
    // end without a begun scene (its begin failed: a handler freed what it
    // draws into) ends nothing and leaves the lock as it is; a context
    // freed inside its scenes gives the lock back.
    bool BeginSceneRendering();
    void EndSceneRendering();
    // Process-wide count of open engine scenes.
    static std::int32_t OpenEngineSceneCount();

    // The draw with the current render pass and the intermediate passes.
    void DirectDrawPrimitives(Fw::TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                              const Fw::TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                              std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount);
    void DirectDrawPrimitives(TTavolinPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                              const Fw::TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                              std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount);

    void PushFBO(TFrameBufferObject* AFrameBuffer) override;
    // nullptr on an empty stack.
    TFrameBufferObject* PopFBO() override;
    TFrameBufferObject* TopFBO() const override { return GetCurrentlyBoundBuffer(); }
    TFrameBufferObject* GetCurrentlyBoundBuffer() const;
    std::size_t FBOStackDepth() const { return FFBOStack.size(); }
    Fw::TTexture* GetCurrentTexture() const;
    void BindDefaultBuffer();
    void UnbindDefaultBuffer();
    void AttachTextureToDefaultBuffer(Fw::TTexture* ATexture, TRenderTarget ATarget);
    void AttachTextureToTranslucentBuffer(Fw::TTexture* ATexture, TRenderTarget ATarget);
    void LinkDepthBufferToTranslucentBuffer();
    bool IsTranslucentRendering() const { return FTranslucentRendering; }
    bool IsTranslucentPhase() const override { return FTranslucentRendering; }
    // Clip plane 0, the one materials cut at.
    bool ActiveClipPlane(Fw::TVector3D& APlane) const override;
    Fw::TTexture* GetDefaultTexture() const;
    TFrameBufferObject* DefaultFrameBuffer() const { return FDefaultFrameBuf.get(); }
    TFrameBufferObject* DefaultMSFrameBuffer() const { return FDefaultMSFrameBuf.get(); }
    TFrameBufferObject* TranslucentFrameBuffer() const { return FTranslucentBuf.get(); }

    // Origin + direction x length(origin) of the pick ray of the point.
    TPoint3D ScreenToWorld(const Fw::TPointF& APoint, bool AProjection);
    // Saves the bitmap as prefix + random name + ".bmp" (nothing for nullptr).
    void DumpBitmap(const Fw::TBitmap* ABitmap, const std::string& APrefix);

    // The scene's depth range; a change recomputes the projection and the
    // screen matrix at their next use.
    void SetDepthRange(float ANearPlane, float AFarPlane);

    // ---- fields read by the viewport, renderers and materials ----
    bool FSupportMS = false;
    bool FTranslucentRendering = false;
    // The scenes BeginSceneRendering opened that have not ended: the levels
    // of the canvas lock they hold.
    std::int32_t FRenderingScenes = 0;
    // The translucent phase blends straight over the picture (no weighted
    // composite follows it): materials write their plain pre-multiplied
    // colour.
    bool FTranslucentBlendsOver = false;
    float FTranslucentDistance = 0.0f;
    float FNearPlane = 0.1f;
    float FFarPlane = 10000.0f;
    TMatrix3D FOriginalCameraMatrix = TMatrix3D::Identity();
    TTavolinFogSettings FFog;
    bool FActivity = false;
    std::int32_t FPointOrigin = 0;
    float FPointThreshold = 5.0f;
    float FPointSizeMin = 1.0f;
    float FPointSizeMax = 512.0f;

protected:
    TTavolinContext(std::uintptr_t AParent, std::int32_t AWidth, std::int32_t AHeight, Fw::TMultisample AMultisample,
                    bool ADepthStencil);
    TTavolinContext(Fw::TTexture* ATexture, Fw::TMultisample AMultisample, bool ADepthStencil);

    void AfterConstruction() override;
    void InitContext() override;
    void DoFreeBuffer() override;
    void DoResize() override;
    bool DoBeginScene() override;
    void DoEndScene() override;
    void DoDrawPrimitives(Fw::TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                          const Fw::TVertexDeclaration& ADeclaration, std::int32_t AVertexSize, std::int32_t AVertexCount,
                          std::int32_t AIndexSize, std::int32_t AIndexCount) override;
    // The draw of the pass handling with an engine primitive kind; ends in
    // DoDrawPrimitivesBatchEx.
    virtual void DoDrawPrimitivesDirect(TTavolinPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                        const Fw::TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                                        std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount);
    // The batch draw with the engine primitive kind (all seven kinds).
    virtual void DoDrawPrimitivesBatchEx(TTavolinPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                         const Fw::TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                                         std::int32_t AVertexCount, std::int32_t AIndexSize,
                                         std::int32_t AIndexCount) = 0;
    void DoDrawPrimitivesBatch(Fw::TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                               const Fw::TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                               std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount) override;

    void DoSetShaders(Fw::TContextShader* AVertexShader, Fw::TContextShader* APixelShader) override;
    // Four row vectors of the transposed matrix through the vector upload.
    void DoSetShaderVariable(std::string_view AName, const TMatrix3D& AMatrix) override;
    using Fw::TContext3D::DoSetShaderVariable;
    // A matrix uniform: at most the variable's element count of the ACount
    // matrices at AMatrices.
    virtual void DoSetShaderVariableMatrix(std::string_view AName, const TMatrix3D* AMatrices,
                                           std::int32_t ACount) = 0;
    // Integer uniforms: ACount values at AValues.
    virtual void DoSetShaderVariableInt(std::string_view AName, const std::int32_t* AValues, std::int32_t ACount) = 0;
    virtual void DoSetShaderVariableArrayOfStruct(std::string_view AName, const TShaderStructType* AType,
                                                  std::int32_t ACount, const std::byte*& AData);

    virtual void DoSetContextStates(Fw::TContextStates AStates) = 0;
    virtual void DoClearEx(Fw::TClearTargets ATargets, Fw::TAlphaColor AColor, float ADepth, std::uint32_t AStencil) = 0;
    virtual void DoClearBufferFloat(std::int32_t ADrawBuffer, const Fw::TAlphaColorF& AColor) = 0;
    virtual void DoSetTwoSidedRendering(TStencilOpEx AFrontFail, TStencilOpEx AFrontZFail, TStencilOpEx AFrontZPass,
                                        TStencilOpEx ABackFail, TStencilOpEx ABackZFail, TStencilOpEx ABackZPass,
                                        std::uint32_t AFrontMask, std::uint32_t ABackMask) = 0;
    virtual void DoSetPolygonOffsetFill(TPolygonOffsetFill AMode, float AFactor, float AUnits) = 0;
    virtual void DoSetSmoothMode(const TSmoothSetting& ASetting) = 0;
    virtual void DoSetPointSprites(bool AValue) = 0;
    virtual void DoSetPointSpriteTextureMode() = 0;

    TMatrix3D GetCurrentProjectionMatrix() override;
    TMatrix3D GetCurrentScreenMatrix() override;

    // Runs the draw with the design-time rule (swallowed in the designer).
    void DrawWithPasses(TTavolinPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                        const Fw::TVertexDeclaration& ADeclaration, std::int32_t AVertexSize, std::int32_t AVertexCount,
                        std::int32_t AIndexSize, std::int32_t AIndexCount);
    std::unique_ptr<TFrameBufferObject> FDefaultFrameBuf;
    std::unique_ptr<TFrameBufferObject> FDefaultMSFrameBuf;
    std::unique_ptr<TFrameBufferObject> FTranslucentBuf;
    TBlendSettings FBlendingBuffers{};
    TSmoothTargets FSmoothTargets;
    TTavolinContextSize FOldViewport{};
    TBoundingBox FBoundary{};
    TBoundingBox FFrustumBox{};
    TTavolinFrustum FFrustum{};
    std::vector<TTavolinShaderLight> FShaderLights;
    std::unique_ptr<TRenderPasses> FPasses;
    TRenderPass* FCurrentPass = nullptr;
    std::vector<TRenderPass*> FIntermediatePasses;
    std::vector<TRenderPass*> FRenderPassStack;
    std::vector<TFrameBufferObject*> FFBOStack;
    bool FDefaultBufferFallbackBind = false;
    TMeshBufferObject* FCurrentCache = nullptr;
    std::unique_ptr<TBufferObject> FInstanceVAO;
    std::int32_t FInstanceCount = 0;
    TMatrix3D FSingleInstance = TMatrix3D::Identity();
    ILayeredMaterial* FCurrentLayeredMaterial = nullptr;
    std::array<TClipPlaneF, 8> FClippingPlanes{};
    std::atomic<std::int32_t> FMultipleSetContextState{0};
    bool FFromTexture = false;

    // The digest the draws feed (BeginDrawDigest) and where they are held.
    static inline TDrawDigest* GDrawDigest = nullptr;
    static inline THeldDraws* GHeldDraws = nullptr;
    // Adds the draw to GDrawDigest and holds it back in GHeldDraws with what
    // it reads (its bytes copied as they are digested), leaving the context
    // as the draw would (no cache, instances or layers).
    void HoldDraw(TTavolinPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                  const Fw::TVertexDeclaration& ADeclaration, std::int32_t AVertexSize, std::int32_t AVertexCount,
                  std::int32_t AIndexSize, std::int32_t AIndexCount, Fw::TMaterial* APassMaterial);
    // With AVertexCopy and AIndexCopy, the vertex and index bytes are also
    // written there.
    void AddDrawToDigest(TDrawDigest& ADigest, TTavolinPrimitivesKind AKind, const void* AVertices,
                         const void* AIndices, const Fw::TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                         std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount,
                         Fw::TMaterial* APassMaterial, void* AVertexCopy = nullptr, void* AIndexCopy = nullptr);

    // The process-wide default blending, computed once by GetDefaultBlending.
    static inline bool FDefaultBlendingComputed = false;
    static inline TBlendSetting FDefaultBlending{};
};

namespace ContextModule {
// Module start: near plane 0.1, far plane 10000, shader compile errors raise.
void Initialize();
// Module end: the program cache and the extension list are freed.
void Finalize();
}  // namespace ContextModule

}  // namespace Tavolin
