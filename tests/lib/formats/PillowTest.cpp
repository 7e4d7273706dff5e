// Cross-checks with an independent reader and writer (Pillow): Targa and DDS
// files it writes load to its pixels, and files we write load in it to ours.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ImagingTestSupport.h"
#include "lib/formats/Tavolin.Imaging.DDS.h"
#include "lib/formats/Tavolin.Imaging.TGA.h"

using namespace Tavolin;
using namespace ImagingTest;
using F = TImageDataFormat;
namespace fs = std::filesystem;

namespace {

// "write DIR" writes Pillow's files with their decoded RGBA beside them;
// "check DIR" compares our files with the RGBA we expect, per the manifest
// lines "<file> <tolerance> <rule>": rule 1 compares colour only, rule 2
// leaves out the colour of fully transparent pixels.
const char* const Script = R"PY(
import os, random, sys
from PIL import Image

mode, folder = sys.argv[1], sys.argv[2]
if mode == "write":
    rnd = random.Random(7)
    w, h = 13, 7
    base = Image.frombytes("RGBA", (w, h), bytes(rnd.randrange(256) for _ in range(w * h * 4)))
    # Runs make the run-length packets repeat.
    for x in range(4):
        base.putpixel((x, 2), (10, 20, 30, 40))
    images = {
        "L": base.convert("L"),
        "LA": base.convert("LA"),
        "P": base.convert("RGB").quantize(200),
        "RGB": base.convert("RGB"),
        "RGBA": base,
    }
    for name, im in images.items():
        for rle in (False, True):
            file = os.path.join(folder, "pil_%s_%s.tga" % (name, "rle" if rle else "raw"))
            im.save(file, compression="tga_rle" if rle else None)
            with open(file + ".rgba", "wb") as f:
                f.write(Image.open(file).convert("RGBA").tobytes())
    file = os.path.join(folder, "pil_RGB_topdown.tga")
    images["RGB"].save(file, orientation=1)
    with open(file + ".rgba", "wb") as f:
        f.write(Image.open(file).convert("RGBA").tobytes())
    for name in ("RGB", "RGBA"):
        file = os.path.join(folder, "pil_%s.dds" % name)
        images[name].save(file)
        with open(file + ".rgba", "wb") as f:
            f.write(Image.open(file).convert("RGBA").tobytes())
else:
    failures = 0
    for line in open(os.path.join(folder, "manifest.txt")):
        name, tolerance, rule = line.split()
        tolerance, rgb_only, clear_free = int(tolerance), rule == "1", rule == "2"
        file = os.path.join(folder, name)
        try:
            got = Image.open(file).convert("RGBA").tobytes()
        except Exception as e:
            print("%s: %s" % (name, e))
            failures += 1
            continue
        want = open(file + ".rgba", "rb").read()
        if len(got) != len(want):
            print("%s: %d bytes, expected %d" % (name, len(got), len(want)))
            failures += 1
            continue
        worst = 0
        for i in range(len(got)):
            if rgb_only and i % 4 == 3:
                continue
            if clear_free and i % 4 != 3 and want[i - i % 4 + 3] == 0 and got[i - i % 4 + 3] == 0:
                continue
            worst = max(worst, abs(got[i] - want[i]))
        if worst > tolerance:
            print("%s: differs by %d" % (name, worst))
            failures += 1
    sys.exit(1 if failures else 0)
)PY";

// The system interpreter comes first, since another python3 on the search path may have no Pillow
// of its own.
std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// RGBA bytes of the first image, converted to A8R8G8B8 (B, G, R, A in memory).
Bytes ToRGBA(const TImageData& image) {
    TImage copy;
    // The conversion works in place, so it is done on a clone and the caller's image keeps its
    // format.
    EXPECT_TRUE(CloneImageData(image, copy.D));
    EXPECT_TRUE(ConvertImageData(copy.D, F::A8R8G8B8));
    Bytes out = copy.Pixels();
    // Only the first and third byte of each pixel change places: B, G, R, A of 1, 2, 3, 4 becomes
    // 3, 2, 1, 4.
    for (std::size_t i = 0; i < out.size(); i += 4) std::swap(out[i], out[i + 2]);
    return out;
}

// Gives each test a folder named after the process, with the script in it, and removes it
// afterwards. No picture or manifest of one test is therefore left for the next one in the same
// process.
class PillowTest : public ::testing::Test {
protected:
    void SetUp() override {
        FDir = fs::temp_directory_path() / ("tavolin-pillow-" + std::to_string(::getpid()));
        fs::create_directories(FDir);
        // The unnamed stream closes at the end of this statement, so the script is complete on
        // disk before RunScript starts it.
        std::ofstream(FDir / "check.py") << Script;
    }
    void TearDown() override { fs::remove_all(FDir); }
    int RunScript(const std::string& mode) const {
        // The quotes keep a temporary path with spaces in it as one argument.
        const std::string command = Python() + " '" + (FDir / "check.py").string() + "' " + mode + " '" + FDir.string() + "'";
        // This is the status from the system call, not the bare exit code: on Linux an exit code
        // of 1 comes back as 256. Callers compare it with 0 only.
        return std::system(command.c_str());
    }
    std::string PathOf(const std::string& name) const { return (FDir / name).string(); }

    fs::path FDir;
};

}  // namespace

TEST_F(PillowTest, ItsFilesLoadToItsPixels) {
    ASSERT_EQ(RunScript("write"), 0) << "Pillow (python3-pil) must be installed";
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(FDir)) {
        const std::string file = entry.path().string();
        const std::string ext = entry.path().extension().string();
        // The folder also holds check.py and the expected pixels. A name such as
        // pil_L_raw.tga.rgba has the extension .rgba, so it is passed over here.
        if (ext != ".tga" && ext != ".dds") continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::unique_ptr<TImageFileFormat> format;
        if (ext == ".tga")
            format = std::make_unique<TTargaFileFormat>();
        else
            format = std::make_unique<TDDSFileFormat>();
        TImages images;
        ASSERT_TRUE(format->LoadFromFile(file, images.A));
        EXPECT_EQ(images.A[0].Width, 13);
        EXPECT_EQ(images.A[0].Height, 7);
        EXPECT_EQ(ToRGBA(images.A[0]), ReadFileBytes(file + ".rgba"));
        ++checked;
    }
    // Five modes, each raw and run-length, make ten Targa files; the top-down one and two DDS
    // files bring them to 13. The count also stops an empty folder from passing.
    EXPECT_EQ(checked, 13);
}

TEST_F(PillowTest, OurFilesLoadInItToOurPixels) {
    std::ostringstream manifest;
    TImage source(21, 11, F::A8R8G8B8, Noise(21 * 11 * 4, 11));
    // Six equal pixels at the start of row 3, from byte 252 on, give the run-length writer a run
    // amid the noise. In memory order they are blue 0x10, green 0x20, red 0x30 and alpha 0x40.
    for (int x = 0; x < 6; ++x) std::memcpy(source.Bits() + (3 * 21 + x) * 4, "\x10\x20\x30\x40", 4);
    // A failed ASSERT leaves only this lambda, not the test: the test is marked as failed, the
    // file gets no manifest line, and the next format is still tried. Each call clones the source,
    // so the loss of one conversion does not reach the next.
    auto write = [&](TImageFileFormat& format, const std::string& name, F pixelFormat, int tolerance, int rule) {
        TImages images;
        images.A.resize(1);
        ASSERT_TRUE(CloneImageData(source.D, images.A[0]));
        ASSERT_TRUE(ConvertImageData(images.A[0], pixelFormat));
        ASSERT_TRUE(format.SaveToFile(PathOf(name), images.A));
        // What we expect Pillow to see: our own reading of our file (block
        // images at their size raised to multiples of 4).
        TImages back;
        ASSERT_TRUE(format.LoadFromFile(PathOf(name), back.A));
        // For a block format this is 24 by 12 pixels, 1152 bytes, against the 924 of the 21 by 11
        // source. The script counts a difference in length as a failure before it compares any
        // pixel.
        const Bytes rgba = ToRGBA(back.A[0]);
        WriteFileBytes(PathOf(name) + ".rgba", rgba);
        // The script splits the line at white space, so a name must contain none.
        manifest << name << " " << tolerance << " " << rule << "\n";
    };
    TTargaFileFormat tga;
    for (bool rle : {false, true}) {
        tga.SetUseRLE(rle);
        const std::string suffix = rle ? "_rle.tga" : "_raw.tga";
        // Tolerance 0 holds even for a palette: the expected pixels are read back from the written
        // file, so the loss from reducing the colours is already in them.
        write(tga, "ours_Index8" + suffix, F::Index8, 0, 0);
        write(tga, "ours_Gray8" + suffix, F::Gray8, 0, 0);
        // Pillow reads 16-bit Targa without its alpha bit.
        write(tga, "ours_A1R5G5B5" + suffix, F::A1R5G5B5, 2, 1);
        write(tga, "ours_R8G8B8" + suffix, F::R8G8B8, 0, 0);
        write(tga, "ours_A8R8G8B8" + suffix, F::A8R8G8B8, 0, 0);
    }
    TDDSFileFormat dds;
    write(dds, "ours_Gray8.dds", F::Gray8, 0, 0);
    write(dds, "ours_A8Gray8.dds", F::A8Gray8, 0, 0);
    write(dds, "ours_R8G8B8.dds", F::R8G8B8, 0, 0);
    write(dds, "ours_A8R8G8B8.dds", F::A8R8G8B8, 0, 0);
    // The colour of a transparent DXT1 pixel carries no meaning.
    write(dds, "ours_DXT1.dds", F::DXT1, 2, 2);
    // Two decoders may round the blended colours of a block differently, hence the tolerance of 2.
    // Rule 0 also compares the colour of transparent pixels, which these formats store apart from
    // alpha.
    write(dds, "ours_DXT3.dds", F::DXT3, 2, 0);
    write(dds, "ours_DXT5.dds", F::DXT5, 2, 0);
    write(dds, "ours_ATI1N.dds", F::ATI1N, 2, 0);
    write(dds, "ours_ATI2N.dds", F::ATI2N, 2, 0);
    // The manifest is written and closed within this statement, before the script below opens it.
    std::ofstream(PathOf("manifest.txt")) << manifest.str();
    // The script goes through all the lines before it exits with 1, so a single run prints each
    // file that differs.
    EXPECT_EQ(RunScript("check"), 0);
}
