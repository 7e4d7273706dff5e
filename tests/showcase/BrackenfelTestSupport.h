#pragma once
// Shared by Brackenfel's tests: the engine's modules and the program's form
// class for the whole test program, the folder of the generated data as the
// current folder, and the inventory panel read through its controls.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "MainForm.h"
#include "framework/forms/Forms.h"
#include "lib/Tavolin.Modules.h"
#include "lib/gameplay/Tavolin.UI.Inventory.h"

namespace BrackenfelTest {

// The data folder the build writes (BRACKENFEL_DATA_DIR).
inline std::filesystem::path DataFolder() { return BRACKENFEL_DATA_DIR; }

// Makes ADir the current folder for its lifetime.
class TFolderScope {
public:
    explicit TFolderScope(const std::filesystem::path& ADir) : FPrevious(std::filesystem::current_path()) {
        std::filesystem::current_path(ADir);
    }
    ~TFolderScope() { std::filesystem::current_path(FPrevious); }
    TFolderScope(const TFolderScope&) = delete;
    TFolderScope& operator=(const TFolderScope&) = delete;

private:
    std::filesystem::path FPrevious;
};

// The ids of the collectables the panel shows, in panel order.
inline void CollectPanelIds(Fw::TFmxObject* ANode, std::vector<std::string>& AIds) {
    for (Fw::TFmxObject* child : ANode->ChildList()) {
        if (auto* item = dynamic_cast<Tavolin::TInventoryCollectedItem*>(child)) {
            if (item->Item() != nullptr && item->Item()->Template() != nullptr)
                AIds.push_back(item->Item()->Template()->Id());
            continue;
        }
        CollectPanelIds(child, AIds);
    }
}
inline std::vector<std::string> PanelIds(Brackenfel::TForm2* AForm) {
    std::vector<std::string> ids;
    CollectPanelIds(AForm->InventoryFrame1, ids);
    return ids;
}

// The ids of the inventory's collected items, in order.
inline std::vector<std::string> CollectedIds(Brackenfel::TForm2* AForm) {
    std::vector<std::string> ids;
    Tavolin::TTavolinInventoryCollectablesCollection* items = AForm->TavolinInventory1->CollectedItems();
    for (int i = 0; i < items->Count(); ++i) {
        auto* c = static_cast<Tavolin::TTavolinInventoryCollectable*>(items->Items(i));
        ids.push_back(c->Template() != nullptr ? c->Template()->Id() : std::string());
    }
    return ids;
}

}  // namespace BrackenfelTest
