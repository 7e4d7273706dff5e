/*
 * Supplies small value types for positions, rectangles and colours, with inline arithmetic and no
 * shared mutable state. Integer points and rectangles become float ones through Create, and Round
 * leads back. Rectangles store edges, not extents, so width and height are differences and can be
 * negative; the methods differ in how they treat that. Colours cross between packed and float form
 * through TAlphaColorF::Create and ToAlphaColor, which take channels apart and join them with
 * TAlphaColorRec. Float colour arithmetic does not clamp, so range is enforced only by Clamp or on
 * packing.
 */
#pragma once
// The framework's 2D value records and colours: TPoint, TPointF, TRect,
// TRectF, the packed ARGB colour TAlphaColor and the floating-point colour
// TAlphaColorF, plus the float comparison helpers every math record uses.
//
// All records are plain aggregates of their fields in declaration order, so
// they can be copied as bytes, stored in vertex and uniform buffers and
// brace-initialised ({x, y}).

#include <cmath>
#include <cstdint>
#include <type_traits>

namespace Fw {

// Tolerances of the framework's float comparisons.
namespace TEpsilon {
inline constexpr float Vector = 1e-4f;     // SameValue, IsZero, box emptiness
inline constexpr float Position = 1e-3f;
// Below the smallest normal float (about 1.18e-38), so it is held as a subnormal; in a mode that
// treats subnormals as zero it acts as 0.
inline constexpr float Matrix = 1e-40f;    // matrix inverse, quaternion conversion
inline constexpr float Zero = 1e-12f;
}  // namespace TEpsilon

// |A - B| <= Epsilon, compared in double; the framework's default tolerance is 1e-4.
inline bool SameValue(float A, float B, float Epsilon = TEpsilon::Vector) {
    // Widening first keeps the subtraction from being rounded to float. By default 1.0 and 1.00005
    // are the same, 1.0 and 1.0002 are not. NaN equals nothing here, and neither do two equal
    // infinities, since their difference is NaN.
    return std::fabs(static_cast<double>(A) - static_cast<double>(B)) <= static_cast<double>(Epsilon);
}
// There is no default tolerance: a call with just two doubles resolves to the float overload and
// narrows them.
inline bool SameValue(double A, double B, double Epsilon) { return std::fabs(A - B) <= Epsilon; }
// |A| <= Epsilon.
inline bool IsZero(float A, float Epsilon = TEpsilon::Vector) {
    return std::fabs(static_cast<double>(A)) <= static_cast<double>(Epsilon);
}

// ---------------------------------------------------------------------------
// Integer point and rectangle.

struct TPoint {
    std::int32_t X;
    std::int32_t Y;

    static constexpr TPoint Create(std::int32_t AX, std::int32_t AY) { return {AX, AY}; }
    friend constexpr bool operator==(const TPoint&, const TPoint&) = default;
    // Coordinates are signed, so results must fit into 32 bits; overflow is undefined.
    friend constexpr TPoint operator+(TPoint A, TPoint B) { return {A.X + B.X, A.Y + B.Y}; }
    friend constexpr TPoint operator-(TPoint A, TPoint B) { return {A.X - B.X, A.Y - B.Y}; }
};
// Guards the padding-free layout that copying the record as bytes depends on.
static_assert(sizeof(TPoint) == 8);

struct TRect {
    std::int32_t Left;
    std::int32_t Top;
    std::int32_t Right;
    std::int32_t Bottom;

    static constexpr TRect Create(std::int32_t ALeft, std::int32_t ATop, std::int32_t ARight,
                                  std::int32_t ABottom) {
        return {ALeft, ATop, ARight, ABottom};
    }
    // Not clamped: an inverted rectangle gives a negative extent, so test IsEmpty() first where
    // that matters.
    constexpr std::int32_t Width() const { return Right - Left; }
    constexpr std::int32_t Height() const { return Bottom - Top; }
    // Compares edges instead of extents, so the answer does not hang on a subtraction that could
    // overflow.
    constexpr bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
    constexpr TPoint TopLeft() const { return {Left, Top}; }
    constexpr TPoint BottomRight() const { return {Right, Bottom}; }
    friend constexpr bool operator==(const TRect&, const TRect&) = default;
};
static_assert(sizeof(TRect) == 16);

// ---------------------------------------------------------------------------
// Float point, size and rectangle.

struct TPointF {
    float X;
    float Y;

    static constexpr TPointF Create(float AX, float AY) { return {AX, AY}; }
    // A float holds every integer only up to 16777216; beyond that coordinates may be rounded,
    // 16777217 becoming 16777216.
    static constexpr TPointF Create(TPoint P) { return {static_cast<float>(P.X), static_cast<float>(P.Y)}; }
    static constexpr TPointF Zero() { return {0.0f, 0.0f}; }

    friend constexpr TPointF operator+(TPointF A, TPointF B) { return {A.X + B.X, A.Y + B.Y}; }
    friend constexpr TPointF operator-(TPointF A, TPointF B) { return {A.X - B.X, A.Y - B.Y}; }
    friend constexpr TPointF operator-(TPointF A) { return {-A.X, -A.Y}; }
    friend constexpr TPointF operator*(TPointF A, float F) { return {A.X * F, A.Y * F}; }
    friend constexpr TPointF operator*(float F, TPointF A) { return {A.X * F, A.Y * F}; }
    // Zero is not checked for; under IEEE arithmetic it yields infinities or NaN.
    friend constexpr TPointF operator/(TPointF A, float F) { return {A.X / F, A.Y / F}; }
    TPointF& operator+=(TPointF B) { X += B.X; Y += B.Y; return *this; }
    TPointF& operator-=(TPointF B) { X -= B.X; Y -= B.Y; return *this; }
    // Exact comparison; EqualsTo compares with a tolerance.
    friend constexpr bool operator==(const TPointF&, const TPointF&) = default;
    // The tolerance applies to each coordinate separately, not to the distance. Left at its
    // default of 0, it accepts only equal coordinates.
    bool EqualsTo(TPointF P, float Epsilon = 0.0f) const {
        return SameValue(X, P.X, Epsilon) && SameValue(Y, P.Y, Epsilon);
    }

    // The product of two floats is exact in double, so rounding comes only from the sum and the
    // final narrowing.
    float DotProduct(TPointF P) const {
        return static_cast<float>(static_cast<double>(X) * P.X + static_cast<double>(Y) * P.Y);
    }
    // Squaring in double avoids float overflow: 1e30 squared is 1e60, far beyond a float but well
    // within a double.
    float Length() const {
        return static_cast<float>(std::sqrt(static_cast<double>(X) * X + static_cast<double>(Y) * Y));
    }
    float Distance(TPointF P) const { return (P - *this).Length(); }
    // {3, 4} has length 5 and becomes {0.6, 0.8}.
    TPointF Normalize() const {
        const double L = std::sqrt(static_cast<double>(X) * X + static_cast<double>(Y) * Y);
        // A zero vector has no direction and is returned unchanged, which also avoids dividing by
        // zero.
        if (L <= 0.0) return *this;
        return {static_cast<float>(X / L), static_cast<float>(Y / L)};
    }
    // Exact, unlike the free IsZero with its tolerance, which this member hides inside the struct.
    bool IsZero() const { return X == 0.0f && Y == 0.0f; }
    // Rounded to the nearest integers, halves to even.
    TPoint Round() const {
        // nearbyint follows the current rounding mode; in the default one 2.5 gives 2 and 3.5
        // gives 4. The result must fit into 32 bits, as converting NaN or a value out of range is
        // undefined.
        return {static_cast<std::int32_t>(std::nearbyint(X)), static_cast<std::int32_t>(std::nearbyint(Y))};
    }
};
static_assert(sizeof(TPointF) == 8);

struct TSizeF {
    float Width;
    float Height;

    static constexpr TSizeF Create(float AWidth, float AHeight) { return {AWidth, AHeight}; }
    friend constexpr bool operator==(const TSizeF&, const TSizeF&) = default;
};
static_assert(sizeof(TSizeF) == 8);

enum class THorzRectAlign : std::uint8_t { Center, Left, Right };
enum class TVertRectAlign : std::uint8_t { Center, Top, Bottom };

// Emptiness has two measures here: IsEmpty() allows a tolerance, while Union, Intersect and
// PlaceInto compare with exactly zero. A rectangle 0.00005 wide is empty by default for the first
// but still counts in a Union.
struct TRectF {
    float Left;
    float Top;
    float Right;
    float Bottom;

    static constexpr TRectF Create(float ALeft, float ATop, float ARight, float ABottom) {
        return {ALeft, ATop, ARight, ABottom};
    }
    // Extents are not checked, so a negative one gives an inverted rectangle.
    static constexpr TRectF Create(TPointF ATopLeft, float AWidth, float AHeight) {
        return {ATopLeft.X, ATopLeft.Y, ATopLeft.X + AWidth, ATopLeft.Y + AHeight};
    }
    static constexpr TRectF Create(TRect R) {
        return {static_cast<float>(R.Left), static_cast<float>(R.Top), static_cast<float>(R.Right),
                static_cast<float>(R.Bottom)};
    }
    static constexpr TRectF Empty() { return {0.0f, 0.0f, 0.0f, 0.0f}; }

    constexpr float Width() const { return Right - Left; }
    constexpr float Height() const { return Bottom - Top; }
    constexpr TSizeF Size() const { return {Width(), Height()}; }
    constexpr TPointF TopLeft() const { return {Left, Top}; }
    constexpr TPointF BottomRight() const { return {Right, Bottom}; }
    constexpr TPointF CenterPoint() const { return {(Left + Right) * 0.5f, (Top + Bottom) * 0.5f}; }
    // Empty when either extent is at most Epsilon (an inverted rectangle is empty).
    bool IsEmpty(float Epsilon = TEpsilon::Vector) const { return Width() <= Epsilon || Height() <= Epsilon; }
    // Left and top edges belong to the rectangle, right and bottom do not. Of {0, 0, 10, 10} and
    // {10, 0, 20, 10}, only the second contains the point {10, 5}, so adjoining rectangles never
    // both claim a point.
    constexpr bool Contains(TPointF P) const { return P.X >= Left && P.X < Right && P.Y >= Top && P.Y < Bottom; }
    constexpr bool IntersectsWith(const TRectF& R) const {
        // Strict comparisons: rectangles that merely share an edge do not intersect. Extents are
        // not tested, so a zero-size rectangle strictly inside another counts here, while
        // Intersect returns Empty() for it.
        return Left < R.Right && R.Left < Right && Top < R.Bottom && R.Top < Bottom;
    }
    // Changes the rectangle itself and returns it, so calls can be chained.
    TRectF& Offset(float DX, float DY) { Left += DX; Right += DX; Top += DY; Bottom += DY; return *this; }
    // Each side moves, so the width changes by twice DX. Negative amounts shrink and can invert:
    // width 10 with DX = -6 ends at -2.
    TRectF& Inflate(float DX, float DY) { Left -= DX; Right += DX; Top -= DY; Bottom += DY; return *this; }
    // The smallest rectangle holding both; an empty operand does not count.
    static TRectF Union(const TRectF& A, const TRectF& B);
    // The common part; Empty() when they do not overlap.
    static TRectF Intersect(const TRectF& A, const TRectF& B);
    // The rectangle moved into ADesignatedArea: its own size when it fits,
    // else shrunk (aspect ratio kept) until it just fits; then placed at the
    // area's left/centre/right and top/centre/bottom. An area without
    // extent gives an empty rectangle at the placed point.
    TRectF PlaceInto(const TRectF& ADesignatedArea, THorzRectAlign AHorzAlign = THorzRectAlign::Center,
                     TVertRectAlign AVertAlign = TVertRectAlign::Center) const;
    // Rounded outwards to integers.
    TRect Round() const {
        // Each edge goes to its own nearest integer, halves to even in the default rounding mode:
        // 0.5 gives 0 and 1.5 gives 2. The width can therefore differ from the rounded width.
        return {static_cast<std::int32_t>(std::nearbyint(Left)), static_cast<std::int32_t>(std::nearbyint(Top)),
                static_cast<std::int32_t>(std::nearbyint(Right)), static_cast<std::int32_t>(std::nearbyint(Bottom))};
    }
    friend constexpr bool operator==(const TRectF&, const TRectF&) = default;
    bool EqualsTo(const TRectF& R, float Epsilon = 0.0f) const {
        return SameValue(Left, R.Left, Epsilon) && SameValue(Top, R.Top, Epsilon) &&
               SameValue(Right, R.Right, Epsilon) && SameValue(Bottom, R.Bottom, Epsilon);
    }
};
static_assert(sizeof(TRectF) == 16);

inline TRectF TRectF::PlaceInto(const TRectF& ADesignatedArea, THorzRectAlign AHorzAlign,
                                TVertRectAlign AVertAlign) const {
    // Negative extents, and NaN ones, count as 0 from here on, for the area as well as for the
    // rectangle.
    const double aw = ADesignatedArea.Width() > 0.0f ? ADesignatedArea.Width() : 0.0;
    const double ah = ADesignatedArea.Height() > 0.0f ? ADesignatedArea.Height() : 0.0;
    double w = Width() > 0.0f ? Width() : 0.0;
    double h = Height() > 0.0f ? Height() : 0.0;
    if (w > aw || h > ah) {
        // An area lacking either extent leaves nothing to scale to, and the ratio below would
        // divide by zero.
        if (aw <= 0.0 || ah <= 0.0) {
            w = 0.0;
            h = 0.0;
        } else {
            // The tighter direction decides. A 200 x 100 rectangle in a 100 x 100 area has ratios
            // 2 and 1, so both sides are divided by 2, giving 100 x 50.
            const double ratio = std::fmax(w / aw, h / ah);
            // fmin removes rounding excess, so the result is no wider than the area and the slack
            // used below is never negative.
            w = std::fmin(w / ratio, aw);
            h = std::fmin(h / ratio, ah);
        }
    }
    double x = ADesignatedArea.Left, y = ADesignatedArea.Top;
    switch (AHorzAlign) {
        // Half the slack goes before the rectangle: for the 100 x 50 case in an area at {0, 0}, y
        // becomes 25 and the result is {0, 25, 100, 75}.
        case THorzRectAlign::Center: x += (aw - w) / 2.0; break;
        case THorzRectAlign::Left: break;
        case THorzRectAlign::Right: x += aw - w; break;
    }
    switch (AVertAlign) {
        case TVertRectAlign::Center: y += (ah - h) / 2.0; break;
        case TVertRectAlign::Top: break;
        case TVertRectAlign::Bottom: y += ah - h; break;
    }
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(x + w), static_cast<float>(y + h)};
}

inline TRectF TRectF::Union(const TRectF& A, const TRectF& B) {
    // Allows a union to be accumulated starting from Empty(). When both are empty, B is returned
    // as it stands.
    if (A.Width() <= 0.0f || A.Height() <= 0.0f) return B;
    if (B.Width() <= 0.0f || B.Height() <= 0.0f) return A;
    return {A.Left < B.Left ? A.Left : B.Left, A.Top < B.Top ? A.Top : B.Top,
            A.Right > B.Right ? A.Right : B.Right, A.Bottom > B.Bottom ? A.Bottom : B.Bottom};
}

inline TRectF TRectF::Intersect(const TRectF& A, const TRectF& B) {
    // Largest left and top, smallest right and bottom: {0, 0, 10, 10} with {5, 5, 20, 8} gives {5,
    // 5, 10, 8}.
    TRectF R{A.Left > B.Left ? A.Left : B.Left, A.Top > B.Top ? A.Top : B.Top,
             A.Right < B.Right ? A.Right : B.Right, A.Bottom < B.Bottom ? A.Bottom : B.Bottom};
    // Disjoint operands would give inverted edges and touching ones zero extent; both become the
    // same all-zero rectangle.
    if (R.Right <= R.Left || R.Bottom <= R.Top) return Empty();
    return R;
}

// ---------------------------------------------------------------------------
// Colours.

// Packed 32-bit colour: alpha in bits 24..31, red 16..23, green 8..15, blue 0..7
// (in memory on a little-endian machine: B, G, R, A). It converts to and from
// its 32-bit number implicitly and computes as one; it is a type of its own
// only so that run-time typed values can tell a colour from a number.
struct TAlphaColor {
    using TIntegerType = std::uint32_t;
    // A default-made colour equals Null: black with alpha 0, not opaque black.
    std::uint32_t Value = 0;

    constexpr TAlphaColor() noexcept = default;
    constexpr TAlphaColor(std::uint32_t AValue) noexcept : Value(AValue) {}
    // Comparisons and binary operators go through this conversion, so an expression such as C | 1u
    // has the type of the number, not of the colour.
    constexpr operator std::uint32_t() const noexcept { return Value; }

    constexpr TAlphaColor& operator|=(std::uint32_t AValue) noexcept { Value |= AValue; return *this; }
    constexpr TAlphaColor& operator&=(std::uint32_t AValue) noexcept { Value &= AValue; return *this; }
    constexpr TAlphaColor& operator^=(std::uint32_t AValue) noexcept { Value ^= AValue; return *this; }
    // Shift counts must lie in 0..31; others are undefined.
    constexpr TAlphaColor& operator<<=(int AShift) noexcept { Value <<= AShift; return *this; }
    constexpr TAlphaColor& operator>>=(int AShift) noexcept { Value >>= AShift; return *this; }
    // Adds to the whole number, not per channel: a full blue carries into green, 0x000000FF + 1
    // being 0x00000100.
    constexpr TAlphaColor& operator+=(std::uint32_t AValue) noexcept { Value += AValue; return *this; }
    constexpr TAlphaColor& operator-=(std::uint32_t AValue) noexcept { Value -= AValue; return *this; }
};
// Vertex buffers copy colours with memcpy, which requires both properties.
static_assert(sizeof(TAlphaColor) == 4 && std::is_trivially_copyable_v<TAlphaColor>);

namespace TAlphaColors {
inline constexpr TAlphaColor Null = 0x00000000u;
// The same number as Black; as a mask it selects the alpha bits.
inline constexpr TAlphaColor Alpha = 0xFF000000u;
inline constexpr TAlphaColor Black = 0xFF000000u;
inline constexpr TAlphaColor White = 0xFFFFFFFFu;
inline constexpr TAlphaColor Red = 0xFFFF0000u;
// Half-intensity green (0x80); the full channel is Lime.
inline constexpr TAlphaColor Green = 0xFF008000u;
inline constexpr TAlphaColor Lime = 0xFF00FF00u;
inline constexpr TAlphaColor Blue = 0xFF0000FFu;
inline constexpr TAlphaColor Yellow = 0xFFFFFF00u;
inline constexpr TAlphaColor Cyan = 0xFF00FFFFu;
inline constexpr TAlphaColor Aqua = 0xFF00FFFFu;
inline constexpr TAlphaColor Magenta = 0xFFFF00FFu;
inline constexpr TAlphaColor Fuchsia = 0xFFFF00FFu;
// Darker than Darkgray: its channels are 0x80 against 0xA9.
inline constexpr TAlphaColor Gray = 0xFF808080u;
inline constexpr TAlphaColor Silver = 0xFFC0C0C0u;
inline constexpr TAlphaColor Lightgray = 0xFFD3D3D3u;
inline constexpr TAlphaColor Darkgray = 0xFFA9A9A9u;
inline constexpr TAlphaColor Orange = 0xFFFFA500u;
inline constexpr TAlphaColor Navy = 0xFF000080u;
inline constexpr TAlphaColor Maroon = 0xFF800000u;
inline constexpr TAlphaColor Olive = 0xFF808000u;
inline constexpr TAlphaColor Purple = 0xFF800080u;
inline constexpr TAlphaColor Teal = 0xFF008080u;
}  // namespace TAlphaColors

// Channel access of a packed colour.
namespace TAlphaColorRec {
constexpr std::uint8_t A(TAlphaColor C) { return static_cast<std::uint8_t>(C >> 24); }
// The cast keeps the low 8 bits, which drops the channels above: 0xFF336699 >> 16 is 0xFF33,
// giving 0x33.
constexpr std::uint8_t R(TAlphaColor C) { return static_cast<std::uint8_t>(C >> 16); }
constexpr std::uint8_t G(TAlphaColor C) { return static_cast<std::uint8_t>(C >> 8); }
constexpr std::uint8_t B(TAlphaColor C) { return static_cast<std::uint8_t>(C); }
constexpr TAlphaColor Make(std::uint8_t A, std::uint8_t R, std::uint8_t G, std::uint8_t B) {
    // Widened to unsigned before shifting, because a byte promotes to signed int and an alpha of
    // 0x80 or more would reach the sign bit.
    return (static_cast<std::uint32_t>(A) << 24) | (static_cast<std::uint32_t>(R) << 16) |
           (static_cast<std::uint32_t>(G) << 8) | static_cast<std::uint32_t>(B);
}
}  // namespace TAlphaColorRec

// Floating-point colour, each channel nominally 0..1.
struct TAlphaColorF {
    // Memory order is R, G, B, A, unlike the packed colour's, so the two convert by channel and
    // not by copying bytes.
    float R;
    float G;
    float B;
    float A;

    // Alpha comes last and defaults to opaque, whereas TAlphaColorRec::Make takes it first.
    static constexpr TAlphaColorF Create(float AR, float AG, float AB, float AA = 1.0f) { return {AR, AG, AB, AA}; }
    // Channel / 255 each.
    static constexpr TAlphaColorF Create(TAlphaColor C) {
        // Byte 128 becomes about 0.50196, and ToAlphaColor turns it back into 128.
        return {TAlphaColorRec::R(C) / 255.0f, TAlphaColorRec::G(C) / 255.0f, TAlphaColorRec::B(C) / 255.0f,
                TAlphaColorRec::A(C) / 255.0f};
    }
    // Each channel clamped to 0..1, times 255, rounded to the nearest integer
    // (a NaN channel gives 0).
    TAlphaColor ToAlphaColor() const {
        return TAlphaColorRec::Make(ToByte(A), ToByte(R), ToByte(G), ToByte(B));
    }
    TAlphaColorF Clamp() const { return {Clamp01(R), Clamp01(G), Clamp01(B), Clamp01(A)}; }
    // Half-transparent red {1, 0, 0, 0.5} becomes {0.5, 0, 0, 0.5}. Alpha is kept, so applying it
    // twice darkens the colour again.
    TAlphaColorF PremultipliedAlpha() const { return {R * A, G * A, B * A, A}; }

    friend constexpr TAlphaColorF operator+(TAlphaColorF X, TAlphaColorF Y) {
        // Alpha is summed like the other channels and nothing is clamped, so intermediate results
        // may leave 0..1.
        return {X.R + Y.R, X.G + Y.G, X.B + Y.B, X.A + Y.A};
    }
    friend constexpr TAlphaColorF operator-(TAlphaColorF X, TAlphaColorF Y) {
        return {X.R - Y.R, X.G - Y.G, X.B - Y.B, X.A - Y.A};
    }
    // Scales alpha too; to fade only the colour, alpha has to be restored afterwards.
    friend constexpr TAlphaColorF operator*(TAlphaColorF X, float F) { return {X.R * F, X.G * F, X.B * F, X.A * F}; }
    friend constexpr TAlphaColorF operator*(TAlphaColorF X, TAlphaColorF Y) {
        return {X.R * Y.R, X.G * Y.G, X.B * Y.B, X.A * Y.A};
    }
    friend constexpr bool operator==(const TAlphaColorF&, const TAlphaColorF&) = default;

private:
    // NaN fails both comparisons and so ends at 0.
    static float Clamp01(float V) { return V > 1.0f ? 1.0f : (V > 0.0f ? V : 0.0f); }
    static std::uint8_t ToByte(float V) {
        // Clamping first keeps the result in 0..255; an unclamped 2.0 would give 510 and wrap to
        // 254. lround takes halves away from zero in any rounding mode, so 0.5 gives 127.5 and
        // then 128.
        return static_cast<std::uint8_t>(std::lround(static_cast<double>(Clamp01(V)) * 255.0));
    }
};
static_assert(sizeof(TAlphaColorF) == 16);

}  // namespace Fw
