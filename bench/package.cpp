// Storing into a package file among many assets: a stream asset in the
// middle of 300 (of 2 to 6 kB each) given new bytes, which replaces its
// descriptor and payload; a new stream asset added to them; and a model of
// 30,000 vertices given a new definition among them, which also writes its
// group's other models again. Every run starts from a fresh copy of the
// package file, loaded anew (neither is timed); each runs a fixed number of
// times.
//
// There is no peer: run the program of another commit beside this one to
// compare (the figures are times per store).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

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

const std::string& Work() {
    static const std::string path = InFolder("work.zip");
    return path;
}

// A fresh copy of the package file, loaded by a new manager.
TTavolinAssetsPackage* FreshPackage(TManagerPtr& AManager) {
    std::filesystem::copy_file(Original(), Work(), std::filesystem::copy_options::overwrite_existing);
    AManager = TManagerPtr(Fw::Create<TTavolinAssetsManager>(nullptr));
    return AManager->LoadPackageFromFile(Work());
}

void ReplaceStreamAsset(benchmark::State& state) {
    const std::string bytes = Bytes(4000, 99);
    Fw::TMemoryStream data;
    data.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    for (auto _ : state) {
        state.PauseTiming();
        TManagerPtr manager;
        TTavolinAssetsPackage* package = FreshPackage(manager);
        TTavolinAsset* asset = package->GetGroup(4)->FindAssetByFilename("note-150.txt", false);
        data.SetPosition(0);
        state.ResumeTiming();
        asset->ImportFromStream("note-150.txt", &data, {});
        state.PauseTiming();
        manager.reset();
        state.ResumeTiming();
    }
}

void AddStreamAsset(benchmark::State& state) {
    const std::string name = InFolder("added.txt");
    WriteFile(name, Bytes(4000, 98));
    for (auto _ : state) {
        state.PauseTiming();
        TManagerPtr manager;
        TTavolinAssetsPackage* package = FreshPackage(manager);
        state.ResumeTiming();
        package->AddAssetFromFile(name);
        state.PauseTiming();
        manager.reset();
        state.ResumeTiming();
    }
}

void ReplaceModel(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TManagerPtr manager;
        TTavolinAssetsPackage* package = FreshPackage(manager);
        auto* asset = dynamic_cast<TTavolinModelAsset*>(package->GetGroup(0)->FindAssetByFilename("model.tvx", false));
        auto model = Model("replaced", 30000, 2);
        state.ResumeTiming();
        asset->SetModel(model.release());
        state.PauseTiming();
        manager.reset();
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(ReplaceStreamAsset)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(AddStreamAsset)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(ReplaceModel)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
    Fw::StartModules({{"Tavolin.DefTypes", &DefTypes::Initialize, &DefTypes::Finalize},
                      {"Tavolin.Loader", &Loader::Initialize, &Loader::Finalize},
                      {"Tavolin.Exporter", &Exporter::Initialize, &Exporter::Finalize},
                      {"Tavolin.TVX", &TVX::Initialize, &TVX::Finalize},
                      {"Tavolin.AssetsManager", &AssetsManager::Initialize, &AssetsManager::Finalize}});
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Original();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(Folder());
    Fw::StopModules();
    return 0;
}
