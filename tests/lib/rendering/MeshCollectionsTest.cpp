// A mesh tree's views of its material sources, behaviours and sub-meshes, and
// the material links that set every default source of the tree at once. The
// scene library reaches the default source and the pass controllers only
// through what the materials and rendering libraries install at start-up.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/core/FmxObject.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/rendering/Tavolin.Controller.Passes.CustomBlur.h"
#include "lib/scene/Tavolin.Mesh.Collections.h"
#include "lib/scene/Tavolin.Mesh.h"

using namespace Tavolin;
using Fw::Create;

namespace {

// A behaviour that adds nothing to the shaders.
class TQuietBehaviour : public Tavolin::TTavolinMaterialBehaviour {
public:
    using Tavolin::TTavolinMaterialBehaviour::TTavolinMaterialBehaviour;
    bool DoOnRegisterUniformBuffer(std::string&, std::unique_ptr<std::byte[]>&, std::int32_t&) override { return false; }
    void DoOnCreateShader(Tavolin::TTavolinNodeBuilder*, Fw::TContextShaderKind) override {}
    void DoOnUpdateShader(Tavolin::TTavolinNodeBuilder*, Fw::TContextShaderKind) override {}
    void DoOnRemoveShader(Tavolin::TTavolinNodeBuilder*, Fw::TContextShaderKind) override {}
    void Apply(Fw::TMaterial*, Fw::TContext3D*, Tavolin::TTavolinMaterialBehaviourItem*) override {}
};

class MeshCollections : public ::testing::Test {
protected:
    void SetUp() override {
        FOwner = Create<Fw::TFmxObject>(nullptr);
        FRoot = NewMesh(nullptr, "Root");
        FA = NewMesh(FRoot, "A");
        FB = NewMesh(FRoot, "");
        FB->SetQualifiedName("node-b");
        FC = NewMesh(FA, "C");  // a grandchild
    }
    void TearDown() override { Fw::Free(FOwner); }

    TTavolinMesh* NewMesh(TTavolinMesh* AParent, const std::string& AName) {
        auto* mesh = Create<TTavolinMesh>(FOwner);
        mesh->SetName(AName);
        if (AParent != nullptr) {
            mesh->SetParent(AParent);
            mesh->RegisterInParentMesh();
        }
        return mesh;
    }
    TTavolinDefaultMaterialSource* NewSource(const std::string& AName) {
        auto* source = Create<TTavolinDefaultMaterialSource>(FOwner);
        source->SetName(AName);
        return source;
    }
    static std::vector<std::string> MaterialNames(TTavolinMesh* AMesh) {
        std::vector<std::string> names;
        for (int i = 0; i < AMesh->Materials()->Count(); ++i)
            names.push_back(AMesh->Materials()->Items(i)->DisplayName());
        return names;
    }

    Fw::TFmxObject* FOwner = nullptr;
    TTavolinMesh *FRoot = nullptr, *FA = nullptr, *FB = nullptr, *FC = nullptr;
};

TEST_F(MeshCollections, SharedSourcesAreListedOnceAndAFreedSourceLeavesTheList) {
    TTavolinDefaultMaterialSource* shared = NewSource("Shared");
    TTavolinDefaultMaterialSource* other = NewSource("Other");
    FRoot->SetMaterialSource(shared);
    FA->SetMaterialSource(shared);
    FC->SetMaterialSource(shared);
    FB->SetMaterialSource(other);
    FRoot->UpdateCollections();
    EXPECT_EQ(MaterialNames(FRoot), (std::vector<std::string>{"Shared", "Other"}));
    EXPECT_EQ(FRoot->Materials()->Items(0)->Material(), shared);
    EXPECT_EQ(MaterialNames(FA), std::vector<std::string>{});  // not rebuilt since the sources were set

    // Only the direct sub-meshes; a nameless one shows its qualified name.
    TTavolinMeshCollection* meshes = FRoot->MeshCollection();
    ASSERT_EQ(meshes->Count(), 2);
    EXPECT_EQ(meshes->Items(0)->Mesh(), FA);
    EXPECT_EQ(meshes->Items(1)->DisplayName(), "node-b");
    meshes->Items(1)->SetDisplayName("ignored");
    EXPECT_EQ(meshes->Items(1)->DisplayName(), "node-b");

    Fw::Free(other);
    EXPECT_EQ(MaterialNames(FRoot), std::vector<std::string>{"Shared"});
    EXPECT_EQ(FB->MaterialSource(), nullptr);

    // A freed sub-mesh leaves the mesh collection.
    Fw::Free(FB);
    ASSERT_EQ(meshes->Count(), 1);
    EXPECT_EQ(meshes->Items(0)->Mesh(), FA);

    // Copying an item copies its reference.
    TTavolinMeshMaterialCollection copy(nullptr);
    copy.AddItem<TTavolinMeshMaterialCollectionItem>()->Assign(FRoot->Materials()->Items(0));
    EXPECT_EQ(copy.Items(0)->Material(), shared);
}

TEST_F(MeshCollections, EnvironmentMappingNeedsARenderPassAndResetsOnlyItsOwnLinks) {
    TTavolinDefaultMaterialSource* first = NewSource("First");
    TTavolinDefaultMaterialSource* second = NewSource("Second");
    FRoot->SetMaterialSource(first);
    FC->SetMaterialSource(second);
    auto* pass = Create<TTavolinRenderPassBlur>(FOwner, "Env");
    auto* otherPass = Create<TTavolinRenderPassBlur>(FOwner, "Other");
    auto* notAPass = Create<Fw::TFmxObject>(FOwner);

    FRoot->SetEnvironmentMapping(notAPass, 0.5f, 0.25f);
    for (TTavolinDefaultMaterialSource* s : {first, second}) {
        EXPECT_EQ(s->EnvironmentPass(), nullptr);
        EXPECT_FALSE(s->Environment());
        EXPECT_EQ(s->DefaultMaterial()->ReflectionPower(), 0.0f);
    }

    first->SetReflections(true);
    FRoot->SetEnvironmentMapping(pass, 0.5f, 0.25f);
    for (TTavolinDefaultMaterialSource* s : {first, second}) {
        EXPECT_EQ(s->EnvironmentPass(), static_cast<IMaterialRenderPass*>(pass));
        EXPECT_TRUE(s->Environment());
        EXPECT_FALSE(s->Reflections());
        EXPECT_EQ(s->DefaultMaterial()->ReflectionPower(), 0.5f);
        EXPECT_EQ(s->DefaultMaterial()->RefractionPower(), 0.25f);
    }

    // Another pass leaves sources bound to their own untouched.
    FA->SetEnvironmentMapping(otherPass, 0.75f, 0.0f);  // reaches only C's source
    FRoot->UnsetEnvironmentMapping(pass);
    EXPECT_EQ(first->EnvironmentPass(), nullptr);
    EXPECT_FALSE(first->Environment());
    EXPECT_EQ(first->DefaultMaterial()->ReflectionPower(), 0.0f);
    EXPECT_EQ(second->EnvironmentPass(), static_cast<IMaterialRenderPass*>(otherPass));
    EXPECT_EQ(second->DefaultMaterial()->ReflectionPower(), 0.75f);
    FRoot->UnsetEnvironmentMapping(notAPass);
    EXPECT_TRUE(second->Environment());
    FRoot->UnsetAllEnvironmentMappings();
    EXPECT_EQ(second->EnvironmentPass(), nullptr);
    EXPECT_FALSE(second->Environment());

    FRoot->SetPBRProperties(0.1f, 0.2f, 0.3f, 0.4f, 0.5f);
    for (TTavolinDefaultMaterialSource* s : {first, second}) {
        EXPECT_EQ(s->DefaultMaterial()->ReflectionPower(), 0.1f);
        EXPECT_EQ(s->DefaultMaterial()->RefractionPower(), 0.2f);
        EXPECT_EQ(s->DefaultMaterial()->AOBias(), 0.3f);
        EXPECT_EQ(s->DefaultMaterial()->RoughnessBias(), 0.4f);
        EXPECT_EQ(s->DefaultMaterial()->MetallicBias(), 0.5f);
    }
}

TEST_F(MeshCollections, BehavioursAreFoundAnywhereInTheTreeAndListedOnce) {
    TTavolinDefaultMaterialSource* top = NewSource("Top");
    TTavolinDefaultMaterialSource* deep = NewSource("Deep");
    FRoot->SetMaterialSource(top);
    FA->SetMaterialSource(top);
    FC->SetMaterialSource(deep);
    auto* tint = Create<TQuietBehaviour>(FOwner);
    tint->SetName("Tint");
    auto* glow = Create<TQuietBehaviour>(FOwner);

    // Attached to a sub-mesh's source only: found from the root, not from B.
    FC->AttachMaterialBehaviour(tint);
    EXPECT_FALSE(top->MaterialBehaviourAttached(tint));
    EXPECT_TRUE(FRoot->MaterialBehaviourAttached(tint));
    EXPECT_FALSE(FB->MaterialBehaviourAttached(tint));

    // Attached through the root: every default source of the tree, once.
    FRoot->AttachMaterialBehaviour(glow);
    EXPECT_EQ(top->Behaviours()->Count(), 1);
    EXPECT_EQ(deep->Behaviours()->Count(), 2);
    FRoot->UpdateCollections();
    TTavolinMeshBehaviourCollection* listed = FRoot->Behaviours();
    ASSERT_EQ(listed->Count(), 2);
    EXPECT_EQ(listed->Items(0)->Behaviour(), glow);
    EXPECT_EQ(listed->Items(0)->DisplayName(), glow->UniqueID());  // no component name
    EXPECT_EQ(listed->Items(1)->DisplayName(), "Tint");

    // Setting an item's behaviour detaches the old one from the tree and
    // attaches the new one.
    auto* swapped = Create<TQuietBehaviour>(FOwner);
    listed->Items(0)->SetBehaviour(swapped);
    EXPECT_FALSE(FRoot->MaterialBehaviourAttached(glow));
    EXPECT_TRUE(top->MaterialBehaviourAttached(swapped));
    EXPECT_TRUE(deep->MaterialBehaviourAttached(swapped));

    // A freed behaviour leaves the sources and the list.
    FRoot->UpdateCollections();
    Fw::Free(tint);
    EXPECT_FALSE(deep->MaterialBehaviourAttached(tint));
    ASSERT_EQ(FRoot->Behaviours()->Count(), 1);
    EXPECT_EQ(FRoot->Behaviours()->Items(0)->Behaviour(), swapped);

    FRoot->DetachMaterialBehaviour(swapped);
    EXPECT_FALSE(FRoot->MaterialBehaviourAttached(swapped));
}

}  // namespace
