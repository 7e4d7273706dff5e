/*
 * Checks the options record that is handed to the loaders: its defaults, how the extension is
 * found, and the lists of extra animation files and named streams. No loader runs here; the record
 * is built, changed and read directly. Only the animation test touches the disk, because adding an
 * animation depends on whether its file exists.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "lib/definitions/Tavolin.Loader.Options.h"

using namespace Tavolin;

TEST(LoaderOptions, ConstructorsAndExtension) {
    // The default constructor leaves the light import off, while the one taking a path turns the
    // lights, cameras and animations on.
    const TTavolinLoadOptions zero;
    EXPECT_FALSE(zero.ImportLights);
    EXPECT_EQ(zero.TextureLimits, (Fw::TPoint{0, 0}));

    const TTavolinLoadOptions o("models/Chair.TVX");
    EXPECT_TRUE(o.ImportLights && o.ImportCameras && o.ImportAnimations);
    EXPECT_TRUE(o.Caching.Empty());
    EXPECT_EQ(o.Package, nullptr);
    EXPECT_EQ(o.FileInfo.OpenFormat, TTavolinFileOpenFormat::fofLocal);

    struct TCase {
        const char* Path;
        const char* Ext;
        const char* Expected;
    };
    // An explicit extension wins over the path. Otherwise the text from the last dot of the file
    // name counts, with its letter case kept: "arch.tar.gz" gives ".gz", and the dot in
    // "dir.v2/model" belongs to a directory and gives nothing.
    const TCase cases[] = {
        {"a/b/model.tvx", "", ".tvx"},   {"a/b/model.tvx", ".obj", ".obj"}, {"model", "", ""},
        {"dir.v2/model", "", ""},        {"C:\\x.y\\Item.OBJ", "", ".OBJ"}, {"arch.tar.gz", "", ".gz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TTavolinLoadOptions(c.Path, c.Ext).GetExtension(), c.Expected) << c.Path;

    const TTavolinLoadOptions cached("m.obj", TAnimationCachingFlags{TAnimationCachingFlag::VertexPosition},
                                     [](Fw::TObject*) {});
    EXPECT_TRUE(cached.Caching.Contains(TAnimationCachingFlag::VertexPosition));
    EXPECT_TRUE(static_cast<bool>(cached.OnStatus));

    // A copy changed by a loader leaves the caller's record as it was.
    TTavolinLoadOptions copy = o;
    copy.FileInfo.Ext = ".obj";
    copy.AdditionalAnimations.push_back("x");
    EXPECT_EQ(o.FileInfo.Ext, "");
    EXPECT_TRUE(o.AdditionalAnimations.empty());
}

TEST(LoaderOptions, AnimationsAndStorages) {
    const auto file = std::filesystem::temp_directory_path() / "tavolin-options-walk.dae";
    // An empty file is enough, since only its existence matters to AddAnimation.
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fclose(f);

    TTavolinLoadOptions o("m.obj");
    // Switched off first, so that the test can tell a refused file, which leaves the flag alone,
    // from an accepted one, which turns it on.
    o.ImportAnimations = false;
    EXPECT_EQ(o.AddAnimation(file.string() + ".missing"), -1);
    EXPECT_FALSE(o.ImportAnimations);
    EXPECT_EQ(o.AddAnimation(file.string()), 0);
    EXPECT_TRUE(o.ImportAnimations);
    EXPECT_EQ(o.AdditionalAnimations, std::vector<std::string>{file.string()});
    std::filesystem::remove(file);

    Fw::TMemoryStream first, second;
    // A null stream is refused with -1. A repeated name is accepted and gets the next index, but
    // the lookup keeps answering the first stream, and it compares letter case.
    EXPECT_EQ(o.AddStorage("BIN", nullptr), -1);
    EXPECT_EQ(o.AddStorage("BIN", &first), 0);
    EXPECT_EQ(o.AddStorage("BIN", &second), 1);
    EXPECT_EQ(o.GetStorage("BIN"), &first);
    EXPECT_EQ(o.GetStorage("bin"), nullptr);
}
