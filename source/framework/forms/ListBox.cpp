#include "framework/forms/ListBox.h"

#include <algorithm>
#include <cmath>

#include "framework/core/ClassBuilder.h"
#include "framework/forms/ControlPaint.h"
#include "framework/forms/Edit.h"
#include "framework/forms/Forms.h"

namespace Fw {

namespace {

std::vector<std::string> SplitLines(const std::string& AText) {
    std::vector<std::string> lines;
    if (AText.empty()) return lines;
    std::string line;
    for (std::size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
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

void TListBox::SetItems(const std::vector<std::string>& AValue) {
    FItems = AValue;
    SetTopIndex(FTopIndex);
    if (FItemIndex >= Count()) SetItemIndex(-1);
    Repaint();
}

void TListBox::AddItem(const std::string& AItem) {
    FItems.push_back(AItem);
    Repaint();
}

void TListBox::Clear() { SetItems({}); }

void TListBox::SetItemIndex(int AValue) {
    if (AValue < -1 || AValue >= Count() || AValue == FItemIndex) return;
    FItemIndex = AValue;
    if (AValue >= 0) ScrollIntoView(AValue);
    Repaint();
    if (!IsLoading()) OnChange(this);
}

std::string TListBox::ItemsText() const { return JoinLines(FItems); }
void TListBox::SetItemsText(const std::string& AValue) { SetItems(SplitLines(AValue)); }

void TListBox::SetItemHeight(float AValue) {
    if (!(AValue >= 1.0f) || AValue > 1024.0f) return;
    FItemHeight = AValue;
    Repaint();
}

int TListBox::VisibleCount() const { return std::max(static_cast<int>((Height() - 2.0f) / FItemHeight), 1); }

void TListBox::SetTopIndex(int AValue) {
    const int top = std::clamp(AValue, 0, std::max(Count() - VisibleCount(), 0));
    if (top == FTopIndex) return;
    FTopIndex = top;
    Repaint();
}

void TListBox::ScrollIntoView(int AIndex) {
    if (AIndex < FTopIndex)
        SetTopIndex(AIndex);
    else if (AIndex >= FTopIndex + VisibleCount())
        SetTopIndex(AIndex - VisibleCount() + 1);
}

int TListBox::ItemAt(float AY) const {
    if (AY < 1.0f || AY >= Height() - 1.0f) return -1;
    const int index = FTopIndex + static_cast<int>(std::floor((AY - 1.0f) / FItemHeight));
    return index >= 0 && index < Count() ? index : -1;
}

void TListBox::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    TControl::MouseDown(AButton, AShift, AX, AY);
    if (AButton != TMouseButton::mbLeft) return;
    const int index = ItemAt(AY);
    if (index >= 0) SetItemIndex(index);
}

void TListBox::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) {
    TControl::MouseWheel(AShift, AWheelDelta, AHandled);
    if (AHandled) return;
    const int before = FTopIndex;
    SetTopIndex(FTopIndex - AWheelDelta / 40);
    AHandled = FTopIndex != before;
}

void TListBox::KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) {
    TControl::KeyDown(AKey, AKeyChar, AShift);
    if (Count() == 0) return;
    switch (AKey) {
        case vkUp: SetItemIndex(std::max(FItemIndex - 1, 0)); break;
        case vkDown: SetItemIndex(std::min(FItemIndex + 1, Count() - 1)); break;
        case vkHome: SetItemIndex(0); break;
        case vkEnd: SetItemIndex(Count() - 1); break;
        case vkPrior: SetItemIndex(std::max(FItemIndex - VisibleCount(), 0)); break;
        case vkNext: SetItemIndex(std::min(FItemIndex + VisibleCount(), Count() - 1)); break;
        default: return;
    }
    AKey = 0;
}

void TListBox::Paint() {
    TCanvas* canvas = PaintingCanvas();
    const float opacity = AbsoluteOpacity();
    ControlPaint::Fill(canvas, LocalRect(), ControlPaint::FieldColor, opacity);
    ControlPaint::Frame(canvas, LocalRect(), IsFocused() ? ControlPaint::FocusColor : ControlPaint::BorderColor,
                        opacity);
    const TCanvasSaveState saved = canvas->SaveState();
    canvas->IntersectClipRect({1.0f, 1.0f, Width() - 1.0f, Height() - 1.0f});
    for (int i = FTopIndex; i < Count() && i <= FTopIndex + VisibleCount(); ++i) {
        const float y = 1.0f + static_cast<float>(i - FTopIndex) * FItemHeight;
        const TRectF row{1.0f, y, Width() - 1.0f, y + FItemHeight};
        if (i == FItemIndex) ControlPaint::Fill(canvas, row, ControlPaint::SelectionColor, opacity);
        ControlPaint::Text(canvas, {row.Left + 3.0f, row.Top, row.Right - 2.0f, row.Bottom},
                           FItems[static_cast<std::size_t>(i)], ControlPaint::TextColor, 12.0f, opacity);
    }
    canvas->RestoreState(saved);
}

void TListBox::RegisterClass() {
    TClassBuilder<TListBox>("Fw.ListBox")
        .Property("Items", &TListBox::ItemsText, &TListBox::SetItemsText)
        .Property("ItemHeight", &TListBox::ItemHeight, &TListBox::SetItemHeight).Default(19.0f)
        .Property("ItemIndex", &TListBox::ItemIndex, &TListBox::SetItemIndex).Default(-1)
        .Event("OnChange", &TListBox::OnChange);
}

// ---------------------------------------------------------------------------
// TComboBox

TComboBox::TComboBox(TComponent* AOwner) : TControl(AOwner) {
    SetSize(120.0f, 22.0f);
    SetCanFocus(true);
    FList = Create<TListBox>(nullptr);
    FList->FreeNotification(this);
    FList->SetVisible(false);
    FList->SetCanFocus(false);
    FList->OnChange = TNotifyEvent::Bind<&TComboBox::ListChanged>(this);
    FList->OnClick = TNotifyEvent::Bind<&TComboBox::ListClicked>(this);
}

TComboBox::~TComboBox() = default;

void TComboBox::BeforeDestruction() {
    if (FList != nullptr) {
        TListBox* list = FList;
        FList = nullptr;
        list->Free();
    }
    TControl::BeforeDestruction();
}

const std::vector<std::string>& TComboBox::Items() const {
    static const std::vector<std::string> none;
    return FList != nullptr ? FList->Items() : none;
}
void TComboBox::SetItems(const std::vector<std::string>& AValue) {
    if (FList == nullptr) return;
    FList->SetItems(AValue);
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

void TComboBox::SetDropDownCount(int AValue) { FDropDownCount = std::clamp(AValue, 1, 100); }

void TComboBox::ListChanged(TObject*) {
    Repaint();
    if (!IsLoading()) OnChange(this);
}

void TComboBox::ListClicked(TObject*) { CloseDropDown(); }

void TComboBox::DropDown() {
    TForm* form = Form();
    if (FDropped || FList == nullptr || form == nullptr || Count() == 0) return;
    // The list lies on the form, over everything, below the field (above
    // it when there is no room below).
    const TRectF abs = AbsoluteRect();
    const float height = FList->ItemHeight() * static_cast<float>(std::min(Count(), FDropDownCount)) + 2.0f;
    float top = abs.Bottom;
    if (top + height > static_cast<float>(form->ClientHeight()) && abs.Top - height >= 0.0f) top = abs.Top - height;
    FList->SetParent(form);
    FList->SetBounds(abs.Left, top, Width(), height);
    FList->SetVisible(true);
    FDropped = true;
    if (ItemIndex() >= 0) FList->SetTopIndex(ItemIndex());
    Repaint();
}

void TComboBox::CloseDropDown() {
    if (!FDropped || FList == nullptr) return;
    FDropped = false;
    FList->SetVisible(false);
    FList->SetParent(nullptr);
    Repaint();
}

void TComboBox::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    TControl::MouseDown(AButton, AShift, AX, AY);
    if (AButton != TMouseButton::mbLeft) return;
    if (FDropped)
        CloseDropDown();
    else
        DropDown();
}

void TComboBox::KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) {
    TControl::KeyDown(AKey, AKeyChar, AShift);
    if (AKey == vkDown && AShift.Contains(TShiftStateItem::ssAlt)) {
        DropDown();
        AKey = 0;
    } else if (AKey == vkEscape && FDropped) {
        CloseDropDown();
        AKey = 0;
    } else if (AKey == vkReturn && FDropped) {
        CloseDropDown();
        AKey = 0;
    } else if (FList != nullptr && (AKey == vkUp || AKey == vkDown || AKey == vkHome || AKey == vkEnd)) {
        FList->KeyDown(AKey, AKeyChar, AShift);
    }
}

void TComboBox::DoExit() {
    CloseDropDown();
    TControl::DoExit();
}

void TComboBox::Notification(TComponent* AComponent, TOperation AOperation) {
    TControl::Notification(AComponent, AOperation);
    // The form the list was dropped on freed it.
    if (AOperation == TOperation::opRemove && AComponent == FList) {
        FList = nullptr;
        FDropped = false;
    }
}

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
