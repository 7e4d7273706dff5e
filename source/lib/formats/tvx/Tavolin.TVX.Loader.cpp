#include "lib/formats/tvx/Tavolin.TVX.Loader.h"

#include <atomic>
#include <memory>
#include <string_view>

#include "framework/rtl/Format.h"
#include "framework/rtl/ZLib.h"
#include "lib/definitions/Tavolin.DefTypes.Assets.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/formats/tvx/Tavolin.BSON.h"

namespace Tavolin {

namespace {

std::atomic<std::int32_t> GModelCounter{0};
TTavolinLoaderTVX* GLoader = nullptr;

// A body that inflates beyond this is refused (a JSON text of that size
// could not be held anyway).
constexpr std::int64_t MaxBodySize = 0x7FFFFFFF;

// The rest of the stream from the current position, bounded by its size.
std::vector<std::uint8_t> ReadRest(Fw::TStream& AStream) {
    const std::int64_t rest = AStream.Size() - AStream.Position();
    std::vector<std::uint8_t> body;
    if (rest <= 0) return body;
    if (rest > MaxBodySize) throw Fw::EReadError("model body too large");
    body.resize(static_cast<std::size_t>(rest));
    std::int64_t done = 0;
    while (done < rest) {
        const std::int64_t n = AStream.Read(body.data() + done, std::min(rest - done, Fw::StreamCopyBufferSize));
        if (n <= 0) break;
        done += n;
    }
    if (done != rest) throw Fw::EReadError("model body shorter than its stream");
    return body;
}

std::unique_ptr<Fw::TJSONObject> ReadBsonBody(const std::vector<std::uint8_t>& ABody) {
    if (ABody.empty()) throw Fw::Exception("failed to read bson data");
    Fw::TBytesStream stream(ABody);
    TBsonReader reader(stream);
    std::unique_ptr<Fw::TJSONValue> value = Fw::ReadJsonValue(reader);
    if (!value || !value->Is<Fw::TJSONObject>()) throw Fw::Exception("failed to read bson data");
    return std::unique_ptr<Fw::TJSONObject>(static_cast<Fw::TJSONObject*>(value.release()));
}

std::unique_ptr<Fw::TJSONObject> ReadJsonBody(const std::vector<std::uint8_t>& ABody) {
    if (ABody.empty()) throw Fw::Exception("failed to read json data");
    const std::string_view text(reinterpret_cast<const char*>(ABody.data()), ABody.size());
    std::unique_ptr<Fw::TJSONValue> value = Fw::TJSONValue::ParseJSONValue(text);
    if (!value) throw Fw::Exception("failed to read json data");
    value->As<Fw::TJSONObject>();  // the top value must be an object
    return std::unique_ptr<Fw::TJSONObject>(static_cast<Fw::TJSONObject*>(value.release()));
}

}  // namespace

TModelDef* TTavolinLoaderTVX::LoadModelDefFromStream(Fw::TStream& AStream, const TTavolinLoadOptions& AOptions) {
    TLoaderThreadScope current(this, AOptions);

    TTavolinAssetsPackage* package = AOptions.Package;
    TTavolinAsset* asset = nullptr;
    if (package != nullptr) {
        auto& assets = LoaderAssetServices();
        if (AOptions.Asset != nullptr && assets.IsModelAsset(AOptions.Asset))
            asset = AOptions.Asset;
        else
            asset = assets.FindAssetByFilename(package, AssetGroupModels, AOptions.FileInfo.PathOrUID,
                                               AOptions.FileInfo.StrictFilename);
        if (asset != nullptr && !assets.IsModelAsset(asset)) asset = nullptr;
        if (asset != nullptr && assets.GetModel(asset) != nullptr) return assets.GetModel(asset);
    }

    // Header at the beginning, body from offset 32 to the end.
    AStream.SetPosition(0);
    std::uint8_t headerBytes[TTavolinTVXHeader::Size];
    if (AStream.Size() < static_cast<std::int64_t>(TTavolinTVXHeader::Size) ||
        AStream.Read(headerBytes, TTavolinTVXHeader::Size) != static_cast<std::int64_t>(TTavolinTVXHeader::Size))
        throw ETavolinLoaderException("failed to read tvx header - file shorter than its header");
    const TTavolinTVXHeader header = TTavolinTVXHeader::FromBytes(headerBytes);

    std::vector<std::uint8_t> body = ReadRest(AStream);
    if (header.Options.Contains(TTavolinTVXOption::Zipped))
        body = Fw::ZDecompressBytes(body.data(), body.size(), MaxBodySize);

    std::unique_ptr<Fw::TJSONObject> tree;
    switch (header.Format) {
        case TTavolinTVXFormat::BSONFormat:
            tree = ReadBsonBody(body);
            break;
        case TTavolinTVXFormat::JSONFormat:
            tree = ReadJsonBody(body);
            break;
        default:
            throw Fw::Exception("invalid TVX format set");
    }
    std::vector<std::uint8_t>().swap(body);

    auto def = std::make_unique<TModelDef>(nullptr, package);
    def->ApplyBitmapCache(AOptions.BitmapCache);
    if (package != nullptr && asset == nullptr) {
        asset = LoaderAssetServices().AddEmptyAsset(package, AssetGroupModels, AOptions.FileInfo.PathOrUID,
                                                    AOptions.FileInfo.StrictFilename);
    }
    def->SetAsset(asset);
    def->SetFilename(AOptions.FileInfo.PathOrUID);
    def->SetId(Fw::Format("TVXModel%d", ++GModelCounter));
    // The document's own "Filename" and "Id" replace these when it has them.
    def->FromJSON(*tree);
    tree.reset();
    if (package != nullptr) {
        def->SetPackage(package);
        if (asset != nullptr) LoaderAssetServices().SetModel(asset, def.get());
    }
    return def.release();
}

namespace TVX {

void Initialize() {
    GModelCounter = 0;
    auto loader = std::unique_ptr<TTavolinLoaderTVX>(Fw::Create<TTavolinLoaderTVX>());
    GetLoaderRegistry().Add(".tvx", loader.get());
    GLoader = loader.release();
    TTavolinExporter::RegisterExporter(".tvx", &CreateExporterOf<TTavolinTVXExporter>);
}

void Finalize() {
    if (GLoader == nullptr) return;
    if (GetLoaderRegistry().Find(".tvx") == GLoader) GetLoaderRegistry().Remove(".tvx");
    Fw::FreeAndNil(GLoader);
}

TTavolinLoaderTVX* NativeLoader() { return GLoader; }

}  // namespace TVX

}  // namespace Tavolin
