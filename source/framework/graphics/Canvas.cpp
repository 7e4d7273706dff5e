#include "framework/graphics/Canvas.h"

#include <algorithm>
#include <cmath>

#include "framework/graphics/Bitmap.h"
#include "framework/graphics/Context3D.h"

namespace Fw {

namespace {

// The pixel range [first, last) whose centres lie inside [ALow, AHigh),
// clipped to 0..ALimit.
void CoveredRange(float ALow, float AHigh, std::int32_t ALimit, std::int32_t& AFirst, std::int32_t& ALast) {
    const double lo = std::ceil(static_cast<double>(ALow) - 0.5);
    const double hi = std::ceil(static_cast<double>(AHigh) - 0.5);
    AFirst = static_cast<std::int32_t>(std::clamp(lo, 0.0, static_cast<double>(ALimit)));
    ALast = static_cast<std::int32_t>(std::clamp(hi, 0.0, static_cast<double>(ALimit)));
}

double Channel(TAlphaColor AColor, int AShift) { return static_cast<double>((AColor >> AShift) & 0xFFu) / 255.0; }

std::uint8_t ToByte(double AValue) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(AValue, 0.0, 1.0) * 255.0));
}

}  // namespace

TCanvas::TCanvas(TBitmap* ABitmap) : FBitmap(ABitmap) {}

TCanvas::~TCanvas() {
    // A canvas freed inside a scene gives the lock back.
    if (FBeginSceneCount > 0) TContext3D::CanvasLock().unlock();
}

TCanvasStyles TCanvas::GetCanvasStyle() {
    return {TCanvasStyle::SupportClipRects, TCanvasStyle::SupportModulation};
}

std::int32_t TCanvas::Width() const { return FBitmap != nullptr ? FBitmap->Width() : 0; }
std::int32_t TCanvas::Height() const { return FBitmap != nullptr ? FBitmap->Height() : 0; }

bool TCanvas::BeginScene() {
    if (FBitmap == nullptr || FBitmap->IsEmpty()) return false;
    if (FBeginSceneCount == 0) TContext3D::CanvasLock().lock();
    ++FBeginSceneCount;
    return true;
}

void TCanvas::EndScene() {
    if (FBeginSceneCount <= 0) return;
    if (--FBeginSceneCount > 0) return;
    TContext3D::CanvasLock().unlock();
    FBitmap->BitmapChanged();
}

void TCanvas::Clear(TAlphaColor AColor) {
    if (FBitmap == nullptr) return;
    std::fill(FBitmap->FPixels.begin(), FBitmap->FPixels.end(), AColor);
}

void TCanvas::ClearRect(const TRectF& ARect, TAlphaColor AColor) {
    if (FBitmap == nullptr) return;
    std::int32_t x0, x1, y0, y1;
    CoveredRange(ARect.Left, ARect.Right, FBitmap->FWidth, x0, x1);
    CoveredRange(ARect.Top, ARect.Bottom, FBitmap->FHeight, y0, y1);
    for (std::int32_t y = y0; y < y1; ++y)
        for (std::int32_t x = x0; x < x1; ++x)
            FBitmap->FPixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(FBitmap->FWidth) +
                             static_cast<std::size_t>(x)] = AColor;
}

void TCanvas::Blend(std::int32_t AX, std::int32_t AY, TAlphaColor AColor, float AOpacity) {
    std::uint32_t& dst = FBitmap->FPixels[static_cast<std::size_t>(AY) * static_cast<std::size_t>(FBitmap->FWidth) +
                                          static_cast<std::size_t>(AX)];
    const double sa = Channel(AColor, 24) * std::clamp(static_cast<double>(AOpacity), 0.0, 1.0);
    if (sa <= 0.0) return;
    const double da = Channel(dst, 24);
    const double oa = sa + da * (1.0 - sa);
    auto mix = [&](int AShift) {
        if (oa <= 0.0) return 0.0;
        return (Channel(AColor, AShift) * sa + Channel(dst, AShift) * da * (1.0 - sa)) / oa;
    };
    dst = TAlphaColorRec::Make(ToByte(oa), ToByte(mix(16)), ToByte(mix(8)), ToByte(mix(0)));
}

void TCanvas::FillArea(const TRectF& ARect, TAlphaColor AColor, float AOpacity) {
    std::int32_t x0, x1, y0, y1;
    CoveredRange(std::min(ARect.Left, ARect.Right), std::max(ARect.Left, ARect.Right), FBitmap->FWidth, x0, x1);
    CoveredRange(std::min(ARect.Top, ARect.Bottom), std::max(ARect.Top, ARect.Bottom), FBitmap->FHeight, y0, y1);
    for (std::int32_t y = y0; y < y1; ++y)
        for (std::int32_t x = x0; x < x1; ++x) Blend(x, y, AColor, AOpacity);
}

void TCanvas::FillRect(const TRectF& ARect, float AOpacity) {
    if (FBitmap == nullptr) return;
    FillArea(ARect, FFillColor, AOpacity);
}

void TCanvas::DrawRect(const TRectF& ARect, float AOpacity) {
    if (FBitmap == nullptr || FStrokeThickness <= 0.0f) return;
    const float h = FStrokeThickness / 2.0f;
    const float l = std::min(ARect.Left, ARect.Right), r = std::max(ARect.Left, ARect.Right);
    const float t = std::min(ARect.Top, ARect.Bottom), b = std::max(ARect.Top, ARect.Bottom);
    // Top and bottom bands span the corners; the side bands fill in between,
    // so no pixel is blended twice.
    FillArea({l - h, t - h, r + h, t + h}, FStrokeColor, AOpacity);
    if (b - h > t + h) {
        FillArea({l - h, b - h, r + h, b + h}, FStrokeColor, AOpacity);
        FillArea({l - h, t + h, l + h, b - h}, FStrokeColor, AOpacity);
        FillArea({r - h, t + h, r + h, b - h}, FStrokeColor, AOpacity);
    } else {
        FillArea({l - h, t + h, r + h, b + h}, FStrokeColor, AOpacity);
    }
}

void TCanvas::DrawBitmap(const TBitmap& ABitmap, const TRectF& ASrcRect, const TRectF& ADstRect, float AOpacity,
                         bool AHighSpeed) {
    if (FBitmap == nullptr || ABitmap.IsEmpty()) return;
    const double sw = ASrcRect.Right - ASrcRect.Left, sh = ASrcRect.Bottom - ASrcRect.Top;
    const double dw = ADstRect.Right - ADstRect.Left, dh = ADstRect.Bottom - ADstRect.Top;
    if (sw <= 0.0 || sh <= 0.0 || dw <= 0.0 || dh <= 0.0) return;
    // The source is read from a copy, so a bitmap may draw onto itself.
    const std::vector<std::uint32_t> src = ABitmap.FPixels;
    const std::int32_t w = ABitmap.Width(), h = ABitmap.Height();
    auto texel = [&](std::int32_t AX, std::int32_t AY) {
        AX = std::clamp(AX, 0, w - 1);
        AY = std::clamp(AY, 0, h - 1);
        return src[static_cast<std::size_t>(AY) * static_cast<std::size_t>(w) + static_cast<std::size_t>(AX)];
    };
    // Source area clipped to the bitmap.
    const double cl = std::max(0.0, static_cast<double>(ASrcRect.Left));
    const double ct = std::max(0.0, static_cast<double>(ASrcRect.Top));
    const double cr = std::min(static_cast<double>(w), static_cast<double>(ASrcRect.Right));
    const double cb = std::min(static_cast<double>(h), static_cast<double>(ASrcRect.Bottom));
    if (cr <= cl || cb <= ct) return;
    const double sx = sw / dw, sy = sh / dh;
    std::int32_t x0, x1, y0, y1;
    CoveredRange(static_cast<float>(ADstRect.Left + (cl - ASrcRect.Left) / sx),
                 static_cast<float>(ADstRect.Left + (cr - ASrcRect.Left) / sx), FBitmap->FWidth, x0, x1);
    CoveredRange(static_cast<float>(ADstRect.Top + (ct - ASrcRect.Top) / sy),
                 static_cast<float>(ADstRect.Top + (cb - ASrcRect.Top) / sy), FBitmap->FHeight, y0, y1);
    for (std::int32_t y = y0; y < y1; ++y) {
        const double v = ASrcRect.Top + (y + 0.5 - ADstRect.Top) * sy;
        for (std::int32_t x = x0; x < x1; ++x) {
            const double u = ASrcRect.Left + (x + 0.5 - ADstRect.Left) * sx;
            TAlphaColor c;
            if (AHighSpeed) {
                c = texel(static_cast<std::int32_t>(std::floor(u)), static_cast<std::int32_t>(std::floor(v)));
            } else {
                const double fx = u - 0.5, fy = v - 0.5;
                const auto ix = static_cast<std::int32_t>(std::floor(fx));
                const auto iy = static_cast<std::int32_t>(std::floor(fy));
                const double ax = fx - ix, ay = fy - iy;
                const TAlphaColor c00 = texel(ix, iy), c10 = texel(ix + 1, iy);
                const TAlphaColor c01 = texel(ix, iy + 1), c11 = texel(ix + 1, iy + 1);
                // Interpolated with premultiplied alpha, so transparent texels add no colour.
                const double a00 = Channel(c00, 24), a10 = Channel(c10, 24), a01 = Channel(c01, 24),
                             a11 = Channel(c11, 24);
                const double w00 = (1 - ax) * (1 - ay), w10 = ax * (1 - ay), w01 = (1 - ax) * ay, w11 = ax * ay;
                const double a = a00 * w00 + a10 * w10 + a01 * w01 + a11 * w11;
                auto chan = [&](int AShift) {
                    if (a <= 0.0) return 0.0;
                    return (Channel(c00, AShift) * a00 * w00 + Channel(c10, AShift) * a10 * w10 +
                            Channel(c01, AShift) * a01 * w01 + Channel(c11, AShift) * a11 * w11) /
                           a;
                };
                c = TAlphaColorRec::Make(ToByte(a), ToByte(chan(16)), ToByte(chan(8)), ToByte(chan(0)));
            }
            Blend(x, y, c, AOpacity);
        }
    }
}

}  // namespace Fw
