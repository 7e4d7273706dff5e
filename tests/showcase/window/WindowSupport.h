#pragma once
// Helpers of Brackenfel's window tests: shell commands, serving the main
// thread while something happens, pixels.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "framework/forms/Forms.h"
#include "framework/graphics/Bitmap.h"
#include "support/Deadline.h"

namespace BrackenfelTest {

inline bool Shell(const std::string& ACommand) { return std::system(ACommand.c_str()) == 0; }

// Serves the main thread until APred holds or the time is up; AEach (when
// given) runs on the main thread after every turn, so a test can watch a
// state that does not last.
template <typename P>
bool Serve(P APred, int ATimeoutMs, const std::function<void()>& AEach = {}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (!APred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        Fw::Application().ProcessMessages();
        if (AEach) AEach();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs a shell command on a thread of its own while the main thread goes on
// serving (and running AEach); answers its success.
inline bool Drive(const std::string& ACommand, int ATimeoutMs = TavolinTest::EventWaitMs, const std::function<void()>& AEach = {}) {
    std::atomic<bool> ok{false};
    std::atomic<bool> done{false};
    std::thread driver([&] {
        ok = Shell(ACommand);
        done = true;
    });
    Serve([&] { return done.load(); }, ATimeoutMs, AEach);
    driver.join();
    return ok;
}

inline int Red(std::uint32_t C) { return static_cast<int>((C >> 16) & 0xFF); }
inline int Green(std::uint32_t C) { return static_cast<int>((C >> 8) & 0xFF); }
inline int Blue(std::uint32_t C) { return static_cast<int>(C & 0xFF); }
// The moss-green stone of the floor.
inline bool FloorColour(std::uint32_t C) { return Green(C) > Red(C) && Green(C) > Blue(C) && Green(C) >= 24; }
// Steel, wood or brass of an item: neither the floor's green nor the black
// sky.
inline bool ItemColour(std::uint32_t C) {
    return !FloorColour(C) && std::max({Red(C), Green(C), Blue(C)}) >= 40;
}
inline bool White(std::uint32_t C) { return Red(C) > 200 && Green(C) > 200 && Blue(C) > 200; }

// Counts the pixels of a W-wide picture in [AX0, AX1) x [AY0, AY1) that
// pass APred.
template <typename P>
int CountIn(const std::uint32_t* APixels, int AWidth, int AX0, int AY0, int AX1, int AY1, P APred) {
    int n = 0;
    for (int y = AY0; y < AY1; ++y)
        for (int x = AX0; x < AX1; ++x)
            if (APred(APixels[static_cast<std::size_t>(y) * AWidth + x])) ++n;
    return n;
}

// Writes 0x00RRGGBB pixels as a PNG picture.
inline void SavePixels(const std::uint32_t* APixels, int AWidth, int AHeight, const std::string& AFile) {
    std::filesystem::create_directories(std::filesystem::path(AFile).parent_path());
    Fw::TBitmap bitmap(AWidth, AHeight);
    Fw::TBitmapData data;
    if (!bitmap.Map(Fw::TMapAccess::Write, data)) return;
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x)
            data.SetPixel(x, y, 0xFF000000u | APixels[static_cast<std::size_t>(y) * AWidth + x]);
    bitmap.Unmap(data);
    bitmap.SaveToFile(AFile);
}

}  // namespace BrackenfelTest
