#pragma once
// The engine's image filters: affine and perspective transforms, crop,
// Gaussian blur, glow, inner glow, reflection and a page-turn transition,
// each a framework filter with fixed GLSL pixel shaders. At start-up they
// replace whatever the framework's filter registry held.

#include <cstdint>

#include "framework/graphics/Filters.h"

namespace Tavolin {

// A 3 x 3 matrix in this field order (translation third and sixth, the
// projective terms seventh and eighth). Points are row vectors:
// x' = x m11 + y m21 + m31, y' = x m12 + y m22 + m32.
struct TAffineMatrix {
    float m11, m12, m31;
    float m21, m22, m32;
    float m13, m23, m33;

    static TAffineMatrix Identity() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }
    static TAffineMatrix Translation(float AX, float AY);
    static TAffineMatrix Scaling(float AX, float AY);
    static TAffineMatrix Rotation(float ARadians);
    friend bool operator==(const TAffineMatrix&, const TAffineMatrix&) = default;
};

TAffineMatrix MatrixMultiply(const TAffineMatrix& A, const TAffineMatrix& B);
// w = x m13 + y m23 + 1; the point is divided by w unless w is exactly 0 or 1.
Fw::TPointF MatrixTransformPoint(const TAffineMatrix& M, const Fw::TPointF& P);
float MatrixDeterminant(const TAffineMatrix& M);
TAffineMatrix MatrixAdjoint(const TAffineMatrix& M);
TAffineMatrix MatrixScale(const TAffineMatrix& M, float AFactor);
// The identity when |determinant| < 1e-40.
TAffineMatrix MatrixInverse(const TAffineMatrix& M);
// The square-to-quadrilateral matrix of four corners (already divided by the
// picture size); all zeros when the corners make it degenerate.
TAffineMatrix SquareToQuad(const Fw::TPointF& ATopLeft, const Fw::TPointF& ATopRight,
                           const Fw::TPointF& ABottomRight, const Fw::TPointF& ABottomLeft);

class TTavolinAffineFilter : public Fw::TFilter {
    FW_CLASS(TTavolinAffineFilter, Fw::TFilter)
public:
    TTavolinAffineFilter();
    static Fw::TFilterRec FilterAttr();
    // The transform for an input of AWidth x AHeight (before fitting).
    virtual TAffineMatrix CalcMatrix(std::int32_t AWidth, std::int32_t AHeight);
    const TAffineMatrix& Matrix() const { return FMatrix; }
    const TAffineMatrix& InvMatrix() const { return FInvMatrix; }

protected:
    Fw::TPoint CalcSize(std::int32_t AWidth, std::int32_t AHeight) override;
    void LoadShaders() override;

    TAffineMatrix FMatrix = TAffineMatrix::Identity();
    TAffineMatrix FInvMatrix = TAffineMatrix::Identity();
};

class TTavolinPerspectiveFilter : public TTavolinAffineFilter {
    FW_CLASS(TTavolinPerspectiveFilter, TTavolinAffineFilter)
public:
    TTavolinPerspectiveFilter();
    static Fw::TFilterRec FilterAttr();
    TAffineMatrix CalcMatrix(std::int32_t AWidth, std::int32_t AHeight) override;

protected:
    void LoadShaders() override;
};

class TTavolinCropFilter : public Fw::TFilter {
    FW_CLASS(TTavolinCropFilter, Fw::TFilter)
public:
    TTavolinCropFilter();
    static Fw::TFilterRec FilterAttr();

protected:
    Fw::TPoint CalcSize(std::int32_t AWidth, std::int32_t AHeight) override;
};

class TTavolinGaussianBlurFilter : public Fw::TFilter {
    FW_CLASS(TTavolinGaussianBlurFilter, Fw::TFilter)
public:
    TTavolinGaussianBlurFilter();
    static Fw::TFilterRec FilterAttr();

protected:
    void LoadShaders() override;
};

class TTavolinGlowFilter : public Fw::TFilter {
    FW_CLASS(TTavolinGlowFilter, Fw::TFilter)
public:
    TTavolinGlowFilter();
    static Fw::TFilterRec FilterAttr();

protected:
    void LoadShaders() override;
};

class TTavolinInnerGlowFilter : public Fw::TFilter {
    FW_CLASS(TTavolinInnerGlowFilter, Fw::TFilter)
public:
    TTavolinInnerGlowFilter();
    static Fw::TFilterRec FilterAttr();

protected:
    void LoadShaders() override;
};

class TTavolinReflectionFilter : public Fw::TFilter {
    FW_CLASS(TTavolinReflectionFilter, Fw::TFilter)
public:
    TTavolinReflectionFilter();
    static Fw::TFilterRec FilterAttr();
};

class TTavolinSwipeFilter : public Fw::TFilter {
    FW_CLASS(TTavolinSwipeFilter, Fw::TFilter)
public:
    TTavolinSwipeFilter();
    static Fw::TFilterRec FilterAttr();

    // The fold geometry for an output of AWidth x AHeight (pixels in,
    // normalised out); nothing changes for an empty size, and a fold whose
    // direction or slope is degenerate keeps the previous geometry.
    void CalcGeometry(std::int32_t AWidth, std::int32_t AHeight);
    Fw::TPointF APoint() const { return FAPoint; }
    Fw::TPointF A1Point() const { return FA1Point; }
    Fw::TPointF BPoint() const { return FBPoint; }
    Fw::TPointF CPoint() const { return FCPoint; }
    Fw::TPointF LineAB() const { return FLineAB; }
    Fw::TPointF LineAB1() const { return FLineAB1; }
    float K() const { return FK; }
    float Length() const { return FLength; }

protected:
    Fw::TPoint CalcSize(std::int32_t AWidth, std::int32_t AHeight) override;
    void LoadShaders() override;

private:
    Fw::TPointF FAPoint{0, 0}, FA1Point{0, 0}, FBPoint{0, 0}, FCPoint{0, 0}, FLineAB{0, 0}, FLineAB1{0, 0};
    float FK = 0.0f;
    float FLength = 0.0f;
};

class TFilterManagerHack {
public:
    // Empties the framework's registry and registers the engine's eight
    // filters: "Geometry" (affine, perspective, crop), "Blur" (Gaussian),
    // "Style" (glow, inner glow, reflection), "Transition" (swipe).
    static void ReregisterFilters();
};

namespace Filters {
void Initialize();
void Finalize();
}  // namespace Filters

}  // namespace Tavolin
