#pragma once
// Whole-file reads and writes, and shell commands, for tests that hand files
// to outside tools (xmllint, python3) and compare what comes back.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace TavolinTest {

// The bytes of a file; empty when it cannot be opened.
inline std::string ReadFile(const std::string& APath) {
    std::ifstream in(APath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the file with the bytes given.
inline void WriteFile(const std::string& APath, const std::string& AText) {
    std::ofstream out(APath, std::ios::binary);
    out << AText;
}

// Runs a command through the shell, its error output joined to its output;
// the shell's exit status.
inline int Shell(const std::string& ACommand) { return std::system((ACommand + " 2>&1").c_str()); }

}  // namespace TavolinTest
