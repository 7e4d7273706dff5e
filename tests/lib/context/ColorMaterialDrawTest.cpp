#include <gtest/gtest.h>

#include <cmath>

#include "framework/graphics/Material.h"
#include "lib/context/ContextFixture.h"

// The framework's one-colour helper draws (its colour material and its GLSL
// stages) on the real context.

namespace {

using namespace Tavolin;
using namespace TavolinTest;

class ColorMaterialDraw : public ContextTest {};

TEST_F(ColorMaterialDraw, FillCubeCoversItsBoxInTheColourAtTheDrawsOpacity) {
    constexpr int W = 16, H = 16;
    TContextPtr context = MakeContext(W, H);
    ASSERT_TRUE(context->BeginSceneRendering());
    // Transparent black: the written alpha is the colour's times the opacity
    // whether or not the target blends.
    context->Clear({Fw::TClearTarget::Color, Fw::TClearTarget::Depth}, 0x00000000, 1.0f, 0);
    context->SetProjectionMatrix(Fw::TMatrix3D::Identity());
    context->SetCameraMatrix(Fw::TMatrix3D::Identity());
    // Moved right by a quarter of the target: the model matrix reaches the shader.
    context->SetMatrix(Fw::TMatrix3D::CreateTranslation({0.5f, 0, 0}));
    // One face of the cube covers the box: the one facing away is culled and
    // the four side faces are edge-on.
    context->SetContextState(Fw::TContextState::csFrontFace);
    context->SetContextState(Fw::TContextState::csZTestOff);
    context->FillCube({0, 0, 0}, {1, 1, 1}, 0.5f, 0xFFFF0000);
    context->SetContextState(Fw::TContextState::csAllFace);  // culling off again for the next test
    context->EndSceneRendering();

    const std::vector<std::uint8_t> pixels = ReadPixels(*context);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float nx = (x + 0.5f) / W * 2 - 1, ny = 1 - (y + 0.5f) / H * 2;
            const bool inside = nx > 0.0f && nx < 1.0f && std::fabs(ny) < 0.5f;
            const std::uint32_t p = Pixel(pixels, W, x, y);
            if (inside) {
                EXPECT_EQ(p & 0x00FFFFFFu, 0x00FF0000u) << "pixel " << x << "," << y;
                EXPECT_NEAR(static_cast<int>(p >> 24), 128, 1) << "pixel " << x << "," << y;
            } else {
                EXPECT_EQ(p, 0u) << "pixel " << x << "," << y;
            }
        }
}

}  // namespace
