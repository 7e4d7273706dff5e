/*
 * Checks that a component tree written as JSON text reads back equal, that bad text raises
 * EReadError and leaves no component behind, and that the reader copes with components freed in
 * the middle of a read. MakeForm builds the sample tree for the round trip test and for the last
 * test, which swaps values in its text. The other tests feed hand-written JSON to the reader and
 * look at the form, the message or the Log of the nodes. TTestKiller frees other components from
 * inside a property setter or from Loaded, and the reader can create it only while a
 * TKillerRegistration lives.
 */
#include <gtest/gtest.h>

#include "TestClasses.h"
#include "framework/core/FormStreaming.h"

using namespace CoreTest;

namespace {

// Frees the named component of its owner when its property is read.
class TTestKiller : public Fw::TComponent {
    FW_CLASS(TTestKiller, Fw::TComponent)
public:
    // Needs an owner: the setter and Loaded both look their victim up through Owner() without
    // testing it for null.
    explicit TTestKiller(Fw::TComponent* AOwner) : Fw::TComponent(AOwner) {}
    std::string Victim() const { return {}; }
    // Acts at once and stores nothing, so the free happens while the reader is still assigning
    // properties. Only a component that already exists under the same owner can be found; an
    // unknown name does nothing.
    void SetVictim(const std::string& AName) {
        // The found component may be this one, so Free has to stay the last step; no member may be
        // used after it.
        if (Fw::TComponent* c = Owner()->FindComponent(AName)) c->Free();
    }
    // Freed when this component gets Loaded.
    std::string LateVictim;
    // Runs after the properties are read, so LateVictim is already set. The inherited Loaded goes
    // first because the free may hit this component itself.
    void Loaded() override {
        Fw::TComponent::Loaded();
        if (Fw::TComponent* c = Owner()->FindComponent(LateVictim)) c->Free();
    }
};

// Ties the registration to a scope: the constructor makes the class known by name and the
// destructor removes it again, so other tests do not see it. Declare it before the forms of a
// test, since locals are destroyed in reverse order and the class must outlive its instances.
struct TKillerRegistration {
    TKillerRegistration() {
        Fw::TClassBuilder<TTestKiller>("Core.Test")
            .Property("Victim", &TTestKiller::Victim, &TTestKiller::SetVictim)
            .Property("LateVictim", &TTestKiller::LateVictim);
    }
    ~TKillerRegistration() { Fw::UnregisterClass(TTestKiller::ClassInfo()); }
};

// A form with every kind of stored value.
Fw::TObjectPtr<TTestForm> MakeForm() {
    Fw::TObjectPtr<TTestForm> form(new TTestForm(nullptr));
    form->SetName("Form1");
    auto* n1 = new TTestNode(form.get());
    n1->SetName("Node1");
    n1->SetParent(form.get());
    auto* n2 = new TTestNode(form.get());
    n2->SetName("Node2");
    // Owner and parent differ here: the form owns Node2 but Node1 is its parent. The form can
    // therefore find it by name although it is stored beneath Node1.
    n2->SetParent(n1);
    auto* plain = new Fw::TComponent(form.get());
    plain->SetName("Plain");
    plain->SetTag(7);
    auto* runtime = new TTestNode(n1);  // owned and parented by the node: not stored with the form
    runtime->SetParent(n1);
    n1->Position()->SetY(2.5f);
    // 0.1 has no exact binary form, so this shows whether the text keeps enough digits to give
    // back the identical float.
    n1->Opacity = 0.1f;
    n1->Count = -3;
    // 2^40 is 1099511627776, which does not fit in 32 bits; a reader that went through a plain int
    // would lose it.
    n1->Big = std::int64_t{1} << 40;
    n1->Visible = false;
    // Holds a two-byte UTF-8 character and double quotes, which JSON must escape. The space after
    // the last hex escape also ends it, since a C++ hex escape takes in all hex digits that
    // follow.
    n1->Caption = "h\xC3\xA9 \"q\"";
    n1->Mode = TTestMode::tmSlow;
    n1->Modes = TTestModes{TTestMode::tmFast, TTestMode::tmSlow};
    n1->Shade = TTestShade::Darker;
    n1->OnClick = Fw::TNotifyEvent::Bind<&TTestForm::NodeClick>(form.get());
    n1->Items()->AddItem<TTestItem>()->SetCaption("first");
    auto* second = n1->Items()->AddItem<TTestItem>();
    second->Weight = 0.25;
    n1->SetLink(n2);  // a reference to a component read later
    // The length is passed because the data begins with a zero byte; without it the string would
    // be built empty.
    n1->Blob = std::string("\0\x01\xFFz", 4);
    n1->Numbers = {3, -1, 4};
    // Closes a cycle: Node1 refers forward to Node2, and Node2 back to the node it is nested in.
    n2->SetLink(n1);
    // The setters used above add entries to Log, so both nodes are handed out with an empty one.
    n1->Log.clear();
    n2->Log.clear();
    return form;
}

}  // namespace

TEST(FormStreaming, RoundTripGivesTheSameComponentsAndValues) {
    Fw::TObjectPtr<TTestForm> form = MakeForm();
    std::string text = Fw::WriteComponentToText(form.get());

    Fw::TObjectPtr<Fw::TComponent> copy(Fw::CreateComponentFromText(text, nullptr));
    auto* f = dynamic_cast<TTestForm*>(copy.get());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Name(), "Form1");
    // Node1, Node2 and Plain. The form owns Node2 directly despite its nesting, and the run-time
    // node belonged to Node1, so it would not count here in any case.
    ASSERT_EQ(f->ComponentCount(), 3);
    auto* n1 = dynamic_cast<TTestNode*>(f->FindComponent("Node1"));
    auto* n2 = dynamic_cast<TTestNode*>(f->FindComponent("Node2"));
    ASSERT_TRUE(n1 && n2);
    EXPECT_EQ(f->Components(0), n1);  // stream order
    EXPECT_EQ(n1->Parent(), f);
    EXPECT_EQ(n2->Parent(), n1);
    EXPECT_EQ(n1->ChildrenCount(), 1);  // the run-time child was not stored
    EXPECT_EQ(f->FindComponent("Plain")->Tag(), 7);
    EXPECT_EQ(n1->Position()->Y(), 2.5f);
    EXPECT_EQ(n1->Opacity, 0.1f);
    EXPECT_EQ(n1->Count, -3);
    EXPECT_EQ(n1->Big, std::int64_t{1} << 40);
    EXPECT_FALSE(n1->Visible);
    EXPECT_EQ(n1->Caption, "h\xC3\xA9 \"q\"");
    EXPECT_EQ(n1->Mode, TTestMode::tmSlow);
    EXPECT_EQ(n1->Modes, (TTestModes{TTestMode::tmFast, TTestMode::tmSlow}));
    EXPECT_EQ(n1->Shade, TTestShade::Darker);
    // The handler must be bound to the new form f, not to the source form, which is still alive:
    // the text holds a method name that is looked up in the form being read.
    EXPECT_TRUE(n1->OnClick == Fw::TNotifyEvent::Bind<&TTestForm::NodeClick>(f));
    ASSERT_EQ(n1->Items()->Count(), 2);
    EXPECT_EQ(n1->Items()->ItemAs<TTestItem>(0)->Caption(), "first");
    EXPECT_EQ(n1->Items()->ItemAs<TTestItem>(1)->Weight, 0.25);
    // Compares pointers, so the links must lead to the nodes of the copy and not to those of the
    // source form.
    EXPECT_EQ(n1->Link(), n2);
    EXPECT_EQ(n2->Link(), n1);
    EXPECT_EQ(n1->Blob, std::string("\0\x01\xFFz", 4));
    EXPECT_EQ(n1->Numbers, (std::vector<int>{3, -1, 4}));
    // Setters ran while loading; references came after the whole form; Loaded last.
    EXPECT_EQ(n1->Log, (std::vector<std::string>{"Opacity(loading)", "Blob", "Link", "Loaded"}));
    EXPECT_FALSE(n1->IsLoading());
    EXPECT_FALSE(n1->IsReading());

    // Written again: the same text.
    EXPECT_EQ(Fw::WriteComponentToText(f), text);
}

TEST(FormStreaming, DefaultsAreNotWritten) {
    Fw::TObjectPtr<TTestForm> form(new TTestForm(nullptr));
    auto* n = new TTestNode(form.get());
    n->SetName("N");
    std::string text = Fw::WriteComponentToText(form.get());
    // Only the ordinal property without a declared default is written.
    EXPECT_NE(text.find("\"Properties\": {\r\n                \"Big\": 0\r\n            }"), std::string::npos) << text;
    n->Opacity = 0.5f;
    // The item has nothing of its own to store, yet the list must appear in the text or the number
    // of items would be lost.
    n->Items()->Add();  // an item with default values only
    text = Fw::WriteComponentToText(form.get());
    EXPECT_NE(text.find("\"Opacity\": 0.5"), std::string::npos) << text;
    EXPECT_NE(text.find("\"Items\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\"Count\""), std::string::npos) << text;

    // A sub-object with its own defaults: 0 against a default of 1 is
    // written, 1 is not, and both come back.
    n->Scale()->SetPoint({0, 3, 1});
    // The same class has other defaults here: Position starts at 0, so its X of 1 must be stored,
    // while a 1 in Scale is left out.
    n->Position()->SetPoint({1, 0, 0});
    text = Fw::WriteComponentToText(form.get());
    // No comma follows the 3, which shows that Z is absent. On reading, Z gets its 1 from the
    // newly made Scale object.
    EXPECT_NE(text.find("\"Scale\": {\r\n                    \"X\": 0,\r\n                    \"Y\": 3\r\n"),
              std::string::npos)
        << text;
    Fw::TObjectPtr<Fw::TComponent> copy(Fw::CreateComponentFromText(text, nullptr));
    auto* c = dynamic_cast<TTestNode*>(copy->FindComponent("N"));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Scale()->Point(), (TVec3{0, 3, 1}));
    EXPECT_EQ(c->Position()->Point(), (TVec3{1, 0, 0}));
}

TEST(FormStreaming, DottedNamesReachIntoSubObjects) {
    Fw::TObjectPtr<TTestForm> form(new TTestForm(nullptr));
    // A path changes one coordinate and leaves the rest at their defaults: Position goes from
    // (0,0,0) to (0,6,-1), Scale from (1,1,1) to (0,1,1). The lower-case "position.z" shows that
    // letter case does not matter.
    Fw::ReadComponentFromText(form.get(), R"({"Class":"TTestForm","Name":"F","Children":[
        {"Class":"TTestNode","Name":"N","Properties":{"Position.Y":6,"Scale.X":0,"position.z":-1,"Opacity":0.5}}]})");
    auto* n = dynamic_cast<TTestNode*>(form->FindComponent("N"));
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->Position()->Point(), (TVec3{0, 6, -1}));
    EXPECT_EQ(n->Scale()->Point(), (TVec3{0, 1, 1}));
    EXPECT_EQ(n->Opacity, 0.5f);
}

TEST(FormStreaming, BadDescriptionsRaiseAndLeaveNothingBehind) {
    // Opens a form and gives it one good child before the bad part, so a failing read has
    // something to undo. It ends in a comma; the Body must add the next child and close the list
    // and the form with "]}".
    const std::string head = R"({"Class":"TTestForm","Name":"F","Children":[)"
                             R"({"Class":"TTestNode","Name":"Ok","Properties":{"Count":1}},)";
    struct Case {
        std::string Body;
        const char* Message;
    };
    // The first Body stops in the middle of an object and so fails as JSON; the later ones are
    // well-formed and fail on their meaning. 3000000000 is above the int limit of 2147483647, and
    // 1e300 is above the float limit of about 3.4e38. The row with "(1,2,3)" uses the delimiter x
    // because a plain raw string would end at the bracket and quote inside it.
    const Case cases[] = {
        {R"({"Class":"TTestNode","Name":"N1","Properties":{"Count":1)", "Invalid form description at offset"},
        {R"({"Class":"TNope","Name":"N1"}]})", "Error reading N1: Class TNope not found"},
        {R"({"Class":"TTestNode","Name":"N1","Properties":{"Nope":1}}]})",
         "Error reading N1.Nope: Property Nope does not exist"},
        {R"({"Class":"TTestNode","Name":"N1","Properties":{"Count":"x"}}]})",
         "Error reading N1.Count: integer expected, string found"},
        {R"({"Class":"TTestNode","Name":"N1","Properties":{"Count":3000000000}}]})",
         "Error reading N1.Count: integer 3000000000 out of range"},
        {R"({"Class":"TTestNode","Name":"N1","Properties":{"Link":"Ghost"}}]})",
         "Error reading N1.Link: component Ghost not found"},
        {R"({"Class":"TTestNode","Name":"N1","Properties":{"Link":"Plain"}},{"Class":"TComponent","Name":"Plain"}]})",
         "Error reading N1.Link: component Plain is a TComponent, not a TTestNode"},
        {R"({"Class":"TTestNode","Name":"N1","Properties":{"Mode":"tmWarp"}}]})",
         "Error reading N1.Mode: invalid property value tmWarp"},
        {R"({"Class":"TTestNode","Name":"N1","Properties":{"Mode":"3"}}]})",
         "Error reading N1.Mode: invalid property value 3"},
        {R"({"Class":"TTestNode","Name":"N1","Properties":{"OnClick":"Missing"}}]})",
         "Error reading N1.OnClick: method Missing not found in TTestForm"},
        {R"({"Class":"TTestNode","Name":"N1","Properties":{"Position":{"W":1}}}]})",
         "Error reading N1.Position.W: Property W does not exist"},
        {R"x({"Class":"TTestNode","Name":"N1","Properties":{"Position.Point":"(1,2,3)"}}]})x",
         "Error reading N1.Position.Point: Property Point does not exist"},
        {R"({"Class":"TTestNode","Name":"N1","Properties":{"Link.Opacity":1}}]})",
         "Error reading N1.Link.Opacity: Property Link.Opacity does not exist"},
        {R"({"Class":"TTestNode","Name":"N1","Properties":{"Position.Y":"x"}}]})",
         "Error reading N1.Position.Y: number expected, string found"},
        {R"({"Class":"TTestNode","Name":"N1","Properties":{"Items":[{"Weight":"heavy"}]}}]})",
         "Error reading N1.Items.Weight: number expected, string found"},
        {R"({"Class":"TTestNode","Name":"N1","Properties":{"Blob":"***"}}]})", "Error reading N1.Blob: invalid binary data"},
        {R"({"Class":"TTestNode","Name":"N1","Properties":{"Numbers":[1,"2"]}}]})",
         "Error reading N1.Numbers: integer expected, string found"},
        {R"({"Class":"TTestNode","Name":"N1","Properties":{"Numbers":[5000]}}]})",
         "Error reading N1.Numbers: number too large"},
        {R"({"Class":"TTestNode","Name":"N1","Properties":{"Numbers":7}}]})",
         "Error reading N1.Numbers: list expected, number found"},
        {R"({"Class":"TTestNode","Name":"Ok"}]})", "Error reading Ok: A component named Ok already exists"},
        {R"({"Class":"TTestNode","Name":"N1","Properties":{"Opacity":1e300}}]})",
         "Error reading N1.Opacity: number out of the single range"},
        {R"({"Class":"TTestItem","Name":"N1"}]})", "Error reading N1: Class TTestItem is not a component class"},
    };
    for (const Case& c : cases) {
        Fw::TObjectPtr<TTestForm> form(new TTestForm(nullptr));
        try {
            Fw::ReadComponentFromText(form.get(), head + c.Body);
            // Records a failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.Body;
        } catch (const Fw::EReadError& e) {
            // Message need only occur somewhere in the error text, so rows can leave out details
            // such as the offset of a syntax error.
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
        // The good child "Ok" must be gone too, from the owned components as well as from the
        // visual children. The form itself belongs to the caller and stays usable, no longer
        // marked as loading.
        EXPECT_EQ(form->ComponentCount(), 0) << c.Body;
        EXPECT_EQ(form->ChildrenCount(), 0) << c.Body;
        EXPECT_FALSE(form->IsLoading());
    }
    // Nesting is bounded (components inside components, objects inside objects).
    std::string deep = R"({"Class":"TTestForm","Name":"F","Children":[)";
    // Builds nodes N0 to N299, each inside the one before. The next loop closes these 300 levels,
    // and the last "]}" closes the form, so the text is valid JSON and only its depth can be
    // refused.
    for (int i = 0; i < 300; ++i) deep += R"({"Class":"TTestNode","Name":"N)" + std::to_string(i) + R"(","Children":[)";
    for (int i = 0; i < 300; ++i) deep += "]}";
    deep += "]}";
    {
        Fw::TObjectPtr<TTestForm> form(new TTestForm(nullptr));
        try {
            Fw::ReadComponentFromText(form.get(), deep);
            ADD_FAILURE() << "deep nesting accepted";
        } catch (const Fw::EReadError& e) {
            EXPECT_NE(std::string(e.what()).find("components nested too deeply"), std::string::npos) << e.what();
        }
        EXPECT_EQ(form->ComponentCount(), 0);
    }
    // A description of another class, and one whose root cannot be made.
    Fw::TObjectPtr<TTestNode> node(new TTestNode(nullptr));
    EXPECT_THROW(Fw::ReadComponentFromText(node.get(), R"({"Class":"TTestForm"})"), Fw::EReadError);
    // Here the unknown class belongs to a child below a root of a known class; the error must
    // still reach the caller.
    EXPECT_THROW(Fw::CreateComponentFromText(R"({"Class":"TTestForm","Children":[{"Class":"TNope"}]})", nullptr),
                 Fw::EReadError);
    // Valid JSON, but the root is a list where an object describing a component is needed.
    EXPECT_THROW(Fw::CreateComponentFromText(R"([1,2])", nullptr), Fw::EReadError);
}

TEST(FormStreaming, ComponentsFreedWhileReadingAreForgotten) {
    TKillerRegistration registration;
    Fw::TObjectPtr<TTestForm> form(new TTestForm(nullptr));
    // Victim holds a pending reference and would get Loaded: both are dropped.
    Fw::ReadComponentFromText(form.get(), R"({"Class":"TTestForm","Name":"F","Children":[
        {"Class":"TTestNode","Name":"Victim","Properties":{"Link":"Other"}},
        {"Class":"TTestNode","Name":"Other"},
        {"Class":"TTestKiller","Name":"K","Properties":{"Victim":"Victim"}}]})");
    EXPECT_EQ(form->FindComponent("Victim"), nullptr);
    auto* other = dynamic_cast<TTestNode*>(form->FindComponent("Other"));
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->Log, (std::vector<std::string>{"Loaded"}));

    // A reference to the freed component is a dangling reference.
    Fw::TObjectPtr<TTestForm> form2(new TTestForm(nullptr));
    // Now the target is freed and not the holder. Links are resolved by name after the whole form
    // is read, so Other asks for a Victim that is gone, and the read fails and is undone.
    EXPECT_THROW(Fw::ReadComponentFromText(form2.get(), R"({"Class":"TTestForm","Name":"F","Children":[
        {"Class":"TTestNode","Name":"Victim"},
        {"Class":"TTestNode","Name":"Other","Properties":{"Link":"Victim"}},
        {"Class":"TTestKiller","Name":"K","Properties":{"Victim":"Victim"}}]})"), Fw::EReadError);
    EXPECT_EQ(form2->ComponentCount(), 0);

    // A component freed by another's Loaded: every other one still gets Loaded once.
    Fw::TObjectPtr<TTestForm> form5(new TTestForm(nullptr));
    // Freeing Early shortens the list of components while Loaded calls are under way. With calls
    // in stream order, a plain index loop would go wrong: Late slides from place 2 to 1 while the
    // loop moves on from 1 to 2. Exactly one "Loaded" in its log rules out both a skipped and a
    // repeated call.
    Fw::ReadComponentFromText(form5.get(), R"({"Class":"TTestForm","Name":"F","Children":[
        {"Class":"TTestNode","Name":"Early"},
        {"Class":"TTestKiller","Name":"K","Properties":{"LateVictim":"Early"}},
        {"Class":"TTestNode","Name":"Late"}]})");
    EXPECT_EQ(form5->FindComponent("Early"), nullptr);
    auto* late = dynamic_cast<TTestNode*>(form5->FindComponent("Late"));
    ASSERT_NE(late, nullptr);
    EXPECT_EQ(late->Log, (std::vector<std::string>{"Loaded"}));

    // A component that frees itself while its properties are read.
    Fw::TObjectPtr<TTestForm> form3(new TTestForm(nullptr));
    try {
        // K already has its name and owner when its properties are read, so it can find itself.
        // The error must name K.Victim, which shows that the reader notices the loss right after
        // that property and does not go on to set Tag on a freed object.
        Fw::ReadComponentFromText(form3.get(), R"({"Class":"TTestForm","Name":"F","Children":[
            {"Class":"TTestNode","Name":"A"},
            {"Class":"TTestKiller","Name":"K","Properties":{"Victim":"K","Tag":3}}]})");
        ADD_FAILURE() << "a component freed while read went unnoticed";
    } catch (const Fw::EReadError& e) {
        EXPECT_NE(std::string(e.what()).find("Error reading K.Victim: "), std::string::npos) << e.what();
    }
    EXPECT_EQ(form3->ComponentCount(), 0);

    // A component whose parent a child frees: the read fails before the next child.
    Fw::TObjectPtr<TTestForm> form6(new TTestForm(nullptr));
    // Nested components are owned by the form, so K finds P, its own parent, by name. After would
    // need the freed P as its parent.
    EXPECT_THROW(Fw::ReadComponentFromText(form6.get(), R"({"Class":"TTestForm","Name":"F","Children":[
        {"Class":"TTestNode","Name":"P","Children":[
            {"Class":"TTestKiller","Name":"K","Properties":{"Victim":"P"}},
            {"Class":"TTestNode","Name":"After"}]}]})"), Fw::EReadError);
    EXPECT_EQ(form6->ComponentCount(), 0);

    // A reference held by a collection item that a later read of the same
    // collection freed: the reference goes with its item.
    Fw::TObjectPtr<TTestForm> form4(new TTestForm(nullptr));
    // The repeated "Items" key is read twice, and the second list replaces the first. One item
    // remains and not 2 + 1 = 3; the pending Target "B" must vanish with its item, while the new
    // item can refer to the component that holds it.
    Fw::ReadComponentFromText(form4.get(), R"({"Class":"TTestForm","Name":"F","Children":[
        {"Class":"TTestNode","Name":"A","Properties":{
            "Items":[{"Target":"B"},{"Caption":"kept"}],
            "Items":[{"Caption":"new","Target":"A"}]}},
        {"Class":"TTestNode","Name":"B"}]})");
    auto* a = dynamic_cast<TTestNode*>(form4->FindComponent("A"));
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->Items()->Count(), 1);
    EXPECT_EQ(a->Items()->ItemAs<TTestItem>(0)->Target, a);
}

#include <functional>

#include "framework/rtl/Json.h"

TEST(FormStreaming, AnyMemberGivenAWrongValueFailsCleanly) {
    // Every member of a full description in turn replaced by values of
    // other kinds: the read succeeds or raises EReadError, and a failed read
    // leaves no component behind.
    Fw::TObjectPtr<TTestForm> source = MakeForm();
    std::unique_ptr<Fw::TJSONObject> doc = Fw::TJSONObject::ParseJSONObject(Fw::WriteComponentToText(source.get()));
    ASSERT_TRUE(doc);
    // Gathers the name/value pairs depth first, a pair before those inside its value. List
    // elements are no pairs themselves but are searched for some. It is a std::function because a
    // lambda cannot call itself through an auto variable. The walk has a fixed order, so equal
    // documents give equal positions.
    std::function<void(Fw::TJSONValue&, std::vector<Fw::TJSONPair*>&)> collect =
        [&](Fw::TJSONValue& v, std::vector<Fw::TJSONPair*>& out) {
            if (auto* o = v.TryAs<Fw::TJSONObject>()) {
                for (Fw::TJSONPair& p : o->As<Fw::TJSONObject>()) {
                    out.push_back(&p);
                    collect(*p.JsonValue(), out);
                }
            } else if (auto* a = v.TryAs<Fw::TJSONArray>()) {
                for (int i = 0; i < a->Count(); ++i) collect(a->Items(i), out);
            }
        };
    std::vector<Fw::TJSONPair*> pairs;
    collect(*doc, pairs);
    // Guards against a walk that finds little or nothing, with which the loops below would pass
    // without testing much.
    ASSERT_GT(pairs.size(), 30u);
    // "Node1" names a component that exists in the form, so it can get past a lookup by name and
    // fail, if at all, at a later check.
    const char* replacements[] = {"null", "0", "-1", "2.5", "\"\"", "\"x\"", "\"Node1\"", "[]", "[{}]", "{}",
                                  "{\"X\":1}", "true", "1e300"};
    int failed = 0;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        for (const char* r : replacements) {
            // A fresh clone for each trial keeps it to one changed value. Position i in the clone
            // is the same member as in doc, provided the pairs are collected before the change.
            std::unique_ptr<Fw::TJSONValue> copy = doc->Clone();
            std::vector<Fw::TJSONPair*> target;
            collect(*copy, target);
            // Pairs further down in the old value go out of use with it, so from here on only
            // target[i] may be touched.
            target[i]->SetJsonValue(Fw::TJSONValue::ParseJSONValue(r));
            Fw::TObjectPtr<TTestForm> form(new TTestForm(nullptr));
            try {
                Fw::ReadComponentFromText(form.get(), copy->ToJSON());
            } catch (const Fw::EReadError&) {
                ++failed;
                EXPECT_EQ(form->ComponentCount(), 0) << target[i]->Name() << " = " << r;
                EXPECT_FALSE(form->IsLoading());
            }
        }
    }
    // At least one replacement must have been refused, or the checks in the catch block never ran.
    EXPECT_GT(failed, 0);
}
