// The whole model document: a golden model with every kind of definition,
// its member order, read-then-write identity, and the model reader's rules.

#include <gtest/gtest.h>

#include <random>

#include "FakeTextureAssets.h"
#include "framework/rtl/NetEncoding.h"
#include "framework/rtl/Time.h"
#include "lib/definitions/Tavolin.DefTypes.BitmapCache.h"
#include "lib/definitions/Tavolin.DefTypes.Group.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Texture.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace ModelDocumentTestFile {

using namespace Tavolin;
using TavolinTest::TFakeTextureAssets;

namespace {

using TNames = std::vector<std::string>;

// Names come in document order and repeats are kept, so comparing two lists checks the order of
// the members and how often each is written.
TNames MemberNames(const TJSONObject& AObject) {
    TNames r;
    for (const auto& p : AObject) r.push_back(p.Name());
    return r;
}

// The left list is taken by value, so a shared constant such as Node can be extended without being
// changed.
TNames Concat(TNames A, const TNames& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

// The members that open the JSON of every kind of transform node tested here. Class-specific
// members follow them, which is why the expectations below are built as Node plus a tail.
const TNames Node{"Type", "Id", "Owner", "Properties", "Transform"};

// The result of GetValue is dereferenced unchecked, so the member must exist. The reference points
// into the parent document, which has to outlive it.
const TJSONObject& Obj(const TJSONObject& AParent, std::string_view AName) {
    return AParent.GetValue(AName)->As<TJSONObject>();
}
const TJSONObject& Elem(const TJSONObject& AParent, std::string_view AName, int AIndex = 0) {
    return AParent.GetValue(AName)->As<TJSONArray>().Items(AIndex).As<TJSONObject>();
}

// The document's text without its metadata: reading metadata keeps "Type"
// and "Id" as tags, so they come back once more (the metadata's own rule).
std::string WithoutMetaData(const TJSONObject& ADoc) {
    // Clone hands back a pointer to a more general JSON type, hence the release, cast and rewrap.
    // Working on a copy leaves the caller's const document untouched.
    auto copy = std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(ADoc.Clone().release()));
    copy->RemovePair("MetaData");
    return copy->ToJSON();
}

// Builds one three-vertex mesh and hangs it under the owner. Passing the owner to the constructor
// does not make the mesh a child, so AddChild is still needed before it can be found or written.
TMeshDef* Triangle(TTransformDef* AOwner, const char* AId) {
    auto* m = new TMeshDef(AOwner);
    m->SetId(AId);
    std::vector<TVertexData> verts(3);
    for (int i = 0; i < 3; ++i) {
        // Squaring i in y keeps the corners off one line: (0,0,0), (1,1,0) and (2,4,0). The u
        // coordinates become 0, 0.5 and 1.
        verts[i].Position = {float(i), float(i * i), 0};
        verts[i].Normal = {0, 0, 1};
        verts[i].TexCoords = {{float(i) / 2, 0.5f}};
    }
    m->AddVertices(verts, 0, 3);
    m->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    AOwner->AddChild(m);
    return m;
}

// Material with texture, behaviour, light, orthographic camera, segment,
// group, armature with three joints, skin, animation and metadata.
void BuildGolden(TModelDef& AModel, TFakeTextureAssets& AAssets) {
    AModel.SetId("Golden");
    // The backslash and the blank are there on purpose: both change under URL encoding, so the
    // tests can see that the name is encoded on writing and decoded on reading.
    AModel.SetFilename("models\\my model.tvx");
    TMaterialBehaviourDef* behaviour = AModel.AddNewMaterialBehaviour();
    behaviour->SetId("{6F9619FF-8B86-D011-B42D-00C04FC964FF}");
    behaviour->PrefabClass = "TWaveBehaviour";

    // Constructing a material with the model as its first argument already registers it at the top
    // level, so no add call follows.
    auto* wood = new TMaterialDef(&AModel, "wood");
    wood->TypeName = "Tavolin.Material.TTavolinPhongMaterialSource";
    wood->Kind = TMaterialDefKind::mkPhong;
    wood->Diffuse = {0.5f, 0.25f, 0.125f, 1.0f};
    // The asset starts in the fake store but is released along with the model: the read-then-write
    // test expects no live asset once the first model is gone.
    TTavolinTextureAsset* asset = AAssets.CreateTextureAsset();
    asset->SetId(Fw::TGUID::Create("{11111111-2222-3333-4444-555555555555}"));
    AAssets.ImportFromStream(asset, "wood.png", nullptr, 0);
    TTextureDef* texture = wood->AddTexture(TColorChannelDef::Diffuse, asset, true);
    texture->SetId("wood.diffuse");
    texture->Tiling = {2, 2};
    texture->SetWrapS(TTavolinTextureWrap::Repeated);
    // The reference leads to the behaviour created above, so the behaviour must exist first. After
    // reading, it has to resolve to the new model's own behaviour object.
    wood->AddMaterialBehaviourRef("Wave", behaviour);
    wood->AddShader("vs", TContextShaderKindEx::VertexShader, "void main()\r\n{\r\n}", TShaderLanguage::GLSL);
    wood->AddExtension("ext")->Properties().Add("Gloss", TValue::FromFloat(0.5));

    auto* layers = new TMaterialDef(&AModel, "layers");
    // The kind has to be set before AddLayeredMaterial, because a material that is not layered
    // refuses sub-materials with an exception.
    layers->Kind = TMaterialDefKind::mkLayered;
    // The constructor first registers this material at the top level like the others.
    // AddLayeredMaterial then moves it below its parent, so the model writes two top-level
    // materials and not three.
    auto* coat = new TMaterialDef(&AModel, "coat");
    layers->AddLayeredMaterial(coat);

    TMeshDef* body = Triangle(&AModel, "body");
    body->SetMaterialReference(wood);

    // Light and camera enter the model's lists through their constructors. The segment and the
    // group further down are ordinary nodes and need AddChild.
    auto* light = new TLightDef(&AModel);
    light->SetId("sun");
    light->LightType = TLightType::Directional;
    light->Direction = {0, -1, 0};
    auto* camera = new TCameraDef(&AModel);
    camera->SetId("cam");
    camera->_Type = TCameraType::OrthographicCamera;
    // The target is held as an id text, not as a pointer, so it can be set without looking up the
    // node.
    camera->Target = "body";
    camera->FOV = 60;

    auto* segment = new TSegmentDef(&AModel);
    segment->SetId("seg");
    segment->ReferenceId = "body";
    AModel.AddChild(segment);
    auto* group = new TGroupDef(&AModel);
    group->SetId("grp");
    group->Author = "Brackenfel";
    group->Timestamp = Fw::EncodeDateTime({2024, 5, 17, 13, 45, 30, 0});
    AModel.AddChild(group);

    auto* armature = new TArmatureDef(&AModel);
    armature->SetId("skeleton");
    AModel.AddArmature(armature);
    // A joint is linked in both directions by hand: SetParent on the child and AddJoint on the
    // parent. The root has no parent and goes to the armature through SetRoot.
    auto* hip = new TJointDef(armature);
    hip->SetId("hip");
    armature->SetRoot(hip);
    auto* spine = new TJointDef(armature);
    spine->SetId("spine");
    spine->SetParent(hip);
    spine->SetTransform(TMatrix3D::CreateTranslation({0, 1, 0}));
    hip->AddJoint(spine);
    auto* leg = new TJointDef(armature);
    leg->SetId("leg");
    leg->SetParent(hip);
    hip->AddJoint(leg);

    // The mesh given to the constructor becomes the controller's target. The controller is later
    // entered twice, in the model's list and in the armature's, since the document has a
    // "Controllers" member in both places.
    auto* controller = new TControllerDef(body);
    controller->SetId("ctrl");
    auto* skin = new TSkinDef(controller);
    skin->SetId("skin");
    controller->SetSkin(skin);
    TJointRefDef* r1 = skin->LinkJoint(hip, nullptr);
    // Indices and Weights run in parallel, one weight for each vertex index. Together the two
    // joint references give each vertex a total of 1: vertex 0 has 1.0 from the hip, vertex 1 has
    // 0.25 + 0.75, and vertex 2 has 1.0 from the spine.
    r1->Indices = {0, 1};
    r1->Weights = {1.0f, 0.25f};
    TJointRefDef* r2 = skin->LinkJoint(spine, nullptr);
    r2->Indices = {1, 2};
    r2->Weights = {0.75f, 1.0f};
    // This undoes the spine's own translation of (0, 1, 0). Only this reference gets an inverse
    // bind matrix here, and the reading test checks that it is reported as available afterwards.
    r2->SetInvBindMatrix(TMatrix3D::CreateTranslation({0, -1, 0}));
    skin->Skeletons().Add(new TJointRefDef(hip, controller, true));
    // The length is set before the poses are assigned by index, as both slots must exist by then.
    skin->SetBindPosesArrayLength(2);
    skin->BindPoses[0] = TMatrix3D::Identity();
    skin->BindPoses[1] = TMatrix3D::CreateTranslation({0, 1, 0});
    AModel.AddController(controller);
    armature->AddController(controller);

    TAnimationDef* walk = AModel.AddEmptyAnimation("walk");
    auto* stage = new TAnimationStageDef(walk);
    stage->SetId("walk.spine");
    // The stage animates the spine joint. In the document this becomes an id, which the reader has
    // to turn back into the joint of the new model.
    stage->SetReference(spine);
    walk->AddStage(stage);
    auto* track = new TPoint3DInterpolatorDef(stage);
    track->SetId("walk.spine.position");
    track->SetPath("Position.Point");
    track->SetDuration(0.5f);
    track->AddKeys({0.0f, 1.0f}, {{0, 0, 0}, {0, 0.5f, 0}}, {});
    stage->AddInterpolator(track);

    AModel.MetaData()->SetTitle("Golden");
    AModel.MetaData()->SetPolygons(1);
}

}  // namespace

TEST(ModelDocumentTest, GoldenModelMemberOrder) {
    // The asset store is declared before the model and is therefore destroyed after it, so it
    // still exists while the model lets go of its textures.
    TFakeTextureAssets assets;
    TModelDef model(nullptr, nullptr);
    BuildGolden(model, assets);
    auto doc = model.ToJSON();

    const TNames names = MemberNames(*doc);
    // Without six names the iterator arithmetic and the index below would run past the end, so the
    // test has to stop here.
    ASSERT_GE(names.size(), 6u);
    EXPECT_EQ(TNames(names.begin(), names.begin() + 5), Node);
    EXPECT_EQ(names[5], "Children");
    // The tail is compared from "Filename" on. Members that might stand between "Children" and
    // "Filename" are not checked by this test.
    const auto filename = std::find(names.begin(), names.end(), "Filename");
    ASSERT_NE(filename, names.end());
    EXPECT_EQ(TNames(filename, names.end()), (TNames{"Filename", "Behaviours", "Materials", "Lights", "Cameras",
                                                     "Armatures", "Controllers", "Animations", "MetaData"}));
    // The backslash is written as %5C and the blank as a plus sign.
    EXPECT_EQ(doc->GetValue("Filename")->Value(), "models%5Cmy+model.tvx");

    // Only top-level materials, each once; the sub-material inside its parent.
    const TJSONArray& materials = doc->GetValue("Materials")->As<TJSONArray>();
    ASSERT_EQ(materials.Count(), 2);
    const TJSONObject& wood = materials.Items(0).As<TJSONObject>();
    const TNames scalars{"UseOpacity", "Opacity", "DoubleSided", "Diffuse", "Ambient", "Emissive", "Specular",
                         "SpecPow", "Brightness", "ReflectionColor", "ReflectionPower", "UseReflection",
                         "RefractionColor", "RefractionPower", "UseRefraction", "Metallic", "Roughness", "AO",
                         "UseClipping", "Clipping", "UseAlphaCutoff", "AlphaCutoff", "ParallaxOcclusionMapping",
                         "ParallaxLevels", "NormalIntensity", "Tonemapping", "TonemappingExposure"};
    // "Type" is expected twice, once in the common head and once among the material's own members.
    // Such repeats are why the tests compare ordered lists and not sets of names.
    EXPECT_EQ(MemberNames(wood), Concat(Concat({"Type", "Id", "Type", "Model", "Kind"}, scalars),
                                        {"Textures", "Shaders", "BehaviourRefs", "Extensions"}));
    EXPECT_EQ(wood.GetValue("Diffuse")->Value(), "0.5000 0.2500 0.1250 1.0000");
    const TJSONObject& layers = materials.Items(1).As<TJSONObject>();
    // This material has no textures, shaders, behaviour references or extensions, and none of
    // those members appear. An empty list is left out here, not written as an empty array.
    EXPECT_EQ(MemberNames(layers), Concat(Concat({"Type", "Id", "Type", "Model", "Kind"}, scalars), {"Materials"}));
    EXPECT_EQ(Elem(layers, "Materials").GetValue("Id")->Value(), "coat");

    const TJSONObject& texture = Elem(wood, "Textures");
    EXPECT_EQ(MemberNames(texture), (TNames{"Type", "Id", "Channel", "Flipping", "Tiling", "IsDynamic",
                                            "IgnoreInArray", "Destination", "Sampler", "Asset"}));
    // BuildGolden sets no flipping, so this is the value a texture has when the caller leaves it
    // alone.
    EXPECT_EQ(texture.GetValue("Flipping")->Value(), "Vertical");
    EXPECT_EQ(MemberNames(Obj(texture, "Sampler")),
              (TNames{"Type", "Id", "Kind", "InternalFormat", "Format", "DataType", "BorderColor", "MinFilter",
                      "MagFilter", "WrapS", "WrapT", "WrapR"}));
    EXPECT_EQ(MemberNames(Elem(wood, "Shaders")), (TNames{"Type", "Id", "Kind", "Language", "SourceCode"}));
    EXPECT_EQ(MemberNames(Elem(wood, "BehaviourRefs")), (TNames{"Type", "Id", "Name", "Reference"}));

    // "Owner" comes a second time right after the common node members, for lights as well as for
    // cameras. Readers of older text rely on names and order, so neither entry may be dropped
    // unnoticed.
    EXPECT_EQ(MemberNames(Elem(*doc, "Lights")),
              Concat(Node, {"Owner", "LightType", "Direction", "Diffuse", "Ambient", "Specular", "Intensity",
                            "ConstantAttenuation", "LinearAttenuation", "QuadraticAttenuation", "ScatteringIntensity",
                            "ScatteringExposure", "ScatteringDecay", "ScatteringDensity", "SpotCutOff",
                            "SpotExponent"}));
    const TJSONObject& camera = Elem(*doc, "Cameras");
    EXPECT_EQ(MemberNames(camera),
              Concat(Node, {"Owner", "Type", "Target", "FOV", "AspectRatio", "NearPlane", "FarPlane"}));
    // A camera has two "Type" members, the class name in the node head and the projection among
    // its own members. GetLastValue picks the second one.
    EXPECT_EQ(camera.GetLastValue("Type")->Value(), "Orthographic");

    const TJSONObject& armature = Elem(*doc, "Armatures");
    EXPECT_EQ(MemberNames(armature), Concat(Node, {"Root", "Controllers"}));
    const TJSONObject& root = Obj(armature, "Root");
    // Joints nest inside their parent, so the hip carries a "Joints" member. The spine has no
    // children and the member is missing there.
    EXPECT_EQ(MemberNames(root), Concat(Node, {"Parent", "Joints"}));
    EXPECT_EQ(MemberNames(Elem(root, "Joints")), Concat(Node, {"Parent"}));

    const TJSONObject& controller = Elem(*doc, "Controllers");
    EXPECT_EQ(MemberNames(controller), (TNames{"Type", "Id", "Target", "Skin"}));
    const TJSONObject& skin = Obj(controller, "Skin");
    EXPECT_EQ(MemberNames(skin),
              Concat(Node, {"Controller", "LinkedJoints", "Skeletons", "BindShapeMatrix", "BindPoses"}));
    EXPECT_EQ(MemberNames(Elem(skin, "LinkedJoints")),
              (TNames{"Type", "Id", "Joint", "Controller", "Weights", "Indices", "LowerLimit", "UpperLimit",
                      "InvBindMatrix", "InvBindMatAvail"}));

    const TJSONObject& animation = Elem(*doc, "Animations");
    EXPECT_EQ(MemberNames(animation), (TNames{"Type", "Id", "Stages"}));
    const TJSONObject& stage = Elem(animation, "Stages");
    EXPECT_EQ(MemberNames(stage), (TNames{"Type", "Id", "Animation", "Reference", "Interpolators"}));
    EXPECT_EQ(MemberNames(Elem(stage, "Interpolators")),
              (TNames{"Type", "Id", "Stage", "Duration", "Loop", "Path", "Keys"}));

    // Segment and group among the nodes.
    const TJSONArray& children = doc->GetValue("Children")->As<TJSONArray>();
    // The three children are the triangle mesh, the segment and the group, in the order of their
    // AddChild calls; the indices below depend on it. Lights and cameras are not among them.
    ASSERT_EQ(children.Count(), 3);
    EXPECT_EQ(MemberNames(children.Items(1).As<TJSONObject>()), Concat(Node, {"Reference"}));
    EXPECT_EQ(MemberNames(children.Items(2).As<TJSONObject>()), Concat(Node, {"Author", "Timestamp"}));
    EXPECT_EQ(children.Items(2).As<TJSONObject>().GetValue("Timestamp")->Value(), "2024-05-17 13:45:30");
}

// Writes the golden model, destroys it, reads the text into an empty model and writes that again.
// Equal text alone would not show that ids were resolved, so the second half compares pointers
// inside the new model.
TEST(ModelDocumentTest, GoldenModelReadThenWriteIsIdentical) {
    TFakeTextureAssets assets;
    std::string first;
    {
        TModelDef model(nullptr, nullptr);
        BuildGolden(model, assets);
        // Only the text leaves this scope. The first model is destroyed before the second exists,
        // so nothing in the second can point into the first.
        first = model.ToJSON()->ToJSON();
    }
    EXPECT_EQ(assets.Live, 0);  // the standalone texture asset went with its model
    auto doc = TJSONObject::ParseJSONObject(first);
    ASSERT_TRUE(doc);
    TModelDef back(nullptr, nullptr);
    back.FromJSON(*doc);
    // Both sides drop the metadata, as it gains tags with each reading. Its content is checked
    // separately through the title at the end.
    EXPECT_EQ(WithoutMetaData(*back.ToJSON()), WithoutMetaData(*doc));

    // What the document says is what the definitions hold.
    EXPECT_EQ(back.Id(), "Golden");
    EXPECT_EQ(back.Filename(), "models\\my model.tvx");
    TCameraDef* cam = back.FindCameraById("cam");
    ASSERT_NE(cam, nullptr);
    EXPECT_EQ(cam->_Type, TCameraType::OrthographicCamera);
    EXPECT_EQ(cam->Owner(), &back);
    TMaterialDef* wood = back.FindMaterialById("wood");
    ASSERT_NE(wood, nullptr);
    EXPECT_EQ(wood->TypeName, "Tavolin.Material.TTavolinPhongMaterialSource");
    ASSERT_NE(wood->BehaviourRefs(), nullptr);
    // Comparing addresses proves that the reference was resolved to the behaviour inside this
    // model and is not just an equal id.
    EXPECT_EQ(wood->BehaviourRefs()->Items(0)->Reference(), back.Behaviours().Items(0));
    // "Children" is written before "Materials", so the material does not exist yet when the mesh
    // comes up in document order. The reference must still end at the finished material.
    EXPECT_EQ(dynamic_cast<TMeshDef*>(back.FindChildById("body", false))->Material()->Reference(), wood);
    TMaterialDef* coat = back.FindMaterialById("coat");
    ASSERT_NE(coat, nullptr);
    EXPECT_EQ(coat->Parent(), back.FindMaterialById("layers"));
    // The layered sub-material can be found by id but does not count as a top-level material, so
    // two remain.
    EXPECT_EQ(back.Materials().Count(), 2);
    ASSERT_EQ(back.TextureAssets().size(), 1u);
    // The mapping goes by asset: the texture must point at the one asset the model itself lists,
    // not at a second asset built from the same descriptor.
    EXPECT_EQ(wood->GetTexture(TColorChannelDef::Diffuse)->AssetRef(), back.TextureAssets()[0]);
    EXPECT_EQ(wood->GetTexture(TColorChannelDef::Diffuse)->WrapS(), TTavolinTextureWrap::Repeated);

    TJointDef* spine = back.FindJointById("spine");
    ASSERT_NE(spine, nullptr);
    EXPECT_EQ(spine->Parent(), back.FindJointById("hip"));
    EXPECT_EQ(spine->Armature(), back.FindArmatureById("skeleton"));
    // The armature names its controllers by id and stands before them in the document, so this
    // link too has to be completed after both have been read.
    EXPECT_EQ(back.FindArmatureById("skeleton")->Controllers().size(), 1u);
    // A leading hash sign and the letter case are ignored for controller ids: "#CTRL" finds
    // "ctrl".
    TControllerDef* ctrl = back.FindControllerById("#CTRL", true);
    EXPECT_EQ(ctrl->Target(), back.FindChildById("body", false));
    EXPECT_EQ(ctrl->Index(), 0);
    EXPECT_EQ(ctrl->GetJointRef("spine")->Joint(), spine);
    EXPECT_TRUE(ctrl->GetJointRef("spine")->IsInvBindMatrixAvailable());
    EXPECT_TRUE(ctrl->Skin()->GetJointRef("hip")->IsSkeletonRoot(ctrl->Skin()));
    EXPECT_EQ(back.FindAnimationById("walk")->Stages()->Items(0)->Reference(), spine);
    EXPECT_EQ(dynamic_cast<TSegmentDef*>(back.FindChildById("seg", false))->Reference,
              back.FindChildById("body", false));
    EXPECT_EQ(back.MetaData()->Title(), "Golden");
}

// Pins what a model without content writes: which members stay although they are empty, and which
// disappear.
TEST(ModelDocumentTest, NewModelWritesItsFixedMembers) {
    TModelDef model(nullptr, nullptr);
    // rfind with start position 0 can only match at the beginning, so this is a test for the
    // prefix.
    EXPECT_EQ(model.Id().rfind("Model_", 0), 0u);
    auto doc = model.ToJSON();
    const TNames names = MemberNames(*doc);
    // "Behaviours" and "Materials" are written even when empty. Lights, cameras, armatures,
    // controllers and animations would stand between "Materials" and "MetaData", and they are
    // absent.
    EXPECT_EQ(TNames(names.end() - 4, names.end()), (TNames{"Filename", "Behaviours", "Materials", "MetaData"}));
    EXPECT_EQ(doc->GetValue("Owner")->Kind(), Fw::TJSONKind::Null);
    EXPECT_EQ(doc->GetValue("Behaviours")->As<TJSONArray>().Count(), 0);
}

TEST(ModelDocumentTest, ReaderRules) {
    // ASSERT_TRUE returns from the lambda only, which is why the lambda returns nothing. After
    // unparsable text the caller would carry on with an unread model, with the failure already
    // recorded.
    auto read = [](TModelDef& AModel, const char* AJson) {
        auto doc = TJSONObject::ParseJSONObject(AJson);
        ASSERT_TRUE(doc) << AJson;
        AModel.FromJSON(*doc);
    };
    {
        TModelDef model(nullptr, nullptr);
        // A name set beforehand must not survive reading a document that has no "Filename". The
        // behaviour entry without a "Type" is accepted as well.
        model.SetFilename("before.tvx");
        read(model, R"({"Id":"m","Behaviours":[{}]})");
        EXPECT_EQ(model.Filename(), "");
        EXPECT_EQ(model.Behaviours().Count(), 1);
        EXPECT_EQ(model.Id(), "m");
    }
    {
        // "Armatures" wins over "Humanoids"; a non-array is no armature list.
        TModelDef a(nullptr, nullptr);
        read(a, R"({"Humanoids":[{"Id":"h"}]})");
        ASSERT_NE(a.Armatures(), nullptr);
        EXPECT_NE(a.FindArmatureById("h"), nullptr);
        TModelDef b(nullptr, nullptr);
        read(b, R"({"Armatures":[{"Id":"a"}],"Humanoids":[{"Id":"h"}]})");
        EXPECT_EQ(b.Armatures()->Count(), 1);
        EXPECT_NE(b.FindArmatureById("a"), nullptr);
        TModelDef c(nullptr, nullptr);
        read(c, R"({"Armatures":{}})");
        EXPECT_EQ(c.Armatures(), nullptr);
    }
    {
        // A controller binds to its "Mesh" node whatever the letter case.
        TModelDef model(nullptr, nullptr);
        read(model, R"({"Children":[{"Type":"Tavolin.DefTypes.TMeshDef","Id":"Body"}],)"
                    R"("Controllers":[{"Id":"c","Mesh":"BODY"}]})");
        EXPECT_EQ(model.FindControllerById("c", true)->Target(), model.FindChildById("body", false));
    }
    {
        // A controller may be bound to the model itself; a node of the same id wins.
        TModelDef model(nullptr, nullptr);
        read(model, R"({"Id":"M","Controllers":[{"Id":"c","Target":"M"}]})");
        EXPECT_EQ(model.FindControllerById("c", true)->Target(), &model);
        // The model is "M" and its child is "m". The target "M" matches the node because node ids
        // ignore case, and the node is preferred to the exact match on the model.
        TModelDef shadowed(nullptr, nullptr);
        read(shadowed, R"({"Id":"M","Children":[{"Type":"Tavolin.DefTypes.TMeshDef","Id":"m"}],)"
                       R"("Controllers":[{"Id":"c","Target":"M"}]})");
        EXPECT_EQ(shadowed.FindControllerById("c", true)->Target(), shadowed.FindChildById("m", false));
    }
    {
        // A second joint of the same id under one parent is refused (and freed).
        TModelDef model(nullptr, nullptr);
        // The refused joint brings a child "y" of its own. Not finding "y" afterwards shows that
        // the whole branch was dropped and left nothing in the model's joint lookup.
        read(model, R"({"Armatures":[{"Id":"a","Root":{"Id":"r","Joints":[{"Id":"x"},{"Id":"x","Joints":[{"Id":"y"}]}]}}]})");
        EXPECT_EQ(model.FindArmatureById("a")->Root()->JointsCount(), 1);
        EXPECT_EQ(model.FindJointById("y"), nullptr);
    }
    {
        // A material whose id stays empty is not kept (and not leaked).
        TModelDef model(nullptr, nullptr);
        read(model, R"({"Materials":[{"Kind":2},{"Id":"x"}]})");
        EXPECT_EQ(model.Materials().Count(), 1);
    }
    struct Case {
        const char* Json;
        const char* Message;  // null: the invalid type-cast error
    };
    // Each entry must stop the reading. The first is refused although it names the class with its
    // namespace, because behaviours are written with the bare class name. A repeated material id
    // is an error, whereas a repeated joint id above is dropped without one.
    const Case failures[] = {
        {R"({"Behaviours":[{"Type":"Tavolin.DefTypes.TMaterialBehaviourDef"}]})",
         "reading model data failed - unsupported behaviour class \"Tavolin.DefTypes.TMaterialBehaviourDef\" found"},
        {R"({"Controllers":[{"Id":"c1"}]})", "failed to load controller c1 - mesh id not set"},
        {R"({"Controllers":[{"Id":"c1","Target":"none"}]})", "transform with id \"none\" not found"},
        {R"({"Materials":[{"Id":"a"},{"Id":"a"}]})", "Duplicates not allowed"},
        {R"({"Armatures":[{"Id":"a","Controllers":["ghost"]}]})", "controller with id \"ghost\" not found"},
        {R"({"Lights":{}})", nullptr},
        {R"({"Lights":[7]})", nullptr},
        {R"({"MetaData":[]})", nullptr},
        {R"({"Animations":[{"Id":"a","Stages":[{"Id":"s","Reference":"x"}]}]})",
         "failed to load animation stage s - transform with id \"x\" not found"},
    };
    for (const Case& c : failures) {
        // Each case gets a fresh model, so nothing left by an aborted reading can affect the next
        // one.
        TModelDef model(nullptr, nullptr);
        try {
            // The cast error has its own handler ahead of the general one, so the two kinds of
            // failure are told apart. A null Message accepts only the cast error, and a text
            // accepts only an exception with exactly that message.
            read(model, c.Json);
            ADD_FAILURE() << "no failure: " << c.Json;
        } catch (const Fw::EInvalidCast&) {
            EXPECT_EQ(c.Message, nullptr) << c.Json;
        } catch (const Fw::Exception& e) {
            ASSERT_NE(c.Message, nullptr) << c.Json << " -> " << e.Message();
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
}

TEST(ModelDocumentTest, LookupsAcrossTheModel) {
    TFakeTextureAssets assets;
    TModelDef model(nullptr, nullptr);
    BuildGolden(model, assets);
    EXPECT_EQ(model.FindDefById("Golden"), &model);
    // Nodes are found despite a hash sign and other letter case. Lights are compared exactly, as
    // the failed search for "SUN" shows.
    EXPECT_EQ(model.FindDefById("#BODY"), model.FindChildById("body", false));
    EXPECT_EQ(model.FindDefById("sun"), model.FindLightById("sun"));
    EXPECT_EQ(model.FindDefById("SUN"), nullptr);
    EXPECT_EQ(model.FindDefById("walk"), model.FindAnimationById("walk"));
    EXPECT_EQ(model.FindDefById("skeleton"), model.FindArmatureById("skeleton"));
    EXPECT_EQ(model.FindDefById("leg"), model.FindJointById("leg"));
    EXPECT_EQ(model.FindDefById("wood"), nullptr);  // materials are not searched
    EXPECT_EQ(model.GetArmatureBySkeleton(model.FindJointById("hip")), model.FindArmatureById("skeleton"));
    EXPECT_EQ(model.GetLight(0)->Id(), "sun");
    // An index past the end gives null, not an exception.
    EXPECT_EQ(model.GetLight(1), nullptr);
    try {
        // The golden controller targets the mesh "body" and not the model node, so this search
        // finds nothing and has to throw.
        model.FindControllerByTransform(&model, true);
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "controller for mesh \"Golden\" not found");
    }
    TModelDef bare(nullptr, nullptr);
    bare.SetId("bare");
    try {
        // Both objects are plain models, yet the wording differs from the message above: it says
        // "transform" for the model without content and "mesh" for the golden one.
        bare.FindControllerByTransform(&bare, true);
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "controller for transform \"bare\" not found");
    }
    EXPECT_GT(model.GetSize(), bare.GetSize());
}

TEST(ModelDocumentTest, SubMaterialsAreOwnedOnce) {
    // A layered material adopting a material registered at the top level:
    // the model keeps only a lookup entry, writes it once and frees it once.
    TModelDef model(nullptr, nullptr);
    auto* parent = new TMaterialDef(&model, "parent");
    parent->Kind = TMaterialDefKind::mkLayered;
    auto* child = new TMaterialDef(&model, "child");
    EXPECT_EQ(model.Materials().Count(), 2);
    parent->AddLayeredMaterial(child);
    // The adopted material leaves the top-level list but stays reachable by id. If it remained in
    // both lists, it would be written twice.
    EXPECT_EQ(model.Materials().Count(), 1);
    EXPECT_EQ(model.FindMaterialById("child"), child);
    EXPECT_EQ(parent->GetLayeredMaterialByIndex(0), child);
    // A negative index is answered with null.
    EXPECT_EQ(parent->GetLayeredMaterialByIndex(-1), nullptr);
    auto doc = model.ToJSON();
    TModelDef back(nullptr, nullptr);
    back.FromJSON(*doc);
    EXPECT_EQ(WithoutMetaData(*back.ToJSON()), WithoutMetaData(*doc));
    // Clearing also removes the lookup entry in the model. The local pointer to the child must not
    // be used after this line.
    parent->ClearLayeredMaterials();
    EXPECT_EQ(model.FindMaterialById("child"), nullptr);

    // Reading sub-materials into a material that is not layered fails, and
    // the refused sub-material is freed.
    auto bad = TJSONObject::ParseJSONObject(R"({"Materials":[{"Id":"p","Kind":2,"Materials":[{"Id":"s"}]}]})");
    // Kind 2 is not the layered kind, so the nested "Materials" list triggers the error expected
    // below. The nesting test uses kind 7 where sub-materials are allowed.
    TModelDef failing(nullptr, nullptr);
    try {
        failing.FromJSON(*bad);
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(),
                  "cannot add submaterial to none layered material - set \"<TMaterialDef>.Kind\" at first to "
                  "\"TMaterialDefKind.Layered\"");
    }
    EXPECT_EQ(failing.FindMaterialById("s"), nullptr);
}

TEST(ModelDocumentTest, TextureAssetsAndBitmapCache) {
    TFakeTextureAssets assets;
    TModelDef model(nullptr, nullptr);
    TTavolinTextureAsset* a = assets.CreateTextureAsset();
    TTavolinTextureAsset* b = assets.CreateTextureAsset();
    a->SetIsStandalone(true);
    b->SetIsStandalone(true);
    // A descriptor may name the file apart from the name it came from.
    auto name = [&](TTavolinTextureAsset* AAsset, const std::string& AFilename, const std::string& AOriginal) {
        // Both names are encoded because the reader expects them URL-encoded. The descriptor
        // repeats the asset's own id, so renaming does not change which asset it is.
        TJSONObject descriptor;
        descriptor.AddPair("Id", AAsset->Id().ToString());
        descriptor.AddPair("Filename", Fw::TURLEncoding::Encode(AFilename));
        descriptor.AddPair("OriginalFilename", Fw::TURLEncoding::Encode(AOriginal));
        assets.FromJSON(AAsset, descriptor);
    };
    EXPECT_FALSE(model.TextureAssetExists(nullptr));
    model.RegisterTextureAsset(a);
    EXPECT_TRUE(model.TextureAssetExists(a));
    EXPECT_TRUE(model.TextureAssetExists(b));  // both original names are empty
    name(b, "x.png", "C:/tex//x.png");
    // The two Filename values differ, x.png and y.png, so the match has to come from the original
    // names. Those differ only in the direction of the slashes and in one doubled slash.
    name(a, "y.png", "C:\\tex\\x.png");
    EXPECT_EQ(model.TryGetTextureAsset(b), a);  // equal once normalised
    name(a, "y.png", "D:\\other\\y.png");
    EXPECT_EQ(model.TryGetTextureAsset(b), nullptr);
    // Now the original names differ and the match comes from Filename: "sub\x.png" and "x.png"
    // share the last part once the folder is cut off.
    name(a, "sub\\x.png", "D:\\other\\y.png");
    EXPECT_EQ(model.TryGetTextureAsset(b), a);  // same file-name part
    // This asset was only used for searching and never registered, so the model will not release
    // it. Without this call the count of live assets at the end would be 1.
    assets.FreeAsset(b);

    // Bitmap cache: applied entries become standalone assets; requested
    // again, one reference entry per asset.
    TTavolinBitmapCache cache(nullptr);
    TTavolinBitmapCacheEntry* entry = cache.AddEntry();
    Fw::TBitmap picture(4, 4);
    entry->SetFilename("C:\\cache\\z.png");
    entry->SetBitmap(&picture);
    model.ApplyBitmapCache(&cache);
    // Asset 0 is the one registered at the start and asset 1 was made from the cache entry. The
    // entry itself now merely refers to the bitmap.
    ASSERT_EQ(model.TextureAssets().size(), 2u);
    EXPECT_TRUE(entry->IsOnlyRef());
    EXPECT_EQ(model.TextureAssets()[1]->OriginalFilename(), "C:\\cache\\z.png");
    model.RequestBitmapCache(&cache);
    // Two entries for two assets: the asset that came from this very cache is not entered a second
    // time. Entry 1 belongs to asset 1.
    ASSERT_EQ(cache.Count(), 2);
    EXPECT_TRUE(cache.Entries(1)->IsOnlyRef());
    EXPECT_EQ(cache.Entries(1)->Bitmap(), model.TextureAssets()[1]->Bitmap());
    // The cache goes first, since its entries refer to bitmaps that belong to the assets released
    // on the next line.
    cache.Clear();
    model.ClearTextureAssets();
    EXPECT_EQ(assets.Live, 0);
}

TEST(ModelDocumentTest, DamagedDocumentsFailInAnOrderlyWay) {
    TFakeTextureAssets assets;
    std::string text;
    {
        TModelDef model(nullptr, nullptr);
        BuildGolden(model, assets);
        text = model.ToJSON()->ToJSON();
    }
    // The seed is fixed and the numbers are reduced with a plain remainder. The C++ standard
    // defines the sequence of this generator but not that of its distributions, so the same damage
    // is repeated on each platform.
    std::mt19937 random(20240517);
    // Brackets, quotes, digits and letters from the JSON literals make it likely that damaged text
    // is still valid JSON and gets as far as the model reader.
    const std::string alphabet = "{}[]\",:0123456789.-eE ntfaxY";
    int parsed = 0;
    for (int round = 0; round < 400; ++round) {
        std::string damaged = text;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits; ++e) {
            // The position always lies inside the text, so erase and insert cannot throw. Four
            // edits remove at most 32 characters from a much longer text, so the size never
            // reaches zero.
            const std::size_t at = random() % damaged.size();
            switch (random() % 3) {
                case 0: damaged[at] = alphabet[random() % alphabet.size()]; break;
                case 1: damaged.erase(at, 1 + random() % 8); break;
                default: damaged.insert(at, 1, alphabet[random() % alphabet.size()]); break;
            }
        }
        auto doc = TJSONObject::ParseJSONObject(damaged);
        if (!doc) continue;
        ++parsed;
        TModelDef model(nullptr, nullptr);
        try {
            model.FromJSON(*doc);
            // Writing is tried as well, because a damaged document may be read without error and
            // leave unusual values behind. Only the library's own exception type is accepted;
            // anything else escapes and fails the test.
            model.ToJSON();
        } catch (const Fw::Exception&) {
        }
    }
    // Guards against a test that checks nothing: if nearly all damaged texts were rejected by the
    // parser, the model reader would hardly have been run.
    EXPECT_GT(parsed, 20);
}

TEST(ModelDocumentTest, LayeredMaterialsNestToABoundedDepth) {
    auto nested = [](int ADepth) {
        std::string json = R"({"Materials":[)";
        // Each level adds an object and an array, so two levels of JSON. For a depth of 2 the
        // result is m0 holding m1 holding leaf, that is, depth + 1 materials.
        for (int i = 0; i < ADepth; ++i) json += R"({"Id":"m)" + std::to_string(i) + R"(","Kind":7,"Materials":[)";
        json += R"({"Id":"leaf"})";
        for (int i = 0; i < ADepth; ++i) json += "]}";
        return json + "]}";
    };
    {
        // The deepest nesting that must still work. With the 32 levels named in the message below,
        // m0 to m31 are layered and leaf takes the next place; it is accepted there because it has
        // no sub-materials.
        auto doc = TJSONObject::ParseJSONObject(nested(TMaterialDef::MaxLayeredMaterialDepth));
        TModelDef model(nullptr, nullptr);
        model.FromJSON(*doc);
        EXPECT_NE(model.FindMaterialById("leaf"), nullptr);
        EXPECT_EQ(model.Materials().Count(), 1);
        EXPECT_EQ(WithoutMetaData(*model.ToJSON()), WithoutMetaData(*TJSONObject::ParseJSONObject(model.ToJSON()->ToJSON())));
    }
    // Far deeper nesting (which the JSON reader accepts) is refused in an
    // orderly way instead of exhausting the stack.
    auto doc = TJSONObject::ParseJSONObject(nested((Fw::JSONMaxDepth - 8) / 2));
    ASSERT_TRUE(doc);
    TModelDef model(nullptr, nullptr);
    try {
        model.FromJSON(*doc);
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to load material m32 - layered materials nested deeper than 32 levels");
    }
    // Even m5, far above the limit, is not found: the failed reading leaves no part of the refused
    // tree registered.
    EXPECT_EQ(model.FindMaterialById("m5"), nullptr);
}

TEST(ModelDocumentTest, NodesNestToABoundedDepth) {
    auto nested = [](int ADepth) {
        std::string json = R"({"Children":[)";
        // Counting starts at 1 because the leaf is included in the depth, unlike in the material
        // test. A depth of 3 gives n1, n2 and leaf.
        for (int i = 1; i < ADepth; ++i) json += R"({"Id":"n)" + std::to_string(i) + R"(","Children":[)";
        json += R"({"Id":"leaf"})";
        for (int i = 1; i < ADepth; ++i) json += "]}";
        return json + "]}";
    };
    {
        TModelDef model(nullptr, nullptr);
        // Exactly the permitted depth must load down to the last node.
        model.FromJSON(*TJSONObject::ParseJSONObject(nested(TModelDef::MaxNodeDepth)));
        EXPECT_NE(model.FindChildById("leaf", false), nullptr);
    }
    // This only exceeds the node limit while the parser's limit is large enough. With 512 node
    // levels, a JSONMaxDepth of 1032 would give (1032 - 8) / 2 = 512, which is still allowed, and
    // the test would fail.
    auto doc = TJSONObject::ParseJSONObject(nested((Fw::JSONMaxDepth - 8) / 2));
    ASSERT_TRUE(doc);
    TModelDef model(nullptr, nullptr);
    try {
        model.FromJSON(*doc);
        ADD_FAILURE();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "reading model data failed - nodes nested deeper than 512 levels");
    }
}

}  // namespace ModelDocumentTestFile
