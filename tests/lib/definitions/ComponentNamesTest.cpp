#include <gtest/gtest.h>

// The framework's component classes and the definition containers are kept
// in separate translation units.
#include "framework/core/ClassBuilder.h"
#include "framework/core/Classes.h"
#include "framework/core/FormStreaming.h"
#include "lib/definitions/Tavolin.DefTypes.BitmapCache.h"
#include "lib/definitions/Tavolin.DefTypes.Utils.h"

using namespace Tavolin;

namespace {

// A component that keeps a bitmap cache and stores it with its form, as a
// model control does.
class TCacheHolder : public Fw::TComponent {
    FW_CLASS(TCacheHolder, Fw::TComponent)
public:
    explicit TCacheHolder(Fw::TComponent* AOwner) : Fw::TComponent(AOwner), FCache(this) {}
    TTavolinBitmapCache* TextureCache() { return &FCache; }
    static void RegisterClass() {
        Fw::TClassBuilder<TCacheHolder>("ComponentNamesTest").Property("TextureCache", &TCacheHolder::TextureCache);
    }

private:
    TTavolinBitmapCache FCache;
};

// A bitmap whose every pixel is different and depends on ASeed.
void Paint(Fw::TBitmap& ABitmap, int AWidth, int AHeight, std::uint32_t ASeed) {
    ABitmap.SetSize(AWidth, AHeight);
    Fw::TBitmapData data;
    ASSERT_TRUE(ABitmap.Map(Fw::TMapAccess::Write, data));
    for (int y = 0; y < AHeight; ++y)
        for (int x = 0; x < AWidth; ++x)
            data.SetPixel(x, y, 0x80000000u | ((ASeed * 0x9E3779B1u + static_cast<std::uint32_t>(y * AWidth + x) * 2654435761u) >> 8));
    ABitmap.Unmap(data);
}

std::vector<std::uint32_t> Pixels(const Fw::TBitmap& ABitmap) {
    const std::uint32_t* bits = ABitmap.Bits();
    return {bits, bits + static_cast<std::size_t>(ABitmap.Width()) * ABitmap.Height()};
}

}  // namespace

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

TEST(BitmapCache, StreamsItsPicturesWithTheForm) {
    TCacheHolder::RegisterClass();
    Fw::TObjectPtr<TCacheHolder> holder(Fw::Create<TCacheHolder>(nullptr));
    holder->SetName("Holder");
    auto* wood = holder->TextureCache()->AddEntry();
    wood->SetFilename("textures\\wood.png");
    Paint(*wood->Bitmap(), 5, 3, 1);
    // A reference entry stores the picture it refers to.
    Fw::TBitmap stone;
    Paint(stone, 2, 7, 2);
    holder->TextureCache()->AddEntry()->SetBitmapReference("stone.jpg", &stone);

    const std::string text = Fw::WriteComponentToText(holder.get());
    Fw::TObjectPtr<TCacheHolder> back(Fw::Create<TCacheHolder>(nullptr));
    Fw::ReadComponentFromText(back.get(), text);
    TTavolinBitmapCache* cache = back->TextureCache();
    ASSERT_EQ(cache->Count(), 2) << text;
    EXPECT_EQ(cache->Entries(0)->Filename(), "textures\\wood.png");
    EXPECT_EQ(cache->Entries(1)->Filename(), "stone.jpg");
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(cache->Entries(i)->IsOnlyRef()) << i;
    const Fw::TBitmap* pictures[2] = {wood->Bitmap(), &stone};
    for (int i = 0; i < 2; ++i) {
        const Fw::TBitmap* got = cache->Entries(i)->Bitmap();
        ASSERT_EQ(got->Width(), pictures[i]->Width()) << i << "\n" << text;
        ASSERT_EQ(got->Height(), pictures[i]->Height()) << i;
        EXPECT_EQ(Pixels(*got), Pixels(*pictures[i])) << i;
    }
    Fw::UnregisterClass(TCacheHolder::ClassInfo());
}
