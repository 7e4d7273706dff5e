#pragma once
// The 2D canvas of a bitmap. Drawing happens on the processor straight into
// the bitmap's BGRA pixels, so no canvas needs a GPU surface and a 3D
// context's copy into a bitmap always takes the bitmap's own mapped memory.
//
// Drawing is bracketed by BeginScene/EndScene (nested brackets count); the
// outermost bracket holds the process-wide canvas lock that 3D contexts also
// take while they render. Colours are blended "source over" with the
// opacity given. Drawing is immediate (Flush has nothing to do).
//
// Coordinates pass through the canvas matrix (translation and scaling; the
// controls of a form draw in their own coordinates) and are clipped to the
// clip rectangle in the bitmap's pixels. Text is drawn with FreeType from
// DejaVu Sans; glyphs are rendered once per size and kept.

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/core/RTTI.h"
#include "framework/math/Types.h"
#include "framework/math/Types3D.h"

namespace Fw {

class TBitmap;

enum class TCanvasStyle : std::uint8_t { SupportClipRects, SupportModulation, NeedGPUSurface };
using TCanvasStyles = TSet<TCanvasStyle>;

enum class TTextAlign : std::uint8_t { Center, Leading, Trailing };
enum class TFillTextFlag : std::uint8_t { RightToLeft };
using TFillTextFlags = TSet<TFillTextFlag>;

enum class TFontStyle : std::uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;

// The canvas font: the family is kept for the callers that set it; every
// text is drawn with DejaVu Sans at Size pixels. Bold and italic thicken and
// slant the glyphs; underline and strike-out draw a line under and through
// each line of text.
struct TFont {
    std::string Family = "DejaVu Sans";
    float Size = 12.0f;
    TFontStyles Style;
};

// What SaveState keeps: the matrix and the clip rectangle.
struct TCanvasSaveState {
    TMatrix Matrix = TMatrix::Identity();
    TRect Clip{0, 0, 0, 0};
};

class TCanvas : public TObject {
    FW_CLASS(TCanvas, TObject)
public:
    // A canvas drawing into ABitmap (not owned; the bitmap owns its canvas).
    explicit TCanvas(TBitmap* ABitmap);
    ~TCanvas() override;

    // What canvases of this kind can do: clip rectangles and modulation, and
    // never a GPU surface.
    static TCanvasStyles GetCanvasStyle();
    // The largest bitmap edge a canvas draws into (16384; tests lower it).
    static std::int32_t MaxBitmapSize();
    static void SetMaxBitmapSize(std::int32_t AValue);

    // The font file every canvas draws text with
    // (/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf unless replaced). The
    // first text drawn after a change opens it; a missing file raises
    // Fw::Exception "font file not found: " plus the path there.
    static std::string FontFileName();
    static void SetFontFileName(const std::string& AFileName);

    TBitmap* Bitmap() const { return FBitmap; }
    std::int32_t Width() const;
    std::int32_t Height() const;

    // The outermost BeginScene takes the canvas lock; answers false (and
    // holds nothing) when the bitmap is empty.
    bool BeginScene();
    // The outermost EndScene releases the lock and notifies the bitmap's
    // change. Without an open scene it does nothing.
    void EndScene();
    std::int32_t BeginSceneCount() const { return FBeginSceneCount; }

    TAlphaColor FillColor() const { return FFillColor; }
    void SetFillColor(TAlphaColor AValue) { FFillColor = AValue; }
    TAlphaColor StrokeColor() const { return FStrokeColor; }
    void SetStrokeColor(TAlphaColor AValue) { FStrokeColor = AValue; }
    float StrokeThickness() const { return FStrokeThickness; }
    void SetStrokeThickness(float AValue) { FStrokeThickness = AValue < 0.0f ? 0.0f : AValue; }

    // Drawing is immediate: nothing waits to be flushed.
    void Flush() {}

    // The matrix from drawing coordinates to the bitmap's pixels
    // (translation and scaling).
    const TMatrix& Matrix() const { return FMatrix; }
    void SetMatrix(const TMatrix& AMatrix) { FMatrix = AMatrix; }
    // Pixels outside the clip rectangle (bitmap pixels) are never touched;
    // the whole bitmap when nothing was set.
    TRect ClipRect() const;
    // Narrows the clip to ARect (drawing coordinates, through the matrix).
    void IntersectClipRect(const TRectF& ARect);
    // The whole bitmap again.
    void ResetClipRect() { FClipSet = false; }
    TCanvasSaveState SaveState() const;
    void RestoreState(const TCanvasSaveState& AState);

    TFont& Font() { return FFont; }
    const TFont& Font() const { return FFont; }

    // Every pixel to the colour (no blending, no matrix, no clip).
    void Clear(TAlphaColor AColor);
    // The pixels whose centres lie inside the rectangle to the colour.
    void ClearRect(const TRectF& ARect, TAlphaColor AColor);
    // Blends the fill colour over the pixels whose centres lie inside.
    void FillRect(const TRectF& ARect, float AOpacity);
    // The outline of the rectangle in the stroke colour: a band of
    // StrokeThickness centred on each edge.
    void DrawRect(const TRectF& ARect, float AOpacity);
    // The one-pixel outline the 1-pixel stroke of ARect covers, dashed in the
    // stroke colour: 3 pixels drawn, 1 left, walked clockwise from the top
    // left corner (top row, right column, bottom row, left column).
    void DrawDashRect(const TRectF& ARect, float AOpacity);

    // The text in the fill colour inside ARect: lines end at CR LF (or a lone
    // CR or LF); with AWordWrap a line longer than the rectangle breaks after
    // its last space that fits (a word wider than the rectangle breaks
    // between characters). Each line is aligned horizontally by ATextAlign
    // (Leading: left edge), the block vertically by AVTextAlign (Leading:
    // top). RightToLeft swaps Leading and Trailing horizontally.
    void FillText(const TRectF& ARect, std::string_view AText, bool AWordWrap, float AOpacity,
                  TFillTextFlags AFlags = {}, TTextAlign ATextAlign = TTextAlign::Center,
                  TTextAlign AVTextAlign = TTextAlign::Center);
    // The advance width of one line of text, and the height of a line, in
    // drawing units of the current font.
    float TextWidth(std::string_view AText);
    float TextHeight(std::string_view AText);
    // Draws the part ASrcRect of the bitmap scaled into ADstRect: nearest
    // pixel with AHighSpeed, else bilinear. A source rectangle outside the
    // bitmap is clipped to it.
    void DrawBitmap(const TBitmap& ABitmap, const TRectF& ASrcRect, const TRectF& ADstRect, float AOpacity,
                    bool AHighSpeed = false);

private:
    // The bitmap's pixels for writing: its own, copied first when another
    // bitmap shares them. Taken once per drawing, before its first write.
    std::uint32_t* Target();
    // Blends AColor over the pixel (AX, AY) of ATarget.
    void Blend(std::uint32_t* ATarget, std::int32_t AX, std::int32_t AY, TAlphaColor AColor, float AOpacity);
    void FillArea(const TRectF& ARect, TAlphaColor AColor, float AOpacity);
    // ARect through the matrix (the bounds of its corners).
    TRectF ToDevice(const TRectF& ARect) const;
    // Pixel ranges inside the bitmap and the clip.
    void Covered(const TRectF& ADeviceRect, std::int32_t& AX0, std::int32_t& AX1, std::int32_t& AY0,
                 std::int32_t& AY1) const;

    TBitmap* FBitmap;
    TMatrix FMatrix = TMatrix::Identity();
    TRect FClip{0, 0, 0, 0};
    bool FClipSet = false;
    TFont FFont;
    std::int32_t FBeginSceneCount = 0;
    TAlphaColor FFillColor = 0xFFFFFFFFu;
    TAlphaColor FStrokeColor = 0xFF000000u;
    float FStrokeThickness = 1.0f;
};

}  // namespace Fw
