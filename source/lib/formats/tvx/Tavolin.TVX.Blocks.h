#pragma once
// Large blocks of memory for model bodies: a body of many megabytes is
// written once from end to end, so its block starts on a large page's
// boundary and is advised for large pages, which spares the system a fault
// every 4 KiB.

#include <cstddef>
#include <cstdint>

#include "framework/rtl/Streams.h"

namespace Tavolin::TVX {

inline constexpr std::size_t LargePage = std::size_t{1} << 21;

// Advises the large pages that lie wholly inside the bytes for large pages.
void AdviseLargePages(void* AData, std::size_t ASize) noexcept;

// ASize bytes (at least one), not zero-filled, to be given back with
// std::free; from a large page's size on, on a large page's boundary and
// advised for large pages. Throws std::bad_alloc.
void* AllocateBlock(std::size_t ASize);

// ASize bytes in place of ABlock's, what it held kept; a large block mostly
// grows in place or is moved without copying its bytes. Throws
// std::bad_alloc, ABlock then unchanged.
void* ReallocateBlock(void* ABlock, std::size_t ASize);

// A memory stream over one such block, for writing a body: it grows by
// reallocation, so that its bytes are never copied nor zero-filled first.
class TBlockStream final : public Fw::TStream {
public:
    // Room for ACapacity bytes before the block first grows.
    explicit TBlockStream(std::int64_t ACapacity = 0);
    ~TBlockStream() override;
    TBlockStream(const TBlockStream&) = delete;
    TBlockStream& operator=(const TBlockStream&) = delete;

    std::int64_t Read(void* ABuffer, std::int64_t ACount) override;
    std::int64_t Write(const void* ABuffer, std::int64_t ACount) override;
    std::int64_t Seek(std::int64_t AOffset, Fw::TSeekOrigin AOrigin) override;
    std::int64_t Size() override { return FSize; }
    void SetSize(std::int64_t ASize) override;

    const std::uint8_t* Memory() const noexcept { return FData; }

private:
    void Reserve(std::int64_t ACapacity);

    std::uint8_t* FData = nullptr;
    std::int64_t FCapacity = 0;
    std::int64_t FSize = 0;
    std::int64_t FPosition = 0;
};

}  // namespace Tavolin::TVX
