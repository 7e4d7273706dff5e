// Known answers of the generated fragment stage on the driver: the unlit
// merge of the material colours, each tone map against its formula computed
// here, linear fog at its start and end (and with end equal to start), and
// the translucency cut below an alpha of 0.003.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

#include "lib/materials/DrawSupport.h"

namespace {

using namespace Tavolin;
using namespace TavolinTest;

using TRGB = std::array<double, 3>;

// Draws with generated shader stages and compares the centre pixel with colours worked out on the
// CPU. A test builds stages with the wanted defines, fills a uniform record through Data, draws,
// and passes the pixel with the expected channels to ExpectColour. The expected values repeat the
// shader's arithmetic in double precision, so a change to a formula in the generated text has to
// be matched here.
TStages Unlit(std::vector<std::string> AFragment = {}) {
    return MakeStages({"unlit", {"CLIPPINGPLANE"}, std::move(AFragment), {}, {}});
}

// The expected byte of a channel value the frame buffer clamps to 0..1.
int Byte(double AValue) { return static_cast<int>(std::lround(std::clamp(AValue, 0.0, 1.0) * 255.0)); }

// Red, green and blue sit in bits 16, 8 and 0; alpha isn't compared. One step of tolerance absorbs
// the difference between the driver's rounding and that of Byte.
void ExpectColour(std::uint32_t APixel, const TRGB& AExpected, const std::string& AWhat) {
    EXPECT_NEAR((APixel >> 16) & 0xFF, Byte(AExpected[0]), 1) << AWhat << " red";
    EXPECT_NEAR((APixel >> 8) & 0xFF, Byte(AExpected[1]), 1) << AWhat << " green";
    EXPECT_NEAR(APixel & 0xFF, Byte(AExpected[2]), 1) << AWhat << " blue";
}

class KnownAnswers : public GeneratedDrawTest {
protected:
    // Starts from the identity record and replaces just the four colours of material 0, so a test
    // states what it varies and leaves the rest alone.
    TTavolinShaderData Data(Fw::TAlphaColorF AEmissive, Fw::TAlphaColorF AAmbient, Fw::TAlphaColorF ADiffuse,
                            Fw::TAlphaColorF ASpecular) {
        TTavolinShaderData d = IdentityShaderData();
        d.Material[0].Emissive = AEmissive;
        d.Material[0].Ambient = AAmbient;
        d.Material[0].Diffuse = ADiffuse;
        d.Material[0].Specular = ASpecular;
        return d;
    }
};

TEST_F(KnownAnswers, UnlitMergeSumsTheMaterialColoursTimesTheBaseColour) {
    const Fw::TAlphaColorF e{0.2f, 0.1f, 0.0f, 0.5f}, a{0.1f, 0.1f, 0.1f, 1}, d{0.5f, 0.25f, 0.6f, 1},
        s{0.05f, 0.1f, 0.0f, 1};
    TTavolinShaderData data = Data(e, a, d, s);
    data.Brightness = 0.8f;
    // Emissive is weighted by its own alpha, and diffuse counts twice, in the sum and as the base
    // colour. Blue: (0 + 0.1 + 0.6 + 0) * 0.6 * 0.8 = 0.336, byte 86.
    const TRGB expected = {(e.R * e.A + a.R + d.R + s.R) * d.R * 0.8, (e.G * e.A + a.G + d.G + s.G) * d.G * 0.8,
                           (e.B * e.A + a.B + d.B + s.B) * d.B * 0.8};
    ExpectColour(Centre(Draw(Unlit(), data)), expected, "merge");
}

TEST_F(KnownAnswers, EachToneMapMatchesItsFormula) {
    const Fw::TAlphaColorF diffuse{0.8f, 0.5f, 0.2f, 1};
    const double exposure = 1.3;
    // Goes through the float 2.2f, as the shader's constant has single precision too.
    const double invGamma = 1.0 / static_cast<double>(2.2f);
    // The merge of a diffuse-only material gives the diffuse colour squared.
    const TRGB c = {0.64, 0.25, 0.04};
    // Takes the colour by value, so c and ce stay unchanged for the later cases.
    auto each = [](TRGB v, const std::function<double(double)>& f) {
        for (double& x : v) x = f(x);
        return v;
    };
    auto gamma = [&](TRGB v) { return each(v, [&](double x) { return std::pow(x, invGamma); }); };
    // Matrix, rational curve, second matrix, then the clamp. The channels mix, so it can't be
    // written as a function of one channel like most of the others.
    auto hill = [&](TRGB x) {
        const double in[3][3] = {{0.59719, 0.35458, 0.04823}, {0.07600, 0.90834, 0.01566}, {0.02840, 0.13383, 0.83777}};
        const double out[3][3] = {
            {1.60475, -0.53108, -0.07367}, {-0.10208, 1.10813, -0.00605}, {-0.00327, -0.07276, 1.07602}};
        TRGB v{}, w{};
        for (int r = 0; r < 3; ++r) v[r] = in[r][0] * x[0] + in[r][1] * x[1] + in[r][2] * x[2];
        v = each(v, [](double t) { return (t * (t + 0.0245786) - 0.000090537) / (t * (0.983729 * t + 0.4329510) + 0.238081); });
        for (int r = 0; r < 3; ++r) w[r] = out[r][0] * v[0] + out[r][1] * v[1] + out[r][2] * v[2];
        return each(w, [](double t) { return std::clamp(t, 0.0, 1.0); });
    };
    // Maps the brightness and scales the three channels by mapped / l, which keeps their ratios; l
    // must not be zero. With the white point, l = 2 gives 2 * 1.5 / 3 = 1.
    auto luma = [&](TRGB x, bool whitePoint) {
        const double l = 0.2126 * x[0] + 0.7152 * x[1] + 0.0722 * x[2];
        const double mapped = whitePoint ? l * (1.0 + l / 4.0) / (1.0 + l) : l / (1.0 + l);
        return gamma(each(x, [&](double t) { return t * mapped / l; }));
    };
    // Subtracting E / F makes the curve zero at x = 0. The caller divides by the value at 11.2, so
    // that input becomes 1.
    auto uncharted = [](double x) {
        const double A = 0.15, B = 0.50, C = 0.10, D = 0.20, E = 0.02, F = 0.30;
        return ((x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F)) - E / F;
    };
    const TRGB ce = each(c, [&](double x) { return x * exposure; });
    const std::pair<const char*, TRGB> cases[] = {
        {"TONEMAP_EXPOSURE", ce},
        {"TONEMAP_ACES_NARKOWICZ",
         each(ce, [](double x) { return std::clamp(x * (2.51 * x + 0.03) / (x * (2.43 * x + 0.59) + 0.14), 0.0, 1.0); })},
        {"TONEMAP_ACES_HILL", hill(ce)},
        {"TONEMAP_ACES_HILL_EXPOSURE_BOOST", hill(each(ce, [](double x) { return x / 0.6; }))},
        {"TONEMAP_REINHARD", gamma(each(c, [&](double x) {
             // Exposure enters here as 1.3 * 1.5 = 1.95, which is why this case starts from c and
             // not from ce. Red before gamma: 0.64 * 1.95 / (1 + 0.64 / 1.95), about 0.94.
             const double e = exposure * 1.5;
             return x * e / (1.0 + x / e);
         }))},
        {"TONEMAP_LUMABASED_REINHARD", luma(ce, false)},
        {"TONEMAP_WP_LUMABASED_REINHARD", luma(ce, true)},
        {"TONEMAP_ROMBINDAHOUSE", gamma(each(ce, [](double x) { return std::exp(-1.0 / (2.72 * x + 0.15)); }))},
        {"TONEMAP_FILMIC", each(ce, [](double x) {
             // Inputs up to 0.004 become black; max keeps the curve away from negative numbers. No
             // gamma step follows.
             x = std::max(0.0, x - 0.004);
             return x * (6.2 * x + 0.5) / (x * (6.2 * x + 1.7) + 0.06);
         })},
        {"TONEMAP_UNCHARTED2",
         gamma(each(c, [&](double x) { return uncharted(x * 2.0 * exposure) / uncharted(11.2); }))},
    };
    for (const auto& [define, expected] : cases) {
        TTavolinShaderData data = Data({0, 0, 0, 1}, {0, 0, 0, 1}, diffuse, {0, 0, 0, 1});
        data.Material[0].ToneMapExp = static_cast<float>(exposure);
        ExpectColour(Centre(Draw(Unlit({define}), data)), expected, define);
    }
}

TEST_F(KnownAnswers, LinearFogFromItsStartToItsEnd) {
    // A red surface, green fog, the eye on the z axis; the surface hook puts
    // the fragment at the origin so that its distance to the eye is exact.
    TStages stages = Unlit();
    // The hook is set once, before the first draw; the draws below share these stages and differ
    // in their data alone.
    SetSurfaceHook(*stages.Fragment,
                   {"void SurfaceShader(inout TLocals DATA){", "  DATA.TransfVertPos = vec3(0.0, 0.0, 0.0);", "}"});
    auto fogged = [&](float AStart, float AEnd, float AEyeDistance) {
        TTavolinShaderData data = Data({0, 0, 0, 1}, {0, 0, 0, 1}, {1, 0, 0, 1}, {0, 0, 0, 1});
        data.FogMode = 3;
        data.FogStart = AStart;
        data.FogEnd = AEnd;
        data.FogColor = {0, 1, 0, 1};
        // With the fragment at the origin, the eye's z is the distance itself.
        data.EyePos = Fw::TVector3D::Create(0, 0, -AEyeDistance, 1);
        return Centre(Draw(stages, data));
    };
    ExpectColour(fogged(100, 500, 100), {1, 0, 0}, "at the start");
    // (500 - 300) / (500 - 100) = 0.5 of the surface colour is left, and green fog fills the other
    // half.
    ExpectColour(fogged(100, 500, 300), {0.5, 0.5, 0}, "half way");
    ExpectColour(fogged(100, 500, 500), {0, 1, 0}, "at the end");
    ExpectColour(fogged(100, 500, 900), {0, 1, 0}, "beyond the end");
    // End equal to start: nearer fragments clear, the others fully fogged,
    // never the result of a division by zero.
    ExpectColour(fogged(100, 100, 50), {1, 0, 0}, "nearer than a zero-length range");
    // A distance equal to both limits counts as fogged, whereas at the start of the 100 to 500
    // range the same distance is still clear.
    ExpectColour(fogged(100, 100, 100), {0, 1, 0}, "at a zero-length range");
    ExpectColour(fogged(100, 100, 150), {0, 1, 0}, "beyond a zero-length range");
}

TEST_F(KnownAnswers, TranslucentFragmentsBelowTheAlphaCutAreDiscarded) {
    auto draw = [&](float AAlpha) {
        TTavolinShaderData data = Data({0, 0, 0, 1}, {0, 0, 0, 1}, {1, 1, 1, AAlpha}, {0, 0, 0, 1});
        data.Options = 2;
        return Centre(Draw(Unlit(), data));
    };
    // A discarded fragment leaves the cleared background untouched, so equality is exact. At 0.003
    // itself the fragment is kept: the cut lies strictly below that value.
    EXPECT_EQ(draw(0.002f), ClearColor);
    EXPECT_NE(draw(0.003f), ClearColor);
}

}  // namespace
