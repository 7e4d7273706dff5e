#pragma once
// The most heap memory a piece of code held at once, for tests that check a
// reader's memory use. The sanitizers' allocator reports every allocation
// and release to hooks; other builds have no such hooks, and the tests that
// measure skip there.

#include <atomic>
#include <cstddef>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#define TAVOLIN_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TAVOLIN_ALLOCATION_HOOKS 1
#endif
#endif

#ifdef TAVOLIN_ALLOCATION_HOOKS
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p);
#endif

namespace TavolinTest {

namespace AllocationDetail {
inline std::atomic<bool> Armed{false};
inline std::atomic<std::int64_t> Current{0};
inline std::atomic<std::int64_t> Peak{0};

#ifdef TAVOLIN_ALLOCATION_HOOKS
inline void OnMalloc(const volatile void*, std::size_t size) {
    if (!Armed.load(std::memory_order_relaxed)) return;
    const std::int64_t now = Current.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
    std::int64_t peak = Peak.load();
    while (now > peak && !Peak.compare_exchange_weak(peak, now)) {
    }
}
inline void OnFree(const volatile void* p) {
    if (!Armed.load(std::memory_order_relaxed) || p == nullptr) return;
    Current.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(p)));
}
inline bool Install() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    return installed;
}
#else
inline bool Install() { return false; }
#endif
}  // namespace AllocationDetail

// Whether this build can measure (callers skip when not).
inline bool CanMeasureAllocations() { return AllocationDetail::Install(); }

// The peak of the bytes allocated and not yet freed while f ran, counted from
// its start (blocks freed that were allocated before count against it).
template <class F>
std::int64_t PeakAllocation(F&& f) {
    using namespace AllocationDetail;
    Install();
    Current = 0;
    Peak = 0;
    Armed = true;
    struct TDisarm {
        ~TDisarm() { Armed = false; }
    } disarm;
    f();
    return Peak.load();
}

}  // namespace TavolinTest
