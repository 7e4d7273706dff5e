// The showcase's data generator: the same bytes on every run, models that
// the engine's OBJ loader reads through a package, previews that show the
// model on slate, the floor picture, and the form filler with its errors.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "framework/core/RTTI.h"
#include "framework/graphics/Bitmap.h"
#include "framework/rtl/NetEncoding.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Texture.h"
#include "lib/definitions/Tavolin.Loader.h"

namespace {

using namespace Tavolin;
namespace fs = std::filesystem;

const std::string Generator = BRACKENFEL_DATAGEN;
const fs::path DataDir = BRACKENFEL_DATA_DIR;

// What one run of the generator left behind. ExitCode is -1 if the process could not be started or
// did not exit normally, a value no test expects.
struct TRun {
    int ExitCode;
    std::string Output;  // stdout and stderr
};

// Runs the generator through the shell and waits for it to end. Only the program's path is quoted;
// AArguments is pasted in as it is, so the shell splits it at spaces and the paths in it must hold
// no spaces or shell characters.
TRun Generate(const std::string& AArguments) {
    TRun run{-1, ""};
    FILE* p = ::popen(("'" + Generator + "' " + AArguments + " 2>&1").c_str(), "r");
    if (p == nullptr) return run;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.Output.append(buf, n);
    // Comes after reading to the end of the pipe, so the child can't be stopped by a full pipe or
    // a closed one. The status is a wait status and has to be unpacked before it is an exit code.
    const int status = ::pclose(p);
    run.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Gives an empty string for a file that can't be opened, so a caller that must tell the two apart
// checks for emptiness or existence itself.
std::string ReadFile(const fs::path& APath) {
    std::ifstream f(APath, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Replaces what the file held, but creates no folders: the parent has to exist already.
void WriteFile(const fs::path& APath, const std::string& AData) {
    std::ofstream f(APath, std::ios::binary | std::ios::trunc);
    f << AData;
}

// Every file under the folder, by its path relative to it.
std::set<std::string> Files(const fs::path& AFolder) {
    std::set<std::string> names;
    // Names come out with forward slashes and without their root, so the sets of two different
    // folders can be compared directly. Folders themselves are not listed.
    for (const auto& entry : fs::recursive_directory_iterator(AFolder))
        if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), AFolder).generic_string());
    return names;
}

// Gives each test an empty folder of its own. The process id and the test's name are both part of
// the folder's name, so test programs running side by side don't disturb each other.
class DataGen : public ::testing::Test {
protected:
    void SetUp() override {
        FFolder = fs::temp_directory_path() / ("tavolin-datagen-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier run with the same process id may have left.
        fs::remove_all(FFolder);
        fs::create_directories(FFolder);
    }
    void TearDown() override {
        // With an error code the removal reports failure instead of throwing, so a failed cleanup
        // doesn't fail the test.
        std::error_code ec;
        fs::remove_all(FFolder, ec);
    }
    fs::path FFolder;
};

// ------------------------------------------------------------ data files

TEST_F(DataGen, TwoRunsWriteTheSameBytesAsTheBuild) {
    for (const char* run : {"a", "b"}) {
        const TRun r = Generate((FFolder / run).string());
        ASSERT_EQ(r.ExitCode, 0) << r.Output;
    }
    // 21 names in all: the floor and four files for each of five weapons. For n = 1 these are
    // weapon-01.obj, weapon-01.mtl, weapon1-prev.jpg and weapon1-prev.png; only the model names
    // have the dash and the zero.
    std::set<std::string> expected{"assets/texture0.png"};
    for (int n = 1; n <= 5; ++n) {
        const std::string model = "assets/weapon-0" + std::to_string(n);
        const std::string preview = "assets/weapon" + std::to_string(n) + "-prev";
        expected.insert({model + ".obj", model + ".mtl", preview + ".jpg", preview + ".png"});
    }
    const std::set<std::string> files = Files(FFolder / "a");
    for (const std::string& name : expected) EXPECT_TRUE(files.count(name)) << name;
    EXPECT_EQ(files, Files(FFolder / "b"));
    // Compares the assets folders alone, so the build's data folder may hold other things beside
    // them.
    EXPECT_EQ(Files(FFolder / "a" / "assets"), Files(DataDir / "assets")) << "the build's data folder";
    for (const std::string& name : files) {
        const std::string bytes = ReadFile(FFolder / "a" / name);
        // Needed because ReadFile returns the same empty string for files that are missing, and
        // two of those would compare equal.
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_EQ(bytes, ReadFile(FFolder / "b" / name)) << name;
        EXPECT_EQ(bytes, ReadFile(DataDir / name)) << name;
    }
}

// Each model as the showcase reads it: through a package, by the file name
// its form stores, from the data folder as the current folder.
TEST_F(DataGen, EachModelLoadsThroughAPackageWithOneTexturedMaterialAndItsLengthAlongMinusY) {
    const fs::path previous = fs::current_path();
    fs::current_path(DataDir);
    Fw::TObjectPtr<TTavolinAssetsManager> manager(Fw::Create<TTavolinAssetsManager>(nullptr));
    TTavolinAssetsPackage* package = manager->AddEmptyPackage("Weapons");
    for (int n = 1; n <= 5; ++n) {
        SCOPED_TRACE("weapon " + std::to_string(n));
        // The path has Windows separators, as in .\assets\weapon-01.obj, and the loader has to
        // resolve it on this platform too.
        const std::string file = ".\\assets\\weapon-0" + std::to_string(n) + ".obj";
        TModelDef* model = nullptr;
        try {
            model = TTavolinLoader::LoadUndefinedModelDefFromFile(package, file);
        } catch (const Fw::Exception& e) {
            // Records the message and goes on, so that the null check below ends the test with the
            // cause already reported.
            ADD_FAILURE() << e.Message();
        }
        ASSERT_NE(model, nullptr);

        EXPECT_GE(model->Materials().Count(), 3) << "two of its own besides the reader's default";
        int textured = 0;
        for (const auto& pair : model->Materials()) {
            const std::string& id = pair.Key;
            const TMaterialDef* material = pair.Value;
            // Materials without a texture are passed over; the count after the loop then demands
            // that exactly one had any.
            if (material->Textures() == nullptr || material->Textures()->Count() == 0) continue;
            ++textured;
            ASSERT_EQ(material->Textures()->Count(), 1) << id;
            const TTextureDef* texture = material->Textures()->Items(0);
            EXPECT_EQ(texture->Channel, TColorChannelDef::Diffuse) << id;
            const Fw::TBitmap* picture = TextureAssetServices().Bitmap(texture->AssetRef());
            ASSERT_NE(picture, nullptr) << id;
            EXPECT_EQ(picture->Width(), 256) << id;
        }
        EXPECT_EQ(textured, 1);

        // Held at the origin, about 60 units towards -Y, slim across.
        const TBoundingBox box = model->GetCombinedBoundingBox();
        // Top is the smaller Y here. With Top between -70 and -55 and Bottom between 0 and 12, the
        // model is more than 55 and less than 82 units long.
        EXPECT_LT(box.Top, -55) << "the point reaches along -Y";
        EXPECT_GT(box.Top, -70);
        EXPECT_GT(box.Bottom, 0) << "the grip end passes the origin";
        EXPECT_LT(box.Bottom, 12);
        EXPECT_LT(box.Right - box.Left, 40);
        EXPECT_LT(box.Far - box.Near, 40);
        EXPECT_TRUE(box.Left < 0 && box.Right > 0 && box.Near < 0 && box.Far > 0);
    }
    manager = nullptr;
    fs::current_path(previous);
}

// Channels are plain ints so that their differences can go below zero.
struct TColour {
    int R, G, B;
};

// Reads one pixel as red, green and blue from the top down and drops the alpha byte: 0xFF282C34
// gives 40, 44, 52. Rows are taken to follow each other without padding, and X and Y must lie
// inside the picture.
TColour At(const Fw::TBitmap& APicture, int X, int Y) {
    const std::uint32_t v = APicture.Bits()[static_cast<std::size_t>(Y) * APicture.Width() + X];
    return {static_cast<int>(v >> 16 & 255), static_cast<int>(v >> 8 & 255), static_cast<int>(v & 255)};
}

// Sum of the three channel differences, from 0 for equal colours to 765 between black and white.
int Distance(TColour A, TColour B) { return std::abs(A.R - B.R) + std::abs(A.G - B.G) + std::abs(A.B - B.B); }

TEST_F(DataGen, PreviewsShowTheModelInTheMiddleOnSlateCorners) {
    const TColour slate{40, 44, 52};
    for (int n = 1; n <= 5; ++n) {
        const std::string stem = (DataDir / "assets" / ("weapon" + std::to_string(n) + "-prev")).string();
        Fw::TBitmap png, jpeg;
        png.LoadFromFile(stem + ".png");
        jpeg.LoadFromFile(stem + ".jpg");
        // PNG is lossless, so its corners must be slate exactly; JPEG may stray by up to 9 over
        // the three channels together.
        for (const auto& [picture, name, tolerance] : {std::tuple{&png, "png", 0}, std::tuple{&jpeg, "jpg", 9}}) {
            SCOPED_TRACE(stem + "." + name);
            ASSERT_EQ(picture->Width(), 128);
            ASSERT_EQ(picture->Height(), 128);
            int off = 0;
            // Four squares of 8x8 pixels, at 0..7 and 120..127 each way, 256 pixels in all. Each
            // comparison adds 1 for a pixel that is too far off.
            for (const int cx : {0, 120})
                for (const int cy : {0, 120})
                    for (int y = cy; y < cy + 8; ++y)
                        for (int x = cx; x < cx + 8; ++x) off += Distance(At(*picture, x, y), slate) > tolerance;
            EXPECT_EQ(off, 0) << "corner pixels away from slate";
            int model = 0;
            // A distance above 60 is far beyond the JPEG tolerance, so compression noise on the
            // background isn't counted as model. 80 of the 1024 pixels are enough, as a slim shape
            // covers little of the square.
            for (int y = 48; y < 80; ++y)
                for (int x = 48; x < 80; ++x) model += Distance(At(*picture, x, y), slate) > 60;
            EXPECT_GE(model, 80) << "model pixels in the middle 32x32";
        }
        // The JPEG is the same picture.
        long difference = 0;
        // Averages the distance over all 16384 pixels, so a few strong differences at sharp edges
        // are allowed while a different picture is not.
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) difference += Distance(At(png, x, y), At(jpeg, x, y));
        EXPECT_LT(difference / (128 * 128), 8) << stem;
    }
}

TEST_F(DataGen, FloorIsAMossGreenCheckerOfSixteenPixelCells) {
    Fw::TBitmap floor;
    floor.LoadFromFile((DataDir / "assets" / "texture0.png").string());
    ASSERT_EQ(floor.Width(), 1024);
    ASSERT_EQ(floor.Height(), 1024);
    // Mean brightness of each cell's inside; the light cells are those whose
    // column and row add up to an even number.
    double darkest[2] = {1e9, 1e9}, brightest[2] = {0, 0};
    // 64 cells of 16 pixels each way make up the 1024 pixels of the picture.
    for (int cy = 0; cy < 64; ++cy)
        for (int cx = 0; cx < 64; ++cx) {
            double r = 0, g = 0, b = 0;
            // Leaves out a border of 2 pixels, so what happens at the cell edges doesn't count.
            // Each cell sums the same 144 pixels, which makes the sums comparable without dividing
            // them.
            for (int y = cy * 16 + 2; y < cy * 16 + 14; ++y)
                for (int x = cx * 16 + 2; x < cx * 16 + 14; ++x) {
                    const TColour c = At(floor, x, y);
                    r += c.R, g += c.G, b += c.B;
                }
            ASSERT_TRUE(g > r * 1.15 && g > b * 1.3) << "cell " << cx << "," << cy << " is not green";
            // 0 for a light cell and 1 for a dark one: cell (0,0) is light, (1,0) dark, (1,1)
            // light again.
            const int kind = (cx + cy) & 1;
            darkest[kind] = std::min(darkest[kind], r + g + b);
            brightest[kind] = std::max(brightest[kind], r + g + b);
        }
    // Comparing the two extremes covers every pair of a light and a dark cell, not just
    // neighbours.
    EXPECT_GT(darkest[0], brightest[1]) << "every light cell is lighter than every dark cell";
}

// ------------------------------------------------------------ form filling

TEST_F(DataGen, FillFormPutsEachFilesBase64InPlaceOfItsPlaceholder) {
    // Every padding case and the two last digits of the alphabet.
    const struct {
        // Serves as the file's name in the data folder and as the key of its line in the form.
        const char* Name;
        // The bytes FB FF BF split into the six-bit values 62, 63, 62, 63, which gives "+/+/".
        std::string Bytes, Base64;
    } files[] = {
        {"empty", "", ""},        {"one", "f", "Zg=="},         {"two", "fo", "Zm8="},
        {"three", "foo", "Zm9v"}, {"four", "foob", "Zm9vYg=="}, {"high", std::string("\xfb\xff\xbf", 3), "+/+/"},
    };
    fs::create_directories(FFolder / "data" / "sub");
    // Neither a bare @@ nor @@BASE64@@ without its colon is a placeholder, so this text has to
    // come through unchanged and starts the expected form too.
    std::string form = "object Form2: TForm2\n  Tag = '@@' @@BASE64@@ @@\n";
    std::string expected = form;
    for (const auto& f : files) {
        WriteFile(FFolder / "data" / "sub" / f.Name, f.Bytes);
        form += std::string("  ") + f.Name + " = {@@BASE64:sub/" + f.Name + "@@}\n";
        expected += std::string("  ") + f.Name + " = {" + f.Base64 + "}\n";
    }
    // Two placeholders touch here: the @@ closing the first is followed at once by the @@ opening
    // the second. This line is left out of the expected text and checked by decoding instead.
    form += "  Picture = @@BASE64:assets/texture0.png@@@@BASE64:assets/weapon1-prev.png@@\nend\n";
    WriteFile(FFolder / "template", form);
    const TRun r = Generate("--fill-form " + (FFolder / "template").string() + " " +
                            (FFolder / "out" / "form").string() + " --data-dir " + (FFolder / "data").string());
    // The small files before the pictures could all be filled in, yet one unreadable file fails
    // the whole run and no partial form may appear.
    ASSERT_EQ(r.ExitCode, 1) << "the pictures are not in this data folder";
    EXPECT_FALSE(fs::exists(FFolder / "out" / "form"));

    // Makes the pictures reachable below the data folder, so the same command now succeeds. The
    // folder "out" was never created here; the generator has to do that.
    fs::create_symlink(DataDir / "assets", FFolder / "data" / "assets");
    const TRun ok = Generate("--fill-form " + (FFolder / "template").string() + " " +
                             (FFolder / "out" / "form").string() + " --data-dir " + (FFolder / "data").string());
    ASSERT_EQ(ok.ExitCode, 0) << ok.Output;
    const std::string filled = ReadFile(FFolder / "out" / "form");
    // Must hold before going on, since the substr below throws if the filled form is shorter than
    // the expected part.
    ASSERT_EQ(filled.substr(0, expected.size()), expected);
    // The pictures come back through the framework's decoder.
    const std::string pictures = filled.substr(expected.size() + std::string("  Picture = ").size());
    const std::string floor = ReadFile(DataDir / "assets" / "texture0.png");
    const std::string preview = ReadFile(DataDir / "assets" / "weapon1-prev.png");
    // Base64 turns each started group of three bytes into four characters: 4 bytes give (4 + 2) /
    // 3 * 4 = 8. This is where the second picture begins, as nothing separates the two.
    const std::size_t floorLength = (floor.size() + 2) / 3 * 4;
    const std::vector<std::uint8_t> floorBytes =
        Fw::TBase64Encoding::DecodeStringToBytes(pictures.substr(0, floorLength));
    EXPECT_EQ(std::string(floorBytes.begin(), floorBytes.end()), floor);
    // The 5 characters taken off are the "\nend\n" after the last placeholder, which are no part
    // of the encoded picture.
    const std::vector<std::uint8_t> previewBytes =
        Fw::TBase64Encoding::DecodeStringToBytes(pictures.substr(floorLength, pictures.size() - floorLength - 5));
    EXPECT_EQ(std::string(previewBytes.begin(), previewBytes.end()), preview);
    EXPECT_EQ(pictures.substr(pictures.size() - 5), "\nend\n");
}

TEST_F(DataGen, FillFormRefusesBadPlaceholdersAndWritesNothing) {
    fs::create_directories(FFolder / "data");
    WriteFile(FFolder / "data" / "known", "x");
    // The line reported is the one where the placeholder opens, and a closing @@ on the next line
    // doesn't count. The name "." passes as relative but is a folder, so it fails only on reading.
    const struct {
        const char* Template;
        const char* Message;
    } cases[] = {
        {"a = @@BASE64:missing.png@@\n", "cannot read"},
        {"a = @@BASE64:known@@\nb = @@BASE64:data\n", "unterminated placeholder at line 2"},
        {"a = @@BASE64:known\n@@\n", "unterminated placeholder at line 1"},
        {"a = @@BASE64:@@\n", "must name a file relative to the data folder"},
        {"a = @@BASE64:/etc/hostname@@\n", "must name a file relative to the data folder"},
        {"a = @@BASE64:.@@\n", "cannot read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Template);
        WriteFile(FFolder / "template", c.Template);
        const TRun r = Generate("--fill-form " + (FFolder / "template").string() + " " + (FFolder / "form").string() +
                                " --data-dir " + (FFolder / "data").string());
        EXPECT_EQ(r.ExitCode, 1);
        EXPECT_NE(r.Output.find(c.Message), std::string::npos) << r.Output;
        // The form's path is the same for all cases, so this also relies on no earlier case having
        // written it.
        EXPECT_FALSE(fs::exists(FFolder / "form"));
    }
    const TRun missingTemplate = Generate("--fill-form " + (FFolder / "none").string() + " " +
                                          (FFolder / "form").string() + " --data-dir " + (FFolder / "data").string());
    EXPECT_EQ(missingTemplate.ExitCode, 1);
    EXPECT_NE(missingTemplate.Output.find("cannot read the template"), std::string::npos) << missingTemplate.Output;
    // Wrong command lines exit with 2, apart from the 1 for bad input: no arguments, --fill-form
    // without a data folder, a misspelled --data-dir, and two plain arguments.
    for (const char* arguments : {"", "--fill-form a b", "--fill-form a b --data c", "a b"}) {
        const TRun r = Generate(arguments);
        EXPECT_EQ(r.ExitCode, 2) << arguments;
        EXPECT_NE(r.Output.find("usage:"), std::string::npos) << arguments;
    }
}

}  // namespace
