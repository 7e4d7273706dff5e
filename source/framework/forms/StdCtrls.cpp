#include "framework/forms/StdCtrls.h"

#include "framework/core/ClassBuilder.h"

namespace Fw {

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner) {
    SetSize(120.0f, 17.0f);
    SetHitTest(false);
}

void TLabel::SetText(const std::string& AValue) {
    if (FText == AValue) return;
    FText = AValue;
    Repaint();
}

void TLabel::SetTextAlign(TTextAlign AValue) {
    FTextAlign = AValue;
    Repaint();
}

void TLabel::SetVertTextAlign(TTextAlign AValue) {
    FVertTextAlign = AValue;
    Repaint();
}

void TLabel::SetWordWrap(bool AValue) {
    FWordWrap = AValue;
    Repaint();
}

void TLabel::SetFontColor(TAlphaColor AValue) {
    FFontColor = AValue;
    Repaint();
}

void TLabel::SetFontSize(float AValue) {
    if (!(AValue > 0.0f)) return;
    FFontSize = AValue;
    Repaint();
}

void TLabel::Paint() {
    TCanvas* canvas = PaintingCanvas();
    if (canvas == nullptr || FText.empty()) return;
    const TAlphaColor fill = canvas->FillColor();
    const float size = canvas->Font().Size;
    canvas->SetFillColor(FFontColor);
    canvas->Font().Size = FFontSize;
    try {
        canvas->FillText(LocalRect(), FText, FWordWrap, AbsoluteOpacity(), {}, FTextAlign, FVertTextAlign);
    } catch (...) {
        canvas->SetFillColor(fill);
        canvas->Font().Size = size;
        throw;
    }
    canvas->SetFillColor(fill);
    canvas->Font().Size = size;
}

void TLabel::RegisterClass() {
    TClassBuilder<TLabel>("Fw.StdCtrls")
        .Property("Text", &TLabel::Text, &TLabel::SetText)
        .Property("TextAlign", &TLabel::TextAlign, &TLabel::SetTextAlign).Default(TTextAlign::Leading)
        .Property("VertTextAlign", &TLabel::VertTextAlign, &TLabel::SetVertTextAlign).Default(TTextAlign::Center)
        .Property("WordWrap", &TLabel::WordWrap, &TLabel::SetWordWrap).Default(true)
        .Property("FontColor", &TLabel::FontColor, &TLabel::SetFontColor).Default(TAlphaColor{0xFF000000u});
}

}  // namespace Fw
