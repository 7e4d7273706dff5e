#pragma once
// The loader of native model files (".tvx", see Tavolin.JSON.h) and the
// start-up of the native format: its loader and exporter registered under
// ".tvx".

#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/tvx/Tavolin.JSON.h"

namespace Tavolin {

class TTavolinLoaderTVX : public TTavolinLoader {
    FW_CLASS(TTavolinLoaderTVX, TTavolinLoader)
public:
    // A new model definition read from the stream, or the one the options'
    // package already holds for the file. The header stands at the stream's
    // beginning and the body runs from offset 32 to the end; a stream shorter
    // than the header, an unknown body format, a damaged or truncated body and
    // bytes after a zipped body's compressed data fail, and nothing read so
    // far is kept.
    TModelDef* LoadModelDefFromStream(Fw::TStream& AStream, const TTavolinLoadOptions& AOptions) override;
    using TTavolinLoader::LoadModelDefFromStream;

    // The largest body read, in bytes (inflated, when zipped); a larger one
    // fails naming this limit. A zipped body is inflated at once and held
    // while it inflates to at most a few times its compressed size (its
    // compressed bytes too, unless the stream is a memory stream); a larger
    // one is parsed as it inflates, a BSON one held once in the size its
    // document states. A plain JSON body is parsed where it lies in a memory
    // stream and held once from other streams; a plain BSON body is read
    // from the stream as it goes.
    std::int64_t MaxBodySize() const noexcept { return FMaxBodySize; }
    void SetMaxBodySize(std::int64_t AValue) { FMaxBodySize = AValue; }

private:
    std::int64_t FMaxBodySize = 0x7FFFFFFF;
};

namespace TVX {
// Start-up resets the model counter, creates the loader and adds it to the
// loader registry under ".tvx", and registers the native exporter under
// ".tvx"; shut-down removes and frees the loader (the exporter lives until
// the exporter registry is freed).
void Initialize();
void Finalize();
// The loader instance while the module is started.
TTavolinLoaderTVX* NativeLoader();
}  // namespace TVX

}  // namespace Tavolin
