#pragma once
// Platform services: named interfaces the platform offers (the timer service
// among them), looked up by name; a missing one raises
// EUnsupportedPlatformService naming it. Also what the display and the
// keyboard tell, through providers that tests replace.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "framework/rtl/Exceptions.h"

namespace Fw {

class EUnsupportedPlatformService : public Exception {
public:
    explicit EUnsupportedPlatformService(const std::string& AServiceName)
        : Exception("Unsupported platform service: " + AServiceName) {}
};

// The platform's clock in seconds (the process clock of rtl/Time).
class IFMXTimerService {
public:
    virtual ~IFMXTimerService() = default;
    virtual double GetTick() = 0;
};

class TPlatformServices {
public:
    static TPlatformServices& Current();

    void AddPlatformService(const std::string& AName, std::shared_ptr<void> AService);
    void RemovePlatformService(const std::string& AName);
    bool SupportsPlatformService(const std::string& AName) const;
    // The service registered under the name; raises
    // EUnsupportedPlatformService when there is none.
    std::shared_ptr<void> GetPlatformService(const std::string& AName) const;
    template <typename T>
    std::shared_ptr<T> GetPlatformService(const std::string& AName) const {
        return std::static_pointer_cast<T>(GetPlatformService(AName));
    }

private:
    mutable std::mutex FLock;
    std::unordered_map<std::string, std::shared_ptr<void>> FServices;
};

// The timer service the forms module registers as "IFMXTimerService".
std::shared_ptr<IFMXTimerService> CreateTimerService();

// The refresh rate of the current display mode in Hz: the provider's answer;
// by default SDL's current mode, 0 headless or when the display reports none
// (as under Xvfb).
int GetDisplayRefreshRate();
std::function<int()> SetDisplayRefreshRateProvider(std::function<int()> AProvider);
// Whether the left Alt key is down: the provider's answer; by default the
// window system's key state (false headless).
bool IsLeftAltDown();
std::function<bool()> SetLeftAltProvider(std::function<bool()> AProvider);

}  // namespace Fw
