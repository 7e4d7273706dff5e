// The audio library's mixer against OpenAL Soft's: 32 looping stereo sounds
// rendered for 60 s of audio at 48 kHz, ours through the non-real-time
// no-sound output a block of 1024 frames per update, OpenAL Soft's through its
// loopback device in blocks of 1024 frames. Printed at the end: both times
// and the ratio ours / OpenAL Soft's (median of alternating runs by wall
// clock, with its range) beside the goal of 1.5.
//
// Then the resampling methods: looping 3D voices of 44.1 kHz mono sounds,
// each at its own place and pitch (0.8 to 1.2), mixed at 48 kHz, ours with
// the cubic, spline and linear methods beside OpenAL Soft's Cubic, 23rd
// order sinc and Linear resamplers, in interleaved rounds: the processor
// time of one second of sound on each side and the ratio. With the argument
// "resamplers", only these.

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

#include <random>

#include "Rounds.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.API.h"

namespace {

// Times two audio mixers on the same sounds and prints how they compare. main generates the sounds
// once, keeps them in memory for OpenAL Soft and writes them to a temporary folder as WAV files
// for the other library. The first part times whole renders with RenderOurs and RenderOpenAL in
// alternating order. The second keeps an OurVoices and a PeerVoices object alive side by side and
// lets Bench::Interleave call their Render methods in turn. Both sides produce sound block by
// block as fast as they can, with no sound device setting the pace.
constexpr int kRate = 48000;
constexpr int kSounds = 32;
constexpr int kSeconds = 60;
constexpr int kBlock = 1024;
// The division drops the half block: 60 * 48000 / 1024 = 2812.5 becomes 2812 blocks, about 59.99 s
// of sound.
constexpr int kBlocks = kSeconds * kRate / kBlock;
constexpr int kRuns = 5;

// A stereo tone of its own per sound: 1 s, a different pitch on each side.
std::vector<float> Tone(int AIndex) {
    std::vector<float> v(size_t(kRate) * 2);
    // Sound 0 has 110 Hz on the left and 165 Hz on the right, sound 31 has 3520 and 5280 Hz. All
    // are whole numbers, so one second holds whole cycles and the loop joins without a jump.
    const double left = 110.0 * (1 + AIndex), right = left * 1.5;
    for (int i = 0; i < kRate; ++i) {
        // At an amplitude of 0.02 the 32 sounds add up to at most 0.64 on a side, within full
        // scale.
        v[2 * size_t(i)] = float(0.02 * std::sin(2 * M_PI * left * i / kRate));
        v[2 * size_t(i) + 1] = float(0.02 * std::sin(2 * M_PI * right * i / kRate));
    }
    return v;
}

double Seconds(std::chrono::steady_clock::duration ADuration) {
    return std::chrono::duration<double>(ADuration).count();
}

// Returns the seconds spent rendering, or -1 when the library does not start. ASum grows by the
// channels still playing at the end; main divides it by the number of runs, so 32 means that no
// sound stopped early.
double RenderOurs(const std::vector<std::string>& AFiles, double& ASum) {
    using namespace Tavolin::Audio::FMOD::Lib;
    FMOD_SYSTEM* system = nullptr;
    FMOD_API(FMOD_System_Create)(&system);
    // The output type is chosen before Init. With this one the mixer advances inside each
    // System_Update call instead of following a clock.
    FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_NOSOUND_NRT);
    if (FMOD_API(FMOD_System_Init)(system, kSounds, 0, nullptr) != FMOD_OK) {
        std::fprintf(stderr, "the audio library did not start\n");
        return -1;
    }
    std::vector<FMOD_SOUND*> sounds;
    for (const auto& file : AFiles) {
        FMOD_SOUND* sound = nullptr;
        FMOD_API(FMOD_System_CreateSound)(system, file.c_str(), FMOD_LOOP_NORMAL, nullptr, &sound);
        // A loop count of -1 repeats without end; the one-second sounds have to last for the whole
        // render.
        FMOD_API(FMOD_Sound_SetLoopCount)(sound, -1);
        FMOD_API(FMOD_System_PlaySound)(system, sound, nullptr, 0, nullptr);
        sounds.push_back(sound);
    }
    // The clock starts after the files are loaded and the sounds started, so only mixing is timed.
    const auto start = std::chrono::steady_clock::now();
    for (int b = 0; b < kBlocks; ++b) FMOD_API(FMOD_System_Update)(system);
    const double seconds = Seconds(std::chrono::steady_clock::now() - start);
    int playing = 0;
    FMOD_API(FMOD_System_GetChannelsPlaying)(system, &playing, nullptr);
    ASum += playing;
    FMOD_API(FMOD_System_Release)(system);
    return seconds;
}

// The counterpart of RenderOurs, with the same -1 on failure. ASum takes up one sample of each
// block, which gives the rendered output a use.
double RenderOpenAL(const std::vector<std::vector<float>>& ATones, double& ASum) {
    // The loopback functions belong to an extension and are looked up at run time; either may be
    // absent.
    auto openLoopback = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
    auto renderSamples = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
    if (!openLoopback || !renderSamples) {
        std::fprintf(stderr, "OpenAL Soft's loopback device is not available\n");
        return -1;
    }
    ALCdevice* device = openLoopback(nullptr);
    // Pairs of name and value, ended by a single 0. A loopback device has no hardware format to
    // adopt, so channels, sample type and rate are all stated.
    const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                 ALC_FREQUENCY, kRate, ALC_MONO_SOURCES, 0, ALC_STEREO_SOURCES, kSounds, 0};
    ALCcontext* context = alcCreateContext(device, attributes);
    alcMakeContextCurrent(context);
    std::vector<ALuint> buffers(kSounds), sources(kSounds);
    alGenBuffers(kSounds, buffers.data());
    alGenSources(kSounds, sources.data());
    for (int i = 0; i < kSounds; ++i) {
        // The size is in bytes: 96000 floats make 384000. OpenAL copies the samples into the
        // buffer.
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
    // Sources go first, because a buffer still attached to a source cannot be deleted. The context
    // is then released as the current one before it is destroyed, and the device is closed last.
    alDeleteSources(kSounds, sources.data());
    alDeleteBuffers(kSounds, buffers.data());
    alcMakeContextCurrent(nullptr);
    alcDestroyContext(context);
    alcCloseDevice(device);
    return seconds;
}

// ---------------------------------------------------------------- resamplers

constexpr int kSourceRate = 44100;
constexpr int kVoiceBlocks = 12;  // blocks a call renders: 0.256 s of sound

// A mono sound of its own per voice at 44.1 kHz: 1.5 s of three tones.
std::vector<float> VoiceSound(int AIndex) {
    std::vector<float> v(size_t(kSourceRate) * 3 / 2);
    // The base tone runs from 130 to 3120 Hz in 24 steps and then repeats, so sound 24 equals
    // sound 0.
    const double f = 130.0 * (1 + AIndex % 24);
    for (size_t i = 0; i < v.size(); ++i) {
        const double t = double(i) / kSourceRate;
        // The three amplitudes add up to 0.02, the peak a single voice can reach before its pitch
        // and place are applied.
        v[i] = float(0.01 * std::sin(2 * M_PI * f * t) + 0.006 * std::sin(2 * M_PI * 2.7 * f * t) +
                     0.004 * std::sin(2 * M_PI * 6100.0 * t));
    }
    return v;
}

// Where each voice stands and how fast it plays: the same for both sides.
struct Voice {
    float x, y, z, pitch;
};

std::vector<Voice> Voices(int ACount) {
    // The fixed seed gives the same voices on every call, so one method's figures can be set
    // beside those of an earlier run.
    std::mt19937 random(1234);
    std::uniform_real_distribution<float> where(-20.0f, 20.0f), pitch(0.8f, 1.2f);
    std::vector<Voice> v;
    // Braces evaluate their values from left to right, which fixes the order of the random draws.
    // Height is scaled by 0.2, so voices lie within 20 units sideways and in depth but only 4 up
    // or down.
    for (int i = 0; i < ACount; ++i) v.push_back({where(random), where(random) * 0.2f, where(random), pitch(random)});
    return v;
}

// Our system playing the voices, ready to render.
class OurVoices {
public:
    OurVoices(const std::vector<std::string>& AFiles, const std::vector<Voice>& AVoices, int AMethod) {
        using namespace Tavolin::Audio::FMOD::Lib;
        FMOD_API(FMOD_System_Create)(&FSystem);
        FMOD_API(FMOD_System_SetOutput)(FSystem, FMOD_OUTPUTTYPE_NOSOUND_NRT);
        // One mixed channel per voice, set before Init; with fewer, the library would leave some
        // voices out of the mix and the work would no longer be equal.
        FMOD_API(FMOD_System_SetSoftwareChannels)(FSystem, int(AVoices.size()));
        FMOD_ADVANCEDSETTINGS settings{};
        settings.cbSize = int(sizeof settings);
        // The current settings are read first, so that writing them back changes the resampling
        // method and nothing else. The library needs cbSize filled in to accept the structure.
        FMOD_API(FMOD_System_GetAdvancedSettings)(FSystem, &settings);
        settings.resamplerMethod = AMethod;
        FMOD_API(FMOD_System_SetAdvancedSettings)(FSystem, &settings);
        if (FMOD_API(FMOD_System_Init)(FSystem, int(AVoices.size()), FMOD_INIT_3D_RIGHTHANDED, nullptr) != FMOD_OK) {
            std::fprintf(stderr, "the audio library did not start\n");
            std::exit(1);
        }
        // Standing at the origin, looking along -z with y up, in right-handed coordinates: this is
        // OpenAL's default listener, so PeerVoices sets none and the same positions mean the same
        // places.
        const FMOD_VECTOR origin{0, 0, 0}, forward{0, 0, -1}, up{0, 1, 0};
        FMOD_API(FMOD_System_Set3DListenerAttributes)(FSystem, 0, &origin, &origin, &forward, &up);
        for (size_t i = 0; i < AVoices.size(); ++i) {
            FMOD_SOUND* sound = nullptr;
            // Voices beyond the number of files share them in turn: with 32 files, voice 40 plays
            // file 8. PeerVoices picks its buffers by the same rule.
            FMOD_API(FMOD_System_CreateSound)(FSystem, AFiles[i % AFiles.size()].c_str(), FMOD_LOOP_NORMAL | FMOD_3D,
                                              nullptr, &sound);
            FMOD_API(FMOD_Sound_SetLoopCount)(sound, -1);
            FMOD_CHANNEL* channel = nullptr;
            // Started paused, so that position and pitch are in place before the first block is
            // mixed; the voice is released below.
            FMOD_API(FMOD_System_PlaySound)(FSystem, sound, nullptr, 1, &channel);
            const FMOD_VECTOR at{AVoices[i].x, AVoices[i].y, AVoices[i].z};
            FMOD_API(FMOD_Channel_Set3DAttributes)(channel, &at, &origin);
            FMOD_API(FMOD_Channel_SetPitch)(channel, AVoices[i].pitch);
            FMOD_API(FMOD_Channel_SetPaused)(channel, 0);
        }
    }
    ~OurVoices() { FMOD_API(FMOD_System_Release)(FSystem); }
    // Each update mixes one block. The voices go on from where the previous call left them, and
    // since they loop, every call has the same number of voices to mix.
    void Render() {
        using namespace Tavolin::Audio::FMOD::Lib;
        for (int b = 0; b < kVoiceBlocks; ++b) FMOD_API(FMOD_System_Update)(FSystem);
    }
    int Playing() {
        using namespace Tavolin::Audio::FMOD::Lib;
        int playing = 0;
        FMOD_API(FMOD_System_GetChannelsPlaying)(FSystem, &playing, nullptr);
        return playing;
    }

private:
    FMOD_SYSTEM* FSystem = nullptr;
};

// OpenAL Soft's loopback device playing the same voices with one of its resamplers.
class PeerVoices {
public:
    PeerVoices(const std::vector<std::vector<float>>& ASounds, const std::vector<Voice>& AVoices,
               const char* AResampler) {
        auto openLoopback =
            reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
        FRender = reinterpret_cast<LPALCRENDERSAMPLESSOFT>(alcGetProcAddress(nullptr, "alcRenderSamplesSOFT"));
        if (!openLoopback || !FRender) {
            std::fprintf(stderr, "OpenAL Soft's loopback device is not available\n");
            std::exit(1);
        }
        FDevice = openLoopback(nullptr);
        // Mono sources are requested to match the voice count. HRTF is turned off so that plain
        // stereo panning is measured without the cost of its filters.
        const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                                     ALC_FREQUENCY, kRate, ALC_MONO_SOURCES, ALCint(AVoices.size()),
                                     ALC_STEREO_SOURCES, 0, ALC_HRTF_SOFT, ALC_FALSE, 0};
        FContext = alcCreateContext(FDevice, attributes);
        alcMakeContextCurrent(FContext);
        auto nameOf = reinterpret_cast<const ALchar*(AL_APIENTRY*)(ALenum, ALsizei)>(alGetProcAddress("alGetStringiSOFT"));
        ALint resampler = -1, count = alGetInteger(AL_NUM_RESAMPLERS_SOFT);
        // Resamplers are found by name, as their indices are the library's own. The query needs
        // the context made current above.
        for (ALint i = 0; nameOf && i < count; ++i)
            if (std::string(nameOf(AL_RESAMPLER_NAME_SOFT, i)) == AResampler) resampler = i;
        // Ends the program when the name is unknown, since falling back to the default resampler
        // would compare a different method under the wrong label.
        if (resampler < 0) {
            std::fprintf(stderr, "OpenAL Soft has no resampler \"%s\"\n", AResampler);
            std::exit(1);
        }
        FBuffers.resize(ASounds.size());
        alGenBuffers(ALsizei(FBuffers.size()), FBuffers.data());
        for (size_t i = 0; i < ASounds.size(); ++i)
            alBufferData(FBuffers[i], AL_FORMAT_MONO_FLOAT32, ASounds[i].data(),
                         ALsizei(ASounds[i].size() * sizeof(float)), kSourceRate);
        FSources.resize(AVoices.size());
        alGenSources(ALsizei(FSources.size()), FSources.data());
        for (size_t i = 0; i < AVoices.size(); ++i) {
            const ALuint s = FSources[i];
            alSourcei(s, AL_BUFFER, ALint(FBuffers[i % FBuffers.size()]));
            alSourcei(s, AL_LOOPING, AL_TRUE);
            alSource3f(s, AL_POSITION, AVoices[i].x, AVoices[i].y, AVoices[i].z);
            alSourcef(s, AL_PITCH, AVoices[i].pitch);
            // The resampler is a property of each source, so it is set on every one before playing
            // starts.
            alSourcei(s, AL_SOURCE_RESAMPLER_SOFT, resampler);
        }
        alSourcePlayv(ALsizei(FSources.size()), FSources.data());
        FBlock.resize(size_t(kBlock) * 2);
    }
    ~PeerVoices() {
        // The al calls act on the current context, so this object's own is made current before its
        // sources and buffers are deleted.
        alcMakeContextCurrent(FContext);
        alDeleteSources(ALsizei(FSources.size()), FSources.data());
        alDeleteBuffers(ALsizei(FBuffers.size()), FBuffers.data());
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(FContext);
        alcCloseDevice(FDevice);
    }
    // Renders as many frames as OurVoices::Render, 12 * 1024. The device is passed explicitly and
    // the block is overwritten each time.
    void Render() {
        for (int b = 0; b < kVoiceBlocks; ++b) FRender(FDevice, FBlock.data(), kBlock);
    }
    int Playing() {
        int playing = 0;
        for (ALuint s : FSources) {
            ALint state = 0;
            alGetSourcei(s, AL_SOURCE_STATE, &state);
            // The comparison adds 1 for a playing source and 0 for another.
            playing += state == AL_PLAYING;
        }
        return playing;
    }

private:
    LPALCRENDERSAMPLESSOFT FRender = nullptr;
    ALCdevice* FDevice = nullptr;
    ALCcontext* FContext = nullptr;
    std::vector<ALuint> FBuffers, FSources;
    std::vector<float> FBlock;
};

// Sets up both sides with the same voices, times them in alternating rounds and prints one line.
// AGoal is only printed; a ratio above it does not make the program fail.
void CompareResampler(const char* ALabel, int AVoices, int AMethod, const char* APeerResampler, double AGoal,
                      const std::vector<std::string>& AFiles, const std::vector<std::vector<float>>& ASounds) {
    const auto voices = Voices(AVoices);
    OurVoices ours(AFiles, voices, AMethod);
    PeerVoices peer(ASounds, voices, APeerResampler);
    const Bench::TRounds rounds =
        Bench::Interleave([&] { ours.Render(); }, [&] { peer.Render(); });
    // One call renders 12 * 1024 / 48000 = 0.256 s of sound. Dividing by it turns seconds per call
    // into seconds per second of sound: 0.00256 s per call prints as 0.01.
    const double sound = double(kVoiceBlocks) * kBlock / kRate;
    std::printf("  %d 3D voices, %-7s ours %.4f s   OpenAL Soft %-16s %.4f s   (processor s per s of sound)   "
                "%s; goal at most %.0f; playing %d / %d\n",
                AVoices, ALabel, rounds.OursSeconds() / sound, APeerResampler, rounds.PeerSeconds() / sound,
                Bench::RatioText(rounds).c_str(), AGoal, ours.Playing(), peer.Playing());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    // "resamplers": only the resampling comparisons.
    const bool resamplersOnly = argc > 1 && std::string(argv[1]) == "resamplers";
    // The process number in the name keeps two runs at the same time from using one another's
    // files.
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
        // Float samples in the file keep the values as generated, so both libraries start from the
        // same sound.
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        // The count is in frames, not samples: kRate stereo frames are 96000 floats.
        sf_writef_float(f, tones.back().data(), kRate);
        sf_close(f);
        files.push_back(path.string());
    }
    // The library is loaded before the first call into it and released only after the last
    // comparison, when every system made from it is gone.
    const Fw::HMODULE library = Tavolin::Audio::FMOD::Lib::LoadFMODLibrary(false);
    double checkOurs = 0, checkTheirs = 0;
    Bench::TRounds rounds;
    // With "resamplers" the loop runs zero times, leaving the rounds empty, and the summary below
    // is skipped too.
    for (int run = 0; run < (resamplersOnly ? 0 : kRuns); ++run) {
        // The order alternates from run to run.
        double a, b;
        if (run % 2 == 0) {
            a = RenderOurs(files, checkOurs);
            b = RenderOpenAL(tones, checkTheirs);
        } else {
            b = RenderOpenAL(tones, checkTheirs);
            a = RenderOurs(files, checkOurs);
        }
        // A negative time marks a side that could not start, and no ratio can be formed from it.
        if (a < 0 || b < 0) return 1;
        rounds.Ours.push_back(a);
        rounds.Peer.push_back(b);
        rounds.Ratios.push_back(a / b);
        std::printf("run %d: ours %.3f s, OpenAL Soft %.3f s\n", run + 1, a, b);
    }
    if (!resamplersOnly)
        std::printf("\n%d looping stereo sounds, %d s at %d Hz (medians of %d alternating runs by wall clock): ours %.3f s, "
                "OpenAL Soft loopback %.3f s, %s (goal: at most 1.5); %.0f channels playing at the end of our renders\n",
                kSounds, kSeconds, kRate, kRuns, rounds.OursSeconds(), rounds.PeerSeconds(),
                Bench::RatioText(rounds).c_str(), checkOurs / kRuns);

    std::vector<std::vector<float>> voiceSounds;
    std::vector<std::string> voiceFiles;
    for (int i = 0; i < 32; ++i) {
        voiceSounds.push_back(VoiceSound(i));
        const fs::path path = dir / ("voice" + std::to_string(i) + ".wav");
        SF_INFO info{};
        info.samplerate = kSourceRate;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        sf_writef_float(f, voiceSounds.back().data(), sf_count_t(voiceSounds.back().size()));
        sf_close(f);
        voiceFiles.push_back(path.string());
    }
    std::printf("\nResampling: looping 3D voices, 44.1 kHz mono sounds at pitch 0.8 to 1.2, mixed at 48 kHz "
                "(medians of interleaved rounds by wall clock)\n");
    // The 32 sounds are shared out over the voices, four voices to a sound with 128 and two with
    // the 64 of the spline method.
    CompareResampler("cubic", 128, FMOD_DSP_RESAMPLER_CUBIC, "Cubic", 4, voiceFiles, voiceSounds);
    CompareResampler("spline", 64, FMOD_DSP_RESAMPLER_SPLINE, "23rd order Sinc", 4, voiceFiles, voiceSounds);
    CompareResampler("linear", 128, FMOD_DSP_RESAMPLER_LINEAR, "Linear", 2, voiceFiles, voiceSounds);
    Tavolin::Audio::FMOD::Lib::FreeFMODLibrary(library);
    fs::remove_all(dir);
    return 0;
}
