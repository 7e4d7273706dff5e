#pragma once
// Input and output of the image library: the routine sets for files, streams
// and memory blocks, the current set of the calling thread, and
// TBufferedStream, the block cache the file set puts in front of a file stream.

#include <cstdint>
#include <string>

#include "lib/formats/Tavolin.Imaging.Types.h"

namespace Fw {
class TStream;
}

namespace Tavolin {

// A 16384-byte block cache over a stream (which it does not own).
class TBufferedStream {
public:
    explicit TBufferedStream(Fw::TStream* AStream);
    ~TBufferedStream();
    TBufferedStream(const TBufferedStream&) = delete;
    TBufferedStream& operator=(const TBufferedStream&) = delete;

    std::int32_t Read(void* Buffer, std::int32_t Count);
    std::int32_t Write(const void* Buffer, std::int32_t Count);
    std::int32_t Seek(std::int32_t Offset, std::int32_t Origin);
    // Writes a dirty block.
    void Commit();

    Fw::TStream* Stream() const { return FStream; }
    std::int32_t Position() const { return FBufStart + FBufPos; }
    void SetPosition(std::int32_t Value) { Seek(Value, 0); }
    std::int32_t Size() const { return FSize; }

    // The block state, for inspection.
    std::int32_t BufStart() const { return FBufStart; }
    std::int32_t BufPos() const { return FBufPos; }
    std::int32_t BytesInBuf() const { return FBytesInBuf; }

private:
    void ReadBuffer();
    void WriteBuffer();

    std::uint8_t* FBuffer = nullptr;
    std::int32_t FBufSize = 16384;
    std::int32_t FBufStart = 0;
    std::int32_t FBufPos = 0;
    std::int32_t FBytesInBuf = 0;
    std::int32_t FSize = 0;
    bool FDirty = false;
    Fw::TStream* FStream = nullptr;
};

// The three sets. OpenRead/OpenWrite take a std::string* (file name), an
// Fw::TStream* or a TMemoryIORec*.
extern const TImageIOFunctions FileIO;
extern const TImageIOFunctions StreamIO;
extern const TImageIOFunctions MemoryIO;

// Releases a handle of the file set without saving: a file opened for
// writing is dropped, and a file of its name stays as it was.
void FileDiscard(TImageHandle Handle) noexcept;

// The set in use on the calling thread (the file set until changed).
TImageIOFunctions& CurrentImageIO();

// Bytes between the handle's position and the end of its data.
std::int64_t RemainingInput(const TImageIOFunctions& IO, TImageHandle Handle);
// Reads exactly Count bytes; fewer raise "Unexpected end of image data.".
void ReadExact(const TImageIOFunctions& IO, TImageHandle Handle, void* Buffer, std::int64_t Count);
// Writes exactly Count bytes; fewer raise "Image data could not be written.".
void WriteExact(const TImageIOFunctions& IO, TImageHandle Handle, const void* Buffer, std::int64_t Count);

}  // namespace Tavolin
