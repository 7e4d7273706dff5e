// JSON text in memory to a tree, in one pass straight into the values.
//
// The grammar, the checks and the messages and offsets of failures are those
// of the stream reader (JsonReader.cpp), so a text fails alike whichever way
// it arrives. Number texts are checked, not converted: a number is refused
// only when it lies beyond the range of a double, as the stream reader
// refuses it. Values come from the thread's blocks with their text right
// behind them; the elements of an array wait on one shared stack until the
// array closes and then move into a vector of exactly their count. An array
// of short scalars only is written packed (see TJSONArray) into a buffer
// while it is open and copied into its block when it closes; should a
// container or a long text turn up in it, what it holds so far becomes
// values on the stack.

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/rtl/Format.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/JsonAccess.h"
#include "framework/rtl/JsonBlocks.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclass-memaccess"
#include <rapidjson/error/en.h>
#pragma GCC diagnostic pop

namespace Fw {

namespace {

using JsonBlocks::TBlockCursor;

constexpr bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

// Whether the reader refuses a number text as too big while reading it: an
// integer part that grows past a tenth of the largest double, or a positive
// exponent beyond 308 less the fraction digits it counted. The text has the
// number grammar up to where it ends.
bool ReaderRefusesNumber(std::string_view t) {
    // The text is walked in the stream reader's own order, since the refusal depends on how far
    // the digits were counted and not on the value alone. For "1e309" no fraction digit was
    // counted, so the limit is 308 and 309 is refused. For "0.1e309" one was counted, the limit
    // becomes 309 and the text passes here. Even "0e400" is refused, though its value is zero.
    std::size_t i = 0;
    const std::size_t n = t.size();
    auto digitAt = [&](std::size_t k) { return k < n && IsDigit(t[k]); };
    const bool minus = i < n && t[i] == '-';
    if (minus) ++i;
    std::uint64_t i64 = 0;
    bool useDouble = false;
    double d = 0;
    int significandDigit = 0;
    if (i < n && t[i] == '0') {
        ++i;
    } else {
        while (digitAt(i)) {
            const unsigned digit = static_cast<unsigned>(t[i] - '0');
            if (minus) {
                // Digits stay in a 64-bit integer while the next one still fits. For a negative
                // number the limit is 922337203685477580 followed by a digit up to 8, which is
                // 2^63. The unsigned branch below stops at 1844674407370955161 followed by a digit
                // up to 5, which is 2^64 - 1. The digit that does not fit is left unread for the
                // loop over doubles.
                if (i64 >= 0x0CCCCCCCCCCCCCCCull && (i64 != 0x0CCCCCCCCCCCCCCCull || t[i] > '8')) {
                    useDouble = true;
                    break;
                }
            } else if (i64 >= 0x1999999999999999ull && (i64 != 0x1999999999999999ull || t[i] > '5')) {
                useDouble = true;
                break;
            }
            i64 = i64 * 10 + digit;
            ++significandDigit;
            ++i;
        }
        if (useDouble) {
            d = static_cast<double>(i64);
            for (; digitAt(i); ++i) {
                // The test runs before a further digit is taken in, so it asks whether another
                // multiplication by ten could pass the largest double. A 1 with 308 zeros stands
                // at 1e307 before its last digit and passes; a 2 with 308 zeros stands at 2e307
                // and is refused.
                if (d >= 1.7976931348623157e307) return true;
                d = d * 10 + (t[i] - '0');
            }
        }
    }
    int expFrac = 0;
    if (i < n && t[i] == '.') {
        ++i;
        if (!useDouble) {
            while (digitAt(i)) {
                // Past 2^53 - 1 the integer could no longer be turned into a double exactly, so
                // the remaining fraction digits go on in the loop over doubles below.
                if (i64 > 0x1FFFFFFFFFFFFFull) break;
                i64 = i64 * 10 + static_cast<unsigned>(t[i] - '0');
                --expFrac;
                if (i64 != 0) ++significandDigit;
                ++i;
            }
            d = static_cast<double>(i64);
            useDouble = true;
        }
        for (; digitAt(i); ++i) {
            // Digits beyond the seventeenth significant one are skipped and not counted in
            // expFrac, so they do not raise the exponent limit either. Leading zeros of the
            // fraction do count in expFrac but not as significant digits.
            if (significandDigit < 17) {
                d = d * 10.0 + (t[i] - '0');
                --expFrac;
                if (d > 0.0) ++significandDigit;
            }
        }
    }
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        bool expMinus = false;
        if (i < n && t[i] == '+') ++i;
        else if (i < n && t[i] == '-') {
            expMinus = true;
            ++i;
        }
        if (!expMinus && digitAt(i)) {
            int exp = t[i++] - '0';
            // expFrac is zero or negative, so the limit is at least 308 and the first exponent
            // digit, read just above, needs no test of its own. Leaving at the first excess also
            // keeps exp from overflowing on a long run of digits.
            const int maxExp = 308 - expFrac;
            for (; digitAt(i); ++i) {
                exp = exp * 10 + (t[i] - '0');
                if (exp > maxExp) return true;
            }
        }
    }
    return false;
}

// Whether the stream reader refuses the number text as too big for a double.
bool NumberBeyondDouble(std::string_view text) {
    double v;
    // The second test catches what the first lets through: "2e308" has an exponent within the
    // limit of 308, so the conversion has to judge it. The converted value itself is dropped, as
    // the tree keeps the number's text.
    return ReaderRefusesNumber(text) || !TryJSONTextToDouble(text, v);
}

// A state machine without recursion: Run looks at one significant character at a time, the state
// says what may follow, and FFrames holds the open containers. A container is placed in its parent
// when it opens, a scalar as soon as it is read. On failure the parser keeps the first message and
// offset, and its destructor frees whatever was built. An instance serves one Run on the thread
// that constructed it, because FCursor belongs to that thread.
class TTextParser {
public:
    TTextParser(const char* text, std::size_t size) : FBegin(text), FCur(text), FEnd(text + size) {
        FCursor = JsonBlocks::ThreadCursor();
    }
    TTextParser(const TTextParser&) = delete;
    TTextParser& operator=(const TTextParser&) = delete;
    ~TTextParser() {
        // Staged elements are not yet in their arrays, so freeing them here cannot collide with
        // the tree under FRoot. After a successful run the list is empty.
        for (TJSONValue* v : FStaged) delete v;
        std::free(FPack);
    }

    std::unique_ptr<TJSONValue> Run();

    std::size_t ErrorOffset() const noexcept { return FErrorOffset; }
    const std::string& ErrorMessage() const noexcept { return FMessage; }

private:
    // Each state names what was read last, not what is expected. The text {"a":1} goes from Start
    // through ObjectInitial, MemberKey, KeyValueDelimiter and MemberValue to Finish. Keeping the
    // Initial states apart from the Delimiter states is what allows [] and {} but refuses a
    // closing bracket right after a comma.
    enum TState : std::uint8_t {
        Start, ObjectInitial, MemberKey, KeyValueDelimiter, MemberValue, MemberDelimiter, ArrayInitial, Element,
        ElementDelimiter, Finish
    };
    // One open container. Container does not own: the object belongs to FRoot, to its parent
    // object or to FStaged. Base marks where this array's elements begin on the shared stack;
    // those below it belong to outer arrays.
    struct TFrame {
        TJSONValue* Container;
        std::size_t Base;  // first staged element (arrays)
        bool IsArray;
        bool Plain;  // arrays: the elements so far are packed (in FPack)
    };

    // Answers nullptr so that Run can return the call directly. The methods that answer bool
    // ignore the result and return false themselves, and Run then stops without touching the
    // message.
    std::nullptr_t Fail(rapidjson::ParseErrorCode code, const char* at) {
        return Fail(rapidjson::GetParseError_En(code), at);
    }
    std::nullptr_t Fail(std::string message, const char* at) {
        FMessage = std::move(message);
        FErrorOffset = static_cast<std::size_t>(at - FBegin);
        return nullptr;
    }

    void SkipWhiteSpace() noexcept {
        while (FCur < FEnd) {
            const char c = *FCur;
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
            ++FCur;
        }
    }

    // Where the value after a finished one continues.
    TState AfterValue() const noexcept {
        // Has to be asked after the closed container's frame is popped, as it looks at the
        // innermost container still open.
        if (FFrames.empty()) return Finish;
        return FFrames.back().IsArray ? Element : MemberValue;
    }

    void Place(std::unique_ptr<TJSONValue> value) {
        if (FFrames.empty()) {
            FRoot = std::move(value);
            return;
        }
        const TFrame& f = FFrames.back();
        if (f.IsArray) {
            // The slot is made first and filled second. If growing the vector throws, value still
            // owns the element; once the slot exists, handing the pointer over cannot fail.
            FStaged.push_back(nullptr);
            FStaged.back() = value.release();
        } else {
            // Uses up the pending key. As a nested container is placed when it opens, its own keys
            // can reuse FKey without harming this one.
            TJSONValueAccess::Members(*static_cast<TJSONObject*>(f.Container)).emplace_back(std::move(FKey), std::move(value));
        }
    }

    bool Open(bool array) {
        // FFrames holds the containers already open, so exactly JSONMaxDepth levels are accepted
        // and the next bracket fails, with its own position as the offset.
        if (FFrames.size() >= static_cast<std::size_t>(JSONMaxDepth)) {
            Fail(Fw::Format("JSON nesting deeper than %d levels", JSONMaxDepth), FCur);
            return false;
        }
        std::unique_ptr<TJSONValue> c;
        if (array) c = std::make_unique<TJSONArray>();
        else c = std::make_unique<TJSONObject>();
        TJSONValue* raw = c.get();
        // Room for the frame is made before the container changes hands, so the push_back below
        // cannot throw on account of memory once the container has been placed.
        FFrames.reserve(FFrames.size() + 1);
        // Must come before Place: the earlier elements have to reach the stack ahead of the new
        // container to keep their order. It also empties FPack, which the new container, if it is
        // an array, starts to fill itself.
        if (Packing()) Unpack();
        Place(std::move(c));
        // FStaged.size() is read after Place, so a container that was itself staged for its parent
        // lies below its own Base. Every array starts out plain; objects never are.
        FFrames.push_back({raw, FStaged.size(), array, array});
        ++FCur;
        return true;
    }

    void CloseArray() {
        const TFrame f = FFrames.back();
        auto& array = *static_cast<TJSONArray*>(f.Container);
        if (f.Plain) {
            // An empty array adopts no block and stays as it was constructed.
            if (FPackCount > 0) ClosePacked(array);
            ClearPack();
        } else {
            auto& elements = TJSONValueAccess::Elements(array);
            const std::size_t n = FStaged.size() - f.Base;
            // With the room reserved, the loop below cannot throw halfway, when some elements
            // would be owned both by the array and by the stack.
            elements.reserve(n);
            for (std::size_t i = f.Base; i < FStaged.size(); ++i) elements.emplace_back(FStaged[i]);
            // Only drops the pointers, which the array owns by now. The elements of outer arrays
            // below Base stay in place.
            FStaged.resize(f.Base);
        }
        FFrames.pop_back();
        ++FCur;
    }

    // Hands a copy of the packed elements to the array, with their index
    // (the buffer serves the next array).
    void ClosePacked(TJSONArray& array) {
        const std::size_t size = TJSONValueAccess::PackedBlockSize(FPackCount, FPackSize);
        char* block = static_cast<char*>(std::malloc(size));
        if (!block) throw std::bad_alloc();
        // Packed values are moved as plain bytes, here and by realloc in ReservePack, so a packed
        // value must not hold a pointer into itself. Its text is found by its fixed distance from
        // the value. The header room before Data() is not copied.
        std::memcpy(block + Data(), FPack + Data(), FPackSize);
        // The offsets count from the first element, not from the start of the buffer, so they hold
        // in the new block unchanged.
        std::memcpy(block + TJSONValueAccess::PackedIndexOffset(FPackSize), FPackIndex.data(),
                    FPackIndex.size() * sizeof(std::uint32_t));
        TJSONValueAccess::AdoptPacked(array, block, FPackCount, FPackSize);
    }

    // Whether the innermost container is an array packing its elements.
    bool Packing() const noexcept { return !FFrames.empty() && FFrames.back().Plain; }

    void ClearPack() noexcept {
        // Packed values are forgotten without destructor calls; they hold their text inline and
        // own nothing outside the buffer. The buffer and its capacity stay for the next array.
        FPackSize = 0;
        FPackCount = 0;
        FPackIndex.clear();
    }

    // The packed elements so far become values on the stack, and the array
    // goes on as an ordinary one.
    void Unpack() {
        // The elements are copied, not moved, because a value inside FPack cannot be owned and
        // deleted singly. Afterwards Packing() answers false for this array until it closes, so
        // its later scalars go through Scalar and Place.
        FFrames.back().Plain = false;
        for (std::size_t at = 0; at < FPackSize;) {
            const char* p = FPack + Data() + at;
            const auto* v = reinterpret_cast<const TJSONValue*>(p);
            std::unique_ptr<TJSONValue> copy;
            switch (v->Kind()) {
                case TJSONKind::Null: copy = NewPlain<TJSONNull>(); break;
                case TJSONKind::True: copy = NewPlain<TJSONTrue>(); break;
                case TJSONKind::False: copy = NewPlain<TJSONFalse>(); break;
                default: {
                    const std::string_view text = static_cast<const TJSONString*>(v)->Text();
                    copy = NewText(v->Kind(), text.data(), text.size());
                    break;
                }
            }
            FStaged.push_back(nullptr);
            FStaged.back() = copy.release();
            // Elements differ in size, so the next one is found from the size of the present one.
            // This must agree with what PackInline and PackLiteral answered when the element was
            // written.
            at += TJSONArrayIterator::PackedSize(p);
        }
        ClearPack();
    }

    // Where the elements start in FPack (room for the block's header).
    static constexpr std::size_t Data() noexcept { return TJSONValueAccess::PackedDataOffset; }
    // Room in FPack for one more element.
    void ReservePack() {
        // Reserves for the longest inline text, because the element's size is not known before it
        // is parsed. PackScalar can then write without a further check.
        const std::size_t need = Data() + FPackSize + TJSONValueAccess::InlineSize(TJSONValueAccess::MaxInline);
        if (need <= FPackCapacity) return;
        std::size_t capacity = FPackCapacity ? FPackCapacity * 2 : 4096;
        while (capacity < need) capacity *= 2;
        char* grown = static_cast<char*>(std::realloc(FPack, capacity));
        if (!grown) throw std::bad_alloc();
        FPack = grown;
        FPackCapacity = capacity;
    }

    // Adds a scalar at FCur to the packing array.
    bool PackScalar();

    void CloseObject() {
        FFrames.pop_back();
        ++FCur;
    }

    std::unique_ptr<TJSONValue> NewText(TJSONKind kind, const char* text, std::size_t size) {
        // FCursor is null while the thread is shutting down; such values and texts above MaxInline
        // are left to TJSONValue::NewText. Either way the text is copied, so FText may be
        // overwritten afterwards.
        if (FCursor && size <= TJSONValueAccess::MaxInline)
            return std::unique_ptr<TJSONValue>(TJSONValueAccess::NewInline(*FCursor, kind, text, size));
        return TJSONValue::NewText(kind, std::string_view(text, size));
    }

    template <class T>
    std::unique_ptr<TJSONValue> NewPlain() {
        // Takes the memory from the same thread blocks as the inline texts, or from make_unique
        // when the thread has no cursor.
        if (FCursor) return std::unique_ptr<TJSONValue>(::new (FCursor->Allocate(sizeof(T))) T());
        return std::make_unique<T>();
    }

    bool Literal(const char* word, std::size_t length) {
        // The caller has already matched the first letter, so it is passed over unchecked. A
        // failure points at the first byte that differs: "nul]" fails at the bracket. What follows
        // a complete word is left to Run, which refuses the x of "nullx".
        ++FCur;
        for (std::size_t i = 1; i < length; ++i) {
            if (FCur >= FEnd || *FCur != word[i]) {
                Fail(rapidjson::kParseErrorValueInvalid, FCur);
                return false;
            }
            ++FCur;
        }
        return true;
    }

    // Checks the number at FCur and moves past it; its text in FText.
    bool Number();
    // Reads a string at the opening quote into FText (which may point into
    // the text itself or at FScratch).
    bool String();
    bool Scalar(std::unique_ptr<TJSONValue>& out);
    bool Finished(TState state);

    const char* const FBegin;
    const char* FCur;
    const char* const FEnd;
    TBlockCursor* FCursor = nullptr;
    std::unique_ptr<TJSONValue> FRoot;
    std::vector<TFrame> FFrames;
    std::vector<TJSONValue*> FStaged;  // owned elements of the open arrays
    // The packed elements of the innermost array while it packs them, and
    // the offset of every index step's element.
    char* FPack = nullptr;
    // FPackSize counts the bytes of the elements alone, while FPackCapacity is that of the whole
    // buffer with the header room in front.
    std::size_t FPackSize = 0;
    std::size_t FPackCapacity = 0;
    std::size_t FPackCount = 0;
    std::vector<std::uint32_t> FPackIndex;
    // The key of the member being read. One is enough, since Place moves it out before any deeper
    // key is read.
    std::string FKey;
    std::string FScratch;
    // Points into the input or at FScratch, so it is good only until the next token is read;
    // whoever needs the text longer copies it.
    std::string_view FText;
    std::size_t FErrorOffset = 0;
    std::string FMessage;
};

// Also the place where a character that can begin no value ends up, which is then refused as an
// invalid value. FCur moves only on success. The caller has made sure that there is a byte at
// FCur.
bool TTextParser::Number() {
    const char* const start = FCur;
    const char* p = FCur;
    if (*p == '-') ++p;
    // A leading zero stands alone, so "01" is read as the number 0. Run then meets the 1 where a
    // comma, a closing bracket or the end should be, and refuses it there.
    if (p < FEnd && *p == '0') {
        ++p;
    } else if (p < FEnd && *p >= '1' && *p <= '9') {
        ++p;
        while (p < FEnd && IsDigit(*p)) ++p;
    } else {
        Fail(rapidjson::kParseErrorValueInvalid, p);
        return false;
    }
    bool checkRange = false;
    if (p < FEnd && *p == '.') {
        const char* point = p;
        ++p;
        if (p >= FEnd || !IsDigit(*p)) {
            // The reader may have refused the integer part on the way.
            if (point - start > 308 && ReaderRefusesNumber(std::string_view(start, static_cast<std::size_t>(point - start))))
                Fail(rapidjson::kParseErrorNumberTooBig, start);
            else
                Fail(rapidjson::kParseErrorNumberMissFraction, p);
            return false;
        }
        while (p < FEnd && IsDigit(*p)) ++p;
    }
    if (p < FEnd && (*p == 'e' || *p == 'E')) {
        const char* e = p;
        ++p;
        if (p < FEnd && (*p == '+' || *p == '-')) ++p;
        if (p >= FEnd || !IsDigit(*p)) {
            if (e - start > 308 && ReaderRefusesNumber(std::string_view(start, static_cast<std::size_t>(e - start))))
                Fail(rapidjson::kParseErrorNumberTooBig, start);
            else
                Fail(rapidjson::kParseErrorNumberMissExponent, p);
            return false;
        }
        while (p < FEnd && IsDigit(*p)) ++p;
        checkRange = true;
    }
    const std::size_t length = static_cast<std::size_t>(p - start);
    // The range needs testing only with an exponent or with more than 308 characters: 308 digits
    // stay below 1e308, which a double still holds. Usual numbers thus skip the costly check. The
    // same bound guards the two refusals above.
    if ((checkRange || length > 308) && NumberBeyondDouble(std::string_view(start, length))) {
        Fail(rapidjson::kParseErrorNumberTooBig, start);
        return false;
    }
    FText = std::string_view(start, length);
    FCur = p;
    return true;
}

// Writes one scalar straight behind the last in FPack, or turns the array into an ordinary one
// when the text does not suit. In both cases the element has been added when it answers true, so
// Run goes on in state Element either way.
bool TTextParser::PackScalar() {
    ReservePack();
    // Taken after ReservePack, which may move the buffer.
    char* const at = FPack + Data() + FPackSize;
    std::size_t size;
    switch (*FCur) {
        case 'n':
            if (!Literal("null", 4)) return false;
            size = TJSONValueAccess::PackLiteral(at, TJSONKind::Null);
            break;
        case 't':
            if (!Literal("true", 4)) return false;
            size = TJSONValueAccess::PackLiteral(at, TJSONKind::True);
            break;
        case 'f':
            if (!Literal("false", 5)) return false;
            size = TJSONValueAccess::PackLiteral(at, TJSONKind::False);
            break;
        default: {
            const bool string = *FCur == '"';
            if (!(string ? String() : Number())) return false;
            const TJSONKind kind = string ? TJSONKind::String : TJSONKind::Number;
            // A long text, or a block that would grow past what its offsets
            // can hold: the array goes on unpacked.
            if (FText.size() > TJSONValueAccess::MaxInline || FPackSize > 0x7FFFF000u) {
                // Unpack comes first so that the earlier elements precede this one on the stack.
                // It leaves FText alone, as it touches neither the input nor FScratch.
                Unpack();
                Place(NewText(kind, FText.data(), FText.size()));
                return true;
            }
            size = TJSONValueAccess::PackInline(at, kind, FText.data(), FText.size());
            break;
        }
    }
    // Recorded before FPackSize grows, so it is the offset at which this element begins. The first
    // element and every PackIndexStep-th after it are noted, which gives as many entries as
    // PackedBlockSize makes room for.
    if (FPackCount % TJSONValueAccess::PackIndexStep == 0) FPackIndex.push_back(static_cast<std::uint32_t>(FPackSize));
    FPackSize += size;
    ++FPackCount;
    return true;
}

// Two ways through: a plain text becomes a view of the input without a copy, anything else is
// built up in FScratch. The caller has seen the opening quote at FCur.
bool TTextParser::String() {
    const char* p = FCur + 1;
    const char* const first = p;
    // Plain ASCII without escapes is taken where it lies.
    while (p < FEnd) {
        const unsigned char c = static_cast<unsigned char>(*p);
        // Bytes from 0x80 on leave the quick way too, as they must go through JSONValidUtf8.
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
        ++p;
    }
    if (p < FEnd && *p == '"') {
        FText = std::string_view(first, static_cast<std::size_t>(p - first));
        FCur = p + 1;
        return true;
    }
    // Keeps the plain part already scanned; the loop goes on from the byte that stopped the scan.
    FScratch.assign(first, static_cast<std::size_t>(p - first));
    bool nonAscii = false, loneLow = false;
    for (;;) {
        if (p >= FEnd) {
            Fail(rapidjson::kParseErrorStringMissQuotationMark, p);
            return false;
        }
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c == '"') {
            ++p;
            break;
        }
        if (c == '\\') {
            const char* escape = p;
            ++p;
            // At the end of the text the zero stands for "no character". It matches no escape, so
            // a backslash as the last byte fails as an invalid escape, reported at the backslash.
            const char e = p < FEnd ? *p : '\0';
            char simple = 0;
            switch (e) {
                case '"': simple = '"'; break;
                case '\\': simple = '\\'; break;
                case '/': simple = '/'; break;
                case 'b': simple = '\b'; break;
                case 'f': simple = '\f'; break;
                case 'n': simple = '\n'; break;
                case 'r': simple = '\r'; break;
                case 't': simple = '\t'; break;
                default: break;
            }
            if (simple) {
                FScratch.push_back(simple);
                ++p;
                continue;
            }
            if (e != 'u') {
                Fail(rapidjson::kParseErrorStringEscapeInvalid, escape);
                return false;
            }
            ++p;
            auto hex4 = [&](unsigned& code) {
                code = 0;
                for (int k = 0; k < 4; ++k) {
                    const char h = p < FEnd ? *p : '\0';
                    unsigned v;
                    if (h >= '0' && h <= '9') v = static_cast<unsigned>(h - '0');
                    else if (h >= 'a' && h <= 'f') v = static_cast<unsigned>(h - 'a' + 10);
                    else if (h >= 'A' && h <= 'F') v = static_cast<unsigned>(h - 'A' + 10);
                    else return false;
                    code = code * 16 + v;
                    ++p;
                }
                return true;
            };
            unsigned cp;
            if (!hex4(cp)) {
                Fail(rapidjson::kParseErrorStringUnicodeEscapeInvalidHex, escape);
                return false;
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                if (!(p + 1 < FEnd && p[0] == '\\' && p[1] == 'u')) {
                    Fail(rapidjson::kParseErrorStringUnicodeSurrogateInvalid, escape);
                    return false;
                }
                p += 2;
                unsigned low;
                if (!hex4(low)) {
                    Fail(rapidjson::kParseErrorStringUnicodeEscapeInvalidHex, escape);
                    return false;
                }
                if (low < 0xDC00 || low > 0xDFFF) {
                    Fail(rapidjson::kParseErrorStringUnicodeSurrogateInvalid, escape);
                    return false;
                }
                cp = (((cp - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                // Only noted, so that another failure further on in the string is reported first.
                // The bytes appended for it do not get out, because the string is refused at its
                // end.
                loneLow = true;
            }
            // Writes the code point as UTF-8 in one to four bytes: 0xE9 becomes C3 A9 and 0x20AC
            // becomes E2 82 AC. nonAscii stays unset, as it concerns raw bytes of the input only.
            if (cp < 0x80) {
                FScratch.push_back(static_cast<char>(cp));
            } else if (cp < 0x800) {
                FScratch.push_back(static_cast<char>(0xC0 | (cp >> 6)));
                FScratch.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            } else if (cp < 0x10000) {
                FScratch.push_back(static_cast<char>(0xE0 | (cp >> 12)));
                FScratch.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                FScratch.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            } else {
                FScratch.push_back(static_cast<char>(0xF0 | (cp >> 18)));
                FScratch.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
                FScratch.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                FScratch.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            }
            continue;
        }
        if (c < 0x20) {
            // A raw control character must be escaped in JSON. A zero byte counts as the end of
            // the text, hence the message about a missing quote.
            Fail(c == 0 ? rapidjson::kParseErrorStringMissQuotationMark : rapidjson::kParseErrorStringEscapeInvalid, p);
            return false;
        }
        if (c >= 0x80) nonAscii = true;
        // A run of plain bytes.
        const char* run = p;
        // The first byte has passed the tests above, so it is taken unseen and each round moves
        // forward by at least one byte.
        ++p;
        while (p < FEnd) {
            const unsigned char r = static_cast<unsigned char>(*p);
            if (r < 0x20 || r == '"' || r == '\\') break;
            if (r >= 0x80) nonAscii = true;
            ++p;
        }
        FScratch.append(run, static_cast<std::size_t>(p - run));
    }
    // The reader refuses a low surrogate without its high one once the
    // string is complete.
    if (loneLow) {
        Fail(rapidjson::kParseErrorStringUnicodeSurrogateInvalid, p);
        return false;
    }
    if (nonAscii) FScratch = JSONValidUtf8(FScratch);
    FText = FScratch;
    FCur = p;
    return true;
}

// A value that is not a container, at FCur.
bool TTextParser::Scalar(std::unique_ptr<TJSONValue>& out) {
    switch (*FCur) {
        case 'n':
            if (!Literal("null", 4)) return false;
            out = NewPlain<TJSONNull>();
            return true;
        case 't':
            if (!Literal("true", 4)) return false;
            out = NewPlain<TJSONTrue>();
            return true;
        case 'f':
            if (!Literal("false", 5)) return false;
            out = NewPlain<TJSONFalse>();
            return true;
        case '"':
            if (!String()) return false;
            out = NewText(TJSONKind::String, FText.data(), FText.size());
            return true;
        default:
            if (!Number()) return false;
            out = NewText(TJSONKind::Number, FText.data(), FText.size());
            return true;
    }
}

// The failure for text that ends in the given state.
bool TTextParser::Finished(TState state) {
    // Text may end only after a complete root value. The default covers the states that wait for a
    // value, so "[", "[1," and the text {"a": all fail as an invalid value at the end.
    switch (state) {
        case Finish: return true;
        case Start: Fail(rapidjson::kParseErrorDocumentEmpty, FCur); break;
        case ObjectInitial:
        case MemberDelimiter: Fail(rapidjson::kParseErrorObjectMissName, FCur); break;
        case MemberKey: Fail(rapidjson::kParseErrorObjectMissColon, FCur); break;
        case MemberValue: Fail(rapidjson::kParseErrorObjectMissCommaOrCurlyBracket, FCur); break;
        case Element: Fail(rapidjson::kParseErrorArrayMissCommaOrSquareBracket, FCur); break;
        default: Fail(rapidjson::kParseErrorValueInvalid, FCur); break;
    }
    return false;
}

std::unique_ptr<TJSONValue> TTextParser::Run() {
    TState state = Start;
    std::unique_ptr<TJSONValue> value;
    for (;;) {
        SkipWhiteSpace();
        if (FCur >= FEnd) {
            if (!Finished(state)) return nullptr;
            // The root was placed here when its bracket or scalar was read, but it is given out
            // only now, after nothing except white space followed it.
            return std::move(FRoot);
        }
        const char c = *FCur;
        switch (state) {
            case Start:
            case ArrayInitial:
            case ElementDelimiter:
            case KeyValueDelimiter:
                if (c == '[' || c == '{') {
                    if (!Open(c == '[')) return nullptr;
                    state = c == '[' ? ArrayInitial : ObjectInitial;
                } else if (c == ']' && state == ArrayInitial) {
                    // Allowed directly after the opening bracket only; in "[1,]" the state is
                    // ElementDelimiter, so the bracket falls to the next branch and is refused.
                    CloseArray();
                    state = AfterValue();
                } else if (c == ']' || c == '}' || c == ',' || c == ':') {
                    return Fail(state == Start ? rapidjson::kParseErrorDocumentEmpty : rapidjson::kParseErrorValueInvalid,
                                FCur);
                } else if (Packing()) {
                    if (!PackScalar()) return nullptr;
                    state = Element;
                } else {
                    // Reached for the root, for a member's value and for arrays no longer packed.
                    // Place must come before AfterValue only in sequence, not for its result: a
                    // scalar opens no frame.
                    if (!Scalar(value)) return nullptr;
                    Place(std::move(value));
                    state = AfterValue();
                }
                break;
            case Element:
                if (c == ',') {
                    ++FCur;
                    state = ElementDelimiter;
                } else if (c == ']') {
                    CloseArray();
                    state = AfterValue();
                } else {
                    return Fail(rapidjson::kParseErrorArrayMissCommaOrSquareBracket, FCur);
                }
                break;
            case MemberValue:
                if (c == ',') {
                    ++FCur;
                    state = MemberDelimiter;
                } else if (c == '}') {
                    CloseObject();
                    state = AfterValue();
                } else {
                    return Fail(rapidjson::kParseErrorObjectMissCommaOrCurlyBracket, FCur);
                }
                break;
            case ObjectInitial:
            case MemberDelimiter:
                if (c == '"') {
                    if (!String()) return nullptr;
                    // Copied because FText may point at FScratch, which a string value would
                    // overwrite before the member is placed.
                    FKey.assign(FText.data(), FText.size());
                    state = MemberKey;
                } else if (c == '}' && state == ObjectInitial) {
                    CloseObject();
                    state = AfterValue();
                } else {
                    return Fail(rapidjson::kParseErrorObjectMissName, FCur);
                }
                break;
            case MemberKey:
                if (c != ':') return Fail(rapidjson::kParseErrorObjectMissColon, FCur);
                ++FCur;
                state = KeyValueDelimiter;
                break;
            case Finish: return Fail(rapidjson::kParseErrorDocumentRootNotSingular, FCur);
        }
    }
}

}  // namespace

// Answers the tree, or nullptr with error filled in if the caller passed one. skipped is added to
// either offset, so a failure at byte 5 with 3 skipped is reported as 8. Running out of memory is
// not reported this way but leaves as an exception.
std::unique_ptr<TJSONValue> ParseJSONText(std::string_view text, std::size_t skipped, TJSONValue::TParseError* error) {
    TTextParser parser(text.data(), text.size());
    auto value = parser.Run();
    if (value) return value;
    if (error) {
        // The reader takes a zero byte for the end of the text.
        if (const void* zero = std::memchr(text.data(), 0, text.size())) {
            error->Offset = static_cast<std::size_t>(static_cast<const char*>(zero) - text.data()) + skipped;
            error->Message = "zero byte in JSON text";
        } else {
            error->Offset = parser.ErrorOffset() + skipped;
            error->Message = parser.ErrorMessage();
        }
    }
    return nullptr;
}

}  // namespace Fw
