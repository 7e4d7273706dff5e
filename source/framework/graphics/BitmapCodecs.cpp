/*
 * Converts between compressed image files held in memory and arrays of 32-bit pixels. Decode picks
 * a decoder from the leading bytes; that decoder opens its library over the buffer, reads the
 * size, passes it through CheckSize, allocates with NewImage and then fills the rows. Encode
 * checks its arguments and hands the pixels to the BMP, JPEG or PNG writer. The library callbacks
 * find their input, output and error text in a state structure on the stack of the decoding or
 * encoding function. Local TRelease objects close the library handles on return and on exceptions,
 * so they are declared as soon as there is something to release.
 */
#include "framework/graphics/BitmapCodecs.h"

#include <algorithm>
#include <cstdarg>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <gif_lib.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

// The codecs read and write TAlphaColor arrays as B, G, R, A bytes.
static_assert(std::endian::native == std::endian::little, "bitmap pixels are stored little-endian");

namespace Fw::BitmapCodecs {

// The libpng and libjpeg parts below report errors by longjmp back to a
// setjmp in the function that called into the library. Those functions and
// every callback the libraries call hold no object with a destructor, and
// keep their state in structures owned by the calling C++ function, which
// releases the library state and raises once the library call has returned.

namespace {

// Compressed pixel data cannot expand without bound: deflate, LZW and
// Huffman-coded JPEG stay well below this many pixels per input byte.
constexpr std::int64_t MaxPixelsPerByte = 4096;
// The widest and tallest PNG libpng is allowed to start on.
constexpr png_uint_32 MaxPngSide = 1000000;
// Ancillary PNG chunks (text, profiles) larger than this are refused.
constexpr png_alloc_size_t MaxPngChunk = 8 * 1024 * 1024;

// Progressive JPEG files refine the whole picture once per scan; real files
// have a few dozen at most, crafted ones thousands that each cost a full pass.
constexpr int MaxJpegScans = 500;

// Shared by the PNG and TIFF states; longer library messages are cut to 199 characters and a
// terminator.
constexpr std::size_t MessageSize = 200;

// Takes the array by reference so the size is checked at compile time. It neither allocates nor
// throws, which lets PngError call it just before a longjmp.
void CopyMessage(char (&ATarget)[MessageSize], const char* AMessage) {
    std::snprintf(ATarget, MessageSize, "%s", AMessage != nullptr ? AMessage : "unknown error");
}

// Throws, so it must run in C++ code after the library call has returned, not inside a callback.
// Format reads AMessage before unwinding starts, so the text may lie in a state structure of the
// calling function. Being noreturn, it lets callers use a pointer right after testing it.
[[noreturn]] void Fail(const char* AFormat, const std::string& ASource, const char* AMessage) {
    throw EReadError(Format("cannot read %s image %s: %s", AFormat, ASource, AMessage));
}

// Refuses a picture whose announced size is empty, above BitmapMaxPixels or
// more than its data can hold, before any pixel is allocated.
void CheckSize(std::int64_t AWidth, std::int64_t AHeight, std::size_t ADataSize, const char* AFormat,
               const std::string& ASource) {
    // Zero must be refused first: a zero count would pass the upper limits below.
    if (AWidth <= 0 || AHeight <= 0) Fail(AFormat, ASource, "empty image");
    const std::int64_t count = AWidth * AHeight;
    // The limit grows with the file, plus 65536 pixels so that tiny files can hold small flat
    // pictures. A 100-byte file may announce 100 * 4096 + 65536 = 475136 pixels: 689x689 passes,
    // 690x690 is refused. The INT32_MAX tests keep the narrowing in NewImage lossless.
    if (AWidth > INT32_MAX || AHeight > INT32_MAX || count > BitmapMaxPixels ||
        count > static_cast<std::int64_t>(ADataSize) * MaxPixelsPerByte + 65536)
        throw EReadError(Format("image too large: %s (%dx%d)", ASource, AWidth, AHeight));
}

// Expects sizes that CheckSize has accepted. The zero fill is transparent black, which DecodeGif
// relies on for the area around the frame.
TDecodedImage NewImage(std::int64_t AWidth, std::int64_t AHeight) {
    TDecodedImage image;
    image.Width = static_cast<std::int32_t>(AWidth);
    image.Height = static_cast<std::int32_t>(AHeight);
    image.Pixels.assign(static_cast<std::size_t>(AWidth) * static_cast<std::size_t>(AHeight), 0);
    return image;
}

// Rows follow each other without padding, 4 bytes a pixel: with a width of 10, row 3 starts at
// pixel 30, byte 120. AY is not checked, and the pointer holds only while Pixels keeps its
// storage.
std::uint8_t* Row(TDecodedImage& AImage, std::size_t AY) {
    return reinterpret_cast<std::uint8_t*>(AImage.Pixels.data() + AY * static_cast<std::size_t>(AImage.Width));
}

// Turns a failed allocation into a return value, because a C++ exception must not travel through
// libpng's C frames. PngWrite reports the failure to libpng instead.
bool AppendBytes(std::vector<std::uint8_t>& AOut, const std::uint8_t* AData, std::size_t ASize) noexcept {
    try {
        AOut.insert(AOut.end(), AData, AData + ASize);
        return true;
    } catch (...) {
        return false;
    }
}

// ---------------------------------------------------------------------------
// PNG

struct TPngState {
    // The handles live here rather than in locals of the setjmp functions, so TRelease can still
    // destroy them after a jump.
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    // Borrowed input for decoding; the caller's buffer must outlive the state. Position stays at
    // or below Size, which keeps the subtraction in PngRead from wrapping.
    const std::uint8_t* Data = nullptr;
    std::size_t Size = 0;
    std::size_t Position = 0;
    // Set for encoding only; PngWrite appends to it.
    std::vector<std::uint8_t>* Out = nullptr;
    // Filled by PngError before it jumps and read once the setjmp function has returned false.
    char Message[MessageSize] = {};
};

// libpng requires that its error handler does not return. The text is copied first because it may
// sit in a buffer of a libpng frame that the jump discards.
[[noreturn]] void PngError(png_structp APng, png_const_charp AMessage) {
    auto* state = static_cast<TPngState*>(png_get_error_ptr(APng));
    if (state != nullptr) CopyMessage(state->Message, AMessage);
    // Lands in the setjmp of the Png function now running, which then returns false.
    png_longjmp(APng, 1);
}

// Takes the place of libpng's default, which prints to stderr; decoding goes on after a warning.
void PngWarning(png_structp, png_const_charp) {}

void PngRead(png_structp APng, png_bytep AOut, std::size_t ALength) {
    auto* state = static_cast<TPngState*>(png_get_io_ptr(APng));
    // Compares with what is left instead of adding to Position, so a huge ALength cannot overflow.
    // With Size 100 and Position 90, 10 bytes are served and 11 raise an error. png_error does not
    // return, so the copy below is not reached.
    if (ALength > state->Size - state->Position) png_error(APng, "unexpected end of data");
    std::memcpy(AOut, state->Data + state->Position, ALength);
    state->Position += ALength;
}

void PngWrite(png_structp APng, png_bytep AData, std::size_t ALength) {
    auto* state = static_cast<TPngState*>(png_get_io_ptr(APng));
    // The catch block inside AppendBytes has ended by now, so the jump out of png_error skips no
    // C++ cleanup.
    if (!AppendBytes(*state->Out, AData, ALength)) png_error(APng, "out of memory");
}

// A vector needs no flushing, but a null pointer here would make libpng use its default, which
// treats the io pointer as a FILE.
void PngFlush(png_structp) {}

bool PngReadHeader(TPngState* AState, png_uint_32* AWidth, png_uint_32* AHeight) {
    // A jump target is valid only while the function that set it is active, so every function that
    // calls into libpng for real work arms its own.
    if (setjmp(png_jmpbuf(AState->Png))) return false;
    png_set_read_fn(AState->Png, AState, &PngRead);
    // The limits must be in place before png_read_info, which parses the header and the chunks
    // ahead of the pixel data.
    png_set_user_limits(AState->Png, MaxPngSide, MaxPngSide);
    png_set_chunk_malloc_max(AState->Png, MaxPngChunk);
    png_read_info(AState->Png, AState->Info);
    *AWidth = png_get_image_width(AState->Png, AState->Info);
    *AHeight = png_get_image_height(AState->Png, AState->Info);
    return true;
}

// Reads every row as 8-bit B, G, R, A (16-bit samples keep their high byte,
// gamma information is not applied) and the rest of the file up to IEND.
bool PngReadPixels(TPngState* AState, std::uint8_t* APixels, png_uint_32 AWidth, png_uint_32 AHeight) {
    // Replaces the target left by PngReadHeader, whose frame is gone.
    if (setjmp(png_jmpbuf(AState->Png))) return false;
    png_structp png = AState->Png;
    png_infop info = AState->Info;
    const int colorType = png_get_color_type(png, info);
    // The transformations from here on bring each colour type to four 8-bit channels. They only
    // register requests; png_read_update_info puts them into effect.
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    // Scales as well as widens: a 1-bit sample of 1 becomes 255, not 1.
    if (colorType == PNG_COLOR_TYPE_GRAY && png_get_bit_depth(png, info) < 8) png_set_expand_gray_1_2_4_to_8(png);
    // Turns a transparent colour or palette alpha into a real alpha channel, which the opaque
    // filler below then leaves alone.
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(png);
    if (png_get_bit_depth(png, info) == 16) png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    png_set_bgr(png);
    // Adds an opaque fourth byte only where the picture has no alpha by this point.
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Must precede png_read_update_info. Gives 7 passes for an interlaced file and 1 otherwise.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const std::size_t pitch = static_cast<std::size_t>(AWidth) * 4;
    // png_read_row writes as many bytes as libpng computes, not as many as the buffer has, so a
    // row of another size must be refused before the first one is read.
    if (png_get_rowbytes(png, info) != pitch) png_error(png, "unsupported pixel layout");
    // Each pass goes over all rows of the same buffer, since later passes fill in pixels between
    // those of earlier ones.
    for (int pass = 0; pass < passes; ++pass)
        for (png_uint_32 y = 0; y < AHeight; ++y) png_read_row(png, APixels + y * pitch, nullptr);
    // Reading on to the end makes a file with a damaged or missing tail fail, even though its
    // pixels are complete.
    png_read_end(png, nullptr);
    return true;
}

// Writes 8-bit RGBA rows from B, G, R, A pixels.
bool PngWritePixels(TPngState* AState, const std::uint8_t* APixels, png_uint_32 AWidth, png_uint_32 AHeight) {
    // From here until the return, a failed append in PngWrite or an error in libpng comes back to
    // this line.
    if (setjmp(png_jmpbuf(AState->Png))) return false;
    png_structp png = AState->Png;
    png_set_write_fn(png, AState, &PngWrite, &PngFlush);
    png_set_IHDR(png, AState->Info, AWidth, AHeight, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The header has to be written before the first row, and png_set_IHDR has to have described
    // it.
    png_write_info(png, AState->Info);
    // The swap to R, G, B happens in libpng's own copy of the row, so the source pixels stay
    // unchanged.
    png_set_bgr(png);
    const std::size_t pitch = static_cast<std::size_t>(AWidth) * 4;
    for (png_uint_32 y = 0; y < AHeight; ++y) png_write_row(png, APixels + y * pitch);
    // Flushes the remaining compressed data and writes the closing chunk; without it the output
    // would be cut short.
    png_write_end(png, nullptr);
    return true;
}

TDecodedImage DecodePng(const std::uint8_t* AData, std::size_t ASize, const std::string& ASource) {
    TPngState state;
    state.Data = AData;
    state.Size = ASize;
    // The state is handed over at creation so that PngError can find it for errors raised from
    // then on.
    state.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, &PngError, &PngWarning);
    if (state.Png == nullptr) throw std::bad_alloc();
    // Holds a reference, not copies of the handles, so it also frees the info structure created
    // after it. Info may still be null when that creation fails.
    struct TRelease {
        TPngState& State;
        ~TRelease() { png_destroy_read_struct(&State.Png, &State.Info, nullptr); }
    } release{state};
    state.Info = png_create_info_struct(state.Png);
    if (state.Info == nullptr) throw std::bad_alloc();

    png_uint_32 width = 0, height = 0;
    if (!PngReadHeader(&state, &width, &height)) Fail("PNG", ASource, state.Message);
    CheckSize(width, height, ASize, "PNG", ASource);
    // Allocated here, between the two setjmp functions, so that no longjmp can skip the vector's
    // destructor.
    TDecodedImage image = NewImage(width, height);
    if (!PngReadPixels(&state, Row(image, 0), width, height)) Fail("PNG", ASource, state.Message);
    return image;
}

std::vector<std::uint8_t> EncodePng(const std::uint32_t* APixels, std::int32_t AWidth, std::int32_t AHeight) {
    std::vector<std::uint8_t> out;
    TPngState state;
    // out is declared before the state and the release object, so it is still alive when the write
    // structure is destroyed.
    state.Out = &out;
    state.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, &PngError, &PngWarning);
    if (state.Png == nullptr) throw std::bad_alloc();
    struct TRelease {
        TPngState& State;
        ~TRelease() { png_destroy_write_struct(&State.Png, &State.Info); }
    } release{state};
    state.Info = png_create_info_struct(state.Png);
    if (state.Info == nullptr) throw std::bad_alloc();
    // The casts to unsigned rely on Encode having refused sizes of zero or less.
    if (!PngWritePixels(&state, reinterpret_cast<const std::uint8_t*>(APixels), static_cast<png_uint_32>(AWidth),
                        static_cast<png_uint_32>(AHeight)))
        throw EWriteError(Format("cannot encode bitmap as PNG: %s", state.Message));
    return out;
}

// ---------------------------------------------------------------------------
// JPEG

struct TJpegError {
    jpeg_error_mgr Manager;  // first member: the library sees only this part
    std::jmp_buf Jump;
    // format_message is not told the buffer size and may write up to JMSG_LENGTH_MAX characters,
    // so this must not be shorter.
    char Message[JMSG_LENGTH_MAX];
};

// The library's default handler ends the process; this one formats the message and jumps back. The
// cast from the err pointer works because Manager is the first member of TJpegError.
[[noreturn]] void JpegErrorExit(j_common_ptr AInfo) {
    auto* error = reinterpret_cast<TJpegError*>(AInfo->err);
    (*AInfo->err->format_message)(AInfo, error->Message);
    std::longjmp(error->Jump, 1);
}

// Warnings are ignored, except running out of data: the library would fill
// the missing part of the picture with grey.
void JpegEmitMessage(j_common_ptr AInfo, int ALevel) {
    // Warnings arrive with a negative level, trace messages with zero or more. JpegErrorExit does
    // not return, so the decoder stops at the first sign of missing data.
    if (ALevel < 0 && AInfo->err->msg_code == JWRN_JPEG_EOF) JpegErrorExit(AInfo);
}

// Keeps the library from printing to stderr.
void JpegOutputMessage(j_common_ptr) {}

// Must run before the library structure is created, as creation can already report errors.
// jpeg_std_error fills in the whole manager, so the replacements have to follow it; its
// format_message stays and serves JpegErrorExit.
void InstallJpegErrors(TJpegError& AError) {
    jpeg_std_error(&AError.Manager);
    AError.Manager.error_exit = &JpegErrorExit;
    AError.Manager.emit_message = &JpegEmitMessage;
    AError.Manager.output_message = &JpegOutputMessage;
}

// Keeps together what the library points to between JpegReadHeader and JpegReadPixels, so the
// pointers stay valid after the first of them returns.
struct TJpegDecoder {
    jpeg_decompress_struct Info;
    TJpegError Error;
    jpeg_progress_mgr Progress;
};

// The library calls this repeatedly while it works, also while it takes in the scans of a
// progressive file before the first row comes out.
void JpegProgress(j_common_ptr AInfo) {
    const auto* info = reinterpret_cast<j_decompress_ptr>(AInfo);
    // Scans count from 1, so a file with 500 scans passes and the start of scan 501 ends the
    // decoding. The message is written by hand because this path bypasses JpegErrorExit.
    if (info->input_scan_number > MaxJpegScans) {
        auto* error = reinterpret_cast<TJpegError*>(AInfo->err);
        std::snprintf(error->Message, sizeof error->Message, "more than %d scans", MaxJpegScans);
        std::longjmp(error->Jump, 1);
    }
}

bool JpegReadHeader(TJpegDecoder* ADecoder, const std::uint8_t* AData, std::size_t ASize) {
    if (setjmp(ADecoder->Error.Jump)) return false;
    jpeg_create_decompress(&ADecoder->Info);
    // Creation clears the structure except for the error manager, so the progress monitor can only
    // be attached after it, while DecodeJpeg sets err before it.
    ADecoder->Progress.progress_monitor = &JpegProgress;
    ADecoder->Info.progress = &ADecoder->Progress;
    // The library keeps reading from AData during JpegReadPixels; the buffer must stay alive until
    // then.
    jpeg_mem_src(&ADecoder->Info, AData, static_cast<unsigned long>(ASize));
    // TRUE makes a stream that holds only tables, without a picture, an error.
    jpeg_read_header(&ADecoder->Info, TRUE);
    return true;
}

// Decodes into rows of 4 bytes a pixel: B, G, R, 255, or C, M, Y, K for
// CMYK pictures.
bool JpegReadPixels(TJpegDecoder* ADecoder, std::uint8_t* APixels, JDIMENSION AWidth, JDIMENSION AHeight) {
    if (setjmp(ADecoder->Error.Jump)) return false;
    j_decompress_ptr info = &ADecoder->Info;
    // The library can turn YCCK into CMYK but neither into RGB, so both come out as CMYK and
    // DecodeJpeg does the last step. Other colour spaces are converted directly, with the alpha
    // byte set to 255.
    const bool cmyk = info->jpeg_color_space == JCS_CMYK || info->jpeg_color_space == JCS_YCCK;
    info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(info);
    // APixels was sized from the header at 4 bytes a pixel; any other output layout would not fit
    // it.
    if (info->output_width != AWidth || info->output_height != AHeight || info->output_components != 4) {
        std::snprintf(ADecoder->Error.Message, sizeof ADecoder->Error.Message, "unsupported pixel layout");
        return false;
    }
    const std::size_t pitch = static_cast<std::size_t>(AWidth) * 4;
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = APixels + static_cast<std::size_t>(info->output_scanline) * pitch;
        // The loop advances through output_scanline, which the call raises. Going on after a call
        // that delivered no row would repeat the same row without end.
        if (jpeg_read_scanlines(info, &row, 1) != 1) {
            std::snprintf(ADecoder->Error.Message, sizeof ADecoder->Error.Message, "unexpected end of data");
            return false;
        }
    }
    // The decompressor need not be finished first: jpeg_destroy_decompress in DecodeJpeg may be
    // called at any stage.
    return true;
}

struct TJpegEncoder {
    jpeg_compress_struct Info;
    TJpegError Error;
    // Starts as null, which makes jpeg_mem_dest allocate the memory with malloc. Pointer and Size
    // describe the finished file only after jpeg_finish_compress.
    unsigned char* Buffer;
    unsigned long Size;
};

bool JpegWritePixels(TJpegEncoder* AEncoder, const std::uint8_t* APixels, JDIMENSION AWidth, JDIMENSION AHeight) {
    if (setjmp(AEncoder->Error.Jump)) return false;
    j_compress_ptr info = &AEncoder->Info;
    // Clears the structure except for the error manager, so the settings have to come after it.
    jpeg_create_compress(info);
    jpeg_mem_dest(info, &AEncoder->Buffer, &AEncoder->Size);
    info->image_width = AWidth;
    info->image_height = AHeight;
    info->input_components = 4;
    // The fourth byte is skipped: JPEG has no alpha, and transparent pixels are stored with
    // whatever colour they carry.
    info->in_color_space = JCS_EXT_BGRX;
    // Needs in_color_space to be set already. It also resets the sampling factors, so the loop
    // below must come later.
    jpeg_set_defaults(info);
    jpeg_set_quality(info, BitmapJpegQuality, TRUE);
    // Full-resolution colour: pictures such as colour-coded maps keep sharp
    // colour edges.
    for (int i = 0; i < info->num_components; ++i) {
        // Equal factors for all components switch off the default subsampling, which stores colour
        // at half the resolution in each direction.
        info->comp_info[i].h_samp_factor = 1;
        info->comp_info[i].v_samp_factor = 1;
    }
    // Refuses sides longer than the 65500 pixels the library supports, which ends in an
    // EWriteError from EncodeJpeg.
    jpeg_start_compress(info, TRUE);
    const std::size_t pitch = static_cast<std::size_t>(AWidth) * 4;
    while (info->next_scanline < info->image_height) {
        // The library's row type is not const, but it only reads the samples.
        JSAMPROW row = const_cast<std::uint8_t*>(APixels) + static_cast<std::size_t>(info->next_scanline) * pitch;
        jpeg_write_scanlines(info, &row, 1);
    }
    // Writes what is still buffered and stores the final pointer and length in AEncoder.
    jpeg_finish_compress(info);
    return true;
}

// Divides with rounding to the nearest value: 200 * 128 = 25600, plus 127, over 255 gives 100.
// Both factors must be at most 255, so that the result fits a byte.
std::uint8_t MulDiv255(unsigned AA, unsigned AB) { return static_cast<std::uint8_t>((AA * AB + 127) / 255); }

TDecodedImage DecodeJpeg(const std::uint8_t* AData, std::size_t ASize, const std::string& ASource) {
    // Zeroed, so that jpeg_destroy_decompress also works when creation failed before it set
    // anything up.
    TJpegDecoder decoder{};
    decoder.Info.err = &decoder.Error.Manager;
    InstallJpegErrors(decoder.Error);
    struct TRelease {
        TJpegDecoder& Decoder;
        ~TRelease() { jpeg_destroy_decompress(&Decoder.Info); }
    } release{decoder};

    if (!JpegReadHeader(&decoder, AData, ASize)) Fail("JPEG", ASource, decoder.Error.Message);
    const JDIMENSION width = decoder.Info.image_width, height = decoder.Info.image_height;
    CheckSize(width, height, ASize, "JPEG", ASource);
    TDecodedImage image = NewImage(width, height);
    if (!JpegReadPixels(&decoder, Row(image, 0), width, height)) Fail("JPEG", ASource, decoder.Error.Message);

    // The buffer holds C, M, Y, K here and is converted in place to B, G, R, A.
    if (decoder.Info.out_color_space == JCS_CMYK) {
        // Adobe's writers store CMYK inverted (0 is full ink).
        const bool inverted = decoder.Info.saw_Adobe_marker != 0;
        for (std::uint32_t& pixel : image.Pixels) {
            std::uint8_t* p = reinterpret_cast<std::uint8_t*>(&pixel);
            // All four are read first, because the results overwrite the same bytes.
            unsigned c = p[0], m = p[1], y = p[2], k = p[3];
            // From here on 255 means no ink, so each colour is its ink value scaled by black.
            // Stored 0, 255, 255, 0 (full magenta and yellow) becomes 255, 0, 0, 255 and gives red
            // 255, green 0, blue 0.
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            p[0] = MulDiv255(y, k);
            p[1] = MulDiv255(m, k);
            p[2] = MulDiv255(c, k);
            p[3] = 255;
        }
    }
    return image;
}

std::vector<std::uint8_t> EncodeJpeg(const std::uint32_t* APixels, std::int32_t AWidth, std::int32_t AHeight) {
    // Zeroed, so Buffer starts as null and the destroy call works even if creation fails.
    TJpegEncoder encoder{};
    encoder.Info.err = &encoder.Error.Manager;
    InstallJpegErrors(encoder.Error);
    struct TRelease {
        TJpegEncoder& Encoder;
        ~TRelease() {
            jpeg_destroy_compress(&Encoder.Info);
            std::free(Encoder.Buffer);
        }
    } release{encoder};
    if (!JpegWritePixels(&encoder, reinterpret_cast<const std::uint8_t*>(APixels), static_cast<JDIMENSION>(AWidth),
                         static_cast<JDIMENSION>(AHeight)))
        throw EWriteError(Format("cannot encode bitmap as JPEG: %s", encoder.Error.Message));
    // Copied, because the library's buffer is freed when release goes out of scope.
    return std::vector<std::uint8_t>(encoder.Buffer, encoder.Buffer + encoder.Size);
}

// ---------------------------------------------------------------------------
// GIF

struct TGifSource {
    // Borrowed; Position stays at or below Size, which GifRead depends on.
    const std::uint8_t* Data;
    std::size_t Size;
    std::size_t Position;
};

int GifRead(GifFileType* AGif, GifByteType* AOut, int ALength) {
    auto* source = static_cast<TGifSource*>(AGif->UserData);
    // A negative length would turn into a huge count in the cast below.
    if (ALength <= 0) return 0;
    // At the end of the data fewer bytes are returned than asked for, and giflib reports that as a
    // read error.
    const std::size_t count = std::min(static_cast<std::size_t>(ALength), source->Size - source->Position);
    std::memcpy(AOut, source->Data + source->Position, count);
    source->Position += count;
    return static_cast<int>(count);
}

// giflib returns null for codes it does not know, and the result is formatted as a string.
const char* GifMessage(int ACode) {
    const char* message = GifErrorString(ACode);
    return message != nullptr ? message : "unknown error";
}

// The first frame on its logical screen (grown to hold the frame); pixels
// outside the frame and of the transparent colour are transparent black.
TDecodedImage DecodeGif(const std::uint8_t* AData, std::size_t ASize, const std::string& ASource) {
    TGifSource source{AData, ASize, 0};
    int error = 0;
    // Already reads the file header and the screen description, so a damaged start fails here,
    // before there is a handle to close.
    GifFileType* gif = DGifOpen(&source, &GifRead, &error);
    if (gif == nullptr) Fail("GIF", ASource, GifMessage(error));
    struct TRelease {
        GifFileType* Gif;
        ~TRelease() {
            int ignored = 0;
            DGifCloseFile(Gif, &ignored);
        }
    } release{gif};
    // Takes the code from the handle at the moment of failure, while the file is still open.
    auto failGif = [&] { Fail("GIF", ASource, GifMessage(gif->Error)); };

    int transparent = NO_TRANSPARENT_COLOR;
    // Walks the records up to the first image descriptor, picking up the transparent colour on the
    // way. A file that ends before one has no picture to return.
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif, &type) == GIF_ERROR) failGif();
        if (type == TERMINATE_RECORD_TYPE) Fail("GIF", ASource, "no image");
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type != EXTENSION_RECORD_TYPE) Fail("GIF", ASource, "unexpected record");
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) failGif();
        // The first byte of a block is its length and the data follows. If several control blocks
        // come before the frame, the last valid one decides.
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
            GraphicsControlBlock control;
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
        }
        // All blocks of the extension must be read up to the null that ends them, or the next
        // record type would be taken from the middle of its data.
        while (block != nullptr)
            if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) failGif();
    }
    // Fills gif->Image with the frame's position, size and own colour table, if it has one.
    if (DGifGetImageDesc(gif) == GIF_ERROR) failGif();

    const GifImageDesc& frame = gif->Image;
    if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0)
        Fail("GIF", ASource, "empty or misplaced frame");
    // A screen 100 wide with a frame at left 20 and 90 wide gives max(100, 110) = 110, so readRow
    // stays inside the image. The sum is formed in 64 bits.
    const std::int64_t width = std::max<std::int64_t>(gif->SWidth, std::int64_t{frame.Left} + frame.Width);
    const std::int64_t height = std::max<std::int64_t>(gif->SHeight, std::int64_t{frame.Top} + frame.Height);
    CheckSize(width, height, ASize, "GIF", ASource);
    // The frame's own table takes precedence over the one for the whole screen.
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (map == nullptr) Fail("GIF", ASource, "no colour table");

    // Indexes beyond the colour table show opaque black.
    std::uint32_t palette[256];
    std::fill(std::begin(palette), std::end(palette), 0xFF000000u);
    // Bounded by both the table and the palette; a shorter table leaves the remaining entries
    // opaque black.
    for (int i = 0; i < std::min(map->ColorCount, 256); ++i) {
        const GifColorType& c = map->Colors[i];
        palette[i] = 0xFF000000u | (std::uint32_t{c.Red} << 16) | (std::uint32_t{c.Green} << 8) | c.Blue;
    }
    // Done after the colours are filled in, so that it wins over them. The range test also covers
    // NO_TRANSPARENT_COLOR, which is negative.
    if (transparent >= 0 && transparent < 256) palette[transparent] = 0;

    TDecodedImage image = NewImage(width, height);
    // Holds one row of colour indexes; being bytes, they cannot exceed the 256 palette entries.
    std::vector<GifByteType> line(static_cast<std::size_t>(frame.Width));
    // Takes the next row in file order and places it at frame row AY, shifted by the frame's
    // position. Calls must therefore follow the order in which the rows are stored.
    auto readRow = [&](int AY) {
        if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) failGif();
        std::uint32_t* out = image.Pixels.data() + static_cast<std::size_t>(frame.Top + AY) *
                                                       static_cast<std::size_t>(width) + static_cast<std::size_t>(frame.Left);
        for (int x = 0; x < frame.Width; ++x) out[x] = palette[line[static_cast<std::size_t>(x)]];
    };
    if (frame.Interlace) {
        // Interlaced rows are stored in four passes. For a height of 10 the order is 0, 8, then 4,
        // then 2, 6, then 1, 3, 5, 7, 9.
        static constexpr int Start[4] = {0, 4, 2, 1}, Step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = Start[pass]; y < frame.Height; y += Step[pass]) readRow(y);
    } else {
        for (int y = 0; y < frame.Height; ++y) readRow(y);
    }
    return image;
}

// ---------------------------------------------------------------------------
// BMP

std::uint32_t ReadLE(const std::uint8_t* AData, int ABytes) {
    std::uint32_t value = 0;
    // Starts at the last byte, the most significant: 34 12 gives 0x12, then 0x1234. The caller
    // must make sure that ABytes bytes exist, at most 4 of them.
    for (int i = ABytes - 1; i >= 0; --i) value = (value << 8) | AData[i];
    return value;
}

// Whether the pixel rows the header announces lie within the file (the
// reader would fill missing rows with zeros). Only for headers the reader
// accepted and sizes CheckSize passed: uncompressed rows or bit fields, at
// most 32 bits a pixel.
bool BmpHoldsItsRows(const std::uint8_t* AData, std::size_t ASize) {
    // 14 bytes of file header and the smallest info header of 12; the core header fields below end
    // at byte 26.
    if (ASize < 26) return false;
    const std::uint32_t offset = ReadLE(AData + 10, 4);
    const std::uint32_t headerSize = ReadLE(AData + 14, 4);
    std::int64_t width = 0, height = 0;
    std::uint32_t bits = 0, compression = 0;
    // The old core header has 16-bit sizes and no compression field, so compression stays 0.
    if (headerSize == 12) {
        width = ReadLE(AData + 18, 2);
        height = ReadLE(AData + 20, 2);
        bits = ReadLE(AData + 24, 2);
    } else {
        // The longer headers are read up to the compression field, which ends at byte 34.
        if (ASize < 34) return false;
        // Signed, because a negative height marks rows stored top to bottom; the row count below
        // uses its absolute value.
        width = static_cast<std::int32_t>(ReadLE(AData + 18, 4));
        height = static_cast<std::int32_t>(ReadLE(AData + 22, 4));
        bits = ReadLE(AData + 28, 2);
        compression = ReadLE(AData + 30, 4);
    }
    if (compression != 0 && compression != 3) return true;  // refused by the reader itself
    // Nothing can be computed from such values; true leaves the decision to the reader.
    if (width <= 0 || bits == 0 || bits > 32) return true;
    // Rows are padded to 4 bytes; the last row's padding may be missing.
    const std::uint64_t used = (static_cast<std::uint64_t>(width) * bits + 7) / 8;
    // 3 pixels of 24 bits use 9 bytes and are padded to 12.
    const std::uint64_t rowBytes = (used + 3) / 4 * 4;
    const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -height : height);
    // With those rows, a height of 2 and an offset of 54, the file needs 54 + 12 + 9 = 75 bytes.
    return rows == 0 || std::uint64_t{offset} + rowBytes * (rows - 1) + used <= ASize;
}

TDecodedImage DecodeBmp(const std::uint8_t* AData, std::size_t ASize, const std::string& ASource) {
    // stb_image takes the length as an int.
    if (ASize > static_cast<std::size_t>(INT32_MAX)) Fail("BMP", ASource, "file too large");
    const int size = static_cast<int>(ASize);
    int w = 0, h = 0, comp = 0;
    // Looks at the header only, so the size can be checked before the pixels are decoded.
    if (!stbi_info_from_memory(AData, size, &w, &h, &comp)) Fail("BMP", ASource, stbi_failure_reason());
    CheckSize(w, h, ASize, "BMP", ASource);
    if (!BmpHoldsItsRows(AData, ASize)) Fail("BMP", ASource, "pixel data cut short");
    TDecodedImage image = NewImage(w, h);
    // The 4 asks for R, G, B, A whatever the file holds. w and h are written again and compared
    // with the allocated image before the copy relies on them.
    unsigned char* rgba = stbi_load_from_memory(AData, size, &w, &h, &comp, 4);
    if (rgba == nullptr) Fail("BMP", ASource, stbi_failure_reason());
    if (w != image.Width || h != image.Height) {
        // The buffer has no owning object, so it must be freed by hand before Fail throws.
        stbi_image_free(rgba);
        Fail("BMP", ASource, "inconsistent header");
    }
    for (std::size_t i = 0; i < image.Pixels.size(); ++i) {
        const unsigned char* p = rgba + i * 4;
        // stb_image delivers R, G, B, A; the value 0xAARRGGBB lies in memory as B, G, R, A.
        image.Pixels[i] = (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    }
    stbi_image_free(rgba);
    return image;
}

// Lowest byte first: 2835 is 0x0B13 and is written in 4 bytes as 13 0B 00 00.
void PutLE(std::vector<std::uint8_t>& AOut, std::uint32_t AValue, int ABytes) {
    for (int i = 0; i < ABytes; ++i) AOut.push_back(static_cast<std::uint8_t>(AValue >> (8 * i)));
}

// 32 bits a pixel with an alpha mask (a version 4 info header), rows bottom
// to top.
std::vector<std::uint8_t> EncodeBmp(const std::uint32_t* APixels, std::int32_t AWidth, std::int32_t AHeight) {
    // The file header and the info header, 122 bytes together; this is also the offset at which
    // the pixels start.
    constexpr std::uint32_t HeaderSize = 14 + 108;
    const std::uint64_t imageSize = std::uint64_t{static_cast<std::uint32_t>(AWidth)} *
                                    static_cast<std::uint32_t>(AHeight) * 4;
    // The size fields in the file have 32 bits, so headers and pixels together must fit into them.
    if (imageSize > UINT32_MAX - HeaderSize) throw EWriteError("cannot encode bitmap as BMP: image too large");
    std::vector<std::uint8_t> out;
    out.reserve(HeaderSize + imageSize);
    out.push_back('B');
    out.push_back('M');
    PutLE(out, static_cast<std::uint32_t>(HeaderSize + imageSize), 4);
    PutLE(out, 0, 4);
    PutLE(out, HeaderSize, 4);
    PutLE(out, 108, 4);                                       // info header size
    PutLE(out, static_cast<std::uint32_t>(AWidth), 4);
    PutLE(out, static_cast<std::uint32_t>(AHeight), 4);       // positive: bottom-up rows
    PutLE(out, 1, 2);                                         // planes
    PutLE(out, 32, 2);                                        // bits per pixel
    PutLE(out, 3, 4);                                         // BI_BITFIELDS
    PutLE(out, static_cast<std::uint32_t>(imageSize), 4);
    PutLE(out, 2835, 4);                                      // 72 dpi
    PutLE(out, 2835, 4);
    PutLE(out, 0, 4);                                         // colours used
    PutLE(out, 0, 4);                                         // important colours
    // In the order red, green, blue, alpha; they match pixels stored as B, G, R, A, so rows can be
    // copied unchanged.
    for (std::uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) PutLE(out, mask, 4);
    PutLE(out, 0x73524742u, 4);                               // "sRGB" colour space
    // 48 bytes, which complete the 108 announced as the header size: 40 up to the important
    // colours, 16 of masks, 4 of colour space.
    for (int i = 0; i < 12; ++i) PutLE(out, 0, 4);            // end points and gamma
    // y must be signed for the loop to end after row 0. Rows of 4-byte pixels need no padding.
    for (std::int32_t y = AHeight - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(APixels + static_cast<std::size_t>(y) * AWidth);
        out.insert(out.end(), row, row + static_cast<std::size_t>(AWidth) * 4);
    }
    return out;
}

// ---------------------------------------------------------------------------
// TIFF: the first directory through libtiff's RGBA interface, which reads
// every photometric layout, bit depth and compression the library knows.
// libtiff reports errors through return values (no longjmp); its messages go
// to the handlers given with the open options, per handle.

struct TTiffSource {
    const std::uint8_t* Data;
    std::size_t Size;
    std::size_t Position = 0;
    // The starting text is what the user sees if libtiff fails without calling TiffError.
    char Message[MessageSize] = "unknown error";
};

tmsize_t TiffRead(thandle_t AHandle, void* AOut, tmsize_t ASize) {
    auto* source = static_cast<TTiffSource*>(AHandle);
    // Nothing is left at or past the end; libtiff treats the short count as a failed read.
    if (ASize < 0 || source->Position >= source->Size) return 0;
    const std::size_t n = std::min(static_cast<std::size_t>(ASize), source->Size - source->Position);
    std::memcpy(AOut, source->Data + source->Position, n);
    source->Position += n;
    return static_cast<tmsize_t>(n);
}

// Reports that nothing was written, as the source is read-only.
tmsize_t TiffWrite(thandle_t, void*, tmsize_t) { return 0; }

toff_t TiffSeek(thandle_t AHandle, toff_t AOffset, int AWhence) {
    auto* source = static_cast<TTiffSource*>(AHandle);
    std::uint64_t base = 0;
    // SEEK_SET leaves the base at 0.
    if (AWhence == SEEK_CUR) base = source->Position;
    else if (AWhence == SEEK_END) base = source->Size;
    const std::uint64_t to = base + AOffset;
    // An unsigned sum that wrapped is smaller than its base. A refused seek leaves Position where
    // it was; seeking exactly to the end is allowed, and reads there give 0.
    if (to < base || to > source->Size) return static_cast<toff_t>(-1);
    source->Position = static_cast<std::size_t>(to);
    return to;
}

// The memory belongs to the caller, so there is nothing to close.
int TiffClose(thandle_t) { return 0; }

toff_t TiffSize(thandle_t AHandle) { return static_cast<TTiffSource*>(AHandle)->Size; }

int TiffError(TIFF*, void* AUser, const char*, const char* AFormat, va_list AArgs) {
    // A later error replaces an earlier one, so the last message is reported. A return value other
    // than 0 keeps libtiff from also calling its global handler.
    std::vsnprintf(static_cast<TTiffSource*>(AUser)->Message, MessageSize, AFormat, AArgs);
    return 1;
}

// Drops the warning; the 1 keeps it from the global handler as well.
int TiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

TDecodedImage DecodeTiff(const std::uint8_t* AData, std::size_t ASize, const std::string& ASource) {
    // Declared before the release object, so it outlives the TIFF handle whose callbacks use it.
    TTiffSource source{AData, ASize};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) throw std::bad_alloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, &TiffError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &TiffWarning, &source);
    // No single strip, tile or table may need more than the largest bitmap.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(BitmapMaxPixels) * 4);
    // "m": no memory mapping (the data is not a file).
    TIFF* tif = TIFFClientOpenExt(ASource.c_str(), "rm", &source, &TiffRead, &TiffWrite, &TiffSeek, &TiffClose,
                                  &TiffSize, nullptr, nullptr, options);
    // libtiff has copied the settings when it opens the handle, so the options are freed here for
    // success and failure alike.
    TIFFOpenOptionsFree(options);
    if (tif == nullptr) Fail("TIFF", ASource, source.Message);
    struct TRelease {
        TIFF* Tif;
        ~TRelease() { TIFFClose(Tif); }
    } release{tif};

    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
        Fail("TIFF", ASource, "no image size");
    CheckSize(width, height, ASize, "TIFF", ASource);
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    // True only if the file marks its first extra sample as unassociated alpha, that is, colours
    // not multiplied by it.
    const bool straight = TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0 &&
                          extra != nullptr && extra[0] == EXTRASAMPLE_UNASSALPHA;
    TDecodedImage image = NewImage(width, height);
    std::uint16_t photometric = 0, bits = 0, samples = 0, planar = 0, orientation = ORIENTATION_TOPLEFT;
    // The defaulted form supplies the standard's value when a tag is absent.
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    const bool hasPhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) != 0;
    // Rows can be read straight into the image only if the file stores them in this exact layout.
    // The scanline size test makes sure that a row fits the 4 bytes a pixel reserved for it.
    if (straight && hasPhotometric && photometric == PHOTOMETRIC_RGB && bits == 8 && samples == 4 &&
        planar == PLANARCONFIG_CONTIG && orientation == ORIENTATION_TOPLEFT && !TIFFIsTiled(tif) &&
        TIFFScanlineSize64(tif) == std::uint64_t{width} * 4) {
        // Straight 8-bit RGBA rows as stored: the RGBA interface would
        // premultiply them and lose the colour of transparent pixels.
        for (std::uint32_t y = 0; y < height; ++y) {
            std::uint8_t* row = Row(image, y);
            if (TIFFReadScanline(tif, row, y, 0) < 0) Fail("TIFF", ASource, source.Message);
            // The file has R, G, B, A; swapping the first and third byte gives B, G, R, A.
            for (std::uint32_t x = 0; x < width; ++x) std::swap(row[4 * x], row[4 * x + 2]);
        }
        return image;
    }
    // TIFFRGBAImageOK expects room for 1024 characters and explains a refusal there, not through
    // TiffError.
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif, message)) Fail("TIFF", ASource, message);
    // Asks for the top row first; the plain variant of this call would start at the bottom.
    if (!TIFFReadRGBAImageOriented(tif, width, height, image.Pixels.data(), ORIENTATION_TOPLEFT, 0))
        Fail("TIFF", ASource, source.Message);

    // libtiff premultiplies unassociated alpha; the bitmap keeps it straight.
    // Memory order R, G, B, A to B, G, R, A.
    for (std::uint32_t& p : image.Pixels) {
        std::uint32_t r = TIFFGetR(p), g = TIFFGetG(p), b = TIFFGetB(p);
        const std::uint32_t a = TIFFGetA(p);
        // Undoes the multiplication with rounding. A colour of 200 at alpha 128 arrives as 100 and
        // becomes (100 * 255 + 64) / 128 = 199, so small losses remain. Alpha 0 would divide by
        // zero and 255 changes nothing; both are left out.
        if (straight && a > 0 && a < 255) {
            r = std::min<std::uint32_t>(255, (r * 255 + a / 2) / a);
            g = std::min<std::uint32_t>(255, (g * 255 + a / 2) / a);
            b = std::min<std::uint32_t>(255, (b * 255 + a / 2) / a);
        }
        p = (a << 24) | (r << 16) | (g << 8) | b;
    }
    return image;
}

// The length is passed in because some signatures contain zero bytes. Testing the size first keeps
// memcmp inside the data.
bool StartsWith(const std::uint8_t* AData, std::size_t ASize, const char* ASignature, std::size_t ALength) {
    return ASize >= ALength && std::memcmp(AData, ASignature, ALength) == 0;
}

}  // namespace

// Goes by content alone; ASource serves as the name in messages and for libtiff, and no file is
// opened by it.
TDecodedImage Decode(const std::uint8_t* AData, std::size_t ASize, const std::string& ASource) {
    if (AData != nullptr && ASize > 0) {
        if (StartsWith(AData, ASize, "\x89PNG\r\n\x1a\n", 8)) return DecodePng(AData, ASize, ASource);
        if (StartsWith(AData, ASize, "\xFF\xD8", 2)) return DecodeJpeg(AData, ASize, ASource);
        if (StartsWith(AData, ASize, "GIF87a", 6) || StartsWith(AData, ASize, "GIF89a", 6))
            return DecodeGif(AData, ASize, ASource);
        if (StartsWith(AData, ASize, "BM", 2)) return DecodeBmp(AData, ASize, ASource);
        // II and MM give the byte order, little or big endian; * marks classic TIFF and + BigTIFF
        // with 64-bit offsets.
        if (StartsWith(AData, ASize, "II*\0", 4) || StartsWith(AData, ASize, "MM\0*", 4) ||
            StartsWith(AData, ASize, "II+\0", 4) || StartsWith(AData, ASize, "MM\0+", 4))
            return DecodeTiff(AData, ASize, ASource);
    }
    // Reached for null or empty input as well as for unknown signatures.
    throw EReadError(Format("not a supported image: %s", ASource));
}

std::vector<std::uint8_t> Encode(const std::uint32_t* APixels, std::int32_t AWidth, std::int32_t AHeight,
                                 TBitmapFileFormat AFormat) {
    // The encoders cast the sizes to unsigned types and do not test them again.
    if (APixels == nullptr || AWidth <= 0 || AHeight <= 0) throw EInvalidOperation("cannot save an empty bitmap");
    switch (AFormat) {
        case TBitmapFileFormat::BMP:
            return EncodeBmp(APixels, AWidth, AHeight);
        case TBitmapFileFormat::JPEG:
            return EncodeJpeg(APixels, AWidth, AHeight);
        case TBitmapFileFormat::PNG:
            break;
    }
    // PNG takes this way out of the switch, and so would a value outside the listed formats.
    return EncodePng(APixels, AWidth, AHeight);
}

}  // namespace Fw::BitmapCodecs
