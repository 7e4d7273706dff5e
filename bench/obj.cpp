// OBJ loading: a generated model of one million triangles (a torus of quads
// with positions, texture coordinates and normals) read into full model
// definitions, against tinyobjloader's triangulating LoadObj on the same
// file; and the same load through an asset package with an in-memory
// archive, which also stores the model into the archive. In the warm runs
// both sides share one process, and freed memory stays with the allocator
// (mallopt) after an untimed first load, so neither pays the page faults of
// fresh memory. After the run a table times each of ours against the peer
// again in interleaved rounds (Rounds.h), then loads the file once in a
// fresh process per side and round (time and peak memory per byte of file),
// and then times the steps of the load through a package one by one.
// Besides, a file of 200,000 groups of one triangle each against the same
// triangles without groups, compared by time per byte. With
// --benchmark_filter the table keeps only the lines of the benchmarks the
// filter selects (and writes only the files they read): "Groups" times the
// groups alone.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <tiny_obj_loader.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <string>

#include "Rounds.h"
#include "framework/core/RTTI.h"
#include "framework/rtl/Modules.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Zip.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.NumberTexts.h"
#include "lib/definitions/Tavolin.DefTypes.h"
#include "lib/definitions/Tavolin.Exporter.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/obj/Tavolin.OBJ.Loader.h"
#include "lib/formats/obj/Tavolin.OBJ.Model.h"
#include "lib/formats/tvx/Tavolin.TVX.Blocks.h"
#include "lib/formats/tvx/Tavolin.TVX.Loader.h"

namespace {

using namespace Tavolin;

constexpr int U = 1000, V = 500;  // 500 000 quads, 1 000 000 triangles

std::string GFile;

// The torus lines of the table.
bool TorusSelected() {
    return Bench::AnySelected({"TinyObjLoader", "TavolinOBJ", "TavolinOBJOneThread", "TavolinOBJThroughPackage"});
}

bool GroupsSelected() { return Bench::AnySelected({"TavolinOBJGroups", "TavolinOBJWithoutGroups"}); }

void WriteTorus(const std::string& AFile) {
    std::ofstream f(AFile, std::ios::binary | std::ios::trunc);
    char line[200];
    for (int i = 0; i < U; ++i)
        for (int j = 0; j < V; ++j) {
            const double u = 2 * std::numbers::pi * i / U, v = 2 * std::numbers::pi * j / V;
            const double r = 3.0 + std::cos(v);
            f << std::string(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "v %.6f %.6f %.6f\n",
                                                                          r * std::cos(u), r * std::sin(u), std::sin(v))));
            f << std::string(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "vt %.6f %.6f\n",
                                                                          double(i) / U, double(j) / V)));
            f << std::string(line, static_cast<std::size_t>(std::snprintf(
                                       line, sizeof line, "vn %.6f %.6f %.6f\n", std::cos(v) * std::cos(u),
                                       std::cos(v) * std::sin(u), std::sin(v))));
        }
    for (int i = 0; i < U; ++i)
        for (int j = 0; j < V; ++j) {
            const int a = i * V + j + 1, b = ((i + 1) % U) * V + j + 1, c = ((i + 1) % U) * V + (j + 1) % V + 1,
                      d = i * V + (j + 1) % V + 1;
            f << std::string(line, static_cast<std::size_t>(std::snprintf(line, sizeof line,
                                                                          "f %d/%d/%d %d/%d/%d %d/%d/%d %d/%d/%d\n", a, a,
                                                                          a, b, b, b, c, c, c, d, d, d)));
        }
}

constexpr int Groups = 200000;
std::string GGroupsFile, GPlainFile;

// Three vertices and one face per group; the plain file leaves out the "g"
// statements.
void WriteGroups(const std::string& AFile, bool AGroups) {
    std::ofstream f(AFile, std::ios::binary | std::ios::trunc);
    char line[200];
    for (int k = 0; k < Groups; ++k) {
        const double x = k % 1000, y = k / 1000;
        f << std::string(line, static_cast<std::size_t>(std::snprintf(line, sizeof line,
                                                                      "v %.1f %.1f 0\nv %.1f %.1f 0\nv %.1f %.1f 0\n",
                                                                      x, y, x + 1, y, x, y + 1)));
        if (AGroups) f << std::string(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "g part%d\n", k)));
        f << std::string(line, static_cast<std::size_t>(std::snprintf(line, sizeof line, "f %d %d %d\n", 3 * k + 1,
                                                                      3 * k + 2, 3 * k + 3)));
    }
}

void LoadFile(const std::string& AFile) {
    auto model = std::make_unique<TOBJModel>(nullptr, nullptr);
    model->LoadFromFile(AFile);
    benchmark::DoNotOptimize(model.get());
}

void TavolinOBJGroups(benchmark::State& state) {
    LoadFile(GGroupsFile);
    for (auto _ : state) LoadFile(GGroupsFile);
}

void TavolinOBJWithoutGroups(benchmark::State& state) {
    LoadFile(GPlainFile);
    for (auto _ : state) LoadFile(GPlainFile);
}

bool LoadTinyObj(std::string& AError) {
    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn;
    const bool ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &AError, GFile.c_str(), nullptr, true);
    benchmark::DoNotOptimize(shapes.data());
    return ok;
}

void LoadOurs() {
    auto model = std::make_unique<TOBJModel>(nullptr, nullptr);
    model->LoadFromFile(GFile);
    benchmark::DoNotOptimize(model.get());
}

void LoadThroughPackage() {
    Fw::TObjectPtr<TTavolinAssetsManager> manager(Fw::Create<TTavolinAssetsManager>(nullptr));
    TTavolinAssetsPackage* package = manager->AddEmptyPackage("bench");
    Fw::TFileStream stream(GFile, Fw::fmOpenRead);
    TModelDef* def = TTavolinLoader::LoadUndefinedModelDefFromStream(stream, package, GFile, ".obj");
    benchmark::DoNotOptimize(def);
}

// Each side loads once untimed first, so the timed rounds reuse memory the
// allocator already holds.
void TinyObjLoader(benchmark::State& state) {
    std::string err;
    if (!LoadTinyObj(err)) state.SkipWithError(err.c_str());
    for (auto _ : state)
        if (!LoadTinyObj(err)) state.SkipWithError(err.c_str());
}

void TavolinOBJ(benchmark::State& state) {
    LoadOurs();
    for (auto _ : state) LoadOurs();
}

void TavolinOBJOneThread(benchmark::State& state) {
    TOBJModel::WorkerThreads = 1;
    LoadOurs();
    for (auto _ : state) LoadOurs();
    TOBJModel::WorkerThreads = 0;
}

void TavolinOBJThroughPackage(benchmark::State& state) {
    LoadThroughPackage();
    for (auto _ : state) LoadThroughPackage();
}

BENCHMARK(TinyObjLoader)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(TavolinOBJ)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(TavolinOBJOneThread)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(TavolinOBJThroughPackage)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(TavolinOBJGroups)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(TavolinOBJWithoutGroups)->Unit(benchmark::kMillisecond)->Iterations(3);

// Fresh-process loads of the file given.
const Bench::TFreshCases& FreshCases() {
    static const Bench::TFreshCases cases = {
        {"ours", [](const std::string& file) {
             std::shared_ptr<TOBJModel> model = std::make_unique<TOBJModel>(nullptr, nullptr);
             model->LoadFromFile(file);
             return Bench::Keep(model);
         }},
        {"tinyobjloader", [](const std::string& file) {
             struct TLoaded {
                 tinyobj::attrib_t Attrib;
                 std::vector<tinyobj::shape_t> Shapes;
                 std::vector<tinyobj::material_t> Materials;
             };
             auto loaded = std::make_shared<TLoaded>();
             std::string warn, err;
             if (!tinyobj::LoadObj(&loaded->Attrib, &loaded->Shapes, &loaded->Materials, &warn, &err, file.c_str(),
                                   nullptr, true))
                 std::exit(1);
             return Bench::Keep(loaded);
         }},
    };
    return cases;
}

void PrintTorusComparison(int rounds) {
    const double size = static_cast<double>(std::filesystem::file_size(GFile));
    std::printf("\nours / tinyobjloader by wall clock, interleaved rounds (1M triangles, %.0f MB file;\n"
                "ratio = our time / the peer's, >1 slower):\n", size / 1e6);
    const auto peer = [] {
        std::string err;
        if (!LoadTinyObj(err)) std::abort();
    };
    Bench::PrintLine("file", "tinyobjloader", Bench::Interleave(LoadOurs, peer, rounds, 0.0), size, "MB/s", 1e6);
    TOBJModel::WorkerThreads = 1;
    Bench::PrintLine("file, one thread", "tinyobjloader", Bench::Interleave(LoadOurs, peer, rounds, 0.0), size,
                     "MB/s", 1e6);
    TOBJModel::WorkerThreads = 0;
    Bench::PrintLine("through a package, stored into it", "tinyobjloader",
                     Bench::Interleave(LoadThroughPackage, peer, rounds, 0.0), size, "MB/s", 1e6);
    std::printf("\nOne load in a fresh process (wall clock; peak memory above the process's start per byte of file):\n");
    Bench::PrintFresh("file", "tinyobjloader", Bench::Fresh("ours", "tinyobjloader", GFile), size);
}

// Where a load through a package spends its time: the steps of the load
// run one by one, each timed on its own (medians of the rounds): the OBJ
// file read into a model definition; the native writer's document tree,
// whose long number arrays stay out of it; the compact text written from
// that tree with the arrays' numbers formatted from the mesh buffers; that
// text deflated into a member of an in-memory zip archive. What the whole
// load takes beyond these is the package's own work (the asset, its
// descriptors, the archive's directory).
void PrintPackageBreakdown(int rounds) {
    using Clock = Bench::TClock;
    std::vector<double> load, tree, text, zip, total, rest;
    std::size_t bytes = 0, packed = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        std::unique_ptr<TModelDef> def;
        {
            Fw::TFileStream stream(GFile, Fw::fmOpenRead);
            def.reset(TTavolinLoader::LoadUndefinedModelDefFromStream(stream, nullptr, GFile, ".obj"));
        }
        load.push_back(Bench::SecondsSince(t0));
        t0 = Clock::now();
        TNumberTexts texts;
        std::unique_ptr<Fw::TJSONObject> json;
        {
            TNumberTextsScope scope(&texts);
            json = def->ToJSON();
        }
        tree.push_back(Bench::SecondsSince(t0));
        t0 = Clock::now();
        TVX::TBlockStream body;
        texts.WriteCompact(*json, body, true);
        text.push_back(Bench::SecondsSince(t0));
        bytes = static_cast<std::size_t>(body.Size());
        json.reset();
        def.reset();
        Fw::TMemoryStream archiveBytes;
        t0 = Clock::now();
        {
            Fw::TZipFile archive;
            archive.Open(archiveBytes, Fw::TZipMode::zmReadWrite);
            archive.Add(body.Memory(), bytes, "MODEL/model.obj", Fw::TZipCompression::zcDeflate);
            packed = archive.FileInfo(0).CompressedSize;
            archive.Close();
        }
        zip.push_back(Bench::SecondsSince(t0));
        t0 = Clock::now();
        LoadThroughPackage();
        total.push_back(Bench::SecondsSince(t0));
        rest.push_back(total.back() - load.back() - tree.back() - text.back() - zip.back());
    }
    const double whole = Bench::Median(total);
    const auto line = [&](const char* ALabel, const std::vector<double>& ATimes, const std::string& ANote = {}) {
        const double t = Bench::Median(ATimes);
        std::printf("  %-52s %7.3f s %5.1f%%%s\n", ALabel, t, 100.0 * t / whole, ANote.c_str());
    };
    char note[96];
    std::printf("\nThrough a package, step by step (median of %d rounds; share of the whole load):\n", rounds);
    line("OBJ read into a model definition", load);
    line("document tree, long number arrays left out", tree);
    std::snprintf(note, sizeof note, "  (%.1f MB of text)", static_cast<double>(bytes) / 1e6);
    line("compact text, numbers formatted from the buffers", text, note);
    std::snprintf(note, sizeof note, "  (%.1f MB deflated)", static_cast<double>(packed) / 1e6);
    line("text deflated into a zip member", zip, note);
    line("the package's own work (the rest)", rest);
    line("whole load through the package", total);
    std::fflush(stdout);
}

void PrintGroupsComparison(int rounds) {
    const double groupsBytes = static_cast<double>(std::filesystem::file_size(GGroupsFile));
    const double plainBytes = static_cast<double>(std::filesystem::file_size(GPlainFile));
    const Bench::TRounds groups =
        Bench::Interleave([] { LoadFile(GGroupsFile); }, [] { LoadFile(GPlainFile); }, rounds, 0.0);
    std::vector<double> perByte;
    for (std::size_t i = 0; i < groups.Ours.size(); ++i)
        perByte.push_back((groups.Ours[i] / groupsBytes) / (groups.Peer[i] / plainBytes));
    std::printf("\n%d groups of one triangle (%.1f MB) / the same without groups, time per byte by wall clock,\n"
                "interleaved rounds: %.2fx (%.2f-%.2f) (goal <= 2x)\n",
                Groups, groupsBytes / 1e6, Bench::Median(perByte), *std::min_element(perByte.begin(), perByte.end()),
                *std::max_element(perByte.begin(), perByte.end()));
}

void PrintComparison() {
    const int rounds = Bench::RoundCount(5);
    if (TorusSelected()) PrintTorusComparison(rounds);
    if (Bench::Selected("TavolinOBJThroughPackage")) PrintPackageBreakdown(rounds);
    if (GroupsSelected()) PrintGroupsComparison(rounds);
}

}  // namespace

int main(int argc, char** argv) {
    Fw::StartModules({{"Tavolin.DefTypes", &DefTypes::Initialize, &DefTypes::Finalize},
                      {"Tavolin.Loader", &Loader::Initialize, &Loader::Finalize},
                      {"Tavolin.Exporter", &Exporter::Initialize, &Exporter::Finalize},
                      {"Tavolin.TVX", &TVX::Initialize, &TVX::Finalize},
                      {"Tavolin.AssetsManager", &AssetsManager::Initialize, &AssetsManager::Finalize},
                      {"Tavolin.OBJ.Loader", &OBJLoader::Initialize, &OBJLoader::Finalize}});
    int code = 0;
    if (Bench::RunFreshChild(argc, argv, FreshCases(), code)) {
        Fw::StopModules();
        return code;
    }
    // Freed memory stays in the process for the next round.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, -1);
    Bench::ReadFilter(argc, argv);
    GFile = (std::filesystem::temp_directory_path() / ("tavolin-bench-" + std::to_string(::getpid()) + ".obj")).string();
    GGroupsFile = GFile + ".groups.obj";
    GPlainFile = GFile + ".plain.obj";
    if (TorusSelected()) WriteTorus(GFile);
    if (GroupsSelected()) {
        WriteGroups(GGroupsFile, true);
        WriteGroups(GPlainFile, false);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    PrintComparison();
    benchmark::Shutdown();
    std::filesystem::remove(GFile);
    std::filesystem::remove(GGroupsFile);
    std::filesystem::remove(GPlainFile);
    Fw::StopModules();
    return 0;
}
