#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/rtl/Streams.h"
#include "lib/formats/tvx/Tavolin.BSON.h"

using namespace Tavolin;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes ToBson(const Fw::TJSONValue& v) {
    Fw::TBytesStream s;
    {
        TTavolinBSONWriter w(s);
        w.WriteJsonValue(&v);
    }
    return s.Bytes();
}

Bytes ToBson(std::string_view json) {
    auto v = Fw::TJSONValue::ParseJSONValue(json);
    EXPECT_TRUE(v) << json;
    return ToBson(*v);
}

std::unique_ptr<Fw::TJSONValue> FromBson(const Bytes& b) {
    Fw::TBytesStream s(b);
    TBsonReader r(s);
    return Fw::ReadJsonValue(r);
}

std::string ReadError(const Bytes& b) {
    try {
        auto v = FromBson(b);
        return v ? "read: " + v->ToJSON() : "no value";
    } catch (const Fw::EJsonReaderException& e) {
        return e.Message();
    }
}

Bytes Hex(std::string_view hex) {
    Bytes out;
    unsigned v = 0;
    int n = 0;
    for (char c : hex) {
        if (c == ' ') continue;
        v = v * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
        if (++n == 2) {
            out.push_back(static_cast<std::uint8_t>(v));
            v = 0;
            n = 0;
        }
    }
    return out;
}

}  // namespace

TEST(Bson, WrittenByteLayouts) {
    EXPECT_EQ(ToBson(R"({"a":1})"), Hex("10000000 01 6100 000000000000F03F 00"));
    EXPECT_EQ(ToBson("{}"), Hex("05000000 00"));
    EXPECT_EQ(ToBson(R"({"k":[]})"), Hex("0D000000 04 6B00 05000000 00 00"));
    // An array of a string, true and null: keys "0", "1", "2", types 02 08 0A.
    EXPECT_EQ(ToBson(R"({"x":["s",true,null]})"),
              Hex("1D000000 04 7800 15000000 02 3000 02000000 7300 08 3100 01 0A 3200 00 00"));
    // A string's length counts UTF-8 bytes and the terminator.
    const Bytes b = ToBson("{\"u\":\"\xC3\xA4\xE2\x82\xAC\"}");
    EXPECT_EQ(b, Hex("12000000 02 7500 06000000 C3A4E282AC00 00"));
}

TEST(Bson, TreeRoundTrip) {
    const char* doc =
        R"({"Type":"Tavolin.DefTypes.TMeshDef","Id":"","Type":"second","n":[2.50,-0,1E5,7,4278190335,-1.25e-7],)"
        R"("o":{"e":{},"a":[[],[{}]],"t":true,"f":false,"z":null,"s":"q\"\\/\n\u00e4\ud83d\ude00"}})";
    auto src = Fw::TJSONValue::ParseJSONValue(doc);
    ASSERT_TRUE(src);
    auto back = FromBson(ToBson(*src));
    ASSERT_TRUE(back);
    // Numbers come back from doubles, so 2.50 reads "2.5", 1E5 "100000" and
    // -0 "-0.0" (a floating-point text: other readers take "-0" for 0).
    EXPECT_EQ(back->ToJSON(),
              R"({"Type":"Tavolin.DefTypes.TMeshDef","Id":"","Type":"second","n":[2.5,-0.0,100000,7,4278190335,-1.25e-07],)"
              R"("o":{"e":{},"a":[[],[{}]],"t":true,"f":false,"z":null,"s":"q\"\\/\n\u00E4\uD83D\uDE00"}})");
    auto& o = back->As<Fw::TJSONObject>();
    EXPECT_EQ(o.GetLastValue("Type")->Value(), "second");
}

TEST(Bson, NumberTextsPickTheElementType) {
    Fw::TJSONObject o;
    o.AddPair("f", Fw::TJSONNumber::FromText("1.5"));
    o.AddPair("h32", Fw::TJSONNumber::FromText("$10"));
    o.AddPair("h64", Fw::TJSONNumber::FromText("0x100000000"));
    EXPECT_EQ(ToBson(o), Hex("26000000 01 6600 000000000000F83F 10 68333200 10000000 12 68363400 0000000001000000 00"));

    // A text no parser accepts fails the write; what came before stays and the
    // document is still closed (the failed member becomes null).
    Fw::TJSONObject bad;
    bad.AddPair("a", 1);
    bad.AddPair("b", Fw::TJSONNumber::FromText("abc"));
    bad.AddPair("c", 2);
    Fw::TBytesStream s;
    TTavolinBSONWriter w(s);
    try {
        w.WriteJsonObject(bad);
        FAIL() << "no exception";
    } catch (const Fw::EJsonWriterException&) {
        FAIL() << "wrong class";
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to read number value");
    }
    EXPECT_EQ(FromBson(s.Bytes())->ToJSON(), R"({"a":1,"b":null})");
}

TEST(Bson, WriterRefusals) {
    Fw::TBytesStream s;
    TBsonWriter w(s);
    struct Case {
        std::function<void()> call;
        const char* message;
    };
    const Case cases[] = {
        {[&] { w.WriteComment("c"); }, "JSON-Kommentar kann nicht als BSON geschrieben werden"},
        {[&] { w.WriteStartConstructor("Date"); }, "JSON-Konstruktor kann nicht als BSON geschrieben werden"},
        {[&] { w.WriteRaw("1"); }, "Roh-JSON kann nicht als BSON geschrieben werden"},
        {[&] { w.WriteRawValue("1"); }, "Roh-JSON kann nicht als BSON geschrieben werden"},
    };
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << c.message;
        } catch (const Fw::EJsonWriterException& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
    // Tokens out of order are refused before any byte is written.
    EXPECT_THROW(w.WriteValue(1.0), Fw::EJsonWriterException);  // outside a document
    w.WriteStartObject();
    const auto size = s.Size();
    EXPECT_THROW(w.WriteValue(1.0), Fw::EJsonWriterException);  // no name yet
    EXPECT_THROW(w.WriteEndArray(), Fw::EJsonWriterException);
    EXPECT_THROW(w.WritePropertyName(std::string_view("a\0b", 3)), Fw::EJsonWriterException);
    EXPECT_EQ(s.Size(), size);
    w.WritePropertyName("k");
    EXPECT_THROW(w.WritePropertyName("k2"), Fw::EJsonWriterException);
    w.WriteValue("v");
    w.WriteEndObject();
    EXPECT_THROW(w.WriteStartObject(), Fw::EJsonWriterException);  // one document per writer
    EXPECT_EQ(FromBson(s.Bytes())->ToJSON(), R"({"k":"v"})");
}

TEST(Bson, FlushCompletesAPartialDocument) {
    Fw::TBytesStream s;
    TBsonWriter w(s);
    w.WriteStartObject();
    w.WritePropertyName("a");
    w.WriteStartArray();
    w.WriteValue(std::int32_t(5));
    w.WriteStartObject();
    w.WritePropertyName("pending");
    w.Flush();
    EXPECT_EQ(FromBson(s.Bytes())->ToJSON(), R"({"a":[5,{"pending":null}]})");
    // Writing on overwrites the temporary bytes.
    w.WriteValue(true);
    w.Close();
    EXPECT_EQ(FromBson(s.Bytes())->ToJSON(), R"({"a":[5,{"pending":true}]})");

    // Empty strings and bytes are left out when empty values count as null.
    Fw::TBytesStream s2;
    TBsonWriter w2(s2);
    w2.EmptyValueHandling = Fw::TJsonEmptyValueHandling::Null;
    w2.WriteStartObject();
    w2.WritePropertyName("e");
    w2.WriteValue("");
    w2.WritePropertyName("b");
    w2.WriteValue(Bytes{});
    w2.WriteEndObject();
    EXPECT_EQ(s2.Bytes(), Hex("05000000 00"));
}

TEST(Bson, ExtendedElementsAndTokens) {
    Fw::TBytesStream s;
    {
        TBsonWriter w(s);
        w.WriteStartObject();
        w.WritePropertyName("bin");
        w.WriteValue(Bytes{1, 2, 3});
        w.WritePropertyName("guid");
        w.WriteValue(Fw::TGUID::Create("{00112233-4455-6677-8899-AABBCCDDEEFF}"));
        w.WritePropertyName("oid");
        TJsonOid oid;
        for (int i = 0; i < 12; ++i) oid.Bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
        w.WriteValue(oid);
        w.WritePropertyName("date");
        w.WriteDateTime(25569.0 + 1.5 + 0.4 / 86400.0);  // 1970-01-02 12:00:00.4
        w.WritePropertyName("re");
        w.WriteValue(TJsonRegEx{"^a", "i"});
        w.WritePropertyName("ref");
        w.WriteValue(TJsonDBRef{"coll", oid});
        w.WritePropertyName("code");
        w.WriteCode("f()");
        w.WritePropertyName("cws");
        w.WriteValue(TJsonCodeWScope{"g()", {{"x", "1"}}});
        w.WritePropertyName("i32");
        w.WriteValue(std::int32_t(-2));
        w.WritePropertyName("i64");
        w.WriteValue(std::int64_t(1) << 40);
        w.WritePropertyName("u");
        w.WriteUndefined();
        w.WritePropertyName("min");
        w.WriteMinKey();
        w.WritePropertyName("max");
        w.WriteMaxKey();
        w.WritePropertyName("c");
        w.WriteValue('x');
        w.WriteEndObject();
    }
    const Bytes b = s.Bytes();
    // The GUID's first three fields are stored little-endian, subtype 4.
    const Bytes guid = Hex("10000000 04 33221100 5544 7766 8899AABBCCDDEEFF");
    EXPECT_NE(std::search(b.begin(), b.end(), guid.begin(), guid.end()), b.end());

    Fw::TBytesStream in(b);
    TBsonReader r(in);
    std::vector<Fw::TJsonToken> tokens;
    std::vector<std::string> texts;
    while (r.Read()) {
        tokens.push_back(r.TokenType());
        if (r.TokenType() != Fw::TJsonToken::PropertyName) {
            const auto& v = r.Value();
            texts.push_back(v.Text + "|" + std::to_string(v.Integer) + "|" + std::to_string(v.Bytes.size()));
        }
    }
    using T = Fw::TJsonToken;
    std::vector<T> values;
    for (std::size_t i = 0; i < tokens.size(); ++i)
        if (tokens[i] != T::PropertyName) values.push_back(tokens[i]);
    const std::vector<T> want = {T::StartObject, T::Bytes,   T::Bytes,      T::Oid,     T::Date,
                                 T::RegEx,       T::DBRef,   T::String,     T::CodeWScope, T::Integer,
                                 T::Integer,     T::Undefined, T::MinKey,   T::MaxKey,  T::String,
                                 T::EndObject};
    EXPECT_EQ(values, want);
    EXPECT_EQ(texts[4], "|129600|0");  // whole seconds since 1970
    EXPECT_EQ(texts[5], "^a|0|0");
    EXPECT_EQ(texts[6], "coll|0|12");
    EXPECT_EQ(texts[7], "f()|0|0");
    EXPECT_EQ(texts[8], "g()|0|0");
    EXPECT_EQ(texts[9], "|-2|0");
    EXPECT_EQ(texts[10], "|1099511627776|0");

    auto tree = FromBson(b);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->ToJSON(),
              R"x({"bin":"AQID","guid":"MyIRAFVEd2aImaq7zN3u/w==","oid":"000102030405060708090a0b",)x"
              R"x("date":"1970-01-02T12:00:00Z","re":"/^a/i","ref":"coll","code":"f()","cws":"g()",)x"
              R"x("i32":-2,"i64":1099511627776,"u":null,"min":null,"max":null,"c":"x"})x");
}

TEST(Bson, SkipPassesOverValues) {
    const Bytes b = ToBson(R"({"s":"text","o":{"x":[1,2]},"n":3})");
    Fw::TBytesStream in(b);
    TBsonReader r(in);
    ASSERT_TRUE(r.Read());  // start
    ASSERT_TRUE(r.Read());  // "s"
    r.Skip();
    EXPECT_EQ(r.TokenType(), Fw::TJsonToken::String);
    EXPECT_EQ(r.Value().Text, "");
    ASSERT_TRUE(r.Read());  // "o"
    EXPECT_EQ(r.Value().Text, "o");
    r.Skip();
    ASSERT_TRUE(r.Read());
    EXPECT_EQ(r.TokenType(), Fw::TJsonToken::EndObject);
    ASSERT_TRUE(r.Read());
    EXPECT_EQ(r.Value().Text, "n");
    ASSERT_TRUE(r.Read());
    EXPECT_EQ(r.Value().Float, 3.0);
    ASSERT_TRUE(r.Read());
    EXPECT_EQ(r.TokenType(), Fw::TJsonToken::EndObject);
    EXPECT_FALSE(r.Read());
}

TEST(Bson, MalformedDocuments) {
    struct Case {
        const char* hex;
        const char* expected;
    };
    const Case cases[] = {
        {"05000000 01", "Unerwartetes Ende des Objekt-Byte-Wertes"},
        // the element runs two bytes beyond the length
        {"0A000000 08 6100 01 0A 6200 00", "Nach Ende des aktuellen Container-Kontexts gelesen"},
        {"0C000000 08 6100 01 0A 6200 07", "Unerwartetes Ende des Objekt-Byte-Wertes"},
        {"03000000 00", "Nach Ende des aktuellen Container-Kontexts gelesen"},
        {"FFFFFFFF 00", "Nach Ende des aktuellen Container-Kontexts gelesen"},
        // cut short inside a number or before a type byte: the tokens end
        {"10000000 01 6100 000000", "no value"},
        {"10000000", "no value"},
        {"", "no value"},
        // strings and keys that run past the data, bad lengths, unknown types
        {"20000000 02 6100 FFFFFF7F 41 00", "BSON string runs past the end of the data"},
        {"20000000 02 6100 00000000 00", "invalid BSON string length 0"},
        {"20000000 02 61", "BSON key runs past the end of the data"},
        {"20000000 05 6100 FFFFFFFF 00", "invalid BSON binary length -1"},
        {"20000000 13 6100 00", "unsupported BSON element type 0x13"},
        {"20000000 0F 6100 20000000 02000000 6600 0A000000 03 7300 05000000 00 00 00",
         "Fehler beim Lesen von Code mit Gültigkeitsbereich. Unerwartetes Token: StartObject"},
    };
    for (const auto& c : cases) EXPECT_EQ(ReadError(Hex(c.hex)), c.expected) << c.hex;

    // Bytes that are not UTF-8 in a key and a string read as U+FFFD, as in
    // JSON text, so the tree holds valid text only.
    auto text = FromBson(Hex("0F000000 02 61FF00 02000000 C300 00"));
    ASSERT_TRUE(text);
    const auto& pair = text->As<Fw::TJSONObject>().Pairs(0);
    EXPECT_EQ(pair.Name(), "a\xEF\xBF\xBD");
    EXPECT_EQ(pair.JsonValue()->Value(), "\xEF\xBF\xBD");

    // Nesting is bounded.
    Bytes deep;
    for (int i = 0; i < Fw::JSONMaxDepth + 10; ++i) deep.insert(deep.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0x04, 0x30, 0x00});
    EXPECT_EQ(ReadError(deep).rfind("BSON nesting deeper than", 0), 0u) << ReadError(deep);
}
