/*
 * Images here are plain records of format, dimensions, byte size and malloc-family memory, which
 * free functions create, convert, resample, copy, load and save. A record counts as valid when its
 * size agrees with its format and dimensions, and that test decides whether its memory may be used
 * or freed. Conversions go from pixel kind to pixel kind, with block formats decoded to a plain
 * format on the way; copies and stretches first bring both images to one plain format. File
 * formats derive from TImageFileFormat, whose load and save methods pick an IO function set, open
 * a handle, call the virtual reader or writer and close the handle. Options and registered formats
 * live in two lock-guarded tables built at first use.
 */
#include "lib/formats/Tavolin.Imaging.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <numbers>

#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Streams.h"
#include "lib/formats/Tavolin.Imaging.IO.h"
#include "lib/formats/Tavolin.Imaging.Utility.h"

namespace Tavolin {

using F = TImageDataFormat;

// --- errors -------------------------------------------------------------------

std::string CurrentExceptionMessage() {
    // Outside a handler there is no current exception and the result is an empty string. The
    // exception is rethrown because an exception_ptr gives no other access to its type or message.
    std::exception_ptr current = std::current_exception();
    if (!current) return {};
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown exception";
    }
}

// Called from a catch block, this adds the message of the exception being handled, so nested
// failures pile up in one text: a resize that fails inside a conversion reports both. The text
// must be built before the handler is left, when the current exception is still there.
void RaiseImagingErrorText(std::string message) {
    if (std::current_exception()) {
        message += " Exception Message: ";
        message += CurrentExceptionMessage();
    }
    throw EImagingError(std::move(message));
}

// --- records ------------------------------------------------------------------

namespace {

// A format without a table entry ends in the assertion, so callers pass formats already checked or
// resolved. The reference points to the entry itself, which lets ConvertImageData compare formats
// by address.
const TImageFormatInfo& InfoOf(F format) {
    const TImageFormatInfo* info = FindImageFormatInfo(format);
    FW_ASSERT(info != nullptr);
    return *info;
}

// Default is only an alias: it is replaced before a table lookup, so that a record stores a real
// format.
F Resolve(F format) { return format == F::Default ? DefaultImageFormat : format; }

// The memory comes from calloc and must go back through std::free, as FreeImageData does.
// Converters rely on the zeros, for example for palette entries they don't fill and for the fourth
// byte of formats without alpha.
void* AllocateZeroed(std::int64_t size) {
    void* p = std::calloc(static_cast<std::size_t>(size), 1);
    if (!p) throw std::bad_alloc();
    return p;
}

}  // namespace

// Overwrites the record without freeing anything. Use it on a new record or on one whose memory
// now belongs to another record; otherwise the memory is lost.
void InitImageData(TImageData& image) { image = TImageData{}; }

// Recomputes the byte size from format and dimensions and compares it with Size: a 10 x 10 R8G8B8
// image must say 300. Changing Format, Width or Height without Size therefore makes the record
// invalid, and FreeImageData then no longer frees it.
bool IsImageDataValid(const TImageData& image) {
    try {
        const auto id = static_cast<std::int32_t>(image.Format);
        // Numbers outside the format range are turned away before they reach the table lookup.
        if (id < 0 || id >= ImageFormatIdCount) return false;
        const TImageFormatInfo* info = FindImageFormatInfo(image.Format);
        if (!info || !info->GetDataSize) return false;
        // The handler around this turns an exception from a size function into "not valid", so the
        // test can be used inside other catch blocks.
        return info->GetDataSize(image.Format, image.Width, image.Height) == image.Size;
    } catch (...) {
        return false;
    }
}

// Gives the record zeroed memory for the format. The dimensions may come out different from those
// asked for, so callers read Width and Height back. False means a size of zero bytes or a failed
// validity test; other failures throw EImagingError. In both cases the record ends up empty.
bool CreateImageData(std::int32_t width, std::int32_t height, TImageDataFormat format, TImageData& image) {
    FW_ASSERT(width > 0 && height > 0 && IsValidImageFormat(format));
    try {
        // The old content is freed first, so the record passed in must be initialised: random
        // bytes could look like a valid image.
        FreeImageData(image);
        image.Width = width;
        image.Height = height;
        image.Format = Resolve(format);
        const TImageFormatInfo& info = InfoOf(image.Format);
        // Must run before the size is computed, because the format may adjust the dimensions to
        // ones it can hold.
        info.FixDimensions(image.Format, image.Width, image.Height);
        const std::int64_t size = info.GetDataSize(image.Format, image.Width, image.Height);
        // The largest 64-bit value marks a size that can't be expressed. It is tested before the
        // general limit so that the message names the dimensions instead of a meaningless byte
        // count.
        if (size == std::numeric_limits<std::int64_t>::max())
            throw Fw::Exception(Fw::Format("Image data of %d x %d pixels is too large.", image.Width, image.Height));
        // Size is a 32-bit field. A 30000 x 30000 image with 4 bytes per pixel needs 3600000000
        // bytes and is refused here, before the cast below could wrap.
        if (size > std::numeric_limits<std::int32_t>::max())
            throw Fw::Exception(Fw::Format("Image data of %d bytes is larger than 2147483647 bytes.", size));
        if (size < 0) throw Fw::Exception(Fw::Format("Image data of %d bytes has no valid size.", size));
        image.Size = static_cast<std::int32_t>(size);
        if (image.Size == 0) {
            InitImageData(image);
            return false;
        }
        image.Bits = AllocateZeroed(image.Size);
        // A palette entry takes 4 bytes, so 256 entries take 1024. Formats without a palette keep
        // a null pointer.
        if (info.PaletteEntries > 0)
            image.Palette = static_cast<PPalette32>(AllocateZeroed(static_cast<std::int64_t>(info.PaletteEntries) * 4));
        if (IsImageDataValid(image)) return true;
        // A record that is not valid is never freed by FreeImageData: it
        // keeps no memory.
        std::free(image.Bits);
        std::free(image.Palette);
        InitImageData(image);
        return false;
    } catch (...) {
        // Either pointer may still be null here, which std::free accepts. The record is reset
        // before the error is raised, so the caller is not left with pointers to freed memory.
        std::free(image.Bits);
        std::free(image.Palette);
        InitImageData(image);
        RaiseImagingError("Error while creating image data with params: Width=%d Height=%d Format=%s.", width, height,
                          GetImageFormatName(format));
    }
}

// Memory is released only when the record passes the validity test, but the record is reset in
// either case. A second call therefore finds nothing left to free.
void FreeImageData(TImageData& image) {
    if (IsImageDataValid(image)) {
        std::free(image.Bits);
        std::free(image.Palette);
    }
    InitImageData(image);
}

void FreeImageDataArray(TDynImageDataArray& images) {
    for (TImageData& image : images) FreeImageData(image);
    images.clear();
}

// An empty array counts as invalid. This is why saving no images returns false, and why a load
// that delivered none is reported as failed.
bool AreImagesValid(const TDynImageDataArray& images) {
    if (images.empty()) return false;
    for (const TImageData& image : images)
        if (!IsImageDataValid(image)) return false;
    return true;
}

// Makes a deep copy: the clone gets its own pixels and palette and must be freed separately. An
// invalid source returns false and leaves the clone untouched.
bool CloneImageData(const TImageData& image, TImageData& clone) {
    if (!IsImageDataValid(image)) return false;
    try {
        // A clone that shares its pixels with the source, for example after a plain record
        // assignment, is only reset. Freeing it would destroy the pixels about to be copied.
        if (!IsImageDataValid(clone) || clone.Bits == image.Bits)
            InitImageData(clone);
        else
            FreeImageData(clone);
        const TImageFormatInfo& info = InfoOf(image.Format);
        // The copy is built in a local record and handed over at the end, so a failed allocation
        // leaves the clone empty and not half filled.
        TImageData result;
        result.Width = image.Width;
        result.Height = image.Height;
        result.Format = image.Format;
        result.Size = image.Size;
        try {
            if (info.PaletteEntries > 0) {
                result.Palette = static_cast<PPalette32>(AllocateZeroed(static_cast<std::int64_t>(info.PaletteEntries) * 4));
                // A paletted source without palette memory yields a clone whose palette is all
                // zeros.
                if (image.Palette) std::memcpy(result.Palette, image.Palette, static_cast<std::size_t>(info.PaletteEntries) * 4);
            }
            result.Bits = AllocateZeroed(image.Size);
            std::memcpy(result.Bits, image.Bits, static_cast<std::size_t>(image.Size));
        } catch (...) {
            // Only the palette can be held here: the allocation of the pixels is the last step
            // that can throw.
            std::free(result.Palette);
            throw;
        }
        clone = result;
        return true;
    } catch (...) {
        RaiseImagingError("Error while cloning image. %s", DescribeImageData(image));
    }
}

// Used to build error messages, so it accepts a broken record too and then reports just its
// address instead of reading its fields.
std::string DescribeImageData(const TImageData& image) {
    if (!IsImageDataValid(image))
        return Fw::Format("Access violation encountered when getting info on image at address %p.",
                          static_cast<const void*>(&image));
    // Sizes above 8192 bytes are shown in whole KiB, rounded down: 10000 bytes print as 9 KiB,
    // while exactly 8192 bytes still print in bytes.
    const bool big = image.Size > 8192;
    const double size = big ? static_cast<double>(image.Size / 1024) : static_cast<double>(image.Size);
    return Fw::Format("Image @%p info: Width = %dpx, Height = %dpx, Format = %s, Size = %.0n %s, Bits @%p, Palette @%p.",
                      static_cast<const void*>(&image), image.Width, image.Height, GetImageFormatName(image.Format),
                      size, big ? "KiB" : "B", static_cast<const void*>(image.Bits),
                      static_cast<const void*>(image.Palette));
}

// --- conversion ---------------------------------------------------------------

namespace {

// The four ways ConvertPixels can read or write a pixel. Block formats have no kind of their own,
// because ConvertImageData sends them through ConvertBlockRoute.
enum class TPixelKind { Indexed, Gray, Float, RGB };

// The order of the tests matters: a format with both a gray channel and floating-point samples is
// treated as Gray, and an indexed one is Indexed whatever its other flags say.
TPixelKind KindOf(const TImageFormatInfo& info) {
    if (info.IsIndexed) return TPixelKind::Indexed;
    if (info.HasGrayChannel) return TPixelKind::Gray;
    if (info.IsFloatingPoint) return TPixelKind::Float;
    return TPixelKind::RGB;
}

// Maps 0..1 to 0..65535 and cuts off what lies outside. The negated comparison also catches NaN,
// which compares false with everything and becomes 0 instead of reaching the integer conversion.
std::uint16_t ClampToWord(float v) {
    const float s = std::clamp(v, 0.0f, 1.0f) * 65535.0f;
    if (!(s > 0.0f)) return 0;
    return static_cast<std::uint16_t>(std::min(RoundNearest(s), 65535));
}

// The clamp keeps a weighted sum that rounds past either end inside a byte. The parameters come in
// the order red, green, blue, the reverse of the byte order in a pixel.
std::uint8_t GrayByte(std::int32_t r, std::int32_t g, std::int32_t b) {
    return static_cast<std::uint8_t>(std::clamp(RoundNearest(GrayOf(static_cast<float>(r), static_cast<float>(g),
                                                                    static_cast<float>(b))),
                                                0, 255));
}

// The base-2 logarithm rounded down: 256 gives 8 and 16 gives 4. Values of 1 and below give 0.
int Log2(std::int32_t v) {
    int n = 0;
    while (v > 1) {
        v >>= 1;
        ++n;
    }
    return n;
}

// Converts count pixels by the pair of source and target kinds, with shortcuts for common byte
// formats and a general path through a wider pixel type. The buffers must not overlap, dst must be
// zeroed, and dstPal may be null only when the target has no palette.
void ConvertPixels(const std::uint8_t* src, const TImageFormatInfo& si, const TColor32Rec* srcPal, std::uint8_t* dst,
                   const TImageFormatInfo& di, TColor32Rec* dstPal, std::int64_t count) {
    const std::int32_t sb = si.BytesPerPixel, db = di.BytesPerPixel;
    const TPixelKind sk = KindOf(si), dk = KindOf(di);
    auto each = [&](auto&& body) {
        const std::uint8_t* s = src;
        std::uint8_t* d = dst;
        for (std::int64_t i = 0; i < count; ++i, s += sb, d += db) body(s, d);
    };
    // These flags are used only where the RGB kind is concerned. There a pixel of 3 or 4 bytes
    // without bit fields is taken as blue, green, red and perhaps a fourth byte.
    const bool sByte = !si.UsesBitFields && (sb == 3 || sb == 4);
    const bool dByte = !di.UsesBitFields && (db == 3 || db == 4);
    switch (sk) {
        case TPixelKind::RGB:
            switch (dk) {
                case TPixelKind::RGB:
                    if (sByte && dByte && sb == 3 && db == 4) {
                        // A target with alpha becomes opaque, as the source has no alpha to give;
                        // without alpha the spare byte is 0.
                        const std::uint8_t fourth = di.HasAlphaChannel ? 255 : 0;
                        each([&](const std::uint8_t* s, std::uint8_t* d) {
                            d[0] = s[0];
                            d[1] = s[1];
                            d[2] = s[2];
                            d[3] = fourth;
                        });
                    } else if (sByte && dByte && sb == 4 && db == 3) {
                        each([&](const std::uint8_t* s, std::uint8_t* d) { std::memcpy(d, s, 3); });
                    } else {
                        // Other pairs pass through 16 bits per channel, so that a source with more
                        // than 8 bits per channel isn't cut to bytes on the way to an equally deep
                        // target.
                        each([&](const std::uint8_t* s, std::uint8_t* d) { WriteWideColor(d, &di, ReadWideColor(s, &si)); });
                    }
                    break;
                case TPixelKind::Gray:
                    if (sByte && di.Format == F::Gray8) {
                        // Pixels are stored blue first, so the red byte that GrayByte wants first
                        // is s[2].
                        each([&](const std::uint8_t* s, std::uint8_t* d) { d[0] = GrayByte(s[2], s[1], s[0]); });
                    } else {
                        each([&](const std::uint8_t* s, std::uint8_t* d) {
                            const TWideColorRec w = ReadWideColor(s, &si);
                            // Gray is worked out on the 16-bit values and alpha is handed on
                            // unchanged, for gray targets that store it.
                            const std::int32_t g = RoundNearest(GrayOf(w.R, w.G, w.B));
                            WriteGray16(d, &di, static_cast<std::uint16_t>(std::clamp(g, 0, 65535)), w.A);
                        });
                    }
                    break;
                case TPixelKind::Float:
                    each([&](const std::uint8_t* s, std::uint8_t* d) {
                        const TWideColorRec w = ReadWideColor(s, &si);
                        TColorFPRec f;
                        // Dividing by 65535 and not 65536 makes a full channel exactly the top of
                        // the float range, 1.0.
                        f.B = w.B * (1.0f / 65535.0f);
                        f.G = w.G * (1.0f / 65535.0f);
                        f.R = w.R * (1.0f / 65535.0f);
                        f.A = w.A * (1.0f / 65535.0f);
                        WriteFloatColor(d, &di, f);
                    });
                    break;
                case TPixelKind::Indexed:
                    // Fills both the indices and the new palette. Narrowing the count is covered
                    // by the size limit in ConvertImageData, since each index takes at least one
                    // byte.
                    ReduceColors(static_cast<std::int32_t>(count), src, dst, &si, &di, di.PaletteEntries,
                                 static_cast<std::uint8_t>(GetImagingOption(ImagingColorReductionMask)), dstPal);
                    break;
            }
            break;
        case TPixelKind::Gray:
            switch (dk) {
                case TPixelKind::Gray:
                    if (si.Format == F::Gray8 && di.Format == F::Gray16) {
                        each([&](const std::uint8_t* s, std::uint8_t* d) {
                            // Gray 255 becomes 65280, not 65535. The way back takes the high byte,
                            // so going to 16 bits and back returns the same value.
                            const std::uint16_t v = static_cast<std::uint16_t>(s[0] * 256);
                            d[0] = static_cast<std::uint8_t>(v);
                            d[1] = static_cast<std::uint8_t>(v >> 8);
                        });
                    } else if (si.Format == F::Gray16 && di.Format == F::Gray8) {
                        // The second byte is the high one, so the value is cut and not rounded:
                        // 0x12FF becomes 0x12.
                        each([&](const std::uint8_t* s, std::uint8_t* d) { d[0] = s[1]; });
                    } else {
                        each([&](const std::uint8_t* s, std::uint8_t* d) {
                            std::uint16_t g, a;
                            ReadGray16(s, &si, g, a);
                            WriteGray16(d, &di, g, a);
                        });
                    }
                    break;
                case TPixelKind::RGB:
                    if (si.Format == F::Gray8 && dByte) {
                        const bool alpha = di.HasAlphaChannel;
                        each([&](const std::uint8_t* s, std::uint8_t* d) {
                            d[0] = d[1] = d[2] = s[0];
                            // Without alpha the fourth byte keeps the zero from the allocation.
                            if (db == 4 && alpha) d[3] = 255;
                        });
                    } else {
                        each([&](const std::uint8_t* s, std::uint8_t* d) {
                            std::uint16_t g, a;
                            ReadGray16(s, &si, g, a);
                            WriteWideColor(d, &di, TWideColorRec{g, g, g, a});
                        });
                    }
                    break;
                case TPixelKind::Float:
                    each([&](const std::uint8_t* s, std::uint8_t* d) {
                        std::uint16_t g, a;
                        ReadGray16(s, &si, g, a);
                        TColorFPRec f;
                        f.B = f.G = f.R = g / 65535.0f;
                        f.A = a / 65535.0f;
                        WriteFloatColor(d, &di, f);
                    });
                    break;
                case TPixelKind::Indexed: {
                    // The palette becomes a gray ramp, so that the gray level itself can serve as
                    // the index and no colour reduction is needed.
                    FillGrayPalette(dstPal, di.PaletteEntries);
                    if (si.Format == F::Gray8 && di.Format == F::Index8) {
                        each([&](const std::uint8_t* s, std::uint8_t* d) { d[0] = s[0]; });
                    } else {
                        // Keeps just the top bits that the palette can address. With 256 entries
                        // the shift is 16 - 8 = 8 and 0xABCD gives index 0xAB; with 16 entries it
                        // is 12 and gives 0xA.
                        const int shift = 16 - Log2(di.PaletteEntries);
                        each([&](const std::uint8_t* s, std::uint8_t* d) {
                            std::uint16_t g, a;
                            ReadGray16(s, &si, g, a);
                            d[0] = static_cast<std::uint8_t>(g >> shift);
                        });
                    }
                    break;
                }
            }
            break;
        case TPixelKind::Float:
            switch (dk) {
                case TPixelKind::Float:
                    // Between float formats nothing is clamped here, so values below 0 or above 1
                    // are passed on.
                    each([&](const std::uint8_t* s, std::uint8_t* d) { WriteFloatColor(d, &di, ReadFloatColor(s, &si)); });
                    break;
                case TPixelKind::RGB:
                    each([&](const std::uint8_t* s, std::uint8_t* d) {
                        const TColorFPRec f = ReadFloatColor(s, &si);
                        WriteWideColor(d, &di, TWideColorRec{ClampToWord(f.B), ClampToWord(f.G), ClampToWord(f.R), ClampToWord(f.A)});
                    });
                    break;
                case TPixelKind::Gray:
                    each([&](const std::uint8_t* s, std::uint8_t* d) {
                        const TColorFPRec f = ReadFloatColor(s, &si);
                        // Each channel is limited before the weighting. Otherwise a red of 2.0
                        // would count double in the gray value instead of as full red.
                        const float r = std::clamp(f.R, 0.0f, 1.0f), g = std::clamp(f.G, 0.0f, 1.0f),
                                    b = std::clamp(f.B, 0.0f, 1.0f);
                        WriteGray16(d, &di, ClampToWord(GrayOf(r, g, b)), ClampToWord(f.A));
                    });
                    break;
                case TPixelKind::Indexed:
                    ReduceColors(static_cast<std::int32_t>(count), src, dst, &si, &di, di.PaletteEntries,
                                 static_cast<std::uint8_t>(GetImagingOption(ImagingColorReductionMask)), dstPal);
                    break;
            }
            break;
        case TPixelKind::Indexed:
            switch (dk) {
                case TPixelKind::Indexed:
                    each([&](const std::uint8_t* s, std::uint8_t* d) { d[0] = s[0]; });
                    // The indices stay as they are, so the palette entries must keep their
                    // positions. Where the target has more entries than the source, the rest stay
                    // zero.
                    std::memcpy(dstPal, srcPal, static_cast<std::size_t>(std::min(si.PaletteEntries, di.PaletteEntries)) * 4);
                    break;
                case TPixelKind::RGB:
                    // A direct path that copies palette bytes. The path below widens each channel
                    // to 16 bits first and leaves the packing to WriteWideColor.
                    if (si.Format == F::Index8 && (di.Format == F::R8G8B8 || di.Format == F::A8R8G8B8)) {
                        const bool alpha = di.Format == F::A8R8G8B8;
                        each([&](const std::uint8_t* s, std::uint8_t* d) {
                            const TColor32Rec& c = srcPal[s[0]];
                            d[0] = c.B;
                            d[1] = c.G;
                            d[2] = c.R;
                            if (alpha) d[3] = c.A;
                        });
                    } else {
                        each([&](const std::uint8_t* s, std::uint8_t* d) {
                            const TColor32Rec& c = srcPal[s[0]];
                            // The largest product is 255 * 256 = 65280, which fits 16 bits, and
                            // the high byte is again the original value.
                            WriteWideColor(d, &di,
                                           TWideColorRec{static_cast<std::uint16_t>(c.B * 256), static_cast<std::uint16_t>(c.G * 256),
                                                         static_cast<std::uint16_t>(c.R * 256), static_cast<std::uint16_t>(c.A * 256)});
                        });
                    }
                    break;
                case TPixelKind::Gray:
                    if (si.Format == F::Index8 && di.Format == F::Gray8) {
                        each([&](const std::uint8_t* s, std::uint8_t* d) {
                            const TColor32Rec& c = srcPal[s[0]];
                            d[0] = GrayByte(c.R, c.G, c.B);
                        });
                    } else {
                        each([&](const std::uint8_t* s, std::uint8_t* d) {
                            const TColor32Rec& c = srcPal[s[0]];
                            // 65535 / 255 is 257, so the gray range is filled completely: 128
                            // becomes 32896 and 255 becomes 65535. Multiplying before dividing
                            // keeps the result exact, and the product stays far inside 32 bits.
                            WriteGray16(d, &di, static_cast<std::uint16_t>(GrayByte(c.R, c.G, c.B) * 65535 / 255),
                                        static_cast<std::uint16_t>(c.A * 256));
                        });
                    }
                    break;
                case TPixelKind::Float:
                    each([&](const std::uint8_t* s, std::uint8_t* d) {
                        const TColor32Rec& c = srcPal[s[0]];
                        TColorFPRec f;
                        for (int i = 0; i < 4; ++i) f.Channels[i] = c.Channels[i] * (1.0f / 255.0f);
                        WriteFloatColor(d, &di, f);
                    });
                    break;
            }
            break;
    }
}

// Moves a plain image into the dimensions its block target can hold.
void FitForBlocks(TImageData& temp, F target) {
    // Works on copies of the dimensions and resizes only if the format wants others. Because the
    // result already fits, CreateImageData keeps these dimensions for the block image, and
    // CompressBlockImage gets a source and a target of equal size.
    std::int32_t w = temp.Width, h = temp.Height;
    InfoOf(target).FixDimensions(target, w, h);
    if (w != temp.Width || h != temp.Height) ResizeImageData(temp, w, h, TStretchFilter::Nearest);
}

// Converts when the source, the target or both are block formats, always by way of a plain image
// in temp. At the end the memory belongs to image, while temp is freed or its record handed over.
void ConvertBlockRoute(TImageData& image, F target) {
    const TImageFormatInfo& si = InfoOf(image.Format);
    const TImageFormatInfo& ti = InfoOf(target);
    TImageData temp;
    if (si.IsBlockCompressed) {
        CreateImageData(image.Width, image.Height, si.DecompressedFormat, temp);
        try {
            DecompressBlockImage(image, temp.Bits, image.Format);
            // The source is dropped as soon as it is decoded, which keeps the memory peak down.
            // From here on a failure can't give the original picture back.
            FreeImageData(image);
            if (ti.IsBlockCompressed) {
                // Two block formats may decode to different plain formats, so the pixels are first
                // brought to the one the target's encoder takes.
                if (ti.DecompressedFormat != temp.Format) ConvertImageData(temp, ti.DecompressedFormat);
                FitForBlocks(temp, target);
                CreateImageData(temp.Width, temp.Height, target, image);
                CompressBlockImage(temp.Bits, image, target);
                FreeImageData(temp);
            } else {
                ConvertImageData(temp, target);
                // Hands the memory over: image now owns the pixels, so temp must not be freed
                // after this.
                image = temp;
            }
        } catch (...) {
            FreeImageData(temp);
            throw;
        }
    } else {
        // The pixels move to temp and image is emptied. Otherwise both records would own them, and
        // CreateImageData below would free them while they are still needed.
        temp = image;
        InitImageData(image);
        try {
            ConvertImageData(temp, ti.DecompressedFormat);
            FitForBlocks(temp, target);
            CreateImageData(temp.Width, temp.Height, target, image);
            CompressBlockImage(temp.Bits, image, target);
            FreeImageData(temp);
        } catch (...) {
            // If no block image exists yet, the caller gets the pixels back, perhaps already
            // converted or resized. Otherwise image owns new memory and temp must be freed.
            if (!IsImageDataValid(image)) image = temp;
            else FreeImageData(temp);
            throw;
        }
    }
}

}  // namespace

// Converts in place. An invalid image returns false, and failures inside the conversion throw
// EImagingError. Except on the block route, the old pixels stay until the new ones are complete.
bool ConvertImageData(TImageData& image, TImageDataFormat format) {
    FW_ASSERT(IsValidImageFormat(format));
    if (!IsImageDataValid(image)) return false;
    format = Resolve(format);
    try {
        const TImageFormatInfo& si = InfoOf(image.Format);
        const TImageFormatInfo& ti = InfoOf(format);
        // Equal addresses mean the same table entry, so the image already has this format.
        if (&si == &ti) return true;
        // The formats must name each other as partners. They then differ only in the order of red
        // and blue, and the exchange can be made in place without new memory.
        if (ti.Format == si.RedBlueSwapFormat && si.Format == ti.RedBlueSwapFormat) {
            SwapImageChannels(image, ChannelRed, ChannelBlue);
            // Set after the exchange, because SwapImageChannels reads the pixels by the format the
            // record states.
            image.Format = format;
            return true;
        }
        if (si.IsBlockCompressed || ti.IsBlockCompressed) {
            ConvertBlockRoute(image, format);
            return true;
        }
        // Multiplied in 64 bits: 50000 x 50000 pixels are 2500000000, more than 32 bits hold.
        const std::int64_t count = static_cast<std::int64_t>(image.Width) * image.Height;
        const std::int64_t size = count * ti.BytesPerPixel;
        if (size > std::numeric_limits<std::int32_t>::max())
            throw Fw::Exception("Converted image would be larger than 2147483647 bytes.");
        // The new buffers stay local until the conversion has succeeded. An exception frees them
        // and leaves the image as it was.
        auto* bits = static_cast<std::uint8_t*>(AllocateZeroed(size));
        TColor32Rec* palette = nullptr;
        try {
            if (ti.PaletteEntries > 0) palette = static_cast<TColor32Rec*>(AllocateZeroed(static_cast<std::int64_t>(ti.PaletteEntries) * 4));
            ConvertPixels(static_cast<const std::uint8_t*>(image.Bits), si, image.Palette, bits, ti, palette, count);
        } catch (...) {
            std::free(bits);
            std::free(palette);
            throw;
        }
        // Nothing from here on can throw, so pointers, format and size change together and the
        // record stays consistent.
        std::free(image.Bits);
        std::free(image.Palette);
        image.Bits = bits;
        image.Palette = palette;
        image.Format = format;
        image.Size = static_cast<std::int32_t>(size);
        return true;
    } catch (...) {
        RaiseImagingError("Error while converting image to format \"%s\". %s", GetImageFormatName(format),
                          DescribeImageData(image));
    }
}

// --- filters ------------------------------------------------------------------

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

// Open at one end and closed at the other: a sample exactly half a pixel away on both sides is
// counted once, at 0.5 but not at -0.5.
float FilterBox(float x) { return x > -0.5f && x <= 0.5f ? 1.0f : 0.0f; }
// Gives linear interpolation: a sample a quarter of a pixel away weighs 0.75, its neighbour on the
// other side 0.25.
float FilterTriangle(float x) {
    const float t = std::fabs(x);
    return t < 1.0f ? 1.0f - t : 0.0f;
}
// A raised cosine that falls from 1 at the centre through 0.5 at half a pixel to 0 at one pixel.
float FilterCosine(float x) { return std::fabs(x) < 1.0f ? (std::cos(Pi * x) + 1.0f) / 2.0f : 0.0f; }
// An S-shaped curve with the same reach as the triangle but flat at both ends; at half a pixel it
// gives (2 * 0.5 - 3) * 0.25 + 1 = 0.5.
float FilterHermite(float x) {
    const float t = std::fabs(x);
    return t < 1.0f ? (2.0f * t - 3.0f) * t * t + 1.0f : 0.0f;
}
// The two pieces meet at 0.5, where both give 0.5. A change to one needs a matching change to the
// other.
float FilterQuadratic(float x) {
    const float t = std::fabs(x);
    if (t < 0.5f) return 0.75f - t * t;
    if (t < 1.5f) return 0.5f * (t - 1.5f) * (t - 1.5f);
    return 0.0f;
}
// The bell is cut off at 1.25, so its weights need not sum to 1; BuildResampleMapping corrects the
// sum.
float FilterGaussian(float x) {
    return std::fabs(x) < 1.25f ? std::exp(-2.0f * x * x) * std::sqrt(2.0f / Pi) : 0.0f;
}
// Both pieces give 1/6 at distance 1. The centre weighs only 2/3, so this filter smooths even
// where a target pixel lies exactly on a source pixel.
float FilterSpline(float x) {
    const float t = std::fabs(x);
    if (t < 1.0f) return 0.5f * t * t * t - t * t + 2.0f / 3.0f;
    if (t < 2.0f) return (2.0f - t) * (2.0f - t) * (2.0f - t) / 6.0f;
    return 0.0f;
}
float Sinc(float x) {
    // The limit of the quotient at 0, where the division below would be 0 / 0.
    if (x == 0.0f) return 1.0f;
    return std::sin(Pi * x) / (Pi * x);
}
// The second sinc fades out the first one over three pixels. Some weights are negative, so results
// can overshoot and must be clamped for byte formats.
float FilterLanczos(float x) { return std::fabs(x) < 3.0f ? Sinc(x) * Sinc(x / 3.0f) : 0.0f; }
// Both pieces give 1/18 at distance 1. Further out the weights turn slightly negative.
float FilterMitchell(float x) {
    const float t = std::fabs(x);
    if (t < 1.0f) return (7.0f * t * t * t - 12.0f * t * t + 16.0f / 3.0f) / 6.0f;
    if (t < 2.0f) return (-7.0f / 3.0f * t * t * t + 12.0f * t * t - 20.0f * t + 32.0f / 3.0f) / 6.0f;
    return 0.0f;
}
// Weighs 1 at distance 0 and 0 at distances 1 and 2, so pixels that fall on source positions are
// kept. Between 1 and 2 it is negative, for example -0.0625 at 1.5, which sharpens edges.
float FilterCatmullRom(float x) {
    const float t = std::fabs(x);
    if (t < 1.0f) return 0.5f * (3.0f * t * t * t - 5.0f * t * t + 2.0f);
    if (t < 2.0f) return 0.5f * (-t * t * t + 5.0f * t * t - 8.0f * t + 4.0f);
    return 0.0f;
}

// The position is the filter's public index, and StretchImageRect picks entries 1 and 9 by number,
// so new filters belong at the end. The second value is the distance beyond which the function
// gives 0; a smaller one would cut off contributors.
const TSamplingFilter Filters[SamplingFilterCount] = {
    {FilterBox, 1.0f},       {FilterTriangle, 1.0f}, {FilterCosine, 1.0f},  {FilterHermite, 1.0f},
    {FilterQuadratic, 1.5f}, {FilterGaussian, 1.25f}, {FilterSpline, 2.0f}, {FilterLanczos, 3.0f},
    {FilterMitchell, 2.0f},  {FilterCatmullRom, 2.0f},
};

}  // namespace

const TSamplingFilter& SamplingFilter(int index) {
    FW_ASSERT(index >= 0 && index < SamplingFilterCount);
    return Filters[index];
}

TMappingTable BuildResampleMapping(std::int32_t srcLow, std::int32_t srcHigh, std::int32_t dstLow,
                                   std::int32_t dstHigh, TFilterFunction filter, float radius) {
    // The table has one cluster per target position, each a list of source positions with weights
    // that sum to 1. Both ranges exclude their upper end, and an empty range gives an empty table.
    TMappingTable table;
    if (srcHigh <= srcLow || dstHigh <= dstLow) return table;
    const std::int32_t count = dstHigh - dstLow;
    table.resize(static_cast<std::size_t>(count));
    // With a single source pixel every target position simply takes it with full weight.
    if (srcHigh - srcLow == 1) {
        for (TCluster& c : table) c.push_back({srcLow, 1.0f});
        return table;
    }
    // Target pixels per source pixel: below 1 the picture shrinks, above 1 it grows.
    const float k = static_cast<float>(dstHigh - dstLow) / static_cast<float>(srcHigh - srcLow);
    for (std::int32_t i = 0; i < count; ++i) {
        TCluster& cluster = table[static_cast<std::size_t>(i)];
        // Aligns pixel centres, not edges. Shrinking 4 pixels to 2 gives k = 0.5, so the first
        // target pixel is centred at 0.5, between source pixels 0 and 1, and the second at 2.5.
        const float center = static_cast<float>(srcLow) - 0.5f + (static_cast<float>(i) + 0.5f) / k;
        const bool reduce = k < 1.0f;
        // When shrinking, the filter is widened so that no source pixel is skipped. With radius 1
        // and k = 0.5 it reaches 2 pixels to each side.
        const float w = reduce ? radius / k : radius;
        const auto left = static_cast<std::int32_t>(std::floor(center - w));
        const auto right = static_cast<std::int32_t>(std::ceil(center + w));
        float sum = 0.0f;
        for (std::int32_t j = left; j <= right; ++j) {
            // The widened filter is scaled by k to keep its sum near 1. In the example with the
            // triangle filter, positions -1 to 2 weigh 0.125, 0.375, 0.375 and 0.125.
            const float weight = reduce ? filter((center - static_cast<float>(j)) * k) * k
                                        : filter(center - static_cast<float>(j));
            if (weight == 0.0f) continue;
            // Positions beyond the range count for the border pixel, as if it were repeated. A
            // cluster may therefore list a position twice: in the example -1 becomes 0, and pixel
            // 0 gets 0.5 in all.
            cluster.push_back({std::clamp(j, srcLow, srcHigh - 1), weight});
            sum += weight;
        }
        // If the filter gave no weight at all, the pixel at the centre is taken alone, so that
        // each cluster has a contributor.
        if (cluster.empty()) {
            cluster.push_back({std::clamp(static_cast<std::int32_t>(std::floor(center)), srcLow, srcHigh - 1), 1.0f});
            sum = 1.0f;
        }
        // Puts the remaining difference on the middle contributor: a sum of 0.98 adds 0.02 to it.
        // Without this a uniform area would change its brightness.
        if (sum != 1.0f) cluster[(cluster.size() - 1) / 2].Weight -= sum - 1.0f;
    }
    return table;
}

// --- geometry -----------------------------------------------------------------

namespace {

// Rows follow each other without padding. Works only for formats with a fixed number of bytes per
// pixel, so block images must be decoded first. The cast makes the offset pointer-sized before it
// is multiplied.
std::uint8_t* PixelAt(const TImageData& image, std::int32_t x, std::int32_t y, std::int32_t bpp) {
    return static_cast<std::uint8_t*>(image.Bits) + (static_cast<std::size_t>(y) * image.Width + x) * bpp;
}

// Copies whole pixels, so it suits any plain format, indexed ones included. Both images must have
// the same format, and dw and dh must be at least 1.
void NearestStretch(const TImageData& src, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh,
                    TImageData& dst, std::int32_t dx, std::int32_t dy, std::int32_t dw, std::int32_t dh) {
    const std::int32_t bpp = InfoOf(src.Format).BytesPerPixel;
    // Source positions are counted in 1/65536 pixel. For 3 columns into 2 the step is 98304, which
    // picks columns 0 and 1. The step is rounded down, so the last position stays inside the
    // source rectangle.
    const std::int64_t xstep = (static_cast<std::int64_t>(sw) << 16) / dw;
    const std::int64_t ystep = (static_cast<std::int64_t>(sh) << 16) / dh;
    std::int64_t ypos = 0;
    for (std::int32_t r = 0; r < dh; ++r, ypos += ystep) {
        const std::int32_t srow = sy + static_cast<std::int32_t>(ypos >> 16);
        const std::uint8_t* srcRow = PixelAt(src, 0, srow, bpp);
        std::uint8_t* d = PixelAt(dst, dx, dy + r, bpp);
        std::int64_t xpos = 0;
        for (std::int32_t c = 0; c < dw; ++c, xpos += xstep, d += bpp)
            std::memcpy(d, srcRow + static_cast<std::size_t>(sx + static_cast<std::int32_t>(xpos >> 16)) * bpp,
                        static_cast<std::size_t>(bpp));
    }
}

// In these formats each byte of a pixel is a channel of its own, so ByteResample can treat the
// bytes alike without knowing their meaning.
bool IsByteChannelFormat(F f) {
    return f == F::Gray8 || f == F::A8Gray8 || f == F::R8G8B8 || f == F::A8R8G8B8 || f == F::X8R8G8B8;
}

// Integer weights of one mapping: (source position, weight) per contributor.
using TIntCluster = std::vector<std::pair<std::int32_t, std::int32_t>>;
using TIntMapping = std::vector<TIntCluster>;

// The 8-bit weights, nearest(weight x 256); false when a cluster's weights do
// not sum to 256 (strong reductions round every weight to 0, and milder ones
// may lose or gain a step): then the weights need finer steps.
bool ByteWeights(const TMappingTable& mapping, TIntMapping& weights) {
    bool exact = true;
    // Weights are appended below, so the mapping passed in has to be empty.
    weights.resize(mapping.size());
    for (std::size_t i = 0; i < mapping.size(); ++i) {
        std::int32_t sum = 0;
        for (const TPointRec& p : mapping[i]) {
            weights[i].push_back({p.Pos, RoundNearest(p.Weight * 256.0f)});
            sum += weights[i].back().second;
        }
        // Weights 0.125, 0.375, 0.375 and 0.125 become 32, 96, 96 and 32, exactly 256. Three
        // weights of 1/3 become 85 each, which is 255, and would darken the picture.
        exact = exact && sum == 256;
    }
    return exact;
}

// Both directions use this scale, so a finished sum carries twice as many bits, the shift
// FilteredStretch passes on.
constexpr int FineWeightBits = 16;

// The weights in steps of 1/65536: a cluster whose 8-bit weights sum to 256
// keeps them (shifted), so its results stay as they were; any other one is
// scaled to sum to exactly 65536, the steps that rounding gained or lost
// given to or taken from the contributors whose rounding was furthest off.
// A uniform picture thus stays uniform at any reduction.
void FineWeights(const TMappingTable& mapping, TIntMapping& weights) {
    // Needs the clusters as ByteWeights filled them: contributor j of a cluster must match
    // contributor j of the mapping.
    constexpr std::int64_t Total = std::int64_t(1) << FineWeightBits;
    std::vector<double> error;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < mapping.size(); ++i) {
        TIntCluster& cluster = weights[i];
        std::int64_t sum8 = 0;
        for (const auto& [pos, w] : cluster) sum8 += w;
        if (sum8 == 256) {
            // An 8-bit weight of 96 becomes 24576, the same share of the larger total.
            for (auto& [pos, w] : cluster) w *= 1 << (FineWeightBits - 8);
            continue;
        }
        // Dividing by the real sum takes out what is left of floating-point error; the guard
        // avoids a division by zero or a change of sign.
        double total = 0;
        for (const TPointRec& p : mapping[i]) total += p.Weight;
        const double scale = static_cast<double>(Total) / (total > 0 ? total : 1.0);
        const std::size_t n = cluster.size();
        error.resize(n);
        std::int64_t sum = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const double exact = static_cast<double>(mapping[i][j].Weight) * scale;
            // Three weights of 1/3 become 21845 each, 65535 together, so one step is missing and
            // is handed out below.
            cluster[j].second = static_cast<std::int32_t>(std::nearbyint(exact));
            error[j] = exact - cluster[j].second;
            sum += cluster[j].second;
        }
        std::int64_t missing = Total - sum;
        if (missing == 0) continue;
        order.resize(n);
        for (std::size_t j = 0; j < n; ++j) order[j] = j;
        // Steps go first to the weights rounded down the most, or come first
        // from those rounded up the most.
        const double sign = missing > 0 ? 1.0 : -1.0;
        // The stable sort keeps equal errors in source order, so the same input always gives the
        // same weights.
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return sign * error[a] > sign * error[b]; });
        const std::int32_t step = missing > 0 ? 1 : -1;
        // Rounding is off by at most half a step per weight, so one pass over the contributors
        // normally suffices; the modulo lets it start again if not.
        for (std::size_t k = 0; missing != 0; k = (k + 1) % n, missing -= step) cluster[order[k]].second += step;
    }
}

// The weighted sums of one destination row after another: the vertical sums
// over the span of source columns, then the horizontal sums of those; each
// channel's sum limited to 0..0xFF << AShift and shifted right by AShift (the
// bits of both weights).
template <typename TAccumulator, int AShift>
void ByteResample(const TImageData& src, std::int32_t xmin, std::int32_t span, TImageData& dst, std::int32_t dx,
                  std::int32_t dy, std::int32_t dw, std::int32_t dh, std::int32_t bpp, const TIntMapping& icols,
                  const TIntMapping& irows) {
    // With two 8-bit weights, a uniform 200 becomes 200 * 256 * 256, and the shift by 16 gives 200
    // again. The accumulator must hold this limit plus any overshoot.
    constexpr TAccumulator Limit = TAccumulator(0xFF) << AShift;
    // Holds the vertical sums of one target row, bpp values for each source column in use, so
    // memory doesn't grow with the picture's height.
    std::vector<std::int32_t> line(static_cast<std::size_t>(span) * bpp);
    for (std::int32_t r = 0; r < dh; ++r) {
        std::fill(line.begin(), line.end(), 0);
        for (const auto& [pos, w] : irows[static_cast<std::size_t>(r)]) {
            // Starts at xmin, so column pos is later found at pos - xmin.
            const std::uint8_t* s = PixelAt(src, xmin, pos, bpp);
            for (std::size_t i = 0; i < line.size(); ++i) line[i] += s[i] * w;
        }
        std::uint8_t* d = PixelAt(dst, dx, dy + r, bpp);
        for (std::int32_t c = 0; c < dw; ++c, d += bpp) {
            // Four accumulators are enough, as the byte-channel formats have at most 4 bytes per
            // pixel.
            TAccumulator acc[4] = {};
            for (const auto& [pos, w] : icols[static_cast<std::size_t>(c)]) {
                const std::int32_t* v = &line[static_cast<std::size_t>(pos - xmin) * bpp];
                // Cast before the multiplication, so that with 64-bit sums the product is formed
                // in 64 bits too.
                for (std::int32_t ch = 0; ch < bpp; ++ch) acc[ch] += static_cast<TAccumulator>(v[ch]) * w;
            }
            // Filters with negative weights can push a sum below 0 or above 255. The clamp comes
            // before the shift and the narrowing, which would otherwise wrap a bright pixel to a
            // dark one.
            for (std::int32_t ch = 0; ch < bpp; ++ch)
                d[ch] = static_cast<std::uint8_t>(std::clamp<TAccumulator>(acc[ch], 0, Limit) >> AShift);
        }
    }
}

// Resamples in two steps, rows and then columns, which costs far less than weighing a full square
// for each target pixel. Both images must share one plain format.
void FilteredStretch(const TImageData& src, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh,
                     TImageData& dst, std::int32_t dx, std::int32_t dy, std::int32_t dw, std::int32_t dh,
                     const TSamplingFilter& filter) {
    const TImageFormatInfo& info = InfoOf(src.Format);
    const std::int32_t bpp = info.BytesPerPixel;
    // The source range starts at sx, so positions are real image columns. The target range starts
    // at 0, so dx is added when writing.
    const TMappingTable cols = BuildResampleMapping(sx, sx + sw, 0, dw, filter.Filter, filter.Radius);
    const TMappingTable rows = BuildResampleMapping(sy, sy + sh, 0, dh, filter.Filter, filter.Radius);
    // Finds the source columns that are really used, so that the vertical sums skip the others.
    std::int32_t xmin = std::numeric_limits<std::int32_t>::max(), xmax = std::numeric_limits<std::int32_t>::min();
    for (const TCluster& c : cols)
        for (const TPointRec& p : c) {
            xmin = std::min(xmin, p.Pos);
            xmax = std::max(xmax, p.Pos);
        }
    if (cols.empty() || rows.empty() || xmin > xmax) return;
    const std::int32_t span = xmax - xmin + 1;
    if (IsByteChannelFormat(src.Format)) {
        TIntMapping icols, irows;
        const bool exactCols = ByteWeights(cols, icols);
        const bool exactRows = ByteWeights(rows, irows);
        // Both directions must use the same scale, because ByteResample has one shift for the
        // product. If either one is inexact, both go to the finer steps.
        if (exactCols && exactRows) {
            ByteResample<std::int32_t, 16>(src, xmin, span, dst, dx, dy, dw, dh, bpp, icols, irows);
        } else {
            // A vertical sum stays within 32 bits (255 x 65536 x the sum of
            // the weights' magnitudes), the horizontal one needs 64.
            FineWeights(cols, icols);
            FineWeights(rows, irows);
            ByteResample<std::int64_t, 2 * FineWeightBits>(src, xmin, span, dst, dx, dy, dw, dh, bpp, icols, irows);
        }
        return;
    }
    // The remaining formats are summed as floats, read and written by the functions in the format
    // table, whatever their pixel layout.
    std::vector<TColorFPRec> line(static_cast<std::size_t>(span));
    for (std::int32_t r = 0; r < dh; ++r) {
        for (TColorFPRec& v : line) v.B = v.G = v.R = v.A = 0.0f;
        for (const TPointRec& p : rows[static_cast<std::size_t>(r)]) {
            for (std::int32_t x = 0; x < span; ++x) {
                const TColorFPRec c = info.ReadPixelFloat(PixelAt(src, xmin + x, p.Pos, bpp), &info, src.Palette);
                for (int ch = 0; ch < 4; ++ch) line[static_cast<std::size_t>(x)].Channels[ch] += c.Channels[ch] * p.Weight;
            }
        }
        for (std::int32_t c = 0; c < dw; ++c) {
            TColorFPRec acc;
            acc.B = acc.G = acc.R = acc.A = 0.0f;
            for (const TPointRec& p : cols[static_cast<std::size_t>(c)])
                for (int ch = 0; ch < 4; ++ch)
                    acc.Channels[ch] += line[static_cast<std::size_t>(p.Pos - xmin)].Channels[ch] * p.Weight;
            // Overshoot from negative weights is not clamped here but passed on in the float
            // colour.
            info.WritePixelFloat(PixelAt(dst, dx + c, dy + r, bpp), &info, dst.Palette, acc);
        }
    }
}

// A destination in a block format is decoded for the time of a copy, a source
// of another format is cloned into the destination's format.
struct TCopyTarget {
    TImageData& Dst;
    // Any value but None means that the destination still has to be compressed again.
    F BlockFormat = F::None;
    TImageData Converted;
    // Points to the caller's image or to Converted in this same object, so it holds only while
    // this object lives and must not be carried over to a copy of it.
    const TImageData* Src = nullptr;

    // The destination is decoded first, and only then are the formats compared. A source in
    // A8R8G8B8 and a block destination thus need no clone.
    TCopyTarget(const TImageData& src, TImageData& dst) : Dst(dst) {
        const TImageFormatInfo& di = InfoOf(dst.Format);
        if (di.IsBlockCompressed) {
            BlockFormat = dst.Format;
            ConvertImageData(dst, F::A8R8G8B8);
        }
        Src = &src;
        if (src.Format != dst.Format) {
            CloneImageData(src, Converted);
            ConvertImageData(Converted, dst.Format);
            Src = &Converted;
        }
    }
    // Called on the normal path so that an error in compressing reaches the caller. Clearing
    // BlockFormat keeps the destructor from compressing a second time.
    void Finish() {
        if (BlockFormat != F::None) ConvertImageData(Dst, BlockFormat);
        BlockFormat = F::None;
        FreeImageData(Converted);
    }
    ~TCopyTarget() {
        // The destructor may run while another exception is on its way, and a second one leaving
        // it would end the program.
        try {
            Finish();
        } catch (...) {
        }
    }
};

}  // namespace

// Turns the picture upside down in place by exchanging rows from the outside in.
bool FlipImageData(TImageData& image) {
    if (!IsImageDataValid(image)) return false;
    try {
        const F original = image.Format;
        const bool block = InfoOf(original).IsBlockCompressed;
        // Rows of a block image can't be exchanged as pixels, so it is decoded for the flip and
        // compressed again afterwards.
        if (block) ConvertImageData(image, F::A8R8G8B8);
        const std::size_t rowBytes = static_cast<std::size_t>(image.Width) * InfoOf(image.Format).BytesPerPixel;
        std::vector<std::uint8_t> row(rowBytes);
        auto* bits = static_cast<std::uint8_t*>(image.Bits);
        // With 5 rows, rows 0 and 4 and then 1 and 3 change places; the middle one stays.
        for (std::int32_t i = 0; i < image.Height / 2; ++i) {
            std::uint8_t* a = bits + rowBytes * static_cast<std::size_t>(i);
            std::uint8_t* b = bits + rowBytes * static_cast<std::size_t>(image.Height - 1 - i);
            std::memcpy(row.data(), a, rowBytes);
            std::memcpy(a, b, rowBytes);
            std::memcpy(b, row.data(), rowBytes);
        }
        if (block) ConvertImageData(image, original);
        return true;
    } catch (...) {
        RaiseImagingError("Error while flipping image. %s", DescribeImageData(image));
    }
}

// False can simply mean that the image already has this size. The stretch goes into a new record,
// so the old pixels survive a failure.
bool ResizeImageData(TImageData& image, std::int32_t width, std::int32_t height, TStretchFilter filter) {
    FW_ASSERT(width > 0 && height > 0);
    if (!IsImageDataValid(image) || (image.Width == width && image.Height == height)) return false;
    try {
        TImageData result;
        CreateImageData(width, height, image.Format, result);
        try {
            // Uses the dimensions of the result and not the parameters, because CreateImageData
            // may have adjusted them to the format.
            StretchImageRect(image, 0, 0, image.Width, image.Height, result, 0, 0, result.Width, result.Height, filter);
        } catch (...) {
            FreeImageData(result);
            throw;
        }
        std::free(image.Bits);
        // The stretched indices still refer to the old palette, so it moves to the result and
        // replaces the zeroed one from CreateImageData.
        if (image.Palette) {
            std::free(result.Palette);
            result.Palette = image.Palette;
        }
        image = result;
        return true;
    } catch (...) {
        RaiseImagingError("Error while resizing image.  %s", DescribeImageData(image));
    }
}

// Channels are numbered 0 to 3 for blue, green, red and alpha. False means that nothing was
// changed: an invalid image, equal channels, or a gray format that can't make the exchange.
bool SwapImageChannels(TImageData& image, std::int32_t channelA, std::int32_t channelB) {
    FW_ASSERT(channelA >= 0 && channelA <= 3 && channelB >= 0 && channelB <= 3);
    if (!IsImageDataValid(image) || channelA == channelB) return false;
    try {
        const TImageFormatInfo& info = InfoOf(image.Format);
        const std::int64_t count = static_cast<std::int64_t>(image.Width) * image.Height;
        auto* bits = static_cast<std::uint8_t*>(image.Bits);
        const std::int32_t bpp = info.BytesPerPixel;
        // Byte exchange where both channels are bytes of the pixel (an R8G8B8
        // pixel has no fourth byte: alpha goes through the 16-bit path).
        if ((image.Format == F::R8G8B8 && channelA != 3 && channelB != 3) || image.Format == F::A8R8G8B8) {
            for (std::int64_t i = 0; i < count; ++i) std::swap(bits[i * bpp + channelA], bits[i * bpp + channelB]);
        } else if (info.IsIndexed) {
            // Only the palette changes; the indices stay valid, and the work doesn't depend on the
            // picture's size.
            SwapPaletteChannels(image.Palette, info.PaletteEntries, channelA, channelB);
        } else if (info.IsFloatingPoint) {
            for (std::int64_t i = 0; i < count; ++i) {
                TColorFPRec c = info.ReadPixelFloat(bits + i * bpp, &info, image.Palette);
                std::swap(c.Channels[channelA], c.Channels[channelB]);
                info.WritePixelFloat(bits + i * bpp, &info, image.Palette, c);
            }
        } else if (info.IsBlockCompressed) {
            const F original = image.Format;
            ConvertImageData(image, F::A8R8G8B8);
            // The image is A8R8G8B8 now, so this inner call takes the byte path and goes no
            // deeper. Compressing again afterwards may alter the colours slightly.
            SwapImageChannels(image, channelA, channelB);
            ConvertImageData(image, original);
        } else if (info.HasGrayChannel) {
            // Only gray and alpha can be exchanged in a gray format.
            if (!info.HasAlphaChannel || (channelA != 3 && channelB != 3)) return false;
            // Channels 0 to 2 all mean gray here. Since the two channels differ and one is alpha,
            // the exchange is always gray with alpha.
            for (std::int64_t i = 0; i < count; ++i) {
                std::uint16_t g, a;
                ReadGray16(bits + i * bpp, &info, g, a);
                WriteGray16(bits + i * bpp, &info, a, g);
            }
        } else {
            for (std::int64_t i = 0; i < count; ++i) {
                TWideColorRec w = ReadWideColor(bits + i * bpp, &info);
                // Maps the channel numbers to the fields of the wide colour, in the same order as
                // the byte offsets.
                std::uint16_t* ch[4] = {&w.B, &w.G, &w.R, &w.A};
                std::swap(*ch[channelA], *ch[channelB]);
                WriteWideColor(bits + i * bpp, &info, w);
            }
        }
        return true;
    } catch (...) {
        RaiseImagingError("Error while swapping channels of image. %s", DescribeImageData(image));
    }
}

bool CopyImageRect(const TImageData& srcImage, std::int32_t srcX, std::int32_t srcY, std::int32_t width,
                   std::int32_t height, TImageData& dstImage, std::int32_t dstX, std::int32_t dstY) {
    if (!IsImageDataValid(srcImage) || !IsImageDataValid(dstImage)) return false;
    // Moves and shrinks the rectangle through the reference parameters until it lies in both
    // images. The row loop below relies on that and checks no bounds itself.
    ClipCopyRect(srcX, srcY, width, height, dstX, dstY, srcImage.Width, srcImage.Height,
                 TImagingClipRect{0, 0, dstImage.Width, dstImage.Height});
    if (width < 1 || height < 1) return false;
    try {
        TCopyTarget target(srcImage, dstImage);
        // Read after TCopyTarget is built, since that may have changed the destination's format
        // and with it the pixel size.
        const std::int32_t bpp = InfoOf(dstImage.Format).BytesPerPixel;
        for (std::int32_t r = 0; r < height; ++r)
            std::memcpy(PixelAt(dstImage, dstX, dstY + r, bpp), PixelAt(*target.Src, srcX, srcY + r, bpp),
                        static_cast<std::size_t>(width) * bpp);
        target.Finish();
        return true;
    } catch (...) {
        RaiseImagingError("Error while copying rect from image %s to image %s.", DescribeImageData(srcImage),
                          DescribeImageData(dstImage));
    }
}

bool StretchImageRect(const TImageData& srcImage, std::int32_t srcX, std::int32_t srcY, std::int32_t srcWidth,
                      std::int32_t srcHeight, TImageData& dstImage, std::int32_t dstX, std::int32_t dstY,
                      std::int32_t dstWidth, std::int32_t dstHeight, TStretchFilter filter) {
    if (!IsImageDataValid(srcImage) || !IsImageDataValid(dstImage)) return false;
    // Cuts both rectangles together and keeps their proportion, so the visible part looks as if
    // the whole had been stretched.
    ClipStretchRect(srcX, srcY, srcWidth, srcHeight, dstX, dstY, dstWidth, dstHeight, srcImage.Width, srcImage.Height,
                    TImagingClipRect{0, 0, dstImage.Width, dstImage.Height});
    // Equal sizes need no resampling. This comes before the test for empty rectangles because
    // CopyImageRect makes that test itself.
    if (srcWidth == dstWidth && srcHeight == dstHeight)
        return CopyImageRect(srcImage, srcX, srcY, srcWidth, srcHeight, dstImage, dstX, dstY);
    if (srcWidth < 1 || srcHeight < 1 || dstWidth < 1 || dstHeight < 1) return false;
    try {
        TCopyTarget target(srcImage, dstImage);
        // Indices are not brightness values: the mean of entries 10 and 20 is an unrelated colour.
        // So indexed images only ever get whole pixels copied.
        if (InfoOf(dstImage.Format).IsIndexed) filter = TStretchFilter::Nearest;
        switch (filter) {
            case TStretchFilter::Nearest:
                NearestStretch(*target.Src, srcX, srcY, srcWidth, srcHeight, dstImage, dstX, dstY, dstWidth, dstHeight);
                break;
            case TStretchFilter::Linear:
                // The triangle filter, which makes this linear interpolation.
                FilteredStretch(*target.Src, srcX, srcY, srcWidth, srcHeight, dstImage, dstX, dstY, dstWidth, dstHeight,
                                Filters[1]);
                break;
            case TStretchFilter::Cubic:
                // The Catmull-Rom filter, which can overshoot at sharp edges.
                FilteredStretch(*target.Src, srcX, srcY, srcWidth, srcHeight, dstImage, dstX, dstY, dstWidth, dstHeight,
                                Filters[9]);
                break;
        }
        target.Finish();
        return true;
    } catch (...) {
        RaiseImagingError("Error while stretching rect from image %s to image %s.", DescribeImageData(srcImage),
                          DescribeImageData(dstImage));
    }
}

// --- options ------------------------------------------------------------------

namespace {

struct TOptionTable {
    std::mutex Lock;
    // Slot id points to the variable that holds the option, often owned by a file format; null
    // means that the id is not in use.
    std::vector<std::int32_t*> Slots = std::vector<std::int32_t*>(256, nullptr);
    std::int32_t ColorReductionMask = 255;
    std::int32_t LoadOverrideFormat = 0;
    std::int32_t SaveOverrideFormat = 0;
    std::int32_t MipMapFilter = 1;

    // The built-in options point into the table itself, so the table has to stay at one address.
    TOptionTable() {
        Slots[ImagingColorReductionMask] = &ColorReductionMask;
        Slots[ImagingLoadOverrideFormat] = &LoadOverrideFormat;
        Slots[ImagingSaveOverrideFormat] = &SaveOverrideFormat;
        Slots[ImagingMipMapFilter] = &MipMapFilter;
    }
};

TOptionTable& Options() {
    // Built at the first call, so options can be registered even while other static objects are
    // being constructed.
    static TOptionTable table;
    return table;
}

}  // namespace

// Stores the address, not the value, so the variable must live until it is unregistered. A second
// registration for the same id replaces the first. Negative ids are refused.
bool RegisterImagingOption(std::int32_t id, std::int32_t* variable) {
    if (id < 0) return false;
    FW_ASSERT(variable != nullptr);
    TOptionTable& t = Options();
    std::lock_guard lock(t.Lock);
    // Grows with room to spare: id 300 in a table of 256 makes it 556 slots long.
    if (static_cast<std::size_t>(id) >= t.Slots.size()) t.Slots.resize(static_cast<std::size_t>(id) + 256, nullptr);
    t.Slots[static_cast<std::size_t>(id)] = variable;
    return true;
}

// Clears the slot only if it still points to this variable, so a format that goes away can't
// remove an option another one has since taken over.
void UnregisterImagingOption(std::int32_t id, const std::int32_t* variable) {
    TOptionTable& t = Options();
    std::lock_guard lock(t.Lock);
    if (id >= 0 && static_cast<std::size_t>(id) < t.Slots.size() && t.Slots[static_cast<std::size_t>(id)] == variable)
        t.Slots[static_cast<std::size_t>(id)] = nullptr;
}

// Returns InvalidOption for an id that isn't registered, so callers such as MakeCompatible test
// for it before they use the value.
std::int32_t GetImagingOption(std::int32_t id) {
    TOptionTable& t = Options();
    std::lock_guard lock(t.Lock);
    if (id < 0 || static_cast<std::size_t>(id) >= t.Slots.size() || !t.Slots[static_cast<std::size_t>(id)])
        return InvalidOption;
    return *t.Slots[static_cast<std::size_t>(id)];
}

// Writes straight into the owner's variable without a range check; PrepareSave calls
// CheckOptionsValidity before the values are used for saving.
bool SetImagingOption(std::int32_t id, std::int32_t value) {
    TOptionTable& t = Options();
    std::lock_guard lock(t.Lock);
    if (id < 0 || static_cast<std::size_t>(id) >= t.Slots.size() || !t.Slots[static_cast<std::size_t>(id)])
        return false;
    *t.Slots[static_cast<std::size_t>(id)] = value;
    return true;
}

// Saves the values of the registered options as a new top level. FPosition is the index of the top
// level, so a push is refused once it has reached 7.
bool TOptionStack::Push() {
    TOptionTable& t = Options();
    std::lock_guard lock(t.Lock);
    if (FPosition > 6) return false;
    ++FPosition;
    std::vector<std::int32_t>& saved = FStack[FPosition];
    saved.assign(t.Slots.size(), 0);
    for (std::size_t i = 0; i < t.Slots.size(); ++i)
        if (t.Slots[i]) saved[i] = *t.Slots[i];
    return true;
}

// Brings back values, not registrations: saved values go into the variables registered now, and
// ids without one are skipped. An empty stack returns false.
bool TOptionStack::Pop() {
    TOptionTable& t = Options();
    std::lock_guard lock(t.Lock);
    if (FPosition < 0) return false;
    std::vector<std::int32_t>& saved = FStack[FPosition];
    t.Slots.resize(saved.size(), nullptr);
    for (std::size_t i = 0; i < saved.size(); ++i)
        if (t.Slots[i]) *t.Slots[i] = saved[i];
    saved.clear();
    --FPosition;
    return true;
}

TOptionStack& ImagingOptionStack() {
    static TOptionStack stack;
    return stack;
}

// --- file formats -------------------------------------------------------------

TImageFileFormat::TImageFileFormat() : FName("Unknown and unsupported format") {}

TImageFileFormat::~TImageFileFormat() {
    // The registry compares the address before it clears a slot, so ids that another object has
    // since registered are left alone.
    for (const auto& [id, variable] : FOptions) UnregisterImagingOption(id, variable);
}

// Also remembers the pair, so that the destructor can take the pointer out of the table before it
// would dangle.
void TImageFileFormat::RegisterOption(std::int32_t Id, std::int32_t* Variable) {
    RegisterImagingOption(Id, Variable);
    FOptions.emplace_back(Id, Variable);
}

TImageFormats TImageFileFormat::QuerySupportedFormats() const { return FSupportedFormats; }

bool TImageFileFormat::IsFormatSupported(const TImageData& Image) const {
    const auto id = static_cast<std::int32_t>(Image.Format);
    // The range is tested first, so that Contains isn't asked about a number the set has no place
    // for.
    return id >= 0 && id <= 231 && QuerySupportedFormats().Contains(Image.Format);
}

// A format that doesn't override this can't load anything, because DoLoad takes false as "not this
// format" and throws.
bool TImageFileFormat::TestFormat(TImageHandle) { return false; }
void TImageFileFormat::CheckOptionsValidity() {}

bool TImageFileFormat::ReadImages(TImageHandle, TDynImageDataArray&, bool) {
    throw EImagingError(Fw::Format("Image Format \"%s\" does not support loading images.", FName));
}

bool TImageFileFormat::WriteImages(TImageHandle, const TDynImageDataArray&, std::int32_t) {
    throw EImagingError(Fw::Format("Image Format \"%s\" does not support saving images.", FName));
}

// By default nothing is converted, so MakeCompatible reports false for an image the format can't
// store.
void TImageFileFormat::ConvertToSavable(TImageData&, const TImageFormatInfo&) {}

// Replaces the old masks with a comma-separated list. "*.jpg, *.jpeg" gives two masks and the
// extensions jpg and jpeg; the first extension is the one named in error messages.
void TImageFileFormat::SetFileMasks(const std::string& Masks) {
    FMasks.clear();
    FExtensions.clear();
    std::size_t start = 0;
    // Runs once more when start equals the length, so the part after a trailing comma is looked at
    // too; it is empty and gets skipped.
    while (start <= Masks.size()) {
        std::size_t comma = Masks.find(',', start);
        if (comma == std::string::npos) comma = Masks.size();
        std::string mask = Masks.substr(start, comma - start);
        const std::size_t first = mask.find_first_not_of(' ');
        const std::size_t last = mask.find_last_not_of(' ');
        mask = first == std::string::npos ? std::string() : mask.substr(first, last - first + 1);
        if (!mask.empty()) {
            FMasks.push_back(mask);
            const std::string ext = ExtensionWithoutDot(mask);
            // A mask such as "*.*" still matches names but adds no extension.
            if (!ext.empty() && ext != "*") FExtensions.push_back(ext);
        }
        start = comma + 1;
    }
}

// Only the name after the last slash or backslash is compared, without regard to case, so dots and
// letters in folder names have no effect.
bool TImageFileFormat::TestFileName(const std::string& FileName) const {
    const std::size_t slash = FileName.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
    for (const std::string& mask : FMasks)
        if (MatchesFileMask(name, mask, false)) return true;
    return false;
}

// Delivers an image this format can write: one converted to the save override if that option is
// set, the image itself if it is supported, or a converted clone. The result tells whether it can
// be stored, and MustBeFreed whether the caller has to release it.
bool TImageFileFormat::MakeCompatible(const TImageData& Image, TImageData& Compatible, bool& MustBeFreed) {
    InitImageData(Compatible);
    bool result;
    const std::int32_t saveFormat = GetImagingOption(ImagingSaveOverrideFormat);
    if (saveFormat != 0 && saveFormat != InvalidOption && IsValidImageFormat(static_cast<F>(saveFormat))) {
        CloneImageData(Image, Compatible);
        ConvertImageData(Compatible, static_cast<F>(saveFormat));
        // The override may name a format this file type can't hold; then the file format's own
        // conversion has the last word.
        if (!IsFormatSupported(Compatible)) ConvertToSavable(Compatible, InfoOf(Compatible.Format));
        result = IsFormatSupported(Compatible);
    } else if (IsFormatSupported(Image)) {
        // Copies just the record, so both share the same memory.
        Compatible = Image;
        result = true;
    } else {
        CloneImageData(Image, Compatible);
        ConvertToSavable(Compatible, InfoOf(Compatible.Format));
        result = IsFormatSupported(Compatible);
    }
    // Different pixel addresses mean that a clone was made. Freeing a shared one would destroy the
    // caller's image.
    MustBeFreed = Compatible.Bits != Image.Bits;
    return result;
}

// The common path of the three load methods: open, test, read, check, perhaps convert, close. An
// exception leaves Images empty, and the handle is closed on each way out after it was opened.
bool TImageFileFormat::DoLoad(const TImageIOFunctions& IO, const void* Source, TDynImageDataArray& Images,
                              bool OnlyFirstLevel, const std::string& InvalidMessage) {
    // Selected before anything is opened, so that a reader going through CurrentImageIO reaches
    // the right kind of source.
    CurrentImageIO() = IO;
    TImageHandle handle = IO.OpenRead(Source);
    bool result = false;
    try {
        if (!TestFormat(handle)) throw EImagingError(InvalidMessage);
        FreeImageDataArray(Images);
        if (handle) result = ReadImages(handle, Images, OnlyFirstLevel);
        if (!result) {
            FreeImageDataArray(Images);
        } else {
            // A reader may report success and still deliver nothing or a broken record, so the
            // images themselves decide.
            result = AreImagesValid(Images);
            const std::int32_t loadFormat = GetImagingOption(ImagingLoadOverrideFormat);
            if (loadFormat != 0 && loadFormat != InvalidOption && IsValidImageFormat(static_cast<F>(loadFormat)))
                for (TImageData& image : Images) ConvertImageData(image, static_cast<F>(loadFormat));
        }
    } catch (...) {
        FreeImageDataArray(Images);
        try {
            // An error while closing is dropped here, so that the caller sees the one that stopped
            // the load.
            IO.Close(handle);
        } catch (...) {
        }
        throw;
    }
    try {
        IO.Close(handle);
    } catch (...) {
        // The images are complete by now, but a failed close counts as a failed load, and a failed
        // load returns none.
        FreeImageDataArray(Images);
        throw;
    }
    return result;
}

bool TImageFileFormat::LoadFromFile(const std::string& FileName, TDynImageDataArray& Images, bool OnlyFirstLevel) {
    if (!FCanLoad) return false;
    try {
        // The source is passed as the address of the string, the form FileIO's open function gets
        // here and in SaveOneFile.
        return DoLoad(FileIO, &FileName, Images, OnlyFirstLevel,
                      Fw::Format("File \"%s\" is not valid image in \"%s\" format.", FileName, FName));
    } catch (...) {
        // Covers failures before DoLoad's own handler, such as a file that can't be opened;
        // freeing an array already emptied does nothing.
        FreeImageDataArray(Images);
        RaiseImagingError("Error while loading images from file \"%s\" (file format: %s).", FileName,
                          FExtensions.empty() ? std::string() : FExtensions.front());
    }
}

bool TImageFileFormat::LoadFromStream(Fw::TStream& Stream, TDynImageDataArray& Images, bool OnlyFirstLevel) {
    if (!FCanLoad) return false;
    const std::int64_t start = Stream.Position();
    try {
        return DoLoad(StreamIO, &Stream, Images, OnlyFirstLevel,
                      Fw::Format("Stream %p does not contain valid image in \"%s\" format.",
                                 static_cast<const void*>(&Stream), FName));
    } catch (...) {
        FreeImageDataArray(Images);
        try {
            // Puts the stream back where it was, so the caller can try another format from the
            // same place. A failed seek is ignored in favour of the original error.
            Stream.SetPosition(start);
        } catch (...) {
        }
        RaiseImagingError("Error while loading images from stream %p (file format: %s).",
                          static_cast<const void*>(&Stream), FExtensions.empty() ? std::string() : FExtensions.front());
    }
}

bool TImageFileFormat::LoadFromMemory(const void* Data, std::int32_t Size, TDynImageDataArray& Images,
                                      bool OnlyFirstLevel) {
    if (!FCanLoad) return false;
    // The same record serves reading and writing, hence the cast. It starts at position 0, and a
    // negative size counts as empty.
    TMemoryIORec rec{const_cast<void*>(Data), 0, std::max(0, Size)};
    try {
        return DoLoad(MemoryIO, &rec, Images, OnlyFirstLevel,
                      Fw::Format("Memory %p (%d Bytes) does not contain valid image in \"%s\" format.", Data, Size, FName));
    } catch (...) {
        FreeImageDataArray(Images);
        RaiseImagingError("Error while loading images from memory %p (%d Bytes) (file format: %s).", Data, Size,
                          FExtensions.empty() ? std::string() : FExtensions.front());
    }
}

// Must run before WriteImages: it sets the range FFirstIdx to FLastIdx and corrects Index. With 5
// images, a multi-image format turns -1 into the range 0 to 4, and 2 into just 2. A single-image
// format always gets one image, and 7 becomes 0.
void TImageFileFormat::PrepareSave(TImageHandle, const TDynImageDataArray& Images, std::int32_t& Index) {
    CheckOptionsValidity();
    FW_ASSERT(!Images.empty());
    const auto count = static_cast<std::int32_t>(Images.size());
    if (!FIsMultiImageFormat) {
        if (Index < 0 || Index >= count) Index = 0;
        FFirstIdx = FLastIdx = Index;
    } else if (Index >= count) {
        Index = 0;
        FFirstIdx = FLastIdx = 0;
    } else if (Index < 0) {
        FFirstIdx = 0;
        FLastIdx = count - 1;
        Index = 0;
    } else {
        FFirstIdx = FLastIdx = Index;
    }
}

// The common path for streams and memory; files go through SaveOneFile instead. A false from the
// writer is returned after the handle is closed normally, while an exception closes it and goes on
// to the caller.
bool TImageFileFormat::DoSave(const TImageIOFunctions& IO, const void* Target, const TDynImageDataArray& Images,
                              bool OnlyFirstLevel, std::int32_t* WrittenSize) {
    CurrentImageIO() = IO;
    TImageHandle handle = IO.OpenWrite(Target);
    bool result = true;
    try {
        if (FIsMultiImageFormat || OnlyFirstLevel) {
            // -1 asks PrepareSave for the whole range.
            std::int32_t index = OnlyFirstLevel ? 0 : -1;
            PrepareSave(handle, Images, index);
            result = WriteImages(handle, Images, index);
        } else {
            // A single-image format writes its images one after another to the same target and
            // stops at the first one that fails.
            for (std::int32_t i = 0; i < static_cast<std::int32_t>(Images.size()) && result; ++i) {
                std::int32_t index = i;
                PrepareSave(handle, Images, index);
                result = WriteImages(handle, Images, index);
            }
        }
        // Asked before the close, as the handle can't be used afterwards.
        if (WrittenSize) *WrittenSize = IO.Tell(handle);
    } catch (...) {
        try {
            IO.Close(handle);
        } catch (...) {
        }
        throw;
    }
    // Closing writes what is still buffered: its failure fails the save.
    IO.Close(handle);
    return result;
}

namespace {

// Writes one file through the file set: the images go into a new file beside
// FileName, which takes FileName's place only when all of them were written
// (a failed or refused save leaves an existing file as it was).
bool SaveOneFile(const std::string& FileName, const std::function<bool(TImageHandle)>& AWrite) {
    CurrentImageIO() = FileIO;
    TImageHandle handle = FileIO.OpenWrite(&FileName);
    bool result;
    try {
        result = AWrite(handle);
    } catch (...) {
        // Discarded and not closed, because a close would put the incomplete file in place.
        FileDiscard(handle);
        throw;
    }
    if (!result) {
        FileDiscard(handle);
        return false;
    }
    // Closing writes the last block and puts the file in place: its failure
    // fails the save.
    FileIO.Close(handle);
    return true;
}

}  // namespace

bool TImageFileFormat::SaveToFile(const std::string& FileName, const TDynImageDataArray& Images, bool OnlyFirstLevel) {
    if (!FCanSave || !AreImagesValid(Images)) return false;
    try {
        // With one image and a single-image format, the index -1 below becomes 0 in PrepareSave,
        // so the name is used without a number.
        if (FIsMultiImageFormat || OnlyFirstLevel || Images.size() == 1) {
            return SaveOneFile(FileName, [&](TImageHandle AHandle) {
                std::int32_t index = OnlyFirstLevel ? 0 : -1;
                PrepareSave(AHandle, Images, index);
                return WriteImages(AHandle, Images, index);
            });
        }
        // One file per image: the index goes between the name and its extension.
        const std::size_t slash = FileName.find_last_of("/\\");
        const std::size_t dot = FileName.find_last_of('.');
        // A dot before the last slash belongs to a folder: "a.b/pic" has no extension.
        const bool hasExt = dot != std::string::npos && (slash == std::string::npos || dot > slash);
        const std::string stem = hasExt ? FileName.substr(0, dot) : FileName;
        const std::string ext = hasExt ? FileName.substr(dot) : std::string();
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(Images.size()); ++i) {
            std::string number = std::to_string(i);
            // Pads to three digits, so "pic.png" gives pic000.png, pic001.png and so on; number
            // 1000 simply takes four.
            if (number.size() < 3) number.insert(0, 3 - number.size(), '0');
            const std::string name = stem + number + ext;
            const bool result = SaveOneFile(name, [&](TImageHandle AHandle) {
                std::int32_t index = i;
                PrepareSave(AHandle, Images, index);
                return WriteImages(AHandle, Images, index);
            });
            // Files already written for earlier images stay in place.
            if (!result) return false;
        }
        return true;
    } catch (...) {
        RaiseImagingError("Error while saving images to file \"%s\" (file format: %s).", FileName,
                          FExtensions.empty() ? std::string() : FExtensions.front());
    }
}

bool TImageFileFormat::SaveToStream(Fw::TStream& Stream, const TDynImageDataArray& Images, bool OnlyFirstLevel) {
    if (!FCanSave || !AreImagesValid(Images)) return false;
    const std::int64_t start = Stream.Position();
    try {
        return DoSave(StreamIO, &Stream, Images, OnlyFirstLevel, nullptr);
    } catch (...) {
        try {
            // Sets back only the position; what was already written to the stream isn't undone.
            Stream.SetPosition(start);
        } catch (...) {
        }
        RaiseImagingError("Error while saving images to stream %p (file format: %s).", static_cast<const void*>(&Stream),
                          FExtensions.empty() ? std::string() : FExtensions.front());
    }
}

// Size goes in as the capacity of the buffer and comes out as the number of bytes written. After
// an exception it keeps its old value, which the error message then shows.
bool TImageFileFormat::SaveToMemory(void* Data, std::int32_t& Size, const TDynImageDataArray& Images,
                                    bool OnlyFirstLevel) {
    if (!FCanSave || !AreImagesValid(Images)) return false;
    TMemoryIORec rec{Data, 0, std::max(0, Size)};
    try {
        std::int32_t written = 0;
        const bool result = DoSave(MemoryIO, &rec, Images, OnlyFirstLevel, &written);
        Size = written;
        return result;
    } catch (...) {
        RaiseImagingError("Error while saving images to memory %p (%d Bytes) (file format: %s).", Data, Size,
                          FExtensions.empty() ? std::string() : FExtensions.front());
    }
}

// --- registry -----------------------------------------------------------------

namespace {

// Owns the format objects; other code gets plain pointers to them.
struct TRegistry {
    std::mutex Lock;
    std::vector<std::unique_ptr<TImageFileFormat>> Formats;
};

TRegistry& Registry() {
    static TRegistry registry;
    return registry;
}

}  // namespace

void RegisterImageFileFormat(TImageFileFormatFactory Factory) {
    FW_ASSERT(Factory != nullptr);
    // The object is made before the lock is taken, so a constructor that itself asks the registry
    // doesn't wait for its own thread.
    std::unique_ptr<TImageFileFormat> format = Factory();
    TRegistry& r = Registry();
    std::lock_guard lock(r.Lock);
    r.Formats.push_back(std::move(format));
}

// Returns a copy of the list, so the caller can walk it without the lock. The pointers stay good
// until Finalize destroys the formats.
std::vector<TImageFileFormat*> RegisteredImageFileFormats() {
    TRegistry& r = Registry();
    std::lock_guard lock(r.Lock);
    std::vector<TImageFileFormat*> list;
    for (const auto& f : r.Formats) list.push_back(f.get());
    return list;
}

// --- bitmap hand-over ---------------------------------------------------------

void ImageDataToBitmap(const TImageData& Image, Fw::TBitmap& Bitmap) {
    if (!IsImageDataValid(Image)) return;
    TImageData converted;
    const TImageData* source = &Image;
    if (Image.Format != F::A8R8G8B8) {
        if (Image.Format == F::R8G8B8) {
            // The one conversion every 24-bit picture takes, straight into the bitmap.
            Bitmap.SetSize(Image.Width, Image.Height);
            Fw::TBitmapData data;
            // If the bitmap can't be mapped, it keeps its new size but gets no pixels.
            if (!Bitmap.Map(Fw::TMapAccess::ReadWrite, data)) return;
            const auto* src = static_cast<const std::uint8_t*>(Image.Bits);
            for (std::int32_t y = 0; y < Image.Height; ++y) {
                auto* d = static_cast<std::uint8_t*>(data.GetScanline(y));
                const std::uint8_t* s = src + static_cast<std::size_t>(y) * Image.Width * 3;
                for (std::int32_t x = 0; x < Image.Width; ++x, s += 3) {
                    // Packs blue, green and red under an opaque alpha: bytes 0x10, 0x20, 0x30 give
                    // 0xFF302010.
                    const std::uint32_t pixel = 0xFF000000u | s[0] | (static_cast<std::uint32_t>(s[1]) << 8) |
                                                (static_cast<std::uint32_t>(s[2]) << 16);
                    std::memcpy(d + static_cast<std::size_t>(x) * 4, &pixel, 4);
                }
            }
            Bitmap.Unmap(data);
            return;
        }
        // The conversion works in place, so it is done on a clone and the caller's image stays
        // unchanged.
        CloneImageData(Image, converted);
        ConvertImageData(converted, F::A8R8G8B8);
        source = &converted;
    }
    Bitmap.SetSize(source->Width, source->Height);
    Fw::TBitmapData data;
    if (Bitmap.Map(Fw::TMapAccess::ReadWrite, data)) {
        // Source rows lie without gaps, but the bitmap may place its rows differently, so each one
        // is copied to the address GetScanline gives.
        const std::size_t rowBytes = static_cast<std::size_t>(source->Width) * 4;
        const auto* src = static_cast<const std::uint8_t*>(source->Bits);
        for (std::int32_t y = 0; y < source->Height; ++y)
            std::memcpy(data.GetScanline(y), src + rowBytes * static_cast<std::size_t>(y), rowBytes);
        Bitmap.Unmap(data);
    }
    // Releases the clone if there was one; otherwise the record is still empty.
    FreeImageData(converted);
}

namespace Imaging {

// Static objects are destroyed in reverse order of construction. Building the options first keeps
// them alive until the registry is gone, whose formats unregister their options while being
// destroyed.
void Initialize() {
    (void)Options();
    (void)ImagingOptionStack();
    (void)Registry();
}

// The formats are moved out under the lock and destroyed after it is released, so their
// destructors can't block on the registry. Pointers from RegisteredImageFileFormats are dangling
// afterwards.
void Finalize() {
    TRegistry& r = Registry();
    std::vector<std::unique_ptr<TImageFileFormat>> formats;
    {
        std::lock_guard lock(r.Lock);
        formats.swap(r.Formats);
    }
    formats.clear();
}

}  // namespace Imaging

}  // namespace Tavolin
