#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/FormStreaming.h"
#include "framework/forms/Forms.h"
#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/Streams.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.DefTypes.BitmapCache.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Texture.h"
#include "lib/definitions/Tavolin.DefTypes.Vertex.h"
#include "lib/rendering/gl/BarrelAsset.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/tvx/Tavolin.JSON.h"
#include "lib/scene/Tavolin.Model.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace StoredModelTestFile {

using namespace Tavolin;
namespace fs = std::filesystem;

namespace {

template <typename T>
using Owned = Fw::TObjectPtr<T>;

std::string Message(const std::function<void()>& AProc) {
    try {
        AProc();
    } catch (const Fw::Exception& e) {
        return e.Message();
    }
    return "<no error>";
}

// Collects what the message box shows while it lives.
class TShownMessages {
public:
    TShownMessages() {
        FPrevious = Fw::SetShowMessageProvider([this](const std::string& AText) { Texts.push_back(AText); });
    }
    ~TShownMessages() { Fw::SetShowMessageProvider(FPrevious); }
    std::vector<std::string> Texts;

private:
    Fw::TShowMessageProvider FPrevious;
};

// A folder of its own, removed afterwards.
class TScratch {
public:
    TScratch() : Dir(fs::temp_directory_path() / ("tavolin-model-" + std::to_string(::getpid()))) {
        fs::create_directories(Dir);
    }
    ~TScratch() { fs::remove_all(Dir); }
    std::string Path(const std::string& AName) const { return (Dir / AName).string(); }
    fs::path Dir;
};

// The current folder for a scope: a model file names its pictures relative
// to it.
class TCurrentDir {
public:
    explicit TCurrentDir(const fs::path& ADir) : FPrevious(fs::current_path()) { fs::current_path(ADir); }
    ~TCurrentDir() { fs::current_path(FPrevious); }

private:
    fs::path FPrevious;
};

// A textured triangle model written as a JSON native file next to its PNG.
void WriteTexturedModel(const TScratch& AScratch) {
    Fw::TBitmap picture(4, 2);
    Fw::TBitmapData data;
    ASSERT_TRUE(picture.Map(Fw::TMapAccess::Write, data));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) data.SetPixel(x, y, x < 2 ? 0xFFFF0000u : 0xFF0000FFu);
    picture.Unmap(data);
    picture.SaveToFile(AScratch.Path("paint.png"));

    TModelDef def(nullptr, nullptr);
    def.SetId("Crate");
    auto* mat = new TMaterialDef(&def, "paint");
    auto* asset = new TTavolinTextureAsset(nullptr);
    asset->SetIsStandalone(true);  // the definition frees it
    asset->ImportFromFile(AScratch.Path("paint.png"), {});
    def.RegisterTextureAsset(asset);
    mat->AddTexture(TColorChannelDef::Diffuse, asset, false);
    auto* mesh = new TMeshDef(&def);
    mesh->SetId("box");
    std::vector<TVertexData> verts(3);
    for (int i = 0; i < 3; ++i) verts[i].Position = {float(i), 1, 0};
    mesh->AddVertices(verts, 0, 3);
    mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    mesh->SetMaterialReference(mat);
    def.AddMesh(mesh);
    auto* light = new TLightDef(&def);
    light->SetId("lamp");
    TTavolinTVXExporter::SaveModelDefToFile(&def, AScratch.Path("crate.tvx"), TTavolinTVXFormat::JSONFormat, {});
}

// Drops the "Id" of every "Asset" object: a picture rebuilt from the stored
// cache is a new asset with an identity of its own.
void DropAssetIds(Fw::TJSONValue& AValue) {
    if (auto* obj = AValue.TryAs<Fw::TJSONObject>()) {
        Fw::TJSONValue* asset = obj->GetValue("Asset");
        if (auto* assetObj = asset != nullptr ? asset->TryAs<Fw::TJSONObject>() : nullptr) assetObj->RemovePair("Id");
        for (int i = 0; i < obj->Count(); ++i) DropAssetIds(*obj->Pairs(i).JsonValue());
    } else if (auto* arr = AValue.TryAs<Fw::TJSONArray>()) {
        for (int i = 0; i < arr->Count(); ++i) DropAssetIds(arr->Items(i));
    }
}

// The model's document (the native JSON text of its definition).
std::string DocumentOf(TTavolinModel* AModel) {
    auto* def = AModel != nullptr ? dynamic_cast<TModelDef*>(AModel->Def()) : nullptr;
    if (def == nullptr) return "<no definition>";
    std::unique_ptr<Fw::TJSONObject> doc = def->ToJSON();
    DropAssetIds(*doc);
    return doc->ToJSON();
}

}  // namespace

TEST(StoredModel, FormCarriesTheModelWithoutItsFile) {
    TScratch scratch;
    WriteTexturedModel(scratch);
    TShownMessages shown;

    Owned<Fw::TComponent> form(Fw::Create<Fw::TComponent>(nullptr));
    form->SetName("Form1");
    auto* model = Fw::Create<TTavolinModel>(form.get());
    model->SetName("Crate1");
    {
        TCurrentDir here(scratch.Dir);
        model->SetSource(scratch.Path("crate.tvx"));  // the progress window runs the load
    }
    ASSERT_TRUE(shown.Texts.empty()) << shown.Texts[0];
    ASSERT_NE(model->Def(), nullptr);
    ASSERT_EQ(model->Meshes().size(), 1u);
    const std::string document = DocumentOf(model);

    // Stored: a native file (zipped BSON) and the one picture.
    ASSERT_NE(model->GetBinaryData(), nullptr);
    ASSERT_GT(model->GetBinaryData()->Size(), 32);
    ASSERT_NE(model->TextureCache(), nullptr);
    ASSERT_EQ(model->TextureCache()->Count(), 1);
    EXPECT_EQ(model->TextureCache()->Entries(0)->Bitmap()->Width(), 4);

    const std::string text = Fw::WriteComponentToText(form.get());
    EXPECT_NE(text.find("\"BinaryData\""), std::string::npos);
    EXPECT_NE(text.find("\"TextureCache\""), std::string::npos);
    form.reset();
    fs::remove(scratch.Path("crate.tvx"));
    fs::remove(scratch.Path("paint.png"));

    Owned<Fw::TComponent> back(Fw::Create<Fw::TComponent>(nullptr));
    Fw::ReadComponentFromText(back.get(), text);
    auto* rebuilt = dynamic_cast<TTavolinModel*>(back->FindComponent("Crate1"));
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->Source(), scratch.Path("crate.tvx"));
    ASSERT_EQ(rebuilt->Meshes().size(), 1u);
    EXPECT_TRUE(DocumentOf(rebuilt) == document);
    auto* def = dynamic_cast<TModelDef*>(rebuilt->Def());
    ASSERT_EQ(def->TextureAssets().size(), 1u);

    // Setting the same name again loads from the stored data (no file).
    rebuilt->SetSource(rebuilt->Source());
    EXPECT_TRUE(shown.Texts.empty());
    EXPECT_TRUE(DocumentOf(rebuilt) == document);
    // The form written again still carries the picture.
    const std::string again = Fw::WriteComponentToText(back.get());
    Owned<Fw::TComponent> third(Fw::Create<Fw::TComponent>(nullptr));
    Fw::ReadComponentFromText(third.get(), again);
    EXPECT_TRUE(DocumentOf(dynamic_cast<TTavolinModel*>(third->FindComponent("Crate1"))) == document);

    // Another name discards the stored data; the missing file is shown and
    // the model stays cleared.
    rebuilt->SetSource(scratch.Path("gone.tvx"));
    ASSERT_EQ(shown.Texts.size(), 1u);
    EXPECT_EQ(shown.Texts[0].rfind("Failed to load model data: ", 0), 0u);
    EXPECT_EQ(rebuilt->Def(), nullptr);
    EXPECT_EQ(rebuilt->GetBinaryData(), nullptr);
    // An empty name loads nothing.
    rebuilt->SetSource("");
    EXPECT_EQ(rebuilt->Def(), nullptr);
    EXPECT_EQ(shown.Texts.size(), 1u);
}

TEST(StoredModel, BinaryDataEdgeCases) {
    TScratch scratch;
    WriteTexturedModel(scratch);
    Owned<Fw::TComponent> form(Fw::Create<Fw::TComponent>(nullptr));
    form->SetName("Form1");
    auto* manager = Fw::Create<TTavolinAssetsManager>(form.get());
    manager->SetName("Assets");
    auto* model = Fw::Create<TTavolinModel>(form.get());
    model->SetName("Crate1");
    {
        TCurrentDir here(scratch.Dir);
        model->SetSource(scratch.Path("crate.tvx"));
    }
    ASSERT_NE(model->Def(), nullptr);
    // A stored link to an assets manager, without a package, keeps what the
    // stored data rebuilt.
    model->SetAssetsManager(manager);
    EXPECT_NE(model->Def(), nullptr);
    const std::string text = Fw::WriteComponentToText(form.get());
    EXPECT_NE(text.find("\"AssetsManager\": \"Assets\""), std::string::npos);
    Owned<Fw::TComponent> back(Fw::Create<Fw::TComponent>(nullptr));
    Fw::ReadComponentFromText(back.get(), text);
    auto* rebuilt = dynamic_cast<TTavolinModel*>(back->FindComponent("Crate1"));
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->AssetsManager(), back->FindComponent("Assets"));
    EXPECT_EQ(rebuilt->Meshes().size(), 1u);

    // SetBinaryData with an empty stream empties the stored data and loads
    // nothing; a stream's position is kept.
    Fw::TMemoryStream empty;
    rebuilt->SetBinaryData(&empty);
    EXPECT_EQ(rebuilt->GetBinaryData()->Size(), 0);
    EXPECT_EQ(rebuilt->Def(), nullptr);
    Fw::TMemoryStream copy;
    copy.CopyFrom(*model->GetBinaryData());
    copy.SetPosition(5);
    rebuilt->SetBinaryData(&copy);
    EXPECT_EQ(copy.Position(), 5);
    EXPECT_EQ(rebuilt->Meshes().size(), 1u);

    // Stored data that is no native file fails the form read with the
    // reader's message.
    std::string broken = text;
    const std::size_t at = broken.find("\"BinaryData\": \"");
    ASSERT_NE(at, std::string::npos);
    const std::size_t end = broken.find('"', at + 15);
    broken.replace(at + 15, end - (at + 15), "AAAAAAAAAAAA");  // nine zero bytes
    Owned<Fw::TComponent> bad(Fw::Create<Fw::TComponent>(nullptr));
    const std::string failure = Message([&] { Fw::ReadComponentFromText(bad.get(), broken); });
    EXPECT_NE(failure, "<no error>");
    EXPECT_NE(failure.find("BinaryData"), std::string::npos) << failure;

    // Zero stored bytes leave the model empty.
    Owned<Fw::TComponent> none(Fw::Create<Fw::TComponent>(nullptr));
    Fw::ReadComponentFromText(none.get(), R"({"Class":"TComponent","Name":"F","Children":[
        {"Class":"TTavolinModel","Name":"M","Properties":{"Source":"x.tvx","BinaryData":""}}]})");
    auto* emptyModel = dynamic_cast<TTavolinModel*>(none->FindComponent("M"));
    ASSERT_NE(emptyModel, nullptr);
    EXPECT_EQ(emptyModel->Def(), nullptr);
    ASSERT_NE(emptyModel->GetBinaryData(), nullptr);
}

// ---------------------------------------------------------------------------
// Package mode: the package's model assets, found by file name.

namespace {

struct TPackageAsset {
    TTavolinAssetsPackage* Package;
    std::string Filename;
    TModelDef* Model;
};

class TPackageAssets : public ILoaderAssetServices {
public:
    std::vector<std::unique_ptr<TPackageAsset>> Assets;
    ILoaderAssetServices* Previous;
    TPackageAssets() : Previous(SetLoaderAssetServices(this)) {}
    ~TPackageAssets() override {
        SetLoaderAssetServices(Previous);
        for (auto& a : Assets) delete a->Model;
    }
    static TPackageAsset* Of(const TTavolinAsset* A) {
        return reinterpret_cast<TPackageAsset*>(const_cast<TTavolinAsset*>(A));
    }
    bool IsModelAsset(const TTavolinAsset*) override { return true; }
    TModelDef* GetModel(const TTavolinAsset* AAsset) override { return Of(AAsset)->Model; }
    void SetModel(TTavolinAsset* AAsset, TModelDef* AModel) override { Of(AAsset)->Model = AModel; }
    bool HasArchive(TTavolinAssetsPackage*) override { return true; }
    void Refresh(TTavolinAssetsPackage*) override {}
    TTavolinAsset* FindAsset(TTavolinAssetsPackage* APackage, const std::string& AFilename, bool) override {
        for (auto& a : Assets)
            if (a->Package == APackage && a->Filename == AFilename) return reinterpret_cast<TTavolinAsset*>(a.get());
        return nullptr;
    }
    TTavolinAsset* FindAssetByFilename(TTavolinAssetsPackage* APackage, std::int32_t, const std::string& AFilename,
                                       bool AStrict) override {
        return FindAsset(APackage, AFilename, AStrict);
    }
    TTavolinAsset* AddEmptyAsset(TTavolinAssetsPackage*, std::int32_t, const std::string&, bool) override {
        return nullptr;
    }
};

}  // namespace

TEST(StoredModel, PackageModeFollowsTheManagerAndPackage) {
    TPackageAssets assets;
    Owned<Fw::TComponent> form(Fw::Create<Fw::TComponent>(nullptr));
    auto* manager = Fw::Create<TTavolinAssetsManager>(form.get());
    TTavolinAssetsPackage* pkg = manager->AddEmptyPackage("props");
    auto* def = new TModelDef(nullptr, pkg);
    def->SetId("Barrel");
    auto* mesh = new TMeshDef(def);
    mesh->SetId("staves");
    def->AddMesh(mesh);
    assets.Assets.push_back(std::make_unique<TPackageAsset>(TPackageAsset{pkg, "barrel.tvx", def}));

    auto* model = Fw::Create<TTavolinModel>(form.get());
    {
        TShownMessages shown;
        model->SetSource("barrel.tvx");  // no package yet: no file either
        ASSERT_EQ(shown.Texts.size(), 1u);
        EXPECT_EQ(shown.Texts[0], "Failed to load model data: Cannot open file \"barrel.tvx\". No such file or directory");
    }
    model->SetAssetsManager(manager);
    EXPECT_EQ(model->Def(), nullptr);
    model->SetPackageName("props");
    EXPECT_EQ(model->Def(), def);
    EXPECT_EQ(model->Package(), pkg);
    EXPECT_EQ(model->Meshes().size(), 1u);
    EXPECT_EQ(model->GetBinaryData(), nullptr);  // nothing stored in package mode

    // A copy follows the same package.
    Owned<TTavolinModel> copy(dynamic_cast<TTavolinModel*>(model->Duplicate(nullptr, false)));
    EXPECT_EQ(copy->PackageName(), "props");
    EXPECT_EQ(copy->AssetsManager(), manager);
    copy.reset();

    // An unknown package clears the model (the package's definition stays).
    model->SetPackageName("nothing");
    EXPECT_EQ(model->Def(), nullptr);
    model->SetPackageName("props");
    EXPECT_EQ(model->Def(), def);
    // Clearing the name clears the model.
    model->SetPackageName("");
    EXPECT_EQ(model->Def(), nullptr);
    model->SetPackageName("props");
    ASSERT_EQ(model->Def(), def);
    // The manager leaving the form clears link, name and model.
    manager->Free();
    EXPECT_EQ(model->AssetsManager(), nullptr);
    EXPECT_EQ(model->PackageName(), "");
    EXPECT_EQ(model->Def(), nullptr);
    EXPECT_EQ(def->Id(), "Barrel");
}

// However the package's model asset goes, a model built from its definition
// lets go of it: the model is cleared (as when its package goes) and holds
// no definition, and nothing reads the freed one, neither the model's calls
// nor its destruction. Built from the definition alone or in package mode.
TEST(StoredModel, AModelLetsGoOfItsPackageDefinitionWhenTheAssetGoes) {
    struct TWay {
        const char* Name;
        std::function<void(TTavolinAssetsManager*& AManager, TTavolinAssetsPackage* APackage,
                           TTavolinModelAsset* AAsset)>
            Go;
        bool PackageGoes = false;
    };
    const std::vector<TWay> ways = {
        {"the package removed", [](auto& M, auto*, auto*) { M->RemovePackage("props"); }, true},
        {"the packages cleared", [](auto& M, auto*, auto*) { M->ClearPackages(); }, true},
        {"the package cleared", [](auto&, auto* P, auto*) { P->Clear(false); }},
        {"the package cleared in its archive too", [](auto&, auto* P, auto*) { P->Clear(true); }},
        {"the model group removed", [](auto&, auto* P, auto*) { P->RemoveGroup(0); }},
        {"the model group cleared", [](auto&, auto* P, auto*) { P->ClearGroup(0, false); }},
        {"the asset removed", [](auto&, auto* P, auto* A) { P->GetGroup(0)->RemoveAsset(A); }},
        {"the asset given another definition",
         [](auto&, auto* P, auto* A) { A->SetModel(new TModelDef(nullptr, P)); }},
        {"the assets manager freed",
         [](auto& M, auto*, auto*) {
             M->Free();
             M = nullptr;
         },
         true},
    };
    for (const TWay& way : ways) {
        for (bool packageMode : {false, true}) {
            SCOPED_TRACE(std::string(way.Name) + (packageMode ? ", in package mode" : ", built from the definition"));
            Owned<Fw::TComponent> form(Fw::Create<Fw::TComponent>(nullptr));
            auto* manager = Fw::Create<TTavolinAssetsManager>(form.get());
            TTavolinAssetsPackage* pkg = manager->AddEmptyPackage("props");
            TTavolinModelAsset* asset = TavolinTest::AddBarrel(pkg);
            auto* model = Fw::Create<TTavolinModel>(form.get());
            if (packageMode) {
                model->SetAssetsManager(manager);
                model->SetPackageName("props");
                model->SetSource("barrel.tvx");
            } else {
                model->LoadFromDefinition(asset->Model());
            }
            ASSERT_EQ(model->Def(), asset->Model());
            ASSERT_EQ(model->Meshes().size(), 1u);

            way.Go(manager, pkg, asset);
            EXPECT_EQ(model->Def(), nullptr);
            EXPECT_TRUE(model->Meshes().empty());
            EXPECT_EQ(model->ChildrenCount(), 0);
            model->GetAbsoluteBoundingBox();
            if (way.PackageGoes) EXPECT_EQ(model->Package(), nullptr);
            else EXPECT_EQ(model->Package(), packageMode ? pkg : nullptr);
            model->Clear();
            model->Free();
        }
    }
    // A model that owns the assets manager of its definition, or a mesh
    // placed under it does: cleared as the asset goes, it keeps the manager,
    // whose group is removing the asset meanwhile.
    for (bool underAMesh : {false, true}) {
        SCOPED_TRACE(underAMesh ? "the manager owned by a mesh under the model" : "the manager owned by the model");
        Owned<TTavolinModel> model(Fw::Create<TTavolinModel>(nullptr));
        Fw::TComponent* holder = model.get();
        if (underAMesh) {
            auto* mesh = Fw::Create<TTavolinMesh>(nullptr);
            mesh->SetParent(model.get());
            holder = mesh;
        }
        auto* own = Fw::Create<TTavolinAssetsManager>(holder);
        TTavolinModelAsset* barrel = TavolinTest::AddBarrel(own->AddEmptyPackage("props"));
        model->LoadFromDefinition(barrel->Model());
        model->SetAssetsManager(own);
        ASSERT_EQ(model->Def(), barrel->Model());
        barrel->Group()->RemoveAsset(barrel);
        EXPECT_EQ(model->Def(), nullptr);
        EXPECT_TRUE(model->Meshes().empty());
        EXPECT_EQ(model->AssetsManager(), own);
        EXPECT_EQ(own->GetPackage("props")->GetGroup(0)->AssetCount(), 0);
    }
    // A model made while the package stays: freed first, it is no longer
    // told when the definition goes.
    Owned<TTavolinAssetsManager> manager(Fw::Create<TTavolinAssetsManager>(nullptr));
    TTavolinAssetsPackage* pkg = manager->AddEmptyPackage("props");
    TTavolinModelAsset* asset = TavolinTest::AddBarrel(pkg);
    Owned<TTavolinModel> first(Fw::Create<TTavolinModel>(nullptr));
    first->LoadFromDefinition(asset->Model());
    first.reset();
}

}  // namespace StoredModelTestFile
