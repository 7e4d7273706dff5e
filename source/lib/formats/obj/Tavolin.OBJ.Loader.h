#pragma once
// The loader of Wavefront OBJ files (".obj"): reuses the model definition an
// asset package already keeps for the file, or reads the stream into a new
// OBJ model and, with a package, keeps it in the package's model asset.

#include "lib/definitions/Tavolin.Loader.h"

namespace Tavolin {

class TTavolinLoaderOBJ : public TTavolinLoader {
    FW_CLASS(TTavolinLoaderOBJ, TTavolinLoader)
public:
    // A failing read leaves nothing behind: the model is freed and a model
    // asset the load added to the package is removed again.
    TModelDef* LoadModelDefFromStream(Fw::TStream& AStream, const TTavolinLoadOptions& AOptions) override;
    using TTavolinLoader::LoadModelDefFromStream;
};

namespace OBJLoader {
// Start-up resets the model counter, creates the loader and adds it to the
// loader registry under ".obj"; shut-down removes and frees it.
void Initialize();
void Finalize();
TTavolinLoaderOBJ* Loader();
// The number the last model read took ("OBJModel<n>").
int ModelCounter();
}  // namespace OBJLoader

}  // namespace Tavolin
