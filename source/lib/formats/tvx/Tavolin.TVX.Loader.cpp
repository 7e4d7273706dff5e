#include "lib/formats/tvx/Tavolin.TVX.Loader.h"

#include <algorithm>
#include <atomic>
#include <cstring>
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

[[noreturn]] void BodyTooLarge(std::int64_t ALimit) {
    throw ETavolinLoaderException(Fw::Format("model body larger than the loader's MaxBodySize of %d bytes", ALimit));
}

// The inflated body as it is read, refused once more than the limit came.
class TLimitedBody final : public Fw::TStream {
public:
    TLimitedBody(Fw::TStream& ASource, std::int64_t ALimit) : FSource(ASource), FLimit(ALimit) {}

    std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
        const std::int64_t n = FSource.Read(ABuffer, ACount);
        if (n > 0) FCount += n;
        if (FCount > FLimit) BodyTooLarge(FLimit);
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { throw Fw::EStreamError("Invalid stream operation"); }
    std::int64_t Seek(std::int64_t AOffset, Fw::TSeekOrigin AOrigin) override {
        if (AOffset == 0 && AOrigin == Fw::TSeekOrigin::soCurrent) return FCount;
        throw Fw::EStreamError("Invalid stream operation");
    }

private:
    Fw::TStream& FSource;
    std::int64_t FLimit;
    std::int64_t FCount = 0;
};

// Up to ACount bytes, fewer only at the end of the stream.
std::int64_t ReadUpTo(Fw::TStream& AStream, std::uint8_t* ABuffer, std::int64_t ACount) {
    std::int64_t done = 0;
    while (done < ACount) {
        const std::int64_t n = AStream.Read(ABuffer + done, std::min(ACount - done, Fw::StreamCopyBufferSize));
        if (n <= 0) break;
        done += n;
    }
    return done;
}

std::unique_ptr<Fw::TJSONObject> BsonTree(Fw::TStream& AStream) {
    TBsonReader reader(AStream);
    std::unique_ptr<Fw::TJSONValue> value = Fw::ReadJsonValue(reader);
    if (!value || !value->Is<Fw::TJSONObject>()) throw Fw::Exception("failed to read bson data");
    return std::unique_ptr<Fw::TJSONObject>(static_cast<Fw::TJSONObject*>(value.release()));
}

std::unique_ptr<Fw::TJSONObject> JsonTree(Fw::TStream& AStream) {
    std::unique_ptr<Fw::TJSONValue> value = Fw::TJSONValue::ParseJSONValue(AStream);
    if (!value) throw Fw::Exception("failed to read json data");
    value->As<Fw::TJSONObject>();  // the top value must be an object
    return std::unique_ptr<Fw::TJSONObject>(static_cast<Fw::TJSONObject*>(value.release()));
}

// An inflated BSON body in one buffer: the document states its length in its
// first four bytes, so the buffer is made that large at once (no larger than
// the compressed bytes could give), and the rest of the body, which the
// reader would never look at, is inflated only to check it.
std::vector<std::uint8_t> InflateBson(Fw::TStream& ABody, std::int64_t ACompressed, std::int64_t ALimit) {
    std::uint8_t head[4];
    const std::int64_t got = ReadUpTo(ABody, head, 4);
    std::vector<std::uint8_t> body(head, head + got);
    if (got == 4) {
        std::int32_t stated;
        std::memcpy(&stated, head, 4);  // little-endian, as the machine
        if (stated > ALimit) BodyTooLarge(ALimit);
        // Deflate shrinks data at most about 1032 : 1.
        const std::int64_t size = std::min<std::int64_t>(stated, ACompressed * 1032 + 1024);
        if (size > 4) {
            body.resize(static_cast<std::size_t>(size));
            body.resize(static_cast<std::size_t>(4 + ReadUpTo(ABody, body.data() + 4, size - 4)));
        }
    }
    std::vector<std::uint8_t> scratch(65536);
    while (ABody.Read(scratch.data(), static_cast<std::int64_t>(scratch.size())) > 0) {
    }
    return body;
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

    // The body is parsed as it is read (and inflated); a zipped BSON body is
    // inflated once into a buffer of the size its document states.
    const std::int64_t rest = std::max<std::int64_t>(0, AStream.Size() - AStream.Position());
    std::unique_ptr<Fw::TJSONObject> tree;
    if (header.Format != TTavolinTVXFormat::BSONFormat && header.Format != TTavolinTVXFormat::JSONFormat)
        throw Fw::Exception("invalid TVX format set");
    const bool bson = header.Format == TTavolinTVXFormat::BSONFormat;
    if (header.Options.Contains(TTavolinTVXOption::Zipped)) {
        Fw::TZDecompressionStream inflater(AStream);
        TLimitedBody body(inflater, FMaxBodySize);
        if (bson) {
            std::vector<std::uint8_t> bytes = InflateBson(body, rest, FMaxBodySize);
            if (bytes.empty()) throw Fw::Exception("failed to read bson data");
            Fw::TBytesStream memory(std::move(bytes));
            tree = BsonTree(memory);
        } else {
            tree = JsonTree(body);
        }
        // The compressed data runs to the end of the stream.
        const std::int64_t trailing = AStream.Size() - AStream.Position();
        if (trailing > 0)
            throw Fw::EZDecompressionError(
                Fw::Format("%d bytes of trailing data after the compressed model body", trailing));
    } else {
        if (rest == 0) throw Fw::Exception(bson ? "failed to read bson data" : "failed to read json data");
        if (rest > FMaxBodySize) BodyTooLarge(FMaxBodySize);
        tree = bson ? BsonTree(AStream) : JsonTree(AStream);
    }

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
