#pragma once
// Format: the run-time library's format language, type-safe and independent of
// the process locale.
//
//   "%" [index ":"] ["-"] [width] ["." precision] type
//
// Types: d (signed), u (unsigned), x (hex, upper case), e (scientific),
// f (fixed), g (general), n (fixed with thousands separators), p (pointer),
// s (string), and "%%". Width and precision may be "*" (taken from the
// arguments). Fixed decimals (f, n) round as FloatToFixed does: from the
// exact binary value, a tie away from zero; n groups thousands with ",". Arguments beyond those the format uses are ignored; a missing or
// mismatched argument raises EConvertError.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace Fw {

class TFormatArg {
public:
    enum class TKind { Int, UInt, Float, String, Pointer };

    template <typename T>
        requires(std::is_integral_v<T> && std::is_signed_v<T> && !std::is_same_v<T, char>)
    TFormatArg(T v) : FKind(TKind::Int), FInt(v) {}
    template <typename T>
        requires(std::is_integral_v<T> && std::is_unsigned_v<T> && !std::is_same_v<T, bool>)
    TFormatArg(T v) : FKind(TKind::UInt), FUInt(v) {}
    template <typename T>
        requires std::is_enum_v<T>
    TFormatArg(T v) : TFormatArg(static_cast<std::underlying_type_t<T>>(v)) {}
    // A distinct integer type (the colour type): its number.
    template <typename T>
        requires(std::is_class_v<T> && std::is_integral_v<typename T::TIntegerType>)
    TFormatArg(T v) : TFormatArg(static_cast<typename T::TIntegerType>(v)) {}
    TFormatArg(bool v) : FKind(TKind::Int), FInt(v ? 1 : 0) {}
    TFormatArg(char v) : FKind(TKind::String), FStr(&FChar, 1), FChar(v) {}
    TFormatArg(float v) : FKind(TKind::Float), FFloat(v) {}
    TFormatArg(double v) : FKind(TKind::Float), FFloat(v) {}
    TFormatArg(long double v) : FKind(TKind::Float), FFloat(static_cast<double>(v)) {}
    TFormatArg(const char* v) : FKind(TKind::String), FStr(v ? v : "") {}
    TFormatArg(std::string_view v) : FKind(TKind::String), FStr(v) {}
    TFormatArg(const std::string& v) : FKind(TKind::String), FStr(v) {}
    TFormatArg(const void* v) : FKind(TKind::Pointer), FPtr(reinterpret_cast<std::uintptr_t>(v)) {}
    TFormatArg(const TFormatArg& o) : FKind(o.FKind), FInt(o.FInt), FUInt(o.FUInt), FFloat(o.FFloat),
        FStr(o.FStr), FPtr(o.FPtr), FChar(o.FChar) {
        if (o.FStr.data() == &o.FChar) FStr = std::string_view(&FChar, 1);
    }
    TFormatArg& operator=(const TFormatArg&) = delete;

    TKind Kind() const { return FKind; }
    std::int64_t Int() const { return FInt; }
    std::uint64_t UInt() const { return FUInt; }
    double Float() const { return FFloat; }
    std::string_view Str() const { return FStr; }
    std::uintptr_t Ptr() const { return FPtr; }

private:
    TKind FKind;
    std::int64_t FInt = 0;
    std::uint64_t FUInt = 0;
    double FFloat = 0;
    std::string_view FStr;
    std::uintptr_t FPtr = 0;
    char FChar = 0;
};

std::string FormatArgs(std::string_view fmt, std::span<const TFormatArg> args);

template <typename... Args>
std::string Format(std::string_view fmt, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return FormatArgs(fmt, {});
    } else {
        const TFormatArg list[] = {TFormatArg(args)...};
        return FormatArgs(fmt, list);
    }
}

}  // namespace Fw
