// The library's mixer on its own thread (the real-time no-sound output) while
// the caller changes what it mixes: send and return effects made and
// released, chains changed at random, and the heap calls the thread that
// mixes makes meanwhile (none). ThreadSanitizer (`make tsan`) sees every
// access the two threads share; the sanitizers of `make test` see what a
// torn shared structure does to memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtime calls these on every allocation and free.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*));
#define TAVOLIN_HEAP_HOOKS 1
#endif

#include "AudioTestSupport.h"
#include "framework/rtl/DynLibs.h"
#include "support/Deadline.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace LibraryMixerThreadTestFile {

using namespace AudioTest;

namespace {

constexpr int kBlock = 1024;

#if TAVOLIN_HEAP_HOOKS
// Heap calls (allocations and frees) made on the mixing thread, counted
// through the sanitizer's allocator hooks while `gMixerThread` names it.
std::atomic<pid_t> gMixerThread{0};
std::atomic<long> gMixerHeapCalls{0};

inline void CountHeapCall() {
    static thread_local pid_t self = 0;
    const pid_t mixer = gMixerThread.load(std::memory_order_relaxed);
    if (!mixer) return;
    if (!self) self = pid_t(::gettid());
    if (self == mixer) gMixerHeapCalls.fetch_add(1, std::memory_order_relaxed);
}

void OnMalloc(const volatile void*, size_t) { CountHeapCall(); }
void OnFree(const volatile void*) { CountHeapCall(); }

// A caller's DSP that tells which thread mixes: it passes its input on.
FMOD_RESULT ProbeRead(FMOD_DSP_STATE*, float* in, float* out, unsigned int length, int, int*) {
    static thread_local pid_t self = 0;
    if (!self) self = pid_t(::gettid());
    gMixerThread.store(self, std::memory_order_relaxed);
    std::copy(in, in + 2 * size_t(length), out);
    return FMOD_OK;
}
#endif

// The priority a thread of this process runs at now, as its processor's
// scheduler sees it (raised while another lends it its own): -1 minus its
// real-time priority for a real-time thread, 20 plus its nice value for one
// of normal priority.
int RunningPriority(pid_t thread) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", int(thread));
    std::FILE* f = std::fopen(path, "r");
    if (!f) return INT_MIN;
    char text[1024];
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    const char* p = std::strrchr(text, ')');  // the end of the thread's name, the second field
    if (!p) return INT_MIN;
    int field = 2;
    for (++p; *p && field < 18; ++p)
        if (*p == ' ') ++field;
    return std::atoi(p);
}

// Whether this process may run a thread at a real-time priority.
bool RealTimeGranted() {
    bool granted = false;
    std::thread([&granted] {
        sched_param param{};
        param.sched_priority = 1;
        granted = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }).join();
    return granted;
}

// The thread the mixer runs a caller's DSP on.
std::atomic<pid_t> gMixingThread{0};
FMOD_RESULT NoteMixingThread(FMOD_DSP_STATE*, float* in, float* out, unsigned int length, int, int*) {
    gMixingThread.store(pid_t(::gettid()), std::memory_order_relaxed);
    std::copy(in, in + 2 * size_t(length), out);
    return FMOD_OK;
}

// What a caller does while it holds the system's lock inside a callback.
std::function<void()> gWhileHeld;
std::atomic<bool> gHeldInCallback{false};
FMOD_RESULT HoldInReset(FMOD_DSP_STATE*) {
    gWhileHeld();
    gHeldInCallback = true;
    return FMOD_OK;
}
FMOD_RESULT HoldInEnd(FMOD_CHANNELCONTROL*, int, int, void*, void*) {
    gWhileHeld();
    gHeldInCallback = true;
    return FMOD_OK;
}

enum DspType {
    LowPass = 3, Echo = 6, Fader = 7, Compressor = 18, Delay = 21, Send = 24, Return = 25, Pan = 27,
    Transceiver = 34
};

}  // namespace

class MixerThread : public ::testing::Test {
protected:
    void SetUp() override {
        FModule = Tavolin::Audio::FMOD::Lib::LoadFMODLibrary(false);
        ASSERT_EQ(FMOD_API(FMOD_System_Create)(&FSystem), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_System_SetOutput)(FSystem, FMOD_OUTPUTTYPE_NOSOUND), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_System_Init)(FSystem, FChannels, 0, nullptr), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_System_GetMasterChannelGroup)(FSystem, &FMaster), FMOD_OK);
    }
    void TearDown() override {
        if (FSystem) {
            EXPECT_EQ(FMOD_API(FMOD_System_Release)(FSystem), FMOD_OK);
        }
        Tavolin::Audio::FMOD::Lib::FreeFMODLibrary(FModule);
    }
    // A sound that loops for ever.
    FMOD_SOUND* Loop(const std::vector<float>& samples) {
        const fs::path in = TempDir() / ("mixer_thread_" + std::to_string(++FInputs) + ".wav");
        WriteWav(in, samples, 1);
        FMOD_SOUND* sound = nullptr;
        EXPECT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, in.c_str(), FMOD_LOOP_NORMAL, nullptr, &sound), FMOD_OK);
        return sound;
    }
    FMOD_CHANNEL* Play(FMOD_SOUND* sound, FMOD_CHANNELGROUP* group = nullptr) {
        FMOD_CHANNEL* channel = nullptr;
        EXPECT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sound, group, 0, &channel), FMOD_OK);
        return channel;
    }
    FMOD_CHANNELGROUP* Group(const char* name, FMOD_CHANNELGROUP* parent) {
        FMOD_CHANNELGROUP* group = nullptr;
        EXPECT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(FSystem, name, &group), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_AddGroup)(parent, group, 1, nullptr), FMOD_OK);
        return group;
    }
    FMOD_DSP* Make(int type) {
        FMOD_DSP* dsp = nullptr;
        EXPECT_EQ(FMOD_API(FMOD_System_CreateDSPByType)(FSystem, type, &dsp), FMOD_OK) << type;
        EXPECT_EQ(FMOD_API(FMOD_DSP_SetActive)(dsp, 1), FMOD_OK);
        return dsp;
    }
    static int ReturnId(FMOD_DSP* ret) {
        int id = -1;
        EXPECT_EQ(FMOD_API(FMOD_DSP_GetParameterInt)(ret, 0, &id, nullptr, 0), FMOD_OK);
        return id;
    }
    unsigned long long Clock() {
        unsigned long long clock = 0;
        EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_GetDSPClock)(FMaster, &clock, nullptr), FMOD_OK);
        return clock;
    }
    // Waits for the mixer thread to mix `blocks` more blocks.
    void WaitBlocks(int blocks) {
        const unsigned long long until = Clock() + unsigned(blocks * kBlock);
        for (const auto deadline = TavolinTest::EventDeadline(); Clock() < until;) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the mixer thread stopped";
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The largest level on the left side of what a DSP gave in its last block.
    static float Peak(FMOD_DSP* dsp) {
        FMOD_DSP_METERING_INFO info{};
        EXPECT_EQ(FMOD_API(FMOD_DSP_GetMeteringInfo)(dsp, nullptr, &info), FMOD_OK);
        return info.peaklevel[0];
    }
    // Waits until a metered DSP's last block peaks near `level`.
    void WaitForPeak(FMOD_DSP* dsp, float level) {
        for (const auto deadline = TavolinTest::EventDeadline(); std::fabs(Peak(dsp) - level) > 0.01f;) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "last peak " << Peak(dsp) << ", not " << level;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    int FChannels = 32;
    Fw::HMODULE FModule = 0;
    FMOD_SYSTEM* FSystem = nullptr;
    FMOD_CHANNELGROUP* FMaster = nullptr;
    int FInputs = 0;
};

// A system with room for a hundred channels.
class MixerThreadWide : public MixerThread {
protected:
    MixerThreadWide() { FChannels = 128; }
};

// A tone sent to a return on another channel or on a group, the pair made
// and released (in either order) while the mixer runs: each new pair carries
// the tone at the send level, and many pairs made and released with no wait
// leave the routing as it was.
TEST_F(MixerThread, SendsAndReturnsMadeAndReleasedWhileTheMixerRuns) {
    FMOD_CHANNELGROUP* group = Group("returns", FMaster);
    FMOD_CHANNEL* sender = Play(Loop(Sine(4800, 1000, 0.5f)));
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetVolume)(sender, 0), FMOD_OK);
    FMOD_CHANNEL* receiver = Play(Loop(std::vector<float>(4800, 0.0f)), group);
    auto addTo = [&](bool onGroup, FMOD_DSP* dsp) {
        return onGroup ? FMOD_API(FMOD_ChannelGroup_AddDSP)(group, 0, dsp)
                       : FMOD_API(FMOD_Channel_AddDSP)(receiver, 0, dsp);
    };
    const struct {
        const char* where;
        bool onGroup;
        bool returnFirst;
        float level;
    } rounds[] = {
        {"on a channel, the send released first", false, false, 1.0f},
        {"on a channel, the return released first", false, true, 0.5f},
        {"on a group, the send released first", true, false, 0.25f},
        {"on a group, the return released first", true, true, 1.0f},
    };
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& r : rounds) {
            SCOPED_TRACE(r.where);
            FMOD_DSP* ret = Make(Return);
            ASSERT_EQ(FMOD_API(FMOD_DSP_SetMeteringEnabled)(ret, 0, 1), FMOD_OK);
            ASSERT_EQ(addTo(r.onGroup, ret), FMOD_OK);
            FMOD_DSP* send = Make(Send);
            ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterInt)(send, 0, ReturnId(ret)), FMOD_OK);
            ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(send, 1, r.level), FMOD_OK);
            ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(sender, 0, send), FMOD_OK);
            WaitForPeak(ret, 0.5f * r.level);
            ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(r.returnFirst ? ret : send), FMOD_OK);
            ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(r.returnFirst ? send : ret), FMOD_OK);
        }
    // Pairs made and released as fast as the caller can, across many blocks.
    std::vector<FMOD_DSP*> kept;
    const unsigned long long start = Clock();
    for (int i = 0; i < 5000 && (i < 40 || Clock() < start + 8 * kBlock); ++i) {
        FMOD_DSP* ret = Make(Return);
        ASSERT_EQ(addTo(i % 3 == 0, ret), FMOD_OK);
        FMOD_DSP* send = Make(Send);
        ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterInt)(send, 0, ReturnId(ret)), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(sender, 0, send), FMOD_OK);
        if (i % 5 == 0) {
            kept.push_back(Make(Return));  // a return left unused for a while
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(i % 2 ? ret : send), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(i % 2 ? send : ret), FMOD_OK);
        if (kept.size() > 6) {
            ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(kept.front()), FMOD_OK);
            kept.erase(kept.begin());
        }
    }
    EXPECT_GE(Clock(), start + 8 * kBlock);
    for (FMOD_DSP* dsp : kept) ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(dsp), FMOD_OK);
    int left = -1;
    ASSERT_EQ(FMOD_API(FMOD_Channel_GetNumDSPs)(sender, &left), FMOD_OK);
    EXPECT_EQ(left, 0);
    // A pair made afterwards carries the tone; a send to a released return
    // (whose id is never given again) carries nothing.
    FMOD_DSP* ret = Make(Return);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetMeteringEnabled)(ret, 0, 1), FMOD_OK);
    ASSERT_EQ(addTo(false, ret), FMOD_OK);
    FMOD_DSP* stale = Make(Send);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterInt)(stale, 0, ReturnId(ret) - 1), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(sender, 0, stale), FMOD_OK);
    WaitBlocks(3);
    EXPECT_EQ(Peak(ret), 0.0f);
    FMOD_DSP* send = Make(Send);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterInt)(send, 0, ReturnId(ret)), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(sender, 1, send), FMOD_OK);
    WaitForPeak(ret, 0.5f);
}

// Chains of three channels and three groups changed at random while the
// mixer runs: effects made, added, removed, moved to another chain (or to
// another place in the same one), bypassed, turned off and on, sends pointed
// at other returns, and released, wherever they are; channels stopped and
// played again, channels and groups paused and resumed. Every call answers
// as it would with the mixer stopped, the chains hold what the caller put in
// them, and the mixer goes on.
TEST_F(MixerThread, RandomChainChangesWhileTheMixerRuns) {
    FMOD_CHANNELGROUP* p = Group("P", FMaster);
    FMOD_CHANNELGROUP* ga = Group("gA", p);
    FMOD_CHANNELGROUP* gb = Group("gB", FMaster);
    FMOD_SOUND* tone = Loop(Sine(4800, 1000, 0.5f));
    FMOD_CHANNEL* channels[3] = {Play(tone, ga), Play(tone, gb), Play(Loop(std::vector<float>(4800, 0.0f)), p)};
    FMOD_CHANNELGROUP* groups[3] = {p, ga, gb};
    constexpr int kChains = 6;  // the channels, then the groups
    auto add = [&](int chain, int index, FMOD_DSP* dsp) {
        return chain < 3 ? FMOD_API(FMOD_Channel_AddDSP)(channels[chain], index, dsp)
                         : FMOD_API(FMOD_ChannelGroup_AddDSP)(groups[chain - 3], index, dsp);
    };
    auto remove = [&](int chain, FMOD_DSP* dsp) {
        return chain < 3 ? FMOD_API(FMOD_Channel_RemoveDSP)(channels[chain], dsp)
                         : FMOD_API(FMOD_ChannelGroup_RemoveDSP)(groups[chain - 3], dsp);
    };
    auto count = [&](int chain) {
        int n = -1;
        const FMOD_RESULT r = chain < 3 ? FMOD_API(FMOD_Channel_GetNumDSPs)(channels[chain], &n)
                                        : FMOD_API(FMOD_ChannelGroup_GetNumDSPs)(groups[chain - 3], &n);
        EXPECT_EQ(r, FMOD_OK);
        return n;
    };
    struct Item {
        FMOD_DSP* dsp;
        int type;
        int chain;  // -1: in none
        bool bypass = false, active = true;
    };
    std::vector<Item> items;
    std::vector<int> sizes(kChains, 0);
    const int types[] = {LowPass, Echo, Fader, Compressor, Delay, Send, Return, Pan, Transceiver};
    std::mt19937 random(78);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    auto returnIds = [&] {
        std::vector<int> ids;
        for (const Item& it : items)
            if (it.type == Return) ids.push_back(ReturnId(it.dsp));
        return ids;
    };
    auto pointSend = [&](const Item& it) {
        const auto ids = returnIds();
        const int id = ids.empty() || pick(4) == 0 ? -1 : ids[size_t(pick(int(ids.size())))];
        ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterInt)(it.dsp, 0, id), FMOD_OK);
    };
    const unsigned long long start = Clock();
    const auto began = std::chrono::steady_clock::now();
    int op = 0;
    for (; op < 4000; ++op) {
        if (op >= 200 && Clock() >= start + 10 * kBlock &&
            std::chrono::steady_clock::now() - began > std::chrono::milliseconds(200))
            break;
        if (op % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
        const int what = items.size() < 4 ? 0 : pick(11);
        SCOPED_TRACE("change " + std::to_string(op) + ", kind " + std::to_string(what));
        if (what == 0 && items.size() < 20) {  // made
            const int type = types[pick(int(std::size(types)))];
            items.push_back({Make(type), type, -1});
            if (type == Send) pointSend(items.back());
            if (type == Transceiver) {
                ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterBool)(items.back().dsp, 0, pick(2)), FMOD_OK);
                ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterInt)(items.back().dsp, 2, pick(3)), FMOD_OK);
            }
            continue;
        }
        if (items.empty()) continue;
        Item& it = items[size_t(pick(int(items.size())))];
        switch (what) {
            case 1:  // added to a chain, or moved to another place in any
            case 2: {
                if (it.chain >= 0) {
                    ASSERT_EQ(remove(it.chain, it.dsp), FMOD_OK);
                    --sizes[size_t(it.chain)];
                }
                const int chain = pick(kChains);
                ASSERT_EQ(add(chain, pick(sizes[size_t(chain)] + 1), it.dsp), FMOD_OK);
                ++sizes[size_t(chain)];
                it.chain = chain;
                break;
            }
            case 3:  // taken out of its chain
                if (it.chain < 0) break;
                ASSERT_EQ(remove(it.chain, it.dsp), FMOD_OK);
                --sizes[size_t(it.chain)];
                it.chain = -1;
                break;
            case 4:
                it.bypass = !it.bypass;
                ASSERT_EQ(FMOD_API(FMOD_DSP_SetBypass)(it.dsp, it.bypass), FMOD_OK);
                break;
            case 5:
                it.active = !it.active;
                ASSERT_EQ(FMOD_API(FMOD_DSP_SetActive)(it.dsp, it.active), FMOD_OK);
                break;
            case 6:
                if (it.type == Send) {
                    pointSend(it);
                } else {
                    ASSERT_EQ(FMOD_API(FMOD_System_Update)(FSystem), FMOD_OK);
                }
                break;
            case 7: {  // a channel stopped (its chain leaves it) and played again in its place
                const int c = pick(3);
                FMOD_CHANNELGROUP* group = nullptr;
                ASSERT_EQ(FMOD_API(FMOD_Channel_GetChannelGroup)(channels[c], &group), FMOD_OK);
                FMOD_SOUND* sound = nullptr;
                ASSERT_EQ(FMOD_API(FMOD_Channel_GetCurrentSound)(channels[c], &sound), FMOD_OK);
                ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channels[c]), FMOD_OK);
                channels[c] = Play(sound, group);
                for (Item& other : items)
                    if (other.chain == c) other.chain = -1;
                sizes[size_t(c)] = 0;
                break;
            }
            case 8: {  // a channel or a group paused or resumed
                const int chain = pick(kChains);
                FMOD_BOOL paused = 0;
                if (chain < 3) {
                    ASSERT_EQ(FMOD_API(FMOD_Channel_GetPaused)(channels[chain], &paused), FMOD_OK);
                    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channels[chain], !paused), FMOD_OK);
                } else {
                    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_GetPaused)(groups[chain - 3], &paused), FMOD_OK);
                    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(groups[chain - 3], !paused), FMOD_OK);
                }
                break;
            }
            default: {  // released wherever it is
                ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(it.dsp), FMOD_OK);
                if (it.chain >= 0) --sizes[size_t(it.chain)];
                items.erase(items.begin() + (&it - items.data()));
                break;
            }
        }
    }
    EXPECT_GE(Clock(), start + 10 * kBlock) << op << " changes";
    for (int chain = 0; chain < kChains; ++chain) EXPECT_EQ(count(chain), sizes[size_t(chain)]) << chain;
    WaitBlocks(2);
    for (const Item& it : items) ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(it.dsp), FMOD_OK);
    for (int chain = 0; chain < kChains; ++chain) EXPECT_EQ(count(chain), 0) << chain;
    WaitBlocks(2);
    int playing = -1;
    ASSERT_EQ(FMOD_API(FMOD_System_GetChannelsPlaying)(FSystem, &playing, nullptr), FMOD_OK);
    EXPECT_EQ(playing, 3);
}

// Groups whose chains ring out and go out while the mixer runs: channels
// moved between groups, stopped and played again, and groups released while
// their chains (an echo, a return fed by a send) are heard and made anew.
TEST_F(MixerThread, GroupsReleasedAndChannelsMovedWhileTheirChainsRingOut) {
    FMOD_SOUND* tone = Loop(Sine(4800, 1000, 0.5f));
    FMOD_CHANNEL* sender = Play(tone);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetVolume)(sender, 0), FMOD_OK);
    FMOD_DSP* send = Make(Send);
    ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(sender, 0, send), FMOD_OK);
    struct Slot {
        FMOD_CHANNELGROUP* group = nullptr;
        std::vector<FMOD_DSP*> dsps;
    };
    Slot slots[3];
    auto makeGroup = [&](Slot& s, FMOD_CHANNELGROUP* parent) {
        s.group = Group("ringing", parent);
        s.dsps = {Make(Echo), Make(Return), Make(LowPass)};
        for (FMOD_DSP* d : s.dsps) ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(s.group, 0, d), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterInt)(send, 0, ReturnId(s.dsps[1])), FMOD_OK);
    };
    makeGroup(slots[0], FMaster);
    makeGroup(slots[1], FMaster);
    makeGroup(slots[2], slots[1].group);
    FMOD_CHANNEL* channels[3] = {Play(tone, slots[0].group), Play(tone, slots[1].group), Play(tone, slots[2].group)};
    std::mt19937 random(78);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const unsigned long long start = Clock();
    const auto began = std::chrono::steady_clock::now();
    int op = 0;
    for (; op < 3000; ++op) {
        if (op >= 150 && Clock() >= start + 10 * kBlock &&
            std::chrono::steady_clock::now() - began > std::chrono::milliseconds(200))
            break;
        if (op % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(500));
        SCOPED_TRACE("change " + std::to_string(op));
        const int c = pick(3);
        switch (pick(4)) {
            case 0:  // a channel moved to another group
                ASSERT_EQ(FMOD_API(FMOD_Channel_SetChannelGroup)(channels[c], slots[pick(3)].group), FMOD_OK);
                break;
            case 1: {  // stopped and played again in the same group
                FMOD_CHANNELGROUP* group = nullptr;
                ASSERT_EQ(FMOD_API(FMOD_Channel_GetChannelGroup)(channels[c], &group), FMOD_OK);
                ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channels[c]), FMOD_OK);
                channels[c] = Play(tone, group);
                break;
            }
            case 2: {  // paused or resumed
                FMOD_BOOL paused = 0;
                ASSERT_EQ(FMOD_API(FMOD_Channel_GetPaused)(channels[c], &paused), FMOD_OK);
                ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channels[c], !paused), FMOD_OK);
                break;
            }
            default: {  // a group released with its chain heard, and made anew
                const int g = pick(3);
                // The child group goes under the master as the released
                // parent hands it on; the slot's new group takes its place.
                FMOD_CHANNELGROUP* parent = nullptr;
                ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_GetParentGroup)(slots[g].group, &parent), FMOD_OK);
                // Its effects released before the group (they leave its
                // chain) or after it (they go out with its stand-in).
                const bool effectsFirst = pick(2) == 0;
                if (effectsFirst) {
                    for (FMOD_DSP* d : slots[g].dsps) ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(d), FMOD_OK);
                }
                ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_Release)(slots[g].group), FMOD_OK);
                if (!effectsFirst) {
                    for (FMOD_DSP* d : slots[g].dsps) ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(d), FMOD_OK);
                }
                makeGroup(slots[g], parent);
                for (int k = 0; k < 3; ++k) {
                    FMOD_CHANNELGROUP* in = nullptr;
                    ASSERT_EQ(FMOD_API(FMOD_Channel_GetChannelGroup)(channels[k], &in), FMOD_OK);
                    if (in == parent) {
                        ASSERT_EQ(FMOD_API(FMOD_Channel_SetChannelGroup)(channels[k], slots[g].group), FMOD_OK);
                    }
                }
                break;
            }
        }
    }
    EXPECT_GE(Clock(), start + 10 * kBlock) << op << " changes";
    WaitBlocks(2);
    for (const Slot& s : slots) {
        int n = -1;
        ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_GetNumDSPs)(s.group, &n), FMOD_OK);
        EXPECT_EQ(n, 3);
    }
    int playing = -1;
    ASSERT_EQ(FMOD_API(FMOD_System_GetChannelsPlaying)(FSystem, &playing, nullptr), FMOD_OK);
    EXPECT_EQ(playing, 4);
}

// An echo or a reverb moved back and forth every 10 ms while the mixer runs,
// between A's chain (A panned left, in gA) and gB's (B panned right) or gA's:
// the mix, metered at the master group, is never louder by more than 1 dB
// than it was with the effect kept in either chain, and never NaN.
TEST_F(MixerThread, EffectsMovedEvery10msNeverRunAway) {
    enum Place { A, GA, GB };
    const struct {
        const char* name;
        int type;
        Place other;
    } cases[] = {
        {"echo between A and gB", Echo, GB},
        {"reverb between A and gB", 19, GB},
        {"echo between A and gA", Echo, GA},
    };
    FMOD_SOUND* tone = Loop(Sine(4800, 1000, 0.5f));
    FMOD_DSP* meter = Make(Fader);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetMeteringEnabled)(meter, 0, 1), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(FMaster, 0, meter), FMOD_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FMOD_CHANNELGROUP* ga = Group("gA", FMaster);
        FMOD_CHANNELGROUP* gb = Group("gB", FMaster);
        FMOD_CHANNEL* a = Play(tone, ga);
        FMOD_CHANNEL* b = Play(tone, gb);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPan)(a, -1), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPan)(b, 1), FMOD_OK);
        FMOD_DSP* dsp = Make(c.type);
        if (c.type == Echo) {
            ASSERT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, 0, 100.0f), FMOD_OK);
        }
        FMOD_CHANNELGROUP* other = c.other == GA ? ga : gb;
        auto place = [&](bool there) {
            return there ? FMOD_API(FMOD_ChannelGroup_AddDSP)(other, 0, dsp) : FMOD_API(FMOD_Channel_AddDSP)(a, 0, dsp);
        };
        auto unplace = [&](bool there) {
            return there ? FMOD_API(FMOD_ChannelGroup_RemoveDSP)(other, dsp) : FMOD_API(FMOD_Channel_RemoveDSP)(a, dsp);
        };
        // The loudest each side of the mix gets over `blocks` blocks, read as
        // each block's meter comes, calling `between` between readings.
        auto loudest = [&](int blocks, const std::function<void()>& between) {
            float most[2] = {};
            const unsigned long long until = Clock() + unsigned(blocks * kBlock);
            for (const auto deadline = TavolinTest::EventDeadline(); Clock() < until;) {
                EXPECT_LT(std::chrono::steady_clock::now(), deadline) << "the mixer thread stopped";
                if (std::chrono::steady_clock::now() >= deadline) break;
                FMOD_DSP_METERING_INFO info{};
                EXPECT_EQ(FMOD_API(FMOD_DSP_GetMeteringInfo)(meter, nullptr, &info), FMOD_OK);
                for (int side = 0; side < 2; ++side) {
                    EXPECT_TRUE(std::isfinite(info.peaklevel[side]));
                    most[side] = std::max(most[side], info.peaklevel[side]);
                }
                between();
            }
            return std::array<float, 2>{most[0], most[1]};
        };
        auto wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
        ASSERT_EQ(place(false), FMOD_OK);
        WaitBlocks(24);
        const auto here = loudest(8, wait);
        ASSERT_EQ(unplace(false), FMOD_OK);
        ASSERT_EQ(place(true), FMOD_OK);
        WaitBlocks(24);
        const auto there = loudest(8, wait);
        bool at = true;
        auto last = std::chrono::steady_clock::now();
        const auto moved = loudest(60, [&] {
            const auto now = std::chrono::steady_clock::now();
            if (now - last >= std::chrono::milliseconds(10)) {
                ASSERT_EQ(unplace(at), FMOD_OK);
                at = !at;
                ASSERT_EQ(place(at), FMOD_OK);
                last = now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        for (int side = 0; side < 2; ++side)
            EXPECT_LE(moved[size_t(side)], std::max(here[size_t(side)], there[size_t(side)]) * std::pow(10.0f, 1 / 20.0f))
                << (side ? "right" : "left") << " side: " << moved[size_t(side)] << " against " << here[size_t(side)]
                << " and " << there[size_t(side)];
        ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(dsp), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(a), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(b), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_Release)(ga), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_Release)(gb), FMOD_OK);
    }
}

// The thread that mixes neither allocates nor frees, whatever the calls
// between its blocks ask: effects moved along a signal path and across,
// sixteen at once and some in every update, groups with an echo each
// started together, groups and channels paused and resumed, effects,
// channels and groups released while heard, one-shots ending. Counted from
// after start-up (the first blocks with everything playing), each step given
// two blocks.
TEST_F(MixerThreadWide, TheMixingThreadNeverTouchesTheHeap) {
#if !TAVOLIN_HEAP_HOOKS
    GTEST_SKIP() << "the heap calls are counted through a sanitizer's allocator hooks";
#else
    static const bool installed = [] { return __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) > 0; }();
    ASSERT_TRUE(installed);
    FMOD_DSP_DESCRIPTION description{};
    std::snprintf(description.name, sizeof description.name, "probe");
    description.read = ProbeRead;
    FMOD_DSP* probe = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateDSP)(FSystem, &description, &probe), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetActive)(probe, 1), FMOD_OK);
    FMOD_CHANNEL* quiet = Play(Loop(std::vector<float>(4800, 0.0f)));
    ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(quiet, 0, probe), FMOD_OK);

    FMOD_CHANNELGROUP* p = Group("P", FMaster);
    FMOD_CHANNELGROUP* ga = Group("gA", p);
    FMOD_CHANNELGROUP* gb = Group("gB", FMaster);
    FMOD_SOUND* tone = Loop(Sine(4800, 1000, 0.5f));
    const fs::path blip = TempDir() / "mixer_thread_blip.wav";
    WriteWav(blip, Sine(4800, 700, 0.5f), 1);
    FMOD_SOUND* once = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, blip.c_str(), FMOD_DEFAULT, nullptr, &once), FMOD_OK);
    FMOD_CHANNEL* a = Play(tone, ga);
    FMOD_CHANNEL* b = Play(tone, gb);
    auto effect = [&](int type, float first) {
        FMOD_DSP* dsp = Make(type);
        if (first != 0) {
            EXPECT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, 0, first), FMOD_OK);
        }
        return dsp;
    };
    FMOD_DSP* echo = effect(Echo, 250.0f);
    FMOD_DSP* reverb = effect(19, 0.0f);
    FMOD_DSP* compressor = effect(Compressor, -20.0f);
    ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(a, 0, echo), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(gb, 0, reverb), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(p, 0, compressor), FMOD_OK);
    WaitBlocks(8);
    ASSERT_NE(gMixerThread.load(), 0) << "the probe never ran";

    // A move of `dsp` from the channel or group `from` to `to` (null: the channel a).
    auto move = [&](FMOD_DSP* dsp, FMOD_CHANNELGROUP* from, FMOD_CHANNELGROUP* to) {
        ASSERT_EQ(from ? FMOD_API(FMOD_ChannelGroup_RemoveDSP)(from, dsp) : FMOD_API(FMOD_Channel_RemoveDSP)(a, dsp),
                  FMOD_OK);
        ASSERT_EQ(to ? FMOD_API(FMOD_ChannelGroup_AddDSP)(to, 0, dsp) : FMOD_API(FMOD_Channel_AddDSP)(a, 0, dsp),
                  FMOD_OK);
    };
    struct Step {
        const char* name;
        std::function<void()> calls;
    };
    std::vector<FMOD_CHANNELGROUP*> started;
    std::vector<FMOD_DSP*> many;
    const Step steps[] = {
        {"an echo moved from A to gA, along its path", [&] { move(echo, nullptr, ga); }},
        {"and on to gB, across", [&] { move(echo, ga, gb); }},
        {"a reverb moved from gB to A", [&] { move(reverb, gb, nullptr); }},
        {"the compressor moved from P to gA, the echo from gB to A", [&] {
             move(compressor, p, ga);
             move(echo, gb, nullptr);
         }},
        {"sixteen effects made and added to gB", [&] {
             for (int k = 0; k < 16; ++k) {
                 many.push_back(effect(k % 2 ? Echo : LowPass, k % 2 ? 40.0f + 10 * k : 0.0f));
                 ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(gb, 0, many.back()), FMOD_OK);
             }
         }},
        {"sixteen effects moved in one update", [&] {
             for (FMOD_DSP* dsp : many) move(dsp, gb, p);
         }},
        {"and back", [&] {
             for (FMOD_DSP* dsp : many) move(dsp, p, gb);
         }},
        {"fifty groups with an echo each started together", [&] {
             std::vector<FMOD_CHANNEL*> channels;
             for (int k = 0; k < 50; ++k) {
                 started.push_back(Group("started", FMaster));
                 FMOD_DSP* dsp = effect(Echo, 120.0f);
                 ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(started.back(), 0, dsp), FMOD_OK);
                 many.push_back(dsp);
                 FMOD_CHANNEL* c = nullptr;
                 ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, once, started.back(), 1, &c), FMOD_OK);
                 channels.push_back(c);
             }
             for (FMOD_CHANNEL* c : channels) ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(c, 0), FMOD_OK);
         }},
        {"gA paused", [&] { ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(ga, 1), FMOD_OK); }},
        {"an echo moved into paused gA", [&] { move(echo, nullptr, ga); }},
        {"P paused, gA resumed", [&] {
             ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(p, 1), FMOD_OK);
             ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(ga, 0), FMOD_OK);
         }},
        {"P resumed, A paused", [&] {
             ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_SetPaused)(p, 0), FMOD_OK);
             ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(a, 1), FMOD_OK);
         }},
        {"A resumed", [&] { ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(a, 0), FMOD_OK); }},
        {"the echo released while heard", [&] { ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(echo), FMOD_OK); }},
        {"gB released with its chain heard", [&] {
             ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_Release)(gb), FMOD_OK);
             gb = Group("gB", FMaster);
         }},
        {"B stopped, played again in gB with a one-shot", [&] {
             ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(b), FMOD_OK);
             b = Play(tone, gb);
             Play(once, gb);
         }},
        {"the started groups released", [&] {
             for (FMOD_CHANNELGROUP* g : started) ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_Release)(g), FMOD_OK);
         }},
        {"the effects released", [&] {
             for (FMOD_DSP* dsp : many) ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(dsp), FMOD_OK);
             ASSERT_EQ(FMOD_API(FMOD_DSP_Release)(reverb), FMOD_OK);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        gMixerHeapCalls = 0;
        step.calls();
        WaitBlocks(2);
        EXPECT_EQ(gMixerHeapCalls.load(), 0) << "heap calls on the mixing thread";
    }
    // Moves in every update, four at a time.
    gMixerHeapCalls = 0;
    FMOD_DSP* four[4];
    for (FMOD_DSP*& dsp : four) {
        dsp = effect(Echo, 60.0f);
        ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(a, 0, dsp), FMOD_OK);
    }
    bool there = false;
    for (int k = 0; k < 10; ++k, there = !there) {
        for (FMOD_DSP* dsp : four) move(dsp, there ? ga : nullptr, there ? nullptr : ga);
        WaitBlocks(1);
    }
    EXPECT_EQ(gMixerHeapCalls.load(), 0) << "heap calls on the mixing thread, four moves every update";
    gMixerThread = 0;
#endif
}

// Calls that size echoes' stores, update after update while the mixer runs
// (16 echoes made at 5 s and released the next update; 16 made at 10 ms and
// raised to 5 s the next, released the one after), 100 groups made at once
// with an echo and a voice each and then released at once, and calls made
// back to back for a few blocks. The library counts, for each row, the
// holds of its lock in which a call sized an echo's line (none: lines are
// sized with the lock let go) and the most holds by calls the mixing thread
// waited through to take the lock for a block (at most the hold under way
// as it asked and one that took the lock as it asked: a caller that takes
// the lock back at once keeps the mixer waiting through every call in a
// row). Counts, not times, so that a busy machine cannot decide them; the
// times are bench_audio_effects' EchoSizing.
TEST_F(MixerThreadWide, CallsThatSizeEchoesNeverHoldTheMixerUp) {
    using TakeHolds = FMOD_RESULT (*)(FMOD_SYSTEM*, int*, int*);
    const auto take =
        reinterpret_cast<TakeHolds>(Fw::GetProcAddress(FModule, "Tavolin_Audio_TakeMixerLockHolds"));
    ASSERT_NE(take, nullptr);
    FMOD_SOUND* tone = Loop(Sine(4800, 1000, 0.5f));
    std::vector<FMOD_CHANNEL*> voices;
    for (int k = 0; k < 16; ++k) voices.push_back(Play(tone));
    auto echo = [&](float delay) {
        FMOD_DSP* dsp = Make(Echo);
        EXPECT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, 0, delay), FMOD_OK);
        return dsp;
    };
    // The echoes on the voices' chains, one update's each, oldest first.
    std::vector<std::vector<FMOD_DSP*>> ages;
    auto releaseOldest = [&] {
        for (size_t k = 0; k < ages.front().size(); ++k) {
            EXPECT_EQ(FMOD_API(FMOD_Channel_RemoveDSP)(voices[k], ages.front()[k]), FMOD_OK);
            EXPECT_EQ(FMOD_API(FMOD_DSP_Release)(ages.front()[k]), FMOD_OK);
        }
        ages.erase(ages.begin());
    };
    auto addEchoes = [&](float delay) {
        ages.emplace_back();
        for (FMOD_CHANNEL* voice : voices) {
            ages.back().push_back(echo(delay));
            EXPECT_EQ(FMOD_API(FMOD_Channel_AddDSP)(voice, 0, ages.back().back()), FMOD_OK);
        }
    };
    std::vector<FMOD_CHANNELGROUP*> groups;
    std::vector<FMOD_DSP*> groupEchoes;
    const struct {
        const char* name;
        int updates;
        std::function<void(int)> calls;
    } rows[] = {
        {"16 echoes made at 5 s, released the next update", 10, [&](int) {
             if (!ages.empty()) releaseOldest();
             addEchoes(5000.0f);
         }},
        {"16 echoes made at 10 ms, raised to 5 s the next update", 10, [&](int) {
             if (ages.size() > 1) releaseOldest();
             if (!ages.empty()) {
                 for (FMOD_DSP* dsp : ages.back())
                     EXPECT_EQ(FMOD_API(FMOD_DSP_SetParameterFloat)(dsp, 0, 5000.0f), FMOD_OK);
             }
             addEchoes(10.0f);
         }},
        {"100 groups made at once with an echo and a voice each", 4, [&](int update) {
             while (!ages.empty()) releaseOldest();
             if (update > 0) return;
             for (int k = 0; k < 100; ++k) {
                 groups.push_back(Group("echoed", FMaster));
                 groupEchoes.push_back(echo(120.0f));
                 EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(groups.back(), 0, groupEchoes.back()), FMOD_OK);
                 Play(tone, groups.back());
             }
         }},
        {"the 100 groups released at once as their voices play", 4, [&](int update) {
             if (update > 0) return;
             for (FMOD_CHANNELGROUP* g : groups) EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_Release)(g), FMOD_OK);
             groups.clear();
         }},
        {"calls back to back for three blocks", 1, [&](int) {
             const unsigned long long until = Clock() + 3 * kBlock;
             const auto deadline = TavolinTest::EventDeadline();
             for (int k = 0; Clock() < until && std::chrono::steady_clock::now() < deadline; ++k)
                 for (FMOD_CHANNEL* voice : voices) {
                     EXPECT_EQ(FMOD_API(FMOD_Channel_SetVolume)(voice, 0.5f + 0.01f * float(k % 8)), FMOD_OK);
                     FMOD_BOOL playing = 0;
                     EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_IsPlaying)(FMaster, &playing), FMOD_OK);
                 }
         }},
    };
    WaitBlocks(4);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int sizing = 0, waitedThrough = 0;
        ASSERT_EQ(take(FSystem, &sizing, &waitedThrough), FMOD_OK);
        std::string list;
        int sized = 0, most = 0;
        auto note = [&] {
            ASSERT_EQ(take(FSystem, &sizing, &waitedThrough), FMOD_OK);
            sized += sizing;
            most = std::max(most, waitedThrough);
            list += " " + std::to_string(waitedThrough);
        };
        for (int update = 0; update < row.updates; ++update) {
            row.calls(update);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            note();
        }
        WaitBlocks(2);
        note();
        EXPECT_EQ(sized, 0) << "holds of the lock in which a call sized an echo's line";
        EXPECT_LE(most, 2) << "the most holds by calls the mixer waited through for a block, after each update:"
                           << list;
    }
    while (!ages.empty()) releaseOldest();
    for (FMOD_DSP* d : groupEchoes) EXPECT_EQ(FMOD_API(FMOD_DSP_Release)(d), FMOD_OK);
}


// A caller of normal priority holding the system's lock as the mixer asks
// for it runs at the mixer's real-time priority until it lets go, beside two
// busy threads of normal priority on its processor (the mixing thread's
// too), so the mixer waits for that call's own work and never for the busy
// threads' turns, however long a busy machine would leave the caller
// waiting. The caller holds the lock through FMOD_System_LockDSP, inside a
// caller's DSP's reset, and inside a channel's end callback in
// FMOD_System_Update, and watches its priority there until it is the
// mixer's (the mixer asks once a block and then waits). The mixing thread
// runs at a real-time priority where the process may have one.
TEST_F(MixerThread, ACallerOfNormalPriorityHoldingTheLockRunsAtTheMixersPriority) {
    if (!RealTimeGranted()) GTEST_SKIP() << "this process may not run a thread at a real-time priority";
    FMOD_DSP_DESCRIPTION noting{};
    std::snprintf(noting.name, sizeof noting.name, "mixing thread");
    noting.read = NoteMixingThread;
    FMOD_DSP* probe = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateDSP)(FSystem, &noting, &probe), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_DSP_SetActive)(probe, 1), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(FMaster, 0, probe), FMOD_OK);
    gMixingThread = 0;
    WaitBlocks(2);
    const pid_t mixer = gMixingThread.load();
    ASSERT_NE(mixer, 0);
    const int policy = sched_getscheduler(mixer);
    ASSERT_TRUE(policy == SCHED_FIFO || policy == SCHED_RR) << "the mixing thread runs at a normal priority";
    const int mixerPriority = RunningPriority(mixer);
    ASSERT_LT(mixerPriority, 0);

    // One processor for the mixer, the caller and two busy threads.
    cpu_set_t mixerWas, one;
    ASSERT_EQ(sched_getaffinity(mixer, sizeof mixerWas, &mixerWas), 0);
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &mixerWas)) {
            CPU_SET(cpu, &one);
            break;
        }
    FMOD_DSP_DESCRIPTION resetting = noting;
    std::snprintf(resetting.name, sizeof resetting.name, "held in reset");
    resetting.reset = HoldInReset;
    FMOD_DSP* held = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateDSP)(FSystem, &resetting, &held), FMOD_OK);
    const fs::path shortFile = TempDir() / "mixer_thread_short.wav";
    WriteWav(shortFile, std::vector<float>(100, 0.5f), 1);
    FMOD_SOUND* shortSound = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, shortFile.c_str(), FMOD_DEFAULT, nullptr, &shortSound),
              FMOD_OK);
    ASSERT_EQ(sched_setaffinity(mixer, sizeof one, &one), 0);
    struct Busy {
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        ~Busy() {
            stop = true;
            for (auto& t : threads) t.join();
        }
    } busy;
    for (int k = 0; k < 2; ++k)
        busy.threads.emplace_back([&busy, &one] {
            sched_setaffinity(0, sizeof one, &one);
            while (!busy.stop.load(std::memory_order_relaxed)) {
            }
        });

    const struct {
        const char* name;
        std::function<void()> hold;  // on the caller's thread: holds the lock, calling gWhileHeld meanwhile
    } rows[] = {
        {"the lock held through FMOD_System_LockDSP", [&] {
             ASSERT_EQ(FMOD_API(FMOD_System_LockDSP)(FSystem), FMOD_OK);
             gWhileHeld();
             ASSERT_EQ(FMOD_API(FMOD_System_UnlockDSP)(FSystem), FMOD_OK);
         }},
        {"inside a caller's DSP's reset", [&] {
             gHeldInCallback = false;
             ASSERT_EQ(FMOD_API(FMOD_DSP_Reset)(held), FMOD_OK);
             ASSERT_TRUE(gHeldInCallback.load());
         }},
        {"inside a channel's end callback in FMOD_System_Update", [&] {
             gHeldInCallback = false;
             FMOD_CHANNEL* channel = nullptr;
             ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, shortSound, nullptr, 1, &channel), FMOD_OK);
             ASSERT_EQ(FMOD_API(FMOD_Channel_SetCallback)(channel, &HoldInEnd), FMOD_OK);
             ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
             for (const auto deadline = TavolinTest::EventDeadline(); !gHeldInCallback.load();) {
                 ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the channel never ended";
                 ASSERT_EQ(FMOD_API(FMOD_System_Update)(FSystem), FMOD_OK);
                 std::this_thread::sleep_for(std::chrono::milliseconds(2));
             }
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int normal = INT_MIN, highest = INT_MAX, after = INT_MIN;
        std::thread caller([&] {
            sched_setaffinity(0, sizeof one, &one);
            const pid_t self = pid_t(::gettid());
            normal = RunningPriority(self);
            gWhileHeld = [&] {
                for (const auto deadline = TavolinTest::EventDeadline();
                     highest != mixerPriority && std::chrono::steady_clock::now() < deadline;)
                    highest = std::min(highest, RunningPriority(self));
            };
            row.hold();
            after = RunningPriority(self);
        });
        caller.join();
        EXPECT_GE(normal, 0) << "the caller runs at a normal priority";
        EXPECT_EQ(highest, mixerPriority) << "the highest priority the caller ran at while it held the lock";
        EXPECT_EQ(after, normal) << "the caller's priority once it let go";
        WaitBlocks(2);
    }
    busy.stop = true;
    sched_setaffinity(mixer, sizeof mixerWas, &mixerWas);
    gWhileHeld = nullptr;
    EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_RemoveDSP)(FMaster, probe), FMOD_OK);
    EXPECT_EQ(FMOD_API(FMOD_DSP_Release)(probe), FMOD_OK);
    EXPECT_EQ(FMOD_API(FMOD_DSP_Release)(held), FMOD_OK);
}

}  // namespace LibraryMixerThreadTestFile
