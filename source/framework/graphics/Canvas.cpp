/*
 * Draws rectangles, bitmaps and text by changing the 32-bit pixels of one TBitmap. A rectangle
 * goes from drawing coordinates through ToDevice into bitmap coordinates, Covered turns it into
 * whole-pixel ranges cut to the bitmap and the clip, and Blend or a plain store writes the pixels.
 * The dashed outline and the text work out their own pixel positions and test them against
 * ClipRect instead. No drawing method checks for an open scene: BeginScene and EndScene only hold
 * the shared lock and report the change, so callers must put them around the drawing.
 */
#include "framework/graphics/Canvas.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "framework/graphics/Bitmap.h"
#include "framework/graphics/Context3D.h"
#include "framework/graphics/FontCache.h"

namespace Fw {

namespace {

// The pixel range [first, last) whose centres lie inside [ALow, AHigh),
// clipped to 0..ALimit.
void CoveredRange(float ALow, float AHigh, std::int32_t ALimit, std::int32_t& AFirst, std::int32_t& ALast) {
    // Pixel i has its centre at i + 0.5, so the first one inside is ceil(low - 0.5) and the first
    // one past the end is ceil(high - 0.5). For 0.5 to 2.5 this gives 0 and 2: pixels 0 and 1,
    // while pixel 2, centred exactly on the high edge, is left out. Two rectangles that share an
    // edge therefore neither overlap nor leave a gap.
    const double lo = std::ceil(static_cast<double>(ALow) - 0.5);
    const double hi = std::ceil(static_cast<double>(AHigh) - 0.5);
    // Clamped while still a double, because converting a value beyond the int32 range would be
    // undefined.
    AFirst = static_cast<std::int32_t>(std::clamp(lo, 0.0, static_cast<double>(ALimit)));
    ALast = static_cast<std::int32_t>(std::clamp(hi, 0.0, static_cast<double>(ALimit)));
}

// One colour channel as 0..1. The shifts used here are 24 for alpha, 16 for red, 8 for green and 0
// for blue.
double Channel(TAlphaColor AColor, int AShift) { return static_cast<double>((AColor >> AShift) & 0xFFu) / 255.0; }

// Rounds to the nearest step instead of truncating: 0.5 becomes 127.5 and then 128. The clamp
// absorbs small excesses that the blending arithmetic can leave.
std::uint8_t ToByte(double AValue) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(AValue, 0.0, 1.0) * 255.0));
}

std::atomic<std::int32_t> gMaxBitmapSize{16384};

}  // namespace

std::int32_t TCanvas::MaxBitmapSize() { return gMaxBitmapSize.load(); }
// Values below 1 are stored as 1, so the limit is never zero or negative.
void TCanvas::SetMaxBitmapSize(std::int32_t AValue) { gMaxBitmapSize.store(AValue < 1 ? 1 : AValue); }
std::string TCanvas::FontFileName() { return FontCache::FileName(); }
void TCanvas::SetFontFileName(const std::string& AFileName) { FontCache::SetFileName(AFileName); }

TCanvas::TCanvas(TBitmap* ABitmap) : FBitmap(ABitmap) {}

// Cuts the stored clip to the bitmap's present size on every call, since FClip may come from a
// saved state or from a time when the bitmap was larger. The result can be inverted: a clip of
// 10..20 on a bitmap 5 wide gives Left 10 and Right 5. Callers must treat Left >= Right as empty.
TRect TCanvas::ClipRect() const {
    const TRect whole{0, 0, Width(), Height()};
    if (!FClipSet) return whole;
    return {std::max(FClip.Left, 0), std::max(FClip.Top, 0), std::min(FClip.Right, whole.Right),
            std::min(FClip.Bottom, whole.Bottom)};
}

// Maps all four corners and takes their bounds, so the result is ordered even when the matrix
// mirrors. With m11 = -1 and m31 = 10, the edges 2 and 5 map to 8 and 5 and come back as Left 5,
// Right 8.
TRectF TCanvas::ToDevice(const TRectF& ARect) const {
    auto map = [&](float AX, float AY) {
        return TPointF{AX * FMatrix.m11 + AY * FMatrix.m21 + FMatrix.m31, AX * FMatrix.m12 + AY * FMatrix.m22 + FMatrix.m32};
    };
    const TPointF a = map(ARect.Left, ARect.Top), b = map(ARect.Right, ARect.Top);
    const TPointF c = map(ARect.Left, ARect.Bottom), d = map(ARect.Right, ARect.Bottom);
    return {std::min({a.X, b.X, c.X, d.X}), std::min({a.Y, b.Y, c.Y, d.Y}), std::max({a.X, b.X, c.X, d.X}),
            std::max({a.Y, b.Y, c.Y, d.Y})};
}

void TCanvas::IntersectClipRect(const TRectF& ARect) {
    const TRectF r = ToDevice(ARect);
    std::int32_t x0, x1, y0, y1;
    CoveredRange(r.Left, r.Right, Width(), x0, x1);
    CoveredRange(r.Top, r.Bottom, Height(), y0, y1);
    // Read before FClip is overwritten: the new clip is the overlap with the old one, or with the
    // whole bitmap when none was set. Repeated calls can only narrow it.
    const TRect current = ClipRect();
    FClip = {std::max(x0, current.Left), std::max(y0, current.Top), std::min(x1, current.Right),
             std::min(y1, current.Bottom)};
    // Without an overlap the clip collapses to zero size instead of turning inside out: 20..30
    // against a current 0..10 gives Left 20, Right 10, and Right is raised to 20. Nothing is drawn
    // until the clip is reset or restored.
    if (FClip.Right < FClip.Left) FClip.Right = FClip.Left;
    if (FClip.Bottom < FClip.Top) FClip.Bottom = FClip.Top;
    FClipSet = true;
}

TCanvasSaveState TCanvas::SaveState() const {
    TCanvasSaveState state;
    state.Matrix = FMatrix;
    // Four times -1 marks "no clip set". It cannot be confused with a clip made by
    // IntersectClipRect, whose edges are never negative.
    state.Clip = FClipSet ? FClip : TRect{-1, -1, -1, -1};
    return state;
}

// Recognises the -1 mark that SaveState writes and then returns to the unclipped state. A
// default-constructed state holds the clip 0, 0, 0, 0 instead, which counts as a real, empty clip:
// restoring it stops all clipped drawing.
void TCanvas::RestoreState(const TCanvasSaveState& AState) {
    FMatrix = AState.Matrix;
    FClipSet = !(AState.Clip.Left == -1 && AState.Clip.Top == -1 && AState.Clip.Right == -1 &&
                 AState.Clip.Bottom == -1);
    if (FClipSet) FClip = AState.Clip;
}

// Sorts the edges first, so a rectangle with swapped sides covers the same pixels. The ranges are
// half-open and lie inside the bitmap unless they are empty, in which case a start may exceed its
// end. Callers index the pixel array without further checks, so they depend on these limits.
void TCanvas::Covered(const TRectF& ADeviceRect, std::int32_t& AX0, std::int32_t& AX1, std::int32_t& AY0,
                      std::int32_t& AY1) const {
    CoveredRange(std::min(ADeviceRect.Left, ADeviceRect.Right), std::max(ADeviceRect.Left, ADeviceRect.Right),
                 Width(), AX0, AX1);
    CoveredRange(std::min(ADeviceRect.Top, ADeviceRect.Bottom), std::max(ADeviceRect.Top, ADeviceRect.Bottom),
                 Height(), AY0, AY1);
    const TRect clip = ClipRect();
    AX0 = std::max(AX0, clip.Left);
    AX1 = std::min(AX1, clip.Right);
    AY0 = std::max(AY0, clip.Top);
    AY1 = std::min(AY1, clip.Bottom);
}

TCanvas::~TCanvas() {
    // A canvas freed inside a scene gives the lock back.
    if (FBeginSceneCount > 0) TContext3D::CanvasLock().unlock();
}

// A fixed answer that does not depend on any canvas or bitmap.
TCanvasStyles TCanvas::GetCanvasStyle() {
    return {TCanvasStyle::SupportClipRects, TCanvasStyle::SupportModulation};
}

// A canvas without a bitmap measures 0 x 0, so its clip rectangle and all covered ranges come out
// empty.
std::int32_t TCanvas::Width() const { return FBitmap != nullptr ? FBitmap->Width() : 0; }
std::int32_t TCanvas::Height() const { return FBitmap != nullptr ? FBitmap->Height() : 0; }

// Only the first level takes the lock; nested calls just raise the count. After an answer of false
// the count is unchanged, so the caller must not call EndScene, which would close an enclosing
// scene too early.
bool TCanvas::BeginScene() {
    if (FBitmap == nullptr || FBitmap->IsEmpty()) return false;
    if (FBeginSceneCount == 0) TContext3D::CanvasLock().lock();
    ++FBeginSceneCount;
    return true;
}

void TCanvas::EndScene() {
    if (FBeginSceneCount <= 0) return;
    if (--FBeginSceneCount > 0) return;
    // Released before the notification, so whatever BitmapChanged sets off does not run under this
    // scene's lock. FBitmap needs no null test here, because the count can only rise above zero
    // when a bitmap is present.
    TContext3D::CanvasLock().unlock();
    FBitmap->BitmapChanged();
}

void TCanvas::Clear(TAlphaColor AColor) {
    if (FBitmap == nullptr) return;
    std::vector<std::uint32_t>& pixels = FBitmap->FPixels.Write();
    std::fill(pixels.begin(), pixels.end(), AColor);
}

// Stores the colour as it is, alpha included, so it can also make pixels transparent, which
// blending cannot do. Unlike Clear it follows the matrix and the clip.
void TCanvas::ClearRect(const TRectF& ARect, TAlphaColor AColor) {
    if (FBitmap == nullptr) return;
    std::int32_t x0, x1, y0, y1;
    Covered(ToDevice(ARect), x0, x1, y0, y1);
    // Tested before Write is called, so a rectangle that covers nothing does not cause shared
    // pixels to be copied.
    if (y0 >= y1 || x0 >= x1) return;
    std::vector<std::uint32_t>& pixels = FBitmap->FPixels.Write();
    for (std::int32_t y = y0; y < y1; ++y)
        for (std::int32_t x = x0; x < x1; ++x)
            pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(FBitmap->FWidth) +
                   static_cast<std::size_t>(x)] = AColor;
}

// Does not test FBitmap; each drawing method has to rule out null before it gets here.
std::uint32_t* TCanvas::Target() { return FBitmap->FPixels.Write().data(); }

// Source-over mixing on colours that are not premultiplied. Opaque red at opacity 0.5 over opaque
// blue gives oa = 1 and red and blue 0.5 each, so 0xFF800080. Over a clear pixel oa is 0.5 and red
// is 0.5 / 0.5 = 1, so 0x80FF0000: dividing by oa keeps the colour from darkening. The position is
// not checked and must lie inside the bitmap.
void TCanvas::Blend(std::uint32_t* ATarget, std::int32_t AX, std::int32_t AY, TAlphaColor AColor, float AOpacity) {
    std::uint32_t& dst =
        ATarget[static_cast<std::size_t>(AY) * static_cast<std::size_t>(FBitmap->FWidth) + static_cast<std::size_t>(AX)];
    const double sa = Channel(AColor, 24) * std::clamp(static_cast<double>(AOpacity), 0.0, 1.0);
    // Leaves the pixel bit for bit as it was, and ensures oa is above zero for the division in
    // mix.
    if (sa <= 0.0) return;
    // An opaque source replaces the pixel (what the mix below gives exactly).
    if (sa >= 1.0) {
        dst = AColor;
        return;
    }
    const double da = Channel(dst, 24);
    const double oa = sa + da * (1.0 - sa);
    auto mix = [&](int AShift) {
        if (oa <= 0.0) return 0.0;
        return (Channel(AColor, AShift) * sa + Channel(dst, AShift) * da * (1.0 - sa)) / oa;
    };
    dst = TAlphaColorRec::Make(ToByte(oa), ToByte(mix(16)), ToByte(mix(8)), ToByte(mix(0)));
}

// Takes bitmap coordinates, so callers apply ToDevice first; passing drawing coordinates would
// skip the matrix.
void TCanvas::FillArea(const TRectF& ARect, TAlphaColor AColor, float AOpacity) {
    std::int32_t x0, x1, y0, y1;
    Covered(ARect, x0, x1, y0, y1);
    if (y0 >= y1 || x0 >= x1) return;
    std::uint32_t* target = Target();
    for (std::int32_t y = y0; y < y1; ++y)
        for (std::int32_t x = x0; x < x1; ++x) Blend(target, x, y, AColor, AOpacity);
}

void TCanvas::FillRect(const TRectF& ARect, float AOpacity) {
    if (FBitmap == nullptr) return;
    FillArea(ToDevice(ARect), FFillColor, AOpacity);
}

void TCanvas::DrawRect(const TRectF& ARect, float AOpacity) {
    if (FBitmap == nullptr || FStrokeThickness <= 0.0f) return;
    const TRectF device = ToDevice(ARect);
    // Half the stroke in bitmap pixels. The horizontal scale sets it for all four sides: a
    // thickness of 2 with m11 = 1.5 gives h = 1.5, whatever the vertical scale is.
    const float h = FStrokeThickness * std::fabs(FMatrix.m11) / 2.0f;
    const float l = device.Left, r = device.Right;
    const float t = device.Top, b = device.Bottom;
    // Top and bottom bands span the corners; the side bands fill in between,
    // so no pixel is blended twice.
    FillArea({l - h, t - h, r + h, t + h}, FStrokeColor, AOpacity);
    // True when there is room between the top and bottom bands. With top 10, bottom 20 and h = 1
    // the bands are 9..11 and 19..21, and the sides fill 11..19. With bottom 11 the bands would
    // overlap, so the other branch fills just the remaining 11..12 below the top band.
    if (b - h > t + h) {
        FillArea({l - h, b - h, r + h, b + h}, FStrokeColor, AOpacity);
        FillArea({l - h, t + h, l + h, b - h}, FStrokeColor, AOpacity);
        FillArea({r - h, t + h, r + h, b - h}, FStrokeColor, AOpacity);
    } else {
        FillArea({l - h, t + h, r + h, b + h}, FStrokeColor, AOpacity);
    }
}

void TCanvas::DrawBitmap(const TBitmap& ABitmap, const TRectF& ASrcRect, const TRectF& ADestRect, float AOpacity,
                         bool AHighSpeed) {
    if (FBitmap == nullptr || ABitmap.IsEmpty()) return;
    const TRectF ADstRect = ToDevice(ADestRect);
    const double sw = ASrcRect.Right - ASrcRect.Left, sh = ASrcRect.Bottom - ASrcRect.Top;
    const double dw = ADstRect.Right - ADstRect.Left, dh = ADstRect.Bottom - ADstRect.Top;
    if (sw <= 0.0 || sh <= 0.0 || dw <= 0.0 || dh <= 0.0) return;
    // A bitmap drawing onto itself reads from a copy.
    std::vector<std::uint32_t> copy;
    // Otherwise pixels already written by this call would be read again as source when the two
    // areas overlap.
    if (&ABitmap == FBitmap) copy = ABitmap.FPixels.Read();
    const std::vector<std::uint32_t>& src = &ABitmap == FBitmap ? copy : ABitmap.FPixels.Read();
    const std::int32_t w = ABitmap.Width(), h = ABitmap.Height();
    // Repeats the border pixels for positions outside the bitmap, which bilinear sampling needs at
    // the edges. The limit is the whole bitmap, not ASrcRect, so smooth scaling can mix in pixels
    // just beside the requested part.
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
    // Source pixels per bitmap pixel, taken from the unclipped rectangles so that clipping the
    // source does not change the scale.
    const double sx = sw / dw, sy = sh / dh;
    std::int32_t x0, x1, y0, y1;
    // Carries the clipped source edges back to the destination. A source of -10..30 on a bitmap 20
    // wide, drawn to 0..80, has sx = 0.5; its valid part 0..20 lands on 20..60, and the rest of
    // the destination stays untouched.
    Covered({static_cast<float>(ADstRect.Left + (cl - ASrcRect.Left) / sx),
             static_cast<float>(ADstRect.Top + (ct - ASrcRect.Top) / sy),
             static_cast<float>(ADstRect.Left + (cr - ASrcRect.Left) / sx),
             static_cast<float>(ADstRect.Top + (cb - ASrcRect.Top) / sy)},
            x0, x1, y0, y1);
    if (y0 >= y1 || x0 >= x1) return;
    std::uint32_t* target = Target();
    // Pixel for pixel at a whole-pixel offset (a frame shown at its size):
    // the nearest texel is the pixel at that offset, and an opaque one
    // replaces the pixel, a clear one leaves it, as Blend does.
    const double offsetX = ASrcRect.Left - ADstRect.Left, offsetY = ASrcRect.Top - ADstRect.Top;
    // The scale must be exactly 1 and both offsets whole. A source starting at 5 and drawn at 2
    // has offset 3, so pixel 2 takes texel 5.
    if (AHighSpeed && sx == 1.0 && sy == 1.0 && offsetX == std::floor(offsetX) && offsetY == std::floor(offsetY)) {
        const auto dx = static_cast<std::int32_t>(offsetX), dy = static_cast<std::int32_t>(offsetY);
        const bool whole = AOpacity >= 1.0f;
        for (std::int32_t y = y0; y < y1; ++y) {
            const std::uint32_t* row = src.data() + static_cast<std::size_t>(std::clamp(y + dy, 0, h - 1)) *
                                                        static_cast<std::size_t>(w);
            std::uint32_t* out = target + static_cast<std::size_t>(y) * static_cast<std::size_t>(FBitmap->FWidth);
            for (std::int32_t x = x0; x < x1; ++x) {
                const TAlphaColor c = row[std::clamp(x + dx, 0, w - 1)];
                const std::uint32_t alpha = c >> 24;
                // Skips Blend for the two simple cases at full opacity. At a lower opacity even
                // opaque pixels have to be mixed.
                if (whole && alpha == 0xFFu)
                    out[x] = c;
                else if (!whole || alpha != 0)
                    Blend(target, x, y, c, AOpacity);
            }
        }
        return;
    }
    for (std::int32_t y = y0; y < y1; ++y) {
        // Samples at the pixel's centre. At double size sy is 0.5, so rows 0 and 1 give v = 0.25
        // and 0.75, both in source row 0, and row 2 gives 1.25, in source row 1.
        const double v = ASrcRect.Top + (y + 0.5 - ADstRect.Top) * sy;
        for (std::int32_t x = x0; x < x1; ++x) {
            const double u = ASrcRect.Left + (x + 0.5 - ADstRect.Left) * sx;
            TAlphaColor c;
            if (AHighSpeed) {
                c = texel(static_cast<std::int32_t>(std::floor(u)), static_cast<std::int32_t>(std::floor(v)));
            } else {
                // Texel centres lie at .5, hence the shift: u = 1.25 gives fx = 0.75, so ix = 0
                // and ax = 0.75, a quarter of texel 0 and three quarters of texel 1.
                const double fx = u - 0.5, fy = v - 0.5;
                // Floor, not a plain cast, which would round -0.25 up to 0 and make the weight
                // negative. Floor gives -1 and a weight of 0.75, and texel then clamps the -1 to
                // the border.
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
                    // Four clear texels have no colour to recover, and dividing by a would fail.
                    // Otherwise the division undoes the alpha weighting: halfway between opaque
                    // red and clear white, a is 0.5 and red is 0.5 / 0.5 = 1, with no white mixed
                    // in.
                    if (a <= 0.0) return 0.0;
                    return (Channel(c00, AShift) * a00 * w00 + Channel(c10, AShift) * a10 * w10 +
                            Channel(c01, AShift) * a01 * w01 + Channel(c11, AShift) * a11 * w11) /
                           a;
                };
                c = TAlphaColorRec::Make(ToByte(a), ToByte(chan(16)), ToByte(chan(8)), ToByte(chan(0)));
            }
            Blend(target, x, y, c, AOpacity);
        }
    }
}

void TCanvas::DrawDashRect(const TRectF& ARect, float AOpacity) {
    if (FBitmap == nullptr) return;
    const TRectF r = ToDevice(ARect);
    // Infinite or NaN edges cannot be converted to pixel numbers.
    if (!std::isfinite(r.Left) || !std::isfinite(r.Top) || !std::isfinite(r.Right) || !std::isfinite(r.Bottom))
        return;
    // The pixel whose centre the 1-pixel band centred on an edge covers.
    auto pixelOf = [](float AEdge) {
        // The band runs from edge - 0.5 to edge + 0.5, and pixel i belongs to it when i + 0.5 lies
        // inside, so i = ceil(edge - 1). Edge 10 gives pixel 9 and edge 10.5 gives pixel 10.
        return static_cast<std::int64_t>(std::ceil(static_cast<double>(AEdge) - 1.0));
    };
    const std::int64_t x0 = pixelOf(r.Left), x1 = pixelOf(r.Right);
    const std::int64_t y0 = pixelOf(r.Top), y1 = pixelOf(r.Bottom);
    if (x1 < x0 || y1 < y0) return;
    const TRect clip = ClipRect();
    std::uint32_t* target = Target();
    // The walk's index of each pixel is arithmetic, so only the visible part
    // of each side is visited, however large the rectangle.
    auto plot = [&](std::int64_t AIndex, std::int64_t AX, std::int64_t AY) {
        // Indexes 0, 1 and 2 of each group of four are drawn and 3 is left out. Clipped pixels
        // still count in the index, so the dashes do not shift when the clip changes.
        if (AIndex % 4 < 3)
            Blend(target, static_cast<std::int32_t>(AX), static_cast<std::int32_t>(AY), FStrokeColor, AOpacity);
    };
    auto visible = [](std::int64_t ALow, std::int64_t AHigh, std::int32_t AClipLow, std::int32_t AClipHigh,
                      std::int64_t& AFrom, std::int64_t& ATo) {
        AFrom = std::max<std::int64_t>(ALow, AClipLow);
        // Both walk limits are inclusive while the clip's high edge is exclusive, hence the - 1.
        ATo = std::min<std::int64_t>(AHigh, static_cast<std::int64_t>(AClipHigh) - 1);
        return AFrom <= ATo;
    };
    std::int64_t from, to;
    // Pixels per side, each corner counted once. For x 0..4 and y 0..3 they are 5, 3 and 4, so the
    // right column starts at index 5, the bottom row at 8 and the left column at 12; its 2 pixels
    // complete the 14 of the outline.
    const std::int64_t top = x1 - x0 + 1, right = y1 - y0, bottom = x1 - x0;
    // Top row, left to right.
    if (y0 >= clip.Top && y0 < clip.Bottom && visible(x0, x1, clip.Left, clip.Right, from, to))
        for (std::int64_t x = from; x <= to; ++x) plot(x - x0, x, y0);
    // With a single row the bottom row would be the top row again and be blended twice; the test
    // for a single column below does the same for the left column.
    if (y1 == y0) return;
    // Right column, downwards.
    if (x1 >= clip.Left && x1 < clip.Right && visible(y0 + 1, y1, clip.Top, clip.Bottom, from, to))
        for (std::int64_t y = from; y <= to; ++y) plot(top + (y - y0 - 1), x1, y);
    if (x1 == x0) return;
    // Bottom row, right to left.
    if (y1 >= clip.Top && y1 < clip.Bottom && visible(x0, x1 - 1, clip.Left, clip.Right, from, to))
        for (std::int64_t x = from; x <= to; ++x) plot(top + right + (x1 - 1 - x), x, y1);
    // Left column, upwards.
    if (x0 >= clip.Left && x0 < clip.Right && visible(y0 + 1, y1 - 1, clip.Top, clip.Bottom, from, to))
        for (std::int64_t y = from; y <= to; ++y) plot(top + right + bottom + (y1 - 1 - y), x0, y);
}

namespace {

// One laid-out line without its break characters; Width is the sum of its glyph advances in
// pixels.
struct TTextLine {
    std::u32string Text;
    std::int32_t Width = 0;
};

// The font's size in pixels, kept within 1..1024 (a glyph is rendered at
// that size and kept).
std::int32_t PixelSizeOf(const TFont& AFont, const TMatrix& AMatrix) {
    // Only the vertical scale sizes the text: size 12 with m22 = 1.5 gives 18 pixels. A zero or
    // non-finite scale counts as 1, and a non-finite font size falls back to 12 below.
    const double scale = std::fabs(static_cast<double>(AMatrix.m22));
    const double size = static_cast<double>(AFont.Size) * (scale > 0.0 && std::isfinite(scale) ? scale : 1.0);
    if (!std::isfinite(size)) return 12;
    return static_cast<std::int32_t>(std::lround(std::clamp(size, 1.0, 1024.0)));
}

// The glyphs of one font: pixel size and the styles that change glyphs.
struct TFace {
    std::int32_t Size;
    bool Bold, Italic;

    TFace(const TFont& AFont, std::int32_t ASize)
        : Size(ASize),
          Bold(AFont.Style.Contains(TFontStyle::fsBold)),
          Italic(AFont.Style.Contains(TFontStyle::fsItalic)) {}
    const FontCache::TGlyph& Glyph(char32_t ACode) const { return FontCache::Glyph(Size, ACode, Bold, Italic); }
};

// Sums the half-open range AFrom..ATo with no kerning between pairs. FillText moves its pen by the
// same advances, so the measured and the drawn widths agree.
std::int32_t Advance(const TFace& AFace, const std::u32string& AText, std::size_t AFrom, std::size_t ATo) {
    std::int32_t width = 0;
    for (std::size_t i = AFrom; i < ATo; ++i) width += AFace.Glyph(AText[i]).Advance;
    return width;
}

// The lines of the text: hard breaks at CR LF, CR or LF; soft breaks when
// wrapping at AMaxWidth pixels.
std::vector<TTextLine> LayOut(const TFace& AFace, const std::u32string& AText, bool AWrap, double AMaxWidth) {
    std::vector<TTextLine> lines;
    std::size_t start = 0;
    auto addParagraph = [&](std::size_t AFrom, std::size_t ATo) {
        if (!AWrap) {
            lines.push_back({AText.substr(AFrom, ATo - AFrom), Advance(AFace, AText, AFrom, ATo)});
            return;
        }
        std::size_t lineStart = AFrom;
        while (true) {
            std::int32_t width = 0;
            std::size_t i = lineStart, lastSpace = std::u32string::npos;
            bool broke = false;
            for (; i < ATo; ++i) {
                const std::int32_t adv = AFace.Glyph(AText[i]).Advance;
                // A space never starts a new line; it may hang over the edge. The test i >
                // lineStart puts at least one character on each line, so the loop advances even
                // when a single glyph is wider than AMaxWidth.
                if (AText[i] != U' ' && width + adv > AMaxWidth && i > lineStart) {
                    std::size_t end = i, next = i;
                    // With advances of 10 and a limit of 35, "ab cd" overflows at c (30 + 10). The
                    // last space is at 2, so the line is "ab" and the next starts at 3. Without a
                    // space the word is cut before the character that did not fit.
                    if (lastSpace != std::u32string::npos) {
                        end = lastSpace;
                        next = lastSpace + 1;
                    }
                    // Spaces before a soft break are dropped so they do not affect alignment or
                    // underline. The last line of a paragraph keeps its trailing spaces.
                    std::size_t trimmed = end;
                    while (trimmed > lineStart && AText[trimmed - 1] == U' ') --trimmed;
                    lines.push_back({AText.substr(lineStart, trimmed - lineStart), Advance(AFace, AText, lineStart, trimmed)});
                    while (next < ATo && AText[next] == U' ') ++next;
                    lineStart = next;
                    broke = true;
                    break;
                }
                if (AText[i] == U' ') lastSpace = i;
                width += adv;
            }
            if (!broke) {
                lines.push_back({AText.substr(lineStart, ATo - lineStart), Advance(AFace, AText, lineStart, ATo)});
                return;
            }
            if (lineStart >= ATo) return;
        }
    };
    for (std::size_t i = 0; i < AText.size(); ++i) {
        if (AText[i] == U'\r' || AText[i] == U'\n') {
            addParagraph(start, i);
            // Steps over the LF of a CR LF pair, which would otherwise count as a second, empty
            // line.
            if (AText[i] == U'\r' && i + 1 < AText.size() && AText[i + 1] == U'\n') ++i;
            start = i + 1;
        }
    }
    addParagraph(start, AText.size());
    return lines;
}

}  // namespace

// Measured with the identity matrix, so the result is in drawing units whatever the canvas scale
// is. Line breaks are not interpreted: the whole text counts as one line.
float TCanvas::TextWidth(std::string_view AText) {
    const TFace face(FFont, PixelSizeOf(FFont, TMatrix::Identity()));
    const std::u32string text = FontCache::DecodeUtf8(AText);
    return static_cast<float>(Advance(face, text, 0, text.size()));
}

float TCanvas::TextHeight(std::string_view) {
    return static_cast<float>(FontCache::Metrics(PixelSizeOf(FFont, TMatrix::Identity())).LineHeight);
}

void TCanvas::FillText(const TRectF& ARect, std::string_view AText, bool AWordWrap, float AOpacity,
                       TFillTextFlags AFlags, TTextAlign ATextAlign, TTextAlign AVTextAlign) {
    if (FBitmap == nullptr) return;
    // Size, wrapping and alignment are all worked out in bitmap pixels after the matrix, so the
    // line breaks can differ between scales.
    const std::int32_t size = PixelSizeOf(FFont, FMatrix);
    const FontCache::TMetrics metrics = FontCache::Metrics(size);
    if (AText.empty()) return;
    const TRectF r = ToDevice(ARect);
    if (!std::isfinite(r.Left) || !std::isfinite(r.Top) || !std::isfinite(r.Right) || !std::isfinite(r.Bottom))
        return;
    const TFace face(FFont, size);
    const std::vector<TTextLine> lines = LayOut(face, FontCache::DecodeUtf8(AText), AWordWrap, r.Width());
    if (AFlags.Contains(TFillTextFlag::RightToLeft)) {
        if (ATextAlign == TTextAlign::Leading)
            ATextAlign = TTextAlign::Trailing;
        else if (ATextAlign == TTextAlign::Trailing)
            ATextAlign = TTextAlign::Leading;
    }
    // Height of the whole block. It may exceed the rectangle: three lines of 14 centred in a
    // height of 20 start 11 above its top. ARect only places the text; just the canvas clip cuts
    // it.
    const double total = static_cast<double>(metrics.LineHeight) * static_cast<double>(lines.size());
    double top = r.Top;
    if (AVTextAlign == TTextAlign::Center) top += (r.Height() - total) / 2.0;
    if (AVTextAlign == TTextAlign::Trailing) top = r.Bottom - total;
    const TRect clip = ClipRect();
    const double opacity = std::clamp(static_cast<double>(AOpacity), 0.0, 1.0);
    std::uint32_t* target = Target();
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const TTextLine& line = lines[n];
        double x = r.Left;
        if (ATextAlign == TTextAlign::Center) x += (r.Width() - line.Width) / 2.0;
        if (ATextAlign == TTextAlign::Trailing) x = r.Right - line.Width;
        // Far outside the bitmap nothing shows; the positions stay in range.
        auto pen = static_cast<std::int32_t>(std::clamp(std::floor(x + 0.5), -1e9, 1e9));
        const auto baseline = static_cast<std::int32_t>(std::clamp(
            std::floor(top + static_cast<double>(metrics.LineHeight) * static_cast<double>(n) + 0.5), -1e9, 1e9)) +
            metrics.Ascender;
        for (char32_t code : line.Text) {
            const FontCache::TGlyph& glyph = face.Glyph(code);
            for (std::int32_t gy = 0; gy < glyph.Height; ++gy) {
                // glyph.Top counts upwards from the baseline to the glyph's first row: baseline 20
                // and Top 9 put that row at 11.
                const std::int32_t py = baseline - glyph.Top + gy;
                if (py < clip.Top || py >= clip.Bottom) continue;
                for (std::int32_t gx = 0; gx < glyph.Width; ++gx) {
                    const std::int32_t px = pen + glyph.Left + gx;
                    if (px < clip.Left || px >= clip.Right) continue;
                    const std::uint8_t c = glyph.Coverage[static_cast<std::size_t>(gy * glyph.Width + gx)];
                    // The glyph's coverage scales the opacity, which smooths the edges: 128 at
                    // full opacity blends at about 0.5.
                    if (c != 0) Blend(target, px, py, FFillColor, static_cast<float>(opacity * c / 255.0));
                }
            }
            pen += glyph.Advance;
        }
        // Underline below the baseline, strike-out through the lower-case
        // letters' middle; both as thick as the glyphs' strokes.
        const std::int32_t thickness = std::max(1, static_cast<std::int32_t>(std::lround(size / 14.0)));
        // The pen has moved by exactly line.Width, so subtracting it gives back the line's start.
        const std::int32_t lineStart = pen - line.Width;
        // Blends a bar from the line's start to the final pen position, cut to the clip beforehand
        // because Blend does not check positions. At size 28 the bar is 2 pixels thick and the
        // underline starts 3 below the baseline.
        auto rule = [&](std::int32_t ATop) {
            for (std::int32_t py = std::max(ATop, clip.Top); py < std::min(ATop + thickness, clip.Bottom); ++py)
                for (std::int32_t px = std::max(lineStart, clip.Left); px < std::min(pen, clip.Right); ++px)
                    Blend(target, px, py, FFillColor, static_cast<float>(opacity));
        };
        if (FFont.Style.Contains(TFontStyle::fsUnderline))
            rule(baseline + std::max(1, static_cast<std::int32_t>(std::lround(size / 10.0))));
        if (FFont.Style.Contains(TFontStyle::fsStrikeOut))
            rule(baseline - static_cast<std::int32_t>(std::lround(metrics.Ascender * 0.3)) - thickness / 2);
    }
}

}  // namespace Fw
