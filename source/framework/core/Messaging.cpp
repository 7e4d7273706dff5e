/*
 * Delivers messages synchronously, in subscription order, to listeners registered for exactly that
 * message type. One recursive lock guards the list, so a listener may subscribe, unsubscribe or
 * send again, while other threads wait for the outermost send to end. FSending counts nested sends
 * and delays erasing until it is back at zero.
 */
#include "framework/core/Messaging.h"

#include <algorithm>

namespace Fw {

TMessageManager& TMessageManager::DefaultManager() {
    static TMessageManager manager;
    return manager;
}

int TMessageManager::SubscribeToMessage(std::type_index AType, TListener AListener) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    int id = FNextId++;
    FEntries.push_back(TEntry{AType, id, std::move(AListener), false});
    return id;
}

void TMessageManager::Unsubscribe(std::type_index AType, int AId) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    for (auto it = FEntries.begin(); it != FEntries.end(); ++it) {
        if (it->Id == AId && it->Type == AType) {
            // Erasing now would shift later entries under a running send's index and skip one.
            if (FSending > 0) it->Removed = true;
            else FEntries.erase(it);
            return;
        }
    }
}

void TMessageManager::SendMessage(TObject* ASender, const TMessageBase& AMessage) {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    std::type_index type(typeid(AMessage));
    ++FSending;
    struct TDone {
        TMessageManager* M;
        // Runs before the lock is released, even when a listener throws.
        ~TDone() {
            if (--M->FSending == 0)
                M->FEntries.erase(std::remove_if(M->FEntries.begin(), M->FEntries.end(),
                                                 [](const TEntry& e) { return e.Removed; }),
                                  M->FEntries.end());
        }
    } done{this};
    // Index-based: listeners may subscribe while we walk.
    std::size_t count = FEntries.size();
    // If 3 entries exist at the start, a fourth added by a listener misses this message.
    for (std::size_t i = 0; i < count && i < FEntries.size(); ++i) {
        if (FEntries[i].Removed || FEntries[i].Type != type) continue;
        TListener listener = FEntries[i].Listener;  // the entry may move meanwhile
        listener(ASender, AMessage);
    }
}

int TMessageManager::SubscriberCount(std::type_index AType) const {
    std::lock_guard<std::recursive_mutex> lock(FLock);
    // Flagged entries are left out, so the count drops at once, even during a send.
    return static_cast<int>(std::count_if(FEntries.begin(), FEntries.end(),
                                          [&](const TEntry& e) { return !e.Removed && e.Type == AType; }));
}

}  // namespace Fw
