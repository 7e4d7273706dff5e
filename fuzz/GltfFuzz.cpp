// The glTF reader: the input's text up to its first NUL byte is the
// document, the bytes after it the "BIN" buffer; it is loaded from a path in
// an empty folder, so that file names it gives find nothing. Any input loads
// a model definition or fails cleanly; a model that loads is written as a
// .tvx file, which must load again and hold what it held.

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "framework/rtl/Modules.h"
#include "framework/rtl/Streams.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/ModelRoundTrip.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.h"
#include "lib/definitions/Tavolin.Exporter.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/gltf/Tavolin.GLTF.Loader.h"
#include "lib/formats/tvx/Tavolin.TVX.Loader.h"

using namespace Tavolin;

namespace {
std::string GPath;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TavolinFuzz::SilenceLog();
    Fw::StartModules({{"Tavolin.DefTypes", &DefTypes::Initialize, &DefTypes::Finalize},
                      {"Tavolin.Loader", &Loader::Initialize, &Loader::Finalize},
                      {"Tavolin.Exporter", &Exporter::Initialize, &Exporter::Finalize},
                      {"Tavolin.TVX", &TVX::Initialize, &TVX::Finalize},
                      {"Tavolin.AssetsManager", &AssetsManager::Initialize, &AssetsManager::Finalize},
                      {"Tavolin.GLTF.Loader", &GLTFLoader::Initialize, &GLTFLoader::Finalize}});
    std::atexit([] { Fw::StopModules(); });
    const auto dir = std::filesystem::temp_directory_path() / ("gltf-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    GPath = (dir / "fuzz.gltf").string();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t textSize = nul != nullptr ? static_cast<std::size_t>(nul - data) : size;
    Fw::TBytesStream text(std::vector<std::uint8_t>(data, data + textSize));
    Fw::TBytesStream bin(nul != nullptr ? std::vector<std::uint8_t>(nul + 1, data + size) : std::vector<std::uint8_t>());
    TTavolinLoadOptions options(GPath);
    options.AddStorage("BIN", &bin);
    std::unique_ptr<TModelDef> model;
    try {
        model.reset(TTavolinLoader::GetLoaderByExtension(".gltf")->LoadModelDefFromStream(text, options));
    } catch (const Fw::Exception&) {
        return 0;
    }
    if (!model) return 0;
    TavolinFuzz::CheckWrittenModelReadsAlike(model.get(), "a model that loaded does not load again after writing");
    return 0;
}
