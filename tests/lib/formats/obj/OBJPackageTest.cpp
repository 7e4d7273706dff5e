// OBJ models through asset packages: the package keeps the definition, the
// material library's pictures become sub-assets of the model asset, a failed
// read leaves nothing, and the package file holds the model without its OBJ.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "framework/core/RTTI.h"
#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/Streams.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Texture.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/obj/Tavolin.OBJ.Loader.h"
#include "lib/formats/obj/Tavolin.OBJ.Model.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace OBJPackageTestFile {

namespace {

using namespace Tavolin;
namespace fs = std::filesystem;
using TManagerPtr = Fw::TObjectPtr<TTavolinAssetsManager>;

TManagerPtr NewManager() { return TManagerPtr(Fw::Create<TTavolinAssetsManager>(nullptr)); }

std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

std::string Shell(const std::string& ACommand) {
    std::string out;
    FILE* p = ::popen((ACommand + " 2>&1").c_str(), "r");
    if (p == nullptr) return "popen failed";
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = ::pclose(p);
    if (rc != 0) out += "\nexit " + std::to_string(rc);
    return out;
}

void WriteFile(const fs::path& APath, const std::string& AData) {
    std::ofstream f(APath, std::ios::binary | std::ios::trunc);
    f << AData;
}

std::string Message(const std::function<void()>& AAction) {
    try {
        AAction();
    } catch (const Fw::Exception& e) {
        return e.Message();
    }
    return "(no exception)";
}

// The model's document without its own class and id, which the importer
// and the native reader name differently, and without its metadata (read
// back, the metadata document repeats its "Type" and "Id").
std::string Doc(const TModelDef& AModel) {
    auto json = AModel.ToJSON();
    json->RemovePair("Type");
    json->RemovePair("Id");
    json->RemovePair("MetaData");
    return json->ToJSON();
}

class OBJPackage : public ::testing::Test {
protected:
    void SetUp() override {
        FFolder = fs::temp_directory_path() / ("tavolin-objpkg-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FFolder);
        fs::create_directories(FFolder);
        FPrevious = fs::current_path();
        fs::current_path(FFolder);
        Fw::TBitmap picture(4, 3);
        picture.Clear(0xFF336699u);
        picture.SaveToFile(Path("wood.png"));
        WriteFile(Path("crate.mtl"), "newmtl wood\nKd 1 1 1\nmap_Kd wood.png\n");
        WriteFile(Path("crate.obj"),
                  "mtllib crate.mtl\n"
                  "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                  "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                  "vn 0 0 1\n"
                  "usemtl wood\n"
                  "f 1/1/1 2/2/1 3/3/1 4/4/1\n");
    }
    void TearDown() override {
        fs::current_path(FPrevious);
        std::error_code ec;
        fs::remove_all(FFolder, ec);
    }
    std::string Path(const std::string& AName) const { return (FFolder / AName).string(); }

    fs::path FFolder, FPrevious;
};

TEST_F(OBJPackage, KeepsTheDefinitionAndItsPicturesAndSavesWithoutTheSource) {
    std::string modelDoc;
    Fw::TGUID modelId;
    {
        TManagerPtr manager = NewManager();
        TTavolinAssetsPackage* package = manager->AddEmptyPackage("items");
        TModelDef* def = TTavolinLoader::LoadUndefinedModelDefFromFile(package, Path("crate.obj"));
        ASSERT_NE(def, nullptr);
        EXPECT_NE(dynamic_cast<TOBJModel*>(def), nullptr);
        EXPECT_EQ(def->Id().rfind("OBJModel", 0), 0u) << def->Id();
        auto* asset = dynamic_cast<TTavolinModelAsset*>(def->Asset());
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->Model(), def);
        EXPECT_EQ(package->GetGroup(0)->AssetCount(), 1);
        modelId = asset->Id();
        // The picture is a sub-asset of the model asset, and the material
        // draws it: a texture raises the colour material's kind.
        ASSERT_EQ(asset->GetSubGroup(1)->AssetCount(), 1);
        TMaterialDef* wood = def->GetMaterial("wood");
        ASSERT_NE(wood, nullptr);
        EXPECT_EQ(wood->Kind, TMaterialDefKind::mkDefault);
        ASSERT_EQ(wood->Textures()->Count(), 1);
        EXPECT_EQ(static_cast<TTavolinAsset*>(wood->Textures()->Items(0)->AssetRef()),
                  asset->GetSubGroup(1)->Assets()[0]);
        // A second load returns the kept definition without reading the stream.
        Fw::TBytesStream garbage(std::vector<std::uint8_t>{'x', '\n'});
        EXPECT_EQ(TTavolinLoader::LoadUndefinedModelDefFromStream(garbage, package, Path("crate.obj"), ""), def);
        modelDoc = Doc(*def);
        package->SaveToFile(Path("items.zip"));
    }
    EXPECT_NE(Shell("unzip -tq " + Path("items.zip")).find("No errors detected"), std::string::npos);
    EXPECT_EQ(Shell(Python() + " -m zipfile -t " + Path("items.zip")).find("exit"), std::string::npos);

    fs::remove(Path("crate.obj"));
    fs::remove(Path("crate.mtl"));
    fs::remove(Path("wood.png"));
    TManagerPtr manager = NewManager();
    TTavolinAssetsPackage* package = manager->LoadPackageFromFile(Path("items.zip"));
    ASSERT_NE(package, nullptr);
    auto* asset = dynamic_cast<TTavolinModelAsset*>(package->GetGroup(0)->GetAssetFromId(modelId));
    ASSERT_NE(asset, nullptr);
    ASSERT_NE(asset->Model(), nullptr);
    EXPECT_EQ(Doc(*asset->Model()), modelDoc);
    TMaterialDef* wood = asset->Model()->GetMaterial("wood");
    ASSERT_NE(wood, nullptr);
    ASSERT_EQ(wood->Textures()->Count(), 1);
    Fw::TBitmap* picture = TextureAssetServices().Bitmap(wood->Textures()->Items(0)->AssetRef());
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Width(), 4);
}

TEST_F(OBJPackage, AFailedReadLeavesNoModelAsset) {
    TManagerPtr manager = NewManager();
    TTavolinAssetsPackage* package = manager->AddEmptyPackage("items");
    WriteFile(Path("bad.obj"), "mtllib crate.mtl\nv 0 0 0\nf 1 2 3\n");
    EXPECT_EQ(Message([&] { TTavolinLoader::LoadUndefinedModelDefFromFile(package, Path("bad.obj")); }),
              "invalid index for vertex position coordinate (in \"" + Path("bad.obj") + "\", line 3)");
    EXPECT_EQ(package->GetGroup(0)->AssetCount(), 0);
    EXPECT_EQ(package->FindAsset(Path("bad.obj"), false), nullptr);
    // The same name loads once the file is mended.
    WriteFile(Path("bad.obj"), "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    EXPECT_NE(TTavolinLoader::LoadUndefinedModelDefFromFile(package, Path("bad.obj")), nullptr);
    EXPECT_EQ(package->GetGroup(0)->AssetCount(), 1);
}

TEST_F(OBJPackage, ModelNamedWithoutFolderReadsFromTheCurrentFolder) {
    // Without a package: the library and the picture next to the model.
    std::unique_ptr<TModelDef> def(TTavolinLoader::LoadUndefinedModelDefFromFile(nullptr, "crate.obj"));
    ASSERT_NE(def, nullptr);
    TMaterialDef* wood = def->GetMaterial("wood");
    ASSERT_NE(wood, nullptr);
    ASSERT_EQ(wood->Textures()->Count(), 1);
    EXPECT_EQ(wood->Kind, TMaterialDefKind::mkDefault);
    EXPECT_NE(TextureAssetServices().Bitmap(wood->Textures()->Items(0)->AssetRef()), nullptr);
    EXPECT_EQ(def->Filename(), "crate.obj");
}

}  // namespace

}  // namespace OBJPackageTestFile
