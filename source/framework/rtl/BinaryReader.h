#pragma once
// Little-endian binary values on streams, whatever the host's byte order.
//
// A reader raises EReadError when the stream ends before a value is complete;
// ReadBytes allocates only as the data arrives, so a damaged length field
// cannot ask for unbounded memory.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/rtl/Streams.h"

namespace Fw {

class TBinaryReader {
public:
    // The stream is not owned and is read from its current position.
    explicit TBinaryReader(TStream& stream) : FStream(stream) {}
    TBinaryReader(const TBinaryReader&) = delete;
    TBinaryReader& operator=(const TBinaryReader&) = delete;

    TStream& BaseStream() const { return FStream; }

    std::uint8_t ReadByte();
    std::int8_t ReadInt8() { return static_cast<std::int8_t>(ReadByte()); }
    bool ReadBoolean() { return ReadByte() != 0; }
    std::uint16_t ReadUInt16();
    std::int16_t ReadInt16() { return static_cast<std::int16_t>(ReadUInt16()); }
    std::uint32_t ReadUInt32();
    std::int32_t ReadInt32() { return static_cast<std::int32_t>(ReadUInt32()); }
    std::uint64_t ReadUInt64();
    std::int64_t ReadInt64() { return static_cast<std::int64_t>(ReadUInt64()); }
    float ReadSingle();
    double ReadDouble();
    // Exactly count bytes (EReadError when fewer are left, and for a negative
    // count).
    std::vector<std::uint8_t> ReadBytes(std::int64_t count);
    // count bytes as a string (bytes unchanged).
    std::string ReadString(std::int64_t count);
    // Bytes up to a zero byte, which is read but not returned; at most
    // maxLength bytes before it (EReadError beyond, or at the end of the
    // stream).
    std::string ReadZeroTerminated(std::int64_t maxLength = 1 << 20);
    // Bytes the stream still holds after its position (for checking a count
    // read from the data before acting on it); -1 when the stream cannot tell.
    // A decompression stream answers by inflating to its end and back.
    std::int64_t Remaining();

private:
    TStream& FStream;
};

class TBinaryWriter {
public:
    // The stream is not owned and is written at its current position.
    explicit TBinaryWriter(TStream& stream) : FStream(stream) {}
    TBinaryWriter(const TBinaryWriter&) = delete;
    TBinaryWriter& operator=(const TBinaryWriter&) = delete;

    TStream& BaseStream() const { return FStream; }

    void WriteByte(std::uint8_t value) { FStream.WriteBuffer(&value, 1); }
    void WriteInt8(std::int8_t value) { WriteByte(static_cast<std::uint8_t>(value)); }
    void WriteBoolean(bool value) { WriteByte(value ? 1 : 0); }
    void WriteUInt16(std::uint16_t value);
    void WriteInt16(std::int16_t value) { WriteUInt16(static_cast<std::uint16_t>(value)); }
    void WriteUInt32(std::uint32_t value);
    void WriteInt32(std::int32_t value) { WriteUInt32(static_cast<std::uint32_t>(value)); }
    void WriteUInt64(std::uint64_t value);
    void WriteInt64(std::int64_t value) { WriteUInt64(static_cast<std::uint64_t>(value)); }
    void WriteSingle(float value);
    void WriteDouble(double value);
    void WriteBytes(const void* data, std::int64_t count) { FStream.WriteBuffer(data, count); }
    void WriteBytes(const std::vector<std::uint8_t>& bytes) {
        WriteBytes(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    }
    // The string's bytes, without length or terminator.
    void WriteString(std::string_view text) { WriteBytes(text.data(), static_cast<std::int64_t>(text.size())); }
    // The string's bytes and a zero byte (EWriteError when the text holds one).
    void WriteZeroTerminated(std::string_view text);

private:
    TStream& FStream;
};

}  // namespace Fw
