/*
 * Translates the 3D layer's enumerations into sample counts, byte sizes and names. The functions
 * keep no state; the table lookups use the enumerator's ordinal as index, so a table must change
 * together with the order of its enumeration.
 */
#include "framework/graphics/GraphicsTypes.h"

namespace Fw {

int MultisampleToSamples(TMultisample AValue) {
    switch (AValue) {
        case TMultisample::TwoSamples: return 2;
        case TMultisample::FourSamples: return 4;
        // None and values outside the enumeration both mean no multisampling.
        default: return 0;
    }
}

int PixelFormatBytes(TPixelFormat AFormat) {
    static constexpr int sizes[PixelFormatCount] = {0, 3, 4, 3, 4, 8, 2, 2, 2, 2, 2, 4,
                                                    4, 1, 2, 1, 2, 1, 2, 4, 8, 4, 8, 16};
    // The enumeration is one byte wide and can hold values up to 255, so the index is checked: 24
    // and above give 0, while BGR_565, ordinal 6, gives 2.
    const auto i = static_cast<unsigned>(AFormat);
    return i < PixelFormatCount ? sizes[i] : 0;
}

const char* PixelFormatToString(TPixelFormat AFormat) {
    static constexpr const char* names[PixelFormatCount] = {
        "None", "RGB",     "RGBA", "BGR", "BGRA", "RGBA16", "BGR_565", "BGRA4", "BGR4",  "BGR5_A1", "BGR5",  "BGR10_A2",
        "RGB10_A2", "L", "LA",   "LA4", "L16",  "Alpha",  "R16F",    "RG16F", "RGBA16F", "R32F", "RG32F", "RGBA32F"};
    const auto i = static_cast<unsigned>(AFormat);
    return i < PixelFormatCount ? names[i] : "";
}

// Sizes add up to the stride of an interleaved vertex: Vertex, Normal and TexCoord0 take 12 + 12 +
// 8 = 32 bytes. A value outside the enumeration counts as 0.
int VertexFormatSize(TVertexFormat AFormat) {
    switch (AFormat) {
        case TVertexFormat::Vertex:
        case TVertexFormat::Normal:
        case TVertexFormat::BiNormal:
        case TVertexFormat::Tangent: return 12;
        case TVertexFormat::Color0:
        case TVertexFormat::Color1:
        case TVertexFormat::Color2:
        case TVertexFormat::Color3: return 4;
        case TVertexFormat::ColorF0:
        case TVertexFormat::ColorF1:
        case TVertexFormat::ColorF2:
        case TVertexFormat::ColorF3: return 16;
        case TVertexFormat::TexCoord0:
        case TVertexFormat::TexCoord1:
        case TVertexFormat::TexCoord2:
        case TVertexFormat::TexCoord3: return 8;
    }
    return 0;
}

const char* VertexFormatToString(TVertexFormat AFormat) {
    // Listed in enumeration order, in which BiNormal and Tangent come last, at 14 and 15, and not
    // beside Normal.
    static constexpr const char* names[VertexFormatCount] = {
        "Vertex",    "Normal",    "Color0",    "Color1",    "Color2",    "Color3",   "ColorF0", "ColorF1",
        "ColorF2",   "ColorF3",   "TexCoord0", "TexCoord1", "TexCoord2", "TexCoord3", "BiNormal", "Tangent"};
    const auto i = static_cast<unsigned>(AFormat);
    return i < VertexFormatCount ? names[i] : "";
}

// Any value other than UInt16 is taken as four bytes wide.
int IndexFormatSize(TIndexFormat AFormat) { return AFormat == TIndexFormat::UInt16 ? 2 : 4; }

}  // namespace Fw
