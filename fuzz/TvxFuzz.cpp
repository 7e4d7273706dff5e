// The native model file reader (.tvx: a 32-byte header, then a JSON or BSON
// body, plain or deflated): any bytes load a model definition or fail
// cleanly. A model that loads is written again as a .tvx file, which must
// load as well and hold what it held.

#include <cstdlib>

#include "framework/rtl/Modules.h"
#include "framework/rtl/Streams.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ModelRoundTrip.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.h"
#include "lib/definitions/Tavolin.Exporter.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/tvx/Tavolin.TVX.Loader.h"

using namespace Tavolin;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TavolinFuzz::SilenceLog();
    Fw::StartModules({{"Tavolin.DefTypes", &DefTypes::Initialize, &DefTypes::Finalize},
                      {"Tavolin.Loader", &Loader::Initialize, &Loader::Finalize},
                      {"Tavolin.Exporter", &Exporter::Initialize, &Exporter::Finalize},
                      {"Tavolin.TVX", &TVX::Initialize, &TVX::Finalize}});
    // The registries own what the modules registered: stop them at exit, so
    // the leak check at the end of a run sees nothing left over.
    std::atexit([] { Fw::StopModules(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<TModelDef> model;
    try {
        Fw::TBytesStream in(std::vector<std::uint8_t>(data, data + size));
        model.reset(TVX::NativeLoader()->LoadModelDefFromStream(in, TTavolinLoadOptions("fuzz.tvx")));
    } catch (const Fw::Exception&) {
        return 0;
    }
    if (!model) return 0;
    TavolinFuzz::CheckWrittenModelReadsAlike(model.get(), "a model that loaded does not load again after writing");
    return 0;
}
