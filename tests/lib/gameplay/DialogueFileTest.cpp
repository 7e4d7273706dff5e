// The dialogue file: exact bytes of written documents, reading them back,
// the value forms of the attributes, structure errors, and independent XML
// readers.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "DialogueTestSupport.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.Reader.h"
#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"
#include "support/TestFiles.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace DialogueFileTestFile {

using namespace DialogueTest;
using TavolinTest::ReadFile;
using TavolinTest::WriteFile;
using TavolinTest::Shell;

namespace {

// Puts a carriage return before each line feed, so "a\nb" becomes "a\r\nb". The golden texts below
// are raw literals meant to hold bare line feeds, while a saved document ends its lines with both
// characters. An existing "\r\n" is not recognised and would become "\r\r\n", so pass only text
// with bare line feeds.
std::string Crlf(const std::string& AText) {
    std::string out;
    for (char c : AText) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Compared byte for byte, so the tabs, the blank before "/>" and the last line break all count.
// The literal opens right before the XML declaration because a line break there would become the
// first byte of the expected file.
const char* const OneItemGolden = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<dialogues id="sys" default-lang="en-us">
	<dialogue id="d1" position="0;0">
		<items>
			<item id="i1" kind="flow" position="0;0" display-name="TTavolinDialogueItem">
				<text type="multilingual">
					<lang id="en-us">
						<![CDATA[Hello]]>
					</lang>
				</text>
			</item>
		</items>
	</dialogue>
</dialogues>
)";

// Must match what BuildRichDialogue builds; change the two together. Attributes appear only where
// they say something: "enabled" is written only when false, and an item without texts, such as a2,
// collapses to a single tag. The position 0.100000001490116 is the float 0.1f written with 15
// significant digits.
const char* const RichGolden = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<dialogues id="village" default-lang="de-de">
	<dialogue id="greeting" position="10;20.5">
		<characters>
			<character id="anna" position="0;0" name="Anna">
				<params>
					<param name="age">31</param>
				</params>
			</character>
		</characters>
		<items>
			<item id="q1" kind="question" position="0;0" display-name="Anna" character="anna" display-time="4000">
				<params>
					<param name="mood">cheerful</param>
					<param name="weight">0.5</param>
					<param name="loud">True</param>
				</params>
				<text type="multilingual">
					<lang id="en-us">
						<![CDATA[ Hello there ]]>
					</lang>
					<lang id="de-de">
						<![CDATA[Hallo]]>
					</lang>
				</text>
				<events>
					<event id="e1" owner="owner-1" kind="method" position="0;0" enabled="false" trigger="onEnd" scope="ui" iterations="2">
						<params>
							<param name="property">Hand</param>
							<param name="value">2</param>
						</params>
						<data type="multilingual">
							<lang id="*">
								<![CDATA[Wave]]>
							</lang>
						</data>
					</event>
				</events>
				<items>
					<item id="a1" kind="answer" position="0;0" display-name="TTavolinDialogueItem">
						<text type="multilingual">
							<lang id="*">
								<![CDATA[Yes]]>
							</lang>
						</text>
						<items>
							<item id="r1" kind="reference" position="0;0" display-name="TTavolinDialogueItem" ref="q1" />
						</items>
					</item>
					<item id="a2" kind="answer" position="0;0" enabled="false" display-name="Decline" />
				</items>
			</item>
			<item id="007" kind="flow" position="0;0" display-name="TTavolinDialogueItem" display-time="1500">
				<params>
					<param name="code">42</param>
				</params>
				<text type="multilingual">
					<lang id="en-us">
						<![CDATA[Shaken, not stirred]]>
					</lang>
				</text>
				<events>
					<event id="e2" kind="redirect" position="-1.25;0.100000001490116" trigger="onTimeout">
						<data type="multilingual">
							<lang id="*">
								<![CDATA[q1]]>
							</lang>
						</data>
					</event>
				</events>
			</item>
			<item id="r2" kind="reference" position="0;0" display-name="TTavolinDialogueItem" ref="007" />
		</items>
	</dialogue>
</dialogues>
)";

// Turns a load into a comparable string: the message of the thrown exception, or "(no exception)"
// when the load succeeds. Whatever the load changed in ASystem before throwing stays there, and
// later checks rely on that. An exception not derived from Fw::Exception passes through and fails
// the calling test.
std::string MessageOfLoad(TTavolinDialogueSystem* ASystem, const std::string& AText) {
    try {
        LoadText(ASystem, AText);
    } catch (const Fw::Exception& e) {
        return e.Message();
    }
    return "(no exception)";
}

}  // namespace

TEST(DialogueFile, OneFlowItemWritesTheGoldenDocumentAndReadsBack) {
    TSystemPtr system = NewSystem();
    system->SetId("sys");
    auto* item = AddItem(AddDialogue(system.get(), "d1"), "i1");
    item->Text()->Add("en-us", "Hello");
    // Checks the writer alone; the reader is then fed the golden text rather than this result, so
    // a mistake shared by both sides cannot cancel itself out.
    EXPECT_EQ(SaveText(system.get()), Crlf(OneItemGolden));

    TSystemPtr back = NewSystem();
    LoadText(back.get(), Crlf(OneItemGolden));
    EXPECT_EQ(back->Id(), "sys");
    ASSERT_EQ(back->Dialogues()->Count(), 1);
    TTavolinDialogueItem* read = back->Dialogues()->Items(0)->FindItem("i1");
    // ASSERT rather than EXPECT, because the lines below dereference the pointer and must not run
    // when the item was not found.
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Kind(), TTavolinDialogueItemKind::Flow);
    // The display name in the file comes back as an explicit one, even where it equals the class
    // name.
    EXPECT_EQ(read->ExplicitDisplayName(), "TTavolinDialogueItem");
    EXPECT_EQ(read->GetCurrentText(), "Hello");
    EXPECT_EQ(SaveText(back.get()), Crlf(OneItemGolden));
}

TEST(DialogueFile, RichDocumentIsExactAndReadsBackUnchanged) {
    TSystemPtr system = NewSystem();
    BuildRichDialogue(system.get());
    const std::string text = SaveText(system.get());
    EXPECT_EQ(text, Crlf(RichGolden));

    TSystemPtr back = NewSystem();
    LoadText(back.get(), text);
    // Saving the loaded system again compares the whole content in one step; the checks that
    // follow look at typed values, which the text alone does not show.
    EXPECT_EQ(SaveText(back.get()), text);
    EXPECT_EQ(back->Id(), "village");
    // Language() is an index: "de-de" gives 2 here, "en-uk" gives 1 in the structure test, and an
    // unmatched code leaves 0.
    EXPECT_EQ(back->Language(), 2);
    TTavolinDialogue* dialogue = back->Dialogues()->Items(0);
    EXPECT_EQ(dialogue->Position().Y, 20.5f);
    TTavolinDialogueItem* q1 = dialogue->FindItem("q1");
    ASSERT_NE(q1, nullptr);
    // Compares pointers: the character id "anna" must resolve to the character object of this same
    // loaded dialogue, not to an equal copy.
    EXPECT_EQ(q1->GetCharacterRef(), dialogue->Characters()->Items(0));
    EXPECT_EQ(q1->Text()->Items("en-us"), " Hello there ");  // CDATA keeps its blanks
    // The file stores no type for a parameter, so the reader infers it from the text: "cheerful"
    // stays a string, "0.5" becomes a floating-point value, "True" a boolean and "31" an integer.
    EXPECT_EQ(q1->GetParameter("mood"), Fw::TValue::From(std::string("cheerful")));
    EXPECT_EQ(q1->GetParameter("weight"), Fw::TValue::From(0.5));
    EXPECT_EQ(q1->GetParameter("loud"), Fw::TValue::From(true));
    EXPECT_EQ(dialogue->Characters()->Items(0)->GetParameter("age"), Fw::TValue::From(31));
    TTavolinDialogueItemEvent* e1 = q1->FindEventById("e1");
    ASSERT_NE(e1, nullptr);
    EXPECT_EQ(e1->OwnerEvent(), "owner-1");
    EXPECT_EQ(e1->Kind(), TTavolinDialogueEventKind::Method);
    EXPECT_EQ(e1->Trigger(), TTavolinDialogueEventTrigger::OnEnd);
    EXPECT_EQ(e1->Iterations(), 2);
    EXPECT_FALSE(e1->Enabled());
    EXPECT_EQ(e1->Parameters()->Keys(), (std::vector<std::string>{"property", "value"}));
    // Ids stay as written; a string parameter "42" reads back as the integer 42.
    TTavolinDialogueItem* secret = dialogue->FindItem("007");
    ASSERT_NE(secret, nullptr);
    EXPECT_EQ(dialogue->FindItem("r2")->Reference(), "007");
    EXPECT_EQ(secret->GetParameter("code"), Fw::TValue::From(42));
    // The 15 digits in the file are enough to get the very same float back, so an exact comparison
    // with 0.1f holds.
    EXPECT_EQ(secret->FindEventById("e2")->Position().Y, 0.1f);
}

TEST(DialogueFile, AttributeValueForms) {
    // Written by hand instead of saved, since it needs spellings the writer does not produce:
    // mixed case, surrounding blanks, malformed numbers, an unknown element and a repeated
    // parameter name. None of them may make the load throw; each has an expected value in the
    // checks below.
    const std::string text = R"(<?xml version="1.0"?>
<dialogues id="007" default-lang="DE-DE">
  <dialogue id="d" position="1.5;2">
    <items>
      <item id="i1" kind="QUESTION" enabled="false" position="1;2;3" display-time="1500" character=" anna " />
      <item id="i2" kind="Answer" enabled="TRUE" position="a;2" display-time="1.5" display-name="  Shown  " />
      <item id="i3" kind="reference" ref="" enabled="yes" position="3" display-time="abc" />
      <item id="i4" kind="bogus"><text type="multilingual"><lang id="007"><![CDATA[code]]></lang></text></item>
      <item id="i5">
        <events>
          <event id="e1" kind="property" trigger="ONEND" iterations="3" />
          <event id="e2" kind="METHOD" trigger="onTimeout" scope=" 007" />
          <event id="e3" kind="objproperty" trigger="x" iterations="many" />
          <event id="e4" kind="redirect" />
        </events>
        <params><param name="n"> 42 </param><param name="f">0.5</param><param name="b">TRUE</param><param name="s">x y</param><param name="n">7</param></params>
        <skipped />
      </item>
    </items>
  </dialogue>
</dialogues>)";
    TSystemPtr system = NewSystem();
    LoadText(system.get(), text);
    EXPECT_EQ(system->Id(), "007");
    EXPECT_EQ(system->Language(), 0);  // codes are case-sensitive
    TTavolinDialogue* dialogue = system->Dialogues()->Items(0);
    EXPECT_EQ(dialogue->Position().X, 1.5f);

    // Expected values of one item after loading. The numbers are the results of the fallbacks, not
    // the texts of the file.
    struct ItemCase {
        const char* Id;
        TTavolinDialogueItemKind Kind;
        bool Enabled;
        float X, Y;
        std::int32_t DisplayTime;
    };
    // How the rows come about: kinds match in any case, and an unknown or absent kind gives None.
    // Enabled is true when absent, but "yes" counts as false. A position needs exactly two parts,
    // so "1;2;3" and "3" give 0;0, while in "a;2" only the bad part falls back, giving 0;2. A
    // display time that is no integer, such as "1.5" or "abc", gives 0.
    const ItemCase items[] = {
        {"i1", TTavolinDialogueItemKind::Question, false, 0, 0, 1500},
        {"i2", TTavolinDialogueItemKind::Answer, true, 0, 2, 0},
        {"i3", TTavolinDialogueItemKind::Reference, false, 0, 0, 0},
        {"i4", TTavolinDialogueItemKind::None, true, 0, 0, 0},
        {"i5", TTavolinDialogueItemKind::None, true, 0, 0, 0},
    };
    for (const ItemCase& c : items) {
        TTavolinDialogueItem* item = dialogue->FindItem(c.Id);
        ASSERT_NE(item, nullptr) << c.Id;
        EXPECT_EQ(item->Kind(), c.Kind) << c.Id;
        EXPECT_EQ(item->Enabled(), c.Enabled) << c.Id;
        EXPECT_EQ(item->Position().X, c.X) << c.Id;
        EXPECT_EQ(item->Position().Y, c.Y) << c.Id;
        EXPECT_EQ(item->DisplayTime(), c.DisplayTime) << c.Id;
    }
    // Blanks around a character id and a display name are trimmed, unlike those of an event scope,
    // which is checked further down with its leading blank.
    EXPECT_EQ(dialogue->FindItem("i1")->GetCharacter(), "anna");
    EXPECT_EQ(dialogue->FindItem("i2")->ExplicitDisplayName(), "Shown");
    EXPECT_EQ(dialogue->FindItem("i3")->Reference(), "");
    // Language codes are written as they are ("007", not "7").
    EXPECT_EQ(dialogue->FindItem("i4")->Text()->Keys(), std::vector<std::string>{"007"});
    EXPECT_NE(SaveText(system.get()).find("<lang id=\"007\">"), std::string::npos);

    // Expected values of one event after loading, with the kind and trigger already mapped from
    // their text.
    struct EventCase {
        const char* Id;
        TTavolinDialogueEventKind Kind;
        TTavolinDialogueEventTrigger Trigger;
        std::int32_t Iterations;
    };
    // The text "property" maps to ObjProperty, whereas the enumerator's own spelling "objproperty"
    // is not a known kind and ends as Misc. Triggers match in any case, so "ONEND" is OnEnd; an
    // unknown or absent one is Undefined. Iterations fall back to 0 for "many" and when absent.
    const EventCase events[] = {
        {"e1", TTavolinDialogueEventKind::ObjProperty, TTavolinDialogueEventTrigger::OnEnd, 3},
        {"e2", TTavolinDialogueEventKind::Method, TTavolinDialogueEventTrigger::OnTimeout, 0},
        {"e3", TTavolinDialogueEventKind::Misc, TTavolinDialogueEventTrigger::Undefined, 0},
        {"e4", TTavolinDialogueEventKind::Redirect, TTavolinDialogueEventTrigger::Undefined, 0},
    };
    TTavolinDialogueItem* i5 = dialogue->FindItem("i5");
    for (const EventCase& c : events) {
        TTavolinDialogueItemEvent* event = i5->FindEventById(c.Id);
        ASSERT_NE(event, nullptr) << c.Id;
        EXPECT_EQ(event->Kind(), c.Kind) << c.Id;
        EXPECT_EQ(event->Trigger(), c.Trigger) << c.Id;
        EXPECT_EQ(event->Iterations(), c.Iterations) << c.Id;
    }
    EXPECT_EQ(i5->FindEventById("e2")->Scope(), " 007");
    // Parameter texts are trimmed and typed; a repeated name replaces the value.
    EXPECT_EQ(i5->Parameters()->Keys(), (std::vector<std::string>{"n", "f", "b", "s"}));
    // The name "n" occurs twice, first with " 42 " and last with "7". The last value wins, but the
    // key keeps its first place in the order checked above.
    EXPECT_EQ(i5->GetParameter("n"), Fw::TValue::From(7));
    EXPECT_EQ(i5->GetParameter("f"), Fw::TValue::From(0.5));
    EXPECT_EQ(i5->GetParameter("b"), Fw::TValue::From(true));
    EXPECT_EQ(i5->GetParameter("s"), Fw::TValue::From(std::string("x y")));
}

TEST(DialogueFile, StructureAndParseErrors) {
    TSystemPtr system = NewSystem();
    // Gives the system one dialogue to start with, so the counts below show what failed and
    // successful loads leave behind.
    LoadText(system.get(), Crlf(OneItemGolden));
    const std::string expected = "invalid xml structure - \"dialogues\" tag expected";
    // Well-formed XML with the wrong root: the error comes from the dialogue reader, not from the
    // XML parser.
    EXPECT_EQ(MessageOfLoad(system.get(), "<?xml version=\"1.0\"?><dialogue id=\"d\" />"), expected);
    EXPECT_EQ(MessageOfLoad(system.get(), ""), "no root element found [\"\" at 0]");
    // Without a declaration the document still holds its dialogues.
    EXPECT_EQ(MessageOfLoad(system.get(), "<dialogues id=\"d\"><dialogue /></dialogues>"), "(no exception)");
    // One dialogue from the golden document plus the one without an id that was just read; the two
    // failed loads added nothing.
    EXPECT_EQ(system->Dialogues()->Count(), 2);
    EXPECT_EQ(MessageOfLoad(system.get(), "<?xml?><dialogues id=\"x\" default-lang=\"en-uk\" />"),
              "invalid xml structure - no child nodes inside of \"dialogues\" tag");
    // The attributes of the root are applied before its children are looked for, so the id and
    // language have changed although the load threw.
    EXPECT_EQ(system->Id(), "x");
    EXPECT_EQ(system->Language(), 1);
    // A wrongly closed tag already fails in the XML parser and so has its own exception type,
    // apart from the structure errors of the reader.
    EXPECT_THROW(LoadText(system.get(), "<?xml?><dialogues><dialogue></dialogues>"), EKw_XmlParseError);
    // The empty handler is the passing path. FAIL() leaves the test at once when nothing is
    // thrown, and another exception type is not caught here.
    try {
        LoadText(system.get(), "<?xml?><dialogues/>");
        FAIL() << "no exception";
    } catch (const ETavolinDialogueReaderException&) {
    }
    // What was read before stays.
    EXPECT_EQ(system->Dialogues()->Count(), 2);

    // The reader's own system is freed when reading fails.
    Fw::TMemoryStream bad;
    // The length 11 is that of the literal without its terminating zero: 7 characters for the
    // declaration and 4 for the element.
    bad.WriteBuffer("<?xml?><x/>", 11);
    // Writing leaves the position at the end of the stream; without going back the reader would
    // find no data.
    bad.SetPosition(0);
    TTavolinDialogueReader reader;
    EXPECT_THROW(reader.LoadFromStream(&bad), ETavolinDialogueReaderException);
}

// Loading adds to a system instead of replacing its content. Dialogues with the same id are
// neither merged nor renamed, so "d1" is there twice.
TEST(DialogueFile, ReadingTwiceDoublesTheDialogues) {
    TSystemPtr system = NewSystem();
    LoadText(system.get(), Crlf(OneItemGolden));
    LoadText(system.get(), Crlf(OneItemGolden));
    ASSERT_EQ(system->Dialogues()->Count(), 2);
    EXPECT_EQ(system->Dialogues()->Items(1)->Ident(), "d1");

    Fw::TMemoryStream stream;
    // Written without Crlf on purpose of coverage: the reader has to accept bare line feeds as
    // well.
    stream.WriteBuffer(RichGolden, static_cast<std::int64_t>(std::strlen(RichGolden)));
    stream.SetPosition(0);
    // The reader is a temporary that is gone after this statement, while the returned system lives
    // on. It has no owner, so the smart pointer takes it over and frees it.
    TSystemPtr fresh(TTavolinDialogueReader().LoadFromStream(&stream));
    EXPECT_EQ(fresh->Owner(), nullptr);
    EXPECT_EQ(fresh->Dialogues()->Count(), 1);
}

TEST(DialogueFile, FailedSaveKeepsTheOldFile) {
    // A folder of its own, because the test later counts the directory entries; the removal first
    // clears what an interrupted run may have left.
    const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "dialogue-save";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string path = (folder / "talk.dlg").string();
    TSystemPtr system = NewSystem();
    BuildRichDialogue(system.get());
    system->SaveToFile(path);
    const std::string saved = ReadFile(path);
    EXPECT_EQ(saved, Crlf(RichGolden));

    // No XML text can hold a character 0: the save fails and names the element.
    system->Dialogues()->Items(0)->FindItem("q1")->Text()->AddOrSetValue("en-us", std::string("a \0 b", 5));
    // The text set just above is built with an explicit length of 5, as a plain literal would end
    // at the zero character. ADD_FAILURE records the failure but goes on, so the checks of the
    // file still run.
    try {
        system->SaveToFile(path);
        ADD_FAILURE() << "saved";
    } catch (const EKw_XmlStoringError& e) {
        EXPECT_EQ(e.Message(), "value of \"lang\" cannot be stored [\"\" at 0]");
    }
    // The failed save must leave the earlier bytes in place, neither cut short nor partly
    // overwritten.
    EXPECT_EQ(ReadFile(path), saved);
    // Exactly one entry may remain: a failed save must not leave a temporary file beside the old
    // one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);

    TSystemPtr back = NewSystem();
    back->LoadFromFile(path);
    EXPECT_EQ(SaveText(back.get()), saved);
    std::filesystem::remove_all(folder);
}

// Every text the file holds keeps the end of a CDATA section, markup,
// quotes and non-ASCII text through a save and a load.
TEST(DialogueFile, TextsWithCdataEndsAndMarkupRoundTrip) {
    // A CDATA section ends at the first "]]>", so a text holding it cannot be stored in one plain
    // section. This one has it in the middle and again at the end after further brackets, together
    // with markup, both kinds of quotes and a two-byte UTF-8 character.
    const std::string odd = "a]]>b <c> & \"d\" 'e' \xC3\xA4]]]]>";
    // Adds outer blanks, and is used only for language texts, where they must survive. Parameter
    // values and several attributes are trimmed on reading, so those get the variant without
    // blanks.
    const std::string blanks = "  " + odd + " ]]> ";
    TSystemPtr system = NewSystem();
    system->SetId("sys" + odd);
    TTavolinDialogue* dialogue = AddDialogue(system.get(), "d" + odd);
    auto* character = dialogue->Characters()->AddItem<TTavolinDialogueCharacter>();
    character->SetIdent("c" + odd);
    character->SetName("n" + odd);
    character->AddParameter("p" + odd, Fw::TValue::From(std::string("v" + odd)));
    TTavolinDialogueItem* item = AddItem(dialogue, "i" + odd, TTavolinDialogueItemKind::Reference);
    item->SetDisplayName("shown" + odd);
    item->SetCharacter("c" + odd);
    item->SetReference("r" + odd);
    item->Text()->Add("en-us", blanks);
    // The edge case of a text that is nothing but the end marker.
    item->Text()->Add("*", "]]>");
    item->AddParameter("q" + odd, Fw::TValue::From(std::string("w" + odd)));
    TTavolinDialogueItemEvent* event =
        AddEvent(item, "e" + odd, TTavolinDialogueEventKind::Text, TTavolinDialogueEventTrigger::OnEnd, blanks);
    event->SetOwnerEvent("o" + odd);
    event->SetScope("s" + odd);
    event->Data()->Add("de-de", odd);
    AddItem(item, "nested" + odd)->Text()->Add("de-de", blanks);

    std::string text;
    ASSERT_NO_THROW(text = SaveText(system.get()));
    TSystemPtr back = NewSystem();
    ASSERT_NO_THROW(LoadText(back.get(), text));
    EXPECT_EQ(back->Id(), "sys" + odd);
    ASSERT_EQ(back->Dialogues()->Count(), 1);
    TTavolinDialogue* d = back->Dialogues()->Items(0);
    EXPECT_EQ(d->Ident(), "d" + odd);
    ASSERT_EQ(d->Characters()->Count(), 1);
    TTavolinDialogueCharacter* c = d->Characters()->Items(0);
    EXPECT_EQ(c->Ident(), "c" + odd);
    EXPECT_EQ(c->Name(), "n" + odd);
    EXPECT_EQ(c->GetParameter("p" + odd), Fw::TValue::From(std::string("v" + odd)));
    TTavolinDialogueItem* i = d->FindItem("i" + odd);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->ExplicitDisplayName(), "shown" + odd);
    EXPECT_EQ(i->GetCharacter(), "c" + odd);
    // The reference has to resolve too, which needs the id and the attribute naming it to be
    // restored to the same string.
    EXPECT_EQ(i->GetCharacterRef(), c);
    EXPECT_EQ(i->Reference(), "r" + odd);
    EXPECT_EQ(i->Text()->Items("en-us"), blanks);
    EXPECT_EQ(i->Text()->Items("*"), "]]>");
    EXPECT_EQ(i->GetParameter("q" + odd), Fw::TValue::From(std::string("w" + odd)));
    TTavolinDialogueItemEvent* e = i->FindEventById("e" + odd);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->OwnerEvent(), "o" + odd);
    EXPECT_EQ(e->Scope(), "s" + odd);
    // The text given to AddEvent ends up under the language "*", beside the "de-de" entry added
    // separately.
    EXPECT_EQ(e->Data()->Items("*"), blanks);
    EXPECT_EQ(e->Data()->Items("de-de"), odd);
    TTavolinDialogueItem* nested = d->FindItem("nested" + odd);
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->Text()->Items("de-de"), blanks);
    EXPECT_EQ(SaveText(back.get()), text);
}

// A parameter read back from a save saves the same: the save of a loaded save
// is that save, for minus zero and the values around it, given as text in a
// file or set by code; minus zero stays a minus zero.
TEST(DialogueFile, ParameterValuesReadBackFromASaveSaveTheSame) {
    // Saves, loads into a new system and saves again, then compares the two saves. The input
    // spelling is not compared, so the first save may normalise it; from then on the text must be
    // stable. The loaded system is returned so that a caller can look at the values.
    const auto saveTwice = [](TTavolinDialogueSystem* ASystem, const std::string& AWhat) {
        const std::string first = SaveText(ASystem);
        TSystemPtr back = NewSystem();
        LoadText(back.get(), first);
        EXPECT_EQ(SaveText(back.get()), first) << AWhat;
        return back;
    };
    // Spellings of zero with and without sign, point and exponent, then neighbours that must not
    // be confused with it. The last one is the negative double closest to zero.
    const char* const texts[] = {"-0.0", "-0",   "+0",  "0.0",  "-.0",  "-0.",  "-0.00",        "+0.0",
                                 "0",    "-0e0", "1.0", "-1.0", "-1.5", "1e-5", "-0.0000000001", "-4.9e-324"};
    for (const char* text : texts) {
        TSystemPtr system = NewSystem();
        LoadText(system.get(), std::string("<?xml version=\"1.0\"?><dialogues id=\"s\"><dialogue id=\"d\"><items>"
                                           "<item id=\"i\"><params><param name=\"p\">") +
                                   text + "</param></params></item></items></dialogue></dialogues>");
        saveTwice(system.get(), text);
    }
    // The same question for values that never were text, including a minus zero in single
    // precision.
    const Fw::TValue values[] = {Fw::TValue::From(-0.0), Fw::TValue::From(0.0),    Fw::TValue::From(-0.0f),
                                 Fw::TValue::From(-1e-300), Fw::TValue::From(1.0), Fw::TValue::From(-1.0)};
    for (const Fw::TValue& value : values) {
        TSystemPtr system = NewSystem();
        AddItem(AddDialogue(system.get(), "d"), "i")->AddParameter("p", value);
        TSystemPtr back = saveTwice(system.get(), value.ToString());
        // Minus zero compares equal to 0, so only signbit tells it apart. The kind is tested
        // first, which keeps AsExtended to floating-point values.
        if (value.Kind() == Fw::TTypeKind::Float && value.AsExtended() == 0 && std::signbit(value.AsExtended())) {
            const Fw::TValue read = back->Dialogues()->Items(0)->FindItem("i")->GetParameter("p");
            // An integer has no minus zero, so a value read back as an integer would already have
            // lost its sign.
            ASSERT_EQ(read.Kind(), Fw::TTypeKind::Float);
            EXPECT_TRUE(std::signbit(read.AsExtended()));
        }
    }
}

namespace {

// Python's view: every element with its sorted attributes and its text
// (CDATA included) without the line breaks and tabs of the layout.
const char* const EtreeScript = R"PY(
import sys
import xml.etree.ElementTree as ET
def dump(e, depth, out):
    text = (e.text or "").strip("\r\n\t")
    attrs = "".join(" %s=[%s]" % (k, e.attrib[k]) for k in sorted(e.attrib))
    out.append(" " * depth + e.tag + " = [" + text + "]" + attrs)
    for c in e:
        dump(c, depth + 1, out)
out = []
dump(ET.parse(sys.argv[1]).getroot(), 0, out)
with open(sys.argv[2], "w", encoding="utf-8") as f:
    f.write("\n".join(out) + "\n")
)PY";

// The same view of the engine's own reading of the file.
void Dump(const TKw_XmlElement* AElement, int ADepth, std::string& AOut) {
    // CDATA sections are child nodes of kind kwData here, whereas Python joins them into the text
    // of the element. Appending them to the element's own value gives the same string.
    std::string text = AElement->getRawValue();
    std::vector<std::pair<std::string, std::string>> attributes;
    if (AElement->nodes())
        for (const TKw_XmlElement* child : *AElement->nodes())
            if (child->kind() == TKw_XmlNodeKind::kwData) text += child->getRawValue();
    for (const TKw_XmlAttribute* a : *AElement->attributes()) attributes.emplace_back(a->name(), a->getRawValue());
    // Sorted by name as in the script, so that the order of attributes in the file does not
    // matter.
    std::sort(attributes.begin(), attributes.end());
    AOut += std::string(static_cast<std::size_t>(ADepth), ' ') + AElement->name() + " = [" + text + "]";
    for (const auto& [name, value] : attributes) AOut += " " + name + "=[" + value + "]";
    AOut += "\n";
    // A second pass over the children, after the line of this element is written, gives the
    // parent-first order of the script. Only kwDefault nodes get a line; nodes() may be null for
    // an element without children.
    if (AElement->nodes())
        for (const TKw_XmlElement* child : *AElement->nodes())
            if (child->kind() == TKw_XmlNodeKind::kwDefault) Dump(child, ADepth + 1, AOut);
}

}  // namespace

TEST(DialogueFile, XmllintAndPythonReadTheSameContent) {
    // Stops with a clear message when the tool cannot be run, rather than failing later as if the
    // document were at fault.
    ASSERT_EQ(Shell("xmllint --version > /dev/null"), 0) << "xmllint (libxml2-utils) is needed";
    const std::string dir = testing::TempDir();
    // The names are appended without a separator, so this relies on the temporary folder ending in
    // one.
    const std::string path = dir + "dialogue_rich.xml", script = dir + "dialogue_dump.py",
                      dump = dir + "dialogue_dump.txt";
    TSystemPtr system = NewSystem();
    BuildRichDialogue(system.get());
    // Adds markup characters and a non-ASCII letter that the rich dialogue lacks, so the readers
    // must also agree on how those are stored.
    system->Dialogues()->Items(0)->FindItem("a1")->Text()->AddOrSetValue("*", "a & b < \"c\" > d \xC3\xA4");
    system->SaveToFile(path);
    EXPECT_EQ(Shell("xmllint --noout '" + path + "'"), 0);
    WriteFile(script, EtreeScript);
    // The script writes its view to a file, which is valid only if it ended with 0; hence ASSERT
    // before the comparison.
    ASSERT_EQ(Shell("python3 '" + script + "' '" + path + "' '" + dump + "'"), 0);

    TKw_XmlDocument document;
    document.loadFromFile(path);
    std::string ours;
    // The engine's root is a node above "dialogues", while getroot() in Python is that element
    // itself. Starting from the found child puts both dumps at depth 0.
    const TKw_XmlElement* header = document.root()->asElement();
    Dump(header->find("dialogues"), 0, ours);
    EXPECT_EQ(ReadFile(dump), ours);
}

}  // namespace DialogueFileTestFile
