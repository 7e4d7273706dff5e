#pragma once
// The message manager: typed messages sent to every subscriber of their
// type, on the sender's thread.
//
//   int id = TMessageManager::DefaultManager().SubscribeToMessage<TContextResetMessage>(
//       [this](TObject* Sender, const TMessageBase& M) { DoContextReset(); });
//   TMessageManager::DefaultManager().SendMessage(this, TContextResetMessage());
//   TMessageManager::DefaultManager().Unsubscribe<TContextResetMessage>(id);

#include <functional>
#include <mutex>
#include <typeindex>
#include <vector>

#include "framework/core/RTTI.h"

namespace Fw {

class TMessageBase {
public:
    virtual ~TMessageBase() = default;
};

// The 3D context lost and re-created its GPU resources: listeners rebind
// their textures and buffers.
class TContextResetMessage : public TMessageBase {};
// The 3D context is about to lose its GPU resources.
class TContextLostMessage : public TMessageBase {};

class TMessageManager {
public:
    using TListener = std::function<void(TObject* ASender, const TMessageBase& AMessage)>;

    static TMessageManager& DefaultManager();

    // Returns the subscription id (unique for this manager, above 0).
    int SubscribeToMessage(std::type_index AType, TListener AListener);
    template <typename M>
    int SubscribeToMessage(TListener AListener) {
        return SubscribeToMessage(std::type_index(typeid(M)), std::move(AListener));
    }
    // Unknown ids are ignored; safe while a message is being sent.
    void Unsubscribe(std::type_index AType, int AId);
    template <typename M>
    void Unsubscribe(int AId) {
        Unsubscribe(std::type_index(typeid(M)), AId);
    }
    // Calls every listener subscribed to the message's exact type, in
    // subscription order; listeners added meanwhile get the next message.
    void SendMessage(TObject* ASender, const TMessageBase& AMessage);
    int SubscriberCount(std::type_index AType) const;

private:
    struct TEntry {
        std::type_index Type;
        int Id;
        TListener Listener;
        bool Removed;
    };
    mutable std::recursive_mutex FLock;
    std::vector<TEntry> FEntries;
    int FNextId = 1;
    int FSending = 0;
};

}  // namespace Fw
