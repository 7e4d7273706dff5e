#pragma once
// The loader of glTF documents (".gltf"): reuses the definition an asset
// package already holds for the file, or reads the document into a new
// model definition and, with a package, keeps it in a model asset.

#include "lib/definitions/Tavolin.Loader.h"

namespace Tavolin {

class TTavolinLoaderGLTF : public TTavolinLoader {
    FW_CLASS(TTavolinLoaderGLTF, TTavolinLoader)
public:
    // Buffers and images are located relative to the options' PathOrUID; a
    // stream stored under "BIN" in the options serves as the buffer that has
    // no "uri". A model asset this load added to the package is removed
    // again when the read fails.
    TModelDef* LoadModelDefFromStream(Fw::TStream& AStream, const TTavolinLoadOptions& AOptions) override;
    using TTavolinLoader::LoadModelDefFromStream;
};

namespace GLTFLoader {
// Start-up resets the model counter and registers the loader under ".gltf";
// shut-down removes and frees it.
void Initialize();
void Finalize();
}  // namespace GLTFLoader

}  // namespace Tavolin
