// The render context itself: registration as the default 3D context and the
// shared GL context, module defaults, projection, camera and screen matrices
// as the shader receives them, the state protocol, lights, clip planes,
// blending table, the scene bracket with the default frame buffer.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "lib/context/ContextFixture.h"

namespace {

using namespace Tavolin;
using namespace TavolinTest;
using S = Fw::TContextState;

// Fixture for tests that touch process-wide state: the registered context class, the shared GL
// context, the program cache and the module defaults. Tests that tear such state down must rebuild
// it before they end, because the tests after them use the same process.
class CoreTest : public ContextTest {
protected:
    // The shared context is gone: the stages every test registered so far hold
    // names of that GL context, which a new context gives to its own objects.
    // They are released as the graphics module's shut-down, which follows the
    // context module's, releases them: with no GL call and nothing to report.
    static void ReleaseTheGoneContextsStages() {
        // ASSERT_FALSE returns only from this helper, so a calling test runs on after a failure
        // here, though the failure is recorded. The check guards the release below, which expects
        // that no GL context exists.
        ASSERT_FALSE(Platform::GL::ContextExists());
        Fw::Log::TCapture log;
        // The capture is already open at this point, so whatever the release logs ends up in it.
        // Each captured line then becomes a failure of its own that shows the line's text.
        Fw::TShaderManager::UnregisterShaders();
        for (const std::string& line : log.Lines()) ADD_FAILURE() << line;
    }
};

TEST_F(CoreTest, RegistrationLogsAroundAndMakesTheEngineClassTheDefault) {
    // The registry is emptied before the capture opens. Anything logged by this call therefore
    // stays out of the comparison below, which accepts exactly two lines in this order.
    Fw::TContextManager::UnregisterContexts();
    Fw::Log::TCapture log;
    RegisterLinuxContext();
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Registering Tavolin3D TContextOpenGLWindows context ...",
                                                      "Tavolin3D TContextOpenGLWindows context registered"}));
    // The logged text names TContextOpenGLWindows while the class that becomes the default is
    // TContextOpenGLLinux. The two are compared separately, so changing the log wording does not
    // change which class gets registered.
    EXPECT_EQ(Fw::TContextManager::DefaultContextClass(), &TContextOpenGLLinux::Class());
    // A context the framework creates is an engine context.
    Fw::TTexture texture;
    texture.SetSize(4, 4);
    texture.SetStyle({Fw::TTextureStyle::RenderTarget});
    Fw::TContext3D* context = Fw::TContextManager::CreateFromTexture(&texture, Fw::TMultisample::None, true);
    // The cast looks at the runtime type behind the framework's base pointer. A null context would
    // fail here too, since dynamic_cast of null gives null.
    EXPECT_NE(dynamic_cast<TContextOpenGLLinux*>(context), nullptr);
    context->Free();
    EXPECT_EQ(TTavolinContext::Style(), Fw::TContextStyles{Fw::TContextStyle::RenderTargetFlipped});
    EXPECT_EQ(TTavolinContext::MaxLightCount(), 32);
    EXPECT_EQ(TTavolinContext::GetShaderArch(), Fw::TContextShaderArch::GLSL);
    EXPECT_EQ(TContextOpenGLLinux::Class().TextureUnitCount(), 8);
    EXPECT_EQ(TContextOpenGLLinux::Class().GetIndexBufferSupport(), Fw::TIndexBufferSupport::Int32);
    EXPECT_TRUE(TTavolinContext::TextureCompressionAllowed());
    EXPECT_EQ(TTavolinContext::GetVendorName(), Platform::GL::GetString(GL_VENDOR));
    EXPECT_GT(TTavolinContext::MaxTexture3DSize(), 0);
    EXPECT_EQ(TTavolinContext::DrawBufferCount(), TTavolinContext::MaxDrawBuffers());
    EXPECT_GT(TTavolinContext::DirectStateAccess(), 1);
    // Only the concrete class answers Valid.
    const TCustomContextLinuxClass& custom = TContextOpenGLLinux::Class();
    // The qualified name switches off virtual dispatch: the base class's own Valid runs even
    // though the object is the concrete class, whose override would have answered.
    EXPECT_THROW(custom.TCustomContextLinuxClass::Valid(), Fw::Exception);
}

// Takes the shared context through a full life: closing, destruction by unregistration, queries
// that must not revive it, and a second creation once the closing flag is reset. Each stage relies
// on the one before, so the blocks cannot be reordered.
TEST_F(CoreTest, UnregistrationDestroysTheSharedContextAndNothingCreatesItAgain) {
    TContextPtr drawing = MakeContext(4, 4);
    drawing.reset();  // destroying a drawing context closes creation for good
    EXPECT_TRUE(SharedContextInfo().Closing);
    EXPECT_TRUE(TContextOpenGLLinux::Class().Valid());  // the holder is still there
    // The fixture's textures and the cached programs hold names of the current GL context, so they
    // are let go while it still exists. The unregistration below destroys it.
    FTextures.clear();
    TTavolinContext::ClearProgramCache();
    {
        Fw::Log::TCapture log;
        UnregisterLinuxContext();
        EXPECT_EQ(log.Lines(),
                  (std::vector<std::string>{"Unregistering Tavolin3D TContextOpenGLWindows context...",
                                            "Tavolin3D TContextOpenGLWindows context unregistered"}));
    }
    EXPECT_FALSE(SharedContextInfo().Exists);
    EXPECT_FALSE(Platform::GL::ContextExists());
    // The class stays the default after unregistration; what is lost is the GL context behind it.
    // Code that asks whether drawing is possible has to use Valid or IsContextAvailable, which
    // both answer false below.
    EXPECT_EQ(Fw::TContextManager::DefaultContextClass(), &TContextOpenGLLinux::Class());
    EXPECT_FALSE(TContextOpenGLLinux::Class().Valid());
    EXPECT_FALSE(TTavolinContext::IsContextAvailable());
    // Checked a second time because Valid and IsContextAvailable ran in between, and Valid is a
    // call that can create the shared context. With the closing flag set, neither may do so.
    EXPECT_FALSE(Platform::GL::ContextExists());
    // Has to run before the flag is reset and Valid creates a new context. After that the helper's
    // precondition fails, and the old names could belong to objects of the new context.
    ReleaseTheGoneContextsStages();

    // Created again (tests only), the shared context logs the GPU's facts.
    ContextGLESLinux::ResetClosingFlagForTesting();
    // Opened before the call to Valid, because that call creates the context and logs the four GL
    // strings checked below.
    Fw::Log::TCapture log;
    ASSERT_TRUE(TContextOpenGLLinux::Class().Valid());
    ASSERT_TRUE(Platform::GL::IsCurrent());
    const std::vector<std::string> lines = log.Lines();
    // A fatal check, as the lines are indexed up to 3 right after it. A shorter log would
    // otherwise be read past its end.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], Platform::GL::GetString(GL_VENDOR));
    EXPECT_EQ(lines[1], Platform::GL::GetString(GL_RENDERER));
    EXPECT_EQ(lines[2], Platform::GL::GetString(GL_VERSION));
    EXPECT_EQ(lines[3], Platform::GL::GetString(GL_EXTENSIONS));
    const TSharedContextInfo info = SharedContextInfo();
    EXPECT_TRUE(info.HasContext);
    EXPECT_EQ(info.ListCount, 1u);
    EXPECT_GT(info.MaxVaryingComponents, 0);
    EXPECT_GT(TTavolinContext::DrawBufferCount(), 0);
    // Two contexts share the one GL context.
    TContextPtr a = MakeContext(4, 4), b = MakeContext(4, 4);
    // Drawing contexts do not add to the list: the count was 1 before a and b were made and is
    // still 1 while both are alive.
    EXPECT_EQ(SharedContextInfo().ListCount, 1u);
    ContextGLESLinux::ResetClosingFlagForTesting();
}

// Finalize alone has to empty the program cache and destroy the shared context. The drawing
// context lives in an inner scope, so it is already gone by then, while vs and ps are still held
// by the test.
TEST_F(CoreTest, ModuleShutDownFreesTheProgramsThenTheSharedContext) {
    auto vs = MakeShader("shutdown", Fw::TContextShaderKind::VertexShader, ColorVertexCode,
                         {Var("MVP", Fw::TContextShaderVariableKind::Matrix, 4)});
    auto ps = MakeShader("shutdown", Fw::TContextShaderKind::PixelShader, ColorPixelCode);
    {
        TContextPtr context = MakeContext(4, 4);
        context->SetShaders(vs, ps);
        // Setting the two stages links one program and caches it. The exact count needs a cache
        // that was empty at the start, and it proves that the shut-down below has something to
        // free.
        ASSERT_EQ(TTavolinContext::ProgramCacheCount(), 1u);
    }
    FTextures.clear();
    {
        Fw::Log::TCapture log;
        ContextGLESLinux::Finalize();
    }
    EXPECT_EQ(TTavolinContext::ProgramCacheCount(), 0u);
    EXPECT_FALSE(Platform::GL::ContextExists());
    EXPECT_EQ(SharedContextInfo().ListCount, 0u);
    EXPECT_FALSE(TTavolinContext::IsContextAvailable());
    ReleaseTheGoneContextsStages();
    // Started again (tests only).
    ContextGLESLinux::ResetClosingFlagForTesting();
    Fw::Log::TCapture log;
    ContextGLESLinux::Initialize();
    EXPECT_TRUE(TContextOpenGLLinux::Class().Valid());
    EXPECT_TRUE(Platform::GL::IsCurrent());
    // Contains is used instead of an exact list because this capture also spans the creation of
    // the shared context in Valid, which logs its GL strings as well.
    EXPECT_TRUE(log.Contains("Tavolin3D TContextOpenGLWindows context registered"));
}

// A context takes its planes from module-wide defaults when it is made. The first one shows the
// initial 0.1 and 10000; the second, made after the setters ran, shows 0.5 and 50.
TEST_F(CoreTest, NewContextsTakeTheModuleNearAndFarPlanes) {
    TContextPtr context = MakeContext(4, 4);
    EXPECT_FLOAT_EQ(context->FNearPlane, 0.1f);
    EXPECT_FLOAT_EQ(context->FFarPlane, 10000.0f);
    TTavolinContextDefaults::SetNearPlane(0.5f);
    TTavolinContextDefaults::SetFarPlane(50.0f);
    TContextPtr other = MakeContext(4, 4);
    EXPECT_FLOAT_EQ(other->FNearPlane, 0.5f);
    EXPECT_FLOAT_EQ(other->FFarPlane, 50.0f);
    // Puts the module-wide planes back to 0.1 and 10000. Without this, contexts made by later
    // tests would start with 0.5 and 50, and the hand-computed projection in the next test would
    // no longer match.
    ContextModule::Initialize();
    EXPECT_FLOAT_EQ(TTavolinContextDefaults::NearPlane(), 0.1f);
    EXPECT_FLOAT_EQ(TTavolinContextDefaults::FarPlane(), 10000.0f);
}

// Sets a camera and a model matrix, lets ApplyMaterial send the uniforms, then reads them back
// from the GL program and compares them with matrices worked out here in double precision.
TEST_F(CoreTest, MatricesSentToTheShaderEqualHandComputedProjectionAndCamera) {
    // v_Sum adds up all the rows of _MV and _MVIT only to keep them in use. A linker may drop
    // uniforms that do not affect the output, and their locations would then be -1.
    const std::string vertex = R"(#version 430
in vec3 a_Position;
uniform vec4 _MVP[4];
uniform vec4 _MV[4];
uniform vec4 _MVIT[4];
out vec4 v_Sum;
void main() {
    vec4 p = vec4(a_Position, 1.0);
    gl_Position = vec4(dot(_MVP[0], p), dot(_MVP[1], p), dot(_MVP[2], p), dot(_MVP[3], p));
    v_Sum = _MV[0] + _MV[1] + _MV[2] + _MV[3] + _MVIT[0] + _MVIT[1] + _MVIT[2] + _MVIT[3];
}
)";
    using K = Fw::TContextShaderVariableKind;
    // The variables are declared without the leading underscore that the GLSL names carry. Size 4
    // matches the four vec4 rows of each uniform array.
    auto vs = MakeShader("matrices", Fw::TContextShaderKind::VertexShader, vertex,
                         {Var("MVP", K::Matrix, 4), Var("MV", K::Matrix, 4), Var("MVIT", K::Matrix, 4)});
    auto ps = MakeShader("matrices", Fw::TContextShaderKind::PixelShader,
                         "#version 430\nin vec4 v_Sum;\nout vec4 o;\nvoid main() { o = v_Sum; }\n");
    TTestMaterial material(vs, ps);
    material.SetMaterialProperty(Fw::TMaterialProperty::ModelView, "MV");
    material.SetMaterialProperty(Fw::TMaterialProperty::ModelViewInverseTranspose, "MVIT");

    // The target is deliberately not square: with an aspect of 2 the x scale is half the y scale,
    // so a projection that ignored the aspect or swapped the axes would fail.
    TContextPtr context = MakeContext(16, 8);
    context->SetCameraAngleOfView(60.0f);
    // A camera five units back on z, looking down -z; the model moved and scaled.
    const Fw::TMatrix3D camera = Fw::TMatrix3D::CreateTranslation({0.0f, 0.0f, -5.0f});
    // With row vectors the left factor acts first: points are scaled by 2 and then moved, so the
    // translation row stays (1, 2, 3) and is not doubled.
    const Fw::TMatrix3D model =
        Fw::TMatrix3D::CreateScaling({2.0f, 2.0f, 2.0f}) * Fw::TMatrix3D::CreateTranslation({1.0f, 2.0f, 3.0f});
    context->SetCameraMatrix(camera);
    context->SetMatrix(model);

    // Perspective, right-handed: x and y scale from the half angle and the
    // aspect 16/8, depth from near 0.1 and far 10000.
    const double n = 0.1, f = 10000.0, yScale = 1.0 / std::tan(30.0 * std::numbers::pi / 180.0);
    // For 60 degrees yScale is 1 / tan 30 = 1.732, which makes the x scale 0.866. The depth terms
    // come to about -1.00002 and -0.200002, and the -1 in [2][3] copies the negated view z into w.
    double proj[4][4] = {};
    proj[0][0] = yScale / 2.0;
    proj[1][1] = yScale;
    proj[2][2] = (f + n) / (n - f);
    proj[2][3] = -1.0;
    proj[3][2] = 2.0 * f * n / (n - f);
    const Fw::TMatrix3D projection = context->CurrentProjectionMatrix();
    // Reads the matrix as sixteen floats starting at m11, which relies on its elements lying one
    // after the other, row by row. The tolerance below grows with the size of the expected value.
    const float* p = &projection.m11;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(p[r * 4 + c], proj[r][c], 1e-6 * (1 + std::fabs(proj[r][c])));

    // The uniforms are sent here, and this also makes the program current, so the program may only
    // be asked for afterwards. ResetMaterial follows once all the read-backs are done.
    context->ApplyMaterial(&material);
    TShaderProgram* program = TTavolinContext::GetCurrentProgram();
    ASSERT_NE(program, nullptr);
    const auto prog = static_cast<GLuint>(program->Prog());
    // Fetches one vec4 per query, by element name such as "_MVP[2]". The array starts zeroed, and
    // a failed query writes nothing, so a uniform that is absent shows up as zeros and fails on
    // the diagonal.
    auto rowsOf = [&](const char* AName) {
        std::array<float, 16> m{};
        for (int i = 0; i < 4; ++i)
            glGetUniformfv(prog, glGetUniformLocation(prog, (std::string(AName) + "[" + std::to_string(i) + "]").c_str()),
                           &m[static_cast<std::size_t>(i * 4)]);
        return m;
    };
    // The shader receives the rows of the transposed matrix: element [i][j]
    // of the row-vector matrix arrives at row j, column i.
    auto expectTransposed = [&](const std::array<float, 16>& AGot, const double (*AExpected)[4], const char* AWhat) {
        // Index j * 4 + i undoes the transposition. The x translation, element [3][0] of the
        // expected matrix, is looked up at position 3 of the received floats, the last component
        // of the first row.
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(AGot[static_cast<std::size_t>(j * 4 + i)], AExpected[i][j],
                            1e-4 * (1 + std::fabs(AExpected[i][j])))
                    << AWhat << " [" << i << "][" << j << "]";
    };
    // Model x camera by hand: scale 2, translation (1, 2, 3 - 5).
    double mv[4][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 2, -2, 1}};
    double mvp[4][4] = {};
    // Plain row-by-column product. As an example, mvp[3][3] is -2 * -1 = 2: the model's origin
    // lies two units in front of the camera, and that distance becomes its clip-space w.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) mvp[i][j] += mv[i][k] * proj[k][j];
    expectTransposed(rowsOf("_MVP"), mvp, "model-view-projection");
    // The model-view uniform is the model matrix; its inverse transposed.
    const double modelOnly[4][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {1, 2, 3, 1}};
    expectTransposed(rowsOf("_MV"), modelOnly, "model-view");
    // The inverse of scaling by 2 and moving by (1, 2, 3) scales by 0.5 and moves by (-0.5, -1,
    // -1.5). Transposing carries that movement from the last row into the last column.
    const double inverseTransposed[4][4] = {{0.5, 0, 0, -0.5}, {0, 0.5, 0, -1}, {0, 0, 0.5, -1.5}, {0, 0, 0, 1}};
    expectTransposed(rowsOf("_MVIT"), inverseTransposed, "inverse transposed");
    context->ResetMaterial(&material);

    // A fixed projection stays until the projection is marked again.
    context->SetProjectionMatrix(Fw::TMatrix3D::Identity());
    EXPECT_EQ(context->CurrentProjectionMatrix(), Fw::TMatrix3D::Identity());
    context->SetCameraAngleOfView(45.0f);
    EXPECT_NE(context->CurrentProjectionMatrix(), Fw::TMatrix3D::Identity());
}

// Pushes pixel positions through the screen matrix: corner (0, 0) must land at (-1, 1) and corner
// (16, 8) at (1, -1). Pixel y runs downwards while device y runs upwards, hence the opposite
// signs.
TEST_F(CoreTest, ScreenMatrixMapsPixelsOntoTheScreenPlane) {
    TContextPtr context = MakeContext(16, 8);
    const Fw::TMatrix3D screen = context->CurrentScreenMatrix();
    auto toNdc = [&](float AX, float AY) {
        // The point is a row vector with w = 1, multiplied from the left. Dividing by the
        // resulting w is needed because a matrix with perspective does not leave w at 1.
        const Fw::TVector3D v = Fw::TVector3D{AX, AY, 0.0f, 1.0f} * screen;
        return std::pair{v.X / v.W, v.Y / v.W};
    };
    const auto [x0, y0] = toNdc(0, 0);
    EXPECT_NEAR(x0, -1.0f, 1e-4);
    EXPECT_NEAR(y0, 1.0f, 1e-4);
    const auto [x1, y1] = toNdc(16, 8);
    EXPECT_NEAR(x1, 1.0f, 1e-4);
    EXPECT_NEAR(y1, -1.0f, 1e-4);
    const auto [xc, yc] = toNdc(8, 4);
    EXPECT_NEAR(xc, 0.0f, 1e-5);
    EXPECT_NEAR(yc, 0.0f, 1e-5);
}

TEST_F(CoreTest, ContextStatesAreRecordedOneByOneAndAppliedAsASet) {
    TContextPtr context = MakeContext(4, 4);
    // Raw GL calls first put the opposite of the expected state in place, so the enabled tests and
    // the GL_LEQUAL found below can only come from SetContextStates.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDepthFunc(GL_LESS);
    context->SetContextStates({S::csZTestOn, S::csAlphaBlendOn});
    EXPECT_EQ(context->MultipleSetContextState(), 0);
    EXPECT_TRUE(context->CurrentState(S::csZTestOn));
    EXPECT_TRUE(context->CurrentState(S::csAlphaBlendOn));
    EXPECT_FALSE(context->CurrentState(S::csZTestOff));
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GL_TRUE);
    EXPECT_EQ(glIsEnabled(GL_BLEND), GL_TRUE);
    GLint func = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &func);
    EXPECT_EQ(func, GL_LEQUAL);
    // With both bits of a pair the "off" bit wins.
    context->SetContextStates({S::csZTestOn, S::csZTestOff, S::csBackFace, S::csColorWriteOff});
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GL_FALSE);
    EXPECT_EQ(glIsEnabled(GL_CULL_FACE), GL_TRUE);
    // The state names the face that stays visible, while GL is told which one to drop. That is why
    // csBackFace shows up as culling GL_FRONT.
    GLint cull = 0;
    glGetIntegerv(GL_CULL_FACE_MODE, &cull);
    EXPECT_EQ(cull, GL_FRONT);
    // Starts as all true, so a false read below must have been written by the query.
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_EQ(mask[0], GL_FALSE);
    // Single states through the framework's setter.
    context->SetContextState(S::csColorWriteOn);
    context->SetContextState(S::csAllFace);
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_EQ(mask[0], GL_TRUE);
    EXPECT_EQ(glIsEnabled(GL_CULL_FACE), GL_FALSE);
    context->SetContextStates({S::csAlphaBlendOff, S::csZTestOn});
}

// A pop undoes every state set since its push, also a state of a pair that
// had nothing recorded before the push: that one goes back to where a new
// context starts (the GL defaults).
TEST_F(CoreTest, PopContextStatesUndoesStatesFirstSetAfterThePush) {
    TContextPtr context = MakeContext(4, 4);
    // The only state recorded before the push. The blending and culling pairs have nothing
    // recorded yet, so the test covers both ways back: to a recorded state and to the GL default.
    context->SetContextState(S::csZTestOn);
    context->PushContextStates();
    context->SetContextState(S::csZTestOff);
    context->SetContextState(S::csAlphaBlendOn);
    context->SetContextState(S::csBackFace);
    EXPECT_EQ(glIsEnabled(GL_BLEND), GL_TRUE);
    context->PopContextStates();
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GL_TRUE);
    EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);
    EXPECT_EQ(glIsEnabled(GL_CULL_FACE), GL_FALSE);
    // The record is compared as a whole set. After the pop csZTestOff, csAlphaBlendOn and
    // csBackFace must be gone from it, not merely overruled in GL.
    EXPECT_EQ(context->CurrentStates(), Fw::TContextStates{S::csZTestOn});
    // GL state belongs to the shared context and outlives this test's drawing context, so the
    // depth test is switched off by hand.
    glDisable(GL_DEPTH_TEST);
}

// The pixel-store state pops only what was pushed: an extra pop leaves no
// stack underflow behind for the next check.
TEST_F(CoreTest, PixelStatePopsOnlyWhatWasPushed) {
    // A pop with nothing pushed by this test. GL would answer glPopClientAttrib or a similar call
    // on an empty stack with an error, which the next line would find.
    TTavolinContext::UnsetPixelState();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // 8 differs both from the GL default of 4 and from the 1 that SetPixelState sets. Finding 8
    // after the pop therefore proves a true restore and not a reset to the default.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    TTavolinContext::SetPixelState(3, 2, 0, 4, 0);
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 1);
    TTavolinContext::UnsetPixelState();
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 8);
    TTavolinContext::UnsetPixelState();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// A frame buffer reports its failures with its context as the sender.
TEST_F(CoreTest, FrameBufferFailuresNameTheirContext) {
    TContextPtr context = MakeContext(4, 4);
    auto target = TTavolinTexture::Create();
    target->SetComponents(TPixelFormatEx::RGBA8);
    target->SetFormat(TPixelFormatEx::BGRA);
    target->SetStyle({Fw::TTextureStyle::RenderTarget});
    target->SetSize(4, 4);
    auto fbo = FrameBufferObjectClass().Create(context.get(), false, Fw::TMultisample::None, nullptr);
    fbo->AttachTexture(context.get(), target.get(), TRenderTarget::Color_0);
    // The lambda below captures nothing, so it can only write to a variable with static storage.
    // Being static, the list keeps its entries if the test is repeated in one process, hence the
    // clear.
    static std::vector<std::pair<Fw::TObject*, std::string>> reports;
    reports.clear();
    ContextErrorCallback = [](Fw::TObject* ASender, TContextErrorKind, const std::string& AMsg) {
        reports.emplace_back(ASender, AMsg);
    };
    fbo->Bind(context.get());
    // An enum GL does not accept leaves an error pending until someone reads it. The failing check
    // consumes it, so each of the three calls needs a fresh one beforehand.
    glEnable(0x1234);  // the next error check fails
    EXPECT_THROW(fbo->Prepare({TRenderTarget::Color_0}), Fw::Exception);
    glEnable(0x1234);
    EXPECT_THROW(fbo->Clear({TRenderTarget::Depth}, {}, 1.0f, 0, false), Fw::Exception);
    glEnable(0x1234);
    EXPECT_THROW(fbo->Clear({TRenderTarget::Color_0}, {}, 1.0f, 0, false), Fw::Exception);
    fbo->Unbind(context.get());
    // Removed before the fatal size check below, which could leave the test early and keep the
    // callback installed for later tests.
    ContextErrorCallback = nullptr;
    ASSERT_EQ(reports.size(), 3u);
    for (const auto& [sender, message] : reports) EXPECT_EQ(sender, context.get()) << message;
    fbo.reset();
}

// Covers state the context stores by index: lights, kept as framework descriptions and as shader
// records in step with each other, and clip planes, whose index is clamped. The frustum and the
// scene boundary are stored and read back at the end.
TEST_F(CoreTest, LightsClipPlanesAndFrustum) {
    TContextPtr context = MakeContext(4, 4);
    Fw::TLightDescription spot;
    spot.Enabled = true;
    spot.LightType = Fw::TLightType::Spot;
    spot.SpotCutOff = 60.0f;
    EXPECT_EQ(context->AddLight(spot), 0);
    // The second light goes in through the overload for shader records. The context must derive
    // the framework description from it, which is why Lights()[1] is checked for the Point type.
    TTavolinShaderLight point = TTavolinShaderLight::Create(spot);
    point.LightType = static_cast<std::int32_t>(Fw::TLightType::Point);
    EXPECT_EQ(context->AddLight(point), 1);
    ASSERT_EQ(context->Lights().size(), 2u);
    EXPECT_EQ(context->Lights()[1].LightType, Fw::TLightType::Point);
    // The cut-off is in degrees and used whole, not halved: cos 60 = 0.5.
    EXPECT_NEAR(context->ShaderLights()[0].SpotCosCutoff, 0.5f, 1e-6);
    // With two lights, 2 is the first index past the end. Removing light 0 afterwards moves the
    // point light down to index 0 in both lists.
    EXPECT_THROW(context->RemoveLight(2), Fw::EListError);
    context->RemoveLight(0);
    EXPECT_EQ(context->ShaderLights().size(), 1u);
    EXPECT_EQ(context->Lights().size(), 1u);
    EXPECT_EQ(context->ShaderLights()[0].LightType, static_cast<std::int32_t>(Fw::TLightType::Point));
    context->ClearLights();
    EXPECT_TRUE(context->ShaderLights().empty());
    EXPECT_TRUE(context->Lights().empty());

    const TPlaneF plane = TPlaneF::Create(Fw::TPoint3D{0, 1, 0}, 2.0f);
    // Plane indices are clamped to 0..7 instead of being rejected: -3 addresses plane 0, 12
    // addresses plane 7, and the 99 used for deactivation again means plane 7, whose equation is
    // cleared to zeros.
    context->ActivateClipPlane(-3, plane);
    EXPECT_TRUE(context->IsClippingPlaneActive(0));
    EXPECT_EQ(context->GetClippingPlane(0).Plane, plane);
    context->ActivateClipPlane(12, plane);
    EXPECT_TRUE(context->IsClippingPlaneActive(7));
    EXPECT_FALSE(context->IsClippingPlaneActive(3));
    context->DeactivateClipPlane(99);
    EXPECT_FALSE(context->IsClippingPlaneActive(7));
    EXPECT_EQ(context->GetClippingPlane(7).Plane, (TPlaneF{0, 0, 0, 0}));

    const TTavolinFrustum frustum = TTavolinFrustum::Create(60.0f, 1.0f, 1.0f, 10.0f, {0, 0, 0}, {0, 0, -1},
                                                            {0, 1, 0}, {1, 0, 0});
    context->SetFrustum(frustum);
    const Fw::TBoundingBox box = context->GetFrustumBoundary();
    EXPECT_EQ(box, frustum.ToBoundingBox());
    EXPECT_EQ(context->GetFrustum().FFarD, 10.0f);
    context->SetSceneBoundary(box);
    EXPECT_EQ(context->GetSceneBoundary(), box);
}

TEST_F(CoreTest, BlendingTableFollowsTheDrawBufferCount) {
    TContextPtr context = MakeContext(4, 4);
    const std::int32_t count = TTavolinContext::DrawBufferCount();
    // Index 1 is treated below as a real draw buffer with blend state of its own, so a single
    // buffer would not be enough.
    ASSERT_GT(count, 1);
    ASSERT_LT(count, 32);
    const TBlendSetting additive = TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne,
                                                         TBlendFactor::bfOne);
    context->SetBlendingByIndex(1, additive);
    EXPECT_EQ(context->GetBlendingByIndex(1), additive);
    EXPECT_EQ(glIsEnabledi(GL_BLEND, 1), GL_TRUE);
    GLint factor = 0;
    glGetIntegeri_v(GL_BLEND_DST_RGB, 1, &factor);
    EXPECT_EQ(factor, GL_ONE);
    // At or past the GPU's draw buffers: stored disabled, nothing set.
    context->SetBlendingByIndex(count, additive);
    EXPECT_FALSE(context->GetBlendingByIndex(count).Enabled);
    EXPECT_FALSE(context->GetBlendingByIndex(-1).Enabled);
    EXPECT_EQ(context->GetGlobalBlending(), TBlendSetting::CreateForFMX());
    // Switches the whole table, not one entry: index 1 loses its enabled flag here, and after the
    // enabling call the last valid index, count - 1, is enabled although it was never set singly.
    context->DisableBlendingBuffers();
    EXPECT_EQ(glIsEnabledi(GL_BLEND, 1), GL_FALSE);
    EXPECT_FALSE(context->GetBlendingByIndex(1).Enabled);
    context->EnableBlendingBuffers();
    EXPECT_TRUE(context->GetBlendingByIndex(count - 1).Enabled);
    EXPECT_EQ(glIsEnabled(GL_BLEND), GL_TRUE);
    context->SetGlobalBlending(TBlendSetting::Create(false));
    // The query without an index reports draw buffer 0, so this shows the global setting reaching
    // the first buffer.
    EXPECT_EQ(glIsEnabled(GL_BLEND), GL_FALSE);

    // Several flags are joined by OR: image access 0x20 and shader storage 0x2000 give 0x2020. An
    // empty set gives 0.
    const std::pair<TMemoryBarrierFlags, std::uint32_t> barriers[] = {
        {{TMemoryBarrierFlag::VertexAttribArrayBarrierBit}, 0x1},
        {{TMemoryBarrierFlag::ShaderImageAccessBarrierBit, TMemoryBarrierFlag::ShaderStorageBarrierBit}, 0x2020},
        {{}, 0}};
    for (const auto& [flags, bits] : barriers) EXPECT_EQ(context->MemoryBarrierFlagsToBits(flags), bits);
    // Units count up from GL_TEXTURE0, 0x84C0, so index 31 gives 0x84C0 + 0x1F = 0x84DF. An index
    // outside 0..31 falls back to unit 0.
    const std::pair<std::int32_t, std::uint32_t> units[] = {{0, GL_TEXTURE0}, {1, GL_TEXTURE1}, {31, 0x84DF},
                                                            {32, GL_TEXTURE0}, {-1, GL_TEXTURE0}};
    for (const auto& [index, unit] : units)
        EXPECT_EQ(TContextOpenGLLinux::Class().GetTextureByTextureIndex(index), unit) << index;
}

TEST_F(CoreTest, SceneBracketBindsTheDefaultBufferOnlyWhenNothingIsBound) {
    TContextPtr context = MakeContext(8, 4);
    ASSERT_NE(context->DefaultFrameBuffer(), nullptr);
    ASSERT_NE(context->TranslucentFrameBuffer(), nullptr);
    EXPECT_EQ(context->GetDefaultTexture(), context->Texture());
    // Remembered so that the final check is relative: the brackets opened here must cancel out,
    // whatever the count was before.
    const std::int32_t scenes = TTavolinContext::OpenEngineSceneCount();
    ASSERT_TRUE(context->BeginSceneRendering());
    EXPECT_EQ(context->FBOStackDepth(), 1u);
    EXPECT_EQ(context->GetCurrentlyBoundBuffer(), context->DefaultFrameBuffer());
    EXPECT_EQ(context->GetCurrentTexture(), context->Texture());
    EXPECT_EQ(context->GetContextSize(), (TTavolinContextSize{0, 0, 8, 4}));
    // Nested scenes only count.
    ASSERT_TRUE(context->BeginSceneRendering());
    EXPECT_EQ(context->BeginSceneCount(), 2);
    // The inner end only lowers the counter from 2 to 1, so the default buffer stays on the stack.
    // The outer end is the one that takes it off.
    context->EndSceneRendering();
    EXPECT_EQ(context->FBOStackDepth(), 1u);
    context->EndSceneRendering();
    EXPECT_EQ(context->FBOStackDepth(), 0u);
    EXPECT_EQ(TTavolinContext::OpenEngineSceneCount(), scenes);

    // A frame buffer bound before the scene stays the target.
    std::unique_ptr<TFrameBufferObject> other = FrameBufferObjectClass().Create(context.get(), false,
                                                                                 Fw::TMultisample::None, nullptr);
    Fw::TTexture target;
    // A size other than the context's 8 x 4 lets GetContextSize tell which buffer is the target.
    target.SetSize(2, 2);
    target.SetStyle({Fw::TTextureStyle::RenderTarget});
    other->AttachTexture(context.get(), &target, TRenderTarget::Color_0);
    other->Bind(context.get());
    ASSERT_TRUE(context->BeginSceneRendering());
    EXPECT_EQ(context->FBOStackDepth(), 1u);
    EXPECT_EQ(context->GetCurrentTexture(), &target);
    EXPECT_EQ(context->GetContextSize(), (TTavolinContextSize{0, 0, 2, 2}));
    context->EndSceneRendering();
    // The scene did not bind this buffer, so ending the scene must not unbind it either. That
    // remains the job of whoever bound it; after the Unbind the stack is empty and PopFBO returns
    // null.
    EXPECT_EQ(context->GetCurrentlyBoundBuffer(), other.get());
    other->Unbind(context.get());
    EXPECT_EQ(context->PopFBO(), nullptr);

    // The translucent buffer shares the default buffer's depth buffer.
    context->LinkDepthBufferToTranslucentBuffer();
    GLint attached = 0;
    // The attachment query answers for the buffer bound at that moment, so the translucent buffer
    // has to be bound around it.
    context->TranslucentFrameBuffer()->Bind(context.get());
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME,
                                          &attached);
    context->TranslucentFrameBuffer()->Unbind(context.get());
    EXPECT_EQ(static_cast<std::uint32_t>(attached), context->DefaultFrameBuffer()->DepthBuf());
    target.Finalize();
}

// A frame buffer bound inside another gives the binding back to the outer one
// when it is unbound, and the outermost gives it back to the window.
TEST_F(CoreTest, UnbindingRestoresTheFrameBufferBelow) {
    TContextPtr context = MakeContext(8, 4);
    // Asks GL itself, independently of the context's own stack. The start value -1 is no buffer
    // name, so a query that wrote nothing cannot pass for a match.
    const auto bound = [] {
        GLint handle = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &handle);
        return static_cast<std::uint32_t>(handle);
    };
    Fw::TTexture target;
    target.SetSize(2, 2);
    target.SetStyle({Fw::TTextureStyle::RenderTarget});
    std::unique_ptr<TFrameBufferObject> inner = FrameBufferObjectClass().Create(context.get(), false,
                                                                                 Fw::TMultisample::None, nullptr);
    inner->AttachTexture(context.get(), &target, TRenderTarget::Color_0);
    ASSERT_TRUE(context->BeginSceneRendering());
    TFrameBufferObject* outer = context->DefaultFrameBuffer();
    ASSERT_EQ(context->GetCurrentlyBoundBuffer(), outer);
    EXPECT_EQ(bound(), outer->Handle());
    inner->Bind(context.get());
    EXPECT_EQ(bound(), inner->Handle());
    inner->Unbind(context.get());
    EXPECT_EQ(bound(), outer->Handle());
    EXPECT_EQ(context->GetCurrentlyBoundBuffer(), outer);
    // Drawing after the inner buffer is done lands in the outer one.
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    // Uses raw GL on purpose: the clear goes to the draw binding and glReadPixels takes from the
    // read binding. Full green in a pixel that started as zeros shows that both work on the
    // restored buffer.
    glClear(GL_COLOR_BUFFER_BIT);
    std::uint8_t pixel[4] = {};
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[1], 255);
    context->EndSceneRendering();
    EXPECT_EQ(context->FBOStackDepth(), 0u);
    // Name 0 is the window's own frame buffer, which is bound again once the stack is empty.
    EXPECT_EQ(bound(), 0u);
    target.Finalize();
}

}  // namespace
