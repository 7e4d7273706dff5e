// The wrappers over the library, with counting shims in the entry-point
// table where a test must see which calls were made.

#include <gtest/gtest.h>

#include "AudioTestSupport.h"
#include "framework/rtl/Exceptions.h"
#include "lib/audio/Tavolin.Audio.FMOD.System.h"
#include "support/ExceptionMessage.h"

using namespace Tavolin::Audio::FMOD;
using namespace Tavolin::Audio::FMOD::Lib;
using namespace AudioTest;

namespace {

// Counts the calls through one slot and forwards them to the library.
template <TFMODEntry E, typename... Args>
struct Shim {
    // Each combination of entry and argument types gets its own Real and Calls, so shims on
    // different slots do not mix their counts.
    static inline void* Real = nullptr;
    static inline int Calls = 0;
    static int Call(Args... args) {
        ++Calls;
        // The table holds untyped pointers, so Args must match the signature of the entry exactly;
        // the compiler cannot check this cast.
        return reinterpret_cast<int (*)(Args...)>(Real)(args...);
    }
    // Puts Call into the slot and keeps the pointer that was there for forwarding. Installing
    // again while Call is still in the slot would store Call in Real, and the next call would
    // recurse without end.
    static void Install() {
        Calls = 0;
        Real = FMODReplaceEntry(E, reinterpret_cast<void*>(&Call));
    }
};

using GroupRelease = Shim<TFMODEntry::FMOD_ChannelGroup_Release, FMOD_CHANNELGROUP*>;
using SoundRelease = Shim<TFMODEntry::FMOD_Sound_Release, FMOD_SOUND*>;
using SystemRelease = Shim<TFMODEntry::FMOD_System_Release, FMOD_SYSTEM*>;

// Answers success with 0x11007, which is 69639 in decimal and one below the required 69640
// (0x11008).
int OldVersion(FMOD_SYSTEM*, unsigned* version) {
    *version = 0x11007;
    return 0;
}

using TavolinTest::MessageOf;

class Wrappers : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TAVOLIN_AUDIO_OUTPUT", "nosound_nrt", 1);
        // The output variable is set before the library is loaded and stays set until after it is
        // freed, so every system a test creates runs under it.
        FModule = LoadFMODLibrary(false);
    }
    void TearDown() override {
        // FModule is 0 when a test has already freed the library itself; the check prevents a
        // second free.
        if (FModule) FreeFMODLibrary(FModule);
        ::unsetenv("TAVOLIN_AUDIO_OUTPUT");
    }
    // The frame count is part of the file name, so sounds of different lengths in one test do not
    // overwrite each other.
    std::string ToneFile(int frames) {
        const fs::path p = TempDir() / ("wrapper_" + std::to_string(frames) + ".wav");
        WriteWav(p, Sine(frames, 500, 0.5f), 1);
        return p.string();
    }
    Fw::HMODULE FModule = 0;
};

}  // namespace

TEST_F(Wrappers, OldLibraryVersionRaisesAndReleasesTheSystem) {
    SystemRelease::Install();
    // The returned pointer is the real entry. It has to be put back by hand below, since this slot
    // is replaced without a Shim.
    void* real = FMODReplaceEntry(TFMODEntry::FMOD_System_GetVersion, reinterpret_cast<void*>(&OldVersion));
    EXPECT_EQ(MessageOf([] { TTavolinFMODSystem::Create(); }),
              "FMOD: library version 69639 is older than the required version 69640");
    // The system already exists when its version is read, so the failing Create has to release it
    // before the exception leaves.
    EXPECT_EQ(SystemRelease::Calls, 1);
    FMODReplaceEntry(TFMODEntry::FMOD_System_GetVersion, real);
    auto system = TTavolinFMODSystem::Create();
    // 0x11008 is 69640, so a version exactly equal to the required one is accepted.
    EXPECT_EQ(system->GetVersion(), 0x11008u);
    // Dropping the last reference releases the second system, which takes the count from 1 to 2.
    system.Reset();
    EXPECT_EQ(SystemRelease::Calls, 2);
}

TEST_F(Wrappers, OnlyTheCreatorReleases) {
    auto system = TTavolinFMODSystem::Create();
    GroupRelease::Install();
    {
        auto master1 = system->GetMasterChannelGroup();
        auto master2 = system->GetMasterChannelGroup();
        // Each query makes a new wrapper object, so sameness has to be judged by InternalHandle
        // and not by the wrapper pointers.
        EXPECT_NE(master1.Get(), master2.Get());
        EXPECT_EQ(master1->InternalHandle(), master2->InternalHandle());
        master1->Stop();
    }
    EXPECT_EQ(GroupRelease::Calls, 0);
    // The master group still works after its query wrappers went.
    EXPECT_NO_THROW(system->GetMasterChannelGroup()->SetVolume(0.5f));

    auto group = system->CreateChannelGroup("music");
    EXPECT_EQ(group->GetName(), "music");
    {
        auto parent = group->GetParentGroup();
        EXPECT_EQ(parent->InternalHandle(), system->GetMasterChannelGroup()->InternalHandle());
    }
    // The parent wrapper has gone out of scope here and, being a query result, has released
    // nothing.
    EXPECT_EQ(GroupRelease::Calls, 0);
    // A wrapper around the same handle outlives the creator: the library answers 30.
    Fw::TIntf<ITavolinFMODChannelGroup> alias(new TTavolinFMODChannelGroup(group->InternalHandle()));
    // The group came from CreateChannelGroup, so this wrapper owns the handle and releases it
    // although alias still refers to it.
    group.Reset();
    EXPECT_EQ(GroupRelease::Calls, 1);
    EXPECT_EQ(MessageOf([&] { alias->SetVolume(1); }), "An invalid object handle was used.");
    alias.Reset();
    // The count stays at 1: a wrapper built from a bare handle does not release it, which rules
    // out a double release.
    EXPECT_EQ(GroupRelease::Calls, 1);
}

TEST_F(Wrappers, SoundsChannelsAndTheLastRelease) {
    auto system = TTavolinFMODSystem::Create();
    SoundRelease::Install();
    auto sound = system->CreateSoundFromFile(ToneFile(1500), FMOD_DEFAULT, nullptr);
    EXPECT_EQ(sound->GetLength(FMOD_TIMEUNIT_PCM), 1500u);
    // Playing no sound gives no channel and raises nothing.
    EXPECT_EQ(system->PlaySoundWithChannel(nullptr, nullptr, false), nullptr);
    auto channel = system->PlaySoundWithChannel(sound, nullptr, false);
    ASSERT_TRUE(channel);
    EXPECT_TRUE(channel->IsPlaying());
    {
        auto current = channel->GetCurrentSound();
        EXPECT_EQ(current->InternalHandle(), sound->InternalHandle());
    }
    EXPECT_EQ(SoundRelease::Calls, 0);
    channel->AddFadePoint(0, 1);
    channel->AddFadePoint(100, 0.5f);
    channel->AddFadePoint(200, 0);
    // Three points were added but two are asked for, so the answer holds the first two, at clocks
    // 0 and 100.
    const auto fades = channel->GetFadePoints(2);
    EXPECT_EQ(fades.NumPoints, 2u);
    EXPECT_EQ(fades.Point_DSPClock, (std::vector<std::uint64_t>{0, 100}));
    // The nosound_nrt output mixes during Update and not in real time, so these two calls are what
    // plays the 1500 frames to their end.
    system->Update();
    system->Update();
    // Finished: reads as stopped, position 0, no exception.
    EXPECT_FALSE(channel->IsPlaying());
    EXPECT_FALSE(channel->GetPaused());
    EXPECT_EQ(channel->GetPosition(FMOD_TIMEUNIT_PCM), 0u);
    // The queries above hide the dead handle, but a setter still raises.
    EXPECT_EQ(MessageOf([&] { channel->SetVolume(1); }), "An invalid object handle was used.");
    channel.Reset();
    // Neither the wrapper from GetCurrentSound nor the channel owns the sound; the release comes
    // with the sound's own wrapper below.
    EXPECT_EQ(SoundRelease::Calls, 0);
    sound.Reset();
    EXPECT_EQ(SoundRelease::Calls, 1);

    // A sound kept past the last unload releases nothing and does not crash.
    auto kept = system->CreateSoundFromFile(ToneFile(100), FMOD_DEFAULT, nullptr);
    // The second reference keeps the system object alive past the Reset on the next line, so that
    // it too is dropped after the unload.
    auto keptSystem = system;
    system.Reset();
    // The shim leaves the table before the unload, because Real would afterwards point into a
    // library that is gone.
    FMODReplaceEntry(TFMODEntry::FMOD_Sound_Release, SoundRelease::Real);
    FreeFMODLibrary(FModule);
    // Tells TearDown that there is nothing left to free.
    FModule = 0;
    EXPECT_NO_THROW(kept.Reset());
    EXPECT_NO_THROW(keptSystem.Reset());
}

TEST_F(Wrappers, StolenChannelReadsNotPlaying) {
    auto system = TTavolinFMODSystem::Create();
    auto sound = system->CreateSoundFromFile(ToneFile(48000), FMOD_DEFAULT, nullptr);
    std::vector<Fw::TIntf<ITavolinFMODChannel>> channels;
    // One play more than there are channels. No Update runs in this test, so none of the
    // 48000-frame sounds can finish and free a channel.
    for (int i = 0; i < 33; ++i) channels.push_back(system->PlaySoundWithChannel(sound, nullptr, false));
    // 32 channels: the first was taken for the 33rd play.
    EXPECT_FALSE(channels[0]->IsPlaying());
    // A stolen channel raises a different message from a finished one, whose handle is merely
    // invalid.
    EXPECT_EQ(MessageOf([&] { channels[0]->GetVolume(); }),
              "The specified channel has been reused to play another sound.");
    EXPECT_TRUE(channels[32]->IsPlaying());
    // The 33rd play replaced the first, so the count stays at 32.
    EXPECT_EQ(system->GetChannelsPlaying().Channels, 32);
}

TEST_F(Wrappers, ListenerVectorsAreCheckedAndNormalised) {
    auto system = TTavolinFMODSystem::Create();
    // The forward vector has length 2 and the up vector leans towards it. Read back, forward is
    // (0, 0, -1); up has lost its part along forward and been scaled, so (0, 1, 1) becomes (0, 1,
    // 0).
    system->Set3DListenerAttributes(0, TTavolinFMOD3DListenerAttr::Create({1, 2, 3}, {0, 0, 0}, {0, 0, -2}, {0, 1, 1}));
    const auto a = system->Get3DListenerAttributes(0);
    EXPECT_FLOAT_EQ(a._Forward.Z, -1);
    EXPECT_FLOAT_EQ(a.Up.Y, 1);
    EXPECT_FLOAT_EQ(a.Up.Z, 0);
    // Up is parallel to forward here, so nothing of it remains once the forward part is removed,
    // and no valid up vector can be made.
    EXPECT_EQ(MessageOf([&] {
                  system->Set3DListenerAttributes(0, TTavolinFMOD3DListenerAttr::Create({0, 0, 0}, {0, 0, 0},
                                                                                         {0, 0, 1}, {0, 0, 2}));
              }),
              "The vectors passed in are not unit length, or perpendicular.");
    // With a position alone the other vectors take defaults: forward along -Z, up along -Y and no
    // velocity.
    const auto d = TTavolinFMOD3DListenerAttr::Create({1, 1, 1});
    EXPECT_EQ(d._Forward.Z, -1);
    EXPECT_EQ(d.Up.Y, -1);
    EXPECT_EQ(d.Vel.X, 0);
}

TEST_F(Wrappers, MemorySoundOf4GiBIsRefused) {
    auto system = TTavolinFMODSystem::Create();
    static const char data[16] = {};
    EXPECT_EQ(MessageOf([&] {
                  // 1 << 32 is one more than 32 bits can hold and would be cut to 0. The array has
                  // 16 bytes, so the length must be refused before any data are read.
                  TTavolinFMODSound::CreateFromMemory(system->InternalHandle(), data, std::uint64_t(1) << 32, 0);
              }),
              "The length provided exceeds the allowable limit.");
}

TEST_F(Wrappers, DSPParametersThroughTheWrapper) {
    using DSPRelease = Shim<TFMODEntry::FMOD_DSP_Release, FMOD_DSP*>;
    auto system = TTavolinFMODSystem::Create();
    DSPRelease::Install();
    {
        auto echo = system->CreateDSPByType(6);
        EXPECT_EQ(echo->GetType(), 6);
        EXPECT_EQ(echo->GetNumParameters(), 4);
        float value = 0;
        std::string text;
        echo->SetParameterFloat(1, 30.0f);
        echo->GetParameterFloat(1, value, text);
        EXPECT_EQ(value, 30.0f);
        EXPECT_EQ(text, "30.00");
        // No data parameter of that type: -1 without an exception.
        EXPECT_EQ(echo->GetDataParameterIndex(1), -1);
        // The effect has four parameters, 0 to 3, so index 9 is out of range.
        EXPECT_EQ(MessageOf([&] { echo->SetParameterFloat(9, 1.0f); }),
                  "An invalid parameter was passed to this function.");

        auto sound = system->CreateSoundFromFile(ToneFile(4800), FMOD_DEFAULT, nullptr);
        auto channel = system->PlaySoundWithChannel(sound, nullptr, true);
        channel->AddDSP(0, echo);
        EXPECT_EQ(channel->GetNumDSPs(), 1);
        {
            auto again = channel->GetDSP(0);
            // GetDSP answers another wrapper around the same handle; when it goes at the end of
            // this block, the count stays 0.
            EXPECT_EQ(again->InternalHandle(), echo->InternalHandle());
        }
        EXPECT_EQ(DSPRelease::Calls, 0);
        // Taking the effect off the channel does not release it; that waits until echo leaves the
        // outer block.
        channel->RemoveDSP(echo);
        EXPECT_EQ(channel->GetNumDSPs(), 0);
    }
    EXPECT_EQ(DSPRelease::Calls, 1);
}
