// The mirror, refraction and environment passes on the driver: where a
// mirrored object lands in the mirror's picture, the refraction clip plane
// during an iteration and its failure report, the six faces of an
// environment cube map; and in the frame, against the scene's geometry, a
// mirror cube among coloured walls, glass over bars and a mirror floor with
// boxes over and under it.

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cmath>
#include <numbers>

#include "framework/controls3d/Objects3D.h"
#include "framework/rtl/Exceptions.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/materials/Tavolin.Material.Layered.h"
#include "lib/rendering/Tavolin.Controller.Passes.Environment.h"
#include "lib/rendering/Tavolin.Controller.Passes.Reflection.h"
#include "lib/rendering/Tavolin.Controller.Passes.Refraction.h"
#include "lib/rendering/gl/PassEventSink.h"
#include "lib/rendering/gl/PassSupport.h"
#include "lib/rendering/gl/UnlitMaterial.h"
#include "lib/scene/Tavolin.Control.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Plane.h"

using namespace Tavolin;
using namespace TavolinTest;
using Fw::Create;

namespace {

// Six slabs of six colours around the origin, one on each side of each axis,
// in the order of the cube-map faces +X, -X, +Y, -Y, +Z, -Z.
constexpr Fw::TAlphaColor FaceColors[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFFFF00FF, 0xFF00FFFF};

class PrePasses : public PassViewportTest {
protected:
    // The six slabs of FaceColors, 5 from the origin, each ASide wide.
    std::array<TTavolinCube*, 6> AddWalls(float ASide) {
        std::array<TTavolinCube*, 6> walls{};
        for (int i = 0; i < 6; ++i) {
            const float s = (i % 2 == 0) ? 5.0f : -5.0f;
            const int axis = i / 2;
            Fw::TPoint3D at{0, 0, 0}, size{ASide, ASide, ASide};
            (axis == 0 ? at.X : axis == 1 ? at.Y : at.Z) = s;
            (axis == 0 ? size.X : axis == 1 ? size.Y : size.Z) = 0.2f;
            walls[static_cast<std::size_t>(i)] = AddBox(at, size, FaceColors[i]);
        }
        return walls;
    }
    // A default material that shows its diffuse colour unlit (and what its
    // passes give it).
    TTavolinDefaultMaterialSource* UnlitSource(Fw::TAlphaColorF AColor) {
        return TavolinTest::UnlitSource(FForm, AColor);
    }
    TTavolinCube* AddBox(Fw::TPoint3D APosition, Fw::TPoint3D ASize, Fw::TAlphaColor AColor) {
        auto* color = Create<Fw::TColorMaterialSource>(FForm);
        color->SetColor(AColor);
        auto* box = Create<TTavolinCube>(FForm);
        box->SetSize(ASize.X, ASize.Y, ASize.Z);
        box->Position()->SetPoint(APosition);
        box->SetMaterialSource(color);
        box->SetParent(FViewport);
        return box;
    }
    static void ExpectColor(const float* ATexel, Fw::TAlphaColor AColor, const std::string& AWhat) {
        EXPECT_NEAR(ATexel[0] * 255.0f, static_cast<float>((AColor >> 16) & 0xFF), 2.0f) << AWhat << " red";
        EXPECT_NEAR(ATexel[1] * 255.0f, static_cast<float>((AColor >> 8) & 0xFF), 2.0f) << AWhat << " green";
        EXPECT_NEAR(ATexel[2] * 255.0f, static_cast<float>(AColor & 0xFF), 2.0f) << AWhat << " blue";
    }
};

}  // namespace

// A box on the camera's side of the mirror shows in the pass's picture
// where the test's own mirrored look-at and perspective put it; after the
// iteration the viewport has its camera back.
TEST_F(PrePasses, MirrorShowsTheBoxAtItsMirroredPlace) {
    constexpr int W = 64, H = 64;
    MakeViewport(W, H, {0, -5, -10}, TRendererType::LegacyRenderer);
    auto* target = Create<Fw::TDummy>(FForm);
    target->SetParent(FViewport);
    FCamera->SetTarget(target);
    const Fw::TAlphaColor boxColor = 0xFFE08020;
    const Fw::TPoint3D boxAt{1, -3, 3};
    AddBox(boxAt, {0.6f, 0.6f, 0.6f}, boxColor);
    auto* pass = Create<TTavolinRenderPassReflection>(FForm, std::string("Mirror"));
    pass->SetViewport(FViewport);
    Frame();
    EXPECT_EQ(FViewport->Camera(), FCamera);
    EXPECT_EQ(pass->Camera(), FCamera);
    const Fw::TPoint3D eye = pass->PassCamera()->AbsolutePosition();
    EXPECT_NEAR(eye.Y, 5.0f, 1e-4f);
    EXPECT_NEAR(eye.Z, -10.0f, 1e-4f);

    auto* rc = dynamic_cast<TTavolinContext*>(pass->Renderer()->SharedContext());
    ASSERT_NE(rc, nullptr);
    const double angle = 2.0 * std::atan(5.0 / std::sqrt(125.0));
    const Fw::TMatrix3D view = Fw::TMatrix3D::CreateLookAtRH({0, 5, -10}, {0, 0, 0}, {0, 1, 0});
    const Fw::TMatrix3D projection = Fw::TMatrix3D::CreatePerspectiveFovRH(
        static_cast<float>(angle), static_cast<float>(rc->Width()) / static_cast<float>(rc->Height()), rc->FNearPlane,
        rc->FFarPlane);
    const Fw::TVector3D clip = Fw::TVector3D{boxAt.X, boxAt.Y, boxAt.Z, 1.0f} * (view * projection);
    const int px = static_cast<int>((clip.X / clip.W * 0.5f + 0.5f) * static_cast<float>(rc->Width()));
    const int py = static_cast<int>((clip.Y / clip.W * 0.5f + 0.5f) * static_cast<float>(rc->Height()));
    Fw::TTexture* picture = pass->GetOutputTexture();
    ASSERT_NE(picture, nullptr);
    const std::vector<float> data = ReadTexture(picture, GL_RGBA, 4);
    const auto texel = [&](int AX, int AY) {
        return &data[static_cast<std::size_t>((AY * picture->Width() + AX) * 4)];
    };
    ASSERT_TRUE(px > 1 && px < picture->Width() - 2 && py > 1 && py < picture->Height() - 2) << px << "," << py;
    ExpectColor(texel(px, py), boxColor, "box");
    // Mirrored left and right: the box is not where the unmirrored view
    // would put it.
    const int unmirrored = picture->Width() - 1 - px;
    if (std::abs(unmirrored - px) > 4) {
        EXPECT_LT(texel(unmirrored, py)[0], 0.5f);
    }
}

// Clip plane 0 is active with the surface's plane during an iteration, and
// stays inactive without clipping; a failure in the set-up goes to the debug
// log once while it repeats, and the frame goes on.
TEST_F(PrePasses, RefractionClipPlaneAndFailureReport) {
    MakeViewport(32, 32, {0, 0, -10}, TRendererType::LegacyRenderer);
    class TFailing : public TTavolinRenderPassRefraction {
    public:
        using TTavolinRenderPassRefraction::TTavolinRenderPassRefraction;
        bool Fail = false;
        void SetupMatrices(Fw::TContext3D* AContext) override {
            if (Fail) throw Fw::Exception("no matrices");
            TTavolinRenderPassRefraction::SetupMatrices(AContext);
        }
    };
    auto* pass = Create<TFailing>(FForm, std::string("Refraction"));
    Fw::TPosition3D surface({0, 0, 0});
    surface.SetPoint({0, 2, 0});
    pass->SetSurfacePosition(&surface);
    pass->SetSurfaceCutOff(0.5f);
    pass->SetViewport(FViewport);
    // Records the clip plane while the pass draws it.
    class TProbe : public TTavolinControl {
    public:
        using TTavolinControl::TTavolinControl;
        TTavolinContext* PassContext = nullptr;
        bool Active = false;
        TPlaneF Plane{};

    protected:
        void Render() override {
            auto* ctx = dynamic_cast<TTavolinContext*>(Context());
            if (ctx == nullptr || ctx != PassContext) return;
            Active = ctx->IsClippingPlaneActive(0);
            Plane = ctx->GetClippingPlane(0).Plane;
        }
    };
    auto* probe = Create<TProbe>(FForm);
    probe->SetParent(FViewport);
    probe->PassContext = dynamic_cast<TTavolinContext*>(pass->Renderer()->SharedContext());
    bool& active = probe->Active;
    TPlaneF& plane = probe->Plane;
    Frame();
    EXPECT_TRUE(active);
    EXPECT_EQ(plane.NY, 1.0f);
    EXPECT_EQ(plane.D, -1.5f);
    EXPECT_NE(pass->OutputDepthTexture(), nullptr);
    pass->SetClippingEnabled(false);
    active = true;
    Frame();
    EXPECT_FALSE(active);

    pass->Fail = true;
    {
        Fw::Log::TCapture log;
        Frame();
        Frame();
        const std::vector<std::string> lines = log.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             "<ERROR> TTavolinRenderPassRefraction.DoOnRenderPass: no matrices"),
                  1);
    }
    pass->SetRendererType(TRendererType::LegacyRenderer);
    EXPECT_THROW(pass->OutputDepthTexture(), Fw::EInvalidCast);
}

TEST_F(PrePasses, EnvironmentFacesShowTheirAxisAndAStaticMapRendersOnce) {
    MakeViewport(32, 32, {0, 0, -20}, TRendererType::LegacyRenderer);
    const std::array<TTavolinCube*, 6> slabs = AddWalls(6);
    auto* pass = Create<TTavolinRenderPassEnvironment>(FForm, std::string("Environment"));
    pass->SetViewport(FViewport);
    EXPECT_EQ(pass->MapSize(), 128);
    std::vector<std::size_t> lightsDuringPass;
    TavolinTest::TPassEventSink beginSetup([&](Fw::TObject*, Fw::TContext3D* AContext, std::int32_t, TRenderPass*) {
        lightsDuringPass.push_back(dynamic_cast<TTavolinContext*>(AContext)->ShaderLights().size());
    });
    pass->OnBeginSetup = beginSetup.Event();
    Frame();
    EXPECT_EQ(lightsDuringPass, std::vector<std::size_t>(6, 1u));
    auto* rc = dynamic_cast<TTavolinContext*>(pass->Renderer()->SharedContext());
    EXPECT_TRUE(rc->ShaderLights().empty());
    EXPECT_EQ(pass->LightIndex(), -1);
    EXPECT_FALSE(pass->EmbeddedLight()->Enabled());

    Fw::TTexture* cube = pass->GetOutputTexture();
    ASSERT_NE(cube, nullptr);
    ASSERT_EQ(cube->Width(), 128);
    const auto centre = [&](int AFace) {
        const std::vector<float> face = ReadTexture(cube, GL_RGBA, 4, GL_TEXTURE_CUBE_MAP_POSITIVE_X + AFace,
                                                    GL_TEXTURE_CUBE_MAP);
        const std::size_t at = static_cast<std::size_t>((64 * 128 + 64) * 4);
        return std::vector<float>(face.begin() + static_cast<std::ptrdiff_t>(at),
                                  face.begin() + static_cast<std::ptrdiff_t>(at) + 4);
    };
    for (int i = 0; i < 6; ++i) ExpectColor(centre(i).data(), FaceColors[i], "face " + std::to_string(i));

    // Static: six faces once, then off; writing the position renders again.
    pass->SetIsDynamic(false);
    Frame();
    EXPECT_FALSE(pass->GetEnabled());
    EXPECT_EQ(lightsDuringPass.size(), 12u);
    dynamic_cast<Fw::TColorMaterialSource*>(slabs[0]->MaterialSource())->SetColor(0xFFFFFFFF);
    Frame();
    EXPECT_EQ(lightsDuringPass.size(), 12u);
    ExpectColor(centre(0).data(), FaceColors[0], "static face before the new rendering");
    pass->SetPosition({0, 0, 0});
    EXPECT_TRUE(pass->GetEnabled());
    Frame();
    EXPECT_FALSE(pass->GetEnabled());
    ExpectColor(centre(0).data(), 0xFFFFFFFF, "static face after the new rendering");

    // A target is not drawn into the map; a new target frees the old one.
    pass->SetTarget(slabs[0]);
    EXPECT_TRUE(pass->IsControlIgnored(slabs[0]));
    pass->SetTarget(slabs[1]);
    EXPECT_FALSE(pass->IsControlIgnored(slabs[0]));
    EXPECT_TRUE(pass->IsControlIgnored(slabs[1]));
    slabs[1]->Free();
    EXPECT_EQ(pass->Target(), nullptr);
}

// Sizes are square powers of two, and sizes no GPU holds are clamped with a
// warning before anything is allocated.
TEST_F(PrePasses, EnvironmentMapSizes) {
    MakeViewport(32, 32, {0, 0, -20}, TRendererType::LegacyRenderer);
    auto* pass = Create<TTavolinRenderPassEnvironment>(FForm, std::string("Environment"));
    pass->SetViewport(FViewport);
    pass->SetMapSize(100);
    EXPECT_EQ(pass->MapSize(), 128);
    pass->SetMapSize(256);
    EXPECT_EQ(pass->MapSize(), 256);
    pass->SetViewportWidth(300);
    EXPECT_EQ(pass->ViewportSize().X, 512);
    EXPECT_EQ(pass->ViewportSize().Y, 512);
    EXPECT_EQ(pass->GetOutputTexture()->Width(), 512);

    GLint largest = 0;
    glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &largest);
    Fw::TObjectPtr<TTavolinRenderPassEnvironment> loose(
        Create<TTavolinRenderPassEnvironment>(nullptr, std::string("Loose")));
    Fw::Log::TCapture log;
    loose->SetMapSize(INT_MAX);
    EXPECT_EQ(loose->MapSize(), largest);
    loose->SetMapSize(-5);
    EXPECT_EQ(loose->MapSize(), 1);
    int warnings = 0;
    for (const std::string& line : log.Lines()) warnings += line.rfind("<WARNING> ", 0) == 0;
    EXPECT_EQ(warnings, 2);
    EXPECT_EQ(TTavolinRenderPassEnvironment::MipLevelsFor(128), 8);
    EXPECT_EQ(TTavolinRenderPassEnvironment::MipLevelsFor(1024), 9);
    EXPECT_EQ(TTavolinRenderPassEnvironment::MipLevelsFor(1), 1);
}

// A default-material quad linked to a real environment pass shows the cube
// map where the material's reflection direction points: facing the camera
// at the centre, the view ray reflected back towards the camera is -Z. The
// map is looked up along the surface's position plus that direction, so
// the quad moved to z 2 shows the +Z face. The quad is not drawn into the
// map it reads, whether it is the pass's target or not listed at all: the
// map's face towards it shows the wall behind it.
TEST_F(PrePasses, DefaultMaterialReflectsTheEnvironmentPass) {
    struct TCase {
        const char* Name;
        Fw::TPoint3D At;
        bool Target;
        int Shown;  // the wall (index into FaceColors) the quad shows
    };
    const TCase cases[] = {
        {"the quad is the pass's target, at the map's centre", {0, 0, 0}, true, 5},
        {"the quad is not listed, in front of the map's centre", {0, 0, 2}, false, 4},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        MakeViewport(32, 32, {0, 0, -4}, TRendererType::LegacyRenderer);
        AddWalls(12);
        auto* source = UnlitSource({1, 1, 1, 1});
        TTavolinDefaultMaterial& m = *source->DefaultMaterial();
        auto* quad = Create<TTavolinPlane>(FForm);
        quad->SetSize(2, 2, 1);
        quad->Position()->SetPoint(c.At);
        quad->SetMaterialSource(source);
        quad->SetParent(FViewport);
        const auto centre = [&] { return Frame()[static_cast<std::size_t>(16 * 32 + 16)]; };
        EXPECT_EQ(centre() & 0xFFFFFF, 0xFFFFFFu);

        auto* pass = Create<TTavolinRenderPassEnvironment>(FForm, std::string("Environment"));
        if (c.Target) pass->SetTarget(quad);
        pass->SetViewport(FViewport);
        source->SetEnvironment(true);
        m.SetReflectionPower(1.0f);
        source->SetEnvironmentPass(pass);
        centre();
        const Fw::TAlphaColor reflected = centre();
        for (int shift : {16, 8, 0})
            EXPECT_NEAR(Channel(reflected, shift), Channel(FaceColors[c.Shown], shift), 2) << std::hex << reflected;
        const std::vector<float> face =
            ReadTexture(pass->GetOutputTexture(), GL_RGBA, 4, GL_TEXTURE_CUBE_MAP_POSITIVE_Z, GL_TEXTURE_CUBE_MAP);
        ExpectColor(&face[static_cast<std::size_t>((64 * 128 + 64) * 4)], FaceColors[4], "+Z face");
        FForm->Free();
        FForm = nullptr;
    }
}

namespace {

// The wall of the six slabs (index into FaceColors) that the ray from AP
// along AR meets, with its inner faces at +-4.9; -1 when it meets two walls
// near their common edge.
int WallMet(Fw::TPoint3D AP, Fw::TPoint3D AR) {
    const double p[3] = {AP.X, AP.Y, AP.Z}, r[3] = {AR.X, AR.Y, AR.Z};
    double best = 1e9;
    int wall = -1;
    for (int axis = 0; axis < 3; ++axis) {
        if (std::abs(r[axis]) < 1e-6) continue;
        const double t = ((r[axis] > 0 ? 4.9 : -4.9) - p[axis]) / r[axis];
        if (t < best) {
            best = t;
            wall = axis * 2 + (r[axis] > 0 ? 0 : 1);
        }
    }
    for (int axis = 0; axis < 3; ++axis)
        if (axis != wall / 2 && std::abs(p[axis] + best * r[axis]) > 4.4) return -1;
    return wall;
}

// The face of a cube map a direction samples (index into FaceColors), or -1
// near the edge between two faces.
int FaceOf(Fw::TPoint3D AD) {
    const double d[3] = {std::abs(AD.X), std::abs(AD.Y), std::abs(AD.Z)};
    const int axis = d[0] >= d[1] && d[0] >= d[2] ? 0 : d[1] >= d[2] ? 1 : 2;
    for (int other = 0; other < 3; ++other)
        if (other != axis && d[other] > 0.8 * d[axis]) return -1;
    const double v = axis == 0 ? AD.X : axis == 1 ? AD.Y : AD.Z;
    return axis * 2 + (v > 0 ? 0 : 1);
}

}  // namespace

// A mirror cube in the middle of six coloured walls, linked to an
// environment pass centred on it: on each face it shows the wall that the
// view rays, reflected on that face, meet (where the environment map's
// direction agrees with the wall met, away from the walls' common edges).
TEST_F(PrePasses, MirrorCubeShowsTheWallsItsReflectedRaysMeet) {
    constexpr int W = 128, H = 128;
    MakeViewport(W, H, {-2.2f, -2.6f, -3.6f}, TRendererType::LegacyRenderer);
    auto* target = Create<Fw::TDummy>(FForm);
    target->SetParent(FViewport);
    FCamera->SetTarget(target);
    AddWalls(12);
    auto* source = UnlitSource({1, 1, 1, 1});
    TTavolinDefaultMaterial& m = *source->DefaultMaterial();
    auto* cube = Create<TTavolinCube>(FForm);
    cube->SetSize(2, 2, 2);
    cube->SetMaterialSource(source);
    cube->SetParent(FViewport);
    auto* pass = Create<TTavolinRenderPassEnvironment>(FForm, std::string("Environment"));
    pass->SetTarget(cube);
    pass->SetViewport(FViewport);
    source->SetEnvironment(true);
    m.SetReflectionPower(1.0f);
    source->SetEnvironmentPass(pass);
    Frame();
    const std::vector<Fw::TAlphaColor> frame = Frame();

    auto* ctx = dynamic_cast<TTavolinContext*>(FViewport->MainPassRenderer()->SharedContext());
    const Fw::TMatrix3D toWorld = (ctx->CurrentCameraMatrix() * ctx->CurrentProjectionMatrix()).Inverse();
    const auto unproject = [&](double AX, double AY, float AZ) {
        const Fw::TVector3D v = Fw::TVector3D{static_cast<float>(AX), static_cast<float>(AY), AZ, 1.0f} * toWorld;
        return Fw::TPoint3D{v.X / v.W, v.Y / v.W, v.Z / v.W};
    };
    int checked[6] = {}, wrong = 0;
    std::string wrongPixels;
    for (int py = 0; py < H; ++py)
        for (int px = 0; px < W; ++px) {
            const double nx = (px + 0.5) / W * 2.0 - 1.0, ny = 1.0 - (py + 0.5) / H * 2.0;
            const Fw::TPoint3D from = unproject(nx, ny, -1.0f);
            const Fw::TPoint3D d = (unproject(nx, ny, 0.0f) - from).Normalize();
            const double t = BoxEntry(from, d, 100.0, {0, 0, 0}, 1.0);
            if (t < 0) continue;
            const Fw::TPoint3D p = from + d * static_cast<float>(t);
            // The face hit, away from its edges.
            const float c[3] = {std::abs(p.X), std::abs(p.Y), std::abs(p.Z)};
            const int axis = c[0] >= c[1] && c[0] >= c[2] ? 0 : c[1] >= c[2] ? 1 : 2;
            bool inside = true;
            for (int other = 0; other < 3; ++other)
                if (other != axis && c[other] > 0.85f) inside = false;
            if (!inside) continue;
            Fw::TPoint3D n{0, 0, 0};
            (axis == 0 ? n.X : axis == 1 ? n.Y : n.Z) = (axis == 0 ? p.X : axis == 1 ? p.Y : p.Z) > 0 ? 1.0f : -1.0f;
            const Fw::TPoint3D r = d - n * (2.0f * d.DotProduct(n));
            const int wall = WallMet(p, r);
            if (wall < 0 || FaceOf(p + r) != wall) continue;
            ++checked[axis * 2 + (n.X + n.Y + n.Z > 0 ? 0 : 1)];
            const Fw::TAlphaColor got = frame[static_cast<std::size_t>(py * W + px)];
            bool same = true;
            for (int shift : {16, 8, 0})
                if (std::abs(Channel(got, shift) - Channel(FaceColors[wall], shift)) > 24) same = false;
            if (!same && wrong++ < 5) {
                char text[80];
                std::snprintf(text, sizeof text, " %d,%d %08X (wall %d)", px, py, static_cast<unsigned>(got), wall);
                wrongPixels += text;
            }
        }
    // The camera sees the faces towards -X, -Y and -Z.
    EXPECT_GT(checked[1], 30);
    EXPECT_GT(checked[3], 30);
    EXPECT_GT(checked[5], 30);
    EXPECT_EQ(wrong, 0) << wrongPixels;
}

// A glass pane in front of bars, linked to a refraction pass that draws
// what lies behind the pane's surface: through the pane each bar shows in
// the screen columns where it lies behind it, as it does with the pane
// taken away (nothing bends); the same whether the pane is left out of its
// own pass by hand or not, or shown by a proxy (a pane drawn into the
// picture it reads would cover the bars).
TEST_F(PrePasses, GlassShowsTheBarsBehindItWhereTheyLie) {
    constexpr int W = 128, H = 96;
    enum class TPane { Listed, NotListed, Proxy };
    for (const TPane kind : {TPane::Listed, TPane::NotListed, TPane::Proxy}) {
        SCOPED_TRACE(kind == TPane::Listed      ? "pane left out of its pass by hand"
                     : kind == TPane::NotListed ? "pane not listed"
                                                : "pane shown by a proxy, neither listed");
        MakeViewport(W, H, {0, 0, -10}, TRendererType::LegacyRenderer);
        // Upright red bars, a green crossbar and a blue block, at z 2 to 3.
        for (float x : {-2.4f, -0.9f, 0.3f, 1.6f}) AddBox({x, 0, 2}, {0.4f, 10, 0.2f}, 0xFFFF0000);
        AddBox({-1, -1.2f, 2.5f}, {3, 0.5f, 0.2f}, 0xFF00FF00);
        AddBox({1.5f, 1.5f, 3}, {1, 1, 1}, 0xFF0000FF);
        const std::vector<Fw::TAlphaColor> bare = Frame();

        auto* source = UnlitSource({1, 1, 1, 1});
        TTavolinDefaultMaterial& m = *source->DefaultMaterial();
        auto* glass = Create<TTavolinPlane>(FForm);
        glass->SetSize(6, 6, 1);
        glass->SetMaterialSource(source);
        glass->SetParent(FViewport);
        if (kind == TPane::Proxy) {
            // The proxy draws the pane in its place; the pane itself is not
            // drawn.
            auto* proxy = Create<Fw::TProxyObject>(FForm);
            proxy->SetSourceObject(glass);
            proxy->SetSize(6, 6, 1);
            proxy->SetParent(FViewport);
            glass->SetVisible(false);
        }
        auto* pass = Create<TTavolinRenderPassRefraction>(FForm, std::string("Refraction"));
        Fw::TPosition3D normal({0, 0, 0});
        normal.SetPoint({0, 0, 1});
        pass->SetSurfaceNormal(&normal);
        if (kind == TPane::Listed) pass->IgnoreControl(glass);
        pass->SetViewport(FViewport);
        source->SetRefractions(true);
        m.SetRefractionPower(1.0f);
        source->SetRefractionPass(pass);
        Frame();
        const std::vector<Fw::TAlphaColor> through = Frame();

        // The pane's pixels, away from its border and from the edges of what
        // lies behind it.
        auto* ctx = dynamic_cast<TTavolinContext*>(FViewport->MainPassRenderer()->SharedContext());
        const Fw::TMatrix3D toClip = ctx->CurrentCameraMatrix() * ctx->CurrentProjectionMatrix();
        const auto pixel = [&](Fw::TPoint3D AP) {
            const Fw::TVector3D c = Fw::TVector3D{AP.X, AP.Y, AP.Z, 1.0f} * toClip;
            return std::pair<int, int>{static_cast<int>(std::floor((c.X / c.W * 0.5 + 0.5) * W)),
                                       static_cast<int>(std::floor((0.5 - c.Y / c.W * 0.5) * H))};
        };
        const auto [left, top] = pixel({-3, -3, 0});
        const auto [right, bottom] = pixel({3, 3, 0});
        const auto at = [&](const std::vector<Fw::TAlphaColor>& AFrame, int AX, int AY) {
            return AFrame[static_cast<std::size_t>(AY * W + AX)];
        };
        int checked = 0, wrong = 0, red = 0;
        std::string wrongPixels;
        for (int y = std::min(top, bottom) + 2; y <= std::max(top, bottom) - 2; ++y)
            for (int x = std::min(left, right) + 2; x <= std::max(left, right) - 2; ++x) {
                bool edge = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (at(bare, x + dx, y + dy) != at(bare, x, y)) edge = true;
                if (edge) continue;
                ++checked;
                red += at(bare, x, y) == 0xFFFF0000u;
                const Fw::TAlphaColor got = at(through, x, y), want = at(bare, x, y);
                bool same = true;
                for (int shift : {16, 8, 0})
                    if (std::abs(Channel(got, shift) - Channel(want, shift)) > 3) same = false;
                if (!same && wrong++ < 5) {
                    char text[80];
                    std::snprintf(text, sizeof text, " %d,%d %08X (want %08X)", x, y, static_cast<unsigned>(got),
                                  static_cast<unsigned>(want));
                    wrongPixels += text;
                }
            }
        EXPECT_GT(checked, 1000);
        EXPECT_GT(red, 200);
        EXPECT_EQ(wrong, 0) << "of " << checked << ":" << wrongPixels;
        FForm->Free();
        FForm = nullptr;
    }
}

// A mirror floor linked to a reflection pass shows what stands over it at
// its mirror image, and nothing of what lies wholly under it, whether that
// draws with the plain colour material, the engine's default material or a
// layered material (its base pass included); the same whether the mirror is
// left out of its own pass by hand or not (a mirror drawn into the picture
// it reads would cover it). A default material linked to the mirror's pass
// that reflects nothing (reflections off, or on with no power) reads nothing
// of the picture, and its box shows in the mirror as well.
TEST_F(PrePasses, MirrorShowsWhatStandsOverItAndNothingUnderIt) {
    constexpr int W = 96, H = 96;
    enum class TKind { Colour, Default, Layered, LinkedNotReflecting, LinkedWithoutPower };
    struct TCase {
        const char* Name;
        TKind Kind;
        Fw::TPoint3D At;
        Fw::TAlphaColor Color;
        bool Shows;
    };
    // Over the mirror is -Y.
    const TCase cases[] = {
        {"colour material over the mirror", TKind::Colour, {-2, -1.2f, 1}, 0xFFFF8000, true},
        {"colour material under the mirror", TKind::Colour, {-2, 1.2f, -2}, 0xFF00FF80, false},
        {"default material over the mirror", TKind::Default, {2, -1.2f, 1}, 0xFF00FFFF, true},
        {"default material under the mirror", TKind::Default, {2, 1.2f, -2}, 0xFFFFFF00, false},
        {"layered material under the mirror", TKind::Layered, {0, 1.2f, -3}, 0xFFFF40C0, false},
        {"default material linked to the mirror, reflections off, over it", TKind::LinkedNotReflecting,
         {-3.5f, -1.2f, -1}, 0xFFFF00FF, true},
        {"default material linked to the mirror, reflection power 0, over it", TKind::LinkedWithoutPower,
         {3.5f, -1.2f, -1}, 0xFF0000FF, true},
    };
    struct TMirror {
        const char* Name;
        bool Listed;   // left out of its pass by hand
        bool Layered;  // drawn by a layered material with the mirror as its layer
    };
    const TMirror mirrors[] = {
        {"mirror left out of its pass by hand", true, false},
        {"mirror not listed", false, false},
        {"layered mirror not listed", false, true},
    };
    for (const TMirror& mc : mirrors) {
        SCOPED_TRACE(mc.Name);
        MakeViewport(W, H, {0, -5, -10}, TRendererType::ForwardRenderer);
        auto* target = Create<Fw::TDummy>(FForm);
        target->SetParent(FViewport);
        FCamera->SetTarget(target);

        auto* mirrorSource = UnlitSource({1, 1, 1, 1});
        auto* mirror = Create<TTavolinPlane>(FForm);
        mirror->SetSize(10, 10, 1);
        mirror->RotationAngle()->SetX(90);
        if (mc.Layered) {
            auto* layered = Create<TTavolinLayeredMaterialSource>(FForm);
            layered->AddLayer("mirror", mirrorSource);
            mirror->SetMaterialSource(layered);
        } else {
            mirror->SetMaterialSource(mirrorSource);
        }
        mirror->SetParent(FViewport);
        auto* pass = Create<TTavolinRenderPassReflection>(FForm, std::string("Mirror"));
        if (mc.Listed) pass->IgnoreControl(mirror);
        // What reflects nothing shows grey, so a dark shape in the mirror
        // shows.
        pass->SetOverwriteColor(true);
        pass->SetBackgroundColor(0xFF606060);
        pass->SetViewport(FViewport);
        mirrorSource->SetReflections(true);
        mirrorSource->DefaultMaterial()->SetReflectionPower(1.0f);
        mirrorSource->SetReflectionPass(pass);
        Frame();
        const std::vector<Fw::TAlphaColor> bare = Frame();

        // The unlit default material gives its colour squared: each channel
        // is 0 or 1.
        for (const TCase& c : cases) {
            if (c.Kind == TKind::Colour) {
                // Turned, so that the plane is cut in the box's own turned space.
                AddBox(c.At, {0.8f, 0.8f, 0.8f}, c.Color)->RotationAngle()->SetPoint({30, 40, 0});
                continue;
            }
            Fw::TMaterialSource* source = nullptr;
            if (c.Kind == TKind::Default) {
                source = UnlitSource(Fw::TAlphaColorF::Create(c.Color));
            } else if (c.Kind != TKind::Layered) {
                auto* linked = UnlitSource(Fw::TAlphaColorF::Create(c.Color));
                if (c.Kind == TKind::LinkedWithoutPower) {
                    linked->SetReflections(true);
                    linked->DefaultMaterial()->SetReflectionPower(0);
                }
                linked->SetReflectionPass(pass);
                source = linked;
            } else {
                auto* layer = Create<Fw::TColorMaterialSource>(FForm);
                layer->SetColor(c.Color);
                auto* layered = Create<TTavolinLayeredMaterialSource>(FForm);
                layered->AddLayer("colour", layer);
                source = layered;
            }
            auto* box = Create<TTavolinCube>(FForm);
            box->SetSize(0.8f, 0.8f, 0.8f);
            box->Position()->SetPoint(c.At);
            box->SetMaterialSource(source);
            box->SetParent(FViewport);
        }
        Frame();
        const std::vector<Fw::TAlphaColor> frame = Frame();
        auto* ctx = dynamic_cast<TTavolinContext*>(FViewport->MainPassRenderer()->SharedContext());
        const Fw::TMatrix3D toClip = ctx->CurrentCameraMatrix() * ctx->CurrentProjectionMatrix();
        for (const TCase& c : cases) {
            SCOPED_TRACE(c.Name);
            const auto near = [](Fw::TAlphaColor A, Fw::TAlphaColor B) {
                for (int shift : {16, 8, 0})
                    if (std::abs(Channel(A, shift) - Channel(B, shift)) > 3) return false;
                return true;
            };
            // Where the box's mirror image lies on the screen.
            const Fw::TVector3D v = Fw::TVector3D{c.At.X, -c.At.Y, c.At.Z, 1.0f} * toClip;
            const int px = static_cast<int>(std::floor((v.X / v.W * 0.5 + 0.5) * W));
            const int py = static_cast<int>(std::floor((0.5 - v.Y / v.W * 0.5) * H));
            ASSERT_TRUE(px > 2 && px < W - 3 && py > 2 && py < H - 3);
            if (!c.Shows) {
                // The mirror shows there what it showed without the boxes.
                int changed = 0;
                for (int y = py - 2; y <= py + 2; ++y)
                    for (int x = px - 2; x <= px + 2; ++x) {
                        const std::size_t i = static_cast<std::size_t>(y * W + x);
                        changed += !near(frame[i], bare[i]);
                    }
                EXPECT_EQ(changed, 0) << px << "," << py << " " << std::hex
                                      << frame[static_cast<std::size_t>(py * W + px)] << " (was "
                                      << bare[static_cast<std::size_t>(py * W + px)] << ")";
                // Under the mirror the box is hidden from the camera as well;
                // a layered box's layers, drawn without depth test, are not.
                if (c.Kind != TKind::Layered) {
                    int shown = 0;
                    for (Fw::TAlphaColor p : frame) shown += near(p, c.Color);
                    EXPECT_EQ(shown, 0);
                }
                continue;
            }
            int shown = 0;
            for (Fw::TAlphaColor p : frame) shown += near(p, c.Color);
            EXPECT_TRUE(near(frame[static_cast<std::size_t>(py * W + px)], c.Color))
                << px << "," << py << " " << std::hex << frame[static_cast<std::size_t>(py * W + px)];
            EXPECT_GT(shown, 20);
        }
        FForm->Free();
        FForm = nullptr;
    }
}
