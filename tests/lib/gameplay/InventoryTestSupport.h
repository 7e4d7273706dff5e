#pragma once
// Names of the inventory's events, for the tests that write them as lines.

#include "lib/gameplay/Tavolin.Utils.Inventory.h"

namespace InventoryTest {

inline const char* NotifyName(Fw::TCollectionNotification AAction) {
    switch (AAction) {
        case Fw::TCollectionNotification::cnAdded: return "cnAdded";
        case Fw::TCollectionNotification::cnExtracted: return "cnExtracted";
        case Fw::TCollectionNotification::cnRemoved: return "cnRemoved";
        default: return "other";
    }
}

inline const char* TypeName(Tavolin::TManufacturingNotificationType AType) {
    static const char* const names[] = {"mntStarted", "mntPaused", "mntAborted", "mntCompleted", "mntProcessing"};
    return names[static_cast<int>(AType)];
}

}  // namespace InventoryTest
