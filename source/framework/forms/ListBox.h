#pragma once
// Item lists: TListBox and TComboBox (a drop-down list).

#include <string>
#include <vector>

#include "framework/core/ComponentRef.h"
#include "framework/forms/Controls.h"
#include "framework/forms/ScrollBar.h"

namespace Fw {

// A list of text items. ItemIndex is the current item (-1 for none); with
// MultiSelect several items can be selected: a click selects the item alone,
// Ctrl+click toggles it, Shift+click selects the run from the last plain
// click to it; Up/Down/Home/End/Page keys move the current item (with Shift
// extending the run), Ctrl+A selects all and Ctrl+Space toggles the current
// item. Without MultiSelect the selected item is the current one. A vertical
// scroll bar shows when the items do not fit; the wheel scrolls. OnChange
// fires when the current item or the selection changes.
class TListBox : public TControl {
    FW_CLASS(TListBox, TControl)
public:
    explicit TListBox(TComponent* AOwner);

    const std::vector<std::string>& Items() const { return FItems; }
    // Replaces the items; the selection is kept when still in range.
    void SetItems(const std::vector<std::string>& AValue);
    void AddItem(const std::string& AItem);
    void Clear();
    int Count() const { return static_cast<int>(FItems.size()); }
    int ItemIndex() const { return FItemIndex; }
    // -1 or an index of an item (anything else is ignored); the item
    // becomes the only selected one.
    void SetItemIndex(int AValue);
    bool MultiSelect() const { return FMultiSelect; }
    // Turning it off keeps only the current item selected.
    void SetMultiSelect(bool AValue);
    bool Selected(int AIndex) const;
    // Without MultiSelect, selecting an item makes it the current one and
    // unselecting the current one leaves none.
    void SetSelected(int AIndex, bool AValue);
    int SelectedCount() const;
    // The selected items' indexes in order.
    std::vector<int> SelectedIndexes() const;
    void SelectAll();
    void ClearSelection();
    // The items as lines (LF between them).
    std::string ItemsText() const;
    void SetItemsText(const std::string& AValue);
    float ItemHeight() const { return FItemHeight; }
    void SetItemHeight(float AValue);
    // The first item shown, kept in range.
    int TopIndex() const { return FTopIndex; }
    void SetTopIndex(int AValue);
    int VisibleCount() const;
    // The item at a local point, or -1.
    int ItemAt(float AY) const;

    // The scroll bar as last laid out (shown while the items do not fit).
    const TScrollBarPart& ScrollBar();

    void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    void MouseMove(TShiftState AShift, float AX, float AY) override;
    void MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    void MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) override;
    void KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) override;

    TNotifyEvent OnChange;

    static void RegisterClass();

protected:
    void Paint() override;

private:
    void ScrollIntoView(int AIndex);
    // Makes AIndex current as a click or key with AShift does.
    void SelectFrom(int AIndex, TShiftState AShift);
    // Repaints and fires OnChange when the current item or the selection
    // differs from the one given.
    void Changed(int AOldIndex, const std::vector<bool>& AOldSelection);
    void LayoutScrollBar();

    std::vector<std::string> FItems;
    std::vector<bool> FSelection;  // one flag per item
    int FItemIndex = -1;
    int FAnchor = -1;  // where a Shift run starts
    bool FMultiSelect = false;
    int FTopIndex = 0;
    float FItemHeight = 19.0f;
    TScrollBarPart FScrollBar{TOrientation::Vertical};
};

// A field showing the selected item; a click (or Alt+Down) drops its list
// down below it on the form, a click on an item there selects it and closes
// the list. Up and Down change the selection directly. OnChange fires when
// the selection changes.
class TComboBox : public TControl {
    FW_CLASS(TComboBox, TControl)
public:
    explicit TComboBox(TComponent* AOwner);
    ~TComboBox() override;
    void BeforeDestruction() override;

    const std::vector<std::string>& Items() const;
    void SetItems(const std::vector<std::string>& AValue);
    void AddItem(const std::string& AItem);
    void Clear();
    int Count() const;
    int ItemIndex() const;
    void SetItemIndex(int AValue);
    std::string ItemsText() const;
    void SetItemsText(const std::string& AValue);
    // The selected item's text ("" with none).
    std::string Text() const;
    // The most items the drop-down list shows at once.
    int DropDownCount() const { return FDropDownCount; }
    void SetDropDownCount(int AValue);

    bool DroppedDown() const { return FDropped; }
    void DropDown();
    void CloseDropDown();
    // The list shown when dropped down (on the form, owned by the combo).
    TListBox* ListBox() const { return FList.Get(); }

    void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    void KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) override;
    void DoExit() override;

    TNotifyEvent OnChange;

    static void RegisterClass();

protected:
    void Paint() override;

private:
    void ListChanged(TObject* ASender);
    void ListClicked(TObject* ASender);
    // The form the list was dropped on freed it.
    void ListWent(TComponent* AList);

    // Made and freed by the combo box, but freed with the form it was
    // dropped on too.
    TComponentRef<TListBox, "ListBox", &TComboBox::ListWent> FList{this};
    int FDropDownCount = 8;
    bool FDropped = false;
};

}  // namespace Fw
