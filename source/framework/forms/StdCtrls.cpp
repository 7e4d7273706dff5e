/*
 * Draws a text with the canvas font and, with auto size on, fits the control to that text. Setters
 * that affect the measured extent go through ApplyAutoSize, while alignment and colour setters
 * only repaint. Measuring uses one static canvas shared by the labels, painting uses the canvas of
 * the current paint pass, and both put the earlier font back. With word wrap on, a resize measures
 * again, since the width decides the number of rows.
 */
#include "framework/forms/StdCtrls.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "framework/core/ClassBuilder.h"
#include "framework/graphics/Bitmap.h"

namespace Fw {

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner) {
    SetSize(120.0f, 17.0f);
    SetHitTest(false);
}

void TLabel::SetText(const std::string& AValue) {
    if (FText == AValue) return;
    FText = AValue;
    ApplyAutoSize();
    Repaint();
}

void TLabel::SetAutoSize(bool AValue) {
    FAutoSize = AValue;
    ApplyAutoSize();
}

void TLabel::Resize() {
    TControl::Resize();
    if (FWordWrap) ApplyAutoSize();
}

void TLabel::ApplyAutoSize() {
    // FSizing stops recursion: the size set below can come back here through Resize.
    if (!FAutoSize || FSizing) return;
    // Measured with a canvas of its own, so labels off a form size too.
    static TBitmap measure(1, 1);
    TCanvas* canvas = measure.Canvas();
    const TFont font = canvas->Font();
    canvas->Font().Size = FFontSize;
    canvas->Font().Style = FFontStyle;
    std::vector<std::string> lines;
    std::string line;
    for (char c : FText) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    // The last line has no line feed after it and is added here, so an empty text still counts as
    // one line and keeps its height.
    lines.push_back(line);
    const float lineHeight = canvas->TextHeight("Ag");
    float width = 0.0f;
    int count = 0;
    for (const std::string& l : lines) {
        if (!FWordWrap) {
            width = std::max(width, canvas->TextWidth(l));
            ++count;
            continue;
        }
        // Greedy breaks after spaces at the current width.
        std::string current;
        int rows = 1;
        std::size_t start = 0;
        // With room for "aa bb", the text "aa bb cc" fits up to "aa bb"; adding "cc" is too wide,
        // so rows becomes 2 and current "cc". A single word wider than the label is not split and
        // counts as one row.
        while (start <= l.size()) {
            std::size_t end = l.find(' ', start);
            if (end == std::string::npos) end = l.size();
            const std::string word = l.substr(start, end - start);
            const std::string candidate = current.empty() ? word : current + " " + word;
            if (!current.empty() && canvas->TextWidth(candidate) > Width()) {
                ++rows;
                current = word;
            } else {
                current = candidate;
            }
            start = end + 1;
        }
        count += rows;
    }
    canvas->Font() = font;
    FSizing = true;
    // FSizing has to be cleared even when a size setter throws, or auto sizing would stay off from
    // then on.
    try {
        // The width was the input of the wrapping, so only the height follows from it. Rounding up
        // keeps a fraction of a pixel from being cut off.
        if (FWordWrap)
            SetHeight(std::ceil(lineHeight * static_cast<float>(count)));
        else
            SetSize(std::ceil(width), std::ceil(lineHeight * static_cast<float>(count)));
    } catch (...) {
        FSizing = false;
        throw;
    }
    FSizing = false;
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
    ApplyAutoSize();
    Repaint();
}

void TLabel::SetFontColor(TAlphaColor AValue) {
    FFontColor = AValue;
    Repaint();
}

void TLabel::SetFontSize(float AValue) {
    // The negated comparison also turns away NaN, which a plain "AValue <= 0" would let through.
    if (!(AValue > 0.0f) || AValue > 1024.0f) return;
    FFontSize = AValue;
    ApplyAutoSize();
    Repaint();
}

void TLabel::SetFontStyle(TFontStyles AValue) {
    if (FFontStyle == AValue) return;
    FFontStyle = AValue;
    ApplyAutoSize();
    Repaint();
}

void TLabel::Paint() {
    TCanvas* canvas = PaintingCanvas();
    if (canvas == nullptr || FText.empty()) return;
    const TAlphaColor fill = canvas->FillColor();
    const TFont font = canvas->Font();
    canvas->SetFillColor(FFontColor);
    canvas->Font().Size = FFontSize;
    canvas->Font().Style = FFontStyle;
    // The canvas is borrowed from the paint pass, so its colour and font are put back even when
    // drawing throws.
    try {
        canvas->FillText(LocalRect(), FText, FWordWrap, AbsoluteOpacity(), {}, FTextAlign, FVertTextAlign);
    } catch (...) {
        canvas->SetFillColor(fill);
        canvas->Font() = font;
        throw;
    }
    canvas->SetFillColor(fill);
    canvas->Font() = font;
}

void TLabel::RegisterClass() {
    // The defaults repeat the field initialisers of the class, so the two have to change together.
    TClassBuilder<TLabel>("Fw.StdCtrls")
        .Property("Text", &TLabel::Text, &TLabel::SetText)
        .Property("TextAlign", &TLabel::TextAlign, &TLabel::SetTextAlign).Default(TTextAlign::Leading)
        .Property("VertTextAlign", &TLabel::VertTextAlign, &TLabel::SetVertTextAlign).Default(TTextAlign::Center)
        .Property("WordWrap", &TLabel::WordWrap, &TLabel::SetWordWrap).Default(true)
        .Property("FontColor", &TLabel::FontColor, &TLabel::SetFontColor).Default(TAlphaColor{0xFF000000u})
        .Property("FontSize", &TLabel::FontSize, &TLabel::SetFontSize).Default(12.0f)
        .Property("FontStyle", &TLabel::FontStyle, &TLabel::SetFontStyle).Default(TFontStyles{})
        .Property("AutoSize", &TLabel::AutoSize, &TLabel::SetAutoSize).Default(false);
}

}  // namespace Fw
