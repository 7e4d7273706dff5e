// The JSON text reader: any text parses or is refused; what parses writes
// text that parses again to the same tree, compact and indented. Text in
// memory and the same text read from a stream (two different readers) give
// the same tree, or fail with the same message at the same offset.

#include <cstring>
#include <vector>

#include "framework/rtl/Json.h"
#include "framework/rtl/Streams.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = TavolinFuzz::AsText(data, size);
    std::unique_ptr<Fw::TJSONValue> value, streamed;
    Fw::TJSONValue::TParseError error, streamError;
    try {
        value = Fw::TJSONValue::ParseJSONValue(text, &error);
        Fw::TBytesStream stream(std::vector<std::uint8_t>(data, data + size));
        streamed = Fw::TJSONValue::ParseJSONValue(stream, &streamError);
    } catch (const Fw::Exception&) {
        return 0;
    }
    if ((value == nullptr) != (streamed == nullptr)) TavolinFuzz::Fail("memory and stream readers disagree", text);
    if (!value) {
        // A zero byte ends a stream's text where it is read, while text in
        // memory is refused for one anywhere.
        const bool zero = size > 0 && std::memchr(data, 0, size) != nullptr;
        if (!zero && (error.Message != streamError.Message || error.Offset != streamError.Offset))
            TavolinFuzz::Fail("memory and stream readers fail differently", error.Message + " / " + streamError.Message);
        return 0;
    }
    const std::string written = value->ToJSON();
    if (streamed->ToJSON() != written) TavolinFuzz::Fail("memory and stream readers build different trees", written);
    std::unique_ptr<Fw::TJSONValue> again = Fw::TJSONValue::ParseJSONValue(written);
    if (!again) TavolinFuzz::Fail("written JSON does not parse", written);
    if (again->ToJSON() != written) TavolinFuzz::Fail("written JSON reads back differently", written);
    std::unique_ptr<Fw::TJSONValue> indented = Fw::TJSONValue::ParseJSONValue(value->Format());
    if (!indented || indented->ToJSON() != written) TavolinFuzz::Fail("indented JSON reads back differently", written);
    return 0;
}
