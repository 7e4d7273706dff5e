#pragma once
// The 2D canvas of a bitmap. Drawing happens on the processor straight into
// the bitmap's BGRA pixels, so no canvas needs a GPU surface and a 3D
// context's copy into a bitmap always takes the bitmap's own mapped memory.
//
// Drawing is bracketed by BeginScene/EndScene (nested brackets count); the
// outermost bracket holds the process-wide canvas lock that 3D contexts also
// take while they render. Colours are blended "source over" with the
// opacity given.

#include <cstdint>

#include "framework/core/RTTI.h"
#include "framework/math/Types.h"

namespace Fw {

class TBitmap;

enum class TCanvasStyle : std::uint8_t { SupportClipRects, SupportModulation, NeedGPUSurface };
using TCanvasStyles = TSet<TCanvasStyle>;

class TCanvas : public TObject {
    FW_CLASS(TCanvas, TObject)
public:
    // A canvas drawing into ABitmap (not owned; the bitmap owns its canvas).
    explicit TCanvas(TBitmap* ABitmap);
    ~TCanvas() override;

    // What canvases of this kind can do: clip rectangles and modulation, and
    // never a GPU surface.
    static TCanvasStyles GetCanvasStyle();
    // The largest bitmap edge a canvas draws into.
    static std::int32_t MaxBitmapSize() { return 16384; }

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

    // Every pixel to the colour (no blending).
    void Clear(TAlphaColor AColor);
    // The pixels whose centres lie inside the rectangle to the colour.
    void ClearRect(const TRectF& ARect, TAlphaColor AColor);
    // Blends the fill colour over the pixels whose centres lie inside.
    void FillRect(const TRectF& ARect, float AOpacity);
    // The outline of the rectangle in the stroke colour: a band of
    // StrokeThickness centred on each edge.
    void DrawRect(const TRectF& ARect, float AOpacity);
    // Draws the part ASrcRect of the bitmap scaled into ADstRect: nearest
    // pixel with AHighSpeed, else bilinear. A source rectangle outside the
    // bitmap is clipped to it.
    void DrawBitmap(const TBitmap& ABitmap, const TRectF& ASrcRect, const TRectF& ADstRect, float AOpacity,
                    bool AHighSpeed = false);

private:
    void Blend(std::int32_t AX, std::int32_t AY, TAlphaColor AColor, float AOpacity);
    void FillArea(const TRectF& ARect, TAlphaColor AColor, float AOpacity);

    TBitmap* FBitmap;
    std::int32_t FBeginSceneCount = 0;
    TAlphaColor FFillColor = 0xFFFFFFFFu;
    TAlphaColor FStrokeColor = 0xFF000000u;
    float FStrokeThickness = 1.0f;
};

}  // namespace Fw
