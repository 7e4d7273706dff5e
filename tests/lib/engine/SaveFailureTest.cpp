/*
 * Runs a table of savers through one check. The test first builds the objects to be saved, then
 * each row saves twice over a file with known content: under a file size limit, where it must
 * raise, and without it, where it must succeed. The rows' lambdas refer to the test's locals, so
 * those are declared before the table, and each lambda must be able to run again after failing.
 * The saves folder holds just the current row's file, which lets a listing reveal leftovers.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/graphics/Bitmap.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Zip.h"
#include "lib/Tavolin.Modules.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/Tavolin.Imaging.DDS.h"
#include "lib/formats/Tavolin.Imaging.TGA.h"
#include "lib/formats/Tavolin.Imaging.h"
#include "lib/formats/tvx/Tavolin.JSON.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.System.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.Writer.h"
#include "lib/gameplay/Tavolin.Utils.Inventory.h"
#include "lib/gameplay/Tavolin.Utils.SkillSystem.h"
#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "support/FileSizeLimit.h"
#include "support/TestFiles.h"

// Every save that replaces a file, on a file system that refuses its bytes
// (the file size limit stands in for a full disk): the save fails naming
// the file and the reason, the file it was to replace stays byte for byte,
// and no temporary is left beside it. The same save without the limit then
// replaces the file. (The sky box's configuration file, whose control needs
// the GL context, is checked the same way with the sky box.)
namespace SaveFailureTestFile {

using namespace Tavolin;
namespace fs = std::filesystem;
using TavolinTest::ReadFile;
using TavolinTest::WriteFile;

// One row of the table. Save has to raise on failure, since a saver that only returned false would
// give no message to check. Previous is replaced only when the saver needs a readable file to
// start from, as the texture row does.
struct TSaver {
    const char* What;
    std::string FileName;                                  // in the save folder
    std::function<void(const std::string& APath)> Save;   // saves over APath
    std::string Previous = "the previous file, which a failed save must leave as it was\r\n";
};

// Sorted because directory_iterator gives no fixed order and the result is compared as a whole.
std::vector<std::string> NamesIn(const fs::path& AFolder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(AFolder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The message of what ASave raises.
std::string FailureOf(const std::function<void()>& ASave) {
    try {
        ASave();
    } catch (const std::exception& e) {
        return e.what();
    }
    // Contains neither the path nor the reason, so a save that raises nothing fails both message
    // checks.
    return "<no exception>";
}

TEST(SaveFailure, EverySaveThatReplacesAFileKeepsItWhenTheWriteFails) {
    Tavolin::StartModules();
    struct TStop {
        ~TStop() { Tavolin::StopModules(); }
    } stop;
    const fs::path root = fs::temp_directory_path() / ("tavolin-save-failure-" + std::to_string(::getpid()));
    // Sources stay outside the saves folder, because the listing there must show the saved file
    // alone.
    const fs::path folder = root / "saves";
    fs::create_directories(folder);
    fs::create_directories(root / "sources");
    struct TRemove {
        fs::path Folder;
        ~TRemove() {
            std::error_code ec;
            fs::remove_all(Folder, ec);
        }
    } remove{root};

    // What the savers save.
    TKw_XmlDocument document;
    document.loadFromString(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><settings volume=\"0.8\"><name>x</name></settings>");
    Fw::TObjectPtr<TTavolinDialogueSystem> dialogues(Fw::Create<TTavolinDialogueSystem>(nullptr));
    dialogues->SetId("talks");
    Fw::TObjectPtr<TTavolinInventory> inventory(Fw::Create<TTavolinInventory>(nullptr));
    Fw::TObjectPtr<TTavolinSkillSystem> skills(Fw::Create<TTavolinSkillSystem>(nullptr));
    TModelDef model(nullptr, nullptr);
    TDynImageDataArray images;
    images.resize(1);
    CreateImageData(8, 8, TImageDataFormat::A8R8G8B8, images[0]);
    // Frees the pixel data even when the test leaves early. It holds a reference, so it must be
    // declared after the array.
    struct TFree {
        TDynImageDataArray& Images;
        ~TFree() { FreeImageDataArray(Images); }
    } freeImages{images};
    TDDSFileFormat dds;
    TTargaFileFormat targa;
    Fw::TObjectPtr<TTavolinAssetsManager> manager(Fw::Create<TTavolinAssetsManager>(nullptr));
    TTavolinAssetsPackage* package = manager->AddEmptyPackage("p");
    WriteFile((root / "sources/notes.txt").string(), "notes of the package\n");
    package->AddAssetFromFile((root / "sources/notes.txt").string());
    // Kept in memory, so the extracting row reads its archive without a file and only the
    // extracted member meets the limit.
    Fw::TMemoryStream archive;
    {
        Fw::TZipFile zip;
        zip.Open(archive, Fw::TZipMode::zmWrite);
        zip.Add(std::vector<std::uint8_t>(300, 'z'), "member.bin");
        zip.Close();
    }
    // A picture larger than the limit below, which LimitTextureSize scales
    // down and saves over itself.
    Fw::TBitmap large(64, 64);
    Fw::TMemoryStream largePng;
    large.SaveToStream(largePng, Fw::TBitmapFileFormat::PNG);
    // These bytes are the texture row's previous file: LimitTextureSize has to find a real 64 by
    // 64 picture there before it can shrink it to fit 8 by 8.
    const std::string largeBytes(reinterpret_cast<const char*>(largePng.Memory()),
                                 static_cast<std::size_t>(largePng.Size()));

    // Where a row wraps its save in EXPECT_TRUE, an exception leaves before the result is tested,
    // so the returned value counts only in the save without the limit.
    const TSaver savers[] = {
        {"XML document", "settings.xml", [&](const std::string& p) { document.saveToFile(p); }},
        {"dialogue writer", "talks.xml",
         [&](const std::string& p) { TTavolinDialogueWriter().SaveToFile(dialogues.get(), p); }},
        {"dialogue system", "talks.dlg", [&](const std::string& p) { dialogues->SaveToFile(p); }},
        {"inventory", "bag.xml", [&](const std::string& p) { inventory->SaveToFile(p); }},
        {"skill system", "skills.xml", [&](const std::string& p) { skills->SaveToFile(p); }},
        {"model file", "crate.tvx",
         [&](const std::string& p) {
             TTavolinTVXExporter::SaveModelDefToFile(&model, p, TTavolinTVXFormat::JSONFormat, {});
         }},
        {"DDS picture", "wood.dds", [&](const std::string& p) { EXPECT_TRUE(dds.SaveToFile(p, images)); }},
        {"Targa picture", "wood.tga", [&](const std::string& p) { EXPECT_TRUE(targa.SaveToFile(p, images)); }},
        {"PNG picture", "wood.png", [&](const std::string& p) { Fw::TBitmap(4, 4).SaveToFile(p); }},
        {"JPEG picture", "wood.jpg", [&](const std::string& p) { Fw::TBitmap(4, 4).SaveToFile(p); }},
        {"BMP picture", "wood.bmp", [&](const std::string& p) { Fw::TBitmap(4, 4).SaveToFile(p); }},
        {"texture scaled down in place", "big.png",
         [&](const std::string& p) { EXPECT_TRUE(TTavolinLoader::LimitTextureSize(p, Fw::TPoint{8, 8})); },
         largeBytes},
        {"memory stream", "block.bin",
         [&](const std::string& p) {
             Fw::TMemoryStream block;
             block.WriteBuffer(std::string(100, 'b').data(), 100);
             block.SaveToFile(p);
         }},
        {"asset package", "package.zip", [&](const std::string& p) { package->SaveToFile(p); }},
        {"zip archive written", "archive.zip",
         [&](const std::string& p) {
             Fw::TZipFile zip;
             zip.Open(p, Fw::TZipMode::zmWrite);
             zip.Add(std::vector<std::uint8_t>(300, 'a'), "a.bin");
             zip.Close();
         }},
        {"zip member extracted", "member.bin",
         [&](const std::string& p) {
             Fw::TZipFile zip;
             // The save runs twice on the same stream, so it has to go back to the start before
             // each reading.
             archive.SetPosition(0);
             zip.Open(archive, Fw::TZipMode::zmRead);
             // Extract is given a folder and names the file after the member, so this row's
             // FileName has to be member.bin as well.
             zip.Extract("member.bin", fs::path(p).parent_path().string(), false);
         }},
    };
    for (const TSaver& s : savers) {
        SCOPED_TRACE(s.What);
        const std::string path = (folder / s.FileName).string();
        // Written before the limit applies, as the default text is itself longer than 16 bytes.
        WriteFile(path, s.Previous);
        const std::string failure = FailureOf([&] {
            // The limit lasts for this lambda only, even when the save raises; it is gone before
            // the file is read back and before the second save.
            TavolinTest::TFileSizeLimit limit(16);
            s.Save(path);
        });
        // The quotes tie the match to the whole path of the target, so a message naming a
        // temporary with a longer name does not pass.
        EXPECT_NE(failure.find("\"" + path + "\""), std::string::npos) << failure;
        // The system's text for EFBIG, the error a write past the file size limit gives.
        EXPECT_NE(failure.find("File too large"), std::string::npos) << failure;
        EXPECT_EQ(ReadFile(path), s.Previous);
        EXPECT_EQ(NamesIn(folder), std::vector<std::string>{s.FileName});

        // Without the limit the same save replaces the file.
        EXPECT_NO_THROW(s.Save(path));
        const std::string saved = ReadFile(path);
        EXPECT_FALSE(saved.empty());
        EXPECT_NE(saved, s.Previous);
        EXPECT_EQ(NamesIn(folder), std::vector<std::string>{s.FileName});
        // Otherwise the next row's listing would hold two names.
        fs::remove(path);
    }
}

}  // namespace SaveFailureTestFile
