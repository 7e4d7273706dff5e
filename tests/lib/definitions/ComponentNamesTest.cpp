#include <gtest/gtest.h>

// The framework's component classes and the definition containers are kept
// in separate translation units.
#include "framework/core/Classes.h"
#include "lib/definitions/Tavolin.DefTypes.BitmapCache.h"
#include "lib/definitions/Tavolin.DefTypes.Utils.h"

using namespace Tavolin;

TEST(ComponentNames, GlobalOwnedAndParentNames) {
    // A global component bearing the name makes it unique with "_1".
    Fw::TComponent global(nullptr);
    global.SetName("taken");
    Fw::RegisterGlobalComponent(&global);
    EXPECT_EQ(GetUniqueComponentName(nullptr, "taken"), "taken_1");
    Fw::UnregisterGlobalComponent(&global);
    // Names owned by the object or its owners are taken too.
    Fw::TComponent owner(nullptr);
    auto* sibling = new Fw::TComponent(&owner);
    sibling->SetName("Cube");
    auto* self = new Fw::TComponent(&owner);
    EXPECT_FALSE(IsComponentNameFree(self, "cube"));
    EXPECT_EQ(GetUniqueComponentName(self, "Cube"), "Cube_1");
}

TEST(BitmapCache, FindAndReferences) {
    TTavolinBitmapCache cache(nullptr);
    auto* bare = cache.AddEntry();
    bare->SetFilename("wood.png");
    auto* full = cache.AddEntry();
    full->SetFilename("C:\\textures\\stone.png");
    EXPECT_EQ(cache.FindBitmap("wood.png"), bare);
    EXPECT_EQ(cache.FindBitmap("D:\\other\\wood.png"), bare);
    EXPECT_EQ(cache.FindBitmap("stone.png"), full);
    EXPECT_EQ(cache.FindBitmap("textures/stone.png"), nullptr);  // "/" is no separator here

    Fw::TBitmap picture(4, 2);
    bare->SetBitmap(&picture);
    EXPECT_EQ(bare->Bitmap()->Width(), 4);
    {
        Fw::TBitmap referenced(8, 8);
        auto* ref = cache.AddEntry();
        ref->SetBitmapReference("ref.png", &referenced);
        EXPECT_TRUE(ref->IsOnlyRef());
        ref->SetBitmap(&picture);  // ignored for a reference
        EXPECT_EQ(referenced.Width(), 8);
        // Assigning an entry copies only the picture.
        full->Assign(ref);
        EXPECT_EQ(full->Bitmap()->Width(), 8);
        EXPECT_EQ(full->Filename(), "C:\\textures\\stone.png");
        EXPECT_FALSE(full->IsOnlyRef());
        cache.Delete(ref->Index());
        EXPECT_EQ(referenced.Width(), 8);  // still alive
    }
    EXPECT_THROW(bare->Assign(&cache), Fw::EConvertError);
}
