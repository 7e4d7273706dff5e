/*
 * Wraps zlib's deflate and inflate as streams and as one-call helpers on byte vectors. The
 * compressing stream pushes what is written through a fixed output buffer into its destination,
 * and its zlib stream is complete only after Finish(). The decompressing stream pulls from its
 * source on demand, restarts zlib for gzip members that follow one another, and seeks backwards by
 * inflating again from the start. Both hold their zlib state behind a pointer, and keep only a
 * reference to the other stream, which must outlive them. ZDecompressBytes runs its own inflate
 * loop, because it limits the output and refuses trailing bytes.
 */
#include "framework/rtl/ZLib.h"

#include "framework/rtl/Format.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace Fw {
namespace {

constexpr std::size_t OutBufferSize = 65536;
constexpr std::size_t InBufferSize = 65536;
// zlib counts in 32-bit units; larger requests are fed in pieces.
constexpr std::int64_t MaxZChunk = 1 << 30;

std::string ZErrorText(int code, const z_stream& z) {
    // zlib's own message comes first because it names the exact fault; the codes below serve when
    // it left none. It must be read before deflateEnd or inflateEnd.
    if (z.msg != nullptr) return z.msg;
    switch (code) {
        case Z_STREAM_ERROR: return "stream error";
        case Z_DATA_ERROR: return "data error";
        case Z_MEM_ERROR: return "insufficient memory";
        case Z_BUF_ERROR: return "buffer error";
        case Z_VERSION_ERROR: return "incompatible version";
        case Z_NEED_DICT: return "need dictionary";
        default: return Format("error %d", code);
    }
}

// The offset added to the base size of 8..15 selects the wrapper: -15 is raw deflate, 31 (16 + 15)
// gzip, and 47 (32 + 15) detects zlib or gzip. Detection makes sense only for reading, so 47 is
// refused when deflating.
bool ValidWindowBits(int bits, bool inflating) {
    const int b = bits < 0 ? -bits : bits;
    if (b >= 8 && b <= 15) return true;
    if (bits > 0 && b >= 24 && b <= 31) return true;  // gzip wrapper
    if (inflating && bits > 0 && b >= 40 && b <= 47) return true;  // zlib or gzip
    return false;
}

// Window bits under which a stream may carry a gzip wrapper.
bool MayBeGzip(int windowBits) { return windowBits > 15; }

// Asks zlib to report the wrapper of the member that starts now: after its
// header, Head.done is 1 for a gzip member and -1 for a zlib one.
void WatchHeader(z_stream& z, gz_header& head, int windowBits) {
    // Clearing sets done to 0 and leaves the name, extra and comment pointers null, so zlib stores
    // none of those fields. zlib keeps the address of head and writes to it during later inflate
    // calls, so head must live as long as the stream does.
    head = gz_header{};
    if (MayBeGzip(windowBits)) inflateGetHeader(&z, &head);
}

// Reads two bytes, so the caller must know that both are there.
bool IsGzipStart(const std::uint8_t* p) { return p[0] == 0x1F && p[1] == 0x8B; }

}  // namespace

int ZLevel(TZCompressionLevel level) {
    switch (level) {
        case TZCompressionLevel::zcNone: return Z_NO_COMPRESSION;
        case TZCompressionLevel::zcFastest: return Z_BEST_SPEED;
        case TZCompressionLevel::zcDefault: return Z_DEFAULT_COMPRESSION;
        case TZCompressionLevel::zcMax: return Z_BEST_COMPRESSION;
    }
    // Reached only by a value cast into the enum that matches none of its names.
    throw EZCompressionError("invalid compression level");
}

// ---------------------------------------------------- TZCompressionStream

struct TZCompressionStream::TState {
    z_stream Z{};
    std::vector<std::uint8_t> Out = std::vector<std::uint8_t>(OutBufferSize);
    // Set only once deflateInit2 has succeeded. When the constructor throws before that, the state
    // is still destroyed, and deflateEnd must not run.
    bool Initialised = false;
    ~TState() {
        if (Initialised) deflateEnd(&Z);
    }
};

TZCompressionStream::TZCompressionStream(TStream& dest, TZCompressionLevel level, int windowBits)
    : FState(std::make_unique<TState>()), FDest(dest) {
    if (!ValidWindowBits(windowBits, false))
        throw EZCompressionError(Format("invalid window bits %d", windowBits));
    const int rc = deflateInit2(&FState->Z, ZLevel(level), Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) throw EZCompressionError(ZErrorText(rc, FState->Z));
    FState->Initialised = true;
}

// Finish() writes to the destination, so the destination must still exist when this object is
// destroyed.
TZCompressionStream::~TZCompressionStream() {
    try {
        Finish();
    } catch (...) {
        // A destructor cannot report; Finish() does.
    }
}

std::int64_t TZCompressionStream::Read(void*, std::int64_t) {
    throw EZCompressionError("Invalid stream operation");
}

std::int64_t TZCompressionStream::Write(const void* buffer, std::int64_t count) {
    if (FFinished) throw EZCompressionError("Invalid stream operation");
    if (count <= 0) return 0;
    z_stream& z = FState->Z;
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::int64_t left = count;
    while (left > 0) {
        // avail_in is a 32-bit count, so a write of 2.5 GiB goes in as pieces of 1, 1 and 0.5 GiB.
        const std::int64_t piece = std::min(left, MaxZChunk);
        z.next_in = const_cast<Bytef*>(p);
        z.avail_in = static_cast<uInt>(piece);
        // Every turn offers an empty output buffer and passes on what deflate made. deflate may
        // take input and give nothing yet; what it still holds comes out in later calls or in
        // Finish().
        while (z.avail_in > 0) {
            z.next_out = FState->Out.data();
            z.avail_out = static_cast<uInt>(FState->Out.size());
            const int rc = deflate(&z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_BUF_ERROR) throw EZCompressionError(ZErrorText(rc, z));
            const std::size_t have = FState->Out.size() - z.avail_out;
            if (have > 0) {
                FDest.WriteBuffer(FState->Out.data(), static_cast<std::int64_t>(have));
                FBytesOut += static_cast<std::int64_t>(have);
            }
        }
        p += piece;
        left -= piece;
    }
    // Counted only when the whole block went through, so a write that throws leaves the count as
    // it was.
    FBytesIn += count;
    return count;
}

std::int64_t TZCompressionStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    if (offset == 0 && origin == TSeekOrigin::soCurrent) return FBytesIn;
    throw EZCompressionError("Invalid stream operation");
}

void TZCompressionStream::Finish() {
    if (FFinished) return;
    // Set before the work, so that after a failure here the destructor does not try to write the
    // ending a second time.
    FFinished = true;
    z_stream& z = FState->Z;
    z.next_in = nullptr;
    z.avail_in = 0;
    // Z_OK means that the output buffer filled up before the end was written, so Z_FINISH is
    // repeated with an empty buffer until Z_STREAM_END.
    for (;;) {
        z.next_out = FState->Out.data();
        z.avail_out = static_cast<uInt>(FState->Out.size());
        const int rc = deflate(&z, Z_FINISH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            throw EZCompressionError(ZErrorText(rc, z));
        const std::size_t have = FState->Out.size() - z.avail_out;
        if (have > 0) {
            FDest.WriteBuffer(FState->Out.data(), static_cast<std::int64_t>(have));
            FBytesOut += static_cast<std::int64_t>(have);
        }
        if (rc == Z_STREAM_END) break;
        // With an empty buffer on offer and nothing produced, another turn would change nothing;
        // without this the loop would never end.
        if (rc == Z_BUF_ERROR && have == 0) throw EZCompressionError(ZErrorText(rc, z));
    }
}

// -------------------------------------------------- TZDecompressionStream

struct TZDecompressionStream::TState {
    z_stream Z{};
    gz_header Head{};
    std::vector<std::uint8_t> In = std::vector<std::uint8_t>(InBufferSize);
    bool Initialised = false;
    ~TState() {
        if (Initialised) inflateEnd(&Z);
    }
};

TZDecompressionStream::TZDecompressionStream(TStream& source, int windowBits)
    : FState(std::make_unique<TState>()), FSource(source), FWindowBits(windowBits) {
    if (!ValidWindowBits(windowBits, true))
        throw EZDecompressionError(Format("invalid window bits %d", windowBits));
    const int rc = inflateInit2(&FState->Z, windowBits);
    if (rc != Z_OK) throw EZDecompressionError(ZErrorText(rc, FState->Z));
    FState->Initialised = true;
    WatchHeader(FState->Z, FState->Head, FWindowBits);
    try {
        // Taken before the first read from the source, since Restart() returns to this position.
        FSourceStart = FSource.Position();
    } catch (const Exception&) {
        FSourceStart = -1;  // a source that cannot tell its position cannot restart
    }
}

TZDecompressionStream::~TZDecompressionStream() = default;

// Fills the buffer across as many source reads and gzip members as it takes. It returns fewer
// bytes than asked only at the end of the compressed data, and 0 on later calls; a source that
// stops too early raises instead.
std::int64_t TZDecompressionStream::Read(void* buffer, std::int64_t count) {
    if (count <= 0 || FFinished) return 0;
    z_stream& z = FState->Z;
    auto* out = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < count && !FFinished) {
        // The buffer is refilled from its front, so this must wait until zlib has used up all of
        // the input it holds.
        if (z.avail_in == 0 && !FSourceEnded) {
            const std::int64_t n = FSource.Read(FState->In.data(), static_cast<std::int64_t>(FState->In.size()));
            if (n <= 0) {
                // Not yet an error: zlib may still hold output that did not fit before. Truncation
                // is raised below, once inflate can make no more progress.
                FSourceEnded = true;
            } else {
                z.next_in = FState->In.data();
                z.avail_in = static_cast<uInt>(n);
            }
        }
        const std::int64_t room = std::min(count - done, MaxZChunk);
        z.next_out = out + done;
        z.avail_out = static_cast<uInt>(room);
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::int64_t produced = room - z.avail_out;
        done += produced;
        FPosition += produced;
        if (rc == Z_STREAM_END) {
            // A gzip member directly followed by another: the data goes on.
            if (FState->Head.done == 1 && NextIsGzipMember()) {
                // The reset leaves next_in and avail_in alone, so inflating goes on at the next
                // member's header. It does drop the header request, hence the new WatchHeader.
                // FPosition keeps counting across members.
                const int r = inflateReset(&z);
                if (r != Z_OK) throw EZDecompressionError(ZErrorText(r, z));
                WatchHeader(z, FState->Head, FWindowBits);
                continue;
            }
            FFinished = true;
            // Give back the input that follows the compressed data.
            if (z.avail_in > 0) {
                try {
                    // If the source gave 65536 bytes and the compressed data ended after 1000 of
                    // them, avail_in is 64536, and stepping back that far leaves the source at
                    // byte 1000. A source that cannot seek stays where it is.
                    FSource.Seek(-static_cast<std::int64_t>(z.avail_in), TSeekOrigin::soCurrent);
                } catch (const Exception&) {
                }
                z.avail_in = 0;
            }
            break;
        }
        // This class has no way to supply a preset dictionary, so such a stream cannot be read.
        if (rc == Z_NEED_DICT) throw EZDecompressionError("need dictionary");
        if (rc == Z_BUF_ERROR) {
            // No progress possible: the input is used up (the next turn reads
            // more, or fails when the source has ended).
            if (z.avail_in == 0 && FSourceEnded)
                throw EZDecompressionError("unexpected end of compressed data");
            if (z.avail_in != 0 && z.avail_out != 0) throw EZDecompressionError(ZErrorText(rc, z));
            continue;
        }
        if (rc != Z_OK) throw EZDecompressionError(ZErrorText(rc, z));
    }
    return done;
}

std::int64_t TZDecompressionStream::Write(const void*, std::int64_t) {
    throw EZDecompressionError("Invalid stream operation");
}

bool TZDecompressionStream::NextIsGzipMember() {
    z_stream& z = FState->Z;
    std::vector<std::uint8_t>& in = FState->In;
    if (z.avail_in < 2 && !FSourceEnded) {
        // Bring the bytes left to the front and top the buffer up.
        if (z.avail_in > 0) std::memmove(in.data(), z.next_in, z.avail_in);
        std::size_t have = z.avail_in;
        // A source may return a single byte at a time, so it is read until both signature bytes
        // are there or it ends.
        while (have < 2) {
            const std::int64_t n = FSource.Read(in.data() + have, static_cast<std::int64_t>(in.size() - have));
            if (n <= 0) {
                FSourceEnded = true;
                break;
            }
            have += static_cast<std::size_t>(n);
        }
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(have);
    }
    // The count is tested first, so a lone last byte is never taken for a signature.
    return z.avail_in >= 2 && IsGzipStart(z.next_in);
}

void TZDecompressionStream::Restart() {
    if (FSourceStart < 0) throw EZDecompressionError("Invalid stream operation");
    // Done before zlib's state is touched, so a source that refuses to move leaves that state as
    // it was.
    FSource.SetPosition(FSourceStart);
    const int rc = inflateReset(&FState->Z);
    if (rc != Z_OK) throw EZDecompressionError(ZErrorText(rc, FState->Z));
    // The reset keeps the input pointers, so bytes buffered from the old position must be dropped;
    // otherwise they would be inflated as the start of the data.
    FState->Z.avail_in = 0;
    FState->Z.next_in = nullptr;
    WatchHeader(FState->Z, FState->Head, FWindowBits);
    FPosition = 0;
    FFinished = false;
    FSourceEnded = false;
}

// Inflates into a scratch buffer of at most 64 KiB and discards it, with Read() advancing
// FPosition. The count must not be negative, as it sizes the buffer.
void TZDecompressionStream::Skip(std::int64_t count) {
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(std::min<std::int64_t>(count, 65536)));
    while (count > 0) {
        const std::int64_t n = Read(scratch.data(), std::min<std::int64_t>(count, scratch.size()));
        // The data ended first. A seek past the end therefore stops at the end, and Seek() returns
        // that smaller position.
        if (n <= 0) break;
        count -= n;
    }
}

std::int64_t TZDecompressionStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t target = 0;
    switch (origin) {
        case TSeekOrigin::soBeginning: target = offset; break;
        case TSeekOrigin::soCurrent: target = FPosition + offset; break;
        case TSeekOrigin::soEnd:
            if (offset != 0) throw EZDecompressionError("Invalid stream operation");
            while (!FFinished) Skip(std::int64_t(1) << 20);
            return FPosition;
    }
    if (target < 0) throw EZDecompressionError("Invalid stream operation");
    if (target == FPosition) return FPosition;
    // From position 100000 to 40000, Restart() sets FPosition to 0 and the Skip below inflates
    // 40000 bytes again. The distance must be computed after the restart.
    if (target < FPosition) Restart();
    Skip(target - FPosition);
    return FPosition;
}

// ----------------------------------------------------------------- helpers

std::vector<std::uint8_t> ZCompressBytes(const void* data, std::size_t size, TZCompressionLevel level) {
    // Declared outside the block so that it outlives the compressor, whose destructor may still
    // write to it.
    TBytesStream out;
    {
        TZCompressionStream z(out, level);
        z.WriteBuffer(data, static_cast<std::int64_t>(size));
        // Called explicitly so that a failure is raised here; the destructor would swallow it and
        // leave incomplete data.
        z.Finish();
    }
    return out.Bytes();
}

std::vector<std::uint8_t> ZCompressBytes(const std::vector<std::uint8_t>& bytes, TZCompressionLevel level) {
    return ZCompressBytes(bytes.data(), bytes.size(), level);
}

std::vector<std::uint8_t> ZDecompressBytes(const void* data, std::size_t size, std::int64_t maxOutput) {
    z_stream z{};
    int rc = inflateInit2(&z, 15 + 32);
    if (rc != Z_OK) throw EZDecompressionError(ZErrorText(rc, z));
    // Created only after inflateInit2 succeeded, so that inflateEnd runs on the return and on
    // every throw below.
    struct TEnd {
        z_stream* Z;
        ~TEnd() { inflateEnd(Z); }
    } end{&z};
    gz_header head{};
    WatchHeader(z, head, 15 + 32);
    std::vector<std::uint8_t> out;
    const auto* in = static_cast<const std::uint8_t*>(data);
    std::size_t inLeft = size;
    std::uint8_t chunk[65536];
    for (;;) {
        if (z.avail_in == 0 && inLeft > 0) {
            // Input is not copied; zlib reads the caller's memory directly, in pieces that fit its
            // 32-bit count.
            const std::size_t piece = std::min<std::size_t>(inLeft, MaxZChunk);
            z.next_in = const_cast<Bytef*>(in);
            z.avail_in = static_cast<uInt>(piece);
            in += piece;
            inLeft -= piece;
        }
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t have = sizeof chunk - z.avail_out;
        if (have > 0) {
            // Checked before the chunk is appended, and over all members together. With a limit of
            // 100000, the first 65536 bytes are kept and a second full chunk (131072 in all)
            // raises. A negative maxOutput means no limit.
            if (maxOutput >= 0 && static_cast<std::int64_t>(out.size() + have) > maxOutput)
                throw EZDecompressionError(
                    Format("decompressed data larger than the allowed %d bytes", maxOutput));
            out.insert(out.end(), chunk, chunk + have);
        }
        if (rc == Z_STREAM_END) {
            // The input left starts right at z.next_in, in one piece.
            const std::size_t rest = z.avail_in + inLeft;
            if (rest == 0) break;
            // Stricter than the stream class, which hands following bytes back to its source: here
            // anything but another gzip member is an error. Reading two bytes at next_in is valid
            // even when avail_in is 1, because the caller's block continues behind it.
            if (head.done != 1 || rest < 2 || !IsGzipStart(z.next_in))
                throw EZDecompressionError(Format("%d bytes of trailing data after the compressed data", rest));
            rc = inflateReset(&z);
            if (rc != Z_OK) throw EZDecompressionError(ZErrorText(rc, z));
            WatchHeader(z, head, 15 + 32);
            continue;
        }
        if (rc == Z_NEED_DICT) throw EZDecompressionError("need dictionary");
        if (rc == Z_BUF_ERROR) {
            // Empty input ends up here too, as zlib finds no header to read.
            if (z.avail_in == 0 && inLeft == 0)
                throw EZDecompressionError("unexpected end of compressed data");
            if (z.avail_in != 0 && have == 0) throw EZDecompressionError(ZErrorText(rc, z));
            continue;
        }
        if (rc != Z_OK) throw EZDecompressionError(ZErrorText(rc, z));
    }
    return out;
}

std::vector<std::uint8_t> ZDecompressBytes(const std::vector<std::uint8_t>& bytes, std::int64_t maxOutput) {
    return ZDecompressBytes(bytes.data(), bytes.size(), maxOutput);
}

// A long block can be summed in parts by passing each result in as the next crc. With size 0 the
// loop does not run and crc comes back unchanged.
std::uint32_t ZCrc32(std::uint32_t crc, const void* data, std::size_t size) {
    const auto* p = static_cast<const Bytef*>(data);
    uLong c = crc;
    while (size > 0) {
        const std::size_t piece = std::min<std::size_t>(size, MaxZChunk);
        c = crc32(c, p, static_cast<uInt>(piece));
        p += piece;
        size -= piece;
    }
    return static_cast<std::uint32_t>(c);
}

}  // namespace Fw
