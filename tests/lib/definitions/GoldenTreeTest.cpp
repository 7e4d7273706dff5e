/*
 * Builds a definition tree with meshes, a vertex group, a group and a plain node, and holds the
 * writer to a fixed member order and the reader to giving the same text again. BuildTree supplies
 * the tree to both the round-trip test and the fuzz test. References such as a mesh's material are
 * written as ids, so a tree is read against a model that has the material, followed by LateResolve
 * on that model. The fuzz test damages such texts and lets the readers either succeed or throw the
 * framework's exception.
 */
#include <gtest/gtest.h>

#include <random>

#include "lib/definitions/Tavolin.DefTypes.Group.h"
#include "lib/definitions/Tavolin.DefTypes.Meta.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace GoldenTreeTestFile {

using namespace Tavolin;

namespace {

// Names in the order of the document, since the tests compare the order and not just the set.
std::vector<std::string> MemberNames(const TJSONObject& AObject) {
    std::vector<std::string> r;
    for (const auto& p : AObject) r.push_back(p.Name());
    return r;
}

std::vector<std::string> Concat(std::vector<std::string> A, const std::vector<std::string>& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// The members every node writes, in order. "Children" follows them only where a node has children,
// and a mesh's own members come after that, which is why the tests join the lists piece by piece.
const std::vector<std::string> NodeMembers{"Type", "Id", "Owner", "Properties", "Transform"};
const std::vector<std::string> MeshMembers{"IsStatic",  "VertexFormat",    "VertexCount",    "VerticesDataType",
                                           "Vertices",  "IndexFormat",     "IndexCount",     "IndicesDataType",
                                           "Indices",   "VertexIndexMap",  "FaceOrientation", "Material",
                                           "Instances"};

// Texture coordinates and colour are derived from the position, so vertices at different corners
// differ in those channels too.
TVertexData V(float x, float y, float z) {
    TVertexData v;
    v.Position = {x, y, z};
    v.Normal = {0, 0, 1};
    v.TexCoords = {{x, y}};
    v.Colors = {{x, y, z, 1}};
    return v;
}

// Root node with a mesh (and a vertex group under it), a second mesh read
// from raw bytes, a group and a plain node.
std::unique_ptr<TTransformDef> BuildTree(TModelDef& AModel) {
    auto root = std::make_unique<TTransformDef>(&AModel);
    root->SetId("root");
    root->Properties().Add("Scale", TValue::FromFloat(0.5));
    root->Properties().Add("Tag", TValue::FromString("tree"));

    // A child gets its owner in the constructor and is still added to it by AddChild; the first
    // gives the "Owner" member, the second its place under "Children".
    auto* mesh = new TMeshDef(root.get());
    mesh->SetId("mesh.1");
    mesh->SetTransform(TMatrix3D::CreateTranslation({1, 2, 3}));
    std::vector<TVertexData> verts{V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(0, 1, 0)};
    mesh->AddVertices(verts, 0, 4);
    // Two triangles over the four corners of a square, sharing the edge 0-2.
    mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}, 0, 6, 0);
    TVertexIndexMap map;
    // Keys 10 to 13 for the vertices 0 to 3, so that key and vertex cannot be mixed up unnoticed.
    for (std::uint32_t i = 0; i < 4; ++i) map.AddIndex(i + 10, i);
    mesh->AddVertexIndexMap(map, 0);
    // Looks the material up by id, so the caller must have created "wood" in the model before.
    mesh->SetMaterialReference(AModel.FindMaterialById("wood"));
    auto* inst = new TMeshInstanceDef(mesh);
    inst->SetId("copy");
    inst->Position = {5, 0, 0};
    inst->Scale = {1, 1, 1};
    mesh->Instances().Add(inst);
    auto* group = new TVertexGroupDef(mesh);
    group->SetId("upper");
    // The group's indices refer to the vertices of the mesh above it: the second triangle.
    group->AddIndices(std::vector<std::uint32_t>{0, 2, 3}, 0, 3, 0);
    mesh->AddMesh(group);
    root->AddChild(mesh);

    // A mesh stored as raw bytes reads into the same structure.
    Fw::TVertexBuffer vb({TVertexFormat::Vertex, TVertexFormat::Color0}, 3);
    // Each vertex has its own x and its own colour, 0xFF102030 to 0xFF102032, which shows whether
    // the order survives.
    for (int i = 0; i < 3; ++i) {
        vb.SetVertices(i, {static_cast<float>(i), 0.5f, -1});
        vb.SetColor(0, i, 0xFF102030u + static_cast<std::uint32_t>(i));
    }
    Fw::TIndexBuffer ib(3, TIndexFormat::UInt16);
    // Descending, 2, 1, 0, so that a reader that merely counts up would be noticed.
    for (int i = 0; i < 3; ++i) ib.SetIndices(i, static_cast<std::uint32_t>(2 - i));
    TJSONObject bytesDoc;
    bytesDoc.AddPair("Type", "Tavolin.DefTypes.TMeshDef");
    bytesDoc.AddPair("Id", "bytes");
    bytesDoc.AddPair("VertexFormat", "Vertex,Color0");
    bytesDoc.AddPair("VertexCount", 3);
    bytesDoc.AddPair("VerticesDataType", "Bytes");
    bytesDoc.AddPair("Vertices", BytesToString(vb.Buffer(), static_cast<std::int64_t>(vb.Size())));
    // Format 0 goes with the 16-bit index buffer above.
    bytesDoc.AddPair("IndexFormat", 0);
    bytesDoc.AddPair("IndexCount", 3);
    bytesDoc.AddPair("IndicesDataType", "Bytes");
    bytesDoc.AddPair("Indices", BytesToString(ib.Buffer(), static_cast<std::int64_t>(ib.Size())));
    auto* bytes = new TMeshDef(root.get());
    bytes->FromJSON(&AModel, bytesDoc);
    // The third vertex's colour, 0xFF102030 plus 2, after the trip through the byte text.
    EXPECT_EQ(bytes->VertexSource()->Color(0, 2), 0xFF102032u);
    root->AddChild(bytes);

    auto* grp = new TGroupDef(root.get());
    grp->SetId("group");
    grp->Author = "Brackenfel";
    grp->Descr = "a \"quoted\" text";
    grp->Timestamp = 45000.5;
    root->AddChild(grp);
    // A grandchild of the root, so that finding it needs a search below the first level.
    auto* plain = new TTransformDef(grp);
    plain->SetId("pivot");
    grp->AddChild(plain);
    return root;
}

}  // namespace

TEST(GoldenTree, MemberOrderAndRoundTrip) {
    TModelDef model(nullptr, nullptr);
    model.SetId("model");
    // The pointer is not kept: the material is reached through the model it is given.
    new TMaterialDef(&model, "wood");
    auto root = BuildTree(model);
    auto json = root->ToJSON();
    const std::string text = json->ToJSON();

    EXPECT_EQ(MemberNames(*json), Concat(NodeMembers, {"Children"}));
    const TJSONArray& children = json->GetValue("Children")->As<TJSONArray>();
    ASSERT_EQ(children.Count(), 3);
    const TJSONObject& mesh = children[0].As<TJSONObject>();
    // The mesh has a vertex group below it and so writes "Children", between the node's and the
    // mesh's members.
    EXPECT_EQ(MemberNames(mesh), Concat(Concat(NodeMembers, {"Children"}), MeshMembers));
    EXPECT_EQ(mesh.GetValue("Owner")->Value(), "root");
    EXPECT_EQ(mesh.GetValue("Material")->Value(), "wood");
    const TJSONObject& group = mesh.GetValue("Children")->As<TJSONArray>()[0].As<TJSONObject>();
    EXPECT_EQ(group.GetValue("Type")->Value(), "Tavolin.DefTypes.TVertexGroupDef");
    // A vertex group writes the same members as a mesh; without children of its own it has no
    // "Children".
    EXPECT_EQ(MemberNames(group), Concat(NodeMembers, MeshMembers));
    const TJSONObject& bytes = children[1].As<TJSONObject>();
    // The form of the input is not kept: a mesh read from bytes is written as values. The colours
    // appear as decimal numbers, 0xFF102030 as 4279246896.
    EXPECT_EQ(bytes.GetValue("VerticesDataType")->Value(), "Values");
    EXPECT_EQ(bytes.GetValue("Vertices")->As<TJSONObject>().GetValue("Color0")->ToJSON(),
              "[4279246896,4279246897,4279246898]");
    EXPECT_EQ(bytes.GetValue("Indices")->ToJSON(), "[2,1,0]");
    const TJSONObject& grp = children[2].As<TJSONObject>();
    // The order is the writer's own, not the one in which BuildTree sets the fields.
    EXPECT_EQ(MemberNames(grp), Concat(Concat(NodeMembers, {"Children"}), {"Author", "Timestamp", "Descr"}));

    // Read into a fresh tree and written again: the same text.
    TModelDef model2(nullptr, nullptr);
    model2.SetId("model");
    // A separate material of the same id, to prove below that the reference leads into the new
    // model and not back to the first.
    auto* wood2 = new TMaterialDef(&model2, "wood");
    TTransformDef root2(&model2);
    auto parsed = TJSONObject::ParseJSONObject(text);
    ASSERT_TRUE(parsed);
    root2.FromJSON(&model2, *parsed);
    // Comes after the whole tree has been read, before the material references are checked.
    model2.LateResolve();
    EXPECT_EQ(root2.ToJSON()->ToJSON(), text);
    // Indented text reads back the same way.
    TTransformDef root3(&model2);
    // Written without another LateResolve and still equal to the compact text, so neither the
    // white space nor that step shows in the output.
    root3.FromJSON(&model2, *TJSONObject::ParseJSONObject(json->Format()));
    EXPECT_EQ(root3.ToJSON()->ToJSON(), text);

    // The id was set as "mesh.1": the search ignores case.
    auto* mesh2 = dynamic_cast<TMeshDef*>(root2.FindChildById("MESH.1", true));
    ASSERT_NE(mesh2, nullptr);
    EXPECT_EQ(mesh2->Material()->Reference(), wood2);
    EXPECT_TRUE(mesh2->RenderByVertexGroups());
    // The instance must point to the mesh just read, not to the one it was first made for.
    EXPECT_EQ(mesh2->Instances()[0]->MeshRef(), mesh2);
    EXPECT_EQ(root2.Properties()["Scale"].AsExtended(), 0.5);
    auto* grp2 = dynamic_cast<TGroupDef*>(root2.FindChildById("group", true));
    ASSERT_NE(grp2, nullptr);
    EXPECT_EQ(grp2->Descr, "a \"quoted\" text");
    EXPECT_EQ(root2.FindChildById("pivot", true)->GetOwner(), grp2);
}

// Metadata keeps its fields and freely named tags in one flat object, so the test looks at how the
// two mix, and then takes a material behaviour through the same trip.
TEST(GoldenTree, MetadataAndBehaviours) {
    TModelMetaDef meta;
    meta.SetId("meta");
    meta.SetTitle("Chair \"Nr. 5\"");
    meta.SetAuthor("B\xC3\xA4r");
    // Above the 32-bit range, to show that the count is kept in 64 bits on both ways.
    meta.SetPolygons(5000000000LL);
    meta.SetMobileSuitable(true);
    meta.SetTagAsFloat("Scale", 0.25);
    auto first = meta.ToJSON();
    // Fields that were not set are left out, and the free tag "Scale" comes last.
    EXPECT_EQ(MemberNames(*first),
              (std::vector<std::string>{"Type", "Id", "Title", "Author", "Polygons", "MobileSuitable", "Scale"}));
    // Once read, "Type" and "Id" are tags as well; from then on the text is stable.
    TModelMetaDef read1;
    read1.FromJSON(nullptr, *first);
    const std::string second = read1.ToJSON()->ToJSON();
    TModelMetaDef read2;
    read2.FromJSON(nullptr, *TJSONObject::ParseJSONObject(second));
    // Compares the second and third text, not the first, because the first reading still adds
    // tags.
    EXPECT_EQ(read2.ToJSON()->ToJSON(), second);
    EXPECT_EQ(read2.Polygons(), 5000000000LL);
    EXPECT_EQ(read2.Title(), "Chair \"Nr. 5\"");

    TMaterialBehaviourDef behaviour;
    behaviour.PrefabClass = "TSwayPrefab";
    behaviour.Properties().Add("Axis", TValue::From(TPoint3D{0, 1, 0}));
    const std::string btext = behaviour.ToJSON()->ToJSON();
    TMaterialBehaviourDef back;
    back.FromJSON(nullptr, *TJSONObject::ParseJSONObject(btext));
    EXPECT_EQ(back.ToJSON()->ToJSON(), btext);
}

// Damages valid documents at random and reads each one that still parses as three kinds of
// definition. Any outcome other than success or the framework's exception, such as a crash, fails
// the test.
TEST(GoldenTree, BoundedFuzzOfTheReader) {
    TModelDef model(nullptr, nullptr);
    new TMaterialDef(&model, "wood");
    auto root = BuildTree(model);
    std::vector<std::string> seeds{root->ToJSON()->ToJSON()};
    // A bytes-mode mesh document as a second seed.
    seeds.push_back(R"({"Type":"Tavolin.DefTypes.TMeshDef","Id":"b","VertexFormat":"Vertex,TexCoord0","VertexCount":2,)"
                    R"("Vertices":"0 0 128 63 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 128 63 0 0 0 0 0 0 0 0 0 0 0 0",)"
                    R"("IndexFormat":1,"IndexCount":2,"Indices":"1 0 0 0 0 0 0 0","VertexIndexMap":{"7":[1,0]},)"
                    R"("Meshes":[{"Type":"Tavolin.DefTypes.TVertexGroupDef","IndexCount":1,"Indices":"1 0 0 0"}]})");
    // Values at the edges of what the readers expect: 2147483648 is one past the signed 32-bit
    // range and 4294967296 one past the unsigned one, next to tokens of a wrong type.
    const char* tokens[] = {"-1", "0", "1e9", "2147483648", "4294967296", "null", "[]", "{}", "\"x\"", "1.5", "true"};
    // A fixed seed, so a failing round comes back on the next run.
    std::mt19937 rng(20240229);
    int parsed = 0, failed = 0;
    for (int round = 0; round < 600; ++round) {
        // The seeds take turns, 300 rounds each.
        std::string text = seeds[static_cast<std::size_t>(round) % seeds.size()];
        const int edits = 1 + static_cast<int>(rng() % 4);
        // Stops once the text is empty, since the position is taken modulo its size.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = rng() % text.size();
            switch (rng() % 5) {
                // Stays within ASCII, but may put in a control character or a zero byte.
                case 0: text[at] = static_cast<char>(rng() % 128); break;
                case 1: text.erase(at, 1 + rng() % 8); break;
                // Cuts the text off, possibly to nothing.
                case 2: text.resize(at); break;
                case 3: {
                    // Replace a number with another token.
                    std::size_t b = text.find_first_of("0123456789", at);
                    // Leaves the switch, not the loop: with no digit from here on, this edit
                    // changes nothing.
                    if (b == std::string::npos) break;
                    // The span takes digits and points but no sign or exponent: in "-1.5," the
                    // "1.5" is replaced and the minus stays.
                    std::size_t end = text.find_first_not_of("0123456789.", b);
                    text.replace(b, (end == std::string::npos ? text.size() : end) - b,
                                 tokens[rng() % std::size(tokens)]);
                    break;
                }
                default: text.insert(at, tokens[rng() % std::size(tokens)]); break;
            }
        }
        auto doc = TJSONObject::ParseJSONObject(text);
        // Most likely for cut or torn texts; the readers are tested on texts that are still JSON.
        if (!doc) continue;
        ++parsed;
        try {
            // The same document is read as each kind whatever its "Type" says, so members also
            // meet readers that do not expect them.
            TTransformDef node(&model);
            node.FromJSON(&model, *doc);
            TMeshDef mesh(nullptr);
            mesh.FromJSON(&model, *doc);
            TModelMetaDef meta;
            meta.FromJSON(nullptr, *doc);
            model.LateResolve();
            // Whatever was read must write again.
            node.ToJSON();
            mesh.ToJSON();
            meta.ToJSON();
        } catch (const Fw::Exception&) {
            // Counts just the framework's exceptions; one of another type leaves the loop and
            // fails the test.
            ++failed;
        }
        // The model lives on through all rounds while the definitions of this one are gone.
        // Whatever a reader left waiting when it threw before LateResolve must not reach the next
        // round.
        model.DiscardLateResolve();
    }
    // Guards the test itself: enough of the 600 texts must have parsed, and some must have been
    // refused, or the edits no longer reach the readers' checks.
    EXPECT_GT(parsed, 100);
    EXPECT_GT(failed, 0);
}

}  // namespace GoldenTreeTestFile
