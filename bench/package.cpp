// Storing into a package file (a package in memory beside it further down,
// and whole packages of many entries saved and loaded). The package of many assets: a stream asset
// in the middle of 300 (of 2 to 6 kB each) given new bytes, which replaces
// its descriptor and payload; a new stream asset added to them; and a model
// of 30,000 vertices given a new definition among them, which also writes
// its group's other models again. Its directory (614 entries) is larger than
// the last 64 KiB of the file, where other zip readers look for its end. The large
// package: 16 stream assets of 4 MiB each that do not deflate (64 MiB) with
// 20 small ones among them, few entries: a small one given new bytes, a new
// small one, and one of the large ones given new bytes.
//
// Every run starts from a fresh copy of the package file, loaded anew
// (neither is timed); each runs a fixed number of times. "heap" is the most
// heap memory the store took at once: what operator new gave it and it had
// not given back (the deflater's own tables, the same every time, apart).
//
// There is no peer: run the program of another commit beside this one to
// compare (the figures are times per store). TMPDIR chooses the disk: the
// stores flush to it, so a disk's flush time is in the figures, where a
// file system in memory (/dev/shm) has none.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>


#include "Rounds.h"
#include "framework/core/RTTI.h"
#include "framework/rtl/Modules.h"
#include "framework/rtl/Streams.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.h"
#include "lib/definitions/Tavolin.Exporter.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/tvx/Tavolin.JSON.h"
#include "lib/formats/tvx/Tavolin.TVX.Loader.h"

// The heap a store holds at once: the blocks operator new gives while armed,
// less those of them freed (each block carries the round it was given in).
namespace Heap {
std::atomic<bool> Armed{false};
std::atomic<std::uint32_t> Round{0};
std::atomic<std::int64_t> Current{0}, Peak{0};
constexpr std::size_t Tag = 16;
void Arm() {
    ++Round;
    Current = 0;
    Peak = 0;
    Armed = true;
}
std::int64_t Disarm() {
    Armed = false;
    return Peak.load();
}
void* CountedNew(std::size_t ASize) {
    auto* block = static_cast<unsigned char*>(std::malloc(ASize + Tag));
    if (block == nullptr) throw std::bad_alloc();
    std::uint32_t round = 0;
    if (Armed.load(std::memory_order_relaxed)) {
        round = Round.load();
        const std::int64_t now = Current.fetch_add(static_cast<std::int64_t>(ASize)) + static_cast<std::int64_t>(ASize);
        std::int64_t peak = Peak.load();
        while (now > peak && !Peak.compare_exchange_weak(peak, now)) {
        }
    }
    std::memcpy(block, &round, sizeof round);
    std::memcpy(block + sizeof round, &ASize, sizeof ASize);
    return block + Tag;
}
void CountedDelete(void* APointer) {
    if (APointer == nullptr) return;
    auto* block = static_cast<unsigned char*>(APointer) - Tag;
    std::uint32_t round = 0;
    std::size_t size = 0;
    std::memcpy(&round, block, sizeof round);
    std::memcpy(&size, block + sizeof round, sizeof size);
    if (round != 0 && round == Round.load() && Armed.load(std::memory_order_relaxed))
        Current.fetch_sub(static_cast<std::int64_t>(size));
    std::free(block);
}
}  // namespace Heap

void* operator new(std::size_t ASize) { return Heap::CountedNew(ASize); }
void* operator new[](std::size_t ASize) { return Heap::CountedNew(ASize); }
void operator delete(void* APointer) noexcept { Heap::CountedDelete(APointer); }
void operator delete[](void* APointer) noexcept { Heap::CountedDelete(APointer); }
void operator delete(void* APointer, std::size_t) noexcept { Heap::CountedDelete(APointer); }
void operator delete[](void* APointer, std::size_t) noexcept { Heap::CountedDelete(APointer); }

namespace {

using namespace Tavolin;
using TManagerPtr = Fw::TObjectPtr<TTavolinAssetsManager>;

constexpr int StreamAssets = 300;

std::string Bytes(std::size_t ASize, unsigned ASeed) {
    std::mt19937 rng(ASeed);
    std::string r(ASize, '\0');
    for (char& c : r) c = static_cast<char>('a' + rng() % 16);
    return r;
}

std::unique_ptr<TModelDef> Model(const std::string& AId, int AVertices, unsigned ASeed) {
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    model->SetId(AId);
    auto* mesh = new TMeshDef(model.get());
    mesh->SetId(AId + "-mesh");
    std::mt19937 rng(ASeed);
    std::uniform_real_distribution<float> any(-100.0f, 100.0f);
    std::vector<TVertexData> verts(static_cast<std::size_t>(AVertices));
    for (auto& v : verts) {
        v.Position = {any(rng), any(rng), any(rng)};
        v.Normal = {any(rng), any(rng), any(rng)};
        v.TexCoords = {{any(rng), any(rng)}};
    }
    mesh->AddVertices(verts, 0, AVertices);
    std::vector<std::uint32_t> indices;
    for (int k = 0; k + 2 < AVertices; k += 3)
        indices.insert(indices.end(), {std::uint32_t(k), std::uint32_t(k + 1), std::uint32_t(k + 2)});
    mesh->AddIndices(indices, 0, static_cast<int>(indices.size()), 0);
    model->AddChild(mesh);
    return model;
}

void WriteFile(const std::string& AName, const std::string& AData) {
    std::ofstream(AName, std::ios::binary | std::ios::trunc) << AData;
}

const std::string& Folder() {
    static const std::string folder = [] {
        const std::string f = Bench::TempPath("package");
        std::filesystem::create_directories(f);
        return f;
    }();
    return folder;
}

std::string InFolder(const std::string& AName) { return Folder() + "/" + AName; }

// The package: 300 text assets and one model of 30,000 vertices, written
// once per process.
const std::string& Original() {
    static const std::string path = [] {
        const std::string file = InFolder("original.zip");
        TTavolinTVXExporter::SaveModelDefToFile(Model("model", 30000, 1).get(), InFolder("model.tvx"),
                                                TTavolinTVXFormat::JSONFormat, {});
        TManagerPtr manager(Fw::Create<TTavolinAssetsManager>(nullptr));
        TTavolinAssetsPackage* package = manager->AddEmptyPackage("bench");
        package->SetFilename(file);
        package->AddAssetFromFile(InFolder("model.tvx"));
        for (int i = 0; i < StreamAssets; ++i) {
            const std::string name = InFolder("note-" + std::to_string(i) + ".txt");
            WriteFile(name, Bytes(2000 + 4000 * static_cast<std::size_t>(i % 2), static_cast<unsigned>(i)));
            package->AddAssetFromFile(name);
        }
        return file;
    }();
    return path;
}

// Bytes that do not deflate.
std::string Noise(std::size_t ASize, unsigned ASeed) {
    std::mt19937 rng(ASeed);
    std::string r(ASize, '\0');
    for (char& c : r) c = static_cast<char>(rng());
    return r;
}

constexpr int LargeAssets = 16;
constexpr std::size_t LargeSize = std::size_t{4} << 20;

// The large package: 8 large stream assets, 20 small ones, 8 large ones.
const std::string& LargeOriginal() {
    static const std::string path = [] {
        const std::string file = InFolder("large.zip");
        TManagerPtr manager(Fw::Create<TTavolinAssetsManager>(nullptr));
        TTavolinAssetsPackage* package = manager->AddEmptyPackage("large");
        package->SetFilename(file);
        const auto large = [&](int AIndex) {
            const std::string name = InFolder("large-" + std::to_string(AIndex) + ".bin.txt");
            WriteFile(name, Noise(LargeSize, 1000 + static_cast<unsigned>(AIndex)));
            package->AddAssetFromFile(name);
            std::filesystem::remove(name);
        };
        for (int i = 0; i < LargeAssets / 2; ++i) large(i);
        for (int i = 0; i < 20; ++i) {
            const std::string name = InFolder("small-" + std::to_string(i) + ".txt");
            WriteFile(name, Bytes(4000, 2000 + static_cast<unsigned>(i)));
            package->AddAssetFromFile(name);
        }
        for (int i = LargeAssets / 2; i < LargeAssets; ++i) large(i);
        return file;
    }();
    return path;
}

const std::string& Work() {
    static const std::string path = InFolder("work.zip");
    return path;
}

// A fresh copy of a package file, loaded by a new manager.
TTavolinAssetsPackage* FreshPackage(TManagerPtr& AManager, const std::string& AOriginal = Original()) {
    std::filesystem::copy_file(AOriginal, Work(), std::filesystem::copy_options::overwrite_existing);
    AManager = TManagerPtr(Fw::Create<TTavolinAssetsManager>(nullptr));
    return AManager->LoadPackageFromFile(Work());
}

// The store alone, for profilers (callgrind --toggle-collect='*TimedStore*').
__attribute__((noinline)) void TimedStore(const std::function<void()>& AStore) { AStore(); }

// Runs AStore on a fresh copy of the package AOriginal per iteration, timed
// with the most heap it held; APrepare (not timed) readies it.
void Stores(benchmark::State& state, const std::string& AOriginal,
            const std::function<std::function<void()>(TTavolinAssetsPackage*)>& APrepare) {
    std::int64_t heap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TManagerPtr manager;
        const std::function<void()> store = APrepare(FreshPackage(manager, AOriginal));
        Heap::Arm();
        state.ResumeTiming();
        TimedStore(store);
        state.PauseTiming();
        heap = std::max(heap, Heap::Disarm());
        manager.reset();
        state.ResumeTiming();
    }
    state.counters["heap"] = benchmark::Counter(static_cast<double>(heap), benchmark::Counter::kDefaults,
                                                benchmark::Counter::kIs1024);
}

// A store of new bytes into the stream asset AName.
std::function<std::function<void()>(TTavolinAssetsPackage*)> NewBytes(const std::string& AName, std::string ABytes) {
    auto data = std::make_shared<Fw::TMemoryStream>();
    data->WriteBuffer(ABytes.data(), static_cast<std::int64_t>(ABytes.size()));
    return [AName, data](TTavolinAssetsPackage* APackage) -> std::function<void()> {
        TTavolinAsset* asset = APackage->GetGroup(4)->FindAssetByFilename(AName, false);
        data->SetPosition(0);
        return [asset, AName, data] { asset->ImportFromStream(AName, data.get(), {}); };
    };
}

std::function<std::function<void()>(TTavolinAssetsPackage*)> NewAsset(const std::string& AName, std::string ABytes) {
    const std::string name = InFolder(AName);
    WriteFile(name, ABytes);
    return [name](TTavolinAssetsPackage* APackage) -> std::function<void()> {
        return [APackage, name] { APackage->AddAssetFromFile(name); };
    };
}

void ReplaceStreamAsset(benchmark::State& state) { Stores(state, Original(), NewBytes("note-150.txt", Bytes(4000, 99))); }

void AddStreamAsset(benchmark::State& state) { Stores(state, Original(), NewAsset("added.txt", Bytes(4000, 98))); }

void ReplaceModel(benchmark::State& state) {
    Stores(state, Original(), [](TTavolinAssetsPackage* APackage) -> std::function<void()> {
        auto* asset = dynamic_cast<TTavolinModelAsset*>(APackage->GetGroup(0)->FindAssetByFilename("model.tvx", false));
        auto model = std::make_shared<std::unique_ptr<TModelDef>>(Model("replaced", 30000, 2));
        return [asset, model] { asset->SetModel(model->release()); };
    });
}

void LargePackageReplaceSmall(benchmark::State& state) {
    Stores(state, LargeOriginal(), NewBytes("small-10.txt", Bytes(4000, 97)));
}

void LargePackageAddSmall(benchmark::State& state) {
    Stores(state, LargeOriginal(), NewAsset("added-small.txt", Bytes(4000, 96)));
}

void LargePackageReplaceLarge(benchmark::State& state) {
    Stores(state, LargeOriginal(), NewBytes("large-4.bin.txt", Noise(LargeSize, 95)));
}

// ---------------------------------------------------------------------------
// A package held in memory beside its file package: the large package
// (64 MiB) loaded from a stream, or from its file, then 7 stores of 4 MiB
// (large assets given new bytes one after another: the first ones go in
// behind the archive's end, the later ones, once a quarter of it no longer
// reads, write it anew). Each kind runs in a process of its own, started
// for it: "worst" is the slowest of the 7 stores, "peak" the most memory
// the process held (resident) from the end of the load to the end of the
// stores.

constexpr int StoresInARow = 7;

// In the process started for it: loads the package, stores, prints "<worst
// seconds> <peak bytes>".
int StoresChild(const std::string& AKind, const std::string& AFile) {
    TManagerPtr manager(Fw::Create<TTavolinAssetsManager>(nullptr));
    TTavolinAssetsPackage* package = nullptr;
    if (AKind == "memory") {
        package = manager->AddEmptyPackage("held");
        Fw::TMemoryStream bytes;
        bytes.LoadFromFile(AFile);
        package->LoadFromStream(bytes);
    } else {
        package = manager->LoadPackageFromFile(AFile);
    }
    std::vector<std::shared_ptr<Fw::TMemoryStream>> data;
    for (int k = 0; k < StoresInARow; ++k) {
        data.push_back(std::make_shared<Fw::TMemoryStream>());
        const std::string noise = Noise(LargeSize, 500 + static_cast<unsigned>(k));
        data.back()->WriteBuffer(noise.data(), static_cast<std::int64_t>(noise.size()));
    }
    // The high-water mark from here on.
    std::ofstream("/proc/self/clear_refs") << "5";
    double worst = 0;
    for (int k = 0; k < StoresInARow; ++k) {
        const std::string name = "large-" + std::to_string(k * 2) + ".bin.txt";
        TTavolinAsset* asset = package->GetGroup("MISC")->FindAssetByFilename(name, false);
        if (asset == nullptr) return 3;
        data[static_cast<std::size_t>(k)]->SetPosition(0);
        const auto start = std::chrono::steady_clock::now();
        asset->ImportFromStream(name, data[static_cast<std::size_t>(k)].get(), {});
        worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::printf("%.6f %lld\n", worst, Bench::StatusBytes("VmHWM"));
    return 0;
}

std::string& ProgramPath() {
    static std::string path;
    return path;
}

void StoresIntoAHeldPackage(benchmark::State& state, const char* AKind) {
    const std::string file = LargeOriginal();
    double worst = 0, peak = 0;
    for (auto _ : state) {
        std::filesystem::copy_file(file, Work(), std::filesystem::copy_options::overwrite_existing);
        const std::string command = "'" + ProgramPath() + "' --stores " + AKind + " '" + Work() + "'";
        FILE* child = ::popen(command.c_str(), "r");
        double seconds = 0, bytes = 0;
        const bool read = child != nullptr && std::fscanf(child, "%lf %lf", &seconds, &bytes) == 2;
        const int status = child != nullptr ? ::pclose(child) : -1;
        if (!read || status != 0) {
            state.SkipWithError("the storing process failed");
            return;
        }
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds);
        peak = std::max(peak, bytes);
    }
    state.counters["worst_ms"] = worst * 1000;
    state.counters["peak_MiB"] = peak / 1048576.0;
    state.counters["package_MiB"] = static_cast<double>(std::filesystem::file_size(file)) / 1048576.0;
}

void StoresIntoAPackageInMemory(benchmark::State& state) { StoresIntoAHeldPackage(state, "memory"); }
void StoresIntoAPackageFile(benchmark::State& state) { StoresIntoAHeldPackage(state, "file"); }

// ---------------------------------------------------------------------------
// Whole packages of many entries: a package of N entries (stream assets of
// a few dozen bytes, a descriptor and a payload each) saved whole onto its
// own file, and loaded. Growth from 5,000 to 20,000 entries near 4x is
// linear.

std::string ManyEntriesFile(int AEntries) {
    const std::string file = InFolder("many-" + std::to_string(AEntries) + ".zip");
    if (std::filesystem::exists(file)) return file;
    TManagerPtr manager(Fw::Create<TTavolinAssetsManager>(nullptr));
    TTavolinAssetsPackage* package = manager->AddEmptyPackage("many");
    package->SetFilename(file);
    TTavolinArchiveUpdate update(package->Archive());
    for (int i = 0; i < AEntries / 2; ++i) {
        Fw::TMemoryStream bytes;
        const std::string text = "entry " + std::to_string(i) + " of a package of many";
        bytes.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
        bytes.SetPosition(0);
        package->GetGroup("MISC")->GetAssetFromStream("entry-" + std::to_string(i) + ".txt", &bytes, false);
    }
    update.Commit();
    return file;
}

void SaveManyEntries(benchmark::State& state) {
    const std::string file = ManyEntriesFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(file, Work(), std::filesystem::copy_options::overwrite_existing);
        TManagerPtr manager(Fw::Create<TTavolinAssetsManager>(nullptr));
        TTavolinAssetsPackage* package = manager->LoadPackageFromFile(Work());
        state.ResumeTiming();
        package->SaveToFile(Work());
        state.PauseTiming();
        manager.reset();
        state.ResumeTiming();
    }
}

void LoadManyEntries(benchmark::State& state) {
    const std::string file = ManyEntriesFile(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        TManagerPtr manager(Fw::Create<TTavolinAssetsManager>(nullptr));
        manager->LoadPackageFromFile(file);
        state.PauseTiming();
        manager.reset();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(StoresIntoAPackageFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(StoresIntoAPackageInMemory)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(SaveManyEntries)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(5000)->Arg(20000)->Iterations(2);
BENCHMARK(LoadManyEntries)->Unit(benchmark::kMillisecond)->Arg(1000)->Arg(5000)->Arg(20000)->Iterations(2);
BENCHMARK(ReplaceStreamAsset)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(AddStreamAsset)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(ReplaceModel)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(LargePackageReplaceSmall)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(LargePackageAddSmall)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(LargePackageReplaceLarge)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
    ProgramPath() = std::filesystem::canonical("/proc/self/exe").string();
    Fw::StartModules({{"Tavolin.DefTypes", &DefTypes::Initialize, &DefTypes::Finalize},
                      {"Tavolin.Loader", &Loader::Initialize, &Loader::Finalize},
                      {"Tavolin.Exporter", &Exporter::Initialize, &Exporter::Finalize},
                      {"Tavolin.TVX", &TVX::Initialize, &TVX::Finalize},
                      {"Tavolin.AssetsManager", &AssetsManager::Initialize, &AssetsManager::Finalize}});
    if (argc == 4 && std::strcmp(argv[1], "--stores") == 0) {
        const int code = StoresChild(argv[2], argv[3]);
        std::fflush(stdout);
        _exit(code);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(Folder());
    Fw::StopModules();
    return 0;
}
