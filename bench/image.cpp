// Targa decoding into a framework bitmap against stb_image's
// stbi_load_from_memory (4 channels), on generated 1024 x 1024 pictures:
// 24 and 32 bits, raw and run-length encoded, stored bottom-up.
//
// After the run a table prints both times per picture and the ratio
// ours / stb_image (below 1 is faster).
//
// Also the 8-bit filtered resampling alone (StretchImageRect of a 1024 x 1024
// A8R8G8B8 picture into a destination made beforehand), enlarging and
// reducing with both filters, from 2x (weights of exact 8-bit steps) to
// 1024x; its times are printed in a second table.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "Rounds.h"
#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Streams.h"
#include "lib/formats/Tavolin.Imaging.TGA.h"
#include "lib/formats/Tavolin.Imaging.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_TGA
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

using namespace Tavolin;

// A picture with smooth areas (runs for the encoder) and noisy ones.
std::vector<std::uint8_t> MakeFile(bool alpha, bool rle) {
    // The picture is painted in memory, encoded by the library's own Targa writer and then patched
    // in its header, so both decoders are timed on identical bytes.
    constexpr int Size = 1024;
    TDynImageDataArray images(1);
    CreateImageData(Size, Size, alpha ? TImageDataFormat::A8R8G8B8 : TImageDataFormat::R8G8B8, images[0]);
    const int bpp = alpha ? 4 : 3;
    auto* bits = static_cast<std::uint8_t*>(images[0].Bits);
    // A fixed seed gives the same noise in each run, so times of different runs refer to the same
    // files.
    std::uint32_t x = 12345;
    for (int r = 0; r < Size; ++r)
        for (int c = 0; c < Size; ++c) {
            // Rows are packed without padding: at 24 bits row 1 starts at byte 3072, at 32 bits at
            // byte 4096.
            std::uint8_t* p = bits + (static_cast<std::size_t>(r) * Size + c) * bpp;
            // The generator steps on flat pixels too, so the noise at a pixel depends on its
            // position alone. The unsigned product wraps modulo 2^32.
            x = x * 1103515245u + 12345u;
            // A checkerboard of 64 x 64 cells: row 0, column 0 gives 0 and is flat, row 0, column
            // 64 gives 1 and is noisy.
            const bool flat = ((r / 64) + (c / 64)) % 2 == 0;
            // In a flat cell the colour holds for at most 8 columns, which bounds the runs. In row
            // 3, columns 8 to 15 split at column 13, where (r + c) / 16 goes from 0 to 1.
            p[0] = flat ? static_cast<std::uint8_t>(r / 8) : static_cast<std::uint8_t>(x >> 16);
            p[1] = flat ? static_cast<std::uint8_t>(c / 8) : static_cast<std::uint8_t>(x >> 8);
            p[2] = static_cast<std::uint8_t>((r + c) / 16);
            if (alpha) p[3] = flat ? 255 : static_cast<std::uint8_t>(x >> 24);
        }
    TTargaFileFormat tga;
    tga.SetUseRLE(rle);
    Fw::TBytesStream stream;
    tga.SaveToStream(stream, images);
    FreeImageDataArray(images);
    std::vector<std::uint8_t> file = stream.Bytes();
    // Byte 17 is the header's image descriptor, and its bit 0x20 says that the top row comes
    // first. Only the flag changes, the rows stay where they are, so the decoded picture is upside
    // down against the painted one.
    file[17] &= static_cast<std::uint8_t>(~0x20);  // bottom-up, as most Targa files are
    return file;
}

// All four files are made at the first call, which the benchmarks make before their timed loops.
// The index must be 0 to 3, and the order here must match Names.
const std::vector<std::uint8_t>& File(int which) {
    static const std::vector<std::uint8_t> files[4] = {MakeFile(false, false), MakeFile(false, true),
                                                       MakeFile(true, false), MakeFile(true, true)};
    return files[which];
}

const char* const Names[4] = {"24-bit raw", "24-bit RLE", "32-bit raw", "32-bit RLE"};

void Ours(benchmark::State& state) {
    const auto& file = File(static_cast<int>(state.range(0)));
    TTargaFileFormat tga;
    Fw::TBitmap bitmap;
    for (auto _ : state) {
        // The array is new in each round while the decoder and the bitmap are reused. The time
        // covers decoding, the conversion to a bitmap and the release of the decoded image.
        TDynImageDataArray images;
        tga.LoadFromMemory(file.data(), static_cast<std::int32_t>(file.size()), images);
        ImageDataToBitmap(images[0], bitmap);
        FreeImageDataArray(images);
        benchmark::DoNotOptimize(bitmap.Bits());
    }
}

void Stb(benchmark::State& state) {
    const auto& file = File(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        int w, h, n;
        // The final 4 asks for four channels whatever the file holds, so 24-bit pictures get an
        // opaque alpha added. n still receives the file's own channel count.
        stbi_uc* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 4);
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

// Registers Ours/0 to Ours/3; main builds the same names to find the results, so renaming a
// function here means changing main too.
BENCHMARK(Ours)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(Stb)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

struct TResizeCase {
    const char* Name;
    std::int32_t Width, Height;
    TStretchFilter Filter;
};

// The sizes are destinations for a 1024 x 1024 source, so some ratios are rounded: 1024 / 341 is
// about 3.003 and 1024 / 102 about 10.04.
const TResizeCase ResizeCases[] = {
    {"2x up, linear", 2048, 2048, TStretchFilter::Linear},   {"2x up, cubic", 2048, 2048, TStretchFilter::Cubic},
    {"2x down, linear", 512, 512, TStretchFilter::Linear},   {"2x down, cubic", 512, 512, TStretchFilter::Cubic},
    {"3x down, linear", 341, 341, TStretchFilter::Linear},   {"3x down, cubic", 341, 341, TStretchFilter::Cubic},
    {"10x down, linear", 102, 102, TStretchFilter::Linear},  {"10x down, cubic", 102, 102, TStretchFilter::Cubic},
    {"1024x down, linear", 1, 1, TStretchFilter::Linear},    {"1024x down, cubic", 1, 1, TStretchFilter::Cubic},
};
constexpr int ResizeCaseCount = static_cast<int>(sizeof ResizeCases / sizeof ResizeCases[0]);

// Painted once with the same formula as the 32-bit picture of MakeFile, then shared by all resize
// cases, which read it without changing its size or format.
const TImageData& ResizeSource() {
    static const TImageData image = [] {
        constexpr int Size = 1024;
        TImageData d;
        InitImageData(d);
        CreateImageData(Size, Size, TImageDataFormat::A8R8G8B8, d);
        auto* bits = static_cast<std::uint8_t*>(d.Bits);
        std::uint32_t x = 12345;
        for (int r = 0; r < Size; ++r)
            for (int c = 0; c < Size; ++c) {
                std::uint8_t* p = bits + (static_cast<std::size_t>(r) * Size + c) * 4;
                x = x * 1103515245u + 12345u;
                const bool flat = ((r / 64) + (c / 64)) % 2 == 0;
                p[0] = flat ? static_cast<std::uint8_t>(r / 8) : static_cast<std::uint8_t>(x >> 16);
                p[1] = flat ? static_cast<std::uint8_t>(c / 8) : static_cast<std::uint8_t>(x >> 8);
                p[2] = static_cast<std::uint8_t>((r + c) / 16);
                p[3] = flat ? 255 : static_cast<std::uint8_t>(x >> 24);
            }
        return d;
    }();
    return image;
}

void Resize(benchmark::State& state) {
    const TResizeCase& c = ResizeCases[state.range(0)];
    const TImageData& source = ResizeSource();
    TImageData target;
    InitImageData(target);
    // Made before the loop, so allocating the destination stays out of the time; each round writes
    // over the same pixels.
    CreateImageData(c.Width, c.Height, TImageDataFormat::A8R8G8B8, target);
    for (auto _ : state) {
        StretchImageRect(source, 0, 0, source.Width, source.Height, target, 0, 0, c.Width, c.Height, c.Filter);
        benchmark::DoNotOptimize(target.Bits);
    }
    FreeImageData(target);
}

BENCHMARK(Resize)->DenseRange(0, ResizeCaseCount - 1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Comes before benchmark::Initialize, which reads the flags out of argv and removes those it
    // knows.
    Bench::AddRoundArguments(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Bench::TRoundsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nComparison (1024 x 1024 Targa to 4-channel pixels; ratio = ours / stb_image time, the median of\n"
                "interleaved repetitions by wall clock, with its range):\n");
    for (int i = 0; i < 4; ++i) {
        const Bench::TRounds r = reporter.Pair("Ours/" + std::to_string(i), "Stb/" + std::to_string(i));
        // A pair without ratios, such as one left out by a benchmark filter, gets no line in the
        // table.
        if (r.Ratios.empty()) continue;
        std::printf("  %-12s ours %7.3f ms   stb_image %7.3f ms   %s\n", Names[i], r.OursSeconds() * 1e3,
                    r.PeerSeconds() * 1e3, Bench::RatioText(r).c_str());
    }
    bool resized = false;
    for (int i = 0; i < ResizeCaseCount; ++i) {
        const std::string name = "Resize/" + std::to_string(i);
        if (!reporter.Has(name)) continue;
        // The heading waits for the first resize case that has a result, so a run without any
        // prints no empty table.
        if (!resized) std::printf("\nResampling a 1024 x 1024 A8R8G8B8 picture (median of the repetitions):\n");
        resized = true;
        std::printf("  %-20s %8.3f ms\n", ResizeCases[i].Name, reporter.Seconds(name) * 1e3);
    }
    benchmark::Shutdown();
    return 0;
}
