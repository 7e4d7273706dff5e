#pragma once
// Names of the inventory's events, for the tests that write them as lines,
// and manufacturing timers run on a stepped clock.

#include "framework/rtl/Time.h"
#include "framework/rtl/Timers.h"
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

// The process's timers run on a stepped clock of their own.
struct TSteppedTimers {
    Fw::TSteppedClock Clock;
    Fw::TClockOverride Override{Clock};
    // Advances in 100 ms steps, firing due timers after each.
    void Run(int AMilliseconds) {
        for (int t = 0; t < AMilliseconds; t += 100) {
            Clock.Advance(100);
            Fw::ProcessTimers();
        }
    }
};

}  // namespace InventoryTest
