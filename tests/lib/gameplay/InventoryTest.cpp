/*
 * Checks what an inventory does while in use: which templates may be collected, how quantities
 * change, how manufacturers and upgrades turn held items into others, and how links survive form
 * streaming. Most tests share a fixture with an inventory and a TEventLog, whose handlers turn
 * events into text lines, so a test can compare a whole sequence including its order. Timed runs
 * are driven by TSteppedTimers, which a test creates before the first start and then moves forward
 * in milliseconds with Run. One test starts runs on a second thread while the main thread drives
 * the timers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "framework/core/FormStreaming.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Time.h"
#include "framework/rtl/Timers.h"
#include "lib/gameplay/Tavolin.Utils.Inventory.h"
#include "InventoryTestSupport.h"
#include "support/Deadline.h"

using namespace Tavolin;
using State = TTavolinInventoryCollectState;

namespace {

// Records every event of an inventory as a line.
class TEventLog : public Fw::TObject {
public:
    std::vector<std::string> Lines;

    // Binds the inventory's own events. Started, progress and produced events belong to each
    // manufacturer and need the other overload.
    void Attach(TTavolinInventory& AInventory) {
        AInventory.OnItemNotify = TOnInventoryItemNotify::Bind<&TEventLog::ItemNotify>(this);
        AInventory.OnAddManufacturing = TOnInventoryAddManufacturing::Bind<&TEventLog::AddManufacturing>(this);
    }
    void Attach(TTavolinInventoryManufacturer* AManufacturer) {
        AManufacturer->OnNotify = TOnManufacturingNotify::Bind<&TEventLog::Notify>(this);
        AManufacturer->OnProduced = TOnManufacturingProduced::Bind<&TEventLog::Produced>(this);
    }
    void ItemNotify(TTavolinInventory*, TTavolinInventoryCollectable* AItem, Fw::TCollectionNotification AAction) {
        // The quantity is the one held when the event fires, so a partial drop shows what is left:
        // "cnExtracted coin 10" after 4 of 14 are dropped.
        Lines.push_back(std::string(InventoryTest::NotifyName(AAction)) + " " + AItem->Id() + " " +
                        std::to_string(AItem->Quantity()));
    }
    void AddManufacturing(TTavolinInventory*, TTavolinInventoryManufacturingProcess* AProcess) {
        Lines.push_back("add " + AProcess->Manufacturer()->Id());
    }
    void Notify(TTavolinInventoryManufacturer*, TTavolinInventoryManufacturingProcess* AProcess,
                TManufacturingNotificationType AType) {
        // Progress is in milliseconds and is what the process holds at the time of the event.
        Lines.push_back(std::string(InventoryTest::TypeName(AType)) + " " + std::to_string(AProcess->Progress()));
    }
    void Produced(TTavolinInventoryManufacturer*, TTavolinInventoryManufacturingProcess*,
                  TTavolinInventoryCollectable* AItem) {
        Lines.push_back("produced " + AItem->Id() + " " + std::to_string(AItem->Quantity()));
    }
};

using TLines = std::vector<std::string>;

// Repeat("mntProcessing ", 0, 30, 100) gives 30 lines, from "mntProcessing 0" to "mntProcessing
// 2900".
std::vector<std::string> Repeat(const std::string& APrefix, int AFrom, int ACount, int AStep) {
    std::vector<std::string> out;
    for (int i = 0; i < ACount; ++i) out.push_back(APrefix + std::to_string(AFrom + i * AStep));
    return out;
}

TLines Concat(std::initializer_list<TLines> AParts) {
    TLines out;
    for (const TLines& part : AParts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Members are destroyed in reverse order of declaration, so Log has to stay first; the other way
// round, the bound handlers would write to a log that is already gone.
struct TInventoryFixture : ::testing::Test {
    TEventLog Log;  // outlives the inventory, whose destruction still reports
    Fw::TObjectPtr<TTavolinInventory> Inventory{Fw::Create<TTavolinInventory>(nullptr)};
};

}  // namespace

// Runs one inventory per table row and asks for the state before collecting a further unit.
TEST(InventoryCollect, IsCollectableTable) {
    struct TCase {
        const char* What;
        int TemplateMax;
        bool Pooled;
        bool HasGroup;
        // In the limits of groups and templates alike, 0 stands for no limit.
        int GroupMax;
        bool TemplateEnabled;
        bool GroupEnabled;
        int Held;          // units collected first (one collect per unit)
        int DependencyNeed;  // units of "dep" required (0: none)
        int DependencyHeld;
        State Expected;
    };
    // With both limits set the smaller one counts, so a group limit of 3 stops a template with 10.
    // A template limit of 0 switches the check off even against the group's 3, and 20 held units
    // are still allowed. The "limit before dependency" row fails both tests and reports the limit.
    const TCase cases[] = {
        {"fresh template", 10, true, false, 0, true, true, 0, 0, 0, State::Allowed},
        {"non-pooled at limit", 10, false, false, 0, true, true, 10, 0, 0, State::QuantityExceeded},
        {"non-pooled below limit", 10, false, false, 0, true, true, 9, 0, 0, State::Allowed},
        {"pooled at limit", 3, true, false, 0, true, true, 3, 0, 0, State::QuantityExceeded},
        {"group limit 3 caps 10", 10, false, true, 3, true, true, 3, 0, 0, State::QuantityExceeded},
        {"group limit over template 0: none", 0, false, true, 3, true, true, 20, 0, 0, State::Allowed},
        {"disabled template", 10, true, false, 0, false, true, 0, 0, 0, State::Disabled},
        {"enabled template, disabled group", 10, true, true, 0, true, false, 0, 0, 0, State::Disabled},
        {"dependency missing", 10, true, false, 0, true, true, 0, 2, 1, State::Missing},
        {"dependency met", 10, true, false, 0, true, true, 0, 2, 2, State::Allowed},
        {"limit before dependency", 1, true, false, 0, true, true, 1, 2, 0, State::QuantityExceeded},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        Fw::TObjectPtr<TTavolinInventory> inventory(Fw::Create<TTavolinInventory>(nullptr));
        TTavolinInventoryItemTemplate* dep = inventory->AddItemTemplate("dep");
        // Without a limit, collecting the dependency units can never be refused by quantity.
        dep->SetMaxQuantity(0);
        TTavolinInventoryItemTemplate* t = inventory->AddItemTemplate("t");
        t->SetMaxQuantity(c.TemplateMax);
        t->SetIsPooled(c.Pooled);
        if (c.HasGroup) {
            TTavolinInventoryGroup* g = inventory->AddGroup("g");
            g->SetMaxQuantity(c.GroupMax);
            t->SetGroup(g);
        }
        State state = State::None;
        for (int i = 0; i < c.Held; ++i) ASSERT_NE(inventory->Collect(t, state), nullptr);
        for (int i = 0; i < c.DependencyHeld; ++i) ASSERT_NE(inventory->Collect(dep, state), nullptr);
        // The dependency and the enabled flags are set after the collects above. Set earlier they
        // would refuse those collects and the setup itself would fail, as in the row that holds 1
        // unit while its dependency is unmet.
        if (c.DependencyNeed > 0) t->AddDependency(dep, c.DependencyNeed);
        t->SetEnabled(c.TemplateEnabled);
        if (c.HasGroup) t->Group()->SetEnabled(c.GroupEnabled);
        EXPECT_EQ(inventory->IsCollectable(t, 1), c.Expected);
        // The requested count does not change the answer: with 9 held, a limit of 10 and 5 asked
        // for, the state is still Allowed. Only what is already held is compared with the limit.
        EXPECT_EQ(inventory->IsCollectable("t", 5), c.Expected);
    }
    Fw::TObjectPtr<TTavolinInventory> inventory(Fw::Create<TTavolinInventory>(nullptr));
    EXPECT_EQ(inventory->IsCollectable("none", 1), State::NotFound);
    EXPECT_EQ(inventory->IsCollectable(nullptr, 1), State::NotFound);
}

// Follows a pooled and a non-pooled template through collecting and dropping, then compares all
// events at once. Steps that change nothing, and adding to an existing pool, leave no line.
TEST_F(TInventoryFixture, CollectAndDropEventSequence) {
    Log.Attach(*Inventory);
    TTavolinInventoryItemTemplate* pooled = Inventory->AddItemTemplate("coin");
    TTavolinInventoryItemTemplate* sword = Inventory->AddItemTemplate("sword");
    sword->SetIsPooled(false);
    State state = State::None;
    // The limit is the default of 10. Holding 9 is below it, so the next collect of 5 passes and
    // gives 14; at 14 even a single unit is refused.
    TTavolinInventoryCollectable* coins = Inventory->Collect(pooled, 9, state);
    EXPECT_EQ(state, State::Collected);
    EXPECT_EQ(Inventory->Collect(pooled, 5, state), coins);  // below the limit: 14, no event
    EXPECT_EQ(coins->Quantity(), 14);
    EXPECT_EQ(Inventory->Collect(pooled, 1, state), nullptr);
    EXPECT_EQ(state, State::QuantityExceeded);
    // Not pooled, so the two calls make two collectables and two events.
    Inventory->Collect("sword");
    Inventory->Collect("sword");
    Inventory->DropCollectedItem(coins, 4);   // 10 left
    // Dropping the last units one amount at a time ends with quantity 0 in the event, unlike the
    // whole drop of "coin" further down, which reports the 3 it still held.
    Inventory->DropCollectedItem(coins, 10);  // empty: removed
    EXPECT_EQ(coins->Collection(), nullptr);  // taken out, still valid
    Inventory->DropCollectedItem(Inventory->FindItemTemplate("none"), false);  // nothing
    Inventory->DropCollectedItem(pooled, false);                               // none held: nothing
    Inventory->Collect(pooled, 3, state);
    // Collected items of a template go before the template does, one event each.
    Inventory->RemoveItemTemplate(sword);  // drops both swords
    EXPECT_EQ(Inventory->FindItemTemplate("sword"), nullptr);
    EXPECT_EQ(sword->Collection(), nullptr);
    Inventory->DropCollectedItem("coin", true);
    EXPECT_EQ(Log.Lines, (TLines{"cnAdded coin 9", "cnAdded sword 1", "cnAdded sword 1", "cnExtracted coin 10",
                                 "cnRemoved coin 0", "cnAdded coin 3", "cnRemoved sword 1", "cnRemoved sword 1",
                                 "cnRemoved coin 3"}));
    EXPECT_EQ(Inventory->CollectedItems()->Count(), 0);
}

// A collect of no units, of a negative number of units, or of so many that
// the pooled quantity would overflow, is refused and changes nothing.
TEST_F(TInventoryFixture, CollectRefusesCountsItCannotAdd) {
    Log.Attach(*Inventory);
    TTavolinInventoryItemTemplate* pooled = Inventory->AddItemTemplate("coin");
    // With no limit set, a refusal below can come only from the count itself.
    pooled->SetMaxQuantity(0);
    TTavolinInventoryItemTemplate* single = Inventory->AddItemTemplate("sword");
    single->SetIsPooled(false);
    State state = State::None;
    for (TTavolinInventoryItemTemplate* t : {pooled, single})
        for (int count : {0, -1, -5}) {
            SCOPED_TRACE(t->Id() + " " + std::to_string(count));
            // Preset to another value, so that None afterwards proves the refused call wrote the
            // state.
            state = State::Allowed;
            EXPECT_EQ(Inventory->Collect(t, count, state), nullptr);
            EXPECT_EQ(state, State::None);
        }
    EXPECT_EQ(Inventory->CollectedItems()->Count(), 0);

    TTavolinInventoryCollectable* coins = Inventory->Collect(pooled, 5, state);
    ASSERT_NE(coins, nullptr);
    EXPECT_EQ(Inventory->Collect(pooled, 0, state), nullptr);
    EXPECT_EQ(Inventory->Collect(pooled, -3, state), nullptr);
    // 5 held plus the largest 32-bit value does not fit in 32 bits. There is no limit to hit, so
    // QuantityExceeded here means the sum would overflow.
    EXPECT_EQ(Inventory->Collect(pooled, std::numeric_limits<std::int32_t>::max(), state), nullptr);
    EXPECT_EQ(state, State::QuantityExceeded);
    EXPECT_EQ(coins->Quantity(), 5);
    // A single line: the refused calls raised no event.
    EXPECT_EQ(Log.Lines, (TLines{"cnAdded coin 5"}));
}

// Two templates may share an id, and a lookup then gives the one added first. Ids are compared
// with case, so "A" does not find "a".
TEST_F(TInventoryFixture, LookupsTakeTheFirstMatch) {
    TTavolinInventoryItemTemplate* first = Inventory->AddItemTemplate("a");
    Inventory->AddItemTemplate("a");
    EXPECT_EQ(Inventory->FindItemTemplate("a"), first);
    EXPECT_EQ(Inventory->FindItemTemplate("A"), nullptr);
    TTavolinInventoryGroup* group = Inventory->AddGroup("g");
    first->SetGroup(group);
    Inventory->Collect("a");
    // A collectable belongs to a group through its template; nothing is set on the collectable
    // itself.
    EXPECT_EQ(group->CountCollectables(), 1);
    // Removing a group also clears the link in the templates that used it, so none is left
    // pointing to a group outside the inventory. The group object can still be read here.
    Inventory->RemoveGroup("g");
    EXPECT_EQ(first->Group(), nullptr);
    EXPECT_EQ(group->Collection(), nullptr);
}

using InventoryTest::TSteppedTimers;

// Traces an upgrade from the removal of the old item to the collected new one, with the
// manufacturer created on demand and named after the template plus "-Upgrade".
TEST_F(TInventoryFixture, UpgradeRunsThreeSecondsOnTheTimer) {
    TSteppedTimers timers;
    Log.Attach(*Inventory);
    TTavolinInventoryItemTemplate* w4 = Inventory->AddItemTemplate("W4");
    TTavolinInventoryItemTemplate* w5 = Inventory->AddItemTemplate("W5");
    w4->SetIsPooled(false);
    w5->SetIsPooled(false);
    w4->SetUpgradeItem(w5);
    TTavolinInventoryCollectable* item = Inventory->Collect("W4");
    Log.Lines.clear();
    // The manufacturer is made on the first upgrade; attach to it from the
    // add event, as a caller binding before the start would.
    Inventory->OnAddManufacturing = TOnInventoryAddManufacturing(
        &Log, [](Fw::TObject* ASelf, TTavolinInventory*, TTavolinInventoryManufacturingProcess* AProcess) {
            // The lambda captures nothing and gets the log back as ASelf. Attaching to the
            // manufacturer here is early enough to see "mntStarted", which follows the add event.
            auto* log = static_cast<TEventLog*>(ASelf);
            log->AddManufacturing(nullptr, AProcess);
            log->Attach(AProcess->Manufacturer());
        });
    TTavolinInventoryManufacturingProcess* process = Inventory->Upgrade(item);
    ASSERT_NE(process, nullptr);
    TTavolinInventoryManufacturer* manufacturer = Inventory->FindManufacturer("W4-Upgrade");
    ASSERT_NE(manufacturer, nullptr);
    EXPECT_EQ(manufacturer->Kind(), TManufacturingProcessKind::Upgrading);
    EXPECT_EQ(manufacturer->GetDescriptionString(), "W4-Upgrade: W4(1) => (W5(1))");
    // Each tick reports the progress first and then adds 100. The tick at 100 ms reports 0 and the
    // 30th, at 3000 ms, reports 2900; the 31st finds 3000 reached and completes.
    timers.Run(3000);
    EXPECT_EQ(manufacturer->ProcessCount(), 1);
    EXPECT_EQ(Inventory->FindFirstCollectedItem("W5"), nullptr);
    timers.Run(100);  // 3100 ms: completes
    EXPECT_EQ(manufacturer->ProcessCount(), 0);
    ASSERT_NE(Inventory->FindFirstCollectedItem("W5"), nullptr);
    EXPECT_EQ(Inventory->FindFirstCollectedItem("W4"), nullptr);
    // The old item leaves before the start is reported, and the new one is collected before the
    // completion is. "mntAborted" also ends a run that completed normally, when its process leaves
    // the list.
    EXPECT_EQ(Log.Lines, Concat({{"add W4-Upgrade", "cnRemoved W4 1", "mntStarted 0"},
                                 Repeat("mntProcessing ", 0, 30, 100),
                                 {"cnAdded W5 1", "mntCompleted 0", "produced W5 1", "mntAborted 0"}}));
    timers.Run(1000);  // nothing more
    // 3 lines up to the start, 30 for progress and 4 for the end make 37.
    EXPECT_EQ(Log.Lines.size(), 37u);
}

// Covers a time that is no multiple of the tick, and a time of 0, where the run ends inside Start.
TEST_F(TInventoryFixture, ShortAndZeroTimes) {
    TSteppedTimers timers;
    TTavolinInventoryItemTemplate* a = Inventory->AddItemTemplate("a");
    TTavolinInventoryItemTemplate* b = Inventory->AddItemTemplate("b");
    TTavolinInventoryManufacturer* m = Inventory->AddManufacturer("m");
    m->AddIngredient(a, 2);
    m->AddResultItem(b, 1);
    Log.Attach(m);
    m->SetTimeNeeded(250);
    State state = State::None;
    TTavolinInventoryCollectable* coins = Inventory->Collect(a, 5, state);
    ASSERT_TRUE(m->Verify({coins}));
    Log.Attach(*Inventory);
    // No manufacturer is named; the inventory finds one that fits the items. It takes 2 of the 5
    // units, and the same collectable goes on with 3.
    ASSERT_NE(Inventory->Manufacture({coins}), nullptr);
    EXPECT_EQ(coins->Quantity(), 3);  // the pooled collectable stays with 3
    // The ticks at 100, 200 and 300 ms report 0, 100 and 200. Progress is then 300, past the
    // needed 250, and the fourth tick completes the run, so the time is in effect rounded up to
    // whole ticks.
    timers.Run(400);
    EXPECT_EQ(Log.Lines, (TLines{"add m", "cnExtracted a 3", "mntStarted 0", "mntProcessing 0", "mntProcessing 100",
                                 "mntProcessing 200", "cnAdded b 1", "mntCompleted 0", "produced b 1",
                                 "mntAborted 0"}));
    Log.Lines.clear();
    m->SetTimeNeeded(0);
    TTavolinInventoryManufacturingProcess* process = m->Start({coins});
    // Without a time there is no started or progress line. "b" is pooled and already held, so the
    // new unit raises it to 2 without a cnAdded line.
    EXPECT_EQ(Log.Lines, (TLines{"add m", "cnExtracted a 1", "mntCompleted 0", "produced b 2"}));
    EXPECT_EQ(m->ProcessCount(), 1);  // a direct completion stays listed
    EXPECT_EQ(m->Processes(0), process);
    // The consumed units are gone even though the process itself is still listed.
    EXPECT_EQ(process->Collectables()->Count(), 0);
}

// Pause switches between halted and running, and keeps the progress reached. Abort ends the run
// without giving anything back.
TEST_F(TInventoryFixture, PauseAndAbort) {
    TSteppedTimers timers;
    TTavolinInventoryItemTemplate* a = Inventory->AddItemTemplate("a");
    a->SetIsPooled(false);
    TTavolinInventoryManufacturer* m = Inventory->AddManufacturer("m");
    m->AddIngredient(a, 1);
    m->AddResultItem(a, 4);
    Log.Attach(m);
    TTavolinInventoryCollectable* item = Inventory->Collect("a");
    item->SetQuantity(3);
    TTavolinInventoryManufacturingProcess* process = m->Start({item});
    EXPECT_EQ(process->Collectables()->Count(), 1);  // a non-pooled 3 counts as one unit
    // Two ticks, reporting 0 and 100, leave the progress at 200.
    timers.Run(200);
    process->Pause();
    EXPECT_FALSE(process->IsRunning());
    timers.Run(500);  // paused: no ticks
    // The second call resumes and is logged as "mntPaused 200" as well. The next tick reports 200,
    // so the 500 ms in between did not count.
    process->Pause();
    EXPECT_TRUE(process->IsRunning());
    timers.Run(100);
    EXPECT_EQ(Log.Lines, (TLines{"mntStarted 0", "mntProcessing 0", "mntProcessing 100", "mntPaused 200",
                                 "mntPaused 200", "mntProcessing 200"}));
    Log.Lines.clear();
    process->Abort(true);
    EXPECT_EQ(Log.Lines, (TLines{"mntAborted 0", "mntAborted 0"}));
    EXPECT_EQ(m->ProcessCount(), 0);
    EXPECT_EQ(Inventory->CollectedItems()->Count(), 0);  // consumed items are not returned

    // A result of 4 units over a non-pooled template: one collectable of 4.
    Log.Lines.clear();
    // With no ingredients, a start with an empty list is enough, and a time of 0 delivers the
    // result at once.
    m->ClearIngredients();
    m->SetTimeNeeded(0);
    m->Start({});
    ASSERT_EQ(Inventory->CollectedItems()->Count(), 1);
    EXPECT_EQ(Inventory->FindFirstCollectedItem("a")->Quantity(), 4);
}

// Runs started on another thread while the main thread's timers complete
// earlier ones: a start takes the inventory, the manufacturer and the process
// in that order, and so does a tick that completes a run and collects its
// results. Every run completes and produces.
TEST_F(TInventoryFixture, RunsStartedOnAnotherThreadWhileTicksCompleteOthersAllProduce) {
    constexpr int Runs = 40;
    TSteppedTimers timers;
    TTavolinInventoryItemTemplate* ore = Inventory->AddItemTemplate("ore");
    TTavolinInventoryItemTemplate* bar = Inventory->AddItemTemplate("bar");
    TTavolinInventoryItemTemplate* blade = Inventory->AddItemTemplate("blade");
    TTavolinInventoryItemTemplate* sword = Inventory->AddItemTemplate("sword");
    // Each product grows to 40 units, which the default limit of 10 would stop.
    for (TTavolinInventoryItemTemplate* t : {ore, bar, blade, sword}) t->SetMaxQuantity(0);  // no limit
    blade->SetUpgradeItem(sword);
    TTavolinInventoryManufacturer* smelter = Inventory->AddManufacturer("smelter");
    smelter->AddIngredient(ore, 1);
    smelter->AddResultItem(bar, 1);
    // At 100 ms a run needs two ticks: the first reports 0, the second completes.
    smelter->SetTimeNeeded(100);
    // The upgrade finds its manufacturer by name and runs it as it is.
    TTavolinInventoryManufacturer* forge = Inventory->AddManufacturer("blade-Upgrade");
    forge->SetKind(TManufacturingProcessKind::Upgrading);
    forge->AddIngredient(blade, 1);
    forge->AddResultItem(sword, 1);
    forge->SetTimeNeeded(100);

    // Both variables are written by the worker while the main thread waits on done, hence atomics.
    std::atomic<int> started{0};
    std::atomic<bool> done{false};
    // The lambda uses the locals by reference, so the join below has to come before they go out of
    // scope.
    std::thread worker([&] {
        for (int i = 0; i < Runs; ++i) {
            // Every pass collects one unit and hands it straight to a run, so nothing of the input
            // should be left at the end.
            if (Inventory->Manufacture({Inventory->Collect("ore")}) != nullptr) started.fetch_add(1);
            if (Inventory->Upgrade(Inventory->Collect("blade")) != nullptr) started.fetch_add(1);
        }
        done.store(true);
    });
    const auto stop = TavolinTest::EventDeadline();
    // Process counts of zero mean nothing while the worker may still start runs, so done is part
    // of the condition. The deadline keeps a run that never ends from hanging the test; the counts
    // below then report it.
    while (!(done.load() && smelter->ProcessCount() == 0 && forge->ProcessCount() == 0) &&
           std::chrono::steady_clock::now() < stop) {
        timers.Run(100);
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(started.load(), 2 * Runs);
    EXPECT_EQ(smelter->ProcessCount(), 0);
    EXPECT_EQ(forge->ProcessCount(), 0);
    ASSERT_NE(Inventory->FindFirstCollectedItem("bar"), nullptr);
    ASSERT_NE(Inventory->FindFirstCollectedItem("sword"), nullptr);
    // "bar" and "sword" are pooled, so 40 results end up as one collectable with quantity 40 each.
    EXPECT_EQ(Inventory->FindFirstCollectedItem("bar")->Quantity(), Runs);
    EXPECT_EQ(Inventory->FindFirstCollectedItem("sword")->Quantity(), Runs);
    EXPECT_TRUE(Inventory->FindCollectedItems("ore").empty());
    EXPECT_TRUE(Inventory->FindCollectedItems("blade").empty());
}

TEST_F(TInventoryFixture, DescriptionsAndVerify) {
    TTavolinInventoryItemTemplate* b = Inventory->AddItemTemplate("B");
    TTavolinInventoryItemTemplate* c = Inventory->AddItemTemplate("C");
    TTavolinInventoryItemTemplate* d = Inventory->AddItemTemplate("D");
    TTavolinInventoryManufacturer* m = Inventory->AddManufacturer("A");
    // With no ingredients nothing stands between the two blanks, and empty brackets stand for the
    // missing results.
    EXPECT_EQ(m->GetDescriptionString(), "A:  => ()");
    m->AddIngredient("B", 1);
    m->AddIngredient(c, 2);
    m->AddIngredient(c, 0);       // ignored
    m->AddIngredient("none", 1);  // ignored
    m->AddResultItem(d, 1);
    EXPECT_EQ(m->GetDescriptionString(), "A: B(1) + C(2) => (D(1))");
    State state = State::None;
    TTavolinInventoryCollectable* bs = Inventory->Collect(b, 1, state);
    TTavolinInventoryCollectable* cs = Inventory->Collect(c, 1, state);
    // One C is held and two are needed, so the check fails until the quantity is set to 2 below.
    EXPECT_FALSE(m->Verify({bs, cs}));
    cs->SetQuantity(2);
    EXPECT_TRUE(m->Verify({bs, cs}));
    EXPECT_EQ(Inventory->GetSuitableManufacturer({bs, cs}), m);
    m->AddDependency(d, 1);
    // The ingredients still suffice, but no D is held, and an unmet dependency alone makes the
    // check fail.
    EXPECT_FALSE(m->Verify({bs, cs}));
    // When nothing fits, the result is a null pointer, not an empty list, so callers have to test
    // for it before use.
    EXPECT_EQ(Inventory->GetSuitableManufacturers({bs, cs}), nullptr);
    m->RemoveDependency("D");
    m->SetEnabled(false);
    // The dependency was removed just before, so the disabled flag alone is what refuses this run.
    EXPECT_EQ(Inventory->Manufacture(m, {bs, cs}), nullptr);
    d->SetEnabled(false);
    c->SetUpgradeItem(d);
    EXPECT_EQ(Inventory->Upgrade(cs), nullptr);  // disabled upgrade: no manufacturer either
    EXPECT_EQ(Inventory->FindManufacturer("C-Upgrade"), nullptr);
}

// A collectable can exist without a template, for example after loading a file with an unknown id.
// Each query then has to give a neutral answer: null, false, -1 or an empty text.
TEST_F(TInventoryFixture, CollectableWithoutTemplate) {
    Log.Attach(*Inventory);
    // Added directly to the collection, past Collect, so there is no template and no cnAdded line
    // in the log.
    auto* orphan = static_cast<TTavolinInventoryCollectable*>(Inventory->CollectedItems()->Add());
    orphan->SetId("lost");
    orphan->SetQuantity(5);
    TTavolinInventoryGroup* group = Inventory->AddGroup("g");
    EXPECT_EQ(orphan->Group(), nullptr);
    EXPECT_FALSE(orphan->IsPooled());
    EXPECT_EQ(orphan->ImageIndex(), -1);
    EXPECT_FALSE(orphan->IsUpgradable());
    EXPECT_FALSE(orphan->IsDowngradable());
    EXPECT_EQ(orphan->GetCurrentName(), "");
    EXPECT_EQ(group->CountCollectables(), 0);
    EXPECT_EQ(Inventory->Upgrade(orphan), nullptr);
    EXPECT_EQ(Inventory->Downgrade(orphan), nullptr);
    TTavolinInventoryManufacturer* m = Inventory->AddManufacturer("m");
    m->SetTimeNeeded(0);
    // The manufacturer has no ingredients, so the orphan is handed over but stays in the
    // inventory.
    m->Start({orphan});  // consumes nothing
    EXPECT_EQ(orphan->Collection(), Inventory->CollectedItems());
    // One unit is asked for but the whole collectable goes, and the event shows all 5.
    Inventory->DropCollectedItem(orphan, 1);  // not pooled: leaves whole
    EXPECT_EQ(Log.Lines, (TLines{"add m", "cnRemoved lost 5"}));
}

// A collectable's name comes from its own names in the current language first, then from its
// template's.
TEST_F(TInventoryFixture, NamesFollowTheLanguage) {
    TTavolinInventoryItemTemplate* t = Inventory->AddItemTemplate("t");
    t->Name()->Add("en-us", "Sword");
    t->Name()->Add("de-de", "Schwert");
    TTavolinInventoryCollectable* item = Inventory->Collect("t");
    EXPECT_EQ(item->GetCurrentName(), "Sword");
    Inventory->SetLanguage(2);
    EXPECT_EQ(Inventory->GetCurrentLanguageName(), "de-de");
    EXPECT_EQ(item->GetCurrentName(), "Schwert");
    // From here the collectable's own German name hides the template's "Schwert".
    item->Name()->Add("de-de", "Mein Schwert");
    EXPECT_EQ(item->GetCurrentName(), "Mein Schwert");
    Inventory->SetLanguage(4);
    // No name exists for this language, and there is no falling back to English or German.
    EXPECT_EQ(item->GetCurrentName(), "");
}

// Writes an inventory as form text and reads it into a new one. Links go through the text as ids
// and are turned into pointers after the items are read.
TEST(InventoryForm, RoundTripResolvesLinks) {
    Fw::TObjectPtr<Fw::TComponent> root(Fw::Create<Fw::TComponent>(nullptr));
    // Created with root as its owner, so no smart pointer holds it here.
    auto* inventory = Fw::Create<TTavolinInventory>(root.get());
    inventory->SetName("Inventory1");
    TTavolinInventoryGroup* group = inventory->AddGroup("Weapons");
    group->Name()->Add("en-us", "Weapons");
    TTavolinInventoryItemTemplate* w4 = inventory->AddItemTemplate("007");
    TTavolinInventoryItemTemplate* w5 = inventory->AddItemTemplate("W5");
    w4->SetGroup(group);
    w4->SetUpgradeItem(w5);
    w5->SetDowngradeItem(w4);
    w4->Parameters()->Add("damage", Fw::TValue::FromInteger(12));
    w4->SetIsPooled(false);
    inventory->Collect("007");
    const std::string text = Fw::WriteComponentToText(inventory);
    EXPECT_NE(text.find("\"NameMap\""), std::string::npos);
    EXPECT_NE(text.find("\"GroupID\""), std::string::npos);

    Fw::TObjectPtr<TTavolinInventory> copy(Fw::Create<TTavolinInventory>(nullptr));
    Fw::ReadComponentFromText(copy.get(), text);
    EXPECT_EQ(copy->LateResolveCount(), 0);  // emptied once resolved
    TTavolinInventoryItemTemplate* c4 = copy->FindItemTemplate("007");
    TTavolinInventoryItemTemplate* c5 = copy->FindItemTemplate("W5");
    ASSERT_NE(c4, nullptr);
    ASSERT_NE(c5, nullptr);
    EXPECT_EQ(c4->Group(), copy->FindGroup("Weapons"));
    // "007" is written before "W5", so this link had to wait until the second template existed.
    EXPECT_EQ(c4->UpgradeItem(), c5);
    EXPECT_EQ(c5->DowngradeItem(), c4);
    // False is not the default, so it has to come from the text.
    EXPECT_FALSE(c4->IsPooled());
    EXPECT_EQ(c4->Parameters()->Items("damage").AsInteger(), 12);
    EXPECT_EQ(copy->FindGroup("Weapons")->Name()->Items("en-us"), "Weapons");
    ASSERT_EQ(copy->CollectedItems()->Count(), 1);
    EXPECT_EQ(copy->FindFirstCollectedItem("007")->Template(), c4);
    copy->LateResolve();  // a second run changes nothing
    EXPECT_EQ(c4->UpgradeItem(), c5);
}
