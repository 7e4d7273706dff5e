// The audio library's reverbs on 32 channels: the cost of mixing one block
// (1024 frames at 48000 Hz) with an SFX reverb or a convolution reverb in
// every channel's chain, as a fraction of the block's real-time length, beside
// the same 32 channels mixed dry.
//
// Each benchmark reports "realtime": seconds of processing per second of
// sound (below 1 keeps up; the dry mix shows the mixer's own share).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include <sndfile.h>

#include "lib/audio/Tavolin.Audio.FMOD.Lib.API.h"

namespace {

namespace Lib = Tavolin::Audio::FMOD::Lib;

constexpr int kChannels = 32;
constexpr int kBlockFrames = 1024;
constexpr double kBlockSeconds = kBlockFrames / 48000.0;

enum class Chain { Dry, SfxReverb, Convolution };

// A 2 s stereo noise file, written once.
std::string NoiseFile() {
    static const std::string path = [] {
        const auto file = std::filesystem::temp_directory_path() / "tavolin_bench_noise.wav";
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        std::vector<float> samples(2 * 96000);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> noise(-0.2f, 0.2f);
        for (float& s : samples) s = noise(random);
        SNDFILE* f = sf_open(file.c_str(), SFM_WRITE, &info);
        sf_writef_float(f, samples.data(), 96000);
        sf_close(f);
        return file.string();
    }();
    return path;
}

// A 1 s stereo impulse response: decaying noise, as 16-bit data.
std::vector<std::int16_t> Response() {
    std::vector<std::int16_t> ir(1 + 2 * 48000);
    ir[0] = 2;
    std::mt19937 random(11);
    std::uniform_real_distribution<double> noise(-1, 1);
    for (size_t i = 0; i < 48000; ++i)
        for (size_t c = 0; c < 2; ++c)
            ir[1 + 2 * i + c] = std::int16_t(20000 * noise(random) * std::exp(-6.9 * double(i) / 48000));
    return ir;
}

void MixBlocks(benchmark::State& state, Chain chain) {
    const Fw::HMODULE module = Lib::LoadFMODLibrary(false);
    FMOD_SYSTEM* system = nullptr;
    FMOD_API(FMOD_System_Create)(&system);
    FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_NOSOUND_NRT);
    FMOD_API(FMOD_System_Init)(system, kChannels, 0, nullptr);
    FMOD_SOUND* sound = nullptr;
    if (FMOD_API(FMOD_System_CreateSound)(system, NoiseFile().c_str(), FMOD_LOOP_NORMAL, nullptr, &sound) != FMOD_OK) {
        state.SkipWithError("the noise file does not load");
        return;
    }
    const auto ir = Response();
    for (int c = 0; c < kChannels; ++c) {
        FMOD_CHANNEL* channel = nullptr;
        FMOD_API(FMOD_System_PlaySound)(system, sound, nullptr, 0, &channel);
        if (chain == Chain::Dry) continue;
        FMOD_DSP* dsp = nullptr;
        FMOD_API(FMOD_System_CreateDSPByType)(system, chain == Chain::SfxReverb ? 19 : 32, &dsp);
        if (chain == Chain::Convolution)
            FMOD_API(FMOD_DSP_SetParameterData)(dsp, 0, const_cast<std::int16_t*>(ir.data()),
                                                unsigned(ir.size() * sizeof(std::int16_t)));
        FMOD_API(FMOD_DSP_SetActive)(dsp, 1);
        FMOD_API(FMOD_Channel_AddDSP)(channel, 0, dsp);
    }
    // Past the first blocks, where the long partitions have not run yet.
    for (int i = 0; i < 64; ++i) FMOD_API(FMOD_System_Update)(system);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        FMOD_API(FMOD_System_Update)(system);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["realtime"] = seconds / (double(state.iterations()) * kBlockSeconds);
    FMOD_API(FMOD_System_Release)(system);
    Lib::FreeFMODLibrary(module);
}

void Dry32(benchmark::State& state) { MixBlocks(state, Chain::Dry); }
void SfxReverb32(benchmark::State& state) { MixBlocks(state, Chain::SfxReverb); }
void ConvolutionReverb32(benchmark::State& state) { MixBlocks(state, Chain::Convolution); }

}  // namespace

BENCHMARK(Dry32)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(SfxReverb32)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(ConvolutionReverb32)->Unit(benchmark::kMicrosecond)->MinTime(1.0);

BENCHMARK_MAIN();
