#include <gtest/gtest.h>

#include "framework/rtl/Log.h"
#include "lib/Tavolin.Modules.h"
#include "lib/definitions/Tavolin.DefTypes.Material.h"
#include "lib/definitions/Tavolin.DefTypes.Meta.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/scene/Tavolin.Model.h"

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

}  // namespace

// A material definition refers to behaviours by id; loading it into a source
// under a model attaches the model's behaviours of those ids, and a
// reference without its definition is logged and still searched for.
TEST(EngineMaterial, BehaviourReferencesResolveAgainstTheModelsBehaviours) {
    Tavolin::StartModules();
    struct TStop {
        ~TStop() { Tavolin::StopModules(); }
    } stop;
    Fw::TObjectPtr<Tavolin::TTavolinModel> model(Fw::Create<Tavolin::TTavolinModel>(nullptr));
    Tavolin::TMaterialBehaviourDef glowDef;
    glowDef.SetId("glow-1");
    auto* glow = Fw::Create<TQuietBehaviour>(model.get());
    glow->LoadFromDefinition(&glowDef);
    auto* other = Fw::Create<TQuietBehaviour>(model.get());
    auto* lost = Fw::Create<TQuietBehaviour>(model.get());
    lost->SetName("Lost");

    Tavolin::TMaterialDef def(nullptr, "mat");
    def.AddMaterialBehaviourRef("Glow", &glowDef);
    // A reference whose definition was not found when the model was read.
    Tavolin::TMaterialBehaviourDef lostDef;
    lostDef.SetId(lost->UniqueID());
    def.AddMaterialBehaviourRef("Lost", &lostDef)->SetReference(nullptr);
    Tavolin::TMaterialBehaviourDef missingDef;
    missingDef.SetId("missing");
    def.AddMaterialBehaviourRef("Missing", &missingDef)->SetReference(nullptr);

    auto* source = Fw::Create<Tavolin::TTavolinDefaultMaterialSource>(model.get());
    Fw::Log::TCapture log;
    source->LoadFromDefinition(&def);
    EXPECT_TRUE(source->MaterialBehaviourAttached(glow));
    EXPECT_TRUE(source->MaterialBehaviourAttached(lost));
    EXPECT_FALSE(source->MaterialBehaviourAttached(other));
    EXPECT_EQ(source->Behaviours()->Count(), 2);
    const std::vector<std::string> expected{
        "failed to find material behaviour reference \"" + lost->UniqueID() +
            "\" (\"Lost\") on loading material from definition",
        "failed to find material behaviour reference \"missing\" (\"Missing\") on loading material from definition"};
    EXPECT_EQ(log.Lines(), expected);

    // Without a model nothing is attached.
    auto* loose = Fw::Create<Tavolin::TTavolinDefaultMaterialSource>(nullptr);
    loose->LoadFromDefinition(&def);
    EXPECT_EQ(loose->Behaviours()->Count(), 0);
    loose->Free();
}
