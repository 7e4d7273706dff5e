/*
 * Checks who owns the exporters in the registry, by counting living instances in GLiving. Each
 * test registers, replaces and unregisters under the keys ".a", ".b" and ".c"; the fixture starts
 * the registry once for the suite and empties those keys after each test.
 */
#include <gtest/gtest.h>

#include "framework/rtl/Modules.h"
#include "lib/definitions/Tavolin.Exporter.h"

using namespace Tavolin;

namespace {

// Shared by all tests here, so each must bring it back to zero; TearDown checks that.
int GLiving = 0;

class TCountingExporter : public TTavolinExporter {
public:
    TCountingExporter() { ++GLiving; }
    ~TCountingExporter() override { --GLiving; }
    void SaveToFile(TModelDef*, const std::string&) override {}
    void SaveToStream(TModelDef*, Fw::TStream&) override {}
};

class ExporterTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        Fw::StartModules({{"Tavolin.Exporter", &Exporter::Initialize, &Exporter::Finalize}});
    }
    // Also runs for keys a test has already removed, which is no error.
    void TearDown() override {
        for (const char* ext : {".a", ".b", ".c"}) TTavolinExporter::UnregisterExporter(ext, nullptr);
        EXPECT_EQ(GLiving, 0);
    }
};

}  // namespace

TEST_F(ExporterTest, OwningRegistryWithExactKeys) {
    TTavolinExporter::RegisterExporter(".a", &CreateExporterOf<TCountingExporter>);
    TTavolinExporter* first = TTavolinExporter::GetExporter(".a");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(TTavolinExporter::GetExporter(".a"), first);
    // Keys are compared with case.
    EXPECT_EQ(TTavolinExporter::GetExporter(".A"), nullptr);
    EXPECT_EQ(GLiving, 1);
    // Replacing frees the first; registering the same instance again keeps it.
    auto* second = new TCountingExporter;
    TTavolinExporter::RegisterExporter(".a", second);
    EXPECT_EQ(GLiving, 1);
    TTavolinExporter::RegisterExporter(".a", second);
    EXPECT_EQ(TTavolinExporter::GetExporter(".a"), second);
    EXPECT_EQ(GLiving, 1);
    // Unregistering frees, with any class; an absent key is no error.
    TTavolinExporter::UnregisterExporter(".a", &CreateExporterOf<TCountingExporter>);
    EXPECT_EQ(TTavolinExporter::GetExporter(".a"), nullptr);
    EXPECT_EQ(GLiving, 0);
    TTavolinExporter::UnregisterExporter(".a", nullptr);
}

TEST_F(ExporterTest, InstanceUnderTwoKeysIsFreedOnce) {
    auto* shared = new TCountingExporter;
    TTavolinExporter::RegisterExporter(".a", shared);
    TTavolinExporter::RegisterExporter(".b", shared);
    // Replacing one entry keeps the instance alive for the other.
    TTavolinExporter::RegisterExporter(".a", &CreateExporterOf<TCountingExporter>);
    // `shared`, still held by ".b", and the new one under ".a".
    EXPECT_EQ(GLiving, 2);
    EXPECT_EQ(TTavolinExporter::GetExporter(".b"), shared);
    TTavolinExporter::UnregisterExporter(".b", nullptr);
    EXPECT_EQ(GLiving, 1);

    // Shut-down frees each instance once.
    auto* again = new TCountingExporter;
    TTavolinExporter::RegisterExporter(".b", again);
    TTavolinExporter::RegisterExporter(".c", again);
    // Two instances live under three keys at this point, and both must be gone.
    Exporter::Finalize();
    EXPECT_EQ(GLiving, 0);
    EXPECT_EQ(TTavolinExporter::GetExporter(".c"), nullptr);
    // The suite's set-up runs only once, so the registry has to be started again for TearDown and
    // later tests.
    Exporter::Initialize();
}
