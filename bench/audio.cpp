// The audio library's mixer against OpenAL Soft's: 32 looping stereo sounds
// rendered for 60 s of audio at 48 kHz, ours through the non-real-time
// no-sound output a block of 1024 frames per update, OpenAL Soft's through its
// loopback device in blocks of 1024 frames. Printed at the end: both times
// and the ratio ours / OpenAL Soft's (median of alternating runs by wall
// clock, with its range) beside the goal of 1.5.

#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Rounds.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.API.h"

namespace {

constexpr int kRate = 48000;
constexpr int kSounds = 32;
constexpr int kSeconds = 60;
constexpr int kBlock = 1024;
constexpr int kBlocks = kSeconds * kRate / kBlock;
constexpr int kRuns = 5;

// A stereo tone of its own per sound: 1 s, a different pitch on each side.
std::vector<float> Tone(int AIndex) {
    std::vector<float> v(size_t(kRate) * 2);
    const double left = 110.0 * (1 + AIndex), right = left * 1.5;
    for (int i = 0; i < kRate; ++i) {
        v[2 * size_t(i)] = float(0.02 * std::sin(2 * M_PI * left * i / kRate));
        v[2 * size_t(i) + 1] = float(0.02 * std::sin(2 * M_PI * right * i / kRate));
    }
    return v;
}

double Seconds(std::chrono::steady_clock::duration ADuration) {
    return std::chrono::duration<double>(ADuration).count();
}

double RenderOurs(const std::vector<std::string>& AFiles, double& ASum) {
    using namespace Tavolin::Audio::FMOD::Lib;
    FMOD_SYSTEM* system = nullptr;
    FMOD_API(FMOD_System_Create)(&system);
    FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_NOSOUND_NRT);
    if (FMOD_API(FMOD_System_Init)(system, kSounds, 0, nullptr) != FMOD_OK) {
        std::fprintf(stderr, "the audio library did not start\n");
        return -1;
    }
    std::vector<FMOD_SOUND*> sounds;
    for (const auto& file : AFiles) {
        FMOD_SOUND* sound = nullptr;
        FMOD_API(FMOD_System_CreateSound)(system, file.c_str(), FMOD_LOOP_NORMAL, nullptr, &sound);
        FMOD_API(FMOD_Sound_SetLoopCount)(sound, -1);
        FMOD_API(FMOD_System_PlaySound)(system, sound, nullptr, 0, nullptr);
        sounds.push_back(sound);
    }
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < kBlocks; ++b) FMOD_API(FMOD_System_Update)(system);
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    int playing = 0;
    FMOD_API(FMOD_System_GetChannelsPlaying)(system, &playing, nullptr);
    ASum += playing;
    FMOD_API(FMOD_System_Release)(system);
    return seconds;
}

double RenderOpenAL(const std::vector<std::vector<float>>& ATones, double& ASum) {
    auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto renderSamples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (!openLoopback || !renderSamples) {
        std::fprintf(stderr, "OpenAL Soft's loopback device is not available\n");
        return -1;
    }
    ALCdevice* device = openLoopback(nullptr);
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, kRate, ALC_MONO_SOURCES, 0, ALC_STEREO_SOURCES, kSounds, 0};
    ALCcontext* context = alcCreateContext(device, attributes);
    alcMakeContextCurrent(context);
    std::vector<ALuint> buffers(kSounds), sources(kSounds);
    alGenBuffers(kSounds, buffers.data());
    alGenSources(kSounds, sources.data());
    for (int i = 0; i < kSounds; ++i) {
        alBufferData(buffers[size_t(i)], AL_FORMAT_STEREO_FLOAT32, ATones[size_t(i)].data(),
                     ALsizei(ATones[size_t(i)].size() * sizeof(float)), kRate);
        alSourcei(sources[size_t(i)], AL_BUFFER, ALint(buffers[size_t(i)]));
        alSourcei(sources[size_t(i)], AL_LOOPING, AL_TRUE);
    }
    alSourcePlayv(kSounds, sources.data());
    std::vector<float> block(size_t(kBlock) * 2);
    const auto start = std::chrono::steady_clock::now();
    double sum = 0;
    for (int b = 0; b < kBlocks; ++b) {
        renderSamples(device, block.data(), kBlock);
        sum += block[0];
    }
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    ASum += sum;
    alDeleteSources(kSounds, sources.data());
    alDeleteBuffers(kSounds, buffers.data());
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    return seconds;
}

}  // namespace

int main() {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("tavolin_bench_audio_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::vector<float>> tones;
    std::vector<std::string> files;
    for (int i = 0; i < kSounds; ++i) {
        tones.push_back(Tone(i));
        const fs::path path = dir / ("tone" + std::to_string(i) + ".wav");
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        sf_writef_float(f, tones.back().data(), kRate);
        sf_close(f);
        files.push_back(path.string());
    }
    const Fw::HMODULE library = Tavolin::Audio::FMOD::Lib::LoadFMODLibrary(false);
    double checkOurs = 0, checkTheirs = 0;
    Bench::TRounds rounds;
    for (int run = 0; run < kRuns; ++run) {
        // The order alternates from run to run.
        double a, b;
        if (run % 2 == 0) {
            a = RenderOurs(files, checkOurs);
            b = RenderOpenAL(tones, checkTheirs);
        } else {
            b = RenderOpenAL(tones, checkTheirs);
            a = RenderOurs(files, checkOurs);
        }
        if (a < 0 || b < 0) return 1;
        rounds.Ours.push_back(a);
        rounds.Peer.push_back(b);
        rounds.Ratios.push_back(a / b);
        std::printf("run %d: ours %.3f s, OpenAL Soft %.3f s\n", run + 1, a, b);
    }
    Tavolin::Audio::FMOD::Lib::FreeFMODLibrary(library);
    fs::remove_all(dir);
    std::printf("\n%d looping stereo sounds, %d s at %d Hz (medians of %d alternating runs by wall clock): ours %.3f s, "
                "OpenAL Soft loopback %.3f s, %s (goal: at most 1.5); %.0f channels playing at the end of our renders\n",
                kSounds, kSeconds, kRate, kRuns, rounds.OursSeconds(), rounds.PeerSeconds(),
                Bench::RatioText(rounds).c_str(), checkOurs / kRuns);
    return 0;
}
