/*
 * Writes values through TBinaryWriter, compares the raw bytes and reads them back through
 * TBinaryReader, then checks how both refuse bad input. Writer and reader work at the position of
 * the stream they are given, so the stream is rewound between uses, and values must be read in the
 * order and widths they were written.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "framework/rtl/BinaryReader.h"
#include "framework/rtl/ZLib.h"

using namespace Fw;

TEST(BinaryReader, ValuesRoundTripInLittleEndianOrder) {
    TBytesStream stream;
    {
        TBinaryWriter w(stream);
        w.WriteByte(0xAB);
        w.WriteInt8(-2);
        w.WriteBoolean(true);
        w.WriteUInt16(0x1234);
        w.WriteInt16(-3);
        w.WriteUInt32(0xDEADBEEF);
        w.WriteInt32(std::numeric_limits<std::int32_t>::min());
        w.WriteUInt64(0x0102030405060708ull);
        w.WriteInt64(-1);
        w.WriteSingle(1.5f);
        w.WriteDouble(-0.1);
        // WriteString stores the characters alone, with neither length nor terminator, so the
        // reader has to be told to take 3. WriteZeroTerminated adds the zero byte that its
        // counterpart looks for.
        w.WriteString("TVX");
        w.WriteZeroTerminated("key");
        w.WriteBytes(std::vector<std::uint8_t>{9, 8});
    }
    // Comparing bytes catches a mistake in byte order that writer and reader share and a round
    // trip would hide: 0x1234 must be stored as 34 12.
    const std::vector<std::uint8_t> want = {
        0xAB, 0xFE, 0x01, 0x34, 0x12, 0xFD, 0xFF, 0xEF, 0xBE, 0xAD, 0xDE, 0x00, 0x00, 0x00, 0x80,
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0x00, 0x00, 0xC0, 0x3F, 0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xB9, 0xBF, 'T', 'V', 'X', 'k', 'e', 'y', 0,
        9, 8};
    EXPECT_EQ(stream.Bytes(), want);

    stream.SetPosition(0);
    TBinaryReader r(stream);
    EXPECT_EQ(r.Remaining(), static_cast<std::int64_t>(want.size()));
    EXPECT_EQ(r.ReadByte(), 0xAB);
    EXPECT_EQ(r.ReadInt8(), -2);
    EXPECT_TRUE(r.ReadBoolean());
    EXPECT_EQ(r.ReadUInt16(), 0x1234);
    EXPECT_EQ(r.ReadInt16(), -3);
    EXPECT_EQ(r.ReadUInt32(), 0xDEADBEEF);
    EXPECT_EQ(r.ReadInt32(), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(r.ReadUInt64(), 0x0102030405060708ull);
    EXPECT_EQ(r.ReadInt64(), -1);
    EXPECT_EQ(r.ReadSingle(), 1.5f);
    EXPECT_EQ(r.ReadDouble(), -0.1);
    EXPECT_EQ(r.ReadString(3), "TVX");
    EXPECT_EQ(r.ReadZeroTerminated(), "key");
    EXPECT_EQ(r.ReadBytes(2), (std::vector<std::uint8_t>{9, 8}));
    EXPECT_EQ(r.Remaining(), 0);
    // At the end of the data a request for nothing still succeeds.
    EXPECT_EQ(r.ReadBytes(0), std::vector<std::uint8_t>{});
}

TEST(BinaryReader, ShortDataAndDamagedCountsRaiseReadErrors) {
    TBytesStream stream(std::vector<std::uint8_t>{1, 2, 3});
    TBinaryReader r(stream);
    // Four bytes are needed and three are there.
    EXPECT_THROW(r.ReadUInt32(), EReadError);
    stream.SetPosition(0);
    EXPECT_THROW(r.ReadBytes(-1), EReadError);
    // A length field far beyond the data fails without allocating it.
    EXPECT_THROW(r.ReadBytes(std::int64_t{1} << 40), EReadError);
    stream.SetPosition(0);
    EXPECT_THROW(r.ReadZeroTerminated(), EReadError);  // no terminator before the end
    stream.SetPosition(0);
    EXPECT_THROW(r.ReadZeroTerminated(2), EReadError);  // longer than allowed
    // The same over a stream that cannot tell its size cheaply.
    const std::vector<std::uint8_t> packed = ZCompressBytes("abc", 3, TZCompressionLevel::zcDefault);
    TBytesStream source(packed);
    // The reader pulls from the decompressor, which pulls from the packed bytes, so both must
    // outlive it.
    TZDecompressionStream z(source);
    TBinaryReader zr(z);
    EXPECT_EQ(zr.ReadString(2), "ab");
    EXPECT_THROW(zr.ReadBytes(std::int64_t{1} << 40), EReadError);

    TBytesStream out;
    TBinaryWriter w(out);
    // An embedded zero would cut the text short on reading, so the writer refuses it. The explicit
    // length keeps the view from ending at that zero itself.
    EXPECT_THROW(w.WriteZeroTerminated(std::string_view("a\0b", 3)), EWriteError);
}
