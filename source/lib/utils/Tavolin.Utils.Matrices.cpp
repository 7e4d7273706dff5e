/*
 * Computes scalar limits, quaternion blends, 3x3 row-matrix algebra and conversions between
 * rotation forms. Euler angles in degrees are wrapped, turned into radians and built into a
 * yaw/pitch/roll matrix, from which the framework derives its quaternion; the way back goes from
 * quaternion to matrix to angles and ends in NormalizeAngle. The vector blend and the rotation
 * blend share one helper and differ only in how the sign of the first key is chosen. The functions
 * keep no state between calls, so results depend on the arguments alone, including the points
 * where an intermediate is rounded to float.
 */
#include "lib/utils/Tavolin.Utils.Matrices.h"

#include <cmath>
#include <limits>
#include <numbers>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"

namespace Tavolin {

namespace {

constexpr double Pi = std::numbers::pi;
constexpr float QuaternionMinLength = 1e-30f;
// Far smaller than the gap between neighbouring floats near 1, so in the pole tests it accepts
// only an exact -1 or 1, and in the trace test it amounts to asking for a positive trace.
constexpr float MatrixTolerance = 1e-40f;
constexpr float HalfPiSingle = 1.5707964f;
const char* const UnsupportedRotationOrder = "unknown or spheric rotation is not supported";

// F marks each place where a double is rounded to float and D each widening. Removing or moving an
// F changes the last bits of a result.
inline float F(double V) { return static_cast<float>(V); }
inline double D(float V) { return static_cast<double>(V); }

// The noreturn attribute lets the index operators of TMat3 end in this call without returning a
// reference on that path.
[[noreturn]] void AssertionFailed(int ALine) {
    throw Fw::EAssertionFailed(Fw::Format("Assertion failure (%s, line %d)", "Tavolin.Utils.Matrices.cpp", ALine));
}

}  // namespace

// ---------------------------------------------------------------------------
// Scalars

std::int32_t ClampInt(std::int32_t Value, std::int32_t Min, std::int32_t Max) {
    if (Value < Min) return Min;
    if (Value > Max) return Max;
    return Value;
}

float ClampFloat(float Value, float Min, float Max) {
    if (Min > Value) return Min;
    if (Value > Max) return Max;
    return Value;
}

std::int32_t LimitInt(std::int32_t Value, std::int32_t Min, std::int32_t Max) {
    const std::int32_t Lower = Value > Min ? Value : Min;
    // The upper bound is applied last, which matters when the bounds are crossed: for Value 5, Min
    // 10, Max 0 this gives 0, while ClampInt returns 10 from its first test.
    return Lower < Max ? Lower : Max;
}

float LimitFloat(float Value, float Min, float Max) {
    // A comparison with NaN is false, so a NaN Value falls through to Min here; swapping the
    // operands of the conditional would let the NaN pass.
    const float Lower = Value > Min ? Value : Min;
    return Lower < Max ? Lower : Max;
}

float WrapFloat(float Value, float Min, float Max) {
    // Range and Offset are rounded to float before the division, which then runs in double. With
    // bounds 0 and 360, a Value of -30 has Offset -30 and floor(-30 / 360) = -1, giving -30 + 360
    // = 330; a Value of 360 has quotient 1 and gives 0.
    const double Range = D(F(D(Max) - D(Min)));
    const double Offset = D(F(D(Value) - D(Min)));
    // An empty range holds no value; give its only bound instead of dividing by 0.
    if (Range == 0.0) return Min;
    // Floor kept in double: the same whole number as a 32-bit floor wherever
    // that exists, and no overflow for far-away values.
    const double Q = std::floor(Offset / Range);
    return F(Offset - Q * Range + D(Min));
}

float NormalizeAngle(float Angle) {
    constexpr float InvFullTurn = static_cast<float>(1.0 / 360.0);
    // Truncation drops whole turns towards zero, so R keeps the sign of the angle and needs at
    // most one more turn: 190 leaves 190 and becomes -170, while 540 leaves 180, which stays. If
    // the float reciprocal makes 360 count as no full turn, the test below still brings it to 0.
    const double Q = std::trunc(D(Angle) * D(InvFullTurn));
    const float R = F(D(Angle) - Q * 360.0);
    if (R > 180.0f) return F(D(R) - 360.0);
    if (R < -180.0f) return F(D(R) + 360.0);
    return R;
}

bool FloatIsZero(float Value, float Epsilon) {
    // The strict comparison below would reject even an exact zero when Epsilon is 0, hence the
    // separate case.
    if (Epsilon == 0.0f) return Value == 0.0f;
    return Epsilon > std::fabs(Value);
}

bool PointIsZero(const TPoint3D& Point, float Epsilon) {
    return FloatIsZero(Point.X, Epsilon) && FloatIsZero(Point.Y, Epsilon) && FloatIsZero(Point.Z, Epsilon);
}

namespace {

// Ceil of a float: its truncation plus one when the fraction is positive.
double CeilSingle(float P) {
    // Truncation rounds negative values up already, so only a positive remainder adds one: 3.2
    // gives 4, -1.5 gives -1.
    const double T = std::trunc(D(P));
    return D(P) - T > 0.0 ? T + 1.0 : T;
}

}  // namespace

std::int32_t CeilToPowerOf(std::int32_t Value, std::int32_t Base) {
    if (Value < 1 || Base < 2)
        throw Fw::EArgumentOutOfRangeException(
            Fw::Format("CeilToPowerOf: value %d must be at least 1 and base %d at least 2", Value, Base));
    // Rounding the ratio to float removes a stray last bit of the double division. Without it, 125
    // in base 5 could come out a hair above 3 and be raised to 625.
    const float Ratio = F(std::log(static_cast<double>(Value)) / std::log(static_cast<double>(Base)));
    const int K = static_cast<int>(CeilSingle(Ratio));
    float P = 1.0f;
    // Value 9 with base 2 has a ratio near 3.17, so K is 4 and the product 16. Value 1 has ratio
    // 0, skips the loop and gives 1.
    for (int i = 0; i < K; ++i) P *= static_cast<float>(Base);
    double Result = CeilSingle(P);
    // Float rounding of the logarithm ratio can leave the power one step short
    // (2^21 + 1 gives 21 exactly); never answer below Value.
    if (Result < static_cast<double>(Value)) {
        P *= static_cast<float>(Base);
        Result = CeilSingle(P);
    }
    // The range is tested while Result is still a double, because converting an oversized double
    // to a 32-bit integer is undefined. 2^30 + 1 in base 2 ends up at 2^31 and raises here.
    if (Result > static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        throw Fw::EArgumentOutOfRangeException(
            Fw::Format("CeilToPowerOf: the power of %d above %d does not fit a 32-bit integer", Base, Value));
    return static_cast<std::int32_t>(Result);
}

// ---------------------------------------------------------------------------
// Quaternions

float QuaternionLength(const TQuaternion4& Q) {
    const float XYZ = F(D(Q.X) * Q.X + D(Q.Y) * Q.Y + D(Q.Z) * Q.Z);
    return F(std::sqrt(D(XYZ) + D(Q.W) * Q.W));
}

TQuaternion4 QuaternionNormalize(const TQuaternion4& Q) {
    const float L = QuaternionLength(Q);
    // Written as a negated comparison so that a NaN length also gives the identity.
    if (!(L > QuaternionMinLength)) return QuaternionIdentity();
    const float K = F(1.0 / D(L));
    return {Q.X * K, Q.Y * K, Q.Z * K, Q.W * K};
}

// Divides by whichever quaternion component is sure to be large, as a divisor near zero would
// magnify rounding errors. A positive trace selects W; otherwise the largest diagonal element
// selects X, Y or Z. The identity has trace 3, so S = 0.25 and W = 1. A half turn about X has
// diagonal (1, -1, -1), so H = 4 and X = 1.
TQuaternion4 QuaternionFromMatrix(const TMatrix3D& M) {
    const double m11 = M.m11, m12 = M.m12, m13 = M.m13;
    const double m21 = M.m21, m22 = M.m22, m23 = M.m23;
    const double m31 = M.m31, m32 = M.m32, m33 = M.m33;
    const double Trace = m11 + m22 + m33;
    TQuaternion4 Q;
    if (Trace > D(MatrixTolerance)) {
        const double S = 0.5 / std::sqrt(Trace + 1.0);
        Q = {F((m32 - m23) * S), F((m13 - m31) * S), F((m21 - m12) * S), F(0.25 / S)};
    } else if (m11 > m22 && m11 > m33) {
        const double H = 2.0 * std::sqrt(1.0 + m11 - m22 - m33);
        Q = {F(H / 4.0), F((m12 + m21) / H), F((m13 + m31) / H), F((m32 - m23) / H)};
    } else if (m22 > m33) {
        const double H = 2.0 * std::sqrt(1.0 + m22 - m11 - m33);
        Q = {F((m12 + m21) / H), F(H / 4.0), F((m23 + m32) / H), F((m13 - m31) / H)};
    } else {
        const double H = 2.0 * std::sqrt(1.0 + m33 - m11 - m22);
        Q = {F((m13 + m31) / H), F((m23 + m32) / H), F(H / 4.0), F((m21 - m12) / H)};
    }
    // Evens out the rounding of the four separate conversions to float, and a uniformly scaled
    // block also ends up at unit length.
    return QuaternionNormalize(Q);
}

namespace {

// The blend itself; AShorterArc makes A's sign follow the four-component dot
// product of A and B, in both branches.
TVector3D Slerp(float T, const TVector3D& A, const TVector3D& B, bool AShorterArc) {
    float C = PointDot(A.ToPoint3D(), B.ToPoint3D());
    float Sign = 1.0f;
    if (C < 0.0f) {
        Sign = -1.0f;
        C = -C;
    }
    if (AShorterArc) {
        const double Dot4 = D(A.X) * B.X + D(A.Y) * B.Y + D(A.Z) * B.Z + D(A.W) * B.W;
        // Replaces the sign found from the converted points, since that cosine and the
        // four-component product can disagree. C stays as computed, so only the sign changes and
        // not the angle.
        Sign = Dot4 < 0.0 ? -1.0f : 1.0f;
    }
    // NaN compares false: a NaN cosine counts as parallel (angle 0).
    const float Clamped = C < 1.0f ? C : 1.0f;
    // C now lies between 0 and 1, so Theta is between 0 and a quarter turn. Long vector keys can
    // have a dot product far above 1, where the arccosine has no value; the clamp turns them into
    // angle 0 and thereby into the linear branch.
    const float Theta = F(std::acos(D(Clamped)));
    const float S = F(std::sin(D(Theta)));
    float WA, WB;
    if (S > 0.001f) {
        // The weights are sin((1 - T) * Theta) / S and sin(T * Theta) / S. At a right angle and T
        // = 0.5 both are about 0.707. The threshold keeps S from becoming a near-zero divisor.
        WA = F(D(Sign) * std::sin((1.0 - D(T)) * D(Theta)) / D(S));
        WB = F(std::sin(D(T) * D(Theta)) / D(S));
    } else {
        WA = 1.0f - T;
        WB = T;
        // Only rotations flip A in the linear branch; vector keys keep the plain (1 - T) and T
        // weights even if their cosine was negative.
        if (AShorterArc) WA *= Sign;
    }
    return A * WA + B * WB;
}

}  // namespace

TVector3D QuaternionSlerp(float T, const TVector3D& A, const TVector3D& B) { return Slerp(T, A, B, false); }

TVector3D RotationSlerp(float T, const TVector3D& A, const TVector3D& B) { return Slerp(T, A, B, true); }

// ---------------------------------------------------------------------------
// TMat3

TMat3 TMat3::Create(std::int32_t) { return {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}; }

TMat3 TMat3::Create(float a, float b, float c, float d, float e, float f, float g, float h, float i) {
    return {{a, b, c}, {d, e, f}, {g, h, i}};
}

TMat3 TMat3::Create(const TPoint3D& _x, const TPoint3D& _y, const TPoint3D& _z) { return {_x, _y, _z}; }

TMat3 TMat3::Create(const TMatrix& AMatrix) {
    // The third component of each row comes from the W field of the framework vector, through
    // VectorToPoint3D.
    return TMat3(VectorToPoint3D(AMatrix.M[0]), VectorToPoint3D(AMatrix.M[1]), VectorToPoint3D(AMatrix.M[2]));
}

void TMat3::_Set(float a, float b, float c, float d, float e, float f, float g, float h, float i) {
    *this = Create(a, b, c, d, e, f, g, h, i);
}

void TMat3::_Set(const TPoint3D& axis, float angle) {
    // Each row is the image of one unit axis. About (0, 0, 1) by a quarter turn, s = 1, c = 0 and
    // t = 1, so ex becomes (0, 1, 0) and ey (-1, 0, 0). The axis must have unit length for the
    // result to be a pure rotation.
    const float s = F(std::sin(D(angle)));
    const float c = F(std::cos(D(angle)));
    const float t = 1.0f - c;
    const double x = axis.X, y = axis.Y, z = axis.Z;
    const double xy = F(x * y), yz = F(y * z), zx = F(z * x);
    ex = {F(x * x * t + c), F(xy * t + z * s), F(zx * t - y * s)};
    ey = {F(xy * t - z * s), F(y * y * t + c), F(yz * t + x * s)};
    ez = {F(zx * t + y * s), F(yz * t - x * s), F(z * z * t + c)};
}

void TMat3::SetRows(const TPoint3D& x, const TPoint3D& y, const TPoint3D& z) {
    ex = x;
    ey = y;
    ez = z;
}

TMat3 TMat3::Inverse() const {
    // The cross products of row pairs, divided by the determinant, become the columns of the
    // inverse. For rows (2, 0, 0), (0, 4, 0), (0, 0, 5) the determinant is 40 and r0.X is 20, so
    // the first element is 0.5. The rows must be linearly independent, otherwise there is no
    // finite reciprocal.
    const TPoint3D r0 = PointCross(ey, ez);
    const TPoint3D r1 = PointCross(ez, ex);
    const TPoint3D r2 = PointCross(ex, ey);
    const float det = PointDot(ez, r2);
    const float k = F(1.0 / D(det));
    return {{r0.X * k, r1.X * k, r2.X * k}, {r0.Y * k, r1.Y * k, r2.Y * k}, {r0.Z * k, r1.Z * k, r2.Z * k}};
}

TMatrix TMat3::ToMatrix() const { return TMatrix::Create(ex.X, ex.Y, ex.Z, ey.X, ey.Y, ey.Z, ez.X, ez.Y, ez.Z); }

TMatrix3D TMat3::ToMatrix3D() const {
    return TMatrix3D::Create(ex.X, ex.Y, ex.Z, 0, ey.X, ey.Y, ey.Z, 0, ez.X, ez.Y, ez.Z, 0, 0, 0, 0, 1);
}

TPoint3D& TMat3::operator[](int AIndex) {
    switch (AIndex) {
        case 0: return ex;
        case 1: return ey;
        case 2: return ez;
        default: AssertionFailed(__LINE__);
    }
}

const TPoint3D& TMat3::operator[](int AIndex) const {
    switch (AIndex) {
        case 0: return ex;
        case 1: return ey;
        case 2: return ez;
        default: AssertionFailed(__LINE__);
    }
}

// Each row of N is sent through M, so (M * N) * v equals M * (N * v): N acts first.
TMat3 operator*(const TMat3& M, const TMat3& N) { return {M * N.ex, M * N.ey, M * N.ez}; }

// ---------------------------------------------------------------------------
// Decomposition

bool MatrixIsZero(const TMatrix3D& M) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!Fw::SameValue(M.m[r][c], 0.0f)) return false;
    return true;
}

TPoint3D MatrixGetTranslation(const TMatrix3D& M) { return {M.m41, M.m42, M.m43}; }

TPoint3D MatrixGetScale(const TMatrix3D& M) {
    auto RowLength = [&M](int r) {
        // A length has no sign, so mirroring does not show in the scale: a row (-2, 0, 0, 0) gives
        // 2, and the minus stays in the matrix.
        return F(std::sqrt(D(M.m[r][0]) * M.m[r][0] + D(M.m[r][1]) * M.m[r][1] + D(M.m[r][2]) * M.m[r][2] +
                           D(M.m[r][3]) * M.m[r][3]));
    };
    return {RowLength(0), RowLength(1), RowLength(2)};
}

TQuaternion3D MatrixGetRotation(const TMatrix3D& M) {
    // Multiplying by the inverse scaling on the left divides each of the first three rows by its
    // own length, which must not be zero.
    const TMatrix3D InvScale = TMatrix3D::CreateScaling(MatrixGetScale(M)).Inverse();
    return TQuaternion3D::Create(InvScale * M);
}

TPoint3D MatrixGetViewDirection(const TMatrix3D& M) { return {-M.m13, -M.m23, -M.m33}; }

void OrthonormalBasis(const TPoint3D& Forward, const TPoint3D& UpHint, TPoint3D& Right, TPoint3D& Up) {
    const TPoint3D f = PointNormalize(Forward);
    // Up is later formed as Right x f, which is the hint without its part along f, so Up leans to
    // the side of the hint. Forward (0, 0, 1) with hint (0, -1, 0) gives Right (1, 0, 0) and Up
    // (0, -1, 0).
    Right = PointNormalize(PointCross(f, UpHint));
    // A hint parallel to f has a zero cross product, which normalising leaves at zero; the X axis
    // then takes the place of the hint.
    if (PointIsZero(Right, 1e-7f)) Right = PointNormalize(PointCross(f, {1.0f, 0.0f, 0.0f}));
    Up = PointNormalize(PointCross(Right, f));
    if (PointIsZero(Up, 1e-7f)) Up = PointNormalize(PointCross(Right, {0.0f, 0.0f, -1.0f}));
}

void MatrixGetCameraVectors(const TMatrix3D& M, TPoint3D& Position, TPoint3D& Direction, TPoint3D& Up,
                            TPoint3D& Right) {
    Position = M.EyePosition();
    Direction = -PointNormalize({M.m13, M.m23, M.m33});
    OrthonormalBasis(Direction, {0.0f, -1.0f, 0.0f}, Right, Up);
}

TMatrix3D Matrix3x3ToMatrix3D(const TMatrix& A) {
    return TMatrix3D::Create(A.m11, A.m12, A.m13, 0, A.m21, A.m22, A.m23, 0, A.m31, A.m32, A.m33, 0, 0, 0, 0, 1);
}

TQuaternion3D Matrix3x3ToQuaternion(const TMatrix& A) { return TQuaternion3D::Create(Matrix3x3ToMatrix3D(A)); }

// ---------------------------------------------------------------------------
// Euler angles

TMatrix EulerToRotationMatrix(const TPoint3D& Angles, std::uint32_t Order) {
    // The switch below has no default, so this guard is what keeps an unknown order from leaving
    // all three angles at 0.
    if (Order > 5) throw Fw::Exception(UnsupportedRotationOrder);
    // Wrapping comes before the conversion, so -90 enters as 270 degrees, about 4.712 radians.
    auto Radians = [](float Degrees) { return F(D(WrapFloat(Degrees, 0.0f, 360.0f)) * (Pi / 180.0)); };
    const float a0 = Radians(Angles.X), a1 = Radians(Angles.Y), a2 = Radians(Angles.Z);
    float Yaw = 0, Pitch = 0, Roll = 0;
    switch (Order) {
        case 0: Yaw = a0; Pitch = a1; Roll = a2; break;
        case 1: Yaw = a1; Pitch = a0; Roll = a2; break;
        case 2: Yaw = a2; Pitch = a0; Roll = a1; break;
        case 3: Yaw = a2; Pitch = a1; Roll = a0; break;
        case 4: Yaw = a1; Pitch = a2; Roll = a0; break;
        case 5: Yaw = a0; Pitch = a2; Roll = a1; break;
    }
    const TMatrix3D M = TMatrix3D::CreateRotationYawPitchRoll(Yaw, Pitch, Roll);
    return TMatrix::Create(M.m11, M.m12, M.m13, M.m21, M.m22, M.m23, M.m31, M.m32, M.m33);
}

TPoint3D RotationMatrixToEuler(const TMatrix& A, std::uint32_t Order) {
    if (Order > 5) throw Fw::Exception(UnsupportedRotationOrder);
    const double m13 = A.m13;
    float r0, r1, r2;
    // The poles. A rotation block rebuilt from a unit quaternion can overshoot
    // them by a rounding step (m13 = -1.0000001), where the arcsine has no
    // value; such blocks are taken as the pole they overshoot.
    if (std::fabs(-1.0 - m13) < D(MatrixTolerance) || m13 < -1.0) {
        r0 = 0.0f;
        r1 = HalfPiSingle;
        r2 = F(std::atan2(D(A.m21), D(A.m31)));
    } else if (std::fabs(1.0 - m13) < D(MatrixTolerance) || m13 > 1.0) {
        r0 = 0.0f;
        r1 = -HalfPiSingle;
        r2 = F(std::atan2(-D(A.m21), -D(A.m31)));
    } else {
        // Two angles share one sine: for m13 = -0.5, p1 is 30 degrees and p2 is 150. Their cosines
        // have opposite signs, and dividing both atan2 arguments by the matching cosine puts the
        // other two angles in the right quadrant for each solution.
        const float p1 = F(-std::asin(m13));
        const float p2 = F(Pi - D(p1));
        const double c1 = D(F(std::cos(D(p1))));
        const double c2 = D(F(std::cos(D(p2))));
        const float q1 = F(std::atan2(D(A.m23) / c1, D(A.m33) / c1));
        const float q2 = F(std::atan2(D(A.m23) / c2, D(A.m33) / c2));
        const float s1 = F(std::atan2(D(A.m12) / c1, D(A.m11) / c1));
        const float s2 = F(std::atan2(D(A.m12) / c2, D(A.m11) / c2));
        const float L1 = TPoint3D{p1, q1, s1}.LengthSquared();
        const float L2 = TPoint3D{p2, q2, s2}.LengthSquared();
        // Keeps the triple with the smaller sum of squares. For the identity the first is all
        // zeros and the second has three angles of magnitude pi, so the first is kept.
        if (L2 > L1) {
            r0 = p1; r1 = q1; r2 = s1;
        } else {
            r0 = p2; r1 = q2; r2 = s2;
        }
    }
    float x = 0, y = 0, z = 0;
    switch (Order) {
        case 0: x = r0; y = r1; z = r2; break;
        case 1: x = r1; y = r0; z = r2; break;
        case 2: x = r2; y = r0; z = r1; break;
        case 3: x = r2; y = r1; z = r0; break;
        case 4: x = r1; y = r2; z = r0; break;
        case 5: x = r0; y = r2; z = r1; break;
    }
    // p2 can reach almost 270 degrees, so the range has to be restored here: 4.5 radians is about
    // 257.8 degrees and becomes -102.2.
    auto Degrees = [](float Radians) { return NormalizeAngle(F(D(Radians) * (180.0 / Pi))); };
    return {Degrees(x), Degrees(y), Degrees(z)};
}

TQuaternion3D EulerToQuaternion(const TPoint3D& Angles, std::uint32_t Order) {
    // Uses the framework's conversion, not QuaternionFromMatrix, whose imaginary part has the
    // opposite sign and would describe the inverse rotation.
    return Matrix3x3ToQuaternion(EulerToRotationMatrix(Angles, Order));
}

TPoint3D QuaternionToEuler(const TQuaternion3D& Q, std::uint32_t Order) {
    const TMatrix3D M = Q.ToMatrix3D();
    return RotationMatrixToEuler(TMatrix::Create(M.m11, M.m12, M.m13, M.m21, M.m22, M.m23, M.m31, M.m32, M.m33),
                                 Order);
}

TPoint3D QuaternionToEulerAngles(const TQuaternion3D& Q, std::uint32_t Order) { return QuaternionToEuler(Q, Order); }

}  // namespace Tavolin
