// Collections of 10,000 items owned by a component: items added one by
// one, deleted one by one (last first), the whole collection cleared, and
// assigned from another of 10,000 (cleared, then copied item by item); each
// with the base hooks and with a collection whose Notify and Update are its
// own (counting what they are told), as the engine's collections have.
//
// Only the step is timed, made and freed around it. For instruction counts,
// run one step alone under callgrind:
//
//   valgrind --tool=callgrind --toggle-collect='*CollectionStep*' \
//       bench_collections --once <step>
//
// where <step> is one of the names --list prints. There is no peer: run the
// program of another commit beside this one to compare.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/ClassBuilder.h"
#include "framework/core/Classes.h"
#include "framework/core/CoreModule.h"
#include "framework/rtl/Modules.h"

namespace {

constexpr int kItems = 10000;

class TBenchItem : public Fw::TCollectionItem {
    FW_CLASS(TBenchItem, Fw::TCollectionItem)
public:
    explicit TBenchItem(Fw::TCollection* ACollection) : Fw::TCollectionItem(ACollection) {}
    void Assign(Fw::TPersistent* ASource) override {
        if (auto* source = dynamic_cast<TBenchItem*>(ASource)) {
            Value = source->Value;
            return;
        }
        Fw::TCollectionItem::Assign(ASource);
    }
    int Value = 0;
};

// Hears its hooks, as the engine's collections with hooks of their own do.
class THearingCollection : public Fw::TOwnedCollection {
    FW_CLASS(THearingCollection, Fw::TOwnedCollection)
public:
    explicit THearingCollection(Fw::TPersistent* AOwner) : Fw::TOwnedCollection(AOwner, TBenchItem::ClassInfo()) {}
    void Notify(Fw::TCollectionItem* AItem, Fw::TCollectionNotification AAction) override {
        Fw::TOwnedCollection::Notify(AItem, AAction);
        ++Told;
    }
    void Update(Fw::TCollectionItem* AItem) override {
        Fw::TOwnedCollection::Update(AItem);
        ++Updates;
    }
    long Told = 0;
    long Updates = 0;
};

class TBenchOwner : public Fw::TComponent {
    FW_CLASS(TBenchOwner, Fw::TComponent)
public:
    TBenchOwner(Fw::TComponent* AOwner, bool AHearing)
        : Fw::TComponent(AOwner),
          FItems(AHearing ? new THearingCollection(this)
                          : new Fw::TOwnedCollection(this, TBenchItem::ClassInfo())) {}
    Fw::TCollection* Items() const { return FItems.get(); }

private:
    Fw::TObjectPtr<Fw::TCollection> FItems;
};

enum class TStep { Add, Delete, Clear, Assign };

const char* StepName(TStep AStep) {
    switch (AStep) {
        case TStep::Add: return "add";
        case TStep::Delete: return "delete";
        case TStep::Clear: return "clear";
        default: return "assign";
    }
}

void Fill(Fw::TCollection* ACollection) {
    for (int i = 0; i < kItems; ++i) static_cast<TBenchItem*>(ACollection->Add())->Value = i;
}

// The steps timed, each in a function of its own for callgrind.
[[gnu::noinline]] void CollectionStepAdd(Fw::TCollection* ACollection) {
    for (int i = 0; i < kItems; ++i) ACollection->Add();
}
[[gnu::noinline]] void CollectionStepDelete(Fw::TCollection* ACollection) {
    while (ACollection->Count() > 0) ACollection->Delete(ACollection->Count() - 1);
}
[[gnu::noinline]] void CollectionStepClear(Fw::TCollection* ACollection) { ACollection->Clear(); }
[[gnu::noinline]] void CollectionStepAssign(Fw::TCollection* ACollection, Fw::TCollection* ASource) {
    ACollection->Assign(ASource);
}

// Makes the collections, runs the step and answers its seconds.
double RunStep(TStep AStep, bool AHearing) {
    auto* owner = new TBenchOwner(nullptr, AHearing);
    TBenchOwner* source = nullptr;
    if (AStep != TStep::Add) Fill(owner->Items());
    if (AStep == TStep::Assign) {
        source = new TBenchOwner(nullptr, AHearing);
        Fill(source->Items());
    }
    const auto start = std::chrono::steady_clock::now();
    switch (AStep) {
        case TStep::Add: CollectionStepAdd(owner->Items()); break;
        case TStep::Delete: CollectionStepDelete(owner->Items()); break;
        case TStep::Clear: CollectionStepClear(owner->Items()); break;
        case TStep::Assign: CollectionStepAssign(owner->Items(), source->Items()); break;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    owner->Free();
    if (source != nullptr) source->Free();
    return seconds;
}

std::string RowName(TStep AStep, bool AHearing) {
    return std::string(StepName(AStep)) + (AHearing ? "-hearing" : "-plain");
}

void BM_Collection(benchmark::State& AState) {
    const auto step = static_cast<TStep>(AState.range(0));
    const bool hearing = AState.range(1) != 0;
    for (auto _ : AState) AState.SetIterationTime(RunStep(step, hearing));
    AState.SetLabel(RowName(step, hearing));
    AState.counters["items"] =
        benchmark::Counter(static_cast<double>(kItems) * AState.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Collection)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->ArgNames({"step", "hearing"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void RegisterClasses() {
    Fw::TClassBuilder<TBenchItem>("Bench.Collections");
}

}  // namespace

int main(int argc, char** argv) {
    Fw::StartModules({Fw::CoreModule::Module});
    RegisterClasses();
    if (argc >= 2 && std::strcmp(argv[1], "--list") == 0) {
        for (TStep step : {TStep::Add, TStep::Delete, TStep::Clear, TStep::Assign})
            for (bool hearing : {false, true}) std::printf("%s\n", RowName(step, hearing).c_str());
        return 0;
    }
    if (argc >= 3 && std::strcmp(argv[1], "--once") == 0) {
        for (TStep step : {TStep::Add, TStep::Delete, TStep::Clear, TStep::Assign})
            for (bool hearing : {false, true})
                if (RowName(step, hearing) == argv[2]) {
                    std::printf("%s: %.3f ms\n", argv[2], RunStep(step, hearing) * 1e3);
                    return 0;
                }
        std::fprintf(stderr, "no step %s (--list names them)\n", argv[2]);
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
