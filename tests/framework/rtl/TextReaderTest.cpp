/*
 * Checks that text comes out of TStringReader and TStreamReader the same, whatever the source and
 * however its bytes arrive. StreamOf supplies a stream that may return many bytes per read and
 * TTrickleStream one that returns a single byte, and several tests run one table of cases over
 * both. Lines drains a reader and checks its state at the end. The other tests cover code points,
 * byte order marks, malformed bytes and who frees the stream. Readers get a raw stream pointer, so
 * a stream is declared before its reader and outlives it.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/rtl/IOUtils.h"
#include "framework/rtl/TextReader.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace TextReaderTestFile {

using namespace Fw;

namespace {

// Hands out at most one byte per read, so every character and line end
// straddles a read.
class TTrickleStream : public TMemoryStream {
public:
    explicit TTrickleStream(std::string_view bytes) {
        WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        // Writing leaves the position behind the last byte; without the rewind the first read
        // would already find the end.
        SetPosition(0);
    }
    // A request for nothing is passed on as 0, so it consumes no byte. A reader must take a short
    // read as "ask again", since here any longer request is cut to one byte.
    std::int64_t Read(void* buffer, std::int64_t count) override {
        return TMemoryStream::Read(buffer, count > 0 ? 1 : 0);
    }
};

std::unique_ptr<TMemoryStream> StreamOf(std::string_view bytes) {
    auto s = std::make_unique<TMemoryStream>();
    s->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    s->SetPosition(0);
    return s;
}

// Loops on the ReadLine that returns a bool, because an empty line and the end of the text would
// look alike in the string form. That form must give an empty string at the end, not raise.
std::vector<std::string> Lines(TTextReader& reader) {
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(line)) lines.push_back(line);
    EXPECT_TRUE(reader.EndOfStream());
    EXPECT_EQ(reader.ReadLine(), "");
    return lines;
}

using TLines = std::vector<std::string>;

}  // namespace

TEST(TextReader, LinesEndAtLfCrOrCrLfInEveryReader) {
    struct Case {
        std::string Text;
        TLines Want;
    };
    // From the one-byte stream this line has to be pieced together over at least 300 reads.
    const std::string longLine(300, 'x');
    // A line end closes a line and opens none, so "one\n" is one line. In "\r\r\n\n" the first CR
    // ends a line alone, CR LF ends the second and the last LF the third, which gives three empty
    // lines.
    const Case cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"a\nb\r\nc\rd", {"a", "b", "c", "d"}},
        {"\n\n", {"", ""}},
        {"\r\n\r\n", {"", ""}},
        {"\r\r\n\n", {"", "", ""}},
        {"a\r", {"a"}},
        {"v 1 2 3\r\n# note\r\nf 1 2 3\r\n", {"v 1 2 3", "# note", "f 1 2 3"}},
        {longLine + "\r\n" + longLine, {longLine, longLine}},
        {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC\n\xF0\x9F\x98\x80", {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC", "\xF0\x9F\x98\x80"}},
    };
    for (const Case& c : cases) {
        TStringReader fromString(c.Text);
        EXPECT_EQ(Lines(fromString), c.Want) << c.Text;
        auto stream = StreamOf(c.Text);
        TStreamReader fromStream(stream.get(), TEncoding::UTF8(), false, TStreamReader::MinBufferSize);
        EXPECT_EQ(Lines(fromStream), c.Want) << c.Text;
        // CR and LF of a pair now come in separate reads, so the reader has to carry the CR over
        // to the next read or it would report an extra empty line.
        TTrickleStream trickle(c.Text);
        TStreamReader fromTrickle(&trickle);
        EXPECT_EQ(Lines(fromTrickle), c.Want) << c.Text;
    }
}

TEST(TextReader, CharactersArePeekedAndReadAsCodePoints) {
    const std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // A é € 😀
    TTrickleStream trickle(text);
    TStreamReader stream(&trickle);
    TStringReader string(text);
    for (TTextReader* reader : std::initializer_list<TTextReader*>{&stream, &string}) {
        EXPECT_EQ(reader->Peek(), 'A');
        EXPECT_EQ(reader->Peek(), 'A');
        EXPECT_EQ(reader->Read(), 'A');
        // C3 A9 decodes to (3 << 6) + 0x29 = 0xE9: Read returns a whole code point, not a byte.
        // The last character likewise comes as 0x1F600, not as two surrogates.
        EXPECT_EQ(reader->Read(), 0xE9);
        EXPECT_EQ(reader->Peek(), 0x20AC);
        EXPECT_EQ(reader->Read(), 0x20AC);
        EXPECT_FALSE(reader->EndOfStream());
        EXPECT_EQ(reader->Read(), 0x1F600);
        EXPECT_EQ(reader->Peek(), -1);
        EXPECT_EQ(reader->Read(), -1);
        EXPECT_TRUE(reader->EndOfStream());
    }
    auto s = StreamOf("first\nsecond\r\nthird");
    TStreamReader reader(s.get());
    EXPECT_EQ(reader.ReadLine(), "first");
    // Reading by character, by line and to the end share one position, so the rest starts at
    // "econd". ReadToEnd keeps the CR LF as it stands.
    EXPECT_EQ(reader.Read(), 's');
    EXPECT_EQ(reader.ReadToEnd(), "econd\r\nthird");
    EXPECT_EQ(reader.ReadToEnd(), "");
}

TEST(TextReader, ByteOrderMarksAndEncodings) {
    struct Case {
        std::string Bytes;
        const TEncoding* Given;  // null: UTF-8 with detection
        bool Detect;
        std::string Want;
        // The encoding in use after reading, which detection may have changed from Given, as in
        // the last case.
        int CodePage;
    };
    // Texts with zero bytes carry an explicit length, as the literal would otherwise end at the
    // first zero. In the big-endian case D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    const Case cases[] = {
        {"\xEF\xBB\xBFv 1\n", nullptr, true, "v 1\n", 65001},
        {std::string("\xFF\xFE" "a\0\xAC\x20\n\0", 8), nullptr, true, "a\xE2\x82\xAC\n", 1200},
        {std::string("\xFE\xFF\0a\xD8\x3D\xDE\x00", 8), nullptr, true, "a\xF0\x9F\x98\x80", 1201},
        {"plain", nullptr, true, "plain", 65001},
        // Without detection a mark of the given encoding is still skipped,
        // one of another encoding is not.
        {"\xEF\xBB\xBFx", &TEncoding::UTF8(), false, "x", 65001},
        {std::string("\xFF\xFE" "b\0", 4), &TEncoding::Unicode(), false, "b", 1200},
        {"caf\xE9", &TEncoding::ANSI(), false, "caf\xC3\xA9", 1252},
        {"\xEF\xBB\xBF" "caf\xC3\xA9", &TEncoding::ANSI(), true, "caf\xC3\xA9", 65001},
    };
    for (const Case& c : cases) {
        for (int trickle = 0; trickle < 2; ++trickle) {
            std::unique_ptr<TMemoryStream> s = trickle ? std::make_unique<TTrickleStream>(c.Bytes) : StreamOf(c.Bytes);
            std::unique_ptr<TStreamReader> reader =
                c.Given ? std::make_unique<TStreamReader>(s.get(), *c.Given, c.Detect)
                        : std::make_unique<TStreamReader>(s.get(), c.Detect);
            EXPECT_EQ(reader->ReadToEnd(), c.Want) << c.Want;
            EXPECT_EQ(reader->CurrentEncoding().CodePage(), c.CodePage) << c.Want;
        }
    }
}

TEST(TextReader, ReadsFromTheStreamsCurrentPosition) {
    auto s = StreamOf("HEADERline 1\nline 2\n");
    // Skips the six bytes of "HEADER"; a reader that rewound its stream would return them in the
    // first line.
    s->SetPosition(6);
    TStreamReader reader(s.get());
    EXPECT_EQ(Lines(reader), (TLines{"line 1", "line 2"}));
}

TEST(TextReader, BrokenTextReadsAsReplacementsOrRaises) {
    // Stray bytes of another code page in UTF-8 text: one U+FFFD each broken
    // sequence, the rest of the line intact.
    struct Case {
        std::string Bytes;
        std::string Want;
    };
    // A cut-off but valid start such as E2 82 counts as one broken sequence. C0 can never start a
    // character, and A0 after ED or 90 after F4 is not allowed, so there each byte is replaced
    // separately.
    const Case cases[] = {
        {"caf\xE9 au lait", "caf\xEF\xBF\xBD au lait"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                          // cut off at the end
        {"\xE2\x82x", "\xEF\xBF\xBDx"},                        // cut off inside
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // past U+10FFFF
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        TTrickleStream trickle(c.Bytes);
        TStreamReader reader(&trickle);
        EXPECT_EQ(reader.ReadToEnd(), c.Want);
        auto s = StreamOf(c.Bytes);
        TStreamReader whole(s.get());
        EXPECT_EQ(whole.ReadToEnd(), c.Want);
        TStringReader string(c.Bytes);
        EXPECT_EQ(string.ReadToEnd(), c.Want);
    }
    // UTF-16 with an odd byte count or an unpaired surrogate cannot be read.
    const std::string badUtf16[] = {std::string("\xFF\xFE" "a\0b", 5), std::string("\xFF\xFE" "\x3D\xD8" "a\0", 6),
                                    std::string("\xFF\xFE" "\x00\xDC", 4)};
    // In turn: one byte left over after "a", a high surrogate followed by "a" instead of a low
    // one, and a low surrogate with no high one before it. The error comes from reading, not from
    // the constructor.
    for (const std::string& bytes : badUtf16) {
        TTrickleStream trickle(bytes);
        TStreamReader reader(&trickle);
        EXPECT_THROW(reader.ReadToEnd(), EEncodingError);
    }
}

TEST(TextReader, StreamsAndFiles) {
    try {
        // The cast makes plain that the stream constructor is meant, not the one taking a file
        // name.
        TStreamReader reader(static_cast<TStream*>(nullptr));
        FAIL();
    } catch (const EArgumentNilException& e) {
        EXPECT_EQ(e.Message(), "Parameter Stream cannot be nil");
    }
    const std::string dir = TPath::GetTempPath();
    const std::string missing = TPath::Combine(dir, "tavolin-" + TPath::GetRandomFileName());
    EXPECT_THROW(TStreamReader reader(missing), EFOpenError);

    const std::string name = TPath::Combine(dir, "tavolin-" + TPath::GetRandomFileName());
    {
        // The inner block destroys the writer before the same file is opened for reading.
        TFileStream file(name, fmCreate);
        const std::string text = "\xEF\xBB\xBFmtllib a.mtl\r\nusemtl red\r\n";
        file.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
    }
    {
        TStreamReader reader(name);
        EXPECT_EQ(Lines(reader), (TLines{"mtllib a.mtl", "usemtl red"}));
        // After Close the reader stays usable as an empty one: no stream, and Read reports the end
        // instead of raising.
        reader.Close();
        EXPECT_EQ(reader.BaseStream(), nullptr);
        EXPECT_EQ(reader.Read(), -1);
    }
    {
        // A reader that was handed its stream frees it when told to own it.
        auto* file = new TFileStream(name, fmOpenRead);
        TStreamReader reader(file);
        // Without this call nobody would delete the file stream. The block ends before the file is
        // removed, because some platforms refuse to delete an open file.
        reader.OwnStream();
        EXPECT_EQ(reader.ReadLine(), "mtllib a.mtl");
    }
    std::remove(name.c_str());
}

}  // namespace TextReaderTestFile
