/*
 * Drives the JSON value tree from text to tree and back. A case parses a text from memory or from
 * a stream, or builds values in code, then reads them through typed casts and compares what
 * ToJSON, ToString or Format writes. Comparing written texts stands in for comparing trees, so
 * order, duplicate names and the spelling of numbers count too. Later tests change arrays and
 * objects, move trees between threads and check which values outlive the tree they were taken
 * from. References and raw pointers taken from a tree hold just as long as the unique_ptr that
 * owns it, so the place of each reset() matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/rtl/Json.h"
#include "framework/rtl/Streams.h"

using namespace Fw;

namespace {
// Passes no error record, so a refused text shows here as a null pointer alone. Cases that
// dereference the result at once rely on their text being accepted.
std::unique_ptr<TJSONValue> Parse(std::string_view text) { return TJSONValue::ParseJSONValue(text); }
}  // namespace

// Text in memory is decoded over a copy of itself: escapes shrink strings
// behind the read position while numbers are taken where they lie, and the
// caller's text stays as it was.
TEST(Json, NumbersAndStringsBesideShrinkingEscapes) {
    const std::string text =
        R"({"k\u00e4\t":[-1.5e3,"x\ty\\",0,"\ud83d\ude00",12345678901234567890],"n":-0.25})";
    // A separate copy, because a change made in text's own buffer would not show if text were
    // compared with itself.
    const std::string before = text;
    auto v = Parse(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(text, before);
    // This reference, like a below, points into the tree that v owns.
    auto& o = v->As<TJSONObject>();
    ASSERT_EQ(o.Count(), 2);
    EXPECT_EQ(o.Pairs(0).Name(), "k\xC3\xA4\t");
    auto& a = o.Pairs(0).JsonValue()->As<TJSONArray>();
    ASSERT_EQ(a.Count(), 5);
    EXPECT_EQ(a[0].As<TJSONNumber>().Text(), "-1.5e3");
    EXPECT_EQ(a[1].As<TJSONString>().Text(), "x\ty\\");
    EXPECT_EQ(a[2].As<TJSONNumber>().Text(), "0");
    // The pair d83d de00 joins to 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, which takes four bytes
    // in UTF-8.
    EXPECT_EQ(a[3].As<TJSONString>().Text(), "\xF0\x9F\x98\x80");
    // The value is above the signed 64-bit maximum and has more digits than a double keeps, so the
    // text matches only if the source digits are stored.
    EXPECT_EQ(a[4].As<TJSONNumber>().Text(), "12345678901234567890");
    EXPECT_EQ(o.GetValue("n")->As<TJSONNumber>().Text(), "-0.25");
    // A number that ends the text.
    EXPECT_EQ(Parse(" -7.5e-3")->As<TJSONNumber>().Text(), "-7.5e-3");
    // Numbers right after strings whose escapes decode shorter than their
    // text, and integers beyond 64 bits.
    auto d = Parse(R"({"a\u0041\n":-1.5e+3,"b":["\"\u00e4",0,"\\",18446744073709551616]})");
    ASSERT_TRUE(d);
    // ToString leaves the umlaut as its two UTF-8 bytes and escapes the newline, quote and
    // backslash again. The plus sign in -1.5e+3 stays because the number is written from its text.
    EXPECT_EQ(d->ToString(), "{\"aA\\n\":-1.5e+3,\"b\":[\"\\\"\xC3\xA4" "\",0,\"\\\\\",18446744073709551616]}");
}

// Works because the documents hold no blanks between tokens and no characters that ToJSON would
// escape. Numbers must keep their spelling: 2.50 may not come back as 2.5, nor 1E5 as 100000.
TEST(Json, CompactOutputReproducesInput) {
    const char* docs[] = {
        R"({"Type":"A","Id":"","Type":"B"})",
        R"([2.50,1E5,-0,7,4278190335,-1.5e-7,0.0000000,1e+300])",
        R"({"a":{"b":[[],{},[null,true,false]],"c":"x"},"a":1})",
        R"("just a string")",
        R"(-12.750)",
        R"({"":""})",
    };
    for (const char* doc : docs) {
        auto v = Parse(doc);
        ASSERT_TRUE(v) << doc;
        EXPECT_EQ(v->ToJSON(), doc);
        EXPECT_EQ(v->Clone()->ToJSON(), doc);
    }
}

// With a repeated name, GetValue finds the first member, GetLastValue the last, and RemovePair
// takes out just the first. AddPair appends even when the name exists already.
TEST(Json, MembersKeepOrderAndDuplicates) {
    auto v = Parse(R"({"Type":"A","Id":"x","Type":"B"})");
    auto& o = v->As<TJSONObject>();
    ASSERT_EQ(o.Count(), 3);
    EXPECT_EQ(o.Pairs(0).Name(), "Type");
    EXPECT_EQ(o.Pairs(2).Name(), "Type");
    EXPECT_EQ(o.GetValue("Type")->Value(), "A");
    EXPECT_EQ(o.GetLastValue("Type")->Value(), "B");
    EXPECT_EQ(o.GetValue("type"), nullptr);  // names are case-sensitive
    EXPECT_EQ(o.GetValue("missing"), nullptr);

    // The calls chain on the same object while the argument type picks the kind of value. A string
    // literal would convert to bool before it converts to std::string, so the expected "Id":"y"
    // also shows that literals are taken as text.
    o.AddPair("Id", "y").AddPair("n", 3).AddPair("f", 2.5).AddPair("b", false).AddPair("s", std::string("t"));
    EXPECT_EQ(o.ToJSON(), R"({"Type":"A","Id":"x","Type":"B","Id":"y","n":3,"f":2.5,"b":false,"s":"t"})");
    EXPECT_EQ(o.GetValue("Id")->Value(), "x");

    // What is removed stays readable apart from the object. The first Type had the value A; with
    // it gone, the later one with B becomes the first match.
    auto removed = o.RemovePair("Type");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->Value(), "A");
    EXPECT_EQ(o.GetValue("Type")->Value(), "B");
    EXPECT_THROW(o.Pairs(99), EListError);
}

TEST(Json, ClassesCastsAndValueTexts) {
    auto v = Parse(R"([null,true,false,12.50,"s",[],{}])");
    const auto& a = v->As<TJSONArray>();
    ASSERT_EQ(a.Count(), 7);
    // One row for each element of the parsed array. isString is true for the number as well, since
    // a number also passes as a string, and the two containers have an empty value text.
    struct Case {
        int index;
        const char* cls;
        const char* text;
        bool isString, isBool;
    };
    const Case cases[] = {
        {0, "TJSONNull", "null", false, false},   {1, "TJSONTrue", "true", false, true},
        {2, "TJSONFalse", "false", false, true},  {3, "TJSONNumber", "12.50", true, false},
        {4, "TJSONString", "s", true, false},     {5, "TJSONArray", "", false, false},
        {6, "TJSONObject", "", false, false},
    };
    for (const auto& c : cases) {
        const TJSONValue& e = a[c.index];
        // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
        EXPECT_STREQ(e.ClassName(), c.cls);
        EXPECT_EQ(e.Value(), c.text) << c.cls;
        EXPECT_EQ(e.Is<TJSONString>(), c.isString) << c.cls;
        EXPECT_EQ(e.Is<TJSONBool>(), c.isBool) << c.cls;
    }
    // A cast to a class the value does not belong to raises instead of giving null, and an empty
    // object is no exception to this when an array is asked for.
    EXPECT_THROW(a[3].As<TJSONObject>(), EInvalidCast);
    EXPECT_THROW(a[6].As<TJSONArray>(), EInvalidCast);
    EXPECT_NO_THROW(a[6].As<TJSONObject>());
    EXPECT_TRUE(a[1].As<TJSONBool>().AsBoolean());
    EXPECT_EQ(a[3].As<TJSONString>().Text(), "12.50");
    // A generic boolean is neither the true nor the false class.
    TJSONBool generic(true);
    EXPECT_FALSE(generic.Is<TJSONTrue>());
    EXPECT_EQ(generic.ToJSON(), "true");
    // Seven elements make 0 to 6 the valid indexes, so 7 is the first one past the end.
    EXPECT_THROW(a.Items(7), EListError);
}

TEST(Json, NumberConversions) {
    // intOk tells whether AsInt64 accepts the text; when it is false, asInt64 is not looked at. A
    // fraction or an exponent rules the integer out even where the value is whole: 1E5 reads as
    // the double 100000 but raises as an integer.
    struct Case {
        const char* text;
        double asDouble;
        bool intOk;
        std::int64_t asInt64;
    };
    const Case cases[] = {
        {"7", 7, true, 7},
        {"-0", 0, true, 0},
        {"2.50", 2.5, false, 0},
        {"1E5", 100000, false, 0},
        {"4278190335", 4278190335.0, true, 4278190335LL},
        {"-9223372036854775808", -9223372036854775808.0, true, std::numeric_limits<std::int64_t>::min()},
        // Below the smallest double: the nearest double is zero.
        {"1e-400", 0, false, 0},
        {"-0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000001",
         -0.0, false, 0},
    };
    for (const auto& c : cases) {
        auto n = TJSONNumber::FromText(c.text);
        // An exact comparison, in which -0.0 equals 0.0. The sign of a zero is therefore tested
        // apart, with signbit, further down.
        EXPECT_EQ(n->AsDouble(), c.asDouble) << c.text;
        if (c.intOk) EXPECT_EQ(n->AsInt64(), c.asInt64) << c.text;
        else EXPECT_THROW(n->AsInt64(), EConvertError) << c.text;
    }
    // The 32-bit limits: -2147483648 is the lowest value that fits, 2147483648 is one too many,
    // and 4278190335 is refused although it would fit an unsigned 32-bit integer.
    EXPECT_EQ(TJSONNumber::FromText("-2147483648")->AsInt(), std::numeric_limits<std::int32_t>::min());
    EXPECT_THROW(TJSONNumber::FromText("2147483648")->AsInt(), EConvertError);
    EXPECT_THROW(TJSONNumber::FromText("4278190335")->AsInt(), EConvertError);
    // This is 2 to the power of 63, one past the largest signed 64-bit value.
    EXPECT_THROW(TJSONNumber::FromText("9223372036854775808")->AsInt64(), EConvertError);
    EXPECT_THROW(TJSONNumber::FromText("abc")->AsDouble(), EConvertError);
    EXPECT_THROW(TJSONNumber::FromText("1e400")->AsDouble(), EConvertError);
    // The exponent alone looks harmless, but -123e307 is -1.23e309, and doubles end near 1.8e308.
    EXPECT_THROW(TJSONNumber::FromText("-123e307")->AsDouble(), EConvertError);
    // A value too small for a double becomes zero yet keeps its minus sign.
    EXPECT_TRUE(std::signbit(TJSONNumber::FromText("-1e-400")->AsDouble()));
    ASSERT_TRUE(Parse("[1e-400]"));
    // Reading it as a double would give 0, but the written text is still the one that was read.
    EXPECT_EQ(Parse("[1e-400]")->ToJSON(), "[1e-400]");
    // The dollar sign marks hexadecimal digits: 15 * 16 + 15 = 255.
    EXPECT_EQ(TJSONNumber::FromText("$FF")->AsInt(), 255);
    EXPECT_TRUE(std::signbit(TJSONNumber::FromText("-0")->AsDouble()));
}

TEST(Json, NumbersMadeFromValues) {
    struct Case {
        double value;
        const char* text;
    };
    // Whole values drop the fraction up to a point (100000.0 gives 100000), while 1e20 goes over
    // to an exponent. -0.0 keeps its fraction. The last literal is 2 to the power of 53 plus one,
    // which no double holds; it rounds to 9007199254740992 before the constructor sees it.
    const Case cases[] = {
        {2.0, "2"},        {2.5, "2.5"},          {100000.0, "100000"}, {-0.0, "-0.0"},
        {0.1, "0.1"},      {1e20, "1.0e+20"},     {1e-5, "1.0e-05"},    {-3.0, "-3"},
        {1.5e300, "1.5e+300"}, {9007199254740993.0, "9007199254740992"},
    };
    for (const auto& c : cases) {
        TJSONNumber n(c.value);
        EXPECT_EQ(n.Text(), c.text);
        EXPECT_EQ(n.AsDouble(), c.value) << c.text;
        auto back = Parse(n.ToJSON());
        ASSERT_TRUE(back) << c.text;
        EXPECT_EQ(back->As<TJSONNumber>().AsDouble(), c.value);
        // Needed beside the comparison above, which would accept 0 for -0.0.
        EXPECT_EQ(std::signbit(back->As<TJSONNumber>().AsDouble()), std::signbit(c.value)) << c.text;
    }
    EXPECT_EQ(TJSONNumber(std::int32_t(-5)).Text(), "-5");
    // The largest unsigned 32-bit value; passed through a signed 32-bit integer it would come out
    // as -1.
    EXPECT_EQ(TJSONNumber(std::uint32_t(4294967295u)).Text(), "4294967295");
    EXPECT_EQ(TJSONNumber(std::int64_t(1) << 40).Text(), "1099511627776");
    // NaN and infinities have no JSON text: they are written as null.
    TJSONArray a;
    // 1.25 is exact in binary, so widening the float adds no stray digits to the text.
    a.Add(std::nan("")).Add(INFINITY).Add(1.25f);
    EXPECT_EQ(a.ToJSON(), "[null,null,1.25]");
    // The array still holds the NaN itself; null appears just in the written text.
    EXPECT_TRUE(std::isnan(a[0].As<TJSONNumber>().AsDouble()));
}

TEST(Json, StringsEscapeAndReadBack) {
    // The third text gives its length, 3 + 1 + 3 + 1 = 8 bytes, because construction from a plain
    // C string would stop at the zero byte.
    const std::string texts[] = {
        "quote \" backslash \\ slash /",
        "CR\rLF\nTAB\tBS\bFF\f",
        std::string("nul\0one\x01", 8),
        "\xC3\xA4 umlaut",
        "\xF0\x9F\x98\x80 outside the BMP",
        "",
    };
    for (const auto& t : texts) {
        TJSONString s(t);
        const std::string ascii = s.ToJSON();
        // Read as unsigned, since bytes from 0x80 up could be negative in a plain char. ToJSON
        // must escape control characters and everything outside ASCII.
        for (unsigned char c : ascii) EXPECT_TRUE(c >= 0x20 && c < 0x80) << ascii;
        auto back1 = Parse(ascii);
        auto back2 = Parse(s.ToString());
        auto back3 = Parse(s.Format());
        ASSERT_TRUE(back1 && back2 && back3) << ascii;
        EXPECT_EQ(back1->Value(), t);
        EXPECT_EQ(back2->Value(), t);
        EXPECT_EQ(back3->Value(), t);
    }
    // ToJSON splits a character outside the BMP into its surrogate pair and writes the hexadecimal
    // digits in upper case.
    EXPECT_EQ(TJSONString("\xF0\x9F\x98\x80").ToJSON(), R"("\uD83D\uDE00")");
    EXPECT_EQ(TJSONString("\xC3\xA4\x01\n").ToJSON(), R"("\u00E4\u0001\n")");
    EXPECT_EQ(TJSONString("\xC3\xA4").ToString(), "\"\xC3\xA4\"");
    // Escapes on input, surrogate pairs included.
    EXPECT_EQ(Parse(R"("\ud83d\ude00\u00e4\/\"")")->Value(), "\xF0\x9F\x98\x80\xC3\xA4/\"");
    // Bytes that are not UTF-8 become U+FFFD.
    EXPECT_EQ(Parse("\"a\xFF\xC3\"")->Value(), "a\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(TJSONString(std::string("\xFF")).ToString(), "\"\xEF\xBF\xBD\"");
}

// Lines end in CR LF and each level adds four blanks, but an empty array or object stays on one
// line as [] or {}.
TEST(Json, IndentedLayout) {
    auto v = Parse(R"({"a":[1,{}],"b":[],"c":{"d":"\u00e4"}})");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->Format(),
              "{\r\n    \"a\": [\r\n        1,\r\n        {}\r\n    ],\r\n    \"b\": [],\r\n"
              "    \"c\": {\r\n        \"d\": \"\xC3\xA4\"\r\n    }\r\n}");
    EXPECT_EQ(Parse(v->Format())->ToJSON(), v->ToJSON());
    EXPECT_EQ(Parse("7")->Format(), "7");
    // Deep levels: the innermost line holds 4 blanks per level.
    const std::string deep = std::string(300, '[') + "1" + std::string(300, ']');
    const std::string text = Parse(deep)->Format();
    // At 300 open arrays the 1 stands behind 300 * 4 = 1200 blanks, and the innermost closing
    // bracket one level less, behind 299 * 4 = 1196.
    EXPECT_NE(text.find("\r\n" + std::string(1200, ' ') + "1\r\n" + std::string(1196, ' ') + "]"), std::string::npos);
    EXPECT_EQ(Parse(text)->ToJSON(), deep);
}

TEST(Json, MalformedTextGivesNoValue) {
    const char* bad[] = {
        "",           "   ",       "{",          "[1,2",         "{\"a\":}",   "{\"a\" 1}",
        "[1,]",       "{,}",       "01",         "1.",           ".5",         "+1",
        "[1] x",      "{} {}",     "nul",        "\"abc",        "\"\\x\"",    "\"\\ud800\"",
        "\"a\nb\"",   "[\"\\u12\"]", "NaN",      "{\"a\":1,}",   "// c\n1",    "[1e]",
    };
    for (const char* text : bad) {
        // Made anew for each text, so that a message left from the one before cannot pass for this
        // one's.
        TJSONValue::TParseError err;
        EXPECT_EQ(TJSONValue::ParseJSONValue(text, &err), nullptr) << text;
        EXPECT_FALSE(err.Message.empty()) << text;
    }
    // The explicit length of 7 carries the zero byte and what follows it into the parser; a plain
    // C string would end after the comma and fail for another reason.
    EXPECT_EQ(Parse(std::string_view("[1,\0 2]", 7)), nullptr);
    EXPECT_EQ(Parse(std::string_view()), nullptr);  // no text at all, not even a buffer
    // The text is valid JSON, but its top value is not an object, so the result is null.
    EXPECT_EQ(TJSONObject::ParseJSONObject("[1]"), nullptr);
    EXPECT_TRUE(TJSONObject::ParseJSONObject(" \t\r\n{} \n"));
    // A UTF-8 byte-order mark is skipped.
    EXPECT_EQ(Parse("\xEF\xBB\xBF[1]")->ToJSON(), "[1]");
}

TEST(Json, NumbersBeyondDoublesAndLoneSurrogatesAreRefusedAlike) {
    struct Case {
        const char* text;
        const char* message;  // nullptr: accepted
    };
    const char* tooBig = "Number too big to be stored in double.";
    const char* surrogate = "The surrogate pair in string is invalid.";
    // Digits and exponent count together: -17976931348623157e293 has 17 digits and so means about
    // -1.8e309, too big, whereas 1.7976931348623157e308 is still a double. A surrogate must be
    // part of a pair, in member names as well as in values, and a complete pair does not excuse a
    // third half behind it.
    const Case cases[] = {
        {"1E400", tooBig},
        {"[1.7976931348623157e309]", tooBig},
        {"{\"a\":-17976931348623157e293}", tooBig},
        {"[1797693134862315708145274237317043567981e270]", tooBig},
        {"[1.7976931348623157e308,-1e-400,0.5E+3]", nullptr},
        {"\"\\ud800\"", surrogate},
        {"\"\\udc00\"", surrogate},
        {"{\"\\uDFFF\":1}", surrogate},
        {"[\"\\ud83d\\ude00\\ude00\"]", surrogate},
        {"\"\\ud83d\\ude00 \\u00e4\"", nullptr},
        {"\"\\\\udc00\"", nullptr},  // an escaped backslash, then plain text
    };
    for (const auto& c : cases) {
        TJSONValue::TParseError err;
        auto v = TJSONValue::ParseJSONValue(c.text, &err);
        if (c.message == nullptr) {
            EXPECT_TRUE(v) << c.text << ": " << err.Message;
        } else {
            EXPECT_EQ(v, nullptr) << c.text;
            EXPECT_EQ(err.Message, c.message) << c.text;
        }
    }
    EXPECT_EQ(Parse("\"\\\\udc00\"")->Value(), "\\udc00");
}

TEST(Json, ParsesAStreamAsItReads) {
    // Texts read from a stream give what the same text gives in memory,
    // across the reader's 64 KiB pieces (an escape split between two).
    std::string long1 = "[\"" + std::string(65536 - 4, 'a') + "\\u00e4\\ud83d\\ude00\"," + std::string(70000, ' ') + "1]";
    std::string loneLow = "[\"" + std::string(65536 - 5, 'a') + "\\udc00\"]";
    // Integer parts past 308 digits: the reader refuses some that a double
    // holds once the exponent is applied.
    const std::string digits309 = "1" + std::string(309, '0');
    const std::string texts[] = {"\xEF\xBB\xBF{\"a\":[1,2.5]}", "7", long1, loneLow, "", "\xEF\xBB\xBF",
                                 std::string("[1,\0 2]", 7), std::string("[1]\0", 4), "[1] x", "\"\\udc00\"",
                                 // Every way of failing, each at its own offset.
                                 "   ", "]", "{", "[1,2", "{\"a\":}", "{\"a\" 1}", "{\"a\"", "[1,]", "{,}", "{\"a\":1,}",
                                 "{\"a\":1 \"b\"}", "01", "1.", "-", "-x", "[1e]", "[1e+]", "nul", "[tru]", "fals",
                                 "\"abc", "\"\\x\"", "\"\\", "\"a\tb\"", "[\"\\u12\"]", "\"\\ud800\"", "\"\\ud800\\u0041\"",
                                 "\"\\ud800\\uZZZZ\"", "{\"k\":1}x", "[1.5e309]", "[-1e400]", "[1e-400]", "{\"\\udc00\":1}",
                                 digits309 + "e-300", digits309 + ".5", digits309 + ".", digits309 + "e", "9" + digits309,
                                 std::string(4097, '[') + std::string(4097, ']'), "[" + std::string(300, '7') + "]"};
    for (const auto& t : texts) {
        TJSONValue::TParseError memErr, streamErr;
        auto fromText = TJSONValue::ParseJSONValue(t, &memErr);
        TBytesStream stream(std::vector<std::uint8_t>(t.begin(), t.end()));
        auto fromStream = TJSONValue::ParseJSONValue(stream, &streamErr);
        // Both null or both not; this has to stop the test, because the next branch dereferences
        // both after checking one.
        ASSERT_EQ(fromText == nullptr, fromStream == nullptr) << t.substr(0, 40);
        if (fromText) {
            EXPECT_EQ(fromStream->ToJSON(), fromText->ToJSON());
        } else {
            EXPECT_EQ(streamErr.Message, memErr.Message) << t.substr(0, 40);
            // Offsets must match as well as messages, so the stream reader has to count positions
            // over the whole text and not within its current piece.
            EXPECT_EQ(streamErr.Offset, memErr.Offset) << t.substr(0, 40);
        }
    }
    // A fault early in a long text stops the reading there.
    const std::string bad = "[1,x" + std::string(1 << 20, ' ') + "]";
    TBytesStream stream(std::vector<std::uint8_t>(bad.begin(), bad.end()));
    EXPECT_EQ(TJSONValue::ParseJSONValue(stream), nullptr);
    // The text is over a million bytes long. The limit leaves room for one piece of 65536 bytes
    // but not for two, which would make 131072.
    EXPECT_LT(stream.Position(), 100000);
}

// Parsed arrays of plain values keep them packed in a block of their own;
// values taken out of them, added to them or longer than a block's pieces
// keep to the usual ownership.
TEST(Json, ParsedValuesOutliveTheirTreeAndMix) {
    const std::string longText(1000, 'q');
    // 286 characters long, yet its value is about 4.4e276 and so still within a double.
    const std::string longNumber = "-" + std::string(280, '4') + ".5e-3";
    auto v = Parse("[1,\"s\",null,true,false,\"" + longText + "\"," + longNumber + ",[2.25,\"t\"],{\"k\":[3]}]");
    ASSERT_TRUE(v);
    auto& a = v->As<TJSONArray>();
    ASSERT_EQ(a.Count(), 9);
    EXPECT_EQ(a[5].As<TJSONString>().Text(), longText);
    EXPECT_EQ(a[6].As<TJSONNumber>().Text(), longNumber);
    // Takes out [2.25,"t"]. The object behind it moves up from index 8 to 7.
    auto inner = a.Remove(7);
    auto& plain = inner->As<TJSONArray>();
    auto first = plain.Remove(0);
    // AddObject returns the new object, so the pair x lands inside it and not in the array.
    plain.Add("added").Add(7).AddObject().AddPair("x", 1.5);
    auto taken = v->As<TJSONArray>().Remove(0);
    // Copied after two removals, which leaves 9 - 2 = 7 elements and the long text at index 4.
    auto clone = v->Clone();
    // Frees the tree while first, taken, inner and clone live on. From here a refers to nothing
    // and must not be used.
    v.reset();
    EXPECT_EQ(first->As<TJSONNumber>().Text(), "2.25");
    EXPECT_EQ(taken->As<TJSONNumber>().AsInt(), 1);
    EXPECT_EQ(inner->ToJSON(), R"(["t","added",7,{"x":1.5}])");
    EXPECT_EQ(clone->As<TJSONArray>().Count(), 7);
    EXPECT_EQ(clone->As<TJSONArray>()[4].As<TJSONString>().Text(), longText);
    // Strings made in code keep their text, short or long.
    TJSONString made(longText), small("ab"), empty;
    EXPECT_EQ(made.Text(), longText);
    EXPECT_EQ(small.Text(), "ab");
    EXPECT_TRUE(empty.Text().empty());
    EXPECT_EQ(TJSONNumber::FromText(longNumber)->Text(), longNumber);
}

namespace {
// A read array of every kind of short scalar: nulls, booleans, numbers and
// strings from empty to the longest kept beside their value.
std::string MixedScalars(int count) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ',';
        switch (i % 6) {
            case 0: text += "null"; break;
            // In this branch i is 1, 7, 13 and so on, where i % 4 alternates between 1 and 3, so
            // true and false take turns.
            case 1: text += i % 4 == 1 ? "true" : "false"; break;
            case 2: text += std::to_string(i * 37) + ".5e-2"; break;
            // Lengths run up to 253, reached at i = 507, and the letter follows the index: element
            // 3 is "ddd".
            case 3: text += '"' + std::string(static_cast<std::size_t>(i % 254), static_cast<char>('a' + i % 26)) + '"'; break;
            case 4: text += "\"\""; break;
            default: text += "-" + std::to_string(i); break;
        }
    }
    return text + "]";
}
}  // namespace

// Lookups by index answer the elements iteration hands out, in any order
// and from several threads at once.
TEST(Json, ReadArraysAnswerByIndexAsByIteration) {
    const std::string text = MixedScalars(1000);
    auto v = Parse(text);
    ASSERT_TRUE(v);
    const auto& a = v->As<TJSONArray>();
    ASSERT_EQ(a.Count(), 1000);
    EXPECT_EQ(a.ToJSON(), text);
    // Keeps the addresses that iteration yields. Values would not do for the comparison, since
    // null and the empty string occur at many indexes and a wrong slot could go unnoticed.
    std::vector<const TJSONValue*> walked;
    for (const auto& e : a) walked.push_back(e.get());
    ASSERT_EQ(walked.size(), 1000u);
    EXPECT_EQ(a[3].As<TJSONString>().Text(), "ddd");
    EXPECT_EQ(a[999].As<TJSONString>().Text().size(), 999u % 254);
    EXPECT_TRUE(a[4].As<TJSONString>().Text().empty());
    EXPECT_EQ(a[5].As<TJSONNumber>().AsInt(), -5);
    EXPECT_TRUE(a[1].As<TJSONTrue>().AsBoolean());
    EXPECT_TRUE(a[0].IsNull());

    // Backwards, in steps of 17, forwards, and at random from a fixed seed, so the answer to one
    // index may not depend on which was asked before, and a failure repeats.
    std::vector<int> order;
    for (int i = 999; i >= 0; --i) order.push_back(i);
    for (int i = 0; i < 1000; i += 17) order.push_back(i);
    for (int i = 0; i < 1000; ++i) order.push_back(i);
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) order.push_back(static_cast<int>(rng() % 1000));
    for (const int i : order) ASSERT_EQ(&a[i], walked[static_cast<std::size_t>(i)]) << i;

    std::vector<std::thread> readers;
    // One counter per thread, which lets the threads count without a lock. The counters are read
    // after the joins.
    std::vector<int> wrong(4, 0);
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            std::mt19937 r(static_cast<unsigned>(t));
            for (int k = 0; k < 20000; ++k) {
                // Odd threads jump about with a generator of their own, even ones walk in order,
                // all on the same unchanged array.
                const int i = t % 2 ? static_cast<int>(r() % 1000) : k % 1000;
                if (&a[i] != walked[static_cast<std::size_t>(i)]) ++wrong[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& r : readers) r.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

// An array read as short scalars that meets a container or a long text
// goes on as an ordinary array with everything read before; large arrays
// and the small ones after them keep their values.
TEST(Json, ReadArraysTakeWhateverFollows) {
    const std::string many = MixedScalars(70000);
    // The closing bracket is cut off so that the cases can append further elements.
    const std::string head = many.substr(0, many.size() - 1);
    // The string of 254 letters is one longer than the longest MixedScalars makes. Other cases
    // bring in an object, nested arrays or a 300-digit number midway, or put a small array between
    // two large ones.
    const std::string cases[] = {
        head + ",\"" + std::string(254, 'z') + "\",1,null]",
        head + ",{\"k\":[1,2]},3]",
        "[1,2,[3,[4,5],6],7," + std::string(300, '9') + ",8]",
        R"([[1,"a"],[],[true,false,null],[""]])",
        many,
        "[" + many + "," + MixedScalars(3) + "," + many + ",[7]]",
    };
    for (const std::string& text : cases) {
        auto v = Parse(text);
        ASSERT_TRUE(v) << text.substr(0, 60);
        EXPECT_EQ(v->ToJSON(), text) << text.substr(0, 60);
        EXPECT_EQ(v->Clone()->ToJSON(), text) << text.substr(0, 60);
        EXPECT_EQ(v->Format(), Parse(v->Format())->Format());
    }
    auto v = Parse(cases[0]);
    const auto& a = v->As<TJSONArray>();
    // The 70000 scalars are followed by the long string, 1 and null, so the long string sits at
    // index 70000.
    ASSERT_EQ(a.Count(), 70003);
    EXPECT_EQ(a[69995].As<TJSONNumber>().AsInt(), -69995);
    EXPECT_EQ(a[70000].As<TJSONString>().Text(), std::string(254, 'z'));
}

// Elements of a read array stay where they are while the array changes;
// a removed one is the caller's and outlives the array.
TEST(Json, ReadArrayElementsStayPutThroughChanges) {
    auto v = Parse(MixedScalars(40));
    auto& a = v->As<TJSONArray>();
    const TJSONValue* fifth = &a[5];
    const TJSONValue* last = &a[39];
    // The texts are saved before the changes, to be held against what the same addresses show
    // afterwards.
    const std::string fifthText = fifth->ToJSON(), lastText = last->ToJSON();
    a.Add("more").Add(2.5);
    // Every later element moves down one index: the one from 5 is found at 4 and the one from 39
    // at 38, both at their old addresses. The count goes 40 + 2 - 1 = 41.
    auto removed = a.Remove(0);
    a.Reserve(100);
    EXPECT_EQ(&a[4], fifth);
    EXPECT_EQ(&a[38], last);
    EXPECT_EQ(fifth->ToJSON(), fifthText);
    EXPECT_EQ(a.Count(), 41);
    EXPECT_EQ(a[40].As<TJSONNumber>().AsDouble(), 2.5);
    auto second = a.Remove(0);
    // Ends the life of a, fifth and last; removed and second belong to the test and are checked
    // after it.
    v.reset();
    EXPECT_TRUE(removed->IsNull());
    EXPECT_EQ(second->ToJSON(), "true");
}

TEST(Json, NestingIsBounded) {
    auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    auto ok = Parse(nested(JSONMaxDepth));
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->ToJSON(), nested(JSONMaxDepth));
    EXPECT_EQ(Parse(nested(JSONMaxDepth + 1)), nullptr);
    // Neither this text nor the next is closed, so null would be due anyway; what counts is that
    // such depth comes back as a refusal and does not exhaust the stack.
    EXPECT_EQ(Parse(std::string(100000, '[')), nullptr);
    EXPECT_EQ(Parse(std::string(100000, '{')), nullptr);

    // Trees built in code may be deeper; writing, copying and freeing them
    // does not recurse.
    auto root = std::make_unique<TJSONArray>();
    TJSONArray* a = root.get();
    for (int i = 0; i < 200000; ++i) a = &a->AddArray();
    const std::string text = root->ToJSON();
    // The root and the 200000 arrays below it make 200001 pairs of brackets, hence 400002
    // characters.
    EXPECT_EQ(text.size(), 400002u);
    EXPECT_EQ(root->Clone()->ToString(), text);
    // Frees the deep tree within the test, where a recursive release would show as a crash.
    root.reset();
}

TEST(Json, TreeBuilderRefusesEventsOutOfOrder) {
    {
        TJSONTreeBuilder b;
        b.StartObject();
        EXPECT_THROW(b.Null(), EJSONException);  // value without a name
        EXPECT_THROW(b.EndArray(), EJSONException);
        b.Key("k");
        EXPECT_THROW(b.Key("again"), EJSONException);
        // Still accepted after the refusals, and the final text holds just this member: a refused
        // event leaves the builder as it was.
        b.Number("1");
        b.EndObject();
        EXPECT_THROW(b.Null(), EJSONException);  // second top value
        EXPECT_EQ(b.Extract()->ToJSON(), R"({"k":1})");
    }
    {
        TJSONTreeBuilder b;
        b.StartArray();
        EXPECT_EQ(b.Extract(), nullptr);  // not complete
    }
}

// Values are carved from per-thread blocks: trees made on one thread may be
// changed and freed on another, also after the making thread has ended.
TEST(Json, TreesCrossThreads) {
    const std::string doc = R"({"a":[1.25,"text that is longer than sixteen bytes",{"b":null}],"c":true})";
    std::unique_ptr<TJSONValue> made;
    // Joined in the same statement, so the thread has ended before the tree is touched again.
    std::thread([&] {
        made = Parse(doc);
        made->As<TJSONObject>().AddPair("d", 7);
    }).join();
    ASSERT_TRUE(made);
    made->As<TJSONObject>().AddPair("e", "main");
    EXPECT_EQ(made->ToJSON(), R"({"a":[1.25,"text that is longer than sixteen bytes",{"b":null}],"c":true,"d":7,"e":"main"})");

    // Several threads hand their trees round a ring, each freeing a tree the
    // next one made while it keeps building.
    constexpr int threads = 4, rounds = 200;
    std::vector<std::unique_ptr<TJSONValue>> slots(threads);
    std::mutex lock;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value, because the loop changes its own while the threads run.
        workers.emplace_back([&, t] {
            for (int r = 0; r < rounds; ++r) {
                auto mine = Parse(doc);
                std::unique_ptr<TJSONValue> theirs;
                {
                    std::lock_guard<std::mutex> g(lock);
                    // Thread t empties its neighbour's slot and fills its own; with 4 threads,
                    // thread 3 takes from slot 0. The lock covers the two moves, and writing and
                    // freeing theirs happen outside it. A tree still waiting in slot t is freed by
                    // this second move, on the thread that made it.
                    theirs = std::move(slots[static_cast<std::size_t>((t + 1) % threads)]);
                    slots[static_cast<std::size_t>(t)] = std::move(mine);
                }
                // Null when the neighbour has not yet put down a tree or this thread has already
                // taken it.
                if (theirs) {
                    EXPECT_EQ(theirs->ToJSON(), doc);
                }
            }
        });
    }
    for (auto& w : workers) w.join();
    // After the joins no lock is needed. Trees left over are checked and then freed here, although
    // the threads that built them are gone.
    for (auto& s : slots) {
        if (s) {
            EXPECT_EQ(s->ToJSON(), doc);
        }
    }
    made.reset();
}
