#include "lib/definitions/Tavolin.DefTypes.NumberRuns.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "lib/definitions/Tavolin.DecimalText.h"

namespace Tavolin {

namespace {
thread_local TNumberRuns* GCurrentRuns = nullptr;

constexpr std::uint8_t BsonDouble = 0x01;
constexpr std::uint8_t BsonInt32 = 0x10;

inline bool IsBlank(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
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
                TEntry& entry = FByArray[a];
                entry.Run = FPending[next].second;
                FInOrder.push_back(&entry);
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
    TEntry& e = it->second;
    if (!e.Taken) {
        e.Taken = true;
        ++FTaken;
        std::uint8_t state = Free;
        if (!e.State.compare_exchange_strong(state, Claimed, std::memory_order_acq_rel))
            for (; state == Ahead; state = e.State.load(std::memory_order_acquire))
                e.State.wait(Ahead, std::memory_order_acquire);
    }
    return &e.Run;
}

TNumberRuns::~TNumberRuns() { StopAhead(); }

void TNumberRuns::StopAhead() noexcept {
    FStop = true;
    for (auto& t : FAhead) t.join();
    FAhead.clear();
}

void TNumberRuns::Clear() {
    StopAhead();
    FPending.clear();
    FByArray.clear();
    FInOrder.clear();
    FTaken = 0;
    FStop = false;
    FNextAhead = 0;
}

TNumberRunsScope::TNumberRunsScope(TNumberRuns* ARuns) noexcept : FPrevious(GCurrentRuns) { GCurrentRuns = ARuns; }
TNumberRunsScope::~TNumberRunsScope() { GCurrentRuns = FPrevious; }

const TNumberRun* TakeNumberRun(const Fw::TJSONArray& AArray) {
    // An empty array is all a run leaves in the tree.
    if (GCurrentRuns == nullptr || AArray.Count() != 0) return nullptr;
    return GCurrentRuns->Take(AArray);
}

namespace {

inline const char* SkipBlanks(const char* AAt, const char* AEnd) noexcept {
    while (AAt < AEnd && IsBlank(*AAt)) ++AAt;
    return AAt;
}

// Where a reader of a JSON run's text stands.
enum class TJsonPlace : std::uint8_t {
    First,       // before the first element (there may be none)
    AfterComma,  // past a comma: an element must follow
    AfterElement // past an element: a comma or the end follows
};

// The elements of a JSON run's text: numbers and nulls, commas between.
class TJsonElements {
public:
    TJsonElements(const char* AAt, const char* AEnd, TJsonPlace APlace = TJsonPlace::First) noexcept
        : FAt(AAt), FEnd(AEnd), FPlace(APlace) {}

    // To the start of the next element: false at the end, and on a
    // separator that is not valid (Failed).
    bool Next() noexcept {
        FAt = SkipBlanks(FAt, FEnd);
        if (FPlace != TJsonPlace::AfterElement) {
            const bool comma = FPlace == TJsonPlace::AfterComma;
            FPlace = TJsonPlace::AfterElement;
            return FAt < FEnd || (comma && Fail());
        }
        if (FAt == FEnd) return false;
        if (*FAt != ',') return Fail();
        FAt = SkipBlanks(FAt + 1, FEnd);
        return FAt < FEnd || Fail();
    }
    bool Failed() const noexcept { return FFailed; }
    bool Fail() noexcept {
        FFailed = true;
        return false;
    }

    // The element here passed over when it is a null; false for any other
    // (Failed for a word that is no null).
    bool Null() noexcept {
        if (*FAt != 'n') return false;
        if (FEnd - FAt < 4 || std::memcmp(FAt, "null", 4) != 0) return Fail();
        FAt += 4;
        return true;
    }
    // The element here read as a JSON number (Failed when it is none).
    TDecimalRead Number(double& AValue) noexcept {
        const TDecimalRead r = ReadJsonNumber(FAt, FEnd, AValue);
        if (r == TDecimalRead::NotANumber) Fail();
        return r;
    }
    // The element here read as a JSON number narrowed to a float (Failed
    // when it is none).
    TDecimalRead Single(float& AValue) noexcept {
        // A digit alone before the next comma (as zeros and ones mostly come).
        if (FEnd - FAt >= 2 && FAt[1] == ',' && DecimalDetail::IsDigit(FAt[0])) {
            AValue = static_cast<float>(FAt[0] - '0');
            ++FAt;
            return TDecimalRead::Read;
        }
        const TDecimalRead r = ReadJsonSingle(FAt, FEnd, AValue);
        if (r == TDecimalRead::NotANumber) Fail();
        return r;
    }
    // A text of up to nine digits (the number it is, in AValue); false for
    // any other element (which may still be valid JSON).
    bool NineDigits(std::uint32_t& AValue) noexcept {
        const char* p = FAt;
        std::uint64_t v = 0;
        int n;
        if (FEnd - p >= 8) {
            n = DecimalDetail::TakeDigits(p, v);
            if (n == 8 && FEnd - p > 8 && DecimalDetail::IsDigit(p[8])) {
                v = v * 10 + static_cast<unsigned>(p[8] - '0');
                n = 9;
            }
        } else {
            for (n = 0; p + n < FEnd && DecimalDetail::IsDigit(p[n]) && n < 9; ++n)
                v = v * 10 + static_cast<unsigned>(p[n] - '0');
        }
        // A leading zero stands alone; a tenth digit, a fraction or an
        // exponent make another number.
        if (n == 0 || (n > 1 && *p == '0')) return false;
        if (p + n < FEnd && (DecimalDetail::IsDigit(p[n]) || p[n] == '.' || p[n] == 'e' || p[n] == 'E')) return false;
        AValue = static_cast<std::uint32_t>(v);
        FAt = p + n;
        return true;
    }
    // Passes over an element, checking its form. A number beyond the range
    // of doubles fails too: the document's parser refuses the largest, and
    // the tree tells.
    bool Pass() noexcept {
        if (*FAt == 'n') return Null();
        double d;
        return Number(d) == TDecimalRead::Read;
    }

private:
    const char* FAt;
    const char* FEnd;
    TJsonPlace FPlace;
    bool FFailed = false;
};

// The elements after the AReadth of a JSON run passed over: true when they
// are valid JSON and the run holds its count.
bool FinishJson(TJsonElements& AElements, std::int32_t ARead, std::int32_t ACount) noexcept {
    std::int64_t seen = ARead;
    while (AElements.Next()) {
        if (!AElements.Pass()) return false;
        ++seen;
    }
    return !AElements.Failed() && seen == ACount;
}

const char* BsonElement(const char* AAt, const char* AEnd, std::uint8_t& AType) noexcept {
    AType = static_cast<std::uint8_t>(*AAt);
    // The key (the element's index) is not looked at.
    return static_cast<const char*>(std::memchr(AAt + 1, 0, static_cast<std::size_t>(AEnd - AAt - 1))) + 1;
}

// The number of the element at AAt of a checked BSON run (a double or a
// 32-bit integer, little-endian as the machine); where the next one starts.
const char* BsonNumber(const char* AAt, const char* AEnd, TNumberRunCursor::TElement& AElement) noexcept {
    std::uint8_t type;
    const char* p = BsonElement(AAt, AEnd, type);
    if (type == BsonDouble) {
        AElement.Kind = TNumberRunCursor::TKind::Double;
        std::memcpy(&AElement.Double, p, 8);
        return p + 8;
    }
    AElement.Kind = TNumberRunCursor::TKind::Int32;
    std::memcpy(&AElement.Int32, p, 4);
    return p + 4;
}

// The first ACount elements of a run as floats, handed to APut(k, value).
template <class F>
bool RunSingles(const TNumberRun& ARun, int ACount, F&& APut) noexcept {
    const char* p = ARun.Bytes.data();
    const char* const end = p + ARun.Bytes.size();
    if (ARun.Encoding == TNumberRun::TEncoding::Bson) {
        for (int k = 0; k < ACount; ++k) {
            TNumberRunCursor::TElement e;
            p = BsonNumber(p, end, e);
            if (e.Kind == TNumberRunCursor::TKind::Double) {
                if (!std::isfinite(e.Double)) return false;
                APut(k, static_cast<float>(e.Double));
            } else {
                APut(k, static_cast<float>(static_cast<double>(e.Int32)));
            }
        }
        return true;
    }
    // Compact text (a comma alone between elements) is read by the loop
    // below; at anything else the element reader takes over where it stands.
    int k = 0;
    TJsonPlace place = TJsonPlace::First;
    while (k < ACount && p != end) {
        // Here an element starts, unless the text is not compact.
        const char c = *p;
        float f;
        if (DecimalDetail::IsDigit(c) && end - p >= 2 && p[1] == ',') {
#if defined(__SSE2__)
            // Eight digits alone, each followed by a comma, as runs of
            // zeros and ones mostly come.
            if (end - p >= 16 && ACount - k >= 8) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0'));
                const int digits = _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d));
                const int commas = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')));
                if ((digits & 0x5555) == 0x5555 && (commas & 0xAAAA) == 0xAAAA) {
                    const __m128i values = _mm_and_si128(d, _mm_set1_epi16(0x00FF));
                    alignas(16) float eight[8];
                    _mm_store_ps(eight, _mm_cvtepi32_ps(_mm_unpacklo_epi16(values, _mm_setzero_si128())));
                    _mm_store_ps(eight + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(values, _mm_setzero_si128())));
                    for (int i = 0; i < 8; ++i) APut(k + i, eight[i]);
                    k += 8;
                    p += 16;
                    place = TJsonPlace::AfterComma;
                    continue;
                }
            }
#endif
            f = static_cast<float>(c - '0');
            ++p;
        } else if (DecimalDetail::IsDigit(c) || c == '-') {
            const TDecimalRead r = ReadJsonSingle(p, end, f);
            if (r == TDecimalRead::OutOfRange) return false;
            if (r != TDecimalRead::Read) break;
        } else {
            break;
        }
        APut(k, f);
        ++k;
        place = TJsonPlace::AfterElement;
        if (p == end || *p != ',') break;
        ++p;
        place = TJsonPlace::AfterComma;
    }
    TJsonElements elements(p, end, place);
    for (; k < ACount; ++k) {
        if (!elements.Next()) return false;
        float f;
        if (elements.Null()) APut(k, std::numeric_limits<float>::quiet_NaN());
        else if (elements.Single(f) == TDecimalRead::Read) APut(k, f);
        else return false;
    }
    return FinishJson(elements, ACount, ARun.Count);
}

// The first ACount elements of a run as indices, handed to APut(k, value);
// false as soon as APut answers false.
template <class F>
bool RunIndices(const TNumberRun& ARun, int ACount, F&& APut) noexcept {
    const char* p = ARun.Bytes.data();
    const char* const end = p + ARun.Bytes.size();
    if (ARun.Encoding == TNumberRun::TEncoding::Bson) {
        for (int k = 0; k < ACount; ++k) {
            TNumberRunCursor::TElement e;
            p = BsonNumber(p, end, e);
            std::uint32_t index;
            if (e.Kind == TNumberRunCursor::TKind::Double) {
                const double d = e.Double;
                // A whole double below 10^9 has the text of up to nine digits.
                if (!(d >= 0.0 && d < 1e9 && !std::signbit(d) && d == std::floor(d))) return false;
                index = static_cast<std::uint32_t>(d);
            } else {
                if (e.Int32 < 0) return false;
                index = static_cast<std::uint32_t>(e.Int32);
            }
            if (!APut(k, index)) return false;
        }
        return true;
    }
    // Compact text: up to seven digits (no leading zero), then a comma, read
    // eight bytes at a time; anything else goes to the element reader.
    int k = 0;
    TJsonPlace place = TJsonPlace::First;
    for (; k < ACount && end - p >= 8; ++k) {
        std::uint64_t index = 0;
        const int n = DecimalDetail::TakeDigits(p, index);
        if (n == 0 || n == 8 || p[n] != ',' || (n > 1 && *p == '0')) break;
        if (!APut(k, static_cast<std::uint32_t>(index))) return false;
        p += n + 1;
        place = TJsonPlace::AfterComma;
    }
    TJsonElements elements(p, end, place);
    for (; k < ACount; ++k) {
        std::uint32_t index;
        if (!elements.Next() || !elements.NineDigits(index) || !APut(k, index)) return false;
    }
    return FinishJson(elements, ACount, ARun.Count);
}

}  // namespace

bool TNumberRunCursor::Next(TElement& AElement) noexcept {
    if (FEncoding == TNumberRun::TEncoding::Bson) {
        if (FAt >= FEnd) return false;
        FAt = BsonNumber(FAt, FEnd, AElement);
        ++FSeen;
        return true;
    }
    if (FFailed) return false;
    const auto fail = [this] {
        FFailed = true;
        return false;
    };
    const char* p = SkipBlanks(FAt, FEnd);
    if (p == FEnd) return false;
    if (FSeen > 0) {
        if (*p != ',') return fail();
        p = SkipBlanks(p + 1, FEnd);
        if (p == FEnd) return fail();
    }
    if (*p == 'n') {
        if (FEnd - p < 4 || std::memcmp(p, "null", 4) != 0) return fail();
        AElement.Kind = TKind::Null;
        FAt = p + 4;
    } else {
        const char* const start = p;
        double d;
        // Beyond the range of doubles: left to the tree, as the parser
        // refuses the largest.
        if (ReadJsonNumber(p, FEnd, d) != TDecimalRead::Read) return fail();
        AElement.Kind = TKind::Text;
        AElement.Text = std::string_view(start, static_cast<std::size_t>(p - start));
        FAt = p;
    }
    ++FSeen;
    return true;
}

bool TNumberRunCursor::Finish() noexcept {
    if (FEncoding == TNumberRun::TEncoding::Bson) return true;  // checked when kept
    TElement e;
    while (Next(e)) {
    }
    return !FFailed && FSeen == FCount;
}

bool ReadRunSingles(const TNumberRun& ARun, int ATuple, int ATuples, std::byte* AOut, std::size_t AStride) noexcept {
    const int count = ATuple * ATuples;
    if (ATuples <= 0) return TNumberRunCursor(ARun).Finish();
    if (ARun.DecodeFailed) return false;
    if (ARun.Singles != nullptr) {
        const std::size_t tuple = sizeof(float) * static_cast<std::size_t>(ATuple);
        for (int k = 0; k < ATuples; ++k) std::memcpy(AOut + AStride * static_cast<std::size_t>(k), ARun.Singles + k * ATuple, tuple);
        return true;
    }
    // The values come in order: each goes to the next place of its tuple.
    std::byte* tuple = AOut;
    int member = 0;
    return RunSingles(ARun, count, [&](int, float f) {
        std::memcpy(tuple + sizeof(float) * static_cast<std::size_t>(member), &f, sizeof f);
        if (++member == ATuple) {
            member = 0;
            tuple += AStride;
        }
    });
}

bool ReadRunIndices(const TNumberRun& ARun, int ACount, bool AWide, std::byte* AOut) noexcept {
    if (ARun.DecodeFailed) return false;
    if (AWide) {
        if (ARun.Indices != nullptr) {
            std::memcpy(AOut, ARun.Indices, sizeof(std::uint32_t) * static_cast<std::size_t>(ACount));
            return true;
        }
        return RunIndices(ARun, ACount, [&](int k, std::uint32_t index) {
            std::memcpy(AOut + 4 * static_cast<std::size_t>(k), &index, 4);
            return true;
        });
    }
    const auto narrow = [&](int k, std::uint32_t index) {
        if (index > 0xFFFFu) return false;
        const auto v = static_cast<std::uint16_t>(index);
        std::memcpy(AOut + 2 * static_cast<std::size_t>(k), &v, 2);
        return true;
    };
    if (ARun.Indices != nullptr) {
        for (int k = 0; k < ACount; ++k)
            if (!narrow(k, ARun.Indices[k])) return false;
        return true;
    }
    return RunIndices(ARun, ACount, narrow);
}

void TNumberRuns::DecodeAhead(unsigned AThreads) {
    const std::size_t helpers = std::min<std::size_t>(AThreads > 0 ? AThreads - 1 : 0, FInOrder.size());
    for (std::size_t k = 0; k < helpers; ++k) {
        try {
            FAhead.emplace_back([this] { ReadAhead(); });
        } catch (...) {
            break;  // fewer threads
        }
    }
}

void TNumberRuns::ReadAhead() noexcept {
    for (std::size_t i; !FStop.load(std::memory_order_relaxed) && (i = FNextAhead.fetch_add(1)) < FInOrder.size();) {
        TEntry& e = *FInOrder[FInOrder.size() - 1 - i];
        if (e.Run.Content != TNumberRunContent::Singles && e.Run.Content != TNumberRunContent::Indices) continue;
        std::uint8_t state = Free;
        if (!e.State.compare_exchange_strong(state, Ahead, std::memory_order_acq_rel)) continue;  // taken
        const auto n = static_cast<std::size_t>(e.Run.Count);
        try {
            bool read;
            if (e.Run.Content == TNumberRunContent::Singles) {
                e.Singles.reset(new float[n]);
                float* out = e.Singles.get();
                read = RunSingles(e.Run, e.Run.Count, [out](int k, float f) { out[k] = f; });
                e.Run.Singles = out;
            } else {
                e.Indices.reset(new std::uint32_t[n]);
                std::uint32_t* out = e.Indices.get();
                read = RunIndices(e.Run, e.Run.Count, [out](int k, std::uint32_t index) {
                    out[k] = index;
                    return true;
                });
                e.Run.Indices = out;
            }
            e.Run.DecodeFailed = !read;
        } catch (...) {
            // No memory for the values: the taker reads the run itself.
        }
        if (e.Run.DecodeFailed || (e.Run.Singles == nullptr && e.Run.Indices == nullptr)) {
            e.Singles.reset();
            e.Indices.reset();
            e.Run.Singles = nullptr;
            e.Run.Indices = nullptr;
        }
        e.State.store(Decoded, std::memory_order_release);
        e.State.notify_all();
    }
}

TNumberRunContent NumberRunContent(std::string_view AName) noexcept {
    switch (AName.size()) {
        case 6:
            return AName == "Color0" || AName == "Color1" || AName == "Color2" || AName == "Color3"
                       ? TNumberRunContent::Colors
                       : TNumberRunContent::None;
        case 7:
            return AName == "Normals"   ? TNumberRunContent::Singles
                   : AName == "Indices" ? TNumberRunContent::Indices
                                        : TNumberRunContent::None;
        case 8: return AName == "Tangents" ? TNumberRunContent::Singles : TNumberRunContent::None;
        case 9:
            return AName == "Positions" || AName == "Binormals" || AName == "TexCoord0" || AName == "TexCoord1" ||
                           AName == "TexCoord2" || AName == "TexCoord3"
                       ? TNumberRunContent::Singles
                       : TNumberRunContent::None;
        default: return TNumberRunContent::None;
    }
}

bool FindJsonNumberArray(std::string_view AText, TNumberRun& ARun, std::size_t& AEnd) noexcept {
    const char* const begin = AText.data();
    const char* const end = begin + AText.size();
    if (begin == end || *begin != '[') return false;
    const char* p = begin + 1;
    std::int64_t commas = 0;
#if defined(__SSE2__)
    {
        const __m128i close = _mm_set1_epi8(']'), open = _mm_set1_epi8('['), brace = _mm_set1_epi8('{'),
                      quote = _mm_set1_epi8('"'), comma = _mm_set1_epi8(',');
        // Commas counted in byte lanes (each match subtracts -1), summed
        // before a lane could pass 255.
        __m128i lanes = _mm_setzero_si128();
        int rounds = 0;
        const auto sum = [&] {
            const __m128i s = _mm_sad_epu8(lanes, _mm_setzero_si128());
            commas += _mm_cvtsi128_si32(s) + _mm_cvtsi128_si32(_mm_srli_si128(s, 8));
            lanes = _mm_setzero_si128();
            rounds = 0;
        };
        for (; end - p >= 16; p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, close), _mm_cmpeq_epi8(v, open)),
                                              _mm_or_si128(_mm_cmpeq_epi8(v, brace), _mm_cmpeq_epi8(v, quote)));
            if (_mm_movemask_epi8(stop) != 0) break;  // the bytes before it are counted below
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, comma));
            if (++rounds == 255) sum();
        }
        sum();
    }
#endif
    for (; p < end; ++p) {
        const char c = *p;
        if (c == ']' || c == '[' || c == '{' || c == '"') break;
        if (c == ',') ++commas;
    }
    if (p == end || *p != ']') return false;
    // One element more than commas, or none between blanks.
    const std::int64_t count = commas > 0 || SkipBlanks(begin + 1, p) != p ? commas + 1 : 0;
    if (count > INT32_MAX) return false;
    ARun = TNumberRun{TNumberRun::TEncoding::JsonText, std::string_view(begin + 1, static_cast<std::size_t>(p - begin - 1)),
                      static_cast<std::int32_t>(count)};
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
