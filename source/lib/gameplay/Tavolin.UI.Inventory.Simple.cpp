/*
 * Builds the stock look of the inventory: a flowing group row, a picture tile and a small round
 * badge, each assembled in its constructor from child controls it owns. The frame passes itself to
 * InitControl for alignment and size, and SetItem then fills a tile and may switch on a badge. The
 * badge places itself against its control in InitNotify and takes its text from the instance it
 * refers to in DoUpdateInstance. Initialize has to run before a frame can rely on these classes as
 * its defaults, and Finalize withdraws them.
 */
#include "lib/gameplay/Tavolin.UI.Inventory.Simple.h"

#include <algorithm>

#include "framework/core/ClassBuilder.h"
#include "framework/rtl/SysUtils.h"
#include "lib/gameplay/Tavolin.Utils.Inventory.h"

namespace Tavolin {

namespace {
const char* const kUnit = "Tavolin.UI.Inventory.Simple";
}

// ---------------------------------------------------------------------------
// Group row

TSimpleInventoryGroup::TSimpleInventoryGroup(Fw::TComponent* AOwner) : TInventoryGroup(AOwner) {
    SetHeight(144.0f);
    FLayout = Fw::Create<Fw::TFlowLayout>(this);
    FLayout->SetSubComponent(true);
    FLayout->SetParent(this);
    FLayout->SetAlign(Fw::TAlignLayout::Client);
    FLayout->SetHorizontalGap(32.0f);
    FLayout->SetVerticalGap(32.0f);
}

void TSimpleInventoryGroup::InitControl(TInventoryFrame* AFrame) {
    TInventoryGroup::InitControl(AFrame);
    // Without a frame the row keeps the alignment it already has.
    if (AFrame != nullptr) SetAlign(AFrame->ItemGroupAlign());
}

void TSimpleInventoryGroup::RegisterClass() { Fw::TClassBuilder<TSimpleInventoryGroup> builder(kUnit); }

// ---------------------------------------------------------------------------
// Item tile

TSimpleInventoryCollectedItem::TSimpleInventoryCollectedItem(Fw::TComponent* AOwner)
    : TInventoryCollectedItem(AOwner) {
    SetCursor(Fw::crHandPoint);
    FImage = Fw::Create<Fw::TImage>(this);
    FImage->SetSubComponent(true);
    FImage->SetParent(this);
    FImage->SetAlign(Fw::TAlignLayout::Client);
    FImage->SetHitTest(false);
}

void TSimpleInventoryCollectedItem::InitControl(TInventoryFrame* AFrame) {
    TInventoryCollectedItem::InitControl(AFrame);
    // A missing frame counts as no alignment, so the tile gets the fixed size. Otherwise the
    // smaller current side wins: a 120 x 90 tile becomes 90 x 90 before the alignment is applied.
    const Fw::TAlignLayout align = AFrame != nullptr ? AFrame->ItemAlign() : Fw::TAlignLayout::None;
    if (align == Fw::TAlignLayout::None) {
        SetSize(88.0f, 88.0f);
    } else {
        const float side = std::min(Width(), Height());
        SetSize(side, side);
    }
    SetAlign(align);
}

void TSimpleInventoryCollectedItem::SetItem(TTavolinInventoryCollectable* AValue) {
    TInventoryCollectedItem::SetItem(AValue);
    // A null item asks for index -1, which lies outside the list, so the previous item's picture
    // is cleared rather than left standing.
    AssignPicture(FImages, AValue != nullptr ? AValue->ImageIndex() : -1);
    if (AValue != nullptr && AValue->IsPooled()) {
        // The badge is activated before the update, so that it can take part in it.
        ActivateNotifyControl(TInventoryItemNotifyControlType::Quantity);
        UpdateInstance();
    }
    SetHint(AValue != nullptr ? AValue->GetCurrentName() : std::string());
    SetShowHint(true);
}

void TSimpleInventoryCollectedItem::AssignPicture(Fw::TImageList* AImages, int AIndex) {
    // Without an image list the current picture stays; only a list that has no bitmap for the
    // index blanks it.
    if (AImages == nullptr) return;
    // The bitmap is chosen for the image control's size at this moment; resizing the tile later
    // does not choose again here.
    Fw::TBitmap* picture = AImages->Bitmap({FImage->Width(), FImage->Height()}, AIndex);
    if (picture != nullptr) {
        FImage->SetBitmap(picture);
    } else {
        Fw::TBitmap empty;
        FImage->SetBitmap(&empty);
    }
}

void TSimpleInventoryCollectedItem::RegisterClass() {
    Fw::TClassBuilder<TSimpleInventoryCollectedItem> builder(kUnit);
}

// ---------------------------------------------------------------------------
// Badge

TSimpleInventoryNotify::TSimpleInventoryNotify(Fw::TComponent* AOwner) : TInventoryItemNotifyControl(AOwner) {
    SetSize(16.0f, 16.0f);
    // The badge lies over its control, so it and its children let mouse hits pass through.
    SetHitTest(false);
    FCircle = Fw::Create<Fw::TCircle>(this);
    FCircle->SetSubComponent(true);
    FCircle->SetParent(this);
    FCircle->SetAlign(Fw::TAlignLayout::Client);
    FCircle->SetFillColor(InventoryBadgeColor);
    FCircle->SetStrokeThickness(0.0f);
    FCircle->SetHitTest(false);
    // The label is owned by the circle and fills it, which keeps the text centred on the disc.
    FText = Fw::Create<Fw::TLabel>(FCircle);
    FText->SetSubComponent(true);
    FText->SetParent(FCircle);
    FText->SetAlign(Fw::TAlignLayout::Client);
    FText->SetTextAlign(Fw::TTextAlign::Center);
    FText->SetVertTextAlign(Fw::TTextAlign::Center);
    FText->SetFontSize(10.0f);
    FText->SetFontColor(0xFFFFFFFFu);
    FText->SetHitTest(false);
    FText->SetText("0");
}

void TSimpleInventoryNotify::InitNotify(TCustomInventoryControl* AControl) {
    TInventoryItemNotifyControl::InitNotify(AControl);
    // On an 88 wide tile the 16 wide badge starts at x = 72; on a control narrower than the badge
    // it starts at 0 instead of a negative offset. The position follows from the widths at this
    // call.
    if (AControl != nullptr) Position()->SetPoint({std::max(0.0f, AControl->Width() - Width()), 0.0f});
}

void TSimpleInventoryNotify::DoUpdateInstance() {
    TInventoryItemNotifyControl::DoUpdateInstance();
    std::string text;
    switch (_Type) {
        case TInventoryItemNotifyControlType::Quantity:
            // "0" remains when the instance is null or neither of the two types, since both casts
            // then give null.
            text = "0";
            if (auto* item = dynamic_cast<TTavolinInventoryCollectable*>(FInstance))
                text = Fw::IntToStr(item->Quantity());
            else if (auto* group = dynamic_cast<TTavolinInventoryGroup*>(FInstance))
                text = Fw::IntToStr(group->CountCollectables());
            break;
        case TInventoryItemNotifyControlType::Help: text = "?"; break;
        case TInventoryItemNotifyControlType::Warning: text = "!"; break;
    }
    FText->SetText(text);
}

void TSimpleInventoryNotify::RegisterClass() { Fw::TClassBuilder<TSimpleInventoryNotify> builder(kUnit); }

namespace UIInventorySimple {

void Initialize() {
    TSimpleInventoryGroup::RegisterClass();
    TSimpleInventoryCollectedItem::RegisterClass();
    TSimpleInventoryNotify::RegisterClass();
    // The defaults are set once the classes are registered; Finalize undoes the steps in reverse.
    TInventoryFrame::SetDefaultClasses(TSimpleInventoryGroup::ClassInfo(), TSimpleInventoryCollectedItem::ClassInfo(),
                                       TSimpleInventoryNotify::ClassInfo());
}

void Finalize() {
    // The frame lets go of the class references first, so no default names a class that is already
    // unregistered.
    TInventoryFrame::SetDefaultClasses(nullptr, nullptr, nullptr);
    Fw::UnregisterClass(TSimpleInventoryNotify::ClassInfo());
    Fw::UnregisterClass(TSimpleInventoryCollectedItem::ClassInfo());
    Fw::UnregisterClass(TSimpleInventoryGroup::ClassInfo());
}

}  // namespace UIInventorySimple

}  // namespace Tavolin
