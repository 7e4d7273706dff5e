#pragma once
// TTavolinTimer: the thread that paces a viewport's frames. It waits for the
// next deadline on the process clock (Fw::Clock(), replaceable in tests), then
// hands OnTimer to the main thread, waiting for it (Synchronized) or queueing
// it (Enqueued), and measures the ticks it fired per second.
//
// The thread is made suspended; Active = true starts it the first time and
// lets it go on after Active = false. A tick whose handler raises is reported
// once to the debug log ("<ERROR> " plus the message) while the same message
// repeats, and the loop goes on ticking.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "framework/rtl/Threads.h"

namespace Tavolin {

enum class TTavolinTimerMode : std::uint8_t { Synchronized, Enqueued };

class TTavolinTimer;
using TOnTimerEvent = std::function<void(TTavolinTimer* ASender)>;

class TTavolinTimer : public Fw::TThread {
public:
    TTavolinTimer();
    // Terminates the loop and waits for it (serving pending synchronous
    // hand-overs meanwhile), then withdraws the ticks still queued.
    ~TTavolinTimer() override;

    TTavolinTimerMode Mode() const { return FMode.load(); }
    void SetMode(TTavolinTimerMode AValue);
    std::int32_t Interval() const { return FInterval.load(); }
    void SetInterval(std::int32_t AValue);
    TOnTimerEvent OnTimer() const;
    void SetOnTimer(TOnTimerEvent AValue);

    bool Active() const { return FActive.load(); }
    void SetActive(bool AValue);
    // Ticks per second of the last completed measuring window.
    float FPS() const { return FLastFPS.load(); }
    // Ticks fired in the current window.
    std::int64_t FrameCount() const { return FFrameCount.load(); }

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    // Blocks while not active; false once terminated.
    bool WaitActive();
    void FireTick();
    void ReportError(const std::string& AMessage);
    void ClearError();

    mutable std::recursive_mutex FMonitor;
    std::atomic<TTavolinTimerMode> FMode{TTavolinTimerMode::Synchronized};
    std::atomic<std::int32_t> FInterval{1000};
    TOnTimerEvent FOnTimer;
    std::atomic<std::int64_t> FFrameCount{0};
    std::atomic<float> FLastFPS{0.0f};

    std::mutex FGateLock;
    std::condition_variable FGate;
    std::atomic<bool> FActive{false};
    std::atomic<bool> FWake{false};

    std::mutex FErrorLock;
    std::string FLastError;
};

}  // namespace Tavolin
