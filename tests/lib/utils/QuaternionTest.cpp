#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "framework/rtl/Exceptions.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace QuaternionTestFile {

using namespace Tavolin;

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

void ExpectNear(const TVector3D& A, const TVector3D& B, float Eps = 1e-5f) {
    EXPECT_NEAR(A.X, B.X, Eps);
    EXPECT_NEAR(A.Y, B.Y, Eps);
    EXPECT_NEAR(A.Z, B.Z, Eps);
    EXPECT_NEAR(A.W, B.W, Eps);
}

void ExpectNear(const TPoint3D& A, const TPoint3D& B, float Eps = 1e-5f) {
    EXPECT_NEAR(A.X, B.X, Eps);
    EXPECT_NEAR(A.Y, B.Y, Eps);
    EXPECT_NEAR(A.Z, B.Z, Eps);
}

TVector3D RandomUnitQuaternion(std::mt19937& Rng) {
    std::normal_distribution<double> N(0.0, 1.0);
    double q[4];
    double L = 0;
    for (double& v : q) {
        v = N(Rng);
        L += v * v;
    }
    L = std::sqrt(L);
    return {float(q[0] / L), float(q[1] / L), float(q[2] / L), float(q[3] / L)};
}

TQuaternion3D ToQ3D(const TVector3D& V) { return QuaternionToQuaternion3D(V); }

// Angle in radians of the rotation that takes A to B (both taken as unit rotations).
double RotationDistance(const TVector3D& A, const TVector3D& B) {
    const TQuaternion3D QA = ToQ3D(A).Normalize(), QB = ToQ3D(B).Normalize();
    double D = double(QA.ImagPart.X) * QB.ImagPart.X + double(QA.ImagPart.Y) * QB.ImagPart.Y +
               double(QA.ImagPart.Z) * QB.ImagPart.Z + double(QA.RealPart) * QB.RealPart;
    D = std::min(1.0, std::fabs(D));
    return 2.0 * std::acos(D);
}

}  // namespace

TEST(Points, Routines) {
    EXPECT_EQ(PointNormalize({0, 0, 0}), TPoint3D::Create(0, 0, 0));
    EXPECT_EQ(PointDirection({1, 2, 3}, {1, 2, 3}), TPoint3D::Create(0, 0, 0));
    ExpectNear(PointDirection({1, 1, 1}, {1, 4, 5}), {0, 0.6f, 0.8f});
    EXPECT_EQ(PointDot({1, 2, 3}, {4, -5, 6}), 12.0f);
    EXPECT_EQ(PointCross({0, 1, 0}, {0, 0, 1}), TPoint3D::Create(1, 0, 0));
    EXPECT_EQ(PointLengthSq({1, 2, 2}), 9.0f);
    EXPECT_EQ(PointLength({1, 2, 2}), 3.0f);
    EXPECT_EQ(PointAbs({-1, 2, -0.5f}), TPoint3D::Create(1, 2, 0.5f));
    EXPECT_EQ(PointMin({1, 5, -2}, {3, 4, -2}), TPoint3D::Create(1, 4, -2));
    EXPECT_EQ(PointMax({1, 5, -2}, {3, 4, -2}), TPoint3D::Create(3, 5, -2));
    // Strict comparison: a NaN in A loses to B in both.
    const float NaN = std::nanf("");
    EXPECT_EQ(PointMin({NaN, 0, 0}, {1, 0, 0}).X, 1.0f);
    EXPECT_EQ(PointMax({NaN, 0, 0}, {1, 0, 0}).X, 1.0f);
    // Dot products are summed in double: float steps would lose the 1.
    EXPECT_EQ(PointDot({1e8f, 1, 0}, {1, 1, 0}), 100000001.0f);
    EXPECT_EQ(VectorToPoint3D(TVector::Create(1, 2, 3)), TPoint3D::Create(1, 2, 3));
}

TEST(Quaternions, NormalizeAndConversions) {
    EXPECT_EQ(QuaternionNormalize({0, 0, 0, 1e-31f}), QuaternionIdentity());
    EXPECT_EQ(QuaternionNormalize({0, 0, 0, 2}), QuaternionIdentity());
    EXPECT_EQ(QuaternionNormalize({0, 0, 0, 0}), QuaternionIdentity());
    const TQuaternion4 N = QuaternionNormalize({1, 2, 2, 4});
    EXPECT_FLOAT_EQ(N.X, 0.2f);
    EXPECT_FLOAT_EQ(N.W, 0.8f);
    EXPECT_EQ(QuaternionLength({1, 2, 2, 4}), 5.0f);
    const TVector3D V{1, 2, 3, 4};
    EXPECT_EQ(QuaternionToVector3D(QuaternionFromVector3D(V)), V);
    const TQuaternion3D Q = QuaternionToQuaternion3D(QuaternionFromVector3D(V));
    EXPECT_EQ(Q.ImagPart.X, 1.0f);
    EXPECT_EQ(Q.ImagPart.Z, 3.0f);
    EXPECT_EQ(Q.RealPart, 4.0f);
}

TEST(Quaternions, FromMatrixKnownAnswers) {
    EXPECT_EQ(QuaternionFromMatrix(TMatrix3D::Identity()), QuaternionIdentity());
    ExpectNear(QuaternionFromMatrix(TMatrix3D::CreateRotationX(Pi)), {1, 0, 0, 0}, 1e-6f);
    // Trace exactly 0 with an all-zero diagonal: neither strict test holds, z branch.
    const TMatrix3D Cyclic = TMatrix3D::Create(0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1);
    EXPECT_EQ(QuaternionFromMatrix(Cyclic), TQuaternion4::Create(0.5f, 0.5f, 0.5f, -0.5f));
    // 90 degrees about z: the conjugate of the framework's answer.
    ExpectNear(QuaternionFromMatrix(TMatrix3D::CreateRotationZ(Pi / 2)),
               {0, 0, -std::sqrt(0.5f), std::sqrt(0.5f)}, 1e-6f);
    // y branch: 180 degrees about y.
    ExpectNear(QuaternionFromMatrix(TMatrix3D::CreateRotationY(Pi)), {0, 1, 0, 0}, 1e-6f);
}

TEST(Quaternions, FromMatrixIsTheConjugateOfTheFrameworkConversion) {
    std::mt19937 Rng(7);
    for (int i = 0; i < 1000; ++i) {
        const TVector3D Q = RandomUnitQuaternion(Rng);
        const TMatrix3D M = ToQ3D(Q).ToMatrix3D();
        const TVector3D R = QuaternionFromMatrix(M);
        EXPECT_NEAR(QuaternionLength(QuaternionFromVector3D(R)), 1.0f, 1e-5f);
        // Back through the framework: the transpose, i.e. the inverse rotation.
        const TMatrix3D Back = ToQ3D(R).ToMatrix3D();
        ASSERT_TRUE(Back.EqualsTo(M.Transpose(), 1e-5f)) << i;
        // And the framework's own conversion round-trips the matrix.
        ASSERT_TRUE(M.ToQuaternion().ToMatrix3D().EqualsTo(M, 1e-5f)) << i;
    }
}

TEST(Quaternions, SlerpKnownAnswers) {
    // Keys that are not unit quaternions follow the blend rule as it stands.
    // Points with dot product -0.5: the sign is applied, T = 0 gives -A.
    const TVector3D A{0.5f, 0, 0, 1}, B{-1, 0, 0, 1};
    ExpectNear(QuaternionSlerp(0, A, B), -A);
    ExpectNear(QuaternionSlerp(1, A, B), B);
    // Equal keys: c = 1, linear branch, A for every T.
    const TVector3D E{1, 0, 0, 0};
    for (float T : {0.0f, 0.3f, 1.0f}) EXPECT_EQ(QuaternionSlerp(T, E, E), E);
    // The identity with itself: c = 0, theta = pi/2, not normalised.
    ExpectNear(QuaternionSlerp(0.5f, {0, 0, 0, 1}, {0, 0, 0, 1}), {0, 0, 0, std::sqrt(2.0f)});
    // Vector keys (Euler angles, w = 1) far apart blend linearly.
    ExpectNear(QuaternionSlerp(0.25f, {0, 90, 0, 1}, {0, -90, 0, 1}), {0, 45, 0, 1});
    ExpectNear(QuaternionSlerp(0.5f, {10, 20, 30, 1}, {30, 40, 50, 1}), {20, 30, 40, 1});
    // Vector keys that happen to be of unit length get no shorter-arc sign:
    // opposite points, theta = 0, the linear branch without the sign.
    for (float T : {0.0f, 0.25f, 0.5f, 1.0f})
        ExpectNear(QuaternionSlerp(T, {1, 0, 0, 0}, {-1, 0, 0, 0}), {1 - 2 * T, 0, 0, 0});
    // Unit keys whose points have dot product -0.5 (four-component dot
    // product positive): the sign comes from the points, T = 0 gives -A.
    const float H = std::sqrt(0.5f);
    const float R5 = 1 / std::sqrt(5.0f);
    ExpectNear(QuaternionSlerp(0, {H, 0, 0, H}, {-R5, 0, 0, 2 * R5}), {-H, 0, 0, -H});
    ExpectNear(RotationSlerp(0, {H, 0, 0, H}, {-R5, 0, 0, 2 * R5}), {H, 0, 0, H});
}

TEST(Quaternions, RotationSlerpTakesTheShorterArcAndNeverCancels) {
    // Opposite unit quaternions are the same rotation: the blend stays on it
    // instead of passing through the zero quaternion.
    const TVector3D A{1, 0, 0, 0};
    for (float T : {0.0f, 0.5f, 1.0f}) {
        const TVector3D R = RotationSlerp(T, A, -A);
        EXPECT_NEAR(QuaternionLength(QuaternionFromVector3D(R)), 1.0f, 1e-6f) << T;
        EXPECT_NEAR(RotationDistance(R, A), 0.0, 1e-3) << T;
    }
    // Identity to -(90 degrees about z), which is 90 degrees about z: the
    // halfway rotation is 45 degrees about +z, not 135 degrees the other way.
    const float H = std::sqrt(0.5f);
    const TVector3D Mid = RotationSlerp(0.5f, {0, 0, 0, 1}, {0, 0, -H, -H});
    const TPoint3D P = TPoint3D{1, 0, 0} * ToQ3D(Mid).ToMatrix3D();
    ExpectNear(P, {H, H, 0}, 1e-5f);

    // Random unit pairs, each also against its negation: every blend stays
    // within the arc between the two rotations, and nothing is NaN.
    std::mt19937 Rng(11);
    for (int i = 0; i < 500; ++i) {
        const TVector3D QA = RandomUnitQuaternion(Rng);
        TVector3D QB = RandomUnitQuaternion(Rng);
        if (i % 2) QB = -QB;
        if (i % 7 == 0) QB = -QA;                      // opposite
        if (i % 11 == 0) QB = QA;                      // parallel
        if (i % 13 == 0) QB = QA * 0.9999999f;         // nearly parallel
        const double Span = RotationDistance(QA, QB);
        for (float T : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f}) {
            const TVector3D R = RotationSlerp(T, QA, QB);
            ASSERT_TRUE(std::isfinite(R.X) && std::isfinite(R.Y) && std::isfinite(R.Z) && std::isfinite(R.W));
            ASSERT_GT(QuaternionLength(QuaternionFromVector3D(R)), 0.5f) << i << " " << T;
            ASSERT_LE(RotationDistance(R, QA), Span + 2e-3) << i << " " << T;
            ASSERT_LE(RotationDistance(R, QB), Span + 2e-3) << i << " " << T;
        }
        ASSERT_LE(RotationDistance(RotationSlerp(0, QA, QB), QA), 2e-3);
        ASSERT_LE(RotationDistance(RotationSlerp(1, QA, QB), QB), 2e-3);
    }
}

TEST(Mat3, Operations) {
    TMat3 R;
    R._Set(TPoint3D{0, 0, 1}, Pi / 2);
    ExpectNear(R.ex, {0, 1, 0}, 1e-6f);
    ExpectNear(R.ey, {-1, 0, 0}, 1e-6f);
    ExpectNear(R.ez, {0, 0, 1}, 1e-6f);
    // The axis is used as given: twice its length scales the t terms by 4.
    TMat3 R2;
    R2._Set(TPoint3D{0, 0, 2}, Pi);
    EXPECT_NEAR(R2.ez.Z, 4 * 2 - 1, 1e-5f);

    const TMat3 D = TMat3::Create(2, 0, 0, 0, 4, 0, 0, 0, 8);
    EXPECT_EQ(D.Inverse(), TMat3::Create(0.5f, 0, 0, 0, 0.25f, 0, 0, 0, 0.125f));
    const TMat3 G = TMat3::Create(1, 2, 3, 0, 1, 4, 5, 6, 0);
    const TMat3 I = G * G.Inverse();
    for (int r = 0; r < 3; ++r) ExpectNear(I[r], TPoint3D{r == 0 ? 1.f : 0.f, r == 1 ? 1.f : 0.f, r == 2 ? 1.f : 0.f});

    const TPoint3D V{1, -2, 3};
    EXPECT_EQ(G * V, V * G);
    EXPECT_EQ(G * V, G.ex * 1 + G.ey * -2 + G.ez * 3);
    // Row i of M * N is M applied to row i of N.
    const TMat3 MN = R * TMat3::Create(2, 0, 0, 0, 1, 0, 0, 0, 1);
    ExpectNear(MN.ex, {0, 2, 0}, 1e-6f);
    ExpectNear(MN.ey, {-1, 0, 0}, 1e-6f);
    EXPECT_EQ(G * 2.0f, G + G);
    EXPECT_EQ(G - G, TMat3::Create(0));

    EXPECT_EQ(G.Column1(), TPoint3D::Create(2, 1, 6));
    const TMatrix M = G;
    EXPECT_EQ(M.m23, 4.0f);
    EXPECT_EQ(TMat3::Create(M), G);
    const TMat3 FromMatrix = M;  // implicit both ways
    EXPECT_EQ(FromMatrix, G);
    const TMatrix3D M4 = G.ToMatrix3D();
    EXPECT_EQ(M4.m32, 6.0f);
    EXPECT_EQ(M4.m44, 1.0f);
    EXPECT_EQ(M4.m14, 0.0f);
    EXPECT_EQ(M4.m41, 0.0f);

    TMat3 W = G;
    W[1] = {7, 8, 9};
    EXPECT_EQ(W.ey, TPoint3D::Create(7, 8, 9));
    EXPECT_THROW(W[3], Fw::EAssertionFailed);
    EXPECT_THROW(static_cast<const TMat3&>(W)[-1], Fw::EAssertionFailed);
}

}  // namespace QuaternionTestFile
