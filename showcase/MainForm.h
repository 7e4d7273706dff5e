#pragma once
// TForm2: Brackenfel's main form. Its stored description (MainForm.form)
// builds the scene: a textured floor, a first-person controller carrying the
// camera, a light and a group of held item models, one item model lying in
// the world with a trigger point, an inventory panel with a progress bar and
// two labels. The form's own code wires these together: it loads the item
// models through the package "Weapons", binds the inventory's templates to
// them, and answers the four custom keys (Q: next held item, E: swing,
// F: upgrade "Weapon4", C: collect the world item).

#include <cstdint>
#include <string_view>

#include "framework/forms/Forms.h"
#include "lib/input/Tavolin.Controller.Input.Character.h"
#include "lib/input/Tavolin.Controller.Input.TriggerPoints.h"
#include "lib/gameplay/Tavolin.Utils.Inventory.h"

namespace Fw {
class TLabel;
class TProgressBar;
class TImageList;
class TFloatAnimation;
}  // namespace Fw

namespace Tavolin {
class TTavolinViewport;
class TTavolinCamera;
class TTavolinLight;
class TTavolinModel;
class TTavolinAssetsManager;
class TTavolinPlane;
class TTavolinLambertMaterialSource;
class TTavolinGroup;
class TInventoryFrame;
class TTavolinFirstPersonController;
class TTavolinInputController;
}  // namespace Tavolin

namespace Brackenfel {

class TForm2 : public Fw::TForm {
    FW_CLASS(TForm2, Fw::TForm)
public:
    explicit TForm2(Fw::TComponent* AOwner);
    // Takes the components read from the description into the fields.
    void Loaded() override;
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override;

    // The components of the stored description (set as they are read).
    Tavolin::TTavolinViewport* TavolinViewport1 = nullptr;
    Tavolin::TTavolinCamera* TavolinCamera1 = nullptr;
    Tavolin::TTavolinLight* TavolinLight1 = nullptr;
    Tavolin::TTavolinModel* Weapon1 = nullptr;
    Tavolin::TTavolinAssetsManager* TavolinAssetsManager1 = nullptr;
    Tavolin::TTavolinPlane* TavolinPlane1 = nullptr;
    Tavolin::TTavolinLambertMaterialSource* TavolinLambertMaterialSource1 = nullptr;
    Tavolin::TTavolinGroup* Weapons = nullptr;
    Tavolin::TTavolinModel* Weapon2 = nullptr;
    Tavolin::TTavolinModel* Weapon3 = nullptr;
    Tavolin::TTavolinModel* Weapon4 = nullptr;
    Tavolin::TTavolinModel* Weapon5 = nullptr;
    Tavolin::TTavolinInventory* TavolinInventory1 = nullptr;
    Tavolin::TInventoryFrame* InventoryFrame1 = nullptr;
    Fw::TImageList* ImageList1 = nullptr;
    Fw::TFloatAnimation* WobbleAnimation = nullptr;
    Tavolin::TTavolinFirstPersonController* TavolinFirstPersonController1 = nullptr;
    Tavolin::TTavolinInputController* TavolinInputController1 = nullptr;
    Tavolin::TTavolinTriggerPointManager* TavolinTriggerPointManager1 = nullptr;
    Fw::TLabel* Label1 = nullptr;
    Fw::TLabel* Label2 = nullptr;
    Fw::TFloatAnimation* AttackAnimation = nullptr;
    Fw::TProgressBar* ProgressBar1 = nullptr;

    // Stored handlers.
    void FormCreate(Fw::TObject* ASender);
    void FormShow(Fw::TObject* ASender);
    void TavolinFirstPersonController1CustomAction(Fw::TObject* ASender,
                                                   Tavolin::TTavolinCharacterControllerHotKey AKind,
                                                   Tavolin::TTavolinHotKeyItem* AHotKey,
                                                   Tavolin::TTavolinCharacterControllerStates AStates,
                                                   Tavolin::TTavolinInputMode AMode);

    // Binds the templates to the item models and collects the starting items.
    void PrepareInventory();

    // Handlers bound at run time.
    void TriggerPointEntered(Tavolin::TTavolinTriggerPointManager* ASender, const Fw::TPoint3D& APos,
                             const Fw::TPoint3D& AViewDir, Tavolin::TTavolinTriggerPoint* APoint, float ADistance);
    void TriggerPointLeft(Tavolin::TTavolinTriggerPointManager* ASender, const Fw::TPoint3D& APos,
                          const Fw::TPoint3D& AViewDir, Tavolin::TTavolinTriggerPoint* APoint, float ADistance);
    void UpgradeNotify(Tavolin::TTavolinInventoryManufacturer* AManufacturer,
                       Tavolin::TTavolinInventoryManufacturingProcess* AProcess,
                       Tavolin::TManufacturingNotificationType AType);
    void UpgradeProduced(Tavolin::TTavolinInventoryManufacturer* AManufacturer,
                         Tavolin::TTavolinInventoryManufacturingProcess* AProcess,
                         Tavolin::TTavolinInventoryCollectable* AItem);

    // The state the actions keep (read by tests).
    Tavolin::TTavolinInventoryCollectable* Active() const { return FActive; }
    Tavolin::TTavolinModel* ActiveModel() const { return FActiveModel; }
    bool DoCollect() const { return FDoCollect; }

    static void RegisterClass();

private:
    void SelectNextCollectable();
    void StartAttack();
    void UpgradeCollectable();
    void CollectWorldItem();

    Tavolin::TTavolinInventoryCollectable* FActive = nullptr;
    Tavolin::TTavolinModel* FActiveModel = nullptr;
    bool FDoCollect = false;
};

// Registers TForm2 with the class registry and its stored description (the
// text the build embeds); the program calls them after the engine's modules
// start and before they stop.
void RegisterForms();
void UnregisterForms();
// The embedded description of TForm2.
std::string_view MainFormDescription();

}  // namespace Brackenfel
