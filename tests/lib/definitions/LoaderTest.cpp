/*
 * Runs the loader's static entry points against a recording loader and the fake services, then
 * checks two helpers that need neither: texture limiting and filling a mesh from a vertex cache.
 * In the fixture tests a load goes from an entry point through the extension registry to the
 * recording loader, whose new definition ends up with a model control, a package asset or the test
 * itself. Who receives it decides who deletes it, which is why some results sit in a unique_ptr
 * and others in plain pointers. The modules have to be started before the registry is used, and a
 * registered loader has to be removed before it is destroyed.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "framework/rtl/Modules.h"
#include "lib/definitions/LoaderFakes.h"
#include "lib/definitions/Tavolin.Exporter.h"
#include "lib/definitions/Tavolin.VertexCache.h"
#include "support/ExceptionMessage.h"

using namespace Tavolin;
using namespace TavolinTest;

namespace {

using TavolinTest::MessageOf;

// Records what it was asked to read and answers a new definition.
class TFakeLoader : public TTavolinLoader {
public:
    // What one load looked like from inside the loader. ReadOnly stays false for a stream that is
    // not a file stream.
    struct TCall {
        std::string Path, Ext;
        bool ReadOnly = false;
        bool CurrentWasSelf = false;
    };
    std::vector<TCall> Calls;
    // Runs in the middle of a load, while this loader is the current one, so that a test can look
    // at the thread's record or start a nested load.
    std::function<void()> DuringLoad;

    TModelDef* LoadModelDefFromStream(Fw::TStream& AStream, const TTavolinLoadOptions& AOptions) override {
        // Has to come before the record is read below. The scope makes this loader current for the
        // thread and ends the record on return, also when DuringLoad throws.
        TLoaderThreadScope current(this, AOptions);
        TCall call{AOptions.FileInfo.PathOrUID, AOptions.FileInfo.Ext};
        // Asks the operating system how the descriptor was opened; the mask keeps only the access
        // mode and drops the other status flags.
        if (auto* file = dynamic_cast<Fw::TFileStream*>(&AStream))
            call.ReadOnly = (fcntl(file->Handle(), F_GETFL) & O_ACCMODE) == O_RDONLY;
        call.CurrentWasSelf = TTavolinLoader::GetCurrentLoaderThreadInfo().Loader == this;
        // Recorded before the callback, so an outer call precedes the nested calls it causes if
        // both use this loader.
        Calls.push_back(call);
        if (DuringLoad) DuringLoad();
        auto* def = new TModelDef(nullptr, nullptr);
        // The id carries the path, so a test can tell which load a definition came from without
        // reading any content.
        def->SetId("read:" + AOptions.FileInfo.PathOrUID);
        return def;
    }
};

class LoaderTest : public testing::Test {
protected:
    // googletest runs this once, ahead of the first SetUp, so the modules are up before a loader
    // is registered.
    static void SetUpTestSuite() {
        Fw::StartModules({{"Tavolin.Loader", &Loader::Initialize, &Loader::Finalize},
                          {"Tavolin.Exporter", &Exporter::Initialize, &Exporter::Finalize}});
    }
    void SetUp() override { GetLoaderRegistry().Add(".obj", &FObj); }
    // The registry outlives the fixture. Without the removal it would keep a pointer to a
    // destroyed loader, and the next SetUp would fail on the duplicate key.
    void TearDown() override { GetLoaderRegistry().Remove(".obj"); }

    // The content hardly matters, as the recording loader never reads it; the file only has to
    // exist and open. Its path is kept for the destructor to delete.
    std::string TempFile(const std::string& AName) {
        const auto p = std::filesystem::temp_directory_path() / ("tavolin-loader-" + AName);
        std::FILE* f = std::fopen(p.c_str(), "wb");
        std::fputs("v 0 0 0\n", f);
        std::fclose(f);
        FFiles.push_back(p);
        return p.string();
    }
    ~LoaderTest() override {
        for (auto& f : FFiles) std::filesystem::remove(f);
    }

    TFakeLoader FObj;
    // Destroyed after the test body's local packages. A model may still point at a definition that
    // died with its package, and only its false OwnsDef keeps the release from deleting it again.
    TFakeServicesScope FServices;
    std::vector<std::filesystem::path> FFiles;
};

}  // namespace

TEST_F(LoaderTest, RegistryKeysAreLowerCaseAndExact) {
    EXPECT_EQ(TTavolinLoader::GetLoaderByExtension(".obj"), &FObj);
    // The lookup turns the requested extension into lower case, while Add stores the key as given.
    EXPECT_EQ(TTavolinLoader::GetLoaderByExtension(".OBJ"), &FObj);
    EXPECT_EQ(TTavolinLoader::GetLoaderByExtension("obj"), nullptr);
    EXPECT_EQ(TTavolinLoader::GetLoaderByExtension(""), nullptr);
    // Adding a key twice is refused; a capitalised key is never found.
    EXPECT_THROW(GetLoaderRegistry().Add(".obj", &FObj), Fw::EListError);
    TFakeLoader upper;
    GetLoaderRegistry().Add(".GLTF", &upper);
    // The request becomes ".gltf", which does not equal the stored ".GLTF".
    EXPECT_EQ(TTavolinLoader::GetLoaderByExtension(".GLTF"), nullptr);
    // Removed under the spelling it was added with, before the local loader goes out of scope.
    GetLoaderRegistry().Remove(".GLTF");
}

TEST_F(LoaderTest, ExtensionRouting) {
    // Can stay empty, because the extension alone selects the loader and the recording loader
    // reads nothing.
    Fw::TMemoryStream s;
    // The file name's extension in any letter case picks the loader; the
    // loader's copy of the options carries the extension used.
    std::unique_ptr<TModelDef> a(TTavolinLoader::LoadUndefinedModelDefFromStream(s, nullptr, "dir/Item.OBJ", ""));
    ASSERT_EQ(FObj.Calls.size(), 1u);
    EXPECT_EQ(FObj.Calls[0].Path, "dir/Item.OBJ");
    EXPECT_EQ(FObj.Calls[0].Ext, ".OBJ");
    EXPECT_EQ(a->Id(), "read:dir/Item.OBJ");
    // An explicit extension wins over the file name's.
    std::unique_ptr<TModelDef> b(TTavolinLoader::LoadUndefinedModelDefFromStream(s, nullptr, "data.bin", ".obj"));
    EXPECT_EQ(FObj.Calls.at(1).Ext, ".obj");

    struct TCase {
        std::function<void()> Load;
        std::string Message;
    };
    // One case for each of five entry points, covering a name without an extension and extensions
    // that have no loader. The null models and owners do not matter, since the format is refused
    // before they are needed.
    const TCase cases[] = {
        {[&] { TTavolinLoader::LoadUndefinedModelFromStream(nullptr, nullptr, s, "Item", {}); },
         "model format not supported: Item"},
        {[&] { TTavolinLoader::LoadUndefinedExistingModelFromStream(nullptr, nullptr, s, "a/Item.gltf", {}); },
         "model format not supported: a/Item.gltf"},
        {[&] { TTavolinLoader::LoadUndefinedModelDefFromStream(s, nullptr, "Item.fbx", ""); },
         "model format not supported: Item.fbx - check if unit is included \"Tavolin.fbx.Loader"},
        {[&] { TTavolinLoader::LoadUndefinedModelFromFile(nullptr, nullptr, "Item", {}); },
         "model format not supported: Item"},
        {[&] { TTavolinLoader::LoadUndefinedAnimationDefFromFile(nullptr, "walk.bvh"); },
         "model format not supported: walk.bvh"},
    };
    for (const auto& c : cases) {
        // Caught by hand rather than with EXPECT_THROW, because the exact text is compared as well
        // as the type.
        try {
            c.Load();
            ADD_FAILURE() << "no failure for " << c.Message;
        } catch (const ETavolinLoaderException& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
    // Still the two loads from above: none of the refused ones reached the loader.
    EXPECT_EQ(FObj.Calls.size(), 2u);
}

TEST_F(LoaderTest, FilesOpenReadOnlyAndExplicitNativeExtensionIsIgnored) {
    const std::string file = TempFile("item.obj");
    // The existing-model form drops an explicit ".tvx": the file's own
    // extension decides.
    TTavolinLoadOptions options(file, ".tvx");
    // Starts without a definition, so the id checked below can only come from this load.
    auto* model = FServices.Models.CreateModel(nullptr);
    TTavolinLoader::LoadUndefinedExistingModelFromFile(model, options);
    ASSERT_EQ(FObj.Calls.size(), 1u);
    EXPECT_EQ(FObj.Calls[0].Ext, ".obj");
    EXPECT_TRUE(FObj.Calls[0].ReadOnly);
    EXPECT_EQ(TFakeModelServices::Of(model)->Def->Id(), "read:" + file);

    auto* fresh = TTavolinLoader::LoadUndefinedModelFromFile(nullptr, nullptr, file, {});
    std::unique_ptr<TModelDef> def(TTavolinLoader::LoadUndefinedModelDefFromFile(nullptr, file));
    ASSERT_EQ(FObj.Calls.size(), 3u);
    EXPECT_TRUE(FObj.Calls[1].ReadOnly);
    EXPECT_TRUE(FObj.Calls[2].ReadOnly);
    EXPECT_EQ(TFakeModelServices::Of(fresh)->Builds, 1);
    // A missing file fails and builds nothing.
    const std::size_t models = FServices.Models.Models.size();
    EXPECT_THROW(TTavolinLoader::LoadUndefinedModelFromFile(nullptr, nullptr, file + ".missing.obj", {}),
                 Fw::EFOpenError);
    EXPECT_EQ(FServices.Models.Models.size(), models);
    // Other open formats are refused with the operation's name.
    options.FileInfo.OpenFormat = static_cast<TTavolinFileOpenFormat>(7);
    EXPECT_EQ(MessageOf([&] { TTavolinLoader::LoadUndefinedModelDefFromFile(options); }),
              "TTavolinLoader.LoadUndefinedModelDefFromFile : open format not supported");
    EXPECT_EQ(MessageOf([&] { FObj.LoadExistingModelFromFile(model, options); }),
              "TTavolinLoader.LoadExistingModelFromFile : open format not supported");
}

// Follows one package through three situations: an asset that already has a definition, a model
// asset without one, and an asset that is not a model.
TEST_F(LoaderTest, PackageReuseReadsNothing) {
    TFakePackage package;
    auto* held = new TModelDef(nullptr, nullptr);
    held->SetId("held");
    package.Add("Item.obj", held);
    package.Archive = false;
    auto* pkg = TFakeAssetServices::Handle(&package);
    // Must come before the loads. The fake model decides ownership from this pointer when it is
    // built; without it, both models and the package would delete the same definition.
    held->SetPackage(pkg);

    // The file does not exist: the package's definition is used, and two
    // models loaded so share it.
    auto* m1 = TTavolinLoader::LoadUndefinedModelFromFile(nullptr, pkg, "missing/Item.obj", {});
    auto* m2 = FServices.Models.CreateModel(nullptr);
    TTavolinLoader::LoadUndefinedExistingModelFromFile(m2, pkg, "other/Item.obj", {});
    EXPECT_EQ(TFakeModelServices::Of(m1)->Def, held);
    EXPECT_EQ(TFakeModelServices::Of(m2)->Def, held);
    EXPECT_TRUE(FObj.Calls.empty());
    // A package without an open archive is refreshed before the lookup.
    EXPECT_EQ(package.Refreshes, 2);
    // Strict names compare the whole name.
    TTavolinLoadOptions strict("missing/Item.obj", pkg);
    // Now "missing/Item.obj" is compared whole with the stored "Item.obj" and no longer matches.
    strict.FileInfo.StrictFilename = true;
    EXPECT_EQ(TTavolinLoader::FindExistingAssetInPackage(strict), nullptr);

    // An asset without a definition receives the one read.
    TFakeAsset* empty = package.Add("New.obj");
    Fw::TMemoryStream s;
    // A plain pointer, because the asset keeps the definition and the package deletes it at the
    // end of the test.
    TModelDef* read = TTavolinLoader::LoadUndefinedModelDefFromStream(s, pkg, "New.obj", "");
    EXPECT_EQ(empty->Model, read);
    EXPECT_EQ(FObj.Calls.size(), 1u);
    // The second load answers the same pointer from the package, so the number of recorded calls
    // stays at one.
    EXPECT_EQ(TTavolinLoader::LoadUndefinedModelDefFromStream(s, pkg, "New.obj", ""), read);
    EXPECT_EQ(FObj.Calls.size(), 1u);
    // A non-model asset of that name is no answer.
    package.Add("Tex.obj", nullptr, false);
    // No asset takes this definition, so the test owns it and has to free it.
    std::unique_ptr<TModelDef> other(TTavolinLoader::LoadUndefinedModelDefFromStream(s, pkg, "Tex.obj", ""));
    EXPECT_EQ(FObj.Calls.size(), 2u);
}

TEST_F(LoaderTest, ModelFromDefinition) {
    // A null definition gives a null result, and no control is created on the way.
    EXPECT_EQ(TTavolinLoader::LoadModelFromDef(nullptr, nullptr, TAnimationCachingFlags{}), nullptr);
    EXPECT_TRUE(FServices.Models.Models.empty());
    auto* def = new TModelDef(nullptr, nullptr);
    // The definition has no package, so the control becomes its owner and the test must not delete
    // it.
    auto* m = TTavolinLoader::LoadModelFromDef(nullptr, def, TAnimationCachingFlags{});
    EXPECT_EQ(TFakeModelServices::Of(m)->Def, def);
    // A failed build frees the new control; a definition read for it goes
    // with it.
    FServices.Models.FailBuild = true;
    Fw::TMemoryStream s;
    // The reading itself succeeds here and the build then throws; the original message reaches the
    // caller unchanged.
    EXPECT_EQ(MessageOf([&] { TTavolinLoader::LoadUndefinedModelFromStream(nullptr, nullptr, s, "x.obj", {}); }),
              "building failed");
    // The one left is the control built above; the one made for the failed load has been freed.
    EXPECT_EQ(FServices.Models.Models.size(), 1u);
}

TEST_F(LoaderTest, ThreadRecordsNestAndStayPerThread) {
    EXPECT_EQ(TTavolinLoader::GetCurrentLoaderThreadInfo().Loader, nullptr);
    TFakeLoader inner;
    GetLoaderRegistry().Add(".inner", &inner);
    TTavolinLoaderThreadInfo seenInside, seenAfterInner;
    // Runs inside the load of "out.obj", so the load started here is nested in it on the same
    // thread.
    FObj.DuringLoad = [&] {
        seenInside = TTavolinLoader::GetCurrentLoaderThreadInfo();
        Fw::TMemoryStream s;
        std::unique_ptr<TModelDef> d(TTavolinLoader::LoadUndefinedModelDefFromStream(s, nullptr, "in.inner", ""));
        // Taken once the nested load has returned, to show that the outer record was restored
        // rather than cleared.
        seenAfterInner = TTavolinLoader::GetCurrentLoaderThreadInfo();
    };
    Fw::TMemoryStream s;
    TTavolinLoadOptions outer("out.obj");
    // Values that differ from the default, so the check below proves that the outer options came
    // back and not just the loader pointer.
    outer.TextureLimits = {256, 128};
    std::unique_ptr<TModelDef> d(TTavolinLoader::LoadUndefinedModelDefFromStream(s, outer));
    GetLoaderRegistry().Remove(".inner");
    EXPECT_EQ(seenInside.Loader, &FObj);
    EXPECT_TRUE(inner.Calls.at(0).CurrentWasSelf);
    // The inner load ended: the outer record is current again.
    EXPECT_EQ(seenAfterInner.Loader, &FObj);
    EXPECT_EQ(seenAfterInner.Options.FileInfo.PathOrUID, "out.obj");
    EXPECT_EQ(seenAfterInner.Options.TextureLimits, (Fw::TPoint{256, 128}));
    // After the load nothing is current; the options copy stays.
    const auto after = TTavolinLoader::GetCurrentLoaderThreadInfo();
    EXPECT_EQ(after.Loader, nullptr);
    EXPECT_EQ(after.Options.FileInfo.PathOrUID, "out.obj");

    // Two threads in a load at once each see their own record.
    std::atomic<int> arrived{0};
    // Sets and clears the record directly, without reading anything, so that the threads can be
    // held at a known point.
    auto worker = [&](TTavolinLoader* ALoader, std::string APath, TTavolinLoaderThreadInfo& ASeen) {
        TTavolinLoader::SetCurrentThreadLoader(ALoader, TTavolinLoadOptions(APath));
        // Each thread waits until both have set their record. Otherwise one could finish before
        // the other began, and a record shared between threads would go unnoticed.
        ++arrived;
        while (arrived.load() < 2) std::this_thread::yield();
        ASeen = TTavolinLoader::GetCurrentLoaderThreadInfo();
        TTavolinLoader::UnsetCurrentThreadLoader();
    };
    TTavolinLoaderThreadInfo a, b;
    // std::thread copies its arguments, so std::ref is needed for the result to reach the local
    // variable. The results are read only after both joins.
    std::thread ta(worker, &FObj, "a.obj", std::ref(a));
    std::thread tb(worker, &inner, "b.gltf", std::ref(b));
    ta.join();
    tb.join();
    EXPECT_EQ(a.Loader, &FObj);
    EXPECT_EQ(a.Options.FileInfo.PathOrUID, "a.obj");
    EXPECT_EQ(b.Loader, &inner);
    EXPECT_EQ(b.Options.FileInfo.PathOrUID, "b.gltf");
    EXPECT_EQ(TTavolinLoader::GetCurrentLoaderThreadInfo().Loader, nullptr);
}

TEST(LoaderTextureLimits, BothAxesWithinLimits) {
    struct TCase {
        int W, H;
        Fw::TPoint Limits;
        int EW, EH;
        bool Changed;
    };
    // Each case can be followed by hand. For 4096x2048 the width goes to 1024 and the height to
    // 2048 * 1024 / 4096 = 512. For 1000x3000 only the height is too large, and the width becomes
    // 1000 * 1024 / 3000, about 341.3, stored as 341. For 4000x1000 with limits 1000 and 100, the
    // width step gives 1000x250 and the height step then gives 400x100.
    const TCase cases[] = {
        {4096, 2048, {1024, 1024}, 1024, 512, true},
        {1000, 3000, {1024, 1024}, 341, 1024, true},
        // Width brought to its limit leaves the height too large: it is
        // limited as well.
        {2048, 4096, {1024, 1024}, 512, 1024, true},
        {4000, 1000, {1000, 100}, 400, 100, true},
        {800, 600, {1024, 1024}, 800, 600, false},
        // 0 leaves that side unlimited.
        {300, 200, {0, 100}, 150, 100, true},
        {300, 200, {0, 0}, 300, 200, false},
        // Never below one pixel.
        {5000, 1, {100, 100}, 100, 1, true},
    };
    for (const auto& c : cases) {
        Fw::TBitmap b(c.W, c.H);
        // The result tells whether the bitmap was resized in place; one that already fits reports
        // false and keeps its size.
        EXPECT_EQ(TTavolinLoader::LimitTextureSize(&b, c.Limits), c.Changed) << c.W << "x" << c.H;
        EXPECT_EQ(b.Width(), c.EW) << c.W << "x" << c.H;
        EXPECT_EQ(b.Height(), c.EH) << c.W << "x" << c.H;
    }
    // A null bitmap is accepted and counts as unchanged.
    EXPECT_FALSE(TTavolinLoader::LimitTextureSize(nullptr, {1, 1}));

    // The picture is scaled, not cropped: left half red, right half blue
    // becomes one red and one blue pixel.
    Fw::TBitmap b(4, 2);
    Fw::TBitmapData d;
    ASSERT_TRUE(b.Map(Fw::TMapAccess::Write, d));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) d.SetPixel(x, y, x < 2 ? 0xFFFF0000u : 0xFF0000FFu);
    // The written pixels are handed back before the bitmap is resized; it is mapped again
    // afterwards for reading.
    b.Unmap(d);
    // The width goes from 4 to 2 and the height follows from 2 to 1, so row 0 is the only row left
    // to check. Cropping would have kept the two left columns and made both pixels red.
    ASSERT_TRUE(TTavolinLoader::LimitTextureSize(&b, {2, 2}));
    ASSERT_TRUE(b.Map(Fw::TMapAccess::Read, d));
    EXPECT_EQ(d.GetPixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(d.GetPixel(1, 0), 0xFF0000FFu);
    b.Unmap(d);
}

namespace {
// Counts the requests for a default material and still passes them on, so the mesh gets the
// material the base class makes.
class TCountingCache : public TVertexCache {
public:
    int Materials = 0;
    TMaterialDef* DoOnCreateDefaultMaterial(TMeshDef* AMesh) override {
        ++Materials;
        return TVertexCache::DoOnCreateDefaultMaterial(AMesh);
    }
};
}  // namespace

TEST(LoaderMeshData, MeshDefinitionFromVertexCache) {
    TModelDef model(nullptr, nullptr);
    auto* mesh = new TMeshDef(&model);
    model.AddChild(mesh);
    TCountingCache cache;
    // An empty cache leaves the mesh as it was and makes no material.
    TTavolinLoader::LoadDefFromData(mesh, &cache);
    // Either form of empty is accepted: no vertex source, or one of length zero.
    EXPECT_TRUE(mesh->VertexSource() == nullptr || mesh->VertexSource()->Length() == 0);
    EXPECT_EQ(cache.Materials, 0);
    // A null mesh or a null cache must simply return; the test passes here by not crashing.
    TTavolinLoader::LoadDefFromData(nullptr, &cache);
    TTavolinLoader::LoadDefFromData(mesh, nullptr);

    // A triangle without normals: vertices, indices, a material, and the
    // normals derived.
    for (TPoint3D p : {TPoint3D{0, 0, 0}, TPoint3D{1, 0, 0}, TPoint3D{0, 1, 0}}) {
        TVertexData v;
        // The normal is left unset on purpose, so the one read at the end has to come from the
        // calculation.
        v.Position = p;
        v.TexCoords = {{p.X, p.Y}};
        cache.Vertices().push_back(v);
    }
    // One entry holds three corner indices, which is why the index source has length 3 for a
    // single triangle.
    cache.Indices().push_back(TTriangleIndex{{0, 1, 2}});
    cache.TexCoordsAvailable = true;
    TTavolinLoader::LoadDefFromData(mesh, &cache);
    ASSERT_NE(mesh->VertexSource(), nullptr);
    EXPECT_EQ(mesh->VertexSource()->Length(), 3);
    EXPECT_EQ(mesh->GetIndexSource()->Length(), 3);
    // The counter runs over both loads of this cache: none for the empty one and one for the
    // triangle.
    EXPECT_EQ(cache.Materials, 1);
    // The corners lie in the plane z = 0, and the edges (1,0,0) and (0,1,0) have the cross product
    // (0,0,1). The absolute value accepts a normal pointing either way, so the test does not
    // depend on the winding convention.
    const TPoint3D n = mesh->VertexSource()->Normals(0);
    EXPECT_NEAR(std::abs(n.Z), 1.0f, 1e-5f);
}
