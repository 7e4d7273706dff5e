/*
 * Supplies large memory blocks, aligned and advised for large pages where the system has them, and
 * a growable memory stream over one such block. The stream gets its block through Reserve, which
 * allocates at first and reallocates later, and its destructor frees it. New blocks hold arbitrary
 * bytes, so Write and SetSize zero whatever they expose without writing it.
 */
#include "lib/formats/tvx/Tavolin.TVX.Blocks.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "framework/rtl/Format.h"

namespace Tavolin::TVX {

void AdviseLargePages([[maybe_unused]] void* AData, [[maybe_unused]] std::size_t ASize) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto start = reinterpret_cast<std::uintptr_t>(AData);
    // Rounds the start up and the end down to 2 MiB boundaries. For 6 MiB from address 0x300000
    // the range is 0x400000 to 0x800000; a block without a whole large page inside gives none. The
    // result of madvise is ignored, as it is only a hint.
    const auto from = (start + LargePage - 1) & ~(LargePage - 1);
    const auto to = (start + ASize) & ~(LargePage - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
}

void* AllocateBlock(std::size_t ASize) {
    const std::size_t size = std::max<std::size_t>(ASize, 1);
    void* p = nullptr;
    if (size >= LargePage) {
        if (posix_memalign(&p, LargePage, size) != 0) throw std::bad_alloc();
        AdviseLargePages(p, size);
    } else {
        p = std::malloc(size);
        if (p == nullptr) throw std::bad_alloc();
    }
    return p;
}

void* ReallocateBlock(void* ABlock, std::size_t ASize) {
    // At least one byte, since realloc to zero may free the block. A null ABlock is allowed and
    // acts as a fresh allocation.
    const std::size_t size = std::max<std::size_t>(ASize, 1);
    void* p = std::realloc(ABlock, size);
    if (p == nullptr) throw std::bad_alloc();
    // The block may have moved and need not be aligned any more, so its inner pages are worked out
    // anew.
    AdviseLargePages(p, size);
    return p;
}

// ---------------------------------------------------------------------------

TBlockStream::TBlockStream(std::int64_t ACapacity) {
    if (ACapacity > 0) Reserve(ACapacity);
}

TBlockStream::~TBlockStream() { std::free(FData); }

void TBlockStream::Reserve(std::int64_t ACapacity) {
    if (ACapacity <= FCapacity) return;
    if (static_cast<std::uint64_t>(ACapacity) > std::numeric_limits<std::size_t>::max())
        throw Fw::EStreamError("Out of memory while expanding memory stream");
    try {
        void* p = FData == nullptr ? AllocateBlock(static_cast<std::size_t>(ACapacity))
                                   : ReallocateBlock(FData, static_cast<std::size_t>(ACapacity));
        FData = static_cast<std::uint8_t*>(p);
    } catch (const std::bad_alloc&) {
        throw Fw::EStreamError("Out of memory while expanding memory stream");
    }
    // Set only after success: on failure the stream keeps its old block and capacity.
    FCapacity = ACapacity;
}

std::int64_t TBlockStream::Read(void* ABuffer, std::int64_t ACount) {
    // The position may lie past the end after a Seek, which reads as the end of the data.
    if (ACount <= 0 || FPosition >= FSize) return 0;
    const std::int64_t n = std::min(ACount, FSize - FPosition);
    std::memcpy(ABuffer, FData + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int64_t TBlockStream::Write(const void* ABuffer, std::int64_t ACount) {
    if (ACount <= 0) return 0;
    if (ACount > std::numeric_limits<std::int64_t>::max() - FPosition) throw Fw::EWriteError("Stream write error");
    const std::int64_t end = FPosition + ACount;
    if (end > FSize) {
        // Doubling keeps many small writes linear; the block grows without
        // copying its bytes.
        if (end > FCapacity)
            Reserve(std::max(end, FCapacity > std::numeric_limits<std::int64_t>::max() / 2 ? end : FCapacity * 2));
        if (FPosition > FSize)  // a write past the end leaves zeros in the gap
            std::memset(FData + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
        FSize = end;
    }
    std::memcpy(FData + FPosition, ABuffer, static_cast<std::size_t>(ACount));
    FPosition = end;
    return ACount;
}

std::int64_t TBlockStream::Seek(std::int64_t AOffset, Fw::TSeekOrigin AOrigin) {
    std::int64_t base = 0;
    switch (AOrigin) {
        case Fw::TSeekOrigin::soBeginning: base = 0; break;
        case Fw::TSeekOrigin::soCurrent: base = FPosition; break;
        case Fw::TSeekOrigin::soEnd: base = FSize; break;
    }
    // Overflow is tested before the sum is formed. A position past the end is accepted, and memory
    // for it is taken only by a later Write.
    if ((AOffset > 0 && base > std::numeric_limits<std::int64_t>::max() - AOffset) || base + AOffset < 0)
        throw Fw::EStreamError(Fw::Format("Invalid stream position %d", AOffset));
    FPosition = base + AOffset;
    return FPosition;
}

void TBlockStream::SetSize(std::int64_t ASize) {
    if (ASize < 0) throw Fw::EStreamError(Fw::Format("Invalid stream size %d", ASize));
    Reserve(ASize);
    // Needed even within the capacity, as shrinking keeps the block and its old bytes.
    if (ASize > FSize) std::memset(FData + FSize, 0, static_cast<std::size_t>(ASize - FSize));
    FSize = ASize;
    if (FPosition > FSize) FPosition = FSize;
}

}  // namespace Tavolin::TVX
