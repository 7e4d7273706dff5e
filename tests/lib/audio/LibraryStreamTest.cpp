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
// while its gate is shut: a read that starts before `openAt` returns only
// then (a disk that stops answering for a while).
struct GatedFiles {
    static inline std::vector<char> bytes;
    static inline std::mutex lock;
    static inline std::condition_variable opened;
    static inline Clock::time_point openAt{};
    static inline std::atomic<int> held{0};  // reads that waited at the gate
    struct Handle {
        unsigned pos = 0;
    };
    static void Shut(std::chrono::milliseconds span) {
        std::lock_guard guard(lock);
        openAt = Clock::now() + span;
    }
    static void Open() {
        {
            std::lock_guard guard(lock);
            openAt = {};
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
        delete static_cast<Handle*>(handle);
        return FMOD_OK;
    }
    static FMOD_RESULT Read(void* handle, void* buffer, unsigned size, unsigned* read, void*) {
        {
            std::unique_lock guard(lock);
            if (Clock::now() < openAt) {
                ++held;
                opened.wait_until(guard, openAt, [] { return Clock::now() >= openAt; });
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

    static FMOD_RESULT Read(FMOD_DSP_STATE* state, float* in, float* out, unsigned length, int, int*) {
        auto* c = static_cast<Capture*>(state->plugindata);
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

    Fw::HMODULE FModule = 0;
    FMOD_SYSTEM* FSystem = nullptr;
    FMOD_CHANNELGROUP* FMaster = nullptr;
    // What the probes write into: the mixer calls them until the system is
    // released in TearDown, so they live as long as the fixture.
    std::unique_ptr<Capture> FCaptures[2];
};

// A stream whose reads stall for seconds while a tone plays on another
// channel: the tone's blocks come on time, every one of them with the tone's
// next frames; the stream falls silent meanwhile and, once the reads come
// back, plays its file's frames in order again.
TEST_F(LibraryStream, AStalledStreamStarvesAloneWhileAnotherChannelKeepsTime) {
    // A 20 s stereo stream through the caller's file system, a looping tone beside it.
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
    const std::vector<float> tone = Sine(4800, 1000, 0.5f);  // 100 whole periods: a seamless loop
    const fs::path toneFile = TempDir() / "gated_tone.wav";
    WriteWav(toneFile, tone, 1);
    FMOD_SOUND* toneSound = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, toneFile.c_str(), FMOD_LOOP_NORMAL, nullptr, &toneSound),
              FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_SetFileSystem)(FSystem, &GatedFiles::OpenFile, &GatedFiles::CloseFile,
                                                  &GatedFiles::Read, &GatedFiles::Seek, nullptr, nullptr, 0),
              FMOD_OK);
    FMOD_SOUND* stream = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateStream)(FSystem, "gated:stream", FMOD_LOOP_NORMAL, nullptr, &stream),
              FMOD_OK);
    FCaptures[0] = std::make_unique<Capture>();
    FCaptures[1] = std::make_unique<Capture>();
    const std::unique_ptr<Capture>& toneSeen = FCaptures[0];
    const std::unique_ptr<Capture>& streamSeen = FCaptures[1];
    FMOD_DSP* toneProbe = Probe(*toneSeen);
    FMOD_DSP* streamProbe = Probe(*streamSeen);
    FMOD_CHANNEL* toneChannel = nullptr;
    FMOD_CHANNEL* streamChannel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, toneSound, nullptr, 1, &toneChannel), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, stream, nullptr, 1, &streamChannel), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(toneChannel, 0, toneProbe), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(streamChannel, 0, streamProbe), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(streamChannel, 0), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(toneChannel, 0), FMOD_OK);

    // A second of both, then the disk stops answering for 3 s.
    WaitFor(*toneSeen, 48);
    const auto stall = std::chrono::milliseconds(3000);
    GatedFiles::held = 0;
    const Clock::time_point shut = Clock::now();
    GatedFiles::Shut(stall);
    std::this_thread::sleep_for(stall + std::chrono::milliseconds(200));
    const size_t afterStall = toneSeen->blocks.load();
    WaitFor(*toneSeen, afterStall + 48);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(toneChannel, 1), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(streamChannel, 1), FMOD_OK);
    EXPECT_GT(GatedFiles::held.load(), 0) << "the stream never read during the stall";

    // The tone: no block later than two thirds of the stall after the one
    // before (a mixer that waits on the stalled read waits nearly all of it;
    // the margin is for a busy machine), and every frame the tone's next one.
    const size_t blocks = toneSeen->blocks.load();
    ASSERT_LE(blocks, Capture::kMostBlocks);
    double widest = 0;
    for (size_t k = 1; k < blocks; ++k)
        widest = std::max(widest, std::chrono::duration<double>(toneSeen->times[k] - toneSeen->times[k - 1]).count());
    EXPECT_LT(widest, 2.0) << "the other channel waited " << widest << " s for a block";
    for (size_t i = 0; i < blocks * kBlock; ++i)
        ASSERT_EQ(toneSeen->frames[2 * i], tone[i % tone.size()]) << "frame " << i << " of the tone";

    // The stream: every block its file's frames in order, or silence where it
    // starved; silent within the stall once what was read ahead ran out, in
    // order again at the end.
    const size_t streamBlocks = streamSeen->blocks.load();
    ASSERT_GT(streamBlocks, 8u);
    auto block = [&](size_t k) { return streamSeen->frames.data() + k * kBlock * 2; };
    auto silent = [&](size_t k) { return std::all_of(block(k), block(k) + 2 * kBlock, [](float v) { return v == 0.0f; }); };
    auto inOrder = [&](size_t k) {
        const float* b = block(k);
        const size_t first = size_t(std::lround(b[1] * 100)) * 48000 + size_t(std::lround(b[0] * 48000));
        for (size_t i = 0; i < size_t(kBlock); ++i)
            if (b[2 * i] != Left(first + i) || b[2 * i + 1] != Right(first + i)) return false;
        return true;
    };
    EXPECT_TRUE(inOrder(0) && block(0)[0] == 0.0f && block(0)[2] == Left(1)) << "the stream's first block";
    size_t starved = 0;
    for (size_t k = 0; k < streamBlocks; ++k) {
        EXPECT_TRUE(inOrder(k) || silent(k)) << "block " << k;
        if (silent(k) && streamSeen->times[k] > shut + std::chrono::milliseconds(1500) &&
            streamSeen->times[k] < shut + stall - std::chrono::milliseconds(200))
            ++starved;
    }
    EXPECT_GT(starved, 0u) << "the stream never starved";
    for (size_t k = streamBlocks - 8; k < streamBlocks; ++k) EXPECT_TRUE(inOrder(k)) << "block " << k << " at the end";
}

}  // namespace LibraryStreamTestFile
