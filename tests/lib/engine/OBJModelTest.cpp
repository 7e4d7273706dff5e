/*
 * Writes a small OBJ model with its material and picture to a folder of its own, makes that folder
 * current and loads the model twice through one package. The first load is checked in the control,
 * its definition and the assets; the second must work without the OBJ file. Cleanup runs in
 * reverse order of declaration: controls and manager go first, then the folder, then the modules.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "framework/core/RTTI.h"
#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Log.h"
#include "lib/Tavolin.Modules.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/scene/Tavolin.Mesh.h"
#include "lib/scene/Tavolin.Model.h"

// An OBJ file named relative to the current folder loads into a model
// control through a package of the assembled engine, as the showcase loads
// its item models; the package keeps the definition for the next control.
TEST(EngineOBJModel, ModelControlLoadsAnOBJFileThroughAPackage) {
    Fw::Log::TCapture log;
    Tavolin::StartModules();
    struct TStop {
        ~TStop() { Tavolin::StopModules(); }
    } stop;
    // The process id keeps runs going on at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tavolin-engine-obj-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "assets");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    // Steps back to the previous folder first, so that the current folder is not the one being
    // deleted. The error code overload keeps remove_all from throwing out of a destructor.
    struct TBack {
        std::filesystem::path Previous, Folder;
        ~TBack() {
            std::filesystem::current_path(Previous);
            std::error_code ec;
            std::filesystem::remove_all(Folder, ec);
        }
    } back{previous, folder};

    Fw::TBitmap(2, 2).SaveToFile("assets/blade.png");
    std::ofstream("assets/weapon.mtl") << "newmtl steel\nKd 0.8 0.8 0.9\nmap_Kd blade.png\n";
    // OBJ indices count from 1, so the face 1 2 3 4 is one quad over the four vertices.
    std::ofstream("assets/weapon.obj") << "mtllib weapon.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                          "g blade\nusemtl steel\nf 1 2 3 4\n";

    Fw::TObjectPtr<Tavolin::TTavolinAssetsManager> manager(Fw::Create<Tavolin::TTavolinAssetsManager>(nullptr));
    Tavolin::TTavolinAssetsPackage* package = manager->AddEmptyPackage("Weapons");
    Fw::TObjectPtr<Tavolin::TTavolinModel> model(Fw::Create<Tavolin::TTavolinModel>(nullptr));
    model->LoadFromFile(package, "assets/weapon.obj", {});
    auto* def = dynamic_cast<Tavolin::TModelDef*>(model->Def());
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->Package(), package);
    ASSERT_EQ(model->Meshes().size(), 1u);
    Tavolin::TTavolinMesh* root = model->Meshes()[0];
    ASSERT_EQ(root->Meshes().size(), 2u);
    EXPECT_NE(model->FindControlByDeepSearch("steel"), nullptr);
    auto* asset = dynamic_cast<Tavolin::TTavolinModelAsset*>(def->Asset());
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->GetSubGroup(1)->AssetCount(), 1);

    // A second control gets the kept definition: the file is not read again.
    std::filesystem::remove("assets/weapon.obj");
    Fw::TObjectPtr<Tavolin::TTavolinModel> second(Fw::Create<Tavolin::TTavolinModel>(nullptr));
    second->LoadFromFile(package, "assets/weapon.obj", {});
    EXPECT_EQ(second->Meshes().size(), 1u);
    // Still one asset after both loads: the second reused the entry instead of adding another.
    EXPECT_EQ(package->GetGroup(0)->AssetCount(), 1);
}
