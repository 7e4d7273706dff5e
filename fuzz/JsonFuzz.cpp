// The JSON text reader: any text parses or is refused; what parses writes
// text that parses again to the same tree, compact and indented.

#include "framework/rtl/Json.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = TavolinFuzz::AsText(data, size);
    std::unique_ptr<Fw::TJSONValue> value;
    try {
        value = Fw::TJSONValue::ParseJSONValue(text);
    } catch (const Fw::Exception&) {
        return 0;
    }
    if (!value) return 0;
    const std::string written = value->ToJSON();
    std::unique_ptr<Fw::TJSONValue> again = Fw::TJSONValue::ParseJSONValue(written);
    if (!again) TavolinFuzz::Fail("written JSON does not parse", written);
    if (again->ToJSON() != written) TavolinFuzz::Fail("written JSON reads back differently", written);
    std::unique_ptr<Fw::TJSONValue> indented = Fw::TJSONValue::ParseJSONValue(value->Format());
    if (!indented || indented->ToJSON() != written) TavolinFuzz::Fail("indented JSON reads back differently", written);
    return 0;
}
