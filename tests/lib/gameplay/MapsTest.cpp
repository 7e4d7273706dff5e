/*
 * Checks the language code table and two maps of the gameplay library, one from language codes to
 * texts and one from names to typed values. The maps are filled, written out and compared with
 * literal text, then read into another map that must match the first. Hand-written input adds
 * forms the writer is not seen to produce, such as entries without a key, values of the wrong kind
 * and numbers out of range. The cases share no state, as each builds its own maps and documents.
 */
#include <gtest/gtest.h>

#include <string>

#include "XmlTestSupport.h"
#include "framework/math/Types.h"
#include "framework/math/Types3D.h"
#include "lib/gameplay/Tavolin.Utils.Language.h"
#include "lib/gameplay/Tavolin.Utils.Parameters.h"

using namespace Tavolin;

namespace {

// Gives a hand-built document the shape a parsed one has: the root is a node of kind kwDocument,
// and the first real element is its child. That is why the reading cases call find on root() to
// reach the top element.
TKw_XmlElement* NewHeader(TKw_XmlDocument& ADoc) {
    auto* header = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &ADoc, nullptr, "", "xml"));
    header->setKind(TKw_XmlNodeKind::kwDocument);
    ADoc.set_root(header);
    return header;
}

// Copies the entries in iteration order, so comparing two results checks the order of the entries
// as well as their keys and texts.
std::vector<std::pair<std::string, std::string>> Pairs(const TTavolinLanguageMap& AMap) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& p : AMap) out.emplace_back(p.Key, p.Value);
    return out;
}

using TPairs = std::vector<std::pair<std::string, std::string>>;

// Two has the ordinal 1, the number the JSON check of enumerations expects.
enum class TSample { One, Two };

}  // namespace

TEST(LanguageTable, CodesAndIds) {
    // The id 0 belongs to en-us and is also the answer for a code the table lacks, so the id alone
    // does not tell a caller which of the two it was.
    EXPECT_EQ(LanguageCodeToId("en-us"), 0);
    EXPECT_EQ(LanguageCodeToId("de-at"), 3);
    EXPECT_EQ(LanguageCodeToId("EN-US"), 0);  // case-sensitive: only the fallback
    EXPECT_EQ(LanguageCodeToId("DE-AT"), 0);
    EXPECT_EQ(LanguageCodeToId("fr-fr"), 0);
    EXPECT_EQ(LanguageIdToCode(1), "en-uk");
    EXPECT_EQ(LanguageIdToCode(4), "de-ch");
    // Ids past either end of the table, here 7 and -1, give the code of id 0 instead of failing.
    EXPECT_EQ(LanguageIdToCode(7), "en-us");
    EXPECT_EQ(LanguageIdToCode(-1), "en-us");
}

TEST(LanguageMap, XmlGoldenAndBothForms) {
    TTavolinLanguageMap map;
    // Markup, ampersand and quotes must come out unescaped because the text goes into a CDATA
    // section; the blanks around Hallo below must stay inside theirs.
    map.Add("en-us", "Hello <world> & \"you\"");
    map.Add("de-de", " Hallo ");
    TKw_XmlDocument doc;
    TKw_XmlElement* item = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &doc, NewHeader(doc), "", "item"));
    TKw_XmlElement* name = map.ToXml("name", true, item);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->parent(), item);
    EXPECT_EQ(doc.saveToString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
              "<item>\r\n"
              "\t<name type=\"multilingual\">\r\n"
              "\t\t<lang id=\"en-us\">\r\n"
              "\t\t\t<![CDATA[Hello <world> & \"you\"]]>\r\n"
              "\t\t</lang>\r\n"
              "\t\t<lang id=\"de-de\">\r\n"
              "\t\t\t<![CDATA[ Hallo ]]>\r\n"
              "\t\t</lang>\r\n"
              "\t</name>\r\n"
              "</item>\r\n");
    // Without a new tag the pairs go into the parent itself.
    TKw_XmlDocument plain;
    TKw_XmlElement* holder = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &plain, NewHeader(plain), "", "texts"));
    EXPECT_EQ(map.ToXml("ignored", false, holder), holder);
    EXPECT_EQ(holder->nodes()->Count(), 2);
    // The type mark goes on a tag ToXml makes itself; a parent passed in stays unmarked, and a
    // missing attribute reads as an empty string.
    EXPECT_EQ(holder->getAttributeRaw("type"), "");

    // Read back: the multilingual form clears the map first.
    TKw_XmlDocument back;
    // The saved text has line breaks and tabs around each CDATA section. The comparison below
    // holds only if that indentation does not become part of the texts.
    back.loadFromString(doc.saveToString());
    TTavolinLanguageMap read;
    read.Add("stale", "x");
    read.FromXml(static_cast<TKw_XmlElement*>(back.root())->find("item")->find("name"));
    EXPECT_EQ(Pairs(read), Pairs(map));

    // CDATA is preferred over text, in front of the section and behind it;
    // a lang with children but no CDATA, one without id and other children
    // add nothing; a later id replaces.
    TKw_XmlDocument multi;
    multi.loadFromString(
        "<?xml?><name type=\"multilingual\"><lang id=\"en-us\">text<![CDATA[cdata]]></lang>"
        "<lang id=\"en-uk\">pre<![CDATA[cd]]>post</lang>"
        "<lang id=\"de-de\"><b/></lang><lang>no id</lang><other id=\"x\">o</other>"
        "<lang id=\"de-at\">Servus</lang><lang id=\"de-at\">Gruezi</lang></name>");
    TTavolinLanguageMap m;
    m.FromXml(static_cast<TKw_XmlElement*>(multi.root())->find("name"));
    EXPECT_EQ(Pairs(m), (TPairs{{"en-us", "cdata"}, {"en-uk", "cd"}, {"de-at", "Gruezi"}}));

    // One-language form: added to what the map holds, "id" before "lang".
    TKw_XmlDocument single;
    // None of the three elements has a type attribute, so each call adds at most one entry and
    // keeps the rest. The first gives de-de; the second has both attributes and is stored under
    // its id, the asterisk, not under de-ch; the third has neither and adds nothing. The three
    // entries of m thus become five.
    single.loadFromString("<?xml?><r><t lang=\"de-de\">Guten Tag</t><u id=\"*\" lang=\"de-ch\">Any</u><v>none</v></r>");
    auto* r = static_cast<TKw_XmlElement*>(single.root())->find("r");
    m.FromXml(r->find("t"));
    m.FromXml(r->find("u"));
    m.FromXml(r->find("v"));
    EXPECT_EQ(Pairs(m),
              (TPairs{{"en-us", "cdata"}, {"en-uk", "cd"}, {"de-at", "Gruezi"}, {"de-de", "Guten Tag"}, {"*", "Any"}}));
}

TEST(LanguageMap, JsonAndAssign) {
    TTavolinLanguageMap map;
    map.Add("en-us", "Hi \"there\"");
    // The first two bytes are one UTF-8 letter. They are expected unchanged in the JSON text,
    // while the quotes of the entry above gain backslashes.
    map.Add("de-de", "\xC3\x84rger");
    const auto json = map.ToJSON();
    EXPECT_EQ(json->ToString(), "{\"Values\":[{\"Key\":\"en-us\",\"Value\":\"Hi \\\"there\\\"\"},"
                                "{\"Key\":\"de-de\",\"Value\":\"\xC3\x84rger\"}]}");
    TTavolinLanguageMap back;
    back.FromJSON(json.get());
    EXPECT_EQ(Pairs(back), Pairs(map));

    // An entry counts only if it is an object whose Key and Value are both strings. The 1, the
    // entry without a Value, the numeric Key and the numeric Value are skipped without stopping
    // the read, so c alone is left. The two entries back held before are gone as well.
    const auto odd = Fw::TJSONObject::ParseJSONObject(
        "{\"Values\":[1,{\"Key\":\"a\"},{\"Key\":2,\"Value\":\"x\"},{\"Key\":\"b\",\"Value\":3},"
        "{\"Key\":\"c\",\"Value\":\"ok\"}]}");
    back.FromJSON(odd.get());
    EXPECT_EQ(Pairs(back), (TPairs{{"c", "ok"}}));
    back.FromJSON(nullptr);
    EXPECT_EQ(back.Count(), 0);

    back.Assign(&map);
    EXPECT_EQ(Pairs(back), Pairs(map));
    // An Assign that emptied the target before copying would lose everything here, since source
    // and target are the same map.
    back.Assign(&back);  // from itself: unchanged
    EXPECT_EQ(Pairs(back), Pairs(map));
    back.Assign(nullptr);
    EXPECT_EQ(back.Count(), 0);
}

// Every stored kind survives a JSON round trip: the eight records, 32- and
// 64-bit integers, Booleans, strings and doubles.
TEST(ParametersMap, JsonRoundTrip) {
    // The cells run from 0.5 to 8.5 here and from 0 to 3.75 in the larger matrix. Floats hold
    // these values exactly, and no two cells of a matrix are equal, so swapped rows and columns
    // would show.
    Fw::TMatrix m3{};
    Fw::TMatrix3D m4{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m3.m[r][c] = static_cast<float>(r * 3 + c) + 0.5f;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m4.m[r][c] = static_cast<float>(r * 4 + c) * 0.25f;
    TTavolinParametersMap map;
    map.Add("int", Fw::TValue::FromInteger(-42));
    // Too large for 32 bits, so it has to come back as a 64-bit integer, unlike the -42 above.
    map.Add("int64", Fw::TValue::FromInt64(9000000000LL));
    map.Add("bool", Fw::TValue::FromBoolean(true));
    map.Add("string", Fw::TValue::FromString("text \"quoted\""));
    map.Add("double", Fw::TValue::FromFloat(3.0));
    map.Add("fraction", Fw::TValue::FromFloat(0.1));
    map.Add("point", Fw::TValue::From(Fw::TPoint{3, -4}));
    map.Add("pointf", Fw::TValue::From(Fw::TPointF{1.5f, -0.1f}));
    map.Add("point3d", Fw::TValue::From(Fw::TPoint3D{1, 2, 3}));
    map.Add("vector", Fw::TValue::From(Fw::TVector3D{1, 2, 3, 4}));
    map.Add("quaternion", Fw::TValue::From(Fw::TQuaternion3D::Create(0.1f, 0.2f, 0.3f, 0.9f)));
    map.Add("matrix", Fw::TValue::From(m3));
    map.Add("matrix3d", Fw::TValue::From(m4));
    map.Add("color", Fw::TValue::From(Fw::TAlphaColorF{0.25f, 0.5f, 0.75f, 1.0f}));

    const auto json = map.ToJSON();
    const std::string text = json->ToString();
    EXPECT_NE(text.find("{\"Key\":\"int64\",\"Value\":9000000000}"), std::string::npos) << text;
    // The written .0 keeps a whole double apart from an integer; a bare 3 is read as an integer.
    EXPECT_NE(text.find("{\"Key\":\"double\",\"Value\":3.0}"), std::string::npos) << text;
    // The components are expected with the short digits of the float, 0.1 and not the longer
    // expansion the same float has as a double.
    EXPECT_NE(text.find("{\"Key\":\"quaternion\",\"Value\":{\"Class\":\"TQuaternion3D\",\"FloatArrayValue\":"
                        "[0.1,0.2,0.3,0.9]}}"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("{\"Class\":\"TPoint\",\"FloatArrayValue\":[3,-4]}"), std::string::npos) << text;

    TTavolinParametersMap back;
    // Goes through the text rather than the object tree in json, so the writer and the parser are
    // both part of the round trip.
    back.FromJSON(Fw::TJSONObject::ParseJSONObject(text).get());
    // The loop below looks up just the keys of map, so an extra entry in back would be noticed
    // here alone.
    ASSERT_EQ(back.Count(), map.Count());
    for (const auto& pair : map) {
        const Fw::TValue* got = back.Find(pair.Key);
        ASSERT_NE(got, nullptr) << pair.Key;
        EXPECT_TRUE(*got == pair.Value) << pair.Key << ": " << got->ToString();
    }

    // Enumerations are written as their ordinal, other kinds as null.
    TTavolinParametersMap other;
    other.Add("enum", Fw::TValue::From(TSample::Two));
    other.Add("empty", Fw::TValue());
    other.Add("rect", Fw::TValue::From(Fw::TRect{}));
    EXPECT_EQ(other.ToJSON()->ToString(),
              "{\"Values\":[{\"Key\":\"enum\",\"Value\":1},{\"Key\":\"empty\",\"Value\":null},"
              "{\"Key\":\"rect\",\"Value\":null}]}");
}

TEST(ParametersMap, ReadingValues) {
    // The record entries each fail for one reason: short has 3 numbers where a 4 by 4 matrix needs
    // 16, notnum holds a string, TRect is not among the classes read, noarray has no numbers, 1e30
    // fits a float but not the integer of a TPoint, and 1e39 is above the largest float, about
    // 3.4e38.
    const auto json = Fw::TJSONObject::ParseJSONObject(R"({"Values":[
        {"Key":"three","Value":3},
        {"Key":"threeDouble","Value":3.0},
        {"Key":"exp","Value":1e2},
        {"Key":"big","Value":99999999999},
        {"Key":"t","Value":true},
        {"Key":"s","Value":"str"},
        {"Key":"nul","Value":null},
        {"Key":"arr","Value":[1,2]},
        {"Key":"pt","Value":{"Class":"TPoint","FloatArrayValue":[1.5,2.5]}},
        {"Key":"short","Value":{"Class":"TMatrix3D","FloatArrayValue":[1,2,3]}},
        {"Key":"notnum","Value":{"Class":"TPointF","FloatArrayValue":[1,"2"]}},
        {"Key":"unknown","Value":{"Class":"TRect","FloatArrayValue":[1,2,3,4]}},
        {"Key":"noarray","Value":{"Class":"TPoint"}},
        {"Key":"huge","Value":{"Class":"TPoint","FloatArrayValue":[1e30,0]}},
        {"Key":"beyondFloat","Value":{"Class":"TPoint3D","FloatArrayValue":[1,1e39,3]}},
        {"Value":1},
        {"Key":"noValue"}
    ]})");
    ASSERT_NE(json, nullptr);
    TTavolinParametersMap map;
    map.Add("stale", Fw::TValue::FromInteger(1));
    map.FromJSON(json.get());
    // Of the 17 entries, the one without a Key and the one without a Value are dropped. The others
    // keep their key even when the value cannot be read; it is then stored empty.
    EXPECT_EQ(map.Count(), 15);
    EXPECT_FALSE(map.ContainsKey("stale"));
    EXPECT_TRUE(map["three"] == Fw::TValue::FromInteger(3));
    EXPECT_TRUE(map["threeDouble"] == Fw::TValue::FromFloat(3.0));
    // An exponent makes the number a double even though 1e2 is whole.
    EXPECT_TRUE(map["exp"] == Fw::TValue::FromFloat(100.0));
    EXPECT_TRUE(map["big"] == Fw::TValue::FromInt64(99999999999LL));
    EXPECT_TRUE(map["t"] == Fw::TValue::FromBoolean(true));
    EXPECT_TRUE(map["s"] == Fw::TValue::FromString("str"));
    const Fw::TPoint pt = map["pt"].AsType<Fw::TPoint>();
    EXPECT_EQ(pt.X, 2);  // halves to the even neighbour
    EXPECT_EQ(pt.Y, 2);
    // A record value no float holds is no record (its float would be
    // written as null, which does not read back).
    for (const char* empty : {"nul", "arr", "short", "notnum", "unknown", "noarray", "huge", "beyondFloat"})
        EXPECT_TRUE(map[empty].IsEmpty()) << empty;

    map.Assign(&map);  // from itself: unchanged
    EXPECT_EQ(map.Count(), 15);
    TTavolinParametersMap copy;
    copy.Assign(&map);
    EXPECT_EQ(copy.Keys(), map.Keys());
}
