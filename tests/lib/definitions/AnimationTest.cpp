// Key-frame tracks, animations and stages, stage unification.

#include <gtest/gtest.h>

#include <cmath>

#include "framework/rtl/Log.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

using namespace Tavolin;
using Fw::TInterpolationType;

namespace {

// Checks how key-frame tracks find and blend values between keys, how tracks, stages and
// animations read and write JSON, and how the separate position, rotation and scale tracks of a
// stage are merged into one matrix track. The track tests build interpolators without a stage and
// query them directly. The animation and merge tests build up from an animation, adding stages
// through NewStage and tracks through PointTrack or QuaternionTrack, and then call
// UnifyInterpolators. Everything must be attached and adjusted before that call, because merging
// replaces the source tracks in the stage.
constexpr float Eps = 1e-5f;

// Compares element by element with EXPECT rather than ASSERT, so one run reports every differing
// element with its row and column. The default tolerance is ten times wider than Eps, leaving room
// for the rounding of composed matrices.
void ExpectMatrixNear(const TMatrix3D& A, const TMatrix3D& B, float AEps = 1e-4f) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(A.m[r][c], B.m[r][c], AEps) << "element " << r << "," << c;
}

// Builds a point track and hands it to the stage. One value is enough for several times, since
// AddKeys repeats it, and the empty third list makes the keys Linear. The path decides whether a
// merge picks the track up. Use the returned pointer before a merge, which takes the source tracks
// out of the stage.
TPoint3DInterpolatorDef* PointTrack(TAnimationStageDef* AStage, const char* APath, std::vector<float> ATimes,
                                    std::vector<TPoint3D> AValues, float ADuration = 1.0f) {
    auto* t = new TPoint3DInterpolatorDef(AStage);
    t->SetPath(APath);
    t->SetDuration(ADuration);
    t->AddKeys(ATimes, AValues, {});
    AStage->AddInterpolator(t);
    return t;
}

// Works like PointTrack, but with the path fixed to the one under which a merge looks for the
// rotation. Callers use the result to alter single keys before merging.
TQuaternion3DInterpolatorDef* QuaternionTrack(TAnimationStageDef* AStage, std::vector<float> ATimes,
                                              std::vector<TQuaternion3D> AValues, float ADuration = 1.0f) {
    auto* t = new TQuaternion3DInterpolatorDef(AStage);
    t->SetPath("Quaternion");
    t->SetDuration(ADuration);
    t->AddKeys(ATimes, AValues, {});
    AStage->AddInterpolator(t);
    return t;
}

// The id is set before AddStage because that call compares it with the ids already in the
// animation and throws on a duplicate. Once added, the stage is not deleted by the tests.
TAnimationStageDef* NewStage(TAnimationDef& AAnimation, const char* AId) {
    auto* s = new TAnimationStageDef(&AAnimation);
    s->SetId(AId);
    AAnimation.AddStage(s);
    return s;
}

}  // namespace

// ---------------------------------------------------------------- tracks

TEST(InterpolatorTest, PointTrackAtAndBetweenKeys) {
    TPoint3DInterpolatorDef track(nullptr);
    track.AddKeys({0.0f, 0.5f, 1.0f}, {{0, 0, 0}, {10, 0, 0}, {30, 0, 0}}, {});
    // X is the expected value after the call. At 0.25 the pair 0 to 0.5 is half done, giving 5; at
    // 0.75 the pair 0.5 to 1 is half done, giving 20, midway between 10 and 30.
    struct Case {
        float Delta;
        bool Found;
        float X;
    };
    // At an inner key the pair ending there wins (factor 1); outside the
    // keys nothing is found and the outputs stay as they were.
    for (const Case& c : {Case{0.0f, true, 0}, Case{0.25f, true, 5}, Case{0.5f, true, 10}, Case{0.75f, true, 20},
                          Case{1.0f, true, 30}, Case{-0.1f, false, -7}, Case{1.1f, false, -7}}) {
        // These start values cannot result from a hit: the keys are Linear, not Bounce, and no x
        // value is negative. That is how the misses at -0.1 and 1.1 show that the outputs were
        // left untouched.
        float key = -1;
        auto interpolation = TInterpolationType::Bounce;
        TPoint3D value{-7, -7, -7};
        EXPECT_EQ(track.ComputeInterpolatedKey(c.Delta, key, interpolation, value), c.Found) << c.Delta;
        EXPECT_FLOAT_EQ(value.X, c.X) << c.Delta;
        if (c.Found) {
            EXPECT_FLOAT_EQ(key, c.Delta);
            EXPECT_EQ(interpolation, TInterpolationType::Linear);
        } else {
            EXPECT_EQ(interpolation, TInterpolationType::Bounce);
        }
    }
    TPoint3DInterpolatorDef::TKey* a = nullptr;
    TPoint3DInterpolatorDef::TKey* b = nullptr;
    // 0.5 belongs to two pairs, keys 0 and 1 as well as keys 1 and 2. The earlier pair must be
    // returned, which matters for the interpolation type and for anything else taken from the
    // pair.
    ASSERT_TRUE(track.FindKeys(0.5f, a, b));
    EXPECT_EQ(a, track.Keys().Items(0));
    EXPECT_EQ(b, track.Keys().Items(1));

    // Interpolation needs a pair of keys, so a track with one key finds nothing, even exactly at
    // that key's time.
    TPoint3DInterpolatorDef single(nullptr);
    single.AddKey(0.3f, {1, 2, 3}, TInterpolationType::Linear);
    float key = 0;
    TInterpolationType it{};
    TPoint3D v{};
    EXPECT_FALSE(single.ComputeInterpolatedKey(0.3f, key, it, v));
}

TEST(InterpolatorTest, QuaternionAndVectorTracksSlerpHalfway) {
    // 0 and 90 degrees about z: halfway is 45 degrees.
    const TQuaternion3D q0 = TQuaternion3D::Identity();
    const TQuaternion3D q90 = TQuaternion3D::Create({0, 0, 1}, static_cast<float>(M_PI / 2));
    TQuaternion3DInterpolatorDef quat(nullptr);
    quat.AddKeys({0.0f, 1.0f}, {q0, q90}, {});
    float key = 0;
    TInterpolationType it{};
    TQuaternion3D q{};
    ASSERT_TRUE(quat.ComputeInterpolatedKey(0.5f, key, it, q));
    // The blended rotation turns the x axis by 45 degrees (in one direction
    // or the other, the sense of the working quaternions being the matrix's).
    const TMatrix3D m = q.ToMatrix3D();
    // Points are row vectors multiplied from the left, so in a product of matrices the leftmost
    // one acts first. The same order applies to the products in the tests below.
    const TPoint3D turned = TPoint3D{1, 0, 0} * m;
    EXPECT_NEAR(turned.X, std::sqrt(0.5), 1e-5);
    EXPECT_NEAR(std::fabs(turned.Y), std::sqrt(0.5), 1e-5);
    // At the keys themselves the rotations of the keys come back.
    ASSERT_TRUE(quat.ComputeInterpolatedKey(1.0f, key, it, q));
    const TPoint3D end = TPoint3D{1, 0, 0} * q.ToMatrix3D();
    EXPECT_NEAR(end.X, 0.0, 1e-5);
    EXPECT_NEAR(std::fabs(end.Y), 1.0, 1e-5);

    TVector3DInterpolatorDef vec(nullptr);
    // The second key holds the components of the 90 degree rotation about z, sine and cosine of
    // the half angle, as a plain vector. Halfway, Z is about 0.354 and W about 0.854 with length
    // 0.924, so the ratios are 0.383 and 0.924, the sine and cosine of 22.5 degrees.
    vec.AddKeys({0.0f, 1.0f}, {{0, 0, 0, 1}, {0, 0, static_cast<float>(std::sin(M_PI / 4)), static_cast<float>(std::cos(M_PI / 4))}}, {});
    TVector3D v{};
    ASSERT_TRUE(vec.ComputeInterpolatedKey(0.5f, key, it, v));
    // The blend is not normalised; as a rotation it is the 45 degrees between
    // the keys' 0 and 90.
    const double length = std::sqrt(double(v.Z) * v.Z + double(v.W) * v.W);
    EXPECT_NEAR(v.X, 0.0, 1e-6);
    EXPECT_NEAR(v.Z / length, std::sin(M_PI / 8), 1e-5);
    EXPECT_NEAR(v.W / length, std::cos(M_PI / 8), 1e-5);
}

TEST(InterpolatorTest, RotationTracksTakeTheShorterArcAndVectorTracksDoNot) {
    float key = 0;
    TInterpolationType it{};
    // -60 and +60 degrees about z: halfway is no rotation at all, not the
    // half turn the blend of the points' cosine alone would give.
    const TMatrix3D minus60 = TMatrix3D::CreateRotationZ(static_cast<float>(-M_PI / 3));
    const TMatrix3D plus60 = TMatrix3D::CreateRotationZ(static_cast<float>(M_PI / 3));
    TQuaternion3DInterpolatorDef quat(nullptr);
    // The same two rotations go through a quaternion track and a matrix track, and both have to
    // meet at the identity. This pins the matrix track to blending its rotation along the arc as
    // well.
    quat.AddKeys({0.0f, 1.0f}, {TQuaternion3D::Create({0, 0, 1}, static_cast<float>(-M_PI / 3)),
                                TQuaternion3D::Create({0, 0, 1}, static_cast<float>(M_PI / 3))}, {});
    TQuaternion3D q{};
    ASSERT_TRUE(quat.ComputeInterpolatedKey(0.5f, key, it, q));
    ExpectMatrixNear(q.ToMatrix3D(), TMatrix3D::Identity());
    TTransformationInterpolatorDef matrix(nullptr);
    matrix.AddKeys({0.0f, 1.0f}, {minus60, plus60}, {});
    TMatrix3D m{};
    ASSERT_TRUE(matrix.ComputeInterpolatedKey(0.5f, key, it, m));
    ExpectMatrixNear(m, TMatrix3D::Identity());

    // Vector keys of unit length are still vectors: (1,0,0,0) to (-1,0,0,0)
    // blends linearly through zero instead of sticking to one key.
    TVector3DInterpolatorDef vec(nullptr);
    vec.AddKeys({0.0f, 1.0f}, {{1, 0, 0, 0}, {-1, 0, 0, 0}}, {});
    for (float t : {0.0f, 0.25f, 0.5f, 1.0f}) {
        TVector3D v{};
        ASSERT_TRUE(vec.ComputeInterpolatedKey(t, key, it, v));
        // The expected line runs from 1 down to -1: 0.5 at a quarter and 0 at the middle. A
        // spherical blend or a flipped sign for the second key would miss these values.
        EXPECT_NEAR(v.X, 1 - 2 * t, Eps) << t;
        EXPECT_EQ(v.Y, 0.0f);
        EXPECT_EQ(v.Z, 0.0f);
        EXPECT_EQ(v.W, 0.0f);
    }
}

TEST(InterpolatorTest, MatrixTrackBlendsParts) {
    // Rotation comes first and translation second, so the offset itself is not rotated. Blending
    // two equal keys must give the same matrix back at any time, which checks that taking it apart
    // and composing it again loses nothing.
    const TMatrix3D a = TMatrix3D::CreateRotationZ(0.3f) * TMatrix3D::CreateTranslation({1, 2, 3});
    TTransformationInterpolatorDef same(nullptr);
    same.AddKeys({0.0f, 1.0f}, {a, a}, {});
    float key = 0;
    TInterpolationType it{};
    TMatrix3D m{};
    for (float t : {0.0f, 0.3f, 1.0f}) {
        ASSERT_TRUE(same.ComputeInterpolatedKey(t, key, it, m));
        ExpectMatrixNear(m, a);
    }
    TTransformationInterpolatorDef moving(nullptr);
    // Halfway, the scale is (1 + 3) / 2 = 2 and the offset (0 + 4) / 2 = 2. The offset is not
    // scaled, because the translation is applied after the scaling.
    moving.AddKeys({0.0f, 1.0f},
                   {TMatrix3D::CreateScaling({1, 1, 1}), TMatrix3D::CreateScaling({3, 3, 3}) *
                                                             TMatrix3D::CreateTranslation({4, 0, 0})},
                   {});
    ASSERT_TRUE(moving.ComputeInterpolatedKey(0.5f, key, it, m));
    ExpectMatrixNear(m, TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateTranslation({2, 0, 0}));

    TMeshInterpolatorDef mesh(nullptr);
    std::vector<TPoint3D> pts;
    // The inner handler checks the message and then rethrows, so that EXPECT_THROW still sees the
    // exception and checks its type. Without the rethrow the test would fail for lack of an
    // exception.
    EXPECT_THROW(
        {
            try {
                mesh.ComputeInterpolatedKey(0, key, it, pts);
            } catch (const Fw::Exception& e) {
                EXPECT_EQ(e.Message(), "TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
                throw;
            }
        },
        Fw::Exception);
}

TEST(InterpolatorTest, AddKeysAndNormalize) {
    TPoint3DInterpolatorDef t(nullptr);
    // A single value serves all three times, and an empty interpolation list stands for Linear.
    t.AddKeys({0.0f, 0.5f, 1.0f}, {{7, 7, 7}}, {});
    ASSERT_EQ(t.KeyCount(), 3);
    for (auto* k : t.Keys()) {
        EXPECT_EQ(k->Value().X, 7);
        EXPECT_EQ(k->Interpolation(), TInterpolationType::Linear);
    }
    // No times at all is a valid call that adds nothing. Times without any value are an error, and
    // the count of 3 after the throw shows that no key was added before the failure.
    t.AddKeys({}, {}, {});
    EXPECT_EQ(t.KeyCount(), 3);
    EXPECT_THROW(t.AddKeys({0.0f}, {}, {}), Fw::Exception);
    EXPECT_EQ(t.KeyCount(), 3);

    // Keys given in seconds are divided by the last one, which becomes the duration: 0, 1, 2 turn
    // into 0, 0.5, 1 with a duration of 2.
    TPoint3DInterpolatorDef seconds(nullptr);
    seconds.AddKeys({0.0f, 1.0f, 2.0f}, {{0, 0, 0}}, {});
    seconds.NormalizeKeyTimeValues();
    EXPECT_FLOAT_EQ(seconds.Duration(), 2.0f);
    EXPECT_FLOAT_EQ(seconds.Keys().Items(1)->Key(), 0.5f);
    EXPECT_FLOAT_EQ(seconds.Keys().Items(2)->Key(), 1.0f);

    // A lone key gets a partner at 1.0 so that there is a pair to interpolate between. The partner
    // takes over the interpolation type, and the zero duration is replaced by one second.
    TPoint3DInterpolatorDef one(nullptr);
    one.SetDuration(0);
    one.AddKey(0.3f, {1, 1, 1}, TInterpolationType::Cubic);
    one.NormalizeKeyTimeValues();
    ASSERT_EQ(one.KeyCount(), 2);
    EXPECT_FLOAT_EQ(one.Keys().Items(1)->Key(), 1.0f);
    EXPECT_EQ(one.Keys().Items(1)->Interpolation(), TInterpolationType::Cubic);
    EXPECT_FLOAT_EQ(one.Duration(), 1.0f);
}

TEST(InterpolatorTest, JsonRoundTripAndReaderErrors) {
    TAnimationDef animation(nullptr);
    auto* stage = NewStage(animation, "stage");
    auto* t = new TQuaternion3DInterpolatorDef(stage);
    stage->AddInterpolator(t);
    t->SetId("rot");
    t->SetPath("Quaternion");
    t->SetDuration(0.5f);
    t->SetLoop(false);
    t->AddKey(0.0f, TQuaternion3D::Create(0.1f, 0.2f, 0.3f, 0.9f), TInterpolationType::Back);
    t->AddKey(1.0f, TQuaternion3D::Identity(), TInterpolationType::Linear);
    auto json = t->ToJSON();
    // The comparison is on the exact text, so field order, number format and enum ordinals are all
    // part of the stored format. Reordering TInterpolationType would change the 9 for Back and
    // break files already written.
    EXPECT_EQ(json->ToJSON(),
              R"({"Type":"Tavolin.DefTypes.TQuaternion3DInterpolatorDef","Id":"rot","Stage":"stage","Duration":0.5,)"
              R"("Loop":false,"Path":"Quaternion","Keys":[{"Key":0,"Interpolation":9,)"
              R"("Value":"0.1000000 0.2000000 0.3000000 0.9000000"},{"Key":1,"Interpolation":0,)"
              R"("Value":"0.0000000 0.0000000 0.0000000 1.0000000"}]})");
    // The copy is built on the same stage because the output contains the stage's id. It is not
    // added to the stage, so it can live on the stack.
    TQuaternion3DInterpolatorDef back(stage);
    back.FromJSON(nullptr, *json);
    EXPECT_EQ(back.ToJSON()->ToJSON(), json->ToJSON());

    struct Case {
        const char* Json;
        const char* Message;  // null: the invalid type-cast error
    };
    // A missing field has its own message, and a path of the wrong type counts as missing. A key
    // time given as a string, or a key list or key of the wrong JSON kind, ends in the cast error
    // instead.
    const Case cases[] = {
        {R"({"Id":"a"})", "failed to load interpolator path - property path value not found"},
        {R"({"Path":7})", "failed to load interpolator path - property path value not found"},
        {R"({"Path":"p","Keys":[{"Interpolation":0}]})", "failed to load interpolator key - key value not found"},
        {R"({"Path":"p","Keys":[{"Key":0}]})", "failed to load interpolator key - key interpolation method not found"},
        {R"({"Path":"p","Keys":[{"Key":"0","Interpolation":0}]})", nullptr},
        {R"({"Path":"p","Keys":{}})", nullptr},
        {R"({"Path":"p","Keys":[1]})", nullptr},
    };
    for (const Case& c : cases) {
        auto doc = TJSONObject::ParseJSONObject(c.Json);
        ASSERT_TRUE(doc) << c.Json;
        TPoint3DInterpolatorDef p(nullptr);
        try {
            p.FromJSON(nullptr, *doc);
            ADD_FAILURE() << "no failure for " << c.Json;
        } catch (const Fw::EInvalidCast&) {
            EXPECT_EQ(c.Message, nullptr) << c.Json;
        } catch (const Fw::Exception& e) {
            // This has to be an ASSERT, since the next line compares with the text and needs a
            // non-null pointer.
            ASSERT_NE(c.Message, nullptr) << c.Json << ": " << e.Message();
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
    // Defaults of the reader: no loop, one second, interpolation rounded.
    auto doc = TJSONObject::ParseJSONObject(R"({"Path":"p","Keys":[{"Key":0.25,"Interpolation":2.5,"Value":"1 2 3"}]})");
    TPoint3DInterpolatorDef p(nullptr);
    p.FromJSON(nullptr, *doc);
    EXPECT_FALSE(p.Loop());
    EXPECT_FLOAT_EQ(p.Duration(), 1.0f);
    EXPECT_EQ(p.Keys().Items(0)->Interpolation(), TInterpolationType::Cubic);
    EXPECT_EQ(p.Keys().Items(0)->Value(), (TPoint3D{1, 2, 3}));
}

// ---------------------------------------------------------------- animations

TEST(AnimationDefTest, DurationAndFrameCount) {
    // An animation without stages has no length and no frames, and asking for them does not fail.
    TAnimationDef animation(nullptr);
    EXPECT_EQ(animation.GetDurationInSeconds(), 0.0);
    EXPECT_EQ(animation.ComputeFrameCount(), 0);
    // Stages run side by side, so the longest track sets the length: 1.5 seconds, not the sum of
    // 2. At the default rate that is 90 frames, or 60 per second.
    PointTrack(NewStage(animation, "a"), "Position.Point", {0, 1}, {{0, 0, 0}}, 1.5f);
    PointTrack(NewStage(animation, "b"), "Position.Point", {0, 1}, {{0, 0, 0}}, 0.5f);
    EXPECT_DOUBLE_EQ(animation.GetDurationInSeconds(), 1.5);
    EXPECT_EQ(animation.GetDurationInMilliseconds(), 1500);
    EXPECT_EQ(animation.ComputeFrameCount(), 90);
    // 1.01 seconds at 60 frames per second are 60.6 frames, and the result is 61, so the fraction
    // is not simply cut off.
    EXPECT_EQ(animation.ComputeFrameCount(1.01), 61);
    EXPECT_EQ(animation.ComputeFrameCountMS(2000), 120);
    // The new rate takes effect at once, without adding a stage or track again: 1.5 seconds times
    // 24 gives 36.
    animation.SetFrameRate(24);
    EXPECT_EQ(animation.FrameCount(), 36);
    EXPECT_EQ(animation.ComputeFrameCount(), 36);
    // A length whose frame count does not fit the integer result raises an exception instead of
    // returning a meaningless number.
    EXPECT_THROW(animation.ComputeFrameCount(1e300), Fw::Exception);

    auto* dup = new TAnimationStageDef(&animation);
    dup->SetId("a");
    try {
        animation.AddStage(dup);
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "TAnimationDef: Stage with id a already exists");
    }
    // The rejected stage was never taken over by the animation, so it still belongs to the caller
    // and has to be deleted here.
    delete dup;
    EXPECT_EQ(animation.Stages()->Count(), 2);
}

TEST(AnimationDefTest, StageReading) {
    TModelDef model(nullptr, nullptr);
    // The mixed-case id matters: the stages below refer to this node as "arm", which tests the
    // lookup without regard to case.
    auto* node = new TTransformDef(&model);
    node->SetId("Arm");
    model.AddChild(node);
    TAnimationDef animation(&model);

    // A stage written without a node reads back without one.
    auto* stage = NewStage(animation, "free");
    PointTrack(stage, "Position.Point", {0, 1}, {{0, 0, 0}, {1, 0, 0}});
    auto written = animation.ToJSON();
    EXPECT_NE(written->ToJSON().find(R"("Reference":null)"), std::string::npos);
    TAnimationDef back(&model);
    back.FromJSON(&model, *written);
    ASSERT_EQ(back.Stages()->Count(), 1);
    EXPECT_EQ(back.Stages()->Items(0)->Reference(), nullptr);
    EXPECT_EQ(back.ToJSON()->ToJSON(), written->ToJSON());

    struct Case {
        const char* Json;
        const char* Message;
    };
    // A null message means that the stage must load. An empty or absent reference is allowed, but
    // a name that matches no node is an error. Errors from a track are passed on with the stage's
    // id in front, so the last message names both levels.
    const Case cases[] = {
        {R"({"Id":"s","Reference":"arm","Interpolators":[{"Type":"TPoint3DInterpolatorDef","Path":"p"}]})", nullptr},
        {R"({"Id":"s","Reference":"","Interpolators":[]})", nullptr},
        {R"({"Id":"s"})", nullptr},
        {R"({"Id":"s","Reference":"nobody"})",
         "failed to load animation stage s - transform with id \"nobody\" not found"},
        {R"({"Id":"s","Interpolators":[{"Type":"Tavolin.DefTypes.TFloatInterpolatorDef","Path":"p"}]})",
         "failed to load animation stage s - invalid interpolator type found: Tavolin.DefTypes.TFloatInterpolatorDef"},
        {R"({"Id":"s","Interpolators":[{"Type":"TPoint3DInterpolatorDef"}]})",
         "failed to load animation stage s - failed to load interpolator path - property path value not found"},
    };
    for (const Case& c : cases) {
        auto doc = TJSONObject::ParseJSONObject(c.Json);
        // The stage gets the animation as its owner but is not added to it, so each case starts
        // with a fresh stage and the repeated id "s" does not clash.
        TAnimationStageDef s(&animation);
        if (c.Message == nullptr) {
            EXPECT_NO_THROW(s.FromJSON(&model, *doc)) << c.Json;
            continue;
        }
        try {
            s.FromJSON(&model, *doc);
            ADD_FAILURE() << c.Json;
        } catch (const Fw::Exception& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
    // Node lookups ignore case and tracks keep their class.
    auto doc = TJSONObject::ParseJSONObject(
        R"({"Id":"s","Reference":"arm","Interpolators":[{"Type":"TPoint3DInterpolatorDef","Path":"p"}]})");
    TAnimationStageDef s(&animation);
    s.FromJSON(&model, *doc);
    EXPECT_EQ(s.Reference(), node);
    ASSERT_EQ(s.Interpolators().Count(), 1);
    EXPECT_NE(dynamic_cast<TPoint3DInterpolatorDef*>(s.Interpolators().Items(0)), nullptr);

    // A failing stage is not added to its animation.
    auto bad = TJSONObject::ParseJSONObject(R"({"Id":"x","Stages":[{"Id":"ok"},{"Id":"bad","Reference":"?"}]})");
    TAnimationDef failing(&model);
    EXPECT_THROW(failing.FromJSON(&model, *bad), Fw::Exception);
    // Stages are added one at a time as they are read. The one before the failure therefore
    // remains, and a caller that catches the exception is left with a partly filled animation.
    EXPECT_EQ(failing.Stages()->Count(), 1);
}

// ---------------------------------------------------------------- unification

TEST(UnifyTest, PositionAndQuaternionMergeIntoOneTrack) {
    TAnimationDef animation(nullptr);
    auto* stage = NewStage(animation, "st");
    const TQuaternion3D q1 = TQuaternion3D::Create({0, 1, 0}, 0.5f);
    // Both tracks have three keys, so they are paired by index even though the middle times
    // differ.
    PointTrack(stage, "Position.Point", {0.0f, 0.4f, 1.0f}, {{1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    auto* quat = QuaternionTrack(stage, {0.0f, 0.5f, 1.0f}, {TQuaternion3D::Identity(), q1, q1});
    // The middle rotation key gets a type unlike the position key's Linear, so that the check
    // below can tell which of the two the merged key inherits.
    quat->Keys().Items(1)->SetInterpolation(TInterpolationType::Back);
    stage->Interpolators().Items(0)->SetId("pos");  // untouched by the merge
    animation.UnifyInterpolators({}, nullptr);

    ASSERT_EQ(stage->Interpolators().Count(), 1);
    auto* merged = dynamic_cast<TTransformationInterpolatorDef*>(stage->Interpolators().Items(0));
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->Id(), "st_transform_merged_2");
    EXPECT_EQ(merged->Path(), "");
    ASSERT_EQ(merged->KeyCount(), 3);
    EXPECT_FLOAT_EQ(merged->Keys().Items(1)->Key(), 0.5f);  // the larger of 0.4 and 0.5
    EXPECT_EQ(merged->Keys().Items(1)->Interpolation(), TInterpolationType::Linear);  // the position key's
    // The merged matrix rotates first and translates second. The node therefore turns about its
    // own origin and then moves to (2, 0, 0).
    ExpectMatrixNear(merged->Keys().Items(1)->Value(), q1.ToMatrix3D() * TMatrix3D::CreateTranslation({2, 0, 0}));

    // Merging again finds no role tracks.
    animation.UnifyInterpolators({}, nullptr);
    // The merged track has an empty path, so a second merge does not take it for a source and
    // leaves it in place.
    EXPECT_EQ(stage->Interpolators().Count(), 1);
}

TEST(UnifyTest, ResamplingDurationsAndFlags) {
    // Quaternion of 2 keys, scale of 3: two merged keys, the scale sampled at 0 and 1.
    {
        TAnimationDef animation(nullptr);
        auto* stage = NewStage(animation, "s");
        QuaternionTrack(stage, {0, 1}, {TQuaternion3D::Identity(), TQuaternion3D::Identity()}, 0.5f);
        PointTrack(stage, "Scale.Point", {0.0f, 0.5f, 1.0f}, {{1, 1, 1}, {5, 5, 5}, {3, 3, 3}}, 0.5f);
        animation.UnifyInterpolators({}, nullptr);
        auto* merged = dynamic_cast<TTransformationInterpolatorDef*>(stage->Interpolators().Items(0));
        ASSERT_NE(merged, nullptr);
        ASSERT_EQ(merged->KeyCount(), 2);
        ExpectMatrixNear(merged->Keys().Items(0)->Value(), TMatrix3D::CreateScaling({1, 1, 1}));
        // The scale is looked up by time, not by index: the second merged key lies at 1, where the
        // scale is 3. Pairing by index would have given the 5 of the middle key.
        ExpectMatrixNear(merged->Keys().Items(1)->Value(), TMatrix3D::CreateScaling({3, 3, 3}));
        // A half-second animation keeps its length.
        EXPECT_FLOAT_EQ(merged->Duration(), 0.5f);
    }
    // Durations: the longest role track, 1.0 only when none is positive.
    struct Case {
        float A, B, Expected;
    };
    // The second case takes the longer of 0.5 and 2. In the third both are zero, and the merged
    // track falls back to one second.
    for (const Case& c : {Case{0.4f, 0.4f, 0.4f}, Case{0.5f, 2.0f, 2.0f}, Case{0.0f, 0.0f, 1.0f}}) {
        TAnimationDef animation(nullptr);
        auto* stage = NewStage(animation, "s");
        PointTrack(stage, "Position.Point", {0, 1}, {{0, 0, 0}}, c.A);
        PointTrack(stage, "RotationAngle.Point", {0, 1}, {{0, 0, 0}}, c.B);
        animation.UnifyInterpolators({}, nullptr);
        auto* merged = dynamic_cast<TCustomInterpolatorDef*>(stage->Interpolators().Items(0));
        ASSERT_NE(merged, nullptr);
        EXPECT_FLOAT_EQ(merged->Duration(), c.Expected);
    }
    // A stage with only a mesh track is left alone.
    {
        TAnimationDef animation(nullptr);
        auto* stage = NewStage(animation, "s");
        auto* mesh = new TMeshInterpolatorDef(stage);
        mesh->SetPath("Mesh");
        stage->AddInterpolator(mesh);
        animation.UnifyInterpolators({}, nullptr);
        ASSERT_EQ(stage->Interpolators().Count(), 1);
        // Comparing pointers shows that the original track is still there, not a copy or a merged
        // replacement.
        EXPECT_EQ(stage->Interpolators().Items(0), mesh);
    }
    // Base transform: the node's local transform multiplies from the right,
    // unless the first key equals it (EqualBaseTransformCheck); Euler angles
    // follow the rotation order; the callback sees every key.
    {
        // The node is declared before the animation whose stages refer to it, so it is destroyed
        // after them.
        TTransformDef node(nullptr);
        node.SetTransform(TMatrix3D::CreateTranslation({0, 5, 0}));
        TAnimationDef animation(nullptr);
        auto* plain = NewStage(animation, "plain");
        plain->SetReference(&node);
        PointTrack(plain, "Position.Point", {0, 1}, {{0, 5, 0}, {1, 5, 0}});
        auto* checked = NewStage(animation, "checked");
        checked->SetReference(&node);
        // The flag belongs to the stage, not to the call, so the stages "plain" and "checked" can
        // differ within a single merge.
        checked->SetKeyUnifyFlags({TKeyUnifyFlag::EqualBaseTransformCheck});
        PointTrack(checked, "Position.Point", {0, 1}, {{0, 5, 0}, {1, 5, 0}});
        auto* euler = NewStage(animation, "euler");
        // This stage has no reference node, so its keys hold the bare rotation with no base
        // transform multiplied in.
        PointTrack(euler, "RotationAngle.Point", {0, 1}, {{90, 0, 0}, {90, 0, 0}});
        int calls = 0;
        animation.UnifyInterpolators({TUnifyInterpolatorOption::EulerZYX},
                                     [&](TAnimationStageDef*, float&, TMatrix3D&, TInterpolationType& AType) {
                                         ++calls;
                                         AType = TInterpolationType::Quintic;
                                     });
        // Three stages with two keys each give six calls.
        EXPECT_EQ(calls, 6);
        auto key = [](TAnimationStageDef* S, int K) {
            return dynamic_cast<TTransformationInterpolatorDef*>(S->Interpolators().Items(0))->Keys().Items(K);
        };
        // Key (1, 5, 0) times the node's (0, 5, 0) gives (1, 10, 0). In "checked" the first key
        // already equals the node's transform, so the base is left out for the whole track and its
        // second key stays at (1, 5, 0).
        ExpectMatrixNear(key(plain, 1)->Value(), TMatrix3D::CreateTranslation({1, 10, 0}));
        ExpectMatrixNear(key(checked, 1)->Value(), TMatrix3D::CreateTranslation({1, 5, 0}));
        // The callback receives the type by reference, and what it writes there ends up in the
        // merged key.
        EXPECT_EQ(key(checked, 1)->Interpolation(), TInterpolationType::Quintic);
        ExpectMatrixNear(key(euler, 0)->Value(),
                         Matrix3x3ToMatrix3D(EulerToRotationMatrix({90, 0, 0}, 3)));
    }
}

TEST(UnifyTest, FailingStageIsLoggedAndTheRestMerged) {
    TAnimationDef animation(nullptr);
    // The failing stage is added first, so the good one is merged only if the loop carries on
    // after an error.
    auto* broken = NewStage(animation, "broken");
    PointTrack(broken, "Position.Point", {0, 1}, {{0, 0, 0}, {1, 0, 0}});
    auto* good = NewStage(animation, "good");
    PointTrack(good, "Position.Point", {0, 1}, {{0, 0, 0}, {1, 0, 0}});
    // The capture has to exist before the merge starts in order to catch its log output.
    Fw::Log::TCapture log;
    animation.UnifyInterpolators({}, [](TAnimationStageDef* AStage, float&, TMatrix3D&, TInterpolationType&) {
        if (AStage->Id() == "broken") throw Fw::Exception("no");
    });
    // The exception thrown by the callback does not leave UnifyInterpolators. It turns into a log
    // entry with the stage's id and, on the next line, the exception's own message.
    EXPECT_TRUE(log.Contains("failed to unify stage interpolators: broken\r\nno"));
    EXPECT_EQ(broken->Interpolators().Count(), 2);  // the merged track stays, the source too
    // Here the merge went through, so the source track has given way to the merged one.
    EXPECT_EQ(good->Interpolators().Count(), 1);
}
