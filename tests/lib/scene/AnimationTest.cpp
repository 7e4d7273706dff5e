/*
 * Builds small models from hand-made definitions, drives their animations by hand and compares the
 * resulting node positions, vertices, events and messages with values worked out in the tests.
 * Data runs from definition objects through LoadFromDefinition to clips, then to interpolators
 * that write into nodes or joints, and from joints through AnimateSkin to mesh vertices. The tests
 * often set FTime and call ProcessAnimation directly, so results depend on no real clock; the one
 * timer test replaces the clock. Definitions have to be complete before a model loads them, since
 * loading is what builds the nodes and clips. The baking tests replace the frame operations for a
 * while, so baked frames stay in main memory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "framework/core/ClassBuilder.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Time.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/scene/Tavolin.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Animation.h"
#include "lib/definitions/Tavolin.DefTypes.Interpolator.h"
#include "lib/definitions/Tavolin.DefTypes.Skeleton.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/scene/Tavolin.Animation.h"
#include "lib/scene/Tavolin.Armature.h"
#include "lib/scene/Tavolin.DefTypes.Cache.h"
#include "lib/context/Tavolin.Context.Buffers.h"
#include "lib/scene/Tavolin.Joint.h"
#include "lib/scene/Tavolin.Mesh.h"
#include "lib/scene/Tavolin.Transform.h"

using namespace Tavolin;
using Fw::TMatrix3D;
using Fw::TPoint3D;
using Fw::TValue;

namespace {

// The tests hold objects made without an owner in this pointer, so that leaving the scope or
// calling reset releases them. Where the order of release matters, it follows from the order of
// declaration.
template <typename T>
using Owned = Fw::TObjectPtr<T>;

template <typename T>
Owned<T> Make(Fw::TComponent* AOwner = nullptr) {
    return Owned<T>(Fw::Create<T>(AOwner));
}

// Runs the interpolation hook at the normalised time ATime.
void ProcessAt(TPropertyKeyAnimation& AAni, float ATime) {
    // With a duration of 1 the time in seconds equals the normalised time, and a zero delay lets
    // the first call reach the keys. The fields are set directly, so neither Start nor the timer
    // is involved.
    AAni.FDuration = 1.0f;
    AAni.FDelayTime = 0;
    AAni.FTime = ATime;
    AAni.ProcessAnimation();
}

// Appends one key holding a value for a single element. Keys stay in the order of the calls, which
// the unsorted case of the lookup table relies on.
void AddPointKey(TPropertyKeyAnimation& AAni, float AKey, Fw::TComponent* AElement, const TPoint3D& AValue) {
    auto* key = AAni.Keys()->AddItem<TPoint3DKey>();
    key->SetKey(AKey);
    key->SetValue(AElement, AValue);
}

// No key in the lookup table can blend to this value, as the key values start at 0 and grow.
// Finding it afterwards therefore proves that the animation wrote nothing.
const TPoint3D Untouched{-7, -7, -7};

// A component with a point-list property, as meshes have.
class TMorphProbe : public Fw::TComponent {
    FW_CLASS(TMorphProbe, Fw::TComponent)
public:
    explicit TMorphProbe(Fw::TComponent* AOwner) : Fw::TComponent(AOwner) {}
    std::vector<TPoint3D> Points;
    // Has to run before an animation looks up Coordinates on a probe, because the lookup goes by
    // registered property name. The setter is the way a blended point list arrives in Points.
    static void RegisterClass() {
        Fw::TClassBuilder<TMorphProbe>("AnimationTest")
            .Property("Coordinates", [](TMorphProbe* p) { return p->Points; },
                      [](TMorphProbe* p, const std::vector<TPoint3D>& v) { p->Points = v; });
    }
};

}  // namespace

// Which pair of keys a time picks, and what the element gets.
TEST(KeyFrameAnimation, LookupTable) {
    struct Case {
        const char* name;
        std::vector<float> keys;  // key i holds (10 i, 0, 0)
        float t;
        TPoint3D want;
    };
    // The first pair whose range holds the time is used, both ends included. For keys 0, 0.5, 1 at
    // time 0.5 that is the first pair at its end, giving 10; at 0.75 the second pair is half done,
    // giving 10 + (20 - 10) * 0.5 = 15. For 0.3, 0.3, 1 the first pair has no width and the search
    // still ends there, so the second pair, which also holds 0.3, writes nothing either.
    const Case cases[] = {
        {"no keys", {}, 0.5f, Untouched},
        {"one key", {0.0f}, 0.0f, Untouched},
        {"middle key reached from the first pair", {0.0f, 0.5f, 1.0f}, 0.5f, {10, 0, 0}},
        {"between the second pair", {0.0f, 0.5f, 1.0f}, 0.75f, {15, 0, 0}},
        {"equal neighbours write nothing", {0.3f, 0.3f, 1.0f}, 0.3f, Untouched},
        {"before the first key", {0.2f, 1.0f}, 0.1f, Untouched},
        {"unsorted keys are used as given", {1.0f, 0.0f}, 0.5f, Untouched},
        {"end of the last pair", {0.0f, 1.0f}, 1.0f, {10, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = Make<TTavolinTransform>();
        // The marker is written before the animation runs, so it survives exactly in those cases
        // where no pair is found or the pair has no width.
        node->Position()->SetPoint(Untouched);
        auto ani = Make<TPoint3DKeyAnimation>();
        ani->AddElement(node.get());
        for (std::size_t i = 0; i < c.keys.size(); ++i)
            AddPointKey(*ani, c.keys[i], node.get(), {10.0f * static_cast<float>(i), 0, 0});
        ProcessAt(*ani, c.t);
        const TPoint3D got = node->Position()->Point();
        EXPECT_FLOAT_EQ(got.X, c.want.X);
        EXPECT_FLOAT_EQ(got.Y, c.want.Y);
        EXPECT_FLOAT_EQ(got.Z, c.want.Z);
    }
}

TEST(KeyFrameAnimation, KeyValuesFallBackToTheDefaultThenTheTypesEmptyValue) {
    auto node = Make<TTavolinTransform>();
    auto other = Make<TTavolinTransform>();
    // The collection is told its item class up front, so it needs no animation around it; the key
    // values can be checked without any blending.
    Fw::TKeys keys(TPoint3DKey::ClassInfo());
    auto* key = keys.AddItem<TPoint3DKey>();
    // Neither an entry for the node nor a default is set yet, so the answer is the empty value of
    // the type. The order of the following lines matters for this check.
    EXPECT_EQ(key->GetValue(node.get()), (TPoint3D{0, 0, 0}));
    key->SetDefaultValue({1, 2, 3});
    key->SetValue(node.get(), {4, 5, 6});
    EXPECT_EQ(key->GetValue(node.get()), (TPoint3D{4, 5, 6}));
    // The other node has no entry of its own and gets the default, while the entry made for the
    // first node hides the default for that node only.
    EXPECT_EQ(key->GetValue(other.get()), (TPoint3D{1, 2, 3}));

    Fw::TKeys vkeys(TVector3DKey::ClassInfo());
    const Fw::TVector3D v = vkeys.AddItem<TVector3DKey>()->GetValue(node.get());
    EXPECT_EQ(v.X + v.Y + v.Z + v.W, 0.0f);
    // W is checked separately because the sum above could also reach zero with parts that cancel
    // out.
    EXPECT_EQ(v.W, 0.0f);
    Fw::TKeys qkeys(TQuaternion3DKey::ClassInfo());
    const Fw::TQuaternion3D q = qkeys.AddItem<TQuaternion3DKey>()->GetValue(node.get());
    EXPECT_EQ(q.ImagPart.X, 0.0f);
    // The empty quaternion is all zeros and not the identity, whose real part would be 1. A key
    // left unset is thus no valid rotation.
    EXPECT_EQ(q.RealPart, 0.0f);
    Fw::TKeys mkeys(TTransformationKey::ClassInfo());
    const TMatrix3D m = mkeys.AddItem<TTransformationKey>()->GetValue(node.get());
    // Unlike the other key types, an unset matrix key yields the identity, so a missing entry
    // leaves a node at its origin with normal size instead of collapsing it.
    EXPECT_EQ(m.m11, 1.0f);
    EXPECT_EQ(m.m44, 1.0f);
    EXPECT_EQ(m.m12, 0.0f);
    Fw::TKeys ckeys(TCoordinateKey::ClassInfo());
    EXPECT_TRUE(ckeys.AddItem<TCoordinateKey>()->GetVertices(node.get()).empty());
}

TEST(KeyFrameAnimation, ElementWithoutOwnEntryUsesTheDefault) {
    auto node = Make<TTavolinTransform>();
    auto ani = Make<TPoint3DKeyAnimation>();
    ani->AddElement(node.get());
    for (float k : {0.0f, 1.0f}) {
        auto* key = ani->Keys()->AddItem<TPoint3DKey>();
        key->SetKey(k);
        // The defaults are 0 at time 0 and 4 at time 1, and no key has an entry for the node. At
        // time 0.25 the blend of the two defaults is 4 * 0.25 = 1.
        key->SetDefaultValue({k * 4, 0, 0});
    }
    ProcessAt(*ani, 0.25f);
    EXPECT_FLOAT_EQ(node->Position()->Point().X, 1.0f);
    EXPECT_FLOAT_EQ(ani->TransitionTime(), 0.25f);
}

TEST(KeyFrameAnimation, LoadingClampsKeyTimesAndFillsPresentElements) {
    // The definitions live on the stack and are declared owner first, so they are destroyed from
    // the interpolator up to the animation.
    TAnimationDef anim(nullptr);
    TAnimationStageDef stage(&anim);
    TPoint3DInterpolatorDef def(&stage);
    def.SetId("Walk position");
    def.SetDuration(2.5f);
    def.SetLoop(false);
    // Both key times lie outside 0 to 1 on purpose: loading moves -0.2 to 0 and 1.5 to 1, as the
    // checks on the two loaded keys show.
    def.AddKey(-0.2f, {1, 0, 0}, Fw::TInterpolationType::Linear);
    def.AddKey(1.5f, {3, 0, 0}, Fw::TInterpolationType::Quadratic);

    auto node = Make<TTavolinTransform>();
    auto ani = Make<TPoint3DKeyAnimation>();
    // The element is added before loading, because loading fills key values for the elements
    // present at that moment.
    ani->AddElement(node.get());
    ani->LoadFromInterpolatorDef(&def);
    ASSERT_EQ(ani->Keys()->Count(), 2);
    EXPECT_EQ(ani->Keys()->KeyItems(0)->Key(), 0.0f);
    EXPECT_EQ(ani->Keys()->KeyItems(1)->Key(), 1.0f);
    EXPECT_EQ(ani->QualifiedName(), "Walk position");
    EXPECT_FLOAT_EQ(ani->Duration(), 2.5f);
    EXPECT_FALSE(ani->Loop());
    // Loading does not enable the animation. The blend below still works because it calls the
    // processing step directly.
    EXPECT_FALSE(ani->Enabled());
    EXPECT_EQ(ani->Def(), &def);
    // The key definitions' interpolation is not used: the blend is linear.
    ProcessAt(*ani, 0.5f);
    // Halfway between 1 and 3 a linear blend gives 2. A quadratic ease-in would give 1 + 2 * 0.25
    // = 1.5, so the value tells the two apart.
    EXPECT_FLOAT_EQ(node->Position()->Point().X, 2.0f);

    // Loading again clears the keys with a warning.
    Fw::Log::TCapture log;
    ani->LoadFromInterpolatorDef(&def);
    // The count stays at 2 and does not grow to 4, so the old keys were dropped before the new
    // ones were added.
    EXPECT_EQ(ani->Keys()->Count(), 2);
    EXPECT_TRUE(log.Contains("<WARNING> Keys already filled in Walk position - clearing now"));

    // A definition of another class is refused.
    TVector3DInterpolatorDef vdef(&stage);
    EXPECT_THROW(ani->LoadFromInterpolatorDef(&vdef), Fw::EInvalidCast);

    // A negative duration runs the animation backwards.
    TPoint3DInterpolatorDef back(&stage);
    back.SetDuration(-1.0f);
    auto ani2 = Make<TPoint3DKeyAnimation>();
    ani2->LoadFromInterpolatorDef(&back);
    // The sign is kept in Duration and also sets the inverse flag. Code that needs a length in
    // seconds has to allow for a negative value here.
    EXPECT_TRUE(ani2->Inverse());
    EXPECT_FLOAT_EQ(ani2->Duration(), -1.0f);
}

TEST(KeyFrameAnimation, QuaternionsBlendAlongTheRotation) {
    auto node = Make<TTavolinTransform>();
    auto ani = Make<TQuaternion3DKeyAnimation>();
    ani->AddElement(node.get());
    const double pi = std::numbers::pi;
    auto* k1 = ani->Keys()->AddItem<TQuaternion3DKey>();
    k1->SetKey(0);
    k1->SetValue(node.get(), Fw::TQuaternion3D::Identity());
    auto* k2 = ani->Keys()->AddItem<TQuaternion3DKey>();
    k2->SetKey(1);
    // A quarter turn about Z, stored unnormalised: the keys are normalised first.
    const float s = static_cast<float>(std::sin(pi / 4)), c = static_cast<float>(std::cos(pi / 4));
    // The factor 2 gives the quaternion a length of 2. Blending it as it stands would weight the
    // second key too strongly and miss the expected angle.
    k2->SetValue(node.get(), Fw::TQuaternion3D::Create(0, 0, 2 * s, 2 * c));
    ProcessAt(*ani, 0.5f);
    const Fw::TQuaternion3D q = node->Quaternion();
    EXPECT_NEAR(q.ImagPart.X, 0.0, 1e-6);
    EXPECT_NEAR(q.ImagPart.Y, 0.0, 1e-6);
    // Half of a quarter turn is 45 degrees, and a quaternion holds half the angle, hence pi / 8.
    // The absolute value is taken since a quaternion and its negation describe the same rotation.
    EXPECT_NEAR(std::fabs(q.ImagPart.Z), std::sin(pi / 8), 1e-5);
    EXPECT_NEAR(std::fabs(q.RealPart), std::cos(pi / 8), 1e-5);
}

TEST(KeyFrameAnimation, MorphResultFollowsTheEarlierKeysLength) {
    // Without this registration the probe would have no Coordinates property for the animation to
    // write to.
    TMorphProbe::RegisterClass();
    auto mesh = Make<TMorphProbe>();
    auto ani = Make<TCoordinateKeyAnimation>();
    ani->AddElement(mesh.get());
    auto* k1 = ani->Keys()->AddItem<TCoordinateKey>();
    k1->SetKey(0);
    k1->SetVertices(mesh.get(), {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}});
    auto* k2 = ani->Keys()->AddItem<TCoordinateKey>();
    k2->SetKey(1);
    // Shorter: the third point has no partner and keeps the earlier value.
    k2->SetVertices(mesh.get(), {{10, 0, 0}, {12, 0, 0}});
    auto* k3 = ani->Keys()->AddItem<TCoordinateKey>();
    // This key shares time 1 with the one before it. At time 0.5 the pair from 0 to 1 is used, so
    // the five points here must not influence the length of the result.
    k3->SetKey(1);
    k3->SetVertices(mesh.get(), {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}});

    ProcessAt(*ani, 0.5f);
    const std::vector<TPoint3D> got = mesh->Points;
    // The length comes from the earlier key, which has three points. Point 0 blends to 0 + (10 -
    // 0) * 0.5 = 5, point 1 to 2 + (12 - 2) * 0.5 = 7, and point 2 has no partner and stays at 4.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_FLOAT_EQ(got[0].X, 5.0f);
    EXPECT_FLOAT_EQ(got[1].X, 7.0f);
    EXPECT_FLOAT_EQ(got[2].X, 4.0f);
}

TEST(KeyFrameAnimation, TransformMultipliesEveryStoredMatrix) {
    auto node = Make<TTavolinTransform>();
    auto ani = Make<TTransformationKeyAnimation>();
    ani->AddElement(node.get());
    auto* key = ani->Keys()->AddItem<TTransformationKey>();
    // The key gets both an entry for the node and a default, because Transform has to change the
    // two of them alike.
    key->SetValue(node.get(), TMatrix3D::CreateScaling({2, 2, 2}));
    key->SetDefaultValue(TMatrix3D::Identity());
    ani->Transform(TMatrix3D::Identity());
    EXPECT_EQ(key->GetValue(node.get()).m11, 2.0f);
    EXPECT_EQ(key->GetValue(node.get()).m41, 0.0f);
    ani->Transform(TMatrix3D::CreateTranslation({1, 2, 3}));
    EXPECT_EQ(key->GetValue(node.get()).m11, 2.0f);
    // This pins the order of the product: the stored matrix comes first and the argument second,
    // so the shift stays 1. The other way round the scaling would double it to 2.
    EXPECT_EQ(key->GetValue(node.get()).m41, 1.0f);
    EXPECT_EQ(key->GetDefaultValue().m42, 2.0f);
    EXPECT_EQ(key->GetDefaultValue().m43, 3.0f);

    struct Refusal {
        Owned<TPropertyKeyAnimation> ani;
        const char* message;
    };
    // These key types have no matrix transform and raise an error that names their own class. The
    // pointers have the base type, so the calls go through the virtual method.
    Refusal refusals[] = {
        {Owned<TPropertyKeyAnimation>(Fw::Create<TPoint3DKeyAnimation>(nullptr)),
         "TPoint3DKeyAnimation.Transform not supported yet"},
        {Owned<TPropertyKeyAnimation>(Fw::Create<TVector3DKeyAnimation>(nullptr)),
         "TVector3DKeyAnimation.Transform not supported yet"},
        {Owned<TPropertyKeyAnimation>(Fw::Create<TQuaternion3DKeyAnimation>(nullptr)),
         "TQuaternion3DKeyAnimation.Transform not supported yet"},
        {Owned<TPropertyKeyAnimation>(Fw::Create<TCoordinateKeyAnimation>(nullptr)),
         "TCoordinateKeyAnimation.Transform not supported yet"},
    };
    for (Refusal& r : refusals) {
        try {
            r.ani->Transform(TMatrix3D::Identity());
            // Reached only when Transform returns normally. It records a failure without throwing,
            // so the loop goes on to the next class.
            ADD_FAILURE() << r.message;
        } catch (const Fw::Exception& e) {
            EXPECT_EQ(e.Message(), r.message);
        }
    }
}

TEST(KeyFrameAnimation, StartFromCurrentTakesTheElementsValue) {
    auto node = Make<TTavolinTransform>();
    node->SetLocalTransformMatrix(TMatrix3D::CreateTranslation({5, 6, 7}));
    auto ani = Make<TTransformationKeyAnimation>();
    ani->SetParent(node.get());
    ani->AddElement(node.get());
    // The keys get times but no values, so a value found in them later can only have come from the
    // node.
    for (float k : {0.0f, 1.0f}) ani->Keys()->AddItem<TTransformationKey>()->SetKey(k);
    ani->SetStartFromCurrent(true);
    // The property has to be found before the current value can be read from it, so the test stops
    // here if the lookup fails.
    ASSERT_TRUE(ani->FindProperty());
    ani->ResetCaching();
    // The first key now holds the node's own matrix, with the shift of 5, 6 and 7 that was set
    // above.
    const TMatrix3D first = ani->Keys()->ItemAs<TTransformationKey>(0)->GetValue(node.get());
    EXPECT_EQ(first.m41, 5.0f);
    EXPECT_EQ(first.m43, 7.0f);
    // Only the first key takes the current value. The second still has no entry and answers with
    // the identity, whose shift is 0.
    EXPECT_EQ(ani->Keys()->ItemAs<TTransformationKey>(1)->GetValue(node.get()).m41, 0.0f);
}

// One caching tick from near the end (or, inverted, near the start).
TEST(KeyFrameAnimation, CachingTickTable) {
    struct Case {
        bool loop, autoReverse, inverse;
        float wantTime;
        bool wantInverse;
        int wantCounter;
    };
    // A tick of 0.2 from 0.9 passes the end at 1. Without loop the time stops at 1; with loop it
    // jumps to 0 and not to the overshoot of 0.1. With auto reverse the time stays at the end and
    // the direction flips, looped or not, while the tick count rises to 1 only without loop. The
    // inverse rows mirror this at the start.
    const Case cases[] = {
        {false, false, false, 1.0f, false, 0}, {true, false, false, 0.0f, false, 0},
        {false, true, false, 1.0f, true, 1},   {true, true, false, 1.0f, true, 0},
        {false, false, true, 0.0f, true, 0},   {true, false, true, 1.0f, true, 0},
        {false, true, true, 0.0f, false, 1},   {true, true, true, 0.0f, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "loop " << c.loop << " reverse " << c.autoReverse << " inverse "
                                        << c.inverse);
        auto node = Make<TTavolinTransform>();
        auto ani = Make<TPoint3DKeyAnimation>();
        ani->AddElement(node.get());
        AddPointKey(*ani, 0, node.get(), {0, 0, 0});
        AddPointKey(*ani, 1, node.get(), {10, 0, 0});
        ani->SetDuration(1.0f);
        ani->SetLoop(c.loop);
        ani->SetAutoReverse(c.autoReverse);
        ani->SetInverse(c.inverse);
        // Both starting points lie 0.1 from the limit in the direction of travel, so the tick of
        // 0.2 is sure to cross it.
        ani->FTime = c.inverse ? 0.1f : 0.9f;
        // Being static, the counter can be used in the callback below without a capture. It
        // therefore outlives one round of the loop and has to be reset for each case.
        static int finished;
        finished = 0;
        ani->OnFinish = Fw::TNotifyEvent(nullptr, [](Fw::TObject*, Fw::TObject*) { ++finished; });
        ani->ProcessCachingTick(0, 0.2f);
        EXPECT_FLOAT_EQ(ani->CurrentTime(), c.wantTime);
        EXPECT_EQ(ani->Inverse(), c.wantInverse);
        EXPECT_EQ(ani->FTickCount, c.wantCounter);
        // The keys go from 0 to 10, so the node shows that the value was written for the corrected
        // time and not for the overshoot.
        EXPECT_FLOAT_EQ(node->Position()->Point().X, 10.0f * c.wantTime);
        ani->ProcessCachingTick(0, 0.0f);
        // After the second tick, which adds no time, the finish event has come twice, for looping
        // animations as well. A caching tick also never marks the animation as running.
        EXPECT_EQ(finished, 2);
        EXPECT_FALSE(ani->Running());
    }
}

TEST(KeyFrameAnimation, DelayRunsDownBeforeTheFirstFrame) {
    auto node = Make<TTavolinTransform>();
    auto ani = Make<TPoint3DKeyAnimation>();
    ani->AddElement(node.get());
    AddPointKey(*ani, 0, node.get(), {3, 0, 0});
    AddPointKey(*ani, 1, node.get(), {10, 0, 0});
    ani->SetDuration(1.0f);
    ani->SetDelay(0.5f);
    // SetDelay stores the setting, while this field is the part still to wait. Start is not called
    // in this test, so the countdown is filled by hand.
    ani->FDelayTime = 0.5f;
    ani->ProcessCachingTick(0, 0.3f);
    EXPECT_FLOAT_EQ(ani->FDelayTime, 0.2f);
    // The node still has its original 0, although the first key holds 3. During the delay nothing
    // is written, not even the first frame.
    EXPECT_FLOAT_EQ(node->Position()->Point().X, 0.0f);
    ani->ProcessCachingTick(0, 0.3f);
    // The rest of 0.2 is less than the tick of 0.3, and the countdown stops at 0 instead of going
    // negative. The surplus of 0.1 is not spent on the animation: the node shows 3, the first key,
    // and not 3.7.
    EXPECT_EQ(ani->FDelayTime, 0.0f);
    EXPECT_FLOAT_EQ(node->Position()->Point().X, 3.0f);
}

TEST(KeyFrameAnimation, FreedElementIsForgotten) {
    auto ani = Make<TPoint3DKeyAnimation>();
    {
        // The node lives only inside this block, while the animation outlives it and must not keep
        // a pointer to it.
        auto node = Make<TTavolinTransform>();
        ani->AddElement(node.get());
        AddPointKey(*ani, 0, node.get(), {0, 0, 0});
        AddPointKey(*ani, 1, node.get(), {1, 0, 0});
        ProcessAt(*ani, 0.5f);
        EXPECT_EQ(ani->Elements().size(), 1u);
    }
    EXPECT_TRUE(ani->Elements().empty());
    // The keys were filled for the freed node too. Processing must get through with an empty
    // element list and without touching that node.
    ProcessAt(*ani, 0.5f);
}

TEST(PointAnimation, RunsFromStartToStop) {
    auto node = Make<TTavolinTransform>();
    auto ani = Make<TPoint3DAnimation>();
    EXPECT_FLOAT_EQ(ani->Duration(), 0.2f);
    ani->SetParent(node.get());
    ani->SetPropertyName("Position.Point");
    ani->StartValue()->SetPoint({0, 0, 0});
    ani->StopValue()->SetPoint({4, 8, 12});
    ASSERT_TRUE(ani->FindProperty());
    // The tick adds 0.05 to this, which makes 0.1 of a duration of 0.2. That is half the way, so Y
    // goes from 0 to 4 of 8.
    ani->FTime = 0.05f;
    ani->ProcessTick(0, 0.0f);  // not running: nothing
    EXPECT_FLOAT_EQ(node->Position()->Point().X, 0.0f);
    // The flag is set directly, so that ticks are accepted without Start, which would bring in the
    // timer.
    ani->FRunning = true;
    ani->ProcessTick(0, 0.05f);
    EXPECT_FLOAT_EQ(node->Position()->Point().Y, 4.0f);
    ani->FRunning = false;

    auto copy = Make<TPoint3DAnimation>();
    // The stop value is an object of its own, so Assign has to carry over its contents and not
    // just the plain fields.
    copy->Assign(ani.get());
    EXPECT_EQ(copy->StopValue()->Point(), (TPoint3D{4, 8, 12}));
}

// ---------------------------------------------------------------------------
// Clips and the clip manager

namespace {

// Makes a mesh definition with a single triangle and hangs it under AOwner. The id matters most:
// clips and searches find the node by it.
TMeshDef* Node(TTransformDef* AOwner, const char* AId) {
    auto* m = new TMeshDef(AOwner);
    m->SetId(AId);
    std::vector<TVertexData> verts(3);
    for (int i = 0; i < 3; ++i) verts[i].Position = {float(i), 0, 0};
    m->AddVertices(verts, 0, 3);
    m->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    AOwner->AddChild(m);
    return m;
}

// A clip moving AReference from (0,0,0) to (10,0,0) over ADuration seconds.
TAnimationDef* MoveClip(TModelDef* AModel, const char* AId, TCustomDef* AReference, float ADuration) {
    // Builds the chain of animation, stage and interpolator from the bottom of the model up. The
    // ids of the parts derive from AId, so wave gives wave_stage and wave_pos, and several clips
    // in one model do not clash.
    auto* anim = new TAnimationDef(AModel);
    anim->SetId(AId);
    auto* stage = new TAnimationStageDef(anim);
    stage->SetId(std::string(AId) + "_stage");
    // The reference decides which node the clip moves. On loading, the node built from this
    // definition becomes the target of the interpolator.
    stage->SetReference(AReference);
    auto* inter = new TPoint3DInterpolatorDef(stage);
    inter->SetId(std::string(AId) + "_pos");
    inter->SetDuration(ADuration);
    // Key times are fractions of the clip, 0 for its start and 1 for its end. The real length is
    // in the duration alone, so the same two keys serve for clips of any length.
    inter->AddKey(0, {0, 0, 0}, Fw::TInterpolationType::Linear);
    inter->AddKey(1, {10, 0, 0}, Fw::TInterpolationType::Linear);
    stage->AddInterpolator(inter);
    anim->AddStage(stage);
    AModel->AddAnimation(anim);
    return anim;
}

struct Robot {
    TModelDef* def = new TModelDef(nullptr, nullptr);
    TMeshDef* arm;
    TMeshDef* leg;
    Owned<TTavolinModel> model;
    // The order counts: the meshes come first because the clips refer to arm, and the clips come
    // before LoadFromDefinition because that call creates the playable ones. A clip definition
    // added later has to be loaded separately.
    Robot(std::initializer_list<std::pair<const char*, float>> AClips) {
        def->SetId("Robot");
        arm = Node(def, "arm");
        leg = Node(def, "leg");
        for (const auto& [id, duration] : AClips) MoveClip(def, id, arm, duration);
        model.reset(Fw::Create<TTavolinModel>(nullptr));
        model->LoadFromDefinition(def);
    }
    // Searches anew on each call and answers null when there is no such node or when the id leads
    // to something that is not a control.
    TTavolinControl* Arm() { return dynamic_cast<TTavolinControl*>(model->FindControlByDeepSearch("arm")); }
};

}  // namespace

TEST(AnimationClip, LoadsInterpolatorsBoundToTheModelsNodes) {
    Robot robot({{"wave", 1.0f}, {"walk", 1.01f}});
    TTavolinAnimationManager* manager = robot.model->AnimationManager();
    ASSERT_NE(manager, nullptr);
    ASSERT_EQ(manager->Animations().size(), 2u);
    TTavolinAnimation* wave = manager->GetAnimation("wave");
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(wave->FrameRate(), 60);
    EXPECT_EQ(wave->FrameCount(), 60);
    // 1.01 seconds at 60 frames make 60.6, and the expected count is 61, so the fraction is not
    // cut off.
    EXPECT_EQ(manager->GetAnimation("walk")->FrameCount(), 61);
    ASSERT_EQ(wave->Skeleton()->Interpolators().size(), 1u);
    TPropertyKeyAnimation* inter = wave->Skeleton()->Interpolators()[0];
    ASSERT_NE(robot.Arm(), nullptr);
    // The target is the node built for this model, found through the reference in the definition.
    // It serves both as parent and as the only element.
    EXPECT_EQ(inter->Parent(), robot.Arm());
    EXPECT_EQ(inter->Elements(), std::vector<Fw::TComponent*>{robot.Arm()});
    EXPECT_EQ(wave->Skeleton()->Parent(), robot.model.get());
    EXPECT_FLOAT_EQ(wave->Skeleton()->Duration(), 1.0f);
    EXPECT_FALSE(wave->IsRunning());
    // Reading the current clip makes the first one current without starting it.
    EXPECT_EQ(manager->CurrentAnimationName(), "");
    // The check for an empty name has to come before this one, because GetCurrent itself picks the
    // first clip and would change the name.
    EXPECT_EQ(manager->GetCurrent(), manager->GetFirstAnimation());
    EXPECT_FALSE(manager->GetCurrent()->IsRunning());
}

TEST(AnimationClip, PlaysOnTheAnimationTimer) {
    Fw::TSteppedClock clock(1'000'000'000);
    // The override has to be in place before the model and its clips exist, so that every time
    // they read comes from the stepped clock.
    Fw::TClockOverride over(clock);
    Robot robot({{"wave", 1.0f}});
    TTavolinAnimationManager* manager = robot.model->AnimationManager();
    TTavolinAnimation* wave = manager->PlayAnimation("wave");
    ASSERT_EQ(wave, manager->GetAnimation("wave"));
    ASSERT_TRUE(wave->IsRunning());
    // The timer takes its step from the difference to LastTime. Setting that to the present makes
    // the first step exactly the 0.25 seconds added below, which moves the arm to 10 * 0.25 = 2.5.
    Fw::TAnimation::AnimationTimer()->LastTime = Fw::TimerService::GetTick();
    clock.AdvanceSeconds(0.25);
    Fw::TAnimation::AnimationTimer()->Step();
    EXPECT_NEAR(robot.Arm()->Position()->Point().X, 2.5f, 1e-4);
    // ForceStep steps once, then refuses within the minimum delta.
    clock.AdvanceSeconds(0.25);
    // Another 0.25 seconds have passed, more than the minimum of 0.1, so the step is made and the
    // clip stands at 0.5.
    EXPECT_TRUE(TTavolinAnimationManager::ForceStep(0.1));
    EXPECT_NEAR(robot.Arm()->Position()->Point().X, 5.0f, 1e-4);
    clock.AdvanceSeconds(0.05);
    // Only 0.05 seconds have passed since the last step, less than the minimum of 0.1, so nothing
    // moves.
    EXPECT_FALSE(TTavolinAnimationManager::ForceStep(0.1));
    EXPECT_NEAR(robot.Arm()->Position()->Point().X, 5.0f, 1e-4);

    // Playing the running current clip changes nothing.
    EXPECT_EQ(manager->PlayAnimation("wave"), wave);
    // The clip still stands at the time of the last accepted step. Playing it again did not rewind
    // it, and the refused step added nothing.
    EXPECT_NEAR(wave->Skeleton()->CurrentTime(), 0.5f, 1e-4);
    // An unknown id answers null and keeps the current clip.
    EXPECT_EQ(manager->PlayAnimation("nothing"), nullptr);
    EXPECT_EQ(manager->GetCurrent(), wave);
    // A stopped current clip restarts from the beginning.
    wave->Stop();
    EXPECT_FALSE(wave->IsRunning());
    EXPECT_EQ(manager->PlayAnimation("wave"), wave);
    EXPECT_TRUE(wave->IsRunning());
    EXPECT_FLOAT_EQ(wave->Skeleton()->CurrentTime(), 0.0f);
    wave->Stop();
}

TEST(AnimationClip, SpeedStretchesTheInterpolatorsOnly) {
    Robot robot({{"wave", 1.0f}});
    TTavolinAnimation* wave = robot.model->AnimationManager()->GetAnimation("wave");
    // The factor multiplies the interpolator's duration, so 2 makes the movement slower, not
    // faster. The skeleton animation keeps its length of 1 second.
    wave->SetSpeed(2.0f);
    EXPECT_FLOAT_EQ(wave->Skeleton()->Interpolators()[0]->Duration(), 2.0f);
    EXPECT_FLOAT_EQ(wave->Skeleton()->Duration(), 1.0f);
    TSkeletonKeyAnimation* skeleton = wave->Skeleton();
    skeleton->FTime = 0.5f;
    skeleton->ProcessAnimation();
    // The skeleton stands at 0.5 seconds and the interpolator now lasts 2, so it is a quarter done
    // and the arm is at 2.5 instead of 5.
    EXPECT_NEAR(robot.Arm()->Position()->Point().X, 2.5f, 1e-4);
}

TEST(AnimationClip, FixedCacheFrame) {
    Robot robot({{"wave", 1.0f}});
    TTavolinAnimation* wave = robot.model->AnimationManager()->GetAnimation("wave");
    // A clip of 60 frames has the indices 0 to 59, so 60 is just past the end. It falls back to
    // frame 0 rather than to the last frame.
    wave->SetFixedCacheFrame(60);
    EXPECT_EQ(wave->FixedCacheFrame(), 0);
    wave->SetFixedCacheFrame(12);
    EXPECT_EQ(wave->FixedCacheFrame(), 12);
    wave->UnsetFixedCacheFrame();
    // The value -1 means that no frame is fixed, as 0 is a valid frame.
    EXPECT_EQ(wave->FixedCacheFrame(), -1);
    // Not running: no baked frame.
    EXPECT_EQ(wave->GetCurrentCachedFrame(robot.arm), nullptr);
}

TEST(AnimationManager, NextPreviousAndRegistration) {
    Robot robot({{"a", 1.0f}, {"b", 1.0f}, {"c", 1.0f}});
    TTavolinAnimationManager* manager = robot.model->AnimationManager();
    TTavolinAnimation* a = manager->GetAnimation("a");
    TTavolinAnimation* b = manager->GetAnimation("b");
    TTavolinAnimation* c = manager->GetAnimation("c");
    // With no current clip, next starts the first one. From then on a single clip runs at a time:
    // starting b stops a.
    EXPECT_EQ(manager->PlayNextAnimation(), a);
    EXPECT_EQ(manager->PlayNextAnimation(), b);
    EXPECT_FALSE(a->IsRunning());
    EXPECT_EQ(manager->PlayPreviousAnimation(), a);
    // Both directions wrap around: going back from the first clip leads to c, and going on from c
    // leads to a again.
    EXPECT_EQ(manager->PlayPreviousAnimation(), c);
    EXPECT_EQ(manager->PlayNextAnimation(), a);
    EXPECT_EQ(manager->CurrentAnimationName(), "a");

    // A second clip under a taken id is not added.
    TTavolinAnimation* extra = TTavolinAnimation::CreateEx(manager);
    // The return value is the clip already registered under the id. The caller still has the
    // refused one on its hands and frees it below.
    EXPECT_EQ(manager->AddAnimation("a", extra), a);
    EXPECT_EQ(manager->Animations().size(), 3u);
    extra->Free();
    // Freeing a clip that was never registered must not remove the one that holds the id.
    EXPECT_EQ(manager->Animations().size(), 3u);

    // Clearing the model frees its clips and leaves an empty manager.
    a->Stop();
    robot.model->Clear();
    // The manager object itself survives the clearing, so pointers to it remain usable. With no
    // clips left, GetCurrent has no first clip to choose and answers null.
    EXPECT_EQ(robot.model->AnimationManager(), manager);
    EXPECT_TRUE(manager->Animations().empty());
    EXPECT_EQ(manager->GetCurrent(), nullptr);
}

TEST(AnimationManager, OneClipReplaysWhenStopped) {
    Robot robot({{"only", 1.0f}});
    TTavolinAnimationManager* manager = robot.model->AnimationManager();
    TTavolinAnimation* only = manager->PlayNextAnimation();
    ASSERT_NE(only, nullptr);
    only->Stop();
    // With one clip, next wraps to the same clip. It was stopped, so it is started again instead
    // of being left as the running current clip would be.
    EXPECT_EQ(manager->PlayNextAnimation(), only);
    EXPECT_TRUE(only->IsRunning());
    only->Stop();
}

TEST(AnimationClip, LoadingMessages) {
    // Each row makes one kind of interpolator, either without a target or with one that is not in
    // the model, and names the exact message. The factory takes the stage as argument because the
    // stage is only created inside the loop.
    struct Case {
        const char* name;
        std::function<TCustomDef*(TAnimationStageDef*)> make;
        bool withReference;
        const char* reference;
        const char* want;
    };
    const Case cases[] = {
        {"point, no reference", [](TAnimationStageDef* s) { return new TPoint3DInterpolatorDef(s); }, false, "",
         "point3d interpolator definition S reference not set"},
        {"vector, no reference", [](TAnimationStageDef* s) { return new TVector3DInterpolatorDef(s); }, false, "",
         "vector3D interpolator definition S reference not set"},
        {"quaternion, no reference", [](TAnimationStageDef* s) { return new TQuaternion3DInterpolatorDef(s); },
         false, "", "Quaternion3D interpolator definition S reference not set"},
        {"mesh, no reference", [](TAnimationStageDef* s) { return new TMeshInterpolatorDef(s); }, false, "",
         "mesh interpolator definition S reference not set"},
        {"transformation, no reference",
         [](TAnimationStageDef* s) { return new TTransformationInterpolatorDef(s); }, false, "",
         "transformation interpolator definition S reference not set"},
        {"point, missing target", [](TAnimationStageDef* s) { return new TPoint3DInterpolatorDef(s); }, true,
         "ghost", "position interpolator - target ghost not found"},
        {"vector, missing target", [](TAnimationStageDef* s) { return new TVector3DInterpolatorDef(s); }, true,
         "ghost", "orientation interpolator - target ghost not found"},
        {"quaternion, missing target", [](TAnimationStageDef* s) { return new TQuaternion3DInterpolatorDef(s); },
         true, "ghost", "orientation interpolator - target ghost not found"},
        {"mesh, missing target", [](TAnimationStageDef* s) { return new TMeshInterpolatorDef(s); }, true, "ghost",
         "vertex interpolator - target ghost not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Robot robot({});
        // The ghost is never added to the model definition, so the stage has a reference but the
        // model has no node under its id.
        TMeshDef ghost(nullptr);
        ghost.SetId(c.reference);
        TAnimationDef anim(robot.def);
        anim.SetId("clip");
        auto* stage = new TAnimationStageDef(&anim);
        stage->SetId("S");
        if (c.withReference) stage->SetReference(&ghost);
        stage->AddInterpolator(c.make(stage));
        anim.AddStage(stage);
        // The clip belongs to the manager and has the model as parent, but it is loaded by hand.
        // That way the error surfaces in this test and not while the model loads.
        TTavolinAnimation* clip = TTavolinAnimation::CreateEx(robot.model->AnimationManager());
        clip->SetParent(robot.model.get());
        // Stays in place if loading succeeds, so a missing error shows up as a plain mismatch in
        // the comparison below.
        std::string got = "<no error>";
        try {
            clip->LoadFromAnimationDef(&anim);
        } catch (const Fw::Exception& e) {
            got = e.Message();
        }
        EXPECT_EQ(got, c.want);
    }

    // A transformation track whose target is missing is skipped with a log line.
    Robot robot({});
    TMeshDef ghost(nullptr);
    ghost.SetId("ghost");
    TAnimationDef anim(robot.def);
    anim.SetId("clip");
    auto* stage = new TAnimationStageDef(&anim);
    stage->SetId("S");
    stage->SetReference(&ghost);
    stage->AddInterpolator(new TTransformationInterpolatorDef(stage));
    anim.AddStage(stage);
    TTavolinAnimation* clip = TTavolinAnimation::CreateEx(robot.model->AnimationManager());
    clip->SetParent(robot.model.get());
    Fw::Log::TCapture log;
    clip->LoadFromAnimationDef(&anim);
    EXPECT_TRUE(log.Contains("clip interpolator - target ghost not found"));
    // The missing target is no error for this kind of track. Loading finishes, and the clip just
    // has no interpolator for it.
    EXPECT_TRUE(clip->Skeleton()->Interpolators().empty());
}

TEST(AnimationClip, DurationsOutOfRangeAreRefused) {
    // The three values need more than one kind of check: a comparison with an upper limit catches
    // infinity and 601, but any ordered comparison with NaN is false. The check must also come
    // before the frame count is computed, since converting infinity or NaN to an integer is
    // undefined in C++.
    for (float duration : {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(), 601.0f}) {
        SCOPED_TRACE(duration);
        Robot robot({});
        // The definition is added after the model was loaded, so the model has not tried it yet
        // and the refusal happens in the call below.
        TAnimationDef* anim = MoveClip(robot.def, "long", robot.arm, duration);
        TTavolinAnimation* clip = TTavolinAnimation::CreateEx(robot.model->AnimationManager());
        clip->SetParent(robot.model.get());
        try {
            clip->LoadFromAnimationDef(anim);
            ADD_FAILURE() << "no error";
        } catch (const Fw::Exception& e) {
            EXPECT_EQ(e.Message(), "animation long: duration out of range");
        }
        // A refused clip stays empty, with no frame count and no interpolators, instead of being
        // half loaded.
        EXPECT_EQ(clip->FrameCount(), 0);
        EXPECT_TRUE(clip->Skeleton()->Interpolators().empty());
    }
    // Ten minutes exactly is accepted.
    Robot robot({{"ten", 600.0f}});
    // 600 seconds at 60 frames give 36000, so the limit itself still belongs to the permitted
    // range.
    EXPECT_EQ(robot.model->AnimationManager()->GetAnimation("ten")->FrameCount(), 36000);
}

TEST(Model, InterpolatorsComeBeforeControlsInDeepSearch) {
    Robot robot({{"wave", 1.0f}});
    TPropertyKeyAnimation* inter = robot.model->AnimationManager()->GetAnimation("wave")->Skeleton()->Interpolators()[0];
    // The interpolator is registered under the id the arm node already has. The two are kept in
    // separate places, so this is no duplicate, but the search has to prefer one of them.
    robot.model->AddInterpolator("arm", inter);
    EXPECT_EQ(robot.model->FindControlByDeepSearch("arm"), inter);
    EXPECT_EQ(robot.model->FindInterpolatorByDef(inter->Def()), inter);
    try {
        robot.model->AddInterpolator("arm", inter);
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        // The same id a second time is a duplicate among the interpolators. The message names the
        // model by the id taken from its definition.
        EXPECT_EQ(e.Message(), "interpolator arm already exists in Robot");
    }
    // The second argument is the list that receives the hits, and the call refuses a null list
    // with an exception.
    EXPECT_THROW(robot.model->FindControlsByDeepSearch("arm", nullptr), Fw::Exception);
}

TEST(Model, StoresAndAppliesTheCurrentAnimation) {
    Robot robot({{"wave", 1.0f}, {"walk", 1.0f}});
    robot.model->AnimationManager()->PlayAnimation("walk");
    // A stopped clip remains the current one, so its name is still stored below.
    robot.model->AnimationManager()->GetCurrent()->Stop();
    TModelDef* def = robot.def;
    robot.model->StoreToDefinition(def);
    TValue value;
    ASSERT_TRUE(def->Properties().TryGetValue("CurrentAnimation", value));
    EXPECT_EQ(value.AsString(), "walk");
    EXPECT_TRUE(def->Properties().TryGetValue("AnimationManager", value));

    // The definition already serves the robot's model. The flag is set before a second model loads
    // the same definition and taken back after that model is gone.
    def->SetIsStandalone(true);
    Owned<TTavolinModel> again(Fw::Create<TTavolinModel>(nullptr));
    again->LoadFromDefinition(def);
    TTavolinAnimation* current = again->AnimationManager()->GetCurrent();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->Id(), "walk");
    // Loading a stored current clip also starts it, although it was stopped when the model was
    // stored. It is therefore stopped again before the model is released.
    EXPECT_TRUE(current->IsRunning());
    current->Stop();
    again.reset();
    def->SetIsStandalone(false);
}

// ---------------------------------------------------------------------------
// Skinning on the processor

namespace {

// A strip of six vertices at (i, 1, 0) skinned to a two-bone skeleton: hip
// (the root, at the origin) and knee (one unit along X from the hip).
// Vertex 0 follows the hip, 1 the knee, 2 both by half, 3 the knee by half
// only, 4 no joint, 5 both with weight 1 each.
struct TwoBones {
    TModelDef* def = new TModelDef(nullptr, nullptr);
    TMeshDef* mesh;
    TArmatureDef* armature;
    TJointDef* hip;
    TJointDef* knee;
    TControllerDef* ctrl;
    Owned<TTavolinModel> model;

    // Builds the definition only. Loading is left to Load, so that a test can first add clips to
    // def; AIndex is the index given to the controller.
    explicit TwoBones(int AIndex = 0) {
        def->SetId("Legs");
        mesh = new TMeshDef(def);
        mesh->SetId("skin");
        std::vector<TVertexData> verts(6);
        for (int i = 0; i < 6; ++i) {
            // The strip lies at Y = 1, off the line between the two joints, so a turn about Z
            // moves even the vertex that sits above the joint itself.
            verts[i].Position = {float(i), 1, 0};
            verts[i].Normal = {0, 0, 1};
        }
        mesh->AddVertices(verts, 0, 6);
        mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}, 0, 6, 0);
        def->AddChild(mesh);
        armature = new TArmatureDef(def);
        def->AddArmature(armature);
        hip = new TJointDef(armature);
        hip->SetId("hip");
        armature->SetRoot(hip);
        knee = new TJointDef(armature);
        knee->SetId("knee");
        knee->SetParent(hip);
        // The knee's bind position relative to the hip. The clips start from the same matrix and
        // the expected offsets use its inverse, so a change here has to be repeated in those
        // places.
        knee->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
        hip->AddJoint(knee);
        ctrl = new TControllerDef(mesh);
        ctrl->SetId("ctrl");
        auto* skin = new TSkinDef(ctrl);
        skin->SetId("skinning");
        ctrl->SetSkin(skin);
        def->AddController(ctrl);
        ctrl->SetIndex(AIndex);
        armature->AddController(ctrl);
        skin->Skeletons().Add(new TJointRefDef(hip, ctrl, true));
        TJointRefDef* rh = skin->LinkJoint(hip, nullptr);
        TJointRefDef* rk = skin->LinkJoint(knee, nullptr);
        // Indices and weights run in parallel: the hip has vertex 0 with 1, vertex 2 with 0.5 and
        // vertex 5 with 1. Both lists need the same length, and a vertex may appear under several
        // joints.
        rh->Indices = {0, 2, 5};
        rh->Weights = {1.0f, 0.5f, 1.0f};
        rk->Indices = {1, 2, 3, 5};
        rk->Weights = {1.0f, 0.5f, 0.5f, 1.0f};
        model.reset(Fw::Create<TTavolinModel>(nullptr));
    }
    void Load() { model->LoadFromDefinition(def); }
    TTavolinArmature* Armature() { return dynamic_cast<TTavolinArmature*>(model->GetFirstArmature()); }
    // Searches by id on each call, so after the joint is freed the answer is null and not an old
    // pointer.
    TTavolinJoint* Joint(const char* AId) { return dynamic_cast<TTavolinJoint*>(model->FindControlByDeepSearch(AId)); }
    TTavolinMesh* Skin() { return dynamic_cast<TTavolinMesh*>(model->FindControlByDeepSearch("skin")); }
    // Reads the vertex buffer of the built mesh, not that of the definition. After AnimateSkin it
    // holds the skinned position.
    TPoint3D Vertex(int i) { return Skin()->MeshData()->VertexBuffer().Vertices(i); }
};

void ExpectPoint(const TPoint3D& AGot, const TPoint3D& AWant) {
    EXPECT_NEAR(AGot.X, AWant.X, 1e-4);
    EXPECT_NEAR(AGot.Y, AWant.Y, 1e-4);
    EXPECT_NEAR(AGot.Z, AWant.Z, 1e-4);
}

// A running clip that bends the knee: its local matrix goes from the bind
// pose to APose over one second.
void BendClip(TwoBones& ABones, const TMatrix3D& APose) {
    // Has to run before Load, as the model creates its clips from the definition at that point.
    auto* anim = new TAnimationDef(ABones.def);
    anim->SetId("bend");
    auto* stage = new TAnimationStageDef(anim);
    stage->SetId("bend_knee");
    stage->SetReference(ABones.knee);
    auto* inter = new TTransformationInterpolatorDef(stage);
    inter->SetId("bend_matrix");
    inter->SetDuration(1.0f);
    inter->SetLoop(false);
    // The first key repeats the knee's bind matrix, so the clip at time 0 shows the bind pose and
    // the bend grows from there.
    inter->AddKey(0, TMatrix3D::CreateTranslation({1, 0, 0}), Fw::TInterpolationType::Linear);
    inter->AddKey(1, APose, Fw::TInterpolationType::Linear);
    stage->AddInterpolator(inter);
    anim->AddStage(stage);
    ABones.def->AddAnimation(anim);
}

}  // namespace

TEST(Skinning, BindPoseKeepsEveryVertexInPlace) {
    TwoBones bones;
    bones.Load();
    TTavolinArmature* armature = bones.Armature();
    ASSERT_NE(armature, nullptr);
    ASSERT_EQ(armature->Skeletons().size(), 1u);
    ASSERT_EQ(armature->Meshes().size(), 1u);
    ASSERT_NE(bones.Joint("knee"), nullptr);
    EXPECT_EQ(armature->FindJoint(bones.knee), bones.Joint("knee"));
    EXPECT_TRUE(bones.Joint("hip")->IsSkeletonRoot());
    EXPECT_TRUE(bones.Joint("knee")->Skinned());
    // Both joints stand in their bind positions, so each offset is the identity. Any vertex that
    // moves here reveals a wrong bind matrix or a wrong sum of weights.
    armature->AnimateSkin(nullptr);
    // Weight 0.5 on one joint, and weights summing to 2, leave the vertex
    // where it is in the bind pose.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        ExpectPoint(bones.Vertex(i), {float(i), 1, 0});
    }
}

TEST(Skinning, PosedByAClipFollowsTheJointMatrices) {
    TwoBones bones;
    // Points are multiplied from the left, so the leftmost matrix acts first: the knee turns about
    // its own origin and is then moved one unit away from the hip.
    const TMatrix3D bent = TMatrix3D::CreateRotationZ(static_cast<float>(std::numbers::pi / 2)) *
                           TMatrix3D::CreateTranslation({1, 0, 0});
    BendClip(bones, bent);
    bones.Load();
    TTavolinAnimation* clip = bones.model->AnimationManager()->PlayAnimation("bend");
    ASSERT_NE(clip, nullptr);
    ASSERT_EQ(clip->Skeleton()->Interpolators().size(), 1u);
    // The hip moves up by 2 directly; the clip bends the knee at its end.
    TTavolinJoint* hip = bones.Joint("hip");
    hip->SetLocalTransformMatrix(TMatrix3D::CreateTranslation({0, 2, 0}));
    // Time 1 is the end of the clip, so the knee's matrix is that of the last key. The skin is
    // computed afterwards, since AnimateSkin reads the joints as they stand.
    clip->Skeleton()->FTime = 1.0f;
    clip->Skeleton()->ProcessAnimation();
    bones.Armature()->AnimateSkin(nullptr);

    // Offsets computed here: inverse world bind x world pose.
    const TMatrix3D oh = TMatrix3D::CreateTranslation({0, 2, 0});
    // Reading from the left, the inverse bind moves the vertex into the knee's space, then the
    // bend acts, then the hip's lift by 2. Vertex 1 at (1, 1, 0) thus starts from (0, 1, 0)
    // relative to the knee.
    const TMatrix3D ok = TMatrix3D::CreateTranslation({-1, 0, 0}) * bent * TMatrix3D::CreateTranslation({0, 2, 0});
    const auto p = [](int i) { return TPoint3D{float(i), 1, 0}; };
    ExpectPoint(bones.Vertex(0), p(0) * oh);
    ExpectPoint(bones.Vertex(1), p(1) * ok);
    ExpectPoint(bones.Vertex(2), (p(2) * oh) * 0.5f + (p(2) * ok) * 0.5f);
    // The knee has only half the weight and no other joint takes the rest, so the remaining half
    // stays with the unskinned position.
    ExpectPoint(bones.Vertex(3), p(3) * 0.5f + (p(3) * ok) * 0.5f);
    ExpectPoint(bones.Vertex(4), p(4));

    // With the clip's transform, a vertex without joints is transformed too.
    clip->SetUseTransform(true);
    clip->SetTransformMatrix(TMatrix3D::CreateScaling({2, 2, 2}));
    bones.Armature()->AnimateSkin(nullptr);
    ExpectPoint(bones.Vertex(4), p(4) * 2.0f);
    // The clip's transform acts after the skinning: vertex 0 goes from (0, 1, 0) to (0, 3, 0) and
    // then to (0, 6, 0). Scaling first would give (0, 4, 0).
    ExpectPoint(bones.Vertex(0), (p(0) * oh) * 2.0f);

    // A stopped clip that is not baked freezes the meshes.
    clip->Stop();
    hip->SetLocalTransformMatrix(TMatrix3D::Identity());
    bones.Armature()->AnimateSkin(nullptr);
    // The vertex keeps the doubled position from the last running frame and does not return to (4,
    // 1, 0).
    ExpectPoint(bones.Vertex(4), p(4) * 2.0f);
}

// A joint freed while its clip plays, or before a frame skins again, leaves
// every later frame skinned: the vertices weighted to it keep the pose it
// had last (the bind pose when it never moved, or when it is deleted
// outright and told of with its own parts gone), the others follow theirs.
TEST(Skinning, AJointThatWentLeavesItsVerticesInTheirLastPose) {
    const TMatrix3D bent = TMatrix3D::CreateRotationZ(static_cast<float>(std::numbers::pi / 2)) *
                           TMatrix3D::CreateTranslation({1, 0, 0});
    const TMatrix3D up2 = TMatrix3D::CreateTranslation({0, 2, 0});
    const TMatrix3D up3 = TMatrix3D::CreateTranslation({0, 3, 0});
    // The knee's offset with the knee bent and the hip two up.
    const TMatrix3D kneeBent = TMatrix3D::CreateTranslation({-1, 0, 0}) * bent * up2;
    const TMatrix3D none = TMatrix3D::Identity();
    using TGo = std::function<void(TwoBones&, TTavolinAnimation*)>;
    // One way of losing a joint, together with the offsets that the hip's and the knee's vertices
    // must follow afterwards. An identity offset means that the vertices stand in the bind pose.
    struct TCase {
        const char* Name;
        bool SkinnedBefore;  // a frame skinned the bent pose before
        TGo Go;
        TMatrix3D Hip, Knee;  // the offsets the vertices follow afterwards
    };
    const TCase cases[] = {
        {"knee freed while the clip plays, the hip moving on", true,
         [&](TwoBones& B, TTavolinAnimation*) {
             B.Joint("knee")->Free();
             // The hip goes on to 3 while the knee's last offset was computed with the hip at 2.
             // The knee's vertices must keep the old lift and not follow the hip any more.
             B.Joint("hip")->SetLocalTransformMatrix(up3);
         },
         up3, kneeBent},
        {"knee freed while the clip is stopped, then played again", true,
         [](TwoBones& B, TTavolinAnimation* AClip) {
             AClip->Stop();
             B.Joint("knee")->Free();
             // The clip has lost its only target but must still play. An assertion that fails in
             // here leaves just the lambda, so the caller checks the running state again.
             ASSERT_EQ(B.model->AnimationManager()->PlayAnimation("bend"), AClip);
         },
         up2, kneeBent},
        {"knee freed before any frame skinned", false,
         [](TwoBones& B, TTavolinAnimation*) { B.Joint("knee")->Free(); }, up2, none},
        {"hip freed, the knee with it", true, [](TwoBones& B, TTavolinAnimation*) { B.Joint("hip")->Free(); },
         up2, kneeBent},
        {"knee deleted outright", true, [](TwoBones& B, TTavolinAnimation*) { delete B.Joint("knee"); }, up2, none},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TwoBones bones;
        BendClip(bones, bent);
        bones.Load();
        TTavolinAnimation* clip = bones.model->AnimationManager()->PlayAnimation("bend");
        ASSERT_NE(clip, nullptr);
        bones.Joint("hip")->SetLocalTransformMatrix(up2);
        const auto pose = [&] {
            // The clip is put at its end before each frame, so the knee, while it exists, is fully
            // bent and the expected offsets hold.
            clip->Skeleton()->FTime = 1.0f;
            clip->Skeleton()->ProcessAnimation();
        };
        if (c.SkinnedBefore) {
            pose();
            bones.Armature()->AnimateSkin(nullptr);
        }
        c.Go(bones, clip);
        ASSERT_TRUE(clip->IsRunning());
        // Two frames are skinned, because a lost joint must be handled not only in the frame that
        // notices it but also in the following one.
        for (int frame = 0; frame < 2; ++frame) {
            pose();
            ASSERT_NO_THROW(bones.Armature()->AnimateSkin(nullptr));
        }
        const auto p = [](int i) { return TPoint3D{float(i), 1, 0}; };
        ExpectPoint(bones.Vertex(0), p(0) * c.Hip);
        ExpectPoint(bones.Vertex(1), p(1) * c.Knee);
        ExpectPoint(bones.Vertex(2), (p(2) * c.Hip) * 0.5f + (p(2) * c.Knee) * 0.5f);
        // The half without a joint keeps the original position as before, and only the knee's half
        // uses the kept offset.
        ExpectPoint(bones.Vertex(3), p(3) * 0.5f + (p(3) * c.Knee) * 0.5f);
        ExpectPoint(bones.Vertex(4), p(4));
        // The armature lists no joint that went.
        EXPECT_EQ(bones.Armature()->FindJoint(bones.knee), bones.Joint("knee"));
    }
}

TEST(Skinning, ControllerIndexLimit) {
    {
        // Index 15 is the sixteenth controller and the last one permitted; 16 in the second part
        // is the first one refused.
        TwoBones bones(15);
        bones.Load();
        ASSERT_NE(bones.Armature(), nullptr);
        // The bind matrix is stored per controller, and its shift of 1 shows that the entry for
        // index 15 was filled.
        EXPECT_EQ(bones.Joint("knee")->GetLocalBindTransform(bones.ctrl).m41, 1.0f);
    }
    TwoBones bones(16);
    try {
        // The index is accepted while the definition is built. The error arises only on loading,
        // when the joints receive their bind matrices.
        bones.Load();
        ADD_FAILURE() << "no error";
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "invalid controller index to set LocalBindTransform in HAnim joint - max. 16 controllers allowed");
    }
}

TEST(Skinning, EmptyArmatureLogsAndReadsWhite) {
    auto* def = new TModelDef(nullptr, nullptr);
    def->SetId("Empty");
    auto* armature = new TArmatureDef(def);
    armature->SetId("bare");
    def->AddArmature(armature);
    Owned<TTavolinModel> model(Fw::Create<TTavolinModel>(nullptr));
    // The capture has to start before loading, since the message is written during that call.
    Fw::Log::TCapture log;
    model->LoadFromDefinition(def);
    EXPECT_TRUE(log.Contains("armature definition `bare` without controller or root joint"));
    auto* built = dynamic_cast<TTavolinArmature*>(model->GetFirstArmature());
    // An armature without controller and root is logged but still built, so the model has an
    // object to ask for colour and visibility.
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->JointsRenderColor(), 0xFFFFFFFFu);
    EXPECT_FALSE(model->ShowJoints());
}

// ---------------------------------------------------------------------------
// Baking

namespace {

// Frames as mesh buffer objects that never reach the GPU: compressed copies
// are kept in the frame itself.
const TAnimationFrameOps FakeFrameOps = {
    [](TMeshBufferObject* AStatic) { return new TMeshBufferObject(AStatic); },
    [](TMeshBufferObject*, std::uint8_t, const Fw::TVertexBuffer*) {},
    [](TMeshBufferObject* AFrame, std::uint8_t AComponent, Fw::TMemoryStream* AStream) {
        // The raw stream pointer is taken over here and wrapped at once, so the frame owns the
        // compressed copy and the caller must not free it.
        AFrame->SetCompressed(static_cast<TMeshBufferComponent>(AComponent), std::unique_ptr<Fw::TMemoryStream>(AStream));
    },
    [](TMeshBufferObject* AFrame) { delete AFrame; },
};

class TFakeFrames {
public:
    // Setting the new operations returns the previous ones, which the destructor puts back. The
    // replacement thus ends with the scope, even when a test leaves early.
    TFakeFrames() : FPrevious(SetAnimationFrameOps(&FakeFrameOps)) {}
    ~TFakeFrames() { SetAnimationFrameOps(FPrevious); }

private:
    const TAnimationFrameOps* FPrevious;
};

// Positions are the part that baking insists on: flags without VertexPosition are refused, as a
// later test checks.
const TAnimationCachingFlags BakeFlags{TAnimationCachingFlag::VertexPosition, TAnimationCachingFlag::Compressed};

// The bent knee's local matrix at the normalised time t: every element
// blended between the bind pose and APose.
TMatrix3D KneeAt(const TMatrix3D& APose, float t) {
    // The elements are blended one by one, so the middle of the bend is no pure rotation: m11 goes
    // from 1 to 0 and is 0.5 halfway, where a true turn of 45 degrees would have about 0.707.
    const TMatrix3D a = TMatrix3D::CreateTranslation({1, 0, 0});
    TMatrix3D r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) r.m[i][j] = a.m[i][j] + (APose.m[i][j] - a.m[i][j]) * t;
    return r;
}

// The six skinned positions of TwoBones with the hip in place and the knee
// at AKnee.
std::vector<TPoint3D> SkinnedStrip(const TMatrix3D& AKnee) {
    const TMatrix3D ok = TMatrix3D::CreateTranslation({-1, 0, 0}) * AKnee;
    const auto p = [](int i) { return TPoint3D{float(i), 1, 0}; };
    // Vertex 5 has weight 1 on both joints. Counting what each joint adds to the original position
    // p, the resting hip adds nothing and the knee adds p * ok - p, which leaves p * ok.
    return {p(0), p(1) * ok, p(2) * 0.5f + (p(2) * ok) * 0.5f, p(3) * 0.5f + (p(3) * ok) * 0.5f, p(4), p(5) * ok};
}

const TMatrix3D Bent = TMatrix3D::CreateRotationZ(static_cast<float>(std::numbers::pi / 2)) *
                       TMatrix3D::CreateTranslation({1, 0, 0});

}  // namespace

TEST(Baking, StoresCompressedPositionsOfEveryFrame) {
    TFakeFrames fake;
    TwoBones bones;
    BendClip(bones, Bent);
    bones.Load();
    TAnimationDef* anim = bones.def->Animations()->Items(0);
    Fw::TAnimation* probe = Fw::Create<Fw::TFloatAnimation>(nullptr);  // makes sure a timer exists
    probe->Start();
    // The timer is switched on beforehand, so that finding it enabled after the bake says
    // something about what baking leaves behind.
    Fw::TAnimation::AnimationTimer()->SetEnabled(true);

    std::vector<std::string> events;
    Owned<TAnimationCaching> caching(Fw::Create<TAnimationCaching>(bones.def, BakeFlags, bones.model.get()));
    // The callbacks only record what happens. A question mark in the list would stand for an event
    // that came with the wrong state.
    caching->OnBeginAnimation = [&](TAnimationDef*, Fw::TObject*, TAnimationCachingState s) {
        events.push_back(s == TAnimationCachingState::Started ? "begin" : "?");
    };
    caching->OnEndAnimation = [&](TAnimationDef*, Fw::TObject*, TAnimationCachingState s) {
        events.push_back(s == TAnimationCachingState::Finished ? "end" : "?");
    };
    caching->OnBeginFrame = [&](TAnimationDef*, Fw::TObject*, int i, int n) {
        events.push_back("frame " + std::to_string(i) + "/" + std::to_string(n));
    };
    caching->OnCached = [&](TAnimationDef*, Fw::TObject*, int i, TAnimationBuffer*) {
        events.push_back("cached " + std::to_string(i));
    };
    caching->OnEndFrame = [&](TAnimationDef*, Fw::TObject*, int i, int) {
        events.push_back("done " + std::to_string(i));
    };
    // The whole bake runs inside this call, so the events and frames can be checked right after
    // it.
    anim->Cache(caching.get());

    EXPECT_EQ(anim->FrameCount(), 60);
    // 60 frames have 59 gaps, so one second is divided by 59 and not by 60.
    EXPECT_NEAR(caching->FrameTime(), 1.0 / 59, 1e-9);
    EXPECT_EQ(anim->BufferingState(), TAnimationBufferingState::Ready);
    // One begin, one end and three events for each of the 60 frames make 182.
    ASSERT_EQ(events.size(), 2u + 60u * 3u);
    EXPECT_EQ(events.front(), "begin");
    EXPECT_EQ(events[1], "frame 0/60");
    EXPECT_EQ(events[2], "cached 0");
    EXPECT_EQ(events[3], "done 0");
    EXPECT_EQ(events[events.size() - 2], "done 59");
    EXPECT_EQ(events.back(), "end");
    TTavolinAnimation* clip = bones.model->AnimationManager()->GetAnimation("bend");
    EXPECT_FALSE(clip->IsRunning());
    EXPECT_TRUE(Fw::TAnimation::AnimationTimer()->Enabled());

    TAnimationBuffer* buffer = nullptr;
    // The buffers are looked up by mesh definition, not by the mesh node built from it.
    ASSERT_TRUE(anim->Buffers()->TryGetValue(bones.mesh, buffer));
    ASSERT_EQ(buffer->Frames().size(), 60u);
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        Fw::TMemoryStream* z = buffer->Frames()[i]->GetCompressed(TMeshBufferComponent::Vertex);
        ASSERT_NE(z, nullptr);
        ASSERT_GE(z->Size(), 2);
        const auto* bytes = static_cast<const std::uint8_t*>(z->Memory());
        EXPECT_EQ(bytes[0], 0x78);
        EXPECT_EQ(bytes[1], 0xDA);
        // Decompression reads from the current position, so the stream has to be set back to its
        // start first.
        z->SetPosition(0);
        auto raw = TAnimationFrameCompression::Decompress(*z);
        // Six vertices of three 4-byte floats each: only positions are stored, without normals or
        // other parts of the vertex.
        ASSERT_EQ(raw->Size(), 6 * 12);
        std::vector<TPoint3D> points(6);
        std::memcpy(points.data(), raw->Memory(), 6 * sizeof(TPoint3D));
        // Frame i holds the pose one step further on: frame 0 stands at 1/59 and frame 58 at 59/59
        // = 1. Frame 59 would pass the end and is held at 1, so the last two frames are equal.
        const std::vector<TPoint3D> want = SkinnedStrip(KneeAt(Bent, std::min((i + 1) / 59.0f, 1.0f)));
        for (int v = 0; v < 6; ++v) {
            EXPECT_NEAR(points[v].X, want[v].X, 1e-3) << "vertex " << v;
            EXPECT_NEAR(points[v].Y, want[v].Y, 1e-3) << "vertex " << v;
        }
    }

    // The baked clip draws stored frames and the armature skins no more.
    ASSERT_EQ(bones.model->AnimationManager()->PlayAnimation("bend"), clip);
    const TPoint3D before = bones.Vertex(1);
    // Lifting the hip by 5 would move vertex 1 if the armature still skinned. The vertex must stay
    // as it was, because the clip now draws from its baked frames.
    bones.Joint("hip")->SetLocalTransformMatrix(TMatrix3D::CreateTranslation({0, 5, 0}));
    bones.Armature()->AnimateSkin(nullptr);
    EXPECT_EQ(bones.Vertex(1), before);
    // The frame is the time multiplied by the count of 60: 0.2 gives 12 and 0.5 gives 30, while
    // 0.125 gives 7.5 and leads to frame 8.
    for (auto [t, frame] : {std::pair{0.125f, 8}, std::pair{0.5f, 30}, std::pair{0.2f, 12}}) {
        clip->Skeleton()->FTime = t;
        clip->Skeleton()->ProcessAnimation();
        EXPECT_EQ(clip->GetCurrentCachedFrame(bones.mesh), buffer->Frames()[frame]) << t;
    }
    clip->SetFixedCacheFrame(3);
    // The time still stands at 0.2, which would select frame 12. A fixed frame takes precedence
    // over it.
    EXPECT_EQ(clip->GetCurrentCachedFrame(bones.mesh), buffer->Frames()[3]);
    clip->Stop();
    probe->Free();
}

TEST(Baking, AFailingFrameStillFinishes) {
    TFakeFrames fake;
    TwoBones bones;
    BendClip(bones, Bent);
    bones.Load();
    TAnimationDef* anim = bones.def->Animations()->Items(0);
    Owned<TAnimationCaching> caching(Fw::Create<TAnimationCaching>(bones.def, BakeFlags, bones.model.get()));
    int ended = 0;
    std::vector<int> done;
    caching->OnBeginFrame = [&](TAnimationDef*, Fw::TObject*, int i, int) {
        // Frames 0 to 2 go through normally, and the fourth one fails before anything of it is
        // stored.
        if (i == 3) throw Fw::Exception("frame 3 broke");
    };
    caching->OnEndFrame = [&](TAnimationDef*, Fw::TObject*, int i, int) { done.push_back(i); };
    caching->OnEndAnimation = [&](TAnimationDef*, Fw::TObject*, TAnimationCachingState) { ++ended; };
    Fw::TAnimation* probe = Fw::Create<Fw::TFloatAnimation>(nullptr);
    probe->Start();
    Fw::TAnimation::AnimationTimer()->SetEnabled(true);
    try {
        anim->Cache(caching.get());
        ADD_FAILURE() << "no error";
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "frame 3 broke");
    }
    // Frame 3 is in the list although its start failed, so the end of a frame is reported even on
    // an error. Code that pairs the two events can rely on that.
    EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3}));
    // The end of the whole animation, by contrast, is not reported when a frame fails. Only the
    // exception tells the caller.
    EXPECT_EQ(ended, 0);
    // The clean-up still happens: the state leaves the buffering phase, the clip is stopped and
    // the timer runs again.
    EXPECT_EQ(anim->BufferingState(), TAnimationBufferingState::Ready);
    EXPECT_FALSE(bones.model->AnimationManager()->GetAnimation("bend")->IsRunning());
    EXPECT_TRUE(Fw::TAnimation::AnimationTimer()->Enabled());
    probe->Free();
}

TEST(Baking, RefusedSetups) {
    TwoBones bones;
    BendClip(bones, Bent);
    bones.Load();
    // Runs the procedure and returns the text of its error, or a marker if there was none, so each
    // refusal can be checked in a single comparison.
    const auto message = [](const std::function<void()>& AProc) {
        try {
            AProc();
        } catch (const Fw::Exception& e) {
            return e.Message();
        }
        return std::string("<no error>");
    };
    // The refusal comes from creating the component, before any baking is started.
    EXPECT_EQ(message([&] {
                  Owned<TAnimationCaching> c(Fw::Create<TAnimationCaching>(
                      bones.def, TAnimationCachingFlags{TAnimationCachingFlag::Compressed}, bones.model.get()));
              }),
              "failed to cache model animations - caching flags without VertexPosition");
    // The mesh node is a valid component but not a model, and it is refused by type.
    EXPECT_EQ(message([&] {
                  Owned<TAnimationCaching> c(
                      Fw::Create<TAnimationCaching>(bones.def, BakeFlags, bones.Skin()));
              }),
              "failed to cache model animations - model not a valid TTavolinModel");
    // A frame count of 1 bakes with a frame time of 0.
    TFakeFrames fake;
    TAnimationDef* anim = bones.def->Animations()->Items(0);
    // 0.01 seconds at 60 frames make 0.6, which gives one frame. The frame time divides by the
    // count less one, here 0, so this case needs the fixed answer of 0.
    static_cast<TCustomInterpolatorDef*>(anim->Stages()->Items(0)->Interpolators().Items(0))->SetDuration(0.01f);
    Owned<TAnimationCaching> caching(Fw::Create<TAnimationCaching>(bones.def, BakeFlags, bones.model.get()));
    anim->Cache(caching.get());
    EXPECT_EQ(anim->FrameCount(), 1);
    EXPECT_EQ(caching->FrameTime(), 0.0);
    EXPECT_EQ(anim->BufferingState(), TAnimationBufferingState::Ready);
    // A temporary model is built and freed with the component; the
    // definition stays with its owner.
    Owned<TAnimationCaching> temp(Fw::Create<TAnimationCaching>(bones.def, BakeFlags, nullptr));
    EXPECT_TRUE(temp->IsModelTemp());
    ASSERT_NE(temp->Model(), nullptr);
    temp.reset();
    EXPECT_EQ(bones.def->Id(), "Legs");
}

TEST(FrameCompression, SourceStreamsAndRoundTrip) {
    using Fw::TVertexFormat;
    struct Case {
        const char* name;
        Fw::TVertexFormats layout;
        int count;
        int component;
        std::int64_t want;
    };
    // The sizes are bytes per vertex times count: a texture pair has 8 bytes, so 10 make 80, and a
    // position has 12, so 100 make 1200. A buffer whose whole vertex has 8 bytes is copied as it
    // is, even if it holds another texture set. The components 16 and 17 name no single vertex
    // part and give an empty stream.
    const Case cases[] = {
        {"texture set 1 of a full vertex", {TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                                            TVertexFormat::TexCoord1}, 10, static_cast<int>(TVertexFormat::TexCoord1), 80},
        {"an 8-byte buffer is taken whole", {TVertexFormat::TexCoord0}, 10, static_cast<int>(TVertexFormat::TexCoord1),
         80},
        {"100 positions", {TVertexFormat::Vertex}, 100, static_cast<int>(TVertexFormat::Vertex), 1200},
        {"All", {TVertexFormat::Vertex}, 100, 16, 0},
        {"Indices", {TVertexFormat::Vertex}, 100, 17, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fw::TVertexBuffer buffer(c.layout, c.count);
        // The buffer is filled only if its layout has positions, as the texture-only case has no
        // room for them.
        if (c.layout.Contains(TVertexFormat::Vertex))
            for (int i = 0; i < c.count; ++i) buffer.SetVertices(i, {float(i), 2.0f * i, -1.0f});
        auto stream = TAnimationFrameCompression::GetSourceStream(c.component, buffer);
        EXPECT_EQ(stream->Size(), c.want);
        // The stream comes back at its start, so a caller can read it without rewinding.
        EXPECT_EQ(stream->Position(), 0);
    }
    Fw::TVertexBuffer positions(Fw::TVertexFormats{TVertexFormat::Vertex}, 100);
    for (int i = 0; i < 100; ++i) positions.SetVertices(i, {float(i), 1, 2});
    auto z = TAnimationFrameCompression::Compress(static_cast<int>(TVertexFormat::Vertex), positions);
    const auto* head = static_cast<const std::uint8_t*>(z->Memory());
    EXPECT_EQ(head[0], 0x78);
    EXPECT_EQ(head[1], 0xDA);
    z->SetPosition(0);
    auto back = TAnimationFrameCompression::Decompress(*z);
    ASSERT_EQ(back->Size(), 1200);
    // The layout holds nothing but positions, so the unpacked bytes must equal the whole buffer.
    // This shows that the compression loses nothing.
    EXPECT_EQ(std::memcmp(back->Memory(), positions.Buffer(), 1200), 0);
    EXPECT_EQ(back->Position(), 0);

    const char text[] = "raw bytes";
    auto copy = TAnimationFrameCompression::GetSourceStream(text, sizeof text);
    // The size counts the closing zero of the literal as well, which makes 10 bytes for nine
    // characters.
    EXPECT_EQ(copy->Size(), static_cast<std::int64_t>(sizeof text));
    Fw::TMemoryStream appended;
    TAnimationFrameCompression::SetSourceStream(text, 3, appended);
    EXPECT_EQ(appended.Size(), 3);
    EXPECT_EQ(appended.Position(), 0);

    // Corrupt data raises.
    Fw::TMemoryStream corrupt;
    // The first two bytes match those of a valid stream, so it is the data behind them that has to
    // be rejected.
    const std::uint8_t junk[] = {0x78, 0xDA, 0xFF, 0xFF, 0x00, 0x12, 0x34};
    corrupt.WriteBuffer(junk, sizeof junk);
    corrupt.SetPosition(0);
    EXPECT_THROW(TAnimationFrameCompression::Decompress(corrupt), Fw::Exception);
}

TEST(AnimationClip, DuplicatedModelAnimatesItsOwnNodes) {
    Robot robot({{"wave", 1.0f}});
    Owned<TTavolinModel> copy(dynamic_cast<TTavolinModel*>(robot.model->Duplicate(nullptr, false)));
    ASSERT_NE(copy, nullptr);
    TTavolinAnimationManager* manager = copy->AnimationManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_NE(manager, robot.model->AnimationManager());
    TTavolinAnimation* wave = manager->GetAnimation("wave");
    ASSERT_NE(wave, nullptr);
    EXPECT_NE(wave, robot.model->AnimationManager()->GetAnimation("wave"));
    // The copied clip must belong to the copied manager. A link back to the original would make
    // the two models control each other.
    EXPECT_EQ(wave->Manager(), manager);
    EXPECT_EQ(wave->Skeleton()->Parent(), copy.get());
    ASSERT_EQ(wave->Skeleton()->Interpolators().size(), 1u);
    TPropertyKeyAnimation* inter = wave->Skeleton()->Interpolators()[0];
    auto* arm = dynamic_cast<TTavolinControl*>(copy->FindControlByDeepSearch("arm"));
    ASSERT_NE(arm, nullptr);
    EXPECT_NE(arm, robot.Arm());
    // Duplication has to bind the interpolator anew. With the old target kept, playing the copy
    // would move the original arm.
    EXPECT_EQ(inter->Parent(), arm);
    EXPECT_EQ(inter->Elements(), std::vector<Fw::TComponent*>{arm});
    // Playing the copy moves the copy's node only.
    wave->Skeleton()->FTime = 0.5f;
    wave->Skeleton()->ProcessAnimation();
    EXPECT_NEAR(arm->Position()->Point().X, 5.0f, 1e-4);
    EXPECT_EQ(robot.Arm()->Position()->Point().X, 0.0f);
}

TEST(AnimationClip, SourceRefusalsAreLogged) {
    Fw::Log::TCapture log;
    Owned<TTavolinAnimation> loose(Fw::Create<TTavolinAnimation>(nullptr));
    // This clip has no owner, so there is no model to load into. The attempt ends with a warning
    // and not with an exception.
    loose->SetSource("walk.tvx");
    EXPECT_TRUE(log.Contains("<WARNING> Owner of TTavolinAnimation \"walk.tvx\" not a TTavolinModel"));

    Robot robot({{"wave", 1.0f}});
    TTavolinAnimation* wave = robot.model->AnimationManager()->GetAnimation("wave");
    // A clip that is already loaded keeps its contents; its source cannot be exchanged afterwards.
    wave->SetSource("other");
    EXPECT_TRUE(log.Contains("<WARNING> Existing TTavolinAnimation \"wave\" cannot be replaced with \"other\""));

    TTavolinAnimation* fresh = TTavolinAnimation::CreateEx(robot.model->AnimationManager());
    fresh->SetParent(robot.model.get());
    // This clip is still empty, but the id is taken by another one in the same manager, so it is
    // refused before any file is touched.
    fresh->SetSource("wave");
    EXPECT_TRUE(log.Contains("<WARNING> Animation \"wave\" already exists in TTavolinModel"));
    // A file that cannot be read is logged, and the clip stays registered.
    robot.def->SetFilename("/nonexistent/folder/robot.tvx");
    // A bare file name is looked up in the folder of the model's own file, which is why the
    // message shows /nonexistent/folder in front of it.
    fresh->SetSource("missing.tvx");
    EXPECT_TRUE(log.Contains(
        "<ERROR> failed to auto-load TTavolinAnimation \"missing.tvx\" from \"/nonexistent/folder/missing.tvx\""));
    EXPECT_EQ(robot.model->AnimationManager()->GetAnimation("missing.tvx"), fresh);
    // The clip is registered but has no definition, so code that fetches clips by id has to expect
    // this state after a failed load.
    EXPECT_EQ(fresh->Def(), nullptr);
}

namespace {

// Reads a clip file of the form "<id>": a one-second clip bending the knee of
// the model's TwoBones skeleton, added to the model's definition.
class TClipLoader : public TTavolinLoader {
public:
    std::vector<std::string> Files;
    // The tests build their model definitions by hand, so only the reading of clips is
    // implemented.
    TModelDef* LoadModelDefFromStream(Fw::TStream&, const TTavolinLoadOptions&) override { return nullptr; }
    TAnimationDef* LoadAnimationDefFromStream(TModelDef* AModel, Fw::TStream& AStream,
                                              const std::string& AFileName) override {
        Files.push_back(AFileName);
        // Takes everything from the current position to the end of the stream, so a line break or
        // closing zero in the data would become part of the id.
        std::string id(static_cast<std::size_t>(AStream.Size() - AStream.Position()), '\0');
        AStream.Read(id.data(), static_cast<std::int64_t>(id.size()));
        // The joint is looked up in the model that receives the clip; it is null if the model has
        // no definition called knee.
        auto* knee = dynamic_cast<TJointDef*>(AModel->FindDefById("knee"));
        auto* anim = new TAnimationDef(AModel);
        anim->SetId(id);
        auto* stage = new TAnimationStageDef(anim);
        stage->SetId(id + "_knee");
        stage->SetReference(knee);
        auto* inter = new TTransformationInterpolatorDef(stage);
        inter->SetId(id + "_matrix");
        inter->SetDuration(1.0f);
        inter->SetLoop(false);
        inter->AddKey(0, TMatrix3D::CreateTranslation({1, 0, 0}), Fw::TInterpolationType::Linear);
        inter->AddKey(1, Bent, Fw::TInterpolationType::Linear);
        stage->AddInterpolator(inter);
        anim->AddStage(stage);
        // The clip definition is added to the model here, before it is returned, so the caller
        // gets a definition that already has its place.
        AModel->AddAnimation(anim);
        return anim;
    }
};

class TClipLoaderScope {
public:
    // The registry receives the address of the member, so the entry must not outlive this object.
    // The destructor body removes it before the member itself is destroyed.
    TClipLoaderScope() { GetLoaderRegistry().Add(".clip", &Loader); }
    ~TClipLoaderScope() { GetLoaderRegistry().Remove(".clip"); }
    TClipLoader Loader;
};

}  // namespace

// Clips added from a file or a stream are read by the loader of the file's
// (for a stream, the model file's) extension, registered under their id,
// bound to the model's joints, and baked when asked.
TEST(AnimationClip, AddedFromAFileOrAStream) {
    TClipLoaderScope clips;
    TwoBones bones;
    // The model's file name supplies the extension for clips read from a stream, which have no
    // file of their own to go by.
    bones.def->SetFilename("legs.clip");
    bones.Load();
    const auto path = std::filesystem::temp_directory_path() / "tavolin-anim-wave.clip";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // The text goes in without a line break, as the loader takes the full contents as the id.
        std::fputs("wave", f);
        std::fclose(f);
    }
    TTavolinAnimation* wave = bones.model->AddAnimationFromFile(path.string(), {});
    // The file can go at once, because the clip has been read completely by the time the call
    // returns.
    std::filesystem::remove(path);
    ASSERT_NE(wave, nullptr);
    EXPECT_EQ(clips.Loader.Files, std::vector<std::string>{path.string()});
    EXPECT_EQ(bones.model->AnimationManager()->GetAnimation("wave"), wave);
    ASSERT_EQ(wave->Skeleton()->Interpolators().size(), 1u);
    ASSERT_EQ(bones.model->AnimationManager()->PlayAnimation("wave"), wave);
    wave->Skeleton()->FTime = 1.0f;
    wave->Skeleton()->ProcessAnimation();
    bones.Armature()->AnimateSkin(nullptr);
    // The hip is at rest, so the helper's offset, which leaves the hip out, applies. Vertex 1
    // hangs on the knee alone and shows the full bend.
    ExpectPoint(bones.Vertex(1), SkinnedStrip(Bent)[1]);
    wave->Stop();

    // From a stream, with baking.
    TFakeFrames fake;
    Fw::TMemoryStream stream;
    stream.Write("kick", 4);
    // Writing leaves the position at the end, where the loader would find nothing left to read.
    stream.SetPosition(0);
    TTavolinAnimation* kick = bones.model->AddAnimationFromStream(stream, "kick.any", BakeFlags);
    ASSERT_NE(kick, nullptr);
    // The name is passed on as given. Its own extension has no loader, so the one registered for
    // the model's file was used.
    EXPECT_EQ(clips.Loader.Files.back(), "kick.any");
    EXPECT_EQ(kick->Def()->BufferingState(), TAnimationBufferingState::Ready);
    EXPECT_EQ(kick->Def()->FrameCount(), 60);
    // The clip added earlier without flags stays unbaked; baking the new one does not spread to
    // the others.
    EXPECT_EQ(bones.def->FindAnimationById("wave")->BufferingState(), TAnimationBufferingState::None);

    // No loader for the extension.
    try {
        bones.model->AddAnimationFromFile("jump.unknownext", {});
        ADD_FAILURE() << "no error";
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "model format not supported: jump.unknownext");
    }
    // The refusal comes before anything is registered, so no empty clip is left behind under that
    // name.
    EXPECT_EQ(bones.model->AnimationManager()->GetAnimation("jump"), nullptr);
}
