/*
 * Google Test cases that check a 3D scene's controls against a recording context: what is drawn
 * and in which order, how absolute matrices and opacities follow moves, how rays and picks hit,
 * and how lights, cameras and proxies let go of objects that leave or are freed. Each case gets a
 * fresh viewport and context from the fixture, builds a small tree with Add, and then reads either
 * the shared Log or the values that the logging controls saw while drawing. Log, the global pick
 * distance and the global projection are shared state outside the fixture, so a case sets them
 * again before relying on them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numbers>
#include <random>
#include <utility>

#include "TestScene.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace SceneTestFile {

using namespace Fw;
using namespace Controls3DTest;

namespace {

constexpr float Deg = static_cast<float>(std::numbers::pi / 180.0);

// Bound to OnRender, it writes the sender's name to the same Log that the controls use, so one
// comparison checks the handler's turn as well as the drawing's. The cast requires each sender to
// be a TComponent.
class TRenderSink : public TObject {
public:
    void Rendered(TObject* ASender, TContext3D*) {
        Log().push_back("OnRender " + static_cast<TComponent*>(ASender)->Name());
    }
};

// A viewport with a 100 x 100 recording context, freed in order.
class Scene : public ::testing::Test {
protected:
    // The viewport has no owner and the context is only lent to it through a plain pointer, so the
    // fixture has to release both itself.
    void SetUp() override {
        Log().clear();
        Viewport.reset(new TTestViewport(nullptr));
        Context = NewContext();
        Viewport->Context = Context;
    }
    // The viewport goes first because it still points at the context; its controls are torn down
    // while that context is alive.
    void TearDown() override {
        Viewport.reset();
        Context->Free();
    }

    // The owner is the fixture's viewport whatever the parent is, even a control in another
    // viewport's scene. The position is set after the parent, so the control is already in its
    // tree when it moves. The pointer returned is not an owning one: a test may free the object
    // early, but must not use it afterwards.
    template <typename T>
    T* Add(const std::string& AName, TFmxObject* AParent, const TPoint3D& APosition = {0, 0, 0}) {
        auto* c = new T(Viewport.get());
        c->SetName(AName);
        c->SetParent(AParent);
        c->Position()->SetPoint(APosition);
        return c;
    }

    TObjectPtr<TTestViewport> Viewport;
    TRecordingContext* Context = nullptr;
};

}  // namespace

TEST_F(Scene, RenderInternalSetsMatrixAndStatesThenDrawsOpaqueChildrenFirst) {
    TRenderSink sink;
    auto* root = Add<TLoggingControl>("Root", Viewport.get(), {1, 0, 0});
    auto* glass = Add<TLoggingControl>("Glass", root, {0, 2, 0});
    auto* stone = Add<TLoggingControl>("Stone", root);
    auto* hidden = Add<TLoggingControl>("Hidden", root);
    auto* flat = Add<TLoggingControl>("Flat", root);
    stone->SetOpaque(true);
    hidden->SetOpaque(true);
    hidden->SetVisible(false);
    flat->SetProjection(TProjection::Screen);
    flat->SetZWrite(false);
    flat->SetTwoSide(true);
    root->OnRender = TRenderEvent::Bind<&TRenderSink::Rendered>(&sink);
    glass->OnRender = TRenderEvent::Bind<&TRenderSink::Rendered>(&sink);
    // The list holds the opaque children first and then the rest, each group in child order: Stone
    // and Hidden, then Glass and Flat, although Glass was added first. Hidden is listed too, since
    // visibility does not decide membership.
    EXPECT_EQ(root->RenderingList(), (std::vector<TControl3D*>{stone, hidden, glass, flat}));

    Log().clear();
    root->RenderInternal();
    // Each control drawn sets its five states anew before its own Render, so nothing carries over
    // from the sibling before it. Hidden leaves no line at all. Only Root and Glass have a
    // handler, which runs after their Render. Flat shows the other value of four states: screen
    // scene, no depth test, no depth write, both faces.
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "3DScene", "ZTestOn", "ZWriteOn", "FrontFace", "AlphaBlendOn", "Render Root", "OnRender Root",
                         "3DScene", "ZTestOn", "ZWriteOn", "FrontFace", "AlphaBlendOff", "Render Stone",
                         "3DScene", "ZTestOn", "ZWriteOn", "FrontFace", "AlphaBlendOn", "Render Glass", "OnRender Glass",
                         "2DScene", "ZTestOff", "ZWriteOff", "AllFace", "AlphaBlendOn", "Render Flat"}));
    // The parent's offset and the child's add up: (1, 0, 0) and (0, 2, 0) give (1, 2, 0).
    EXPECT_TRUE(MatrixNear(glass->SeenContextMatrix, TMatrix3D::CreateTranslation({1, 2, 0})));
    EXPECT_EQ(glass->SeenContext, Context);
    // Flat is drawn last, and its matrix stays set in the context after the call returns.
    EXPECT_EQ(Context->CurrentMatrix(), flat->AbsoluteMatrix());

    // Without a context nothing is drawn.
    Viewport->Context = nullptr;
    Log().clear();
    root->RenderInternal();
    EXPECT_TRUE(Log().empty());
    // A temporary context wins over the viewport's.
    root->SetTempContext(Context);
    root->RenderInternal();
    // The log was still empty before this draw, so entries 0 to 4 are the five states and entry 5
    // is the drawing; the handler's line makes seven.
    EXPECT_EQ(Log().at(5), "Render Root");
    EXPECT_EQ(Log().size(), 7u);  // the children have no context
    root->SetTempContext(nullptr);
}

TEST_F(Scene, RepaintsAndRenderOrderWaitForTheOutermostUpdate) {
    auto* root = Add<TDummy>("Root", Viewport.get());
    auto* a = Add<TDummy>("A", root);
    // Building the tree may already have asked for repaints, so the count starts again from zero
    // here.
    Viewport->RenderRequests = 0;
    a->Position()->SetX(3);
    EXPECT_EQ(Viewport->RenderRequests, 1);

    // Two levels are opened so that the first EndUpdate below can be seen to leave the update
    // running.
    root->BeginUpdate();
    root->BeginUpdate();
    a->Position()->SetX(4);
    auto* b = Add<TDummy>("B", root);
    // Neither the move of A nor the arrival of B asked for a repaint: the count is still the 1
    // from before the update.
    EXPECT_EQ(Viewport->RenderRequests, 1);
    // B is already a child but is not listed yet; additions wait for the end of the update, while
    // removals do not.
    EXPECT_EQ(root->RenderingList(), (std::vector<TControl3D*>{a}));
    a->Free();  // leaves the list at once, also while updating
    EXPECT_TRUE(root->RenderingList().empty());
    root->EndUpdate();
    EXPECT_TRUE(root->IsUpdating());
    // B joined while its parent was updating and took on that state, so it has to be released
    // along with the parent.
    EXPECT_TRUE(b->IsUpdating());
    root->EndUpdate();
    root->EndUpdate();  // one too many is ignored
    EXPECT_FALSE(b->IsUpdating());
    EXPECT_EQ(root->RenderingList(), (std::vector<TControl3D*>{b}));
    // A lower bound only: the end of the update must ask for at least one repaint, but how many is
    // left open.
    EXPECT_GE(Viewport->RenderRequests, 2);

    // A child that leaves during an update leaves the update too.
    root->BeginUpdate();
    b->SetParent(Viewport.get());
    EXPECT_FALSE(b->IsUpdating());
    root->EndUpdate();
    // B left before the update closed, so closing it must not bring B back into the list; A was
    // freed earlier.
    EXPECT_TRUE(root->RenderingList().empty());
}

TEST_F(Scene, ObjectAtPointFindsTheNearestHitTestableObject) {
    auto* camera = Add<TCamera>("Camera", Viewport.get(), {0, 0, -10});
    Viewport->Camera = camera;
    Context->SetCameraMatrix(camera->CameraMatrix());
    auto* nearBox = Add<TDummy>("Near", Viewport.get());
    auto* farBox = Add<TDummy>("Far", Viewport.get(), {0, 0, 5});
    Add<TDummy>("Aside", Viewport.get(), {5, 0, 0});

    // Mimics a viewport's pick over all its children. The global distance starts at a large value,
    // and an object answers only if it is hit nearer than the distance so far, so the last answer
    // in the loop is the nearest object. Far is asked before Near here, at distance 14.5 against
    // 9.5, and Near replaces it. The cast requires every child of the viewport to be a TControl3D.
    auto pick = [&](TPointF APoint) {
        TControl3D::SetGlobalDistance(65535);
        TControl3D* result = nullptr;
        for (int i = Viewport->ChildrenCount() - 1; i >= 0; --i)
            if (TControl3D* r = static_cast<TControl3D*>(Viewport->Children(i))->ObjectAtPoint(APoint)) result = r;
        return result;
    };
    TControl3D::SetGlobalProjection(TProjection::Camera);
    EXPECT_EQ(pick({50, 50}), nearBox);
    // The camera stands at z = -10 and the front face of the unit box at z = -0.5, which leaves
    // 9.5.
    EXPECT_NEAR(TControl3D::GlobalDistance(), 9.5f, 1e-3f);
    EXPECT_EQ(pick({0, 0}), nullptr);
    nearBox->SetHitTest(false);
    EXPECT_EQ(pick({50, 50}), farBox);
    nearBox->SetHitTest(true);
    nearBox->SetVisible(false);
    EXPECT_EQ(pick({50, 50}), farBox);
    nearBox->SetVisible(true);

    // The ray and the hit point come back.
    TControl3D::SetGlobalDistance(65535);
    // The distance was put back just above, because the last pick left its own hit there and an
    // object no nearer than that would not answer.
    TVector3D pos, dir;
    TPoint3D hit;
    EXPECT_EQ(nearBox->ObjectAtPointWithRay({50, 50}, pos, dir, hit), nearBox);
    EXPECT_TRUE(PointNear(pos.XYZ(), {0, 0, -10}));
    EXPECT_TRUE(PointNear(dir.XYZ(), {0, 0, 1}, 1e-4f));
    EXPECT_TRUE(PointNear(hit, {0, 0, -0.5f}, 1e-4f));

    // A hit child answers for its parent.
    auto* inner = Add<TDummy>("Inner", nearBox, {0, 0, 10});
    TControl3D::SetGlobalDistance(65535);
    // Inner's front face is 19.5 from the camera and the parent's own is 9.5, yet Inner is
    // returned: a child's hit goes before that of its parent, even when it lies farther away.
    EXPECT_EQ(nearBox->ObjectAtPoint({50, 50}), inner);

    // Objects drawn on the screen plane answer only to a screen pick.
    TControl3D::SetGlobalProjection(TProjection::Screen);
    EXPECT_EQ(pick({50, 50}), nullptr);
    // The projection is global, so it is put back for whatever runs after this test.
    TControl3D::SetGlobalProjection(TProjection::Camera);
}

TEST_F(Scene, RayCastIntersectHitsTheBoxOfTheControl) {
    auto* box = Add<TDummy>("Box", Viewport.get(), {10, 0, 0});
    box->SetSize(2, 4, 6);
    TPoint3D hit;
    struct TCase {
        TPoint3D Pos, Dir;
        bool Hit;
        TPoint3D Expected;
    };
    // The rays are in the control's own space and the hit comes back in absolute space. In its own
    // space the box spans -1 to 1, -2 to 2 and -3 to 3, and the control stands at x = 10. The
    // first ray meets z = -3 at x = 0, which is reported as (10, 0, -3). The diagonal one enters
    // at its fourth step, when x reaches -1; that point (-1, -1, -1) becomes (9, -1, -1).
    const TCase cases[] = {
        {{0, 0, -10}, {0, 0, 1}, true, {10, 0, -3}},   // front face
        {{0, 0, 0}, {1, 0, 0}, true, {11, 0, 0}},      // from inside: the exit point
        {{0, 5, -10}, {0, 0, 1}, false, {}},           // passes above
        {{0, 0, 10}, {0, 0, 1}, false, {}},            // box behind the ray
        {{0, 0, -10}, {0, 0, 0}, false, {}},           // no direction
        {{-5, -5, -5}, {1, 1, 1}, true, {9, -1, -1}},  // a corner region
    };
    for (const TCase& c : cases) {
        // A value that no case expects, so a point left over from the case before cannot pass for
        // a new hit.
        hit = {99, 99, 99};
        EXPECT_EQ(box->RayCastIntersect(c.Pos, c.Dir, hit), c.Hit) << c.Pos.X << " " << c.Dir.Z;
        if (c.Hit) {
            EXPECT_TRUE(PointNear(hit, c.Expected, 1e-4f));
        }
    }
}

TEST_F(Scene, LightsJoinAndLeaveTheViewportOfTheirScene) {
    auto* group = Add<TDummy>("Group", Viewport.get(), {10, 0, 0});
    auto* light = Add<TLight>("Light", group, {1, 2, 3});
    // The light sits under a group and not directly under the viewport, and is registered all the
    // same.
    EXPECT_EQ(Viewport->Lights, (std::vector<TLight*>{light}));
    EXPECT_FALSE(light->HitTest());

    light->SetLightType(TLightType::Spot);
    light->SetColor(0xFF00FF00u);
    light->SetSpotCutOff(30);
    light->SetSpotExponent(2);
    light->RotationAngle()->SetY(90);
    // A description taken at this moment, with its place and direction in absolute terms: the
    // group's 10 and the light's 1 give x = 11, and the quarter turn about y swings the direction
    // from +z to +x.
    const TLightDescription d = light->LightDescription();
    EXPECT_TRUE(d.Enabled);
    EXPECT_EQ(d.LightType, TLightType::Spot);
    EXPECT_EQ(d.Color, 0xFF00FF00u);
    EXPECT_EQ(d.SpotCutOff, 30.0f);
    EXPECT_EQ(d.SpotExponent, 2.0f);
    EXPECT_TRUE(PointNear(d.Position, {11, 2, 3}));
    EXPECT_TRUE(PointNear(d.Direction, {1, 0, 0}));
    light->SetEnabled(false);
    EXPECT_FALSE(light->LightDescription().Enabled);

    // Leaving the scene with its group, joining another viewport, being freed.
    group->SetParent(nullptr);
    EXPECT_TRUE(Viewport->Lights.empty());
    // Only the group was detached; the light below it loses its viewport along with it.
    EXPECT_EQ(light->Viewport(), nullptr);
    TObjectPtr<TTestViewport> other(new TTestViewport(nullptr));
    group->SetParent(other.get());
    // The light's owner is still the fixture's viewport, so the list follows the parent chain and
    // not ownership.
    EXPECT_EQ(other->Lights, (std::vector<TLight*>{light}));
    light->Free();
    EXPECT_TRUE(other->Lights.empty());

    // A viewport freed with its scene: each light leaves while it still can.
    auto* second = Add<TLight>("Second", other.get());
    EXPECT_EQ(other->Lights, (std::vector<TLight*>{second}));
    // Nothing is compared after this; the test is that the viewport can be destroyed while a light
    // is still registered with it.
    other.reset();
}

TEST_F(Scene, CameraLooksAlongItsDirectionOrAtItsTarget) {
    auto* camera = Add<TCamera>("Camera", Viewport.get(), {0, 0, -10});
    EXPECT_EQ(camera->AngleOfView(), 45.0f);
    // The camera looks down its own -z axis, so a point 10 units in front of it lands at (0, 0,
    // -10).
    EXPECT_TRUE(PointNear(TPoint3D{0, 0, 0} * camera->CameraMatrix(), {0, 0, -10}));
    // Up is -y: a point above (smaller y) is up on the screen.
    EXPECT_GT((TPoint3D{0, -1, 0} * camera->CameraMatrix()).Y, 0.0f);

    auto* target = Add<TDummy>("Target", Viewport.get(), {10, 0, -10});
    camera->SetTarget(target);
    // The target lies 10 units along +x from the camera, so it too lands straight ahead at depth
    // 10, although the camera itself has not been turned.
    EXPECT_TRUE(PointNear(target->AbsolutePosition() * camera->CameraMatrix(), {0, 0, -10}));
    // A camera cannot look at itself: the call leaves it with no target, and the earlier one is
    // dropped too.
    camera->SetTarget(camera);
    EXPECT_EQ(camera->Target(), nullptr);
    camera->SetTarget(target);
    target->Free();
    EXPECT_EQ(camera->Target(), nullptr);

    // With no target left, the camera's own rotation counts again. A quarter turn about y faces it
    // along +x, toward the point where the target stood.
    camera->RotationAngle()->SetY(90);
    EXPECT_TRUE(PointNear(TPoint3D{10, 0, -10} * camera->CameraMatrix(), {0, 0, -10}, 1e-4f));
}

TEST_F(Scene, ACameraMadeWhileItsOwnerForwardsARemovalLetsItsTargetGoWithIt) {
    // An owner that frees its spare component when another joins it: the
    // camera is made while its owner tells its tree that the spare goes.
    class TTidyDummy : public TDummy {
    public:
        using TDummy::TDummy;
        // The spare's own insertion does not set this off, because it is announced inside the
        // constructor, before the pointer is stored in Spare. The next component to join does.
        void Notification(TComponent* AComponent, TOperation AOperation) override {
            TDummy::Notification(AComponent, AOperation);
            if (AOperation == TOperation::opInsert && Spare != nullptr && AComponent != Spare) FreeAndNil(Spare);
        }
        TComponent* Spare = nullptr;
    };
    auto* owner = Add<TTidyDummy>("Owner", Viewport.get());
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "made with Create" : "made with new");
        owner->Spare = new TDummy(owner);
        auto* camera = whole ? Create<TCamera>(owner) : new TCamera(owner);
        // Shows that the removal really took place inside the camera's construction, which is the
        // situation this test needs.
        EXPECT_EQ(owner->Spare, nullptr);
        camera->SetParent(Viewport.get());
        auto* target = new TDummy(owner);
        target->SetParent(Viewport.get());
        target->Position()->SetPoint({10, 0, -10});
        camera->SetTarget(target);
        // Taken by another owner, the target leaves the camera's owner's tree:
        // the camera lets it go.
        Viewport->InsertComponent(target);
        // An assertion that ends the test, as do the ones after the second release: going on with
        // a camera that still held a lost target would make the later steps meaningless.
        ASSERT_EQ(camera->Target(), nullptr);
        // Camera and target now have different owners, so this time the news of the target's end
        // has to reach the camera across two owners.
        camera->SetTarget(target);
        target->Free();
        ASSERT_EQ(camera->Target(), nullptr);
        // The camera stands at the origin with no target and looks along +z again, so the point 10
        // units ahead lands at depth 10.
        EXPECT_TRUE(PointNear(TPoint3D{0, 0, 10} * camera->CameraMatrix(), {0, 0, -10}));
        camera->Free();
    }
}

TEST_F(Scene, ProxyDrawsItsSourceAtItsOwnPlace) {
    auto* source = Add<TLoggingControl>("Source", Viewport.get(), {5, 0, 0});
    auto* proxy = Add<TProxyObject>("Proxy", Viewport.get(), {0, 3, 0});
    proxy->SetWidth(2);
    proxy->SetOpacity(0.5f);
    proxy->SetSourceObject(source);
    // Kept from before the draw, to show below that the source gets its own matrix back exactly.
    const TMatrix3D own = source->AbsoluteMatrix();

    Log().clear();
    proxy->RenderInternal();
    EXPECT_EQ(Log().back(), "Render Source");
    // During the draw the source has the proxy's matrix, width and opacity; its own place at x = 5
    // plays no part.
    EXPECT_TRUE(MatrixNear(source->SeenMatrix, TMatrix3D::CreateTranslation({0, 3, 0})));
    EXPECT_TRUE(MatrixNear(source->SeenContextMatrix, TMatrix3D::CreateTranslation({0, 3, 0})));
    EXPECT_EQ(source->SeenWidth, 2.0f);
    EXPECT_EQ(source->SeenOpacity, 0.5f);
    // What was lent for the draw is taken back: matrix, width and opacity are the source's own
    // again.
    EXPECT_EQ(source->AbsoluteMatrix(), own);
    EXPECT_EQ(source->Width(), 1.0f);
    EXPECT_EQ(source->AbsoluteOpacity(), 1.0f);

    // Hit tests use the source's geometry at the proxy's place.
    TPoint3D hit;
    ASSERT_TRUE(proxy->RayCastIntersect({0, 0, -10}, {0, 0, 1}, hit));
    EXPECT_TRUE(PointNear(hit, {0, 3, -0.5f}));

    // Proxies that show each other draw each once.
    auto* back = Add<TProxyObject>("Back", Viewport.get());
    back->SetSourceObject(proxy);
    proxy->SetSourceObject(back);
    Log().clear();
    // Back shows Proxy and Proxy shows Back, so the draw has to break the circle to return at all.
    // Source is not drawn, because Proxy no longer points at it.
    back->RenderInternal();
    EXPECT_EQ(std::count(Log().begin(), Log().end(), "Render Source"), 0);
    // The shortest circle, a proxy that shows itself, is refused when it is set instead of being
    // stopped while drawing.
    EXPECT_THROW(proxy->SetSourceObject(proxy), EInvalidOperation);

    proxy->SetSourceObject(source);
    source->Free();
    EXPECT_EQ(proxy->SourceObject(), nullptr);
    Log().clear();
    proxy->RenderInternal();
    EXPECT_EQ(Log().size(), 5u);  // the states only
}

namespace {

// A control whose drawing reads a child's absolute matrix.
class TChildReader : public TLoggingControl {
public:
    using TLoggingControl::TLoggingControl;
    TControl3D* Child = nullptr;
    // The starting values, a zero matrix and an opacity of -1, are ones no real child in these
    // tests has, so a Render that did not run shows up.
    TMatrix3D ChildSeen = TMatrix3D::Zero();
    float ChildOpacitySeen = -1.0f;

protected:
    // Reading the child in the middle of the draw matters: if a proxy is drawing this control, the
    // child's values are worked out under the proxy's place and must not stay behind as the
    // child's own.
    void Render() override {
        TLoggingControl::Render();
        if (Child == nullptr) return;
        ChildSeen = Child->AbsoluteMatrix();
        ChildOpacitySeen = Child->AbsoluteOpacity();
    }
};

}  // namespace

// Root, A (turned), B and C in a chain below the viewport; each case reads,
// moves and re-parents in its own order, then every absolute matrix and
// opacity must be the product of the locals above it, however much of the
// tree had been read or marked before.
TEST_F(Scene, AbsoluteMatricesFollowEveryMoveWhateverWasReadBefore) {
    // A and Reader are the same object; Reader only gives access to the fields that record what
    // was seen.
    struct TTree {
        TControl3D *Root, *A, *B, *C;
        TChildReader* Reader;
        TProxyObject* Proxy;
    };
    struct TCase {
        const char* Name;
        std::function<void(TTree&)> Steps;
    };
    const std::vector<TCase> cases = {
        {"read the leaf, move the root", [](TTree& t) { t.C->AbsoluteMatrix(); t.Root->Position()->SetX(4); }},
        {"move the root twice unread",
         [](TTree& t) {
             t.Root->Position()->SetX(4);
             // The second move meets a tree in which nothing has been read since the first one.
             t.Root->Position()->SetY(-2);
         }},
        {"move the root, read the middle, move A",
         [](TTree& t) {
             t.Root->Position()->SetX(4);
             // Brings Root, A and B up to date but leaves C below them unread, so the move of A
             // that follows has to reach a branch that is only partly read.
             t.B->AbsoluteMatrix();
             t.A->Position()->SetZ(7);
         }},
        {"move the root, read the leaf's opacity, move the root",
         [](TTree& t) {
             t.Root->Position()->SetX(4);
             // Reads only the opacity and not the matrix, so that being up to date in one cannot
             // be taken for being up to date in the other.
             t.C->AbsoluteOpacity();
             t.Root->Position()->SetX(-1);
             t.Root->SetOpacity(0.25f);
         }},
        {"move the root, lift the leaf under the root, move the root",
         [](TTree& t) {
             t.Root->Position()->SetX(4);
             // C now hangs directly below Root, so A and B must drop out of its product.
             t.C->SetParent(t.Root);
             t.Root->Position()->SetY(3);
         }},
        {"move the root, read the leaf, hang it under A, move the root",
         [](TTree& t) {
             t.Root->Position()->SetX(4);
             t.C->AbsoluteMatrix();
             t.C->SetParent(t.A);
             t.Root->Position()->SetY(3);
         }},
        {"move the root, a proxy draws A (which reads B), move the root",
         [](TTree& t) {
             t.Root->Position()->SetX(4);
             t.Proxy->SetSourceObject(t.Reader);
             t.Proxy->RenderInternal();
             // While the proxy draws A, A stands at the proxy's place, so B is its own local
             // matrix times the proxy's matrix, without Root or A.
             EXPECT_TRUE(MatrixNear(t.Reader->ChildSeen, t.B->LocalMatrix() * t.Proxy->AbsoluteMatrix()));
             t.Root->Position()->SetY(3);
         }},
        {"move the root, a faint proxy draws A (which reads B), nothing after",
         [](TTree& t) {
             t.Root->Position()->SetX(4);
             t.Proxy->SetOpacity(0.5f);
             t.Proxy->SetSourceObject(t.Reader);
             // No move follows that would mark the tree again, so any matrix or opacity left over
             // from the proxy's place would show in the checks below.
             t.Proxy->RenderInternal();
         }},
        {"a proxy draws A twice, A moves in between",
         [](TTree& t) {
             t.Proxy->SetSourceObject(t.Reader);
             t.Proxy->RenderInternal();
             t.A->Position()->SetX(-3);
             t.Proxy->RenderInternal();
             t.Proxy->RenderInternal();
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTree t{};
        t.Root = Add<TDummy>("Root", Viewport.get(), {1, 2, 3});
        t.Reader = Add<TChildReader>("A", t.Root, {0, 1, 0});
        t.A = t.Reader;
        // A turn and a shift give different results in a different order, so this angle also makes
        // a wrong order of the factors show.
        t.A->RotationAngle()->SetZ(90);
        t.B = Add<TDummy>("B", t.A, {2, 0, 0});
        t.C = Add<TDummy>("C", t.B, {0, 0, 5});
        t.C->SetOpacity(0.5f);
        t.Reader->Child = t.B;
        t.Proxy = Add<TProxyObject>("Proxy", Viewport.get(), {-6, 0, 0});
        // Everything read once: the tree starts computed.
        for (TControl3D* x : {t.Root, t.A, t.B, t.C}) x->AbsoluteMatrix();
        c.Steps(t);
        // The leaf is read first, while the controls above it may still be out of date; reading
        // from the root down would bring them up to date beforehand and hide a mistake.
        for (TControl3D* x : {t.C, t.B, t.A, t.Root}) {
            TMatrix3D expected = x->LocalMatrix();
            float opacity = x->Opacity();
            // The expected values come from locals alone, multiplied from the control upward:
            // child first, then parent. For C that is C, B, A, Root. The walk stops at the first
            // parent that is not a TControl3D.
            for (auto* p = dynamic_cast<TControl3D*>(x->Parent()); p != nullptr; p = dynamic_cast<TControl3D*>(p->Parent())) {
                expected = expected * p->LocalMatrix();
                opacity *= p->Opacity();
            }
            EXPECT_TRUE(MatrixNear(x->AbsoluteMatrix(), expected)) << x->Name();
            EXPECT_FLOAT_EQ(x->AbsoluteOpacity(), opacity) << x->Name();
        }
        // The next case builds the same names again under the same viewport, so both trees are
        // removed first.
        t.Proxy->Free();
        t.Root->Free();
    }
}

// What a proxy's drawing read below its source at the proxy's place is not
// kept: the child is then bounded and hit at its own place under the source.
TEST_F(Scene, AProxysDrawingLeavesTheSourcesChildrenAtTheirOwnPlace) {
    auto* root = Add<TDummy>("Root", Viewport.get(), {1, 2, 3});
    auto* source = Add<TChildReader>("Source", root, {0, 1, 0});
    auto* child = Add<TDummy>("Child", source, {2, 0, 0});
    source->Child = child;
    auto* proxy = Add<TProxyObject>("Proxy", Viewport.get(), {-6, 0, 0});
    proxy->SetOpacity(0.25f);
    proxy->SetSourceObject(source);
    root->Position()->SetX(4);  // the child's matrix waits to be read

    proxy->RenderInternal();
    EXPECT_TRUE(MatrixNear(source->ChildSeen, child->LocalMatrix() * proxy->AbsoluteMatrix()));
    // The child and the source are fully opaque, so the 0.25 comes from the proxy alone.
    EXPECT_FLOAT_EQ(source->ChildOpacitySeen, 0.25f);

    // The shifts add up to x = 4 + 0 + 2 = 6, y = 2 + 1 + 0 = 3 and z = 3, the centre that the
    // bounds and the hit below are measured from.
    const TMatrix3D own = child->LocalMatrix() * source->LocalMatrix() * root->LocalMatrix();
    EXPECT_TRUE(MatrixNear(child->AbsoluteMatrix(), own));
    EXPECT_FLOAT_EQ(child->AbsoluteOpacity(), 1.0f);
    const TBoundingBox box = child->GlobalBounds();
    // The child is a unit box, so each near side lies half a unit before its centre: 5.5, 2.5 and
    // 2.5.
    EXPECT_NEAR(box.Left, 6 - 0.5, 1e-4);
    EXPECT_NEAR(box.Top, 3 - 0.5, 1e-4);
    EXPECT_NEAR(box.Near, 3 - 0.5, 1e-4);
    TPoint3D hit;
    // The ray is in the child's own space, where it meets the front face at z = -0.5; in absolute
    // space that is z = 2.5.
    ASSERT_TRUE(child->RayCastIntersect({0, 0, -10}, {0, 0, 1}, hit));
    EXPECT_NEAR(hit.X, 6, 1e-4);
    EXPECT_NEAR(hit.Y, 3, 1e-4);
    EXPECT_NEAR(hit.Z, 2.5, 1e-4);

    // Repeated now that the child's matrix has been read, since the first draw started with it
    // still waiting.
    proxy->RenderInternal();
    EXPECT_TRUE(MatrixNear(child->AbsoluteMatrix(), own));

    // Drawn as itself, the source reads the child at its own place.
    source->RenderInternal();
    EXPECT_TRUE(MatrixNear(source->ChildSeen, own));
    EXPECT_FLOAT_EQ(source->ChildOpacitySeen, 1.0f);
    proxy->Free();
    root->Free();
}

TEST_F(Scene, FreeingATreeUnlinksEverything) {
    auto* root = Add<TDummy>("Root", Viewport.get());
    auto* camera = Add<TCamera>("Camera", root);
    auto* light = Add<TLight>("Light", camera);
    auto* proxy = Add<TProxyObject>("Proxy", Viewport.get());
    proxy->SetSourceObject(light);
    // The camera looks at its own ancestor, so the link points up the tree that is about to be
    // freed.
    camera->SetTarget(root);
    EXPECT_EQ(Viewport->Lights.size(), 1u);
    root->Free();
    EXPECT_TRUE(Viewport->Lights.empty());
    EXPECT_EQ(proxy->SourceObject(), nullptr);
    // Only the proxy is left: it was outside the freed tree and merely lost its source.
    EXPECT_EQ(Viewport->ChildrenCount(), 1);
}

TEST_F(Scene, DeletedChildrenLeaveTheRenderListAtOnce) {
    auto* root = Add<TLoggingControl>("Root", Viewport.get());
    Add<TLoggingControl>("Glass", root);
    Add<TLoggingControl>("Stone", root)->SetOpaque(true);
    Add<TLoggingControl>("Pane", root);
    // Makes sure the list is filled before the deletion, as an empty one afterwards would prove
    // nothing otherwise.
    ASSERT_EQ(root->RenderingList().size(), 3u);

    root->DeleteChildren();
    EXPECT_TRUE(root->RenderingList().empty());
    Log().clear();
    root->RenderInternal();  // draws no freed child
    EXPECT_EQ(Log(), (std::vector<std::string>{"3DScene", "ZTestOn", "ZWriteOn", "FrontFace", "AlphaBlendOn",
                                               "Render Root"}));

    // Also while the parent is updating, and the list comes back whole after.
    Add<TLoggingControl>("Kept", root);
    root->BeginUpdate();
    Add<TLoggingControl>("Late", root);
    // Kept is already listed and Late is still waiting for the update to end; both must be gone,
    // and EndUpdate must not bring Late back.
    root->DeleteChildren();
    EXPECT_TRUE(root->RenderingList().empty());
    root->EndUpdate();
    EXPECT_TRUE(root->RenderingList().empty());
    auto* again = Add<TLoggingControl>("Again", root);
    EXPECT_EQ(root->RenderingList(), (std::vector<TControl3D*>{again}));
}

// Drawing may change the children: a child freed by an earlier sibling's
// drawing is not drawn, one added meanwhile waits for the next time; the
// others keep their order (opaque first).
TEST_F(Scene, ChildrenChangedWhileDrawingAreSkippedOrWait) {
    struct TChanger : TObject {
        std::function<void()> Once;
        void Rendered(TObject*, TContext3D*) {
            // The function is taken out before it is called, so it runs once, and a draw that came
            // back here during the call would find nothing to run.
            if (Once) std::exchange(Once, nullptr)();
        }
    } changer;
    auto* root = Add<TLoggingControl>("Root", Viewport.get());
    auto* first = Add<TLoggingControl>("First", root);
    auto* gone = Add<TLoggingControl>("Gone", root);
    Add<TLoggingControl>("Stone", root)->SetOpaque(true);
    Add<TLoggingControl>("Last", root);
    // Runs while First is being drawn. Gone is next in line at that moment, and Late is opaque, so
    // it belongs to a group that has already been passed.
    changer.Once = [&] {
        gone->Free();
        Add<TLoggingControl>("Late", root)->SetOpaque(true);
    };
    first->OnRender = TRenderEvent::Bind<&TChanger::Rendered>(&changer);

    const auto drawn = [&] {
        Log().clear();
        root->RenderInternal();
        std::vector<std::string> names;
        // Only lines that begin with "Render " count, so states and handler lines drop out; the
        // name starts after those 7 characters.
        for (const std::string& line : Log())
            if (line.starts_with("Render ")) names.push_back(line.substr(7));
        return names;
    };
    EXPECT_EQ(drawn(), (std::vector<std::string>{"Root", "Stone", "First", "Last"}));
    // On the second draw Late takes its regular place, after Stone among the opaque children and
    // before First.
    EXPECT_EQ(drawn(), (std::vector<std::string>{"Root", "Stone", "Late", "First", "Last"}));
}

// Under a viewport that draws every control of its scene from a list of its
// own (emptying each control's render list every frame), a control draws no
// children, also after they changed; moved, with its scene, to a viewport
// that leaves the children to their parents, each control draws its
// children again at once.
TEST_F(Scene, ChildrenAreLeftToAViewportThatDrawsEveryControl) {
    TObjectPtr<TTestViewport> listing(new TTestViewport(nullptr));
    listing->Context = Context;
    listing->DrawsEvery = true;
    // Add makes the fixture's viewport the owner, so the scene outlives the move away from the
    // listing viewport below.
    auto* root = Add<TLoggingControl>("Root", listing.get());
    auto* inner = Add<TLoggingControl>("Inner", root);
    Add<TLoggingControl>("Leaf", inner);
    const auto frameStart = [&] {
        for (TControl3D* c : {static_cast<TControl3D*>(root), static_cast<TControl3D*>(inner)})
            c->ClearRenderingList();
    };
    const auto drawn = [&] {
        Log().clear();
        root->RenderInternal();
        std::vector<std::string> names;
        for (const std::string& line : Log())
            if (line.starts_with("Render ")) names.push_back(line.substr(7));
        return names;
    };
    frameStart();
    EXPECT_EQ(drawn(), (std::vector<std::string>{"Root"}));
    // Adding a child would normally put it in its parent's list; here that must not make the
    // parent draw it.
    Add<TLoggingControl>("Late", root);
    Add<TLoggingControl>("Later", inner);
    EXPECT_EQ(drawn(), (std::vector<std::string>{"Root"}));

    // The lists are emptied right before the move, so the children drawn next can only come from
    // lists that the move itself filled again.
    frameStart();
    root->SetParent(Viewport.get());
    // Each child draws its own children before its next sibling has its turn, so Leaf and Later
    // come between Inner and Late.
    EXPECT_EQ(drawn(), (std::vector<std::string>{"Root", "Inner", "Leaf", "Later", "Late"}));
}

// The render list a control keeps through any sequence of changes is the one
// a full rebuild gives: the opaque 3D children, then the others, each in
// child order; objects that are not 3D controls are left out.
TEST_F(Scene, RenderListStaysTheFullRebuildThroughAddsRemovesAndReparents) {
    // Two passes over the children, opaque ones first, rebuild the list from nothing. The cast
    // gives null for objects that are not 3D controls, and visibility is not looked at.
    const auto expected = [](TControl3D* AParent) {
        std::vector<TControl3D*> list;
        for (bool opaque : {true, false})
            for (TFmxObject* child : AParent->ChildList())
                if (auto* c = dynamic_cast<TControl3D*>(child); c != nullptr && c->Opaque() == opaque)
                    list.push_back(c);
        return list;
    };
    std::vector<TControl3D*> parents;
    for (int i = 0; i < 4; ++i) parents.push_back(Add<TDummy>("P" + std::to_string(i), Viewport.get()));
    std::vector<TControl3D*> pool;
    // A fixed seed, so a failure at a given step comes back at the same step in the next run.
    std::mt19937 random(55);
    // Needs a list that is not empty, since the remainder by a size of zero is undefined; the
    // cases below check the pool before they call it.
    const auto pick = [&random](auto& AItems) { return AItems[random() % AItems.size()]; };
    int made = 0;
    for (int step = 0; step < 3000; ++step) {
        TControl3D* parent = pick(parents);
        switch (random() % 9) {
            case 0:
            case 1: {  // append
                auto* c = new TDummy(Viewport.get());
                c->SetName("C" + std::to_string(made++));
                c->SetOpaque(random() % 2 == 0);
                c->SetParent(parent);
                pool.push_back(c);
                break;
            }
            case 2: {  // insert anywhere, also a non-3D object
                // About one in four is a plain object. It takes up a child index without appearing
                // in the render list, so the two orders drift apart. It is not put in the pool,
                // which holds 3D controls only.
                TFmxObject* o = random() % 4 == 0 ? new TFmxObject(Viewport.get()) : nullptr;
                if (o == nullptr) {
                    auto* c = new TDummy(Viewport.get());
                    c->SetOpaque(random() % 2 == 0);
                    pool.push_back(c);
                    o = c;
                }
                // The extra 1 lets the index equal the number of children, which appends.
                parent->InsertObject(static_cast<int>(random() % (parent->ChildrenCount() + 1)), o);
                break;
            }
            case 3:  // reparent
                if (!pool.empty()) {
                    // The control may already be a child of this parent, in which case it only
                    // changes its place among its siblings. Parents come from the four fixed
                    // controls alone, so no circle can arise.
                    TControl3D* c = pick(pool);
                    if (random() % 3 == 0)
                        parent->InsertObject(static_cast<int>(random() % (parent->ChildrenCount() + 1)), c);
                    else
                        c->SetParent(parent);
                }
                break;
            case 4:  // leave
                // The control stays in the pool without a parent, and a later step may hang it up
                // again.
                if (!pool.empty()) pick(pool)->SetParent(nullptr);
                break;
            case 5:  // free
                if (!pool.empty()) {
                    TControl3D* c = pick(pool);
                    // Taken out of the pool before it is freed, so that later steps cannot pick a
                    // dead pointer.
                    std::erase(pool, c);
                    c->Free();
                }
                break;
            case 6:
                if (!pool.empty()) {
                    TControl3D* c = pick(pool);
                    // The control moves to the other group of its parent's list while its child
                    // index stays the same.
                    c->SetOpaque(!c->Opaque());
                }
                break;
            case 7:  // a batch of changes inside an update
                parent->BeginUpdate();
                for (int k = 0; k < 3; ++k) {
                    auto* c = new TDummy(Viewport.get());
                    c->SetOpaque(k == 1);
                    c->SetParent(parent);
                    pool.push_back(c);
                }
                if (parent->ChildrenCount() > 0) {
                    // Child 0 may have been listed before the update or added within it, and it
                    // may be a plain object, hence the cast.
                    if (auto* c = dynamic_cast<TControl3D*>(parent->Children(0))) c->SetOpaque(!c->Opaque());
                }
                parent->EndUpdate();
                break;
            case 8:  // delete them all, now and then
                // About one visit in eight deletes, so the parents gather longer lists in between.
                if (random() % 8 == 0) {
                    // DeleteChildren frees the children, so their pointers leave the pool while
                    // the child list can still be read.
                    for (TFmxObject* child : parent->ChildList())
                        std::erase_if(pool, [child](TControl3D* c) { return c == child; });
                    parent->DeleteChildren();
                }
                break;
        }
        // All four parents are checked and not just the one picked, because a control that moves
        // also changes the list of the parent it left.
        for (TControl3D* p : parents) ASSERT_EQ(p->RenderingList(), expected(p)) << "step " << step;
        for (TControl3D* c : pool) {
            // A control in the middle of an update may hold a list that lags behind its children,
            // so it is passed over.
            if (c->IsUpdating()) continue;
            ASSERT_EQ(c->RenderingList(), expected(c)) << "step " << step;
        }
    }
}
}  // namespace SceneTestFile
