/*
 * Implements a single-line and a multi-line text field over UTF-8 strings, with the helpers that
 * turn typed UTF-16 units into UTF-8. Positions count characters, not bytes, and are converted to
 * byte offsets just before a string is cut. In both fields the selection lies between an anchor
 * and the caret: moving with Shift or dragging leaves the anchor, other moves bring it along. Keys
 * and mouse events end in MoveCaret, a delete or InsertText, which update the state, ask for a
 * repaint and, for edits, fire OnChange. The memo also lays out its scroll bars before it hits,
 * scrolls or paints, since they change the room left for text.
 */
#include "framework/forms/Edit.h"

#include <algorithm>
#include <cmath>

#include "framework/core/ClassBuilder.h"
#include "framework/forms/ControlPaint.h"
#include "framework/graphics/Bitmap.h"

namespace Fw {

namespace {

constexpr float kTextInset = 3.0f;

// UTF-8 bytes after the first of a character have the form 10xxxxxx; the mask keeps the top two
// bits.
bool IsContinuation(char AByte) { return (static_cast<unsigned char>(AByte) & 0xC0) == 0x80; }

// Counts lead bytes: the two bytes C3 A9 are one character. Combining marks count on their own.
int CountChars(const std::string& AText) {
    int n = 0;
    for (char c : AText)
        if (!IsContinuation(c)) ++n;
    return n;
}

// Writes one to four bytes by size of the code. For 0x20AC the middle branch gives E2 (0xE0 with
// 2), 82 (0x80 with 2) and AC (0x80 with 0x2C).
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
    // Stops at the lead byte of the character after the last one wanted, so a character is not
    // split. ACount must not be negative: n would not meet it and the whole text would come back.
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

// AHigh holds the first half of a pair between calls, with 0 for none, so the caller must keep it
// from one key to the next. Returns true when a character was added.
bool AppendUtf16Unit(std::string& AText, char16_t AUnit, char16_t& AHigh) {
    if (AUnit >= 0xD800 && AUnit <= 0xDBFF) {
        // A second high half replaces the one waiting, which is then dropped.
        AHigh = AUnit;
        return false;
    }
    if (AUnit >= 0xDC00 && AUnit <= 0xDFFF) {
        if (AHigh == 0) return false;  // a lone low half is dropped
        // Each half carries ten bits. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        const char32_t code = 0x10000 + ((static_cast<char32_t>(AHigh) - 0xD800) << 10) + (AUnit - 0xDC00);
        AHigh = 0;
        AppendCodePoint(AText, code);
        return true;
    }
    // An ordinary unit ends the wait, so an unpaired high half cannot join a later low half.
    AHigh = 0;
    AppendCodePoint(AText, AUnit);
    return true;
}

namespace {

// Takes the character typed with a key from AKeyChar (left alone while Ctrl
// is held) as the UTF-8 text a field inserts, pairing surrogates through
// AHigh: empty for no character, a control character, a read-only field or
// the first half of a pair.
std::string TakeTypedText(char16_t& AKeyChar, bool ACtrl, bool AReadOnly, char16_t& AHigh) {
    std::string text;
    if (AKeyChar == 0 || ACtrl) return text;
    const char16_t unit = AKeyChar;
    // Cleared before the checks below, so a read-only field and control characters use up the key
    // as well.
    AKeyChar = 0;
    if (AReadOnly || unit < 0x20 || unit == 0x7F) return text;
    AppendUtf16Unit(text, unit, AHigh);
    return text;
}

}  // namespace

// "a\r\nb" gives two lines, and "a\n" gives "a" and an empty one. Empty text gives no lines at
// all, which callers must allow for. TMemo::InsertText relies on "\n" giving two empty parts to
// split a line.
std::vector<std::string> SplitText(const std::string& AText) {
    std::vector<std::string> lines;
    if (AText.empty()) return lines;
    std::string line;
    for (std::size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        if (c == '\r' || c == '\n') {
            lines.push_back(line);
            line.clear();
            // Skips the second half of "\r\n", which would otherwise add an empty line.
            if (c == '\r' && i + 1 < AText.size() && AText[i + 1] == '\n') ++i;
        } else {
            line += c;
        }
    }
    lines.push_back(line);
    return lines;
}

// ---------------------------------------------------------------------------
// TEdit

TEdit::TEdit(TComponent* AOwner) : TControl(AOwner) {
    SetSize(100.0f, 22.0f);
    SetCanFocus(true);
}

// Turns a character index into a byte offset. An index at or past the end gives the size, which is
// what erase and insert need there.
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
    // Cut to the limit before comparing, so setting a longer text that shortens to the present one
    // changes nothing and fires no event.
    std::string text = FMaxLength > 0 ? FirstChars(AValue, FMaxLength) : AValue;
    if (text == FText) return;
    FText = std::move(text);
    // The old caret may lie past the new text, so both ends go to its end.
    FCaret = FAnchor = Length();
    Repaint();
    if (!IsLoading()) OnChange(this);
}

// Zero means no limit, and negative values become zero. Text already in the field is not cut here.
void TEdit::SetMaxLength(int AValue) { FMaxLength = std::max(AValue, 0); }

void TEdit::SetFontSize(float AValue) {
    // Written as a negated test so that NaN is refused too.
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

// The caret goes to the end of the range and the anchor to its start, so a following Shift+Right
// extends it. Values outside the text are clamped.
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

// With AExtend the anchor stays and the selection grows or shrinks; without it the selection
// collapses. Callers may pass a position one too far, as the clamp catches it.
void TEdit::MoveCaret(int APosition, bool AExtend) {
    FCaret = std::clamp(APosition, 0, Length());
    if (!AExtend) FAnchor = FCaret;
    Repaint();
}

// Neither repaints nor fires OnChange; callers do that once the edit is complete, so replacing a
// selection reports one change.
void TEdit::DeleteRange(int AFrom, int ATo) {
    const std::size_t a = ByteOf(AFrom), b = ByteOf(ATo);
    FText.erase(a, b - a);
    FCaret = FAnchor = AFrom;
}

// Replaces the selection. It does not look at FReadOnly; KeyDown gets no text from TakeTypedText
// for a read-only field.
void TEdit::InsertText(const std::string& AText) {
    const int selStart = SelStart(), selEnd = SelStart() + SelLength();
    std::string insert = AText;
    if (FMaxLength > 0) {
        // The selected characters are about to go, so they count as free: limit 10, length 9 and 3
        // selected leave room for 4. Room is negative when the limit was lowered below the present
        // length, hence the max below.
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
    // The inherited call may run a handler that frees this field; nothing of it may be touched
    // after that.
    const THold hold(this);
    TControl::KeyDown(AKey, AKeyChar, AShift);
    if (hold.Gone()) return;
    const bool extend = AShift.Contains(TShiftStateItem::ssShift);
    const bool ctrl = AShift.Contains(TShiftStateItem::ssCtrl);
    switch (AKey) {
        // Key 0 carries a typed character and goes on to the insertion below the switch. The other
        // cases return before it.
        case 0: break;
        // Without Shift, a selection collapses to its left edge instead of moving the caret by
        // one.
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
                    // Nothing to remove at this end of the text: the key is used up, but OnChange
                    // is not fired.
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
            // Leaves AKey set for keys the field has no use for, so the caller can see they were
            // not handled.
            return;
    }
    const std::string text = TakeTypedText(AKeyChar, ctrl, FReadOnly, FHighSurrogate);
    if (!text.empty()) InsertText(text);
}

// Compares with the middle of each character. With edges at 0, 10 and 20, x = 4 gives 0 and x = 6
// gives 1. Prefixes are measured whole rather than by adding up single widths. Without a canvas
// nothing can be measured and the end is returned.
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
    const THold hold(this);
    TControl::MouseDown(AButton, AShift, AX, AY);
    if (hold.Gone()) return;
    if (AButton != TMouseButton::mbLeft) return;
    if (AShift.Contains(TShiftStateItem::ssDouble))
        SelectAll();
    else
        MoveCaret(PositionAt(AX), AShift.Contains(TShiftStateItem::ssShift));
}

void TEdit::MouseMove(TShiftState AShift, float AX, float AY) {
    TControl::MouseMove(AShift, AX, AY);
    // The anchor set by the press stays put, so dragging selects from there.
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
    // Scrolls by the least amount needed. At width 100 there is room for 94: a caret at 120 with
    // no scroll gives 26, and moving it back to 10 then gives 10. The scroll is settled here, as
    // measuring needs the canvas.
    if (caretX < FScroll) FScroll = caretX;
    const TCanvasSaveState saved = canvas->SaveState();
    canvas->IntersectClipRect({1.0f, 1.0f, Width() - 1.0f, Height() - 1.0f});
    const float x0 = kTextInset - FScroll;
    // Drawn before the text so that the letters lie on top of it.
    if (SelLength() > 0 && IsFocused()) {
        const float a = ControlPaint::TextWidth(canvas, FirstChars(FText, SelStart()), FFontSize);
        const float b = ControlPaint::TextWidth(canvas, FirstChars(FText, SelStart() + SelLength()), FFontSize);
        ControlPaint::Fill(canvas, {x0 + a, 3.0f, x0 + b, Height() - 3.0f}, ControlPaint::SelectionColor, opacity);
    }
    // The rectangle runs far to the right so that it does not limit long text; the clip set above
    // does the cutting.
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

namespace {

// Byte offset of character AIndex of AText (its size past the end).
std::size_t ByteOfChar(const std::string& AText, int AIndex) {
    std::size_t i = 0;
    int n = 0;
    while (i < AText.size()) {
        if (!IsContinuation(AText[i])) {
            if (n == AIndex) return i;
            ++n;
        }
        ++i;
    }
    return AText.size();
}

// Text widths for the memo, measured with a canvas of its own so that a
// memo off a form measures too.
float MeasureText(std::string_view AText, float ASize) {
    // Made on the first call and then shared by the memos.
    static TBitmap measure(1, 1);
    return ControlPaint::TextWidth(measure.Canvas(), AText, ASize);
}

// TextHeight takes off 4, this margin at the top and the same at the bottom.
constexpr float kMemoTop = 2.0f;
constexpr float kLineBreakWidth = 4.0f;  // the selected end of a line

}  // namespace

TMemo::TMemo(TComponent* AOwner) : TControl(AOwner) {
    SetSize(200.0f, 100.0f);
    SetCanFocus(true);
    SetClipChildren(true);
}

void TMemo::Changed() {
    // A negative width marks the cached value as out of date; WidestLine measures again when next
    // asked.
    FWidest = -1.0f;
    Repaint();
    if (!IsLoading()) OnChange(this);
}

void TMemo::SetLines(const std::vector<std::string>& AValue) {
    FLines = AValue;
    FCaret = FAnchor = {};
    FScrollX = 0.0f;
    // Looks idle, but it clamps the old top line to the new number of lines.
    SetTopLine(FTopLine);
    Changed();
}

void TMemo::AddLine(const std::string& ALine) {
    FLines.push_back(ALine);
    FWidest = -1.0f;
    // Shows the new last line: with 50 lines and 6 visible the top becomes 44. The caret and the
    // selection stay where they are.
    SetTopLine(static_cast<int>(FLines.size()) - VisibleLineCount());
    Repaint();
    OnChange(this);
}

void TMemo::Clear() { SetLines({}); }

// Puts a line break between lines, not after the last. No lines and one empty line both give empty
// text.
std::string TMemo::Text() const {
    std::string text;
    for (std::size_t i = 0; i < FLines.size(); ++i) {
        if (i > 0) text += '\n';
        text += FLines[i];
    }
    return text;
}

void TMemo::SetText(const std::string& AValue) { SetLines(SplitText(AValue)); }

void TMemo::SetFontSize(float AValue) {
    if (!(AValue > 0.0f) || AValue > 1024.0f) return;
    FFontSize = AValue;
    FWidest = -1.0f;
    Repaint();
}

// This and TextWidth depend on which bars are shown, as LayoutScrollBars last found it.
float TMemo::TextHeight() const { return std::max(Height() - 4.0f - (FHorzShown ? ScrollBarSize : 0.0f), 0.0f); }
float TMemo::TextWidth() const {
    return std::max(Width() - 2.0f * kTextInset - (FVertShown ? ScrollBarSize : 0.0f), 0.0f);
}

// Counts whole lines, and at least one, so that paging still moves in a very low memo.
int TMemo::VisibleLineCount() const { return std::max(static_cast<int>(TextHeight() / LineHeight()), 1); }

void TMemo::SetTopLine(int AValue) {
    const int maxTop = std::max(static_cast<int>(FLines.size()) - VisibleLineCount(), 0);
    const int top = std::clamp(AValue, 0, maxTop);
    if (top == FTopLine) return;
    FTopLine = top;
    Repaint();
}

// --- positions

int TMemo::LineLength(int ALine) const {
    return ALine >= 0 && ALine < static_cast<int>(FLines.size())
               ? CountChars(FLines[static_cast<std::size_t>(ALine)])
               : 0;
}

// A memo without lines counts as having one empty line, giving {0, 0}. The line is clamped first
// because the range of Pos depends on it.
TCaretPosition TMemo::Clamped(TCaretPosition APos) const {
    const int lines = std::max(static_cast<int>(FLines.size()), 1);
    APos.Line = std::clamp(APos.Line, 0, lines - 1);
    APos.Pos = std::clamp(APos.Pos, 0, LineLength(APos.Line));
    return APos;
}

// Counts characters as in Text(), with one for each line break. In "ab", "cde" the position {1, 2}
// is 2 + 1 + 2 = 5.
int TMemo::OffsetOf(const TCaretPosition& APos) const {
    int offset = 0;
    for (int i = 0; i < APos.Line && i < static_cast<int>(FLines.size()); ++i) offset += LineLength(i) + 1;
    return offset + APos.Pos;
}

// The reverse of OffsetOf. For "ab", "cde", offset 5 leaves 5 - 3 = 2 in the second line, so {1,
// 2}; offset 2 is still the end of the first line and 3 the start of the second.
TCaretPosition TMemo::PositionOf(int AOffset) const {
    int rest = std::max(AOffset, 0);
    for (int i = 0; i < static_cast<int>(FLines.size()); ++i) {
        const int length = LineLength(i);
        if (rest <= length) return {i, rest};
        rest -= length + 1;
    }
    // Past the end gives the end of the last line. Without lines this passes line -1, which
    // Clamped turns into {0, 0}.
    return Clamped({static_cast<int>(FLines.size()) - 1, LineLength(static_cast<int>(FLines.size()) - 1)});
}

// The anchor may lie before or after the caret, so the two are ordered by offset.
TCaretPosition TMemo::SelFrom() const { return OffsetOf(FAnchor) < OffsetOf(FCaret) ? FAnchor : FCaret; }
TCaretPosition TMemo::SelTo() const { return OffsetOf(FAnchor) < OffsetOf(FCaret) ? FCaret : FAnchor; }

int TMemo::SelStart() const { return OffsetOf(SelFrom()); }
int TMemo::SelLength() const { return OffsetOf(SelTo()) - OffsetOf(SelFrom()); }

void TMemo::SetSelection(int AStart, int ALength) {
    FAnchor = PositionOf(AStart);
    FCaret = PositionOf(std::max(AStart, 0) + std::max(ALength, 0));
    ScrollToCaret();
    Repaint();
}

// An offset far past the end comes back as the end of the text, whose offset is the full length.
void TMemo::SelectAll() { SetSelection(0, OffsetOf(PositionOf(1 << 30))); }

std::string TMemo::SelText() const {
    const TCaretPosition a = SelFrom(), b = SelTo();
    if (a == b || FLines.empty()) return {};
    std::string text;
    for (int i = a.Line; i <= b.Line; ++i) {
        const std::string& line = FLines[static_cast<std::size_t>(i)];
        // Only the first and last lines are cut; those between are taken whole.
        const std::size_t from = i == a.Line ? ByteOfChar(line, a.Pos) : 0;
        const std::size_t to = i == b.Line ? ByteOfChar(line, b.Pos) : line.size();
        text += line.substr(from, to - from);
        if (i < b.Line) text += '\n';
    }
    return text;
}

void TMemo::SetCaretPosition(const TCaretPosition& AValue) { MoveCaret(AValue, false); }

void TMemo::MoveCaret(const TCaretPosition& APos, bool AExtend) {
    FCaret = Clamped(APos);
    if (!AExtend) FAnchor = FCaret;
    ScrollToCaret();
    Repaint();
}

// --- editing

void TMemo::DeleteSelection() {
    const TCaretPosition a = SelFrom(), b = SelTo();
    if (a == b || FLines.empty()) return;
    std::string& first = FLines[static_cast<std::size_t>(a.Line)];
    const std::string& last = FLines[static_cast<std::size_t>(b.Line)];
    // Joins what is left of the first and last lines: in "hello", "mid", "world", deleting from
    // {0, 2} to {2, 3} leaves "held". Within one line both names refer to the same string, which
    // works because the right side is built before it is assigned.
    first = first.substr(0, ByteOfChar(first, a.Pos)) + last.substr(ByteOfChar(last, b.Pos));
    // Removes the lines after the first up to and including the last; within one line the range is
    // empty.
    FLines.erase(FLines.begin() + a.Line + 1, FLines.begin() + b.Line + 1);
    FCaret = FAnchor = a;
}

void TMemo::InsertText(const std::string& AText) {
    if (AText.empty() && SelLength() == 0) return;
    DeleteSelection();
    if (FLines.empty()) FLines.emplace_back();
    // SplitText gives no parts for empty text, but front() below needs one.
    const std::vector<std::string> parts = AText.empty() ? std::vector<std::string>{""} : SplitText(AText);
    std::string& line = FLines[static_cast<std::size_t>(FCaret.Line)];
    const std::size_t at = ByteOfChar(line, FCaret.Pos);
    // Inserting "x\ny" after the a of "ab" keeps "b" as the tail, makes the lines "ax" and "yb",
    // and leaves the caret at {1, 1}, before the tail.
    const std::string tail = line.substr(at);
    line = line.substr(0, at) + parts.front();
    // Taken before the loop: inserting into FLines may move the strings and leave the reference
    // line dangling, so the tail is added through an index.
    TCaretPosition end{FCaret.Line, CountChars(line)};
    for (std::size_t k = 1; k < parts.size(); ++k) {
        FLines.insert(FLines.begin() + end.Line + 1, parts[k]);
        end = {end.Line + 1, CountChars(parts[k])};
    }
    FLines[static_cast<std::size_t>(end.Line)] += tail;
    FCaret = FAnchor = end;
    ScrollToCaret();
    Changed();
}

void TMemo::KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) {
    const THold hold(this);
    TControl::KeyDown(AKey, AKeyChar, AShift);
    if (hold.Gone()) return;
    const bool extend = AShift.Contains(TShiftStateItem::ssShift);
    const bool ctrl = AShift.Contains(TShiftStateItem::ssCtrl);
    const bool selection = SelLength() > 0;
    const int lastLine = std::max(static_cast<int>(FLines.size()) - 1, 0);
    switch (AKey) {
        case 0: break;
        // At the start of a line the caret goes to the end of the one above; at the start of the
        // text nothing moves, but the key is still used up.
        case vkLeft:
            if (selection && !extend)
                MoveCaret(SelFrom(), false);
            else if (FCaret.Pos > 0)
                MoveCaret({FCaret.Line, FCaret.Pos - 1}, extend);
            else if (FCaret.Line > 0)
                MoveCaret({FCaret.Line - 1, LineLength(FCaret.Line - 1)}, extend);
            AKey = 0;
            return;
        case vkRight:
            if (selection && !extend)
                MoveCaret(SelTo(), false);
            else if (FCaret.Pos < LineLength(FCaret.Line))
                MoveCaret({FCaret.Line, FCaret.Pos + 1}, extend);
            else if (FCaret.Line < lastLine)
                MoveCaret({FCaret.Line + 1, 0}, extend);
            AKey = 0;
            return;
        // Up, Down and the page keys may ask for a line out of range or a column past a shorter
        // line; Clamped corrects both. The earlier column is not remembered.
        case vkUp: MoveCaret({FCaret.Line - 1, FCaret.Pos}, extend); AKey = 0; return;
        case vkDown: MoveCaret({FCaret.Line + 1, FCaret.Pos}, extend); AKey = 0; return;
        case vkPrior: MoveCaret({FCaret.Line - VisibleLineCount(), FCaret.Pos}, extend); AKey = 0; return;
        case vkNext: MoveCaret({FCaret.Line + VisibleLineCount(), FCaret.Pos}, extend); AKey = 0; return;
        case vkHome: MoveCaret(ctrl ? TCaretPosition{} : TCaretPosition{FCaret.Line, 0}, extend); AKey = 0; return;
        case vkEnd:
            MoveCaret(ctrl ? TCaretPosition{lastLine, LineLength(lastLine)}
                           : TCaretPosition{FCaret.Line, LineLength(FCaret.Line)},
                      extend);
            AKey = 0;
            return;
        case vkReturn:
            // A read-only memo leaves Enter unhandled, so that the caller can still use it.
            if (!FReadOnly) {
                InsertText("\n");
                AKey = 0;
                AKeyChar = 0;
            }
            return;
        case vkBack:
        case vkDelete:
            if (!FReadOnly) {
                if (!selection) {
                    // Select the one character (or line break) to remove.
                    const int offset = OffsetOf(FCaret);
                    const int end = OffsetOf(PositionOf(1 << 30));
                    if (AKey == vkBack && offset > 0)
                        FAnchor = PositionOf(offset - 1);
                    else if (AKey == vkDelete && offset < end)
                        FAnchor = PositionOf(offset + 1);
                }
                if (SelLength() > 0) {
                    DeleteSelection();
                    ScrollToCaret();
                    Changed();
                }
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
    const std::string text = TakeTypedText(AKeyChar, ctrl, FReadOnly, FHighSurrogate);
    if (!text.empty()) InsertText(text);
}

// --- scrolling and the mouse

float TMemo::WidestLine() {
    if (FWidest < 0.0f) {
        FWidest = 0.0f;
        for (const std::string& line : FLines) FWidest = std::max(FWidest, MeasureText(line, FFontSize));
    }
    return FWidest;
}

float TMemo::TextX(int ALine, int APos) {
    if (ALine < 0 || ALine >= static_cast<int>(FLines.size())) return 0.0f;
    const std::string& line = FLines[static_cast<std::size_t>(ALine)];
    return MeasureText(std::string_view(line).substr(0, ByteOfChar(line, APos)), FFontSize);
}

void TMemo::LayoutScrollBars() {
    // A bar along one edge narrows the other direction, which may then need
    // its bar too.
    const float widest = WidestLine() + 1.0f;
    // Starts without bars so that the result does not depend on the previous layout.
    FVertShown = FHorzShown = false;
    // The second pass sees the bars found by the first. Say the widest line takes 190 of 194,
    // there are too many lines and a bar is 12 wide: the first pass shows just the vertical bar,
    // and the second finds 182 left and adds the horizontal one.
    for (int pass = 0; pass < 2; ++pass) {
        FHorzShown = widest > TextWidth();
        FVertShown = static_cast<int>(FLines.size()) > VisibleLineCount();
    }
    // The room or the text may have shrunk, so both scroll positions are brought back into range
    // before the bars are given them.
    FScrollX = std::clamp(FScrollX, 0.0f, std::max(widest - TextWidth(), 0.0f));
    FTopLine = std::clamp(FTopLine, 0, std::max(static_cast<int>(FLines.size()) - VisibleLineCount(), 0));
    const float right = Width() - 1.0f, bottom = Height() - 1.0f;
    FVertBar.Update(FVertShown ? TRectF{right - ScrollBarSize, 1.0f, right, bottom - (FHorzShown ? ScrollBarSize : 0.0f)}
                               : TRectF{0, 0, 0, 0},
                    static_cast<float>(FLines.size()), static_cast<float>(VisibleLineCount()),
                    static_cast<float>(FTopLine));
    FHorzBar.Update(FHorzShown ? TRectF{1.0f, bottom - ScrollBarSize, right - (FVertShown ? ScrollBarSize : 0.0f), bottom}
                               : TRectF{0, 0, 0, 0},
                    widest, TextWidth(), FScrollX);
}

// Lays out first, so the part returned fits the present text and size.
const TScrollBarPart& TMemo::VertScrollBar() {
    LayoutScrollBars();
    return FVertBar;
}

const TScrollBarPart& TMemo::HorzScrollBar() {
    LayoutScrollBars();
    return FHorzBar;
}

void TMemo::ScrollToCaret() {
    // Needed first, as the visible line count and text width used below depend on the bars.
    LayoutScrollBars();
    if (FCaret.Line < FTopLine)
        SetTopLine(FCaret.Line);
    else if (FCaret.Line >= FTopLine + VisibleLineCount())
        SetTopLine(FCaret.Line - VisibleLineCount() + 1);
    const float x = TextX(FCaret.Line, FCaret.Pos);
    if (x < FScrollX)
        FScrollX = x;
    else if (x + 1.0f > FScrollX + TextWidth())
        FScrollX = x + 1.0f - TextWidth();
}

TCaretPosition TMemo::PositionAt(float AX, float AY) {
    if (FLines.empty()) return {};
    // Floor matters above the text: with a line height of 15, AY = -5 gives -1 where a plain cast
    // gives 0. Dragging above the top edge thus reaches the previous line and scrolls up.
    const int line = std::clamp(FTopLine + static_cast<int>(std::floor((AY - kMemoTop) / LineHeight())), 0,
                                static_cast<int>(FLines.size()) - 1);
    const float x = AX - kTextInset + FScrollX;
    const int length = LineLength(line);
    float previous = 0.0f;
    for (int i = 1; i <= length; ++i) {
        const float w = TextX(line, i);
        if (x < (previous + w) / 2.0f) return {line, i - 1};
        previous = w;
    }
    return {line, length};
}

void TMemo::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    const THold hold(this);
    TControl::MouseDown(AButton, AShift, AX, AY);
    if (hold.Gone()) return;
    if (AButton != TMouseButton::mbLeft) return;
    // The bars must be in place before the press is tested against them; they come before the
    // text, so pressing a bar does not move the caret.
    LayoutScrollBars();
    float value = 0.0f;
    if (FVertBar.MouseDown({AX, AY}, value)) {
        SetTopLine(static_cast<int>(std::lround(value)));
        Repaint();
        return;
    }
    if (FHorzBar.MouseDown({AX, AY}, value)) {
        FScrollX = value;
        Repaint();
        return;
    }
    MoveCaret(PositionAt(AX, AY), AShift.Contains(TShiftStateItem::ssShift));
}

void TMemo::MouseMove(TShiftState AShift, float AX, float AY) {
    TControl::MouseMove(AShift, AX, AY);
    float value = 0.0f;
    // A bar being dragged takes the movement, so the text is not selected at the same time.
    if (FVertBar.MouseMove({AX, AY}, value)) {
        SetTopLine(static_cast<int>(std::lround(value)));
        Repaint();
    } else if (FHorzBar.MouseMove({AX, AY}, value)) {
        FScrollX = value;
        Repaint();
    } else if (Pressed()) {
        MoveCaret(PositionAt(AX, AY), true);
    }
}

void TMemo::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    if (FVertBar.Dragging() || FHorzBar.Dragging()) {
        FVertBar.MouseUp();
        FHorzBar.MouseUp();
        Repaint();
    }
    TControl::MouseUp(AButton, AShift, AX, AY);
}

void TMemo::MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) {
    TControl::MouseWheel(AShift, AWheelDelta, AHandled);
    if (AHandled) return;
    const int before = FTopLine;
    // A delta of 120 moves three lines, upwards when positive; less than 40 moves none.
    SetTopLine(FTopLine - AWheelDelta / 40);
    // Stays unhandled when the top line did not move, as at either end of the text, so the caller
    // can pass the wheel on.
    AHandled = FTopLine != before;
}

void TMemo::Paint() {
    TCanvas* canvas = PaintingCanvas();
    const float opacity = AbsoluteOpacity();
    const TRectF r = LocalRect();
    LayoutScrollBars();
    ControlPaint::Fill(canvas, r, ControlPaint::FieldColor, opacity);
    ControlPaint::Frame(canvas, r, IsFocused() ? ControlPaint::FocusColor : ControlPaint::BorderColor, opacity);
    const float textRight = kTextInset + TextWidth();
    const float textBottom = kMemoTop + TextHeight();
    const TCanvasSaveState saved = canvas->SaveState();
    // Keeps text and selection off the bars, which are painted after the clip is restored.
    canvas->IntersectClipRect({1.0f, 1.0f, std::max(textRight + kTextInset - 1.0f, 1.0f), textBottom});
    const float x0 = kTextInset - FScrollX;
    const TCaretPosition from = SelFrom(), to = SelTo();
    // The selection is kept but not drawn while the memo lacks the focus.
    const bool selection = !(from == to) && IsFocused();
    const int visible = VisibleLineCount();
    for (int i = 0; i < visible && FTopLine + i < static_cast<int>(FLines.size()); ++i) {
        const int line = FTopLine + i;
        const float y = kMemoTop + static_cast<float>(i) * LineHeight();
        if (selection && line >= from.Line && line <= to.Line) {
            const float a = line == from.Line ? TextX(line, from.Pos) : 0.0f;
            // A line whose break is selected is marked a little past its end, so a selected empty
            // line still shows.
            const float b = line == to.Line ? TextX(line, to.Pos) : TextX(line, LineLength(line)) + kLineBreakWidth;
            ControlPaint::Fill(canvas, {x0 + a, y, x0 + b, y + LineHeight()}, ControlPaint::SelectionColor, opacity);
        }
        ControlPaint::Text(canvas, {x0, y, x0 + WidestLine() + 100000.0f, y + LineHeight()},
                           FLines[static_cast<std::size_t>(line)],
                           AbsoluteEnabled() ? ControlPaint::TextColor : ControlPaint::DisabledTextColor, FFontSize,
                           opacity);
    }
    // A caret scrolled out of the visible lines is not drawn.
    if (IsFocused() && !FReadOnly && FCaret.Line >= FTopLine && FCaret.Line < FTopLine + visible) {
        const float x = std::round(x0 + TextX(FCaret.Line, FCaret.Pos));
        const float y = kMemoTop + static_cast<float>(FCaret.Line - FTopLine) * LineHeight();
        ControlPaint::Fill(canvas, {x, y + 1.0f, x + 1.0f, y + LineHeight() - 1.0f}, ControlPaint::TextColor, opacity);
    }
    canvas->RestoreState(saved);
    FVertBar.Paint(canvas, opacity);
    FHorzBar.Paint(canvas, opacity);
}

// The lines are registered through Text: reading joins them with line breaks and SetText splits
// them again.
void TMemo::RegisterClass() {
    TClassBuilder<TMemo>("Fw.Memo")
        .Property("Text", &TMemo::Text, &TMemo::SetText)
        .Property("ReadOnly", &TMemo::ReadOnly, &TMemo::SetReadOnly).Default(false)
        .Property("FontSize", &TMemo::FontSize, &TMemo::SetFontSize).Default(12.0f)
        .Event("OnChange", &TMemo::OnChange);
}

}  // namespace Fw
