/*
 * Checks that a nested log capture keeps its lines to itself and gives the outer one back when its
 * scope ends, and that modules start in list order, stop in reverse and are rolled back when a
 * start throws.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "framework/rtl/Log.h"
#include "framework/rtl/Modules.h"

TEST(Log, CaptureSeesLinesInOrderAndRestoresTheSink) {
    {
        Fw::Log::TCapture outer;
        Fw::Log::d("first");
        {
            Fw::Log::TCapture inner;
            Fw::Log::d("<WARNING> second");
            EXPECT_EQ(inner.Lines(), std::vector<std::string>{"<WARNING> second"});
        }
        Fw::Log::d("third");
        EXPECT_EQ(outer.Lines(), (std::vector<std::string>{"first", "third"}));
        EXPECT_TRUE(outer.Contains("thi"));
    }
}

namespace {
// At namespace scope because the module callbacks capture nothing.
std::vector<std::string> gTrace;
}

TEST(Modules, StartInOrderStopInReverseAndUndoAFailedStart) {
    Fw::StopModules();
    gTrace.clear();
    Fw::StartModules({
        {"A", [] { gTrace.push_back("+A"); }, [] { gTrace.push_back("-A"); }},
        {"B", [] { gTrace.push_back("+B"); }, [] { gTrace.push_back("-B"); }},
    });
    EXPECT_TRUE(Fw::ModuleStarted("B"));
    // A failing start finalizes what this call started, and leaves the rest.
    EXPECT_THROW(Fw::StartModules({
                     {"A", [] { gTrace.push_back("+A again"); }, nullptr},
                     {"C", [] { gTrace.push_back("+C"); }, [] { gTrace.push_back("-C"); }},
                     {"D", [] { throw std::runtime_error("no"); }, nullptr},
                 }),
                 std::runtime_error);
    EXPECT_FALSE(Fw::ModuleStarted("C"));
    Fw::StopModules();
    // A was already running, so "+A again" is absent. The rollback of the failed call gives -C;
    // StopModules then gives -B and -A.
    EXPECT_EQ(gTrace, (std::vector<std::string>{"+A", "+B", "+C", "-C", "-B", "-A"}));
}
