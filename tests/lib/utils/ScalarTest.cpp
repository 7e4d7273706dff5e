/*
 * Checks the scalar helpers at the edges of their ranges: clamping, wrapping, zero tests, rounding
 * up to a power, and the integer size record. Most tests run a table of inputs and expected
 * results, with the input streamed into the failure message. Reversed bounds, NaN, empty ranges
 * and values near the integer limit have fixed results or exceptions here, which callers may
 * depend on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/rtl/Exceptions.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

using namespace Tavolin;

namespace {
const float NaN = std::numeric_limits<float>::quiet_NaN();
}

TEST(Scalars, ClampAndLimit) {
    struct IntCase {
        std::int32_t V, Lo, Hi, Clamp, Limit;
    };
    const IntCase Ints[] = {
        {5, 10, 0, 10, 0},     // Min > Max: clamp tests Min first, limit lets the upper bound win
        {-3, 0, 10, 0, 0},     {12, 0, 10, 10, 10}, {7, 0, 10, 7, 7},
        {-20, 10, 0, 10, 0},   {20, 10, 0, 0, 0},
    };
    for (const IntCase& C : Ints) {
        EXPECT_EQ(ClampInt(C.V, C.Lo, C.Hi), C.Clamp) << C.V << " " << C.Lo << " " << C.Hi;
        EXPECT_EQ(LimitInt(C.V, C.Lo, C.Hi), C.Limit) << C.V << " " << C.Lo << " " << C.Hi;
    }
    EXPECT_EQ(ClampFloat(5.0f, 10.0f, 0.0f), 10.0f);
    EXPECT_EQ(LimitFloat(5.0f, 10.0f, 0.0f), 0.0f);
    EXPECT_EQ(ClampFloat(1.5f, 0.0f, 1.0f), 1.0f);
    EXPECT_EQ(LimitFloat(-0.5f, 0.0f, 1.0f), 0.0f);
    // The two differ on NaN: clamp passes it through, while limit turns it into the lower bound.
    EXPECT_TRUE(std::isnan(ClampFloat(NaN, 0.0f, 1.0f)));
    EXPECT_EQ(LimitFloat(NaN, 0.0f, 1.0f), 0.0f);
}

TEST(Scalars, WrapAndNormalizeAngle) {
    // The range includes its minimum but not its maximum, so 360 becomes 0. For 7 in 2 to 5 the
    // width is 3, and 7 - 2 = 5 leaves 2, giving 4.
    const float Wraps[][4] = {
        // value, min, max, result
        {360, 0, 360, 0},    {-90, 0, 360, 270}, {725, 0, 360, 5},   {0, 0, 360, 0},
        {359.5f, 0, 360, 359.5f}, {-720, 0, 360, 0}, {7, 2, 5, 4},  {-1, -1, 1, -1},
        {1, -1, 1, -1},      {1e9f, 0, 360, 280},
    };
    for (const auto& W : Wraps) EXPECT_FLOAT_EQ(WrapFloat(W[0], W[1], W[2]), W[3]) << W[0];
    // An empty range gives its bound instead of a division by zero.
    EXPECT_EQ(WrapFloat(5.0f, 2.0f, 2.0f), 2.0f);

    // Both 180 and -180 stay as they are; only angles beyond them are shifted by whole turns, as
    // 181 to -179.
    const float Angles[][2] = {{180, 180}, {-180, -180}, {181, -179}, {-720, 0},   {540, 180},
                               {-190, 170}, {0, 0},      {-181, 179}, {1080.5f, 0.5f}};
    for (const auto& A : Angles) EXPECT_FLOAT_EQ(NormalizeAngle(A[0]), A[1]) << A[0];
    // Floats near 360 are about 3e-5 apart, so the small difference needs a wider tolerance than
    // EXPECT_FLOAT_EQ allows.
    EXPECT_NEAR(NormalizeAngle(359.9f), -0.1f, 1e-4f);
}

TEST(Scalars, ZeroTests) {
    // Exact zero passes even with a zero tolerance, which the strict comparison alone would
    // reject.
    EXPECT_TRUE(FloatIsZero(0.0f, 0.0f));
    EXPECT_TRUE(FloatIsZero(-0.0f, 0.0f));
    EXPECT_FALSE(FloatIsZero(1e-9f, 0.0f));
    EXPECT_FALSE(FloatIsZero(NaN, 0.0f));
    EXPECT_FALSE(FloatIsZero(1e-7f, 1e-7f));  // strict
    EXPECT_TRUE(FloatIsZero(-9e-8f, 1e-7f));
    EXPECT_TRUE(PointIsZero({1e-8f, -1e-8f, 0.0f}, 1e-7f));
    EXPECT_FALSE(PointIsZero({0.0f, 0.0f, 2e-7f}, 1e-7f));
    EXPECT_FALSE(PointIsZero({0.0f, 1e-9f, 0.0f}, 0.0f));
}

TEST(Scalars, CeilToPowerOf) {
    const std::int32_t Cases[][3] = {
        {1, 2, 1},        {2, 2, 2},       {257, 2, 512},   {1000, 2, 1024},   {1024, 2, 1024},
        {9, 3, 9},        {10, 3, 27},     {125, 5, 125},   {126, 5, 625},     {3, 10, 10},
        {1000, 10, 1000}, {4096, 4, 4096},
        // Float rounding of ln(v)/ln(b) falls short above about 2^21: one more step.
        {2097153, 2, 4194304}, {16777217, 2, 33554432}, {1073741824, 2, 1073741824},
        {1073741823, 2, 1073741824},
    };
    for (const auto& C : Cases) {
        const std::int32_t R = CeilToPowerOf(C[0], C[1]);
        EXPECT_EQ(R, C[2]) << C[0] << " " << C[1];
        EXPECT_GE(R, C[0]);
    }
    // The result never falls below the value, for every size up to 2^30.
    for (std::int32_t V = 1; V < (1 << 30); V = V + V / 3 + 1) {
        const std::int32_t R = CeilToPowerOf(V, 2);
        ASSERT_GE(R, V);
        // Half the result must lie below V, which proves it is the smallest such power; for V = 1
        // this is 0 < 1.
        ASSERT_LT(R / 2, V);
    }
    EXPECT_THROW(CeilToPowerOf(0, 2), Fw::EArgumentOutOfRangeException);
    EXPECT_THROW(CeilToPowerOf(-5, 2), Fw::EArgumentOutOfRangeException);
    // Powers of 1 or 0 can never grow to reach 10.
    EXPECT_THROW(CeilToPowerOf(10, 1), Fw::EArgumentOutOfRangeException);
    EXPECT_THROW(CeilToPowerOf(10, 0), Fw::EArgumentOutOfRangeException);
    // The next power of two is 2^31, which does not fit a signed 32-bit integer.
    EXPECT_THROW(CeilToPowerOf(1073741825, 2), Fw::EArgumentOutOfRangeException);
}

TEST(Scalars, Size3D) {
    TSize3D S = TSize3D::Create(7);
    EXPECT_EQ(S.ToVector3D(), TVector3D::Create(7, 7, 7, 0));
    S = TSize3D::Create(1, -2, 0);
    EXPECT_EQ(S.X, 1);
    EXPECT_EQ(S.Y, -2);
    EXPECT_EQ(S.Data[2], 0);
    // Data, X and Width name the same storage, so a write through one shows in the others and in
    // the converted point.
    S.Data[0] = 9;
    EXPECT_EQ(S.Width, 9);
    EXPECT_EQ(S.ToPoint3D(), TPoint3D::Create(9, -2, 0));
}
