/*
 * Draws the fills, frames and text of the standard controls and measures text. Each function puts
 * a style saver on the stack, changes the canvas style, makes one canvas call and lets the saver
 * put the old style back.
 */
#include "framework/forms/ControlPaint.h"

#include <cmath>

namespace Fw::ControlPaint {

namespace {

// Restores the fill colour, stroke and font size a step changed.
class TCanvasStyleSaver {
public:
    explicit TCanvasStyleSaver(TCanvas* ACanvas)
        : FCanvas(ACanvas), FFill(ACanvas->FillColor()), FStroke(ACanvas->StrokeColor()),
          FThickness(ACanvas->StrokeThickness()), FSize(ACanvas->Font().Size) {}
    // Runs on an exception as well, so a failed drawing call leaves the style as it was. The
    // canvas has to outlive the saver.
    ~TCanvasStyleSaver() {
        FCanvas->SetFillColor(FFill);
        FCanvas->SetStrokeColor(FStroke);
        FCanvas->SetStrokeThickness(FThickness);
        FCanvas->Font().Size = FSize;
    }
    // A copy would write the old style back a second time, at a moment of its own.
    TCanvasStyleSaver(const TCanvasStyleSaver&) = delete;
    TCanvasStyleSaver& operator=(const TCanvasStyleSaver&) = delete;

private:
    TCanvas* FCanvas;
    TAlphaColor FFill, FStroke;
    float FThickness, FSize;
};

}  // namespace

void Fill(TCanvas* ACanvas, const TRectF& ARect, TAlphaColor AColor, float AOpacity) {
    TCanvasStyleSaver saver(ACanvas);
    ACanvas->SetFillColor(AColor);
    ACanvas->FillRect(ARect, AOpacity);
}

void Frame(TCanvas* ACanvas, const TRectF& ARect, TAlphaColor AColor, float AOpacity) {
    TCanvasStyleSaver saver(ACanvas);
    ACanvas->SetStrokeColor(AColor);
    ACanvas->SetStrokeThickness(1.0f);
    // A stroke lies half on each side of its path, so the path moves in by 0.5: for a width of 80
    // it runs from 0.5 to 79.5 and the line covers 0 to 1 and 79 to 80.
    ACanvas->DrawRect({ARect.Left + 0.5f, ARect.Top + 0.5f, ARect.Right - 0.5f, ARect.Bottom - 0.5f}, AOpacity);
}

void Text(TCanvas* ACanvas, const TRectF& ARect, std::string_view AText, TAlphaColor AColor, float ASize,
          float AOpacity, TTextAlign AHorz, TTextAlign AVert, bool AWordWrap) {
    if (AText.empty() || ARect.Width() <= 0.0f || ARect.Height() <= 0.0f) return;
    TCanvasStyleSaver saver(ACanvas);
    // Text is drawn in the fill colour; the stroke colour plays no part.
    ACanvas->SetFillColor(AColor);
    ACanvas->Font().Size = ASize;
    ACanvas->FillText(ARect, AText, AWordWrap, AOpacity, {}, AHorz, AVert);
}

float TextWidth(TCanvas* ACanvas, std::string_view AText, float ASize) {
    TCanvasStyleSaver saver(ACanvas);
    // Set before measuring, because the width depends on the font size.
    ACanvas->Font().Size = ASize;
    return ACanvas->TextWidth(AText);
}

}  // namespace Fw::ControlPaint
