/*
 * Draws a full-target rectangle whose shader marches cones through a voxel volume: the colour
 * receives reflection and light scattering, the alpha the shadow. The pixel shader is put together
 * as text for the number of enabled lights and rebuilt when that number changes. RenderToContext
 * draws twice when a light is on: first one pixel at the origin into a private float target, then
 * the real picture, whose undrawn pixels copy that pixel's alpha. DoApply picks its textures by
 * which draw is running and keeps a coarse occupancy volume that spares shadow cones the reads of
 * empty voxels.
 */
#include "lib/rendering/Tavolin.Controller.Passes.GlobalIllumination.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/controls3d/Controls3D.h"
#include "framework/controls3d/Objects3D.h"
#include "framework/graphics/Shaders.h"
#include "lib/context/Tavolin.Context.Buffers.h"
#include "lib/context/Tavolin.Context.Shader.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/rendering/Tavolin.Controller.Passes.Voxelize.h"
#include "lib/rendering/Tavolin.Renderer.h"
#include "lib/rendering/Tavolin.Viewport.h"

namespace Tavolin {

namespace {

// MAX_LIGHTS sizes the light array of the uniform block, so it must agree with the cap of 8 in
// DoApply and with the clamp in MainText.
constexpr std::string_view GIHeader =
    "#version 430\r\n"
    "#define MAX_LIGHTS 8\r\n"
    "#define CONSTANT 1.0f\r\n"
    "#define LINEAR 0.0f\r\n"
    "#define QUADRATIC 1.0f\r\n"
    "in vec4 TEX0;\r\n"
    "layout(location = 0) out vec4 o_FragColor;\r\n";

// FShaderData is handed over as raw bytes under this block's name, so its members must stay in
// step with these under the std140 rules. A vec3 starts on a 16-byte boundary and the int after it
// fills its last 4 bytes; the next four scalars fill 16 bytes more, so _Lights begins without
// padding.
constexpr std::string_view GIBlock =
    "layout(std140, binding = 0) uniform GlobalIllumShaderData {\r\n"
    "  mat4 _ViewMatrix;\r\n"
    "  mat4 _ProjMatrix;\r\n"
    "  vec4 _CanvasSize;\r\n"
    "  vec3 _VoxelCenter;\r\n"
    "  int _GlobalIllum;\r\n"
    "  int _VoxelSize;\r\n"
    "  float _ShadowStrength;\r\n"
    "  float _Reflection;\r\n"
    "  int _NumberOfLights;\r\n"
    "  Light _Lights[MAX_LIGHTS];\r\n"
    "};\r\n"
    "uniform sampler2D _PositionTexture;\r\n"
    "uniform sampler2D _NormalsTexture;\r\n"
    "uniform sampler3D _VoxelGeometry;\r\n"
    "uniform sampler3D _VoxelOccupancy;\r\n"
    "uniform sampler2D _OriginOcclusion;\r\n";

// The level's scale and step factor are picked by comparisons, not read
// from an array by the level: the software rasterizer reads an array
// indexed per pixel element by element.
constexpr std::string_view VoxelFunctions =
    "#define VOXEL_LEVEL_HARDCAP 7\r\n"
    "const vec3 VOXEL_SIZE = vec3(1.0, 1.0, 1.0 / 8.0);\r\n"
    "const float SCALINGS[8] = float[8](2.0, 4.0, 8.0, 16.0, 32.0, 48.0, 64.0, 128.0);\r\n"
    "bool isInsideOfVoxel(vec3 p_Point)\r\n"
    "{\r\n"
    "  return abs(p_Point.x) < 1.0 && abs(p_Point.y) < 1.0 && abs(p_Point.z) < 1.0;\r\n"
    "}\r\n"
    "float scalingOf(int p_Level)\r\n"
    "{\r\n"
    "  return p_Level >= 4 ? (p_Level >= 6 ? (p_Level >= 7 ? 128.0 : 64.0) : (p_Level >= 5 ? 48.0 : 32.0))\r\n"
    "                      : (p_Level >= 2 ? (p_Level >= 3 ? 16.0 : 8.0) : (p_Level >= 1 ? 4.0 : 2.0));\r\n"
    "}\r\n"
    "vec3 scaleAndBias(vec3 p_Point, int p_Level)\r\n"
    "{\r\n"
    "  return (p_Point / scalingOf(p_Level) + 1.0) / 2.0;\r\n"
    "}\r\n"
    "int getLevelOfDetail(vec3 p_Point)\r\n"
    "{\r\n"
    "  float l_Distance = length(p_Point);\r\n"
    "  return int(l_Distance > 2.0) + int(l_Distance > 4.0) + int(l_Distance > 8.0) + int(l_Distance > 16.0) +\r\n"
    "    int(l_Distance > 32.0) + int(l_Distance > 48.0) + int(l_Distance > 64.0);\r\n"
    "}\r\n"
    "vec3 levelCoordinate(vec3 p_Coord, int p_Level)\r\n"
    "{\r\n"
    "  return p_Coord * VOXEL_SIZE + vec3(0.0, 0.0, float(p_Level) / 8.0);\r\n"
    "}\r\n"
    "float getVoxel(vec3 p_Coord, int p_Level)\r\n"
    "{\r\n"
    "  return tex3D(_VoxelGeometry, levelCoordinate(p_Coord, p_Level)).a;\r\n"
    "}\r\n"
    "vec4 getVoxelDiffuse(vec3 p_Coord, int p_Level)\r\n"
    "{\r\n"
    "  return tex3D(_VoxelGeometry, levelCoordinate(p_Coord, p_Level));\r\n"
    "}\r\n";

// The shadow cone reads a voxel only where the occupancy (one texel per
// cell of VOXEL_CELL voxels a side, see TGlobalIllumMaterial::Occupancy)
// says that a texel the linear read can weigh has an alpha above 0.
// Elsewhere every texel it weighs is 0 (the border included), so the read
// is 0 and the occlusion would stay as it is, bit for bit: the march keeps
// its steps and only the read is left out.
constexpr std::string_view ConeFunctions =
    "#define VOXEL_CELL 4.0\r\n"
    "bool voxelsNear(vec3 p_Coord, int p_Level, vec3 p_Cells, ivec3 p_LastCell)\r\n"
    "{\r\n"
    "  ivec3 l_Cell = clamp(ivec3(floor(levelCoordinate(p_Coord, p_Level) * p_Cells)), ivec3(0), p_LastCell);\r\n"
    "  return texelFetch(_VoxelOccupancy, l_Cell, 0).a > 0.0;\r\n"
    "}\r\n"
    "float traceShadowCone(vec3 p_From, vec3 p_Direction, float p_TargetDistance)\r\n"
    "{\r\n"
    "  p_Direction = normalize(p_Direction);\r\n"
    "  float l_Occlusion = 0.0;\r\n"
    "  float l_Distance = 0.1;\r\n"
    "  const float l_Aperture = 0.75;\r\n"
    "  const float l_ConeFactor = tan(l_Aperture * 0.5);\r\n"
    "  const float l_Strength = 8.0;\r\n"
    "  float l_MaxDistance = min(128.0, p_TargetDistance);\r\n"
    "  vec3 l_Origin = p_From - _VoxelCenter;\r\n"
    "  vec3 l_Cells = vec3(textureSize(_VoxelGeometry, 0)) / VOXEL_CELL;\r\n"
    "  ivec3 l_LastCell = textureSize(_VoxelOccupancy, 0) - 1;\r\n"
    "  while (l_Distance < l_MaxDistance && l_Occlusion < 0.95) {\r\n"
    "    vec3 l_P;\r\n"
    "    int l_Level;\r\n"
    "    vec3 l_Coord;\r\n"
    "    bool l_Inside;\r\n"
    "    for (;;) {\r\n"
    "      l_P = l_Origin + p_Direction * l_Distance;\r\n"
    "      l_Level = getLevelOfDetail(l_P);\r\n"
    "      l_Coord = scaleAndBias(l_P, l_Level);\r\n"
    "      l_Inside = isInsideOfVoxel(l_Coord);\r\n"
    "      if (!l_Inside || voxelsNear(l_Coord, l_Level, l_Cells, l_LastCell)) break;\r\n"
    "      float l_Skip = max(0.015, scalingOf(l_Level) / float(_VoxelSize));\r\n"
    "      l_Distance += max(l_Skip, l_Skip * l_Distance * l_ConeFactor);\r\n"
    "      if (!(l_Distance < l_MaxDistance)) break;\r\n"
    "    }\r\n"
    "    if (!l_Inside || !(l_Distance < l_MaxDistance)) break;\r\n"
    "    float l_Read = getVoxel(l_Coord, l_Level) * smoothstep(0.0, l_MaxDistance, sqrt(l_Distance) * l_Strength);\r\n"
    "    l_Occlusion += (1.0 - l_Occlusion) * l_Read;\r\n"
    "    float l_Step = max(0.015, scalingOf(l_Level) / float(_VoxelSize));\r\n"
    "    l_Distance += max(l_Step, l_Step * l_Distance * l_ConeFactor);\r\n"
    "  }\r\n"
    "  return l_Occlusion * _ShadowStrength;\r\n"
    "}\r\n"
    "vec3 traceReflectionCone(vec3 p_From, vec3 p_Direction)\r\n"
    "{\r\n"
    "  p_Direction = normalize(p_Direction);\r\n"
    "  vec4 l_Color = vec4(0.0);\r\n"
    "  float l_Distance = 0.1;\r\n"
    "  const float l_MaxDistance = 128.0;\r\n"
    "  const float l_Aperture = 0.65;\r\n"
    "  const float l_ConeFactor = tan(l_Aperture * 0.5);\r\n"
    "  const float l_Strength = 4.0;\r\n"
    "  vec3 l_Origin = p_From - _VoxelCenter;\r\n"
    "  while (l_Distance < l_MaxDistance && l_Color.a < 1.0) {\r\n"
    "    vec3 l_P = l_Origin + p_Direction * l_Distance;\r\n"
    "    int l_Level = getLevelOfDetail(l_P);\r\n"
    "    vec3 l_Coord = scaleAndBias(l_P, l_Level);\r\n"
    "    if (!isInsideOfVoxel(l_Coord)) break;\r\n"
    "    float l_Weight = smoothstep(0.0, l_MaxDistance, sqrt(l_Distance) * l_Strength);\r\n"
    "    vec4 l_Sample = getVoxelDiffuse(l_Coord, l_Level) * l_Weight;\r\n"
    "    l_Color.rgb += l_Sample.rgb;\r\n"
    "    l_Color.a += l_Sample.a;\r\n"
    "    float l_Step = max(0.025, scalingOf(l_Level) / float(_VoxelSize));\r\n"
    "    l_Distance += max(l_Step, l_Step * 0.5 * l_Distance * l_ConeFactor);\r\n"
    "  }\r\n"
    "  return clamp(l_Color.rgb, 0.0, 1.0);\r\n"
    "}\r\n";

// lightScattering walks 100 steps across the screen and sums the absolute normals it meets, each
// weighed by a factor that is multiplied by the decay after every step. The step is direction x
// density / 100, so for a light of type 1 on the screen a density of 1 ends the walk at the
// light's projected place and 0.5 ends it halfway. The larger the sum, the darker the result: 1
// minus grey x exposure.
constexpr std::string_view ScatteringFunctions =
    "vec3 desaturate(vec3 p_Color, float p_Factor)\r\n"
    "{\r\n"
    "  vec3 l_Gray = vec3(dot(p_Color, vec3(0.299, 0.587, 0.114)));\r\n"
    "  return mix(p_Color, l_Gray, p_Factor);\r\n"
    "}\r\n"
    "vec3 lightScattering(Light p_Light, vec4 p_Direction, float p_Distance, float p_Attenuation)\r\n"
    "{\r\n"
    "  float l_Intensity = p_Light._Scattering.x;\r\n"
    "  if (l_Intensity < 0.0001) return vec3(0.0);\r\n"
    "  float l_Exposure = p_Light._Scattering.y;\r\n"
    "  float l_Decay = p_Light._Scattering.z;\r\n"
    "  float l_Density = p_Light._Scattering.w;\r\n"
    "  const float l_Weight = 5.56;\r\n"
    "  const int l_Samples = 100;\r\n"
    "  vec2 l_ScreenDirection;\r\n"
    "  if (p_Light._LightType == 1) {\r\n"
    "    vec4 l_Clip = vec4(p_Light._Position.xyz, 1.0) * (_ProjMatrix * _ViewMatrix);\r\n"
    "    vec2 l_Screen = clamp(l_Clip.xy / l_Clip.w * 0.5 + 0.5, 0.0, 1.0);\r\n"
    "    l_ScreenDirection = TEX0.xy - l_Screen;\r\n"
    "  } else {\r\n"
    "    l_ScreenDirection = (-p_Direction * (_ProjMatrix * _ViewMatrix)).xy;\r\n"
    "  }\r\n"
    "  vec2 l_Step = l_ScreenDirection * l_Density / float(l_Samples);\r\n"
    "  vec2 l_Coord = TEX0.xy;\r\n"
    "  float l_DecayFactor = 1.0;\r\n"
    "  vec3 l_Sum = vec3(0.0);\r\n"
    "  for (int i = 0; i < l_Samples; ++i) {\r\n"
    "    l_Coord -= l_Step;\r\n"
    "    l_Sum += abs(tex2D(_NormalsTexture, l_Coord).rgb) * l_DecayFactor * l_Weight;\r\n"
    "    l_DecayFactor *= l_Decay;\r\n"
    "  }\r\n"
    "  return (1.0 - desaturate(l_Sum, 1.0) * l_Exposure) * p_Light._Diffuse.rgb * p_Light._Intensity * "
    "p_Attenuation * l_Intensity;\r\n"
    "}\r\n";

// Each light's scattering is (1 - grey x exposure) x K with K = diffuse x
// intensity x attenuation x scattering intensity; with a grey sum, an
// exposure and a decay of at least 0, and K at least 0, it is never above
// K (the products rounded in the same order). When the reflection plus
// every light's K stays below half a step of the pass's 8-bit target in
// each channel, the colour stored is 0 whatever the marches gather, so
// they are not run. With any other values (or NaN) the lights march.
constexpr std::string_view ScatteringReach =
    "#define SCATTERING_UNSEEN (0.5 / 255.0)\r\n"
    "vec3 scatteringReach(Light p_Light, float p_Attenuation)\r\n"
    "{\r\n"
    "  float l_Intensity = p_Light._Scattering.x;\r\n"
    "  if (l_Intensity < 0.0001) return vec3(0.0);\r\n"
    "  vec3 l_Reach = p_Light._Diffuse.rgb * p_Light._Intensity * p_Attenuation * l_Intensity;\r\n"
    "  if (!(p_Light._Scattering.y >= 0.0 && p_Light._Scattering.z >= 0.0 && all(greaterThanEqual(l_Reach, vec3(0.0)))))\r\n"
    "    return vec3(1.0e30);\r\n"
    "  return l_Reach;\r\n"
    "}\r\n";

// The main function for ALights lights. Each light's code is written out
// with its record read at a constant index: the software rasterizer reads a
// record at an index that changes from one loop turn to the next field by
// field and pixel by pixel, at a cost near that of the cones themselves.
// The shadow cones and the scattering take each light's direction,
// distance and attenuation from one computation.
//
// The shadow cones of a pixel depend on its position and on uniforms
// alone. A pixel no draw wrote holds (0, 0, 0, 0) in the position target,
// so every such pixel marches the same cones from the origin; the pass
// draws one pixel at the origin first (see TGlobalIllumMaterial::
// BeginOriginDraw), whose alpha _OriginOcclusion holds, and those pixels
// take it in place of their own marches. An alpha below 0 (or NaN) there
// says that no such pixel was drawn: every pixel marches. The colour is
// each pixel's own in every case (the reflection reads its normal, the
// scattering its place on the screen).
std::string MainText(std::int32_t ALights) {
    std::string s =
        "void main()\r\n"
        "{\r\n"
        "  vec4 l_Color = vec4(0.0);\r\n"
        "  vec4 l_Point = tex2D(_PositionTexture, TEX0.xy);\r\n"
        "  vec3 l_Position = l_Point.xyz;\r\n"
        "  if (_Reflection > 0.0001) {\r\n"
        "    vec3 l_Normal = tex2D(_NormalsTexture, TEX0.xy).xyz;\r\n"
        "    l_Color.rgb += traceReflectionCone(l_Position, l_Normal) * _Reflection;\r\n"
        "  }\r\n"
        "  float l_Shadow = 0.0;\r\n"
        "  vec3 l_Reach = l_Color.rgb;\r\n";
    // Each light's code addresses its record by a fixed index, so the count must stay within the 8
    // of _Lights. No lights is valid: l_Shadow stays 0 and so does the alpha written.
    const std::int32_t count = std::clamp(ALights, 0, 8);
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string n = std::to_string(i), light = "_Lights[" + n + "]";
        s += "  vec4 l_Direction" + n + ";\r\n"
             "  vec3 l_Half" + n + ";\r\n"
             "  float l_Distance" + n + ";\r\n"
             "  computeLightDirection(" + light + ", l_Position, l_Direction" + n + ", l_Half" + n + ", l_Distance" + n +
             ");\r\n"
             "  float l_Attenuation" + n + " = computeAttenuation(" + light + ", l_Half" + n + ", l_Distance" + n +
             ");\r\n"
             "  l_Reach += scatteringReach(" + light + ", l_Attenuation" + n + ");\r\n";
    }
    if (count > 0) {
        // The comparison is by bits, so all four components must be exactly +0; a -0 sends the
        // pixel to its own march. The origin's own draw gets here with an alpha of -1 from both
        // textures, fails both conditions and marches.
        s += "  float l_Origin = texelFetch(_OriginOcclusion, ivec2(0), 0).a;\r\n"
             "  if (l_Origin >= 0.0 && all(equal(floatBitsToUint(l_Point), uvec4(0u)))) {\r\n"
             "    l_Color.a = l_Origin;\r\n"
             "  } else {\r\n";
        for (std::int32_t i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            s += "    l_Shadow += traceShadowCone(l_Position, l_Direction" + n + ".xyz, l_Distance" + n + ");\r\n";
        }
        // At the initial strength of 0.4 one fully blocked light gives 0.4 x 0.4 = 0.16. The clamp
        // matters once strong shadows add up: three at strength 1 give 1.2, stored as 1.
        s += "    l_Color.a = clamp(0.4 * l_Shadow, 0.0, 1.0);\r\n"
             "  }\r\n";
        // Written as "not all below" so that a NaN in l_Reach, for which lessThan is false, runs
        // the scattering. The limit is 0.5 / 255, about 0.00196: a channel at 0.001 rounds to 0 in
        // an 8-bit target, one at 0.003 to 1/255.
        s += "  if (!all(lessThan(l_Reach, vec3(SCATTERING_UNSEEN)))) {\r\n";
        for (std::int32_t i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            s += "    l_Color.rgb += lightScattering(_Lights[" + n + "], l_Direction" + n + ", l_Distance" + n +
                 ", l_Attenuation" + n + ");\r\n";
        }
        s += "  }\r\n";
    } else {
        s += "  l_Color.a = clamp(0.4 * l_Shadow, 0.0, 1.0);\r\n";
    }
    s += "  o_FragColor = l_Color;\r\n";
    return s;
}

constexpr std::string_view GIClosing =
    "  return;\r\n"
    "}\r\n";

}  // namespace

// ===========================================================================
// TGlobalIllumMaterial

TGlobalIllumMaterial::TGlobalIllumMaterial(TTavolinRenderPassMaterialSource* ASource)
    : TTavolinRenderPassMaterial(ASource) {
    // Zeroing the whole structure also clears the light records past NumberOfLights and any
    // padding, so the bytes given to the uniform buffer are defined from the first draw.
    std::memset(&FShaderData, 0, sizeof FShaderData);
    FShaderData.ShadowStrength = 0.4f;
    FShaderData.Reflection = 0.0f;
    FShaderData.NumberOfLights = 0;
}

// The material does not own these textures: it drops the pointers and frees nothing.
TGlobalIllumMaterial::~TGlobalIllumMaterial() {
    FPositionTexture = nullptr;
    FNormalsTexture = nullptr;
}

// The matrix arrives as four vec4 rows, and each clip coordinate is the dot product of the
// position with one row; the count of 4 at registration matches this array.
std::string TGlobalIllumMaterial::VertexStageText() {
    return "#version 430\r\n"
           "in vec3 a_Position;\r\n"
           "in vec2 a_TexCoord0;\r\n"
           "uniform vec4 _ModelViewProjMatrix[4];\r\n"
           "out vec4 TEX0;\r\n"
           "void main()\r\n"
           "{\r\n"
           "  vec4 l_Position = vec4(a_Position, 1.0);\r\n"
           "  gl_Position = vec4(dot(l_Position, _ModelViewProjMatrix[0]), dot(l_Position, _ModelViewProjMatrix[1]),\r\n"
           "    dot(l_Position, _ModelViewProjMatrix[2]), dot(l_Position, _ModelViewProjMatrix[3]));\r\n"
           "  TEX0 = vec4(a_TexCoord0, 0.0, 1.0);\r\n"
           "}\r\n";
}

// GLSL needs a name declared before its use, which fixes this order: the version line first, the
// Light structure before the block that holds an array of it, the samplers before the voxel
// functions, and those before the cones. MainText leaves main open, so GIClosing must follow it
// directly.
std::string TGlobalIllumMaterial::PixelStageText(std::int32_t ALights) {
    std::string s(GIHeader);
    s += VoxelShaderText::LightStruct();
    s += GIBlock;
    s += PassShaderText::LookupFunctions();
    s += VoxelShaderText::LightFunctions();
    s += VoxelFunctions;
    s += ConeFunctions;
    s += ScatteringFunctions;
    s += ScatteringReach;
    s += MainText(ALights);
    s += GIClosing;
    return s;
}

void TGlobalIllumMaterial::DoInitialize() {
    using Kind = Fw::TContextShaderVariableKind;
    FVertexShader = RegisterStage(StageName("global.illum", ".fvs"), Fw::TContextShaderKind::VertexShader,
                                  VertexStageText(),
                                  {Fw::TContextShaderVariable::Create("ModelViewProjMatrix", Kind::Matrix, 0, 4)});
    // -1 matches no light count, so the call below cannot return early and builds a stage. One
    // light is just a starting value; DoApply replaces the text when the real count differs.
    FStageLights = -1;
    UpdatePixelStage(1);
}

// Does nothing if the current stage already fits, so DoApply can call it at every draw. Going from
// 2 to 3 enabled lights costs one rebuild, at the next draw.
void TGlobalIllumMaterial::UpdatePixelStage(std::int32_t ALights) {
    using Kind = Fw::TContextShaderVariableKind;
    if (ALights == FStageLights && FPixelShader != nullptr) return;
    const std::string name = StageName("global.illum", ".fps");
    // The programs linked with the stage's previous text go with it.
    if (Fw::TContextShader* shader = Fw::TShaderManager::GetShader(name))
        if (shader->Handle() != 0) TTavolinContext::RemoveProgramsOfStage(shader->Handle());
    // The variable names are those of the samplers in GIBlock less the leading underscore, and
    // DoApply sets the textures by these same names.
    FPixelShader = RegisterStage(name, Fw::TContextShaderKind::PixelShader, PixelStageText(ALights),
                                 {Fw::TContextShaderVariable::Create("PositionTexture", Kind::Texture, 1, 0),
                                  Fw::TContextShaderVariable::Create("NormalsTexture", Kind::Texture, 2, 0),
                                  Fw::TContextShaderVariable::Create("VoxelGeometry", Kind::Texture, 3, 0),
                                  Fw::TContextShaderVariable::Create("VoxelOccupancy", Kind::Texture, 4, 0),
                                  Fw::TContextShaderVariable::Create("OriginOcclusion", Kind::Texture, 5, 0)});
    FStageLights = ALights;
    // A program linked with the new stage does not know FShaderData yet, so DoApply has to
    // register the buffer again.
    FShaderDataRegistered = false;
}

// Reduces the volume's RGBA bytes to one byte per cell: 255 if a linear read inside the cell can
// touch a texel with alpha above 0, else 0. A cell wrongly left at 0 would make shadow cones miss
// geometry, while a needless 255 costs just a read.
std::vector<std::uint8_t> TGlobalIllumMaterial::Occupancy(const std::vector<std::uint8_t>& ATexels,
                                                          std::int32_t AWidth, std::int32_t AHeight,
                                                          std::int32_t ADepth, std::int32_t (&ACells)[3]) {
    constexpr std::int32_t c = OccupancyCell;
    const std::int32_t size[3] = {AWidth, AHeight, ADepth};
    // Rounded up, so a partial cell at the end still gets its entry: with c = 4, a width of 64
    // gives 16 cells and 65 gives 17. The least is 1, even for an empty size.
    for (int k = 0; k < 3; ++k) ACells[k] = std::max(1, (size[k] + c - 1) / c);
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(ACells[0]) * ACells[1] * ACells[2], 0);
    const std::size_t texels = static_cast<std::size_t>(AWidth) * AHeight * ADepth;
    if (AWidth <= 0 || AHeight <= 0 || ADepth <= 0 || ATexels.size() < texels * 4) return cells;
    // A linear read at texel coordinate t (in texels from the volume's
    // corner) weighs texels floor(t - 0.5) and the next one; for t inside
    // cell i (i c <= t < (i + 1) c) those lie in i c - 1 .. (i + 1) c. So
    // texel n concerns the cells from ceil((n - c) / c) to floor((n + 1) / c).
    const auto first = [](std::int32_t n) { return std::max(0, (n + c - 1) / c - 1); };
    // With c = 4, texels 3 and 4 both concern cells 0 and 1, while texel 5 concerns cell 1 alone.
    // The max and min keep the outer texels in range: texel 0 would start at cell -1, and texel 63
    // of 64 would end at cell 16, one past the last.
    const auto last = [](std::int32_t n, std::int32_t ACount) { return std::min(ACount - 1, (n + 1) / c); };
    // Starts at the fourth byte of the first texel and moves by 4 in the innermost loop's step, so
    // x must run fastest, then y, then z. The continue below still runs that step.
    const std::uint8_t* alpha = ATexels.data() + 3;
    for (std::int32_t z = 0; z < ADepth; ++z)
        for (std::int32_t y = 0; y < AHeight; ++y)
            for (std::int32_t x = 0; x < AWidth; ++x, alpha += 4) {
                if (*alpha == 0) continue;
                // Neighbouring cells share the texels at their border, so one texel can mark
                // several: with c = 4, up to 2 per axis and 8 in all.
                for (std::int32_t k = first(z); k <= last(z, ACells[2]); ++k)
                    for (std::int32_t j = first(y); j <= last(y, ACells[1]); ++j)
                        for (std::int32_t i = first(x); i <= last(x, ACells[0]); ++i)
                            cells[(static_cast<std::size_t>(k) * ACells[1] + j) * ACells[0] + i] = 255;
            }
    return cells;
}

// Reads the voxels back to main memory, reduces them and uploads the result. Null, a texture
// without a handle, one too large or a read of unexpected size leaves a single full cell, which
// costs the marches their shortcut but not their result.
void TGlobalIllumMaterial::UpdateOccupancy(Fw::TTexture* AVoxels) {
    // Volumes up to 64 voxels a side (8 MB) are read back each frame; the
    // marches through larger ones read every step.
    constexpr std::int64_t MostTexels = 64LL * 64 * 512;
    // The fallback is one cell marked full. voxelsNear clamps each index to the last cell, here 0,
    // so every lookup finds it occupied and no read is left out.
    std::int32_t cells[3] = {1, 1, 1};
    std::vector<std::uint8_t> occupancy(1, 255);
    auto* voxels = dynamic_cast<TTavolinTexture*>(AVoxels);
    // The product is taken in 64 bits so that a huge volume cannot wrap round to below the limit.
    // A volume of 64 x 64 x 512 = 2097152 texels just fits; 128 x 128 x 1024 = 16777216 falls
    // back.
    if (voxels != nullptr && voxels->Handle() != 0 &&
        static_cast<std::int64_t>(voxels->Width()) * voxels->Height() * voxels->Depth() <= MostTexels) {
        std::int64_t size = 0;
        voxels->RequestTextureData(FVoxelBytes, size, 0);
        // The bytes are used just when there are exactly 4 per texel, the layout Occupancy walks.
        if (size > 0 && static_cast<std::int64_t>(voxels->Width()) * voxels->Height() * voxels->Depth() * 4 == size)
            occupancy = Occupancy(FVoxelBytes, voxels->Width(), voxels->Height(), voxels->Depth(), cells);
    }
    std::vector<std::uint8_t> texels(occupancy.size() * 4);
    for (std::size_t i = 0; i < occupancy.size(); ++i) std::memset(&texels[i * 4], occupancy[i], 4);
    // The texture is made anew just when the cell counts change; otherwise its storage is kept and
    // the texels alone are replaced below.
    if (FOccupancy == nullptr || FOccupancySize[0] != cells[0] || FOccupancySize[1] != cells[1] ||
        FOccupancySize[2] != cells[2]) {
        std::unique_ptr<TTavolinTextureBitmap> texture = TTavolinTextureBitmap::Create();
        texture->BeginSetup();
        texture->SetKind(TTavolinTextureKind::Texture3D);
        texture->SetStyle({});
        texture->Set3DSize(cells[0], cells[1], cells[2]);
        texture->SetDataType(TTavolinTextureDataType::dtUnsignedByte);
        texture->SetComponents(TPixelFormatEx::RGBA8);
        texture->SetFormat(TPixelFormatEx::RGBA);
        texture->SetMinFilter(Fw::TTextureFilter::Nearest);
        texture->SetMagFilter(Fw::TTextureFilter::Nearest);
        texture->SetWrapS(TTavolinTextureWrap::ClampToEdge);
        texture->SetWrapT(TTavolinTextureWrap::ClampToEdge);
        texture->SetWrapR(TTavolinTextureWrap::ClampToEdge);
        texture->EndSetup();
        FOccupancy = std::move(texture);
        std::copy(std::begin(cells), std::end(cells), FOccupancySize);
    }
    FOccupancy->Update3DSlice(cells[2], texels.data(), static_cast<std::int64_t>(texels.size()));
}

// Creates, one time, a 1 x 1 texture holding (0, 0, 0, -1), which serves two uses. As the position
// texture of the origin draw its xyz is the origin; as OriginOcclusion its alpha says that no
// occlusion was drawn. An unsigned 8-bit format could not hold the -1.
void TGlobalIllumMaterial::EnsureOrigin() {
    if (FOrigin != nullptr) return;
    std::unique_ptr<TTavolinTexture> origin = TTavolinTexture::Create();
    origin->SetComponents(TPixelFormatEx::RGBA32F);
    origin->SetFormat(TPixelFormatEx::RGBA);
    origin->SetDataType(TTavolinTextureDataType::dtFloat);
    origin->SetMinFilter(Fw::TTextureFilter::Nearest);
    origin->SetMagFilter(Fw::TTextureFilter::Nearest);
    origin->SetSize(1, 1);
    const float texel[4] = {0.0f, 0.0f, 0.0f, -1.0f};
    origin->UpdateTexture(texel, sizeof texel);
    FOrigin = std::move(origin);
}

// True means that the 1 x 1 target is bound and the caller must draw and then call EndOriginDraw.
// False asks for neither, and the picture's pixels march for themselves.
bool TGlobalIllumMaterial::BeginOriginDraw(TTavolinContext& AContext) {
    FOriginDrawn = false;
    const std::vector<TTavolinShaderLight>& lights = AContext.ShaderLights();
    // With no enabled light the shader has no cones to march and does not look at the origin's
    // alpha, so the extra draw would be for nothing.
    if (std::none_of(lights.begin(), lights.end(), [](const TTavolinShaderLight& ALight) { return ALight.IsEnabled(); }))
        return false;
    bool bound = false;
    try {
        EnsureOrigin();
        // The target keeps 32-bit floats so that undrawn pixels copy the alpha as it was computed;
        // an 8-bit target would round it before the copy.
        if (FOriginTarget == nullptr)
            FOriginTarget = CreateRenderTargetTexture(Fw::TPoint{1, 1}, 1.0f, TPixelFormatEx::RGBA32F,
                                                      TPixelFormatEx::RGBA, TTavolinTextureDataType::dtFloat);
        // A framebuffer object belongs to the OpenGL context that made it and is not shared, so a
        // change of context calls for a new one; the target texture is kept.
        if (FOriginBuffer == nullptr || FOriginBufferContext != &AContext) {
            FOriginBuffer.reset();
            FOriginBufferContext = nullptr;
            std::unique_ptr<TFrameBufferObject> buffer =
                FrameBufferObjectClass().Create(&AContext, false, Fw::TMultisample::None, &AContext);
            if (buffer == nullptr || !buffer->IsValid()) return false;
            buffer->AttachTexture(&AContext, FOriginTarget.get(), TRenderTarget::Color_0);
            FOriginBuffer = std::move(buffer);
            FOriginBufferContext = &AContext;
        }
        FOriginSavedViewport = AContext.GetContextSize();
        FOriginBuffer->Bind(&AContext);
        // From here on a throw has to undo the bind and the viewport, which the catch does when
        // this flag is set.
        bound = true;
        AContext.SetContextSize(0, 0, 1, 1);
        FOriginBuffer->Prepare(TRenderTargets{TRenderTarget::Color_0});
    } catch (...) {
        // Without the origin's pixel every pixel marches its own cones.
        if (bound) {
            AContext.SetContextSize(FOriginSavedViewport);
            FOriginBuffer->Unbind(&AContext);
        }
        FOriginBuffer.reset();
        FOriginBufferContext = nullptr;
        return false;
    }
    // Raised last: until EndOriginDraw, DoApply feeds the origin as the position and withholds
    // FOriginTarget, since a texture must not be read while it is being drawn into.
    FDrawingOrigin = true;
    return true;
}

// Does nothing unless a draw was begun. ADrawn is false after a throw; FOriginDrawn then stays
// unset and DoApply keeps offering the -1 texel.
void TGlobalIllumMaterial::EndOriginDraw(TTavolinContext& AContext, bool ADrawn) {
    if (!FDrawingOrigin) return;
    FDrawingOrigin = false;
    AContext.SetContextSize(FOriginSavedViewport);
    FOriginBuffer->Unbind(&AContext);
    FOriginDrawn = ADrawn;
}

void TGlobalIllumMaterial::SetPositionTexture(Fw::TTexture* AValue) {
    if (AValue != FPositionTexture) FPositionTexture = AValue;
    DoChange();
}

void TGlobalIllumMaterial::SetNormalsTexture(Fw::TTexture* AValue) {
    if (AValue != FNormalsTexture) FNormalsTexture = AValue;
    DoChange();
}

// Sets up one draw, be it the origin's pixel or the picture. The lights are counted first, since
// their number decides which pixel stage is bound.
void TGlobalIllumMaterial::DoApply(Fw::TContext3D& AContext) {
    std::int32_t count = 0;
    if (TTavolinContext* context = EngineContext(AContext))
        for (const TTavolinShaderLight& light : context->ShaderLights()) {
            // Disabled lights take no slot: with lights on, off, on, records 0 and 1 are filled
            // and the count is 2. Enabled lights past the eighth are left out.
            if (count >= 8) break;
            if (!light.IsEnabled()) continue;
            FShaderData.Lights[count++] = light;
        }
    FShaderData.NumberOfLights = count;
    // Must come before SetShaders, because it may replace FPixelShader and remove the programs
    // linked with the old stage.
    UpdatePixelStage(count);
    AContext.SetShaders(FVertexShader, FPixelShader);
    TShaderProgram* program = TTavolinContext::GetCurrentProgram();
    // Registered again after a new pixel stage, or when the current program has no such buffer.
    // The registration is given the structure's address; most fields are filled after it and sent
    // by the push at the end.
    if (program != nullptr && (!FShaderDataRegistered || program->IndexOfUniformBuffer("GlobalIllumShaderData") < 0)) {
        program->RegisterUniformBuffer("GlobalIllumShaderData", &FShaderData, sizeof FShaderData);
        FShaderDataRegistered = true;
    }
    if (FSource == nullptr || FSource->OwnerPass() == nullptr) return;
    auto* pass = dynamic_cast<TTavolinRenderPassGlobalIllum*>(FSource->OwnerPass());
    AContext.SetShaderVariable("ModelViewProjMatrix", FSource->OwnerPass()->GetCurrentModelViewProjectionMatrix());
    FShaderData.CanvasSize[0] = static_cast<float>(AContext.Width());
    FShaderData.CanvasSize[1] = static_cast<float>(AContext.Height());
    FShaderData.CanvasSize[2] = 0.0f;
    FShaderData.CanvasSize[3] = 0.0f;
    // The origin draw reads the origin as its position and finds no drawn
    // occlusion; the later draws read the drawn one, or, without it, that
    // same "none".
    EnsureOrigin();
    AContext.SetShaderVariable("PositionTexture", FDrawingOrigin ? FOrigin.get() : FPositionTexture);
    AContext.SetShaderVariable("NormalsTexture", FNormalsTexture);
    AContext.SetShaderVariable("OriginOcclusion",
                               FOriginDrawn && !FDrawingOrigin ? FOriginTarget.get() : FOrigin.get());
    auto* voxelize = pass != nullptr ? dynamic_cast<TTavolinRenderPassVoxelize*>(pass->VoxelGeometry()) : nullptr;
    if (voxelize != nullptr) {
        FShaderData.GlobalIllum = 1;
        if (Fw::TTexture* voxels = voxelize->GetTexture3D()) {
            if (voxels->Handle() == 0) voxels->Initialize();
            AContext.SetShaderVariable("VoxelGeometry", voxels);
        }
        FShaderData.VoxelCenter = voxelize->VoxelCenter();
        // The cones step by a level's scaling over this size: with 64, the innermost level has
        // scaling 2 and a first step of 2 / 64 = 0.03125.
        FShaderData.VoxelSize = voxelize->VoxelSize();
        FShaderData.ViewMatrix = voxelize->ViewMatrix();
        FShaderData.ProjMatrix = AContext.CurrentProjectionMatrix();
        // A volume the pass kept since the occupancy was built keeps it too,
        // and so does the rectangle drawn right after the origin's pixel.
        Fw::TTexture* voxels = voxelize->GetTexture3D();
        const std::uint64_t stamp = voxelize->OutputStamp();
        // The origin's draw has just built the occupancy, so the picture after it uses the same
        // one even with a stamp of 0, which otherwise forces a rebuild. Without this test such a
        // volume would be read back twice in one RenderToContext.
        const bool built = FOriginDrawn && !FDrawingOrigin && FOccupancy != nullptr && voxels == FOccupancyVoxels &&
                           (voxels == nullptr || voxels->Handle() == FOccupancyHandle);
        // Pointer, handle and stamp must all agree: the same texture object can get a new handle,
        // and new contents show in the stamp alone. Stale cells would hide new voxels from the
        // shadow cones.
        if (!built && (stamp == 0 || voxels == nullptr || voxels != FOccupancyVoxels ||
                       voxels->Handle() != FOccupancyHandle || stamp != FOccupancyStamp || FOccupancy == nullptr)) {
            UpdateOccupancy(voxels);
            FOccupancyVoxels = voxels;
            FOccupancyHandle = voxels != nullptr ? voxels->Handle() : 0;
            FOccupancyStamp = stamp;
        }
    } else {
        // Without voxels the single full cell is uploaded, and the remembered volume is cleared so
        // that the next real one cannot match and is read afresh.
        UpdateOccupancy(nullptr);
        FOccupancyVoxels = nullptr;
        FShaderData.ViewMatrix = AContext.CurrentCameraMatrix();
        FShaderData.ProjMatrix = AContext.CurrentProjectionMatrix();
        FShaderData.VoxelCenter = Fw::TPoint3D{0.0f, 0.0f, 0.0f};
        FShaderData.GlobalIllum = 0;
    }
    AContext.SetShaderVariable("VoxelOccupancy", FOccupancy->Texture());
    // Has to follow every write to FShaderData above, or the draw would work with the values of an
    // earlier one.
    if (program != nullptr) program->PushUniformBuffers();
}

Fw::TMaterial* TGlobalIllumMaterialSource::CreateMaterial() {
    FHasMaterial = true;
    return new TGlobalIllumMaterial(this);
}

// ===========================================================================
// TTavolinRenderPassGlobalIllum

TTavolinRenderPassGlobalIllum::TTavolinRenderPassGlobalIllum(Fw::TComponent* AOwner, std::string AId)
    : TTavolinRenderPassController(AOwner, std::move(AId)) {}

// FShader is cleared before its source is freed, so Material() called in the meantime returns null
// instead of reaching into an object being destroyed.
void TTavolinRenderPassGlobalIllum::BeforeDestruction() {
    SetVoxelGeometry(nullptr);
    TTavolinRenderPassController::BeforeDestruction();
    TTavolinRenderPassMaterialSource* shader = FShader;
    FShader = nullptr;
    Fw::Free(shader);
}

void TTavolinRenderPassGlobalIllum::SetDefaults() {
    TTavolinRenderPassController::SetDefaults();
    FType = TRenderPassType::Post;
    FBlendings = TBlendSettings{};
    FMethod = TRenderPassMethod::RectToFBO;
    FRendererFlags = TRendererFlags::FromBits(15);
    // A source that exists is kept, so calling SetDefaults again neither leaks it nor discards its
    // material's settings.
    if (FShader == nullptr) {
        auto* source = new TGlobalIllumMaterialSource(this);
        source->AfterConstruction();
        source->SetStored(false);
        FShader = source;
    }
}

void TTavolinRenderPassGlobalIllum::CreatePassRenderer() {
    // Set again here so that the base creates the renderer with these flags, whatever was assigned
    // since SetDefaults.
    FRendererFlags = TRendererFlags::FromBits(15);
    TTavolinRenderPassController::CreatePassRenderer();
}

TGlobalIllumMaterial* TTavolinRenderPassGlobalIllum::Material() const {
    return FShader != nullptr ? dynamic_cast<TGlobalIllumMaterial*>(FShader->Material()) : nullptr;
}

// A pass of another type is refused silently and the previous one stays; null clears the link.
void TTavolinRenderPassGlobalIllum::SetVoxelGeometry(TTavolinRenderPassController* AValue) {
    if (AValue != nullptr && dynamic_cast<TTavolinRenderPassVoxelize*>(AValue) == nullptr) return;
    FVoxelGeometryPass = AValue;
}

// The base method runs twice when the origin can be drawn, first into the 1 x 1 target, then into
// the real one. Without a material or a renderer context it runs once.
void TTavolinRenderPassGlobalIllum::RenderToContext(Fw::TContext3D* AContext, Fw::TTexture* ADest,
                                                    const Fw::TRectF& ARect, const Fw::TPointF& APoint) {
    TGlobalIllumMaterial* material = Material();
    TTavolinContext* rc = RendererContext();
    if (material == nullptr || rc == nullptr) {
        TTavolinRenderPassController::RenderToContext(AContext, ADest, ARect, APoint);
        return;
    }
    // The rectangle over the whole target covers the one pixel of the
    // origin's viewport.
    struct TForget {
        TGlobalIllumMaterial* Material;
        // Runs on every way out, a throw included, because the origin's pixel holds good just for
        // the lights and voxels of this call.
        ~TForget() { Material->ForgetOriginDraw(); }
    } forget{material};
    if (material->BeginOriginDraw(*rc)) {
        try {
            TTavolinRenderPassController::RenderToContext(AContext, ADest, ARect, APoint);
        } catch (...) {
            // The viewport and the binding are put back before the exception goes on; false keeps
            // the unfinished pixel from being used.
            material->EndOriginDraw(*rc, false);
            throw;
        }
        // Must precede the second draw, which would otherwise land in the 1 x 1 target and find no
        // occlusion to copy.
        material->EndOriginDraw(*rc, true);
    }
    TTavolinRenderPassController::RenderToContext(AContext, ADest, ARect, APoint);
}

void TTavolinRenderPassGlobalIllum::BeginSetup(std::int32_t ACount, TRenderPass* APass) {
    TTavolinRenderPassController::BeginSetup(ACount, APass);
    TTavolinContext* rc = RendererContext();
    if (rc == nullptr) return;
    // The alpha this pass writes is the shadow, not an opacity; with blending on, the shadow could
    // weigh the colour against what the target held.
    rc->SetContextState(Fw::TContextState::csAlphaBlendOff);
    BeginFullTargetSetup(true);
}

namespace GlobalIlluminationModule {
void Initialize() {}
void Finalize() {}
}  // namespace GlobalIlluminationModule

}  // namespace Tavolin
