// Methods called by name with a list of values, and properties set through
// paths with the same conversions.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestClasses.h"
#include "framework/core/PropertyPath.h"
#include "framework/rtl/SysUtils.h"

using namespace CoreTest;

namespace {

// Target whose members cover what the tests invoke or set by name. Record logs each call as one
// string, so a single comparison checks all six converted arguments and their order.
class TInvokeTarget : public Fw::TComponent {
    FW_CLASS(TInvokeTarget, Fw::TComponent)
public:
    explicit TInvokeTarget(Fw::TComponent* AOwner) : Fw::TComponent(AOwner) {}

    void Record(std::int32_t ACount, double AScale, bool AFlag, const std::string& AText, TTestMode AMode,
                Fw::TComponent* AOther) {
        // Numbers and names are flattened to text: the scale goes through FloatToGeneral, the mode
        // appears as its ordinal and a null object as "nil". Record(3, 0.5, true, "abc", tmSlow,
        // other) gives "3 0.5 T abc 2 Other".
        Calls.push_back(Fw::Format("%d %s %s %s %d %s", ACount, Fw::FloatToGeneral(AScale), AFlag ? "T" : "F", AText,
                                   static_cast<int>(AMode), AOther ? AOther->Name() : std::string("nil")));
    }
    std::int64_t Twice(std::int64_t AValue) const { return AValue * 2; }
    void Clear() { Calls.clear(); }
    void Fail(std::string_view AWhy) { throw Fw::Exception(std::string(AWhy)); }
    // The reference parameter is the point here: a value list cannot supply a bool&, so this
    // method can be bound as an event but not invoked.
    void Handler(Fw::TObject*, bool& AHandled) { AHandled = true; }
    float Level() const { return FLevel; }
    void SetLevel(float AValue) { FLevel = AValue; }
    TTestMode Mode() const { return FMode; }
    void SetMode(TTestMode AValue) { FMode = AValue; }

    // FindMethod and FindPropertyPath see only what is named here. The names of the TTestMode
    // values are registered separately, in RegisterTestClasses, and the by-name conversions in
    // these tests depend on them.
    static void RegisterClass() {
        Fw::TClassBuilder<TInvokeTarget>("InvokeTest")
            .Property("Level", &TInvokeTarget::Level, &TInvokeTarget::SetLevel)
            .Property("Mode", &TInvokeTarget::Mode, &TInvokeTarget::SetMode)
            .Method<&TInvokeTarget::Record>("Record")
            .Method<&TInvokeTarget::Twice>("Twice")
            .Method<&TInvokeTarget::Clear>("Clear")
            .Method<&TInvokeTarget::Fail>("Fail")
            .Method<&TInvokeTarget::Handler>("Handler");
    }

    // One entry for each Record call that really ran. It stays empty when Invoke refuses the
    // arguments, which the failure tests rely on.
    std::vector<std::string> Calls;

private:
    float FLevel = 0;
    TTestMode FMode = TTestMode::tmNone;
};

class Invoke : public ::testing::Test {
protected:
    // Registration is paired with TearDown around each test, so the class is known only while one
    // of these tests runs.
    void SetUp() override { TInvokeTarget::RegisterClass(); }
    void TearDown() override { Fw::UnregisterClass(TInvokeTarget::ClassInfo()); }
};

using V = Fw::TValue;

}  // namespace

TEST_F(Invoke, ConvertsEachArgumentToItsParameterType) {
    // The smart pointer holds the root target, while the second one is handed to it as owner and
    // so gets no pointer of its own.
    Fw::TObjectPtr<TInvokeTarget> target(new TInvokeTarget(nullptr));
    auto* other = new TInvokeTarget(target.get());
    other->SetName("Other");
    // The odd casing is deliberate: method lookup ignores case.
    const Fw::TMethodInfo* m = TInvokeTarget::ClassInfo()->FindMethod("rECORD");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(m->EventType, nullptr);

    // Each value already has the matching kind here, so this first call sets the baseline before
    // the two that need conversion.
    m->Invoke(target.get(), {V::From(3), V::From(0.5), V::From(true), V::From("abc"), V::From(TTestMode::tmSlow),
                             V::From(other)});
    // Integers widen to floats; enumerations come by ordinal or by name in any case.
    m->Invoke(target.get(), {V::FromInt64(4), V::From(2), V::From(false), V::From(""), V::From(1), V::From(nullptr)});
    // "TMSLOW" must resolve to ordinal 2, the third name in the registered list, so the log line
    // ends in "2 nil".
    m->Invoke(target.get(), {V::From(5), V::From(1.25), V::From(true), V::From("x"), V::From("TMSLOW"),
                             V::From(nullptr)});
    EXPECT_EQ(target->Calls, (std::vector<std::string>{"3 0.5 T abc 2 Other", "4 2 F  1 nil", "5 1.25 T x 2 nil"}));

    // The result comes back as a 64-bit value, hence FromInt64(42) on the right for 21 * 2.
    EXPECT_EQ(TInvokeTarget::ClassInfo()->FindMethod("twice")->Invoke(target.get(), {V::From(21)}), V::FromInt64(42));
    // A void method yields an empty value. That Clear really ran shows in the next line, where the
    // three logged calls are gone.
    EXPECT_TRUE(TInvokeTarget::ClassInfo()->FindMethod("Clear")->Invoke(target.get(), {}).IsEmpty());
    EXPECT_TRUE(target->Calls.empty());
}

TEST_F(Invoke, WrongCountsAndTypesRaise) {
    Fw::TObjectPtr<TInvokeTarget> target(new TInvokeTarget(nullptr));
    const Fw::TMethodInfo* record = TInvokeTarget::ClassInfo()->FindMethod("Record");
    // A try block is used instead of EXPECT_THROW because the message text, with both counts, is
    // part of what is checked.
    try {
        record->Invoke(target.get(), {V::From(1)});
        FAIL() << "no exception";
    } catch (const Fw::EArgumentException& e) {
        EXPECT_EQ(e.Message(), "wrong number of arguments: 6 expected, 1 given");
    }
    // A fully valid argument list. Each case below replaces just one entry, so a refusal can only
    // come from that entry.
    const V good[] = {V::From(3), V::From(0.5), V::From(true), V::From("abc"), V::From(2), V::From(nullptr)};
    struct Case {
        int Index;
        V Bad;
    };
    // Index is the parameter position in Record. 1LL << 40 is 1099511627776, far above the int32
    // limit of 2147483647, and ordinal 3 fails because TTestMode has only 0 to 2.
    const Case cases[] = {
        {0, V::From(1.5)},           // a float for an integer
        {0, V::From("3")},           // text for an integer
        {0, V::FromInt64(1LL << 40)},  // out of range
        {1, V::From("0.5")},         // text for a float
        {2, V::From(1)},             // a number for a Boolean
        {3, V::From(7)},             // a number for text
        {4, V::From(3)},             // ordinal beyond the enumeration
        {4, V::From("tmMedium")},    // unknown name
        {4, V::From(TTestShade::Dark)},  // another enumeration
        {5, V::From(std::string("Other"))},  // text for an object
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps one bad value from leaking into the next.
        std::vector<V> args(std::begin(good), std::end(good));
        args[static_cast<std::size_t>(c.Index)] = c.Bad;
        EXPECT_THROW(record->Invoke(target.get(), args), Fw::EInvalidCast) << c.Index << " " << c.Bad.ToString();
    }
    // All arguments must be converted before the method starts: even a bad last argument leaves no
    // trace in the log.
    EXPECT_TRUE(target->Calls.empty());

    // An object of another class for an object parameter, and a target of another class.
    Fw::TObjectPtr<Fw::TComponent> plain(new Fw::TComponent(nullptr));
    std::vector<V> args(std::begin(good), std::end(good));
    // Passed as a plain TObject pointer, so the refusal has to come from the object not being a
    // TComponent, not from the value being of another kind.
    args[5] = V::From(static_cast<Fw::TObject*>(new TTestPosition()));
    // Takes the raw pointer back out of the value so that the object is released when the test
    // ends.
    Fw::TObjectPtr<Fw::TObject> position(args[5].AsObject());
    EXPECT_THROW(record->Invoke(target.get(), args), Fw::EInvalidCast);
    // Both the target and the count are wrong here; the expected exception fixes that the count is
    // judged first. Clear takes no arguments, so in the next call only the target's class is
    // wrong.
    EXPECT_THROW(record->Invoke(plain.get(), {V::From(1)}), Fw::EArgumentException);
    EXPECT_THROW(TInvokeTarget::ClassInfo()->FindMethod("Clear")->Invoke(plain.get(), {}), Fw::EInvalidCast);

    // The method's own failure passes through; a method with an out
    // parameter binds as an event but cannot be called with values.
    try {
        TInvokeTarget::ClassInfo()->FindMethod("Fail")->Invoke(target.get(), {V::From("broken")});
        FAIL() << "no exception";
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "broken");
    }
    const Fw::TMethodInfo* handler = TInvokeTarget::ClassInfo()->FindMethod("Handler");
    EXPECT_NE(handler->MakeEvent, nullptr);
    // Two values for two parameters, so the count is right and the refusal comes from the
    // parameter types.
    EXPECT_THROW(handler->Invoke(target.get(), {V::From(nullptr), V::From(false)}), Fw::EInvalidCast);
}

TEST_F(Invoke, PropertyPathsConvertLikeArguments) {
    Fw::TObjectPtr<TTestNode> root(new TTestNode(nullptr));
    Fw::TPropertyPath p;
    ASSERT_TRUE(Fw::FindPropertyPath(root.get(), "Position.Y", p));
    // The integer 3 widens to 3.0f, as it would for a float argument, while the text "3" is
    // refused just below.
    p.SetConvertedValue(V::From(3));
    EXPECT_EQ(root->Position()->Y(), 3.0f);
    EXPECT_THROW(p.SetConvertedValue(V::From("3")), Fw::EInvalidCast);

    Fw::TObjectPtr<TInvokeTarget> target(new TInvokeTarget(nullptr));
    ASSERT_TRUE(Fw::FindPropertyPath(target.get(), "mode", p));
    p.SetConvertedValue(V::From("tmFast"));
    EXPECT_EQ(target->Mode(), TTestMode::tmFast);
    p.SetConvertedValue(V::From(2));
    EXPECT_EQ(target->Mode(), TTestMode::tmSlow);
    // Ordinal 9 is outside 0 to 2, so it raises instead of storing an invalid enumeration value.
    EXPECT_THROW(p.SetConvertedValue(V::From(9)), Fw::EInvalidCast);
    ASSERT_TRUE(Fw::FindPropertyPath(target.get(), "Level", p));
    // 0.25 is exact in binary, so the comparison with a float after narrowing from double needs no
    // tolerance.
    p.SetConvertedValue(V::From(0.25));
    EXPECT_EQ(target->Level(), 0.25f);
}
