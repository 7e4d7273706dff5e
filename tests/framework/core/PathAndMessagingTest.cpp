/*
 * Checks property path lookup, message delivery and the contents of generic values. The path test
 * builds a root node with one named child and follows paths from the root to the object and
 * property they end at, then reads and writes through them. It needs the test classes registered
 * beforehand. The messaging test uses its own local manager, so its subscriptions touch nothing
 * else. The value tests store framework records and colours and read them back, checking which
 * types may be exchanged.
 */
#include <gtest/gtest.h>

#include "TestClasses.h"
#include "framework/core/Messaging.h"
#include "framework/core/PropertyPath.h"

using namespace CoreTest;

TEST(PropertyPath, ResolvesThroughObjectPropertiesAndNamedChildren) {
    Fw::TObjectPtr<TTestNode> root(new TTestNode(nullptr));
    auto* child = new TTestNode(root.get());
    // The name is what the "Wheel." paths below are matched against, in any case.
    child->SetName("Wheel");
    child->SetParent(root.get());

    // A null Instance marks a path that must not resolve; Prop is then null too.
    struct Case {
        const char* Path;
        Fw::TObject* Instance;
        const char* Prop;
    };
    const Case cases[] = {
        {"Position.Y", root->Position(), "Y"},
        {"position.point", root->Position(), "Point"},
        {"Opacity", root.get(), "Opacity"},
        {"Wheel.Opacity", child, "Opacity"},
        {"WHEEL.Position.Z", child->Position(), "Z"},
        {"Wheel.Nope", nullptr, nullptr},     // the child lacks the property
        {"Nobody.Opacity", nullptr, nullptr}, // no such child
        {"Position.W", nullptr, nullptr},
        {"Caption.X", nullptr, nullptr},      // not an object property, no child
        {"", nullptr, nullptr},
    };
    // A failed lookup must also leave Instance null. The property name is compared only on
    // success, since Prop has nothing to point at otherwise.
    for (const Case& c : cases) {
        Fw::TPropertyPath p;
        bool ok = Fw::FindPropertyPath(root.get(), c.Path, p);
        EXPECT_EQ(ok, c.Instance != nullptr) << c.Path;
        EXPECT_EQ(p.Instance, c.Instance) << c.Path;
        if (ok) { EXPECT_EQ(p.Prop->Name, c.Prop) << c.Path; }
    }

    Fw::SetPropertyPathValue(root.get(), "Wheel.Position.Y", Fw::TValue::From(2.5));
    EXPECT_EQ(child->Position()->Y(), 2.5f);
    // One write to the record property sets all three coordinates, so Z reads 3 here and X reads 1
    // two lines below.
    Fw::SetPropertyPathValue(root.get(), "Position.Point", Fw::TValue::From(TVec3{1, 2, 3}));
    EXPECT_EQ(root->Position()->Z(), 3.0f);
    EXPECT_EQ(Fw::GetPropertyPathValue(root.get(), "Position.X").AsExtended(), 1.0);
    EXPECT_THROW(Fw::GetPropertyPathValue(root.get(), "Position.Q"), Fw::EPropertyError);
    // A number cannot stand in for a TVec3. This route reports the mismatch as EPropertyError,
    // unlike SetConvertedValue, which raises EInvalidCast.
    EXPECT_THROW(Fw::SetPropertyPathValue(root.get(), "Position.Point", Fw::TValue::From(1)), Fw::EPropertyError);

    Fw::TPropertyPath p;
    ASSERT_TRUE(Fw::FindPropertyPath(root.get(), "Wheel.Position.X", p));
    // Only the components passed on the way are listed: root, then the child. The Position object
    // that holds X is the path's Instance and does not appear.
    EXPECT_EQ(p.Components, (std::vector<Fw::TComponent*>{root.get(), child}));
    EXPECT_EQ(p.LastSegment, "X");
}

TEST(Messaging, SubscribeSendUnsubscribe) {
    Fw::TMessageManager m;
    std::vector<int> got;
    int a = m.SubscribeToMessage<Fw::TContextResetMessage>([&](Fw::TObject*, const Fw::TMessageBase&) { got.push_back(1); });
    // Declared before the subscription because the handler captures it by reference and needs the
    // id that SubscribeToMessage returns only afterwards.
    int b = 0;
    b = m.SubscribeToMessage<Fw::TContextResetMessage>([&](Fw::TObject*, const Fw::TMessageBase&) {
        got.push_back(2);
        m.Unsubscribe<Fw::TContextResetMessage>(b);  // leaving while being called
        // A subscriber added during a send must wait for the next one: the first send gives 1, 2
        // and the second 1, 3. The handler still uses its captures after unsubscribing, so it has
        // to stay alive until it returns.
        m.SubscribeToMessage<Fw::TContextResetMessage>([&](Fw::TObject*, const Fw::TMessageBase&) { got.push_back(3); });
    });
    // Subscribed to another message type, so 9 must not show up in either result.
    m.SubscribeToMessage<Fw::TContextLostMessage>([&](Fw::TObject*, const Fw::TMessageBase&) { got.push_back(9); });
    m.SendMessage(nullptr, Fw::TContextResetMessage());
    EXPECT_EQ(got, (std::vector<int>{1, 2}));
    got.clear();
    m.SendMessage(nullptr, Fw::TContextResetMessage());
    EXPECT_EQ(got, (std::vector<int>{1, 3}));
    m.Unsubscribe<Fw::TContextResetMessage>(a);
    // Removing an unknown id is harmless. With the first two subscribers gone, the one added
    // during the send is the single one left.
    m.Unsubscribe<Fw::TContextResetMessage>(12345);
    EXPECT_EQ(m.SubscriberCount(typeid(Fw::TContextResetMessage)), 1);
}

#include "framework/math/Types3D.h"

TEST(Value, HoldsTheFrameworkMathRecords) {
    Fw::TValue p = Fw::TValue::From(Fw::TPoint3D{1, 2, 3});
    EXPECT_EQ(p.Kind(), Fw::TTypeKind::Record);
    EXPECT_EQ(p.TypeInfo()->ShortName(), "TPoint3D");
    EXPECT_EQ(p.AsType<Fw::TPoint3D>().Z, 3.0f);
    // The stored type must match by identity; another record type is refused rather than
    // reinterpreted.
    EXPECT_THROW(p.AsType<Fw::TVector3D>(), Fw::EInvalidCast);
    Fw::TMatrix3D m{};
    // Element [3][1] lies 52 bytes into the matrix, so reading it back shows that a large record
    // is stored whole, not just its first bytes.
    m.m[3][1] = 7;
    Fw::TValue mv = Fw::TValue::From(m);  // 64 bytes
    EXPECT_EQ(mv.AsType<Fw::TMatrix3D>().m[3][1], 7.0f);
    Fw::TQuaternion3D q{{0.5f, 0, 0, 0}, 0.5f};
    EXPECT_EQ(Fw::TValue::From(q).AsType<Fw::TQuaternion3D>().RealPart, 0.5f);
}

TEST(Value, ColoursAreNumbersWithTheirOwnType) {
    const Fw::TValue c = Fw::TValue::From(Fw::TAlphaColor(Fw::TAlphaColors::Red));
    const Fw::TValue n = Fw::TValue::From(std::uint32_t{Fw::TAlphaColors::Red});
    // A colour reads as the number it is, and is told from a plain number.
    EXPECT_EQ(c.Kind(), n.Kind());
    // 0xFFFF0000 is 4294901760, which a signed 32-bit reading would turn negative.
    EXPECT_EQ(c.AsInt64(), 0xFFFF0000);
    ASSERT_NE(c.TypeInfo(), nullptr);
    EXPECT_EQ(c.TypeInfo()->ShortName(), "TAlphaColor");
    EXPECT_TRUE(c.IsType<Fw::TAlphaColor>());
    EXPECT_FALSE(n.IsType<Fw::TAlphaColor>());
    // The bits are equal but the types differ, and equality takes the type into account.
    EXPECT_FALSE(c == n);
    EXPECT_TRUE(c == Fw::TValue::From(Fw::TAlphaColor(0xFFFF0000u)));
    // Any number in range reads as a colour.
    EXPECT_EQ(n.AsType<Fw::TAlphaColor>(), Fw::TAlphaColors::Red);
    EXPECT_EQ(Fw::TValue::FromInteger(0x102).AsType<Fw::TAlphaColor>(), 0x102u);
    // Conversion is range checked against the unsigned 32-bit colour, so -1 raises instead of
    // wrapping to 0xFFFFFFFF.
    EXPECT_THROW(Fw::TValue::FromInteger(-1).AsType<Fw::TAlphaColor>(), Fw::EInvalidCast);
    EXPECT_THROW(Fw::TValue::FromString("Red").AsType<Fw::TAlphaColor>(), Fw::EInvalidCast);
    EXPECT_EQ(Fw::Format("%x", Fw::TAlphaColor(0xFF00FF00u)), "FF00FF00");
}
