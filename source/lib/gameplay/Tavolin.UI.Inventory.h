#pragma once
// The inventory frame: one control per inventory group and one per
// collected item, made from replaceable control classes, each control able
// to carry small badges (quantity, help, warning). The frame rebuilds its
// controls from the inventory on UpdateInventory; it does not listen to the
// inventory's events.
//
// Control classes are class references of the class registry. A control is
// made by its class's factory with its owner, then given its frame by the
// virtual InitControl (a stored control read with a form gets no frame and
// stays empty); a badge is given the control it decorates by InitNotify.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "framework/core/ComponentRef.h"
#include "framework/core/Events.h"
#include "framework/forms/Controls.h"
#include "framework/forms/Layouts.h"

namespace Fw {
class TImageList;
}

namespace Tavolin {

class TTavolinInventory;
class TTavolinInventoryGroup;
class TTavolinInventoryCollectable;
class TInventoryFrame;
class TCustomInventoryControl;
class TInventoryItemNotifyControl;

enum class TInventoryItemNotifyControlType : std::uint8_t { Quantity, Help, Warning };

using TInventoryGroupClass = Fw::TClass;
using TInventoryCollectedItemClass = Fw::TClass;
using TInventoryItemNotifyControlClass = Fw::TClass;
using TOnInventoryNotify = Fw::TEvent<TCustomInventoryControl*>;

class TCustomInventoryControl : public Fw::TRectangle {
    FW_CLASS(TCustomInventoryControl, Fw::TRectangle)
public:
    // A rectangle without fill and stroke.
    explicit TCustomInventoryControl(Fw::TComponent* AOwner);
    ~TCustomInventoryControl() override;
    // Leaves the frame's lists, destroys the inventory controls it owns and
    // forgets its badges.
    void BeforeDestruction() override;

    // Parents the control to its owner and remembers the frame.
    virtual void InitControl(TInventoryFrame* AFrame);
    // The badge of the type, made on first use (of the frame's NotifyClass,
    // else the default badge class) and shown.
    virtual TInventoryItemNotifyControl* ActivateNotifyControl(TInventoryItemNotifyControlType AType);
    virtual void DeactivateNotifyControl(TInventoryItemNotifyControlType AType);
    TInventoryItemNotifyControl* NotifyControl(TInventoryItemNotifyControlType AType) const {
        return FNotify[static_cast<int>(AType)];
    }
    // Destroys the inventory controls this control owns, at any depth.
    void Clear();
    void UpdateInstance() { DoUpdateInstance(); }

    TInventoryFrame* Frame() const { return FFrame; }
    Fw::TImageList* Images() const;
    void SetImages(Fw::TImageList* AValue);
    Fw::TObject* Instance() const { return FInstance; }
    void SetInstance(Fw::TObject* AValue) { FInstance = AValue; }

    static void RegisterClass();

protected:
    // Updates every badge.
    virtual void DoUpdateInstance();
    // Freed while a call holds it: it leaves the frame's lists at once.
    void Withdraw() override;
    // AComponent and the inventory controls it owns, at any depth, leave
    // their frame.
    static void LeaveFrame(Fw::TComponent* AComponent);

    TInventoryFrame* FFrame = nullptr;
    // Made in the constructor (the class is only declared here).
    Fw::TComponentRef<Fw::TImageList, "Images"> FImages;
    Fw::TObject* FInstance = nullptr;

private:
    friend class TInventoryItemNotifyControl;
    TInventoryItemNotifyControl* FNotify[3] = {nullptr, nullptr, nullptr};
};

class TInventoryItemNotifyControl : public TCustomInventoryControl {
    FW_CLASS(TInventoryItemNotifyControl, TCustomInventoryControl)
public:
    explicit TInventoryItemNotifyControl(Fw::TComponent* AOwner);
    void BeforeDestruction() override;
    // Owned and parented by the decorated control.
    virtual void InitNotify(TCustomInventoryControl* AControl);
    TInventoryItemNotifyControlType _Type = TInventoryItemNotifyControlType::Quantity;
    TCustomInventoryControl* InventoryControl() const { return FInventoryControl; }
    static void RegisterClass();

private:
    TCustomInventoryControl* FInventoryControl = nullptr;
};

class TInventoryGroup : public TCustomInventoryControl {
    FW_CLASS(TInventoryGroup, TCustomInventoryControl)
public:
    explicit TInventoryGroup(Fw::TComponent* AOwner);
    // The component that owns and parents the item controls of the group.
    virtual Fw::TFmxObject* ItemOwner() { return this; }
    virtual TTavolinInventoryGroup* GetGroup() const;
    virtual void SetGroup(TTavolinInventoryGroup* AValue);
    TTavolinInventoryGroup* Group() const { return GetGroup(); }
    static void RegisterClass();
};

class TInventoryCollectedItem : public TCustomInventoryControl {
    FW_CLASS(TInventoryCollectedItem, TCustomInventoryControl)
public:
    // Installs DoItemClick as the click event.
    explicit TInventoryCollectedItem(Fw::TComponent* AOwner);
    virtual TTavolinInventoryCollectable* GetItem() const;
    virtual void SetItem(TTavolinInventoryCollectable* AValue);
    TTavolinInventoryCollectable* Item() const { return GetItem(); }
    // Calls the frame's OnClickItem with this control.
    virtual void DoItemClick(Fw::TObject* ASender);
    static void RegisterClass();
};

class TInventoryFrame : public Fw::TControl {
    FW_CLASS(TInventoryFrame, Fw::TControl)
public:
    // 640 x 480, aligned to the parent's client area.
    explicit TInventoryFrame(Fw::TComponent* AOwner);
    ~TInventoryFrame() override;
    void BeforeDestruction() override;

    TTavolinInventory* Inventory() const;
    // Stores it; takes the inventory's level-2 image list as Images; rebuilds.
    virtual void SetInventory(TTavolinInventory* AValue);
    // The list the frame gives its controls; when it is freed, the frame and
    // the controls it made drop it.
    Fw::TImageList* Images() const;
    void SetImages(Fw::TImageList* AValue);
    Fw::TAlignLayout ItemGroupAlign() const { return FItemGroupAlign; }
    virtual void SetItemGroupAlign(Fw::TAlignLayout AValue);
    Fw::TAlignLayout ItemAlign() const { return FItemAlign; }
    virtual void SetItemAlign(Fw::TAlignLayout AValue);
    TInventoryGroupClass GroupClass = nullptr;
    TInventoryCollectedItemClass CollectedClass = nullptr;
    TInventoryItemNotifyControlClass NotifyClass = nullptr;
    TOnInventoryNotify OnClickItem;

    // Rebuilds the group and item controls from the inventory. Layout and
    // painting wait until every control is made.
    void UpdateInventory();
    // Destroys every inventory control the frame owns, at any depth. While
    // the frame clears them, the controls it owns do not hear of one
    // another's going (as when the frame itself is destroyed); the other
    // components it owns (one holding a tile) hear of every one.
    void Clear();
    TInventoryGroup* FindGroupPattern(const TTavolinInventoryGroup* AGroup) const;
    TInventoryCollectedItem* FindItemPattern(const TTavolinInventoryCollectable* AItem) const;
    const std::vector<TInventoryGroup*>& GroupControls() const { return FGroups; }
    const std::vector<TInventoryCollectedItem*>& ItemControls() const { return FItems; }

    // The process-wide default classes.
    static void SetDefaultClasses(TInventoryGroupClass AGroup, TInventoryCollectedItemClass AItem,
                                  TInventoryItemNotifyControlClass ANotify);
    static TInventoryGroupClass DefaultGroupClass();
    static TInventoryCollectedItemClass DefaultCollectedClass();
    static TInventoryItemNotifyControlClass DefaultNotifyClass();

    // A control of AClass made with its owner, then given the frame.
    static TCustomInventoryControl* CreateControl(Fw::TClass AClass, Fw::TComponent* AOwner, TInventoryFrame* AFrame);
    // A control of the frame is going away.
    void ControlGone(TCustomInventoryControl* AControl);

    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override;
    // A frame read with a form builds its controls once the form is read.
    void Loaded() override;
    static void RegisterClass();

protected:
    void Resize() override;

private:
    // The inventory went: its controls go.
    void InventoryWent(Fw::TComponent*) { Clear(); }
    // Made in the constructor (the classes are only declared here).
    Fw::TComponentRef<TTavolinInventory, "Inventory", &TInventoryFrame::InventoryWent> FInventory;
    Fw::TComponentRef<Fw::TImageList, "Images"> FImages;
    Fw::TAlignLayout FItemGroupAlign = Fw::TAlignLayout::Top;
    Fw::TAlignLayout FItemAlign = Fw::TAlignLayout::None;
    std::vector<TInventoryGroup*> FGroups;
    std::vector<TInventoryCollectedItem*> FItems;
    bool FUpdating = false;
    // Clearing: the controls that go leave the lists at the end, at once.
    bool FClearing = false;
    std::unordered_set<const TCustomInventoryControl*> FGone;
    // While it clears: the other components the frame owns (null once gone),
    // told of each control that goes, as an owner tells what it owns.
    std::vector<Fw::TComponent*> FHolders;
};

// Destroys the inventory controls AOwner owns, at any depth (the owned ones
// of each as it goes, before it is gone).
void ClearInventoryControls(Fw::TComponent* AOwner);

namespace UIInventory {
void Initialize();
void Finalize();
}  // namespace UIInventory

}  // namespace Tavolin
