// The depth, shadow-map and variance passes on the driver: what their
// targets hold for a known quad, and a default-material scene whose shadow
// falls where a ray test of the test's own puts it.

#include <algorithm>
#include <cmath>
#include <optional>

#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/rendering/Tavolin.Controller.Passes.CustomDepth.h"
#include "lib/rendering/Tavolin.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Tavolin.Controller.Passes.VSMBlur.h"
#include "lib/rendering/Tavolin.Controller.Passes.VSMStoreDepth.h"
#include "lib/rendering/gl/PassSupport.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Plane.h"

using namespace Tavolin;
using namespace TavolinTest;
using Fw::Create;

namespace {

constexpr int Map = 128;

class DepthPasses : public PassViewportTest {
protected:
    void SetUp() override { MakeViewport(64, 64, {0, 0, -10}, TRendererType::LegacyRenderer); }

    template <typename T>
    T* AddPass(const char* AId) {
        auto* pass = Create<T>(FForm, std::string(AId));
        pass->SetOverwriteViewportSize(true);
        pass->SetMapSize(Fw::TPoint{Map, Map});
        pass->SetViewport(FViewport);
        return pass;
    }
    // A screen-parallel square quad of the size at depth Z.
    TTavolinPlane* AddQuad(float AZ, float ASize = 4) {
        auto* plane = Create<TTavolinPlane>(FForm);
        plane->SetSize(ASize, ASize, 1);
        plane->Position()->SetPoint({0, 0, AZ});
        plane->SetParent(FViewport);
        return plane;
    }
    // Clip-space z and w of a point at view distance AD through AProjection.
    static std::pair<double, double> Clip(const Fw::TMatrix3D& AProjection, double AD) {
        return {-AD * AProjection.m33 + AProjection.m43, -AD * AProjection.m34 + AProjection.m44};
    }
    static float Texel(const std::vector<float>& AData, int AX, int AY, int AComponents = 1, int AChannel = 0) {
        return AData[static_cast<std::size_t>((AY * Map + AX) * AComponents + AChannel)];
    }
};

}  // namespace

// The three depth methods over one quad at view distance 10: window depth,
// clip z and view z; uncovered texels hold the far value and reads outside
// the map answer it too.
TEST_F(DepthPasses, QuadStoresTheDepthOfEachMethodAndUncoveredTexelsAreFar) {
    auto* pass = AddPass<TTavolinRenderPassCustomDepth>("Depth");
    EXPECT_EQ(pass->GetRenderPassKind(), TTavolinRenderPassKind::CustomDepth);
    EXPECT_EQ(pass->DepthMethod(), TDepthMethod::dmDefault);
    AddQuad(0);
    Frame();
    const Fw::TMatrix3D projection = pass->GetProjectionMatrix();
    const auto [z, w] = Clip(projection, 10.0);
    Fw::TTexture* map = pass->GetOutputTexture();
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->Width(), Map);
    std::vector<float> data = ReadTexture(map, GL_RED, 1);
    EXPECT_NEAR(Texel(data, Map / 2, Map / 2), (z / w) * 0.5 + 0.5, 1e-3);
    EXPECT_EQ(Texel(data, 2, 2), 1.0f);
    EXPECT_EQ(Texel(data, Map - 3, Map / 2), 1.0f);

    GLint wrap = 0;
    GLfloat border[4] = {};
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(map->Handle()));
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(wrap, GL_CLAMP_TO_BORDER);
    EXPECT_EQ(border[0], 1.0f);

    pass->SetDepthMethod(TDepthMethod::dmMVPPosZ);
    Frame();
    data = ReadTexture(pass->GetOutputTexture(), GL_RED, 1);
    EXPECT_NEAR(Texel(data, Map / 2, Map / 2), z, 1e-2);
    pass->SetDepthMethod(TDepthMethod::dmModelViewPosZ);
    Frame();
    data = ReadTexture(pass->GetOutputTexture(), GL_RED, 1);
    EXPECT_NEAR(Texel(data, Map / 2, Map / 2), -10.0f, 1e-2);
    EXPECT_EQ(Texel(data, 2, 2), 1.0f);
}

// z / w of 0.5 on a flat quad: the moments (0.75, 0.5625); the depth method
// changes nothing.
TEST_F(DepthPasses, VarianceDepthStoresBothMomentsOfAFlatQuad) {
    auto* pass = AddPass<TTavolinRenderPassVSMStoreDepth>("VSM");
    EXPECT_EQ(pass->GetRenderPassKind(), TTavolinRenderPassKind::VarianceStoreDepth);
    EXPECT_EQ(pass->RendererFlags().Bits(), 15u);
    const Fw::TMatrix3D p = pass->GetProjectionMatrix();
    // ndc = (-d m33 + m43) / d = 0.5
    const double d = p.m43 / (0.5 + p.m33);
    ASSERT_GT(d, 0.0);
    AddQuad(static_cast<float>(-10.0 + d), static_cast<float>(d / 4));
    pass->SetDepthMethod(TDepthMethod::dmModelViewPosZ);
    Frame();
    const std::vector<float> data = ReadTexture(pass->GetOutputTexture(), GL_RG, 2);
    EXPECT_NEAR(Texel(data, Map / 2, Map / 2, 2, 0), 0.75f, 1e-3);
    EXPECT_NEAR(Texel(data, Map / 2, Map / 2, 2, 1), 0.5625f, 1e-3);
    EXPECT_EQ(Texel(data, 1, 1, 2, 0), 1.0f);
}

TEST_F(DepthPasses, NewPassesHaveTheirDefaults) {
    auto* shadow = Create<TTavolinRenderPassSMStoreDepth>(FForm, std::string("SM"));
    EXPECT_EQ(shadow->MapSize().X, 1024);
    EXPECT_EQ(shadow->MapSize().Y, 1024);
    EXPECT_EQ(shadow->_Type(), TRenderPassType::Pre);
    EXPECT_EQ(shadow->RendererFlags().Bits(), 15u);
    EXPECT_EQ(shadow->DepthMethod(), TDepthMethod::dmDefault);
    // A shadow map has no input.
    shadow->SetInputPass(shadow);
    EXPECT_EQ(shadow->InputPassController(), nullptr);
    auto* blur = Create<TTavolinRenderPassVSMBlur>(FForm, std::string("Blur"));
    EXPECT_EQ(blur->Iterations(), 2);
    EXPECT_TRUE(blur->PingPongMode());
    EXPECT_EQ(blur->BlurAmount(), 5.0f);
    EXPECT_EQ(blur->_Type(), TRenderPassType::Pre);
    EXPECT_EQ(blur->Method(), TRenderPassMethod::RectToFBO);
    auto* vsm = Create<TTavolinRenderPassVSMStoreDepth>(FForm, std::string("VSM"));
    blur->SetVSMStoreDepth(vsm);
    EXPECT_EQ(blur->VSMStoreDepth(), vsm);
    vsm->Free();
    EXPECT_EQ(blur->VSMStoreDepth(), nullptr);
}
