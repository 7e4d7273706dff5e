/*
 * Checks single definitions apart from a full model document: transform nodes and groups, metadata
 * tags, and behaviours with extensions. Most tests parse a short JSON text, read it into a fresh
 * object and compare its fields, and several write the object again to see what is kept, dropped
 * or repeated. A null model is passed where no reference has to be resolved; one test supplies a
 * model to look up an owner by id. Exact texts, member lists and exception messages are compared,
 * so changing the written format breaks these tests on purpose.
 */
#include <gtest/gtest.h>

#include <set>

#include "lib/definitions/Tavolin.DefTypes.Group.h"
#include "lib/definitions/Tavolin.DefTypes.Meta.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace NodeAndMetaTestFile {

using namespace Tavolin;

namespace {

// EXPECT is used because ASSERT needs a function without a return value. The callers dereference
// the result directly, so the text must be valid JSON.
std::unique_ptr<TJSONObject> Parse(std::string_view AText) {
    auto r = TJSONObject::ParseJSONObject(AText);
    EXPECT_TRUE(r) << AText;
    return r;
}

std::vector<std::string> MemberNames(const TJSONObject& AObject) {
    std::vector<std::string> r;
    for (const auto& p : AObject) r.push_back(p.Name());
    return r;
}

}  // namespace

TEST(TransformNode, NewNodeJSON) {
    TTransformDef node(nullptr);
    node.SetId("n");
    EXPECT_EQ(node.ToJSON()->ToJSON(),
              R"({"Type":"Tavolin.DefTypes.TTransformDef","Id":"n","Owner":null,"Properties":[],"Transform":")"
              R"(1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 )"
              R"(0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000"})");
    auto* child = new TTransformDef(&node);
    // AddChild answers with the index of the new child, or with -1 if the node is already a child;
    // the repeated call leaves the count at 1.
    EXPECT_EQ(node.AddChild(child), 0);
    EXPECT_EQ(node.AddChild(child), -1);
    EXPECT_EQ(node.ChildCount(), 1);
    // Removing the last child leaves an empty list behind, which is written as []. The node above
    // never had a child and writes no "Children" at all.
    node.RemoveChild(child);
    auto json = node.ToJSON();
    ASSERT_NE(json->GetValue("Children"), nullptr);
    EXPECT_EQ(json->GetValue("Children")->ToJSON(), "[]");
}

TEST(TransformNode, ChildClassesByType) {
    TTransformDef root(nullptr);
    root.FromJSON(nullptr, *Parse(R"({"Id":"root","Children":[
        {"Id":"a"},{"Type":"","Id":"b"},{"Type":"Tavolin.OBJ.Model.TOBJModel","Id":"c"},
        {"Type":"Tavolin.DefTypes.TTransformDef","Id":"d"},{"Type":"tavolin.deftypes.ttransformdef","Id":"e"},
        {"Type":"Tavolin.DefTypes.TVertexGroupDef","Id":"f"},
        {"Type":"Tavolin.DefTypes.TGroupDef","Id":"g","Author":"me","Timestamp":"2024-02-29 13:14:15"}]})"));
    ASSERT_EQ(root.ChildCount(), 7);
    // Only an exact class name selects a class. A missing, empty, unknown or differently cased
    // type falls back to a mesh, so "e" becomes a mesh while "d" becomes a plain transform.
    const char* expected[] = {"TMeshDef", "TMeshDef", "TMeshDef", "TTransformDef", "TMeshDef", "TVertexGroupDef",
                              "TGroupDef"};
    for (int i = 0; i < 7; ++i) EXPECT_STREQ(root.Children()->Items(i)->ClassName(), expected[i]) << i;
    // Groups read back as groups with their texts.
    auto* group = dynamic_cast<TGroupDef*>(root.Children()->Items(6));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->Author, "me");
    TGroupDef copy(nullptr);
    copy.FromJSON(nullptr, *group->ToJSON());
    EXPECT_EQ(copy.Author, "me");
    EXPECT_DOUBLE_EQ(copy.Timestamp, group->Timestamp);
    EXPECT_EQ(copy.ToJSON()->GetValue("Timestamp")->Value(), "2024-02-29 13:14:15");
    TGroupDef empty(nullptr);
    // A timestamp that cannot be parsed becomes 0 without an error. Neither it nor the empty
    // author is written again, so only the common node members remain.
    empty.FromJSON(nullptr, *Parse(R"({"Timestamp":"yesterday"})"));
    EXPECT_EQ(empty.Timestamp, 0.0);
    EXPECT_EQ(MemberNames(*empty.ToJSON()), (std::vector<std::string>{"Type", "Id", "Owner", "Properties", "Transform"}));
    // Children of the wrong JSON kind are an invalid cast; a non-array list adds nothing.
    EXPECT_THROW(root.FromJSON(nullptr, *Parse(R"({"Children":[1]})")), Fw::EInvalidCast);
    // There is nothing to compare here: the line passes if no exception is thrown.
    root.FromJSON(nullptr, *Parse(R"({"Children":{}})"));
}

TEST(TransformNode, FindChildByIdAndNames) {
    TTransformDef root(nullptr);
    root.SetId("Foo");
    auto* a = new TTransformDef(&root);
    a->SetId("a");
    root.AddChild(a);
    auto* foo = new TTransformDef(a);
    foo->SetId("Foo");
    a->AddChild(foo);
    // The root is called "Foo" too, yet the node two levels below is returned. The search covers
    // all descendants but not the node it starts from.
    for (const char* key : {"Foo", "FOO", "#foo"}) EXPECT_EQ(root.FindChildById(key, false), foo) << key;
    EXPECT_EQ(root.FindChildById("none", false), nullptr);
    try {
        root.FindChildById("none", true);
        FAIL();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "transform with id \"none\" not found");
    }
    foo->SetId("mesh.1");
    // The dot becomes an underscore. Further down, a leading digit gets one put in front, and the
    // copy suffix survives the change of id.
    EXPECT_EQ(foo->GetQualifiedComponentName(), "mesh_1");
    foo->IncCopyCount();
    EXPECT_EQ(foo->GetQualifiedComponentName(), "mesh_1_Copy1");
    foo->SetId("2 x");
    EXPECT_EQ(foo->GetQualifiedComponentName(), "_2_x_Copy1");

}

TEST(TransformNode, AbsoluteTransformationAndOwners) {
    TTransformDef owner(nullptr);
    owner.SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
    auto* node = new TTransformDef(&owner);
    node->SetTransform(TMatrix3D::CreateTranslation({0, 1, 0}));
    owner.AddChild(node);
    const TMatrix3D abs = node->GetAbsoluteTransformation();
    // The owner's matrix stands on the left. Two translations give the same product in either
    // order, so the point check below could not reveal a swap, and this comparison does not
    // either.
    EXPECT_EQ(abs, owner.Transform() * node->Transform());
    EXPECT_EQ(TPoint3D{} * abs, (TPoint3D{1, 1, 0}));

    TCustomDef notANode;
    // The constructor takes any definition as owner. GetOwner insists on a transform and throws,
    // while GetOwnerRef returns the pointer as it is.
    TTransformDef odd(&notANode);
    EXPECT_THROW(odd.GetOwner(), Fw::EInvalidCast);
    EXPECT_EQ(odd.GetOwnerRef(), &notANode);

    // A node read on its own resolves "Owner" through the model.
    TModelDef model(nullptr, nullptr);
    model.SetId("M");
    TTransformDef lone(nullptr);
    lone.FromJSON(&model, *Parse(R"({"Id":"x","Owner":"m"})"));
    EXPECT_EQ(lone.GetOwnerRef(), nullptr);  // the model's own id is compared exactly
    lone.FromJSON(&model, *Parse(R"({"Id":"x","Owner":"M"})"));
    EXPECT_EQ(lone.GetOwnerRef(), &model);
    EXPECT_EQ(lone.GetModel(), &model);
}

TEST(Metadata, ReadingTags) {
    TModelMetaDef meta;
    meta.FromJSON(nullptr, *Parse(R"({"Type":"Tavolin.DefTypes.TModelMetaDef","Id":"m","Title":"T",
        "Polygons":1200,"Scale":0.5,"MobileSuitable":true,"Nothing":null," Big ":4294967303,"Exp":1E5,"Exp2":1.5E5})"));
    EXPECT_EQ(meta.Title(), "T");
    // Whole numbers are kept as 64-bit integers; a fraction or an exponent makes the tag a float.
    EXPECT_EQ(meta.GetTag("Polygons").Kind(), Fw::TTypeKind::Int64);
    EXPECT_EQ(meta.Polygons(), 1200);
    EXPECT_EQ(meta.GetTag("Scale").Kind(), Fw::TTypeKind::Float);
    EXPECT_TRUE(meta.MobileSuitable());
    EXPECT_TRUE(meta.GetTag("Nothing").IsEmpty());
    EXPECT_EQ(meta.GetTagAsString("Type"), "Tavolin.DefTypes.TModelMetaDef");
    EXPECT_EQ(meta.GetTagAsString("Id"), "m");
    // All 64 bits stay, and an exponent number is a number, not 0.
    EXPECT_EQ(meta.GetTagAsInt("Big"), 4294967303LL);
    EXPECT_EQ(meta.GetTag("Exp").Kind(), Fw::TTypeKind::Float);
    EXPECT_EQ(meta.GetTagAsFloat("Exp"), 100000.0);
    EXPECT_EQ(meta.GetTagAsFloat("Exp2"), 150000.0);
    // The text has ten members, but the null one is not stored as a tag.
    EXPECT_EQ(meta.Tags().Count(), 9);

    EXPECT_THROW(meta.GetTagAsString("Polygons"), Fw::EInvalidCast);
    // An integer may be read as a float, but not as a string. An absent tag gives 0 instead of an
    // error.
    EXPECT_EQ(meta.GetTagAsFloat("Polygons"), 1200.0);
    EXPECT_EQ(meta.GetTagAsInt("Absent"), 0);
    EXPECT_THROW(meta.GetTagAsBool("Title"), Fw::EInvalidCast);
    try {
        meta.SetTag("x", TValue::From(TPoint3D{}));
        FAIL();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed");
    }
    EXPECT_THROW(meta.SetTag("x", TValue()), Fw::Exception);

    // Written again, "Type" and "Id" appear twice.
    auto json = meta.ToJSON();
    auto names = MemberNames(*json);
    // One entry is the object's own header and the other is the tag kept from reading.
    EXPECT_EQ(std::count(names.begin(), names.end(), "Type"), 2);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Id"), 2);
    EXPECT_EQ(json->GetValue("Big")->Value(), "4294967303");
}

TEST(Metadata, Polygons64Bit) {
    TModelMetaDef meta;
    meta.SetPolygons((std::int64_t{1} << 32) + 7);
    auto json = meta.ToJSON();
    EXPECT_EQ(json->GetValue("Polygons")->Value(), "4294967303");
    TModelMetaDef back;
    back.FromJSON(nullptr, *json);
    EXPECT_EQ(back.Polygons(), (std::int64_t{1} << 32) + 7);
}

TEST(Behaviours, IdsJSONAndExtensions) {
    TMaterialBehaviourDef a, b;
    // A GUID of 36 characters plus two braces.
    EXPECT_EQ(a.Id().size(), 38u);
    EXPECT_EQ(a.Id().front(), '{');
    EXPECT_NE(a.Id(), b.Id());
    a.PrefabClass = "TPrefab";
    a.Properties().Add("speed", TValue::FromFloat(1.5));
    auto json = a.ToJSON();
    EXPECT_EQ(MemberNames(*json), (std::vector<std::string>{"Type", "Id", "PrefabClass", "Properties"}));
    EXPECT_EQ(json->GetValue("Type")->Value(), "TMaterialBehaviourDef");
    b.FromJSON(nullptr, *json);
    EXPECT_EQ(b.Id(), a.Id());
    EXPECT_EQ(b.PrefabClass, "TPrefab");
    EXPECT_EQ(b.Properties()["speed"].AsExtended(), 1.5);
    // The id has 38 characters and counts two bytes each, which gives 76. The extension below
    // follows the same rule: "ext" adds 6.
    EXPECT_EQ(b.GetSize(), b.InstanceSize() + 76);

    TExtensionDefList list;
    auto* e = new TExtensionDef();
    e->SetId("ext");
    e->Properties().Add("k", TValue::FromString("v"));
    list.Add(e);
    EXPECT_EQ(list.FindExtensionById("ext"), e);
    // Extension ids are compared with letter case, unlike node ids.
    EXPECT_EQ(list.FindExtensionById("EXT"), nullptr);
    EXPECT_EQ(MemberNames(*e->ToJSON()), (std::vector<std::string>{"Type", "Id", "Properties"}));
    EXPECT_EQ(e->GetSize(), e->InstanceSize() + 6 + e->Properties().GetSize());
}

}  // namespace NodeAndMetaTestFile
