#pragma once
// Large loads shared among threads: a piece of work split into parts over
// a range, one part per idle core.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <thread>
#include <vector>

namespace Tavolin {

// When not 0, the threads WorkThreads gives whatever the load (tests set it
// to have the work shared on a busy machine too).
inline std::atomic<unsigned> GWorkThreadsSet{0};

// Threads a large piece of work is shared among, this one included: the
// cores the system's load leaves idle (at most 16, at least 1). On a busy
// machine the work stays on this thread, which then waits on no other.
inline unsigned WorkThreads() {
    if (const unsigned set = GWorkThreadsSet.load(); set != 0) return set;
    const unsigned cores = std::min(std::max(std::thread::hardware_concurrency(), 1u), 16u);
    double load = 0.0;
    if (getloadavg(&load, 1) != 1) return cores;
    const double idle = static_cast<double>(cores) - load;
    return static_cast<unsigned>(std::clamp(std::floor(idle), 1.0, static_cast<double>(cores)));
}

// AWork(from, to) over AParts parts of 0 .. ACount, one part per thread
// (this thread working its own and those of threads that could not start);
// false when any part raised.
template <class F>
bool InParts(std::size_t ACount, unsigned AParts, F&& AWork) {
    const unsigned parts = std::max(AParts, 1u);
    std::atomic<bool> failed{false};
    const auto part = [&](unsigned AIndex) {
        try {
            AWork(ACount * AIndex / parts, ACount * (AIndex + 1) / parts);
        } catch (...) {
            failed = true;
        }
    };
    std::vector<std::thread> threads;
    unsigned started = 1;
    try {
        for (; started < parts; ++started) threads.emplace_back(part, started);
    } catch (...) {
        // Fewer threads: this one works the rest.
    }
    part(0);
    for (unsigned k = started; k < parts; ++k) part(k);
    for (auto& t : threads) t.join();
    return !failed;
}

}  // namespace Tavolin
