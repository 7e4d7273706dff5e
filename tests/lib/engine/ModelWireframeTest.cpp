#include <gtest/gtest.h>

#include "framework/rtl/Log.h"
#include "lib/Tavolin.Modules.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/scene/Tavolin.Model.h"

// With the material module started, a model asking for the "Default"
// wireframe gets a default material source it owns, and stores that choice.
TEST(EngineModel, DefaultWireframeMaterialComesFromTheClassRegistry) {
    Fw::Log::TCapture log;
    Tavolin::StartModules();
    struct TStop {
        ~TStop() { Tavolin::StopModules(); }
    } stop;
    auto* def = new Tavolin::TModelDef(nullptr, nullptr);
    def->Properties().AddOrSetValue("Wireframe", Tavolin::TValue::FromBoolean(true));
    def->Properties().AddOrSetValue("WireframeMaterial", Tavolin::TValue::FromString("Default"));
    Fw::TObjectPtr<Tavolin::TTavolinModel> model(Fw::Create<Tavolin::TTavolinModel>(nullptr));
    model->LoadFromDefinition(def);
    Fw::TMaterialSource* wire = model->WireframeMaterial();
    ASSERT_NE(wire, nullptr);
    EXPECT_EQ(wire->QualifiedClassName(), "Tavolin.Material.Default.TTavolinDefaultMaterialSource");
    EXPECT_EQ(wire->Owner(), model.get());
    // A copy shares it; freeing the copy leaves it to the model.
    Fw::TComponent* copy = model->Duplicate(nullptr, false);
    EXPECT_EQ(dynamic_cast<Tavolin::TTavolinModel*>(copy)->WireframeMaterial(), wire);
    copy->Free();
    EXPECT_EQ(model->WireframeMaterial(), wire);
    def->Properties().Remove("WireframeMaterial");
    model->StoreToDefinition(def);
    EXPECT_EQ(def->Properties().Find("WireframeMaterial")->AsString(), "Default");
    // Clearing frees it with the model's other components; the colour one
    // takes its place.
    model->Clear();
    ASSERT_NE(model->WireframeMaterial(), nullptr);
    EXPECT_EQ(model->WireframeMaterial()->ClassName(), "TColorMaterialSource");
}
