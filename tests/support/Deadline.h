#pragma once
// How long a test waits for something another thread, the X server or the
// sound device is to deliver. A wait that succeeds returns as soon as the
// event arrives, so this bound only decides how long a broken test takes to
// fail: it is set for a sanitizer build on a busy two-core machine, where a
// thread can go unscheduled for seconds. Waits that check that nothing
// happens keep their own short spans.

#include <chrono>

namespace TavolinTest {

inline constexpr int EventWaitMs = 60000;

inline std::chrono::steady_clock::time_point EventDeadline() {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(EventWaitMs);
}

}  // namespace TavolinTest
