#pragma once
// The framework's 3D value records: TPoint3D, TVector3D, the 4x4 matrix
// TMatrix3D, the 3x3 matrix TMatrix with its row type TVector, the
// quaternion TQuaternion3D and the axis-aligned TBoundingBox.
//
// Conventions:
// - Plain aggregates of 32-bit floats in field order (sizes asserted below).
// - The matrices' elements share their floats with the rows and the array
//   through a struct without a name in a union without a name, which gcc and
//   clang allow as an extension of the language: `__extension__` says so, so
//   that a program of a user's that includes these headers under -pedantic is
//   not warned of it.
// - Row vectors: a point is multiplied from the left, P' = P * M; rows 1..3
//   of a transform carry the axes, row 4 the translation. mRC is row R,
//   column C.
// - Point and vector arithmetic (+, -, * and / by a scalar) rounds every
//   step to float. Dot products, lengths and matrix products are summed in
//   double and rounded to float once per stored value.
// - Float comparisons use the framework tolerance 1e-4 (SameValue).

#include <cmath>
#include <cstddef>
#include <span>

#include "framework/math/Types.h"

namespace Fw {

struct TVector3D;
struct TMatrix3D;
struct TQuaternion3D;

// ---------------------------------------------------------------------------
// TPoint3D

struct TPoint3D {
    float X;
    float Y;
    float Z;

    static constexpr TPoint3D Create(float AX, float AY, float AZ) { return {AX, AY, AZ}; }
    static constexpr TPoint3D Create(TPointF P, float AZ = 0.0f) { return {P.X, P.Y, AZ}; }
    static constexpr TPoint3D Zero() { return {0.0f, 0.0f, 0.0f}; }

    // Components 0..2 (X, Y, Z).
    float& operator[](std::size_t I) { return I == 0 ? X : (I == 1 ? Y : Z); }
    float operator[](std::size_t I) const { return I == 0 ? X : (I == 1 ? Y : Z); }

    friend constexpr TPoint3D operator+(const TPoint3D& A, const TPoint3D& B) {
        return {A.X + B.X, A.Y + B.Y, A.Z + B.Z};
    }
    friend constexpr TPoint3D operator-(const TPoint3D& A, const TPoint3D& B) {
        return {A.X - B.X, A.Y - B.Y, A.Z - B.Z};
    }
    friend constexpr TPoint3D operator-(const TPoint3D& A) { return {-A.X, -A.Y, -A.Z}; }
    friend constexpr TPoint3D operator*(const TPoint3D& A, float F) { return {A.X * F, A.Y * F, A.Z * F}; }
    friend constexpr TPoint3D operator*(float F, const TPoint3D& A) { return {A.X * F, A.Y * F, A.Z * F}; }
    // Component-wise product.
    friend constexpr TPoint3D operator*(const TPoint3D& A, const TPoint3D& B) {
        return {A.X * B.X, A.Y * B.Y, A.Z * B.Z};
    }
    friend constexpr TPoint3D operator/(const TPoint3D& A, float F) { return {A.X / F, A.Y / F, A.Z / F}; }
    TPoint3D& operator+=(const TPoint3D& B) { X += B.X; Y += B.Y; Z += B.Z; return *this; }
    TPoint3D& operator-=(const TPoint3D& B) { X -= B.X; Y -= B.Y; Z -= B.Z; return *this; }
    TPoint3D& operator*=(float F) { X *= F; Y *= F; Z *= F; return *this; }
    // Exact comparison; EqualsTo compares with a tolerance.
    friend constexpr bool operator==(const TPoint3D&, const TPoint3D&) = default;
    bool EqualsTo(const TPoint3D& P, float Epsilon = TEpsilon::Vector) const {
        return SameValue(X, P.X, Epsilon) && SameValue(Y, P.Y, Epsilon) && SameValue(Z, P.Z, Epsilon);
    }

    float DotProduct(const TPoint3D& P) const {
        return static_cast<float>(static_cast<double>(X) * P.X + static_cast<double>(Y) * P.Y +
                                  static_cast<double>(Z) * P.Z);
    }
    TPoint3D CrossProduct(const TPoint3D& P) const {
        return {static_cast<float>(static_cast<double>(Y) * P.Z - static_cast<double>(Z) * P.Y),
                static_cast<float>(static_cast<double>(Z) * P.X - static_cast<double>(X) * P.Z),
                static_cast<float>(static_cast<double>(X) * P.Y - static_cast<double>(Y) * P.X)};
    }
    double LengthSquaredD() const {
        return static_cast<double>(X) * X + static_cast<double>(Y) * Y + static_cast<double>(Z) * Z;
    }
    float LengthSquared() const { return static_cast<float>(LengthSquaredD()); }
    float Length() const { return static_cast<float>(std::sqrt(LengthSquaredD())); }
    float Distance(const TPoint3D& P) const { return (P - *this).Length(); }
    // Divided by its length; a zero point stays zero.
    TPoint3D Normalize() const {
        const double L = std::sqrt(LengthSquaredD());
        if (!(L > 0.0)) return *this;
        return {static_cast<float>(X / L), static_cast<float>(Y / L), static_cast<float>(Z / L)};
    }
    // Cosine of the angle between the two directions (0 when either is zero).
    float AngleCosine(const TPoint3D& P) const {
        const double L = std::sqrt(LengthSquaredD()) * std::sqrt(P.LengthSquaredD());
        if (!(L > 0.0)) return 0.0f;
        const double D = static_cast<double>(X) * P.X + static_cast<double>(Y) * P.Y + static_cast<double>(Z) * P.Z;
        double C = D / L;
        if (C > 1.0) C = 1.0;
        if (C < -1.0) C = -1.0;
        return static_cast<float>(C);
    }
    // Mirror of this direction at the plane with the normal N (unit length).
    TPoint3D Reflect(const TPoint3D& N) const { return *this - N * (2.0f * DotProduct(N)); }
    TPoint3D MidPoint(const TPoint3D& P) const { return {(X + P.X) * 0.5f, (Y + P.Y) * 0.5f, (Z + P.Z) * 0.5f}; }
    bool IsZero(float Epsilon = TEpsilon::Vector) const {
        return Fw::IsZero(X, Epsilon) && Fw::IsZero(Y, Epsilon) && Fw::IsZero(Z, Epsilon);
    }
    // Row-vector product with the point as (X, Y, Z, 1): translation included,
    // no division by w.
    friend TPoint3D operator*(const TPoint3D& P, const TMatrix3D& M);
};
static_assert(sizeof(TPoint3D) == 12);

// ---------------------------------------------------------------------------
// TVector3D: a homogeneous point or a four-component value.

struct TVector3D {
    float X;
    float Y;
    float Z;
    float W;

    static constexpr TVector3D Create(float AX, float AY, float AZ, float AW = 1.0f) { return {AX, AY, AZ, AW}; }
    static constexpr TVector3D Create(const TPoint3D& P, float AW = 1.0f) { return {P.X, P.Y, P.Z, AW}; }
    static constexpr TVector3D Zero() { return {0.0f, 0.0f, 0.0f, 0.0f}; }

    // Components 0..3 (X, Y, Z, W).
    float& operator[](std::size_t I) { return I == 0 ? X : (I == 1 ? Y : (I == 2 ? Z : W)); }
    float operator[](std::size_t I) const { return I == 0 ? X : (I == 1 ? Y : (I == 2 ? Z : W)); }

    // The point this homogeneous vector stands for: (X, Y, Z) times the float
    // 1/W, unless |W| <= 1e-4, in which case (X, Y, Z) unchanged.
    TPoint3D ToPoint3D() const {
        if (Fw::IsZero(W)) return {X, Y, Z};
        const float K = 1.0f / W;
        return {X * K, Y * K, Z * K};
    }
    // (X, Y, Z) as they are, without the division.
    constexpr TPoint3D XYZ() const { return {X, Y, Z}; }

    // All four components, each step rounded to float.
    friend constexpr TVector3D operator+(const TVector3D& A, const TVector3D& B) {
        return {A.X + B.X, A.Y + B.Y, A.Z + B.Z, A.W + B.W};
    }
    friend constexpr TVector3D operator-(const TVector3D& A, const TVector3D& B) {
        return {A.X - B.X, A.Y - B.Y, A.Z - B.Z, A.W - B.W};
    }
    friend constexpr TVector3D operator-(const TVector3D& A) { return {-A.X, -A.Y, -A.Z, -A.W}; }
    friend constexpr TVector3D operator*(const TVector3D& A, float F) { return {A.X * F, A.Y * F, A.Z * F, A.W * F}; }
    friend constexpr TVector3D operator*(float F, const TVector3D& A) { return {A.X * F, A.Y * F, A.Z * F, A.W * F}; }
    friend constexpr TVector3D operator/(const TVector3D& A, float F) { return {A.X / F, A.Y / F, A.Z / F, A.W / F}; }
    friend constexpr bool operator==(const TVector3D&, const TVector3D&) = default;
    bool EqualsTo(const TVector3D& V, float Epsilon = TEpsilon::Vector) const {
        return SameValue(X, V.X, Epsilon) && SameValue(Y, V.Y, Epsilon) && SameValue(Z, V.Z, Epsilon) &&
               SameValue(W, V.W, Epsilon);
    }

    // Three-component products and length (W ignored).
    float DotProduct(const TVector3D& V) const { return XYZ().DotProduct(V.XYZ()); }
    TVector3D CrossProduct(const TVector3D& V) const { return Create(XYZ().CrossProduct(V.XYZ()), W); }
    float Length() const { return XYZ().Length(); }
    TVector3D Normalize() const { return Create(XYZ().Normalize(), W); }

    // Full four-component row-vector product.
    friend TVector3D operator*(const TVector3D& V, const TMatrix3D& M);
};
static_assert(sizeof(TVector3D) == 16);

// ---------------------------------------------------------------------------
// TMatrix3D: 4x4, row-major, row vectors.

struct TMatrix3D {
    __extension__ union {
        struct {
            float m11, m12, m13, m14;
            float m21, m22, m23, m24;
            float m31, m32, m33, m34;
            float m41, m42, m43, m44;
        };
        TVector3D M[4];      // rows
        float m[4][4];       // m[row][column], 0-based
    };

    static constexpr TMatrix3D Create(float A11, float A12, float A13, float A14, float A21, float A22, float A23,
                                      float A24, float A31, float A32, float A33, float A34, float A41, float A42,
                                      float A43, float A44) {
        TMatrix3D R{};
        R.m11 = A11; R.m12 = A12; R.m13 = A13; R.m14 = A14;
        R.m21 = A21; R.m22 = A22; R.m23 = A23; R.m24 = A24;
        R.m31 = A31; R.m32 = A32; R.m33 = A33; R.m34 = A34;
        R.m41 = A41; R.m42 = A42; R.m43 = A43; R.m44 = A44;
        return R;
    }
    // From 16 floats row by row.
    static TMatrix3D Create(std::span<const float, 16> AValues);
    static constexpr TMatrix3D Zero() {
        return Create(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    static constexpr TMatrix3D Identity() {
        return Create(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
    }

    // Builders. Angles are in radians.
    static TMatrix3D CreateScaling(const TPoint3D& AScale);
    static TMatrix3D CreateTranslation(const TPoint3D& ATranslation);
    static TMatrix3D CreateRotationX(float AAngle);
    static TMatrix3D CreateRotationY(float AAngle);
    static TMatrix3D CreateRotationZ(float AAngle);
    // Rotation by AAngle about AAxis (normalised here), counter-clockwise when
    // looking down the axis towards the origin.
    static TMatrix3D CreateRotation(const TPoint3D& AAxis, float AAngle);
    // m11 = ca cc + sa sb sc, m12 = ca sb sc - sa cc, m13 = -cb sc,
    // m21 = sa cb, m22 = ca cb, m23 = sb,
    // m31 = ca sc - sa sb cc, m32 = -ca sb cc - sa sc, m33 = cb cc (a yaw, b pitch, c roll).
    static TMatrix3D CreateRotationYawPitchRoll(float AYaw, float APitch, float ARoll);
    // View matrices: eye at ASource, looking at ATarget / along ADirection.
    // RH: the camera looks down its -Z axis; LH: down +Z.
    static TMatrix3D CreateLookAtRH(const TPoint3D& ASource, const TPoint3D& ATarget, const TPoint3D& ACeiling);
    static TMatrix3D CreateLookAtLH(const TPoint3D& ASource, const TPoint3D& ATarget, const TPoint3D& ACeiling);
    static TMatrix3D CreateLookAtDirRH(const TPoint3D& ASource, const TPoint3D& ADirection, const TPoint3D& ACeiling);
    static TMatrix3D CreateLookAtDirLH(const TPoint3D& ASource, const TPoint3D& ADirection, const TPoint3D& ACeiling);
    // Perspective with clip depth -1..1. RH: m22 = cot(fov/2), m11 = m22/aspect,
    // m33 = (f+n)/(n-f), m34 = -1, m43 = 2fn/(n-f). LH mirrors z.
    static TMatrix3D CreatePerspectiveFovRH(float AFOV, float AAspect, float AZNear, float AZFar);
    static TMatrix3D CreatePerspectiveFovLH(float AFOV, float AAspect, float AZNear, float AZFar);
    // Orthographic with clip depth -1..1: m11 = 2/(r-l), m22 = 2/(t-b),
    // m41 = (l+r)/(l-r), m42 = (t+b)/(b-t); RH m33 = 2/(n-f), m43 = (f+n)/(n-f); LH m33 = 2/(f-n).
    static TMatrix3D CreateOrthoOffCenterRH(float ALeft, float ATop, float ARight, float ABottom, float AZNear,
                                            float AZFar);
    static TMatrix3D CreateOrthoOffCenterLH(float ALeft, float ATop, float ARight, float ABottom, float AZNear,
                                            float AZFar);
    static TMatrix3D CreateOrthoRH(float AWidth, float AHeight, float AZNear, float AZFar);
    static TMatrix3D CreateOrthoLH(float AWidth, float AHeight, float AZNear, float AZFar);

    TVector3D& operator[](std::size_t ARow) { return M[ARow]; }
    const TVector3D& operator[](std::size_t ARow) const { return M[ARow]; }

    friend TMatrix3D operator*(const TMatrix3D& A, const TMatrix3D& B);
    friend TMatrix3D operator*(const TMatrix3D& A, float F);
    friend TMatrix3D operator+(const TMatrix3D& A, const TMatrix3D& B);
    friend TMatrix3D operator-(const TMatrix3D& A, const TMatrix3D& B);
    friend bool operator==(const TMatrix3D& A, const TMatrix3D& B);
    bool EqualsTo(const TMatrix3D& B, float Epsilon = TEpsilon::Vector) const;

    double Determinant() const;
    // The inverse; the identity when |determinant| < 1e-40.
    TMatrix3D Inverse() const;
    TMatrix3D Transpose() const;
    // The camera position of a view matrix: component i = -(mi1 m41 + mi2 m42 + mi3 m43).
    TPoint3D EyePosition() const;
    // The rotation of the upper 3x3 block as a quaternion (see TQuaternion3D::Create).
    TQuaternion3D ToQuaternion() const;
};
static_assert(sizeof(TMatrix3D) == 64);

inline TPoint3D operator*(const TPoint3D& P, const TMatrix3D& M) {
    const double x = P.X, y = P.Y, z = P.Z;
    return {static_cast<float>(x * M.m11 + y * M.m21 + z * M.m31 + M.m41),
            static_cast<float>(x * M.m12 + y * M.m22 + z * M.m32 + M.m42),
            static_cast<float>(x * M.m13 + y * M.m23 + z * M.m33 + M.m43)};
}

inline TVector3D operator*(const TVector3D& V, const TMatrix3D& M) {
    const double x = V.X, y = V.Y, z = V.Z, w = V.W;
    return {static_cast<float>(x * M.m11 + y * M.m21 + z * M.m31 + w * M.m41),
            static_cast<float>(x * M.m12 + y * M.m22 + z * M.m32 + w * M.m42),
            static_cast<float>(x * M.m13 + y * M.m23 + z * M.m33 + w * M.m43),
            static_cast<float>(x * M.m14 + y * M.m24 + z * M.m34 + w * M.m44)};
}

inline TMatrix3D operator*(const TMatrix3D& A, const TMatrix3D& B) {
    TMatrix3D R;
    for (int i = 0; i < 4; ++i) {
        const double a0 = A.m[i][0], a1 = A.m[i][1], a2 = A.m[i][2], a3 = A.m[i][3];
        for (int j = 0; j < 4; ++j)
            R.m[i][j] = static_cast<float>(a0 * B.m[0][j] + a1 * B.m[1][j] + a2 * B.m[2][j] + a3 * B.m[3][j]);
    }
    return R;
}

inline TMatrix3D operator*(const TMatrix3D& A, float F) {
    TMatrix3D R;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) R.m[i][j] = A.m[i][j] * F;
    return R;
}

inline TMatrix3D operator+(const TMatrix3D& A, const TMatrix3D& B) {
    TMatrix3D R;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) R.m[i][j] = A.m[i][j] + B.m[i][j];
    return R;
}

inline TMatrix3D operator-(const TMatrix3D& A, const TMatrix3D& B) {
    TMatrix3D R;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) R.m[i][j] = A.m[i][j] - B.m[i][j];
    return R;
}

inline bool operator==(const TMatrix3D& A, const TMatrix3D& B) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (A.m[i][j] != B.m[i][j]) return false;
    return true;
}

inline bool TMatrix3D::EqualsTo(const TMatrix3D& B, float Epsilon) const {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (!SameValue(m[i][j], B.m[i][j], Epsilon)) return false;
    return true;
}

inline TMatrix3D TMatrix3D::Transpose() const {
    return Create(m11, m21, m31, m41, m12, m22, m32, m42, m13, m23, m33, m43, m14, m24, m34, m44);
}

inline TPoint3D TMatrix3D::EyePosition() const {
    const double x = m41, y = m42, z = m43;
    return {static_cast<float>(-(m11 * x + m12 * y + m13 * z)), static_cast<float>(-(m21 * x + m22 * y + m23 * z)),
            static_cast<float>(-(m31 * x + m32 * y + m33 * z))};
}

// ---------------------------------------------------------------------------
// TVector / TMatrix: the 2D homogeneous vector and the 3x3 matrix.

struct TVector {
    float X;
    float Y;
    float W;

    static constexpr TVector Create(float AX, float AY, float AW = 1.0f) { return {AX, AY, AW}; }
    friend constexpr bool operator==(const TVector&, const TVector&) = default;
};
static_assert(sizeof(TVector) == 12);

struct TMatrix {
    __extension__ union {
        struct {
            float m11, m12, m13;
            float m21, m22, m23;
            float m31, m32, m33;
        };
        TVector M[3];      // rows
        float m[3][3];     // m[row][column], 0-based
    };

    static constexpr TMatrix Create(float A11, float A12, float A13, float A21, float A22, float A23, float A31,
                                    float A32, float A33) {
        TMatrix R{};
        R.m11 = A11; R.m12 = A12; R.m13 = A13;
        R.m21 = A21; R.m22 = A22; R.m23 = A23;
        R.m31 = A31; R.m32 = A32; R.m33 = A33;
        return R;
    }
    static constexpr TMatrix Identity() { return Create(1, 0, 0, 0, 1, 0, 0, 0, 1); }
    static constexpr TMatrix Zero() { return Create(0, 0, 0, 0, 0, 0, 0, 0, 0); }
    // 2D builders (row vectors, translation in the third row).
    static TMatrix CreateRotation(float AAngle);
    static TMatrix CreateScaling(float AScaleX, float AScaleY);
    static TMatrix CreateTranslation(float ADeltaX, float ADeltaY);

    TVector& operator[](std::size_t ARow) { return M[ARow]; }
    const TVector& operator[](std::size_t ARow) const { return M[ARow]; }

    friend TMatrix operator*(const TMatrix& A, const TMatrix& B) {
        TMatrix R;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                R.m[i][j] = static_cast<float>(static_cast<double>(A.m[i][0]) * B.m[0][j] +
                                               static_cast<double>(A.m[i][1]) * B.m[1][j] +
                                               static_cast<double>(A.m[i][2]) * B.m[2][j]);
        return R;
    }
    friend bool operator==(const TMatrix& A, const TMatrix& B) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (A.m[i][j] != B.m[i][j]) return false;
        return true;
    }
    bool EqualsTo(const TMatrix& B, float Epsilon = TEpsilon::Vector) const {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (!SameValue(m[i][j], B.m[i][j], Epsilon)) return false;
        return true;
    }
    double Determinant() const;
    // The inverse; the identity when |determinant| < 1e-40.
    TMatrix Inverse() const;
};
static_assert(sizeof(TMatrix) == 36);

// ---------------------------------------------------------------------------
// TQuaternion3D: ImagPart (X, Y, Z; its W is not used) and RealPart.

struct TQuaternion3D {
    TVector3D ImagPart;
    float RealPart;

    static constexpr TQuaternion3D Create(float AX, float AY, float AZ, float AW) {
        return {{AX, AY, AZ, 0.0f}, AW};
    }
    static constexpr TQuaternion3D Identity() { return {{0.0f, 0.0f, 0.0f, 0.0f}, 1.0f}; }
    // Rotation by AAngle (radians) about AAxis (normalised here).
    static TQuaternion3D Create(const TPoint3D& AAxis, float AAngle);
    // Unit rotation of the matrix's upper 3x3 block:
    // t = m11 + m22 + m33; if t > 1e-40: w = sqrt(t+1)/2, s = 0.5/sqrt(t+1),
    // x = (m23 - m32) s, y = (m31 - m13) s, z = (m12 - m21) s; otherwise the
    // branch of the largest diagonal element (strict tests, ties to z) with
    // the radicand at least 1e-40; normalised at the end.
    static TQuaternion3D Create(const TMatrix3D& AMatrix);
    // Yaw about Y, pitch about X and roll about Z (radians): the roll applies
    // first and the yaw last (yaw * pitch * roll), so without roll the x axis
    // stays level.
    static TQuaternion3D CreateYawPitchRoll(float AYaw, float APitch, float ARoll);

    // sqrt(x^2 + y^2 + z^2 + w^2), summed in double.
    float Length() const;
    // Divided by its length; the identity when the length is at most 1e-30.
    TQuaternion3D Normalize() const;
    // The rotation matrix of the normalised quaternion:
    // m11 = 1-2(y^2+z^2), m12 = 2(xy+zw), m13 = 2(xz-yw),
    // m21 = 2(xy-zw), m22 = 1-2(x^2+z^2), m23 = 2(yz+xw),
    // m31 = 2(xz+yw), m32 = 2(yz-xw), m33 = 1-2(x^2+y^2), m44 = 1.
    TMatrix3D ToMatrix3D() const;
    // Hamilton product; with row vectors, P * (A * B) as a matrix rotates by B first, then by A.
    friend TQuaternion3D operator*(const TQuaternion3D& A, const TQuaternion3D& B);
    friend bool operator==(const TQuaternion3D& A, const TQuaternion3D& B) {
        return A.ImagPart.X == B.ImagPart.X && A.ImagPart.Y == B.ImagPart.Y && A.ImagPart.Z == B.ImagPart.Z &&
               A.RealPart == B.RealPart;
    }
    bool EqualsTo(const TQuaternion3D& B, float Epsilon = TEpsilon::Vector) const {
        return SameValue(ImagPart.X, B.ImagPart.X, Epsilon) && SameValue(ImagPart.Y, B.ImagPart.Y, Epsilon) &&
               SameValue(ImagPart.Z, B.ImagPart.Z, Epsilon) && SameValue(RealPart, B.RealPart, Epsilon);
    }
};
static_assert(sizeof(TQuaternion3D) == 20);

inline TQuaternion3D TMatrix3D::ToQuaternion() const { return TQuaternion3D::Create(*this); }

// ---------------------------------------------------------------------------
// TBoundingBox: Left/Right along x, Top/Bottom along y, Near/Far along z.

struct TBoundingBox {
    float Left;
    float Top;
    float Near;
    float Right;
    float Bottom;
    float Far;

    static constexpr TBoundingBox Create(float ALeft, float ATop, float ANear, float ARight, float ABottom,
                                         float AFar) {
        return {ALeft, ATop, ANear, ARight, ABottom, AFar};
    }
    // From two corners; sorted so that Left <= Right and so on when ANormalize.
    static TBoundingBox Create(const TPoint3D& AP1, const TPoint3D& AP2, bool ANormalize = true) {
        TBoundingBox B{AP1.X, AP1.Y, AP1.Z, AP2.X, AP2.Y, AP2.Z};
        return ANormalize ? B.Normalize() : B;
    }
    // The box enclosing the points: component-wise minimum into Left, Top,
    // Near and maximum into Right, Bottom, Far. No points gives the zero box.
    static TBoundingBox Create(std::span<const TPoint3D> APoints);
    static constexpr TBoundingBox Empty() { return {0, 0, 0, 0, 0, 0}; }

    constexpr TPoint3D TopLeftNear() const { return {Left, Top, Near}; }
    constexpr TPoint3D BottomRightFar() const { return {Right, Bottom, Far}; }
    constexpr float Width() const { return Right - Left; }
    constexpr float Height() const { return Bottom - Top; }
    constexpr float Depth() const { return Far - Near; }
    constexpr TPoint3D CenterPoint() const {
        return {(Left + Right) * 0.5f, (Top + Bottom) * 0.5f, (Near + Far) * 0.5f};
    }
    // Empty when any extent is at most Epsilon (an inverted box is empty).
    bool IsEmpty(float Epsilon = TEpsilon::Vector) const {
        return Width() <= Epsilon || Height() <= Epsilon || Depth() <= Epsilon;
    }
    // Sorted so that Left <= Right, Top <= Bottom, Near <= Far.
    TBoundingBox Normalize() const {
        return {Left < Right ? Left : Right, Top < Bottom ? Top : Bottom, Near < Far ? Near : Far,
                Left < Right ? Right : Left, Top < Bottom ? Bottom : Top,   Near < Far ? Far : Near};
    }
    bool Contains(const TPoint3D& P) const {
        return P.X >= Left && P.X <= Right && P.Y >= Top && P.Y <= Bottom && P.Z >= Near && P.Z <= Far;
    }
    bool Contains(const TBoundingBox& B) const { return Contains(B.TopLeftNear()) && Contains(B.BottomRightFar()); }
    bool IntersectsWith(const TBoundingBox& B) const {
        return Left <= B.Right && B.Left <= Right && Top <= B.Bottom && B.Top <= Bottom && Near <= B.Far &&
               B.Near <= Far;
    }
    // The smallest box holding both.
    static TBoundingBox Union(const TBoundingBox& A, const TBoundingBox& B) {
        return {A.Left < B.Left ? A.Left : B.Left,     A.Top < B.Top ? A.Top : B.Top,
                A.Near < B.Near ? A.Near : B.Near,     A.Right > B.Right ? A.Right : B.Right,
                A.Bottom > B.Bottom ? A.Bottom : B.Bottom, A.Far > B.Far ? A.Far : B.Far};
    }
    TBoundingBox Union(const TBoundingBox& B) const { return Union(*this, B); }
    // The common part of both; Empty() when they do not overlap.
    static TBoundingBox Intersect(const TBoundingBox& A, const TBoundingBox& B) {
        TBoundingBox R{A.Left > B.Left ? A.Left : B.Left,       A.Top > B.Top ? A.Top : B.Top,
                       A.Near > B.Near ? A.Near : B.Near,       A.Right < B.Right ? A.Right : B.Right,
                       A.Bottom < B.Bottom ? A.Bottom : B.Bottom, A.Far < B.Far ? A.Far : B.Far};
        if (R.Right < R.Left || R.Bottom < R.Top || R.Far < R.Near) return Empty();
        return R;
    }
    TBoundingBox Offset(const TPoint3D& D) const {
        return {Left + D.X, Top + D.Y, Near + D.Z, Right + D.X, Bottom + D.Y, Far + D.Z};
    }
    TBoundingBox Inflate(float D) const { return {Left - D, Top - D, Near - D, Right + D, Bottom + D, Far + D}; }
    // Uniformly scaled and centred to fit into ADesignatedArea; ARatio is the
    // factor this box was divided by (the largest of the per-axis ratios).
    // A box with no extent keeps its size and is only centred (ARatio 1).
    TBoundingBox FitInto(const TBoundingBox& ADesignatedArea, float& ARatio) const;
    friend constexpr bool operator==(const TBoundingBox&, const TBoundingBox&) = default;
    bool EqualsTo(const TBoundingBox& B, float Epsilon = TEpsilon::Vector) const {
        return SameValue(Left, B.Left, Epsilon) && SameValue(Top, B.Top, Epsilon) &&
               SameValue(Near, B.Near, Epsilon) && SameValue(Right, B.Right, Epsilon) &&
               SameValue(Bottom, B.Bottom, Epsilon) && SameValue(Far, B.Far, Epsilon);
    }
};
static_assert(sizeof(TBoundingBox) == 24);

// ---------------------------------------------------------------------------
// Ray casts.

// Where the ray ARayPos + t * ARayDir (t >= 0) meets the plane through
// APlanePoint with the normal APlaneNormal (neither direction needs unit
// length). False, with AIntersection untouched, when the ray runs parallel to
// the plane (including a zero direction or normal) or points away from it. A
// ray starting on the plane hits it at its start. Computed in double.
bool RayCastPlaneIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, const TPoint3D& APlanePoint,
                           const TPoint3D& APlaneNormal, TPoint3D& AIntersection);

}  // namespace Fw
