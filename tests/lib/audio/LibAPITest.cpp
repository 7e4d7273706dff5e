#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "AudioTestSupport.h"
#include "framework/rtl/DynLibs.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/IOUtils.h"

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
