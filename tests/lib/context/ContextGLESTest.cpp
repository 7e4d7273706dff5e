// Drawing through the engine's OpenGL context into texture targets, read back
// pixel by pixel: the batch draw (plain, instanced, from mesh buffers, layered),
// render states, clears, blending and the read-back.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Streams.h"
#include "lib/context/ContextFixture.h"

namespace {

using namespace Tavolin;
using namespace TavolinTest;
using S = Fw::TContextState;

// Colours are packed as 0xAARRGGBB, the layout Pixel() builds from the read-back bytes, so a
// constant given to a vertex can be compared with a pixel without conversion.
constexpr Fw::TAlphaColor Black = 0xFF000000;
constexpr Fw::TAlphaColor Red = 0xFFFF0000;
constexpr Fw::TAlphaColor Green = 0xFF00FF00;
constexpr Fw::TAlphaColor Blue = 0xFF0000FF;

// Packed colours reach the shader as their bytes in memory order (B, G, R,
// A); the test stage swaps them back.
const std::string PackedColorVertexCode = R"(#version 430
in vec3 a_Position;
in vec4 a_Color;
uniform vec4 _MVP[4];
out vec4 v_Color;
void main() {
    vec4 p = vec4(a_Position, 1.0);
    gl_Position = vec4(dot(_MVP[0], p), dot(_MVP[1], p), dot(_MVP[2], p), dot(_MVP[3], p));
    v_Color = a_Color.bgra;
}
)";

// A mat4 attribute takes four consecutive attribute locations, one per column, so the instance
// matrix is multiplied from the left onto a column vector. The result then goes through the four
// MVP rows; with those set to identity, the instance matrix alone decides where the quad lands.
// The colour swap is the same as in the stage above.
const std::string InstancedVertexCode = R"(#version 430
in vec3 a_Position;
in vec4 a_Color;
in mat4 a_ModelMatrix;
uniform vec4 _MVP[4];
out vec4 v_Color;
void main() {
    vec4 p = a_ModelMatrix * vec4(a_Position, 1.0);
    gl_Position = vec4(dot(_MVP[0], p), dot(_MVP[1], p), dot(_MVP[2], p), dot(_MVP[3], p));
    v_Color = a_Color.bgra;
}
)";

class DrawTest : public ContextTest {
protected:
    // The base set-up runs first because it registers the context class, checks that a GL context
    // is current and zeroes the draw counters. The counter checks in the tests rely on that zero,
    // as they compare totals and not differences.
    void SetUp() override {
        ContextTest::SetUp();
        // The matrix is declared with size 4 to match the four vec4 rows of _MVP. The declared
        // name has no underscore, while the uniform in the GLSL text has one; materials and
        // SetShaderVariable use the name without it.
        FVS = MakeShader("draw", Fw::TContextShaderKind::VertexShader, PackedColorVertexCode,
                         {Var("MVP", Fw::TContextShaderVariableKind::Matrix, 4)});
        FPS = MakeShader("draw", Fw::TContextShaderKind::PixelShader, ColorPixelCode);
        FMaterial = std::make_unique<TTestMaterial>(FVS, FPS);
    }

    // A context of the size with identity model, camera and projection, so
    // positions are clip coordinates; the scene is open and cleared.
    TContextPtr BeginIdentityScene(std::int32_t AWidth, std::int32_t AHeight, Fw::TAlphaColor AClear = Black) {
        TContextPtr context = MakeContext(AWidth, AHeight);
        // This is an EXPECT because the ASSERT macros return without a value and so do not compile
        // in a function that returns the context.
        EXPECT_TRUE(context->BeginSceneRendering());
        // Depth is cleared to 1.0, the far end, so the first fragment drawn at any pixel of a
        // depth-tested scene can pass.
        context->Clear({Fw::TClearTarget::Color, Fw::TClearTarget::Depth}, AClear, 1.0f, 0);
        context->SetProjectionMatrix(Fw::TMatrix3D::Identity());
        context->SetCameraMatrix(Fw::TMatrix3D::Identity());
        context->SetMatrix(Fw::TMatrix3D::Identity());
        return context;
    }

    // Runs one complete material cycle. The material is applied again for each draw because a draw
    // ends with the default program current. Instances and a layered material have to be set
    // before this call: the draw uses them up, leaving the instance count at 0 and the layered
    // material null.
    void Draw(TTavolinContext& AContext, Fw::TMaterial& AMaterial, const Fw::TVertexBuffer& AVertices,
              const Fw::TIndexBuffer& AIndices) {
        AContext.ApplyMaterial(&AMaterial);
        AContext.DrawTriangles(AVertices, AIndices, nullptr, 1.0f);
        AContext.ResetMaterial(&AMaterial);
    }

    // The shader manager hands these stages out as raw pointers and the fixture does not delete
    // them. Each test registers its own pair, since MakeShader puts a fresh number into the name.
    Fw::TContextShader* FVS = nullptr;
    Fw::TContextShader* FPS = nullptr;
    std::unique_ptr<TTestMaterial> FMaterial;
};

TEST_F(DrawTest, TriangleIntoTextureTargetReadsBackPixelByPixel) {
    constexpr int W = 16, H = 16;
    TContextPtr context = BeginIdentityScene(W, H);
    // The lower left half of the target: pixels left of the diagonal.
    const Fw::TVertexBuffer vb = ColoredVertices({{{-1, -1, 0}, Red}, {{1, -1, 0}, Red}, {{-1, 1, 0}, Red}});
    Draw(*context, *FMaterial, vb, Indices({0, 1, 2}));
    context->EndSceneRendering();

    const std::vector<std::uint8_t> pixels = ReadPixels(*context);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The centre of pixel (x, y) is at nx = (x + 0.5) / 8 - 1 and ny = 1 - (y + 0.5) / 8,
            // so nx + ny = (x - y) / 8. The triangle holds the points where that sum is below 0:
            // pixel (3, 10) gives -7/8 and is red. Where x equals y the centre lies exactly on the
            // slanted edge and the rasteriser's tie rule decides, so those pixels are not checked.
            if (x == y) continue;  // on the edge
            EXPECT_EQ(Pixel(pixels, W, x, y), x < y ? Red : Black) << "pixel " << x << "," << y;
        }
    const TDrawCallDiagnostics counters = TTavolinContext::DrawCallDiagnostics();
    EXPECT_EQ(counters.DrawCalls, 1);
    EXPECT_EQ(counters.DrawInstances, 1);
    EXPECT_EQ(counters.TotalVertexCount, 3);
    EXPECT_EQ(counters.TotalIndexCount, 3);
}

TEST_F(DrawTest, InstancedQuadDrawsOncePerInstanceMatrix) {
    constexpr int W = 32, H = 16;
    // Only the vertex stage is replaced; the pixel stage of the fixture fits both because the two
    // vertex stages write the same v_Color output.
    auto vs = MakeShader("instanced", Fw::TContextShaderKind::VertexShader, InstancedVertexCode,
                         {Var("MVP", Fw::TContextShaderVariableKind::Matrix, 4)});
    TTestMaterial material(vs, FPS);
    TContextPtr context = BeginIdentityScene(W, H);
    // A quad of half the target's height around the origin, moved left and
    // right by the two instance matrices.
    const Fw::TVertexBuffer vb = ColoredVertices(
        {{{-0.25f, -0.5f, 0}, Green}, {{0.25f, -0.5f, 0}, Green}, {{0.25f, 0.5f, 0}, Green}, {{-0.25f, 0.5f, 0}, Green}});
    const Fw::TMatrix3D instances[2] = {Fw::TMatrix3D::CreateTranslation({-0.5f, 0, 0}),
                                        Fw::TMatrix3D::CreateTranslation({0.5f, 0, 0})};
    // The instances are set before the material is applied and stay in force until the draw. The
    // count drops back to 0 afterwards, so a later draw does not inherit them.
    context->SetInstances(2, instances);
    EXPECT_EQ(context->InstanceCount(), 2);
    Draw(*context, material, vb, Indices({0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(context->InstanceCount(), 0);
    context->EndSceneRendering();

    // Instance quads cover x in [-0.75, -0.25] and [0.25, 0.75], y in [-0.5, 0.5].
    const std::vector<std::uint8_t> pixels = ReadPixels(*context);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Turns the pixel centre into clip coordinates, with ny flipped because row 0 is the
            // top. Centres are odd multiples of 1/32 across and of 1/16 down, while the quad edges
            // are even multiples, so no centre touches an edge and the strict comparisons leave no
            // tie. Green columns are 4 to 11 and 20 to 27, green rows 4 to 11.
            const float nx = (x + 0.5f) / W * 2 - 1, ny = 1 - (y + 0.5f) / H * 2;
            const bool inY = std::fabs(ny) < 0.5f;
            const bool inX = (nx > -0.75f && nx < -0.25f) || (nx > 0.25f && nx < 0.75f);
            EXPECT_EQ(Pixel(pixels, W, x, y), inX && inY ? Green : Black) << "pixel " << x << "," << y;
        }
    const TDrawCallDiagnostics counters = TTavolinContext::DrawCallDiagnostics();
    EXPECT_EQ(counters.DrawCalls, 1);
    EXPECT_EQ(counters.DrawInstances, 2);
    // Vertices and indices are counted per instance: 4 vertices times 2 and 6 indices times 2,
    // although only one draw call was made.
    EXPECT_EQ(counters.TotalVertexCount, 8);
    EXPECT_EQ(counters.TotalIndexCount, 12);

    // The next draw is not instanced: one quad at the origin.
    ASSERT_TRUE(context->BeginSceneRendering());
    context->Clear({Fw::TClearTarget::Color}, Black, 1.0f, 0);
    const Fw::TMatrix3D identity = Fw::TMatrix3D::Identity();
    // A count of 0 means no instancing even though a matrix pointer is passed. The plain material
    // used next has no instance matrix attribute, so its quad is placed by the identity matrices
    // set when the first scene began.
    context->SetInstances(0, &identity);
    Draw(*context, *FMaterial, vb, Indices({0, 1, 2, 0, 2, 3}));
    context->EndSceneRendering();
    const std::vector<std::uint8_t> single = ReadPixels(*context);
    // The single quad spans x from -0.25 to 0.25, which is columns 12 to 19. Column 16 is
    // therefore green, and column 8, which was green in the instanced picture, must now be black.
    EXPECT_EQ(Pixel(single, W, W / 2, H / 2), Green);
    EXPECT_EQ(Pixel(single, W, W / 4, H / 2), Black);
    // The counters run on across scenes: 2 instances from the first draw plus 1 for this one.
    EXPECT_EQ(TTavolinContext::DrawCallDiagnostics().DrawInstances, 3);
}

TEST_F(DrawTest, DepthTestAndBlendingShowInThePixels) {
    constexpr int W = 8, H = 8;
    TContextPtr context = BeginIdentityScene(W, H, Blue);
    // Builds a centred square of half-width AHalf at depth AZ. With AHalf 0.5 on an 8-pixel target
    // it covers columns and rows 2 to 5; with 1.0 it fills the target.
    const auto quad = [](float AZ, float AHalf, Fw::TAlphaColor AColor) {
        return ColoredVertices(
            {{{-AHalf, -AHalf, AZ}, AColor}, {{AHalf, -AHalf, AZ}, AColor}, {{AHalf, AHalf, AZ}, AColor},
             {{-AHalf, AHalf, AZ}, AColor}});
    };
    const Fw::TIndexBuffer ib = Indices({0, 1, 2, 0, 2, 3});
    // Depth test on: the near green half-size quad first, then the far red
    // full quad, which shows only around the green one.
    context->SetContextStates({S::csZTestOn, S::csZWriteOn, S::csAlphaBlendOff, S::csAllFace});
    EXPECT_TRUE(context->CurrentState(S::csZTestOn));
    EXPECT_TRUE(context->CurrentState(S::csZWriteOn));
    // The near quad has to come first. Were the far one drawn first, green would end up on top
    // even without a depth test and the check at the centre would prove nothing.
    Draw(*context, *FMaterial, quad(-0.5f, 0.5f, Green), ib);
    Draw(*context, *FMaterial, quad(0.5f, 1.0f, Red), ib);
    context->EndSceneRendering();
    std::vector<std::uint8_t> pixels = ReadPixels(*context);
    EXPECT_EQ(Pixel(pixels, W, 4, 4), Green);
    EXPECT_EQ(Pixel(pixels, W, 0, 0), Red);

    // Depth test off: the far quad drawn last covers everything.
    ASSERT_TRUE(context->BeginSceneRendering());
    context->Clear({Fw::TClearTarget::Color, Fw::TClearTarget::Depth}, Blue, 1.0f, 0);
    // The draws below keep the order and depths of the first scene, so the changed centre pixel
    // can only come from the depth test being off.
    context->SetContextStates({S::csZTestOff});
    Draw(*context, *FMaterial, quad(-0.5f, 0.5f, Green), ib);
    Draw(*context, *FMaterial, quad(0.5f, 1.0f, Red), ib);
    context->EndSceneRendering();
    pixels = ReadPixels(*context);
    EXPECT_EQ(Pixel(pixels, W, 4, 4), Red);

    // Blending with the framework's factors (one, one minus source alpha):
    // premultiplied half red over blue.
    ASSERT_TRUE(context->BeginSceneRendering());
    context->Clear({Fw::TClearTarget::Color, Fw::TClearTarget::Depth}, Blue, 1.0f, 0);
    context->SetGlobalBlending(TBlendSetting::CreateForFMX());
    context->SetContextStates({S::csAlphaBlendOn});
    // The colour 0x80800000 has alpha 128 and red 128, already multiplied by alpha. Red becomes
    // 128 + 0, and blue becomes 0 + 255 * (1 - 128/255) = 127. Blue gets a tolerance of 1 for the
    // rounding of the blend; green is 0 in both source and target.
    Draw(*context, *FMaterial, quad(0.0f, 1.0f, 0x80800000), ib);
    context->SetContextStates({S::csAlphaBlendOff});
    context->EndSceneRendering();
    pixels = ReadPixels(*context);
    const std::uint32_t p = Pixel(pixels, W, 3, 3);
    EXPECT_EQ((p >> 16) & 0xFF, 0x80u);
    EXPECT_NEAR(static_cast<int>(p & 0xFF), 127, 1);
    EXPECT_EQ((p >> 8) & 0xFF, 0u);
}

TEST_F(DrawTest, DrawsTakeTheProgramOfTheirMaterialAcrossRunsScenesAndOutsideSwitches) {
    constexpr int W = 8, H = 2;
    // A second material whose pixel stage ignores the vertex colour.
    auto bluePS = MakeShader("draw-blue", Fw::TContextShaderKind::PixelShader,
                             "#version 430\nin vec4 v_Color;\nout vec4 o_Color;\n"
                             "void main() { o_Color = vec4(0.0, 0.0, 1.0, 1.0); }\n");
    // Both materials share the vertex stage and differ in the pixel stage alone, so a program has
    // to be told apart by the pair of stages. The blue stage still declares v_Color but does not
    // use it, which makes a draw with the wrong program visible by its colour.
    TTestMaterial blue(FVS, bluePS);
    // One quad per column pair: column c covers x in [2c, 2c + 2).
    const auto column = [](int AColumn, Fw::TAlphaColor AColor) {
        // The target is 8 pixels wide, so a column of two pixels is 0.5 wide in clip space. Column
        // 2, for example, runs from x = 0.0 to 0.5 and covers pixels 4 and 5.
        const float x0 = -1.0f + 0.5f * static_cast<float>(AColumn), x1 = x0 + 0.5f;
        return ColoredVertices({{{x0, -1, 0}, AColor}, {{x1, -1, 0}, AColor}, {{x1, 1, 0}, AColor},
                                {{x0, 1, 0}, AColor}});
    };
    const Fw::TIndexBuffer ib = Indices({0, 1, 2, 0, 2, 3});
    const auto expectColumns = [&](TTavolinContext& AContext, std::array<Fw::TAlphaColor, 4> AExpected) {
        const std::vector<std::uint8_t> pixels = ReadPixels(AContext);
        for (int x = 0; x < W; ++x)
            for (int y = 0; y < H; ++y)
                EXPECT_EQ(Pixel(pixels, W, x, y), AExpected[static_cast<std::size_t>(x / 2)]) << x << "," << y;
    };

    // A run with one material, a switch, and back.
    TContextPtr context = BeginIdentityScene(W, H);
    // Two draws share a program, the third needs another and the fourth goes back. The third is
    // given red vertices on purpose: it shows red if the earlier program is still in use and blue
    // if the switch took place.
    Draw(*context, *FMaterial, column(0, Red), ib);
    Draw(*context, *FMaterial, column(1, Green), ib);
    Draw(*context, blue, column(2, Red), ib);
    Draw(*context, *FMaterial, column(3, Green), ib);
    context->EndSceneRendering();
    // The scene leaves the default program current.
    GLint current = -1;
    // The variable starts at -1 so that a query that writes nothing cannot pass for program 0.
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    expectColumns(*context, {Red, Green, Blue, Green});

    // Code outside the context switches to the blue program between scenes;
    // the next scene still draws with the vertex colours.
    ASSERT_NE(TTavolinContext::GetProgram(FVS, bluePS), nullptr);
    // The blue program is made current by a direct GL call, behind the context's back. If the next
    // scene drew with whatever program it found, column 0 would come out blue instead of green.
    glUseProgram(static_cast<GLuint>(TTavolinContext::GetProgram(FVS, bluePS)->Prog()));
    ASSERT_TRUE(context->BeginSceneRendering());
    context->Clear({Fw::TClearTarget::Color, Fw::TClearTarget::Depth}, Black, 1.0f, 0);
    Draw(*context, *FMaterial, column(0, Green), ib);
    context->EndSceneRendering();
    expectColumns(*context, {Green, Black, Black, Black});

    // A program dropped while current and linked again draws as before.
    ASSERT_TRUE(context->BeginSceneRendering());
    context->Clear({Fw::TClearTarget::Color, Fw::TClearTarget::Depth}, Black, 1.0f, 0);
    Draw(*context, blue, column(0, Red), ib);
    // The pair is dropped between two draws that need it, with a draw of the other material in
    // between. Columns 0 and 2 have red vertices and must both be blue, so the program has to work
    // before the removal and again after it.
    TTavolinContext::RemoveProgram(FVS, bluePS);
    Draw(*context, *FMaterial, column(1, Red), ib);
    Draw(*context, blue, column(2, Red), ib);
    context->EndSceneRendering();
    expectColumns(*context, {Blue, Red, Blue, Black});

    // A layout without colours after one with them: the colour array is off
    // for the second draw, whose vertices take the attribute's current value
    // (0, 0, 0, 1), not the colours of the first.
    Fw::TVertexBuffer plain({Fw::TVertexFormat::Vertex}, 4);
    // These corners cover column 2. The scene is cleared to blue so that the black drawn here can
    // be told from the background, which stays visible in column 1. Had the colour array been left
    // on, the quad would pick up the red of the draw before it.
    const Fw::TPoint3D corners[4] = {{0.0f, -1, 0}, {0.5f, -1, 0}, {0.5f, 1, 0}, {0.0f, 1, 0}};
    for (int i = 0; i < 4; ++i) plain.SetVertices(i, corners[i]);
    context->BeginSceneRendering();
    context->Clear({Fw::TClearTarget::Color, Fw::TClearTarget::Depth}, Blue, 1.0f, 0);
    Draw(*context, *FMaterial, column(0, Red), ib);
    Draw(*context, *FMaterial, plain, ib);
    // Drawing with colours again after the plain layout shows that the colour array is switched
    // back on, not just off.
    Draw(*context, *FMaterial, column(3, Green), ib);
    context->EndSceneRendering();
    expectColumns(*context, {Red, Blue, Black, Green});
}

TEST_F(DrawTest, ClearColourChannelsAreBytesOverTwoFiftyFive) {
    TContextPtr context = MakeContext(4, 4);
    ASSERT_TRUE(context->BeginSceneRendering());
    // The alpha byte 0x80 is 128, so the expected channel is 128 / 255, about 0.502, and not 0.5.
    // The GL clear value is read while the scene is still open; the pixel read back later shows
    // that the four bytes survive the round trip.
    context->ClearEx({Fw::TClearTarget::Color}, 0x80FF0000, 1.0f, 0);
    GLfloat clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_FLOAT_EQ(clear[0], 1.0f);
    EXPECT_FLOAT_EQ(clear[1], 0.0f);
    EXPECT_FLOAT_EQ(clear[2], 0.0f);
    EXPECT_FLOAT_EQ(clear[3], 128.0f / 255.0f);
    context->EndSceneRendering();
    EXPECT_EQ(Pixel(ReadPixels(*context), 4, 1, 1), 0x80FF0000u);
}

TEST_F(DrawTest, CopyToBitsOfAnotherSizeIsLoggedNotRaised) {
    TContextPtr context = MakeContext(4, 4);
    // The buffer holds 3 by 4 pixels of 4 bytes and is filled with 0xAB, so the check after the
    // call shows that a refused copy leaves its start untouched. The size and the pitch of 12
    // agree with each other; only the width differs from that of the context.
    std::vector<std::uint8_t> pixels(3 * 4 * 4, 0xAB);
    Fw::Log::TCapture log;
    context->CopyToBits(pixels.data(), 12, Fw::TRect{0, 0, 3, 4});
    EXPECT_TRUE(log.Contains("TTavolinContextOpenGLES.DoCopyToBits: context default framebuffer size is not equal to "
                             "destination render size: width=4<>3, height=4<>4"));
    EXPECT_EQ(pixels[0], 0xAB);
    // A pitch shorter than a row is refused the same way.
    log.Clear();
    std::vector<std::uint8_t> full(4 * 4 * 4, 0xAB);
    // The rectangle matches the context this time, but a row of 4 pixels needs 16 bytes and the
    // pitch offers 8. Rows written at that pitch would overlap.
    context->CopyToBits(full.data(), 8, Fw::TRect{0, 0, 4, 4});
    EXPECT_TRUE(log.Contains("TTavolinContextOpenGLES.DoCopyToBits: destination pitch too small: 8 bytes for 4 pixels"));
    EXPECT_EQ(full[0], 0xAB);
}

TEST_F(DrawTest, LayeredMaterialDrawsEachLayerAdditivelyAndRestoresBlending) {
    constexpr int W = 4, H = 4;
    // Layer materials colour the quad themselves.
    const std::string uniformPixel = R"(#version 430
uniform vec4 _Tint;
out vec4 o_Color;
void main() { o_Color = _Tint; }
)";
    struct TTintMaterial : TTestMaterial {
        TTintMaterial(Fw::TContextShader* AVS, Fw::TContextShader* APS, Fw::TAlphaColor AColor)
            : TTestMaterial(AVS, APS), Color(AColor) {}
        // The base class applies the stages before the tint is set, because a shader variable is
        // written to the program of the applied material.
        void DoApply(Fw::TContext3D& AContext) override {
            TTestMaterial::DoApply(AContext);
            AContext.SetShaderVariable("Tint", Color);
        }
        Fw::TAlphaColor Color;
    };
    auto tintPS = MakeShader("tint", Fw::TContextShaderKind::PixelShader, uniformPixel,
                             {Var("Tint", Fw::TContextShaderVariableKind::Vector, 1)});
    // A source creates its material through the factory when asked. Both sources reuse the same
    // two stages, so the layers differ in their tint value alone.
    TTestMaterialSource layer1([&] { return new TTintMaterial(FVS, tintPS, 0xFF400000); });
    TTestMaterialSource layer3([&] { return new TTintMaterial(FVS, tintPS, 0xFF000040); });
    struct TItem : ILayeredMaterialItem {
        Fw::TMaterialSource* Source = nullptr;
        Fw::TMaterialSource* MaterialSource() const override { return Source; }
    };
    struct TLayered : ILayeredMaterial {
        std::vector<TItem> Items;
        std::int32_t GetMaterialsCount() const override { return static_cast<std::int32_t>(Items.size()); }
        // The interface asks for a mutable item from a const method, hence the cast. An index
        // outside the list gives null.
        ILayeredMaterialItem* GetMaterialItem(std::int32_t AIndex) const override {
            return AIndex >= 0 && AIndex < GetMaterialsCount() ? const_cast<TItem*>(&Items[AIndex]) : nullptr;
        }
    } layered;
    layered.Items.resize(3);
    layered.Items[0].Source = &layer1;
    layered.Items[2].Source = &layer3;  // layer 2 has no source and is skipped

    TContextPtr context = BeginIdentityScene(W, H);
    context->SetContextStates({S::csZTestOn, S::csAlphaBlendOff});
    // The blend table is copied before the draw because the layers change the blending while they
    // are drawn; this copy is what the restored state is compared with.
    const TBlendSettings before = context->GetBlendings();
    context->SetCurrentLayeredMaterial(&layered);
    Draw(*context, *FMaterial,
         ColoredVertices({{{-1, -1, 0}, 0xFF200000}, {{1, -1, 0}, 0xFF200000}, {{1, 1, 0}, 0xFF200000},
                          {{-1, 1, 0}, 0xFF200000}}),
         Indices({0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(context->CurrentLayeredMaterial(), nullptr);
    // One call for the base material and one for each of the two layers that have a source.
    EXPECT_EQ(TTavolinContext::DrawCallDiagnostics().DrawCalls, 3);
    EXPECT_TRUE(context->CurrentState(S::csAlphaBlendOff));
    EXPECT_TRUE(context->CurrentState(S::csZTestOff));  // stays off after the layers
    const TBlendSettings after = context->GetBlendings();
    // The GPU's blending is the table's again. Entry 0 is enabled when this draw
    // was the process's first read of the table, which seeds it with the default.
    EXPECT_EQ(glIsEnabledi(GL_BLEND, 0) == GL_TRUE, before[0].Enabled);
    // Draw buffers the GPU has get their settings back; the others stay disabled.
    for (std::size_t i = 0; i < after.size(); ++i) {
        // Full settings are compared for the draw buffers the GPU offers. For entries beyond that
        // number only the Enabled flag is compared, in the check after this block.
        if (static_cast<std::int32_t>(i) < TTavolinContext::DrawBufferCount()) {
            EXPECT_EQ(after[i], before[i]) << i;
        }
        EXPECT_EQ(context->GetBlendingByIndex(static_cast<std::int32_t>(i)).Enabled, before[i].Enabled) << i;
    }
    context->EndSceneRendering();
    // Base 0x20 red, plus layer 1 (0x40 red) and layer 3 (0x40 blue) added
    // with one / one minus source colour.
    const std::uint32_t p = Pixel(ReadPixels(*context), W, 1, 1);
    // Each channel becomes source + target * (1 - source). Layer 1 turns red from 32 into 64 + 32
    // * 191 / 255, which is 87. Layer 3 has no red, so its factor for red is 1 and the value
    // stays. Blue goes from 0 to 64 with layer 3.
    const int r = static_cast<int>((p >> 16) & 0xFF), b = static_cast<int>(p & 0xFF);
    EXPECT_NEAR(r, 0x40 + 0x20 * (255 - 0x40) / 255, 1);
    EXPECT_NEAR(b, 0x40, 1);
}

TEST_F(DrawTest, EveryInstanceShowsEveryLayerOfALayeredMaterial) {
    TThreeInstances scene;
    auto vs = MakeShader("placed", Fw::TContextShaderKind::VertexShader, InstancedPositionVertexCode,
                         {Var("MVP", Fw::TContextShaderVariableKind::Matrix, 4)});
    auto ps = MakeShader("placed", Fw::TContextShaderKind::PixelShader, TintPixelCode,
                         {Var("Tint", Fw::TContextShaderVariableKind::Vector, 1)});
    // This material places itself at the model matrix when it finds the instance count at 0. A
    // layer applied after the instances were used up would therefore draw once at the origin and
    // not at the three places, which the checks below would catch.
    TPlacedTintMaterial base(vs, ps, 0xFF200000);
    TTestMaterialSource green([&] { return new TPlacedTintMaterial(vs, ps, 0xFF004000); });
    TTestMaterialSource blue([&] { return new TPlacedTintMaterial(vs, ps, 0xFF000040); });
    struct TItem : ILayeredMaterialItem {
        Fw::TMaterialSource* Source = nullptr;
        Fw::TMaterialSource* MaterialSource() const override { return Source; }
    };
    struct TLayered : ILayeredMaterial {
        TItem Items[2];
        std::int32_t GetMaterialsCount() const override { return 2; }
        ILayeredMaterialItem* GetMaterialItem(std::int32_t AIndex) const override {
            return AIndex >= 0 && AIndex < 2 ? const_cast<TItem*>(&Items[AIndex]) : nullptr;
        }
    } layered;
    layered.Items[0].Source = &green;
    layered.Items[1].Source = &blue;

    // The draws of one frame, each with the instances it is given.
    auto render = [&](std::initializer_list<std::pair<std::int32_t, const Fw::TMatrix3D*>> ADraws) {
        TContextPtr context = BeginIdentityScene(TThreeInstances::W, TThreeInstances::H);
        context->SetContextStates({S::csZTestOn, S::csAlphaBlendOff});
        for (const auto& [count, matrices] : ADraws) {
            context->SetMatrix(scene.Model);
            // Each draw is given its own instances, as the draw before it left the count at 0.
            // They have to be in place before Draw() applies the material, because the material
            // reads the count while it is being applied.
            context->SetInstances(count, matrices);
            context->SetCurrentLayeredMaterial(&layered);
            Draw(*context, base, scene.Quad, scene.QuadIndices);
            EXPECT_EQ(context->InstanceCount(), 0);
        }
        context->EndSceneRendering();
        return ReadPixels(*context);
    };
    // The same three matrices are drawn once as a single instanced draw and once as three draws of
    // one instance. The two pictures must agree in every byte.
    const std::vector<std::uint8_t> instanced = render({{3, scene.Matrices}});
    const std::vector<std::uint8_t> separate =
        render({{1, &scene.Matrices[0]}, {1, &scene.Matrices[1]}, {1, &scene.Matrices[2]}});

    // Base red, then green and blue added over it: all three at every instance.
    const int row = TThreeInstances::Row(TThreeInstances::Y);
    // The columns come to 9, 24 and 38 and the row to 12: for x = -0.6, (0.4 / 2) * 48 = 9.6, cut
    // to 9. The layers contain no red, so the base red is kept; green and blue each arrive from
    // one layer at 0x40.
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t p = Pixel(instanced, TThreeInstances::W, TThreeInstances::Column(TThreeInstances::Xs[i]), row);
        EXPECT_NE((p >> 16) & 0xFF, 0u) << "instance " << i;
        EXPECT_NEAR(static_cast<int>((p >> 8) & 0xFF), 0x40, 1) << "instance " << i;
        EXPECT_NEAR(static_cast<int>(p & 0xFF), 0x40, 1) << "instance " << i;
    }
    // Nothing at the model matrix's own place.
    EXPECT_EQ(Pixel(instanced, TThreeInstances::W, TThreeInstances::Column(0), TThreeInstances::Row(0)), Black);
    // The origin falls on column 24, row 8. The middle instance shares that column but lies lower,
    // so a stray draw at the model matrix shows up there without being hidden by an instance.
    EXPECT_EQ(instanced, separate);
}

TEST_F(DrawTest, MeshBufferSourcesAndAFailedDrawThatLeavesNothingBound) {
    constexpr int W = 4, H = 4;
    const Fw::TVertexBuffer vb = ColoredVertices(
        {{{-1, -1, 0}, Red}, {{1, -1, 0}, Red}, {{1, 1, 0}, Red}, {{-1, 1, 0}, Red}});
    const Fw::TIndexBuffer ib = Indices({0, 1, 2, 0, 2, 3});
    // The static buffer carries whole vertices and the indices. The mesh buffers built on it below
    // leave out one or both, and the draw falls back to this one for what they lack.
    TMeshBufferObject staticBuffer;
    staticBuffer.PushData(TMeshBufferComponent::All, vb.Buffer(), static_cast<std::int64_t>(vb.Size()));
    staticBuffer.PushData(TMeshBufferComponent::Indices, ib.Buffer(), static_cast<std::int64_t>(ib.Size()));

    // Vertex and index pointers are null, so whatever is drawn has to come from the buffers. The
    // cache is set for one draw and is null again afterwards. On a failure the scene is closed
    // before the exception goes on, so that the context is not freed in the middle of a scene.
    auto drawWithCache = [&](TMeshBufferObject& ACache) {
        TContextPtr context = BeginIdentityScene(W, H);
        context->ApplyMaterial(FMaterial.get());
        context->SetCurrentCache(&ACache);
        try {
            context->DrawPrimitives(Fw::TPrimitivesKind::Triangles, nullptr, nullptr, vb.VertexDeclarations(),
                                    static_cast<std::int32_t>(vb.VertexSize()), vb.Length(), 2, 0, nullptr, 1.0f);
        } catch (...) {
            context->EndSceneRendering();
            throw;
        }
        EXPECT_EQ(context->CurrentCache(), nullptr);
        context->EndSceneRendering();
        return Pixel(ReadPixels(*context), W, 2, 1);
    };

    // The whole vertex buffer and the indices of the static buffer.
    TMeshBufferObject cache(&staticBuffer);
    // This cache has vertices but no indices. The total of 6 indices, three for each of the 2
    // triangles, shows that the draw took them from the static buffer.
    cache.PushData(TMeshBufferComponent::All, vb.Buffer(), static_cast<std::int64_t>(vb.Size()));
    EXPECT_EQ(drawWithCache(cache), Red);
    EXPECT_EQ(TTavolinContext::DrawCallDiagnostics().TotalIndexCount, 6);

    // Compressed positions (a green quad's geometry is the same; only the
    // positions come from the compressed copy).
    TMeshBufferObject compressed(&staticBuffer);
    std::vector<float> positions;
    for (int i = 0; i < vb.Length(); ++i) {
        const Fw::TPoint3D p = vb.Vertices(i);
        positions.insert(positions.end(), {p.X, p.Y, p.Z});
    }
    // The length is given in bytes: 4 vertices of 3 floats are 12 floats, or 48 bytes. No colours
    // are stored here, so the red in the result comes from the static buffer's whole vertices.
    compressed.SetCompressed(TMeshBufferComponent::Vertex,
                             TAnimationFrameCompression::Compress(positions.data(),
                                                                  static_cast<std::int64_t>(positions.size() * 4)));
    EXPECT_EQ(drawWithCache(compressed), Red);

    // An empty position buffer fails; the failure unbinds it, so the next
    // draw fails the same way instead of finding the buffer still bound.
    TMeshBufferObject empty(&staticBuffer);
    // Asking for the component makes it exist without any data. This is what separates this case
    // from the last one, where the component is not there at all and the draw reports a different
    // message.
    empty.GetComponent(TMeshBufferComponent::Vertex);
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            drawWithCache(empty);
            ADD_FAILURE() << "the draw did not fail";
        } catch (const Fw::Exception& e) {
            EXPECT_EQ(e.Message(),
                      "Exception in TTavolinContextOpenGLES.DoDrawPrimitivesBatch(): failed to draw buffer - buffer "
                      "object empty");
        }
        // Both the buffer that failed and the static one that supplies the other vertex data have
        // to be unbound after the exception.
        EXPECT_FALSE(empty.GetComponent(TMeshBufferComponent::Vertex)->Binded());
        EXPECT_FALSE(staticBuffer.GetComponent(TMeshBufferComponent::All)->Binded());
    }

    // A cache with neither component.
    TMeshBufferObject none(&staticBuffer);
    try {
        drawWithCache(none);
        ADD_FAILURE() << "the draw did not fail";
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "Exception in TTavolinContextOpenGLES.DoDrawPrimitivesBatch(): cache used, but no "
                               "meshbuffer object found ...");
    }
}

TEST_F(DrawTest, EnginePrimitiveKindsAndLineWidthOfTheCache) {
    constexpr int W = 8, H = 8;
    TContextPtr context = BeginIdentityScene(W, H);
    // A strip of four vertices without indices covers the whole target.
    const Fw::TVertexBuffer strip = ColoredVertices(
        {{{-1, -1, 0}, Green}, {{1, -1, 0}, Green}, {{-1, 1, 0}, Green}, {{1, 1, 0}, Green}});
    context->ApplyMaterial(FMaterial.get());
    // The strip's vertex order is bottom left, bottom right, top left, top right, so vertices 0,
    // 1, 2 and 1, 2, 3 form its two triangles. No indices are passed and the index size is 0.
    context->DirectDrawPrimitives(TTavolinPrimitivesKind::TriangleStrip, strip.Buffer(), nullptr,
                                  strip.VertexDeclarations(), static_cast<std::int32_t>(strip.VertexSize()), 4, 2, 0);
    // A line strip cache draws at its width and leaves it; a lines cache
    // resets the width to 1.
    TMeshBufferObject staticBuffer;
    staticBuffer.PushData(TMeshBufferComponent::All, strip.Buffer(), static_cast<std::int64_t>(strip.Size()));
    TMeshBufferObject lineStrip(&staticBuffer), lines(&staticBuffer);
    lineStrip.PushData(TMeshBufferComponent::All, strip.Buffer(), static_cast<std::int64_t>(strip.Size()));
    lines.PushData(TMeshBufferComponent::All, strip.Buffer(), static_cast<std::int64_t>(strip.Size()));
    lineStrip.SetKind(TTavolinPrimitivesKind::LineStrip);
    lineStrip.SetLineWidth(3.0f);
    lines.SetKind(TTavolinPrimitivesKind::Lines);
    lines.SetLineWidth(2.0f);
    GLfloat width = 0;
    // The order of the two caches matters: the strip leaves the width at 3, so reading 1 after the
    // lines proves a reset and not GL's initial value. The lines' own width of 2 is not applied.
    // Both draws ask for triangles, yet the kind stored in the cache decides how the width is
    // handled.
    for (auto [cache, expected] : {std::pair{&lineStrip, 3.0f}, std::pair{&lines, 1.0f}}) {
        context->ApplyMaterial(FMaterial.get());
        context->SetCurrentCache(cache);
        context->DrawPrimitives(Fw::TPrimitivesKind::Triangles, strip.Buffer(), nullptr, strip.VertexDeclarations(),
                                static_cast<std::int32_t>(strip.VertexSize()), 4, 2, 0, nullptr, 1.0f);
        glGetFloatv(GL_LINE_WIDTH, &width);
        EXPECT_EQ(width, expected);
    }
    context->EndSceneRendering();
    const std::vector<std::uint8_t> pixels = ReadPixels(*context);
    // The lines are green like the strip beneath them, so the whole target must still be one
    // colour.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) EXPECT_EQ(Pixel(pixels, W, x, y), Green) << x << "," << y;
    // Line width is state of the GL context, which the tests share, so it is put back to 1 for
    // those that follow.
    glLineWidth(1.0f);
}

TEST_F(DrawTest, TextureVariableBindsTheTextureToItsSampler) {
    const std::string pixel = R"(#version 430
uniform sampler2D _Diffuse;
out vec4 o_Color;
void main() { o_Color = texture(_Diffuse, vec2(0.5)); }
)";
    auto ps = MakeShader("textured", Fw::TContextShaderKind::PixelShader, pixel,
                         {Var("Diffuse", Fw::TContextShaderVariableKind::Texture)});
    Fw::TTexture texture;
    texture.SetSize(1, 1);
    texture.SetStyle({});
    const std::uint32_t texel = 0xFF3366CC;  // BGRA bytes CC 66 33 FF
    // The second argument is the pitch: one pixel of 4 bytes.
    texture.UpdateTexture(&texel, 4);
    ASSERT_NE(texture.Handle(), 0u);
    struct TTextured : TTestMaterial {
        using TTestMaterial::TTestMaterial;
        Fw::TTexture* Texture = nullptr;
        void DoApply(Fw::TContext3D& AContext) override {
            TTestMaterial::DoApply(AContext);
            // Setting null first and the texture second checks that a null texture is accepted
            // without an error and does not prevent the later binding.
            AContext.SetShaderVariable("Diffuse", static_cast<Fw::TTexture*>(nullptr));  // changes nothing
            AContext.SetShaderVariable("Diffuse", Texture);
        }
    } material(FVS, ps);
    material.Texture = &texture;
    TContextPtr context = BeginIdentityScene(4, 4);
    Draw(*context, material,
         ColoredVertices({{{-1, -1, 0}, 0}, {{1, -1, 0}, 0}, {{1, 1, 0}, 0}, {{-1, 1, 0}, 0}}),
         Indices({0, 1, 2, 0, 2, 3}));
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE1);  // the first sampler of a stage takes unit 1
    // Unit 0 is made active again because the draw leaves unit 1 active, and later texture calls
    // act on the active unit.
    glActiveTexture(GL_TEXTURE0);
    context->EndSceneRendering();
    EXPECT_EQ(Pixel(ReadPixels(*context), 4, 2, 2), texel);
    texture.Finalize();
}

// Layered textures are bound as the kind they were created as: a layer array
// reads through a sampler2DArray, a volume through a sampler3D.
TEST_F(DrawTest, LayeredTextureVariablesBindWithTheTargetTheyWereCreatedWith) {
    struct Case {
        TTavolinTextureKind Kind;
        const char* Sampler;
        const char* Coordinate;  // the second of two layers or slices
    };
    // The third coordinate means different things. In a layer array it is the layer number, so 1.0
    // is the second layer. In a volume it runs from 0 to 1 over the depth; two slices have their
    // centres at 0.25 and 0.75, so 0.75 is the second slice.
    const Case cases[] = {{TTavolinTextureKind::Array2D, "sampler2DArray", "vec3(0.5, 0.5, 1.0)"},
                          {TTavolinTextureKind::Texture3D, "sampler3D", "vec3(0.5, 0.5, 0.75)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Sampler);
        const std::string pixel = std::string("#version 430\nuniform ") + c.Sampler +
                                  " _Layers;\nout vec4 o_Color;\nvoid main() { o_Color = texture(_Layers, " +
                                  c.Coordinate + "); }\n";
        // The sampler type is part of the GLSL text, so each case needs a pixel stage of its own.
        auto ps = MakeShader("layered", Fw::TContextShaderKind::PixelShader, pixel,
                             {Var("Layers", Fw::TContextShaderVariableKind::Texture)});
        auto bitmap = TTavolinTextureBitmap::Create();
        bitmap->BeginSetup();
        bitmap->SetKind(c.Kind);
        bitmap->SetComponents(TPixelFormatEx::RGBA8);
        bitmap->SetFormat(TPixelFormatEx::BGRA);
        bitmap->Set3DSize(1, 1, 2);
        bitmap->EndSetup();
        TTavolinTexture* texture = bitmap->TavolinTexture();
        // Nearest filtering returns one stored texel, so the result cannot be a mix of the two
        // layers.
        texture->SetMinFilter(Fw::TTextureFilter::Nearest);
        texture->SetMagFilter(Fw::TTextureFilter::Nearest);
        const std::uint32_t texels[2] = {0xFF102030, 0xFF3366CC};  // BGRA bytes of each layer
        // The two texels lie one after the other, 4 bytes for each 1 by 1 layer, 8 bytes in all.
        bitmap->UpdateBuffer(texels, sizeof(texels));
        ASSERT_NE(texture->Handle(), 0u);
        struct TLayered : TTestMaterial {
            using TTestMaterial::TTestMaterial;
            Fw::TTexture* Texture = nullptr;
            void DoApply(Fw::TContext3D& AContext) override {
                TTestMaterial::DoApply(AContext);
                AContext.SetShaderVariable("Layers", Texture);
            }
        } material(FVS, ps);
        material.Texture = texture;
        TContextPtr context = BeginIdentityScene(4, 4);
        // GL refuses to bind a texture to a target other than the one it was created with and
        // records an error. A wrong target would thus surface as an exception here, as an error
        // found in TearDown() or as a wrong colour.
        EXPECT_NO_THROW(Draw(*context, material,
                             ColoredVertices({{{-1, -1, 0}, 0}, {{1, -1, 0}, 0}, {{1, 1, 0}, 0}, {{-1, 1, 0}, 0}}),
                             Indices({0, 1, 2, 0, 2, 3})));
        glActiveTexture(GL_TEXTURE0);
        context->EndSceneRendering();
        // The two layers hold different colours, so the second texel can only appear if the right
        // layer was sampled.
        EXPECT_EQ(Pixel(ReadPixels(*context), 4, 2, 2), texels[1]);
    }
}

TEST_F(DrawTest, NothingIsDrawnWithoutVerticesAndCountersCountInstancesAtLeastOnce) {
    TContextPtr context = BeginIdentityScene(4, 4);
    context->ApplyMaterial(FMaterial.get());
    const Fw::TVertexBuffer vb = ColoredVertices({{{-1, -1, 0}, Red}, {{1, -1, 0}, Red}, {{-1, 1, 0}, Red}});
    // With no vertex pointer and no cache there is nothing to draw from. The call returns without
    // an exception and must not count as a draw.
    context->DrawPrimitives(Fw::TPrimitivesKind::Triangles, nullptr, nullptr, vb.VertexDeclarations(),
                            static_cast<std::int32_t>(vb.VertexSize()), 3, 2, 0, nullptr, 1.0f);
    EXPECT_EQ(TTavolinContext::DrawCallDiagnostics().DrawCalls, 0);
    // Non-indexed: glDrawArrays with the vertex count, counted once. (Every
    // draw ends with the default program current, so the material is applied
    // again.)
    context->ApplyMaterial(FMaterial.get());
    // The primitive count of 2 does not fit 3 vertices as separate triangles. The counter shows 3
    // vertices and not 6, so the draw goes by the vertex count.
    context->DrawPrimitives(Fw::TPrimitivesKind::Triangles, vb.Buffer(), nullptr, vb.VertexDeclarations(),
                            static_cast<std::int32_t>(vb.VertexSize()), 3, 2, 0, nullptr, 1.0f);
    TDrawCallDiagnostics counters = TTavolinContext::DrawCallDiagnostics();
    EXPECT_EQ(counters.DrawCalls, 1);
    EXPECT_EQ(counters.TotalVertexCount, 3);

    // A bad index size.
    EXPECT_THROW(context->DrawPrimitives(Fw::TPrimitivesKind::Triangles, vb.Buffer(), nullptr, vb.VertexDeclarations(),
                                         static_cast<std::int32_t>(vb.VertexSize()), 3, 3, 3, nullptr, 1.0f),
                 Fw::Exception);
    // Inside the form designer failures of drawing and of uploads are swallowed.
    TTavolinContextDefaults::SetDesignTime(true);
    // These are the arguments that threw just above, with an index size of 3; design time alone
    // makes the difference.
    EXPECT_NO_THROW(context->DrawPrimitives(Fw::TPrimitivesKind::Triangles, vb.Buffer(), nullptr,
                                            vb.VertexDeclarations(), static_cast<std::int32_t>(vb.VertexSize()), 3, 3,
                                            3, nullptr, 1.0f));
    // The upload below needs a program to write to, and the last successful draw left the default
    // one current.
    context->ApplyMaterial(FMaterial.get());
    glEnable(0x1234);  // a pending GL error fails the next upload
    EXPECT_NO_THROW(context->SetShaderVariable("MVP", Fw::TMatrix3D::Identity(), false));
    TTavolinContextDefaults::SetDesignTime(false);
    // The error has to be raised anew because the swallowed upload already took the first one out
    // of the queue. The failing upload must take this one too, as TearDown() expects an empty
    // queue.
    glEnable(0x1234);
    EXPECT_THROW(context->SetShaderVariable("MVP", Fw::TMatrix3D::Identity(), false), Fw::EContext3DException);
    context->EndSceneRendering();
    // Pixel (0, 3) is the bottom left corner, inside the triangle. It is red from the one draw
    // that succeeded, so the failed calls after it did not spoil the picture.
    EXPECT_EQ(Pixel(ReadPixels(*context), 4, 0, 3), Red);
    TTavolinContext::ResetDrawCallDiagnostics();
    counters = TTavolinContext::DrawCallDiagnostics();
    EXPECT_EQ(counters.DrawCalls + counters.DrawInstances + counters.TotalVertexCount + counters.TotalIndexCount, 0);
}

}  // namespace
