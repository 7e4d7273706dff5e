/*
 * Keeps a list of strings beside an equally long vector of selection flags, draws them as rows of
 * fixed height, and turns mouse and keys into changes of the current item, the flags and the first
 * row shown. The methods that edit the selection copy the old index and flags, make the change and
 * hand the copies to Changed, which repaints and fires OnChange only on a real difference. The
 * combo box stores no items: it forwards to a list box of its own, puts that on the form while
 * dropped down, and passes its OnChange on as the combo box's.
 */
#include "framework/forms/ListBox.h"

#include <algorithm>
#include <cmath>

#include "framework/core/ClassBuilder.h"
#include "framework/forms/ControlPaint.h"
#include "framework/forms/Edit.h"
#include "framework/forms/Forms.h"

namespace Fw {

namespace {

// The lines of AText; a closing line break adds no empty item.
std::vector<std::string> SplitLines(const std::string& AText) {
    std::vector<std::string> lines = SplitText(AText);
    // Only one empty last line goes; empty lines before it stay as items.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

std::string JoinLines(const std::vector<std::string>& ALines) {
    std::string text;
    for (std::size_t i = 0; i < ALines.size(); ++i) {
        if (i > 0) text += '\n';
        text += ALines[i];
    }
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------
// TListBox

TListBox::TListBox(TComponent* AOwner) : TControl(AOwner) {
    SetSize(120.0f, 100.0f);
    SetCanFocus(true);
    SetClipChildren(true);
}

// Flags stay with positions, not texts: if item 2 was selected, whatever text is now at index 2 is
// selected.
void TListBox::SetItems(const std::vector<std::string>& AValue) {
    const int oldIndex = FItemIndex;
    // A count is enough to notice a change here, since the resize below can only cut flags off or
    // add false ones.
    const int oldSelected = SelectedCount();
    FItems = AValue;
    FSelection.resize(FItems.size(), false);
    if (FItemIndex >= Count()) FItemIndex = -1;
    // Must follow the check of FItemIndex, so that the anchor falls back to a valid item or -1.
    if (FAnchor >= Count()) FAnchor = FItemIndex;
    // Clamps the old top again for the new count: with 5 rows visible, going from 20 items to 8
    // turns a top of 15 into 3.
    SetTopIndex(FTopIndex);
    Repaint();
    // Items that went away took their selection with them.
    if ((FItemIndex != oldIndex || SelectedCount() != oldSelected) && !IsLoading()) OnChange(this);
}

// Every item needs its flag, so both vectors grow together. Existing indexes do not move, so there
// is no OnChange.
void TListBox::AddItem(const std::string& AItem) {
    FItems.push_back(AItem);
    FSelection.push_back(false);
    Repaint();
}

void TListBox::Clear() { SetItems({}); }

// Callers must take their copies before changing anything. While loading, the new state is kept
// and repainted but OnChange is held back.
void TListBox::Changed(int AOldIndex, const std::vector<bool>& AOldSelection) {
    if (AOldIndex == FItemIndex && AOldSelection == FSelection) return;
    Repaint();
    if (!IsLoading()) OnChange(this);
}

void TListBox::SetItemIndex(int AValue) {
    if (AValue < -1 || AValue >= Count()) return;
    const int oldIndex = FItemIndex;
    const std::vector<bool> oldSelection = FSelection;
    FItemIndex = AValue;
    // A later Shift run starts from here, also when the item was set by code.
    FAnchor = AValue;
    FSelection.assign(FItems.size(), false);
    if (AValue >= 0) {
        FSelection[static_cast<std::size_t>(AValue)] = true;
        ScrollIntoView(AValue);
    }
    Changed(oldIndex, oldSelection);
}

// Turning it on leaves the flags alone. Turning it off with 0, 2 and 4 selected and 2 current
// leaves just 2, and OnChange fires.
void TListBox::SetMultiSelect(bool AValue) {
    if (FMultiSelect == AValue) return;
    FMultiSelect = AValue;
    if (!AValue) {
        const int oldIndex = FItemIndex;
        const std::vector<bool> oldSelection = FSelection;
        FSelection.assign(FItems.size(), false);
        if (FItemIndex >= 0) FSelection[static_cast<std::size_t>(FItemIndex)] = true;
        Changed(oldIndex, oldSelection);
    }
}

bool TListBox::Selected(int AIndex) const {
    return AIndex >= 0 && AIndex < Count() && FSelection[static_cast<std::size_t>(AIndex)];
}

void TListBox::SetSelected(int AIndex, bool AValue) {
    // The test for an unchanged flag matters without MultiSelect: unselecting an item that is not
    // selected would otherwise reach SetItemIndex(-1) and drop the current one.
    if (AIndex < 0 || AIndex >= Count() || Selected(AIndex) == AValue) return;
    if (!FMultiSelect) {
        SetItemIndex(AValue ? AIndex : -1);
        return;
    }
    // With MultiSelect only the flag changes; the current item and the anchor stay where they are.
    const std::vector<bool> oldSelection = FSelection;
    FSelection[static_cast<std::size_t>(AIndex)] = AValue;
    Changed(FItemIndex, oldSelection);
}

int TListBox::SelectedCount() const { return static_cast<int>(std::count(FSelection.begin(), FSelection.end(), true)); }

std::vector<int> TListBox::SelectedIndexes() const {
    std::vector<int> indexes;
    for (int i = 0; i < Count(); ++i)
        if (FSelection[static_cast<std::size_t>(i)]) indexes.push_back(i);
    return indexes;
}

void TListBox::SelectAll() {
    if (!FMultiSelect) return;
    const std::vector<bool> oldSelection = FSelection;
    FSelection.assign(FItems.size(), true);
    Changed(FItemIndex, oldSelection);
}

// With MultiSelect the current item survives with no flag set, so the keys go on from it; without,
// the current item goes as well.
void TListBox::ClearSelection() {
    if (!FMultiSelect) {
        SetItemIndex(-1);
        return;
    }
    const std::vector<bool> oldSelection = FSelection;
    FSelection.assign(FItems.size(), false);
    Changed(FItemIndex, oldSelection);
}

// An index of -1, as ItemAt gives for a point beside the items, is ignored and leaves the
// selection as it was. Shift wins when Ctrl is held too.
void TListBox::SelectFrom(int AIndex, TShiftState AShift) {
    if (AIndex < 0 || AIndex >= Count()) return;
    if (!FMultiSelect) {
        SetItemIndex(AIndex);
        return;
    }
    const int oldIndex = FItemIndex;
    const std::vector<bool> oldSelection = FSelection;
    if (AShift.Contains(TShiftStateItem::ssShift)) {
        // The run is rebuilt from a fixed anchor each time: with the anchor at 3, Shift on 6
        // selects 3 to 6, and Shift on 1 after that selects 1 to 3. With no anchor yet, the run is
        // the one item, which becomes the anchor.
        const int anchor = FAnchor >= 0 ? FAnchor : AIndex;
        FSelection.assign(FItems.size(), false);
        for (int i = std::min(anchor, AIndex); i <= std::max(anchor, AIndex); ++i)
            FSelection[static_cast<std::size_t>(i)] = true;
        FAnchor = anchor;
    } else if (AShift.Contains(TShiftStateItem::ssCtrl)) {
        FSelection[static_cast<std::size_t>(AIndex)] = !FSelection[static_cast<std::size_t>(AIndex)];
        FAnchor = AIndex;
    } else {
        FSelection.assign(FItems.size(), false);
        FSelection[static_cast<std::size_t>(AIndex)] = true;
        FAnchor = AIndex;
    }
    // The item becomes current even when Ctrl has just unselected it.
    FItemIndex = AIndex;
    ScrollIntoView(AIndex);
    // Comes last, so that an OnChange handler finds the index, flags and scroll position settled.
    Changed(oldIndex, oldSelection);
}

std::string TListBox::ItemsText() const { return JoinLines(FItems); }
void TListBox::SetItemsText(const std::string& AValue) { SetItems(SplitLines(AValue)); }

void TListBox::SetItemHeight(float AValue) {
    // Written as a negated comparison so that NaN is refused too. The height divides in
    // VisibleCount and ItemAt and so must never be zero.
    if (!(AValue >= 1.0f) || AValue > 1024.0f) return;
    FItemHeight = AValue;
    Repaint();
}

// Counts whole rows between the 1-pixel borders: a height of 100 with rows of 19 gives 98 / 19, so
// 5. At least 1, so that the page keys still move in a very low list.
int TListBox::VisibleCount() const { return std::max(static_cast<int>((Height() - 2.0f) / FItemHeight), 1); }

void TListBox::SetTopIndex(int AValue) {
    // The last page stays full: 20 items with 5 visible stop at 15, and a list that fits stays at
    // 0.
    const int top = std::clamp(AValue, 0, std::max(Count() - VisibleCount(), 0));
    if (top == FTopIndex) return;
    FTopIndex = top;
    Repaint();
}

// Scrolls no further than needed: with 5 rows from 0, item 7 makes the top 3, so it shows as the
// last whole row.
void TListBox::ScrollIntoView(int AIndex) {
    if (AIndex < FTopIndex)
        SetTopIndex(AIndex);
    else if (AIndex >= FTopIndex + VisibleCount())
        SetTopIndex(AIndex - VisibleCount() + 1);
}

// The border rows give -1. A partly shown last row still counts: at height 100, a point at 97 is
// (97 - 1) / 19, the sixth row.
int TListBox::ItemAt(float AY) const {
    if (AY < 1.0f || AY >= Height() - 1.0f) return -1;
    const int index = FTopIndex + static_cast<int>(std::floor((AY - 1.0f) / FItemHeight));
    return index >= 0 && index < Count() ? index : -1;
}

// The bar works in items, not pixels, so the positions it reports are row numbers with a fraction.
void TListBox::LayoutScrollBar() {
    FScrollBar.Update({Width() - 1.0f - ScrollBarSize, 1.0f, Width() - 1.0f, Height() - 1.0f},
                      static_cast<float>(Count()), static_cast<float>(VisibleCount()), static_cast<float>(FTopIndex));
}

const TScrollBarPart& TListBox::ScrollBar() {
    LayoutScrollBar();
    return FScrollBar;
}

void TListBox::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    // Handlers run by the inherited call may free this list; once the hold reports it gone, no
    // member may be touched.
    const THold hold(this);
    TControl::MouseDown(AButton, AShift, AX, AY);
    if (hold.Gone()) return;
    if (AButton != TMouseButton::mbLeft) return;
    // The bar is laid out afresh so that the hit test uses the current size, count and top. It is
    // asked first, so a press it takes selects nothing.
    LayoutScrollBar();
    float top = 0.0f;
    if (FScrollBar.MouseDown({AX, AY}, top)) {
        SetTopIndex(static_cast<int>(std::lround(top)));
        return;
    }
    SelectFrom(ItemAt(AY), AShift);
}

void TListBox::MouseMove(TShiftState AShift, float AX, float AY) {
    TControl::MouseMove(AShift, AX, AY);
    float top = 0.0f;
    if (FScrollBar.MouseMove({AX, AY}, top)) {
        SetTopIndex(static_cast<int>(std::lround(top)));
        // Needed besides SetTopIndex, which does not repaint when the rounded row is the same.
        Repaint();
    }
}

void TListBox::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    // The drag ends before the inherited call, so no member is used after its handlers have run.
    if (FScrollBar.Dragging()) {
        FScrollBar.MouseUp();
        Repaint();
    }
    TControl::MouseUp(AButton, AShift, AX, AY);
}

void TListBox::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) {
    TControl::MouseWheel(AShift, AWheelDelta, AHandled);
    if (AHandled) return;
    const int before = FTopIndex;
    // Integer division: a delta of 120 scrolls up three rows.
    SetTopIndex(FTopIndex - AWheelDelta / 40);
    // At either end the top does not move and the wheel is left unhandled, so that the caller can
    // offer it elsewhere.
    AHandled = FTopIndex != before;
}

void TListBox::KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) {
    const THold hold(this);
    TControl::KeyDown(AKey, AKeyChar, AShift);
    if (hold.Gone()) return;
    if (Count() == 0) return;
    const bool ctrl = AShift.Contains(TShiftStateItem::ssCtrl);
    // Ctrl+A can arrive as a key code, as the letter or as control character 1, so each form is
    // tested.
    if (FMultiSelect && ctrl && (AKey == vkA || AKeyChar == u'a' || AKeyChar == u'A' || AKeyChar == 1)) {
        SelectAll();
        AKey = 0;
        AKeyChar = 0;
        return;
    }
    if (FMultiSelect && ctrl && (AKey == vkSpace || AKeyChar == u' ')) {
        if (FItemIndex >= 0) SetSelected(FItemIndex, !Selected(FItemIndex));
        AKey = 0;
        AKeyChar = 0;
        return;
    }
    // Moving keys keep Shift (a run) and drop Ctrl (which would toggle).
    const TShiftState shift = AShift.Contains(TShiftStateItem::ssShift) ? TShiftState{TShiftStateItem::ssShift}
                                                                        : TShiftState{};
    // With no current item this is -1: Up and Down then both go to item 0, and Page Down with 5
    // visible goes to item 4.
    const int current = FItemIndex;
    switch (AKey) {
        case vkUp: SelectFrom(std::max(current - 1, 0), shift); break;
        case vkDown: SelectFrom(std::min(current + 1, Count() - 1), shift); break;
        case vkHome: SelectFrom(0, shift); break;
        case vkEnd: SelectFrom(Count() - 1, shift); break;
        case vkPrior: SelectFrom(std::max(current - VisibleCount(), 0), shift); break;
        case vkNext: SelectFrom(std::min(current + VisibleCount(), Count() - 1), shift); break;
        // Returns before the key is cleared, so keys not used here stay available to the caller.
        default: return;
    }
    AKey = 0;
}

void TListBox::Paint() {
    TCanvas* canvas = PaintingCanvas();
    const float opacity = AbsoluteOpacity();
    LayoutScrollBar();
    ControlPaint::Fill(canvas, LocalRect(), ControlPaint::FieldColor, opacity);
    ControlPaint::Frame(canvas, LocalRect(), IsFocused() ? ControlPaint::FocusColor : ControlPaint::BorderColor,
                        opacity);
    // Rows end where the bar begins, so that neither selection nor text runs under it.
    const float right = Width() - 1.0f - (FScrollBar.Shown() ? ScrollBarSize : 0.0f);
    const TCanvasSaveState saved = canvas->SaveState();
    canvas->IntersectClipRect({1.0f, 1.0f, right, Height() - 1.0f});
    // Goes one row past VisibleCount for the partly visible one: at height 100 the sixth row
    // starts at 96 and the clip cuts it at 99.
    for (int i = FTopIndex; i < Count() && i <= FTopIndex + VisibleCount(); ++i) {
        const float y = 1.0f + static_cast<float>(i - FTopIndex) * FItemHeight;
        const TRectF row{1.0f, y, right, y + FItemHeight};
        if (Selected(i)) ControlPaint::Fill(canvas, row, ControlPaint::SelectionColor, opacity);
        // With several selectable, a dashed frame marks the current item.
        if (FMultiSelect && i == FItemIndex && IsFocused()) {
            const TAlphaColor stroke = canvas->StrokeColor();
            canvas->SetStrokeColor(ControlPaint::MarkColor);
            canvas->DrawDashRect(row, opacity);
            canvas->SetStrokeColor(stroke);
        }
        ControlPaint::Text(canvas, {row.Left + 3.0f, row.Top, row.Right - 2.0f, row.Bottom},
                           FItems[static_cast<std::size_t>(i)], ControlPaint::TextColor, 12.0f, opacity);
    }
    // The clip must be lifted first, since the bar lies to the right of it.
    canvas->RestoreState(saved);
    FScrollBar.Paint(canvas, opacity);
}

// Items has to be set before ItemIndex, because SetItemIndex ignores an index past the last item.
void TListBox::RegisterClass() {
    TClassBuilder<TListBox>("Fw.ListBox")
        .Property("Items", &TListBox::ItemsText, &TListBox::SetItemsText)
        .Property("ItemHeight", &TListBox::ItemHeight, &TListBox::SetItemHeight).Default(19.0f)
        .Property("ItemIndex", &TListBox::ItemIndex, &TListBox::SetItemIndex).Default(-1)
        .Property("MultiSelect", &TListBox::MultiSelect, &TListBox::SetMultiSelect).Default(false)
        .Event("OnChange", &TListBox::OnChange);
}

// ---------------------------------------------------------------------------
// TComboBox

TComboBox::TComboBox(TComponent* AOwner) : TControl(AOwner) {
    SetSize(120.0f, 22.0f);
    SetCanFocus(true);
    // Made without an owner, so BeforeDestruction has to free it.
    FList = Create<TListBox>(nullptr);
    FList->SetVisible(false);
    // If the list took the focus, the combo box would get DoExit, which closes the list.
    FList->SetCanFocus(false);
    FList->OnChange = TNotifyEvent::Bind<&TComboBox::ListChanged>(this);
    FList->OnClick = TNotifyEvent::Bind<&TComboBox::ListClicked>(this);
}

TComboBox::~TComboBox() = default;

void TComboBox::BeforeDestruction() {
    if (FList != nullptr) {
        TListBox* list = FList;
        // Emptied before the free, so that the methods here already see no list while it is being
        // destroyed.
        FList.Reset();
        list->Free();
    }
    TControl::BeforeDestruction();
}

const std::vector<std::string>& TComboBox::Items() const {
    // The result is a reference, so the empty answer needs an object that outlives the call.
    static const std::vector<std::string> none;
    return FList != nullptr ? FList->Items() : none;
}
void TComboBox::SetItems(const std::vector<std::string>& AValue) {
    if (FList == nullptr) return;
    FList->SetItems(AValue);
    // The text at the selected index may differ while the selection does not; ListChanged is not
    // called then.
    Repaint();
}
void TComboBox::AddItem(const std::string& AItem) {
    if (FList != nullptr) FList->AddItem(AItem);
}
void TComboBox::Clear() {
    if (FList != nullptr) FList->Clear();
}
int TComboBox::Count() const { return FList != nullptr ? FList->Count() : 0; }
int TComboBox::ItemIndex() const { return FList != nullptr ? FList->ItemIndex() : -1; }
void TComboBox::SetItemIndex(int AValue) {
    if (FList != nullptr) FList->SetItemIndex(AValue);
}
std::string TComboBox::ItemsText() const { return FList != nullptr ? FList->ItemsText() : std::string(); }
void TComboBox::SetItemsText(const std::string& AValue) {
    if (FList != nullptr) FList->SetItemsText(AValue);
}

std::string TComboBox::Text() const {
    const int i = ItemIndex();
    return i >= 0 ? Items()[static_cast<std::size_t>(i)] : std::string();
}

// Read when the list drops down; a list already open keeps its height.
void TComboBox::SetDropDownCount(int AValue) { FDropDownCount = std::clamp(AValue, 1, 100); }

void TComboBox::ListChanged(TObject*) {
    Repaint();
    // The combo box checks its own loading state; the check in TListBox::Changed covers the
    // list's.
    if (!IsLoading()) OnChange(this);
}

// Closes the list also after a click on the item already selected, for which ListChanged is not
// called.
void TComboBox::ListClicked(TObject*) { CloseDropDown(); }

void TComboBox::DropDown() {
    TForm* form = Form();
    if (FDropped || FList == nullptr || form == nullptr || Count() == 0) return;
    // The list lies on the form, over everything, below the field (above
    // it when there is no room below).
    const TRectF abs = AbsoluteRect();
    // The 2 is for the list's borders, so whole rows fit: 20 items of 19 with a limit of 8 give
    // 154, and VisibleCount is then 8.
    const float height = FList->ItemHeight() * static_cast<float>(std::min(Count(), FDropDownCount)) + 2.0f;
    float top = abs.Bottom;
    // Goes above only when it fits there too: in a form 300 high, a field from 270 to 292 puts a
    // list of 154 at 116. Otherwise it stays below.
    if (top + height > static_cast<float>(form->ClientHeight()) && abs.Top - height >= 0.0f) top = abs.Top - height;
    FList->SetParent(form);
    FList->SetBounds(abs.Left, top, Width(), height);
    FList->SetVisible(true);
    FDropped = true;
    // Has to follow SetBounds, since the clamp depends on the height. Item 18 of 20 with 8 visible
    // gives a top of 12.
    if (ItemIndex() >= 0) FList->SetTopIndex(ItemIndex());
    Repaint();
}

void TComboBox::CloseDropDown() {
    if (!FDropped || FList == nullptr) return;
    // Cleared first, so that a nested call made while the list is hidden and detached returns at
    // once.
    FDropped = false;
    FList->SetVisible(false);
    // Off the form, the list no longer goes when the form is freed.
    FList->SetParent(nullptr);
    Repaint();
}

void TComboBox::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    const THold hold(this);
    TControl::MouseDown(AButton, AShift, AX, AY);
    if (hold.Gone()) return;
    if (AButton != TMouseButton::mbLeft) return;
    if (FDropped)
        CloseDropDown();
    else
        DropDown();
}

void TComboBox::KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) {
    const THold hold(this);
    TControl::KeyDown(AKey, AKeyChar, AShift);
    if (hold.Gone()) return;
    // Tested before the plain Down below, which would move the selection instead.
    if (AKey == vkDown && AShift.Contains(TShiftStateItem::ssAlt)) {
        DropDown();
        AKey = 0;
    } else if (AKey == vkEscape && FDropped) {
        // Escape closes just as Return does: a selection moved while the list was open stays.
        CloseDropDown();
        AKey = 0;
    } else if (AKey == vkReturn && FDropped) {
        CloseDropDown();
        AKey = 0;
    } else if (FList != nullptr && (AKey == vkUp || AKey == vkDown || AKey == vkHome || AKey == vkEnd)) {
        // The list never has the focus, so the key is passed on by hand. It clears AKey when used,
        // and the change comes back through ListChanged, open or closed.
        FList->KeyDown(AKey, AKeyChar, AShift);
    }
}

void TComboBox::DoExit() {
    CloseDropDown();
    TControl::DoExit();
}

// Only the flag is reset: the list is already going, so it must not be hidden or detached as
// CloseDropDown does.
void TComboBox::ListWent(TComponent*) { FDropped = false; }

void TComboBox::Paint() {
    TCanvas* canvas = PaintingCanvas();
    const float opacity = AbsoluteOpacity();
    const TRectF r = LocalRect();
    ControlPaint::Fill(canvas, r, ControlPaint::FaceColor, opacity);
    ControlPaint::Frame(canvas, r, IsFocused() ? ControlPaint::FocusColor : ControlPaint::BorderColor, opacity);
    ControlPaint::Text(canvas, {4.0f, 0.0f, Width() - 18.0f, Height()}, Text(), ControlPaint::TextColor, 12.0f,
                       opacity);
    // The arrow: a small downward triangle of rows.
    const float cx = std::round(Width() - 10.0f), cy = std::round(Height() / 2.0f) - 2.0f;
    // The rows narrow by a pixel on each side, 7, 5, 3 and 1 wide. In a field of 120 by 22 they
    // are centred on the pixel at 110 and run from 9 to 13.
    for (int i = 0; i < 4; ++i) {
        const float y = cy + static_cast<float>(i);
        ControlPaint::Fill(canvas, {cx - 3.0f + static_cast<float>(i), y, cx + 4.0f - static_cast<float>(i), y + 1.0f},
                           ControlPaint::MarkColor, opacity);
    }
}

void TComboBox::RegisterClass() {
    TClassBuilder<TComboBox>("Fw.ListBox")
        .Property("Items", &TComboBox::ItemsText, &TComboBox::SetItemsText)
        .Property("DropDownCount", &TComboBox::DropDownCount, &TComboBox::SetDropDownCount).Default(8)
        .Property("ItemIndex", &TComboBox::ItemIndex, &TComboBox::SetItemIndex).Default(-1)
        .Event("OnChange", &TComboBox::OnChange);
}

}  // namespace Fw
