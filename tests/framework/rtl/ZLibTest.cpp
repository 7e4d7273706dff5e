/*
 * Checks the zlib wrappers by compressing generated data and inflating it again, both through the
 * stream classes and through the whole-data functions ZCompressBytes and ZDecompressBytes. The
 * Compress and Inflate helpers carry the stream path for most tests, over in-memory streams.
 * Besides round trips, the tests pin down the zlib, gzip and raw forms, where the source stream is
 * left, the output limit, and that damaged input ends in EZDecompressionError. Random data comes
 * from fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "framework/rtl/ZLib.h"

using namespace Fw;

namespace {

// Bytes are drawn in order from one seed, so a shorter sample is a prefix of a longer one: the
// 3000-byte sample equals the start of the 70000-byte one.
std::vector<std::uint8_t> SampleData(std::size_t size) {
    // Compressible but not trivial: words with a random sprinkle.
    std::vector<std::uint8_t> data(size);
    std::mt19937 rng(42);
    const char* words = "tavolin mesh vertex normal tangent ";
    const std::size_t n = std::strlen(words);
    for (std::size_t i = 0; i < size; ++i)
        data[i] = (rng() % 16 == 0) ? static_cast<std::uint8_t>(rng()) : static_cast<std::uint8_t>(words[i % n]);
    return data;
}

// The window bits choose the wrapper: 15 gives zlib, 15 + 16 gives gzip, -15 gives raw deflate
// with neither header nor checksum. Finish must run before the bytes are taken, or the end of the
// compressed data would be missing.
std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& data, TZCompressionLevel level,
                                   int windowBits = 15) {
    TBytesStream out;
    TZCompressionStream z(out, level, windowBits);
    z.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
    z.Finish();
    return out.Bytes();
}

std::vector<std::uint8_t> Inflate(const std::vector<std::uint8_t>& packed) {
    TBytesStream in(packed);
    TZDecompressionStream z(in);
    TMemoryStream out;
    out.CopyFrom(z, 0);
    const auto* p = out.Memory();
    return std::vector<std::uint8_t>(p, p + out.Size());
}

}  // namespace

TEST(ZLib, LevelsRoundTripAndHeaderByte) {
    // The extra 17 bytes keep the size from being a multiple of 1 MiB, so the last piece is a
    // partial one.
    const auto data = SampleData(3 * 1048576 + 17);  // several output buffers
    struct Case {
        TZCompressionLevel level;
        // Second byte of the zlib header: its top two bits tell the level class, and its low five
        // bits make the two-byte header a multiple of 31, as in 0x789C = 30876 = 31 * 996.
        std::uint8_t second;
    };
    const Case cases[] = {
        {TZCompressionLevel::zcNone, 0x01},
        {TZCompressionLevel::zcFastest, 0x01},
        {TZCompressionLevel::zcDefault, 0x9C},
        {TZCompressionLevel::zcMax, 0xDA},
    };
    for (const auto& c : cases) {
        const auto packed = Compress(data, c.level);
        ASSERT_GE(packed.size(), 2u);
        EXPECT_EQ(packed[0], 0x78);
        EXPECT_EQ(packed[1], c.second) << static_cast<int>(c.level);
        // Without compression the data goes into stored blocks, whose headers come on top of the
        // input, so the result has to be larger.
        if (c.level == TZCompressionLevel::zcNone)
            EXPECT_GT(packed.size(), data.size());
        else
            EXPECT_LT(packed.size(), data.size());
        EXPECT_EQ(Inflate(packed), data);
        EXPECT_EQ(ZDecompressBytes(packed, -1), data);
    }
}

TEST(ZLib, EmptyInputAndFinishOnDestruction) {
    TBytesStream out;
    {
        // The inner scope ends the compressor's life before out is read; out lives outside it
        // because the compressor writes to it until then.
        TZCompressionStream z(out, TZCompressionLevel::zcDefault);
    }  // completes the stream
    // Even empty input yields a header, an empty block and a checksum.
    EXPECT_GT(out.Size(), 0);
    EXPECT_TRUE(Inflate(out.Bytes()).empty());
    EXPECT_TRUE(ZDecompressBytes(ZCompressBytes({}), 0).empty());
}

TEST(ZLib, InflateDetectsGzipHeaderAndRawNeedsItsWindowBits) {
    const auto data = SampleData(5000);
    const auto gz = Compress(data, TZCompressionLevel::zcDefault, 15 + 16);
    ASSERT_EQ(gz[0], 0x1F);
    ASSERT_EQ(gz[1], 0x8B);
    EXPECT_EQ(Inflate(gz), data);
    EXPECT_EQ(ZDecompressBytes(gz, 1 << 20), data);

    // Raw data has nothing to detect the format from, so the reader must be given the same -15.
    const auto raw = Compress(data, TZCompressionLevel::zcMax, -15);
    TBytesStream in(raw);
    TZDecompressionStream z(in, -15);
    std::vector<std::uint8_t> back(data.size());
    z.ReadBuffer(back.data(), static_cast<std::int64_t>(back.size()));
    EXPECT_EQ(back, data);
    std::uint8_t extra;
    // Having received all 5000 bytes need not mean that the end of the stream was seen; one more
    // read must return 0, and only then is Finished checked.
    EXPECT_EQ(z.Read(&extra, 1), 0);
    EXPECT_TRUE(z.Finished());
}

TEST(ZLib, EveryGzipMemberIsReadAndTrailingBytesAreRefused) {
    const auto a = SampleData(70000), b = SampleData(3000);
    auto two = Compress(a, TZCompressionLevel::zcDefault, 15 + 16);
    const auto second = Compress(b, TZCompressionLevel::zcFastest, 15 + 16);
    two.insert(two.end(), second.begin(), second.end());
    auto both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(ZDecompressBytes(two, -1), both);
    EXPECT_EQ(Inflate(two), both);

    // Anything after the last member (or after a zlib stream) is refused by
    // the whole-data reader; the stream reader leaves it in its source.
    auto withTail = [](std::vector<std::uint8_t> v, std::vector<std::uint8_t> tail) {
        v.insert(v.end(), tail.begin(), tail.end());
        return v;
    };
    const auto zlib = ZCompressBytes(b);
    // The single 0x1F is only half of a gzip signature, so it counts as trailing data, not as a
    // further member. Mixed forms are refused too: gzip after zlib, and zlib after gzip.
    const std::vector<std::vector<std::uint8_t>> trailing = {
        withTail(two, {0}), withTail(two, {'x', 'y', 'z'}), withTail(two, {0x1F}), withTail(zlib, {'x'}),
        withTail(zlib, second), withTail(second, zlib)};
    for (std::size_t i = 0; i < trailing.size(); ++i) {
        try {
            (void)ZDecompressBytes(trailing[i], -1);
            ADD_FAILURE() << "accepted case " << i;
        } catch (const EZDecompressionError& e) {
            // The text is checked as well, so that a general corruption error would not pass for
            // this refusal.
            EXPECT_NE(e.Message().find("trailing data"), std::string::npos) << i << ": " << e.Message();
        }
    }
    TBytesStream in(withTail(two, {'x', 'y', 'z'}));
    TZDecompressionStream z(in);
    TMemoryStream out;
    out.CopyFrom(z, 0);
    EXPECT_EQ(out.Size(), static_cast<std::int64_t>(both.size()));
    // The three tail bytes must still be unread in the source, even if the decompressor had
    // fetched them along with its input.
    EXPECT_EQ(in.Position(), in.Size() - 3);
    // A second member cut short is damaged data.
    EXPECT_THROW(ZDecompressBytes(withTail(two, {0x1F, 0x8B, 8}), -1), EZDecompressionError);
    // Here the full signature and the method byte 8 are present, so a member has begun and its
    // missing rest is an error, unlike the lone 0x1F above.
    EXPECT_THROW(Inflate(withTail(two, {0x1F, 0x8B, 8})), EZDecompressionError);
}

TEST(ZLib, SourceIsLeftJustAfterTheCompressedData) {
    auto packed = ZCompressBytes(SampleData(1000), TZCompressionLevel::zcFastest);
    // The 4 is the length of the "HDR!" prefix; the four bytes of "TAIL" must stay behind this
    // position.
    const std::int64_t end = 4 + static_cast<std::int64_t>(packed.size());
    std::vector<std::uint8_t> file = {'H', 'D', 'R', '!'};
    file.insert(file.end(), packed.begin(), packed.end());
    file.insert(file.end(), {'T', 'A', 'I', 'L'});
    TBytesStream in(file);
    // The position is set before the decompressor is created, since that is where its compressed
    // data starts.
    in.SetPosition(4);
    TZDecompressionStream z(in);
    TMemoryStream out;
    out.CopyFrom(z, 0);  // count 0 rewinds the decompressor to its own start
    EXPECT_EQ(out.Size(), 1000);
    EXPECT_EQ(in.Position(), end);
}

TEST(ZLib, DecompressionStreamSeeksAndSize) {
    std::vector<std::uint8_t> data(200000);
    // i * 7 alone repeats every 256 bytes; adding i / 256 shifts each block, so a seek that lands
    // one block off reads different bytes.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    TBytesStream in(ZCompressBytes(data));
    TZDecompressionStream z(in);
    EXPECT_EQ(z.Size(), 200000);
    // Asking for the size must not move the reading position.
    EXPECT_EQ(z.Position(), 0);
    z.SetPosition(150000);  // forward
    std::uint8_t b[4];
    z.ReadBuffer(b, 4);
    EXPECT_EQ(std::memcmp(b, &data[150000], 4), 0);
    z.SetPosition(10);  // backward: starts over
    z.ReadBuffer(b, 4);
    EXPECT_EQ(std::memcmp(b, &data[10], 4), 0);
    EXPECT_THROW(z.Seek(-1, TSeekOrigin::soEnd), EZDecompressionError);
    EXPECT_THROW(z.Write(b, 1), EZDecompressionError);
}

TEST(ZLib, CorruptOrTruncatedDataRaises) {
    const auto data = SampleData(300000);
    const auto packed = ZCompressBytes(data, TZCompressionLevel::zcDefault);

    std::vector<std::vector<std::uint8_t>> bad;
    bad.push_back({});                                                      // nothing at all
    bad.push_back({0x78});                                                  // half a header
    bad.push_back({'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'});                // no header
    // Keep this as the fourth entry: bad[3] is used by index below for the check of the message.
    bad.push_back(std::vector<std::uint8_t>(packed.begin(), packed.begin() + packed.size() / 2));
    bad.push_back(std::vector<std::uint8_t>(packed.begin(), packed.end() - 1));  // checksum cut
    auto flipped = packed;
    // A zlib stream ends in a four-byte checksum, so this changes only the checksum and the data
    // before it still inflates.
    flipped[packed.size() - 2] ^= 0x55;  // checksum mismatch
    bad.push_back(flipped);
    auto garbage = packed;
    // The header stays intact, so the damage lies in the compressed body.
    for (std::size_t i = 100; i < 200; ++i) garbage[i] = static_cast<std::uint8_t>(i * 31);
    bad.push_back(garbage);

    for (std::size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_THROW(Inflate(bad[i]), EZDecompressionError);
        EXPECT_THROW(ZDecompressBytes(bad[i], -1), EZDecompressionError);
    }
    try {
        // The loop above has already required this call to raise; only the wording is checked
        // here.
        Inflate(bad[3]);
    } catch (const EZDecompressionError& e) {
        EXPECT_EQ(e.Message(), "unexpected end of compressed data");
    }
}

TEST(ZLib, DecompressBytesHonoursItsOutputLimit) {
    // A small input that inflates hugely must not be expanded past the limit.
    const std::vector<std::uint8_t> zeros(8 << 20, 0);
    const auto bomb = ZCompressBytes(zeros, TZCompressionLevel::zcMax);
    // Deflate shrinks by at most about 1032 to 1, so 8388608 zeros take a little over 8000 bytes.
    ASSERT_LT(bomb.size(), 20000u);
    EXPECT_THROW(ZDecompressBytes(bomb, 1 << 20), EZDecompressionError);
    // The limit is inclusive: output of exactly 8 MiB is accepted.
    EXPECT_EQ(ZDecompressBytes(bomb, 8 << 20).size(), zeros.size());
}

TEST(ZLib, CompressionStreamIsWriteOnlyAndCrc32) {
    TBytesStream out;
    TZCompressionStream z(out, TZCompressionLevel::zcDefault);
    z.WriteBuffer("abc", 3);
    // The position counts the bytes written before compression, not those that reached out.
    EXPECT_EQ(z.Position(), 3);
    char c;
    EXPECT_THROW(z.Read(&c, 1), EZCompressionError);
    z.Finish();
    EXPECT_THROW(z.WriteBuffer("d", 1), EZCompressionError);
    EXPECT_THROW(TZCompressionStream(out, TZCompressionLevel::zcDefault, 99), EZCompressionError);

    EXPECT_EQ(ZCrc32(0, "123456789", 9), 0xCBF43926u);
    // Passing the earlier result as the start value continues the checksum, so two pieces give the
    // same as the whole.
    EXPECT_EQ(ZCrc32(ZCrc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
}

TEST(ZLib, MutatedStreamsEndInDataOrAnError) {
    // Flipped, cut and random bytes: inflating either gives data or raises
    // the decompression error; never a hang, a crash or a read past the end.
    const auto data = SampleData(4000);
    const auto packed = ZCompressBytes(data, TZCompressionLevel::zcDefault);
    const auto gz = Compress(data, TZCompressionLevel::zcFastest, 15 + 16);
    std::mt19937 rng(5);
    int errors = 0;
    for (int i = 0; i < 200; ++i) {
        // Even rounds take the zlib bytes and odd ones the gzip bytes. With i % 4 below,
        // single-bit flips and scattered bytes therefore hit only zlib, while cuts and full
        // replacement hit only gzip, 50 rounds each.
        auto bytes = (i % 2 == 0) ? packed : gz;
        switch (i % 4) {
            case 0: bytes[rng() % bytes.size()] ^= static_cast<std::uint8_t>(1u << (rng() % 8)); break;
            // The remainder is below the current size, so the data always gets shorter and may
            // become empty.
            case 1: bytes.resize(rng() % bytes.size()); break;
            case 2:
                for (int k = 0; k < 4; ++k) bytes[rng() % bytes.size()] = static_cast<std::uint8_t>(rng());
                break;
            default:
                for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
                break;
        }
        try {
            const auto out = Inflate(bytes);
            EXPECT_LE(out.size(), data.size() * 2);
        } catch (const EZDecompressionError&) {
            // Only the stream reader's errors are counted. The whole-data call below may give data
            // or this same error; another exception type would fail the test.
            ++errors;
        }
        try {
            (void)ZDecompressBytes(bytes, 1 << 20);
        } catch (const EZDecompressionError&) {
        }
    }
    EXPECT_GT(errors, 150);  // checksums catch nearly every change
}
