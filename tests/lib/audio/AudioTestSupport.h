#pragma once
// Shared helpers of the audio tests: the library loaded once per test, tones
// written and renders read back with libsndfile.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "lib/audio/Tavolin.Audio.FMOD.Lib.API.h"

namespace AudioTest {

namespace fs = std::filesystem;

// The process's scratch folder, removed when the process ends.
inline fs::path TempDir() {
    static const struct TFolder {
        fs::path Path = fs::temp_directory_path() / ("tavolin_audio_" + std::to_string(::getpid()));
        ~TFolder() {
            std::error_code error;
            fs::remove_all(Path, error);
        }
    } folder;
    fs::create_directories(folder.Path);
    return folder.Path;
}

// Writes interleaved float frames as a 32-bit float WAV file.
inline void WriteWav(const fs::path& path, const std::vector<float>& samples, int channels, int rate = 48000) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_float(f, samples.data(), sf_count_t(samples.size() / size_t(channels)));
    sf_close(f);
}

// Reads a stereo render: interleaved frames.
inline std::vector<float> ReadWav(const fs::path& path, int* channels = nullptr) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) return {};
    std::vector<float> samples(size_t(info.frames) * size_t(info.channels));
    sf_readf_float(f, samples.data(), info.frames);
    sf_close(f);
    if (channels) *channels = info.channels;
    return samples;
}

inline std::vector<float> Sine(int frames, double hz, float amplitude, int rate = 48000) {
    std::vector<float> v(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) v[size_t(i)] = float(amplitude * std::sin(2 * M_PI * hz * i / rate));
    return v;
}

// A 1 kHz cosine at 0.5: a change made after a whole number of its periods
// comes on a peak, where a switch is heard hardest.
inline std::vector<float> PeakedTone(int frames) {
    std::vector<float> tone(size_t(frames), 0.0f);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = float(0.5 * std::cos(2 * M_PI * 1000 * double(i) / 48000));
    return tone;
}

// An effect by type and parameters.
struct EffectOf {
    const char* name;
    int type;
    std::vector<std::pair<int, float>> params;
};

// The RMS of one side of a stereo render over frames [from, to) (those of
// the render).
inline double Rms(const std::vector<float>& stereo, int side, size_t from, size_t to) {
    to = std::min(to, stereo.size() / 2);
    if (to <= from) return 0;
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(stereo[2 * i + size_t(side)]) * stereo[2 * i + size_t(side)];
    return std::sqrt(sum / double(to - from));
}

// A ratio in decibels, silence as -240 dB.
inline double Db(double ratio) { return 20 * std::log10(std::max(ratio, 1e-12)); }

// One side of a stereo render on both sides, for ChangeStep on one ear.
inline std::vector<float> Ear(const std::vector<float>& stereo, int side) {
    std::vector<float> ear(stereo.size());
    for (size_t i = 0; i + 1 < stereo.size(); i += 2) ear[i] = ear[i + 1] = stereo[i + size_t(side)];
    return ear;
}

// How hard a change of a playing sound is heard: the largest jump between
// neighbouring samples (either side) over the frames [from, to) around the
// change, as a multiple of the largest such jump in the steady sound over
// the `steady` frames just before `from` and just after `to`. A change heard
// as a smooth move of pitch, level, effect or place stays near 1 (the sound
// moves no faster than it does when steady on either side); a click stands
// far above.
inline double ChangeStep(const std::vector<float>& stereo, size_t from, size_t to, size_t steady) {
    auto largest = [&](size_t a, size_t b) {
        float most = 0;
        for (size_t i = std::max<size_t>(a, 1); i < b && i < stereo.size() / 2; ++i)
            for (size_t side = 0; side < 2; ++side)
                most = std::max(most, std::fabs(stereo[2 * i + side] - stereo[2 * (i - 1) + side]));
        return double(most);
    };
    const double calm = std::max(largest(from - std::min(from, steady), from), largest(to, to + steady));
    return largest(from, to) / std::max(calm, 1e-12);
}

// The library loaded for one test and a system rendering into a WAV file
// a block per update.
class Render : public ::testing::Test {
protected:
    void SetUp() override {
        FModule = Tavolin::Audio::FMOD::Lib::LoadFMODLibrary(false);
        FOut = TempDir() / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".wav");
        ASSERT_EQ(FMOD_API(FMOD_System_Create)(&FSystem), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_System_SetOutput)(FSystem, FMOD_OUTPUTTYPE_WAVWRITER_NRT), FMOD_OK);
        std::string path = FOut.string();
        ASSERT_EQ(FMOD_API(FMOD_System_Init)(FSystem, FChannels, FMOD_INIT_3D_RIGHTHANDED, path.data()), FMOD_OK);
    }
    void TearDown() override {
        if (FSystem) FMOD_API(FMOD_System_Release)(FSystem);
        Tavolin::Audio::FMOD::Lib::FreeFMODLibrary(FModule);
    }
    FMOD_SOUND* Load(const std::vector<float>& samples, int channels, FMOD_MODE mode = FMOD_DEFAULT) {
        const fs::path in = TempDir() / ("in_" + std::to_string(++FInputs) + ".wav");
        WriteWav(in, samples, channels);
        FMOD_SOUND* sound = nullptr;
        EXPECT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, in.c_str(), mode, nullptr, &sound), FMOD_OK);
        return sound;
    }
    void Mix(int blocks) {
        for (int i = 0; i < blocks; ++i) ASSERT_EQ(FMOD_API(FMOD_System_Update)(FSystem), FMOD_OK);
    }
    // Closes the output and reads the render.
    std::vector<float> Finish() {
        EXPECT_EQ(FMOD_API(FMOD_System_Close)(FSystem), FMOD_OK);
        return ReadWav(FOut);
    }

    int FChannels = 32;
    Fw::HMODULE FModule = 0;
    FMOD_SYSTEM* FSystem = nullptr;
    fs::path FOut;
    int FInputs = 0;
};

}  // namespace AudioTest
