// glTF documents: a generated grid of one million triangles (POSITION,
// NORMAL, TEXCOORD_0 and 32-bit indices in a .bin file next to the .gltf)
// read into model definitions through the glTF loader, and the same document
// with its buffer as a data URI. Timed alongside: TinyGLTF's
// LoadASCIIFromFile of the same file with image loading off, then each
// accessor's elements copied out of the buffers into arrays of their own
// (the least any reader that keeps the vertices must do). In the warm runs
// both sides share one process with freed memory kept by the allocator
// (mallopt), so neither pays the page faults of fresh memory. After the run
// a table times ours against the peer again in interleaved rounds
// (Rounds.h), then loads the file once in a fresh process per side and round
// (time and peak memory per byte of .gltf and .bin).
// Besides, documents of 250 and 1,000 nodes all named "Part", side by side
// under the scene, each with a one-triangle mesh of its own (the node names
// become the mesh ids "Part", "Part_0", "Part_0_0" ...): the time of one load
// of each and their ratio (4 is linear in the number of nodes; goal <= 6).
// With --benchmark_filter the program runs only what the filter selects:
// "Alike" the named-alike documents alone.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Rounds.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Modules.h"
#include "framework/rtl/NetEncoding.h"
#include "framework/rtl/Streams.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/gltf/Tavolin.GLTF.Loader.h"

#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wall"
#pragma GCC diagnostic ignored "-Wextra"
#include <tiny_gltf.h>
#pragma GCC diagnostic pop

using namespace Tavolin;
namespace fs = std::filesystem;

namespace {

// 708 x 708 quads: 1,002,528 triangles on 709 x 709 vertices.
constexpr int GridSide = 708;

struct TFiles {
    std::string External;  // .gltf beside its .bin
    std::string DataURI;   // one .gltf holding its buffer
};

const TFiles& Files() {
    static const TFiles files = [] {
        const fs::path dir = fs::temp_directory_path() / "tavolin-bench-gltf";
        fs::create_directories(dir);
        const int n = GridSide, v = n + 1;
        std::vector<float> pos, nor, uv;
        pos.reserve(static_cast<std::size_t>(v) * v * 3);
        for (int y = 0; y < v; ++y)
            for (int x = 0; x < v; ++x) {
                pos.insert(pos.end(), {x * 0.1f, y * 0.1f, static_cast<float>((x * 7 + y * 3) % 11) * 0.01f});
                nor.insert(nor.end(), {0.0f, 0.0f, 1.0f});
                uv.insert(uv.end(), {static_cast<float>(x) / n, static_cast<float>(y) / n});
            }
        std::vector<std::uint32_t> idx;
        idx.reserve(static_cast<std::size_t>(n) * n * 6);
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x) {
                const std::uint32_t a = static_cast<std::uint32_t>(y * v + x);
                idx.insert(idx.end(), {a, a + 1, a + v + 1, a, a + v + 1, a + v});
            }
        std::vector<std::uint8_t> bin;
        std::vector<std::size_t> offsets;
        const auto add = [&](const void* AData, std::size_t ASize) {
            offsets.push_back(bin.size());
            const auto* p = static_cast<const std::uint8_t*>(AData);
            bin.insert(bin.end(), p, p + ASize);
        };
        add(pos.data(), pos.size() * 4);
        add(nor.data(), nor.size() * 4);
        add(uv.data(), uv.size() * 4);
        add(idx.data(), idx.size() * 4);
        const std::size_t count = static_cast<std::size_t>(v) * v;
        const auto document = [&](const std::string& AUri) {
            return Fw::Format(
                R"({"asset":{"version":"2.0"},"buffers":[{"uri":"%s","byteLength":%d}],)"
                R"("bufferViews":[{"buffer":0,"byteOffset":%d,"byteLength":%d},{"buffer":0,"byteOffset":%d,"byteLength":%d},)"
                R"({"buffer":0,"byteOffset":%d,"byteLength":%d},{"buffer":0,"byteOffset":%d,"byteLength":%d}],)"
                R"("accessors":[{"bufferView":0,"componentType":5126,"count":%d,"type":"VEC3"},)"
                R"({"bufferView":1,"componentType":5126,"count":%d,"type":"VEC3"},)"
                R"({"bufferView":2,"componentType":5126,"count":%d,"type":"VEC2"},)"
                R"({"bufferView":3,"componentType":5125,"count":%d,"type":"SCALAR"}],)"
                R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"NORMAL":1,"TEXCOORD_0":2},"indices":3}]}],)"
                R"("nodes":[{"name":"grid","mesh":0}],"scenes":[{"nodes":[0]}],"scene":0})",
                AUri, bin.size(), offsets[0], pos.size() * 4, offsets[1], nor.size() * 4, offsets[2], uv.size() * 4,
                offsets[3], idx.size() * 4, count, count, count, idx.size());
        };
        TFiles f{(dir / "grid.gltf").string(), (dir / "grid-embedded.gltf").string()};
        std::ofstream(dir / "grid.bin", std::ios::binary).write(reinterpret_cast<const char*>(bin.data()),
                                                                static_cast<std::streamsize>(bin.size()));
        std::ofstream(f.External) << document("grid.bin");
        std::ofstream(f.DataURI) << document("data:application/octet-stream;base64," +
                                             Fw::TBase64Encoding::EncodeBytesToString(bin));
        return f;
    }();
    return files;
}

void LoadOurs(const std::string& AFile) {
    std::unique_ptr<TModelDef> model(TTavolinLoader::LoadUndefinedModelDefFromFile(nullptr, AFile));
    benchmark::DoNotOptimize(model.get());
}

// Each side loads once untimed first, so the timed rounds reuse memory the
// allocator already holds.
void Ours(benchmark::State& AState, const std::string& AFile) {
    LoadOurs(AFile);
    for (auto _ : AState) LoadOurs(AFile);
}

bool NoImages(tinygltf::Image*, const int, std::string*, std::string*, int, int, const unsigned char*, int, void*) {
    return true;
}

// What the peer's load leaves: the document with its buffers and each
// accessor's elements copied out.
struct TPeerLoad {
    tinygltf::Model Model;
    std::vector<std::vector<std::uint8_t>> Arrays;
};

// The load into AInto when given (kept by the caller), else into a local.
bool LoadPeer(const std::string& AFile, std::string& AError, TPeerLoad* AInto = nullptr) {
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&NoImages, nullptr);
    TPeerLoad local;
    TPeerLoad& load = AInto != nullptr ? *AInto : local;
    tinygltf::Model& model = load.Model;
    std::string warn;
    const bool ok = loader.LoadASCIIFromFile(&model, &AError, &warn, AFile);
    if (!ok) return false;
    // Each accessor's elements into an array of its own (tightly packed views).
    std::vector<std::vector<std::uint8_t>>& arrays = load.Arrays;
    for (const tinygltf::Accessor& a : model.accessors) {
        const tinygltf::BufferView& view = model.bufferViews[static_cast<std::size_t>(a.bufferView)];
        const tinygltf::Buffer& buffer = model.buffers[static_cast<std::size_t>(view.buffer)];
        const std::size_t size = a.count * static_cast<std::size_t>(tinygltf::GetNumComponentsInType(a.type)) *
                                 static_cast<std::size_t>(tinygltf::GetComponentSizeInBytes(a.componentType));
        const std::uint8_t* from = buffer.data.data() + view.byteOffset + a.byteOffset;
        arrays.emplace_back(from, from + size);
    }
    benchmark::DoNotOptimize(arrays.data());
    return true;
}

void Peer(benchmark::State& AState, const std::string& AFile) {
    std::string err;
    if (!LoadPeer(AFile, err)) AState.SkipWithError(err.c_str());
    for (auto _ : AState)
        if (!LoadPeer(AFile, err)) AState.SkipWithError(err.c_str());
}

void BM_GLTF_Ours(benchmark::State& AState) { Ours(AState, Files().External); }
void BM_GLTF_OursDataURI(benchmark::State& AState) { Ours(AState, Files().DataURI); }
void BM_GLTF_TinyGLTF(benchmark::State& AState) { Peer(AState, Files().External); }

BENCHMARK(BM_GLTF_Ours)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GLTF_OursDataURI)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_GLTF_TinyGLTF)->Unit(benchmark::kMillisecond)->Iterations(3);

// ---- nodes named alike

constexpr int AlikeSmall = 250, AlikeLarge = 1000;

// A document of ANodes nodes named "Part" under the scene, each with a mesh
// of its own: one triangle (positions and 16-bit indices) from one buffer,
// held in the document as a data URI.
std::string AlikeDocument(int ANodes) {
    const float positions[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    const std::uint16_t indices[3] = {0, 1, 2};
    std::vector<std::uint8_t> bin(sizeof positions + 8);
    std::memcpy(bin.data(), positions, sizeof positions);
    std::memcpy(bin.data() + sizeof positions, indices, sizeof indices);
    std::string meshes, nodes, roots;
    for (int i = 0; i < ANodes; ++i) {
        const char* comma = i == 0 ? "" : ",";
        meshes += Fw::Format(R"(%s{"primitives":[{"attributes":{"POSITION":0},"indices":1}]})", comma);
        nodes += Fw::Format(R"(%s{"name":"Part","mesh":%d})", comma, i);
        roots += Fw::Format("%s%d", comma, i);
    }
    return Fw::Format(
        R"({"asset":{"version":"2.0"},"buffers":[{"uri":"data:application/octet-stream;base64,%s","byteLength":%d}],)"
        R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":36},{"buffer":0,"byteOffset":36,"byteLength":6}],)"
        R"("accessors":[{"bufferView":0,"componentType":5126,"count":3,"type":"VEC3",)"
        R"("min":[0,0,0],"max":[1,1,0]},{"bufferView":1,"componentType":5123,"count":3,"type":"SCALAR"}],)"
        R"("meshes":[%s],"nodes":[%s],"scenes":[{"nodes":[%s]}],"scene":0})",
        Fw::TBase64Encoding::EncodeBytesToString(bin), bin.size(), meshes, nodes, roots);
}

const std::string& AlikeFile(int ANodes) {
    static std::map<int, std::string> files;
    std::string& file = files[ANodes];
    if (file.empty()) {
        const fs::path dir = fs::temp_directory_path() / "tavolin-bench-gltf";
        fs::create_directories(dir);
        file = (dir / ("alike-" + std::to_string(ANodes) + ".gltf")).string();
        std::ofstream(file, std::ios::binary) << AlikeDocument(ANodes);
    }
    return file;
}

void BM_GLTF_NodesNamedAlike(benchmark::State& AState) { Ours(AState, AlikeFile(static_cast<int>(AState.range(0)))); }

BENCHMARK(BM_GLTF_NodesNamedAlike)->Arg(AlikeSmall)->Arg(AlikeLarge)->Unit(benchmark::kMillisecond);

bool GridSelected() { return Bench::AnySelected({"BM_GLTF_Ours", "BM_GLTF_OursDataURI", "BM_GLTF_TinyGLTF"}); }

bool AlikeSelected() { return Bench::Selected("BM_GLTF_NodesNamedAlike"); }

// Fresh-process loads of the file given.
const Bench::TFreshCases& FreshCases() {
    static const Bench::TFreshCases cases = {
        {"ours", [](const std::string& file) {
             std::shared_ptr<TModelDef> model(TTavolinLoader::LoadUndefinedModelDefFromFile(nullptr, file));
             return Bench::Keep(model);
         }},
        {"tinygltf", [](const std::string& file) {
             auto loaded = std::make_shared<TPeerLoad>();
             std::string err;
             if (!LoadPeer(file, err, loaded.get())) std::exit(1);
             return Bench::Keep(loaded);
         }},
    };
    return cases;
}

void PrintAlikeRatio() {
    const std::string& small = AlikeFile(AlikeSmall);
    const std::string& large = AlikeFile(AlikeLarge);
    const Bench::TRounds r =
        Bench::Interleave([&] { LoadOurs(large); }, [&] { LoadOurs(small); }, Bench::RoundCount(5));
    std::printf("\nnodes all named alike, interleaved rounds by wall clock: %d nodes (%.0f KB) %.3f ms, "
                "%d nodes (%.0f KB) %.3f ms, %s (4 is linear; goal <= 6)\n",
                AlikeSmall, static_cast<double>(fs::file_size(small)) / 1e3, r.PeerSeconds() * 1e3, AlikeLarge,
                static_cast<double>(fs::file_size(large)) / 1e3, r.OursSeconds() * 1e3, Bench::RatioText(r).c_str());
    std::fflush(stdout);
}

void PrintComparison() {
    const TFiles& f = Files();
    const double size = static_cast<double>(fs::file_size(f.External) +
                                            fs::file_size(fs::path(f.External).parent_path() / "grid.bin"));
    std::printf("\nours / TinyGLTF parse and accessor copy, by wall clock in interleaved rounds (1M triangles,\n"
                "%.0f MB of .gltf and .bin; ratio = our time / the peer's, >1 slower):\n", size / 1e6);
    const auto peer = [&] {
        std::string err;
        if (!LoadPeer(f.External, err)) std::abort();
    };
    const int rounds = Bench::RoundCount(5);
    Bench::PrintLine(".gltf + .bin", "TinyGLTF", Bench::Interleave([&] { LoadOurs(f.External); }, peer, rounds, 0.0),
                     size, "MB/s", 1e6, "<= 4");
    Bench::PrintLine("data URI", "TinyGLTF (.bin)",
                     Bench::Interleave([&] { LoadOurs(f.DataURI); }, peer, rounds, 0.0), size, "MB/s", 1e6);
    std::printf("\nOne load in a fresh process (wall clock; peak memory above the process's start per byte of "
                ".gltf and .bin;\ngoal: time ratio <= 2, ours <= 3 bytes per byte):\n");
    Bench::PrintFresh(".gltf + .bin", "TinyGLTF", Bench::Fresh("ours", "tinygltf", f.External), size);
}

}  // namespace

int main(int argc, char** argv) {
    Fw::StartModules({{"Tavolin.DefTypes", &DefTypes::Initialize, &DefTypes::Finalize},
                      {"Tavolin.Loader", &Loader::Initialize, &Loader::Finalize},
                      {"Tavolin.AssetsManager", &AssetsManager::Initialize, &AssetsManager::Finalize},
                      {"Tavolin.GLTF.Loader", &GLTFLoader::Initialize, &GLTFLoader::Finalize}});
    int code = 0;
    if (Bench::RunFreshChild(argc, argv, FreshCases(), code)) {
        Fw::StopModules();
        return code;
    }
    // Freed memory stays in the process for the next round, for both sides.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, -1);
    Bench::ReadFilter(argc, argv);
    if (GridSelected()) Files();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    if (GridSelected()) PrintComparison();
    if (AlikeSelected()) PrintAlikeRatio();
    benchmark::Shutdown();
    Fw::StopModules();
    return 0;
}
