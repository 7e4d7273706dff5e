/*
 * Converts points, vectors, matrices, arrays and enumeration sets to text and back, and derives
 * component names and text sizes. The writers build on fixed-decimal output with a '.' style
 * independent of the callers, while the numeric readers share one splitter that skips empty pieces
 * and one parser that turns bad pieces into 0. Readers therefore do not report malformed numbers;
 * they return a value of the expected shape. Set texts rely on name tables whose order follows the
 * enumerations. The functions keep no state between calls.
 */
#include "lib/definitions/Tavolin.DefTypes.Utils.h"

#include <array>

#include "framework/rtl/SysUtils.h"

namespace Tavolin {

const TNumberFormatSettings USFormatSettings{'.', ',', 7, 4};

namespace DefText {

std::string FormatFixed(double AValue, int ADecimals) { return Fw::FloatToFixed(AValue, ADecimals); }

// AValue is written only on success, so a caller's preset survives a failure. The range test comes
// before the cast because converting a double too large for a float is undefined: 1e39 is refused.
// Infinities and NaN, should the parser yield them, pass.
bool TryParseSingle(std::string_view AText, float& AValue) {
    double d = 0.0;
    if (!Fw::TryStrToFloat(AText, d)) return false;
    // Values beyond the single range do not convert, like any other bad piece.
    if (std::isfinite(d) && (d > 3.4028234663852886e38 || d < -3.4028234663852886e38)) return false;
    AValue = static_cast<float>(d);
    return true;
}

}  // namespace DefText

namespace {

// The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative there and
// count as blanks. Tabs and line breaks do count.
bool IsBlankChar(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view TrimView(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlankChar(s[b])) ++b;
    while (e > b && IsBlankChar(s[e - 1])) --e;
    // The result points into the caller's text and is valid only as long as that is. Text made of
    // blanks alone gives an empty view.
    return s.substr(b, e - b);
}

// Calls fn(piece) for every trimmed, non-empty piece between separators.
template <typename F>
void ForEachPiece(std::string_view AText, char ASep, F&& fn) {
    std::size_t start = 0;
    // With <=, the piece after the last separator is handled too, and empty text makes one pass
    // that yields nothing. For "1  2" split at blanks, fn gets "1" and "2". Only ASep separates;
    // other blanks are merely trimmed from the ends of a piece.
    while (start <= AText.size()) {
        std::size_t end = AText.find(ASep, start);
        if (end == std::string_view::npos) end = AText.size();
        std::string_view piece = TrimView(AText.substr(start, end - start));
        if (!piece.empty()) fn(piece);
        start = end + 1;
    }
}

float PieceToSingle(std::string_view piece) {
    float v = 0.0f;
    // A bad piece still yields a value, so the ones after it keep their places: "1 x 3" reads as
    // 1, 0, 3.
    if (!DefText::TryParseSingle(piece, v)) return 0.0f;
    return v;
}

// Reads up to N components; "," separates when present, else the blank.
template <std::size_t N>
std::array<float, N> ReadComponents(std::string_view AText) {
    std::array<float, N> r{};
    const char sep = AText.find(',') != std::string_view::npos ? ',' : ' ';
    std::size_t n = 0;
    ForEachPiece(AText, sep, [&](std::string_view piece) {
        // Surplus pieces are ignored and missing ones stay 0. Empty pieces are not counted, so
        // "1,,3" read as three components gives 1, 3, 0.
        if (n < N) r[n] = PieceToSingle(piece);
        ++n;
    });
    return r;
}

void AppendFixed(std::string& out, double v, int decimals) { out += Fw::FloatToFixed(v, decimals); }

// The index of a name is the ordinal of its enumerator, so this order must follow
// TTextureFlipping.
const char* const TextureFlippingNames[] = {"Vertical", "Horizontal"};

// Writes names in ordinal order, joined by commas without blanks, whatever order the set was
// filled in. An empty set gives empty text.
template <typename TSet, typename E, std::size_t N>
std::string SetToString(TSet AValue, const char* const (&names)[N]) {
    std::string r;
    for (std::size_t i = 0; i < N; ++i) {
        if (!AValue.Contains(static_cast<E>(i))) continue;
        if (!r.empty()) r += ',';
        r += names[i];
    }
    return r;
}

// Pieces are compared without trimming, which fits the blank-free form SetToString writes. Case is
// ignored, unknown names are skipped and a repeated name has no further effect.
template <typename TSet, typename E, std::size_t N>
TSet StringToSet(std::string_view AText, const char* const (&names)[N]) {
    TSet r;
    std::size_t start = 0;
    while (start <= AText.size()) {
        std::size_t end = AText.find(',', start);
        if (end == std::string_view::npos) end = AText.size();
        std::string_view piece = AText.substr(start, end - start);
        for (std::size_t i = 0; i < N; ++i)
            if (Fw::SameText(piece, names[i])) {
                r.Include(static_cast<E>(i));
                break;
            }
        start = end + 1;
    }
    return r;
}

// Indexed by the ordinal of TVertexFormat, so a new format needs its name at the matching place.
const char* const VertexFormatNames[] = {"Vertex",    "Normal",    "Color0",    "Color1",   "Color2",  "Color3",
                                         "ColorF0",   "ColorF1",   "ColorF2",   "ColorF3",  "TexCoord0",
                                         "TexCoord1", "TexCoord2", "TexCoord3", "BiNormal", "Tangent"};

// Length in bytes of the UTF-8 sequence starting with lead byte c, and the
// number of UTF-16 units it stands for; an invalid byte counts as one unit.
void Utf8Step(std::string_view s, std::size_t i, std::size_t& len, int& units) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t need = 1;
    if (c >= 0xF0 && c <= 0xF4) need = 4;
    else if (c >= 0xE0) need = 3;
    else if (c >= 0xC2 && c <= 0xDF) need = 2;
    // Stray continuation bytes and the leads 0xC0 and 0xC1 still have need 1 here. Leads above
    // 0xF4 were given 3 by the second test and are refused by value. A sequence cut off by the end
    // of the text also counts as invalid.
    if (need == 1 || c > 0xF4 || i + need > s.size()) {
        len = 1;
        units = 1;
        return;
    }
    // Each following byte must have the form 10xxxxxx. Otherwise only the lead is consumed, so the
    // next step starts afresh at the byte after it.
    for (std::size_t k = 1; k < need; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
            len = 1;
            units = 1;
            return;
        }
    len = need;
    // A four-byte sequence lies above U+FFFF and takes a surrogate pair in UTF-16.
    units = need == 4 ? 2 : 1;
}

}  // namespace

// ---------------------------------------------------------------- writers

std::string Point3DToString(const TPoint3D& AValue, char ASeparator) {
    std::string r;
    r.reserve(40);
    AppendFixed(r, AValue.X, 7);
    r += ASeparator;
    AppendFixed(r, AValue.Y, 7);
    r += ASeparator;
    AppendFixed(r, AValue.Z, 7);
    return r;
}

// Keeps four decimals where the other vector writers keep seven, so one third becomes 0.3333. W is
// written only on request; StringToVector3D reads a missing W as 0.
std::string Vector3DToString(const TVector4& AValue, bool AWithW, char ASeparator) {
    std::string r;
    AppendFixed(r, AValue.X, 4);
    r += ASeparator;
    AppendFixed(r, AValue.Y, 4);
    r += ASeparator;
    AppendFixed(r, AValue.Z, 4);
    if (AWithW) {
        r += ASeparator;
        AppendFixed(r, AValue.W, 4);
    }
    return r;
}

std::string PointFToString(const TPointF& AValue, char ASeparator) {
    std::string r;
    AppendFixed(r, AValue.X, 7);
    r += ASeparator;
    AppendFixed(r, AValue.Y, 7);
    return r;
}

std::string Vector4ToString(const TVector4& AValue, char ASeparator) {
    std::string r;
    AppendFixed(r, AValue.X, 7);
    r += ASeparator;
    AppendFixed(r, AValue.Y, 7);
    r += ASeparator;
    AppendFixed(r, AValue.Z, 7);
    r += ASeparator;
    AppendFixed(r, AValue.W, 7);
    return r;
}

// The real part comes last, the order in which StringToQuaternion3D reads it back.
std::string Quaternion3DToString(const TQuaternion3D& AValue, char ASeparator) {
    return Vector4ToString({AValue.ImagPart.X, AValue.ImagPart.Y, AValue.ImagPart.Z, AValue.RealPart}, ASeparator);
}

// Appends to ABuilder when one is given and returns a copy of its whole content, including text
// that was there before.
std::string MatrixToString(const TMatrix3D& AValue, std::string* ABuilder, char ASeparator) {
    std::string own;
    std::string& b = ABuilder ? *ABuilder : own;
    b.reserve(b.size() + 16 * 12);
    for (int i = 0; i < 16; ++i) {
        if (i > 0) b += ASeparator;
        // Goes row by row: i = 6 is m[1][2]. StringToMatrix uses the same mapping.
        AppendFixed(b, AValue.m[i / 4][i % 4], 7);
    }
    return b;
}

std::string IntegerArrayToString(const std::vector<std::int32_t>& AValues, char ASeparator) {
    std::string r;
    for (std::size_t i = 0; i < AValues.size(); ++i) {
        if (i > 0) r += ASeparator;
        r += Fw::IntToStr(AValues[i]);
    }
    return r;
}

std::string SingleArrayToString(const std::vector<float>& AValues, char ASeparator) {
    std::string r;
    r.reserve(AValues.size() * 11);
    for (std::size_t i = 0; i < AValues.size(); ++i) {
        if (i > 0) r += ASeparator;
        AppendFixed(r, AValues[i], 7);
    }
    return r;
}

// A blank always separates the coordinates within a point; ASeparator stands only between points.
// StringToPoint3DArray splits at blanks alone, so text meant for it needs a blank there too.
std::string Point3DArrayToString(const std::vector<TPoint3D>& AValues, char ASeparator) {
    std::string r;
    r.reserve(AValues.size() * 33);
    for (std::size_t i = 0; i < AValues.size(); ++i) {
        if (i > 0) r += ASeparator;
        r += Point3DToString(AValues[i], ' ');
    }
    return r;
}

std::string BytesToString(const void* AData, std::int64_t ALength) {
    std::string r;
    if (AData == nullptr || ALength <= 0) return r;
    const auto* p = static_cast<const std::uint8_t*>(AData);
    // Four characters are the most a byte can take: three digits and the blank.
    r.reserve(static_cast<std::size_t>(ALength) * 4);
    for (std::int64_t i = 0; i < ALength; ++i) {
        r += Fw::IntToStr(p[i]);
        // The last byte gets a blank as well, so 1 and 255 give "1 255 ". StringToByteArray drops
        // the empty piece behind it.
        r += ' ';
    }
    return r;
}

std::string TextureFlippingsToString(TTextureFlippings AValue) {
    return SetToString<TTextureFlippings, TTextureFlipping>(AValue, TextureFlippingNames);
}

std::string VertexFormatsToString(TVertexFormats AValue) {
    return SetToString<TVertexFormats, TVertexFormat>(AValue, VertexFormatNames);
}

// ---------------------------------------------------------------- readers

TPoint3D StringToPoint3D(std::string_view AText) {
    auto c = ReadComponents<3>(AText);
    return {c[0], c[1], c[2]};
}

TVector4 StringToVector3D(std::string_view AText) {
    auto c = ReadComponents<4>(AText);
    return {c[0], c[1], c[2], c[3]};
}

TPointF StringToPointF(std::string_view AText) {
    auto c = ReadComponents<2>(AText);
    return {c[0], c[1]};
}

TVector4 StringToVector4(std::string_view AText) { return StringToVector3D(AText); }

TQuaternion3D StringToQuaternion3D(std::string_view AText) {
    TVector4 v = StringToVector4(AText);
    return TQuaternion3D::Create(v.X, v.Y, v.Z, v.W);
}

TMatrix3D StringToMatrix(std::string_view AText) {
    std::vector<float> values = SingleArrayFromString(AText);
    // Starting from the identity, a short text leaves the remaining cells at their identity
    // values: "2" changes only m[0][0]. Values past the sixteenth are ignored.
    TMatrix3D r = TMatrix3D::Identity();
    for (std::size_t i = 0; i < values.size() && i < 16; ++i) r.m[i / 4][i % 4] = values[i];
    return r;
}

std::vector<std::int32_t> StringToIntegerArray(std::string_view AText) {
    std::vector<std::int32_t> r;
    ForEachPiece(AText, ' ', [&](std::string_view piece) {
        // Grows by a fixed 256 entries when full, so up to 256 values need one allocation; the
        // spare room is given back at the end.
        if (r.size() == r.capacity()) r.reserve(r.size() + 256);
        std::int32_t v = 0;
        // Text that is no integer becomes 0 instead of being dropped, so later values keep their
        // index.
        if (!Fw::TryStrToInt(piece, v)) v = 0;
        r.push_back(v);
    });
    r.shrink_to_fit();
    return r;
}

std::vector<float> SingleArrayFromString(std::string_view AText) {
    std::vector<float> r;
    ForEachPiece(AText, ' ', [&](std::string_view piece) {
        if (r.size() == r.capacity()) r.reserve(r.size() + 256);
        r.push_back(PieceToSingle(piece));
    });
    r.shrink_to_fit();
    return r;
}

std::vector<TPoint3D> StringToPoint3DArray(std::string_view AText) {
    return SingleArrayToPoint3DArray(SingleArrayFromString(AText));
}

std::vector<std::uint8_t> StringToByteArray(std::string_view AText) {
    std::vector<std::uint8_t> r;
    ForEachPiece(AText, ' ', [&](std::string_view piece) {
        if (r.size() == r.capacity()) r.reserve(r.size() + 512);
        std::int32_t v = 0;
        if (!Fw::TryStrToInt(piece, v)) v = 0;
        // Keeps the low eight bits: 300 becomes 44 and -1 becomes 255.
        r.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(v) & 0xFFu));
    });
    r.shrink_to_fit();
    return r;
}

TTextureFlippings StringToTextureFlippings(std::string_view AText) {
    return StringToSet<TTextureFlippings, TTextureFlipping>(AText, TextureFlippingNames);
}

TVertexFormats StringToVertexFormats(std::string_view AText) {
    return StringToSet<TVertexFormats, TVertexFormat>(AText, VertexFormatNames);
}

std::vector<TPoint3D> SingleArrayToPoint3DArray(const std::vector<float>& AValues) {
    std::vector<TPoint3D> r;
    r.reserve(AValues.size() / 3);
    // Incomplete triples at the end are dropped, so seven values give two points. Writing the test
    // as i + 2 < size avoids the unsigned wrap-around that size - 2 would have on an empty array.
    for (std::size_t i = 0; i + 2 < AValues.size(); i += 3) r.push_back({AValues[i], AValues[i + 1], AValues[i + 2]});
    return r;
}

// ------------------------------------------------------- names and others

std::string SanitizeIdentifier(std::string_view AText) {
    std::string r;
    r.reserve(AText.size());
    for (std::size_t i = 0; i < AText.size();) {
        const char c = AText[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_') {
            r += c;
            ++i;
            continue;
        }
        std::size_t len = 1;
        int units = 1;
        Utf8Step(AText, i, len, units);
        r.append(static_cast<std::size_t>(units), '_');
        i += len;
    }
    // An identifier may not begin with a digit: "1st" becomes "_1st".
    if (!r.empty() && r[0] >= '0' && r[0] <= '9') r.insert(r.begin(), '_');
    return r;
}

std::int64_t Utf16Length(std::string_view AText) {
    std::int64_t n = 0;
    for (std::size_t i = 0; i < AText.size();) {
        // ASCII takes this short way, one byte and one unit; the rest goes through Utf8Step, where
        // an invalid byte counts as one unit.
        if (static_cast<unsigned char>(AText[i]) < 0x80) {
            ++n;
            ++i;
            continue;
        }
        std::size_t len = 1;
        int units = 1;
        Utf8Step(AText, i, len, units);
        n += units;
        i += len;
    }
    return n;
}

// Size of the text as UTF-16 without a terminator: an ASCII letter and a four-byte character make
// three units, so 6 bytes.
std::int64_t StringByteSize(std::string_view AText) { return 2 * Utf16Length(AText); }

// Sanitizes first, then adds "_1" until the name is free. If "a_b" and "a_b_1" are taken, "a b"
// ends as "a_b_1_1".
std::string GetUniqueComponentName(Fw::TComponent* AObject, std::string_view AName) {
    std::string name = SanitizeIdentifier(AName);
    while (!IsComponentNameFree(AObject, name)) name += "_1";
    return name;
}

float SingleArrayLast(const std::vector<float>& AValues) { return AValues.empty() ? 0.0f : AValues.back(); }

// Scales by the last value, not the largest, so 0, 2, 4 become 0, 0.5, 1. An empty input returns
// before back() is called, which needs at least one element.
std::vector<float> NormalizeSingleArray(const std::vector<float>& AValues) {
    std::vector<float> r(AValues.size());
    if (AValues.empty()) return r;
    // The factor is rounded to single once; the products are then formed in double and rounded
    // again.
    const auto factor = static_cast<float>(1.0 / static_cast<double>(AValues.back()));
    for (std::size_t i = 0; i < AValues.size(); ++i)
        r[i] = static_cast<float>(static_cast<double>(AValues[i]) * static_cast<double>(factor));
    return r;
}

namespace DefTypesUtils {
void Initialize() {}
void Finalize() {}
}  // namespace DefTypesUtils

}  // namespace Tavolin
