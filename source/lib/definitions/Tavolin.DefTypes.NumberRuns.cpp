#include "lib/definitions/Tavolin.DefTypes.NumberRuns.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

namespace Tavolin {

namespace {
thread_local TNumberRuns* GCurrentRuns = nullptr;

constexpr std::uint8_t BsonDouble = 0x01;
constexpr std::uint8_t BsonInt32 = 0x10;

inline bool IsBlank(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool IsDigit(char c) noexcept { return static_cast<unsigned>(c - '0') < 10u; }
}  // namespace

void TNumberRuns::Add(std::size_t AOrdinal, const TNumberRun& ARun) { FPending.emplace_back(AOrdinal, ARun); }

bool TNumberRuns::Bind(const Fw::TJSONValue& ARoot) {
    if (FPending.empty()) return true;
    // Arrays in document order: each container before what it holds.
    std::vector<const Fw::TJSONValue*> work{&ARoot};
    std::size_t ordinal = 0;
    std::size_t next = 0;
    while (!work.empty() && next < FPending.size()) {
        const Fw::TJSONValue* v = work.back();
        work.pop_back();
        if (const auto* a = v->TryAs<Fw::TJSONArray>()) {
            if (ordinal == FPending[next].first) {
                if (a->Count() != 0) return false;
                FByArray.emplace(a, TEntry{FPending[next].second});
                ++next;
            }
            ++ordinal;
            const std::size_t at = work.size();
            for (const auto& e : *a)
                if (e->Is<Fw::TJSONArray>() || e->Is<Fw::TJSONObject>()) work.push_back(e.get());
            std::reverse(work.begin() + static_cast<std::ptrdiff_t>(at), work.end());
        } else if (const auto* o = v->TryAs<Fw::TJSONObject>()) {
            const std::size_t at = work.size();
            for (const auto& p : *o) {
                const Fw::TJSONValue* m = p.JsonValue();
                if (m != nullptr && (m->Is<Fw::TJSONArray>() || m->Is<Fw::TJSONObject>())) work.push_back(m);
            }
            std::reverse(work.begin() + static_cast<std::ptrdiff_t>(at), work.end());
        }
    }
    const bool bound = next == FPending.size();
    FPending.clear();
    return bound;
}

const TNumberRun* TNumberRuns::Take(const Fw::TJSONArray& AArray) {
    auto it = FByArray.find(&AArray);
    if (it == FByArray.end()) return nullptr;
    if (!it->second.Taken) {
        it->second.Taken = true;
        ++FTaken;
    }
    return &it->second.Run;
}

TNumberRunsScope::TNumberRunsScope(TNumberRuns* ARuns) noexcept : FPrevious(GCurrentRuns) { GCurrentRuns = ARuns; }
TNumberRunsScope::~TNumberRunsScope() { GCurrentRuns = FPrevious; }

const TNumberRun* TakeNumberRun(const Fw::TJSONArray& AArray) {
    // An empty array is all a run leaves in the tree.
    if (GCurrentRuns == nullptr || AArray.Count() != 0) return nullptr;
    return GCurrentRuns->Take(AArray);
}

TNumberRunCursor::TJsonStep TNumberRunCursor::NextJsonElement(TElement& AElement) noexcept {
    while (FAt < FEnd && (IsBlank(*FAt) || *FAt == ',')) ++FAt;
    if (FAt >= FEnd) return TJsonStep::End;
    if (*FAt != 'n') return TJsonStep::Number;
    AElement.Kind = TKind::Null;
    FAt += 4;
    return TJsonStep::Null;
}

bool TNumberRunCursor::NextDouble(TElement& AElement, bool& ARead) noexcept {
    ARead = true;
    if (FEncoding == TNumberRun::TEncoding::Bson) return Next(AElement);
    if (const TJsonStep step = NextJsonElement(AElement); step != TJsonStep::Number) return step == TJsonStep::Null;
    // The run holds valid JSON numbers only: the reader stops where one ends.
    const auto r = std::from_chars(FAt, FEnd, AElement.Double, std::chars_format::general);
    FAt = r.ptr;
    AElement.Kind = TKind::Double;
    if (r.ec != std::errc()) {
        // Beyond the range of doubles: passed over, left to the caller.
        while (FAt < FEnd && !IsBlank(*FAt) && *FAt != ',') ++FAt;
        AElement.Kind = TKind::Null;
        ARead = false;
    }
    return true;
}

bool TNumberRunCursor::Next(TElement& AElement) noexcept {
    if (FEncoding == TNumberRun::TEncoding::Bson) {
        if (FAt >= FEnd) return false;
        const auto type = static_cast<std::uint8_t>(*FAt);
        // The key (the element's index) is not looked at.
        FAt = static_cast<const char*>(std::memchr(FAt + 1, 0, static_cast<std::size_t>(FEnd - FAt - 1))) + 1;
        if (type == BsonDouble) {
            AElement.Kind = TKind::Double;
            std::memcpy(&AElement.Double, FAt, 8);  // little-endian, as the machine
            FAt += 8;
        } else {
            AElement.Kind = TKind::Int32;
            std::memcpy(&AElement.Int32, FAt, 4);
            FAt += 4;
        }
        return true;
    }
    if (const TJsonStep step = NextJsonElement(AElement); step != TJsonStep::Number) return step == TJsonStep::Null;
    const char* start = FAt;
    while (FAt < FEnd && !IsBlank(*FAt) && *FAt != ',') ++FAt;
    AElement.Kind = TKind::Text;
    AElement.Text = std::string_view(start, static_cast<std::size_t>(FAt - start));
    return true;
}

bool IsNumberRunName(std::string_view AName) noexcept {
    switch (AName.size()) {
        case 6: return AName == "Color0" || AName == "Color1" || AName == "Color2" || AName == "Color3";
        case 7: return AName == "Normals" || AName == "Indices";
        case 8: return AName == "Tangents";
        case 9:
            return AName == "Positions" || AName == "Binormals" || AName == "TexCoord0" || AName == "TexCoord1" ||
                   AName == "TexCoord2" || AName == "TexCoord3";
        default: return false;
    }
}

bool ScanJsonNumberArray(std::string_view AText, TNumberRun& ARun, std::size_t& AEnd) noexcept {
    const char* const begin = AText.data();
    const char* const end = begin + AText.size();
    if (begin == end || *begin != '[') return false;
    const char* p = begin + 1;
    std::int32_t count = 0;
    auto blanks = [&] {
        while (p < end && IsBlank(*p)) ++p;
    };
    blanks();
    if (p < end && *p == ']') {
        ARun = TNumberRun{TNumberRun::TEncoding::JsonText, std::string_view(begin + 1, static_cast<std::size_t>(p - begin - 1)), 0};
        AEnd = static_cast<std::size_t>(p + 1 - begin);
        return true;
    }
    for (;;) {
        if (p == end) return false;
        if (*p == 'n') {
            if (end - p < 4 || std::memcmp(p, "null", 4) != 0) return false;
            p += 4;
        } else {
            // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
            if (*p == '-') ++p;
            if (p == end || !IsDigit(*p)) return false;
            if (*p == '0') ++p;
            else
                while (p < end && IsDigit(*p)) ++p;
            if (p < end && *p == '.') {
                ++p;
                if (p == end || !IsDigit(*p)) return false;
                while (p < end && IsDigit(*p)) ++p;
            }
            if (p < end && (*p == 'e' || *p == 'E')) {
                ++p;
                if (p < end && (*p == '+' || *p == '-')) ++p;
                if (p == end || !IsDigit(*p)) return false;
                while (p < end && IsDigit(*p)) ++p;
            }
        }
        if (count == INT32_MAX) return false;
        ++count;
        blanks();
        if (p == end) return false;
        if (*p == ']') break;
        if (*p != ',') return false;
        ++p;
        blanks();
    }
    ARun = TNumberRun{TNumberRun::TEncoding::JsonText, std::string_view(begin + 1, static_cast<std::size_t>(p - begin - 1)), count};
    AEnd = static_cast<std::size_t>(p + 1 - begin);
    return true;
}

bool ScanBsonNumberArray(std::string_view AElements, TNumberRun& ARun) noexcept {
    const char* p = AElements.data();
    const char* const end = p + AElements.size();
    std::int32_t count = 0;
    while (p < end) {
        const auto type = static_cast<std::uint8_t>(*p);
        if (type != BsonDouble && type != BsonInt32) return false;
        const void* zero = std::memchr(p + 1, 0, static_cast<std::size_t>(end - p - 1));
        if (zero == nullptr) return false;
        p = static_cast<const char*>(zero) + 1;
        const std::ptrdiff_t size = type == BsonDouble ? 8 : 4;
        if (end - p < size) return false;
        p += size;
        if (count == INT32_MAX) return false;
        ++count;
    }
    ARun = TNumberRun{TNumberRun::TEncoding::Bson, AElements, count};
    return true;
}

}  // namespace Tavolin
