#pragma once
// The places a record file of the program (Fw::RecordFilePath: the audio
// library's log, the GPU context's diagnostics file) may find itself unable
// to be written, as a user's machine makes them: the home folder missing (a
// service account's), the data home under a plain file or one itself, a
// folder or a pipe in the file's place; and a new data home, where it is
// written. Tests run as root, whom no folder's permissions stop: a folder
// below a plain file stands for one nobody can make.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "framework/rtl/IOUtils.h"

namespace TestRecordFiles {

// Sets (or, for nullptr, removes) an environment variable for its life.
class TEnvironment {
public:
    TEnvironment(const char* AName, const char* AValue) : FName(AName) {
        if (const char* old = std::getenv(AName)) FOld = old;
        if (AValue) ::setenv(AName, AValue, 1);
        else ::unsetenv(AName);
    }
    ~TEnvironment() {
        if (FOld) ::setenv(FName.c_str(), FOld->c_str(), 1);
        else ::unsetenv(FName.c_str());
    }
    TEnvironment(const TEnvironment&) = delete;
    TEnvironment& operator=(const TEnvironment&) = delete;

private:
    std::string FName;
    std::optional<std::string> FOld;
};

enum class TInPlace { Nothing, Folder, Pipe };

struct TCase {
    const char* Name;
    const char* Home;      // below the scratch folder; nullptr: the scratch folder's "home"
    const char* DataHome;  // below the scratch folder; nullptr: unset
    const char* Folder;    // where the file goes, below the scratch folder
    TInPlace InPlace;      // what stands in the file's place beforehand
    const char* Reason;    // the warning's reason; "" when the file is written
};

inline std::vector<TCase> Cases() {
    return {
        {"home missing", "plain/home", nullptr, "plain/home/.local/share", TInPlace::Nothing, "Not a directory"},
        {"data home under a plain file", nullptr, "plain/share", "plain/share", TInPlace::Nothing,
         "Not a directory"},
        {"data home a plain file", nullptr, "plain", "plain", TInPlace::Nothing, "Not a directory"},
        {"a folder in the file's place", nullptr, "taken", "taken", TInPlace::Folder, "Not a regular file"},
        {"a pipe in the file's place", nullptr, "piped", "piped", TInPlace::Pipe, "Not a regular file"},
        {"a new data home", nullptr, "new/share", "new/share", TInPlace::Nothing, ""},
    };
}

// One case set up below AScratch (made empty first) for the file AName: the
// environment as the case says (and no folder override), the plain file
// "plain", what stands in the file's place. Path is where the file goes.
class TSetUp {
public:
    TSetUp(const TCase& ACase, const std::filesystem::path& AScratch, const std::string& AName)
        : FHome("HOME", (AScratch / (ACase.Home ? ACase.Home : "home")).c_str()),
          FDataHome("XDG_DATA_HOME", ACase.DataHome ? (AScratch / ACase.DataHome).c_str() : nullptr) {
        Fw::TPath::SetFolderOverride(Fw::TSpecialFolder::Public, "");
        std::filesystem::remove_all(AScratch);
        std::filesystem::create_directories(AScratch);
        std::ofstream(AScratch / "plain") << "a plain file\n";
        Path = (AScratch / ACase.Folder / AName).string();
        if (ACase.InPlace == TInPlace::Folder) std::filesystem::create_directories(Path);
        if (ACase.InPlace == TInPlace::Pipe) {
            std::filesystem::create_directories(AScratch / ACase.Folder);
            ::mkfifo(Path.c_str(), 0666);
        }
        Warning = *ACase.Reason ? "<WARNING> " + AName + " not written: Cannot create file \"" + Path + "\". " +
                                      ACase.Reason
                                : std::string();
    }

    std::string Path;
    // The one line the log gets, or "" when the file is written.
    std::string Warning;

private:
    TEnvironment FHome;
    TEnvironment FDataHome;
};

// The log's lines that name AName.
template <typename TLines>
std::vector<std::string> LinesNaming(const TLines& ALines, const std::string& AName) {
    std::vector<std::string> found;
    for (const auto& line : ALines)
        if (line.find(AName) != std::string::npos) found.push_back(line);
    return found;
}

}  // namespace TestRecordFiles
