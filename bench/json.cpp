// JSON document model against RapidJSON's own DOM on one large generated
// model-like document (meshes with long number arrays, names, nested
// objects): parse text into a tree, write the tree compact, write it
// indented. The BSON encoding of the same tree is timed alongside.
//
// After the run a table times ours against RapidJSON again in interleaved
// rounds (Rounds.h) and prints both rates (bytes of JSON text per second) and
// the median time ratio ours / RapidJSON with its range (above 1 means ours
// is slower) beside its goal; then the heap memory each parsed tree holds;
// then documents of 1, 20 and 100 MB each loaded once from a file in a fresh
// process (time and peak memory per byte of text).

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

#include "Rounds.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/Streams.h"
#include "lib/formats/tvx/Tavolin.BSON.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclass-memaccess"
#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#pragma GCC diagnostic pop

namespace {

// A model document of about 170 kB per mesh, from a fixed seed.
std::string MakeDocument(int AMeshes) {
    {
        // The fixed seed makes the document repeatable, so rates from separate runs with the same
        // build describe the same text.
        std::mt19937 rng(2024);
        std::uniform_real_distribution<double> coord(-100.0, 100.0);
        Fw::TJSONObject root;
        root.AddPair("Type", "Tavolin.DefTypes.TModelDef").AddPair("Id", "Model_1").AddPair("Version", 4);
        // The array belongs to root and is filled through this reference, so no mesh is built
        // apart and copied in.
        auto& meshes = root.AddArray("Meshes");
        for (int m = 0; m < AMeshes; ++m) {
            auto& mesh = meshes.AddObject();
            mesh.AddPair("Type", "Tavolin.DefTypes.TMeshDef").AddPair("Id", "mesh_" + std::to_string(m));
            mesh.AddPair("Visible", true).AddPair("Opacity", 0.75);
            mesh.AddObject("Transform").AddPair("Position", "1.0000000 2.0000000 3.0000000").AddPair("Scale", 1);
            auto& vertices = mesh.AddArray("Vertices");
            // Each coordinate is rounded to single precision before it is stored as a double: 0.1
            // would become about 0.10000000149. These 9,000 numbers make up much of the text, so
            // number handling weighs heavily in the timings.
            for (int i = 0; i < 9000; ++i) vertices.Add(static_cast<double>(static_cast<float>(coord(rng))));
            auto& indices = mesh.AddArray("Indices");
            // The remainder keeps the indices within 0 to 2999, which fits 9,000 coordinates taken
            // three to a vertex.
            for (int i = 0; i < 6000; ++i) indices.Add(static_cast<std::int32_t>(rng() % 3000));
            auto& tags = mesh.AddArray("Tags");
            // The quotes inside the name have to be escaped in JSON, so parsers and writers also
            // meet strings that cannot be copied through unchanged. The value alternates, true for
            // even i.
            for (int i = 0; i < 20; ++i)
                tags.AddObject().AddPair("Name", "tag \"" + std::to_string(i) + "\"").AddPair("Value", i % 2 == 0);
        }
        return root.ToJSON();
    }
}

// A model document of about 20 MB, made once.
const std::string& DocumentText() {
    // The benchmarks fetch the text before their timed loops, so building it at the first call is
    // not measured.
    static const std::string text = MakeDocument(120);
    return text;
}

void OursParse(benchmark::State& state) {
    const std::string& text = DocumentText();
    for (auto _ : state) {
        // The tree dies at the end of each round, so the time includes freeing it as well as
        // building it. The RapidJSON rounds do the same with their Document.
        auto v = Fw::TJSONValue::ParseJSONValue(text);
        benchmark::DoNotOptimize(v.get());
    }
    // The rate counts bytes of JSON text read, which makes it comparable between parsers whatever
    // their trees look like.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void RapidParse(benchmark::State& state) {
    const std::string& text = DocumentText();
    for (auto _ : state) {
        rapidjson::Document d;
        // The length is passed along, so the parser need not search for the end of the text. The
        // source is left unchanged, since this is not the in-situ parse, and a new Document can
        // read it in each round.
        d.Parse(text.c_str(), text.size());
        benchmark::DoNotOptimize(d.IsObject());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

// Number texts kept, as our model does (RapidJSON then keeps them as strings).
void RapidParseNumbersAsText(benchmark::State& state) {
    const std::string& text = DocumentText();
    for (auto _ : state) {
        rapidjson::Document d;
        // With this flag a number is stored as its characters instead of being converted, so the
        // gap to RapidParse shows what conversion costs against keeping text.
        d.Parse<rapidjson::kParseNumbersAsStringsFlag>(text.c_str(), text.size());
        benchmark::DoNotOptimize(d.IsObject());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}

void OursWriteCompact(benchmark::State& state) {
    // Parsed once outside the loop, so the rounds time writing alone.
    auto v = Fw::TJSONValue::ParseJSONValue(DocumentText());
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out;
        // Reserving the size of the source text keeps most or all regrowth out of the time;
        // RapidWriteCompact reserves the same amount, so neither side gains from it.
        out.reserve(DocumentText().size());
        v->WriteCompact(out, false);
        // The tree does not change between rounds, so the size of the last output stands for each
        // of them. The rate is thus in bytes written, not bytes parsed.
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void RapidWriteCompact(benchmark::State& state) {
    rapidjson::Document d;
    d.Parse(DocumentText().c_str(), DocumentText().size());
    std::size_t bytes = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer sb;
        sb.Reserve(DocumentText().size());
        // A writer tracks the nesting of one document, so each round starts with a fresh one on a
        // fresh buffer.
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        d.Accept(w);
        bytes = sb.GetSize();
        benchmark::DoNotOptimize(sb.GetString());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void OursWriteIndented(benchmark::State& state) {
    auto v = Fw::TJSONValue::ParseJSONValue(DocumentText());
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Unlike the compact case no space is reserved by the caller here, nor in
        // RapidWriteIndented, so growing the output is part of both times.
        std::string out = v->Format();
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void RapidWriteIndented(benchmark::State& state) {
    rapidjson::Document d;
    d.Parse(DocumentText().c_str(), DocumentText().size());
    std::size_t bytes = 0;
    for (auto _ : state) {
        rapidjson::StringBuffer sb;
        rapidjson::PrettyWriter<rapidjson::StringBuffer> w(sb);
        // Four spaces for each level; the indent counts towards the bytes written and so towards
        // the rate.
        w.SetIndent(' ', 4);
        d.Accept(w);
        bytes = sb.GetSize();
        benchmark::DoNotOptimize(sb.GetString());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void OursWriteBson(benchmark::State& state) {
    auto v = Fw::TJSONValue::ParseJSONValue(DocumentText());
    for (auto _ : state) {
        // The stream is new in each round, so its growth is timed together with the encoding.
        Fw::TMemoryStream out;
        Tavolin::TTavolinBSONWriter w(out);
        w.WriteJsonValue(v.get());
        benchmark::DoNotOptimize(out.Memory());
    }
    // Counted in bytes of the JSON text, not of the BSON made from it, so this rate can be set
    // beside those of parsing.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(DocumentText().size()));
}

void OursReadBson(benchmark::State& state) {
    auto v = Fw::TJSONValue::ParseJSONValue(DocumentText());
    Fw::TBytesStream bson;
    {
        // The encoding happens once, before the timed loop, and the block ends the writer's life
        // before the stream is read.
        Tavolin::TTavolinBSONWriter w(bson);
        w.WriteJsonValue(v.get());
    }
    for (auto _ : state) {
        // Writing the BSON, and each read after it, leaves the position past the data, so without
        // the rewind a round would find nothing to read.
        bson.SetPosition(0);
        Tavolin::TBsonReader r(bson);
        auto tree = Fw::ReadJsonValue(r);
        benchmark::DoNotOptimize(tree.get());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(DocumentText().size()));
}

// Heap bytes in use (the allocator's own count, mapped chunks included).
std::size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    // Large blocks are mapped apart from the arenas and counted in hblkhd; uordblks alone would
    // miss them.
    return m.uordblks + m.hblkhd;
}

// Heap bytes a parsed tree of the document holds, while it lives.
template <class F>
std::size_t TreeBytes(F parse) {
    // The difference of two readings around the parse gives what the tree holds. Buffers that the
    // parser frees before it returns are not in it, so this is not the peak.
    const std::size_t before = HeapInUse();
    auto tree = parse();
    const std::size_t after = HeapInUse();
    benchmark::DoNotOptimize(tree.get());
    // The counts are unsigned, so a heap that shrank gives 0 here instead of wrapping to a huge
    // number.
    return after > before ? after - before : 0;
}

void PrintMemory() {
    // Fetched before the first reading, so that the text itself is never counted as part of a
    // tree.
    const std::string& text = DocumentText();
    const std::size_t ours = TreeBytes([&] { return Fw::TJSONValue::ParseJSONValue(text); });
    const std::size_t rapid = TreeBytes([&] {
        // A Document cannot be copied, and TreeBytes needs something with get(), so it is held by
        // pointer. Its pool is counted with whatever room it has left unused.
        auto d = std::make_unique<rapidjson::Document>();
        d->Parse(text.c_str(), text.size());
        return d;
    });
    const std::size_t rapidText = TreeBytes([&] {
        auto d = std::make_unique<rapidjson::Document>();
        d->Parse<rapidjson::kParseNumbersAsStringsFlag>(text.c_str(), text.size());
        return d;
    });
    std::printf("\nTree memory (heap bytes while the parsed tree lives; %.1f MB of text):\n", text.size() / 1e6);
    // A ratio is printed as 0 when the RapidJSON figure is 0, which avoids the division.
    std::printf("  ours %.1f MB   RapidJSON %.1f MB (ratio %.3g)   RapidJSON with number text %.1f MB (ratio %.3g)\n",
                ours / 1e6, rapid / 1e6, rapid ? double(ours) / double(rapid) : 0.0, rapidText / 1e6,
                rapidText ? double(ours) / double(rapidText) : 0.0);
}

void PrintComparison() {
    const std::string& text = DocumentText();
    const double bytes = static_cast<double>(text.size());
    std::printf("\nComparison by wall clock, interleaved rounds (MB of JSON text per second; ratio = our time /\n"
                "RapidJSON's time, >1 slower; %.1f MB document):\n", bytes / 1e6);
    // Kept as a named function because it runs twice, once against each way RapidJSON can treat
    // numbers.
    const auto ours = [&] {
        auto v = Fw::TJSONValue::ParseJSONValue(text);
        benchmark::DoNotOptimize(v.get());
    };
    // These rounds are run here and do not use the results of the registered benchmarks, so the
    // table appears even when a filter left those out.
    Bench::PrintLine("parse", "RapidJSON", Bench::Interleave(ours, [&] {
                         rapidjson::Document d;
                         d.Parse(text.c_str(), text.size());
                         benchmark::DoNotOptimize(d.IsObject());
                     }),
                     bytes, "MB/s", 1e6, "<= 1.3");
    Bench::PrintLine("parse, numbers kept as text", "RapidJSON", Bench::Interleave(ours, [&] {
                         rapidjson::Document d;
                         d.Parse<rapidjson::kParseNumbersAsStringsFlag>(text.c_str(), text.size());
                         benchmark::DoNotOptimize(d.IsObject());
                     }),
                     bytes, "MB/s", 1e6);
    // Both trees are built once and shared by the two writing comparisons, which read them without
    // changing them.
    auto tree = Fw::TJSONValue::ParseJSONValue(text);
    rapidjson::Document doc;
    doc.Parse(text.c_str(), text.size());
    Bench::PrintLine("write compact", "RapidJSON", Bench::Interleave([&] {
                         std::string out;
                         out.reserve(text.size());
                         tree->WriteCompact(out, false);
                         benchmark::DoNotOptimize(out.data());
                     }, [&] {
                         rapidjson::StringBuffer sb;
                         sb.Reserve(text.size());
                         rapidjson::Writer<rapidjson::StringBuffer> w(sb);
                         doc.Accept(w);
                         benchmark::DoNotOptimize(sb.GetString());
                     }),
                     bytes, "MB/s", 1e6);
    Bench::PrintLine("write indented", "RapidJSON", Bench::Interleave([&] {
                         std::string out = tree->Format();
                         benchmark::DoNotOptimize(out.data());
                     }, [&] {
                         rapidjson::StringBuffer sb;
                         rapidjson::PrettyWriter<rapidjson::StringBuffer> w(sb);
                         w.SetIndent(' ', 4);
                         doc.Accept(w);
                         benchmark::DoNotOptimize(sb.GetString());
                     }),
                     bytes, "MB/s", 1e6);
}

// Loads in a fresh process: the file read whole, then parsed; the tree and
// the text live until the process ends.
const Bench::TFreshCases& FreshCases() {
    // PrintFresh asks for the cases by these names, and main hands the same table to the child
    // process, so the names must agree in both places.
    static const Bench::TFreshCases cases = {
        {"ours", [](const std::string& file) {
             auto text = std::make_shared<std::string>(Bench::ReadFile(file));
             std::shared_ptr<Fw::TJSONValue> v = Fw::TJSONValue::ParseJSONValue(*text);
             // Keeping the pair holds the text beside the tree, so the memory figure includes
             // both. Shared pointers make the pair copyable.
             return Bench::Keep(std::make_pair(text, v));
         }},
        {"rapidjson", [](const std::string& file) {
             auto text = std::make_shared<std::string>(Bench::ReadFile(file));
             auto d = std::make_shared<rapidjson::Document>();
             d->Parse(text->c_str(), text->size());
             return Bench::Keep(std::make_pair(text, d));
         }},
    };
    return cases;
}

void PrintFresh() {
    std::printf("\nOne load in a fresh process (wall clock; peak memory above the process's start per byte of "
                "text;\ngoal: time ratio <= 1.3, ours <= 2.5 bytes per byte):\n");
    // At about 170 kB a mesh, these counts give roughly 1, 20 and 100 MB of text.
    for (const int meshes : {6, 120, 600}) {
        const std::string path = Bench::TempPath("json-" + std::to_string(meshes) + ".json");
        double size = 0;
        {
            // The text lives in this inner block alone, so this process no longer holds up to 100
            // MB of it while the loads are measured; just its size is kept.
            const std::string text = MakeDocument(meshes);
            size = static_cast<double>(text.size());
            Bench::WriteFile(path, text);
        }
        char label[64];
        std::snprintf(label, sizeof label, "parse, %.0f MB", size / 1e6);
        Bench::PrintFresh(label, "RapidJSON", Bench::Fresh("ours", "rapidjson", path), size);
        // The file has to stay until both loads are done, as they read it by its path.
        std::remove(path.c_str());
    }
}

}  // namespace

BENCHMARK(OursParse)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidParse)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidParseNumbersAsText)->Unit(benchmark::kMillisecond);
BENCHMARK(OursWriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidWriteCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(OursWriteIndented)->Unit(benchmark::kMillisecond);
BENCHMARK(RapidWriteIndented)->Unit(benchmark::kMillisecond);
BENCHMARK(OursWriteBson)->Unit(benchmark::kMillisecond);
BENCHMARK(OursReadBson)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    int code = 0;
    // Comes first because a process started for a single load must do that and leave with its own
    // code, before the arguments are parsed as benchmark flags and the whole set is run.
    if (Bench::RunFreshChild(argc, argv, FreshCases(), code)) return code;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    // The three reports follow the registered benchmarks and do not depend on which of them ran.
    PrintComparison();
    PrintMemory();
    PrintFresh();
    benchmark::Shutdown();
    return 0;
}
