/*
 * Checks the path helpers, which take either slash and answer with forward slashes, and the file
 * and folder queries that build on them. The first tests work on text alone, while the later ones
 * use the running test program, the environment and a temporary folder. The shared-folder test
 * changes process-wide state, so it saves XDG_DATA_HOME first and puts it back at the end.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "framework/rtl/IOUtils.h"

using namespace Fw;

TEST(IOUtils, NamePartsWithEitherSeparator) {
    struct Case {
        const char* path;
        const char* dir;       // GetDirectoryName
        const char* filePath;  // ExtractFilePath
        const char* name;
        const char* ext;
        const char* stem;
    };
    // The directory drops its trailing slash and the file path keeps it, except that a root "/" or
    // a drive "C:" is the same in both. Just the last dot of the file name starts an extension:
    // archive.tar.gz yields .gz, and the dot in dir.v2/readme does not count.
    const Case cases[] = {
        {"assets/weapon-01.obj", "assets", "assets/", "weapon-01.obj", ".obj", "weapon-01"},
        {".\\assets\\Wood.PNG", "./assets", "./assets/", "Wood.PNG", ".PNG", "Wood"},
        {"D:\\art\\Wood.JPG", "D:/art", "D:/art/", "Wood.JPG", ".JPG", "Wood"},
        {"C:model.tvx", "C:", "C:", "model.tvx", ".tvx", "model"},
        {"chair.obj", "", "", "chair.obj", ".obj", "chair"},
        {"/model.tvx", "/", "/", "model.tvx", ".tvx", "model"},
        {"dir.v2/readme", "dir.v2", "dir.v2/", "readme", "", "readme"},
        {"archive.tar.gz", "", "", "archive.tar.gz", ".gz", "archive.tar"},
        {"a/b/", "a/b", "a/b/", "", "", ""},
        {"", "", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(TPath::GetDirectoryName(c.path), c.dir);
        EXPECT_EQ(ExtractFileDir(c.path), c.dir);
        EXPECT_EQ(ExtractFilePath(c.path), c.filePath);
        EXPECT_EQ(TPath::GetFileName(c.path), c.name);
        EXPECT_EQ(ExtractFileName(c.path), c.name);
        EXPECT_EQ(TPath::GetExtension(c.path), c.ext);
        EXPECT_EQ(ExtractFileExt(c.path), c.ext);
        EXPECT_EQ(TPath::GetFileNameWithoutExtension(c.path), c.stem);
    }
}

TEST(IOUtils, JoiningAndChanging) {
    EXPECT_EQ(TPath::Combine("assets", "weapon.obj"), "assets/weapon.obj");
    // A slash is added between the parts if the first lacks one. An absolute second part replaces
    // the first altogether, as the "/abs/x" case shows.
    EXPECT_EQ(TPath::Combine("assets/", "sub\\weapon.obj"), "assets/sub/weapon.obj");
    EXPECT_EQ(TPath::Combine("assets\\", "x"), "assets/x");
    EXPECT_EQ(TPath::Combine("assets", "/abs/x"), "/abs/x");
    EXPECT_EQ(TPath::Combine("", "x"), "x");
    EXPECT_EQ(TPath::Combine("a", ""), "a");
    EXPECT_EQ(TPath::ChangeExtension("a\\b.obj", ".tvx"), "a/b.tvx");
    EXPECT_EQ(ChangeFileExt("a.v2/b", ".tvx"), "a.v2/b.tvx");
    EXPECT_EQ(ChangeFileExt("b.obj", ""), "b");
    // A missing dot is supplied, so "png" and ".png" mean the same.
    EXPECT_EQ(TPath::ChangeExtension("b.obj", "png"), "b.png");
    EXPECT_EQ(IncludeTrailingPathDelimiter("a"), "a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter("a\\"), "a/");
    EXPECT_EQ(IncludeTrailingPathDelimiter(""), "");  // the current folder, never the root
    EXPECT_EQ(ExcludeTrailingPathDelimiter("a//"), "a");
    EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
    EXPECT_TRUE(TPath::IsPathRooted("/x"));
    EXPECT_TRUE(TPath::IsPathRooted("C:\\x"));
    EXPECT_FALSE(TPath::IsPathRooted("x/y"));
    EXPECT_EQ(TPath::GetFullPath("/a/./b/../c"), "/a/c");
}

TEST(IOUtils, RandomFileNames) {
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        const std::string n = TPath::GetRandomFileName();
        // Eight characters, a dot and three more make 12, which puts the dot at index 8.
        ASSERT_EQ(n.size(), 12u);
        EXPECT_EQ(n[8], '.');
        for (std::size_t k = 0; k < n.size(); ++k)
            if (k != 8) {
                EXPECT_TRUE((n[k] >= 'a' && n[k] <= 'z') || (n[k] >= '0' && n[k] <= '9')) << n;
            }
        seen.insert(n);
    }
    EXPECT_EQ(seen.size(), 500u);
}

TEST(IOUtils, ProgramFolderAndFileTests) {
    const std::string exe = TPath::GetProgramFileName();
    ASSERT_TRUE(TPath::IsPathRooted(exe)) << exe;
    // Holds only if the library path is the program's folder without a trailing slash.
    EXPECT_EQ(TPath::GetLibraryPath() + "/" + TPath::GetFileName(exe), exe);
    EXPECT_TRUE(FileExists(exe));
    EXPECT_TRUE(DirectoryExists(TPath::GetLibraryPath()));
    EXPECT_FALSE(FileExists(TPath::GetLibraryPath()));  // a folder is not a file
    EXPECT_FALSE(DirectoryExists(exe));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(FileExists(TPath::Combine(TPath::GetLibraryPath(), TPath::GetRandomFileName())));
}

TEST(IOUtils, SharedDataFolderFollowsXdgAndOverrides) {
    const char* savedXdg = std::getenv("XDG_DATA_HOME");
    // Copied at once because setenv may invalidate the pointer from getenv; afterwards the pointer
    // just tells whether the variable was set.
    const std::string saved = savedXdg ? savedXdg : "";
    ::setenv("XDG_DATA_HOME", "/srv/xdg-data/", 1);
    EXPECT_EQ(TPath::GetPublicPath(), "/srv/xdg-data");
    EXPECT_EQ(TPath::GetHomePath(), "/srv/xdg-data");
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);  // XDG wants absolute paths
    EXPECT_NE(TPath::GetPublicPath(), "relative/ignored");

    // The process id keeps test programs running at the same time out of each other's folder.
    const std::string dir = (std::filesystem::temp_directory_path() / ("tavolin-public-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(dir);
    // The override is given with a trailing slash and must come back without it.
    TPath::SetFolderOverride(TSpecialFolder::Public, dir + "/");
    EXPECT_EQ(TPath::GetPublicPath(), dir);
    {
        // What the context diagnostics write does: folder, delimiter, name.
        std::ofstream(IncludeTrailingPathDelimiter(TPath::GetPublicPath()) + "tavolin3d.context.log") << "Error: x\r\n";
    }
    EXPECT_TRUE(FileExists(dir + "/tavolin3d.context.log"));
    TPath::SetFolderOverride(TSpecialFolder::Public, "");
    EXPECT_NE(TPath::GetPublicPath(), dir);
    std::filesystem::remove_all(dir);

    // A variable that was not set before is removed rather than left with a value, so later tests
    // see the original environment.
    if (savedXdg) ::setenv("XDG_DATA_HOME", saved.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
    EXPECT_FALSE(TPath::GetTempPath().empty());
}
