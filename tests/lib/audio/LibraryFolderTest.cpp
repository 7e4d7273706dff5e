// Where the binding finds the audio library: the copy in the program's
// folder, else the first copy in the folders the dynamic loader searches for
// the program's libraries. A program linking the engine gets the audio
// library's folder as its run path; the loader lists that the way it lists
// LD_LIBRARY_PATH, which the cases here set (the install and sub-project
// tests of tests/install run a program through its run path).

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "AudioTestSupport.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/IOUtils.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace LibraryFolderTestFile {

namespace fs = std::filesystem;
using namespace Tavolin::Audio::FMOD::Lib;

namespace {

// How a load in a fresh process ended (its exit code).
enum TLoaded { BesideTheProgram = 3, InTheSearchFolder = 4, Failed = 5, Otherwise = 6 };

struct TCase {
    const char* Name;
    bool Beside;               // the program's folder holds the library
    const char* SearchCopy;    // what the searched folder holds: "library", "broken" or nothing
    TLoaded Expected;
    const char* Message;       // the error's path (of the failed case): "beside" or "search"
};

// Loads the plain build in this (fresh) process and ends it with where the
// table came from, or with Failed when the error names AFailedPath.
[[noreturn]] void LoadAndExit(const fs::path& ABeside, const fs::path& ASearched, const fs::path& AFailedPath) {
    // _Exit: the child's exit-time leak check would report the loader's
    // per-thread error text.
    try {
        LoadFMODLibrary(false);
    } catch (const Fw::Exception& e) {
        std::fprintf(stderr, "%s\n", e.Message().c_str());
        std::_Exit(e.Message() == "FMOD: failed to load library: " + AFailedPath.string() ? Failed : Otherwise);
    }
    Dl_info info{};
    if (::dladdr(FMODEntryAddress(TFMODEntry::FMOD_System_Create), &info) == 0 || info.dli_fname == nullptr)
        std::_Exit(Otherwise);
    std::fprintf(stderr, "loaded %s\n", info.dli_fname);
    const fs::path loaded = fs::weakly_canonical(info.dli_fname);
    if (loaded == fs::weakly_canonical(ABeside)) std::_Exit(BesideTheProgram);
    if (loaded == fs::weakly_canonical(ASearched)) std::_Exit(InTheSearchFolder);
    std::_Exit(Otherwise);
}

}  // namespace

TEST(FMODBinding, LibraryBesideTheProgramElseInTheLoadersSearchFolders) {
    // Each case in a fresh process, started with the search folder in its
    // environment (the loader reads it as the process starts).
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child processes run this again, with the library set aside: the
    // folders are the same for them (the program's), not their own.
    const fs::path program = fs::path(Fw::TPath::GetProgramFileName()).parent_path();
    const fs::path beside = program / "fmod64.so";
    const fs::path aside = beside.string() + ".folder-test";
    ASSERT_TRUE(fs::exists(beside) || fs::exists(aside));
    const fs::path folder = program / "searched-folder-test";
    const fs::path searched = folder / "fmod64.so";
    const char* old = std::getenv("LD_LIBRARY_PATH");
    const std::string saved = old ? old : "";
    struct TRestore {
        fs::path Beside, Aside;
        bool HadPath;
        std::string Path;
        fs::path Folder;
        ~TRestore() {
            if (fs::exists(Aside)) fs::rename(Aside, Beside);
            std::error_code error;
            fs::remove_all(Folder, error);
            if (HadPath) ::setenv("LD_LIBRARY_PATH", Path.c_str(), 1);
            else ::unsetenv("LD_LIBRARY_PATH");
        }
    } restore{beside, aside, old != nullptr, saved, folder};

    const TCase cases[] = {
        {"a copy beside the program comes first", true, "library", BesideTheProgram, nullptr},
        {"without one, the searched folder's", false, "library", InTheSearchFolder, nullptr},
        {"a broken copy there is named, not passed over", false, "broken", Failed, "search"},
        {"with neither, the program's folder is named", false, nullptr, Failed, "beside"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.SearchCopy != nullptr && std::string(c.SearchCopy) == "library")
            fs::copy_file(fs::exists(beside) ? beside : aside, searched);
        else if (c.SearchCopy != nullptr)
            std::ofstream(searched) << "not a library\n";
        if (c.Beside && fs::exists(aside)) fs::rename(aside, beside);
        if (!c.Beside && fs::exists(beside)) fs::rename(beside, aside);
        ::setenv("LD_LIBRARY_PATH", folder.c_str(), 1);
        const fs::path failedPath = c.Message != nullptr && std::string(c.Message) == "search" ? searched : beside;
        EXPECT_EXIT(LoadAndExit(beside, searched, failedPath), ::testing::ExitedWithCode(c.Expected), "");
    }
}

}  // namespace LibraryFolderTestFile
