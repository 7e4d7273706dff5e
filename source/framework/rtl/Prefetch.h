#pragma once
// Asking the processor for memory before it is read or written: hints that
// change nothing but the time the access takes. Every cache line of the
// ABytes from AStart is asked for.

#include <cstddef>

namespace Fw {

inline constexpr std::size_t CacheLine = 64;

// For reading.
inline void FetchLines(const void* AStart, std::size_t ABytes) {
    const char* p = static_cast<const char*>(AStart);
    for (std::size_t offset = 0; offset < ABytes; offset += CacheLine) __builtin_prefetch(p + offset);
}

// For writing (memory about to be filled).
inline void FetchLinesToWrite(void* AStart, std::size_t ABytes) {
    char* p = static_cast<char*>(AStart);
    for (std::size_t offset = 0; offset < ABytes; offset += CacheLine) __builtin_prefetch(p + offset, 1);
}

}  // namespace Fw
