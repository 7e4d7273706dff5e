// The texture and bitmap pools at their edges (notifications, unchanged
// formats, the third wrap axis, lookups that miss, what a fresh entry
// stores), and the per-draw steps at theirs: the light slots, the fog range
// and the shadow-map links that name no slot.

#include <gtest/gtest.h>

#include "framework/graphics/Bitmap.h"
#include "lib/definitions/Tavolin.DefTypes.Material.h"
#include "lib/definitions/Tavolin.DefTypes.Texture.h"
#include "lib/materials/MaterialSupport.h"

using namespace Tavolin;
using namespace TavolinTest;

namespace {

// Each test here builds a small object and reads its public state back, without drawing anything.
// The pool tests change an entry, then compare the entry, its bitmap and the number of OnUpdate
// calls. The ApplyStepsTest fixture further down keeps one material source and one context. Its
// tests put input on those two, call a single Apply step on the material directly, and read the
// result from ShaderData, so a failure points at that step.
class PoolsTest : public ContextTest {};

TEST_F(PoolsTest, ANewEntryNotifiesOnceMadeAndOnceNamed) {
    TTavolinBitmapPool pool;
    std::vector<TTavolinBitmapPoolEntry*> told;
    // The hook has to be in place before Add, because the first of the two notifications comes
    // from inside that call.
    pool.OnUpdate = [&](TTavolinBitmapPoolEntry* AEntry) { told.push_back(AEntry); };
    TTavolinBitmapPoolEntry& entry = pool.Add();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], &entry);
    entry.SetDisplayName("Texture0");
    EXPECT_EQ(told.size(), 2u);
}

TEST_F(PoolsTest, UnchangedFormatsLeaveAnEntryWithAPictureAsItIs) {
    TTavolinBitmapPool pool;
    TTavolinBitmapPoolEntry& entry = pool.Add();
    entry.SetDisplayName("Texture0");
    Fw::TBitmap picture(2, 2);
    picture.Clear(0xFF336699u);
    entry.SetBitmap(&picture);
    // Counting starts here, so the notifications from Add, SetDisplayName and SetBitmap above are
    // not in the number.
    int told = 0;
    pool.OnUpdate = [&](TTavolinBitmapPoolEntry*) { ++told; };
    TPixelFormatEx comps, format;
    TTavolinTextureDataType type;
    // The entry's own three formats are read and handed straight back. The first call then differs
    // only in the kind and the protect flag, and neither is taken over when the formats match.
    entry.GetPixelFormat(comps, format, type);
    // The same formats: nothing happens, even with another kind.
    entry.SetPixelFormat(TTavolinTextureKind::CubeMap, comps, format, type, true);
    EXPECT_EQ(told, 0);
    EXPECT_EQ(entry.TextureKind(), TTavolinTextureKind::Texture2D);
    EXPECT_FALSE(entry.ProtectFormatSettings());
    EXPECT_EQ(entry.Bitmap()->Width(), 2);
    // Another format is taken and told.
    entry.SetPixelFormat(TTavolinTextureKind::Texture2D, comps, TPixelFormatEx::RGBA, type, false);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(entry.Format(), TPixelFormatEx::RGBA);
}

TEST_F(PoolsTest, OneWrapReachesTheThirdAxisOfAnArrayTheThreeValueFormDoesNot) {
    TTavolinBitmapPool pool;
    TTavolinBitmapPoolEntry& entry = pool.Add();
    entry.SetTextureKind(TTavolinTextureKind::Array2D);
    const TTavolinTextureWrap before = entry.Bitmap()->WrapR();
    // The bitmap must start with something other than Clamp, or the check that the three-value
    // form leaves its third axis alone would prove nothing.
    ASSERT_NE(before, TTavolinTextureWrap::Clamp);
    entry.SetTextureWrapping(TTavolinTextureWrap::Clamp, TTavolinTextureWrap::Clamp, TTavolinTextureWrap::Clamp);
    EXPECT_EQ(entry.WrapR(), TTavolinTextureWrap::Clamp);
    // The entry records the new third wrap while its bitmap keeps the old one, so the two disagree
    // until the single-value form is called.
    EXPECT_EQ(entry.Bitmap()->WrapR(), before);
    EXPECT_EQ(entry.Bitmap()->WrapS(), TTavolinTextureWrap::Clamp);
    entry.SetTextureWrapping(TTavolinTextureWrap::Clamp);
    EXPECT_EQ(entry.Bitmap()->WrapR(), TTavolinTextureWrap::Clamp);
}

TEST_F(PoolsTest, ATextureNoEntryHoldsIsNotFound) {
    TTavolinTexturePool pool;
    Fw::TTexture held, other;
    pool.Add().SetTexture(&held);
    EXPECT_EQ(pool.IndexOfTexture(&held), 0);
    EXPECT_EQ(pool.IndexOfTexture(&other), -1);
    // A null lookup is a miss too: the only entry holds a texture, so there is nothing for null to
    // match.
    EXPECT_EQ(pool.IndexOfTexture(nullptr), -1);
}

TEST_F(PoolsTest, AFreshEntryStoresItsDefaults) {
    // NewSource hands back a raw pointer, so the deleter calls Free when the test ends, also when
    // the ASSERT below leaves early.
    std::unique_ptr<TTavolinDefaultMaterialSource, void (*)(TTavolinDefaultMaterialSource*)> source(
        NewSource(), [](TTavolinDefaultMaterialSource* A) { A->Free(); });
    // Texture 0 is switched on and given no settings of its own, so what the diffuse texture of
    // the definition holds afterwards are the defaults.
    source->SetUseTexture0(true);
    TMaterialDef stored(nullptr, "Fresh");
    source->StoreToDefinition(&stored);
    TTextureDef* texture = stored.GetTexture(TColorChannelDef::Diffuse);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->Tiling.X, 1.0f);
    EXPECT_EQ(texture->Tiling.Y, 1.0f);
    EXPECT_EQ(texture->Destination, Fw::TContextShaderKind::PixelShader);
    EXPECT_EQ(texture->Sampler().MinFilter, Fw::TTextureFilter::Linear);
    EXPECT_EQ(texture->Sampler().MagFilter, Fw::TTextureFilter::Linear);
    EXPECT_EQ(texture->Sampler().WrapS, TTavolinTextureWrap::Clamp);
}

class ApplyStepsTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        FSource = NewSource();
        FContext = MakeContext(8, 8);
    }
    // The context goes first, then the source, and the base class last. The passes in FPasses are
    // freed later still, when the fixture object itself is destroyed.
    void TearDown() override {
        FContext.reset();
        if (FSource != nullptr) FSource->Free();
        ContextTest::TearDown();
    }
    TTavolinDefaultMaterial& Material() { return *FSource->DefaultMaterial(); }
    struct TFree {
        void operator()(Fw::TObject* AObject) const { Fw::Free(AObject); }
    };
    // Declared first: the passes outlive the source that links them.
    std::vector<std::unique_ptr<TPassDouble, TFree>> FPasses;
    // Null until SetUp has made the source, which is what TearDown tests before it calls Free.
    TTavolinDefaultMaterialSource* FSource = nullptr;
    TContextPtr FContext;
};

TEST_F(ApplyStepsTest, AtMost32EnabledLightsTakeSlotsInOrder) {
    // 45 lights, every fifth one off: the first 32 that are on are copied.
    for (int i = 0; i < 45; ++i) {
        TTavolinShaderLight light{};
        // The intensity carries the light's index, so a slot shows which light was copied into it.
        // Lights 4, 9 and so on to 44 are off, which leaves 36 enabled, four more than there are
        // slots.
        light.Intensity = static_cast<float>(i);
        light.Enabled = i % 5 == 4 ? 0 : 1;
        FContext->AddLight(light);
    }
    Material().ApplyLights(*FContext);
    const TTavolinShaderData& d = Material().ShaderData();
    ASSERT_EQ(d.LightsCount, 32);
    int expected = 0;
    // expected walks the light indices and steps over the disabled ones: slots 0 to 3 hold lights
    // 0 to 3, and slot 4 holds light 5. Slot 31 holds light 38, so the last increment leaves 39.
    for (int slot = 0; slot < 32; ++slot, ++expected) {
        if (expected % 5 == 4) ++expected;
        EXPECT_EQ(d.Lights[static_cast<std::size_t>(slot)].Intensity, static_cast<float>(expected)) << slot;
    }
    EXPECT_EQ(expected, 39);
}

TEST_F(ApplyStepsTest, FogStartAndEndAreHeldWithinTheirRange) {
    const struct {
        float Start, End, SentStart, SentEnd;
    } cases[] = {{0.0f, 5000.0f, 0.1f, 1000.0f}, {-3.0f, 0.05f, 0.1f, 0.1f}, {20.0f, 300.0f, 20.0f, 300.0f}};
    // The same material takes the cases one after another, so each call also has to overwrite the
    // values of the case before. The second row has both ends too low, and both come out as 0.1.
    for (const auto& c : cases) {
        FContext->FFog.FogStart = c.Start;
        FContext->FFog.FogEnd = c.End;
        FContext->FFog.Enabled = true;
        Material().ApplyFog(*FContext);
        EXPECT_FLOAT_EQ(Material().ShaderData().FogStart, c.SentStart) << c.Start;
        EXPECT_FLOAT_EQ(Material().ShaderData().FogEnd, c.SentEnd) << c.End;
        EXPECT_EQ(Material().ShaderData().FogMode & 1, 1);
    }
}

TEST_F(ApplyStepsTest, ShadowLinksOutsideTheEightSlotsAreSkipped) {
    FSource->SetShadows(true);
    Fw::TTexture map;
    // The mark goes into the last row of the matrix, so the slot that received a pass can be told
    // by its M[3].X.
    auto make = [&](float AMark) {
        auto* pass = new TPassDouble(nullptr);
        pass->Matrix = Fw::TMatrix3D::Identity();
        pass->Matrix.M[3] = {AMark, AMark, AMark, 1};
        pass->Texture = &map;
        FPasses.emplace_back(pass);
        return pass;
    };
    // Slot 1 is the only valid link. Index 8 is one past the last slot, and the two names set
    // directly carry no number at all, so ApplyShadowMaps has to pass over three of the four.
    FSource->SetShadowMapPass(1, make(1));
    FSource->SetShadowMapPass(8, make(8));
    FSource->InputLinks().Set("ShadowMapTextureX", make(9));
    FSource->InputLinks().Set("ShadowMapTexture", make(10));
    Material().ApplyShadowMaps(*FContext);
    const TTavolinShaderData& d = Material().ShaderData();
    EXPECT_EQ(d.PassData[0].ShadowMapMatrix[1].M[3].X, 1.0f);
    for (std::size_t i : {0u, 2u, 3u, 4u, 5u, 6u, 7u}) EXPECT_EQ(d.PassData[0].ShadowMapMatrix[i].M[3].X, 0.0f) << i;
    FSource->InputLinks().Remove("ShadowMapTextureX");
    FSource->InputLinks().Remove("ShadowMapTexture");
}

}  // namespace
