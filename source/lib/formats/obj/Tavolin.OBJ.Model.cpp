#include "lib/formats/obj/Tavolin.OBJ.Model.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <span>
#include <thread>

#include "framework/rtl/Format.h"
#include "framework/rtl/IOUtils.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/TextReader.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.Loader.h"

namespace Tavolin {

const TTextureMappingType TextureMappingTypes[TextureMappingCount] = {
    {"map_Kd", "map_kd", TColorChannelDef::Diffuse, TMaterialDefKind::mkDefault},
    {"map_Ka", "map_ka", TColorChannelDef::Ambient, TMaterialDefKind::mkDefault},
    {"map_Ks", "map_ks", TColorChannelDef::Specular, TMaterialDefKind::mkDefault},
    {"map_Ke", "map_ke", TColorChannelDef::Emissive, TMaterialDefKind::mkDefault},
    {"map_Ns", "map_ns", TColorChannelDef::Specular, TMaterialDefKind::mkDefault},
    {"map_d", "map_d", TColorChannelDef::Opacity, TMaterialDefKind::mkDefault},
    {"map_Bump", "map_bump", TColorChannelDef::Normal, TMaterialDefKind::mkNormalMap},
    {"bump", "bump", TColorChannelDef::Normal, TMaterialDefKind::mkBumpMap},
    {"disp", "disp", TColorChannelDef::Displacement, TMaterialDefKind::mkDefault},
    {"refl", "refl", TColorChannelDef::Reflection, TMaterialDefKind::mkDefault},
    {"map_Pm", "map_pm", TColorChannelDef::Metalness, TMaterialDefKind::mkPBR},
    {"map_Pr", "map_pr", TColorChannelDef::Roughness, TMaterialDefKind::mkPBR},
};

const TTextureOptionType TextureOptionTypes[TextureOptionCount] = {
    {"-blendu", 1}, {"-blendv", 1}, {"-clamp", 1}, {"-imfchan", 1}, {"-mm", 2},
    {"-o", 3},      {"-s", 3},      {"-t", 3},     {"-texres", 1},  {"-bm", 1},
};

namespace {

constexpr char InvalidPosition[] = "invalid index for vertex position coordinate";

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view TrimView(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCopy(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = Lower(c);
    return r;
}

bool SameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Lower-case starts-with against a lower-case prefix.
bool StartsWithLower(std::string_view s, std::string_view lowerPrefix) {
    if (s.size() < lowerPrefix.size()) return false;
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i)
        if (Lower(s[i]) != lowerPrefix[i]) return false;
    return true;
}

// Statement kinds of the OBJ classifier.
enum TLineKind : int {
    lkUndefined = 0, lkObject = 1, lkVertex = 2, lkTexCoord = 3, lkNormal = 4, lkGroup = 5, lkSmooth = 6,
    lkMergeGroup = 7, lkMaterialLib = 8, lkUseMaterial = 9, lkMapLib = 10, lkUseMap = 11, lkPoint = 12,
    lkLine = 13, lkFace = 14, lkCurve = 15, lkCurve2 = 16, lkSurface = 17, lkParm = 18, lkEnd = 19, lkTrim = 20,
    lkHole = 21, lkSpecialCurve = 22, lkSpecialPoint = 23, lkBevel = 24, lkColorInterp = 25,
    lkDissolveInterp = 26, lkLod = 27, lkShadowObj = 28, lkTraceObj = 29, lkCTech = 30, lkSTech = 31,
    lkCSType = 32, lkDeg = 33, lkBMat = 34, lkStep = 35, lkCon = 36
};

int ClassifyLine(std::string_view line) {
    if (line.empty()) return lkUndefined;
    const bool secondBlank = line.size() > 1 && line[1] == ' ';
    const char second = line.size() > 1 ? Lower(line[1]) : '\0';
    auto is = [&](std::string_view p) { return StartsWithLower(line, p); };
    switch (Lower(line[0])) {
        case 'b':
            if (is("bmat ")) return lkBMat;
            if (is("bevel")) return lkBevel;
            break;
        case 'c':
            if (is("cstype ")) return lkCSType;
            if (is("curv ")) return lkCurve;
            if (is("curv2 ")) return lkCurve2;
            if (is("c_interp ")) return lkColorInterp;
            if (is("con")) return lkCon;
            if (is("ctech")) return lkCTech;
            break;
        case 'd':
            if (is("deg ")) return lkDeg;
            if (is("d_interp")) return lkDissolveInterp;
            break;
        case 'e':
            if (is("end")) return lkEnd;
            break;
        case 'f':
            if (secondBlank) return lkFace;
            break;
        case 'g':
            if (secondBlank) return lkGroup;
            break;
        case 'h':
            if (is("hole ")) return lkHole;
            break;
        case 'l':
            if (secondBlank) return lkLine;
            if (is("lod")) return lkLod;
            break;
        case 'm':
            if (is("mtllib ")) return lkMaterialLib;
            if (is("maplib ")) return lkMapLib;
            if (is("mg ")) return lkMergeGroup;
            break;
        case 'o':
            if (secondBlank) return lkObject;
            break;
        case 'p':
            if (secondBlank) return lkPoint;
            if (is("parm ")) return lkParm;
            break;
        case 's':
            if (secondBlank) return lkSmooth;
            if (is("shadow_obj")) return lkShadowObj;
            if (is("step ")) return lkStep;
            if (is("stech")) return lkSTech;
            if (is("surf ")) return lkSurface;
            if (is("scrv ")) return lkSpecialCurve;
            if (is("sp ")) return lkSpecialPoint;
            break;
        case 't':
            if (is("trim ")) return lkTrim;
            if (is("trace_obj")) return lkTraceObj;
            break;
        case 'u':
            if (is("usemtl ")) return lkUseMaterial;
            if (is("usemap ")) return lkUseMap;
            break;
        case 'v':
            if (secondBlank) return lkVertex;
            if (second == 'n') return lkNormal;
            if (second == 't') return lkTexCoord;
            break;
        default:
            break;
    }
    return lkUndefined;
}

const char* UnsupportedMessage(int AKind) {
    switch (AKind) {
        case lkMergeGroup: return "merging groups (mg) not supported";
        case lkCurve: return "curves (curv) not supported";
        case lkCurve2: return "2D curves (curv2) not supported";
        case lkSurface: return "surfaces (surf) not supported";
        case lkParm: return "curves or surfaces (parm) not supported";
        case lkEnd: return "statement end (end) not supported";
        case lkTrim: return "trimming not supported";
        case lkHole: return "holes (hole) not supported";
        case lkSpecialCurve: return "special curves (scrv) not supported";
        case lkSpecialPoint: return "special points (sp) not supported";
        case lkBevel: return "bevel interpolation (bevel) not supported";
        case lkColorInterp: return "color interpolation (c_interp) not supported";
        case lkDissolveInterp: return "dissolve interpolation (d_interp) not supported";
        case lkLod: return "level of detail (lo) not supported";
        case lkShadowObj: return "step shadow casting (shadow_obj) not supported";
        case lkTraceObj: return "ray tracing (trace_obj) not supported";
        case lkCTech: return "curve approximation technique (ctech) not supported";
        case lkSTech: return "surface approximation technique (stech) not supported";
        case lkCSType: return "cubic bezier surfaces (cstype) not supported";
        case lkDeg: return "curves or surfaces (deg) not supported";
        case lkBMat: return "basis matrix for curves or surfaces (bmat) not supported";
        case lkStep: return "step size (step) not supported";
        case lkCon: return "Connect (con) not supported";
        default: return nullptr;
    }
}

// One number of a vertex statement, as the engine's number lists read it:
// a point or (in a word without a point) a comma as decimal separator; a
// word that is no number reads 0. Not finite (nan, inf, beyond the float
// range): false.
// A plain decimal ("-"? digits with at most one point, no exponent) of at
// most 19 digits whose digits as a whole number stay within 2^53 and with at
// most 22 after the point: that whole number and the power of ten are exact
// doubles, so their one quotient is the correctly rounded value, the same
// from_chars gives. False (nothing read) for any other text.
bool QuickDecimal(std::string_view AText, double& AValue) {
    static constexpr double Powers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    const char* p = AText.data();
    const char* const end = p + AText.size();
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    std::uint64_t digits = 0;
    int count = 0, fraction = -1;
    for (; p != end; ++p) {
        const char c = *p;
        if (c >= '0' && c <= '9') {
            if (++count > 19) return false;
            digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
            if (fraction >= 0) ++fraction;
        } else if (c == '.' && fraction < 0) {
            fraction = 0;
        } else {
            return false;
        }
    }
    if (count == 0 || digits > (std::uint64_t{1} << 53) || fraction > 22) return false;
    const double d = fraction > 0 ? static_cast<double>(digits) / Powers[fraction] : static_cast<double>(digits);
    AValue = negative ? -d : d;
    return true;
}

bool ParseCoordinate(std::string_view token, float& value) {
    double d = 0.0;
    if (QuickDecimal(token, d)) {
        value = static_cast<float>(d);
        return true;
    }
    const char* first = token.data();
    const char* last = first + token.size();
    auto [end, ec] = std::from_chars(first, last, d);
    if (ec == std::errc() && end == last) {
        if (!std::isfinite(d) || d > 3.4028234663852886e38 || d < -3.4028234663852886e38) return false;
        value = static_cast<float>(d);
        return true;
    }
    // Words the quick path does not take: nan and inf in any spelling fail;
    // the rest reads as the number lists read it.
    std::string_view t = token;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
    if (StartsWithLower(t, "nan") || StartsWithLower(t, "inf")) return false;
    if (ec == std::errc::result_out_of_range) {
        // Beyond double's range: an exponent too large fails, one too small is 0.
        std::string_view digits = token;
        const bool tiny = digits.find("e-") != std::string_view::npos || digits.find("E-") != std::string_view::npos;
        if (!tiny) return false;
    }
    std::vector<float> one = StringToSingleArray(token, 1);
    value = one.empty() ? 0.0f : one[0];
    if (!std::isfinite(value)) return false;
    return true;
}

// A face index as written, read in 64 bits; the index must stay within 32
// bits once 1 is subtracted.
std::int32_t ParseIndex(std::string_view part) {
    std::int64_t v = 0;
    const char* first = part.data();
    const char* last = first + part.size();
    auto [end, ec] = std::from_chars(first, last, v);
    if ((ec != std::errc() || end != last || part.empty()) && !Fw::TryStrToInt64(part, v))
        throw Fw::EConvertError(Fw::Format("'%s' is not a valid integer value", Fw::EscapeForMessage(part)));
    const std::int64_t index = v - 1;
    if (v == std::numeric_limits<std::int64_t>::min() || index < std::numeric_limits<std::int32_t>::min() ||
        index > std::numeric_limits<std::int32_t>::max())
        throw Fw::EConvertError(Fw::Format("'%s' is not a valid integer value", Fw::EscapeForMessage(part)));
    return static_cast<std::int32_t>(index);
}

// Worker threads for a job of ABytes bytes (WorkerThreads, or one per
// hardware thread for a megabyte and more).
int WorkersFor(std::size_t ABytes) {
    if (TOBJModel::WorkerThreads > 0) return TOBJModel::WorkerThreads;
    if (ABytes < (std::size_t{1} << 20)) return 1;
    return static_cast<int>(std::min(std::max(std::thread::hardware_concurrency(), 1u), 16u));
}

// Runs AFn(0) .. AFn(ACount - 1) on the calling thread and up to
// AWorkers - 1 worker threads (as far as the system gives them), each taking
// the next task left; on a busy machine the threads that run do the work.
// The first exception in task order is raised after all tasks ended.
template <class F>
void RunTasks(int ACount, int AWorkers, F&& AFn) {
    if (ACount == 1) {
        AFn(0);
        return;
    }
    std::vector<std::exception_ptr> errors(static_cast<std::size_t>(std::max(ACount, 0)));
    std::atomic<int> next{0};
    auto work = [&]() {
        for (int k; (k = next.fetch_add(1, std::memory_order_relaxed)) < ACount;) {
            try {
                AFn(k);
            } catch (...) {
                errors[static_cast<std::size_t>(k)] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> threads;
    try {
        const int extra = std::min(AWorkers, ACount) - 1;
        threads.reserve(static_cast<std::size_t>(std::max(extra, 0)));
        for (int k = 0; k < extra; ++k) threads.emplace_back(work);
    } catch (...) {
        // No more threads: the others and this one do the work.
    }
    work();
    for (auto& t : threads) t.join();
    for (auto& e : errors)
        if (e) std::rethrow_exception(e);
}

// Pieces of a job shared out among AWorkers threads: many per thread, so
// that threads that get to run take over the work of those that do not.
int PiecesFor(int AWorkers, std::size_t AUnits, std::size_t AMinUnits) {
    if (AWorkers <= 1) return 1;
    const std::size_t most = std::max<std::size_t>(AUnits / std::max<std::size_t>(AMinUnits, 1), 1);
    return static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(AWorkers) * 32, most));
}

// Up to eight decimal digits at p (the text goes on at least eight bytes
// from p): their count, and their value in AValue, from one 8-byte read.
[[gnu::always_inline]] inline int EightDigits(const char* p, std::uint64_t& AValue) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // A byte is a digit when its high half is 3 and adding 6 keeps it so; a
    // carry out of a byte only reaches bytes after the first that is none.
    const std::uint64_t other = ((w & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull) |
                                (((w + 0x0606060606060606ull) & 0xF0F0F0F0F0F0F0F0ull) ^ 0x3030303030303030ull);
    const int count = other == 0 ? 8 : __builtin_ctzll(other) >> 3;
    if (count == 0) return 0;
    // The digits moved to the top, zeros before them, then combined pairwise.
    std::uint64_t v = (w - 0x3030303030303030ull) << (8 * (8 - count));
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
         (((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
        32;
    AValue = static_cast<std::uint32_t>(v);
    return count;
}

constexpr std::uint64_t PowersOfTen[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The decimal digits at p (at most ALimit of them, else false) added to
// AValue; ACount gets their number. AStop: the end of the readable text.
[[gnu::always_inline]] inline bool Digits(const char*& p, const char* AEnd, const char* AStop, int ALimit,
                                         std::uint64_t& AValue, int& ACount) {
    ACount = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (AStop - p >= 8) {
            std::uint64_t chunk = 0;
            const int n = EightDigits(p, chunk);
            if (ACount + n > ALimit) return false;
            AValue = AValue * PowersOfTen[n] + chunk;
            ACount += n;
            p += n;
            if (n < 8) return true;
        }
    }
    while (p != AEnd && static_cast<unsigned char>(*p - '0') < 10) {
        if (++ACount > ALimit) return false;
        AValue = AValue * 10 + static_cast<std::uint64_t>(*p - '0');
        ++p;
    }
    return true;
}

// A face index of the quick reading: at least one and at most 18 digits,
// less 1 within 32 bits.
[[gnu::always_inline]] inline bool QuickIndex(const char*& p, const char* AEnd, const char* AStop,
                                             std::int32_t& AIndex) {
    std::uint64_t v = 0;
    int count = 0;
    if (!Digits(p, AEnd, AStop, 18, v, count) || count == 0 ||
        v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + 1)
        return false;
    AIndex = static_cast<std::int32_t>(static_cast<std::int64_t>(v) - 1);
    return true;
}

// The corners of a face statement written plainly ("f", then corners of
// unsigned indices p, p/t, p//n or p/t/n, each after blanks): their count,
// the same as the general reading gives; -1 when the general reading must
// decide (any other text, or more than the corners a face may have). AStop:
// the end of the readable text after the line.
int QuickFace(std::string_view ALine, const char* AStop, TOBJVertexID (&ACorners)[TOBJPolygonID::MaxCorners]) {
    if (ALine.empty() || ALine[0] != 'f') return -1;
    const char* p = ALine.data() + 1;
    const char* const end = ALine.data() + ALine.size();
    int count = 0;
    while (p != end) {
        if (*p != ' ') return -1;
        while (p != end && *p == ' ') ++p;
        if (p == end) break;
        if (count == TOBJPolygonID::MaxCorners) return -1;
        TOBJVertexID& c = ACorners[count++];
        c.UVCoords = -1;
        c.Normal = -1;
        c.SmoothGroup = 0;
        if (!QuickIndex(p, end, AStop, c.Position)) return -1;
        if (p != end && *p == '/') {
            ++p;
            if (p != end && *p == '/') {
                ++p;
                if (!QuickIndex(p, end, AStop, c.Normal)) return -1;
            } else {
                if (!QuickIndex(p, end, AStop, c.UVCoords)) return -1;
                if (p != end && *p == '/') {
                    ++p;
                    if (!QuickIndex(p, end, AStop, c.Normal)) return -1;
                }
            }
        }
    }
    return count;
}

// The numbers of a vertex statement written plainly (plain decimals that
// QuickDecimal reads, between bytes 1 to 32): 1 with AValues set as the
// general reading sets them; -1 when the general reading must decide.
int QuickVertexLine(int AKind, std::string_view ALine, const char* AStop, float (&AValues)[3]) {
    static constexpr double Powers[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (ALine.size() < 2 || (ALine[1] != ' ' && ALine[1] != 'n' && ALine[1] != 't')) return -1;
    const int wanted = AKind == lkTexCoord ? 2 : 3;
    AValues[0] = AValues[1] = AValues[2] = 0.0f;
    const char* p = ALine.data() + 2;
    const char* const end = ALine.data() + ALine.size();
    const auto separator = [](char c) { return static_cast<unsigned char>(c - 1) < 32; };
    int count = 0;
    while (count < wanted) {
        while (p != end && separator(*p)) ++p;
        if (p == end) break;
        const bool negative = *p == '-';
        if (negative) ++p;
        std::uint64_t digits = 0;
        int whole = 0, fraction = 0;
        if (!Digits(p, end, AStop, 19, digits, whole)) return -1;
        if (p != end && *p == '.') {
            ++p;
            if (!Digits(p, end, AStop, 19 - whole, digits, fraction)) return -1;
        }
        if (p != end && !separator(*p)) return -1;
        if (whole + fraction == 0 || digits > (std::uint64_t{1} << 53) || fraction > 22) return -1;
        const double d = fraction > 0 ? static_cast<double>(digits) / Powers[fraction] : static_cast<double>(digits);
        AValues[count++] = static_cast<float>(negative ? -d : d);
    }
    if (AKind == lkTexCoord ? count < 1 : count < 3) return -1;
    return 1;
}

bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Checks the UTF-8 sequences that start in [ABegin, AEnd) of s; a range not
// at the start of the text begins at its first byte that is no continuation
// byte (at most three are skipped). AStart and AStop: where the check began
// and where its last sequence ended (the next range must begin there).
bool ValidUTF8(std::string_view s, std::size_t ABegin, std::size_t AEnd, std::size_t& AStart, std::size_t& AStop) {
    std::size_t i = ABegin;
    if (ABegin > 0)
        for (int k = 0; k < 3 && i < AEnd && Continuation(s[i]); ++k) ++i;
    AStart = i;
    const std::size_t n = s.size();
    while (i < AEnd) {
        // Plain ASCII eight bytes at a time.
        while (i + 8 <= AEnd) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if ((word & 0x8080808080808080ull) != 0) break;
            i += 8;
        }
        if (i >= AEnd) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len = 0;
        std::uint32_t cp = 0;
        if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
        else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
        else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
        else return false;
        if (i + len > n) return false;
        for (int k = 1; k < len; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += len;
    }
    AStop = i;
    return true;
}

// The whole text checked in AWorkers ranges side by side.
bool ValidUTF8(std::string_view s, int AWorkers) {
    const int parts = PiecesFor(AWorkers, s.size(), std::size_t{1} << 16);
    std::vector<std::size_t> starts(static_cast<std::size_t>(parts)), stops(static_cast<std::size_t>(parts));
    std::vector<char> valid(static_cast<std::size_t>(parts), 0);
    RunTasks(parts, AWorkers, [&](int k) {
        const auto at = static_cast<std::size_t>(k);
        valid[at] = ValidUTF8(s, s.size() * at / static_cast<std::size_t>(parts),
                              s.size() * (at + 1) / static_cast<std::size_t>(parts), starts[at], stops[at]);
    });
    for (int k = 0; k < parts; ++k) {
        const auto at = static_cast<std::size_t>(k);
        if (!valid[at]) return false;
        // Each range goes on exactly where the one before it ended.
        if (k + 1 < parts && stops[at] != starts[at + 1]) return false;
    }
    return true;
}

// Reads ACount bytes of the file at AOffset; false when it could not.
bool ReadFileAt(int AHandle, char* ATo, std::size_t ACount, std::int64_t AOffset) {
    while (ACount > 0) {
        const ssize_t got = ::pread(AHandle, ATo, ACount, static_cast<off_t>(AOffset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        ATo += got;
        ACount -= static_cast<std::size_t>(got);
        AOffset += got;
    }
    return true;
}

// The stream's text from its position as UTF-8 (byte-order marks honoured,
// broken UTF-8 sequences read as U+FFFD). Valid UTF-8 stays in the bytes as
// read (never zero-filled first), other text is decoded into Decoded. A
// large file is read in ranges side by side.
struct TOBJText {
    std::unique_ptr<char[]> Bytes;
    std::string Decoded;
    std::string_view View;
};

TOBJText ReadText(Fw::TStream& AStream) {
    const std::int64_t rest = AStream.Size() - AStream.Position();
    TOBJText r;
    if (rest > 0) {
        if (static_cast<std::uint64_t>(rest) > std::string().max_size())
            throw Fw::Exception("OBJ text too large to be read");
        const std::int64_t start = AStream.Position();
        const auto size = static_cast<std::size_t>(rest);
        const int workers = WorkersFor(size);
        r.Bytes.reset(new char[size]);
        std::int64_t got = -1;
        if (auto* file = dynamic_cast<Fw::TFileStream*>(&AStream); file != nullptr && workers > 1) {
            const int parts = PiecesFor(workers, size, std::size_t{1} << 16);
            std::vector<char> done(static_cast<std::size_t>(parts), 0);
            RunTasks(parts, workers, [&](int k) {
                const std::size_t from = size * static_cast<std::size_t>(k) / static_cast<std::size_t>(parts);
                const std::size_t to = size * static_cast<std::size_t>(k + 1) / static_cast<std::size_t>(parts);
                done[static_cast<std::size_t>(k)] = ReadFileAt(file->Handle(), r.Bytes.get() + from, to - from,
                                                               start + static_cast<std::int64_t>(from));
            });
            if (std::find(done.begin(), done.end(), 0) == done.end()) {
                got = rest;
                AStream.SetPosition(start + rest);
            }
        }
        if (got < 0) got = AStream.Read(r.Bytes.get(), rest);
        std::string_view text(r.Bytes.get(), static_cast<std::size_t>(std::max<std::int64_t>(got, 0)));
        const bool utf16 = text.size() >= 2 && ((static_cast<unsigned char>(text[0]) == 0xFF &&
                                                 static_cast<unsigned char>(text[1]) == 0xFE) ||
                                                (static_cast<unsigned char>(text[0]) == 0xFE &&
                                                 static_cast<unsigned char>(text[1]) == 0xFF));
        if (utf16 || !ValidUTF8(text, workers)) {
            r.Bytes.reset();
            AStream.SetPosition(start);
            Fw::TStreamReader reader(&AStream, true);
            r.Decoded = reader.ReadToEnd();
            r.View = r.Decoded;
            return r;
        }
        if (StartsWith(text, "\xEF\xBB\xBF")) text.remove_prefix(3);
        r.View = text;
    }
    return r;
}

// A line that is empty or holds only blanks and tabs.
bool IsBlankLine(std::string_view ALine) {
    for (char c : ALine)
        if (c != ' ' && c != '\t' && c != '\v' && c != '\f') return false;
    return true;
}

// The number of the line (from 1) that starts at AOffset of the text; LF, CR
// or CR LF end a line.
std::int64_t LineNumberAt(std::string_view AText, std::size_t AOffset) {
    std::int64_t line = 1;
    const std::size_t end = std::min(AOffset, AText.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (AText[i] == '\n') {
            ++line;
        } else if (AText[i] == '\r' && !(i + 1 < AText.size() && AText[i + 1] == '\n')) {
            ++line;
        }
    }
    return line;
}

// Where an error of a file was met: appended to its message.
std::string Location(const std::string& AFile, std::int64_t ALine) {
    const std::string file = Fw::EscapeForMessage(AFile, 256);
    if (ALine <= 0) return AFile.empty() ? std::string() : Fw::Format(" (in \"%s\")", file);
    if (AFile.empty()) return Fw::Format(" (at line %d)", ALine);
    return Fw::Format(" (in \"%s\", line %d)", file, ALine);
}

// Calls AFn with every line of the text (LF, CR or CR LF end a line).
template <class F>
void ForEachLine(std::string_view AText, F&& AFn) {
    std::size_t pos = 0;
    const std::size_t n = AText.size();
    const char* const data = AText.data();
    while (pos < n) {
        std::size_t end = pos;
        // Eight bytes at a time while none of them ends the line.
        while (end + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, data + end, 8);
            const std::uint64_t lf = word ^ 0x0A0A0A0A0A0A0A0Aull, cr = word ^ 0x0D0D0D0D0D0D0D0Dull;
            const std::uint64_t hit = ((lf - 0x0101010101010101ull) & ~lf) | ((cr - 0x0101010101010101ull) & ~cr);
            if ((hit & 0x8080808080808080ull) != 0) break;
            end += 8;
        }
        while (end < n && data[end] != '\n' && data[end] != '\r') ++end;
        AFn(AText.substr(pos, end - pos));
        if (end < n && AText[end] == '\r' && end + 1 < n && AText[end + 1] == '\n') ++end;
        pos = end + 1;
    }
}

// The engine's mesh ids: every character other than 0-9, A-Z, a-z and "_"
// becomes "_".
std::string MeshIdOf(std::string_view AName) {
    std::string r(AName);
    for (char& c : r) {
        const bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        if (!ok) c = '_';
    }
    return r;
}

std::string NativeName(std::string_view AName) {
    std::string r(AName);
    for (char& c : r)
        if (c == '\\') c = '/';
    return r;
}

bool IsAbsolutePath(std::string_view AName) {
    return !AName.empty() && (AName.front() == '/' || AName.front() == '\\' || (AName.size() > 1 && AName[1] == ':'));
}

}  // namespace

// ---------------------------------------------------------------------------
// Face lists

void TOBJPolygonIDList::Append(const TPiece& APiece) {
    if (FSpanCount == 0) {
        FFirst = APiece;
        FSpanCount = 1;
        return;
    }
    TPiece& last = FSpanCount == 1 ? FFirst : FMore->Pieces.back();
    if (last.Owned == APiece.Owned && last.Span.Corners == APiece.Span.Corners &&
        last.Span.Starts == APiece.Span.Starts && last.Span.To == APiece.Span.From) {
        last.Span.To = APiece.Span.To;
        return;
    }
    if (!FMore) FMore = std::make_unique<TMore>();
    if (FMore->FirstFaces.empty()) FMore->FirstFaces.push_back(0);
    FMore->FirstFaces.push_back(Count);
    FMore->Pieces.push_back(APiece);
    ++FSpanCount;
}

void TOBJPolygonIDList::Add(const TOBJVertexID* ACorners, int ACount) {
    if (!FMore) FMore = std::make_unique<TMore>();
    TMore& more = *FMore;
    const auto face = static_cast<std::uint32_t>(more.Starts.size() - 1);
    more.Corners.insert(more.Corners.end(), ACorners, ACorners + ACount);
    more.Starts.push_back(static_cast<std::uint32_t>(more.Corners.size()));
    TPiece piece;
    piece.Span.From = face;
    piece.Span.To = face + 1;
    piece.Owned = true;
    Append(piece);
    ++Count;
}

void TOBJPolygonIDList::AddRange(const TOBJVertexID* ACorners, const std::uint32_t* AStarts, std::uint32_t AFrom,
                                 std::uint32_t ATo) {
    if (ATo <= AFrom) return;
    Append(TPiece{TSpan{ACorners, AStarts, AFrom, ATo}, false});
    Count += static_cast<std::int32_t>(ATo - AFrom);
}

void TOBJPolygonIDList::Clear() {
    Count = 0;
    FSpanCount = 0;
    FFirst = TPiece{};
    FMore.reset();
}

TOBJPolygonIDList::TSpan TOBJPolygonIDList::Span(int AIndex) const {
    const TPiece& piece = Piece(AIndex);
    if (!piece.Owned) return piece.Span;
    TSpan r = piece.Span;
    r.Corners = FMore->Corners.data();
    r.Starts = FMore->Starts.data();
    return r;
}

TOBJPolygonIDList::TSpan TOBJPolygonIDList::SpanOf(int& AIndex) const {
    int at = 0;
    if (FMore && !FMore->FirstFaces.empty()) {
        const auto& firsts = FMore->FirstFaces;
        at = static_cast<int>(std::upper_bound(firsts.begin(), firsts.end(), AIndex) - firsts.begin() - 1);
        AIndex -= firsts[static_cast<std::size_t>(at)];
    }
    const TSpan span = Span(at);
    AIndex += static_cast<int>(span.From);
    return span;
}

int TOBJPolygonIDList::CornerCount(int AIndex) const {
    const TSpan span = SpanOf(AIndex);
    return static_cast<int>(span.Starts[static_cast<std::size_t>(AIndex) + 1] -
                            span.Starts[static_cast<std::size_t>(AIndex)]);
}

const TOBJVertexID* TOBJPolygonIDList::Corners(int AIndex) const {
    const TSpan span = SpanOf(AIndex);
    return span.Corners + span.Starts[static_cast<std::size_t>(AIndex)];
}

std::size_t TOBJPolygonIDList::TotalCorners() const {
    std::size_t r = 0;
    for (int k = 0; k < FSpanCount; ++k) {
        const TSpan span = Span(k);
        r += span.Starts[span.To] - span.Starts[span.From];
    }
    return r;
}

// ---------------------------------------------------------------------------
// Segments

TOBJSegment::TOBJSegment(TOBJSegment* AParent, std::string AName) : FName(std::move(AName)), FParent(AParent) {
    if (AParent != nullptr) {
        FDepth = AParent->FDepth + 1;
        FIndexInParent = static_cast<int>(AParent->FSegments.size());
        AParent->FSegments.push_back(this);
    }
}

struct TOBJSegmentStore::TBlock {
    alignas(TOBJSegment) std::byte Bytes[BlockSize * sizeof(TOBJSegment)];
    TOBJSegment* At(std::size_t AIndex) { return reinterpret_cast<TOBJSegment*>(Bytes) + AIndex; }
};

TOBJSegmentStore::~TOBJSegmentStore() {
    for (std::size_t b = FBlocks.size(); b-- > 0;) {
        const std::size_t used = b + 1 == FBlocks.size() ? FUsed : BlockSize;
        for (std::size_t i = used; i-- > 0;) std::destroy_at(FBlocks[b]->At(i));
    }
}

TOBJSegment* TOBJSegmentStore::Add(TOBJSegment* AParent, std::string AName) {
    if (FUsed == BlockSize) {
        FBlocks.push_back(std::make_unique_for_overwrite<TBlock>());
        FUsed = 0;
    }
    TOBJSegment* segment = std::construct_at(FBlocks.back()->At(FUsed), AParent, std::move(AName));
    ++FUsed;
    return segment;
}

TOBJSegment* TOBJSegment::FindSegmentByName(std::string_view AName) {
    const std::string name = LowerCopy(AName);
    std::vector<TOBJSegment*> work{this};
    while (!work.empty()) {
        TOBJSegment* s = work.back();
        work.pop_back();
        if (LowerCopy(s->FName) == name) return s;
        for (auto it = s->FSegments.rbegin(); it != s->FSegments.rend(); ++it) work.push_back(*it);
    }
    return nullptr;
}

bool TOBJSegment::Precedes(const TOBJSegment* AOther) const {
    if (AOther == this || AOther == nullptr) return false;
    const TOBJSegment* a = this;
    const TOBJSegment* b = AOther;
    // An ancestor comes before its descendants.
    while (a->FDepth > b->FDepth) {
        if (a->FParent == b) return false;
        a = a->FParent;
    }
    while (b->FDepth > a->FDepth) {
        if (b->FParent == a) return true;
        b = b->FParent;
    }
    while (a->FParent != b->FParent) {
        a = a->FParent;
        b = b->FParent;
    }
    return a->FIndexInParent < b->FIndexInParent;
}

TMeshDef* TOBJSegment::GetMesh(TMeshDef* AParent, TOBJCache* ACache) {
    if (ACache == nullptr) throw Fw::Exception("failed to apply cache to mesh - cache not assigned");
    // The meshes' buffers are filled straight from the faces: the cache's
    // vertex and index lists and maps stay empty while they are made.
    ACache->Vertices().clear();
    ACache->Indices().clear();
    ACache->ClearMaps();
    return MakeMesh(AParent, *ACache);
}

TMeshDef* TOBJSegment::MakeMesh(TMeshDef* AParent, TOBJCache& ACache) {
    auto owned = std::make_unique<TMeshDef>(AParent);
    TMeshDef* mesh = owned.get();
    mesh->SetId(MeshIdOf(FName));
    if (AParent != nullptr) {
        // A new mesh: appended without searching the parent's meshes, which
        // a file of many groups makes long.
        AParent->AppendNewMesh(mesh);
        owned.release();
    }
    if (FMaterial != nullptr) mesh->SetMaterialReference(FMaterial);

    // Each triangle's corners become three new vertices, written straight
    // into the mesh's buffers (the vertex records the cache would make hold
    // exactly these values).
    using TSpan = TOBJPolygonIDList::TSpan;
    const auto trianglesOf = [](const TSpan& ASpan, std::uint32_t AFace) {
        return std::max(static_cast<int>(ASpan.Starts[AFace + 1] - ASpan.Starts[AFace]) - 2, 0);
    };
    std::int64_t triangles = 0;
    const int spans = FFaceVertices.SpanCount();
    for (int b = 0; b < spans; ++b) {
        const TSpan span = FFaceVertices.Span(b);
        for (std::uint32_t i = span.From; i < span.To; ++i) triangles += trianglesOf(span, i);
    }
    if (triangles * 3 > std::numeric_limits<std::int32_t>::max())
        throw Fw::Exception(Fw::Format("too many triangles in one mesh: %d", triangles));
    if (triangles > 0) {
        const auto& positions = ACache.PositionSource();
        const auto& normals = ACache.NormalSource();
        const auto& uvs = *ACache.GetTextureSourceArray(0);
        const TVertexFormats format{TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0,
                                    TVertexFormat::BiNormal, TVertexFormat::Tangent};
        mesh->SetVertexFormat(format);
        mesh->SetVertices(nullptr);
        mesh->SetIndices(nullptr);
        TVertexBuffer* vb = mesh->VertexSource();
        TIndexBuffer* ib = mesh->IndexSource();
        const auto count = static_cast<std::int32_t>(triangles * 3);
        // Every byte of every vertex and index is written below.
        vb->SetLengthForOverwrite(count);
        ib->SetLengthForOverwrite(count);
        auto* const base = static_cast<std::uint8_t*>(vb->Buffer());
        const std::size_t stride = vb->VertexSize();
        const auto offset = [&](TVertexFormat AFormat) { return static_cast<std::size_t>(vb->Offset(AFormat)); };
        const std::size_t offNormal = offset(TVertexFormat::Normal), offUV = offset(TVertexFormat::TexCoord0),
                          offTangent = offset(TVertexFormat::Tangent), offBinormal = offset(TVertexFormat::BiNormal);
        const bool wide = ib->Format() == TIndexFormat::UInt32;
        void* const indexBase = ib->Buffer();
        // The first vertex decides which values the mesh has.
        bool firstHasNormal = false, firstHasUV = false;
        [&] {
            for (int b = 0; b < spans; ++b) {
                const TSpan span = FFaceVertices.Span(b);
                for (std::uint32_t i = span.From; i < span.To; ++i)
                    if (trianglesOf(span, i) > 0) {
                        const TOBJVertexID& c = span.Corners[span.Starts[i]];
                        firstHasNormal = c.Normal >= 0 && static_cast<std::size_t>(c.Normal) < normals.size();
                        firstHasUV = c.UVCoords >= 0;
                        return;
                    }
            }
        }();
        // One vertex as the buffer lays it out.
        struct TRow {
            TPoint3D Position, Normal;
            TPointF TexCoord;
            TPoint3D Binormal, Tangent;
        };
        static_assert(sizeof(TRow) == 56);
        if (stride != sizeof(TRow) || vb->Offset(TVertexFormat::Vertex) != offsetof(TRow, Position) ||
            offNormal != offsetof(TRow, Normal) || offUV != offsetof(TRow, TexCoord) ||
            offBinormal != offsetof(TRow, Binormal) || offTangent != offsetof(TRow, Tangent))
            throw Fw::Exception("unexpected vertex layout");
        // A corner's row: absent normals and coordinates are zero (the
        // normal computed later where it is missing).
        const auto put = [&](const TOBJVertexID& c, std::uint32_t AAt, TRow& ARow,
                             std::vector<std::uint32_t>& AMissing) {
            ARow.Position = positions[static_cast<std::size_t>(c.Position)];
            if (c.Normal >= 0 && static_cast<std::size_t>(c.Normal) < normals.size()) {
                ARow.Normal = normals[static_cast<std::size_t>(c.Normal)];
            } else {
                ARow.Normal = TPoint3D{0.0f, 0.0f, 0.0f};
                // Only a mesh whose first vertex has a normal keeps the others'.
                if (firstHasNormal) AMissing.push_back(AAt);
            }
            if (c.UVCoords >= 0 && static_cast<std::size_t>(c.UVCoords) < uvs.size())
                ARow.TexCoord = uvs[static_cast<std::size_t>(c.UVCoords)];
            else
                ARow.TexCoord = TPointF{0.0f, 0.0f};
        };
        // A triangle's three rows, with the tangent and binormal of the
        // triangle (none of its vertices is shared), computed as the mesh's
        // tangent routine computes them.
        const auto triangle = [&](const TOBJVertexID& A0, const TOBJVertexID& A1, const TOBJVertexID& A2,
                                  std::uint32_t AAt, std::vector<std::uint32_t>& AMissing) {
            TRow rows[3];
            put(A0, AAt, rows[0], AMissing);
            put(A1, AAt + 1, rows[1], AMissing);
            put(A2, AAt + 2, rows[2], AMissing);
            const TPoint3D e1 = rows[1].Position - rows[0].Position, e2 = rows[2].Position - rows[0].Position;
            const float du1 = rows[1].TexCoord.X - rows[0].TexCoord.X, dv1 = rows[1].TexCoord.Y - rows[0].TexCoord.Y;
            const float du2 = rows[2].TexCoord.X - rows[0].TexCoord.X, dv2 = rows[2].TexCoord.Y - rows[0].TexCoord.Y;
            const auto det = static_cast<float>(static_cast<double>(du1) * dv2 - static_cast<double>(dv1) * du2);
            const float r = det != 0.0f ? 1.0f / det : 0.0f;
            const TPoint3D tangent = (e1 * dv2 - e2 * dv1) * r;
            const TPoint3D binormal = (e2 * du1 - e1 * du2) * r;
            for (TRow& row : rows) {
                row.Tangent = tangent;
                row.Binormal = binormal;
            }
            std::memcpy(base + stride * AAt, rows, sizeof rows);
            if (wide) {
                auto* to = static_cast<std::uint32_t*>(indexBase) + AAt;
                to[0] = AAt;
                to[1] = AAt + 1;
                to[2] = AAt + 2;
            } else {
                for (std::uint32_t k = 0; k < 3; ++k) ib->SetIndices(static_cast<std::int32_t>(AAt + k), AAt + k);
            }
        };
        // The faces in ranges filled side by side; each range knows its first
        // vertex from the triangles before it.
        const int workers = WorkersFor(static_cast<std::size_t>(triangles) * 64);
        const int parts = PiecesFor(workers, static_cast<std::size_t>(triangles), 4096);
        struct TPart {
            TSpan Faces;
            std::uint32_t FirstVertex = 0;
            std::vector<std::uint32_t> Missing;
            bool BadPosition = false;
        };
        // A mesh of one span filled on one thread (a file of many small
        // groups) has one part and keeps it here.
        TPart single;
        std::vector<TPart> more;
        std::span<TPart> fill(&single, 1);
        if (spans == 1 && parts == 1) {
            single.Faces = FFaceVertices.Span(0);
        } else {
            // Parts of about the same number of triangles, each within a span.
            const std::int64_t size = triangles * 3 / parts + 1;
            std::uint32_t vertex = 0;
            for (int b = 0; b < spans; ++b) {
                const TSpan span = FFaceVertices.Span(b);
                for (std::uint32_t face = span.From; face < span.To;) {
                    TPart& part = more.emplace_back();
                    part.Faces = span;
                    part.Faces.From = face;
                    part.FirstVertex = vertex;
                    const std::uint32_t until = vertex + static_cast<std::uint32_t>(size);
                    while (face < span.To && vertex < until)
                        vertex += 3 * static_cast<std::uint32_t>(trianglesOf(span, face++));
                    part.Faces.To = face;
                }
            }
            fill = more;
        }
        RunTasks(static_cast<int>(fill.size()), workers, [&](int AIndex) {
            TPart& part = fill[static_cast<std::size_t>(AIndex)];
            const TSpan& span = part.Faces;
            std::uint32_t next = part.FirstVertex;
            for (std::uint32_t i = span.From; i < span.To; ++i) {
                const TOBJVertexID* corners = span.Corners + span.Starts[i];
                const int n = static_cast<int>(span.Starts[i + 1] - span.Starts[i]);
                for (int k = 0; k < n; ++k)
                    if (corners[k].Position < 0 || static_cast<std::size_t>(corners[k].Position) >= positions.size()) {
                        part.BadPosition = n >= 3;
                        break;
                    }
                if (part.BadPosition) return;
                for (int k = 1; k + 1 < n; ++k) {
                    triangle(corners[0], corners[k + 1], corners[k], next, part.Missing);
                    next += 3;
                }
            }
        });
        for (const TPart& part : fill)
            if (part.BadPosition) throw Fw::Exception(InvalidPosition);
        FFaceVertices.Clear();
        ACache.NormalsAvailable = firstHasNormal;
        // Tangents and binormals are in place already.
        ACache.TangentsAvailable = true;
        ACache.TexCoordsAvailable = firstHasUV;
        TTavolinLoader::AutoCalculateVertexData(mesh, &ACache);
        // Vertices after a first one with a normal that have none get smooth
        // normals of their own, the others keep theirs.
        bool missing = false;
        for (const TPart& part : fill) missing = missing || !part.Missing.empty();
        if (firstHasNormal && missing) {
            std::vector<TPoint3D> given(static_cast<std::size_t>(count));
            for (std::int32_t v = 0; v < count; ++v) given[static_cast<std::size_t>(v)] = vb->Normals(v);
            mesh->CalcSmoothNormals(TMeshDefCalculateNormalMethod::cnmFastest, 0.001f, false);
            std::vector<char> computed(static_cast<std::size_t>(count), 0);
            for (const TPart& part : fill)
                for (std::uint32_t v : part.Missing) computed[v] = 1;
            for (std::int32_t v = 0; v < count; ++v)
                if (!computed[static_cast<std::size_t>(v)]) vb->SetNormals(v, given[static_cast<std::size_t>(v)]);
        }
    } else {
        FFaceVertices.Clear();
    }

    for (TOBJSegment* child : FSegments) child->MakeMesh(mesh, ACache);
    owned.release();
    return mesh;
}

// ---------------------------------------------------------------------------
// Vertex cache

TOBJCache::TOBJCache(std::uint32_t ADefaultCapacity) : TVertexCache(ADefaultCapacity) { UseBuffersAsArray = false; }

TMaterialDef* TOBJCache::DoOnCreateDefaultMaterial(TMeshDef*) { return nullptr; }

TMaterialRefDef* TOBJCache::DoOnCreateMaterialRef(TMeshDef*, TMaterialDef*) { return nullptr; }

TVertexData TOBJCache::GetVertex(const TOBJVertexID& AVertex) const {
    const auto& positions = PositionSource();
    if (AVertex.Position < 0 || static_cast<std::size_t>(AVertex.Position) >= positions.size())
        throw Fw::Exception(InvalidPosition);
    TVertexData r;
    r.Position = positions[static_cast<std::size_t>(AVertex.Position)];
    r.SmoothGroup = AVertex.SmoothGroup;
    if (AVertex.UVCoords < 0) {
        // A place for the coordinates computed when the mesh has none.
        r.Flags.Include(TVertexDataFlag::CalcTexCoords);
        r.TexCoords.push_back(TPointF{0.0f, 0.0f});
    } else {
        const auto* uv = const_cast<TOBJCache*>(this)->GetTextureSourceArray(0);
        if (static_cast<std::size_t>(AVertex.UVCoords) < uv->size())
            r.TexCoords.push_back((*uv)[static_cast<std::size_t>(AVertex.UVCoords)]);
        else
            r.TexCoords.push_back(TPointF{0.0f, 0.0f});
    }
    const auto& normals = NormalSource();
    if (AVertex.Normal < 0 || static_cast<std::size_t>(AVertex.Normal) >= normals.size()) {
        r.Flags.Include(TVertexDataFlag::CalcNormals);
        r.Normal = TPoint3D{0.0f, 0.0f, 0.0f};
    } else {
        r.Normal = normals[static_cast<std::size_t>(AVertex.Normal)];
    }
    r.Binormal = TPoint3D{0.0f, 0.0f, 0.0f};
    r.Tangent = TPoint3D{0.0f, 0.0f, 0.0f};
    r.Flags.Include(TVertexDataFlag::CalcTangents);
    return r;
}

int TOBJCache::AddPolygon(int AIndexOffset, const TOBJVertexID* ACorners, int ACount,
                          std::vector<TVertexData>& AVertices, std::vector<TTriangleIndex>& AIndices) const {
    for (int k = 1; k + 1 < ACount; ++k) {
        const std::uint32_t base = static_cast<std::uint32_t>(AVertices.size());
        AVertices.push_back(GetVertex(ACorners[0]));
        AVertices.push_back(GetVertex(ACorners[k + 1]));
        AVertices.push_back(GetVertex(ACorners[k]));
        AIndices.push_back(TTriangleIndex{{base, base + 1, base + 2}});
        AIndexOffset += 3;
    }
    return AIndexOffset;
}

// ---------------------------------------------------------------------------
// Segments by name

namespace {

// The segments of a read by name (in lower case), keeping per name the one
// that comes first in depth-first order. One flat table of slots: a file of
// a group per face adds no allocation, and no chain of nodes to follow, per
// group.
class TSegmentIndex {
public:
    // Where a name not found goes.
    struct TPlace {
        std::size_t Slot = 0;
        std::uint64_t Hash = 0;
    };

    // The segment of the name, or null with APlace set for Insert (valid
    // until the index next changes).
    TOBJSegment* Find(std::string_view AName, TPlace& APlace) {
        if ((FUsed + 1) * 4 > FSlots.size() * 3) Grow();
        const std::uint64_t hash = Hash(AName);
        for (std::size_t i = hash & FMask;; i = (i + 1) & FMask) {
            const TSlot& slot = FSlots[i];
            if (slot.Segment == nullptr) {
                APlace = TPlace{i, hash};
                return nullptr;
            }
            if (slot.Hash == hash && SameText(slot.Segment->Name(), AName)) return slot.Segment;
        }
    }

    // A segment whose name Find did not find, at the place it gave.
    void Insert(const TPlace& APlace, TOBJSegment* ASegment) {
        FSlots[APlace.Slot] = TSlot{APlace.Hash, ASegment};
        ++FUsed;
    }

    void Remember(TOBJSegment* ASegment) {
        if ((FUsed + 1) * 4 > FSlots.size() * 3) Grow();
        const std::uint64_t hash = Hash(ASegment->Name());
        for (std::size_t i = hash & FMask;; i = (i + 1) & FMask) {
            TSlot& slot = FSlots[i];
            if (slot.Segment == nullptr) {
                slot = TSlot{hash, ASegment};
                ++FUsed;
                return;
            }
            if (slot.Hash == hash && SameText(slot.Segment->Name(), ASegment->Name())) {
                if (ASegment->Precedes(slot.Segment)) slot.Segment = ASegment;
                return;
            }
        }
    }

private:
    struct TSlot {
        std::uint64_t Hash = 0;
        TOBJSegment* Segment = nullptr;
    };

    // FNV-1a of the lower-case name, its bits mixed so that the low ones
    // (the slot) depend on all of them.
    static std::uint64_t Hash(std::string_view AName) {
        std::uint64_t h = 0xcbf29ce484222325ull;
        for (char c : AName) h = (h ^ static_cast<unsigned char>(Lower(c))) * 0x100000001b3ull;
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return h;
    }

    void Grow() {
        std::vector<TSlot> old(std::max<std::size_t>(FSlots.size() * 2, 64));
        old.swap(FSlots);
        FMask = FSlots.size() - 1;
        for (const TSlot& slot : old) {
            if (slot.Segment == nullptr) continue;
            std::size_t i = slot.Hash & FMask;
            while (FSlots[i].Segment != nullptr) i = (i + 1) & FMask;
            FSlots[i] = slot;
        }
    }

    std::vector<TSlot> FSlots;
    std::size_t FMask = 0;
    std::size_t FUsed = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// The reader of one OBJ text

class TOBJModel::TReader {
public:
    TReader(TOBJModel& AModel, TOBJCache& ACache) : FModel(AModel), FCache(ACache) {}

    // The text is cut into runs of whole lines that worker threads read side
    // by side: each keeps the numbers of its vertex statements and the
    // corners of its faces, and notes every other statement (and every one
    // it could not read) in line order. The statements noted are then
    // carried out in line order on this thread, each run's faces going to
    // the segment current at that point, so the model, and the first error,
    // are those of reading the text line by line.
    void Read(std::string_view AText) {
        CutIntoRuns(AText);
        RunTasks(static_cast<int>(FRuns.size()), FWorkers,
                 [&](int k) { ReadRun(FRuns[static_cast<std::size_t>(k)], AText.data() + AText.size()); });
        bool afterFace = false;
        for (TRun& run : FRuns) {
            std::uint32_t faces = 0;
            for (const TNoted& noted : run.Noted) {
                FModel.FCurrentSegment->FaceVertices().AddRange(run.Corners.data(), run.FaceStarts.data(), faces,
                                                                noted.Faces);
                faces = noted.Faces;
                const bool after = noted.AfterFace >= 0 ? noted.AfterFace == 1 : afterFace;
                FLine = noted.Line;
                if (noted.Kind == lkFace) {
                    ReadFace(noted.Line);
                    afterFace = true;
                    continue;
                }
                afterFace = false;
                // A line of no known kind right after a face ends the face run unread.
                if (noted.Kind == lkUndefined && after) continue;
                Dispatch(noted.Kind, noted.Line);
            }
            FModel.FCurrentSegment->FaceVertices().AddRange(run.Corners.data(), run.FaceStarts.data(), faces,
                                                            static_cast<std::uint32_t>(run.FaceStarts.size() - 1));
            if (run.EndsWithFace >= 0) afterFace = run.EndsWithFace == 1;
        }
        // The faces stay in the runs, where the segments find them.
        for (TRun& run : FRuns) {
            FCache.AddPositionSources(std::move(run.Positions));
            FCache.AddNormalSources(std::move(run.Normals));
            FCache.AddTextureSources(0, std::move(run.TexCoords));
        }
    }

private:
    // A statement a run leaves to the in-order pass: its kind, the faces of
    // the run before it, and whether the statement before it in the run was
    // a face (-1: none before it in the run).
    struct TNoted {
        std::string_view Line;
        int Kind;
        std::uint32_t Faces;
        std::int8_t AfterFace;
    };
    struct TRun {
        std::string_view Text;
        std::vector<TPoint3D> Positions, Normals;
        std::vector<TPointF> TexCoords;
        std::vector<TOBJVertexID> Corners;
        std::vector<std::uint32_t> FaceStarts{0};
        std::vector<TNoted> Noted;
        // Whether the run's last statement is a face (-1: it has none).
        std::int8_t EndsWithFace = -1;
    };

    // Runs of whole lines, many per worker: each but the first starts after
    // a line feed.
    void CutIntoRuns(std::string_view AText) {
        FWorkers = WorkersFor(AText.size());
        const int pieces = PiecesFor(FWorkers, AText.size(), std::size_t{1} << 16);
        std::size_t start = 0;
        for (int k = 1; k <= pieces && start < AText.size(); ++k) {
            std::size_t end = AText.size();
            if (k < pieces) {
                end = std::max(AText.size() * static_cast<std::size_t>(k) / static_cast<std::size_t>(pieces), start);
                const std::size_t feed = AText.find('\n', end);
                end = feed == std::string_view::npos ? AText.size() : feed + 1;
            }
            FRuns.emplace_back().Text = AText.substr(start, end - start);
            start = end;
        }
    }

    // AStop: the end of the whole text.
    static void ReadRun(TRun& ARun, const char* AStop) {
        Reserve(ARun);
        std::int8_t lastFace = -1;
        ForEachLine(ARun.Text, [&](std::string_view line) {
            if (IsBlankLine(line) || line.front() == '#') return;
            const int kind = ClassifyLine(line);
            if (kind == lkFace) {
                TOBJVertexID corners[TOBJPolygonID::MaxCorners];
                int count = QuickFace(line, AStop, corners);
                if (count < 0) count = TryParseFace(line, corners);
                if (count < 0) {
                    ARun.Noted.push_back(TNoted{line, kind, static_cast<std::uint32_t>(ARun.FaceStarts.size() - 1),
                                                lastFace});
                } else {
                    ARun.Corners.insert(ARun.Corners.end(), corners, corners + count);
                    ARun.FaceStarts.push_back(static_cast<std::uint32_t>(ARun.Corners.size()));
                }
                lastFace = 1;
                return;
            }
            if (kind == lkVertex || kind == lkTexCoord || kind == lkNormal) {
                float values[3];
                int r = QuickVertexLine(kind, line, AStop, values);
                if (r < 0) {
                    try {
                        r = ParseVertexLine(kind, line, values);
                    } catch (const std::bad_alloc&) {
                        throw;
                    } catch (...) {
                        // Noted: the reader raises for it in turn.
                    }
                }
                if (r < 0) {
                    ARun.Noted.push_back(TNoted{line, kind, static_cast<std::uint32_t>(ARun.FaceStarts.size() - 1),
                                                lastFace});
                } else if (r > 0) {
                    const char second = line[1];
                    if (second == ' ')
                        ARun.Positions.push_back(TPoint3D{values[0], values[1], values[2]});
                    else if (second == 'n')
                        ARun.Normals.push_back(TPoint3D{values[0], values[1], values[2]});
                    else
                        ARun.TexCoords.push_back(TPointF{values[0], values[1]});
                }
                lastFace = 0;
                return;
            }
            ARun.Noted.push_back(TNoted{line, kind, static_cast<std::uint32_t>(ARun.FaceStarts.size() - 1), lastFace});
            lastFace = 0;
        });
        ARun.EndsWithFace = lastFace;
    }

    // Room in a large run's lists for about as many values as samples of its
    // text promise, so that they need not grow step by step.
    static void Reserve(TRun& ARun) {
        constexpr std::size_t Samples = 16, SampleSize = 4096;
        const std::string_view text = ARun.Text;
        if (text.size() < Samples * SampleSize * 4) return;
        std::size_t positions = 0, normals = 0, texCoords = 0, faces = 0, corners = 0;
        for (std::size_t k = 0; k < Samples; ++k) {
            std::string_view sample = text.substr(text.size() / Samples * k, SampleSize);
            const std::size_t feed = sample.find('\n');
            if (feed == std::string_view::npos) continue;
            sample.remove_prefix(feed + 1);
            ForEachLine(sample, [&](std::string_view line) {
                if (line.size() < 2) return;
                if (line[0] == 'v') {
                    positions += line[1] == ' ';
                    normals += line[1] == 'n';
                    texCoords += line[1] == 't';
                } else if (line[0] == 'f' && line[1] == ' ') {
                    ++faces;
                    for (std::size_t i = 1; i + 1 < line.size(); ++i) corners += line[i] == ' ' && line[i + 1] != ' ';
                }
            });
        }
        // The counts of the samples scaled to the run, with a little to spare.
        const auto scaled = [&](std::size_t ACount) { return ACount * (text.size() / (Samples * SampleSize) + 1); };
        ARun.Positions.reserve(scaled(positions));
        ARun.Normals.reserve(scaled(normals));
        ARun.TexCoords.reserve(scaled(texCoords));
        ARun.FaceStarts.reserve(scaled(faces) + 1);
        ARun.Corners.reserve(scaled(corners));
    }

    // The corners of a face statement, or -1 when it is broken (the reader
    // raises for it in turn).
    static int TryParseFace(std::string_view ALine, TOBJVertexID (&corners)[TOBJPolygonID::MaxCorners]) {
        try {
            return ParseFace(ALine, corners);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (...) {
            return -1;
        }
    }

    std::vector<TRun> FRuns;
    int FWorkers = 1;

public:
    // The line (from 1) of the first face of the text, in line order, that
    // gives a triangle with a corner naming no position of the APositions
    // the whole text gives; 0 when there is none. Faces are only checked
    // while the meshes are built, once every position is known: this finds
    // the statement an error there stands for.
    static std::int64_t LineOfFaceWithoutPosition(std::string_view AText, std::size_t APositions) {
        const char* const stop = AText.data() + AText.size();
        std::int64_t line = 0, found = 0;
        ForEachLine(AText, [&](std::string_view ALine) {
            ++line;
            if (found != 0 || IsBlankLine(ALine) || ALine.front() == '#' || ClassifyLine(ALine) != lkFace) return;
            TOBJVertexID corners[TOBJPolygonID::MaxCorners];
            int count = QuickFace(ALine, stop, corners);
            if (count < 0) count = TryParseFace(ALine, corners);
            if (count < 3) return;
            for (int k = 0; k < count; ++k)
                if (corners[k].Position < 0 || static_cast<std::size_t>(corners[k].Position) >= APositions) {
                    found = line;
                    return;
                }
        });
        return found;
    }

private:

    void Dispatch(int AKind, std::string_view ALine) {
        switch (AKind) {
            case lkUndefined:
                throw Fw::Exception(Fw::Format("undefined data type \"%s\"", Fw::EscapeForMessage(LowerCopy(ALine))));
            case lkObject:
                return;
            case lkVertex:
            case lkTexCoord:
            case lkNormal:
                ReadVertexData(AKind, ALine);
                return;
            case lkGroup:
                OpenSegment(TrimView(ALine.substr(1)));
                return;
            case lkSmooth: {
                const std::string_view text = TrimView(ALine.substr(2));
                if (text != "off") FModel.FSmoothGroup = Fw::StrToInt64(text);
                return;
            }
            case lkMaterialLib:
                ReadMaterialLib(ALine);
                return;
            case lkUseMaterial: {
                std::string_view name = TrimView(ALine);
                name = TrimView(name.substr(std::min<std::size_t>(6, name.size())));
                FModel.FCurrentMaterial = FModel.GetMaterial(std::string(name));
                OpenSegment(name);
                return;
            }
            case lkMapLib:
                Fw::Log::d("*.OBJ loading: maplib ignored");
                return;
            case lkUseMap:
                Fw::Log::d("*.OBJ loading: usemap ignored");
                return;
            case lkPoint:
                Fw::Log::d(Fw::Format("points not supported for: %s", Fw::EscapeForMessage(ALine)));
                return;
            case lkLine:
                Fw::Log::d(Fw::Format("lines not supported for: %s", Fw::EscapeForMessage(ALine)));
                return;
            default:
                if (const char* message = UnsupportedMessage(AKind)) throw Fw::Exception(message);
                throw Fw::Exception(Fw::Format("undefined data type \"%s\"", Fw::EscapeForMessage(LowerCopy(ALine))));
        }
    }

    [[noreturn]] static void VertexSyntax(std::string_view ALine) {
        throw Fw::Exception(Fw::Format("unexpected syntax in vertex data: %s", Fw::EscapeForMessage(ALine)));
    }

    // The numbers of a vertex statement: 1 with AValues set, 0 for a
    // statement that adds nothing ("VN", "VT"), -1 for a syntax error.
    static int ParseVertexLine(int AKind, std::string_view ALine, float (&AValues)[3]) {
        const char second = ALine.size() > 1 ? ALine[1] : '\0';
        if (second != ' ' && second != 'n' && second != 't') return 0;
        const std::string_view text = ALine.size() > 2 ? TrimView(ALine.substr(2)) : std::string_view();
        const int wanted = AKind == lkTexCoord ? 2 : 3;
        AValues[0] = AValues[1] = AValues[2] = 0.0f;
        int count = 0;
        std::size_t pos = 0;
        while (pos < text.size()) {
            while (pos < text.size() && static_cast<unsigned char>(text[pos]) >= 1 &&
                   static_cast<unsigned char>(text[pos]) <= 32)
                ++pos;
            std::size_t end = pos;
            while (end < text.size() && !(static_cast<unsigned char>(text[end]) >= 1 &&
                                          static_cast<unsigned char>(text[end]) <= 32))
                ++end;
            if (end == pos) break;
            if (count < wanted) {
                float v = 0.0f;
                if (!ParseCoordinate(text.substr(pos, end - pos), v)) return -1;
                AValues[count] = v;
            }
            ++count;
            pos = end;
        }
        if (AKind == lkTexCoord ? count < 1 : count < 3) return -1;
        return 1;
    }

    // A vertex statement its run could not read: read again here, it raises.
    static void ReadVertexData(int AKind, std::string_view ALine) {
        float values[3];
        if (ParseVertexLine(AKind, ALine, values) < 0) VertexSyntax(ALine);
    }

    // A face statement its run could not read: read again here, it raises.
    void ReadFace(std::string_view ALine) {
        TOBJVertexID corners[TOBJPolygonID::MaxCorners];
        const int count = ParseFace(ALine, corners);
        FModel.FCurrentSegment->FaceVertices().Add(corners, count);
    }

    // The corners of a face statement; raises for a broken one.
    static int ParseFace(std::string_view ALine, TOBJVertexID (&corners)[TOBJPolygonID::MaxCorners]) {
        int count = 0;
        std::size_t pos = 0;
        const std::size_t n = ALine.size();
        while (pos <= n) {
            std::size_t end = ALine.find(' ', pos);
            if (end == std::string_view::npos) end = n;
            const std::string_view piece = TrimView(ALine.substr(pos, end - pos));
            pos = end + 1;
            if (piece.empty() || piece == "f") continue;
            if (count >= TOBJPolygonID::MaxCorners) {
                // Count the rest for the message.
                int total = count + 1;
                while (pos <= n) {
                    std::size_t e = ALine.find(' ', pos);
                    if (e == std::string_view::npos) e = n;
                    const std::string_view p = TrimView(ALine.substr(pos, e - pos));
                    pos = e + 1;
                    if (!p.empty() && p != "f") ++total;
                }
                throw Fw::Exception(Fw::Format("invalid polygon size %d - max. vertex count of %d per polygon exceeded",
                                               total, TOBJPolygonID::MaxCorners));
            }
            corners[count++] = ReadCorner(piece);
        }
        return count;
    }

    static TOBJVertexID ReadCorner(std::string_view APiece) {
        std::string_view parts[3];
        int count = 0;
        std::size_t pos = 0;
        while (true) {
            const std::size_t slash = APiece.find('/', pos);
            if (count == 3) throw Fw::Exception("unsupported face parts size");
            parts[count++] = APiece.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
            if (slash == std::string_view::npos) break;
            pos = slash + 1;
        }
        TOBJVertexID r;
        r.Position = ParseIndex(parts[0]);
        r.UVCoords = -1;
        r.Normal = -1;
        r.SmoothGroup = 0;
        if (count == 2) {
            r.UVCoords = ParseIndex(parts[1]);
        } else if (count == 3) {
            if (!parts[1].empty()) r.UVCoords = ParseIndex(parts[1]);
            r.Normal = ParseIndex(parts[2]);
        }
        return r;
    }

    // A new segment under the root, or under the first segment in
    // depth-first order of the same name (in lower case: the root first,
    // then the others through the index), whose name then gets "_" and its
    // number among that segment's children.
    void OpenSegment(std::string_view AName) {
        TOBJSegment* parent = FModel.FMainSegment;
        TOBJSegment* match = SameText(parent->Name(), AName) ? parent : nullptr;
        // The slot of the name, found once: a new name is remembered there.
        TSegmentIndex::TPlace place;
        if (match == nullptr) match = FByName.Find(AName, place);
        std::string name(AName);
        if (match != nullptr) {
            parent = match;
            name += "_";
            name += std::to_string(match->Segments().size() + 1);
        }
        if (parent->Depth() + 1 > TOBJSegment::MaxDepth)
            throw Fw::Exception(Fw::Format("group nesting deeper than %d levels: %s", TOBJSegment::MaxDepth, name));
        TOBJSegment* segment = FSegments.Add(parent, std::move(name));
        segment->SetMaterial(FModel.FCurrentMaterial != nullptr ? FModel.FCurrentMaterial : FModel.FDefaultMaterial);
        FModel.FCurrentSegment = segment;
        if (match == nullptr)
            FByName.Insert(place, segment);
        else
            FByName.Remember(segment);
    }

    void ReadMaterialLib(std::string_view ALine) {
        const std::string lower = LowerCopy(ALine);
        const std::size_t at = lower.find("mtllib ");
        std::string_view name = TrimView(ALine.substr(at + 7));
        const std::size_t hash = name.find('#');
        if (hash != std::string_view::npos) name = TrimView(name.substr(0, hash));
        std::string file = NativeName(name);
        if (LowerCopy(Fw::ExtractFileExt(file)) != ".mtl") file += ".mtl";
        std::string path = Fw::IncludeTrailingPathDelimiter(Fw::ExtractFilePath(NativeName(FModel.Filename()))) + file;
        if (!Fw::FileExists(path)) {
            path = Fw::ChangeFileExt(path, ".mtl");
            if (!Fw::FileExists(path)) {
                // The model loads without those materials: say so.
                Fw::Log::d(Fw::Format("<WARNING> material library \"%s\" not found%s", Fw::EscapeForMessage(path, 256),
                                      Location(FModel.Filename(), 0)));
                return;
            }
        }
        Fw::TFileStream stream(path, Fw::fmOpenRead);
        FInLibrary = true;
        FModel.ReadMaterialLibrary(stream, path);
        FInLibrary = false;
    }

    TOBJModel& FModel;
    TOBJCache& FCache;
    TSegmentIndex FByName;

public:
    // The segments of the read, the root first.
    TOBJSegmentStore FSegments;
    // The statement being carried out (empty when none is).
    std::string_view FLine;
    // An error came from a material library, which named its own place.
    bool FInLibrary = false;
};

// ---------------------------------------------------------------------------
// The model

TOBJModel::TOBJModel(TMeshDef* AOwner, TTavolinAssetsPackage* APackage) : TModelDef(AOwner, APackage) {
    FDefaultMaterial = new TMaterialDef(this, "obj_default_material");  // the dictionary owns it
}

TOBJModel::~TOBJModel() { FDefaultMaterial = nullptr; }

void TOBJModel::LoadFromFile(const std::string& AFileName) {
    Fw::TFileStream stream(NativeName(AFileName), Fw::fmOpenRead);
    LoadFromStream(stream, AFileName);
}

void TOBJModel::LoadFromStream(Fw::TStream& AStream, const std::string& APath) {
    const TOBJText text = ReadText(AStream);
    LoadFromText(text.View, APath);
}

void TOBJModel::LoadFromText(std::string_view AText, const std::string& APath) {
    SetFilename(APath);
    FSegmentCounter = 1;
    FCurrentMaterial = nullptr;
    // The lists grow geometrically: pre-sizing every list of the cache costs
    // more than small files take to read.
    TOBJCache cache(0);
    TReader reader(*this, cache);
    TOBJSegment* root = reader.FSegments.Add(nullptr, Fw::Format("OBJ_%d", FSegmentCounter));
    FMainSegment = root;
    FCurrentSegment = root;
    ++FSegmentCounter;
    struct TReset {
        TOBJModel& M;
        ~TReset() {
            M.FMainSegment = nullptr;
            M.FCurrentSegment = nullptr;
            M.FCurrentMaterial = nullptr;
        }
    } reset{*this};
    try {
        reader.Read(AText);
    } catch (Fw::Exception& e) {
        // The message names the file and the line of the statement.
        if (!reader.FInLibrary) {
            const bool inText = !reader.FLine.empty() && reader.FLine.data() >= AText.data() &&
                                reader.FLine.data() <= AText.data() + AText.size();
            const std::int64_t line =
                inText ? LineNumberAt(AText, static_cast<std::size_t>(reader.FLine.data() - AText.data())) : 0;
            e.SetMessage(e.Message() + Location(APath, line));
        }
        throw;
    }
    try {
        root->GetMesh(this, &cache);
    } catch (Fw::Exception& e) {
        // A corner without position is met while the meshes are built: the
        // message names the first face in the file that has one.
        const std::int64_t line =
            e.Message() == InvalidPosition ? TReader::LineOfFaceWithoutPosition(AText, cache.PositionSource().size()) : 0;
        e.SetMessage(e.Message() + Location(APath, line));
        throw;
    }
}

void TOBJModel::ReadMaterialLibrary(Fw::TStream& AStream, const std::string& APath) {
    std::int64_t lineNumber = 0;
    try {
        ReadMaterialLines(AStream, lineNumber);
    } catch (Fw::Exception& e) {
        e.SetMessage(e.Message() + Location(APath, lineNumber));
        throw;
    }
}

void TOBJModel::ReadMaterialLines(Fw::TStream& AStream, std::int64_t& ALineNumber) {
    const std::string baseDir = Fw::IncludeTrailingPathDelimiter(Fw::ExtractFilePath(NativeName(Filename())));
    TMaterialDef* current = nullptr;
    float dissolve = 1.0f;
    TAlphaColorF filter{0.0f, 0.0f, 0.0f, 0.0f};
    auto finish = [&]() {
        if (current == nullptr) return;
        current->Clipping = filter;
        current->UseClipping = std::fabs(dissolve) > 0.01f;
    };
    auto syntax = [](const std::string& ALine) {
        throw Fw::Exception(Fw::Format("unexpected syntax in material library: %s", Fw::EscapeForMessage(ALine)));
    };
    auto number = [](const std::string& AWord, bool AComma) -> float {
        Fw::TFormatSettings settings;
        settings.DecimalSeparator = AComma ? ',' : '.';
        settings.ThousandSeparator = AComma ? '.' : ',';
        return static_cast<float>(Fw::StrToFloat(AWord, settings));
    };
    auto single = [&](const std::vector<std::string>& AWords, const std::string& ALine) -> float {
        if (AWords.size() < 2) syntax(ALine);
        return number(AWords[1], AWords[1].find(',') != std::string::npos);
    };
    auto colour = [&](const std::vector<std::string>& AWords, const std::string& ALine) -> TAlphaColorF {
        if (AWords.size() < 4) syntax(ALine);
        const bool comma = AWords[1].find(',') != std::string::npos || AWords[2].find(',') != std::string::npos ||
                           AWords[3].find(',') != std::string::npos;
        return TAlphaColorF{number(AWords[1], comma), number(AWords[2], comma), number(AWords[3], comma), 1.0f};
    };

    Fw::TStreamReader reader(&AStream, true);
    std::string line;
    while (reader.ReadLine(line)) {
        ++ALineNumber;
        if (IsBlankLine(line) || line.front() == '#') continue;
        const std::vector<std::string> words = StringToStringArray(line, 4);
        if (words.empty()) syntax(line);
        const std::string& key = words[0];
        if (SameText(key, "newmtl")) {
            finish();
            current = nullptr;
            dissolve = 1.0f;
            filter = TAlphaColorF{0.0f, 0.0f, 0.0f, 0.0f};
            if (words.size() < 2) syntax(line);
            auto material = std::make_unique<TMaterialDef>(this, words[1]);  // the dictionary owns it from here
            current = material.release();
            current->Kind = TMaterialDefKind::mkColor;
            continue;
        }
        if (current == nullptr) continue;
        const TTextureMappingType* mapping = nullptr;
        for (const auto& row : TextureMappingTypes)
            if (SameText(key, row.Keyword)) {
                mapping = &row;
                break;
            }
        if (mapping != nullptr) {
            ReadTexture(*current, *mapping, line, baseDir);
        } else if (SameText(key, "Ka")) {
            current->Ambient = colour(words, line);
        } else if (SameText(key, "Ks")) {
            current->Specular = colour(words, line);
        } else if (SameText(key, "Kd")) {
            current->Diffuse = colour(words, line);
        } else if (SameText(key, "Ke")) {
            current->Emissive = colour(words, line);
        } else if (SameText(key, "Ns")) {
            current->SpecPow = single(words, line);
        } else if (SameText(key, "d")) {
            dissolve = single(words, line);
        } else if (SameText(key, "Tf")) {
            filter = colour(words, line);
        } else if (SameText(key, "Sh")) {
            const double v = single(words, line);
            if (!std::isfinite(v) || std::fabs(v) > 1e9) {
                current->Kind = TMaterialDefKind::mkDefault;
            } else {
                switch (Fw::Round(v)) {
                    case 1: current->Kind = TMaterialDefKind::mkLambert; break;
                    case 2: current->Kind = TMaterialDefKind::mkPhong; break;
                    case 3: current->Kind = TMaterialDefKind::mkBlinnPhong; break;
                    default: current->Kind = TMaterialDefKind::mkDefault; break;
                }
            }
        } else if (SameText(key, "Pr")) {
            current->Roughness = single(words, line);
        } else if (SameText(key, "Pm")) {
            current->Metallic = single(words, line);
        }
    }
    finish();
}

namespace {

// The file name of a texture statement after its options.
std::string TextureFileName(std::string_view ALine, std::size_t AStart) {
    std::size_t pos = std::min(AStart, ALine.size());
    while (true) {
        const std::size_t dash = ALine.find('-', pos);
        if (dash == std::string_view::npos) break;
        const std::size_t blank = ALine.find(' ', dash + 1);
        if (blank == std::string_view::npos) break;
        const std::string_view option = TrimView(ALine.substr(dash, blank - dash));
        pos = blank;
        const TTextureOptionType* known = nullptr;
        for (const auto& row : TextureOptionTypes)
            if (option == row.Name) {
                known = &row;
                break;
            }
        if (known == nullptr) break;
        for (int k = 0; k < known->Arguments; ++k) {
            const std::size_t next = ALine.find(' ', pos + 1);
            pos = next == std::string_view::npos ? ALine.size() : next;
        }
    }
    return std::string(TrimView(ALine.substr(std::min(pos, ALine.size()))));
}

void RaiseKind(TMaterialDef& AMaterial, TMaterialDefKind ALeast) {
    // A plain colour material counts as the lowest kind.
    if (AMaterial.Kind == TMaterialDefKind::mkColor || AMaterial.Kind < ALeast) AMaterial.Kind = ALeast;
}

}  // namespace

void TOBJModel::ReadTexture(TMaterialDef& AMaterial, const TTextureMappingType& AMapping, const std::string& ALine,
                            const std::string& ABaseDir) {
    std::string file = NativeName(TextureFileName(ALine, std::strlen(AMapping.Keyword)));
    if (file.empty()) return;
    if (!IsAbsolutePath(file)) file = ABaseDir + file;
    if (TTavolinAssetsPackage* package = Package()) {
        TTavolinAsset* asset = package->GetOwnerAssetFromFile(Asset(), 1, file);
        auto* texture = dynamic_cast<TTavolinTextureAsset*>(asset);
        if (texture == nullptr) return;
        AMaterial.AddTexture(AMapping.Channel, texture, false);
        RaiseKind(AMaterial, AMapping.LeastKind);
        return;
    }
    auto known = FOwnTextures.find(file);
    if (known != FOwnTextures.end()) {
        AMaterial.AddTexture(AMapping.Channel, known->second, false);
    } else {
        std::unique_ptr<TTavolinTextureAsset, Fw::TObjectDeleter> fresh(Fw::Create<TTavolinTextureAsset>(nullptr));
        fresh->ImportFromFile(file, TAssetImportFlags{});
        if (TTavolinTextureAsset* same = TryGetTextureAsset(fresh.get())) {
            // The model holds this picture already (another spelling of its name).
            AMaterial.AddTexture(AMapping.Channel, same, false);
            FOwnTextures[file] = same;
        } else {
            AMaterial.AddTexture(AMapping.Channel, fresh.get(), true);  // the model frees it from here
            FOwnTextures[file] = fresh.release();
        }
    }
    RaiseKind(AMaterial, AMapping.LeastKind);
}

}  // namespace Tavolin
