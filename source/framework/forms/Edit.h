#pragma once
// Text fields: TEdit (one line) and TMemo (several lines).

#include <cstdint>
#include <string>
#include <vector>

#include "framework/forms/Controls.h"
#include "framework/forms/ScrollBar.h"

namespace Fw {

// Virtual key codes the text controls answer.
inline constexpr std::uint16_t vkBack = 8;
inline constexpr std::uint16_t vkTab = 9;
inline constexpr std::uint16_t vkReturn = 13;
inline constexpr std::uint16_t vkEscape = 27;
inline constexpr std::uint16_t vkSpace = 32;
inline constexpr std::uint16_t vkPrior = 33;
inline constexpr std::uint16_t vkNext = 34;
inline constexpr std::uint16_t vkEnd = 35;
inline constexpr std::uint16_t vkHome = 36;
inline constexpr std::uint16_t vkLeft = 37;
inline constexpr std::uint16_t vkUp = 38;
inline constexpr std::uint16_t vkRight = 39;
inline constexpr std::uint16_t vkDown = 40;
inline constexpr std::uint16_t vkDelete = 46;
inline constexpr std::uint16_t vkA = 'A';

// One line of editable text (UTF-8). Positions count characters (code
// points). Typing replaces the selection; Back space and Delete remove it or
// one character; Left, Right, Home and End move the caret (with Shift they
// extend the selection); Ctrl+A selects all. A read-only edit takes no
// changes; MaxLength (characters, 0: no limit) cuts what is typed.
class TEdit : public TControl {
    FW_CLASS(TEdit, TControl)
public:
    explicit TEdit(TComponent* AOwner);

    const std::string& Text() const { return FText; }
    // Sets the text (cut to MaxLength), puts the caret at its end and fires
    // OnChange when it changed.
    void SetText(const std::string& AValue);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    int MaxLength() const { return FMaxLength; }
    void SetMaxLength(int AValue);
    float FontSize() const { return FFontSize; }
    void SetFontSize(float AValue);
    TAlphaColor FontColor() const { return FFontColor; }
    void SetFontColor(TAlphaColor AValue);

    int CaretPosition() const { return FCaret; }
    void SetCaretPosition(int AValue);
    int SelStart() const;
    int SelLength() const;
    // Selects ALength characters from AStart (the caret at the end).
    void SetSelection(int AStart, int ALength);
    void SelectAll();
    std::string SelText() const;
    // Replaces the selection with AText (as typing does, read-only aside).
    void InsertText(const std::string& AText);
    // The number of characters.
    int Length() const;

    void KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) override;
    void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    void MouseMove(TShiftState AShift, float AX, float AY) override;

    // The text changed through typing or SetText.
    TNotifyEvent OnChange;

    static void RegisterClass();

protected:
    void Paint() override;

private:
    // Byte offset of character AIndex.
    std::size_t ByteOf(int AIndex) const;
    // The character nearest to local X.
    int PositionAt(float AX);
    void DeleteRange(int AFrom, int ATo);
    void MoveCaret(int APosition, bool AExtend);

    std::string FText;
    bool FReadOnly = false;
    int FMaxLength = 0;
    float FFontSize = 12.0f;
    TAlphaColor FFontColor = 0xFF000000u;
    int FCaret = 0;
    int FAnchor = 0;
    char16_t FHighSurrogate = 0;
    float FScroll = 0.0f;
};

// A place in a memo's text: line and character (code point) in the line.
struct TCaretPosition {
    int Line = 0;
    int Pos = 0;
    friend bool operator==(const TCaretPosition&, const TCaretPosition&) = default;
};

// Several lines of text with a caret and a selection. Typing replaces the
// selection at the caret; Enter breaks the line; Back space and Delete
// remove the selection or one character (joining lines at their ends);
// Left, Right, Up, Down, Home, End (with Ctrl: of the whole text), Page Up
// and Page Down move the caret, with Shift extending the selection; Ctrl+A
// selects all; a click puts the caret, Shift+click and dragging select. A
// read-only memo takes no changes but selects. Scroll bars show when the
// lines do not fit (vertical) or are wider than the memo (horizontal); the
// caret is kept in view; the wheel scrolls.
class TMemo : public TControl {
    FW_CLASS(TMemo, TControl)
public:
    explicit TMemo(TComponent* AOwner);

    const std::vector<std::string>& Lines() const { return FLines; }
    // Replaces the lines; the caret goes to the start.
    void SetLines(const std::vector<std::string>& AValue);
    // Appends a line and scrolls to it.
    void AddLine(const std::string& ALine);
    void Clear();
    // The lines joined by LF.
    std::string Text() const;
    void SetText(const std::string& AValue);
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    float FontSize() const { return FFontSize; }
    void SetFontSize(float AValue);
    // The first line shown.
    int TopLine() const { return FTopLine; }
    void SetTopLine(int AValue);
    // The lines that fit.
    int VisibleLineCount() const;
    float LineHeight() const { return FFontSize * 1.25f; }

    TCaretPosition CaretPosition() const { return FCaret; }
    // Moves the caret (kept within the text) and drops the selection.
    void SetCaretPosition(const TCaretPosition& AValue);
    // The selection in characters of Text() (a line break counts one).
    int SelStart() const;
    int SelLength() const;
    void SetSelection(int AStart, int ALength);
    void SelectAll();
    std::string SelText() const;
    // Replaces the selection with AText (which may hold line breaks), as
    // typing does, read-only aside.
    void InsertText(const std::string& AText);

    // The scroll bars as laid out for the current text.
    const TScrollBarPart& VertScrollBar();
    const TScrollBarPart& HorzScrollBar();

    void KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) override;
    void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    void MouseMove(TShiftState AShift, float AX, float AY) override;
    void MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    void MouseWheel(TShiftState AShift, int AWheelDelta, bool& AHandled) override;

    TNotifyEvent OnChange;

    static void RegisterClass();

protected:
    void Paint() override;

private:
    int LineLength(int ALine) const;
    TCaretPosition Clamped(TCaretPosition APos) const;
    int OffsetOf(const TCaretPosition& APos) const;
    TCaretPosition PositionOf(int AOffset) const;
    // The selection's ends in text order.
    TCaretPosition SelFrom() const;
    TCaretPosition SelTo() const;
    void MoveCaret(const TCaretPosition& APos, bool AExtend);
    void DeleteSelection();
    void Changed();
    // Scrolls so that the caret shows.
    void ScrollToCaret();
    void LayoutScrollBars();
    float WidestLine();
    float TextX(int ALine, int APos);
    TCaretPosition PositionAt(float AX, float AY);
    // The height the lines show in (less a horizontal bar).
    float TextHeight() const;
    float TextWidth() const;

    std::vector<std::string> FLines;
    bool FReadOnly = false;
    float FFontSize = 12.0f;
    int FTopLine = 0;
    float FScrollX = 0.0f;
    TCaretPosition FCaret, FAnchor;
    char16_t FHighSurrogate = 0;
    float FWidest = -1.0f;  // the widest line's width, -1 until measured
    bool FVertShown = false, FHorzShown = false;
    TScrollBarPart FVertBar{TOrientation::Vertical}, FHorzBar{TOrientation::Horizontal};
};

// Appends the UTF-8 form of a UTF-16 unit to AText, pairing surrogates
// through AHigh; returns whether a whole character was added.
bool AppendUtf16Unit(std::string& AText, char16_t AUnit, char16_t& AHigh);

// The lines of AText, broken at CR, LF or CR LF: none for an empty text, an
// empty last line after a closing break.
std::vector<std::string> SplitText(const std::string& AText);

}  // namespace Fw
