// Shader programs: linking with the fixed attribute locations, the uniform
// naming rule, texture units and matrix array sizes, uniform blocks read by a
// shader, compile errors in the debug log, and the program cache.

#include <gtest/gtest.h>

#include <cstring>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "lib/context/ContextFixture.h"

namespace {

using namespace Tavolin;
using namespace TavolinTest;
using K = Fw::TContextShaderVariableKind;

// Every input and uniform takes part in the result on purpose. A linker may drop what is unused,
// and then attribute locations would read -1 and the size of _Bones could shrink below 3.
const std::string FullVertexCode = R"(#version 430
in vec3 a_Position;
in vec3 a_Normal;
in vec4 a_Color;
in vec4 a_Color1;
in vec4 a_Color2;
in vec4 a_Color3;
in vec2 a_TexCoord0;
in vec2 a_TexCoord1;
in vec2 a_TexCoord2;
in vec2 a_TexCoord3;
in vec3 a_Binormal;
in vec3 a_Tangent;
in mat4 a_ModelMatrix;
struct Light { vec4 _Color; float _Power; };
uniform Light _Light;
uniform mat4 _Bones[3];
uniform sampler2D _VertexMap;
out vec4 v_Color;
void main() {
    vec4 sum = a_Color + a_Color1 + a_Color2 + a_Color3 + vec4(a_Normal + a_Binormal + a_Tangent, 0.0)
             + vec4(a_TexCoord0 + a_TexCoord1, a_TexCoord2 + a_TexCoord3);
    v_Color = sum * _Light._Color * _Light._Power + texture(_VertexMap, a_TexCoord0);
    gl_Position = _Bones[0] * _Bones[1] * _Bones[2] * a_ModelMatrix * vec4(a_Position, 1.0);
}
)";

// Both samplers are read so that both stay active in the linked program and get a texture unit.
const std::string TwoSamplerPixelCode = R"(#version 430
in vec4 v_Color;
uniform sampler2D _Diffuse;
uniform sampler2D _Normal;
out vec4 o_Color;
void main() { o_Color = v_Color + texture(_Diffuse, vec2(0.5)) + texture(_Normal, vec2(0.5)); }
)";

class ShaderTest : public ContextTest {};

// The expected locations are asked of the GL itself, so the program's own table is checked against
// the driver and not against a second copy of the rule.
TEST_F(ShaderTest, LinkBindsFixedAttributesAndResolvesUniformsByTheNamingRule) {
    // Names are declared without the underscores of the GLSL source. Bones is declared with size 1
    // although the shader has three matrices, and Missing does not occur in the shader at all.
    auto vs = MakeShader("full", Fw::TContextShaderKind::VertexShader, FullVertexCode,
                         {Var("Light.Color", K::Vector), Var("Light.Power", K::Float), Var("Bones", K::Matrix, 1),
                          Var("VertexMap", K::Texture), Var("Missing", K::Texture)});
    auto ps = MakeShader("full", Fw::TContextShaderKind::PixelShader, TwoSamplerPixelCode,
                         {Var("Diffuse", K::Texture), Var("Normal", K::Texture)});
    // The stages are compiled first, because the program is built from their handles.
    vs->Initialize();
    ps->Initialize();
    ASSERT_NE(vs->Handle(), 0u);
    ASSERT_NE(ps->Handle(), 0u);
    // Only two stages are passed, so the handles of the three optional ones are expected to be 0
    // below.
    std::unique_ptr<TShaderProgram> program =
        ShaderProgramClass().Create(&TContextOpenGLLinux::Class(), vs, ps);
    const auto prog = static_cast<GLuint>(program->Prog());
    ASSERT_NE(prog, 0u);
    EXPECT_TRUE(program->Available());
    EXPECT_EQ(program->VS(), vs->Handle());
    EXPECT_EQ(program->PS(), ps->Handle());
    EXPECT_EQ(program->GS(), 0u);
    EXPECT_EQ(program->TSE(), 0u);
    EXPECT_EQ(program->TSC(), 0u);
    // An attribute's location has to equal its index in the name table. The name is copied into a
    // std::string because the GL call needs a terminated C string.
    for (std::size_t i = 0; i < ShaderAttributeNames.size(); ++i)
        EXPECT_EQ(glGetAttribLocation(prog, std::string(ShaderAttributeNames[i]).c_str()), static_cast<GLint>(i))
            << ShaderAttributeNames[i];

    const auto& vars = program->Variables();
    // Five variables of the vertex stage and two of the pixel stage; Missing keeps its entry
    // although it has no location.
    ASSERT_EQ(vars.size(), 7u);
    EXPECT_EQ(vars.at("Light.Color").Index, glGetUniformLocation(prog, "_Light._Color"));
    EXPECT_GE(vars.at("Light.Color").Index, 0);
    EXPECT_EQ(vars.at("Light.Power").Index, glGetUniformLocation(prog, "_Light._Power"));
    // The driver reports the matrix array as "_Bones[0]" with its size.
    EXPECT_EQ(vars.at("Bones").Size, 3);
    // Texture units count from 1 across all stages, so the fragment samplers
    // follow the vertex sampler; a sampler the program does not have takes none.
    EXPECT_EQ(vars.at("VertexMap").TextureUnit, 1);
    EXPECT_EQ(vars.at("VertexMap").ShaderKind, 0);
    // An index of -1 is the GL's own answer for a uniform it does not know. Unit 0 then means no
    // unit, which is free for that use because the units handed out start at 1.
    EXPECT_EQ(vars.at("Missing").Index, -1);
    EXPECT_EQ(vars.at("Missing").TextureUnit, 0);
    EXPECT_EQ(vars.at("Diffuse").TextureUnit, 2);
    EXPECT_EQ(vars.at("Normal").TextureUnit, 3);
    EXPECT_EQ(vars.at("Normal").ShaderKind, 1);
}

TEST_F(ShaderTest, ShaderNamesGetNumbersNoObjectReuses) {
    const std::uint64_t a = NextShaderInstanceNumber();
    const std::uint64_t b = NextShaderInstanceNumber();
    EXPECT_GT(b, a);
    // An underscore goes before each part between dots, not just before the whole name, so that
    // fields of GLSL structures are found as well.
    EXPECT_EQ(ShaderUniformName("Light.Color"), "_Light._Color");
    EXPECT_EQ(ShaderUniformName("A.B.C"), "_A._B._C");
    EXPECT_EQ(ShaderUniformName("Plain"), "_Plain");
}

// GLSL itself lets two stages share a uniform, but the variables of both stages go into one table
// keyed by name, so the second MVP is refused with a list error.
TEST_F(ShaderTest, VariableDeclaredByTwoStagesFailsTheLink) {
    auto vs = MakeShader("dup", Fw::TContextShaderKind::VertexShader, ColorVertexCode, {Var("MVP", K::Matrix, 4)});
    auto ps = MakeShader("dup", Fw::TContextShaderKind::PixelShader, ColorPixelCode, {Var("MVP", K::Matrix, 4)});
    vs->Initialize();
    ps->Initialize();
    EXPECT_THROW(ShaderProgramClass().Create(&TContextOpenGLLinux::Class(), vs, ps), Fw::EListError);
}

TEST_F(ShaderTest, LinkFailureCarriesTheLog) {
    auto vs = MakeShader("nolink", Fw::TContextShaderKind::VertexShader, ColorVertexCode);
    // The function is declared and called but has no body. That compiles, and only the link can
    // find it out, so both stages initialize normally and the failure comes from Create.
    auto ps = MakeShader("nolink", Fw::TContextShaderKind::PixelShader,
                         "#version 430\nin vec4 v_Missing;\nout vec4 o;\nvoid helper();\n"
                         "void main() { helper(); o = v_Missing; }\n");
    vs->Initialize();
    ps->Initialize();
    // The capture has to exist before Create runs, since it is to hold the line written during the
    // failure.
    Fw::Log::TCapture log;
    try {
        ShaderProgramClass().Create(&TContextOpenGLLinux::Class(), vs, ps);
        FAIL() << "linked";
    } catch (const Fw::EContext3DException& e) {
        // Calling rfind with position 0 looks for a match at the very start only, so this is a
        // test for the prefix.
        EXPECT_EQ(e.Message().rfind("cannot create shader program: TOpenGLShaderProgram - ", 0), 0u) << e.Message();
        // Being longer than the prefix means that something of the link log follows it; the
        // wording is the driver's and is not compared.
        EXPECT_GT(e.Message().size(), std::string("cannot create shader program: TOpenGLShaderProgram - ").size());
    }
    EXPECT_TRUE(log.Contains("[Context Exception]: cannot create shader program: TOpenGLShaderProgram - "));
}

TEST_F(ShaderTest, CompileErrorOfAGeneratedStageIsLoggedWithItsLine) {
    const std::string code =
        "#version 430\n"
        "out vec4 o_Color;\n"
        "void main() {\n"
        "    o_Color = vec4(undeclaredValue, 1.0);\n"
        "}\n";
    auto ps = MakeShader("broken", Fw::TContextShaderKind::PixelShader, code);
    std::vector<std::string> callback;
    // The callback writes into the log, so the capture below sees both the report and the fact
    // that the callback received it. Other kinds of error are ignored.
    ContextErrorCallback = [](Fw::TObject*, TContextErrorKind AKind, const std::string& AMsg) {
        if (AKind == TContextErrorKind::ShaderCompileError) Fw::Log::d("callback: " + AMsg);
    };
    Fw::Log::TCapture log;
    // Outside the form designer a failed stage is reported, not raised.
    EXPECT_NO_THROW(ps->Initialize());
    // The callback is global and would otherwise stay in place for the tests that follow.
    ContextErrorCallback = nullptr;
    // A failed compile still leaves a shader object, so a handle that is not 0 does not prove that
    // the stage is usable.
    EXPECT_NE(ps->Handle(), 0u);
    std::string report;
    // Picks the report out of the captured lines by its prefix; the callback's copy begins with
    // other words and is passed over.
    for (const std::string& line : log.Lines())
        if (line.rfind("[Shader Compile Exception]: ", 0) == 0) report = line;
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.rfind("[Shader Compile Exception]: Cannot create Fragment-Shader for 'TOpenGLShaderProgram':\r\n", 0),
              0u)
        << report;
    // The driver's line for the error, followed by the failing source line.
    EXPECT_NE(report.find("0:4("), std::string::npos) << report;
    // The source line is quoted with its own indentation after a tab, and the report ends its
    // lines with CR LF.
    EXPECT_NE(report.find("\t    o_Color = vec4(undeclaredValue, 1.0);\r\n"), std::string::npos) << report;
    EXPECT_TRUE(log.Contains("callback: [Shader Compile Exception]: Cannot create Fragment-Shader"));
    // Inside the designer it raises.
    auto vs = MakeStage("broken", 0, "#version 430\nvoid main() { gl_Position = vec4(nothing); }\n");
    // This setting is shared by all contexts, so it has to be switched back after the check.
    // EXPECT_THROW catches the exception, so the line that does so is reached.
    TTavolinContextDefaults::SetDesignTime(true);
    EXPECT_THROW(vs->Initialize(), Fw::EContext3DException);
    TTavolinContextDefaults::SetDesignTime(false);
}

TEST_F(ShaderTest, UniformBlockFilledByTheHostIsReadByTheShader) {
    const std::string pixel = R"(#version 430
layout(std140) uniform TestData { vec4 u_Color; vec4 u_Scale; };
out vec4 o_Color;
void main() { o_Color = u_Color * u_Scale; }
)";
    auto vs = MakeShader("block", Fw::TContextShaderKind::VertexShader, ColorVertexCode, {Var("MVP", K::Matrix, 4)});
    auto ps = MakeShader("block", Fw::TContextShaderKind::PixelShader, pixel);
    TTestMaterial material(vs, ps);
    TContextPtr context = MakeContext(4, 4);
    context->SetProjectionMatrix(Fw::TMatrix3D::Identity());
    // Four corners from -1 to 1 under an identity projection cover the whole 4x4 target, so the
    // sampled pixel is certain to be drawn. The vertex colour of 0 does not matter, as the pixel
    // shader reads only the block.
    const Fw::TVertexBuffer vb = ColoredVertices(
        {{{-1, -1, 0}, 0}, {{1, -1, 0}, 0}, {{1, 1, 0}, 0}, {{-1, 1, 0}, 0}});
    const Fw::TIndexBuffer ib = Indices({0, 1, 2, 0, 2, 3});
    // The first four floats are u_Color and the last four u_Scale. std140 packs two vec4 without a
    // gap, so the array can be copied as it is: 32 bytes.
    float data[8] = {0.0f, 1.0f, 0.2f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};

    // The order counts: applying the material makes the program current, the block is then
    // registered with that program, and the push has to come before the draw that reads it.
    auto drawBlock = [&] {
        EXPECT_TRUE(context->BeginSceneRendering());
        context->Clear(0xFF000000);
        context->ApplyMaterial(&material);
        TShaderProgram* program = TTavolinContext::GetCurrentProgram();
        EXPECT_NE(program, nullptr);
        // This runs in every frame, but only the first call creates the block; later ones find the
        // name already registered.
        PUniformBufferStruct block = program->RegisterUniformBuffer("TestData", data, sizeof data);
        EXPECT_NE(block, nullptr);
        program->PushUniformBuffers();
        context->DrawTriangles(vb, ib, nullptr, 1.0f);
        context->ResetMaterial(&material);
        context->EndSceneRendering();
        return Pixel(ReadPixels(*context), 4, 1, 1);
    };
    // Green is 1 and blue 0.2, and 0.2 * 255 = 51 = 0x33, which gives 0xFF00FF33.
    EXPECT_EQ(drawBlock(), 0xFF00FF33u);
    // The block keeps pointing at the host memory: a change shows after the
    // next push; registering the name again changes nothing.
    data[4] = 0.0f;  // scale red to 0
    // Blue becomes 0.2 * 2 = 0.4, and 0.4 * 255 = 102 = 0x66. The red factor changes nothing
    // visible, since red was 0 before.
    data[6] = 2.0f;  // blue doubled
    EXPECT_EQ(drawBlock(), 0xFF00FF66u);
    // Pushes of unchanged host bytes keep the buffer; once something else
    // wrote into the buffer, the next push brings the host bytes back.
    EXPECT_EQ(drawBlock(), 0xFF00FF66u);
    TShaderProgram* program = TTavolinContext::GetProgram(vs, ps);
    ASSERT_NE(program, nullptr);
    // These values would draw pure red. If the next push only compared the host bytes with those
    // it sent last, it would skip the upload and the red would show.
    const float stranger[8] = {1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    // Writing through the buffer object itself goes past the block's registration, which is how
    // other code could overwrite it.
    TBufferObject* buffer = program->GetUniformBufferByName("TestData")->Buffer;
    buffer->Bind();
    buffer->Push(stranger, sizeof stranger);
    buffer->Unbind();
    EXPECT_EQ(drawBlock(), 0xFF00FF66u);
    float other[8] = {};
    // The second registration gives another address and a size of 4, yet the block returned still
    // has the first address and the full 32 bytes, and no second entry appears.
    PUniformBufferStruct again = program->RegisterUniformBuffer("TestData", other, 4);
    EXPECT_EQ(again->Data, data);
    EXPECT_EQ(again->Size, static_cast<std::int64_t>(sizeof data));
    EXPECT_EQ(program->UniformBufferCount(), 1u);
}

TEST_F(ShaderTest, UniformBlockLimitsAndRebindingAfterUnregistering) {
    const std::string pixel = R"(#version 430
layout(std140) uniform BlockA { vec4 a; };
layout(std140) uniform BlockB { vec4 b; };
layout(std140) uniform BlockC { vec4 c; };
out vec4 o_Color;
void main() { o_Color = a + b + c; }
)";
    auto vs = MakeShader("blocks", Fw::TContextShaderKind::VertexShader, ColorVertexCode, {Var("MVP", K::Matrix, 4)});
    auto ps = MakeShader("blocks", Fw::TContextShaderKind::PixelShader, pixel);
    vs->Initialize();
    ps->Initialize();
    std::unique_ptr<TShaderProgram> program = ShaderProgramClass().Create(&TContextOpenGLLinux::Class(), vs, ps);
    const auto prog = static_cast<GLuint>(program->Prog());
    float data[4] = {};
    // Each block is a single vec4, thus 16 bytes, and all three may share the same host memory.
    for (const char* name : {"BlockA", "BlockB", "BlockC"}) ASSERT_NE(program->RegisterUniformBuffer(name, data, 16), nullptr);
    program->PushUniformBuffers();
    // Asks the driver for the binding point, so the test sees what the push really set and not
    // what the program noted for itself.
    auto binding = [&](const char* AName) {
        GLint value = -1;
        glGetActiveUniformBlockiv(prog, glGetUniformBlockIndex(prog, AName), GL_UNIFORM_BLOCK_BINDING, &value);
        return value;
    };
    // Binding points follow the order of registration: A gets 0, B 1 and C 2.
    EXPECT_EQ(binding("BlockA"), 0);
    EXPECT_EQ(binding("BlockC"), 2);
    // Removing the first block moves the others down, but the driver learns of it only with the
    // next push. The modified flag stays set until then.
    program->UnregisterUniformBufferByName("BlockA");
    EXPECT_TRUE(program->UniformBuffersModified());
    program->PushUniformBuffers();
    EXPECT_FALSE(program->UniformBuffersModified());
    // After the push B has gone from 1 to 0 and C from 2 to 1, so the numbers have no gap.
    EXPECT_EQ(binding("BlockB"), 0);
    EXPECT_EQ(binding("BlockC"), 1);
    EXPECT_EQ(program->IndexOfUniformBuffer("BlockC"), 1);
    // Block names are compared with regard to case.
    EXPECT_EQ(program->IndexOfUniformBuffer("blockc"), -1);
    program->UnregisterUniformBufferByIdx(7);  // ignored
    EXPECT_EQ(program->UniformBufferCount(), 2u);

    // Too large a block, then too many blocks for the GPU.
    const std::int32_t maxSize = TTavolinContext::MaxUniformBlockSize();
    try {
        // One byte above the limit. The limit is widened to 64 bits before 1 is added, so the sum
        // cannot overflow. The data is only 16 bytes long, so the size has to be refused before
        // anything is read.
        program->RegisterUniformBuffer("Huge", data, static_cast<std::int64_t>(maxSize) + 1);
        FAIL() << "registered";
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to register uniform buffer - maximum uniform block size exceeded");
    }
    // The smaller of the two stage limits is the one that is reached first.
    const std::int32_t maxBlocks = std::min(TTavolinContext::MaxVertexShaderUniformBlocks(),
                                            TTavolinContext::MaxFragmentShaderUniformBlocks());
    ASSERT_GT(maxBlocks, 2);
    // BlockB and BlockC already hold two places, so the loop starts at 2 and ends with exactly
    // maxBlocks blocks; with a limit of 14 it would add Extra2 to Extra13. The shader has no
    // blocks of these names, and registering them works nevertheless.
    for (std::int32_t i = 2; i < maxBlocks; ++i)
        ASSERT_NE(program->RegisterUniformBuffer("Extra" + std::to_string(i), data, 16), nullptr);
    try {
        program->RegisterUniformBuffer("OneTooMany", data, 16);
        FAIL() << "registered";
    } catch (const Fw::Exception& e) {
        EXPECT_NE(e.Message().find("failed to register uniform buffer - maximum number of"), std::string::npos);
    }
    // The refused block left no entry behind.
    EXPECT_EQ(program->UniformBufferCount(), static_cast<std::size_t>(maxBlocks));
    program->ClearUniformBuffers();
    EXPECT_EQ(program->UniformBufferCount(), 0u);
}

TEST_F(ShaderTest, ProgramCacheIsSharedAndKeyedByVertexAndPixelStage) {
    auto vs = MakeShader("cache", Fw::TContextShaderKind::VertexShader, ColorVertexCode, {Var("MVP", K::Matrix, 4)});
    auto ps = MakeShader("cache", Fw::TContextShaderKind::PixelShader, ColorPixelCode);
    const std::string geometry = R"(#version 430
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec4 v_Color[];
out vec4 g_Color;
void main() { for (int i = 0; i < 3; ++i) { gl_Position = gl_in[i].gl_Position; g_Color = v_Color[i]; EmitVertex(); } }
)";
    // The stage is only made here, not initialized; its handle is checked after it has been passed
    // to SetShaders.
    auto gs = MakeStage("cache", 2, geometry);
    TContextPtr first = MakeContext(4, 4);
    TContextPtr second = MakeContext(8, 8);
    // The counts below are exact, so the test relies on starting with an empty cache.
    EXPECT_EQ(TTavolinContext::ProgramCacheCount(), 0u);
    first->SetShaders(vs, ps);
    TShaderProgram* shared = TTavolinContext::GetCurrentProgram();
    ASSERT_NE(shared, nullptr);
    second->SetShaders(vs, ps);
    // The second context gets the very same program object, so the cache belongs to all contexts
    // and the stages are linked once.
    EXPECT_EQ(TTavolinContext::GetCurrentProgram(), shared);
    // A geometry stage is not part of the key.
    second->SetShaders(vs, gs, nullptr, nullptr, ps);
    // The geometry stage has been compiled by SetShaders, even though the cached program without
    // it is the one returned.
    EXPECT_NE(gs->Handle(), 0u);
    EXPECT_EQ(TTavolinContext::GetCurrentProgram(), shared);
    EXPECT_EQ(TTavolinContext::ProgramCacheCount(), 1u);
    EXPECT_EQ(TTavolinContext::CurrentVertexShader(), vs);
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    // The GL's idea of the current program has to agree with the cached one.
    EXPECT_EQ(static_cast<std::uintptr_t>(current), shared->Prog());

    // Releasing a stage drops the programs that use it: the GL may give its
    // name to the next stage it compiles.
    const std::uintptr_t oldHandle = ps->Handle();
    // The vertex stage stays alive, yet the program goes, because losing one of its stages is
    // enough. It was also the current program, so that pointer has to become null and not dangle.
    ps->Finalize();
    EXPECT_EQ(ps->Handle(), 0u);
    EXPECT_EQ(TTavolinContext::ProgramCacheCount(), 0u);
    EXPECT_EQ(TTavolinContext::GetCurrentProgram(), nullptr);
    auto other = MakeShader("cache-other", Fw::TContextShaderKind::PixelShader,
                            "#version 430\nout vec4 o_Color;\nvoid main() { o_Color = vec4(1.0); }\n");
    other->Initialize();
    first->SetShaders(vs, other);
    TShaderProgram* program = TTavolinContext::GetCurrentProgram();
    ASSERT_NE(program, nullptr);
    // Even if the GL gave the new stage the old number, the program has to be one linked from the
    // new stage.
    EXPECT_EQ(program->PS(), other->Handle());
    (void)oldHandle;
    TTavolinContext::RemoveProgram(vs, other);
    EXPECT_EQ(TTavolinContext::ProgramCacheCount(), 0u);
    // GetProgram only looks up: a pair that is not in the cache gives null and nothing is linked.
    EXPECT_EQ(TTavolinContext::GetProgram(vs, other), nullptr);
}

TEST_F(ShaderTest, AShaderUnregisteredWithItsOwnerReleasesItsStageAndPrograms) {
    // Shaders named after a never-reused number: an owner dying and a new
    // one being made at the same address cannot meet the old stage.
    const std::string name = "owned-" + std::to_string(NextShaderInstanceNumber()) + ".fps";
    std::vector<std::uint8_t> code(ColorPixelCode.begin(), ColorPixelCode.end());
    auto ps = Fw::TShaderManager::RegisterShaderFromData(
        name, Fw::TContextShaderKind::PixelShader, ColorPixelCode,
        {Fw::TContextShaderSource::Create(Fw::TContextShaderArch::GLSL, code)});
    auto vs = MakeShader("owned", Fw::TContextShaderKind::VertexShader, ColorVertexCode, {Var("MVP", K::Matrix, 4)});
    TContextPtr context = MakeContext(4, 4);
    // Compiles the pixel stage and links the program, so there is both a GL object and a cache
    // entry for the unregistering to release.
    context->SetShaders(vs, ps);
    ASSERT_EQ(TTavolinContext::ProgramCacheCount(), 1u);
    // The GL name is noted while the shader still holds it, to ask the driver about it after the
    // shader has been unregistered.
    const auto stage = static_cast<GLuint>(ps->Handle());
    ASSERT_EQ(glIsShader(stage), GL_TRUE);
    const std::size_t count = Fw::TShaderManager::ShaderCount();
    Fw::TShaderManager::UnregisterShader(name);
    EXPECT_EQ(Fw::TShaderManager::GetShader(name), nullptr);
    EXPECT_EQ(Fw::TShaderManager::ShaderCount(), count - 1);
    EXPECT_EQ(TTavolinContext::ProgramCacheCount(), 0u);
    // The program was current, so the GL keeps both until it is switched off.
    glUseProgram(0);
    EXPECT_EQ(glIsShader(stage), GL_FALSE);
    // Unregistering an unknown name is harmless, so an owner need not check whether it has been
    // done before.
    Fw::TShaderManager::UnregisterShader(name);  // nothing left to do
}

// The number counts only if the name is "texture" in any case followed by digits to the end.
// Anything else gives 0, which is also the result for texture0, so 0 does not tell a match from a
// miss.
TEST_F(ShaderTest, TextureUnitFromSamplerName) {
    const std::pair<const char*, std::int32_t> cases[] = {
        {"Texture3", 3}, {"TEXTURE12", 12}, {"texture0", 0}, {"texture", 0}, {"textureA", 0},
        {"Diffuse", 0},  {"texture3x", 0},  {"tex3", 0}};
    for (const auto& [name, unit] : cases) EXPECT_EQ(TTavolinContext::TextureIndexFromName(name), unit) << name;
}

TEST_F(ShaderTest, UploadsOfVariablesReachTheProgram) {
    // All uniforms flow into the outputs, so that the linker keeps them and each can be read back
    // from the driver.
    const std::string vertex = R"(#version 430
in vec3 a_Position;
uniform vec4 _MVP[4];
uniform mat4 _Model[2];
uniform int _Count;
uniform int _Flags[4];
uniform float _Scale;
uniform vec2 _Offset;
uniform vec3 _Tint;
struct Item { vec4 _Position; int _Enabled; float _Weight; };
uniform Item _Items[2];
out vec4 v_Color;
void main() {
    vec4 p = _Model[0] * _Model[1] * vec4(a_Position * _Scale + vec3(_Offset, 0.0), 1.0);
    gl_Position = vec4(dot(_MVP[0], p), dot(_MVP[1], p), dot(_MVP[2], p), dot(_MVP[3], p));
    v_Color = vec4(_Tint, float(_Count + _Flags[0] + _Flags[1] + _Flags[2] + _Flags[3]))
            + _Items[0]._Position * float(_Items[0]._Enabled) * _Items[1]._Weight + _Items[1]._Position;
}
)";
    // The fields of the records are declared one by one, with index and field name, because that
    // is how the upload of a record array addresses them. The integer kinds are not enumerators of
    // the variable kind and have to be cast.
    auto vs = MakeShader("uploads", Fw::TContextShaderKind::VertexShader, vertex,
                         {Var("MVP", K::Matrix, 4), Var("Model", K::Matrix, 2), Var("Scale", K::Float),
                          Var("Offset", K::Float2), Var("Tint", K::Float3),
                          Var("Count", static_cast<K>(ShaderVariableKindInteger)),
                          Var("Flags", static_cast<K>(ShaderVariableKindIntegerArray), 4),
                          Var("Items[0].Position", K::Vector), Var("Items[0].Enabled", static_cast<K>(6)),
                          Var("Items[0].Weight", K::Float), Var("Items[1].Position", K::Vector),
                          Var("Items[1].Enabled", static_cast<K>(6)), Var("Items[1].Weight", K::Float)});
    auto ps = MakeShader("uploads", Fw::TContextShaderKind::PixelShader, ColorPixelCode);
    TContextPtr context = MakeContext(4, 4);
    context->SetShaders(vs, ps);
    TShaderProgram* program = TTavolinContext::GetCurrentProgram();
    ASSERT_NE(program, nullptr);
    const auto prog = static_cast<GLuint>(program->Prog());
    auto location = [&](const char* AName) { return glGetUniformLocation(prog, AName); };

    // Integer array: only the two values given reach the GPU.
    glUniform1iv(location("_Flags"), 4, std::array<GLint, 4>{9, 9, 9, 9}.data());
    const std::int32_t flags[2] = {5, 6};
    // Four nines were put there first. Two values are given for an array of four, so elements 2
    // and 3 must still read 9; an upload of the declared count would run past the end of flags.
    context->SetShaderVariableInt("Flags", flags, 2);
    GLint read[4] = {};
    // A query returns one element only, so each is asked for by its own indexed name.
    for (int i = 0; i < 4; ++i) glGetUniformiv(prog, location(("_Flags[" + std::to_string(i) + "]").c_str()), &read[i]);
    EXPECT_EQ(read[0], 5);
    EXPECT_EQ(read[1], 6);
    EXPECT_EQ(read[2], 9);
    EXPECT_EQ(read[3], 9);
    const std::int32_t count = 7;
    context->SetShaderVariableInt("Count", &count, 1);
    glGetUniformiv(prog, location("_Count"), read);
    EXPECT_EQ(read[0], 7);

    // Scalars and short vectors.
    const Fw::TVector3D v{1.5f, 2.5f, 3.5f, 4.5f};
    // The same four-component vector is passed three times, and the declared kind decides how much
    // of it is used: one float for Scale, two for Offset, three for Tint. The checks read the last
    // component of each.
    context->SetShaderVariable("Scale", std::span<const Fw::TVector3D>(&v, 1));
    context->SetShaderVariable("Offset", std::span<const Fw::TVector3D>(&v, 1));
    context->SetShaderVariable("Tint", std::span<const Fw::TVector3D>(&v, 1));
    // Large enough for a 4x4 matrix, which the query writes in full.
    GLfloat f[16] = {};
    glGetUniformfv(prog, location("_Scale"), f);
    EXPECT_EQ(f[0], 1.5f);
    glGetUniformfv(prog, location("_Offset"), f);
    EXPECT_EQ(f[1], 2.5f);
    glGetUniformfv(prog, location("_Tint"), f);
    EXPECT_EQ(f[2], 3.5f);

    // 4x4 matrices: the declared count at most.
    const Fw::TMatrix3D matrices[3] = {Fw::TMatrix3D::CreateTranslation({1, 2, 3}),
                                       Fw::TMatrix3D::CreateScaling({2, 2, 2}), Fw::TMatrix3D::Identity()};
    // Three matrices are passed but two are declared, so the third is ignored and does not run
    // past the array.
    context->SetShaderVariableMatrices("Model", matrices, 3);
    glGetUniformfv(prog, location("_Model[0]"), f);
    EXPECT_EQ(f[12], 1.0f);  // the translation row of the first matrix
    EXPECT_EQ(f[14], 3.0f);
    glGetUniformfv(prog, location("_Model[1]"), f);
    // The second element holds the scaling by 2, so the matrices arrive in their order.
    EXPECT_EQ(f[0], 2.0f);

    // Arrays of records by their field descriptions.
    struct TItem {
        Fw::TVector3D Position;
        // One byte on the host but an int in the shader, so the upload has to convert it; true
        // must arrive as 1.
        bool Enabled;
        float Weight;
    };
    // The upload knows the record only through this table. Offsets come from offsetof because of
    // the padding after the bool: Position is at 0 and takes 16 bytes, Enabled is at 16 and Weight
    // at 20.
    const TShaderStructType itemType{"TItem",
                                     sizeof(TItem),
                                     {{"Position", TShaderStructFieldType::Vector3D, offsetof(TItem, Position), 16},
                                      {"Enabled", TShaderStructFieldType::Boolean, offsetof(TItem, Enabled), 1},
                                      {"Weight", TShaderStructFieldType::Float, offsetof(TItem, Weight), 4}}};
    const TItem items[2] = {{{1, 2, 3, 4}, true, 0.25f}, {{5, 6, 7, 8}, false, 0.75f}};
    // Walks the records by the size given in the table and joins array name, index and field name,
    // so the second weight goes to "Items[1].Weight".
    context->SetShaderVariableArrayOfStruct("Items", &itemType, 2, items);
    glGetUniformfv(prog, location("_Items[1]._Position"), f);
    // The last component of the second record is read, which would be wrong if either the record
    // size or the field size were.
    EXPECT_EQ(f[3], 8.0f);
    glGetUniformiv(prog, location("_Items[0]._Enabled"), read);
    EXPECT_EQ(read[0], 1);
    glGetUniformfv(prog, location("_Items[1]._Weight"), f);
    EXPECT_EQ(f[0], 0.75f);

    // A description without fields is refused just like a null one, so a call that could upload
    // nothing does not pass unnoticed.
    const TShaderStructType noFields{"TEmpty", 4, {}};
    EXPECT_THROW(context->SetShaderVariableArrayOfStruct("Items", &noFields, 1, items), Fw::Exception);
    EXPECT_THROW(context->SetShaderVariableArrayOfStruct("Items", nullptr, 1, items), Fw::Exception);
    // The first field is valid and the second is not, so the error has to name the second. The
    // message gives its full name including the record index, which is 0 because the first record
    // already fails.
    const TShaderStructType withText{"TText", sizeof(TItem),
                                     {{"Position", TShaderStructFieldType::Vector3D, 0, 16},
                                      {"Name", TShaderStructFieldType::Unsupported, 16, 8}}};
    try {
        context->SetShaderVariableArrayOfStruct("Items", &withText, 2, items);
        FAIL() << "uploaded";
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "structure field \"Items[0].Name\" - type not supported in shader language!");
    }
    // A name the program does not declare uploads nothing and is no error.
    EXPECT_NO_THROW(context->SetShaderVariableInt("Unknown", &count, 1));
}

}  // namespace
