#pragma once
// The engine's math routines on top of the framework records: scalar
// clamping and wrapping, TSize3D, point routines, the working quaternion
// TQuaternion4 with its slerp, the 3x3 row matrix TMat3, matrix
// decomposition and Euler angles in six rotation orders.
//
// Floats are stored as float; sums and products are taken in double and
// rounded to float once when stored, except where a routine says each step
// is rounded. Everything here is a pure function on values and may be
// called from any thread.

#include <cstdint>

#include "framework/math/Types3D.h"

namespace Tavolin {

using Fw::TBoundingBox;
using Fw::TMatrix;
using Fw::TMatrix3D;
using Fw::TPoint3D;
using Fw::TQuaternion3D;
using Fw::TVector;
using Fw::TVector3D;

// ---------------------------------------------------------------------------
// Scalars

// Value < Min gives Min, else Value > Max gives Max (Min is tested first).
std::int32_t ClampInt(std::int32_t Value, std::int32_t Min, std::int32_t Max);
// Min > Value gives Min, else Value > Max gives Max; a NaN passes unchanged.
float ClampFloat(float Value, float Min, float Max);
// Min(Max(Value, Min), Max): with Min > Max the upper bound wins.
std::int32_t LimitInt(std::int32_t Value, std::int32_t Min, std::int32_t Max);
// As LimitInt; a NaN Value gives Min.
float LimitFloat(float Value, float Min, float Max);
// Value wrapped into [Min, Max). An empty range (Max = Min) gives Min.
float WrapFloat(float Value, float Min, float Max);
// An angle in degrees brought into [-180, 180] (both ends kept).
float NormalizeAngle(float Angle);
// Epsilon = 0: Value = 0 exactly; otherwise Epsilon > |Value| (strict).
bool FloatIsZero(float Value, float Epsilon);
// FloatIsZero of X, Y and Z.
bool PointIsZero(const TPoint3D& Point, float Epsilon);
// The smallest power of Base that is not below Value (Value >= 1, Base >= 2).
// Raises EArgumentOutOfRangeException for other arguments and when the power
// does not fit a 32-bit integer.
std::int32_t CeilToPowerOf(std::int32_t Value, std::int32_t Base);

// Integer width, height and depth, also reachable as X, Y, Z and Data[0..2]
// (structs without a name in a union without a name: an extension of gcc and
// clang, which `__extension__` keeps quiet under -pedantic).
struct TSize3D {
    __extension__ union {
        struct {
            std::int32_t Width;
            std::int32_t Height;
            std::int32_t Depth;
        };
        struct {
            std::int32_t X;
            std::int32_t Y;
            std::int32_t Z;
        };
        std::int32_t Data[3];
    };

    static TSize3D Create(std::int32_t AX, std::int32_t AY, std::int32_t AZ) {
        TSize3D R;
        R.Width = AX;
        R.Height = AY;
        R.Depth = AZ;
        return R;
    }
    static TSize3D Create(std::int32_t AVal) { return Create(AVal, AVal, AVal); }
    TPoint3D ToPoint3D() const {
        return {static_cast<float>(Width), static_cast<float>(Height), static_cast<float>(Depth)};
    }
    // The fourth component is 0.
    TVector3D ToVector3D() const {
        return {static_cast<float>(Width), static_cast<float>(Height), static_cast<float>(Depth), 0.0f};
    }
    friend bool operator==(const TSize3D& A, const TSize3D& B) {
        return A.Width == B.Width && A.Height == B.Height && A.Depth == B.Depth;
    }
};
static_assert(sizeof(TSize3D) == 12);

// ---------------------------------------------------------------------------
// Points

// A.B summed in double, rounded once.
inline float PointDot(const TPoint3D& A, const TPoint3D& B) { return A.DotProduct(B); }
inline TPoint3D PointCross(const TPoint3D& A, const TPoint3D& B) { return A.CrossProduct(B); }
inline float PointLength(const TPoint3D& A) { return A.Length(); }
inline float PointLengthSq(const TPoint3D& A) { return A.LengthSquared(); }
// A over its length; a zero point stays zero.
inline TPoint3D PointNormalize(const TPoint3D& A) { return A.Normalize(); }
// The unit direction from A towards B; (0, 0, 0) for equal points.
inline TPoint3D PointDirection(const TPoint3D& A, const TPoint3D& B) { return (B - A).Normalize(); }
inline TPoint3D PointAbs(const TPoint3D& A) { return {std::fabs(A.X), std::fabs(A.Y), std::fabs(A.Z)}; }
// Per component: A's value when it is less than B's, otherwise B's.
inline TPoint3D PointMin(const TPoint3D& A, const TPoint3D& B) {
    return {A.X < B.X ? A.X : B.X, A.Y < B.Y ? A.Y : B.Y, A.Z < B.Z ? A.Z : B.Z};
}
// Per component: A's value when it is greater than B's, otherwise B's.
inline TPoint3D PointMax(const TPoint3D& A, const TPoint3D& B) {
    return {A.X > B.X ? A.X : B.X, A.Y > B.Y ? A.Y : B.Y, A.Z > B.Z ? A.Z : B.Z};
}
// The framework's 2D homogeneous vector (X, Y, W) read as a point (X, Y, W).
inline TPoint3D VectorToPoint3D(const TVector& V) { return {V.X, V.Y, V.W}; }

// ---------------------------------------------------------------------------
// Quaternions

// The working quaternion: X, Y, Z imaginary, W real; laid out like TVector3D.
struct TQuaternion4 {
    float X;
    float Y;
    float Z;
    float W;

    static constexpr TQuaternion4 Create(float AX, float AY, float AZ, float AW) { return {AX, AY, AZ, AW}; }
    constexpr operator TVector3D() const { return {X, Y, Z, W}; }
    friend constexpr bool operator==(const TQuaternion4&, const TQuaternion4&) = default;
};
static_assert(sizeof(TQuaternion4) == sizeof(TVector3D));

inline constexpr TQuaternion4 QuaternionIdentity() { return {0.0f, 0.0f, 0.0f, 1.0f}; }
inline constexpr TQuaternion4 QuaternionFromVector3D(const TVector3D& V) { return {V.X, V.Y, V.Z, V.W}; }
inline constexpr TVector3D QuaternionToVector3D(const TQuaternion4& Q) { return {Q.X, Q.Y, Q.Z, Q.W}; }
inline constexpr TQuaternion3D QuaternionToQuaternion3D(const TQuaternion4& Q) {
    return TQuaternion3D::Create(Q.X, Q.Y, Q.Z, Q.W);
}
inline constexpr TQuaternion3D QuaternionToQuaternion3D(const TVector3D& Q) {
    return TQuaternion3D::Create(Q.X, Q.Y, Q.Z, Q.W);
}
// sqrt(float(x^2 + y^2 + z^2) + w^2).
float QuaternionLength(const TQuaternion4& Q);
// Q times the float 1/length; the identity at a length of 1e-30 or less.
TQuaternion4 QuaternionNormalize(const TQuaternion4& Q);
// The unit rotation of the upper-left 3x3 block. Its imaginary part has the
// opposite sign of the framework's conversion (the conjugate, i.e. the
// inverse rotation).
TQuaternion4 QuaternionFromMatrix(const TMatrix3D& M);
// Spherical blend of A (T = 0) and B (T = 1), taken as quaternions
// (X, Y, Z, W); not normalised. The cosine is taken between the points the
// framework's vector-to-point conversion makes of A and B; when it is below
// 0 the blend starts from -A. Near-parallel points (sin of the angle at most
// 0.001) blend linearly, which keeps vector keys such as Euler angles
// interpolating linearly. Vector keys use this blend as it stands, whatever
// their length.
TVector3D QuaternionSlerp(float T, const TVector3D& A, const TVector3D& B);
// The same blend for two rotations (unit quaternions), taking the shorter
// arc: q and -q are the same rotation, so the sign of A follows their
// four-component dot product, in both branches, and opposite keys never
// cancel to zero. The cosine is still taken between the converted points
// and the result is not normalised.
TVector3D RotationSlerp(float T, const TVector3D& A, const TVector3D& B);

// ---------------------------------------------------------------------------
// TMat3: three row vectors ex, ey, ez; M * v and v * M both give
// v.x ex + v.y ey + v.z ez.

struct TMat3 {
    TPoint3D ex;
    TPoint3D ey;
    TPoint3D ez;

    TMat3() = default;
    constexpr TMat3(const TPoint3D& _x, const TPoint3D& _y, const TPoint3D& _z) : ex(_x), ey(_y), ez(_z) {}
    // Element-for-element from the framework's 3x3 matrix, row i from row i.
    TMat3(const TMatrix& AMatrix) : TMat3(Create(AMatrix)) {}

    // All nine elements 0; the argument is ignored.
    static TMat3 Create(std::int32_t ADummy);
    static TMat3 Create(float a, float b, float c, float d, float e, float f, float g, float h, float i);
    static TMat3 Create(const TPoint3D& _x, const TPoint3D& _y, const TPoint3D& _z);
    static TMat3 Create(const TMatrix& AMatrix);

    void _Set(float a, float b, float c, float d, float e, float f, float g, float h, float i);
    // Rotation by angle (radians) about axis; the axis is used as given.
    void _Set(const TPoint3D& axis, float angle);
    void SetRows(const TPoint3D& x, const TPoint3D& y, const TPoint3D& z);
    TPoint3D Column0() const { return {ex.X, ey.X, ez.X}; }
    TPoint3D Column1() const { return {ex.Y, ey.Y, ez.Y}; }
    TPoint3D Column2() const { return {ex.Z, ey.Z, ez.Z}; }
    // Inverse through cross products; the determinant is not tested.
    TMat3 Inverse() const;
    TMatrix ToMatrix() const;
    TMatrix3D ToMatrix3D() const;
    operator TMatrix() const { return ToMatrix(); }

    // Rows 0, 1, 2; any other index raises EAssertionFailed.
    TPoint3D& operator[](int AIndex);
    const TPoint3D& operator[](int AIndex) const;

    friend TPoint3D operator*(const TMat3& M, const TPoint3D& v);
    friend TPoint3D operator*(const TPoint3D& v, const TMat3& M) { return M * v; }
    friend TMat3 operator*(const TMat3& M, const TMat3& N);
    friend TMat3 operator*(const TMat3& M, float f) { return {M.ex * f, M.ey * f, M.ez * f}; }
    friend TMat3 operator+(const TMat3& M, const TMat3& N) { return {M.ex + N.ex, M.ey + N.ey, M.ez + N.ez}; }
    friend TMat3 operator-(const TMat3& M, const TMat3& N) { return {M.ex - N.ex, M.ey - N.ey, M.ez - N.ez}; }
    friend bool operator==(const TMat3&, const TMat3&) = default;
};
static_assert(sizeof(TMat3) == 36);

inline TPoint3D operator*(const TMat3& M, const TPoint3D& v) {
    const double x = v.X, y = v.Y, z = v.Z;
    return {static_cast<float>(x * M.ex.X + y * M.ey.X + z * M.ez.X),
            static_cast<float>(x * M.ex.Y + y * M.ey.Y + z * M.ez.Y),
            static_cast<float>(x * M.ex.Z + y * M.ey.Z + z * M.ez.Z)};
}

// ---------------------------------------------------------------------------
// Decomposition and Euler angles (degrees at the interfaces)

// Every element at most 1e-4 in magnitude.
bool MatrixIsZero(const TMatrix3D& M);
// (m41, m42, m43).
TPoint3D MatrixGetTranslation(const TMatrix3D& M);
// Lengths of rows 1, 2, 3 over all four columns.
TPoint3D MatrixGetScale(const TMatrix3D& M);
// The framework's quaternion of S^-1 * M, S the scaling of MatrixGetScale.
TQuaternion3D MatrixGetRotation(const TMatrix3D& M);
// -(m13, m23, m33), not normalised.
TPoint3D MatrixGetViewDirection(const TMatrix3D& M);
// Eye position and unit axes of a view matrix.
void MatrixGetCameraVectors(const TMatrix3D& M, TPoint3D& Position, TPoint3D& Direction, TPoint3D& Up,
                            TPoint3D& Right);
// Right and Up perpendicular to Forward, with fallbacks for a parallel hint.
void OrthonormalBasis(const TPoint3D& Forward, const TPoint3D& UpHint, TPoint3D& Right, TPoint3D& Up);
TMatrix3D Matrix3x3ToMatrix3D(const TMatrix& A);
TQuaternion3D Matrix3x3ToQuaternion(const TMatrix& A);

// Rotation orders 0..5; any other raises Fw::Exception
// "unknown or spheric rotation is not supported".
TMatrix EulerToRotationMatrix(const TPoint3D& Angles, std::uint32_t Order);
// Components in [-180, 180].
TPoint3D RotationMatrixToEuler(const TMatrix& A, std::uint32_t Order);
TQuaternion3D EulerToQuaternion(const TPoint3D& Angles, std::uint32_t Order);
TPoint3D QuaternionToEuler(const TQuaternion3D& Q, std::uint32_t Order);
// Same as QuaternionToEuler.
TPoint3D QuaternionToEulerAngles(const TQuaternion3D& Q, std::uint32_t Order);

}  // namespace Tavolin
