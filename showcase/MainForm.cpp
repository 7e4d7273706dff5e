/*
 * Runs the form of a first-person weapon demo: the models load from an assets package, an
 * inventory tracks which weapons are held, and input actions switch, attack, upgrade and collect.
 * Loaded must fill the component fields before FormCreate uses them, and FormCreate ends by
 * letting PrepareInventory tie each inventory template to its model. After that, hot keys arrive
 * at one dispatcher, while trigger points and the manufacturer call back through bound handlers.
 * FActive (the selected collectable), FActiveModel (the model shown for it) and FDoCollect
 * (whether the world weapon may be picked up) carry the state between these events.
 */
#include "MainForm.h"

#include <string>

#include "framework/core/Animations.h"
#include "framework/core/ClassBuilder.h"
#include "framework/forms/ImgList.h"
#include "framework/forms/Layouts.h"
#include "framework/forms/StdCtrls.h"
#include "framework/rtl/Exceptions.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/gameplay/Tavolin.UI.Inventory.h"
#include "lib/input/Tavolin.Controller.Input.FirstPerson.h"
#include "lib/input/Tavolin.Controller.Input.h"
#include "lib/materials/Tavolin.Material.Lambert.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Camera.h"
#include "lib/scene/Tavolin.Group.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Model.h"
#include "lib/scene/Tavolin.Plane.h"

namespace Brackenfel {

using namespace Tavolin;

namespace {

// The component of the form called AName, of class T (a checked cast: the
// stored description must hold it).
template <typename T>
T* Component(Fw::TComponent* AForm, const char* AName) {
    Fw::TComponent* found = AForm->FindComponent(AName);
    // Stops at the first missing name and reports it, so a mismatch between field and description
    // surfaces while the form loads and not later as a null pointer.
    if (found == nullptr) throw Fw::Exception(std::string("component not found: ") + AName);
    return Fw::As<T>(found);
}

}  // namespace

TForm2::TForm2(Fw::TComponent* AOwner) : Fw::TForm(AOwner) {}

// The base class goes first, then each field is looked up by its own name. A new component field
// needs a line here and an entry in the table in Notification, or it keeps its old pointer once
// the component is gone.
void TForm2::Loaded() {
    Fw::TForm::Loaded();
    TavolinViewport1 = Component<TTavolinViewport>(this, "TavolinViewport1");
    TavolinCamera1 = Component<TTavolinCamera>(this, "TavolinCamera1");
    TavolinLight1 = Component<TTavolinLight>(this, "TavolinLight1");
    Weapon1 = Component<TTavolinModel>(this, "Weapon1");
    TavolinAssetsManager1 = Component<TTavolinAssetsManager>(this, "TavolinAssetsManager1");
    TavolinPlane1 = Component<TTavolinPlane>(this, "TavolinPlane1");
    TavolinLambertMaterialSource1 = Component<TTavolinLambertMaterialSource>(this, "TavolinLambertMaterialSource1");
    Weapons = Component<TTavolinGroup>(this, "Weapons");
    Weapon2 = Component<TTavolinModel>(this, "Weapon2");
    Weapon3 = Component<TTavolinModel>(this, "Weapon3");
    Weapon4 = Component<TTavolinModel>(this, "Weapon4");
    Weapon5 = Component<TTavolinModel>(this, "Weapon5");
    TavolinInventory1 = Component<TTavolinInventory>(this, "TavolinInventory1");
    InventoryFrame1 = Component<TInventoryFrame>(this, "InventoryFrame1");
    ImageList1 = Component<Fw::TImageList>(this, "ImageList1");
    WobbleAnimation = Component<Fw::TFloatAnimation>(this, "WobbleAnimation");
    TavolinFirstPersonController1 = Component<TTavolinFirstPersonController>(this, "TavolinFirstPersonController1");
    TavolinInputController1 = Component<TTavolinInputController>(this, "TavolinInputController1");
    TavolinTriggerPointManager1 = Component<TTavolinTriggerPointManager>(this, "TavolinTriggerPointManager1");
    Label1 = Component<Fw::TLabel>(this, "Label1");
    Label2 = Component<Fw::TLabel>(this, "Label2");
    AttackAnimation = Component<Fw::TFloatAnimation>(this, "AttackAnimation");
    ProgressBar1 = Component<Fw::TProgressBar>(this, "ProgressBar1");
}

void TForm2::Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) {
    Fw::TForm::Notification(AComponent, AOperation);
    // Insertions need no work, since Loaded fills the fields by name.
    if (AOperation != Fw::TOperation::opRemove) return;
    // A component going away leaves its field empty, as the form's reader
    // filled it.
    Fw::TComponent** fields[] = {
        reinterpret_cast<Fw::TComponent**>(&TavolinViewport1), reinterpret_cast<Fw::TComponent**>(&TavolinCamera1),
        reinterpret_cast<Fw::TComponent**>(&TavolinLight1), reinterpret_cast<Fw::TComponent**>(&Weapon1),
        reinterpret_cast<Fw::TComponent**>(&TavolinAssetsManager1), reinterpret_cast<Fw::TComponent**>(&TavolinPlane1),
        reinterpret_cast<Fw::TComponent**>(&TavolinLambertMaterialSource1),
        reinterpret_cast<Fw::TComponent**>(&Weapons), reinterpret_cast<Fw::TComponent**>(&Weapon2),
        reinterpret_cast<Fw::TComponent**>(&Weapon3), reinterpret_cast<Fw::TComponent**>(&Weapon4),
        reinterpret_cast<Fw::TComponent**>(&Weapon5), reinterpret_cast<Fw::TComponent**>(&TavolinInventory1),
        reinterpret_cast<Fw::TComponent**>(&InventoryFrame1), reinterpret_cast<Fw::TComponent**>(&ImageList1),
        reinterpret_cast<Fw::TComponent**>(&WobbleAnimation),
        reinterpret_cast<Fw::TComponent**>(&TavolinFirstPersonController1),
        reinterpret_cast<Fw::TComponent**>(&TavolinInputController1),
        reinterpret_cast<Fw::TComponent**>(&TavolinTriggerPointManager1), reinterpret_cast<Fw::TComponent**>(&Label1),
        reinterpret_cast<Fw::TComponent**>(&Label2), reinterpret_cast<Fw::TComponent**>(&AttackAnimation),
        reinterpret_cast<Fw::TComponent**>(&ProgressBar1)};
    for (Fw::TComponent** field : fields)
        if (*field == AComponent) *field = nullptr;
    // FActiveModel is a second pointer to one of the weapon models, so clearing the Weapon fields
    // does not reach it. SelectNextCollectable tests it for null before hiding the old model.
    if (FActiveModel == AComponent) FActiveModel = nullptr;
}

void TForm2::FormCreate(Fw::TObject*) {
    // Hidden until UpgradeCollectable shows it; UpgradeProduced hides it again.
    ProgressBar1->SetVisible(false);

    InventoryFrame1->SetAlign(Fw::TAlignLayout::Left);
    InventoryFrame1->SetWidth(128);
    InventoryFrame1->Margins()->SetRect({8, 8, 8, 8});
    InventoryFrame1->SetImages(ImageList1);

    // Every model below loads out of this package, so its absence ends the setup before any model
    // is touched.
    TTavolinAssetsPackage* package = TavolinAssetsManager1->GetPackage(std::string("Weapons"));
    if (package == nullptr) throw Fw::Exception("assets package not found");

    struct TLoad {
        TTavolinModel* Model;
        const char* File;
        bool Visible;
    };
    // Weapon1 is visible as the weapon selected at the start, Weapon4 as the one waiting in the
    // world to be collected. The others stay hidden until SelectNextCollectable shows them.
    const TLoad loads[] = {{Weapon1, ".\\assets\\weapon-01.obj", true},
                           {Weapon2, ".\\assets\\weapon-02.obj", false},
                           {Weapon3, ".\\assets\\weapon-03.obj", false},
                           {Weapon4, ".\\assets\\weapon-04.obj", true},
                           {Weapon5, ".\\assets\\weapon-05.obj", false}};
    for (const TLoad& load : loads) {
        load.Model->LoadFromFile(package, load.File, {});
        load.Model->SetVisibility(load.Visible);
        // Matches the collectable that PrepareInventory puts in FActive, so the first switch hides
        // Weapon1 and not nothing.
        if (load.Model == Weapon1) FActiveModel = Weapon1;
    }

    Weapons->RotationAngle()->SetPoint({310, 230, 340});

    // Uses the first trigger point of the manager, so the order of its items matters. Its two
    // handlers switch FDoCollect on and off.
    auto* point = Fw::As<TTavolinTriggerPoint>(TavolinTriggerPointManager1->Items()->Items(0));
    point->OnTriggered = TTavolinOnTriggeredPointEvent::Bind<&TForm2::TriggerPointEntered>(this);
    point->OnUnTriggered = TTavolinOnTriggeredPointEvent::Bind<&TForm2::TriggerPointLeft>(this);

    PrepareInventory();
}

// Links templates and models both ways, sets up the one upgrade path and collects the starting
// weapons. The templates must exist under the ids Weapon1 to Weapon5; a missing one raises.
void TForm2::PrepareInventory() {
    TTavolinInventoryGroup* group = TavolinInventory1->FindGroup("Weapons");
    TTavolinModel* const models[] = {Weapon1, Weapon2, Weapon3, Weapon4, Weapon5};
    for (int i = 0; i < 5; ++i) {
        const std::string id = "Weapon" + std::to_string(i + 1);
        TTavolinInventoryItemTemplate* item = TavolinInventory1->FindItemTemplate(id);
        if (item == nullptr) throw Fw::Exception("item template not found: " + id);
        item->SetGroup(group);
        // Index 4 is Weapon5: it becomes the upgrade of Weapon4, and Weapon4 its downgrade. Both
        // directions are set here because Weapon4 was handled one pass earlier.
        if (i == 4) {
            TTavolinInventoryItemTemplate* item4 = TavolinInventory1->FindItemTemplate("Weapon4");
            item->SetDowngradeItem(item4);
            if (item4 != nullptr) item4->SetUpgradeItem(item);
        }
        // The template's data leads SelectNextCollectable to the model to show; the model's tag
        // leads CollectWorldItem back to the template to collect.
        item->SetData(Fw::TValue::FromObject(models[i]));
        models[i]->SetTagObject(item);
    }

    // Only the first three are held from the start: Weapon4 has to be picked up in the world, and
    // Weapon5 is reached by upgrading it.
    for (int i = 1; i <= 3; ++i) {
        TTavolinInventoryCollectState state = TTavolinInventoryCollectState::Collected;
        TTavolinInventoryCollectable* collected =
            TavolinInventory1->Collect(TavolinInventory1->FindItemTemplate("Weapon" + std::to_string(i)), state);
        // Selects the collectable whose model FormCreate already made visible.
        if (i == 1) FActive = collected;
        if (state != TTavolinInventoryCollectState::Collected)
            throw Fw::Exception("failed to collect weapon " + std::to_string(i));
    }
}

void TForm2::FormShow(Fw::TObject*) {
    // Draws the frame with the weapons collected in PrepareInventory before input is enabled.
    InventoryFrame1->UpdateInventory();
    TavolinInputController1->SetEnabled(true);
}

void TForm2::TavolinFirstPersonController1CustomAction(Fw::TObject*, TTavolinCharacterControllerHotKey AKind,
                                                       TTavolinHotKeyItem*, TTavolinCharacterControllerStates,
                                                       TTavolinInputMode) {
    // Four custom actions are mapped; any other hot key is ignored here.
    switch (AKind) {
        case TTavolinCharacterControllerHotKey::KeyboardCustomAction1: SelectNextCollectable(); break;
        case TTavolinCharacterControllerHotKey::KeyboardCustomAction2: StartAttack(); break;
        case TTavolinCharacterControllerHotKey::KeyboardCustomAction3: UpgradeCollectable(); break;
        case TTavolinCharacterControllerHotKey::KeyboardCustomAction4: CollectWorldItem(); break;
        default: break;
    }
}

void TForm2::SelectNextCollectable() {
    TTavolinInventoryCollectablesCollection* items = TavolinInventory1->CollectedItems();
    // With nothing collected there is nothing to select.
    if (items->Count() == 0) return;
    int next = 0;
    // Steps to the item after the current one, or starts at 0 when nothing is selected or the
    // selection is no longer in this collection. With three items and index 2, next becomes 3 and
    // wraps to 0.
    if (FActive != nullptr && FActive->Collection() == items) next = FActive->Index() + 1;
    if (next >= items->Count()) next = 0;
    FActive = static_cast<TTavolinInventoryCollectable*>(items->Items(next));

    // The old model is hidden before FActiveModel is replaced, as its pointer is lost afterwards.
    // With a single item the same model is hidden and shown again.
    if (FActiveModel != nullptr) FActiveModel->SetVisibility(false);
    TTavolinInventoryItemTemplate* item = FActive->Template();
    // Null when the item has no template or its data is not a model; then no weapon is shown until
    // the next switch.
    FActiveModel = item != nullptr ? dynamic_cast<TTavolinModel*>(item->Data().AsObject()) : nullptr;
    if (FActiveModel != nullptr) FActiveModel->SetVisibility(true);
}

void TForm2::StartAttack() {
    // Switched off first, so that a press during a running attack does not find the animation
    // already enabled.
    AttackAnimation->SetEnabled(false);
    AttackAnimation->SetEnabled(true);
    AttackAnimation->Start();
}

void TForm2::UpgradeCollectable() {
    TTavolinInventoryCollectable* item = TavolinInventory1->FindFirstCollectedItem(std::string("Weapon4"));
    if (item == nullptr) {
        Fw::ShowMessage("no weapon found to be upgraded");
        return;
    }
    if (!item->IsUpgradable()) return;
    // Moves the selection on before the item is handed to Upgrade, so the weapon in hand is not
    // the one being used up.
    if (item == FActive) SelectNextCollectable();

    TTavolinInventoryManufacturingProcess* process = TavolinInventory1->Upgrade(item);
    if (process != nullptr) {
        TTavolinInventoryManufacturer* manufacturer = process->Manufacturer();
        // The manufacturer reports back through these two: UpgradeNotify moves the bar,
        // UpgradeProduced refreshes the inventory and hides it.
        manufacturer->OnNotify = Tavolin::TOnManufacturingNotify::Bind<&TForm2::UpgradeNotify>(this);
        manufacturer->OnProduced = Tavolin::TOnManufacturingProduced::Bind<&TForm2::UpgradeProduced>(this);
    }
    ProgressBar1->SetVisible(true);
    InventoryFrame1->UpdateInventory();
}

void TForm2::UpgradeNotify(TTavolinInventoryManufacturer* AManufacturer, TTavolinInventoryManufacturingProcess* AProcess,
                           TManufacturingNotificationType) {
    // A process aborted while the form goes away has no bar to show.
    if (IsDestroying() || ProgressBar1 == nullptr) return;
    const std::int32_t needed = AManufacturer->TimeNeeded();
    // A process that needs no time is done.
    if (needed <= 0) {
        // Returning here also keeps zero out of the division below.
        ProgressBar1->SetValue(100);
        return;
    }
    // Progress as a percentage of the time needed: 3 of 12 gives 25. The cast to double comes
    // before the division, so the fraction is kept.
    ProgressBar1->SetValue(static_cast<float>(static_cast<double>(AProcess->Progress()) / needed * 100.0));
}

void TForm2::UpgradeProduced(TTavolinInventoryManufacturer*, TTavolinInventoryManufacturingProcess*,
                             TTavolinInventoryCollectable*) {
    // Also tests the inventory frame, which UpgradeNotify does not touch but this handler updates.
    if (IsDestroying() || ProgressBar1 == nullptr || InventoryFrame1 == nullptr) return;
    InventoryFrame1->UpdateInventory();
    ProgressBar1->SetVisible(false);
}

void TForm2::CollectWorldItem() {
    // The action does nothing unless the trigger point has been entered and not yet left.
    if (!FDoCollect) return;
    // The tag was set in PrepareInventory and is the Weapon4 template.
    auto* item = dynamic_cast<TTavolinInventoryItemTemplate*>(Weapon4->TagObject());
    TTavolinInventoryCollectState state = TTavolinInventoryCollectState::Collected;
    TavolinInventory1->Collect(item, state);
    if (state != TTavolinInventoryCollectState::Collected) Fw::ShowMessage("failed to collect weapon");

    // Turns the world object into a held weapon: its own scale and offset are reset so that it
    // takes its place from the Weapons group. It stays hidden until SelectNextCollectable reaches
    // it.
    Weapon4->SetVisibility(false);
    Weapon4->Scale()->SetPoint({1, 1, 1});
    Weapon4->Position()->SetPoint({0, 0, 0});
    Weapon4->SetParent(Weapons);
    InventoryFrame1->UpdateInventory();
}

void TForm2::TriggerPointEntered(TTavolinTriggerPointManager*, const Fw::TPoint3D&, const Fw::TPoint3D&,
                                 TTavolinTriggerPoint*, float) {
    Label1->SetText("Press [C] to collect");
    // Entering only allows the pickup; CollectWorldItem does it when the action is pressed.
    FDoCollect = true;
}

void TForm2::TriggerPointLeft(TTavolinTriggerPointManager*, const Fw::TPoint3D&, const Fw::TPoint3D&,
                              TTavolinTriggerPoint*, float) {
    Label1->SetText("");
    FDoCollect = false;
}

// Publishes the methods under text names, so a renamed method needs its string kept in step with
// whatever refers to it by name. Helpers such as StartAttack are called directly and are not
// listed.
void TForm2::RegisterClass() {
    Fw::TClassBuilder<TForm2>("Brackenfel.MainForm")
        .Method<&TForm2::FormCreate>("FormCreate")
        .Method<&TForm2::FormShow>("FormShow")
        .Method<&TForm2::TavolinFirstPersonController1CustomAction>("TavolinFirstPersonController1CustomAction")
        .Method<&TForm2::PrepareInventory>("PrepareInventory")
        .Method<&TForm2::TriggerPointEntered>("TriggerPointEntered")
        .Method<&TForm2::TriggerPointLeft>("TriggerPointLeft")
        .Method<&TForm2::UpgradeNotify>("UpgradeNotify")
        .Method<&TForm2::UpgradeProduced>("UpgradeProduced");
}

// The class is registered before the description that is attached to it; UnregisterForms undoes
// the two in reverse order.
void RegisterForms() {
    TForm2::RegisterClass();
    Fw::RegisterFormDescription(TForm2::ClassInfo(), MainFormDescription());
}

void UnregisterForms() {
    // An empty description replaces the stored one while the class is still registered.
    Fw::RegisterFormDescription(TForm2::ClassInfo(), {});
    Fw::UnregisterClass(TForm2::ClassInfo());
}

}  // namespace Brackenfel
