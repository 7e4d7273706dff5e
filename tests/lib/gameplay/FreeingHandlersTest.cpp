// Event handlers that free or clear what raised their event: a process, its
// manufacturer, the manufacturers, the collected items or all the
// inventory's contents; and a skill's ApplyProcess that frees the skill, its
// group or the skill system. Whatever a handler frees, the operation that
// fired the event touches nothing of it afterwards and the events of what is
// left still come in their order. Each inventory case runs on its own
// inventory and ends by destroying it, so a collectable left owned twice
// shows too.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "framework/forms/ImgList.h"
#include "framework/rtl/Threads.h"
#include "framework/rtl/Time.h"
#include "framework/rtl/Timers.h"
#include "lib/gameplay/Tavolin.Utils.Inventory.h"
#include "lib/gameplay/Tavolin.Utils.SkillSystem.h"
#include "InventoryTestSupport.h"
#include "support/Deadline.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace FreeingHandlersTestFile {

using namespace Tavolin;
using TLines = std::vector<std::string>;
using namespace InventoryTest;

namespace {

// What a handler does when its event comes.
enum class TAction {
    AbortProcess,        // Abort(true) on the process
    FreeManufacturer,    // frees the manufacturer "m"
    ClearManufacturers,  // empties the inventory's manufacturers
    ClearItems,          // empties the collected items
    ClearInventory,      // Clear on the inventory
    DropItem,            // drops the notified collectable whole
    ClearVisualItems,    // empties the visual items
    DropRod,             // drops the first "rod" whole
    TakeOut,             // takes the manufacturer "m" out with RemoveManufacturer
    TakeOutAndClear,     // takes "m" out, then Clear on the inventory
    MoveAndFree,         // moves "m" to a second inventory, then frees the first
    Nothing,             // only logs: the script does the harm
};

const char* ActionName(TAction AAction) {
    switch (AAction) {
        case TAction::AbortProcess: return "AbortProcess";
        case TAction::FreeManufacturer: return "FreeManufacturer";
        case TAction::ClearManufacturers: return "ClearManufacturers";
        case TAction::ClearItems: return "ClearItems";
        case TAction::ClearInventory: return "ClearInventory";
        case TAction::DropItem: return "DropItem";
        case TAction::ClearVisualItems: return "ClearVisualItems";
        case TAction::DropRod: return "DropRod";
        case TAction::TakeOut: return "TakeOut";
        case TAction::TakeOutAndClear: return "TakeOutAndClear";
        case TAction::MoveAndFree: return "MoveAndFree";
        case TAction::Nothing: return "Nothing";
    }
    return "?";
}

// What the case runs.
enum class TScript {
    Timer,     // a 200 ms run on the timer, paused and resumed once
    Zero,      // a run whose TimeNeeded is 0: it completes inside Start
    Complete,  // a run completed by a direct Complete after one tick
    Abort,     // a run aborted with destroy after one tick
    Clear,     // a running process ended by clearing the inventory
    Destroy,   // a running process ended by destroying the inventory
    Collect,   // a new collectable
    DropPart,  // a pooled collectable losing part of its units
    DropWhole, // a collectable dropped whole
    DropAll,   // every collectable of a template dropped
    Remove,    // a template removed with its collectables
    Images,    // an image list built through OnLoadResource
    DroppedIngredient,  // a "rod" dropped whole, then an ingredient of a run aborted with destroy
    UpgradeHeld,        // a timer run, then Upgrade on a "rod" its process holds
};

const char* ScriptName(TScript AScript) {
    switch (AScript) {
        case TScript::Timer: return "Timer";
        case TScript::Zero: return "Zero";
        case TScript::Complete: return "Complete";
        case TScript::Abort: return "Abort";
        case TScript::Clear: return "Clear";
        case TScript::Destroy: return "Destroy";
        case TScript::Collect: return "Collect";
        case TScript::DropPart: return "DropPart";
        case TScript::DropWhole: return "DropWhole";
        case TScript::DropAll: return "DropAll";
        case TScript::Remove: return "Remove";
        case TScript::Images: return "Images";
        case TScript::DroppedIngredient: return "DroppedIngredient";
        case TScript::UpgradeHeld: return "UpgradeHeld";
    }
    return "?";
}

// The events of each script when no handler frees anything.
const TLines kTimer = {"add",         "cnExtracted ore", "cnRemoved rod", "cnRemoved rod", "mntStarted",
                       "mntProcessing", "mntPaused",     "mntPaused",     "mntProcessing", "cnAdded bar",
                       "cnAdded gem", "mntCompleted",    "produced bar",  "produced gem",  "mntAborted"};
const TLines kZero = {"add",         "cnExtracted ore", "cnRemoved rod", "cnRemoved rod", "cnAdded bar",
                      "cnAdded gem", "mntCompleted",    "produced bar",  "produced gem"};
const TLines kComplete = {"add",         "cnExtracted ore", "cnRemoved rod", "cnRemoved rod",
                          "mntStarted",  "mntProcessing",   "cnAdded bar",   "cnAdded gem",
                          "mntCompleted", "produced bar",   "produced gem"};
const TLines kAbort = {"add", "cnExtracted ore", "cnRemoved rod", "cnRemoved rod",
                       "mntStarted", "mntProcessing", "mntAborted", "mntAborted"};

// The events of ALines from the first AFrom on.
TLines From(const TLines& ALines, const std::string& AFrom) {
    for (std::size_t i = 0; i < ALines.size(); ++i)
        if (ALines[i] == AFrom) return TLines(ALines.begin() + static_cast<std::ptrdiff_t>(i), ALines.end());
    ADD_FAILURE() << AFrom << " is not among the events";
    return {};
}

TLines Join(TLines AFirst, const TLines& ASecond) {
    AFirst.insert(AFirst.end(), ASecond.begin(), ASecond.end());
    return AFirst;
}

struct TCase {
    TScript Script;
    std::string On;  // the event whose handler acts (its first time)
    TAction Action;
    TLines After;    // the events after that one
};

std::string CaseName(const TCase& ACase) {
    std::string name = std::string(ScriptName(ACase.Script)) + "_" + ACase.On + "_" + ActionName(ACase.Action);
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

const TLines kAborted = {"mntAborted"};
const TLines kAbortedTwice = {"mntAborted", "mntAborted"};

// Every event of the timer run with every handler that frees; the rows of
// the other scripts.
std::vector<TCase> Cases() {
    std::vector<TCase> cases;
    const auto add = [&](TScript AScript, const std::string& AOn, TAction AAction, TLines AAfter) {
        cases.push_back({AScript, AOn, AAction, std::move(AAfter)});
    };
    using A = TAction;
    using S = TScript;
    // Handlers that free the manufacturer with the process.
    const std::vector<A> withManufacturer = {A::FreeManufacturer, A::ClearManufacturers, A::ClearInventory};
    // The process goes (with its manufacturer, for all but Abort): its
    // destruction says mntAborted, and nothing of the run follows.
    for (const char* on : {"add", "cnExtracted ore", "cnRemoved rod", "mntStarted", "mntProcessing", "mntPaused",
                           "mntCompleted", "produced bar", "produced gem"}) {
        add(S::Timer, on, A::AbortProcess, kAbortedTwice);
        for (A action : withManufacturer) add(S::Timer, on, action, kAborted);
    }
    // A result collected after the process went: the manufacturer finishes
    // its recipe while it exists.
    add(S::Timer, "cnAdded bar", A::AbortProcess, Join(kAbortedTwice, {"cnAdded gem"}));
    add(S::Timer, "cnAdded gem", A::AbortProcess, kAbortedTwice);
    for (const char* on : {"cnAdded bar", "cnAdded gem"})
        for (A action : withManufacturer) add(S::Timer, on, action, kAborted);
    // The destruction's own mntAborted: the process is going already.
    add(S::Timer, "mntAborted", A::AbortProcess, kAborted);
    for (A action : withManufacturer) add(S::Timer, "mntAborted", action, {});

    // The collected items go: the run goes on without the collectables
    // that went (nothing more consumed, fewer OnProduced).
    add(S::Timer, "add", A::ClearItems, From(kTimer, "mntStarted"));
    add(S::Timer, "cnExtracted ore", A::ClearItems, From(kTimer, "mntStarted"));
    add(S::Timer, "cnRemoved rod", A::ClearItems, From(kTimer, "mntStarted"));
    add(S::Timer, "mntStarted", A::ClearItems, From(kTimer, "mntProcessing"));
    add(S::Timer, "mntProcessing", A::ClearItems, From(kTimer, "mntPaused"));
    add(S::Timer, "mntPaused", A::ClearItems, {"mntPaused", "mntProcessing", "cnAdded bar", "cnAdded gem",
                                                 "mntCompleted", "produced bar", "produced gem", "mntAborted"});
    add(S::Timer, "cnAdded bar", A::ClearItems, {"cnAdded gem", "mntCompleted", "produced gem", "mntAborted"});
    add(S::Timer, "cnAdded gem", A::ClearItems, {"mntCompleted", "mntAborted"});
    add(S::Timer, "mntCompleted", A::ClearItems, kAborted);
    add(S::Timer, "produced bar", A::ClearItems, kAborted);
    add(S::Timer, "produced gem", A::ClearItems, kAborted);
    add(S::Timer, "mntAborted", A::ClearItems, {});
    // A consumed collectable dropped by the handler stays dropped: it is
    // not consumed as well.
    add(S::Timer, "cnExtracted ore", A::DropItem, Join({"cnRemoved ore"}, From(kTimer, "cnRemoved rod")));
    add(S::Timer, "cnRemoved rod", A::DropItem, Join({"cnRemoved rod", "cnRemoved rod"}, From(kTimer, "mntStarted")));
    add(S::Timer, "cnAdded bar", A::DropItem, Join({"cnRemoved bar"}, From(kTimer, "cnAdded gem")));

    // A run that completes inside Start.
    for (const char* on : {"add", "cnRemoved rod", "mntCompleted", "produced bar"}) {
        add(S::Zero, on, A::AbortProcess, kAbortedTwice);
        for (A action : {A::FreeManufacturer, A::ClearInventory}) add(S::Zero, on, action, kAborted);
    }
    add(S::Zero, "cnAdded bar", A::AbortProcess, Join(kAbortedTwice, {"cnAdded gem"}));
    add(S::Zero, "cnAdded bar", A::ClearInventory, kAborted);
    add(S::Zero, "cnAdded bar", A::ClearItems, {"cnAdded gem", "mntCompleted", "produced gem"});
    add(S::Zero, "mntCompleted", A::ClearItems, {});
    add(S::Zero, "produced bar", A::ClearItems, {});

    // A direct Complete.
    for (const char* on : {"mntCompleted", "produced bar"}) {
        add(S::Complete, on, A::AbortProcess, kAbortedTwice);
        for (A action : {A::FreeManufacturer, A::ClearInventory}) add(S::Complete, on, action, kAborted);
        add(S::Complete, on, A::ClearItems, {});
    }

    // Abort with destroy: the second mntAborted is the destruction's.
    add(S::Abort, "mntAborted", A::AbortProcess, {"mntAborted", "mntAborted"});
    for (A action : {A::FreeManufacturer, A::ClearManufacturers, A::ClearInventory, A::ClearItems})
        add(S::Abort, "mntAborted", action, kAborted);

    // The mntAborted of a process destroyed with the inventory's contents,
    // or with the inventory itself (an abort from its handler still says
    // so).
    for (S script : {S::Clear, S::Destroy}) {
        add(script, "mntAborted", A::AbortProcess, kAborted);
        for (A action : {A::FreeManufacturer, A::ClearManufacturers, A::ClearItems, A::ClearInventory})
            add(script, "mntAborted", action, {});
    }

    // The inventory's own events. A drop from the handler of a drop's cnRemoved finds the collectable
    // still listed and says so again; it leaves the list once.
    for (A action : {A::ClearItems, A::ClearInventory, A::DropItem}) {
        const bool drop = action == A::DropItem;
        add(S::Collect, "cnAdded gem", action, drop ? TLines{"cnRemoved gem"} : TLines{});
        add(S::DropPart, "cnExtracted ore", action, drop ? TLines{"cnRemoved ore"} : TLines{});
        add(S::DropWhole, "cnRemoved rod", action, drop ? TLines{"cnRemoved rod"} : TLines{});
        add(S::DropAll, "cnRemoved rod", action, drop ? TLines{"cnRemoved rod", "cnRemoved rod"} : TLines{});
        add(S::Remove, "cnRemoved rod", action, drop ? TLines{"cnRemoved rod", "cnRemoved rod"} : TLines{});
    }
    for (A action : {A::ClearVisualItems, A::ClearInventory}) add(S::Images, "load a", action, {});

    // A dropped collectable used as an ingredient: the run takes it over
    // from the inventory's keeping, and it is freed once, with the process.
    add(S::DroppedIngredient, "cnRemoved rod", A::Nothing, kAbort);
    add(S::Abort, "add", A::DropRod, Join({"cnRemoved rod"}, From(kAbort, "cnExtracted ore")));
    // A manufacturer taken out keeps running: its consume step still says
    // what it takes, and its results are still collected.
    add(S::Timer, "add", A::TakeOut, From(kTimer, "cnExtracted ore"));
    // ... and after the inventory is cleared: its recipe's templates outlive
    // it, out of the inventory, so nothing is collected for them.
    add(S::Timer, "mntStarted", A::TakeOutAndClear,
        {"mntProcessing", "mntPaused", "mntPaused", "mntProcessing", "mntCompleted", "mntAborted"});
    // A manufacturer moved to another inventory by its own handler, which
    // then frees the inventory it came from while the operation that fired
    // the event still holds that inventory's monitor: the run goes on in
    // the second inventory, without the templates that went with the first.
    add(S::Timer, "mntStarted", A::MoveAndFree,
        {"mntProcessing", "mntPaused", "mntPaused", "mntProcessing", "mntCompleted", "mntAborted"});
    add(S::Timer, "mntProcessing", A::MoveAndFree,
        {"mntPaused", "mntPaused", "mntProcessing", "mntCompleted", "mntAborted"});
    add(S::Timer, "mntPaused", A::MoveAndFree, {"mntPaused", "mntProcessing", "mntCompleted", "mntAborted"});
    add(S::Timer, "mntCompleted", A::MoveAndFree, kAborted);
    add(S::Timer, "produced bar", A::MoveAndFree, kAborted);
    add(S::Zero, "mntCompleted", A::MoveAndFree, {});
    // A collectable its process holds keeps a template to upgrade from.
    add(S::UpgradeHeld, "mntProcessing", A::TakeOutAndClear,
        {"add", "cnRemoved rod", "mntProcessing", "mntCompleted", "mntAborted"});
    return cases;
}

// The events each script logs, up to the one that acts.
const TLines* Normal(TScript AScript) {
    switch (AScript) {
        case TScript::Timer: return &kTimer;
        case TScript::Zero: return &kZero;
        case TScript::Complete: return &kComplete;
        case TScript::Abort: return &kAbort;
        case TScript::UpgradeHeld: return &kTimer;
        default: return nullptr;
    }
}

// One inventory with a recipe: 2 "ore" (pooled, 3 held) and 2 "rod" (not
// pooled, two held) make one "bar" (pooled) and one "gem" (not pooled) in
// 200 ms. It logs every event and runs the action once, on the first event
// whose line is On.
class TScene : public Fw::TObject {
public:
    TScene(std::string AOn, TAction AAction) : FOn(std::move(AOn)), FAction(AAction) {
        Inventory = Fw::Create<TTavolinInventory>(nullptr);
        TTavolinInventoryItemTemplate* ore = Inventory->AddItemTemplate("ore");
        Rod = Inventory->AddItemTemplate("rod");
        TTavolinInventoryItemTemplate* bar = Inventory->AddItemTemplate("bar");
        Gem = Inventory->AddItemTemplate("gem");
        for (TTavolinInventoryItemTemplate* t : {ore, Rod, bar, Gem}) t->SetMaxQuantity(0);
        Rod->SetIsPooled(false);
        Gem->SetIsPooled(false);
        Rod->SetUpgradeItem(Gem);
        Manufacturer = Inventory->AddManufacturer("m");
        Manufacturer->AddIngredient(ore, 2);
        Manufacturer->AddIngredient(Rod, 2);
        Manufacturer->AddResultItem(bar, 1);
        Manufacturer->AddResultItem(Gem, 1);
        Manufacturer->SetTimeNeeded(200);
        TTavolinInventoryCollectState state;
        Ore = Inventory->Collect(ore, 3, state);
        Rod1 = Inventory->Collect(Rod, 1, state);
        Rod2 = Inventory->Collect(Rod, 1, state);
        Inventory->OnItemNotify = TOnInventoryItemNotify::Bind<&TScene::ItemNotify>(this);
        Inventory->OnAddManufacturing = TOnInventoryAddManufacturing::Bind<&TScene::AddManufacturing>(this);
        Inventory->OnLoadResource = TOnInventoryLoadResource::Bind<&TScene::LoadResource>(this);
        Manufacturer->OnNotify = TOnManufacturingNotify::Bind<&TScene::Notify>(this);
        Manufacturer->OnProduced = TOnManufacturingProduced::Bind<&TScene::Produced>(this);
    }
    ~TScene() override { Fw::Free(Inventory); }

    // Whether the process is in the list of manufacturer "m", in the
    // inventory or taken out of it (by address only: a freed one is never
    // read).
    bool Listed(const TTavolinInventoryManufacturingProcess* AProcess) const {
        if (Inventory == nullptr || AProcess == nullptr) return false;
        TTavolinInventoryManufacturer* m = Inventory->FindManufacturer("m");
        if (m == nullptr && TakenOut) m = Manufacturer;
        if (m == nullptr) return false;
        for (int i = 0; i < m->ProcessCount(); ++i)
            if (m->Processes(i) == AProcess) return true;
        return false;
    }

    TTavolinInventory* Inventory = nullptr;
    TTavolinInventoryManufacturer* Manufacturer = nullptr;
    TTavolinInventoryItemTemplate* Rod = nullptr;
    TTavolinInventoryItemTemplate* Gem = nullptr;
    TTavolinInventoryCollectable* Ore = nullptr;
    TTavolinInventoryCollectable* Rod1 = nullptr;
    TTavolinInventoryCollectable* Rod2 = nullptr;
    TTavolinInventoryManufacturingProcess* Process = nullptr;  // from the add event
    TLines Lines;
    bool Acted = false;
    bool TakenOut = false;  // "m" taken out by the handler: it stays valid

private:
    void Log(const std::string& ALine, TTavolinInventoryManufacturingProcess* AProcess,
             TTavolinInventoryCollectable* AItem) {
        Lines.push_back(ALine);
        if (Acted || ALine != FOn) return;
        Acted = true;
        TTavolinInventory* inventory = Inventory;
        switch (FAction) {
            case TAction::AbortProcess:
                if (AProcess == nullptr) AProcess = Process;
                if (AProcess != nullptr) AProcess->Abort(true);
                break;
            case TAction::FreeManufacturer:
                if (TTavolinInventoryManufacturer* m = inventory->FindManufacturer("m")) m->Free();
                break;
            case TAction::ClearManufacturers: inventory->Manufacturers()->Clear(); break;
            case TAction::ClearItems: inventory->CollectedItems()->Clear(); break;
            case TAction::ClearInventory: inventory->Clear(); break;
            case TAction::DropItem: inventory->DropCollectedItem(AItem, -1); break;
            case TAction::ClearVisualItems: inventory->ClearVisualItems(); break;
            case TAction::DropRod: inventory->DropCollectedItem(Rod1, -1); break;
            case TAction::TakeOut:
            case TAction::TakeOutAndClear:
                inventory->RemoveManufacturer("m");
                TakenOut = true;
                if (FAction == TAction::TakeOutAndClear) inventory->Clear();
                break;
            case TAction::MoveAndFree:
                inventory->RemoveManufacturer("m");
                Inventory = Fw::Create<TTavolinInventory>(nullptr);
                Manufacturer->SetCollection(Inventory->Manufacturers());
                Fw::Free(inventory);
                break;
            case TAction::Nothing: break;
        }
    }
    void ItemNotify(TTavolinInventory*, TTavolinInventoryCollectable* AItem, Fw::TCollectionNotification AAction) {
        Log(std::string(NotifyName(AAction)) + " " + AItem->Id(), nullptr, AItem);
    }
    void AddManufacturing(TTavolinInventory*, TTavolinInventoryManufacturingProcess* AProcess) {
        Process = AProcess;
        Log("add", AProcess, nullptr);
    }
    void Notify(TTavolinInventoryManufacturer*, TTavolinInventoryManufacturingProcess* AProcess,
                TManufacturingNotificationType AType) {
        Log(TypeName(AType), AProcess, nullptr);
    }
    void Produced(TTavolinInventoryManufacturer*, TTavolinInventoryManufacturingProcess* AProcess,
                  TTavolinInventoryCollectable* AItem) {
        Log("produced " + AItem->Id(), AProcess, AItem);
    }
    void LoadResource(TTavolinInventory*, std::int32_t, const std::string& AResource, TTavolinInventoryVisualItem*,
                      Fw::TBitmap*) {
        Log("load " + AResource, nullptr, nullptr);
    }

    std::string FOn;
    TAction FAction;
};

class FreeingHandlers : public ::testing::TestWithParam<TCase> {};

}  // namespace

TEST_P(FreeingHandlers, TouchNothingFreedAndKeepTheOrder) {
    const TCase& c = GetParam();
    TSteppedTimers timers;
    TScene scene(c.On, c.Action);
    // Every run checks right after its start that a process it got back
    // exists, and that one still listed was given back.
    const auto start = [&] {
        TTavolinInventoryManufacturingProcess* process =
            scene.Manufacturer->Start({scene.Ore, scene.Rod1, scene.Rod2});
        EXPECT_EQ(process != nullptr, scene.Listed(scene.Process));
        if (process != nullptr) {
            EXPECT_EQ(process, scene.Process);
        }
        return process;
    };
    switch (c.Script) {
        case TScript::Timer: {
            TTavolinInventoryManufacturingProcess* process = start();
            timers.Run(100);
            if (scene.Listed(process)) process->Pause();
            if (scene.Listed(process)) process->Pause();
            timers.Run(1000);
            EXPECT_FALSE(scene.Listed(process));
            break;
        }
        case TScript::Zero:
            scene.Manufacturer->SetTimeNeeded(0);
            start();
            break;
        case TScript::Complete: {
            TTavolinInventoryManufacturingProcess* process = start();
            timers.Run(100);
            if (scene.Listed(process)) process->Complete();
            timers.Run(1000);  // released timer: nothing more
            break;
        }
        case TScript::Abort: {
            TTavolinInventoryManufacturingProcess* process = start();
            timers.Run(100);
            if (scene.Listed(process)) process->Abort(true);
            EXPECT_FALSE(scene.Listed(process));
            break;
        }
        case TScript::Clear:
        case TScript::Destroy: {
            start();
            timers.Run(100);
            scene.Lines.clear();
            if (c.Script == TScript::Clear) {
                scene.Inventory->Clear();
            } else {
                Fw::Free(scene.Inventory);
                scene.Inventory = nullptr;
            }
            break;
        }
        case TScript::Collect: {
            TTavolinInventoryCollectState state = TTavolinInventoryCollectState::None;
            TTavolinInventoryCollectable* item = scene.Inventory->Collect(scene.Gem, 1, state);
            EXPECT_EQ(state, TTavolinInventoryCollectState::Collected);
            // What Collect gives back is a collectable that still exists.
            if (c.Action == TAction::DropItem) {
                ASSERT_NE(item, nullptr);
                EXPECT_EQ(item->Id(), "gem");
            } else {
                EXPECT_EQ(item, nullptr);
            }
            break;
        }
        case TScript::DropPart: scene.Inventory->DropCollectedItem(scene.Ore, 1); break;
        case TScript::DropWhole: scene.Inventory->DropCollectedItem(scene.Rod1, 1); break;
        case TScript::DropAll: scene.Inventory->DropCollectedItem(scene.Rod, true); break;
        case TScript::Remove: scene.Inventory->RemoveItemTemplate(scene.Rod); break;
        case TScript::DroppedIngredient: {
            scene.Inventory->DropCollectedItem(scene.Rod1, -1);
            TTavolinInventoryManufacturingProcess* process = start();
            timers.Run(100);
            if (scene.Listed(process)) process->Abort(true);
            EXPECT_FALSE(scene.Listed(process));
            break;
        }
        case TScript::UpgradeHeld: {
            TTavolinInventoryManufacturingProcess* process = start();
            timers.Run(100);
            ASSERT_TRUE(scene.Listed(process));
            ASSERT_EQ(scene.Rod1->Collection(), process->Collectables());
            // Upgraded through a new manufacturer of the cleared inventory,
            // whose run takes the collectable over from the first one.
            TTavolinInventoryManufacturingProcess* upgrade = scene.Inventory->Upgrade(scene.Rod1);
            ASSERT_NE(upgrade, nullptr);
            EXPECT_EQ(scene.Rod1->Collection(), upgrade->Collectables());
            timers.Run(1000);
            EXPECT_FALSE(scene.Listed(process));
            break;
        }
        case TScript::Images: {
            scene.Inventory->AddVisualItem(-1, "A", "a", "", "", "");
            scene.Inventory->AddVisualItem(-1, "B", "b", "", "", "");
            Fw::TImageList* list = scene.Inventory->GetImageList(0);
            ASSERT_NE(list, nullptr);
            // The list built while its items went is not taken for a current
            // one: the next request builds it anew, empty.
            EXPECT_TRUE(scene.Inventory->ImageListModified(0));
            EXPECT_EQ(scene.Inventory->GetImageList(0)->Count(), 0);
            break;
        }
    }
    EXPECT_TRUE(scene.Acted) << "the handler never ran";
    TLines expected;
    if (const TLines* normal = Normal(c.Script)) {
        for (const std::string& line : *normal) {
            expected.push_back(line);
            if (line == c.On) break;
        }
    } else {
        expected.push_back(c.On);
    }
    expected = Join(expected, c.After);
    EXPECT_EQ(scene.Lines, expected);
}

INSTANTIATE_TEST_SUITE_P(Events, FreeingHandlers, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<TCase>& AInfo) { return CaseName(AInfo.param); });

// ---------------------------------------------------------------------------
// No handler: the templates, groups and manufacturers edited straight
// through their collections, or a manufacturer moved to another inventory.
// Whatever went, what referred to it reads it as gone (no template, no
// group, no result) and touches nothing freed; a moved manufacturer's run
// belongs to the inventory it is in.

namespace {

enum class TEdit {
    ClearTemplatesInRun,   // ItemTemplates()->Clear() while the run goes on
    AssignTemplatesInRun,  // SetItemTemplates() with other templates meanwhile
    DeleteTemplate,        // the template of two collectables deleted, then Upgrade
    ClearTemplatesAndSave, // ItemTemplates()->Clear(), then SaveToStream
    ClearGroups,           // Groups()->Clear(), then IsCollectable
    MoveAndFreeFirst,      // "m" moved to a second inventory, the first freed
    MoveAndClearFirst,     // "m" moved to a second inventory, the first cleared
};

struct TEditCase {
    const char* Name;
    TEdit Edit;
    TLines After;  // the events after the edit
};

const TLines kRunEndsEmpty = {"mntProcessing", "mntCompleted", "mntAborted"};

class DirectEdits : public ::testing::TestWithParam<TEditCase> {};

}  // namespace

TEST_P(DirectEdits, WhatReferredToItReadsItAsGone) {
    const TEditCase& c = GetParam();
    TSteppedTimers timers;
    TScene scene("", TAction::Nothing);
    TTavolinInventory* first = scene.Inventory;
    Fw::TObjectPtr<TTavolinInventory> second(Fw::Create<TTavolinInventory>(nullptr));
    TTavolinInventoryManufacturingProcess* process = nullptr;
    const bool run = c.Edit != TEdit::DeleteTemplate && c.Edit != TEdit::ClearTemplatesAndSave &&
                     c.Edit != TEdit::ClearGroups;
    if (run) {
        process = scene.Manufacturer->Start({scene.Ore, scene.Rod1, scene.Rod2});
        ASSERT_NE(process, nullptr);
        timers.Run(100);
    }
    scene.Lines.clear();
    switch (c.Edit) {
        case TEdit::ClearTemplatesInRun: first->ItemTemplates()->Clear(); break;
        case TEdit::AssignTemplatesInRun: {
            // Templates of the same ids, but other objects.
            Fw::TObjectPtr<TTavolinInventory> other(Fw::Create<TTavolinInventory>(nullptr));
            for (const char* id : {"ore", "rod", "bar", "gem"}) other->AddItemTemplate(id)->SetMaxQuantity(0);
            first->SetItemTemplates(other->ItemTemplates());
            break;
        }
        case TEdit::DeleteTemplate:
            first->ItemTemplates()->Delete(scene.Rod->Index());
            EXPECT_FALSE(scene.Rod1->IsUpgradable());
            EXPECT_EQ(first->Upgrade(scene.Rod1), nullptr);
            EXPECT_EQ(scene.Rod2->Template(), nullptr);
            EXPECT_EQ(scene.Rod2->GetCurrentName(), "");
            EXPECT_EQ(first->FindFirstCollectedItem("rod"), scene.Rod1);  // still held, by its id
            break;
        case TEdit::ClearTemplatesAndSave: {
            first->ItemTemplates()->Clear();
            Fw::TMemoryStream stream;
            first->SaveToStream(&stream);
            const std::string text(reinterpret_cast<const char*>(stream.Memory()),
                                   static_cast<std::size_t>(stream.Size()));
            EXPECT_EQ(text.find("template="), std::string::npos) << text;
            EXPECT_NE(text.find("<collectable id=\"rod\""), std::string::npos) << text;
            // The file reads back: the collectables without a template.
            stream.SetPosition(0);
            second->LoadFromStream(&stream);
            EXPECT_EQ(second->CollectedItems()->Count(), 3);
            EXPECT_EQ(second->FindManufacturer("m")->Ingredients()->Count(), 2);
            break;
        }
        case TEdit::ClearGroups: {
            TTavolinInventoryGroup* tools = first->AddGroup("tools");
            tools->SetMaxQuantity(2);
            scene.Rod->SetMaxQuantity(5);
            scene.Rod->SetGroup(tools);
            EXPECT_EQ(first->IsCollectable("rod", 1), TTavolinInventoryCollectState::QuantityExceeded);
            first->Groups()->Clear();
            EXPECT_EQ(scene.Rod->Group(), nullptr);
            EXPECT_EQ(first->IsCollectable("rod", 1), TTavolinInventoryCollectState::Allowed);
            EXPECT_EQ(scene.Rod1->Group(), nullptr);
            break;
        }
        case TEdit::MoveAndFreeFirst:
        case TEdit::MoveAndClearFirst: {
            first->RemoveManufacturer("m");
            scene.Manufacturer->SetCollection(second->Manufacturers());
            EXPECT_EQ(scene.Manufacturer->LockInventory(), second.get());
            EXPECT_EQ(scene.Manufacturer->Keeper(), nullptr);
            if (c.Edit == TEdit::MoveAndFreeFirst) {
                Fw::Free(first);
                scene.Inventory = nullptr;
            } else {
                first->Clear();
            }
            // What the run holds is the second inventory's now.
            ASSERT_EQ(process->Collectables()->Count(), 2);
            EXPECT_EQ(process->Collectables()->Inventory(), second.get());
            for (TTavolinInventoryCollectable* held : process->Collectables()->ToArray()) {
                EXPECT_EQ(held->Inventory(), second.get());
                EXPECT_EQ(held->Template(), nullptr);
                EXPECT_EQ(held->GetCurrentName(), "");
            }
            EXPECT_EQ(static_cast<TTavolinInventoryItemTemplate*>(scene.Manufacturer->ResultItems()->Items(0)->Template),
                      nullptr);
            break;
        }
    }
    if (run) {
        timers.Run(1000);
        EXPECT_EQ(scene.Manufacturer->ProcessCount(), 0);
    }
    EXPECT_EQ(scene.Lines, c.After);
    // The second inventory goes first: a manufacturer moved there goes
    // with it.
    second.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Edits, DirectEdits,
    ::testing::Values(TEditCase{"ClearTemplatesInRun", TEdit::ClearTemplatesInRun, kRunEndsEmpty},
                      TEditCase{"AssignTemplatesInRun", TEdit::AssignTemplatesInRun, kRunEndsEmpty},
                      TEditCase{"DeleteTemplate", TEdit::DeleteTemplate, {}},
                      TEditCase{"ClearTemplatesAndSave", TEdit::ClearTemplatesAndSave, {}},
                      TEditCase{"ClearGroups", TEdit::ClearGroups, {}},
                      TEditCase{"MoveAndFreeFirst", TEdit::MoveAndFreeFirst, kRunEndsEmpty},
                      TEditCase{"MoveAndClearFirst", TEdit::MoveAndClearFirst, kRunEndsEmpty}),
    [](const ::testing::TestParamInfo<TEditCase>& AInfo) { return std::string(AInfo.param.Name); });

// ---------------------------------------------------------------------------
// Random scripts: collects, drops, runs started on any collectables (held,
// dropped or already consumed), aborts, completions, upgrades, manufacturers,
// templates and groups taken out, the inventory cleared, and handlers that
// do the same while their event is on its way. After every step each object
// the script still has is read through (a collectable's template and its
// links, a recipe's templates, what a process holds), so a template freed
// before what refers to it, or an item freed twice, shows at once under
// AddressSanitizer.

namespace {

template <typename T>
struct TLive {
    T* Object;
    TTavolinInventoryLife Life;
};

class TRandomScript : public Fw::TObject {
public:
    explicit TRandomScript(unsigned ASeed) : FRandom(ASeed) {
        Inventory = Fw::Create<TTavolinInventory>(nullptr);
        Inventory->OnItemNotify = TOnInventoryItemNotify::Bind<&TRandomScript::ItemNotify>(this);
        Inventory->OnAddManufacturing = TOnInventoryAddManufacturing::Bind<&TRandomScript::AddManufacturing>(this);
        Fill();
    }
    ~TRandomScript() override { Fw::Free(Inventory); }

    // One step of the script.
    void Step(TSteppedTimers& ATimers) {
        if (Chance(4)) {
            ATimers.Run(100 * Below(5));
        } else {
            Act();
        }
        Check();
    }

    // Every object still alive is read through.
    void Check() {
        for (const auto& item : Live(FCollectables)) ReadCollectable(item.Object);
        for (const auto& manufacturer : Live(FManufacturers)) {
            EXPECT_FALSE(manufacturer.Object->GetDescriptionString().empty());
            for (int i = 0; i < manufacturer.Object->ProcessCount(); ++i)
                for (TTavolinInventoryCollectable* item :
                     manufacturer.Object->Processes(i)->Collectables()->ToArray())
                    ReadCollectable(item);
        }
        for (const auto& process : Live(FProcesses))
            for (TTavolinInventoryCollectable* item : process.Object->Collectables()->ToArray()) ReadCollectable(item);
        for (const auto& itemTemplate : Live(FTemplates)) ReadTemplate(itemTemplate.Object);
        for (TTavolinInventoryCollectable* item : Inventory->CollectedItems()->ToArray()) {
            EXPECT_EQ(item->Collection(), Inventory->CollectedItems());
            ReadCollectable(item);
        }
    }

    TTavolinInventory* Inventory = nullptr;
    // How often the scripts reached the cases that freed too early or twice:
    // a dropped collectable consumed by a run, and templates outliving a
    // Clear for what still used them.
    int ConsumedDropped = 0;
    int KeptThroughClear = 0;

private:
    bool Chance(int AOneIn) { return Below(AOneIn) == 0; }
    int Below(int AN) { return std::uniform_int_distribution<int>(0, AN - 1)(FRandom); }

    template <typename T>
    static TLive<T> Of(T* AObject) {
        return {AObject, AObject->Life()};
    }
    // The entries whose object still exists (the others forgotten).
    template <typename T>
    std::vector<TLive<T>> Live(std::vector<TLive<T>>& AList) {
        std::erase_if(AList, [](const TLive<T>& AEntry) { return !AEntry.Life->Alive; });
        return AList;
    }
    template <typename T>
    T* Pick(std::vector<TLive<T>>& AList) {
        std::vector<TLive<T>> live = Live(AList);
        return live.empty() ? nullptr : live[static_cast<std::size_t>(Below(static_cast<int>(live.size())))].Object;
    }

    // Templates, a group and two recipes (again after each Clear).
    void Fill() {
        TTavolinInventoryGroup* group = Inventory->AddGroup("g");
        const char* const ids[] = {"ore", "rod", "bar", "gem"};
        TTavolinInventoryItemTemplate* t[4];
        for (int i = 0; i < 4; ++i) {
            t[i] = Inventory->AddItemTemplate(ids[i]);
            t[i]->SetMaxQuantity(i == 3 ? 6 : 0);
            t[i]->SetIsPooled(i % 2 == 0);
            FTemplates.push_back(Of(t[i]));
        }
        t[1]->SetGroup(group);
        t[3]->SetGroup(group);
        t[1]->SetUpgradeItem(t[3]);
        t[3]->SetDowngradeItem(t[1]);
        t[0]->SetUpgradeItem(t[2]);
        t[2]->AddDependency(t[0], 1);
        TTavolinInventoryManufacturer* m = Inventory->AddManufacturer("m");
        m->AddIngredient(t[0], 2);
        m->AddIngredient(t[1], 1);
        m->AddDependency(t[3], 1);
        m->AddResultItem(t[2], 1);
        m->AddResultItem(t[3], 2);
        m->SetTimeNeeded(300);
        TTavolinInventoryManufacturer* z = Inventory->AddManufacturer("z");
        z->AddIngredient(t[2], 1);
        z->AddResultItem(t[1], 1);
        z->SetTimeNeeded(0);
        for (TTavolinInventoryManufacturer* each : {m, z}) Bind(each);
    }

    void Bind(TTavolinInventoryManufacturer* AManufacturer) {
        AManufacturer->OnNotify = TOnManufacturingNotify::Bind<&TRandomScript::Notify>(this);
        AManufacturer->OnProduced = TOnManufacturingProduced::Bind<&TRandomScript::Produced>(this);
        FManufacturers.push_back(Of(AManufacturer));
    }

    std::vector<TTavolinInventoryCollectable*> SomeCollectables() {
        std::vector<TTavolinInventoryCollectable*> items;
        for (int n = 1 + Below(3); n > 0; --n)
            if (TTavolinInventoryCollectable* item = Pick(FCollectables)) items.push_back(item);
        return items;
    }

    void Act() {
        switch (Below(17)) {
            case 0:
            case 1:
                if (TTavolinInventoryItemTemplate* t = Pick(FTemplates)) {
                    TTavolinInventoryCollectState state;
                    if (TTavolinInventoryCollectable* item = Inventory->Collect(t, 1 + Below(3), state))
                        FCollectables.push_back(Of(item));
                }
                break;
            case 2:
                if (TTavolinInventoryCollectable* item = Pick(FCollectables))
                    Inventory->DropCollectedItem(item, Chance(2) ? -1 : 1);
                break;
            case 3:
            case 4:
                if (TTavolinInventoryManufacturer* m = Pick(FManufacturers)) m->Start(SomeCollectables());
                break;
            case 5: Inventory->Manufacture(SomeCollectables()); break;
            case 6:
                if (TTavolinInventoryCollectable* item = Pick(FCollectables)) {
                    if (Chance(2))
                        Inventory->Upgrade(item);
                    else
                        Inventory->Downgrade(item);
                }
                break;
            case 7:
                if (TTavolinInventoryManufacturingProcess* process = Pick(FProcesses)) process->Abort(Chance(2));
                break;
            case 8:
                if (TTavolinInventoryManufacturingProcess* process = Pick(FProcesses)) process->Pause();
                break;
            case 9:
                if (TTavolinInventoryManufacturingProcess* process = Pick(FProcesses)) process->Complete();
                break;
            case 10:
                if (TTavolinInventoryManufacturer* m = Pick(FManufacturers)) Inventory->RemoveManufacturer(m);
                break;
            case 11:
                if (TTavolinInventoryItemTemplate* t = Pick(FTemplates)) {
                    if (Chance(2))
                        Inventory->RemoveItemTemplate(t);
                    else
                        Inventory->DropCollectedItem(t, Chance(2));
                }
                break;
            case 12: Inventory->RemoveGroup("g"); break;
            case 13:
                // Only one the inventory still holds: taken-out items are
                // never freed by their holders.
                if (TTavolinInventoryManufacturer* m = Pick(FManufacturers))
                    if (m->Collection() == Inventory->Manufacturers()) m->Free();
                break;
            case 14: Inventory->CollectedItems()->Clear(); break;
            case 15: Inventory->Manufacturers()->Clear(); break;
            case 16:
                if (Chance(3)) {
                    Inventory->Clear();
                    if (!Live(FTemplates).empty()) ++KeptThroughClear;
                    Fill();
                }
                break;
        }
    }

    // A handler acts on one event in six, two levels deep at most.
    void Handle() {
        if (FDepth >= 2 || !Chance(6)) return;
        ++FDepth;
        Act();
        --FDepth;
    }

    static void ReadTemplate(const TTavolinInventoryItemTemplate* ATemplate) {
        EXPECT_FALSE(ATemplate->Id().empty());
        if (const TTavolinInventoryGroup* group = ATemplate->Group()) {
            EXPECT_EQ(group->Id(), "g");
        }
        for (const TTavolinInventoryItemTemplate* link : {ATemplate->UpgradeItem(), ATemplate->DowngradeItem()}) {
            if (link != nullptr) {
                EXPECT_FALSE(link->Id().empty());
            }
        }
        for (const auto& dependency : *ATemplate->Dependency()) {
            if (dependency->Template != nullptr) {
                EXPECT_FALSE(dependency->Template->Id().empty());
            }
        }
    }
    static void ReadCollectable(const TTavolinInventoryCollectable* AItem) {
        if (AItem->Template() != nullptr) ReadTemplate(AItem->Template());
        AItem->IsUpgradable();
        AItem->IsDowngradable();
        AItem->GetCurrentName();
    }

    void ItemNotify(TTavolinInventory*, TTavolinInventoryCollectable* AItem, Fw::TCollectionNotification AAction) {
        if (AAction == Fw::TCollectionNotification::cnAdded) FCollectables.push_back(Of(AItem));
        // Out of every collection already: a run consumes it after a drop.
        if (AAction == Fw::TCollectionNotification::cnRemoved && AItem->Collection() == nullptr) ++ConsumedDropped;
        Handle();
    }
    void AddManufacturing(TTavolinInventory*, TTavolinInventoryManufacturingProcess* AProcess) {
        FProcesses.push_back(Of(AProcess));
        Handle();
    }
    void Notify(TTavolinInventoryManufacturer*, TTavolinInventoryManufacturingProcess*,
                TManufacturingNotificationType) {
        Handle();
    }
    void Produced(TTavolinInventoryManufacturer*, TTavolinInventoryManufacturingProcess*,
                  TTavolinInventoryCollectable*) {
        Handle();
    }

    std::mt19937 FRandom;
    int FDepth = 0;
    std::vector<TLive<TTavolinInventoryCollectable>> FCollectables;
    std::vector<TLive<TTavolinInventoryItemTemplate>> FTemplates;
    std::vector<TLive<TTavolinInventoryManufacturer>> FManufacturers;
    std::vector<TLive<TTavolinInventoryManufacturingProcess>> FProcesses;
};

}  // namespace

TEST(FreeingHandlersRandom, ScriptsOfHandlersThatFreeClearDropAndStart) {
#if defined(__SANITIZE_THREAD__)
    // One thread, looking for memory freed too early or twice. Its handlers
    // reach other manufacturers and runs while the one that raised the event
    // holds its monitor: every such operation takes the inventory's monitor
    // first, which ThreadSanitizer's lock-order check does not take into
    // account, so it would see cycles where none can close.
    GTEST_SKIP() << "a single-threaded memory check";
#endif
    int consumedDropped = 0, keptThroughClear = 0;
    for (unsigned seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        TSteppedTimers timers;
        {
            TRandomScript script(seed);
            for (int step = 0; step < 150; ++step) script.Step(timers);
            consumedDropped += script.ConsumedDropped;
            keptThroughClear += script.KeptThroughClear;
        }
        // The inventory is gone with everything it kept: nothing is left to
        // fire or to be freed again.
        timers.Run(5000);
    }
    EXPECT_GT(consumedDropped, 0);
    EXPECT_GT(keptThroughClear, 0);
}

// ---------------------------------------------------------------------------
// Skills: the finished level-ups the worker hands to the main thread, where
// a skill's ApplyProcess may free the skill, its group, the destination of a
// level-up still to come, every group or the whole system.

namespace {

enum class TSkillAction { FreeSkill, FreeGroup, FreeDestination, ClearGroups, FreeSystem };

const char* SkillActionName(TSkillAction AAction) {
    switch (AAction) {
        case TSkillAction::FreeSkill: return "FreeSkill";
        case TSkillAction::FreeGroup: return "FreeGroup";
        case TSkillAction::FreeDestination: return "FreeDestination";
        case TSkillAction::ClearGroups: return "ClearGroups";
        case TSkillAction::FreeSystem: return "FreeSystem";
    }
    return "?";
}

struct TSkillScene;

// A skill that logs each level-up applied to it (">": with a destination to
// hand its activation on to) and, once, runs the scene's action.
class TLoggingSkill : public TTavolinSkill {
public:
    using TTavolinSkill::TTavolinSkill;
    void ApplyProcess(TTavolinSkillProcess* AProcess) override;
    std::string Label;
    TSkillScene* Scene = nullptr;
};

// Group g1 holds A (whose level-up hands its activation to its child A2)
// and B; group g2 holds C. A has two level-ups pending, B and C one each.
struct TSkillScene {
    TSkillScene(std::string AOn, TSkillAction AAction) : On(std::move(AOn)), Action(AAction) {
        System = Fw::Create<TTavolinSkillSystem>(nullptr);
        G1 = System->AddGroup();
        A = Add(G1->Skills(), "A");
        B = Add(G1->Skills(), "B");
        C = Add(System->AddGroup()->Skills(), "C");
        A2 = A->AddSkill();
        A->SetMaxLevel(1);
        B->SetMaxLevel(-1);
        C->SetMaxLevel(-1);
    }
    ~TSkillScene() { Fw::Free(System); }

    TLoggingSkill* Add(TTavolinSkillCollection* ACollection, const std::string& ALabel) {
        auto* skill = Fw::Create<TLoggingSkill>(ACollection);
        skill->Label = ALabel;
        skill->Scene = this;
        skill->SetLevelingTime(0);
        return skill;
    }

    void Act() {
        switch (Action) {
            case TSkillAction::FreeSkill: A->Free(); break;
            case TSkillAction::FreeGroup: G1->Free(); break;
            case TSkillAction::FreeDestination: A2->Free(); break;
            case TSkillAction::ClearGroups: System->Groups()->Clear(); break;
            case TSkillAction::FreeSystem:
                Fw::Free(System);
                System = nullptr;
                break;
        }
    }

    std::string On;
    TSkillAction Action;
    bool Acted = false;
    std::vector<std::string> Lines;
    TTavolinSkillSystem* System = nullptr;
    TTavolinSkillGroup* G1 = nullptr;
    TLoggingSkill* A = nullptr;
    TLoggingSkill* B = nullptr;
    TLoggingSkill* C = nullptr;
    TTavolinSkill* A2 = nullptr;
};

void TLoggingSkill::ApplyProcess(TTavolinSkillProcess* AProcess) {
    const bool handsOn = AProcess->Destination != nullptr;
    TTavolinSkill::ApplyProcess(AProcess);
    Scene->Lines.push_back("apply " + Label + " " + std::to_string(Level()) + (handsOn ? " >" : ""));
    if (Scene->Acted || Label != Scene->On) return;
    Scene->Acted = true;
    Scene->Act();
}

// Ends the program when the case does not finish in minutes: a deadlock
// then fails the test instead of waiting for the suite's timeout.
class THangGuard {
public:
    explicit THangGuard(int ASeconds)
        : FThread([this, ASeconds] {
              std::unique_lock lock(FLock);
              if (!FDone.wait_for(lock, std::chrono::seconds(ASeconds), [this] { return FFinished; })) {
                  std::fprintf(stderr, "the case hung for %d s\n", ASeconds);
                  std::_Exit(1);
              }
          }) {}
    ~THangGuard() {
        {
            std::lock_guard lock(FLock);
            FFinished = true;
        }
        FDone.notify_all();
        FThread.join();
    }

private:
    std::mutex FLock;
    std::condition_variable FDone;
    bool FFinished = false;
    std::thread FThread;
};

struct TSkillCase {
    std::string On;
    TSkillAction Action;
    TLines Lines;
};

class FreeingSkillHandlers : public ::testing::TestWithParam<TSkillCase> {};

const TLines kAllApplied = {"apply A 1 >", "apply A 1 >", "apply B 1", "apply C 1"};

}  // namespace

TEST_P(FreeingSkillHandlers, LevelUpsStillPendingFollowWhatIsLeft) {
    const TSkillCase& c = GetParam();
    THangGuard guard(TavolinTest::EventWaitMs / 1000);
    TSkillScene scene(c.On, c.Action);
    // Two level-ups of A computed from the same level, then B and C.
    ASSERT_NE(scene.A->StartLevelingUp(), nullptr);
    ASSERT_NE(scene.A->StartLevelingUp(), nullptr);
    ASSERT_NE(scene.B->StartLevelingUp(), nullptr);
    ASSERT_NE(scene.C->StartLevelingUp(), nullptr);
    // Until the expected ones came, then one more worker cycle for any
    // that should not come.
    const auto deadline = TavolinTest::EventDeadline();
    while (scene.Lines.size() < c.Lines.size() && std::chrono::steady_clock::now() < deadline)
        Fw::CheckSynchronize(20);
    const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    while (std::chrono::steady_clock::now() < settle) Fw::CheckSynchronize(20);
    EXPECT_TRUE(scene.Acted);
    EXPECT_EQ(scene.Lines, c.Lines);
}

INSTANTIATE_TEST_SUITE_P(
    HandOver, FreeingSkillHandlers,
    ::testing::Values(
        // A's second level-up goes with A.
        TSkillCase{"A", TSkillAction::FreeSkill, {"apply A 1 >", "apply B 1", "apply C 1"}},
        // So do B's with their group.
        TSkillCase{"A", TSkillAction::FreeGroup, {"apply A 1 >", "apply C 1"}},
        // A's second level-up has no destination left.
        TSkillCase{"A", TSkillAction::FreeDestination, {"apply A 1 >", "apply A 1", "apply B 1", "apply C 1"}},
        TSkillCase{"A", TSkillAction::ClearGroups, {"apply A 1 >"}},
        TSkillCase{"A", TSkillAction::FreeSystem, {"apply A 1 >"}},
        TSkillCase{"B", TSkillAction::FreeSystem, {"apply A 1 >", "apply A 1 >", "apply B 1"}},
        TSkillCase{"C", TSkillAction::FreeSystem, kAllApplied}),
    [](const ::testing::TestParamInfo<TSkillCase>& AInfo) {
        return AInfo.param.On + "_" + SkillActionName(AInfo.param.Action);
    });

}  // namespace FreeingHandlersTestFile
