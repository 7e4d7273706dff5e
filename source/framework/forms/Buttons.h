#pragma once
// Push buttons and check boxes.

#include <string>

#include "framework/forms/Controls.h"
#include "framework/forms/Forms.h"

namespace Fw {

// A push button with a caption. A click fires OnClick and then, when
// ModalResult is set, sets its form's ModalResult. The default button of a
// form answers Enter, the cancel button Escape.
class TButton : public TControl {
    FW_CLASS(TButton, TControl)
public:
    explicit TButton(TComponent* AOwner);

    const std::string& Text() const { return FText; }
    void SetText(const std::string& AValue);
    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult AValue) { FModalResult = AValue; }
    bool Default() const { return FDefault; }
    void SetDefault(bool AValue);
    bool Cancel() const { return FCancel; }
    void SetCancel(bool AValue) { FCancel = AValue; }
    float FontSize() const { return FFontSize; }
    void SetFontSize(float AValue);

    void Click() override;
    void KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) override;

    static void RegisterClass();

protected:
    void Paint() override;
    void DoMouseEnter() override;
    void DoMouseLeave() override;
    void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;
    void MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY) override;

private:
    std::string FText;
    TModalResult FModalResult = mrNone;
    bool FDefault = false;
    bool FCancel = false;
    float FFontSize = 12.0f;
};

// A box that is checked or not, with a caption to its right; a click or
// Space toggles it and fires OnChange.
class TCheckBox : public TControl {
    FW_CLASS(TCheckBox, TControl)
public:
    explicit TCheckBox(TComponent* AOwner);

    const std::string& Text() const { return FText; }
    void SetText(const std::string& AValue);
    bool IsChecked() const { return FIsChecked; }
    // Fires OnChange when the state changes.
    void SetIsChecked(bool AValue);
    float FontSize() const { return FFontSize; }
    void SetFontSize(float AValue);

    void Click() override;
    void KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift) override;

    TNotifyEvent OnChange;

    static void RegisterClass();

protected:
    void Paint() override;

private:
    std::string FText;
    bool FIsChecked = false;
    float FFontSize = 12.0f;
};

}  // namespace Fw
