#include "lib/gameplay/Tavolin.UI.Inventory.h"

#include <algorithm>
#include <unordered_map>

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
    // Last first, each read from the owner's current list before it is
    // touched: freeing one control may free others (its badges, its own
    // controls). An inventory control frees the inventory controls it owns
    // as it goes; other components are searched for them.
    int i = AOwner->ComponentCount() - 1;
    while (i >= 0) {
        Fw::TComponent* component = AOwner->Components(i);
        if (dynamic_cast<TCustomInventoryControl*>(component) != nullptr)
            component->Free();
        else
            ClearInventoryControls(component);
        --i;
        if (i >= AOwner->ComponentCount()) i = AOwner->ComponentCount() - 1;
    }
}

// ---------------------------------------------------------------------------
// TCustomInventoryControl

TCustomInventoryControl::TCustomInventoryControl(Fw::TComponent* AOwner) : Fw::TRectangle(AOwner), FImages(this) {
    SetFillColor(0);
    SetStrokeThickness(0.0f);
}

TCustomInventoryControl::~TCustomInventoryControl() = default;

void TCustomInventoryControl::BeforeDestruction() {
    if (FFrame != nullptr) {
        FFrame->ControlGone(this);
        FFrame = nullptr;
    }
    // Going from here on: the controls it owns leave an owner that is being
    // destroyed, and so do not announce themselves to one another.
    Destroying();
    Clear();
    for (TInventoryItemNotifyControl*& badge : FNotify) badge = nullptr;
    Fw::TRectangle::BeforeDestruction();
}

void TCustomInventoryControl::Withdraw() {
    // It leaves the frame's lists, and so do the inventory controls it
    // holds: they go with it, which may be after the frame.
    LeaveFrame(this);
    Fw::TRectangle::Withdraw();
}

void TCustomInventoryControl::LeaveFrame(Fw::TComponent* AComponent) {
    if (auto* control = dynamic_cast<TCustomInventoryControl*>(AComponent); control != nullptr && control->FFrame != nullptr) {
        control->FFrame->ControlGone(control);
        control->FFrame = nullptr;
    }
    for (Fw::TComponent* c : AComponent->ComponentList()) LeaveFrame(c);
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

Fw::TImageList* TCustomInventoryControl::Images() const { return FImages; }

void TCustomInventoryControl::SetImages(Fw::TImageList* AValue) { FImages = AValue; }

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

TInventoryFrame::TInventoryFrame(Fw::TComponent* AOwner) : Fw::TControl(AOwner), FInventory(this), FImages(this) {
    SetSize(640.0f, 480.0f);
    SetAlign(Fw::TAlignLayout::Client);
}

TInventoryFrame::~TInventoryFrame() = default;

void TInventoryFrame::BeforeDestruction() {
    FUpdating = true;  // no rebuilds while going
    FInventory.Reset();
    FImages.Reset();
    // Every control goes with the frame: the lists are let go of at once,
    // not searched for each control as it goes.
    if (!FClearing) {
        FGroups.clear();
        FItems.clear();
    }
    Fw::TControl::BeforeDestruction();
}

TTavolinInventory* TInventoryFrame::Inventory() const { return FInventory; }

Fw::TImageList* TInventoryFrame::Images() const { return FImages; }

void TInventoryFrame::SetInventory(TTavolinInventory* AValue) {
    FInventory = AValue;
    if (FInventory != nullptr) SetImages(FInventory->GetImageList(2));
    UpdateInventory();
}

void TInventoryFrame::SetImages(Fw::TImageList* AValue) {
    FImages = AValue;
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
    if (FClearing && AOperation == Fw::TOperation::opRemove) {
        // Not passed on to every component the frame owns, one control
        // after another (each would walk them all): while it clears, what
        // goes is announced only to the components linked with it, as when
        // the frame itself is destroyed.
        if (AComponent != nullptr) RemoveFreeNotification(AComponent);
        if (dynamic_cast<TCustomInventoryControl*>(AComponent) == nullptr)
            std::replace(FHolders.begin(), FHolders.end(), AComponent, static_cast<Fw::TComponent*>(nullptr));
        // The inventory and the images let go of what went (the controls
        // that show the images hear of them themselves).
        Fw::TComponentRefBase::HolderHeard(this, AComponent);
    } else {
        Fw::TControl::Notification(AComponent, AOperation);
    }
}

void TInventoryFrame::Clear() {
    // The components told that a control went (ControlGone) may free the
    // frame or what it lies in: it goes once the clearing has ended.
    const THold hold(this);
    const bool outer = !FClearing;
    FClearing = true;
    if (outer) {
        FHolders.clear();
        for (int i = 0; i < ComponentCount(); ++i)
            if (dynamic_cast<TCustomInventoryControl*>(Components(i)) == nullptr) FHolders.push_back(Components(i));
    }
    // Layout and painting wait until all are gone.
    BeginUpdate();
    const auto done = [this, outer] {
        EndUpdate();
        if (!outer) return;
        FClearing = false;
        FHolders.clear();
        if (FGone.empty()) return;
        std::erase_if(FGroups, [this](const TInventoryGroup* AControl) { return FGone.contains(AControl); });
        std::erase_if(FItems, [this](const TInventoryCollectedItem* AControl) { return FGone.contains(AControl); });
        FGone.clear();
    };
    try {
        ClearInventoryControls(this);
    } catch (...) {
        done();
        throw;
    }
    done();
}

void TInventoryFrame::Loaded() {
    Fw::TControl::Loaded();
    UpdateInventory();
}

void TInventoryFrame::ControlGone(TCustomInventoryControl* AControl) {
    if (FClearing) {
        FGone.insert(AControl);
        // Told here, not through the frame's own notification (which would
        // pass it to every control of the frame).
        for (std::size_t i = 0; i < FHolders.size(); ++i)
            if (Fw::TComponent* holder = FHolders[i]) holder->Notification(AControl, Fw::TOperation::opRemove);
        return;
    }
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
    // Freed while its controls were cleared: nothing is built.
    const THold hold(this);
    FUpdating = true;
    try {
        Clear();
    } catch (...) {
        FUpdating = false;
        throw;
    }
    if (hold.Gone()) return;
    FGroups.clear();
    FItems.clear();
    // Layout and painting wait until every control is made: each control
    // would otherwise place again all those made before it. The rows made
    // now wait too (a row's tiles would flow again at each new one), and
    // end their wait before the frame does.
    BeginUpdate();
    std::unordered_set<const TInventoryGroup*> waiting;
    const auto done = [this, &waiting] {
        for (TInventoryGroup* row : FGroups)
            if (waiting.contains(row)) row->EndUpdate();
        EndUpdate();
        FUpdating = false;
    };
    try {
        if (FInventory != nullptr) {
            SetImages(FInventory->GetImageList(2));
            if (GroupClass == nullptr) GroupClass = DefaultGroupClass();
            if (GroupClass != nullptr) {
                for (Fw::TCollectionItem* item : FInventory->Groups()->ItemList()) {
                    auto* control = Fw::As<TInventoryGroup>(CreateControl(GroupClass, this, this));
                    control->BeginUpdate();
                    waiting.insert(control);
                    FGroups.push_back(control);
                    control->SetImages(FImages);
                    control->SetGroup(static_cast<TTavolinInventoryGroup*>(item));
                }
            }
            if (CollectedClass == nullptr) CollectedClass = DefaultCollectedClass();
            if (CollectedClass != nullptr) {
                // The first row of each group, as FindGroupPattern finds it.
                std::unordered_map<const TTavolinInventoryGroup*, TInventoryGroup*> rows;
                for (TInventoryGroup* row : FGroups) rows.emplace(row->Group(), row);
                for (TTavolinInventoryCollectable* item : FInventory->CollectedItems()->ToArray()) {
                    Fw::TComponent* owner = this;
                    if (TTavolinInventoryGroup* group = item->Group())
                        if (auto row = rows.find(group); row != rows.end()) owner = row->second->ItemOwner();
                    auto* control = Fw::As<TInventoryCollectedItem>(CreateControl(CollectedClass, owner, this));
                    control->SetImages(FImages);
                    control->SetItem(item);
                    FItems.push_back(control);
                }
            }
        }
    } catch (...) {
        done();
        throw;
    }
    done();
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
