// The engine's XML library against pugixml on one generated inventory-like
// document of about 20 MB (templates with attributes, multilingual names in
// CDATA, typed parameters), given as UTF-8 and as UTF-16 with a byte-order
// mark: load into a fresh document (freeing the tree is timed apart), and
// save the loaded tree beautified.
//
// After the run a table times ours against pugixml again in interleaved
// rounds (Rounds.h; load and free together) and prints both rates
// (megabytes of input per second) and the median time ratio ours / pugixml
// with its range; then each side loads the UTF-8 file once in a fresh
// process per round (time and peak memory per byte of input).
//
// OursLoadEntities loads a document of about 2 MB whose text and attribute
// values are dense with references to the entities its document type
// declares (kept as written), for comparing with the program of another
// commit; pugixml keeps such references as text too.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Rounds.h"
#include "framework/rtl/Encoding.h"
#include "framework/rtl/Modules.h"
#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"

#include <pugixml.hpp>

namespace {

// About 20 MB of UTF-8, made once from a fixed seed.
const std::vector<std::uint8_t>& Utf8Document() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::mt19937 rng(2026);
        std::string s;
        s.reserve(21 << 20);
        s += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<inventory path=\"\">\r\n\t<templates>\r\n";
        for (int i = 0; s.size() < (20u << 20); ++i) {
            const std::string id = "Weapon" + std::to_string(i);
            s += "\t\t<template id=\"" + id + "\" enabled=\"True\" group=\"Group" + std::to_string(rng() % 50) +
                 "\" max-quantity=\"" + std::to_string(rng() % 100) + "\" weight=\"0.5\" max-weight=\"" +
                 std::to_string(rng() % 20) + ".25\" is-pooled=\"False\" image-index=\"" + std::to_string(i % 5) +
                 "\">\r\n";
            s += "\t\t\t<name>\r\n\t\t\t\t<lang id=\"en-us\">\r\n\t\t\t\t\t<![CDATA[Sword of " + id +
                 "]]>\r\n\t\t\t\t</lang>\r\n\t\t\t\t<lang id=\"de-de\">\r\n\t\t\t\t\t<![CDATA[Schwert "
                 "\xC3\xBC" "ber " + id + "]]>\r\n\t\t\t\t</lang>\r\n\t\t\t</name>\r\n";
            s += "\t\t\t<params>\r\n\t\t\t\t<param id=\"damage\">" + std::to_string(rng() % 1000) +
                 "</param>\r\n\t\t\t\t<param id=\"note\">sharp &amp; heavy</param>\r\n\t\t\t</params>\r\n";
            s += "\t\t\t<dependencies />\r\n\t\t</template>\r\n";
        }
        s += "\t</templates>\r\n</inventory>\r\n";
        return std::vector<std::uint8_t>(s.begin(), s.end());
    }();
    return bytes;
}

const std::vector<std::uint8_t>& Utf16Document() {
    static const std::vector<std::uint8_t> bytes = [] {
        const auto& utf16 = Fw::TEncoding::Unicode();
        std::vector<std::uint8_t> out = utf16.GetPreamble();
        const std::vector<std::uint8_t>& utf8 = Utf8Document();
        const auto body = utf16.GetBytes(std::string_view(reinterpret_cast<const char*>(utf8.data()), utf8.size()));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }();
    return bytes;
}

// Each load starts from a fresh document; one untimed load first, so that
// neither library pays the system's first touch of its memory.
void OursLoad(benchmark::State& state, const std::vector<std::uint8_t>& input) {
    {
        Tavolin::TKw_XmlDocument warm;
        warm.loadFromBytes(input);
    }
    for (auto _ : state) {
        auto* doc = new Tavolin::TKw_XmlDocument();
        doc->loadFromBytes(input);
        benchmark::DoNotOptimize(doc->root());
        state.PauseTiming();
        delete doc;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}

void PugiLoad(benchmark::State& state, const std::vector<std::uint8_t>& input) {
    {
        pugi::xml_document warm;
        warm.load_buffer(input.data(), input.size());
    }
    for (auto _ : state) {
        auto* doc = new pugi::xml_document();
        const pugi::xml_parse_result r = doc->load_buffer(input.data(), input.size());
        if (!r) state.SkipWithError(r.description());
        benchmark::DoNotOptimize(doc->first_child());
        state.PauseTiming();
        delete doc;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(input.size()));
}

// About 2 MB, a reference to one of the entities the internal subset
// declares in every few characters of text and attribute values.
const std::vector<std::uint8_t>& EntityDocument() {
    static const std::vector<std::uint8_t> bytes = [] {
        static const char* const entities[] = {"product", "company", "version", "nbsp2", "copy-notice"};
        std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE manual [\n";
        for (const char* e : entities) s += std::string("  <!ENTITY ") + e + " \"" + e + " text\">\n";
        s += "]>\n<manual>\n";
        for (int i = 0; s.size() < (2u << 20); ++i) {
            const std::string a = entities[i % 5], b = entities[(i + 2) % 5], c = entities[(i + 4) % 5];
            s += "  <para id=\"p" + std::to_string(i) + "\" title=\"&" + a + "; of &" + b + ";\">&" + a + "; by &" +
                 c + "; &lt;&" + b + ";&gt; &" + c + ";, &" + a + "; &amp; &" + b + "; (&" + c + ";)</para>\n";
        }
        s += "</manual>\n";
        return std::vector<std::uint8_t>(s.begin(), s.end());
    }();
    return bytes;
}

void OursLoadUtf8(benchmark::State& state) { OursLoad(state, Utf8Document()); }
void OursLoadUtf16(benchmark::State& state) { OursLoad(state, Utf16Document()); }
void PugiLoadUtf8(benchmark::State& state) { PugiLoad(state, Utf8Document()); }
void OursLoadEntities(benchmark::State& state) { OursLoad(state, EntityDocument()); }
void PugiLoadEntities(benchmark::State& state) { PugiLoad(state, EntityDocument()); }
void PugiLoadUtf16(benchmark::State& state) { PugiLoad(state, Utf16Document()); }

void OursSave(benchmark::State& state) {
    Tavolin::TKw_XmlDocument doc;
    doc.loadFromBytes(Utf8Document());
    std::size_t size = 0;
    doc.saveToString(true);
    for (auto _ : state) {
        const std::string out = doc.saveToString(true);
        size = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

struct TStringWriter : pugi::xml_writer {
    std::string Text;
    void write(const void* data, size_t size) override { Text.append(static_cast<const char*>(data), size); }
};

void PugiSave(benchmark::State& state) {
    pugi::xml_document doc;
    doc.load_buffer(Utf8Document().data(), Utf8Document().size());
    std::size_t size = 0;
    {
        TStringWriter w;
        doc.save(w, "\t", pugi::format_default, pugi::encoding_utf8);
    }
    for (auto _ : state) {
        TStringWriter w;
        doc.save(w, "\t", pugi::format_default, pugi::encoding_utf8);
        size = w.Text.size();
        benchmark::DoNotOptimize(w.Text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(size));
}

void PrintComparison() {
    std::printf("\nComparison by wall clock, interleaved rounds (MB per second; ratio = our time / pugixml's, "
                ">1 slower;\nthe goal: load within 5, save within 2):\n");
    const std::pair<const char*, const std::vector<std::uint8_t>*> inputs[] = {{"load UTF-8", &Utf8Document()},
                                                                             {"load UTF-16", &Utf16Document()}};
    for (const auto& [label, input] : inputs) {
        const auto R = Bench::Interleave(
            [&] {
                Tavolin::TKw_XmlDocument doc;
                doc.loadFromBytes(*input);
                benchmark::DoNotOptimize(doc.root());
            },
            [&] {
                pugi::xml_document doc;
                if (!doc.load_buffer(input->data(), input->size())) std::abort();
                benchmark::DoNotOptimize(doc.first_child());
            });
        Bench::PrintLine(label, "pugixml", R, static_cast<double>(input->size()), "MB/s", 1e6, "<= 5");
    }
    Tavolin::TKw_XmlDocument ours;
    ours.loadFromBytes(Utf8Document());
    pugi::xml_document peer;
    peer.load_buffer(Utf8Document().data(), Utf8Document().size());
    const double size = static_cast<double>(ours.saveToString(true).size());
    const auto R = Bench::Interleave(
        [&] {
            const std::string out = ours.saveToString(true);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            TStringWriter w;
            peer.save(w, "\t", pugi::format_default, pugi::encoding_utf8);
            benchmark::DoNotOptimize(w.Text.data());
        });
    Bench::PrintLine("save", "pugixml", R, size, "MB/s", 1e6, "<= 2");
}

// Fresh-process loads of the file given (read whole, then parsed).
const Bench::TFreshCases& FreshCases() {
    static const Bench::TFreshCases cases = {
        {"ours", [](const std::string& file) {
             auto doc = std::make_shared<Tavolin::TKw_XmlDocument>();
             doc->loadFromBytes(Bench::ReadBytes(file));
             return Bench::Keep(doc);
         }},
        {"pugixml", [](const std::string& file) {
             auto doc = std::make_shared<pugi::xml_document>();
             {
                 const std::string text = Bench::ReadFile(file);
                 if (!doc->load_buffer(text.data(), text.size())) std::exit(1);
             }
             return Bench::Keep(doc);
         }},
    };
    return cases;
}

void PrintFresh() {
    const std::string path = Bench::TempPath("inventory.xml");
    const auto& bytes = Utf8Document();
    Bench::WriteFile(path, std::string(bytes.begin(), bytes.end()));
    std::printf("\nOne load in a fresh process (wall clock; peak memory above the process's start per byte of "
                "input):\n");
    Bench::PrintFresh("load UTF-8", "pugixml", Bench::Fresh("ours", "pugixml", path),
                      static_cast<double>(bytes.size()));
    std::remove(path.c_str());
}

}  // namespace

BENCHMARK(OursLoadUtf8)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(PugiLoadUtf8)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(OursLoadUtf16)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(PugiLoadUtf16)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(OursLoadEntities)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(PugiLoadEntities)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(OursSave)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(PugiSave)->Unit(benchmark::kMillisecond)->MinTime(1.0);

int main(int argc, char** argv) {
    int code = 0;
    if (argc == 4 && std::string(argv[1]) == "--fresh") {
        Fw::StartModules({{"Tavolin.Xml.Node", &Tavolin::XmlNode::Initialize, &Tavolin::XmlNode::Finalize}});
        Bench::RunFreshChild(argc, argv, FreshCases(), code);
        Fw::StopModules();
        return code;
    }
    // Freed memory stays with the process for both libraries, so that each
    // load measures parsing and building rather than the system's page
    // faults for fresh memory.
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    Bench::ReadFilter(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Fw::StartModules({{"Tavolin.Xml.Node", &Tavolin::XmlNode::Initialize, &Tavolin::XmlNode::Finalize}});
    benchmark::RunSpecifiedBenchmarks();
    // The tables of the large document, unless a filter leaves it out.
    if (Bench::AnySelected({"OursLoadUtf8", "PugiLoadUtf8", "OursLoadUtf16", "PugiLoadUtf16", "OursSave", "PugiSave"})) {
        PrintComparison();
        PrintFresh();
    }
    Fw::StopModules();
    benchmark::Shutdown();
    return 0;
}
