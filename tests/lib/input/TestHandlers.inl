#pragma once

#include <chrono>

#include "framework/rtl/Threads.h"

namespace InputTest {

template <typename P>
bool PumpUntil(P APred, int ATimeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (!APred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        Fw::CheckSynchronize(5);
    }
    return true;
}

}  // namespace InputTest
