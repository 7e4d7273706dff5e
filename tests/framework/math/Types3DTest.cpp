/*
 * Pins down the conventions and numeric behaviour of the vector, matrix, quaternion, box, colour
 * and rectangle records. Points are row vectors multiplied from the left, so in a matrix product
 * the left factor acts first, and much of the rest follows from that. Exact comparisons mark
 * results whose rounding is part of the contract, while the two helpers below compare within a
 * tolerance where different routes to a value may differ in the last bits. The tests share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <type_traits>

#include "framework/math/Types.h"
#include "framework/math/Types3D.h"

using namespace Fw;

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

// The tolerance is absolute and applies to each element. A failure is labelled with one-based
// indices, so it reads like the field names m11 to m44.
void ExpectMatrixNear(const TMatrix3D& A, const TMatrix3D& B, float Eps = 1e-5f) {
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_NEAR(A.m[i][j], B.m[i][j], Eps) << "m" << i + 1 << j + 1;
}

void ExpectPointNear(const TPoint3D& A, const TPoint3D& B, float Eps = 1e-5f) {
    EXPECT_NEAR(A.X, B.X, Eps);
    EXPECT_NEAR(A.Y, B.Y, Eps);
    EXPECT_NEAR(A.Z, B.Z, Eps);
}

}  // namespace

// Code that treats these records as raw float arrays relies on this layout. The static_asserts
// stop the build, while the value checks compare the different views of the same storage.
TEST(MathRecords, LayoutIsPlainFloatsInFieldOrder) {
    static_assert(std::is_trivially_copyable_v<TMatrix3D> && std::is_standard_layout_v<TMatrix3D>);
    static_assert(std::is_trivially_copyable_v<TQuaternion3D> && std::is_standard_layout_v<TQuaternion3D>);
    static_assert(offsetof(TQuaternion3D, RealPart) == 16);
    // Far is the sixth float, after five of 4 bytes each.
    static_assert(offsetof(TBoundingBox, Far) == 20);
    TMatrix3D M = TMatrix3D::Create(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    // Walking on from m11 reaches the other fields only if the sixteen floats lie row after row
    // without padding.
    const float* F = &M.m11;
    for (int i = 0; i < 16; ++i) EXPECT_EQ(F[i], static_cast<float>(i + 1));
    EXPECT_EQ(M.M[2].Y, 10.0f);  // row 3, column 2
    EXPECT_EQ(M.m[3][0], 13.0f);
    EXPECT_EQ(M[1].W, 8.0f);
    // The 3 x 3 matrix calls the third component of a row W, so M[1].W is row 2, column 3.
    TMatrix N = TMatrix::Create(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_EQ(N.M[1].W, 6.0f);
    EXPECT_EQ(N.m[2][0], 7.0f);
}

TEST(MathRecords, PointOperatorsRoundEachStep) {
    const TPoint3D A{0.1f, 1e8f, -3.0f};
    const TPoint3D B{0.2f, 1.0f, 3.0f};
    const TPoint3D S = A + B;
    // Exact equality holds because the expected value is the same single-precision sum; a sum kept
    // in higher precision could differ.
    EXPECT_EQ(S.X, 0.1f + 0.2f);
    EXPECT_EQ(S.Y, 1e8f);  // 1e8 + 1 is not representable in float
    EXPECT_EQ(S.Z, 0.0f);
    EXPECT_EQ((A * 2.0f).Y, 2e8f);
    EXPECT_EQ((B / 2.0f).Z, 1.5f);
    EXPECT_EQ(TPoint3D::Create(3, 4, 0).Length(), 5.0f);
    EXPECT_EQ(TPoint3D::Create(1, 0, 0).CrossProduct({0, 1, 0}), TPoint3D::Create(0, 0, 1));
    // A zero vector has no direction, so Normalize hands it back instead of dividing by its
    // length.
    EXPECT_EQ(TPoint3D::Zero().Normalize(), TPoint3D::Zero());
    ExpectPointNear(TPoint3D::Create(0, 3, 4).Normalize(), {0, 0.6f, 0.8f}, 1e-7f);
    // IsZero has a tolerance: components of 0.00005 still pass, one of 0.0002 does not.
    EXPECT_TRUE(TPoint3D::Create(5e-5f, 0, -5e-5f).IsZero());
    EXPECT_FALSE(TPoint3D::Create(2e-4f, 0, 0).IsZero());
}

// The default tolerance lies between 0.00009 and 0.0002 around 1, and next to zero a difference of
// 0.0001 still counts as equal. EqualsTo on a vector accepts 0.00005 in one component.
TEST(MathRecords, SameValueTolerance) {
    EXPECT_TRUE(SameValue(1.0f, 1.00009f));
    EXPECT_FALSE(SameValue(1.0f, 1.0002f));
    EXPECT_TRUE(SameValue(0.0f, -0.0001f));
    EXPECT_TRUE(TVector3D::Create(1, 2, 3, 4).EqualsTo({1.00005f, 2, 3, 4}));
}

// A w near zero would blow the point up, so such vectors keep x, y and z as they are. A negative w
// outside that band still divides: for -0.5 the factor is -2, which turns 2 into -4.
TEST(MathRecords, VectorToPointDividesByWUnlessNearZero) {
    struct Case {
        TVector3D V;
        TPoint3D Want;
    };
    const Case Cases[] = {
        {{2, 4, 6, 2}, {1, 2, 3}},
        {{2, 4, 6, 1}, {2, 4, 6}},
        {{2, 4, 6, 1e-4f}, {2, 4, 6}},    // |w| <= 1e-4: unchanged
        {{2, 4, 6, -1e-4f}, {2, 4, 6}},
        {{2, 4, 6, 0}, {2, 4, 6}},
        {{2, 4, 6, -0.5f}, {-4, -8, -12}},
    };
    for (const Case& C : Cases) EXPECT_EQ(C.V.ToPoint3D(), C.Want);
    // x times the float 1/w, not x / w.
    const float W = 3.0f;
    // Rounding 1/3 first and multiplying afterwards can differ from a direct division in the last
    // bit, and the exact comparison below holds the code to this order.
    const float K = 1.0f / W;
    EXPECT_EQ(TVector3D::Create(1, 7, 10, W).ToPoint3D(), TPoint3D::Create(1 * K, 7 * K, 10 * K));
}

TEST(MathRecords, RowVectorConventionWithTranslationInRowFour) {
    const TMatrix3D T = TMatrix3D::CreateTranslation({10, 20, 30});
    EXPECT_EQ(T.m41, 10.0f);
    EXPECT_EQ(T.m43, 30.0f);
    EXPECT_EQ(TPoint3D::Create(1, 2, 3) * T, TPoint3D::Create(11, 22, 33));
    // With S * T the point (1, 1, 1) is scaled to (2, 3, 4) and then moved to (12, 23, 34). With T
    // * S it is moved to (11, 21, 31) first and the scaling then multiplies the translation too,
    // giving (22, 63, 124).
    const TMatrix3D S = TMatrix3D::CreateScaling({2, 3, 4});
    // Scale first, then translate: P * S * T.
    EXPECT_EQ(TPoint3D::Create(1, 1, 1) * (S * T), TPoint3D::Create(12, 23, 34));
    EXPECT_EQ(TPoint3D::Create(1, 1, 1) * (T * S), TPoint3D::Create(22, 63, 124));
    // Row four is multiplied by w, so w = 0 cancels it.
    const TVector3D V = TVector3D::Create(1, 1, 1, 0) * T;  // a direction ignores translation
    EXPECT_EQ(V, TVector3D::Create(1, 1, 1, 0));
    // Rotations turn counter-clockwise: x goes to y about z.
    ExpectPointNear(TPoint3D::Create(1, 0, 0) * TMatrix3D::CreateRotationZ(Pi / 2), {0, 1, 0});
    // The cycle goes on in the same sense: y goes to z about x, and z goes to x about y.
    ExpectPointNear(TPoint3D::Create(0, 1, 0) * TMatrix3D::CreateRotationX(Pi / 2), {0, 0, 1});
    ExpectPointNear(TPoint3D::Create(0, 0, 1) * TMatrix3D::CreateRotationY(Pi / 2), {1, 0, 0});
    // The axis has length 2 here and must still give the plain rotation, so CreateRotation may not
    // depend on a unit axis.
    ExpectMatrixNear(TMatrix3D::CreateRotation({0, 0, 2}, 0.7f), TMatrix3D::CreateRotationZ(0.7f));
    ExpectMatrixNear(TMatrix3D::CreateRotation({1, 0, 0}, -1.2f), TMatrix3D::CreateRotationX(-1.2f));
}

TEST(MathRecords, InverseAndSingularMatrix) {
    // Rotation and translation leave the determinant at 1, so the scaling alone sets it: 2 * 0.5 *
    // 3 = 3.
    const TMatrix3D M = TMatrix3D::CreateRotationYawPitchRoll(0.3f, -0.5f, 1.1f) *
                        TMatrix3D::CreateScaling({2, 0.5f, 3}) * TMatrix3D::CreateTranslation({1, -2, 5});
    ExpectMatrixNear(M * M.Inverse(), TMatrix3D::Identity());
    ExpectMatrixNear(M.Inverse() * M, TMatrix3D::Identity());
    EXPECT_NEAR(M.Determinant(), 3.0, 1e-5);
    // Below |det| 1e-40 the inverse is the identity.
    EXPECT_EQ(TMatrix3D::Zero().Inverse(), TMatrix3D::Identity());
    // The determinant is 1e-42, below the limit, although the matrix is not zero.
    EXPECT_EQ(TMatrix3D::CreateScaling({1e-14f, 1e-14f, 1e-14f}).Inverse(), TMatrix3D::Identity());
    const TMatrix3D Tiny = TMatrix3D::CreateScaling({1e-12f, 1e-12f, 1e-12f});  // det 1e-36
    // This determinant is above the limit, so a real inverse is due. The tolerance of 1e6 is one
    // millionth of the expected 1e12.
    EXPECT_NEAR(Tiny.Inverse().m11, 1e12f, 1e6f);
    EXPECT_EQ(M.Transpose().m12, M.m21);
    const TMatrix A = TMatrix::Create(2, 0, 0, 0, 4, 0, 1, 2, 8);
    EXPECT_TRUE((A * A.Inverse()).EqualsTo(TMatrix::Identity(), 1e-6f));
    EXPECT_EQ(TMatrix::Zero().Inverse(), TMatrix::Identity());
}

TEST(MathRecords, ProductSumsEachElementInDoubleAndRoundsOnce) {
    // Values whose single-precision sums would round differently: each
    // element must be the double sum of its four products, rounded once.
    const TMatrix3D A = TMatrix3D::Create(1e8f, 1, -1e8f, 0.1f, 3.3f, -7.1f, 2.9f, 1e-3f,  //
                                          16777217.0f, 0.5f, 0.25f, -0.125f, 1, 2, 3, 4);
    const TMatrix3D B = TMatrix3D::Create(1, 1e-8f, 7, 0.3f, 1e-8f, 1, 1, -1,  //
                                          1, 3.7f, -2, 1e-7f, 0.7f, 1e9f, 5, -0.001f);
    const TMatrix3D R = A * B;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) {
            // The reference adds the products from k = 0 to 3. Double sums depend on their order
            // too, so reordering the additions in the operator could break the exact match.
            double Sum = 0;
            for (int k = 0; k < 4; ++k) Sum += double(A.m[i][k]) * double(B.m[k][j]);
            EXPECT_EQ(R.m[i][j], static_cast<float>(Sum)) << "m" << i + 1 << j + 1;
        }
}

// Read from the expected matrix, the third angle acts first, like CreateRotationY, then the
// second, like CreateRotationX. The first acts last, about z, and turns the opposite way from
// CreateRotationZ. Swapping arguments or signs to suit the function's name would change the
// result.
TEST(MathRecords, YawPitchRollFormula) {
    const float a = 0.4f, b = -0.9f, c = 2.2f;
    const TMatrix3D M = TMatrix3D::CreateRotationYawPitchRoll(a, b, c);
    // Sines and cosines are taken in double and each element is rounded to float once, which the
    // exact comparison below depends on.
    const double sa = std::sin(double(a)), ca = std::cos(double(a)), sb = std::sin(double(b)),
                 cb = std::cos(double(b)), sc = std::sin(double(c)), cc = std::cos(double(c));
    const TMatrix3D Want = TMatrix3D::Create(
        float(ca * cc + sa * sb * sc), float(ca * sb * sc - sa * cc), float(-cb * sc), 0,  //
        float(sa * cb), float(ca * cb), float(sb), 0,                                       //
        float(ca * sc - sa * sb * cc), float(-ca * sb * cc - sa * sc), float(cb * cc), 0, 0, 0, 0, 1);
    EXPECT_EQ(M, Want);
    // A pure rotation has its transpose as its inverse.
    ExpectMatrixNear(M * M.Transpose(), TMatrix3D::Identity());
}

TEST(MathRecords, QuaternionMatrixRoundTrips) {
    // Known answers: the framework conversion of a rotation about z by +90 degrees.
    const TQuaternion3D Qz = TMatrix3D::CreateRotationZ(Pi / 2).ToQuaternion();
    EXPECT_TRUE(Qz.EqualsTo(TQuaternion3D::Create(0, 0, std::sqrt(0.5f), std::sqrt(0.5f)), 1e-6f));
    EXPECT_TRUE(TQuaternion3D::Create({0, 0, 1}, Pi / 2).EqualsTo(Qz, 1e-6f));
    // 180 degrees about x: trace -1, x branch.
    EXPECT_TRUE(TMatrix3D::CreateRotationX(Pi).ToQuaternion().EqualsTo(TQuaternion3D::Create(1, 0, 0, 0), 1e-6f));
    // Trace exactly 0, all diagonal 0: ties fall to the z branch.
    const TMatrix3D Cyc = TMatrix3D::Create(0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1);
    EXPECT_TRUE(Cyc.ToQuaternion().EqualsTo(TQuaternion3D::Create(0.5f, 0.5f, 0.5f, 0.5f), 1e-6f));
    // The matrix sends x to y, y to z and z to x, a turn of 120 degrees about the diagonal, so the
    // four quaternion parts are equal.
    ExpectMatrixNear(Cyc.ToQuaternion().ToMatrix3D(), Cyc);

    // The angles include none at all, a half turn and mixed large ones, so the conversion meets
    // positive and negative traces.
    const float Angles[][3] = {{0, 0, 0},     {0.3f, 0.2f, 0.1f}, {3.1f, 0.1f, -2.9f},
                               {-1.5f, 1.5f, 0.4f}, {2.0f, -3.0f, 1.0f}, {Pi, 0, 0}};
    for (const auto& A : Angles) {
        const TMatrix3D M = TMatrix3D::CreateRotationYawPitchRoll(A[0], A[1], A[2]);
        const TQuaternion3D Q = M.ToQuaternion();
        EXPECT_NEAR(Q.Length(), 1.0f, 1e-6f);
        // The matrices are compared rather than the quaternions, because Q and -Q describe the
        // same rotation.
        ExpectMatrixNear(Q.ToMatrix3D(), M);
    }
    // Unnormalised input is normalised; a near-zero quaternion is the identity.
    ExpectMatrixNear(TQuaternion3D::Create(0, 0, 2, 2).ToMatrix3D(), TMatrix3D::CreateRotationZ(Pi / 2));
    EXPECT_EQ(TQuaternion3D::Create(0, 0, 0, 1e-31f).ToMatrix3D(), TMatrix3D::Identity());
    // Product order: P * (A * B) rotates by B first.
    const TQuaternion3D QA = TQuaternion3D::Create({1, 0, 0}, 0.5f), QB = TQuaternion3D::Create({0, 1, 0}, 0.8f);
    // Matrices apply the left factor first, so the factors appear in the opposite order from the
    // quaternion product.
    ExpectMatrixNear((QA * QB).ToMatrix3D(), QB.ToMatrix3D() * QA.ToMatrix3D());
}

TEST(MathRecords, ProjectionAndViewBuilders) {
    const float Fov = 0.9f, Aspect = 1.5f, N = 0.5f, F = 200.0f;
    const TMatrix3D P = TMatrix3D::CreatePerspectiveFovRH(Fov, Aspect, N, F);
    // Half of the 0.9 field of view, which is the vertical one: m22 takes the cotangent directly
    // and m11 divides it by the aspect ratio.
    const float Cot = static_cast<float>(1.0 / std::tan(0.45));
    EXPECT_FLOAT_EQ(P.m22, Cot);
    EXPECT_FLOAT_EQ(P.m11, Cot / Aspect);
    EXPECT_FLOAT_EQ(P.m33, (F + N) / (N - F));
    EXPECT_FLOAT_EQ(P.m43, 2 * F * N / (N - F));
    // With m34 = -1 and m44 = 0 the resulting w is -z, the distance in front of the camera, and
    // ToPoint3D then divides by it.
    EXPECT_EQ(P.m34, -1.0f);
    EXPECT_EQ(P.m44, 0.0f);
    // The near plane maps to depth -1 and the far plane to +1.
    EXPECT_NEAR((TVector3D::Create(0, 0, -N) * P).ToPoint3D().Z, -1.0f, 1e-5f);
    EXPECT_NEAR((TVector3D::Create(0, 0, -F) * P).ToPoint3D().Z, 1.0f, 1e-4f);

    // The arguments run left, top, right, bottom, near, far. Top is 600 and bottom 0, so y grows
    // upwards and the point (800, 600) lands on (1, 1).
    const TMatrix3D O = TMatrix3D::CreateOrthoOffCenterRH(0, 600, 800, 0, 1, 100);
    EXPECT_FLOAT_EQ(O.m11, 2.0f / 800.0f);
    ExpectPointNear(TPoint3D::Create(0, 0, -1) * O, {-1, -1, -1});
    ExpectPointNear(TPoint3D::Create(800, 600, -100) * O, {1, 1, 1});

    const TPoint3D Eye{3, 4, 5};
    const TMatrix3D V = TMatrix3D::CreateLookAtRH(Eye, {0, 0, 0}, {0, 1, 0});
    ExpectPointNear(V.EyePosition(), Eye);
    ExpectPointNear(Eye * V, {0, 0, 0});
    // The target lies on the camera's -Z axis.
    const TPoint3D T = TPoint3D::Create(0, 0, 0) * V;
    EXPECT_NEAR(T.X, 0.0f, 1e-5f);
    EXPECT_NEAR(T.Y, 0.0f, 1e-5f);
    EXPECT_NEAR(T.Z, -Eye.Length(), 1e-5f);
    // This builder takes a viewing direction instead of a target. From Eye to the origin that is
    // -Eye.
    ExpectMatrixNear(TMatrix3D::CreateLookAtDirRH(Eye, -Eye, {0, 1, 0}), V);
    // The left-handed view looks along +Z, so the same target has a positive depth.
    const TPoint3D TL = TPoint3D::Create(0, 0, 0) * TMatrix3D::CreateLookAtLH(Eye, {0, 0, 0}, {0, 1, 0});
    EXPECT_NEAR(TL.Z, Eye.Length(), 1e-5f);
}

TEST(MathRecords, BoundingBox) {
    const TPoint3D Pts[] = {{1, 5, -2}, {-3, 2, 4}, {0, 7, 1}};
    const TBoundingBox B = TBoundingBox::Create(Pts);
    EXPECT_EQ(B, TBoundingBox::Create(-3, 2, -2, 1, 7, 4));
    EXPECT_EQ(B.CenterPoint(), TPoint3D::Create(-1, 4.5f, 1));
    // Two corners may come in any order; each axis is sorted on its own.
    EXPECT_EQ(TBoundingBox::Create(TPoint3D{1, 1, 1}, TPoint3D{0, 2, 0}), TBoundingBox::Create(0, 1, 0, 1, 2, 1));
    // One side of 0.0001 or less is enough to make the box empty.
    EXPECT_TRUE(TBoundingBox::Create(0, 0, 0, 1, 1, 0.0001f).IsEmpty());
    EXPECT_FALSE(TBoundingBox::Create(0, 0, 0, 1, 1, 0.001f).IsEmpty());
    const TBoundingBox C = TBoundingBox::Create(0, 0, 0, 2, 2, 2);
    // The boxes only touch at y = 2, and the result is the flat box between them. Boxes that lie
    // apart, as in the next check, give the Empty value instead.
    EXPECT_EQ(TBoundingBox::Intersect(B, C), TBoundingBox::Create(0, 2, 0, 1, 2, 2));
    EXPECT_EQ(TBoundingBox::Intersect(C, C.Offset({5, 0, 0})), TBoundingBox::Empty());
    EXPECT_EQ(B.Union(C), TBoundingBox::Create(-3, 0, -2, 2, 7, 4));
    float Ratio = 0;
    // The ratios per axis are 4/2, 2/2 and 1/2. The largest, 2, divides all three sides, so the
    // box becomes 2 x 1 x 0.5 around the target's centre.
    const TBoundingBox Fit = TBoundingBox::Create(0, 0, 0, 4, 2, 1).FitInto(TBoundingBox::Create(-1, -1, -1, 1, 1, 1), Ratio);
    EXPECT_EQ(Ratio, 2.0f);
    EXPECT_EQ(Fit, TBoundingBox::Create(-1, -0.5f, -0.25f, 1, 0.5f, 0.25f));
}

TEST(MathRecords, ColoursAndRects) {
    EXPECT_EQ(TAlphaColorRec::R(TAlphaColors::Red), 255);
    EXPECT_EQ(TAlphaColorRec::A(TAlphaColors::Blue), 255);
    EXPECT_EQ(TAlphaColorRec::B(TAlphaColors::Blue), 255);
    // The packed value holds alpha in its top byte, then red, green and blue: 80, FF, 40, 00.
    const TAlphaColorF F = TAlphaColorF::Create(0x80FF4000u);
    EXPECT_FLOAT_EQ(F.R, 1.0f);
    EXPECT_FLOAT_EQ(F.G, 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(F.A, 128.0f / 255.0f);
    EXPECT_EQ(F.ToAlphaColor(), 0x80FF4000u);
    // Channels outside 0 to 1 are clamped and NaN becomes 0. An alpha of 0.5 gives 127.5, which
    // rounds up to 0x80.
    EXPECT_EQ(TAlphaColorF::Create(1.5f, -1, NAN, 0.5f).ToAlphaColor(), 0x80FF0000u);
    const TRectF R = TRectF::Create(0, 0, 10, 5);
    EXPECT_EQ(R.CenterPoint(), TPointF::Create(5, 2.5f));
    EXPECT_EQ(TRectF::Intersect(R, TRectF::Create(5, 1, 20, 3)), TRectF::Create(5, 1, 10, 3));
    EXPECT_TRUE(TRectF::Create(0, 0, 0, 5).IsEmpty());
}
