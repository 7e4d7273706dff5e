#pragma once
// TLabel: a control that shows a text with the canvas font.

#include <string>

#include "framework/forms/Controls.h"

namespace Fw {

class TLabel : public TControl {
    FW_CLASS(TLabel, TControl)
public:
    explicit TLabel(TComponent* AOwner);

    const std::string& Text() const { return FText; }
    void SetText(const std::string& AValue);
    // Horizontal alignment of each line (Leading: left) and vertical
    // alignment of the block (Center by default).
    TTextAlign TextAlign() const { return FTextAlign; }
    void SetTextAlign(TTextAlign AValue);
    TTextAlign VertTextAlign() const { return FVertTextAlign; }
    void SetVertTextAlign(TTextAlign AValue);
    bool WordWrap() const { return FWordWrap; }
    void SetWordWrap(bool AValue);
    TAlphaColor FontColor() const { return FFontColor; }
    void SetFontColor(TAlphaColor AValue);
    float FontSize() const { return FFontSize; }
    void SetFontSize(float AValue);
    // Bold and italic change the glyphs (and so the auto size); underline
    // and strike-out draw lines under and through each line of text.
    TFontStyles FontStyle() const { return FFontStyle; }
    void SetFontStyle(TFontStyles AValue);
    // Sizes the label to its text: the widest line and the lines' height
    // (with WordWrap only the height, for the lines at the current width).
    bool AutoSize() const { return FAutoSize; }
    void SetAutoSize(bool AValue);

    static void RegisterClass();

protected:
    void Paint() override;
    void Resize() override;

private:
    void ApplyAutoSize();

    std::string FText;
    bool FAutoSize = false;
    bool FSizing = false;
    TTextAlign FTextAlign = TTextAlign::Leading;
    TTextAlign FVertTextAlign = TTextAlign::Center;
    bool FWordWrap = true;
    TAlphaColor FFontColor = 0xFF000000u;
    float FFontSize = 12.0f;
    TFontStyles FFontStyle;
};

}  // namespace Fw
