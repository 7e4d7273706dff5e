/*
 * Checks Fw::TValue from the outside: values of many C++ types go in through From, and the kind,
 * the reads, the casts and equality are compared with fixed expectations. A read that would lose
 * data or change the type must raise EInvalidCast, not hand back a converted value. The tests
 * share only the small types declared below, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "framework/rtl/Value.h"

using Fw::TTypeKind;
using Fw::TValue;

namespace {

struct TTestPoint {
    float X, Y, Z;
};
struct TTestBig {  // larger than the inline buffer
    double M[16];
};
// The default numbering 0, 1, 2 matters: the tests below expect ordinal 2 for Third and build set
// bits from it.
enum class TTestMode { First, Second, Third };

}  // namespace

TEST(Value, KindsAndReads) {
    EXPECT_TRUE(TValue().IsEmpty());
    EXPECT_EQ(TValue().AsObject(), nullptr);
    EXPECT_EQ(TValue::From(7).Kind(), TTypeKind::Integer);
    EXPECT_EQ(TValue::From(std::int64_t{1} << 40).Kind(), TTypeKind::Int64);
    // 4000000000 is above 2147483647, so a read passing through a signed 32-bit integer would give
    // -294967296.
    EXPECT_EQ(TValue::From(std::uint32_t{4000000000u}).AsInt64(), 4000000000LL);
    EXPECT_EQ(TValue::From(2.5f).Kind(), TTypeKind::Float);
    EXPECT_EQ(TValue::From(true).Kind(), TTypeKind::Boolean);
    EXPECT_EQ(TValue::From("abc").AsString(), "abc");
    EXPECT_EQ(TValue::From(std::string("x")).Kind(), TTypeKind::String);
    EXPECT_EQ(TValue::From(TTestMode::Third).Kind(), TTypeKind::Enumeration);
    EXPECT_EQ(TValue::From(TTestMode::Third).AsOrdinal(), 2);
    EXPECT_EQ(TValue::From(TTestMode::Second).AsType<TTestMode>(), TTestMode::Second);

    // Numbers widen; narrowing only when the value fits.
    EXPECT_EQ(TValue::From(3).AsExtended(), 3.0);
    EXPECT_EQ(TValue::From(std::int64_t{5}).AsInteger(), 5);
    EXPECT_THROW(TValue::From(std::int64_t{1} << 40).AsInteger(), Fw::EInvalidCast);
    // 300 is outside 0..255; plain truncation would quietly give 44.
    EXPECT_THROW(TValue::From(300).AsType<std::uint8_t>(), Fw::EInvalidCast);
    EXPECT_THROW(TValue::From(-1).AsType<std::uint32_t>(), Fw::EInvalidCast);
    EXPECT_THROW(TValue::From(2.5).AsInteger(), Fw::EInvalidCast);
    EXPECT_THROW(TValue::From("1").AsInteger(), Fw::EInvalidCast);
    EXPECT_THROW(TValue::From(1).AsBoolean(), Fw::EInvalidCast);
    EXPECT_THROW(TValue::From(1).AsType<TTestMode>(), Fw::EInvalidCast);
}

TEST(Value, RecordsKeepTheirTypeIdentity) {
    TValue v = TValue::From(TTestPoint{1, 2, 3});
    EXPECT_EQ(v.Kind(), TTypeKind::Record);
    EXPECT_TRUE(v.IsType<TTestPoint>());
    EXPECT_FALSE(v.IsType<TTestBig>());
    EXPECT_EQ(v.AsType<TTestPoint>().Y, 2.0f);
    EXPECT_EQ(v.TypeInfo()->ShortName(), "TTestPoint");
    EXPECT_THROW(v.AsType<TTestBig>(), Fw::EInvalidCast);
    TTestBig out{};
    EXPECT_FALSE(v.TryAsType(out));

    TTestBig big{};
    for (int i = 0; i < 16; ++i) big.M[i] = i * 0.5;
    TValue b = TValue::From(big);
    TValue copy = b;
    // Overwriting b after the copy shows that copy keeps its own content: M[15] is still 15 * 0.5
    // = 7.5.
    b = TValue::From(1);
    EXPECT_EQ(copy.AsType<TTestBig>().M[15], 7.5);
    EXPECT_TRUE(copy == TValue::From(big));
    EXPECT_FALSE(copy == TValue::From(TTestPoint{1, 2, 3}));
}

TEST(Value, SetsArraysAndEquality) {
    using TModes = Fw::TSet<TTestMode>;
    TModes s{TTestMode::First, TTestMode::Third};
    TValue v = TValue::From(s);
    EXPECT_EQ(v.Kind(), TTypeKind::Set);
    // First is bit 0 and Third is bit 2, so the bits are 1 + 4 = 5.
    EXPECT_EQ(v.AsSetBits(), 5u);
    EXPECT_TRUE(v.AsType<TModes>().Contains(TTestMode::Third));
    EXPECT_FALSE((s - TTestMode::Third).Contains(TTestMode::Third));
    EXPECT_TRUE(TModes{TTestMode::First} <= s);

    std::vector<TTestPoint> pts{{1, 2, 3}, {4, 5, 6}};
    TValue a = TValue::From(pts);
    EXPECT_EQ(a.Kind(), TTypeKind::DynArray);
    EXPECT_EQ(a.AsType<std::vector<TTestPoint>>()[1].Z, 6.0f);
    EXPECT_THROW(a.AsType<std::vector<int>>(), Fw::EInvalidCast);

    EXPECT_TRUE(TValue::From(1) == TValue::From(1));
    // Equality takes the type into account: the same number as int and as int64 differs.
    EXPECT_FALSE(TValue::From(1) == TValue::From(std::int64_t{1}));
    EXPECT_FALSE(TValue::From(TTestMode::First) == TValue::From(0));
    EXPECT_TRUE(TValue() == TValue());
    EXPECT_EQ(TValue::From(0.5).ToString(), "0.5");
}
