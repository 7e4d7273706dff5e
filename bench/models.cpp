// Models of many side-by-side meshes: an OBJ file of N groups of one
// triangle each (N = 2,000 and 8,000) built into a scene model through the
// loader registry (read and built), the model deep-copied, and the model
// freed; and the same for a file with a material of its own for every
// group (built and freed). Each step is timed on its own, the two sizes alternating round by
// round; printed at the end, per step, the time at each size and the ratio
// of the larger to the smaller (4 is linear in the number of meshes; goal
// <= 6), the median of the rounds with its range (Rounds.h). With
// --benchmark_filter the table is printed only when the filter selects one
// of the benchmarks ("BM_Free" and the like).
//
// Beside them, meshes of a model sharing one material source
// (SetMaterialSource), 8,000 and 16,000: the source freed, the model freed
// with the source made last, and the source taken out of the model (its
// owner); the meshes the model's children, or owned by it only (freeing the
// model then reaches the source before them). Only that step is timed, by
// the processor time of the thread (callgrind:
// --toggle-collect='*RemoveSharedSource*').
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "Rounds.h"
#include "framework/graphics/Material.h"
#include "framework/rtl/Log.h"
#include "lib/Tavolin.Modules.h"
#include "lib/scene/Tavolin.Model.h"

namespace {

using namespace Tavolin;

constexpr int Small = 2000, Large = 8000;

// AColoured: every group takes a material of its own (a file beside it
// with the suffix ".mtl").
std::string FileOf(int AMeshes, bool AColoured = false, const char* ASuffix = ".obj") {
    return (std::filesystem::temp_directory_path() /
            ("tavolin-bench-models-" + std::to_string(::getpid()) + "-" + std::to_string(AMeshes) +
             (AColoured ? "-coloured" : "") + ASuffix))
        .string();
}

// Three vertices, a group and one face per mesh, side by side on a grid.
void WriteGroups(int AMeshes, bool AColoured) {
    std::ofstream f(FileOf(AMeshes, AColoured), std::ios::binary | std::ios::trunc);
    std::ofstream mtl;
    if (AColoured) {
        mtl.open(FileOf(AMeshes, true, ".mtl"), std::ios::binary | std::ios::trunc);
        f << "mtllib " << std::filesystem::path(FileOf(AMeshes, true, ".mtl")).filename().string() << "\n";
    }
    char line[200];
    for (int k = 0; k < AMeshes; ++k) {
        const double x = k % 100, y = k / 100;
        const int n = std::snprintf(line, sizeof line, "v %.1f %.1f 0\nv %.1f %.1f 0\nv %.1f %.1f 0\ng part%d\n", x, y,
                                    x + 1, y, x, y + 1, k);
        f.write(line, n);
        if (AColoured) {
            f << "usemtl colour" << k << "\n";
            mtl << "newmtl colour" << k << "\nKd " << (k % 7) / 7.0 << " " << (k % 11) / 11.0 << " 0.5\n";
        }
        f << "f " << 3 * k + 1 << " " << 3 * k + 2 << " " << 3 * k + 3 << "\n";
    }
}

TTavolinModel* Build(int AMeshes, bool AColoured = false) {
    return TTavolinModel::LoadNewModelFromFile(nullptr, nullptr, FileOf(AMeshes, AColoured), {});
}

void BM_BuildFromOBJ(benchmark::State& AState) {
    const int meshes = static_cast<int>(AState.range(0));
    for (auto _ : AState) {
        TTavolinModel* model = Build(meshes);
        AState.PauseTiming();
        model->Free();
        AState.ResumeTiming();
    }
}

void BM_Copy(benchmark::State& AState) {
    TTavolinModel* model = Build(static_cast<int>(AState.range(0)));
    for (auto _ : AState) {
        Fw::TComponent* copy = model->Duplicate(nullptr, false);
        AState.PauseTiming();
        copy->Free();
        AState.ResumeTiming();
    }
    model->Free();
}

void BM_Free(benchmark::State& AState) {
    const int meshes = static_cast<int>(AState.range(0));
    for (auto _ : AState) {
        AState.PauseTiming();
        TTavolinModel* model = Build(meshes);
        AState.ResumeTiming();
        model->Free();
    }
}

BENCHMARK(BM_BuildFromOBJ)->Arg(Small)->Arg(Large)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Copy)->Arg(Small)->Arg(Large)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Free)->Arg(Small)->Arg(Large)->Unit(benchmark::kMillisecond)->UseRealTime();

enum class TSourceOrder { SourceFreed, ModelFreedSourceLast, SourceTakenOut };

[[gnu::noinline]] void RemoveSharedSource(TSourceOrder AOrder, TTavolinModel* AModel, Fw::TMaterialSource* ASource) {
    switch (AOrder) {
        case TSourceOrder::SourceFreed: ASource->Free(); break;
        case TSourceOrder::ModelFreedSourceLast: AModel->Free(); break;
        case TSourceOrder::SourceTakenOut: AModel->RemoveComponent(ASource); break;
    }
}

double ThreadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A model of AMeshes meshes (owned by it, and its children when
// AParented) sharing one material source the model owns, made before the
// meshes or, for the model freed, after them.
double FreeSharedSource(int AMeshes, TSourceOrder AOrder, bool AParented) {
    auto* model = Fw::Create<TTavolinModel>(nullptr);
    const bool last = AOrder == TSourceOrder::ModelFreedSourceLast;
    Fw::TMaterialSource* source = last ? nullptr : Fw::Create<Fw::TColorMaterialSource>(model);
    std::vector<TTavolinMesh*> meshes;
    meshes.reserve(static_cast<std::size_t>(AMeshes));
    for (int i = 0; i < AMeshes; ++i) {
        auto* mesh = Fw::Create<TTavolinMesh>(model);
        if (AParented) mesh->SetParent(model);
        meshes.push_back(mesh);
    }
    if (last) source = Fw::Create<Fw::TColorMaterialSource>(model);
    for (TTavolinMesh* mesh : meshes) mesh->SetMaterialSource(source);
    const double start = ThreadSeconds();
    RemoveSharedSource(AOrder, model, source);
    const double seconds = ThreadSeconds() - start;
    if (AOrder == TSourceOrder::SourceTakenOut) source->Free();
    if (!last) model->Free();
    return seconds;
}

void BM_SharedSource(benchmark::State& AState) {
    const int meshes = static_cast<int>(AState.range(0));
    const auto order = static_cast<TSourceOrder>(AState.range(1));
    const bool parented = AState.range(2) != 0;
    for (auto _ : AState) AState.SetIterationTime(FreeSharedSource(meshes, order, parented));
}

// order 0: the source freed, 1: the model freed with the source made last,
// 2: the source taken out of the model; children 1: the meshes are the
// model's children.
BENCHMARK(BM_SharedSource)
    ->ArgsProduct({{8000, 16000}, {0, 1, 2}, {1, 0}})
    ->ArgNames({"meshes", "order", "children"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

bool TableSelected() { return Bench::AnySelected({"BM_BuildFromOBJ", "BM_Copy", "BM_Free"}); }

// One round at one size: the seconds of the build, the copy and the free.
struct TSteps {
    double Build = 0, Copy = 0, Free = 0, BuildColoured = 0, FreeColoured = 0;
};

// The model is freed as built; another one is copied (the copy and that
// model are freed untimed).
TSteps TimeSteps(int AMeshes) {
    TSteps s;
    auto t = Bench::TClock::now();
    TTavolinModel* model = Build(AMeshes);
    s.Build = Bench::SecondsSince(t);
    t = Bench::TClock::now();
    model->Free();
    s.Free = Bench::SecondsSince(t);
    model = Build(AMeshes);
    t = Bench::TClock::now();
    Fw::TComponent* copy = model->Duplicate(nullptr, false);
    s.Copy = Bench::SecondsSince(t);
    copy->Free();
    model->Free();
    t = Bench::TClock::now();
    model = Build(AMeshes, true);
    s.BuildColoured = Bench::SecondsSince(t);
    t = Bench::TClock::now();
    model->Free();
    s.FreeColoured = Bench::SecondsSince(t);
    return s;
}

void PrintRatios() {
    Bench::TRounds build, copy, release, coloured, colouredRelease;
    TimeSteps(Small);
    TimeSteps(Large);
    const int rounds = Bench::RoundCount(5);
    for (int r = 0; r < rounds; ++r) {
        TSteps small, large;
        if (r % 2 == 0) {
            small = TimeSteps(Small);
            large = TimeSteps(Large);
        } else {
            large = TimeSteps(Large);
            small = TimeSteps(Small);
        }
        const auto add = [](Bench::TRounds& R, double AOurs, double APeer) {
            R.Ours.push_back(AOurs);
            R.Peer.push_back(APeer);
            R.Ratios.push_back(AOurs / APeer);
        };
        add(build, large.Build, small.Build);
        add(copy, large.Copy, small.Copy);
        add(release, large.Free, small.Free);
        add(coloured, large.BuildColoured, small.BuildColoured);
        add(colouredRelease, large.FreeColoured, small.FreeColoured);
    }
    std::printf("\nmodels of side-by-side meshes (one-triangle OBJ groups), rounds by wall clock, %d against %d meshes "
                "(4 is linear; goal <= 6):\n",
                Large, Small);
    const auto line = [](const char* ALabel, const Bench::TRounds& R) {
        std::printf("  %-26s %d meshes %9.3f ms   %d meshes %9.3f ms   %s\n", ALabel, Small, R.PeerSeconds() * 1e3,
                    Large, R.OursSeconds() * 1e3, Bench::RatioText(R).c_str());
    };
    line("build from OBJ", build);
    line("deep copy", copy);
    line("free", release);
    line("build, a material each", coloured);
    line("free, a material each", colouredRelease);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Bench::ReadFilter(argc, argv);
    benchmark::Initialize(&argc, argv);
    Tavolin::StartModules();
    Fw::Log::TSink previous = Fw::Log::SetSink([](std::string_view) {});
    // Freed memory stays in the process for the next round, for both sizes.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, -1);
    for (int meshes : {Small, Large})
        for (bool coloured : {false, true}) WriteGroups(meshes, coloured);
    benchmark::RunSpecifiedBenchmarks();
    if (TableSelected()) PrintRatios();
    benchmark::Shutdown();
    for (int meshes : {Small, Large}) {
        std::filesystem::remove(FileOf(meshes));
        std::filesystem::remove(FileOf(meshes, true));
        std::filesystem::remove(FileOf(meshes, true, ".mtl"));
    }
    Fw::Log::SetSink(previous);
    Tavolin::StopModules();
    return 0;
}
