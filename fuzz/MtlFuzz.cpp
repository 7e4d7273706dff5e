// The MTL reader: any material library fills an OBJ model's materials or
// fails with an exception. A model whose library reads is written as a
// native model file, which must load again and hold what it held.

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
#include "lib/formats/obj/Tavolin.OBJ.Model.h"
#include "lib/formats/tvx/Tavolin.TVX.Loader.h"

using namespace Tavolin;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TavolinFuzz::SilenceLog();
    Fw::StartModules({{"Tavolin.DefTypes", &DefTypes::Initialize, &DefTypes::Finalize},
                      {"Tavolin.Loader", &Loader::Initialize, &Loader::Finalize},
                      {"Tavolin.Exporter", &Exporter::Initialize, &Exporter::Finalize},
                      {"Tavolin.TVX", &TVX::Initialize, &TVX::Finalize},
                      {"Tavolin.AssetsManager", &AssetsManager::Initialize, &AssetsManager::Finalize}});
    std::atexit([] { Fw::StopModules(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto model = std::make_unique<TOBJModel>(nullptr, nullptr);
    // Texture files are sought in a folder that does not exist.
    model->SetFilename("/nonexistent-fuzz/fuzz.obj");
    try {
        Fw::TBytesStream in(std::vector<std::uint8_t>(data, data + size));
        model->ReadMaterialLibrary(in);
    } catch (const Fw::Exception&) {
        return 0;
    }
    TavolinFuzz::CheckWrittenModelReadsAlike(model.get(), "a model whose material library read does not export and load again");
    return 0;
}
