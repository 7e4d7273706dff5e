// The model document reader (TModelDef from its JSON document): any JSON
// object reads into a model definition or fails cleanly. A model that reads
// writes a document that must read again, to the same document.

#include "framework/rtl/Json.h"
#include "framework/rtl/Modules.h"
#include "fuzz/FuzzSupport.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.h"

using namespace Tavolin;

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
    std::string written;
    try {
        TModelDef model(nullptr, nullptr);
        model.FromJSON(*doc);
        written = model.ToJSON()->ToJSON();
    } catch (const Fw::Exception&) {
        return 0;
    }
    std::unique_ptr<Fw::TJSONObject> again = Fw::TJSONObject::ParseJSONObject(written);
    if (!again) TavolinFuzz::Fail("a written model document is not a JSON object", written);
    try {
        TModelDef model(nullptr, nullptr);
        model.FromJSON(*again);
        if (model.ToJSON()->ToJSON() != written) TavolinFuzz::Fail("a written model document reads back differently", written);
    } catch (const Fw::Exception& e) {
        TavolinFuzz::Fail("a written model document is refused", e.Message() + "\n" + written);
    }
    return 0;
}
