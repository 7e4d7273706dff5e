/*
 * Checks the 3D context layer without a GPU, by registering a recording context class that appends
 * a line to the shared GCalls list for device-level calls. Tests drive contexts, shaders, meshes
 * and textures through the public interface and compare the list, so both the calls and their
 * order matter. Many clear the list after their setup to leave out the creation entries. The
 * fixture registers the class before each test and removes shaders and contexts afterwards, while
 * each test frees the contexts it creates. The last test needs no context and covers bitmap files
 * and resizing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "framework/graphics/Bitmap.h"
#include "framework/graphics/Context3D.h"
#include "framework/graphics/Material.h"
#include "framework/graphics/MeshData.h"
#include "framework/graphics/Shaders.h"
#include "framework/graphics/Texture.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/graphics/RecordingContext.h"

namespace {

using namespace Fw;
using namespace GraphicsTest;

// Gives each test an empty call list and the recording class as the default, which is what calls
// that name no class end up using.
class Context3D : public testing::Test {
protected:
    void SetUp() override {
        GCalls.clear();
        TContextManager::RegisterContext(&RecordingClass, true);
    }
    void TearDown() override {
        // Shaders go first: releasing a compiled one is a device call that goes through the
        // registered class, which must still be there.
        TShaderManager::UnregisterShaders();
        TContextManager::UnregisterContexts();
    }
};

TEST_F(Context3D, ManagerCreatesTheDefaultClassInTwoPhases) {
    TTexture target;
    target.SetSize(64, 32);
    TContext3D* c = TContextManager::CreateFromTexture(&target, TMultisample::FourSamples, true);
    EXPECT_EQ(&c->ContextClass(), &RecordingClass);
    EXPECT_EQ(c->Width(), 64);
    EXPECT_EQ(c->Height(), 32);
    EXPECT_EQ(c->Texture(), &target);
    EXPECT_EQ(MultisampleToSamples(c->Multisample()), 4);
    EXPECT_TRUE(c->DepthStencil());
    c->SetSize(80, 40);
    c->Free();
    // Creation makes two separate calls, first the context and then its buffers, and Free gives
    // the buffers back.
    EXPECT_EQ(GCalls, (std::vector<std::string>{"InitContext", "CreateBuffer", "Resize 80x40", "FreeBuffer"}));

    // A context whose buffers cannot be made is freed again; nothing to free.
    GCalls.clear();
    // A global switch that outlives this test, so it is reset right after the call; EXPECT_THROW
    // carries on after a failure and lets that line run.
    GFailCreateBuffer = true;
    EXPECT_THROW(TContextManager::CreateFromWindow(0, 1, 1, TMultisample::None, false), EContext3DException);
    GFailCreateBuffer = false;
    // There is no FreeBuffer entry, because the buffers were never made.
    EXPECT_EQ(GCalls, (std::vector<std::string>{"InitContext", "CreateBuffer"}));

    // TearDown unregisters once more, so the call has to accept an empty registry.
    TContextManager::UnregisterContexts();
    EXPECT_EQ(TContextManager::DefaultContextClass(), nullptr);
    EXPECT_THROW(TContextManager::CreateFromWindow(0, 1, 1, TMultisample::None, false), EContext3DException);
}

TEST_F(Context3D, StateRecordKeepsPairsExclusive) {
    TContext3D* c = TContextManager::CreateFromWindow(0, 10, 10, TMultisample::None, false);
    GCalls.clear();
    c->SetContextState(TContextState::csZTestOn);
    c->SetContextState(TContextState::csFrontFace);
    // Saves the record without a device call; the list below has no entry for it.
    c->PushContextStates();
    c->SetContextState(TContextState::csZTestOff);
    c->SetContextState(TContextState::csAllFace);
    EXPECT_FALSE(c->CurrentState(TContextState::csZTestOn));
    // Setting the opposite state replaces its partner, so the set still has two members and not
    // four.
    EXPECT_EQ(c->CurrentStates(), (TContextStates{TContextState::csZTestOff, TContextState::csAllFace}));
    c->PopContextStates();
    EXPECT_EQ(c->CurrentStates(), (TContextStates{TContextState::csZTestOn, TContextState::csFrontFace}));
    // The first four entries are the four SetContextState calls in order, 2, 14, 3 and 16. The
    // last two come from the pop, which sends the saved states to the device again and does not
    // merely restore the record.
    EXPECT_EQ(GCalls, (std::vector<std::string>{"State 2", "State 14", "State 3", "State 16", "State 2", "State 14"}));
    c->Free();
}

TEST_F(Context3D, NestedScenesBeginAndEndOnce) {
    TContext3D* c = TContextManager::CreateFromWindow(0, 10, 10, TMultisample::None, false);
    GCalls.clear();
    // The count is static and covers all contexts, so the test compares with the value it starts
    // from and not with zero.
    const std::int32_t open = TContext3D::OpenSceneCount();
    EXPECT_TRUE(c->BeginScene());
    EXPECT_TRUE(c->BeginScene());
    EXPECT_EQ(c->BeginSceneCount(), 2);
    // The second BeginScene raises only the context's own count; the scene counts as open once.
    EXPECT_EQ(TContext3D::OpenSceneCount(), open + 1);
    c->EndScene();
    c->EndScene();
    c->EndScene();  // unbalanced end does nothing
    EXPECT_EQ(c->BeginSceneCount(), 0);
    EXPECT_EQ(TContext3D::OpenSceneCount(), open);
    // Only the outermost pair reaches the device.
    EXPECT_EQ(GCalls, (std::vector<std::string>{"BeginScene", "EndScene"}));
    c->Free();
}

TEST_F(Context3D, MeshDrawsThroughTheMaterialAndTheBatchHook) {
    TContext3D* c = TContextManager::CreateFromWindow(0, 10, 10, TMultisample::None, false);
    // The manager owns the shaders it returns and frees them in TearDown, so the test does not
    // free them.
    TContextShader* vs = TShaderManager::RegisterShaderFromData(
        "unit.fvs", TContextShaderKind::VertexShader, "",
        {TContextShaderSource::Create(TContextShaderArch::GLSL, {'v', 0})});
    TContextShader* ps = TShaderManager::RegisterShaderFromData(
        "unit.fps", TContextShaderKind::PixelShader, "",
        {TContextShaderSource::Create(TContextShaderArch::GLSL, {'p', 0})});
    TRecordingMaterial material;
    material.SetVertexShader(vs);
    material.SetPixelShader(ps);
    TMeshData mesh;
    mesh.VertexBuffer().SetLength(4);
    mesh.IndexBuffer().SetLength(6);
    GCalls.clear();
    mesh.Render(*c, &material, 0.5f);
    mesh.Render(*c, &material, 1.0f);
    // The shaders are compiled on first use, after Apply, and the second render reuses the
    // compiled stages, so the CompileShader entries appear once. vc=4 and ic=6 are the lengths set
    // above, and each draw is enclosed by Apply and Reset.
    EXPECT_EQ(GCalls, (std::vector<std::string>{
                          "Apply", "CompileShader unit.fvs", "CompileShader unit.fps", "Shaders unit.fvs unit.fps",
                          "Draw 2 decl=3 vs=32 vc=4 is=4 ic=6 opacity=0.50", "Reset", "Apply",
                          "Shaders unit.fvs unit.fps", "Draw 2 decl=3 vs=32 vc=4 is=4 ic=6 opacity=1.00", "Reset"}));
    c->Clear(0xFF102030u);
    // A clear given only a colour still passes values for the rest, here 1.00 and 0.
    EXPECT_EQ(GCalls.back(), "Clear 7 FF102030 1.00 0");
    c->Free();
}

TEST_F(Context3D, ShaderManagerReplacesChangedCode) {
    TContextShader* a = TShaderManager::RegisterShaderFromData(
        "x.fps", TContextShaderKind::PixelShader, "", {TContextShaderSource::Create(TContextShaderArch::GLSL, {1, 2})});
    a->Initialize();
    const TContextShaderHandle first = a->Handle();
    EXPECT_NE(first, 0u);
    // Registering the same name with the same bytes returns the existing object and leaves its
    // compiled stage alone.
    EXPECT_EQ(TShaderManager::RegisterShaderFromData(
                  "x.fps", TContextShaderKind::PixelShader, "",
                  {TContextShaderSource::Create(TContextShaderArch::GLSL, {1, 2})}),
              a);
    EXPECT_EQ(a->Handle(), first);  // same code: kept
    TContextShader* b = TShaderManager::RegisterShaderFromData(
        "x.fps", TContextShaderKind::PixelShader, "", {TContextShaderSource::Create(TContextShaderArch::GLSL, {3})});
    EXPECT_EQ(b, a);
    // New bytes go into the same object, so pointers held elsewhere stay valid, but the handle
    // drops to 0 and the shader must be initialized again before use.
    EXPECT_EQ(a->Handle(), 0u);
    EXPECT_EQ(a->GetSourceByArch(TContextShaderArch::GLSL).Code, (std::vector<std::uint8_t>{3}));
    // Asking for an architecture that has no source gives an undefined one and does not throw.
    EXPECT_FALSE(a->GetSourceByArch(TContextShaderArch::Undefined).IsDefined());
    EXPECT_EQ(TShaderManager::GetShader("x.fps"), a);
    EXPECT_EQ(TShaderManager::ShaderCount(), 1u);

    // Unregistering releases the compiled stage and frees the shader.
    a->Initialize();
    GCalls.clear();
    TShaderManager::UnregisterShaders();
    EXPECT_EQ(GCalls, (std::vector<std::string>{"ReleaseShader x.fps"}));
    // From here a and b point to a freed shader, so only the name is used for the lookup.
    EXPECT_EQ(TShaderManager::GetShader("x.fps"), nullptr);
    EXPECT_EQ(TShaderManager::ShaderCount(), 0u);

    TContextShaderSource src = TContextShaderSource::Create(TContextShaderArch::GLSL, {1});
    ShaderSourceAddVariables(src, {TContextShaderVariable::Create("MVPMatrix", TContextShaderVariableKind::Matrix, 0, 4)});
    ASSERT_EQ(src.Variables.size(), 1u);
    EXPECT_EQ(src.Variables[0].Size, 4);
}

TEST_F(Context3D, ProjectionIsCachedUntilMarked) {
    TContext3D* c = TContextManager::CreateFromWindow(0, 200, 100, TMultisample::None, false);
    c->SetCameraAngleOfView(60.0f);
    // The aspect is 200 / 100 = 2, and the angle is converted from degrees to radians.
    const TMatrix3D want = TMatrix3D::CreatePerspectiveFovRH(static_cast<float>(60.0 * std::numbers::pi / 180.0), 2.0f,
                                                             1.0f, 1000.0f);
    EXPECT_EQ(c->CurrentProjectionMatrix(), want);
    // The cast gives access to the flag that marks the cached matrix as stale.
    auto* rc = static_cast<TRecordingContext*>(c);
    EXPECT_FALSE(rc->FRecalcProjectionMatrix);
    c->SetSize(100, 100);
    // SetSize only sets the mark; the matrix is computed again at the next read.
    EXPECT_TRUE(rc->FRecalcProjectionMatrix);
    // The angle is vertical, so m11 is the vertical scale divided by the aspect. Going from 2 to 1
    // doubles it, about 0.866 to 1.732, and a factor of two is exact in floats.
    EXPECT_EQ(c->CurrentProjectionMatrix().m11, want.m11 * 2.0f);

    // With the camera at the origin looking down -z, the centre pixel's ray
    // runs straight ahead.
    c->SetCameraMatrix(TMatrix3D::Identity());
    TPoint3D pos, dir;
    c->Pick(50, 50, TProjection::Camera, pos, dir);
    EXPECT_EQ(pos, (TPoint3D{0, 0, 0}));
    EXPECT_NEAR(dir.X, 0, 1e-6);
    EXPECT_NEAR(dir.Y, 0, 1e-6);
    EXPECT_NEAR(dir.Z, -1, 1e-6);
    // A point right of the centre leans to +x.
    c->Pick(90, 50, TProjection::Camera, pos, dir);
    // x = 90 lies 0.8 of the way from the centre to the right edge. With a half angle of 30
    // degrees the slope is 0.8 * 0.577, about 0.46, well above the bound even after normalizing.
    EXPECT_GT(dir.X, 0.1f);

    // The screen matrix maps pixel corners onto the screen plane.
    const TMatrix3D screen = c->CurrentScreenMatrix();
    const TVector3D topLeft = TVector3D{0, 0, 0, 1} * screen;
    const TVector3D bottomRight = TVector3D{100, 100, 0, 1} * screen;
    // Dividing by W gives the screen position. Pixel y grows downwards and screen y upwards, so
    // (0, 0) lands on (-1, 1) and (100, 100) on (1, -1).
    EXPECT_NEAR(topLeft.X / topLeft.W, -1.0, 1e-4);
    EXPECT_NEAR(topLeft.Y / topLeft.W, 1.0, 1e-4);
    EXPECT_NEAR(bottomRight.X / bottomRight.W, 1.0, 1e-4);
    EXPECT_NEAR(bottomRight.Y / bottomRight.W, -1.0, 1e-4);
    c->Free();
}

TEST_F(Context3D, TexturesLiveThroughTheDefaultClass) {
    {
        TTexture t;
        t.SetSize(4, 2);
        EXPECT_EQ(t.BytesPerPixel(), 4);
        t.Initialize();
        EXPECT_NE(t.Handle(), 0u);
        t.SetSize(8, 8);  // a new size releases the GPU texture
        EXPECT_EQ(t.Handle(), 0u);
        TBitmap bmp(3, 2);
        t.LoadFromBitmap(bmp);
        EXPECT_EQ(t.Width(), 3);
    }
    // The 8x8 size was never initialized and leaves no entry. 12 is one row of 3 pixels at 4
    // bytes, not the 24 bytes of the image, and the last FinalizeTexture comes from the destructor
    // at the end of the block.
    EXPECT_EQ(GCalls, (std::vector<std::string>{"InitTexture 4x2", "FinalizeTexture", "InitTexture 3x2",
                                                "UpdateTexture 12", "FinalizeTexture"}));
    std::unique_ptr<TTexture> fromBitmap(RecordingClass.DoBitmapToTexture(nullptr));
    EXPECT_EQ(fromBitmap, nullptr);
    EXPECT_EQ(PixelFormatBytes(TPixelFormat::RGBA32F), 16);
    EXPECT_STREQ(PixelFormatToString(TPixelFormat::Alpha), "Alpha");
}

TEST_F(Context3D, CopyToBitmapMapsTheBitmap) {
    TContext3D* c = TContextManager::CreateFromWindow(0, 4, 3, TMultisample::None, false);
    TBitmap bmp(4, 3);
    int changes = 0;
    bmp.OnChange = [&](TBitmap&) { ++changes; };
    c->CopyToBitmap(bmp, TRect{0, 0, 4, 3});
    // The whole copy is reported as one change, however many pixels it writes.
    EXPECT_EQ(changes, 1);
    TBitmapData data;
    ASSERT_TRUE(bmp.Map(TMapAccess::Read, data));
    // The recorded copy puts the row and column into the low byte: 0x23 is row 2, column 3.
    EXPECT_EQ(data.GetPixel(3, 2), 0xFF000023u);
    // Column 4 is one past the end and must throw, not run on into the next row.
    EXPECT_THROW(data.GetPixel(4, 0), EArgumentOutOfRangeException);
    bmp.Unmap(data);
    EXPECT_EQ(changes, 1);  // reading changes nothing

    // A rectangle beyond the context or the bitmap copies only what both
    // hold (the recording copy writes every pixel of the rectangle it gets).
    TBitmap small(2, 2);
    c->CopyToBitmap(small, TRect{-5, 1, 40, 40});
    ASSERT_TRUE(small.Map(TMapAccess::Read, data));
    // The low byte 0x11 matches the bitmap's own row 1 and column 1, although the requested
    // rectangle starts at x = -5 and y = 1.
    EXPECT_EQ(data.GetPixel(1, 1), 0xFF000011u);
    small.Unmap(data);
    TBitmap untouched(2, 2);
    // The context is 4 wide, so a rectangle starting at x = 4 shares nothing with it and the
    // bitmap keeps its zeros.
    c->CopyToBitmap(untouched, TRect{4, 0, 9, 3});
    ASSERT_TRUE(untouched.Map(TMapAccess::Read, data));
    EXPECT_EQ(data.GetPixel(0, 0), 0u);
    untouched.Unmap(data);
    c->Free();
}

TEST(Bitmap, SavesAndLoadsBmpAndPng) {
    TBitmap bmp(3, 2);
    TBitmapData data;
    ASSERT_TRUE(bmp.Map(TMapAccess::Write, data));
    data.SetPixel(0, 0, 0xFFFF0000u);
    // Half-transparent with full blue, so a format that lost alpha or scaled the colour by it
    // would show up after loading.
    data.SetPixel(2, 1, 0x800000FFu);
    data.SetPixel(1, 1, 0xFF00FF00u);
    bmp.Unmap(data);
    const auto dir = std::filesystem::temp_directory_path();
    for (const char* name : {"h_gl_bitmap_test.png", "h_gl_bitmap_test.bmp"}) {
        const std::string file = (dir / name).string();
        bmp.SaveToFile(file);
        TBitmap back;
        back.LoadFromFile(file);
        ASSERT_EQ(back.Width(), 3) << name;
        ASSERT_EQ(back.Height(), 2);
        ASSERT_TRUE(back.Map(TMapAccess::Read, data));
        EXPECT_EQ(data.GetPixel(0, 0), 0xFFFF0000u) << name;
        EXPECT_EQ(data.GetPixel(1, 1), 0xFF00FF00u) << name;
        EXPECT_EQ(data.GetPixel(2, 1), 0x800000FFu) << name;
        // This pixel was never set, so it checks that a new bitmap starts at zero and that full
        // transparency survives both formats.
        EXPECT_EQ(data.GetPixel(1, 0), 0x00000000u) << name;
        back.Unmap(data);
        std::filesystem::remove(file);
    }
    const std::string junk = (dir / "h_gl_bitmap_junk.png").string();
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // load.
    std::ofstream(junk) << "not an image";
    TBitmap other;
    // A file that opens but cannot be decoded gives EReadError, whereas a missing file or a
    // directory gives EFOpenError.
    EXPECT_THROW(other.LoadFromFile(junk), EReadError);
    std::filesystem::remove(junk);
    EXPECT_THROW(other.LoadFromFile((dir / "h_gl_missing.png").string()), EFOpenError);
    EXPECT_THROW(other.LoadFromFile(dir.string()), EFOpenError);
    // The failed loads have left this bitmap without a size, and an empty bitmap cannot be saved.
    EXPECT_THROW(other.SaveToFile((dir / "empty.png").string()), EInvalidOperation);
    EXPECT_THROW(other.SetSize(-1, 2), EArgumentOutOfRangeException);
    // Resizing keeps the overlapping pixels.
    bmp.SetSize(2, 3);
    ASSERT_TRUE(bmp.Map(TMapAccess::Read, data));
    EXPECT_EQ(data.GetPixel(0, 0), 0xFFFF0000u);
    // The copy has to go row by row: pixel (1, 1) moves from index 4 at width 3 to index 3 at
    // width 2, while the added row 2 is zero.
    EXPECT_EQ(data.GetPixel(1, 1), 0xFF00FF00u);
    EXPECT_EQ(data.GetPixel(1, 2), 0u);
    bmp.Unmap(data);
}

}  // namespace
