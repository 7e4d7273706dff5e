// The bitmap's picture codecs against files of another writer and reader
// (Python's imaging library) and against broken and hostile files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Streams.h"

namespace {

using namespace Fw;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The system interpreter, where Debian installs the imaging library.
constexpr const char* Python = "/usr/bin/python3";

// Gives each test a folder of its own, through which the C++ side and the Python scripts exchange
// pictures and reference pixels as files.
class BitmapFiles : public testing::Test {
protected:
    void SetUp() override {
        FDir = fs::temp_directory_path() /
               ("tavolin-bitmap-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what a run that did not reach TearDown may have left under the same name, so that
        // no old reference is compared.
        fs::remove_all(FDir);
        fs::create_directories(FDir);
    }
    void TearDown() override { fs::remove_all(FDir); }

    std::string PathOf(const std::string& AName) const { return (FDir / AName).string(); }

    // Runs a Python script with the folder and AArgs as its arguments; true
    // on success.
    bool RunPython(const std::string& AScript, const std::string& AArgs = "") const {
        const std::string script = PathOf("script.py");
        // The unnamed stream is destroyed at the end of the statement, which writes out and closes
        // the script before the interpreter opens it.
        std::ofstream(script) << AScript;
        // The paths are quoted but AArgs is not, so the shell splits it into separate arguments; a
        // file name in it must contain no spaces. Python's error output goes to python.log for the
        // failure message below.
        const std::string command = std::string(Python) + " '" + script + "' '" + FDir.string() + "' " + AArgs + " 2>'" +
                                    PathOf("python.log") + "'";
        const bool ok = std::system(command.c_str()) == 0;
        if (!ok) {
            std::ifstream log(PathOf("python.log"));
            ADD_FAILURE() << "Python failed: " << std::string(std::istreambuf_iterator<char>(log), {});
        }
        return ok;
    }

    fs::path FDir;
};

// A file that cannot be opened gives an empty result, not an error, so callers have to look at the
// size.
Bytes FileBytes(const std::string& AFile) {
    std::ifstream f(AFile, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Reads the reference a script wrote: width and height (32-bit little
// endian), then R, G, B, A bytes.
struct TReference {
    std::uint32_t Width = 0;
    std::uint32_t Height = 0;
    Bytes Rgba;
};

TReference ReadReference(const std::string& AFile) {
    const Bytes data = FileBytes(AFile);
    TReference ref;
    // A missing or cut file leaves 0 x 0, which then fails the size checks in ExpectPixels.
    if (data.size() < 8) return ref;
    // Each byte is widened to 32 bits before its shift, so the top one cannot reach the sign bit
    // of an int. The bytes 25 00 00 00 give 0x25 = 37.
    auto le = [&](std::size_t AAt) {
        return std::uint32_t{data[AAt]} | std::uint32_t{data[AAt + 1]} << 8 | std::uint32_t{data[AAt + 2]} << 16 |
               std::uint32_t{data[AAt + 3]} << 24;
    };
    ref.Width = le(0);
    ref.Height = le(4);
    ref.Rgba.assign(data.begin() + 8, data.end());
    return ref;
}

// Compares a bitmap with reference pixels: every channel within the
// tolerance; with AClearIsAnyColour, only the alpha where the reference is
// fully transparent (decoders differ in the colour they give such pixels).
void ExpectPixels(const TBitmap& ABitmap, const TReference& ARef, int ATolerance, const std::string& AName,
                  bool AClearIsAnyColour) {
    // A failed ASSERT leaves only this function, and the calling loop goes on to its next file.
    // The size checks must come first, since the loop below indexes both pixel arrays by the
    // reference's size.
    ASSERT_EQ(static_cast<std::uint32_t>(ABitmap.Width()), ARef.Width) << AName;
    ASSERT_EQ(static_cast<std::uint32_t>(ABitmap.Height()), ARef.Height) << AName;
    ASSERT_EQ(ARef.Rgba.size(), std::size_t{ARef.Width} * ARef.Height * 4) << AName;
    int mismatches = 0;
    // Pixels are compared row by row without gaps, so i means x = i % Width and y = i / Width.
    // Five bad pixels end the comparison, which keeps a wholly wrong picture from flooding the
    // log.
    for (std::size_t i = 0; i < std::size_t{ARef.Width} * ARef.Height && mismatches < 5; ++i) {
        const TAlphaColor c = ABitmap.Bits()[i];
        const int got[4] = {TAlphaColorRec::R(c), TAlphaColorRec::G(c), TAlphaColorRec::B(c), TAlphaColorRec::A(c)};
        const std::uint8_t* want = ARef.Rgba.data() + i * 4;
        // Channel 3 is alpha; starting there skips the colour of a pixel that is fully clear in
        // the reference.
        for (int k = AClearIsAnyColour && want[3] == 0 ? 3 : 0; k < 4; ++k)
            if (std::abs(got[k] - want[k]) > ATolerance) {
                ADD_FAILURE() << AName << ": pixel " << i % ARef.Width << "," << i / ARef.Width << " channel " << k
                              << " is " << got[k] << ", the other reader says " << int{want[k]};
                ++mismatches;
                break;
            }
    }
}

// A picture with hard edges, gradients and alpha.
void TestPicture(TBitmap& ABitmap, std::int32_t AWidth, std::int32_t AHeight, bool AOpaque) {
    // The picture depends on the arguments alone, so a test can build it again instead of keeping
    // it. At 37 x 21 red runs from 0 to 255 across, green from 0 to 255 down, and blue jumps from
    // 40 to 220 at x = 18.
    ABitmap.SetSize(AWidth, AHeight);
    TBitmapData data;
    EXPECT_TRUE(ABitmap.Map(TMapAccess::Write, data));
    for (std::int32_t y = 0; y < AHeight; ++y)
        for (std::int32_t x = 0; x < AWidth; ++x) {
            // The max keeps a picture one pixel wide from dividing by zero.
            const auto r = static_cast<std::uint8_t>(x * 255 / std::max(1, AWidth - 1));
            const auto g = static_cast<std::uint8_t>(y * 255 / std::max(1, AHeight - 1));
            const auto b = static_cast<std::uint8_t>(x < AWidth / 2 ? 40 : 220);
            // Alpha wraps round: x + y = 7 gives 259 % 256 = 3. The pixel at 0,0 has alpha 0.
            const auto a = static_cast<std::uint8_t>(AOpaque ? 255 : (x + y) * 37 % 256);
            data.SetPixel(x, y, TAlphaColorRec::Make(a, r, g, b));
        }
    ABitmap.Unmap(data);
}

// Writes "<name>.rgba" for every picture file named on the command line
// after the folder: the pixels as the imaging library decodes them.
constexpr const char* DumpScript = R"PY(
import struct, sys
from PIL import Image
folder = sys.argv[1]
for name in sys.argv[2:]:
    with Image.open(folder + '/' + name) as im:
        im.load()
        rgba = im.convert('RGBA')
    with open(folder + '/' + name + '.rgba', 'wb') as f:
        f.write(struct.pack('<II', *rgba.size) + rgba.tobytes())
)PY";

// The files are all written first and decoded by one Python run; the second loop rebuilds each
// source and compares. The last argument of ExpectPixels is false, so even the colour of a clear
// pixel must survive in PNG and BMP.
TEST_F(BitmapFiles, AnotherReaderReadsTheWrittenFiles) {
    struct TCase {
        const char* Name;
        bool Opaque;
        int Tolerance;
    };
    // JPEG drops alpha and loses a little; PNG and BMP keep every bit.
    const TCase cases[] = {{"written.png", false, 0}, {"written.bmp", false, 0}, {"written.jpg", true, 12}};
    std::string names;
    for (const TCase& c : cases) {
        TBitmap source;
        TestPicture(source, 37, 21, c.Opaque);
        source.SaveToFile(PathOf(c.Name));
        names += std::string(" ") + c.Name;
    }
    ASSERT_TRUE(RunPython(DumpScript, names));
    for (const TCase& c : cases) {
        TBitmap source;
        TestPicture(source, 37, 21, c.Opaque);
        ExpectPixels(source, ReadReference(PathOf(std::string(c.Name) + ".rgba")), c.Tolerance, c.Name, false);
    }
}

// Files in the variants other writers produce, with the pixels the imaging
// library reads from them (or, where noted, the pixels they were made from).
constexpr const char* VariantsScript = R"PY(
import struct, sys, zlib
from PIL import Image
folder = sys.argv[1]

def reference(name, im):
    with open(folder + '/' + name + '.rgba', 'wb') as f:
        f.write(struct.pack('<II', *im.size) + im.convert('RGBA').tobytes())

def save(name, im, **options):
    im.save(folder + '/' + name, **options)
    with Image.open(folder + '/' + name) as back:
        back.load()
        reference(name, back)

def colourful(w, h):
    im = Image.new('RGB', (w, h))
    im.putdata([((x * 13) % 256, (y * 29) % 256, ((x ^ y) * 7) % 256) for y in range(h) for x in range(w)])
    return im

def paletted(w, h, colours):
    im = Image.new('P', (w, h))
    im.putpalette([v for i in range(256) for v in ((i * 71) % 256, (i * 113) % 256, (i * 37) % 256)])
    im.putdata([(x * 3 + y * 5) % colours for y in range(h) for x in range(w)])
    return im

def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))

# PNG: palette with partial transparency, 1-bit grey, grey with alpha.
save('palette.png', paletted(20, 12, 16), transparency=bytes(range(0, 256, 17)))
save('bilevel.png', paletted(19, 5, 2).convert('1'))
save('grey-alpha.png', Image.merge('LA', (paletted(9, 7, 200).convert('L'), paletted(9, 7, 97).convert('L'))))

# PNG, 16-bit grey: the high byte of each sample.
grey16 = [(x * 4099 + y * 257) % 65536 for y in range(6) for x in range(11)]
im = Image.new('I;16', (11, 6))
im.putdata(grey16)
im.save(folder + '/grey16.png')
reference('grey16.png', Image.frombytes('L', (11, 6), bytes(v >> 8 for v in grey16)))

# PNG, Adam7-interlaced RGBA, written here.
w, h = 13, 11
pixels = [((x * 19) % 256, (y * 23) % 256, (x * y) % 256, (x + y * 7) % 256) for y in range(h) for x in range(w)]
raw = b''
for xs, ys, dx, dy in ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)):
    if xs >= w:
        continue
    for y in range(ys, h, dy):
        raw += b'\0' + b''.join(bytes(pixels[y * w + x]) for x in range(xs, w, dx))
with open(folder + '/interlaced.png', 'wb') as f:
    f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 1)) +
            chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
im = Image.new('RGBA', (w, h))
im.putdata(pixels)
reference('interlaced.png', im)

# JPEG: grey, progressive with subsampled colour.
save('grey.jpg', colourful(23, 17).convert('L'), quality=90)
save('progressive.jpg', colourful(40, 24), quality=85, progressive=True)

# JPEG, CMYK (stored inverted, with an Adobe marker): blocks of
# cyan, red, black, white, a mid grey and a half-inked orange.
blocks = [(255, 0, 0, 0), (0, 255, 255, 0), (0, 0, 0, 255), (0, 0, 0, 0), (0, 0, 0, 128), (0, 128, 255, 64)]
im = Image.new('CMYK', (48, 8))
im.putdata([blocks[x // 8] for y in range(8) for x in range(48)])
im.save(folder + '/cmyk.jpg', quality=95)
rgb = [tuple(round((255 - v) * (255 - k) / 255) for v in (c, m, y)) for c, m, y, k in blocks]
im = Image.new('RGB', (48, 8))
im.putdata([rgb[x // 8] for y in range(8) for x in range(48)])
reference('cmyk.jpg', im)

# GIF: interlaced, with a transparent colour.
save('interlaced.gif', paletted(21, 19, 32), transparency=5, interlace=True)

# BMP: 1, 8 and 24 bits a pixel, odd widths (padded rows).
save('bilevel.bmp', paletted(13, 3, 2).convert('1'))
save('palette.bmp', paletted(9, 7, 64))
save('rgb.bmp', colourful(5, 3))
)PY";

TEST_F(BitmapFiles, ReadsTheVariantsOtherWritersProduce) {
    // The script leaves each picture beside its reference, which has the same name with .rgba
    // added, so nothing below can be checked if it fails.
    ASSERT_TRUE(RunPython(VariantsScript));
    struct TCase {
        const char* Name;
        int Tolerance;
    };
    // The imaging library decodes JPEG with the same kind of decoder; the
    // CMYK reference is the exact conversion of the original inks.
    const TCase cases[] = {{"palette.png", 0},     {"bilevel.png", 0},     {"grey-alpha.png", 0},
                           {"grey16.png", 0},      {"interlaced.png", 0},  {"grey.jpg", 2},
                           {"progressive.jpg", 2}, {"cmyk.jpg", 6},        {"interlaced.gif", 0},
                           {"bilevel.bmp", 0},     {"palette.bmp", 0},     {"rgb.bmp", 0}};
    // Two references as examples: the 16-bit grey at 1,1 is 4099 + 257 = 4356, whose high byte is
    // 17; the orange ink (0, 128, 255, 64) becomes red 191, green 127 * 191 / 255 = 95 and blue 0.
    for (const TCase& c : cases) {
        TBitmap bmp;
        try {
            bmp.LoadFromFile(PathOf(c.Name));
        } catch (const Exception& E) {
            // A refused variant is reported and the loop goes on, so one run can show several
            // failing variants.
            ADD_FAILURE() << c.Name << ": " << E.what();
            continue;
        }
        ExpectPixels(bmp, ReadReference(PathOf(std::string(c.Name) + ".rgba")), c.Tolerance, c.Name, true);
    }
}

// ---------------------------------------------------------------------------
// Broken and hostile files

// 2x2 GIF, palette red, green, blue, white.
const Bytes SmallGif = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x02, 0x00, 0x81, 0x00, 0x00, 0xFF,
                        0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x2C, 0x00, 0x00,
                        0x00, 0x00, 0x02, 0x00, 0x02, 0x00, 0x00, 0x02, 0x03, 0x44, 0xA8, 0x15, 0x00, 0x3B};

// Copies the bytes out, since the stream is gone once the function returns.
Bytes Encoded(const TBitmap& ABitmap, TBitmapFileFormat AFormat) {
    TMemoryStream stream;
    ABitmap.SaveToStream(stream, AFormat);
    const auto* p = static_cast<const std::uint8_t*>(stream.Memory());
    return Bytes(p, p + stream.Size());
}

std::size_t Find(const Bytes& AData, const std::string& AWhat) {
    const Bytes what(AWhat.begin(), AWhat.end());
    const auto at = std::search(AData.begin(), AData.end(), what.begin(), what.end());
    // Not found is the array's own size, so callers compare with it before they index.
    return at == AData.end() ? AData.size() : static_cast<std::size_t>(at - AData.begin());
}

// The cases are collected first and then run through one loop, which asks three things of each: an
// EReadError, a message that holds the given name, and a target bitmap that is left as it was.
TEST(BitmapCodecs, BrokenAndHostileFilesAreRefusedCleanly) {
    TBitmap noisy(64, 64);
    {
        TBitmapData data;
        ASSERT_TRUE(noisy.Map(TMapAccess::Write, data));
        std::uint32_t seed = 12345;
        for (int i = 0; i < 64 * 64; ++i) {
            // The fixed seed and arithmetic that wraps at 32 bits give the same noise in every
            // run. The OR below sets alpha to 255, so only the colour varies.
            seed = seed * 1664525u + 1013904223u;
            data.SetPixel(i % 64, i / 64, seed | 0xFF000000u);
        }
        noisy.Unmap(data);
    }
    const Bytes jpeg = Encoded(noisy, TBitmapFileFormat::JPEG);
    const Bytes png = Encoded(noisy, TBitmapFileFormat::PNG);
    const Bytes bmp = Encoded(noisy, TBitmapFileFormat::BMP);

    struct TCase {
        std::string Name;
        Bytes Data;
        bool TooLarge;  // refused by the size check, before decoding
    };
    std::vector<TCase> cases;
    // Huffman code counts summing to 510 (a table holds at most 256 codes).
    cases.push_back({"JPEG Huffman table overflow", {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0xFF, 0x00, 0xFF, 0xFF}, false});
    cases.push_back({"JPEG cut inside its scan", Bytes(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), false});
    {
        Bytes big = jpeg;  // frame header: marker, length, precision, height, width
        const std::size_t sof = Find(big, "\xFF\xC0");
        ASSERT_LT(sof + 9, big.size());
        // 0xFDE8 is 65000, high byte first. Marker, length and precision take 2 + 2 + 1 bytes, so
        // the height starts at 5 and the width at 7.
        big[sof + 5] = big[sof + 7] = 0xFD;
        big[sof + 6] = big[sof + 8] = 0xE8;
        cases.push_back({"JPEG announcing 65000 x 65000", big, true});
    }
    {
        Bytes bad = png;  // the checksum after the first image data chunk
        const std::size_t idat = Find(bad, "IDAT");
        ASSERT_LT(idat, bad.size());
        const std::size_t length = std::size_t{bad[idat - 4]} << 24 | std::size_t{bad[idat - 3]} << 16 |
                                   std::size_t{bad[idat - 2]} << 8 | bad[idat - 1];
        // Flips one bit of the checksum and leaves the picture data intact, so a reader that
        // ignored checksums would accept the file.
        bad[idat + 4 + length] ^= 0x01;
        cases.push_back({"PNG image data failing its checksum", bad, false});
    }
    {
        Bytes big = SmallGif;  // logical screen 65535 x 65535
        big[6] = big[7] = big[8] = big[9] = 0xFF;
        cases.push_back({"GIF screen of 65535 x 65535", big, true});
    }
    // The frame starts at byte 25, after header and palette, so 38 of the 42 bytes end inside it.
    cases.push_back({"GIF cut inside its image", Bytes(SmallGif.begin(), SmallGif.begin() + 38), false});
    {
        Bytes none(SmallGif.begin(), SmallGif.begin() + 25);
        // The end byte is put back, so the file is closed properly and only the frame is absent.
        none.push_back(0x3B);
        cases.push_back({"GIF without an image", none, false});
    }
    cases.push_back({"BMP cut inside its rows", Bytes(bmp.begin(), bmp.end() - 100), false});
    {
        Bytes big = bmp;  // width and height of the info header
        // Both fields are 32 bits, low byte first: 30 75 00 00 is 0x7530 = 30000. All four bytes
        // are set, so nothing of the old size remains.
        big[18] = big[22] = 0x30;
        big[19] = big[23] = 0x75;
        big[20] = big[24] = big[21] = big[25] = 0;
        cases.push_back({"BMP announcing 30000 x 30000", big, true});
    }

    for (const TCase& c : cases) {
        TBitmap target(3, 2);
        target.Clear(0xFF112233u);
        try {
            target.LoadFromMemory(c.Data.data(), c.Data.size(), "sample");
            ADD_FAILURE() << c.Name << " was accepted";
        } catch (const EReadError& E) {
            const std::string message = E.what();
            EXPECT_NE(message.find("sample"), std::string::npos) << c.Name << ": " << message;
            // Holds both ways: the size cases must say "too large" and the others must not, so a
            // refusal for the wrong reason fails too.
            EXPECT_EQ(message.find("too large") != std::string::npos, c.TooLarge) << c.Name << ": " << message;
        }
        // An ASSERT, since the next line reads index 5, the last of 3 x 2 pixels.
        ASSERT_EQ(target.Width(), 3) << c.Name;
        EXPECT_EQ(target.Bits()[5], 0xFF112233u) << c.Name;
    }
    // The intact files still decode.
    for (const Bytes* data : {&jpeg, &png, &bmp}) {
        TBitmap back;
        // Shows that the refusals above come from the damage and not from the files it was done
        // to.
        back.LoadFromMemory(data->data(), data->size());
        EXPECT_EQ(back.Width(), 64);
    }
}

// An 8x8 grey gradient as a progressive JPEG: one scan for the DC
// coefficients, then for each of the 63 AC coefficients a first scan that
// drops ARefinements bits and ARefinements scans that add them back.
Bytes ManyScanJpeg(int ARefinements) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    // The error manager must be set before the compressor is created, since creating it can
    // already report an error. The standard one ends the process on a fatal error.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer the library allocates one itself and grows it as needed; it belongs to
    // the caller, hence the free at the end.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = 8;
    info.image_height = 8;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so that has to be set first.
    jpeg_set_defaults(&info);
    std::vector<jpeg_scan_info> scans{{1, {0}, 0, 0, 0, 0}};
    for (int k = 1; k < 64; ++k) {
        // The last two numbers are the bit positions before and after the scan. With 3 refinements
        // they run (0, 3), (3, 2), (2, 1), (1, 0). In all there are 1 + 63 * (1 + ARefinements)
        // scans: 253 for 3 and 631 for 9.
        scans.push_back({1, {0}, k, k, 0, ARefinements});
        for (int a = ARefinements; a > 0; --a) scans.push_back({1, {0}, k, k, a, a - 1});
    }
    // The compressor keeps this pointer, so the vector must be complete by now, as another
    // push_back could move its contents, and must live until the compression ends.
    info.scan_info = scans.data();
    info.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&info, TRUE);
    std::uint8_t row[8];
    while (info.next_scanline < 8) {
        // The library advances next_scanline with each row written, which ends the loop. The
        // largest value is 7 * 30 + 7 * 4 = 238, so it fits the byte.
        for (int x = 0; x < 8; ++x) row[x] = static_cast<std::uint8_t>(x * 30 + info.next_scanline * 4);
        JSAMPROW rows[1] = {row};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // Buffer and size describe the whole file only after the finish call. Destroying the
    // compressor does not free the buffer.
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

TEST(BitmapCodecs, ProgressiveJpegScansAreLimited) {
    // 253 scans decode; 631 are refused before the picture is refined again
    // and again.
    const Bytes fine = ManyScanJpeg(3), crafted = ManyScanJpeg(9);
    TBitmap bmp;
    bmp.LoadFromMemory(fine.data(), fine.size());
    ASSERT_EQ(bmp.Width(), 8);
    // Pixel 7,7 was written as 238; the 6 allows for what JPEG loses.
    EXPECT_NEAR(TAlphaColorRec::R(bmp.Bits()[7 * 8 + 7]), 7 * 30 + 7 * 4, 6);
    try {
        bmp.LoadFromMemory(crafted.data(), crafted.size(), "crafted");
        ADD_FAILURE() << "631 scans were accepted";
    } catch (const EReadError& E) {
        // The word in the message tells this limit from other reasons for refusing the file.
        EXPECT_NE(std::string(E.what()).find("scans"), std::string::npos) << E.what();
    }
}

TEST(BitmapCodecs, GifFrameSitsOnItsScreenWithTransparency) {
    // A 3x3 screen; the 2x2 frame at (1,1) with white (index 3) transparent.
    Bytes gif(SmallGif.begin(), SmallGif.begin() + 25);
    gif[6] = gif[8] = 3;
    const Bytes control = {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x03, 0x00};
    // The control block has to stand between palette and frame, since it applies to the frame that
    // follows it.
    gif.insert(gif.end(), control.begin(), control.end());
    Bytes frame(SmallGif.begin() + 25, SmallGif.end());
    frame[1] = frame[3] = 1;  // left, top
    gif.insert(gif.end(), frame.begin(), frame.end());

    TBitmap bmp;
    bmp.LoadFromMemory(gif.data(), gif.size());
    ASSERT_EQ(bmp.Width(), 3);
    ASSERT_EQ(bmp.Height(), 3);
    // The frame covers x and y from 1 to 2 with red, green, blue and white. White is the
    // transparent index, so its corner is 0, like the screen outside the frame.
    const std::uint32_t want[9] = {0, 0, 0, 0, 0xFFFF0000u, 0xFF00FF00u, 0, 0xFF0000FFu, 0};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(bmp.Bits()[i], want[i]) << i % 3 << "," << i / 3;
}

}  // namespace
