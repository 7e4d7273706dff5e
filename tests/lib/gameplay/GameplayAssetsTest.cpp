/*
 * Takes an inventory and a skill system from component to file, from file to asset, into a zipped
 * package, and back through a second manager. An asset builds its component on the first read and
 * hands out the same one afterwards, so the tests read twice where that matters. Two components
 * count as equal when they stream to the same text. The second test covers payloads that give no
 * component and a component freed by its reader.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "framework/rtl/Streams.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/gameplay/Tavolin.Utils.Inventory.h"
#include "lib/gameplay/Tavolin.Utils.SkillSystem.h"
#include "support/TestFiles.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace GameplayAssetsTestFile {

using namespace Tavolin;
using TavolinTest::WriteFile;

namespace {

using TManagerPtr = Fw::TObjectPtr<TTavolinAssetsManager>;

// The tests share this folder, and mkdir -p succeeds when it is already there, so they can run in
// either order. The path ends in a slash because callers append bare file names.
std::string Folder() {
    const std::string dir = testing::TempDir() + "gameplay_assets/";
    EXPECT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    return dir;
}

template <typename T>
std::string SaveText(T& AComponent) {
    Fw::TMemoryStream stream;
    AComponent.SaveToStream(&stream);
    // The bytes are copied before the local stream goes out of scope. The size is given
    // explicitly, so a zero byte would not cut the text short.
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

}  // namespace

TEST(GameplayAssets, PackageRoundTripBuildsEqualComponents) {
    const std::string dir = Folder();
    std::string inventoryText, skillsText;
    {
        Fw::TObjectPtr<TTavolinInventory> inventory(Fw::Create<TTavolinInventory>(nullptr));
        inventory->AddGroup("g")->Name()->Add("en-us", "Group");
        inventory->AddItemTemplate("a")->SetGroup(inventory->FindGroup("g"));
        inventory->Collect("a");
        inventory->SaveToFile(dir + "bag.iff");
        inventoryText = SaveText(*inventory);
        Fw::TObjectPtr<TTavolinSkillSystem> skills(Fw::Create<TTavolinSkillSystem>(nullptr));
        skills->SetName("Skills");
        skills->AddGroup()->AddSkill()->SetMaxLevel(4);
        skills->SaveToFile(dir + "tree.ssf");
        skillsText = SaveText(*skills);
    }
    Fw::TGUID inventoryId, skillsId;
    {
        TManagerPtr manager(Fw::Create<TTavolinAssetsManager>(nullptr));
        TTavolinAssetsPackage* package = manager->AddEmptyPackage("game");
        auto* bag = Fw::As<TTavolinInventoryAsset>(package->AddAssetFromFile(dir + "bag.iff"));
        auto* tree = Fw::As<TTavolinSkillsAsset>(package->AddAssetFromFile(dir + "tree.ssf"));
        ASSERT_NE(bag, nullptr);
        ASSERT_NE(tree, nullptr);
        // The ids are copied out because the assets go with this block's manager; they are the
        // keys for finding the assets again after loading.
        inventoryId = bag->Id();
        skillsId = tree->Id();
        package->SaveToFile(dir + "game.zip");
    }
    TManagerPtr manager(Fw::Create<TTavolinAssetsManager>(nullptr));
    TTavolinAssetsPackage* package = manager->LoadPackageFromFile(dir + "game.zip");
    ASSERT_NE(package, nullptr);
    auto* bag = Fw::As<TTavolinInventoryAsset>(package->GetGroup("INVENTORY")->GetAssetFromId(inventoryId));
    auto* tree = Fw::As<TTavolinSkillsAsset>(package->GetGroup("SKILLS")->GetAssetFromId(skillsId));
    ASSERT_NE(bag, nullptr);
    ASSERT_NE(tree, nullptr);
    TTavolinInventory* inventory = bag->Inventory();
    ASSERT_NE(inventory, nullptr);
    EXPECT_EQ(bag->Inventory(), inventory);  // built once
    EXPECT_EQ(inventory->Owner(), nullptr);
    EXPECT_EQ(SaveText(*inventory), inventoryText);
    TTavolinSkillSystem* skills = tree->SkillSystem();
    ASSERT_NE(skills, nullptr);
    EXPECT_EQ(tree->SkillSystem(), skills);
    EXPECT_EQ(SaveText(*skills), skillsText);
}

TEST(GameplayAssets, EmptyBadAndFreedPayloads) {
    const std::string dir = Folder();
    TManagerPtr manager(Fw::Create<TTavolinAssetsManager>(nullptr));
    TTavolinAssetsPackage* package = manager->AddEmptyPackage("odd");
    WriteFile(dir + "empty.iff", "");
    WriteFile(dir + "broken.iff", "<?xml version=\"1.0\"?><notinventory/>");
    WriteFile(dir + "broken.ssf", "<?xml version=\"1.0\"?><skillsystem/>");
    WriteFile(dir + "fine.iff", "<?xml version=\"1.0\"?><inventory/>");
    auto* empty = Fw::As<TTavolinInventoryAsset>(package->AddAssetFromFile(dir + "empty.iff"));
    // An empty file is no error: the read gives null, and does so again.
    EXPECT_EQ(empty->Inventory(), nullptr);
    EXPECT_EQ(empty->Inventory(), nullptr);

    auto* broken = Fw::As<TTavolinInventoryAsset>(package->AddAssetFromFile(dir + "broken.iff"));
    // Read twice, so that a failed build has to fail again with the same message and cannot leave
    // a null or half-built component behind.
    for (int i = 0; i < 2; ++i) {
        try {
            broken->Inventory();
            ADD_FAILURE() << "read " << i;
        } catch (const Fw::Exception& e) {
            EXPECT_EQ(e.Message(), "missing \"inventory\" tag in xml");
        }
    }
    auto* brokenSkills = Fw::As<TTavolinSkillsAsset>(package->AddAssetFromFile(dir + "broken.ssf"));
    EXPECT_THROW(brokenSkills->SkillSystem(), Fw::Exception);
    EXPECT_THROW(brokenSkills->SkillSystem(), Fw::Exception);

    // A caller that frees the component first: the asset hears of it and
    // builds a new one on the next read.
    auto* fine = Fw::As<TTavolinInventoryAsset>(package->AddAssetFromFile(dir + "fine.iff"));
    TTavolinInventory* first = fine->Inventory();
    ASSERT_NE(first, nullptr);
    first->Free();
    TTavolinInventory* second = fine->Inventory();
    ASSERT_NE(second, nullptr);
    // Compared with second and not with first, whose memory is freed and whose address may be in
    // use again.
    EXPECT_EQ(fine->Inventory(), second);
}

}  // namespace GameplayAssetsTestFile
