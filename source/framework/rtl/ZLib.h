#pragma once
// Compression streams over zlib: deflate into a destination stream, inflate
// from a source stream, and byte-vector helpers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Streams.h"

namespace Fw {

FW_DECLARE_EXCEPTION(EZLibError, EStreamError)
FW_DECLARE_EXCEPTION(EZCompressionError, EZLibError)
FW_DECLARE_EXCEPTION(EZDecompressionError, EZLibError)

enum class TZCompressionLevel { zcNone, zcFastest, zcDefault, zcMax };

// The zlib level of a compression level: 0, 1, -1 (zlib's default) and 9.
int ZLevel(TZCompressionLevel level);

// Write-only: every byte written is deflated into dest. windowBits follows
// zlib: 8..15 for the zlib wrapper, -8..-15 for raw deflate, 16 + 8..15 for
// the gzip wrapper. The stream is completed by Finish() or on destruction
// (which swallows a failure: call Finish() to see it).
class TZCompressionStream : public TStream {
public:
    TZCompressionStream(TStream& dest, TZCompressionLevel level = TZCompressionLevel::zcDefault,
                        int windowBits = 15);
    ~TZCompressionStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    // Only Seek(0, soCurrent) is allowed: the count of bytes written so far.
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

    // Flushes the rest of the compressed data and ends the zlib stream;
    // later calls do nothing. Writing after Finish raises.
    void Finish();
    std::int64_t BytesIn() const { return FBytesIn; }
    std::int64_t BytesOut() const { return FBytesOut; }

private:
    struct TState;
    std::unique_ptr<TState> FState;
    TStream& FDest;
    std::int64_t FBytesIn = 0;
    std::int64_t FBytesOut = 0;
    bool FFinished = false;
};

// Read-only: inflates from source, starting at source's position when
// created. The default window bits detect a zlib or a gzip header. A gzip
// member directly followed by another gzip member goes on with it, as gzip
// files may hold several. Corrupt or truncated data raises
// EZDecompressionError. At the end of the compressed data the source is put
// back to the first byte after it (when the source can seek).
class TZDecompressionStream : public TStream {
public:
    explicit TZDecompressionStream(TStream& source, int windowBits = 15 + 32);
    ~TZDecompressionStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    // Positions count inflated bytes. Forward seeks inflate and discard,
    // backward seeks start again from the beginning; soEnd allows only
    // offset 0 (inflates to the end, so Size() works).
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

    // True once the end of the compressed data was reached.
    bool Finished() const { return FFinished; }

private:
    void Restart();
    void Skip(std::int64_t count);
    // At the end of a gzip member: whether another one follows.
    bool NextIsGzipMember();

    struct TState;
    std::unique_ptr<TState> FState;
    TStream& FSource;
    std::int64_t FSourceStart = 0;
    std::int64_t FPosition = 0;
    int FWindowBits;
    bool FFinished = false;
    bool FSourceEnded = false;
};

// One whole zlib stream (zlib wrapper) of bytes.
std::vector<std::uint8_t> ZCompressBytes(const void* data, std::size_t size,
                                         TZCompressionLevel level = TZCompressionLevel::zcDefault);
std::vector<std::uint8_t> ZCompressBytes(const std::vector<std::uint8_t>& bytes,
                                         TZCompressionLevel level = TZCompressionLevel::zcDefault);

// Inflates one whole stream (zlib or gzip wrapper; every member of a gzip
// stream); raises EZDecompressionError when the data is corrupt or
// truncated, when bytes follow the compressed data, or when it would inflate
// to more than maxOutput bytes.
std::vector<std::uint8_t> ZDecompressBytes(const void* data, std::size_t size, std::int64_t maxOutput);
std::vector<std::uint8_t> ZDecompressBytes(const std::vector<std::uint8_t>& bytes, std::int64_t maxOutput);

// CRC-32 as zlib computes it; start with crc 0.
std::uint32_t ZCrc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace Fw
