#include "lib/formats/tvx/Tavolin.TVX.Loader.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <typeinfo>

#include <libdeflate.h>

#include "framework/rtl/Format.h"
#include "framework/rtl/ZLib.h"
#include "lib/definitions/Tavolin.DefTypes.Assets.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.NumberRuns.h"
#include "lib/definitions/Tavolin.WorkParts.h"
#include "lib/formats/tvx/Tavolin.BSON.h"
#include "lib/formats/tvx/Tavolin.TVX.Blocks.h"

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
    // ACount: bytes of the body that came before this stream's.
    TLimitedBody(Fw::TStream& ASource, std::int64_t ALimit, std::int64_t ACount = 0)
        : FSource(ASource), FLimit(ALimit), FCount(ACount) {}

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
    std::int64_t FCount;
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

std::unique_ptr<Fw::TJSONObject> JsonObject(std::unique_ptr<Fw::TJSONValue> AValue) {
    if (!AValue) throw Fw::Exception("failed to read json data");
    AValue->As<Fw::TJSONObject>();  // the top value must be an object
    return std::unique_ptr<Fw::TJSONObject>(static_cast<Fw::TJSONObject*>(AValue.release()));
}

std::unique_ptr<Fw::TJSONObject> JsonTree(std::string_view AText) {
    return JsonObject(Fw::TJSONValue::ParseJSONValue(AText));
}

std::unique_ptr<Fw::TJSONObject> JsonTree(Fw::TStream& AStream) {
    return JsonObject(Fw::TJSONValue::ParseJSONValue(AStream));
}

// Arrays of mesh data shorter than this stay in the tree.
constexpr std::int32_t MinRunCount = 64;
// A body from this size has its runs read ahead on the idle cores while the
// model is made of the tree.
constexpr std::size_t DecodeAheadSize = 1 << 20;

// The tree of a BSON document in memory (at APosition in its file), the long arrays of numbers of mesh
// data kept in ARuns when given.
std::unique_ptr<Fw::TJSONObject> BsonTree(std::string_view ABytes, TNumberRuns* ARuns, std::int64_t APosition) {
    TBsonReader reader(ABytes, false, APosition);
    if (ARuns != nullptr) reader.KeepNumberRuns(ARuns, MinRunCount);
    std::unique_ptr<Fw::TJSONValue> value = Fw::ReadJsonValue(reader);
    if (!value || !value->Is<Fw::TJSONObject>()) throw Fw::Exception("failed to read bson data");
    return std::unique_ptr<Fw::TJSONObject>(static_cast<Fw::TJSONObject*>(value.release()));
}

// The tree of a JSON text whose long arrays of numbers of mesh data are kept
// in ARuns, an empty array in place of each; nullptr when the text does not
// parse so (the whole text, parsed again, tells why). The arrays' text is
// checked as it is read into the mesh.
std::unique_ptr<Fw::TJSONObject> JsonTreeKeepingRuns(std::string_view AText, TNumberRuns& ARuns) {
    // The text with each kept array cut down to "[]"; strings are passed
    // over (with their escapes), so that a bracket inside one is not taken.
    std::string cut;
    std::size_t copied = 0;
    std::size_t ordinal = 0;
    std::string_view lastString;
    std::string_view name;  // the name before a ':' not yet followed by a value
    const char* const text = AText.data();
    const std::size_t size = AText.size();
    for (std::size_t i = 0; i < size;) {
        const char c = text[i];
        if (c == '"') {
            std::size_t j = i + 1;
            while (j < size && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
            if (j >= size) break;  // no end: the parser reports it
            lastString = AText.substr(i + 1, j - i - 1);
            name = {};
            i = j + 1;
            continue;
        }
        if (c == ':') {
            name = lastString;
            ++i;
            continue;
        }
        if (c == '[') {
            TNumberRun run;
            std::size_t length = 0;
            const TNumberRunContent content = name.empty() ? TNumberRunContent::None : NumberRunContent(name);
            if (content != TNumberRunContent::None && FindJsonNumberArray(AText.substr(i), run, length) &&
                run.Count >= MinRunCount) {
                run.Content = content;
                if (cut.empty()) cut.reserve(size / 8);
                ARuns.Add(ordinal, run);
                cut.append(text + copied, i - copied);
                cut.append("[]");
                copied = i + length;
                i += length;
                ++ordinal;
                name = {};
                continue;
            }
            ++ordinal;
        }
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') name = {};
        ++i;
    }
    if (ARuns.Empty()) return JsonObject(Fw::TJSONValue::ParseJSONValue(AText));
    cut.append(text + copied, size - copied);
    std::unique_ptr<Fw::TJSONValue> value = Fw::TJSONValue::ParseJSONValue(cut);
    if (!value || !value->Is<Fw::TJSONObject>()) return nullptr;
    return std::unique_ptr<Fw::TJSONObject>(static_cast<Fw::TJSONObject*>(value.release()));
}

// A block of memory that holds a body whole: the text parser reads text in
// memory much faster than from a stream.
class TBodyBlock {
public:
    TBodyBlock() = default;
    TBodyBlock(const TBodyBlock&) = delete;
    TBodyBlock& operator=(const TBodyBlock&) = delete;
    ~TBodyBlock() { std::free(FData); }

    std::string_view Text() const noexcept { return {FData, FSize}; }
    std::int64_t Size() const noexcept { return static_cast<std::int64_t>(FSize); }

    // Room for ACapacity bytes to be written at the answer, what the block
    // held given up. A large block starts on a large page's boundary, so
    // that large pages hold it from its first byte (the system would give
    // the bytes before the first boundary a fault every 4 KiB).
    std::uint8_t* Renew(std::int64_t ACapacity) {
        Clear();
        const std::int64_t capacity = std::max<std::int64_t>(ACapacity, 1);
        if (static_cast<std::uint64_t>(capacity) > SIZE_MAX) throw std::bad_alloc();
        FData = static_cast<char*>(TVX::AllocateBlock(static_cast<std::size_t>(capacity)));
        return reinterpret_cast<std::uint8_t*>(FData);
    }
    // How many of the bytes written there the block holds.
    void SetSize(std::size_t ASize) noexcept { FSize = ASize; }
    // Gives the memory back.
    void Clear() noexcept {
        std::free(FData);
        FData = nullptr;
        FSize = 0;
    }

    // What the stream gives from its position, until its end (true) or until
    // the block holds AMost bytes (false: more may follow); more than ALimit
    // bytes are refused. The block starts at the expected size and doubles
    // when full (large blocks grow in place, without copying).
    bool Read(Fw::TStream& AStream, std::int64_t AExpected, std::int64_t AMost, std::int64_t ALimit) {
        // One byte beyond the limit tells that the body is too large.
        const std::int64_t most = std::max<std::int64_t>(1, std::min(AMost, ALimit < INT64_MAX ? ALimit + 1 : ALimit));
        std::int64_t capacity = std::clamp<std::int64_t>(AExpected, 1, most);
        Grow(capacity);
        for (;;) {
            const std::int64_t n = AStream.Read(FData + FSize, capacity - Size());
            if (n <= 0) return true;
            FSize += static_cast<std::size_t>(n);
            if (Size() > ALimit) BodyTooLarge(ALimit);
            if (Size() == capacity) {
                if (capacity == most) return false;
                capacity = capacity > most / 2 ? most : capacity * 2;
                Grow(capacity);
            }
        }
    }

private:
    void Grow(std::int64_t ACapacity) {
        if (static_cast<std::uint64_t>(ACapacity) > SIZE_MAX) throw std::bad_alloc();
        FData = static_cast<char*>(TVX::ReallocateBlock(FData, static_cast<std::size_t>(ACapacity)));
    }

    char* FData = nullptr;
    std::size_t FSize = 0;
};

// Bytes already read, then the rest of the source.
class TPrefixedStream final : public Fw::TStream {
public:
    TPrefixedStream(std::string_view AHead, Fw::TStream& ARest) : FHead(AHead), FRest(ARest) {}

    std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
        if (ACount <= 0) return 0;
        if (FUsed < FHead.size()) {
            const std::size_t n = std::min<std::size_t>(FHead.size() - FUsed, static_cast<std::size_t>(ACount));
            std::memcpy(ABuffer, FHead.data() + FUsed, n);
            FUsed += n;
            FPosition += static_cast<std::int64_t>(n);
            return static_cast<std::int64_t>(n);
        }
        const std::int64_t n = FRest.Read(ABuffer, ACount);
        if (n > 0) FPosition += n;
        return n;
    }
    std::int64_t Write(const void*, std::int64_t) override { throw Fw::EStreamError("Invalid stream operation"); }
    std::int64_t Seek(std::int64_t AOffset, Fw::TSeekOrigin AOrigin) override {
        if (AOffset == 0 && AOrigin == Fw::TSeekOrigin::soCurrent) return FPosition;
        throw Fw::EStreamError("Invalid stream operation");
    }

private:
    std::string_view FHead;
    Fw::TStream& FRest;
    std::size_t FUsed = 0;
    std::int64_t FPosition = 0;
};

// A zipped body is held whole only while it inflates to at most this many
// times its compressed size (model data shrink about 3 : 1), and at least up
// to HeldBodyFloor; a body beyond (padding, a decompression bomb) is parsed
// as it inflates, so that it costs no memory of its own.
constexpr std::int64_t HeldBodyRatio = 16;
constexpr std::int64_t HeldBodyFloor = 1 << 20;

// A stream that keeps its bytes in one block of memory of its own, whose
// Read does nothing else.
bool IsPlainMemoryStream(const Fw::TStream& AStream) {
    return typeid(AStream) == typeid(Fw::TMemoryStream) || typeid(AStream) == typeid(Fw::TBytesStream);
}

// A zipped body inflated at once into the block by a faster inflater than
// the stream's; false (the block then holds nothing of use) when that is not
// done here: the body inflates to more than AMost bytes, is damaged, or is
// not one zlib stream or one gzip member that runs to the end of the data.
// The stream inflater then reads the body, and reports such bodies.
bool InflateAtOnce(const std::uint8_t* AData, std::size_t ASize, std::int64_t AMost, TBodyBlock& ABlock) {
    if (ASize < 2) return false;
    const bool gzip = AData[0] == 0x1F && AData[1] == 0x8B;
    // A gzip member states its inflated size (modulo 2^32) at its end; model
    // data shrink about 3 : 1.
    std::int64_t capacity = static_cast<std::int64_t>(ASize) * 4;
    if (gzip && ASize >= 18) {
        std::uint32_t stated;
        std::memcpy(&stated, AData + ASize - 4, 4);  // little-endian, as the machine
        capacity = std::max<std::int64_t>(stated, 1);
    }
    std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
        libdeflate_alloc_decompressor(), &libdeflate_free_decompressor);
    if (!inflater) throw std::bad_alloc();
    for (capacity = std::min(capacity, AMost);; capacity = capacity > AMost / 2 ? AMost : capacity * 2) {
        std::uint8_t* out = ABlock.Renew(capacity);
        std::size_t in = 0;
        std::size_t produced = 0;
        const libdeflate_result r =
            gzip ? libdeflate_gzip_decompress_ex(inflater.get(), AData, ASize, out, static_cast<std::size_t>(capacity),
                                                 &in, &produced)
                 : libdeflate_zlib_decompress_ex(inflater.get(), AData, ASize, out, static_cast<std::size_t>(capacity),
                                                 &in, &produced);
        if (r == LIBDEFLATE_SUCCESS) {
            ABlock.SetSize(produced);
            return in == ASize;
        }
        if (r != LIBDEFLATE_INSUFFICIENT_SPACE || capacity >= AMost) return false;
    }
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
    // A stream may hand the header out in several reads.
    std::int64_t headerRead = 0;
    if (AStream.Size() >= static_cast<std::int64_t>(TTavolinTVXHeader::Size))
        while (headerRead < static_cast<std::int64_t>(TTavolinTVXHeader::Size)) {
            const std::int64_t n =
                AStream.Read(headerBytes + headerRead, static_cast<std::int64_t>(TTavolinTVXHeader::Size) - headerRead);
            if (n <= 0) break;
            headerRead += n;
        }
    if (headerRead != static_cast<std::int64_t>(TTavolinTVXHeader::Size))
        throw ETavolinLoaderException("failed to read tvx header - file shorter than its header");
    const TTavolinTVXHeader header = TTavolinTVXHeader::FromBytes(headerBytes);

    // The body is parsed in memory: a zipped one inflated at once when it
    // can be held (see HeldBodyRatio), a plain JSON one where it lies or held
    // once; what cannot be held is parsed as it is read and inflated.
    const std::int64_t rest = std::max<std::int64_t>(0, AStream.Size() - AStream.Position());
    std::unique_ptr<Fw::TJSONObject> tree;
    if (header.Format != TTavolinTVXFormat::BSONFormat && header.Format != TTavolinTVXFormat::JSONFormat)
        throw Fw::Exception("invalid TVX format set");
    const bool bson = header.Format == TTavolinTVXFormat::BSONFormat;
    // A body held whole in memory: its tree is made on the quick route
    // below, where the long arrays of mesh data go straight into the
    // buffers; otherwise tree is made here.
    TBodyBlock whole;
    std::vector<std::uint8_t> inflatedBson;
    std::string_view held;
    std::int64_t heldAt = 0;  // where the held body lies in the file, when not inflated
    if (header.Options.Contains(TTavolinTVXOption::Zipped)) {
        // Held whole while the body inflates to at most a few times its
        // compressed size (and not beyond the limit).
        const std::int64_t most = std::min(
            rest > (INT64_MAX - HeldBodyFloor) / HeldBodyRatio ? INT64_MAX : rest * HeldBodyRatio + HeldBodyFloor,
            FMaxBodySize < INT64_MAX ? FMaxBodySize + 1 : FMaxBodySize);
        // First at once, from the compressed bytes in memory.
        const std::int64_t start = AStream.Position();
        bool inflated = false;
        if (IsPlainMemoryStream(AStream)) {
            auto& memory = static_cast<Fw::TMemoryStream&>(AStream);
            inflated = InflateAtOnce(memory.Memory() + start, static_cast<std::size_t>(rest), most, whole);
            if (inflated) memory.SetPosition(start + rest);
        } else if (rest > 0) {
            TBodyBlock compressed;
            compressed.Read(AStream, rest + 1, INT64_MAX, INT64_MAX);
            inflated = InflateAtOnce(reinterpret_cast<const std::uint8_t*>(compressed.Text().data()),
                                     static_cast<std::size_t>(compressed.Size()), most, whole);
        }
        if (inflated && whole.Size() > FMaxBodySize) BodyTooLarge(FMaxBodySize);
        if (inflated && bson) {
            // As the stream does below: the reader gets the bytes the
            // document states, no more than the compressed bytes could give.
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(whole.Text().data());
            std::int64_t size = whole.Size();
            if (size == 0) throw Fw::Exception("failed to read bson data");
            if (size >= 4) {
                std::int32_t stated;
                std::memcpy(&stated, bytes, 4);  // little-endian, as the machine
                if (stated > FMaxBodySize) BodyTooLarge(FMaxBodySize);
                size = stated > 4 ? std::min<std::int64_t>({stated, rest * 1032 + 1024, size}) : 4;
            }
            held = whole.Text().substr(0, static_cast<std::size_t>(size));
        } else if (inflated) {
            held = whole.Text();
        } else {
            // The body inflated as it is read, from its beginning.
            whole.Clear();
            AStream.SetPosition(start);
            Fw::TZDecompressionStream inflater(AStream);
            if (bson) {
                TLimitedBody body(inflater, FMaxBodySize);
                inflatedBson = InflateBson(body, rest, FMaxBodySize);
                if (inflatedBson.empty()) throw Fw::Exception("failed to read bson data");
                held = std::string_view(reinterpret_cast<const char*>(inflatedBson.data()), inflatedBson.size());
            } else if (whole.Read(inflater, rest <= most / 4 ? rest * 4 : most, most, FMaxBodySize)) {
                held = whole.Text();
            } else {
                TLimitedBody more(inflater, FMaxBodySize, whole.Size());
                TPrefixedStream body(whole.Text(), more);
                tree = JsonTree(body);
            }
        }
        // The compressed data runs to the end of the stream.
        const std::int64_t trailing = AStream.Size() - AStream.Position();
        if (trailing > 0)
            throw Fw::EZDecompressionError(
                Fw::Format("%d bytes of trailing data after the compressed model body", trailing));
    } else {
        if (rest == 0) throw Fw::Exception(bson ? "failed to read bson data" : "failed to read json data");
        if (rest > FMaxBodySize) BodyTooLarge(FMaxBodySize);
        if (IsPlainMemoryStream(AStream)) {
            // The body where it lies.
            auto& memory = static_cast<Fw::TMemoryStream&>(AStream);
            const std::int64_t at = memory.Position();
            held = std::string_view(reinterpret_cast<const char*>(memory.Memory()) + at, static_cast<std::size_t>(rest));
            heldAt = at;
            memory.SetPosition(at + rest);
        } else if (bson) {
            tree = BsonTree(AStream);
        } else {
            // Held once: a plain body is no larger than the file.
            whole.Read(AStream, rest + 1, INT64_MAX, FMaxBodySize);  // the last read finds the end
            held = whole.Text();
        }
    }

    // The quick route, for a body held whole: the mesh data's long arrays
    // stay out of the tree and are read straight into the buffers. Should
    // the document hold such an array in a place or form that route does not
    // take, or fail on it, it is read again through a whole tree, which gives
    // every value (and every failure) as it stands in the document.
    TNumberRuns runs;
    const auto wholeTree = [&] {
        return bson ? BsonTree(held, nullptr, heldAt) : JsonTree(held);
    };
    if (tree == nullptr) {
        tree = bson ? BsonTree(held, &runs, heldAt) : JsonTreeKeepingRuns(held, runs);
        if (tree == nullptr || !runs.Bind(*tree)) {
            runs.Clear();
            tree = wholeTree();
        } else if (held.size() >= DecodeAheadSize) {
            if (const unsigned threads = WorkThreads(); threads > 1) runs.DecodeAhead(threads);
        }
    }

    if (package != nullptr && asset == nullptr) {
        asset = LoaderAssetServices().AddEmptyAsset(package, AssetGroupModels, AOptions.FileInfo.PathOrUID,
                                                    AOptions.FileInfo.StrictFilename);
    }
    const std::string id = Fw::Format("TVXModel%d", ++GModelCounter);
    const auto build = [&](const Fw::TJSONObject& ATree) {
        auto def = std::make_unique<TModelDef>(nullptr, package);
        def->ApplyBitmapCache(AOptions.BitmapCache);
        def->SetAsset(asset);
        def->SetFilename(AOptions.FileInfo.PathOrUID);
        def->SetId(id);
        // The document's own "Filename" and "Id" replace these when it has them.
        def->FromJSON(ATree);
        return def;
    };

    std::unique_ptr<TModelDef> def;
    if (!runs.Empty()) {
        {
            TNumberRunsScope scope(&runs);
            try {
                def = build(*tree);
                if (!runs.AllTaken()) def.reset();
            } catch (...) {
                def.reset();
            }
        }
        if (def == nullptr) {
            runs.Clear();
            tree.reset();
            tree = wholeTree();
        }
    }
    if (def == nullptr) def = build(*tree);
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
