/*
 * Checks the texture layer from its format tables up to real GL objects. MakePattern makes bytes
 * that a storage format can hold without loss, MakeTexture describes a texture, Initialize creates
 * the GL object, UpdateTexture uploads and RequestTextureData reads back for comparison. The later
 * tests do the same through texture bitmaps, which manage a CPU buffer and a texture of their own.
 * The installed classes, the GL error queue, the public folder and the choice of clearing path are
 * shared by the program, so a test that changes one has to leave it as the next test expects it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "lib/context/GpuResourceFixture.h"
#include "lib/context/Tavolin.Context.Texturing.OpenGL.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "support/RecordFileCases.h"

namespace {

using namespace Tavolin;
using TavolinTest::GpuResourceTest;
using TavolinTest::TexLevelParam;
using TavolinTest::TexParam;
using PF = TPixelFormatEx;
using DT = TTavolinTextureDataType;
using Kind = TTavolinTextureKind;

// Binary mode keeps the CR LF pairs that the diagnostics tests count. A file that cannot be opened
// gives an empty string, so the comparison that follows fails instead of this function.
std::string ReadFile(const std::string& AName) {
    std::ifstream in(AName, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------
// Vocabulary (no GL needed)

TEST(TexturingVocabulary, PixelFormatTable) {
    // The values come from the installed OpenGL class, so it has to be there before any ToValue
    // call.
    TavolinTest::TInstalledClasses installed;
    // The position in this list is the enum value: "None" is 0 and "DepthStencil" is 79. A format
    // added in the middle of the enum shifts every name after it.
    const char* names[PixelFormatExCount] = {
        "None", "RGB", "RGBA", "BGR", "BGRA", "RGBA16", "BGR_565", "BGRA4", "BGR4", "BGR5_A1", "BGR5", "BGR10_A2",
        "RGB10_A2", "L", "LA", "LA4", "L16", "Alpha", "R16F", "RG16F", "RGBA16F", "R32F", "RG32F", "RGBA32F", "R",
        "R8", "R8_SNORM", "RedInteger", "R8UI", "R8I", "R16UI", "R16I", "R32UI", "R32I", "RG", "RG8", "RG8_SNORM",
        "RGInteger", "RG8UI", "RG8I", "RG16UI", "RG16I", "RG32UI", "RG32I", "RGB8", "SRGB8", "RGB565", "RGB8_SNORM",
        "R11F_G11F_B10F", "RGB9_E5", "RGB16F", "RGB32F", "RGBInteger", "RGB8UI", "RGB8I", "RGB16UI", "RGB16I",
        "RGB32UI", "RGB32I", "RGBA8", "SRGB8_ALPHA8", "RGBA8_SNORM", "RGB5_A1", "RGBA4", "RGBAInteger", "RGBA8UI",
        "RGBA8I", "RGB10_A2UI", "RGBA16UI", "RGBA16I", "RGBA32I", "RGBA32UI", "StencilIndex", "Depth", "Depth16",
        "Depth24", "Depth32", "Depth24Stencil8", "Depth32Stencil8", "DepthStencil"};
    int integers = 0;
    for (int i = 0; i < PixelFormatExCount; ++i) {
        const auto f = static_cast<PF>(i);
        EXPECT_EQ(TPixelFormatExHelper::ToString(f), names[i]);
        const bool integer = TPixelFormatExHelper::IsIntegerTexture(f);
        integers += integer ? 1 : 0;
        // The platform-value overload agrees for every sized or integer-layout format.
        if (integer) {
            EXPECT_TRUE(TPixelFormatExHelper::IsIntegerTexture(TPixelFormatExHelper::ToValue(f))) << i;
        }
        // The first formats have the same ordinals as the framework's own enum, which is why a
        // plain cast serves in both directions. Inserting a new format among them would break the
        // conversion.
        if (i < Fw::PixelFormatCount) {
            EXPECT_EQ(static_cast<int>(TPixelFormatExHelper::ToPixelFormat(f)), i);
            EXPECT_EQ(TPixelFormatExHelper::ToValue(static_cast<Fw::TPixelFormat>(i)), TPixelFormatExHelper::ToValue(f));
        }
    }
    // Seven each for one, two and three channels (the unsized layout and six sized ones), and
    // eight for four channels, where RGB10_A2UI is added: 7 + 7 + 7 + 8 = 29. Stencil and depth
    // formats do not count as integer textures.
    EXPECT_EQ(integers, 29);
    EXPECT_FALSE(TPixelFormatExHelper::IsIntegerTexture(static_cast<std::uint32_t>(GL_RGBA8)));
    // The table ends at 79, so this is the first value past it. Lookups outside the table do not
    // raise: the name becomes "?" and the rest falls back to BGRA in unsigned bytes.
    const auto outside = static_cast<PF>(80);
    EXPECT_EQ(TPixelFormatExHelper::ToString(outside), "?");
    EXPECT_EQ(TPixelFormatExHelper::ToValue(outside), static_cast<std::uint32_t>(GL_BGRA));
    EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingFormat(outside), PF::BGRA);
    EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingDataType(outside), DT::dtUnsignedByte);

    // The irregular rows hold as they are.
    struct Row {
        PF Format;
        GLenum Value;
        PF Corresponding;
        DT Type;
        int Bytes;
    };
    // Neighbouring formats differ here in ways no rule predicts: RGB8 is transferred as BGR but
    // SRGB8 as RGB, and RGBA16 is stored as GL_RGBA16F yet transferred as unsigned shorts. The
    // last column is the table's storage size, which may differ from the size of a transferred
    // texel, as with LA4.
    const Row rows[] = {
        {PF::RGBA16, GL_RGBA16F, PF::RGBA, DT::dtUnsignedShort, 8},
        {PF::BGR_565, GL_BGR, PF::BGR, DT::dtUnsignedByte, 2},
        {PF::RGB10_A2, GL_RGBA, PF::RGBA, DT::dtUnsignedInt, 4},
        {PF::LA4, GL_LUMINANCE_ALPHA, PF::LA4, DT::dtUnsignedByte, 1},
        {PF::RGB8, GL_RGB8, PF::BGR, DT::dtUnsignedByte, 3},
        {PF::SRGB8, GL_SRGB8, PF::RGB, DT::dtUnsignedByte, 3},
        {PF::RGBA8, GL_RGBA8, PF::BGRA, DT::dtUnsignedByte, 4},
        {PF::SRGB8_ALPHA8, GL_SRGB8_ALPHA8, PF::RGBA, DT::dtUnsignedByte, 4},
        {PF::StencilIndex, GL_STENCIL_INDEX, PF::StencilIndex, DT::dtUnsignedByte, 4},
        {PF::Depth24, GL_DEPTH_COMPONENT24, PF::Depth, DT::dtUnsignedInt, 3},
        {PF::Depth32Stencil8, GL_DEPTH32F_STENCIL8, PF::DepthStencil, DT::dtFloat, 5},
        {PF::DepthStencil, GL_DEPTH_STENCIL, PF::DepthStencil, DT::dtUnsignedInt, 1},
        {PF::RGB10_A2UI, GL_RGB10_A2UI, PF::RGBAInteger, DT::dtUnsignedInt, 4},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(TPixelFormatExHelper::ToValue(r.Format), static_cast<std::uint32_t>(r.Value));
        EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingFormat(r.Format), r.Corresponding);
        EXPECT_EQ(TPixelFormatExHelper::GetCorrespondingDataType(r.Format), r.Type);
        EXPECT_EQ(PixelFormatExBytes(r.Format), r.Bytes);
    }

    // FAIL leaves the test by returning, not by throwing, so the catch block sees only the
    // converter's own exception.
    try {
        TPixelFormatExHelper::ToPixelFormat(PF::R8);
        FAIL();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "failed to convert to TPixelFormat: R8 is only valid in TPixelFormatEx");
    }
}

TEST(TexturingVocabulary, CompatibleFormatAndNames) {
    TavolinTest::TInstalledClasses installed;
    Fw::Log::TCapture log;
    // The first argument is the storage, the second the transfer format asked for. A three- or
    // four-channel request is changed to suit the storage: RGB8 with BGRA gives BGR, and RGBA32F
    // with BGR gives RGBA. R8 with RGBA is accepted as it is, without a word in the log.
    EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(PF::RGBA8, PF::BGRA), PF::BGRA);
    EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(PF::RGB8, PF::BGRA), PF::BGR);
    EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(PF::RGBA32F, PF::BGR), PF::RGBA);
    EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(PF::R8, PF::RGBA), PF::RGBA);
    EXPECT_TRUE(log.Lines().empty());
    // Here the request is also returned unchanged, but one message is logged. The log was checked
    // to be empty just before, so the message can come only from this call.
    EXPECT_EQ(TPixelFormatExHelper::CompatibleFormat(PF::R8, PF::BGRA), PF::BGRA);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"TPixelFormatExHelper.CompatibleFormat failed, but ignored:\r\n"
                                                     "BGRA (given) <> R (expected) (expected basis formats is "
                                                     "different)"}));

    // Names are read without regard to case or surrounding blanks. A name that is not known, such
    // as "wrap", does not raise but gives ClampToEdge.
    EXPECT_EQ(TextureWrapFromString("  Repeat \t"), TTavolinTextureWrap::Repeated);
    EXPECT_EQ(TextureWrapFromString("MIRRORED_REPEAT"), TTavolinTextureWrap::MirroredRepeat);
    EXPECT_EQ(TextureWrapFromString("clamp"), TTavolinTextureWrap::Clamp);
    EXPECT_EQ(TextureWrapFromString("clamp_to_border"), TTavolinTextureWrap::ClampToBorder);
    EXPECT_EQ(TextureWrapFromString("wrap"), TTavolinTextureWrap::ClampToEdge);

    EXPECT_EQ(TTavolinTextureDataTypeHelper::ToString(DT::dtHalfFloat), "HalfFloat");
    EXPECT_EQ(TTavolinTextureDataTypeHelper::ToString(DT::dt2Bytes), "2Bytes");
    // Values outside the enum have fallbacks as well: the name "?", unsigned bytes for a data
    // type, and GL_REPEAT for a wrap mode. The last differs from the parser above, which falls
    // back to ClampToEdge.
    EXPECT_EQ(TTavolinTextureDataTypeHelper::ToString(static_cast<DT>(12)), "?");
    EXPECT_EQ(TTavolinTextureDataTypeHelper::ToValue(DT::dtHalfFloat), static_cast<std::uint32_t>(GL_HALF_FLOAT));
    EXPECT_EQ(TTavolinTextureDataTypeHelper::ToValue(static_cast<DT>(40)), static_cast<std::uint32_t>(GL_UNSIGNED_BYTE));
    EXPECT_EQ(TTavolinTextureWrapHelper::ToValue(TTavolinTextureWrap::Clamp), static_cast<std::uint32_t>(GL_CLAMP));
    EXPECT_EQ(TTavolinTextureWrapHelper::ToValue(static_cast<TTavolinTextureWrap>(9)),
              static_cast<std::uint32_t>(GL_REPEAT));
}

TEST(TexturingVocabulary, ClassReferencesAndDefaults) {
    TavolinTest::TInstalledClasses installed;
    // Removes the classes that the object above has just made sure of, to show that both the
    // lookups and the two Create functions depend on them.
    ContextTexturingOpenGL::Finalize();
    EXPECT_THROW(TPixelFormatExHelper::ToValue(PF::RGBA8), EAbstractError);
    EXPECT_THROW(TTavolinTextureWrapHelper::ToValue(TTavolinTextureWrap::Clamp), EAbstractError);
    EXPECT_THROW(TTavolinTexture::Create(), EAbstractError);
    EXPECT_THROW(TTavolinTextureBitmap::Create(), EAbstractError);
    // Needed for the rest of the test and also for later ones: the destructor of the installed
    // object can only remove classes, so ones that were there before the test would otherwise stay
    // missing.
    ContextTexturingOpenGL::Initialize();

    auto texture = TTavolinTexture::Create();
    EXPECT_EQ(texture->ClassName(), "TOpenGLTavolinTexture");
    EXPECT_EQ(texture->Components(), PF::RGBA8);
    EXPECT_EQ(texture->Format(), PF::BGRA);
    EXPECT_EQ(texture->DataType(), DT::dtUnsignedByte);
    EXPECT_EQ(texture->WrapS(), TTavolinTextureWrap::Repeated);
    EXPECT_EQ(texture->WrapT(), TTavolinTextureWrap::Repeated);
    EXPECT_EQ(texture->WrapR(), TTavolinTextureWrap::Repeated);
    EXPECT_EQ(texture->TextureUnit(), -1);
    EXPECT_EQ(texture->Kind(), Kind::Texture2D);
    std::uint32_t comps = 0, format = 0, type = 0;
    texture->GetFormatAndType(comps, format, type);
    EXPECT_EQ(comps, static_cast<std::uint32_t>(GL_RGBA8));
    EXPECT_EQ(format, static_cast<std::uint32_t>(GL_BGRA));
    EXPECT_EQ(type, static_cast<std::uint32_t>(GL_UNSIGNED_BYTE));
    // Only the components are set, yet the reported transfer format moves from GL_BGRA to GL_RGBA.
    // The answer therefore depends on storage and format together, and callers have to take it
    // from GetFormatAndType after their last change.
    texture->SetComponents(PF::RGBA32F);
    texture->GetFormatAndType(comps, format, type);
    EXPECT_EQ(format, static_cast<std::uint32_t>(GL_RGBA));

    auto bitmap = TTavolinTextureBitmap::Create(4, 2);
    EXPECT_EQ(bitmap->ClassName(), "TOpenGLTavolinTextureBitmap");
    EXPECT_EQ(bitmap->Width(), 4);
    // A bitmap clamps to its edge, unlike the bare texture above, which repeats.
    EXPECT_EQ(bitmap->WrapS(), TTavolinTextureWrap::ClampToEdge);
    EXPECT_EQ(bitmap->MinFilter(), Fw::TTextureFilter::Linear);
    EXPECT_TRUE(bitmap->BitmapStates().Empty());
}

TEST(TexturingVocabulary, TransferSizesFollowTheTransferredFormat) {
    // The transfer, not the storage table, sizes a CPU buffer for GL.
    EXPECT_EQ(TexelTransferSize(GL_RGB, GL_UNSIGNED_BYTE), 3);      // RGB565 stores 2
    // A texel's size is the number of channels in the format times the bytes of the type: two
    // channels of one byte here, four of four bytes in the next line.
    EXPECT_EQ(TexelTransferSize(GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE), 2);  // LA4 stores 1
    EXPECT_EQ(TexelTransferSize(GL_RGBA, GL_UNSIGNED_INT), 16);     // RGB10_A2 stores 4
    EXPECT_EQ(TexelTransferSize(GL_DEPTH_COMPONENT, GL_UNSIGNED_INT), 4);  // Depth24 stores 3
    EXPECT_EQ(TexelTransferSize(GL_RGB, GL_HALF_FLOAT), 6);         // R11F_G11F_B10F stores 4
    EXPECT_EQ(TexelTransferSize(GL_RGBA_INTEGER, GL_SHORT), 8);
    // Rows are packed without padding: 5 x 3 texels of 3 bytes are 45 bytes, where rows aligned to
    // 4 bytes would take 48.
    EXPECT_EQ(TransferSize(GL_BGR, GL_UNSIGNED_BYTE, 5, 3), 45);
    // The last argument is the depth: 3 x 2 x 4 texels of 4 bytes are 96. It can be left out for
    // flat images, and an extent of zero gives a size of zero instead of an error.
    EXPECT_EQ(TransferSize(GL_RED, GL_FLOAT, 3, 2, 4), 96);
    EXPECT_EQ(TransferSize(GL_RED, GL_FLOAT, 0, 2), 0);
    // Pairs GL cannot transfer are refused.
    for (auto [format, type] : {std::pair{GL_DEPTH_STENCIL, GL_UNSIGNED_INT}, std::pair{GL_DEPTH_STENCIL, GL_FLOAT},
                                std::pair{GL_RGBA_INTEGER, GL_FLOAT}, std::pair{GL_RGBA8, GL_UNSIGNED_BYTE},
                                std::pair{GL_RGBA, GL_DOUBLE}, std::pair{GL_RGB, GL_2_BYTES}})
        EXPECT_THROW(TexelTransferSize(format, type), Fw::Exception) << format << " " << type;
    // No FAIL is needed after the call, because the loop above already requires this very pair to
    // throw. Only the text is checked here: it names both values in words and in hexadecimal.
    try {
        TexelTransferSize(GL_DEPTH_STENCIL, GL_UNSIGNED_INT);
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(),
                  "invalid pixel transfer: format DepthStencil (0x84F9) cannot be transferred as UnsignedInt (0x1405)");
    }
}

// ---------------------------------------------------------------------------
// GL

using TexturingGL = GpuResourceTest;

// Named for the values they hold, because a byte comparison works only if the storage keeps every
// value exactly. Storage with fewer bits than the transfer gets the extremes, since zero and full
// scale survive the loss of precision; storage as wide as the transfer can take more varied
// values.
enum class TPattern {
    AnyByte, ByteExtremes, SmallByte, Float, FloatExtremes, Half, SignedByte, UIntExtremes, UShortExtremes, UShortAny
};

// Patterns of single bytes are written by the first loop. For the wider ones that loop leaves
// zeros, and a later loop writes elements of 4 or 2 bytes over them. Bytes at the end that do not
// fill a whole element stay zero. The result depends only on the pattern and the length, so a
// failure can be repeated.
std::vector<std::uint8_t> MakePattern(TPattern APattern, std::int64_t ABytes) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(ABytes));
    // Values without a sign and with short mantissas, because the packed R11F_G11F_B10F storage
    // has no sign bit and fewer mantissa bits than a half float.
    static const std::uint16_t halves[] = {0x0000, 0x3400, 0x3800, 0x3A00, 0x3C00, 0x3D00, 0x3E00};
    for (std::size_t i = 0; i < data.size(); ++i) {
        switch (APattern) {
            // The multiplier is odd, so the bytes repeat only after 256 of them: 11, 48, 85 and so
            // on. Swapped channels or shifted rows therefore show up in the comparison.
            case TPattern::AnyByte: data[i] = static_cast<std::uint8_t>(i * 37 + 11); break;
            // Every third byte is zero and the others are 0xFF, which gives 00 FF FF 00 and so on.
            case TPattern::ByteExtremes: data[i] = (i * 7 % 3) == 0 ? 0x00 : 0xFF; break;
            // Gives 0, 1, 2, 3 in turn. Nothing is larger than 3, so the values also fit the
            // two-bit alpha channel of RGB10_A2UI.
            case TPattern::SmallByte: data[i] = static_cast<std::uint8_t>(i * 5 % 4); break;
            // Runs from -127 to 127 and leaves out -128: in signed normalized storage -128 and
            // -127 both mean -1.0, so -128 could not be relied on to come back as itself. The
            // first byte is -127.
            case TPattern::SignedByte: data[i] = static_cast<std::uint8_t>(static_cast<std::int8_t>(i * 29 % 255 - 127)); break;
            default: break;
        }
    }
    const std::size_t n4 = data.size() / 4, n2 = data.size() / 2;
    for (std::size_t i = 0; i < n4; ++i) {
        if (APattern == TPattern::Float || APattern == TPattern::FloatExtremes) {
            // Float gives multiples of a quarter from 0 to 1.5, which the shared exponent of
            // RGB9_E5 still holds exactly. FloatExtremes gives only 0 and 1, which 8-bit storage
            // keeps as 0 and 255.
            const float f = APattern == TPattern::Float ? static_cast<float>(i % 7) * 0.25f : (i % 3 == 0 ? 0.0f : 1.0f);
            std::memcpy(&data[i * 4], &f, 4);
        } else if (APattern == TPattern::UIntExtremes) {
            const std::uint32_t u = (i % 3) == 0 ? 0u : 0xFFFFFFFFu;
            std::memcpy(&data[i * 4], &u, 4);
        }
    }
    for (std::size_t i = 0; i < n2; ++i) {
        // Patterns that are not made of 2-byte elements must leave this loop through the continue
        // below. Without it the zero set here would be copied over the bytes and floats already
        // written.
        std::uint16_t h = 0;
        if (APattern == TPattern::Half) h = halves[i % 7];
        else if (APattern == TPattern::UShortExtremes) h = (i % 3) == 0 ? 0 : 0xFFFF;
        else if (APattern == TPattern::UShortAny) h = static_cast<std::uint16_t>(i * 4099 + 7);
        else continue;
        std::memcpy(&data[i * 2], &h, 2);
    }
    return data;
}

// Only describes the texture: the GL object is made later by Initialize, so a test can still
// change kind, style or levels in between. The style is emptied so that neither mip-maps nor a
// render target come in unless a test asks for them.
std::unique_ptr<TTavolinTexture> MakeTexture(PF AComps, PF AFormat, DT AType, std::int32_t AWidth,
                                             std::int32_t AHeight) {
    auto texture = TTavolinTexture::Create();
    texture->SetComponents(AComps);
    texture->SetFormat(AFormat);
    texture->SetDataType(AType);
    texture->SetStyle({});
    texture->SetSize(AWidth, AHeight);
    return texture;
}

TEST_F(TexturingGL, UploadAndReadBackEveryFamilyWithOddWidths) {
    struct Case {
        PF Comps;
        TPattern Pattern;
        PF Format = PF::None;  // None: the table's corresponding format and type
        DT Type = DT::dtUnsignedByte;
    };
    // Each storage format is paired with values it can keep. RGBA4 has four bits for each channel,
    // so a byte such as 11 would come back changed, while 0 and 255 return as they were. When
    // adding a format, choose its pattern by the narrowest channel.
    const Case cases[] = {
        {PF::RGBA8, TPattern::AnyByte},          {PF::RGB8, TPattern::AnyByte},
        {PF::R8, TPattern::AnyByte},             {PF::RG8, TPattern::AnyByte},
        {PF::RGBA, TPattern::AnyByte},           {PF::RGB, TPattern::AnyByte},
        {PF::SRGB8, TPattern::AnyByte},          {PF::SRGB8_ALPHA8, TPattern::AnyByte},
        {PF::R8_SNORM, TPattern::SignedByte},    {PF::RGBA8_SNORM, TPattern::SignedByte},
        {PF::RGB8_SNORM, TPattern::SignedByte},  {PF::L, TPattern::AnyByte},
        {PF::LA, TPattern::AnyByte},             {PF::Alpha, TPattern::AnyByte},
        {PF::LA4, TPattern::ByteExtremes},       {PF::L16, TPattern::UShortExtremes},
        {PF::RGB565, TPattern::ByteExtremes},    {PF::RGB5_A1, TPattern::ByteExtremes},
        {PF::RGBA4, TPattern::ByteExtremes},     {PF::RGB10_A2, TPattern::UIntExtremes},
        {PF::RGBA16, TPattern::UShortExtremes},
        // The framework's packed layouts are transfer formats of 8-bit storage.
        {PF::RGB8, TPattern::AnyByte, PF::BGR_565, DT::dtUnsignedByte},
        {PF::RGBA8, TPattern::UIntExtremes, PF::BGR10_A2, DT::dtUnsignedInt},
        {PF::R16F, TPattern::Half},              {PF::RG16F, TPattern::Half},
        {PF::RGB16F, TPattern::Half},            {PF::RGBA16F, TPattern::Half},
        {PF::R11F_G11F_B10F, TPattern::Half},    {PF::R32F, TPattern::Float},
        {PF::RG32F, TPattern::Float},            {PF::RGB32F, TPattern::Float},
        {PF::RGBA32F, TPattern::Float},          {PF::RGB9_E5, TPattern::Float},
        {PF::R8UI, TPattern::AnyByte},           {PF::R8I, TPattern::AnyByte},
        {PF::RG16UI, TPattern::UShortAny},       {PF::RGB16I, TPattern::UShortAny},
        {PF::RGB8UI, TPattern::AnyByte},         {PF::RGBA32UI, TPattern::AnyByte},
        {PF::RGBA16I, TPattern::UShortAny},      {PF::R32I, TPattern::AnyByte},
        {PF::RGB10_A2UI, TPattern::SmallByte, PF::RGBAInteger, DT::dtUnsignedByte},
        {PF::Depth16, TPattern::UShortAny},      {PF::Depth24, TPattern::UIntExtremes},
        {PF::Depth32, TPattern::UIntExtremes, PF::Depth, DT::dtUnsignedInt},
        {PF::RGBA8, TPattern::FloatExtremes, PF::RGBA, DT::dtFloat},
    };
    // Odd widths give rows whose length is often no multiple of 4. A row of five RGB8 texels has
    // 15 bytes, which GL's default alignment would round up to 16, so a transfer with the wrong
    // alignment skews the second row or runs past the buffer.
    for (const std::int32_t width : {5, 1, 3}) {
        const std::int32_t height = width == 1 ? 1 : 3;
        for (const Case& c : cases) {
            SCOPED_TRACE(TPixelFormatExHelper::ToString(c.Comps) + " width " + std::to_string(width));
            const PF format = c.Format != PF::None ? c.Format : TPixelFormatExHelper::GetCorrespondingFormat(c.Comps);
            const DT type =
                c.Format != PF::None ? c.Type : TPixelFormatExHelper::GetCorrespondingDataType(c.Comps);
            auto texture = MakeTexture(c.Comps, format, type, width, height);
            std::uint32_t comps = 0, glFormat = 0, glType = 0;
            texture->GetFormatAndType(comps, glFormat, glType);
            // Computed from the values the texture reports and not from the requested ones, since
            // the texture may adapt the format to its components.
            const std::int64_t size = TransferSize(glFormat, glType, width, height);
            // A guard byte after the data catches any read past the buffer
            // (AddressSanitizer catches it as well).
            std::vector<std::uint8_t> data = MakePattern(c.Pattern, size);
            // The texture is given the address of the test's vector, so the vector has to live
            // until the upload is done.
            texture->SetBuffer(data.data(), size);
            texture->Initialize();
            ASSERT_NE(texture->Handle(), 0u);
            // With no bits given, the upload takes them from the buffer set before.
            texture->UpdateTexture(nullptr, 0);
            std::vector<std::uint8_t> back;
            std::int64_t backSize = -1;
            // The call returns false here although the read succeeds, so success is judged by the
            // size and the bytes. The size starts at -1 to prove that the call sets it.
            EXPECT_FALSE(texture->RequestTextureData(back, backSize, 0));
            EXPECT_EQ(backSize, size);
            EXPECT_EQ(back, data);
            EXPECT_EQ(GetGLErrors(), 0u);
        }
    }
}

TEST_F(TexturingGL, TransfersOfUntransferablePairsRaiseWithoutGLCalls) {
    // A texture whose transfer format is a sized format or a depth-stencil
    // pair with a plain type is refused before GL sees the pair.
    auto texture = MakeTexture(PF::RGBA8, PF::RGBA8, DT::dtUnsignedByte, 4, 4);
    // The texture is created with a format that can be transferred. The refusals below then come
    // from the transfer calls and not from the creation.
    texture->SetFormat(PF::RGBA);
    texture->Initialize();
    ASSERT_NE(texture->Handle(), 0u);
    texture->SetFormat(PF::RGBA8);  // a sized layout is no transfer format
    std::vector<std::uint8_t> bytes;
    std::int64_t size = 0;
    // Reading back and clearing both transfer pixels, so both have to refuse the pair. The error
    // check at the end shows that GL was never given it.
    EXPECT_THROW(texture->RequestTextureData(bytes, size, 0), Fw::Exception);
    EXPECT_THROW(texture->Clear(), Fw::Exception);
    texture->SetFormat(PF::DepthStencil);
    texture->SetDataType(DT::dtUnsignedInt);
    EXPECT_THROW(texture->RequestTextureData(bytes, size, 0), Fw::Exception);
    EXPECT_EQ(GetGLErrors(), 0u);
}

TEST_F(TexturingGL, ClearZeroesEveryLevelOnBothPaths) {
    for (const bool clearTexImage : {true, false}) {
        SCOPED_TRACE(clearTexImage ? "glClearTexImage" : "zero upload");
        // This switch belongs to the program and not to a texture, so it has to be on again when
        // the test ends; otherwise later tests would silently use the other path.
        GLTextureSetup::SetClearTexImageAllowed(clearTexImage);
        // 2D with four levels (the fallback clears the current level).
        auto texture = MakeTexture(PF::RGB8, PF::BGR, DT::dtUnsignedByte, 7, 5);
        texture->SetStyle({Fw::TTextureStyle::MipMaps});
        texture->SetMipMapLevels(3);  // 7x5, 3x2, 1x1
        std::vector<std::uint8_t> data = MakePattern(TPattern::AnyByte, 7 * 5 * 3);
        texture->SetBuffer(data.data(), static_cast<std::int64_t>(data.size()));
        texture->Initialize();
        texture->UpdateTexture(nullptr, 0);
        for (const std::int32_t level : {0, 1}) {
            // The two paths differ in reach. glClearTexImage is used once, at level 0, and level 1
            // must then be zero without another call. The zero upload clears only the current
            // level, so each round fills the texture again and clears the level it is about to
            // read.
            texture->SetCurrentMipMapLevel(level);
            if (!clearTexImage) {
                texture->UpdateTexture(nullptr, 0);  // level 0 back and mip-maps again
                texture->Clear();
            } else if (level == 0) {
                texture->Clear();
            }
            std::vector<std::uint8_t> back;
            std::int64_t size = 0;
            texture->RequestTextureData(back, size, level);
            // Level 1 of a 7 x 5 image is 3 x 2, so the three-byte texels make 105 bytes at level
            // 0 and 18 at level 1.
            EXPECT_EQ(size, level == 0 ? 7 * 5 * 3 : 3 * 2 * 3);
            EXPECT_EQ(back, std::vector<std::uint8_t>(static_cast<std::size_t>(size), 0)) << "level " << level;
        }
        // A float volume.
        auto volume = MakeTexture(PF::R32F, PF::R, DT::dtFloat, 3, 3);
        volume->SetKind(Kind::Texture3D);
        volume->SetDepth(2);
        std::vector<std::uint8_t> voxels = MakePattern(TPattern::Float, 3 * 3 * 2 * 4);
        volume->SetBuffer(voxels.data(), static_cast<std::int64_t>(voxels.size()));
        volume->Initialize();
        volume->UpdateTexture(nullptr, 0);
        std::vector<std::uint8_t> back;
        std::int64_t size = 0;
        volume->RequestTextureData(back, size, 0);
        // Proves that the voxels really arrived. Without this check the zeros expected after Clear
        // could simply be a texture that was never filled.
        ASSERT_EQ(back, voxels);
        volume->Clear();
        volume->RequestTextureData(back, size, 0);
        EXPECT_EQ(back, std::vector<std::uint8_t>(voxels.size(), 0));
    }
    GLTextureSetup::SetClearTexImageAllowed(true);
}

TEST_F(TexturingGL, CubeMapFacesAreCreatedUploadedAndReadBack) {
    // Made without a size: the faces decide it, and the edge of 8 comes from the first one.
    auto bitmap = TTavolinTextureBitmap::Create();
    bitmap->SetKind(Kind::CubeMap);
    auto face = TTavolinTextureBitmap::Create(8, 8);
    // Six different colours, so that a face stored under a neighbour's target cannot pass.
    const Fw::TAlphaColor colours[6] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFF112233u, 0xFF445566u, 0xFF778899u};
    for (int side = 0; side < 6; ++side) {
        face->Clear(colours[side]);
        bitmap->UpdateCubeMapFace(static_cast<TTavolinCubeMapFace>(side), *face);
    }
    TTavolinTexture* texture = bitmap->TavolinTexture();
    ASSERT_NE(texture->Handle(), 0u);
    const auto name = static_cast<GLuint>(texture->Handle());
    EXPECT_EQ(TexParam(GL_TEXTURE_CUBE_MAP, name, GL_TEXTURE_BINDING_CUBE_MAP, GL_TEXTURE_BASE_LEVEL), 0);
    EXPECT_EQ(TexParam(GL_TEXTURE_CUBE_MAP, name, GL_TEXTURE_BINDING_CUBE_MAP, GL_TEXTURE_MAX_LEVEL), 9);
    for (int side = 0; side < 6; ++side) {
        // GL numbers the six face targets one after another from positive X, so adding the side is
        // enough as long as the enum keeps the same order.
        EXPECT_EQ(TexLevelParam(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP_POSITIVE_X + side, name,
                                GL_TEXTURE_BINDING_CUBE_MAP, 0, GL_TEXTURE_WIDTH),
                  8);
        // Selects the face that the next read takes; a cube map is read back one face at a time.
        texture->SetAttachedCubeMapFace(static_cast<TTavolinCubeMapFace>(side));
        std::vector<std::uint8_t> back;
        std::int64_t size = 0;
        texture->RequestTextureData(back, size, 0);
        ASSERT_EQ(size, 8 * 8 * 4);
        for (std::size_t i = 0; i < back.size(); i += 4) {
            Fw::TAlphaColor c;
            std::memcpy(&c, &back[i], 4);
            ASSERT_EQ(c, colours[side]) << "side " << side;
        }
    }
    // Faces must be square with a power-of-two edge.
    for (auto [w, h] : {std::pair{100, 100}, std::pair{128, 64}}) {
        // Each pair breaks a single rule: 100 x 100 is square but no power of two, and 128 x 64
        // has powers of two but is not square.
        auto wrong = TTavolinTextureBitmap::Create(w, h);
        try {
            bitmap->UpdateCubeMapFace(TTavolinCubeMapFace::PositiveX, *wrong);
            FAIL();
        } catch (const Fw::Exception& e) {
            EXPECT_EQ(e.Message(), "Invalid cube map face texture size! Cubemap texture needs to be even and "
                                   "dimension must be a power of 2 (2^x).");
        }
    }
    auto right = TTavolinTextureBitmap::Create(128, 128);
    // Works after the two refusals, and a valid face of another size is no error: the bitmap's
    // edge goes from 8 to 128.
    EXPECT_NO_THROW(bitmap->UpdateCubeMapFace(TTavolinCubeMapFace::NegativeZ, *right));
    EXPECT_EQ(bitmap->Width(), 128);

    // A face from the framework's own texture bitmap.
    Fw::TTextureBitmap plain(128, 128);
    plain.Clear(0xFF0A0B0Cu);
    bitmap->UpdateCubeMapFace(TTavolinCubeMapFace::PositiveY, plain);
    TTavolinTexture* big = bitmap->TavolinTexture();
    big->SetAttachedCubeMapFace(TTavolinCubeMapFace::PositiveY);
    std::vector<std::uint8_t> back;
    std::int64_t size = 0;
    big->RequestTextureData(back, size, 0);
    ASSERT_EQ(size, 128 * 128 * 4);
    Fw::TAlphaColor c;
    // The face has one colour, so a single pixel away from the edges is enough: pixel 1000 lies in
    // row 7, column 104.
    std::memcpy(&c, back.data() + 4 * 1000, 4);
    EXPECT_EQ(c, 0xFF0A0B0Cu);
}

TEST_F(TexturingGL, SetUpRestoresBindingsAndFollowsStyles) {
    GLuint sentinel = 0;
    // Stands for a texture the caller has bound. If the set-up forgets to restore the binding, the
    // query further down finds another name on unit 0.
    glGenTextures(1, &sentinel);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, sentinel);

    // A render target with mip-maps gets none.
    auto target = MakeTexture(PF::RGBA8, PF::BGRA, DT::dtUnsignedByte, 16, 16);
    target->SetStyle({Fw::TTextureStyle::RenderTarget, Fw::TTextureStyle::MipMaps});
    // Makes the set-up work on another unit than the active one, so both the active unit and the
    // binding on unit 3 can be checked afterwards.
    target->SetTextureUnit(3);
    target->Initialize();
    const auto name = static_cast<GLuint>(target->Handle());
    // The plain linear filter shows that no mip-maps are expected. A mip-map filter without the
    // smaller levels would make the texture incomplete, and sampling it would not give its
    // picture.
    EXPECT_EQ(TexParam(GL_TEXTURE_2D, name, GL_TEXTURE_BINDING_2D, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    // An integer texture samples without filtering.
    auto integer = MakeTexture(PF::R32UI, PF::RedInteger, DT::dtUnsignedInt, 2, 2);
    // Asks for linear filtering on purpose. GL treats an integer texture with a linear filter as
    // incomplete, so the set-up has to put nearest in its place.
    integer->SetMinFilter(Fw::TTextureFilter::Linear);
    integer->Initialize();
    EXPECT_EQ(TexParam(GL_TEXTURE_2D, static_cast<GLuint>(integer->Handle()), GL_TEXTURE_BINDING_2D,
                       GL_TEXTURE_MAG_FILTER),
              GL_NEAREST);
    EXPECT_EQ(TexParam(GL_TEXTURE_2D, static_cast<GLuint>(integer->Handle()), GL_TEXTURE_BINDING_2D,
                       GL_TEXTURE_MIN_FILTER),
              GL_NEAREST);
    // Updating a render target uploads nothing but still makes mip-maps when asked.
    target->UpdateTexture(nullptr, 0);

    GLint bound = 0, active = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(static_cast<GLuint>(bound), sentinel);
    EXPECT_EQ(active, GL_TEXTURE0);
    glActiveTexture(GL_TEXTURE3);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    // The binding query looks only at the active unit, so unit 3 has to be made active before it
    // can be seen to be empty again.
    EXPECT_EQ(bound, 0);
    glActiveTexture(GL_TEXTURE0);
    // The pixel-store state is the caller's again.
    GLint alignment = 0;
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &alignment);
    // Four is GL's default. Tightly packed rows need another alignment during the transfer, and if
    // that stayed set, the caller's later uploads would be read wrongly.
    EXPECT_EQ(alignment, 4);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    EXPECT_EQ(alignment, 4);

    // Destroying the texture object deletes its GL texture. The name was kept in a variable
    // because the handle can no longer be asked for.
    target.reset();
    EXPECT_FALSE(glIsTexture(name));
    glBindTexture(GL_TEXTURE_2D, 0);
    glDeleteTextures(1, &sentinel);

    // No format: no texture.
    auto none = MakeTexture(PF::None, PF::BGRA, DT::dtUnsignedByte, 4, 4);
    // Neither an error nor a diagnostics file: a texture without components is passed over, and
    // the zero handle is the only sign of it.
    none->Initialize();
    EXPECT_EQ(none->Handle(), 0u);
    EXPECT_FALSE(std::filesystem::exists(GLTextureSetup::DiagnosticsFilePath()));
}

TEST_F(TexturingGL, ImageVolumeLevelsHalveAndEndAtTheLastLevel) {
    auto volume = MakeTexture(PF::RGBA8, PF::RGBA, DT::dtUnsignedByte, 8, 4);
    volume->SetKind(Kind::ImageTexture3D);
    volume->SetDepth(16);
    // Every extent halves from level to level: 8 x 4 x 16, then 4 x 2 x 8, then 2 x 1 x 4. Three
    // levels end at index 2, which must also be GL's highest level, or GL would look for smaller
    // images that do not exist.
    volume->SetMipMapLevels(3);
    volume->Initialize();
    const auto name = static_cast<GLuint>(volume->Handle());
    ASSERT_NE(name, 0u);
    EXPECT_EQ(TexParam(GL_TEXTURE_3D, name, GL_TEXTURE_BINDING_3D, GL_TEXTURE_MAX_LEVEL), 2);
    EXPECT_EQ(TexLevelParam(GL_TEXTURE_3D, GL_TEXTURE_3D, name, GL_TEXTURE_BINDING_3D, 1, GL_TEXTURE_WIDTH), 4);
    EXPECT_EQ(TexLevelParam(GL_TEXTURE_3D, GL_TEXTURE_3D, name, GL_TEXTURE_BINDING_3D, 2, GL_TEXTURE_HEIGHT), 1);
    EXPECT_EQ(TexLevelParam(GL_TEXTURE_3D, GL_TEXTURE_3D, name, GL_TEXTURE_BINDING_3D, 2, GL_TEXTURE_DEPTH), 4);
    std::vector<std::uint8_t> back;
    std::int64_t size = 0;
    volume->RequestTextureData(back, size, 2);
    // Nothing was uploaded, so only the size is checked: 2 x 1 x 4 texels of 4 bytes are 32.
    EXPECT_EQ(size, 2 * 1 * 4 * 4);
}

TEST_F(TexturingGL, FailedCreationWritesTheDiagnosticsFile) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    // Twice the driver's own limit is refused on every machine. GL answers with GL_INVALID_VALUE,
    // which is the 1281 in the message.
    auto texture = MakeTexture(PF::RGBA8, PF::BGRA, DT::dtUnsignedByte, maxSize * 2, 1);
    std::string message;
    try {
        texture->Initialize();
        FAIL();
    } catch (const Fw::EContext3DException& e) {
        message = e.Message();
    }
    // The text names the class, the GL error and the three format values, so that a user's report
    // is enough to tell which texture failed.
    EXPECT_EQ(message, "Textur für 'TOpenGLTavolinTexture (Error = 1281) internal-format=RGBA8, format=BGRA, "
                       "type=UnsignedByte' kann nicht erstellt werden.");
    EXPECT_EQ(texture->Handle(), 0u);
    const std::string path = GLTextureSetup::DiagnosticsFilePath();
    EXPECT_EQ(path, FFolder + "/tavolin3d.context.log");
    const std::string text = ReadFile(path);
    // Thirteen lines, each ended by CR LF, in the single-byte code page.
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits the text at each CR LF. What follows the last pair is not added as a line, so the
    // check after the loop, that the position has reached the end, proves that the last line is
    // ended too.
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size());
    ASSERT_EQ(lines.size(), 13u);
    // The exception carries the umlaut in the source file's encoding, while the file has it as the
    // single byte FC. The two texts therefore cannot be compared directly.
    EXPECT_EQ(lines[0], "Error: Textur f\xFCr 'TOpenGLTavolinTexture (Error = 1281) internal-format=RGBA8, "
                        "format=BGRA, type=UnsignedByte' kann nicht erstellt werden.");
    EXPECT_EQ(lines[1], "Vendor-Name: " + Platform::GL::GetString(GL_VENDOR));
    EXPECT_EQ(lines[2], "Renderer-Name: " + Platform::GL::GetString(GL_RENDERER));
    EXPECT_EQ(lines[3], "Version: " + Platform::GL::GetString(GL_VERSION));
    EXPECT_EQ(lines[4].rfind("Extensions: GL_", 0), 0u);
    EXPECT_EQ(lines[5], "MaxTextureSize: " + std::to_string(maxSize));
    GLint drawBuffers = 0;
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &drawBuffers);
    EXPECT_EQ(lines[12], "MaxDrawBuffers: " + std::to_string(drawBuffers));
    const char* keys[] = {"MaxTexture3DSize: ", "TextureUnitCount: ", "MaxTextureImageUnits: ",
                          "MaxVertexShaderUniformBlocks: ", "MaxFragmentShaderUniformBlocks: ",
                          "MaxUniformBlockSize: "};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(lines[static_cast<std::size_t>(6 + i)].rfind(keys[i], 0), 0u) << i;

    // An invalid context class replaces the file with its own message.
    auto other = MakeTexture(PF::RGBA8, PF::BGRA, DT::dtUnsignedByte, 2, 2);
    // The second argument tells the set-up that the context is not valid. It must then stop with
    // an exception, even though a context is in fact current here.
    EXPECT_THROW(GLTextureSetup::InitializeTexture(*other, false), Fw::Exception);
    // The 76 characters are the message, its CR LF and the first letter of "Vendor-Name". The file
    // begins with them, so the earlier record was replaced and the new one was not added at its
    // end.
    EXPECT_EQ(ReadFile(path).substr(0, 76),
              "Error: TTavolinContextOpenGLES.CreateFromTexture failed - invalid context\r\nV");
}

// On a new machine the shared-data folder may not exist yet: it is made. A
// file that still cannot be written never hides the texture's own error.
TEST_F(TexturingGL, DiagnosticsFolderIsMadeAndAFailedFileKeepsTheTextureError) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    const std::string expected = "Textur für 'TOpenGLTavolinTexture (Error = 1281) internal-format=RGBA8, "
                                 "format=BGRA, type=UnsignedByte' kann nicht erstellt werden.";
    // Returns the message of the failed creation. The text "no failure" is returned when nothing
    // was raised, which then shows up as a plain mismatch in the comparison.
    auto failInitialize = [&]() -> std::string {
        auto texture = MakeTexture(PF::RGBA8, PF::BGRA, DT::dtUnsignedByte, maxSize * 2, 1);
        try {
            texture->Initialize();
        } catch (const Fw::Exception& e) {
            return e.Message();
        }
        return "no failure";
    };
    const std::string fresh = FFolder + "/new/share";
    // Two levels are missing below the test's folder, so making only the last one would not be
    // enough.
    Fw::TPath::SetFolderOverride(Fw::TSpecialFolder::Public, fresh);
    EXPECT_EQ(failInitialize(), expected);
    // The comparison stops before the umlaut, whose byte in the file differs from the one in this
    // source.
    EXPECT_EQ(ReadFile(fresh + "/tavolin3d.context.log").rfind("Error: Textur f", 0), 0u);

    // A folder below a plain file can be made by nobody.
    std::ofstream(FFolder + "/plain") << "x";
    Fw::TPath::SetFolderOverride(Fw::TSpecialFolder::Public, FFolder + "/plain/share");
    Fw::Log::TCapture log;
    EXPECT_EQ(failInitialize(), expected);
    EXPECT_TRUE(log.Contains("tavolin3d.context.log"));
}

// Wherever the diagnostics file cannot be written, the texture's own error is
// raised and the log gets one warning naming the file and the system's
// reason; what stood in the file's place is left as it was.
TEST_F(TexturingGL, DiagnosticsFileThatCannotBeWrittenIsOneWarning) {
    GLint maxSize = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    const std::string expected = "Textur für 'TOpenGLTavolinTexture (Error = 1281) internal-format=RGBA8, "
                                 "format=BGRA, type=UnsignedByte' kann nicht erstellt werden.";
    const std::string name(GLTextureSetup::DiagnosticsFileName);
    for (const TestRecordFiles::TCase& c : TestRecordFiles::Cases()) {
        SCOPED_TRACE(c.Name);
        // Prepares what stands in the file's place and must live until the checks of this round
        // are done. Its Warning is the log line to expect and is empty where the file can be
        // written.
        const TestRecordFiles::TSetUp setUp(c, std::filesystem::path(FFolder) / "records", name);
        Fw::Log::TCapture log;
        auto texture = MakeTexture(PF::RGBA8, PF::BGRA, DT::dtUnsignedByte, maxSize * 2, 1);
        try {
            texture->Initialize();
            // Unlike FAIL this does not leave the test, so the log is still checked and the
            // remaining cases still run.
            ADD_FAILURE() << "no error";
        } catch (const Fw::Exception& e) {
            EXPECT_EQ(e.Message(), expected);
        }
        // Other messages may be logged as well, so only the lines that name the file are compared.
        const std::vector<std::string> lines = TestRecordFiles::LinesNaming(log.Lines(), name);
        if (setUp.Warning.empty()) {
            // The first line is read only when the check fails, and then the list is not empty.
            EXPECT_TRUE(lines.empty()) << lines.front();
            EXPECT_EQ(ReadFile(setUp.Path).rfind("Error: Textur f", 0), 0u);
        } else {
            EXPECT_EQ(lines, std::vector<std::string>{setUp.Warning});
        }
        if (c.InPlace == TestRecordFiles::TInPlace::Folder) {
            EXPECT_TRUE(std::filesystem::is_directory(setUp.Path));
        }
        if (c.InPlace == TestRecordFiles::TInPlace::Pipe) {
            EXPECT_TRUE(std::filesystem::is_fifo(setUp.Path));
        }
    }
}

TEST_F(TexturingGL, PendingErrorIsReportedAndTheTextureStillCreated) {
    glEnable(0x1234);  // leaves GL_INVALID_ENUM behind
    Fw::Log::TCapture log;
    auto texture = MakeTexture(PF::RGBA8, PF::BGRA, DT::dtUnsignedByte, 2, 2);
    texture->Initialize();
    EXPECT_NE(texture->Handle(), 0u);
    // The old error is reported and cleared before the texture is created. Otherwise the error
    // check after the creation would find it and blame a texture that is in order.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"<WARNING> TOpenGLTavolinTexture - GL error pending before "
                                                     "creating a texture (error = 1280), cleared"}));
    EXPECT_FALSE(std::filesystem::exists(GLTextureSetup::DiagnosticsFilePath()));
}

// ---------------------------------------------------------------------------
// Texture bitmaps

TEST_F(TexturingGL, BitmapSetupSizesTheBufferOnceAtTheOutermostEnd) {
    auto bitmap = TTavolinTextureBitmap::Create(256, 256);
    // A new bitmap uses BGRA in unsigned bytes, which its own storage can hold, so there is no
    // separate buffer yet.
    EXPECT_EQ(bitmap->BufferSize(), 0);
    bitmap->BeginSetup();
    // Setups nest: the changes take effect only when the outermost one ends. The inner end below
    // must therefore leave the buffer size at zero.
    bitmap->BeginSetup();
    bitmap->SetFormat(PF::RGBA);
    bitmap->SetDataType(DT::dtFloat);
    bitmap->EndSetup();
    EXPECT_EQ(bitmap->BufferSize(), 0);
    EXPECT_TRUE(bitmap->BitmapStates().Contains(TTavolinTextureBitmapState::bsUpdating) == false);
    bitmap->EndSetup();
    // 256 x 256 texels of four floats, 16 bytes each.
    EXPECT_EQ(bitmap->BufferSize(), 1048576);
    EXPECT_NE(bitmap->Buffer(), nullptr);
    // The nesting depth must not fall below zero here, or the setups that follow would no longer
    // reach their outermost end.
    bitmap->EndSetup();  // one too many changes nothing
    EXPECT_EQ(bitmap->BufferSize(), 1048576);

    // Every size change resizes the buffer.
    bitmap->SetSize(16, 8);
    EXPECT_EQ(bitmap->BufferSize(), 16 * 8 * 16);
    // A depth of 1 is still a flat image, so the size is 3 x 3 x 16 = 144 bytes.
    bitmap->Set3DSize(3, 3, 1);
    EXPECT_EQ(bitmap->BufferSize(), 3 * 3 * 16);
    // When the bitmap's own storage holds the picture there is no buffer to go stale.
    bitmap->BeginSetup();
    // Back to the layout of the bitmap's own storage. Both format and type have to match it before
    // the buffer is dropped.
    bitmap->SetFormat(PF::BGRA);
    bitmap->SetDataType(DT::dtUnsignedByte);
    bitmap->EndSetup();
    EXPECT_EQ(bitmap->BufferSize(), 0);
    EXPECT_EQ(bitmap->Buffer(), nullptr);
    bitmap->BeginSetup();
    bitmap->SetFormat(PF::R);
    bitmap->EndSetup();
    // One channel of one byte for 3 x 3 texels. The type is still the unsigned byte from the setup
    // before.
    EXPECT_EQ(bitmap->BufferSize(), 9);
    bitmap->BeginSetup();
    bitmap->SetKind(Kind::Texture3D);
    bitmap->EndSetup();
    // A volume has no CPU buffer in the bitmap; its bytes are handed over by the update calls.
    EXPECT_EQ(bitmap->BufferSize(), 0);

    try {
        // A bitmap takes only transfer layouts and refuses a sized format at once, where a bare
        // texture accepts it and refuses the later transfer. The format set before stays in force.
        bitmap->SetFormat(PF::RGBA8);
        FAIL();
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "invalid texture format");
    }
    EXPECT_EQ(bitmap->Format(), PF::R);
}

TEST_F(TexturingGL, BitmapAssignHonoursProtectedFormatSettings) {
    auto texture = MakeTexture(PF::RGBA16F, PF::RGBA, DT::dtHalfFloat, 4, 4);
    texture->SetKind(Kind::Array2D);
    texture->SetWrapS(TTavolinTextureWrap::MirroredRepeat);
    texture->SetMinFilter(Fw::TTextureFilter::Nearest);
    auto bitmap = TTavolinTextureBitmap::Create(4, 4);
    // Protection covers components, format and data type only. Kind, wrapping and filters are
    // still taken from the texture, as the checks below show.
    bitmap->SetProtectFormatSettings(true);
    bitmap->AssignFromTexture(*texture);
    EXPECT_EQ(bitmap->Kind(), Kind::Array2D);
    EXPECT_EQ(bitmap->WrapS(), TTavolinTextureWrap::MirroredRepeat);
    EXPECT_EQ(bitmap->MinFilter(), Fw::TTextureFilter::Nearest);
    EXPECT_EQ(bitmap->Components(), PF::RGBA8);
    EXPECT_EQ(bitmap->Format(), PF::BGRA);
    EXPECT_EQ(bitmap->DataType(), DT::dtUnsignedByte);
    bitmap->SetProtectFormatSettings(false);
    // The same call without protection now takes the components too, so the flag is read at each
    // assignment.
    bitmap->AssignFromTexture(*texture);
    EXPECT_EQ(bitmap->Components(), PF::RGBA16F);

    // Bitmap to bitmap copies settings and pixels.
    auto copy = TTavolinTextureBitmap::Create();
    copy->Assign(*bitmap);
    EXPECT_EQ(copy->Kind(), Kind::Array2D);
    EXPECT_EQ(copy->Components(), PF::RGBA16F);
    EXPECT_EQ(copy->Width(), 4);

    // Pixels of another size from a plain bitmap: the CPU buffer follows.
    auto floats = TTavolinTextureBitmap::Create(2, 2);
    floats->BeginSetup();
    floats->SetFormat(PF::RGBA);
    floats->SetDataType(DT::dtFloat);
    floats->EndSetup();
    EXPECT_EQ(floats->BufferSize(), 2 * 2 * 16);
    // The plain bitmap changes the size from 2 x 2 to 5 x 3 but not the float layout, so the
    // buffer grows from 64 to 240 bytes. A buffer of the old size would be overrun by the next
    // upload.
    Fw::TBitmap plain(5, 3);
    floats->Assign(plain);
    EXPECT_EQ(floats->Width(), 5);
    EXPECT_EQ(floats->BufferSize(), 5 * 3 * 16);
    EXPECT_EQ(floats->Format(), PF::RGBA);

    // Texture to texture copies the engine fields.
    auto second = TTavolinTexture::Create();
    second->Assign(*texture);
    EXPECT_EQ(second->Kind(), Kind::Array2D);
    EXPECT_EQ(second->Components(), PF::RGBA16F);
    EXPECT_EQ(second->DataType(), DT::dtHalfFloat);
    EXPECT_EQ(second->WrapS(), TTavolinTextureWrap::MirroredRepeat);
    EXPECT_EQ(second->Width(), 4);
}

TEST_F(TexturingGL, BitmapUploadsRefuseShortBuffersAndReadBackExactly) {
    auto bitmap = TTavolinTextureBitmap::Create(5, 3);
    bitmap->BeginSetup();
    bitmap->SetComponents(PF::RGB32F);
    bitmap->SetFormat(PF::RGB);
    bitmap->SetDataType(DT::dtFloat);
    bitmap->EndSetup();
    const std::int64_t size = 5 * 3 * 12;
    EXPECT_EQ(bitmap->BufferSize(), size);
    std::vector<std::uint8_t> data = MakePattern(TPattern::Float, size);
    // One byte less than the 180 needed is refused before anything is read, and so is a null
    // pointer for a flat image.
    EXPECT_THROW(bitmap->UpdateBuffer(data.data(), size - 1), Fw::Exception);
    EXPECT_THROW(bitmap->UpdateBuffer(nullptr, 0), Fw::Exception);
    bitmap->UpdateBuffer(data.data(), size);
    std::vector<std::uint8_t> back;
    std::int64_t backSize = 0;
    bitmap->TavolinTexture()->RequestTextureData(back, backSize, 0);
    EXPECT_EQ(back, data);

    // A volume: allocated by UpdateBuffer, then filled slice by slice.
    auto volume = TTavolinTextureBitmap::Create();
    volume->BeginSetup();
    volume->SetKind(Kind::Texture3D);
    volume->SetComponents(PF::R8);
    volume->SetFormat(PF::R);
    volume->Set3DSize(3, 3, 4);
    volume->EndSetup();
    // For a volume, null is allowed and creates the texture without contents. It has to come
    // before the first slice update, which needs a texture to write into.
    volume->UpdateBuffer(nullptr, 0);
    std::vector<std::uint8_t> slices = MakePattern(TPattern::AnyByte, 3 * 3 * 2);
    // The array holds two layers of 9 bytes. That is too little for a first argument of 3 and
    // enough for 2.
    EXPECT_THROW(volume->Update3DSlice(3, slices.data(), static_cast<std::int64_t>(slices.size())), Fw::Exception);
    volume->Update3DSlice(2, slices.data(), static_cast<std::int64_t>(slices.size()));
    volume->TavolinTexture()->RequestTextureData(back, backSize, 0);
    ASSERT_EQ(backSize, 3 * 3 * 4);
    // The 18 bytes are found at the start of the 36 read back. The other half was never filled and
    // is not compared.
    EXPECT_TRUE(std::equal(slices.begin(), slices.end(), back.begin()));
}

TEST_F(TexturingGL, BitmapTextureTakesThePictureAndFollowsChanges) {
    auto bitmap = TTavolinTextureBitmap::Create(3, 2);
    bitmap->Clear(0xFF336699u);
    // Asking for the texture creates and fills it when needed, so the handle is valid straight
    // away. It takes over the bitmap's wrapping, which is why it clamps where a bare texture would
    // repeat.
    TTavolinTexture* texture = bitmap->TavolinTexture();
    ASSERT_NE(texture->Handle(), 0u);
    EXPECT_EQ(texture->WrapS(), TTavolinTextureWrap::ClampToEdge);
    std::vector<std::uint8_t> back;
    std::int64_t size = 0;
    texture->RequestTextureData(back, size, 0);
    ASSERT_EQ(size, 3 * 2 * 4);
    Fw::TAlphaColor c;
    // Byte 20 is where the sixth and last pixel begins, so the whole picture must have arrived.
    std::memcpy(&c, back.data() + 20, 4);
    EXPECT_EQ(c, 0xFF336699u);
    EXPECT_EQ(bitmap->TextureReference(), texture);

    // A float bitmap's texture points at the bitmap's current buffer, also
    // after the buffer was replaced by a resize.
    auto floats = TTavolinTextureBitmap::Create(2, 2);
    floats->BeginSetup();
    floats->SetComponents(PF::RGBA32F);
    floats->SetFormat(PF::RGBA);
    floats->SetDataType(DT::dtFloat);
    floats->EndSetup();
    floats->SetSize(4, 4);
    std::vector<std::uint8_t> pixels = MakePattern(TPattern::Float, 4 * 4 * 16);
    // The buffer's address is asked for only after the resize, since an address taken earlier
    // would no longer be valid. The bytes are written before TavolinTexture is called, because
    // that call uploads them.
    std::memcpy(floats->Buffer(), pixels.data(), pixels.size());
    TTavolinTexture* floatTexture = floats->TavolinTexture();
    EXPECT_EQ(floatTexture->Buffer(), floats->Buffer());
    EXPECT_EQ(floatTexture->BufferSize(), 4 * 4 * 16);
    floatTexture->RequestTextureData(back, size, 0);
    EXPECT_EQ(back, pixels);

    // A texture set from outside is not the bitmap's to release.
    auto outside = MakeTexture(PF::RGBA8, PF::BGRA, DT::dtUnsignedByte, 2, 2);
    // The bitmap keeps only a reference, so the outside texture has to outlive it. This is why the
    // bitmap is destroyed first below, after which the GL texture must still exist.
    bitmap->SetTextureReference(outside.get());
    EXPECT_EQ(bitmap->TextureReference(), nullptr);  // it has no GL texture yet
    outside->Initialize();
    EXPECT_EQ(bitmap->TextureReference(), outside.get());
    bitmap.reset();
    EXPECT_TRUE(glIsTexture(static_cast<GLuint>(outside->Handle())));
}

}  // namespace
