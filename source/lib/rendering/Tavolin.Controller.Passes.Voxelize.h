#pragma once
// The voxelize pass: renders the scene around the camera eight times per
// frame with its own material into a stack of eight voxel grids held in one
// 3D texture (VoxelSize x VoxelSize x 8 VoxelSize, level i at z offset
// i * VoxelSize). Level i covers the box of half-size 2, 4, 8, 16, 32, 48,
// 64 or 128 around the voxel centre, which lies ahead of the camera. A
// geometry stage rasterizes every triangle on the plane where it covers the
// most voxels and the pixel stage stores the lit colour with alpha 1 into
// the voxel of its position. A frame whose draws, camera, lights and
// material are those of the last frame drawn keeps the volume. The
// global-illumination pass cone-traces the result.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/context/Tavolin.Context.Digest.h"
#include "lib/context/Tavolin.Context.HeldDraws.h"
#include "lib/rendering/Tavolin.Controller.DrawnDigest.h"
#include "lib/context/Tavolin.Context.Types.h"
#include "lib/rendering/Tavolin.Controller.h"

namespace Tavolin {

// std140 structure "TVoxelMaterial" (48 bytes).
struct TVoxelMaterial {
    float DiffuseColor[4];
    float SpecularColor[4];
    float DiffuseReflectivity;
    float SpecularReflectivity;
    float Emissivity;
    float Transparency;
};
static_assert(sizeof(TVoxelMaterial) == 48);

// Host record of the std140 block "VoxelizeShaderData".
struct TVoxelizeShaderData {
    TVoxelMaterial Material;
    Fw::TPoint3D TextureOffset;
    std::int32_t NumberOfLights;
    TTavolinShaderLight Lights[8];
};
static_assert(sizeof(TVoxelizeShaderData) == 1216);
static_assert(offsetof(TVoxelizeShaderData, TextureOffset) == 48);
static_assert(offsetof(TVoxelizeShaderData, NumberOfLights) == 60);
static_assert(offsetof(TVoxelizeShaderData, Lights) == 64);

class TTavolinRenderPassVoxelize;

class TVoxelizeMaterial : public TTavolinRenderPassMaterial {
    FW_CLASS(TVoxelizeMaterial, TTavolinRenderPassMaterial)
public:
    explicit TVoxelizeMaterial(TTavolinRenderPassMaterialSource* ASource);

    float SceneScale() const { return FSceneScale; }
    void SetSceneScale(float AValue) { FSceneScale = AValue; }
    const Fw::TPoint3D& TextureOffset() const { return FVoxelizeParams.TextureOffset; }
    void SetTextureOffset(const Fw::TPoint3D& AValue) { FVoxelizeParams.TextureOffset = AValue; }
    // The centre computed at the last draw.
    const Fw::TPoint3D& VoxelCenter() const { return FVoxelCenter; }
    float FocalLength() const { return FFocalLength; }
    void SetFocalLength(float AValue) { FFocalLength = AValue; }
    const TVoxelizeShaderData& ShaderData() const { return FVoxelizeParams; }
    TVoxelizeShaderData& ShaderData() { return FVoxelizeParams; }

    // The GLSL texts of the three stages (also for tools that check them).
    static std::string VertexStageText();
    static std::string GeometryStageText();
    static std::string PixelStageText();

protected:
    void DoInitialize() override;
    void DoApply(Fw::TContext3D& AContext) override;

    Fw::TContextShader* FGeometryShader = nullptr;
    Fw::TContextShader* FTessEvalShader = nullptr;
    float FSceneScale = 64.0f;
    Fw::TPoint3D FVoxelCenter{0.0f, 0.0f, 0.0f};
    float FFocalLength = 10.0f;
    bool FParamsInitialized = false;
    TVoxelizeShaderData FVoxelizeParams{};
};

class TVoxelizeMaterialSource : public TTavolinRenderPassMaterialSource {
    FW_CLASS(TVoxelizeMaterialSource, TTavolinRenderPassMaterialSource)
public:
    using TTavolinRenderPassMaterialSource::TTavolinRenderPassMaterialSource;

protected:
    Fw::TMaterial* CreateMaterial() override;
    void InputPassChanged() override {}
};

class TTavolinRenderPassVoxelize : public TTavolinRenderPassController {
    FW_CLASS(TTavolinRenderPassVoxelize, TTavolinRenderPassController)
public:
    TTavolinRenderPassVoxelize(Fw::TComponent* AOwner, std::string AId = {});
    ~TTavolinRenderPassVoxelize() override;
    void BeforeDestruction() override;

    TVoxelizeMaterial* Material() const;

    // The table size of a detail level (1 -> 32, 2 -> 64, 3 -> 128, 4 -> 192,
    // 5 -> 256, 6 -> 384, 7 -> 512, else 64). With a context the level is
    // lowered until 8 x size fits the GPU's largest 3D texture edge; when no
    // level fits it ends at 0 and the answer is 32. Levels of 0 or less give
    // 64 and stay.
    static std::int32_t GetVoxelSizeFromDetail(Fw::TContext3D* AContext, std::int32_t& ADetail);
    // The same with a known largest 3D texture edge (0: unknown, nothing is
    // lowered).
    static std::int32_t GetVoxelSizeFromDetail(std::int32_t AMaxTexture3DSize, std::int32_t& ADetail);

    std::int32_t VoxelSize() const { return FVoxelSize; }
    // Rounded toward zero to a multiple of 32 and kept in 32 .. 512 (below 32
    // there would be no grid at all); a new renderer and voxel texture follow.
    virtual void SetVoxelSize(std::int32_t AValue);
    float FocalLength() const;
    // Kept in 1 .. 50.
    void SetFocalLength(float AValue);
    Fw::TPoint3D VoxelCenter() const;

    // The voxel texture, or nullptr.
    Fw::TTexture* GetTexture3D() const;
    // The voxel texture bitmap, made on first use after the renderer asked
    // for it (nothing before the pass has a renderer).
    TTavolinTextureBitmap* Voxels() const;
    // Whether the voxel texture exists yet.
    bool HasVoxels() const { return FVoxels != nullptr; }
    Fw::TTexture* GetOutputTexture() override;
    bool IsPrimitivesKindSupported(Fw::TPrimitivesKind AKind) const override;
    void EndRenderPassRendering(Fw::TContext3D* AContext) override;
    // True when what the frame would voxelize (the draws, their matrices
    // and states, the camera the centre follows, the lights, the material,
    // the volume) has the digest of the last frame that drew: the volume is
    // kept. The walk holds its draws back; when the volume is drawn, each
    // level is drawn from them (DrawHeldList) with that level's settings,
    // so the render code of the list runs once a frame, kept volume or not.
    // Passes with set-up or render events always draw, walking the list for
    // each level.
    bool OutputUpToDate(Fw::TContext3D* AContext, const std::function<void()>& ADrawList) override;
    bool DrawHeldList(Fw::TContext3D* AContext) override;
    using TTavolinRenderPassController::GetProjectionMatrix;
    using TTavolinRenderPassController::GetViewMatrix;
    // Orthographic VoxelSize x VoxelSize, near 0.1, far 1000, stored.
    Fw::TMatrix3D GetProjectionMatrix(Fw::TContext3D* AContext) override;
    virtual void SetupMatrices(Fw::TContext3D* AContext);
    // The view matrix of the last SetupMatrices.
    const Fw::TMatrix3D& ViewMatrix() const { return FViewMatrix; }

protected:
    void SetDefaults() override;
    void CreatePassRenderer() override;
    TTavolinRenderPassMaterialSource* CreateMaterialSource() override;
    void DoCreateCompositeTexture(TRenderer* ASender, const Fw::TPoint& ASize, float AScale,
                                  std::unique_ptr<TTavolinTextureBitmap>& ATexture) override;
    void BeginSetup(std::int32_t ACount, TRenderPass* APass) override;
    // The grid edge lowered, with a warning, until 8 x edge fits the GPU's
    // largest 3D texture edge.
    void FitVoxelSizeToGPU();

    // Made by Voxels() once the renderer has asked for it (FVoxelsDue).
    mutable std::unique_ptr<TTavolinTextureBitmap> FVoxels;
    bool FVoxelsDue = false;
    float FVoxelsScale = 1.0f;
    std::int32_t FVoxelSize = 128;
    // The digest of the frame the volume holds, and that of the frame being
    // drawn.
    TDrawnDigest FDigests;
    // The draws of this frame's walk, while the levels are to be drawn from
    // them (let go as the pass ends; the storage is kept for the next frame).
    THeldDraws FHeld;
    bool FHeldReady = false;
};

// The voxelize pass a composite renderer makes for itself: never entered in
// a context's pass dictionary.
class TTavolinRenderPassEmbeddedVoxelize : public TTavolinRenderPassVoxelize {
    FW_CLASS(TTavolinRenderPassEmbeddedVoxelize, TTavolinRenderPassVoxelize)
public:
    using TTavolinRenderPassVoxelize::TTavolinRenderPassVoxelize;
    bool IsInternalRenderPass() const override { return true; }
};

// Shader text the voxelize, global-illumination and deferred composite
// passes share.
namespace VoxelShaderText {
// The std140 structure "Light" (144 bytes).
std::string_view LightStruct();
// The light direction, attenuation and spot fall-off functions; they need
// the defines CONSTANT, LINEAR and QUADRATIC.
std::string_view LightFunctions();
}  // namespace VoxelShaderText

namespace VoxelizeModule {
void Initialize();
void Finalize();
}  // namespace VoxelizeModule

}  // namespace Tavolin
