// The newer wrappers over counting shims: who releases, what a null
// creation record looks like to the library, and counts above their arrays.

#include <gtest/gtest.h>

#include <cstring>

#include "AudioTestSupport.h"
#include "framework/rtl/Exceptions.h"
#include "lib/audio/Tavolin.Audio.FMOD.DSP.h"
#include "lib/audio/Tavolin.Audio.FMOD.Geometry.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.DSP.Effects.h"
#include "lib/audio/Tavolin.Audio.FMOD.Reverb3D.h"
#include "lib/audio/Tavolin.Audio.FMOD.Sound.h"
#include "lib/audio/Tavolin.Audio.FMOD.System.h"
#include "support/ExceptionMessage.h"

using namespace Tavolin::Audio::FMOD;
using namespace Tavolin::Audio::FMOD::Lib;
using namespace AudioTest;

namespace {

// Counts the calls of one library entry and passes each on to the real function, so objects are
// still released. The state is static because the library table takes a plain function pointer;
// each entry gets its own instantiation and so its own count. Install and Remove must come in
// pairs: a second Install in a row would store Call itself as Real, and the next call would never
// return.
template <TFMODEntry E, typename... Args>
struct Counter {
    static inline void* Real = nullptr;
    static inline int Calls = 0;
    static int Call(Args... args) {
        ++Calls;
        return reinterpret_cast<int (*)(Args...)>(Real)(args...);
    }
    static void Install() {
        Calls = 0;
        // FMODReplaceEntry returns the pointer it displaces. The library must be loaded by then,
        // so that there is a real function to keep.
        Real = FMODReplaceEntry(E, reinterpret_cast<void*>(&Call));
    }
    static void Remove() { FMODReplaceEntry(E, Real); }
};

using DSPRelease = Counter<TFMODEntry::FMOD_DSP_Release, FMOD_DSP*>;
using SoundGroupRelease = Counter<TFMODEntry::FMOD_SoundGroup_Release, FMOD_SOUNDGROUP*>;
using GeometryRelease = Counter<TFMODEntry::FMOD_Geometry_Release, FMOD_GEOMETRY*>;
using ReverbRelease = Counter<TFMODEntry::FMOD_Reverb3D_Release, FMOD_REVERB3D*>;

// A copy of the creation record, taken during the call because the test looks at it after the call
// has returned.
unsigned char gSeenInfo[232];
int gSeenCalls = 0;
// Takes the place of the library's stream creation: it records what arrived and then refuses it,
// so no sound comes into being.
int SeeStream(FMOD_SYSTEM*, const char*, FMOD_MODE, FMOD_CREATESOUNDEXINFO* info, FMOD_SOUND** sound) {
    ++gSeenCalls;
    std::memcpy(gSeenInfo, info, sizeof gSeenInfo);
    *sound = nullptr;
    return FMOD_ERR_FORMAT;
}

// Fails as the library does when memory runs out, with a null handle and an error code.
int NoMemory(FMOD_SYSTEM*, FMOD_REVERB3D** reverb) {
    *reverb = nullptr;
    return FMOD_ERR_MEMORY;
}

using TavolinTest::MessageOf;

class WrappersMore : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TAVOLIN_AUDIO_OUTPUT", "nosound_nrt", 1);
        // No manager is involved here, so the fixture loads the library itself. That has to happen
        // before the system is created, which calls into it.
        FModule = LoadFMODLibrary(false);
        FSystem = TTavolinFMODSystem::Create();
    }
    void TearDown() override {
        // The system goes first: releasing it calls into the library, which the next line frees.
        FSystem.Reset();
        FreeFMODLibrary(FModule);
        ::unsetenv("TAVOLIN_AUDIO_OUTPUT");
    }
    Fw::TIntf<ITavolinFMODSound> Tone(int frames) {
        const fs::path p = TempDir() / ("wrappers_more_" + std::to_string(frames) + ".wav");
        WriteWav(p, Sine(frames, 500, 0.5f), 1);
        return FSystem->CreateSoundFromFile(p.string(), FMOD_DEFAULT, nullptr);
    }
    Fw::HMODULE FModule = 0;
    Fw::TIntf<ITavolinFMODSystem> FSystem;
};

}  // namespace

TEST_F(WrappersMore, QueriedAndConnectionWrappersReleaseNothing) {
    DSPRelease::Install();
    SoundGroupRelease::Install();
    {
        auto fader = FSystem->CreateDSPByType(FMOD_DSP_TYPE_FADER);
        auto osc = FSystem->CreateDSPByType(FMOD_DSP_TYPE_OSCILLATOR);
        Fw::TIntf<ITavolinFMODDSPConnection> connection;
        fader->AddInput(osc, connection, FMOD_DSPCONNECTION_TYPE_STANDARD);
        ASSERT_TRUE(connection);
        EXPECT_EQ(connection->SystemObject(), nullptr);
        connection->SetMix(0.25f);
        {
            Fw::TIntf<ITavolinFMODDSP> input;
            Fw::TIntf<ITavolinFMODDSPConnection> inputConnection;
            fader->GetInput(0, input, inputConnection);
            // Each query may hand out a wrapper of its own, so the handles inside are compared and
            // not the wrappers.
            EXPECT_EQ(input->InternalHandle(), osc->InternalHandle());
            EXPECT_EQ(inputConnection->GetMix(), 0.25f);
            EXPECT_EQ(inputConnection->GetOutput()->InternalHandle(), fader->InternalHandle());
        }
        connection.Reset();
        EXPECT_EQ(DSPRelease::Calls, 0);
        // Dropping the connection's wrapper does not cut the connection: the fader still has its
        // input.
        EXPECT_EQ(fader->GetNumInputs(), 1);

        auto master = FSystem->GetMasterSoundGroup();
        auto effects = FSystem->CreateSoundGroup("effects");
        EXPECT_EQ(effects->GetName(), "effects");
        auto sound = Tone(480);
        sound->SetSoundGroup(effects);
        {
            auto back = sound->GetSoundGroup();
            EXPECT_EQ(back->InternalHandle(), effects->InternalHandle());
            EXPECT_EQ(back->GetSound(0)->InternalHandle(), sound->InternalHandle());
        }
        // The master group was only looked up, so letting go of its wrapper releases nothing. The
        // effects group was created through its wrapper, which therefore releases it once.
        master.Reset();
        EXPECT_EQ(SoundGroupRelease::Calls, 0);
        effects.Reset();
        EXPECT_EQ(SoundGroupRelease::Calls, 1);
    }
    // The two are the fader and the oscillator, created here and released as the block ends. The
    // wrappers obtained by queries added none. The counters are removed only after the block, or
    // these releases would go uncounted.
    EXPECT_EQ(DSPRelease::Calls, 2);
    DSPRelease::Remove();
    SoundGroupRelease::Remove();
}

TEST_F(WrappersMore, NullCreationInfoArrivesAs232BytesWithTheLength) {
    void* real = FMODReplaceEntry(TFMODEntry::FMOD_System_CreateStream, reinterpret_cast<void*>(&SeeStream));
    // A static buffer starts out as zeros. Filling it with another value first makes the zero
    // check below prove that the zeros came from the record.
    std::memset(gSeenInfo, 0xAB, sizeof gSeenInfo);
    gSeenCalls = 0;
    static const char data[1000] = {};
    EXPECT_EQ(MessageOf([&] {
                  TTavolinFMODSound::CreateFromStream(FSystem->InternalHandle(), data, 1000, FMOD_OPENMEMORY, nullptr);
              }),
              "Unsupported file or audio format.");
    // The real entry is put back before the first assertion, so a failed one cannot leave the shim
    // in place for later tests.
    FMODReplaceEntry(TFMODEntry::FMOD_System_CreateStream, real);
    ASSERT_EQ(gSeenCalls, 1);
    int size = 0;
    unsigned length = 0;
    // The record begins with its own size in 4 bytes, followed by the length of the data in the
    // next 4. All bytes from offset 8 on must be zero.
    std::memcpy(&size, gSeenInfo, 4);
    std::memcpy(&length, gSeenInfo + 4, 4);
    EXPECT_EQ(size, 232);
    EXPECT_EQ(length, 1000u);
    for (size_t i = 8; i < sizeof gSeenInfo; ++i) ASSERT_EQ(gSeenInfo[i], 0) << i;
}

TEST_F(WrappersMore, CountsAboveTheirArraysRaise) {
    auto sound = Tone(4800);
    auto channel = FSystem->PlaySoundWithChannel(sound, nullptr, true);
    // The count travels separately from the array, so the wrapper compares the two and raises,
    // naming both numbers, before the library could read past the end.
    EXPECT_EQ(MessageOf([&] { channel->SetMixLevelsInput({1.0f}, 2); }),
              "FMOD: 2 input levels given, 1 in the array");
    TTavolinFMOD3DCustomRolloff rolloff;
    rolloff.Points = {{0, 1, 0}, {5, 0, 0}};
    rolloff.NumPoints = 3;
    EXPECT_EQ(MessageOf([&] { channel->Set3DCustomRolloff(rolloff); }), "FMOD: 3 roll-off points given, 2 in the array");
    // A sound hands no points on for a count of 0.
    rolloff.NumPoints = 0;
    // The array still holds two points here, so it is NumPoints that decides how many are handed
    // on, not the size of the array.
    sound->Set3DCustomRolloff(rolloff);
    EXPECT_EQ(sound->Get3DCustomRolloff().NumPoints, 0);
    rolloff.NumPoints = 2;
    sound->Set3DCustomRolloff(rolloff);
    EXPECT_EQ(sound->Get3DCustomRolloff().Points.size(), 2u);

    TTavolinFMODMixMatrix matrix;
    matrix.OutChannels = 5;
    matrix.InChannels = 4;
    // 5 outputs by 4 inputs are 20 levels, more than the 16 the record has room for.
    EXPECT_EQ(MessageOf([&] { channel->SetMixMatrix(matrix); }), "FMOD: a mix matrix of 20 levels exceeds 16");
    // A larger matrix set in the library is refused on reading, never cut.
    std::vector<float> wide(5 * 5, 0.0f);
    // Calls the library directly, past the wrapper's limit, to get a matrix of 25 levels onto the
    // channel.
    ASSERT_EQ(FMOD_API(FMOD_Channel_SetMixMatrix)(static_cast<FMOD_CHANNEL*>(channel->InternalHandle()), wide.data(),
                                                  5, 5, 0),
              FMOD_OK);
    EXPECT_EQ(MessageOf([&] { channel->GetMixMatrix(); }), "FMOD: a mix matrix of 25 levels exceeds 16");
    matrix.OutChannels = 2;
    matrix.InChannels = 2;
    // In a 2 by 2 matrix the indices 0 and 3 are the diagonal, each channel into itself. Getting
    // both back shows that the levels were packed two to a row.
    matrix.Matrix[0] = 0.5f;
    matrix.Matrix[3] = 0.25f;
    channel->SetMixMatrix(matrix);
    const auto back = channel->GetMixMatrix();
    EXPECT_EQ(back.Matrix[0], 0.5f);
    EXPECT_EQ(back.Matrix[3], 0.25f);
    EXPECT_EQ(back.InChannel_Hop, 0);

    auto geometry = FSystem->CreateGeometry(4, 16);
    TTavolinFMODPolygon polygon;
    polygon.Vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    polygon.NumVertices = 4;
    EXPECT_EQ(MessageOf([&] { geometry->AddPolygon(polygon); }), "FMOD: 4 polygon vertices given, 3 in the array");
}

TEST_F(WrappersMore, SoundTagsSyncPointsAndLoopPoints) {
    auto sound = Tone(4800);
    const auto tags = sound->GetAllTagsAsList();
    EXPECT_EQ(int(tags->size()), sound->GetNumTags().NumTags);
    auto point = sound->AddSyncPoint(100, FMOD_TIMEUNIT_MS, "beat");
    EXPECT_EQ(sound->GetNumSyncPoints(), 1);
    EXPECT_EQ(sound->GetSyncPoint(0), point);
    std::string name;
    const auto info = sound->GetSyncPointInfo(point, name, FMOD_TIMEUNIT_PCM);
    // The point was set at 100 ms and is read back in samples: 0.1 * 48000 = 4800.
    EXPECT_EQ(info.Offset, 4800u);
    EXPECT_EQ(info.OffsetType, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(name, "beat");
    sound->DeleteSyncPoint(point);
    EXPECT_EQ(sound->GetNumSyncPoints(), 0);

    TTavolinFMODLoopPoints loop;
    loop.LoopStart = 10;
    loop.LoopEnd = 20;
    loop.LoopStartType = 99;  // not read
    // The units come from the two arguments, not from the record. Reading the end back in samples
    // gives 20 ms * 48 = 960.
    sound->SetLoopPoints(FMOD_TIMEUNIT_MS, FMOD_TIMEUNIT_MS, loop);
    const auto read = sound->GetLoopPoints(FMOD_TIMEUNIT_MS, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(read.LoopStart, 10u);
    EXPECT_EQ(read.LoopEnd, 960u);
    EXPECT_EQ(read.LoopStartType, FMOD_TIMEUNIT_MS);
    EXPECT_EQ(read.LoopEndType, FMOD_TIMEUNIT_PCM);
    auto channel = FSystem->PlaySoundWithChannel(sound, nullptr, true);
    const auto channelLoop = channel->GetLoopPoints(FMOD_TIMEUNIT_PCM, FMOD_TIMEUNIT_PCM);
    // A channel takes over the loop points of its sound when it starts: 10 ms * 48 = 480.
    EXPECT_EQ(channelLoop.LoopStart, 480u);
    EXPECT_EQ(channelLoop.LoopStartType, FMOD_TIMEUNIT_PCM);
    EXPECT_EQ(sound->GetFormat().Bits, 32);
    EXPECT_EQ(MessageOf([&] { sound->GetMusicNumChannels(); }),
              "Tried to call a function on a data type that does not allow this type of functionality (ie calling "
              "Sound::lock on a streaming sound).");
}

TEST_F(WrappersMore, DSPInfoGeometryAndReverbLifetimes) {
    auto lowpass = FSystem->CreateDSPByType(FMOD_DSP_TYPE_LOWPASS);
    const auto info = lowpass->GetInfo();
    EXPECT_STREQ(info.Name, "Low-pass");
    lowpass->SetParameterFloat(FMOD_DSP_LOWPASS_CUTOFF, 500.0f);
    float cutoff = 0;
    std::string text;
    lowpass->GetParameterFloat(FMOD_DSP_LOWPASS_CUTOFF, cutoff, text);
    EXPECT_EQ(cutoff, 500.0f);
    EXPECT_TRUE(lowpass->GetIdle());
    const auto format = lowpass->GetOutputChannelFormat(3, 2, FMOD_SPEAKERMODE_STEREO);
    EXPECT_EQ(format.NumChannels, 2);

    GeometryRelease::Install();
    {
        auto geometry = FSystem->CreateGeometry(4, 16);
        EXPECT_EQ(geometry->SystemObject(), nullptr);
        TTavolinFMODPolygon polygon;
        polygon.DirectOcclusion = 0.5f;
        polygon.Vertices = {{-1, -1, 2}, {1, -1, 2}, {1, 1, 2}, {-1, 1, 2}};
        polygon.NumVertices = 4;
        polygon.PolygonIndex = {-1};
        geometry->AddPolygon(polygon);
        EXPECT_EQ(polygon.PolygonIndex[0], 0);
        // With room for an index, AddPolygon writes the new polygon's index into the record. With
        // an empty array it still adds the polygon and reports no index.
        polygon.PolygonIndex.clear();
        geometry->AddPolygon(polygon);
        EXPECT_EQ(geometry->GetNumPolygons(), 2);
        TTavolinFMODGeometryOcclusion occlusion;
        // The line from the origin to z = 4 crosses both squares at z = 2. Each lets half through,
        // so 0.5 * 0.5 = 0.25 remains and 1 - 0.25 = 0.75 is blocked.
        FSystem->GetGeometryOcclusion({0, 0, 0}, {0, 0, 4}, occlusion);
        EXPECT_FLOAT_EQ(occlusion.Direct, 0.75f);  // two polygons, each letting half through
        std::int32_t size = 0;
        // Save is called twice: without a buffer it only reports the size, and the second call
        // fills a buffer of that size.
        geometry->Save(nullptr, &size);
        std::vector<char> data(static_cast<size_t>(size));
        geometry->Save(data.data(), &size);
        auto copy = FSystem->LoadGeometry(data.data(), size);
        EXPECT_EQ(copy->GetPolygonAttributes(1).DirectOcclusion, 0.5f);
    }
    // One release for the geometry and one for the copy loaded from the saved data, which its
    // wrapper owns as well.
    EXPECT_EQ(GeometryRelease::Calls, 2);
    GeometryRelease::Remove();

    // A failed creation raises the library's text and releases nothing.
    ReverbRelease::Install();
    void* real = FMODReplaceEntry(TFMODEntry::FMOD_System_CreateReverb3D, reinterpret_cast<void*>(&NoMemory));
    EXPECT_EQ(MessageOf([&] { FSystem->CreateReverb3D(); }), "Not enough memory or resources.");
    FMODReplaceEntry(TFMODEntry::FMOD_System_CreateReverb3D, real);
    EXPECT_EQ(ReverbRelease::Calls, 0);
    ReverbRelease::Remove();
}
