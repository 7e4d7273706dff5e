/*
 * Builds the GLSL pixel shaders for eight image filters, works out the numbers they need and puts
 * the filters into the framework's registry. Each constructor copies its FilterAttr values into
 * the instance and registers one shader per pass, so the order of FShaders is the pass order.
 * CalcSize decides the output size; the affine, perspective and swipe filters also compute their
 * geometry there, so it has to run before LoadShaders hands that geometry to the shader. Geometry
 * is held with y downwards and mostly as fractions of the picture, while textures are sampled with
 * y upwards.
 */
#include "lib/materials/Tavolin.Filters.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "framework/graphics/Context3D.h"
#include "framework/graphics/Shaders.h"

namespace Tavolin {

namespace {

using Fw::TFilterValueRec;
using Fw::TPointF;
using Kind = Fw::TContextShaderVariableKind;

// Register takes variable kinds as plain bytes, so the enum values are converted once here.
constexpr std::uint8_t KFloat = static_cast<std::uint8_t>(Kind::Float);
constexpr std::uint8_t KVector = static_cast<std::uint8_t>(Kind::Vector);
constexpr std::uint8_t KTexture = static_cast<std::uint8_t>(Kind::Texture);

constexpr TPointF NoPoint{0.0f, 0.0f};
constexpr TPointF MaxPoint{65535.0f, 65535.0f};

// Round half to even, as the output sizes are rounded.
std::int32_t RoundEven(double AValue) {
    // NaN and infinity become 0. Other values are clamped before the cast, because converting an
    // out-of-range double to an integer is undefined. In the default rounding mode 2.5 gives 2 and
    // 3.5 gives 4.
    if (!std::isfinite(AValue)) return 0;
    const double clamped = std::clamp(AValue, -2147483648.0, 2147483647.0);
    return static_cast<std::int32_t>(std::nearbyint(clamped));
}

// ---------------------------------------------------------------------------
// Shader texts. Texture coordinates have y upwards; the geometry of the
// transforms is worked out with y downwards (pixel rows), hence the flips.

const char* const Head = R"(#version 430
in vec2 v_TexCoord0;
out vec4 o_Color;
uniform sampler2D _Input;
)";

// Runs backwards: for each output pixel the inverse matrix finds the source position s. Each
// uniform holds one matrix column, so a dot product with (x, y, 1) gives one coordinate. Positions
// outside the picture become transparent instead of repeating its edge.
const char* const AffineCode = R"(uniform vec4 _Matrix1;
uniform vec4 _Matrix2;
void main() {
    vec3 p = vec3(v_TexCoord0.x, 1.0 - v_TexCoord0.y, 1.0);
    vec2 s = vec2(dot(_Matrix1.xyz, p), dot(_Matrix2.xyz, p));
    if (s.x < 0.0 || s.x > 1.0 || s.y < 0.0 || s.y > 1.0) {
        o_Color = vec4(0.0);
    } else {
        o_Color = texture(_Input, vec2(s.x, 1.0 - s.y));
    }
}
)";

// As the affine shader, but with a third column that yields the divisor z. Since x, y and z come
// from the same matrix, a common factor in that matrix cancels in the division.
const char* const PerspectiveCode = R"(uniform vec4 _Matrix1;
uniform vec4 _Matrix2;
uniform vec4 _Matrix3;
void main() {
    vec3 p = vec3(v_TexCoord0.x, 1.0 - v_TexCoord0.y, 1.0);
    float z = dot(_Matrix3.xyz, p);
    vec2 s = vec2(dot(_Matrix1.xyz, p), dot(_Matrix2.xyz, p));
    if (z != 1.0) s /= z;
    if (s.x < 0.0 || s.x > 1.0 || s.y < 0.0 || s.y > 1.0) {
        o_Color = vec4(0.0);
    } else {
        o_Color = texture(_Input, vec2(s.x, 1.0 - s.y));
    }
}
)";

// Stretches the output's 0..1 square over the rectangle, whose corners are fractions of the input
// here. The flip back to y upwards comes after that mapping, and parts of the rectangle beyond the
// input are transparent.
const char* const CropCode = R"(uniform vec4 _LeftTop;
uniform vec4 _RightBottom;
void main() {
    vec2 p = vec2(v_TexCoord0.x, 1.0 - v_TexCoord0.y) * (_RightBottom.xy - _LeftTop.xy) + _LeftTop.xy;
    p.y = 1.0 - p.y;
    if (p.x < 0.0 || p.x > 1.0 || p.y < 0.0 || p.y > 1.0) {
        o_Color = vec4(0.0);
    } else {
        o_Color = texture(_Input, p);
    }
}
)";

// Builds one direction of a two-pass blur; only the axis of the offset differs. The index k + 8
// runs from 0 to 18 for k = -8 .. 10, so the loop bounds and the table length must change
// together. The weights add up to about 1, which keeps overall brightness.
std::string GaussianCode(bool AVertical) {
    std::string s = R"(uniform float _Width;
const float Weights[19] = float[](0.03887254, 0.0431734808, 0.0473619401, 0.051319249, 0.0549249202, 0.058062654,
    0.0606265292, 0.0625268966, 0.0636955872, 0.03887254, 0.0636955872, 0.0625268966, 0.0606265292, 0.058062654,
    0.0549249202, 0.051319249, 0.0473619401, 0.0431734808, 0.03887254);
void main() {
    vec4 c = vec4(0.0);
    for (int k = -8; k <= 10; k++) {
)";
    // Clamping the coordinate makes taps beyond the border read the edge pixels again.
    s += AVertical ? "        vec2 t = clamp(v_TexCoord0 + vec2(0.0, float(k) / _Width), 0.0, 1.0);\n"
                   : "        vec2 t = clamp(v_TexCoord0 + vec2(float(k) / _Width, 0.0), 0.0, 1.0);\n";
    s += R"(        c += texture(_Input, t) * Weights[k + 8];
    }
    o_Color = c;
}
)";
    return s;
}

// The glow's alpha sum along one axis (k = -7 .. 7, symmetric weights).
std::string GlowSum(bool AVertical) {
    // Only half of the symmetric kernel is stored and abs(k) picks the weight: k = -3 and k = 3
    // both use Weights[3]. Counted on both sides the weights add up to about 1.069, so a fully
    // opaque neighbourhood gives slightly more than 1. The text uses _Width, which the caller must
    // declare before it.
    std::string s = R"(const float Weights[8] = float[](0.0988529697, 0.0968955457, 0.0912527889, 0.0825689360, 0.0717819855,
    0.0599573553, 0.0481169038, 0.0345378630);
float glowAlpha() {
    float a = 0.0;
    for (int k = -7; k <= 7; k++) {
)";
    s += AVertical ? "        vec2 t = clamp(v_TexCoord0 + vec2(0.0, float(k) / _Width), 0.0, 1.0);\n"
                   : "        vec2 t = clamp(v_TexCoord0 + vec2(float(k) / _Width, 0.0), 0.0, 1.0);\n";
    s += R"(        a += Weights[abs(k)] * texture(_Input, t).a;
    }
    return a;
}
)";
    return s;
}

// Produces the four glow shaders from two flags. The horizontal pass passes on nothing but a
// blurred alpha; the vertical pass blurs that again and applies the colour.
std::string GlowCode(bool AVertical, bool AInner) {
    std::string s = "uniform float _Width;\n";
    // These uniforms are declared only in the vertical pass, so LoadShaders sets them only when
    // FPass is 1, and the variable lists given to Register follow the same split.
    if (AVertical) s += "uniform vec4 _FillColor;\n";
    if (AVertical && AInner) s += "uniform sampler2D _Original;\n";
    s += GlowSum(AVertical);
    s += "void main() {\n    float a = glowAlpha();\n";
    // The inner glow inverts the alpha after the first blur, so the glow is strong where
    // transparent pixels are near. The vertical pass then multiplies by the original picture's
    // alpha, which keeps the glow inside the shape.
    if (!AVertical)
        s += AInner ? "    o_Color = vec4(0.0, 0.0, 0.0, 1.0 - a);\n" : "    o_Color = vec4(0.0, 0.0, 0.0, a);\n";
    else if (AInner)
        s += "    o_Color = _FillColor * a * texture(_Original, v_TexCoord0).a;\n";
    else
        s += "    o_Color = _FillColor * a;\n";
    s += "}\n";
    return s;
}

// Reads the input upside down and fades it from the top of the output. With _Length 0.5, a pixel a
// quarter of the way down has f = 0.5 and keeps half its strength; from the middle downwards
// nothing is left. All four channels are scaled together.
const char* const ReflectionCode = R"(uniform float _Opacity;
uniform float _Length;
void main() {
    vec4 c = texture(_Input, vec2(v_TexCoord0.x, 1.0 - v_TexCoord0.y));
    float f = clamp((1.0 - v_TexCoord0.y) / _Length, 0.0, 1.0);
    o_Color = c * (1.0 - f) * _Opacity;
}
)";

// The page turn. The geometry (points, lines) is in picture units with y
// downwards; T is the fragment there.
const char* const SwipeCode = R"(uniform sampler2D _Target;
uniform sampler2D _Back;
uniform vec4 _APoint;
uniform vec4 _A1Point;
uniform vec4 _BPoint;
uniform vec4 _CPoint;
uniform vec4 _LineAB;
uniform vec4 _LineAB1;
uniform float _K;
uniform float _Len;

float crossZ(vec2 u, vec2 v) {
    return u.x * v.y - v.x * u.y;
}

bool inTriangle(vec2 p, vec2 x, vec2 y, vec2 z) {
    float c1 = crossZ(x - p, y - p);
    float c2 = crossZ(y - p, z - p);
    float c3 = crossZ(z - p, x - p);
    return c1 * c2 > 0.0 && c2 * c3 > 0.0;
}

vec4 at(sampler2D s, vec2 p) {
    return texture(s, vec2(p.x, 1.0 - p.y));
}

// The mirror image across the fold, as a texture coordinate.
vec2 foldReflection(vec2 p) {
    vec2 a = vec2(_APoint.x * _K, _APoint.y);
    vec2 a1 = vec2(_A1Point.x * _K, _A1Point.y);
    vec2 q = vec2(p.x * _K, p.y);
    vec2 n = normalize(a - a1);
    vec2 s = q - 2.0 * n * dot(n, q) - (a1 - 2.0 * n * dot(n, a1)) + a;
    return vec2(s.x / _K, 1.0 - s.y);
}

vec4 choose(vec2 p, vec2 t) {
    if (inTriangle(p, _APoint.xy, _BPoint.xy, _CPoint.xy)) return texture(_Back, foldReflection(p));
    if (inTriangle(p, _A1Point.xy, _BPoint.xy, _CPoint.xy)) return at(_Target, t);
    return at(_Input, p);
}

void main() {
    vec2 t = vec2(v_TexCoord0.x, 1.0 - v_TexCoord0.y);
    float d1 = t.y - (_LineAB.x * t.x + _LineAB.y);
    float d2 = t.y - (_LineAB1.x * t.x + _LineAB1.y);
    vec4 result;
    if (d1 * d2 < 0.0) {
        vec2 cc = vec2((t.y - _LineAB1.y) / _LineAB1.x, t.y);
        float kx = length(_APoint.xy - _A1Point.xy) / (_CPoint.x - _A1Point.x);
        float l = kx * (cc - t).x;
        float r = l / _Len;
        vec2 p = t + (r * r * r * r) * _Len * 0.1 * normalize(_A1Point.xy - _APoint.xy);
        if (p.x < 0.0 || p.x > 1.0 || p.y < 0.0 || p.y > 1.0) {
            result = at(_Target, t);
        } else {
            result = choose(p, t);
        }
    } else {
        result = choose(t, t);
    }
    if (abs(_LineAB1.x * t.x + _LineAB1.y - t.y) < 0.001) result = choose(t, t);
    o_Color = result;
}
)";

// Joins the common head to a shader body and registers the result. Names in the variable list have
// no underscore, whereas the uniforms in the GLSL text start with one: "Width" stands for _Width.
Fw::TContextShader* Register(const char* AName, const std::string& ABody,
                             std::vector<std::pair<std::string, std::uint8_t>> AVariables) {
    // Head declares _Input for every shader, so its entry is added here and callers must not list
    // it themselves.
    AVariables.insert(AVariables.begin(), {"Input", KTexture});
    return Fw::TFilter::RegisterPixelShader(AName, std::string(Head) + ABody, std::move(AVariables));
}

}  // namespace

// ============================================================================
// Matrices

TAffineMatrix TAffineMatrix::Translation(float AX, float AY) {
    // With row vectors the offsets belong in the third row, m31 and m32.
    TAffineMatrix m = Identity();
    m.m31 = AX;
    m.m32 = AY;
    return m;
}

TAffineMatrix TAffineMatrix::Scaling(float AX, float AY) {
    TAffineMatrix m = Identity();
    m.m11 = AX;
    m.m22 = AY;
    return m;
}

// Sends (1, 0) to (cos, sin). As y points downwards in the filter geometry, a positive angle turns
// clockwise on screen.
TAffineMatrix TAffineMatrix::Rotation(float ARadians) {
    TAffineMatrix m = Identity();
    const float c = std::cos(ARadians), s = std::sin(ARadians);
    m.m11 = c;
    m.m12 = s;
    m.m21 = -s;
    m.m22 = c;
    return m;
}

// With row vectors the product applies A first and then B, so chains of calls read in the order
// the steps happen. Swapping the arguments changes the result.
TAffineMatrix MatrixMultiply(const TAffineMatrix& A, const TAffineMatrix& B) {
    // Starts without initial values; the nine assignments below fill every field.
    TAffineMatrix r;
    r.m11 = A.m11 * B.m11 + A.m12 * B.m21 + A.m13 * B.m31;
    r.m12 = A.m11 * B.m12 + A.m12 * B.m22 + A.m13 * B.m32;
    r.m13 = A.m11 * B.m13 + A.m12 * B.m23 + A.m13 * B.m33;
    r.m21 = A.m21 * B.m11 + A.m22 * B.m21 + A.m23 * B.m31;
    r.m22 = A.m21 * B.m12 + A.m22 * B.m22 + A.m23 * B.m32;
    r.m23 = A.m21 * B.m13 + A.m22 * B.m23 + A.m23 * B.m33;
    r.m31 = A.m31 * B.m11 + A.m32 * B.m21 + A.m33 * B.m31;
    r.m32 = A.m31 * B.m12 + A.m32 * B.m22 + A.m33 * B.m32;
    r.m33 = A.m31 * B.m13 + A.m32 * B.m23 + A.m33 * B.m33;
    return r;
}

// The constant 1 stands where m33 would be, so m33 has no influence. Multiplying a whole matrix by
// a factor therefore changes the points this function returns.
TPointF MatrixTransformPoint(const TAffineMatrix& M, const TPointF& P) {
    const float x = P.X * M.m11 + P.Y * M.m21 + M.m31;
    const float y = P.X * M.m12 + P.Y * M.m22 + M.m32;
    const float w = P.X * M.m13 + P.Y * M.m23 + 1.0f;
    if (w == 0.0f || w == 1.0f) return {x, y};
    return {x / w, y / w};
}

// Expands along the first row.
float MatrixDeterminant(const TAffineMatrix& M) {
    return M.m11 * (M.m22 * M.m33 - M.m23 * M.m32) - M.m12 * (M.m21 * M.m33 - M.m23 * M.m31) +
           M.m13 * (M.m21 * M.m32 - M.m22 * M.m31);
}

// The transposed cofactor matrix: multiplying M by it gives the determinant times the identity,
// which is why MatrixInverse only has to divide by the determinant.
TAffineMatrix MatrixAdjoint(const TAffineMatrix& M) {
    TAffineMatrix r;
    r.m11 = M.m22 * M.m33 - M.m23 * M.m32;
    r.m12 = -(M.m12 * M.m33 - M.m13 * M.m32);
    r.m13 = M.m12 * M.m23 - M.m13 * M.m22;
    r.m21 = -(M.m21 * M.m33 - M.m23 * M.m31);
    r.m22 = M.m11 * M.m33 - M.m13 * M.m31;
    r.m23 = -(M.m11 * M.m23 - M.m13 * M.m21);
    r.m31 = M.m21 * M.m32 - M.m22 * M.m31;
    r.m32 = -(M.m11 * M.m32 - M.m12 * M.m31);
    r.m33 = M.m11 * M.m22 - M.m12 * M.m21;
    return r;
}

TAffineMatrix MatrixScale(const TAffineMatrix& M, float AFactor) {
    // The initialiser is positional and must follow the field order of the struct, where m31 comes
    // third and m32 sixth, not the usual row order.
    return {M.m11 * AFactor, M.m12 * AFactor, M.m31 * AFactor, M.m21 * AFactor, M.m22 * AFactor,
            M.m32 * AFactor, M.m13 * AFactor, M.m23 * AFactor, M.m33 * AFactor};
}

// An all-zero matrix from SquareToQuad has determinant 0 and so ends in the identity fallback
// rather than in a division by zero.
TAffineMatrix MatrixInverse(const TAffineMatrix& M) {
    // The comparison is made in double because 1e-40 lies below the smallest normal float.
    const float det = MatrixDeterminant(M);
    if (std::fabs(static_cast<double>(det)) < 1e-40) return TAffineMatrix::Identity();
    return MatrixScale(MatrixAdjoint(M), 1.0f / det);
}

// Sends (0,0), (1,0), (1,1) and (0,1) to the top left, top right, bottom right and bottom left
// corners. For a parallelogram sx and sy are 0, so g and h vanish and the matrix is affine. With
// corners (0,0), (1,0), (7/6,1), (0,1), g is 0 and h is -1/7; the point (1,1) then has w = 6/7 and
// x = 1 / (6/7) = 7/6, as wanted.
TAffineMatrix SquareToQuad(const TPointF& ATopLeft, const TPointF& ATopRight, const TPointF& ABottomRight,
                           const TPointF& ABottomLeft) {
    const float x0 = ATopLeft.X, y0 = ATopLeft.Y, x1 = ATopRight.X, y1 = ATopRight.Y;
    const float x2 = ABottomRight.X, y2 = ABottomRight.Y, x3 = ABottomLeft.X, y3 = ABottomLeft.Y;
    const float dx1 = x1 - x2, dx2 = x3 - x2, dy1 = y1 - y2, dy2 = y3 - y2;
    const float sx = x0 - x1 + x2 - x3, sy = y0 - y1 + y2 - y3;
    const float den = dx1 * dy2 - dx2 * dy1;
    // den is the cross product of the two edges that meet at the bottom right corner; it is 0 when
    // top right, bottom right and bottom left lie on one line.
    if (den == 0.0f) return {0, 0, 0, 0, 0, 0, 0, 0, 0};
    const float g = (sx * dy2 - sy * dx2) / den;
    const float h = (dx1 * sy - dy1 * sx) / den;
    TAffineMatrix m;
    m.m11 = x1 - x0 + g * x1;
    m.m21 = x3 - x0 + h * x3;
    m.m31 = x0;
    m.m12 = y1 - y0 + g * y1;
    m.m22 = y3 - y0 + h * y3;
    m.m32 = y0;
    m.m13 = g;
    m.m23 = h;
    m.m33 = 1.0f;
    return m;
}

// ============================================================================
// Geometry filters

TTavolinAffineFilter::TTavolinAffineFilter() {
    // The loop's reference to the member keeps the whole returned record alive until the loop
    // ends, so its values can be moved out.
    for (TFilterValueRec& v : FilterAttr().Values) AddValue(std::move(v));
    FShaders.push_back(Register("affine.fps", AffineCode, {{"Matrix1", KVector}, {"Matrix2", KVector}}));
    FAntiAlise = true;
}

// The value names are the keys that CalcMatrix looks up, so a renamed value must be renamed there
// as well.
Fw::TFilterRec TTavolinAffineFilter::FilterAttr() {
    return {"AffineTransform",
            "Applies an affine transform to an image.",
            {TFilterValueRec::Point("Center", "The center point of the rotation.", {150, 150}, NoPoint, MaxPoint),
             TFilterValueRec::Float("Rotation", "Rotation angle in degrees.", 0, -180, 180),
             TFilterValueRec::Float("Scale", "Scale value as floating.", 1, 0.05f, 4)}};
}

// Input and output are fractions of the picture, but the rotation happens in pixels, since turning
// in fractions would skew a picture that isn't square. For 200 x 100, centre (100, 50) and 90
// degrees, the point (1, 0.5) becomes (0.5, 0), then (100, 0) in pixels, (0, 100) after turning,
// (0, 1) as fractions and finally (0.5, 1.5).
TAffineMatrix TTavolinAffineFilter::CalcMatrix(std::int32_t AWidth, std::int32_t AHeight) {
    const float w = static_cast<float>(AWidth), h = static_cast<float>(AHeight);
    const TPointF centre = ValueAsPoint("Center");
    TAffineMatrix m = MatrixMultiply(TAffineMatrix::Translation(-centre.X / w, -centre.Y / h),
                                     TAffineMatrix::Scaling(w, h));
    m = MatrixMultiply(m, TAffineMatrix::Rotation(ValueAsFloat("Rotation") * 0.0174532924f));
    m = MatrixMultiply(m, TAffineMatrix::Scaling(1.0f / w, 1.0f / h));
    m = MatrixMultiply(m, TAffineMatrix::Translation(centre.X / w, centre.Y / h));
    const float scale = ValueAsFloat("Scale");
    // Scaling comes last and is about the origin, not the centre. The shift this causes has no
    // effect on the output, because CalcSize moves the result back to the origin.
    return MatrixMultiply(m, TAffineMatrix::Scaling(scale, scale));
}

Fw::TPoint TTavolinAffineFilter::CalcSize(std::int32_t AWidth, std::int32_t AHeight) {
    // Leaves before CalcMatrix, which divides by both sizes; the matrices keep their previous
    // values.
    if (AWidth <= 0 || AHeight <= 0) return {0, 0};
    FMatrix = CalcMatrix(AWidth, AHeight);
    float maxX = -100, maxY = -100, minX = 100, minY = 100;
    // The bounding box of the four transformed corners decides the output size. A 200 x 100
    // picture turned by 90 degrees spans 0.5 by 2 in fractions, so the output is 100 x 200.
    for (const TPointF& corner : {TPointF{1, 1}, TPointF{0, 1}, TPointF{0, 0}, TPointF{1, 0}}) {
        const TPointF p = MatrixTransformPoint(FMatrix, corner);
        maxX = std::max(maxX, p.X);
        maxY = std::max(maxY, p.Y);
        minX = std::min(minX, p.X);
        minY = std::min(minY, p.Y);
    }
    const std::int32_t width = RoundEven(static_cast<double>(maxX - minX) * AWidth);
    const std::int32_t height = RoundEven(static_cast<double>(maxY - minY) * AHeight);
    // Moves the bounding box to 0..1 so that it fills the output. In the example above, with the
    // centre at (100, 50), x runs from 0.25 to 0.75; m11 = 200 / 100 = 2 and m31 = -0.5 turn that
    // into 0..1. A zero size gives a zero factor instead of a division by zero.
    TAffineMatrix fit = TAffineMatrix::Identity();
    fit.m11 = width != 0 ? static_cast<float>(AWidth) / static_cast<float>(width) : 0.0f;
    fit.m22 = height != 0 ? static_cast<float>(AHeight) / static_cast<float>(height) : 0.0f;
    fit.m31 = -minX * fit.m11;
    fit.m32 = -minY * fit.m22;
    FMatrix = MatrixMultiply(FMatrix, fit);
    // The shader looks up the source for each output pixel and needs the inverse, which must be
    // taken after the fit has been multiplied in.
    FInvMatrix = MatrixInverse(FMatrix);
    return {width, height};
}

void TTavolinAffineFilter::LoadShaders() {
    if (FContext == nullptr) return;
    FContext->SetShaders(FilterVertexShader(), FShaders[static_cast<std::size_t>(FPass)]);
    SetTexture("Input", FInputTexture);
    // Passes matrix columns, not rows, because the shader takes the dot product of each uniform
    // with the point.
    SetFloat("Matrix1", FInvMatrix.m11, FInvMatrix.m21, FInvMatrix.m31);
    SetFloat("Matrix2", FInvMatrix.m12, FInvMatrix.m22, FInvMatrix.m32);
}

TTavolinPerspectiveFilter::TTavolinPerspectiveFilter() {
    // The affine constructor has already run and added its own values and shader. Both lists are
    // emptied so that pass 0 finds the projective shader and the affine values don't remain.
    FValues.clear();
    for (TFilterValueRec& v : FilterAttr().Values) AddValue(std::move(v));
    FShaders.clear();
    FShaders.push_back(
        Register("projective.fps", PerspectiveCode, {{"Matrix1", KVector}, {"Matrix2", KVector}, {"Matrix3", KVector}}));
    FAntiAlise = false;
}

Fw::TFilterRec TTavolinPerspectiveFilter::FilterAttr() {
    return {"PerspectiveTransform",
            "Applies an perspective transform to an image.",
            {TFilterValueRec::Point("TopLeft", "Top left point of result transformation.", {0, 0}, NoPoint, MaxPoint),
             TFilterValueRec::Point("TopRight", "Top right point of result transformation.", {300, 0}, NoPoint,
                                    MaxPoint),
             TFilterValueRec::Point("BottomRight", "Bottom right point of result transformation.", {350, 300},
                                    NoPoint, MaxPoint),
             TFilterValueRec::Point("BottomLeft", "Bottom left point of result transformation.", {0, 300}, NoPoint,
                                    MaxPoint)}};
}

// Replaces only the matrix; the inherited CalcSize calls this through the virtual method after
// checking that both sizes are positive, then fits and inverts the result as for the affine
// filter.
TAffineMatrix TTavolinPerspectiveFilter::CalcMatrix(std::int32_t AWidth, std::int32_t AHeight) {
    const float w = static_cast<float>(AWidth), h = static_cast<float>(AHeight);
    // The corner values are in pixels and SquareToQuad works in fractions, so each is divided by
    // the input size.
    auto scaled = [&](const char* AName) {
        const TPointF p = ValueAsPoint(AName);
        return TPointF{p.X / w, p.Y / h};
    };
    return SquareToQuad(scaled("TopLeft"), scaled("TopRight"), scaled("BottomRight"), scaled("BottomLeft"));
}

void TTavolinPerspectiveFilter::LoadShaders() {
    TTavolinAffineFilter::LoadShaders();
    // The base sets the first two columns. The third carries the perspective divisor, and the
    // inverse's m33 need not be 1, so it is sent too.
    SetFloat("Matrix3", FInvMatrix.m13, FInvMatrix.m23, FInvMatrix.m33);
}

TTavolinCropFilter::TTavolinCropFilter() {
    for (TFilterValueRec& v : FilterAttr().Values) AddValue(std::move(v));
    // The shader variables share their names with the filter values, and the class has no
    // LoadShaders of its own, so setting them is left to the framework.
    FShaders.push_back(Register("crop.fps", CropCode, {{"LeftTop", KVector}, {"RightBottom", KVector}}));
}

Fw::TFilterRec TTavolinCropFilter::FilterAttr() {
    return {"Crop",
            "The size and shape of the cropped image depend on the rectangle you specify.",
            {TFilterValueRec::Point("LeftTop", "Left-top corner of cropping rect", {0, 0}, NoPoint, MaxPoint),
             TFilterValueRec::Point("RightBottom", "Left-top corner of cropping rect", {150, 150}, NoPoint,
                                    MaxPoint)}};
}

// The output size depends on the rectangle alone, not on the input: corners (0, 0) and (150, 150)
// give 150 x 150 even for a smaller picture, with the surplus left transparent by the shader.
Fw::TPoint TTavolinCropFilter::CalcSize(std::int32_t, std::int32_t) {
    const TPointF lt = ValueAsPoint("LeftTop"), rb = ValueAsPoint("RightBottom");
    // A rectangle whose corners are the wrong way round is empty.
    return {std::max(RoundEven(static_cast<double>(rb.X) - lt.X), 0),
            std::max(RoundEven(static_cast<double>(rb.Y) - lt.Y), 0)};
}

// ============================================================================
// Blur and style filters

TTavolinGaussianBlurFilter::TTavolinGaussianBlurFilter() {
    for (TFilterValueRec& v : FilterAttr().Values) AddValue(std::move(v));
    // FPass indexes this list, so the horizontal shader must be pushed first, and FPassCount must
    // equal the number of shaders.
    FShaders.push_back(Register("gaussianblurh.fps", GaussianCode(false), {{"Width", KFloat}}));
    FShaders.push_back(Register("gaussianblurv.fps", GaussianCode(true), {{"Width", KFloat}}));
    FPassCount = 2;
}

Fw::TFilterRec TTavolinGaussianBlurFilter::FilterAttr() {
    return {"GaussianBlur",
            "An effect that GaussianBlurs.",
            {TFilterValueRec::Float("BlurAmount", "The GaussianBlur factor.", 1, 0.01f, 10)}};
}

void TTavolinGaussianBlurFilter::LoadShaders() {
    if (FContext == nullptr) return;
    FContext->SetShaders(FilterVertexShader(), FShaders[static_cast<std::size_t>(FPass)]);
    SetTexture("Input", FInputTexture);
    const float amount = ValueAsFloat("BlurAmount");
    // The shader steps by k / Width, so dividing the size by the amount makes each tap that many
    // pixels wide. For a width of 200 and an amount of 2, Width is 100 and the tap k = 3 lies 0.03
    // of the picture, or 6 pixels, away. The second pass takes the height because it steps
    // vertically.
    SetFloat("Width", static_cast<float>(FPass == 0 ? FInputSize.X : FInputSize.Y) / amount);
}

namespace {

// Both glow filters offer the same values and differ only in name, so a changed default or range
// here affects both.
Fw::TFilterRec GlowAttr(const char* AName) {
    return {AName,
            "An effect that add glow.",
            {TFilterValueRec::Float("BlurAmount", "The blur factor.", 0.7f, 0.01f, 10),
             TFilterValueRec::Color("Color", "The glow color.", 0xFFFFD700u)}};
}

}  // namespace

TTavolinGlowFilter::TTavolinGlowFilter() {
    for (TFilterValueRec& v : FilterAttr().Values) AddValue(std::move(v));
    FShaders.push_back(Register("glowh.fps", GlowCode(false, false), {{"Width", KFloat}}));
    FShaders.push_back(Register("glowv.fps", GlowCode(true, false), {{"Width", KFloat}, {"FillColor", KVector}}));
    FPassCount = 2;
}

Fw::TFilterRec TTavolinGlowFilter::FilterAttr() { return GlowAttr("GlowFilter"); }

void TTavolinGlowFilter::LoadShaders() {
    if (FContext == nullptr) return;
    FContext->SetShaders(FilterVertexShader(), FShaders[static_cast<std::size_t>(FPass)]);
    SetTexture("Input", FInputTexture);
    const float amount = ValueAsFloat("BlurAmount");
    // The extra 1.5 widens the step to 1.5 times the amount in pixels. With the default 0.7 a step
    // is 1.05 pixels, and the outermost tap, k = 7, reaches about 7.35 pixels.
    SetFloat("Width", static_cast<float>(FPass == 0 ? FInputSize.X : FInputSize.Y) / amount / 1.5f);
    if (FPass == 1) {
        const Fw::TAlphaColorF c = Fw::TAlphaColorF::Create(ValueAsColor("Color"));
        SetFloat("FillColor", c.R, c.G, c.B, c.A);
    }
}

TTavolinInnerGlowFilter::TTavolinInnerGlowFilter() {
    for (TFilterValueRec& v : FilterAttr().Values) AddValue(std::move(v));
    FShaders.push_back(Register("innerglowh.fps", GlowCode(false, true), {{"Width", KFloat}}));
    // The second pass alone reads the Original texture, so only this list names it.
    FShaders.push_back(Register("innerglowv.fps", GlowCode(true, true),
                                {{"Original", KTexture}, {"Width", KFloat}, {"FillColor", KVector}}));
    FPassCount = 2;
}

Fw::TFilterRec TTavolinInnerGlowFilter::FilterAttr() { return GlowAttr("InnerGlowFilter"); }

void TTavolinInnerGlowFilter::LoadShaders() {
    if (FContext == nullptr) return;
    FContext->SetShaders(FilterVertexShader(), FShaders[static_cast<std::size_t>(FPass)]);
    SetTexture("Input", FInputTexture);
    const float amount = ValueAsFloat("BlurAmount");
    SetFloat("Width", static_cast<float>(FPass == 0 ? FInputSize.X : FInputSize.Y) / amount / 1.5f);
    if (FPass == 1) {
        // The input of this pass holds just the inverted, blurred alpha of pass 0, so the shape
        // that limits the glow has to be read from the filter's own input picture.
        SetTexture("Original", TextureOf(FInput));
        const Fw::TAlphaColorF c = Fw::TAlphaColorF::Create(ValueAsColor("Color"));
        SetFloat("FillColor", c.R, c.G, c.B, c.A);
    }
}

TTavolinReflectionFilter::TTavolinReflectionFilter() {
    for (TFilterValueRec& v : FilterAttr().Values) AddValue(std::move(v));
    // Both variables are named after filter values, and no LoadShaders override exists here, so
    // the framework's version has to supply them.
    FShaders.push_back(Register("Reflection.fps", ReflectionCode, {{"Opacity", KFloat}, {"Length", KFloat}}));
}

Fw::TFilterRec TTavolinReflectionFilter::FilterAttr() {
    return {"ReflectionFilter",
            "An reflection effect.",
            {TFilterValueRec::Float("Opacity", "The opacity of result image.", 1, 0, 1),
             TFilterValueRec::Float("Length", "The length of reflection.", 0.5f, 0, 1)}};
}

// ============================================================================
// Swipe transition

TTavolinSwipeFilter::TTavolinSwipeFilter() {
    for (TFilterValueRec& v : FilterAttr().Values) AddValue(std::move(v));
    // The first eight variables are results of CalcGeometry and are set in LoadShaders; Target and
    // Back carry the names of the two bitmap values.
    FShaders.push_back(Register("SwipeFlatTransition.fps", SwipeCode,
                                {{"APoint", KVector},
                                 {"A1Point", KVector},
                                 {"BPoint", KVector},
                                 {"CPoint", KVector},
                                 {"LineAB", KVector},
                                 {"LineAB1", KVector},
                                 {"K", KFloat},
                                 {"Len", KFloat},
                                 {"Target", KTexture},
                                 {"Back", KTexture}}));
    FNeedInternalSecondTex = false;
}

Fw::TFilterRec TTavolinSwipeFilter::FilterAttr() {
    return {"SwipeTransition",
            "A swipe transition effect.",
            {TFilterValueRec::Point("MousePoint", "The point of coursor", {5, 5}, NoPoint, MaxPoint),
             TFilterValueRec::Point("CornerPoint", "The point of corner", {0, 0}, NoPoint, MaxPoint),
             TFilterValueRec::Float("Deep", "The deep of fold", 50, 0, 100),
             TFilterValueRec::Bitmap("Target", "Target desription"),
             TFilterValueRec::Bitmap("Back", "Back page texture")}};
}

Fw::TPoint TTavolinSwipeFilter::CalcSize(std::int32_t AWidth, std::int32_t AHeight) {
    const Fw::TPoint size = Fw::TFilter::CalcSize(AWidth, AHeight);
    // The geometry is computed for the size the framework returned, not for the size passed in.
    CalcGeometry(size.X, size.Y);
    return size;
}

void TTavolinSwipeFilter::CalcGeometry(std::int32_t AWidth, std::int32_t AHeight) {
    if (AWidth <= 0 || AHeight <= 0) return;
    const float w = static_cast<float>(AWidth), h = static_cast<float>(AHeight);
    // The fold is the perpendicular bisector between the dragged point a and the page corner a1.
    // For a 200 x 100 picture with corner (0, 0) and mouse (40, 20), the midpoint m is (20, 10), d
    // is (20, 10), the slope s is -2 and the intercept c is 50.
    TPointF a = ValueAsPoint("MousePoint");
    TPointF a1 = ValueAsPoint("CornerPoint");
    // The corner's coordinates are 0 or the full size, so a point exactly on an edge is nudged by
    // 0.1 pixel. Otherwise d could lose a component, and the fold would be exactly vertical or
    // horizontal.
    if (a.X == w) a.X = w - 0.1f;
    if (a.X == 0.0f) a.X = 0.1f;
    if (a.Y == h) a.Y = h - 0.1f;
    if (a.Y == 0.0f) a.Y = 0.1f;
    // Snaps the corner value to the nearest real corner: (150, 10) in a 200 x 100 picture becomes
    // (200, 0). A value exactly in the middle goes to 0.
    a1 = {a1.X - w / 2 > 0 ? w : 0.0f, a1.Y - h / 2 > 0 ? h : 0.0f};
    const float length = ValueAsFloat("Deep");

    TPointF m{(a.X + a1.X) / 2, (a.Y + a1.Y) / 2};
    if (m.X < 0 || m.Y < 0 || m.X > w || m.Y > h) {
        // The fold would leave the picture: move it to the neighbouring corner.
        const float ox = (a1.X > m.X && m.X < 0) ? w : ((m.X > a1.X && m.X > w) ? -w : 0.0f);
        const float oy = (a1.Y > m.Y && m.Y < 0) ? h : ((m.Y > a1.Y && m.Y > h) ? -h : 0.0f);
        // Example: with width 200, corner (200, 0) and m.X = 250, ox is -200 and the new corner is
        // (0, 0).
        const TPointF o{a1.X + ox, a1.Y + oy};
        const TPointF d{m.X - a1.X, m.Y - a1.Y};
        const float dd = d.X * d.X + d.Y * d.Y;
        if (dd > 0) {
            // q is the foot of the perpendicular from m onto the line through o along d. Mirroring
            // o at q gives the new a, so the bisector still passes through m at right angles to d:
            // the fold line stays the same and is only described from another corner.
            const float t = ((m.X - o.X) * d.X + (m.Y - o.Y) * d.Y) / dd;
            const TPointF q{o.X + t * d.X, o.Y + t * d.Y};
            a = {2 * q.X - o.X, 2 * q.Y - o.Y};
            a1 = o;
            m = {(a.X + a1.X) / 2, (a.Y + a1.Y) / 2};
        }
    }
    const TPointF d{(a.X - a1.X) / 2, (a.Y - a1.Y) / 2};
    // A vertical fold has no finite slope, and one with slope 0 never meets the horizontal edge
    // used for cp. Both checks come before the first field is written, so the stored geometry
    // stays consistent as a set.
    if (d.Y == 0.0f) return;
    const float s = -d.X / d.Y;
    const float c = m.Y - m.X * s;
    // b is where the fold meets the vertical side through the corner, and cp where it meets the
    // horizontal side. In the example b is (0, 50) and cp is (25, 0).
    const TPointF b{a1.X, s * a1.X + c};
    if (s == 0.0f) return;
    const TPointF cp{(a1.Y - c) / s, a1.Y};
    const float dl = std::sqrt(d.X * d.X + d.Y * d.Y);
    // A second line parallel to the fold, moved from it towards a by Deep pixels; the shader bends
    // the page between the two.
    const TPointF m2{m.X + length * d.X / dl, m.Y + length * d.Y / dl};
    const float c2 = m2.Y - m2.X * s;

    FAPoint = {a.X / w, a.Y / h};
    FA1Point = {a1.X / w, a1.Y / h};
    FBPoint = {b.X / w, b.Y / h};
    FCPoint = {cp.X / w, cp.Y / h};
    // Dividing y = s x + c by the height and writing x as a fraction of the width turns the slope
    // into s w / h and the intercept into c / h. In the example that is -4 and 0.5, which gives y
    // = 0 at x = 0.125, the same point as cp.
    FLineAB = {s * w / h, c / h};
    FLineAB1 = {s * w / h, c2 / h};
    // The shader multiplies x by this ratio before mirroring, so that both axes have the same
    // scale and the reflection isn't distorted.
    FK = w / h;
    FLength = length / w;
}

void TTavolinSwipeFilter::LoadShaders() {
    // The framework's step comes first; the calls below add the computed geometry, which is not
    // among the filter's values.
    Fw::TFilter::LoadShaders();
    for (const auto& [name, p] : {std::pair{"APoint", FAPoint}, std::pair{"A1Point", FA1Point},
                                  std::pair{"BPoint", FBPoint}, std::pair{"CPoint", FCPoint},
                                  std::pair{"LineAB", FLineAB}, std::pair{"LineAB1", FLineAB1}})
        SetFloat(name, p.X, p.Y);
    SetFloat("K", FK);
    SetFloat("Len", FLength);
}

// ============================================================================
// Registry

void TFilterManagerHack::ReregisterFilters() {
    using Fw::FilterClassOf;
    // Has to come first, since clearing the registry later would drop the filters added below.
    Fw::TFilterManager::UnInitialize();
    Fw::TFilterManager::RegisterFilter("Geometry", FilterClassOf<TTavolinAffineFilter>());
    Fw::TFilterManager::RegisterFilter("Geometry", FilterClassOf<TTavolinPerspectiveFilter>());
    Fw::TFilterManager::RegisterFilter("Geometry", FilterClassOf<TTavolinCropFilter>());
    Fw::TFilterManager::RegisterFilter("Blur", FilterClassOf<TTavolinGaussianBlurFilter>());
    Fw::TFilterManager::RegisterFilter("Style", FilterClassOf<TTavolinGlowFilter>());
    Fw::TFilterManager::RegisterFilter("Style", FilterClassOf<TTavolinInnerGlowFilter>());
    Fw::TFilterManager::RegisterFilter("Style", FilterClassOf<TTavolinReflectionFilter>());
    Fw::TFilterManager::RegisterFilter("Transition", FilterClassOf<TTavolinSwipeFilter>());
}

namespace Filters {

// Keeps no state of its own; a second call simply clears and fills the registry again.
void Initialize() { TFilterManagerHack::ReregisterFilters(); }

// Does nothing, so the filters remain registered after it returns.
void Finalize() {}

}  // namespace Filters

}  // namespace Tavolin
