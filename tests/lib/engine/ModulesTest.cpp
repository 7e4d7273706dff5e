#include <gtest/gtest.h>

#include "framework/graphics/Context3D.h"
#include "framework/rtl/Log.h"
#include "lib/Tavolin.Modules.h"
#include "lib/definitions/Tavolin.Exporter.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/Tavolin.Imaging.h"
#include "lib/gameplay/Tavolin.Utils.Language.h"

// The whole engine starts and stops in order, registering what the later
// layers look up, without creating any GPU object.
TEST(EngineModules, StartRegistersTheContextAndTheNativeFormatAndStopUndoesIt) {
    Fw::Log::TCapture log;
    Tavolin::StartModules();
    ASSERT_NE(Fw::TContextManager::DefaultContextClass(), nullptr);
    EXPECT_NE(Tavolin::TTavolinLoader::GetLoaderByExtension(".tvx"), nullptr);
    EXPECT_NE(Tavolin::TTavolinLoader::GetLoaderByExtension(".TVX"), nullptr);
    // The image library's DDS and Targa formats register at start.
    std::vector<std::string> formats;
    for (Tavolin::TImageFileFormat* f : Tavolin::RegisteredImageFileFormats()) formats.push_back(f->Name());
    EXPECT_EQ(formats, (std::vector<std::string>{"DirectDraw Surface", "Truevision Targa Image"}));
    // Starting again is harmless.
    Tavolin::StartModules();
    Tavolin::StopModules();
    // The loader registry is gone with its module; the context class stays
    // known to the framework (it lives as long as the program).
    EXPECT_EQ(Tavolin::TTavolinLoader::GetLoaderByExtension(".tvx"), nullptr);
    EXPECT_TRUE(Tavolin::RegisteredImageFileFormats().empty());

    const auto lines = log.Lines();
    auto at = [&](const char* text) {
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == text) return static_cast<int>(i);
        return -1;
    };
    const int before = at("Registering Tavolin3D TContextOpenGLWindows context ...");
    const int after = at("Tavolin3D TContextOpenGLWindows context registered");
    ASSERT_GE(before, 0);
    EXPECT_GT(after, before);
    EXPECT_GT(at("Tavolin3D TContextOpenGLWindows context unregistered"), after);

    // And the cycle can run again.
    Tavolin::StartModules();
    EXPECT_NE(Fw::TContextManager::DefaultContextClass(), nullptr);
    Tavolin::StopModules();
}

// The gameplay modules build the language table at start-up and drop it
// at shut-down.
TEST(EngineModules, GameplayModulesBuildTheLanguageTable) {
    Tavolin::StartModules();
    EXPECT_EQ(Tavolin::LanguageCodeToId("de-ch"), 4);
    EXPECT_EQ(Tavolin::LanguageIdToCode(2), "de-de");
    EXPECT_NE(Fw::FindClass("Tavolin.Xml.Node.TKw_XmlElement"), nullptr);
    Tavolin::StopModules();
    EXPECT_EQ(Tavolin::LanguageCodeToId("de-ch"), 0);
    EXPECT_EQ(Fw::FindClass("TKw_XmlElement"), nullptr);
}
