#pragma once
// The global-illumination pass: for every pixel of a composite renderer's
// position target it cone-traces the voxel texture of a voxelize pass. The
// colour channels carry a reflection cone along the surface normal plus
// screen-space light scattering, the alpha channel the occlusion gathered
// by one shadow cone toward each light. It draws a full-target rectangle
// into its own renderer; the deferred composite adds the colour and darkens
// by the occlusion.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/context/Tavolin.Context.Types.h"
#include "lib/rendering/Tavolin.Controller.h"

namespace Tavolin {

class TTavolinTextureBitmap;
class TTavolinTexture;
class TFrameBufferObject;

// Host record of the std140 block "GlobalIllumShaderData".
struct TGlobalIllumShaderData {
    Fw::TMatrix3D ViewMatrix;
    Fw::TMatrix3D ProjMatrix;
    float CanvasSize[4];
    Fw::TPoint3D VoxelCenter;
    std::int32_t GlobalIllum;
    std::int32_t VoxelSize;
    float ShadowStrength;
    float Reflection;
    std::int32_t NumberOfLights;
    TTavolinShaderLight Lights[8];
};
static_assert(sizeof(TGlobalIllumShaderData) == 1328);
static_assert(offsetof(TGlobalIllumShaderData, ProjMatrix) == 64);
static_assert(offsetof(TGlobalIllumShaderData, CanvasSize) == 128);
static_assert(offsetof(TGlobalIllumShaderData, VoxelCenter) == 144);
static_assert(offsetof(TGlobalIllumShaderData, GlobalIllum) == 156);
static_assert(offsetof(TGlobalIllumShaderData, VoxelSize) == 160);
static_assert(offsetof(TGlobalIllumShaderData, ShadowStrength) == 164);
static_assert(offsetof(TGlobalIllumShaderData, Reflection) == 168);
static_assert(offsetof(TGlobalIllumShaderData, NumberOfLights) == 172);
static_assert(offsetof(TGlobalIllumShaderData, Lights) == 176);

class TGlobalIllumMaterial : public TTavolinRenderPassMaterial {
    FW_CLASS(TGlobalIllumMaterial, TTavolinRenderPassMaterial)
public:
    explicit TGlobalIllumMaterial(TTavolinRenderPassMaterialSource* ASource);
    ~TGlobalIllumMaterial() override;

    Fw::TTexture* PositionTexture() const { return FPositionTexture; }
    Fw::TTexture* NormalsTexture() const { return FNormalsTexture; }
    // Each setter signals a change in every case.
    virtual void SetPositionTexture(Fw::TTexture* AValue);
    virtual void SetNormalsTexture(Fw::TTexture* AValue);
    const TGlobalIllumShaderData& ShaderData() const { return FShaderData; }
    TGlobalIllumShaderData& ShaderData() { return FShaderData; }

    // The GLSL texts of the two stages (also for tools that check them); the
    // pixel stage is written for a number of lights (0 .. 8), each light's
    // code once.
    static std::string VertexStageText();
    static std::string PixelStageText(std::int32_t ALights);

    // Edge, in voxels, of the cells of the occupancy the shadow cone reads
    // before the voxels.
    static constexpr std::int32_t OccupancyCell = 4;
    // The occupancy of a voxel volume of AWidth x AHeight x ADepth RGBA
    // texels: one byte per cell of OccupancyCell texels a side (x fastest),
    // 255 when a texel with alpha above 0 lies in the cell or one texel
    // round it (every texel a linear read inside the cell can weigh), else
    // 0. ACells receives the cell counts.
    static std::vector<std::uint8_t> Occupancy(const std::vector<std::uint8_t>& ATexels, std::int32_t AWidth,
                                               std::int32_t AHeight, std::int32_t ADepth, std::int32_t (&ACells)[3]);

    // The draw of one pixel at the origin, before the pass's rectangle: the
    // pixels no draw wrote take its occlusion in place of their own shadow
    // cones (the same computation from the same values). Begin binds a 1 x 1
    // target of the material's own and a 1 x 1 viewport, and makes the
    // material's next apply read the origin as the position; false (nothing
    // changed) when there is no light, hence no cone to share, or the target
    // cannot be made. End puts the viewport and the frame buffer back; when
    // ADrawn, the next applies read the drawn occlusion until
    // ForgetOriginDraw.
    bool BeginOriginDraw(TTavolinContext& AContext);
    void EndOriginDraw(TTavolinContext& AContext, bool ADrawn);
    void ForgetOriginDraw() { FOriginDrawn = false; }

protected:
    void DoInitialize() override;
    void DoApply(Fw::TContext3D& AContext) override;
    // Reads the voxels back and uploads their occupancy; without voxels, or
    // for volumes too large to read back each frame, one occupied cell.
    void UpdateOccupancy(Fw::TTexture* AVoxels);
    // The pixel stage registered anew when the number of lights changes.
    void UpdatePixelStage(std::int32_t ALights);
    // Makes FOrigin on first use.
    void EnsureOrigin();

    Fw::TTexture* FPositionTexture = nullptr;
    Fw::TTexture* FNormalsTexture = nullptr;
    TGlobalIllumShaderData FShaderData{};
    bool FShaderDataRegistered = false;
    std::int32_t FStageLights = -1;
    std::unique_ptr<TTavolinTextureBitmap> FOccupancy;
    std::int32_t FOccupancySize[3] = {0, 0, 0};
    std::vector<std::uint8_t> FVoxelBytes;
    // The volume, its GL name and the voxelize pass's output stamp the
    // occupancy was built from.
    Fw::TTexture* FOccupancyVoxels = nullptr;
    Fw::TTextureHandle FOccupancyHandle = 0;
    std::uint64_t FOccupancyStamp = 0;
    // (0, 0, 0, -1): the position of the origin draw (its fourth value marks
    // it as drawn), and an occlusion that says "none drawn".
    std::unique_ptr<TTavolinTexture> FOrigin;
    // The origin draw's target, its frame buffer (and the context that made
    // it), the viewport it replaced, and the state of the draw.
    std::unique_ptr<Fw::TTexture> FOriginTarget;
    std::unique_ptr<TFrameBufferObject> FOriginBuffer;
    TTavolinContext* FOriginBufferContext = nullptr;
    TTavolinContextSize FOriginSavedViewport{};
    bool FDrawingOrigin = false;
    bool FOriginDrawn = false;
};

class TGlobalIllumMaterialSource : public TTavolinRenderPassMaterialSource {
    FW_CLASS(TGlobalIllumMaterialSource, TTavolinRenderPassMaterialSource)
public:
    using TTavolinRenderPassMaterialSource::TTavolinRenderPassMaterialSource;

protected:
    Fw::TMaterial* CreateMaterial() override;
    void InputPassChanged() override {}
};

class TTavolinRenderPassGlobalIllum : public TTavolinRenderPassController {
    FW_CLASS(TTavolinRenderPassGlobalIllum, TTavolinRenderPassController)
public:
    TTavolinRenderPassGlobalIllum(Fw::TComponent* AOwner, std::string AId = {});
    void BeforeDestruction() override;

    bool IsInternalRenderPass() const override { return true; }
    TGlobalIllumMaterial* Material() const;

    Fw::TTexture* Position() const { return Material()->PositionTexture(); }
    void SetPosition(Fw::TTexture* AValue) { Material()->SetPositionTexture(AValue); }
    Fw::TTexture* Normals() const { return Material()->NormalsTexture(); }
    void SetNormals(Fw::TTexture* AValue) { Material()->SetNormalsTexture(AValue); }
    // The origin's pixel first (TGlobalIllumMaterial::BeginOriginDraw), then
    // the rectangle.
    void RenderToContext(Fw::TContext3D* AContext, Fw::TTexture* ADest, const Fw::TRectF& ARect,
                         const Fw::TPointF& APoint) override;
    TTavolinRenderPassController* VoxelGeometry() const { return FVoxelGeometryPass; }
    // Only a voxelize pass (or a descendant) is stored; anything else leaves
    // the property as it was.
    void SetVoxelGeometry(TTavolinRenderPassController* AValue);
    float ShadowStrength() const { return Material()->ShaderData().ShadowStrength; }
    void SetShadowStrength(float AValue) { Material()->ShaderData().ShadowStrength = AValue; }
    float ReflectionStrength() const { return Material()->ShaderData().Reflection; }
    void SetReflectionStrength(float AValue) { Material()->ShaderData().Reflection = AValue; }

protected:
    void SetDefaults() override;
    void CreatePassRenderer() override;
    TTavolinRenderPassMaterialSource* CreateMaterialSource() override { return FShader; }
    void BeginSetup(std::int32_t ACount, TRenderPass* APass) override;

    Fw::TComponentRef<TTavolinRenderPassController, "VoxelGeometry"> FVoxelGeometryPass{this};
};

// The global-illumination pass a composite renderer makes for itself.
class TTavolinRenderPassEmbeddedGlobalIllum : public TTavolinRenderPassGlobalIllum {
    FW_CLASS(TTavolinRenderPassEmbeddedGlobalIllum, TTavolinRenderPassGlobalIllum)
public:
    using TTavolinRenderPassGlobalIllum::TTavolinRenderPassGlobalIllum;
};

namespace GlobalIlluminationModule {
void Initialize();
void Finalize();
}  // namespace GlobalIlluminationModule

}  // namespace Tavolin
