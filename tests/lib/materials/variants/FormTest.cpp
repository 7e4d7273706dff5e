// A form holding a textured Lambert source (a floor's material) is written
// and read back with the same properties, pool entries and picture; every
// source class keeps each property it publishes, its pass links and its
// behaviours.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "framework/core/FormStreaming.h"
#include "framework/graphics/Bitmap.h"
#include "framework/core/ClassBuilder.h"
#include "lib/materials/MaterialSupport.h"
#include "lib/materials/Tavolin.Material.Blinn.h"
#include "lib/materials/Tavolin.Material.BumpMap.h"
#include "lib/materials/Tavolin.Material.Lambert.h"
#include "lib/materials/Tavolin.Material.PBR.h"
#include "lib/materials/Tavolin.Material.Phong.h"
#include "lib/materials/Tavolin.Material.VertexColor.h"
#include "lib/scene/Tavolin.Transform.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace FormTestFile {

using namespace Tavolin;
using namespace TavolinTest;

namespace {

// Framework objects are released through Fw::Free instead of delete, so the unique_ptrs here need
// this deleter. A test holds just the root of a tree this way; objects created with that root as
// owner stay plain pointers and are left to it.
struct TFree {
    void operator()(Fw::TObject* AObject) const { Fw::Free(AObject); }
};

// Gives each texel of the 4 x 4 picture its own opaque colour, so a swapped axis or a shifted row
// shows up in the comparison. Red follows the column and green the row: for (1, 2) red is 30 + 50
// = 80, green 90 + 80 = 170 and blue 200 - 10 - 40 = 150, giving 0xFF50AA96. With coordinates from
// 0 to 3 the channels stay between 30 and 210, so none spills into its neighbour.
Fw::TAlphaColor FloorTexel(int AX, int AY) {
    return 0xFF000000u | static_cast<std::uint32_t>(30 + AX * 50) << 16 | static_cast<std::uint32_t>(90 + AY * 40) << 8 |
           static_cast<std::uint32_t>(200 - AX * 10 - AY * 20);
}

class MaterialFormTest : public ContextTest {};

// Builds a source with many settings moved by hand, writes the tree to text, reads a second tree
// from it and compares the two while both are alive. The last step writes the second tree again
// and expects the identical text, which also covers stored values that have no check of their own
// here.
TEST_F(MaterialFormTest, TexturedLambertSourceReadsBackWhole) {
    std::unique_ptr<TTavolinTransform, TFree> root(Fw::Create<TTavolinTransform>(nullptr));
    root->SetName("Scene");
    auto* floor = Fw::Create<TTavolinLambertMaterialSource>(root.get());
    floor->SetName("FloorMaterial");
    Fw::TBitmap picture(4, 4);
    Fw::TBitmapData data;
    // The pixels can be set only between Map and Unmap. The assertion ends the test if mapping
    // fails, so the loops do not write through unfilled data, and the picture is unmapped before
    // the source receives it.
    ASSERT_TRUE(picture.Map(Fw::TMapAccess::Write, data));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) data.SetPixel(x, y, FloorTexel(x, y));
    picture.Unmap(data);
    floor->SetTexture(&picture);
    floor->SetTextureTiling(0, Fw::TPointF::Create(8, 8));
    // The entry is looked up by its name in the pool, and a missing one comes back as null, hence
    // the assertion before the two calls through it. The wrap mode and the two different filters
    // set here are compared entry by entry further down.
    TTavolinBitmapPoolEntry* entry = floor->FindBitmapEntryByName("Texture0");
    ASSERT_NE(entry, nullptr);
    entry->SetTextureWrapping(TTavolinTextureWrap::Repeated);
    entry->SetTextureMinMagFilter(Fw::TTextureFilter::Nearest, Fw::TTextureFilter::Linear);
    floor->SetColor(0xFF8090A0u);
    floor->SetAmbient(0xFF101820u);
    floor->SetShininess(12);
    // 2.5 and 12 have exact binary forms, so the checks after reading can compare floats for
    // equality without a tolerance.
    floor->SetShadingIntensity(2.5f);
    floor->DefaultMaterial()->SetUseSpecular(true);
    floor->SetShadows(true);
    floor->SetSurfaceShader({"void SurfaceShader(inout TLocals DATA){", "  DATA.BaseColor.r *= 0.5;", "}"});

    const std::string text = Fw::WriteComponentToText(root.get());
    std::unique_ptr<Fw::TComponent, TFree> read(Fw::CreateComponentFromText(text, nullptr));
    ASSERT_NE(read, nullptr);
    // A component that is missing and one of another class both end as null here, since
    // dynamic_cast passes a null pointer through. The assertion prints the written text, which
    // shows which of the two happened.
    auto* again = dynamic_cast<TTavolinLambertMaterialSource*>(read->FindComponent("FloorMaterial"));
    ASSERT_NE(again, nullptr) << text;

    TTavolinDefaultMaterial& m = *again->DefaultMaterial();
    EXPECT_EQ(again->Color(), 0xFF8090A0u);
    EXPECT_EQ(again->Ambient(), 0xFF101820u);
    EXPECT_EQ(again->Shininess(), 12.0f);
    EXPECT_EQ(again->ShadingIntensity(), 2.5f);
    EXPECT_EQ(again->ShadingModel(), TTavolinShadingModel::smLambert);
    EXPECT_TRUE(m.UseSpecular());
    EXPECT_TRUE(again->Shadows());
    EXPECT_TRUE(again->UseTexture0());
    ASSERT_NE(again->SurfaceShader(), nullptr);
    // Compares the lines of the shader text and not the pointers, as the two sources hold separate
    // objects. The assertion above it keeps the read side from being dereferenced when null.
    EXPECT_EQ(*again->SurfaceShader(), *floor->SurfaceShader());
    // The same entries in the same order, with their settings.
    ASSERT_EQ(again->Bitmaps()->Count(), floor->Bitmaps()->Count());
    // Entries are paired by index, so a pool with the right entries in another order fails. Equal
    // counts were asserted first, which keeps Item(i) within range for both pools.
    for (std::int32_t i = 0; i < floor->Bitmaps()->Count(); ++i) {
        const TTavolinBitmapPoolEntry& a = floor->Bitmaps()->Item(i);
        const TTavolinBitmapPoolEntry& b = again->Bitmaps()->Item(i);
        SCOPED_TRACE(a.DisplayName());
        EXPECT_EQ(b.DisplayName(), a.DisplayName());
        EXPECT_EQ(b.Format(), a.Format());
        EXPECT_EQ(b.IsDynamic(), a.IsDynamic());
        EXPECT_EQ(b.ShaderKind(), a.ShaderKind());
        EXPECT_EQ(b.TilingX(), a.TilingX());
        EXPECT_EQ(b.WrapS(), a.WrapS());
        EXPECT_EQ(b.MinFilter(), a.MinFilter());
        EXPECT_EQ(b.MagFilter(), a.MagFilter());
    }
    // The picture of "Texture0".
    TTavolinTextureBitmap* texture = again->Texture();
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(texture->Width(), 4);
    Fw::TBitmapData read4;
    // The texture of the read source is mapped for reading and compared with the function that
    // painted the picture, not with the first source, so an error shared by both sources would
    // still be noticed.
    ASSERT_TRUE(texture->Map(Fw::TMapAccess::Read, read4));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(read4.GetPixel(x, y), FloorTexel(x, y)) << x << "," << y;
    texture->Unmap(read4);
    // And once more: the written form is stable.
    EXPECT_EQ(Fw::WriteComponentToText(read.get()), text);
}

// Takes a valid text, damages one number in it and expects the reader to throw. Starting from
// written text keeps the rest of the form valid, so the refusal can be pinned to that number.
TEST_F(MaterialFormTest, BadBitmapEntriesAreRefusedWithAClearError) {
    std::unique_ptr<TTavolinTransform, TFree> root(Fw::Create<TTavolinTransform>(nullptr));
    root->SetName("Scene");
    Fw::Create<TTavolinLambertMaterialSource>(root.get())->SetName("FloorMaterial");
    std::string text = Fw::WriteComponentToText(root.get());
    // The Texture0 entry's texture kind (the second value) out of range.
    const std::size_t at = text.find("\"Texture0\"");
    ASSERT_NE(at, std::string::npos) << text;
    // Finds the two commas around the second value and replaces what lies between them, leaving
    // both commas in place. With commas at 10 and 13, the two characters at 11 and 12 are replaced
    // by a space and a 9.
    const std::size_t comma = text.find(',', at);
    const std::size_t next = text.find(',', comma + 1);
    text.replace(comma + 1, next - comma - 1, " 9");
    try {
        std::unique_ptr<Fw::TComponent, TFree> read(Fw::CreateComponentFromText(text, nullptr));
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        // Looks for a part of the message, so the reader may add its own words around it, but the
        // offending number 9 has to be named.
        EXPECT_NE(std::string(e.what()).find("invalid texture kind of a bitmap entry: 9"), std::string::npos)
            << e.what();
    }
}

}  // namespace

namespace {

// Builds a chain of source, child and grandchild, and checks that clearing the flag reaches both
// levels while setting it does not. The two directions differ on purpose in the checks: after the
// flag is set again the child is still expected to be false.
TEST_F(MaterialFormTest, ClearingTheStoredFlagClearsItOnTheChildren) {
    std::unique_ptr<Tavolin::TTavolinLambertMaterialSource, TFree> source(
        Fw::Create<Tavolin::TTavolinLambertMaterialSource>(nullptr));
    auto* child = Fw::Create<Fw::TColorMaterialSource>(source.get());
    child->SetParent(source.get());
    // Owner and parent are separate links: the grandchild is owned by the source, like the child,
    // but its parent is the child, which puts it two levels down.
    auto* grandchild = Fw::Create<Fw::TColorMaterialSource>(source.get());
    grandchild->SetParent(child);
    EXPECT_EQ(child->Parent(), source.get());
    source->SetStored(false);
    EXPECT_FALSE(child->Stored());
    EXPECT_FALSE(grandchild->Stored());
    // Setting it again touches only the object itself.
    source->SetStored(true);
    EXPECT_TRUE(source->Stored());
    EXPECT_FALSE(child->Stored());
}

}  // namespace

namespace TavolinTest {

// A render pass a form can hold and a source can link.
class TFormPass : public Fw::TFmxObject, public Tavolin::IMaterialRenderPass {
    // Names the class and its base for the framework's class information. The tests below use that
    // information through ClassInfo to unregister the class.
    FW_CLASS(TFormPass, Fw::TFmxObject)
public:
    // Takes the owner as its single argument, the form in which Fw::Create is called for
    // components throughout these tests.
    explicit TFormPass(Fw::TComponent* AOwner) : Fw::TFmxObject(AOwner) {}
    // The answers are constants because the tests of this file link, write and read the pass but
    // do not draw with it. It reports itself enabled, with no texture and no input pass, so
    // nothing else has to be built for it.
    bool GetEnabled() const override { return true; }
    Fw::TTexture* GetOutputTexture() override { return nullptr; }
    Fw::TMatrix3D GetTextureMatrix(Tavolin::TTavolinContext&, bool) override { return Fw::TMatrix3D::Identity(); }
    Tavolin::IMaterialRenderPass* GetInputPass() override { return nullptr; }
    Tavolin::TTavolinRenderPassKind GetRenderPassKind() const override {
        return Tavolin::TTavolinRenderPassKind::CustomDepth;
    }
};

// A behaviour a form can hold: no block, no nodes.
class TFormBehaviour : public Tavolin::TTavolinMaterialBehaviour {
    FW_CLASS(TFormBehaviour, Tavolin::TTavolinMaterialBehaviour)
public:
    explicit TFormBehaviour(Fw::TComponent* AOwner) : Tavolin::TTavolinMaterialBehaviour(AOwner) {}
    // Returns false and leaves the three output arguments untouched, so a caller gets no block
    // name, data or size from it.
    bool DoOnRegisterUniformBuffer(std::string&, std::unique_ptr<std::byte[]>&, std::int32_t&) override {
        return false;
    }
    void DoOnCreateShader(Tavolin::TTavolinNodeBuilder*, Fw::TContextShaderKind) override {}
    void DoOnUpdateShader(Tavolin::TTavolinNodeBuilder*, Fw::TContextShaderKind) override {}
    void DoOnRemoveShader(Tavolin::TTavolinNodeBuilder*, Fw::TContextShaderKind) override {}
    void Apply(Fw::TMaterial*, Fw::TContext3D*, Tavolin::TTavolinMaterialBehaviourItem*) override {}
};

}  // namespace TavolinTest

namespace {

// One row of the table that drives the property test. Make takes the owner, so the same row yields
// both a free-standing object, with a null owner, and one that belongs to a form.
struct TSourceClass {
    const char* Name;
    std::function<TTavolinDefaultMaterialSource*(Fw::TComponent*)> Make;
    // Stored properties the class publishes besides the default source's.
    std::vector<std::string> Own;
};

template <typename T>
TSourceClass MakeClass(const char* AName, std::vector<std::string> AOwn) {
    // The lambda captures nothing; the class is fixed by the template argument. Its written return
    // type turns the pointer to T into one to the common base, which lets sources of different
    // classes share one table.
    return {AName, [](Fw::TComponent* AOwner) -> TTavolinDefaultMaterialSource* { return Fw::Create<T>(AOwner); },
            std::move(AOwn)};
}

// What every source stores, and what the variants add (their bitmaps go with
// the bitmap pool).
const std::vector<std::string> DefaultStored = {
    "ShadingModel", "ShadingIntensity", "Brightness", "MeasureTime", "Color", "Diffuse", "Emissive", "Ambient",
    "Specular", "Shininess", "ClippingColor", "NormalIntensity", "InverseNormalMapping", "ParallaxLevels",
    "MetallicBias", "RoughnessBias", "AOBias", "NearLimit", "FarLimit", "Shadows", "ShadowMethod",
    "MainShadowMapPass", "DepthPass", "Reflections", "ReflectionPass", "ReflectionPower", "Refractions",
    "RefractionPass", "RefractionPower", "Environment", "EnvironmentPass"};
// The vertex-colour row does not use this list: it names four of these six switches itself and
// leaves out UseTexturing and UseTexture0.
const std::vector<std::string> Textured = {"UseLighting", "UseSpecular", "UseTexturing", "UseTexture0",
                                           "UseVertexColor", "UseColorClipping"};
const std::vector<std::string> Displaced = {"DisplacementX", "DisplacementY", "DisplacementZ", "DisplacementDir"};

// Appends the lists in the order given and keeps duplicates. For the PBR row this gives 6 + 1 + 4
// + 7 = 18 names, and joined with the 31 default ones the test asks for 49.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> AParts) {
    std::vector<std::string> result;
    for (const auto& part : AParts) result.insert(result.end(), part.begin(), part.end());
    return result;
}

const std::vector<TSourceClass>& SourceClasses() {
    // Built on the first call, which comes from a test body. By then the name lists above, which
    // are initialised at program start, are filled.
    static const std::vector<TSourceClass> classes = {
        MakeClass<TTavolinDefaultMaterialSource>("Default", {}),
        MakeClass<TTavolinLambertMaterialSource>("Lambert", Textured),
        MakeClass<TTavolinPhongMaterialSource>("Phong", Textured),
        MakeClass<TTavolinBlinnMaterialSource>("Blinn", Textured),
        MakeClass<TTavolinNormalMapMaterialSource>("NormalMap", Join({Textured, Displaced})),
        MakeClass<TTavolinBumpMapMaterialSource>("BumpMap", Join({Textured, Displaced})),
        MakeClass<TTavolinPOMMaterialSource>("POM", Join({Textured, {"ParallaxDiscardEdges"}, Displaced})),
        MakeClass<TTavolinPBRMaterialSource>(
            "PBR", Join({Textured, {"ParallaxDiscardEdges"}, Displaced,
                         {"UseParallaxOcclusion", "UsePBRAlbedoTexture", "UsePBRMetallicTexture",
                          "UsePBRRoughnessTexture", "UsePBRAOTexture", "UsePBREmissiveTexture",
                          "UsePBRSpecularTexture"}})),
        MakeClass<TTavolinVertexColorMaterialSource>(
            "VertexColor", {"UseLighting", "UseSpecular", "UseVertexColor", "UseColorClipping"}),
    };
    return classes;
}

// The properties a form stores for the object.
std::vector<const Fw::TPropInfo*> StoredProperties(Fw::TObject* AObject) {
    std::vector<const Fw::TPropInfo*> result;
    // A property counts when it is published, can be read and written, and reports itself stored
    // for this very object, so the result can differ between two objects of one class. The
    // pointers belong to the class information, and the order is the one the class lists them in.
    for (const Fw::TPropInfo* p : AObject->ClassType()->GetProperties())
        if (p->Published && p->IsReadable() && p->IsWritable() && p->IsStored(AObject)) result.push_back(p);
    return result;
}

// A value as text for comparing (components by name).
std::string ValueText(const Fw::TPropInfo& AProp, const Fw::TValue& AValue) {
    // Both sides of each comparison go through this text, so its precision is that of the
    // comparison: std::to_string keeps six decimals, and 0.5 becomes "0.500000". Kinds without a
    // case give "?" and so compare equal to each other.
    switch (AProp.Kind) {
        case Fw::TTypeKind::Float: return std::to_string(AValue.AsExtended());
        case Fw::TTypeKind::Boolean: return AValue.AsBoolean() ? "true" : "false";
        case Fw::TTypeKind::Integer:
        case Fw::TTypeKind::Int64:
        case Fw::TTypeKind::Enumeration: return std::to_string(AValue.AsOrdinal());
        case Fw::TTypeKind::String: return AValue.AsString();
        case Fw::TTypeKind::Class: {
            // The objects of the written and the read tree have different addresses, so their
            // names are compared. A null reference and an object that is not a component both give
            // "nil".
            auto* c = dynamic_cast<Fw::TComponent*>(AValue.AsObject());
            return c == nullptr ? std::string("nil") : c->Name();
        }
        default: return "?";
    }
}

// A value other than AFresh that the property accepts.
Fw::TValue OtherValue(const Fw::TPropInfo& AProp, const Fw::TValue& AFresh, Fw::TComponent* AOwner) {
    // Chooses the new value from the default, so that it differs whatever the default is: a float
    // becomes 0.5, or 0.25 if it already was 0.5, and an integer 24, or 25 if it already was 24.
    // Other kinds, strings among them, get the default back and end up in the caller's pinned set.
    switch (AProp.Kind) {
        case Fw::TTypeKind::Boolean: return Fw::TValue::FromBoolean(!AFresh.AsBoolean());
        case Fw::TTypeKind::Float: return Fw::TValue::FromFloat(AFresh.AsExtended() == 0.5 ? 0.25 : 0.5);
        case Fw::TTypeKind::Integer: return Fw::TValue::FromInteger(AFresh.AsOrdinal() == 24 ? 25 : 24);
        case Fw::TTypeKind::Int64: return Fw::TValue::FromInt64(AFresh.AsOrdinal() == 24 ? 25 : 24);
        case Fw::TTypeKind::Enumeration: {
            const std::vector<std::string>* names = Fw::EnumNames(AProp.Type);
            const auto count = static_cast<std::int64_t>(names != nullptr ? names->size() : 2);
            // Steps to the next value and wraps at the end: with three names, ordinal 2 becomes (2
            // + 1) % 3 = 0. Without a name list two values are assumed.
            return Fw::TValue::FromOrdinal(AProp.Type, (AFresh.AsOrdinal() + 1) % count);
        }
        case Fw::TTypeKind::Class: {
            // The owner is the root of the form, so the pass is written along with the source that
            // links it. Its name comes from the property, as in "PassDepthPass", which keeps the
            // passes of one form apart.
            auto* pass = Fw::Create<TavolinTest::TFormPass>(AOwner);
            pass->SetName("Pass" + AProp.Name);
            return Fw::TValue::FromObject(pass);
        }
        default: return AFresh;
    }
}

TEST_F(MaterialFormTest, EveryPublishedPropertyOfEverySourceClassReadsBack) {
    // The reader has to create passes by class, so the class is registered before the first text
    // is read and unregistered after the loop.
    Fw::TClassBuilder<TavolinTest::TFormPass> passClass("TavolinTest");
    for (const TSourceClass& c : SourceClasses()) {
        SCOPED_TRACE(c.Name);
        // Stays at its defaults throughout and serves as the yardstick for both orders below.
        std::unique_ptr<TTavolinDefaultMaterialSource, TFree> fresh(c.Make(nullptr));
        const std::vector<const Fw::TPropInfo*> props = StoredProperties(fresh.get());
        // The class stores every setting it publishes.
        std::set<std::string> names;
        for (const Fw::TPropInfo* p : props) names.insert(p->Name);
        for (const std::string& name : Join({DefaultStored, c.Own})) EXPECT_EQ(names.count(name), 1u) << name;
        // Some switches turn others off (the environment map and the planar
        // ones): each property differs from its default in one of the orders.
        std::set<std::string> changed;
        std::set<std::string> refused;
        std::set<std::string> pinned;
        for (bool reverse : {false, true}) {
            std::unique_ptr<TTavolinTransform, TFree> root(Fw::Create<TTavolinTransform>(nullptr));
            root->SetName("Scene");
            TTavolinDefaultMaterialSource* source = c.Make(root.get());
            source->SetName("Material");
            std::vector<const Fw::TPropInfo*> order = props;
            if (reverse) std::reverse(order.begin(), order.end());
            for (const Fw::TPropInfo* p : order) {
                try {
                    // The value is taken from the untouched object, not from the source, whose own
                    // value may already have moved as a side effect of an earlier property.
                    const Fw::TValue before = p->GetValue(fresh.get());
                    p->SetValue(source, OtherValue(*p, before, root.get()));
                    // The class may pin a value (the vertex-colour material
                    // keeps its lighting and colours).
                    if (ValueText(*p, p->GetValue(source)) == ValueText(*p, before)) pinned.insert(p->Name);
                } catch (const std::exception& e) {
                    // Only a pool without room refuses a value.
                    EXPECT_STREQ(e.what(),
                                 "failed to add bitmap to pool - maximum number of textures in pool reached = 16")
                        << p->Name;
                    // A refused property keeps whatever the source had, and the loop goes on with
                    // the next. It is excused from the final check but is still compared after
                    // reading.
                    refused.insert(p->Name);
                }
            }
            const std::string text = Fw::WriteComponentToText(root.get());
            std::unique_ptr<Fw::TComponent, TFree> read(Fw::CreateComponentFromText(text, nullptr));
            auto* again = dynamic_cast<TTavolinDefaultMaterialSource*>(read->FindComponent("Material"));
            ASSERT_NE(again, nullptr) << text;
            for (const Fw::TPropInfo* p : props) {
                // Compares with what the source holds after all the settings, not with the value
                // asked for. A switch that a later one turned off again is therefore expected to
                // read back as off.
                const std::string written = ValueText(*p, p->GetValue(source));
                EXPECT_EQ(ValueText(*p, p->GetValue(again)), written) << p->Name << (reverse ? " (reversed)" : "");
                if (written != ValueText(*p, p->GetValue(fresh.get()))) changed.insert(p->Name);
            }
        }
        // The sets gather over both orders, so one order in which the property ends up different
        // is enough. Being refused or pinned in either order excuses it.
        for (const Fw::TPropInfo* p : props)
            if (refused.count(p->Name) == 0 && pinned.count(p->Name) == 0) {
                EXPECT_EQ(changed.count(p->Name), 1u) << p->Name << " never changed";
            }
    }
    Fw::UnregisterClass(TavolinTest::TFormPass::ClassInfo());
}

TEST_F(MaterialFormTest, PassLinksAndBehavioursReadBack) {
    Fw::TClassBuilder<TavolinTest::TFormPass> passClass("TavolinTest");
    std::unique_ptr<TTavolinTransform, TFree> root(Fw::Create<TTavolinTransform>(nullptr));
    root->SetName("Scene");
    auto* source = Fw::Create<TTavolinDefaultMaterialSource>(root.get());
    source->SetName("Ground");
    auto* shadowPass = Fw::Create<TavolinTest::TFormPass>(root.get());
    shadowPass->SetName("ShadowPass");
    Fw::TClassBuilder<TavolinTest::TFormBehaviour> behaviourClass("TavolinTest");
    auto* glow = Fw::Create<TavolinTest::TFormBehaviour>(root.get());
    glow->SetName("Glow");
    source->SetShadows(true);
    // The link is set to a pass of the same form, so it can be written as a name and found again
    // in the read tree.
    source->SetMainShadowMapPass(shadowPass);
    source->AttachMaterialBehaviour(glow);
    source->Behaviours()->Item(0).SetDisplayName("GroundGlow");

    const std::string text = Fw::WriteComponentToText(root.get());
    std::unique_ptr<Fw::TComponent, TFree> read(Fw::CreateComponentFromText(text, nullptr));
    auto* again = dynamic_cast<TTavolinDefaultMaterialSource*>(read->FindComponent("Ground"));
    ASSERT_NE(again, nullptr) << text;
    EXPECT_TRUE(again->Shadows());
    // The link is of the pass interface type, so dynamic_cast crosses over to the component side
    // of the same object. Comparing addresses shows that the link leads to the pass inside the
    // read tree and not to the first one.
    EXPECT_EQ(dynamic_cast<Fw::TComponent*>(again->MainShadowMapPass()), read->FindComponent("ShadowPass")) << text;
    ASSERT_EQ(again->Behaviours()->Count(), 1) << text;
    EXPECT_EQ(again->Behaviours()->Item(0).Behaviour(), read->FindComponent("Glow"));
    EXPECT_EQ(again->Behaviours()->Item(0).DisplayName(), "GroundGlow");
    EXPECT_EQ(Fw::WriteComponentToText(read.get()), text);

    // A link to a component that is not a render pass is refused by name.
    std::string bad = text;
    // The pass name also stands in the text as the name of the pass itself, so the search starts
    // at the property that links it. If the property is missing, the inner search gives npos, the
    // outer one then finds nothing either, and a single assertion covers both.
    const std::size_t at = bad.find("\"ShadowPass\"", bad.find("MainShadowMapPass"));
    ASSERT_NE(at, std::string::npos) << text;
    // The 12 characters are the ten letters of ShadowPass and its two quotes. Glow does exist in
    // the form, so the refusal concerns what it is and not a missing name.
    bad.replace(at, 12, "\"Glow\"");
    try {
        std::unique_ptr<Fw::TComponent, TFree> refused(Fw::CreateComponentFromText(bad, nullptr));
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Glow is not a render pass"), std::string::npos) << e.what();
    }
    Fw::UnregisterClass(TavolinTest::TFormPass::ClassInfo());
    Fw::UnregisterClass(TavolinTest::TFormBehaviour::ClassInfo());
}

}  // namespace

}  // namespace FormTestFile
