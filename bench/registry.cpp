// The named-child registry of a scene control: 4,000 and 16,000 named
// children taken out one at a time, by pointer (RemoveControl(child)), by
// name (RemoveControl(name)) and freed, each first to last, last first and
// shuffled; linear is 4 times the instructions. Beside them the steady
// paths, each timed alone: the children made, parented and named, and each
// found by its name (in the registry and by the deep search).
//
// Only the timed part counts: callgrind counts its instructions alone with
// --toggle-collect='*Timed*' on "--once ..." (one row run once):
//   bench_registry --once remove COUNT HOW ORDER   (HOW 0 pointer, 1 name, 2 freed;
//                                                   ORDER 0 first to last, 1 last first, 2 shuffled)
//   bench_registry --once steady COUNT PATH        (PATH 0 made and named, 1 found by name)
// There is no peer: run the program of another commit beside this one.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "framework/controls3d/Controls3DModule.h"
#include "framework/core/CoreModule.h"
#include "framework/graphics/GraphicsModule.h"
#include "framework/rtl/Modules.h"
#include "lib/scene/Tavolin.Transform.h"

namespace {

using Tavolin::TTavolinTransform;

enum class THow { ByPointer, ByName, Freed };
enum class TOrder { FirstToLast, LastFirst, Shuffled };
enum class TSteady { MadeAndNamed, FoundByName };

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string NameOf(std::size_t AIndex) { return "child_" + std::to_string(AIndex); }

[[gnu::noinline]] void TimedMake(TTavolinTransform* ARoot, const std::vector<std::string>& ANames,
                                 std::vector<TTavolinTransform*>& AChildren) {
    for (const std::string& name : ANames) {
        auto* c = Fw::Create<TTavolinTransform>(ARoot);
        c->SetParent(ARoot);
        c->SetQualifiedName(name);
        AChildren.push_back(c);
    }
}

[[gnu::noinline]] std::size_t TimedFind(TTavolinTransform* ARoot, const std::vector<std::string>& ANames) {
    std::size_t found = 0;
    for (const std::string& name : ANames) {
        found += ARoot->Controls().Find(name) != nullptr;
        found += ARoot->FindControlByDeepSearch(name) != nullptr;
    }
    return found;
}

[[gnu::noinline]] void TimedRemove(TTavolinTransform* ARoot, const std::vector<TTavolinTransform*>& AChildren,
                                   const std::vector<std::string>& ANames, const std::vector<std::size_t>& AOrder,
                                   THow AHow) {
    for (std::size_t i : AOrder) {
        if (AHow == THow::ByPointer)
            ARoot->RemoveControl(AChildren[i]);
        else if (AHow == THow::ByName)
            ARoot->RemoveControl(ANames[i]);
        else
            AChildren[i]->Free();
    }
}

struct TTree {
    TTavolinTransform* Root = nullptr;
    std::vector<std::string> Names;
    std::vector<TTavolinTransform*> Children;
};

TTree MakeTree(int ACount) {
    TTree tree;
    tree.Root = Fw::Create<TTavolinTransform>(nullptr);
    tree.Root->SetQualifiedName("root");
    for (int i = 0; i < ACount; ++i) tree.Names.push_back(NameOf(static_cast<std::size_t>(i)));
    tree.Children.reserve(tree.Names.size());
    return tree;
}

// The seconds the removal took (the registry is empty afterwards).
double Remove(int ACount, THow AHow, TOrder AOrder) {
    TTree tree = MakeTree(ACount);
    TimedMake(tree.Root, tree.Names, tree.Children);
    std::vector<std::size_t> order(tree.Children.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (AOrder == TOrder::LastFirst) std::reverse(order.begin(), order.end());
    if (AOrder == TOrder::Shuffled) std::shuffle(order.begin(), order.end(), std::mt19937(7));
    const double start = ThreadSeconds();
    TimedRemove(tree.Root, tree.Children, tree.Names, order, AHow);
    const double seconds = ThreadSeconds() - start;
    if (tree.Root->Controls().Count() != 0) std::fprintf(stderr, "the registry is not empty\n");
    tree.Root->Free();
    return seconds;
}

double Steady(int ACount, TSteady APath) {
    TTree tree = MakeTree(ACount);
    double seconds = 0.0;
    if (APath == TSteady::MadeAndNamed) {
        const double start = ThreadSeconds();
        TimedMake(tree.Root, tree.Names, tree.Children);
        seconds = ThreadSeconds() - start;
    } else {
        TimedMake(tree.Root, tree.Names, tree.Children);
        const double start = ThreadSeconds();
        benchmark::DoNotOptimize(TimedFind(tree.Root, tree.Names));
        seconds = ThreadSeconds() - start;
    }
    tree.Root->Free();
    return seconds;
}

void BM_Remove(benchmark::State& AState) {
    const int count = static_cast<int>(AState.range(0));
    const auto how = static_cast<THow>(AState.range(1));
    const auto order = static_cast<TOrder>(AState.range(2));
    for (auto _ : AState) AState.SetIterationTime(Remove(count, how, order));
}
BENCHMARK(BM_Remove)
    ->ArgsProduct({{4000, 16000}, {0, 1, 2}, {0, 1, 2}})
    ->ArgNames({"children", "how", "order"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_Steady(benchmark::State& AState) {
    const int count = static_cast<int>(AState.range(0));
    const auto path = static_cast<TSteady>(AState.range(1));
    for (auto _ : AState) AState.SetIterationTime(Steady(count, path));
}
BENCHMARK(BM_Steady)
    ->ArgsProduct({{4000, 16000}, {0, 1}})
    ->ArgNames({"children", "path"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int RunOnce(int argc, char** argv) {
    const std::string what = argc > 2 ? argv[2] : "";
    const auto arg = [&](int AIndex) { return argc > AIndex ? std::atoi(argv[AIndex]) : 0; };
    double seconds = -1.0;
    if (what == "remove") seconds = Remove(arg(3), static_cast<THow>(arg(4)), static_cast<TOrder>(arg(5)));
    if (what == "steady") seconds = Steady(arg(3), static_cast<TSteady>(arg(4)));
    if (seconds < 0) {
        std::fprintf(stderr, "unknown row\n");
        return 2;
    }
    std::printf("%.3f ms\n", seconds * 1e3);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Fw::StartModules({Fw::CoreModule::Module, Fw::GraphicsModule::Module, Fw::Controls3DModule::Module});
    int result = 0;
    if (argc > 1 && std::strcmp(argv[1], "--once") == 0) {
        result = RunOnce(argc, argv);
    } else {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    Fw::StopModules();
    return result;
}
