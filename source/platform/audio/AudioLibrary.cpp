// The audio library: systems, sounds, channels and channel groups mixed in
// float at 48000 Hz stereo, a block of 1024 frames at a time, into the SDL2
// sound device, into nothing or into a 32-bit float WAV file.
//
// Handles are numbers, never addresses: every object gets an id that is never
// reused, so a released or stale handle answers 30 without touching freed
// memory. A channel handle names its system, its slot and the slot's
// generation; a channel that ended answers 30, one that was taken for another
// sound answers 3.
//
// Every call takes the system's lock; the mixer (SDL's audio thread, the
// real-time no-sound / WAV thread, or the caller of FMOD_System_Update for the
// non-real-time outputs) mixes under the same lock.

#include "platform/audio/fmod.h"
#include "platform/audio/DSPEffects.h"

#include <SDL2/SDL.h>
#include <dlfcn.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define TAVOLIN_AUDIO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVOLIN_AUDIO_TSAN 1
#endif
#endif
#if TAVOLIN_AUDIO_TSAN
#include <sanitizer/tsan_interface.h>
#endif

#define FMOD_EXPORT extern "C" __attribute__((visibility("default")))

namespace TavolinAudio {
// Whether this is the logging build (AudioBuild.cpp, compiled once per build
// of the library; the rest is compiled once for both).
extern const bool LoggingBuild;
}  // namespace TavolinAudio

namespace {

constexpr int kMixRate = 48000;
constexpr int kBlockFrames = 1024;
constexpr int kDefaultChannels = 32;
constexpr int kMaxChannels = 4093;
// The frames over which a channel fades in or out when it starts from
// mid-file, pauses, resumes or stops (5 ms).
constexpr int kDeclickFrames = 240;
constexpr std::uint64_t kChannelTag = 0xC400000000000000ull;
// The most decoded samples one sound may hold (1 GiB of floats).
constexpr std::uint64_t kMaxSamples = std::uint64_t(1) << 28;

// ---------------------------------------------------------------- the log

std::mutex gLogLock;
FILE* gLog = nullptr;

void LogLine(const std::string& text) {
    if (!TavolinAudio::LoggingBuild) return;
    std::lock_guard guard(gLogLock);
    if (!gLog) return;
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm tmv{};
    gmtime_r(&now, &tmv);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmv);
    std::fprintf(gLog, "[%s] %s\n", stamp, text.c_str());
    std::fflush(gLog);
}

FMOD_RESULT Fail(const char* function, FMOD_RESULT result) {
    if (result != FMOD_OK && TavolinAudio::LoggingBuild)
        LogLine(std::string(function) + " failed with result " + std::to_string(result));
    return result;
}

bool Finite(float v) { return std::isfinite(v); }

// A query's answer into the caller's out-parameter, which must be given.
template <typename Out, typename Value>
FMOD_RESULT Answer(Out* out, const Value& value) {
    if (!out) return FMOD_ERR_INVALID_PARAM;
    *out = static_cast<Out>(value);
    return FMOD_OK;
}

// ---------------------------------------------------------------- objects

struct System;
struct Group;
struct ChannelSlot;

struct Object {
    virtual ~Object() = default;
    System* system = nullptr;
    void* userData = nullptr;
};

#include "platform/audio/AudioLibraryState.inc"

struct StreamFile;
struct StreamReader;

struct SoundData {
    std::vector<float> samples;  // interleaved; empty for a stream
    int channels = 1;
    int rate = kMixRate;
    std::uint64_t frames = 0;
    std::shared_ptr<StreamFile> stream;  // a stream's file, read a window at a time
};

struct Sound : Object {
    std::shared_ptr<const SoundData> data;
    float minDistance = 1, maxDistance = 10000;
    float coneInside = 360, coneOutside = 360, coneOutsideVolume = 1;
    FMOD_MODE mode = 0;
    int loopCount = -1;
    float defaultFrequency = 0;
    int defaultPriority = 128;
    SoundExtra more;
};

// ---------------------------------------------------------------- DSPs

enum class ParamKind { F, I, B, D };

struct ParamInfo {
    int type;
    const char* name;
    ParamKind kind;
    double def, min, max;
};

#define DSP_PARAM(type, name, kind, def, min, max) {type, name, ParamKind::kind, def, min, max},
const ParamInfo kParams[] = {
#include "platform/audio/DSPParameters.inc"
};
#undef DSP_PARAM

constexpr int kDSPTypeCount = 37;

std::vector<const ParamInfo*> ParamsOf(int type) {
    std::vector<const ParamInfo*> r;
    for (const auto& p : kParams)
        if (p.type == type) r.push_back(&p);
    return r;
}

using Biquad = TavolinAudio::BiquadSection;

// What a DSP keeps from the blocks it ran: the state of the types the
// library runs itself and the other types' processor.
struct DspStore {
    Biquad filter;  // the low-, high- and simple high-pass types'
    double designedCutoff = -1, designedResonance = -1;
    double onePole[2] = {}, lastInput[2] = {};
    double phase = 0;
    std::uint32_t noise = 22222;
    std::unique_ptr<TavolinAudio::Effect> effect;

    // What the block of another store of the DSP holds, without allocating.
    bool Assign(const DspStore& other) {
        if (effect && !(other.effect && effect->Assign(*other.effect))) return false;
        filter = other.filter;
        designedCutoff = other.designedCutoff;
        designedResonance = other.designedResonance;
        std::copy(std::begin(other.onePole), std::end(other.onePole), onePole);
        std::copy(std::begin(other.lastInput), std::end(other.lastInput), lastInput);
        phase = other.phase;
        noise = other.noise;
        return true;
    }
    void Clear() {
        filter = Biquad{};
        designedCutoff = -1;
        onePole[0] = onePole[1] = 0;
        phase = 0;
        if (effect) effect->Reset();
    }
    void Scale(float left, float right, float both) {
        filter.Scale(left, right);
        onePole[0] *= left, onePole[1] *= right;
        lastInput[0] *= left, lastInput[1] *= right;
        if (effect) effect->Scale(left, right, both);
    }
};

struct Dsp : Object {
    int type = 0;
    std::vector<const ParamInfo*> params;
    std::vector<double> values;
    bool active = false, bypass = false;
    float prewet = 1, postwet = 1, dry = 0;
    FMOD_CHANNELMASK channelMask = 0;
    int numChannels = 0;
    FMOD_SPEAKERMODE sourceSpeakerMode = FMOD_SPEAKERMODE_DEFAULT;
    std::uint64_t attachedTo = 0;  // channel handle value, 0 = none
    // Three stores made alike on the caller's thread: the one it runs, a
    // spare (a chain's other way in a block of change: the new way of a DSP
    // that joins a chain, which becomes the one it runs after that block, or
    // the old way's copy of one that runs both ways), and a scratch for the
    // cleared copies that work out a place's past. A DSP that cannot be
    // copied (a send, return or transceiver) has the first only.
    DspStore stores[3];
    int live = 0, spare = 1, scratch = 2;
    // The stores the new and the old way run in this block.
    int newWay = 0, oldWay = 0;
    std::vector<float> input;                      // the block before processing, for the dry mix
    std::map<int, std::vector<unsigned char>> data;  // data parameters the processor does not read
    DspExtra more;

    TavolinAudio::Effect* effect() const { return stores[live].effect.get(); }
    bool Twinned() const { return !stores[live].effect || stores[spare].effect; }
    // Runs one block in place on a store; `evenOff`: also while inactive or
    // bypassed.
    void Process(DspStore& store, float* block, int frames, bool evenOff = false);
    void Process(float* block, int frames, bool evenOff = false) { Process(stores[newWay], block, frames, evenOff); }
};

void DesignBiquad(DspStore& d, bool highPass, double cutoff, double q) {
    cutoff = std::clamp(cutoff, 1.0, kMixRate * 0.49);
    q = std::max(q, 0.05);
    const double w = 2 * M_PI * cutoff / kMixRate;
    const double alpha = std::sin(w) / (2 * q), cw = std::cos(w);
    const double a0 = 1 + alpha;
    Biquad& b = d.filter;
    if (highPass) {
        b.b0 = (1 + cw) / 2 / a0;
        b.b1 = -(1 + cw) / a0;
        b.b2 = (1 + cw) / 2 / a0;
    } else {
        b.b0 = (1 - cw) / 2 / a0;
        b.b1 = (1 - cw) / a0;
        b.b2 = (1 - cw) / 2 / a0;
    }
    b.a1 = -2 * cw / a0;
    b.a2 = (1 - alpha) / a0;
}

// Runs one block of stereo frames through the DSP, in place.
void Dsp::Process(DspStore& st, float* block, int frames, bool evenOff) {
    if ((!active || bypass) && !evenOff) return;
    // At the default levels (all of the input in, all of the output out, none
    // of the input beside it) the block is processed as it is.
    const bool levels = prewet != 1 || postwet != 1 || dry != 0;
    if (levels) {
        if (input.size() < 2 * size_t(frames)) return;  // made as the levels were set
        std::copy(block, block + 2 * frames, input.begin());
        for (int i = 0; i < 2 * frames; ++i) block[i] *= prewet;
    }
    switch (type) {
        case 2: {  // oscillator: a generator in place of its input
            const int wave = int(values[0]);
            const double step = values[1] / kMixRate;
            for (int i = 0; i < frames; ++i) {
                double v = 0;
                switch (wave) {
                    case 0: v = std::sin(2 * M_PI * st.phase); break;
                    case 1: v = st.phase < 0.5 ? 1 : -1; break;
                    case 2: v = 2 * st.phase - 1; break;
                    case 3: v = 1 - 2 * st.phase; break;
                    case 4: v = st.phase < 0.5 ? 4 * st.phase - 1 : 3 - 4 * st.phase; break;
                    default:
                        st.noise = st.noise * 1664525u + 1013904223u;
                        v = double(st.noise) / 2147483648.0 - 1;
                        break;
                }
                block[2 * i] = block[2 * i + 1] = float(v) * prewet;
                st.phase += step;
                st.phase -= std::floor(st.phase);
            }
            break;
        }
        case 3:    // low-pass
        case 4:    // IT low-pass
        case 5: {  // high-pass
            const double cutoff = values[0];
            double q = values[1] * M_SQRT1_2;
            if (type == 4) q = M_SQRT1_2 * (1 + values[1] / 16.0);
            if (cutoff != st.designedCutoff || q != st.designedResonance) {
                DesignBiquad(st, type == 5, cutoff, q);
                st.designedCutoff = cutoff;
                st.designedResonance = q;
            }
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < 2; ++c) block[2 * i + c] = st.filter.Run(c, block[2 * i + c]);
            break;
        }
        case 20: {  // simple low-pass: one pole
            const double a = 1 - std::exp(-2 * M_PI * std::clamp(values[0], 1.0, kMixRate * 0.49) / kMixRate);
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < 2; ++c) {
                    st.onePole[c] += a * (block[2 * i + c] - st.onePole[c]);
                    block[2 * i + c] = float(st.onePole[c]);
                }
            break;
        }
        case 26: {  // simple high-pass: first order, its corner exact by the bilinear transform
            if (values[0] != st.designedCutoff) {
                TavolinAudio::DesignFirstOrder(st.filter, true, values[0]);
                st.designedCutoff = values[0];
            }
            for (int i = 0; i < frames; ++i)
                for (int c = 0; c < 2; ++c) block[2 * i + c] = st.filter.Run(c, block[2 * i + c]);
            break;
        }
        case 7: {  // fader
            const float gain = float(std::pow(10.0, values[0] / 20.0));
            for (int i = 0; i < 2 * frames; ++i) block[i] *= gain;
            break;
        }
        default:  // the mixer passes its input through
            if (st.effect) st.effect->Process(block, frames, values.data());
            break;
    }
    if (levels)
        for (int i = 0; i < 2 * frames; ++i) block[i] = block[i] * postwet + input[size_t(i)] * dry;
}


struct ChannelSlot {
    std::uint16_t generation = 0;
    bool active = false;
    bool previousStolen = false;  // the generation before this one was taken
    std::uint64_t soundId = 0;
    std::shared_ptr<const SoundData> data;
    FMOD_MODE mode = 0;
    int loopsLeft = 0;  // -1 = for ever
    double position = 0;  // source frames
    float volume = 1, pitch = 1, frequency = 0, pan = 0;
    bool panSet = false;
    bool paused = false, mute = false;
    int priority = 128;
    std::uint64_t groupId = 0;
    std::vector<FadePoint> fades;
    std::vector<std::uint64_t> chain;  // DSP ids, run from index 0
    FMOD_VECTOR position3D{0, 0, 0}, velocity3D{0, 0, 0};
    float lowPassGain = 1;
    double lowPassState[2] = {};
    float minDistance = 1, maxDistance = 10000;
    float coneInside = 360, coneOutside = 360, coneOutsideVolume = 1;
    bool volumeRamp = false;
    float reverbWet[4] = {1, 1, 1, 1};  // into the system's reverb instances
    float lastGain = -1;  // the gain of the last block mixed, -1 before the first
    float lastSides[4] = {1, 1, 1, 1};  // and its sides' gains: its own pan's left and right, its groups'
    std::uint64_t delayStart = 0, delayEnd = 0;
    bool delayStops = false;
    void* userData = nullptr;
    std::uint64_t startOrder = 0;
    ChannelExtra more;
};

struct Group : Object {
    std::string name;
    float volume = 1;
    bool paused = false, mute = false;
    std::uint64_t parentId = 0;
    // The group `parentId` names, set with it under the lock: the mixer
    // walks up by it (a group that goes moves its children first).
    Group* parent = nullptr;
    std::vector<std::uint64_t> children;
    bool master = false;
    float reverbWet[4] = {1, 1, 1, 1};
    GroupExtra more;
};

class OutputFile {
public:
    bool Open(const std::string& path) {
        SF_INFO info{};
        info.samplerate = kMixRate;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        FFile = sf_open(path.c_str(), SFM_WRITE, &info);
        return FFile != nullptr;
    }
    void Write(const float* frames, int count) {
        if (FFile) sf_writef_float(FFile, frames, count);
    }
    void Close() {
        if (FFile) sf_close(FFile);
        FFile = nullptr;
    }
    ~OutputFile() { Close(); }

private:
    SNDFILE* FFile = nullptr;
};

// A mutex that lends the priority of a thread waiting for it to the thread
// that holds it: a caller of normal priority that holds it while a
// real-time mixer waits runs at the mixer's priority until it lets go, so
// that no thread of normal priority keeps either of them off a processor
// meanwhile. The kernel's priority-inheriting futex: the word holds the
// holder's thread id, taken and let go with one atomic exchange while
// nobody waits; a thread that finds it held waits in the kernel, which
// lends it the waiter's priority and hands it to the highest waiter as it
// is let go.

// The thread's id as the kernel names it, kept (forgotten in a forked child).
inline thread_local std::uint32_t tThreadId = 0;

class InheritingMutex {
public:
    InheritingMutex() {
#if TAVOLIN_AUDIO_TSAN
        __tsan_mutex_create(this, 0);
#endif
    }
    ~InheritingMutex() {
#if TAVOLIN_AUDIO_TSAN
        __tsan_mutex_destroy(this, 0);
#endif
    }
    InheritingMutex(const InheritingMutex&) = delete;
    InheritingMutex& operator=(const InheritingMutex&) = delete;
    void lock() {
#if TAVOLIN_AUDIO_TSAN
        __tsan_mutex_pre_lock(this, 0);
#endif
        std::uint32_t free = 0;
        if (!FWord.compare_exchange_strong(free, Self(), std::memory_order_acquire, std::memory_order_relaxed)) Wait();
#if TAVOLIN_AUDIO_TSAN
        __tsan_mutex_post_lock(this, 0, 0);
#endif
    }
    bool try_lock() {
#if TAVOLIN_AUDIO_TSAN
        __tsan_mutex_pre_lock(this, __tsan_mutex_try_lock);
#endif
        std::uint32_t free = 0;
        const bool taken =
            FWord.compare_exchange_strong(free, Self(), std::memory_order_acquire, std::memory_order_relaxed);
#if TAVOLIN_AUDIO_TSAN
        __tsan_mutex_post_lock(this, taken ? __tsan_mutex_try_lock : __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed,
                               0);
#endif
        return taken;
    }
    void unlock() {
#if TAVOLIN_AUDIO_TSAN
        __tsan_mutex_pre_unlock(this, 0);
#endif
        std::uint32_t mine = Self();
        // With waiters the kernel marks the word, and hands it on itself.
        if (!FWord.compare_exchange_strong(mine, 0, std::memory_order_release, std::memory_order_relaxed))
            while (Futex(FUTEX_UNLOCK_PI_PRIVATE) != 0 && errno == EINTR) {
            }
#if TAVOLIN_AUDIO_TSAN
        __tsan_mutex_post_unlock(this, 0);
#endif
    }

private:
    static std::uint32_t Self() {
        if (!tThreadId) {
            static const int forgetInChild = pthread_atfork(nullptr, nullptr, [] { tThreadId = 0; });
            (void)forgetInChild;
            tThreadId = std::uint32_t(::gettid());
        }
        return tThreadId;
    }
    long Futex(int op) { return ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&FWord), op, 0, nullptr, nullptr, 0); }
    // Waits in the kernel until it hands the word over (retrying where the
    // holder was leaving, or a signal came).
    void Wait() {
        for (;;) {
            if (Futex(FUTEX_LOCK_PI_PRIVATE) == 0) return;
            if (errno == EAGAIN || errno == EINTR) continue;
            // No such futex here: take it in turns.
            for (std::uint32_t free = 0;
                 !FWord.compare_exchange_weak(free, Self(), std::memory_order_acquire, std::memory_order_relaxed);
                 free = 0)
                sched_yield();
            return;
        }
    }
    std::atomic<std::uint32_t> FWord{0};
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
};

// Whether this thread mixes a block now (the lending locks below let a
// mixer wait at the lending mutex itself).
inline thread_local bool tMixing = false;

// A thread knows how many system locks it holds (the mixer holds one for each
// block): what would be let go of under one, and must not be (a stream's
// file), it hands elsewhere; and it waits for another lending lock at the
// lending mutex itself, as a mixer may be waiting for it.
inline thread_local int tSystemLocksHeld = 0;
struct MixingHere {
    MixingHere() { tMixing = true; }
    ~MixingHere() { tMixing = false; }
    MixingHere(const MixingHere&) = delete;
    MixingHere& operator=(const MixingHere&) = delete;
};

// A lock the calls share with the mixers, lending its priority to its
// holder (the mutex above). A lock that hands itself to the next waiter as
// it is let go makes every call in a crowd of callers wait for a thread to
// wake, so a call that finds it held takes its turn among the calls at a
// plain mutex first (which lets a caller take it back at once) and holds
// that turn until it lets go: only one call and the mixers ever wait at the
// lending mutex. A mixer goes to it at once, and so does a call that holds
// a system's lock (a mixer may be waiting for it to let go, lending it its
// priority, which passes on only from one lending mutex to the next).
class LendingLock {
public:
    void lock() {
        if (FLending.try_lock()) {
            FTurn = false;
        } else if (tMixing || tSystemLocksHeld > 0) {
            LockAsMixer();
        } else {
            FCallers.lock();
            FLending.lock();
            FTurn = true;
        }
    }
    bool try_lock() {
        if (!FLending.try_lock()) return false;
        FTurn = false;
        return true;
    }
    void LockAsMixer() {
        FLending.lock();
        FTurn = false;
    }
    void unlock() {
        const bool turn = FTurn;
        FLending.unlock();
        if (turn) FCallers.unlock();
    }

private:
    std::mutex FCallers;
    InheritingMutex FLending;
    bool FTurn = false;  // the holder's: whether it holds the calls' turn
};

// The real-time priority a thread that mixes in real time asks for.
constexpr int kMixerPriority = 10;

// A thread that mixes in real time (SDL's audio thread, the no-sound / WAV
// pacer) asks, once, for a real-time priority, where the system grants one
// (a privileged process, or a limit that allows it): then no thread of
// normal priority delays it, and a call that holds the lock it waits for is
// lent that priority until it lets go. Where none is granted it mixes at
// the priority it has.
void AskRealTimePriority() {
    static thread_local bool asked = false;
    if (asked) return;
    asked = true;
    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 && (policy == SCHED_FIFO || policy == SCHED_RR))
        return;  // its owner gave it one
    param.sched_priority = kMixerPriority;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= 1 &&
        limit.rlim_cur < rlim_t(kMixerPriority)) {
        param.sched_priority = int(limit.rlim_cur);
        pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    }
}

// The system's lock, taken by the calls (nested as they nest) and by the
// mixer around each block. What a call lets go of under it (a released DSP's
// stores, the sound of a channel that ended) is handed to the lock and freed
// as the call's outermost hold ends, once the lock is free, so that the
// mixer never waits on a free; the mixer itself never hands anything over.
//
// A mixer that asks for the lock goes before every call that does not hold
// it yet: a caller making many calls in a row lets it in after the one
// under way, instead of taking the lock back at once each time (a mutex
// hands it to whoever asks first once it is free, mostly the thread that
// let it go). The call under way as it asks runs at the mixer's priority
// until it lets go (the mutex lends it), so a caller of normal priority
// that a busy machine would leave waiting for a processor holds a
// real-time mixer up no longer than its call's own work. The lock keeps
// count of what the mixer waits on: the calls' holds it waited through for
// one block, and the holds in which a call sized an effect's line (which
// the calls do with the lock let go).
//
class SystemLock {
public:
    void lock() {
        if (Mine()) {
            Nested();
            return;
        }
        while (FMixerAsks.load(std::memory_order_acquire)) FMixerAsks.wait(true, std::memory_order_acquire);
        FMutex.lock();
        Held();
    }
    bool try_lock() {
        if (Mine()) {
            Nested();
            return true;
        }
        if (!FMutex.try_lock()) return false;
        Held();
        return true;
    }
    void unlock() {
        --tSystemLocksHeld;
        if (--FDepth > 0) return;
        FOwner.store(std::thread::id(), std::memory_order_relaxed);
        if (FMixerHolds) {
            FMixerHolds = false;
        } else {
            if (TavolinAudio::LineBytesSizedHere() - FSizedBefore >= kSizable)
                FSizingHolds.fetch_add(1, std::memory_order_relaxed);
            if (FMixerAsks.load(std::memory_order_relaxed)) FHoldsAsked.fetch_add(1, std::memory_order_relaxed);
        }
        FReleased.store(Now(), std::memory_order_relaxed);
        if (FDropped.empty()) {
            FMutex.unlock();
            return;
        }
        std::vector<std::shared_ptr<const void>> gone;
        gone.swap(FDropped);
        FMutex.unlock();
    }
    // Under the lock, on a caller's thread: freed after it.
    void Drop(std::shared_ptr<const void> what) { FDropped.push_back(std::move(what)); }

    // The mixer's hold for a block, with how long it waited on a call for it:
    // from its ask to the last release before it took the lock (the time a
    // busy machine takes to run it again after that is not the lock's).
    void MixerLock() {
        if (!FMutex.try_lock()) {
            const std::int64_t asked = Now();
            FMixerAsks.store(true, std::memory_order_release);
            FMutex.LockAsMixer();
            FMixerAsks.store(false, std::memory_order_release);
            FMixerAsks.notify_all();
            const std::int64_t waited = FReleased.load(std::memory_order_relaxed) - asked;
            if (waited > FWorstWait.load(std::memory_order_relaxed))
                FWorstWait.store(waited, std::memory_order_relaxed);
            const int holds = FHoldsAsked.exchange(0, std::memory_order_relaxed);
            if (holds > FMostHolds.load(std::memory_order_relaxed)) FMostHolds.store(holds, std::memory_order_relaxed);
        }
        FDepth = 1;
        ++tSystemLocksHeld;
        FOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        FMixerHolds = true;
    }
    // The longest the mixer waited on a call for the lock since the last
    // ask, in seconds (read on any thread).
    double TakeWorstWait() { return 1e-9 * double(FWorstWait.exchange(0, std::memory_order_relaxed)); }
    // Since the last ask: the calls' holds in which a call sized an
    // effect's line, and the most holds the mixer waited through for a block.
    void TakeHolds(int& sizing, int& waitedThrough) {
        sizing = FSizingHolds.exchange(0, std::memory_order_relaxed);
        waitedThrough = FMostHolds.exchange(0, std::memory_order_relaxed);
    }

private:
    static constexpr long long kSizable = 256 * 1024;  // bytes: a line longer than a second or so
    static std::int64_t Now() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    // Whether this thread holds the lock already (only the holder can find
    // itself named).
    bool Mine() const { return FOwner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }
    void Nested() {
        ++tSystemLocksHeld;
        ++FDepth;
    }
    void Held() {
        ++tSystemLocksHeld;
        FDepth = 1;
        FOwner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        FSizedBefore = TavolinAudio::LineBytesSizedHere();
    }
    LendingLock FMutex;
    int FDepth = 0;
    bool FMixerHolds = false;
    long long FSizedBefore = 0;  // the holding caller's lines sized as it took the lock
    std::vector<std::shared_ptr<const void>> FDropped;
    std::atomic<std::thread::id> FOwner{};  // the thread that holds it, none while it is free
    std::atomic<bool> FMixerAsks{false};
    std::atomic<int> FHoldsAsked{0}, FSizingHolds{0}, FMostHolds{0};
    std::atomic<std::int64_t> FReleased{0}, FWorstWait{0};
};

struct System : Object {
    std::uint64_t id = 0;
    SystemLock lock;
    bool initialized = false;
    FMOD_OUTPUTTYPE output = FMOD_OUTPUTTYPE_AUTODETECT;
    bool outputChosen = false;
    FMOD_INITFLAGS flags = 0;
    std::vector<ChannelSlot> slots;
    std::uint64_t masterId = 0;
    std::uint64_t clock = 0;
    std::uint64_t playOrder = 0;
    bool suspended = false;
    FMOD_VECTOR listenerPos{0, 0, 0}, listenerVel{0, 0, 0}, listenerForward{0, 0, 1}, listenerUp{0, 1, 0};
    std::vector<float> mixBuffer;
    std::vector<float> blockScratch;     // a channel's block
    std::vector<float> resampleScratch;  // a resampling run's source frames
    std::vector<float> seekBlock;        // where a moved channel was, fading out
    std::vector<float> wayScratch;       // a chain's other way in a block of change
    TavolinAudio::EffectShared effects;
    TavolinAudio::SystemReverb reverb;
    std::vector<std::uint64_t> zoneIds;
    std::vector<TavolinAudio::ReverbZone> zoneScratch;
    // outputs
    OutputFile wav;
    SDL_AudioDeviceID device = 0;
    std::thread pacer;
    std::mutex pacerLock;
    std::condition_variable pacerWake;
    bool pacerStop = false;
    SystemExtra more;
    std::shared_ptr<StreamReader> streamReader;  // made with the first stream
    std::vector<std::uint64_t> geometryIds;
    // A polygon's corners in the world as the mixer works out occlusion.
    mutable std::vector<FMOD_VECTOR> worldScratch;

    void MixBlock(float* out, int frames);
    void StopOutput();
};

void BeginEffectsBlock(System& s, int frames);
void SendToReverb(System& s, const ChannelSlot& slot, const float* block, int produced, float from, float base,
                  const float* panFrom, const float* pan, int frames);

LendingLock gObjectsLock;
std::unordered_map<std::uint64_t, std::shared_ptr<Object>> gObjects;
std::uint64_t gNextId = 0x1000;

// The registry's lock is held only to link or unlink an entry made or let go
// of outside it, so that the mixer's look-ups never wait on an allocation.
std::uint64_t Register(std::shared_ptr<Object> object) {
    std::unordered_map<std::uint64_t, std::shared_ptr<Object>> made;
    made.emplace(0, std::move(object));
    auto node = made.extract(made.begin());
    std::lock_guard guard(gObjectsLock);
    gNextId += 0x10;
    node.key() = gNextId;
    gObjects.insert(std::move(node));
    return gNextId;
}

// (No object type derives from another: the type is matched exactly, which
// the mixer's many look-ups find cheaper than a cast.)
template <typename T>
std::shared_ptr<T> Find(std::uint64_t id) {
    std::lock_guard guard(gObjectsLock);
    auto it = gObjects.find(id);
    if (it == gObjects.end() || typeid(*it->second) != typeid(T)) return nullptr;
    return std::static_pointer_cast<T>(it->second);
}

// A group by its id, with the registry's lock held by the caller (nothing
// kept alive by it: for a walk under the system's lock).
Group* FoundGroup(std::uint64_t id) {
    auto it = gObjects.find(id);
    if (it == gObjects.end() || typeid(*it->second) != typeid(Group)) return nullptr;
    return static_cast<Group*>(it->second.get());
}

void Unregister(std::uint64_t id) {
    decltype(gObjects)::node_type gone;  // let go of after the lock
    std::lock_guard guard(gObjectsLock);
    gone = gObjects.extract(id);
}

template <typename H>
std::uint64_t IdOf(H* handle) { return reinterpret_cast<std::uintptr_t>(handle); }
template <typename H>
H* HandleOf(std::uint64_t id) { return reinterpret_cast<H*>(static_cast<std::uintptr_t>(id)); }

// ---------------------------------------------------------------- channels

std::uint64_t ChannelHandle(const System& s, int slot) {
    return kChannelTag | ((s.id & 0xFFFFFFull) << 32) | (std::uint64_t(slot) << 16) |
           s.slots[slot].generation;
}

// Resolves a channel handle under its system's lock held by the caller.
struct ChannelRef {
    std::shared_ptr<System> system;
    std::unique_lock<SystemLock> guard;
    ChannelSlot* slot = nullptr;
    int index = -1;
    FMOD_RESULT result = FMOD_ERR_INVALID_HANDLE;
};

ChannelRef ResolveChannel(FMOD_CHANNEL* handle) {
    ChannelRef ref;
    const std::uint64_t v = IdOf(handle);
    if ((v & 0xFF00000000000000ull) != kChannelTag) return ref;
    ref.system = Find<System>((v >> 32) & 0xFFFFFFull);
    if (!ref.system) return ref;
    ref.guard = std::unique_lock(ref.system->lock);
    const int index = int((v >> 16) & 0xFFFF);
    const std::uint16_t generation = std::uint16_t(v & 0xFFFF);
    if (index >= int(ref.system->slots.size())) return ref;
    ChannelSlot& slot = ref.system->slots[index];
    if (slot.generation == generation) {
        if (!slot.active) return ref;
    } else {
        if (std::uint16_t(slot.generation - 1) == generation && slot.previousStolen)
            ref.result = FMOD_ERR_CHANNEL_STOLEN;
        return ref;
    }
    ref.slot = &slot;
    ref.index = index;
    ref.result = FMOD_OK;
    return ref;
}

void OnChannelEnd(ChannelSlot& slot);

// The group the caller knows a channel or group to be in: past the stand-ins
// of released groups.
std::uint64_t ListedGroup(std::uint64_t id) {
    int depth = 0;
    while (id && depth++ < 256) {
        auto g = Find<Group>(id);
        if (!g || !g->more.standIn) break;
        id = g->parentId;
    }
    return id;
}

void DetachChain(ChannelSlot& slot) {
    for (auto id : slot.chain)
        if (auto dsp = Find<Dsp>(id)) dsp->attachedTo = 0;
    slot.chain.clear();
}

// (Its sound is let go of on a caller's thread: Sweep.)
void EndChannel(ChannelSlot& slot) {
    if (slot.more.owner) slot.more.owner->more.ended = true;
    OnChannelEnd(slot);
    DetachChain(slot);
    slot.active = false;
    slot.fades.clear();
    slot.more.fading = false;
    slot.more.heardChain.Clear();
    slot.more.tail.clear();
    slot.more.seekLevel = 0;
}

// The end of a stopped channel's fade: what it kept for the fade goes.
void FinishFade(ChannelSlot& slot) {
    if (slot.more.owner) slot.more.owner->more.ended = true;
    slot.more.fading = false;
    slot.more.heardChain.Clear();
    slot.more.tail.clear();
    slot.more.seekLevel = 0;
    slot.more.declick = 0;
}

void PlanStream(const ChannelSlot& slot);

// The caller's stop: the channel ends at once, and while it was heard it
// fades out over the next few milliseconds of the mix, through its chain as
// it was heard (a change of the chain made with the stop is not heard); a
// stream keeps the pages of the fade from now (the stream played again
// next makes room for itself).
void StopChannel(ChannelSlot& slot) {
    const bool heard = slot.active && slot.more.started && slot.more.declick > 0;
    auto data = slot.data;
    HeardChain chain = std::move(slot.more.heardChain);
    EndChannel(slot);
    if (!heard) return;
    slot.data = std::move(data);
    slot.more.heardChain = std::move(chain);
    slot.more.fading = true;
    PlanStream(slot);
}

// A slot for a new channel: a free one, before one whose stopped channel
// still fades; -1 when every slot plays.
int FreeSlot(const System& s) {
    int fading = -1;
    for (size_t i = 0; i < s.slots.size(); ++i)
        if (!s.slots[i].active) {
            if (!s.slots[i].more.fading) return int(i);
            if (fading < 0) fading = int(i);
        }
    return fading;
}

// Loads a sound through libsndfile, from a file or a memory block.
struct MemoryReader {
    const unsigned char* data;
    sf_count_t size;
    sf_count_t pos;
};

sf_count_t MemLength(void* user) { return static_cast<MemoryReader*>(user)->size; }
sf_count_t MemSeek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<MemoryReader*>(user);
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->size;
    sf_count_t next = base + offset;
    if (next < 0 || next > m->size) return -1;
    m->pos = next;
    return m->pos;
}
sf_count_t MemRead(void* ptr, sf_count_t count, void* user) {
    auto* m = static_cast<MemoryReader*>(user);
    sf_count_t n = std::min(count, m->size - m->pos);
    if (n <= 0) return 0;
    std::memcpy(ptr, m->data + m->pos, size_t(n));
    m->pos += n;
    return n;
}
sf_count_t MemWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t MemTell(void* user) { return static_cast<MemoryReader*>(user)->pos; }

void ReadMetadata(SNDFILE* file, const SF_INFO& info, std::uint64_t frames, SoundExtra& extra);

// A file read through a caller's file system or watched by one.
struct HookedFile;
SNDFILE* OpenHooked(const FileSystemHooks& hooks, const char* name, SF_INFO& info, HookedFile*& hooked,
                    FMOD_RESULT& result);
void CloseHooked(HookedFile* hooked);
SF_VIRTUAL_IO HookedIo();

// Whether libsndfile's seeks land exactly in a file of this format: plain
// PCM in any container but Ogg or MPEG (FLAC's included). Elsewhere a
// decoder sought gives other frames than one read straight through.
bool SeeksExactly(int format) {
    const int container = format & SF_FORMAT_TYPEMASK;
    if (container == SF_FORMAT_OGG) return false;
    if (container == SF_FORMAT_MPEG) return false;
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_16:
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_PCM_32:
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
        case SF_FORMAT_ULAW:
        case SF_FORMAT_ALAW: return true;
        default: return false;
    }
}

#include "platform/audio/AudioLibraryStream.inc"

// A channel's view of its source: the samples in memory or its stream.
struct SourceView {
    const float* memory = nullptr;
    StreamFile* stream = nullptr;
    int channels = 1;
    std::uint64_t frames = 0;
    bool wait = true;  // for a page of a stream not read yet

    explicit SourceView(const SoundData& d)
        : memory(d.stream ? nullptr : d.samples.data()), stream(d.stream.get()), channels(d.channels),
          frames(d.frames), wait(!d.stream || d.stream->waits) {}
    float At(std::uint64_t frame, int c) const {
        if (frame >= frames) return 0.0f;
        if (memory) return memory[frame * std::uint64_t(channels) + std::uint64_t(c)];
        std::uint64_t one = 1;
        const float* p = stream->Frames(frame, one, wait);
        return p ? p[c] : 0.0f;
    }
    // Up to `count` frames from `from` in one piece (fewer from a stream's
    // page). None where the sound cannot give a frame (count 0), or where a
    // stream's page is not read yet (count: the frames on that stay so).
    const float* Frames(std::uint64_t from, std::uint64_t& count) const {
        if (from >= frames) {
            count = 0;
            return nullptr;
        }
        count = std::min(count, frames - from);
        return memory ? memory + from * std::uint64_t(channels) : stream->Frames(from, count, wait);
    }
};

FMOD_RESULT Decode(const char* nameOrData, FMOD_MODE mode, const FMOD_CREATESOUNDEXINFO* exinfo,
                   std::shared_ptr<SoundData>& out, SoundExtra& extra, const FileSystemHooks* hooks = nullptr) {
    HookedFile* hooked = nullptr;
    if (!nameOrData) return FMOD_ERR_INVALID_PARAM;
    if (exinfo && exinfo->cbsize != int(sizeof(FMOD_CREATESOUNDEXINFO))) return FMOD_ERR_INVALID_PARAM;
    SF_INFO info{};
    SNDFILE* file = nullptr;
    MemoryReader memory{};
    if (mode & FMOD_OPENMEMORY) {
        if (!exinfo || exinfo->length == 0) return FMOD_ERR_INVALID_PARAM;
        if (exinfo->fileoffset >= exinfo->length) return FMOD_ERR_FILE_EOF;
        memory.data = reinterpret_cast<const unsigned char*>(nameOrData) + exinfo->fileoffset;
        memory.size = sf_count_t(exinfo->length - exinfo->fileoffset);
        SF_VIRTUAL_IO io{MemLength, MemSeek, MemRead, MemWrite, MemTell};
        file = sf_open_virtual(&io, SFM_READ, &info, &memory);
        if (!file) return memory.size < 12 ? FMOD_ERR_FILE_EOF : FMOD_ERR_FORMAT;
    } else if ((hooks && (hooks->Replaced() || hooks->Watched())) || (mode & FMOD_CREATESTREAM)) {
        // (A stream reads its file through our own calls too: it may open it
        // again from its start.)
        FMOD_RESULT result = FMOD_OK;
        file = OpenHooked(hooks ? *hooks : FileSystemHooks{}, nameOrData, info, hooked, result);
        if (!file) return result;
    } else {
        struct stat st {};
        if (::stat(nameOrData, &st) != 0) return FMOD_ERR_FILE_NOTFOUND;
        if (!S_ISREG(st.st_mode)) return FMOD_ERR_FILE_BAD;
        file = sf_open(nameOrData, SFM_READ, &info);
        if (!file) {
            const int err = sf_error(nullptr);
            if (err == SF_ERR_SYSTEM) return FMOD_ERR_FILE_BAD;
            return st.st_size < 12 ? FMOD_ERR_FILE_EOF : FMOD_ERR_FORMAT;
        }
    }
    auto data = std::make_shared<SoundData>();
    FMOD_RESULT result = FMOD_OK;
    if (info.channels < 1 || info.channels > 2 || info.samplerate < 100 || info.samplerate > 384000 ||
        info.frames < 0) {
        result = FMOD_ERR_FORMAT;
    } else if (mode & FMOD_CREATESTREAM) {
        // A stream keeps its file open (through the caller's file system
        // too) and reads it as it plays.
        auto stream = std::shared_ptr<StreamFile>(new StreamFile, StreamFileCloser{});
        stream->hooked = std::exchange(hooked, nullptr);
        stream->io = HookedIo();
        stream->source = stream->hooked;
        if (mode & FMOD_OPENMEMORY) {
            // Read from a copy of the caller's block, which may go after this call.
            sf_close(file);
            stream->memory.assign(memory.data, memory.data + memory.size);
            stream->reader = MemoryReader{stream->memory.data(), sf_count_t(stream->memory.size()), 0};
            stream->io = SF_VIRTUAL_IO{MemLength, MemSeek, MemRead, MemWrite, MemTell};
            stream->source = &stream->reader;
            info = SF_INFO{};
            file = sf_open_virtual(&stream->io, SFM_READ, &info, stream->source);
            if (!file) return FMOD_ERR_FORMAT;
        }
        stream->seeksExactly = SeeksExactly(info.format);
        stream->file = file;
        stream->channels = data->channels = info.channels;
        stream->frames = data->frames = std::uint64_t(info.frames);
        data->rate = info.samplerate;
        ReadMetadata(file, info, data->frames, extra);
        // Its pages made here, the first of them read: the mixer only reads into them.
        stream->Open();
        std::uint64_t first = 1;
        if (data->frames > 0 && (stream->Frames(0, first, true), first == 0)) return FMOD_ERR_FILE_EOF;
        data->stream = std::move(stream);
        out = std::move(data);
        return FMOD_OK;
    } else if (std::uint64_t(info.frames) * std::uint64_t(info.channels) > kMaxSamples) {
        result = FMOD_ERR_MEMORY;
    } else {
        data->channels = info.channels;
        data->rate = info.samplerate;
        // The frame count is a promise of the header: read in pieces and keep what arrives.
        std::vector<float> piece(4096 * size_t(info.channels));
        for (;;) {
            const sf_count_t got = sf_readf_float(file, piece.data(), 4096);
            if (got <= 0) break;
            data->samples.insert(data->samples.end(), piece.begin(),
                                 piece.begin() + got * info.channels);
            if (data->samples.size() > kMaxSamples) {
                result = FMOD_ERR_MEMORY;
                break;
            }
        }
        data->frames = data->samples.size() / size_t(info.channels);
        for (float& v : data->samples)
            if (!std::isfinite(v)) v = 0;
        if (result == FMOD_OK && data->frames == 0 && info.frames > 0) result = FMOD_ERR_FILE_EOF;
        if (result == FMOD_OK) ReadMetadata(file, info, data->frames, extra);
    }
    sf_close(file);
    CloseHooked(hooked);
    if (result == FMOD_OK) out = std::move(data);
    return result;
}

float FadeGain(const ChannelSlot& slot, std::uint64_t clock) {
    const auto& f = slot.fades;
    if (f.empty()) return 1;
    if (clock <= f.front().clock) return f.front().volume;
    if (clock >= f.back().clock) return f.back().volume;
    for (size_t i = 1; i < f.size(); ++i) {
        if (clock <= f[i].clock) {
            const double span = double(f[i].clock - f[i - 1].clock);
            const double t = span > 0 ? double(clock - f[i - 1].clock) / span : 1.0;
            return float(f[i - 1].volume + (f[i].volume - f[i - 1].volume) * t);
        }
    }
    return f.back().volume;
}

#include "platform/audio/AudioLibraryMix.inc"

// A channel's loop as the mixer reads its sound: frames [start, end) repeat
// while loops are left.
struct LoopView {
    bool looping = false;
    std::int64_t start = 0, end = 0, frames = 0;
    std::int64_t Span() const { return end - start; }
    // Where the cursor's pass ends: the loop's end while it loops, else the sound's.
    std::int64_t EndOf(const SourceCursor& c) const { return looping && c.loopsLeft != 0 ? end : frames; }
};

LoopView LoopOf(FMOD_MODE mode, double loopStart, double loopEnd, const SoundData& d) {
    LoopView v;
    v.frames = std::int64_t(d.frames);
    v.looping = (mode & FMOD_LOOP_NORMAL) && d.frames > 0;
    v.start = std::int64_t(std::min(loopStart, double(d.frames > 0 ? d.frames - 1 : 0)));
    v.end = loopEnd >= 0 && loopEnd < double(d.frames) ? std::int64_t(loopEnd) + 1 : std::int64_t(d.frames);
    if (v.end <= v.start) v.looping = false;
    return v;
}

LoopView LoopOf(const ChannelSlot& slot, const SoundData& d) {
    return LoopOf(slot.mode, slot.more.loopStart, slot.more.loopEnd, d);
}

// The source frames a resampling run reads are numbered on from the cursor's
// frame i0 through the loop's passes: after the loop's end come its start's
// frames again, as long as loops are left, then the rest of the sound. The
// frames before i0 are the sound's, or, once the cursor came round its loop,
// the loop's end's before its start. This is the frame of the sound that
// run frame q reads (outside the sound where there is none), and `run`, for
// how many frames on the reading goes on in step.
std::int64_t MapFrame(const LoopView& lv, const SourceCursor& c, std::int64_t i0, std::int64_t q, std::int64_t& run) {
    constexpr std::int64_t kAll = std::int64_t(1) << 62;
    const std::int64_t span = lv.Span();
    if (q < i0) {
        if (c.wrapped && lv.looping && i0 >= lv.start && q < lv.start) {
            const std::int64_t k = (lv.start - q + span - 1) / span;
            run = std::min(lv.start - (k - 1) * span, i0) - q;
            return q + k * span;
        }
        run = i0 - q;
        return q;
    }
    if (lv.looping && c.loopsLeft != 0) {
        if (q < lv.end) {
            run = lv.end - q;
            return q;
        }
        const std::int64_t k = (q - lv.end) / span + 1;
        if (c.loopsLeft > 0 && k >= c.loopsLeft) {
            run = kAll;
            return q - std::int64_t(c.loopsLeft) * span;
        }
        run = lv.end + k * span - q;
        return q - k * span;
    }
    run = kAll;
    return q;
}

// Copies `count` run frames from `first` on into one array a side (`right`
// only for a stereo sound). Frames outside the sound are silence, or, with
// `holdLast`, past its end its last frame again.
void FillRun(const SourceView& source, const LoopView& lv, const SourceCursor& c, std::int64_t i0, bool holdLast,
             std::int64_t first, int count, float* left, float* right) {
    for (int done = 0; done < count;) {
        std::int64_t run = 0;
        const std::int64_t real = MapFrame(lv, c, i0, first + done, run);
        std::int64_t n = std::min<std::int64_t>(run, count - done);
        float* l = left + done;
        float* r = right ? right + done : nullptr;
        if (real < 0 || real >= lv.frames) {
            if (real < 0) n = std::min(n, -real);
            const bool hold = holdLast && real >= lv.frames && lv.frames > 0;
            const float a = hold ? source.At(std::uint64_t(lv.frames - 1), 0) : 0.0f;
            const float b = hold && right ? source.At(std::uint64_t(lv.frames - 1), 1) : 0.0f;
            std::fill(l, l + n, a);
            if (r) std::fill(r, r + n, b);
        } else {
            std::uint64_t got = std::uint64_t(std::min(n, lv.frames - real));
            const float* from = source.Frames(std::uint64_t(real), got);
            if (!from) {
                // A frame the stream's file cannot give, or frames not read
                // in time: silence.
                n = got > 0 ? std::int64_t(got) : 1;
                std::fill(l, l + n, 0.0f);
                if (r) std::fill(r, r + n, 0.0f);
            } else {
                n = std::int64_t(got);
                if (source.channels == 1) {
                    std::memcpy(l, from, sizeof(float) * size_t(n));
                    if (r) std::memcpy(r, from, sizeof(float) * size_t(n));
                } else {
                    for (std::int64_t i = 0; i < n; ++i) {
                        l[i] = from[2 * i];
                        if (r) r[i] = from[2 * i + 1];
                    }
                }
            }
        }
        done += int(n);
    }
}

// The source frames a resampling run takes at most, and the frames of its
// scratch (a side) with the widest kernel's taps around them.
constexpr int kRunFrames = 4096;
constexpr int kScratchFrames = kRunFrames + 512;
// The fastest a channel plays through its sound, in source frames a frame.
constexpr double kMaxStep = 16777216.0;

// Plays `count` frames from the cursor into a stereo block, `step` source
// frames a frame, through the loop and the resampling method; fewer at the
// sound's end.
int Resample(const SourceView& source, const LoopView& lv, SourceCursor& cur, float* out, int count, double step,
             int method, std::vector<float>& scratch) {
    step = std::isfinite(step) ? std::clamp(step, 0.0, kMaxStep) : 0.0;
    const SincBank* bank = method == FMOD_DSP_RESAMPLER_CUBIC || method == FMOD_DSP_RESAMPLER_SPLINE
                               ? &KernelOf(method).BankFor(std::clamp(step, 1.0, 4.0))
                               : nullptr;
    const bool nearest = method == FMOD_DSP_RESAMPLER_NOINTERP;
    const int half = bank ? bank->half : 1;
    const int taps = bank ? bank->taps : 2;
    const int sides = source.channels == 2 ? 2 : 1;
    if (scratch.size() < 2 * size_t(kScratchFrames)) scratch.assign(2 * size_t(kScratchFrames), 0.0f);
    const double span = double(lv.Span());
    const std::uint64_t step64 = std::uint64_t(std::llround(step * kFixedOne));
    const int runMost = step > 0 ? int(std::clamp(std::floor(kRunFrames / step), 1.0, double(count))) : count;
    int done = 0;
    while (done < count) {
        // At or past its pass's end the cursor comes round the loop, or the sound is over.
        if (cur.position >= double(lv.EndOf(cur))) {
            if (!(lv.looping && cur.loopsLeft != 0)) break;
            if (cur.loopsLeft > 0) --cur.loopsLeft;
            cur.wrapped = true;
            cur.position = double(lv.start) + std::fmod(cur.position - double(lv.end), span);
            if (cur.position >= double(lv.frames)) cur.position = 0;
            continue;
        }
        const double p0 = cur.position;
        // This run's frames: as many as the scratch holds, up to the last end
        // (past every loop left) where the sound is over.
        int m = std::min(count - done, runMost);
        if (!(lv.looping && cur.loopsLeft < 0) && step > 0) {
            const double last = lv.looping && cur.loopsLeft > 0 ? double(lv.frames) + double(cur.loopsLeft) * span
                                                               : double(lv.frames);
            const double until = std::ceil((last - p0) / step);
            if (until < double(m)) {
                int n = std::max(0, int(until));
                while (n > 0 && p0 + double(n - 1) * step >= last) --n;
                while (n < m && p0 + double(n) * step < last) ++n;
                m = n;
            }
        }
        if (m <= 0) break;
        // The run starts `half - 1` frames before the cursor's frame, where the
        // first position's taps start: the kernel's centre falls on the cursor.
        const std::int64_t i0 = std::int64_t(p0);
        const std::int64_t base = i0 - (half - 1);
        const std::uint64_t pos = std::uint64_t((p0 - double(i0)) * kFixedOne);
        const int need = int(((pos + std::uint64_t(m - 1) * step64) >> 32) + std::uint64_t(taps) + 1);
        const float* side[2];
        if (source.memory && sides == 1 && base >= 0 && base + need <= lv.EndOf(cur) &&
            !(cur.wrapped && lv.looping && i0 >= lv.start && base < lv.start)) {
            // The sound's own frames, as they are.
            side[0] = side[1] = source.memory + base;
        } else {
            float* l = scratch.data();
            float* r = l + kScratchFrames;
            FillRun(source, lv, cur, i0, !bank && !nearest, base, need, l, sides == 2 ? r : nullptr);
            side[0] = l;
            side[1] = r;
        }
        float* to = out + 2 * size_t(done);
        if (bank) ResampleSinc(*bank, side, sides, pos, step64, m, to);
        else if (nearest) ResampleNearest(side, sides, pos, step64, m, to);
        else ResampleLinear(side, sides, pos, step64, m, to);
        done += m;
        // The cursor goes on, round the loop for each of its ends it passed.
        double v = p0 + double(m) * step;
        if (lv.looping && cur.loopsLeft != 0 && v >= double(lv.end)) {
            std::int64_t k = std::int64_t((v - double(lv.end)) / span) + 1;
            if (cur.loopsLeft > 0) {
                k = std::min<std::int64_t>(k, cur.loopsLeft);
                cur.loopsLeft -= int(k);
            }
            v -= double(k) * span;
            cur.wrapped = true;
        }
        cur.position = v;
    }
    return done;
}

// The pages of a stream a channel reading from `cur` through the loop `lv`
// needs for its next `ahead` source frames, the most pressing first: where
// it is, the page before for the resampler's look-back, and those ahead of
// it through its loop. At most StreamFile::kWanted, into `want`.
int PlanPages(const LoopView& lv, const SourceCursor& cur, std::int64_t ahead, std::int64_t* want) {
    constexpr std::int64_t kPage = std::int64_t(StreamFile::kPageFrames);
    int n = 0;
    auto add = [&](std::int64_t frame) {
        if (frame < 0 || frame >= lv.frames || n >= StreamFile::kWanted) return;
        const std::int64_t page = frame / kPage;
        if (std::find(want, want + n, page) == want + n) want[n++] = page;
    };
    const std::int64_t i0 = std::int64_t(cur.position);
    std::int64_t run = 0;
    add(MapFrame(lv, cur, i0, i0, run));
    add(MapFrame(lv, cur, i0, i0 - 64, run));
    for (std::int64_t q = i0; q < i0 + ahead && n < StreamFile::kWanted;) {
        const std::int64_t real = MapFrame(lv, cur, i0, q, run);
        if (real < 0 || real >= lv.frames) break;
        const std::int64_t len = std::min({run, i0 + ahead - q, lv.frames - real});
        if (len <= 0) break;
        for (std::int64_t f = real - real % kPage; f < real + len; f += kPage) add(f);
        q += len;
    }
    return n;
}

// The source frames a channel reads a frame at its pitch (at least 1 and
// at most 16, for planning).
double PlanStep(const ChannelSlot& slot) {
    const double step = double(slot.frequency) * double(slot.pitch) / kMixRate;
    return std::isfinite(step) ? std::clamp(step, 1.0, 16.0) : 1.0;
}

// The source frames past the last frame a fade plays that its resampling
// may read (the widest kernel's reach at its widest).
constexpr std::int64_t kFadeReach = 160;

// Keeps the pages the rest of a channel's fades read where it no longer
// plays: where a move left it (fading out as the new place fades in) and,
// stopped, where it stopped. The pages are kept (none is let go of to make
// room, for this channel or another of the stream) for a block or two of
// the mixer's; every block that mixes the fade keeps them again. Only pages
// read already are kept: one that is not is not asked for (a file decoded
// straight on would be taken back there for a few frames), and its frames
// fade out as the silence they would have played.
void KeepFadePages(const ChannelSlot& slot, StreamFile& stream, std::uint64_t clock) {
    const bool seeking = slot.more.seekLevel > 0;
    const bool stopping = !slot.active && slot.more.fading && slot.more.declick > 0;
    if (!seeking && !stopping) return;
    const LoopView lv = LoopOf(slot, *slot.data);
    const double step = PlanStep(slot);
    auto keep = [&](const SourceCursor& from, float level) {
        const std::int64_t frames = std::int64_t(std::ceil(double(level) * kDeclickFrames * step)) + kFadeReach;
        std::int64_t pages[StreamFile::kWanted];
        const int n = PlanPages(lv, from, frames, pages);
        for (int i = 0; i < n; ++i)
            if (stream.Holds(pages[i])) stream.Keep(pages[i], clock + 2 * kBlockFrames);
    };
    if (seeking) keep(slot.more.seekFrom, slot.more.seekLevel);
    if (stopping) keep(SourceCursor{slot.position, slot.loopsLeft, slot.more.wrapped}, slot.more.declick);
}

// Tells a stream which of its pages its channel needs next: the next stretch
// of playing from where it is, through its loop, at its pitch (twice as long
// while a call's move of it is under way: the pages it plays on while the
// move decodes its way further on are kept as the move passes them, and
// none of its loop is let go of for the move's pages); and keeps the pages
// its fades read where it no longer plays. A stopped channel's fade only
// keeps its pages: the channel that plays the stream (if any) plans them.
void PlanStream(const ChannelSlot& slot) {
    if (!slot.data || !slot.data->stream) return;
    StreamFile& stream = *slot.data->stream;
    const std::uint64_t clock = slot.more.owner ? slot.more.owner->clock : 0;
    stream.PlanAt(clock);
    KeepFadePages(slot, stream, clock);
    if (!slot.active) return;
    std::int64_t want[StreamFile::kWanted];
    const SourceCursor cur{slot.position, slot.loopsLeft, slot.more.wrapped};
    const double seconds = StreamFile::kAheadSeconds * (stream.Moving() ? 2 : 1);
    const int n = PlanPages(LoopOf(slot, *slot.data), cur, std::int64_t(PlanStep(slot) * kMixRate * seconds), want);
    stream.Want(want, n);
}

// A call that moves where a stream's channel reads (a new position, loop or
// loop mode; the stream played again) has the first pages of the new place
// read before the move lands, as the stream's making reads its first pages,
// so that the mixer finds them in the very block the move lands in however
// far behind the stream's reader is (or stalled on another stream's file):
//   Begin, under the system's lock: the pages are pinned, room made for
//     them, and the reader leaves the stream alone (a file decoded straight
//     on is not taken back to the old place meanwhile); a channel at its
//     sound's end waits there for the move instead of ending;
//   Read, with the call's hold of the lock let go: the call reads them (the
//     mixer plays on where the channel was);
//   End, under the lock again: unpinned, and the call makes its change.
// On the mixing thread (a caller's DSP making the call) nothing is read:
// the move lands at once and the reader catches up.
class StreamMove {
public:
    static bool Wanted(const ChannelSlot& slot) { return slot.data && slot.data->stream && !tMixing; }
    // The first pages a channel reads from `cur` through `lv` at `step`:
    // those of as many frames as a stream's first pages hold (twice as many
    // played fast), through its loop, in the order they are read: as they
    // are played, the page before the channel's first, so that each run of
    // them (and the reader after the last) reads its file straight on.
    void Plan(const LoopView& lv, const SourceCursor& cur, double step) {
        std::int64_t want[StreamFile::kWanted];
        const auto ahead = std::int64_t(std::min(step, 2.0) * StreamFile::kFirstPages * StreamFile::kPageFrames);
        const int n = PlanPages(lv, cur, ahead, want);
        FCount = std::min(n, kMost);
        std::copy(want, want + FCount, FPages);
        if (FCount > 1 && FPages[1] == FPages[0] - 1) std::swap(FPages[0], FPages[1]);
    }
    // The first pages of the sound, where it starts.
    void PlanStart(const SoundData& data) {
        FCount = 0;
        for (int i = 0; i < StreamFile::kFirstPages && std::uint64_t(i) * StreamFile::kPageFrames < data.frames; ++i)
            FPages[FCount++] = i;
    }
    void Begin(const std::shared_ptr<System>& system, std::shared_ptr<const SoundData> data, ChannelSlot* slot) {
        FSystem = system;
        FData = std::move(data);
        StreamFile& stream = *FData->stream;
        FCount = stream.Pin(FPages, FCount, FSlots);
        if (slot) {
            FSlot = int(slot - system->slots.data());
            FGeneration = slot->generation;
            ++slot->more.moving;
            PlanStream(*slot);  // where it plays on meanwhile, reaching further (and room for the pages)
        } else {
            stream.MakeRoom();
        }
    }
    void Read() { FData->stream->ReadPinned(FPages, FCount); }
    // Under the system's lock.
    void End() {
        FData->stream->Unpin(FSlots, FCount);
        if (ChannelSlot* slot = Slot(); slot && slot->more.moving > 0) --slot->more.moving;
    }
    // The channel it was begun on, still playing its sound (under the lock).
    ChannelSlot* Slot() const {
        if (FSlot < 0 || size_t(FSlot) >= FSystem->slots.size()) return nullptr;
        ChannelSlot& slot = FSystem->slots[size_t(FSlot)];
        return slot.generation == FGeneration && slot.active && slot.data == FData ? &slot : nullptr;
    }
    // Reads the pages, then, under the lock, ends the move and makes the
    // change on the channel if it still plays the sound (stopped or taken
    // meanwhile, the call came first: nothing is left to change).
    template <class Change>
    FMOD_RESULT Land(const Change& change) {
        Read();
        std::lock_guard guard(FSystem->lock);
        End();
        if (ChannelSlot* slot = Slot()) change(*slot);
        return FMOD_OK;
    }
private:
    static constexpr int kMost = StreamFile::kPinned / 2;
    std::shared_ptr<System> FSystem;
    std::shared_ptr<const SoundData> FData;
    std::int64_t FPages[kMost] = {};
    int FSlots[kMost] = {};
    int FCount = 0;
    int FSlot = -1;
    std::uint16_t FGeneration = 0;
};

// Reads up to `want` frames of a channel's sound into a stereo block from the
// cursor, `step` source frames a frame, through the loop, the delays and
// the resampling method; fewer at the sound's end. A delayed end that stops
// the channel sets delayEnded.
int ReadSource(const ChannelSlot& slot, SourceCursor& cur, float* block, int want, double step, std::uint64_t clock,
               int method, bool& delayEnded, std::vector<float>& scratch) {
    const SoundData& d = *slot.data;
    const SourceView source(d);
    const LoopView lv = LoopOf(slot, d);
    const std::uint64_t blockEnd = clock + std::uint64_t(want);
    if (step == 1.0 && cur.position == std::floor(cur.position) && slot.delayStart <= clock &&
        (slot.delayEnd == 0 || slot.delayEnd >= blockEnd)) {
        // Whole frames at the mixing rate: copied in runs up to the loop's or the sound's end.
        int produced = 0;
        const bool looping = (slot.mode & FMOD_LOOP_NORMAL) && d.frames > 0;
        const std::uint64_t loopStart = std::min(std::uint64_t(slot.more.loopStart), d.frames > 0 ? d.frames - 1 : 0);
        const std::uint64_t loopEnd = slot.more.loopEnd >= 0 && slot.more.loopEnd < double(d.frames)
                                          ? std::uint64_t(slot.more.loopEnd) + 1
                                          : d.frames;
        std::uint64_t pos = std::uint64_t(cur.position);
        while (produced < want) {
            const std::uint64_t end = looping && cur.loopsLeft != 0 ? loopEnd : d.frames;
            if (pos >= end) {
                if (looping && cur.loopsLeft != 0 && loopEnd > loopStart) {
                    if (cur.loopsLeft > 0) --cur.loopsLeft;
                    cur.wrapped = true;
                    pos = loopStart + (pos - loopEnd) % (loopEnd - loopStart);
                    continue;
                }
                break;
            }
            std::uint64_t n = std::min<std::uint64_t>(std::uint64_t(want - produced), end - pos);
            const float* from = source.Frames(pos, n);
            if (n == 0) break;
            float* to = block + 2 * size_t(produced);
            if (!from) {
                std::fill(to, to + 2 * size_t(n), 0.0f);  // a stream's frames not read in time
            } else if (d.channels == 1) {
                for (std::uint64_t i = 0; i < n; ++i) to[2 * i] = to[2 * i + 1] = from[i];
            } else {
                std::memcpy(to, from, sizeof(float) * 2 * size_t(n));
            }
            produced += int(n);
            pos += n;
        }
        cur.position = double(pos);
        return produced;
    }
    // A delayed start keeps the channel silent and in place until its clock;
    // from a delayed end on it stops or falls silent.
    const int from = slot.delayStart > clock ? int(std::min<std::uint64_t>(slot.delayStart - clock, std::uint64_t(want))) : 0;
    int to = want;
    if (slot.delayEnd != 0)
        to = slot.delayEnd <= clock ? from : int(std::clamp<std::uint64_t>(slot.delayEnd - clock, std::uint64_t(from), std::uint64_t(want)));
    const int played = Resample(source, lv, cur, block + 2 * size_t(from), to - from, step, method, scratch);
    // Silence where nothing was played.
    std::fill(block, block + 2 * size_t(from), 0.0f);
    std::fill(block + 2 * size_t(from + played), block + 2 * size_t(want), 0.0f);
    if (played < to - from) return from + played;
    if (to < want && slot.delayStops) {
        delayEnded = true;
        return to;
    }
    return want;
}

bool ReadHistory(const ChannelSlot& slot, int skip, int frames, float* out) {
    std::fill(out, out + 2 * size_t(frames), 0.0f);
    if (!slot.data || slot.more.sourceDspId || !slot.more.owner || frames <= 0) return false;
    const System& s = *slot.more.owner;
    const double step = double(slot.frequency) * double(slot.pitch) * double(GroupsOf(slot.groupId, s.clock).pitch) /
                        kMixRate;
    if (!(step > 0) || !std::isfinite(step)) return false;
    const LoopView lv = LoopOf(slot, *slot.data);
    SourceCursor cur{slot.position, slot.loopsLeft, slot.more.wrapped};
    double at = cur.position - double(skip + frames) * step;
    // Frames before it started (further back than it has played) are silence.
    int lead = 0;
    if (const std::uint64_t reach = std::uint64_t(skip) + std::uint64_t(frames); reach > slot.more.played) {
        lead = int(std::min<std::uint64_t>(std::uint64_t(frames), reach - slot.more.played));
        at += double(lead) * step;
    }
    if (lead >= frames) return true;
    if (lv.looping && cur.wrapped && at < double(lv.start)) {
        // Round the loop backwards, as many passes as it takes.
        const double span = double(lv.Span());
        const double passes = std::ceil((double(lv.start) - at) / span);
        at += passes * span;
        if (cur.loopsLeft >= 0) cur.loopsLeft += int(std::min(passes, 1e6));
    } else if (at < 0) {
        const int before = int(std::min<double>(frames - lead, std::ceil(-at / step)));
        lead += before;
        at += double(before) * step;
    }
    cur.position = at;
    bool ignored = false;
    std::vector<float>& scratch = slot.more.owner->resampleScratch;  // made with the system
    const std::uint64_t back = std::uint64_t(frames - lead);  // the block starts at the mix clock
    const std::uint64_t clock = s.clock > back ? s.clock - back : 0;
    ReadSource(slot, cur, out + 2 * size_t(lead), frames - lead, step, clock, s.more.advanced.resamplerMethod,
               ignored, scratch);
    if (slot.more.inputLevels[0] != 1 || slot.more.inputLevels[1] != 1)
        for (int i = 0; i < frames; ++i) {
            out[2 * size_t(i)] *= slot.more.inputLevels[0];
            out[2 * size_t(i) + 1] *= slot.more.inputLevels[1];
        }
    return true;
}

// Beyond the system's software channels the least important playing
// channels (by priority, then by how loud they were) are virtual: they go on
// in silence.
void MarkVirtual(System& s) {
    auto& playing = s.more.playing;  // with room for every slot
    playing.clear();
    for (auto& slot : s.slots) {
        slot.more.isVirtual = false;
        if (slot.active && !slot.paused && playing.size() < playing.capacity()) playing.push_back(&slot);
    }
    const size_t real = size_t(std::max(0, s.more.softwareChannels));
    if (playing.size() <= real) return;
    // Ties keep the slots' order, as a stable sort would (which allocates).
    std::sort(playing.begin(), playing.end(), [](const ChannelSlot* a, const ChannelSlot* b) {
        if (a->priority != b->priority) return a->priority < b->priority;
        if (a->more.audibility != b->more.audibility) return a->more.audibility > b->more.audibility;
        return a < b;
    });
    for (size_t i = real; i < playing.size(); ++i) playing[i]->more.isVirtual = true;
}

#include "platform/audio/AudioLibraryLayout.inc"

// ---------------------------------------------------------------- room

std::vector<float>* InputScratch(System& s, int depth) {
    return depth >= 0 && size_t(depth) < s.more.inputScratch.size() ? &s.more.inputScratch[size_t(depth)] : nullptr;
}

// Makes room, on a caller's thread, for all the thread that mixes lists or
// works in, as the calls grow what it mixes: a block's buffers, a change for
// every chain and room in each for the longest chain, lists as long as the
// chains, DSPs and groups there are, a heard chain as long as its layout,
// and a place's past worked out to the deepest nesting of groups.
void PrepareRoom(System& s) {
    auto atLeast = [](auto& v, size_t n) {
        if (v.capacity() < n) v.reserve(std::max(n, 2 * v.capacity()));
    };
    auto sized = [](std::vector<float>& v, size_t n) {
        if (v.size() < n) v.assign(n, 0.0f);
    };
    const size_t block = 2 * size_t(kBlockFrames);
    sized(s.blockScratch, block);
    sized(s.seekBlock, block);
    sized(s.wayScratch, block);
    sized(s.resampleScratch, 2 * size_t(kScratchFrames));
    sized(s.more.pastChunk, block);
    // Only chains that hold DSPs (laid out or heard) ever change, and the
    // buses of 3D groups kept apart in a change.
    size_t groups = 0, longest = 1, dsps = 0, depth = 1, chains = 1;
    auto chainOf = [&](std::vector<std::uint64_t>& chain, HeardChain& heard) {
        atLeast(heard.dsps, chain.size());
        longest = std::max({longest, chain.size(), heard.dsps.size()});
        dsps += chain.size() + heard.dsps.size();
        if (!chain.empty() || !heard.dsps.empty()) ++chains;
    };
    for (auto& slot : s.slots) chainOf(slot.chain, slot.more.heardChain);
    auto& walk = s.more.walk;
    atLeast(walk, s.more.roomGroups + s.more.standIns.size() + 1);
    // The groups, top down, found under one hold of the registry's lock (in
    // a list given its room before: made and grown beside it only for
    // groups made since the last time), then looked at.
    struct Found {
        std::uint64_t id;
        size_t depth;
        Group* group;
    };
    std::vector<Found> all;
    all.reserve(s.more.roomGroups + s.more.standIns.size() + 64);
    all.push_back({s.masterId, 1, nullptr});
    for (const std::uint64_t id : s.more.standIns) all.push_back({id, 2, nullptr});
    {
        std::lock_guard registry(gObjectsLock);
        for (size_t k = 0; k < all.size() && k < 65536; ++k) {
            Group* const g = FoundGroup(all[k].id);
            all[k].group = g;
            if (!g) continue;
            for (const std::uint64_t c : g->children)
                if (const Group* child = FoundGroup(c); child && child->parentId == all[k].id)
                    all.push_back({c, all[k].depth + 1, nullptr});
        }
    }
    for (const Found& f : all) {
        Group* const g = f.group;
        if (!g) continue;
        ++groups;
        depth = std::max(depth, f.depth);
        chainOf(g->more.chain, g->more.heardChain);
        if ((g->more.mode & FMOD_3D) && g->more.chain.empty() && g->more.heardChain.dsps.empty()) ++chains;
    }
    s.more.roomGroups = groups;
    auto& pool = s.more.changes;
    if (pool.size() < chains) pool.resize(std::max(chains, pool.size() + pool.size() / 2));
    if (longest > s.more.roomChains || pool.size() != s.more.roomPool) {
        for (ChainChange& c : pool) c.Reserve(longest);
        s.more.roomChains = longest;
        s.more.roomPool = pool.size();
    }
    atLeast(s.more.touched, dsps + 1);
    atLeast(s.more.spans, dsps + 1);
    atLeast(s.more.takingChannels, s.slots.size());
    atLeast(s.more.playing, s.slots.size());
    atLeast(s.more.playedBefore, s.slots.size());
    atLeast(s.more.feeders, s.slots.size() + 2 * groups + 1);
    for (auto* list : {&s.more.takingGroups, &s.more.chained, &s.more.walk, &s.more.buses, &s.more.busDepths,
                       &s.more.ringing, &s.more.sounding, &s.more.dissolved})
        atLeast(*list, groups + 1);
    for (auto* list : {&s.more.ranLast, &s.more.ranNow}) atLeast(*list, groups + 1);
    atLeast(s.more.busGroups, groups + 1);
    for (auto* list : {&s.more.takeLayout, &s.more.takeWay}) atLeast(*list, longest);
    atLeast(s.more.takeFilled, longest);
    atLeast(s.more.heldFills, chains + 1);
    if (s.more.pastBlocks.size() < depth + 2) {
        s.more.pastBlocks.resize(depth + 2);
        for (auto& b : s.more.pastBlocks) sized(b, block);
    }
    atLeast(s.more.pending, s.more.pending.size() + s.slots.size());
    atLeast(s.zoneScratch, s.zoneIds.size());
}

// On a caller's thread, what the thread that mixes let go of: released DSPs
// no chain holds any more, the stand-ins of released groups that went out,
// the sounds of channels that ended, the buses of returns that went.
// (What goes is freed after the call lets go of the lock.)
void Sweep(System& s) {
    std::erase_if(s.more.limbo, [&s](std::shared_ptr<Object>& o) {
        if (o.use_count() != 1) return false;
        s.lock.Drop(std::move(o));
        return true;
    });
    for (const std::uint64_t id : s.more.dissolved) Unregister(id);
    s.more.dissolved.clear();
    if (s.more.ended) {
        s.more.ended = false;
        for (auto& slot : s.slots)
            if (!slot.active && !slot.more.fading && slot.data) s.lock.Drop(std::move(slot.data));
    }
    s.effects.Sweep();
}

// A call changed a chain (or what the mixer lists): the next block plans.
void MarkChanged(System& s) {
    s.more.chainsChanged = true;
    PrepareRoom(s);
    Sweep(s);
}

// A channel's sound group, as the mixer last found it (looked up again once
// the channel plays another sound or a call moved a sound to another group
// or let a sound or sound group go).
const SoundGroup* SoundGroupOfSlot(System& s, ChannelSlot& slot) {
    if (slot.more.soundGroupFor != slot.soundId || slot.more.soundGroupSeen != s.more.soundGroupsEdited) {
        SoundGroup* found = nullptr;
        if (auto snd = Find<Sound>(slot.soundId))
            if (auto sg = Find<SoundGroup>(snd->more.soundGroupId ? snd->more.soundGroupId : s.more.masterSoundGroupId))
                found = sg.get();
        slot.more.soundGroupAt = found;
        slot.more.soundGroupFor = slot.soundId;
        slot.more.soundGroupSeen = s.more.soundGroupsEdited;
    }
    return slot.more.soundGroupAt;
}

void System::MixBlock(float* out, int frames) {
    // Everything the mixer works in is made for a block of kBlockFrames.
    for (; frames > kBlockFrames; frames -= kBlockFrames, out += 2 * kBlockFrames) MixBlock(out, kBlockFrames);
    const auto started = std::chrono::steady_clock::now();
    std::fill(out, out + frames * 2, 0.0f);
    if (suspended || blockScratch.size() < 2 * size_t(kBlockFrames)) return;
    BeginEffectsBlock(*this, frames);
    std::vector<float>& block = blockScratch;
    // Groups with DSPs of their own mix their channels into a bus first (in
    // a block of change, the buses given the old and the new way apart have
    // the new way's beside): each group's own, listed as it is first used.
    more.buses.clear();
    more.busDepths.clear();
    more.busGroups.clear();
    more.ringing.clear();
    more.fillBudget = kFillBudget;
    if (!more.heldFills.empty()) AdvanceHeldFills(*this);
    if (more.chainsChanged) {
        more.chainsChanged = false;
        PlanChanges(*this);
    }
    const bool changing = more.changeCount > 0;
    const std::uint64_t heardMark = clock + std::uint64_t(frames);
    MarkVirtual(*this);
    for (auto& slot : slots) {
        // A channel fades in over a few milliseconds when it starts from mid-file
        // or resumes, and out when it pauses or stops (a stopped channel is no
        // longer the caller's, but its fade is still mixed); a channel that
        // starts from its sound's beginning plays it as it is.
        if (!slot.active && !slot.more.fading) continue;
        if (slot.data && slot.data->stream) PlanStream(slot);
        if (slot.active && slot.paused && (slot.more.declick == 0 || !slot.more.started)) continue;
        // Its groups' chains are heard while it is.
        const bool heard = slot.more.started && slot.more.declick > 0;
        const GroupMix gm = GroupsOf(GroupOfSlot(slot), slot.groupId, clock, heard ? heardMark : 0);
        if (gm.stop) {
            if (slot.active) EndChannel(slot);
            else FinishFade(slot);
            continue;
        }
        // Under a paused group with effects, it runs on while the group
        // fades out and then stands still with it; otherwise a pause or a
        // stop fades it out itself.
        const bool still = gm.paused && gm.still && slot.active && !slot.paused;
        if (slot.more.stillAt && !still) {
            // The group whose fade stopped it fades in: it goes on with it;
            // taken away from it (or its chain gone), it fades in itself, or
            // under a pause still (that group's or another's on its way),
            // stays silent.
            const auto g = Find<Group>(slot.more.stillAt);
            if (g && g->more.level < 1 && !g->more.heardChain.dsps.empty() && Under(slot.groupId, slot.more.stillAt) &&
                !gm.paused)
                slot.more.declick = 1;
            slot.more.stillAt = 0;
        }
        const bool holding = !slot.active || slot.paused || (gm.paused && !still);
        if (holding && (slot.more.declick == 0 || !slot.more.started)) {
            if (!slot.active) FinishFade(slot);
            continue;
        }
        int want = holding ? std::min(frames, int(std::ceil(slot.more.declick * kDeclickFrames))) : frames;
        if (still) {
            // Silent as the fade began (paused itself, standing still with
            // another pause, or moved in), it stands still at once.
            want = slot.more.declick > 0 ? std::min(frames, int(std::ceil(gm.stillLevel * kDeclickFrames))) : 0;
            if (want <= 0 && slot.more.started) {
                // Standing still: silent to its own pause, stop or move.
                if (slot.more.declick > 0) slot.more.silentAt = clock;
                slot.more.declick = 0;
                slot.more.stillAt = gm.still;
            }
            if (want <= 0 || !slot.more.started) continue;
        }
        // The nearest listener hears a 3D channel.
        FMOD_VECTOR lp = listenerPos, lv = listenerVel, lf = listenerForward, lu = listenerUp;
        if ((slot.mode & FMOD_3D) && more.numListeners > 1) {
            auto away = [&](const FMOD_VECTOR& p) {
                const double x = slot.position3D.x - p.x, y = slot.position3D.y - p.y, z = slot.position3D.z - p.z;
                return x * x + y * y + z * z;
            };
            double best = away(listenerPos);
            for (int k = 1; k < more.numListeners; ++k) {
                const FMOD_VECTOR* l = more.listeners[k];
                if (const double d = away(l[0]); d < best) {
                    best = d;
                    lp = l[0];
                    lv = l[1];
                    lf = l[2];
                    lu = l[3];
                }
            }
        }
        const float groupGain = gm.silent ? 0.0f : gm.gain;
        // The sound group's volume, and its audible limit's mute, faded at the group's speed.
        float soundGroupGain = 1, muteFadeSpeed = 0;
        if (const SoundGroup* sg = SoundGroupOfSlot(*this, slot)) {
            soundGroupGain = sg->volume;
            muteFadeSpeed = sg->muteFadeSpeed;
        }
        const float audible = slot.more.groupMuted ? 0.0f : 1.0f;
        if (muteFadeSpeed > 0) {
            const float stepOf = float(frames) / (muteFadeSpeed * float(kMixRate));
            slot.more.groupFade = slot.more.groupFade < audible ? std::min(audible, slot.more.groupFade + stepOf)
                                                                : std::max(audible, slot.more.groupFade - stepOf);
        } else {
            slot.more.groupFade = audible;
        }
        soundGroupGain *= slot.more.groupFade;
        double step = double(slot.frequency) * double(slot.pitch) * double(gm.pitch) / kMixRate;
        // Doppler: the pitch moves with the speeds of source and listener along the line between them.
        if ((slot.mode & FMOD_3D) && slot.more.dopplerLevel > 0 && more.dopplerScale > 0) {
            const double dx = slot.position3D.x - lp.x, dy = slot.position3D.y - lp.y,
                         dz = slot.position3D.z - lp.z;
            const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
            if (distance > 0) {
                const double c = 340.0 * more.distanceFactor;
                const double k = double(slot.more.dopplerLevel) * more.dopplerScale;
                const double vs = (slot.velocity3D.x * dx + slot.velocity3D.y * dy + slot.velocity3D.z * dz) / distance;
                const double vl = (lv.x * dx + lv.y * dy + lv.z * dz) / distance;
                const double factor = (c + k * vl) / std::max(c + k * vs, c * 0.01);
                if (std::isfinite(factor) && factor > 0) step *= std::clamp(factor, 0.1, 10.0);
            }
        }
        int produced = 0;
        bool delayEnded = false;
        if (slot.more.sourceDspId) {
            // A DSP played on its own channel: it generates the block (a
            // stopped channel's fade only while nobody else plays it).
            std::fill(block.begin(), block.begin() + 2 * std::ptrdiff_t(frames), 0.0f);
            if (!slot.more.tail.empty()) {
                // Released while it played: what it would have given over the fade.
                const size_t n = std::min(slot.more.tail.size(), 2 * size_t(want));
                std::copy_n(slot.more.tail.begin(), n, block.begin());
                slot.more.tail.erase(slot.more.tail.begin(), slot.more.tail.begin() + std::ptrdiff_t(n));
            } else if (auto d = Find<Dsp>(slot.more.sourceDspId); d && (slot.active || !d->more.playingOn)) {
                RunDsp(*d, block.data(), want);
            }
            produced = want;
        } else {
            const int method = more.advanced.resamplerMethod;
            SourceCursor cursor{slot.position, slot.loopsLeft, slot.more.wrapped};
            produced = ReadSource(slot, cursor, block.data(), want, step, clock, method, delayEnded, resampleScratch);
            slot.position = cursor.position;
            slot.loopsLeft = cursor.loopsLeft;
            slot.more.wrapped = cursor.wrapped;
            slot.more.played += std::uint64_t(produced);
            if (slot.more.seekLevel > 0) {
                // Moved while it played: where it was fades out as where it is fades in.
                const int n = std::min(want, int(std::ceil(slot.more.seekLevel * kDeclickFrames)));
                bool ignored = false;
                const int got =
                    ReadSource(slot, slot.more.seekFrom, seekBlock.data(), n, step, clock, method, ignored, resampleScratch);
                float level = slot.more.seekLevel;
                for (int i = 0; i < n; ++i) {
                    level = std::max(0.0f, level - 1.0f / kDeclickFrames);
                    const float l = i < got ? seekBlock[2 * size_t(i)] : 0.0f;
                    const float r = i < got ? seekBlock[2 * size_t(i) + 1] : 0.0f;
                    block[2 * size_t(i)] = block[2 * size_t(i)] * (1 - level) + l * level;
                    block[2 * size_t(i) + 1] = block[2 * size_t(i) + 1] * (1 - level) + r * level;
                }
                slot.more.seekLevel = level;
            }
        }
        // The channel's own low-pass acts only under its init flag: gain 1 is
        // open, lower gains close the cutoff down to 10 Hz at 0.
        float lowPassGain = (flags & FMOD_INIT_CHANNEL_LOWPASS) ? slot.lowPassGain * gm.lowPass : 1.0f;
        // Under its init flag a 3D channel is dulled with distance beyond its
        // minimum (or by its custom level), through the same low-pass.
        if ((flags & FMOD_INIT_CHANNEL_DISTANCEFILTER) && (slot.mode & FMOD_3D)) {
            double level = 1;
            if (slot.more.distanceFilterCustom) {
                level = slot.more.distanceFilterLevel;
            } else {
                const double dx = slot.position3D.x - lp.x, dy = slot.position3D.y - lp.y, dz = slot.position3D.z - lp.z;
                const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
                if (distance > slot.minDistance && distance > 0) level = slot.minDistance / distance;
            }
            lowPassGain *= float(std::clamp(level, 0.0, 1.0));
        }
        if (lowPassGain < 1) {
            const double cutoff = 10.0 * std::pow(2200.0, std::clamp(double(lowPassGain), 0.0, 1.0));
            const double a = 1 - std::exp(-2 * M_PI * cutoff / kMixRate);
            for (int i = 0; i < produced; ++i)
                for (int c = 0; c < 2; ++c) {
                    slot.lowPassState[c] += a * (block[2 * size_t(i) + size_t(c)] - slot.lowPassState[c]);
                    block[2 * size_t(i) + size_t(c)] = float(slot.lowPassState[c]);
                }
        }
        // Input levels per source channel.
        if (slot.more.inputLevels[0] != 1 || slot.more.inputLevels[1] != 1)
            for (int i = 0; i < produced; ++i) {
                block[2 * size_t(i)] *= slot.more.inputLevels[0];
                block[2 * size_t(i) + 1] *= slot.more.inputLevels[1];
            }
        // The chain from index 0, then the fader: steady, changing (the old
        // and the new way, cross-faded or apart), fading out as it was heard
        // (stopped or pausing), or taking its layout as it is heard again.
        float* newWay = nullptr;  // the new way apart from the old one in `block`
        if (slot.more.change >= 0 && size_t(slot.more.change) < more.changeCount) {
            ChainChange& c = more.changes[size_t(slot.more.change)];
            float* other = RunChange(*this, c, block.data(), nullptr, produced, frames, wayScratch);
            if (c.twoOut) newWay = other;
        } else if (!slot.active) {
            RunHeard(slot.more.heardChain, block.data(), produced);
        } else if (Steady(slot.chain, slot.more.heardChain, slot.more.handle)) {
            RunSteady(slot.more.heardChain, block.data(), produced);
        } else if (holding) {
            RunHeard(slot.more.heardChain, block.data(), produced);
        } else {
            TakeNow(*this, slot.more.handle, false, slot.chain, slot.more.heardChain);
            RunSteady(slot.more.heardChain, block.data(), produced);
        }
        const float startLevel = slot.more.declick;
        if (holding || slot.more.declick < 1) {
            const float delta = 1.0f / kDeclickFrames;
            float level = slot.more.declick;
            for (int i = 0; i < produced; ++i) {
                level = holding ? std::max(0.0f, level - delta) : std::min(1.0f, level + delta);
                block[2 * size_t(i)] *= level;
                block[2 * size_t(i) + 1] *= level;
                if (newWay) {
                    newWay[2 * size_t(i)] *= level;
                    newWay[2 * size_t(i) + 1] *= level;
                }
            }
            slot.more.declick = holding && produced >= want ? 0.0f : level;
            if (slot.more.declick == 0) slot.more.silentAt = clock + std::uint64_t(produced);
        }
        if (!holding && produced > 0 && !slot.more.started) {
            slot.more.started = true;
            slot.more.startedAt = clock;
            slot.more.startLevel = startLevel;
        }
        float left = 1, right = 1;
        float distanceGain = 1;
        double pan = slot.panSet ? double(slot.pan) : 0.0;
        bool panned = slot.panSet;
        if (slot.mode & FMOD_3D) {
            // Inverse roll-off between the minimum and maximum distance (or the
            // custom points, or the caller's roll-off); the stereo position from
            // the listener's right-hand direction.
            const double dx = slot.position3D.x - lp.x, dy = slot.position3D.y - lp.y,
                         dz = slot.position3D.z - lp.z;
            const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
            const double clamped = std::min(distance, double(slot.maxDistance));
            const std::vector<FMOD_VECTOR>* points = nullptr;
            const auto playing = Find<Sound>(slot.soundId);
            if (!slot.more.rolloff.empty()) points = &slot.more.rolloff;
            else if (playing && !playing->more.rolloff.empty() && (slot.mode & FMOD_3D_CUSTOMROLLOFF))
                points = &playing->more.rolloff;
            if (more.rolloffCallback) {
                distanceGain = more.rolloffCallback(HandleOf<FMOD_CHANNELCONTROL>(slot.more.handle), float(distance));
                if (!std::isfinite(distanceGain)) distanceGain = 0;
            } else if (points && (slot.mode & FMOD_3D_CUSTOMROLLOFF || points == &slot.more.rolloff)) {
                distanceGain = CustomRolloff(*points, distance);
            } else if (clamped > slot.minDistance && clamped > 0) {
                const double scaled = slot.minDistance + more.rolloffScale * (clamped - slot.minDistance);
                distanceGain = scaled > 0 ? float(slot.minDistance / scaled) : 1.0f;
            }
            // The sound's cone points along its orientation (+Z unless set): full
            // volume inside half the inside angle, the outside volume beyond half
            // the outside angle, linear in between.
            if ((slot.coneInside < 360 || slot.coneOutside < 360) && distance > 0) {
                const FMOD_VECTOR& o = slot.more.coneOrientation;
                const double ol = std::sqrt(double(o.x) * o.x + double(o.y) * o.y + double(o.z) * o.z);
                const double toListener = ol > 0 ? -(dx * o.x + dy * o.y + dz * o.z) / (distance * ol) : 1.0;
                const double angle = std::acos(std::clamp(toListener, -1.0, 1.0)) * 180.0 / M_PI;
                const double inside = slot.coneInside / 2.0, outside = std::max(slot.coneOutside / 2.0, inside);
                double cone = 1;
                if (angle >= outside)
                    cone = slot.coneOutsideVolume;
                else if (angle > inside)
                    cone = 1 + (slot.coneOutsideVolume - 1) * (angle - inside) / (outside - inside);
                distanceGain *= float(cone);
            }
            // Occlusion: the channel's own and that of the geometry between it and the listener.
            float occluded = slot.more.directOcclusion;
            if (!geometryIds.empty()) {
                float direct = 0, reverb = 0;
                GeometryOcclusion(*this, lp, slot.position3D, direct, reverb);
                occluded = 1 - (1 - occluded) * (1 - direct);
            }
            distanceGain *= 1 - std::clamp(occluded, 0.0f, 1.0f);
            const FMOD_VECTOR& f = lf;
            const FMOD_VECTOR& u = lu;
            FMOD_VECTOR r = (flags & FMOD_INIT_3D_RIGHTHANDED)
                                ? FMOD_VECTOR{f.y * u.z - f.z * u.y, f.z * u.x - f.x * u.z, f.x * u.y - f.y * u.x}
                                : FMOD_VECTOR{u.y * f.z - u.z * f.y, u.z * f.x - u.x * f.z, u.x * f.y - u.y * f.x};
            pan = distance > 0 ? std::clamp((dx * r.x + dy * r.y + dz * r.z) / distance, -1.0, 1.0) : 0.0;
            // A spread narrows the stereo position; a 3D level below 1 mixes
            // toward the unpositioned sound.
            pan *= 1.0 - std::clamp(double(slot.more.spread), 0.0, 360.0) / 360.0;
            const double level = std::clamp(double(slot.more.level3D), 0.0, 1.0);
            pan *= level;
            distanceGain = float(1.0 + (distanceGain - 1.0) * level);
            panned = true;
        }
        if (panned) PanGains(pan, left, right);
        const float audibleGain = slot.mute ? 0.0f : slot.volume * groupGain * distanceGain * soundGroupGain;
        slot.more.audibility = audibleGain;
        // Fading out (pausing or stopped, or with a group above it that
        // pauses), it is heard as it was last: at its last gains and pans,
        // whatever changed with the pause.
        const bool asHeard = (holding || still) && slot.lastGain >= 0;
        const float base = asHeard ? slot.lastGain : slot.more.isVirtual ? 0.0f : audibleGain;
        // With ramping (the channel's or a group's), the block moves from the
        // last block's gain and pans (or 3D place) to this one's; so does a
        // channel that turns virtual or real again.
        const bool turned = slot.more.isVirtual != slot.more.wasVirtual;
        slot.more.wasVirtual = slot.more.isVirtual;
        const bool ramp = (slot.volumeRamp || gm.ramp || turned) && slot.lastGain >= 0;
        const float from = ramp ? slot.lastGain : base;
        float sides[4] = {left, right, gm.left, gm.right};
        if (asHeard) std::copy(slot.lastSides, slot.lastSides + 4, sides);
        float sidesFrom[4];
        bool sidesSteady = true;
        for (int k = 0; k < 4; ++k) {
            sidesFrom[k] = ramp ? slot.lastSides[k] : sides[k];
            sidesSteady = sidesSteady && sidesFrom[k] == sides[k];
        }
        float* target = out;
        float* targetNew = nullptr;  // a bus given the ways apart: the new way's
        if (gm.bus)
            if (float* bus = BusOf(*this, gm.busGroup, gm.bus, frames)) {
                target = bus;
                if (changing && gm.busGroup->more.change >= 0)
                    if (const ChainChange& c = more.changes[size_t(gm.busGroup->more.change)]; c.twoIn)
                        targetNew = BusOf(*this, gm.busGroup, gm.bus, frames, true);
            }
        if (newWay && !targetNew) {
            // Nowhere to keep the ways apart: they cross-fade here.
            CrossFade(block.data(), newWay, produced, frames);
            std::copy(newWay, newWay + 2 * size_t(produced), block.data());
            newWay = nullptr;
        }
        auto mixInto = [&](const float* src, float* into) {
            if (from == base && sidesSteady && slot.fades.empty() && gm.fades.empty() && !slot.more.matrixSet &&
                gm.matrices.empty()) {
                // A steady gain: one multiply per sample.
                const float gl = base * left, gr = base * right, ml = gm.left, mr = gm.right;
                for (int i = 0; i < produced; ++i) {
                    into[2 * i] += src[2 * size_t(i)] * gl * ml;
                    into[2 * i + 1] += src[2 * size_t(i) + 1] * gr * mr;
                }
            } else {
                for (int i = 0; i < produced; ++i) {
                    const float t = float(i + 1) / float(frames);
                    const float level = from + (base - from) * t;
                    float side[4];
                    for (int k = 0; k < 4; ++k) side[k] = sidesFrom[k] + (sides[k] - sidesFrom[k]) * t;
                    float gain = level * FadeGain(slot, clock + std::uint64_t(i));
                    for (const auto* f : gm.fades) gain *= FadeAt(*f, clock + std::uint64_t(i));
                    float l = src[2 * size_t(i)] * gain * side[0], r = src[2 * size_t(i) + 1] * gain * side[1];
                    if (slot.more.matrixSet) ApplyMatrix(slot.more, l, r);
                    for (const auto* m : gm.matrices) ApplyMatrix(*m, l, r);
                    into[2 * i] += l * side[2];
                    into[2 * i + 1] += r * side[3];
                }
            }
        };
        mixInto(block.data(), target);
        if (targetNew) mixInto(newWay ? newWay : block.data(), targetNew);
        if (reverb.Audible()) {
            const float* sent = block.data();
            if (newWay && !ChangeOf(*this, slot.more.handle)->holding) {
                // The ways apart reach the reverb cross-faded.
                std::copy(newWay, newWay + 2 * size_t(produced), seekBlock.begin());
                CrossFade(block.data(), seekBlock.data(), produced, frames);
                sent = seekBlock.data();
            }
            SendToReverb(*this, slot, sent, produced, from, base, sidesFrom, sides, frames);
        }
        slot.lastGain = base;
        std::copy(sides, sides + 4, slot.lastSides);
        if (still && slot.more.started) {
            // Its group's fade ends in this block: from its end the channel
            // stands still with it, silent to its own pause, stop or move.
            slot.more.declick = 0;
            slot.more.silentAt = clock + std::uint64_t(produced);
            slot.more.stillAt = gm.still;
        }
        if (produced < want || delayEnded || (!slot.active && slot.more.declick == 0)) {
            // (At its sound's end with a call's move of it under way, it
            // waits there, silent, for the move.)
            if (slot.active && slot.more.moving > 0 && !delayEnded) continue;
            if (slot.active) EndChannel(slot);
            else FinishFade(slot);
        }
    }
    // Groups whose chains still sound with nothing feeding them ring out.
    if (!more.sounding.empty()) RingOut(*this, frames);
    // Buses, deepest first: each runs its group's chain and goes on to the next
    // group up with DSPs of its own, or to the output.
    // (The first of the deepest is taken and the last put in its place; a
    // bus listed meanwhile is a group's above, never deeper: the next of the
    // deepest is at or after the place of the last one taken, and the
    // deepest are looked for again only once they are all taken.)
    auto& buses = more.buses;
    auto& depths = more.busDepths;
    std::uint64_t level = 0;
    size_t from = 0;
    while (!buses.empty()) {
        size_t deepest = from;
        while (deepest < depths.size() && depths[deepest] != level) ++deepest;
        if (deepest >= depths.size()) {
            level = *std::max_element(depths.begin(), depths.end());
            deepest = size_t(std::find(depths.begin(), depths.end(), level) - depths.begin());
        }
        from = deepest;
        const std::uint64_t id = buses[deepest];
        Group* const group = more.busGroups[deepest];
        buses[deepest] = buses.back();
        buses.pop_back();
        depths[deepest] = depths.back();
        depths.pop_back();
        more.busGroups[deepest] = more.busGroups.back();
        more.busGroups.pop_back();
        float* const bus = group->more.bus.data();
        float* const busNew = group->more.busNewUsed ? group->more.busNew.data() : nullptr;
        group->more.busUsed = group->more.busNewUsed = false;
        float* newWay = nullptr;  // the new way apart from the old one in `bus`
        std::uint64_t next = 0;
        Group* nextGroup = nullptr;
        if (Group* g = group) {
            // A group with a chain fades out as it (or a group above it)
            // pauses, or runs on while the group above it whose fade stops
            // it fades out, its chain running only until that fade is out,
            // and fades in as it resumes.
            const bool chained = !g->more.chain.empty() || !g->more.heardChain.dsps.empty();
            const GroupMix self = chained ? GroupsOf(g, id, clock) : GroupMix{};
            const bool holding = chained && self.paused;
            const bool fadesItself = !holding || !self.still || self.still == id;
            // Running on while the group above fades out, unless it stood
            // still already (with another pause).
            const float stillLevel = fadesItself || g->more.level <= 0 ? g->more.level : self.stillLevel;
            const int n = holding ? std::min(frames, int(std::ceil(stillLevel * kDeclickFrames))) : frames;
            if (g->more.change >= 0) {
                ChainChange& c = more.changes[size_t(g->more.change)];
                float* other = RunChange(*this, c, bus, busNew, n, frames, wayScratch);
                if (c.twoOut) newWay = other;
            } else if (Steady(g->more.chain, g->more.heardChain, id)) {
                RunSteady(g->more.heardChain, bus, n);
            } else if (holding) {
                RunHeard(g->more.heardChain, bus, n);
            } else {
                TakeNow(*this, id, true, g->more.chain, g->more.heardChain);
                RunSteady(g->more.heardChain, bus, n);
            }
            if (g->more.mode & FMOD_3D) {
                float gain = 1, left = 1, right = 1;
                PlaceGroup(*this, *g, gain, left, right);
                for (int i = 0; i < n; ++i) {
                    bus[2 * size_t(i)] *= gain * left;
                    bus[2 * size_t(i) + 1] *= gain * right;
                    if (newWay) {
                        newWay[2 * size_t(i)] *= gain * left;
                        newWay[2 * size_t(i) + 1] *= gain * right;
                    }
                }
            }
            if (chained && fadesItself && (holding || g->more.level < 1)) {
                const float delta = 1.0f / kDeclickFrames;
                float level = g->more.level;
                for (int i = 0; i < n; ++i) {
                    level = holding ? std::max(0.0f, level - delta) : std::min(1.0f, level + delta);
                    bus[2 * size_t(i)] *= level;
                    bus[2 * size_t(i) + 1] *= level;
                    if (newWay) {
                        newWay[2 * size_t(i)] *= level;
                        newWay[2 * size_t(i) + 1] *= level;
                    }
                }
                g->more.level = holding && n < frames ? 0.0f : level;
            }
            if (holding) {
                std::fill(bus + 2 * size_t(n), bus + 2 * size_t(frames), 0.0f);
                if (newWay) std::fill(newWay + 2 * size_t(n), newWay + 2 * size_t(frames), 0.0f);
            }
            if (chained && n > 0) {
                g->more.heardIn = heardMark;
                g->more.ranTo = clock + std::uint64_t(n);
            }
            g->more.ranIn = heardMark;
            if (more.ranNow.size() < more.ranNow.capacity()) more.ranNow.emplace_back(g, id);
            else more.groupsEdited = true;  // (no room: all of them are settled)
            const bool rang = g->more.ringing;
            g->more.ringing = false;
            if (chained && !holding) KeepSounding(*this, id, *g, rang, bus, newWay, frames);
            const GroupMix up = GroupsOf(g->parentId ? g->parent : nullptr, g->parentId, clock);
            next = up.bus;
            nextGroup = up.busGroup;
        }
        float* target = out;
        float* targetNew = nullptr;
        if (next)
            if (float* b = BusOf(*this, nextGroup, next, frames)) {
                target = b;
                if (changing && nextGroup->more.change >= 0)
                    if (const ChainChange& c = more.changes[size_t(nextGroup->more.change)]; c.twoIn)
                        targetNew = BusOf(*this, nextGroup, next, frames, true);
            }
        if (newWay && !targetNew) {
            CrossFade(bus, newWay, frames, frames);
            std::copy(newWay, newWay + 2 * size_t(frames), bus);
            newWay = nullptr;
        }
        for (size_t i = 0; i < 2 * size_t(frames); ++i) target[i] += bus[i];
        if (targetNew) {
            const float* from = newWay ? newWay : bus;
            for (size_t i = 0; i < 2 * size_t(frames); ++i) targetNew[i] += from[i];
        }
    }
    SettleLevels(*this, heardMark);
    if (changing) EndChanges(*this);
    if (!more.touched.empty()) EndWays(*this);
    if (!more.standIns.empty()) DissolveStandIns(*this);
    reverb.Render(out, frames);
    clock += std::uint64_t(frames);
    const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    more.dspUsage = float(100.0 * spent * kMixRate / frames);
}

void SdlCallback(void* user, Uint8* stream, int bytes) {
    auto* system = static_cast<System*>(user);
    AskRealTimePriority();
    system->lock.MixerLock();
    std::lock_guard guard(system->lock, std::adopt_lock);
    const MixingHere mixing;
    system->MixBlock(reinterpret_cast<float*>(stream), bytes / int(2 * sizeof(float)));
}

void System::StopOutput() {
    if (pacer.joinable()) {
        {
            std::lock_guard g(pacerLock);
            pacerStop = true;
        }
        pacerWake.notify_all();
        pacer.join();
    }
    if (device) {
        SDL_CloseAudioDevice(device);
        device = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        // Nobody else uses SDL: free all of it, as the library may be unloaded next.
        if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
    }
    wav.Close();
}

const char* OutputName(FMOD_OUTPUTTYPE t) {
    switch (t) {
        case FMOD_OUTPUTTYPE_NOSOUND: return "no sound";
        case FMOD_OUTPUTTYPE_WAVWRITER: return "WAV writer";
        case FMOD_OUTPUTTYPE_NOSOUND_NRT: return "no sound (non-real-time)";
        case FMOD_OUTPUTTYPE_WAVWRITER_NRT: return "WAV writer (non-real-time)";
        case FMOD_OUTPUTTYPE_SDL2: return "SDL2";
        default: return "unknown";
    }
}

FMOD_OUTPUTTYPE OutputFromEnvironment() {
    const char* v = std::getenv("TAVOLIN_AUDIO_OUTPUT");
    if (!v || !*v) return FMOD_OUTPUTTYPE_AUTODETECT;
    const std::string s(v);
    if (s == "nosound") return FMOD_OUTPUTTYPE_NOSOUND;
    if (s == "wavwriter") return FMOD_OUTPUTTYPE_WAVWRITER;
    if (s == "nosound_nrt") return FMOD_OUTPUTTYPE_NOSOUND_NRT;
    if (s == "wavwriter_nrt") return FMOD_OUTPUTTYPE_WAVWRITER_NRT;
    if (s == "sdl2") return FMOD_OUTPUTTYPE_SDL2;
    return FMOD_OUTPUTTYPE_AUTODETECT;
}

FMOD_RESULT OpenSdl(System& s) {
    // SDL keeps thread-local and global state past SDL_Quit: once used, it
    // stays loaded for the life of the process even when this library goes.
    static void* const keepSdl = ::dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    (void)keepSdl;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return FMOD_ERR_OUTPUT_INIT;
    SDL_AudioSpec want{}, have{};
    want.freq = kMixRate;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = kBlockFrames;
    want.callback = SdlCallback;
    want.userdata = &s;
    s.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!s.device) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return FMOD_ERR_OUTPUT_INIT;
    }
    SDL_PauseAudioDevice(s.device, 0);
    return FMOD_OK;
}

// The real-time no-sound and WAV outputs: a block per block time, waiting
// for the next deadline in between.
void StartPacer(System& s) {
    s.pacerStop = false;
    s.pacer = std::thread([&s] {
        AskRealTimePriority();
        std::vector<float> block(size_t(kBlockFrames) * 2);
        const auto period = std::chrono::microseconds(1000000LL * kBlockFrames / kMixRate);
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            {
                std::unique_lock g(s.pacerLock);
                next += period;
                if (s.pacerWake.wait_until(g, next, [&s] { return s.pacerStop; })) return;
            }
            s.lock.MixerLock();
            std::lock_guard guard(s.lock, std::adopt_lock);
            const MixingHere mixing;
            s.MixBlock(block.data(), kBlockFrames);
            if (s.output == FMOD_OUTPUTTYPE_WAVWRITER) s.wav.Write(block.data(), kBlockFrames);
        }
    });
}

template <typename T, typename H>
struct Locked {
    std::shared_ptr<T> object;
    std::unique_lock<SystemLock> guard;
};

template <typename T, typename H>
Locked<T, H> Lock(H* handle) {
    Locked<T, H> l;
    l.object = Find<T>(IdOf(handle));
    if (l.object && l.object->system) l.guard = std::unique_lock(l.object->system->lock);
    return l;
}

std::shared_ptr<System> FindSystem(FMOD_SYSTEM* handle) { return Find<System>(IdOf(handle)); }

FMOD_RESULT AdmitToSoundGroup(System& s, const Sound& snd, bool& muted);

}  // namespace

// ================================================================ Debug

FMOD_EXPORT FMOD_RESULT FMOD_Debug_Initialize(FMOD_DEBUG_FLAGS flags, FMOD_DEBUG_MODE mode,
                                              FMOD_DEBUG_CALLBACK callback, const char* filename) {
    (void)flags;
    (void)callback;
    if (!TavolinAudio::LoggingBuild) return FMOD_ERR_UNSUPPORTED;
    if (mode != FMOD_DEBUG_MODE_FILE) return FMOD_ERR_UNSUPPORTED;
    if (!filename) return FMOD_ERR_INVALID_PARAM;
    std::lock_guard guard(gLogLock);
    if (gLog) std::fclose(gLog);
    gLog = std::fopen(filename, "a");
    if (!gLog) return FMOD_ERR_FILE_BAD;
    std::fprintf(gLog, "Audio library 0x%08x started, logging to %s\n", FMOD_VERSION, filename);
    std::fflush(gLog);
    return FMOD_OK;
}

// ================================================================ System

FMOD_EXPORT FMOD_RESULT FMOD_System_Create(FMOD_SYSTEM** system) {
    if (!system) return FMOD_ERR_INVALID_PARAM;
    auto s = std::make_shared<System>();
    s->id = Register(s);
    s->system = s.get();
    auto master = std::make_shared<Group>();
    master->system = s.get();
    master->name = "Master";
    master->master = true;
    s->masterId = Register(master);
    *system = HandleOf<FMOD_SYSTEM>(s->id);
    return FMOD_OK;
}

namespace {
void StopRecording(System& s);
}  // namespace

FMOD_EXPORT FMOD_RESULT FMOD_System_Close(FMOD_SYSTEM* system) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    StopRecording(*s);
    s->StopOutput();
    if (s->streamReader) s->streamReader->Stop();
    std::lock_guard guard(s->lock);
    for (auto& slot : s->slots) EndChannel(slot);
    s->slots.clear();
    s->initialized = false;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_System_Release(FMOD_SYSTEM* system) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    FMOD_System_Close(system);  // its stream reader stopped, once a read under way has ended
    std::vector<std::uint64_t> owned;
    {
        std::lock_guard guard(gObjectsLock);
        for (auto& [id, object] : gObjects)
            if (object->system == s.get() && id != s->id) owned.push_back(id);
    }
    std::vector<std::shared_ptr<StreamFile>> streams;
    for (auto id : owned) {
        // A caller's DSP is told it goes.
        if (auto d = Find<Dsp>(id); d && d->more.custom && d->more.custom->description.release)
            d->more.custom->description.release(&d->more.custom->state);
        if (auto snd = Find<Sound>(id); snd && snd->data && snd->data->stream) streams.push_back(snd->data->stream);
        Unregister(id);
    }
    Unregister(s->id);
    // Its streams' files closed before it returns.
    for (auto& stream : streams) stream->Shut();
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_System_SetOutput(FMOD_SYSTEM* system, FMOD_OUTPUTTYPE output) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    std::lock_guard guard(s->lock);
    if (s->initialized) return Fail("FMOD_System_SetOutput", FMOD_ERR_INITIALIZED);
    if (output < FMOD_OUTPUTTYPE_AUTODETECT || output > FMOD_OUTPUTTYPE_SDL2 || output == FMOD_OUTPUTTYPE_UNKNOWN)
        return Fail("FMOD_System_SetOutput", FMOD_ERR_PLUGIN_MISSING);
    s->output = output;
    s->outputChosen = true;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_System_GetOutput(FMOD_SYSTEM* system, FMOD_OUTPUTTYPE* output) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    if (!output) return FMOD_ERR_INVALID_PARAM;
    std::lock_guard guard(s->lock);
    *output = s->output;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_System_GetNumDrivers(FMOD_SYSTEM* system, int* numdrivers) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    return Answer(numdrivers, 1);
}

FMOD_EXPORT FMOD_RESULT FMOD_System_SetSoftwareChannels(FMOD_SYSTEM* system, int n) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    std::lock_guard guard(s->lock);
    if (s->initialized) return FMOD_ERR_INITIALIZED;
    if (n < 0) return FMOD_ERR_INVALID_PARAM;
    s->more.softwareChannels = n;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_System_GetSoftwareChannels(FMOD_SYSTEM* system, int* n) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    if (!n) return FMOD_ERR_INVALID_PARAM;
    std::lock_guard guard(s->lock);
    *n = s->more.softwareChannels;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_System_SetSoftwareFormat(FMOD_SYSTEM* system, int samplerate,
                                                      FMOD_SPEAKERMODE speakermode, int numraw) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    std::lock_guard guard(s->lock);
    if (s->initialized) return FMOD_ERR_INITIALIZED;
    // The mixer runs at one format; other requests are refused.
    if (samplerate != kMixRate || (speakermode != FMOD_SPEAKERMODE_DEFAULT && speakermode != FMOD_SPEAKERMODE_STEREO) ||
        numraw != 0)
        return Fail("FMOD_System_SetSoftwareFormat", FMOD_ERR_UNSUPPORTED);
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_System_GetSoftwareFormat(FMOD_SYSTEM* system, int* samplerate,
                                                      FMOD_SPEAKERMODE* speakermode, int* numraw) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    if (samplerate) *samplerate = kMixRate;
    if (speakermode) *speakermode = FMOD_SPEAKERMODE_STEREO;
    if (numraw) *numraw = 0;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_System_SetDSPBufferSize(FMOD_SYSTEM* system, unsigned int length, int num) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    std::lock_guard guard(s->lock);
    if (s->initialized) return FMOD_ERR_INITIALIZED;
    if (length != kBlockFrames || num < 1) return Fail("FMOD_System_SetDSPBufferSize", FMOD_ERR_UNSUPPORTED);
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_System_GetDSPBufferSize(FMOD_SYSTEM* system, unsigned int* length, int* num) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    if (length) *length = kBlockFrames;
    if (num) *num = 4;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_System_Init(FMOD_SYSTEM* system, int maxchannels, FMOD_INITFLAGS flags,
                                         void* extradriverdata) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    FMOD_OUTPUTTYPE chosen;
    std::string wavPath;
    {
        std::lock_guard guard(s->lock);
        if (s->initialized) return Fail("FMOD_System_Init", FMOD_ERR_INITIALIZED);
        if (maxchannels < 0 || maxchannels > kMaxChannels) return Fail("FMOD_System_Init", FMOD_ERR_INVALID_PARAM);
        if (!s->outputChosen) {
            const FMOD_OUTPUTTYPE fromEnv = OutputFromEnvironment();
            if (fromEnv != FMOD_OUTPUTTYPE_AUTODETECT) s->output = fromEnv;
        }
        if (extradriverdata) wavPath = static_cast<const char*>(extradriverdata);
        else if (const char* env = std::getenv("TAVOLIN_AUDIO_WAVFILE"); env && *env) wavPath = env;
        else wavPath = "fmodoutput.wav";
        chosen = s->output;
        s->flags = flags;
        s->slots.assign(size_t(maxchannels == 0 ? kDefaultChannels : maxchannels), ChannelSlot{});
        PrepareRoom(*s);
    }
    // The device is opened outside the system's lock: SDL's thread takes
    // SDL's device lock and then ours.
    FMOD_RESULT result = FMOD_OK;
    if (chosen == FMOD_OUTPUTTYPE_AUTODETECT) {
        chosen = OpenSdl(*s) == FMOD_OK ? FMOD_OUTPUTTYPE_SDL2 : FMOD_OUTPUTTYPE_NOSOUND;
    } else if (chosen == FMOD_OUTPUTTYPE_SDL2) {
        result = OpenSdl(*s);
    } else if (chosen == FMOD_OUTPUTTYPE_WAVWRITER || chosen == FMOD_OUTPUTTYPE_WAVWRITER_NRT) {
        std::lock_guard guard(s->lock);
        if (!s->wav.Open(wavPath)) result = FMOD_ERR_OUTPUT_INIT;
    }
    std::lock_guard guard(s->lock);
    if (result != FMOD_OK) {
        s->slots.clear();
        return Fail("FMOD_System_Init", result);
    }
    s->output = chosen;
    s->initialized = true;
    if (s->streamReader) s->streamReader->Start();  // streams kept from before a close
    if (chosen == FMOD_OUTPUTTYPE_NOSOUND || chosen == FMOD_OUTPUTTYPE_WAVWRITER) StartPacer(*s);
    LogLine(std::string("System initialised: ") + std::to_string(s->slots.size()) + " channels, output " +
            OutputName(chosen) + (chosen == FMOD_OUTPUTTYPE_WAVWRITER || chosen == FMOD_OUTPUTTYPE_WAVWRITER_NRT
                                      ? " to " + wavPath : std::string()));
    return FMOD_OK;
}

namespace {
void RunPendingCallbacks(System& s);
}  // namespace

FMOD_EXPORT FMOD_RESULT FMOD_System_Update(FMOD_SYSTEM* system) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    std::lock_guard guard(s->lock);
    if (!s->initialized) return Fail("FMOD_System_Update", FMOD_ERR_UNINITIALIZED);
    Sweep(*s);
    if (s->output == FMOD_OUTPUTTYPE_NOSOUND_NRT || s->output == FMOD_OUTPUTTYPE_WAVWRITER_NRT) {
        s->mixBuffer.resize(size_t(kBlockFrames) * 2);
        const MixingHere mixing;
        s->MixBlock(s->mixBuffer.data(), kBlockFrames);
        if (s->output == FMOD_OUTPUTTYPE_WAVWRITER_NRT) s->wav.Write(s->mixBuffer.data(), kBlockFrames);
    }
    RunPendingCallbacks(*s);
    return FMOD_OK;
}

namespace {
float Length(const FMOD_VECTOR& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
}  // namespace

FMOD_EXPORT FMOD_RESULT FMOD_System_Set3DListenerAttributes(FMOD_SYSTEM* system, int listener,
                                                            const FMOD_VECTOR* pos, const FMOD_VECTOR* vel,
                                                            const FMOD_VECTOR* forward, const FMOD_VECTOR* up) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    for (const FMOD_VECTOR* v : {pos, vel, forward, up})
        if (v && !(Finite(v->x) && Finite(v->y) && Finite(v->z))) return FMOD_ERR_INVALID_FLOAT;
    std::lock_guard guard(s->lock);
    if (listener < 0 || listener >= s->more.numListeners) return FMOD_ERR_INVALID_PARAM;
    FMOD_VECTOR* kept = s->more.listeners[listener];  // listeners beyond the first
    FMOD_VECTOR f = forward ? *forward : listener ? kept[2] : s->listenerForward;
    FMOD_VECTOR u = up ? *up : listener ? kept[3] : s->listenerUp;
    // Normalised, and up made perpendicular to forward; only zero or parallel
    // vectors are refused.
    const float lf = Length(f);
    if (lf == 0) return FMOD_ERR_INVALID_VECTOR;
    f = {f.x / lf, f.y / lf, f.z / lf};
    const float d = f.x * u.x + f.y * u.y + f.z * u.z;
    u = {u.x - d * f.x, u.y - d * f.y, u.z - d * f.z};
    const float lu = Length(u);
    if (!(lu > 1e-6f)) return FMOD_ERR_INVALID_VECTOR;
    u = {u.x / lu, u.y / lu, u.z / lu};
    if (listener > 0) {
        if (pos) kept[0] = *pos;
        if (vel) kept[1] = *vel;
        kept[2] = f;
        kept[3] = u;
        return FMOD_OK;
    }
    if (pos) s->listenerPos = *pos;
    if (vel) s->listenerVel = *vel;
    s->listenerForward = f;
    s->listenerUp = u;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_System_Get3DListenerAttributes(FMOD_SYSTEM* system, int listener,
                                                            FMOD_VECTOR* pos, FMOD_VECTOR* vel,
                                                            FMOD_VECTOR* forward, FMOD_VECTOR* up) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    std::lock_guard guard(s->lock);
    if (listener < 0 || listener >= s->more.numListeners) return FMOD_ERR_INVALID_PARAM;
    if (listener > 0) {
        const FMOD_VECTOR* kept = s->more.listeners[listener];
        if (pos) *pos = kept[0];
        if (vel) *vel = kept[1];
        if (forward) *forward = kept[2];
        if (up) *up = kept[3];
        return FMOD_OK;
    }
    if (pos) *pos = s->listenerPos;
    if (vel) *vel = s->listenerVel;
    if (forward) *forward = s->listenerForward;
    if (up) *up = s->listenerUp;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_System_MixerSuspend(FMOD_SYSTEM* system) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    std::lock_guard guard(s->lock);
    s->suspended = true;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_System_MixerResume(FMOD_SYSTEM* system) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    std::lock_guard guard(s->lock);
    s->suspended = false;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_System_GetVersion(FMOD_SYSTEM* system, unsigned int* version) {
    if (!FindSystem(system)) return FMOD_ERR_INVALID_HANDLE;
    return Answer(version, FMOD_VERSION);
}

FMOD_EXPORT FMOD_RESULT FMOD_System_GetChannelsPlaying(FMOD_SYSTEM* system, int* channels, int* realchannels) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    std::lock_guard guard(s->lock);
    int n = 0, real = 0;
    for (auto& slot : s->slots) {
        n += slot.active ? 1 : 0;
        real += slot.active && !slot.more.isVirtual ? 1 : 0;
    }
    if (channels) *channels = n;
    if (realchannels) *realchannels = real;
    return FMOD_OK;
}

namespace {
FMOD_RESULT CreateUserData(const FMOD_CREATESOUNDEXINFO* exinfo, std::shared_ptr<SoundData>& out, SoundExtra& extra);
void CountFileUsage(System& s, const char* nameOrData, FMOD_MODE mode, const FMOD_CREATESOUNDEXINFO* exinfo,
                    SoundExtra& extra);
void AddCuePoints(Sound& sound, std::uint64_t id);

FMOD_RESULT CreateSoundCommon(const char* function, FMOD_SYSTEM* system, const char* nameOrData, FMOD_MODE mode,
                              FMOD_CREATESOUNDEXINFO* exinfo, FMOD_SOUND** sound) {
    if (!sound) return FMOD_ERR_INVALID_PARAM;
    *sound = nullptr;
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    FileSystemHooks hooks;
    bool waits = false;
    std::shared_ptr<StreamReader> reader;
    {
        std::lock_guard guard(s->lock);
        if (!s->initialized) return Fail(function, FMOD_ERR_UNINITIALIZED);
        hooks = s->more.files;
        waits = s->output == FMOD_OUTPUTTYPE_NOSOUND_NRT || s->output == FMOD_OUTPUTTYPE_WAVWRITER_NRT;
        if ((mode & FMOD_CREATESTREAM) && !(mode & FMOD_OPENUSER)) {
            if (!s->streamReader) s->streamReader = std::make_shared<StreamReader>();
            reader = s->streamReader;
        }
    }
    std::shared_ptr<SoundData> data;
    auto object = std::make_shared<Sound>();
    const FMOD_RESULT result = (mode & FMOD_OPENUSER) ? CreateUserData(exinfo, data, object->more)
                                                      : Decode(nameOrData, mode, exinfo, data, object->more, &hooks);
    if (result != FMOD_OK) return Fail(function, result);
    if (data->stream && reader) {
        // Read ahead from now on; the non-real-time outputs' mixer waits for what it needs.
        data->stream->waits = waits;
        data->stream->owner = reader;
        reader->Add(data->stream);
    }
    CountFileUsage(*s, nameOrData, mode, exinfo, object->more);
    object->system = s.get();
    object->data = std::move(data);
    object->mode = mode;
    object->defaultFrequency = float(object->data->rate);
    if (exinfo && exinfo->defaultfrequency > 0) object->defaultFrequency = float(exinfo->defaultfrequency);
    const std::uint64_t id = Register(object);
    AddCuePoints(*object, id);
    *sound = HandleOf<FMOD_SOUND>(id);
    return FMOD_OK;
}
}  // namespace

FMOD_EXPORT FMOD_RESULT FMOD_System_CreateSound(FMOD_SYSTEM* system, const char* name_or_data, FMOD_MODE mode,
                                                FMOD_CREATESOUNDEXINFO* exinfo, FMOD_SOUND** sound) {
    return CreateSoundCommon("FMOD_System_CreateSound", system, name_or_data, mode, exinfo, sound);
}

FMOD_EXPORT FMOD_RESULT FMOD_System_CreateStream(FMOD_SYSTEM* system, const char* name_or_data, FMOD_MODE mode,
                                                 FMOD_CREATESOUNDEXINFO* exinfo, FMOD_SOUND** sound) {
    return CreateSoundCommon("FMOD_System_CreateStream", system, name_or_data, mode | FMOD_CREATESTREAM, exinfo,
                             sound);
}

FMOD_EXPORT FMOD_RESULT FMOD_System_CreateChannelGroup(FMOD_SYSTEM* system, const char* name,
                                                       FMOD_CHANNELGROUP** channelgroup) {
    if (!channelgroup) return FMOD_ERR_INVALID_PARAM;
    *channelgroup = nullptr;
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    auto g = std::make_shared<Group>();
    g->system = s.get();
    g->name = name ? name : "";
    g->parentId = s->masterId;
    const std::uint64_t id = Register(g);
    std::lock_guard guard(s->lock);
    if (auto master = Find<Group>(s->masterId)) {
        g->parent = master.get();
        master->children.push_back(id);
    }
    s->more.groupsEdited = true;
    PrepareRoom(*s);
    *channelgroup = HandleOf<FMOD_CHANNELGROUP>(id);
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_System_PlaySound(FMOD_SYSTEM* system, FMOD_SOUND* sound,
                                              FMOD_CHANNELGROUP* channelgroup, FMOD_BOOL paused,
                                              FMOD_CHANNEL** channel) {
    if (channel) *channel = nullptr;
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    auto snd = Find<Sound>(IdOf(sound));
    if (!snd || snd->system != s.get()) return Fail("FMOD_System_PlaySound", FMOD_ERR_INVALID_HANDLE);
    std::uint64_t groupId = s->masterId;
    if (channelgroup) {
        auto g = Find<Group>(IdOf(channelgroup));
        if (!g || g->system != s.get()) return Fail("FMOD_System_PlaySound", FMOD_ERR_INVALID_HANDLE);
        groupId = IdOf(channelgroup);
    }
    // A stream played plays from its start: its first pages are read before
    // it does (those its making read may be gone since).
    StreamMove streamMove;
    const bool stream = snd->data && snd->data->stream && !tMixing;
    if (stream) {
        std::lock_guard guard(s->lock);
        streamMove.PlanStart(*snd->data);
        streamMove.Begin(s, snd->data, nullptr);
    }
    if (stream) streamMove.Read();
    std::lock_guard guard(s->lock);
    if (stream) streamMove.End();
    if (!s->initialized) return Fail("FMOD_System_PlaySound", FMOD_ERR_UNINITIALIZED);
    if (s->slots.empty()) return Fail("FMOD_System_PlaySound", 2);
    const std::uint64_t soundId = IdOf(sound);
    bool groupMuted = false;
    if (const FMOD_RESULT admitted = AdmitToSoundGroup(*s, *snd, groupMuted); admitted != FMOD_OK)
        return Fail("FMOD_System_PlaySound", admitted);
    int index = -1;
    // A stream plays on one channel at a time: playing it again takes its channel.
    if (snd->mode & FMOD_CREATESTREAM)
        for (size_t i = 0; i < s->slots.size(); ++i)
            if (s->slots[i].active && s->slots[i].soundId == soundId) index = int(i);
    if (index < 0) index = FreeSlot(*s);
    bool stolen = index >= 0 && s->slots[size_t(index)].active;
    if (index < 0) {
        // All busy: take the least important, oldest channel.
        int best = -1;
        for (size_t i = 0; i < s->slots.size(); ++i) {
            const auto& c = s->slots[i];
            if (best < 0 || c.priority > s->slots[size_t(best)].priority ||
                (c.priority == s->slots[size_t(best)].priority && c.startOrder < s->slots[size_t(best)].startOrder))
                best = int(i);
        }
        if (s->slots[size_t(best)].priority < snd->defaultPriority) return Fail("FMOD_System_PlaySound", 2);
        index = best;
        stolen = true;
    }
    ChannelSlot& slot = s->slots[size_t(index)];
    const std::uint16_t generation = std::uint16_t(slot.generation + 1);
    const bool wasActive = slot.active;
    slot = ChannelSlot{};
    slot.generation = generation;
    slot.previousStolen = stolen && wasActive;
    slot.active = true;
    slot.soundId = soundId;
    slot.data = snd->data;
    slot.mode = snd->mode;
    slot.loopsLeft = (snd->mode & FMOD_LOOP_NORMAL) ? snd->loopCount : 0;
    slot.frequency = snd->defaultFrequency;
    slot.priority = snd->defaultPriority;
    slot.paused = paused != 0;
    slot.groupId = groupId;
    slot.startOrder = ++s->playOrder;
    slot.minDistance = snd->minDistance;
    slot.maxDistance = snd->maxDistance;
    slot.coneInside = snd->coneInside;
    slot.coneOutside = snd->coneOutside;
    slot.coneOutsideVolume = snd->coneOutsideVolume;
    slot.more.handle = ChannelHandle(*s, index);
    slot.more.owner = s.get();
    slot.more.groupMuted = groupMuted;
    slot.more.groupFade = groupMuted ? 0.0f : 1.0f;
    if (snd->more.loopSet) {
        slot.more.loopStart = double(snd->more.loopStart);
        slot.more.loopEnd = double(snd->more.loopEnd);
    }
    PrepareRoom(*s);
    Sweep(*s);
    PlanStream(slot);  // (its first pages kept from now)
    if (channel) *channel = HandleOf<FMOD_CHANNEL>(ChannelHandle(*s, index));
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_System_GetChannel(FMOD_SYSTEM* system, int channelid, FMOD_CHANNEL** channel) {
    if (!channel) return FMOD_ERR_INVALID_PARAM;
    *channel = nullptr;
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    std::lock_guard guard(s->lock);
    if (channelid < 0 || channelid >= int(s->slots.size())) return FMOD_ERR_INVALID_PARAM;
    *channel = HandleOf<FMOD_CHANNEL>(ChannelHandle(*s, channelid));
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_System_GetMasterChannelGroup(FMOD_SYSTEM* system, FMOD_CHANNELGROUP** channelgroup) {
    if (!channelgroup) return FMOD_ERR_INVALID_PARAM;
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    *channelgroup = HandleOf<FMOD_CHANNELGROUP>(s->masterId);
    return FMOD_OK;
}

// Beside the entry points, for measuring: the longest a real-time mixer
// waited to take the system's lock for a block since the last ask, in
// seconds.
FMOD_EXPORT FMOD_RESULT Tavolin_Audio_TakeMixerLockWait(FMOD_SYSTEM* system, double* seconds) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    return Answer(seconds, s->lock.TakeWorstWait());
}

// Beside it, for tests: since the last ask, the calls' holds of the
// system's lock in which a call sized an effect's line, and the most holds
// by calls a real-time mixer waited through to take it for one block.
FMOD_EXPORT FMOD_RESULT Tavolin_Audio_TakeMixerLockHolds(FMOD_SYSTEM* system, int* sizing, int* waitedThrough) {
    if (!sizing || !waitedThrough) return FMOD_ERR_INVALID_PARAM;
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    s->lock.TakeHolds(*sizing, *waitedThrough);
    return FMOD_OK;
}

// The caller's hold on the mixer: the system's lock, counted per nesting, so
// that only the thread that took it can give it back.
FMOD_EXPORT FMOD_RESULT FMOD_System_LockDSP(FMOD_SYSTEM* system) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    s->lock.lock();
    if (s->more.dspLockDepth == 0) s->more.dspLockOwner = std::this_thread::get_id();
    ++s->more.dspLockDepth;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_System_UnlockDSP(FMOD_SYSTEM* system) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    // While a thread holds the DSP lock nobody else can take the system's
    // lock: failing to take it means the lock is another thread's.
    std::unique_lock guard(s->lock, std::try_to_lock);
    if (!guard.owns_lock() || s->more.dspLockDepth == 0 || s->more.dspLockOwner != std::this_thread::get_id())
        return Fail("FMOD_System_UnlockDSP", FMOD_ERR_INVALID_THREAD);
    --s->more.dspLockDepth;
    guard.unlock();
    s->lock.unlock();
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_System_SetUserData(FMOD_SYSTEM* system, void* userdata) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    std::lock_guard guard(s->lock);
    s->userData = userdata;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_System_GetUserData(FMOD_SYSTEM* system, void** userdata) {
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    if (!userdata) return FMOD_ERR_INVALID_PARAM;
    std::lock_guard guard(s->lock);
    *userdata = s->userData;
    return FMOD_OK;
}

// ================================================================ Sound

namespace {
// A new mode over the current one: only the flag groups named in it change.
FMOD_MODE MergeMode(FMOD_MODE current, FMOD_MODE mode) {
    for (const FMOD_MODE group : {FMOD_LOOP_OFF | FMOD_LOOP_NORMAL | FMOD_LOOP_BIDI, FMOD_2D | FMOD_3D})
        if (mode & group) current = (current & ~group) | (mode & group);
    return current;
}
}  // namespace

#define WITH_SOUND(handle)                          \
    auto locked = Lock<Sound>(handle);              \
    if (!locked.object) return FMOD_ERR_INVALID_HANDLE; \
    Sound& snd = *locked.object

FMOD_EXPORT FMOD_RESULT FMOD_Sound_Release(FMOD_SOUND* sound) {
    const std::uint64_t id = IdOf(sound);
    std::shared_ptr<StreamFile> stream;
    {
        WITH_SOUND(sound);
        ++snd.system->more.soundGroupsEdited;
        for (auto& slot : snd.system->slots)
            if (slot.active && slot.soundId == id) EndChannel(slot);
        for (auto point : snd.more.syncPoints) Unregister(point);
        if (snd.data) stream = snd.data->stream;
    }
    Unregister(id);
    // A stream's file is closed before this returns (after a read of it
    // under way, with the system's lock let go): the caller's file system
    // hears nothing more of it.
    if (stream) stream->Shut();
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Sound_GetSystemObject(FMOD_SOUND* sound, FMOD_SYSTEM** system) {
    WITH_SOUND(sound);
    return Answer(system, HandleOf<FMOD_SYSTEM>(snd.system->id));
}

FMOD_EXPORT FMOD_RESULT FMOD_Sound_SetDefaults(FMOD_SOUND* sound, float frequency, int priority) {
    WITH_SOUND(sound);
    if (!Finite(frequency)) return FMOD_ERR_INVALID_FLOAT;
    if (priority < 0 || priority > 256) return FMOD_ERR_INVALID_PARAM;
    snd.defaultFrequency = frequency;
    snd.defaultPriority = priority;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Sound_GetDefaults(FMOD_SOUND* sound, float* frequency, int* priority) {
    WITH_SOUND(sound);
    if (frequency) *frequency = snd.defaultFrequency;
    if (priority) *priority = snd.defaultPriority;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Sound_GetLength(FMOD_SOUND* sound, unsigned int* length, FMOD_TIMEUNIT lengthtype) {
    WITH_SOUND(sound);
    if (!length) return FMOD_ERR_INVALID_PARAM;
    const SoundData& d = *snd.data;
    std::uint64_t v;
    switch (lengthtype) {
        case FMOD_TIMEUNIT_MS: v = d.frames * 1000 / std::uint64_t(d.rate); break;
        case FMOD_TIMEUNIT_PCM: v = d.frames; break;
        case FMOD_TIMEUNIT_PCMBYTES: v = d.frames * std::uint64_t(d.channels) * sizeof(float); break;
        default: return FMOD_ERR_INVALID_PARAM;
    }
    if (v > 0xFFFFFFFFull) return FMOD_ERR_TOOLONG;
    *length = unsigned(v);
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Sound_SetMode(FMOD_SOUND* sound, FMOD_MODE mode) {
    WITH_SOUND(sound);
    snd.mode = MergeMode(snd.mode, mode);
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Sound_GetMode(FMOD_SOUND* sound, FMOD_MODE* mode) {
    WITH_SOUND(sound);
    return Answer(mode, snd.mode);
}

// ================================================================ Channel

#define WITH_CHANNEL(handle)                                   \
    ChannelRef ref = ResolveChannel(handle);                   \
    if (ref.result != FMOD_OK) return ref.result;              \
    ChannelSlot& ch = *ref.slot

FMOD_EXPORT FMOD_RESULT FMOD_Channel_GetSystemObject(FMOD_CHANNEL* channel, FMOD_SYSTEM** system) {
    WITH_CHANNEL(channel);
    (void)ch;
    return Answer(system, HandleOf<FMOD_SYSTEM>(ref.system->id));
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_Stop(FMOD_CHANNEL* channel) {
    WITH_CHANNEL(channel);
    StopChannel(ch);
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_SetMode(FMOD_CHANNEL* channel, FMOD_MODE mode) {
    WITH_CHANNEL(channel);
    auto change = [mode](ChannelSlot& ch) {
        ch.mode = MergeMode(ch.mode, mode);
        PlanStream(ch);
    };
    if (!StreamMove::Wanted(ch)) {
        change(ch);
        return FMOD_OK;
    }
    // A stream's channel may go round its loop at once: what it reads then is read first.
    StreamMove streamMove;
    streamMove.Plan(LoopOf(MergeMode(ch.mode, mode), ch.more.loopStart, ch.more.loopEnd, *ch.data),
                    SourceCursor{ch.position, ch.loopsLeft, ch.more.wrapped}, PlanStep(ch));
    streamMove.Begin(ref.system, ch.data, &ch);
    ref.guard.unlock();
    return streamMove.Land(change);
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_GetMode(FMOD_CHANNEL* channel, FMOD_MODE* mode) {
    WITH_CHANNEL(channel);
    return Answer(mode, ch.mode);
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_IsPlaying(FMOD_CHANNEL* channel, FMOD_BOOL* isplaying) {
    if (!isplaying) return FMOD_ERR_INVALID_PARAM;
    *isplaying = 0;
    WITH_CHANNEL(channel);
    *isplaying = ch.active;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_SetPan(FMOD_CHANNEL* channel, float pan) {
    if (!Finite(pan)) return FMOD_ERR_INVALID_FLOAT;
    WITH_CHANNEL(channel);
    ch.pan = std::clamp(pan, -1.0f, 1.0f);
    ch.panSet = true;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_GetDSPClock(FMOD_CHANNEL* channel, unsigned long long* dspclock,
                                                 unsigned long long* parentclock) {
    WITH_CHANNEL(channel);
    (void)ch;
    if (dspclock) *dspclock = ref.system->clock;
    if (parentclock) *parentclock = ref.system->clock;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_AddFadePoint(FMOD_CHANNEL* channel, unsigned long long dspclock,
                                                  float volume) {
    if (!Finite(volume)) return FMOD_ERR_INVALID_FLOAT;
    WITH_CHANNEL(channel);
    auto it = std::lower_bound(ch.fades.begin(), ch.fades.end(), dspclock,
                               [](const FadePoint& p, unsigned long long c) { return p.clock < c; });
    if (it != ch.fades.end() && it->clock == dspclock) it->volume = volume;
    else ch.fades.insert(it, FadePoint{dspclock, volume});
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_RemoveFadePoints(FMOD_CHANNEL* channel, unsigned long long start,
                                                      unsigned long long end) {
    WITH_CHANNEL(channel);
    std::erase_if(ch.fades, [&](const FadePoint& p) { return p.clock >= start && p.clock <= end; });
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_GetFadePoints(FMOD_CHANNEL* channel, unsigned int* numpoints,
                                                   unsigned long long* clocks, float* volumes) {
    WITH_CHANNEL(channel);
    if (!numpoints) return FMOD_ERR_INVALID_PARAM;
    // With arrays, *numpoints is their capacity on the way in.
    const unsigned available = unsigned(ch.fades.size());
    const unsigned copy = (clocks || volumes) ? std::min(*numpoints, available) : 0;
    for (unsigned i = 0; i < copy; ++i) {
        if (clocks) clocks[i] = ch.fades[i].clock;
        if (volumes) volumes[i] = ch.fades[i].volume;
    }
    *numpoints = (clocks || volumes) ? copy : available;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_SetPosition(FMOD_CHANNEL* channel, unsigned int position,
                                                 FMOD_TIMEUNIT postype) {
    WITH_CHANNEL(channel);
    if (!ch.data) return FMOD_ERR_BADCOMMAND;  // a DSP's channel has no position
    double frames;
    switch (postype) {
        case FMOD_TIMEUNIT_MS: frames = double(position) * ch.data->rate / 1000.0; break;
        case FMOD_TIMEUNIT_PCM: frames = double(position); break;
        case FMOD_TIMEUNIT_PCMBYTES: frames = double(position / (unsigned(ch.data->channels) * sizeof(float))); break;
        default: return FMOD_ERR_INVALID_PARAM;
    }
    if (frames > double(ch.data->frames)) return FMOD_ERR_INVALID_POSITION;
    auto move = [frames](ChannelSlot& ch) {
        if (ch.more.started && ch.more.declick > 0) {
            // Moved while heard: where it was fades out over the next few
            // milliseconds while the new place fades in. Moved again within the
            // fade, the louder of the two places fades out.
            if (ch.more.seekLevel < 0.5f) {
                ch.more.seekFrom = {ch.position, ch.loopsLeft, ch.more.wrapped};
                ch.more.seekLevel = 1;
            }
        }
        ch.position = frames;
        ch.more.wrapped = false;
        // Started from mid-file: it fades in.
        if (!ch.more.started && frames != 0) ch.more.declick = 0;
        if (!ch.more.started) ch.more.played = 0;
        PlanStream(ch);  // the reader goes on from the new place
    };
    if (!StreamMove::Wanted(ch)) {
        move(ch);
        return FMOD_OK;
    }
    // A stream's first pages at the new place are read before it moves there.
    StreamMove streamMove;
    streamMove.Plan(LoopOf(ch, *ch.data), SourceCursor{frames, ch.loopsLeft, false}, PlanStep(ch));
    streamMove.Begin(ref.system, ch.data, &ch);
    ref.guard.unlock();
    return streamMove.Land(move);
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_GetPosition(FMOD_CHANNEL* channel, unsigned int* position,
                                                 FMOD_TIMEUNIT postype) {
    WITH_CHANNEL(channel);
    if (!position) return FMOD_ERR_INVALID_PARAM;
    if (!ch.data) return FMOD_ERR_BADCOMMAND;
    const std::uint64_t frames = std::uint64_t(ch.position);
    std::uint64_t v;
    switch (postype) {
        case FMOD_TIMEUNIT_MS: v = frames * 1000 / std::uint64_t(ch.data->rate); break;
        case FMOD_TIMEUNIT_PCM: v = frames; break;
        case FMOD_TIMEUNIT_PCMBYTES: v = frames * std::uint64_t(ch.data->channels) * sizeof(float); break;
        default: return FMOD_ERR_INVALID_PARAM;
    }
    *position = unsigned(std::min<std::uint64_t>(v, 0xFFFFFFFFull));
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_SetChannelGroup(FMOD_CHANNEL* channel, FMOD_CHANNELGROUP* channelgroup) {
    WITH_CHANNEL(channel);
    std::uint64_t groupId = ref.system->masterId;
    if (channelgroup) {
        auto g = Find<Group>(IdOf(channelgroup));
        if (!g || g->system != ref.system.get()) return FMOD_ERR_INVALID_HANDLE;
        groupId = IdOf(channelgroup);
    }
    ch.groupId = groupId;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_GetChannelGroup(FMOD_CHANNEL* channel, FMOD_CHANNELGROUP** channelgroup) {
    WITH_CHANNEL(channel);
    return Answer(channelgroup, HandleOf<FMOD_CHANNELGROUP>(ListedGroup(ch.groupId)));
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_IsVirtual(FMOD_CHANNEL* channel, FMOD_BOOL* isvirtual) {
    WITH_CHANNEL(channel);
    return Answer(isvirtual, ch.more.isVirtual);
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_GetCurrentSound(FMOD_CHANNEL* channel, FMOD_SOUND** sound) {
    WITH_CHANNEL(channel);
    return Answer(sound, HandleOf<FMOD_SOUND>(ch.soundId));
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_GetIndex(FMOD_CHANNEL* channel, int* index) {
    WITH_CHANNEL(channel);
    (void)ch;
    return Answer(index, ref.index);
}

// ================================================================ Channel group

#define WITH_GROUP(handle)                              \
    auto locked = Lock<Group>(handle);                  \
    if (!locked.object) return FMOD_ERR_INVALID_HANDLE; \
    Group& grp = *locked.object

namespace {
bool InGroup(std::uint64_t groupId, std::uint64_t ancestor) {
    int guard = 0;
    while (groupId && guard++ < 256) {
        if (groupId == ancestor) return true;
        auto g = Find<Group>(groupId);
        if (!g) return false;
        groupId = g->parentId;
    }
    return false;
}
}  // namespace

FMOD_EXPORT FMOD_RESULT FMOD_ChannelGroup_GetSystemObject(FMOD_CHANNELGROUP* group, FMOD_SYSTEM** system) {
    WITH_GROUP(group);
    return Answer(system, HandleOf<FMOD_SYSTEM>(grp.system->id));
}

FMOD_EXPORT FMOD_RESULT FMOD_ChannelGroup_Stop(FMOD_CHANNELGROUP* group) {
    WITH_GROUP(group);
    for (auto& slot : grp.system->slots)
        if (slot.active && InGroup(slot.groupId, IdOf(group))) StopChannel(slot);
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_ChannelGroup_IsPlaying(FMOD_CHANNELGROUP* group, FMOD_BOOL* isplaying) {
    WITH_GROUP(group);
    if (!isplaying) return FMOD_ERR_INVALID_PARAM;
    *isplaying = 0;
    for (auto& slot : grp.system->slots)
        if (slot.active && InGroup(slot.groupId, IdOf(group))) *isplaying = 1;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_ChannelGroup_GetDSPClock(FMOD_CHANNELGROUP* group, unsigned long long* dspclock,
                                                      unsigned long long* parentclock) {
    WITH_GROUP(group);
    if (dspclock) *dspclock = grp.system->clock;
    if (parentclock) *parentclock = grp.system->clock;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_ChannelGroup_Release(FMOD_CHANNELGROUP* group) {
    const std::uint64_t id = IdOf(group);
    {
        WITH_GROUP(group);
        if (grp.master) return FMOD_ERR_INVALID_PARAM;  // the master group goes with its system
        System& s = *grp.system;
        s.more.groupsEdited = true;
        // Channels and child groups move to the released group's parent;
        // while its chain is heard, through a stand-in for one block, in
        // which the released group's chain, as it was heard, goes out as
        // removed effects do.
        std::uint64_t to = grp.parentId;
        Group* toGroup = grp.parent;
        bool heard = false;
        for (const HeardDsp& e : grp.more.heardChain.dsps) heard = heard || e.on;
        if (heard && (grp.more.heardIn == s.clock || grp.more.sounding) && !StandsStill(grp, id, s.clock)) {
            auto standIn = std::make_shared<Group>();
            standIn->system = &s;
            standIn->name = grp.name;
            standIn->parentId = grp.parentId;
            standIn->parent = grp.parent;
            standIn->children = grp.children;
            GroupExtra& e = standIn->more;
            e.standIn = true;
            e.heardChain = std::move(grp.more.heardChain);
            e.heardIn = grp.more.heardIn;
            e.level = grp.more.level;
            to = Register(standIn);
            toGroup = standIn.get();
            s.more.standIns.push_back(to);
            if (grp.more.sounding) {
                e.sounding = true;
                s.more.sounding.push_back(to);
            }
        }
        for (auto& slot : s.slots)
            if ((slot.active || slot.more.fading) && slot.groupId == id) slot.groupId = to;
        const auto listed = Find<Group>(ListedGroup(grp.parentId));
        for (auto child : grp.children)
            if (auto c = Find<Group>(child)) {
                c->parentId = to;
                c->parent = toGroup;
                if (listed) listed->children.push_back(child);
            }
        if (listed) std::erase(listed->children, id);
        for (auto other : s.more.standIns)
            if (auto o = Find<Group>(other); o && o->parentId == id) {
                o->parentId = to;
                o->parent = toGroup;
            }
        for (auto d : grp.more.chain)
            if (auto dsp = Find<Dsp>(d)) dsp->more.groupId = 0;
        grp.more.link = nullptr;
        if (grp.more.linkId) Unregister(grp.more.linkId);
        // Gone before the mixer runs again: a real-time mixer that ran in
        // between would still find it among the sounding groups and run its
        // chain beside its stand-in's.
        Unregister(id);
        MarkChanged(s);
    }
    return FMOD_OK;
}

namespace {
std::uint64_t LinkGroup(Group& child);
}  // namespace

FMOD_EXPORT FMOD_RESULT FMOD_ChannelGroup_AddGroup(FMOD_CHANNELGROUP* group, FMOD_CHANNELGROUP* child,
                                                   FMOD_BOOL propagatedspclock, FMOD_DSPCONNECTION** connection) {
    (void)propagatedspclock;
    if (connection) *connection = nullptr;
    WITH_GROUP(group);
    auto c = Find<Group>(IdOf(child));
    if (!c || c->system != grp.system) return FMOD_ERR_INVALID_HANDLE;
    if (c->master || InGroup(IdOf(group), IdOf(child))) return FMOD_ERR_INVALID_PARAM;  // no cycles
    if (auto p = Find<Group>(ListedGroup(c->parentId))) std::erase(p->children, IdOf(child));
    c->parentId = IdOf(group);
    c->parent = &grp;
    grp.children.push_back(IdOf(child));
    grp.system->more.groupsEdited = true;
    // The child's link to its parent: a connection whose mix scales the child.
    const std::uint64_t link = LinkGroup(*c);
    if (connection) *connection = HandleOf<FMOD_DSPCONNECTION>(link);
    PrepareRoom(*grp.system);
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_ChannelGroup_GetNumGroups(FMOD_CHANNELGROUP* group, int* numgroups) {
    WITH_GROUP(group);
    return Answer(numgroups, int(grp.children.size()));
}

FMOD_EXPORT FMOD_RESULT FMOD_ChannelGroup_GetGroup(FMOD_CHANNELGROUP* group, int index, FMOD_CHANNELGROUP** child) {
    WITH_GROUP(group);
    if (!child || index < 0 || index >= int(grp.children.size())) return FMOD_ERR_INVALID_PARAM;
    *child = HandleOf<FMOD_CHANNELGROUP>(grp.children[size_t(index)]);
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_ChannelGroup_GetParentGroup(FMOD_CHANNELGROUP* group, FMOD_CHANNELGROUP** parent) {
    WITH_GROUP(group);
    return Answer(parent, HandleOf<FMOD_CHANNELGROUP>(ListedGroup(grp.parentId)));
}

FMOD_EXPORT FMOD_RESULT FMOD_ChannelGroup_GetName(FMOD_CHANNELGROUP* group, char* name, int namelen) {
    WITH_GROUP(group);
    if (!name || namelen <= 0) return FMOD_ERR_INVALID_PARAM;
    const size_t n = std::min(grp.name.size(), size_t(namelen - 1));
    std::memcpy(name, grp.name.data(), n);
    name[n] = '\0';
    return n < grp.name.size() ? FMOD_ERR_TOOLONG : FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_ChannelGroup_GetNumChannels(FMOD_CHANNELGROUP* group, int* numchannels) {
    WITH_GROUP(group);
    if (!numchannels) return FMOD_ERR_INVALID_PARAM;
    int n = 0;
    for (auto& slot : grp.system->slots) n += slot.active && ListedGroup(slot.groupId) == IdOf(group) ? 1 : 0;
    *numchannels = n;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_ChannelGroup_GetChannel(FMOD_CHANNELGROUP* group, int index, FMOD_CHANNEL** channel) {
    WITH_GROUP(group);
    if (!channel) return FMOD_ERR_INVALID_PARAM;
    int n = 0;
    for (size_t i = 0; i < grp.system->slots.size(); ++i) {
        const auto& slot = grp.system->slots[i];
        if (slot.active && ListedGroup(slot.groupId) == IdOf(group) && n++ == index) {
            *channel = HandleOf<FMOD_CHANNEL>(ChannelHandle(*grp.system, int(i)));
            return FMOD_OK;
        }
    }
    return FMOD_ERR_INVALID_PARAM;
}

// ================================================================ DSP

namespace {
// Each store of a DSP made ready for its values (on the caller's thread).
void PrepareDsp(Dsp& d) {
    for (DspStore& store : d.stores)
        if (store.effect) store.effect->Prepare(d.values.data());
}
}  // namespace

FMOD_EXPORT FMOD_RESULT FMOD_System_CreateDSPByType(FMOD_SYSTEM* system, int type, FMOD_DSP** dsp) {
    if (!dsp) return FMOD_ERR_INVALID_PARAM;
    *dsp = nullptr;
    auto s = FindSystem(system);
    if (!s) return FMOD_ERR_INVALID_HANDLE;
    if (type <= 0 || type >= kDSPTypeCount) return Fail("FMOD_System_CreateDSPByType", FMOD_ERR_INVALID_PARAM);
    if (type == 15 || type == 16 || type == 23) return Fail("FMOD_System_CreateDSPByType", FMOD_ERR_PLUGIN_MISSING);
    auto d = std::make_shared<Dsp>();
    d->system = s.get();
    d->type = type;
    d->params = ParamsOf(type);
    for (const auto* p : d->params) d->values.push_back(p->def);
    auto make = [&] {
        d->stores[d->live].effect = TavolinAudio::MakeEffect(type, &s->effects, d->values.data());
        // The spare and the scratch store: copies where the processor can be copied.
        if (const auto* e = d->stores[d->live].effect.get())
            if (auto copy = e->Clone()) {
                d->stores[d->spare].effect = std::move(copy);
                d->stores[d->scratch].effect = e->Clone();
            }
        PrepareDsp(*d);
    };
    // A send, a return and a transceiver reach what the mixer shares (a
    // return takes its bus from it): they are made under the lock. Every
    // other processor is its own and sized with no lock held.
    if (type == 24 || type == 25 || type == 34) {
        std::lock_guard guard(s->lock);
        make();
    } else {
        make();
    }
    *dsp = HandleOf<FMOD_DSP>(Register(d));
    return FMOD_OK;
}

#define WITH_DSP(handle)                                \
    auto locked = Lock<Dsp>(handle);                    \
    if (!locked.object) return FMOD_ERR_INVALID_HANDLE; \
    Dsp& dsp = *locked.object

namespace {
void ForgetDsp(Dsp& dsp, std::uint64_t id);

// A DSP released while a channel plays it stops that channel, which fades
// out as a stopped channel does, with what the DSP would have given over the
// fade, made now (the DSP is never read again once its release returns). A
// stopped channel still fading out with it keeps the same.
void KeepFade(Dsp& dsp, std::uint64_t id) {
    const bool taken = dsp.more.playingOn != 0;
    for (auto& slot : dsp.system->slots) {
        if (slot.more.sourceDspId != id) continue;
        if (slot.active) StopChannel(slot);
        else if (taken) continue;  // silent in its fade: another channel plays the DSP
        if (!slot.more.fading || !slot.more.tail.empty()) continue;
        const int frames = int(std::ceil(slot.more.declick * kDeclickFrames));
        slot.more.tail.assign(2 * size_t(frames), 0.0f);
        if (frames > 0) RunDsp(dsp, slot.more.tail.data(), frames);
    }
}

ChannelSlot* SlotOfHandle(System& s, std::uint64_t channel) {
    if (!channel) return nullptr;
    const int index = int((channel >> 16) & 0xFFFF);
    if (index >= int(s.slots.size())) return nullptr;
    ChannelSlot& slot = s.slots[size_t(index)];
    return slot.active && slot.generation == std::uint16_t(channel & 0xFFFF) ? &slot : nullptr;
}
}  // namespace

FMOD_EXPORT FMOD_RESULT FMOD_DSP_Release(FMOD_DSP* handle) {
    const std::uint64_t id = IdOf(handle);
    {
        WITH_DSP(handle);
        // Released while in a chain: it leaves the chain first (and fades out
        // of what the channel plays).
        if (ChannelSlot* slot = SlotOfHandle(*dsp.system, dsp.attachedTo)) std::erase(slot->chain, id);
        dsp.attachedTo = 0;
        KeepFade(dsp, id);
        ForgetDsp(dsp, id);
        // Gone before the mixer runs again; kept alive while a chain the
        // mixer heard still holds it, and let go of on a caller's thread.
        dsp.system->more.limbo.push_back(locked.object);
        Unregister(id);
        MarkChanged(*dsp.system);
    }
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_DSP_GetSystemObject(FMOD_DSP* handle, FMOD_SYSTEM** system) {
    WITH_DSP(handle);
    return Answer(system, HandleOf<FMOD_SYSTEM>(dsp.system->id));
}

FMOD_EXPORT FMOD_RESULT FMOD_DSP_GetType(FMOD_DSP* handle, int* type) {
    WITH_DSP(handle);
    return Answer(type, dsp.type);
}

FMOD_EXPORT FMOD_RESULT FMOD_DSP_SetWetDryMix(FMOD_DSP* handle, float prewet, float postwet, float dry) {
    if (!Finite(prewet) || !Finite(postwet) || !Finite(dry)) return FMOD_ERR_INVALID_FLOAT;
    WITH_DSP(handle);
    dsp.prewet = prewet;
    dsp.postwet = postwet;
    dsp.dry = dry;
    // Off the default levels it keeps its input beside it: room for a block.
    if ((prewet != 1 || postwet != 1 || dry != 0) && dsp.input.size() < 2 * size_t(kBlockFrames))
        dsp.input.assign(2 * size_t(kBlockFrames), 0.0f);
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_DSP_GetWetDryMix(FMOD_DSP* handle, float* prewet, float* postwet, float* dry) {
    WITH_DSP(handle);
    if (prewet) *prewet = dsp.prewet;
    if (postwet) *postwet = dsp.postwet;
    if (dry) *dry = dsp.dry;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_DSP_Reset(FMOD_DSP* handle) {
    WITH_DSP(handle);
    if (auto& c = dsp.more.custom; c && c->description.reset) return c->description.reset(&c->state);
    ClearDsp(dsp);
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_DSP_GetNumParameters(FMOD_DSP* handle, int* num) {
    WITH_DSP(handle);
    if (dsp.more.custom && num) {
        *num = int(dsp.more.custom->params.size());
        return FMOD_OK;
    }
    return Answer(num, int(dsp.params.size()));
}

namespace {
FMOD_RESULT CustomSetParam(Dsp& dsp, int index, ParamKind kind, double value);
FMOD_RESULT CustomGetParam(Dsp& dsp, int index, ParamKind kind, double& value, char* text, int textLength);

FMOD_RESULT SetParam(Dsp& dsp, int index, ParamKind kind, double value) {
    if (dsp.more.custom) return CustomSetParam(dsp, index, kind, value);
    if (index < 0 || index >= int(dsp.params.size())) return FMOD_ERR_INVALID_PARAM;
    const ParamInfo& p = *dsp.params[size_t(index)];
    if (p.kind != kind) return FMOD_ERR_INVALID_PARAM;
    // A return's id is given at its creation; a send names any return id.
    if (dsp.type == 25 && index == 0) return FMOD_ERR_INVALID_PARAM;
    if (dsp.type == 24 && index == 0) {
        if (value < -1) return FMOD_ERR_INVALID_PARAM;
        dsp.values[0] = value;
        return FMOD_OK;
    }
    if (kind != ParamKind::B && p.min <= p.max && (value < p.min || value > p.max)) return FMOD_ERR_INVALID_PARAM;
    dsp.values[size_t(index)] = value;
    PrepareDsp(dsp);
    return FMOD_OK;
}

FMOD_RESULT GetParam(Dsp& dsp, int index, ParamKind kind, double& value, char* text, int textLength) {
    if (dsp.more.custom) return CustomGetParam(dsp, index, kind, value, text, textLength);
    if (index < 0 || index >= int(dsp.params.size())) return FMOD_ERR_INVALID_PARAM;
    if (dsp.params[size_t(index)]->kind != kind) return FMOD_ERR_INVALID_PARAM;
    value = dsp.values[size_t(index)];
    if (text && textLength > 0) {
        if (kind == ParamKind::F) std::snprintf(text, size_t(textLength), "%.2f", value);
        else if (kind == ParamKind::I) std::snprintf(text, size_t(textLength), "%d", int(value));
        else std::snprintf(text, size_t(textLength), "%s", value != 0 ? "On" : "Off");
    }
    return FMOD_OK;
}
}  // namespace

namespace {
// A parameter set through its handle. Where the new value outgrows what the
// DSP's stores hold (an echo's delay raised past its line), processors made
// ready for it are made with the lock let go, each taking on what the store
// it replaces holds as it goes in under the lock; the ones replaced are freed
// after the lock. The mixer only waits for the swap.
FMOD_RESULT SetParamOf(const char* function, FMOD_DSP* handle, int index, ParamKind kind, double value) {
    constexpr int kStores = 3;
    std::vector<std::unique_ptr<TavolinAudio::Effect>> replaced;  // freed after the lock
    std::unique_ptr<TavolinAudio::Effect> made[kStores];
    std::vector<double> next;
    auto locked = Lock<Dsp>(handle);
    if (!locked.object) return FMOD_ERR_INVALID_HANDLE;
    Dsp& dsp = *locked.object;
    const bool plain = !dsp.more.custom && index >= 0 && index < int(dsp.params.size()) &&
                       dsp.params[size_t(index)]->kind == kind && !(dsp.type == 24 || dsp.type == 25 || dsp.type == 34);
    for (int round = 0; plain && round < 4; ++round) {
        next = dsp.values;
        next[size_t(index)] = value;
        bool outgrown[kStores] = {};
        bool any = false;
        for (int k = 0; k < kStores; ++k)
            any |= outgrown[k] = dsp.stores[k].effect && dsp.stores[k].effect->Outgrows(next.data());
        if (!any) break;
        const int type = dsp.type;
        locked.guard.unlock();
        for (int k = 0; k < kStores; ++k)
            if (outgrown[k] && (made[k] = TavolinAudio::MakeEffect(type, nullptr, next.data())))
                made[k]->Prepare(next.data());
        locked.guard.lock();
        for (int k = 0; k < kStores; ++k) {
            auto& effect = dsp.stores[k].effect;
            if (!made[k] || !effect || typeid(*made[k]) != typeid(*effect) || !effect->Outgrows(next.data()) ||
                made[k]->Outgrows(next.data()))
                continue;
            made[k]->Inherit(*effect);
            replaced.push_back(std::move(effect));
            effect = std::move(made[k]);
        }
    }
    return Fail(function, SetParam(dsp, index, kind, value));
}
}  // namespace

FMOD_EXPORT FMOD_RESULT FMOD_DSP_SetParameterFloat(FMOD_DSP* handle, int index, float value) {
    if (!Finite(value)) return FMOD_ERR_INVALID_FLOAT;
    return SetParamOf("FMOD_DSP_SetParameterFloat", handle, index, ParamKind::F, value);
}

FMOD_EXPORT FMOD_RESULT FMOD_DSP_SetParameterInt(FMOD_DSP* handle, int index, int value) {
    return SetParamOf("FMOD_DSP_SetParameterInt", handle, index, ParamKind::I, value);
}

FMOD_EXPORT FMOD_RESULT FMOD_DSP_SetParameterBool(FMOD_DSP* handle, int index, FMOD_BOOL value) {
    return SetParamOf("FMOD_DSP_SetParameterBool", handle, index, ParamKind::B, value != 0 ? 1 : 0);
}

namespace {
// A parameter's value as the caller's type, and its text.
template <typename T>
FMOD_RESULT GetParamAs(FMOD_DSP* handle, int index, ParamKind kind, T* value, char* text, int textLength) {
    WITH_DSP(handle);
    double v = 0;
    const FMOD_RESULT r = GetParam(dsp, index, kind, v, text, textLength);
    if (r == FMOD_OK && value) *value = kind == ParamKind::B ? T(v != 0) : T(v);
    return r;
}
}  // namespace

FMOD_EXPORT FMOD_RESULT FMOD_DSP_GetParameterFloat(FMOD_DSP* handle, int index, float* value, char* valuestr,
                                                   int valuestrlen) {
    return GetParamAs(handle, index, ParamKind::F, value, valuestr, valuestrlen);
}

FMOD_EXPORT FMOD_RESULT FMOD_DSP_GetParameterInt(FMOD_DSP* handle, int index, int* value, char* valuestr,
                                                 int valuestrlen) {
    return GetParamAs(handle, index, ParamKind::I, value, valuestr, valuestrlen);
}

FMOD_EXPORT FMOD_RESULT FMOD_DSP_GetParameterBool(FMOD_DSP* handle, int index, FMOD_BOOL* value, char* valuestr,
                                                  int valuestrlen) {
    return GetParamAs(handle, index, ParamKind::B, value, valuestr, valuestrlen);
}

FMOD_EXPORT FMOD_RESULT FMOD_DSP_GetDataParameterIndex(FMOD_DSP* handle, int datatype, int* index) {
    WITH_DSP(handle);
    if (index) *index = -1;
    for (size_t i = 0; i < dsp.params.size(); ++i)
        if (dsp.params[i]->kind == ParamKind::D && TavolinAudio::DataParameterType(dsp.params[i]->name) == datatype) {
            if (index) *index = int(i);
            return FMOD_OK;
        }
    return FMOD_ERR_INVALID_PARAM;
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_AddDSP(FMOD_CHANNEL* channel, int index, FMOD_DSP* handle) {
    WITH_CHANNEL(channel);
    auto d = Find<Dsp>(IdOf(handle));
    if (!d || d->system != ref.system.get()) return FMOD_ERR_INVALID_HANDLE;
    if (d->attachedTo || d->more.groupId) return Fail("FMOD_Channel_AddDSP", 8);
    if (index < 0 || index > int(ch.chain.size())) index = int(ch.chain.size());
    ch.chain.insert(ch.chain.begin() + index, IdOf(handle));
    d->attachedTo = IdOf(channel);
    MarkChanged(*ref.system);
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_RemoveDSP(FMOD_CHANNEL* channel, FMOD_DSP* handle) {
    WITH_CHANNEL(channel);
    auto d = Find<Dsp>(IdOf(handle));
    if (!d) return FMOD_ERR_INVALID_HANDLE;
    const auto before = ch.chain.size();
    std::erase(ch.chain, IdOf(handle));
    if (ch.chain.size() == before) return FMOD_ERR_INVALID_PARAM;
    d->attachedTo = 0;
    MarkChanged(*ref.system);
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_GetNumDSPs(FMOD_CHANNEL* channel, int* num) {
    WITH_CHANNEL(channel);
    return Answer(num, int(ch.chain.size()));
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_GetDSP(FMOD_CHANNEL* channel, int index, FMOD_DSP** dsp) {
    WITH_CHANNEL(channel);
    if (!dsp || index < 0 || index >= int(ch.chain.size())) return FMOD_ERR_INVALID_PARAM;
    *dsp = HandleOf<FMOD_DSP>(ch.chain[size_t(index)]);
    return FMOD_OK;
}

// ================================================================ plain properties

namespace {
// The checks of a new value, made before its object is looked up.
constexpr auto AnyValue = [](const auto&) { return FMOD_RESULT(FMOD_OK); };
FMOD_RESULT FiniteValue(float v) { return Finite(v) ? FMOD_OK : FMOD_ERR_INVALID_FLOAT; }
FMOD_RESULT NotNegative(float v) { return !Finite(v) ? FMOD_ERR_INVALID_FLOAT : v < 0 ? FMOD_ERR_INVALID_PARAM : FMOD_OK; }
FMOD_RESULT UnitRange(float v) {
    return !Finite(v) ? FMOD_ERR_INVALID_FLOAT : v < 0 || v > 1 ? FMOD_ERR_INVALID_PARAM : FMOD_OK;
}
FMOD_RESULT PriorityRange(int v) { return v < 0 || v > 256 ? FMOD_ERR_INVALID_PARAM : FMOD_OK; }
FMOD_RESULT LoopCountRange(int v) { return v < -1 ? FMOD_ERR_INVALID_PARAM : FMOD_OK; }
// After a property was set: a group's (its pause among them) has its
// system settle every group's level after the next block.
void Edited(const Group& g) {
    if (g.system) g.system->more.groupsEdited = true;
}
template <typename T>
void Edited(const T&) {}
}  // namespace

// The properties a caller sets (after a check of the value) and reads back
// as they are, one row each: the family, its handle, how its object is found
// and named, the property, its C type, where the object keeps it, the check.
#define TAVOLIN_PLAIN_PROPERTIES(X)                                                                  \
    X(Channel, FMOD_CHANNEL, WITH_CHANNEL, ch, Paused, FMOD_BOOL, paused, AnyValue)                  \
    X(Channel, FMOD_CHANNEL, WITH_CHANNEL, ch, Volume, float, volume, FiniteValue)                   \
    X(Channel, FMOD_CHANNEL, WITH_CHANNEL, ch, VolumeRamp, FMOD_BOOL, volumeRamp, AnyValue)          \
    X(Channel, FMOD_CHANNEL, WITH_CHANNEL, ch, Pitch, float, pitch, NotNegative)                     \
    X(Channel, FMOD_CHANNEL, WITH_CHANNEL, ch, Mute, FMOD_BOOL, mute, AnyValue)                      \
    X(Channel, FMOD_CHANNEL, WITH_CHANNEL, ch, LowPassGain, float, lowPassGain, UnitRange)           \
    X(Channel, FMOD_CHANNEL, WITH_CHANNEL, ch, Frequency, float, frequency, NotNegative)             \
    X(Channel, FMOD_CHANNEL, WITH_CHANNEL, ch, Priority, int, priority, PriorityRange)               \
    X(Channel, FMOD_CHANNEL, WITH_CHANNEL, ch, LoopCount, int, loopsLeft, LoopCountRange)            \
    X(Channel, FMOD_CHANNEL, WITH_CHANNEL, ch, UserData, void*, userData, AnyValue)                  \
    X(ChannelGroup, FMOD_CHANNELGROUP, WITH_GROUP, grp, Paused, FMOD_BOOL, paused, AnyValue)         \
    X(ChannelGroup, FMOD_CHANNELGROUP, WITH_GROUP, grp, Volume, float, volume, FiniteValue)          \
    X(ChannelGroup, FMOD_CHANNELGROUP, WITH_GROUP, grp, VolumeRamp, FMOD_BOOL, more.volumeRamp, AnyValue) \
    X(ChannelGroup, FMOD_CHANNELGROUP, WITH_GROUP, grp, Pitch, float, more.pitch, NotNegative)       \
    X(ChannelGroup, FMOD_CHANNELGROUP, WITH_GROUP, grp, Mute, FMOD_BOOL, mute, AnyValue)             \
    X(ChannelGroup, FMOD_CHANNELGROUP, WITH_GROUP, grp, LowPassGain, float, more.lowPassGain, UnitRange) \
    X(ChannelGroup, FMOD_CHANNELGROUP, WITH_GROUP, grp, UserData, void*, userData, AnyValue)         \
    X(Sound, FMOD_SOUND, WITH_SOUND, snd, LoopCount, int, loopCount, LoopCountRange)                 \
    X(Sound, FMOD_SOUND, WITH_SOUND, snd, UserData, void*, userData, AnyValue)

#define TAVOLIN_PLAIN_PROPERTY(Family, Handle, With, object, Name, Type, field, Check)       \
    FMOD_EXPORT FMOD_RESULT FMOD_##Family##_Set##Name(Handle* handle, Type value) {          \
        if (const FMOD_RESULT checked = Check(value); checked != FMOD_OK) return checked;   \
        With(handle);                                                                        \
        object.field = static_cast<decltype(object.field)>(value);                           \
        Edited(object);                                                                      \
        return FMOD_OK;                                                                      \
    }                                                                                        \
    FMOD_EXPORT FMOD_RESULT FMOD_##Family##_Get##Name(Handle* handle, Type* value) {         \
        With(handle);                                                                        \
        return Answer(value, object.field);                                                  \
    }

TAVOLIN_PLAIN_PROPERTIES(TAVOLIN_PLAIN_PROPERTY)

#undef TAVOLIN_PLAIN_PROPERTY
#undef TAVOLIN_PLAIN_PROPERTIES

// Whether a DSP is on: what its chain runs, so a change is heard as the
// chain's (AudioLibraryLayout.inc).
FMOD_EXPORT FMOD_RESULT FMOD_DSP_SetActive(FMOD_DSP* handle, FMOD_BOOL active) {
    WITH_DSP(handle);
    dsp.active = active != 0;
    MarkChanged(*dsp.system);
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_DSP_GetActive(FMOD_DSP* handle, FMOD_BOOL* active) {
    WITH_DSP(handle);
    return Answer(active, dsp.active);
}

FMOD_EXPORT FMOD_RESULT FMOD_DSP_SetBypass(FMOD_DSP* handle, FMOD_BOOL bypass) {
    WITH_DSP(handle);
    dsp.bypass = bypass != 0;
    MarkChanged(*dsp.system);
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_DSP_GetBypass(FMOD_DSP* handle, FMOD_BOOL* bypass) {
    WITH_DSP(handle);
    return Answer(bypass, dsp.bypass);
}

#include "platform/audio/AudioLibraryReverb.inc"

// ================================================================ 3D

FMOD_EXPORT FMOD_RESULT FMOD_Channel_Set3DAttributes(FMOD_CHANNEL* channel, const FMOD_VECTOR* pos,
                                                     const FMOD_VECTOR* vel) {
    for (const FMOD_VECTOR* v : {pos, vel})
        if (v && !(Finite(v->x) && Finite(v->y) && Finite(v->z))) return FMOD_ERR_INVALID_FLOAT;
    WITH_CHANNEL(channel);
    if (!(ch.mode & FMOD_3D)) return 40;  // a 3D call on a 2D sound
    if (pos) ch.position3D = *pos;
    if (vel) ch.velocity3D = *vel;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_Get3DAttributes(FMOD_CHANNEL* channel, FMOD_VECTOR* pos, FMOD_VECTOR* vel) {
    WITH_CHANNEL(channel);
    if (pos) *pos = ch.position3D;
    if (vel) *vel = ch.velocity3D;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_Set3DMinMaxDistance(FMOD_CHANNEL* channel, float mindistance,
                                                         float maxdistance) {
    if (!Finite(mindistance) || !Finite(maxdistance)) return FMOD_ERR_INVALID_FLOAT;
    if (mindistance < 0 || maxdistance < mindistance) return FMOD_ERR_INVALID_PARAM;
    WITH_CHANNEL(channel);
    ch.minDistance = mindistance;
    ch.maxDistance = maxdistance;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_Get3DMinMaxDistance(FMOD_CHANNEL* channel, float* mindistance,
                                                         float* maxdistance) {
    WITH_CHANNEL(channel);
    if (mindistance) *mindistance = ch.minDistance;
    if (maxdistance) *maxdistance = ch.maxDistance;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Sound_Set3DMinMaxDistance(FMOD_SOUND* sound, float mindistance, float maxdistance) {
    if (!Finite(mindistance) || !Finite(maxdistance)) return FMOD_ERR_INVALID_FLOAT;
    if (mindistance < 0 || maxdistance < mindistance) return FMOD_ERR_INVALID_PARAM;
    WITH_SOUND(sound);
    snd.minDistance = mindistance;
    snd.maxDistance = maxdistance;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Sound_Get3DMinMaxDistance(FMOD_SOUND* sound, float* mindistance, float* maxdistance) {
    WITH_SOUND(sound);
    if (mindistance) *mindistance = snd.minDistance;
    if (maxdistance) *maxdistance = snd.maxDistance;
    return FMOD_OK;
}

// ================================================================ ramp, delay, cone, channel format

FMOD_EXPORT FMOD_RESULT FMOD_Channel_SetDelay(FMOD_CHANNEL* channel, unsigned long long dspclock_start,
                                              unsigned long long dspclock_end, FMOD_BOOL stopchannels) {
    WITH_CHANNEL(channel);
    if (dspclock_end != 0 && dspclock_end < dspclock_start) return Fail("FMOD_Channel_SetDelay", FMOD_ERR_INVALID_PARAM);
    ch.delayStart = dspclock_start;
    ch.delayEnd = dspclock_end;
    ch.delayStops = stopchannels != 0;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Channel_GetDelay(FMOD_CHANNEL* channel, unsigned long long* dspclock_start,
                                              unsigned long long* dspclock_end, FMOD_BOOL* stopchannels) {
    WITH_CHANNEL(channel);
    if (dspclock_start) *dspclock_start = ch.delayStart;
    if (dspclock_end) *dspclock_end = ch.delayEnd;
    if (stopchannels) *stopchannels = ch.delayStops;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Sound_Set3DConeSettings(FMOD_SOUND* sound, float insideconeangle, float outsideconeangle,
                                                     float outsidevolume) {
    if (!Finite(insideconeangle) || !Finite(outsideconeangle) || !Finite(outsidevolume))
        return FMOD_ERR_INVALID_FLOAT;
    if (insideconeangle < 0 || insideconeangle > 360 || outsideconeangle < 0 || outsideconeangle > 360 ||
        outsidevolume < 0 || outsidevolume > 1 || outsideconeangle < insideconeangle)
        return Fail("FMOD_Sound_Set3DConeSettings", FMOD_ERR_INVALID_PARAM);
    WITH_SOUND(sound);
    snd.coneInside = insideconeangle;
    snd.coneOutside = outsideconeangle;
    snd.coneOutsideVolume = outsidevolume;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_Sound_Get3DConeSettings(FMOD_SOUND* sound, float* insideconeangle,
                                                     float* outsideconeangle, float* outsidevolume) {
    WITH_SOUND(sound);
    if (insideconeangle) *insideconeangle = snd.coneInside;
    if (outsideconeangle) *outsideconeangle = snd.coneOutside;
    if (outsidevolume) *outsidevolume = snd.coneOutsideVolume;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_DSP_SetChannelFormat(FMOD_DSP* handle, FMOD_CHANNELMASK channelmask, int numchannels,
                                                  FMOD_SPEAKERMODE source_speakermode) {
    WITH_DSP(handle);
    if (numchannels < 0 || numchannels > 32 || source_speakermode < FMOD_SPEAKERMODE_DEFAULT ||
        source_speakermode > FMOD_SPEAKERMODE_7POINT1POINT4)
        return Fail("FMOD_DSP_SetChannelFormat", FMOD_ERR_INVALID_PARAM);
    dsp.channelMask = channelmask;
    dsp.numChannels = numchannels;
    dsp.sourceSpeakerMode = source_speakermode;
    return FMOD_OK;
}

FMOD_EXPORT FMOD_RESULT FMOD_DSP_GetChannelFormat(FMOD_DSP* handle, FMOD_CHANNELMASK* channelmask, int* numchannels,
                                                  FMOD_SPEAKERMODE* source_speakermode) {
    WITH_DSP(handle);
    if (channelmask) *channelmask = dsp.channelMask;
    if (numchannels) *numchannels = dsp.numChannels;
    if (source_speakermode) *source_speakermode = dsp.sourceSpeakerMode;
    return FMOD_OK;
}

namespace {
// One description per row of the parameter table, built once.
const std::vector<FMOD_DSP_PARAMETER_DESC>& ParameterDescriptions() {
    static const std::vector<FMOD_DSP_PARAMETER_DESC> descriptions = [] {
        std::vector<FMOD_DSP_PARAMETER_DESC> r;
        for (const auto& p : kParams) {
            FMOD_DSP_PARAMETER_DESC d{};
            std::snprintf(d.name, sizeof d.name, "%s", p.name);
            d.description = p.name;
            switch (p.kind) {
                case ParamKind::F:
                    d.type = FMOD_DSP_PARAMETER_TYPE_FLOAT;
                    d.floatdesc = {float(p.min), float(p.max), float(p.def)};
                    break;
                case ParamKind::I:
                    d.type = FMOD_DSP_PARAMETER_TYPE_INT;
                    d.intdesc = {int(p.min), int(p.max), int(p.def), 0};
                    break;
                case ParamKind::B:
                    d.type = FMOD_DSP_PARAMETER_TYPE_BOOL;
                    d.booldesc = {p.def != 0};
                    break;
                case ParamKind::D:
                    d.type = FMOD_DSP_PARAMETER_TYPE_DATA;
                    d.datadesc = {TavolinAudio::DataParameterType(p.name)};
                    break;
            }
            r.push_back(d);
        }
        return r;
    }();
    return descriptions;
}
}  // namespace

FMOD_EXPORT FMOD_RESULT FMOD_DSP_GetParameterInfo(FMOD_DSP* handle, int index, FMOD_DSP_PARAMETER_DESC** desc) {
    WITH_DSP(handle);
    if (auto& c = dsp.more.custom) {
        if (!desc || index < 0 || index >= int(c->params.size()))
            return Fail("FMOD_DSP_GetParameterInfo", FMOD_ERR_INVALID_PARAM);
        *desc = &c->params[size_t(index)];
        return FMOD_OK;
    }
    if (!desc || index < 0 || index >= int(dsp.params.size()))
        return Fail("FMOD_DSP_GetParameterInfo", FMOD_ERR_INVALID_PARAM);
    *desc = const_cast<FMOD_DSP_PARAMETER_DESC*>(&ParameterDescriptions()[size_t(dsp.params[size_t(index)] - kParams)]);
    return FMOD_OK;
}

#include "platform/audio/AudioLibraryMore.inc"
