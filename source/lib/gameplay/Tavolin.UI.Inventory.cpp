#include "lib/gameplay/Tavolin.UI.Inventory.h"

#include <algorithm>

#include "framework/core/ClassBuilder.h"
#include "framework/forms/ImgList.h"
#include "lib/gameplay/Tavolin.Utils.Inventory.h"

namespace Tavolin {

namespace {

const char* const kInventoryUIUnit = "Tavolin.UI.Inventory";

Fw::TClass GDefaultGroupClass = nullptr;
Fw::TClass GDefaultCollectedClass = nullptr;
Fw::TClass GDefaultNotifyClass = nullptr;

}  // namespace

void ClearInventoryControls(Fw::TComponent* AOwner) {
    // Freeing one control may free others (its badges, its own controls):
    // each is looked for in the owner's current list before it is touched.
    const std::vector<Fw::TComponent*> snapshot = AOwner->ComponentList().ToVector();
    const auto owned = [AOwner](const Fw::TComponent* AComponent) {
        const auto& list = AOwner->ComponentList();
        return std::find(list.begin(), list.end(), AComponent) != list.end();
    };
    for (auto it = snapshot.rbegin(); it != snapshot.rend(); ++it) {
        if (!owned(*it)) continue;
        ClearInventoryControls(*it);
        if (owned(*it) && dynamic_cast<TCustomInventoryControl*>(*it) != nullptr) (*it)->Free();
    }
}

// ---------------------------------------------------------------------------
// TCustomInventoryControl

TCustomInventoryControl::TCustomInventoryControl(Fw::TComponent* AOwner) : Fw::TRectangle(AOwner) {
    SetFillColor(0);
    SetStrokeThickness(0.0f);
}

TCustomInventoryControl::~TCustomInventoryControl() = default;

void TCustomInventoryControl::BeforeDestruction() {
    if (FFrame != nullptr) {
        FFrame->ControlGone(this);
        FFrame = nullptr;
    }
    Clear();
    for (TInventoryItemNotifyControl*& badge : FNotify) badge = nullptr;
    Fw::TRectangle::BeforeDestruction();
}

void TCustomInventoryControl::InitControl(TInventoryFrame* AFrame) {
    if (auto* parent = dynamic_cast<Fw::TFmxObject*>(Owner())) SetParent(parent);
    FFrame = AFrame;
}

TInventoryItemNotifyControl* TCustomInventoryControl::ActivateNotifyControl(TInventoryItemNotifyControlType AType) {
    TInventoryItemNotifyControl*& slot = FNotify[static_cast<int>(AType)];
    if (slot == nullptr) {
        Fw::TClass cls = FFrame != nullptr && FFrame->NotifyClass != nullptr ? FFrame->NotifyClass
                                                                             : TInventoryFrame::DefaultNotifyClass();
        if (cls == nullptr) throw Fw::Exception("TInventoryFrame.DefaultNotifyClass not set!");
        auto* badge = Fw::As<TInventoryItemNotifyControl>(cls->CreateInstance(this));
        badge->InitNotify(this);
        badge->SetInstance(FInstance);
        slot = badge;
    }
    slot->SetVisible(true);
    return slot;
}

void TCustomInventoryControl::DeactivateNotifyControl(TInventoryItemNotifyControlType AType) {
    if (TInventoryItemNotifyControl* badge = FNotify[static_cast<int>(AType)]) badge->SetVisible(false);
}

void TCustomInventoryControl::Clear() { ClearInventoryControls(this); }

void TCustomInventoryControl::DoUpdateInstance() {
    for (TInventoryItemNotifyControl* badge : FNotify)
        if (badge != nullptr) badge->UpdateInstance();
}

void TCustomInventoryControl::RegisterClass() { Fw::TClassBuilder<TCustomInventoryControl> builder(kInventoryUIUnit); }

// ---------------------------------------------------------------------------
// Badges, groups, items

TInventoryItemNotifyControl::TInventoryItemNotifyControl(Fw::TComponent* AOwner) : TCustomInventoryControl(AOwner) {}

void TInventoryItemNotifyControl::BeforeDestruction() {
    if (FInventoryControl != nullptr)
        for (TInventoryItemNotifyControl*& badge : FInventoryControl->FNotify)
            if (badge == this) badge = nullptr;
    FInventoryControl = nullptr;
    TCustomInventoryControl::BeforeDestruction();
}

void TInventoryItemNotifyControl::InitNotify(TCustomInventoryControl* AControl) {
    FInventoryControl = AControl;
    SetParent(AControl);
    FFrame = nullptr;
}

void TInventoryItemNotifyControl::RegisterClass() { Fw::TClassBuilder<TInventoryItemNotifyControl> builder(kInventoryUIUnit); }

TInventoryGroup::TInventoryGroup(Fw::TComponent* AOwner) : TCustomInventoryControl(AOwner) {}

TTavolinInventoryGroup* TInventoryGroup::GetGroup() const { return dynamic_cast<TTavolinInventoryGroup*>(FInstance); }

void TInventoryGroup::SetGroup(TTavolinInventoryGroup* AValue) {
    FInstance = AValue;
    UpdateInstance();
}

void TInventoryGroup::RegisterClass() { Fw::TClassBuilder<TInventoryGroup> builder(kInventoryUIUnit); }

TInventoryCollectedItem::TInventoryCollectedItem(Fw::TComponent* AOwner) : TCustomInventoryControl(AOwner) {
    OnClick = Fw::TNotifyEvent::Bind<&TInventoryCollectedItem::DoItemClick>(this);
}

TTavolinInventoryCollectable* TInventoryCollectedItem::GetItem() const {
    return dynamic_cast<TTavolinInventoryCollectable*>(FInstance);
}

void TInventoryCollectedItem::SetItem(TTavolinInventoryCollectable* AValue) {
    FInstance = AValue;
    UpdateInstance();
}

void TInventoryCollectedItem::DoItemClick(Fw::TObject*) {
    if (FFrame != nullptr) FFrame->OnClickItem(this);
}

void TInventoryCollectedItem::RegisterClass() {
    Fw::TClassBuilder<TInventoryCollectedItem>(kInventoryUIUnit).Method<&TInventoryCollectedItem::DoItemClick>("DoItemClick");
}

// ---------------------------------------------------------------------------
// TInventoryFrame

TInventoryFrame::TInventoryFrame(Fw::TComponent* AOwner) : Fw::TControl(AOwner) {
    SetSize(640.0f, 480.0f);
    SetAlign(Fw::TAlignLayout::Client);
}

TInventoryFrame::~TInventoryFrame() = default;

void TInventoryFrame::BeforeDestruction() {
    FUpdating = true;  // no rebuilds while going
    if (FInventory != nullptr) FInventory->RemoveFreeNotification(this);
    if (FImages != nullptr) FImages->RemoveFreeNotification(this);
    FInventory = nullptr;
    FImages = nullptr;
    Fw::TControl::BeforeDestruction();
}

void TInventoryFrame::SetInventory(TTavolinInventory* AValue) {
    if (FInventory != AValue) {
        if (FInventory != nullptr) FInventory->RemoveFreeNotification(this);
        FInventory = AValue;
        if (FInventory != nullptr) FInventory->FreeNotification(this);
    }
    if (FInventory != nullptr) SetImages(FInventory->GetImageList(2));
    UpdateInventory();
}

void TInventoryFrame::SetImages(Fw::TImageList* AValue) {
    if (FImages == AValue) return;
    if (FImages != nullptr) FImages->RemoveFreeNotification(this);
    FImages = AValue;
    if (FImages != nullptr) FImages->FreeNotification(this);
}

void TInventoryFrame::SetItemGroupAlign(Fw::TAlignLayout AValue) {
    FItemGroupAlign = AValue;
    UpdateInventory();
}

void TInventoryFrame::SetItemAlign(Fw::TAlignLayout AValue) {
    FItemAlign = AValue;
    UpdateInventory();
}

void TInventoryFrame::Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) {
    Fw::TControl::Notification(AComponent, AOperation);
    if (AOperation != Fw::TOperation::opRemove) return;
    if (AComponent == FInventory) {
        FInventory = nullptr;
        Clear();
    }
    if (AComponent == FImages) FImages = nullptr;
}

void TInventoryFrame::Clear() { ClearInventoryControls(this); }

void TInventoryFrame::Loaded() {
    Fw::TControl::Loaded();
    UpdateInventory();
}

void TInventoryFrame::ControlGone(TCustomInventoryControl* AControl) {
    std::erase(FGroups, AControl);
    std::erase(FItems, AControl);
}

TCustomInventoryControl* TInventoryFrame::CreateControl(Fw::TClass AClass, Fw::TComponent* AOwner,
                                                       TInventoryFrame* AFrame) {
    auto* control = Fw::As<TCustomInventoryControl>(AClass->CreateInstance(AOwner));
    try {
        control->InitControl(AFrame);
    } catch (...) {
        control->Free();
        throw;
    }
    return control;
}

void TInventoryFrame::UpdateInventory() {
    if (FUpdating || IsDestroying() || IsLoading()) return;
    FUpdating = true;
    try {
        Clear();
        FGroups.clear();
        FItems.clear();
        if (FInventory != nullptr) {
            SetImages(FInventory->GetImageList(2));
            if (GroupClass == nullptr) GroupClass = DefaultGroupClass();
            if (GroupClass != nullptr) {
                for (Fw::TCollectionItem* item : FInventory->Groups()->ItemList()) {
                    auto* control = Fw::As<TInventoryGroup>(CreateControl(GroupClass, this, this));
                    control->SetImages(FImages);
                    control->SetGroup(static_cast<TTavolinInventoryGroup*>(item));
                    FGroups.push_back(control);
                }
            }
            if (CollectedClass == nullptr) CollectedClass = DefaultCollectedClass();
            if (CollectedClass != nullptr) {
                for (TTavolinInventoryCollectable* item : FInventory->CollectedItems()->ToArray()) {
                    Fw::TComponent* owner = this;
                    if (TTavolinInventoryGroup* group = item->Group())
                        if (TInventoryGroup* row = FindGroupPattern(group)) owner = row->ItemOwner();
                    auto* control = Fw::As<TInventoryCollectedItem>(CreateControl(CollectedClass, owner, this));
                    control->SetImages(FImages);
                    control->SetItem(item);
                    FItems.push_back(control);
                }
            }
        }
    } catch (...) {
        FUpdating = false;
        throw;
    }
    FUpdating = false;
}

TInventoryGroup* TInventoryFrame::FindGroupPattern(const TTavolinInventoryGroup* AGroup) const {
    for (TInventoryGroup* control : FGroups)
        if (control->Group() == AGroup) return control;
    return nullptr;
}

TInventoryCollectedItem* TInventoryFrame::FindItemPattern(const TTavolinInventoryCollectable* AItem) const {
    for (TInventoryCollectedItem* control : FItems)
        if (control->Item() == AItem) return control;
    return nullptr;
}

void TInventoryFrame::Resize() {
    UpdateInventory();
    Fw::TControl::Resize();
}

void TInventoryFrame::SetDefaultClasses(TInventoryGroupClass AGroup, TInventoryCollectedItemClass AItem,
                                        TInventoryItemNotifyControlClass ANotify) {
    GDefaultGroupClass = AGroup;
    GDefaultCollectedClass = AItem;
    GDefaultNotifyClass = ANotify;
}

TInventoryGroupClass TInventoryFrame::DefaultGroupClass() { return GDefaultGroupClass; }
TInventoryCollectedItemClass TInventoryFrame::DefaultCollectedClass() { return GDefaultCollectedClass; }
TInventoryItemNotifyControlClass TInventoryFrame::DefaultNotifyClass() { return GDefaultNotifyClass; }

void TInventoryFrame::RegisterClass() {
    Fw::TClassBuilder<TInventoryFrame>(kInventoryUIUnit)
        .Property("Inventory", &TInventoryFrame::Inventory, &TInventoryFrame::SetInventory)
        .Property("Images", &TInventoryFrame::Images, &TInventoryFrame::SetImages)
        .Property("ItemGroupAlign", &TInventoryFrame::ItemGroupAlign, &TInventoryFrame::SetItemGroupAlign)
        .Default(Fw::TAlignLayout::Top)
        .Property("ItemAlign", &TInventoryFrame::ItemAlign, &TInventoryFrame::SetItemAlign)
        .Default(Fw::TAlignLayout::None)
        .Event("OnClickItem", &TInventoryFrame::OnClickItem);
}

namespace UIInventory {

void Initialize() {
    Fw::RegisterEnum<TInventoryItemNotifyControlType>({"Quantity", "Help", "Warning"});
    TCustomInventoryControl::RegisterClass();
    TInventoryItemNotifyControl::RegisterClass();
    TInventoryGroup::RegisterClass();
    TInventoryCollectedItem::RegisterClass();
    TInventoryFrame::RegisterClass();
}

void Finalize() {
    TInventoryFrame::SetDefaultClasses(nullptr, nullptr, nullptr);
    Fw::UnregisterClass(TInventoryFrame::ClassInfo());
    Fw::UnregisterClass(TInventoryCollectedItem::ClassInfo());
    Fw::UnregisterClass(TInventoryGroup::ClassInfo());
    Fw::UnregisterClass(TInventoryItemNotifyControl::ClassInfo());
    Fw::UnregisterClass(TCustomInventoryControl::ClassInfo());
}

}  // namespace UIInventory

}  // namespace Tavolin
