// The voxelize and global-illumination passes on the real GL context: the
// voxels a lit quad fills per level, every draw of a frame voxelized at its
// own place, the sizes and clamps, the shadow cone against a run of the same
// loop on the processor, the pixels no draw wrote against the origin marched
// pixel by pixel, the block layouts by an independent GLSL front end,
// and the composite renderer's chain with global illumination on.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <numbers>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "framework/controls3d/Objects3D.h"
#include "framework/forms/Forms.h"
#include "framework/graphics/Material.h"
#include "framework/graphics/Shaders.h"
#include "framework/graphics/VertexBuffer.h"
#include "framework/rtl/Log.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/rendering/Tavolin.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Tavolin.Controller.Passes.GlobalIllumBlur.h"
#include "lib/rendering/Tavolin.Controller.Passes.GlobalIllumination.h"
#include "lib/rendering/Tavolin.Controller.Passes.Voxelize.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/rendering/gl/PassEventSink.h"
#include "lib/rendering/gl/PassRenderCounter.h"
#include "lib/scene/Tavolin.Control.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Mesh.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/definitions/Tavolin.DefTypes.Vertex.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace GlobalIllumTestFile {

using namespace Tavolin;
using Fw::Create;

namespace {

constexpr int W = 32;
constexpr int H = 32;
constexpr int V = 32;  // voxel grid edge of the tests
constexpr float Scales[8] = {2, 4, 8, 16, 32, 48, 64, 128};

// Triangles (a quad in the plane z = Z), lines or points in the colour
// material, at the world coordinates given (the control stays at the origin).
class TShape : public TTavolinControl {
public:
    explicit TShape(Fw::TComponent* AOwner) : TTavolinControl(AOwner) { SetOpaque(true); }
    enum class TKind { Quad, Lines, Points } Kind = TKind::Quad;
    float X0 = -6, X1 = 10, Y0 = -8, Y1 = 5, Z = 0.3f;

protected:
    void Render() override {
        Fw::TVertexBuffer vb({Fw::TVertexFormat::Vertex, Fw::TVertexFormat::Normal}, 4);
        const Fw::TPoint3D corners[] = {{X0, Y0, Z}, {X1, Y0, Z}, {X1, Y1, Z}, {X0, Y1, Z}};
        for (int i = 0; i < 4; ++i) {
            vb.SetVertices(i, corners[i]);
            vb.SetNormals(i, {0, 0, -1});
        }
        FMaterial.SetColor(0xFFC08040);
        Context()->SetContextState(Fw::TContextState::csAllFace);
        if (Kind == TKind::Quad) {
            Fw::TIndexBuffer ib(6);
            const int order[6] = {0, 1, 2, 0, 2, 3};
            for (int i = 0; i < 6; ++i) ib.SetIndices(i, order[i]);
            Context()->DrawTriangles(vb, ib, &FMaterial, 1.0f);
        } else if (Kind == TKind::Lines) {
            Fw::TIndexBuffer ib(8);
            const int order[8] = {0, 1, 1, 2, 2, 3, 3, 0};
            for (int i = 0; i < 8; ++i) ib.SetIndices(i, order[i]);
            Context()->DrawLines(vb, ib, &FMaterial, 1.0f);
        } else {
            Fw::TIndexBuffer ib(4);
            for (int i = 0; i < 4; ++i) ib.SetIndices(i, i);
            Context()->DrawPoints(vb, ib, &FMaterial, 1.0f);
        }
    }

private:
    Fw::TColorMaterial FMaterial;
};

// A light whose shader record the test writes.
class TFixedLight : public TTavolinLight {
public:
    using TTavolinLight::TTavolinLight;
    TTavolinShaderLight Record{};
    TTavolinShaderLight GetLightDescriptionEx() const override { return Record; }
};

TTavolinShaderLight DirectionalLight(Fw::TVector3D APosition, Fw::TVector3D ADirection) {
    TTavolinShaderLight l{};
    l.LightType = 0;
    l.Position = APosition;
    l.Direction = ADirection;
    l.Ambient = {0, 0, 0, 1};
    l.Diffuse = {1, 1, 1, 1};
    l.Specular = {1, 1, 1, 1};
    l.Scattering = {0, 0.0034f, 1, 0.84f};  // no scattering
    l.ConstantAttenuation = 1;
    l.Intensity = 1;
    l.Enabled = 1;
    return l;
}

std::vector<std::uint8_t> ReadVoxels(TTavolinRenderPassVoxelize* APass) {
    std::vector<std::uint8_t> bytes;
    std::int64_t size = 0;
    dynamic_cast<TTavolinTexture*>(APass->GetTexture3D())->RequestTextureData(bytes, size, 0);
    return bytes;
}

// RGBA of voxel (x, y, z) of a grid of edge V.
const std::uint8_t* Voxel(const std::vector<std::uint8_t>& AVoxels, int AX, int AY, int AZ) {
    return &AVoxels[((static_cast<std::size_t>(AZ) * V + AY) * V + AX) * 4];
}

class GlobalIllum : public ::testing::Test {
protected:
    void SetUp() override {
        Fw::Log::TCapture quiet;
        FForm = Create<Fw::TForm>(nullptr);
        FViewport = Create<TTavolinViewport>(FForm);
        FViewport->SetUseFixedFrameRate(false);
        FViewport->SetRendererType(TRendererType::ForwardRenderer);
        FForm->SetClientSize(W, H);
        FViewport->SetColor(0xFF000000);
        FViewport->SetFrustumCulling(false);
        FCamera = Create<Fw::TCamera>(FForm);
        FCamera->SetParent(FViewport);
        FViewport->SetCamera(FCamera);
        FViewport->SetUsingDesignCamera(false);
        FViewport->SetManualRendering(true);
        FForm->Show();
    }
    void TearDown() override {
        Fw::Log::TCapture quiet;
        if (FForm) FForm->Free();
    }
    TFixedLight* AddLight(const TTavolinShaderLight& ARecord) {
        auto* light = Create<TFixedLight>(FForm);
        light->Record = ARecord;
        light->SetParent(FViewport);
        return light;
    }
    TShape* AddShape(TShape::TKind AKind) {
        auto* shape = Create<TShape>(FForm);
        shape->Kind = AKind;
        shape->SetParent(FViewport);
        return shape;
    }
    TTavolinRenderPassVoxelize* AddVoxelize() {
        auto* pass = Create<TTavolinRenderPassVoxelize>(FForm, "Voxels");
        pass->SetViewport(FViewport);
        pass->SetVoxelSize(V);
        return pass;
    }
    TCompositeRenderer* Main() const { return dynamic_cast<TCompositeRenderer*>(FViewport->MainPassRenderer()); }
    TTavolinContext* MainContext() const { return dynamic_cast<TTavolinContext*>(Main()->SharedContext()); }
    // Runs a global-illumination pass once on its own and reads its output
    // back (BGRA).
    std::vector<std::uint8_t> RunPass(TTavolinRenderPassGlobalIllum* APass) {
        std::unique_ptr<TRenderPass> instance = APass->CreateRenderPassInstance();
        TRenderContext rc = TRenderContext::Create(nullptr, FViewport, nullptr, nullptr);
        MainContext()->ExecuteRenderPass(instance.get(), &rc);
        std::vector<std::uint8_t> bytes;
        std::int64_t size = 0;
        dynamic_cast<TTavolinTexture*>(APass->GetOutputTexture())->RequestTextureData(bytes, size, 0);
        return bytes;
    }
    std::vector<std::uint32_t> Frame() {
        FViewport->RenderManual();
        const Fw::TBitmap& b = *FViewport->FrameBitmap();
        return {b.Bits(), b.Bits() + static_cast<std::size_t>(b.Width()) * b.Height()};
    }

    Fw::TForm* FForm = nullptr;
    TTavolinViewport* FViewport = nullptr;
    Fw::TCamera* FCamera = nullptr;
};

// Per level, the voxels a quad in the plane z = 0.3 covers: with the camera
// at the origin the voxel centre is the origin, level i maps the world by
// 1 / scale(i) onto the grid, and the quad, facing z, is rasterized on the
// xy plane. Voxels whose centre lies inside the quad's box hold the lit
// colour with alpha exactly 1; voxels more than a voxel away, and every
// other layer, stay empty. Lines and points drawn beside it reach no voxel.
TEST_F(GlobalIllum, AQuadFillsTheVoxelsUnderItOnEveryLevel) {
    const TTavolinShaderLight light = DirectionalLight({0.1f, -0.2f, -1.5f, 1}, {0.3f, 0.2f, 1.0f, 1});
    AddLight(light);
    TShape* quad = AddShape(TShape::TKind::Quad);
    TShape* lines = AddShape(TShape::TKind::Lines);
    lines->Z = -0.45f;
    TShape* points = AddShape(TShape::TKind::Points);
    points->Z = -0.8f;
    TTavolinRenderPassVoxelize* pass = AddVoxelize();
    ASSERT_EQ(pass->VoxelSize(), V);
    Frame();
    const Fw::TPoint3D centre = pass->VoxelCenter();
    EXPECT_FLOAT_EQ(centre.X, 0.0f);
    EXPECT_FLOAT_EQ(centre.Y, 0.0f);
    EXPECT_FLOAT_EQ(centre.Z, 0.0f);
    const std::vector<std::uint8_t> voxels = ReadVoxels(pass);
    ASSERT_EQ(voxels.size(), static_cast<std::size_t>(V) * V * 8 * V * 4);

    auto ndc = [](int AIndex) { return -1.0f + (2.0f * static_cast<float>(AIndex) + 1.0f) / V; };
    int filled = 0, worstColour = 0;
    for (int level = 0; level < 8; ++level) {
        SCOPED_TRACE(level);
        const float s = Scales[level];
        const int layer = static_cast<int>(std::floor(0.5f * (quad->Z / s + 1.0f) * V));
        auto inside = [&](float AC, float ALo, float AHi) { return AC > ALo / s + 1e-3f && AC < AHi / s - 1e-3f; };
        auto away = [&](float AC, float ALo, float AHi) { return AC < ALo / s - 2.0f / V || AC > AHi / s + 2.0f / V; };
        int levelFilled = 0;
        for (int z = 0; z < V; ++z)
            for (int y = 0; y < V; ++y)
                for (int x = 0; x < V; ++x) {
                    const std::uint8_t* v = Voxel(voxels, x, y, z + level * V);
                    const float xc = ndc(x), yc = ndc(y);
                    if (z != layer || away(xc, quad->X0, quad->X1) || away(yc, quad->Y0, quad->Y1)) {
                        ASSERT_EQ(v[3], 0) << x << "," << y << "," << z;
                        continue;
                    }
                    if (!inside(xc, quad->X0, quad->X1) || !inside(yc, quad->Y0, quad->Y1)) continue;
                    ASSERT_EQ(v[3], 255) << x << "," << y << "," << z;
                    ++levelFilled;
                    // (0.75 diffuse + 0.5 x 0.5 specular) x lambert x attenuation + 0.1 emissive.
                    const float px = xc, py = yc, pz = quad->Z / s;
                    const float d = std::hypot(light.Position.X - px, light.Position.Y - py, light.Position.Z - pz);
                    // The light direction is used as given (not normalized).
                    const float lambert = std::max(light.Direction.Z, 0.0f);  // normal (0, 0, -1)
                    const float c = std::clamp(1.0f * lambert / (1.0f + d * d) + 0.1f, 0.0f, 1.0f);
                    for (int k = 0; k < 3; ++k)
                        worstColour = std::max(worstColour, std::abs(v[k] - static_cast<int>(std::lround(c * 255))));
                }
        EXPECT_GT(levelFilled, 0);
        filled += levelFilled;
    }
    EXPECT_LE(worstColour, 2);
    EXPECT_GT(filled, V * V);
}

// A spot whose cut-off passes 90 degrees (a light's default is 180) reaches
// points behind its axis, where the cosine to the axis is negative; beside a
// directional light the voxels under the quad keep the directional light's
// colour at the least, and hold the spot's share where it faces the quad:
// the cosine counts from 0 up and an exponent of 0 leaves the spot at full
// strength inside the cut-off. An undefined colour would read back black or
// saturated, whichever the driver stores for it.
TEST_F(GlobalIllum, AWideSpotBesideADirectionalLightLeavesNoVoxelUndefined) {
    const TTavolinShaderLight sun = DirectionalLight({0.1f, -0.2f, -1.5f, 1}, {0.3f, 0.2f, 1.0f, 1});
    AddLight(sun);
    TFixedLight* spot = AddLight(sun);
    TShape* quad = AddShape(TShape::TKind::Quad);
    TTavolinRenderPassVoxelize* pass = AddVoxelize();

    struct TCase {
        const char* Name;
        Fw::TVector3D Direction;
        float Cutoff, Exponent;
    };
    const TCase cases[] = {
        {"away from the quad, exponent 0", {0, 0, -1, 1}, 180, 0},
        {"away from the quad, exponent 1", {0, 0, -1, 1}, 180, 1},
        {"away from the quad, exponent 2", {0, 0, -1, 1}, 180, 2},
        {"sideways, exponent 0", {1, 0, 0, 1}, 180, 0},
        {"sideways, exponent 1", {1, 0, 0, 1}, 180, 1},
        {"sideways, exponent 2", {1, 0, 0, 1}, 180, 2},
        {"across the quad, exponent 0", {1, 0, 0.5f, 1}, 180, 0},
        {"across the quad, exponent 2", {1, 0, 0.5f, 1}, 180, 2},
        {"across the quad, cut-off 100, exponent 1", {1, 0, 0.5f, 1}, 100, 1},
        {"across the quad, cut-off 100, exponent 0", {1, 0, 0.5f, 1}, 100, 0},
    };
    auto ndc = [](int AIndex) { return -1.0f + (2.0f * static_cast<float>(AIndex) + 1.0f) / V; };
    auto lit = [](const TTavolinShaderLight& ALight, float AX, float AY, float AZ, bool ASpot) {
        const float dx = AX - ALight.Position.X, dy = AY - ALight.Position.Y, dz = AZ - ALight.Position.Z;
        const float d = std::hypot(dx, dy, dz);
        // The light direction is used as given (not normalized); normal (0, 0, -1).
        float a = std::max(ALight.Direction.Z, 0.0f) / (1.0f + d * d);
        if (ASpot) {
            const Fw::TVector3D& s = ALight.Direction;
            const float cosine = (dx * s.X + dy * s.Y + dz * s.Z) / (d * std::hypot(s.X, s.Y, s.Z));
            if (cosine < ALight.SpotCosCutoff)
                a = 0;
            else if (ALight.SpotExponent > 0)
                a *= std::pow(std::max(cosine, 0.0f), ALight.SpotExponent);
        }
        return a;
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTavolinShaderLight& l = spot->Record;
        l = DirectionalLight({0, 0, -0.5f, 1}, c.Direction);
        l.LightType = 2;
        l.SpotCutoff = c.Cutoff;
        l.SpotCosCutoff = static_cast<float>(std::cos(c.Cutoff * std::numbers::pi / 180.0));
        l.SpotExponent = c.Exponent;
        Frame();
        const std::vector<std::uint8_t> voxels = ReadVoxels(pass);
        ASSERT_EQ(voxels.size(), static_cast<std::size_t>(V) * V * 8 * V * 4);
        int filled = 0, dark = 0, wrong = 0, worstColour = 0;
        std::string first;
        for (int level = 0; level < 8; ++level) {
            const float s = Scales[level];
            const int z = static_cast<int>(std::floor(0.5f * (quad->Z / s + 1.0f) * V));
            auto inside = [&](float AC, float ALo, float AHi) { return AC > ALo / s + 1e-3f && AC < AHi / s - 1e-3f; };
            for (int y = 0; y < V; ++y)
                for (int x = 0; x < V; ++x) {
                    const float px = ndc(x), py = ndc(y), pz = quad->Z / s;
                    if (!inside(px, quad->X0, quad->X1) || !inside(py, quad->Y0, quad->Y1)) continue;
                    const std::uint8_t* v = Voxel(voxels, x, y, z + level * V);
                    ++filled;
                    const float fromSun = lit(sun, px, py, pz, false);
                    const float least = std::clamp(fromSun + 0.1f, 0.0f, 1.0f);
                    const float want = std::clamp(fromSun + lit(l, px, py, pz, true) + 0.1f, 0.0f, 1.0f);
                    bool under = v[3] != 255;
                    int off = 0;
                    for (int k = 0; k < 3; ++k) {
                        under = under || v[k] + 2 < std::lround(least * 255);
                        off = std::max(off, std::abs(v[k] - static_cast<int>(std::lround(want * 255))));
                    }
                    if ((under || off > 2) && wrong++ < 3) {
                        char text[112];
                        std::snprintf(text, sizeof text, " level %d %d,%d: %d %d %d %d (want %ld, at least %ld)", level,
                                      x, y, v[0], v[1], v[2], v[3], std::lround(want * 255), std::lround(least * 255));
                        first += text;
                    }
                    dark += under;
                    worstColour = std::max(worstColour, off);
                }
        }
        EXPECT_GT(filled, V * V);
        EXPECT_EQ(dark, 0) << "of " << filled << " voxels;" << first;
        EXPECT_LE(worstColour, 2) << wrong << " of " << filled << " voxels;" << first;
    }
}

// A quad of half-size 0.25 about the control's origin in its own xy plane,
// drawn through the context (no mesh, no instances): the model matrix places
// it. An empty one draws no vertices at all.
class TPlacedQuad : public TTavolinControl {
public:
    explicit TPlacedQuad(Fw::TComponent* AOwner) : TTavolinControl(AOwner) { SetOpaque(true); }
    bool Empty = false;

protected:
    void Render() override {
        Fw::TVertexBuffer vb({Fw::TVertexFormat::Vertex, Fw::TVertexFormat::Normal}, Empty ? 0 : 4);
        Fw::TIndexBuffer ib(Empty ? 0 : 6);
        FMaterial.SetColor(0xFFC08040);
        Context()->SetContextState(Fw::TContextState::csAllFace);
        if (Empty) {
            Context()->DrawTriangles(vb, ib, &FMaterial, 1.0f);
            return;
        }
        const Fw::TPoint3D corners[] = {{-0.25f, -0.25f, 0}, {0.25f, -0.25f, 0}, {0.25f, 0.25f, 0}, {-0.25f, 0.25f, 0}};
        for (int i = 0; i < 4; ++i) {
            vb.SetVertices(i, corners[i]);
            vb.SetNormals(i, {0, 0, -1});
        }
        const int order[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i) ib.SetIndices(i, order[i]);
        Context()->DrawTriangles(vb, ib, &FMaterial, 1.0f);
    }

private:
    Fw::TColorMaterial FMaterial;
};

// A mesh holding the same quad in a definition of its own.
TTavolinMesh* QuadMesh(Fw::TComponent* AOwner) {
    auto* def = new TMeshDef(nullptr);
    def->SetId("quad");
    std::vector<TVertexData> verts(4);
    const Fw::TPoint3D corners[] = {{-0.25f, -0.25f, 0}, {0.25f, -0.25f, 0}, {0.25f, 0.25f, 0}, {-0.25f, 0.25f, 0}};
    for (int i = 0; i < 4; ++i) {
        verts[i].Position = corners[i];
        verts[i].Normal = {0, 0, -1};
    }
    def->AddVertices(verts, 0, 4);
    def->AddIndices(std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}, 0, 6, 0);
    def->SetFaceOrientation(TFaceOrientation::TwoFace);
    auto* mesh = Create<TTavolinMesh>(AOwner);
    mesh->LoadFromDefinition(def);
    mesh->SetTwoSide(true);
    return mesh;
}

// Draws of controls without a mesh, in between meshes with and without
// instances and after a draw of no vertices, each voxelize where their own
// model matrix puts them: the volume of the frame that draws them all holds,
// voxel for voxel, what each draw fills alone (where two fill the same
// voxel, one of theirs).
TEST_F(GlobalIllum, EveryDrawInOneFrameIsVoxelizedAtItsOwnPlace) {
    AddLight(DirectionalLight({0.1f, -0.2f, -1.5f, 1}, {0.3f, 0.2f, 1.0f, 1}));
    std::vector<TTavolinControl*> drawn;
    auto quad = [&](Fw::TPoint3D AAt, bool AEmpty = false) {
        auto* q = Create<TPlacedQuad>(FForm);
        q->Empty = AEmpty;
        q->Position()->SetPoint(AAt);
        q->SetParent(FViewport);
        drawn.push_back(q);
    };
    auto mesh = [&](Fw::TPoint3D AAt, std::vector<Fw::TPoint3D> AItems) {
        TTavolinMesh* m = QuadMesh(FForm);
        m->Position()->SetPoint(AAt);
        for (const Fw::TPoint3D& p : AItems) m->AddInstanceItem("item", Fw::TMatrix3D::CreateTranslation(p));
        m->SetParent(FViewport);
        drawn.push_back(m);
    };
    quad({-1.3f, -1.0f, 0.3f});
    quad({0.0f, -1.0f, 0.3f});
    mesh({1.3f, -1.0f, 0.3f}, {{1.3f, 0.2f, -0.6f}, {-1.3f, 0.2f, -0.6f}});
    quad({-1.3f, 1.0f, 0.3f});
    mesh({0.0f, 1.0f, 0.3f}, {});
    quad({1.3f, 1.0f, 0.3f});
    quad({0.0f, 0.0f, 1.1f}, true);
    quad({0.0f, 0.0f, -1.2f});
    TTavolinRenderPassVoxelize* pass = AddVoxelize();

    std::vector<std::vector<std::uint8_t>> alone;
    for (TTavolinControl* only : drawn) {
        for (TTavolinControl* c : drawn) c->SetVisible(c == only);
        Frame();
        alone.push_back(ReadVoxels(pass));
        ASSERT_EQ(alone.back().size(), static_cast<std::size_t>(V) * V * 8 * V * 4);
        const bool empty = dynamic_cast<TPlacedQuad*>(only) != nullptr && dynamic_cast<TPlacedQuad*>(only)->Empty;
        EXPECT_EQ(std::any_of(alone.back().begin(), alone.back().end(), [](std::uint8_t b) { return b != 0; }), !empty)
            << "draw " << alone.size() - 1;
    }
    for (TTavolinControl* c : drawn) c->SetVisible(true);
    // Twice: the second frame follows one that drew the same list.
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE(frame);
        Frame();
        const std::vector<std::uint8_t> all = ReadVoxels(pass);
        ASSERT_EQ(all.size(), alone[0].size());
        int wrong = 0;
        for (std::size_t i = 0; i < all.size() && wrong < 8; i += 4) {
            bool empty = true, matches = false;
            for (std::size_t k = 0; k < alone.size(); ++k) {
                if (alone[k][i + 3] == 0) continue;
                empty = false;
                matches = matches || std::equal(&all[i], &all[i] + 4, &alone[k][i]);
            }
            if (empty ? all[i + 3] == 0 : matches) continue;
            ++wrong;
            const std::size_t texel = i / 4;
            ADD_FAILURE() << "voxel " << texel % V << "," << texel / V % V << "," << texel / (V * V) << " holds "
                          << int(all[i]) << "," << int(all[i + 1]) << "," << int(all[i + 2]) << "," << int(all[i + 3])
                          << (empty ? " where no draw alone fills it" : ", not what a draw alone fills it with");
        }
    }
}

TEST_F(GlobalIllum, VoxelSizeAndFocalLengthAreKeptInTheirRanges) {
    // Without a viewport: rounding and clamping only.
    auto* pass = Create<TTavolinRenderPassVoxelize>(nullptr, "Free");
    struct TFree {
        TTavolinRenderPassVoxelize* Pass;
        ~TFree() { Pass->Free(); }
    } free{pass};
    struct TCase {
        std::int32_t Given, Stored;
        bool Warned;
    };
    for (const TCase& c : {TCase{200, 192, false}, TCase{1000, 512, false}, TCase{64, 64, false},
                           TCase{31, 32, true}, TCase{0, 32, true}, TCase{-40, 32, true}}) {
        Fw::Log::TCapture log;
        pass->SetVoxelSize(c.Given);
        EXPECT_EQ(pass->VoxelSize(), c.Stored) << c.Given;
        EXPECT_EQ(log.Contains("<WARNING> "), c.Warned) << c.Given;
    }
    for (const auto& [given, stored] : {std::pair{0.5f, 1.0f}, {80.0f, 50.0f}, {10.0f, 10.0f}, {1.0f, 1.0f}}) {
        pass->SetFocalLength(given);
        EXPECT_EQ(pass->FocalLength(), stored) << given;
    }
    EXPECT_EQ(pass->Iterations(), 8);
    EXPECT_EQ(pass->_Type(), TRenderPassType::Pre);
    EXPECT_FALSE(pass->IsInternalRenderPass());
    EXPECT_EQ(pass->GetOutputTexture(), nullptr);  // no viewport
    EXPECT_TRUE(pass->IsPrimitivesKindSupported(Fw::TPrimitivesKind::Triangles));
    EXPECT_FALSE(pass->IsPrimitivesKindSupported(Fw::TPrimitivesKind::Lines));
    EXPECT_FALSE(pass->IsPrimitivesKindSupported(Fw::TPrimitivesKind::Points));

    // With a viewport the grid must fit the GPU's 3D textures: 8 x 512 is
    // above llvmpipe's 2048, so the renderer is made for the largest table
    // size that fits.
    const std::int32_t max = TTavolinContext::MaxTexture3DSize();
    ASSERT_GT(max, 0);
    Fw::Log::TCapture log;
    pass->SetViewport(FViewport);
    pass->SetVoxelSize(512);
    std::int32_t expected = 32;
    for (std::int32_t size : {512, 384, 256, 192, 128, 64, 32})
        if (8 * size <= max) {
            expected = size;
            break;
        }
    EXPECT_EQ(pass->VoxelSize(), expected);
    EXPECT_EQ(log.Contains("<WARNING> "), expected != 512);
    Fw::TTexture* voxels = pass->GetTexture3D();
    ASSERT_NE(voxels, nullptr);
    EXPECT_EQ(voxels->Width(), expected);
    EXPECT_EQ(dynamic_cast<TTavolinTexture*>(voxels)->Depth(), 8 * expected);
    EXPECT_EQ(pass->GetOutputTexture(), voxels);
}

// The voxel centre lies FocalLength ahead of the camera, or as far ahead as
// the camera is from the origin when that is less.
TEST_F(GlobalIllum, TheVoxelCentreLiesAheadOfTheCamera) {
    AddShape(TShape::TKind::Quad);  // the centre is taken when something is drawn
    TTavolinRenderPassVoxelize* pass = AddVoxelize();
    struct TCase {
        Fw::TPoint3D Camera;
        float FocalLength, Ahead;
    };
    for (const TCase& c : {TCase{{0, 0, -20}, 10, 10}, TCase{{0, 0, -4}, 10, 4}, TCase{{3, 4, 0}, 2, 2},
                           TCase{{0, 0, 0}, 10, 0}}) {
        FCamera->Position()->SetPoint(c.Camera);
        pass->SetFocalLength(c.FocalLength);
        Frame();
        const Fw::TPoint3D centre = pass->VoxelCenter();
        const TTavolinFrustum frustum = dynamic_cast<TTavolinContext*>(pass->Renderer()->SharedContext())->GetFrustum();
        EXPECT_NEAR(frustum.FPos.X, c.Camera.X, 1e-4f);
        EXPECT_NEAR(frustum.FPos.Z, c.Camera.Z, 1e-4f);
        for (int k = 0; k < 3; ++k) {
            const float pos[3] = {frustum.FPos.X, frustum.FPos.Y, frustum.FPos.Z};
            const float dir[3] = {frustum.FDir.X, frustum.FDir.Y, frustum.FDir.Z};
            const float got[3] = {centre.X, centre.Y, centre.Z};
            EXPECT_NEAR(got[k], pos[k] + dir[k] * c.Ahead, 1e-4f) << k;
        }
    }
}

// The voxelize pass keeps its volume while nothing it is drawn from
// changes, and each change shows in the next frame: the volume then equals
// what the pass draws when made to draw (a set-up event keeps it from
// keeping its volume).
TEST_F(GlobalIllum, EachChangeShowsInTheNextFramesVoxels) {
    TFixedLight* light = AddLight(DirectionalLight({0.1f, -0.2f, -1.5f, 1}, {0.3f, 0.2f, 1.0f, 1}));
    TShape* quad = AddShape(TShape::TKind::Quad);
    TTavolinRenderPassVoxelize* pass = AddVoxelize();
    // The first frames leave the context's states as later frames find
    // them: from then on the volume is kept.
    for (int i = 0; i < 3; ++i) Frame();
    std::uint64_t stamp = pass->OutputStamp();
    std::vector<std::uint8_t> last = ReadVoxels(pass);
    EXPECT_NE(stamp, 0u);
    Frame();
    EXPECT_EQ(pass->OutputStamp(), stamp);  // kept
    EXPECT_EQ(ReadVoxels(pass), last);

    struct TCase {
        const char* Name;
        std::function<void()> Change;
    };
    const TCase cases[] = {
        {"quad moved", [&] { quad->X0 = -3; }},
        {"quad turned to lines", [&] { quad->Kind = TShape::TKind::Lines; }},
        {"quad back", [&] { quad->Kind = TShape::TKind::Quad; }},
        {"light colour", [&] { light->Record.Diffuse = {0.2f, 0.9f, 0.4f, 1}; }},
        {"light moved", [&] { light->Record.Position = {0.5f, 0.2f, -0.4f, 1}; }},
        {"light switched off", [&] { light->Record.Enabled = 0; }},
        {"camera moved", [&] { FCamera->Position()->SetPoint({2, 0, 0}); }},
        {"focal length", [&] { pass->SetFocalLength(1.0f); }},
        {"material", [&] { pass->Material()->ShaderData().Material.Emissivity = 0.6f; }},
        {"quad hidden", [&] { quad->SetVisible(false); }},
        {"quad shown", [&] { quad->SetVisible(true); }},
        {"voxel size", [&] { pass->SetVoxelSize(64); }},
    };
    TavolinTest::TPassEventSink setup([](Fw::TObject*, Fw::TContext3D*, std::int32_t, TRenderPass*) {});
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Change();
        Frame();
        EXPECT_NE(pass->OutputStamp(), stamp);
        const std::vector<std::uint8_t> got = ReadVoxels(pass);
        EXPECT_NE(got, last);
        pass->OnBeginSetup = setup.Event();
        Frame();
        pass->OnBeginSetup = {};
        EXPECT_EQ(got, ReadVoxels(pass));
        // Then kept again.
        Frame();
        Frame();
        stamp = pass->OutputStamp();
        Frame();
        EXPECT_EQ(pass->OutputStamp(), stamp);
        last = got;
    }
}

namespace {

// The quad of TShape, moved between two places by its own render code each
// time the given pass runs it (after it drew where it was).
class TShuttleShape : public TShape {
public:
    using TShape::TShape;
    const IRenderPassController* Pass = nullptr;
    static constexpr float Step = 9.0f;

protected:
    void Render() override {
        TShape::Render();
        auto* context = dynamic_cast<TTavolinContext*>(Context());
        if (Pass == nullptr || context == nullptr || context->GetCurrentRenderPass() == nullptr ||
            context->GetCurrentRenderPass()->FController != Pass)
            return;
        const float by = X0 == -6.0f ? Step : -Step;
        X0 += by;
        X1 += by;
    }
};

}  // namespace

// The voxelize pass runs a control's render code once per frame, as the
// main pass does: in frames that draw the volume anew and in frames that
// keep it. A pass with a set-up event walks the list for each level, so
// that what the event does shows in each.
TEST_F(GlobalIllum, RenderCodeRunsOncePerFrameWhetherTheVolumeIsKeptOrDrawn) {
    TFixedLight* light = AddLight(DirectionalLight({0.1f, -0.2f, -1.5f, 1}, {0.3f, 0.2f, 1.0f, 1}));
    TTavolinMesh* mesh = QuadMesh(FForm);
    mesh->Position()->SetPoint({0, 0, 0.3f});
    mesh->SetParent(FViewport);
    TTavolinRenderPassVoxelize* pass = AddVoxelize();
    TavolinTest::TPassRenderCounter counter;
    mesh->OnRender = Fw::TRenderEvent::Bind<&TavolinTest::TPassRenderCounter::Rendered>(&counter);
    TavolinTest::TPassEventSink setup([](Fw::TObject*, Fw::TContext3D*, std::int32_t, TRenderPass*) {});
    enum TVolume { Drawn, Kept, Either };
    struct TStep {
        const char* What;
        std::function<void()> Change;
        TVolume Volume;
        int Runs;
    };
    const std::vector<TStep> frames = {
        {"first frame", [] {}, Drawn, 1},
        {"second frame", [] {}, Either, 1},
        {"third frame", [] {}, Either, 1},
        {"unchanged", [] {}, Kept, 1},
        {"moved mesh", [&] { mesh->Position()->SetX(0.5f); }, Drawn, 1},
        {"unchanged after the move", [] {}, Kept, 1},
        {"light colour", [&] { light->Record.Diffuse = {0.2f, 0.9f, 0.4f, 1}; }, Drawn, 1},
        {"a set-up event", [&] { pass->OnBeginSetup = setup.Event(); }, Drawn, 8},
        {"the event gone", [&] { pass->OnBeginSetup = {}; }, Drawn, 1},
        {"unchanged at the end", [] {}, Kept, 1},
    };
    for (const TStep& step : frames) {
        SCOPED_TRACE(step.What);
        step.Change();
        counter.Calls.clear();
        const std::uint64_t stamp = pass->OutputStamp();
        Frame();
        EXPECT_EQ(counter.Calls[pass], step.Runs);
        EXPECT_EQ(counter.Calls[nullptr], 1) << "the main pass";
        if (step.Volume == Kept) {
            EXPECT_EQ(pass->OutputStamp(), stamp) << "the volume is kept";
        } else if (step.Volume == Drawn) {
            EXPECT_NE(pass->OutputStamp(), stamp) << "the volume is drawn anew";
        }
    }
}

// Render code that moves its quad each time the voxelize pass runs it: every
// level of each frame's volume holds the quad where that frame's render code
// drew it, the very volume a still quad there gives.
TEST_F(GlobalIllum, TheVolumeHoldsWhatItsRenderCodeSaw) {
    AddLight(DirectionalLight({0.1f, -0.2f, -1.5f, 1}, {0.3f, 0.2f, 1.0f, 1}));
    auto* quad = Create<TShuttleShape>(FForm);
    quad->SetParent(FViewport);
    TTavolinRenderPassVoxelize* pass = AddVoxelize();
    // Still, at each place.
    std::vector<std::uint8_t> still[2];
    for (int place = 0; place < 2; ++place) {
        quad->X0 = -6.0f + static_cast<float>(place) * TShuttleShape::Step;
        quad->X1 = 10.0f + static_cast<float>(place) * TShuttleShape::Step;
        Frame();
        still[place] = ReadVoxels(pass);
    }
    ASSERT_NE(still[0], still[1]);
    quad->X0 = -6.0f;
    quad->X1 = 10.0f;
    quad->Pass = pass;
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(frame);
        Frame();
        EXPECT_TRUE(ReadVoxels(pass) == still[frame % 2]);
    }
}
// In the designer a frame that voxelizes makes the next one skip the pass.
TEST_F(GlobalIllum, TheDesignerVoxelizesEverySecondFrame) {
    AddShape(TShape::TKind::Quad);
    TTavolinRenderPassVoxelize* pass = AddVoxelize();
    int rendered = 0;
    TavolinTest::TPassEventSink beginRender([&rendered](Fw::TObject*, Fw::TContext3D*, std::int32_t ACount, TRenderPass*) {
        if (ACount == 0) ++rendered;
    });
    pass->OnBeginRender = beginRender.Event();
    Frame();
    EXPECT_EQ(rendered, 1);
    struct TDesign {
        bool Was = TTavolinContextDefaults::DesignTime();
        TDesign() { TTavolinContextDefaults::SetDesignTime(true); }
        ~TDesign() { TTavolinContextDefaults::SetDesignTime(Was); }
    } design;
    rendered = 0;
    for (int i = 0; i < 4; ++i) Frame();
    EXPECT_EQ(rendered, 2);
    EXPECT_EQ(pass->FrameCount(), 5u);
}

TEST_F(GlobalIllum, VoxelSizeFromDetailFollowsTheGPU) {
    const std::int32_t max = TTavolinContext::MaxTexture3DSize();
    ASSERT_EQ(max, 2048) << "llvmpipe's largest 3D texture edge";
    struct TCase {
        bool WithContext;
        std::int32_t Detail, Size, DetailAfter;
    };
    const TCase cases[] = {
        {true, 7, 256, 5},  {true, 6, 256, 5},  {true, 5, 256, 5},   {true, 4, 192, 4}, {true, 2, 64, 2},
        {true, 1, 32, 1},   {true, 0, 64, 0},   {true, -3, 64, -3},  {true, 9, 64, 9},  {false, 7, 512, 7},
        {false, 3, 128, 3},
    };
    for (const TCase& c : cases) {
        std::int32_t detail = c.Detail;
        EXPECT_EQ(TTavolinRenderPassVoxelize::GetVoxelSizeFromDetail(c.WithContext ? MainContext() : nullptr, detail),
                  c.Size)
            << c.Detail;
        EXPECT_EQ(detail, c.DetailAfter) << c.Detail;
    }
    // A GPU too small for every level: the level ends at 0, the size is 32.
    std::int32_t detail = 4;
    EXPECT_EQ(TTavolinRenderPassVoxelize::GetVoxelSizeFromDetail(100, detail), 32);
    EXPECT_EQ(detail, 0);
}

// ---------------------------------------------------------------------------
// Global illumination over a hand-filled voxel texture.

namespace {

std::unique_ptr<Fw::TTexture> FloatTexture(const float (&AValue)[4]) {
    std::unique_ptr<TTavolinTexture> t = TTavolinTexture::Create();
    t->SetComponents(TPixelFormatEx::RGBA32F);
    t->SetFormat(TPixelFormatEx::RGBA);
    t->SetDataType(TTavolinTextureDataType::dtFloat);
    t->SetSize(W, H);
    std::vector<float> data(static_cast<std::size_t>(W) * H * 4);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = AValue[i % 4];
    t->UpdateTexture(data.data(), W * 16);
    return t;
}

// RGBA of a V x V x 8V texture sampled linearly at (u, v, w), with a
// transparent border.
std::array<float, 4> Sample(const std::vector<std::uint8_t>& AVoxels, float AU, float AV, float AW) {
    const int dims[3] = {V, V, 8 * V};
    const float coord[3] = {AU, AV, AW};
    int i0[3];
    float f[3];
    for (int k = 0; k < 3; ++k) {
        const float t = coord[k] * static_cast<float>(dims[k]) - 0.5f;
        i0[k] = static_cast<int>(std::floor(t));
        f[k] = t - static_cast<float>(i0[k]);
    }
    std::array<float, 4> sum{};
    for (int corner = 0; corner < 8; ++corner) {
        int idx[3];
        float weight = 1;
        for (int k = 0; k < 3; ++k) {
            const int bit = (corner >> k) & 1;
            idx[k] = i0[k] + bit;
            weight *= bit ? f[k] : 1 - f[k];
        }
        if (idx[0] < 0 || idx[1] < 0 || idx[2] < 0 || idx[0] >= dims[0] || idx[1] >= dims[1] || idx[2] >= dims[2])
            continue;
        for (int c = 0; c < 4; ++c)
            sum[c] += weight * static_cast<float>(Voxel(AVoxels, idx[0], idx[1], idx[2])[c]) / 255.0f;
    }
    return sum;
}

int LevelOf(const float (&AP)[3]) {
    const float d = std::hypot(AP[0], AP[1], AP[2]);
    return d > 64 ? 7 : d > 48 ? 6 : d > 32 ? 5 : d > 16 ? 4 : d > 8 ? 3 : d > 4 ? 2 : d > 2 ? 1 : 0;
}

float SmoothStep(float AEdge, float AX) {
    const float t = std::clamp(AX / AEdge, 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// The reflection cone as the pass's pixel stage runs it (voxel centre 0).
std::array<float, 3> ReflectionCone(const std::vector<std::uint8_t>& AVoxels, Fw::TPoint3D AFrom,
                                    Fw::TPoint3D ADirection) {
    const float len = std::hypot(ADirection.X, ADirection.Y, ADirection.Z);
    const float dir[3] = {ADirection.X / len, ADirection.Y / len, ADirection.Z / len};
    const float origin[3] = {AFrom.X, AFrom.Y, AFrom.Z};
    const float coneFactor = std::tan(0.65f * 0.5f);
    float steps[8];
    for (int i = 0; i < 8; ++i) steps[i] = std::max(0.025f, Scales[i] / static_cast<float>(V));
    std::array<float, 4> colour{};
    float distance = 0.1f;
    while (distance < 128.0f && colour[3] < 1.0f) {
        float p[3];
        for (int k = 0; k < 3; ++k) p[k] = origin[k] + dir[k] * distance;
        const int level = LevelOf(p);
        float s[3];
        for (int k = 0; k < 3; ++k) s[k] = (p[k] / Scales[level] + 1.0f) / 2.0f;
        if (!(std::abs(s[0]) < 1 && std::abs(s[1]) < 1 && std::abs(s[2]) < 1)) break;
        const std::array<float, 4> c = Sample(AVoxels, s[0], s[1], s[2] / 8.0f + static_cast<float>(level) / 8.0f);
        const float weight = SmoothStep(128.0f, std::sqrt(distance) * 4.0f);
        for (int k = 0; k < 4; ++k) colour[k] += c[k] * weight;
        const float f = steps[level];
        distance += std::max(f, f * 0.5f * distance * coneFactor);
    }
    return {std::clamp(colour[0], 0.0f, 1.0f), std::clamp(colour[1], 0.0f, 1.0f), std::clamp(colour[2], 0.0f, 1.0f)};
}

// The shadow cone as the pass's pixel stage runs it.
float ShadowCone(const std::vector<std::uint8_t>& AVoxels, Fw::TPoint3D AFrom, Fw::TPoint3D ADirection,
                 float ATargetDistance, Fw::TPoint3D ACentre, float AStrength) {
    const float len = std::hypot(ADirection.X, ADirection.Y, ADirection.Z);
    const float dir[3] = {ADirection.X / len, ADirection.Y / len, ADirection.Z / len};
    const float origin[3] = {AFrom.X - ACentre.X, AFrom.Y - ACentre.Y, AFrom.Z - ACentre.Z};
    const float coneFactor = std::tan(0.75f * 0.5f);
    const float maxDistance = std::min(128.0f, ATargetDistance);
    float steps[8];
    for (int i = 0; i < 8; ++i) steps[i] = std::max(0.015f, Scales[i] / static_cast<float>(V));
    float occlusion = 0, distance = 0.1f;
    while (distance < maxDistance && occlusion < 0.95f) {
        float p[3];
        for (int k = 0; k < 3; ++k) p[k] = origin[k] + dir[k] * distance;
        const int level = LevelOf(p);
        float s[3];
        for (int k = 0; k < 3; ++k) s[k] = (p[k] / Scales[level] + 1.0f) / 2.0f;
        if (!(std::abs(s[0]) < 1 && std::abs(s[1]) < 1 && std::abs(s[2]) < 1)) break;
        const float a = Sample(AVoxels, s[0], s[1], s[2] / 8.0f + static_cast<float>(level) / 8.0f)[3];
        occlusion += (1 - occlusion) * a * SmoothStep(maxDistance, std::sqrt(distance) * 8.0f);
        const float f = steps[level];
        distance += std::max(f, f * distance * coneFactor);
    }
    return occlusion * AStrength;
}

}  // namespace

TEST_F(GlobalIllum, ShadowConeMatchesTheLoopOnTheProcessor) {
    TTavolinRenderPassVoxelize* voxelize = AddVoxelize();
    FViewport->RemoveRenderPass(voxelize);  // filled by hand, never run
    auto* gi = Create<TTavolinRenderPassGlobalIllum>(FViewport, "GI");
    EXPECT_TRUE(gi->IsInternalRenderPass());
    EXPECT_EQ(gi->ShadowStrength(), 0.4f);
    EXPECT_EQ(gi->ReflectionStrength(), 0.0f);
    gi->SetVoxelGeometry(gi);  // not a voxelize pass: ignored
    EXPECT_EQ(gi->VoxelGeometry(), nullptr);
    gi->SetVoxelGeometry(voxelize);
    EXPECT_EQ(gi->VoxelGeometry(), voxelize);
    gi->SetShadowStrength(2.5f);  // alpha = 0.4 x 2.5 x occlusion
    std::unique_ptr<Fw::TTexture> normals = FloatTexture({0, 0, 0, 0});
    gi->SetNormals(normals.get());
    TFixedLight* light = AddLight(DirectionalLight({0, 0, 0, 1}, {0, 0, 1, 1}));

    // An occluding slab in every level: x voxels 20 .. 25 at 200/255.
    std::vector<std::uint8_t> slab(static_cast<std::size_t>(V) * V * 8 * V * 4, 0);
    for (int z = 0; z < 8 * V; ++z)
        for (int y = 0; y < V; ++y)
            for (int x = 20; x < 26; ++x) slab[((static_cast<std::size_t>(z) * V + y) * V + x) * 4 + 3] = 200;
    const std::vector<std::uint8_t> empty(slab.size(), 0);

    auto run = [&](const std::vector<std::uint8_t>& AVoxels, const float (&APosition)[4]) {
        voxelize->Voxels()->Update3DSlice(8 * V, AVoxels.data(), static_cast<std::int64_t>(AVoxels.size()));
        voxelize->Voxels()->TavolinTexture()->SetImageAccessable(true);
        std::unique_ptr<Fw::TTexture> position = FloatTexture(APosition);
        gi->SetPosition(position.get());
        return RunPass(gi);  // BGRA
    };

    // Nothing in the grid and no scattering: nothing at all.
    light->Record = DirectionalLight({30, 10, 5, 1}, {-1, 0, 0, 1});
    const std::vector<std::uint8_t> none = run(empty, {0.2f, -0.3f, 0.15f, 1});
    EXPECT_TRUE(std::all_of(none.begin(), none.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(gi->Material()->ShaderData().NumberOfLights, 1);
    EXPECT_EQ(gi->Material()->ShaderData().GlobalIllum, 1);
    EXPECT_EQ(gi->Material()->ShaderData().VoxelSize, V);

    struct TCase {
        const char* Name;
        float Position[4];
        TTavolinShaderLight Light;
    };
    const TCase cases[] = {
        {"through the slab at level 0", {0.2f, -0.3f, 0.15f, 1}, DirectionalLight({30, 10, 5, 1}, {-1, 0, 0, 1})},
        {"oblique, across levels", {-1.5f, 0.4f, 0.3f, 1}, DirectionalLight({0, 0, 0, 1}, {-1, -0.3f, 0.2f, 1})},
        {"short of the slab", {0.2f, -0.3f, 0.15f, 1}, DirectionalLight({0.6f, -0.3f, 0.15f, 1}, {-1, 0, 0, 1})},
        {"away from the slab", {0.2f, -0.3f, 0.15f, 1}, DirectionalLight({-30, 0, 0, 1}, {1, 0, 0, 1})},
    };
    int strongest = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        light->Record = c.Light;
        const std::vector<std::uint8_t> out = run(slab, c.Position);
        const TTavolinShaderLight& l = c.Light;
        const Fw::TPoint3D p{c.Position[0], c.Position[1], c.Position[2]};
        const float distance = std::hypot(l.Position.X - p.X, l.Position.Y - p.Y, l.Position.Z - p.Z);
        const float shadow = ShadowCone(slab, p, {-l.Direction.X, -l.Direction.Y, -l.Direction.Z}, distance,
                                        {0, 0, 0}, 2.5f);
        const int expected = static_cast<int>(std::lround(std::clamp(0.4f * shadow, 0.0f, 1.0f) * 255));
        strongest = std::max(strongest, expected);
        for (int pixel : {0, W * H / 2 + W / 2, W * H - 1}) {
            const std::uint8_t* bgra = &out[static_cast<std::size_t>(pixel) * 4];
            EXPECT_NEAR(bgra[3], expected, 2) << "pixel " << pixel;
            EXPECT_EQ(bgra[0] + bgra[1] + bgra[2], 0);  // no reflection, no scattering
        }
    }
    EXPECT_GT(strongest, 100);  // the slab is seen

    // Two lights whose cones each give more than 1.25: the alpha stops at 1.
    gi->SetShadowStrength(10.0f);
    light->Record = cases[0].Light;
    AddLight(cases[0].Light);
    const std::vector<std::uint8_t> two = run(slab, {0.2f, -0.3f, 0.15f, 1});
    EXPECT_EQ(gi->Material()->ShaderData().NumberOfLights, 2);
    EXPECT_EQ(two[3], 255);
}

// With a reflection strength the colour is the reflection cone along the
// normal through the voxel colours, as the same loop gives it on the
// processor.
TEST_F(GlobalIllum, ReflectionConeGathersTheVoxelColours) {
    TTavolinRenderPassVoxelize* voxelize = AddVoxelize();
    FViewport->RemoveRenderPass(voxelize);
    auto* gi = Create<TTavolinRenderPassGlobalIllum>(FViewport, "GI");
    gi->SetVoxelGeometry(voxelize);
    gi->SetReflectionStrength(1.0f);
    std::vector<std::uint8_t> slab(static_cast<std::size_t>(V) * V * 8 * V * 4, 0);
    for (int z = 0; z < 8 * V; ++z)
        for (int y = 0; y < V; ++y)
            for (int x = 20; x < 26; ++x) {
                std::uint8_t* v = &slab[((static_cast<std::size_t>(z) * V + y) * V + x) * 4];
                v[0] = 200, v[1] = 90, v[2] = 30, v[3] = 120;
            }
    voxelize->Voxels()->Update3DSlice(8 * V, slab.data(), static_cast<std::int64_t>(slab.size()));
    voxelize->Voxels()->TavolinTexture()->SetImageAccessable(true);
    std::unique_ptr<Fw::TTexture> position = FloatTexture({0.2f, -0.3f, 0.15f, 1});
    std::unique_ptr<Fw::TTexture> normals = FloatTexture({1, 0.1f, 0, 0});
    gi->SetPosition(position.get());
    gi->SetNormals(normals.get());
    const std::vector<std::uint8_t> out = RunPass(gi);
    const std::array<float, 3> expected = ReflectionCone(slab, {0.2f, -0.3f, 0.15f}, {1, 0.1f, 0});
    const std::uint8_t* bgra = &out[static_cast<std::size_t>(W * H / 2 + W / 2) * 4];
    EXPECT_NEAR(bgra[2], std::lround(expected[0] * 255), 2);
    EXPECT_NEAR(bgra[1], std::lround(expected[1] * 255), 2);
    EXPECT_NEAR(bgra[0], std::lround(expected[2] * 255), 2);
    EXPECT_GT(bgra[2], 40);
    EXPECT_EQ(bgra[3], 0);  // no light, no occlusion
}

// The occupancy the shadow cone reads before the voxels: a cell is marked
// when a texel with alpha above 0 lies in it or one texel round it (on
// every axis), never for a texel whose alpha is 0, whatever its colour.
TEST(GlobalIllumOccupancy, ACellHoldsItsTexelsAndTheirNeighbours) {
    struct TCase {
        const char* Name;
        std::int32_t Size[3];
        std::int32_t Texel[3];
        std::uint8_t Alpha;
        std::vector<std::array<std::int32_t, 3>> Cells;
    };
    const TCase cases[] = {
        {"first texel", {8, 8, 8}, {0, 0, 0}, 1, {{0, 0, 0}}},
        {"last of a cell", {8, 8, 8}, {3, 0, 0}, 255, {{0, 0, 0}, {1, 0, 0}}},
        {"first of a cell", {8, 8, 8}, {4, 0, 0}, 255, {{0, 0, 0}, {1, 0, 0}}},
        {"inside a cell", {8, 8, 8}, {5, 6, 2}, 9, {{1, 1, 0}}},
        {"last texel", {8, 8, 8}, {7, 7, 7}, 255, {{1, 1, 1}}},
        {"a corner between eight cells", {8, 8, 8}, {4, 3, 4}, 255,
         {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}}},
        {"colour without alpha", {8, 8, 8}, {4, 4, 4}, 0, {}},
        {"a size that is no multiple of the cell", {5, 2, 9}, {4, 1, 8}, 255, {{0, 0, 1}, {1, 0, 1}, {0, 0, 2}, {1, 0, 2}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<std::uint8_t> texels(static_cast<std::size_t>(c.Size[0]) * c.Size[1] * c.Size[2] * 4, 0);
        std::uint8_t* texel = &texels[((static_cast<std::size_t>(c.Texel[2]) * c.Size[1] + c.Texel[1]) * c.Size[0] +
                                       c.Texel[0]) * 4];
        texel[0] = texel[1] = texel[2] = 200;
        texel[3] = c.Alpha;
        std::int32_t cells[3] = {};
        const std::vector<std::uint8_t> occupancy =
            TGlobalIllumMaterial::Occupancy(texels, c.Size[0], c.Size[1], c.Size[2], cells);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(cells[k], (c.Size[k] + 3) / 4);
        ASSERT_EQ(occupancy.size(), static_cast<std::size_t>(cells[0]) * cells[1] * cells[2]);
        std::vector<std::uint8_t> expected(occupancy.size(), 0);
        for (const auto& cell : c.Cells) expected[(static_cast<std::size_t>(cell[2]) * cells[1] + cell[1]) * cells[0] + cell[0]] = 255;
        EXPECT_EQ(occupancy, expected);
    }
}

// Thin occluders one texel thick on the edges of the occupancy's cells: the
// reads of the cells beside them weigh them too, and the cone over the GPU
// matches the loop on the processor that reads every step. Across x the
// march meets the wall at texel 3 (last of its cell) or 4 (first of its
// cell) on every level; along z the level-0 reads near the level's top weigh
// the first layer of level 1, a cell away.
TEST_F(GlobalIllum, ShadowConeReadsBesideOccupiedCells) {
    TTavolinRenderPassVoxelize* voxelize = AddVoxelize();
    FViewport->RemoveRenderPass(voxelize);  // filled by hand, never run
    auto* gi = Create<TTavolinRenderPassGlobalIllum>(FViewport, "GI");
    gi->SetVoxelGeometry(voxelize);
    gi->SetShadowStrength(2.5f);  // alpha = 0.4 x 2.5 x occlusion
    std::unique_ptr<Fw::TTexture> normals = FloatTexture({0, 0, 0, 0});
    gi->SetNormals(normals.get());
    TFixedLight* light = AddLight(DirectionalLight({0, 0, 0, 1}, {0, 0, 1, 1}));

    struct TCase {
        const char* Name;
        int Axis, Texel;  // the wall: texels whose coordinate on Axis (0 x, 2 z over all levels) is Texel
        float At[4];
        TTavolinShaderLight Light;
    };
    // From z 0.175 the last level-0 read along z lies at texel 31.2 of 32.
    const TCase cases[] = {
        {"wall at x texel 3", 0, 3, {0.2f, -0.3f, 0.15f, 1}, DirectionalLight({-30, 0, 0, 1}, {1, 0, 0, 1})},
        {"wall at x texel 4", 0, 4, {0.2f, -0.3f, 0.15f, 1}, DirectionalLight({-30, 0, 0, 1}, {1, 0, 0, 1})},
        {"wall at x texel 4, oblique", 0, 4, {0.2f, -0.3f, 0.15f, 1},
         DirectionalLight({-30, -8, 5, 1}, {1, 0.25f, -0.15f, 1})},
        {"first layer of level 1", 2, V, {0.2f, -0.3f, 0.175f, 1}, DirectionalLight({0, 0, 30, 1}, {0, 0, -1, 1})},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const float (&at)[4] = c.At;
        std::unique_ptr<Fw::TTexture> position = FloatTexture(at);
        gi->SetPosition(position.get());
        std::vector<std::uint8_t> voxels(static_cast<std::size_t>(V) * V * 8 * V * 4, 0);
        for (int z = 0; z < 8 * V; ++z)
            for (int y = 0; y < V; ++y)
                for (int x = 0; x < V; ++x)
                    if ((c.Axis == 0 ? x : z) == c.Texel) voxels[((static_cast<std::size_t>(z) * V + y) * V + x) * 4 + 3] = 255;
        voxelize->Voxels()->Update3DSlice(8 * V, voxels.data(), static_cast<std::int64_t>(voxels.size()));
        voxelize->Voxels()->TavolinTexture()->SetImageAccessable(true);
        light->Record = c.Light;
        const std::vector<std::uint8_t> out = RunPass(gi);

        const TTavolinShaderLight& l = c.Light;
        const float distance = std::hypot(l.Position.X - at[0], l.Position.Y - at[1], l.Position.Z - at[2]);
        const float shadow = ShadowCone(voxels, {at[0], at[1], at[2]}, {-l.Direction.X, -l.Direction.Y, -l.Direction.Z},
                                        distance, {0, 0, 0}, 2.5f);
        const long expected = std::lround(std::clamp(0.4f * shadow, 0.0f, 1.0f) * 255);
        EXPECT_GT(expected, 10);  // the wall is seen
        EXPECT_NEAR(out[static_cast<std::size_t>(W * H / 2 + W / 2) * 4 + 3], expected, 2);
    }
}

// The scattering over a uniform normal target (density 0: every sample
// reads the pixel's own normal) as the processor works it out, for lights
// whose scattering is seen, lost under half a step of the 8-bit target,
// or made larger than diffuse x intensity x attenuation x scattering
// intensity by a negative exposure, decay or colour; lights each under half
// a step add up to a visible one.
TEST_F(GlobalIllum, ScatteringMatchesTheMarchOnTheProcessor) {
    TTavolinRenderPassVoxelize* voxelize = AddVoxelize();
    FViewport->RemoveRenderPass(voxelize);  // empty, never run: no occlusion
    auto* gi = Create<TTavolinRenderPassGlobalIllum>(FViewport, "GI");
    gi->SetVoxelGeometry(voxelize);
    const std::vector<std::uint8_t> empty(static_cast<std::size_t>(V) * V * 8 * V * 4, 0);
    voxelize->Voxels()->Update3DSlice(8 * V, empty.data(), static_cast<std::int64_t>(empty.size()));
    voxelize->Voxels()->TavolinTexture()->SetImageAccessable(true);
    const float at[4] = {0.2f, -0.3f, 0.15f, 1};
    std::unique_ptr<Fw::TTexture> position = FloatTexture(at);
    std::unique_ptr<Fw::TTexture> normals = FloatTexture({0.5f, -0.5f, 0.5f, 0});
    gi->SetPosition(position.get());
    gi->SetNormals(normals.get());

    struct TCase {
        const char* Name;
        Fw::TVector3D Diffuse;
        float Intensity, Exposure, Decay, Height;  // Height: the light above the point (attenuation)
        int Lights;
    };
    const float half = 0.5f / 255.0f;
    const TCase cases[] = {
        {"seen", {1, 0.5f, 0.25f, 1}, 1.0f, 0.0034f, 1, 0, 1},
        {"seen, attenuated", {1, 1, 1, 1}, 4.0f, 0.0034f, 0.99f, 2, 1},
        {"under half a step", {1, 1, 1, 1}, 0.6f * half, 0.0034f, 1, 0, 1},
        {"negative exposure", {1, 1, 1, 1}, 0.6f * half, -0.05f, 1, 0, 1},
        {"negative decay", {1, 1, 1, 1}, 0.6f * half, 0.1f, -1.05f, 0, 1},
        {"negative colour", {-1, -1, -1, 1}, 0.6f * half, 0.05f, 1, 0, 1},
        {"two lights under half a step each", {1, 1, 1, 1}, 0.9f * half, 0, 1, 0, 2},
    };
    std::vector<TFixedLight*> lights;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTavolinShaderLight l = DirectionalLight({at[0], at[1], at[2] - c.Height, 1}, {0, 0, 1, 1});
        l.Diffuse = Fw::TAlphaColorF{c.Diffuse.X, c.Diffuse.Y, c.Diffuse.Z, 1};
        l.Scattering = {c.Intensity, c.Exposure, c.Decay, 0};
        while (static_cast<int>(lights.size()) < c.Lights) lights.push_back(AddLight(l));
        for (TFixedLight* light : lights) light->Record = l;
        for (std::size_t i = c.Lights; i < lights.size(); ++i) lights[i]->Record.Enabled = 0;

        const std::vector<std::uint8_t> out = RunPass(gi);
        ASSERT_EQ(gi->Material()->ShaderData().NumberOfLights, c.Lights);

        // 100 samples of |normal| x decay^i x 5.56, greyed; then (1 - grey x
        // exposure) x colour x attenuation x intensity per light.
        float sum = 0, decay = 1;
        for (int i = 0; i < 100; ++i) {
            sum += 0.5f * decay * 5.56f;
            decay *= c.Decay;
        }
        const float grey = sum * (0.299f + 0.587f + 0.114f);
        const float attenuation = 1.0f / (1.0f + c.Height * c.Height);
        const float colour[3] = {c.Diffuse.X, c.Diffuse.Y, c.Diffuse.Z};
        const std::uint8_t* bgra = &out[static_cast<std::size_t>(W * H / 2 + W / 2) * 4];
        for (int k = 0; k < 3; ++k) {
            const float v = static_cast<float>(c.Lights) * (1.0f - grey * c.Exposure) * colour[k] * attenuation * c.Intensity;
            const long expected = std::lround(std::clamp(v, 0.0f, 1.0f) * 255);
            EXPECT_NEAR(bgra[2 - k], expected, 1) << "channel " << k << ", " << v * 255;
            if (expected > 0) {
                EXPECT_GT(bgra[2 - k], 0) << "channel " << k;
            }
        }
        EXPECT_EQ(bgra[3], 0);
    }
}

// Pixels no draw wrote hold (0, 0, 0, 0) in the position target; a drawn
// pixel holds its point and a depth. Each pixel of a frame that mixes empty
// and drawn pixels equals the same pixel of a frame whose every pixel holds
// that pixel's position, an empty one taken as the origin drawn at depth 1
// (0, 0, 0, 1), which the stage marches like any drawn point. Lights cross
// a slab from the origin, stay near it inside the volume, lie outside it or
// behind the origin (where three slabs shade drawn points on the axes);
// their scattering is seen (marching over a normal target that varies from
// pixel to pixel), lost under half a step, or absent; with and without the
// reflection cone; the slabs taken away between frames. Drawn points with
// two coordinates 0, and the origin itself drawn, are among the pixels.
// Every pixel's occlusion is also held against the loop on the processor
// from its own position.
TEST_F(GlobalIllum, EmptyPixelsEqualTheOriginMarchedPixelByPixel) {
    TTavolinRenderPassVoxelize* voxelize = AddVoxelize();
    FViewport->RemoveRenderPass(voxelize);  // filled by hand, never run
    auto* gi = Create<TTavolinRenderPassGlobalIllum>(FViewport, "GI");
    gi->SetVoxelGeometry(voxelize);
    gi->SetShadowStrength(2.5f);  // alpha = 0.4 x 2.5 x occlusion

    // Occluding, coloured slabs in every level across each axis: voxels 20
    // .. 25 of the level on x, on y or on z (0.25 to 0.625 of the level's
    // half size: 2 to 5 in level 2, where the drawn points on the axes lie).
    std::vector<std::uint8_t> slab(static_cast<std::size_t>(V) * V * 8 * V * 4, 0);
    const auto inSlab = [](int AT) { return AT >= 20 && AT < 26; };
    for (int z = 0; z < 8 * V; ++z)
        for (int y = 0; y < V; ++y)
            for (int x = 0; x < V; ++x) {
                if (!inSlab(x) && !inSlab(y) && !inSlab(z % V)) continue;
                std::uint8_t* v = &slab[((static_cast<std::size_t>(z) * V + y) * V + x) * 4];
                v[0] = 200, v[1] = 90, v[2] = 30, v[3] = 200;
            }
    const std::vector<std::uint8_t> empty(slab.size(), 0);

    // Per-pixel float textures read texel by texel, without mipmaps as the
    // renderer's targets (a read under a branch that some pixels of a quad
    // skip would pick its level from their unmoved coordinates).
    const auto texture = [](const std::function<std::array<float, 4>(int, int)>& AValue) {
        std::unique_ptr<TTavolinTexture> t = TTavolinTexture::Create();
        t->SetStyle({});
        t->SetComponents(TPixelFormatEx::RGBA32F);
        t->SetFormat(TPixelFormatEx::RGBA);
        t->SetDataType(TTavolinTextureDataType::dtFloat);
        t->SetMinFilter(Fw::TTextureFilter::Nearest);
        t->SetMagFilter(Fw::TTextureFilter::Nearest);
        t->SetSize(W, H);
        std::vector<float> data(static_cast<std::size_t>(W) * H * 4);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::array<float, 4> v = AValue(x, y);
                std::copy(v.begin(), v.end(), &data[(static_cast<std::size_t>(y) * W + x) * 4]);
            }
        t->UpdateTexture(data.data(), W * 16);
        return t;
    };
    // The positions: 0 empty, then drawn points.
    const std::array<float, 4> positions[] = {{0, 0, 0, 0},     {0.2f, -0.3f, 0.15f, 0.5f}, {6, 0, 0, 0.5f},
                                              {0, 6, 0, 0.5f},  {0, 0, 6, 0.5f},            {0, 0, 0, 0.5f}};
    constexpr int Kinds = 6;
    // Mostly empty, with patches of each drawn kind beside empty pixels.
    const auto kindOf = [](int AX, int AY) {
        const int k = (AX / 3 + 2 * (AY / 5)) % 11;
        return k < Kinds ? k : 0;
    };
    std::unique_ptr<TTavolinTexture> mixed = texture([&](int x, int y) { return positions[kindOf(x, y)]; });
    std::vector<std::unique_ptr<TTavolinTexture>> uniform;
    for (int k = 0; k < Kinds; ++k) {
        const std::array<float, 4> p = k == 0 ? std::array<float, 4>{0, 0, 0, 1} : positions[k];
        uniform.push_back(texture([p](int, int) { return p; }));
    }
    // Normals varying from pixel to pixel, zero in some empty pixels.
    std::unique_ptr<TTavolinTexture> normals = texture([](int x, int y) {
        if ((x + y) % 7 == 0) return std::array<float, 4>{0, 0, 0, 0};
        return std::array<float, 4>{static_cast<float>(x % 7) / 7.0f - 0.4f, static_cast<float>(y % 5) / 5.0f,
                                    0.3f, 0};
    });
    gi->SetNormals(normals.get());

    const auto run = [&](Fw::TTexture* APosition) {
        gi->SetPosition(APosition);
        return RunPass(gi);  // BGRA
    };

    TTavolinShaderLight across = DirectionalLight({30, 10, 5, 1}, {-1, 0, 0, 1});
    TTavolinShaderLight behind = DirectionalLight({-30, -30, -30, 1}, {1, 1, 1, 1});
    TTavolinShaderLight near = DirectionalLight({0.3f, 0.1f, -0.2f, 1}, {0, 0, 1, 1});
    near.LightType = 1;  // a point light inside the volume
    near.Scattering = {1.0f, 0.0034f, 0.97f, 0.8f};
    TTavolinShaderLight outside = DirectionalLight({-200, 20, 0, 1}, {1, -0.1f, 0, 1});
    outside.Scattering = {30000.0f, 0.001f, 0.95f, 0.6f};  // against an attenuation of 1 / 40,401
    TTavolinShaderLight faint = across;  // seen by no pixel: under half a step
    faint.Scattering = {0.3f / 255.0f, 0.0034f, 1, 0.84f};
    TTavolinShaderLight spot = DirectionalLight({0.5f, 0, 0.1f, 1}, {1, 0, 0, 1});
    spot.LightType = 2;  // turned away from the origin: it lights only the drawn point at x = 6
    spot.SpotCosCutoff = 0.9f;
    spot.Scattering = {1.0f, 0.0034f, 1, 0.84f};
    // Dimmer, so that together they stay under white.
    TTavolinShaderLight dimNear = near, dimOutside = outside;
    dimNear.Scattering.X = 0.2f;
    dimOutside.Scattering.X = 6000.0f;

    struct TCase {
        const char* Name;
        std::vector<TTavolinShaderLight> Lights;
        float Reflection;
        bool Slab;
    };
    const TCase cases[] = {
        {"one light across a slab", {across}, 0, true},
        {"a light behind the origin", {behind}, 0, true},
        {"a point light near the origin, scattering seen", {near}, 0, true},
        {"a light outside the volume, scattering seen", {outside}, 0, true},
        {"scattering under half a step", {faint}, 0, true},
        {"the slabs taken away", {faint}, 0, false},
        {"a spot light turned away, scattering intensity 1", {spot, across}, 0, true},
        {"three lights and the reflection cone", {across, dimNear, dimOutside}, 0.3f, true},
        {"no light, the reflection cone", {}, 0.5f, true},
    };
    std::vector<TFixedLight*> lights;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        while (lights.size() < c.Lights.size()) lights.push_back(AddLight(c.Lights[0]));
        for (std::size_t i = 0; i < lights.size(); ++i) {
            lights[i]->Record = i < c.Lights.size() ? c.Lights[i] : across;
            lights[i]->Record.Enabled = i < c.Lights.size() ? 1 : 0;
        }
        gi->SetReflectionStrength(c.Reflection);
        const std::vector<std::uint8_t>& volume = c.Slab ? slab : empty;
        voxelize->Voxels()->Update3DSlice(8 * V, volume.data(), static_cast<std::int64_t>(volume.size()));
        voxelize->Voxels()->TavolinTexture()->SetImageAccessable(true);

        const std::vector<std::uint8_t> frame = run(mixed.get());
        ASSERT_EQ(gi->Material()->ShaderData().NumberOfLights, static_cast<std::int32_t>(c.Lights.size()));
        std::vector<std::vector<std::uint8_t>> references;
        for (const auto& t : uniform) references.push_back(run(t.get()));
        int mismatches = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::size_t at = (static_cast<std::size_t>(y) * W + x) * 4;
                const std::vector<std::uint8_t>& reference = references[kindOf(x, y)];
                if (std::equal(&frame[at], &frame[at] + 4, &reference[at])) continue;
                if (++mismatches <= 3)
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") of kind " << kindOf(x, y) << ": BGRA "
                                  << +frame[at] << " " << +frame[at + 1] << " " << +frame[at + 2] << " "
                                  << +frame[at + 3] << ", marched " << +reference[at] << " " << +reference[at + 1]
                                  << " " << +reference[at + 2] << " " << +reference[at + 3];
            }
        EXPECT_EQ(mismatches, 0);

        // Every pixel's occlusion against the loop on the processor from its
        // own position (the frames above are drawn by the stage under test:
        // they cannot tell a drawn pixel that took the empty pixels'
        // occlusion).
        long expected[Kinds];
        for (int k = 0; k < Kinds; ++k) {
            const Fw::TPoint3D p{positions[k][0], positions[k][1], positions[k][2]};
            float shadow = 0;
            for (const TTavolinShaderLight& l : c.Lights) {
                const Fw::TPoint3D toLight = l.LightType == 1
                                                 ? Fw::TPoint3D{l.Position.X - p.X, l.Position.Y - p.Y, l.Position.Z - p.Z}
                                                 : Fw::TPoint3D{-l.Direction.X, -l.Direction.Y, -l.Direction.Z};
                const float distance = std::hypot(l.Position.X - p.X, l.Position.Y - p.Y, l.Position.Z - p.Z);
                shadow += ShadowCone(volume, p, toLight, distance, {0, 0, 0}, 2.5f);
            }
            expected[k] = std::lround(std::clamp(0.4f * shadow, 0.0f, 1.0f) * 255);
        }
        std::set<std::uint32_t> emptyColours;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const std::uint8_t* bgra = &frame[(static_cast<std::size_t>(y) * W + x) * 4];
                EXPECT_NEAR(bgra[3], expected[kindOf(x, y)], 2) << "pixel (" << x << ", " << y << ")";
                if (kindOf(x, y) == 0) emptyColours.insert(static_cast<std::uint32_t>(bgra[0]) | bgra[1] << 8 | bgra[2] << 16);
            }
        if (std::string(c.Name) == "one light across a slab") {
            EXPECT_GT(expected[0], 100);  // the slab is seen from the origin
        }
        if (std::string(c.Name) == "a light behind the origin") {
            // Not from the origin, but from each drawn point on an axis.
            EXPECT_LT(expected[0], 10);
            for (int k = 2; k <= 4; ++k) EXPECT_GT(expected[k], 100) << "kind " << k;
        }
        // Scattering and reflection differ from one empty pixel to the next.
        const bool seen = c.Reflection > 0 || std::any_of(c.Lights.begin(), c.Lights.end(), [](const auto& l) {
                              return l.Scattering.X >= 1.0f / 255.0f && l.LightType != 2;
                          });
        if (seen) {
            EXPECT_GT(emptyColours.size(), 4u);
        } else {
            EXPECT_EQ(emptyColours, std::set<std::uint32_t>{0});
        }
    }
}

// ---------------------------------------------------------------------------
// Stages and block layouts.

namespace {

struct TToolResult {
    int ExitCode = -1;
    std::string Output;
};

// The independent GLSL front end over the given stage texts (extension,
// text), linked as one program with reflection.
TToolResult Reflect(const std::vector<std::pair<std::string, std::string>>& AStages) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("tavolin-gi-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string command = std::string(TAVOLIN_GLSLANG_VALIDATOR) + " -l -q";
    for (const auto& [ext, text] : AStages) {
        const std::string file = (dir / ("stage." + ext)).string();
        std::ofstream(file, std::ios::binary) << text;
        command += " " + file;
    }
    command += " 2>&1";
    TToolResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.Output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::filesystem::remove_all(dir);
    return result;
}

std::string StageText(const std::string& AName) {
    Fw::TContextShader* shader = Fw::TShaderManager::GetShader(AName);
    if (shader == nullptr) return {};
    const auto& code = shader->Sources().at(0).Code;
    return std::string(code.begin(), code.end() - 1);
}

}  // namespace

// A frame with global illumination registers the stages under their names;
// the driver compiled and linked them, and the independent front end
// validates them and gives the two blocks 1216 and 1328 bytes.
TEST_F(GlobalIllum, StagesValidateAndTheBlocksHaveTheirSizes) {
    AddShape(TShape::TKind::Quad);
    AddLight(DirectionalLight({0, 5, -5, 1}, {0, -1, 1, 1}));
    FViewport->SetGlobalIllumDetail(1);
    Frame();
    TCompositeRenderer* main = Main();
    TVoxelizeMaterial* vm = main->VoxelizeCtrl()->Material();
    TGlobalIllumMaterial* gm = main->GlobalIllumCtrl()->Material();
    for (const std::string& name : {vm->StageName("Voxelize", ".fvs"), vm->StageName("Voxelize", ".fgs"),
                                    vm->StageName("Voxelize", ".fps"), gm->StageName("global.illum", ".fvs"),
                                    gm->StageName("global.illum", ".fps")}) {
        EXPECT_TRUE(std::regex_match(name, std::regex(R"((Voxelize|global\.illum)-\d+\.f[vgp]s)"))) << name;
        Fw::TContextShader* shader = Fw::TShaderManager::GetShader(name);
        ASSERT_NE(shader, nullptr) << name;
        EXPECT_NE(shader->Handle(), 0u) << name;
    }
    EXPECT_NE(vm->StageName("Voxelize", ".fps"), gm->StageName("Voxelize", ".fps"));

    const TToolResult voxelize = Reflect({{"vert", StageText(vm->StageName("Voxelize", ".fvs"))},
                                          {"geom", StageText(vm->StageName("Voxelize", ".fgs"))},
                                          {"frag", StageText(vm->StageName("Voxelize", ".fps"))}});
    EXPECT_EQ(voxelize.ExitCode, 0) << voxelize.Output;
    EXPECT_TRUE(std::regex_search(voxelize.Output, std::regex(R"(VoxelizeShaderData:[^\n]*size 1216)")))
        << voxelize.Output;
    const TToolResult gi = Reflect({{"vert", StageText(gm->StageName("global.illum", ".fvs"))},
                                    {"frag", StageText(gm->StageName("global.illum", ".fps"))}});
    EXPECT_EQ(gi.ExitCode, 0) << gi.Output;
    EXPECT_TRUE(std::regex_search(gi.Output, std::regex(R"(GlobalIllumShaderData:[^\n]*size 1328)"))) << gi.Output;
}

// ---------------------------------------------------------------------------
// The composite renderer's chain.

TEST_F(GlobalIllum, TheRendererRunsTheChainAsTheDetailAndSoftnessSay) {
    TCompositeRenderer* main = Main();
    ASSERT_NE(main->VoxelizeCtrl(), nullptr);
    ASSERT_NE(main->GlobalIllumCtrl(), nullptr);
    ASSERT_NE(main->GlobalIllumBlurCtrl(), nullptr);
    EXPECT_TRUE(std::regex_match(main->VoxelizeCtrl()->Id(), std::regex(R"(Viewport@-?\d+_Voxelize_-?\d+)")));
    EXPECT_TRUE(std::regex_match(main->GlobalIllumCtrl()->Id(), std::regex(R"(Viewport@-?\d+_GlobalIllum_-?\d+)")));
    EXPECT_TRUE(main->VoxelizeCtrl()->IsInternalRenderPass());
    // The voxelize pass joins the viewport's registry, never the dictionary.
    const auto& registered = FViewport->RenderPasses();
    EXPECT_NE(std::find(registered.begin(), registered.end(), main->VoxelizeCtrl()), registered.end());
    EXPECT_FALSE(main->VoxelizeCtrl()->Enabled());
    EXPECT_FALSE(main->GlobalIllumCtrl()->Enabled());
    EXPECT_EQ(main->GlobalIllumCtrl()->VoxelGeometry(), main->VoxelizeCtrl());
    EXPECT_EQ(main->GlobalIllumBlurCtrl()->GlobalIllumPass(), main->GlobalIllumCtrl());

    // Forwarded and clamped settings.
    FViewport->SetShadowStrength(12);
    EXPECT_EQ(main->GlobalIllumCtrl()->ShadowStrength(), 10.0f);
    FViewport->SetReflectionStrength(0.5f);
    EXPECT_EQ(main->GlobalIllumCtrl()->ReflectionStrength(), 0.5f);
    FViewport->SetReflectionStrength(0);

    AddShape(TShape::TKind::Quad);
    auto* light = AddLight(DirectionalLight({0, 0, -20, 1}, {0, 0, 1, 1}));
    light->Record.Scattering = {0.5f, 0.0034f, 1, 0.84f};
    FViewport->SetFXAA(0);
    Frame();
    EXPECT_EQ(main->DeferredCompositeCtrl()->GlobalIllumPass(), nullptr);
    EXPECT_EQ(main->VoxelizeCtrl()->FrameCount(), 0u);

    // Detail 3: the three passes on, the grid of detail 3.
    FViewport->SetGlobalIllumDetail(3);
    EXPECT_EQ(main->GlobalIllumDetail(), 3);
    EXPECT_TRUE(main->VoxelizeCtrl()->Enabled());
    EXPECT_TRUE(main->GlobalIllumCtrl()->Enabled());
    EXPECT_TRUE(main->GlobalIllumBlurCtrl()->Enabled());
    EXPECT_EQ(main->VoxelizeCtrl()->VoxelSize(), 128);

    FViewport->SetGlobalIllumDetail(1);
    EXPECT_EQ(main->VoxelizeCtrl()->VoxelSize(), 32);
    FViewport->SetGlobalIllumSoftness(0);
    const std::vector<std::uint32_t> frame = Frame();
    EXPECT_EQ(main->VoxelizeCtrl()->FrameCount(), 1u);
    EXPECT_EQ(main->GlobalIllumCtrl()->FrameCount(), 1u);
    EXPECT_EQ(main->GlobalIllumBlurCtrl()->FrameCount(), 0u);
    EXPECT_EQ(main->DeferredCompositeCtrl()->GlobalIllumPass(), main->GlobalIllumCtrl());
    // The frame is the composite, not one of the passes run inside it.
    std::vector<std::uint8_t> composite;
    std::int64_t size = 0;
    dynamic_cast<TTavolinTexture*>(main->CompositeTexture()->Texture())->RequestTextureData(composite, size, 0);
    ASSERT_EQ(composite.size(), frame.size() * 4);
    int mismatches = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            std::uint32_t texel;
            std::memcpy(&texel, &composite[(static_cast<std::size_t>(H - 1 - y) * W + x) * 4], 4);
            if (texel != frame[static_cast<std::size_t>(y) * W + x]) ++mismatches;
        }
    EXPECT_EQ(mismatches, 0);
    // The voxels hold the quad.
    const std::vector<std::uint8_t> voxels = ReadVoxels(main->VoxelizeCtrl());
    int occupied = 0;
    for (std::size_t i = 3; i < voxels.size(); i += 4) occupied += voxels[i] == 255;
    EXPECT_GT(occupied, 0);

    FViewport->SetGlobalIllumSoftness(1);
    Frame();
    EXPECT_EQ(main->GlobalIllumBlurCtrl()->FrameCount(), 1u);
    EXPECT_EQ(main->DeferredCompositeCtrl()->GlobalIllumPass(), main->GlobalIllumBlurCtrl());

    FViewport->SetGlobalIllumDetail(0);
    EXPECT_FALSE(main->VoxelizeCtrl()->Enabled());
    Frame();
    EXPECT_EQ(main->VoxelizeCtrl()->FrameCount(), 2u);
    EXPECT_EQ(main->DeferredCompositeCtrl()->GlobalIllumPass(), nullptr);
}

// The voxel texture (at detail 7 a volume of 512 x 512 x 4096 texels) is
// made when the voxelize pass first needs it: a viewport that never turns
// global illumination on never holds one, and the first frame with it on
// fills a grid of the detail's size.
TEST_F(GlobalIllum, TheVoxelTextureIsMadeWhenTheFirstFrameNeedsIt) {
    AddShape(TShape::TKind::Quad);
    AddLight(DirectionalLight({0, 5, -5, 1}, {0, -1, 1, 1}));
    TCompositeRenderer* main = Main();
    ASSERT_NE(main->VoxelizeCtrl(), nullptr);
    EXPECT_FALSE(main->VoxelizeCtrl()->HasVoxels());
    Frame();
    EXPECT_FALSE(main->VoxelizeCtrl()->HasVoxels());
    FViewport->SetGlobalIllumDetail(2);
    EXPECT_FALSE(main->VoxelizeCtrl()->HasVoxels());
    Frame();
    ASSERT_TRUE(main->VoxelizeCtrl()->HasVoxels());
    Fw::TTexture* voxels = main->VoxelizeCtrl()->GetTexture3D();
    ASSERT_NE(voxels, nullptr);
    EXPECT_EQ(voxels->Width(), 64);
    const std::vector<std::uint8_t> texels = ReadVoxels(main->VoxelizeCtrl());
    EXPECT_EQ(texels.size(), 64u * 64u * 512u * 4u);
    int occupied = 0;
    for (std::size_t i = 3; i < texels.size(); i += 4) occupied += texels[i] == 255;
    EXPECT_GT(occupied, 0);
}

// A renderer made anew (another renderer type and back) gets every
// composite setting of the viewport, the softness included.
TEST_F(GlobalIllum, ARecreatedRendererGetsEveryCompositeSetting) {
    FViewport->SetGlobalIllumDetail(2);
    FViewport->SetGlobalIllumSoftness(3);
    FViewport->SetShadowStrength(2);
    FViewport->SetEmissiveBlur(2);
    FViewport->SetFXAA(3);
    FViewport->SetRendererType(TRendererType::LegacyRenderer);
    FViewport->SetRendererType(TRendererType::ForwardRenderer);
    TCompositeRenderer* main = Main();
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->GlobalIllumDetail(), 2);
    EXPECT_EQ(main->GlobalIllumSoftness(), 3.0f);
    EXPECT_EQ(main->ShadowStrength(), 2.0f);
    EXPECT_EQ(main->EmissiveBlur(), 2);
    EXPECT_EQ(main->FXAA(), 3);
    Frame();
    ASSERT_NE(main->GlobalIllumBlurCtrl(), nullptr);
    EXPECT_EQ(main->GlobalIllumBlurCtrl()->BlurAmount(), 3.0f);
}

// The scattering of a light near the camera brightens the picture: the
// same scene with detail 1 is lighter than with detail 0.
TEST_F(GlobalIllum, DetailAboveZeroLightsTheSceneIndirectly) {
    TShape* quad = AddShape(TShape::TKind::Quad);
    quad->X0 = quad->Y0 = -0.05f;
    quad->X1 = quad->Y1 = 0.05f;
    auto* light = AddLight(DirectionalLight({0, 0, 0, 1}, {0, 0, 1, 1}));
    light->Record.Scattering = {1.0f, 0.0034f, 1, 0.84f};
    FViewport->SetFXAA(0);
    const std::vector<std::uint32_t> plain = Frame();
    FViewport->SetGlobalIllumDetail(1);
    FViewport->SetGlobalIllumSoftness(0);
    const std::vector<std::uint32_t> lit = Frame();
    auto sum = [](const std::vector<std::uint32_t>& AFrame) {
        std::int64_t s = 0;
        for (std::uint32_t p : AFrame) s += (p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF);
        return s;
    };
    EXPECT_GT(sum(lit), sum(plain) + static_cast<std::int64_t>(W) * H);
    EXPECT_GT(lit[0] & 0xFF, plain[0] & 0xFF);  // a background corner
}

}  // namespace

}  // namespace GlobalIllumTestFile
