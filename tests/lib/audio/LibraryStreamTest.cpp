// Streams on the real-time mixer: a stream whose file cannot be read in time
// starves on its own while every other channel keeps its time and its
// sound, and plays its file again once the reads come back.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <thread>

#include "AudioTestSupport.h"
#include "support/Deadline.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace LibraryStreamTestFile {

using namespace AudioTest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBlock = 1024;

// A file system of one in-memory file, "gated:stream", whose reads wait
// while its gate is shut, until the test opens it (a disk that stops
// answering), and whose closes run what the test gives them, noting the
// thread each ran on.
struct GatedFiles {
    static inline std::vector<char> bytes;
    static inline std::mutex lock;
    static inline std::condition_variable opened;
    static inline bool shut = false;
    static inline std::atomic<int> held{0};        // reads that waited at the gate
    static inline std::atomic<bool> waiting{false};  // a read waits at the gate now
    static inline std::function<void()> onClose;
    static inline std::vector<std::thread::id> closedOn;
    struct Handle {
        unsigned pos = 0;
    };
    static void Shut() {
        std::lock_guard guard(lock);
        shut = true;
    }
    static void Open() {
        {
            std::lock_guard guard(lock);
            shut = false;
        }
        opened.notify_all();
    }
    static FMOD_RESULT OpenFile(const char* name, unsigned* size, void** handle, void*) {
        if (std::string(name) != "gated:stream") return FMOD_ERR_FILE_NOTFOUND;
        *size = unsigned(bytes.size());
        *handle = new Handle;
        return FMOD_OK;
    }
    static FMOD_RESULT CloseFile(void* handle, void*) {
        if (onClose) onClose();
        {
            std::lock_guard guard(lock);
            closedOn.push_back(std::this_thread::get_id());
        }
        delete static_cast<Handle*>(handle);
        return FMOD_OK;
    }
    static FMOD_RESULT Read(void* handle, void* buffer, unsigned size, unsigned* read, void*) {
        {
            std::unique_lock guard(lock);
            if (shut) {
                ++held;
                waiting = true;
                opened.wait(guard, [] { return !shut; });
                waiting = false;
            }
        }
        auto* h = static_cast<Handle*>(handle);
        *read = std::min<unsigned>(size, unsigned(bytes.size()) - h->pos);
        std::memcpy(buffer, bytes.data() + h->pos, *read);
        h->pos += *read;
        return *read < size ? FMOD_ERR_FILE_EOF : FMOD_OK;
    }
    static FMOD_RESULT Seek(void* handle, unsigned pos, void*) {
        static_cast<Handle*>(handle)->pos = pos;
        return FMOD_OK;
    }
};

// What a caller's DSP saw of a channel: the time each block came and the
// block's frames, in room made beforehand.
struct Capture {
    static constexpr size_t kMostBlocks = 1024;
    std::array<Clock::time_point, kMostBlocks> times{};
    std::vector<float> frames = std::vector<float>(kMostBlocks * kBlock * 2);
    std::atomic<size_t> blocks{0};
    std::atomic<std::thread::id> thread{};  // the one the mixer runs it on

    static FMOD_RESULT Read(FMOD_DSP_STATE* state, float* in, float* out, unsigned length, int, int*) {
        auto* c = static_cast<Capture*>(state->plugindata);
        c->thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
        std::copy(in, in + 2 * size_t(length), out);
        const size_t k = c->blocks.load(std::memory_order_relaxed);
        if (k < kMostBlocks && length == unsigned(kBlock)) {
            c->times[k] = Clock::now();
            std::copy(in, in + 2 * size_t(length), c->frames.begin() + std::ptrdiff_t(k * kBlock * 2));
            c->blocks.store(k + 1, std::memory_order_release);
        }
        return FMOD_OK;
    }
    static FMOD_RESULT Create(FMOD_DSP_STATE* state) {
        state->plugindata = gNext;
        return FMOD_OK;
    }
    static inline Capture* gNext = nullptr;
};

// The stream's file: frame f holds (f mod 48000) / 48000 on the left and
// (f div 48000) / 100 on the right, so every frame names its place.
float Left(size_t frame) { return float(frame % 48000) / 48000.0f; }
float Right(size_t frame) { return float(frame / 48000) / 100.0f; }

}  // namespace

class LibraryStream : public ::testing::Test {
protected:
    void SetUp() override {
        FModule = Tavolin::Audio::FMOD::Lib::LoadFMODLibrary(false);
        ASSERT_EQ(FMOD_API(FMOD_System_Create)(&FSystem), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_System_SetOutput)(FSystem, FMOD_OUTPUTTYPE_NOSOUND), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_System_Init)(FSystem, 32, 0, nullptr), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_System_GetMasterChannelGroup)(FSystem, &FMaster), FMOD_OK);
    }
    void TearDown() override {
        GatedFiles::onClose = nullptr;
        GatedFiles::Open();
        if (FSystem) {
            EXPECT_EQ(FMOD_API(FMOD_System_Release)(FSystem), FMOD_OK);
        }
        Tavolin::Audio::FMOD::Lib::FreeFMODLibrary(FModule);
    }
    FMOD_DSP* Probe(Capture& capture) {
        FMOD_DSP_DESCRIPTION description{};
        std::snprintf(description.name, sizeof description.name, "capture");
        description.read = Capture::Read;
        description.create = Capture::Create;
        Capture::gNext = &capture;
        FMOD_DSP* dsp = nullptr;
        EXPECT_EQ(FMOD_API(FMOD_System_CreateDSP)(FSystem, &description, &dsp), FMOD_OK);
        EXPECT_EQ(FMOD_API(FMOD_DSP_SetActive)(dsp, 1), FMOD_OK);
        return dsp;
    }
    // Waits until a capture holds `blocks` blocks.
    static void WaitFor(const Capture& capture, size_t blocks) {
        for (const auto deadline = TavolinTest::EventDeadline(); capture.blocks.load() < blocks;) {
            ASSERT_LT(Clock::now(), deadline) << "the mixer stopped at block " << capture.blocks.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Waits until `done` holds, with what it waits for named.
    template <class Done>
    static void WaitUntil(const char* what, const Done& done) {
        for (const auto deadline = TavolinTest::EventDeadline(); !done();) {
            ASSERT_LT(Clock::now(), deadline) << "never: " << what;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // A 20 s stereo stream through the gated file system and a looping tone
    // beside it, each on a channel of its own with a probe that captures it
    // (FCaptures[0] the tone's, FCaptures[1] the stream's), both playing.
    void PlayStreamAndTone() {
        constexpr size_t kFrames = 48000 * 20;
        std::vector<float> stereo(kFrames * 2);
        for (size_t f = 0; f < kFrames; ++f) {
            stereo[2 * f] = Left(f);
            stereo[2 * f + 1] = Right(f);
        }
        const fs::path file = TempDir() / "gated_stream.wav";
        WriteWav(file, stereo, 2);
        std::ifstream in(file, std::ios::binary);
        GatedFiles::bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        GatedFiles::Open();
        FTone = Sine(4800, 1000, 0.5f);  // 100 whole periods: a seamless loop
        const fs::path toneFile = TempDir() / "gated_tone.wav";
        WriteWav(toneFile, FTone, 1);
        ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, toneFile.c_str(), FMOD_LOOP_NORMAL, nullptr, &FToneSound),
                  FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_System_SetFileSystem)(FSystem, &GatedFiles::OpenFile, &GatedFiles::CloseFile,
                                                      &GatedFiles::Read, &GatedFiles::Seek, nullptr, nullptr, 0),
                  FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_System_CreateStream)(FSystem, "gated:stream", FMOD_LOOP_NORMAL, nullptr, &FStream),
                  FMOD_OK);
        FCaptures[0] = std::make_unique<Capture>();
        FCaptures[1] = std::make_unique<Capture>();
        FMOD_DSP* toneProbe = Probe(*FCaptures[0]);
        FMOD_DSP* streamProbe = Probe(*FCaptures[1]);
        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, FToneSound, nullptr, 1, &FToneChannel), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, FStream, nullptr, 1, &FStreamChannel), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(FToneChannel, 0, toneProbe), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(FStreamChannel, 0, streamProbe), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(FStreamChannel, 0), FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(FToneChannel, 0), FMOD_OK);
    }
    // Every frame of the tone's blocks its next one.
    void ExpectToneWhole() {
        const Capture& seen = *FCaptures[0];
        const size_t blocks = seen.blocks.load();
        ASSERT_LE(blocks, Capture::kMostBlocks);
        for (size_t i = 0; i < blocks * kBlock; ++i)
            ASSERT_EQ(seen.frames[2 * i], FTone[i % FTone.size()]) << "frame " << i << " of the tone";
    }

    Fw::HMODULE FModule = 0;
    FMOD_SYSTEM* FSystem = nullptr;
    FMOD_CHANNELGROUP* FMaster = nullptr;
    // What the probes write into: the mixer calls them until the system is
    // released in TearDown, so they live as long as the fixture.
    std::unique_ptr<Capture> FCaptures[2];
    std::vector<float> FTone;
    FMOD_SOUND* FToneSound = nullptr;
    FMOD_SOUND* FStream = nullptr;
    FMOD_CHANNEL* FToneChannel = nullptr;
    FMOD_CHANNEL* FStreamChannel = nullptr;
};

// A stream whose reads stall while a tone plays on another channel: the
// tone's blocks keep coming, every one of them with the tone's next frames,
// all the while a read of the stream waits at the shut gate (a mixer that
// waited on the read would stop with it); the stream falls silent
// meanwhile and, once the reads come back, plays its file's frames in
// order again.
TEST_F(LibraryStream, AStalledStreamStarvesAloneWhileAnotherChannelKeepsTime) {
    PlayStreamAndTone();
    const Capture& toneSeen = *FCaptures[0];
    const Capture& streamSeen = *FCaptures[1];
    // A second of both, then the disk stops answering.
    WaitFor(toneSeen, 48);
    GatedFiles::held = 0;
    GatedFiles::Shut();
    WaitUntil("a read of the stream waits at the gate", [] { return GatedFiles::waiting.load(); });
    const size_t shutAt = streamSeen.blocks.load();
    // Two seconds of the tone go by with the read held, and the stream,
    // its pages read ahead used up, starves.
    WaitFor(toneSeen, toneSeen.blocks.load() + 96);
    auto silent = [&](size_t k) {
        const float* b = streamSeen.frames.data() + k * kBlock * 2;
        return std::all_of(b, b + 2 * kBlock, [](float v) { return v == 0.0f; });
    };
    WaitUntil("the stream falls silent", [&] {
        const size_t n = streamSeen.blocks.load(std::memory_order_acquire);
        return n > shutAt && n <= Capture::kMostBlocks && silent(n - 1);
    });
    // It says it starves, with less than all of what it plays next read.
    FMOD_BOOL starving = 0;
    unsigned buffered = 0;
    ASSERT_EQ(FMOD_API(FMOD_Sound_GetOpenState)(FStream, nullptr, &buffered, &starving, nullptr), FMOD_OK);
    EXPECT_EQ(starving, 1);
    EXPECT_LT(buffered, 100u);
    EXPECT_TRUE(GatedFiles::waiting.load()) << "the read let go before the gate opened";
    const size_t starvedTo = streamSeen.blocks.load();

    // The reads come back: the stream plays its file again.
    GatedFiles::Open();
    auto inOrder = [&](size_t k) {
        const float* b = streamSeen.frames.data() + k * kBlock * 2;
        const size_t first = size_t(std::lround(b[1] * 100)) * 48000 + size_t(std::lround(b[0] * 48000));
        for (size_t i = 0; i < size_t(kBlock); ++i)
            if (b[2 * i] != Left(first + i) || b[2 * i + 1] != Right(first + i)) return false;
        return true;
    };
    WaitUntil("the stream plays again", [&] {
        const size_t n = streamSeen.blocks.load(std::memory_order_acquire);
        return n > starvedTo && n <= Capture::kMostBlocks && !silent(n - 1) && inOrder(n - 1);
    });
    WaitFor(streamSeen, streamSeen.blocks.load() + 8);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(FToneChannel, 1), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(FStreamChannel, 1), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Sound_GetOpenState)(FStream, nullptr, &buffered, &starving, nullptr), FMOD_OK);
    EXPECT_EQ(starving, 0);
    EXPECT_GT(buffered, 0u);
    EXPECT_GT(GatedFiles::held.load(), 0);
    ExpectToneWhole();

    // The stream: every block its file's frames in order, or silence where
    // it starved, in order again at the end.
    const size_t streamBlocks = std::min(streamSeen.blocks.load(), Capture::kMostBlocks);
    ASSERT_GT(streamBlocks, 8u);
    EXPECT_TRUE(inOrder(0) && streamSeen.frames[0] == 0.0f && streamSeen.frames[2] == Left(1))
        << "the stream's first block";
    for (size_t k = 0; k < streamBlocks; ++k) EXPECT_TRUE(inOrder(k) || silent(k)) << "block " << k;
    for (size_t k = streamBlocks - 8; k < streamBlocks; ++k) EXPECT_TRUE(inOrder(k)) << "block " << k << " at the end";
}

// A stream let go of while another channel plays: its file is closed off
// the mixing thread and with nothing the mixer needs held, so a close that
// takes long (here: until the tone has played eight blocks more) does not
// hold the tone up. The stream's channel is stopped and let fade, the
// sound released, and its channel's slot taken by the next sound played,
// which lets go of the stream's last hold.
TEST_F(LibraryStream, AStreamsFileClosesOffTheMixingThreadWhileAnotherChannelKeepsTime) {
    PlayStreamAndTone();
    const Capture& toneSeen = *FCaptures[0];
    WaitFor(toneSeen, 24);
    std::atomic<bool> toneWentOn{false};
    GatedFiles::closedOn.clear();
    GatedFiles::onClose = [&toneSeen, &toneWentOn] {
        const size_t from = toneSeen.blocks.load();
        for (const auto deadline = TavolinTest::EventDeadline(); Clock::now() < deadline;) {
            if (toneSeen.blocks.load() >= from + 8) {
                toneWentOn = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(FStreamChannel), FMOD_OK);
    WaitFor(toneSeen, toneSeen.blocks.load() + 4);  // its fade out
    ASSERT_EQ(FMOD_API(FMOD_Sound_Release)(FStream), FMOD_OK);
    FStream = nullptr;
    FMOD_CHANNEL* again = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, FToneSound, nullptr, 0, &again), FMOD_OK);
    WaitUntil("the stream's file is closed", [] {
        std::lock_guard guard(GatedFiles::lock);
        return !GatedFiles::closedOn.empty();
    });
    EXPECT_TRUE(toneWentOn.load()) << "the tone stopped while the stream's file closed";
    EXPECT_NE(GatedFiles::closedOn[0], toneSeen.thread.load()) << "closed on the mixing thread";
    WaitFor(toneSeen, toneSeen.blocks.load() + 8);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(FToneChannel, 1), FMOD_OK);
    ExpectToneWhole();
}

}  // namespace LibraryStreamTestFile
