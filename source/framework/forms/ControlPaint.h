#pragma once
// Drawing steps the standard controls share: a flat look of neutral greys.

#include <string_view>

#include "framework/graphics/Canvas.h"

namespace Fw::ControlPaint {

inline constexpr TAlphaColor FaceColor = 0xFFE1E1E1u;
inline constexpr TAlphaColor PressedColor = 0xFFCCCCCCu;
inline constexpr TAlphaColor HotColor = 0xFFE9E9E9u;
inline constexpr TAlphaColor BorderColor = 0xFFADADADu;
inline constexpr TAlphaColor FocusColor = 0xFF3C7FB1u;
inline constexpr TAlphaColor FieldColor = 0xFFFFFFFFu;
inline constexpr TAlphaColor TextColor = 0xFF000000u;
inline constexpr TAlphaColor DisabledTextColor = 0xFF8D8D8Du;
inline constexpr TAlphaColor SelectionColor = 0xFF99C9EFu;
inline constexpr TAlphaColor MarkColor = 0xFF333333u;

// Fills ARect with AColor, keeping the canvas fill colour.
void Fill(TCanvas* ACanvas, const TRectF& ARect, TAlphaColor AColor, float AOpacity);
// A one-pixel frame just inside ARect.
void Frame(TCanvas* ACanvas, const TRectF& ARect, TAlphaColor AColor, float AOpacity);
// Text in AColor at ASize, keeping the canvas fill colour and font size.
void Text(TCanvas* ACanvas, const TRectF& ARect, std::string_view AText, TAlphaColor AColor, float ASize,
          float AOpacity, TTextAlign AHorz = TTextAlign::Leading, TTextAlign AVert = TTextAlign::Center,
          bool AWordWrap = false);
// The width of a line of text at ASize.
float TextWidth(TCanvas* ACanvas, std::string_view AText, float ASize);

}  // namespace Fw::ControlPaint
