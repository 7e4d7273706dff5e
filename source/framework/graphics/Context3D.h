#pragma once
// The framework's 3D context: the base every drawing context derives from,
// its class-level operations (TContext3DClass) and the context manager that
// knows the default context class.
//
// A context keeps its size, render texture, multisample and depth-stencil
// settings, the render-state record, the light list, the model, camera,
// projection and screen matrices, and the scene bracket. Drawing goes through
// the public operations (DrawPrimitives, Clear, SetContextState ...) into the
// virtual Do* hooks a concrete context implements.
//
// Contexts are made in two phases (constructor, then AfterConstruction, which
// initialises the context and creates its buffers); Create<T>() runs both and
// Free() undoes them (BeforeDestruction frees the buffers while the whole
// context is alive).

#include <array>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/Classes.h"
#include "framework/graphics/GraphicsTypes.h"
#include "framework/graphics/VertexBuffer.h"
#include "framework/math/Types.h"
#include "framework/math/Types3D.h"

namespace Fw {

class TBitmap;
class TColorMaterial;
class TContext3D;
class TContextShader;
class TMaterial;
class TTexture;

// How a point is projected: through the camera or onto the screen plane.
enum class TProjection : std::uint8_t { Camera, Screen };

// Class-level operations of a context class. Each concrete context class has
// one instance of its class object; the context manager keeps the default.
class TContext3DClass {
public:
    virtual ~TContext3DClass() = default;

    virtual std::string_view ClassName() const = 0;
    // Whether contexts of this class can draw (a GPU context is available).
    virtual bool Valid() const { return false; }
    virtual TContext3D* CreateFromWindow(std::uintptr_t AParent, std::int32_t AWidth, std::int32_t AHeight,
                                         TMultisample AMultisample, bool ADepthStencil) const = 0;
    virtual TContext3D* CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) const = 0;

    // GPU textures.
    virtual void DoInitializeTexture(TTexture& ATexture) const;
    virtual void DoFinalizeTexture(TTexture& ATexture) const;
    virtual void DoUpdateTexture(TTexture& ATexture, const void* ABits, std::int32_t APitch) const;
    // Shader stages.
    virtual void DoInitializeShader(TContextShader& AShader) const;
    virtual void DoFinalizeShader(TContextShader& AShader) const;
    // A new texture made from the bitmap (nullptr for nullptr), owned by the caller.
    virtual TTexture* DoBitmapToTexture(const TBitmap* ABitmap) const;

    virtual TIndexBufferSupport GetIndexBufferSupport() const { return TIndexBufferSupport::Int16; }
    virtual TContextStyles Style() const { return {}; }
    virtual std::int32_t MaxLightCount() const { return 8; }
    virtual std::int32_t MaxTextureSize() const { return 0; }
    virtual std::int32_t TextureUnitCount() const { return 0; }
    virtual TPixelFormat PixelFormat() const { return TPixelFormat::BGRA; }
    virtual TContextShaderArch ShaderArch() const { return TContextShaderArch::Undefined; }
};

class TContext3D : public TPersistent {
    FW_CLASS(TContext3D, TPersistent)
public:
    ~TContext3D() override;

    // Two-phase creation: the constructor, then AfterConstruction (the context
    // is freed again when that raises).
    template <typename T, typename... A>
    static T* Create(A&&... AArgs) {
        T* context = new T(std::forward<A>(AArgs)...);
        TContext3D* base = context;  // the public entry points, whatever T's access
        try {
            base->AfterConstruction();
        } catch (...) {
            base->Free();
            throw;
        }
        return context;
    }
    // Second phase of construction: InitContext, then CreateBuffer.
    void AfterConstruction() override;
    // First phase of destruction (run by Free): the buffers are freed
    // (DoFreeBuffer) while the derived context still exists.
    void BeforeDestruction() override;

    virtual const TContext3DClass& ContextClass() const = 0;
    // Whether the context's class can draw (TContext3DClass::Valid).
    bool Valid() const { return ContextClass().Valid(); }

    // Size and target.
    std::uintptr_t Parent() const { return FParent; }
    std::int32_t Width() const { return FWidth; }
    std::int32_t Height() const { return FHeight; }
    // New size: matrices marked for recalculation, buffers resized.
    void SetSize(std::int32_t AWidth, std::int32_t AHeight);
    TTexture* Texture() const { return FTexture; }
    TMultisample Multisample() const { return FMultisample; }
    bool DepthStencil() const { return FDepthStencil; }
    float Scale() const { return FScale; }
    void SetScale(float AValue);

    // Scene bracket. The first BeginScene runs DoBeginScene; nested calls only
    // count. EndScene runs DoEndScene when the outermost scene ends.
    bool BeginScene();
    void EndScene();
    std::int32_t BeginSceneCount() const { return FBeginSceneCount; }
    // Scenes open in the whole process (DoBeginScene / DoEndScene of the base).
    static std::int32_t OpenSceneCount();
    // The lock every canvas and context takes while it renders (recursive).
    static std::recursive_mutex& CanvasLock();

    // Clears the targets; colour channels are bytes of the packed colour.
    void Clear(TClearTargets ATarget, TAlphaColor AColor, float ADepth, std::uint32_t AStencil);
    void Clear(TAlphaColor AColor);

    // Render states: the record is kept here, the context applies each one.
    void SetContextState(TContextState AState);
    bool CurrentState(TContextState AState) const { return FCurrentStates[static_cast<unsigned>(AState)]; }
    TContextStates CurrentStates() const;
    void PushContextStates();
    void PopContextStates();
    void SetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass);
    void SetStencilFunc(TStencilFunc AFunc, std::uint32_t ARef, std::uint32_t AMask);
    void SetScissorRect(const TRect& AScissorRect);

    // Matrices (row vectors, translation in the fourth row).
    void SetMatrix(const TMatrix3D& AMatrix) { FCurrentMatrix = AMatrix; }
    const TMatrix3D& CurrentMatrix() const { return FCurrentMatrix; }
    void SetCameraMatrix(const TMatrix3D& AMatrix);
    const TMatrix3D& CurrentCameraMatrix() const { return FCurrentCameraMatrix; }
    const TMatrix3D& CurrentCameraInvMatrix() const { return FCurrentCameraInvMatrix; }
    // Degrees; marks the projection for recalculation.
    void SetCameraAngleOfView(float AAngle);
    float CurrentCameraAngleOfView() const { return FCurrentAngleOfView; }
    TPointF CenterOffset() const { return FCenterOffset; }
    void SetCenterOffset(const TPointF& AValue);
    // A matrix applied after the projection when rendering a part of the
    // picture (identity: none).
    const TMatrix3D& RenderToMatrix() const { return FRenderToMatrix; }
    void SetRenderToMatrix(const TMatrix3D& AMatrix);
    bool RenderToMatrixInEffect() const { return FRenderToMatrixInEffect; }
    TMatrix3D CurrentProjectionMatrix() { return GetCurrentProjectionMatrix(); }
    TMatrix3D CurrentProjectionInvMatrix();
    TMatrix3D CurrentScreenMatrix() { return GetCurrentScreenMatrix(); }
    TMatrix3D CurrentScreenInvMatrix();
    // Model x camera x projection; under cs2DScene model x screen matrix,
    // so that vertices given in pixels land on those pixels.
    TMatrix3D CurrentModelViewProjectionMatrix();
    void MarkProjectionChanged() { FRecalcProjectionMatrix = true; FRecalcScreenMatrix = true; }

    // Takes states, matrices, angle of view and opacity of another context.
    void SetStateFromContext(TContext3D& AContext);

    // Lights of the scene.
    const std::vector<TLightDescription>& Lights() const { return FLights; }

    // True while the context draws the translucent phase of a multi-target
    // renderer; materials then write premultiplied colour and coverage.
    virtual bool IsTranslucentPhase() const { return false; }
    // The plane drawing is cut at, in world space: a point p is kept while
    // dot(plane.xyz, p) + plane.w >= 0. False while no plane cuts (a mirror
    // or refraction pass sets one for what it draws).
    virtual bool ActiveClipPlane(TVector3D& /*APlane*/) const { return false; }
    // That plane taken into the space of the current model (row vectors: a
    // model point p lies at p M in the world, at distance (p, 1) M plane),
    // for shaders that cut in model space; without a plane (0, 0, 0, 1),
    // a distance of 1 everywhere.
    TVector3D ModelClipPlane() const {
        TVector3D world;
        if (!ActiveClipPlane(world)) return {0.0f, 0.0f, 0.0f, 1.0f};
        const auto row = [&](const TVector3D& R) {
            return R.X * world.X + R.Y * world.Y + R.Z * world.Z + R.W * world.W;
        };
        const TMatrix3D& m = FCurrentMatrix;
        return {row(m.M[0]), row(m.M[1]), row(m.M[2]), row(m.M[3])};
    }
    float CurrentOpacity() const { return FCurrentOpacity; }

    // The ray through the screen point (pixels from the top left): its origin
    // and normalised direction in world space.
    void Pick(float AX, float AY, TProjection AProjection, TPoint3D& ARayPos, TPoint3D& ARayDir);
    // The screen point (pixels from the top left) of a world point: camera x
    // projection, or the screen matrix for the Screen projection. Z is the
    // depth in normalised device coordinates (-1 near, 1 far). A point in the
    // eye's plane (W = 0) gives (0, 0, 0).
    TPoint3D WorldToScreen(TProjection AProjection, const TPoint3D& APoint);

    // Drawing: the material is applied around the draw.
    void DrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                        const TVertexDeclaration& ADeclaration, std::int32_t AVertexSize, std::int32_t AVertexCount,
                        std::int32_t AIndexSize, std::int32_t AIndexCount, TMaterial* AMaterial, float AOpacity);
    void DrawTriangles(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial,
                       float AOpacity);
    void DrawLines(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial,
                   float AOpacity);
    void DrawPoints(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial,
                    float AOpacity);
    // Helpers in one colour (the context's colour material): a line between
    // two points, the twelve edges of a box, and a solid box, each box given
    // by its centre and size in the current model space.
    void DrawLine(const TPoint3D& AStartPoint, const TPoint3D& AEndPoint, float AOpacity, TAlphaColor AColor);
    void DrawCube(const TPoint3D& ACenter, const TPoint3D& ASize, float AOpacity, TAlphaColor AColor);
    void FillCube(const TPoint3D& ACenter, const TPoint3D& ASize, float AOpacity, TAlphaColor AColor);

    // The rendered picture into a bitmap (rectangle in context pixels) or a
    // memory block (rows APitch bytes apart). The bitmap receives the part of
    // the rectangle that lies inside the context, at its top left corner, as
    // far as the bitmap reaches.
    void CopyToBitmap(TBitmap& ADest, const TRect& ARect);
    void CopyToBits(void* ABits, std::int32_t APitch, const TRect& ARect);

    // Shaders: stages without a handle are compiled through the context
    // manager, then the pair is made current.
    void SetShaders(TContextShader* AVertexShader, TContextShader* APixelShader);
    void SetShaderVariable(std::string_view AName, std::span<const TVector3D> AData);
    void SetShaderVariable(std::string_view AName, TTexture* ATexture);
    void SetShaderVariable(std::string_view AName, const TMatrix3D& AMatrix);
    void SetShaderVariable(std::string_view AName, TAlphaColor AColor);

protected:
    TContext3D(std::uintptr_t AParent, std::int32_t AWidth, std::int32_t AHeight, TMultisample AMultisample,
               bool ADepthStencil);
    TContext3D(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil);

    void CreateBuffer();
    void FreeBuffer();

    // Hooks, in the order the framework calls them.
    virtual void InitContext();
    virtual void DoCreateBuffer() {}
    virtual void DoFreeBuffer() {}
    virtual void DoResize() {}
    // Base: counts the scene as open in the process, answers true.
    virtual bool DoBeginScene();
    virtual void DoEndScene();
    virtual void DoClear(TClearTargets ATarget, TAlphaColor AColor, float ADepth, std::uint32_t AStencil) = 0;
    virtual void DoSetContextState(TContextState AState) = 0;
    virtual void DoSetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) = 0;
    virtual void DoSetStencilFunc(TStencilFunc AFunc, std::uint32_t ARef, std::uint32_t AMask) = 0;
    virtual void DoSetScissorRect(const TRect& AScissorRect) = 0;
    // Base: DoDrawPrimitivesBatch with the same arguments.
    virtual void DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                  const TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                                  std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount);
    virtual void DoDrawPrimitivesBatch(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                       const TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                                       std::int32_t AVertexCount, std::int32_t AIndexSize,
                                       std::int32_t AIndexCount) = 0;
    // Base: maps the bitmap for writing and copies through DoCopyToBits.
    virtual void DoCopyToBitmap(TBitmap& ADest, const TRect& ARect);
    virtual void DoCopyToBits(void* ABits, std::int32_t APitch, const TRect& ARect) = 0;
    virtual void DoSetShaders(TContextShader* AVertexShader, TContextShader* APixelShader) = 0;
    virtual void DoSetShaderVariable(std::string_view AName, std::span<const TVector3D> AData) = 0;
    virtual void DoSetShaderVariable(std::string_view AName, TTexture* ATexture) = 0;
    virtual void DoSetShaderVariable(std::string_view AName, const TMatrix3D& AMatrix) = 0;
    // Perspective of the angle of view (aspect width / height, 1 for a zero
    // height; near 1, far 1000), the render-to matrix, the centre offset;
    // cached until marked.
    virtual TMatrix3D GetCurrentProjectionMatrix();
    // The matrix that shows 2D content in pixels on the 3D screen plane;
    // cached until marked.
    virtual TMatrix3D GetCurrentScreenMatrix();
    // The screen matrix (cached until the size or render-to matrix changes)
    // for the given depth range.
    TMatrix3D ComputeScreenMatrix(float ANearPlane, float AFarPlane);

    std::uintptr_t FParent = 0;
    std::int32_t FWidth = 0;
    std::int32_t FHeight = 0;
    TTexture* FTexture = nullptr;
    TMultisample FMultisample = TMultisample::None;
    bool FDepthStencil = false;
    float FScale = 1.0f;
    std::int32_t FBeginSceneCount = 0;
    bool FBuffersCreated = false;

    std::array<bool, ContextStateCount> FCurrentStates{};
    std::vector<std::array<bool, ContextStateCount>> FStatesStack;
    std::vector<TLightDescription> FLights;
    float FCurrentOpacity = 1.0f;

    TMatrix3D FCurrentMatrix = TMatrix3D::Identity();
    TMatrix3D FCurrentCameraMatrix = TMatrix3D::Identity();
    TMatrix3D FCurrentCameraInvMatrix = TMatrix3D::Identity();
    float FCurrentAngleOfView = 45.0f;
    TPointF FCenterOffset{0.0f, 0.0f};
    TMatrix3D FRenderToMatrix = TMatrix3D::Identity();
    bool FRenderToMatrixInEffect = false;

    TMatrix3D FProjectionMatrix = TMatrix3D::Identity();
    TMatrix3D FInvProjectionMatrix = TMatrix3D::Identity();
    bool FRecalcProjectionMatrix = true;
    TMatrix3D FScreenMatrix = TMatrix3D::Identity();
    TMatrix3D FInvScreenMatrix = TMatrix3D::Identity();
    bool FRecalcScreenMatrix = true;

private:
    TColorMaterial& HelperMaterial(TAlphaColor AColor);
    TObjectPtr<TColorMaterial> FColorMaterial;
};

// Factories of a context class T with constructors (parent, width, height,
// multisample, depth-stencil) and (texture, multisample, depth-stencil).
template <typename T, typename TBaseClass = TContext3DClass>
class TContext3DClassOf : public TBaseClass {
public:
    TContext3D* CreateFromWindow(std::uintptr_t AParent, std::int32_t AWidth, std::int32_t AHeight,
                                 TMultisample AMultisample, bool ADepthStencil) const override {
        return TContext3D::Create<T>(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
    }
    TContext3D* CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) const override {
        return TContext3D::Create<T>(ATexture, AMultisample, ADepthStencil);
    }
};

// The registry of context classes and the default one.
class TContextManager {
public:
    // Registers a class; with ADefault it becomes (or replaces) the default.
    static void RegisterContext(const TContext3DClass* AClass, bool ADefault);
    // Forgets one class; when it was the default, the class registered last
    // before it (if any) becomes the default.
    static void UnregisterContext(const TContext3DClass* AClass);
    // Forgets every registered class.
    static void UnregisterContexts();
    // The default class, nullptr when none is registered.
    static const TContext3DClass* DefaultContextClass();
    static const std::vector<const TContext3DClass*>& ContextClasses();

    // A context of the default class; EContext3DException without one.
    static TContext3D* CreateFromWindow(std::uintptr_t AParent, std::int32_t AWidth, std::int32_t AHeight,
                                        TMultisample AMultisample, bool ADepthStencil);
    static TContext3D* CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil);
    // Compiles or releases a stage through the default class (nothing without one).
    static void InitializeShader(TContextShader& AShader);
    static void FinalizeShader(TContextShader& AShader);
};

}  // namespace Fw
