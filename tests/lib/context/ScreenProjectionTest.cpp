#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "lib/context/ContextFixture.h"

// The 2D scene's matrix on the real context, and screen points of world
// points against the pick ray.

namespace {

using namespace Tavolin;
using namespace TavolinTest;

class ScreenProjection : public ContextTest {};

TEST_F(ScreenProjection, QuadGivenInPixelsUnderThe2DSceneCoversExactlyThosePixels) {
    constexpr int W = 32, H = 24;
    TContextPtr context = MakeContext(W, H);
    ASSERT_TRUE(context->BeginSceneRendering());
    context->Clear({Fw::TClearTarget::Color, Fw::TClearTarget::Depth}, 0x00000000, 1.0f, 0);
    // A camera and projection that would move anything drawn in 3D: the 2D
    // scene ignores them.
    context->SetCameraMatrix(Fw::TMatrix3D::CreateTranslation({3.0f, -2.0f, -10.0f}));
    context->SetContextState(Fw::TContextState::cs2DScene);
    context->SetContextState(Fw::TContextState::csZTestOff);
    context->SetContextState(Fw::TContextState::csAllFace);
    // Pixels 4..15 across and 6..9 down, in the z = 0 plane.
    auto vs = MakeShader("screen2d", Fw::TContextShaderKind::VertexShader, ColorVertexCode,
                         {Var("MVP", Fw::TContextShaderVariableKind::Matrix, 4)});
    auto ps = MakeShader("screen2d", Fw::TContextShaderKind::PixelShader, ColorPixelCode);
    TTestMaterial material(vs, ps);
    const Fw::TVertexBuffer vb = ColoredVertices({{{4, 6, 0}, 0xFF00C000u}, {{16, 6, 0}, 0xFF00C000u},
                                                  {{16, 10, 0}, 0xFF00C000u}, {{4, 10, 0}, 0xFF00C000u}});
    const Fw::TIndexBuffer ib = Indices({0, 1, 2, 0, 2, 3});
    context->SetMatrix(Fw::TMatrix3D::Identity());
    context->ApplyMaterial(&material);
    context->DrawTriangles(vb, ib, nullptr, 1.0f);
    context->ResetMaterial(&material);
    context->SetContextState(Fw::TContextState::cs3DScene);
    context->SetContextState(Fw::TContextState::csZTestOn);
    context->EndSceneRendering();

    const std::vector<std::uint8_t> pixels = ReadPixels(*context);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool inside = x >= 4 && x <= 15 && y >= 6 && y <= 9;
            EXPECT_EQ(Pixel(pixels, W, x, y), inside ? 0xFF00C000u : 0u) << "pixel " << x << "," << y;
        }
}

// At 200 x 100 the ray of the 2D scene once swung off: its far point was
// taken on the far plane, 10^5 times as deep as the near one.
TEST_F(ScreenProjection, WorldToScreenOfPointsOnPickRaysGivesTheirPixels) {
    for (const auto& [w, h] : {std::pair{64, 48}, std::pair{200, 100}}) {
        TContextPtr context = MakeContext(w, h);
        context->SetCameraMatrix(Fw::TMatrix3D::CreateRotationY(0.3f) *
                                 Fw::TMatrix3D::CreateTranslation({1.0f, -2.0f, -12.0f}));
        const float points[][2] = {{0.5f, 0.5f}, {w / 2.0f, h / 2.0f},
                                   {w - 0.5f, 1.25f}, {10.0f, h - 8.0f}};
        for (Fw::TProjection projection : {Fw::TProjection::Camera, Fw::TProjection::Screen}) {
            for (const auto& p : points) {
                Fw::TPoint3D pos, dir;
                context->Pick(p[0], p[1], projection, pos, dir);
                for (float t : {1.0f, 5.0f, 20.0f}) {
                    const Fw::TPoint3D world = pos + dir * t;
                    const Fw::TPoint3D screen = context->WorldToScreen(projection, world);
                    EXPECT_NEAR(screen.X, p[0], 2e-2f) << int(projection) << " t " << t;
                    EXPECT_NEAR(screen.Y, p[1], 2e-2f) << int(projection) << " t " << t;
                }
            }
        }
    }
}

}  // namespace
