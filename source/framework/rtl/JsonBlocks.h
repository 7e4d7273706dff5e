#pragma once
// The memory JSON values are carved from (used by Json.cpp and the text
// parser only).
//
// Values come from 16 KiB blocks, one block at a time per thread. A block
// counts the allocations still alive in it and returns to the heap when the
// last one goes; until its thread has moved on to a new block it also holds
// a reference of its own (a large bias, so that the thread need not count
// each allocation atomically). Parsed trees are built and freed as a whole,
// so their blocks come and go together.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace Fw::JsonBlocks {

inline constexpr std::size_t BlockSize = 16384;
inline constexpr std::size_t BlockHeader = 64;
// Larger allocations go to the heap.
inline constexpr std::size_t MaxPooled = 256;
inline constexpr std::int64_t OwnerBias = std::int64_t(1) << 62;

struct TBlockHeader {
    std::atomic<std::int64_t> Balance;
};
static_assert(sizeof(TBlockHeader) <= BlockHeader);

inline void PoisonRange([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(p, n);
#endif
}

inline void UnpoisonRange([[maybe_unused]] void* p, [[maybe_unused]] std::size_t n) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#endif
}

inline std::size_t Rounded(std::size_t size) noexcept { return (size + 7) & ~std::size_t(7); }

inline TBlockHeader* HeaderOf(const void* p) noexcept {
    return reinterpret_cast<TBlockHeader*>(reinterpret_cast<std::uintptr_t>(p) & ~(std::uintptr_t(BlockSize) - 1));
}

void FreeBlock(TBlockHeader* h) noexcept;

// Drops count references; the last one frees the block.
inline void Release(TBlockHeader* h, std::int64_t count) noexcept {
    if (h->Balance.fetch_sub(count, std::memory_order_acq_rel) == count) FreeBlock(h);
}

struct TBlockCursor {
    char* Block = nullptr;
    std::size_t Offset = 0;
    std::int64_t Allocated = 0;
    bool Gone = false;  // the thread's cursor has been destroyed

    TBlockCursor() = default;
    TBlockCursor(const TBlockCursor&) = delete;
    TBlockCursor& operator=(const TBlockCursor&) = delete;
    ~TBlockCursor() {
        Seal();
        Gone = true;
    }

    // Hands the block over to its allocations: the owner's bias becomes the
    // number of allocations handed out.
    void Seal() noexcept {
        if (!Block) return;
        auto* h = reinterpret_cast<TBlockHeader*>(Block);
        Block = nullptr;
        Release(h, OwnerBias - Allocated);
    }

    void NewBlock();

    // size at most MaxPooled.
    void* Allocate(std::size_t size) {
        size = Rounded(size);
        if (!Block || Offset + size > BlockSize) [[unlikely]]
            NewBlock();
        void* p = Block + Offset;
        Offset += size;
        ++Allocated;
        UnpoisonRange(p, size);
        return p;
    }
};

// The calling thread's cursor; nullptr while the thread is shutting down.
TBlockCursor* ThreadCursor() noexcept;

// An allocation of at most MaxPooled bytes from the calling thread's blocks
// (a block of its own during the thread's shut-down).
void* Allocate(std::size_t size);
// Gives back one allocation of that size.
inline void Free(void* p, std::size_t size) noexcept {
    PoisonRange(p, Rounded(size));
    Release(HeaderOf(p), 1);
}

}  // namespace Fw::JsonBlocks
