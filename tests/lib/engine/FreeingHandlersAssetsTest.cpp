// Handlers that free, reached from an assets package's modify events and
// from an animation bake's callbacks: every call that raises
// OnModifyBefore/OnModifyAfter (of the package, of a group, of a sub-group,
// nested in a load, a clear, a store or the manager's walk over its
// packages) with a handler that frees each victim (the package, the group,
// the manager, the manager's owner, another package of the walk), and every
// callback of a bake (begin, frame, cached, end-frame, end) freeing the
// model, its owner, its definition, the clip, a mesh or the driver. The call
// reads nothing freed (the sanitizer build checks), runs no more handlers
// of what went, the victim is gone once it returns, and what is left is
// usable: a store ended by a free leaves the package file as it was, a bake
// ended by a free leaves a definition that stays unbaked and the animation
// timer as it was.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "framework/controls3d/Objects3D.h"
#include "framework/core/Animations.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Streams.h"
#include "lib/Tavolin.Modules.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/context/Tavolin.Context.Buffers.h"
#include "lib/definitions/Tavolin.DefTypes.Animation.h"
#include "lib/definitions/Tavolin.DefTypes.Interpolator.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/scene/Tavolin.Animation.h"
#include "lib/scene/Tavolin.DefTypes.Cache.h"
#include "lib/scene/Tavolin.Mesh.h"
#include "lib/scene/Tavolin.Model.h"
#include "FreeingRows.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace EngineFreeingHandlersAssetsTestFile {

namespace {

using namespace Tavolin;
namespace fs = std::filesystem;

// Hears of the end of the components it watches (linked by FreeNotification).
class TWatcher : public Fw::TComponent {
public:
    TWatcher() : Fw::TComponent(nullptr) {}
    void Watch(Fw::TComponent* AComponent) { AComponent->FreeNotification(this); }
    bool Gone(const Fw::TComponent* AComponent) const {
        return std::find(FGone.begin(), FGone.end(), AComponent) != FGone.end();
    }
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override {
        Fw::TComponent::Notification(AComponent, AOperation);
        if (AOperation == Fw::TOperation::opRemove) FGone.push_back(AComponent);
    }

private:
    std::vector<const Fw::TComponent*> FGone;
};

// One case: what it makes, the call it drives and what it expects.
using TRow = TavolinTest::TFreeingRow;

// A folder of its own for the files of the cases.
class TFolder {
public:
    TFolder() : FPath(fs::temp_directory_path() / ("tavolin-freeing-assets-" + std::to_string(::getpid()))) {
        fs::create_directories(FPath);
    }
    ~TFolder() {
        std::error_code ignored;
        fs::remove_all(FPath, ignored);
    }
    std::string Path(const std::string& AName) const { return (FPath / AName).string(); }

private:
    fs::path FPath;
};

std::string ReadFile(const std::string& APath) {
    std::ifstream f(APath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& APath, const std::string& AData) {
    std::ofstream f(APath, std::ios::binary | std::ios::trunc);
    f << AData;
}

// --- assets packages ------------------------------------------------------------

constexpr int Misc = 4;  // the standard group of plain files (.txt)

// The modify events of a package: the event of the phase a case picks frees
// the victim (once); every event after that is counted.
class TPackageHandler : public Fw::TObject {
public:
    std::function<void()> Free;
    bool OnAfter = false;
    // Frees at the first event of the phase, or at the first of this kind.
    int Kind = -1;
    bool Freed = false;
    int After = 0;

    void Bind(TTavolinAssetsPackage* APackage) {
        APackage->OnModifyBefore = TOnPackageEvent::Bind<&TPackageHandler::Before>(this);
        APackage->OnModifyAfter = TOnPackageEvent::Bind<&TPackageHandler::AfterEvent>(this);
    }

private:
    void Hit(bool AAfter, TTavolinPackageEvent AEvent) {
        if (Freed) {
            ++After;
            return;
        }
        if (AAfter != OnAfter || (Kind >= 0 && static_cast<int>(AEvent) != Kind)) return;
        Freed = true;
        if (Free) Free();
    }
    void Before(Fw::TObject*, TTavolinPackageEvent AEvent, Fw::TObject*) { Hit(false, AEvent); }
    void AfterEvent(Fw::TObject*, TTavolinPackageEvent AEvent, Fw::TObject*) { Hit(true, AEvent); }
};

// An asset whose store raises the package's events: it adds an empty asset
// to its group (as a model's store adds the textures it finds).
class TStoringAsset : public TTavolinStreamAsset {
public:
    using TTavolinStreamAsset::TTavolinStreamAsset;
    std::function<void()> OnStore;
    void SaveToArchive(TTavolinArchiveReference* AArchive, const std::string& AFolder) override {
        TTavolinStreamAsset::SaveToArchive(AArchive, AFolder);
        if (OnStore) OnStore();
    }
};

// What an assets case works on.
struct TAssets {
    TWatcher Watcher;
    Fw::TComponent* Root = nullptr;
    TTavolinAssetsManager* Manager = nullptr;
    TTavolinAssetsPackage* Package = nullptr;
    // A second manager for sources (a package assigned from, a package file).
    TTavolinAssetsManager* Other = nullptr;
    const TFolder* Folder = nullptr;

    explicit TAssets(const TFolder& AFolder) : Folder(&AFolder) {
        Root = Fw::Create<Fw::TDummy>(nullptr);
        Manager = Fw::Create<TTavolinAssetsManager>(Root);
        Other = Fw::Create<TTavolinAssetsManager>(nullptr);
        Watcher.Watch(Root);
        Watcher.Watch(Manager);
        Package = Manager->AddEmptyPackage("p");
        WriteFile(AFolder.Path("notes.txt"), "hello");
    }
    ~TAssets() {
        Other->Free();
        if (!Watcher.Gone(Root)) Root->Free();
    }
    TTavolinAssetsGroup* Group() const { return Package->GetGroup(Misc); }
    // A package file holding one plain asset.
    std::string PackageFile() const {
        const std::string path = Folder->Path("source.zip");
        TTavolinAssetsPackage* source = Other->AddEmptyPackage("source");
        source->GetGroup(Misc)->GetAssetFromFile(Folder->Path("notes.txt"), false);
        source->Archive();
        source->SaveToFile(path);
        return path;
    }
};

bool Lists(const TTavolinAssetsManager* AManager, const TTavolinAssetsPackage* APackage) {
    for (int i = 0; i < AManager->Packages()->Count(); ++i)
        if (AManager->Packages()->Items(i) == APackage) return true;
    return false;
}

// A call that raises the events, and the events it raises (the phases of
// which a case frees in): before, after or both.
struct TPackageSite {
    const char* Name;
    bool Before;
    bool After;
    // Makes what the call needs; the call itself.
    std::function<void(TAssets&)> Setup;
    std::function<void(TAssets&)> Drive;
    // A group call: the group is a victim too.
    bool OfGroup = false;
};

std::vector<TPackageSite> PackageSites() {
    const auto none = [](TAssets&) {};
    return {
        {"SetDisplayName", true, true, none, [](TAssets& a) { a.Package->SetDisplayName("q"); }},
        {"Initialize", true, true, none, [](TAssets& a) { a.Package->Initialize(); }},
        {"AddGroup", true, true, [](TAssets& a) { a.Package->RemoveGroup("SKILLS"); },
         [](TAssets& a) { a.Package->AddGroup(StandardAssetClass(9)); }},
        {"RemoveGroup by index", true, true, none, [](TAssets& a) { a.Package->RemoveGroup(9); }},
        {"RemoveGroup by name", true, true, none, [](TAssets& a) { a.Package->RemoveGroup("SKILLS"); }},
        {"SetGroups", true, true, none,
         [](TAssets& a) { a.Package->SetGroups(a.Other->AddEmptyPackage("groups")->Groups()); }},
        {"Clear", true, true, [](TAssets& a) { a.Package->Archive(); }, [](TAssets& a) { a.Package->Clear(true); }},
        {"Delete", true, true, [](TAssets& a) { a.Package->Archive(); }, [](TAssets& a) { a.Package->Delete(); }},
        {"ClearGroup", true, true,
         [](TAssets& a) { a.Group()->GetAssetFromFile(a.Folder->Path("notes.txt"), false); },
         [](TAssets& a) { a.Package->ClearGroup(Misc, false); }},
        {"Assign", true, true, none, [](TAssets& a) { a.Package->Assign(a.Other->AddEmptyPackage("source")); }},
        {"Assign of a package that a handler frees", true, false, none,
         [](TAssets& a) {
             // The source is the manager's own second package, which the
             // handler of the "another package" victim frees.
             a.Package->Assign(a.Manager->GetPackage("second"));
         }},
        {"LoadFromFile", true, true, none, [](TAssets& a) { a.Package->LoadFromFile(a.PackageFile()); }},
        {"LoadFromStream", true, true, none,
         [](TAssets& a) {
             Fw::TFileStream stream(a.PackageFile(), Fw::fmOpenRead | Fw::fmShareDenyNone);
             a.Package->LoadFromStream(stream);
         }},
        {"AddAssetFromFile", true, true, none,
         [](TAssets& a) { a.Package->AddAssetFromFile(a.Folder->Path("notes.txt")); }},
        {"AddAssetFromFile into a group it adds", true, true, [](TAssets& a) { a.Package->RemoveGroup(Misc); },
         [](TAssets& a) { a.Package->AddAssetFromFile(a.Folder->Path("notes.txt")); }},
        {"package GetAssetFromFile", true, true, none,
         [](TAssets& a) { a.Package->GetAssetFromFile(Misc, a.Folder->Path("notes.txt")); }},
        {"package GetAssetFromStream", true, true, none,
         [](TAssets& a) {
             Fw::TMemoryStream stream;
             stream.WriteBuffer("bytes", 5);
             stream.SetPosition(0);
             a.Package->GetAssetFromStream(Misc, "s.txt", &stream);
         }},
        {"group GetAssetFromFile", true, true, none,
         [](TAssets& a) { a.Group()->GetAssetFromFile(a.Folder->Path("notes.txt"), false); }, true},
        {"group AddEmptyAsset by name", true, true, none,
         [](TAssets& a) { a.Group()->AddEmptyAsset("e.txt", false); }, true},
        {"group AddEmptyAsset by id", true, true, none,
         [](TAssets& a) { a.Group()->AddEmptyAsset(Fw::TGUID::NewGuid()); }, true},
        {"group AddAsset", true, true, none,
         [](TAssets& a) {
             TTavolinAssetsGroup* group = a.Group();
             TTavolinAsset* asset = group->AssetClass()->Create(group);
             // Refused before it joined (the group went first): it stays
             // the caller's.
             if (!group->AddAsset(asset)) asset->Free();
         },
         true},
        {"group RemoveAsset", true, true, [](TAssets& a) { a.Group()->AddEmptyAsset("r.txt", false); },
         [](TAssets& a) { a.Group()->RemoveAsset(a.Group()->Assets().front()); }, true},
        {"group Clear", true, true,
         [](TAssets& a) {
             a.Package->Archive();
             a.Group()->GetAssetFromFile(a.Folder->Path("notes.txt"), false);
         },
         [](TAssets& a) { a.Group()->Clear(true); }, true},
        {"group Assign", true, true, none, [](TAssets& a) { a.Group()->Assign(a.Package->GetGroup(3)); }, true},
        {"a sub-group's AddEmptyAsset", true, true,
         [](TAssets& a) {
             TTavolinAsset* owner = a.Group()->AddEmptyAsset("owner.txt", false);
             owner->AddSubGroup(StandardAssetClass(Misc));
         },
         [](TAssets& a) {
             a.Group()->Assets().front()->GetSubGroup(0)->AddEmptyAsset("sub.txt", false);
         }},
    };
}

void AddPackageRows(std::vector<TRow>& ARows, const TFolder& AFolder) {
    for (const TPackageSite& site : PackageSites()) {
        std::vector<std::string> victims = {"the package", "the manager", "the manager's owner", "another package"};
        if (site.OfGroup) victims.push_back("the group");
        for (bool after : {false, true}) {
            if ((after && !site.After) || (!after && !site.Before)) continue;
            for (const std::string& victim : victims)
                ARows.push_back(
                    {std::string(site.Name) + (after ? " OnModifyAfter" : " OnModifyBefore") + " frees " + victim,
                     [site, after, victim, &AFolder] {
                         TPackageHandler h;
                         TAssets a(AFolder);
                         site.Setup(a);
                         TTavolinAssetsPackage* second = a.Manager->AddEmptyPackage("second");
                         TTavolinAssetsGroup* group = a.Group();
                         h.OnAfter = after;
                         if (victim == "the package")
                             h.Free = [&] { a.Package->Free(); };
                         else if (victim == "the manager")
                             h.Free = [&] { a.Manager->Free(); };
                         else if (victim == "the manager's owner")
                             h.Free = [&] { a.Root->Free(); };
                         else if (victim == "another package")
                             h.Free = [&] { a.Manager->RemovePackage("second"); };
                         else
                             h.Free = [&] { group->Free(); };
                         h.Bind(a.Package);
                         TTavolinAssetsPackage* package = a.Package;
                         site.Drive(a);
                         ASSERT_TRUE(h.Freed) << "the event never came";
                         if (victim == "the package") {
                             EXPECT_EQ(a.Manager->Packages()->Count(), 1);
                             EXPECT_EQ(a.Manager->GetPackage("second"), second);
                             EXPECT_EQ(h.After, 0);
                         } else if (victim == "the manager") {
                             EXPECT_TRUE(a.Watcher.Gone(a.Manager));
                             EXPECT_EQ(h.After, 0);
                         } else if (victim == "the manager's owner") {
                             EXPECT_TRUE(a.Watcher.Gone(a.Root));
                             EXPECT_EQ(h.After, 0);
                         } else if (victim == "another package") {
                             EXPECT_EQ(a.Manager->GetPackage("second"), nullptr);
                             EXPECT_TRUE(Lists(a.Manager, package));
                         } else {
                             EXPECT_EQ(package->GetGroupIndex(group), -1);
                         }
                     }});
        }
    }
}

// The manager's walk over its packages (Refresh reloads each package from
// its file): a load handler of the second package frees the first, the
// third, the second itself or the manager.
void AddRefreshRows(std::vector<TRow>& ARows, const TFolder& AFolder) {
    for (const char* victim : {"the package before", "the package after", "its own package", "the manager"})
        ARows.push_back({std::string("the manager's Refresh: a package's OnModifyBefore frees ") + victim,
                         [victim = std::string(victim), &AFolder] {
                             TAssets a(AFolder);
                             const std::string file = a.PackageFile();
                             std::vector<TTavolinAssetsPackage*> packages{a.Package};
                             for (const char* name : {"two", "three"}) packages.push_back(a.Manager->AddEmptyPackage(name));
                             // Counts each package's loads.
                             struct TLoads : Fw::TObject {
                                 std::vector<int> Count = std::vector<int>(3, 0);
                                 std::vector<TTavolinAssetsPackage*>* Packages = nullptr;
                                 void Before(Fw::TObject* ASender, TTavolinPackageEvent AEvent, Fw::TObject*) {
                                     if (AEvent != TTavolinPackageEvent::PackageLoad) return;
                                     for (std::size_t i = 0; i < Packages->size(); ++i)
                                         if ((*Packages)[i] == ASender) ++Count[i];
                                 }
                             } counter;
                             counter.Packages = &packages;
                             std::vector<int>& loads = counter.Count;
                             TPackageHandler h;
                             h.Kind = static_cast<int>(TTavolinPackageEvent::PackageLoad);
                             for (int i = 0; i < 3; ++i) {
                                 packages[i]->SetFilename(file);
                                 packages[i]->OnModifyBefore = TOnPackageEvent::Bind<&TLoads::Before>(&counter);
                             }
                             h.Bind(packages[1]);
                             if (victim == "the package before")
                                 h.Free = [&] { packages[0]->Free(); };
                             else if (victim == "the package after")
                                 h.Free = [&] { packages[2]->Free(); };
                             else if (victim == "its own package")
                                 h.Free = [&] { packages[1]->Free(); };
                             else
                                 h.Free = [&] { a.Manager->Free(); };
                             a.Manager->Refresh();
                             ASSERT_TRUE(h.Freed) << "the event never came";
                             if (victim == "the manager") {
                                 EXPECT_TRUE(a.Watcher.Gone(a.Manager));
                                 return;
                             }
                             EXPECT_EQ(a.Manager->Packages()->Count(), 2);
                             if (victim == "its own package") { EXPECT_EQ(h.After, 0); }
                             // Every package that stays was reloaded once.
                             if (victim != "the package before") { EXPECT_EQ(loads[0], 1); }
                             if (victim != "the package after") { EXPECT_EQ(loads[2], 1); }
                         }});
}

// A store whose asset's save raises the events: a handler that frees the
// package, its manager or the manager's owner ends it, and the package file
// is the same, byte for byte, and reads back whole.
void AddStoreRows(std::vector<TRow>& ARows, const TFolder& AFolder) {
    for (bool after : {false, true})
        for (const char* victim : {"the package", "the manager", "the manager's owner"})
            ARows.push_back(
                {std::string("a store's ") + (after ? "OnModifyAfter" : "OnModifyBefore") + " frees " + victim,
                 [after, victim = std::string(victim), &AFolder] {
                     TAssets a(AFolder);
                     const std::string file = AFolder.Path("store.zip");
                     std::error_code ignored;
                     fs::remove(file, ignored);
                     a.Package->LoadFromFile(file);
                     a.Package->GetGroup(Misc)->GetAssetFromFile(AFolder.Path("notes.txt"), false);
                     a.Package->SaveToFile(file);
                     const std::string before = ReadFile(file);
                     ASSERT_FALSE(before.empty());
                     TTavolinAssetsGroup* group = a.Group();
                     auto* storing = Fw::Create<TStoringAsset>(group);
                     AssetsInternal::SetFilename(storing, "storing.txt");
                     AssetsInternal::InsertQuietly(group, storing);
                     storing->OnStore = [group] { group->AddEmptyAsset("added.txt", false); };
                     TPackageHandler h;
                     h.OnAfter = after;
                     if (victim == "the package")
                         h.Free = [&] { a.Package->Free(); };
                     else if (victim == "the manager")
                         h.Free = [&] { a.Manager->Free(); };
                     else
                         h.Free = [&] { a.Root->Free(); };
                     h.Bind(a.Package);
                     a.Package->SaveToFile(file);
                     ASSERT_TRUE(h.Freed) << "the event never came";
                     EXPECT_EQ(h.After, 0);
                     EXPECT_EQ(ReadFile(file), before);
                     // Read back whole by another manager.
                     TTavolinAssetsPackage* back = a.Other->LoadPackageFromFile(file);
                     ASSERT_NE(back, nullptr);
                     EXPECT_EQ(back->GetGroup(Misc)->AssetCount(), 1);
                 }});
}

// --- animation bakes --------------------------------------------------------------

// Frames as mesh buffer objects that never reach the GPU.
const TAnimationFrameOps FakeFrameOps = {
    [](TMeshBufferObject* AStatic) { return new TMeshBufferObject(AStatic); },
    [](TMeshBufferObject*, std::uint8_t, const Fw::TVertexBuffer*) {},
    [](TMeshBufferObject* AFrame, std::uint8_t AComponent, Fw::TMemoryStream* AStream) {
        AFrame->SetCompressed(static_cast<TMeshBufferComponent>(AComponent), std::unique_ptr<Fw::TMemoryStream>(AStream));
    },
    [](TMeshBufferObject* AFrame) { delete AFrame; },
};

class TFakeFrames {
public:
    TFakeFrames() : FPrevious(SetAnimationFrameOps(&FakeFrameOps)) {}
    ~TFakeFrames() { SetAnimationFrameOps(FPrevious); }

private:
    const TAnimationFrameOps* FPrevious;
};

const TAnimationCachingFlags BakeFlags{TAnimationCachingFlag::VertexPosition, TAnimationCachingFlag::Compressed};

TMeshDef* Node(TTransformDef* AOwner, const char* AId) {
    auto* m = new TMeshDef(AOwner);
    m->SetId(AId);
    std::vector<TVertexData> verts(3);
    for (int i = 0; i < 3; ++i) verts[i].Position = {float(i), 0, 0};
    m->AddVertices(verts, 0, 3);
    m->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    AOwner->AddChild(m);
    return m;
}

// A clip moving AReference from (0,0,0) to (10,0,0) over a second.
TAnimationDef* MoveClip(TModelDef* AModel, const char* AId, TCustomDef* AReference) {
    auto* anim = new TAnimationDef(AModel);
    anim->SetId(AId);
    auto* stage = new TAnimationStageDef(anim);
    stage->SetId(std::string(AId) + "_stage");
    stage->SetReference(AReference);
    auto* inter = new TPoint3DInterpolatorDef(stage);
    inter->SetId(std::string(AId) + "_pos");
    inter->SetDuration(0.25f);
    inter->AddKey(0, {0, 0, 0}, Fw::TInterpolationType::Linear);
    inter->AddKey(1, {10, 0, 0}, Fw::TInterpolationType::Linear);
    stage->AddInterpolator(inter);
    anim->AddStage(stage);
    AModel->AddAnimation(anim);
    return anim;
}

// A model of two meshes and two clips under an owner; the model owns its
// definition unless AStandalone.
struct TRobot {
    TWatcher Watcher;
    Fw::TComponent* Root = Fw::Create<Fw::TDummy>(nullptr);
    TModelDef* Def = new TModelDef(nullptr, nullptr);
    TTavolinModel* Model = nullptr;
    bool Standalone;
    bool DefGone = false;

    explicit TRobot(bool AStandalone) : Standalone(AStandalone) {
        Def->SetId("Robot");
        TMeshDef* arm = Node(Def, "arm");
        Node(arm, "hand");
        Node(Def, "leg");
        MoveClip(Def, "wave", arm);
        MoveClip(Def, "walk", arm);
        Def->SetIsStandalone(AStandalone);
        Model = Fw::Create<TTavolinModel>(Root);
        Model->LoadFromDefinition(Def);
        Watcher.Watch(Root);
        Watcher.Watch(Model);
    }
    ~TRobot() {
        if (!Watcher.Gone(Root)) Root->Free();
        if (Standalone && !DefGone) delete Def;
    }
    TTavolinAnimation* Clip(const char* AId) const { return Model->AnimationManager()->GetAnimation(AId); }
    TTavolinMesh* Mesh(const char* AName) const {
        return dynamic_cast<TTavolinMesh*>(Model->FindControlByDeepSearch(AName));
    }
};

// The callbacks of a bake: the one a case picks frees the victim (once);
// every callback after that is counted.
struct TBakeHandler {
    std::function<void()> Free;
    std::string Pick;
    bool Freed = false;
    int After = 0;

    void Hit(const std::string& ACallback) {
        if (Freed) {
            ++After;
            return;
        }
        if (ACallback != Pick) return;
        Freed = true;
        if (Free) Free();
    }
    void Bind(TAnimationCaching* ACaching) {
        ACaching->OnBeginAnimation = [this](TAnimationDef*, Fw::TObject*, TAnimationCachingState AState) {
            Hit(AState == TAnimationCachingState::Started ? "begin" : "end");
        };
        ACaching->OnEndAnimation = [this](TAnimationDef*, Fw::TObject*, TAnimationCachingState) { Hit("end"); };
        ACaching->OnBeginFrame = [this](TAnimationDef*, Fw::TObject*, int, int) { Hit("frame"); };
        ACaching->OnCached = [this](TAnimationDef*, Fw::TObject*, int, TAnimationBuffer*) { Hit("cached"); };
        ACaching->OnEndFrame = [this](TAnimationDef*, Fw::TObject*, int, int) { Hit("end frame"); };
    }
};

// The driver the model definitions' bakes make, with the handler's callbacks.
class THandle : public IAnimationCaching {
public:
    explicit THandle(TAnimationCaching* ACaching) : FCaching(ACaching) {}
    ~THandle() override { FCaching->Free(); }
    TAnimationCachingFlags Flags() const override { return FCaching->Flags(); }
    void Execute(TAnimationDef* AAnimDef) override { FCaching->Execute(AAnimDef); }

private:
    TAnimationCaching* FCaching;
};

// Installs a factory whose drivers run AHandler's callbacks.
class TFactory {
public:
    explicit TFactory(TBakeHandler& AHandler)
        : FPrevious(SetAnimationCachingFactory(
              [&AHandler](TModelDef* ADef, TAnimationCachingFlags AFlags,
                          Fw::TComponent* AModel) -> std::unique_ptr<IAnimationCaching> {
                  auto* caching = Fw::Create<TAnimationCaching>(ADef, AFlags, AModel);
                  AHandler.Bind(caching);
                  return std::make_unique<THandle>(caching);
              })) {}
    ~TFactory() { SetAnimationCachingFactory(std::move(FPrevious)); }

private:
    TAnimationCachingFactory FPrevious;
};

void AddBakeRows(std::vector<TRow>& ARows) {
    const char* callbacks[] = {"begin", "frame", "cached", "end frame", "end"};
    const char* victims[] = {"the model",  "the model's owner", "the model's definition",
                             "the clip",   "the driver",        "a mesh of the model"};
    // Through the definition's Cache with a driver of the program's own.
    for (const char* callback : callbacks)
        for (const char* victim : victims)
            ARows.push_back(
                {std::string("a bake's ") + callback + " callback frees " + victim,
                 [callback = std::string(callback), victim = std::string(victim)] {
                     TFakeFrames frames;
                     const bool standalone = victim == "the model's definition";
                     TRobot robot(standalone);
                     TAnimationDef* anim = robot.Def->Animations()->Items(0);
                     Fw::TAnimationTimer* timer = Fw::TAnimation::AnimationTimer();
                     const bool timerOn = timer != nullptr && timer->Enabled();
                     TBakeHandler h;
                     h.Pick = callback;
                     auto* caching = Fw::Create<TAnimationCaching>(robot.Def, BakeFlags, robot.Model);
                     robot.Watcher.Watch(caching);
                     TTavolinAnimation* clip = robot.Clip("wave");
                     robot.Watcher.Watch(clip);
                     TTavolinMesh* hand = robot.Mesh("hand");
                     ASSERT_NE(hand, nullptr);
                     robot.Watcher.Watch(hand);
                     Fw::TComponent* freed = nullptr;
                     if (victim == "the model") {
                         freed = robot.Model;
                     } else if (victim == "the model's owner") {
                         freed = robot.Root;
                     } else if (victim == "the clip") {
                         freed = clip;
                     } else if (victim == "the driver") {
                         freed = caching;
                     } else if (victim == "a mesh of the model") {
                         freed = hand;
                     }
                     if (freed != nullptr) {
                         h.Free = [freed] { freed->Free(); };
                     } else {
                         h.Free = [&robot] {
                             robot.DefGone = true;
                             delete robot.Def;
                         };
                     }
                     h.Bind(caching);
                     anim->Cache(caching);
                     ASSERT_TRUE(h.Freed) << "the callback never came";
                     if (freed != nullptr) { EXPECT_TRUE(robot.Watcher.Gone(freed)); }
                     const bool ends = victim != "a mesh of the model" && callback != "end";
                     if (ends) { EXPECT_EQ(h.After, 0); }
                     if (timer != nullptr) { EXPECT_EQ(Fw::TAnimation::AnimationTimer()->Enabled(), timerOn); }
                     // A definition that stays is not baked by a bake that
                     // ended; one that ran through is.
                     if (victim == "the clip" || victim == "the driver" || victim == "a mesh of the model") {
                         EXPECT_EQ(anim->BufferingState(), ends && victim != "a mesh of the model"
                                                               ? TAnimationBufferingState::None
                                                               : TAnimationBufferingState::Ready);
                     }
                     if (!robot.Watcher.Gone(caching)) caching->Free();
                 }});
    // Through the definition's CacheAnimations (the loaders' bakes), whose
    // walk over the definition's animations ends with the bake.
    for (const char* victim : {"the model", "the model's owner", "the model's definition"})
        ARows.push_back({std::string("CacheAnimations: an end-frame callback frees ") + victim,
                         [victim = std::string(victim)] {
                             TFakeFrames frames;
                             TRobot robot(victim == "the model's definition");
                             TBakeHandler h;
                             h.Pick = "end frame";
                             if (victim == "the model")
                                 h.Free = [&robot] { robot.Model->Free(); };
                             else if (victim == "the model's owner")
                                 h.Free = [&robot] { robot.Root->Free(); };
                             else
                                 h.Free = [&robot] {
                                     robot.DefGone = true;
                                     delete robot.Def;
                                 };
                             TFactory factory(h);
                             robot.Def->CacheAnimations({}, BakeFlags, robot.Model);
                             ASSERT_TRUE(h.Freed);
                             EXPECT_EQ(h.After, 0);
                             if (victim != "the model's definition") { EXPECT_TRUE(robot.Watcher.Gone(robot.Model)); }
                         }});
    // A model's load that bakes: freeing the new model cancels the load.
    for (const char* victim : {"the model", "the model's owner"})
        ARows.push_back({std::string("a load that bakes: a frame callback frees ") + victim,
                         [victim = std::string(victim)] {
                             TFakeFrames frames;
                             TWatcher watcher;
                             Fw::TComponent* root = Fw::Create<Fw::TDummy>(nullptr);
                             watcher.Watch(root);
                             auto* def = new TModelDef(nullptr, nullptr);
                             def->SetId("Loaded");
                             // The caller's, not the model's.
                             def->SetIsStandalone(true);
                             MoveClip(def, "wave", Node(def, "arm"));
                             TBakeHandler h;
                             h.Pick = "frame";
                             TTavolinModel* model = nullptr;
                             h.Free = [&] {
                                 if (victim == "the model's owner") {
                                     root->Free();
                                     return;
                                 }
                                 model = dynamic_cast<TTavolinModel*>(root->Components(0));
                                 model->Free();
                             };
                             TFactory factory(h);
                             TTavolinModel* loaded = TTavolinLoader::LoadModelFromDef(root, def, BakeFlags);
                             ASSERT_TRUE(h.Freed);
                             EXPECT_EQ(loaded, nullptr);
                             EXPECT_EQ(h.After, 0);
                             // The definition is the caller's.
                             delete def;
                             if (!watcher.Gone(root)) root->Free();
                         }});
}

}  // namespace

TEST(EngineFreeingHandlers, PackageEventsAndBakeCallbacksHoldWhatTheyReadAfterThem) {
    Tavolin::StartModules();
    struct TStop {
        ~TStop() { Tavolin::StopModules(); }
    } stop;
    Fw::Log::TCapture quiet;
    TFolder folder;
    std::vector<TRow> rows;
    AddPackageRows(rows, folder);
    AddRefreshRows(rows, folder);
    AddStoreRows(rows, folder);
    AddBakeRows(rows);
    if (!TavolinTest::RunFreeingRows(rows)) return;
    EXPECT_FALSE(quiet.Contains("<ERROR>"));
}

}  // namespace EngineFreeingHandlersAssetsTestFile
