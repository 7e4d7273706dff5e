#pragma once
// Item lists: TListBox and TComboBox (a drop-down list).

#include <string>
#include <vector>

#include "framework/forms/Controls.h"

namespace Fw {

// A list of text items, one selected (ItemIndex, -1 for none). A click
// selects the item under it, Up/Down/Home/End move the selection, the wheel
// scrolls; OnChange fires when the selection changes.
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
    // -1 or an index of an item (anything else is ignored).
    void SetItemIndex(int AValue);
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

    void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    void MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) override;
    void KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) override;

    TNotifyEvent OnChange;

    static void RegisterClass();

protected:
    void Paint() override;

private:
    void ScrollIntoView(int AIndex);

    std::vector<std::string> FItems;
    int FItemIndex = -1;
    int FTopIndex = 0;
    float FItemHeight = 19.0f;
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
    TListBox* ListBox() const { return FList; }

    void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    void KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) override;
    void DoExit() override;
    void Notification(TComponent* AComponent, TOperation AOperation) override;

    TNotifyEvent OnChange;

    static void RegisterClass();

protected:
    void Paint() override;

private:
    void ListChanged(TObject* ASender);
    void ListClicked(TObject* ASender);

    TListBox* FList = nullptr;
    int FDropDownCount = 8;
    bool FDropped = false;
};

}  // namespace Fw
