/*
 * Builds a small robot definition in memory, turns it into live scene objects and checks that both
 * sides agree after loading, storing back, a trip through a stream, clearing and destruction.
 * BuildModel supplies the same definition tree to the model tests, which hand it to
 * LoadFromDefinition and then compare children, meshes and properties with what was put in.
 * Ownership runs through all of this: a plain definition belongs to the model once loaded, while a
 * packaged or standalone one stays with the test. The light and camera tests need no model and
 * load definitions held on the stack, and the last one reads both kinds from form text.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/FormStreaming.h"
#include "framework/forms/Forms.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Streams.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.DefTypes.BitmapCache.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Vertex.h"
#include "lib/formats/tvx/Tavolin.JSON.h"
#include "lib/scene/Tavolin.Camera.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Model.h"
#include "lib/scene/Tavolin.Segment.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace ModelTestFile {

using namespace Tavolin;

namespace {

// Holder for objects created with a null owner, which have no owning component to free them at the
// end of the test.
template <typename T>
using Owned = Fw::TObjectPtr<T>;

// Runs the call and returns the text of the framework exception it throws. An exception with empty
// text gives "", while a call that returns normally gives "<no error>", so the two outcomes stay
// distinct. Exceptions of other types pass through to the test runner.
std::string Message(const std::function<void()>& AProc) {
    try {
        AProc();
    } catch (const Fw::Exception& e) {
        return e.Message();
    }
    return "<no error>";
}

TMeshDef* Triangle(TTransformDef* AOwner, const char* AId) {
    auto* m = new TMeshDef(AOwner);
    m->SetId(AId);
    std::vector<TVertexData> verts(3);
    // The square in y keeps the corners off one line: (0,0), (1,1) and (2,4). The first texture
    // coordinate runs 0, 0.5, 1.
    for (int i = 0; i < 3; ++i) {
        verts[i].Position = {float(i), float(i * i), 0};
        verts[i].Normal = {0, 0, 1};
        verts[i].TexCoords = {{float(i) / 2, 0.5f}};
    }
    m->AddVertices(verts, 0, 3);
    m->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    // A mesh owner takes the new mesh as a sub-mesh and any other owner takes it as a child. That
    // choice makes "hand" nest inside "arm" while "body" and "arm" sit directly under the model.
    if (auto* mesh = dynamic_cast<TMeshDef*>(AOwner)) mesh->AddMesh(m);
    else AOwner->AddChild(m);
    return m;
}

// Camera, light, a mesh with a vertex group and a nested mesh chain, a
// material reference and the wireframe keys.
TModelDef* BuildModel() {
    // Returned as a raw pointer that the caller must place: either a model takes it over by
    // loading it, or the test keeps it in a unique_ptr when the definition is packaged or
    // standalone.
    auto* model = new TModelDef(nullptr, nullptr);
    model->SetId("Robot");
    // Passing the model to the constructor is enough to list a camera or light in it. Meshes and
    // segments need the separate AddMesh or AddChild call.
    auto* camera = new TCameraDef(model);
    camera->SetId("eye");
    camera->FOV = 60;
    auto* light = new TLightDef(model);
    light->SetId("sun");
    light->LightType = TLightType::Point;
    light->Diffuse = {1.0f, 0.5f, 0.0f, 1.0f};
    // The translation sits in the fourth row, so the light built from this definition should stand
    // at (1, 2, 3).
    Fw::TMatrix3D at = Fw::TMatrix3D::Identity();
    at.m41 = 1;
    at.m42 = 2;
    at.m43 = 3;
    light->SetTransform(at);
    auto* steel = new TMaterialDef(model, "steel");
    TMeshDef* body = Triangle(model, "body");
    body->SetMaterialReference(steel);
    // The group brings indices but no vertices of its own, so the vertex count of "body" stays at
    // 3.
    auto* group = new TVertexGroupDef(body);
    group->SetId("body_part");
    group->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    body->AddMesh(group);
    TMeshDef* arm = Triangle(model, "arm");
    Triangle(arm, "hand");
    auto* segment = new TSegmentDef(model);
    segment->SetId("arm_Seg");
    // The segment names its mesh by id rather than by pointer, unlike the material reference
    // above.
    segment->ReferenceId = "arm";
    model->AddChild(segment);
    // Three keys work together: the first switches the wireframe on, the second selects a colour
    // material and the third gives its colour, opaque blue, which reads back as 0xFF0000FF.
    model->Properties().AddOrSetValue("Wireframe", TValue::FromBoolean(true));
    model->Properties().AddOrSetValue("WireframeMaterial", TValue::FromString("Color"));
    model->Properties().AddOrSetValue("WireframeColor", TValue::From(Fw::TAlphaColorF{0.0f, 0.0f, 1.0f, 1.0f}));
    return model;
}

// Looks at direct children only and keeps their order. Derived classes match too, because the test
// is a dynamic cast.
template <typename T>
std::vector<T*> ChildrenOf(Fw::TFmxObject* AObj) {
    std::vector<T*> r;
    for (int i = 0; i < AObj->ChildrenCount(); ++i)
        if (auto* c = dynamic_cast<T*>(AObj->Children(i))) r.push_back(c);
    return r;
}

// Gives a text form of a definition that can be compared with another. The bytes are copied into
// the string before the local stream goes away, and the stream position does not matter because
// the memory is read directly. The export must be at least 32 bytes long, or the unsigned length
// would wrap.
std::string ExportJSON(TModelDef* ADef) {
    TTavolinTVXExporter exporter;
    exporter.SetFormat(TTavolinTVXFormat::JSONFormat);
    exporter.SetBeautified(false);
    Fw::TMemoryStream stream;
    exporter.SaveToStream(ADef, stream);
    // The body after the 32-byte header; the header carries a time stamp.
    return std::string(reinterpret_cast<const char*>(stream.Memory()) + 32,
                       static_cast<std::size_t>(stream.Size() - 32));
}

}  // namespace

TEST(Model, BuildsCamerasLightsAndMeshTreeFromDefinition) {
    TModelDef* def = BuildModel();
    Owned<TTavolinModel> model(Fw::Create<TTavolinModel>(nullptr));
    model->LoadFromDefinition(def);

    EXPECT_EQ(model->Def(), def);
    EXPECT_EQ(model->QualifiedName(), "Robot");
    EXPECT_EQ(model->Name(), "Robot");
    EXPECT_EQ(def->CopyCount(), 1);
    EXPECT_FALSE(model->HitTest());

    auto cameras = ChildrenOf<TTavolinCamera>(model.get());
    ASSERT_EQ(cameras.size(), 1u);
    // The live camera points at the definition's own camera object, not at a copy of it.
    EXPECT_EQ(cameras[0]->Def(), def->GetCamera(0));
    EXPECT_EQ(cameras[0]->Name(), "eye");
    EXPECT_FLOAT_EQ(cameras[0]->FOV(), 60.0f);
    EXPECT_FALSE(cameras[0]->Stored());
    EXPECT_EQ(cameras[0]->Owner(), model.get());

    auto lights = ChildrenOf<TTavolinLight>(model.get());
    ASSERT_EQ(lights.size(), 1u);
    EXPECT_EQ(lights[0]->Def(), def->GetLight(0));
    EXPECT_FLOAT_EQ(lights[0]->Intensity(), 10.0f);  // the definition's 100, clamped
    // The channels are alpha, red, green, blue: 1.0 gives FF, and green 0.5 is 127.5, which rounds
    // up to 80 hex.
    EXPECT_EQ(static_cast<std::uint32_t>(lights[0]->Color()), 0xFFFF8000u);
    EXPECT_FLOAT_EQ(lights[0]->Position()->Point().Z, 3.0f);
    // Lights and cameras under the model add no definitions of their own.
    EXPECT_EQ(def->Lights()->Count(), 1);
    EXPECT_EQ(def->Cameras()->Count(), 1);

    // Meshes: registered by id, parented, in the sub-mesh lists.
    ASSERT_EQ(model->Meshes().size(), 2u);
    TTavolinMesh* body = model->Meshes()[0];
    TTavolinMesh* arm = model->Meshes()[1];
    EXPECT_EQ(body->Parent(), model.get());
    // The three are body, arm and arm_Seg. Nested meshes are not registered here, and the segment
    // is registered but is not in Meshes, which holds two.
    EXPECT_EQ(model->Controls().Count(), 3);
    EXPECT_EQ(*model->Controls().Find("body"), body);
    EXPECT_EQ(*model->Controls().Find("arm"), arm);
    auto* segment = dynamic_cast<TTavolinSegment*>(*model->Controls().Find("arm_Seg"));
    ASSERT_NE(segment, nullptr);
    EXPECT_EQ(segment->Parent(), model.get());
    EXPECT_FALSE(segment->Stored());
    ASSERT_EQ(body->Meshes().size(), 1u);
    EXPECT_NE(dynamic_cast<TTavolinVertexGroup*>(body->Meshes()[0]), nullptr);
    EXPECT_EQ(body->MeshData()->VertexBuffer().Length(), 3);
    ASSERT_EQ(arm->Meshes().size(), 1u);
    EXPECT_EQ(arm->Meshes()[0]->QualifiedName(), "hand");
    EXPECT_EQ(arm->Meshes()[0]->Parent(), arm);
    // "hand" lies below "arm" and is missing from Controls, so finding it takes the search that
    // goes down the tree.
    EXPECT_EQ(model->FindControlByDeepSearch("hand"), arm->Meshes()[0]);

    // The wireframe keys: a colour material in the stored colour.
    EXPECT_TRUE(model->Wireframe());
    auto* wire = dynamic_cast<Fw::TColorMaterialSource*>(model->WireframeMaterial());
    ASSERT_NE(wire, nullptr);
    EXPECT_EQ(static_cast<std::uint32_t>(wire->Color()), 0xFF0000FFu);

    // The diagnostic dump: one line per object, children indented.
    {
        Fw::Log::TCapture log;
        model->DebugOut(false);
        const std::vector<std::string> lines = log.Lines();
        ASSERT_GE(lines.size(), 6u);
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(lines[0].rfind("[", 0), 0u);
        EXPECT_NE(lines[0].find("]Robot (TTavolinModel) [1.0000000 0.0000000"), std::string::npos) << lines[0];
        // The prefix is exactly eight spaces and then the bracket, so a mesh at another depth does
        // not match. The vertex group under "body" is printed with a different class name and
        // cannot satisfy the check either.
        bool indentedHand = false;
        for (const std::string& l : lines)
            if (l.rfind("        [", 0) == 0 && l.find("(TTavolinMesh)") != std::string::npos) indentedHand = true;
        EXPECT_TRUE(indentedHand);
        log.Clear();
        model->DebugOut(true);
        EXPECT_NE(log.Lines().at(0).find("]Robot (TTavolinModel)"), std::string::npos);
        EXPECT_EQ(log.Lines().at(0).find(" [1.0"), std::string::npos);
    }

    // A second build adds to the first.
    model->LoadFromDefinition(static_cast<TModelDef*>(nullptr));
    // A null definition adds nothing and removes nothing, so the one light from the first load is
    // still there.
    EXPECT_EQ(ChildrenOf<TTavolinLight>(model.get()).size(), 1u);
}

TEST(Model, StoresItsKeysAndReloadsLightsAndCameras) {
    TModelDef* def = BuildModel();
    Owned<TTavolinModel> model(Fw::Create<TTavolinModel>(nullptr));
    model->LoadFromDefinition(def);
    // Stores into the definition the model was loaded from, so existing keys are written over and
    // the missing ones are added.
    model->StoreToDefinition(def);
    const TProperties& p = def->Properties();
    EXPECT_TRUE(p.Find("Wireframe")->AsBoolean());
    EXPECT_EQ(p.Find("WireframeMaterial")->AsString(), "Color");
    EXPECT_EQ(p.Find("WireframeColor")->AsType<Fw::TAlphaColorF>().ToAlphaColor(), 0xFF0000FFu);
    // With no package or source the keys are still written, holding empty text, whereas the assets
    // manager key is left out altogether.
    EXPECT_EQ(p.Find("PackageName")->AsString(), "");
    EXPECT_EQ(p.Find("Source")->AsString(), "");
    EXPECT_EQ(p.Find("ExtendedClassName")->AsString(), "Tavolin.Model.TTavolinModel");
    EXPECT_EQ(p.Find("AssetsManager"), nullptr);

    // Save, load into a new model, save again: the lists stay as they were.
    TTavolinTVXExporter exporter;
    Fw::TMemoryStream stream;
    exporter.SaveToStream(def, stream);
    // Saving leaves the position at the end, so it has to be rewound before the reader can start.
    stream.SetPosition(0);
    // The file name is not opened here; the data comes from the stream, and the extension tells
    // the loader which format to expect.
    Owned<TTavolinModel> back(TTavolinModel::LoadNewModelFromStream(nullptr, nullptr, stream, "robot.tvx", {}));
    auto* backDef = dynamic_cast<TModelDef*>(back->Def());
    ASSERT_NE(backDef, nullptr);
    EXPECT_EQ(backDef->Lights()->Count(), 1);
    EXPECT_EQ(backDef->Cameras()->Count(), 1);
    EXPECT_EQ(ChildrenOf<TTavolinLight>(back.get()).size(), 1u);
    EXPECT_EQ(ChildrenOf<TTavolinCamera>(back.get()).size(), 1u);
    // Storing into a definition that already lists its light and camera must not list them again,
    // or the counts would grow with each save.
    back->StoreToDefinition(backDef);
    Fw::TMemoryStream again;
    exporter.SaveToStream(backDef, again);
    again.SetPosition(0);
    Owned<TTavolinModel> third(TTavolinModel::LoadNewModelFromStream(nullptr, nullptr, again, "robot.tvx", {}));
    auto* thirdDef = dynamic_cast<TModelDef*>(third->Def());
    EXPECT_EQ(thirdDef->Lights()->Count(), 1);
    EXPECT_EQ(thirdDef->Cameras()->Count(), 1);
    EXPECT_EQ(thirdDef->GetLight(0)->Id(), "sun");
    // Compares the second generation with the third, both of which have been through a load. The
    // first definition is not part of this comparison.
    EXPECT_EQ(ExportJSON(backDef), ExportJSON(thirdDef));

    // The extension alone decides this failure, so it does not matter that the stream has already
    // been read.
    EXPECT_EQ(Message([&] { TTavolinModel::LoadNewModelFromStream(nullptr, nullptr, again, "robot.xyz", {}); }),
              "model format not supported: robot.xyz");
}

TEST(Model, ClearAndDestructionFreeOnlyTheirOwnDefinition) {
    // Plain: Clear frees it (LeakSanitizer and ASan watch); the wireframe
    // material stays.
    {
        Owned<TTavolinModel> model(Fw::Create<TTavolinModel>(nullptr));
        model->LoadFromDefinition(BuildModel());
        model->Clear();
        EXPECT_EQ(model->Def(), nullptr);
        EXPECT_EQ(model->ChildrenCount(), 0);
        EXPECT_TRUE(model->Meshes().empty());
        EXPECT_EQ(model->Controls().Count(), 0);
        EXPECT_NE(model->WireframeMaterial(), nullptr);
        // A box placed under the model keeps the definition it made itself,
        // and frees it as it goes with the model's children.
        auto* box = Fw::Create<TTavolinCube>(model.get());
        box->SetParent(model.get());
        // The box belongs to the model's children, so the pointer is dead after this call.
        model->Clear();
        model->LoadFromDefinition(BuildModel());  // freed by destruction
        // Created without an owner: setting the parent is what hands this cube to the model.
        Fw::Create<TTavolinCube>(nullptr)->SetParent(model.get());
        // A second build over it keeps the first definition for the children
        // made from it; both go with the model.
        auto* more = new TModelDef(nullptr, nullptr);
        (new TCameraDef(more))->SetId("eye");
        Triangle(more, "extra");
        model->LoadFromDefinition(more);
        // Two built first, the one built now, and the cube placed under it.
        EXPECT_EQ(model->Meshes().size(), 4u);
        // The first build already holds a camera named "eye", so the second one is given a
        // numbered name.
        EXPECT_NE(model->FindComponent("eye_1"), nullptr);
        EXPECT_EQ(model->Def(), more);
    }
    // Package-owned and standalone definitions survive both.
    Owned<TTavolinAssetsManager> manager(Fw::Create<TTavolinAssetsManager>(nullptr));
    TTavolinAssetsPackage* package = manager->AddEmptyPackage("pkg");
    for (bool standalone : {false, true}) {
        // Declared outside the inner block so that the definition outlives the model. Each pass
        // uses one kind of protection: first the package, then the standalone flag.
        std::unique_ptr<TModelDef> def(BuildModel());
        if (standalone) def->SetIsStandalone(true);
        else def->SetPackage(package);
        {
            Owned<TTavolinModel> model(Fw::Create<TTavolinModel>(nullptr));
            model->LoadFromDefinition(def.get());
            // If clearing freed the definition, the reload on the next line would use freed
            // memory.
            model->Clear();
            model->LoadFromDefinition(def.get());
        }
        // Reads the definition after the model is gone, which works only if destruction left it
        // alone. The camera and light are kept in their own lists, so "body" is the first child.
        EXPECT_EQ(def->Children()->Items(0)->Id(), "body");
    }
}

TEST(Model, LoadedWithoutWireframeHasNoWireframeMaterial) {
    TModelDef* def = BuildModel();
    // The material name and colour keys stay in place, which shows that they create nothing while
    // the switch is absent.
    def->Properties().Remove("Wireframe");
    Owned<TTavolinModel> model(Fw::Create<TTavolinModel>(nullptr));
    model->LoadFromDefinition(def);
    EXPECT_EQ(model->WireframeMaterial(), nullptr);
    // "Default" without the material module makes none either.
    def->Properties().AddOrSetValue("Wireframe", TValue::FromBoolean(true));
    def->Properties().AddOrSetValue("WireframeMaterial", TValue::FromString("Default"));
    model->ApplyDefinitionProperties(def);
    EXPECT_EQ(model->WireframeMaterial(), nullptr);
    // Clearing frees the definition, so def must not be used from here on. It also puts back a
    // colour material in opaque yellow, 0xFFFFFF00.
    model->Clear();
    auto* wire = dynamic_cast<Fw::TColorMaterialSource*>(model->WireframeMaterial());
    ASSERT_NE(wire, nullptr);
    EXPECT_EQ(static_cast<std::uint32_t>(wire->Color()), 0xFFFFFF00u);
}

TEST(LightCamera, ClampsDefaultsAndOwnDefinitions) {
    Owned<TTavolinLight> light(Fw::Create<TTavolinLight>(nullptr));
    ASSERT_NE(light->Def(), nullptr);  // its own, freed with it
    EXPECT_FLOAT_EQ(light->Intensity(), 1.0f);
    EXPECT_FLOAT_EQ(light->ScatteringDensity(), 0.84f);
    // Intensity is held between 0 and 10: 25 becomes 10, and -1 becomes 0.
    light->SetIntensity(25);
    EXPECT_FLOAT_EQ(light->Intensity(), 10.0f);
    light->SetIntensity(-1);
    EXPECT_FLOAT_EQ(light->Intensity(), 0.0f);
    light->SetScatteringExposure(3);
    EXPECT_FLOAT_EQ(light->ScatteringExposure(), 1.0f);
    light->SetScatteringDecay(-1);
    EXPECT_FLOAT_EQ(light->ScatteringDecay(), 0.0f);
    // An index outside the scattering values is ignored on writing and reads as 0, so the 5 is not
    // kept.
    light->SetScattering(9, 5);
    EXPECT_FLOAT_EQ(light->GetScattering(9), 0.0f);
    TLightDef def(nullptr);
    // Values from a definition go through the same limits as the setters: decay 7 becomes 2 and
    // intensity 100 becomes 10.
    def.ScatteringDecay = 7;
    def.Intensity = 100;
    light->LoadFromDefinition(&def);
    EXPECT_EQ(light->Def(), &def);
    EXPECT_FLOAT_EQ(light->Intensity(), 10.0f);
    EXPECT_FLOAT_EQ(light->ScatteringDecay(), 2.0f);
    light->SetLinearAttenuation(-4);  // stored unchanged
    EXPECT_FLOAT_EQ(light->LinearAttenuation(), -4.0f);
    // The shader description carries the clamped values, with the decay of 2 in the Z part of the
    // scattering vector. Attenuation has no limit and arrives as -4.
    const TTavolinShaderLight shader = light->LightDescriptionEx();
    EXPECT_FLOAT_EQ(shader.Intensity, 10.0f);
    EXPECT_FLOAT_EQ(shader.LinearAttenuation, -4.0f);
    EXPECT_FLOAT_EQ(shader.Scattering.Z, 2.0f);
    EXPECT_FLOAT_EQ(shader.Ambient.A, 1.0f);

    Owned<TTavolinCamera> camera(Fw::Create<TTavolinCamera>(nullptr));
    ASSERT_NE(camera->Def(), nullptr);
    // The expected "" means that the call does throw, with an empty message; a normal return would
    // give "<no error>".
    EXPECT_EQ(Message([&] { (void)camera->PerspectiveMatrix(); }), "");
    TCameraDef cdef(nullptr);
    // No object has this name, so the target stays null and loading goes on without an error.
    cdef.Target = "nobody";
    cdef.FOV = 30;
    camera->LoadFromDefinition(&cdef);
    EXPECT_EQ(camera->Target(), nullptr);
    EXPECT_FLOAT_EQ(camera->AngleOfView(), 30.0f);
    // Loading alone leaves the camera up to date; moving it afterwards raises the flag.
    EXPECT_FALSE(camera->UpdateNeeded());
    camera->Position()->SetPoint({1, 2, 3});
    EXPECT_TRUE(camera->UpdateNeeded());

    // A camera copying another engine camera is marked for update.
    Owned<TTavolinCamera> mirror(Fw::Create<TTavolinCamera>(nullptr));
    mirror->AssignFrom(camera.get());
    EXPECT_FLOAT_EQ(mirror->Position()->Point().Y, 2.0f);
    EXPECT_FLOAT_EQ(mirror->FOV(), 30.0f);
    EXPECT_TRUE(mirror->UpdateNeeded());
}

// The plane distances are accepted on reading so that forms containing them load, but they are not
// written out again.
TEST(LightCamera, FormWithPlanesReads) {
    Owned<Fw::TComponent> root(Fw::Create<Fw::TComponent>(nullptr));
    Fw::ReadComponentFromText(root.get(), R"({"Class":"TComponent","Name":"Root","Children":[
        {"Class":"TTavolinCamera","Name":"Cam","Properties":{"FOV":70,"NearPlane":0.5,"FarPlane":900}},
        {"Class":"TTavolinLight","Name":"Lamp","Properties":{"Intensity":4}}]})");
    auto* camera = dynamic_cast<TTavolinCamera*>(root->FindComponent("Cam"));
    ASSERT_NE(camera, nullptr);
    EXPECT_FLOAT_EQ(camera->FOV(), 70.0f);
    auto* light = dynamic_cast<TTavolinLight*>(root->FindComponent("Lamp"));
    ASSERT_NE(light, nullptr);
    EXPECT_FLOAT_EQ(light->Intensity(), 4.0f);
    const std::string text = Fw::WriteComponentToText(root.get());
    EXPECT_EQ(text.find("NearPlane"), std::string::npos);
}

}  // namespace ModelTestFile
