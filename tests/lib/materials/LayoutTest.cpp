// The generated "ShaderData" declaration and the host record agree on every
// member's offset and on the block's size, as read by the independent front
// end's reflection, by the driver, and by pixels drawn from values the host
// wrote at the far ends of the record.

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "lib/materials/DrawSupport.h"

namespace {

using namespace Tavolin;
using namespace TavolinTest;

using TOffsets = std::map<std::string, std::size_t>;

// Every member of the block, as the GLSL name of a basic-typed member, with
// its offset in the host record.
TOffsets HostOffsets() {
    using D = TTavolinShaderData;
    // Keys must be spelled exactly as the generated GLSL spells them, array index included,
    // because both offset tests look members up by this string. Both tests also walk this map, so
    // a member that has no entry here goes unchecked.
    TOffsets o = {
        {"_ModelViewProjectionMatrix", offsetof(D, ModelViewProjectionMatrix)},
        {"_ViewMatrix", offsetof(D, ViewMatrix)},
        {"_ProjectionMatrix", offsetof(D, ProjectionMatrix)},
        {"_TimeInfo", offsetof(D, TimeInfo)},
        {"_EyePos", offsetof(D, EyePos)},
        {"_ViewDir", offsetof(D, ViewDir)},
        {"_ShadingModel", offsetof(D, ShadingModel)},
        {"_LightsCount", offsetof(D, LightsCount)},
        {"_Options", offsetof(D, Options)},
        {"_ShadingIntensity", offsetof(D, ShadingIntensity)},
        {"_Brightness", offsetof(D, Brightness)},
        {"_FogMode", offsetof(D, FogMode)},
        {"_FogDensity", offsetof(D, FogDensity)},
        {"_FogStart", offsetof(D, FogStart)},
        {"_FogEnd", offsetof(D, FogEnd)},
        {"_FogColor", offsetof(D, FogColor)},
        {"_FrustumMin", offsetof(D, FrustumMin)},
        {"_FrustumMax", offsetof(D, FrustumMax)},
        {"_SceneMin", offsetof(D, SceneMin)},
        {"_SceneMax", offsetof(D, SceneMax)},
        {"_BoundaryMin", offsetof(D, BoundaryMin)},
        {"_BoundaryMax", offsetof(D, BoundaryMax)},
        {"_ViewSize", offsetof(D, ViewSize)},
        {"_ClippingPlane", offsetof(D, ClippingPlane)},
    };
    using M = TTavolinShaderMaterial;
    // Offsets of nested structs are built in two steps: where the struct starts in the record,
    // plus where the member lies in the struct. If Material began at byte 400 and Ambient lay 16
    // bytes into it, the entry would be 416.
    const std::size_t m = offsetof(D, Material);
    const std::pair<const char*, std::size_t> material[] = {
        {"_Emissive", offsetof(M, Emissive)},   {"_Ambient", offsetof(M, Ambient)},
        {"_Diffuse", offsetof(M, Diffuse)},     {"_Specular", offsetof(M, Specular)},
        {"_Clipping", offsetof(M, Clipping)},   {"_AlphaCutoff", offsetof(M, AlphaCutoff)},
        {"_ToneMapExp", offsetof(M, ToneMapExp)}, {"_Displacement", offsetof(M, Displacement)},
        {"_Features", offsetof(M, Features)},   {"_Shininess", offsetof(M, Shininess)},
        {"_Textures", offsetof(M, Textures)},   {"_PoolTexturesOffset", offsetof(M, PoolTexturesOffset)},
        {"_PoolTextures", offsetof(M, PoolTextures)}};
    for (const auto& [name, at] : material) o[std::string("_Material[0].") + name] = m + at;
    // The stride between texture entries is the host's sizeof, so entry 15 lies fifteen sizes
    // beyond entry 0. Padding that differs from the GLSL array stride would show up from entry 1
    // onwards, which is why all 16 are listed.
    for (std::size_t i = 0; i < 16; ++i) {
        const std::size_t t = m + offsetof(M, Texture) + i * sizeof(TTavolinShaderTexture);
        const std::string prefix = "_Material[0]._Texture[" + std::to_string(i) + "].";
        o[prefix + "_Feature"] = t + offsetof(TTavolinShaderTexture, Feature);
        o[prefix + "_Tiling"] = t + offsetof(TTavolinShaderTexture, Tiling);
    }
    using L = TTavolinShaderLight;
    // The GLSL name and the host field can differ in letter case, as in _SpotCutOff against
    // SpotCutoff, so the names cannot be derived from the fields.
    const std::pair<const char*, std::size_t> light[] = {
        {"_LightType", offsetof(L, LightType)},
        {"_Position", offsetof(L, Position)},
        {"_Direction", offsetof(L, Direction)},
        {"_Ambient", offsetof(L, Ambient)},
        {"_Diffuse", offsetof(L, Diffuse)},
        {"_Specular", offsetof(L, Specular)},
        {"_Scattering", offsetof(L, Scattering)},
        {"_SpotCutOff", offsetof(L, SpotCutoff)},
        {"_SpotCosCutoff", offsetof(L, SpotCosCutoff)},
        {"_SpotExponent", offsetof(L, SpotExponent)},
        {"_ConstantAttenuation", offsetof(L, ConstantAttenuation)},
        {"_LinearAttenuation", offsetof(L, LinearAttenuation)},
        {"_QuadraticAttenuation", offsetof(L, QuadraticAttenuation)},
        {"_Intensity", offsetof(L, Intensity)},
        {"_Enabled", offsetof(L, Enabled)}};
    // Fifteen members for each of 32 lights give 480 entries. Index 0 checks the member offsets,
    // and the higher indices check that sizeof(L) equals the shader's array stride.
    for (std::size_t i = 0; i < 32; ++i)
        for (const auto& [name, at] : light)
            o["_Lights[" + std::to_string(i) + "]." + name] = offsetof(D, Lights) + i * sizeof(L) + at;
    using P = TTavolinShaderPassData;
    // As with the material, the array's own offset is the start of element 0, so no stride is
    // added here.
    const std::size_t p = offsetof(D, PassData);
    const std::pair<const char*, std::size_t> pass[] = {
        {"_ShadowMapMatrix", offsetof(P, ShadowMapMatrix)},
        {"_ReflectTextureMatrix", offsetof(P, ReflectTextureMatrix)},
        {"_RefractTextureMatrix", offsetof(P, RefractTextureMatrix)},
        {"_ReflectionPower", offsetof(P, ReflectionPower)},
        {"_RefractionPower", offsetof(P, RefractionPower)},
        {"_TranslucentDistance", offsetof(P, TranslucentDistance)},
        {"_NormalIntensity", offsetof(P, NormalIntensity)},
        {"_ParallaxLevels", offsetof(P, ParallaxLevels)},
        {"_PBRMetallic", offsetof(P, PBRMetallic)},
        {"_PBRRoughness", offsetof(P, PBRRoughness)},
        {"_PBRAO", offsetof(P, PBRAO)}};
    for (const auto& [name, at] : pass) o[std::string("_PassData[0].") + name] = p + at;
    return o;
}

// The three defines are in the set's second field and so go to both stages. Both offset tests
// build from this set, so the front end and the driver are given the same configuration.
TStages LitStages() { return MakeStages({"lit", {"LIGHTING", "BLINNPHONG", "CLIPPINGPLANE"}, {}, {}, {}}); }

// Parses the tool's text output into a map of the same shape as the host's, then compares entry by
// entry.
TEST(ShaderDataLayout, FrontEndReflectionMatchesTheHostRecord) {
    TStages stages = LitStages();
    // The -l option links the two stages and -q prints the reflection. Without
    // --reflect-all-block-variables, members that these shaders do not use could be left out of
    // the listing and be reported as missing below.
    const TToolResult r =
        RunGlslang("-q --reflect-all-block-variables -l", stages.Vertex->ToString(), stages.Fragment->ToString());
    ASSERT_EQ(r.ExitCode, 0) << r.Output;
    TOffsets reflected;
    std::istringstream lines(r.Output);
    std::string line;
    std::size_t blockSize = 0;
    while (std::getline(lines, line)) {
        // A line such as "_EyePos: offset 208, ..." yields the name before the colon and the
        // number after the nine characters of ": offset ". stoul stops at the first character that
        // is not a digit, so the rest of the line does no harm. Lines without the marker are
        // skipped.
        const std::size_t colon = line.find(": offset ");
        if (colon == std::string::npos) continue;
        const std::string name = line.substr(0, colon);
        if (name == "ShaderData") {
            // The block has a line of its own, whose size follows the five characters of "size ".
            // The continue keeps the block out of the member map.
            const std::size_t size = line.find("size ");
            blockSize = std::stoul(line.substr(size + 5));
            continue;
        }
        reflected[name] = std::stoul(line.substr(colon + 9));
    }
    // blockSize starts at 0, so output without a ShaderData line fails here too.
    EXPECT_EQ(blockSize, ShaderDataSize);
    const TOffsets host = HostOffsets();
    // The comparison runs one way: each host entry must be reflected, while a reflected name that
    // the host table lacks passes unnoticed.
    for (const auto& [name, offset] : host) {
        const auto found = reflected.find(name);
        if (found == reflected.end()) {
            // A missing name is a non-fatal failure, so one run reports all the mismatches.
            ADD_FAILURE() << name << " not reflected";
            continue;
        }
        EXPECT_EQ(found->second, offset) << name;
    }
}

class ShaderDataOnTheDriver : public GeneratedDrawTest {};

TEST_F(ShaderDataOnTheDriver, DriverOffsetsMatchTheHostRecord) {
    TStages stages = LitStages();
    auto* vs = MakeShader("layout", Fw::TContextShaderKind::VertexShader, stages.Vertex->ToString());
    auto* ps = MakeShader("layout", Fw::TContextShaderKind::PixelShader, stages.Fragment->ToString());
    // Both shaders are initialized before the program is created from them, as the queries below
    // need a linked program.
    vs->Initialize();
    ps->Initialize();
    std::unique_ptr<TShaderProgram> program = ShaderProgramClass().Create(&TContextOpenGLLinux::Class(), vs, ps);
    const auto prog = static_cast<GLuint>(program->Prog());
    const GLuint block = glGetUniformBlockIndex(prog, "ShaderData");
    ASSERT_NE(block, GL_INVALID_INDEX);
    GLint size = 0;
    glGetActiveUniformBlockiv(prog, block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
    EXPECT_EQ(size, static_cast<GLint>(ShaderDataSize));
    for (const auto& [name, offset] : HostOffsets()) {
        // The lookup is by exact name, so a member spelled differently in the generated text gives
        // GL_INVALID_INDEX rather than a wrong offset.
        const GLuint index = glGetProgramResourceIndex(prog, GL_UNIFORM, name.c_str());
        if (index == GL_INVALID_INDEX) {
            ADD_FAILURE() << name << " unknown to the driver";
            continue;
        }
        // Starts at -1, which no host offset can equal, so a query that writes nothing still fails
        // the comparison.
        GLint driverOffset = -1;
        glGetActiveUniformsiv(prog, 1, &index, GL_UNIFORM_OFFSET, &driverOffset);
        EXPECT_EQ(driverOffset, static_cast<GLint>(offset)) << name;
    }
}

TEST_F(ShaderDataOnTheDriver, ValuesAtTheFarEndsOfTheRecordComeBackAsPixels) {
    TStages stages = MakeStages({"unlit", {"CLIPPINGPLANE"}, {}, {}, {}});
    TTavolinShaderData data = IdentityShaderData();
    auto& material = data.Material[0];
    // The pixels expected below are BaseColor times 255, so the other material colours must
    // neither add to it nor scale it: black for the added terms, white for diffuse.
    material.Emissive = {0, 0, 0, 1};
    material.Ambient = {0, 0, 0, 1};
    material.Specular = {0, 0, 0, 1};
    material.Diffuse = {1, 1, 1, 1};
    data.ShadingModel = 51;
    // The two components differ so that reading x in place of y would show: 0.25 gives about 64,
    // while 0.75 gives 191.
    material.Texture[15].Tiling = {0.25f, 0.75f};
    data.Lights[31].Enabled = 153;
    data.PassData[0].PBRAO = 0.4f;

    SetSurfaceHook(*stages.Fragment,
                   {"void SurfaceShader(inout TLocals DATA){",
                    "  DATA.BaseColor = vec4(float(_ShadingModel) / 255.0, _Material[0]._Texture[15]._Tiling.y, "
                    "float(_Lights[31]._Enabled) / 255.0, 1.0);",
                    "}"});
    // Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7. The integers come back
    // exactly, as 51 / 255 is stored as 51. Green is 0.75 * 255 = 191.25, hence the tolerance of
    // 1.
    std::uint32_t p = Centre(Draw(stages, data));
    EXPECT_EQ(Channel(p, 16), 51);
    EXPECT_NEAR(Channel(p, 8), 191, 1);
    EXPECT_EQ(Channel(p, 0), 153);

    // The same stages and data are drawn again with a new hook body; 0.4 * 255 = 102 is the
    // expected red.
    SetSurfaceHook(*stages.Fragment, {"void SurfaceShader(inout TLocals DATA){",
                                      "  DATA.BaseColor = vec4(_PassData[0]._PBRAO, 0.0, 0.0, 1.0);", "}"});
    p = Centre(Draw(stages, data));
    EXPECT_EQ(Channel(p, 16), 102);
}

}  // namespace
