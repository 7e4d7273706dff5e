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
#include <string>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"
#include "support/Deadline.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace LibraryStreamTestFile {

using namespace AudioTest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBlock = 1024;

// A gate for a test file system's reads: while it is shut, a read waits
// (a disk that stops answering) until the test opens it again. It knows
// the threads that wait at it.
struct ReadGate {
    std::mutex lock;
    std::condition_variable opened;
    bool shut = false;
    std::vector<std::thread::id> waiters;
    std::atomic<bool> waiting{false};  // a read waits at the gate now
    void Shut() {
        std::lock_guard guard(lock);
        shut = true;
    }
    void Open() {
        {
            std::lock_guard guard(lock);
            shut = false;
        }
        opened.notify_all();
    }
    // Whether a read on thread `who` waits at the gate now.
    bool Holds(std::thread::id who) {
        std::lock_guard guard(lock);
        return std::find(waiters.begin(), waiters.end(), who) != waiters.end();
    }
    // Waits while the gate is shut; answers whether the read waited.
    bool Pass() {
        std::unique_lock guard(lock);
        if (!shut) return false;
        waiters.push_back(std::this_thread::get_id());
        waiting = true;
        opened.wait(guard, [this] { return !shut; });
        waiters.erase(std::find(waiters.begin(), waiters.end(), std::this_thread::get_id()));
        waiting = !waiters.empty();
        return true;
    }
};

// A file system of one in-memory file, "gated:stream", whose reads wait
// while its gate is shut, until the test opens it (a disk that stops
// answering), and whose closes run what the test gives them, noting the
// thread each ran on. The same bytes named "gated:free" are never held.
struct GatedFiles {
    static inline std::vector<char> bytes;
    static inline ReadGate gate;
    static inline std::mutex& lock = gate.lock;
    static inline std::atomic<bool>& waiting = gate.waiting;
    static inline std::atomic<int> held{0};  // reads that waited at the gate
    static inline std::function<void()> onClose;
    static inline std::vector<std::thread::id> closedOn;
    struct Handle {
        unsigned pos = 0;
        bool gated = true;
    };
    static void Shut() { gate.Shut(); }
    static void Open() { gate.Open(); }
    static FMOD_RESULT OpenFile(const char* name, unsigned* size, void** handle, void*) {
        if (std::string(name) != "gated:stream" && std::string(name) != "gated:free") return FMOD_ERR_FILE_NOTFOUND;
        *size = unsigned(bytes.size());
        *handle = new Handle{0, std::string(name) == "gated:stream"};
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
        auto* h = static_cast<Handle*>(handle);
        if (h->gated && gate.Pass()) ++held;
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

// A file system of in-memory files "counted:<k>" (all the same bytes) that
// counts what it is asked of each file, and the calls that come on a file
// whose handle its caller had let go of (as a caller that frees its handle
// once the sound is released would be called on freed memory). Its reads
// wait while its gate is shut.
struct CountedFiles {
    static constexpr int kMost = 64;
    struct Handle {
        int file = 0;
        unsigned pos = 0;
    };
    static inline std::vector<char> bytes;
    static inline ReadGate gate;
    static inline std::atomic<bool>& waiting = gate.waiting;
    static inline std::atomic<int> opens[kMost], closes[kMost], reads[kMost];
    static inline std::atomic<bool> letGo[kMost];  // the caller's handle is gone
    static inline std::atomic<int> afterLetGo{0};  // calls on a handle let go of
    static inline std::atomic<int> reading[kMost];  // reads of the file under way
    static inline std::atomic<int> closedMidRead{0};  // closes with a read of the file under way
    // Whether the gate holds only the reads of the test's own calls (made on
    // threads that set `call`), not the stream reader's: a call's read of a
    // stream then waits at the gate itself, never behind a read of the
    // reader's held there, so the test knows when the call is under way.
    static inline std::atomic<bool> callsOnly{false};
    // The file whose reads alone the gate holds (-1: every file's).
    static inline std::atomic<int> onlyFile{-1};
    static inline thread_local bool call = false;
    static void Reset() {
        for (int k = 0; k < kMost; ++k) opens[k] = closes[k] = reads[k] = reading[k] = 0, letGo[k] = false;
        afterLetGo = closedMidRead = 0;
        callsOnly = false;
        onlyFile = -1;
        Open();
    }
    static void Shut() { gate.Shut(); }
    static void Open() { gate.Open(); }
    static Handle* Seen(void* handle) {
        auto* h = static_cast<Handle*>(handle);
        if (letGo[h->file]) ++afterLetGo;
        return h;
    }
    static FMOD_RESULT OpenFile(const char* name, unsigned* size, void** handle, void*) {
        int file = -1;
        if (std::sscanf(name, "counted:%d", &file) != 1 || file < 0 || file >= kMost) return FMOD_ERR_FILE_NOTFOUND;
        ++opens[file];
        *size = unsigned(bytes.size());
        *handle = new Handle{file, 0};
        return FMOD_OK;
    }
    static FMOD_RESULT CloseFile(void* handle, void*) {
        Handle* h = Seen(handle);
        if (reading[h->file].load() > 0) ++closedMidRead;
        ++closes[h->file];
        delete h;
        return FMOD_OK;
    }
    static FMOD_RESULT Read(void* handle, void* buffer, unsigned size, unsigned* read, void*) {
        Handle* h = Seen(handle);
        ++reads[h->file];
        ++reading[h->file];
        if ((!callsOnly || call) && (onlyFile < 0 || onlyFile == h->file)) gate.Pass();
        *read = std::min<unsigned>(size, unsigned(bytes.size()) - h->pos);
        std::memcpy(buffer, bytes.data() + h->pos, *read);
        h->pos += *read;
        --reading[h->file];
        return *read < size ? FMOD_ERR_FILE_EOF : FMOD_OK;
    }
    static FMOD_RESULT Seek(void* handle, unsigned pos, void*) {
        Seen(handle)->pos = pos;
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
        CountedFiles::Open();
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
    std::unique_ptr<Capture> FCaptures[3];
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

// Every call that moves a stream's channel (a new position; a loop or loop
// mode that takes it round at once; played again), made while the system's one
// reader is held up by another stream's stalled file (a read of it waits at
// the shut gate): the moved stream plays its new place from the very block
// the move lands in, every frame of the twelve blocks after the move's fade,
// as it does at its start. A move that left its first pages to the reader
// would play silence there until the reader came back.
TEST_F(LibraryStream, AMovedStreamPlaysItsNewPlaceAtOnceWhileItsReaderIsHeld) {
    PlayStreamAndTone();
    const Capture& toneSeen = *FCaptures[0];
    // The moved stream: the same file, never held, alone in a group whose
    // probe hears it (its channel is taken when it is played again).
    FMOD_SOUND* moved = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateStream)(FSystem, "gated:free", FMOD_LOOP_NORMAL, nullptr, &moved), FMOD_OK);
    FMOD_CHANNELGROUP* group = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(FSystem, "moved", &group), FMOD_OK);
    FCaptures[2] = std::make_unique<Capture>();
    const Capture& seen = *FCaptures[2];
    ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(group, 0, Probe(*FCaptures[2])), FMOD_OK);
    FMOD_CHANNEL* channel = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, moved, group, 0, &channel), FMOD_OK);
    // Four seconds of the file played fast, so that the pages it read as it
    // was made are gone; then the reader stops at a read of the other stream.
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPitch)(channel, 8), FMOD_OK);
    WaitFor(seen, 24);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPitch)(channel, 1), FMOD_OK);
    GatedFiles::Shut();
    WaitUntil("the reader waits at the other stream's gate", [] { return GatedFiles::waiting.load(); });

    constexpr std::uint64_t kLast = 48000 * 20 - 1;
    constexpr size_t kFade = 240;   // a move's (or a resume's) fade
    constexpr size_t kBlocks = 12;  // heard after it
    auto position = [&] {
        unsigned at = 0;
        EXPECT_EQ(FMOD_API(FMOD_Channel_GetPosition)(channel, &at, FMOD_TIMEUNIT_PCM), FMOD_OK);
        return std::uint64_t(at);
    };
    auto moveTo = [&](std::uint64_t frame) {
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPosition)(channel, unsigned(frame), FMOD_TIMEUNIT_PCM), FMOD_OK);
    };
    auto loop = [&](std::uint64_t start, std::uint64_t end) {
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetLoopPoints)(channel, unsigned(start), FMOD_TIMEUNIT_PCM, unsigned(end),
                                                       FMOD_TIMEUNIT_PCM),
                  FMOD_OK);
    };
    // Each move, the frame the channel moves to (where the frame it plays
    // then depends on when the move lands: none, and any frame of its loop
    // will do), and its loop (end inclusive) afterwards.
    constexpr std::uint64_t kAny = ~std::uint64_t(0);
    std::uint64_t target = kAny;
    struct Move {
        const char* what;
        std::function<void()> act;
        std::uint64_t loopStart, loopEnd;
    };
    const Move moves[] = {
        {"moved far forward", [&] { moveTo(target = 48000 * 15 + 1000); }, 0, kLast},
        {"moved near forward", [&] { moveTo(target = position() + 9600); }, 0, kLast},
        {"moved back", [&] { moveTo(target = 48000 * 2 + 1000); }, 0, kLast},
        {"its loop moved behind it", [&] { loop(24000, 72000); }, 24000, 72000},
        {"moved just before its loop's end", [&] { moveTo(target = 72000 - 500); }, 24000, 72000},
        {"its loop moved ahead and it moved onto its loop's start",
         [&] {
             loop(48000 * 12, 48000 * 14);
             moveTo(target = 48000 * 12);
         },
         48000 * 12, 48000 * 14},
        {"moved while paused, then resumed",
         [&] {
             ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 1), FMOD_OK);
             WaitFor(toneSeen, toneSeen.blocks.load() + 4);
             moveTo(target = 48000 * 13 + 500);
             WaitFor(toneSeen, toneSeen.blocks.load() + 4);
             ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(channel, 0), FMOD_OK);
         },
         48000 * 12, 48000 * 14},
        {"its loop off, moved past its end, its loop on again",
         [&] {
             ASSERT_EQ(FMOD_API(FMOD_Channel_SetMode)(channel, FMOD_LOOP_OFF), FMOD_OK);
             moveTo(48000 * 16);
             WaitFor(toneSeen, toneSeen.blocks.load() + 2);
             ASSERT_EQ(FMOD_API(FMOD_Channel_SetMode)(channel, FMOD_LOOP_NORMAL), FMOD_OK);
         },
         48000 * 12, 48000 * 14},
        {"played again from its start",
         [&] {
             ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, moved, group, 0, &channel), FMOD_OK);
             target = 0;
         },
         0, kLast},
    };
    auto named = [&](size_t frame) {
        const float* f = seen.frames.data() + 2 * frame;
        const std::uint64_t at = std::uint64_t(std::lround(f[1] * 100)) * 48000 + std::uint64_t(std::lround(f[0] * 48000));
        return f[0] == Left(at) && f[1] == Right(at) ? at : kAny;
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.what);
        const size_t before = seen.blocks.load();
        target = kAny;
        move.act();
        const size_t after = seen.blocks.load();
        WaitFor(seen, after + kBlocks + 1);
        ASSERT_LE(after + kBlocks + 1, Capture::kMostBlocks);
        const std::uint64_t then = target == kAny ? kAny : target + kFade;
        // The block it landed in: one mixed after the call began and no later
        // than the first after it returned, kFade frames in at its new place.
        size_t landed = kAny;
        for (size_t k = before; k <= after && landed == kAny; ++k) {
            const std::uint64_t at = named(k * kBlock + kFade);
            if (then == kAny ? at >= move.loopStart && at <= move.loopEnd : at == then) landed = k;
        }
        if (landed == size_t(kAny)) {
            ADD_FAILURE() << "no block from the move's call on plays the new place (blocks " << before << " to "
                          << after << ")";
            continue;
        }
        std::uint64_t expected = named(landed * kBlock + kFade);
        size_t wrong = 0, first = 0;
        for (size_t i = landed * kBlock + kFade; i < (landed + kBlocks) * kBlock; ++i) {
            if (named(i) != expected && wrong++ == 0) first = i - landed * kBlock;
            expected = expected == move.loopEnd ? move.loopStart : expected + 1;
        }
        EXPECT_EQ(wrong, 0u) << "frames off the new place, from frame " << first << " of the block it landed in";
    }
    EXPECT_TRUE(GatedFiles::waiting.load()) << "the reader let go before the gate opened";
    GatedFiles::Open();
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPaused)(FToneChannel, 1), FMOD_OK);
    ExpectToneWhole();
}

// A stream's channel moved back as it nears its end, the move's read of the
// new place held up (the file stops answering): the channel reaches its end
// with the move under way and waits there, silent, instead of ending (which
// would lose the move its call was made in time for), and plays the new
// place once the read comes back.
TEST_F(LibraryStream, AStreamAtItsEndWaitsForAMoveUnderWay) {
    PlayStreamAndTone();
    const Capture& toneSeen = *FCaptures[0];
    const Capture& streamSeen = *FCaptures[1];
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetMode)(FStreamChannel, FMOD_LOOP_OFF), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetPosition)(FStreamChannel, 48000 * 20 - 4800, FMOD_TIMEUNIT_PCM), FMOD_OK);
    GatedFiles::Shut();
    std::atomic<bool> returned{false};
    FMOD_RESULT result = FMOD_ERR_INTERNAL;
    constexpr unsigned kTo = 48000 * 2;
    std::thread mover([&] {
        result = FMOD_API(FMOD_Channel_SetPosition)(FStreamChannel, kTo, FMOD_TIMEUNIT_PCM);
        returned = true;
    });
    WaitUntil("a read of the stream waits at the gate", [] { return GatedFiles::waiting.load(); });
    // A tenth of a second to its end, then half a second more.
    WaitFor(toneSeen, toneSeen.blocks.load() + 28);
    FMOD_BOOL playing = 0;
    EXPECT_EQ(FMOD_API(FMOD_Channel_IsPlaying)(FStreamChannel, &playing), FMOD_OK);
    EXPECT_EQ(playing, 1) << "the channel ended with its move under way";
    EXPECT_FALSE(returned.load()) << "the move landed without its pages";
    const size_t before = streamSeen.blocks.load();
    GatedFiles::Open();
    mover.join();
    ASSERT_EQ(result, FMOD_OK);
    const size_t after = streamSeen.blocks.load();
    WaitFor(streamSeen, after + 5);
    // The block it lands in plays the new place after the move's fade, and
    // the four after it go on from there.
    auto at = [&](size_t frame) {
        const float* f = streamSeen.frames.data() + 2 * frame;
        return std::uint64_t(std::lround(f[1] * 100)) * 48000 + std::uint64_t(std::lround(f[0] * 48000));
    };
    size_t landed = before;
    while (landed <= after && at(landed * kBlock + 240) != kTo + 240) ++landed;
    ASSERT_LE(landed, after) << "no block after the move plays the new place";
    for (size_t i = landed * kBlock + 240; i < (landed + 5) * kBlock; ++i) {
        const std::uint64_t frame = kTo + (i - landed * kBlock);
        ASSERT_EQ(streamSeen.frames[2 * i], Left(frame)) << "frame " << i - landed * kBlock << " of the block it landed in";
        ASSERT_EQ(streamSeen.frames[2 * i + 1], Right(frame)) << "frame " << i - landed * kBlock << " of the block it landed in";
    }
    ExpectToneWhole();
}

// A stream's old place fades out over 240 frames as its channel moves on
// (a new position) or goes (stopped, the stream played again from its
// start): where the fade crosses into the next page of the file, that page
// is the old place's own sound, however the new place makes room for
// itself among the stream's pages (all of them taken: played from its
// start fast, then 24 blocks up to where the change comes). The stream and
// the sample of the same file play side by side, each in a group of its
// own whose probe hears it, and every call is made on both with the mixer
// held (the DSP lock): both change at the same frame, in the block that
// finds the old place so many frames before a page's start (mid-file, and
// before the file's last page), with the pages ahead of it read. From the
// block the change lands in on, the stream's group plays what the
// sample's does, frame for frame (a page let go of fades out as silence
// from its start: a click).
TEST_F(LibraryStream, AStreamsOldPlaceFadesOutWithItsOwnSoundIntoItsNextPage) {
    constexpr int kRate = 48000;
    constexpr std::uint64_t kPage = 4096;  // the frames of a stream's page
    constexpr std::uint64_t kLastPage = 70;
    constexpr size_t kFrames = kLastPage * kPage + 4000;
    constexpr float kFill = 4;                  // the pitch it is first played at, from the start
    constexpr size_t kFillBlocks = 12;          // and for how long
    constexpr std::uint64_t kLead = 24 * 1024;  // played before the change
    constexpr size_t kCompared = 6;             // blocks compared from the one the change lands in
    const struct {
        const char* name;
        int format;
    } formats[] = {
        {"WAV, 16-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"MP3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    };
    // A change of both channels, with the mixer held (the probes' groups,
    // the channels' sounds and the channels, the stream's first).
    using Change = std::function<void(FMOD_CHANNELGROUP**, FMOD_SOUND**, FMOD_CHANNEL**)>;
    auto moveTo = [](std::uint64_t frame) -> Change {
        return [frame](FMOD_CHANNELGROUP**, FMOD_SOUND**, FMOD_CHANNEL** channels) {
            for (int k = 0; k < 2; ++k)
                ASSERT_EQ(FMOD_API(FMOD_Channel_SetPosition)(channels[k], unsigned(frame), FMOD_TIMEUNIT_PCM), FMOD_OK);
        };
    };
    const Change playedAgain = [this](FMOD_CHANNELGROUP** groups, FMOD_SOUND** sounds, FMOD_CHANNEL** channels) {
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(FMOD_API(FMOD_Channel_Stop)(channels[k]), FMOD_OK);
            ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sounds[k], groups[k], 0, &channels[k]), FMOD_OK);
        }
    };
    const struct {
        const char* what;
        std::uint64_t page;    // the page the old place's fade crosses into
        std::uint64_t before;  // how many frames before that page's start the change comes
        Change change;
    } rows[] = {
        {"moved back to its start, 40 frames before its last page", kLastPage, 40, moveTo(1000)},
        {"moved back to its start, 200 frames before its last page", kLastPage, 200, moveTo(1000)},
        {"stopped and played again from its start, mid-file", 40, 100, playedAgain},
        {"stopped and played again from its start, before its last page", kLastPage, 100, playedAgain},
    };
    std::vector<float> samples(kFrames * 2);
    unsigned noise = 4242;
    for (size_t i = 0; i < kFrames; ++i)
        for (size_t c = 0; c < 2; ++c) {
            noise = noise * 1664525u + 1013904223u;
            samples[2 * i + c] = float(0.4 * std::sin(2 * M_PI * (330.0 + 110.0 * double(c)) * double(i) / kRate) +
                                       0.2 * (double(noise >> 8) / double(1 << 24) - 0.5));
        }
    auto held = [&](const std::function<void()>& calls) {
        ASSERT_EQ(FMOD_API(FMOD_System_LockDSP)(FSystem), FMOD_OK);
        calls();
        ASSERT_EQ(FMOD_API(FMOD_System_UnlockDSP)(FSystem), FMOD_OK);
    };
    auto readAhead = [](FMOD_SOUND* stream) {
        unsigned buffered = 0;
        EXPECT_EQ(FMOD_API(FMOD_Sound_GetOpenState)(stream, nullptr, &buffered, nullptr, nullptr), FMOD_OK);
        return buffered;
    };
    // The stream's group and the sample's, each with a probe that hears it.
    FMOD_CHANNELGROUP* groups[2] = {};
    Capture* seen[2] = {};
    for (int k = 0; k < 2; ++k) {
        ASSERT_EQ(FMOD_API(FMOD_System_CreateChannelGroup)(FSystem, k == 0 ? "stream" : "sample", &groups[k]), FMOD_OK);
        FCaptures[k] = std::make_unique<Capture>();
        seen[k] = FCaptures[k].get();
        ASSERT_EQ(FMOD_API(FMOD_ChannelGroup_AddDSP)(groups[k], 0, Probe(*FCaptures[k])), FMOD_OK);
    }
    for (const auto& format : formats) {
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 2;
        info.format = format.format;
        const fs::path file = TempDir() / ("old_place_" + std::to_string(&format - formats) + ".snd");
        SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
        ASSERT_NE(out, nullptr) << format.name << ": " << sf_strerror(nullptr);
        sf_writef_float(out, samples.data(), sf_count_t(kFrames));
        sf_close(out);
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(format.name) + ", " + row.what);
            FMOD_SOUND* sounds[2] = {};  // the stream, the sample
            FMOD_CHANNEL* channels[2] = {};
            for (int k = 0; k < 2; ++k)
                ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(
                              FSystem, file.c_str(),
                              FMOD_LOOP_OFF | (k == 0 ? FMOD_CREATESTREAM : FMOD_CREATESAMPLE), nullptr, &sounds[k]),
                          FMOD_OK);
            // Both played from the file's start, fast, then moved kLead
            // frames ahead of the change's place (over again where the block
            // that found them there went by).
            const std::uint64_t change = row.page * kPage - row.before;
            size_t landed = 0;
            for (int attempt = 0; landed == 0; ++attempt) {
                ASSERT_LT(attempt, 10) << "no block came with the old place there";
                held([&] {
                    for (int k = 0; k < 2; ++k) {
                        if (channels[k]) {
                            EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_Stop)(groups[k]), FMOD_OK);
                        }
                        seen[k]->blocks = 0;
                        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, sounds[k], groups[k], 0, &channels[k]),
                                  FMOD_OK);
                        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPitch)(channels[k], kFill), FMOD_OK);
                    }
                });
                WaitFor(*seen[1], kFillBlocks);
                held([&] {
                    WaitUntil("the stream's pages ahead are read", [&] { return readAhead(sounds[0]) == 100; });
                    for (int k = 0; k < 2; ++k) {
                        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPitch)(channels[k], 1), FMOD_OK);
                        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPosition)(channels[k], unsigned(change - kLead),
                                                                     FMOD_TIMEUNIT_PCM),
                                  FMOD_OK);
                    }
                });
                // The change in the block that finds the old place there.
                for (bool passed = false; landed == 0 && !passed;) {
                    held([&] {
                        unsigned at = 0;
                        // (Past it, or at the file's end and gone: again.)
                        passed = FMOD_API(FMOD_Channel_GetPosition)(channels[0], &at, FMOD_TIMEUNIT_PCM) != FMOD_OK ||
                                 at > change;
                        if (passed || at != change) return;
                        // The pages ahead of it read (the reader takes no lock of the mixer's).
                        WaitUntil("the stream's pages ahead are read", [&] { return readAhead(sounds[0]) == 100; });
                        landed = seen[1]->blocks.load();
                        ASSERT_EQ(seen[0]->blocks.load(), landed);
                        row.change(groups, sounds, channels);
                    });
                    if (HasFatalFailure()) return;
                    if (landed == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            }
            WaitFor(*seen[0], landed + kCompared);
            WaitFor(*seen[1], landed + kCompared);
            held([&] {
                for (int k = 0; k < 2; ++k) EXPECT_EQ(FMOD_API(FMOD_ChannelGroup_Stop)(groups[k]), FMOD_OK);
            });
            size_t wrong = 0, first = 0, silent = 0;
            for (size_t i = landed * kBlock * 2; i < (landed + kCompared) * kBlock * 2; ++i)
                if (seen[0]->frames[i] != seen[1]->frames[i]) {
                    if (wrong++ == 0) first = i / 2 - landed * kBlock;
                    if (seen[0]->frames[i] == 0.0f) ++silent;
                }
            EXPECT_EQ(wrong, 0u) << "samples off from frame " << first << " of the block the change landed in ("
                                 << silent << " of them silent)";
            for (FMOD_SOUND* sound : sounds) ASSERT_EQ(FMOD_API(FMOD_Sound_Release)(sound), FMOD_OK);
        }
    }
}

// A stream let go of while another channel plays: its file is closed off
// the mixing thread and with nothing the mixer needs held, so a close that
// takes long (here: until the tone has played eight blocks more) does not
// hold the tone up. The stream's channel is stopped and let fade, the
// sound released (which closes the file), and its channel's slot taken by
// the next sound played, which lets go of the stream's last hold.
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


// A stream's data read by a call while the stream's file stalls (a read of
// it waits at the shut gate): the call waits for the file with no lock of
// the mixer's held, so the tone on the other channel goes on block after
// block meanwhile; once the gate opens the call gives the file's frames
// from where it was moved to.
TEST_F(LibraryStream, ReadingAStalledStreamsDataHoldsNoOtherChannelUp) {
    PlayStreamAndTone();
    const Capture& toneSeen = *FCaptures[0];
    WaitFor(toneSeen, 24);
    constexpr unsigned kFrom = 48000 * 15;  // far from the pages the stream holds
    ASSERT_EQ(FMOD_API(FMOD_Sound_SeekData)(FStream, kFrom), FMOD_OK);
    GatedFiles::Shut();
    std::vector<float> got(2 * 3000, -1.0f);
    unsigned read = 0;
    std::atomic<bool> returned{false};
    FMOD_RESULT result = FMOD_ERR_INTERNAL;
    std::thread reader([&] {
        result = FMOD_API(FMOD_Sound_ReadData)(FStream, got.data(), unsigned(got.size() * sizeof(float)), &read);
        returned = true;
    });
    WaitUntil("a read of the stream waits at the gate", [] { return GatedFiles::waiting.load(); });
    // The tone plays sixteen blocks more while the read waits.
    WaitFor(toneSeen, toneSeen.blocks.load() + 16);
    EXPECT_FALSE(returned.load()) << "the data came without the file";
    GatedFiles::Open();
    reader.join();
    ASSERT_EQ(result, FMOD_OK);
    ASSERT_EQ(read, unsigned(got.size() * sizeof(float)));
    for (size_t i = 0; i < got.size() / 2; ++i) {
        ASSERT_EQ(got[2 * i], Left(kFrom + i)) << "frame " << i;
        ASSERT_EQ(got[2 * i + 1], Right(kFrom + i)) << "frame " << i;
    }
    // The next read goes on from there.
    ASSERT_EQ(FMOD_API(FMOD_Sound_ReadData)(FStream, got.data(), 8 * sizeof(float), &read), FMOD_OK);
    EXPECT_EQ(got[0], Left(kFrom + 3000));
    WaitFor(toneSeen, toneSeen.blocks.load() + 4);
    ExpectToneWhole();
}

// Fifty streams opened through the caller's file system, released as they
// play, some with a read of theirs under way at the shut gate, and the
// system released with a read of another under way: each release returns
// only once its stream's file is closed (a read under way ends first), and
// the caller's file system hears nothing more of a file whose sound or
// system was released (the caller lets go of its handle as the release
// returns, and counts what comes after).
TEST_F(LibraryStream, NoFileCallbackOfAStreamComesAfterItsRelease) {
    {
        constexpr size_t kFrames = 48000 * 3;
        std::vector<float> stereo(kFrames * 2);
        for (size_t f = 0; f < kFrames; ++f) {
            stereo[2 * f] = Left(f);
            stereo[2 * f + 1] = Right(f);
        }
        const fs::path file = TempDir() / "counted_stream.wav";
        WriteWav(file, stereo, 2);
        std::ifstream in(file, std::ios::binary);
        CountedFiles::bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A tone beside the streams, its blocks counted.
    FTone = Sine(4800, 1000, 0.5f);
    const fs::path toneFile = TempDir() / "counted_tone.wav";
    WriteWav(toneFile, FTone, 1);
    ASSERT_EQ(FMOD_API(FMOD_System_CreateSound)(FSystem, toneFile.c_str(), FMOD_LOOP_NORMAL, nullptr, &FToneSound),
              FMOD_OK);
    FCaptures[0] = std::make_unique<Capture>();
    const Capture& clock = *FCaptures[0];
    FMOD_DSP* probe = Probe(*FCaptures[0]);
    ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, FToneSound, nullptr, 0, &FToneChannel), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_Channel_AddDSP)(FToneChannel, 0, probe), FMOD_OK);
    CountedFiles::Reset();
    ASSERT_EQ(FMOD_API(FMOD_System_SetFileSystem)(FSystem, &CountedFiles::OpenFile, &CountedFiles::CloseFile,
                                                  &CountedFiles::Read, &CountedFiles::Seek, nullptr, nullptr, 0),
              FMOD_OK);
    FMOD_SOUND* streams[CountedFiles::kMost] = {};
    FMOD_CHANNEL* channels[CountedFiles::kMost] = {};
    auto open = [&](int k) {
        const std::string name = "counted:" + std::to_string(k);
        ASSERT_EQ(FMOD_API(FMOD_System_CreateStream)(FSystem, name.c_str(), FMOD_LOOP_NORMAL, nullptr, &streams[k]),
                  FMOD_OK);
        ASSERT_EQ(FMOD_API(FMOD_System_PlaySound)(FSystem, streams[k], nullptr, 0, &channels[k]), FMOD_OK);
        // Moved about, so that its reader has pages to read.
        ASSERT_EQ(FMOD_API(FMOD_Channel_SetPosition)(channels[k], unsigned(k * 7919 % 120000), FMOD_TIMEUNIT_PCM),
                  FMOD_OK);
    };
    auto release = [&](int k) {
        ASSERT_EQ(FMOD_API(FMOD_Sound_Release)(streams[k]), FMOD_OK);
        streams[k] = nullptr;
        EXPECT_EQ(CountedFiles::closes[k].load(), 1) << "stream " << k << ": its file closed as its release returned";
        CountedFiles::letGo[k] = true;
    };
    // Ten at a time, released one a block or two apart, while new ones start.
    for (int k = 0; k < 10; ++k) open(k);
    for (int k = 10; k < 50; ++k) {
        WaitFor(clock, clock.blocks.load() + 1 + size_t(k % 2));
        release(k - 10);
        open(k);
    }
    // One released with a read of its own waiting at the gate: the release
    // waits for it.
    for (int k = 40; k < 48; ++k) release(k);
    // The read is the stream reader's, reading ahead as the stream plays on
    // (no call reads the stream meanwhile).
    CountedFiles::onlyFile = 48;
    CountedFiles::Shut();
    WaitUntil("the reader's read of a stream waits at the gate", [] { return CountedFiles::gate.waiting.load(); });
    std::atomic<bool> releasedRead{false};
    std::thread releasingRead([&] {
        release(48);
        releasedRead = true;
    });
    WaitFor(clock, clock.blocks.load() + 8);
    EXPECT_FALSE(releasedRead.load()) << "the release returned with its reader's read of the stream under way";
    CountedFiles::Open();
    releasingRead.join();
    CountedFiles::onlyFile = -1;
    // The read is a move's: a move reads the new place before it lands, on
    // the caller's thread (here one of its own). The gate holds the call's
    // reads alone, and the stream is released only once the call's read waits
    // there, so the call has its channel (released before, the channel would
    // be gone as the call came); on a machine so slow that the new place's
    // pages were read already, the move lands at once and holds nothing up.
    CountedFiles::callsOnly = true;
    CountedFiles::Shut();
    std::atomic<bool> moved{false};
    std::thread moving([&] {
        CountedFiles::call = true;
        EXPECT_EQ(FMOD_API(FMOD_Channel_SetPosition)(channels[49], 100000, FMOD_TIMEUNIT_PCM), FMOD_OK);
        moved = true;
    });
    WaitUntil("the move's read waits at the gate",
              [&] { return CountedFiles::gate.Holds(moving.get_id()) || moved.load(); });
    const bool held = !moved.load();
    std::atomic<bool> released{false};
    std::thread releasing([&] {
        release(49);
        released = true;
    });
    WaitFor(clock, clock.blocks.load() + 8);
    if (held) {
        EXPECT_FALSE(released.load()) << "the release returned with a read of its stream under way";
    }
    CountedFiles::Open();
    releasing.join();
    moving.join();

    // The system released with a read of a stream under way: it returns
    // once the read has ended and the file is closed.
    open(50);
    WaitFor(clock, clock.blocks.load() + 2);
    CountedFiles::Shut();
    std::atomic<bool> movedAgain{false};
    std::thread movingAgain([&] {
        CountedFiles::call = true;
        EXPECT_EQ(FMOD_API(FMOD_Channel_SetPosition)(channels[50], 130000, FMOD_TIMEUNIT_PCM), FMOD_OK);
        movedAgain = true;
    });
    WaitUntil("the move's read waits at the gate",
              [&] { return CountedFiles::gate.Holds(movingAgain.get_id()) || movedAgain.load(); });
    const bool heldAgain = !movedAgain.load();
    std::atomic<bool> systemReleased{false};
    std::thread releasingSystem([&] {
        EXPECT_EQ(FMOD_API(FMOD_System_Release)(FSystem), FMOD_OK);
        systemReleased = true;
    });
    for (int k = 0; k < 20 && !systemReleased.load(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (heldAgain) {
        EXPECT_FALSE(systemReleased.load()) << "the system's release returned with a read of its stream under way";
    }
    CountedFiles::Open();
    releasingSystem.join();
    movingAgain.join();
    FSystem = nullptr;
    EXPECT_EQ(CountedFiles::closes[50].load(), 1) << "the system's stream's file closed as the system's release returned";
    CountedFiles::letGo[50] = true;

    // (Nothing of the system runs any more.)
    EXPECT_EQ(CountedFiles::afterLetGo.load(), 0) << "calls on a file whose sound or system was released";
    EXPECT_EQ(CountedFiles::closedMidRead.load(), 0) << "a file closed with a read of it under way";
    for (int k = 0; k <= 50; ++k) {
        EXPECT_EQ(CountedFiles::opens[k].load(), 1) << "stream " << k;
        EXPECT_EQ(CountedFiles::closes[k].load(), 1) << "stream " << k;
        EXPECT_GT(CountedFiles::reads[k].load(), 0) << "stream " << k;
    }
}

}  // namespace LibraryStreamTestFile
