/*
 * Puts a push button and a check box on top of TControl. Input overrides run the inherited method
 * first, so the user's handler comes before the control's own reaction; TCheckBox::Click is the
 * exception and toggles before OnClick. Such handlers may free the control, so a THold is taken
 * before the call and asked afterwards whether the control is gone. Setters store a value and call
 * Repaint, and Paint later reads text, state, focus and mouse flags and draws through
 * ControlPaint. Space reaches Click through KeyDown, so the keyboard and a direct Click call share
 * one path.
 */
#include "framework/forms/Buttons.h"

#include "framework/core/ClassBuilder.h"
#include "framework/forms/ControlPaint.h"

namespace Fw {

// ---------------------------------------------------------------------------
// TButton

TButton::TButton(TComponent* AOwner) : TControl(AOwner) {
    SetSize(80.0f, 22.0f);
    SetCanFocus(true);
}

void TButton::SetText(const std::string& AValue) {
    if (FText == AValue) return;
    FText = AValue;
    Repaint();
}

void TButton::SetDefault(bool AValue) {
    FDefault = AValue;
    Repaint();
}

void TButton::SetFontSize(float AValue) {
    // Written as a negated test so that NaN is refused too: NaN > 0 is false. 0, -1 and 1025 leave
    // the old size in place, while 1024 is still taken.
    if (!(AValue > 0.0f) || AValue > 1024.0f) return;
    FFontSize = AValue;
    Repaint();
}

void TButton::Click() {
    // A handler may free the button or its form: they go once the click is
    // done, and a button so freed leaves the result it had to the form it
    // was clicked on. A button freed already is not clicked.
    if (Freed()) return;
    // Looked up before the handlers run, because a button taken off its parent can no longer find
    // the form.
    TForm* const form = Form();
    const THold hold(this), onForm(form);
    TControl::Click();
    // Read after OnClick, so a handler that changes ModalResult decides the result of this very
    // click; setting mrNone leaves the form as it is.
    if (FModalResult != mrNone && form != nullptr) form->SetModalResult(FModalResult);
}

void TButton::KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) {
    const THold hold(this);
    TControl::KeyDown(AKey, AKeyChar, AShift);
    if (hold.Gone()) return;
    // Space presses the focused button.
    if (AKey == 0 && AKeyChar == u' ') {
        // AKeyChar is the caller's variable: zeroing it marks the space as used up, and this is
        // done before Click runs more handlers.
        AKeyChar = 0;
        Click();
    }
}

void TButton::DoMouseEnter() {
    const THold hold(this);
    TControl::DoMouseEnter();
    // The inherited call has set the mouse-over flag by now, and the face colour in Paint depends
    // on it.
    if (!hold.Gone()) Repaint();
}

void TButton::DoMouseLeave() {
    const THold hold(this);
    TControl::DoMouseLeave();
    if (!hold.Gone()) Repaint();
}

void TButton::MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    const THold hold(this);
    TControl::MouseDown(AButton, AShift, AX, AY);
    if (!hold.Gone()) Repaint();
}

void TButton::MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) {
    const THold hold(this);
    TControl::MouseUp(AButton, AShift, AX, AY);
    if (!hold.Gone()) Repaint();
}

void TButton::Paint() {
    TCanvas* canvas = PaintingCanvas();
    const float opacity = AbsoluteOpacity();
    const TRectF r = LocalRect();
    TAlphaColor face = ControlPaint::FaceColor;
    // A button held down while the pointer is off it gets the plain face, since both conditions
    // are needed for the pressed one.
    if (Pressed() && IsMouseOver())
        face = ControlPaint::PressedColor;
    else if (IsMouseOver())
        face = ControlPaint::HotColor;
    ControlPaint::Fill(canvas, r, face, opacity);
    // A default button wears the focus frame even while another control has the focus.
    ControlPaint::Frame(canvas, r,
                        IsFocused() || FDefault ? ControlPaint::FocusColor : ControlPaint::BorderColor, opacity);
    ControlPaint::Text(canvas, r, FText,
                       AbsoluteEnabled() ? ControlPaint::TextColor : ControlPaint::DisabledTextColor, FFontSize,
                       opacity, TTextAlign::Center, TTextAlign::Center);
}

void TButton::RegisterClass() {
    // The defaults given here repeat the field initialisers in the class, such as 12 for FontSize,
    // so the two have to change together.
    TClassBuilder<TButton>("Fw.StdCtrls")
        .Property("Text", &TButton::Text, &TButton::SetText)
        .Property("ModalResult", &TButton::ModalResult, &TButton::SetModalResult).Default(mrNone)
        .Property("Default", &TButton::Default, &TButton::SetDefault).Default(false)
        .Property("Cancel", &TButton::Cancel, &TButton::SetCancel).Default(false)
        .Property("FontSize", &TButton::FontSize, &TButton::SetFontSize).Default(12.0f);
}

// ---------------------------------------------------------------------------
// TCheckBox

TCheckBox::TCheckBox(TComponent* AOwner) : TControl(AOwner) {
    SetSize(120.0f, 19.0f);
    SetCanFocus(true);
}

void TCheckBox::SetText(const std::string& AValue) {
    if (FText == AValue) return;
    FText = AValue;
    Repaint();
}

void TCheckBox::SetIsChecked(bool AValue) {
    if (FIsChecked == AValue) return;
    FIsChecked = AValue;
    Repaint();
    // Loading stores the state without an event. The event comes last because its handler may free
    // the check box.
    if (!IsLoading()) OnChange(this);
}

void TCheckBox::SetFontSize(float AValue) {
    if (!(AValue > 0.0f) || AValue > 1024.0f) return;
    FFontSize = AValue;
    Repaint();
}

void TCheckBox::Click() {
    // OnChange may free the check box (or its parent, its form): it then
    // hears no OnClick.
    if (Freed()) return;
    const THold hold(this);
    // Toggled before OnClick, so OnChange comes first and both handlers see the new state.
    SetIsChecked(!FIsChecked);
    if (!hold.Gone()) TControl::Click();
}

void TCheckBox::KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) {
    const THold hold(this);
    TControl::KeyDown(AKey, AKeyChar, AShift);
    if (hold.Gone()) return;
    if (AKey == 0 && AKeyChar == u' ') {
        AKeyChar = 0;
        Click();
    }
}

void TCheckBox::Paint() {
    TCanvas* canvas = PaintingCanvas();
    const float opacity = AbsoluteOpacity();
    // Centres the 13 unit box in the height: with the initial height of 19, top is 3 and the box
    // runs from 3 to 16.
    const float top = (Height() - 13.0f) / 2.0f;
    const TRectF box{1.0f, top, 14.0f, top + 13.0f};
    ControlPaint::Fill(canvas, box, ControlPaint::FieldColor, opacity);
    ControlPaint::Frame(canvas, box, IsFocused() ? ControlPaint::FocusColor : ControlPaint::BorderColor, opacity);
    // The mark is the box less 3 units a side, a 7 by 7 square.
    if (FIsChecked)
        ControlPaint::Fill(canvas, {box.Left + 3.0f, box.Top + 3.0f, box.Right - 3.0f, box.Bottom - 3.0f},
                           ControlPaint::MarkColor, opacity);
    // The caption starts 5 units right of the box, whose right edge is at 14, and takes the
    // default leading alignment.
    ControlPaint::Text(canvas, {19.0f, 0.0f, Width(), Height()}, FText,
                       AbsoluteEnabled() ? ControlPaint::TextColor : ControlPaint::DisabledTextColor, FFontSize,
                       opacity);
}

void TCheckBox::RegisterClass() {
    TClassBuilder<TCheckBox>("Fw.StdCtrls")
        .Property("Text", &TCheckBox::Text, &TCheckBox::SetText)
        .Property("IsChecked", &TCheckBox::IsChecked, &TCheckBox::SetIsChecked).Default(false)
        .Property("FontSize", &TCheckBox::FontSize, &TCheckBox::SetFontSize).Default(12.0f)
        .Event("OnChange", &TCheckBox::OnChange);
}

}  // namespace Fw
