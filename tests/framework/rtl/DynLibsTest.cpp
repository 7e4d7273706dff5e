// Libraries the process provides itself, found by LoadLibrary under their
// names before the system's.

#include <gtest/gtest.h>

#include "framework/rtl/DynLibs.h"

namespace {

int Answer() { return 42; }

}  // namespace

TEST(InProcessModules, LoadCountsNamesAndUnregistering) {
    int loads = 0, unloads = 0;
    bool allow = false;
    Fw::TInProcessModule module;
    module.Name = "Answers.dll";
    module.Symbols = {{"Answer", reinterpret_cast<void*>(&Answer)}};
    module.OnLoad = [&] {
        ++loads;
        return allow;
    };
    module.OnUnload = [&] { ++unloads; };
    Fw::RegisterInProcessModule(module);
    EXPECT_TRUE(Fw::InProcessModuleRegistered("answers.DLL"));

    // A refused first load loads nothing.
    EXPECT_EQ(Fw::LoadLibrary("Answers.dll"), 0u);
    allow = true;
    const Fw::HMODULE a = Fw::LoadLibrary("ANSWERS.dll");
    ASSERT_NE(a, 0u);
    const Fw::HMODULE b = Fw::LoadLibrary("answers.dll");
    EXPECT_EQ(a, b);
    EXPECT_EQ(loads, 2);  // the refused one and the first real one
    auto* answer = reinterpret_cast<int (*)()>(Fw::GetProcAddress(a, "Answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(Fw::GetProcAddress(a, "Question"), nullptr);

    // Taken away while loaded: later loads miss it, the handle still works.
    Fw::UnregisterInProcessModule("Answers.dll");
    EXPECT_FALSE(Fw::InProcessModuleRegistered("Answers.dll"));
    EXPECT_EQ(Fw::LoadLibrary("Answers.dll"), 0u);
    EXPECT_TRUE(Fw::FreeLibrary(b));
    EXPECT_EQ(unloads, 0);
    EXPECT_NE(Fw::GetProcAddress(a, "Answer"), nullptr);
    EXPECT_TRUE(Fw::FreeLibrary(a));
    EXPECT_EQ(unloads, 1);
    // A system library still loads by its path.
    const Fw::HMODULE libc = Fw::LoadLibrary("libc.so.6");
    ASSERT_NE(libc, 0u);
    EXPECT_NE(Fw::GetProcAddress(libc, "strlen"), nullptr);
    EXPECT_TRUE(Fw::FreeLibrary(libc));
}
