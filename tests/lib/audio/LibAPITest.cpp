#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "AudioTestSupport.h"
#include "framework/rtl/DynLibs.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/IOUtils.h"
#include "framework/rtl/Log.h"
#include "lib/audio/Tavolin.Audio.FMOD.h"
#include "support/RecordFileCases.h"

// libasound's error hook (needs <cstdarg> before it).
#include <alsa/error.h>

using namespace Tavolin::Audio::FMOD::Lib;
namespace fs = std::filesystem;

namespace {

fs::path ProgramFolder() { return fs::path(Fw::TPath::GetProgramFileName()).parent_path(); }

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines the program's own libasound hook was given (the child of
// SoundSystemErrorsGoToTheLog).
std::vector<std::string> gOwnHookLines;

void OwnSoundSystemHook(const char*, int, const char*, int, const char* AFormat, ...) {
    char text[512];
    va_list args;
    va_start(args, AFormat);
    std::vsnprintf(text, sizeof text, AFormat, args);
    va_end(args);
    gOwnHookLines.emplace_back(text);
}

}  // namespace

TEST(FMODBinding, BothBuildsExportEveryEntryPoint) {
    for (const char* file : {"fmod64.so", "fmodL64.so"}) {
        const Fw::HMODULE m = Fw::LoadLibrary((ProgramFolder() / file).string());
        ASSERT_NE(m, 0u) << file << ": " << Fw::GetLoadLibraryError();
        int found = 0;
        for (int i = 0; i < FMODEntryCount; ++i)
            if (Fw::GetProcAddress(m, FMODEntryName(TFMODEntry(i)))) ++found;
            else ADD_FAILURE() << file << " lacks " << FMODEntryName(TFMODEntry(i));
        EXPECT_EQ(found, 380) << file;
        Fw::FreeLibrary(m);
    }
}

TEST(FMODBinding, LoadBindsAndTheLastFreeEmptiesTheTable) {
    const Fw::HMODULE a = LoadFMODLibrary(false);
    const Fw::HMODULE b = LoadFMODLibrary(false);
    // The plain build binds everything but the debug log's start.
    EXPECT_FALSE(FMODEntryBound(TFMODEntry::FMOD_Debug_Initialize));
    for (int i = 1; i < FMODEntryCount; ++i) EXPECT_TRUE(FMODEntryBound(TFMODEntry(i))) << FMODEntryName(TFMODEntry(i));
    unsigned version = 0;
    FMOD_SYSTEM* system = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_Create)(&system), FMOD_OK);
    EXPECT_EQ(FMOD_API(FMOD_System_GetVersion)(system, &version), FMOD_OK);
    EXPECT_EQ(version, 0x00011008u);
    EXPECT_EQ(FMOD_API(FMOD_System_Release)(system), FMOD_OK);
    // A released system answers "invalid handle".
    EXPECT_EQ(FMOD_API(FMOD_System_GetVersion)(system, &version), FMOD_ERR_INVALID_HANDLE);

    FreeFMODLibrary(a);
    EXPECT_TRUE(FMODEntryBound(TFMODEntry::FMOD_System_Create));
    FreeFMODLibrary(b);
    EXPECT_FALSE(FMODEntryBound(TFMODEntry::FMOD_System_Create));
    try {
        FMOD_API(FMOD_System_Create)(&system);
        FAIL() << "no exception";
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "FMOD: entry point FMOD_System_Create is not bound");
    }
}

TEST(FMODBinding, UnsupportedEntryPointsAnswer68) {
    const Fw::HMODULE m = LoadFMODLibrary(false);
    FMOD_SYSTEM* system = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_Create)(&system), FMOD_OK);
    FMOD_CODEC_DESCRIPTION codec{};
    unsigned handle = 0;
    EXPECT_EQ(FMOD_API(FMOD_System_RegisterCodec)(system, &codec, &handle, 0), FMOD_ERR_UNSUPPORTED);
    FMOD_API(FMOD_System_Release)(system);
    FreeFMODLibrary(m);
}

TEST(FMODBinding, MissingLibraryNamesItsFullPath) {
    // A fresh process: a library loaded before stays mapped in this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path lib = ProgramFolder() / "fmod64.so";
    const fs::path aside = ProgramFolder() / "fmod64.so.aside";
    if (fs::exists(lib)) fs::rename(lib, aside);
    EXPECT_EXIT(
        {
            // The child ends with _Exit: its exit-time leak check would report
            // the loader's per-thread error text, which only machines with the
            // C library's symbols can suppress by name.
            try {
                LoadFMODLibrary(false);
            } catch (const Fw::Exception& e) {
                std::fprintf(stderr, "%s\n", e.Message().c_str());
                std::fflush(stderr);
                std::_Exit(e.Message() == "FMOD: failed to load library: " + lib.string() ? 3 : 4);
            }
            std::_Exit(5);
        },
        ::testing::ExitedWithCode(3), "FMOD: failed to load library: ");
    if (fs::exists(aside)) fs::rename(aside, lib);
}

TEST(FMODBinding, LoggingBuildKeepsAnExistingLogAndCreatesTheFolder) {
    const fs::path home = AudioTest::TempDir() / "datahome";
    fs::remove_all(home);
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);

    // A missing folder is created, the log written.
    Fw::HMODULE m = LoadFMODLibrary(true);
    EXPECT_TRUE(FMODEntryBound(TFMODEntry::FMOD_Debug_Initialize));
    FreeFMODLibrary(m);
    const fs::path log = home / "FMOD_LOG.txt";
    ASSERT_TRUE(fs::exists(log));

    // An existing log is kept and added to.
    { std::ofstream(log, std::ios::binary | std::ios::trunc) << "earlier line\n"; }
    m = LoadFMODLibrary(true);
    FMOD_SYSTEM* system = nullptr;
    ASSERT_EQ(FMOD_API(FMOD_System_Create)(&system), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_NOSOUND_NRT), FMOD_OK);
    ASSERT_EQ(FMOD_API(FMOD_System_Init)(system, 32, 0, nullptr), FMOD_OK);
    FMOD_SOUND* sound = nullptr;
    EXPECT_EQ(FMOD_API(FMOD_System_CreateSound)(system, "/no/such/file.wav", 0, nullptr, &sound),
              FMOD_ERR_FILE_NOTFOUND);
    FMOD_API(FMOD_System_Release)(system);
    FreeFMODLibrary(m);
    const std::string text = Slurp(log);
    EXPECT_EQ(text.rfind("earlier line\n", 0), 0u) << text;
    EXPECT_NE(text.find("no sound (non-real-time)"), std::string::npos) << text;
    EXPECT_NE(text.find("FMOD_System_CreateSound failed with result 18"), std::string::npos) << text;

    if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

// A log that cannot be written costs the log, never the sound: the manager is
// made and plays, and the log gets one warning naming the file and the
// system's reason; what stood in the file's place is left as it was.
TEST(FMODBinding, ManagerPlaysWhereItsLogCannotBeWritten) {
    using Tavolin::Audio::FMOD::TTavolinFMODAudioManager;
    const TestRecordFiles::TEnvironment output("TAVOLIN_AUDIO_OUTPUT", "nosound_nrt");
    const fs::path tone = AudioTest::TempDir() / "record_tone.wav";
    AudioTest::WriteWav(tone, AudioTest::Sine(48000, 440, 0.5f), 1);
    for (const TestRecordFiles::TCase& c : TestRecordFiles::Cases()) {
        SCOPED_TRACE(c.Name);
        const TestRecordFiles::TSetUp setUp(c, AudioTest::TempDir() / "records", "FMOD_LOG.txt");
        Fw::Log::TCapture log;
        try {
            Fw::TObjectPtr<TTavolinFMODAudioManager> audio(Fw::Create<TTavolinFMODAudioManager>(nullptr));
            const auto system = audio->SystemObject();
            const auto sound = system->CreateSoundFromFile(tone.string(), FMOD_DEFAULT, nullptr);
            const auto channel = system->PlaySoundWithChannel(sound, {}, false);
            system->Update();
            system->Update();
            EXPECT_TRUE(channel->IsPlaying());
            EXPECT_GT(channel->GetPosition(FMOD_TIMEUNIT_PCM), 0u);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "no sound: " << e.what();
        }
        const std::vector<std::string> lines = TestRecordFiles::LinesNaming(log.Lines(), "FMOD_LOG.txt");
        if (setUp.Warning.empty()) {
            EXPECT_TRUE(lines.empty()) << lines.front();
            EXPECT_NE(Slurp(setUp.Path).find("System initialised"), std::string::npos);
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{setUp.Warning});
        }
        if (c.InPlace == TestRecordFiles::TInPlace::Folder) {
            EXPECT_TRUE(fs::is_directory(setUp.Path));
        }
        if (c.InPlace == TestRecordFiles::TInPlace::Pipe) {
            EXPECT_TRUE(fs::is_fifo(setUp.Path));
        }
    }
}

// Without a sound device, libasound (SDL's ALSA output) complains on standard
// error. Its lines go to the program's log like the engine's own, so that a
// sink quiets them too; a program that hooks libasound itself keeps its hook.
// Each case runs in a child: SDL on ALSA alone, opening a device no machine
// has. The child ends with 3 when the complaint reached the right ear alone.
[[noreturn]] static void HearSoundSystemErrors(bool AOwnHook) {
    const std::string device = "tavolin_no_such_device";
    ::setenv("SDL_AUDIODRIVER", "alsa", 1);
    ::setenv("AUDIODEV", device.c_str(), 1);
    ::unsetenv("TAVOLIN_AUDIO_OUTPUT");
    void* alsa = ::dlopen("libasound.so.2", RTLD_NOW);
    if (alsa == nullptr) std::_Exit(5);
    if (AOwnHook)
        reinterpret_cast<decltype(&::snd_lib_error_set_handler)>(::dlsym(alsa, "snd_lib_error_set_handler"))(
            OwnSoundSystemHook);
    std::vector<std::string> sunk;
    Fw::Log::SetSink([&sunk](std::string_view ALine) { sunk.emplace_back(ALine); });
    const Fw::HMODULE m = LoadFMODLibrary(false);
    FMOD_SYSTEM* system = nullptr;
    FMOD_API(FMOD_System_Create)(&system);
    FMOD_API(FMOD_System_SetOutput)(system, FMOD_OUTPUTTYPE_SDL2);
    const int result = FMOD_API(FMOD_System_Init)(system, 32, 0, nullptr);
    FMOD_API(FMOD_System_Release)(system);
    FreeFMODLibrary(m);
    const std::vector<std::string>& heard = AOwnHook ? gOwnHookLines : sunk;
    int complaints = 0;
    for (const std::string& line : heard)
        if (line.find("Unknown PCM " + device) != std::string::npos) ++complaints;
    // As libasound prints it.
    const bool formed = AOwnHook || (!sunk.empty() && sunk.front().rfind("ALSA lib pcm.c:", 0) == 0 &&
                                     sunk.front().find(":(snd_pcm_open_noupdate) Unknown PCM ") != std::string::npos);
    const bool quiet = !AOwnHook || sunk.empty();
    std::fprintf(stderr, "init %d, sink %zu, own hook %zu, formed %d\n", result, sunk.size(), gOwnHookLines.size(),
                 int(formed));
    std::fflush(stderr);
    // Past the exit-time leak check: SDL's threads leave data behind.
    std::_Exit(result == FMOD_ERR_OUTPUT_INIT && complaints == 1 && formed && quiet ? 3 : 4);
}

TEST(FMODBinding, SoundSystemErrorsGoToTheLog) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct TCase {
        const char* Name;
        bool OwnHook;
    };
    for (const TCase c : {TCase{"the log's sink", false}, TCase{"the program's own hook", true}}) {
        SCOPED_TRACE(c.Name);
        EXPECT_EXIT(HearSoundSystemErrors(c.OwnHook), ::testing::ExitedWithCode(3),
                    ::testing::Not(::testing::HasSubstr("ALSA lib")));
    }
}
