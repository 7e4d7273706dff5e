#include <gtest/gtest.h>

#include "framework/rtl/Encoding.h"

using namespace Fw;
using Bytes = std::vector<std::uint8_t>;

namespace {
// "Aé€😀": ASCII, two-byte, three-byte and four-byte UTF-8 characters.
const std::string Sample = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
}  // namespace

TEST(Encoding, RoundTripsThroughEveryUnicodeForm) {
    EXPECT_EQ(TEncoding::UTF8().GetBytes(Sample), Bytes(Sample.begin(), Sample.end()));
    const Bytes le = {0x41, 0x00, 0xE9, 0x00, 0xAC, 0x20, 0x3D, 0xD8, 0x00, 0xDE};
    const Bytes be = {0x00, 0x41, 0x00, 0xE9, 0x20, 0xAC, 0xD8, 0x3D, 0xDE, 0x00};
    EXPECT_EQ(TEncoding::Unicode().GetBytes(Sample), le);
    EXPECT_EQ(TEncoding::BigEndianUnicode().GetBytes(Sample), be);
    EXPECT_EQ(TEncoding::Unicode().GetString(le), Sample);
    EXPECT_EQ(TEncoding::BigEndianUnicode().GetString(be), Sample);
    EXPECT_EQ(TEncoding::UTF8().GetString(TEncoding::UTF8().GetBytes(Sample)), Sample);

    EXPECT_EQ(Utf16Length(Sample), 5u);  // the emoji is a surrogate pair
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(Sample)), Sample);
    EXPECT_EQ(TEncoding::Unicode().GetByteCount(Sample), 10u);
}

TEST(Encoding, SingleByteCodePageAndAscii) {
    const TEncoding& ansi = TEncoding::ANSI();
    EXPECT_EQ(ansi.GetBytes("Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC"), (Bytes{'G', 'r', 0xF6, 0xDF, 'e', ' ', 0x80}));
    EXPECT_EQ(ansi.GetString(Bytes{0xE4, 0x80, 0x81}), "\xC3\xA4\xE2\x82\xAC\xC2\x81");
    // Every byte decodes and encodes back to itself.
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(ansi.GetBytes(ansi.GetString(all)), all);
    // A character the code page lacks becomes "?".
    EXPECT_EQ(ansi.GetBytes("\xF0\x9F\x98\x80x"), (Bytes{'?', 'x'}));
    EXPECT_EQ(TEncoding::ASCII().GetBytes(Sample), (Bytes{'A', '?', '?', '?'}));
    EXPECT_EQ(TEncoding::ASCII().GetString(Bytes{'a', 0xE9}), "a?");
}

TEST(Encoding, ByteOrderMarkDetection) {
    struct Case {
        Bytes data;
        const TEncoding* want;
        std::size_t mark;
    };
    const Case cases[] = {
        {{0xEF, 0xBB, 0xBF, 'x'}, &TEncoding::UTF8(), 3},
        {{0xFF, 0xFE, 'x', 0}, &TEncoding::Unicode(), 2},
        {{0xFE, 0xFF, 0, 'x'}, &TEncoding::BigEndianUnicode(), 2},
        {{'<', '?'}, &TEncoding::ANSI(), 0},  // no mark: the default
        {{0xEF, 0xBB}, &TEncoding::ANSI(), 0},  // half a mark
        {{}, &TEncoding::ANSI(), 0},
    };
    for (const auto& c : cases) {
        const TEncoding* found = nullptr;
        EXPECT_EQ(TEncoding::GetBufferEncoding(c.data.data(), c.data.size(), found, TEncoding::ANSI()), c.mark);
        EXPECT_EQ(found, c.want);
    }
    // A given encoding only reports the length of its own mark.
    const Bytes le = {0xFF, 0xFE, 'x', 0};
    const TEncoding* given = &TEncoding::UTF8();
    EXPECT_EQ(TEncoding::GetBufferEncoding(le.data(), le.size(), given), 0u);
    given = &TEncoding::Unicode();
    EXPECT_EQ(TEncoding::GetBufferEncoding(le.data(), le.size(), given), 2u);
    EXPECT_EQ(TEncoding::Unicode().GetPreamble(), (Bytes{0xFF, 0xFE}));
}

TEST(Encoding, MalformedInputRaises) {
    const std::string badUtf8[] = {
        "\x80",              // stray continuation byte
        "\xC3",              // cut two-byte sequence
        "\xE2\x82",          // cut three-byte sequence
        "\xC0\xAF",          // overlong "/"
        "\xED\xA0\x80",      // encoded surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "ok\xFF",
    };
    for (const auto& s : badUtf8) {
        SCOPED_TRACE(s);
        EXPECT_FALSE(IsValidUtf8(s));
        EXPECT_THROW(Utf8ToUtf16(s), EEncodingError);
        EXPECT_THROW(TEncoding::UTF8().GetString(Bytes(s.begin(), s.end())), EEncodingError);
        EXPECT_THROW(TEncoding::Unicode().GetBytes(s), EEncodingError);
        EXPECT_THROW(TEncoding::ANSI().GetBytes(s), EEncodingError);
    }
    const Bytes badUtf16[] = {
        {0x41},                    // odd byte count
        {0x3D, 0xD8},              // high surrogate at the end
        {0x3D, 0xD8, 0x41, 0x00},  // high surrogate before a plain unit
        {0x00, 0xDE, 0x41, 0x00},  // lone low surrogate
    };
    for (const auto& b : badUtf16) EXPECT_THROW(TEncoding::Unicode().GetString(b), EEncodingError);
    EXPECT_THROW(Utf16ToUtf8(u"\xDC00"), EEncodingError);
    try {
        TEncoding::Unicode().GetString(Bytes{0x41, 0x00, 0x3D, 0xD8});
        FAIL();
    } catch (const EEncodingError& e) {
        EXPECT_EQ(e.Message(), "Unpaired UTF-16 surrogate at unit 1");
    }
}

TEST(Encoding, RandomBytesDecodeOrRaise) {
    // Valid text survives the round trip; anything else raises the encoding
    // error (the sanitizers watch for reads past the buffer).
    std::uint32_t seed = 3;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    const TEncoding* all[] = {&TEncoding::UTF8(), &TEncoding::Unicode(), &TEncoding::BigEndianUnicode(),
                              &TEncoding::ANSI(), &TEncoding::ASCII()};
    for (int i = 0; i < 3000; ++i) {
        Bytes b(next() % 9);
        for (auto& x : b) x = static_cast<std::uint8_t>(next() >> 13);
        for (const TEncoding* e : all) {
            try {
                const std::string s = e->GetString(b);
                EXPECT_TRUE(IsValidUtf8(s));
                if (e != &TEncoding::ASCII()) {
                    EXPECT_EQ(e->GetBytes(s), b);
                }
            } catch (const EEncodingError&) {
            }
        }
    }
}
