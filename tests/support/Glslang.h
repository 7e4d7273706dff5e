#pragma once
// The independent GLSL front end (glslangValidator, found at configure time
// and passed in as TAVOLIN_GLSLANG_VALIDATOR) over a vertex and a fragment
// text: the shader tests check the engine's texts with it as well as with the
// driver.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace TavolinTest {

struct TToolResult {
    int ExitCode = -1;
    std::string Output;
};

// Runs the GLSL front end with the arguments over the two texts written to
// files of the stage's extension.
inline TToolResult RunGlslang(const std::string& AArguments, const std::string& AVertex,
                              const std::string& AFragment) {
    static int counter = 0;
    // One folder for the process's texts, removed when the process ends.
    static const struct TFolder {
        std::filesystem::path Path =
            std::filesystem::temp_directory_path() / ("tavolin-glsl-" + std::to_string(::getpid()));
        ~TFolder() {
            std::error_code error;
            std::filesystem::remove_all(Path, error);
        }
    } folder;
    const std::filesystem::path& dir = folder.Path;
    std::filesystem::create_directories(dir);
    const std::string base = (dir / ("stage" + std::to_string(counter++))).string();
    std::ofstream(base + ".vert", std::ios::binary) << AVertex;
    std::ofstream(base + ".frag", std::ios::binary) << AFragment;
    const std::string command = std::string(TAVOLIN_GLSLANG_VALIDATOR) + " " + AArguments + " " + base + ".vert " +
                                base + ".frag 2>&1";
    TToolResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.Output.append(buffer, n);
    const int status = ::pclose(pipe);
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::filesystem::remove(base + ".vert");
    std::filesystem::remove(base + ".frag");
    return result;
}

}  // namespace TavolinTest
