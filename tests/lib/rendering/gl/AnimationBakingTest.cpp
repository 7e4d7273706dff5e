// Baked clips on the GPU: a skinned quad's clip is baked into per-frame mesh
// buffers of the real context (compressed positions beside the static GPU
// copy, or a position buffer object per frame), and the model in a viewport
// draws the frame of the clip's time, not what the processor skinning would
// give.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "framework/core/Animations.h"
#include "framework/forms/Forms.h"
#include "framework/graphics/Material.h"
#include "framework/rtl/Log.h"
#include "lib/context/Tavolin.Context.Buffers.h"
#include "lib/definitions/Tavolin.DefTypes.Animation.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Vertex.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Animation.h"
#include "lib/scene/Tavolin.Camera.h"
#include "lib/scene/Tavolin.Joint.h"
#include "lib/scene/Tavolin.Model.h"
#include "platform/gl/GL.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace AnimationBakingTestFile {

using namespace Tavolin;
using Fw::Create;
using Fw::TMatrix3D;
using Fw::TPoint3D;

namespace {

constexpr int W = 64;
constexpr int H = 64;
constexpr Fw::TAlphaColor Background = 0xFF000000u;
constexpr Fw::TAlphaColor Paint = 0xFF00FF00u;
// The knee lifts the quad's right edge by this much over the clip's second.
constexpr float Lift = 3.0f;

// Corners of a 4 x 4 quad; the left two follow the hip (at the origin), the
// right two the knee (two units along X).
const TPoint3D Corners[4] = {{-2, -2, 0}, {2, -2, 0}, {2, 2, 0}, {-2, 2, 0}};

// The skinned corners at the clip's normalised time t: the right edge moved
// up by Lift x t.
std::vector<TPoint3D> CornersAt(float t) {
    std::vector<TPoint3D> result(Corners, Corners + 4);
    result[1].Y += Lift * t;
    result[2].Y += Lift * t;
    return result;
}

// A model of one quad; with AAnimated, skinned to a hip and a knee joint and
// carrying a one-second clip "lift" that raises the knee.
TModelDef* QuadModel(const std::vector<TPoint3D>& ACorners, bool AAnimated) {
    auto* def = new TModelDef(nullptr, nullptr);
    def->SetId(AAnimated ? "Flap" : "Still");
    auto* mesh = new TMeshDef(def);
    mesh->SetId("quad");
    std::vector<TVertexData> verts(4);
    for (int i = 0; i < 4; ++i) {
        verts[i].Position = ACorners[i];
        verts[i].Normal = {0, 0, -1};
    }
    mesh->AddVertices(verts, 0, 4);
    mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}, 0, 6, 0);
    mesh->SetFaceOrientation(TFaceOrientation::TwoFace);
    def->AddChild(mesh);
    if (!AAnimated) return def;

    auto* armature = new TArmatureDef(def);
    def->AddArmature(armature);
    auto* hip = new TJointDef(armature);
    hip->SetId("hip");
    armature->SetRoot(hip);
    auto* knee = new TJointDef(armature);
    knee->SetId("knee");
    knee->SetParent(hip);
    knee->SetTransform(TMatrix3D::CreateTranslation({2, 0, 0}));
    hip->AddJoint(knee);
    auto* ctrl = new TControllerDef(mesh);
    ctrl->SetId("ctrl");
    auto* skin = new TSkinDef(ctrl);
    skin->SetId("skinning");
    ctrl->SetSkin(skin);
    def->AddController(ctrl);
    armature->AddController(ctrl);
    skin->Skeletons().Add(new TJointRefDef(hip, ctrl, true));
    TJointRefDef* rh = skin->LinkJoint(hip, nullptr);
    TJointRefDef* rk = skin->LinkJoint(knee, nullptr);
    rh->Indices = {0, 3};
    rh->Weights = {1.0f, 1.0f};
    rk->Indices = {1, 2};
    rk->Weights = {1.0f, 1.0f};

    auto* anim = new TAnimationDef(def);
    anim->SetId("lift");
    auto* stage = new TAnimationStageDef(anim);
    stage->SetId("lift_knee");
    stage->SetReference(knee);
    auto* inter = new TTransformationInterpolatorDef(stage);
    inter->SetId("lift_matrix");
    inter->SetDuration(1.0f);
    inter->SetLoop(false);
    inter->AddKey(0, TMatrix3D::CreateTranslation({2, 0, 0}), Fw::TInterpolationType::Linear);
    inter->AddKey(1, TMatrix3D::CreateTranslation({2, Lift, 0}), Fw::TInterpolationType::Linear);
    stage->AddInterpolator(inter);
    anim->AddStage(stage);
    def->AddAnimation(anim);
    return def;
}

class AnimationBaking : public ::testing::Test {
protected:
    void SetUp() override {
        Fw::Log::TCapture quiet;
        FForm = Create<Fw::TForm>(nullptr);
        FViewport = Create<TTavolinViewport>(FForm);
        FViewport->SetUseFixedFrameRate(false);
        FViewport->SetRendererType(TRendererType::LegacyRenderer);
        FForm->SetClientSize(W, H);
        FViewport->SetColor(Background);
        FCamera = Create<TTavolinCamera>(FForm);
        FCamera->SetParent(FViewport);
        FCamera->Position()->SetPoint({0, 0, -12});
        FViewport->SetCamera(FCamera);
        FViewport->SetUsingDesignCamera(false);
        FForm->Show();
        FViewport->SetManualRendering(true);
        FPaint = Create<Fw::TColorMaterialSource>(FForm);
        FPaint->SetColor(Paint);
    }
    void TearDown() override {
        Fw::Log::TCapture quiet;
        // The clips are stepped by hand here; the timer goes back on.
        if (Fw::TAnimationTimer* timer = Fw::TAnimation::AnimationTimer()) timer->SetEnabled(true);
        if (FForm) FForm->Free();
    }

    TTavolinModel* AddModel(TModelDef* ADef) {
        auto* model = Create<TTavolinModel>(FForm);
        model->LoadFromDefinition(ADef);
        model->Meshes()[0]->SetMaterialSource(FPaint);
        model->SetParent(FViewport);
        return model;
    }
    std::vector<Fw::TAlphaColor> Frame() {
        FViewport->RenderManual();
        const Fw::TBitmap* frame = FViewport->FrameBitmap();
        return {frame->Bits(), frame->Bits() + W * H};
    }
    // The picture of an unanimated quad with the given corners.
    std::vector<Fw::TAlphaColor> Reference(const std::vector<TPoint3D>& ACorners) {
        TTavolinModel* still = AddModel(QuadModel(ACorners, false));
        std::vector<Fw::TAlphaColor> picture = Frame();
        still->Free();
        return picture;
    }
    static int Painted(const std::vector<Fw::TAlphaColor>& APicture) {
        int n = 0;
        for (Fw::TAlphaColor c : APicture) n += c == Paint ? 1 : 0;
        return n;
    }

    Fw::TForm* FForm = nullptr;
    TTavolinViewport* FViewport = nullptr;
    TTavolinCamera* FCamera = nullptr;
    Fw::TColorMaterialSource* FPaint = nullptr;
};

}  // namespace

TEST_F(AnimationBaking, BakedFramesOnTheGPUAreWhatTheModelDraws) {
    struct TCase {
        const char* Name;
        TAnimationCachingFlags Flags;
    };
    const TCase cases[] = {
        {"compressed", {TAnimationCachingFlag::VertexPosition, TAnimationCachingFlag::Compressed}},
        {"buffer objects", {TAnimationCachingFlag::VertexPosition}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TModelDef* def = QuadModel(CornersAt(0), true);
        TTavolinModel* model = AddModel(def);
        const std::vector<Fw::TAlphaColor> rest = Frame();
        EXPECT_GT(Painted(rest), W * H / 20);
        EXPECT_EQ(rest, Reference(CornersAt(0)));

        def->CacheAnimations({}, c.Flags, model);
        TAnimationDef* anim = def->Animations()->Items(0);
        ASSERT_EQ(anim->BufferingState(), TAnimationBufferingState::Ready);
        ASSERT_EQ(anim->FrameCount(), 60);
        TAnimationBuffer* buffer = nullptr;
        ASSERT_TRUE(anim->Buffers()->TryGetValue(dynamic_cast<TMeshDef*>(model->Meshes()[0]->Def()), buffer));
        ASSERT_EQ(buffer->Frames().size(), 60u);
        // Every frame draws its other attributes from the mesh's static copy
        // in a GPU buffer; its positions are compressed, or a buffer object
        // of their own holding frame i's positions (time (i + 1) / 59).
        for (int i : {0, 29, 59}) {
            TMeshBufferObject* frame = buffer->Frames()[static_cast<std::size_t>(i)];
            ASSERT_NE(frame->StaticBuffer(), nullptr);
            EXPECT_TRUE(frame->StaticBuffer()->ComponentAvailable(TMeshBufferComponent::All));
            if (c.Flags.Contains(TAnimationCachingFlag::Compressed)) {
                EXPECT_TRUE(frame->IsCompressed(TMeshBufferComponent::Vertex));
                continue;
            }
            TBufferObject* positions = frame->GetComponent(TMeshBufferComponent::Vertex);
            ASSERT_NE(positions, nullptr);
            ASSERT_NE(positions->Handle(), 0u);
            std::vector<TPoint3D> stored(4);
            glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(positions->Handle()));
            glGetBufferSubData(GL_ARRAY_BUFFER, 0, 4 * sizeof(TPoint3D), stored.data());
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            const std::vector<TPoint3D> want = CornersAt(std::min((i + 1) / 59.0f, 1.0f));
            for (int v = 0; v < 4; ++v) {
                EXPECT_NEAR(stored[v].X, want[v].X, 1e-4) << "frame " << i << " vertex " << v;
                EXPECT_NEAR(stored[v].Y, want[v].Y, 1e-4) << "frame " << i << " vertex " << v;
            }
        }

        // Playing: the model draws frame 30 at half time (time 31 / 59),
        // exactly as a quad built with those corners.
        TTavolinAnimation* clip = model->AnimationManager()->PlayAnimation("lift");
        ASSERT_NE(clip, nullptr);
        if (Fw::TAnimationTimer* timer = Fw::TAnimation::AnimationTimer()) timer->SetEnabled(false);
        clip->Skeleton()->FTime = 0.5f;
        clip->Skeleton()->ProcessAnimation();
        const std::vector<Fw::TAlphaColor> half = Frame();
        EXPECT_EQ(half, Reference(CornersAt(31.0f / 59.0f)));
        EXPECT_NE(half, rest);
        // The processor no longer skins: moving a joint changes nothing drawn.
        dynamic_cast<TTavolinJoint*>(model->FindControlByDeepSearch("hip"))
            ->SetLocalTransformMatrix(TMatrix3D::CreateTranslation({0, 3, 0}));
        EXPECT_EQ(Frame(), half);
        // Near the end: frame 59, the clip's last pose.
        clip->Skeleton()->FTime = 0.99f;
        clip->Skeleton()->ProcessAnimation();
        EXPECT_EQ(Frame(), Reference(CornersAt(1.0f)));
        clip->Stop();
        model->Free();
    }
}

// Joints show as small cubes in the joints' colour at their places: the hip
// at the quad's centre, the knee to its right; hidden, nothing of them shows.
TEST_F(AnimationBaking, ShownJointsDrawAtTheirPlacesInTheirColour) {
    TTavolinModel* model = AddModel(QuadModel(CornersAt(0), true));
    static constexpr Fw::TAlphaColor Red = 0xFFFF0000u;
    const auto redIn = [](const std::vector<Fw::TAlphaColor>& APicture, int AX0, int AX1) {
        int n = 0;
        for (int y = 0; y < H; ++y)
            for (int x = AX0; x < AX1; ++x) n += APicture[static_cast<std::size_t>(y) * W + x] == Red ? 1 : 0;
        return n;
    };
    model->SetJointsColor(Red);
    EXPECT_EQ(model->JointsColor(), Red);
    EXPECT_FALSE(model->ShowJoints());
    const std::vector<Fw::TAlphaColor> hidden = Frame();
    EXPECT_EQ(redIn(hidden, 0, W), 0);

    model->SetShowJoints(true);
    EXPECT_TRUE(model->ShowJoints());
    const std::vector<Fw::TAlphaColor> shown = Frame();
    // The hip's cube around the centre, the knee's a quarter of the width
    // further (two of the quad's four units) to one side.
    EXPECT_GT(redIn(shown, W / 2 - 3, W / 2 + 3), 0);
    EXPECT_GT(redIn(shown, 0, W / 2 - 6) + redIn(shown, W / 2 + 6, W), 0);
    EXPECT_EQ(redIn(shown, 0, W / 2 - 6) * redIn(shown, W / 2 + 6, W), 0);  // one side only
    model->Free();
}

}  // namespace AnimationBakingTestFile
