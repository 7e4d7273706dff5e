#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>

#include <zlib.h>

#include "framework/rtl/Modules.h"
#include "framework/rtl/ZLib.h"
#include "lib/definitions/LoaderFakes.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.Exporter.h"
#include "lib/definitions/Tavolin.WorkParts.h"
#include "lib/formats/tvx/Tavolin.BSON.h"
#include "lib/formats/tvx/Tavolin.TVX.Loader.h"
#include "support/AllocationPeak.h"
#include "support/ExceptionMessage.h"

using namespace Tavolin;
using namespace TavolinTest;
using Bytes = std::vector<std::uint8_t>;
using Opt = TTavolinTVXOption;

namespace {

TVertexData V(float x, float y, float z) {
    TVertexData v;
    v.Position = {x, y, z};
    v.Normal = {0, 0, 1};
    v.TexCoords = {{x, y}};
    return v;
}

// A model with a mesh child, custom properties, a material and texts outside
// ASCII.
std::unique_ptr<TModelDef> GoldenModel() {
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    model->SetId("Stühle – “Küche”");
    new TMaterialDef(model.get(), "wood");
    model->Properties().Add("Scale", TValue::FromFloat(0.5));
    model->Properties().Add("Title", TValue::FromString("Ärger ✓"));
    auto* mesh = new TMeshDef(model.get());
    mesh->SetId("leg.1");
    mesh->SetTransform(TMatrix3D::CreateTranslation({1, 2, 3}));
    std::vector<TVertexData> verts{V(0, 0, 0), V(1, 0, 0), V(1, 1, 0), V(0, 1, 0.25f)};
    mesh->AddVertices(verts, 0, 4);
    mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}, 0, 6, 0);
    mesh->SetMaterialReference(model->FindMaterialById("wood"));
    model->AddChild(mesh);
    return model;
}

std::string Document(const TModelDef& AModel) { return AModel.ToJSON()->ToJSON(); }

// The document of a model read back from AModel's own document without any
// file in between: what every file format must reproduce (a read may
// normalise a document, e.g. metadata keeps its "Type" and "Id" as tags).
std::string ReadBackDocument(const TModelDef& AModel) {
    TModelDef copy(nullptr, nullptr);
    copy.FromJSON(*AModel.ToJSON());
    return Document(copy);
}

Bytes Write(TModelDef& AModel, TTavolinTVXFormat AFormat, TTavolinTVXOptions AOptions) {
    Fw::TObjectPtr<TTavolinTVXExporter> e(Fw::Create<TTavolinTVXExporter>());
    e->SetFormat(AFormat);
    e->SetOptions(AOptions);
    Fw::TBytesStream s;
    e->SaveToStream(&AModel, s);
    return s.Bytes();
}

std::unique_ptr<TModelDef> Read(const Bytes& ABytes, const TTavolinLoadOptions& AOptions = TTavolinLoadOptions("m.tvx")) {
    Fw::TBytesStream s(ABytes);
    return std::unique_ptr<TModelDef>(TVX::NativeLoader()->LoadModelDefFromStream(s, AOptions));
}

Bytes Header(TTavolinTVXFormat AFormat, TTavolinTVXOptions AOptions) {
    TTavolinTVXHeader h;
    h.Create(false, AFormat);
    h.Options = AOptions;
    const auto b = h.ToBytes();
    return Bytes(b.begin(), b.end());
}

Bytes Concat(Bytes A, const Bytes& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Bytes compressed with a zlib (15) or gzip (31) wrapper.
Bytes Packed(const Bytes& AData, int AWindowBits = 15) {
    Fw::TBytesStream out;
    Fw::TZCompressionStream z(out, Fw::TZCompressionLevel::zcMax, AWindowBits);
    z.WriteBuffer(AData.data(), static_cast<std::int64_t>(AData.size()));
    z.Finish();
    return out.Bytes();
}

// A zipped file whose body is the model's document followed by many bytes
// that the readers pass over: blanks after JSON, zeros after the BSON
// document.
Bytes PaddedBody(TModelDef& AModel, TTavolinTVXFormat AFormat, std::size_t APadding) {
    Bytes body;
    if (AFormat == TTavolinTVXFormat::JSONFormat) {
        body = Text(AModel.ToJSON()->ToJSON());
        body.resize(body.size() + APadding, ' ');
    } else {
        const Bytes plain = Write(AModel, AFormat, {});
        body.assign(plain.begin() + 32, plain.end());
        body.resize(body.size() + APadding, 0);
    }
    return Concat(Header(AFormat, {Opt::Zipped}), Packed(body));
}

class TVXTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        Fw::StartModules({{"Tavolin.DefTypes", &DefTypes::Initialize, &DefTypes::Finalize},
                          {"Tavolin.Loader", &Loader::Initialize, &Loader::Finalize},
                          {"Tavolin.Exporter", &Exporter::Initialize, &Exporter::Finalize},
                          {"Tavolin.TVX", &TVX::Initialize, &TVX::Finalize}});
    }
    TFakeServicesScope FServices;
};

}  // namespace

TEST_F(TVXTest, HeaderBytes) {
    const Fw::TDateTime before = Fw::Now();
    auto model = GoldenModel();
    const Bytes json = Write(*model, TTavolinTVXFormat::JSONFormat, {Opt::Beautified});
    ASSERT_GE(json.size(), 32u);
    EXPECT_EQ(std::string(json.begin(), json.begin() + 10), "Tavolin3D ");
    const Bytes fixed{0, 0, 4, 0, 0, 0};
    EXPECT_EQ(Bytes(json.begin() + 10, json.begin() + 16), fixed);
    double stamp;
    std::memcpy(&stamp, json.data() + 16, 8);
    EXPECT_GE(stamp, before - 1e-6);
    EXPECT_LE(stamp, Fw::Now() + 1e-6);
    EXPECT_EQ(Bytes(json.begin() + 24, json.begin() + 32), (Bytes{1, 0, 0, 0, 0x04, 0, 0, 0}));
    EXPECT_EQ(json[32], '{');
    EXPECT_EQ(std::string(json.begin() + 33, json.begin() + 35), "\r\n");

    struct TCase {
        TTavolinTVXFormat Format;
        TTavolinTVXOptions Options;
        std::uint8_t FormatByte, OptionByte;
        int ZlibLevelByte;  // second byte of the zlib stream, -1 when plain
    };
    const TCase cases[] = {
        {TTavolinTVXFormat::JSONFormat, {}, 1, 0x00, -1},
        {TTavolinTVXFormat::BSONFormat, {Opt::Zipped}, 0, 0x02, 0x9C},
        {TTavolinTVXFormat::BSONFormat, {Opt::Zipped, Opt::FastestCompression, Opt::MaxCompression}, 0, 0x1A, 0x01},
        {TTavolinTVXFormat::JSONFormat, {Opt::Zipped, Opt::MaxCompression}, 1, 0x12, 0xDA},
        {TTavolinTVXFormat::JSONFormat, {Opt::FastestCompression}, 1, 0x08, -1},
    };
    for (const auto& c : cases) {
        const Bytes b = Write(*model, c.Format, c.Options);
        EXPECT_EQ(b[24], c.FormatByte);
        EXPECT_EQ(b[28], c.OptionByte);
        if (c.ZlibLevelByte < 0) {
            // A plain body: compact JSON text starts right after the header.
            EXPECT_EQ(b[32], '{');
            EXPECT_EQ(b[33], '"');
        } else {
            EXPECT_EQ(b[32], 0x78);
            EXPECT_EQ(b[33], c.ZlibLevelByte);
        }
    }
}

TEST_F(TVXTest, RoundTripsInEveryFormat) {
    auto model = GoldenModel();
    const std::string expected = ReadBackDocument(*model);
    const TTavolinTVXOptions optionSets[] = {
        {},
        {Opt::Beautified},
        {Opt::Zipped},
        {Opt::Zipped, Opt::Beautified},
        {Opt::Zipped, Opt::FastestCompression},
        {Opt::Zipped, Opt::MaxCompression},
    };
    for (auto format : {TTavolinTVXFormat::BSONFormat, TTavolinTVXFormat::JSONFormat})
        for (auto options : optionSets) {
            const Bytes b = Write(*model, format, options);
            auto back = Read(b);
            ASSERT_TRUE(back);
            EXPECT_TRUE(Document(*back) == expected) << static_cast<int>(format) << " " << options.Bits();
        }

    // A body with a gzip wrapper reads like one with a zlib wrapper.
    Fw::TBytesStream gz;
    {
        Fw::TZCompressionStream z(gz, Fw::TZCompressionLevel::zcDefault, 16 + 15);
        const std::string body = model->ToJSON()->ToJSON();
        z.WriteBuffer(body.data(), static_cast<std::int64_t>(body.size()));
        z.Finish();
    }
    auto back = Read(Concat(Header(TTavolinTVXFormat::JSONFormat, {Opt::Zipped}), gz.Bytes()));
    EXPECT_TRUE(Document(*back) == expected);

    // The body is read from offset 32 whatever the stream's position.
    const Bytes plain = Write(*model, TTavolinTVXFormat::BSONFormat, {});
    Fw::TBytesStream s(plain);
    s.Seek(0, Fw::TSeekOrigin::soEnd);
    std::unique_ptr<TModelDef> again(TVX::NativeLoader()->LoadModelDefFromStream(s, TTavolinLoadOptions("m.tvx")));
    EXPECT_TRUE(Document(*again) == expected);

    // Files through the exporter registry and the loader registry.
    const auto file = std::filesystem::temp_directory_path() / "tavolin-tvx-roundtrip.TVX";
    auto* exporter = dynamic_cast<TTavolinTVXExporter*>(TTavolinExporter::GetExporter(".tvx"));
    ASSERT_NE(exporter, nullptr);
    EXPECT_EQ(exporter->Format(), TTavolinTVXFormat::JSONFormat);
    EXPECT_EQ(exporter->Options(), TTavolinTVXOptions{Opt::Beautified});
    exporter->SaveToFile(model.get(), file.string());
    std::unique_ptr<TModelDef> fromFile(TTavolinLoader::LoadUndefinedModelDefFromFile(nullptr, file.string()));
    EXPECT_TRUE(Document(*fromFile) == expected);
    TTavolinTVXExporter::SaveModelDefToFile(model.get(), file.string(), TTavolinTVXFormat::BSONFormat, {Opt::Zipped});
    fromFile.reset(TTavolinLoader::LoadUndefinedModelDefFromFile(nullptr, file.string()));
    EXPECT_TRUE(Document(*fromFile) == expected);
    std::filesystem::remove(file);
}

TEST_F(TVXTest, FailuresKeepNothing) {
    auto model = GoldenModel();
    const Bytes bson = Write(*model, TTavolinTVXFormat::BSONFormat, {});
    const Bytes zipped = Write(*model, TTavolinTVXFormat::JSONFormat, {Opt::Zipped});
    Bytes corrupt = zipped;
    corrupt[corrupt.size() / 2] ^= 0x55;
    corrupt[corrupt.size() / 2 + 1] ^= 0xAA;

    struct TCase {
        const char* Name;
        Bytes File;
        std::string Message;  // empty: any failure
    };
    const TCase cases[] = {
        {"short", Bytes(10, 0), "failed to read tvx header - file shorter than its header"},
        {"empty", Bytes(), "failed to read tvx header - file shorter than its header"},
        {"bson 32", Header(TTavolinTVXFormat::BSONFormat, {}), "failed to read bson data"},
        {"json 32", Header(TTavolinTVXFormat::JSONFormat, {}), "failed to read json data"},
        {"format 2", Concat(Header(static_cast<TTavolinTVXFormat>(2), {}), Text("{}")), "invalid TVX format set"},
        {"json syntax", Concat(Header(TTavolinTVXFormat::JSONFormat, {}), Text("{\"Id\":")), "failed to read json data"},
        {"json array", Concat(Header(TTavolinTVXFormat::JSONFormat, {}), Text("[]")), "Invalid class typecast"},
        {"bson truncated", Bytes(bson.begin(), bson.end() - 7), ""},
        {"zlib truncated", Bytes(zipped.begin(), zipped.end() - 9), ""},
        {"zlib corrupt", corrupt, ""},
        {"zipped empty", Header(TTavolinTVXFormat::BSONFormat, {Opt::Zipped}), ""},
    };
    for (const auto& c : cases) {
        try {
            auto def = Read(c.File);
            ADD_FAILURE() << c.Name << ": read a model";
        } catch (const Fw::Exception& e) {
            if (!c.Message.empty()) {
                EXPECT_EQ(e.Message(), c.Message) << c.Name;
            }
        }
        EXPECT_EQ(TTavolinLoader::GetCurrentLoaderThreadInfo().Loader, nullptr) << c.Name;
    }
    EXPECT_THROW(Read(Bytes(20, 0)), ETavolinLoaderException);
    // The header's name, version and time are not checked.
    Bytes odd = Write(*model, TTavolinTVXFormat::JSONFormat, {});
    std::memcpy(odd.data(), "Other3D!!!", 10);
    odd[12] = 9;
    EXPECT_TRUE(Document(*Read(odd)) == ReadBackDocument(*model));
}

TEST_F(TVXTest, IdentifiersOfDocumentsWithoutId) {
    auto model = GoldenModel();
    auto doc = model->ToJSON();
    doc->RemovePair("Id");
    const Bytes noId = Concat(Header(TTavolinTVXFormat::JSONFormat, {}), Text(doc->ToJSON()));
    auto first = Read(noId);
    auto second = Read(noId);
    ASSERT_EQ(first->Id().rfind("TVXModel", 0), 0u);
    const int n = std::stoi(first->Id().substr(8));
    EXPECT_GE(n, 1);
    EXPECT_EQ(second->Id(), "TVXModel" + std::to_string(n + 1));
    // A document's own identifier and file name win.
    model->SetFilename("chairs/kitchen.obj");
    auto own = Read(Write(*model, TTavolinTVXFormat::JSONFormat, {}));
    EXPECT_EQ(own->Id(), model->Id());
    EXPECT_EQ(own->Filename(), "chairs/kitchen.obj");
}

TEST_F(TVXTest, PackageReadsOnce) {
    auto model = GoldenModel();
    const auto file = std::filesystem::temp_directory_path() / "tavolin-tvx-package.tvx";
    TTavolinTVXExporter::SaveModelDefToFile(model.get(), file.string(), TTavolinTVXFormat::BSONFormat, {Opt::Zipped});

    TFakePackage package;
    auto* pkg = TFakeAssetServices::Handle(&package);
    // First load: a new model asset is added under the file name and holds
    // the definition read.
    TModelDef* first = TTavolinLoader::LoadUndefinedModelDefFromFile(pkg, file.string());
    ASSERT_EQ(package.Assets.size(), 1u);
    EXPECT_EQ(package.Assets[0]->Filename, file.filename().string());
    EXPECT_EQ(package.Assets[0]->Model, first);
    EXPECT_EQ(first->Package(), pkg);
    EXPECT_TRUE(Document(*first) == ReadBackDocument(*model));
    // Second load: the stored definition, nothing read (the file is gone).
    std::filesystem::remove(file);
    Fw::TMemoryStream nothing;
    EXPECT_EQ(TTavolinLoader::LoadUndefinedModelDefFromStream(nothing, pkg, file.string(), ""), first);
    EXPECT_EQ(TVX::NativeLoader()->LoadModelDefFromStream(nothing, TTavolinLoadOptions(file.string(), pkg)), first);

    // A body that cannot be read adds no asset.
    const Bytes broken = Header(TTavolinTVXFormat::JSONFormat, {});
    EXPECT_THROW(Read(broken, TTavolinLoadOptions("broken.tvx", pkg)), Fw::Exception);
    ASSERT_EQ(package.Assets.size(), 1u);
}

TEST_F(TVXTest, BodiesAreParsedWithoutHoldingTheirInflatedBytes) {
    if (!CanMeasureAllocations()) GTEST_SKIP() << "allocations are measured in sanitizer builds only";
    auto model = GoldenModel();
    const std::string expected = ReadBackDocument(*model);
    constexpr std::size_t padding = 32 << 20;
    for (auto format : {TTavolinTVXFormat::JSONFormat, TTavolinTVXFormat::BSONFormat}) {
        const Bytes file = PaddedBody(*model, format, padding);
        ASSERT_LT(file.size(), padding / 500);
        std::unique_ptr<TModelDef> back;
        const std::int64_t peak = PeakAllocation([&] { back = Read(file); });
        ASSERT_TRUE(back);
        EXPECT_TRUE(Document(*back) == expected) << static_cast<int>(format);
        EXPECT_LT(peak, 4 << 20) << static_cast<int>(format);
    }
}

// A memory stream that hands out at most AChunk bytes per read (a kilobyte
// unless told), as streams that are not blocks of memory may.
class TTrickleStream final : public Fw::TMemoryStream {
public:
    explicit TTrickleStream(const Bytes& ABytes, std::int64_t AChunk = 1000) : FChunk(AChunk) {
        WriteBuffer(ABytes.data(), static_cast<std::int64_t>(ABytes.size()));
    }
    std::int64_t Read(void* ABuffer, std::int64_t ACount) override {
        return TMemoryStream::Read(ABuffer, std::min<std::int64_t>(ACount, FChunk));
    }

private:
    std::int64_t FChunk;
};

TEST_F(TVXTest, BodiesReadAlikeHoweverTheyArrive) {
    // Zipped bodies are inflated at once and held whole while they inflate
    // to a few times their compressed size, and inflated as they are parsed
    // beyond that (and when they are not one stream that runs to the end);
    // plain JSON is parsed where it lies in a memory stream, or held once
    // when read from another stream.
    auto model = GoldenModel();
    const std::string expected = ReadBackDocument(*model);
    auto* loader = TVX::NativeLoader();
    struct TRestore {
        TTavolinLoaderTVX* Loader;
        ~TRestore() { Loader->SetMaxBodySize(0x7FFFFFFF); }
    } restore{loader};
    for (auto format : {TTavolinTVXFormat::JSONFormat, TTavolinTVXFormat::BSONFormat})
        for (std::size_t padding : {std::size_t{0}, std::size_t{600} << 10, std::size_t{8} << 20}) {
            const Bytes file = PaddedBody(*model, format, padding);
            auto back = Read(file);
            ASSERT_TRUE(back) << padding;
            EXPECT_TRUE(Document(*back) == expected) << static_cast<int>(format) << " " << padding;

            // The limit holds on every way: the body's size is read, one
            // byte less is refused by name.
            Fw::TBytesStream inflated;
            {
                Fw::TBytesStream compressed(Bytes(file.begin() + 32, file.end()));
                Fw::TZDecompressionStream z(compressed);
                inflated.CopyFrom(z, 0);
            }
            const std::int64_t size = inflated.Size();
            loader->SetMaxBodySize(size);
            EXPECT_TRUE(Read(file)) << padding;
            loader->SetMaxBodySize(size - 1);
            EXPECT_EQ(MessageOf([&] { Read(file); }),
                      Fw::Format("model body larger than the loader's MaxBodySize of %d bytes", size - 1))
                << static_cast<int>(format) << " " << padding;
            loader->SetMaxBodySize(0x7FFFFFFF);
        }
    // A BSON document cut short fails alike zipped and plain.
    Bytes cut = Write(*model, TTavolinTVXFormat::BSONFormat, {});
    cut.resize(cut.size() - 10);
    const std::string plainFailure = MessageOf([&] { Read(cut); });
    EXPECT_EQ(plainFailure, "BSON key runs past the end of the data");
    EXPECT_EQ(MessageOf([&] {
                  Read(Concat(Header(TTavolinTVXFormat::BSONFormat, {Opt::Zipped}),
                              Packed(Bytes(cut.begin() + 32, cut.end()))));
              }),
              plainFailure);
    for (auto options : {TTavolinTVXOptions{}, TTavolinTVXOptions{Opt::Beautified}, TTavolinTVXOptions{Opt::Zipped}}) {
        const Bytes file = Write(*model, TTavolinTVXFormat::JSONFormat, options);
        TTrickleStream trickle(file);
        std::unique_ptr<TModelDef> a(TVX::NativeLoader()->LoadModelDefFromStream(trickle, TTavolinLoadOptions("m.tvx")));
        EXPECT_TRUE(Document(*a) == expected) << options.Bits();
        EXPECT_EQ(trickle.Position(), trickle.Size()) << options.Bits();
        // Seven bytes a read: the header itself arrives in pieces.
        TTrickleStream drip(file, 7);
        std::unique_ptr<TModelDef> d(TVX::NativeLoader()->LoadModelDefFromStream(drip, TTavolinLoadOptions("m.tvx")));
        EXPECT_TRUE(Document(*d) == expected) << options.Bits();
        Fw::TMemoryStream memory;
        memory.WriteBuffer(file.data(), static_cast<std::int64_t>(file.size()));
        std::unique_ptr<TModelDef> b(TVX::NativeLoader()->LoadModelDefFromStream(memory, TTavolinLoadOptions("m.tvx")));
        EXPECT_TRUE(Document(*b) == expected) << options.Bits();
        EXPECT_EQ(memory.Position(), memory.Size()) << options.Bits();
    }
    // A body that is not JSON fails alike on every way.
    const Bytes broken = Concat(Header(TTavolinTVXFormat::JSONFormat, {}), Text("{\"Id\":"));
    const Bytes brokenZipped = Concat(Header(TTavolinTVXFormat::JSONFormat, {Opt::Zipped}), Packed(Text("{\"Id\":")));
    TTrickleStream trickle(broken);
    EXPECT_EQ(MessageOf([&] {
                  std::unique_ptr<TModelDef>(
                      TVX::NativeLoader()->LoadModelDefFromStream(trickle, TTavolinLoadOptions("m.tvx")));
              }),
              "failed to read json data");
    EXPECT_EQ(MessageOf([&] { Read(broken); }), "failed to read json data");
    EXPECT_EQ(MessageOf([&] { Read(brokenZipped); }), "failed to read json data");
}

TEST_F(TVXTest, BodySizeLimitRefusesByName) {
    auto model = GoldenModel();
    auto* loader = TVX::NativeLoader();
    ASSERT_EQ(loader->MaxBodySize(), 0x7FFFFFFF);
    const Bytes plainJson = Write(*model, TTavolinTVXFormat::JSONFormat, {});
    Bytes statesTooMuch = Write(*model, TTavolinTVXFormat::BSONFormat, {});
    statesTooMuch = Concat(Header(TTavolinTVXFormat::BSONFormat, {Opt::Zipped}),
                           Packed(Bytes(statesTooMuch.begin() + 32, statesTooMuch.end())));
    struct TCase {
        const char* Name;
        Bytes File;
        std::int64_t Limit;
    };
    const TCase cases[] = {
        {"zipped json", PaddedBody(*model, TTavolinTVXFormat::JSONFormat, 4 << 20), 1 << 20},
        {"zipped bson", PaddedBody(*model, TTavolinTVXFormat::BSONFormat, 4 << 20), 1 << 20},
        {"bson stating more", statesTooMuch, 100},
        {"plain json", plainJson, static_cast<std::int64_t>(plainJson.size()) - 33},
    };
    struct TRestore {
        TTavolinLoaderTVX* Loader;
        ~TRestore() { Loader->SetMaxBodySize(0x7FFFFFFF); }
    } restore{loader};
    for (const auto& c : cases) {
        loader->SetMaxBodySize(c.Limit);
        try {
            auto def = Read(c.File);
            ADD_FAILURE() << c.Name << ": read a model";
        } catch (const ETavolinLoaderException& e) {
            EXPECT_EQ(e.Message(), Fw::Format("model body larger than the loader's MaxBodySize of %d bytes", c.Limit))
                << c.Name;
        }
        loader->SetMaxBodySize(0x7FFFFFFF);
        EXPECT_TRUE(Read(c.File)) << c.Name;
    }
    // A body of exactly the limit is read.
    loader->SetMaxBodySize(static_cast<std::int64_t>(plainJson.size()) - 32);
    EXPECT_TRUE(Read(plainJson));
}

TEST_F(TVXTest, GzipMembersAreAllReadAndTrailingBytesRefused) {
    auto model = GoldenModel();
    const std::string expected = ReadBackDocument(*model);
    const Bytes json = Text(model->ToJSON()->ToJSON());
    const Bytes half1(json.begin(), json.begin() + static_cast<std::ptrdiff_t>(json.size() / 2));
    const Bytes half2(json.begin() + static_cast<std::ptrdiff_t>(json.size() / 2), json.end());
    const Bytes header = Header(TTavolinTVXFormat::JSONFormat, {Opt::Zipped});
    auto two = Read(Concat(Concat(header, Packed(half1, 31)), Packed(half2, 31)));
    EXPECT_TRUE(Document(*two) == expected);

    const Bytes bson = Write(*model, TTavolinTVXFormat::BSONFormat, {Opt::Zipped});
    const TTavolinTVXHeader bsonHeader = TTavolinTVXHeader::FromBytes(bson.data());
    ASSERT_TRUE(bsonHeader.Options.Contains(Opt::Zipped));
    const Bytes trailing[] = {
        Concat(Concat(header, Packed(json, 31)), Text("junk")),
        Concat(Concat(header, Packed(json)), Bytes{0}),
        Concat(bson, Text("\x1f")),
    };
    for (const auto& file : trailing) {
        try {
            auto def = Read(file);
            ADD_FAILURE() << "read a body with trailing bytes";
        } catch (const Fw::EZDecompressionError& e) {
            EXPECT_NE(e.Message().find("trailing data"), std::string::npos) << e.Message();
        }
    }
}

namespace {

// A model whose mesh holds 100 vertices and 300 indices: long enough for the
// loader to read its arrays straight into the buffers.
std::unique_ptr<TModelDef> LongMeshModel() {
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    model->SetId("long");
    auto* mesh = new TMeshDef(model.get());
    mesh->SetId("strip");
    std::vector<TVertexData> verts;
    for (int k = 0; k < 100; ++k) {
        const float x = static_cast<float>(k) * 0.37f - 11.0f;
        verts.push_back(V(x, x * x * 1e-3f, k % 7 == 0 ? -0.0f : 1.0f / static_cast<float>(k + 1)));
        const float c = static_cast<float>(k) / 99.0f;
        verts.back().Colors = {TAlphaColorF::Create(c, 1.0f - c, 0.5f, c)};
    }
    mesh->AddVertices(verts, 0, 100);
    std::vector<std::uint32_t> indices;
    for (int k = 0; k < 300; ++k) indices.push_back(static_cast<std::uint32_t>((k * 37) % 100));
    mesh->AddIndices(indices, 0, 300, 0);
    model->AddChild(mesh);
    return model;
}

TJSONObject& FirstMesh(TJSONObject& ADoc) { return ADoc.GetValue("Children")->As<TJSONArray>()[0].As<TJSONObject>(); }

// The array member AName of AObject replaced by a copy whose element k is
// AElement(k) where that answers a value.
void Rewrite(TJSONObject& AObject, std::string_view AName,
             const std::function<std::unique_ptr<Fw::TJSONValue>(int)>& AElement) {
    auto* pair = AObject.Get(AName);
    const TJSONArray& old = pair->JsonValue()->As<TJSONArray>();
    auto copy = std::make_unique<TJSONArray>();
    for (int k = 0; k < old.Count(); ++k) {
        auto e = AElement(k);
        copy->Add(e ? std::move(e) : old[k].Clone());
    }
    pair->SetJsonValue(std::move(copy));
}

}  // namespace

TEST_F(TVXTest, LongMeshArraysReadAsTheirDocumentTreeGivesThem) {
    // Whatever form the numbers of the long arrays take, and wherever an
    // array of their names stands, every way of reading a file gives the
    // model (or the failure) that the document's whole tree gives.
    using TEdit = std::function<void(TJSONObject&)>;
    const auto number = [](const char* AText) { return Fw::TJSONNumber::FromText(AText); };
    struct TCase {
        std::string Name;
        TEdit Edit;
        bool TextOnly = false;  // BSON has no form for the texts
    };
    std::vector<TCase> cases = {
        {"as written", [](TJSONObject&) {}},
        {"number forms",
         [&](TJSONObject& d) {
             const char* forms[] = {"1e2", nullptr, "-0", "0.5E-3", "12345678901234567890", "-7", "1e-320", "-2.5e-38"};
             Rewrite(FirstMesh(d).GetValue("Vertices")->As<TJSONObject>(), "Positions",
                     [&](int k) -> std::unique_ptr<Fw::TJSONValue> {
                         if (k % 8 == 1 || k == 299) return std::make_unique<Fw::TJSONNull>();  // the last one too
                         return number(forms[k % 8]);
                     });
         }},
        {"numbers beyond the range of doubles",
         [&](TJSONObject& d) {
             Rewrite(FirstMesh(d).GetValue("Vertices")->As<TJSONObject>(), "Normals",
                     [&](int k) { return k == 40 ? number("1e400") : k == 41 ? number("-1e-400") : nullptr; });
         }},
        {"a number beyond the range of doubles after the last whole vertex",
         [&](TJSONObject& d) {
             FirstMesh(d).GetValue("Vertices")->As<TJSONObject>().GetValue("Positions")->As<TJSONArray>().Add(
                 number("1e400"));
         }},
        {"index texts of other forms",
         [&](TJSONObject& d) {
             Rewrite(FirstMesh(d), "Indices", [&](int k) -> std::unique_ptr<Fw::TJSONValue> {
                 if (k == 7) return number("1.0");
                 if (k == 8) return number("-3");
                 if (k == 9) return number("4294967295");
                 return nullptr;
             });
         }},
        {"index too wide for 16 bits",
         [&](TJSONObject& d) {
             TJSONObject& mesh = FirstMesh(d);
             mesh.Get("IndexFormat")->SetJsonValue(std::make_unique<Fw::TJSONNumber>(0));
             Rewrite(mesh, "Indices", [&](int k) { return k == 5 ? number("70000") : nullptr; });
         }},
        {"indices not all numbers",
         [&](TJSONObject& d) {
             Rewrite(FirstMesh(d), "Indices", [&](int k) -> std::unique_ptr<Fw::TJSONValue> {
                 return k == 200 ? std::make_unique<Fw::TJSONString>("9") : nullptr;
             });
         }},
        {"colour texts of other forms",
         [&](TJSONObject& d) {
             Rewrite(FirstMesh(d).GetValue("Vertices")->As<TJSONObject>(), "Color0",
                     [&](int k) -> std::unique_ptr<Fw::TJSONValue> {
                         const char* forms[] = {"4294967295", "12.5", "-1", "13.5", "2.5e3", "-0", "-0.0", nullptr};
                         return forms[k % 8] ? number(forms[k % 8]) : nullptr;
                     });
         }},
        {"colour out of range",
         [&](TJSONObject& d) {
             Rewrite(FirstMesh(d).GetValue("Vertices")->As<TJSONObject>(), "Color0",
                     [&](int k) { return k == 50 ? number("4294967296") : nullptr; });
         }},
        {"fewer indices than counted",
         [&](TJSONObject& d) { FirstMesh(d).Get("IndexCount")->SetJsonValue(std::make_unique<Fw::TJSONNumber>(301)); }},
        {"more indices than counted",
         [&](TJSONObject& d) { FirstMesh(d).Get("IndexCount")->SetJsonValue(std::make_unique<Fw::TJSONNumber>(299)); }},
        {"vertex data of a format the mesh lacks",
         [&](TJSONObject& d) {
             auto& vertices = FirstMesh(d).GetValue("Vertices")->As<TJSONObject>();
             auto normals = vertices.GetValue("Normals")->Clone();
             vertices.Get("Tangents")->SetJsonValue(std::move(normals));
         }},
        {"an array of such a name in a property",
         [&](TJSONObject& d) {
             auto value = std::make_unique<TJSONObject>();
             auto& list = value->AddArray("Positions");
             for (int k = 0; k < 100; ++k) list.Add(k * 3);
             if (d.GetValue("Properties") == nullptr) d.AddArray("Properties");
             auto& item = d.GetValue("Properties")->As<TJSONArray>().AddObject();
             item.AddPair("Name", "Outline");
             item.AddPair("Value", std::move(value));
         }},
    };
    // Texts that are not JSON numbers (an empty one leaves two commas, or a
    // comma before the bracket), one document each, in every kind of run.
    const char* forms[] = {"01", "1.", ".5", "1e", "-", "+1", "0x10", "1.5.5", "nul", "NaN", "1 2", "-01", "", "1e+"};
    const char* members[] = {"Positions", "Normals", "TexCoord0", "Color0", "Indices"};
    for (const char* form : forms)
        for (const char* member : members)
            for (const int at : {3, -1}) {
                cases.emplace_back(std::string("\"") + form + "\" in " + member + (at < 0 ? " last" : ""),
                                   [=](TJSONObject& d) {
                                       TJSONObject& mesh = FirstMesh(d);
                                       TJSONObject& owner = std::string_view(member) == "Indices"
                                                                ? mesh
                                                                : mesh.GetValue("Vertices")->As<TJSONObject>();
                                       const int last = owner.GetValue(member)->As<TJSONArray>().Count() - 1;
                                       Rewrite(owner, member, [&](int k) -> std::unique_ptr<Fw::TJSONValue> {
                                           return k == (at < 0 ? last : at) ? Fw::TJSONNumber::FromText(form) : nullptr;
                                       });
                                   },
                                   true);
            }
    auto model = LongMeshModel();
    for (const auto& [name, edit, textOnly] : cases) {
        auto doc = model->ToJSON();
        edit(*doc);
        // What the document's tree gives (for a text body: the tree parsed
        // from that text).
        const auto treeRoute = [](const TJSONObject* ATree) -> std::string {
            if (ATree == nullptr) return "failure: failed to read json data";
            try {
                TModelDef tree(nullptr, nullptr);
                tree.FromJSON(*ATree);
                return Document(tree);
            } catch (const Fw::Exception& e) {
                return "failure: " + e.Message();
            }
        };
        std::vector<Bytes> bodies{Text(doc->ToJSON()), Text(doc->Format())};
        if (!textOnly) {
            try {
                Fw::TBytesStream bson;
                TTavolinBSONWriter w(bson);
                w.WriteJsonObject(*doc);
                w.Close();
                bodies.push_back(bson.Bytes());
            } catch (const Fw::Exception&) {
                // BSON has no form for numbers beyond the range of doubles.
            }
        }
        for (std::size_t b = 0; b < bodies.size(); ++b) {
            const auto format = b == 2 ? TTavolinTVXFormat::BSONFormat : TTavolinTVXFormat::JSONFormat;
            const std::string expected =
                b == 2 ? treeRoute(doc.get())
                       : treeRoute(TJSONObject::ParseJSONObject(
                                       std::string_view(reinterpret_cast<const char*>(bodies[b].data()), bodies[b].size()))
                                       .get());
            for (bool zipped : {false, true}) {
                const Bytes file = zipped ? Concat(Header(format, {Opt::Zipped}), Packed(bodies[b]))
                                          : Concat(Header(format, {}), bodies[b]);
                std::string got;
                try {
                    got = Document(*Read(file));
                } catch (const Fw::Exception& e) {
                    got = "failure: " + e.Message();
                }
                EXPECT_TRUE(got == expected) << name << ", body " << b << (zipped ? " zipped" : "") << ":\n"
                                             << got.substr(0, 300) << "\n"
                                             << expected.substr(0, 300);
            }
        }
    }
}

TEST_F(TVXTest, VertexAttributesTheDocumentLeavesShortReadAsZero) {
    // A mesh's buffer is filled from its arrays; what they leave out of the
    // vertex format (an empty array, one shorter than the vertex count) is
    // zero, on every route, also where the memory held other data before.
    auto model = LongMeshModel();
    const TVertexBuffer* source = dynamic_cast<TMeshDef&>(*model->FindChildById("strip", true)).VertexSource();
    auto doc = model->ToJSON();
    auto& vertices = FirstMesh(*doc).GetValue("Vertices")->As<TJSONObject>();
    vertices.Get("Normals")->SetJsonValue(std::make_unique<TJSONArray>());
    auto texCoords = std::make_unique<TJSONArray>();
    const TJSONArray& written = vertices.GetValue("TexCoord0")->As<TJSONArray>();
    for (int k = 0; k < 80; ++k) texCoords->Add(written[k].Clone());
    vertices.Get("TexCoord0")->SetJsonValue(std::move(texCoords));
    Fw::TBytesStream bson;
    TTavolinBSONWriter w(bson);
    w.WriteJsonObject(*doc);
    w.Close();
    const Bytes full = Write(*model, TTavolinTVXFormat::JSONFormat, {Opt::Zipped});
    for (const auto& [format, body] : {std::pair{TTavolinTVXFormat::JSONFormat, Text(doc->ToJSON())},
                                       std::pair{TTavolinTVXFormat::BSONFormat, bson.Bytes()}})
        for (bool zipped : {false, true}) {
            SCOPED_TRACE(std::string(format == TTavolinTVXFormat::BSONFormat ? "BSON" : "JSON") +
                         (zipped ? " zipped" : ""));
            // The whole model read and freed first leaves its data behind in
            // the memory the next read may be given.
            Read(full).reset();
            const auto read = Read(zipped ? Concat(Header(format, {Opt::Zipped}), Packed(body))
                                          : Concat(Header(format, {}), body));
            const auto* mesh = dynamic_cast<const TMeshDef*>(read->FindChildById("strip", true));
            ASSERT_NE(mesh, nullptr);
            const TVertexBuffer* v = mesh->VertexSource();
            ASSERT_EQ(v->Length(), 100);
            for (int k = 0; k < 100; ++k) {
                const TPoint3D n = v->Normals(k);
                EXPECT_TRUE(n.X == 0 && n.Y == 0 && n.Z == 0) << k;
                const TPointF t = v->TexCoord0(k);
                if (k < 40) EXPECT_EQ(t.X, source->TexCoord0(k).X) << k;
                else EXPECT_TRUE(t.X == 0 && t.Y == 0) << k;
            }
        }
}

TEST_F(TVXTest, LargeBodiesReadAlikeOnOneThreadAndOnMany) {
    // A body of a megabyte and more has its mesh arrays read ahead on the
    // idle cores (from the last one back) while the model is made (from the
    // first one on): whatever the number of threads, the model (or the
    // failure) is the one the document's tree gives.
    struct TReset {
        ~TReset() { GWorkThreadsSet = 0; }
    } reset;
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    model->SetId("large");
    std::mt19937 random(5);
    std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
    for (int m = 0; m < 3; ++m) {
        auto* mesh = new TMeshDef(model.get());
        mesh->SetId("part" + std::to_string(m));
        std::vector<TVertexData> verts(8000);
        for (auto& v : verts) v = V(coord(random), coord(random), coord(random) / 1000.0f);
        mesh->AddVertices(verts, 0, 8000);
        std::vector<std::uint32_t> indices(24000);
        for (auto& i : indices) i = static_cast<std::uint32_t>(random() % 8000);
        mesh->AddIndices(indices, 0, 24000, 0);
        model->AddChild(mesh);
    }
    const auto lastMesh = [](TJSONObject& ADoc) -> TJSONObject& {
        return ADoc.GetValue("Children")->As<TJSONArray>()[2].As<TJSONObject>();
    };
    using TEdit = std::function<void(TJSONObject&)>;
    const auto at = [](int AIndex, const char* AText) {
        return [=](int k) { return k == AIndex ? Fw::TJSONNumber::FromText(AText) : nullptr; };
    };
    const std::pair<const char*, TEdit> cases[] = {
        {"as written", [](TJSONObject&) {}},
        {"an index of another form", [&](TJSONObject& d) { Rewrite(lastMesh(d), "Indices", at(23999, "1.5")); }},
        {"a negative index", [&](TJSONObject& d) { Rewrite(lastMesh(d), "Indices", at(5, "-3")); }},
        {"a position beyond the range of doubles",
         [&](TJSONObject& d) {
             Rewrite(lastMesh(d).GetValue("Vertices")->As<TJSONObject>(), "Positions", at(100, "1e400"));
         }},
        {"a texture coordinate that is no JSON number",
         [&](TJSONObject& d) {
             Rewrite(lastMesh(d).GetValue("Vertices")->As<TJSONObject>(), "TexCoord0", at(15999, "01"));
         }},
    };
    for (const auto& [name, edit] : cases) {
        auto doc = model->ToJSON();
        edit(*doc);
        const std::string text = doc->ToJSON();
        ASSERT_GE(text.size(), std::size_t{1} << 20);
        std::string expected;
        try {
            const auto tree = TJSONObject::ParseJSONObject(text);
            if (tree == nullptr) throw Fw::Exception("failed to read json data");
            TModelDef read(nullptr, nullptr);
            read.FromJSON(*tree);
            expected = Document(read);
        } catch (const Fw::Exception& e) {
            expected = "failure: " + e.Message();
        }
        for (const unsigned threads : {1u, 4u})
            for (const bool zipped : {false, true}) {
                GWorkThreadsSet = threads;
                const Bytes file = zipped ? Concat(Header(TTavolinTVXFormat::JSONFormat, {Opt::Zipped}), Packed(Text(text)))
                                          : Concat(Header(TTavolinTVXFormat::JSONFormat, {}), Text(text));
                std::string got;
                try {
                    got = Document(*Read(file));
                } catch (const Fw::Exception& e) {
                    got = "failure: " + e.Message();
                }
                EXPECT_TRUE(got == expected) << name << ", " << threads << " threads" << (zipped ? ", zipped" : "")
                                             << ":\n"
                                             << got.substr(0, 200) << "\n"
                                             << expected.substr(0, 200);
            }
    }
}

TEST_F(TVXTest, CompactBodiesHoldTheDocumentTextAndReadBackBitForBit) {
    // The long mesh arrays of a compact body are formatted from the buffers,
    // in pieces shared among threads: the body is the document tree's own
    // text to the byte, on one thread and on several, and reads back with
    // every finite float and every infinity bit for bit, and every NaN as a
    // NaN of its sign; so do indented and BSON bodies.
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    model->SetId("arrays");
    std::mt19937 rng(5);
    const auto bits = [](std::uint32_t ABits) {
        float f;
        std::memcpy(&f, &ABits, sizeof f);
        return f;
    };
    const float specials[] = {0.0f, -0.0f, 0.1f, -2.5f, 1e10f, 1e-5f, 16777216.0f,
                              bits(0x15AE43FDu), std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::min(), std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(), std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::quiet_NaN(), bits(0x7F800001u),
                              std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
    // Default format, beyond one piece of numbers many times; positions of
    // every bit pattern, the values above among them.
    auto* large = new TMeshDef(model.get());
    large->SetId("large");
    std::vector<TVertexData> verts;
    for (int k = 0; k < 30000; ++k) verts.push_back(V(k * 0.001f, 1.0f / (k + 1), -k * 3.7f));
    large->AddVertices(verts, 0, static_cast<int>(verts.size()));
    for (int k = 0; k < 30000; ++k) {
        const float x = k < static_cast<int>(std::size(specials)) ? specials[k] : bits(static_cast<std::uint32_t>(rng()));
        large->VertexSource()->SetVertices(k, {x, bits(static_cast<std::uint32_t>(rng())), -x});
    }
    std::vector<std::uint32_t> indices;
    for (int k = 0; k < 90000; ++k) indices.push_back(static_cast<std::uint32_t>(rng() % 30000));
    large->AddIndices(indices, 0, static_cast<int>(indices.size()), 0);
    model->AddChild(large);
    // Packed colours and 16-bit indices, just long enough to leave the tree.
    auto* coloured = new TMeshDef(model.get());
    coloured->SetId("coloured");
    coloured->CreateVertexSource({TVertexFormat::Vertex, TVertexFormat::Color0});
    coloured->VertexSource()->SetLength(64);
    coloured->CreateIndexSource(TIndexFormat::UInt16);
    coloured->IndexSource()->SetLength(96);
    for (int k = 0; k < 64; ++k) {
        coloured->VertexSource()->SetVertices(k, {static_cast<float>(k), 0.5f, -0.25f});
        coloured->VertexSource()->SetColor(0, k, k == 0 ? 4294967295u : static_cast<std::uint32_t>(rng()));
    }
    for (int k = 0; k < 96; ++k) coloured->IndexSource()->SetIndices(k, k == 0 ? 65535u : static_cast<std::uint32_t>(k % 64));
    model->AddChild(coloured);
    // Arrays short enough to stay in the tree.
    auto* small = new TMeshDef(model.get());
    small->SetId("small");
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<TVertexData> few{V(0.1f, -inf, 0.3f), V(inf, nan, 0), V(-nan, 1, 0)};
    small->AddVertices(few, 0, 3);
    small->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    model->AddChild(small);

    const std::string expected = Document(*model);
    const struct {
        TTavolinTVXFormat Format;
        TTavolinTVXOptions Options;
        unsigned Threads;
    } bodies[] = {
        {TTavolinTVXFormat::JSONFormat, {}, 1},
        {TTavolinTVXFormat::JSONFormat, {}, 4},
        {TTavolinTVXFormat::JSONFormat, {TTavolinTVXOption::Beautified}, 1},
        {TTavolinTVXFormat::BSONFormat, {TTavolinTVXOption::Zipped}, 1},
    };
    for (const auto& c : bodies) {
        const unsigned threads = c.Threads;
        GWorkThreadsSet = threads;
        const Bytes file = Write(*model, c.Format, c.Options);
        GWorkThreadsSet = 0;
        ASSERT_GT(file.size(), std::size_t{32});
        const std::string body(file.begin() + 32, file.end());
        if (c.Format == TTavolinTVXFormat::JSONFormat && c.Options.Empty()) {
            EXPECT_TRUE(body == expected) << threads << " threads:\n"
                                          << body.substr(0, 300) << "\n"
                                          << expected.substr(0, 300);
        }

        const auto back = Read(file);
        for (int m = 0; m < 3; ++m) {
            const auto& wrote = static_cast<const TCustomMeshDef&>(*model->Children()->Items(m));
            const auto& read = static_cast<const TCustomMeshDef&>(*back->Children()->Items(m));
            const TVertexBuffer& a = *wrote.VertexSource();
            const TVertexBuffer& b = *read.VertexSource();
            ASSERT_EQ(a.Length(), b.Length());
            ASSERT_EQ(a.Size(), b.Size());
            // Floats compared by their bits; a NaN reads back as a NaN of
            // its sign (its other bits are not kept).
            for (std::size_t i = 0; i + 4 <= a.Size(); i += 4) {
                float x, y;
                std::memcpy(&x, static_cast<const std::byte*>(a.Buffer()) + i, 4);
                std::memcpy(&y, static_cast<const std::byte*>(b.Buffer()) + i, 4);
                if (!std::isnan(x) || m == 1)
                    ASSERT_EQ(std::memcmp(&x, &y, 4), 0) << "mesh " << m << ", byte " << i << ": " << x << " read as " << y
                                                         << ", body " << static_cast<int>(c.Format) << " " << c.Options.Bits();
                else
                    ASSERT_TRUE(std::isnan(y) && std::signbit(y) == std::signbit(x))
                        << "mesh " << m << ", byte " << i << ": " << y << ", body " << static_cast<int>(c.Format) << " "
                        << c.Options.Bits();
            }
            const TIndexBuffer& ia = *wrote.IndexSource();
            const TIndexBuffer& ib = *read.IndexSource();
            ASSERT_EQ(ia.Size(), ib.Size());
            EXPECT_EQ(std::memcmp(ia.Buffer(), ib.Buffer(), ia.Size()), 0) << "mesh " << m;
        }
    }
}

TEST_F(TVXTest, ZippedBodiesAreTheirPlainBodiesDeflated) {
    // Bodies of several megabytes, beyond a large page, in many deflate blocks.
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    model->SetId("large");
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-100.0f, 100.0f);
    for (int m = 0; m < 3; ++m) {
        auto* mesh = new TMeshDef(model.get());
        mesh->SetId("mesh_" + std::to_string(m));
        std::vector<TVertexData> verts;
        for (int k = 0; k < 10000; ++k) verts.push_back(V(coord(rng), coord(rng), coord(rng)));
        mesh->AddVertices(verts, 0, static_cast<int>(verts.size()));
        std::vector<std::uint32_t> indices;
        for (int k = 0; k < 16000; ++k) indices.push_back(static_cast<std::uint32_t>(rng() % 10000));
        mesh->AddIndices(indices, 0, static_cast<int>(indices.size()), 0);
        model->AddChild(mesh);
    }
    struct TCase {
        TTavolinTVXOptions Options;
        int Level;
    };
    const TCase cases[] = {{{}, Z_DEFAULT_COMPRESSION},
                           {{Opt::Beautified}, Z_DEFAULT_COMPRESSION},
                           {{Opt::FastestCompression}, Z_BEST_SPEED},
                           {{Opt::MaxCompression}, Z_BEST_COMPRESSION}};
    for (auto format : {TTavolinTVXFormat::BSONFormat, TTavolinTVXFormat::JSONFormat})
        for (const auto& c : cases) {
            if (format == TTavolinTVXFormat::BSONFormat && c.Options.Contains(Opt::Beautified)) continue;
            Fw::TObjectPtr<TTavolinTVXExporter> e(Fw::Create<TTavolinTVXExporter>());
            e->SetFormat(format);
            e->SetOptions(c.Options);
            Fw::TBytesStream plainStream;
            e->SaveToStream(model.get(), plainStream);
            e->SetZipped(true);
            Fw::TBytesStream zippedStream;
            e->SaveToStream(model.get(), zippedStream);
            const Bytes plain = plainStream.Bytes();
            const Bytes zipped = zippedStream.Bytes();
            ASSERT_GT(plain.size(), std::size_t{2} << 20);
            // One exporter, one time stamp: the headers differ in the zipped bit alone.
            Bytes header(zipped.begin(), zipped.begin() + 32);
            header[28] = plain[28];
            EXPECT_TRUE(std::equal(header.begin(), header.end(), plain.begin()));

            uLongf size = compressBound(static_cast<uLong>(plain.size() - 32));
            Bytes deflated(size);
            ASSERT_EQ(compress2(deflated.data(), &size, plain.data() + 32, static_cast<uLong>(plain.size() - 32),
                                c.Level),
                      Z_OK);
            deflated.resize(size);
            EXPECT_TRUE(Bytes(zipped.begin() + 32, zipped.end()) == deflated)
                << static_cast<int>(format) << " " << c.Options.Bits();
        }
}
