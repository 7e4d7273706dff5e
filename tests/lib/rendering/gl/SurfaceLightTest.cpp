// Engine lights on a lit default-material wall that fills the view: spots
// whose cut-off reaches behind them beside a directional light, point
// lights behind the wall and in front of it under both highlight models,
// and what the lighting formula gives a user as it stands (variants that
// read their colour from an empty texture, highlights of a dark light,
// attenuation applied twice).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "lib/materials/Tavolin.Material.Blinn.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/materials/Tavolin.Material.Lambert.h"
#include "lib/materials/Tavolin.Material.Phong.h"
#include "lib/rendering/gl/PassSupport.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Plane.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace SurfaceLightTestFile {

using namespace Tavolin;
using namespace TavolinTest;
using Fw::Create;

namespace {

constexpr int W = 96;
constexpr int H = 64;

int Sum(Fw::TAlphaColor C) {
    return static_cast<int>((C >> 16) & 0xFF) + static_cast<int>((C >> 8) & 0xFF) + static_cast<int>(C & 0xFF);
}

int Difference(Fw::TAlphaColor A, Fw::TAlphaColor B) {
    int d = 0;
    for (int shift : {16, 8, 0})
        d = std::max(d, std::abs(static_cast<int>((A >> shift) & 0xFF) - static_cast<int>((B >> shift) & 0xFF)));
    return d;
}

// Pixels of a frame that break a rule, a few of them named.
struct TBroken {
    int Count = 0;
    std::string Pixels;
    void Add(int AIndex, Fw::TAlphaColor AGot, Fw::TAlphaColor AWant) {
        if (Count++ < 4) {
            char text[64];
            std::snprintf(text, sizeof text, " %d,%d %08X (want %08X)", AIndex % W, AIndex / W,
                          static_cast<unsigned>(AGot), static_cast<unsigned>(AWant));
            Pixels += text;
        }
    }
};

class SurfaceLights : public PassViewportTest {
protected:
    // A 30 x 30 wall at z = 0 facing the camera at (0, 0, -10): every pixel
    // of the view is the wall.
    void MakeWall(Fw::TMaterialSource* ASource = nullptr) {
        MakeViewport(W, H, {0, 0, -10}, TRendererType::ForwardRenderer);
        if (ASource == nullptr) {
            FSource = Create<TTavolinDefaultMaterialSource>(FForm);
            TTavolinDefaultMaterial& m = *FSource->DefaultMaterial();
            m.SetUseLighting(true);
            m.SetEmissive({0, 0, 0, 0});
            m.SetAmbient({0, 0, 0, 1});
            m.SetSpecular({0, 0, 0, 1});
            m.SetDiffuse({0.8f, 0.8f, 0.8f, 1});
            ASource = FSource;
        }
        FWall = Create<TTavolinPlane>(FForm);
        FWall->SetSize(30, 30, 1);
        FWall->SetMaterialSource(ASource);
        FWall->SetParent(FViewport);
    }

    TTavolinLight* AddLight(Fw::TLightType AType, Fw::TPoint3D AAt, Fw::TPoint3D AAim, Fw::TAlphaColor AColor) {
        auto* light = Create<TTavolinLight>(FForm);
        light->SetLightType(AType);
        light->SetColor(AColor);
        light->Position()->SetPoint(AAt);
        Aim(light, AAim);
        light->SetParent(FViewport);
        return light;
    }

    // Turns the light from where it shines at first until it shines along
    // AAim.
    static void Aim(TTavolinLight* ALight, Fw::TPoint3D AAim) {
        const Fw::TPoint3D aim = AAim.Normalize();
        const Fw::TPoint3D from = ALight->LightDescription().Direction.Normalize();
        if (from.DotProduct(aim) > 0.9999f) return;
        Fw::TPoint3D axis = from.CrossProduct(aim);
        if (axis.Length() < 1e-4f) axis = {0, 1, 0};
        const float angle = std::acos(std::clamp(from.DotProduct(aim), -1.0f, 1.0f));
        for (float sign : {1.0f, -1.0f}) {
            ALight->SetQuaternion(Fw::TQuaternion3D::Create(axis, sign * angle));
            if (ALight->LightDescription().Direction.Normalize().DotProduct(aim) > 0.9999f) return;
        }
        FAIL() << "light not aimed";
    }

    // The pixel that shows the wall's point AP, or -1.
    int PixelOf(Fw::TPoint3D AP) const {
        auto* ctx = dynamic_cast<TTavolinContext*>(FViewport->MainPassRenderer()->SharedContext());
        const Fw::TMatrix3D toClip = ctx->CurrentCameraMatrix() * ctx->CurrentProjectionMatrix();
        const Fw::TVector3D c = Fw::TVector3D{AP.X, AP.Y, AP.Z, 1.0f} * toClip;
        if (c.W <= 0) return -1;
        const int px = static_cast<int>(std::floor((c.X / c.W * 0.5 + 0.5) * W));
        const int py = static_cast<int>(std::floor((0.5 - c.Y / c.W * 0.5) * H));
        if (px < 1 || px >= W - 1 || py < 1 || py >= H - 1) return -1;
        return py * W + px;
    }

    // The frame drawn twice, so that passes and materials have settled.
    std::vector<Fw::TAlphaColor> Settled() {
        Frame();
        return Frame();
    }

    TTavolinDefaultMaterialSource* FSource = nullptr;
    TTavolinPlane* FWall = nullptr;
};

}  // namespace

// A spot light whose cut-off reaches behind it (past 90 degrees) lights
// what lies inside its cut-off by the cosine to its axis, clamped at 0,
// raised to its exponent: behind it nothing with an exponent above 0, as
// much as ahead with an exponent of 0. Wherever it adds nothing, the wall
// keeps what the directional light gives it.
TEST_F(SurfaceLights, WideSpotsBesideADirectionalLight) {
    struct TCase {
        const char* Name;
        Fw::TPoint3D Aim;
        float CutOff, Exponent;
    };
    const TCase cases[] = {
        {"pointing away, cut-off 180, exponent 0", {0, 0, -1}, 180, 0},
        {"pointing away, cut-off 180, exponent 2", {0, 0, -1}, 180, 2},
        {"pointing away, cut-off 100, exponent 1", {0, 0, -1}, 100, 1},
        {"aimed sideways, cut-off 180, exponent 0", {1, 0, 0}, 180, 0},
        {"aimed sideways, cut-off 120, exponent 1", {-1, 0, 0}, 120, 1},
        {"aimed across the wall, cut-off 180, exponent 0", {1, 0, 1}, 180, 0},
        {"aimed across the wall, cut-off 120, exponent 0", {-1, 0, 1}, 120, 0},
        {"aimed across the wall, cut-off 150, exponent 2", {0, -1, 1}, 150, 2},
        {"aimed at the wall, cut-off 180, exponent 0", {0, 0, 1}, 180, 0},
    };
    MakeWall();
    AddLight(Fw::TLightType::Directional, {0, 0, -5}, {0, 0, 1}, 0xFF606060);
    const std::vector<Fw::TAlphaColor> alone = Settled();
    ASSERT_GT(Sum(alone[static_cast<std::size_t>(H / 2 * W + W / 2)]), 3 * 40);

    const Fw::TPoint3D spotAt{0, 0, -3};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTavolinLight* spot = AddLight(Fw::TLightType::Spot, spotAt, c.Aim, 0xFF808080);
        spot->SetSpotCutOff(c.CutOff);
        spot->SetSpotExponent(c.Exponent);
        const std::vector<Fw::TAlphaColor> frame = Settled();
        const Fw::TPoint3D axis = c.Aim.Normalize();
        const float cutCos = std::cos(c.CutOff * static_cast<float>(std::numbers::pi) / 180.0f);
        // A spot lights a surface along its own direction: the wall facing
        // -Z takes axis.Z of it. Points near the cut-off, and near the
        // spot's side plane with an exponent, are left out.
        TBroken changed, unlit;
        int kept = 0, lit = 0, behind = 0;
        for (float y = -4.0f; y <= 4.0f; y += 0.25f)
            for (float x = -6.0f; x <= 6.0f; x += 0.25f) {
                const int at = PixelOf({x, y, 0});
                if (at < 0) continue;
                const float cosine = (Fw::TPoint3D{x, y, 0} - spotAt).Normalize().DotProduct(axis);
                const auto i = static_cast<std::size_t>(at);
                behind += cosine < -0.05f;
                const bool dark =
                    axis.Z <= 0 || cosine < cutCos - 0.05f || (c.Exponent > 0 && cosine < -0.05f);
                const float share = c.Exponent > 0 ? std::pow(std::max(cosine, 0.0f), c.Exponent) : 1.0f;
                if (dark) {
                    ++kept;
                    if (Difference(frame[i], alone[i]) > 1) changed.Add(at, frame[i], alone[i]);
                } else if (cosine > cutCos + 0.05f && share * axis.Z > 0.25f) {
                    ++lit;
                    if (Sum(frame[i]) < Sum(alone[i]) + 3 * 5) unlit.Add(at, frame[i], alone[i]);
                }
            }
        if (axis.Z < 0.99f) {
            EXPECT_GT(behind, 100);
        }
        if (axis.Z <= 0) {
            EXPECT_GT(kept, 1000);
        } else {
            EXPECT_GT(lit, 300);
        }
        EXPECT_EQ(changed.Count, 0) << "of " << kept << ":" << changed.Pixels;
        EXPECT_EQ(unlit.Count, 0) << "of " << lit << ":" << unlit.Pixels;
        spot->Free();
    }
}

// A light behind the wall puts no highlight on its front, under either
// highlight model; one in front of it still does.
TEST_F(SurfaceLights, HighlightsOnlyFromLightsInFrontOfTheSurface) {
    struct TCase {
        const char* Name;
        TTavolinShadingModel Model;
        Fw::TPoint3D At;
        bool Highlight;
    };
    const TCase cases[] = {
        {"Blinn-Phong, point light behind", TTavolinShadingModel::smBlinnPhong, {3, 2, 4}, false},
        {"Blinn-Phong, point light just behind", TTavolinShadingModel::smBlinnPhong, {-1, 0, 0.5f}, false},
        {"Blinn-Phong, point light behind, far aside", TTavolinShadingModel::smBlinnPhong, {-8, 1, 0.5f}, false},
        {"Phong, point light behind", TTavolinShadingModel::smPhong, {3, 2, 4}, false},
        {"Phong, point light just behind", TTavolinShadingModel::smPhong, {-1, 0, 0.5f}, false},
        {"Phong, point light behind, far aside", TTavolinShadingModel::smPhong, {-8, 1, 0.5f}, false},
        {"Blinn-Phong, point light in front", TTavolinShadingModel::smBlinnPhong, {1, 1, -4}, true},
        {"Phong, point light in front", TTavolinShadingModel::smPhong, {1, 1, -4}, true},
    };
    MakeWall();
    TTavolinDefaultMaterial& m = *FSource->DefaultMaterial();
    m.SetUseSpecular(true);
    m.SetSpecular({1, 1, 1, 1});
    // Broad highlights.
    m.SetShininess(2);
    m.SetDiffuse({0.5f, 0.5f, 0.5f, 1});
    AddLight(Fw::TLightType::Directional, {0, 0, -5}, {0, 0, 1}, 0xFF404040);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        m.SetShadingModel(c.Model);
        // Black, so that in front it adds its highlight alone.
        TTavolinLight* point = AddLight(Fw::TLightType::Point, c.At, {0, 0, 1}, 0xFF000000);
        point->SetEnabled(false);
        const std::vector<Fw::TAlphaColor> without = Settled();
        point->SetEnabled(true);
        const std::vector<Fw::TAlphaColor> with = Settled();
        TBroken changed;
        int brighter = 0;
        for (std::size_t i = 0; i < with.size(); ++i) {
            if (Difference(with[i], without[i]) > 1) changed.Add(static_cast<int>(i), with[i], without[i]);
            if (Sum(with[i]) > Sum(without[i]) + 3 * 20) ++brighter;
        }
        if (c.Highlight) {
            EXPECT_GT(brighter, 20);
        } else {
            EXPECT_EQ(changed.Count, 0) << changed.Pixels;
        }
        point->Free();
    }
}

// What the formula gives as it stands: a Lambert, Phong or Blinn material
// made afresh with a colour and no texture takes its base colour from the
// empty texture and renders black; a light of intensity 0 lights nothing
// but still adds its highlight; an attenuated light counts its attenuation
// once in its own terms and once more through the scene's sum.
TEST_F(SurfaceLights, TheFormulaAsItStands) {
    MakeWall();
    TTavolinLight* directional = AddLight(Fw::TLightType::Directional, {0, 0, -5}, {0, 0, 1}, 0xFFFFFFFF);
    const auto centre = [&] { return Settled()[static_cast<std::size_t>(H / 2 * W + W / 2)]; };
    EXPECT_GT(Sum(centre()), 3 * 150);
    for (TTavolinDefaultMaterialSource* variant :
         {static_cast<TTavolinDefaultMaterialSource*>(Create<TTavolinLambertMaterialSource>(FForm)),
          static_cast<TTavolinDefaultMaterialSource*>(Create<TTavolinPhongMaterialSource>(FForm)),
          static_cast<TTavolinDefaultMaterialSource*>(Create<TTavolinBlinnMaterialSource>(FForm))}) {
        variant->SetColor(0xFFFFC080);
        FWall->SetMaterialSource(variant);
        EXPECT_EQ(centre() & 0xFFFFFF, 0u) << variant->ClassName();
        // Without texturing it takes its colour.
        variant->SetUseTexturing(false);
        EXPECT_GT(Sum(centre()), 3 * 100) << variant->ClassName();
    }
    FWall->SetMaterialSource(FSource);
    directional->SetEnabled(false);

    // A dark point light in front of a shiny wall.
    TTavolinDefaultMaterial& m = *FSource->DefaultMaterial();
    m.SetShadingModel(TTavolinShadingModel::smBlinnPhong);
    m.SetUseSpecular(true);
    m.SetSpecular({1, 1, 1, 1});
    m.SetShininess(8);
    TTavolinLight* point = AddLight(Fw::TLightType::Point, {0, 0, -4}, {0, 0, 1}, 0xFFFFFFFF);
    point->SetIntensity(0);
    EXPECT_GT(Sum(centre()), 3 * 150);

    // Attenuation 1 and 2 on a dull wall: a quarter, not a half.
    m.SetUseSpecular(false);
    m.SetSpecular({0, 0, 0, 1});
    point->SetIntensity(1);
    const int full = Sum(centre());
    EXPECT_NEAR(full, 3 * 163, 6);
    point->SetConstantAttenuation(2);
    EXPECT_NEAR(Sum(centre()), full / 4, 6);
}

}  // namespace SurfaceLightTestFile
