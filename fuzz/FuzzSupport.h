#pragma once
// Shared by the libFuzzer harnesses: every harness defines
// LLVMFuzzerTestOneInput (and, where it needs modules, LLVMFuzzerInitialize).
//
// A reader must end every input in a result or a clean Fw::Exception; any
// other exception escapes the harness and libFuzzer reports it as a crash, as
// it does for sanitizer reports, timeouts and allocations beyond the limit
// `make fuzz` sets.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "framework/rtl/Log.h"

namespace TavolinFuzz {

// The debug log would print a line per rejected input: drop it.
inline void SilenceLog() {
    Fw::Log::SetSink([](std::string_view) {});
}

// Stops the run with a message when a property every accepted input must
// have does not hold (libFuzzer saves the input as a crash).
[[noreturn]] inline void Fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "fuzz check failed: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace TavolinFuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
