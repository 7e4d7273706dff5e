#pragma once
// How long a test waits for something another thread, another process, the
// X server or the sound device is to deliver. A wait that succeeds returns as
// soon as the event arrives, so this bound only decides how long a broken
// test takes to fail: it is a hang guard, set for a sanitizer build on a
// machine shared with other work (three busy processes per core beside the
// suite), where a thread can go unscheduled for seconds and a sanitized
// program's leak check at exit takes half a minute. Tests bound no wall time
// more tightly than this; how fast something is belongs in bench/. Waits
// that check that nothing happens keep their own short spans. A program
// hung anywhere else (a deadlock, a blocking call) is ended by CTest after
// an hour (TAVOLIN_TEST_TIMEOUT in cmake/Tavolin.cmake).

#include <chrono>

namespace TavolinTest {

inline constexpr int EventWaitMs = 180000;

inline std::chrono::steady_clock::time_point EventDeadline() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(EventWaitMs);
}

}  // namespace TavolinTest
