// The model document reader (TModelDef from its JSON document): any JSON
// object reads into a model definition or fails cleanly. A model that reads
// writes a document that must read again. Reading normalises a document
// (metadata keeps "Type" and "Id" as tags, so the next document names them
// twice), so the check is that the second written document reads back to
// itself.

#include "framework/rtl/Json.h"
#include "framework/rtl/Modules.h"
#include "fuzz/FuzzSupport.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.h"

using namespace Tavolin;

namespace {

// The document of the model read from a document this program wrote.
std::string ReadWritten(const std::string& written) {
    std::unique_ptr<Fw::TJSONObject> doc = Fw::TJSONObject::ParseJSONObject(written);
    if (!doc) TavolinFuzz::Fail("a written model document is not a JSON object", written);
    try {
        TModelDef model(nullptr, nullptr);
        model.FromJSON(*doc);
        return model.ToJSON()->ToJSON();
    } catch (const Fw::Exception& e) {
        TavolinFuzz::Fail("a written model document is refused", e.Message() + "\n" + written);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TavolinFuzz::SilenceLog();
    Fw::StartModules({{"Tavolin.DefTypes", &DefTypes::Initialize, &DefTypes::Finalize}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<Fw::TJSONObject> doc;
    try {
        doc = Fw::TJSONObject::ParseJSONObject(TavolinFuzz::AsText(data, size));
    } catch (const Fw::Exception&) {
        return 0;
    }
    if (!doc) return 0;
    std::string first;
    try {
        TModelDef model(nullptr, nullptr);
        model.FromJSON(*doc);
        first = model.ToJSON()->ToJSON();
    } catch (const Fw::Exception&) {
        return 0;
    }
    const std::string second = ReadWritten(first);
    const std::string third = ReadWritten(second);
    if (third != second) TavolinFuzz::Fail("a written model document reads back differently", second + "\n" + third);
    return 0;
}
