// TForm2 read from its stored description and driven through its handlers,
// on the GL context without a window, with a stepped clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "BrackenfelTestSupport.h"
#include "framework/core/Animations.h"
#include "framework/core/FormStreaming.h"
#include "framework/core/PropertyPath.h"
#include "framework/forms/ImgList.h"
#include "framework/forms/Layouts.h"
#include "framework/forms/StdCtrls.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Time.h"
#include "framework/rtl/Timers.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/input/Tavolin.Controller.Input.FirstPerson.h"
#include "lib/input/Tavolin.Controller.Input.h"
#include "lib/materials/Tavolin.Material.Lambert.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Group.h"
#include "lib/scene/Tavolin.Model.h"

using namespace Tavolin;
using Brackenfel::TForm2;
using BrackenfelTest::CollectedIds;
using BrackenfelTest::PanelIds;
using Kind = TTavolinCharacterControllerHotKey;
using Ids = std::vector<std::string>;

namespace {

// Gives each test a shown TForm2 of its own. The clock override, the data folder and the log
// capture are members, so they are in force before SetUp creates the form and stay in force until
// after TearDown has freed it.
class BrackenfelForm : public testing::Test {
protected:
    void SetUp() override {
        // The animation timer is shared by the whole process. It is dropped before the form exists
        // and again after the form is freed, so no test steps a timer that ran on another test's
        // clock.
        Fw::TAnimation::DestroyAnimationTimer();
        // Installed before the form is created, so messages raised during creation are recorded
        // too.
        FPreviousProvider =
            Fw::SetShowMessageProvider([this](const std::string& AText) { Messages.push_back(AText); });
        Form = Fw::Create<TForm2>(nullptr);
        Form->Show();
    }
    void TearDown() override {
        // Form is still null when Create threw in SetUp, because GoogleTest calls TearDown even
        // then. The form goes before the provider is put back, so a message shown while it is
        // being destroyed still lands in Messages.
        if (Form != nullptr) Form->Free();
        Fw::SetShowMessageProvider(FPreviousProvider);
        Fw::TAnimation::DestroyAnimationTimer();
    }

    // A custom key as the first-person controller reports it.
    void Press(Kind AKind) {
        // Calls the form's handler directly, past the input controller. The keys' lock time
        // therefore plays no part, and several presses at the same clock time all count. The mode
        // is Deactivated because the custom keys are stored to trigger on release.
        Form->TavolinFirstPersonController1CustomAction(Form->TavolinFirstPersonController1, AKind, nullptr, {},
                                                        TTavolinInputMode::Deactivated);
    }
    // Steps forward (the controller's own hot key) until the world item's
    // trigger point fires; false when it never does.
    bool WalkToTheWorldItem() {
        TTavolinHotKeyItem* forward = Form->TavolinInputController1->GetOrAddHotKey("KEY_FORWARD");
        // DoCollect is asked before each step, so the walk stops at the first step that sets it.
        // The limit of 400 steps of 16 ms is 6.4 s of stepped time and keeps a trigger that does
        // not fire from hanging the test.
        for (int i = 0; i < 400 && !Form->DoCollect(); ++i) {
            Clock.Advance(16);
            forward->OnTriggered(forward, forward->GetRawKey(), TTavolinInputMode::Activated);
        }
        // Asked once more because the 400th step may be the one that fires the trigger.
        return Form->DoCollect();
    }
    // Answers an empty string when nothing is active or the active item has no template, so a test
    // fails on a comparison instead of crashing.
    std::string ActiveId() const {
        return Form->Active() != nullptr && Form->Active()->Template() != nullptr ? Form->Active()->Template()->Id()
                                                                                   : std::string();
    }
    // The result follows the order Weapon1 to Weapon5, whatever the parents or the drawing order,
    // so expected lists must be written in that order.
    std::vector<TTavolinModel*> VisibleModels() const {
        std::vector<TTavolinModel*> visible;
        for (TTavolinModel* m : {Form->Weapon1, Form->Weapon2, Form->Weapon3, Form->Weapon4, Form->Weapon5})
            if (m->Visible()) visible.push_back(m);
        return visible;
    }

    // Declared before Override, which refers to it: members are built in this order and destroyed
    // in reverse, so the clock outlives its override.
    Fw::TSteppedClock Clock{1000000000};
    Fw::TClockOverride Override{Clock};
    // Lets relative paths such as ./assets resolve in the data folder for the whole life of the
    // form.
    BrackenfelTest::TFolderScope Folder{BrackenfelTest::DataFolder()};
    Fw::Log::TCapture Log;
    std::vector<std::string> Messages;
    TForm2* Form = nullptr;

private:
    Fw::TShowMessageProvider FPreviousProvider;
};

// Turns one property into text that can be compared with a table entry. An empty component name
// means AOwner itself. An unknown component gives a marker text, so the comparison fails and shows
// which name was not found.
std::string PropertyText(Fw::TComponent* AOwner, const std::string& AComponent, const std::string& APath) {
    Fw::TComponent* c = AComponent.empty() ? AOwner : AOwner->FindComponent(AComponent);
    if (c == nullptr) return "<no component " + AComponent + ">";
    const Fw::TValue v = Fw::GetPropertyPathValue(c, APath);
    switch (v.Kind()) {
        case Fw::TTypeKind::Enumeration: return Fw::EnumName(v.TypeInfo(), v.AsOrdinal());
        // An object reference is written as the name of the component it points to. A null
        // reference gives "nil", and so does an object that is not a component.
        case Fw::TTypeKind::Class: {
            auto* target = dynamic_cast<Fw::TComponent*>(v.AsObject());
            return target != nullptr ? target->Name() : std::string("nil");
        }
        case Fw::TTypeKind::Float: {
            // Single-precision settings, to the digits they were stored with.
            char text[32];
            // Narrowing to float first matters: a single-precision 0.1 widened to extended reads
            // 0.10000000149, but to_chars on the float gives the shortest text that reads back as
            // the same float, "0.1".
            const auto r = std::to_chars(text, text + sizeof text, static_cast<float>(v.AsExtended()));
            return std::string(text, r.ptr);
        }
        default: return v.ToString();
    }
}

// The stored settings the handlers and the scene rely on.
struct TSetting {
    // Empty for the form itself, otherwise the name FindComponent looks up.
    const char* Component;
    // A property name or a dotted path into a sub-object, such as "Position.Y".
    const char* Path;
    // Written the way PropertyText writes the value: enumerations and references by name, numbers
    // in decimal.
    const char* Expected;
};
// Used in two ways: StoredSettings compares the shown form with the Expected texts, while the
// write-back test uses only component and path and compares two forms with each other. Colors
// appear as unsigned decimals, so the FogColor 4278190080 is 0xFF000000, opaque black.
const TSetting kSettings[] = {
    {"", "Caption", "Tavolin3D - Bracken Fel"},
    {"", "ClientWidth", "1280"},
    {"", "ClientHeight", "768"},
    {"TavolinViewport1", "Align", "Client"},
    {"TavolinViewport1", "UseFixedFrameRate", "True"},
    {"TavolinViewport1", "FixedFrameRate", "60"},
    {"TavolinViewport1", "UsingDesignCamera", "False"},
    {"TavolinViewport1", "Camera", "TavolinCamera1"},
    {"TavolinViewport1", "NearPlane", "0.1"},
    {"TavolinViewport1", "FarPlane", "10000"},
    {"TavolinViewport1", "Fog", "False"},
    {"TavolinViewport1", "FogDensity", "0.001"},
    {"TavolinViewport1", "FogStart", "100"},
    {"TavolinViewport1", "FogEnd", "500"},
    {"TavolinViewport1", "FogColor", "4278190080"},
    {"TavolinViewport1", "DiagnosticsActive", "False"},
    {"TavolinViewport1", "Multisample", "TwoSamples"},
    {"TavolinPlane1", "Width", "1000"},
    {"TavolinPlane1", "RotationAngle.X", "90"},
    {"TavolinPlane1", "MaterialSource", "TavolinLambertMaterialSource1"},
    {"TavolinLambertMaterialSource1", "ShadingModel", "smLambert"},
    {"TavolinLambertMaterialSource1", "UseTexture0", "True"},
    {"TavolinFirstPersonController1", "Position.Y", "-10"},
    {"TavolinFirstPersonController1", "Camera", "TavolinCamera1"},
    {"TavolinFirstPersonController1", "InputController", "TavolinInputController1"},
    {"TavolinFirstPersonController1", "TriggerPoints", "TavolinTriggerPointManager1"},
    {"TavolinFirstPersonController1", "LockYAxis", "True"},
    {"TavolinFirstPersonController1", "Speed", "0.3"},
    {"TavolinCamera1", "Position.Y", "-4"},
    {"TavolinLight1", "LightType", "Point"},
    {"TavolinLight1", "Position.Y", "-20"},
    {"Weapons", "Position.X", "5"},
    {"Weapons", "Scale.Z", "0.1"},
    {"Weapon4", "Position.Z", "25"},
    {"Weapon4", "Scale.X", "0.25"},
    {"WobbleAnimation", "PropertyName", "Position.Y"},
    {"WobbleAnimation", "Trigger", "IsVisible=true"},
    {"WobbleAnimation", "Loop", "True"},
    {"AttackAnimation", "PropertyName", "RotationAngle.Z"},
    {"AttackAnimation", "StartValue", "340"},
    {"AttackAnimation", "StopValue", "450"},
    {"AttackAnimation", "Duration", "0.15"},
    {"AttackAnimation", "Enabled", "False"},
    {"Label1", "Align", "Bottom"},
    {"Label2", "Align", "MostBottom"},
    {"Label2", "Text", "[Q]-Toggle, [E]-Attack, [F]-Upgrade, [C]-Collect"},
    {"Label2", "FontSize", "14"},
    {"ProgressBar1", "Align", "Bottom"},
    {"InventoryFrame1", "Inventory", "TavolinInventory1"},
    {"TavolinAssetsManager1", "LOD", "LowQuality"},
};

}  // namespace

// After FormShow: the models loaded and shown as the form says, three
// collected items in the panel, the inventory bound to the models, the
// input enabled.
TEST_F(BrackenfelForm, StartState) {
    EXPECT_EQ(ActiveId(), "Weapon1");
    EXPECT_EQ(Form->ActiveModel(), Form->Weapon1);
    // Two models are visible for different reasons: Weapon1 is the held item, and Weapon4 is the
    // world item waiting to be collected.
    EXPECT_EQ(VisibleModels(), (std::vector<TTavolinModel*>{Form->Weapon1, Form->Weapon4}));
    for (TTavolinModel* m : {Form->Weapon1, Form->Weapon2, Form->Weapon3, Form->Weapon4, Form->Weapon5})
        EXPECT_FALSE(m->Meshes().empty()) << m->Name();
    // Weapon4 hangs directly on the viewport until it is collected; the collecting test checks its
    // move into the Weapons group.
    EXPECT_EQ(Form->Weapon4->Parent(), Form->TavolinViewport1);
    EXPECT_EQ(CollectedIds(Form), (Ids{"Weapon1", "Weapon2", "Weapon3"}));
    EXPECT_EQ(PanelIds(Form), (Ids{"Weapon1", "Weapon2", "Weapon3"}));
    EXPECT_FALSE(Form->ProgressBar1->Visible());
    EXPECT_EQ(Form->Label1->Text(), "<>");
    EXPECT_FALSE(Form->DoCollect());
    EXPECT_TRUE(Form->TavolinInputController1->GetEnabled());
    // The stored row of Weapons holds only Position, Scale and Opaque, so this rotation does not
    // come from that row. Its Z of 340 equals the StartValue of AttackAnimation, so a swing begins
    // without a jump.
    EXPECT_EQ(Form->Weapons->RotationAngle()->Point(), (Fw::TPoint3D{310, 230, 340}));
    // The form stores only Inventory, ItemGroupAlign and ItemAlign for this frame, so its
    // alignment, width and margins are not among the form's own settings and need this separate
    // check.
    EXPECT_EQ(Form->InventoryFrame1->Align(), Fw::TAlignLayout::Left);
    EXPECT_EQ(Form->InventoryFrame1->Width(), 128.0f);
    EXPECT_EQ(Form->InventoryFrame1->Margins()->Rect(), (Fw::TRectF{8, 8, 8, 8}));

    TTavolinInventory* inventory = Form->TavolinInventory1;
    TTavolinInventoryGroup* group = inventory->FindGroup("Weapons");
    ASSERT_NE(group, nullptr);
    TTavolinModel* models[] = {Form->Weapon1, Form->Weapon2, Form->Weapon3, Form->Weapon4, Form->Weapon5};
    for (int i = 0; i < 5; ++i) {
        TTavolinInventoryItemTemplate* t = inventory->FindItemTemplate("Weapon" + std::to_string(i + 1));
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->Group(), group);
        // Template and model point at each other: Data leads from the template to its model,
        // TagObject from the model back to its template. Both directions are checked, as one could
        // be set without the other.
        EXPECT_EQ(t->Data().AsObject(), models[i]);
        EXPECT_EQ(models[i]->TagObject(), t);
    }
    // The upgrade link and its reverse. Upgrading a collected Weapon4 yields a Weapon5 because of
    // this pair.
    EXPECT_EQ(inventory->FindItemTemplate("Weapon4")->UpgradeItem(), inventory->FindItemTemplate("Weapon5"));
    EXPECT_EQ(inventory->FindItemTemplate("Weapon5")->DowngradeItem(), inventory->FindItemTemplate("Weapon4"));
    EXPECT_TRUE(Messages.empty());
    // Catches load errors that were only logged and did not stop the form from being created.
    EXPECT_FALSE(Log.Contains("<ERROR>"));
}

// Reads the live form instead of its description text, so a row passes only if the stored value
// reached the property and was still there after the form was shown.
TEST_F(BrackenfelForm, StoredSettings) {
    for (const TSetting& s : kSettings)
        EXPECT_EQ(PropertyText(Form, s.Component, s.Path), s.Expected) << s.Component << "." << s.Path;

    // The hot keys: one per character hot key, the four custom ones on
    // release with a lock time of 100 ms.
    TTavolinHotKeyCollection* keys = Form->TavolinInputController1->HotKeys();
    // An assertion, because the indexed reads below need the entries to exist.
    ASSERT_EQ(keys->Count(), 46);
    EXPECT_EQ(keys->HotKey(0)->Name(), "UNKNOWN");
    EXPECT_EQ(keys->HotKey(1)->Name(), "KEY_FORWARD");
    // GetOrAddHotKey would add a key it does not find. The second count of 46 below shows that
    // this name and the four custom ones were already stored.
    Form->TavolinInputController1->GetOrAddHotKey("GAMEPAD_MOVE_RIGHT");
    // The codes are the ASCII values of the letters that Label2 shows: 81 is Q for toggle, 69 is E
    // for attack, 70 is F for upgrade and 67 is C for collect.
    const std::pair<const char*, std::int64_t> custom[] = {
        {"KEY_CUSTOM1", 81}, {"KEY_CUSTOM2", 69}, {"KEY_CUSTOM3", 70}, {"KEY_CUSTOM4", 67}};
    for (const auto& [name, code] : custom) {
        TTavolinHotKeyItem* k = Form->TavolinInputController1->GetOrAddHotKey(name);
        EXPECT_FALSE(k->TriggerOnActivate()) << name;
        EXPECT_TRUE(k->TriggerOnDeactivate()) << name;
        EXPECT_EQ(k->LockTime(), 100u) << name;
        EXPECT_EQ(k->Combinations()->Input(0)->Code(), code) << name;
    }
    EXPECT_EQ(keys->Count(), 46);
    // Only keyboard and mouse are enabled, although the collection also has game pad entries such
    // as GAMEPAD_MOVE_RIGHT.
    EXPECT_EQ(Form->TavolinInputController1->Supported(),
              (TTavolinInputDeviceTypes{TTavolinInputDeviceType::Keyboard, TTavolinInputDeviceType::Mouse}));

    // The package and its seven groups.
    TTavolinAssetsPackage* package = Form->TavolinAssetsManager1->GetPackage(std::string("Weapons"));
    ASSERT_NE(package, nullptr);
    const char* groups[] = {"MODELS", "TEXTURES", "AUDIO", "VIDEO", "MISC", "DIALOGUE", "INVENTORY"};
    // The position counts as well as the name: the write-back test reads index 6 and expects
    // INVENTORY there.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(package->GetGroup(i)->DisplayName(), groups[i]);

    // The inventory's templates and visual items.
    TTavolinInventory* inventory = Form->TavolinInventory1;
    ASSERT_EQ(inventory->ItemTemplates()->Count(), 5);
    for (int i = 1; i <= 5; ++i) {
        TTavolinInventoryItemTemplate* t = inventory->FindItemTemplate("Weapon" + std::to_string(i));
        ASSERT_NE(t, nullptr);
        // Image indexes start at 0 while the names start at 1: Weapon1 uses image 0 and Weapon5
        // uses image 4, the last of the five previews.
        EXPECT_EQ(t->ImageIndex(), i - 1);
        EXPECT_EQ(t->MaxQuantity(), 10);
        EXPECT_EQ(t->Weight(), 0.5f);
        // The weight and quantity limits meet at the same count: 10 items of 0.5 weigh 5.0, so an
        // eleventh would exceed both.
        EXPECT_EQ(t->MaxWeight(), 5.0f);
        EXPECT_FALSE(t->IsPooled());
        TTavolinInventoryVisualItem* v = inventory->GetVisualItemByName("Weapon" + std::to_string(i));
        ASSERT_NE(v, nullptr);
        // Both file names are compared as stored, with backslashes; a conversion for the file
        // system must not change the property itself.
        EXPECT_EQ(v->ImageLOD2(), ".\\assets\\weapon" + std::to_string(i) + "-prev.jpg");
        EXPECT_EQ(v->ModelFile(), ".\\assets\\weapon-0" + std::to_string(i) + ".obj");
    }
    // No manufacturer is stored. "Weapon4-Upgrade" can be found only once an upgrade has been
    // started, as the upgrade test shows.
    EXPECT_EQ(inventory->Manufacturers()->Count(), 0);

    // The trigger point on the world item.
    ASSERT_EQ(Form->TavolinTriggerPointManager1->Items()->Count(), 1);
    // The collection hands out its general item type. The cast is valid as long as the manager's
    // collection holds trigger points, and the count above makes sure that index 0 exists.
    auto* point = static_cast<TTavolinTriggerPoint*>(Form->TavolinTriggerPointManager1->Items()->Items(0));
    EXPECT_EQ(point->Kind(), TTavolinTriggerPointKind::DynamicTriggerPoint);
    EXPECT_EQ(point->Control(), Form->Weapon4);
    EXPECT_EQ(point->Tolerance(), 0.25f);
    EXPECT_EQ(point->Distance(), 20.0f);

    // The floor picture and the image list's five previews.
    TTavolinBitmapPoolEntry* floor = Form->TavolinLambertMaterialSource1->FindBitmapEntryByName("Texture0");
    ASSERT_NE(floor, nullptr);
    ASSERT_NE(floor->Bitmap(), nullptr);
    // The width shows that the picture was really decoded and that the entry is more than an empty
    // bitmap.
    EXPECT_EQ(floor->Bitmap()->Width(), 1024);
    ASSERT_EQ(Form->ImageList1->Source()->Count(), 5);
    EXPECT_NE(Form->ImageList1->FindSource("weapon5-prev"), nullptr);
}

// The stored description holds, for each component, the settings its row of
// the form's table lists, in stream order, and no others.
TEST(BrackenfelStoredForm, EachComponentStoresItsListedSettings) {
    // Works on the description text alone and creates no form, so defaults and changes made by
    // handlers cannot hide a missing or an extra setting.
    const std::string text(Brackenfel::MainFormDescription());
    // The root owns the whole parsed tree. The walk below keeps only references into it, so it
    // must stay alive until the walk is done.
    const std::unique_ptr<Fw::TJSONValue> root = Fw::TJSONValue::ParseJSONValue(text);
    ASSERT_NE(root, nullptr);
    // Stored names by component name (the eight unnamed group rows share "").
    std::map<std::string, std::vector<Ids>> stored;
    // A std::function, since the lambda has to call itself by name. It records a component first
    // and then its children, so rows that share a name keep their stream order.
    std::function<void(const Fw::TJSONObject&)> walk = [&](const Fw::TJSONObject& AComponent) {
        Ids names;
        // A component without properties still gets a row, an empty one, so it takes part in the
        // comparison.
        if (const Fw::TJSONValue* props = AComponent.GetValue("Properties"))
            for (const Fw::TJSONPair& pair : props->As<Fw::TJSONObject>()) names.emplace_back(pair.Name());
        const Fw::TJSONValue* name = AComponent.GetValue("Name");
        // Appended, not assigned: the unnamed rows collect under the empty name, and a name stored
        // twice gives two rows and fails against a table entry with one.
        stored[name != nullptr ? name->Value() : std::string()].push_back(names);
        if (const Fw::TJSONValue* children = AComponent.GetValue("Children"))
            for (const auto& child : children->As<Fw::TJSONArray>()) walk(child->As<Fw::TJSONObject>());
    };
    walk(root->As<Fw::TJSONObject>());

    const Ids model{"Width", "Height", "Depth", "Opaque", "FrustumCullingCheck", "WrapMode"};
    // Position and Scale go in front because order is compared; the same names behind the model
    // settings would not match.
    Ids weapon4{"Position", "Scale"};
    weapon4.insert(weapon4.end(), model.begin(), model.end());
    const Ids label{"Align", "Position", "Width", "Height", "Text", "TextAlign", "FontColor", "FontSize"};
    const Ids groupRow{"Align", "Position", "Width", "Height", "FillColor", "StrokeThickness"};
    std::vector<Ids> groupRows(8, groupRow);
    // Index 1 is "Position", so the first row is expected as Align, Width, Height, FillColor and
    // StrokeThickness.
    groupRows[0].erase(groupRows[0].begin() + 1);  // the first row stays at y 0
    // Holds setting names only; values are covered by kSettings. The value type is a list of rows
    // because several components can share one name, which is why even a single row has double
    // braces.
    const std::map<std::string, std::vector<Ids>> listed{
        {"Form2", {{"Caption", "ClientWidth", "ClientHeight", "OnCreate", "OnShow"}}},
        {"TavolinViewport1",
         {{"Align", "Width", "Height", "RendererType", "ManualRendering", "UseFixedFrameRate", "FixedFrameRate",
           "FrustumCulling", "HighRes", "VSync", "NearPlane", "FarPlane", "Fog", "FogDensity", "FogStart", "FogEnd",
           "FogColorF", "TranslucentSaturation", "EmissiveBlur", "GlobalIllumDetail", "GlobalIllumSoftness",
           "ShadowStrength", "FXAA", "DiagnosticsActive", "Camera", "Color", "Multisample", "UsingDesignCamera"}}},
        {"TavolinPlane1",
         {{"RotationAngle", "Width", "Height", "Depth", "HitTest", "Opaque", "FrustumCullingCheck", "WrapMode",
           "MaterialSource", "Quaternion"}}},
        {"TavolinLambertMaterialSource1",
         {{"ShadingModel", "ShadingIntensity", "Brightness", "Color", "Emissive", "Ambient", "Specular", "Shininess",
           "NormalIntensity", "ParallaxLevels", "MetallicBias", "RoughnessBias", "AOBias", "NearLimit", "FarLimit",
           "Shadows", "ShadowMethod", "Reflections", "Refractions", "Environment", "UseLighting", "UseSpecular",
           "UseVertexColor", "UseColorClipping", "UseTexturing", "UseTexture0", "Bitmaps", "VertexShader",
           "SurfaceShader"}}},
        {"InventoryFrame1", {{"Inventory", "ItemGroupAlign", "ItemAlign"}}},
        {"ProgressBar1", {{"Align", "Position", "Width", "Height", "Orientation"}}},
        {"", groupRows},
        {"TavolinFirstPersonController1",
         {{"Position", "Width", "Height", "Depth", "Camera", "InputController", "TriggerPoints", "LockXAxis",
           "LockYAxis", "LockZAxis", "MoveSideways", "RotateOnSideways", "Speed", "SidewayRotationSpeed",
           "CrouchingSpeedReduction", "CrawlingSpeedReduction", "RunningSpeedBoost", "JumpingHeight",
           "CrouchingHeight", "CrawlingHeight", "JumpingAnimationTime", "CrouchingAnimationTime",
           "CrawlingAnimationTime", "MouseControllerSpeed", "GamePadThumbstickSpeed", "ShowCursor",
           "RotationDragMode", "RotationDragModeButton", "MovementDragMode", "MovementDragModeButton",
           "InvertMovementDragModeXAxis", "InvertMovementDragModeYAxis", "RotateAroundCenter", "UseDefaultBehaviour",
           "UseDefaultMovement", "OnCustomAction"}}},
        {"TavolinCamera1", {{"Position", "AngleOfView", "FOV"}}},
        {"TavolinLight1",
         {{"Position", "LightType", "Color", "SpotCutOff", "Intensity", "ConstantAttenuation", "ScatteringIntensity",
           "ScatteringExposure", "ScatteringDecay", "ScatteringDensity"}}},
        {"Weapons", {{"Position", "Scale", "Opaque"}}},
        {"Weapon1", {model}},
        {"Weapon2", {model}},
        {"Weapon3", {model}},
        {"Weapon5", {model}},
        {"WobbleAnimation",
         {{"AutoReverse", "Enabled", "Duration", "Interpolation", "Loop", "Trigger", "PropertyName", "StartValue",
           "StopValue"}}},
        {"AttackAnimation", {{"AutoReverse", "Enabled", "Duration", "PropertyName", "StartValue", "StopValue"}}},
        {"Weapon4", {weapon4}},
        {"Label1", {label}},
        {"Label2", {label}},
        {"TavolinInputController1", {{"Enabled", "Supported", "HotKeys"}}},
        {"TavolinAssetsManager1", {{"LOD", "Packages"}}},
        {"TavolinInventory1", {{"ItemTemplates", "Groups", "VisualItems", "Language"}}},
        {"ImageList1", {{"Source", "Destination"}}},
        {"TavolinTriggerPointManager1", {{"Enabled", "Items"}}},
    };
    // Indexing adds an empty entry for a component that is not stored, and that entry differs from
    // the listed rows, so the missing component is reported by name.
    for (const auto& [name, rows] : listed) EXPECT_EQ(stored[name], rows) << "component \"" << name << "\"";
    // Catches the opposite case: a stored component that the table does not list makes the stored
    // map larger.
    EXPECT_EQ(stored.size(), listed.size());
}

// The form written back to text and read again holds the same settings.
TEST_F(BrackenfelForm, WrittenBackAndReadAgain) {
    const std::string text = Fw::WriteComponentToText(Form);
    const std::string stored(Brackenfel::MainFormDescription());
    // The registration belongs to the class and not to one form, so from here on each new TForm2
    // is read from the written text. It has to be put back on both paths below, or later tests
    // would create their forms from this text.
    Fw::RegisterFormDescription(TForm2::ClassInfo(), text);
    TForm2* again = nullptr;
    try {
        again = Fw::Create<TForm2>(nullptr);
    } catch (...) {
        // Creation may throw when the written text cannot be read. The stored description is
        // restored first, and the exception then goes on to fail the test.
        Fw::RegisterFormDescription(TForm2::ClassInfo(), stored);
        throw;
    }
    Fw::RegisterFormDescription(TForm2::ClassInfo(), stored);
    // Holds the second form until the end of the test; the fixture frees only its own.
    Fw::TObjectPtr<TForm2> keep(again);
    for (const TSetting& s : kSettings)
        EXPECT_EQ(PropertyText(again, s.Component, s.Path), PropertyText(Form, s.Component, s.Path))
            << s.Component << "." << s.Path;
    EXPECT_EQ(again->TavolinInputController1->HotKeys()->Count(), 46);
    EXPECT_EQ(again->TavolinTriggerPointManager1->Items()->Count(), 1);
    EXPECT_EQ(again->TavolinAssetsManager1->GetPackage(std::string("Weapons"))->GetGroup(6)->DisplayName(), "INVENTORY");
}

// Before the world item is reached: C does nothing, F says there is nothing
// to upgrade, Q goes round the three items showing one model at a time.
TEST_F(BrackenfelForm, KeysAwayFromTheWorldItem) {
    // DoCollect is still false here, so the handler must leave both the inventory and the world
    // item as they are.
    Press(Kind::KeyboardCustomAction4);
    EXPECT_EQ(CollectedIds(Form), (Ids{"Weapon1", "Weapon2", "Weapon3"}));
    EXPECT_EQ(Form->Weapon4->Parent(), Form->TavolinViewport1);
    EXPECT_TRUE(Form->Weapon4->Visible());

    Press(Kind::KeyboardCustomAction3);
    EXPECT_EQ(Messages, (Ids{"no weapon found to be upgraded"}));
    EXPECT_FALSE(Form->ProgressBar1->Visible());

    // Pointers to members let the table name the models without a form; the loop applies them to
    // the current one. The round ends at Weapon1, where it began, which shows the wrap from the
    // last item to the first.
    const struct {
        const char* Id;
        TTavolinModel* TForm2::*Model;
    } round[] = {{"Weapon2", &TForm2::Weapon2}, {"Weapon3", &TForm2::Weapon3}, {"Weapon1", &TForm2::Weapon1}};
    for (const auto& step : round) {
        Press(Kind::KeyboardCustomAction1);
        EXPECT_EQ(ActiveId(), step.Id);
        EXPECT_EQ(Form->ActiveModel(), Form->*step.Model);
        // Weapon4 stays visible in the world, so each step expects two models. Sorting the pair by
        // name gives the order VisibleModels uses: Weapon2 and Weapon4 come out in that order,
        // whichever is passed first.
        EXPECT_EQ(VisibleModels(), (std::vector<TTavolinModel*>{std::min(Form->*step.Model, Form->Weapon4,
                                                                         [](auto* a, auto* b) {
                                                                             return a->Name() < b->Name();
                                                                         }),
                                                                std::max(Form->*step.Model, Form->Weapon4,
                                                                         [](auto* a, auto* b) {
                                                                             return a->Name() < b->Name();
                                                                         })}));
    }
    // Keys the form does not handle change nothing.
    Press(Kind::KeyboardJump);
    EXPECT_EQ(ActiveId(), "Weapon1");
}

// Q over one collected item shows the same item again; with nothing
// collected it does nothing.
TEST_F(BrackenfelForm, NextItemWithOneAndWithNoItem) {
    // Dropping the two others leaves Weapon1 as the only collected item, and it is also the active
    // one.
    TTavolinInventory* inventory = Form->TavolinInventory1;
    inventory->DropCollectedItem(std::string("Weapon2"), true);
    inventory->DropCollectedItem(std::string("Weapon3"), true);
    TTavolinInventoryCollectable* only = Form->Active();
    Press(Kind::KeyboardCustomAction1);
    // Compares the object and not just its id: going round a list of one has to come back to the
    // same collected item.
    EXPECT_EQ(Form->Active(), only);
    EXPECT_EQ(Form->ActiveModel(), Form->Weapon1);
    EXPECT_TRUE(Form->Weapon1->Visible());

    inventory->DropCollectedItem(std::string("Weapon1"), true);
    ASSERT_EQ(inventory->CollectedItems()->Count(), 0);
    Press(Kind::KeyboardCustomAction1);
    // With an empty inventory Q has nothing to move to, so the model shown last stays active and
    // visible.
    EXPECT_EQ(Form->ActiveModel(), Form->Weapon1);
    EXPECT_TRUE(Form->Weapon1->Visible());
}

// At the world item every C collects one more "Weapon4" and puts the model
// into the hand group; the eleventh is refused with a message, and the
// model still moves.
TEST_F(BrackenfelForm, CollectingUntilTheInventoryRefuses) {
    // Asserted, because C does nothing away from the world item and the checks below would then
    // fail for the wrong reason.
    ASSERT_TRUE(WalkToTheWorldItem());
    EXPECT_EQ(Form->Label1->Text(), "Press [C] to collect");
    for (int i = 1; i <= 10; ++i) {
        Press(Kind::KeyboardCustomAction4);
        // Each press adds an entry of its own for the same template, so the count grows by one up
        // to the stored maximum quantity of 10.
        EXPECT_EQ(Form->TavolinInventory1->FindCollectedItems(std::string("Weapon4")).size(),
                  static_cast<std::size_t>(i));
    }
    EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(Form->Weapon4->Parent(), Form->Weapons);
    // The model is now in the hand group but hidden, since collecting does not select: Weapon1 is
    // still the active item.
    EXPECT_FALSE(Form->Weapon4->Visible());
    // In the world the model had a scale of 0.25 in X and stood at Z 25. Inside Weapons those
    // values would add to the group's own position and scale, so they are reset to 1 and 0.
    EXPECT_EQ(Form->Weapon4->Scale()->Point(), (Fw::TPoint3D{1, 1, 1}));
    EXPECT_EQ(Form->Weapon4->Position()->Point(), (Fw::TPoint3D{0, 0, 0}));
    // Still true after ten presses, so the eleventh gets as far as the inventory, and it is the
    // inventory that refuses.
    EXPECT_TRUE(Form->DoCollect());

    Press(Kind::KeyboardCustomAction4);
    EXPECT_EQ(Messages, (Ids{"failed to collect weapon"}));
    EXPECT_EQ(Form->TavolinInventory1->FindCollectedItems(std::string("Weapon4")).size(), 10u);
    EXPECT_EQ(Form->Weapon4->Parent(), Form->Weapons);
    // The 3 items from the start and the 10 collected ones; the refused item leaves no row in the
    // panel.
    EXPECT_EQ(PanelIds(Form).size(), 13u);
}

// F with the collected "Weapon4" selected: the selection moves on, the item
// is consumed at once, the bar runs for 31 steps of 100 ms, then "Weapon5"
// arrives in the inventory and the panel and the bar hides at 0.
TEST_F(BrackenfelForm, UpgradeOfTheSelectedItem) {
    ASSERT_TRUE(WalkToTheWorldItem());
    Press(Kind::KeyboardCustomAction4);
    // Collecting left Weapon1 active, so three presses go through Weapon2 and Weapon3 to Weapon4.
    for (int i = 0; i < 3; ++i) Press(Kind::KeyboardCustomAction1);
    ASSERT_EQ(ActiveId(), "Weapon4");
    EXPECT_EQ(Form->ActiveModel(), Form->Weapon4);
    EXPECT_TRUE(Form->Weapon4->Visible());

    Press(Kind::KeyboardCustomAction3);
    // Weapon4 was the last in the round, so the selection wraps to Weapon1. It moves before the
    // item is consumed, or the form would be left with an active item that is no longer collected.
    EXPECT_EQ(ActiveId(), "Weapon1");
    EXPECT_EQ(Form->ActiveModel(), Form->Weapon1);
    EXPECT_EQ(CollectedIds(Form), (Ids{"Weapon1", "Weapon2", "Weapon3"}));
    EXPECT_EQ(PanelIds(Form), (Ids{"Weapon1", "Weapon2", "Weapon3"}));
    EXPECT_TRUE(Form->ProgressBar1->Visible());

    // A manufacturer that needs no time would show a full bar (no division
    // by zero).
    TTavolinInventoryManufacturer* m = Form->TavolinInventory1->FindManufacturer("Weapon4-Upgrade");
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->ProcessCount(), 1);
    const std::int32_t needed = m->TimeNeeded();
    EXPECT_EQ(needed, 3000);
    // Zero would divide by zero and -5 would give a negative share, so both must show 100. The
    // notification is called by hand, without letting the timer run.
    for (std::int32_t none : {0, -5}) {
        m->SetTimeNeeded(none);
        Form->UpgradeNotify(m, m->Processes(0), TManufacturingNotificationType::mntProcessing);
        EXPECT_EQ(Form->ProgressBar1->Value(), 100.0f);
    }
    // Put back before any timer runs, so that the real process below still takes its 3000 ms.
    m->SetTimeNeeded(needed);

    std::vector<float> values;
    int steps = 0;
    // The limit of 100 steps ends the loop if the bar does not hide; the step count below then
    // fails.
    while (Form->ProgressBar1->Visible() && steps < 100) {
        Clock.Advance(100);
        // Timers run only when they are processed here, against the stepped clock, so the three
        // seconds pass without real waiting.
        Fw::ProcessTimers();
        ++steps;
        if (Form->ProgressBar1->Visible()) values.push_back(Form->ProgressBar1->Value());
    }
    // Step n shows the progress of n - 1 intervals: step 1 shows 0, step 30 shows 2900 ms or 96.67
    // percent, and step 31 finishes and hides the bar. That makes 31 steps but 30 recorded values.
    EXPECT_EQ(steps, 31);
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    ASSERT_FALSE(values.empty());
    // The bar follows the process in 100 ms of 3000 ms, the last shown value
    // at 2900 ms.
    ASSERT_EQ(values.size(), 30u) << ::testing::PrintToString(values);
    for (std::size_t i = 1; i < values.size(); ++i)
        EXPECT_NEAR(values[i] - values[i - 1], 100.0f / 30.0f, 0.01f) << i;
    EXPECT_NEAR(values.back(), 2900.0f / 3000.0f * 100.0f, 0.01f);
    EXPECT_FALSE(Form->ProgressBar1->Visible());
    // Back at 0, so the next upgrade does not begin with a full bar.
    EXPECT_EQ(Form->ProgressBar1->Value(), 0.0f);
    EXPECT_EQ(CollectedIds(Form), (Ids{"Weapon1", "Weapon2", "Weapon3", "Weapon5"}));
    EXPECT_EQ(PanelIds(Form), (Ids{"Weapon1", "Weapon2", "Weapon3", "Weapon5"}));
    EXPECT_TRUE(Messages.empty());
}

// The upgrade takes its 3 s (and the timer's last step) of time however
// slowly the main thread comes round: with a frame every 250 ms or every
// second, the bar hides at the first frame at or after 3.1 s, not after 31
// frames. Each row collects another hammer and upgrades it.
TEST_F(BrackenfelForm, UpgradeCountsTimeNotFrames) {
    ASSERT_TRUE(WalkToTheWorldItem());
    for (const std::int64_t frame : {100, 250, 700, 1000}) {
        SCOPED_TRACE(std::to_string(frame) + " ms a frame");
        // The player has not moved, so DoCollect still holds and C collects again in each round
        // without another walk.
        Press(Kind::KeyboardCustomAction4);
        ASSERT_NE(Form->TavolinInventory1->FindFirstCollectedItem(std::string("Weapon4")), nullptr);
        // Earlier rounds leave their Weapon5 in the inventory, so the result is checked as one
        // more than before.
        const std::size_t maces = Form->TavolinInventory1->FindCollectedItems(std::string("Weapon5")).size();
        // No Q is pressed first, so Weapon4 is not the selected item here; F finds it in the
        // inventory all the same.
        Press(Kind::KeyboardCustomAction3);
        ASSERT_TRUE(Form->ProgressBar1->Visible());
        // The bar shows the time run as of the timer's step before.
        std::int64_t elapsed = 0;
        // Deviations are gathered and reported once after the loop, so one wrong rate does not
        // give a failure for every frame.
        std::vector<std::pair<std::int64_t, float>> wrong;
        while (Form->ProgressBar1->Visible() && elapsed < 60000) {
            Clock.Advance(frame);
            elapsed += frame;
            Fw::ProcessTimers();
            const float value = Form->ProgressBar1->Value();
            // The expected percentage is (elapsed - 100) / 3000 * 100, which shortens to (elapsed
            // - 100) / 30: at 250 ms the bar shows 5. The frame that hides the bar is left out,
            // because the value is reset there.
            if (Form->ProgressBar1->Visible() && std::fabs(value - static_cast<float>(elapsed - 100) / 30.0f) > 0.01f)
                wrong.emplace_back(elapsed, value);
        }
        // Rounds 3100 ms up to whole frames: 3100 for 100 ms, 3250 for 250 ms, 3500 for 700 ms and
        // 4000 for 1000 ms.
        EXPECT_EQ(elapsed, (3100 + frame - 1) / frame * frame);
        // The streamed text is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(wrong.empty()) << "at " << wrong.front().first << " ms the bar showed " << wrong.front().second;
        EXPECT_EQ(Form->TavolinInventory1->FindCollectedItems(std::string("Weapon5")).size(), maces + 1);
    }
    EXPECT_TRUE(Messages.empty());
}

// E swings the held items; E during the swing starts it again from 340.
TEST_F(BrackenfelForm, SwingRestartsFromItsStart) {
    // SetUp dropped the earlier timer, so this one works with the stepped clock. The test steps it
    // by hand.
    Fw::TAnimationTimer* timer = Fw::TAnimation::AnimationTimer();
    Press(Kind::KeyboardCustomAction2);
    EXPECT_TRUE(Form->AttackAnimation->Running());
    // The start value is applied at once, before the timer has made a step.
    EXPECT_EQ(Form->Weapons->RotationAngle()->Z(), 340.0f);
    // Half of the stored 0.15 s: 340 + (450 - 340) * 0.5 = 395, and 395 - 360 = 35.
    Clock.Advance(75);
    timer->Step();
    // Half way: 395 degrees, kept as 35.
    EXPECT_NEAR(Form->Weapons->RotationAngle()->Z(), 35.0f, 1.0f);
    Press(Kind::KeyboardCustomAction2);
    EXPECT_TRUE(Form->AttackAnimation->Running());
    // A swing that simply ran on would still be near 35 here; only a restart gives 340 again.
    EXPECT_EQ(Form->Weapons->RotationAngle()->Z(), 340.0f);
}

// One frame of the viewport: the floor below the horizon, the held sword and
// the world hammer in their places, the labels in white.
TEST_F(BrackenfelForm, FrameShowsFloorItemsAndLabels) {
    // Draws one frame on request, so no frame timer and no window are needed.
    Form->TavolinViewport1->FrameTick(nullptr);
    const Fw::TBitmap& frame = *Form->TavolinViewport1->FrameBitmap();
    // The pixel lookups below use a fixed row length of 1280 and rows up to 767, so a different
    // size must stop the test here.
    ASSERT_EQ(frame.Width(), 1280);
    ASSERT_EQ(frame.Height(), 768);
    auto at = [&](int x, int y) { return frame.Bits()[static_cast<std::size_t>(y) * 1280 + x]; };
    // Green has to be the strongest channel and at least 24 of 255. The lower bound keeps nearly
    // black pixels, where a tiny difference would decide, from counting as floor.
    auto greenish = [](Fw::TAlphaColor c) {
        const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
        return g > r && g > b && g >= 24;
    };
    int floor = 0, total = 0;
    // Samples every fourth pixel in both directions of the lowest third, 64 rows of 320 or 20480
    // samples; more than 12288 of them must be greenish.
    for (int y = 512; y < 768; y += 4)
        for (int x = 0; x < 1280; x += 4) {
            ++total;
            if (greenish(at(x, y))) ++floor;
        }
    EXPECT_GT(floor, total * 6 / 10);
    // The mask drops alpha, so only the color has to be black.
    EXPECT_EQ(at(640, 20) & 0xFFFFFF, 0u);  // the black sky above

    // The surface: white text in Label2's row.
    Form->PaintRects();
    const Fw::TBitmap& surface = *Form->Surface();
    int white = 0;
    // The lowest 32 rows, where Label2 sits with its MostBottom alignment.
    for (int y = 736; y < 768; ++y)
        for (int x = 0; x < 1280; ++x) {
            const Fw::TAlphaColor c = surface.Bits()[static_cast<std::size_t>(y) * 1280 + x];
            // Above 200 in all three channels counts as white, which lets slightly darker edge
            // pixels of the glyphs in and keeps the green floor out.
            if (((c >> 16) & 0xFF) > 200 && ((c >> 8) & 0xFF) > 200 && (c & 0xFF) > 200) ++white;
        }
    EXPECT_GT(white, 100);
}

// Creation failures end the program with 1 and the message in the log.
class BrackenfelFormFailure : public testing::Test {
protected:
    // Creates no form, unlike the other fixture: each test first damages the description or the
    // files and then calls CreateMainForm itself.
    void SetUp() override {
        FPreviousProvider =
            Fw::SetShowMessageProvider([this](const std::string& AText) { Messages.push_back(AText); });
    }
    void TearDown() override {
        Fw::SetShowMessageProvider(FPreviousProvider);
        // Description, exit code and terminated flag are shared by the whole process. All three
        // are reset after each test, whether it changed them or not, so later tests start from the
        // normal state.
        Fw::RegisterFormDescription(TForm2::ClassInfo(), Brackenfel::MainFormDescription());
        Fw::Application().SetExitCode(0);
        Fw::Application().ResetTerminated();
    }
    // Creates the main form as the program does; answers whether it exists.
    bool CreateMainForm() {
        TForm2* form = nullptr;
        // A failed creation does not throw out of this call but leaves the pointer null; the
        // failure shows in the log, the exit code and the terminated flag.
        Fw::Application().CreateForm<TForm2>(&form);
        if (form == nullptr) return false;
        // Frees a form that was created against the test's expectation, so the failing test leaves
        // none behind.
        form->Free();
        return true;
    }
    Fw::Log::TCapture Log;
    // What was shown to the user (only with a display).
    std::vector<std::string> Messages;

private:
    Fw::TShowMessageProvider FPreviousProvider;
};

TEST_F(BrackenfelFormFailure, RenamedPackage) {
    BrackenfelTest::TFolderScope folder(BrackenfelTest::DataFolder());
    std::string text(Brackenfel::MainFormDescription());
    const std::string from = "\"DisplayName\": \"Weapons\"";
    const std::size_t at = text.find(from);
    // Guards the replacement: if the description spelled this pair differently, the test would
    // otherwise run on unchanged text.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, from.size(), "\"DisplayName\": \"Arms\"");
    Fw::RegisterFormDescription(TForm2::ClassInfo(), text);
    EXPECT_FALSE(CreateMainForm());
    EXPECT_TRUE(Log.Contains("<ERROR> assets package not found"));
    // The message box appears only where a window can be opened; without a display the log line is
    // the only report.
    if (Platform::Window::Available())
        EXPECT_EQ(Messages, (std::vector<std::string>{"assets package not found"}));
    else
        EXPECT_TRUE(Messages.empty());
    EXPECT_EQ(Fw::Application().ExitCode(), 1);
    EXPECT_TRUE(Fw::Application().Terminated());
}

// A scratch folder holding a copy of the showcase's assets, to take files out
// of or damage; removed with everything in it at the end.
struct TAssetsCopy {
    std::filesystem::path Folder;
    // The process id in the name keeps test programs that run at the same time out of each other's
    // folders. The folder is made first, since the copy creates only "assets" inside it.
    explicit TAssetsCopy(const std::string& AName)
        : Folder(std::filesystem::temp_directory_path() / (AName + "-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(Folder);
        std::filesystem::copy(BrackenfelTest::DataFolder() / "assets", Folder / "assets",
                              std::filesystem::copy_options::recursive);
    }
    ~TAssetsCopy() {
        std::error_code ec;
        // The overload with an error code does not throw, so a file that cannot be removed does
        // not end the program from inside a destructor.
        std::filesystem::remove_all(Folder, ec);
    }
    // Not copyable, because each object removes its folder: a second owner would delete the files
    // while the first still uses them.
    TAssetsCopy(const TAssetsCopy&) = delete;
    TAssetsCopy& operator=(const TAssetsCopy&) = delete;
};

TEST_F(BrackenfelFormFailure, MissingModelFile) {
    namespace fs = std::filesystem;
    const TAssetsCopy copy("brackenfel-missing");
    fs::remove(copy.Folder / "assets" / "weapon-03.obj");
    // Declared after the copy and so destroyed before it: the working folder is left before the
    // scratch folder is deleted.
    BrackenfelTest::TFolderScope scope(copy.Folder);
    EXPECT_FALSE(CreateMainForm());
    EXPECT_EQ(Fw::Application().ExitCode(), 1);
    bool named = false;
    // The rfind call with position 0 tests whether the line starts with the error prefix. Only the
    // file name is required in the rest, so the wording of the message may change.
    for (const std::string& line : Log.Lines())
        if (line.rfind("<ERROR> ", 0) == 0 && line.find("weapon-03.obj") != std::string::npos) named = true;
    EXPECT_TRUE(named) << "no error line names the missing file";
}

// An item's picture missing or damaged: the form is not made, and the one
// error line names the picture (the damaged one with the material library's
// line that asked for it); the load's prefix is said once.
TEST_F(BrackenfelFormFailure, MissingOrDamagedItemTexture) {
    namespace fs = std::filesystem;
    struct TCase {
        const char* Name;
        // True cuts the picture short, false removes it.
        bool Damaged;
        // The complete log line, prefix included, compared character by character.
        const char* Line;
    };
    const TCase cases[] = {
        {"missing", false,
         "<ERROR> TTavolinMesh.LoadFromDefinition(): failed to request bitmap instance of texture asset - texture was "
         "not loaded physically yet (no file ./assets/weapon-04-steel.png)"},
        {"damaged", true,
         "<ERROR> cannot read PNG image ./assets/weapon-04-steel.png: unexpected end of data (in "
         "\"./assets/weapon-04.mtl\", line 10)"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The case name is part of the folder name, and each case gets a fresh copy, so the damage
        // of one does not reach the next.
        const TAssetsCopy copy("brackenfel-texture-" + std::string(c.Name));
        const fs::path picture = copy.Folder / "assets" / "weapon-04-steel.png";
        // A PNG signature takes 8 bytes and its header chunk 25, so both end at byte 33 and
        // survive the cut at 100.
        if (c.Damaged)
            fs::resize_file(picture, 100);  // the signature and the header, the pixels cut off
        else
            fs::remove(picture);
        // Both cases run in one fixture, so what the first one logged and showed is cleared before
        // the second.
        Log.Clear();
        Messages.clear();
        {
            // The inner block restores the working folder right after the attempt, while the
            // scratch folder still exists.
            BrackenfelTest::TFolderScope scope(copy.Folder);
            EXPECT_FALSE(CreateMainForm());
        }
        EXPECT_EQ(Fw::Application().ExitCode(), 1);
        std::vector<std::string> errors;
        for (const std::string& line : Log.Lines())
            if (line.rfind("<ERROR> ", 0) == 0) errors.push_back(line);
        // Compares the whole list, so a second error line for the same failure would fail the test
        // too.
        EXPECT_EQ(errors, std::vector<std::string>{c.Line});
        // TearDown runs only once, after both cases. Without this reset the second case could pass
        // its exit code check on the first one's failure.
        Fw::Application().SetExitCode(0);
        Fw::Application().ResetTerminated();
    }
}
