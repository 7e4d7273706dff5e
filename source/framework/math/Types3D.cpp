/*
 * Builds 3D and 2D transforms, inverts them, converts between matrices and quaternions, and
 * answers bounding-box and ray-plane questions. The functions return new values and keep no shared
 * state, so they can be called in any order. Matrices follow the row-vector layout: a builder's
 * result is multiplied from the right and translation sits in the last row. View builders differ
 * only in the Z axis they hand to one helper, and the 4x4 determinant and inverse work from the
 * same set of minors. Trigonometry is evaluated in double and narrowed to float for storage.
 */
#include "framework/math/Types3D.h"

#include <algorithm>
#include <cmath>

namespace Fw {

namespace {

// Compared against a length held in double, where squares of very small float components do not
// underflow as they would in float.
constexpr double QuaternionZeroLength = 1e-30;

// Builds the world-to-camera transform from an eye point and an orthonormal basis completed here.
// ACeiling need not be unit length or perpendicular to AZAxis, but it must not be zero or parallel
// to it: the cross product would be zero, and Normalize leaves zero unchanged. Example: eye
// (0,0,5), Z axis (0,0,1), ceiling (0,1,0) give X (1,0,0), Y (0,1,0) and last row (0,0,-5,1), so
// the eye maps to the origin.
TMatrix3D LookAt(const TPoint3D& AEye, const TPoint3D& AZAxis, const TPoint3D& ACeiling) {
    // AZAxis is the camera's +Z axis in world space (unit).
    const TPoint3D XAxis = ACeiling.CrossProduct(AZAxis).Normalize();
    // No Normalize is needed: the cross product of two perpendicular unit vectors already has unit
    // length.
    const TPoint3D YAxis = AZAxis.CrossProduct(XAxis);
    // The axes go into columns, not rows, so that P * M yields the dot product of P with each
    // axis. This is the inverse of the camera's own placement, hence the negated eye projections
    // in the last row.
    return TMatrix3D::Create(XAxis.X, YAxis.X, AZAxis.X, 0.0f,  //
                             XAxis.Y, YAxis.Y, AZAxis.Y, 0.0f,  //
                             XAxis.Z, YAxis.Z, AZAxis.Z, 0.0f,  //
                             -XAxis.DotProduct(AEye), -YAxis.DotProduct(AEye), -AZAxis.DotProduct(AEye), 1.0f);
}

}  // namespace

// The nested loops overwrite all 16 elements, so R needs no initial value. Row 2, column 1
// (zero-based) reads AValues[9] and lands in m32.
TMatrix3D TMatrix3D::Create(std::span<const float, 16> AValues) {
    TMatrix3D R;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) R.m[i][j] = AValues[static_cast<std::size_t>(i * 4 + j)];
    return R;
}

// A zero factor makes the matrix singular, and Inverse then answers with the identity.
TMatrix3D TMatrix3D::CreateScaling(const TPoint3D& AScale) {
    return Create(AScale.X, 0, 0, 0, 0, AScale.Y, 0, 0, 0, 0, AScale.Z, 0, 0, 0, 0, 1);
}

// The offset takes effect through the fourth component: TPoint3D counts as w = 1 and moves, while
// a TVector3D with W = 0 passes through unchanged.
TMatrix3D TMatrix3D::CreateTranslation(const TPoint3D& ATranslation) {
    return Create(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, ATranslation.X, ATranslation.Y, ATranslation.Z, 1);
}

// Positive angles turn +Y towards +Z: at 90 degrees row 2 becomes (0, 0, 1), apart from a tiny
// rounding residue in the cosine.
TMatrix3D TMatrix3D::CreateRotationX(float AAngle) {
    const float S = static_cast<float>(std::sin(static_cast<double>(AAngle)));
    const float C = static_cast<float>(std::cos(static_cast<double>(AAngle)));
    return Create(1, 0, 0, 0, 0, C, S, 0, 0, -S, C, 0, 0, 0, 0, 1);
}

// Positive angles turn +Z towards +X, which is why the minus sign sits in row 1 here and not in
// the lower row as for X and Z.
TMatrix3D TMatrix3D::CreateRotationY(float AAngle) {
    const float S = static_cast<float>(std::sin(static_cast<double>(AAngle)));
    const float C = static_cast<float>(std::cos(static_cast<double>(AAngle)));
    return Create(C, 0, -S, 0, 0, 1, 0, 0, S, 0, C, 0, 0, 0, 0, 1);
}

// Positive angles turn +X towards +Y: at 90 degrees row 1 is approximately (0, 1, 0).
TMatrix3D TMatrix3D::CreateRotationZ(float AAngle) {
    const float S = static_cast<float>(std::sin(static_cast<double>(AAngle)));
    const float C = static_cast<float>(std::cos(static_cast<double>(AAngle)));
    return Create(C, S, 0, 0, -S, C, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

// Uses the axis-angle formula, with t = 1 - cos weighting the part along the axis. For the axis
// (0,0,1) the terms reduce to row 1 = (c, s, 0), the same as CreateRotationZ. The axis must not be
// zero, because Normalize cannot give it a direction.
TMatrix3D TMatrix3D::CreateRotation(const TPoint3D& AAxis, float AAngle) {
    const TPoint3D A = AAxis.Normalize();
    const double x = A.X, y = A.Y, z = A.Z;
    const double s = std::sin(static_cast<double>(AAngle));
    const double c = std::cos(static_cast<double>(AAngle));
    const double t = 1.0 - c;
    auto F = [](double v) { return static_cast<float>(v); };
    return Create(F(x * x * t + c), F(x * y * t + z * s), F(x * z * t - y * s), 0,  //
                  F(x * y * t - z * s), F(y * y * t + c), F(y * z * t + x * s), 0,  //
                  F(x * z * t + y * s), F(y * z * t - x * s), F(z * z * t + c), 0,  //
                  0, 0, 0, 1);
}

// Equals CreateRotationY(ARoll) * CreateRotationX(APitch) * CreateRotationZ(-AYaw), so roll
// applies first and a positive yaw turns +X towards -Y. This axis assignment differs from
// TQuaternion3D::CreateYawPitchRoll, which yaws about Y and rolls about Z; the two are not
// interchangeable for the same angles.
TMatrix3D TMatrix3D::CreateRotationYawPitchRoll(float AYaw, float APitch, float ARoll) {
    const double sa = std::sin(static_cast<double>(AYaw)), ca = std::cos(static_cast<double>(AYaw));
    const double sb = std::sin(static_cast<double>(APitch)), cb = std::cos(static_cast<double>(APitch));
    const double sc = std::sin(static_cast<double>(ARoll)), cc = std::cos(static_cast<double>(ARoll));
    auto F = [](double v) { return static_cast<float>(v); };
    return Create(F(ca * cc + sa * sb * sc), F(ca * sb * sc - sa * cc), F(-cb * sc), 0,  //
                  F(sa * cb), F(ca * cb), F(sb), 0,                                       //
                  F(ca * sc - sa * sb * cc), F(-ca * sb * cc - sa * sc), F(cb * cc), 0,   //
                  0, 0, 0, 1);
}

// The Z axis runs from target to eye, so what the camera looks at has negative view-space z. The
// two points must differ, or no axis can be formed.
TMatrix3D TMatrix3D::CreateLookAtRH(const TPoint3D& ASource, const TPoint3D& ATarget, const TPoint3D& ACeiling) {
    return LookAt(ASource, (ASource - ATarget).Normalize(), ACeiling);
}

// The difference is taken the other way round from the RH builder, so the target lies at positive
// view-space z.
TMatrix3D TMatrix3D::CreateLookAtLH(const TPoint3D& ASource, const TPoint3D& ATarget, const TPoint3D& ACeiling) {
    return LookAt(ASource, (ATarget - ASource).Normalize(), ACeiling);
}

// Gives the view CreateLookAtRH would give for a target at ASource + ADirection; the length of
// ADirection does not matter.
TMatrix3D TMatrix3D::CreateLookAtDirRH(const TPoint3D& ASource, const TPoint3D& ADirection,
                                       const TPoint3D& ACeiling) {
    return LookAt(ASource, (-ADirection).Normalize(), ACeiling);
}

TMatrix3D TMatrix3D::CreateLookAtDirLH(const TPoint3D& ASource, const TPoint3D& ADirection,
                                       const TPoint3D& ACeiling) {
    return LookAt(ASource, ADirection.Normalize(), ACeiling);
}

// AFOV is the full vertical angle, hence the half in the tangent: 90 degrees gives YScale 1, and
// an aspect of 2 then gives XScale 0.5. AAspect must be non-zero and the near and far distances
// must differ. With n = 1 and f = 3, m33 = -2 and m43 = -3: z = -1 gives -1 / 1 = -1, and z = -3
// gives 3 / 3 = 1.
TMatrix3D TMatrix3D::CreatePerspectiveFovRH(float AFOV, float AAspect, float AZNear, float AZFar) {
    const double YScale = 1.0 / std::tan(static_cast<double>(AFOV) * 0.5);
    const double XScale = YScale / AAspect;
    const double n = AZNear, f = AZFar;
    // Starting from zero keeps m44 at 0, so the resulting w is exactly -z and the later division
    // by w produces the perspective.
    TMatrix3D R = Zero();
    R.m11 = static_cast<float>(XScale);
    R.m22 = static_cast<float>(YScale);
    R.m33 = static_cast<float>((f + n) / (n - f));
    R.m34 = -1.0f;
    R.m43 = static_cast<float>(2.0 * f * n / (n - f));
    return R;
}

// Only the factors multiplied by z (m33 and m34) change sign against the RH version; m43 stays.
// With n = 1 and f = 3, m33 = 2 and m43 = -3, so z = 1 maps to -1 and z = 3 to 3 / 3 = 1.
TMatrix3D TMatrix3D::CreatePerspectiveFovLH(float AFOV, float AAspect, float AZNear, float AZFar) {
    const double YScale = 1.0 / std::tan(static_cast<double>(AFOV) * 0.5);
    const double XScale = YScale / AAspect;
    const double n = AZNear, f = AZFar;
    TMatrix3D R = Zero();
    R.m11 = static_cast<float>(XScale);
    R.m22 = static_cast<float>(YScale);
    R.m33 = static_cast<float>((f + n) / (f - n));
    R.m34 = 1.0f;
    R.m43 = static_cast<float>(2.0 * f * n / (n - f));
    return R;
}

// Maps ALeft to -1, ARight to 1, ABottom to -1 and ATop to 1, whichever of top and bottom is
// larger. For left 0, top 0, right 800, bottom 600: m11 = 0.0025 and m41 = -1, while m22 = -1/300
// and m42 = 1, so y = 0 lands at 1 and y = 600 at -1. Opposite edges must differ, as must near and
// far.
TMatrix3D TMatrix3D::CreateOrthoOffCenterRH(float ALeft, float ATop, float ARight, float ABottom, float AZNear,
                                            float AZFar) {
    const double l = ALeft, t = ATop, r = ARight, b = ABottom, n = AZNear, f = AZFar;
    // The identity supplies m44 = 1, so w stays 1 and no perspective division arises.
    TMatrix3D R = Identity();
    R.m11 = static_cast<float>(2.0 / (r - l));
    R.m22 = static_cast<float>(2.0 / (t - b));
    R.m33 = static_cast<float>(2.0 / (n - f));
    R.m41 = static_cast<float>((l + r) / (l - r));
    R.m42 = static_cast<float>((t + b) / (b - t));
    R.m43 = static_cast<float>((f + n) / (n - f));
    return R;
}

TMatrix3D TMatrix3D::CreateOrthoOffCenterLH(float ALeft, float ATop, float ARight, float ABottom, float AZNear,
                                            float AZFar) {
    TMatrix3D R = CreateOrthoOffCenterRH(ALeft, ATop, ARight, ABottom, AZNear, AZFar);
    // Negating the z factor alone mirrors depth: z = AZNear instead of -AZNear now maps to -1. The
    // offset m43 is the same for both.
    R.m33 = -R.m33;
    return R;
}

// Centres the volume on the view axis, with the top edge at +AHeight / 2, so y points up for a
// positive height.
TMatrix3D TMatrix3D::CreateOrthoRH(float AWidth, float AHeight, float AZNear, float AZFar) {
    return CreateOrthoOffCenterRH(-AWidth * 0.5f, AHeight * 0.5f, AWidth * 0.5f, -AHeight * 0.5f, AZNear, AZFar);
}

TMatrix3D TMatrix3D::CreateOrthoLH(float AWidth, float AHeight, float AZNear, float AZFar) {
    return CreateOrthoOffCenterLH(-AWidth * 0.5f, AHeight * 0.5f, AWidth * 0.5f, -AHeight * 0.5f, AZNear, AZFar);
}

namespace {

// 2x2 minors of rows 3 and 4, shared by the determinant and the inverse.
struct TMinors {
    // The index names the column pair, the same for both sets: 0 = columns 1,2; 1 = 1,3; 2 = 1,4;
    // 3 = 2,3; 4 = 2,4; 5 = 3,4. DeterminantOf and Inverse depend on this numbering.
    double s0, s1, s2, s3, s4, s5;  // rows 1, 2
    double c0, c1, c2, c3, c4, c5;  // rows 3, 4
};

// Widening to double first makes each product of two float elements exact, so rounding enters only
// at the subtraction. The local names are zero-based: a12 is m23.
TMinors ComputeMinors(const TMatrix3D& M) {
    const double a00 = M.m11, a01 = M.m12, a02 = M.m13, a03 = M.m14;
    const double a10 = M.m21, a11 = M.m22, a12 = M.m23, a13 = M.m24;
    const double a20 = M.m31, a21 = M.m32, a22 = M.m33, a23 = M.m34;
    const double a30 = M.m41, a31 = M.m42, a32 = M.m43, a33 = M.m44;
    TMinors R;
    R.s0 = a00 * a11 - a10 * a01;
    R.s1 = a00 * a12 - a10 * a02;
    R.s2 = a00 * a13 - a10 * a03;
    R.s3 = a01 * a12 - a11 * a02;
    R.s4 = a01 * a13 - a11 * a03;
    R.s5 = a02 * a13 - a12 * a03;
    R.c5 = a22 * a33 - a32 * a23;
    R.c4 = a21 * a33 - a31 * a23;
    R.c3 = a21 * a32 - a31 * a22;
    R.c2 = a20 * a33 - a30 * a23;
    R.c1 = a20 * a32 - a30 * a22;
    R.c0 = a20 * a31 - a30 * a21;
    return R;
}

// Expands along the first two rows: each minor s is paired with the minor c of the two remaining
// columns, so the indices add up to 5. For the diagonal 2, 3, 4, 1 only s0 * c5 = 6 * 4 = 24
// survives.
double DeterminantOf(const TMinors& K) {
    return K.s0 * K.c5 - K.s1 * K.c4 + K.s2 * K.c3 + K.s3 * K.c2 - K.s4 * K.c1 + K.s5 * K.c0;
}

}  // namespace

double TMatrix3D::Determinant() const { return DeterminantOf(ComputeMinors(*this)); }

// Divides the transposed cofactor matrix by the determinant, reusing the minors for both.
TMatrix3D TMatrix3D::Inverse() const {
    const TMinors K = ComputeMinors(*this);
    const double Det = DeterminantOf(K);
    // The identity returned here looks like a genuine result; a caller that must tell a singular
    // matrix apart has to examine Determinant itself.
    if (std::fabs(Det) < static_cast<double>(TEpsilon::Matrix)) return Identity();
    const double I = 1.0 / Det;
    const double a00 = m11, a01 = m12, a02 = m13, a03 = m14;
    const double a10 = m21, a11 = m22, a12 = m23, a13 = m24;
    const double a20 = m31, a21 = m32, a22 = m33, a23 = m34;
    const double a30 = m41, a31 = m42, a32 = m43, a33 = m44;
    // The division is done once, as a reciprocal, and each element is rounded to float only after
    // scaling.
    auto F = [I](double v) { return static_cast<float>(v * I); };
    // The first two result columns use the c minors and the last two the s minors, because the
    // cofactor of an element leaves out its own row. For the diagonal 2, 4, 5, 1 the determinant
    // is 40 and the first element is 4 * 5 / 40 = 0.5.
    return Create(F(a11 * K.c5 - a12 * K.c4 + a13 * K.c3), F(-a01 * K.c5 + a02 * K.c4 - a03 * K.c3),
                  F(a31 * K.s5 - a32 * K.s4 + a33 * K.s3), F(-a21 * K.s5 + a22 * K.s4 - a23 * K.s3),
                  F(-a10 * K.c5 + a12 * K.c2 - a13 * K.c1), F(a00 * K.c5 - a02 * K.c2 + a03 * K.c1),
                  F(-a30 * K.s5 + a32 * K.s2 - a33 * K.s1), F(a20 * K.s5 - a22 * K.s2 + a23 * K.s1),
                  F(a10 * K.c4 - a11 * K.c2 + a13 * K.c0), F(-a00 * K.c4 + a01 * K.c2 - a03 * K.c0),
                  F(a30 * K.s4 - a31 * K.s2 + a33 * K.s0), F(-a20 * K.s4 + a21 * K.s2 - a23 * K.s0),
                  F(-a10 * K.c3 + a11 * K.c1 - a12 * K.c0), F(a00 * K.c3 - a01 * K.c1 + a02 * K.c0),
                  F(-a30 * K.s3 + a31 * K.s1 - a32 * K.s0), F(a20 * K.s3 - a21 * K.s1 + a22 * K.s0));
}

// ---------------------------------------------------------------------------

TMatrix TMatrix::CreateRotation(float AAngle) {
    // Same sense as CreateRotationZ: the row vector (1, 0) turns into (C, S), so 90 degrees takes
    // +X to +Y.
    const float S = static_cast<float>(std::sin(static_cast<double>(AAngle)));
    const float C = static_cast<float>(std::cos(static_cast<double>(AAngle)));
    return Create(C, S, 0, -S, C, 0, 0, 0, 1);
}

TMatrix TMatrix::CreateScaling(float AScaleX, float AScaleY) { return Create(AScaleX, 0, 0, 0, AScaleY, 0, 0, 0, 1); }

// The offset sits in row 3, so it is weighted by the W of a row vector: W = 1 moves, W = 0 does
// not.
TMatrix TMatrix::CreateTranslation(float ADeltaX, float ADeltaY) {
    return Create(1, 0, 0, 0, 1, 0, ADeltaX, ADeltaY, 1);
}

// Expands along the first row, in double throughout.
double TMatrix::Determinant() const {
    const double a = m11, b = m12, c = m13, d = m21, e = m22, f = m23, g = m31, h = m32, i = m33;
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

// Follows the 4x4 version: cofactors, transposed, over the determinant, with the identity standing
// in for a singular matrix. For a translation by (3, 4) the determinant is 1 and the last row
// comes out as (-3, -4, 1).
TMatrix TMatrix::Inverse() const {
    const double Det = Determinant();
    if (std::fabs(Det) < static_cast<double>(TEpsilon::Matrix)) return Identity();
    const double I = 1.0 / Det;
    const double a = m11, b = m12, c = m13, d = m21, e = m22, f = m23, g = m31, h = m32, i = m33;
    auto F = [I](double v) { return static_cast<float>(v * I); };
    return Create(F(e * i - f * h), F(c * h - b * i), F(b * f - c * e),  //
                  F(f * g - d * i), F(a * i - c * g), F(c * d - a * f),  //
                  F(d * h - e * g), F(b * g - a * h), F(a * e - b * d));
}

// ---------------------------------------------------------------------------

TQuaternion3D TQuaternion3D::Create(const TPoint3D& AAxis, float AAngle) {
    // The half angle is what makes the quaternion represent a turn by AAngle: 90 degrees about Z
    // gives (0, 0, 0.7071) and real part 0.7071. A zero axis leaves only the real part, which
    // ToMatrix3D turns into the identity matrix.
    const TPoint3D A = AAxis.Normalize();
    const double Half = static_cast<double>(AAngle) * 0.5;
    const double S = std::sin(Half);
    return Create(static_cast<float>(A.X * S), static_cast<float>(A.Y * S), static_cast<float>(A.Z * S),
                  static_cast<float>(std::cos(Half)));
}

// The rightmost factor acts first, so changing the order of the product changes the rotation.
TQuaternion3D TQuaternion3D::CreateYawPitchRoll(float AYaw, float APitch, float ARoll) {
    return Create(TPoint3D{0.0f, 1.0f, 0.0f}, AYaw) * Create(TPoint3D{1.0f, 0.0f, 0.0f}, APitch) *
           Create(TPoint3D{0.0f, 0.0f, 1.0f}, ARoll);
}

// Inverts the formulas of ToMatrix3D, where for example m23 - m32 = 4xw and m12 + m21 = 4xy. The
// upper block must be a pure rotation: remove scaling beforehand, since the final Normalize
// restores the length but not the proportions between components. Each branch takes the root for a
// component that is not small and divides by it to get the others.
TQuaternion3D TQuaternion3D::Create(const TMatrix3D& M) {
    const double Eps = static_cast<double>(TEpsilon::Matrix);
    const double m11 = M.m11, m12 = M.m12, m13 = M.m13;
    const double m21 = M.m21, m22 = M.m22, m23 = M.m23;
    const double m31 = M.m31, m32 = M.m32, m33 = M.m33;
    double x, y, z, w;
    const double Trace = m11 + m22 + m33;
    // For a rotation the trace is 4w^2 - 1, so a positive trace means |w| > 0.5 and R = 2w is a
    // sound divisor. The identity has trace 3, giving R = 2 and w = 1.
    if (Trace > Eps) {
        const double R = std::sqrt(Trace + 1.0);
        const double S = 0.5 / R;
        w = R * 0.5;
        x = (m23 - m32) * S;
        y = (m31 - m13) * S;
        z = (m12 - m21) * S;
    } else if (m11 > m22 && m11 > m33) {
        // H is 4x. A half turn about X has the diagonal 1, -1, -1: the radicand is 4, H = 4, x = 1
        // and w = 0. The lower bound keeps rounding from producing the root of a negative number
        // or a zero divisor.
        const double H = 2.0 * std::sqrt(std::max(1.0 + m11 - m22 - m33, Eps));
        x = H / 4.0;
        y = (m12 + m21) / H;
        z = (m13 + m31) / H;
        w = (m23 - m32) / H;
    } else if (m22 > m33) {
        // H is 4y. A tie between m11 and m22 also arrives here: a half turn about (1, 1, 0) has
        // the diagonal 0, 0, -1, so H = 2 * sqrt(2) and x = y = 0.7071.
        const double H = 2.0 * std::sqrt(std::max(1.0 + m22 - m11 - m33, Eps));
        x = (m12 + m21) / H;
        y = H / 4.0;
        z = (m23 + m32) / H;
        w = (m31 - m13) / H;
    } else {
        // H is 4z; ties with m33 for the largest element end up here.
        const double H = 2.0 * std::sqrt(std::max(1.0 + m33 - m11 - m22, Eps));
        x = (m13 + m31) / H;
        y = (m23 + m32) / H;
        z = H / 4.0;
        w = (m12 - m21) / H;
    }
    // Takes out remaining rounding error. The sign is not unified, and q and -q mean the same
    // rotation, so a quaternion converted to a matrix and back may return negated and fail
    // EqualsTo.
    return Create(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), static_cast<float>(w))
        .Normalize();
}

float TQuaternion3D::Length() const {
    const double x = ImagPart.X, y = ImagPart.Y, z = ImagPart.Z, w = RealPart;
    return static_cast<float>(std::sqrt(x * x + y * y + z * z + w * w));
}

TQuaternion3D TQuaternion3D::Normalize() const {
    const double x = ImagPart.X, y = ImagPart.Y, z = ImagPart.Z, w = RealPart;
    const double L = std::sqrt(x * x + y * y + z * z + w * w);
    // Written as a negated test so that a NaN length also yields the identity.
    if (!(L > QuaternionZeroLength)) return Identity();
    return Create(static_cast<float>(x / L), static_cast<float>(y / L), static_cast<float>(z / L),
                  static_cast<float>(w / L));
}

TMatrix3D TQuaternion3D::ToMatrix3D() const {
    // The formulas below hold only for unit length, so drift from repeated products is removed
    // first. With z = w = 0.7071 row 1 becomes (0, 1, 0), matching CreateRotationZ at 90 degrees.
    const TQuaternion3D Q = Normalize();
    const double x = Q.ImagPart.X, y = Q.ImagPart.Y, z = Q.ImagPart.Z, w = Q.RealPart;
    auto F = [](double v) { return static_cast<float>(v); };
    return TMatrix3D::Create(F(1.0 - 2.0 * (y * y + z * z)), F(2.0 * (x * y + z * w)), F(2.0 * (x * z - y * w)), 0,
                             F(2.0 * (x * y - z * w)), F(1.0 - 2.0 * (x * x + z * z)), F(2.0 * (y * z + x * w)), 0,
                             F(2.0 * (x * z + y * w)), F(2.0 * (y * z - x * w)), F(1.0 - 2.0 * (x * x + y * y)), 0,
                             0, 0, 0, 1);
}

// In matrix terms (A * B) corresponds to B.ToMatrix3D() * A.ToMatrix3D(), the reverse of the
// written order. The product is not renormalised, so a long chain of float results can drift from
// unit length.
TQuaternion3D operator*(const TQuaternion3D& A, const TQuaternion3D& B) {
    const double ax = A.ImagPart.X, ay = A.ImagPart.Y, az = A.ImagPart.Z, aw = A.RealPart;
    const double bx = B.ImagPart.X, by = B.ImagPart.Y, bz = B.ImagPart.Z, bw = B.RealPart;
    return TQuaternion3D::Create(static_cast<float>(aw * bx + ax * bw + ay * bz - az * by),
                                 static_cast<float>(aw * by - ax * bz + ay * bw + az * bx),
                                 static_cast<float>(aw * bz + ax * by - ay * bx + az * bw),
                                 static_cast<float>(aw * bw - ax * bx - ay * by - az * bz));
}

// ---------------------------------------------------------------------------

TBoundingBox TBoundingBox::Create(std::span<const TPoint3D> APoints) {
    if (APoints.empty()) return Empty();
    // Seeding both corners from the first point, rather than from zero, keeps the origin out of
    // the box: x values 5 to 7 give Left 5, not 0.
    TBoundingBox R{APoints[0].X, APoints[0].Y, APoints[0].Z, APoints[0].X, APoints[0].Y, APoints[0].Z};
    for (std::size_t i = 1; i < APoints.size(); ++i) {
        const TPoint3D& P = APoints[i];
        if (P.X < R.Left) R.Left = P.X;
        if (P.Y < R.Top) R.Top = P.Y;
        if (P.Z < R.Near) R.Near = P.Z;
        if (P.X > R.Right) R.Right = P.X;
        if (P.Y > R.Bottom) R.Bottom = P.Y;
        if (P.Z > R.Far) R.Far = P.Z;
    }
    return R;
}

// The largest ratio belongs to the tightest axis, and dividing every extent by it preserves the
// proportions. A 4x2x2 box in a 2x2x2 area has ratios 2, 1, 1 and becomes 2x1x1. A smaller box
// grows: 1x1x1 in the same area gives ratio 0.5 and size 2.
TBoundingBox TBoundingBox::FitInto(const TBoundingBox& ADesignatedArea, float& ARatio) const {
    double Ratio = 0.0;
    const double W = Width(), H = Height(), D = Depth();
    const double AW = ADesignatedArea.Width(), AH = ADesignatedArea.Height(), AD = ADesignatedArea.Depth();
    // An area axis without positive extent is skipped: it places no limit on the size and avoids a
    // division by zero.
    if (AW > 0.0) Ratio = std::max(Ratio, W / AW);
    if (AH > 0.0) Ratio = std::max(Ratio, H / AH);
    if (AD > 0.0) Ratio = std::max(Ratio, D / AD);
    // Reached with 0 when no axis gave a positive ratio; 1 keeps the divisions below defined.
    if (!(Ratio > 0.0)) Ratio = 1.0;
    ARatio = static_cast<float>(Ratio);
    const float HW = static_cast<float>(W / Ratio * 0.5), HH = static_cast<float>(H / Ratio * 0.5),
                HD = static_cast<float>(D / Ratio * 0.5);
    const TPoint3D C = ADesignatedArea.CenterPoint();
    return {C.X - HW, C.Y - HH, C.Z - HD, C.X + HW, C.Y + HH, C.Z + HD};
}

// Solves N . (ARayPos + t * ARayDir - APlanePoint) = 0 for t, counted in multiples of ARayDir
// rather than in units of distance. From (0,0,5) along (0,0,-2) to the plane z = 1 with normal
// (0,0,1): numerator -4, denominator -2, t = 2, hit (0,0,1).
bool RayCastPlaneIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TPoint3D& APlanePoint,
                           const TPoint3D& APlaneNormal, TPoint3D& AIntersection) {
    const double nx = APlaneNormal.X, ny = APlaneNormal.Y, nz = APlaneNormal.Z;
    const double dx = ARayDir.X, dy = ARayDir.Y, dz = ARayDir.Z;
    // Scaling the tolerance by both lengths makes the parallel test depend on the angle alone, not
    // on how long the inputs are.
    const double lengths = std::sqrt(nx * nx + ny * ny + nz * nz) * std::sqrt(dx * dx + dy * dy + dz * dz);
    const double denominator = nx * dx + ny * dy + nz * dz;
    // Parallel: the cosine between ray and plane normal vanishes.
    if (!(lengths > 0.0) || std::abs(denominator) <= 1e-7 * lengths) return false;
    // Subtracts in double, so that large, nearly equal coordinates do not lose their difference to
    // float rounding.
    const double numerator = nx * (static_cast<double>(APlanePoint.X) - ARayPos.X) +
                             ny * (static_cast<double>(APlanePoint.Y) - ARayPos.Y) +
                             nz * (static_cast<double>(APlanePoint.Z) - ARayPos.Z);
    const double t = numerator / denominator;
    if (t < 0.0) return false;
    AIntersection = {static_cast<float>(ARayPos.X + dx * t), static_cast<float>(ARayPos.Y + dy * t),
                     static_cast<float>(ARayPos.Z + dz * t)};
    return true;
}

}  // namespace Fw
