// Armatures, joints, skins and the per-vertex weight tools.

#include <gtest/gtest.h>

#include <filesystem>

#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Log.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace SkeletonTestFile {

using namespace Tavolin;

namespace {

// Callers dereference the result at once, so AJson has to be valid JSON; the expectation only adds
// the text to the report when it is not.
std::unique_ptr<TJSONObject> Parse(const char* AJson) {
    auto r = TJSONObject::ParseJSONObject(AJson);
    EXPECT_TRUE(r) << AJson;
    return r;
}

// A model with a 4-vertex mesh "m", an armature a: j1 -> (j2, j3), and a
// controller "c" for the mesh whose skin links j1 and j2 and has j1 as its
// skeleton root.
struct TSkinned {
    // The pointers below are shortcuts to what the constructor hangs under Model; the struct
    // itself deletes none of them.
    TModelDef Model{nullptr, nullptr};
    TMeshDef* Mesh;
    TArmatureDef* Armature;
    TJointDef *J1, *J2, *J3;
    TControllerDef* Controller;
    TSkinDef* Skin;

    TSkinned() {
        Mesh = new TMeshDef(&Model);
        Mesh->SetId("m");
        // The vertices lie on the X axis at 0, 1, 2 and 3, with u = i / 4 and v = 0.5. The tests
        // rely on these numbers: vertex 1, for one, has the texture coordinate (0.25, 0.5).
        std::vector<TVertexData> verts(4);
        for (int i = 0; i < 4; ++i) {
            verts[i].Position = {float(i), 0, 0};
            verts[i].Normal = {0, 0, 1};
            verts[i].TexCoords = {{float(i) / 4, 0.5f}};
        }
        Mesh->AddVertices(verts, 0, 4);
        Mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}, 0, 6, 0);
        Model.AddChild(Mesh);
        Armature = new TArmatureDef(&Model);
        Model.AddArmature(Armature);
        J1 = new TJointDef(Armature);
        J1->SetId("j1");
        Armature->SetRoot(J1);
        J2 = new TJointDef(Armature);
        J2->SetId("j2");
        J2->SetParent(J1);
        J1->AddJoint(J2);
        J3 = new TJointDef(Armature);
        J3->SetId("j3");
        J3->SetParent(J1);
        J1->AddJoint(J3);
        Controller = new TControllerDef(Mesh);
        Controller->SetId("c");
        Skin = new TSkinDef(Controller);
        Skin->SetId("skin");
        Controller->SetSkin(Skin);
        Model.AddController(Controller);
        // Only the skeleton list is filled here. The list of linked joints is still empty, so a
        // test calls LinkJoint for the joints it needs, and the first one linked gets link index
        // 0.
        Skin->Skeletons().Add(new TJointRefDef(J1, Controller, true));
    }
};

}  // namespace

TEST(SkeletonTest, JointsArmaturesAndReferences) {
    TSkinned s;
    // The fixture gives the armature no id, so "default" is what it answers. The joints' indices
    // count from 1, the root first.
    EXPECT_EQ(s.Armature->Id(), "default");
    EXPECT_EQ(s.J1->ArmatureIndex(), 1);
    EXPECT_EQ(s.J2->ArmatureIndex(), 2);
    // JointsCount takes in the whole subtree without the joint itself, which
    // DeepestJointTreeTheReaderAccepts relies on; here j2 and j3 give 2.
    EXPECT_EQ(s.J1->JointsCount(), 2);
    EXPECT_EQ(s.Armature->FindJointById("j3"), s.J3);
    EXPECT_EQ(s.Model.FindJointById("J3"), nullptr);  // exact ids
    EXPECT_EQ(s.J2->GetModel(), &s.Model);

    // A second child of the same id is refused; the caller keeps it.
    auto dup = std::make_unique<TJointDef>(s.Armature);
    dup->SetId("j2");
    EXPECT_FALSE(s.J1->AddJoint(dup.get()));
    EXPECT_EQ(s.J1->Joints()->Count(), 2);

    // Global transform: local times the parent's, up to the root.
    s.J1->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
    s.J2->SetTransform(TMatrix3D::CreateScaling({2, 2, 2}));
    // Points are row vectors, so the joint's own matrix comes first: (1, 1, 1) scaled by 2 is (2,
    // 2, 2), then the parent's shift makes it (3, 2, 2). The other order would give (4, 2, 2).
    const TPoint3D p = TPoint3D{1, 1, 1} * s.J2->EvaluateGlobalTransformation();
    EXPECT_EQ(p, (TPoint3D{3, 2, 2}));

    TJointRefDef* r = s.Skin->LinkJoint(s.J2, nullptr);
    // Linking a joint again hands back the reference it already has, so the count stays at one and
    // link indices do not shift.
    EXPECT_EQ(s.Skin->LinkJoint(s.J2, nullptr), r);
    EXPECT_EQ(s.Skin->LinkedJoints().Count(), 1);
    EXPECT_EQ(r->LinkIndex(), 0);
    EXPECT_EQ(r->Id(), "j2");
    // A new reference takes over the joint's id. Only after a rename can a lookup by joint be told
    // from a lookup by the reference's own id.
    r->SetId("renamed");
    EXPECT_EQ(s.Skin->GetJointRef("j2"), r);       // by the joint's id
    EXPECT_EQ(s.Skin->GetJointIndex("j2"), -1);    // by the reference's own id
    EXPECT_EQ(s.Skin->GetJointIndex("renamed"), 0);
    EXPECT_EQ(s.Controller->GetJointRef(s.J2), r);
    EXPECT_THROW(r->IsSkeletonRoot(nullptr), Fw::Exception);

    // SetBindPosesArrayLength takes a length, AdjustBindPosesArrayLength the index that must
    // exist. From 2 poses, index 5 grows the array to 6; from 8 poses it changes nothing, as the
    // array is never shortened there.
    s.Skin->SetBindPosesArrayLength(2);
    s.Skin->AdjustBindPosesArrayLength(5);
    EXPECT_EQ(s.Skin->BindPoses.size(), 6u);
    s.Skin->SetBindPosesArrayLength(8);
    s.Skin->AdjustBindPosesArrayLength(5);
    EXPECT_EQ(s.Skin->BindPoses.size(), 8u);
    EXPECT_TRUE(s.Skin->BindShapeMatrixIsIdentity());
    // A single cell off by a millionth already counts as not identity, so a tiny shear in the bind
    // shape is not dropped as rounding noise.
    s.Skin->BindShapeMatrix.m[1][2] = 1e-6f;
    EXPECT_FALSE(s.Skin->BindShapeMatrixIsIdentity());

    Fw::Log::TCapture log;
    // j3 was never linked to the skin, so there is no link index to pick a pose with. The failure
    // is logged, not thrown, and the reference's matrix stays unavailable.
    TJointRefDef unlinked(s.J3, s.Controller, false);
    unlinked.ApplyBindPose(s.Skin);
    EXPECT_TRUE(log.Contains("failed to apply bind pose - joint j3 in linked list not found"));
    EXPECT_FALSE(unlinked.IsInvBindMatrixAvailable());
    // Pose 0 belongs to the reference with link index 0, which is r. Applying the poses makes it
    // r's inverse bind matrix and marks that as available; m42 holds the shift along Y.
    s.Skin->BindPoses[0] = TMatrix3D::CreateTranslation({0, 7, 0});
    s.Skin->ApplyBindPoses();
    EXPECT_TRUE(r->IsInvBindMatrixAvailable());
    EXPECT_EQ(r->InvBindMatrix().m42, 7.0f);
}

TEST(SkeletonTest, SkinReading) {
    TSkinned s;
    struct Case {
        const char* Json;
        const char* Message;
    };
    // Each text breaks the reading at a different step. The message names the skin by the "Id" of
    // the same text, so the id has to be read before the parts that can fail.
    const Case cases[] = {
        {R"({"Id":"k","LinkedJoints":[1]})", "failed to load skin definition k - invalid json value"},
        {R"({"Id":"k","LinkedJoints":[{"Joint":5}]})",
         "failed to load skin definition k - invalid json value for \"Joint\""},
        {R"({"Id":"k","LinkedJoints":[{"Joint":"zz"}]})", "failed to load skin definition k - joint zz not found in model"},
        {R"({"Id":"k","Skeleton":"zz"})", "failed to load skin definition k - skeleton joint zz not found in model"},
        {R"({"Id":"k","LinkedJoints":{}})", "failed to load skin definition k - Invalid class typecast"},
    };
    for (const Case& c : cases) {
        // A new skin for each case keeps what a failed reading left behind out of the next one.
        TSkinDef skin(s.Controller);
        try {
            skin.FromJSON(&s.Model, *Parse(c.Json));
            ADD_FAILURE() << c.Json;
        } catch (const Fw::Exception& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
    // The joint named here does exist in the fixture's model; without a model to search, the
    // reader reports that cause and not a missing joint.
    TSkinDef noModel(s.Controller);
    try {
        noModel.FromJSON(nullptr, *Parse(R"({"Id":"k","LinkedJoints":[{"Joint":"j1"}]})"));
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to load skin definition k - model not assigned in controller-mesh");
    }

    TSkinDef skin(s.Controller);
    // The 4 in "Skeletons" is no joint name and is passed over, which leaves j2, j1, j3. Matrix
    // texts run row by row, so the thirteenth number, 5, lands in m41, and the fifteenth number of
    // the second pose, 3, in m43.
    skin.FromJSON(&s.Model, *Parse(R"({"Id":"k","Skeleton":"j2","Skeletons":["j1",4,"j3"],)"
                                   R"("LinkedJoints":[{"Id":"j1","Joint":"j1","InvBindMatrix":"1 0 0 0 0 1 0 0 0 0 1 0 5 0 0 1",)"
                                   R"("Weights":"0.5 0.5","Indices":"0 1"}],"BindPoses":["","1 0 0 0 0 1 0 0 0 0 1 0 0 0 3 1"]})"));
    ASSERT_EQ(skin.Skeletons().Count(), 3);
    EXPECT_EQ(skin.Skeletons().Items(0)->Joint(), s.J2);  // the single one first
    EXPECT_EQ(skin.Skeletons().Items(2)->Joint(), s.J3);
    TJointRefDef* ref = skin.GetJointRef("j1");
    ASSERT_NE(ref, nullptr);
    EXPECT_FALSE(ref->IsInvBindMatrixAvailable());  // no "InvBindMatAvail"
    // The matrix is read even where the flag for its availability stays false; the two are
    // independent.
    EXPECT_EQ(ref->InvBindMatrix().m41, 5.0f);
    EXPECT_EQ(ref->Indices, (std::vector<std::int32_t>{0, 1}));
    ASSERT_EQ(skin.BindPoses.size(), 2u);
    EXPECT_EQ(skin.BindPoses[0].m11, 1.0f);
    EXPECT_EQ(skin.BindPoses[1].m43, 3.0f);
}

TEST(SkeletonTest, VertexJointRecords) {
    TVertexJoints v;
    v.Create(0);
    std::vector<std::unique_ptr<TJointDef>> owned;
    std::vector<TJointDef*> joints;
    // One joint more than the sixteen slots of a record. The joints have no armature to free them,
    // so the first vector owns them and the second only holds the plain pointers.
    for (int i = 0; i < 17; ++i) joints.push_back(owned.emplace_back(std::make_unique<TJointDef>(nullptr)).get());
    EXPECT_TRUE(v.JointExists(nullptr));  // a free slot holds no joint
    v.Add(nullptr, 0.5f);
    EXPECT_EQ(v.JointsCount, 0);
    v.Add(joints[0], 0.25f);
    // Adding a joint a second time neither sums nor replaces: the first weight, 0.25, stays.
    v.Add(joints[0], 0.75f);
    EXPECT_EQ(v.JointsCount, 1);
    EXPECT_EQ(v.WeightsArray[0], 0.25f);
    // A weight of zero takes up a slot as well, so these fifteen fill the record.
    for (int i = 1; i < 16; ++i) v.Add(joints[i], 0.0f);
    EXPECT_EQ(v.JointsCount, 16);
    try {
        v.Add(joints[16], 1.0f);
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(),
                  "TVertexJoints.Add(): failed to add joint for vertex - range exceeded - too many joints on a single vertex");
    }
    EXPECT_EQ(v.JointsCount, 16);

    TVertexJointsList list(nullptr, 3);
    EXPECT_EQ(list.Count(), 3);
    list.SetItem(1, v);
    EXPECT_EQ(list.GetItem(1).JointsCount, 16);
    // Index 3 is one past the last of the three entries.
    EXPECT_THROW(list.GetItemPtr(3), Fw::EArgumentOutOfRangeException);
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(SkeletonTest, WeightTools) {
    TSkinned s;
    // With no mesh passed, the vertices come from the controller's target, the fixture's mesh of
    // four.
    auto generated = s.Skin->GenerateVertexJoints(TMatrix3D::CreateTranslation({1, 0, 0}), nullptr);
    ASSERT_NE(generated, nullptr);
    ASSERT_EQ(generated->Count(), 4);
    EXPECT_EQ(generated->GetItem(2).Position, (TPoint3D{2, 0, 0}));  // the bind shape does not move it

    TJointRefDef* r1 = s.Skin->LinkJoint(s.J1, nullptr);
    TJointRefDef* r2 = s.Skin->LinkJoint(s.J2, nullptr);
    // Sums per vertex over both joints: vertex 0 has 1, vertex 1 has 0.25 + 0.25 = 0.5, vertex 2
    // has 0.5 + 0.5 = 1, vertex 3 has 1. Only vertex 1 is off.
    r1->Indices = {0, 1, 2, 3};
    r1->Weights = {1.0f, 0.25f, 0.5f, 1.0f};
    r2->Indices = {1, 2};
    r2->Weights = {0.25f, 0.5f};
    // This turns the weights round, from lists per joint to records per vertex. A vertex gets its
    // joints in the order they were linked, so j2 is second at vertex 1.
    s.Skin->ApplyVertexJointsRelation(generated.get());
    EXPECT_EQ(generated->GetItem(1).JointsCount, 2);
    EXPECT_EQ(generated->GetItem(1).JointsArray[1], s.J2);

    Fw::Log::TCapture log;
    EXPECT_EQ(s.Skin->CheckMeshVerticesToBeAttachedCorrectly(0.001f), 0);  // vertex 3 is fine, 1 was not
    EXPECT_TRUE(log.Contains("vertex #1 - invalid weight = 0.50 (error = 2)"));
    // Each weight is divided by its vertex's sum: at vertex 1, 0.25 / 0.5 = 0.5 for both joints.
    // Vertex 0 already sums to 1 and keeps its weight.
    s.Skin->NormalizeJointVertexWeights(0.001f);
    EXPECT_FLOAT_EQ(r1->Weights[1], 0.5f);
    EXPECT_FLOAT_EQ(r2->Weights[0], 0.5f);
    EXPECT_FLOAT_EQ(r1->Weights[0], 1.0f);

    // The mesh ends at vertex 3, so an index of 9 must be refused before it reaches the list.
    r2->Indices = {9};
    r2->Weights = {1.0f};
    auto fresh = s.Skin->GenerateVertexJoints(TMatrix3D::Identity(), s.Mesh);
    try {
        s.Skin->ApplyVertexJointsRelation(fresh.get());
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "TSkinDef.ApplyVertexJointsRelation - invalid index on TVertexJointsList (0 / 4");
    }
    // A vertex without any weight cannot be normalised.
    r1->Indices = {0};
    // Vertex 0 has its full weight and passes; vertex 1 is the first whose sum is zero, with
    // nothing to divide by, so it is the one named.
    r1->Weights = {1.0f};
    try {
        s.Skin->NormalizeJointVertexWeights(0.001f);
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex 1");
    }

    // Result codes of the check.
    TControllerDef loose(nullptr);
    // Every step below clears one obstacle to bring up the next result: no target gives 0, a
    // target that is no mesh 4, a mesh without a skeleton 5, and a skeleton while no joint is
    // linked 6.
    TSkinDef noTarget(&loose);
    EXPECT_EQ(noTarget.CheckMeshVerticesToBeAttachedCorrectly(0), 0);
    TTransformDef node(nullptr);
    loose.SetTarget(&node);
    EXPECT_EQ(noTarget.CheckMeshVerticesToBeAttachedCorrectly(0), 4);
    loose.SetTarget(s.Mesh);
    EXPECT_EQ(noTarget.CheckMeshVerticesToBeAttachedCorrectly(0), 5);
    noTarget.Skeletons().Add(new TJointRefDef(s.J1, &loose, true));
    EXPECT_EQ(noTarget.CheckMeshVerticesToBeAttachedCorrectly(0), 6);
    // The check takes a missing target as nothing to do, but generating records has no vertices to
    // start from and throws. The skin has no id, hence the empty quotes in the message.
    loose.SetTarget(nullptr);
    try {
        noTarget.GenerateVertexJoints(TMatrix3D::Identity(), nullptr);
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "missing target definition in skin ``");
    }
}

TEST(SkeletonTest, WeightMapsStayInTheirFolder) {
    TSkinned s;
    TJointRefDef* r = s.Skin->LinkJoint(s.J1, nullptr);
    r->Indices = {1};
    r->Weights = {1.0f};
    // The reference's id becomes the file name. Slashes turn into underscores, so this one cannot
    // climb out of the folder; the id of dots alone further down becomes "__".
    r->SetId("../../escape");
    TJointRefDef* plain = s.Skin->LinkJoint(s.J2, nullptr);
    plain->SetId("..");
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "tavolin-weightmaps";
    // Leftovers of an interrupted run would show up in the listing, so the folder is emptied
    // first. The maps go one level deeper, into "a", so that the folder above can be checked for
    // strays.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "a");
    s.Skin->SaveJointWeightMaps((dir / "a").string(), 64);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / "a")) names.push_back(e.path().filename().string());
    // The directory iterator promises no order; sorted, the dot comes before the underscore.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".._.._escape.jpg", "__.jpg"}));
    EXPECT_FALSE(std::filesystem::exists(dir / "escape.jpg"));
    Fw::TBitmap back;
    back.LoadFromFile((dir / "a" / "__.jpg").string());
    EXPECT_EQ(back.Width(), 256);  // 64 is no map size
    std::filesystem::remove_all(dir);

    // The red channel carries the weight at the vertex's texture coordinate.
    Fw::TBitmap map(8, 8);
    // Still on vertex 1, at (0.25, 0.5): on a map of 8 by 8 that is pixel (2, 4), and 0.5 * 255 =
    // 127.5 is cut to 0x7F in red. Pixels no vertex falls on stay opaque black.
    r->Weights = {0.5f};
    s.Skin->DrawJointWeights(r, &map);
    Fw::TBitmapData data{};
    ASSERT_TRUE(map.Map(Fw::TMapAccess::Read, data));
    EXPECT_EQ(data.GetPixel(2, 4), 0xFF7F0000u);  // u 0.25, v 0.5
    EXPECT_EQ(data.GetPixel(0, 0), 0xFF000000u);
    map.Unmap(data);
}

TEST(SkeletonTest, VertexIdentityHash) {
    // Expected values computed independently from the key texts
    // "1;2;-1;-1;0;5;" and "7;-1;-1;-1;3;0;1;2;".
    TVertexID a;
    // The key text lists position, normal, two fields left at -1, the smoothing group and then the
    // used indices, each followed by a semicolon. The counts are not part of it. Any change to
    // this layout changes both hashes.
    a.Position = 1;
    a.Normal = 2;
    a.Textures.Count = 1;
    a.Textures.Indices[0] = 5;
    EXPECT_EQ(VertexIDGetHash(a), 4409620474036707189ull);
    TVertexID b;
    b.Position = 7;
    b.SmoothGroup = 3;
    b.Colors.Count = 3;
    b.Colors.Indices[1] = 1;
    b.Colors.Indices[2] = 2;
    EXPECT_EQ(VertexIDGetHash(b), 17281389291613708287ull);
}

TEST(SkeletonTest, DeepestJointTreeTheReaderAccepts) {
    // As deep as the JSON reader lets a document nest: read, written, freed.
    std::string json = R"({"Armatures":[{"Id":"a","Root":)";
    // Each joint nests two levels, its object and its "Joints" array, hence the halving. The 8
    // leaves room for the levels around the chain: document, armature list, armature and leaf.
    const int depth = (Fw::JSONMaxDepth - 8) / 2;
    for (int i = 0; i < depth; ++i) json += R"({"Id":"j)" + std::to_string(i) + R"(","Joints":[)";
    json += R"({"Id":"leaf"})";
    for (int i = 0; i < depth; ++i) json += "]}";
    json += "}]}";
    auto doc = TJSONObject::ParseJSONObject(json);
    ASSERT_TRUE(doc);
    TModelDef model(nullptr, nullptr);
    model.FromJSON(*doc);
    EXPECT_NE(model.FindJointById("leaf"), nullptr);
    // The root is j0, so below it come depth - 1 joints of the chain and the leaf, which makes
    // depth again.
    EXPECT_EQ(model.FindArmatureById("a")->Root()->JointsCount(), depth);
    EXPECT_FALSE(model.ToJSON()->ToJSON().empty());
}

}  // namespace SkeletonTestFile
