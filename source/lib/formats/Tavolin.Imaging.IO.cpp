/*
 * Lets the same image code read and write files, caller-held streams or a fixed block of memory
 * through interchangeable tables of functions. Each table casts an untyped handle back to its own
 * type without a check, so a handle must stay with the table that opened it. File handles go
 * through TBufferedStream, which holds one block in memory and writes it back, if changed, before
 * moving to another. RemainingInput, ReadExact and WriteExact work over any table, and
 * CurrentImageIO keeps one table per thread. A file handle ends with either its close function or
 * FileDiscard, since both free it.
 */
#include "lib/formats/Tavolin.Imaging.IO.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "framework/rtl/Format.h"
#include "framework/rtl/Streams.h"

namespace Tavolin {

// --- TBufferedStream --------------------------------------------------------

TBufferedStream::TBufferedStream(Fw::TStream* AStream) : FStream(AStream) {
    FBuffer = new std::uint8_t[static_cast<std::size_t>(FBufSize)];
    // Positions are 32-bit, so bytes of a stream beyond 2,147,483,647 are out of reach.
    const std::int64_t size = FStream->Size();
    FSize = static_cast<std::int32_t>(std::min<std::int64_t>(size, std::numeric_limits<std::int32_t>::max()));
}

TBufferedStream::~TBufferedStream() {
    try {
        Commit();
    } catch (...) {
        // A failed final write cannot be reported from here.
    }
    delete[] FBuffer;
    // Block transfers leave the stream at the end of a block, so it is moved to the position
    // reached through the buffer. The stream itself is not deleted here, and errors stop here
    // because an exception leaving a destructor ends the program.
    try {
        FStream->Seek(Position(), Fw::TSeekOrigin::soBeginning);
    } catch (...) {
    }
}

// Loads the block at FBufStart. Fewer bytes than FBufSize are accepted, as in the last block, but
// none at all is an error, because callers load only where FSize promises data.
void TBufferedStream::ReadBuffer() {
    if (FStream->Seek(FBufStart, Fw::TSeekOrigin::soBeginning) == -1)
        throw Fw::Exception("TBufferedStream.ReadBuffer: seek failed");
    const std::int64_t n = FStream->Read(FBuffer, FBufSize);
    if (n <= 0) throw Fw::Exception("TBufferedStream.ReadBuffer: read failed");
    FBytesInBuf = static_cast<std::int32_t>(n);
}

// Writes the FBytesInBuf valid bytes of the block, changed or not. FDirty is left to the callers,
// which clear it only after success, so a block that failed stays marked for the next Commit.
void TBufferedStream::WriteBuffer() {
    if (FStream->Seek(FBufStart, Fw::TSeekOrigin::soBeginning) == -1)
        throw Fw::Exception("TBufferedStream.WriteBuffer: seek failed");
    std::int64_t written;
    try {
        written = FStream->Write(FBuffer, FBytesInBuf);
    } catch (const Fw::Exception& e) {
        // A stream that tells why (the file and the system's reason) is heard.
        throw Fw::Exception(Fw::Format("TBufferedStream.WriteBuffer: write failed: %s", e.Message()));
    }
    if (written != FBytesInBuf) throw Fw::Exception("TBufferedStream.WriteBuffer: write failed");
}

void TBufferedStream::Commit() {
    if (FDirty) {
        WriteBuffer();
        FDirty = false;
    }
}

std::int32_t TBufferedStream::Read(void* Buffer, std::int32_t Count) {
    // A position past the end makes Count negative here, and the next line turns that into a read
    // of nothing.
    if (Count > FSize - Position()) Count = FSize - Position();
    if (Count <= 0) return 0;
    if (FBytesInBuf == 0) ReadBuffer();
    auto* out = static_cast<std::uint8_t*>(Buffer);
    std::int32_t part = std::min(Count, std::max(0, FBytesInBuf - FBufPos));
    std::memcpy(out, FBuffer + FBufPos, static_cast<std::size_t>(part));
    std::int32_t done = part;
    std::int32_t last = FBufPos + part;
    while (done < Count) {
        // The buffer holds a single block, so changes must reach the stream before the next block
        // overwrites them.
        if (FDirty) {
            WriteBuffer();
            FDirty = false;
        }
        FBufStart += FBufSize;
        FBufPos = 0;
        ReadBuffer();
        part = std::min(Count - done, FBytesInBuf);
        std::memcpy(out + done, FBuffer, static_cast<std::size_t>(part));
        done += part;
        last = part;
    }
    FBufPos = last;
    // FBufPos is kept below FBufSize. The following block is only marked as not loaded, so a read
    // that stops exactly at the end of the stream does not try to load past it.
    if (FBufPos >= FBufSize) {
        Commit();
        FBufStart += FBufSize;
        FBufPos = 0;
        FBytesInBuf = 0;
    }
    return Count;
}

std::int32_t TBufferedStream::Write(const void* Buffer, std::int32_t Count) {
    if (Count <= 0) return 0;
    // The existing block is loaded first because WriteBuffer stores whole blocks; without this the
    // bytes around the new ones would be lost.
    if (FBytesInBuf == 0 && FBufStart < FSize) ReadBuffer();
    const auto* in = static_cast<const std::uint8_t*>(Buffer);
    std::int32_t part = std::min(Count, FBufSize - FBufPos);
    std::memcpy(FBuffer + FBufPos, in, static_cast<std::size_t>(part));
    FDirty = true;
    std::int32_t done = part;
    std::int32_t last = FBufPos + part;
    // Each pass stores a filled block and goes on in the next. If FBufSize were 8, with FBufPos 6
    // and Count 12, the parts would be 2, 8 and 2 bytes, ending at FBufPos 2. FDirty stays set
    // because new bytes follow at once.
    while (done < Count) {
        FBytesInBuf = FBufSize;
        WriteBuffer();
        FBufStart += FBufSize;
        FBufPos = 0;
        FBytesInBuf = 0;
        if (FBufStart < FSize) ReadBuffer();
        part = std::min(Count - done, FBufSize);
        std::memcpy(FBuffer, in + done, static_cast<std::size_t>(part));
        done += part;
        last = part;
    }
    FBufPos = last;
    // A write inside a loaded block must not shorten it: with 8 valid bytes and a write ending at
    // 5, 8 stay valid. FSize then grows only if the block now reaches past it.
    FBytesInBuf = std::max(FBytesInBuf, FBufPos);
    FSize = std::max(FSize, FBufStart + FBytesInBuf);
    if (FBufPos >= FBufSize) {
        WriteBuffer();
        FDirty = false;
        FBufStart += FBufSize;
        FBufPos = 0;
        FBytesInBuf = 0;
    }
    return Count;
}

// Moves only the logical position; the stream is touched only when a changed block has to be
// written. A target past FSize is allowed and does not change FSize.
std::int32_t TBufferedStream::Seek(std::int32_t Offset, std::int32_t Origin) {
    std::int64_t target;
    switch (Origin) {
        case 0: target = Offset; break;
        case 1: target = static_cast<std::int64_t>(Position()) + Offset; break;
        case 2: target = static_cast<std::int64_t>(FSize) + Offset; break;
        default: throw Fw::Exception("TBufferedStream.Seek: invalid origin");
    }
    target = std::clamp<std::int64_t>(target, 0, std::numeric_limits<std::int32_t>::max());
    const auto offset = static_cast<std::int32_t>(target);
    // The mask rounds down to a block start and needs FBufSize to be a power of two. If it were 8,
    // offset 21 would give start 16 and FBufPos 5.
    const std::int32_t start = offset & ~(FBufSize - 1);
    if (start != FBufStart) {
        // Commit comes before FBufStart changes, since WriteBuffer uses it as the place to write;
        // if it throws, the old position still stands.
        Commit();
        FBufStart = start;
        FBytesInBuf = 0;
    }
    FBufPos = offset - start;
    return offset;
}

namespace {

// Saturates instead of wrapping: 3,000,000,000 becomes 2,147,483,647, where a plain cast would
// give a negative position.
std::int32_t Clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// --- file set ---------------------------------------------------------------

TImageHandle Buffered(Fw::TStream* file) {
    try {
        return new TBufferedStream(file);
    } catch (...) {
        delete file;
        throw;
    }
}
TImageHandle FileOpenRead(const void* source) {
    const auto& name = *static_cast<const std::string*>(source);
    return Buffered(new Fw::TFileStream(name, Fw::fmOpenRead | Fw::fmShareDenyWrite));
}
// A new file written beside the target, which replaces the target when the
// handle is closed (FileDiscard drops it and keeps the target).
TImageHandle FileOpenWrite(const void* target) {
    return Buffered(new Fw::TAtomicFileStream(*static_cast<const std::string*>(target)));
}
// The last block is written here, and a written file put in its target's
// place, so that a failed write (a full disk, a file size limit) reaches the
// caller; the handle is released either way.
void FileClose(TImageHandle h) {
    auto* b = static_cast<TBufferedStream*>(h);
    Fw::TStream* s = b->Stream();
    std::exception_ptr failure;
    try {
        // The buffered block must reach the file before the file is committed, or the target would
        // lack its last bytes. If the first step throws, the second is skipped.
        b->Commit();
        if (auto* file = dynamic_cast<Fw::TAtomicFileStream*>(s)) file->Commit();
    } catch (...) {
        failure = std::current_exception();
    }
    // The buffer goes first because its destructor still seeks in the stream.
    delete b;
    delete s;
    if (failure) std::rethrow_exception(failure);
}
bool FileEof(TImageHandle h) {
    auto* b = static_cast<TBufferedStream*>(h);
    return b->Position() == b->Size();
}
std::int32_t FileSeek(TImageHandle h, std::int32_t offset, std::int32_t origin) {
    return static_cast<TBufferedStream*>(h)->Seek(offset, origin);
}
std::int32_t FileTell(TImageHandle h) { return static_cast<TBufferedStream*>(h)->Position(); }
std::int32_t FileRead(TImageHandle h, void* buffer, std::int32_t count) {
    return static_cast<TBufferedStream*>(h)->Read(buffer, count);
}
std::int32_t FileWrite(TImageHandle h, const void* buffer, std::int32_t count) {
    return static_cast<TBufferedStream*>(h)->Write(buffer, count);
}

// --- stream set -------------------------------------------------------------

TImageHandle StreamOpen(const void* source) { return const_cast<void*>(source); }
void StreamClose(TImageHandle) {}
bool StreamEof(TImageHandle h) {
    auto* s = static_cast<Fw::TStream*>(h);
    return s->Position() == s->Size();
}
std::int32_t StreamSeek(TImageHandle h, std::int32_t offset, std::int32_t origin) {
    const Fw::TSeekOrigin o = origin == 0   ? Fw::TSeekOrigin::soBeginning
                              : origin == 1 ? Fw::TSeekOrigin::soCurrent
                                            : Fw::TSeekOrigin::soEnd;
    return Clamp32(static_cast<Fw::TStream*>(h)->Seek(offset, o));
}
std::int32_t StreamTell(TImageHandle h) { return Clamp32(static_cast<Fw::TStream*>(h)->Position()); }
std::int32_t StreamRead(TImageHandle h, void* buffer, std::int32_t count) {
    if (count <= 0) return 0;
    return Clamp32(static_cast<Fw::TStream*>(h)->Read(buffer, count));
}
std::int32_t StreamWrite(TImageHandle h, const void* buffer, std::int32_t count) {
    if (count <= 0) return 0;
    return Clamp32(static_cast<Fw::TStream*>(h)->Write(buffer, count));
}

// --- memory set -------------------------------------------------------------
// A position outside 0..Size is kept by Seek but reads and writes nothing.

TImageHandle MemoryOpen(const void* source) { return const_cast<void*>(source); }
void MemoryClose(TImageHandle) {}
bool MemoryEof(TImageHandle h) {
    auto* m = static_cast<TMemoryIORec*>(h);
    return m->Position == m->Size;
}
// An unknown origin leaves the position as it is, unlike the file set, which throws, and the
// stream set, which takes it as the end.
std::int32_t MemorySeek(TImageHandle h, std::int32_t offset, std::int32_t origin) {
    auto* m = static_cast<TMemoryIORec*>(h);
    switch (origin) {
        case 0: m->Position = offset; break;
        case 1: m->Position = Clamp32(static_cast<std::int64_t>(m->Position) + offset); break;
        case 2: m->Position = Clamp32(static_cast<std::int64_t>(m->Size) + offset); break;
        default: break;
    }
    return m->Position;
}
std::int32_t MemoryTell(TImageHandle h) { return static_cast<TMemoryIORec*>(h)->Position; }
// Limits a transfer to what lies between Position and Size: with Size 10 and Position 7, a request
// for 5 gives 3. Writes share this limit, so the block never grows.
std::int32_t MemoryAvailable(const TMemoryIORec* m, std::int32_t count) {
    if (m->Position < 0 || m->Position > m->Size || count <= 0) return 0;
    return std::min(count, m->Size - m->Position);
}
std::int32_t MemoryRead(TImageHandle h, void* buffer, std::int32_t count) {
    auto* m = static_cast<TMemoryIORec*>(h);
    count = MemoryAvailable(m, count);
    if (count > 0) std::memcpy(buffer, static_cast<const std::uint8_t*>(m->Data) + m->Position, count);
    m->Position += count;
    return count;
}
std::int32_t MemoryWrite(TImageHandle h, const void* buffer, std::int32_t count) {
    auto* m = static_cast<TMemoryIORec*>(h);
    count = MemoryAvailable(m, count);
    if (count > 0) std::memcpy(static_cast<std::uint8_t*>(m->Data) + m->Position, buffer, count);
    m->Position += count;
    return count;
}

}  // namespace

void FileDiscard(TImageHandle Handle) noexcept {
    auto* b = static_cast<TBufferedStream*>(Handle);
    Fw::TStream* s = b->Stream();
    // Discarding comes before the buffer's destructor, which may still try to write its last
    // block; exceptions from that are swallowed there. A handle opened for reading has no atomic
    // file and is simply released.
    if (auto* file = dynamic_cast<Fw::TAtomicFileStream*>(s)) file->Discard();
    delete b;
    delete s;
}

// The entries are matched by position, so their order must follow the fields of TImageIOFunctions.
// The other two sets use one open function for both directions.
const TImageIOFunctions FileIO{FileOpenRead, FileOpenWrite, FileClose, FileEof,
                               FileSeek,     FileTell,      FileRead,  FileWrite};
const TImageIOFunctions StreamIO{StreamOpen, StreamOpen, StreamClose, StreamEof,
                                 StreamSeek, StreamTell, StreamRead,  StreamWrite};
const TImageIOFunctions MemoryIO{MemoryOpen, MemoryOpen, MemoryClose, MemoryEof,
                                 MemorySeek, MemoryTell, MemoryRead,  MemoryWrite};

// Measures by seeking to the end and back, so the handle must be seekable. A position already past
// the end counts as 0.
std::int64_t RemainingInput(const TImageIOFunctions& IO, TImageHandle Handle) {
    const std::int32_t position = IO.Tell(Handle);
    const std::int32_t end = IO.Seek(Handle, 0, smFromEnd);
    IO.Seek(Handle, position, smFromBeginning);
    return std::max<std::int64_t>(0, static_cast<std::int64_t>(end) - position);
}

// Splits a 64-bit count into parts of at most 1 GiB, which fit the 32-bit functions: 2.5 GiB takes
// three calls. On a short read it throws with the buffer partly filled; a count of zero or less
// does nothing.
void ReadExact(const TImageIOFunctions& IO, TImageHandle Handle, void* Buffer, std::int64_t Count) {
    auto* out = static_cast<std::uint8_t*>(Buffer);
    while (Count > 0) {
        const auto part = static_cast<std::int32_t>(std::min<std::int64_t>(Count, 1 << 30));
        if (IO.Read(Handle, out, part) != part) throw Fw::Exception("Unexpected end of image data.");
        out += part;
        Count -= part;
    }
}

// With MemoryIO, data larger than the room left throws after the part that fits has been stored.
void WriteExact(const TImageIOFunctions& IO, TImageHandle Handle, const void* Buffer, std::int64_t Count) {
    const auto* in = static_cast<const std::uint8_t*>(Buffer);
    while (Count > 0) {
        const auto part = static_cast<std::int32_t>(std::min<std::int64_t>(Count, 1 << 30));
        if (IO.Write(Handle, in, part) != part) throw Fw::Exception("Image data could not be written.");
        in += part;
        Count -= part;
    }
}

// Each thread starts with its own copy of FileIO. The reference lets a caller replace the table,
// which lasts for that thread until it is set again.
TImageIOFunctions& CurrentImageIO() {
    thread_local TImageIOFunctions current = FileIO;
    return current;
}

}  // namespace Tavolin
