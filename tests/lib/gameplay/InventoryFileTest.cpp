/*
 * Checks how an inventory is written to and read from its XML form. FillGolden builds an inventory
 * in code, SaveText and LoadText pass it through memory streams, and the tests compare the outcome
 * with the literal kGolden text or with a second save. The golden test also hands the document to
 * xmllint and to a small Python script through a shell, so both programs have to be installed.
 * Further tests cover absent attributes, failed loads, file names and cloning, and texts full of
 * markup. Files are written below the gtest temp directory.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/rtl/Streams.h"
#include "lib/gameplay/Tavolin.Utils.Inventory.h"
#include "support/TestFiles.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace InventoryFileTestFile {

using namespace Tavolin;
using TavolinTest::ReadFile;
using TavolinTest::WriteFile;
using TavolinTest::Shell;

namespace {

using TInventoryPtr = Fw::TObjectPtr<TTavolinInventory>;

TInventoryPtr NewInventory() { return TInventoryPtr(Fw::Create<TTavolinInventory>(nullptr)); }

// The string is built from the stream's start and size, not as a C string, because the buffer is
// not known to end in a zero. The bytes are copied before the local stream goes away.
std::string SaveText(TTavolinInventory& AInventory) {
    Fw::TMemoryStream stream;
    AInventory.SaveToStream(&stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

// Writing leaves the stream position behind the last byte, so it is set back to 0 before the load;
// otherwise the reader would start at the end. An exception from the load passes through to the
// caller, which the failure test relies on.
void LoadText(TTavolinInventory& AInventory, const std::string& AText) {
    Fw::TMemoryStream stream;
    stream.WriteBuffer(AText.data(), static_cast<std::int64_t>(AText.size()));
    stream.SetPosition(0);
    AInventory.LoadFromStream(&stream);
}

// Every kind of item, links pointing forward, two languages.
void FillGolden(TTavolinInventory& AInventory) {
    // Index -1 appends and 0 inserts at the front, so the Axe, added second, is the first view in
    // kGolden.
    AInventory.AddVisualItem(-1, "Sword", "a\\sword-24.png", "sword-64.png", "sword-128.png", "sword.obj");
    // The three empty names still get their elements in the file, written as self-closing tags.
    AInventory.AddVisualItem(0, "Axe", "axe.png", "", "", "");
    TTavolinInventoryGroup* weapons = AInventory.AddGroup("weapons");
    weapons->Name()->Add("en-us", "Weapons");
    weapons->Name()->Add("de-de", "Waffen");
    weapons->SetMaxQuantity(3);
    // A group's weight limit is written with two decimals, 2.5 giving "2.50", while a template's
    // limit of 5 is written as plain "5".
    weapons->SetMaxWeight(2.5f);
    TTavolinInventoryItemTemplate* sword = AInventory.AddItemTemplate("007");
    TTavolinInventoryItemTemplate* better = AInventory.AddItemTemplate("sword+1");
    TTavolinInventoryItemTemplate* ore = AInventory.AddItemTemplate("ore");
    sword->SetGroup(weapons);
    sword->SetUpgradeItem(better);  // a template later in the file
    // This link points to an earlier template and the one before it to a later template, so a load
    // has to resolve both directions.
    better->SetDowngradeItem(sword);
    sword->SetIsPooled(false);
    sword->SetImageIndex(1);
    sword->SetWeight(2.25f);
    sword->Name()->Add("en-us", "Sword & <Shield>");
    // The file stores a parameter as an id and plain text, without its type. These five cover
    // integer, float, boolean, string and 64-bit values, and the reader has to find a type from
    // the text alone.
    sword->Parameters()->Add("damage", Fw::TValue::FromInteger(12));
    sword->Parameters()->Add("range", Fw::TValue::FromFloat(1.5));
    sword->Parameters()->Add("magic", Fw::TValue::FromBoolean(true));
    sword->Parameters()->Add("maker", Fw::TValue::FromString("Smith"));
    sword->Parameters()->Add("serial", Fw::TValue::FromInt64(12345678901LL));
    better->AddDependency(ore, 2);
    // A limit of 0 means no limit, and it is still written out as max-quantity="0".
    ore->SetMaxQuantity(0);
    TTavolinInventoryManufacturer* forge = AInventory.AddManufacturer("forge");
    forge->SetTimeNeeded(1500);
    forge->AddIngredient(ore, 3);
    forge->AddResultItem(sword, 1);
    forge->AddDependency(ore, 1);
    TTavolinInventoryCollectState state = TTavolinInventoryCollectState::None;
    // A collectable takes its id and weight from its template: the ore entry is written with
    // weight 0.5 and the sword entry, id "007", with 2.25.
    AInventory.Collect(ore, 4, state);
    TTavolinInventoryCollectable* mine = AInventory.Collect(sword, state);
    // The name is set on the collected sword alone, so "Mein Schwert" appears under items while
    // the template keeps just its English name.
    mine->Name()->Add("de-de", "Mein Schwert");
}

// The exact bytes a save of FillGolden has to give, including CRLF line ends, tab indents and
// attribute order. Links that are not set have no attribute at all: "ore" has no group,
// upgrade-item or downgrade-item. The path is empty because the inventory has no file name. Any
// change to the writer or to FillGolden has to be mirrored here.
const char* const kGolden =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
    "<inventory path=\"\">\r\n"
    "\t<visual_items>\r\n"
    "\t\t<view id=\"Axe\">\r\n"
    "\t\t\t<image_lod_0>axe.png</image_lod_0>\r\n"
    "\t\t\t<image_lod_1 />\r\n"
    "\t\t\t<image_lod_2 />\r\n"
    "\t\t\t<model_file />\r\n"
    "\t\t</view>\r\n"
    "\t\t<view id=\"Sword\">\r\n"
    "\t\t\t<image_lod_0>a\\sword-24.png</image_lod_0>\r\n"
    "\t\t\t<image_lod_1>sword-64.png</image_lod_1>\r\n"
    "\t\t\t<image_lod_2>sword-128.png</image_lod_2>\r\n"
    "\t\t\t<model_file>sword.obj</model_file>\r\n"
    "\t\t</view>\r\n"
    "\t</visual_items>\r\n"
    "\t<groups>\r\n"
    "\t\t<group id=\"weapons\" enabled=\"True\" max-quantity=\"3\" max-weight=\"2.50\">\r\n"
    "\t\t\t<name>\r\n"
    "\t\t\t\t<lang id=\"en-us\">\r\n"
    "\t\t\t\t\t<![CDATA[Weapons]]>\r\n"
    "\t\t\t\t</lang>\r\n"
    "\t\t\t\t<lang id=\"de-de\">\r\n"
    "\t\t\t\t\t<![CDATA[Waffen]]>\r\n"
    "\t\t\t\t</lang>\r\n"
    "\t\t\t</name>\r\n"
    "\t\t</group>\r\n"
    "\t</groups>\r\n"
    "\t<templates>\r\n"
    "\t\t<template id=\"007\" enabled=\"True\" group=\"weapons\" max-quantity=\"10\" weight=\"2.25\" "
    "max-weight=\"5\" is-pooled=\"False\" upgrade-item=\"sword+1\" image-index=\"1\">\r\n"
    "\t\t\t<name>\r\n"
    "\t\t\t\t<lang id=\"en-us\">\r\n"
    "\t\t\t\t\t<![CDATA[Sword & <Shield>]]>\r\n"
    "\t\t\t\t</lang>\r\n"
    "\t\t\t</name>\r\n"
    "\t\t\t<params>\r\n"
    "\t\t\t\t<param id=\"damage\">12</param>\r\n"
    "\t\t\t\t<param id=\"range\">1.5</param>\r\n"
    "\t\t\t\t<param id=\"magic\">True</param>\r\n"
    "\t\t\t\t<param id=\"maker\">Smith</param>\r\n"
    "\t\t\t\t<param id=\"serial\">12345678901</param>\r\n"
    "\t\t\t</params>\r\n"
    "\t\t\t<dependencies />\r\n"
    "\t\t</template>\r\n"
    "\t\t<template id=\"sword+1\" enabled=\"True\" max-quantity=\"10\" weight=\"0.5\" max-weight=\"5\" "
    "is-pooled=\"True\" downgrade-item=\"007\" image-index=\"-1\">\r\n"
    "\t\t\t<name />\r\n"
    "\t\t\t<params />\r\n"
    "\t\t\t<dependencies>\r\n"
    "\t\t\t\t<in template=\"ore\" quantity=\"2\" />\r\n"
    "\t\t\t</dependencies>\r\n"
    "\t\t</template>\r\n"
    "\t\t<template id=\"ore\" enabled=\"True\" max-quantity=\"0\" weight=\"0.5\" max-weight=\"5\" "
    "is-pooled=\"True\" image-index=\"-1\">\r\n"
    "\t\t\t<name />\r\n"
    "\t\t\t<params />\r\n"
    "\t\t\t<dependencies />\r\n"
    "\t\t</template>\r\n"
    "\t</templates>\r\n"
    "\t<manufacturers>\r\n"
    "\t\t<manufacturer id=\"forge\" enabled=\"True\" time-needed=\"1500\">\r\n"
    "\t\t\t<name />\r\n"
    "\t\t\t<results>\r\n"
    "\t\t\t\t<in template=\"007\" quantity=\"1\" />\r\n"
    "\t\t\t</results>\r\n"
    "\t\t\t<dependencies>\r\n"
    "\t\t\t\t<in template=\"ore\" quantity=\"1\" />\r\n"
    "\t\t\t</dependencies>\r\n"
    "\t\t\t<ingredients>\r\n"
    "\t\t\t\t<in template=\"ore\" quantity=\"3\" />\r\n"
    "\t\t\t</ingredients>\r\n"
    "\t\t</manufacturer>\r\n"
    "\t</manufacturers>\r\n"
    "\t<items>\r\n"
    "\t\t<collectable id=\"ore\" enabled=\"True\" template=\"ore\" quantity=\"4\" weight=\"0.5\">\r\n"
    "\t\t\t<name />\r\n"
    "\t\t\t<params />\r\n"
    "\t\t</collectable>\r\n"
    "\t\t<collectable id=\"007\" enabled=\"True\" template=\"007\" quantity=\"1\" weight=\"2.25\">\r\n"
    "\t\t\t<name>\r\n"
    "\t\t\t\t<lang id=\"de-de\">\r\n"
    "\t\t\t\t\t<![CDATA[Mein Schwert]]>\r\n"
    "\t\t\t\t</lang>\r\n"
    "\t\t\t</name>\r\n"
    "\t\t\t<params />\r\n"
    "\t\t</collectable>\r\n"
    "\t</items>\r\n"
    "</inventory>\r\n";

// Python's reading: every element with its attributes and stripped text.
const char* const kDumpScript = R"PY(
import sys
import xml.etree.ElementTree as ET
def dump(e, depth, out):
    text = (e.text or "").strip(" \t\r\n")
    attrs = "".join(" %s=[%s]" % (k, v) for k, v in e.attrib.items())
    out.append(" " * depth + e.tag + " = [" + text + "]" + attrs)
    for c in e:
        dump(c, depth + 1, out)
out = []
dump(ET.parse(sys.argv[1]).getroot(), 0, out)
with open(sys.argv[2], "w", encoding="utf-8") as f:
    f.write("\n".join(out) + "\n")
)PY";

}  // namespace

// Saves the sample inventory, reloads it, and lets two outside XML parsers read the same text.
TEST(InventoryFile, GoldenDocument) {
    TInventoryPtr inventory = NewInventory();
    FillGolden(*inventory);
    const std::string text = SaveText(*inventory);
    EXPECT_EQ(text, kGolden);

    // Read back and written again: the same bytes, the links resolved.
    TInventoryPtr copy = NewInventory();
    LoadText(*copy, text);
    // A second save compares every attribute and text in one step, as anything the reader dropped
    // or changed would make the two texts differ.
    EXPECT_EQ(SaveText(*copy), text);
    TTavolinInventoryItemTemplate* sword = copy->FindItemTemplate("007");
    ASSERT_NE(sword, nullptr);
    // Pointers are compared, not ids: the link has to lead to the template object inside the copy.
    // "007" stands before "sword+1" in the file, so this link cannot be resolved while "007"
    // itself is being read.
    EXPECT_EQ(sword->UpgradeItem(), copy->FindItemTemplate("sword+1"));
    EXPECT_EQ(copy->FindItemTemplate("sword+1")->DowngradeItem(), sword);
    EXPECT_EQ(sword->Group(), copy->FindGroup("weapons"));
    EXPECT_EQ(copy->FindFirstCollectedItem("007")->Template(), sword);
    // Beyond 32 bits a number reads back as its text (the library's typed values).
    EXPECT_EQ(sword->Parameters()->Items("serial").AsString(), "12345678901");
    EXPECT_TRUE(sword->Parameters()->Items("magic").AsBoolean());
    // The description lists ingredients and results with their quantities. The dependency on one
    // ore is left out, so only ore(3) shows on the left.
    EXPECT_EQ(copy->FindManufacturer("forge")->GetDescriptionString(), "forge: ore(3) => (007(1))");
    EXPECT_EQ(copy->VisualItems()->Count(), 2);

    // Independent readers see the same document.
    const std::string dir = testing::TempDir();
    // gtest's TempDir ends with a path separator, so file names can be appended directly.
    const std::string path = dir + "golden.iff", script = dir + "inventory_dump.py", dump = dir + "inventory_dump.txt";
    WriteFile(path, text);
    WriteFile(script, kDumpScript);
    EXPECT_EQ(Shell("xmllint --noout '" + path + "'"), 0);
    // Asserted, unlike the xmllint check, because the next step reads the dump this script writes.
    // The quotes around each path keep the shell from splitting it at blanks.
    ASSERT_EQ(Shell("python3 '" + script + "' '" + path + "' '" + dump + "'"), 0);
    const std::string seen = ReadFile(dump);
    // The dump indents by one space per level and find looks for a substring, so three leading
    // spaces also match the lang element at depth four. The parser joins the CDATA section into
    // the element text, and the script strips the line break and tabs around it.
    EXPECT_NE(seen.find("   lang = [Sword & <Shield>] id=[en-us]\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("  template = [] id=[007] enabled=[True] group=[weapons] max-quantity=[10] weight=[2.25] "
                        "max-weight=[5] is-pooled=[False] upgrade-item=[sword+1] image-index=[1]\n"),
              std::string::npos)
        << seen;
    EXPECT_NE(seen.find("    param = [12345678901] id=[serial]\n"), std::string::npos) << seen;
    EXPECT_NE(seen.find("   image_lod_0 = [a\\sword-24.png]\n"), std::string::npos) << seen;
}

// Loads a document with absent attributes, unknown element names and links to nothing; none of
// these may make the load fail.
TEST(InventoryFile, ReadingDefaultsAndOddInput) {
    TInventoryPtr inventory = NewInventory();
    LoadText(*inventory,
             "<?xml version=\"1.0\"?><inventory><templates><template id=\"t\"/><thing id=\"a\"/>"
             "<!-- skipped --><template id=\"g\" group=\"nope\"/></templates>"
             "<manufacturers><manufacturer id=\"old\"><result><in template=\"t\"/></result></manufacturer>"
             "<manufacturer id=\"W4-Upgrade\"/></manufacturers>"
             "<items><collectable id=\"x\" template=\"unknown\"/></items></inventory>");
    TTavolinInventoryItemTemplate* t = inventory->FindItemTemplate("t");
    ASSERT_NE(t, nullptr);
    // Absent attributes do not give the values of a template made in code. There the defaults are
    // 10, 0.5, 5 and enabled, as "sword+1" shows in kGolden; here quantity and weights are 0 and
    // the template is disabled.
    EXPECT_EQ(t->MaxQuantity(), 0);
    EXPECT_EQ(t->Weight(), 0.0f);
    EXPECT_EQ(t->MaxWeight(), 0.0f);
    EXPECT_FALSE(t->Enabled());
    // Pooling and the image index do match the defaults of a template made in code.
    EXPECT_TRUE(t->IsPooled());
    EXPECT_EQ(t->ImageIndex(), -1);
    EXPECT_NE(inventory->FindItemTemplate("a"), nullptr);  // any element name makes a template
    // The three are "t", "a" and "g"; the XML comment between them makes no template.
    EXPECT_EQ(inventory->ItemTemplates()->Count(), 3);
    // A group id that matches nothing leaves the link null.
    EXPECT_EQ(inventory->FindItemTemplate("g")->Group(), nullptr);
    TTavolinInventoryManufacturer* old = inventory->FindManufacturer("old");
    EXPECT_EQ(old->TimeNeeded(), 3000);
    // The element is named result here, not results as a save writes it, and is still read. An
    // "in" entry without a quantity counts as 1, hence t(1).
    EXPECT_EQ(old->GetDescriptionString(), "old:  => (t(1))");
    // The kind has no attribute in the file, and a name ending in "-Upgrade" does not change it,
    // so the reader yields NewItem.
    EXPECT_EQ(inventory->FindManufacturer("W4-Upgrade")->Kind(), TManufacturingProcessKind::NewItem);
    // A collectable naming an unknown template: no template at all.
    TTavolinInventoryCollectable* x = inventory->FindFirstCollectedItem("x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->Template(), nullptr);
    EXPECT_EQ(x->Quantity(), 1);
    EXPECT_FALSE(x->IsUpgradable());
    // The unresolved template id is not kept, so the next save no longer holds it.
    EXPECT_EQ(SaveText(*inventory).find("template=\"unknown\""), std::string::npos);
}

// Each inventory is filled before the bad load, so the zero counts at the end show that old
// content was cleared as well as anything read before the failure.
TEST(InventoryFile, FailuresLeaveTheInventoryEmpty) {
    struct TCase {
        const char* Text;
        const char* Message;  // "" : only that it fails
    };
    // The second case shows that the inventory element has to be the root itself; nested in
    // another element it is not found. The third fails on a value that is no number, the last on a
    // document that breaks off.
    const TCase cases[] = {
        {"<?xml version=\"1.0\"?><other/>", "missing \"inventory\" tag in xml"},
        {"<other><inventory/></other>", "missing \"inventory\" tag in xml"},
        {"<?xml version=\"1.0\"?><inventory><groups><group id=\"g\" max-quantity=\"lots\"/></groups></inventory>",
         "Invalid class typecast"},
        {"<?xml version=\"1.0\"?><inventory><templates><template id=\"t\">", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Text);
        TInventoryPtr inventory = NewInventory();
        FillGolden(*inventory);
        try {
            LoadText(*inventory, c.Text);
            // Reached only if the load did not throw. It records a failure without leaving the
            // loop body, so the counts below are still checked.
            ADD_FAILURE() << "loaded";
        } catch (const Fw::Exception& e) {
            if (*c.Message) {
                // rfind with position 0 can match only at the start, so this is a prefix test: it
                // gives 0 when the message begins with the expected text, whatever detail follows.
                EXPECT_EQ(e.Message().rfind(c.Message, 0), 0u) << e.Message();
            }
        }
        EXPECT_EQ(inventory->ItemTemplates()->Count(), 0);
        EXPECT_EQ(inventory->Groups()->Count(), 0);
        EXPECT_EQ(inventory->CollectedItems()->Count(), 0);
        EXPECT_EQ(inventory->VisualItems()->Count(), 0);
    }
}

TEST(InventoryFile, FilesPathsAndClone) {
    const std::string dir = testing::TempDir() + "inventory_files/";
    // The -p option makes mkdir succeed when the folder is left from an earlier run.
    ASSERT_EQ(Shell("mkdir -p '" + dir + "'"), 0);
    TInventoryPtr inventory = NewInventory();
    FillGolden(*inventory);
    // The language and the template's data are not part of the file: the saved bytes below still
    // equal kGolden.
    inventory->SetLanguage(2);
    inventory->FindItemTemplate("007")->SetData(Fw::TValue::FromInteger(5));
    inventory->SaveToFile(dir + "a.iff");
    // Saving does not make the inventory take over the file name, whereas loading from a file
    // does.
    EXPECT_EQ(inventory->FileName(), "");
    EXPECT_EQ(ReadFile(dir + "a.iff"), kGolden);

    // A failed save keeps the old file.
    EXPECT_THROW(inventory->SaveToFile(dir + "missing-folder/b.iff"), Fw::Exception);
    TInventoryPtr loaded = NewInventory();
    loaded->LoadFromFile(dir + "a.iff");
    EXPECT_EQ(loaded->FileName(), dir + "a.iff");  // an empty "path" changes nothing
    const std::string withPath = SaveText(*loaded);
    // The path attribute holds just the folder, with its closing slash and without "a.iff".
    EXPECT_NE(withPath.find("<inventory path=\"" + dir + "\">"), std::string::npos);
    TInventoryPtr other = NewInventory();
    LoadText(*other, withPath);
    // A load from a stream has no file name of its own, so the folder from the path attribute
    // becomes the file name.
    EXPECT_EQ(other->FileName(), dir);

    // Clone returns a plain pointer, which the next line hands to a smart pointer.
    TTavolinInventory* clone = inventory->Clone();
    TInventoryPtr owned(clone);
    EXPECT_EQ(SaveText(*clone), SaveText(*inventory));
    // The clone has what a save would hold and nothing more, so the language is back at 0 and the
    // template's data is empty.
    EXPECT_EQ(clone->Language(), 0);
    EXPECT_TRUE(clone->FindItemTemplate("007")->Data().IsEmpty());
}

// Every text the file holds keeps the end of a CDATA section, markup,
// quotes and non-ASCII text through a save and a load.
TEST(InventoryFile, TextsWithCdataEndsAndMarkupRoundTrip) {
    // A CDATA section ends at the first "]]>", so a text containing it cannot be written as one
    // section. This value has it in the middle and again at the end after extra brackets, next to
    // markup, both quote kinds and a UTF-8 letter.
    const std::string odd = "a]]>b <c> & \"d\" 'e' \xC3\xA4]]]]>";
    // Blanks at both ends show that names are not trimmed on the way.
    const std::string blanks = "  " + odd + " ]]> ";
    TInventoryPtr inventory = NewInventory();
    // A different first letter per field keeps the values distinct, so one written to or read from
    // the wrong place is noticed.
    inventory->AddVisualItem(-1, "v" + odd, "0" + odd, "1" + odd, "2" + odd, "m" + odd);
    TTavolinInventoryGroup* group = inventory->AddGroup("g" + odd);
    group->Name()->Add("en-us", blanks);
    TTavolinInventoryItemTemplate* t = inventory->AddItemTemplate("t" + odd);
    TTavolinInventoryItemTemplate* u = inventory->AddItemTemplate("u" + odd);
    t->SetGroup(group);
    t->SetUpgradeItem(u);
    u->SetDowngradeItem(t);
    t->Name()->Add("de-de", odd);
    t->Name()->Add("en-us", "]]>");
    t->Parameters()->Add("p" + odd, Fw::TValue::FromString("x" + odd));
    TTavolinInventoryManufacturer* m = inventory->AddManufacturer("m" + odd);
    m->Name()->Add("en-uk", blanks);
    m->AddIngredient(t, 1);
    m->AddResultItem(u, 1);
    TTavolinInventoryCollectState state;
    TTavolinInventoryCollectable* c = inventory->Collect(t, 2, state);
    ASSERT_NE(c, nullptr);
    c->Name()->Add("en-us", blanks);
    c->Parameters()->Add("q" + odd, Fw::TValue::FromString("y" + odd));

    std::string text;
    ASSERT_NO_THROW(text = SaveText(*inventory));
    TInventoryPtr back = NewInventory();
    ASSERT_NO_THROW(LoadText(*back, text));
    // Equal texts alone would not reveal something lost in the first save, since both would lack
    // it. The checks below therefore compare with the values put in.
    EXPECT_EQ(SaveText(*back), text);
    ASSERT_EQ(back->VisualItems()->Count(), 1);
    auto* view = static_cast<TTavolinInventoryVisualItem*>(back->VisualItems()->Items(0));
    EXPECT_EQ(view->GetDisplayName(), "v" + odd);
    EXPECT_EQ(view->ImageLOD0(), "0" + odd);
    EXPECT_EQ(view->ImageLOD2(), "2" + odd);
    EXPECT_EQ(view->ModelFile(), "m" + odd);
    TTavolinInventoryGroup* g = back->FindGroup("g" + odd);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Name()->Items("en-us"), blanks);
    TTavolinInventoryItemTemplate* bt = back->FindItemTemplate("t" + odd);
    TTavolinInventoryItemTemplate* bu = back->FindItemTemplate("u" + odd);
    ASSERT_NE(bt, nullptr);
    ASSERT_NE(bu, nullptr);
    // Links are stored as ids, so they resolve only if the odd id is restored exactly both where
    // it is defined and where it is used.
    EXPECT_EQ(bt->Group(), g);
    EXPECT_EQ(bt->UpgradeItem(), bu);
    EXPECT_EQ(bu->DowngradeItem(), bt);
    EXPECT_EQ(bt->Name()->Items("de-de"), odd);
    // A name that consists of nothing but the section end.
    EXPECT_EQ(bt->Name()->Items("en-us"), "]]>");
    EXPECT_EQ(bt->Parameters()->Items("p" + odd), Fw::TValue::FromString("x" + odd));
    TTavolinInventoryManufacturer* bm = back->FindManufacturer("m" + odd);
    ASSERT_NE(bm, nullptr);
    EXPECT_EQ(bm->Name()->Items("en-uk"), blanks);
    ASSERT_EQ(back->CollectedItems()->Count(), 1);
    TTavolinInventoryCollectable* bc = back->FindFirstCollectedItem(bt);
    ASSERT_NE(bc, nullptr);
    EXPECT_EQ(bc->Quantity(), 2);
    EXPECT_EQ(bc->Name()->Items("en-us"), blanks);
    EXPECT_EQ(bc->Parameters()->Items("q" + odd), Fw::TValue::FromString("y" + odd));
}

}  // namespace InventoryFileTestFile
