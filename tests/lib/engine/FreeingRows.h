#pragma once
// The rows of the engine's freeing tables and their runner: each row runs on
// its own, a failure names the row's number and name, and
// TAVOLIN_FREEING_ROW=N runs row N alone (printing its name).

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace TavolinTest {

struct TFreeingRow {
    std::string Name;
    std::function<void()> Run;
};

// False when a row failed fatally (the table stops there).
inline bool RunFreeingRows(const std::vector<TFreeingRow>& ARows) {
    const char* only = std::getenv("TAVOLIN_FREEING_ROW");
    for (std::size_t i = 0; i < ARows.size(); ++i) {
        if (only != nullptr && std::to_string(i) != only) continue;
        if (only != nullptr) {
            std::printf("row %zu: %s\n", i, ARows[i].Name.c_str());
            std::fflush(stdout);
        }
        SCOPED_TRACE(std::to_string(i) + ": " + ARows[i].Name);
        try {
            ARows[i].Run();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "raised: " << e.what();
        }
        if (::testing::Test::HasFatalFailure()) return false;
    }
    return true;
}

}  // namespace TavolinTest
