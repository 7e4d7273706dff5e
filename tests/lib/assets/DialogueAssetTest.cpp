// Dialogue assets: the dialogue system built from the payload on first
// request, kept by the asset and freed with it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.Reader.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.System.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"

using namespace Tavolin;
namespace fs = std::filesystem;

namespace {

using TManagerPtr = Fw::TObjectPtr<TTavolinAssetsManager>;

// One dialogue with a question "q" and a nested answer "a". The question's only text is in de-de,
// the same language as default-lang, and the tests read back that text and the id "talk".
const char* const Talk =
    "<?xml version=\"1.0\"?><dialogues id=\"talk\" default-lang=\"de-de\"><dialogue id=\"d\"><items>"
    "<item id=\"q\" kind=\"question\"><text type=\"multilingual\"><lang id=\"de-de\"><![CDATA[Na?]]></lang></text>"
    "<items><item id=\"a\" kind=\"answer\" /></items></item></items></dialogue></dialogues>";

// Two systems are compared through their saved form, since systems built by different managers
// never share a pointer. The bytes are copied out before the local stream goes.
std::string SaveText(TTavolinDialogueSystem* ASystem) {
    Fw::TMemoryStream stream;
    ASystem->SaveToStream(&stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

// Clearing first matters when a broken payload is replaced: a shorter text would otherwise leave
// old bytes behind it. The write leaves the position at the end, so the asset has to find the
// start of its payload itself.
void SetPayload(TTavolinDialogueAsset& AAsset, const std::string& AText) {
    AAsset.Stream()->Clear();
    AAsset.Stream()->WriteBuffer(AText.data(), static_cast<std::int64_t>(AText.size()));
}

class DialogueAsset : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time out of each other's folder;
        // tests within one process reuse it, hence the removal first.
        FFolder = fs::temp_directory_path() / ("tavolin-dlg-" + std::to_string(::getpid()));
        fs::remove_all(FFolder);
        fs::create_directories(FFolder);
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the teardown.
        fs::remove_all(FFolder, ec);
    }
    std::string Path(const std::string& AName) const { return (FFolder / AName).string(); }
    fs::path FFolder;
};

}  // namespace

TEST_F(DialogueAsset, BuiltOnceFromThePayloadAndSavedWithThePackage) {
    {
        // The inner block closes the file, so its bytes are on disk before the package imports it.
        std::ofstream out(Path("talk.dlg"), std::ios::binary);
        out << Talk;
    }
    // Both outlive the first manager, to find the asset again and compare it after the reload.
    Fw::TGUID id;
    std::string expected;
    {
        TManagerPtr manager(Fw::Create<TTavolinAssetsManager>(nullptr));
        TTavolinAssetsPackage* package = manager->AddEmptyPackage("talks");
        auto* asset = dynamic_cast<TTavolinDialogueAsset*>(package->AddAssetFromFile(Path("talk.dlg")));
        ASSERT_NE(asset, nullptr);
        id = asset->Id();
        TTavolinDialogueSystem* system = asset->DialogueSystem();
        ASSERT_NE(system, nullptr);
        // The same pointer shows that a second request does not build again.
        EXPECT_EQ(asset->DialogueSystem(), system);
        EXPECT_EQ(system->Owner(), nullptr);
        EXPECT_EQ(system->Id(), "talk");
        EXPECT_EQ(system->Dialogues()->Items(0)->FindItem("q")->GetCurrentText(), "Na?");
        expected = SaveText(system);
        package->SaveToFile(Path("talks.zip"));
    }
    // With the source gone, only the archive can supply the payload.
    fs::remove(Path("talk.dlg"));
    TManagerPtr manager(Fw::Create<TTavolinAssetsManager>(nullptr));
    TTavolinAssetsPackage* package = manager->LoadPackageFromFile(Path("talks.zip"));
    ASSERT_NE(package, nullptr);
    auto* asset = dynamic_cast<TTavolinDialogueAsset*>(package->GetGroup("DIALOGUE")->GetAssetFromId(id));
    ASSERT_NE(asset, nullptr);
    ASSERT_NE(asset->DialogueSystem(), nullptr);
    EXPECT_EQ(SaveText(asset->DialogueSystem()), expected);
}

TEST_F(DialogueAsset, EmptyAndBrokenPayloads) {
    TTavolinDialogueAsset empty;
    EXPECT_EQ(empty.DialogueSystem(), nullptr);
    EXPECT_EQ(empty.DialogueSystem(), nullptr);

    // A payload that does not load raises on every read and keeps nothing.
    struct Case {
        const char* Payload;
        bool ParseError;
    };
    // The first text ends with elements still open and fails in the XML parser; the second parses,
    // but its root is an inventory, which the dialogue reader refuses.
    const Case cases[] = {{"<?xml?><dialogues><dialogue>", true}, {"<?xml?><inventory />", false}};
    for (const Case& c : cases) {
        TTavolinDialogueAsset broken;
        SetPayload(broken, c.Payload);
        // The second read would return a half-built system if the first failure had kept one.
        for (int read = 0; read < 2; ++read) {
            if (c.ParseError) {
                EXPECT_THROW(broken.DialogueSystem(), EKw_XmlParseError) << c.Payload;
            } else {
                EXPECT_THROW(broken.DialogueSystem(), ETavolinDialogueReaderException) << c.Payload;
            }
        }
        // A repaired payload loads.
        SetPayload(broken, Talk);
        EXPECT_NE(broken.DialogueSystem(), nullptr);
    }
}

TEST_F(DialogueAsset, ASystemFreedByTheCallerIsHeardOf) {
    auto* asset = new TTavolinDialogueAsset();
    SetPayload(*asset, Talk);
    TTavolinDialogueSystem* first = asset->DialogueSystem();
    ASSERT_NE(first, nullptr);
    first->Free();
    // The asset must have dropped its pointer by now, or this would return freed memory. The
    // pointers are not compared, as the new system may get the old address.
    TTavolinDialogueSystem* second = asset->DialogueSystem();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Id(), "talk");
    asset->Free();  // frees the second system with it (LeakSanitizer watches)
}
