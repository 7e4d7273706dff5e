/*
 * Checks URL and Base64 encoding in both directions from tables of text pairs, then the inputs
 * that decoding tolerates and those it answers with EConvertError.
 */
#include <gtest/gtest.h>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/NetEncoding.h"

using namespace Fw;
using Bytes = std::vector<std::uint8_t>;

TEST(NetEncoding, UrlTable) {
    struct Case {
        const char* plain;
        const char* encoded;
    };
    const Case cases[] = {
        {"my tex #1.png", "my+tex+%231.png"},
        {"\xC3\xA9", "%C3%A9"},
        {"AZaz09!$'()*-.@_", "AZaz09!$'()*-.@_"},
        {"a/b\\c:d%e+f&g=h?i~", "a%2Fb%5Cc%3Ad%25e%2Bf%26g%3Dh%3Fi%7E"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TURLEncoding::Encode(c.plain), c.encoded) << c.plain;
        EXPECT_EQ(TURLEncoding::Decode(c.encoded), c.plain) << c.encoded;
    }
    // A doubled percent sign decodes to a single one and a plus to a blank.
    EXPECT_EQ(TURLEncoding::Decode("100%%+sure"), "100% sure");
    EXPECT_EQ(TURLEncoding::Decode("%c3%a9"), "\xC3\xA9");  // lower-case digits read too
}

TEST(NetEncoding, UrlDecodeRejectsBrokenEscapes) {
    // The last two are well-formed escapes, but the bytes they yield are not complete UTF-8.
    const char* bad[] = {"%", "abc%2", "%G1", "%1G", "%C3", "%FF"};
    for (const char* b : bad) EXPECT_THROW(TURLEncoding::Decode(b), EConvertError) << b;
    try {
        TURLEncoding::Decode("ab%zz");
        FAIL();
    } catch (const EConvertError& e) {
        // Positions count from 1: the percent sign follows two letters, so it stands at 3.
        EXPECT_EQ(e.Message(), "Invalid URL encoded character (%zz) at position 3");
    }
}

TEST(NetEncoding, Base64) {
    struct Case {
        const char* plain;
        const char* encoded;
    };
    const Case cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TBase64Encoding::Encode(c.plain), c.encoded);
        EXPECT_EQ(TBase64Encoding::Decode(c.encoded), c.plain);
    }
    Bytes all(256);
    // Covers each byte value once, in descending order, so bytes that are not text make the round
    // trip too.
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(255 - i);
    EXPECT_EQ(TBase64Encoding::DecodeStringToBytes(TBase64Encoding::EncodeBytesToString(all)), all);
    // Line breaks and missing padding are accepted.
    EXPECT_EQ(TBase64Encoding::Decode("Zm9v\r\nYmE"), "fooba");
    EXPECT_EQ(TBase64Encoding::Decode("Zg"), "f");

    // Padding may be absent but not partial: Zg passes above, Zg= is refused. So are data after
    // padding and the minus sign of the URL alphabet.
    const char* bad[] = {"Z", "Zm9vY", "Zg=", "Zg===", "Z===", "=Zg", "Zg==Zg==", "Zm9v!", "Zm-v", "Zm9\x80"};
    for (const char* b : bad) EXPECT_THROW(TBase64Encoding::DecodeStringToBytes(b), EConvertError) << b;
    EXPECT_THROW(TBase64Encoding::Decode("/w=="), EConvertError);  // byte 0xFF is not UTF-8 text
}
