/*
 * Turns triangles into lit colours stored in a 3D image, one grid per detail level, by way of a
 * custom vertex, geometry and pixel stage. The pass owns the volume and the frame logic, while its
 * material owns the shaders and the uniform record. For a frame, OutputUpToDate first digests what
 * would be drawn; if drawing is needed, BeginSetup sets scale and z offset for a level, the draws
 * run through DoApply, and EndRenderPassRendering makes the stores visible and records the digest.
 * Changing the grid size goes through CreatePassRenderer, after which the volume is made again on
 * first use.
 */
#include "lib/rendering/Tavolin.Controller.Passes.Voxelize.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "framework/controls3d/Controls3D.h"
#include "framework/controls3d/Objects3D.h"
#include "framework/rtl/Log.h"
#include "lib/context/Tavolin.Context.Shader.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"
#include "lib/rendering/Tavolin.Viewport.h"

namespace Tavolin {

namespace {

// Half-size of the box each level covers, in world units. A voxel's edge is 2 * scale / VoxelSize:
// with a grid of 128, level 0 has voxels of 4 / 128 = 0.03125 and level 7 has voxels of 256 / 128
// = 2.
constexpr float SceneScales[8] = {2.0f, 4.0f, 8.0f, 16.0f, 32.0f, 48.0f, 64.0f, 128.0f};
// Entries 1 to 7 must stay in ascending order: both the lowering loop of GetVoxelSizeFromDetail
// and the downward search of FitVoxelSizeToGPU take the first size that fits as the largest one.
// Entry 0 is outside that order and equals the fallback of SizeOfDetail.
constexpr std::int32_t DetailSizes[8] = {64, 32, 64, 128, 192, 256, 384, 512};  // index = detail level

std::int32_t SizeOfDetail(std::int32_t ADetail) { return ADetail >= 1 && ADetail <= 7 ? DetailSizes[ADetail] : 64; }

// Answers 0 for "unknown" when there is no platform class, no available context, or the query
// throws. Callers treat 0 as "no limit known" and leave the size alone, so it must not be read as
// a real limit.
std::int32_t GPUMaxTexture3DSize() {
    try {
        if (TTavolinContext::PlatformClass() != nullptr && TTavolinContext::IsContextAvailable())
            return TTavolinContext::MaxTexture3DSize();
    } catch (...) {
    }
    return 0;
}

// Under std140 the leading int takes 16 bytes because the next vec4 must start on a 16-byte
// boundary. Six vec4 bring the offset to 112 and the eight 4-byte scalars end at 144. Reordering
// or adding a member shifts the offsets, so the host record TTavolinShaderLight has to change with
// it.
constexpr std::string_view LightStructText =
    "struct Light {\r\n"
    "  int _LightType;\r\n"
    "  vec4 _Position;\r\n"
    "  vec4 _Direction;\r\n"
    "  vec4 _Ambient;\r\n"
    "  vec4 _Diffuse;\r\n"
    "  vec4 _Specular;\r\n"
    "  vec4 _Scattering;\r\n"
    "  float _SpotCutoff;\r\n"
    "  float _SpotCosCutoff;\r\n"
    "  float _SpotExponent;\r\n"
    "  float _ConstantAttenuation;\r\n"
    "  float _LinearAttenuation;\r\n"
    "  float _QuadraticAttenuation;\r\n"
    "  float _Intensity;\r\n"
    "  int _Enabled;\r\n"
    "};\r\n";

// A spot's cut-off may pass 90 degrees (a light's default is 180), so the
// cosine to its axis can be negative inside it; GLSL leaves the power of a
// negative base, and 0 to the power 0, undefined. The cosine is clamped at 0
// and an exponent of 0 (or less) leaves the attenuation as it is.
constexpr std::string_view LightFunctionsText =
    "void computeLightDirection(Light p_Light, vec3 p_Point, out vec4 p_Direction, out vec3 p_Half, out float p_Distance)\r\n"
    "{\r\n"
    "  vec3 l_VP = p_Light._Position.xyz - p_Point;\r\n"
    "  p_Distance = length(l_VP);\r\n"
    "  if (p_Light._LightType == 0) {\r\n"
    "    p_Direction = -p_Light._Direction;\r\n"
    "    p_Half = vec3(0.0);\r\n"
    "  } else if (p_Light._LightType == 1) {\r\n"
    "    p_Direction = vec4(normalize(l_VP), 0.0);\r\n"
    "    p_Half = normalize(l_VP - p_Point);\r\n"
    "  } else {\r\n"
    "    p_Direction = -p_Light._Direction;\r\n"
    "    p_Half = normalize(l_VP);\r\n"
    "  }\r\n"
    "}\r\n"
    "float computeAttenuation(Light p_Light, vec3 p_Half, float p_Distance)\r\n"
    "{\r\n"
    "  float l_Attenuation = 1.0 / (CONSTANT + LINEAR * p_Distance + QUADRATIC * p_Distance * p_Distance);\r\n"
    "  if (p_Light._LightType == 2) {\r\n"
    "    float l_Spot = dot(-p_Half, normalize(p_Light._Direction.xyz));\r\n"
    "    if (l_Spot < p_Light._SpotCosCutoff)\r\n"
    "      l_Attenuation *= 0.0;\r\n"
    "    else if (p_Light._SpotExponent > 0.0)\r\n"
    "      l_Attenuation *= pow(max(l_Spot, 0.0), p_Light._SpotExponent);\r\n"
    "  }\r\n"
    "  return l_Attenuation;\r\n"
    "}\r\n"
    "float computeSpotFalloff(Light p_Light, vec3 p_LightDirection)\r\n"
    "{\r\n"
    "  float l_Cos = dot(-p_LightDirection, normalize(p_Light._Direction.xyz));\r\n"
    "  return smoothstep(p_Light._SpotCosCutoff, 1.0, l_Cos);\r\n"
    "}\r\n";

}  // namespace

namespace VoxelShaderText {
// Both views point at constexpr text with static storage, so callers may keep them for the life of
// the program.
std::string_view LightStruct() { return LightStructText; }
std::string_view LightFunctions() { return LightFunctionsText; }
}  // namespace VoxelShaderText

// ===========================================================================
// TVoxelizeMaterial

TVoxelizeMaterial::TVoxelizeMaterial(TTavolinRenderPassMaterialSource* ASource) : TTavolinRenderPassMaterial(ASource) {
    // Clears the whole record, lights included, so that NumberOfLights starts at 0 and the texture
    // offset at the first level. With the defaults set below, the pixel stage computes (0.75 * 1 +
    // 0.5 * 0.5) * light + 0.1 * 1, so a surface no light reaches still stores 0.1 per channel.
    std::memset(&FVoxelizeParams, 0, sizeof FVoxelizeParams);
    TVoxelMaterial& m = FVoxelizeParams.Material;
    const float diffuse[4] = {1.0f, 1.0f, 1.0f, 1.0f}, specular[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    std::memcpy(m.DiffuseColor, diffuse, sizeof diffuse);
    std::memcpy(m.SpecularColor, specular, sizeof specular);
    m.DiffuseReflectivity = 0.75f;
    m.SpecularReflectivity = 0.5f;
    m.Emissivity = 0.1f;
    m.Transparency = 0.0f;
}

// The world position is made relative to the voxel centre and divided by the level's half-size, so
// points inside the box land in -1 .. 1. With a centre x of 10 and a scale of 16, a vertex at x =
// 18 becomes 0.5. Normals use the inverse transpose so that they stay perpendicular under
// non-uniform scaling.
std::string TVoxelizeMaterial::VertexStageText() {
    return "#version 430\r\n"
           "in vec3 a_Position;\r\n"
           "in vec3 a_Normal;\r\n"
           "in mat4 a_ModelMatrix;\r\n"
           "uniform vec4 _ModelViewProjectionMatrix[4];\r\n"
           "uniform float _SceneScale;\r\n"
           "uniform vec3 _VoxelCenter;\r\n"
           "out vec3 v_WorldPositionGeom;\r\n"
           "out vec3 v_NormalGeom;\r\n"
           "void main()\r\n"
           "{\r\n"
           "  vec4 l_Position = vec4(a_Position, 1.0);\r\n"
           "  v_WorldPositionGeom = ((a_ModelMatrix * l_Position).xyz - _VoxelCenter) / _SceneScale;\r\n"
           "  v_NormalGeom = mat3(transpose(inverse(a_ModelMatrix))) * a_Normal;\r\n"
           "  gl_Position = vec4(dot(l_Position, _ModelViewProjectionMatrix[0]), dot(l_Position, "
           "_ModelViewProjectionMatrix[1]),\r\n"
           "    dot(l_Position, _ModelViewProjectionMatrix[2]), dot(l_Position, _ModelViewProjectionMatrix[3]));\r\n"
           "}\r\n";
}

// The components of the absolute cross product are proportional to the triangle's area seen along
// x, y and z. The largest one decides which axis becomes depth: a floor triangle has its largest
// component in y, so it is drawn as (x, z, y) and fills its full area instead of collapsing to a
// line. Ties fall to the last branch, which looks along z. Only gl_Position is swizzled; the
// position handed on keeps its axes, since the pixel stage derives the voxel from it.
std::string TVoxelizeMaterial::GeometryStageText() {
    return "#version 430\r\n\r\n"
           "\r\n\r\n"
           "layout(triangles) in;\r\n"
           "layout(triangle_strip, max_vertices = 3) out;\r\n"
           "in vec3 v_WorldPositionGeom[];\r\n"
           "in vec3 v_NormalGeom[];\r\n"
           "out vec3 v_WorldPositionFrag;\r\n"
           "out vec3 v_NormalFrag;\r\n"
           "void main()\r\n"
           "{\r\n"
           "  vec3 l_Face = abs(cross(v_WorldPositionGeom[1] - v_WorldPositionGeom[0], v_WorldPositionGeom[2] - "
           "v_WorldPositionGeom[0]));\r\n"
           "  for (int i = 0; i < 3; ++i) {\r\n"
           "    vec3 l_P = v_WorldPositionGeom[i];\r\n"
           "    v_WorldPositionFrag = l_P;\r\n"
           "    v_NormalFrag = v_NormalGeom[i];\r\n"
           "    if (l_Face.x > l_Face.y && l_Face.x > l_Face.z)\r\n"
           "      gl_Position = vec4(l_P.z, l_P.y, l_P.x, 1.0);\r\n"
           "    else if (l_Face.y > l_Face.x && l_Face.y > l_Face.z)\r\n"
           "      gl_Position = vec4(l_P.x, l_P.z, l_P.y, 1.0);\r\n"
           "    else\r\n"
           "      gl_Position = vec4(l_P.x, l_P.y, l_P.z, 1.0);\r\n"
           "    EmitVertex();\r\n"
           "  }\r\n"
           "  EndPrimitive();\r\n"
           "}\r\n";
}

// Assembled from pieces whose order matters: the defines and the Light structure must precede the
// uniform block and the shared functions that use them. The voxel index is 0.5 * (position + 1) *
// size plus the level's offset. The image is eight grids deep, so its z size is replaced by the x
// size before scaling. For a grid of 128 at level 3, a z of 0 gives 64 + 384 = 448.
std::string TVoxelizeMaterial::PixelStageText() {
    // The attenuation function reads these constants, so here it is 1 / (1 + d * d): a light at
    // distance 2 contributes 1 / 5 = 0.2 of its colour. MAX_LIGHTS must equal the length of Lights
    // in TVoxelizeShaderData, because it sizes the array in the block.
    std::string s =
        "#version 430\r\n"
        "#define MAX_LIGHTS 8\r\n"
        "#define DIST_FACTOR 1.1f\r\n"
        "#define CONSTANT 1.0f\r\n"
        "#define LINEAR 0.0f\r\n"
        "#define QUADRATIC 1.0f\r\n";
    s += LightStructText;
    // This block must match TVoxelizeShaderData byte for byte. The material fills 48 bytes, the
    // vec3 sits at 48, the int fits into the free 4 bytes behind it at 60, and the lights start at
    // 64, giving 64 + 8 * 144 = 1216. The size and offset assertions on the host side catch
    // changes there, but not changes in this text.
    s += "struct TVoxelMaterial {\r\n"
         "  vec4 _DiffuseColor;\r\n"
         "  vec4 _SpecularColor;\r\n"
         "  float _DiffuseReflectivity;\r\n"
         "  float _SpecularReflectivity;\r\n"
         "  float _Emissivity;\r\n"
         "  float _Transparency;\r\n"
         "};\r\n"
         "layout(std140, binding = 0) uniform VoxelizeShaderData {\r\n"
         "  TVoxelMaterial _Material;\r\n"
         "  vec3 _TextureOffset;\r\n"
         "  int _NumberOfLights;\r\n"
         "  Light _Lights[MAX_LIGHTS];\r\n"
         "};\r\n"
         "layout (rgba8) writeonly restrict uniform image3D _Texture3D;\r\n"
         "in vec3 v_WorldPositionFrag;\r\n"
         "in vec3 v_NormalFrag;\r\n";
    s += LightFunctionsText;
    s += "void main()\r\n"
         "{\r\n"
         "  vec3 l_Sum = vec3(0.0);\r\n"
         "  int l_Count = min(_NumberOfLights, MAX_LIGHTS);\r\n"
         "  for (int i = 0; i < l_Count; ++i) {\r\n"
         "    vec4 l_Direction;\r\n"
         "    vec3 l_Half;\r\n"
         "    float l_Distance;\r\n"
         "    computeLightDirection(_Lights[i], v_WorldPositionFrag, l_Direction, l_Half, l_Distance);\r\n"
         "    float l_Attenuation = computeAttenuation(_Lights[i], l_Half, l_Distance);\r\n"
         "    l_Sum += max(dot(normalize(v_NormalFrag), l_Direction.xyz), 0.0) * l_Attenuation * "
         "_Lights[i]._Diffuse.rgb;\r\n"
         "  }\r\n"
         "  vec3 l_Color = (_Material._DiffuseReflectivity * _Material._DiffuseColor.rgb +\r\n"
         "    _Material._SpecularReflectivity * _Material._SpecularColor.rgb) * l_Sum +\r\n"
         "    clamp(_Material._Emissivity, 0.0, 1.0) * _Material._DiffuseColor.rgb;\r\n"
         "  ivec3 l_Size = imageSize(_Texture3D);\r\n"
         "  l_Size.z = l_Size.x;\r\n"
         "  ivec3 l_Location = ivec3(0.5 * (v_WorldPositionFrag + 1.0) * vec3(l_Size)) + ivec3(_TextureOffset);\r\n"
         "  imageStore(_Texture3D, l_Location, vec4(l_Color, 1.0));\r\n"
         "}\r\n";
    return s;
}

// The variables are registered without the leading underscore that their GLSL uniforms carry, and
// DoApply sets them under these same names. Material, offset and lights are not listed here
// because they travel in the uniform buffer that DoApply registers on the linked program.
void TVoxelizeMaterial::DoInitialize() {
    using Kind = Fw::TContextShaderVariableKind;
    FVertexShader = RegisterStage(StageName("Voxelize", ".fvs"), Fw::TContextShaderKind::VertexShader,
                                  VertexStageText(),
                                  {Fw::TContextShaderVariable::Create("ModelViewProjectionMatrix", Kind::Matrix, 0, 4),
                                   Fw::TContextShaderVariable::Create("SceneScale", Kind::Float, 1, 1),
                                   Fw::TContextShaderVariable::Create("VoxelCenter", Kind::Float3, 2, 1)});
    // Stage kind 2 is compiled as a geometry stage.
    FGeometryShader = RegisterStage(StageName("Voxelize", ".fgs"), static_cast<Fw::TContextShaderKind>(2),
                                    GeometryStageText(), {});
    FPixelShader = RegisterStage(
        StageName("Voxelize", ".fps"), Fw::TContextShaderKind::PixelShader, PixelStageText(),
        {Fw::TContextShaderVariable::Create("Texture3D", static_cast<Kind>(ShaderVariableKindImage3D), 1, 0)});
}

// Runs for each application of the material, so the scene scale and texture offset that BeginSetup
// stored for the current level take effect here. The shaders must be set first: the current
// program, on which the buffer is registered, follows from them.
void TVoxelizeMaterial::DoApply(Fw::TContext3D& AContext) {
    TTavolinContext* context = EngineContext(AContext);
    if (context == nullptr) return;
    context->SetShaders(FVertexShader, FGeometryShader, nullptr, nullptr, FPixelShader);
    TShaderProgram* program = TTavolinContext::GetCurrentProgram();
    // The second test covers a program that does not know the block yet, even though this material
    // has already registered it on another one.
    if (program != nullptr && (!FParamsInitialized || program->IndexOfUniformBuffer("VoxelizeShaderData") < 0)) {
        program->RegisterUniformBuffer("VoxelizeShaderData", &FVoxelizeParams, sizeof FVoxelizeParams);
        FParamsInitialized = true;
    }
    // The result goes out through imageStore, not the colour target, so colour writes are off.
    // Without depth testing and face culling, hidden and back-facing surfaces reach the volume
    // too; with them, only what is visible along the drawing axis would be stored.
    context->SetContextStates({Fw::TContextState::csZTestOff, Fw::TContextState::csAlphaBlendOff,
                               Fw::TContextState::csColorWriteOff, Fw::TContextState::csAllFace});
    // The world position comes from the per-instance model matrix.
    const Fw::TMatrix3D model = context->CurrentMatrix();
    if (context->InstanceCount() == 0) context->SetInstances(1, &model);
    context->SetShaderVariable("ModelViewProjectionMatrix", context->CurrentModelViewProjectionMatrix());

    const TTavolinFrustum frustum = context->GetFrustum();
    const Fw::TPoint3D pos = frustum.FPos;
    const float distance = std::sqrt(pos.X * pos.X + pos.Y * pos.Y + pos.Z * pos.Z);
    // The centre lies ahead of the camera by the focal length, but by no more than the camera's
    // distance from the world origin. With a focal length of 10, a camera at (0, 0, -20) looking
    // along +z gives (0, 0, -10); at (0, 0, -4) the step shrinks to 4 and the centre is the
    // origin.
    const float along = std::min(FFocalLength, distance);
    FVoxelCenter = Fw::TPoint3D{pos.X + frustum.FDir.X * along, pos.Y + frustum.FDir.Y * along,
                                pos.Z + frustum.FDir.Z * along};
    const Fw::TVector3D centre{FVoxelCenter.X, FVoxelCenter.Y, FVoxelCenter.Z, 1.0f};
    context->SetShaderVariable("VoxelCenter", std::span<const Fw::TVector3D>(&centre, 1));
    const Fw::TVector3D scale{FSceneScale, 0.0f, 0.0f, 0.0f};
    context->SetShaderVariable("SceneScale", std::span<const Fw::TVector3D>(&scale, 1));

    // Enabled lights are packed into the front slots, and further ones are dropped after eight.
    // Slots beyond the count may keep lights of an earlier draw, which is harmless to the result
    // because the shader loops only up to NumberOfLights.
    std::int32_t count = 0;
    for (const TTavolinShaderLight& light : context->ShaderLights()) {
        if (count >= 8) break;
        if (!light.IsEnabled()) continue;
        FVoxelizeParams.Lights[count++] = light;
    }
    FVoxelizeParams.NumberOfLights = count;

    auto* pass = FSource != nullptr ? dynamic_cast<TTavolinRenderPassVoxelize*>(FSource->OwnerPass()) : nullptr;
    // GetOutputTexture is asked first because it answers null without a viewport; otherwise it
    // also makes the volume if that is due.
    if (pass != nullptr && pass->GetOutputTexture() != nullptr) {
        if (auto* voxels = dynamic_cast<TTavolinTexture*>(pass->GetTexture3D())) {
            if (voxels->Handle() == 0) voxels->Initialize();
            voxels->SetImageAccessable(false);
            context->SetShaderVariable("Texture3D", voxels);
        }
    }
    // The push comes last because the lights and their count are written to the record only above.
    if (program != nullptr) program->PushUniformBuffers();
}

Fw::TMaterial* TVoxelizeMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return new TVoxelizeMaterial(this);
}

// ===========================================================================
// TTavolinRenderPassVoxelize

TTavolinRenderPassVoxelize::TTavolinRenderPassVoxelize(Fw::TComponent* AOwner, std::string AId)
    : TTavolinRenderPassController(AOwner, std::move(AId)) {}

TTavolinRenderPassVoxelize::~TTavolinRenderPassVoxelize() = default;

void TTavolinRenderPassVoxelize::BeforeDestruction() {
    TTavolinRenderPassController::BeforeDestruction();
    // FVoxelsDue is cleared along with the volume, since otherwise a later call of Voxels() would
    // make a new one.
    FVoxels.reset();
    FVoxelsDue = false;
    FDigests.Forget();
    // The member is emptied before the source is freed, so that Material() yields null rather than
    // reaching into an object being destroyed.
    TTavolinRenderPassMaterialSource* shader = FShader;
    FShader = nullptr;
    Fw::Free(shader);
}

void TTavolinRenderPassVoxelize::SetDefaults() {
    FVoxelSize = 128;
    TTavolinRenderPassController::SetDefaults();
    // One iteration per level: the count reaches BeginSetup, which uses it as index into the eight
    // scene scales. More iterations would draw the last level again, because the index is clamped.
    FIterations = 8;
    FType = TRenderPassType::Pre;
    FMethod = TRenderPassMethod::RenderListToFBO;
    FRenderProc = TRenderPassRenderingProc::ListRendering;
    FRecalcViewMatrix = true;
    FRecalcProjMatrix = true;
    if (FShader == nullptr) FShader = CreateMaterialSource();
}

TTavolinRenderPassMaterialSource* TTavolinRenderPassVoxelize::CreateMaterialSource() {
    auto* source = new TVoxelizeMaterialSource(this);
    source->AfterConstruction();
    source->SetStored(false);
    return source;
}

// Null until SetDefaults has made the source and again after BeforeDestruction, so each caller has
// to test the result.
TVoxelizeMaterial* TTavolinRenderPassVoxelize::Material() const {
    return FShader != nullptr ? dynamic_cast<TVoxelizeMaterial*>(FShader->Material()) : nullptr;
}

// The geometry stage is declared with triangles as its input, so draws of other primitive kinds
// cannot pass through it.
bool TTavolinRenderPassVoxelize::IsPrimitivesKindSupported(Fw::TPrimitivesKind AKind) const {
    return AKind == Fw::TPrimitivesKind::Triangles;
}

std::int32_t TTavolinRenderPassVoxelize::GetVoxelSizeFromDetail(std::int32_t AMaxTexture3DSize,
                                                                 std::int32_t& ADetail) {
    // With a limit of 2048, detail 7 needs 8 * 512 = 4096 and detail 6 needs 3072, so the level
    // drops to 5, where 8 * 256 = 2048 just fits. The caller's variable is changed to 5 as well.
    // With a limit of 200 even level 1 needs 256, so the level ends at 0 and the size is 32. The
    // 8LL keeps the product in 64 bits.
    if (ADetail <= 0) return 64;
    if (AMaxTexture3DSize > 0) {
        while (ADetail > 0 && 8LL * SizeOfDetail(ADetail) > AMaxTexture3DSize) --ADetail;
        if (ADetail == 0) return SizeOfDetail(1);
    }
    return SizeOfDetail(ADetail);
}

std::int32_t TTavolinRenderPassVoxelize::GetVoxelSizeFromDetail(Fw::TContext3D* AContext, std::int32_t& ADetail) {
    return GetVoxelSizeFromDetail(AContext != nullptr ? GPUMaxTexture3DSize() : 0, ADetail);
}

void TTavolinRenderPassVoxelize::SetVoxelSize(std::int32_t AValue) {
    // Integer division rounds toward zero: 100 becomes 96, while 20 and -5 become 0 and are raised
    // to 32 with a warning. 1000 becomes 992 and is then cut to 512. Without a viewport the value
    // is only stored; the GPU limit is applied once CreatePassRenderer runs with one.
    std::int32_t size = (AValue / 32) * 32;
    if (size < 32) {
        Fw::Log::d(Fw::Format("<WARNING> %s - VoxelSize %d gives no grid, 32 is used", std::string(ClassName()),
                              AValue));
        size = 32;
    }
    FVoxelSize = std::min(size, 512);
    FRecalcViewMatrix = true;
    FRecalcProjMatrix = true;
    CreatePassRenderer();
}

void TTavolinRenderPassVoxelize::FitVoxelSizeToGPU() {
    const std::int32_t max = GPUMaxTexture3DSize();
    if (max <= 0 || 8LL * FVoxelSize <= max) return;
    // Starts at the smallest grid, which is also the answer when no table size fits. The search
    // picks from the table, not from the multiples of 32: a size of 320 under a limit of 2048
    // needs 2560 and goes down to 256.
    std::int32_t size = 32;
    for (std::int32_t detail = 7; detail >= 1; --detail) {
        const std::int32_t candidate = DetailSizes[detail];
        if (candidate <= FVoxelSize && 8LL * candidate <= max) {
            size = candidate;
            break;
        }
    }
    Fw::Log::d(Fw::Format("<WARNING> %s - VoxelSize %d needs a 3D texture of depth %d, larger than the GPU's %d: "
                          "%d is used",
                          std::string(ClassName()), FVoxelSize, 8 * FVoxelSize, max, size));
    FVoxelSize = size;
}

float TTavolinRenderPassVoxelize::FocalLength() const {
    const TVoxelizeMaterial* m = Material();
    return m != nullptr ? m->FocalLength() : 10.0f;
}

void TTavolinRenderPassVoxelize::SetFocalLength(float AValue) {
    // Without a material the value is dropped, and FocalLength() goes on answering its fallback of
    // 10.
    if (TVoxelizeMaterial* m = Material()) m->SetFocalLength(ClampFloat(AValue, 1.0f, 50.0f));
}

Fw::TPoint3D TTavolinRenderPassVoxelize::VoxelCenter() const {
    const TVoxelizeMaterial* m = Material();
    return m != nullptr ? m->VoxelCenter() : Fw::TPoint3D{0.0f, 0.0f, 0.0f};
}

// Makes the volume on first demand, although const, through the mutable member. It answers null
// until the renderer has asked for a texture, which sets FVoxelsDue. A grid of 128 means 128 * 128
// * 1024 texels of 4 bytes, or 64 MiB, and doubling the edge multiplies that by eight.
TTavolinTextureBitmap* TTavolinRenderPassVoxelize::Voxels() const {
    if (FVoxels == nullptr && FVoxelsDue) {
        std::unique_ptr<TTavolinTextureBitmap> voxels = TTavolinTextureBitmap::Create();
        voxels->BeginSetup();
        voxels->SetKind(TTavolinTextureKind::ImageTexture3D);
        voxels->SetStyle({});
        voxels->Set3DSize(FVoxelSize, FVoxelSize, 8 * FVoxelSize);
        voxels->SetBitmapScale(FVoxelsScale);
        voxels->SetDataType(TTavolinTextureDataType::dtUnsignedByte);
        voxels->SetComponents(TPixelFormatEx::RGBA8);
        voxels->SetFormat(TPixelFormatEx::RGBA);
        voxels->SetMinFilter(Fw::TTextureFilter::Linear);
        voxels->SetMagFilter(Fw::TTextureFilter::Linear);
        // Samples outside the volume return the border colour; clamping to the edge would smear
        // the outermost voxels outwards.
        voxels->SetWrapS(TTavolinTextureWrap::ClampToBorder);
        voxels->SetWrapT(TTavolinTextureWrap::ClampToBorder);
        voxels->SetWrapR(TTavolinTextureWrap::ClampToBorder);
        voxels->EndSetup();
        voxels->Texture()->SetTextureScale(FVoxelsScale);
        // Handed over only when fully set up, so an exception on the way leaves FVoxels null and
        // the next call starts afresh.
        FVoxels = std::move(voxels);
    }
    return FVoxels.get();
}

Fw::TTexture* TTavolinRenderPassVoxelize::GetTexture3D() const {
    TTavolinTextureBitmap* voxels = Voxels();
    return voxels != nullptr ? voxels->Texture() : nullptr;
}

Fw::TTexture* TTavolinRenderPassVoxelize::GetOutputTexture() {
    // A missing viewport is answered without a warning; the warning below is for a linked viewport
    // whose volume has not been asked for yet.
    if (FViewport == nullptr) return nullptr;
    if (Fw::TTexture* voxels = GetTexture3D()) return voxels;
    Fw::Log::d(Fw::Format("<WARNING> %s - Output-Texture not assigned, maybe because Viewport not linked",
                          std::string(ClassName())));
    return nullptr;
}

Fw::TMatrix3D TTavolinRenderPassVoxelize::GetProjectionMatrix(Fw::TContext3D*) {
    FProjMatrix = Fw::TMatrix3D::CreateOrthoRH(static_cast<float>(FVoxelSize), static_cast<float>(FVoxelSize), 0.1f,
                                               1000.0f);
    FRecalcProjMatrix = false;
    return FProjMatrix;
}

void TTavolinRenderPassVoxelize::SetupMatrices(Fw::TContext3D* AContext) {
    TTavolinContext* rc = RendererContext();
    if (rc == nullptr) return;
    const Fw::TMatrix3D projection = GetProjectionMatrix(AContext);
    const Fw::TMatrix3D view = GetViewMatrix(AContext);
    rc->SetCameraMatrix(view);
    ApplyViewportAngleOfView(rc);
    // Kept as the combined matrix because OutputUpToDate adds it to the digest, so a camera move
    // counts as a change.
    FTextureMatrix = view * projection;
}

void TTavolinRenderPassVoxelize::CreatePassRenderer() {
    if (FViewport == nullptr) return;
    // Must come before the viewport size is taken from FVoxelSize, or the target and the volume
    // would differ in size. A square of VoxelSize pixels over -1 .. 1 gives one pixel per voxel
    // column, which is what lets a triangle fill neighbouring voxels without gaps on its chosen
    // plane.
    FitVoxelSizeToGPU();
    FViewportSize = Fw::TPoint{FVoxelSize, FVoxelSize};
    FOverwriteViewportSize = true;
    FRendererFlags = TRendererFlags::FromBits(15);
    TTavolinRenderPassController::CreatePassRenderer();
    if (FRenderer == nullptr) return;
    FRenderer->SetRenderTargets(TRenderTargets{TRenderTarget::Color_0});
    // A registered pass drew into the context of the renderer just replaced:
    // it is registered again on the new one.
    if (FViewport != nullptr && !IsInternalRenderPass()) {
        const std::vector<Fw::TComponent*>& registered = FViewport->RenderPasses();
        if (std::find(registered.begin(), registered.end(), this) != registered.end()) {
            RemoveRenderPassIds(FId);
            UpdateRenderPass();
        }
    }
}

// The volume (VoxelSize x VoxelSize x 8 VoxelSize texels, 4 bytes each) is
// made when a frame first voxelizes (Voxels()), not with the renderer: a
// composite renderer keeps this pass while global illumination is off.
void TTavolinRenderPassVoxelize::DoCreateCompositeTexture(TRenderer*, const Fw::TPoint&, float AScale,
                                                          std::unique_ptr<TTavolinTextureBitmap>&) {
    // The old volume may have another grid size, so it is dropped. The digest goes with it: an
    // unchanged scene would otherwise match and keep a new volume that nothing was drawn into. The
    // texture parameter is left untouched, since the pass holds its own.
    FVoxels.reset();
    FVoxelsDue = true;
    FDigests.Forget();
    FVoxelsScale = AScale;
}

bool TTavolinRenderPassVoxelize::OutputUpToDate(Fw::TContext3D*, const std::function<void()>& ADrawList) {
    FDigests.BeginFrame();
    FHeldReady = false;
    FHeld.Clear();
    TTavolinContext* rc = RendererContext();
    auto* voxels = dynamic_cast<TTavolinTexture*>(GetTexture3D());
    TVoxelizeMaterial* material = Material();
    if (rc == nullptr || voxels == nullptr || material == nullptr ||
        OnBeginRender.Assigned() || OnEndRender.Assigned() || OnBeginSetup.Assigned() || OnEndSetup.Assigned()) {
        // Nothing comparable is recorded for such a frame, so the old digest must not survive to
        // match a later one.
        FDigests.Forget();
        return false;
    }
    if (voxels->Handle() == 0) voxels->Initialize();
    TDrawDigest digest;
    AddTargetToDigest(digest, rc, voxels);
    digest.AddValue(voxels->Depth());
    digest.AddValue(FVoxelSize);
    digest.AddValue(FIterations);
    digest.AddValue(material->FocalLength());
    // Only the material part of the record is added. TextureOffset still holds the value of the
    // last level drawn, such as 7 * 128 = 896, and would differ from a fresh record without any
    // change in the scene; the lights are taken from the context below. The scene scales come from
    // a fixed table and need no entry.
    digest.AddValue(material->ShaderData().Material);
    // The count goes in before the lights, so that adding or removing one changes the digest by
    // itself.
    digest.AddValue(rc->ShaderLights().size());
    for (const TTavolinShaderLight& light : rc->ShaderLights()) digest.AddValue(light);
    // The matrices of a frame as BeginSetup makes them, the states as the
    // material sets them.
    rc->SetContextStates({Fw::TContextState::csZTestOff, Fw::TContextState::csAlphaBlendOff,
                          Fw::TContextState::csColorWriteOff, Fw::TContextState::csAllFace});
    // SetupMatrices replaces the context's camera matrix, so the current one is saved here and put
    // back after the walk.
    const Fw::TMatrix3D camera = rc->CurrentCameraMatrix();
    FRecalcViewMatrix = true;
    FRecalcProjMatrix = true;
    SetupMatrices(rc);
    digest.AddValue(FTextureMatrix);
    // The material gives a draw without instances its model matrix as one:
    // none are left over from the last frame's draws.
    rc->SetInstances(0, nullptr);
    WalkHeldDraws(rc, ADrawList, digest, FHeld, FDigests, camera);
    // The centre follows the frustum the walk of the list leaves.
    const TTavolinFrustum frustum = rc->GetFrustum();
    digest.AddValue(frustum.FPos);
    digest.AddValue(frustum.FDir);
    rc->SetCameraMatrix(camera);
    // The set-up for the walk cleared at least the projection flag, so both are raised again for
    // the set-up of the levels.
    FRecalcViewMatrix = true;
    FRecalcProjMatrix = true;
    return KeepsOutput(digest, FDigests, FHeld, FHeldReady);
}

// Each level draws the same held list: the material takes the level's scene
// scale and texture offset as each draw applies it.
bool TTavolinRenderPassVoxelize::DrawHeldList(Fw::TContext3D*) {
    // FHeld is not emptied after drawing because the following levels need the same list;
    // EndRenderPassRendering lets it go.
    if (!FHeldReady) return false;
    TTavolinContext* rc = RendererContext();
    if (rc == nullptr) {
        FHeldReady = false;
        FHeld.Clear();
        return false;
    }
    rc->DrawHeld(FHeld);
    return true;
}

void TTavolinRenderPassVoxelize::BeginSetup(std::int32_t ACount, TRenderPass* APass) {
    // The volume is cleared further down, so the old digest stops being true here. Should the
    // frame end early, no later frame can mistake the partly filled volume for a finished one.
    if (ACount == 0) FDigests.Forget();
    TTavolinRenderPassController::BeginSetup(ACount, APass);
    TTavolinContext* rc = RendererContext();
    if (rc == nullptr) return;
    // The clamp protects the table index and keeps the offset inside the volume. For a grid of
    // 128, count 3 gives a scale of 16 and a z offset of 384.
    const std::int32_t level = std::clamp(ACount, 0, 7);
    if (TVoxelizeMaterial* m = Material()) {
        m->SetSceneScale(SceneScales[level]);
        m->SetTextureOffset(Fw::TPoint3D{0.0f, 0.0f, static_cast<float>(level * FVoxelSize)});
    }
    SetupMatrices(rc);
    // Cleared at the first level only: all levels share one texture, so a later clear would erase
    // those already stored.
    if (ACount == 0)
        if (auto* voxels = dynamic_cast<TTavolinTexture*>(GetTexture3D())) {
            if (voxels->Handle() == 0) voxels->Initialize();
            voxels->Clear();
        }
}

void TTavolinRenderPassVoxelize::EndRenderPassRendering(Fw::TContext3D* AContext) {
    FHeldReady = false;
    FHeld.Clear();
    TTavolinRenderPassController::EndRenderPassRendering(AContext);
    // The digest is marked as drawn only after the base class has ended the pass, when the volume
    // holds the frame it describes.
    FDigests.Drawn();
    TTavolinContext* rc = RendererContext();
    if (rc == nullptr) return;
    // Undoes the colour-write state the material switched off, which would otherwise leave later
    // drawing without visible output.
    rc->SetContextStates({Fw::TContextState::csColorWriteOn});
    // OpenGL does not order image stores against later accesses by itself; the barrier makes them
    // complete before following image reads and writes.
    rc->SetMemoryBarrierBit(TMemoryBarrierFlag::ShaderImageAccessBarrierBit);
    if (auto* voxels = dynamic_cast<TTavolinTexture*>(GetTexture3D())) voxels->SetImageAccessable(true);
    const bool designing = TTavolinContextDefaults::DesignTime() || IsDesigning();
    // At design time SkipRendering is called unless the frame count is a multiple of 30: count 60
    // does not call it, 61 to 89 do.
    if (designing && FFrameCount % 30 != 0) SkipRendering();
}

namespace VoxelizeModule {
void Initialize() {}
void Finalize() {}
}  // namespace VoxelizeModule

}  // namespace Tavolin
