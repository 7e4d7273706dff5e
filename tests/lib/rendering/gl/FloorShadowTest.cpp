// A cube standing on a wide floor under a shadow light, drawn through the
// shadow-map pass and through the variance pass read via its blur (as the
// frame benchmark wires them): floor points the cube hides from the light,
// by the test's own ray test, are darker than the same floor drawn without
// shadows; floor points it does not hide are not, those outside the light's
// view included. Lights the camera does not see shade the floor from their
// own place as lights it sees do, and their maps hold still as the camera
// turns.

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "lib/materials/Tavolin.Material.Default.h"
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

namespace FloorShadowTest {

// How the floor's material reads the light's map: the plain shadow map, or
// the variance map through its blur at the pass's default amount.
enum class TRead { ShadowMap, BlurredVariance };

const char* ReadName(TRead ARead) {
    return ARead == TRead::ShadowMap ? "shadow map" : "variance map through its blur";
}

struct TLightCase {
    const char* Name;
    Fw::TLightType Type;
    Fw::TPoint3D At;
    Fw::TPoint3D Direction;  // directional lights only: where the light shines
};

// A cube of the scene: its centre and half its edge.
struct TCubeAt {
    Fw::TPoint3D Centre;
    double Half;
};

// The floor is the plane y = 0 (negative y is up), 30 units square unless
// told otherwise; by default a cube of edge 2 rests on it beside the origin.
class FloorShadows : public PassViewportTest {
protected:
    static constexpr int Size = 96;
    static constexpr Fw::TPoint3D CubeCentre{2.0f, -1.0f, 0.0f};
    static constexpr double CubeHalf = 1.0;

    void MakeScene(Fw::TPoint3D ACamera, const std::vector<TCubeAt>& ACubes = {{CubeCentre, CubeHalf}},
                   float AFloorEdge = 30) {
        FFloorEdge = AFloorEdge;
        MakeViewport(Size, Size, ACamera, TRendererType::ForwardRenderer);
        FTarget = Create<Fw::TDummy>(FForm);
        FTarget->SetParent(FViewport);
        FCamera->SetTarget(FTarget);
        FFloorSource = Create<TTavolinDefaultMaterialSource>(FForm);
        TTavolinDefaultMaterial& m = *FFloorSource->DefaultMaterial();
        m.SetUseLighting(true);
        m.SetEmissive({0, 0, 0, 0});
        m.SetAmbient({0, 0, 0, 1});
        m.SetSpecular({0, 0, 0, 1});
        m.SetDiffuse({1, 1, 1, 1});
        auto* floor = Create<TTavolinPlane>(FForm);
        floor->SetSize(FFloorEdge, FFloorEdge, 1);
        floor->RotationAngle()->SetX(90);
        floor->SetMaterialSource(FFloorSource);
        floor->SetParent(FViewport);
        FCubeColor = Create<Fw::TColorMaterialSource>(FForm);
        FCubeColor->SetColor(0xFF00FF00);
        for (const TCubeAt& c : ACubes) AddCube(c);
    }

    TTavolinCube* AddCube(const TCubeAt& ACube) {
        auto* cube = Create<TTavolinCube>(FForm);
        const auto edge = static_cast<float>(ACube.Half * 2);
        cube->SetSize(edge, edge, edge);
        cube->Position()->SetPoint(ACube.Centre);
        cube->SetMaterialSource(FCubeColor);
        cube->SetParent(FViewport);
        FCubes.push_back(ACube);
        return cube;
    }

    // The light of the case and the passes that read it, linked to the
    // floor's material.
    void MakeLight(const TLightCase& ACase, TRead ARead) {
        FLight = Create<TTavolinLight>(FForm);
        FLight->SetLightType(ACase.Type);
        FLight->Position()->SetPoint(ACase.At);
        if (ACase.Type == Fw::TLightType::Directional) AimLight(ACase.Direction);
        FLight->SetParent(FViewport);
        if (ARead == TRead::ShadowMap) {
            auto* pass = Create<TTavolinRenderPassSMStoreDepth>(FForm, std::string("FloorShadow"));
            pass->SetLight(FLight);
            pass->SetViewport(FViewport);
            FFloorSource->SetShadowMethod(TTavolinShadowMethod::ShadowMapping);
            FFloorSource->SetMainShadowMapPass(pass);
            FPasses = {pass};
        } else {
            auto* depth = Create<TTavolinRenderPassVSMStoreDepth>(FForm, std::string("FloorVariance"));
            depth->SetLight(FLight);
            depth->SetViewport(FViewport);
            auto* blur = Create<TTavolinRenderPassVSMBlur>(FForm, std::string("FloorVarianceBlur"));
            blur->SetVSMStoreDepth(depth);
            blur->SetViewport(FViewport);
            FFloorSource->SetShadowMethod(TTavolinShadowMethod::VarianceShadowMapping);
            FFloorSource->SetMainShadowMapPass(blur);
            FPasses = {depth, blur};
        }
        FRead = ARead;
    }

    void FreeLight() {
        FFloorSource->SetMainShadowMapPass(nullptr);
        for (auto it = FPasses.rbegin(); it != FPasses.rend(); ++it) (*it)->Free();
        FPasses.clear();
        FLight->Free();
        FLight = nullptr;
    }

    // Turns the directional light from where it shines at first (not along
    // AAim) until it shines along AAim.
    void AimLight(Fw::TPoint3D AAim) {
        const Fw::TPoint3D aim = AAim.Normalize();
        const Fw::TPoint3D from = FLight->LightDescription().Direction.Normalize();
        const float angle = std::acos(std::clamp(from.DotProduct(aim), -1.0f, 1.0f));
        for (float sign : {1.0f, -1.0f}) {
            FLight->SetQuaternion(Fw::TQuaternion3D::Create(from.CrossProduct(aim), sign * angle));
            if (FLight->LightDescription().Direction.Normalize().DotProduct(aim) > 0.9999f) return;
        }
        FAIL() << "light not aimed";
    }

    // Where the segment from A along the unit direction D (t in 0..ALength)
    // first enters the box of one of the cubes grown by AMargin, or -1.
    double Entry(Fw::TPoint3D A, Fw::TPoint3D D, double ALength, double AMargin) const {
        double first = -1;
        for (const TCubeAt& c : FCubes) {
            const double t = BoxEntry(A, D, ALength, c.Centre, c.Half + AMargin);
            if (t >= 0 && (first < 0 || t < first)) first = t;
        }
        return first;
    }
    // Whether one of the cubes shrunk by AMargin holds the segment from A
    // along D at AFrom or beyond.
    bool Crosses(Fw::TPoint3D A, Fw::TPoint3D D, double ALength, double AMargin, double AFrom) const {
        for (const TCubeAt& c : FCubes)
            if (BoxEntry(A, D, ALength, c.Centre, c.Half - AMargin) >= AFrom) return true;
        return false;
    }

    struct TSample {
        int Index;     // pixel
        bool Hidden;   // a cube hides the light from it
        bool Outside;  // behind the light's place, out of its view
    };
    // Floor points the camera sees past the cubes whose shade is certain: in
    // the shadow when the way to the light crosses a cube well inside its
    // faces and above the floor, lit when it passes every cube by a margin.
    // A blurred map's shadow is soft, so its margins are wider.
    std::vector<TSample> Samples(Fw::TPoint3D ALightAt, Fw::TPoint3D ALooksAlong) {
        auto* ctx = dynamic_cast<TTavolinContext*>(FViewport->MainPassRenderer()->SharedContext());
        const Fw::TMatrix3D toClip = ctx->CurrentCameraMatrix() * ctx->CurrentProjectionMatrix();
        const Fw::TPoint3D eye = FCamera->AbsolutePosition();
        const bool soft = FRead == TRead::BlurredVariance;
        const double inside = soft ? 0.25 : 0.2, beside = soft ? 0.5 : 0.3;
        const double half = FFloorEdge / 2.0 - 1.5;
        // A quarter unit apart, wider on a floor wider than 80.
        const double step = 0.25 * std::max(1.0, FFloorEdge / 80.0);
        std::vector<TSample> result;
        for (double z = -half; z <= half; z += step)
            for (double x = -half; x <= half; x += step) {
                const Fw::TPoint3D p{static_cast<float>(x), 0.0f, static_cast<float>(z)};
                const Fw::TPoint3D toEye = eye - p;
                if (Entry(p, toEye.Normalize(), toEye.Length(), 0.3) >= 0) continue;
                const Fw::TPoint3D toLight = ALightAt - p;
                const bool inner = Crosses(p, toLight.Normalize(), toLight.Length(), inside, 0.3);
                const double outer = Entry(p, toLight.Normalize(), toLight.Length(), beside);
                bool hidden;
                if (inner)
                    hidden = true;
                else if (outer < 0)
                    hidden = false;
                else
                    continue;
                const Fw::TVector3D c = Fw::TVector3D{p.X, p.Y, p.Z, 1.0f} * toClip;
                if (c.W <= 0) continue;
                const int px = static_cast<int>(std::floor((c.X / c.W * 0.5 + 0.5) * Size));
                const int py = static_cast<int>(std::floor((0.5 - c.Y / c.W * 0.5) * Size));
                if (px < 1 || px >= Size - 1 || py < 1 || py >= Size - 1) continue;
                const bool outside = (p - ALightAt).DotProduct(ALooksAlong) < 0;
                result.push_back({py * Size + px, hidden, outside});
            }
        return result;
    }

    static int Sum(Fw::TAlphaColor C) { return Channel(C, 16) + Channel(C, 8) + Channel(C, 0); }

    // Floor pixels that break a rule, a few of them named.
    struct TBroken {
        int Count = 0;
        std::string Pixels;
        void Add(int AIndex) {
            if (Count++ < 5) Pixels += " " + std::to_string(AIndex % Size) + "," + std::to_string(AIndex / Size);
        }
    };
    struct TCounts {
        int Hidden = 0, Lit = 0, Outside = 0;
        // Hidden points behind the light's place, out of its view.
        int HiddenOutside = 0;
        // Floor the light does not reach without shadows, hidden points not
        // clearly darker (and of those, the ones behind the light's place),
        // and points the cubes do not hide that are darker.
        TBroken Unlit, Unshaded, Darkened;
        int UnshadedOutside = 0;
    };
    // The frames without and with shadows, each the second one drawn after
    // the switch.
    std::pair<std::vector<Fw::TAlphaColor>, std::vector<Fw::TAlphaColor>> FramesWithoutAndWithShadows() {
        FFloorSource->SetShadows(false);
        Frame();
        std::vector<Fw::TAlphaColor> unshadowed = Frame();
        FFloorSource->SetShadows(true);
        Frame();
        return {std::move(unshadowed), Frame()};
    }

    // Where the case's light looks from and along.
    std::pair<Fw::TPoint3D, Fw::TPoint3D> LightPlaceAndAim(const TLightCase& ACase) const {
        const Fw::TPoint3D at = FLight->AbsolutePosition();
        return {at, ACase.Type == Fw::TLightType::Directional ? ACase.Direction.Normalize() : (-at).Normalize()};
    }

    // The frame with the light's map against the same frame without
    // shadows, at the floor points of Samples.
    TCounts Shade(const TLightCase& ACase) {
        const auto [unshadowed, frame] = FramesWithoutAndWithShadows();
        const auto [at, along] = LightPlaceAndAim(ACase);
        TCounts counts;
        for (const TSample& s : Samples(at, along)) {
            const auto i = static_cast<std::size_t>(s.Index);
            if (Sum(unshadowed[i]) <= 60) counts.Unlit.Add(s.Index);
            if (s.Hidden) {
                ++counts.Hidden;
                counts.HiddenOutside += s.Outside ? 1 : 0;
                if (Sum(frame[i]) >= Sum(unshadowed[i]) * 3 / 4) {
                    counts.Unshaded.Add(s.Index);
                    counts.UnshadedOutside += s.Outside ? 1 : 0;
                }
            } else {
                ++counts.Lit;
                counts.Outside += s.Outside ? 1 : 0;
                if (Sum(frame[i]) < Sum(unshadowed[i]) - 6) counts.Darkened.Add(s.Index);
            }
        }
        return counts;
    }

    // Hidden floor points clearly darker, the others no darker.
    TCounts ExpectShade(const TLightCase& ACase) {
        const TCounts counts = Shade(ACase);
        EXPECT_EQ(counts.Unlit.Count, 0) << "floor pixels the light does not reach:" << counts.Unlit.Pixels;
        EXPECT_EQ(counts.Unshaded.Count, 0) << "hidden floor pixels not darker:" << counts.Unshaded.Pixels;
        EXPECT_EQ(counts.Darkened.Count, 0)
            << "floor pixels darker though the cube does not hide them:" << counts.Darkened.Pixels;
        return counts;
    }

    // Nine in ten of the hidden floor points in the light's view clearly
    // darker (those behind its place may stay lit), at most one in a
    // hundred of the others darker; at least AMinHidden hidden ones.
    TCounts ExpectMostlyShaded(const TLightCase& ACase, int AMinHidden) {
        const TCounts c = Shade(ACase);
        const int hidden = c.Hidden - c.HiddenOutside, shaded = hidden - (c.Unshaded.Count - c.UnshadedOutside);
        EXPECT_EQ(c.Unlit.Count, 0) << "floor pixels the light does not reach:" << c.Unlit.Pixels;
        EXPECT_GE(hidden, AMinHidden);
        EXPECT_GE(shaded * 10, hidden * 9) << shaded << " of " << hidden
                                           << " hidden floor points darker; not:" << c.Unshaded.Pixels;
        EXPECT_LE(c.Darkened.Count * 100, c.Lit) << c.Darkened.Count << " of " << c.Lit
                                                 << " floor points the cubes do not hide darker:" << c.Darkened.Pixels;
        return c;
    }

    // Whether the camera sees the light's place.
    bool LightInView() const {
        auto* ctx = dynamic_cast<TTavolinContext*>(FViewport->MainPassRenderer()->SharedContext());
        const Fw::TPoint3D at = FLight->AbsolutePosition();
        const Fw::TVector3D c =
            Fw::TVector3D{at.X, at.Y, at.Z, 1.0f} * (ctx->CurrentCameraMatrix() * ctx->CurrentProjectionMatrix());
        return c.W > 0 && std::abs(c.X) <= c.W && std::abs(c.Y) <= c.W;
    }

    // Which of the hidden floor points the light's map, read as ARead,
    // makes clearly darker. The samples are taken at the first call (with
    // the wider margins of a blurred map, for both reads) and kept.
    std::vector<bool> DarkenedHidden(const TLightCase& ACase, TRead ARead, std::vector<TSample>& ASamples) {
        MakeLight(ACase, ARead);
        const auto [unshadowed, frame] = FramesWithoutAndWithShadows();
        if (ASamples.empty()) {
            FRead = TRead::BlurredVariance;
            const auto [at, along] = LightPlaceAndAim(ACase);
            ASamples = Samples(at, along);
        }
        std::vector<bool> result;
        for (const TSample& s : ASamples) {
            const auto i = static_cast<std::size_t>(s.Index);
            result.push_back(s.Hidden && Sum(frame[i]) < Sum(unshadowed[i]) * 3 / 4);
        }
        FreeLight();
        return result;
    }

    // The shade of the floor points APoints as a material reads the blurred
    // variance map (MakeLight with TRead::BlurredVariance): 1 where the map
    // leaves them lit, less the deeper in its shadow.
    std::vector<double> VarianceShade(const std::vector<Fw::TPoint3D>& APoints) {
        Fw::TTexture* map = FPasses.back()->GetOutputTexture();
        const std::vector<float> moments = ReadTexture(map, GL_RG, 2);
        const int w = map->Width(), h = map->Height();
        const Fw::TMatrix3D toMap = FPasses.front()->GetTextureMatrix(true);
        std::vector<double> result;
        for (const Fw::TPoint3D& p : APoints) {
            const Fw::TVector3D v = Fw::TVector3D{p.X, p.Y, p.Z, 1.0f} * toMap;
            const double u = v.X / v.W, t = v.Y / v.W, z = v.Z / v.W;
            if (!(v.W > 0) || u < 0 || u > 1 || t < 0 || t > 1 || z < 0 || z > 1) {
                result.push_back(1.0);
                continue;
            }
            // Linear filtering between the four nearest texels.
            const double fx = u * w - 0.5, fy = t * h - 0.5;
            const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
            double m1 = 0, m2 = 0;
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const auto i = static_cast<std::size_t>(std::clamp(y0 + dy, 0, h - 1) * w +
                                                            std::clamp(x0 + dx, 0, w - 1)) * 2;
                    const double weight = (dx ? fx - x0 : 1 - (fx - x0)) * (dy ? fy - y0 : 1 - (fy - y0));
                    m1 += weight * moments[i];
                    m2 += weight * moments[i + 1];
                }
            if (z <= m1) {
                result.push_back(1.0);
                continue;
            }
            const double variance = std::max(m2 - m1 * m1, 0.00002), d = z - m1;
            result.push_back(variance / (variance + d * d));
        }
        return result;
    }

    float FFloorEdge = 30;
    Fw::TDummy* FTarget = nullptr;
    TTavolinDefaultMaterialSource* FFloorSource = nullptr;
    Fw::TColorMaterialSource* FCubeColor = nullptr;
    std::vector<TCubeAt> FCubes;
    TTavolinLight* FLight = nullptr;
    TRead FRead = TRead::ShadowMap;
    std::vector<TTavolinRenderPassController*> FPasses;
};

}  // namespace FloorShadowTest

using namespace FloorShadowTest;

// The light straight above its target, so that its view looks along the
// map view's usual up vector, and off to the side. A cube drawn with the
// floor's material, which reads the light's map, casts its shadow as well:
// the map is drawn with a material of its own, so no object reads it while
// it is drawn.
TEST_F(FloorShadows, CubeDarkensTheFloorItHidesFromTheLight) {
    MakeScene({9, -12, -7}, {});
    TTavolinCube* cube = AddCube({CubeCentre, CubeHalf});
    struct TCase {
        TLightCase Light;
        bool FloorMaterial;  // the cube drawn with the floor's material
    };
    const TCase cases[] = {
        {{"point light straight above the origin", Fw::TLightType::Point, {0, -5, 0}, {}}, false},
        {{"point light beside the origin", Fw::TLightType::Point, {-1.5f, -5, -1}, {}}, false},
        {{"point light beside the origin", Fw::TLightType::Point, {-1.5f, -5, -1}, {}}, true},
    };
    for (TRead read : {TRead::ShadowMap, TRead::BlurredVariance})
        for (const TCase& c : cases) {
            const TLightCase& light = c.Light;
            SCOPED_TRACE(testing::Message() << light.Name << ", " << ReadName(read)
                                            << (c.FloorMaterial ? ", cube with the floor's material" : ""));
            cube->SetMaterialSource(c.FloorMaterial ? static_cast<Fw::TMaterialSource*>(FFloorSource) : FCubeColor);
            MakeLight(light, read);
            const TCounts counts = ExpectShade(light);
            EXPECT_GT(counts.Hidden, 10);
            EXPECT_GT(counts.Lit, 50);
            FreeLight();
        }
}

// A light low over the floor: what lies behind its place is out of its
// view and out of its map, and lit like everything else the cube does not
// hide.
TEST_F(FloorShadows, FloorOutsideTheLightsViewIsLit) {
    MakeScene({0, -24, -20});
    const TLightCase lights[] = {
        {"point light", Fw::TLightType::Point, {6, -6, 6}, {}},
        {"directional light", Fw::TLightType::Directional, {6, -5, 0}, {-1, 1, 0}},
    };
    for (TRead read : {TRead::ShadowMap, TRead::BlurredVariance})
        for (const TLightCase& light : lights) {
            SCOPED_TRACE(testing::Message() << light.Name << ", " << ReadName(read));
            MakeLight(light, read);
            const TCounts counts = ExpectShade(light);
            EXPECT_GT(counts.Hidden, 3);
            EXPECT_GT(counts.Outside, 50);
            FreeLight();
        }
}

// A point light over the floor with one cube beside the point under it, on
// each side and at two heights (resting on the floor and raised above it):
// the light's map is fitted off its axis, and the cube's shadow must still
// reach the floor.
TEST_F(FloorShadows, CubeBesideThePointUnderTheLightShadesTheFloor) {
    MakeScene({0, -26, 0}, {});
    const Fw::TPoint3D lights[] = {{0, -8, 0}, {2, -8, 0}};
    const Fw::TPoint3D sides[] = {{3, 0, 0}, {-3, 0, 0}, {0, 0, 3}, {0, 0, -3}};
    const float heights[] = {-1.0f, -2.5f};
    for (TRead read : {TRead::ShadowMap, TRead::BlurredVariance})
        for (const Fw::TPoint3D& at : lights)
            for (const Fw::TPoint3D& side : sides)
                for (float height : heights) {
                    const Fw::TPoint3D centre{at.X + side.X, height, at.Z + side.Z};
                    SCOPED_TRACE(testing::Message() << "light at " << at.X << "," << at.Y << "," << at.Z
                                                    << ", cube at " << centre.X << "," << centre.Y << ","
                                                    << centre.Z << ", " << ReadName(read));
                    // High over the shadow, which falls away from the light.
                    FCamera->Position()->SetPoint({at.X + side.X * 2.5f + 0.5f, -26, at.Z + side.Z * 2.5f - 0.5f});
                    TTavolinCube* cube = AddCube({centre, 1.0});
                    const TLightCase light{"point light", Fw::TLightType::Point, at, {}};
                    MakeLight(light, read);
                    const TCounts counts = ExpectShade(light);
                    EXPECT_GT(counts.Hidden, 3);
                    EXPECT_GT(counts.Lit, 50);
                    FreeLight();
                    cube->Free();
                    FCubes.clear();
                }
}

// What stands in the place of the second cube: a cube of its own, an
// instance item of the first cube's mesh, or a proxy of the first cube.
enum class TCaster { Cube, Instance, Proxy };

const char* CasterName(TCaster ACaster) {
    switch (ACaster) {
        case TCaster::Cube: return "cube";
        case TCaster::Instance: return "instance";
        default: return "proxy";
    }
}

// Whatever the frame draws casts its shadow: an instance item and a proxy
// of a cube shade the floor as a cube of their own in the same place does,
// also when the cube they show is tiny and far from them.
TEST_F(FloorShadows, InstancesAndProxiesShadeTheFloorAsACubeDoes) {
    MakeScene({7, -26, -4}, {});
    const Fw::TPoint3D place{3, -1, -2};
    const TCubeAt sources[] = {{{-3, -1, -2}, 1.0}, {{-10, -0.1f, 10}, 0.1}};
    const TLightCase lights[] = {
        {"point light", Fw::TLightType::Point, {0, -8, 1}, {}},
        {"directional light", Fw::TLightType::Directional, {-4, -12.5f, 1.5f}, {0.6f, 1, -0.3f}},
    };
    for (TRead read : {TRead::ShadowMap, TRead::BlurredVariance})
        for (const TCubeAt& source : sources)
            for (const TLightCase& light : lights)
                for (TCaster caster : {TCaster::Cube, TCaster::Instance, TCaster::Proxy}) {
                    SCOPED_TRACE(testing::Message() << CasterName(caster) << ", source of edge " << source.Half * 2
                                                    << ", " << light.Name << ", " << ReadName(read));
                    TTavolinCube* cube = AddCube(source);
                    TTavolinCube* own = AddCube({place, 1.0});
                    Fw::TControl3D* proxy = nullptr;
                    if (caster == TCaster::Instance) {
                        // The instance's matrix places the mesh's own
                        // vertices as the cube of its own does.
                        const Fw::TMatrix3D at = own->GetMeshMatrix() * own->AbsoluteMatrix();
                        own->Free();
                        own = nullptr;
                        cube->AddInstanceItem("beside", at);
                    } else if (caster == TCaster::Proxy) {
                        own->Free();
                        own = nullptr;
                        proxy = dynamic_cast<Fw::TControl3D*>(cube->Duplicate(FForm, true));
                        ASSERT_NE(proxy, nullptr);
                        proxy->SetSize(2, 2, 2);
                        proxy->Position()->SetPoint(place);
                        proxy->SetParent(FViewport);
                    }
                    MakeLight(light, read);
                    const TCounts counts = ExpectShade(light);
                    EXPECT_GT(counts.Hidden, 10);
                    EXPECT_GT(counts.Lit, 50);
                    FreeLight();
                    if (proxy != nullptr) proxy->Free();
                    if (own != nullptr) own->Free();
                    cube->Free();
                    FCubes.clear();
                }
}

// A scene ten times as wide as the one above (an 80 x 80 floor, ten cubes
// 10 units apart, the camera high over its middle): the variance map,
// spread over it all and read through its blur, darkens the floor points
// the cubes hide as the plain shadow map does, at least nine in ten of
// those the plain map darkens.
TEST_F(FloorShadows, VarianceShadowsKeepInAWideScene) {
    std::vector<TCubeAt> cubes;
    for (float x : {-20.0f, -10.0f, 0.0f, 10.0f, 20.0f})
        for (float z : {-5.0f, 5.0f}) cubes.push_back({{x, -1, z}, 1.0});
    MakeScene({0, -60, -3}, cubes, 80);
    const TLightCase lights[] = {
        {"directional light", Fw::TLightType::Directional, {-12, -30, -8}, {0.4f, 1, 0.25f}},
        {"point light", Fw::TLightType::Point, {3, -14, 2}, {}},
    };
    for (const TLightCase& light : lights) {
        SCOPED_TRACE(light.Name);
        std::vector<TSample> samples;
        const std::vector<bool> plain = DarkenedHidden(light, TRead::ShadowMap, samples);
        const std::vector<bool> variance = DarkenedHidden(light, TRead::BlurredVariance, samples);
        int byPlain = 0, byBoth = 0, byVariance = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            byPlain += plain[i] ? 1 : 0;
            byBoth += plain[i] && variance[i] ? 1 : 0;
            byVariance += variance[i] ? 1 : 0;
        }
        EXPECT_GT(byPlain, 40);
        EXPECT_GE(byBoth * 10, byPlain * 9) << byBoth << " of the " << byPlain
                                           << " hidden points the shadow map darkens are darker with the variance map ("
                                           << byVariance << " in all)";
    }
}

// The ten cubes of the wide scene, 10 units apart on its 80 x 80 floor.
std::vector<TCubeAt> WideCubes() {
    std::vector<TCubeAt> cubes;
    for (float x : {-20.0f, -10.0f, 0.0f, 10.0f, 20.0f})
        for (float z : {-5.0f, 5.0f}) cubes.push_back({{x, -1, z}, 1.0});
    return cubes;
}

// Lights the camera does not see (behind it, or off beside its view)
// shade the floor from their own place, as they do where it sees them.
TEST_F(FloorShadows, LightsOutsideTheViewShadeFromTheirOwnPlace) {
    struct TCase {
        Fw::TPoint3D Camera, Target;
        TCubeAt Cube;
        TLightCase Light;
        int MinHidden;
    } cases[] = {
        {{0, -16, -16}, {0, 0, 0}, {CubeCentre, CubeHalf},
         {"directional light behind the camera", Fw::TLightType::Directional, {-6, -12, -32}, {0.3f, 0.4f, 1}},
         20},
        // High over a small shadow.
        {{2, -10, 0}, {3, 0, -3}, {{4, -1, -4}, 1.0},
         {"point light off beside the view", Fw::TLightType::Point, {12, -26, -15}, {}}, 5},
    };
    for (TRead read : {TRead::ShadowMap, TRead::BlurredVariance})
        for (const TCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Light.Name << ", " << ReadName(read));
            MakeScene(c.Camera, {c.Cube});
            FTarget->Position()->SetPoint(c.Target);
            MakeLight(c.Light, read);
            Frame();
            EXPECT_FALSE(LightInView());
            ExpectMostlyShaded(c.Light, c.MinHidden);
            TearDown();
            FCubes.clear();
        }
}

// Cubes 40 to 80 units before a low camera under a point light high over
// them, above the camera's view: the floor is shaded as when the camera,
// farther back, sees the light. The plain map darkens nine in ten hidden
// floor points and at most one in a hundred lit ones either way; the
// variance map, whose soft edge rings each shadow, darkens as large a share
// of the hidden points as with the light in view, and of the lit points no
// more than the larger share of the floor near the shadows that the low
// camera sees accounts for.
TEST_F(FloorShadows, AFarSceneIsShadedAsWithTheLightInView) {
    const TLightCase light{"point light", Fw::TLightType::Point, {2, -35, 50}, {}};
    const std::vector<TCubeAt> cubes = {{{0, -3, 20}, 3.0}, {{-15, -3, 38}, 3.0}, {{12, -3, 55}, 3.0}};
    for (TRead read : {TRead::ShadowMap, TRead::BlurredVariance}) {
        // The shares of hidden points darker and of lit points darker, with
        // the light in view and outside it.
        double shaded[2] = {}, darkened[2] = {};
        for (bool sees : {true, false}) {
            SCOPED_TRACE(testing::Message() << ReadName(read) << (sees ? ", light in view" : ", light outside the view"));
            MakeScene(sees ? Fw::TPoint3D{0, -30, -60} : Fw::TPoint3D{0, -8, -22}, cubes, 180);
            FTarget->Position()->SetPoint({0, 0, 35});
            MakeLight(light, read);
            Frame();
            EXPECT_EQ(LightInView(), sees);
            const TCounts c = read == TRead::ShadowMap ? ExpectMostlyShaded(light, 100) : Shade(light);
            EXPECT_GE(c.Hidden, 100);
            shaded[sees] = 1.0 - static_cast<double>(c.Unshaded.Count) / std::max(c.Hidden, 1);
            darkened[sees] = static_cast<double>(c.Darkened.Count) / std::max(c.Lit, 1);
            TearDown();
            FCubes.clear();
        }
        SCOPED_TRACE(ReadName(read));
        EXPECT_GE(shaded[0], shaded[1] - 0.05);
        EXPECT_LE(darkened[0], std::max(0.01, darkened[1] * 3));
    }
}

// The wide scene seen from low over its near edge, under low lights off to
// its sides, outside the camera's view: each cube's shadow falls from its
// base, with either map.
TEST_F(FloorShadows, AWideSceneSeenFromLowIsShadedFromEachCubesBase) {
    const TLightCase lights[] = {
        {"directional light low from the side", Fw::TLightType::Directional, {-30, -20, 0}, {1, 0.7f, 0}},
        {"point light low beside the scene", Fw::TLightType::Point, {25, -14, 5}, {}},
        {"point light low on the other side", Fw::TLightType::Point, {-25, -14, -5}, {}},
    };
    MakeScene({0, -8, -22}, WideCubes(), 80);
    for (TRead read : {TRead::ShadowMap, TRead::BlurredVariance})
        for (const TLightCase& light : lights) {
            SCOPED_TRACE(testing::Message() << light.Name << ", " << ReadName(read));
            MakeLight(light, read);
            ExpectMostlyShaded(light, 100);
            EXPECT_FALSE(LightInView());
            FreeLight();
        }
}

// Turning the camera across the wide scene (the lights outside its view)
// changes nothing the light's variance map holds: the shade it gives the
// floor stays from frame to frame.
TEST_F(FloorShadows, VarianceShadowsHoldStillWhileTheCameraPans) {
    const TLightCase lights[] = {
        {"directional light", Fw::TLightType::Directional, {-12, -30, -8}, {0.4f, 1, 0.25f}},
        {"point light", Fw::TLightType::Point, {3, -14, 2}, {}},
    };
    MakeScene({0, -8, -22}, WideCubes(), 80);
    std::vector<Fw::TPoint3D> floor;
    for (float z = -39.5f; z <= 39.5f; z += 0.5f)
        for (float x = -39.5f; x <= 39.5f; x += 0.5f) floor.push_back({x, 0, z});
    for (const TLightCase& light : lights) {
        SCOPED_TRACE(light.Name);
        MakeLight(light, TRead::BlurredVariance);
        std::vector<double> before;
        int samples = 0, changed = 0;
        for (float x : {-6.0f, -2.0f, 2.0f, 6.0f}) {
            FTarget->Position()->SetX(x);
            Frame();
            EXPECT_FALSE(LightInView());
            const std::vector<double> shade = VarianceShade(floor);
            if (!before.empty())
                for (std::size_t i = 0; i < shade.size(); ++i) {
                    if (std::min(shade[i], before[i]) >= 0.9) continue;
                    ++samples;
                    changed += std::abs(shade[i] - before[i]) > 0.1 ? 1 : 0;
                }
            before = shade;
        }
        EXPECT_GT(samples, 1000);
        EXPECT_LE(changed * 100, samples * 3) << changed << " of " << samples
                                              << " shaded floor points change by more than a tenth";
        FreeLight();
    }
}
