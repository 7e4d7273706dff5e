/*
 * Builds a dialogue system from XML by walking the element tree and filling objects in place. The
 * public loaders parse the input into a local document and hand it to ReadDocument, which checks
 * the outer structure and passes each dialogue to ReadDialogue; from there ReadItem descends
 * through nested items and ReadEvent fills their events. Each reader adds its object to the target
 * collection first and then sets its fields, so nothing is handed back up. Unreadable numbers and
 * unknown kinds fall back to defaults, while a missing outer structure raises
 * ETavolinDialogueReaderException.
 */
#include "lib/gameplay/Tavolin.Utils.Dialogue.Reader.h"

#include <cmath>
#include <limits>

#include "framework/rtl/SysUtils.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.System.h"
#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"

namespace Tavolin {

namespace {

// Each child element of AParent named ATag, in document order.
template <typename F>
void ForEachChild(TKw_XmlElement* AParent, std::string_view ATag, F AVisit) {
    // A null parent counts as one without children; ReadDialogue relies on this when a dialogue
    // has no characters or items section.
    if (AParent == nullptr || AParent->nodes() == nullptr) return;
    for (TKw_XmlElement* child : *AParent->nodes())
        if (child->kind() == TKw_XmlNodeKind::kwDefault && child->name() == ATag) AVisit(child);
}

// A float of en-US text, 0 when it does not parse; values beyond the
// single range become infinities.
float FloatOf(const std::string& AText) {
    double value = 0;
    if (!Fw::TryStrToFloat(AText, value, Fw::TFormatSettings::Create())) return 0;
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    // Converting a double outside the float range is undefined in C++, so both ends are caught
    // before the cast: 1e39 gives infinity and -1e39 negative infinity.
    if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// "x;y": exactly two parts, each a float (0 when it does not parse); any
// other shape (0, 0).
Fw::TPointF PositionOf(const std::string& AText) {
    const std::size_t split = AText.find(';');
    // "12.5;-3" splits at index 4 into 12.5 and -3. "7" has no separator and "1;2;3" has a second
    // one, so both give (0, 0), while "x;4" keeps its good half and gives (0, 4).
    if (split == std::string::npos || AText.find(';', split + 1) != std::string::npos) return Fw::TPointF{0, 0};
    return Fw::TPointF{FloatOf(AText.substr(0, split)), FloatOf(AText.substr(split + 1))};
}

// Serves dialogues and characters; ReadItem and ReadEvent set the same three fields themselves.
void ReadCommon(TKw_XmlElement* AElement, TTavolinDialogueCustomItem* AItem) {
    AItem->SetIdent(AElement->getAttributeRaw("id"));
    // Without the attribute the object keeps the state it was made with. When present, only "true"
    // in any letter case enables it, so "1" or "yes" disables.
    if (AElement->findAttribute("enabled") != nullptr)
        AItem->SetEnabled(Fw::LowerCase(AElement->getAttribute("enabled")) == "true");
    AItem->SetPosition(PositionOf(AElement->getAttribute("position")));
}

// A trimmed text attribute, read as stored.
std::string TextOf(TKw_XmlElement* AElement, const std::string& AName) {
    return Fw::Trim(AElement->getAttributeRaw(AName));
}

// Yields 0 for text that is not an integer, so callers cannot tell a bad value from a written 0.
std::int32_t IntegerOf(TKw_XmlElement* AElement, const std::string& AName) {
    std::int32_t value = 0;
    return Fw::TryStrToInt(AElement->getAttribute(AName), value) ? value : 0;
}

// AElement is the "params" container, not the object's own element. Each call adds to the
// parameters already there, so several containers under one parent add up.
void ReadParams(TKw_XmlElement* AElement, TTavolinDialogueParameterizedItem* AItem) {
    ForEachChild(AElement, "param", [AItem](TKw_XmlElement* AParam) {
        AItem->AddParameter(AParam->getAttributeRaw("name"), AParam->getValue());
    });
}

TTavolinDialogueItemKind ItemKindOf(const std::string& AText) {
    const std::string kind = Fw::LowerCase(AText);
    if (kind == "question") return TTavolinDialogueItemKind::Question;
    if (kind == "answer") return TTavolinDialogueItemKind::Answer;
    if (kind == "flow") return TTavolinDialogueItemKind::Flow;
    if (kind == "reference") return TTavolinDialogueItemKind::Reference;
    return TTavolinDialogueItemKind::None;
}

// The position in names is cast straight to the enum, so the table must keep the order of
// TTavolinDialogueEventKind: "audio" at index 2 becomes the enumerator with value 2. Changing
// either one means changing the other.
TTavolinDialogueEventKind EventKindOf(const std::string& AText) {
    static const char* const names[] = {"text",   "image",    "audio",    "video", "animation",
                                        "method", "property", "redirect", "timer"};
    const std::string kind = Fw::LowerCase(AText);
    for (std::size_t i = 0; i < std::size(names); ++i)
        if (kind == names[i]) return static_cast<TTavolinDialogueEventKind>(i);
    return TTavolinDialogueEventKind::Misc;
}

TTavolinDialogueEventTrigger TriggerOf(const std::string& AText) {
    const std::string trigger = Fw::LowerCase(AText);
    if (trigger == "onbegin") return TTavolinDialogueEventTrigger::OnBegin;
    if (trigger == "onend") return TTavolinDialogueEventTrigger::OnEnd;
    if (trigger == "ontimeout") return TTavolinDialogueEventTrigger::OnTimeout;
    return TTavolinDialogueEventTrigger::Undefined;
}

void ReadEvent(TKw_XmlElement* AElement, TTavolinDialogueItem* AItem) {
    auto* event = AItem->Events()->AddItem<TTavolinDialogueItemEvent>();
    event->SetIdent(AElement->getAttributeRaw("id"));
    const std::string owner = AElement->getAttributeRaw("owner");
    // An empty owner is not passed on, which leaves the event's owner as it was made.
    if (!owner.empty()) event->SetOwnerEvent(owner);
    event->SetKind(EventKindOf(AElement->getAttribute("kind")));
    if (AElement->findAttribute("enabled") != nullptr)
        event->SetEnabled(Fw::LowerCase(AElement->getAttribute("enabled")) == "true");
    event->SetPosition(PositionOf(AElement->getAttribute("position")));
    event->SetTrigger(TriggerOf(AElement->getAttribute("trigger")));
    event->SetScope(AElement->getAttributeRaw("scope"));
    event->SetIterations(IntegerOf(AElement, "iterations"));
    if (AElement->nodes() == nullptr) return;
    for (TKw_XmlElement* child : *AElement->nodes()) {
        // Nodes of other kinds are skipped before their names are compared.
        if (child->kind() != TKw_XmlNodeKind::kwDefault) continue;
        if (child->name() == "data") event->Data()->FromXml(child);
        else if (child->name() == "params") ReadParams(child, event);
    }
}

// Calls itself for nested items with the new item's own collection as target, so the object tree
// takes the shape of the XML.
void ReadItem(TKw_XmlElement* AElement, TTavolinDialogueItemCollection* AItems) {
    auto* item = AItems->AddItem<TTavolinDialogueItem>();
    item->SetIdent(AElement->getAttributeRaw("id"));
    item->SetKind(ItemKindOf(AElement->getAttribute("kind")));
    if (AElement->findAttribute("enabled") != nullptr)
        item->SetEnabled(Fw::LowerCase(AElement->getAttribute("enabled")) == "true");
    item->SetPosition(PositionOf(AElement->getAttribute("position")));
    const std::string character = TextOf(AElement, "character");
    // Text that is empty after trimming is treated like an absent attribute: the setter is not
    // called.
    if (!character.empty()) item->SetCharacter(character);
    const std::string displayName = TextOf(AElement, "display-name");
    if (!displayName.empty()) item->SetDisplayName(displayName);
    // Depends on SetKind having run above. On an item of another kind a "ref" attribute is
    // ignored.
    if (item->Kind() == TTavolinDialogueItemKind::Reference) {
        const std::string reference = TextOf(AElement, "ref");
        if (!reference.empty()) item->SetReference(reference);
    }
    item->SetDisplayTime(IntegerOf(AElement, "display-time"));
    if (AElement->nodes() == nullptr) return;
    for (TKw_XmlElement* child : *AElement->nodes()) {
        if (child->kind() != TKw_XmlNodeKind::kwDefault) continue;
        if (child->name() == "text") {
            item->Text()->FromXml(child);
        } else if (child->name() == "params") {
            ReadParams(child, item);
        } else if (child->name() == "events") {
            ForEachChild(child, "event", [item](TKw_XmlElement* AEvent) { ReadEvent(AEvent, item); });
        } else if (child->name() == "items") {
            ForEachChild(child, "item", [item](TKw_XmlElement* AChild) { ReadItem(AChild, item->Items()); });
        }
    }
}

void ReadDialogue(TKw_XmlElement* AElement, TTavolinDialogueSystem* ASystem) {
    auto* dialogue = ASystem->Dialogues()->AddItem<TTavolinDialogue>();
    ReadCommon(AElement, dialogue);
    // Characters first, so that items resolve theirs at once.
    TKw_XmlElement* characters = nullptr;
    TKw_XmlElement* items = nullptr;
    // Only the first section of each name is kept; later ones with the same tag are ignored.
    ForEachChild(AElement, "characters", [&](TKw_XmlElement* AChild) {
        if (characters == nullptr) characters = AChild;
    });
    ForEachChild(AElement, "items", [&](TKw_XmlElement* AChild) {
        if (items == nullptr) items = AChild;
    });
    ForEachChild(characters, "character", [dialogue](TKw_XmlElement* AChild) {
        auto* character = dialogue->Characters()->AddItem<TTavolinDialogueCharacter>();
        ReadCommon(AChild, character);
        const std::string name = TextOf(AChild, "name");
        if (!name.empty()) character->SetName(name);
        ForEachChild(AChild, "params", [character](TKw_XmlElement* AParams) { ReadParams(AParams, character); });
    });
    ForEachChild(items, "item", [dialogue](TKw_XmlElement* AChild) { ReadItem(AChild, dialogue->Items()); });
}

void ReadDocument(TKw_XmlDocument& ADocument, TTavolinDialogueSystem* ASystem) {
    TKw_XmlElement* header = ADocument.root() ? ADocument.root()->asElement() : nullptr;
    TKw_XmlElement* dialogues = nullptr;
    // The root must be of the document kind; otherwise dialogues stays null and the error below is
    // raised before ASystem is changed.
    if (header != nullptr && header->kind() == TKw_XmlNodeKind::kwDocument)
        ForEachChild(header, "dialogues", [&](TKw_XmlElement* AChild) {
            if (dialogues == nullptr) dialogues = AChild;
        });
    if (dialogues == nullptr)
        throw ETavolinDialogueReaderException("invalid xml structure - \"dialogues\" tag expected");
    // Id and language are replaced at each read, while dialogues are added to those already
    // present, so after several Add calls the last document's id and language remain.
    ASystem->SetId(dialogues->getAttributeRaw("id"));
    ASystem->SetLanguage(LanguageCodeToId(dialogues->getAttributeRaw("default-lang")));
    // Counts child nodes of whatever kind, so a section holding only other elements passes and
    // adds no dialogue. The id and language are already set when this throws.
    if (dialogues->nodes() == nullptr || dialogues->nodes()->Count() == 0)
        throw ETavolinDialogueReaderException("invalid xml structure - no child nodes inside of \"dialogues\" tag");
    ForEachChild(dialogues, "dialogue", [ASystem](TKw_XmlElement* AChild) { ReadDialogue(AChild, ASystem); });
}

}  // namespace

// The system is made without an owner, so the caller must free the one returned.
TTavolinDialogueSystem* TTavolinDialogueReader::LoadFromStream(Fw::TStream* AStream) {
    auto* system = Fw::Create<TTavolinDialogueSystem>(nullptr);
    try {
        AddFromStream(AStream, system);
    } catch (...) {
        // The caller never receives the pointer when reading fails, so the partly filled system is
        // freed here before the exception goes on.
        system->Free();
        throw;
    }
    return system;
}

TTavolinDialogueSystem* TTavolinDialogueReader::LoadFromFile(const std::string& AFileName) {
    Fw::TFileStream stream(AFileName, Fw::fmOpenRead);
    return LoadFromStream(&stream);
}

// Reads into a system the caller keeps. If reading throws midway, the dialogues added so far stay
// in it, unlike LoadFromStream, which discards its own.
void TTavolinDialogueReader::AddFromStream(Fw::TStream* AStream, TTavolinDialogueSystem* ASystem) {
    if (ASystem == nullptr) throw Fw::EArgumentNilException("System");
    TKw_XmlDocument document;
    document.loadFromStream(AStream);
    ReadDocument(document, ASystem);
}

void TTavolinDialogueReader::AddFromFile(const std::string& AFileName, TTavolinDialogueSystem* ASystem) {
    // Checked before the file is touched, so a null system is reported ahead of any file or parse
    // error.
    if (ASystem == nullptr) throw Fw::EArgumentNilException("System");
    TKw_XmlDocument document;
    document.loadFromFile(AFileName);
    ReadDocument(document, ASystem);
}

namespace UtilsDialogueReader {
void Initialize() {}
void Finalize() {}
}  // namespace UtilsDialogueReader

}  // namespace Tavolin
