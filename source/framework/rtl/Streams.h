#pragma once
// Streams of the run-time library: the abstract TStream with positioned,
// sized byte access, memory streams, byte-vector streams and file streams.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/rtl/Exceptions.h"

namespace Fw {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// Copies move at most this many bytes per step.
inline constexpr std::int64_t StreamCopyBufferSize = 1048576;

class TStream {
public:
    TStream() = default;
    TStream(const TStream&) = delete;
    TStream& operator=(const TStream&) = delete;
    virtual ~TStream() = default;

    // Reads up to count bytes; returns how many arrived (0 at the end).
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    // Writes up to count bytes; returns how many were taken.
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    // Moves the position; returns the new position.
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    std::int64_t Position();
    void SetPosition(std::int64_t position);
    virtual std::int64_t Size();
    // Grows or truncates the stream; the position stays unless it lies past
    // the new end.
    virtual void SetSize(std::int64_t newSize);

    // Reads exactly count bytes or raises EReadError.
    void ReadBuffer(void* buffer, std::int64_t count);
    // Writes exactly count bytes or raises EWriteError.
    void WriteBuffer(const void* buffer, std::int64_t count);
    // Copies count bytes from source's current position; count 0 copies the
    // whole source from its beginning. Returns the number of bytes copied.
    std::int64_t CopyFrom(TStream& source, std::int64_t count = 0);
};

// A stream over one growable block of memory.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    ~TMemoryStream() override = default;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return FSize; }
    void SetSize(std::int64_t newSize) override;

    std::uint8_t* Memory() { return FData.get(); }
    const std::uint8_t* Memory() const { return FData.get(); }
    void Clear();

    void LoadFromStream(TStream& source);
    void LoadFromFile(const std::string& fileName);
    void SaveToStream(TStream& dest);
    void SaveToFile(const std::string& fileName);

protected:
    // Makes room for at least newCapacity bytes. The block grows in place
    // where the allocator can (a large block is remapped, not copied), and
    // room not yet written takes no memory.
    virtual void SetCapacity(std::int64_t newCapacity);

    struct TFreeBlock {
        void operator()(std::uint8_t* ABlock) const noexcept;
    };
    std::unique_ptr<std::uint8_t, TFreeBlock> FData;
    std::int64_t FCapacity = 0;
    std::int64_t FSize = 0;
    std::int64_t FPosition = 0;
};

// A memory stream that starts with the given bytes; Bytes() returns a copy
// of exactly Size() bytes.
class TBytesStream : public TMemoryStream {
public:
    TBytesStream() = default;
    explicit TBytesStream(std::vector<std::uint8_t> bytes);

    std::vector<std::uint8_t> Bytes() const;
};

// File open modes: the low nibble picks the access, the next one the sharing.
inline constexpr std::uint16_t fmOpenRead = 0x0000;
inline constexpr std::uint16_t fmOpenWrite = 0x0001;
inline constexpr std::uint16_t fmOpenReadWrite = 0x0002;
inline constexpr std::uint16_t fmExclusive = 0x0004;
inline constexpr std::uint16_t fmShareCompat = 0x0000;
inline constexpr std::uint16_t fmShareExclusive = 0x0010;
inline constexpr std::uint16_t fmShareDenyWrite = 0x0020;
inline constexpr std::uint16_t fmShareDenyRead = 0x0030;
inline constexpr std::uint16_t fmShareDenyNone = 0x0040;
// Creates the file, or empties an existing one, opened read-write.
inline constexpr std::uint16_t fmCreate = 0xFF00;

// A stream over a regular file. The sharing flags are accepted and ignored:
// the platform has no mandatory file locks.
class TFileStream : public TStream {
public:
    TFileStream(const std::string& fileName, std::uint16_t mode);
    ~TFileStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    // Takes all count bytes or raises EWriteError naming the file and the
    // system's reason.
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t newSize) override;

    const std::string& FileName() const { return FFileName; }
    int Handle() const { return FHandle; }

private:
    std::string FFileName;
    int FHandle = -1;
};

// The stream every save that replaces a whole file writes through. It writes
// a new temporary file beside the target (".<name>.<random>.<check>.tmp" in
// the same folder) and Commit puts it in the target's place: the bytes are flushed to
// the disk, then the temporary is renamed over the target, so the target is
// either the old file or the whole new one, never a part. A stream destroyed
// without Commit (a failed save) removes its temporary and leaves the target
// as it was. A writer holds a lock on its temporary until it is renamed or
// removed, so that one whose process died (which leaves the temporary) is
// told from one still at work: RemoveAbandoned removes the former.
//
// The target, when it exists, must be a regular file (a symbolic link is
// followed: the file it names is replaced); the new file takes its
// permission bits. Every failure raises with the target's name and the
// system's reason: EFCreateError "Cannot create file \"%s\". %s" when the
// temporary cannot be made or cannot take the target's place, EWriteError
// "Cannot write file \"%s\". %s" when its bytes cannot be written.
class TAtomicFileStream : public TStream {
public:
    explicit TAtomicFileStream(const std::string& fileName);
    ~TAtomicFileStream() override;

    std::int64_t Read(void* buffer, std::int64_t count) override;
    // Takes all count bytes or raises EWriteError.
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    void SetSize(std::int64_t newSize) override;

    // Flushes the temporary to the disk and renames it over the target. On
    // failure the temporary is removed and the target stays as it was. The
    // stream is closed afterwards either way.
    void Commit();
    // Removes the temporary; the target stays as it was.
    void Discard() noexcept;
    // Removes the temporaries of fileName that no live writer holds (left
    // by a process killed while it wrote); those being written stay. Only a
    // name this stream makes for fileName is taken for a temporary (its
    // check follows from the whole name of the target), and only a regular
    // file with no other name is removed: any other file stays.
    static void RemoveAbandoned(const std::string& fileName) noexcept;

    bool Committed() const noexcept { return FCommitted; }
    // The target as given.
    const std::string& FileName() const { return FFileName; }
    const std::string& TemporaryName() const { return FTemporary; }

private:
    [[noreturn]] void Fail(bool create, int err);
    void CheckOpen() const;

    std::string FFileName;   // as given, for messages
    std::string FTarget;     // the path renamed over (a link resolved)
    std::string FTemporary;  // beside FTarget
    int FHandle = -1;
    bool FCommitted = false;
};

}  // namespace Fw
