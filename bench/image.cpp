// Targa decoding into a framework bitmap against stb_image's
// stbi_load_from_memory (4 channels), on generated 1024 x 1024 pictures:
// 24 and 32 bits, raw and run-length encoded, stored bottom-up.
//
// After the run a table prints both times per picture and the ratio
// ours / stb_image (below 1 is faster).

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
    constexpr int Size = 1024;
    TDynImageDataArray images(1);
    CreateImageData(Size, Size, alpha ? TImageDataFormat::A8R8G8B8 : TImageDataFormat::R8G8B8, images[0]);
    const int bpp = alpha ? 4 : 3;
    auto* bits = static_cast<std::uint8_t*>(images[0].Bits);
    std::uint32_t x = 12345;
    for (int r = 0; r < Size; ++r)
        for (int c = 0; c < Size; ++c) {
            std::uint8_t* p = bits + (static_cast<std::size_t>(r) * Size + c) * bpp;
            x = x * 1103515245u + 12345u;
            const bool flat = ((r / 64) + (c / 64)) % 2 == 0;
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
    file[17] &= static_cast<std::uint8_t>(~0x20);  // bottom-up, as most Targa files are
    return file;
}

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
        stbi_uc* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 4);
        benchmark::DoNotOptimize(pixels);
        stbi_image_free(pixels);
    }
}

BENCHMARK(Ours)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);
BENCHMARK(Stb)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    Bench::AddRoundArguments(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Bench::TRoundsReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nComparison (1024 x 1024 Targa to 4-channel pixels; ratio = ours / stb_image time, the median of\n"
                "interleaved repetitions by wall clock, with its range):\n");
    for (int i = 0; i < 4; ++i) {
        const Bench::TRounds r = reporter.Pair("Ours/" + std::to_string(i), "Stb/" + std::to_string(i));
        if (r.Ratios.empty()) continue;
        std::printf("  %-12s ours %7.3f ms   stb_image %7.3f ms   %s\n", Names[i], r.OursSeconds() * 1e3,
                    r.PeerSeconds() * 1e3, Bench::RatioText(r).c_str());
    }
    benchmark::Shutdown();
    return 0;
}
