// The form's mouse and keyboard input: hit testing, capture, hover, focus,
// the Tab order and the default and cancel buttons.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/forms/Buttons.h"
#include "framework/forms/Forms.h"
#include "framework/forms/Layouts.h"
#include "framework/forms/StdCtrls.h"
#include "framework/rtl/Timers.h"

namespace Fw {

namespace {

using Platform::Window::TWindowEvent;
using Platform::Window::TWindowEventKind;

// Each bit is tested on its own, so Ctrl+Shift with the left button held gives three items at
// once. Bits other than these six are dropped.
TShiftState ShiftFromBits(std::uint32_t ABits) {
    TShiftState shift;
    if ((ABits & Platform::Window::ShiftKey) != 0) shift.Include(TShiftStateItem::ssShift);
    if ((ABits & Platform::Window::AltKey) != 0) shift.Include(TShiftStateItem::ssAlt);
    if ((ABits & Platform::Window::CtrlKey) != 0) shift.Include(TShiftStateItem::ssCtrl);
    if ((ABits & Platform::Window::LeftButton) != 0) shift.Include(TShiftStateItem::ssLeft);
    if ((ABits & Platform::Window::RightButton) != 0) shift.Include(TShiftStateItem::ssRight);
    if ((ABits & Platform::Window::MiddleButton) != 0) shift.Include(TShiftStateItem::ssMiddle);
    return shift;
}

// Whatever is not the right or middle button comes out as the left one, which is why
// HandleInputEvent drops presses and releases of the extra buttons before calling this.
TMouseButton ButtonFromNumber(int AButton) {
    if (AButton == Platform::Window::ButtonRight) return TMouseButton::mbRight;
    if (AButton == Platform::Window::ButtonMiddle) return TMouseButton::mbMiddle;
    return TMouseButton::mbLeft;
}

// Whether AControl is AAncestor or lies below it.
bool IsWithin(const TFmxObject* AControl, const TFmxObject* AAncestor) {
    // The walk starts at AControl itself, so a control counts as within itself; a null AControl
    // gives false.
    for (const TFmxObject* p = AControl; p != nullptr; p = p->Parent())
        if (p == AAncestor) return true;
    return false;
}

// Decodes one UTF-8 sequence at APos (advancing it); U+FFFD for a broken one.
char32_t NextCodePoint(const std::string& AText, std::size_t& APos) {
    // APos must be below the text's size. At least this one byte is consumed on every path, so a
    // caller's loop ends even on broken input.
    const auto lead = static_cast<unsigned char>(AText[APos++]);
    if (lead < 0x80) return lead;
    int extra = 0;
    char32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        cp = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        cp = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        cp = lead & 0x07;
    } else {
        return 0xFFFD;
    }
    for (int i = 0; i < extra; ++i) {
        // The byte that breaks the sequence is not consumed, so the next call starts with it: C3
        // 41 gives U+FFFD and then 'A'.
        if (APos >= AText.size() || (static_cast<unsigned char>(AText[APos]) & 0xC0) != 0x80) return 0xFFFD;
        // Each continuation byte adds six low bits. For E2 82 AC the value goes 0x2, 0x82, 0x20AC.
        cp = (cp << 6) | (static_cast<unsigned char>(AText[APos++]) & 0x3F);
    }
    // Four bytes can encode values past U+10FFFF, which TextInput could not split into a valid
    // surrogate pair; lone surrogates are refused as well.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    return cp;
}

// Walks depth first: a control comes before its descendants, and those come before its next
// sibling. TabOrder therefore ranks siblings only, not controls under different parents.
void CollectTabList(const TFmxObject* AParent, std::vector<TControl*>& AList) {
    std::vector<TControl*> children;
    for (TFmxObject* child : AParent->ChildList())
        if (auto* c = dynamic_cast<TControl*>(child); c != nullptr && c->Visible()) children.push_back(c);
    // Numbered ones first by number, then the unnumbered in child order.
    std::stable_sort(children.begin(), children.end(), [](const TControl* A, const TControl* B) {
        // As unsigned, a negative order turns into a huge number and sorts last: orders -1, 2, 0
        // come out as 0, 2, -1. The stable sort keeps child order among equals.
        const unsigned a = static_cast<unsigned>(A->TabOrder()), b = static_cast<unsigned>(B->TabOrder());
        return a < b;
    });
    for (TControl* c : children) {
        // A hidden or disabled control takes its whole subtree out of the list, while one that is
        // merely no tab stop still has its children collected.
        if (!c->AbsoluteEnabled()) continue;
        if (c->TabStop() && c->CanFocusNow()) AList.push_back(c);
        CollectTabList(c, AList);
    }
}

}  // namespace

void TForm::HandleInputEvent(const TWindowEvent& AEvent) {
    const float scale = FSceneScale;
    // Window coordinates become scene coordinates here, once for all handlers: at a scale of 1.5,
    // an X of 300 becomes 200. The scale must not be zero.
    const float x = AEvent.X / scale, y = AEvent.Y / scale;
    const TShiftState shift = ShiftFromBits(AEvent.Shift);
    // The extra buttons mean nothing to the controls.
    const bool extraButton =
        AEvent.Button == Platform::Window::ButtonX1 || AEvent.Button == Platform::Window::ButtonX2;
    if ((AEvent.Kind == TWindowEventKind::MouseDown || AEvent.Kind == TWindowEventKind::MouseUp) && extraButton)
        return;
    switch (AEvent.Kind) {
        case TWindowEventKind::MouseMove: MouseMove(shift, x, y); break;
        case TWindowEventKind::MouseDown:
            // Just the second click of a run counts as double; a third one arrives as a plain
            // press.
            MouseDown(ButtonFromNumber(AEvent.Button), shift, x, y, AEvent.Clicks == 2);
            break;
        case TWindowEventKind::MouseUp: MouseUp(ButtonFromNumber(AEvent.Button), shift, x, y); break;
        case TWindowEventKind::MouseWheel:
            // MouseWheel takes no position and hit tests at FMousePos, so the position has to be
            // stored first.
            FMousePos = {x, y};
            MouseWheel(shift, AEvent.WheelDelta);
            break;
        case TWindowEventKind::MouseEnter: break;
        case TWindowEventKind::MouseLeave: MouseLeave(); break;
        case TWindowEventKind::KeyDown:
        case TWindowEventKind::KeyUp: {
            if (AEvent.Key == 0) break;
            // The handlers zero the key to mark it as handled, so they get a copy and the event
            // stays as it was. The character is 0 here because text arrives through TextInput,
            // which in turn sends key 0.
            std::uint16_t key = AEvent.Key;
            char16_t keyChar = 0;
            if (AEvent.Kind == TWindowEventKind::KeyDown)
                KeyDown(key, keyChar, shift);
            else
                KeyUp(key, keyChar, shift);
            break;
        }
        case TWindowEventKind::TextInput: TextInput(AEvent.Text, shift); break;
        default: break;
    }
}

// A disabled control that is hit gives null, and no other control at that point is tried, so it
// blocks the input instead of letting it through.
TControl* TForm::InputTarget(const TPointF& APoint) {
    IControl* hit = ObjectAtPoint(APoint);
    auto* control = hit != nullptr ? dynamic_cast<TControl*>(hit->GetObject()) : nullptr;
    // A disabled control (or one in a disabled parent) takes no input.
    if (control != nullptr && !control->AbsoluteEnabled()) return nullptr;
    return control;
}

void TForm::SetHovered(TControl* AControl) {
    if (FHovered == AControl) return;
    TControl* old = FHovered;
    // The handlers may free either (the form forgets a control freed).
    const THold leaving(old), entering(AControl);
    // Stored before the handlers run, so that a nested SetHovered or ControlGone works on the new
    // state. The test before DoMouseEnter then skips the enter if the leave handler changed the
    // hover.
    FHovered = AControl;
    if (old != nullptr) old->DoMouseLeave();
    if (AControl != nullptr && FHovered == AControl) AControl->DoMouseEnter();
    UpdateCursor();
    // Passes FHovered and not AControl, since the handlers may have moved or cleared the hover by
    // now.
    StartHint(FHovered);
}

void TForm::UpdateCursor() {
    TCursor cursor = crDefault;
    // The nearest control from the hovered one upwards with a cursor other than crDefault decides,
    // so a child without its own cursor shows its parent's.
    for (TControl* c = FHovered; c != nullptr && cursor == crDefault; c = c->ParentControl()) cursor = c->Cursor();
    if (cursor == FCurrentCursor) return;
    FCurrentCursor = cursor;
    if (FWindow) Platform::Window::TWindow::SetSystemCursor(cursor == crHandPoint);
}

bool TForm::HintShowing() const { return FHintLabel != nullptr && FHintLabel->Visible(); }

void TForm::HideHint() {
    // With no source, ShowHintNow returns early even if it is still called.
    FHintSource = nullptr;
    if (FHintTimer) FHintTimer->SetEnabled(false);
    if (FHintLabel != nullptr && FHintLabel->Visible()) FHintLabel->SetVisible(false);
}

void TForm::StartHint(TControl* AControl) {
    // The same source again neither restarts the delay nor shows the hint anew. MouseDown relies
    // on this to keep a hint away after a press.
    if (AControl != nullptr && AControl == FHintSource) return;
    HideHint();
    if (AControl == nullptr || !AControl->ShowHint() || AControl->Hint().empty()) return;
    FHintSource = AControl;
    // One timer is created on first need and reused; HideHint and ShowHintNow switch it off, and
    // each new source switches it on again.
    if (!FHintTimer) FHintTimer = std::make_unique<TTimer>(500, [this](TTimer*) { ShowHintNow(); }, false);
    FHintTimer->SetEnabled(true);
}

void TForm::ShowHintNow() {
    FHintTimer->SetEnabled(false);
    // The pointer must still be over the control the delay was started for.
    if (FHintSource == nullptr || FHintSource != FHovered) return;
    if (FHintLabel == nullptr) {
        auto* box = Create<TRectangle>(nullptr);
        box->SetFillColor(0xFFFFFFE1u);
        box->SetStrokeColor(0xFF767676u);
        // Box and label are left out of hit testing; otherwise the hint could become the input
        // target and take the hover from the control it describes.
        box->SetHitTest(false);
        auto* text = Create<TLabel>(box);
        text->SetParent(box);
        text->SetHitTest(false);
        text->SetFontColor(0xFF000000u);
        text->SetAutoSize(true);
        box->SetParent(this);
        FHintLabel = box;
    }
    // Relies on the label being the first component the box owns, so nothing else may be created
    // with the box as owner before it.
    auto* text = static_cast<TLabel*>(FHintLabel->Components(0));
    text->SetText(FHintSource->Hint());
    text->Position()->SetPoint({4.0f, 2.0f});
    // Read after SetText, because the auto-sized label takes its size from the new text. The box
    // adds 4 at each side and 2 above and below.
    const float w = text->Width() + 8.0f, h = text->Height() + 4.0f;
    // Below right of the pointer, kept inside the client area.
    float x = FMousePos.X, y = FMousePos.Y + 20.0f;
    // In a client width of 300, a hint 80 wide with the pointer at 250 moves left to 220. One
    // wider than the client area starts at 0.
    x = std::max(0.0f, std::min(x, static_cast<float>(FClientWidth) - w));
    // Without room below, the hint goes above the pointer: with a height of 200, a hint 20 high
    // and the pointer at 190, 210 + 20 is too much, so y becomes 190 - 20 - 4 = 166.
    if (y + h > static_cast<float>(FClientHeight)) y = std::max(0.0f, FMousePos.Y - h - 4.0f);
    FHintLabel->SetBounds(x, y, w, h);
    FHintLabel->SetVisible(true);
}

void TForm::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY, bool ADouble) {
    const THold form(this);
    FMousePos = {AX, AY};
    if (FHintSource != nullptr || HintShowing()) {
        // HideHint clears FHintSource, so the source has to be set again after it and not before.
        HideHint();
        FHintSource = FHovered;  // no hint again until the pointer moves to another control
    }
    // While a button is held, further presses go to the capturing control, wherever the pointer
    // is.
    TControl* target = FCaptured != nullptr ? FCaptured : InputTarget(FMousePos);
    if (target == nullptr) return;
    // Every handler the press reaches may free the control (or the form):
    // the press then ends.
    const THold pressed(target);
    SetHovered(target);
    if (pressed.Gone() || form.Gone()) return;
    // Focus, capture and FPressed are set by the first button alone; a second button pressed
    // during the capture changes none of them. If no control up the chain can take the focus, it
    // stays where it was.
    if (FCaptured == nullptr) {
        // The press focuses the nearest control that can take the focus.
        for (TControl* c = target; c != nullptr; c = c->ParentControl()) {
            if (c->CanFocusNow()) {
                SetFocused(c);
                break;
            }
        }
        if (FHovered != target || form.Gone()) return;  // the focus change removed it
        FCaptured = target;
        target->FPressed = AButton == TMouseButton::mbLeft;
    }
    if (ADouble) AShift.Include(TShiftStateItem::ssDouble);
    const TPointF p = target->AbsoluteToLocal(FMousePos);
    target->MouseDown(AButton, AShift, p.X, p.Y);
    // The double click follows the ordinary press, and is dropped if the press handler made the
    // control lose the capture.
    if (ADouble && FCaptured == target && !pressed.Gone()) target->DblClick();
}

void TForm::MouseMove(TShiftState AShift, float AX, float AY) {
    const THold form(this);
    FMousePos = {AX, AY};
    TControl* target = FCaptured;
    // The handlers of leaving and entering may free it (or the form).
    const THold moved(target != nullptr ? target : InputTarget(FMousePos));
    if (target == nullptr) {
        target = static_cast<TControl*>(moved.Component());
        SetHovered(target);
    } else {
        // The captured control hears the moves; hover follows the pointer
        // over it only.
        const bool over = target->PointInObject(AX, AY);
        // Compared first so that enter and leave fire on crossing the edge and not on each move.
        // During a capture no other control gets the hover from here.
        if (over != target->IsMouseOver()) {
            if (over)
                SetHovered(target);
            else
                SetHovered(nullptr);
        }
    }
    if (target == nullptr || moved.Gone() || form.Gone()) return;
    const TPointF p = target->AbsoluteToLocal(FMousePos);
    target->MouseMove(AShift, p.X, p.Y);
}

void TForm::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    const THold form(this);
    FMousePos = {AX, AY};
    TControl* target = FCaptured != nullptr ? FCaptured : InputTarget(FMousePos);
    if (target == nullptr) return;
    const THold released(target);
    // AShift must tell the buttons still down after this release. With left and right pressed,
    // letting go of the left one leaves ssRight, so the capture lasts until the right one is up
    // too.
    const bool held = AShift.Contains(TShiftStateItem::ssLeft) || AShift.Contains(TShiftStateItem::ssRight) ||
                      AShift.Contains(TShiftStateItem::ssMiddle);
    // Worked out before FPressed is cleared and before MouseUp runs, since the handler may move
    // the control. A click needs a left press on this control and a release over it.
    const bool clicks = target->FPressed && AButton == TMouseButton::mbLeft && target->PointInObject(AX, AY);
    if (AButton == TMouseButton::mbLeft) target->FPressed = false;
    // The capture ends before the control's MouseUp, so its handler already sees the form without
    // one.
    if (!held && FCaptured == target) FCaptured = nullptr;
    const TPointF p = target->AbsoluteToLocal(FMousePos);
    target->MouseUp(AButton, AShift, p.X, p.Y);
    // The handlers may have removed the control, or freed it or the form.
    if (form.Gone()) return;
    // Click comes after MouseUp and is skipped if that handler removed the control or left
    // something else under the pointer.
    if (clicks && !released.Gone() && (target == FHovered || target == InputTarget(FMousePos))) target->Click();
    // During the capture the hover could not pass to other controls, so it is brought up to date
    // with whatever lies under the pointer now.
    if (FCaptured == nullptr && !form.Gone()) SetHovered(InputTarget(FMousePos));
}

void TForm::MouseWheel(TShiftState AShift, int AWheelDelta) {
    const THold form(this);
    // The turn goes from the control up to its parents: the hold passes on
    // to the parent before it lets go of the control, so that nothing is
    // freed in between.
    TControl* c = FCaptured != nullptr ? FCaptured : InputTarget(FMousePos);
    THold turned(c);
    for (bool handled = false; c != nullptr && !handled;) {
        // A control that sets handled keeps the turn; otherwise its parent gets the same delta.
        c->MouseWheel(AShift, AWheelDelta, handled);
        // A handler that freed the control (or one it lies in) or the form
        // ends the turn; so does a parent that left the form or goes with
        // an owner freed.
        if (turned.Gone() || form.Gone()) break;
        c = c->ParentControl();
        if (c != nullptr && (c->Form() != this || c->IsDestroying())) break;
        turned.Pass(c);
    }
}

void TForm::MouseLeave() {
    const THold form(this);
    // A captured control goes on hearing moves outside the window, and MouseMove settles its
    // hover.
    if (FCaptured == nullptr) SetHovered(nullptr);
}

void TForm::KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) {
    const THold form(this);
    // From the focused control up to its parents, the hold passing on as in
    // MouseWheel.
    TControl* c = FFocused;
    THold keyed(c);
    // A handler uses up the input by zeroing the key and the character; the walk goes on while
    // either is left. Moving the focus to another control does not stop it, as it climbs from c
    // and not from FFocused.
    while (c != nullptr && (AKey != 0 || AKeyChar != 0)) {
        c->KeyDown(AKey, AKeyChar, AShift);
        // A control freed (or one it lies in) loses the focus: the key ends.
        if (FFocused == nullptr || form.Gone() || keyed.Gone()) break;
        c = c->ParentControl();
        if (c != nullptr && c->IsDestroying()) break;
        keyed.Pass(c);
    }
    if (form.Gone()) return;
    // Tab, Enter (13) and Escape (27) get here only if no control zeroed them, so a control can
    // claim them for itself. Tab with Ctrl or Alt is left in AKey for the caller.
    if (AKey == 9 && !AShift.Contains(TShiftStateItem::ssCtrl) && !AShift.Contains(TShiftStateItem::ssAlt)) {
        SelectNext(!AShift.Contains(TShiftStateItem::ssShift));
        AKey = 0;
    } else if ((AKey == 13 || AKey == 27) && PressDialogButton(AKey)) {
        AKey = 0;
    }
}

void TForm::KeyUp(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) {
    const THold form(this);
    TControl* c = FFocused;
    THold keyed(c);
    // Climbs the parents as KeyDown does, but the form adds no action of its own for a released
    // key.
    while (c != nullptr && (AKey != 0 || AKeyChar != 0)) {
        c->KeyUp(AKey, AKeyChar, AShift);
        if (FFocused == nullptr || form.Gone() || keyed.Gone()) break;
        c = c->ParentControl();
        if (c != nullptr && c->IsDestroying()) break;
        keyed.Pass(c);
    }
}

void TForm::TextInput(const std::string& AText, TShiftState AShift) {
    const THold form(this);
    std::size_t pos = 0;
    while (pos < AText.size() && !form.Gone()) {
        const char32_t cp = NextCodePoint(AText, pos);
        // Control characters come as keys, not as text.
        if (cp < 0x20 || cp == 0x7F) continue;
        char16_t units[2];
        int count = 1;
        if (cp >= 0x10000) {
            // Characters past U+FFFF go out as two units, high one first. For U+1F600 the
            // remainder is 0xF600, which gives 0xD83D and 0xDE00.
            units[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            count = 2;
        } else {
            units[0] = static_cast<char16_t>(cp);
        }
        for (int i = 0; i < count; ++i) {
            // Key 0 marks this as a character, so the Tab, Enter and Escape handling in KeyDown
            // cannot match. Both variables are fresh for each unit because KeyDown may change
            // them.
            std::uint16_t key = 0;
            char16_t keyChar = units[i];
            KeyDown(key, keyChar, AShift);
        }
    }
}

void TForm::SetFocused(TControl* AControl) {
    // Null is accepted and clears the focus. A control of another form, or one that cannot take
    // the focus now, is refused and the old focus stays.
    if (AControl != nullptr && (AControl->Form() != this || !AControl->CanFocusNow())) return;
    if (FFocused == AControl) return;
    TControl* old = FFocused;
    // OnExit and OnEnter may free either, or the form.
    const THold form(this), leaving(old), entering(AControl);
    // Set before the handlers run: if OnExit moves the focus elsewhere, that choice stands and the
    // OnEnter of AControl is skipped.
    FFocused = AControl;
    if (old != nullptr) old->DoExit();
    if (AControl != nullptr && FFocused == AControl) AControl->DoEnter();
}

std::vector<TControl*> TForm::TabList() const {
    std::vector<TControl*> list;
    CollectTabList(this, list);
    return list;
}

void TForm::SelectNext(bool AForward) {
    const THold form(this);
    // Collected anew on each call, so controls shown, hidden or disabled since the last Tab are
    // taken into account.
    const std::vector<TControl*> list = TabList();
    if (list.empty()) return;
    const auto it = std::find(list.begin(), list.end(), FFocused);
    std::size_t index;
    // With no focus, or a focused control outside the list, Tab starts at the first entry and
    // Shift+Tab at the last.
    if (it == list.end())
        index = AForward ? 0 : list.size() - 1;
    else if (AForward)
        index = (static_cast<std::size_t>(it - list.begin()) + 1) % list.size();
    else
        index = (static_cast<std::size_t>(it - list.begin()) + list.size() - 1) % list.size();
    SetFocused(list[index]);
}

bool TForm::PressDialogButton(std::uint16_t AKey) {
    std::vector<const TFmxObject*> stack{this};
    TButton* found = nullptr;
    while (!stack.empty() && found == nullptr) {
        const TFmxObject* o = stack.back();
        stack.pop_back();
        const auto& children = o->ChildList();
        // Children are pushed in reverse so that the first one is popped first. The search thus
        // runs in tree order, and of several matching buttons the earliest wins; hidden subtrees
        // are left out and disabled buttons passed over.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            auto* c = dynamic_cast<TControl*>(*it);
            if (c == nullptr || !c->Visible()) continue;
            stack.push_back(c);
        }
        if (auto* b = dynamic_cast<const TButton*>(o)) {
            if (b->AbsoluteEnabled() && ((AKey == 13 && b->Default()) || (AKey == 27 && b->Cancel())))
                found = const_cast<TButton*>(b);
        }
    }
    if (found == nullptr) return false;
    // The click may free the form, so no member is touched after it; KeyDown then changes just its
    // caller's AKey.
    found->Click();
    return true;
}

void TForm::ControlGone(TControl* AControl) {
    if (AControl == nullptr) return;
    // A control takes everything below it along, so each pointer is tested for lying within it.
    // The pointers are dropped without leave or exit events, and the methods above check them
    // after calling handlers. The test climbs Parent(), so the links up to AControl must still
    // stand.
    if (FCaptured != nullptr && IsWithin(FCaptured, AControl)) FCaptured = nullptr;
    if (FHovered != nullptr && IsWithin(FHovered, AControl)) FHovered = nullptr;
    if (FFocused != nullptr && IsWithin(FFocused, AControl)) FFocused = nullptr;
    if (FHintSource != nullptr && IsWithin(FHintSource, AControl)) HideHint();
    // Forgetting the label makes ShowHintNow build a new one for the next hint.
    if (FHintLabel != nullptr && IsWithin(FHintLabel, AControl)) FHintLabel = nullptr;
}

}  // namespace Fw
