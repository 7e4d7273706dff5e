#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "framework/rtl/Exceptions.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace EulerTestFile {

using namespace Tavolin;

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

void ExpectNear(const TPoint3D& A, const TPoint3D& B, float Eps = 1e-5f) {
    EXPECT_NEAR(A.X, B.X, Eps);
    EXPECT_NEAR(A.Y, B.Y, Eps);
    EXPECT_NEAR(A.Z, B.Z, Eps);
}

TMatrix3D To4x4(const TMatrix& M) { return Matrix3x3ToMatrix3D(M); }

}  // namespace

TEST(Decomposition, ZeroTranslationScale) {
    TMatrix3D M = TMatrix3D::Zero();
    EXPECT_TRUE(MatrixIsZero(M));
    M.m32 = 0.0001f;
    EXPECT_TRUE(MatrixIsZero(M));
    M.m32 = -0.0002f;
    EXPECT_FALSE(MatrixIsZero(M));
    EXPECT_FALSE(MatrixIsZero(TMatrix3D::Identity()));

    M = TMatrix3D::Identity();
    M.m11 = 3;
    M.m14 = 4;  // the fourth column counts
    M.m41 = 7;
    M.m42 = 8;
    M.m43 = 9;
    EXPECT_EQ(MatrixGetScale(M), TPoint3D::Create(5, 1, 1));
    EXPECT_EQ(MatrixGetTranslation(M), TPoint3D::Create(7, 8, 9));
}

TEST(Decomposition, RotationOfScaledTransform) {
    const TQuaternion3D Q = TQuaternion3D::Create(TPoint3D{1, 2, 3}, 0.8f);
    const TMatrix3D M =
        TMatrix3D::CreateScaling({2, 3, 0.5f}) * Q.ToMatrix3D() * TMatrix3D::CreateTranslation({4, 5, 6});
    ExpectNear(MatrixGetScale(M), {2, 3, 0.5f});
    ExpectNear(MatrixGetTranslation(M), {4, 5, 6});
    const TQuaternion3D R = MatrixGetRotation(M);
    EXPECT_TRUE(R.EqualsTo(Q, 1e-5f) || R.EqualsTo(TQuaternion3D::Create(-Q.ImagPart.X, -Q.ImagPart.Y,
                                                                         -Q.ImagPart.Z, -Q.RealPart), 1e-5f));
    // A zero row makes the scaling singular: its inverse is the identity and
    // the rotation comes from the matrix itself.
    TMatrix3D Z = TMatrix3D::CreateRotationZ(Pi / 2);
    Z.m11 = Z.m12 = Z.m13 = 0;
    EXPECT_TRUE(MatrixGetRotation(Z).EqualsTo(Z.ToQuaternion(), 0));
}

TEST(Decomposition, CameraVectors) {
    EXPECT_EQ(MatrixGetViewDirection(TMatrix3D::Identity()), TPoint3D::Create(-0.0f, -0.0f, -1));
    TPoint3D Pos, Dir, Up, Right;
    MatrixGetCameraVectors(TMatrix3D::Identity(), Pos, Dir, Up, Right);
    EXPECT_EQ(Pos, TPoint3D::Create(0, 0, 0));
    EXPECT_EQ(Dir, TPoint3D::Create(0, 0, -1));
    EXPECT_EQ(Right, TPoint3D::Create(-1, 0, 0));
    EXPECT_EQ(Up, TPoint3D::Create(0, -1, 0));

    // A real view: the eye and the unit direction towards the target.
    const TPoint3D Eye{3, 4, 12}, Target{0, 0, 0};
    MatrixGetCameraVectors(TMatrix3D::CreateLookAtRH(Eye, Target, {0, 1, 0}), Pos, Dir, Up, Right);
    ExpectNear(Pos, Eye, 1e-4f);
    ExpectNear(Dir, (Target - Eye) / 13.0f);
    ExpectNear(Right, PointNormalize(PointCross(Dir, Up)));
    EXPECT_NEAR(PointDot(Right, Dir), 0, 1e-6f);
    EXPECT_NEAR(PointDot(Up, Dir), 0, 1e-6f);

    // Fallbacks: a hint parallel to Forward uses x; Forward along x leaves both zero.
    OrthonormalBasis({0, 5, 0}, {0, -1, 0}, Right, Up);
    EXPECT_EQ(Right, TPoint3D::Create(0, 0, -1));
    EXPECT_EQ(Up, TPoint3D::Create(1, 0, 0));
    OrthonormalBasis({1, 0, 0}, {1, 0, 0}, Right, Up);
    EXPECT_EQ(Right, TPoint3D::Create(0, 0, 0));
    EXPECT_EQ(Up, TPoint3D::Create(0, 0, 0));
}

TEST(Euler, RotationOrdersPickYawPitchRoll) {
    // 90 degrees on one axis lands on yaw, pitch or roll by order.
    const TMatrix Yaw = TMatrix::Create(0, -1, 0, 1, 0, 0, 0, 0, 1);
    const TMatrix Pitch = TMatrix::Create(1, 0, 0, 0, 0, 1, 0, -1, 0);
    const TMatrix Roll = TMatrix::Create(0, 0, -1, 0, 1, 0, 1, 0, 0);
    const TMatrix* const Table[6][3] = {
        // x      y       z
        {&Yaw, &Pitch, &Roll},  // 0
        {&Pitch, &Yaw, &Roll},  // 1
        {&Pitch, &Roll, &Yaw},  // 2
        {&Roll, &Pitch, &Yaw},  // 3
        {&Roll, &Yaw, &Pitch},  // 4
        {&Yaw, &Roll, &Pitch},  // 5
    };
    for (std::uint32_t Order = 0; Order < 6; ++Order) {
        for (int Axis = 0; Axis < 3; ++Axis) {
            TPoint3D Angles{0, 0, 0};
            Angles[Axis] = 90;
            EXPECT_TRUE(EulerToRotationMatrix(Angles, Order).EqualsTo(*Table[Order][Axis], 1e-6f))
                << "order " << Order << " axis " << Axis;
        }
        EXPECT_EQ(EulerToRotationMatrix({0, 0, 0}, Order), TMatrix::Identity());
    }
    // Angles are wrapped into [0, 360) first.
    EXPECT_EQ(EulerToRotationMatrix({370, 0, 0}, 0), EulerToRotationMatrix({10, 0, 0}, 0));
    EXPECT_EQ(EulerToRotationMatrix({-90, 0, 0}, 0), EulerToRotationMatrix({270, 0, 0}, 0));
    EXPECT_EQ(EulerToRotationMatrix({0, 725, -30}, 3), EulerToRotationMatrix({0, 5, 330}, 3));
}

TEST(Euler, UnknownOrderRaises) {
    for (std::uint32_t Order : {6u, 7u, 255u}) {
        try {
            EulerToRotationMatrix({0, 0, 0}, Order);
            ADD_FAILURE() << "no exception";
        } catch (const Fw::Exception& E) {
            EXPECT_EQ(E.Message(), "unknown or spheric rotation is not supported");
        }
        EXPECT_THROW(RotationMatrixToEuler(TMatrix::Identity(), Order), Fw::Exception);
        EXPECT_THROW(EulerToQuaternion({0, 0, 0}, Order), Fw::Exception);
        EXPECT_THROW(QuaternionToEuler(TQuaternion3D::Identity(), Order), Fw::Exception);
    }
}

TEST(Euler, RoundTripKnownAnswers) {
    // Euler -> matrix -> Euler for each order; the two directions are not
    // inverses of each other, these are the answers of the stated formulas.
    struct Case {
        std::uint32_t Order;
        TPoint3D In, Out;
    };
    const Case Cases[] = {
        {0, {30, 0, 0}, {0, 0, -30}},
        {0, {0, 30, 0}, {0, 30, 0}},
        {0, {0, 0, 30}, {30, 0, 0}},
        {0, {10, 20, 30}, {28.0243f, 22.7959f, 1.1702f}},
        {0, {-45, 60, -120}, {-25.6589f, 106.1021f, -78.6901f}},
        {0, {170, -20, 95}, {69.4093f, -103.4664f, 85.6514f}},
        {1, {30, 0, 0}, {30, 0, 0}},
        {1, {0, 30, 0}, {0, 0, -30}},
        {1, {10, 20, 30}, {11.5084f, 29.4987f, -14.2749f}},
        {1, {-45, 60, -120}, {-116.5651f, -37.7612f, 69.2315f}},
        {2, {30, 0, 0}, {0, 0, 30}},
        {2, {0, 0, 30}, {-30, 0, 0}},
        {2, {10, 20, 30}, {-26.3836f, 19.6835f, 10.6276f}},
        {2, {170, -20, 95}, {81.3836f, 160.3165f, -10.6276f}},
        {3, {0, 30, 0}, {0, 30, 0}},
        {3, {10, 20, 30}, {-26.5488f, 20.2836f, 9.3913f}},
        {3, {-45, 60, -120}, {79.1066f, 67.7923f, -20.7048f}},
        {4, {0, 30, 0}, {0, -30, 0}},
        {4, {10, 20, 30}, {30.3813f, -14.9616f, 8.6492f}},
        {4, {170, -20, 95}, {85.0756f, -169.9627f, -0.8672f}},
        {5, {30, 0, 0}, {0, -30, 0}},
        {5, {10, 20, 30}, {17.2294f, 0.3141f, 31.5667f}},
        {5, {-45, 60, -120}, {-25.6589f, -11.3099f, -106.1021f}},
        {5, {170, -20, 95}, {1.7082f, 170.0701f, 94.6999f}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(testing::Message() << "order " << C.Order << " in " << C.In.X << " " << C.In.Y << " " << C.In.Z);
        const TMatrix M = EulerToRotationMatrix(C.In, C.Order);
        ExpectNear(RotationMatrixToEuler(M, C.Order), C.Out, 2e-3f);
        // The quaternion path gives the same angles as the matrix path.
        const TQuaternion3D Q = EulerToQuaternion(C.In, C.Order);
        ExpectNear(QuaternionToEuler(Q, C.Order), C.Out, 2e-3f);
        ExpectNear(QuaternionToEulerAngles(Q, C.Order), C.Out, 2e-3f);
        // Quaternion and matrix agree: the framework conversion round-trips.
        EXPECT_TRUE(Q.ToMatrix3D().EqualsTo(To4x4(M), 1e-5f));
        EXPECT_TRUE(Matrix3x3ToQuaternion(M).EqualsTo(Q, 0));
    }
}

TEST(Euler, MatrixToEulerCandidatesAndPoles) {
    // Identity: candidate 1 (0, 0, 0) beats candidate 2 (pi, -pi, -pi).
    for (std::uint32_t Order = 0; Order < 6; ++Order) {
        const TPoint3D E = RotationMatrixToEuler(TMatrix::Identity(), Order);
        EXPECT_EQ(E, TPoint3D::Create(0, 0, 0)) << Order;
    }
    // m13 exactly -1: the pole case puts the right angle in the second slot.
    const TMatrix Down = TMatrix::Create(0, 0, -1, 0, 1, 0, 1, 0, 0);
    EXPECT_EQ(RotationMatrixToEuler(Down, 0), TPoint3D::Create(0, 90, 0));
    EXPECT_EQ(RotationMatrixToEuler(Down, 2), TPoint3D::Create(0, 0, 90));
    // m13 exactly +1.
    const TMatrix Up = TMatrix::Create(0, 0, 1, 0, 1, 0, -1, 0, 0);
    EXPECT_EQ(RotationMatrixToEuler(Up, 0), TPoint3D::Create(0, -90, 0));
    EXPECT_EQ(RotationMatrixToEuler(Up, 1), TPoint3D::Create(-90, 0, 0));
    // A roll of 90 degrees reaches the pole exactly.
    EXPECT_EQ(RotationMatrixToEuler(EulerToRotationMatrix({0, 0, 90}, 0), 0), TPoint3D::Create(0, 90, 0));
    // A unit quaternion whose rotation block overshoots the pole by rounding
    // (m13 = -1.0000001) is taken as the pole, not turned into NaN angles.
    const TQuaternion3D Q = TQuaternion3D::Create(0.00130355381f, 0.707105756f, -0.00139648968f, 0.707105279f);
    ASSERT_LT(Q.ToMatrix3D().m13, -1.0f);
    const TPoint3D P = QuaternionToEuler(Q, 0);
    EXPECT_EQ(P.Y, 90.0f);
    EXPECT_EQ(P.X, 0.0f);
    EXPECT_TRUE(std::isfinite(P.Z));
    TMatrix Over = Up;
    Over.m13 = 1.0000001f;
    EXPECT_EQ(RotationMatrixToEuler(Over, 0), TPoint3D::Create(0, -90, 0));
    // Results stay inside [-180, 180].
    const TPoint3D E = RotationMatrixToEuler(EulerToRotationMatrix({179, 179, 179}, 0), 0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_GE(E[i], -180.0f);
        EXPECT_LE(E[i], 180.0f);
    }
}

}  // namespace EulerTestFile
