/*
 * Loads and saves Targa images through the input and output set current on the calling thread.
 * Loading first probes the 18-byte header and puts the position back, then reads header,
 * identifier, colour map and pixels in stored order, brings bottom-up rows into the top-down order
 * of TImageData and steps over a trailing extension area and footer. Saving works on a compatible
 * image from MakeCompatible and writes header, palette and rows, raw or packed row by row. Sizes
 * taken from the header are held against the bytes left in the input before memory is taken for
 * the pixels.
 */
#include "lib/formats/Tavolin.Imaging.TGA.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "lib/formats/Tavolin.Imaging.IO.h"

namespace Tavolin {

namespace {

using F = TImageDataFormat;

// The header as separate fields. The compiler may pad between byte and word fields, so the record
// is never read or written as a block; ParseHeader and StoreHeader move it field by field.
struct TTargaHeader {
    std::uint8_t IDLength;
    std::uint8_t ColorMapType;
    std::uint8_t ImageType;
    std::uint16_t ColorMapOff;
    std::uint16_t ColorMapLength;
    std::uint8_t ColorEntrySize;
    std::uint16_t XOrg;
    std::uint16_t YOrg;
    std::uint16_t Width;
    std::uint16_t Height;
    std::uint8_t PixelSize;
    std::uint8_t Desc;
};

TTargaHeader ParseHeader(const std::uint8_t* b) {
    // Words are stored low byte first at odd and even offsets alike, so they are put together from
    // bytes: 0x80 at 12 and 0x02 at 13 give 0x0280, a width of 640.
    auto w = [b](int at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); };
    return {b[0], b[1], b[2], w(3), w(5), b[7], w(8), w(10), w(12), w(14), b[16], b[17]};
}

// The inverse of ParseHeader; b must have room for 18 bytes, and both functions must keep the same
// offsets.
void StoreHeader(const TTargaHeader& h, std::uint8_t* b) {
    auto w = [b](int at, std::uint16_t v) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    b[0] = h.IDLength;
    b[1] = h.ColorMapType;
    b[2] = h.ImageType;
    w(3, h.ColorMapOff);
    w(5, h.ColorMapLength);
    b[7] = h.ColorEntrySize;
    w(8, h.XOrg);
    w(10, h.YOrg);
    w(12, h.Width);
    w(14, h.Height);
    b[16] = h.PixelSize;
    b[17] = h.Desc;
}

bool IsOneOf(int v, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), v) != set.end(); }

// Decodes run-length packets of Bpp-byte pixels into a width x height image,
// rows in reverse order when bottomUp. Returns the bytes consumed; raises
// when the data ends before the last pixel. A packet that runs past the last
// pixel is cut there.
template <int Bpp>
std::int64_t DecodeRLE(const std::uint8_t* data, std::int64_t size, std::uint8_t* pixels, std::int32_t width,
                       std::int32_t height, bool bottomUp) {
    const std::size_t rowBytes = static_cast<std::size_t>(width) * Bpp;
    std::int32_t row = 0, x = 0;
    // With bottomUp the first stored row lands last: at height 4, r = 0 gives image row 3. r must
    // stay below height, or the row index would drop to -1.
    auto rowStart = [&](std::int32_t r) {
        return pixels + rowBytes * static_cast<std::size_t>(bottomUp ? height - 1 - r : r);
    };
    std::uint8_t* out = rowStart(0);
    std::int64_t in = 0;
    while (row < height) {
        if (in >= size) throw Fw::Exception("Run-length data ends before the last pixel.");
        const std::uint8_t header = data[in++];
        // The low seven bits hold the count less one and the top bit marks a repeat: 0x82 is one
        // pixel repeated three times, 0x02 is three literal pixels.
        const std::int32_t count = (header & 0x7F) + 1;
        const bool repeat = (header & 0x80) != 0;
        const std::int64_t packetBytes = repeat ? Bpp : static_cast<std::int64_t>(count) * Bpp;
        const std::uint8_t* src = data + in;
        const std::int64_t available = size - in;
        std::int32_t left = count;
        std::int64_t used = 0;
        // A packet may run across row ends, so it is copied in pieces: with width 4, x = 3 and
        // three pixels, one fills the row and two open the next.
        while (left > 0 && row < height) {
            const std::int32_t n = std::min(left, width - x);
            if (repeat) {
                if (available < Bpp) throw Fw::Exception("Run-length data ends before the last pixel.");
                for (std::int32_t i = 0; i < n; ++i) std::memcpy(out + static_cast<std::size_t>(i) * Bpp, src, Bpp);
                used = Bpp;
            } else {
                const std::int64_t bytes = static_cast<std::int64_t>(n) * Bpp;
                // Checked for each piece instead of the whole packet, so a packet cut at the last
                // pixel needs bytes only for the pixels that are used.
                if (used + bytes > available) throw Fw::Exception("Run-length data ends before the last pixel.");
                std::memcpy(out, src + used, static_cast<std::size_t>(bytes));
                used += bytes;
            }
            out += static_cast<std::size_t>(n) * Bpp;
            x += n;
            left -= n;
            if (x == width) {
                x = 0;
                // The pointer moves only while a row is left; after the last one, both loops end
                // without touching out again.
                if (++row < height) out = rowStart(row);
            }
        }
        // The cut-off rest of a packet is consumed too, as far as it is there.
        in += std::min(packetBytes, available);
    }
    return in;
}

std::int64_t DecodeRLE(const std::uint8_t* data, std::int64_t size, std::uint8_t* pixels, std::int32_t width,
                       std::int32_t height, std::int32_t bpp, bool bottomUp) {
    // The template gives each copy a length fixed at compile time. Sizes other than 1, 2 and 3 are
    // taken as four bytes, so bpp must be 1 to 4.
    switch (bpp) {
        case 1: return DecodeRLE<1>(data, size, pixels, width, height, bottomUp);
        case 2: return DecodeRLE<2>(data, size, pixels, width, height, bottomUp);
        case 3: return DecodeRLE<3>(data, size, pixels, width, height, bottomUp);
        default: return DecodeRLE<4>(data, size, pixels, width, height, bottomUp);
    }
}

// Encodes one row of count pixels; returns the bytes written to out.
std::size_t EncodeRow(const std::uint8_t* row, std::int32_t count, std::int32_t bpp, std::uint8_t* out) {
    auto same = [&](std::int32_t a, std::int32_t b) {
        return std::memcmp(row + static_cast<std::size_t>(a) * bpp, row + static_cast<std::size_t>(b) * bpp,
                           static_cast<std::size_t>(bpp)) == 0;
    };
    // For the one-byte pixels A B B B C this writes 00 A, 82 B, 00 C: a literal, a run of three
    // and the lone last pixel, six bytes in all. The caller provides room for the worst case, bpp
    // + 1 bytes per pixel.
    std::size_t written = 0;
    std::int32_t pos = 0;
    while (pos < count) {
        const std::int32_t left = count - pos;
        // The pixels before the first pair of equal neighbours (all but the
        // last when there is none; a lone last pixel counts 1), and the copies
        // of the first pixel; both at most 128, so the scans stop there.
        std::int32_t raw;
        // The last pixel has no neighbour to compare with, so it is made a literal of one.
        if (left == 1) {
            raw = 1;
        } else {
            raw = 0;
            while (raw < left - 1 && raw < 128 && !same(pos + raw, pos + raw + 1)) ++raw;
        }
        std::int32_t run = 1;
        while (run < 128 && pos + run < count && same(pos, pos + run)) ++run;
        raw = std::min(raw, 128);
        // raw is 0 only when the first two pixels are equal, and run is then at least 2, so each
        // turn of the loop moves pos on.
        if (raw > 0) {
            out[written++] = static_cast<std::uint8_t>(raw - 1);
            std::memcpy(out + written, row + static_cast<std::size_t>(pos) * bpp, static_cast<std::size_t>(raw) * bpp);
            written += static_cast<std::size_t>(raw) * bpp;
            pos += raw;
        } else {
            // A full run of 128 gives 127 | 0x80 = 0xFF, the largest count a header byte can hold.
            out[written++] = static_cast<std::uint8_t>((run - 1) | 0x80);
            std::memcpy(out + written, row + static_cast<std::size_t>(pos) * bpp, static_cast<std::size_t>(bpp));
            written += static_cast<std::size_t>(bpp);
            pos += run;
        }
    }
    return written;
}

}  // namespace

TTargaFileFormat::TTargaFileFormat() {
    FName = "Truevision Targa Image";
    FCanLoad = true;
    FCanSave = true;
    FIsMultiImageFormat = false;
    SetFileMasks("*.tga");
    // The option is given the address of FUseRLE, so a change made through it is seen by the next
    // WriteImages.
    RegisterOption(ImagingTargaRLE, &FUseRLE);
    // These are the formats WriteImages has header values for. ReadImages can also deliver
    // X1R5G5B5 and A8Gray8, which have to be converted before they are saved.
    for (F f : {F::Index8, F::Gray8, F::A1R5G5B5, F::R8G8B8, F::A8R8G8B8}) FSupportedFormats.Include(f);
}

bool TTargaFileFormat::TestFormat(TImageHandle Handle) {
    if (!Handle) return false;
    const TImageIOFunctions io = CurrentImageIO();
    std::uint8_t b[18];
    const std::int32_t n = io.Read(Handle, b, 18);
    // Steps back by what was really read, so the position is restored for ReadImages even when the
    // input holds fewer than 18 bytes.
    io.Seek(Handle, -n, smFromCurrent);
    if (n != 18) return false;
    const TTargaHeader h = ParseHeader(b);
    // Three fields are compared with known values, which is a plausibility test: ReadImages can
    // still reject a file that passes, for example a gray one of 24 bits.
    return IsOneOf(h.ImageType, {0, 1, 2, 3, 9, 10, 11}) && IsOneOf(h.PixelSize, {1, 8, 15, 16, 24, 32}) &&
           IsOneOf(h.ColorEntrySize, {0, 16, 24, 32});
}

// Fills one image record and leaves the position behind the image's data. The unnamed flag has no
// effect because the format holds a single image. Bad or short input raises instead of returning
// false.
bool TTargaFileFormat::ReadImages(TImageHandle Handle, TDynImageDataArray& Images, bool) {
    const TImageIOFunctions io = CurrentImageIO();
    Images.resize(1);
    TImageData& image = Images[0];
    std::uint8_t hb[18];
    ReadExact(io, Handle, hb, 18);
    const TTargaHeader h = ParseHeader(hb);
    // Checked by hand because the identifier is skipped by a seek and not by ReadExact, which
    // would raise on its own.
    if (h.IDLength > RemainingInput(io, Handle)) throw Fw::Exception("Unexpected end of image data.");
    io.Seek(Handle, h.IDLength, smFromCurrent);

    F format = F::None;
    switch (h.ImageType) {
        case 1:
        case 9:
            if (h.PixelSize != 8) throw Fw::Exception(Fw::Format("Colour-mapped Targa images of %d bits per pixel are not supported.", h.PixelSize));
            format = F::Index8;
            break;
        case 2:
        case 10:
            switch (h.PixelSize) {
                case 15: format = F::X1R5G5B5; break;
                case 16: format = F::A1R5G5B5; break;
                case 24: format = F::R8G8B8; break;
                case 32: format = F::A8R8G8B8; break;
            }
            break;
        case 3:
        case 11:
            // Gray with an alpha byte at depth 16.
            if (h.PixelSize == 8) format = F::Gray8;
            else if (h.PixelSize == 16) format = F::A8Gray8;
            else throw Fw::Exception(Fw::Format("Gray Targa images of %d bits per pixel are not supported.", h.PixelSize));
            break;
    }
    // Reached by image type 0 and by true-colour types whose depth the switch above does not list.
    // The depth alone decides then, so type 2 at 8 bits loads as Gray8.
    if (format == F::None) {
        switch (h.PixelSize) {
            case 8: format = F::Gray8; break;
            case 15: format = F::X1R5G5B5; break;
            case 16: format = F::A1R5G5B5; break;
            case 24: format = F::R8G8B8; break;
            case 32: format = F::A8R8G8B8; break;
            default: throw Fw::Exception(Fw::Format("Targa images of %d bits per pixel are not supported.", h.PixelSize));
        }
    }
    if (h.Width == 0 || h.Height == 0) throw Fw::Exception("Targa image without pixels.");
    const TImageFormatInfo& info = *FindImageFormatInfo(format);
    const std::int32_t bpp = info.BytesPerPixel;
    // The product is formed in 64 bits since 65535 x 65535 pixels exceed 32 bits; the limit below
    // is there because TImageData keeps its Size in a signed 32-bit field.
    const std::int64_t pixelCount = static_cast<std::int64_t>(h.Width) * h.Height;
    const std::int64_t dataSize = pixelCount * bpp;
    if (dataSize > std::numeric_limits<std::int32_t>::max())
        throw Fw::Exception(Fw::Format("Targa image of %d bytes is larger than 2147483647 bytes.", dataSize));

    // Colour map: read for colour-mapped images, skipped for the others.
    std::vector<std::uint8_t> map;
    if (h.ColorMapType == 1) {
        // 256 entries of 24 bits take 3 * 256 = 768 bytes. They are read for other image types
        // too, so that the position reaches the pixels.
        const std::int64_t mapBytes = static_cast<std::int64_t>(h.ColorEntrySize / 8) * h.ColorMapLength;
        if (mapBytes > RemainingInput(io, Handle)) throw Fw::Exception("Unexpected end of image data.");
        map.resize(static_cast<std::size_t>(mapBytes));
        ReadExact(io, Handle, map.data(), mapBytes);
        if (format != F::Index8) map.clear();
    }

    // The pixel data must be there before anything is allocated for it.
    const std::int64_t remaining = RemainingInput(io, Handle);
    const bool rle = h.ImageType >= 9;
    if (!rle && dataSize > remaining) throw Fw::Exception("Unexpected end of image data.");
    // The best packet yields 128 pixels from 1 + bpp bytes, and the added 1 rounds up. With 10
    // bytes left and three-byte pixels the bound is (10 / 4 + 1) * 128 = 384 pixels; a header
    // claiming more is refused before the image is allocated.
    if (rle && pixelCount > (remaining / (1 + bpp) + 1) * 128)
        throw Fw::Exception("Run-length data cannot hold the image's pixels.");

    if (!CreateImageData(h.Width, h.Height, format, image))
        throw Fw::Exception(Fw::Format("Targa image of %d x %d pixels could not be created.", h.Width, h.Height));
    if (format == F::Index8 && !map.empty()) {
        // An 8-bit pixel can address 256 colours at most, so entries of a longer map are ignored.
        const std::int32_t entries = std::min<std::int32_t>(256, h.ColorMapLength);
        const std::int32_t size = h.ColorEntrySize / 8;
        // When no 16-bit entry sets its top bit, the bit is taken as unused and the whole palette
        // becomes opaque. As soon as one entry sets it, the entries without it become transparent.
        bool anyAlpha = false;
        if (size == 2)
            for (std::int32_t i = 0; i < entries; ++i)
                if (map[static_cast<std::size_t>(i) * 2 + 1] & 0x80) anyAlpha = true;
        for (std::int32_t i = 0; i < entries; ++i) {
            const std::uint8_t* e = map.data() + static_cast<std::size_t>(i) * size;
            TColor32Rec& c = image.Palette[i];
            if (size == 2) {
                // Five bits each for blue, green and red from the bottom up: 0x7C00 is red 31 with
                // green and blue 0.
                const std::uint16_t v = static_cast<std::uint16_t>(e[0] | (e[1] << 8));
                c.B = WidenChannel(v & 0x1F, 31);
                c.G = WidenChannel((v >> 5) & 0x1F, 31);
                c.R = WidenChannel((v >> 10) & 0x1F, 31);
                c.A = !anyAlpha || (v & 0x8000) ? 255 : 0;
            } else if (size == 3) {
                c.B = e[0];
                c.G = e[1];
                c.R = e[2];
                c.A = 255;
            } else if (size == 4) {
                c.B = e[0];
                c.G = e[1];
                c.R = e[2];
                c.A = e[3];
            }
        }
    }

    auto* bits = static_cast<std::uint8_t*>(image.Bits);
    // Rows stored bottom-up (descriptor 30 or less; the right-to-left bit is
    // not honoured) end up top-down.
    const bool bottomUp = h.Desc <= 30;
    bool flipped = false;
    if (!rle) {
        if (bottomUp) {
            // Raw rows go straight to their flipped places.
            const std::size_t rowBytes = static_cast<std::size_t>(image.Width) * bpp;
            for (std::int32_t r = image.Height - 1; r >= 0; --r)
                ReadExact(io, Handle, bits + rowBytes * static_cast<std::size_t>(r), static_cast<std::int64_t>(rowBytes));
            flipped = true;
        } else {
            ReadExact(io, Handle, bits, image.Size);
        }
    } else {
        // Run-length data of a pixel per packet takes a header byte per
        // pixel: as much is read as that may need, at most what is there.
        const std::int64_t bufferSize = std::min<std::int64_t>(remaining, dataSize + pixelCount + 1);
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bufferSize));
        ReadExact(io, Handle, buffer.data(), bufferSize);
        const std::int64_t used = DecodeRLE(buffer.data(), bufferSize, bits, image.Width, image.Height, bpp, bottomUp);
        flipped = bottomUp;
        // Gives back the bytes read beyond the last packet: 1000 read and 900 used seek by -100.
        // The trailer search below depends on starting right there.
        io.Seek(Handle, static_cast<std::int32_t>(used - bufferSize), smFromCurrent);
    }

    // Sixteen-bit images often leave the top bit clear throughout, which would make each pixel
    // transparent. Without a set bit only the format id changes, as both layouts keep colour in
    // the same 15 bits.
    if (format == F::A1R5G5B5) {
        bool alpha = false;
        for (std::int64_t i = 0; i < pixelCount && !alpha; ++i)
            if (bits[i * 2 + 1] & 0x80) alpha = true;
        if (!alpha) image.Format = F::X1R5G5B5;
    }

    // Extension area and footer.
    for (;;) {
        bool again = false;
        std::uint8_t word[2];
        const std::int32_t n = io.Read(Handle, word, 2);
        // The extension area begins with its own length, 495, counting these two bytes, so 493
        // remain to be skipped.
        if (n == 2 && (word[0] | (word[1] << 8)) == 495) {
            if (RemainingInput(io, Handle) < 493) {
                io.Seek(Handle, -2, smFromCurrent);
                break;
            }
            io.Seek(Handle, 493, smFromCurrent);
            again = true;
        } else {
            // The two probed bytes are given back first, since the footer test has to start at the
            // same position. A failed footer test also rewinds, leaving foreign data unread.
            io.Seek(Handle, -n, smFromCurrent);
            std::uint8_t footer[26];
            const std::int32_t m = io.Read(Handle, footer, 26);
            if (m == 26 && std::memcmp(footer + 8, "TRUEVISION-XFILE", 16) == 0)
                again = true;
            else
                io.Seek(Handle, -m, smFromCurrent);
        }
        // Each hit leads to another turn, so extension area and footer are both passed, and in
        // either order.
        if (!again) break;
    }

    if (bottomUp && !flipped) FlipImageData(image);
    return true;
}

bool TTargaFileFormat::WriteImages(TImageHandle Handle, const TDynImageDataArray& Images, std::int32_t Index) {
    const TImageIOFunctions io = CurrentImageIO();
    TImageData image;
    bool mustBeFreed = false;
    // image may be a converted copy or may share the caller's data; mustBeFreed tells which, and
    // each way out of this method frees it only when set.
    if (!MakeCompatible(Images[static_cast<std::size_t>(Index)], image, mustBeFreed)) {
        if (mustBeFreed) FreeImageData(image);
        return false;
    }
    try {
        const TImageFormatInfo& info = *FindImageFormatInfo(image.Format);
        // The header stores both sizes in 16 bits, and larger values would be cut silently by the
        // casts below.
        if (image.Width > 65535 || image.Height > 65535)
            throw Fw::Exception("Targa images are at most 65535 pixels wide and high.");
        TTargaHeader h{};
        if (info.PaletteEntries > 0) {
            h.ColorMapType = 1;
            h.ColorMapLength = static_cast<std::uint16_t>(info.PaletteEntries);
            h.ColorEntrySize = 24;
        }
        h.Width = static_cast<std::uint16_t>(image.Width);
        h.Height = static_cast<std::uint16_t>(image.Height);
        h.PixelSize = static_cast<std::uint8_t>(info.BytesPerPixel * 8);
        // Bit 5 marks rows stored top-down, so the rows go out as they lie in memory; the low four
        // bits count alpha bits, 8 for 0x28 and 1 for 0x21. All three values exceed 30, which
        // makes ReadImages keep the row order.
        h.Desc = 0x20;
        if (image.Format == F::A8R8G8B8) h.Desc = 0x28;
        if (image.Format == F::A1R5G5B5) h.Desc = 0x21;
        h.ImageType = image.Format == F::Index8 ? 1 : image.Format == F::Gray8 ? 3 : 2;
        // Turns types 1, 2 and 3 into 9, 10 and 11, the range ReadImages treats as run-length
        // data.
        if (FUseRLE) h.ImageType += 8;
        std::uint8_t hb[18];
        StoreHeader(h, hb);
        WriteExact(io, Handle, hb, 18);
        if (info.PaletteEntries > 0) {
            std::vector<std::uint8_t> map(static_cast<std::size_t>(info.PaletteEntries) * 3);
            for (std::int32_t i = 0; i < info.PaletteEntries; ++i) {
                map[static_cast<std::size_t>(i) * 3] = image.Palette[i].B;
                map[static_cast<std::size_t>(i) * 3 + 1] = image.Palette[i].G;
                map[static_cast<std::size_t>(i) * 3 + 2] = image.Palette[i].R;
            }
            WriteExact(io, Handle, map.data(), static_cast<std::int64_t>(map.size()));
        }
        if (!FUseRLE) {
            WriteExact(io, Handle, image.Bits, image.Size);
        } else {
            // Each row grows by at most one header byte per pixel.
            const std::int32_t bpp = info.BytesPerPixel;
            std::vector<std::uint8_t> buffer(static_cast<std::size_t>(image.Width) * (bpp + 1) * image.Height);
            std::size_t used = 0;
            const auto* bits = static_cast<const std::uint8_t*>(image.Bits);
            // Rows are packed one at a time, so no packet crosses a row end, although DecodeRLE
            // would accept that.
            for (std::int32_t y = 0; y < image.Height; ++y)
                used += EncodeRow(bits + static_cast<std::size_t>(y) * image.Width * bpp, image.Width, bpp,
                                  buffer.data() + used);
            WriteExact(io, Handle, buffer.data(), static_cast<std::int64_t>(used));
        }
    } catch (...) {
        if (mustBeFreed) FreeImageData(image);
        throw;
    }
    if (mustBeFreed) FreeImageData(image);
    return true;
}

// Each target is in the list of supported formats. Gray is asked first, or gray without alpha
// would end as a colour format; alpha comes before bit fields, so that a bit-field format with
// several alpha bits goes to A8R8G8B8 and is not reduced to one bit.
void TTargaFileFormat::ConvertToSavable(TImageData& Image, const TImageFormatInfo& Info) {
    F target;
    if (Info.HasGrayChannel)
        target = Info.HasAlphaChannel ? F::A8R8G8B8 : F::Gray8;
    else if (Info.IsIndexed)
        target = F::Index8;
    else if (Info.HasAlphaChannel)
        target = F::A8R8G8B8;
    else if (Info.UsesBitFields)
        target = F::A1R5G5B5;
    else
        target = F::R8G8B8;
    ConvertImageData(Image, target);
}

namespace ImagingTGA {

void Initialize() { RegisterImageFileFormat(&TTargaFileFormat::Create); }
void Finalize() {}

}  // namespace ImagingTGA

}  // namespace Tavolin
