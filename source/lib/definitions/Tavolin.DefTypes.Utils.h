#pragma once
// Value text of the definitions: vectors, colours, matrices, number arrays and
// small sets written as blank-separated text inside the definition JSON, in the
// fixed "en-US" number format whatever the user's locale; plus component names
// made from identifiers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/rtl/Value.h"
#include "framework/graphics/GraphicsTypes.h"
#include "framework/math/Types3D.h"

namespace Fw {
class TComponent;
}

namespace Tavolin {

using Fw::TAlphaColor;
using Fw::TAlphaColorF;
using Fw::TBoundingBox;
using Fw::TMatrix3D;
using Fw::TPoint3D;
using Fw::TPointF;
using Fw::TQuaternion3D;
using Fw::TVector3D;
using Fw::TVertexFormat;
using Fw::TVertexFormats;

// The number format of every definition text: point as decimal separator, no
// digit grouping. Its two patterns are "0.0000000" for coordinates and
// matrices and "0.0000" for colours and four-component vectors.
struct TNumberFormatSettings {
    char DecimalSeparator;
    char ThousandSeparator;
    int Decimals;       // digits of coordinates, matrices and arrays
    int ColorDecimals;  // digits of colours and four-component vectors
};
extern const TNumberFormatSettings USFormatSettings;

// Four singles as colours and vectors carry them (x, y, z, w / r, g, b, a).
struct TVector4 {
    float X;
    float Y;
    float Z;
    float W;
    friend constexpr bool operator==(const TVector4&, const TVector4&) = default;
};
inline TVector4 ToVector4(const TVector3D& V) { return {V.X, V.Y, V.Z, V.W}; }
inline TVector4 ToVector4(const TAlphaColorF& C) { return {C.R, C.G, C.B, C.A}; }
inline TVector3D ToVector3D(const TVector4& V) { return {V.X, V.Y, V.Z, V.W}; }
inline TAlphaColorF ToAlphaColorF(const TVector4& V) { return {V.X, V.Y, V.Z, V.W}; }

enum class TTextureFlipping : std::uint8_t { Vertical, Horizontal };
using TTextureFlippings = Fw::TSet<TTextureFlipping>;

// ---------------------------------------------------------------- writers

std::string Point3DToString(const TPoint3D& AValue, char ASeparator = ' ');
// x, y, z and, with AWithW, w; four decimals each.
std::string Vector3DToString(const TVector4& AValue, bool AWithW = true, char ASeparator = ' ');
inline std::string Vector3DToString(const TVector3D& AValue, bool AWithW = true, char ASeparator = ' ') {
    return Vector3DToString(ToVector4(AValue), AWithW, ASeparator);
}
inline std::string Vector3DToString(const TAlphaColorF& AValue, bool AWithW = true, char ASeparator = ' ') {
    return Vector3DToString(ToVector4(AValue), AWithW, ASeparator);
}
std::string PointFToString(const TPointF& AValue, char ASeparator = ' ');
std::string Vector4ToString(const TVector4& AValue, char ASeparator = ' ');
// Imaginary x, y, z, then the real part.
std::string Quaternion3DToString(const TQuaternion3D& AValue, char ASeparator = ' ');
// 16 values row by row; with a builder the text is appended to it and the
// result is the builder's whole content.
std::string MatrixToString(const TMatrix3D& AValue, std::string* ABuilder = nullptr, char ASeparator = ' ');
std::string IntegerArrayToString(const std::vector<std::int32_t>& AValues, char ASeparator = ' ');
std::string SingleArrayToString(const std::vector<float>& AValues, char ASeparator = ' ');
std::string Point3DArrayToString(const std::vector<TPoint3D>& AValues, char ASeparator = ' ');
// Each byte in decimal followed by one blank (also after the last).
std::string BytesToString(const void* AData, std::int64_t ALength);
std::string TextureFlippingsToString(TTextureFlippings AValue);
std::string VertexFormatsToString(TVertexFormats AValue);

// ---------------------------------------------------------------- readers
// They never fail: an unparsable number is 0, a missing component stays 0.

TPoint3D StringToPoint3D(std::string_view AText);
TVector4 StringToVector3D(std::string_view AText);
TPointF StringToPointF(std::string_view AText);
TVector4 StringToVector4(std::string_view AText);
TQuaternion3D StringToQuaternion3D(std::string_view AText);
// Empty text gives the identity; fewer than 16 values fill only the leading
// elements of the identity.
TMatrix3D StringToMatrix(std::string_view AText);
std::vector<std::int32_t> StringToIntegerArray(std::string_view AText);
std::vector<float> SingleArrayFromString(std::string_view AText);
std::vector<TPoint3D> StringToPoint3DArray(std::string_view AText);
std::vector<std::uint8_t> StringToByteArray(std::string_view AText);
TTextureFlippings StringToTextureFlippings(std::string_view AText);
TVertexFormats StringToVertexFormats(std::string_view AText);
// One point per three consecutive values; a partial last triple is dropped.
std::vector<TPoint3D> SingleArrayToPoint3DArray(const std::vector<float>& AValues);

// ------------------------------------------------------- names and others

// Every UTF-16 code unit outside [A-Za-z0-9_] becomes "_"; a leading digit
// gets "_" in front.
std::string SanitizeIdentifier(std::string_view AText);

// Whether no component that AObject can see bears the name: the
// framework's unique-name hook, the global components, then AObject's owned
// components and those of its owners and parents (names compared without
// regard to case). Without AObject only the first two apply.
bool IsComponentNameFree(Fw::TComponent* AObject, std::string_view AName);
// SanitizeIdentifier(AName), with "_1" appended while the name is taken.
std::string GetUniqueComponentName(Fw::TComponent* AObject, std::string_view AName);

// Two bytes per UTF-16 code unit of the text.
std::int64_t StringByteSize(std::string_view AText);
// Number of UTF-16 code units of a UTF-8 text (invalid bytes count one each).
std::int64_t Utf16Length(std::string_view AText);

// The last element (0 for an empty array).
float SingleArrayLast(const std::vector<float>& AValues);
// Each element divided by the last one (factor 1/last in double, rounded to
// single); an empty array stays empty.
std::vector<float> NormalizeSingleArray(const std::vector<float>& AValues);

// Number helpers shared by the definition readers.
namespace DefText {
// "0.0000000"-style text of a value with `decimals` digits.
std::string FormatFixed(double AValue, int ADecimals);
// Float piece under USFormatSettings; false when it does not parse.
bool TryParseSingle(std::string_view AText, float& AValue);
}  // namespace DefText

namespace DefTypesUtils {
void Initialize();
void Finalize();
}  // namespace DefTypesUtils

}  // namespace Tavolin
