// The engine's image filters: registry, matrix routines, output sizes and the
// page-turn geometry without GL; the passes on the real context.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/graphics/Bitmap.h"
#include "framework/graphics/Filters.h"
#include "framework/graphics/Shaders.h"
#include "lib/context/ContextFixture.h"
#include "lib/materials/MaterialsSupport.h"
#include "lib/materials/Tavolin.Filters.h"

using namespace Tavolin;
using Fw::TPointF;

namespace {

// Checks the image filters in two steps: first what can be computed without a graphics context,
// then the pixels that real passes give. The registry test rebuilds the set of filters and
// compares it with the expected names; the value, matrix, size and page-turn tests set inputs and
// compare the numbers that come back. The GL tests share a fixture; a test hands its picture to a
// filter with SetInput, calls Apply and then reads Output, in that order. The last test walks the
// registry itself, so a filter added there is drawn and checked too.
void ExpectNear(const TPointF& A, const TPointF& B, float ATolerance = 1e-5f) {
    EXPECT_NEAR(A.X, B.X, ATolerance);
    EXPECT_NEAR(A.Y, B.Y, ATolerance);
}

}  // namespace

TEST(Filters, RegistryHoldsTheEightEngineFiltersByCategory) {
    // A stray category goes in first, so that the empty answer for it further down shows that
    // registering again drops what was there and doesn't merely add to it.
    Fw::TFilterManager::RegisterFilter("Old", Fw::FilterClassOf<TTavolinCropFilter>());
    TFilterManagerHack::ReregisterFilters();
    // Vectors compare element by element, so the order counts here as well as the names.
    EXPECT_EQ(Fw::TFilterManager::Categories(), (std::vector<std::string>{"Geometry", "Blur", "Style", "Transition"}));
    EXPECT_EQ(Fw::TFilterManager::FiltersOf("Geometry"),
              (std::vector<std::string>{"AffineTransform", "PerspectiveTransform", "Crop"}));
    EXPECT_EQ(Fw::TFilterManager::FiltersOf("Blur"), (std::vector<std::string>{"GaussianBlur"}));
    EXPECT_EQ(Fw::TFilterManager::FiltersOf("Style"),
              (std::vector<std::string>{"GlowFilter", "InnerGlowFilter", "ReflectionFilter"}));
    EXPECT_EQ(Fw::TFilterManager::FiltersOf("Transition"), (std::vector<std::string>{"SwipeTransition"}));
    EXPECT_TRUE(Fw::TFilterManager::FiltersOf("Old").empty());

    const Fw::TFilterRec swipe = TTavolinSwipeFilter::FilterAttr();
    EXPECT_EQ(swipe.Desc, "A swipe transition effect.");
    // Ends the test on a wrong count, as the lines below index the list up to 3.
    ASSERT_EQ(swipe.Values.size(), 5u);
    EXPECT_EQ(swipe.Values[0].Desc, "The point of coursor");
    EXPECT_EQ(swipe.Values[3].Desc, "Target desription");
    EXPECT_EQ(TTavolinReflectionFilter::FilterAttr().Desc, "An reflection effect.");

    // A filter made by name starts with its registered defaults. The colour holds alpha, red,
    // green and blue from the top byte down, so this one is opaque. An unknown name gives null and
    // no exception, which a caller has to test for.
    auto glow = Fw::TFilterManager::FilterByName("GlowFilter");
    ASSERT_NE(glow, nullptr);
    EXPECT_EQ(glow->ValueAsColor("Color"), 0xFFFFD700u);
    EXPECT_FLOAT_EQ(glow->ValueAsFloat("BlurAmount"), 0.7f);
    EXPECT_EQ(glow->PassCount(), 2);
    EXPECT_EQ(Fw::TFilterManager::FilterByName("Emboss"), nullptr);
}

TEST(Filters, ValuesKeepToTheirRanges) {
    TTavolinAffineFilter affine;
    // Numbers out of range are clamped, not refused: 10 becomes the upper limit 4. NaN compares
    // false with both limits and still has to end at one of them, here the lower.
    affine.SetValueAsFloat("Scale", 10.0f);
    EXPECT_EQ(affine.ValueAsFloat("Scale"), 4.0f);
    affine.SetValueAsFloat("Rotation", std::nanf(""));
    EXPECT_EQ(affine.ValueAsFloat("Rotation"), -180.0f);
    // Points are clamped one coordinate at a time: -5 rises to 0 and 70000 falls to 65535. Reading
    // a value as the wrong type or naming an unknown one does throw.
    affine.SetValueAsPoint("Center", {-5.0f, 70000.0f});
    ExpectNear(affine.ValueAsPoint("Center"), {0.0f, 65535.0f});
    EXPECT_THROW(affine.ValueAsFloat("Center"), Fw::EArgumentException);
    EXPECT_THROW(affine.SetValueAsFloat("Nothing", 1.0f), Fw::EArgumentException);
}

TEST(Filters, MatrixRoutines) {
    // Rotations compose by adding angles.
    const TAffineMatrix r = MatrixMultiply(TAffineMatrix::Rotation(0.3f), TAffineMatrix::Rotation(0.5f));
    const TAffineMatrix expected = TAffineMatrix::Rotation(0.8f);
    EXPECT_NEAR(r.m11, expected.m11, 1e-6f);
    EXPECT_NEAR(r.m12, expected.m12, 1e-6f);
    EXPECT_NEAR(r.m21, expected.m21, 1e-6f);

    // The square-to-quad matrix takes the unit corners to the quad's.
    const TPointF q[4] = {{0.1f, 0.2f}, {0.9f, 0.1f}, {1.1f, 0.8f}, {0.05f, 0.95f}};
    // The corners go round the square: (0, 0), (1, 0), (1, 1), (0, 1). Swapping the last two would
    // describe a crossed quad and another matrix.
    const TAffineMatrix m = SquareToQuad(q[0], q[1], q[2], q[3]);
    ExpectNear(MatrixTransformPoint(m, {0, 0}), q[0]);
    ExpectNear(MatrixTransformPoint(m, {1, 0}), q[1]);
    ExpectNear(MatrixTransformPoint(m, {1, 1}), q[2]);
    ExpectNear(MatrixTransformPoint(m, {0, 1}), q[3]);
    // Its inverse takes them back (the point transform takes m33 as 1).
    const TAffineMatrix inverse = MatrixInverse(m);
    // Scaling a projective matrix moves no mapped point, but it brings the last element to 1 as
    // the point transform expects. The tolerance is ten times wider because the rounding of both
    // routines adds up.
    ExpectNear(MatrixTransformPoint(MatrixScale(inverse, 1.0f / inverse.m33), q[2]), {1, 1}, 1e-4f);

    // The last three corners on one line: no matrix.
    EXPECT_EQ(SquareToQuad({0, 0}, {1, 0}, {2, 0}, {3, 0}), (TAffineMatrix{0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // A singular matrix inverts to the identity.
    EXPECT_EQ(MatrixInverse(TAffineMatrix::Scaling(0.0f, 1.0f)), TAffineMatrix::Identity());
    EXPECT_FLOAT_EQ(MatrixDeterminant(TAffineMatrix::Scaling(2.0f, 3.0f)), 6.0f);
}

TEST(Filters, OutputSizes) {
    TTavolinAffineFilter affine;
    EXPECT_EQ(affine.OutputSize(300, 300), (Fw::TPoint{300, 300}));
    // Center is the middle of a 200 x 100 picture, and a quarter turn about it swaps the sides.
    affine.SetValueAsPoint("Center", {100, 50});
    affine.SetValueAsFloat("Rotation", 90);
    EXPECT_EQ(affine.OutputSize(200, 100), (Fw::TPoint{100, 200}));
    // The turn is taken back first so that the scale acts alone: half of 200 x 100 is 100 x 50.
    affine.SetValueAsFloat("Rotation", 0);
    affine.SetValueAsFloat("Scale", 0.5f);
    EXPECT_EQ(affine.OutputSize(200, 100), (Fw::TPoint{100, 50}));

    TTavolinCropFilter crop;
    crop.SetValueAsPoint("LeftTop", {10, 10});
    crop.SetValueAsPoint("RightBottom", {110, 60});
    EXPECT_EQ(crop.OutputSize(400, 400), (Fw::TPoint{100, 50}));
    // Halves round to the even neighbour.
    crop.SetValueAsPoint("RightBottom", {110.5f, 61.5f});
    // Both sides are ties: 110.5 - 10 = 100.5 goes down to 100, and 61.5 - 10 = 51.5 goes up to
    // 52. Rounding halves upwards would give 101 for the first.
    EXPECT_EQ(crop.OutputSize(400, 400), (Fw::TPoint{100, 52}));
    // Corners the wrong way round give an empty picture, never a negative size.
    crop.SetValueAsPoint("RightBottom", {5, 5});
    EXPECT_EQ(crop.OutputSize(400, 400), (Fw::TPoint{0, 0}));

    // The identity quad keeps the size; a quad shrunk to a line gives no picture.
    TTavolinPerspectiveFilter perspective;
    // Three corners are set; the top left one stays at its default, which has to be the origin for
    // the quad to cover the whole 200 x 100 picture.
    perspective.SetValueAsPoint("TopRight", {200, 0});
    perspective.SetValueAsPoint("BottomRight", {200, 100});
    perspective.SetValueAsPoint("BottomLeft", {0, 100});
    EXPECT_EQ(perspective.OutputSize(200, 100), (Fw::TPoint{200, 100}));
    // Both bottom corners move onto the top edge, which leaves the quad a width but no height.
    perspective.SetValueAsPoint("BottomRight", {200, 0});
    perspective.SetValueAsPoint("BottomLeft", {0, 0});
    const Fw::TPoint flat = perspective.OutputSize(200, 100);
    EXPECT_EQ(flat.Y, 0);
    // The width of a flat quad isn't tied to a number here; it just has to stay within the largest
    // side a filter may produce.
    EXPECT_LE(flat.X, Fw::TFilter::MaxOutputSide);
}

TEST(Filters, SwipeGeometry) {
    TTavolinSwipeFilter swipe;
    // Mouse at (60, 20) on a 100 x 50 page, corner top right.
    swipe.SetValueAsPoint("MousePoint", {60, 20});
    swipe.SetValueAsPoint("CornerPoint", {90, 5});
    swipe.SetValueAsFloat("Deep", 10);
    // The size call is also what computes the page-turn geometry. The getters below read its
    // results, so it has to come after the values are set and before the first getter.
    ASSERT_EQ(swipe.OutputSize(100, 50), (Fw::TPoint{100, 50}));
    // A1 snaps to (100, 0); M = (80, 10); D = (-20, 10); s = 2; c = -150.
    ExpectNear(swipe.APoint(), {0.6f, 0.4f});
    ExpectNear(swipe.A1Point(), {1.0f, 0.0f});
    // M lies halfway between mouse and corner, and the fold runs through it at right angles to D:
    // y = 2x - 150. The right edge x = 100 gives y = 50, the point B; the top edge y = 0 gives x =
    // 75, the point C. Results are shares of the page sides, hence 75 / 100.
    ExpectNear(swipe.BPoint(), {1.0f, 50.0f / 50.0f});
    ExpectNear(swipe.CPoint(), {0.75f, 0.0f});
    // In shares of the sides, 50v = 2 * 100u - 150 becomes v = 4u - 3: the slope is multiplied by
    // width / height and the offset divided by the height.
    ExpectNear(swipe.LineAB(), {4.0f, -3.0f});
    // M2 = M + 10 D / |D|, c2 = M2.y - 2 M2.x.
    const float len = std::sqrt(500.0f);
    // |D| = sqrt(400 + 100), about 22.36, so M2 is near (71.06, 14.47): the fold line shifted 10
    // pixels towards the mouse. Its offset is 14.47 - 142.11 = -127.64 pixels, or -2.553 in shares
    // of the height.
    const TPointF m2{80 - 200 / len, 10 + 100 / len};
    ExpectNear(swipe.LineAB1(), {4.0f, (m2.Y - 2 * m2.X) / 50.0f}, 1e-4f);
    // K keeps the slope in pixels, so it is 2 and not the 4 of LineAB. Length is Deep over the
    // page width, 10 / 100.
    EXPECT_FLOAT_EQ(swipe.K(), 2.0f);
    EXPECT_FLOAT_EQ(swipe.Length(), 0.1f);

    // An empty page keeps the geometry computed before.
    swipe.OutputSize(0, 50);
    ExpectNear(swipe.CPoint(), {0.75f, 0.0f});
}

// ---------------------------------------------------------------------------
// On the GPU

namespace {

class FiltersGL : public TavolinTest::ContextTest {
protected:
    // A picture with a distinct colour per pixel position (opaque).
    static void Pattern(Fw::TBitmap& ABitmap, int AWidth, int AHeight) {
        // 5 and 3 are odd, so x * 5 and y * 3 modulo 256 repeat after 256 steps and no sooner. Up
        // to that side length red identifies the column and green the row, which makes a shifted
        // or mirrored result show.
        ABitmap.SetSize(AWidth, AHeight);
        Fw::TBitmapData data;
        // A failed ASSERT in a helper leaves the helper alone; the calling test runs on, already
        // marked as failed.
        ASSERT_TRUE(ABitmap.Map(Fw::TMapAccess::Write, data));
        for (int y = 0; y < AHeight; ++y)
            for (int x = 0; x < AWidth; ++x)
                data.SetPixel(x, y,
                                 0xFF000000u | static_cast<std::uint32_t>((x * 5) & 0xFF) << 16 |
                                     static_cast<std::uint32_t>((y * 3) & 0xFF) << 8 |
                                     static_cast<std::uint32_t>((x + y) & 0xFF));
        ABitmap.Unmap(data);
    }

    static bool Near(Fw::TAlphaColor A, Fw::TAlphaColor B, int ATolerance) {
        // The four bytes are compared one by one, since a difference of 1 in alpha would be huge
        // in the packed number. The casts to int come before the subtraction, as 3 - 4 would wrap
        // round in unsigned arithmetic.
        for (int shift = 0; shift < 32; shift += 8)
            if (std::abs(static_cast<int>((A >> shift) & 0xFF) - static_cast<int>((B >> shift) & 0xFF)) > ATolerance)
                return false;
        return true;
    }
};

}  // namespace

TEST_F(FiltersGL, AffineAtItsDefaultsReproducesThePicture) {
    Fw::TBitmap input;
    Pattern(input, 200, 200);
    TTavolinAffineFilter affine;
    affine.SetValueAsPoint("Center", {100, 100});
    affine.SetInput(&input);
    affine.Apply();
    const Fw::TBitmap& out = *affine.Output();
    ASSERT_EQ(out.Width(), 200);
    ASSERT_EQ(out.Height(), 200);
    // Counts wrong pixels so that just the first four are printed; one report is enough to fail
    // the test, and 40000 would bury the log.
    int bad = 0;
    for (int i = 0; i < 200 * 200; ++i)
        if (!Near(out.Bits()[i], input.Bits()[i], 1) && ++bad < 5)
            ADD_FAILURE() << i % 200 << "," << i / 200 << " " << std::hex << out.Bits()[i] << " " << input.Bits()[i];
}

TEST_F(FiltersGL, CropTakesTheRectangleFromTheTopLeft) {
    Fw::TBitmap input;
    Pattern(input, 200, 100);
    TTavolinCropFilter crop;
    crop.SetValueAsPoint("LeftTop", {10, 20});
    // The right and bottom edges are exclusive: columns 10 to 109 and rows 20 to 69 remain.
    crop.SetValueAsPoint("RightBottom", {110, 70});
    crop.SetInput(&input);
    crop.Apply();
    const Fw::TBitmap& out = *crop.Output();
    ASSERT_EQ(out.Width(), 100);
    ASSERT_EQ(out.Height(), 50);
    // The four corners and the middle are compared with the input moved by (10, 20): output (99,
    // 49) comes from input (109, 69). The row strides differ, 100 in the output and 200 in the
    // input.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{99, 0}, std::pair{50, 25}, std::pair{0, 49}, std::pair{99, 49}})
        EXPECT_TRUE(Near(out.Bits()[y * 100 + x], input.Bits()[(y + 20) * 200 + x + 10], 1))
            << x << "," << y << " " << std::hex << out.Bits()[y * 100 + x];
}

TEST_F(FiltersGL, GaussianBlurSpreadsALineByItsWeights) {
    // A white vertical line one pixel wide on transparent black.
    Fw::TBitmap input(64, 8);
    input.Clear(0x00000000u);
    Fw::TBitmapData data;
    ASSERT_TRUE(input.Map(Fw::TMapAccess::Write, data));
    for (int y = 0; y < 8; ++y) data.SetPixel(32, y, 0xFFFFFFFFu);
    input.Unmap(data);
    TTavolinGaussianBlurFilter blur;
    blur.SetInput(&input);
    blur.Apply();
    const Fw::TBitmap& out = *blur.Output();
    ASSERT_EQ(out.Width(), 64);
    // The first pass samples k / width to the right of each pixel, so the
    // pixel k to the left of the line receives weight k; the vertical pass
    // keeps a constant column (its weights sum to 1).
    const double weights[19] = {0.03887254, 0.0431734808, 0.0473619401, 0.051319249, 0.0549249202,
                                0.058062654, 0.0606265292, 0.0625268966, 0.0636955872, 0.03887254,
                                0.0636955872, 0.0625268966, 0.0606265292, 0.058062654, 0.0549249202,
                                0.051319249, 0.0473619401, 0.0431734808, 0.03887254};
    // The offsets run from -8 to 10 and so aren't centred on the pixel; index k + 8 covers the
    // table from 0 to 18. For k = 0, column 32 expects 0.0637 * 255, about 16. The columns read,
    // 22 to 40, stay clear of the picture's sides.
    for (int k = -8; k <= 10; ++k) {
        const int x = 32 - k;
        const int alpha = static_cast<int>(out.Bits()[4 * 64 + x] >> 24);
        EXPECT_NEAR(alpha, weights[k + 8] * 255.0, 2.0) << "k " << k;
    }
    // Column 5 lies 27 to the left of the line, beyond the largest offset of 10, so it must be
    // exactly zero.
    EXPECT_EQ(out.Bits()[4 * 64 + 5] >> 24, 0u);
}

TEST_F(FiltersGL, ReflectionMirrorsAndFades) {
    Fw::TBitmap input;
    Pattern(input, 32, 32);
    TTavolinReflectionFilter reflection;
    reflection.SetInput(&input);
    reflection.Apply();
    const Fw::TBitmap& out = *reflection.Output();
    // The top row shows the bottom row at nearly full strength; from half the
    // height down nothing remains.
    const Fw::TAlphaColor top = out.Bits()[5];
    const Fw::TAlphaColor source = input.Bits()[31 * 32 + 5];
    // The centre of the top row is at 0.5 / 32 of the height, and the fade reaches zero at 0.5,
    // which leaves 1 - 1 / 32 or about 247 of 255. The colour is scaled by the same factor as
    // alpha.
    EXPECT_NEAR(static_cast<double>(top >> 24), 255.0 * (1.0 - 0.5 / 32.0 / 0.5), 2.0);
    EXPECT_NEAR(static_cast<double>((top >> 16) & 0xFF), ((source >> 16) & 0xFF) * (1.0 - 1.0 / 32.0), 2.0);
    // Row 20 is past half the height, where colour has to vanish along with alpha.
    EXPECT_EQ(out.Bits()[20 * 32 + 5], 0u);
}

TEST_F(FiltersGL, EveryFilterRunsOnTheDriverAndPassesTheFrontEnd) {
    // Sets up the known set of filters, so the result doesn't depend on which tests ran before.
    TFilterManagerHack::ReregisterFilters();
    Fw::TBitmap input;
    Pattern(input, 48, 32);
    Fw::TBitmap target(48, 32), back(48, 32);
    target.Clear(0xFF0000FFu);
    back.Clear(0xFF00FF00u);
    for (const std::string& category : Fw::TFilterManager::Categories())
        for (const std::string& name : Fw::TFilterManager::FiltersOf(category)) {
            auto filter = Fw::TFilterManager::FilterByName(name);
            ASSERT_NE(filter, nullptr);
            // The transition needs two more pictures and two points besides its input; the corner
            // given is the bottom right of the 48 x 32 page.
            if (name == "SwipeTransition") {
                filter->SetValueAsBitmap("Target", &target);
                filter->SetValueAsBitmap("Back", &back);
                filter->SetValueAsPoint("MousePoint", {30, 20});
                filter->SetValueAsPoint("CornerPoint", {48, 32});
            }
            filter->SetInput(&input);
            EXPECT_NO_THROW(filter->Apply()) << name;
            const std::string vertex(Fw::TFilter::FilterVertexShader()->Sources()[0].Code.begin(),
                                     Fw::TFilter::FilterVertexShader()->Sources()[0].Code.end());
            for (Fw::TContextShader* shader : filter->Shaders()) {
                const std::string pixel(shader->Sources()[0].Code.begin(), shader->Sources()[0].Code.end());
                // Option -l links the two stages, so a mismatch between the shared vertex shader's
                // outputs and the pixel shader's inputs fails here as well as a syntax error.
                const TavolinTest::TToolResult result = TavolinTest::RunGlslang("-l", vertex, pixel);
                EXPECT_EQ(result.ExitCode, 0) << shader->Name() << "\n" << result.Output;
            }
        }
}
