#pragma once
// Helpers the glTF readers share: typed looks at JSON members and checked
// indices.

#include <cmath>
#include <cstdint>
#include <string_view>

#include "framework/rtl/Format.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/RangeError.h"

namespace Tavolin::GLTFDetail {

inline const Fw::TJSONValue* Member(const Fw::TJSONObject& AObject, std::string_view AName) {
    return AObject.GetValue(AName);
}

inline bool IsNumber(const Fw::TJSONValue* AValue) { return AValue != nullptr && AValue->Is<Fw::TJSONNumber>(); }
inline bool IsText(const Fw::TJSONValue* AValue) {
    return AValue != nullptr && AValue->Kind() == Fw::TJSONKind::String;
}
inline bool IsArray(const Fw::TJSONValue* AValue) { return AValue != nullptr && AValue->Is<Fw::TJSONArray>(); }
inline bool IsObject(const Fw::TJSONValue* AValue) { return AValue != nullptr && AValue->Is<Fw::TJSONObject>(); }

// A number member as a double; a number that is no finite value raises
// "invalid number in %s" with AWhat.
inline double Number(const Fw::TJSONValue& AValue, std::string_view AWhat) {
    const auto& n = AValue.As<Fw::TJSONNumber>();
    double d = 0.0;
    if (!n.IsFinite() || !Fw::TryJSONTextToDouble(n.Text(), d) || !std::isfinite(d) ||
        !std::isfinite(static_cast<float>(d)))
        throw Fw::Exception(Fw::Format("invalid number in %s", AWhat));
    return d;
}

// A number used as a count, offset or index: a whole number (a fraction or a
// value beyond 64 bits raises the range error).
inline std::int64_t WholeNumber(const Fw::TJSONValue& AValue) {
    const auto& n = AValue.As<Fw::TJSONNumber>();
    std::int64_t i = 0;
    if (Fw::TryJSONTextToInt64(n.Text(), i)) return i;
    double d = 0.0;
    if (Fw::TryJSONTextToDouble(n.Text(), d) && std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15)
        return static_cast<std::int64_t>(d);
    throw Fw::ERangeError();
}

// AIndex within 0 .. ACount - 1, else the range error.
inline std::size_t CheckIndex(std::int64_t AIndex, std::size_t ACount) {
    if (AIndex < 0 || static_cast<std::uint64_t>(AIndex) >= ACount) throw Fw::ERangeError();
    return static_cast<std::size_t>(AIndex);
}

// Up to AMax numbers of an array member into AOut (extra numbers ignored,
// entries that are no numbers give 0 when AZeroOthers, else keep AOut);
// how many were read.
inline int ReadNumbers(const Fw::TJSONArray& AArray, float* AOut, int AMax, std::string_view AWhat, bool AZeroOthers) {
    int n = 0;
    for (const auto& v : AArray) {
        if (n >= AMax) break;
        if (v->Is<Fw::TJSONNumber>())
            AOut[n] = static_cast<float>(Number(*v, AWhat));
        else if (AZeroOthers)
            AOut[n] = 0.0f;
        ++n;
    }
    return n;
}

}  // namespace Tavolin::GLTFDetail
