#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/controls3d/Objects3D.h"
#include "framework/graphics/Material.h"
#include "framework/rtl/Threads.h"
#include "lib/context/ContextFixture.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Transform.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace MeshRenderTestFile {

using namespace Tavolin;
using TavolinTest::ContextTest;
using Fw::TMatrix3D;
using Fw::TPoint3D;

namespace {

constexpr int Size = 64;
constexpr std::uint32_t Background = 0xFF202020u;
constexpr std::uint32_t Paint = 0xFF30C060u;

// The static copies are the context's mesh buffer objects while a test runs.
class MeshRenderTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        FOldOps = MeshBufferObjectOps();
        InstallContextMeshBufferOps();
    }
    void TearDown() override {
        SetMeshBufferObjectOps(FOldOps);
        ContextTest::TearDown();
    }

    // The camera the scene is seen through: from above, in front and to the
    // side, so three faces show.
    static TMatrix3D Camera() {
        return TMatrix3D::CreateLookAtRH({1.7f, 1.3f, 2.9f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
    }

    // One frame of AMesh over the background.
    std::vector<std::uint8_t> Frame(TTavolinMesh* AMesh) {
        auto ctx = MakeContext(Size, Size);
        EXPECT_TRUE(ctx->BeginScene());
        ctx->Clear({Fw::TClearTarget::Color, Fw::TClearTarget::Depth}, Background, 1.0f, 0);
        ctx->SetCameraMatrix(Camera());
        AMesh->SetTempContext(ctx.get());
        AMesh->RenderInternal();
        AMesh->SetTempContext(nullptr);
        ctx->EndScene();
        FLastMVP = AMesh->GetMeshMatrix() * AMesh->AbsoluteMatrix() * Camera() * ctx->CurrentProjectionMatrix();
        return ReadPixels(*ctx);
    }

    const TMeshBufferObjectOps* FOldOps = nullptr;
    TMatrix3D FLastMVP;
};

struct TScreenPoint {
    double X, Y;
};

double Edge(const TScreenPoint& A, const TScreenPoint& B, double AX, double AY) {
    return (B.X - A.X) * (AY - A.Y) - (B.Y - A.Y) * (AX - A.X);
}

}  // namespace

TEST_F(MeshRenderTest, CubeCoversExactlyThePixelsOfItsProjectedTriangles) {
    Fw::TObjectPtr<TTavolinCube> cube(Fw::Create<TTavolinCube>(nullptr));
    Fw::TObjectPtr<Fw::TColorMaterialSource> color(Fw::Create<Fw::TColorMaterialSource>(nullptr));
    color->SetColor(Paint);
    cube->SetMaterialSource(color.get());
    Fw::CheckSynchronize();
    auto* def = dynamic_cast<TMeshDef*>(cube->Def());
    ASSERT_TRUE(cube->IsStatic());
    ASSERT_NE(def->BufferObject(), nullptr);

    const std::vector<std::uint8_t> staticFrame = Frame(cube.get());

    // Every triangle of the definition's geometry onto the screen.
    const Fw::TVertexBuffer& vb = *def->VertexSource();
    const Fw::TIndexBuffer& ib = *def->IndexSource();
    std::vector<TScreenPoint> screen;
    for (int i = 0; i < vb.Length(); ++i) {
        const TPoint3D p = vb.Vertices(i);
        const Fw::TVector3D clip = Fw::TVector3D{p.X, p.Y, p.Z, 1.0f} * FLastMVP;
        ASSERT_GT(clip.W, 0.0f);
        screen.push_back({(static_cast<double>(clip.X) / clip.W + 1.0) * 0.5 * Size,
                          (1.0 - static_cast<double>(clip.Y) / clip.W) * 0.5 * Size});
    }
    int inside = 0;
    for (int y = 0; y < Size; ++y) {
        for (int x = 0; x < Size; ++x) {
            const double cx = x + 0.5, cy = y + 0.5;
            bool covered = false;
            for (int t = 0; t + 2 < ib.Length(); t += 3) {
                const TScreenPoint& a = screen[ib.Indices(t)];
                const TScreenPoint& b = screen[ib.Indices(t + 1)];
                const TScreenPoint& c = screen[ib.Indices(t + 2)];
                const double e0 = Edge(a, b, cx, cy), e1 = Edge(b, c, cx, cy), e2 = Edge(c, a, cx, cy);
                const bool in = (e0 >= 0 && e1 >= 0 && e2 >= 0) || (e0 <= 0 && e1 <= 0 && e2 <= 0);
                covered = covered || in;
            }
            // The camera leaves no pixel centre on an outline edge, so the
            // rasteriser's tie rules never decide.
            const std::uint32_t pixel = Pixel(staticFrame, Size, x, y);
            if (covered) {
                ++inside;
                EXPECT_EQ(pixel, Paint) << x << "," << y;
            } else {
                EXPECT_EQ(pixel, Background) << x << "," << y;
            }
        }
    }
    EXPECT_GT(inside, Size * Size / 10);

    // The same cube drawn from its mesh data gives the same bytes.
    cube->SetIsStatic(false);
    ASSERT_FALSE(cube->IsStatic());
    ASSERT_EQ(cube->MeshData()->VertexBuffer().Length(), 24);
    EXPECT_EQ(Frame(cube.get()), staticFrame);
}

namespace {

// A node whose drawing reads its child's absolute matrix.
class TChildReader : public TTavolinTransform {
public:
    using TTavolinTransform::TTavolinTransform;
    Fw::TControl3D* Child = nullptr;

protected:
    void Render() override {
        TTavolinTransform::Render();
        if (Child != nullptr) Child->AbsoluteMatrix();
    }
};

}  // namespace

// A proxy far to the side draws the cube's parent, whose drawing reads the
// cube's matrix; the cube drawn next is where the parent puts it.
TEST_F(MeshRenderTest, AProxysDrawingOfTheParentLeavesTheChildDrawnAtItsOwnPlace) {
    Fw::TObjectPtr<TChildReader> parent(Fw::Create<TChildReader>(nullptr));
    parent->Position()->SetPoint({0.0f, 0.25f, 0.0f});
    auto* cube = Fw::Create<TTavolinCube>(parent.get());
    cube->SetParent(parent.get());
    parent->Child = cube;
    Fw::TObjectPtr<Fw::TColorMaterialSource> color(Fw::Create<Fw::TColorMaterialSource>(nullptr));
    color->SetColor(Paint);
    cube->SetMaterialSource(color.get());
    Fw::TObjectPtr<Fw::TProxyObject> proxy(Fw::Create<Fw::TProxyObject>(nullptr));
    proxy->Position()->SetPoint({5.0f, 0.0f, 0.0f});
    proxy->SetSourceObject(parent.get());
    Fw::CheckSynchronize();

    {
        auto ctx = MakeContext(Size, Size);
        ASSERT_TRUE(ctx->BeginScene());
        ctx->SetCameraMatrix(Camera());
        proxy->SetTempContext(ctx.get());
        proxy->RenderInternal();
        proxy->SetTempContext(nullptr);
        ctx->EndScene();
    }
    const std::vector<std::uint8_t> afterProxy = Frame(cube);

    // The parent moved away and back: every matrix below it worked out anew.
    parent->Position()->SetX(1.0f);
    parent->Position()->SetX(0.0f);
    const std::vector<std::uint8_t> reference = Frame(cube);
    EXPECT_EQ(Pixel(reference, Size, Size / 2, Size / 2), Paint);
    int differ = 0;
    for (int y = 0; y < Size; ++y)
        for (int x = 0; x < Size; ++x) differ += Pixel(afterProxy, Size, x, y) != Pixel(reference, Size, x, y);
    EXPECT_EQ(differ, 0);
}

}  // namespace MeshRenderTestFile
