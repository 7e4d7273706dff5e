// JSON text parsing: RapidJSON's SAX reader (iterative, numbers handed over
// as their text) feeding TJSONTreeBuilder.

#include <cstring>
#include <limits>

#include "framework/rtl/Json.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wclass-memaccess"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#include <rapidjson/error/en.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#pragma GCC diagnostic pop

namespace Fw {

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

class THandler : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, THandler> {
public:
    bool Null() { return Do([&] { FBuilder.Null(); }); }
    bool Bool(bool b) { return Do([&] { FBuilder.Bool(b); }); }
    bool RawNumber(const char* str, rapidjson::SizeType length, bool) {
        return Do([&] { FBuilder.Number(std::string(str, length)); });
    }
    bool String(const char* str, rapidjson::SizeType length, bool) {
        return Do([&] { FBuilder.String(SanitizedUtf8(str, length)); });
    }
    bool Key(const char* str, rapidjson::SizeType length, bool) {
        return Do([&] { FBuilder.Key(SanitizedUtf8(str, length)); });
    }
    bool StartObject() { return Do([&] { FBuilder.StartObject(); }); }
    bool EndObject(rapidjson::SizeType) { return Do([&] { FBuilder.EndObject(); }); }
    bool StartArray() { return Do([&] { FBuilder.StartArray(); }); }
    bool EndArray(rapidjson::SizeType) { return Do([&] { FBuilder.EndArray(); }); }

    TJSONTreeBuilder FBuilder;
    std::string FError;

private:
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
};

}  // namespace

std::unique_ptr<TJSONValue> TJSONValue::ParseJSONValue(std::string_view text, TParseError* error) {
    std::size_t skipped = 0;
    if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
        text.remove_prefix(3);
        skipped = 3;
    }
    auto fail = [&](std::size_t offset, std::string message) -> std::unique_ptr<TJSONValue> {
        if (error) {
            error->Offset = offset + skipped;
            error->Message = std::move(message);
        }
        return nullptr;
    };
    // The reader's string lengths are 32-bit.
    if (text.size() >= std::numeric_limits<rapidjson::SizeType>::max())
        return fail(0, "JSON text too large");
    // Empty text (whose data may be null) is no document.
    if (text.empty()) return fail(0, "empty JSON text");
    // A zero byte ends the reader's input; inside the text it is an error.
    if (const void* zero = std::memchr(text.data(), 0, text.size()))
        return fail(static_cast<const char*>(zero) - text.data(), "zero byte in JSON text");

    rapidjson::MemoryStream ms(text.data(), text.size());
    THandler handler;
    rapidjson::Reader reader;
    constexpr unsigned flags = rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;
    const rapidjson::ParseResult r = reader.Parse<flags>(ms, handler);
    if (r.IsError()) {
        std::string message = handler.FError.empty() ? rapidjson::GetParseError_En(r.Code()) : handler.FError;
        return fail(r.Offset(), std::move(message));
    }
    auto value = handler.FBuilder.Extract();
    if (!value) return fail(text.size(), "incomplete JSON text");
    return value;
}

}  // namespace Fw
