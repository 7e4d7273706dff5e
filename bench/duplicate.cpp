// Deep copies of models of 100 and of 1,000 meshes (one triangle each, in
// nested chains of ten below the model), each copy freed again. Printed at
// the end: the time of one copy of each and their ratio (10 is linear in the
// number of meshes), the median of interleaved rounds by wall clock with its
// range (Rounds.h). Then what one copy costs the heap per mesh (the
// difference between the two models over their 900 extra meshes): the
// allocations and bytes asked for during the copy, and the blocks and bytes
// the copy still holds when it is done (the malloc heap's own count, its
// block headers included).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Rounds.h"
#include "framework/rtl/Log.h"
#include "lib/Tavolin.Modules.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Vertex.h"
#include "lib/scene/Tavolin.Model.h"

namespace {

// Allocations counted while a copy is measured (off otherwise).
std::atomic<bool> GCounting{false};
std::atomic<long> GNews{0}, GDeletes{0}, GBytes{0};

void* CountedNew(std::size_t ASize) {
    if (GCounting.load(std::memory_order_relaxed)) {
        GNews.fetch_add(1, std::memory_order_relaxed);
        GBytes.fetch_add(static_cast<long>(ASize), std::memory_order_relaxed);
    }
    if (void* p = std::malloc(ASize != 0 ? ASize : 1)) return p;
    throw std::bad_alloc();
}

void CountedDelete(void* APtr) {
    if (APtr != nullptr && GCounting.load(std::memory_order_relaxed)) GDeletes.fetch_add(1, std::memory_order_relaxed);
    std::free(APtr);
}

}  // namespace

void* operator new(std::size_t ASize) { return CountedNew(ASize); }
void* operator new[](std::size_t ASize) { return CountedNew(ASize); }
void operator delete(void* APtr) noexcept { CountedDelete(APtr); }
void operator delete[](void* APtr) noexcept { CountedDelete(APtr); }
void operator delete(void* APtr, std::size_t) noexcept { CountedDelete(APtr); }
void operator delete[](void* APtr, std::size_t) noexcept { CountedDelete(APtr); }

namespace {

using namespace Tavolin;

TMeshDef* Triangle(TMeshDef* AOwner, int AIndex) {
    auto* m = new TMeshDef(AOwner);
    m->SetId("mesh" + std::to_string(AIndex));
    std::vector<TVertexData> verts(3);
    for (int i = 0; i < 3; ++i) verts[i].Position = {float(i), float(AIndex), 0};
    m->AddVertices(verts, 0, 3);
    m->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    AOwner->AddMesh(m);
    return m;
}

TTavolinModel* MakeModel(int AMeshes) {
    auto* def = new TModelDef(nullptr, nullptr);
    def->SetId("Bench" + std::to_string(AMeshes));
    TMeshDef* chain = def;
    for (int i = 0; i < AMeshes; ++i) chain = Triangle(i % 10 == 0 ? static_cast<TMeshDef*>(def) : chain, i);
    auto* model = Fw::Create<TTavolinModel>(nullptr);
    model->LoadFromDefinition(def);
    return model;
}

void BM_DuplicateModel(benchmark::State& AState) {
    const int meshes = static_cast<int>(AState.range(0));
    std::unique_ptr<TTavolinModel, void (*)(TTavolinModel*)> model(MakeModel(meshes),
                                                                   [](TTavolinModel* m) { m->Free(); });
    for (auto _ : AState) {
        Fw::TComponent* copy = model->Duplicate(nullptr, false);
        copy->Free();
    }
    AState.counters["copies"] =
        benchmark::Counter(static_cast<double>(AState.iterations()), benchmark::Counter::kIsRate);
}

// The heap's side of one copy of AModel (after one untimed copy).
struct THeapUse {
    double News = 0, Bytes = 0, Held = 0, HeldBytes = 0;
};

THeapUse HeapUseOfCopy(TTavolinModel* AModel) {
    AModel->Duplicate(nullptr, false)->Free();
    GNews = 0;
    GDeletes = 0;
    GBytes = 0;
    const std::size_t before = mallinfo2().uordblks;
    GCounting = true;
    Fw::TComponent* copy = AModel->Duplicate(nullptr, false);
    GCounting = false;
    const std::size_t after = mallinfo2().uordblks;
    copy->Free();
    return {double(GNews), double(GBytes), double(GNews - GDeletes), double(after) - double(before)};
}

BENCHMARK(BM_DuplicateModel)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Tavolin::StartModules();
    // The copies' notices (dynamic arrays are not copied) would flood the log.
    Fw::Log::TSink previous = Fw::Log::SetSink([](std::string_view) {});
    benchmark::RunSpecifiedBenchmarks();
    {
        using TModelPtr = std::unique_ptr<TTavolinModel, void (*)(TTavolinModel*)>;
        const auto release = [](TTavolinModel* m) { m->Free(); };
        TModelPtr small(MakeModel(100), release), large(MakeModel(1000), release);
        const auto copy = [](TTavolinModel* m) {
            return [m] { m->Duplicate(nullptr, false)->Free(); };
        };
        const Bench::TRounds r = Bench::Interleave(copy(large.get()), copy(small.get()));
        std::printf("\nmodel copy, interleaved rounds by wall clock: 100 meshes %.3f ms, 1,000 meshes %.3f ms, %s "
                    "(10 is linear; goal <= 11)\n",
                    r.PeerSeconds() * 1e3, r.OursSeconds() * 1e3, Bench::RatioText(r).c_str());
        const THeapUse a = HeapUseOfCopy(small.get()), b = HeapUseOfCopy(large.get());
        std::printf("per mesh of a copy: %.2f allocations of %.0f bytes in all; the copy holds %.2f blocks, %.0f bytes\n",
                    (b.News - a.News) / 900, (b.Bytes - a.Bytes) / 900, (b.Held - a.Held) / 900,
                    (b.HeldBytes - a.HeldBytes) / 900);
    }
    benchmark::Shutdown();
    Fw::Log::SetSink(previous);
    Tavolin::StopModules();
    return 0;
}
