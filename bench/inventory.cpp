// The inventory's everyday operations with handlers bound to every event:
// a pooled collectable collected and dropped one unit at a time, 1,000 new
// collectables collected and cleared, 1,000 to 8,000 templates each
// collected once into an empty inventory, a 3-second manufacturing run on a
// stepped clock (start, 31 ticks of 100 ms, completion and removal), and an
// inventory file of 2,000 templates and 2,000 collectables loaded from
// memory. After the timings, the heap each collectable takes.
//
// The inventory frame with 300, 1,000 and 3,000 tiles: given its inventory,
// rebuilt, resized with its window (each rebuilds every control), and freed
// (made anew before each round, untimed). Each tile copies its picture
// (88 x 88): 3,000 tiles hold about 100 MB. The freeing alone is in
// FreeFrame, so its instructions can be counted apart:
//   valgrind --tool=callgrind --toggle-collect='*FreeFrame*' \
//     bench_inventory --benchmark_filter='FrameFree/300$'
// (and /3000; 10x the tiles is linear at 10x).
//
// There is no peer: run the program of another commit beside this one to
// compare.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/core/CoreModule.h"
#include "framework/forms/Forms.h"
#include "framework/forms/FormsModule.h"
#include "framework/graphics/Bitmap.h"
#include "framework/graphics/GraphicsModule.h"
#include "framework/rtl/Modules.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Time.h"
#include "framework/rtl/Timers.h"
#include "lib/gameplay/Tavolin.UI.Inventory.Simple.h"
#include "lib/gameplay/Tavolin.UI.Inventory.h"
#include "lib/gameplay/Tavolin.Utils.Inventory.h"
#include "lib/gameplay/Tavolin.Utils.Language.h"
#include "lib/gameplay/Tavolin.Utils.Parameters.h"
#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"

namespace {

using namespace Tavolin;

// Counts the events, as a caller's handlers would look at them.
class TCounter : public Fw::TObject {
public:
    long Events = 0;
    void Bind(TTavolinInventory& AInventory) {
        AInventory.OnItemNotify = TOnInventoryItemNotify::Bind<&TCounter::Item>(this);
        AInventory.OnAddManufacturing = TOnInventoryAddManufacturing::Bind<&TCounter::Add>(this);
    }
    void Bind(TTavolinInventoryManufacturer& AManufacturer) {
        AManufacturer.OnNotify = TOnManufacturingNotify::Bind<&TCounter::Notify>(this);
        AManufacturer.OnProduced = TOnManufacturingProduced::Bind<&TCounter::Produced>(this);
    }
    void Item(TTavolinInventory*, TTavolinInventoryCollectable*, Fw::TCollectionNotification) { ++Events; }
    void Add(TTavolinInventory*, TTavolinInventoryManufacturingProcess*) { ++Events; }
    void Notify(TTavolinInventoryManufacturer*, TTavolinInventoryManufacturingProcess*,
                TManufacturingNotificationType) {
        ++Events;
    }
    void Produced(TTavolinInventoryManufacturer*, TTavolinInventoryManufacturingProcess*,
                  TTavolinInventoryCollectable*) {
        ++Events;
    }
};

using TInventoryPtr = Fw::TObjectPtr<TTavolinInventory>;

TInventoryPtr NewInventory() { return TInventoryPtr(Fw::Create<TTavolinInventory>(nullptr)); }

void CollectAndDropPooled(benchmark::State& state) {
    TInventoryPtr inventory = NewInventory();
    TCounter counter;
    counter.Bind(*inventory);
    TTavolinInventoryItemTemplate* coin = inventory->AddItemTemplate("coin");
    coin->SetMaxQuantity(0);
    TTavolinInventoryCollectState s;
    TTavolinInventoryCollectable* held = inventory->Collect(coin, 1, s);
    for (auto _ : state) {
        inventory->Collect(coin, 1, s);
        inventory->DropCollectedItem(held, 1);  // cnExtracted
    }
    benchmark::DoNotOptimize(counter.Events);
}

void CollectNewAndClear(benchmark::State& state) {
    TInventoryPtr inventory = NewInventory();
    TCounter counter;
    counter.Bind(*inventory);
    TTavolinInventoryItemTemplate* gem = inventory->AddItemTemplate("gem");
    gem->SetMaxQuantity(0);
    gem->SetIsPooled(false);
    TTavolinInventoryCollectState s;
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) inventory->Collect(gem, 1, s);  // cnAdded each
        inventory->CollectedItems()->Clear();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    benchmark::DoNotOptimize(counter.Events);
}

void ManufacturingRun(benchmark::State& state) {
    Fw::TSteppedClock clock;
    Fw::TClockOverride use(clock);
    TInventoryPtr inventory = NewInventory();
    TCounter counter;
    counter.Bind(*inventory);
    TTavolinInventoryItemTemplate* ore = inventory->AddItemTemplate("ore");
    TTavolinInventoryItemTemplate* bar = inventory->AddItemTemplate("bar");
    ore->SetMaxQuantity(0);
    bar->SetMaxQuantity(0);
    TTavolinInventoryManufacturer* smelter = inventory->AddManufacturer("smelter");
    smelter->AddIngredient(ore, 1);
    smelter->AddResultItem(bar, 1);
    counter.Bind(*smelter);
    TTavolinInventoryCollectState s;
    for (auto _ : state) {
        smelter->Start({inventory->Collect(ore, 1, s)});
        for (int tick = 0; tick < 31; ++tick) {
            clock.Advance(100);
            Fw::ProcessTimers();
        }
    }
    if (smelter->ProcessCount() != 0) state.SkipWithError("a run did not complete");
    benchmark::DoNotOptimize(counter.Events);
}

// 2,000 templates with a name and a parameter, 2,000 collectables.
const std::string& InventoryFile() {
    static const std::string text = [] {
        TInventoryPtr inventory = NewInventory();
        for (int i = 0; i < 2000; ++i) {
            TTavolinInventoryItemTemplate* t = inventory->AddItemTemplate("item" + std::to_string(i));
            t->SetIsPooled(false);
            t->Name()->AddOrSetValue("en-us", "Item " + std::to_string(i));
            t->Parameters()->AddOrSetValue("damage", Fw::TValue::FromInteger(i));
            TTavolinInventoryCollectState s;
            inventory->Collect(t, 1, s);
        }
        Fw::TMemoryStream stream;
        inventory->SaveToStream(&stream);
        return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
    }();
    return text;
}

void LoadInventoryFile(benchmark::State& state) {
    const std::string& text = InventoryFile();
    TInventoryPtr inventory = NewInventory();
    for (auto _ : state) {
        Fw::TMemoryStream stream;
        stream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
        stream.SetPosition(0);
        inventory->LoadFromStream(&stream);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// Collects each template once, one at a time: an inventory filling up.
[[gnu::noinline]] void CollectEach(TTavolinInventory& AInventory,
                                   const std::vector<TTavolinInventoryItemTemplate*>& ATemplates) {
    TTavolinInventoryCollectState s;
    for (TTavolinInventoryItemTemplate* t : ATemplates) AInventory.Collect(t, 1, s);
}

// N templates, every other one pooled (the others hold at most 10), each
// collected once into an empty inventory: the cost per collect should not
// grow with what is already collected. Under callgrind, count
// CollectEach alone (--toggle-collect='*CollectEach*').
void CollectOneAtATime(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        TInventoryPtr inventory = NewInventory();
        TCounter counter;
        counter.Bind(*inventory);
        std::vector<TTavolinInventoryItemTemplate*> templates;
        templates.reserve(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            TTavolinInventoryItemTemplate* t = inventory->AddItemTemplate("item" + std::to_string(i));
            t->SetIsPooled(i % 2 == 0);
            templates.push_back(t);
        }
        state.ResumeTiming();
        CollectEach(*inventory, templates);
        state.PauseTiming();
        if (inventory->CollectedItems()->Count() != n) state.SkipWithError("not every template was collected");
        inventory.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// A window with an inventory frame and an inventory of ATiles collectables,
// one per template: half of the templates in three large groups, a quarter
// in groups of five, a quarter without a group (their tiles go straight into
// the frame); every third template pooled (its tile carries a quantity
// badge); pictures from four visual items.
class TFrameScene : public Fw::TObject {
public:
    explicit TFrameScene(int ATiles) {
        Form = Fw::Create<Fw::TForm>(nullptr);
        Form->SetClientSize(1280, 768);
        Inventory = Fw::Create<TTavolinInventory>(Form);
        Inventory->OnLoadResource = TOnInventoryLoadResource::Bind<&TFrameScene::Load>(this);
        for (const char* name : {"red", "green", "blue", "grey"}) Inventory->AddVisualItem(-1, name, name, name, name, "");
        TTavolinInventoryGroup* large[3];
        for (int g = 0; g < 3; ++g) large[g] = Inventory->AddGroup("large" + std::to_string(g));
        TTavolinInventoryGroup* small = nullptr;
        for (int i = 0; i < ATiles; ++i) {
            TTavolinInventoryItemTemplate* t = Inventory->AddItemTemplate("item" + std::to_string(i));
            switch (i % 4) {
                case 0:
                case 1: t->SetGroup(large[(i / 4) % 3]); break;
                case 2:
                    if ((i / 4) % 5 == 0) small = Inventory->AddGroup("small" + std::to_string(i));
                    t->SetGroup(small);
                    break;
                default: break;
            }
            t->SetIsPooled(i % 3 == 0);
            t->SetImageIndex(i % 4);
            t->Name()->AddOrSetValue("en-us", "Item " + std::to_string(i));
            TTavolinInventoryCollectState s;
            Inventory->Collect(t, 1 + i % 5, s);
        }
        Frame = Fw::Create<TInventoryFrame>(Form);
        Frame->SetParent(Form);
    }
    ~TFrameScene() override { Form->Free(); }

    void Load(TTavolinInventory*, std::int32_t, const std::string& AResource, TTavolinInventoryVisualItem*,
              Fw::TBitmap* ABitmap) {
        ABitmap->Clear(AResource == "red" ? 0xFFFF0000u : 0xFF00FF00u);
    }

    Fw::TForm* Form = nullptr;
    TTavolinInventory* Inventory = nullptr;
    TInventoryFrame* Frame = nullptr;
};

void FrameCheck(benchmark::State& AState, const TFrameScene& AScene) {
    if (AScene.Frame->ItemControls().size() != static_cast<std::size_t>(AState.range(0)))
        AState.SkipWithError("not every collectable has its tile");
}

void FrameSetInventory(benchmark::State& state) {
    TFrameScene scene(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        scene.Frame->SetInventory(nullptr);
        state.ResumeTiming();
        scene.Frame->SetInventory(scene.Inventory);
    }
    FrameCheck(state, scene);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void FrameRebuild(benchmark::State& state) {
    TFrameScene scene(static_cast<int>(state.range(0)));
    scene.Frame->SetInventory(scene.Inventory);
    for (auto _ : state) scene.Frame->UpdateInventory();
    FrameCheck(state, scene);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void FrameResize(benchmark::State& state) {
    TFrameScene scene(static_cast<int>(state.range(0)));
    scene.Frame->SetInventory(scene.Inventory);
    bool wide = false;
    for (auto _ : state) {
        wide = !wide;
        scene.Form->SetClientSize(wide ? 1400 : 1280, 768);
    }
    FrameCheck(state, scene);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Frees the frame with its controls (kept out of line for callgrind).
[[gnu::noinline]] void FreeFrame(TInventoryFrame* AFrame) { AFrame->Free(); }

void FrameFree(benchmark::State& state) {
    TFrameScene scene(static_cast<int>(state.range(0)));
    Fw::Free(scene.Frame);
    for (auto _ : state) {
        state.PauseTiming();
        scene.Frame = Fw::Create<TInventoryFrame>(scene.Form);
        scene.Frame->SetParent(scene.Form);
        scene.Frame->SetInventory(scene.Inventory);
        FrameCheck(state, scene);
        state.ResumeTiming();
        FreeFrame(scene.Frame);
    }
    scene.Frame = nullptr;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The heap that 10,000 collectables of a template that is not pooled take,
// per collectable.
void PrintCollectableMemory() {
    TInventoryPtr inventory = NewInventory();
    TTavolinInventoryItemTemplate* gem = inventory->AddItemTemplate("gem");
    gem->SetMaxQuantity(0);
    gem->SetIsPooled(false);
    TTavolinInventoryCollectState s;
    inventory->Collect(gem, 1, s);
    const std::size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 10000; ++i) inventory->Collect(gem, 1, s);
    const std::size_t after = mallinfo2().uordblks;
    std::printf("heap per collectable: %.1f bytes\n", static_cast<double>(after - before) / 10000.0);
}

}  // namespace

BENCHMARK(CollectAndDropPooled);
BENCHMARK(CollectNewAndClear)->Unit(benchmark::kMicrosecond);
BENCHMARK(ManufacturingRun)->Unit(benchmark::kMicrosecond);
BENCHMARK(CollectOneAtATime)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(8000)->Unit(benchmark::kMicrosecond);
BENCHMARK(LoadInventoryFile)->Unit(benchmark::kMillisecond);
BENCHMARK(FrameSetInventory)->Arg(300)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(FrameRebuild)->Arg(300)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(FrameResize)->Arg(300)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);
BENCHMARK(FrameFree)->Arg(300)->Arg(1000)->Arg(3000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Fw::StartModules({
        Fw::CoreModule::Module,
        Fw::GraphicsModule::Module,
        Fw::FormsModule::Module,
        {"Tavolin.Xml.Node", &Tavolin::XmlNode::Initialize, &Tavolin::XmlNode::Finalize},
        {"Tavolin.Xml.Document", &Tavolin::XmlDocument::Initialize, &Tavolin::XmlDocument::Finalize},
        {"Tavolin.Utils.Language", &Tavolin::UtilsLanguage::Initialize, &Tavolin::UtilsLanguage::Finalize},
        {"Tavolin.Utils.Parameters", &Tavolin::UtilsParameters::Initialize, &Tavolin::UtilsParameters::Finalize},
        {"Tavolin.Utils.Inventory", &Tavolin::UtilsInventory::Initialize, &Tavolin::UtilsInventory::Finalize},
        {"Tavolin.UI.Inventory", &Tavolin::UIInventory::Initialize, &Tavolin::UIInventory::Finalize},
        {"Tavolin.UI.Inventory.Simple", &Tavolin::UIInventorySimple::Initialize,
         &Tavolin::UIInventorySimple::Finalize},
    });
    benchmark::RunSpecifiedBenchmarks();
    PrintCollectableMemory();
    benchmark::Shutdown();
    Fw::StopModules();
    return 0;
}
