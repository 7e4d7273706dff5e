/*
 * Holds JSON trees in memory and writes them as text; numbers are kept as their text and converted
 * only when asked. Small values come from per-thread blocks, and freeing works out size and
 * destructor from a value's kind and flags, since values have no virtual table. An array may hold
 * its elements packed in one block, which is unpacked before the first change. Copying, freeing
 * and writing use work lists instead of recursion. Trees grow through AddPair and Add, or event by
 * event through the builder, whose calls must nest as the text does.
 */
#include "framework/rtl/Json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "framework/rtl/Format.h"
#include "framework/rtl/JsonAccess.h"
#include "framework/rtl/JsonBlocks.h"

namespace Fw {

// ---------------------------------------------------------------------------
// Numbers

namespace {

bool ParseHex(std::string_view digits, std::uint64_t& value) {
    if (digits.empty()) return false;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // The end pointer must be reached, so trailing characters such as the "g" in "1g" make the
    // text invalid. More than 64 bits of value reports an error through ec.
    return r.ec == std::errc() && r.ptr == digits.data() + digits.size();
}

// Whole-number text: [sign] decimal digits, or [sign] "$"/"0x" hex digits.
// Hex values give their bits (up to 64); negative hex values are negated.
bool ParseIntegerText(std::string_view text, bool& negative, std::uint64_t& magnitude, bool& hex) {
    // The two flags are set on every path, but magnitude is only meaningful when the answer is
    // true; callers leave it uninitialized and must test the result first.
    negative = false;
    hex = false;
    if (text.empty()) return false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    if (text[0] == '$') {
        hex = true;
        return ParseHex(text.substr(1), magnitude);
    }
    if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        hex = true;
        return ParseHex(text.substr(2), magnitude);
    }
    // The sign has been taken off, so a second one, as in "+-5", ends here, as does leading white
    // space.
    if (text[0] < '0' || text[0] > '9') return false;
    auto r = std::from_chars(text.data(), text.data() + text.size(), magnitude, 10);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

bool TryJSONTextToInt64(std::string_view text, std::int64_t& value) {
    bool negative, hex;
    std::uint64_t m;
    if (!ParseIntegerText(text, negative, m, hex)) return false;
    // Hex text is taken as a bit pattern, so the upper half of the 64-bit range is accepted and
    // comes out negative: "$FFFFFFFFFFFFFFFF" gives -1. "-$1" is negated in unsigned arithmetic
    // and also gives -1.
    if (hex) {
        value = static_cast<std::int64_t>(negative ? (~m + 1) : m);
        return true;
    }
    if (negative) {
        // The negative side reaches one further than the positive. For "-9223372036854775808" m is
        // 2^63, which passes here; ~m + 1 is again 2^63, and the cast turns that into the smallest
        // int64 without a signed overflow.
        if (m > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) return false;
        value = static_cast<std::int64_t>(~m + 1);
    } else {
        if (m > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        value = static_cast<std::int64_t>(m);
    }
    return true;
}

namespace {

// For a decimal text that from_chars found out of range: whether its
// magnitude is below one (an underflow, which reads as zero) rather than
// beyond the largest double.
bool IsTinyDecimal(std::string_view text) {
    // Works on the digits alone, by finding the power of ten of the first significant digit and
    // adding the written exponent. The caller has already checked that the whole text is a
    // well-formed number, so any other character just ends the scan.
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    // Decimal exponent of the first significant digit.
    std::int64_t lead = 0;
    bool seenDigit = false, afterPoint = false;
    std::int64_t intDigits = 0, zerosAfterPoint = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            afterPoint = true;
        } else if (c >= '0' && c <= '9') {
            // Leading zeros before the point are not counted, so "007" has one integer digit.
            // After the point only the zeros ahead of the first significant digit matter.
            if (!afterPoint) {
                if (seenDigit || c != '0') {
                    seenDigit = true;
                    ++intDigits;
                }
            } else if (!seenDigit) {
                if (c == '0') ++zerosAfterPoint;
                else seenDigit = true;
            }
        } else {
            break;
        }
    }
    if (!seenDigit) return true;  // all zeros
    // "123" has its first digit at 10^2, so lead is 2; "0.05" has one zero after the point, so
    // lead is -2.
    lead = intDigits > 0 ? intDigits - 1 : -(zerosAfterPoint + 1);
    std::int64_t exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // Digits stop being added once the exponent has reached 100000000, so it stays below
            // 10^9 however long the text is, and the sum below cannot overflow.
            if (exponent < 100000000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    // "0.05e-400" gives -2 - 400 = -402, a tiny value; "123e400" gives 2 + 400 = 402, which is too
    // large.
    return lead + exponent < 0;
}

}  // namespace

bool TryJSONTextToDouble(std::string_view text, double& value) {
    // from_chars does not accept a leading plus sign, so it is removed first.
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty()) return false;
    auto r = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // Tested before the error code because from_chars also moves the pointer past a number that is
    // out of range. IsTinyDecimal can therefore rely on a text that was matched to its end.
    if (r.ptr != text.data() + text.size()) return false;
    if (r.ec == std::errc()) return true;
    // Too small for a double: the nearest double is zero (JSON allows such
    // texts; readers take them as 0). Too large stays an error.
    if (r.ec == std::errc::result_out_of_range && IsTinyDecimal(text)) {
        // The sign survives the underflow: "-1e-999" reads as -0.0.
        value = text[0] == '-' ? -0.0 : 0.0;
        return true;
    }
    return false;
}

// The three names for non-finite values are not JSON, but from_chars reads them back regardless of
// case. Cloning a non-finite number depends on that.
std::string JSONFloatToText(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
    // Negative zero keeps a decimal point: "-0" reads as the integer 0 elsewhere.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0";
    char buf[64];
    // Whole numbers are written as plain digits, so 1e15 becomes "1000000000000000" rather than
    // "1e+15". The bound is 2^63: below it the cast to int64 is defined, at or above it the value
    // takes the general path.
    if (value == std::trunc(value) && std::fabs(value) < 9223372036854775808.0) {
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::int64_t>(value));
        return std::string(buf, r.ptr);
    }
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    std::string s(buf, r.ptr);
    const auto e = s.find('e');
    // An exponent without a decimal point gets one: 1e19 comes from to_chars as "1e+19" and leaves
    // as "1.0e+19". Texts such as "1.5e+20" are left alone.
    if (e != std::string::npos && s.find('.') == std::string::npos) s.insert(e, ".0");
    return s;
}

// The text is stored as given and not checked here; a malformed number shows up only when
// AsDouble, AsInt64 or AsInt is called. The cast holds because NewText is asked for the Number
// kind.
std::unique_ptr<TJSONNumber> TJSONNumber::FromText(std::string_view text) {
    return std::unique_ptr<TJSONNumber>(static_cast<TJSONNumber*>(NewText(TJSONKind::Number, text).release()));
}

namespace {
template <class T>
std::string IntText(T v) {
    // The longest results, the smallest int64 and the largest uint64, take 20 characters, so
    // to_chars cannot run out of room.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}
}  // namespace

TJSONNumber::TJSONNumber(std::int32_t value) : TJSONString(TJSONKind::Number, IntText(value)) {}
TJSONNumber::TJSONNumber(std::int64_t value) : TJSONString(TJSONKind::Number, IntText(value)) {}
TJSONNumber::TJSONNumber(std::uint32_t value) : TJSONString(TJSONKind::Number, IntText(value)) {}
TJSONNumber::TJSONNumber(std::uint64_t value) : TJSONString(TJSONKind::Number, IntText(value)) {}
TJSONNumber::TJSONNumber(double value) : TJSONString(TJSONKind::Number, JSONFloatToText(value)) {
    // The flag records what the text "NaN" or "INF" means, so that writers can put null instead of
    // an invalid token without parsing the text.
    if (!std::isfinite(value)) FFlags |= NotFinite;
}

// Accepts decimal texts only. A hex number such as "$10", which AsInt64 reads as 16, raises
// EConvertError here.
double TJSONNumber::AsDouble() const {
    double v;
    if (!TryJSONTextToDouble(Text(), v))
        throw EConvertError(Fw::Format("'%s' is not a valid floating point value", std::string(Text())));
    return v;
}

std::int64_t TJSONNumber::AsInt64() const {
    std::int64_t v;
    if (!TryJSONTextToInt64(Text(), v)) throw EConvertError(Fw::Format("'%s' is not a valid integer value", std::string(Text())));
    return v;
}

// Does not go through AsInt64, because the 32-bit limits differ between hex and decimal. Hex text
// gives its 32 bits, so "$FFFFFFFF" is -1, while the decimal 4294967295 is refused.
std::int32_t TJSONNumber::AsInt() const {
    bool negative, hex;
    std::uint64_t m;
    if (ParseIntegerText(Text(), negative, m, hex)) {
        if (hex && m <= 0xFFFFFFFFu) {
            const auto bits = static_cast<std::uint32_t>(negative ? (~m + 1) : m);
            return static_cast<std::int32_t>(bits);
        }
        if (!hex && !negative && m <= 0x7FFFFFFFu) return static_cast<std::int32_t>(m);
        // Widening to 64 bits before negating lets 2147483648 become -2147483648 without
        // overflowing.
        if (!hex && negative && m <= 0x80000000u) return static_cast<std::int32_t>(-static_cast<std::int64_t>(m));
    }
    throw EConvertError(Fw::Format("'%s' is not a valid integer value", std::string(Text())));
}

// ---------------------------------------------------------------------------
// Value memory

namespace JsonBlocks {

// Parts of the block may still be poisoned from freed values, so the marking is lifted before the
// memory returns to the heap. The header was built by placement new and needs its destructor
// called by hand; free matches the aligned_alloc in NewBlock.
void FreeBlock(TBlockHeader* h) noexcept {
    UnpoisonRange(h, BlockSize);
    h->~TBlockHeader();
    std::free(h);
}

// The previous block is sealed first, because the lines below overwrite the cursor's record of it.
void TBlockCursor::NewBlock() {
    Seal();
    // Aligning a block to its own size means that rounding any address inside it down to a
    // multiple of BlockSize gives the address of its header.
    void* mem = std::aligned_alloc(BlockSize, BlockSize);
    if (!mem) throw std::bad_alloc();
    // The count starts at OwnerBias instead of zero, while the cursor keeps its own tally in
    // Allocated, which restarts at zero with each block.
    new (mem) TBlockHeader{OwnerBias};
    Block = static_cast<char*>(mem);
    Offset = BlockHeader;
    Allocated = 0;
    // Everything after the header starts out poisoned, as none of it has been handed out yet.
    PoisonRange(Block + BlockHeader, BlockSize - BlockHeader);
}

namespace {
thread_local TBlockCursor tlsBlockCursor;
}  // namespace

// Answers null once the thread's cursor is marked Gone, so every caller needs a second way to get
// memory; Allocate and NewText use a local cursor for that.
TBlockCursor* ThreadCursor() noexcept {
    TBlockCursor& cursor = tlsBlockCursor;
    return cursor.Gone ? nullptr : &cursor;
}

void* Allocate(std::size_t size) {
    if (TBlockCursor* cursor = ThreadCursor()) return cursor->Allocate(size);
    // Called during the thread's shut-down: a block of its own.
    TBlockCursor single;
    void* p = single.Allocate(size);
    // Sealing closes the block after a single allocation; the memory handed out outlives the local
    // cursor.
    single.Seal();
    return p;
}

}  // namespace JsonBlocks

using namespace JsonBlocks;

void* TJSONValue::operator new(std::size_t size) {
    // The same threshold decides in operator delete, so the size given there must equal the one
    // requested here. Otherwise heap memory would go to the blocks or the other way round.
    if (size > MaxPooled) return ::operator new(size);
    return JsonBlocks::Allocate(size);
}

void TJSONValue::operator delete(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (size > MaxPooled) {
        ::operator delete(p, size);
        return;
    }
    JsonBlocks::Free(p, size);
}

namespace {
// The bytes new gave a value of that kind (and flags).
std::size_t AllocatedSize(const TJSONValue& v) noexcept {
    // There is no virtual table to ask, so the size is rebuilt from kind and flags. It has to
    // match the size passed to operator new exactly, which also requires TJSONTrue and TJSONFalse
    // to be as large as TJSONBool.
    switch (v.Kind()) {
        case TJSONKind::Null: return sizeof(TJSONNull);
        case TJSONKind::Bool:
        case TJSONKind::True:
        case TJSONKind::False: return sizeof(TJSONBool);
        case TJSONKind::Number:
        case TJSONKind::String:
            if (TJSONValueAccess::Flags(v) & TJSONValueAccess::InlineText)
                return TJSONValueAccess::InlineSize(static_cast<const TJSONString&>(v).Text().size());
            // Also serves for numbers with separate text; the static_assert in NewText keeps
            // TJSONNumber and TJSONString the same size.
            return sizeof(TJSONString);
        case TJSONKind::Array: return sizeof(TJSONArray);
        case TJSONKind::Object: return sizeof(TJSONObject);
    }
    return sizeof(TJSONValue);
}
}  // namespace

void TJSONValue::operator delete(TJSONValue* p, std::destroying_delete_t) noexcept {
    // As a destroying delete this runs while the object is still alive, so it can read the kind
    // and call the right destructor itself. Deleting through a base pointer works without a
    // virtual destructor.
    if (!p) return;
    // Elements of a packed block belong to their array.
    if (p->FFlags & InBlock) return;
    // Kind, flags and text length are read here because none of them may be used once the
    // destructor has run.
    const std::size_t size = AllocatedSize(*p);
    switch (p->Kind()) {
        case TJSONKind::Number:
        case TJSONKind::String: static_cast<TJSONString*>(p)->~TJSONString(); break;
        case TJSONKind::Array: static_cast<TJSONArray*>(p)->~TJSONArray(); break;
        case TJSONKind::Object: static_cast<TJSONObject*>(p)->~TJSONObject(); break;
        default: p->~TJSONValue(); break;
    }
    operator delete(static_cast<void*>(p), size);
}

// ---------------------------------------------------------------------------
// String storage

void TJSONString::SetText(std::string_view text) {
    // An empty text gets no memory and no OwnText flag, so the destructor has nothing to free. A
    // text owned from before is not released in this method, so it is meant for a value that has
    // none yet.
    if (text.empty()) {
        const std::uint32_t none = 0;
        const char* empty = "";
        std::memcpy(FSize, &none, sizeof none);
        std::memcpy(FData, &empty, sizeof empty);
        return;
    }
    // The length is kept in 32 bits, so a text of 4294967295 bytes or more is refused instead of
    // being cut.
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) throw EJSONException("JSON text too large");
    char* data = static_cast<char*>(text.size() <= MaxPooled ? JsonBlocks::Allocate(text.size())
                                                                : ::operator new(text.size()));
    std::memcpy(data, text.data(), text.size());
    const auto size = static_cast<std::uint32_t>(text.size());
    // Length and pointer are copied in as bytes, which puts no alignment demand on where the value
    // lies.
    std::memcpy(FSize, &size, sizeof size);
    std::memcpy(FData, &data, sizeof data);
    // Set only after the memory has been obtained and recorded; if the allocation throws, no flag
    // claims a text that does not exist.
    FFlags |= OwnText;
}

// Without OwnText the characters are either inline, and go with the value's own memory, or the
// constant used for empty text.
TJSONString::~TJSONString() {
    if ((FFlags & OwnText) == 0) return;
    const std::string_view text = Text();
    char* data = const_cast<char*>(text.data());
    // Chooses by the same limit as SetText, so pooled text returns to its block and larger text to
    // the heap.
    if (text.size() <= MaxPooled) JsonBlocks::Free(data, text.size());
    else ::operator delete(data);
}

// Picks the layout by length. Up to MaxInline bytes the characters lie directly behind the value
// in one allocation; longer texts get a value with separately owned text. Numbers and strings
// differ only in the kind.
std::unique_ptr<TJSONValue> TJSONValue::NewText(TJSONKind kind, std::string_view text) {
    static_assert(sizeof(TJSONNumber) == sizeof(TJSONString));
    // A value is a single byte holding both its kind and its flags, so the highest kind must fit
    // in KindBits or it would spill into the flag bits.
    static_assert(sizeof(TJSONValue) == 1 && static_cast<int>(TJSONKind::Object) <= KindBits);
    const bool number = kind == TJSONKind::Number;
    if (text.size() > TJSONString::MaxInline) {
        if (number) return std::unique_ptr<TJSONValue>(new TJSONNumber(TJSONNumber::TTextTag{}, text));
        return std::make_unique<TJSONString>(text);
    }
    TBlockCursor* cursor = ThreadCursor();
    if (!cursor) {
        // During the thread's shut-down: a block of its own.
        TBlockCursor single;
        TJSONValue* v = TJSONValueAccess::NewInline(single, kind, text.data(), text.size());
        single.Seal();
        return std::unique_ptr<TJSONValue>(v);
    }
    return std::unique_ptr<TJSONValue>(TJSONValueAccess::NewInline(*cursor, kind, text.data(), text.size()));
}

// ---------------------------------------------------------------------------
// Values

namespace JsonDetail {
std::unique_ptr<TJSONValue> MakeDouble(double value) {
    // NewText would store "NaN" or "INF" without the NotFinite flag and the writers would then
    // emit it as it stands, so these values go through the constructor that sets it.
    if (!std::isfinite(value)) return std::make_unique<TJSONNumber>(value);
    return TJSONValue::NewText(TJSONKind::Number, JSONFloatToText(value));
}

std::unique_ptr<TJSONValue> MakeInt64(std::int64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return TJSONValue::NewText(TJSONKind::Number, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

std::unique_ptr<TJSONValue> MakeUInt64(std::uint64_t value) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return TJSONValue::NewText(TJSONKind::Number, std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

// Produces the True and False kinds, not Bool; code that looks at Kind must handle all three.
std::unique_ptr<TJSONValue> MakeBool(bool value) {
    if (value) return std::make_unique<TJSONTrue>();
    return std::make_unique<TJSONFalse>();
}
}  // namespace JsonDetail

const char* TJSONValue::ClassName() const noexcept {
    switch (Kind()) {
        case TJSONKind::Null: return "TJSONNull";
        case TJSONKind::Bool: return "TJSONBool";
        case TJSONKind::True: return "TJSONTrue";
        case TJSONKind::False: return "TJSONFalse";
        case TJSONKind::Number: return "TJSONNumber";
        case TJSONKind::String: return "TJSONString";
        case TJSONKind::Array: return "TJSONArray";
        case TJSONKind::Object: return "TJSONObject";
    }
    return "TJSONValue";
}

// Gives strings without quotes or escapes and numbers as their stored text. Arrays and objects
// give an empty text; ToJSON, ToString and Format write those.
std::string TJSONValue::Value() const {
    switch (Kind()) {
        case TJSONKind::Null: return "null";
        case TJSONKind::Bool:
        case TJSONKind::True:
        case TJSONKind::False: return static_cast<const TJSONBool*>(this)->AsBoolean() ? "true" : "false";
        case TJSONKind::Number:
        case TJSONKind::String: return std::string(static_cast<const TJSONString*>(this)->Text());
        case TJSONKind::Array:
        case TJSONKind::Object: return {};
    }
    return {};
}

namespace {
// Copies one level only. An array or object becomes an empty container, which Clone then fills,
// and a null pointer becomes a JSON null.
std::unique_ptr<TJSONValue> CloneScalar(const TJSONValue* v) {
    if (!v) return std::make_unique<TJSONNull>();
    switch (v->Kind()) {
        case TJSONKind::Bool: return std::make_unique<TJSONBool>(static_cast<const TJSONBool*>(v)->AsBoolean());
        case TJSONKind::True: return std::make_unique<TJSONTrue>();
        case TJSONKind::False: return std::make_unique<TJSONFalse>();
        case TJSONKind::Number: {
            const auto* n = static_cast<const TJSONNumber*>(v);
            // Text alone would lose the NotFinite flag. AsDouble reads "INF" or "NaN" back to the
            // double, and the constructor sets the flag again.
            if (!n->IsFinite()) return std::make_unique<TJSONNumber>(n->AsDouble());
            return TJSONValue::NewText(TJSONKind::Number, n->Text());
        }
        case TJSONKind::String: return TJSONValue::NewText(TJSONKind::String, static_cast<const TJSONString*>(v)->Text());
        case TJSONKind::Array: return std::make_unique<TJSONArray>();
        case TJSONKind::Object: return std::make_unique<TJSONObject>();
        case TJSONKind::Null: break;
    }
    return std::make_unique<TJSONNull>();
}
}  // namespace

// Iterative, so that trees of any depth can be copied.
std::unique_ptr<TJSONValue> TJSONValue::Clone() const {
    // Each frame pairs a source container with its still empty copy. Children are copied and
    // attached at once, and those that are containers are queued with their own copy. The order in
    // which frames are taken does not affect the result, since each copy already has its place in
    // the tree.
    auto root = CloneScalar(this);
    struct TFrame {
        const TJSONValue* Source;
        TJSONValue* Target;
    };
    std::vector<TFrame> work;
    if (root->Kind() == TJSONKind::Array || root->Kind() == TJSONKind::Object) work.push_back({this, root.get()});
    while (!work.empty()) {
        const TFrame f = work.back();
        work.pop_back();
        if (f.Source->Kind() == TJSONKind::Object) {
            const auto& src = static_cast<const TJSONObject&>(*f.Source);
            auto& dst = static_cast<TJSONObject&>(*f.Target);
            dst.Reserve(src.FMembers.size());
            for (const auto& p : src.FMembers) {
                auto c = CloneScalar(p.JsonValue());
                // Ownership moves into the parent on the next line, but the value itself stays
                // where it is, so the raw pointer can be queued.
                TJSONValue* raw = c.get();
                dst.AddPair(p.Name(), std::move(c));
                if (raw->Kind() == TJSONKind::Array || raw->Kind() == TJSONKind::Object)
                    work.push_back({p.JsonValue(), raw});
            }
        } else {
            const auto& src = static_cast<const TJSONArray&>(*f.Source);
            auto& dst = static_cast<TJSONArray&>(*f.Target);
            dst.Reserve(static_cast<std::size_t>(src.Count()));
            for (const auto& e : src) {
                auto c = CloneScalar(e.get());
                TJSONValue* raw = c.get();
                dst.Add(std::move(c));
                if (raw->Kind() == TJSONKind::Array || raw->Kind() == TJSONKind::Object) work.push_back({e.get(), raw});
            }
        }
    }
    return root;
}

// Containers tear their subtrees down without recursion, so that trees of
// any depth can be freed.
namespace {
bool IsContainer(const TJSONValue* v) {
    return v && (v->Kind() == TJSONKind::Array || v->Kind() == TJSONKind::Object);
}
}  // namespace

// One pass over the children: scalars are freed at once, containers move
// to the work list and are emptied the same way, so no destructor recurses.
TJSONObject::~TJSONObject() {
    std::vector<std::unique_ptr<TJSONValue>> work;
    TakeContainerChildren(*this, work);
    while (!work.empty()) {
        auto v = std::move(work.back());
        work.pop_back();
        // After this call v no longer holds any children, so its own destructor at the end of the
        // iteration finds nothing to descend into. That keeps the call depth constant for a tree
        // of any depth.
        TakeContainerChildren(*v, work);
    }
}

TJSONArray::~TJSONArray() {
    std::vector<std::unique_ptr<TJSONValue>> work;
    TakeContainerChildren(*this, work);
    while (!work.empty()) {
        auto v = std::move(work.back());
        work.pop_back();
        TakeContainerChildren(*v, work);
    }
    // Must come last: after an unpacking, the entries of FElements still point into this block,
    // and the loop above reads their kind and flags.
    std::free(FPacked);
}

// Frees the scalar children of an object or array and moves its container
// children into work.
namespace {

// Frees the scalar values of a container. Values of the final scalar classes
// come from the blocks; neighbours mostly share one, so a block is given
// back one count per run of its values rather than one per value.
class TScalarRelease {
public:
    TScalarRelease() = default;
    // A copy would carry the same pending count and give it back a second time.
    TScalarRelease(const TScalarRelease&) = delete;
    TScalarRelease& operator=(const TScalarRelease&) = delete;
    // Gives back the last run, which no change of block has flushed.
    ~TScalarRelease() { Flush(); }

    void Free(std::unique_ptr<TJSONValue> value) noexcept {
        TJSONValue* v = value.get();
        if (!v) return;
        switch (v->Kind()) {
            case TJSONKind::Null:
            case TJSONKind::True:
            case TJSONKind::False: break;
            case TJSONKind::Number:
            case TJSONKind::String:
                // Only values whose text lies behind them are of the exact
                // classes and own nothing else.
                if ((TJSONValueAccess::Flags(*v) & TJSONValueAccess::InlineText) == 0) return;
                break;
            default: return;  // freed the usual way
        }
        // From here on the destructor is skipped. That is possible because the kinds left own
        // nothing beyond their own bytes.
        value.release();
        // A packed element has no count in a value block; its memory goes when the array frees
        // FPacked.
        if (TJSONValueAccess::Flags(*v) & TJSONValueAccess::InBlock) return;
        Forget(v);
    }

    // A value of the blocks whose destruction does nothing.
    void Forget(TJSONValue* v) noexcept {
        // The size is worked out from the value's own bytes, so it is read before they are
        // poisoned. Nothing may look into v afterwards.
        PoisonRange(v, AllocatedSize(*v));
        TBlockHeader* h = HeaderOf(v);
        // Five values from block A followed by three from block B lead to Release(A, 5) when the
        // first B value arrives and Release(B, 3) at the final flush, two calls instead of eight.
        if (h != FBlock) {
            Flush();
            FBlock = h;
        }
        ++FCount;
    }

    void Flush() noexcept {
        // With no run pending this does nothing, so flushing before the first value or twice in a
        // row is harmless.
        if (FBlock) Release(FBlock, FCount);
        FBlock = nullptr;
        FCount = 0;
    }

private:
    TBlockHeader* FBlock = nullptr;
    std::int64_t FCount = 0;
};

}  // namespace

void TJSONValue::TakeContainerChildren(TJSONValue& v, std::vector<std::unique_ptr<TJSONValue>>& work) {
    // Lives for one call, so its destructor gives the counts back before the caller takes up the
    // next container.
    TScalarRelease release;
    if (v.Kind() == TJSONKind::Object) {
        // Pairs stay in the list with their values taken out, so this is only for containers about
        // to be destroyed.
        for (auto& p : static_cast<TJSONObject&>(v).FMembers) {
            auto child = p.ExtractValue();
            if (IsContainer(child.get())) work.push_back(std::move(child));
            else release.Free(std::move(child));
        }
    } else if (v.Kind() == TJSONKind::Array && (v.FFlags & PackedElements) != 0) {
        // Nothing to destroy: the array frees its block.
    } else if (v.Kind() == TJSONKind::Array) {
        for (auto& e : static_cast<TJSONArray&>(v).FElements) {
            if (IsContainer(e.get())) work.push_back(std::move(e));
            else release.Free(std::move(e));
        }
    }
}

TJSONPair& TJSONObject::Pairs(int index) {
    if (index < 0 || index >= Count()) throw EListError(Fw::Format("List index out of bounds (%d)", index));
    return FMembers[static_cast<std::size_t>(index)];
}

const TJSONPair& TJSONObject::Pairs(int index) const {
    if (index < 0 || index >= Count()) throw EListError(Fw::Format("List index out of bounds (%d)", index));
    return FMembers[static_cast<std::size_t>(index)];
}

// Searches in insertion order and stops at the first match. Names may repeat, since AddPair does
// not look for an existing one. The pointer should not be kept across adding or removing members.
TJSONPair* TJSONObject::Get(std::string_view name) noexcept {
    for (auto& p : FMembers)
        if (p.Name() == name) return &p;
    return nullptr;
}

const TJSONPair* TJSONObject::Get(std::string_view name) const noexcept {
    for (const auto& p : FMembers)
        if (p.Name() == name) return &p;
    return nullptr;
}

// For members a=1 and a=2 this answers the 1 and GetLastValue the 2. Null means the name is
// missing; a JSON null stored by AddPair comes back as a value object.
TJSONValue* TJSONObject::GetValue(std::string_view name) const noexcept {
    const TJSONPair* p = Get(name);
    return p ? p->JsonValue() : nullptr;
}

TJSONValue* TJSONObject::GetLastValue(std::string_view name) const noexcept {
    for (auto it = FMembers.rbegin(); it != FMembers.rend(); ++it)
        if (it->Name() == name) return it->JsonValue();
    return nullptr;
}

TJSONObject& TJSONObject::AddPair(std::string name, std::unique_ptr<TJSONValue> value) {
    // A null pointer is stored as a JSON null, so callers can pass on an empty result without a
    // test.
    if (!value) value = std::make_unique<TJSONNull>();
    FMembers.emplace_back(std::move(name), std::move(value));
    return *this;
}

TJSONObject& TJSONObject::AddPair(std::string name, std::string_view value) {
    return AddPair(std::move(name), NewText(TJSONKind::String, value));
}

TJSONObject& TJSONObject::AddObject(std::string name) {
    auto v = std::make_unique<TJSONObject>();
    // The reference is taken before ownership moves into the member list. The object itself does
    // not move, so the reference stays good as long as this object keeps the member.
    auto& ref = *v;
    AddPair(std::move(name), std::move(v));
    return ref;
}

TJSONArray& TJSONObject::AddArray(std::string name) {
    auto v = std::make_unique<TJSONArray>();
    auto& ref = *v;
    AddPair(std::move(name), std::move(v));
    return ref;
}

// Takes out the first match only, so a repeated name is still there afterwards. The caller owns
// the result; null means that no member had the name.
std::unique_ptr<TJSONValue> TJSONObject::RemovePair(std::string_view name) {
    for (auto it = FMembers.begin(); it != FMembers.end(); ++it) {
        if (it->Name() == name) {
            // The value must be taken out before erase destroys the pair that owns it.
            auto v = it->ExtractValue();
            FMembers.erase(it);
            return v;
        }
    }
    return nullptr;
}

std::unique_ptr<TJSONObject> TJSONObject::ParseJSONObject(std::string_view text) {
    auto v = ParseJSONValue(text);
    // When the top value is of another kind, v still owns the parsed tree and frees it on return.
    if (!v || v->Kind() != TJSONKind::Object) return nullptr;
    return std::unique_ptr<TJSONObject>(static_cast<TJSONObject*>(v.release()));
}

TJSONValue& TJSONArray::Items(int index) const {
    if (index < 0 || index >= Count()) throw EListError(Fw::Format("List index out of bounds (%d)", index));
    // Packed elements have no entry in FElements; they lie one behind another in the array's block
    // with differing sizes, so their address has to be looked up.
    if (FFlags & PackedElements)
        return *reinterpret_cast<TJSONValue*>(const_cast<char*>(PackedAt(static_cast<std::size_t>(index))));
    return *FElements[static_cast<std::size_t>(index)];
}

const char* TJSONArray::PackedAt(std::size_t index) const noexcept {
    const char* bytes = PackedBytes();
    // Walk on from the last lookup when it lies shortly before, else from
    // the nearest indexed element.
    const std::uint64_t last = FLastLookup.load(std::memory_order_relaxed);
    std::size_t at = static_cast<std::size_t>(last >> 32);
    std::size_t offset = static_cast<std::uint32_t>(last);
    // Tests at > index first, because the unsigned subtraction would wrap. Reading elements in
    // rising order then costs one step each. Otherwise the walk starts at an indexed element: with
    // a step of 16, index 37 would start at element 32 through index entry 2 and go on by five.
    if (at > index || index - at >= IndexStep) {
        at = index - index % IndexStep;
        offset = PackedIndex()[index / IndexStep];
    }
    for (; at < index; ++at) offset += TJSONArrayIterator::PackedSize(bytes + offset);
    FLastLookup.store((static_cast<std::uint64_t>(index) << 32) | offset, std::memory_order_relaxed);
    return bytes + offset;
}

void TJSONArray::Unpack() {
    // Every method that changes the element list calls this first, as FElements is not in use
    // while the elements are packed.
    if ((FFlags & PackedElements) == 0) return;
    std::vector<std::unique_ptr<TJSONValue>> elements;
    elements.reserve(static_cast<std::size_t>(Count()));
    // The elements are not copied: the new owners point into the block, which FPacked keeps.
    // Deleting such an element does nothing because of its InBlock flag, so the block is not freed
    // piece by piece.
    for (const auto& e : *this) elements.emplace_back(e.get());
    FElements = std::move(elements);
    // Cleared only after the walk above, which has to see the array in its packed form.
    FFlags &= static_cast<std::uint8_t>(~PackedElements);
}

void TJSONValueAccess::AdoptPacked(TJSONArray& a, char* block, std::size_t count, std::size_t bytes) noexcept {
    // Count and byte total are both stored in 32 bits, so the caller must stay within that range.
    // The header fills the first bytes of the block, which have to be left free for it.
    const TJSONArray::TPackedHeader header{static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(bytes)};
    std::memcpy(block, &header, sizeof header);
    std::free(a.FPacked);
    a.FElements.clear();
    // The array owns the block from here and releases it with std::free, so it must come from the
    // matching C allocation functions.
    a.FPacked = block;
    a.FFlags |= TJSONValue::PackedElements;
}

TJSONArray& TJSONArray::Add(std::unique_ptr<TJSONValue> value) {
    Unpack();
    if (!value) value = std::make_unique<TJSONNull>();
    FElements.push_back(std::move(value));
    return *this;
}

TJSONArray& TJSONArray::Add(std::string_view value) { return Add(NewText(TJSONKind::String, value)); }

TJSONObject& TJSONArray::AddObject() {
    auto v = std::make_unique<TJSONObject>();
    auto& ref = *v;
    Add(std::move(v));
    return ref;
}

TJSONArray& TJSONArray::AddArray() {
    auto v = std::make_unique<TJSONArray>();
    auto& ref = *v;
    Add(std::move(v));
    return ref;
}

std::unique_ptr<TJSONValue> TJSONArray::Remove(int index) {
    // The range is checked before unpacking, so a bad index leaves the array as it was.
    if (index < 0 || index >= Count()) throw EListError(Fw::Format("List index out of bounds (%d)", index));
    Unpack();
    auto it = FElements.begin() + index;
    auto v = std::move(*it);
    FElements.erase(it);
    // An element of the packed block stays there; the caller gets a copy.
    if (TJSONValueAccess::Flags(*v) & InBlock) v = v->Clone();
    return v;
}

// ---------------------------------------------------------------------------
// Writers

namespace {

const char HexDigits[] = "0123456789ABCDEF";

void AppendU16Escape(std::string& out, unsigned unit) {
    char e[6] = {'\\', 'u', HexDigits[(unit >> 12) & 15], HexDigits[(unit >> 8) & 15], HexDigits[(unit >> 4) & 15],
                 HexDigits[unit & 15]};
    out.append(e, 6);
}

// Decodes one UTF-8 sequence at s[i]; answers its length, or 0 when the
// bytes there are not a well-formed sequence.
std::size_t DecodeUtf8(const unsigned char* s, std::size_t n, std::size_t i, std::uint32_t& cp) {
    const unsigned c = s[i];
    // Checks the bound before reading, so a sequence cut off at the end of the text counts as
    // malformed.
    auto cont = [&](std::size_t k) { return i + k < n && (s[i + k] & 0xC0) == 0x80; };
    // C0 and C1 are left out as lead bytes because they could only encode values that fit in one
    // byte.
    if (c >= 0xC2 && c <= 0xDF) {
        if (!cont(1)) return 0;
        cp = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
        return 2;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        const unsigned c1 = s[i + 1];
        // A smaller second byte would be an overlong form of a code point that fits in two bytes.
        if (c == 0xE0 && c1 < 0xA0) return 0;
        // Keeps out the surrogate range D800 to DFFF, which stands for no character in UTF-8.
        if (c == 0xED && c1 > 0x9F) return 0;
        // The bytes E2 82 AC give 0x2000 | 0x80 | 0x2C = 0x20AC, the euro sign.
        cp = ((c & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        const unsigned c1 = s[i + 1];
        if (c == 0xF0 && c1 < 0x90) return 0;
        // Anything higher would lie beyond U+10FFFF, the last code point.
        if (c == 0xF4 && c1 > 0x8F) return 0;
        cp = ((c & 0x07u) << 18) | ((c1 & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
        return 4;
    }
    return 0;
}

void AppendQuoted(std::string& out, std::string_view text, bool encodeAbove127) {
    out.push_back('"');
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // Bytes that need no change are only counted and later copied in one piece. For a"b the quote
    // at 1 flushes "a", its escape is written, run moves to 2, and the final flush adds "b".
    std::size_t run = 0;  // start of the pending run of plain bytes
    std::size_t i = 0;
    auto flush = [&](std::size_t upTo) {
        if (upTo > run) out.append(text.data() + run, upTo - run);
    };
    while (i < n) {
        const unsigned char c = s[i];
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++i;
            continue;
        }
        flush(i);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default: AppendU16Escape(out, c); break;
            }
            ++i;
        } else {
            std::uint32_t cp = 0;
            const std::size_t len = DecodeUtf8(s, n, i, cp);
            if (len == 0) {
                // Not UTF-8: the replacement character stands for the byte.
                if (encodeAbove127) AppendU16Escape(out, 0xFFFD);
                else out += "\xEF\xBF\xBD";
                // Moves on by a single byte, so each byte of a broken sequence gets its own
                // replacement: E2 82 followed by "A" gives two of them and then the A.
                ++i;
            } else {
                if (!encodeAbove127) {
                    out.append(text.data() + i, len);
                } else if (cp >= 0x10000) {
                    const std::uint32_t v = cp - 0x10000;
                    AppendU16Escape(out, 0xD800 + (v >> 10));
                    AppendU16Escape(out, 0xDC00 + (v & 0x3FF));
                } else {
                    AppendU16Escape(out, cp);
                }
                i += len;
            }
        }
        run = i;
    }
    flush(n);
    out.push_back('"');
}

void AppendScalar(std::string& out, const TJSONValue* v, bool encodeAbove127) {
    if (!v) {
        out += "null";
        return;
    }
    switch (v->Kind()) {
        case TJSONKind::Null: out += "null"; break;
        case TJSONKind::Bool:
        case TJSONKind::True:
        case TJSONKind::False: out += static_cast<const TJSONBool*>(v)->AsBoolean() ? "true" : "false"; break;
        case TJSONKind::Number: {
            const auto* num = static_cast<const TJSONNumber*>(v);
            // The stored text goes out unchanged, so a number keeps its digits and notation and is
            // not rounded through a double. NaN and infinities have no JSON form and become null.
            if (num->IsFinite()) out += num->Text();
            else out += "null";
            break;
        }
        case TJSONKind::String: AppendQuoted(out, static_cast<const TJSONString*>(v)->Text(), encodeAbove127); break;
        // Containers add nothing here; WriteTree opens and closes them itself.
        default: break;
    }
}

// A line break and four blanks per level, in one append for the usual depths.
void AppendIndent(std::string& out, std::size_t level) {
    static const std::string lineStart = "\r\n" + std::string(1024, ' ');
    std::size_t n = 2 + level * 4;
    // Level 256 needs 2 + 1024 = 1026 characters and just fits. Level 300 needs 1202: the whole
    // string goes out first, then the loop adds the other 176 blanks, starting behind the line
    // break so that it is not repeated.
    if (n <= lineStart.size()) {
        out.append(lineStart.data(), n);
        return;
    }
    out.append(lineStart);
    n -= lineStart.size();
    while (n > 0) {
        const std::size_t step = n < lineStart.size() - 2 ? n : lineStart.size() - 2;
        out.append(lineStart.data() + 2, step);
        n -= step;
    }
}

// One writer for both layouts; iterative so that any depth can be written.
void WriteTree(const TJSONValue& root, std::string& out, bool encodeAbove127, bool indented,
               const TJSONValue::TArrayText* arrayText = nullptr) {
    struct TFrame {
        const TJSONValue* Container;
        std::size_t Next;
        TJSONArrayIterator Element;  // arrays: the next element
    };
    std::vector<TFrame> stack;
    const TJSONValue* v = &root;
    // Each round writes one value, then climbs the stack to the next one. For [1,2] the first
    // round writes "[" and finds 1, the second writes 1 and "," and finds 2, the third writes 2
    // and "]" and ends.
    for (;;) {
        // Write v, or open it when it is a non-empty container.
        const TJSONKind k = v ? v->Kind() : TJSONKind::Null;
        if (k == TJSONKind::Object) {
            if (static_cast<const TJSONObject*>(v)->Count() == 0) {
                out += "{}";
            } else {
                out.push_back('{');
                stack.push_back({v, 0, {}});
            }
        } else if (k == TJSONKind::Array) {
            // The callback is asked before the array is opened, and for empty arrays too. When it
            // answers true it has written the whole array, and nothing is put on the stack.
            if (arrayText != nullptr && (*arrayText)(*static_cast<const TJSONArray*>(v), out)) {
                // written by the caller
            } else if (static_cast<const TJSONArray*>(v)->Count() == 0) {
                out += "[]";
            } else {
                out.push_back('[');
                stack.push_back({v, 0, static_cast<const TJSONArray*>(v)->begin()});
            }
        } else {
            AppendScalar(out, v, encodeAbove127);
        }
        // Find the next value to write, closing finished containers.
        v = nullptr;
        // A separate flag is needed because v may be null for a value that is still to be written,
        // as "null".
        bool found = false;
        while (!stack.empty() && !found) {
            TFrame& f = stack.back();
            // The stack depth is the indentation of the children; the closing bracket stands one
            // level further out, beneath the line that opened it.
            const std::size_t level = stack.size();
            if (f.Container->Kind() == TJSONKind::Object) {
                const auto* o = static_cast<const TJSONObject*>(f.Container);
                if (f.Next < static_cast<std::size_t>(o->Count())) {
                    const TJSONPair& p = o->begin()[static_cast<std::ptrdiff_t>(f.Next)];
                    if (f.Next > 0) out.push_back(',');
                    if (indented) AppendIndent(out, level);
                    AppendQuoted(out, p.Name(), encodeAbove127);
                    out += indented ? ": " : ":";
                    v = p.JsonValue();
                    // Advanced before the child is written, so that the container goes on with the
                    // following member when the walk comes back to it.
                    ++f.Next;
                    found = true;
                } else {
                    if (indented) AppendIndent(out, level - 1);
                    out.push_back('}');
                    stack.pop_back();
                }
            } else {
                const auto* a = static_cast<const TJSONArray*>(f.Container);
                if (f.Next < static_cast<std::size_t>(a->Count())) {
                    if (f.Next > 0) out.push_back(',');
                    if (indented) AppendIndent(out, level);
                    v = (*f.Element).get();
                    ++f.Element;
                    ++f.Next;
                    found = true;
                } else {
                    if (indented) AppendIndent(out, level - 1);
                    out.push_back(']');
                    stack.pop_back();
                }
            }
        }
        if (!found) return;
    }
}

}  // namespace

// Appends to out and keeps what is already there.
void TJSONValue::WriteCompact(std::string& out, bool encodeAbove127) const {
    WriteTree(*this, out, encodeAbove127, false);
}

void TJSONValue::WriteCompact(std::string& out, bool encodeAbove127, const TArrayText& arrayText) const {
    // An empty callback is turned into a null pointer, so WriteTree does not try to call it.
    WriteTree(*this, out, encodeAbove127, false, arrayText ? &arrayText : nullptr);
}

std::string TJSONValue::ToJSON() const {
    std::string out;
    WriteTree(*this, out, true, false);
    return out;
}

std::string TJSONValue::ToString() const {
    std::string out;
    WriteTree(*this, out, false, false);
    return out;
}

namespace {

// A close upper estimate of the indented text's size (escapes aside), so
// that the text is written into one buffer instead of a growing one.
std::size_t IndentedSizeEstimate(const TJSONValue& root) {
    struct TFrame {
        const TJSONValue* Value;
        std::size_t Level;
    };
    std::vector<TFrame> work{{&root, 0}};
    // The result only sizes a reservation; a text that turns out longer, for instance through
    // escapes, still grows as usual.
    std::size_t size = 0;
    while (!work.empty()) {
        const TFrame f = work.back();
        work.pop_back();
        // Line break, indentation, separator and quotes around each value.
        size += 2 + 4 * f.Level + 4;
        const TJSONValue* v = f.Value;
        if (!v) {
            size += 4;
            continue;
        }
        switch (v->Kind()) {
            case TJSONKind::Object:
                for (const auto& p : static_cast<const TJSONObject&>(*v)) {
                    // The four extra characters are the two quotes, the colon and the blank after
                    // it.
                    size += p.Name().size() + 4;
                    work.push_back({p.JsonValue(), f.Level + 1});
                }
                break;
            case TJSONKind::Array:
                for (const auto& e : static_cast<const TJSONArray&>(*v)) work.push_back({e.get(), f.Level + 1});
                break;
            case TJSONKind::Number:
            case TJSONKind::String: size += static_cast<const TJSONString*>(v)->Text().size(); break;
            // Five is the length of "false", the longest of the words written for these kinds.
            default: size += 5; break;
        }
    }
    return size;
}

}  // namespace

std::string TJSONValue::Format() const {
    std::string out;
    out.reserve(IndentedSizeEstimate(*this));
    WriteTree(*this, out, false, true);
    return out;
}

// ---------------------------------------------------------------------------
// Tree builder

TJSONTreeBuilder::TJSONTreeBuilder() = default;
TJSONTreeBuilder::~TJSONTreeBuilder() = default;

void TJSONTreeBuilder::Place(std::unique_ptr<TJSONValue> value) {
    if (FStack.empty()) {
        // A text has one top value. Once it is complete the stack is empty again, so a second
        // value ends up here.
        if (FRoot) throw EJSONException("JSON data holds more than one top value");
        FRoot = std::move(value);
        return;
    }
    // The stack holds plain pointers to the containers still open. Their owner is the tree under
    // FRoot, into which Open places each one before pushing it.
    TJSONValue* parent = FStack.back();
    if (parent->Kind() == TJSONKind::Object) {
        // A separate flag rather than a test for an empty FKey, because an empty name is a valid
        // member name.
        if (!FHasKey) throw EJSONException("JSON object member without a name");
        static_cast<TJSONObject*>(parent)->FMembers.emplace_back(std::move(FKey), std::move(value));
        FKey.clear();
        FHasKey = false;
    } else {
        // Goes straight to FElements without unpacking, which is enough because the arrays on the
        // stack were created empty by StartArray.
        static_cast<TJSONArray*>(parent)->FElements.push_back(std::move(value));
    }
}

void TJSONTreeBuilder::Open(std::unique_ptr<TJSONValue> container) {
    // Checked before anything is placed, so the refused container leaves the tree unchanged.
    // JSONMaxDepth open containers are allowed and the next one throws.
    if (FStack.size() >= static_cast<std::size_t>(JSONMaxDepth))
        throw EJSONException(Fw::Format("JSON nesting deeper than %d levels", JSONMaxDepth));
    TJSONValue* raw = container.get();
    // Placing comes before pushing: Place needs the parent on top of the stack, and if it throws,
    // the stack does not hold a pointer to a freed container.
    Place(std::move(container));
    FStack.push_back(raw);
}

void TJSONTreeBuilder::StartObject() { Open(std::make_unique<TJSONObject>()); }
void TJSONTreeBuilder::StartArray() { Open(std::make_unique<TJSONArray>()); }

void TJSONTreeBuilder::Key(std::string name) {
    // A name is only accepted inside an object and when no other name is waiting, so two in a row
    // are refused. The member {"a":1} takes StartObject, Key, Number and EndObject.
    if (FStack.empty() || FStack.back()->Kind() != TJSONKind::Object || FHasKey)
        throw EJSONException("JSON member name out of place");
    FKey = std::move(name);
    FHasKey = true;
}

void TJSONTreeBuilder::EndObject() {
    // A waiting name means a member without its value, so the object cannot end yet.
    if (FStack.empty() || FStack.back()->Kind() != TJSONKind::Object || FHasKey)
        throw EJSONException("JSON object end out of place");
    FStack.pop_back();
}

void TJSONTreeBuilder::EndArray() {
    if (FStack.empty() || FStack.back()->Kind() != TJSONKind::Array)
        throw EJSONException("JSON array end out of place");
    FStack.pop_back();
}

void TJSONTreeBuilder::Value(std::unique_ptr<TJSONValue> value) {
    const bool container = IsContainer(value.get());
    // A finished container would bring its own levels along without passing the depth check in
    // Open.
    if (container) throw EJSONException("JSON containers are built with StartObject/StartArray");
    Place(std::move(value));
}

void TJSONTreeBuilder::String(std::string_view value) { Place(TJSONValue::NewText(TJSONKind::String, value)); }
void TJSONTreeBuilder::Number(std::string_view text) { Place(TJSONValue::NewText(TJSONKind::Number, text)); }
void TJSONTreeBuilder::Bool(bool value) { Place(JsonDetail::MakeBool(value)); }
void TJSONTreeBuilder::Null() { Place(std::make_unique<TJSONNull>()); }

std::unique_ptr<TJSONValue> TJSONTreeBuilder::Extract() {
    if (!Done()) return nullptr;
    // Moving the tree out leaves FRoot null, so the builder can take a new top value afterwards.
    return std::move(FRoot);
}

}  // namespace Fw
