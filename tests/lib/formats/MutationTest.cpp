// A bounded mutation loop over both readers: every damaged input loads,
// answers false or raises EImagingError; nothing else.
#include <gtest/gtest.h>

#include "ImagingTestSupport.h"
#include "framework/rtl/Streams.h"
#include "lib/formats/Tavolin.Imaging.DDS.h"
#include "lib/formats/Tavolin.Imaging.TGA.h"

using namespace Tavolin;
using namespace ImagingTest;
using F = TImageDataFormat;

namespace {

// Valid files of several kinds, as seeds.
std::vector<Bytes> Seeds(TImageFileFormat& format, const std::vector<F>& formats, bool rleToo) {
    std::vector<Bytes> seeds;
    for (F f : formats) {
        TImages images;
        images.A.resize(1);
        // Neither 9 nor 6 is a multiple of four, so the block formats get edge blocks that the
        // picture fills only in part.
        CreateImageData(9, 6, F::A8R8G8B8, images.A[0]);
        std::memcpy(images.A[0].Bits, Noise(9 * 6 * 4, static_cast<std::uint32_t>(f)).data(), 9 * 6 * 4);
        // Forty bytes are ten equal pixels: the whole first row of nine and one pixel of the
        // second.
        std::memset(images.A[0].Bits, 0x44, 40);  // runs
        ConvertImageData(images.A[0], f);
        // With rleToo false only the pass with 0 runs. With true each format gives a raw seed and
        // a run-length one, so six formats make twelve seeds.
        for (int rle = 0; rle <= (rleToo ? 1 : 0); ++rle) {
            SetImagingOption(ImagingTargaRLE, rle);
            Fw::TBytesStream stream;
            EXPECT_TRUE(format.SaveToStream(stream, images.A));
            seeds.push_back(stream.Bytes());
        }
    }
    return seeds;
}

// A xorshift generator and the edits it drives. State must not start at zero, or Next would return
// zero for good. The same start gives the same edits, so a failing round can be repeated.
struct TMutator {
    std::uint32_t State;
    std::uint32_t Next() {
        State ^= State << 13;
        State ^= State >> 17;
        State ^= State << 5;
        return State;
    }
    Bytes Mutate(Bytes b) {
        const int edits = 1 + Next() % 4;
        // A truncation at offset 0 leaves nothing to edit, and the modulo by the size below needs
        // at least one byte, so the loop then ends early.
        for (int e = 0; e < edits && !b.empty(); ++e) {
            const std::size_t at = Next() % b.size();
            switch (Next() % 6) {
                case 0: b[at] ^= static_cast<std::uint8_t>(1u << (Next() % 8)); break;
                case 1: b[at] = static_cast<std::uint8_t>(Next()); break;
                case 2: b[at] = (Next() & 1) ? 0xFF : 0x00; break;
                case 3: b.resize(at); break;  // truncation
                // One extra byte moves all that follows it, so later fields and pixels are read
                // out of step.
                case 4: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(Next())); break;
                case 5:  // a header field set to an extreme
                    // As signed numbers the two values are -1 and the largest 32-bit one. Within
                    // three bytes of the end the value does not fit and this edit changes nothing.
                    if (at + 4 <= b.size()) Put32(b, at, (Next() & 1) ? 0xFFFFFFFFu : 0x7FFFFFFFu);
                    break;
            }
        }
        return b;
    }
};

// Takes the seeds in turn, so 10000 rounds over twelve of them damage each one about 833 times. An
// exception of another type is not caught here and fails the test.
void RunLoop(TImageFileFormat& format, const std::vector<Bytes>& seeds, int rounds) {
    TMutator m{0x9E3779B9u};
    int loaded = 0, refused = 0, errors = 0;
    for (int i = 0; i < rounds; ++i) {
        const Bytes input = m.Mutate(seeds[static_cast<std::size_t>(i) % seeds.size()]);
        TImages images;
        try {
            if (format.LoadFromMemory(input.data(), static_cast<std::int32_t>(input.size()), images.A)) {
                ++loaded;
                ASSERT_TRUE(AreImagesValid(images.A));
                // Whatever loads can be converted and handed on.
                ASSERT_TRUE(ConvertImageData(images.A[0], F::A8R8G8B8));
            } else {
                ++refused;
                // Neither a refusal nor an error may leave a half-loaded picture in the array.
                ASSERT_TRUE(images.A.empty());
            }
        } catch (const EImagingError&) {
            ++errors;
            ASSERT_TRUE(images.A.empty());
        }
    }
    // Guards against a loop that proves nothing: some inputs must survive their damage and some
    // must reach the error path. Plain refusals are not required, as a reader may raise an error
    // instead.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(errors, 0);
    (void)refused;
}

}  // namespace

TEST(ImagingMutation, TargaReader) {
    TTargaFileFormat tga;
    RunLoop(tga, Seeds(tga, {F::Index8, F::Gray8, F::A8Gray8, F::A1R5G5B5, F::R8G8B8, F::A8R8G8B8}, true), 10000);
    tga.SetUseRLE(false);
}

TEST(ImagingMutation, DDSReader) {
    TDDSFileFormat dds;
    std::vector<Bytes> seeds = Seeds(dds, {F::Gray8, F::A8Gray8, F::R5G6B5, F::R8G8B8, F::A8R8G8B8, F::A16B16G16R16F,
                                           F::DXT1, F::DXT5, F::ATI2N},
                                     false);
    // A file with mip levels and a cube map among the seeds.
    TImages mips;
    mips.A.resize(4);
    // The shift halves both sides each time: 8, 4, 2 and 1, a chain down to a single pixel.
    for (int i = 0; i < 4; ++i) CreateImageData(8 >> i, 8 >> i, F::R8G8B8, mips.A[static_cast<std::size_t>(i)]);
    Fw::TBytesStream stream;
    ASSERT_TRUE(dds.SaveToStream(stream, mips.A));
    seeds.push_back(stream.Bytes());
    // Set only after the mip file is saved, so that file stays a plain texture. The depth of 6
    // matches the six faces below.
    dds.SetSaveCubeMap(true);
    dds.SetSaveDepth(6);
    TImages faces;
    faces.A.resize(6);
    for (auto& f : faces.A) CreateImageData(4, 4, F::DXT1, f);
    Fw::TBytesStream cube;
    ASSERT_TRUE(dds.SaveToStream(cube, faces.A));
    seeds.push_back(cube.Bytes());
    RunLoop(dds, seeds, 10000);
}
