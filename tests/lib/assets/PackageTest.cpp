// Asset packages: the archive a package writes (checked by independent zip
// readers) and reads back, groups and their events, lookups and their
// failures, file names with placeholders, shared archive references and a
// manager stored with a form.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <typeinfo>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "framework/core/FormStreaming.h"
#include "framework/graphics/Bitmap.h"
#include "framework/rtl/IOUtils.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Zip.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.DefTypes.Material.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Texture.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/tvx/Tavolin.JSON.h"
#include "support/FileSizeLimit.h"
#include "support/PackageHolding.h"
#include "support/ZipReaders.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace PackageTestFile {

namespace {

using namespace Tavolin;
namespace fs = std::filesystem;
using TManagerPtr = Fw::TObjectPtr<TTavolinAssetsManager>;

TManagerPtr NewManager() { return TManagerPtr(Fw::Create<TTavolinAssetsManager>(nullptr)); }

// A new manager kept alive by AHolder.
TTavolinAssetsManager* NewManagerHolder(std::vector<TManagerPtr>& AHolder) {
    AHolder.push_back(NewManager());
    return AHolder.back().get();
}

// Debian's interpreter, which has Pillow, before any other on the path.
std::string Python() { return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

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

std::string ReadFile(const fs::path& APath) {
    std::ifstream f(APath, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& APath, const std::string& AData) {
    std::ofstream f(APath, std::ios::binary | std::ios::trunc);
    f << AData;
}

std::unique_ptr<Fw::TBitmap> Picture(std::int32_t AWidth, std::int32_t AHeight) {
    auto picture = std::make_unique<Fw::TBitmap>(AWidth, AHeight);
    Fw::TBitmapData data{};
    EXPECT_TRUE(picture->Map(Fw::TMapAccess::Write, data));
    for (std::int32_t y = 0; y < AHeight; ++y)
        for (std::int32_t x = 0; x < AWidth; ++x)
            data.SetPixel(x, y, 0xFF000000u | static_cast<std::uint32_t>(y * 40 + x * 3));
    picture->Unmap(data);
    return picture;
}

std::string Message(const std::function<void()>& AAction) {
    try {
        AAction();
    } catch (const Fw::Exception& e) {
        return e.Message();
    }
    return "(no exception)";
}

class Package : public ::testing::Test {
protected:
    void SetUp() override {
        FFolder = fs::temp_directory_path() / ("tavolin-pkg-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(FFolder);
        fs::create_directories(FFolder);
        FPrevious = fs::current_path();
        fs::current_path(FFolder);
    }
    void TearDown() override {
        fs::current_path(FPrevious);
        std::error_code ec;
        fs::remove_all(FFolder, ec);
        for (auto f : {Fw::TSpecialFolder::Documents, Fw::TSpecialFolder::Home}) Fw::TPath::SetFolderOverride(f, "");
    }
    std::string Path(const std::string& AName) const { return (FFolder / AName).string(); }

    fs::path FFolder, FPrevious;
};

// A textured model in the native format: one quad whose material's diffuse
// texture is wood.png.
void WriteTexturedModel(const std::string& AModelFile, const std::string& APicture) {
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    model->SetId("crate");
    auto* material = new TMaterialDef(model.get(), "wood");
    TTavolinTextureAsset* texture = TextureAssetServices().CreateTextureAsset();
    texture->ImportFromFile(APicture, {});
    material->AddTexture(TColorChannelDef::Diffuse, texture, true);
    auto* mesh = new TMeshDef(model.get());
    mesh->SetId("quad");
    std::vector<TVertexData> verts(4);
    for (int i = 0; i < 4; ++i) {
        verts[i].Position = {float(i & 1), float(i >> 1), 0};
        verts[i].Normal = {0, 0, 1};
        verts[i].TexCoords = {{float(i & 1), float(i >> 1)}};
    }
    mesh->AddVertices(verts, 0, 4);
    mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2, 1, 3, 2}, 0, 6, 0);
    mesh->SetMaterialReference(model->FindMaterialById("wood"));
    model->AddChild(mesh);
    TTavolinTVXExporter::SaveModelDefToFile(model.get(), AModelFile, TTavolinTVXFormat::JSONFormat, {});
}

std::uint32_t Pixel(const Fw::TBitmap& ABitmap, int AX, int AY) {
    return ABitmap.Bits()[static_cast<std::size_t>(AY) * static_cast<std::size_t>(ABitmap.Width()) + AX];
}

std::string Doc(const TModelDef& AModel) { return AModel.ToJSON()->ToJSON(); }

TEST_F(Package, RoundTripThroughAZipFileReadByOtherReaders) {
    const std::string sound = "my tex #1 é.mp3";
    const std::string soundBytes("ID3\x03\0\0 some sound bytes\xff\x00\x01", 26);
    WriteFile(Path(sound), soundBytes);
    const auto picture = Picture(6, 5);
    picture->SaveToFile(Path("wood.png"));
    WriteTexturedModel(Path("crate.tvx"), Path("wood.png"));

    Fw::TGUID soundId, textureId, modelId, modelTextureId;
    std::string modelDoc;
    {
        TManagerPtr manager = NewManager();
        TTavolinAssetsPackage* package = manager->AddEmptyPackage("items");
        auto* audio = dynamic_cast<TTavolinAudioAsset*>(package->AddAssetFromFile(Path(sound)));
        ASSERT_NE(audio, nullptr);
        EXPECT_EQ(audio->Filename(), sound);
        EXPECT_EQ(audio->Extension(), ".mp3");
        soundId = audio->Id();
        auto* texture = dynamic_cast<TTavolinTextureAsset*>(package->AddAssetFromFile(Path("wood.png")));
        ASSERT_NE(texture, nullptr);
        textureId = texture->Id();
        auto* model = dynamic_cast<TTavolinModelAsset*>(package->AddAssetFromFile(Path("crate.tvx")));
        ASSERT_NE(model, nullptr);
        ASSERT_NE(model->Model(), nullptr);
        EXPECT_EQ(model->Model()->Asset(), model);
        EXPECT_EQ(model->Extension(), ".tvx");
        modelId = model->Id();
        modelDoc = Doc(*model->Model());
        // The model's texture is a sub-asset of the model.
        ASSERT_EQ(model->GetSubGroup(1)->AssetCount(), 1);
        modelTextureId = model->GetSubGroup(1)->Assets()[0]->Id();
        // Loading the same file again through the package reads nothing.
        EXPECT_EQ(TTavolinLoader::LoadUndefinedModelDefFromFile(package, Path("crate.tvx")), model->Model());
        package->SaveToFile(Path("items.zip"));
    }

    // Independent readers accept the archive.
    EXPECT_NE(Shell("unzip -tq " + Path("items.zip")).find("No errors detected"), std::string::npos);
    EXPECT_EQ(Shell(Python() + " -m zipfile -t " + Path("items.zip")).find("exit"), std::string::npos);
    // Entry names and the sound's descriptor, as python reads them.
    const std::string entries =
        Shell(Python() + " -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
            "[print(i.filename, i.compress_type) for i in z.infolist()]; "
            "sys.stdout.buffer.write(z.read('AUDIO/'+sys.argv[2]+'/asset.json'))\" " +
            Path("items.zip") + " '" + soundId.ToString() + "'");
    const std::string s = soundId.ToString();
    const std::string soundDescriptor = "{\"Type\":\"Tavolin.AssetsManager.TTavolinAudioAsset\",\"Id\":\"" + s +
                                        "\",\"Version\":\"1.3\",\"Filename\":\"my+tex+%231+%C3%A9.mp3\","
                                        "\"Extension\":\".mp3\",\"path\":\"AUDIO/" + s + "/asset.json\"}";
    EXPECT_NE(entries.find(soundDescriptor), std::string::npos) << entries;
    for (const std::string& name : std::vector<std::string>{"MODEL/group.json 8", "TEXTURE/group.json 8", "AUDIO/group.json 8", "AUDIO/" + s + "/" + sound + " 8",
          "TEXTURE/" + textureId.ToString() + "/wood.png 8", "MODEL/" + modelId.ToString() + "/crate.tvx 8",
          "MODEL/" + modelId.ToString() + "/SKILLS/group.json 8",
          "MODEL/" + modelId.ToString() + "/TEXTURE/" + modelTextureId.ToString() + "/wood.png 8"})
        EXPECT_NE(entries.find(name + "\n"), std::string::npos) << name << "\n" << entries;
    // Descriptors are plain ASCII.
    for (unsigned char c : soundDescriptor) EXPECT_LT(c, 0x80);

    // A new manager loads it with the sources gone.
    fs::remove(Path("crate.tvx"));
    fs::remove(Path("wood.png"));
    fs::remove(Path(sound));
    TManagerPtr manager = NewManager();
    TTavolinAssetsPackage* package = manager->LoadPackageFromFile(Path("items.zip"));
    ASSERT_NE(package, nullptr);
    EXPECT_EQ(package->DisplayName(), "items.zip");
    auto* audio = dynamic_cast<TTavolinAudioAsset*>(package->GetGroup("AUDIO")->GetAssetFromId(soundId));
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->Filename(), sound);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(audio->Stream()->Memory()), audio->Stream()->Size()),
              soundBytes);
    auto* texture = dynamic_cast<TTavolinTextureAsset*>(package->GetGroup("TEXTURE")->GetAssetFromId(textureId));
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->Bitmap(), nullptr);
    EXPECT_EQ(texture->Bitmap()->Width(), 6);
    EXPECT_EQ(Pixel(*texture->Bitmap(), 2, 3), Pixel(*picture, 2, 3));
    auto* model = dynamic_cast<TTavolinModelAsset*>(package->GetGroup("MODEL")->GetAssetFromId(modelId));
    ASSERT_NE(model, nullptr);
    ASSERT_NE(model->Model(), nullptr);
    EXPECT_EQ(model->Model()->Package(), package);
    EXPECT_EQ(Doc(*model->Model()), modelDoc);
    auto* modelTexture = dynamic_cast<TTavolinTextureAsset*>(model->GetSubAssetFromId(1, modelTextureId));
    ASSERT_NE(modelTexture, nullptr);
    ASSERT_NE(modelTexture->Bitmap(), nullptr);
    EXPECT_EQ(Pixel(*modelTexture->Bitmap(), 5, 4), Pixel(*picture, 5, 4));
    // The standard groups stand after the loaded ones: all ten are there.
    EXPECT_EQ(package->Groups()->Count(), 10);
    EXPECT_EQ(package->FindAssetByArchivePath("MODEL/" + modelId.ToString() + "/TEXTURE/" +
                                              modelTextureId.ToString() + "/asset.json"),
              modelTexture);
}

TEST_F(Package, LoadersReuseTheDefinitionsOfAPackageFile) {
    Picture(4, 4)->SaveToFile(Path("w.png"));
    WriteTexturedModel(Path("crate.tvx"), Path("w.png"));
    TManagerPtr manager = NewManager();
    TTavolinAssetsPackage* package = manager->AddEmptyPackage("p");
    package->SetFilename(Path("models.zip"));
    TModelDef* first = TTavolinLoader::LoadUndefinedModelDefFromFile(package, Path("crate.tvx"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Package(), package);
    // Found by its file name, the stream is not read.
    Fw::TMemoryStream nothing;
    EXPECT_EQ(TTavolinLoader::LoadUndefinedModelDefFromStream(nothing, package, "elsewhere/crate.tvx", ""), first);
    // A body that cannot be read adds no model asset.
    const int models = package->GetGroup("MODEL")->AssetCount();
    Fw::TMemoryStream broken;
    broken.WriteBuffer("Tavolin3D broken header and nothing else", 40);
    broken.SetPosition(0);
    EXPECT_THROW(TTavolinLoader::LoadUndefinedModelDefFromStream(broken, package, "broken.tvx", ""), Fw::Exception);
    EXPECT_EQ(package->GetGroup("MODEL")->AssetCount(), models);
    // A package without an archive handle reloads its file before the
    // lookup: the definition comes from the archive. The definition in
    // memory gets an id the archive never saw, so a definition read anew
    // differs from it whatever address it gets.
    const std::string storedId = first->Id();
    first->SetId("changed-in-memory-only");
    package->Close();
    fs::remove(Path("crate.tvx"));
    TModelDef* again = TTavolinLoader::LoadUndefinedModelDefFromStream(nothing, package, Path("crate.tvx"), "");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Id(), storedId);
    EXPECT_EQ(again->Package(), package);
    EXPECT_TRUE(package->HasArchive());
    // The texture of a loaded model comes from the archive too.
    fs::remove(Path("w.png"));
    auto* asset = dynamic_cast<TTavolinModelAsset*>(again->Asset());
    ASSERT_NE(asset, nullptr);
    ASSERT_EQ(asset->GetSubGroup(1)->AssetCount(), 1);
    auto* texture = dynamic_cast<TTavolinTextureAsset*>(asset->GetSubGroup(1)->Assets()[0]);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->Bitmap(), nullptr);
    EXPECT_EQ(texture->Bitmap()->Width(), 4);

    // A texture imported while a load limits texture sizes is scaled down.
    class TNoLoader : public TTavolinLoader {
    public:
        TModelDef* LoadModelDefFromStream(Fw::TStream&, const TTavolinLoadOptions&) override { return nullptr; }
    } loader;
    TTavolinLoadOptions options;
    options.TextureLimits = {256, 256};
    Fw::TMemoryStream big;
    Picture(1024, 512)->SaveToStream(big);
    big.SetPosition(0);
    TTavolinLoader::SetCurrentThreadLoader(&loader, options);
    auto* limited = dynamic_cast<TTavolinTextureAsset*>(package->GetAssetFromStream(1, "big.png", &big));
    TTavolinLoader::UnsetCurrentThreadLoader();
    ASSERT_NE(limited, nullptr);
    EXPECT_EQ(limited->Bitmap()->Width(), 256);
    EXPECT_EQ(limited->Bitmap()->Height(), 128);

    // Clearing the model group with its entries: the definition goes before
    // the textures it uses, and the model's entries leave the archive.
    package->GetGroup("MODEL")->Clear(true);
    for (const std::string& name : package->Archive()->FileNames()) EXPECT_NE(name.rfind("MODEL/", 0), 0u) << name;
}

TEST_F(Package, MessagesOfTheLookupsAndImports) {
    TManagerPtr manager = NewManager();
    TTavolinAssetsPackage* package = manager->AddEmptyPackage("p");
    const Fw::TGUID id = Fw::TGUID::Create("{01234567-89AB-CDEF-0123-456789ABCDEF}");
    WriteFile(Path("a.avi"), "x");
    WriteFile(Path("noext"), "x");
    WriteFile(Path("clip.xyz"), "x");
    TTavolinAssetsGroup* models = package->GetGroup(0);
    auto texture = Fw::TObjectPtr<TTavolinTextureAsset>(Fw::Create<TTavolinTextureAsset>(nullptr));
    auto model = Fw::TObjectPtr<TTavolinModelAsset>(Fw::Create<TTavolinModelAsset>(nullptr));
    Fw::TJSONObject noId;
    struct Case {
        std::function<void()> Action;
        std::string Message;
    };
    const std::vector<Case> cases = {
        {[&] { package->GetAssetFromId(12, id); }, "invalid group name \"12\" for asset \"" + id.ToString() + "\""},
        {[&] { package->GetAssetFromFile(12, "x.png"); }, "invalid group name \"12\" for asset \"x.png\""},
        {[&] { package->GetOwnerAssetFromId(model.get(), 10, id); },
         "invalid group name \"10\" for asset \"" + id.ToString() + "\""},
        {[&] { package->AddAssetFromFile(Path("clip.xyz")); },
         "no valid asset group for this media type found: " + Path("clip.xyz") + " [\".xyz\"]"},
        {[&] { model->AddSubAssetFromFile("clip.xyz"); },
         "no valid asset subgroup for this media type found: clip.xyz [\".xyz\"]"},
        {[&] { models->AddAsset(texture.get()); },
         "failed to add existing asset - invalid group class Tavolin.AssetsManager.TTavolinModelAsset <> "
         "Tavolin.AssetsManager.TTavolinTextureAsset"},
        {[&] { package->GetGroup(3)->GetAssetFromFile(Path("a.avi"), false); },
         "AssetsManager.AudioAsset - unsupported file format \".avi\""},
        {[&] { package->GetGroup(4)->GetAssetFromFile(Path("noext"), false); },
         "AssetsManager.AudioAsset exception - invalid file extension"},
        {[&] { package->GetGroup(2)->GetAssetFromStream("", nullptr, false); },
         "AssetsManager.AudioAsset - filename empty"},
        {[&] { texture->FromJSON(noId); }, "failed to load asset - id not set"},
        {[&] { package->GetGroup(1)->FromJSON(noId); }, "failed to read group from json - missing \"Id\" field"},
        {[&] { model->ImportFromStream("", nullptr, {}); }, "AssetsManager.TextureAsset - filename empty"},
        {[&] { model->ImportFromStream("crate.", nullptr, {}); },
         "AssetsManager.TextureAsset exception - invalid file extension"},
        {[&] { package->GetAssetFromFile("TEXTURE", "tree.png"); }, "(no exception)"},
    };
    Picture(1, 1)->SaveToFile(Path("tree.png"));
    for (const Case& c : cases) EXPECT_EQ(Message(c.Action), c.Message);
    EXPECT_EQ(package->GetAssetFromFile("NOPE", "tree.png"), nullptr);

    // Without a manager, a package has no archive.
    auto orphan = Fw::TObjectPtr<TTavolinAssetsPackageCollection>(Fw::Create<TTavolinAssetsPackageCollection>(nullptr));
    auto* lone = orphan->AddItem<TTavolinAssetsPackage>();
    EXPECT_EQ(Message([&] { lone->Archive(); }), "missing assets manager reference in package");
    Fw::TMemoryStream empty;
    EXPECT_EQ(Message([&] { lone->LoadFromStream(empty); }),
              "missing assets manager reference in package on loading from stream");
    EXPECT_EQ(Message([&] { lone->LoadFromFile(Path("x.zip")); }),
              "missing assets manager reference in package on loading from file");

    // A model whose loader made no model asset in the group it is imported to.
    Picture(2, 2)->SaveToFile(Path("w.png"));
    WriteTexturedModel(Path("w.tvx"), Path("w.png"));
    Fw::TFileStream source(Path("w.tvx"), Fw::fmOpenRead);
    EXPECT_EQ(Message([&] { TTavolinModelAsset::ClassRef()->ImportFromStream(package->GetGroup(5), "w.tvx", &source, {}); }),
              "autocreated asset not found for w.tvx");
    Fw::TMemoryStream none;
    EXPECT_EQ(Message([&] { TTavolinModelAsset::ClassRef()->ImportFromStream(package->GetGroup(0), "v.tvx", &none, {}); }),
              "failed to read tvx header - file shorter than its header");
}

TEST_F(Package, GroupsAndTheirEvents) {
    TManagerPtr manager = NewManager();
    TTavolinAssetsPackage* package = manager->AddEmptyPackage("p");
    // The standard groups with item ids 0 .. 9 and their classes.
    ASSERT_EQ(package->Groups()->Count(), 10);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(package->GetGroup(i)->DisplayName(), StandardGroupName(i));
        EXPECT_EQ(package->GetGroup(i)->ID(), i);
        EXPECT_EQ(package->GetGroup(i)->AssetClass(), StandardAssetClass(i));
    }
    std::vector<std::string> events;
    struct TSink : Fw::TObject {
        std::vector<std::string>* Out;
        void Before(Fw::TObject*, TTavolinPackageEvent AEvent, Fw::TObject* AItem) {
            Out->push_back("<" + std::to_string(int(AEvent)) + (AItem ? "*" : "0"));
        }
        void After(Fw::TObject*, TTavolinPackageEvent AEvent, Fw::TObject* AItem) {
            Out->push_back(">" + std::to_string(int(AEvent)) + (AItem ? "*" : "0"));
        }
    } sink;
    sink.Out = &events;
    package->OnModifyBefore = TOnPackageEvent::Bind<&TSink::Before>(&sink);
    package->OnModifyAfter = TOnPackageEvent::Bind<&TSink::After>(&sink);

    // AddGroup of an existing class: only the before-event; of a missing
    // one, the after-event carries the new group.
    package->AddGroup(TTavolinTextureAsset::ClassRef());
    EXPECT_EQ(events, (std::vector<std::string>{"<8" "0"}));
    package->RemoveGroup("SKILLS");
    events.clear();
    TTavolinAssetsGroup* skills = package->AddGroup(TTavolinSkillsAsset::ClassRef());
    EXPECT_EQ(events, (std::vector<std::string>{"<80", ">8*"}));
    EXPECT_EQ(skills->GetArchivePath(), "SKILLS");
    events.clear();
    TTavolinAsset* a = package->GetGroup(4)->AddEmptyAsset("docs/readme.txt", false);
    EXPECT_EQ(a->Filename(), "readme.txt");
    EXPECT_EQ(events, (std::vector<std::string>{"<120", ">12*"}));
    events.clear();
    // Clear (true): the group's entries leave the archive.
    WriteFile(Path("notes.txt"), "hello");
    TTavolinAsset* notes = package->GetGroup(4)->GetAssetFromFile(Path("notes.txt"), false);
    ASSERT_NE(notes, nullptr);
    TTavolinArchiveReference* archive = package->Archive();
    EXPECT_TRUE(archive->FileExists(notes->GetPayloadPath()));
    EXPECT_TRUE(archive->FileExists("MISC/group.json"));
    events.clear();
    package->GetGroup(4)->Clear(true);
    EXPECT_EQ(events, (std::vector<std::string>{"<10*", "<14*", "<13*", ">130", "<13*", ">130", ">14*", ">10*"}));
    for (const std::string& name : archive->FileNames()) EXPECT_NE(name.rfind("MISC/", 0), 0u) << name;
    EXPECT_EQ(package->GetGroup(4)->AssetCount(), 0);
    // AddAsset twice: true, then false with one log line.
    events.clear();
    auto* t = Fw::Create<TTavolinTextureAsset>(package->GetGroup(1));
    EXPECT_TRUE(package->GetGroup(1)->AddAsset(t));
    Fw::Log::TCapture log;
    EXPECT_FALSE(package->GetGroup(1)->AddAsset(t));
    EXPECT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(events, (std::vector<std::string>{"<12*", ">12*"}));
    package->OnModifyBefore = nullptr;
    package->OnModifyAfter = nullptr;
}

TEST_F(Package, OlderGroupNamesAndTheCorrelationLog) {
    TManagerPtr manager = NewManager();
    TTavolinAssetsPackage* showcase = manager->AddEmptyPackage("Weapons");
    showcase->Groups()->Clear();
    for (const char* name : {"MODELS", "TEXTURES", "AUDIO", "VIDEO", "MISC", "DIALOGUE", "INVENTORY"}) {
        auto* g = showcase->Groups()->AddItem<TTavolinAssetsGroup>();
        g->SetDisplayName(name);
    }
    Fw::Log::TCapture log;
    EXPECT_EQ(showcase->GetGroup(0)->DisplayName(), "MODELS");
    EXPECT_EQ(showcase->GetGroup(1)->DisplayName(), "TEXTURES");
    EXPECT_TRUE(log.Lines().empty());
    // The group's class follows from its place.
    EXPECT_EQ(showcase->GetGroup(0)->GetAssetClassName(), "TTavolinModelAsset");
    EXPECT_EQ(manager->GetPackage("Weapons"), showcase);
    EXPECT_EQ(manager->GetPackage("weapons"), nullptr);

    TTavolinAssetsPackage* swapped = manager->AddEmptyPackage("swapped");
    swapped->Groups()->Items(1)->SetIndex(0);  // TEXTURE first
    EXPECT_EQ(swapped->GetGroup(0)->DisplayName(), "MODEL");
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"invalid group id <> name correlation found for \"MODEL\""}));
    swapped->RemoveGroup("MODEL");
    EXPECT_EQ(swapped->GetGroup(0), nullptr);
    // Extension classes compare by case.
    EXPECT_EQ(TTavolinAsset::GetSupportedAssetClass(".PNG"), nullptr);
    EXPECT_EQ(TTavolinAsset::GetSupportedAssetClass(".png"), TTavolinTextureAsset::ClassRef());
}

TEST_F(Package, StoredFormWithAManagerReadsBack) {
    fs::create_directories(Path("data"));
    {
        TManagerPtr manager = NewManager();
        TTavolinAssetsPackage* p = manager->AddEmptyPackage("stored");
        WriteFile(Path("song.ogg"), "OggS....");
        p->LoadFromFile(Path("data/stored.zip"));
        p->AddAssetFromFile(Path("song.ogg"));
    }
    TManagerPtr manager = NewManager();
    manager->SetName("Assets");
    manager->SetLOD(TTavolinLevelOfDetail::HighQuality);
    TTavolinAssetsPackage* weapons = manager->AddEmptyPackage("Weapons");
    weapons->Groups()->Clear();
    weapons->Groups()->AddItem<TTavolinAssetsGroup>()->SetDisplayName("MODELS");
    TTavolinAssetsPackage* stored = manager->AddEmptyPackage("stored");
    stored->SetFilename(Path("data/stored.zip"));
    const std::string text = Fw::WriteComponentToText(manager.get());
    EXPECT_NE(text.find("\"LOD\""), std::string::npos) << text;

    TManagerPtr back = NewManager();
    Fw::ReadComponentFromText(back.get(), text);
    EXPECT_EQ(back->LOD(), TTavolinLevelOfDetail::HighQuality);
    ASSERT_EQ(back->Packages()->Count(), 2);
    TTavolinAssetsPackage* w = back->GetPackage("Weapons");
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(w->Groups()->Count(), 1);
    EXPECT_EQ(w->Groups()->Items(0)->DisplayName(), "MODELS");
    EXPECT_EQ(w->Groups()->Items(0)->AssetClass(), TTavolinModelAsset::ClassRef());
    TTavolinAssetsPackage* s = back->GetPackage("stored");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Filename(), Path("data/stored.zip"));
    TTavolinAsset* song = s->FindAsset("song.ogg", false);
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(dynamic_cast<TTavolinStreamAsset*>(song)->Stream()->Size(), 8);
}

TEST_F(Package, FileNamesPlaceholdersAndTheWriteProbe) {
    fs::create_directories(Path("docs/packs"));
    Fw::TPath::SetFolderOverride(Fw::TSpecialFolder::Documents, Path("docs"));
    Fw::TPath::SetFolderOverride(Fw::TSpecialFolder::Home, Path("home"));
    EXPECT_EQ(TTavolinAssetsPackage::ExpandFilename("{docs}packs\\items.zip"), Path("docs/packs/items.zip"));
    EXPECT_EQ(TTavolinAssetsPackage::ExpandFilename("{ASSETS}a.zip"), Path("home/assets/a.zip"));
    EXPECT_EQ(TTavolinAssetsPackage::ExpandFilename("{NOPE}/{DOCS}x"), "{NOPE}/" + Path("docs/x"));
    EXPECT_EQ(TTavolinAssetsPackage::ExpandFilename("a{b"), "a{b");
    EXPECT_EQ(TTavolinAssetsPackage::UseBackslashes("a\\b/c"), "a/b/c");

    TManagerPtr manager = NewManager();
    TTavolinAssetsPackage* p = manager->AddEmptyPackage("p");
    // A missing file in an existing folder becomes an empty archive.
    p->SetFilename("{DOCS}packs/items.zip");
    EXPECT_EQ(p->Filename(), "{DOCS}packs/items.zip");  // as set
    EXPECT_EQ(p->Groups()->Count(), 10);
    p->GetGroup(4)->AddEmptyAsset("x.txt", false);
    p->Archive()->FileNames();  // the first operation creates the file
    EXPECT_TRUE(fs::exists(Path("docs/packs/items.zip")));
    EXPECT_FALSE(fs::exists(Path("docs/packs/chk.tmp")));
    // A relative name resolves against the program's folder.
    const std::string program = Fw::TPath::GetLibraryPath();
    TTavolinAssetsPackage* q = manager->AddEmptyPackage("q");
    auto probe = [&](const std::string& AName) {
        return Message([&] { q->SetFilename(AName); });
    };
    EXPECT_EQ(probe(Path("missing/items.zip")),
              "Failed to read/write package - missing write-access in folder: " + Path("missing/"));
    EXPECT_EQ(q->Filename(), "");
    WriteFile(Path("docs/chk.tmp"), "");
    EXPECT_EQ(probe("{DOCS}items.zip"),
              "Failed to read/write package - missing write-access in folder: " + Path("docs/"));
    EXPECT_TRUE(fs::exists(Path("docs/chk.tmp")));  // somebody else's file stays
    EXPECT_EQ(probe("no-such-folder-here/items.zip"),
              "Failed to read/write package - missing write-access in folder: " +
                  Fw::IncludeTrailingPathDelimiter(program) + "no-such-folder-here/");
    // SaveToFile without an archive writes nothing.
    TTavolinAssetsPackage* r = manager->AddEmptyPackage("r");
    r->SaveToFile(Path("never.zip"));
    EXPECT_FALSE(fs::exists(Path("never.zip")));
}

TEST_F(Package, SharedReferencesAndSavesOntoTheOwnFile) {
    TManagerPtr manager = NewManager();
    TTavolinAssetsPackage* a = manager->AddEmptyPackage("a");
    TTavolinAssetsPackage* b = manager->AddEmptyPackage("b");
    WriteFile(Path("n.txt"), "note");
    a->LoadFromFile(Path("shared.zip"));
    a->AddAssetFromFile(Path("n.txt"));
    b->LoadFromFile(Path("shared.zip"));
    EXPECT_EQ(a->Archive(), b->Archive());
    EXPECT_EQ(a->Archive()->RefCount(), 2);
    EXPECT_NE(b->FindAsset("n.txt", false), nullptr);
    a->Close();
    EXPECT_EQ(manager->Archives()->Count(), 1);
    EXPECT_TRUE(b->Archive()->FileExists("MISC/group.json"));
    b->Close();
    EXPECT_EQ(manager->Archives()->Count(), 0);

    // Saving onto the archive's own file under another spelling copies nothing.
    b->LoadFromFile(Path("shared.zip"));
    fs::create_symlink(Path("shared.zip"), Path("link.zip"));
    b->SaveToFile("link.zip");
    const std::string before = ReadFile(Path("shared.zip"));
    b->SaveToFile("./shared.zip");
    EXPECT_EQ(ReadFile(Path("shared.zip")).size(), before.size());
    EXPECT_TRUE(fs::is_symlink(Path("link.zip")));
    EXPECT_EQ(std::distance(fs::directory_iterator(FFolder), fs::directory_iterator()), 3);  // no temporary left
    // A copy elsewhere is whole; a failing one keeps the old file.
    b->SaveToFile(Path("copy.zip"));
    EXPECT_NE(Shell("unzip -tq " + Path("copy.zip")).find("No errors detected"), std::string::npos);
    fs::create_directories(Path("ro"));
    WriteFile(Path("ro/old.zip"), "old");
    fs::permissions(Path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() != 0) {
        EXPECT_THROW(b->SaveToFile(Path("ro/old.zip")), Fw::Exception);
        EXPECT_EQ(ReadFile(Path("ro/old.zip")), "old");
    }
    fs::permissions(Path("ro"), fs::perms::owner_all);

    // A copy that cannot replace its target leaves no temporary behind.
    fs::create_directories(Path("target.zip/inside"));
    EXPECT_THROW(b->SaveToFile(Path("target.zip")), Fw::Exception);
    EXPECT_TRUE(fs::is_directory(Path("target.zip/inside")));
    for (const auto& e : fs::directory_iterator(FFolder))
        EXPECT_EQ(e.path().filename().string().find(".target.zip."), std::string::npos) << e.path();

    // A model asset without a definition writes nothing.
    TTavolinAsset* empty = b->GetGroup(0)->AddEmptyAsset("empty.obj", false);
    empty->SaveToArchive(b->Archive(), "MODEL");
    EXPECT_FALSE(b->Archive()->FileExists(TTavolinAsset::GetDescriptorPath(empty->GetArchivePath())));

    // An archive opened under a key ignores a second stream for it.
    Fw::TMemoryStream junk;
    junk.WriteBuffer("junk", 4);
    junk.SetPosition(0);
    TTavolinArchiveReference* mem = manager->Archives()->CreateArchiveInMemory("m");
    EXPECT_EQ(manager->Archives()->CreateArchiveByStream("m", &junk), mem);
    EXPECT_TRUE(mem->FileNames().empty());
    Fw::TZipHeader header;
    mem->ReadToStream("x", nullptr, header);
    Fw::TMemoryStream out;
    EXPECT_THROW(mem->ReadToStream("x", &out, header), Fw::EZipFileNotFoundException);
    mem->DecRef();
    mem->DecRef();
    EXPECT_FALSE(manager->Archives()->ArchiveExists("m"));
}

TEST_F(Package, BrokenDescriptorsAndNesting) {
    // Descriptors written by hand into an archive: one that is not an object,
    // one of an unknown class (skipped), and two with one GUID (the first
    // stays).
    const std::string g1 = "{11111111-1111-1111-1111-111111111111}";
    auto build = [&](const std::vector<std::pair<std::string, std::string>>& AEntries) {
        Fw::TZipFile zip;
        zip.Open(Path("hand.zip"), Fw::TZipMode::zmWrite);
        for (const auto& e : AEntries) zip.Add(std::vector<std::uint8_t>(e.second.begin(), e.second.end()), e.first);
        zip.Close();
    };
    std::vector<TManagerPtr> managers;
    auto& FManagers = managers;
    const std::string misc = "{\"Type\":\"Tavolin.AssetsManager.TTavolinMiscAsset\",\"Id\":\"" + g1 +
                             "\",\"Filename\":\"a.txt\",\"Extension\":\".txt\"}";
    const std::string group = "{\"Id\":4,\"Descr\":\"MISC\",\"AssetClass\":\"Tavolin.AssetsManager.TTavolinMiscAsset\"}";
    build({{"MISC/group.json", group},
           {"MISC/" + g1 + "/asset.json", misc},
           {"MISC/" + g1 + "/a.txt", "first"},
           {"MISC/x/asset.json", "{\"Type\":\"Nope.TNope\",\"Id\":\"" + g1 + "\"}"},
           {"MISC/y/asset.json", misc},
           {"MISC/y/a.txt", "second"},
           {"MISC/" + g1 + "/sub/deeper/more/asset.json", misc}});
    TManagerPtr manager = NewManager();
    TTavolinAssetsPackage* p = manager->LoadPackageFromFile(Path("hand.zip"));
    ASSERT_EQ(p->GetGroup(4)->AssetCount(), 1);
    auto* a = dynamic_cast<TTavolinMiscAsset*>(p->GetGroup(4)->Assets()[0]);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(a->Stream()->Memory()), a->Stream()->Size()), "first");

    // Sub-assets: each descriptor belongs to the walk of its own owner.
    const std::string g2 = "{22222222-2222-2222-2222-222222222222}";
    const std::string g3 = "{33333333-3333-3333-3333-333333333333}";
    auto miscOf = [](const std::string& AId) {
        return "{\"Type\":\"Tavolin.AssetsManager.TTavolinMiscAsset\",\"Id\":\"" + AId +
               "\",\"Filename\":\"a.txt\",\"Extension\":\".txt\"}";
    };
    build({{"MISC/group.json", group},
           {"MISC/" + g1 + "/asset.json", miscOf(g1)},
           {"MISC/" + g1 + "/a.txt", "1"},
           {"MISC/" + g1 + "/MISC/" + g2 + "/MISC/" + g3 + "/asset.json", miscOf(g3)},
           {"MISC/" + g1 + "/MISC/" + g2 + "/MISC/" + g3 + "/a.txt", "3"},
           {"MISC/" + g1 + "/MISC/" + g2 + "/asset.json", miscOf(g2)},
           {"MISC/" + g1 + "/MISC/" + g2 + "/a.txt", "2"}});
    p->Close();
    TTavolinAssetsPackage* nested = NewManagerHolder(FManagers)->LoadPackageFromFile(Path("hand.zip"));
    TTavolinAsset* first = nested->GetGroup("MISC")->GetAssetFromId(Fw::TGUID::Create(g1));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(first->GetSubGroup("MISC"), nullptr);
    ASSERT_EQ(first->GetSubGroup("MISC")->AssetCount(), 1);
    TTavolinAsset* second = first->GetSubGroup("MISC")->Assets()[0];
    EXPECT_EQ(second->Id(), Fw::TGUID::Create(g2));
    ASSERT_NE(second->GetSubGroup("MISC"), nullptr);
    ASSERT_EQ(second->GetSubGroup("MISC")->AssetCount(), 1);
    EXPECT_EQ(second->GetSubGroup("MISC")->Assets()[0]->Id(), Fw::TGUID::Create(g3));
    // A sub-group made while loading saves below its owner.
    EXPECT_EQ(second->GetSubGroup("MISC")->GetArchivePath(), "MISC/" + g1 + "/MISC/" + g2 + "/MISC");
    nested->Close();

    // A standard group's folder without its descriptor is read as that group,
    // as the package saved from it would be (which writes the descriptor).
    build({{"MISC/" + g1 + "/asset.json", miscOf(g1)}, {"MISC/" + g1 + "/a.txt", "1"}});
    TTavolinAssetsPackage* bare = NewManagerHolder(FManagers)->LoadPackageFromFile(Path("hand.zip"));
    ASSERT_NE(bare->GetGroup("MISC"), nullptr);
    ASSERT_EQ(bare->GetGroup("MISC")->AssetCount(), 1);
    EXPECT_EQ(bare->GetGroup("MISC")->Assets()[0]->Id(), Fw::TGUID::Create(g1));
    Fw::TMemoryStream saved;
    bare->SaveToStream(saved);
    saved.SetPosition(0);
    TTavolinAssetsPackage* again = NewManagerHolder(FManagers)->AddEmptyPackage("again");
    again->LoadFromStream(saved);
    ASSERT_EQ(again->GetGroup("MISC")->AssetCount(), 1);
    EXPECT_EQ(again->GetGroup("MISC")->Assets()[0]->Id(), Fw::TGUID::Create(g1));
    bare->Close();

    build({{"MISC/group.json", group}, {"MISC/" + g1 + "/asset.json", "[1,2]"}});
    p->Close();
    TManagerPtr other = NewManager();
    EXPECT_EQ(Message([&] { other->LoadPackageFromFile(Path("hand.zip")); }),
              "failed to load asset - invalid descriptor \"MISC/" + g1 + "/asset.json\"");
}

TEST_F(Package, WhatAPackageReadHoldsIsWhatItsSaveReadsAgain) {
    // Archives made by hand whose folders and descriptors disagree on a
    // group's name: the archive's names ignore the case of their letters,
    // and a save writes every group's descriptor. A package read from one,
    // saved and read again holds what it held; one that cannot be read
    // whole is refused at the first read, never after its save.
    const std::string g1 = "{11111111-1111-1111-1111-111111111111}";
    const std::string g2 = "{22222222-2222-2222-2222-222222222222}";
    auto misc = [](const std::string& AId, const std::string& AFile = "a.txt") {
        return "{\"Type\":\"Tavolin.AssetsManager.TTavolinMiscAsset\",\"Id\":\"" + AId + "\",\"Filename\":\"" + AFile +
               "\",\"Extension\":\".txt\"}";
    };
    auto group = [](const std::string& ADescr) {
        return "{\"Id\":4,\"Descr\":\"" + ADescr + "\",\"AssetClass\":\"Tavolin.AssetsManager.TTavolinMiscAsset\"}";
    };
    struct TEntry {
        std::string Name, Text;
        bool Damaged = false;  // stored, with a byte changed after its CRC
    };
    struct TRow {
        const char* Label;
        std::vector<TEntry> Entries;
        bool Refused;  // the first read fails
    };
    const std::vector<TRow> rows = {
        {"a standard folder spelled in lower case, without descriptor",
         {{"misc/" + g1 + "/asset.json", misc(g1)}, {"misc/" + g1 + "/a.txt", "one"}},
         false},
        {"a standard folder spelled in mixed case, its descriptor in upper case",
         {{"MISC/group.json", group("MISC")}, {"MiSC/" + g1 + "/asset.json", misc(g1)}, {"MiSC/" + g1 + "/a.txt", "one"}},
         false},
        {"a standard group's descriptor naming it in lower case",
         {{"misc/group.json", group("misc")}, {"misc/" + g1 + "/asset.json", misc(g1)}, {"misc/" + g1 + "/a.txt", "one"}},
         false},
        {"a descriptor naming another folder than its own",
         {{"MISC/group.json", group("OTHER")},
          {"MISC/" + g1 + "/asset.json", misc(g1)},
          {"MISC/" + g1 + "/a.txt", "one"},
          {"MISC/" + g2 + "/asset.json", misc(g2)},
          {"MISC/" + g2 + "/a.txt", "two"}},
         false},
        {"a group of its own, its folder in two spellings",
         {{"Notes/group.json", group("Notes")},
          {"Notes/" + g1 + "/asset.json", misc(g1)},
          {"Notes/" + g1 + "/a.txt", "one"},
          {"NOTES/" + g2 + "/asset.json", misc(g2)},
          {"NOTES/" + g2 + "/a.txt", "two"}},
         false},
        {"a group of its own, its descriptor naming it in another case",
         {{"Notes/group.json", group("NOTES")},
          {"Notes/" + g1 + "/asset.json", misc(g1)},
          {"Notes/" + g1 + "/a.txt", "one"}},
         false},
        {"a sub-group's folder spelled in lower case",
         {{"MISC/group.json", group("MISC")},
          {"MISC/" + g1 + "/asset.json", misc(g1)},
          {"MISC/" + g1 + "/a.txt", "one"},
          {"MISC/" + g1 + "/misc/" + g2 + "/asset.json", misc(g2)},
          {"MISC/" + g1 + "/misc/" + g2 + "/a.txt", "two"}},
         false},
        {"a sub-group's descriptor naming another folder",
         {{"MISC/group.json", group("OTHER")},
          {"MISC/" + g1 + "/asset.json", misc(g1)},
          {"MISC/" + g1 + "/a.txt", "one"},
          {"MISC/" + g1 + "/MISC/" + g2 + "/asset.json", misc(g2)},
          {"MISC/" + g1 + "/MISC/" + g2 + "/a.txt", "two"}},
         false},
        {"a damaged payload in a standard folder spelled in lower case",
         {{"misc/" + g1 + "/asset.json", misc(g1)}, {"misc/" + g1 + "/a.txt", "one", true}},
         true},
        {"a damaged payload in a folder spelled unlike its descriptor's",
         {{"MISC/group.json", group("MISC")},
          {"MiSC/" + g1 + "/asset.json", misc(g1)},
          {"MiSC/" + g1 + "/a.txt", "one", true}},
         true},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Label);
        Fw::TMemoryStream bytes;
        {
            Fw::TZipFile zip;
            zip.Open(bytes, Fw::TZipMode::zmWrite);
            for (const TEntry& e : row.Entries)
                zip.Add(std::vector<std::uint8_t>(e.Text.begin(), e.Text.end()), e.Name,
                        e.Damaged ? Fw::TZipCompression::zcStored : Fw::TZipCompression::zcDeflate);
            zip.Close();
        }
        for (const TEntry& e : row.Entries) {
            if (!e.Damaged) continue;
            auto* data = static_cast<std::uint8_t*>(bytes.Memory());
            const std::string_view all(reinterpret_cast<const char*>(data), static_cast<std::size_t>(bytes.Size()));
            const std::size_t at = all.find(e.Text);
            ASSERT_NE(at, std::string_view::npos);
            data[at] ^= 0x20;
        }
        TManagerPtr manager = NewManager();
        TTavolinAssetsPackage* first = manager->AddEmptyPackage("first");
        bytes.SetPosition(0);
        if (row.Refused) {
            EXPECT_THROW(first->LoadFromStream(bytes), Fw::Exception);
            continue;
        }
        ASSERT_NO_THROW(first->LoadFromStream(bytes));
        const std::string read = TavolinTest::PackageHolding(first->Groups());
        // Saved and read, twice.
        std::string previous = read;
        TTavolinAssetsPackage* from = first;
        for (const char* name : {"second", "third"}) {
            Fw::TMemoryStream saved;
            from->SaveToStream(saved);
            saved.SetPosition(0);
            TTavolinAssetsPackage* again = manager->AddEmptyPackage(name);
            ASSERT_NO_THROW(again->LoadFromStream(saved)) << name;
            EXPECT_EQ(TavolinTest::PackageHolding(again->Groups()), read) << name;
            from = again;
        }
    }
}

// A model of AVertices vertices whose numbers deflate little.
std::unique_ptr<TModelDef> NoisyModel(const std::string& AId, int AVertices, unsigned ASeed) {
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    model->SetId(AId);
    auto* mesh = new TMeshDef(model.get());
    mesh->SetId(AId + "-mesh");
    std::mt19937 rng(ASeed);
    std::uniform_real_distribution<float> any(-100.0f, 100.0f);
    std::vector<TVertexData> verts(static_cast<std::size_t>(AVertices));
    for (auto& v : verts) {
        v.Position = {any(rng), any(rng), any(rng)};
        v.Normal = {any(rng), any(rng), any(rng)};
        v.TexCoords = {{any(rng), any(rng)}};
    }
    mesh->AddVertices(verts, 0, AVertices);
    std::vector<std::uint32_t> indices;
    for (int k = 0; k + 2 < AVertices; k += 3) indices.insert(indices.end(), {std::uint32_t(k), std::uint32_t(k + 1), std::uint32_t(k + 2)});
    mesh->AddIndices(indices, 0, static_cast<int>(indices.size()), 0);
    model->AddChild(mesh);
    return model;
}

std::string RandomBytes(std::size_t ASize, unsigned ASeed) {
    std::mt19937 rng(ASeed);
    std::string r(ASize, '\0');
    for (char& c : r) c = static_cast<char>(rng());
    return r;
}

// The member names of the archive in ABytes, in directory order.
std::vector<std::string> ZipNames(const std::string& ABytes) {
    Fw::TBytesStream stream(std::vector<std::uint8_t>(ABytes.begin(), ABytes.end()));
    Fw::TZipFile zip;
    zip.Open(stream, Fw::TZipMode::zmRead);
    return zip.FileNames();
}

// What a package file holds, as a new manager loads it: every asset of every
// group and sub-group by its GUID, with its file name and its payload (a
// stream asset's bytes, a model's document, a texture's size); the error of a
// load that fails.
std::string Contents(const std::string& AFile) {
    std::string r;
    std::function<void(TTavolinAssetsGroup*, const std::string&)> walk = [&](TTavolinAssetsGroup* AGroup,
                                                                             const std::string& AIndent) {
        std::vector<std::string> lines;
        for (TTavolinAsset* asset : AGroup->Assets()) {
            std::string line = AIndent + AGroup->DisplayName() + " " + asset->Id().ToString() + " " + asset->Filename();
            if (auto* stream = dynamic_cast<TTavolinStreamAsset*>(asset))
                line += " " + std::to_string(std::hash<std::string>()(std::string(
                                  reinterpret_cast<const char*>(stream->Stream()->Memory()), stream->Stream()->Size())));
            if (auto* model = dynamic_cast<TTavolinModelAsset*>(asset))
                line += model->Model() != nullptr ? " " + std::to_string(std::hash<std::string>()(Doc(*model->Model())))
                                                  : " (no model)";
            if (auto* texture = dynamic_cast<TTavolinTextureAsset*>(asset))
                line += texture->Bitmap() != nullptr ? " " + std::to_string(texture->Bitmap()->Width()) : " (no picture)";
            lines.push_back(line + "\n");
            for (int i = 0; i < asset->SubGroups()->Count(); ++i) {
                std::string sub;
                std::swap(sub, r);
                walk(asset->SubGroups()->Items(i), AIndent + "  ");
                std::swap(sub, r);
                lines.back() += sub;
            }
        }
        std::sort(lines.begin(), lines.end());
        for (const auto& l : lines) r += l;
    };
    try {
        TManagerPtr manager = NewManager();
        TTavolinAssetsPackage* package = manager->LoadPackageFromFile(AFile);
        for (int i = 0; i < package->Groups()->Count(); ++i) walk(package->Groups()->Items(i), "");
    } catch (const Fw::Exception& e) {
        r += std::string("load failed: ") + typeid(e).name() + ": " + e.Message();
    }
    return r;
}

// Contents with every GUID left out, its lines in order: new assets take new
// GUIDs each time they are made.
std::string WithoutGuids(const std::string& AContents) {
    const std::string masked = std::regex_replace(AContents, std::regex("\\{[0-9A-F-]{36}\\}"), "{}");
    std::vector<std::string> lines;
    std::istringstream in(masked);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string r;
    for (const auto& l : lines) r += l + "\n";
    return r;
}

// A store into a package file that fails on a full disk (here the process's
// file size limit) leaves the file byte for byte as it was, loading with
// every asset; with room the same store goes in whole. The disk fills at
// every point of each store: a limit anywhere from the package's size to 64
// KiB past the size it ends at either fails the store and keeps the file as
// it was, or lets it through; and the size it ends at is room enough (a store
// needs no more room than its own result).
TEST_F(Package, StoresThatFailOnAFullDiskKeepThePackage) {
    WriteFile(Path("note.txt"), "a short note");
    Picture(8, 8)->SaveToFile(Path("small.png"));
    TTavolinTVXExporter::SaveModelDefToFile(NoisyModel("first", 30, 1).get(), Path("first.tvx"),
                                            TTavolinTVXFormat::JSONFormat, {});
    TTavolinTVXExporter::SaveModelDefToFile(NoisyModel("added", 30000, 2).get(), Path("add.tvx"),
                                            TTavolinTVXFormat::JSONFormat, {});
    WriteFile(Path("big.txt"), RandomBytes(300000, 3));
    {
        // Noise: its PNG is about as large as its pixels.
        auto noise = Picture(200, 150);
        std::mt19937 rng(6);
        Fw::TBitmapData data{};
        ASSERT_TRUE(noise->Map(Fw::TMapAccess::Write, data));
        for (std::int32_t y = 0; y < 150; ++y)
            for (std::int32_t x = 0; x < 200; ++x) data.SetPixel(x, y, 0xFF000000u | (rng() & 0xFFFFFFu));
        noise->Unmap(data);
        noise->SaveToFile(Path("big.png"));
    }
    Fw::TMemoryStream bigNote;
    const std::string bigBytes = RandomBytes(300000, 4);
    bigNote.WriteBuffer(bigBytes.data(), static_cast<std::int64_t>(bigBytes.size()));

    const struct {
        const char* What;
        std::function<void(TTavolinAssetsPackage*)> Store;
    } cases[] = {
        // A load that fails leaves its model asset empty in the package:
        // the loader fills it the next time.
        {"a new model by its loader",
         [&](TTavolinAssetsPackage* p) {
             if (p->GetGroup(0)->FindAssetByFilename("add.tvx", false) != nullptr)
                 TTavolinLoader::LoadUndefinedModelDefFromFile(p, Path("add.tvx"));
             else
                 p->AddAssetFromFile(Path("add.tvx"));
         }},
        {"a model given a new definition",
         [&](TTavolinAssetsPackage* p) {
             auto* asset = dynamic_cast<TTavolinModelAsset*>(p->GetGroup(0)->FindAssetByFilename("first.tvx", false));
             ASSERT_NE(asset, nullptr);
             if (asset->Model()->Id() == "first") asset->SetModel(NoisyModel("replaced", 30000, 5).release());
             else asset->UpdateInArchive();
         }},
        {"a new stream asset", [&](TTavolinAssetsPackage* p) { p->AddAssetFromFile(Path("big.txt")); }},
        {"a stream asset given new bytes",
         [&](TTavolinAssetsPackage* p) {
             TTavolinAsset* asset = p->GetGroup(4)->FindAssetByFilename("note.txt", false);
             ASSERT_NE(asset, nullptr);
             bigNote.SetPosition(0);
             asset->ImportFromStream("note.txt", &bigNote, {});
         }},
        {"a new texture", [&](TTavolinAssetsPackage* p) { p->AddAssetFromFile(Path("big.png")); }},
        {"a stream asset given a few new bytes",
         [&](TTavolinAssetsPackage* p) {
             TTavolinAsset* asset = p->GetGroup(4)->FindAssetByFilename("note.txt", false);
             ASSERT_NE(asset, nullptr);
             Fw::TMemoryStream few;
             few.WriteBuffer("a longer note than before", 25);
             few.SetPosition(0);
             asset->ImportFromStream("note.txt", &few, {});
         }},
        {"a group saved whole",
         [&](TTavolinAssetsPackage* p) {
             auto* note = dynamic_cast<TTavolinStreamAsset*>(p->GetGroup(4)->FindAssetByFilename("note.txt", false));
             ASSERT_NE(note, nullptr);
             note->Stream()->Clear();
             note->Stream()->WriteBuffer(bigBytes.data(), static_cast<std::int64_t>(bigBytes.size()));
             p->GetGroup(4)->SaveToArchive(p->Archive());
         }},
    };
    for (const auto& c : cases) {
        fs::remove(Path("items.zip"));
        {
            TManagerPtr manager = NewManager();
            TTavolinAssetsPackage* package = manager->AddEmptyPackage("items");
            package->SetFilename(Path("items.zip"));
            package->AddAssetFromFile(Path("note.txt"));
            package->AddAssetFromFile(Path("small.png"));
            package->AddAssetFromFile(Path("first.tvx"));
        }
        const std::string before = ReadFile(Path("items.zip"));
        const std::string contents = Contents(Path("items.zip"));
        ASSERT_EQ(contents.find("load failed"), std::string::npos) << contents;
        const std::string tooLarge = "Cannot write file \"" + Path("items.zip") + "\". File too large";

        // The store with room, for the package it makes and the size it ends at.
        std::string storedContents;
        std::uintmax_t storedSize = 0;
        {
            TManagerPtr manager = NewManager();
            c.Store(manager->LoadPackageFromFile(Path("items.zip")));
            storedSize = fs::file_size(Path("items.zip"));
            storedContents = Contents(Path("items.zip"));
            WriteFile(Path("items.zip"), before);
        }
        ASSERT_EQ(storedContents.find("load failed"), std::string::npos) << c.What << "\n" << storedContents;

        std::vector<std::uintmax_t> limits;
        for (int k = 0; k < 8; ++k) limits.push_back(before.size() + (storedSize - before.size()) * k / 8);
        for (int k = 1; k <= 4; ++k) limits.push_back(storedSize + 16384 * static_cast<std::uintmax_t>(k));
        // Deflated descriptors differ by a byte or two with their random ids.
        const std::uintmax_t enough = storedSize + 256;
        limits.push_back(enough);
        for (const std::uintmax_t limit : limits) {
            WriteFile(Path("items.zip"), before);
            std::string message = "(no exception)";
            {
                TManagerPtr manager = NewManager();
                TTavolinAssetsPackage* package = manager->LoadPackageFromFile(Path("items.zip"));
                TavolinTest::TFileSizeLimit room(limit);
                try {
                    c.Store(package);
                } catch (const Fw::Exception& e) {
                    message = e.Message();
                }
            }
            if (message == "(no exception)") {
                EXPECT_EQ(WithoutGuids(Contents(Path("items.zip"))), WithoutGuids(storedContents))
                    << c.What << ", room " << limit;
            } else {
                EXPECT_EQ(message, tooLarge) << c.What << ", room " << limit;
                EXPECT_TRUE(ReadFile(Path("items.zip")) == before) << c.What << ", room " << limit;
            }
            for (const auto& e : fs::directory_iterator(FFolder))
                EXPECT_NE(e.path().filename().string().rfind(".items.zip.", 0), 0u) << c.What << ": " << e.path();
            if (limit >= enough) {
                EXPECT_EQ(message, "(no exception)") << c.What << ", room " << limit;
            }
        }
        WriteFile(Path("items.zip"), before);

        // A store that failed leaves the package in memory as it was, and
        // the same store done again with room goes in.
        TManagerPtr manager = NewManager();
        TTavolinAssetsPackage* package = manager->LoadPackageFromFile(Path("items.zip"));
        std::string message = "(no exception)";
        {
            TavolinTest::TFileSizeLimit limit(before.size());
            try {
                c.Store(package);
            } catch (const Fw::Exception& e) {
                message = e.Message();
            }
        }
        EXPECT_EQ(message, tooLarge) << c.What;
        EXPECT_TRUE(ReadFile(Path("items.zip")) == before) << c.What;
        EXPECT_EQ(Contents(Path("items.zip")), contents) << c.What;
        ASSERT_NO_THROW(c.Store(package)) << c.What;
        const std::string after = Contents(Path("items.zip"));
        EXPECT_EQ(after.find("load failed"), std::string::npos) << c.What << "\n" << after;
        EXPECT_NE(after, contents) << c.What;
        EXPECT_NE(Shell("unzip -tq " + Path("items.zip")).find("No errors detected"), std::string::npos) << c.What;
    }
}

// Stores killed at random moments: a child process loads the package and
// stores into it, and is killed (SIGKILL, SIGTERM or SIGINT) at a random
// moment of the store, timed from its start over the time a whole store
// takes. The package file then loads as it was before the store (byte for
// byte, or with bytes after its end that no reader reads) or as the store
// made it: nothing is ever lost. TAVOLIN_KILLS sets the number of kills of
// the SIGKILL rows (a quarter of it for the others).
TEST_F(Package, StoresKilledAtRandomMomentsKeepThePackage) {
    const char* kills = std::getenv("TAVOLIN_KILLS");
    const int rounds = kills != nullptr && std::atoi(kills) > 0 ? std::atoi(kills) : 8;
    // Large: far past the 64 KiB where readers look for the end record, and
    // many writes long; every child loads it, so it is no larger than that.
    const std::string large = RandomBytes(3 << 20, 11);
    const std::string largeAgain = RandomBytes(3 << 20, 12);
    WriteFile(Path("large.txt"), large);
    for (int i = 0; i < 12; ++i) WriteFile(Path("note" + std::to_string(i) + ".txt"), RandomBytes(3000 + 500 * i, 20 + i));
    TTavolinTVXExporter::SaveModelDefToFile(NoisyModel("model", 3000, 1).get(), Path("model.tvx"),
                                            TTavolinTVXFormat::JSONFormat, {});
    {
        TManagerPtr manager = NewManager();
        TTavolinAssetsPackage* package = manager->AddEmptyPackage("items");
        package->SetFilename(Path("items.zip"));
        package->AddAssetFromFile(Path("model.tvx"));
        package->AddAssetFromFile(Path("note0.txt"));
        package->AddAssetFromFile(Path("large.txt"));
        for (int i = 1; i < 12; ++i) package->AddAssetFromFile(Path("note" + std::to_string(i) + ".txt"));
    }
    const std::string before = ReadFile(Path("items.zip"));
    const std::string contents = WithoutGuids(Contents(Path("items.zip")));
    ASSERT_EQ(contents.find("load failed"), std::string::npos) << contents;

    const struct {
        const char* What;
        int Signal;
        int Kills;
        std::function<void(TTavolinAssetsPackage*)> Store;
    } cases[] = {
        {"a large member replaced", SIGKILL, rounds,
         [&](TTavolinAssetsPackage* p) {
             Fw::TMemoryStream bytes;
             bytes.WriteBuffer(largeAgain.data(), static_cast<std::int64_t>(largeAgain.size()));
             bytes.SetPosition(0);
             p->GetGroup("MISC")->FindAssetByFilename("large.txt", false)->ImportFromStream("large.txt", &bytes, {});
         }},
        {"a group saved", SIGKILL, rounds,
         [&](TTavolinAssetsPackage* p) {
             TTavolinAssetsGroup* group = p->GetGroup("MISC");
             for (TTavolinAsset* asset : group->Assets())
                 if (asset->Filename() != "large.txt") {
                     auto* note = dynamic_cast<TTavolinStreamAsset*>(asset);
                     note->Stream()->Clear();
                     note->Stream()->WriteBuffer("changed", 7);
                 }
             group->SaveToArchive(p->Archive());
         }},
        // Written anew, beside the file.
        {"the whole package saved", SIGKILL, rounds,
         [&](TTavolinAssetsPackage* p) {
             auto* note = dynamic_cast<TTavolinStreamAsset*>(p->GetGroup("MISC")->FindAssetByFilename("note3.txt", false));
             note->Stream()->Clear();
             note->Stream()->WriteBuffer("saved whole", 11);
             p->SaveToFile(Path("items.zip"));
         }},
        {"the package cleared", SIGKILL, rounds, [&](TTavolinAssetsPackage* p) { p->Clear(true); }},
        {"a large member replaced, terminated", SIGTERM, std::max(3, rounds / 4), nullptr},
        {"a group saved, interrupted", SIGINT, std::max(3, rounds / 4), nullptr},
        // Small enough to go in after the archive's end.
        {"a small member replaced", SIGKILL, 2 * rounds,
         [&](TTavolinAssetsPackage* p) {
             Fw::TMemoryStream bytes;
             bytes.WriteBuffer("a few new bytes", 15);
             bytes.SetPosition(0);
             p->GetGroup("MISC")->FindAssetByFilename("note5.txt", false)->ImportFromStream("note5.txt", &bytes, {});
         }},
    };
    std::mt19937 rng(::getpid());
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const auto& c = cases[k];
        const auto& store = c.Store ? c.Store : cases[c.Signal == SIGTERM ? 0 : 1].Store;
        // A child that loads the package, says so, waits for the word to
        // store, stores, says so and ends. What the parent saw: whether the
        // store began, whether it ended, the child's status and the time
        // from the word to store to the child's word that it stored (or to
        // its end).
        const auto run = [&](int ASignal, double ADelay) {
            int up[2], down[2];
            EXPECT_EQ(::pipe(up), 0);
            EXPECT_EQ(::pipe(down), 0);
            const pid_t child = ::fork();
            if (child == 0) {
                ::close(up[0]);
                ::close(down[1]);
                int code = 0;
                try {
                    TManagerPtr manager = NewManager();
                    TTavolinAssetsPackage* package = manager->LoadPackageFromFile(Path("items.zip"));
                    char go = 0;
                    if (::write(up[1], "l", 1) != 1 || ::read(down[0], &go, 1) != 1) ::_exit(4);
                    store(package);
                    if (::write(up[1], "d", 1) != 1) ::_exit(4);
                } catch (...) {
                    code = 3;
                }
                ::_exit(code);
            }
            ::close(up[1]);
            ::close(down[0]);
            char word = 0;
            const bool started = ::read(up[0], &word, 1) == 1 && ::write(down[1], "s", 1) == 1;
            const auto start = std::chrono::steady_clock::now();
            if (ASignal != 0) {
                std::this_thread::sleep_for(std::chrono::duration<double>(ADelay));
                ::kill(child, ASignal);
            }
            const bool ended = ::read(up[0], &word, 1) == 1;
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ::close(up[0]);
            ::close(down[1]);
            int status = 0;
            ::waitpid(child, &status, 0);
            return std::make_tuple(started, ended, status, took);
        };
        // The shortest of three whole stores.
        double took = 1e9;
        for (int whole = 0; whole < 3; ++whole) {
            WriteFile(Path("items.zip"), before);
            const auto [started, ended, status, storeTook] = run(0, 0);
            ASSERT_TRUE(started && ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.What;
            took = std::min(took, storeTook);
        }
        const std::string after = WithoutGuids(Contents(Path("items.zip")));
        ASSERT_NE(after, contents) << c.What;

        int inside = 0, lost = 0, whole = 0, unread = 0, left = 0;
        std::uniform_real_distribution<double> moment(0.0, took);
        for (int kill = 0; kill < c.Kills; ++kill) {
            WriteFile(Path("items.zip"), before);
            const auto [killStarted, killEnded, killStatus, killTook] = run(c.Signal, moment(rng));
            ASSERT_TRUE(killStarted) << c.What;
            if (!killEnded && WIFSIGNALED(killStatus)) ++inside;
            // The next open of the package takes away what the killed
            // store left beside it.
            const std::string now = WithoutGuids(Contents(Path("items.zip")));
            for (const auto& e : fs::directory_iterator(FFolder))
                if (e.path().filename().string().rfind(".items.zip.", 0) == 0) {
                    ++left;
                    fs::remove(e.path());
                }
            if (ReadFile(Path("items.zip")) == before) continue;
            if (now == after) {
                ++whole;
            } else if (now == contents) {
                ++unread;
            } else {
                ++lost;
                ADD_FAILURE() << c.What << ": kill " << kill << " left " << now.substr(0, 300);
            }
        }
        std::printf("%s (%.0f ms): %d kills, %d inside the store; the package as after it %d, as before it with "
                    "bytes after its end %d, lost %d, temporaries left after the next open %d\n",
                    c.What, took * 1000, c.Kills, inside, whole, unread, lost, left);
        EXPECT_EQ(lost, 0) << c.What;
        EXPECT_EQ(left, 0) << c.What;
        EXPECT_GT(inside, 0) << c.What;
    }
}

// Stores go in after the archive's end, in the same file, and once the
// bytes no longer read pass a quarter of the package (and 64 KiB) the next
// store writes the package anew, without them. After every store the
// package loads as stored, and other readers accept it.
TEST_F(Package, SmallStoresGoInAfterTheEndAndThePackageIsWrittenAnewInTime) {
    constexpr int Notes = 20;
    std::vector<std::string> bytes(Notes);
    {
        TManagerPtr manager = NewManager();
        TTavolinAssetsPackage* package = manager->AddEmptyPackage("items");
        package->SetFilename(Path("items.zip"));
        for (int i = 0; i < Notes; ++i) {
            bytes[static_cast<std::size_t>(i)] = RandomBytes(3000, 100 + i);
            WriteFile(Path("note" + std::to_string(i) + ".txt"), bytes[static_cast<std::size_t>(i)]);
            package->AddAssetFromFile(Path("note" + std::to_string(i) + ".txt"));
        }
    }
    const auto inode = [&] { return fs::status(Path("items.zip")).type() == fs::file_type::regular ? [&] {
        struct stat st {};
        ::stat(Path("items.zip").c_str(), &st);
        return st.st_ino;
    }() : ino_t(0); };
    int appended = 0, anew = 0;
    std::uintmax_t smallest = fs::file_size(Path("items.zip"));
    for (int round = 0; round < 40; ++round) {
        const int i = (round * 7) % Notes;
        const ino_t before = inode();
        const std::uintmax_t size = fs::file_size(Path("items.zip"));
        bytes[static_cast<std::size_t>(i)] = RandomBytes(2000 + 100 * static_cast<std::size_t>(round), 200 + round);
        {
            TManagerPtr manager = NewManager();
            TTavolinAssetsPackage* package = manager->LoadPackageFromFile(Path("items.zip"));
            const std::string name = "note" + std::to_string(i) + ".txt";
            Fw::TMemoryStream data;
            data.WriteBuffer(bytes[static_cast<std::size_t>(i)].data(),
                             static_cast<std::int64_t>(bytes[static_cast<std::size_t>(i)].size()));
            data.SetPosition(0);
            package->GetGroup("MISC")->FindAssetByFilename(name, false)->ImportFromStream(name, &data, {});
        }
        const std::uintmax_t now = fs::file_size(Path("items.zip"));
        if (inode() == before) {
            ++appended;
            EXPECT_GT(now, size) << round;
            EXPECT_LE(now, size + 65535) << round;
        } else {
            ++anew;
            EXPECT_LT(now, size) << round;
            smallest = std::min(smallest, now);
        }
        TManagerPtr manager = NewManager();
        TTavolinAssetsPackage* package = manager->LoadPackageFromFile(Path("items.zip"));
        for (int n = 0; n < Notes; ++n) {
            auto* note = dynamic_cast<TTavolinStreamAsset*>(
                package->GetGroup("MISC")->FindAssetByFilename("note" + std::to_string(n) + ".txt", false));
            ASSERT_NE(note, nullptr) << round;
            EXPECT_TRUE(std::string(reinterpret_cast<const char*>(note->Stream()->Memory()), note->Stream()->Size()) ==
                        bytes[static_cast<std::size_t>(n)])
                << round << " " << n;
        }
        if (round % 10 == 9) {
            EXPECT_NE(Shell("unzip -tq " + Path("items.zip")).find("No errors detected"), std::string::npos) << round;
            EXPECT_EQ(Shell(Python() + " -m zipfile -t " + Path("items.zip")).find("exit"), std::string::npos) << round;
        }
    }
    EXPECT_GT(appended, 20);
    EXPECT_GT(anew, 0);
}

// A package file that another tool wrote again with an entry of its own,
// stored, that holds a directory of one entry and an end record giving it
// whose comment reaches to the file's end (as an archive stored in an entry
// may): the package loads with every asset, and a store goes in keeping
// every entry for Python's zipfile and unzip.
TEST_F(Package, AnEntryHoldingAnEndRecordIsAnEntryLikeAnyOther) {
    constexpr int Notes = 3;
    std::vector<std::string> bytes(Notes);
    {
        TManagerPtr manager = NewManager();
        TTavolinAssetsPackage* package = manager->AddEmptyPackage("items");
        package->SetFilename(Path("items.zip"));
        for (int i = 0; i < Notes; ++i) {
            bytes[static_cast<std::size_t>(i)] = RandomBytes(3000, 300 + i);
            WriteFile(Path("note" + std::to_string(i) + ".txt"), bytes[static_cast<std::size_t>(i)]);
            package->AddAssetFromFile(Path("note" + std::to_string(i) + ".txt"));
        }
    }
    // Written again by Python, holder.bin among the entries: twice, the
    // second time with the record's place and comment length from the
    // first (the sizes stay).
    WriteFile(Path("rewrite.py"), R"PY(import io, struct, sys, zipfile
path = sys.argv[1]
source = zipfile.ZipFile(path)
entries = [(i, source.read(i)) for i in source.infolist()]
source.close()
def write(holder):
    f = io.BytesIO()
    with zipfile.ZipFile(f, "w") as z:
        for k, (info, data) in enumerate(entries):
            z.writestr(info, data)
            if k == 1:
                z.writestr(zipfile.ZipInfo("holder.bin", (2020, 1, 2, 3, 4, 6)), holder)
    return f.getvalue()
size = 16 + 46 + 8 + 22
first = write(bytes(size))
z = zipfile.ZipFile(io.BytesIO(first))
at = z.getinfo("holder.bin").header_offset + 30 + len("holder.bin") + 16
info = z.infolist()[0]
record = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, info.compress_type, 0, 0, info.CRC,
                     info.compress_size, info.file_size, 8, 0, 0, 0, 0, 0, info.header_offset) + b"fake.txt"
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(record), at, len(first) - (at + len(record)) - 22)
second = write(b"H" * 16 + record + end)
assert len(second) == len(first)
open(path, "wb").write(second)
)PY");
    ASSERT_EQ(Shell(Python() + " " + Path("rewrite.py") + " " + Path("items.zip")), "");
    const auto checkNotes = [&](const char* AWhen) {
        TManagerPtr manager = NewManager();
        TTavolinAssetsPackage* package = manager->LoadPackageFromFile(Path("items.zip"));
        ASSERT_NE(package, nullptr) << AWhen;
        for (int n = 0; n < Notes; ++n) {
            auto* note = dynamic_cast<TTavolinStreamAsset*>(
                package->GetGroup("MISC")->FindAssetByFilename("note" + std::to_string(n) + ".txt", false));
            ASSERT_NE(note, nullptr) << AWhen << " " << n;
            EXPECT_TRUE(std::string(reinterpret_cast<const char*>(note->Stream()->Memory()), note->Stream()->Size()) ==
                        bytes[static_cast<std::size_t>(n)])
                << AWhen << " " << n;
        }
    };
    checkNotes("as written by Python");
    const std::string entries = Shell(Python() + " -c \"import sys,zipfile; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))\" " +
                                      Path("items.zip"));
    {
        TManagerPtr manager = NewManager();
        TTavolinAssetsPackage* package = manager->LoadPackageFromFile(Path("items.zip"));
        bytes[0] = RandomBytes(2000, 310);
        Fw::TMemoryStream data;
        data.WriteBuffer(bytes[0].data(), static_cast<std::int64_t>(bytes[0].size()));
        data.SetPosition(0);
        package->GetGroup("MISC")->FindAssetByFilename("note0.txt", false)->ImportFromStream("note0.txt", &data, {});
    }
    checkNotes("after a store");
    EXPECT_NE(Shell("unzip -tq " + Path("items.zip")).find("No errors detected"), std::string::npos);
    EXPECT_EQ(Shell(Python() + " -m zipfile -t " + Path("items.zip")).find("exit"), std::string::npos);
    // Every entry is still there for Python (the store replaced its own),
    // the one stored among them.
    EXPECT_EQ(Shell(Python() + " -c \"import sys,zipfile; n=zipfile.ZipFile(sys.argv[1]).namelist(); "
                    "print(len(n), 'holder.bin' in n)\" " + Path("items.zip")),
              std::to_string(std::stoi(entries)) + " True\n");
}

// A store into a package of many entries (a directory larger than the
// 64 KiB at the file's end where zip readers look for its end record), or
// of an entry larger than that, goes in after the end too: its time and the
// room it needs grow with what it writes, not with the package.
TEST_F(Package, StoresOfAnySizeGoInAfterTheEnd) {
    constexpr int Notes = 700;
    {
        TManagerPtr manager = NewManager();
        TTavolinAssetsPackage* package = manager->AddEmptyPackage("items");
        package->SetFilename(Path("items.zip"));
        TTavolinArchiveUpdate update(package->Archive());
        for (int i = 0; i < Notes; ++i) {
            const std::string name = "note" + std::to_string(i) + ".txt";
            WriteFile(Path(name), RandomBytes(200, 300 + static_cast<unsigned>(i)));
            package->AddAssetFromFile(Path(name));
        }
        update.Commit();
    }
    const auto inode = [&] {
        struct stat st {};
        ::stat(Path("items.zip").c_str(), &st);
        return st.st_ino;
    };
    const struct {
        const char* What;
        std::string Bytes;
    } cases[] = {
        {"a few bytes", "a few new bytes"},
        {"1 MiB", RandomBytes(1 << 20, 400)},
    };
    for (const auto& c : cases) {
        const ino_t before = inode();
        const std::uintmax_t size = fs::file_size(Path("items.zip"));
        {
            TManagerPtr manager = NewManager();
            TTavolinAssetsPackage* package = manager->LoadPackageFromFile(Path("items.zip"));
            Fw::TMemoryStream data;
            data.WriteBuffer(c.Bytes.data(), static_cast<std::int64_t>(c.Bytes.size()));
            data.SetPosition(0);
            package->GetGroup("MISC")->FindAssetByFilename("note7.txt", false)->ImportFromStream("note7.txt", &data, {});
        }
        EXPECT_EQ(inode(), before) << c.What;
        EXPECT_GT(fs::file_size(Path("items.zip")), size + c.Bytes.size() / 2) << c.What;
        TManagerPtr manager = NewManager();
        TTavolinAssetsPackage* package = manager->LoadPackageFromFile(Path("items.zip"));
        auto* note = dynamic_cast<TTavolinStreamAsset*>(package->GetGroup("MISC")->FindAssetByFilename("note7.txt", false));
        ASSERT_NE(note, nullptr) << c.What;
        EXPECT_TRUE(std::string(reinterpret_cast<const char*>(note->Stream()->Memory()), note->Stream()->Size()) ==
                    c.Bytes)
            << c.What;
        EXPECT_NE(package->GetGroup("MISC")->FindAssetByFilename("note699.txt", false), nullptr) << c.What;
        EXPECT_EQ(Shell(Python() + " -m zipfile -t " + Path("items.zip")).find("exit"), std::string::npos) << c.What;
    }
}

// A package held in memory (made there, or loaded from a stream) takes a
// store as a file package does: behind what it holds, which stays as it was.
TEST_F(Package, StoresIntoAPackageInMemoryGoInAfterTheEnd) {
    TManagerPtr manager = NewManager();
    TTavolinArchiveReference* mem = manager->Archives()->CreateArchiveInMemory("m");
    const std::string big = RandomBytes(100000, 31), small = "a few new bytes";
    mem->AddFromMemory(big.data(), big.size(), "big.bin");
    const auto bytes = [&] {
        Fw::TStream* s = mem->Stream();
        return std::string(reinterpret_cast<const char*>(dynamic_cast<Fw::TMemoryStream*>(s)->Memory()),
                           static_cast<std::size_t>(s->Size()));
    };
    const std::string before = bytes();
    mem->AddFromMemory(small.data(), small.size(), "small.bin");
    const std::string after = bytes();
    ASSERT_GT(after.size(), before.size());
    EXPECT_TRUE(after.compare(0, before.size(), before) == 0);
    for (const auto& [name, data] : {std::pair{"big.bin", big}, std::pair{"small.bin", small}}) {
        Fw::TMemoryStream out;
        Fw::TZipHeader header;
        mem->ReadToStream(name, &out, header);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<std::size_t>(out.Size())), data)
            << name;
    }
    mem->DecRef();
}

// Where a package held in memory would be written anew (a quarter of it no
// longer reads, or a whole save), the store goes in behind its end too, and
// then what the package keeps moves down in the same block over what no
// longer reads: the stream held stays the one it was (no second block of the
// package's size), and it ends up as long as the package written anew, read
// back whole by this reader and by others.
TEST_F(Package, StoresIntoAPackageInMemoryCompactItInItsOwnBlock) {
    TManagerPtr manager = NewManager();
    TTavolinArchiveReference* mem = manager->Archives()->CreateArchiveInMemory("m");
    // The entry at the start stays (one dropped there is written anew).
    std::map<std::string, std::string> entries = {{"a.bin", "at the start"},
                                                  {"big.bin", RandomBytes(100000, 41)},
                                                  {"other.bin", RandomBytes(20000, 42)},
                                                  {"small.bin", "a few bytes"}};
    for (const auto& [name, data] : entries) mem->AddFromMemory(data.data(), data.size(), name);
    Fw::TStream* held = mem->Stream();
    ASSERT_NE(held, nullptr);
    const auto bytes = [&] {
        auto* s = dynamic_cast<Fw::TMemoryStream*>(mem->Stream());
        return std::string(reinterpret_cast<const char*>(s->Memory()), static_cast<std::size_t>(s->Size()));
    };
    // The length of the package's entries written anew.
    const auto anewSize = [&] {
        const std::string held = bytes();
        Fw::TBytesStream from(std::vector<std::uint8_t>(held.begin(), held.end()));
        Fw::TMemoryStream to;
        Fw::TZipFile stored, fresh;
        stored.Open(from, Fw::TZipMode::zmRead);
        fresh.Open(to, Fw::TZipMode::zmWrite);
        std::vector<int> all(static_cast<std::size_t>(stored.FileCount()));
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
        fresh.CopyMembers(stored, all);
        fresh.Close();
        return to.Size();
    };
    const struct {
        const char* What;
        std::function<void()> Store;
        bool Anew;  // the package is as long as written anew after it
    } cases[] = {
        {"big.bin replaced, behind the end", [&] { mem->WriteEntry("big.bin", entries["big.bin"].data(), 100000); }, false},
        {"big.bin replaced once more: more than a quarter no longer reads",
         [&] { mem->WriteEntry("big.bin", entries["big.bin"].data(), 100000); }, true},
        {"other.bin deleted, behind the end", [&] { mem->DeleteFile("other.bin"); }, false},
        {"a whole save of small.bin",
         [&] {
             TTavolinArchiveUpdate update(mem);
             mem->WriteAnew();
             mem->WriteEntry("small.bin", entries["small.bin"].data(), entries["small.bin"].size());
             update.Commit();
         },
         true},
    };
    unsigned seed = 43;
    for (const auto& c : cases) {
        if (std::string(c.What).rfind("big.bin", 0) == 0) entries["big.bin"] = RandomBytes(100000, seed++);
        if (std::string(c.What).rfind("other.bin", 0) == 0) entries.erase("other.bin");
        const std::size_t before = bytes().size();
        c.Store();
        EXPECT_EQ(mem->Stream(), held) << c.What;
        if (c.Anew) {
            EXPECT_LT(bytes().size(), before) << c.What;
            EXPECT_EQ(static_cast<std::int64_t>(bytes().size()), anewSize()) << c.What;
        } else {
            EXPECT_GT(bytes().size(), before) << c.What;
        }
        std::vector<std::string> names = mem->FileNames();
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected;
        for (const auto& e : entries) expected.push_back(e.first);
        EXPECT_EQ(names, expected) << c.What;
        for (const auto& [name, data] : entries) {
            Fw::TMemoryStream out;
            Fw::TZipHeader header;
            mem->ReadToStream(name, &out, header);
            EXPECT_TRUE(std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<std::size_t>(out.Size())) ==
                        data)
                << c.What << ": " << name;
        }
        WriteFile(Path("held.zip"), bytes());
        EXPECT_NE(Shell("unzip -tq " + Path("held.zip")).find("No errors detected"), std::string::npos) << c.What;
    }
    mem->DecRef();
}

// A group's look-ups by id find, after every change of its table, what a
// pass over the table finds: the first asset of the id in table order; an
// id changed on an asset of the table, assets added and removed, and two
// assets of one id among them.
TEST_F(Package, LookUpsByIdFollowEveryChangeOfTheTable) {
    TManagerPtr manager = NewManager();
    TTavolinAssetsGroup* group = manager->AddEmptyPackage("items")->GetGroup("MISC");
    std::vector<TTavolinAsset*> assets;
    for (int i = 0; i < 6; ++i) assets.push_back(group->AddEmptyAsset("note" + std::to_string(i) + ".txt", false));
    std::vector<Fw::TGUID> ids;
    const auto check = [&](const std::string& AStep) {
        for (const Fw::TGUID& id : ids) {
            TTavolinAsset* first = nullptr;
            for (TTavolinAsset* asset : group->Assets())
                if (first == nullptr && asset->Id() == id) first = asset;
            EXPECT_EQ(group->GetAssetFromId(id), first) << AStep << ": " << id.ToString();
        }
    };
    for (TTavolinAsset* asset : assets) ids.push_back(asset->Id());
    ids.push_back(Fw::TGUID::NewGuid());
    check("added");
    const Fw::TGUID fresh = Fw::TGUID::NewGuid();
    ids.push_back(fresh);
    assets[2]->SetId(fresh);
    check("an id changed");
    assets[4]->SetId(assets[1]->Id());
    check("two assets of one id");
    // One more of an id the table holds is refused.
    TTavolinAsset* copy = group->AssetClass()->Create(group);
    copy->SetId(assets[0]->Id());
    EXPECT_FALSE(group->AddAsset(copy));
    copy->Free();
    EXPECT_THROW(group->AddEmptyAsset(fresh), Fw::EListError);
    check("a copy refused");
    group->RemoveAsset(assets[1]);
    check("the first of the two removed");
    group->RemoveAsset(assets[4]);
    check("the other one removed");
    const Fw::TGUID again = Fw::TGUID::NewGuid();
    ids.push_back(again);
    group->AddEmptyAsset(again);
    assets[0]->SetId(again);
    check("an id taken by an asset before the one added with it");
}

// Clearing a package with its entries writes its archive anew, without
// entries: 22 bytes that every reader reads as an empty archive, none of the
// old bytes kept behind them; the package takes stores again after it.
TEST_F(Package, AClearedPackageIsAnEmptyArchive) {
    WriteFile(Path("note.txt"), RandomBytes(5000, 3));
    WriteFile(Path("more.txt"), RandomBytes(4000, 4));
    const struct {
        const char* What;
        bool InMemory;
    } cases[] = {{"a package file", false}, {"a package in memory", true}};
    for (const auto& c : cases) {
        fs::remove(Path("items.zip"));
        TManagerPtr manager = NewManager();
        TTavolinAssetsPackage* package = manager->AddEmptyPackage("items");
        if (!c.InMemory) package->SetFilename(Path("items.zip"));
        package->AddAssetFromFile(Path("note.txt"));
        package->AddAssetFromFile(Path("more.txt"));
        package->Clear(true);
        const auto bytes = [&] {
            if (!c.InMemory) return ReadFile(Path("items.zip"));
            Fw::TMemoryStream out;
            package->SaveToStream(out);
            return std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<std::size_t>(out.Size()));
        };
        const std::string cleared = bytes();
        EXPECT_EQ(cleared.size(), 22u) << c.What;
        WriteFile(Path("cleared.zip"), cleared);
        const std::string unzip = Shell("unzip -t " + Path("cleared.zip"));
        EXPECT_NE(unzip.find("zipfile is empty"), std::string::npos) << c.What << ": " << unzip;
        EXPECT_EQ(Shell(Python() + " -c \"import sys, zipfile; print(len(zipfile.ZipFile(sys.argv[1]).namelist()))\" " +
                        Path("cleared.zip")),
                  "0\n")
            << c.What;
        EXPECT_TRUE(package->Archive()->FileNames().empty()) << c.What;

        package->Initialize();
        package->AddAssetFromFile(Path("note.txt"));
        WriteFile(Path("again.zip"), bytes());
        EXPECT_NE(Shell("unzip -tq " + Path("again.zip")).find("No errors detected"), std::string::npos) << c.What;
        TManagerPtr reader = NewManager();
        TTavolinAssetsPackage* again = reader->LoadPackageFromFile(Path("again.zip"));
        EXPECT_NE(again->FindAsset("note.txt", false), nullptr) << c.What;
        EXPECT_EQ(again->FindAsset("more.txt", false), nullptr) << c.What;
    }
}

// Loading a package reads its file and never writes it: under a file size
// limit smaller than the file (where any write fails) every load, read and
// close leaves the file byte for byte.
TEST_F(Package, LoadingAPackageLeavesItsFileAsItIs) {
    WriteFile(Path("note.txt"), RandomBytes(50000, 7));
    Picture(8, 8)->SaveToFile(Path("small.png"));
    TTavolinTVXExporter::SaveModelDefToFile(NoisyModel("first", 300, 1).get(), Path("first.tvx"),
                                            TTavolinTVXFormat::JSONFormat, {});
    {
        TManagerPtr manager = NewManager();
        TTavolinAssetsPackage* package = manager->AddEmptyPackage("items");
        package->SetFilename(Path("items.zip"));
        package->AddAssetFromFile(Path("note.txt"));
        package->AddAssetFromFile(Path("small.png"));
        package->AddAssetFromFile(Path("first.tvx"));
    }
    const std::string before = ReadFile(Path("items.zip"));
    const std::string contents = Contents(Path("items.zip"));
    ASSERT_EQ(contents.find("load failed"), std::string::npos) << contents;
    // A user's files beside it, named as a temporary of the package might
    // be: a note, and a second link to another file.
    WriteFile(Path(".items.zip.mynotes1.tmp"), "my notes");
    fs::create_hard_link(Path("note.txt"), Path(".items.zip.abcdefgh.tmp"));
    const std::string note = ReadFile(Path("note.txt"));

    const struct {
        const char* What;
        std::function<void(TTavolinAssetsManager*)> Read;
    } cases[] = {
        {"loaded and closed", [&](TTavolinAssetsManager* m) { m->LoadPackageFromFile(Path("items.zip")); }},
        {"every asset read", [&](TTavolinAssetsManager* m) {
             TTavolinAssetsPackage* p = m->LoadPackageFromFile(Path("items.zip"));
             ASSERT_NE(p->GetGroup(1)->FindAssetByFilename("small.png", false), nullptr);
             auto* texture = dynamic_cast<TTavolinTextureAsset*>(p->GetGroup(1)->FindAssetByFilename("small.png", false));
             ASSERT_NE(texture, nullptr);
             EXPECT_NE(texture->Bitmap(), nullptr);
             EXPECT_EQ(p->Archive()->FileNames().size(), ZipNames(before).size());
         }},
        {"set as a file name, then refreshed", [&](TTavolinAssetsManager* m) {
             TTavolinAssetsPackage* p = m->AddEmptyPackage("again");
             p->SetFilename(Path("items.zip"));
             p->Refresh();
             p->Close();
         }},
        {"a store that writes nothing", [&](TTavolinAssetsManager* m) {
             // The texture's payload is there already: its save writes nothing.
             TTavolinAssetsPackage* p = m->LoadPackageFromFile(Path("items.zip"));
             TTavolinAsset* texture = p->GetGroup(1)->FindAssetByFilename("small.png", false);
             ASSERT_NE(texture, nullptr);
             texture->SaveToArchive(p->Archive(), p->GetGroup(1)->GetArchivePath());
         }},
    };
    for (const auto& c : cases) {
        std::string message = "(no exception)";
        {
            TavolinTest::TFileSizeLimit limit(before.size() / 2);
            try {
                TManagerPtr manager = NewManager();
                c.Read(manager.get());
            } catch (const Fw::Exception& e) {
                message = e.Message();
            }
        }
        EXPECT_EQ(message, "(no exception)") << c.What;
        EXPECT_TRUE(ReadFile(Path("items.zip")) == before) << c.What;
        EXPECT_EQ(Contents(Path("items.zip")), contents) << c.What;
        EXPECT_TRUE(fs::exists(Path(".items.zip.mynotes1.tmp")) && ReadFile(Path(".items.zip.mynotes1.tmp")) == "my notes")
            << c.What;
        EXPECT_TRUE(fs::exists(Path(".items.zip.abcdefgh.tmp")) && ReadFile(Path(".items.zip.abcdefgh.tmp")) == note)
            << c.What;
    }
}


// What the zip readers installed here make of archive files: for each file
// and reader, the member names it lists (nothing when it does not open the
// file) and whether every member reads back whole. Python's zipfile always
// reads; unzip, bsdtar and 7-Zip where they are installed.
struct TToolReading {
    std::optional<std::vector<std::string>> Names;
    bool Whole = false;
};
using TToolReadings = std::map<std::string, std::map<std::string, TToolReading>>;

TToolReadings ToolReadings(const std::vector<std::string>& AFiles, const fs::path& AWork) {
    WriteFile(AWork / "readers.py", R"PY(import shutil, subprocess, sys, zipfile
out = open(sys.argv[1], "w")
def run(args):
    r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    return r.returncode, r.stdout.decode("utf-8", "replace").splitlines()
def put(reader, names, whole):
    out.write("R %s %s\n" % (reader, "-" if names is None else "1" if whole else "0"))
    for n in names or []:
        out.write("N %s\n" % n.encode("utf-8").hex())
for path in sys.argv[2:]:
    out.write("F %s\n" % path)
    try:
        with zipfile.ZipFile(path) as z:
            names = z.namelist()
            try:
                for n in names:
                    z.read(n)
                whole = True
            except Exception:
                whole = False
    except Exception:
        names, whole = None, False
    put("python", names, whole)
    if shutil.which("unzip"):
        # 1: warnings only (bytes before the archive, an empty one).
        rc, lines = run(["unzip", "-Z1", path])
        names = [l for l in lines if l != "Empty zipfile."] if rc <= 1 else None
        put("unzip", names, run(["unzip", "-tq", path])[0] <= 1)
    if shutil.which("bsdtar"):
        rc, lines = run(["bsdtar", "-tf", path])
        put("bsdtar", lines if rc == 0 else None, run(["bsdtar", "-xOf", path])[0] == 0)
    if shutil.which("7zz"):
        rc, lines = run(["7zz", "l", "-ba", "-slt", path])
        names = [l[7:] for l in lines if l.startswith("Path = ")] if rc == 0 else None
        put("7-Zip", names, run(["7zz", "t", path])[0] == 0)
)PY");
    std::string command = Python() + " '" + (AWork / "readers.py").string() + "' '" + (AWork / "readers.txt").string() + "'";
    for (const std::string& f : AFiles) command += " '" + f + "'";
    EXPECT_EQ(Shell(command), "");
    TToolReadings readings;
    std::ifstream in(AWork / "readers.txt");
    std::string line, file, reader;
    while (std::getline(in, line)) {
        if (line.rfind("F ", 0) == 0) {
            file = line.substr(2);
        } else if (line.rfind("R ", 0) == 0) {
            const std::size_t space = line.rfind(' ');
            reader = line.substr(2, space - 2);
            TToolReading& r = readings[file][reader];
            if (line.substr(space + 1) != "-") r.Names.emplace();
            r.Whole = line.substr(space + 1) == "1";
        } else if (line.rfind("N ", 0) == 0) {
            std::string name;
            for (std::size_t i = 2; i + 1 < line.size(); i += 2)
                name += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
            readings[file][reader].Names->push_back(name);
        }
    }
    return readings;
}

// The engine's reading of an archive file, as the other readers' are told.
TToolReading EngineReading(const std::string& AFile) {
    TToolReading r;
    try {
        Fw::TZipFile z;
        z.Open(AFile, Fw::TZipMode::zmRead);
        r.Names = z.FileNames();
        r.Whole = true;
        for (int i = 0; i < z.FileCount(); ++i) {
            try {
                z.Read(i);
            } catch (const Fw::Exception&) {
                r.Whole = false;
            }
        }
    } catch (const Fw::Exception&) {
    }
    return r;
}

// Each member's bytes by name: from its local header to the next member (or
// the directory), which a compaction of members back to back moves whole.
std::map<std::string, std::string> MemberSpans(const std::string& AFile) {
    const std::string bytes = ReadFile(AFile);
    Fw::TZipFile z;
    z.Open(AFile, Fw::TZipMode::zmRead);
    std::vector<Fw::TZipHeader> files = std::as_const(z).FileInfos();
    std::sort(files.begin(), files.end(),
              [](const Fw::TZipHeader& a, const Fw::TZipHeader& b) { return a.LocalHeaderOffset < b.LocalHeaderOffset; });
    std::map<std::string, std::string> spans;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::size_t end = i + 1 < files.size() ? files[i + 1].LocalHeaderOffset : static_cast<std::size_t>(z.EndOfData());
        spans[files[i].FileName] = bytes.substr(files[i].LocalHeaderOffset, end - files[i].LocalHeaderOffset);
    }
    return spans;
}

// Archives written by the engine, by Python's zipfile and by the zip tool,
// in four layouts other zip readers took otherwise than the engine, or that
// an update or a compaction spoilt; each row acts on its archive as a user
// would and every installed reader reads the result:
// - an archive begun empty (a package's first store, or a store into an
//   archive without entries, on a file or in memory) is written anew, with
//   no empty archive's end record left at its start for a reader that reads
//   from there; so is one an earlier version left that way;
// - an archive appended to another whole one, or lying behind its end with
//   other bytes between, reads as the last one, as Python and unzip read
//   it; neither is updated (in place, or through a package's archive), the
//   file kept byte for byte;
// - a compaction (or a copy) of members whose sizes follow their data in
//   the zip64 form (24 bytes) keeps every byte of each member;
// - a zip64 archive behind leading bytes, or one whose directory ends in a
//   zip64 locator's signature with bytes before it, reads as Python and
//   unzip read it, and takes an update.
TEST_F(Package, ArchivesEveryZipReaderReadsAlike) {
    const bool zipTool = Shell("command -v zip").find("exit") == std::string::npos;
    WriteFile(Path("make.py"), R"PY(import io, os, struct, sys, zipfile
d = sys.argv[1]
T = (2020, 1, 2, 3, 4, 6)
def archive(members, comment=b"", pipe=False):
    f = io.BytesIO()
    class Pipe(io.RawIOBase):
        def writable(self): return True
        def write(self, b): return f.write(b)
    z = zipfile.ZipFile(Pipe() if pipe else f, "w")
    for name, data, method in members:
        i = zipfile.ZipInfo(name, T)
        i.compress_type = method
        if pipe:
            with z.open(i, "w", force_zip64=True) as w:
                w.write(data)
        else:
            z.writestr(i, data)
    z.comment = comment
    z.close()
    return f.getvalue()
def put(name, data):
    open(os.path.join(d, name), "wb").write(data)
S, D = zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED
put("py-empty.zip", archive([]))
put("py-stub.zip", archive([("s1.txt", b"stub one " * 30, D), ("s2.txt", b"stub two " * 9, S)]))
put("py-payload.zip", archive([("p1.txt", b"payload one " * 40, D), ("p2.txt", b"payload two " * 7, S)]))
put("py-pipe.zip", archive([("a.txt", b"alpha " * 200, D), ("b.txt", b"bravo " * 15, S), ("c.txt", b"charlie " * 90, D)],
                           pipe=True))
# The zip64 form throughout: its end records, and sizes and offsets given
# in each record's zip64 field.
limits = zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT
zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 100, 1
put("py-zip64.zip", archive([("a.txt", b"alpha " * 200, D), ("b.txt", b"bravo " * 15, S), ("c.txt", b"charlie " * 90, D)]))
zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = limits
# A comment holding a directory of two of the members and an end record
# giving it (the one readers take), that directory ending in a zip64
# locator's signature (its last record's comment).
plain = archive([("a.txt", b"alpha " * 200, D), ("b.txt", b"bravo " * 15, S), ("c.txt", b"charlie " * 90, D)])
size, offset = struct.unpack_from("<II", plain, len(plain) - 10)
records, p = {}, offset
while p < offset + size:
    n, m, k = struct.unpack_from("<HHH", plain, p + 28)
    records[plain[p + 46:p + 46 + n].decode()] = plain[p:p + 46 + n + m + k]
    p += 46 + n + m + k
locator = b"PK\x06\x07" + bytes(16)
last = records["c.txt"][:32] + struct.pack("<H", len(locator)) + records["c.txt"][34:] + locator
two = records["a.txt"] + last
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 2, 2, len(two), len(plain), 0)
put("py-locator.zip", archive([("a.txt", b"alpha " * 200, D), ("b.txt", b"bravo " * 15, S),
                               ("c.txt", b"charlie " * 90, D)], two + end))
)PY");
    ASSERT_EQ(Shell(Python() + " " + Path("make.py") + " " + FFolder.string()), "");
    const std::string lead = "a program the archive was appended to\n" + std::string(1000, '#');
    WriteFile(Path("lead.bin"), lead);
    if (zipTool) {
        WriteFile(Path("s1.txt"), std::string(300, 's'));
        WriteFile(Path("s2.txt"), "stub two");
        WriteFile(Path("p1.txt"), RandomBytes(700, 501));
        WriteFile(Path("p2.txt"), std::string(900, 'p'));
        WriteFile(Path("a.txt"), RandomBytes(3000, 502));
        WriteFile(Path("b.txt"), std::string(2000, 'b'));
        ASSERT_EQ(Shell("cd '" + FFolder.string() + "' && zip -q zip-empty.zip a.txt && zip -q -d zip-empty.zip a.txt && "
                        "zip -q zip-stub.zip s1.txt s2.txt && zip -q zip-payload.zip p1.txt p2.txt && "
                        "cat a.txt | zip -q - - | cat > zip-pipe.zip && zip -q -fz zip-zip64.zip a.txt b.txt && "
                        "cat lead.bin zip-stub.zip > zip-sfx.zip && zip -q -A zip-sfx.zip"),
                  "");
    }
    // Written by the engine.
    const auto engineArchive = [&](const std::string& AName, const std::vector<std::pair<std::string, std::string>>& AMembers,
                                   const std::string& ALastComment = {}) {
        Fw::TZipFile z;
        z.Open(Path(AName), Fw::TZipMode::zmWrite);
        for (const auto& [name, data] : AMembers) z.Add(data.data(), data.size(), name);
        if (!ALastComment.empty()) z.FileInfos().back().FileComment = ALastComment;
        z.Close();
    };
    engineArchive("engine-stub.zip", {{"s1.txt", RandomBytes(500, 503)}, {"s2.txt", "stub two"}});
    engineArchive("engine-payload.zip", {{"p1.txt", RandomBytes(600, 504)}, {"p2.txt", std::string(400, 'p')}});
    engineArchive("engine-locator.zip", {{"a.txt", RandomBytes(800, 505)}, {"b.txt", std::string(300, 'b')}},
                  std::string("PK\x06\x07", 4) + std::string(16, '\0'));
    // An archive begun empty and appended to, as an earlier version left a
    // package's file after its first store.
    engineArchive("engine-begun-empty.zip", {});
    {
        Fw::TFileStream file(Path("engine-begun-empty.zip"), Fw::fmOpenReadWrite);
        Fw::TZipFile z;
        z.Open(file, Fw::TZipMode::zmAppend);
        z.Add(std::vector<std::uint8_t>(200, 'o'), "old.txt");
        z.Close();
    }
    {
        Fw::TZipFile source;
        source.Open(Path("py-pipe.zip"), Fw::TZipMode::zmRead);
        Fw::TZipFile z;
        z.Open(Path("engine-pipe.zip"), Fw::TZipMode::zmWrite);
        z.CopyMembers(source, {0, 1, 2});
        z.Close();
    }

    const auto cat = [&](const std::vector<std::string>& AParts) {
        std::string bytes;
        for (const std::string& part : AParts) bytes += ReadFile(Path(part));
        return bytes;
    };
    // Two stores through an archive of the engine's assets (the first into
    // the archive as the row made it), the second going in behind the
    // first.
    const auto twoStores = [&](const std::string& AFile) {
        TManagerPtr manager = NewManager();
        TTavolinArchiveReference* ref = manager->Archives()->CreateArchiveByFilename(AFile);
        ref->AddFromMemory("first store", 11, "one.txt");
        ref->AddFromMemory("second store", 12, "two.txt");
        ref->DecRef();
    };
    // An update in place, and a store through an archive of the assets.
    const auto updates = [&](const std::string& AFile) {
        std::string messages;
        messages += Message([&] {
            Fw::TZipFile z;
            z.Open(AFile, Fw::TZipMode::zmReadWrite);
            z.Add(std::vector<std::uint8_t>{1, 2, 3}, "added.txt");
            z.Close();
        });
        messages += "\n" + Message([&] {
            TManagerPtr manager = NewManager();
            TTavolinArchiveReference* ref = manager->Archives()->CreateArchiveByFilename(AFile);
            try {
                ref->AddFromMemory("store", 5, "added.txt");
            } catch (...) {
                ref->DecRef();
                throw;
            }
            ref->DecRef();
        });
        return messages;
    };
    const auto compact = [&](const std::string& AFile) {
        Fw::TZipFile z;
        z.Open(AFile, Fw::TZipMode::zmReadWrite);
        Fw::ZipFileCompact(z);
        z.Close();
    };
    const auto addOne = [&](const std::string& AFile) {
        Fw::TZipFile z;
        z.Open(AFile, Fw::TZipMode::zmReadWrite);
        z.Add(std::vector<std::uint8_t>{1, 2, 3}, "added.txt");
        z.Close();
    };
    using TNames = std::vector<std::string>;
    const TNames stubs = {"s1.txt", "s2.txt"}, payloads = {"p1.txt", "p2.txt"}, stored = {"one.txt", "two.txt"};
    const TNames abc = {"a.txt", "b.txt", "c.txt"}, ab = {"a.txt", "b.txt"};
    const TNames abAdded = {"a.txt", "b.txt", "added.txt"}, abcAdded = {"a.txt", "b.txt", "c.txt", "added.txt"};
    const TNames acAdded = {"a.txt", "c.txt", "added.txt"};
    enum class TAct { Stores, StoresInMemory, Updates, Compact, Add };
    const struct {
        std::string What;
        bool Zip;                     // written by the zip tool
        std::string Bytes;            // the file as the row starts (none: no file)
        TAct Act;
        TNames Engine;                // what the engine reads after
        std::optional<TNames> Others; // what Python and unzip read, when not that
        bool Refused = false;         // the updates are refused, the file kept
        const char* Spans = nullptr;  // the archive whose members' bytes it keeps ("": its own)
    } rows[] = {
        {"empty/engine", false, "", TAct::Stores, stored, {}, false, nullptr},
        {"empty/python", false, cat({"py-empty.zip"}), TAct::Stores, stored, {}, false, nullptr},
        {"empty/zip", true, zipTool ? cat({"zip-empty.zip"}) : "", TAct::Stores, stored, {}, false, nullptr},
        {"begun empty by an earlier version/engine", false, cat({"engine-begun-empty.zip"}), TAct::Stores,
         {"old.txt", "one.txt", "two.txt"}, {}, false, nullptr},
        {"empty/engine, in memory", false, cat({"py-empty.zip"}), TAct::StoresInMemory, stored, {}, false, nullptr},
        {"appended/engine", false, cat({"engine-stub.zip", "engine-payload.zip"}), TAct::Updates, payloads, {}, true, nullptr},
        {"appended/python", false, cat({"py-stub.zip", "py-payload.zip"}), TAct::Updates, payloads, {}, true, nullptr},
        {"appended/zip", true, zipTool ? cat({"zip-stub.zip", "zip-payload.zip"}) : "", TAct::Updates, payloads, {}, true, nullptr},
        {"appended to a program/zip", true, zipTool ? cat({"zip-sfx.zip", "zip-payload.zip"}) : "", TAct::Updates, payloads, {}, true, nullptr},
        {"behind/engine", false, cat({"engine-stub.zip", "lead.bin", "engine-payload.zip"}), TAct::Updates, payloads, {}, true, nullptr},
        {"behind/python", false, cat({"py-stub.zip", "lead.bin", "py-payload.zip"}), TAct::Updates, payloads, {}, true, nullptr},
        {"behind/zip", true, zipTool ? cat({"zip-stub.zip", "lead.bin", "zip-payload.zip"}) : "", TAct::Updates, payloads, {}, true, nullptr},
        {"zip64 descriptors/engine", false, cat({"engine-pipe.zip"}), TAct::Compact, abc, {}, false, "py-pipe.zip"},
        {"zip64 descriptors/python", false, cat({"py-pipe.zip"}), TAct::Compact, abc, {}, false, ""},
        {"zip64 descriptors/zip", true, zipTool ? cat({"zip-pipe.zip"}) : "", TAct::Compact, {"-"}, {}, false, ""},
        {"zip64 behind bytes/python", false, cat({"lead.bin", "py-zip64.zip"}), TAct::Add, abcAdded, {}, false, nullptr},
        {"zip64 behind bytes/zip", true, zipTool ? cat({"lead.bin", "zip-zip64.zip"}) : "", TAct::Add, abAdded, {}, false, nullptr},
        {"locator's signature behind bytes/engine", false, cat({"lead.bin", "engine-locator.zip"}), TAct::Add, abAdded, {}, false, nullptr},
        {"locator's signature behind bytes/python", false, cat({"lead.bin", "py-locator.zip"}), TAct::Add, acAdded, {}, false, nullptr},
    };
    struct TDone {
        std::string Before, After;
        TToolReading Engine;
    };
    std::vector<TDone> done(std::size(rows));
    std::vector<std::string> files;
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        const auto& row = rows[r];
        if (row.Zip && !zipTool) continue;
        SCOPED_TRACE(row.What);
        const std::string before = Path("row" + std::to_string(r) + ".before.zip"),
                          after = Path("row" + std::to_string(r) + ".zip");
        if (!row.Bytes.empty()) {
            WriteFile(before, row.Bytes);
            WriteFile(after, row.Bytes);
            files.push_back(before);
        }
        switch (row.Act) {
            case TAct::Stores: twoStores(after); break;
            case TAct::StoresInMemory: {
                TManagerPtr manager = NewManager();
                Fw::TMemoryStream source;
                source.WriteBuffer(row.Bytes.data(), static_cast<std::int64_t>(row.Bytes.size()));
                source.SetPosition(0);
                TTavolinArchiveReference* mem = manager->Archives()->CreateArchiveByStream("m", &source);
                mem->AddFromMemory("first store", 11, "one.txt");
                mem->AddFromMemory("second store", 12, "two.txt");
                auto* held = dynamic_cast<Fw::TMemoryStream*>(mem->Stream());
                ASSERT_NE(held, nullptr);
                WriteFile(after, std::string(reinterpret_cast<const char*>(held->Memory()),
                                             static_cast<std::size_t>(held->Size())));
                mem->DecRef();
                break;
            }
            case TAct::Updates: {
                const std::string messages = updates(after);
                EXPECT_EQ(messages.find("(no exception)"), std::string::npos) << messages;
                EXPECT_NE(messages.find("cannot be updated"), std::string::npos) << messages;
                break;
            }
            case TAct::Compact: EXPECT_EQ(Message([&] { compact(after); }), "(no exception)"); break;
            case TAct::Add: EXPECT_EQ(Message([&] { addOne(after); }), "(no exception)"); break;
        }
        done[r].Before = row.Bytes;
        done[r].After = ReadFile(after);
        done[r].Engine = EngineReading(after);
        files.push_back(after);
        if (row.Refused) {
            EXPECT_TRUE(done[r].After == row.Bytes) << "the file changed";
        }
        if (row.Spans != nullptr) {
            std::map<std::string, std::string> kept, spans;
            EXPECT_EQ(Message([&] {
                          kept = MemberSpans(*row.Spans != '\0' ? Path(row.Spans) : before);
                          spans = MemberSpans(after);
                      }),
                      "(no exception)");
            EXPECT_EQ(spans, kept);
        }
        for (const auto& e : fs::directory_iterator(FFolder)) {
            EXPECT_NE(e.path().filename().string().rfind(".row", 0), 0u) << "left behind: " << e.path();
        }
    }
    const TToolReadings others = ToolReadings(files, FFolder);
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        const auto& row = rows[r];
        if (row.Zip && !zipTool) continue;
        SCOPED_TRACE(row.What);
        const std::string after = Path("row" + std::to_string(r) + ".zip");
        EXPECT_EQ(done[r].Engine.Names, row.Engine);
        EXPECT_TRUE(done[r].Engine.Whole);
        const TNames othersRead = row.Others.value_or(row.Engine);
        // What the engine wrote reads alike for every reader (bsdtar lists
        // the members in their order in the file, the others in the
        // directory's); what it only read, as Python and unzip read it (or,
        // behind an archive, as the archive before the bytes).
        for (const auto& [reader, reading] : others.at(after)) {
            SCOPED_TRACE(reader);
            if (row.Refused && reader != "python" && reader != "unzip") continue;
            std::optional<TNames> names = reading.Names;
            TNames expected = othersRead;
            if (reader == "bsdtar" && names.has_value()) {
                std::sort(names->begin(), names->end());
                std::sort(expected.begin(), expected.end());
            }
            EXPECT_EQ(names, expected);
            EXPECT_TRUE(reading.Whole);
        }
        // Where Python and unzip agree on the row's archive, they read it as
        // the engine did before it acted (its first store makes it). They
        // need not agree: a later Python refuses a zip64 locator's
        // signature in a comment behind leading bytes, which unzip and
        // earlier ones read past.
        if (row.Act == TAct::Stores || row.Act == TAct::StoresInMemory) continue;
        TNames read = othersRead;
        if (row.Act == TAct::Add) read.pop_back();
        const auto& before = others.at(Path("row" + std::to_string(r) + ".before.zip"));
        if (before.count("python") != 0 && before.count("unzip") != 0 &&
            before.at("python").Names != before.at("unzip").Names)
            continue;
        for (const char* reader : {"python", "unzip"}) {
            if (before.count(reader) != 0) {
                EXPECT_EQ(before.at(reader).Names, read) << reader << " before";
            }
        }
    }
}


// Every kind of store leaves a package file that every installed reader
// (Python, unzip, bsdtar, 7-Zip and the engine) reads alike: names, sizes
// and bytes. Stores that drop the entry the file starts with (a group's,
// a cleared group's) leave no old archive at the start, which 7-Zip would
// read from there; a store into a package of 65,537 entries (more than the
// plain form holds) is refused with the file kept byte for byte.
TEST_F(Package, EveryKindOfStoreReadsAlikeInEveryReader) {
    const std::string first = std::string(64, 'o'), later = RandomBytes(1064, 77);
    for (int i = 0; i < 3; ++i) WriteFile(Path("note" + std::to_string(i) + ".txt"), i == 0 ? first : RandomBytes(64, 70 + i));
    WriteFile(Path("extra.txt"), RandomBytes(300, 80));
    WriteFile(Path("\xC3\xB1" "and\xC3\xBA.txt"), RandomBytes(200, 81));
    // The package as its first stores leave it.
    const auto made = [&](const std::string& AFile) {
        TManagerPtr manager = NewManager();
        TTavolinAssetsPackage* package = manager->AddEmptyPackage("items");
        package->SetFilename(AFile);
        for (int i = 0; i < 3; ++i) package->AddAssetFromFile(Path("note" + std::to_string(i) + ".txt"));
    };
    const auto reimport = [&](TTavolinAssetsPackage* APackage, const std::string& AName, const std::string& ABytes) {
        Fw::TMemoryStream data;
        data.WriteBuffer(ABytes.data(), static_cast<std::int64_t>(ABytes.size()));
        data.SetPosition(0);
        APackage->GetGroup("MISC")->FindAssetByFilename(AName, false)->ImportFromStream(AName, &data, {});
    };
    const auto groupStore = [](TTavolinAssetsPackage* APackage) {
        APackage->GetGroup("MISC")->SaveToArchive(APackage->Archive());
    };
    const auto saved = [](TTavolinAssetsPackage* APackage, const std::string& AFile) {
        Fw::TMemoryStream out;
        APackage->SaveToStream(out);
        WriteFile(AFile, std::string(reinterpret_cast<const char*>(out.Memory()), static_cast<std::size_t>(out.Size())));
    };
    // Each row acts on the package loaded from its file (or, in memory,
    // from the file's bytes, and writes the package's bytes to the file).
    const struct {
        std::string What;
        bool InMemory;
        std::function<void(TTavolinAssetsPackage*, const std::string&)> Act;
    } rows[] = {
        {"an asset added", false, [&](TTavolinAssetsPackage* p, const std::string&) { p->AddAssetFromFile(Path("extra.txt")); }},
        {"an asset of a name not in ASCII added", false,
         [&](TTavolinAssetsPackage* p, const std::string&) { p->AddAssetFromFile(Path("\xC3\xB1" "and\xC3\xBA.txt")); }},
        {"an asset imported again", false,
         [&](TTavolinAssetsPackage* p, const std::string&) { reimport(p, "note0.txt", later); }},
        {"the group stored", false, [&](TTavolinAssetsPackage* p, const std::string&) { groupStore(p); }},
        {"an asset imported again, then the group stored", false,
         [&](TTavolinAssetsPackage* p, const std::string&) {
             reimport(p, "note0.txt", later);
             groupStore(p);
         }},
        {"the group stored, then an asset added", false,
         [&](TTavolinAssetsPackage* p, const std::string&) {
             groupStore(p);
             p->AddAssetFromFile(Path("extra.txt"));
         }},
        {"the group cleared with its entries, then an asset added", false,
         [&](TTavolinAssetsPackage* p, const std::string&) {
             p->ClearGroup(p->GetGroupIndex("MISC"), true);
             p->AddAssetFromFile(Path("extra.txt"));
         }},
        {"saved to its own file", false, [&](TTavolinAssetsPackage* p, const std::string& f) { p->SaveToFile(f); }},
        {"saved to a stream", false, [&](TTavolinAssetsPackage* p, const std::string& f) {
             reimport(p, "note1.txt", later);
             saved(p, f);
         }},
        {"in memory: an asset imported again", true,
         [&](TTavolinAssetsPackage* p, const std::string& f) {
             reimport(p, "note0.txt", later);
             saved(p, f);
         }},
        {"in memory: the group stored", true,
         [&](TTavolinAssetsPackage* p, const std::string& f) {
             groupStore(p);
             saved(p, f);
         }},
        {"in memory: an asset imported again, then the group stored", true,
         [&](TTavolinAssetsPackage* p, const std::string& f) {
             reimport(p, "note0.txt", later);
             groupStore(p);
             saved(p, f);
         }},
    };
    std::vector<std::string> files;
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        const auto& row = rows[r];
        SCOPED_TRACE(row.What);
        const std::string file = Path("row" + std::to_string(r) + ".zip");
        made(file);
        TManagerPtr manager = NewManager();
        TTavolinAssetsPackage* package = nullptr;
        std::unique_ptr<Fw::TMemoryStream> bytes;
        if (row.InMemory) {
            const std::string held = ReadFile(file);
            bytes = std::make_unique<Fw::TMemoryStream>();
            bytes->WriteBuffer(held.data(), static_cast<std::int64_t>(held.size()));
            bytes->SetPosition(0);
            package = manager->AddEmptyPackage("items");
            package->LoadFromStream(*bytes);
        } else {
            package = manager->LoadPackageFromFile(file);
        }
        EXPECT_EQ(Message([&] { row.Act(package, file); }), "(no exception)");
        files.push_back(file);
    }
    const auto others = TavolinTest::OtherZipReadings(files, FFolder);
    for (std::size_t r = 0; r < std::size(rows); ++r) {
        SCOPED_TRACE(rows[r].What);
        ASSERT_EQ(others.count(files[r]), 1u);
        EXPECT_EQ(TavolinTest::ZipReadersDiffer(others.at(files[r]), TavolinTest::EngineZipReading(files[r])), "");
    }

    // More entries than the plain form holds: every store is refused, the
    // file kept.
    ASSERT_EQ(Shell(Python() + " -c \"import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                               "    [z.writestr('filler/%05d.txt' % i, b'x') for i in range(65537)]\" " + Path("many.zip")),
              "");
    const std::string many = ReadFile(Path("many.zip"));
    for (const bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "saved whole" : "an asset added");
        const std::string message = Message([&] {
            TManagerPtr manager = NewManager();
            TTavolinAssetsPackage* package = manager->LoadPackageFromFile(Path("many.zip"));
            if (whole)
                package->SaveToFile(Path("many.zip"));
            else
                package->AddAssetFromFile(Path("extra.txt"));
        });
        EXPECT_NE(message.find("65535"), std::string::npos) << message;
        EXPECT_TRUE(ReadFile(Path("many.zip")) == many);
    }
}

}  // namespace

}  // namespace PackageTestFile
