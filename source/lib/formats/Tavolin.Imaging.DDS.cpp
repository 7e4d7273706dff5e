/*
 * Loads and saves DirectDraw Surface data as a flat list of images: mip levels, cube faces with
 * their levels, or volume slices level by level. Loading parses the 128 header bytes, lets
 * ChooseFormat pick a pixel format, adds up the byte counts of the images against the input that
 * remains, and creates the images after that sum has passed. Saving fills the header from the
 * first image, then brings the following ones to its format and to the size expected at their
 * place. Both directions take sizes from LevelDimensions and volume counts from
 * VolumeLevelImageCount, so the two must stay in step with the file order. The loaded and save
 * settings are fields of the format object: a load overwrites the former, a save reads the latter.
 */
#include "lib/formats/Tavolin.Imaging.DDS.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "lib/formats/Tavolin.Imaging.IO.h"

namespace Tavolin {

namespace {

using F = TImageDataFormat;

// The first character lands in the lowest byte: 'D', 'D', 'S', ' ' gives 0x20534444. Going through
// uint8_t keeps a negative char from spreading its sign over the higher bytes.
constexpr std::uint32_t FourCC(char a, char b, char c, char d) {
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>(a)) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16) |
           (static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24);
}

constexpr std::uint32_t DDSMagic = FourCC('D', 'D', 'S', ' ');
// The prefix tells the header field a bit belongs to: DDSD Flags, DDPF PFFlags, DDSCAPS Caps,
// DDSCAPS2 Caps2. Values repeat between fields, as 0x8 does for DDSD_PITCH and DDSCAPS_COMPLEX, so
// a bit must be tested against its own field.
constexpr std::uint32_t DDSD_PITCH = 0x8;
constexpr std::uint32_t DDSD_LINEARSIZE = 0x80000;
constexpr std::uint32_t DDSD_DEPTH = 0x800000;
constexpr std::uint32_t DDPF_ALPHAPIXELS = 0x1;
constexpr std::uint32_t DDPF_FOURCC = 0x4;
constexpr std::uint32_t DDPF_RGB = 0x40;
constexpr std::uint32_t DDPF_LUMINANCE = 0x20000;
constexpr std::uint32_t DDPF_BUMPLUMINANCE = 0x40000;
constexpr std::uint32_t DDPF_BUMPDUDV = 0x80000;
constexpr std::uint32_t DDSCAPS_COMPLEX = 0x8;
constexpr std::uint32_t DDSCAPS_TEXTURE = 0x1000;
constexpr std::uint32_t DDSCAPS_MIPMAP = 0x400000;
constexpr std::uint32_t DDSCAPS2_CUBEMAP = 0x200;
// The first of six face bits; shifted left by 0 to 5 it covers 0x400 to 0x8000.
constexpr std::uint32_t DDSCAPS2_POSITIVEX = 0x400;
constexpr std::uint32_t DDSCAPS2_VOLUME = 0x200000;

// Not the byte layout of the file: the bytes between offsets 32 and 76 are left out. Parse fills
// the members by position, so a change of their order has to be made there too.
struct TDDSHeader {
    std::uint32_t Magic, Size, Flags, Height, Width, PitchOrLinearSize, Depth, MipMapCount;
    std::uint32_t PFSize, PFFlags, PFFourCC, PFBitCount, RedMask, GreenMask, BlueMask, AlphaMask;
    std::uint32_t Caps, Caps2;
};

// Copies instead of casting the pointer, since b + at need not be aligned for a 32-bit read. Bytes
// are taken in the machine's own order, as Put32 writes them.
std::uint32_t Get32(const std::uint8_t* b, int at) {
    std::uint32_t v;
    std::memcpy(&v, b + at, 4);
    return v;
}
void Put32(std::uint8_t* b, int at, std::uint32_t v) { std::memcpy(b + at, &v, 4); }

// Offsets count from the magic number. The last field read ends at byte 116, within the 128 bytes
// the caller must supply.
TDDSHeader Parse(const std::uint8_t* b) {
    return {Get32(b, 0),  Get32(b, 4),  Get32(b, 8),   Get32(b, 12),  Get32(b, 16),  Get32(b, 20),
            Get32(b, 24), Get32(b, 28), Get32(b, 76),  Get32(b, 80),  Get32(b, 84),  Get32(b, 88),
            Get32(b, 92), Get32(b, 96), Get32(b, 100), Get32(b, 104), Get32(b, 108), Get32(b, 112)};
}

// Alpha is compared along with the colours, so a header with fitting colour masks but another
// alpha mask does not match.
bool MasksMatch(F format, const TDDSHeader& h) {
    const TBitFieldLayout& l = BitFieldLayoutOf(format);
    return l.AMask == h.AlphaMask && l.RMask == h.RedMask && l.GMask == h.GreenMask && l.BMask == h.BlueMask;
}

// The order of the list decides when two layouts would match; None when there is no match.
F FirstMatching(std::initializer_list<F> formats, const TDDSHeader& h) {
    for (F f : formats)
        if (MasksMatch(f, h)) return f;
    return F::None;
}

// The pixel format of the header, with the red/blue exchange it asks for.
F ChooseFormat(const TDDSHeader& h, bool& swapRB) {
    // Cleared first, so the early returns below leave no exchange behind unless they set it.
    swapRB = false;
    const std::uint32_t pf = h.PFFlags;
    F format = F::None;
    if (pf & DDPF_FOURCC) {
        // The field holds either a small number or four packed characters. WriteImages writes the
        // same codes, so a format added here needs its counterpart there.
        switch (h.PFFourCC) {
            case 36: return F::A16B16G16R16;
            case 111: return F::R16F;
            case 113: return F::A16B16G16R16F;
            case 114: return F::R32F;
            case 116: return F::A32B32G32R32F;
            case FourCC('D', 'X', 'T', '1'): return F::DXT1;
            case FourCC('D', 'X', 'T', '3'): return F::DXT3;
            case FourCC('D', 'X', 'T', '5'): return F::DXT5;
            case FourCC('A', 'T', 'I', '1'): return F::ATI1N;
            case FourCC('A', 'T', 'I', '2'): return F::ATI2N;
            default: return F::None;
        }
    }
    // Formats of 8 and 16 bits are told apart by their masks, and unknown masks leave None. For 24
    // and 32 bits the bit count and the alpha flag settle the format whatever the masks say.
    if (pf & DDPF_RGB) {
        if (pf & DDPF_ALPHAPIXELS) {
            if (h.PFBitCount == 16) format = FirstMatching({F::A4R4G4B4, F::A1R5G5B5}, h);
            else if (h.PFBitCount == 32) format = F::A8R8G8B8;
        } else {
            if (h.PFBitCount == 8) format = FirstMatching({F::R3G3B2}, h);
            else if (h.PFBitCount == 16) format = FirstMatching({F::X4R4G4B4, F::X1R5G5B5, F::R5G6B5}, h);
            else if (h.PFBitCount == 24) format = F::R8G8B8;
            else if (h.PFBitCount == 32) format = F::X8R8G8B8;
        }
        // Blue in bits 16 to 23 means red and blue are stored the other way round from the 32-bit
        // formats chosen above. The format stays the same and ReadImages exchanges the channels
        // after loading.
        if (h.PFBitCount == 32 && h.BlueMask == 0xFF0000) swapRB = true;
        return format;
    }
    // Masks are not looked at here: 16 bits are A8Gray8 with the alpha flag and Gray16 without it.
    if (pf & DDPF_LUMINANCE) {
        if (pf & DDPF_ALPHAPIXELS) return h.PFBitCount == 16 ? F::A8Gray8 : F::None;
        if (h.PFBitCount == 8) return F::Gray8;
        if (h.PFBitCount == 16) return F::Gray16;
        return F::None;
    }
    if (pf & DDPF_BUMPLUMINANCE) {
        if (h.PFBitCount == 32 && h.BlueMask == 0xFF0000) {
            swapRB = true;
            return F::X8R8G8B8;
        }
        return F::None;
    }
    // Signed offset data is loaded into ordinary colour formats of the same pixel size, its bits
    // unchanged but for the channel exchange. Other bit counts fall through to None.
    if (pf & DDPF_BUMPDUDV) {
        if (h.PFBitCount == 16) return F::A8Gray8;
        if (h.PFBitCount == 32 && h.AlphaMask == 0xFF000000) {
            swapRB = true;
            return F::A8R8G8B8;
        }
        if (h.PFBitCount == 64) return F::A16B16G16R16;
    }
    return F::None;
}

// Stops at 1, so a long narrow image keeps shrinking on its other side: 5 x 1, 2 x 1, 1 x 1.
std::int32_t Halve(std::int32_t v) { return std::max(1, v / 2); }

// The dimensions of image index of a file.
void LevelDimensions(std::int32_t index, std::int32_t width, std::int32_t height, std::int32_t depth,
                     std::int32_t mipMaps, bool volume, bool cube, std::int32_t& w, std::int32_t& h) {
    // Without further mip levels each face or slice has the full size, whatever its index.
    w = width;
    h = height;
    if (mipMaps <= 1) return;
    if (volume) {
        // Slices are stored level by level, so the index is reduced by the slices of each level
        // passed. Depth 4 has 4, 2 and 1 slices: index 5 leaves 1 after the first level, which
        // lies within the second, so the size is halved once.
        std::int64_t rest = index;
        for (std::int32_t level = 0;; ++level) {
            const std::int64_t slices = std::max<std::int64_t>(1, static_cast<std::int64_t>(depth) >> std::min(level, 31));
            // Stopping at 1 x 1 changes no result, as halving has no effect from there on, and it
            // bounds the loop for a large index.
            if (rest < slices || (w == 1 && h == 1)) return;
            rest -= slices;
            w = Halve(w);
            h = Halve(h);
        }
    }
    // A cube face is followed by its own smaller levels before the next face starts. With 3
    // levels, index 7 is level 1 of the third face. In a plain file the index is the level itself.
    const std::int32_t level = cube ? index % mipMaps : index;
    for (std::int32_t i = 0; i < level; ++i) {
        w = Halve(w);
        h = Halve(h);
    }
}

}  // namespace

// Counts the levels down to 1 x 1, the full size included: 16 x 16 gives 5 and 5 x 3 gives 3 (5 x
// 3, 2 x 1, 1 x 1). The larger side decides; a side of 0 or less gives 0.
std::int32_t MipLevelCount(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    std::int32_t n = 1;
    while (width > 1 || height > 1) {
        width = Halve(width);
        height = Halve(height);
        ++n;
    }
    return n;
}

// A level has half the slices of the one before but at least one: depth 4 with 4 levels gives 4 +
// 2 + 1 + 1 = 8. The shift is capped because shifting a 64-bit value by 64 or more is undefined.
std::int64_t VolumeLevelImageCount(std::int64_t depth, std::int32_t mipMaps) {
    std::int64_t n = 0;
    for (std::int32_t level = 0; level < mipMaps; ++level) n += std::max<std::int64_t>(1, depth >> std::min(level, 62));
    return n;
}

TDDSFileFormat::TDDSFileFormat() {
    FName = "DirectDraw Surface";
    FCanLoad = true;
    FCanSave = true;
    FIsMultiImageFormat = true;
    SetFileMasks("*.dds");
    // The same formats ChooseFormat can return. The targets of ConvertToSavable are among them
    // too, so a new target has to be listed here.
    for (F f : {F::Gray8, F::A8Gray8, F::Gray16, F::R3G3B2, F::R5G6B5, F::A1R5G5B5, F::A4R4G4B4, F::X1R5G5B5,
                F::X4R4G4B4, F::R8G8B8, F::A8R8G8B8, F::X8R8G8B8, F::A16B16G16R16, F::R32F, F::A32B32G32R32F, F::R16F,
                F::A16B16G16R16F, F::DXT1, F::DXT3, F::DXT5, F::ATI1N, F::ATI2N})
        FSupportedFormats.Include(f);
    // Options are tied to the fields by address: the loaded ones report on the last load, the save
    // ones steer WriteImages.
    RegisterOption(ImagingDDSLoadedCubeMap, &FLoadedCubeMap);
    RegisterOption(ImagingDDSLoadedVolume, &FLoadedVolume);
    RegisterOption(ImagingDDSLoadedMipMapCount, &FLoadedMipMapCount);
    RegisterOption(ImagingDDSLoadedDepth, &FLoadedDepth);
    RegisterOption(ImagingDDSSaveCubeMap, &FSaveCubeMap);
    RegisterOption(ImagingDDSSaveVolume, &FSaveVolume);
    RegisterOption(ImagingDDSSaveMipMapCount, &FSaveMipMapCount);
    RegisterOption(ImagingDDSSaveDepth, &FSaveDepth);
}

// Seeks back by the number of bytes actually read, so the position is restored for a short input
// as well. Fewer than 128 bytes, another magic number or a missing texture bit make the test fail.
bool TDDSFileFormat::TestFormat(TImageHandle Handle) {
    if (!Handle) return false;
    const TImageIOFunctions io = CurrentImageIO();
    std::uint8_t b[128];
    const std::int32_t n = io.Read(Handle, b, 128);
    io.Seek(Handle, -n, smFromCurrent);
    return n == 128 && Get32(b, 0) == DDSMagic && (Get32(b, 108) & DDSCAPS_TEXTURE) != 0;
}

// A cube wins when both kinds are asked for, since the first line has cleared the volume before
// the second looks at it. Depth and level count are raised to 1 because WriteImages multiplies and
// counts with them.
void TDDSFileFormat::CheckOptionsValidity() {
    if (FSaveCubeMap) FSaveVolume = 0;
    if (FSaveVolume) FSaveCubeMap = 0;
    if (FSaveDepth <= 0) FSaveDepth = 1;
    if (FSaveMipMapCount <= 0) FSaveMipMapCount = 1;
}

// Returns false for a pixel format ChooseFormat does not know; bad dimensions, sizes or missing
// data raise instead. The input must stand at the magic number.
bool TDDSFileFormat::ReadImages(TImageHandle Handle, TDynImageDataArray& Images, bool) {
    const TImageIOFunctions io = CurrentImageIO();
    // Set back before anything can fail, so values of an earlier load do not linger.
    FLoadedMipMapCount = 1;
    FLoadedDepth = 1;
    FLoadedVolume = 0;
    FLoadedCubeMap = 0;
    std::uint8_t hb[128];
    ReadExact(io, Handle, hb, 128);
    const TDDSHeader h = Parse(hb);
    bool swapRB = false;
    const F format = ChooseFormat(h, swapRB);
    if (format == F::None) return false;
    const TImageFormatInfo& info = *FindImageFormatInfo(format);

    if (h.Width == 0 || h.Height == 0) throw Fw::Exception("DirectDraw Surface without pixels.");
    if (h.Width > 0x7FFFFFFF || h.Height > 0x7FFFFFFF)
        throw Fw::Exception(Fw::Format("DirectDraw Surface of %u x %u pixels is too large.", h.Width, h.Height));
    const auto width = static_cast<std::int32_t>(h.Width), height = static_cast<std::int32_t>(h.Height);

    // Mip levels beyond what the size allows are not there.
    std::int32_t mipMaps = 1;
    // A 16 x 16 image whose header claims 12 levels is read with 5.
    if (h.MipMapCount > 1)
        mipMaps = static_cast<std::int32_t>(std::min<std::uint32_t>(h.MipMapCount, MipLevelCount(width, height)));
    FLoadedMipMapCount = mipMaps;
    std::int64_t imageCount = mipMaps;
    std::int32_t depth = 1;
    // Both the volume bit and the depth flag are needed; with one of them alone the depth field is
    // ignored.
    const bool volume = (h.Caps2 & DDSCAPS2_VOLUME) && (h.Flags & DDSD_DEPTH);
    const bool cube = (h.Caps2 & DDSCAPS2_CUBEMAP) != 0;
    // Taken after the header has been read, so it covers the image data alone.
    const std::int64_t remaining = RemainingInput(io, Handle);
    if (volume) {
        if (h.Depth == 0 || h.Depth > 0x7FFFFFFF) throw Fw::Exception("DirectDraw Surface with a bad volume depth.");
        depth = static_cast<std::int32_t>(h.Depth);
        FLoadedVolume = -1;
        FLoadedDepth = depth;
        imageCount = VolumeLevelImageCount(depth, mipMaps);
    }
    if (cube) {
        FLoadedCubeMap = -1;
        // A file may hold fewer than six faces. Two faces with 3 levels give 6 images, and the
        // loaded depth reports the 2 faces.
        std::int32_t faces = 0;
        for (int i = 0; i < 6; ++i)
            if (h.Caps2 & (DDSCAPS2_POSITIVEX << i)) ++faces;
        FLoadedDepth = faces;
        imageCount *= faces;
    }
    // Block data has no rows of bytes: under a pitch header its value is the
    // pitch of a row of blocks, and the data is read whole.
    const bool pitchMode = (h.Flags & DDSD_PITCH) != 0 && !info.IsBlockCompressed;
    // The header's byte count is used for the first image when it is not 0, even without the
    // linear size flag. A pitch given for block data is no byte count and is left aside.
    const bool headerCount = h.PitchOrLinearSize != 0 && !((h.Flags & DDSD_PITCH) != 0 && info.IsBlockCompressed);
    const std::int64_t bpp = info.BytesPerPixel;

    // Every image needs at least one byte: a count beyond the input is refused
    // before the sizes are summed.
    if (imageCount > remaining) throw Fw::Exception("Unexpected end of image data.");
    // Filled by a first pass over all the images and used again by the second, so pixel memory is
    // requested after the whole file has been measured.
    std::vector<std::int64_t> counts(static_cast<std::size_t>(imageCount));
    std::vector<std::int64_t> pitches(static_cast<std::size_t>(imageCount));
    std::int64_t total = 0;
    for (std::int64_t i = 0; i < imageCount; ++i) {
        std::int32_t w, hgt;
        LevelDimensions(static_cast<std::int32_t>(i), width, height, depth, mipMaps, volume, cube, w, hgt);
        const std::int64_t size = info.GetDataSize(format, w, hgt);
        if (size < 0 || size == std::numeric_limits<std::int64_t>::max())
            throw Fw::Exception(Fw::Format("DirectDraw Surface image of %d x %d pixels is too large.", w, hgt));
        if (size > std::numeric_limits<std::int32_t>::max())
            throw Fw::Exception(Fw::Format("DirectDraw Surface image of %d bytes is larger than 2147483647 bytes.", size));
        std::int64_t count;
        if (pitchMode) {
            const std::int64_t rowSize = w * bpp;
            // The header's pitch holds for the first image; the others, or a first one with pitch
            // 0, have rows rounded up to 4 bytes. A row of 5 pixels of 3 bytes is 15 bytes, so (15
            // + 3) / 4 * 4 = 16.
            const std::int64_t pitch = (i == 0 && h.PitchOrLinearSize != 0) ? h.PitchOrLinearSize : (rowSize + 3) / 4 * 4;
            if (pitch < rowSize)
                throw Fw::Exception(Fw::Format("DirectDraw Surface pitch %d is below the row size %d.", pitch, rowSize));
            pitches[static_cast<std::size_t>(i)] = pitch;
            count = pitch * hgt;
        } else {
            // A count above the image size is accepted, and the second pass skips the surplus; a
            // smaller one is refused as it could not fill the image.
            count = (i == 0 && headerCount) ? h.PitchOrLinearSize : size;
            if (count < size)
                throw Fw::Exception(Fw::Format("DirectDraw Surface linear size %d is below the image size %d.", count, size));
        }
        counts[static_cast<std::size_t>(i)] = count;
        total += count;
        if (total > remaining) throw Fw::Exception("Unexpected end of image data.");
    }

    Images.resize(static_cast<std::size_t>(imageCount));
    std::vector<std::uint8_t> buffer;
    for (std::int64_t i = 0; i < imageCount; ++i) {
        TImageData& image = Images[static_cast<std::size_t>(i)];
        std::int32_t w, hgt;
        LevelDimensions(static_cast<std::int32_t>(i), width, height, depth, mipMaps, volume, cube, w, hgt);
        if (!CreateImageData(w, hgt, format, image))
            throw Fw::Exception(Fw::Format("DirectDraw Surface image of %d x %d pixels could not be created.", w, hgt));
        const std::int64_t count = counts[static_cast<std::size_t>(i)];
        auto* bits = static_cast<std::uint8_t*>(image.Bits);
        // Rows without padding make the count equal to the image size, and the data then goes
        // straight into the image.
        if (!pitchMode || count == image.Size) {
            const std::int64_t direct = std::min<std::int64_t>(count, image.Size);
            ReadExact(io, Handle, bits, direct);
            if (count > direct) {
                // Bytes beyond the image (a first image's oversized count) are skipped.
                io.Seek(Handle, static_cast<std::int32_t>(count - direct), smFromCurrent);
            }
        } else {
            // Padded rows are read whole and copied one by one without their padding: of 16 bytes
            // per row in the example above, 15 are kept. The buffer is reused for the next image.
            buffer.resize(static_cast<std::size_t>(count));
            ReadExact(io, Handle, buffer.data(), count);
            const std::int64_t pitch = pitches[static_cast<std::size_t>(i)];
            const std::size_t rowBytes = static_cast<std::size_t>(w * bpp);
            for (std::int32_t r = 0; r < hgt; ++r)
                std::memcpy(bits + rowBytes * static_cast<std::size_t>(r), buffer.data() + pitch * r, rowBytes);
        }
        // Needs the pixels in place, so it comes after both ways of reading. ChooseFormat asks for
        // it with 32-bit formats alone.
        if (swapRB) SwapImageChannels(image, ChannelRed, ChannelBlue);
    }
    return true;
}

// Saves the images from FFirstIdx to FLastIdx. Returns false when the first image cannot be made
// compatible; a failure while writing is raised after the temporary images are freed.
bool TDDSFileFormat::WriteImages(TImageHandle Handle, const TDynImageDataArray& Images, std::int32_t) {
    const TImageIOFunctions io = CurrentImageIO();
    const std::int32_t count = FLastIdx - FFirstIdx + 1;
    bool cube = FSaveCubeMap != 0, volume = FSaveVolume != 0;
    // With too few images the save falls back to a plain mip chain: 6 faces of 3 levels need 18
    // images.
    if (cube && count < static_cast<std::int64_t>(FSaveMipMapCount) * FSaveDepth) cube = false;
    if (volume && count < VolumeLevelImageCount(FSaveDepth, FSaveMipMapCount)) volume = false;
    const TImageData& first = Images[static_cast<std::size_t>(FFirstIdx)];
    // In a plain file the number of levels comes from the images, not from the option. Ten images
    // starting at 64 x 64 give 7 levels, and the last three are not written.
    std::int32_t levels = (!cube && !volume) ? std::min(count, MipLevelCount(first.Width, first.Height)) : FSaveMipMapCount;

    TImageData image;
    // Tells whether image is a copy owned here. Each way out of the method has to free it in that
    // case.
    bool mustBeFreed = false;
    if (!MakeCompatible(first, image, mustBeFreed)) {
        if (mustBeFreed) FreeImageData(image);
        return false;
    }
    // Declared outside the try block so the handler can free it when a conversion or write fails
    // halfway.
    TImageData temp;
    try {
        const TImageFormatInfo& info = *FindImageFormatInfo(image.Format);
        // Zeroed, so the fields not set below are written as 0.
        std::uint8_t hb[128] = {};
        Put32(hb, 0, DDSMagic);
        // The 128 bytes less the 4 of the magic number. The 32 at offset 76 likewise spans the
        // pixel format, up to the caps at 108.
        Put32(hb, 4, 124);
        // Includes DDSD_LINEARSIZE but not DDSD_PITCH, matching offset 20, which gets the byte
        // size of the whole first image. ReadImages therefore takes the rows as unpadded.
        std::uint32_t flags = 0x81007, caps = DDSCAPS_TEXTURE, caps2 = 0;
        Put32(hb, 12, static_cast<std::uint32_t>(image.Height));
        Put32(hb, 16, static_cast<std::uint32_t>(image.Width));
        Put32(hb, 20, static_cast<std::uint32_t>(image.Size));
        Put32(hb, 76, 32);
        if (levels > 1) {
            // Adds the bit 0x20000 to the flags above, together with the level count at offset 28.
            // For a single level that field stays 0, which ReadImages takes as 1.
            flags = 0xA1007;
            caps = DDSCAPS_TEXTURE | DDSCAPS_COMPLEX | DDSCAPS_MIPMAP;
            Put32(hb, 28, static_cast<std::uint32_t>(levels));
        }
        std::int64_t toWrite = levels;
        if (cube) {
            caps |= DDSCAPS_COMPLEX;
            caps2 |= DDSCAPS2_CUBEMAP;
            // There are six face bits, so a larger depth sets no further ones.
            for (std::int32_t i = 0; i < std::min(FSaveDepth, 6); ++i) caps2 |= DDSCAPS2_POSITIVEX << i;
            toWrite = static_cast<std::int64_t>(FSaveDepth) * FSaveMipMapCount;
        } else if (volume) {
            flags |= DDSD_DEPTH;
            caps |= DDSCAPS_COMPLEX;
            caps2 |= DDSCAPS2_VOLUME;
            Put32(hb, 24, static_cast<std::uint32_t>(FSaveDepth));
            toWrite = VolumeLevelImageCount(FSaveDepth, FSaveMipMapCount);
        }
        Put32(hb, 8, flags);
        Put32(hb, 108, caps);
        Put32(hb, 112, caps2);

        std::uint32_t pfFlags = 0, fourCC = 0, bits = 0, r = 0, g = 0, b = 0, a = 0;
        // These formats are written as a code in the FourCC field, with bit count and masks left
        // at 0. The codes must be those ChooseFormat recognises.
        if (info.IsFloatingPoint || info.IsBlockCompressed || info.BytesPerPixel > 4) {
            pfFlags = DDPF_FOURCC;
            switch (image.Format) {
                case F::A16B16G16R16: fourCC = 36; break;
                case F::R32F: fourCC = 114; break;
                case F::A32B32G32R32F: fourCC = 116; break;
                case F::R16F: fourCC = 111; break;
                case F::A16B16G16R16F: fourCC = 113; break;
                case F::DXT1: fourCC = FourCC('D', 'X', 'T', '1'); break;
                case F::DXT3: fourCC = FourCC('D', 'X', 'T', '3'); break;
                case F::DXT5: fourCC = FourCC('D', 'X', 'T', '5'); break;
                case F::ATI1N: fourCC = FourCC('A', 'T', 'I', '1'); break;
                case F::ATI2N: fourCC = FourCC('A', 'T', 'I', '2'); break;
                default: break;
            }
        } else if (info.HasGrayChannel) {
            pfFlags = DDPF_LUMINANCE;
            bits = static_cast<std::uint32_t>(info.BytesPerPixel * 8);
            if (image.Format == F::Gray8) {
                r = 0xFF;
            } else if (image.Format == F::A8Gray8) {
                // Gray lies in the low byte and alpha in the high one. On loading, the alpha flag
                // is what separates this format from Gray16.
                pfFlags |= DDPF_ALPHAPIXELS;
                r = 0xFF;
                a = 0xFF00;
            } else {
                r = 0xFFFF;
            }
        } else {
            pfFlags = info.HasAlphaChannel ? DDPF_RGB | DDPF_ALPHAPIXELS : DDPF_RGB;
            bits = static_cast<std::uint32_t>(info.BytesPerPixel * 8);
            // ChooseFormat tells formats of this size apart by exact masks, so the format's own
            // layout is written.
            if (info.BytesPerPixel <= 2 && info.BitFields) {
                r = info.BitFields->RMask;
                g = info.BitFields->GMask;
                b = info.BitFields->BMask;
                a = info.BitFields->AMask;
            } else {
                // Blue in the lowest byte is the order for which ChooseFormat asks no exchange of
                // red and blue.
                r = 0xFF0000;
                g = 0xFF00;
                b = 0xFF;
                if (info.HasAlphaChannel) a = 0xFF000000;
            }
        }
        Put32(hb, 80, pfFlags);
        Put32(hb, 84, fourCC);
        Put32(hb, 88, bits);
        Put32(hb, 92, r);
        Put32(hb, 96, g);
        Put32(hb, 100, b);
        Put32(hb, 104, a);
        WriteExact(io, Handle, hb, 128);
        WriteExact(io, Handle, image.Bits, image.Size);

        // Starts at 1 because the first image has just been written.
        for (std::int64_t i = 1; i < toWrite && FFirstIdx + i <= FLastIdx; ++i) {
            const TImageData& next = Images[static_cast<std::size_t>(FFirstIdx + i)];
            std::int32_t w, hgt;
            // Sizes derive from the first image, not from the image at hand, as a reader computes
            // them from the header.
            LevelDimensions(static_cast<std::int32_t>(i), image.Width, image.Height, FSaveDepth,
                            cube || volume ? FSaveMipMapCount : levels, volume, cube, w, hgt);
            const TImageData* out = &next;
            // The caller's images are const, so a differing one is cloned and the clone converted,
            // then resized if its size is off. With a 64 x 64 first image, a second one of 50 x 50
            // is stretched to 32 x 32.
            if (next.Format != image.Format || next.Width != w || next.Height != hgt) {
                CloneImageData(next, temp);
                ConvertImageData(temp, image.Format);
                if (temp.Width != w || temp.Height != hgt) ResizeImageData(temp, w, hgt, TStretchFilter::Linear);
                out = &temp;
            }
            WriteExact(io, Handle, out->Bits, out->Size);
            FreeImageData(temp);
        }
    } catch (...) {
        FreeImageData(temp);
        if (mustBeFreed) FreeImageData(image);
        throw;
    }
    if (mustBeFreed) FreeImageData(image);
    return true;
}

// The tests go from special to general, so their order matters. Gray is settled before the pixel
// size, keeping gray images gray, and pixels of 5 or more bytes come before the alpha test, so
// they keep 16 bits per channel instead of dropping to 8. Float formats go to 32 bits per channel,
// except A16R16G16B16F, which keeps its 16.
void TDDSFileFormat::ConvertToSavable(TImageData& Image, const TImageFormatInfo& Info) {
    F target;
    if (Info.IsIndexed || Info.IsBlockCompressed)
        target = F::A8R8G8B8;
    else if (Info.IsFloatingPoint)
        target = Image.Format == F::A16R16G16B16F ? F::A16B16G16R16F : F::A32B32G32R32F;
    else if (Info.HasGrayChannel)
        target = Info.HasAlphaChannel ? F::A8Gray8 : Info.BytesPerPixel == 1 ? F::Gray8 : F::Gray16;
    else if (Info.BytesPerPixel >= 5)
        target = F::A16B16G16R16;
    else if (Info.HasAlphaChannel)
        target = F::A8R8G8B8;
    else
        target = F::X8R8G8B8;
    ConvertImageData(Image, target);
}

namespace ImagingDDS {

// Registers the creating function, not an object, so the format takes part in loading and saving
// once this has run.
void Initialize() { RegisterImageFileFormat(&TDDSFileFormat::Create); }
void Finalize() {}

}  // namespace ImagingDDS

}  // namespace Tavolin
