// Children of a form that stays alive, freed one at a time: 10,000 and
// 50,000 controls owned by the form and parented to it, freed first to last,
// last first and in a shuffled order; then the same with a few components
// of the form that hear of every removal (a class of their own with its own
// Notification) and with the controls linked by FreeNotification to one
// component of the form. Only the freeing is timed, by the processor time
// of the thread (the form and its children are made before, and the form
// freed after): a busy machine does not change the figures much.
//
// Printed at the end: the time per child freed at both sizes and the ratio
// of the whole 50,000 to the whole 10,000 (5 is linear), the median of
// interleaved rounds with its range; then the same with the caches emptied
// before each freeing (the children just made are partly still in the cache
// at 10,000, not at 50,000), beside the allocator alone: blocks of a
// control's sizes (the control and its position, margins and padding) freed
// in the same orders. Freed in a shuffled order, the allocator alone is
// already past 5: what it and the memory cost per block grows with the
// number of blocks.
//
// A component linked with 5,000, 20,000 and 50,000 others of its owner goes
// in every order a user can take (freed, its owner freed with it made last
// or first, taken out of its owner, freed after the others); linear is 4
// and 10 times 5,000.
//
// The steady paths beside them, each timed alone: components made into one
// owner (nameless and named), a form built of panels holding controls (each
// owned by the form), every component and child read by index and asked its
// index, the whole form freed, components linked to one (found linked
// when linked again) and unlinked, components freed one by one or taken
// out of their owner and put back, controls made and freed, and a parent
// control freed with its children.
//
// Forms of the application freed one by one in every order (4,000 and
// 16,000; linear is 4).
//
// References (ComponentRef.h): N holders, each with a reference to one
// target they share (as the meshes of a model their material source), set,
// reset, the target freed, and the holders' owner freed (the holders go
// first); beside each, the same holders keeping a plain pointer they link
// and clear in their own Notification, as every holder did before. Only the
// step is timed (callgrind: --toggle-collect='*ReferenceStep*').
//
// There is no peer: run the program of another commit beside this one to
// compare.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <numeric>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "Rounds.h"
#include "framework/controls3d/Controls3DModule.h"
#include "framework/core/ComponentRef.h"
#include "framework/core/CoreModule.h"
#include "framework/forms/Controls.h"
#include "framework/forms/Forms.h"
#include "framework/forms/FormsModule.h"
#include "framework/graphics/GraphicsModule.h"
#include "framework/rtl/Modules.h"

namespace {

enum class TOrder { FirstToLast, LastFirst, Shuffled };
enum class TListeners { None, Few, Linked };

// Hears of every removal in the form, as a component holding references
// to others of the form without links would.
class TRemovalCounter : public Fw::TComponent {
public:
    explicit TRemovalCounter(Fw::TComponent* AOwner) : Fw::TComponent(AOwner) {}
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override {
        Fw::TComponent::Notification(AComponent, AOperation);
        if (AOperation == Fw::TOperation::opRemove) ++Removals;
    }
    long Removals = 0;
};

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Writes over a block larger than the processor's caches.
void EmptyCaches() {
    static std::vector<char> block(256u << 20);
    for (std::size_t i = 0; i < block.size(); i += 64) ++block[i];
    benchmark::DoNotOptimize(block.data());
}

void Reorder(std::vector<std::size_t>& AOrder, TOrder AHow) {
    if (AHow == TOrder::LastFirst) std::reverse(AOrder.begin(), AOrder.end());
    if (AHow == TOrder::Shuffled) std::shuffle(AOrder.begin(), AOrder.end(), std::mt19937(7));
}

// The freeing timed, in a function of its own: callgrind counts its
// instructions alone with --toggle-collect='*FreeInOrder*'.
[[gnu::noinline]] void FreeInOrder(const std::vector<Fw::TControl*>& AChildren, const std::vector<std::size_t>& AOrder) {
    for (std::size_t i : AOrder) AChildren[i]->Free();
}

// Makes a form with AChildren controls, frees them in AOrder and answers the
// seconds the freeing took.
double FreeChildren(int AChildren, TOrder AOrder, TListeners AListeners, bool AColdCaches = false) {
    auto* form = Fw::Create<Fw::TForm>(nullptr);
    TRemovalCounter* watcher = nullptr;
    if (AListeners != TListeners::None) {
        watcher = new TRemovalCounter(form);
        for (int i = 0; i < 3; ++i) new TRemovalCounter(form);
    }
    std::vector<Fw::TControl*> children;
    children.reserve(static_cast<std::size_t>(AChildren));
    for (int i = 0; i < AChildren; ++i) {
        auto* c = Fw::Create<Fw::TControl>(form);
        c->SetParent(form);
        if (AListeners == TListeners::Linked) c->FreeNotification(watcher);
        children.push_back(c);
    }
    std::vector<std::size_t> order(children.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    Reorder(order, AOrder);
    if (AColdCaches) EmptyCaches();
    const double start = ThreadSeconds();
    FreeInOrder(children, order);
    const double seconds = ThreadSeconds() - start;
    form->Free();
    return seconds;
}

// The allocator alone: for each of ABlocks a block of a control's size and
// three of its property objects' sizes, made one after another and freed
// together in AOrder, the caches always emptied before (the same arguments
// as FreeChildren).
double FreeBlocks(int ABlocks, TOrder AOrder, TListeners, bool) {
    constexpr std::size_t sizes[4] = {sizeof(Fw::TControl), sizeof(Fw::TPosition), sizeof(Fw::TBounds),
                                      sizeof(Fw::TBounds)};
    std::vector<void*> blocks;
    blocks.reserve(static_cast<std::size_t>(ABlocks) * 4);
    for (int i = 0; i < ABlocks; ++i)
        for (std::size_t size : sizes) {
            void* block = ::operator new(size);
            std::memset(block, 0, size);
            blocks.push_back(block);
        }
    std::vector<std::size_t> order(static_cast<std::size_t>(ABlocks));
    std::iota(order.begin(), order.end(), std::size_t{0});
    Reorder(order, AOrder);
    EmptyCaches();
    const double start = ThreadSeconds();
    for (std::size_t i : order)
        for (std::size_t k = 0; k < 4; ++k) ::operator delete(blocks[i * 4 + k]);
    return ThreadSeconds() - start;
}

const char* OrderName(TOrder AOrder) {
    switch (AOrder) {
        case TOrder::FirstToLast: return "first to last";
        case TOrder::LastFirst: return "last first";
        default: return "shuffled";
    }
}

const char* ListenersName(TListeners AListeners) {
    switch (AListeners) {
        case TListeners::None: return "";
        case TListeners::Few: return ", 4 hearing every removal";
        default: return ", each linked to one of 4 hearing every removal";
    }
}

void BM_FreeChildrenOfALiveForm(benchmark::State& AState) {
    const int children = static_cast<int>(AState.range(0));
    const auto order = static_cast<TOrder>(AState.range(1));
    const auto listeners = static_cast<TListeners>(AState.range(2));
    for (auto _ : AState) AState.SetIterationTime(FreeChildren(children, order, listeners));
    AState.counters["children"] = benchmark::Counter(static_cast<double>(children) * AState.iterations(),
                                                     benchmark::Counter::kIsRate);
}

BENCHMARK(BM_FreeChildrenOfALiveForm)
    ->ArgsProduct({{10000, 50000}, {0, 1, 2}, {0, 1, 2}})
    ->ArgNames({"children", "order", "listeners"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The steady paths: making, building, reading and freeing whole; freeing
// one by one, taking out and putting back, controls made and freed, and a
// parent control freed with its children (owned by the form).
enum class TSteady {
    Create, CreateNamed, BuildForm, ReadIndices, FreeForm, LinkToOne, FreeOneByOne, TakeOutAndBack, ControlsMadeAndFreed,
    ParentFreedWithChildren
};

// A form of AChildren controls owned by the form: panels of 100 controls,
// each panel a child of the form.
Fw::TForm* BuildForm(int AChildren) {
    auto* form = Fw::Create<Fw::TForm>(nullptr);
    Fw::TControl* panel = nullptr;
    for (int i = 0; i < AChildren; ++i) {
        auto* c = Fw::Create<Fw::TControl>(form);
        if (i % 100 == 0) {
            c->SetParent(form);
            panel = c;
        } else {
            c->SetParent(panel);
        }
    }
    return form;
}

// Each part linked to one, linked again (found linked) and unlinked, in a
// function of its own as FreeInOrder.
[[gnu::noinline]] void TimedLinkToOne(const std::vector<Fw::TComponent*>& AParts, Fw::TComponent* AShared) {
    for (Fw::TComponent* c : AParts) c->FreeNotification(AShared);
    for (Fw::TComponent* c : AParts) c->FreeNotification(AShared);
    for (Fw::TComponent* c : AParts) c->RemoveFreeNotification(AShared);
}

// The timed parts of the steady paths below, each in a function of its own
// (callgrind: --toggle-collect='*Timed*').
[[gnu::noinline]] void TimedCreate(Fw::TComponent* AOwner, int ACount, bool ANamed) {
    for (int i = 0; i < ACount; ++i) {
        auto* c = new Fw::TComponent(AOwner);
        if (ANamed) c->SetName("Part" + std::to_string(i));
    }
}

[[gnu::noinline]] Fw::TForm* TimedBuildForm(int ACount) { return BuildForm(ACount); }

[[gnu::noinline]] void TimedFree(Fw::TObject* AObject) { AObject->Free(); }

[[gnu::noinline]] void TimedFreeOneByOne(const std::vector<Fw::TComponent*>& AParts) {
    for (Fw::TComponent* c : AParts) c->Free();
}

[[gnu::noinline]] void TimedTakeOutAndBack(Fw::TComponent* AOwner, const std::vector<Fw::TComponent*>& AParts) {
    for (Fw::TComponent* c : AParts) AOwner->RemoveComponent(c);
    for (Fw::TComponent* c : AParts) AOwner->InsertComponent(c);
}

[[gnu::noinline]] void TimedControlsMadeAndFreed(Fw::TForm* AForm, int ACount) {
    std::vector<Fw::TControl*> made;
    made.reserve(static_cast<std::size_t>(ACount));
    for (int i = 0; i < ACount; ++i) {
        auto* c = Fw::Create<Fw::TControl>(AForm);
        c->SetParent(AForm);
        made.push_back(c);
    }
    for (Fw::TControl* c : made) c->Free();
}

double RunSteady(TSteady ASteady, int ACount) {
    double start = 0.0, seconds = 0.0;
    switch (ASteady) {
        case TSteady::Create:
        case TSteady::CreateNamed: {
            auto* owner = new Fw::TComponent(nullptr);
            start = ThreadSeconds();
            TimedCreate(owner, ACount, ASteady == TSteady::CreateNamed);
            seconds = ThreadSeconds() - start;
            owner->Free();
            break;
        }
        case TSteady::BuildForm: {
            start = ThreadSeconds();
            Fw::TForm* form = TimedBuildForm(ACount);
            seconds = ThreadSeconds() - start;
            form->Free();
            break;
        }
        case TSteady::ReadIndices: {
            Fw::TForm* form = BuildForm(ACount);
            start = ThreadSeconds();
            long sum = 0;
            for (int i = 0; i < form->ComponentCount(); ++i) sum += form->Components(i)->ComponentIndex();
            for (int i = 0; i < form->ChildrenCount(); ++i) {
                Fw::TFmxObject* panel = form->Children(i);
                sum += panel->Index();
                for (int j = 0; j < panel->ChildrenCount(); ++j) sum += panel->Children(j)->Index();
            }
            benchmark::DoNotOptimize(sum);
            seconds = ThreadSeconds() - start;
            form->Free();
            break;
        }
        case TSteady::FreeForm: {
            Fw::TForm* form = BuildForm(ACount);
            start = ThreadSeconds();
            TimedFree(form);
            seconds = ThreadSeconds() - start;
            break;
        }
        case TSteady::LinkToOne: {
            // Each linked to one (a source shared by every mesh of a model),
            // asked whether it is, and the links dropped.
            auto* owner = new Fw::TComponent(nullptr);
            auto* shared = new Fw::TComponent(nullptr);
            std::vector<Fw::TComponent*> parts;
            // Made whole, as a model's meshes are (by a class factory): a
            // component made with a plain new is told of every removal in
            // its owner's tree, which would make freeing the owner of these
            // linked parts quadratic.
            for (int i = 0; i < ACount; ++i) parts.push_back(Fw::Create<Fw::TComponent>(owner));
            start = ThreadSeconds();
            TimedLinkToOne(parts, shared);
            seconds = ThreadSeconds() - start;
            shared->Free();
            owner->Free();
            break;
        }
        case TSteady::FreeOneByOne:
        case TSteady::TakeOutAndBack: {
            // Made whole, first to last; freed (or taken out and put back)
            // first to last.
            auto* owner = Fw::Create<Fw::TComponent>(nullptr);
            std::vector<Fw::TComponent*> parts;
            parts.reserve(static_cast<std::size_t>(ACount));
            for (int i = 0; i < ACount; ++i) parts.push_back(Fw::Create<Fw::TComponent>(owner));
            start = ThreadSeconds();
            if (ASteady == TSteady::FreeOneByOne)
                TimedFreeOneByOne(parts);
            else
                TimedTakeOutAndBack(owner, parts);
            seconds = ThreadSeconds() - start;
            owner->Free();
            break;
        }
        case TSteady::ControlsMadeAndFreed: {
            auto* form = Fw::Create<Fw::TForm>(nullptr);
            start = ThreadSeconds();
            TimedControlsMadeAndFreed(form, ACount);
            seconds = ThreadSeconds() - start;
            form->Free();
            break;
        }
        case TSteady::ParentFreedWithChildren: {
            auto* form = Fw::Create<Fw::TForm>(nullptr);
            auto* parent = Fw::Create<Fw::TControl>(form);
            parent->SetParent(form);
            for (int i = 0; i < ACount; ++i) Fw::Create<Fw::TControl>(form)->SetParent(parent);
            start = ThreadSeconds();
            TimedFree(parent);
            seconds = ThreadSeconds() - start;
            form->Free();
            break;
        }
    }
    return seconds;
}

void BM_Steady(benchmark::State& AState) {
    const auto steady = static_cast<TSteady>(AState.range(0));
    const int count = static_cast<int>(AState.range(1));
    for (auto _ : AState) AState.SetIterationTime(RunSteady(steady, count));
    AState.counters["components"] =
        benchmark::Counter(static_cast<double>(count) * AState.iterations(), benchmark::Counter::kIsRate);
}

// 0 made, 1 made and named, 2 a form built, 3 indices read, 4 a form freed,
// 5 linked to one, linked again (found linked) and unlinked, 6 freed one by
// one, 7 taken out of their owner and put back, 8 controls of a form made
// and freed, 9 a parent control freed with its children (owned by the form);
// at 10,000 and 50,000 (linear is 5 times 10,000).
BENCHMARK(BM_Steady)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {10000, 50000}})
    ->ArgNames({"path", "components"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// One component linked with N others of its owner (as a material source
// with every mesh of a model, the links made by the one: FreeNotification
// called on it), in every order a user can take: 0 the linked one freed,
// 1 the owner freed with the linked one made last, 2 the linked one taken
// out of its owner (RemoveComponent), 3 the owner freed with the linked one
// made first, 4 the N freed one by one before the linked one. The N are
// made whole, as a model's meshes are. Only the removal is timed (freeing
// what is left after 0 and 2 is not).
enum class TLinkedOrder { LinkedFreed, OwnerFreedLinkedLast, LinkedTakenOut, OwnerFreedLinkedFirst, OthersFreedFirst };

// The removal timed, in a function of its own (callgrind:
// --toggle-collect='*RemoveTheLinkedOne*').
[[gnu::noinline]] void RemoveTheLinkedOne(TLinkedOrder AOrder, Fw::TComponent* AOwner, Fw::TComponent* ALinked,
                                    const std::vector<Fw::TComponent*>& AOthers) {
    switch (AOrder) {
        case TLinkedOrder::LinkedFreed: ALinked->Free(); break;
        case TLinkedOrder::OwnerFreedLinkedLast:
        case TLinkedOrder::OwnerFreedLinkedFirst: AOwner->Free(); break;
        case TLinkedOrder::LinkedTakenOut: AOwner->RemoveComponent(ALinked); break;
        case TLinkedOrder::OthersFreedFirst:
            for (Fw::TComponent* c : AOthers) c->Free();
            ALinked->Free();
            break;
    }
}

double FreeLinked(int ACount, TLinkedOrder AOrder) {
    auto* owner = Fw::Create<Fw::TComponent>(nullptr);
    const bool last = AOrder == TLinkedOrder::OwnerFreedLinkedLast;
    Fw::TComponent* linked = last ? nullptr : Fw::Create<Fw::TComponent>(owner);
    std::vector<Fw::TComponent*> others;
    others.reserve(static_cast<std::size_t>(ACount));
    for (int i = 0; i < ACount; ++i) others.push_back(Fw::Create<Fw::TComponent>(owner));
    if (last) linked = Fw::Create<Fw::TComponent>(owner);
    for (Fw::TComponent* c : others) linked->FreeNotification(c);
    const double start = ThreadSeconds();
    RemoveTheLinkedOne(AOrder, owner, linked, others);
    const double seconds = ThreadSeconds() - start;
    if (AOrder == TLinkedOrder::LinkedTakenOut) linked->Free();
    if (AOrder != TLinkedOrder::OwnerFreedLinkedLast && AOrder != TLinkedOrder::OwnerFreedLinkedFirst) owner->Free();
    return seconds;
}

void BM_RemoveLinkedWithMany(benchmark::State& AState) {
    const int count = static_cast<int>(AState.range(0));
    const auto order = static_cast<TLinkedOrder>(AState.range(1));
    for (auto _ : AState) AState.SetIterationTime(FreeLinked(count, order));
    AState.counters["linked"] =
        benchmark::Counter(static_cast<double>(count) * AState.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_RemoveLinkedWithMany)
    ->ArgsProduct({{5000, 20000, 50000}, {0, 1, 2, 3, 4}})
    ->ArgNames({"linked", "order"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Forms of the application freed one by one: first to last, last first,
// shuffled. Each form is made and named as a program's are; only the
// freeing is timed (callgrind: --toggle-collect='*FreeForms*').
[[gnu::noinline]] void FreeForms(const std::vector<Fw::TForm*>& AForms, const std::vector<std::size_t>& AOrder) {
    for (std::size_t i : AOrder) AForms[i]->Free();
}

double FormsFreed(int ACount, TOrder AOrder) {
    std::vector<Fw::TForm*> forms;
    forms.reserve(static_cast<std::size_t>(ACount));
    for (int i = 0; i < ACount; ++i) forms.push_back(Fw::Create<Fw::TForm>(&Fw::Application()));
    std::vector<std::size_t> order(forms.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    Reorder(order, AOrder);
    const double start = ThreadSeconds();
    FreeForms(forms, order);
    return ThreadSeconds() - start;
}

void BM_FormsFreedOneByOne(benchmark::State& AState) {
    const int count = static_cast<int>(AState.range(0));
    const auto order = static_cast<TOrder>(AState.range(1));
    for (auto _ : AState) AState.SetIterationTime(FormsFreed(count, order));
    AState.counters["forms"] =
        benchmark::Counter(static_cast<double>(count) * AState.iterations(), benchmark::Counter::kIsRate);
}

// 4,000 and 16,000 forms (linear is 4 times 4,000).
BENCHMARK(BM_FormsFreedOneByOne)
    ->ArgsProduct({{4000, 16000}, {0, 1, 2}})
    ->ArgNames({"forms", "order"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 10,000 against 50,000 in interleaved rounds.
void PrintRatio(const char* AWhat, TOrder AOrder, TListeners AListeners,
                double (*AFree)(int, TOrder, TListeners, bool), bool AColdCaches) {
    const int rounds = Bench::RoundCount(5);
    std::vector<double> small, large, ratios;
    for (int r = 0; r < rounds; ++r) {
        double s, l;
        if (r % 2 == 0) {
            s = AFree(10000, AOrder, AListeners, AColdCaches);
            l = AFree(50000, AOrder, AListeners, AColdCaches);
        } else {
            l = AFree(50000, AOrder, AListeners, AColdCaches);
            s = AFree(10000, AOrder, AListeners, AColdCaches);
        }
        small.push_back(s);
        large.push_back(l);
        ratios.push_back(l / s);
    }
    std::printf("  %s%s%s: %.0f ns / %.0f ns per child, ratio %.2f (%.2f-%.2f, %d rounds)\n", AWhat, OrderName(AOrder),
                ListenersName(AListeners), Bench::Median(small) / 10000 * 1e9, Bench::Median(large) / 50000 * 1e9,
                Bench::Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), rounds);
}

// A holder keeping a reference to a component it does not own.
class TBenchRefHolder : public Fw::TComponent {
    FW_CLASS(TBenchRefHolder, Fw::TComponent)
public:
    explicit TBenchRefHolder(Fw::TComponent* AOwner) : Fw::TComponent(AOwner) {}
    Fw::TComponentRef<Fw::TComponent, "Target"> Target{this};
};

// The same with a plain pointer, linked by hand and cleared in its own
// Notification.
class TBenchRawHolder : public Fw::TComponent {
    FW_CLASS(TBenchRawHolder, Fw::TComponent)
public:
    explicit TBenchRawHolder(Fw::TComponent* AOwner) : Fw::TComponent(AOwner) {}
    void SetTarget(Fw::TComponent* AValue) {
        if (AValue == FTarget) return;
        if (FTarget != nullptr) FTarget->RemoveFreeNotification(this);
        FTarget = AValue;
        if (FTarget != nullptr) FTarget->FreeNotification(this);
    }
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override {
        Fw::TComponent::Notification(AComponent, AOperation);
        if (AOperation == Fw::TOperation::opRemove && AComponent == FTarget) FTarget = nullptr;
    }

private:
    Fw::TComponent* FTarget = nullptr;
};

enum class TRefStep { Set, Reset, TargetFreed, OwnerFreed };

template <typename H>
void SetTargetOf(H* AHolder, Fw::TComponent* ATarget) {
    if constexpr (std::is_same_v<H, TBenchRefHolder>) AHolder->Target = ATarget;
    else AHolder->SetTarget(ATarget);
}

// The step timed, in a function of its own.
template <typename H>
[[gnu::noinline]] void ReferenceStep(TRefStep AStep, const std::vector<H*>& AHolders, Fw::TComponent* ATarget,
                                     Fw::TComponent* AOwner) {
    switch (AStep) {
        case TRefStep::Set:
            for (H* h : AHolders) SetTargetOf(h, ATarget);
            break;
        case TRefStep::Reset:
            for (H* h : AHolders) SetTargetOf<H>(h, nullptr);
            break;
        case TRefStep::TargetFreed: ATarget->Free(); break;
        case TRefStep::OwnerFreed: AOwner->Free(); break;
    }
}

template <typename H>
double RunReferences(TRefStep AStep, int ACount) {
    auto* owner = Fw::Create<Fw::TComponent>(nullptr);
    auto* target = Fw::Create<Fw::TComponent>(nullptr);
    std::vector<H*> holders;
    holders.reserve(static_cast<std::size_t>(ACount));
    for (int i = 0; i < ACount; ++i) holders.push_back(Fw::Create<H>(owner));
    if (AStep != TRefStep::Set)
        for (H* h : holders) SetTargetOf(h, target);
    const double start = ThreadSeconds();
    ReferenceStep(AStep, holders, target, owner);
    const double seconds = ThreadSeconds() - start;
    if (AStep != TRefStep::TargetFreed) target->Free();
    if (AStep != TRefStep::OwnerFreed) owner->Free();
    return seconds;
}

void BM_References(benchmark::State& AState) {
    const auto step = static_cast<TRefStep>(AState.range(0));
    const bool raw = AState.range(1) != 0;
    const int count = static_cast<int>(AState.range(2));
    for (auto _ : AState)
        AState.SetIterationTime(raw ? RunReferences<TBenchRawHolder>(step, count)
                                    : RunReferences<TBenchRefHolder>(step, count));
    AState.counters["holders"] =
        benchmark::Counter(static_cast<double>(count) * AState.iterations(), benchmark::Counter::kIsRate);
}

// step 0 set, 1 reset, 2 the target freed, 3 the holders' owner freed;
// plain 1: the plain pointer.
BENCHMARK(BM_References)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {10000, 50000}})
    ->ArgNames({"step", "plain", "holders"})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

void PrintRatios() {
    const TOrder orders[3] = {TOrder::FirstToLast, TOrder::LastFirst, TOrder::Shuffled};
    const TListeners listeners[3] = {TListeners::None, TListeners::Few, TListeners::Linked};
    std::printf("\nChildren of a live form freed one at a time: 50,000 against 10,000 (5 is linear)\n");
    for (TListeners l : listeners)
        for (TOrder o : orders) PrintRatio("", o, l, FreeChildren, false);
    std::printf("\nThe same with the caches emptied before each freeing, and the allocator alone\n");
    for (TOrder o : orders) PrintRatio("allocator alone, ", o, TListeners::None, FreeBlocks, true);
    for (TListeners l : listeners)
        for (TOrder o : orders) PrintRatio("", o, l, FreeChildren, true);
}

// One row run once, for callgrind (the rows above run as many times as
// Google Benchmark chooses): "--once steady PATH COUNT", "--once children
// COUNT ORDER LISTENERS", "--once linked COUNT ORDER", "--once forms COUNT
// ORDER". Prints the processor time of the timed part.
int RunOnce(int argc, char** argv) {
    const std::string what = argc > 2 ? argv[2] : "";
    const auto arg = [&](int AIndex) { return argc > AIndex ? std::atoi(argv[AIndex]) : 0; };
    double seconds = -1.0;
    if (what == "steady") seconds = RunSteady(static_cast<TSteady>(arg(3)), arg(4));
    if (what == "children") seconds = FreeChildren(arg(3), static_cast<TOrder>(arg(4)), static_cast<TListeners>(arg(5)));
    if (what == "linked") seconds = FreeLinked(arg(3), static_cast<TLinkedOrder>(arg(4)));
    if (what == "forms") seconds = FormsFreed(arg(3), static_cast<TOrder>(arg(4)));
    if (seconds < 0) {
        std::fprintf(stderr, "unknown row\n");
        return 2;
    }
    std::printf("%.3f ms\n", seconds * 1e3);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--once") == 0) {
        Fw::StartModules({Fw::CoreModule::Module, Fw::GraphicsModule::Module, Fw::Controls3DModule::Module,
                          Fw::FormsModule::Module});
        const int result = RunOnce(argc, argv);
        Fw::StopModules();
        return result;
    }
    Bench::ReadFilter(argc, argv);
    benchmark::Initialize(&argc, argv);
    Fw::StartModules({Fw::CoreModule::Module, Fw::GraphicsModule::Module, Fw::Controls3DModule::Module,
                      Fw::FormsModule::Module});
    benchmark::RunSpecifiedBenchmarks();
    if (Bench::Selected("ratios")) PrintRatios();
    Fw::StopModules();
    benchmark::Shutdown();
    return 0;
}
