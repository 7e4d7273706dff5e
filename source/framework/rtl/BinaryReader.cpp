/*
 * Turns stream bytes into numbers and text and back, with the low byte first. Multi-byte integers
 * pass through a small local array and the two shift helpers, floating-point values travel as the
 * integer of the same width, and text goes through the byte routines. Each call moves the position
 * of the shared stream, so values must be read in the order in which they were written.
 */
#include "framework/rtl/BinaryReader.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace Fw {
namespace {

// Shifts give the same result on hosts of either byte order: the bytes 34 12 (hex) become 0x1234.
template <typename T>
T LittleEndianValue(const std::uint8_t* bytes) {
    T v = 0;
    // The inner cast widens the byte before the shift; as a plain int, it could not be shifted by
    // up to 56 bits for a 64-bit value.
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<T>(static_cast<T>(bytes[i]) << (8 * i));
    return v;
}

template <typename T>
void LittleEndianBytes(T v, std::uint8_t* bytes) {
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

[[noreturn]] void ShortRead() { throw EReadError("Stream read error"); }

}  // namespace

// ---------------------------------------------------------- TBinaryReader

std::uint8_t TBinaryReader::ReadByte() {
    std::uint8_t b = 0;
    FStream.ReadBuffer(&b, 1);
    return b;
}

std::uint16_t TBinaryReader::ReadUInt16() {
    std::uint8_t b[2];
    FStream.ReadBuffer(b, sizeof b);
    return LittleEndianValue<std::uint16_t>(b);
}

std::uint32_t TBinaryReader::ReadUInt32() {
    std::uint8_t b[4];
    FStream.ReadBuffer(b, sizeof b);
    return LittleEndianValue<std::uint32_t>(b);
}

std::uint64_t TBinaryReader::ReadUInt64() {
    std::uint8_t b[8];
    FStream.ReadBuffer(b, sizeof b);
    return LittleEndianValue<std::uint64_t>(b);
}

// Reinterprets the bits; a numeric conversion would change the value.
float TBinaryReader::ReadSingle() { return std::bit_cast<float>(ReadUInt32()); }

double TBinaryReader::ReadDouble() { return std::bit_cast<double>(ReadUInt64()); }

std::int64_t TBinaryReader::Remaining() {
    try {
        const std::int64_t left = FStream.Size() - FStream.Position();
        // A position beyond the end counts as nothing left, which keeps -1 free for a stream that
        // cannot tell.
        return left < 0 ? 0 : left;
    } catch (const Exception&) {
        return -1;  // a stream that cannot seek
    }
}

std::vector<std::uint8_t> TBinaryReader::ReadBytes(std::int64_t count) {
    if (count < 0) ShortRead();
    // Grow with the data that really arrives, a step at a time, so a count
    // far beyond the data fails at the end of the stream, not in allocation.
    std::vector<std::uint8_t> bytes;
    while (static_cast<std::int64_t>(bytes.size()) < count) {
        const std::size_t at = bytes.size();
        // The last step takes just the remainder, so nothing past count is consumed.
        const std::int64_t n = std::min(StreamCopyBufferSize, count - static_cast<std::int64_t>(at));
        bytes.resize(at + static_cast<std::size_t>(n));
        FStream.ReadBuffer(bytes.data() + at, n);
    }
    return bytes;
}

std::string TBinaryReader::ReadString(std::int64_t count) {
    const std::vector<std::uint8_t> bytes = ReadBytes(count);
    return std::string(bytes.begin(), bytes.end());
}

std::string TBinaryReader::ReadZeroTerminated(std::int64_t maxLength) {
    std::string text;
    for (;;) {
        const std::uint8_t b = ReadByte();
        if (b == 0) return text;
        // Tested after the zero check, so a text of exactly maxLength bytes still passes: with a
        // limit of 3, "abc" and its zero are read, while "abcd" raises at the "d".
        if (static_cast<std::int64_t>(text.size()) >= maxLength) ShortRead();
        text += static_cast<char>(b);
    }
}

// ---------------------------------------------------------- TBinaryWriter

void TBinaryWriter::WriteUInt16(std::uint16_t value) {
    std::uint8_t b[2];
    LittleEndianBytes(value, b);
    FStream.WriteBuffer(b, sizeof b);
}

void TBinaryWriter::WriteUInt32(std::uint32_t value) {
    std::uint8_t b[4];
    LittleEndianBytes(value, b);
    FStream.WriteBuffer(b, sizeof b);
}

void TBinaryWriter::WriteUInt64(std::uint64_t value) {
    std::uint8_t b[8];
    LittleEndianBytes(value, b);
    FStream.WriteBuffer(b, sizeof b);
}

void TBinaryWriter::WriteSingle(float value) { WriteUInt32(std::bit_cast<std::uint32_t>(value)); }

void TBinaryWriter::WriteDouble(double value) { WriteUInt64(std::bit_cast<std::uint64_t>(value)); }

void TBinaryWriter::WriteZeroTerminated(std::string_view text) {
    // Checked before anything is written, so a refused text leaves the stream untouched.
    // ReadZeroTerminated would stop at the inner zero and leave the rest to be read as the next
    // value.
    if (text.find('\0') != std::string_view::npos) throw EWriteError("Zero byte inside a zero-terminated text");
    WriteString(text);
    WriteByte(0);
}

}  // namespace Fw
