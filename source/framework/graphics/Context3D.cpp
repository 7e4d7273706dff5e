/*
 * Keeps the drawing state of a 3D context, turns its public calls into the virtual hooks a
 * concrete context implements, and holds the registry of context classes that new contexts come
 * from. State changes are recorded in the base first and then handed to a hook, while the
 * projection and screen matrices are rebuilt lazily behind two dirty flags. The line, point,
 * triangle and box helpers all end in DrawPrimitives, which brackets the draw hook with the
 * material's Apply and Reset. AfterConstruction has to run before a context is used. The
 * open-scene count, the canvas lock and the class registry are shared by the whole process.
 */
#include "framework/graphics/Context3D.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "framework/graphics/Bitmap.h"
#include "framework/graphics/Material.h"
#include "framework/graphics/Shaders.h"
#include "framework/graphics/Texture.h"

namespace Fw {

namespace {

// Raised by the base DoBeginScene and lowered by the base DoEndScene, so an override that skips
// one of them must skip both or the count drifts. It is atomic because one counter serves all
// contexts, whichever thread they run on.
std::atomic<std::int32_t> GOpenScenes{0};

constexpr float DefaultNearPlane = 1.0f;
constexpr float DefaultFarPlane = 1000.0f;

TPoint3D Unproject(const TVector3D& AV, const TMatrix3D& AInverse) { return (AV * AInverse).ToPoint3D(); }

}  // namespace

// ---------------------------------------------------------------------------
// TContext3DClass

void TContext3DClass::DoInitializeTexture(TTexture&) const {}
// The base holds no GPU resource and only drops the handle. A concrete class has to release its
// own resource while it still has the handle value.
void TContext3DClass::DoFinalizeTexture(TTexture& ATexture) const { ATexture.SetHandle(0); }
void TContext3DClass::DoUpdateTexture(TTexture&, const void*, std::int32_t) const {}
void TContext3DClass::DoInitializeShader(TContextShader&) const {}
// Handle 0 marks a stage as not compiled, so SetShaders will initialise it again at its next use.
void TContext3DClass::DoFinalizeShader(TContextShader& AShader) const { AShader.SetHandle(0); }

TTexture* TContext3DClass::DoBitmapToTexture(const TBitmap* ABitmap) const {
    if (ABitmap == nullptr) return nullptr;
    auto* texture = new TTexture();
    // The texture is a raw pointer until it is returned, so a failing load has to delete it here
    // or it would leak.
    try {
        texture->LoadFromBitmap(*ABitmap);
    } catch (...) {
        delete texture;
        throw;
    }
    return texture;
}

// ---------------------------------------------------------------------------
// TContext3D

TContext3D::TContext3D(std::uintptr_t AParent, std::int32_t AWidth, std::int32_t AHeight, TMultisample AMultisample,
                       bool ADepthStencil)
    : FParent(AParent), FWidth(AWidth), FHeight(AHeight), FMultisample(AMultisample), FDepthStencil(ADepthStencil) {}

// The texture is only referenced, not owned, and its size is read once, here. A null texture
// leaves width and height at 0, which the matrix and picking code handles with fallback values.
TContext3D::TContext3D(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil)
    : FTexture(ATexture), FMultisample(AMultisample), FDepthStencil(ADepthStencil) {
    if (ATexture != nullptr) {
        FWidth = ATexture->Width();
        FHeight = ATexture->Height();
    }
}

// Buffers are not freed here: by now the derived part is gone and a virtual call would no longer
// reach its DoFreeBuffer. BeforeDestruction does that work earlier.
TContext3D::~TContext3D() = default;

void TContext3D::AfterConstruction() {
    TPersistent::AfterConstruction();
    // Both calls reach virtual functions, which a constructor could not dispatch to the derived
    // class. InitContext comes first so that DoCreateBuffer starts from the reset state record and
    // matrices.
    InitContext();
    CreateBuffer();
}

void TContext3D::BeforeDestruction() {
    FreeBuffer();
    TPersistent::BeforeDestruction();
}

void TContext3D::CreateBuffer() {
    if (FBuffersCreated) return;
    DoCreateBuffer();
    // Set only once the hook has returned. If DoCreateBuffer throws, FreeBuffer will later do
    // nothing, so the hook must release whatever it had made by then.
    FBuffersCreated = true;
}

void TContext3D::FreeBuffer() {
    if (!FBuffersCreated) return;
    // Cleared before the hook runs, so a nested or repeated call cannot free the buffers twice.
    FBuffersCreated = false;
    DoFreeBuffer();
}

void TContext3D::InitContext() {
    // No state at all is recorded in a new context, not even the defaults. PopContextStates relies
    // on this when it has to tell "never set" from "set to the default". The saved-states stack,
    // scale, centre offset and render-to matrix are not reset here.
    FCurrentStates.fill(false);
    FLights.clear();
    FCurrentMatrix = TMatrix3D::Identity();
    FCurrentCameraMatrix = TMatrix3D::Identity();
    FCurrentCameraInvMatrix = TMatrix3D::Identity();
    FCurrentAngleOfView = 45.0f;
    FCurrentOpacity = 1.0f;
    MarkProjectionChanged();
}

void TContext3D::SetSize(std::int32_t AWidth, std::int32_t AHeight) {
    if (AWidth == FWidth && AHeight == FHeight) return;
    FWidth = AWidth;
    FHeight = AHeight;
    // The fields and dirty flags are updated before DoResize, so the hook already sees the new
    // size and gets fresh matrices if it asks for them.
    MarkProjectionChanged();
    DoResize();
}

void TContext3D::SetScale(float AValue) {
    if (AValue == FScale) return;
    FScale = AValue;
    MarkProjectionChanged();
    DoResize();
}

// The count goes up only on success. If DoBeginScene answers false it stays 0, and an EndScene
// that follows has no effect. While DoBeginScene runs the count is still 0.
bool TContext3D::BeginScene() {
    bool result;
    if (FBeginSceneCount == 0)
        result = DoBeginScene();
    else
        result = FBeginSceneCount > 0;
    if (result) ++FBeginSceneCount;
    return result;
}

void TContext3D::EndScene() {
    // The hook runs before the count drops, so DoEndScene still sees a count of 1. With two nested
    // scenes the first EndScene only goes from 2 to 1, and the second calls the hook and reaches
    // 0.
    if (FBeginSceneCount == 1) DoEndScene();
    if (FBeginSceneCount > 0) --FBeginSceneCount;
}

std::int32_t TContext3D::OpenSceneCount() { return GOpenScenes.load(); }

std::recursive_mutex& TContext3D::CanvasLock() {
    // A function-local static is constructed on first use, so the lock is ready even for code that
    // runs during static initialisation.
    static std::recursive_mutex lock;
    return lock;
}

bool TContext3D::DoBeginScene() {
    ++GOpenScenes;
    return true;
}

void TContext3D::DoEndScene() { --GOpenScenes; }

void TContext3D::Clear(TClearTargets ATarget, TAlphaColor AColor, float ADepth, std::uint32_t AStencil) {
    DoClear(ATarget, AColor, ADepth, AStencil);
}

void TContext3D::Clear(TAlphaColor AColor) {
    // Depth 1 is the far end of the range, so anything drawn afterwards lies in front of the
    // cleared background.
    DoClear({TClearTarget::Color, TClearTarget::Depth, TClearTarget::Stencil}, AColor, 1.0f, 0);
}

void TContext3D::SetContextState(TContextState AState) {
    using S = TContextState;
    // Turns off the rivals of AState and records AState itself, which keeps at most one state on
    // in each exclusive group. Setting csFrontFace, for example, clears both csBackFace and
    // csAllFace.
    auto set = [&](std::initializer_list<S> AOff) {
        for (S s : AOff) FCurrentStates[static_cast<unsigned>(s)] = false;
        FCurrentStates[static_cast<unsigned>(AState)] = true;
    };
    switch (AState) {
        case S::cs2DScene: set({S::cs3DScene}); break;
        case S::cs3DScene: set({S::cs2DScene}); break;
        case S::csZTestOn: set({S::csZTestOff}); break;
        case S::csZTestOff: set({S::csZTestOn}); break;
        case S::csZWriteOn: set({S::csZWriteOff}); break;
        case S::csZWriteOff: set({S::csZWriteOn}); break;
        case S::csAlphaBlendOn: set({S::csAlphaBlendOff}); break;
        case S::csAlphaBlendOff: set({S::csAlphaBlendOn}); break;
        case S::csStencilOn: set({S::csStencilOff}); break;
        case S::csStencilOff: set({S::csStencilOn}); break;
        case S::csColorWriteOn: set({S::csColorWriteOff}); break;
        case S::csColorWriteOff: set({S::csColorWriteOn}); break;
        case S::csScissorOn: set({S::csScissorOff}); break;
        case S::csScissorOff: set({S::csScissorOn}); break;
        case S::csFrontFace: set({S::csBackFace, S::csAllFace}); break;
        case S::csBackFace: set({S::csFrontFace, S::csAllFace}); break;
        case S::csAllFace: set({S::csFrontFace, S::csBackFace}); break;
    }
    // Called even when the state was already recorded, and after the record has changed, so a hook
    // that reads CurrentState sees the new value.
    DoSetContextState(AState);
}

TContextStates TContext3D::CurrentStates() const {
    TContextStates result;
    for (int i = 0; i < ContextStateCount; ++i)
        if (FCurrentStates[static_cast<std::size_t>(i)]) result.Include(static_cast<TContextState>(i));
    return result;
}

// Saves a copy of the record only; no hook is called. Matrices, opacity, stencil settings and the
// scissor rectangle are not part of it.
void TContext3D::PushContextStates() { FStatesStack.push_back(FCurrentStates); }

namespace {

// The exclusive groups of states, each with the state a new context starts
// in (the GL defaults: no depth test, depth and colour writes on, no
// blending, stencil or scissor test, no culling).
struct TStateGroup {
    TContextState Initial;
    std::array<TContextState, 3> Members;
    // Number of valid entries in Members. A group of two leaves the third entry zero-initialised,
    // which is itself a state value and may belong to another group, so loops must stop at Count.
    std::size_t Count;
};

const TStateGroup& StateGroupOf(TContextState AState) {
    using S = TContextState;
    static const TStateGroup groups[] = {
        {S::cs3DScene, {S::cs2DScene, S::cs3DScene}, 2},
        {S::csZTestOff, {S::csZTestOn, S::csZTestOff}, 2},
        {S::csZWriteOn, {S::csZWriteOn, S::csZWriteOff}, 2},
        {S::csAlphaBlendOff, {S::csAlphaBlendOn, S::csAlphaBlendOff}, 2},
        {S::csStencilOff, {S::csStencilOn, S::csStencilOff}, 2},
        {S::csColorWriteOn, {S::csColorWriteOn, S::csColorWriteOff}, 2},
        {S::csScissorOff, {S::csScissorOn, S::csScissorOff}, 2},
        {S::csAllFace, {S::csFrontFace, S::csBackFace, S::csAllFace}, 3},
    };
    for (const TStateGroup& g : groups)
        for (std::size_t k = 0; k < g.Count; ++k)
            if (g.Members[k] == AState) return g;
    // Reached only for a state that is in no group. A new state needs an entry in the table, or it
    // would be treated as part of the 2D/3D scene group.
    return groups[0];
}

}  // namespace

// Restores the saved record by calling SetContextState just for the differences, so the concrete
// context follows along. Without a matching push it does nothing.
void TContext3D::PopContextStates() {
    if (FStatesStack.empty()) return;
    const std::array<bool, ContextStateCount> states = FStatesStack.back();
    FStatesStack.pop_back();
    // Tells whether the saved record had some member of the group on. If so, the loop below
    // restores that member and the rival now in force needs no handling of its own.
    auto recorded = [&](const TStateGroup& AGroup) {
        for (std::size_t k = 0; k < AGroup.Count; ++k)
            if (states[static_cast<std::size_t>(AGroup.Members[k])]) return true;
        return false;
    };
    for (int i = 0; i < ContextStateCount; ++i) {
        const auto state = static_cast<TContextState>(i);
        const auto at = static_cast<std::size_t>(i);
        if (states[at]) {
            if (!FCurrentStates[at]) SetContextState(state);
        } else if (FCurrentStates[at]) {
            // Set since the push in a group that had nothing recorded:
            // back to where a new context starts.
            const TStateGroup& group = StateGroupOf(state);
            // Example: push on a new context, then set csZTestOn. The saved record has nothing for
            // that group, so csZTestOff is applied here to undo the change. If the current state
            // already is the initial one, only the record needs correcting, which the last line
            // does.
            if (!recorded(group) && state != group.Initial) SetContextState(group.Initial);
        }
    }
    // Applying an initial state above also recorded it. Copying the saved record back removes such
    // entries, so the group counts as unset again.
    FCurrentStates = states;
}

void TContext3D::SetStencilOp(TStencilOp AFail, TStencilOp AZFail, TStencilOp AZPass) {
    DoSetStencilOp(AFail, AZFail, AZPass);
}

void TContext3D::SetStencilFunc(TStencilFunc AFunc, std::uint32_t ARef, std::uint32_t AMask) {
    DoSetStencilFunc(AFunc, ARef, AMask);
}

void TContext3D::SetScissorRect(const TRect& AScissorRect) { DoSetScissorRect(AScissorRect); }

void TContext3D::SetCameraMatrix(const TMatrix3D& AMatrix) {
    FCurrentCameraMatrix = AMatrix;
    // Inverted at once rather than on demand, because Pick and CurrentCameraInvMatrix read it
    // directly. The projection needs no marking, as the camera is multiplied in separately.
    FCurrentCameraInvMatrix = AMatrix.Inverse();
}

void TContext3D::SetCameraAngleOfView(float AAngle) {
    if (AAngle == FCurrentAngleOfView) return;
    FCurrentAngleOfView = AAngle;
    // Only the projection depends on this angle. The screen matrix uses a fixed angle of its own,
    // so its cache stays valid; the same holds for the centre offset.
    FRecalcProjectionMatrix = true;
}

void TContext3D::SetCenterOffset(const TPointF& AValue) {
    FCenterOffset = AValue;
    FRecalcProjectionMatrix = true;
}

void TContext3D::SetRenderToMatrix(const TMatrix3D& AMatrix) {
    FRenderToMatrix = AMatrix;
    FRenderToMatrixInEffect = !(AMatrix == TMatrix3D::Identity());
    // Both cached matrices contain the render-to matrix, so both have to be rebuilt.
    MarkProjectionChanged();
}

TMatrix3D TContext3D::GetCurrentProjectionMatrix() {
    if (!FRecalcProjectionMatrix) return FProjectionMatrix;
    const float aspect = IsZero(static_cast<float>(FHeight)) ? 1.0f
                                                              : static_cast<float>(FWidth) / static_cast<float>(FHeight);
    TMatrix3D m = TMatrix3D::CreatePerspectiveFovRH(
        static_cast<float>(FCurrentAngleOfView * std::numbers::pi / 180.0), aspect, DefaultNearPlane,
        DefaultFarPlane);
    if (FRenderToMatrixInEffect) m = m * FRenderToMatrix;
    // With row vectors this comes after the perspective and adds offset times W to the clip
    // position, so dividing by W leaves the same shift at any depth. The unit is normalised
    // coordinates, which are 2 wide: an X offset of 0.5 moves the picture right by a quarter of
    // its width.
    m = m * TMatrix3D::CreateTranslation({FCenterOffset.X, FCenterOffset.Y, 0.0f});
    FProjectionMatrix = m;
    // The inverse is stored under the same flag as the matrix, so the two cannot get out of step.
    FInvProjectionMatrix = m.Inverse();
    FRecalcProjectionMatrix = false;
    return m;
}

TMatrix3D TContext3D::GetCurrentScreenMatrix() { return ComputeScreenMatrix(DefaultNearPlane, DefaultFarPlane); }

TMatrix3D TContext3D::ComputeScreenMatrix(float ANearPlane, float AFarPlane) {
    // The flag alone decides whether the cache is used. The depth range matters only on a rebuild,
    // so a context should keep asking with the same near and far planes.
    if (!FRecalcScreenMatrix) return FScreenMatrix;
    TMatrix3D result;
    if (FRenderToMatrixInEffect) {
        // Here the render-to matrix replaces the whole screen matrix, whereas in the projection it
        // is multiplied in after the perspective.
        result = FRenderToMatrix;
    } else {
        const auto w = static_cast<float>(FWidth), h = static_cast<float>(FHeight);
        // Only m11 of this matrix is used, as the horizontal scale from pixels to normalised
        // coordinates: 2 / width, or 1/400 for a width of 800.
        const TMatrix3D o = TMatrix3D::CreateOrthoOffCenterRH(0.0f, h, w, 0.0f, ANearPlane, AFarPlane);
        TMatrix3D p = IsZero(h) ? TMatrix3D::CreatePerspectiveFovRH(static_cast<float>(std::numbers::pi / 6), 1.0f,
                                                                     1.0f, 1000.0f)
                                : TMatrix3D::CreatePerspectiveFovRH(static_cast<float>(std::numbers::pi / 6), w / h,
                                                                     ANearPlane, AFarPlane);
        // Vectors are rows, so the leftmost factor acts first and the chain is built from its last
        // step backwards: centre the pixels, scale them, move them 2 units in front of the eye,
        // project. This product leaves p.m11 unchanged, so the next line still reads the pure
        // perspective scale.
        p = TMatrix3D::CreateTranslation({0.0f, 0.0f, -2.0f}) * p;
        const float k = o.m11 / p.m11;
        // The factor 2 cancels the division by W, which is 2 for content at Z = 0. For width 800
        // and x = 600: centring gives 200, scaling and projection give 200 * 2 / 400 = 1, and
        // dividing by 2 gives 0.5, three quarters across. Y is negated because pixels run
        // downwards, and Z so that positive values lie further away.
        p = TMatrix3D::CreateScaling({2 * k, -2 * k, -2 * k}) * p;
        p = TMatrix3D::CreateTranslation({-w / 2, -h / 2, 0.0f}) * p;
        result = p;
    }
    FScreenMatrix = result;
    FInvScreenMatrix = result.Inverse();
    FRecalcScreenMatrix = false;
    return result;
}

TMatrix3D TContext3D::CurrentProjectionInvMatrix() {
    // Called for its side effect of refreshing the stored inverse. An override of
    // GetCurrentProjectionMatrix must therefore keep FInvProjectionMatrix up to date as well; the
    // screen matrix pair works the same way.
    GetCurrentProjectionMatrix();
    return FInvProjectionMatrix;
}

TMatrix3D TContext3D::CurrentScreenInvMatrix() {
    GetCurrentScreenMatrix();
    return FInvScreenMatrix;
}

TMatrix3D TContext3D::CurrentModelViewProjectionMatrix() {
    if (CurrentState(TContextState::cs2DScene)) return FCurrentMatrix * CurrentScreenMatrix();
    return FCurrentMatrix * FCurrentCameraMatrix * CurrentProjectionMatrix();
}

TPoint3D TContext3D::WorldToScreen(TProjection AProjection, const TPoint3D& APoint) {
    const TMatrix3D toClip = AProjection == TProjection::Camera ? FCurrentCameraMatrix * CurrentProjectionMatrix()
                                                                : CurrentScreenMatrix();
    const TVector3D clip = TVector3D{APoint.X, APoint.Y, APoint.Z, 1.0f} * toClip;
    // Only W = 0 is singled out, to avoid the division. A point behind the eye has a negative W
    // and still gets a screen position, so a caller who cares has to tell such points apart.
    if (clip.W == 0.0f) return {0.0f, 0.0f, 0.0f};
    const double nx = static_cast<double>(clip.X) / clip.W, ny = static_cast<double>(clip.Y) / clip.W;
    const double w = FWidth > 0 ? FWidth : 1, h = FHeight > 0 ? FHeight : 1;
    // Maps -1..1 to pixels, with Y flipped because rows count from the top. In an 800 x 600
    // context, normalised (0.5, 0.5) becomes (600, 150).
    return {static_cast<float>((nx + 1.0) * 0.5 * w), static_cast<float>((1.0 - ny) * 0.5 * h),
            static_cast<float>(static_cast<double>(clip.Z) / clip.W)};
}

void TContext3D::SetStateFromContext(TContext3D& AContext) {
    if (&AContext == this) return;
    // Only states recorded in the source are applied. A group the source never set keeps whatever
    // this context has. Lights, centre offset, render-to matrix and saved states are not taken
    // over.
    for (int i = 0; i < ContextStateCount; ++i)
        if (AContext.FCurrentStates[static_cast<std::size_t>(i)]) SetContextState(static_cast<TContextState>(i));
    FCurrentMatrix = AContext.FCurrentMatrix;
    SetCameraMatrix(AContext.FCurrentCameraMatrix);
    SetCameraAngleOfView(AContext.FCurrentAngleOfView);
    FCurrentOpacity = AContext.FCurrentOpacity;
}

void TContext3D::Pick(float AX, float AY, TProjection AProjection, TPoint3D& ARayPos, TPoint3D& ARayDir) {
    const float w = FWidth > 0 ? static_cast<float>(FWidth) : 1.0f;
    const float h = FHeight > 0 ? static_cast<float>(FHeight) : 1.0f;
    // The reverse of the mapping in WorldToScreen: in an 800 x 600 context, pixel (600, 150) gives
    // nx = 0.5 and ny = 0.5. A context without a size counts as 1 x 1, so nothing divides by zero.
    const float nx = 2.0f * AX / w - 1.0f;
    const float ny = 1.0f - 2.0f * AY / h;
    const TMatrix3D toClip = AProjection == TProjection::Camera
                                 ? FCurrentCameraMatrix * CurrentProjectionMatrix()
                                 : CurrentScreenMatrix();
    const TMatrix3D inverse = toClip.Inverse();
    // The second point lies at depth 0 of the normalised range, not on the
    // far plane: with a far plane 10^5 times the near one the far point's
    // W is lost in single precision, and the ray through a screen point of
    // the 2D scene swung off towards the corner.
    const TPoint3D nearPoint = Unproject({nx, ny, -1.0f, 1.0f}, inverse);
    const TPoint3D farPoint = Unproject({nx, ny, 0.0f, 1.0f}, inverse);
    ARayDir = (farPoint - nearPoint).Normalize();
    // Camera rays start at the eye, which is the translation row of the inverse camera matrix. The
    // screen projection does not use the camera, so its rays start on the near plane instead.
    if (AProjection == TProjection::Camera)
        ARayPos = {FCurrentCameraInvMatrix.m41, FCurrentCameraInvMatrix.m42, FCurrentCameraInvMatrix.m43};
    else
        ARayPos = nearPoint;
}

void TContext3D::DrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                const TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                                std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount,
                                TMaterial* AMaterial, float AOpacity) {
    // Stored before the material is applied, so Apply can read it through CurrentOpacity. It keeps
    // this value after the draw.
    FCurrentOpacity = AOpacity;
    // Applying the material may free its source, and the material with it:
    // the source is held until the draw has ended, and a material whose
    // source went draws nothing.
    const TComponent::THold held(AMaterial != nullptr ? AMaterial->Holder() : nullptr);
    if (AMaterial != nullptr) {
        AMaterial->Apply(*this);
        if (held.Gone()) {
            AMaterial->Reset(*this);
            return;
        }
    }
    // A failing draw must still undo what Apply set up, or the material's settings would leak into
    // later draws.
    try {
        DoDrawPrimitives(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                         AIndexCount);
    } catch (...) {
        if (AMaterial != nullptr) AMaterial->Reset(*this);
        throw;
    }
    if (AMaterial != nullptr) AMaterial->Reset(*this);
}

void TContext3D::DoDrawPrimitives(TPrimitivesKind AKind, const void* AVertices, const void* AIndices,
                                  const TVertexDeclaration& ADeclaration, std::int32_t AVertexSize,
                                  std::int32_t AVertexCount, std::int32_t AIndexSize, std::int32_t AIndexCount) {
    DoDrawPrimitivesBatch(AKind, AVertices, AIndices, ADeclaration, AVertexSize, AVertexCount, AIndexSize,
                          AIndexCount);
}

namespace {
// Passes the buffers' own memory on without copying, so both must stay alive and unchanged until
// the draw returns.
void DrawBuffers(TContext3D& AContext, TPrimitivesKind AKind, const TVertexBuffer& AVertices,
                 const TIndexBuffer& AIndices, TMaterial* AMaterial, float AOpacity) {
    AContext.DrawPrimitives(AKind, AVertices.Buffer(), AIndices.Buffer(), AVertices.VertexDeclarations(),
                            static_cast<std::int32_t>(AVertices.VertexSize()), AVertices.Length(),
                            static_cast<std::int32_t>(AIndices.IndexSize()), AIndices.Length(), AMaterial, AOpacity);
}
}  // namespace

void TContext3D::DrawTriangles(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial,
                               float AOpacity) {
    DrawBuffers(*this, TPrimitivesKind::Triangles, AVertices, AIndices, AMaterial, AOpacity);
}

void TContext3D::DrawLines(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial,
                           float AOpacity) {
    DrawBuffers(*this, TPrimitivesKind::Lines, AVertices, AIndices, AMaterial, AOpacity);
}

void TContext3D::DrawPoints(const TVertexBuffer& AVertices, const TIndexBuffer& AIndices, TMaterial* AMaterial,
                            float AOpacity) {
    DrawBuffers(*this, TPrimitivesKind::Points, AVertices, AIndices, AMaterial, AOpacity);
}

TColorMaterial& TContext3D::HelperMaterial(TAlphaColor AColor) {
    // Created on first use and then shared by all helpers of this context. The next call changes
    // the colour of the same object, so the returned reference is good for one draw and must not
    // be kept.
    if (!FColorMaterial) FColorMaterial.reset(Fw::Create<TColorMaterial>());
    FColorMaterial->SetColor(AColor);
    return *FColorMaterial;
}

void TContext3D::DrawLine(const TPoint3D& AStartPoint, const TPoint3D& AEndPoint, float AOpacity,
                          TAlphaColor AColor) {
    TVertexBuffer vertices({TVertexFormat::Vertex}, 2);
    vertices.SetVertices(0, AStartPoint);
    vertices.SetVertices(1, AEndPoint);
    TIndexBuffer indices(2);
    indices.SetIndices(0, 0);
    indices.SetIndices(1, 1);
    DrawLines(vertices, indices, &HelperMaterial(AColor), AOpacity);
}

namespace {
// Corner i of a box: bit 0 chooses +X, bit 1 +Y, bit 2 +Z.
void BoxCorners(const TPoint3D& ACenter, const TPoint3D& ASize, TVertexBuffer& AVertices) {
    // Example: corner 5 is binary 101, so +X, -Y, +Z. With centre (0, 0, 0) and size (2, 2, 2) it
    // lies at (1, -1, 1). The index tables of DrawCube and FillCube depend on this numbering, and
    // the buffer must have room for 8 vertices.
    for (int i = 0; i < 8; ++i) {
        const float x = (i & 1) != 0 ? 0.5f : -0.5f;
        const float y = (i & 2) != 0 ? 0.5f : -0.5f;
        const float z = (i & 4) != 0 ? 0.5f : -0.5f;
        AVertices.SetVertices(i, {ACenter.X + x * ASize.X, ACenter.Y + y * ASize.Y, ACenter.Z + z * ASize.Z});
    }
}
}  // namespace

void TContext3D::DrawCube(const TPoint3D& ACenter, const TPoint3D& ASize, float AOpacity, TAlphaColor AColor) {
    // Twelve pairs of corners whose numbers differ in one bit: the first four edges run along X,
    // the next four along Y, the last four along Z.
    static constexpr std::uint16_t Edges[24] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3,
                                                4, 6, 5, 7, 0, 4, 1, 5, 2, 6, 3, 7};
    TVertexBuffer vertices({TVertexFormat::Vertex}, 8);
    BoxCorners(ACenter, ASize, vertices);
    TIndexBuffer indices(24);
    for (int i = 0; i < 24; ++i) indices.SetIndices(i, Edges[i]);
    DrawLines(vertices, indices, &HelperMaterial(AColor), AOpacity);
}

void TContext3D::FillCube(const TPoint3D& ACenter, const TPoint3D& ASize, float AOpacity, TAlphaColor AColor) {
    // Two triangles per face, clockwise seen from outside: the winding of
    // front faces, whose mesh-data face normal points outwards.
    static constexpr std::uint16_t Faces[36] = {
        0, 3, 2, 0, 1, 3,  // -Z
        4, 7, 5, 4, 6, 7,  // +Z
        0, 6, 4, 0, 2, 6,  // -X
        1, 7, 3, 1, 5, 7,  // +X
        0, 5, 1, 0, 4, 5,  // -Y
        2, 7, 6, 2, 3, 7   // +Y
    };
    // The vertices hold a position only, so the faces can share 8 corners instead of needing
    // separate ones. The culling state is left as the caller set it.
    TVertexBuffer vertices({TVertexFormat::Vertex}, 8);
    BoxCorners(ACenter, ASize, vertices);
    TIndexBuffer indices(36);
    for (int i = 0; i < 36; ++i) indices.SetIndices(i, Faces[i]);
    DrawTriangles(vertices, indices, &HelperMaterial(AColor), AOpacity);
}

void TContext3D::CopyToBitmap(TBitmap& ADest, const TRect& ARect) { DoCopyToBitmap(ADest, ARect); }

void TContext3D::CopyToBits(void* ABits, std::int32_t APitch, const TRect& ARect) {
    // Unlike the bitmap path, nothing is clipped here. The caller must give a rectangle the
    // context can deliver and memory large enough for its rows.
    DoCopyToBits(ABits, APitch, ARect);
}

void TContext3D::DoCopyToBitmap(TBitmap& ADest, const TRect& ARect) {
    // The copy writes whole rows of the rectangle into the bitmap's memory,
    // so the rectangle is cut to the context and to the bitmap first.
    TRect rect{std::max(ARect.Left, 0), std::max(ARect.Top, 0), std::min(ARect.Right, FWidth),
               std::min(ARect.Bottom, FHeight)};
    // Example: context 800 x 600, bitmap 40 x 100, requested (-10, 0, 50, 900). The first cut
    // gives (0, 0, 50, 600), and these two lines reduce it to (0, 0, 40, 100).
    rect.Right = std::min(rect.Right, rect.Left + ADest.Width());
    rect.Bottom = std::min(rect.Bottom, rect.Top + ADest.Height());
    if (rect.IsEmpty()) return;
    TBitmapData data;
    // A bitmap that cannot be mapped is left as it is and the caller gets no error.
    if (!ADest.Map(TMapAccess::Write, data)) return;
    try {
        DoCopyToBits(data.Data, data.Pitch, rect);
    } catch (...) {
        // The mapping has to be closed on the failure path too, or the bitmap would stay mapped.
        ADest.Unmap(data);
        throw;
    }
    ADest.Unmap(data);
}

void TContext3D::SetShaders(TContextShader* AVertexShader, TContextShader* APixelShader) {
    // Stages are compiled on first use. Without a default context class InitializeShader does
    // nothing, and the hook then receives a stage whose handle is still 0. A null stage is passed
    // on as it is.
    if (AVertexShader != nullptr && AVertexShader->Handle() == 0) TContextManager::InitializeShader(*AVertexShader);
    if (APixelShader != nullptr && APixelShader->Handle() == 0) TContextManager::InitializeShader(*APixelShader);
    DoSetShaders(AVertexShader, APixelShader);
}

void TContext3D::SetShaderVariable(std::string_view AName, std::span<const TVector3D> AData) {
    DoSetShaderVariable(AName, AData);
}

void TContext3D::SetShaderVariable(std::string_view AName, TTexture* ATexture) { DoSetShaderVariable(AName, ATexture); }

void TContext3D::SetShaderVariable(std::string_view AName, const TMatrix3D& AMatrix) {
    DoSetShaderVariable(AName, AMatrix);
}

void TContext3D::SetShaderVariable(std::string_view AName, TAlphaColor AColor) {
    const TAlphaColorF c = TAlphaColorF::Create(AColor);
    const TVector3D v{c.R, c.G, c.B, c.A};
    // The span points at a local variable, so an implementation must use or copy the data before
    // it returns.
    DoSetShaderVariable(AName, std::span<const TVector3D>(&v, 1));
}

// ---------------------------------------------------------------------------
// TContextManager

namespace {
struct TManagerState {
    // The class objects are referenced, not owned, so each must outlive its registration.
    std::vector<const TContext3DClass*> Classes;
    const TContext3DClass* Default = nullptr;
};
TManagerState& Manager() {
    // Built on first use, so classes can register from static initialisers in any order. The lists
    // themselves have no lock.
    static TManagerState state;
    return state;
}
}  // namespace

void TContextManager::RegisterContext(const TContext3DClass* AClass, bool ADefault) {
    if (AClass == nullptr) return;
    TManagerState& m = Manager();
    bool known = false;
    for (const TContext3DClass* c : m.Classes) known = known || c == AClass;
    if (!known) m.Classes.push_back(AClass);
    // The first class registered becomes the default even without ADefault. Registering a known
    // class again adds no second entry but can still make it the default.
    if (ADefault || m.Default == nullptr) m.Default = AClass;
}

void TContextManager::UnregisterContext(const TContext3DClass* AClass) {
    TManagerState& m = Manager();
    std::erase(m.Classes, AClass);
    // Example: with A, B and C registered in that order and A the default, removing A makes C the
    // default. Removing a class that is not the default leaves the default alone.
    if (m.Default == AClass) m.Default = m.Classes.empty() ? nullptr : m.Classes.back();
}

void TContextManager::UnregisterContexts() {
    Manager().Classes.clear();
    Manager().Default = nullptr;
}

const TContext3DClass* TContextManager::DefaultContextClass() { return Manager().Default; }

// This is the live list, so registering or unregistering a class while looping over it invalidates
// the loop.
const std::vector<const TContext3DClass*>& TContextManager::ContextClasses() { return Manager().Classes; }

namespace {
const TContext3DClass& RequireDefault() {
    const TContext3DClass* cls = TContextManager::DefaultContextClass();
    // The factories have no useful result without a class, so they raise. The shader functions
    // below quietly do nothing in that case.
    if (cls == nullptr) throw EContext3DException("no default 3D context class registered");
    return *cls;
}
}  // namespace

TContext3D* TContextManager::CreateFromWindow(std::uintptr_t AParent, std::int32_t AWidth, std::int32_t AHeight,
                                              TMultisample AMultisample, bool ADepthStencil) {
    return RequireDefault().CreateFromWindow(AParent, AWidth, AHeight, AMultisample, ADepthStencil);
}

TContext3D* TContextManager::CreateFromTexture(TTexture* ATexture, TMultisample AMultisample, bool ADepthStencil) {
    return RequireDefault().CreateFromTexture(ATexture, AMultisample, ADepthStencil);
}

void TContextManager::InitializeShader(TContextShader& AShader) {
    if (const TContext3DClass* cls = DefaultContextClass()) cls->DoInitializeShader(AShader);
}

void TContextManager::FinalizeShader(TContextShader& AShader) {
    if (const TContext3DClass* cls = DefaultContextClass()) cls->DoFinalizeShader(AShader);
    // Clears the handle even when there is no default class or its override left it set, so the
    // stage counts as not compiled from here on.
    AShader.SetHandle(0);
}

}  // namespace Fw
