// The OBJ reader: any text loads a model definition or fails with an
// exception. A model that loads is written as a native model file, which
// must load again and hold what it held.

#include <cstdlib>

#include "framework/core/RTTI.h"
#include "framework/rtl/Modules.h"
#include "framework/rtl/Streams.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ModelRoundTrip.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.h"
#include "lib/definitions/Tavolin.Exporter.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/obj/Tavolin.OBJ.Loader.h"
#include "lib/formats/obj/Tavolin.OBJ.Model.h"
#include "lib/formats/tvx/Tavolin.TVX.Loader.h"

using namespace Tavolin;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TavolinFuzz::SilenceLog();
    Fw::StartModules({{"Tavolin.DefTypes", &DefTypes::Initialize, &DefTypes::Finalize},
                      {"Tavolin.Loader", &Loader::Initialize, &Loader::Finalize},
                      {"Tavolin.Exporter", &Exporter::Initialize, &Exporter::Finalize},
                      {"Tavolin.TVX", &TVX::Initialize, &TVX::Finalize},
                      {"Tavolin.AssetsManager", &AssetsManager::Initialize, &AssetsManager::Finalize},
                      {"Tavolin.OBJ.Loader", &OBJLoader::Initialize, &OBJLoader::Finalize}});
    std::atexit([] { Fw::StopModules(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::unique_ptr<TModelDef> model;
    try {
        Fw::TBytesStream in(std::vector<std::uint8_t>(data, data + size));
        // A folder that does not exist: material libraries are not found.
        model.reset(OBJLoader::Loader()->LoadModelDefFromStream(in, TTavolinLoadOptions("/nonexistent-fuzz/fuzz.obj")));
    } catch (const Fw::Exception&) {
        return 0;
    }
    if (!model) return 0;
    TavolinFuzz::CheckWrittenModelReadsAlike(model.get(), "an OBJ model that loaded does not export and load again");
    return 0;
}
