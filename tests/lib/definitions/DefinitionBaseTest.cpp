/*
 * Checks how a definition and its custom properties turn into JSON text and come back. Most tests
 * build a value, write it, parse the text through Parse and compare what the readers return; the
 * others feed hand-written JSON to the readers to fix what happens on wrong types, missing members
 * and duplicates. The property tests hold both sides of the trip: the exact text of chosen entries
 * and the type each value has after reading. The last test leaves JSON mostly aside and follows
 * one id as it passes between definitions, through renaming, freeing and several threads.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "lib/definitions/Tavolin.DefTypes.Transform.h"
#include "support/ExceptionMessage.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace DefinitionBaseTestFile {

using namespace Tavolin;

namespace {

// Hands the parsed object to the caller, so `*Parse(...)` as an argument lives until the end of
// the full expression. A text that does not parse is reported with its content, but the test goes
// on: gtest's fatal ASSERT macros cannot be used in a function that returns a value.
std::unique_ptr<TJSONObject> Parse(std::string_view AText) {
    auto r = TJSONObject::ParseJSONObject(AText);
    EXPECT_TRUE(r) << AText;
    return r;
}

using TavolinTest::MessageOf;

}  // namespace

TEST(DefinitionBase, NewDefinitionWritesTypeAndEmptyId) {
    TCustomDef def;
    EXPECT_EQ(def.ToJSON()->ToJSON(), R"({"Type":"Tavolin.DefTypes.TCustomDef","Id":""})");
    EXPECT_EQ(MessageOf([&] { def.GetAssetsPackage(); }), "TODO: override TCustomDef.GetAssetsPackage() in TCustomDef");
    def.SetId("ab\xC3\xA4");
    // The id has three characters in four UTF-8 bytes, the last one taking two. The 6 added to the
    // instance size fits two bytes for each character, not the length of the UTF-8 text.
    EXPECT_EQ(def.GetSize(), def.InstanceSize() + 6);
}

TEST(DefinitionBase, MemberReaders) {
    // One object with a member for each case below. "Dup" stands in it twice on purpose, and "I5"
    // is a number in quotes.
    auto o = Parse(R"({"Id":5,"N":null,"A":[1,2],"S":"text","F":2.5,"T":true,"B":false,
                      "P":"1 2 3","I1":2.5,"I2":3.5,"I3":7,"I4":1E5,"I5":"7","Dup":1,"Dup":2,
                      "G":"{01234567-89ab-CDEF-0123-456789ABCDEF}","BadG":"{x}"})");
    // A number is accepted where a string is asked for and gives its text, while null and a
    // missing member both give the default.
    EXPECT_EQ(TCustomDef::ReadString(*o, "Id", "d"), "5");
    EXPECT_EQ(TCustomDef::ReadString(*o, "N", "d"), "d");
    EXPECT_EQ(TCustomDef::ReadString(*o, "Missing", "d"), "d");
    // ReadValueText differs from ReadString: null gives the word "null" and not the default, and
    // an array gives an empty text.
    EXPECT_EQ(TCustomDef::ReadValueText(*o, "A", "d"), "");
    EXPECT_EQ(TCustomDef::ReadValueText(*o, "N", "d"), "null");
    EXPECT_EQ(TCustomDef::ReadValueText(*o, "T", "d"), "true");
    const TPoint3D def{9, 9, 9};
    // A point is stored as text with spaces between the numbers. An array is not taken as a point
    // and gives the default, but null gives the zero point, so null and a wrong type must be kept
    // apart.
    EXPECT_EQ(TCustomDef::ReadPoint3D(*o, "A", def), def);
    EXPECT_EQ(TCustomDef::ReadPoint3D(*o, "N", def), (TPoint3D{0, 0, 0}));
    EXPECT_EQ(TCustomDef::ReadPoint3D(*o, "P", def), (TPoint3D{1, 2, 3}));
    EXPECT_EQ(TCustomDef::ReadFloat(*o, "F", 0), 2.5);
    // A string that is no number falls back to the default; -1 shows that it is not simply read as
    // 0.
    EXPECT_EQ(TCustomDef::ReadFloat(*o, "S", -1), -1);
    EXPECT_TRUE(TCustomDef::ReadBoolean(*o, "T", false));
    EXPECT_FALSE(TCustomDef::ReadBoolean(*o, "B", true));
    // The default is true here and false for "T" above, so neither result can come from a fixed
    // answer.
    EXPECT_TRUE(TCustomDef::ReadBoolean(*o, "S", true));
    // Halves round to the even neighbour: 2.5 gives 2 and 3.5 gives 4. Rounding halves up would
    // give 3 for the first.
    EXPECT_EQ(TCustomDef::ReadInteger(*o, "I1", 0), 2);
    EXPECT_EQ(TCustomDef::ReadInteger(*o, "I2", 0), 4);
    EXPECT_EQ(TCustomDef::ReadInteger(*o, "I3", 0), 7);
    // An exponent text is a floating-point number, not the integer 1.
    EXPECT_EQ(TCustomDef::ReadInteger(*o, "I4", 0), 100000);
    // Digits in quotes are a string and are not converted, so the default comes back.
    EXPECT_EQ(TCustomDef::ReadInteger(*o, "I5", -1), -1);
    // Of two members with the same name the first one counts.
    EXPECT_EQ(TCustomDef::ReadInteger(*o, "Dup", 0), 1);
    EXPECT_TRUE(TCustomDef::HasValue(*o, "N"));
    // The class test follows inheritance: a number also passes as a string, but a string does not
    // pass as a number.
    EXPECT_TRUE(TCustomDef::HasValueOfClass<Fw::TJSONString>(*o, "I3"));
    EXPECT_FALSE(TCustomDef::HasValueOfClass<Fw::TJSONNumber>(*o, "S"));
    // The GUID comes back in upper case whatever the case in the text: "89ab" turns into "89AB".
    EXPECT_EQ(TCustomDef::ReadGUID(*o, "G", ""), "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    // A malformed GUID throws; the default does not cover it.
    EXPECT_THROW(TCustomDef::ReadGUID(*o, "BadG", ""), Fw::EConvertError);
}

// The same rounding as in ReadInteger, tested on the number's text alone, with the ends of the
// 32-bit range.
TEST(DefinitionBase, JSONNumberToInteger) {
    struct TCase {
        const char* Text;
        std::int32_t Expected;
    };
    // "-2.5" goes to the even -2, and "2.50" shows that a trailing zero does not hide the half.
    // INT32_MIN is still in range.
    const TCase cases[] = {{"2.5", 2},   {"3.5", 4},    {"-2.5", -2}, {"2.50", 2},
                           {"7", 7},     {"1E5", 100000}, {"1.5e1", 15}, {"-2147483648", INT32_MIN}};
    for (const auto& c : cases) EXPECT_EQ(JSONNumberTextToInteger(c.Text), c.Expected) << c.Text;
    // One more than the largest 32-bit integer, 2147483647: it throws and does not wrap to a
    // negative value.
    EXPECT_THROW(JSONNumberTextToInteger("2147483648"), Fw::EConvertError);
    EXPECT_THROW(JSONNumberTextToInteger("1e40"), Fw::EConvertError);
}

TEST(DefinitionBase, IdentifiersReadBackUnchanged) {
    TCustomDef a;
    // Quote, backslash, slash, line ends, tab, a bare control character and a two-byte UTF-8
    // letter: characters that JSON must or may escape, next to one that can stand as it is.
    a.SetId("q\"b\\s/l\r\nt\t\x01 \xC3\xA4");
    const std::string text = a.ToJSON()->ToJSON();
    TCustomDef b;
    b.FromJSON(nullptr, *Parse(text));
    EXPECT_EQ(b.Id(), a.Id());
}

// Writes one property of each supported kind and reads all of them back. Plain values are written
// as JSON values, records as an object whose "RecordType" tells the reader which type to build.
TEST(DefinitionBase, CustomPropertiesRoundTrip) {
    TProperties props;
    props.Add("int", TValue::FromInteger(-3));
    // Larger than 32 bits, so the reader has to pick the wider integer by itself.
    props.Add("big", TValue::FromInt64(5000000000LL));
    props.Add("two", TValue::FromFloat(2.0));
    props.Add("half", TValue::FromFloat(2.5));
    props.Add("flag", TValue::FromBoolean(true));
    props.Add("text", TValue::FromString("a \"b\"\n"));
    props.Add("point", TValue::From(TPoint3D{1, 2, 3}));
    props.Add("ipoint", TValue::From(Fw::TPoint{4, -5}));
    props.Add("pointf", TValue::From(TPointF{0.5f, 1}));
    props.Add("vector", TValue::From(TVector3D{1, 2, 3, 4}));
    props.Add("color", TValue::From(TAlphaColorF{0.25f, 0.5f, 0.75f, 1}));
    props.Add("matrix", TValue::From(TMatrix3D::CreateTranslation({1, 2, 3})));
    props.Add("matrix3", TValue::From(Fw::TMatrix::CreateTranslation(1, 2)));
    props.Add("ubo", UBOUniformDefToValue({"u_Light", 5, 2, 4, "1 2"}));

    TJSONObject json;
    props.ToJSON(json);
    const std::string text = json.ToJSON();
    // A record sits inside the entry's "Value" and has a "Value" of its own with the components.
    // The uniform definition below spreads its fields as named members instead.
    EXPECT_NE(text.find(R"({"Name":"point","Value":{"RecordType":"TPoint3D","Value":[1,2,3]}})"), std::string::npos)
        << text;
    EXPECT_NE(text.find(R"({"Name":"two","Value":2})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("Value":{"RecordType":"TUBOUniformDef","Name":"u_Light","DataType":5,"Layout":2,)"
                        R"("ArrayLength":4,"ValueAsString":"1 2"})"),
              std::string::npos)
        << text;

    TProperties back;
    // This entry must vanish: reading replaces the content and does not add to it.
    back.Add("stale", TValue::FromInteger(1));
    back.FromJSON(*Parse(text));
    ASSERT_EQ(back.Count(), props.Count());
    EXPECT_FALSE(back.ContainsKey("stale"));
    EXPECT_EQ(back["int"].AsInteger(), -3);
    EXPECT_EQ(back["big"].AsInt64(), 5000000000LL);
    EXPECT_EQ(back["two"].Kind(), Fw::TTypeKind::Integer);  // 2.0 is written as the number 2
    EXPECT_EQ(back["two"].AsInteger(), 2);
    // The fraction in the text is what keeps this one a float, unlike 2.0 above.
    EXPECT_EQ(back["half"].Kind(), Fw::TTypeKind::Float);
    EXPECT_TRUE(back["flag"].AsBoolean());
    EXPECT_EQ(back["text"].AsString(), "a \"b\"\n");
    EXPECT_EQ(back["point"].AsType<TPoint3D>(), (TPoint3D{1, 2, 3}));
    EXPECT_EQ(back["ipoint"].AsType<Fw::TPoint>(), (Fw::TPoint{4, -5}));
    EXPECT_EQ(back["pointf"].AsType<TPointF>(), (TPointF{0.5f, 1}));
    EXPECT_EQ(back["vector"].AsType<TVector3D>(), (TVector3D{1, 2, 3, 4}));
    EXPECT_EQ(back["color"].AsType<TAlphaColorF>(), (TAlphaColorF{0.25f, 0.5f, 0.75f, 1}));
    EXPECT_EQ(back["matrix"].AsType<TMatrix3D>(), TMatrix3D::CreateTranslation({1, 2, 3}));
    EXPECT_EQ(back["matrix3"].AsType<Fw::TMatrix>(), Fw::TMatrix::CreateTranslation(1, 2));
    TUBOUniformDef u;
    // ASSERT, because the comparison after it needs the filled `u`.
    ASSERT_TRUE(TryValueToUBOUniformDef(back["ubo"], u));
    EXPECT_EQ(u, (TUBOUniformDef{"u_Light", 5, 2, 4, "1 2"}));
}

TEST(DefinitionBase, ColourCustomPropertiesKeepTheirType) {
    TProperties props;
    // The number holds alpha in its top byte, but the record lists red, green, blue, alpha:
    // 0x80FF0102 is written as [255,1,2,128]. The same bits as a plain integer are written as
    // 2164195586, and the type is lost.
    props.Add("tint", TValue::From(TAlphaColor(0x80FF0102u)));  // alpha 128, red 255, green 1, blue 2
    props.Add("number", TValue::From(std::uint32_t{0x80FF0102u}));
    TJSONObject json;
    props.ToJSON(json);
    const std::string text = json.ToJSON();
    EXPECT_NE(text.find(R"({"Name":"tint","Value":{"RecordType":"TAlphaColor","Value":[255,1,2,128]}})"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"({"Name":"number","Value":2164195586})"), std::string::npos) << text;

    TProperties back;
    back.FromJSON(*Parse(text));
    // The record comes back as a colour, not as a number; it still reads as one.
    EXPECT_TRUE(back["tint"].IsType<TAlphaColor>());
    EXPECT_EQ(back["tint"], props["tint"]);
    EXPECT_EQ(back["tint"].AsType<TAlphaColor>(), 0x80FF0102u);
    // The top bit is set, yet the value widens to a positive 64-bit number and not to a negative
    // one.
    EXPECT_EQ(back["tint"].AsInt64(), 0x80FF0102);
    // A colour written as a plain number reads as a number, and as a colour
    // where one is asked for.
    EXPECT_FALSE(back["number"].IsType<TAlphaColor>());
    EXPECT_EQ(back["number"].AsType<TAlphaColor>(), 0x80FF0102u);
    // A document that holds the colour as a bare number: 4278190335 is 0xFF0000FF, opaque blue.
    TProperties old;
    old.FromJSON(*Parse(R"({"Properties":[{"Name":"c","Value":4278190335}]})"));
    EXPECT_EQ(old["c"].AsType<TAlphaColor>(), Fw::TAlphaColors::Blue);
}

TEST(DefinitionBase, CustomPropertyReadingRules) {
    TProperties p;
    p.FromJSON(*Parse(R"({"Properties":[{"Name":"  a  ","Value":1},{"Name":12,"Value":"x"},{"Name":true,"Value":1},
        {"Name":"noValue"},7,{"Name":"arr","Value":[1,{"b":2}]},{"Name":"obj","Value":{"b":2}},
        {"Name":"nul","Value":null},{"Name":"col","Value":{"RecordType":"TAlphaColor","Value":[255,0,1,256]}}]})"));
    // Names are trimmed and a number serves as a name, but true does not. The entry without a
    // value and the bare 7 are skipped without an error; the rest keep their order.
    EXPECT_EQ(p.Keys(), (std::vector<std::string>{"a", "12", "arr", "obj", "nul", "col"}));
    EXPECT_EQ(p["a"].AsInteger(), 1);
    // Arrays, objects without a "RecordType" and null are kept as their JSON text.
    EXPECT_EQ(p["arr"].AsString(), R"([1,{"b":2}])");
    EXPECT_EQ(p["obj"].AsString(), R"({"b":2})");
    EXPECT_EQ(p["nul"].AsString(), "null");
    // The alpha of 256 does not fit a byte and ends up as 0, while red 255, green 0 and blue 1
    // stay: 0x00FF0001.
    EXPECT_EQ(p["col"].AsInt64(), 0x00FF0001);

    // Null and a missing "Properties" both leave the list empty. The entry added in between makes
    // sure the second read has something to clear.
    p.FromJSON(*Parse(R"({"Properties":null})"));
    EXPECT_EQ(p.Count(), 0);
    p.Add("x", TValue::FromInteger(1));
    p.FromJSON(*Parse(R"({})"));
    EXPECT_EQ(p.Count(), 0);
    // A name given twice is an error here, whereas ReadInteger takes the first of two equal
    // members.
    EXPECT_THROW(p.FromJSON(*Parse(R"({"Properties":[{"Name":"d","Value":1},{"Name":"d","Value":2}]})")),
                 Fw::EListError);
}

TEST(DefinitionBase, CustomPropertyRecordErrors) {
    struct TCase {
        const char* Json;
        const char* Message;
    };
    // The whole message is compared, so a change of wording shows up here. The cases are too few
    // components, no "Value" at all, a component of the wrong type for two records, and a record
    // type the reader does not know.
    const TCase cases[] = {
        {R"({"RecordType":"TPoint3D","Value":[1,2]})",
         R"(Unexpected value type in RecordType "TPoint3D" found in JSONToRttiValue of TCustomDef)"},
        {R"({"RecordType":"TPoint3D"})", R"(Missing value in RecordType "TPoint3D" in JSONToRttiValue of TCustomDef)"},
        {R"({"RecordType":"TPoint","Value":[1,"a"]})",
         R"(TCustomDef.JSONToRttiValue(TPoint) - unexpected value found "[1,"a"]")"},
        {R"({"RecordType":"TAlphaColor","Value":[1,2,3,null]})",
         R"(TCustomDef.JSONToRttiValue(TAlphaColor) - unexpected value found "[1,2,3,null]")"},
        {R"({"RecordType":"TQuaternion","Value":[1]})",
         R"(Unsupported RecordType "TQuaternion" found in JSONToRttiValue of TCustomDef)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageOf([&] { TCustomDef::JSONToRttiValue(*Parse(c.Json)); }), c.Message) << c.Json;
    // A wrong component in TPointF raises a cast error, unlike TPoint and TAlphaColor, which
    // report the array's text.
    EXPECT_THROW(TCustomDef::JSONToRttiValue(*Parse(R"({"RecordType":"TPointF","Value":[1,"a"]})")),
                 Fw::EInvalidCast);
}

// An id taken from another definition reads as a copy of it would: it keeps
// its text when the other is renamed or freed, changes only through its own
// SetId, and is written and sized as its own; definitions take one source's
// id on several threads at once.
TEST(DefinitionBase, IdTakenFromAnotherDefinition) {
    const std::string longId = "a material name longer than a short string";
    // A long, a short and an empty id, since std::string commonly keeps short texts inside itself
    // and long ones on the heap.
    for (const std::string& id : {longId, std::string("short"), std::string()}) {
        auto source = std::make_unique<TCustomDef>();
        source->SetId(id);
        TCustomDef first, second;
        // The taker starts with a long id of its own, which the taken one has to replace.
        first.SetId("an earlier id that is long as well");
        first.SetIdOf(*source);
        // Taken at second hand: `second` must hold the text even after both `first` and `source`
        // have moved on.
        second.SetIdOf(first);
        EXPECT_EQ(first.Id(), id);
        EXPECT_EQ(second.Id(), id);
        EXPECT_EQ(source->Id(), id);
        EXPECT_EQ(second.ToJSON()->ToJSON(), source->ToJSON()->ToJSON());
        EXPECT_EQ(second.GetSize(), source->GetSize());

        source->SetId("renamed");
        EXPECT_EQ(source->Id(), "renamed");
        EXPECT_EQ(first.Id(), id);
        source.reset();
        EXPECT_EQ(first.Id(), id);
        EXPECT_EQ(second.Id(), id);
        // Changing the middle of the chain must leave `second` as it is.
        first.SetId("own");
        EXPECT_EQ(first.Id(), "own");
        EXPECT_EQ(second.Id(), id);
        second.FromJSON(nullptr, *Parse(R"({"Id":"read"})"));
        EXPECT_EQ(second.Id(), "read");
        // Taking the id from itself must not lose it.
        second.SetIdOf(second);
        EXPECT_EQ(second.Id(), "read");
    }

    TCustomDef source;
    source.SetId(longId);
    std::vector<std::unique_ptr<TCustomDef>> takers(64);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            // Each thread fills every fourth slot from its own number on, thread 1 the slots 1, 5
            // and so on to 61. No slot is touched by two threads, so `source` is the only
            // definition they share.
            for (std::size_t k = static_cast<std::size_t>(t); k < takers.size(); k += 4) {
                takers[k] = std::make_unique<TCustomDef>();
                takers[k]->SetIdOf(source);
            }
        });
    // The slots are read only after all threads have ended.
    for (auto& t : threads) t.join();
    for (const auto& taker : takers) EXPECT_EQ(taker->Id(), longId);
}
}  // namespace DefinitionBaseTestFile
