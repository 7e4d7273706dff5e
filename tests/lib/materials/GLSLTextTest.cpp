// The text of the two GLSL trees without a GPU: skeleton, declarations,
// define switches, constant text in any locale, line ends, and the host
// record of the uniform block.

#include <gtest/gtest.h>

#include <cstring>

#include "support/GermanLocale.h"
#include "lib/materials/MaterialsSupport.h"

namespace {

using namespace Tavolin;
using namespace TavolinTest;

// Builds vertex and fragment shader trees, switches features on and off by their defines and
// checks the GLSL text that ToString returns. Most tests look for fragments of that text; others
// compare the order of statements, the wording of exceptions or the default values of the uniform
// record. ToString reflects the state of the tree when it is called, so a test can change a define
// or a node and ask the same builder again. Helpers make a fresh builder per call, which keeps the
// defines of one test out of the next.
bool Contains(const std::string& AText, std::string_view APart) { return AText.find(APart) != std::string::npos; }

// Returns a builder with its starting defines, owned by the caller. Nodes built by hand with a
// pointer to it have to go before it does.
std::unique_ptr<TTavolinGLSLVertexShader> Vertex() {
    return TTavolinNodeBuilder::Create<TTavolinGLSLVertexShader>(nullptr);
}
std::unique_ptr<TTavolinGLSLFragmentShader> Fragment() {
    return TTavolinNodeBuilder::Create<TTavolinGLSLFragmentShader>(nullptr);
}

// The body of main, from "void main(){" on.
std::string MainOf(const std::string& AText) { return AText.substr(AText.find("void main(){")); }

TEST(GLSLText, FreshStagesHaveTheSkeleton) {
    const std::string v = Vertex()->ToString();
    // With a start position of 0, rfind tries index 0 and no other, so a result of 0 means that
    // the text begins with this header.
    EXPECT_EQ(v.rfind("#version 430\r\n\r\n\r\nstruct Light{\r\n", 0), 0u);
    // The parts are looked up separately, so this loop says nothing about their order.
    for (const char* part : {"layout (binding=0, std140) uniform ShaderData{\r\n", "out TVaryingStruct vars;\r\n",
                             "in vec3 a_Position;\r\n", "  VertexShader(LOCALS);\r\n", "  Texture _Texture[16];\r\n",
                             "  mat4 _ShadowMapMatrix[8];\r\n", "  Material _Material[1];\r\n",
                             "  Light _Lights[32];\r\n", "  vec3 _ViewDir;\r\n  int _ShadingModel;\r\n",
                             "void main(){\r\n  TLocals LOCALS;\r\n", "in mat4 a_ModelMatrix;\r\n\r\n"})
        EXPECT_TRUE(Contains(v, part)) << part;
    const std::string f = Fragment()->ToString();
    for (const char* part : {"in TVaryingStruct vars;\r\n", "layout (location = 0) out vec4 o_Albedo;\r\n\r\n",
                             "layout (location = 4) out vec3 o_Emissive;\r\n\r\n", "  SurfaceShader(LOCALS);\r\n",
                             "void SurfaceShader(inout TLocals DATA){\r\n\r\n}\r\n"})
        EXPECT_TRUE(Contains(f, part)) << part;
    // The fifth output belongs to deferred shading, which is off at the start, and vertex
    // attributes have no place in the fragment stage.
    EXPECT_FALSE(Contains(f, "o_Components"));
    EXPECT_FALSE(Contains(f, "in vec3 a_Position"));
    // Every line ends in CR LF.
    for (const std::string* text : {&v, &f})
        for (std::size_t i = 0; i < text->size(); ++i)
            if ((*text)[i] == '\n') {
                // The test for i > 0 comes first, as a line feed at the very start has no
                // character before it to read.
                ASSERT_TRUE(i > 0 && (*text)[i - 1] == '\r') << "bare line feed at " << i;
            }
}

TEST(GLSLText, DefinesSwitchOutputsLoopAndDeclarationForms) {
    auto f = Fragment();
    f->AddDefine("DEFERRED");
    EXPECT_TRUE(Contains(f->ToString(), "layout (location = 5) out vec4 o_Components;\r\n"));
    // Taken out again so that the missing light loop below is due to the absent LIGHTING and not
    // to DEFERRED.
    f->RemoveDefine("DEFERRED");

    const std::string loop = "  for(int i = 0; i < _LightsCount; i++){\r\n";
    // Three states are walked through: no loop without LIGHTING, a loop with it, and none once
    // DEFERRED joins it, since DEFERRED overrules LIGHTING here.
    EXPECT_FALSE(Contains(f->ToString(), loop));
    f->AddDefine("LIGHTING");
    EXPECT_TRUE(Contains(f->ToString(), loop));
    f->AddDefine("DEFERRED");
    EXPECT_FALSE(Contains(f->ToString(), loop));

    auto v = Vertex();
    // INOUTVARS is on in a fresh builder. Without it the declarations fall back to the older
    // attribute and varying keywords.
    v->RemoveDefine("INOUTVARS");
    const std::string text = v->ToString();
    EXPECT_TRUE(Contains(text, "attribute vec3 a_Position;\r\n"));
    EXPECT_TRUE(Contains(text, "varying TVaryingStruct vars;\r\n"));

    // A second block on the same builder takes binding 1.
    auto* block = new TTavolinGLSLUBO(v.get());
    // The block's id becomes its name in the text. It has to be added to the uniform section
    // before its text can show up in the stage.
    block->SetId("Extra");
    block->AddDeclaration("_Extra", TTavolinShaderNodeVariableType::stVec4);
    v->Globals()->Uniforms()->Add(block);
    EXPECT_EQ(block->Binding(), 1);
    EXPECT_TRUE(Contains(v->ToString(), "layout (binding=1, std140) uniform Extra{\r\n  vec4 _Extra;\r\n};\r\n"));
}

TEST(GLSLText, LocalsInitialisationFollowsLightingAndDeferred) {
    auto f = Fragment();
    // Cut down to main, because the names checked for absence could also occur in declarations or
    // library functions above it.
    const std::string unlit = MainOf(f->ToString());
    EXPECT_TRUE(Contains(unlit,
                         "  LOCALS.Emissive = vec3(0.00, 0.00, 0.00);\r\n"
                         "  LOCALS.BaseColor = vec4(1.00, 1.00, 1.00, 1.00);\r\n"
                         "  LOCALS.SumColor = vec3(1.00, 1.00, 1.00);\r\n"
                         "  LOCALS.Alpha = 1.0;\r\n"
                         "  LOCALS.BumpSum = vec2(1.00, 1.00);\r\n"));
    for (const char* absent : {"LOCALS.Attenuation", "LOCALS.SpecularColor", "for(", "LightDir"})
        EXPECT_FALSE(Contains(unlit, absent)) << absent;
    // This one searches the whole text: the member would be declared in the locals structure,
    // which stands outside main.
    EXPECT_FALSE(Contains(f->ToString(), "  vec4 LightDir;"));

    f->AddDefine("LIGHTING");
    f->AddDefine("SHADOW");
    // One unbroken string, so it fixes the order of the assignments and lets nothing come between
    // them. LIGHTING brings in the light sums and SHADOW adds ShadowSum.
    EXPECT_TRUE(Contains(f->ToString(),
                         "  TLocals LOCALS;\r\n"
                         "  LOCALS.Attenuation = 1.0;\r\n"
                         "  LOCALS.SceneAttenuation = 0.0;\r\n"
                         "  LOCALS.Ambient = vec3(0.00, 0.00, 0.00);\r\n"
                         "  LOCALS.Diffuse = vec3(0.00, 0.00, 0.00);\r\n"
                         "  LOCALS.Specular = vec3(0.00, 0.00, 0.00);\r\n"
                         "  LOCALS.Emissive = vec3(0.00, 0.00, 0.00);\r\n"
                         "  LOCALS.SpecularColor = vec3(0.00, 0.00, 0.00);\r\n"
                         "  LOCALS.BaseColor = vec4(1.00, 1.00, 1.00, 1.00);\r\n"
                         "  LOCALS.SumColor = vec3(1.00, 1.00, 1.00);\r\n"
                         "  LOCALS.Alpha = 1.0;\r\n"
                         "  LOCALS.ShadowSum = 0.0;\r\n"
                         "  LOCALS.BumpSum = vec2(1.00, 1.00);\r\n"));
    f->AddDefine("DEFERRED");
    // With DEFERRED the ambient sum starts at one and no longer at zero; the light loop that would
    // add to it is gone in that case.
    EXPECT_TRUE(Contains(f->ToString(), "  LOCALS.Ambient = vec3(1.00, 1.00, 1.00);\r\n"));
}

TEST(GLSLText, VertexEntryOrderWithoutFeatures) {
    const std::string m = MainOf(Vertex()->ToString());
    const char* order[] = {"LOCALS.Position = vec4(a_Position, 1.0);", "LOCALS.TransfVertexPos = a_ModelMatrix",
                           "LOCALS.WorldViewProjVertPos = _ProjectionMatrix", "LOCALS.TexCoord0 = a_TexCoord0;",
                           "LOCALS.Color0 = a_Color;", "l_NormalMatrix", "VertexShader(LOCALS);",
                           "vars.v_TexCoord0 = LOCALS.TexCoord0;", "gl_Position = LOCALS.WorldViewProjVertPos;"};
    std::size_t at = 0;
    for (const char* part : order) {
        // The search resumes where the previous part was found, so a statement that stands too
        // early is reported as missing. This pins the path: position, transforms, copied
        // attributes, the VertexShader hook, then the varyings. The hook has to run before the
        // varyings are written, or its changes to LOCALS would not reach them.
        const std::size_t found = m.find(part, at);
        // ASSERT stops at the first miss; searching on from npos would report the remaining parts
        // as missing too.
        ASSERT_NE(found, std::string::npos) << part;
        at = found;
    }
    // These belong to features that are switched on by defines, and a fresh builder has none of
    // them set.
    for (const char* absent : {"Displace", "ClippingPlane", "gl_PointSize", "v_ReflProjTextureCoords"})
        EXPECT_FALSE(Contains(m, absent)) << absent;
    // Displacement without its varying switch writes no varying and declares none.
    auto v = Vertex();
    // The displaced position is used within the vertex stage, while passing the displacement on
    // depends on a separate define.
    v->AddDefine("DISPLACEMENT");
    const std::string d = v->ToString();
    EXPECT_TRUE(Contains(d, "LOCALS.Position += LOCALS.Displace;"));
    EXPECT_FALSE(Contains(d, "v_Displace"));
    // Refraction alone changes nothing in the vertex stage.
    auto r = Vertex();
    r->AddDefine("REFRACTION");
    // Comparing with the full text of a second fresh builder also relies on two builders producing
    // identical text.
    EXPECT_EQ(r->ToString(), Vertex()->ToString());
}

TEST(GLSLText, LightingChoicesAndToneMapPrecedence) {
    auto f = Fragment();
    f->AddDefine("LIGHTING");
    // Both specular models are asked for at once, and PHONG has to win.
    f->AddDefine("PHONG");
    f->AddDefine("BLINNPHONG");
    std::string t = f->ToString();
    EXPECT_TRUE(Contains(t, "lightComputeSpecularPhong"));
    // The opening bracket matters: without it the search would also hit lightComputeSpecularPhong,
    // which begins with the same letters.
    EXPECT_FALSE(Contains(t, "float lightComputeSpecular("));
    // Two tone maps at once: exposure takes precedence although FILMIC was added first. The
    // constant 6.2 is part of the filmic curve, so its absence shows that the curve was left out
    // altogether.
    f->AddDefine("TONEMAP_FILMIC");
    f->AddDefine("TONEMAP_EXPOSURE");
    t = f->ToString();
    EXPECT_TRUE(Contains(t, "  vec3 l_Color = p_Color * p_Exposure;\r\n  return l_Color;\r\n"));
    EXPECT_FALSE(Contains(t, "6.2"));
    // The tone map replaces the summed colour and takes its exposure from the material, not from a
    // constant in the text.
    EXPECT_TRUE(Contains(t, "  LOCALS.SumColor = toneMap(LOCALS.SumColor, _Material[0]._ToneMapExp);\r\n"));
    // Without texturing the texture library holds only the gamma part.
    EXPECT_FALSE(Contains(t, "vec4 tex2D("));
    // The gamma constant stays although texturing is off.
    EXPECT_TRUE(Contains(t, "const float GAMMA = 2.2;"));
}

TEST(GLSLText, ConstantTextIsTheSameInEveryLocale) {
    struct TCase {
        Fw::TValue Value;
        std::string Text;
    };
    Fw::TMatrix3D m{};
    // Treats the sixteen members from m11 on as one run of floats, so element i holds i and the
    // expected text simply counts from 0 to 15. A wrong member order would show at once.
    for (int i = 0; i < 16; ++i) (&m.m11)[i] = static_cast<float>(i);
    // Two formats are at work. A single float keeps the digits it needs and gains .0 when whole,
    // since GLSL would read a bare 2 as an integer; members of float vectors and matrices get two
    // fixed decimals. Integers stay without a point. A small negative such as -0.001 must come out
    // as 0.00 without a minus sign.
    const TCase cases[] = {
        {Fw::TValue::FromFloat(2), "2.0"},
        {Fw::TValue::FromFloat(0), "0.0"},
        {Fw::TValue::FromFloat(0.25), "0.25"},
        {Fw::TValue::FromFloat(1234567.5), "1234567.5"},
        {Fw::TValue::FromFloat(1e20), "1E20"},
        {Fw::TValue::FromInteger(2), "2"},
        {Fw::TValue::FromInteger(-7), "-7"},
        {Fw::TValue::FromInt64(-5000000000), "-5000000000"},
        {Fw::TValue::FromBoolean(true), "true"},
        {Fw::TValue::FromBoolean(false), "false"},
        {Fw::TValue::From(Fw::TPointF{0.5f, 1.0f}), "vec2(0.50, 1.00)"},
        {Fw::TValue::From(Fw::TPoint{3, -4}), "ivec2(3, -4)"},
        {Fw::TValue::From(Fw::TPoint3D{0, 0, 0}), "vec3(0.00, 0.00, 0.00)"},
        {Fw::TValue::From(Fw::TAlphaColorF{1, 1, 1, 1}), "vec4(1.00, 1.00, 1.00, 1.00)"},
        {Fw::TValue::From(Fw::TVector3D{1, 2, 3, 4}), "vec4(1.00, 2.00, 3.00, 4.00)"},
        // No digit grouping, and exact binary values round to even:
        // 0.125 and 0.375 are ties, 2.675f lies below its tie.
        {Fw::TValue::From(Fw::TPoint3D{1234.5f, 0.125f, 0.375f}), "vec3(1234.50, 0.12, 0.38)"},
        {Fw::TValue::From(Fw::TPointF{2.675f, -0.001f}), "vec2(2.67, 0.00)"},
        {Fw::TValue::From(m),
         "mat4(0.00, 1.00, 2.00, 3.00, 4.00, 5.00, 6.00, 7.00, 8.00, 9.00, 10.00, 11.00, 12.00, 13.00, 14.00, "
         "15.00)"},
    };
    auto check = [&] {
        for (const TCase& c : cases) EXPECT_EQ(GLSLConstantText(c.Value), c.Text);
    };
    // Runs under the locale the program started with, so the table is tested even where the German
    // one isn't installed.
    check();
    {
        // The braces limit the life of this object to the checks that need it.
        TGermanLocale german;
        SKIP_WITHOUT_GERMAN_LOCALE(german);
        check();
        // The whole fragment text is the same under the German locale.
        auto f = Fragment();
        f->AddDefine("LIGHTING");
        const std::string text = f->ToString();
        EXPECT_TRUE(Contains(text, "  LOCALS.BumpSum = vec2(1.00, 1.00);\r\n"));
        // Commas between arguments are followed by a blank, so a comma directly before the zeros
        // could only be a decimal comma.
        EXPECT_FALSE(Contains(text, "1,00"));
    }
    struct TFailure {
        Fw::TValue Value;
        std::string Message;
    };
    // A local enumeration stands for a type the writer has no case for.
    enum class TOther { A };
    // A string is refused with its type name and kind number, while the enumeration and the
    // rectangle get the shorter message without them.
    const TFailure failures[] = {
        {Fw::TValue::FromString("x"), "failed to serialize constant value: invalid constant value type \"string\" [7]"},
        {Fw::TValue::From(TOther::A), "failed to serialize constant value: invalid constant value type"},
        {Fw::TValue::From(Fw::TRectF{}), "failed to serialize constant value: invalid constant value type"},
    };
    for (const TFailure& f : failures) {
        try {
            GLSLConstantText(f.Value);
            // Reached when no exception came. It records a failure and lets the loop go on to the
            // next value.
            ADD_FAILURE() << f.Message;
        } catch (const Fw::Exception& e) {
            EXPECT_EQ(e.Message(), f.Message);
        }
    }
}

TEST(GLSLText, WriterFailuresAndSamplerForms) {
    auto f = Fragment();
    // Has no variable declaration attached, which is what the writer must refuse. It is declared
    // after f and is therefore destroyed before the builder it points to.
    TTavolinGLSLLayoutLocation empty(f.get());
    try {
        empty.ToString();
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "layout location, missing variable declaration");
    }
    TTavolinShaderNodeVariable bad;
    // The cast forces a number outside the valid types, to reach the branch that no proper value
    // leads to.
    bad._Type = static_cast<TTavolinShaderNodeVariableType>(22);
    try {
        GLSLTypeText(bad);
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to serialize variable type - invalid variable type");
    }
    using K = TTavolinTextureKind;
    struct TCase {
        K Kind;
        bool Unsigned;
        std::string Text;
    };
    const TCase cases[] = {
        {K::Texture2D, false, "uniform sampler2D _Texture0;\r\n"},
        {K::Texture3D, false, "uniform sampler3D _Texture0;\r\n"},
        {K::Texture3D, true, "uniform usampler3D _Texture0;\r\n"},
        {K::CubeMap, false, "uniform samplerCube _Texture0;\r\n"},
        {K::Array2D, false, "uniform sampler2DArray _Texture0;\r\n"},
        {K::ImageTexture3D, false, "layout(rgba8) uniform image3D _Texture0;"},
        {K::ImageTexture3D, true, "layout(rgba8) uniform uimage3D _Texture0;"},
    };
    // The node keeps its default name _Texture0, so just the type word varies. The unsigned flag
    // puts a u in front of sampler3D and image3D. The comparison is exact, line ends included.
    for (const TCase& c : cases) {
        TTavolinGLSLTextureUniformNode node(f.get());
        node.SetTextureKind(c.Kind);
        node.SetIsUnsigned(c.Unsigned);
        EXPECT_EQ(node.ToString(), c.Text);
    }
    // Samplers come before the block.
    AddSampler(*f, "NormalMapTexture");
    const std::string text = f->ToString();
    // If the sampler were missing, find would return npos, the largest value, and the comparison
    // would fail as well.
    EXPECT_LT(text.find("uniform sampler2D _NormalMapTexture;"), text.find("uniform ShaderData{"));
}

TEST(GLSLText, ShaderDataDefaults) {
    const TTavolinShaderData d = TTavolinShaderData::Create();
    // Exact comparison suits the floats here, as the fields are expected to hold the plain
    // constants without any arithmetic on them.
    EXPECT_EQ(d.ShadingModel, 2);
    EXPECT_EQ(d.ShadingIntensity, 1.0f);
    EXPECT_EQ(d.Brightness, 1.0f);
    EXPECT_EQ(d.FogMode, 3);
    EXPECT_EQ(d.FogDensity, 0.001f);
    EXPECT_EQ(d.FogStart, 100.0f);
    EXPECT_EQ(d.FogEnd, 500.0f);
    EXPECT_EQ(d.FogColor.A, 1.0f);
    EXPECT_EQ(d.ViewSize.Z, 1.0f);
    EXPECT_EQ(d.ViewSize.W, 1000.0f);
    EXPECT_EQ(d.LightsCount, 0);
    EXPECT_EQ(d.Material[0].Shininess, 32.0f);
    EXPECT_EQ(d.Material[0].Textures, 1);
    EXPECT_EQ(d.Material[0].Ambient.R, 0.5f);
    // Index 15 is the last of the sixteen texture slots, so the defaults have to reach the end of
    // the array and not just the first entry.
    EXPECT_EQ(d.Material[0].Texture[15].Tiling.Y, 1.0f);
    EXPECT_EQ(d.Material[0].Displacement.X, 0.1f);
    const TShaderMaterialBlock defaults = ShaderMaterialDefaults();
    // Compares raw bytes, padding included. The record filled by Create and the separate block of
    // defaults therefore have to agree in layout as well as in values.
    EXPECT_EQ(std::memcmp(&d.Material[0], defaults.data(), defaults.size()), 0);
    // The pass data is left at zero for the material's constructor.
    EXPECT_EQ(d.PassData[0].ParallaxLevels, 0);
}

}  // namespace

namespace {

using namespace Tavolin;

TEST(GLSLText, ClearedSectionsAndRemovedNodesLeaveNoStaleReferences) {
    auto f = TTavolinNodeBuilder::Create<TTavolinGLSLFragmentShader>(nullptr);
    f->Globals()->ClearUniforms();
    // The texture section is back as the first child of the emptied section.
    ASSERT_NE(f->Globals()->Uniforms()->Textures(), nullptr);
    // Adding a sampler after the clearing shows that the new texture section is connected to the
    // tree. The uniform block isn't restored, so its text must be missing.
    TavolinTest::AddSampler(*f, "Texture0");
    EXPECT_NE(f->ToString().find("uniform sampler2D _Texture0;"), std::string::npos);
    EXPECT_EQ(f->ToString().find("uniform ShaderData{"), std::string::npos);

    // A surface shader removed by hand is forgotten by the builder.
    f->EntryPoint()->Remove(f->SurfaceShader());
    // The builder's own reference has to be emptied when the node leaves the entry point, or it
    // would go on naming a node outside the tree. The call in main disappears with it.
    EXPECT_EQ(f->SurfaceShader(), nullptr);
    EXPECT_EQ(f->ToString().find("SurfaceShader(LOCALS);"), std::string::npos);
    auto* surface = new TTavolinSurfaceShaderNode(f.get());
    // The place can be filled again: the setter makes the builder return the new node.
    f->SetSurfaceShader(surface);
    EXPECT_EQ(f->SurfaceShader(), surface);

    // Removing a whole section of the globals clears its reference.
    f->Globals()->Remove(f->Globals()->Functions());
    EXPECT_EQ(f->Globals()->Functions(), nullptr);
    // Clearing a section that has been removed must do nothing instead of following a null
    // reference.
    EXPECT_NO_THROW(f->Globals()->ClearFunctions());
}

}  // namespace

namespace {

using namespace Tavolin;

TEST(GLSLText, FormWithoutVaryingStructures) {
    auto v = TTavolinNodeBuilder::Create<TTavolinGLSLVertexShader>(nullptr);
    auto f = TTavolinNodeBuilder::Create<TTavolinGLSLFragmentShader>(nullptr);
    // The casts give the list a single element type; the two builders have different pointer
    // types, from which none could be deduced.
    for (TTavolinNodeBuilder* b : {static_cast<TTavolinNodeBuilder*>(v.get()), static_cast<TTavolinNodeBuilder*>(f.get())}) {
        // Without this define the varyings are separate globals with a v_ prefix, so no access
        // through vars may remain in either stage.
        b->RemoveDefine("VARYING_STRUCTS");
        b->AddDefine("LIGHTING");
        b->AddDefine("SHADOW");
        b->AddDefine("VARIANCESHADOWMAPPING");
    }
    const std::string vt = v->ToString();
    const std::string ft = f->ToString();
    for (const std::string* t : {&vt, &ft}) EXPECT_EQ(t->find("vars."), std::string::npos);
    // The vertex stage still says out, since INOUTVARS is left on. The transforms are called as
    // functions that receive the matrices as arguments.
    for (const char* part : {"out vec3 v_ViewDir;\r\n", "  v_ViewDir = _ViewDir;\r\n",
                             "TransformModelViewProjection(_ProjectionMatrix, _ViewMatrix, a_ModelMatrix, LOCALS.Position)",
                             "TransformModelNormal(l_NormalMatrix, a_Normal)"})
        EXPECT_NE(vt.find(part), std::string::npos) << part;
    EXPECT_EQ(vt.find("v_ModelMatrix = "), std::string::npos);
    // The fragment stage reads v_TransfVertPos directly and hands it to GetLightDir. The variance,
    // second moment minus the square of the first, is held at 0.0008 or more so that it can't
    // become zero or negative. The colour goes to gl_FragColor.
    for (const char* part : {"float GetLightDir(in int p_LightIndex, vec3 p_Position,",
                             "  if(_Lights[p_LightIndex]._LightType == 0){",
                             "    LOCALS.LightDist = GetLightDir(i, v_TransfVertPos, LOCALS.LightDir, LOCALS.LightVec);",
                             "max(l_Moments.y - l_Moments.x * l_Moments.x, 0.0008)", "  gl_FragColor = mix(gl_FragColor,"})
        EXPECT_NE(ft.find(part), std::string::npos) << part;
}

}  // namespace
