// JSON text parsing from a stream: RapidJSON's SAX reader (iterative;
// numbers keep their text) feeding TJSONTreeBuilder. Text in memory goes to
// the parser of JsonParser.cpp, which fails alike.

#include <cstring>
#include <limits>
#include <vector>

#include "framework/rtl/Json.h"
#include "framework/rtl/Streams.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclass-memaccess"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#pragma GCC diagnostic pop

namespace Fw {

// Text in memory (JsonParser.cpp); the text starts after skipped bytes of
// a byte-order mark.
std::unique_ptr<TJSONValue> ParseJSONText(std::string_view text, std::size_t skipped, TJSONValue::TParseError* error);

// Strings arrive as UTF-8 bytes; anything that is not well-formed UTF-8 is
// replaced by U+FFFD so that every string in the tree is valid text.
std::string JSONValidUtf8(std::string_view text) {
    const char* s = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    while (i < n && u[i] < 0x80) ++i;
    if (i == n) return std::string(s, n);

    std::string out;
    out.reserve(n + 8);
    out.append(s, i);
    while (i < n) {
        const unsigned c = u[i];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        std::size_t len = 0;
        auto cont = [&](std::size_t k) { return i + k < n && (u[i + k] & 0xC0) == 0x80; };
        if (c >= 0xC2 && c <= 0xDF) {
            len = cont(1) ? 2 : 0;
        } else if (c >= 0xE0 && c <= 0xEF) {
            if (cont(1) && cont(2) && !(c == 0xE0 && u[i + 1] < 0xA0) && !(c == 0xED && u[i + 1] > 0x9F)) len = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            if (cont(1) && cont(2) && cont(3) && !(c == 0xF0 && u[i + 1] < 0x90) && !(c == 0xF4 && u[i + 1] > 0x8F))
                len = 4;
        }
        if (len == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s + i, len);
            i += len;
        }
    }
    return out;
}

namespace {

std::string SanitizedUtf8(const char* s, std::size_t n) { return JSONValidUtf8(std::string_view(s, n)); }

// The reader's input: a stream read in 64 KiB pieces as the parser goes.
// It watches what passes for what the parser lets through: a zero byte
// (which the parser takes for the end of the text) and a \u escape of a low
// surrogate that does not follow a high one (the parser refuses a lone high
// surrogate only).
class TJsonInput {
public:
    typedef char Ch;

    // Reads from the stream's position to its end; a UTF-8 byte-order mark
    // at the start is skipped (Skipped() tells).
    explicit TJsonInput(TStream& stream) : FStream(&stream), FBuffer(65536), FCur(nullptr), FEnd(nullptr) {
        std::size_t have = 0;
        while (have < 3) {
            const std::int64_t n = FStream->Read(FBuffer.data() + have, static_cast<std::int64_t>(FBuffer.size() - have));
            if (n <= 0) {
                FEnded = true;
                break;
            }
            have += static_cast<std::size_t>(n);
        }
        if (have >= 3 && std::memcmp(FBuffer.data(), "\xEF\xBB\xBF", 3) == 0) FSkipped = 3;
        FStart = FCur = FEnd = FBuffer.data();
        const bool ended = FEnded;
        Accept(FBuffer.data() + FSkipped, have - FSkipped);
        if (FCur == FEnd && !ended) Fill();
    }

    Ch Peek() const { return FCur < FEnd ? *FCur : '\0'; }
    Ch Take() {
        if (FCur >= FEnd) return '\0';
        const Ch c = *FCur++;
        if (FEscape != 0 || c == '\\') Watch(c);
        if (FCur == FEnd && FStream) Fill();
        return c;
    }
    std::size_t Tell() const { return FTaken + static_cast<std::size_t>(FCur - FStart); }
    // Never called: the reader writes only when parsing in place.
    Ch* PutBegin() { return nullptr; }
    void Put(Ch) {}
    void Flush() {}
    std::size_t PutEnd(Ch*) { return 0; }

    // The offset of a zero byte in the text, or -1.
    std::int64_t ZeroAt() const noexcept { return FZeroAt; }
    bool TooLarge() const noexcept { return FTooLarge; }
    std::size_t Skipped() const noexcept { return FSkipped; }
    // True when there was not a byte of text.
    bool Empty() const noexcept { return FTaken == 0 && FCur == FEnd && FZeroAt < 0; }
    // True when a lone low surrogate was read since the last call.
    bool TakeLoneLowSurrogate() noexcept {
        const bool r = FLoneLow;
        FLoneLow = false;
        return r;
    }

private:
    // Makes the bytes [data, data + n) the current piece, cut at a zero byte
    // and at the largest text the reader's 32-bit lengths allow.
    void Accept(const char* data, std::size_t n) {
        FTaken += static_cast<std::size_t>(FEnd - FStart);
        FStart = FCur = data;
        const std::size_t room = MaxText - FTaken;
        if (n > room) {
            n = room;
            FTooLarge = true;
            FEnded = true;
        }
        if (const void* zero = std::memchr(data, 0, n)) {
            n = static_cast<std::size_t>(static_cast<const char*>(zero) - data);
            FZeroAt = static_cast<std::int64_t>(FTaken + n);
            FEnded = true;
        }
        FEnd = data + n;
    }
    void Fill() {
        if (FEnded) {
            FTaken += static_cast<std::size_t>(FEnd - FStart);
            FStart = FCur = FEnd;
            return;
        }
        const std::int64_t n = FStream->Read(FBuffer.data(), static_cast<std::int64_t>(FBuffer.size()));
        if (n <= 0) {
            FEnded = true;
            FTaken += static_cast<std::size_t>(FEnd - FStart);
            FStart = FCur = FEnd;
            return;
        }
        Accept(FBuffer.data(), static_cast<std::size_t>(n));
        if (FCur == FEnd) Fill();  // a zero byte first: nothing more comes
    }
    void Watch(Ch c) {
        if (FEscape == 0) {
            FEscape = 1;  // a backslash
        } else if (FEscape == 1) {
            FEscape = c == 'u' ? 2 : 0;
            FCode = 0;
            if (c != 'u') FAfterHigh = false;
        } else {
            const unsigned d = (c >= '0' && c <= '9')   ? static_cast<unsigned>(c - '0')
                               : (c >= 'a' && c <= 'f') ? static_cast<unsigned>(c - 'a' + 10)
                               : (c >= 'A' && c <= 'F') ? static_cast<unsigned>(c - 'A' + 10)
                                                        : 0u;
            FCode = FCode * 16 + d;
            if (++FEscape == 6) {
                FEscape = 0;
                if (FCode >= 0xDC00 && FCode <= 0xDFFF && !FAfterHigh) FLoneLow = true;
                FAfterHigh = FCode >= 0xD800 && FCode <= 0xDBFF;
            }
        }
    }

    // The reader's string lengths are 32-bit.
    static constexpr std::size_t MaxText = std::numeric_limits<rapidjson::SizeType>::max() - 1;

    TStream* FStream = nullptr;
    std::vector<char> FBuffer;
    const char* FStart = nullptr;
    const char* FCur;
    const char* FEnd;
    std::size_t FSkipped = 0;
    std::size_t FTaken = 0;  // bytes of the pieces before the current one
    std::int64_t FZeroAt = -1;
    bool FEnded = false;
    bool FTooLarge = false;
    int FEscape = 0;  // 0 outside an escape, 1 after a backslash, 2..5 in \uXXXX
    unsigned FCode = 0;
    bool FAfterHigh = false;
    bool FLoneLow = false;
};

class THandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, THandler> {
public:
    explicit THandler(TJsonInput& input) : FInput(input) {}

    bool Null() { return Do([&] { FBuilder.Null(); }); }
    bool Bool(bool b) { return Do([&] { FBuilder.Bool(b); }); }
    // Numbers arrive as their text.
    bool RawNumber(const char* str, rapidjson::SizeType length, bool) { return Number(std::string_view(str, length)); }
    bool String(const char* str, rapidjson::SizeType length, bool) {
        if (FInput.TakeLoneLowSurrogate()) return Refuse(rapidjson::kParseErrorStringUnicodeSurrogateInvalid);
        return Do([&] { FBuilder.String(SanitizedUtf8(str, length)); });
    }
    bool Key(const char* str, rapidjson::SizeType length, bool) {
        if (FInput.TakeLoneLowSurrogate()) return Refuse(rapidjson::kParseErrorStringUnicodeSurrogateInvalid);
        return Do([&] { FBuilder.Key(SanitizedUtf8(str, length)); });
    }
    bool StartObject() { return Do([&] { FBuilder.StartObject(); }); }
    bool EndObject(rapidjson::SizeType) { return Do([&] { FBuilder.EndObject(); }); }
    bool StartArray() { return Do([&] { FBuilder.StartArray(); }); }
    bool EndArray(rapidjson::SizeType) { return Do([&] { FBuilder.EndArray(); }); }

    TJSONTreeBuilder FBuilder;
    std::string FError;

private:
    bool Number(std::string_view text) {
        // The reader lets some numbers past the double range through (its
        // exponent check counts the digits only roughly); refuse them all.
        if (text.size() > 308 || HasExponent(text)) {
            double v;
            if (!TryJSONTextToDouble(text, v)) return Refuse(rapidjson::kParseErrorNumberTooBig);
        }
        return Do([&] { FBuilder.Number(text); });
    }
    static bool HasExponent(std::string_view text) noexcept {
        for (const char c : text)
            if (c == 'e' || c == 'E') return true;
        return false;
    }
    template <class F>
    bool Do(F&& f) {
        try {
            f();
            return true;
        } catch (const Exception& e) {
            FError = e.Message();
            return false;
        }
    }
    bool Refuse(rapidjson::ParseErrorCode code) {
        FError = rapidjson::GetParseError_En(code);
        return false;
    }

    TJsonInput& FInput;
};

constexpr unsigned StreamFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

std::unique_ptr<TJSONValue> Parse(TJsonInput& input, std::size_t skipped, TJSONValue::TParseError* error) {
    auto fail = [&](std::size_t offset, std::string message) -> std::unique_ptr<TJSONValue> {
        if (error) {
            error->Offset = offset + skipped;
            error->Message = std::move(message);
        }
        return nullptr;
    };
    THandler handler(input);
    rapidjson::Reader reader;
    const rapidjson::ParseResult r = reader.Parse<StreamFlags>(input, handler);
    // The reader stops at a zero byte as at the end of the text.
    if (input.ZeroAt() >= 0) return fail(static_cast<std::size_t>(input.ZeroAt()), "zero byte in JSON text");
    if (input.TooLarge()) return fail(0, "JSON text too large");
    if (r.IsError()) {
        std::string message = handler.FError.empty() ? rapidjson::GetParseError_En(r.Code()) : handler.FError;
        return fail(r.Offset(), std::move(message));
    }
    auto value = handler.FBuilder.Extract();
    if (!value) return fail(input.Tell(), "incomplete JSON text");
    return value;
}


}  // namespace

std::unique_ptr<TJSONValue> TJSONValue::ParseJSONValue(std::string_view text, TParseError* error) {
    std::size_t skipped = 0;
    if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
        text.remove_prefix(3);
        skipped = 3;
    }
    // Empty text (whose data may be null) is no document.
    if (text.empty()) {
        if (error) {
            error->Offset = skipped;
            error->Message = "empty JSON text";
        }
        return nullptr;
    }
    // The reader's string lengths are 32-bit.
    if (text.size() >= std::numeric_limits<rapidjson::SizeType>::max() - 1) {
        if (error) {
            error->Offset = 0;
            error->Message = "JSON text too large";
        }
        return nullptr;
    }
    return ParseJSONText(text, skipped, error);
}

std::unique_ptr<TJSONValue> TJSONValue::ParseJSONValue(TStream& stream, TParseError* error) {
    TJsonInput input(stream);
    if (input.Empty()) {
        if (error) {
            error->Offset = input.Skipped();
            error->Message = "empty JSON text";
        }
        return nullptr;
    }
    return Parse(input, input.Skipped(), error);
}

}  // namespace Fw
