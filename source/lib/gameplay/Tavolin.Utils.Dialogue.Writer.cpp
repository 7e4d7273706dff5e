/*
 * Turns a live dialogue system into an XML tree and streams it out. SaveToFile wraps SaveToStream,
 * which makes the document, its header and the "dialogues" element, then gives each dialogue to a
 * builder that works down through characters, items, events and child items. The elements share
 * one document, and positions are printed with that document's number format, so the format has to
 * be set before the first dialogue is built. Optional values are written only when they carry
 * something, which keeps the text short.
 */
#include "lib/gameplay/Tavolin.Utils.Dialogue.Writer.h"

#include "framework/core/RTTI.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.System.h"
#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"

namespace Tavolin {

namespace {

// The name tables are indexed by the numeric value of the enumeration, so their order has to
// follow the declarations: Answer is 2 and gives "answer". A kind inserted in the middle of an
// enumeration needs its name at the same place here.
const char* const ItemKindNames[] = {"none", "question", "answer", "flow", "reference"};
// ObjProperty, value 6, is stored under the shorter name "property".
const char* const EventKindNames[] = {"text",     "image",    "audio", "video", "animation",
                                      "method",   "property", "redirect", "timer", "misc"};
const char* const TriggerNames[] = {"undefined", "onBegin", "onEnd", "onTimeout"};

// N is deduced from the table, so the bound follows its length. A value past the end, as a cast
// from a foreign number could give, yields the fallback instead of reading outside the table.
template <std::size_t N, typename E>
const char* NameOf(const char* const (&ANames)[N], E AValue, const char* AFallback) {
    const auto index = static_cast<std::size_t>(AValue);
    return index < N ? ANames[index] : AFallback;
}

// Each method makes its element under the parent it is given and fills it, so the order of calls
// is the order in the text. The builder keeps only a reference to the document, which must outlive
// it.
class TBuilder {
public:
    explicit TBuilder(TKw_XmlDocument& ADocument) : FDocument(ADocument) {}

    TKw_XmlElement* Element(TKw_XmlElement* AParent, const char* AName) {
        TKw_XmlNode* node = CreateNode(XmlNodeClass(), &FDocument, AParent, "", AName);
        auto* element = dynamic_cast<TKw_XmlElement*>(node);
        // The node's class is chosen by XmlNodeClass(), so it is checked before use; a node of
        // another class is deleted before the exception leaves.
        if (element == nullptr) {
            delete node;
            throw Fw::EInvalidCast();
        }
        return element;
    }

    // id, the kind (when given), position and (when disabled) enabled="false".
    void Common(TKw_XmlElement* AElement, const TTavolinDialogueCustomItem* AItem, const char* AKind) {
        AElement->setAttributeRaw("id", AItem->Ident());
        if (AKind != nullptr) AElement->setAttributeRaw("kind", AKind);
        const Fw::TPointF position = AItem->Position();
        AElement->setAttributeRaw("position", Fw::FloatToGeneral(position.X, FDocument.format()) + ";" +
                                                  Fw::FloatToGeneral(position.Y, FDocument.format()));
        if (!AItem->Enabled()) AElement->setAttributeRaw("enabled", "false");
    }

    void Params(TKw_XmlElement* AParent, const TTavolinDialogueParameters* AParams) {
        // Leaving here keeps an empty "params" element out of the text.
        if (AParams->IsEmpty()) return;
        TKw_XmlElement* params = Element(AParent, "params");
        for (const auto& pair : *AParams) {
            TKw_XmlElement* param = Element(params, "param");
            param->setAttributeRaw("name", pair.Key);
            param->setValue(pair.Value);
        }
    }

    void Character(TKw_XmlElement* AParent, const TTavolinDialogueCharacter* ACharacter) {
        TKw_XmlElement* element = Element(AParent, "character");
        Common(element, ACharacter, nullptr);
        element->setAttributeRaw("name", ACharacter->Name());
        Params(element, ACharacter->Parameters());
    }

    // Does not go through Common, because the owner is written between the id and the kind.
    void Event(TKw_XmlElement* AParent, const TTavolinDialogueItemEvent* AEvent) {
        TKw_XmlElement* element = Element(AParent, "event");
        element->setAttributeRaw("id", AEvent->Ident());
        if (!AEvent->OwnerEvent().empty()) element->setAttributeRaw("owner", AEvent->OwnerEvent());
        element->setAttributeRaw("kind", NameOf(EventKindNames, AEvent->Kind(), "misc"));
        const Fw::TPointF position = AEvent->Position();
        element->setAttributeRaw("position", Fw::FloatToGeneral(position.X, FDocument.format()) + ";" +
                                                 Fw::FloatToGeneral(position.Y, FDocument.format()));
        if (!AEvent->Enabled()) element->setAttributeRaw("enabled", "false");
        element->setAttributeRaw("trigger", NameOf(TriggerNames, AEvent->Trigger(), "undefined"));
        if (!AEvent->Scope().empty()) element->setAttributeRaw("scope", AEvent->Scope());
        // Zero and negative counts are both left out, so they cannot be told apart in the text.
        if (AEvent->Iterations() > 0) element->setAttributeRaw("iterations", Fw::IntToStr(AEvent->Iterations()));
        Params(element, AEvent->Parameters());
        if (!AEvent->Data()->IsEmpty()) AEvent->Data()->ToXml("data", true, element);
    }

    // Items and Item call each other, one level of recursion for each level of the item tree. An
    // item without children ends the descent and gets no "items" element.
    void Items(TKw_XmlElement* AParent, const TTavolinDialogueItemCollection* AItems) {
        if (AItems->Count() == 0) return;
        TKw_XmlElement* items = Element(AParent, "items");
        for (int i = 0; i < AItems->Count(); ++i) Item(items, AItems->Items(i));
    }

    void Item(TKw_XmlElement* AParent, TTavolinDialogueItem* AItem) {
        TKw_XmlElement* element = Element(AParent, "item");
        Common(element, AItem, NameOf(ItemKindNames, AItem->Kind(), "none"));
        const std::string displayName = AItem->GetDisplayName();
        if (!displayName.empty()) element->setAttributeRaw("display-name", displayName);
        // Writes the character text as stored; GetCharacterRef is not called, so saving resolves
        // no character.
        if (!AItem->GetCharacter().empty()) element->setAttributeRaw("character", AItem->GetCharacter());
        // The reference is written for this kind alone; a reference text left on an item of
        // another kind does not reach the file.
        if (AItem->Kind() == TTavolinDialogueItemKind::Reference) element->setAttributeRaw("ref", AItem->Reference());
        if (AItem->DisplayTime() > 0) element->setAttributeRaw("display-time", Fw::IntToStr(AItem->DisplayTime()));
        Params(element, AItem->Parameters());
        if (!AItem->Text()->IsEmpty()) AItem->Text()->ToXml("text", true, element);
        if (AItem->Events()->Count() > 0) {
            TKw_XmlElement* events = Element(element, "events");
            for (int i = 0; i < AItem->Events()->Count(); ++i) Event(events, AItem->Events()->Items(i));
        }
        Items(element, AItem->Items());
    }

    void Dialogue(TKw_XmlElement* AParent, TTavolinDialogue* ADialogue) {
        TKw_XmlElement* element = Element(AParent, "dialogue");
        Common(element, ADialogue, nullptr);
        if (ADialogue->Characters()->Count() > 0) {
            TKw_XmlElement* characters = Element(element, "characters");
            for (int i = 0; i < ADialogue->Characters()->Count(); ++i)
                Character(characters, ADialogue->Characters()->Items(i));
        }
        Items(element, ADialogue->Items());
    }

private:
    TKw_XmlDocument& FDocument;
};

}  // namespace

TTavolinDialogueWriter::TTavolinDialogueWriter() : FFormat(Fw::TFormatSettings::Create()) {}

void TTavolinDialogueWriter::SaveToStream(TTavolinDialogueSystem* ASystem, Fw::TStream* AStream) {
    if (ASystem == nullptr || AStream == nullptr) return;
    TKw_XmlDocument document;
    document.set_format(FFormat);
    TBuilder builder(document);
    // The header has no parent, so it takes the document from the builder. Its kind is changed to
    // kwDocument and it becomes the root that the rest hangs under.
    TKw_XmlElement* header = builder.Element(nullptr, "xml");
    header->setKind(TKw_XmlNodeKind::kwDocument);
    document.set_root(header);
    header->setAttributeRaw("version", Fw::FloatToFixed(1.0, 1));
    header->setAttributeRaw("encoding", "UTF-8");
    header->setAttributeRaw("standalone", "yes");
    TKw_XmlElement* dialogues = builder.Element(header, "dialogues");
    dialogues->setAttributeRaw("id", ASystem->Id());
    dialogues->setAttributeRaw("default-lang", ASystem->LanguageName());
    for (int i = 0; i < ASystem->Dialogues()->Count(); ++i) builder.Dialogue(dialogues, ASystem->Dialogues()->Items(i));
    document.saveToStream(AStream, true);
}

void TTavolinDialogueWriter::SaveToFile(TTavolinDialogueSystem* ASystem, const std::string& AFileName) {
    // Tested before the stream exists: SaveToStream would return for a null system too, but the
    // Commit after it would then put an empty file in place.
    if (ASystem == nullptr) return;
    // A failed save leaves the file as it was.
    Fw::TAtomicFileStream stream(AFileName);
    SaveToStream(ASystem, &stream);
    stream.Commit();
}

namespace UtilsDialogueWriter {
void Initialize() {}
void Finalize() {}
}  // namespace UtilsDialogueWriter

}  // namespace Tavolin
