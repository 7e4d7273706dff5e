#include "framework/forms/Edit.h"

#include <algorithm>
#include <cmath>

#include "framework/core/ClassBuilder.h"
#include "framework/forms/ControlPaint.h"

namespace Fw {

namespace {

constexpr float kTextInset = 3.0f;

bool IsContinuation(char AByte) { return (static_cast<unsigned char>(AByte) & 0xC0) == 0x80; }

int CountChars(const std::string& AText) {
    int n = 0;
    for (char c : AText)
        if (!IsContinuation(c)) ++n;
    return n;
}

void AppendCodePoint(std::string& AText, char32_t ACode) {
    if (ACode < 0x80) {
        AText += static_cast<char>(ACode);
    } else if (ACode < 0x800) {
        AText += static_cast<char>(0xC0 | (ACode >> 6));
        AText += static_cast<char>(0x80 | (ACode & 0x3F));
    } else if (ACode < 0x10000) {
        AText += static_cast<char>(0xE0 | (ACode >> 12));
        AText += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AText += static_cast<char>(0x80 | (ACode & 0x3F));
    } else {
        AText += static_cast<char>(0xF0 | (ACode >> 18));
        AText += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
        AText += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AText += static_cast<char>(0x80 | (ACode & 0x3F));
    }
}

// The first ACount characters of AText.
std::string FirstChars(const std::string& AText, int ACount) {
    std::size_t i = 0;
    int n = 0;
    while (i < AText.size()) {
        if (!IsContinuation(AText[i])) {
            if (n == ACount) break;
            ++n;
        }
        ++i;
    }
    return AText.substr(0, i);
}

}  // namespace

bool AppendUtf16Unit(std::string& AText, char16_t AUnit, char16_t& AHigh) {
    if (AUnit >= 0xD800 && AUnit <= 0xDBFF) {
        AHigh = AUnit;
        return false;
    }
    if (AUnit >= 0xDC00 && AUnit <= 0xDFFF) {
        if (AHigh == 0) return false;  // a lone low half is dropped
        const char32_t code = 0x10000 + ((static_cast<char32_t>(AHigh) - 0xD800) << 10) + (AUnit - 0xDC00);
        AHigh = 0;
        AppendCodePoint(AText, code);
        return true;
    }
    AHigh = 0;
    AppendCodePoint(AText, AUnit);
    return true;
}

// ---------------------------------------------------------------------------
// TEdit

TEdit::TEdit(TComponent* AOwner) : TControl(AOwner) {
    SetSize(100.0f, 22.0f);
    SetCanFocus(true);
}

std::size_t TEdit::ByteOf(int AIndex) const {
    std::size_t i = 0;
    int n = 0;
    while (i < FText.size()) {
        if (!IsContinuation(FText[i])) {
            if (n == AIndex) return i;
            ++n;
        }
        ++i;
    }
    return FText.size();
}

int TEdit::Length() const { return CountChars(FText); }

void TEdit::SetText(const std::string& AValue) {
    std::string text = FMaxLength > 0 ? FirstChars(AValue, FMaxLength) : AValue;
    if (text == FText) return;
    FText = std::move(text);
    FCaret = FAnchor = Length();
    Repaint();
    if (!IsLoading()) OnChange(this);
}

void TEdit::SetMaxLength(int AValue) { FMaxLength = std::max(AValue, 0); }

void TEdit::SetFontSize(float AValue) {
    if (!(AValue > 0.0f) || AValue > 1024.0f) return;
    FFontSize = AValue;
    Repaint();
}

void TEdit::SetFontColor(TAlphaColor AValue) {
    FFontColor = AValue;
    Repaint();
}

void TEdit::SetCaretPosition(int AValue) { MoveCaret(AValue, false); }

int TEdit::SelStart() const { return std::min(FCaret, FAnchor); }
int TEdit::SelLength() const { return std::abs(FCaret - FAnchor); }

void TEdit::SetSelection(int AStart, int ALength) {
    const int length = Length();
    const int start = std::clamp(AStart, 0, length);
    FAnchor = start;
    FCaret = std::clamp(start + std::max(ALength, 0), 0, length);
    Repaint();
}

void TEdit::SelectAll() { SetSelection(0, Length()); }

std::string TEdit::SelText() const {
    const std::size_t a = ByteOf(SelStart()), b = ByteOf(SelStart() + SelLength());
    return FText.substr(a, b - a);
}

void TEdit::MoveCaret(int APosition, bool AExtend) {
    FCaret = std::clamp(APosition, 0, Length());
    if (!AExtend) FAnchor = FCaret;
    Repaint();
}

void TEdit::DeleteRange(int AFrom, int ATo) {
    const std::size_t a = ByteOf(AFrom), b = ByteOf(ATo);
    FText.erase(a, b - a);
    FCaret = FAnchor = AFrom;
}

void TEdit::InsertText(const std::string& AText) {
    const int selStart = SelStart(), selEnd = SelStart() + SelLength();
    std::string insert = AText;
    if (FMaxLength > 0) {
        const int room = FMaxLength - (Length() - (selEnd - selStart));
        insert = FirstChars(insert, std::max(room, 0));
    }
    if (insert.empty() && selEnd == selStart) return;
    DeleteRange(selStart, selEnd);
    FText.insert(ByteOf(selStart), insert);
    FCaret = FAnchor = selStart + CountChars(insert);
    Repaint();
    OnChange(this);
}

void TEdit::KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) {
    TControl::KeyDown(AKey, AKeyChar, AShift);
    const bool extend = AShift.Contains(TShiftStateItem::ssShift);
    const bool ctrl = AShift.Contains(TShiftStateItem::ssCtrl);
    switch (AKey) {
        case 0: break;
        case vkLeft: MoveCaret(SelLength() > 0 && !extend ? SelStart() : FCaret - 1, extend); AKey = 0; return;
        case vkRight:
            MoveCaret(SelLength() > 0 && !extend ? SelStart() + SelLength() : FCaret + 1, extend);
            AKey = 0;
            return;
        case vkHome: MoveCaret(0, extend); AKey = 0; return;
        case vkEnd: MoveCaret(Length(), extend); AKey = 0; return;
        case vkBack:
        case vkDelete:
            if (!FReadOnly) {
                if (SelLength() > 0)
                    DeleteRange(SelStart(), SelStart() + SelLength());
                else if (AKey == vkBack && FCaret > 0)
                    DeleteRange(FCaret - 1, FCaret);
                else if (AKey == vkDelete && FCaret < Length())
                    DeleteRange(FCaret, FCaret + 1);
                else {
                    AKey = 0;
                    return;
                }
                Repaint();
                OnChange(this);
            }
            AKey = 0;
            return;
        default:
            if (ctrl && AKey == vkA) {
                SelectAll();
                AKey = 0;
            }
            return;
    }
    if (AKeyChar == 0 || ctrl) return;
    const char16_t unit = AKeyChar;
    AKeyChar = 0;
    if (FReadOnly || unit < 0x20 || unit == 0x7F) return;
    std::string text;
    if (AppendUtf16Unit(text, unit, FHighSurrogate)) InsertText(text);
}

int TEdit::PositionAt(float AX) {
    TCanvas* canvas = Canvas();
    const int length = Length();
    if (canvas == nullptr) return length;
    const float x = AX - kTextInset + FScroll;
    float previous = 0.0f;
    for (int i = 1; i <= length; ++i) {
        const float w = ControlPaint::TextWidth(canvas, FirstChars(FText, i), FFontSize);
        if (x < (previous + w) / 2.0f) return i - 1;
        previous = w;
    }
    return length;
}

void TEdit::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    TControl::MouseDown(AButton, AShift, AX, AY);
    if (AButton != TMouseButton::mbLeft) return;
    if (AShift.Contains(TShiftStateItem::ssDouble))
        SelectAll();
    else
        MoveCaret(PositionAt(AX), AShift.Contains(TShiftStateItem::ssShift));
}

void TEdit::MouseMove(TShiftState AShift, float AX, float AY) {
    TControl::MouseMove(AShift, AX, AY);
    if (Pressed()) MoveCaret(PositionAt(AX), true);
}

void TEdit::Paint() {
    TCanvas* canvas = PaintingCanvas();
    const float opacity = AbsoluteOpacity();
    const TRectF r = LocalRect();
    ControlPaint::Fill(canvas, r, ControlPaint::FieldColor, opacity);
    ControlPaint::Frame(canvas, r, IsFocused() ? ControlPaint::FocusColor : ControlPaint::BorderColor, opacity);
    const float inner = std::max(Width() - 2.0f * kTextInset, 0.0f);
    const float caretX = ControlPaint::TextWidth(canvas, FirstChars(FText, FCaret), FFontSize);
    // Keep the caret in view.
    if (caretX - FScroll > inner) FScroll = caretX - inner;
    if (caretX < FScroll) FScroll = caretX;
    const TCanvasSaveState saved = canvas->SaveState();
    canvas->IntersectClipRect({1.0f, 1.0f, Width() - 1.0f, Height() - 1.0f});
    const float x0 = kTextInset - FScroll;
    if (SelLength() > 0 && IsFocused()) {
        const float a = ControlPaint::TextWidth(canvas, FirstChars(FText, SelStart()), FFontSize);
        const float b = ControlPaint::TextWidth(canvas, FirstChars(FText, SelStart() + SelLength()), FFontSize);
        ControlPaint::Fill(canvas, {x0 + a, 3.0f, x0 + b, Height() - 3.0f}, ControlPaint::SelectionColor, opacity);
    }
    ControlPaint::Text(canvas, {x0, 0.0f, x0 + std::max(caretX, 0.0f) + 100000.0f, Height()}, FText,
                       AbsoluteEnabled() ? FFontColor : ControlPaint::DisabledTextColor, FFontSize, opacity);
    if (IsFocused() && !FReadOnly) {
        const float x = std::round(x0 + caretX);
        ControlPaint::Fill(canvas, {x, 3.0f, x + 1.0f, Height() - 3.0f}, ControlPaint::TextColor, opacity);
    }
    canvas->RestoreState(saved);
}

void TEdit::RegisterClass() {
    TClassBuilder<TEdit>("Fw.Edit")
        .Property("Text", &TEdit::Text, &TEdit::SetText)
        .Property("ReadOnly", &TEdit::ReadOnly, &TEdit::SetReadOnly).Default(false)
        .Property("MaxLength", &TEdit::MaxLength, &TEdit::SetMaxLength).Default(0)
        .Property("FontSize", &TEdit::FontSize, &TEdit::SetFontSize).Default(12.0f)
        .Property("FontColor", &TEdit::FontColor, &TEdit::SetFontColor).Default(TAlphaColor{0xFF000000u})
        .Event("OnChange", &TEdit::OnChange);
}

// ---------------------------------------------------------------------------
// TMemo

TMemo::TMemo(TComponent* AOwner) : TControl(AOwner) {
    SetSize(200.0f, 100.0f);
    SetCanFocus(true);
    SetClipChildren(true);
}

void TMemo::SetLines(const std::vector<std::string>& AValue) {
    FLines = AValue;
    SetTopLine(FTopLine);
    Repaint();
    if (!IsLoading()) OnChange(this);
}

void TMemo::AddLine(const std::string& ALine) {
    FLines.push_back(ALine);
    SetTopLine(static_cast<int>(FLines.size()) - VisibleLineCount());
    Repaint();
    OnChange(this);
}

void TMemo::Clear() { SetLines({}); }

std::string TMemo::Text() const {
    std::string text;
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        if (i > 0) text += '\n';
        text += FLines[i];
    }
    return text;
}

void TMemo::SetText(const std::string& AValue) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < AValue.size(); ++i) {
        const char c = AValue[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            if (c == '\r' && i + 1 < AValue.size() && AValue[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    if (!line.empty() || AValue.empty() == false) lines.push_back(line);
    if (AValue.empty()) lines.clear();
    SetLines(lines);
}

void TMemo::SetFontSize(float AValue) {
    if (!(AValue > 0.0f) || AValue > 1024.0f) return;
    FFontSize = AValue;
    Repaint();
}

int TMemo::VisibleLineCount() const {
    return std::max(static_cast<int>((Height() - 4.0f) / LineHeight()), 1);
}

void TMemo::SetTopLine(int AValue) {
    const int maxTop = std::max(static_cast<int>(FLines.size()) - VisibleLineCount(), 0);
    const int top = std::clamp(AValue, 0, maxTop);
    if (top == FTopLine) return;
    FTopLine = top;
    Repaint();
}

void TMemo::KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) {
    TControl::KeyDown(AKey, AKeyChar, AShift);
    switch (AKey) {
        case 0: break;
        case vkUp: SetTopLine(FTopLine - 1); AKey = 0; return;
        case vkDown: SetTopLine(FTopLine + 1); AKey = 0; return;
        case vkPrior: SetTopLine(FTopLine - VisibleLineCount()); AKey = 0; return;
        case vkNext: SetTopLine(FTopLine + VisibleLineCount()); AKey = 0; return;
        case vkReturn:
            if (!FReadOnly) {
                AddLine("");
                AKey = 0;
            }
            return;
        case vkBack:
            if (!FReadOnly) {
                if (FLines.empty()) return;
                std::string& last = FLines.back();
                if (last.empty()) {
                    FLines.pop_back();
                } else {
                    std::size_t i = last.size() - 1;
                    while (i > 0 && IsContinuation(last[i])) --i;
                    last.erase(i);
                }
                Repaint();
                OnChange(this);
                AKey = 0;
            }
            return;
        default: return;
    }
    if (AKeyChar == 0 || FReadOnly || AShift.Contains(TShiftStateItem::ssCtrl)) return;
    const char16_t unit = AKeyChar;
    AKeyChar = 0;
    if (unit < 0x20 || unit == 0x7F) return;
    std::string text;
    if (!AppendUtf16Unit(text, unit, FHighSurrogate)) return;
    if (FLines.empty()) FLines.emplace_back();
    FLines.back() += text;
    Repaint();
    OnChange(this);
}

void TMemo::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) {
    TControl::MouseWheel(AShift, AWheelDelta, AHandled);
    if (AHandled) return;
    const int before = FTopLine;
    SetTopLine(FTopLine - AWheelDelta / 40);
    AHandled = FTopLine != before;
}

void TMemo::Paint() {
    TCanvas* canvas = PaintingCanvas();
    const float opacity = AbsoluteOpacity();
    const TRectF r = LocalRect();
    ControlPaint::Fill(canvas, r, ControlPaint::FieldColor, opacity);
    ControlPaint::Frame(canvas, r, IsFocused() ? ControlPaint::FocusColor : ControlPaint::BorderColor, opacity);
    const int visible = VisibleLineCount();
    const bool scrolls = static_cast<int>(FLines.size()) > visible;
    const float textRight = Width() - (scrolls ? 12.0f : 2.0f);
    const TCanvasSaveState saved = canvas->SaveState();
    canvas->IntersectClipRect({1.0f, 1.0f, Width() - 1.0f, Height() - 1.0f});
    for (int i = 0; i < visible && FTopLine + i < static_cast<int>(FLines.size()); ++i) {
        const float y = 2.0f + static_cast<float>(i) * LineHeight();
        ControlPaint::Text(canvas, {kTextInset, y, textRight, y + LineHeight()},
                           FLines[static_cast<std::size_t>(FTopLine + i)], ControlPaint::TextColor, FFontSize,
                           opacity);
    }
    if (scrolls) {
        // The vertical scroll bar: its track and the thumb for the lines shown.
        const TRectF track{Width() - 11.0f, 1.0f, Width() - 1.0f, Height() - 1.0f};
        ControlPaint::Fill(canvas, track, 0xFFF0F0F0u, opacity);
        const float total = static_cast<float>(FLines.size());
        const float thumbTop = track.Top + track.Height() * static_cast<float>(FTopLine) / total;
        const float thumbHeight = std::max(track.Height() * static_cast<float>(visible) / total, 8.0f);
        ControlPaint::Fill(canvas, {track.Left + 2.0f, thumbTop, track.Right - 2.0f,
                                    std::min(thumbTop + thumbHeight, track.Bottom)},
                           0xFFC1C1C1u, opacity);
    }
    canvas->RestoreState(saved);
}

void TMemo::RegisterClass() {
    TClassBuilder<TMemo>("Fw.Memo")
        .Property("Text", &TMemo::Text, &TMemo::SetText)
        .Property("ReadOnly", &TMemo::ReadOnly, &TMemo::SetReadOnly).Default(false)
        .Property("FontSize", &TMemo::FontSize, &TMemo::SetFontSize).Default(12.0f)
        .Event("OnChange", &TMemo::OnChange);
}

}  // namespace Fw
