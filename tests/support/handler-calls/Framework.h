#pragma once
// A stand-in of the framework's names the check reads: events, components,
// holds and the holding helper. Never compiled.

#include <functional>
#include <mutex>
#include <vector>

namespace Fw {

class TObject {};

template <typename... Args>
class TEvent {
public:
    void operator()(Args... AArgs) const;
};

template <typename R, typename... Args>
class TFuncEvent {
public:
    R operator()(Args... AArgs) const;
};

using TNotifyEvent = TEvent<TObject*>;
using TQueryEvent = TFuncEvent<bool, TObject*>;
using TCallback = std::function<void()>;

class TComponent : public TObject {
public:
    class THold {
    public:
        explicit THold(TComponent* AComponent, bool AWalk = false);
        bool Gone() const;
    };
    void Free();
};

template <typename E, typename... A>
bool RaiseHeld(TComponent* ASender, const E& AEvent, A&&... AArgs);

void Queue(const TCallback& AProc);

}  // namespace Fw
