#pragma once
// The default inventory control classes: a group row that flows its item
// tiles left to right, an item tile showing the item's picture, and a
// round badge with a number or sign. Start-up registers them for form
// streaming and makes them the frame's default classes.

#include "framework/forms/ImgList.h"
#include "framework/forms/Layouts.h"
#include "framework/forms/StdCtrls.h"
#include "lib/gameplay/Tavolin.UI.Inventory.h"

namespace Tavolin {

class TSimpleInventoryGroup : public TInventoryGroup {
    FW_CLASS(TSimpleInventoryGroup, TInventoryGroup)
public:
    // 144 high; its flow layout (not stored) fills it with 32 pixels
    // between the tiles.
    explicit TSimpleInventoryGroup(Fw::TComponent* AOwner);
    // Aligned by the frame's ItemGroupAlign.
    void InitControl(TInventoryFrame* AFrame) override;
    Fw::TFmxObject* ItemOwner() override { return FLayout; }
    Fw::TFlowLayout* Layout() const { return FLayout; }
    static void RegisterClass();

private:
    Fw::TFlowLayout* FLayout;
};

class TSimpleInventoryCollectedItem : public TInventoryCollectedItem {
    FW_CLASS(TSimpleInventoryCollectedItem, TInventoryCollectedItem)
public:
    // A hand-point tile; its image control (not stored) fills it and takes
    // no mouse hits.
    explicit TSimpleInventoryCollectedItem(Fw::TComponent* AOwner);
    // Aligned by the frame's ItemAlign: 88 x 88 without alignment, else
    // square with the smaller side.
    void InitControl(TInventoryFrame* AFrame) override;
    // The picture, a quantity badge for pooled templates, the name as hint.
    void SetItem(TTavolinInventoryCollectable* AValue) override;
    // The picture of that index at the image control's size (none outside
    // the list).
    virtual void AssignPicture(Fw::TImageList* AImages, int AIndex);
    Fw::TImage* Image() const { return FImage; }
    static void RegisterClass();

private:
    Fw::TImage* FImage;
};

class TSimpleInventoryNotify : public TInventoryItemNotifyControl {
    FW_CLASS(TSimpleInventoryNotify, TInventoryItemNotifyControl)
public:
    // 16 x 16: a coral circle with a centred text, "0" at first.
    explicit TSimpleInventoryNotify(Fw::TComponent* AOwner);
    // At the decorated control's top right corner.
    void InitNotify(TCustomInventoryControl* AControl) override;
    Fw::TCircle* Circle() const { return FCircle; }
    Fw::TLabel* Text() const { return FText; }
    static void RegisterClass();

protected:
    // The quantity (units of a collectable, collected items of a group),
    // "?" or "!".
    void DoUpdateInstance() override;

private:
    Fw::TCircle* FCircle;
    Fw::TLabel* FText;
};

inline constexpr Fw::TAlphaColor InventoryBadgeColor = 0xFFFF7F50u;  // coral

namespace UIInventorySimple {
void Initialize();
void Finalize();
}  // namespace UIInventorySimple

}  // namespace Tavolin
