/*
 * Holds one registry of services by name for the whole program, and answers two queries, the
 * refresh rate and the left Alt key, from a provider set by the caller or else from the window
 * layer. Registry methods lock FLock; the two providers share a lock of their own.
 */
#include "framework/forms/Platform.h"

#include "framework/rtl/Time.h"
#include "platform/window/Window.h"

namespace Fw {

namespace {

class TTimerService final : public IFMXTimerService {
public:
    double GetTick() override { return TimerService::GetTick(); }
};

std::mutex gProviderLock;
std::function<int()> gRefreshRateProvider;
std::function<bool()> gLeftAltProvider;

}  // namespace

TPlatformServices& TPlatformServices::Current() {
    static TPlatformServices services;
    return services;
}

void TPlatformServices::AddPlatformService(const std::string& AName, std::shared_ptr<void> AService) {
    // Adding a name again replaces its service.
    std::lock_guard<std::mutex> lock(FLock);
    FServices[AName] = std::move(AService);
}

void TPlatformServices::RemovePlatformService(const std::string& AName) {
    std::lock_guard<std::mutex> lock(FLock);
    FServices.erase(AName);
}

bool TPlatformServices::SupportsPlatformService(const std::string& AName) const {
    std::lock_guard<std::mutex> lock(FLock);
    return FServices.count(AName) != 0;
}

std::shared_ptr<void> TPlatformServices::GetPlatformService(const std::string& AName) const {
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FServices.find(AName);
    if (it == FServices.end() || !it->second) throw EUnsupportedPlatformService(AName);
    // The caller shares ownership, so the service outlives its removal while in use.
    return it->second;
}

std::shared_ptr<IFMXTimerService> CreateTimerService() { return std::make_shared<TTimerService>(); }

int GetDisplayRefreshRate() {
    std::function<int()> provider;
    {
        std::lock_guard<std::mutex> lock(gProviderLock);
        // Copied under the lock but called outside it, so that a provider may set providers itself
        // without deadlock.
        provider = gRefreshRateProvider;
    }
    return provider ? provider() : Platform::Window::DisplayRefreshRate();
}

// Returns the previous provider so that the caller can put it back; an empty one restores the
// window layer's answer.
std::function<int()> SetDisplayRefreshRateProvider(std::function<int()> AProvider) {
    std::lock_guard<std::mutex> lock(gProviderLock);
    std::function<int()> old = std::move(gRefreshRateProvider);
    gRefreshRateProvider = std::move(AProvider);
    return old;
}

bool IsLeftAltDown() {
    std::function<bool()> provider;
    {
        std::lock_guard<std::mutex> lock(gProviderLock);
        // Copied out for the same reason as the refresh rate provider.
        provider = gLeftAltProvider;
    }
    return provider ? provider() : Platform::Window::LeftAltDown();
}

std::function<bool()> SetLeftAltProvider(std::function<bool()> AProvider) {
    std::lock_guard<std::mutex> lock(gProviderLock);
    std::function<bool()> old = std::move(gLeftAltProvider);
    gLeftAltProvider = std::move(AProvider);
    return old;
}

}  // namespace Fw
