/*
 * Keeps a tree of groups and nested skills, saves and loads it as XML, and raises skill levels
 * over time on a worker thread. A level-up starts in StartLevelingUp, which queues a process; the
 * worker times it and hands it to the main thread, where ApplyProcess writes the new level and
 * value and may pass activation on to a destination skill. Processes hold plain pointers into the
 * tree, so a skill has to be withdrawn from the worker before it goes, and the worker has to stop
 * before the groups are freed. FLock guards the worker's lists, which calls from outside the
 * thread also change.
 */
#include "lib/gameplay/Tavolin.Utils.SkillSystem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/core/ClassBuilder.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/IOUtils.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Time.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"

namespace Tavolin {

namespace {

const char* const kSkillSystemUnit = "Tavolin.Utils.SkillSystem";
// Half a second between two passes of the worker. A level-up is noticed at the first pass after
// its time is over, so a process of 1000 ms may be applied up to about 500 ms late.
constexpr std::int64_t kWorkerPauseNs = 500'000'000;

// Makes an element under AParent and in its document. A null parent gives an element with neither
// parent nor document.
TKw_XmlElement* NewSkillElement(TKw_XmlElement* AParent, const std::string& AName) {
    TKw_XmlNode* node = CreateNode(XmlNodeClass(), AParent ? AParent->document() : nullptr, AParent, "", AName);
    auto* element = dynamic_cast<TKw_XmlElement*>(node);
    // The node is deleted before the throw because nothing else holds it once the cast has failed.
    if (element == nullptr) {
        delete node;
        throw Fw::EInvalidCast();
    }
    return element;
}

TKw_XmlElement* NewValueElement(TKw_XmlElement* AParent, const std::string& AName, const Fw::TValue& AValue) {
    TKw_XmlElement* element = NewSkillElement(AParent, AName);
    element->setValue(AValue);
    return element;
}

// A present attribute that does not convert raises invalid-cast.
template <typename T>
void ReadSkillAttribute(const TKw_XmlElement* AElement, const std::string& AName, T& AValue) {
    // An absent attribute leaves the caller's value alone, so a field keeps its default or its
    // earlier value.
    if (AElement->findAttribute(AName) == nullptr) return;
    // Converting into a local keeps AValue unchanged when the conversion fails and the exception
    // leaves the function.
    T value{};
    if (!AElement->getAttribute(AName, value)) throw Fw::EInvalidCast();
    AValue = value;
}

// A floating-point value of the file, read as the XML library's double
// getter reads one: numbers are taken, texts parsed with the document's
// number format (then with "," read as "."). The texts of values that are
// not finite ("INF", "-INF", "NAN", which start no number the typed value
// recognises) thus read back as the values they were written from; any
// other text raises invalid-cast.
double FloatOf(const Fw::TValue& AValue, const TKw_XmlDocument* ADocument) {
    if (AValue.Kind() != Fw::TTypeKind::String) return AValue.AsExtended();
    // Stands in for the document's number format when the element belongs to no document.
    static const Fw::TFormatSettings us = Fw::TFormatSettings::Create();
    const Fw::TFormatSettings& format = ADocument ? ADocument->format() : us;
    std::string text = AValue.AsString();
    double result = 0.0;
    if (Fw::TryStrToFloat(text, result, format)) return result;
    // A text such as "1,5" that the format refuses gets a second try as "1.5".
    std::replace(text.begin(), text.end(), ',', '.');
    if (Fw::TryStrToFloat(text, result, format)) return result;
    return AValue.AsExtended();  // raises invalid-cast
}

float SingleOf(const TKw_XmlElement* AElement) {
    return static_cast<float>(FloatOf(AElement->getValue(), AElement->document()));
}

// Milliseconds on a clock that starts with the machine, so a reading means nothing after a
// restart. That is why a running process is saved as time already spent and not as a start time.
std::int64_t NowMs() { return static_cast<std::int64_t>(Fw::GetTickCount64()); }

// The order has to follow the ordinals of TTavolinSkillLevelInterpolation: reading casts the index
// to the enumeration, writing indexes with the ordinal, and Initialize registers the names in the
// same order.
const char* const kInterpolationNames[] = {"LinearInterpolation", "LogarithmicInterpolation",
                                           "ExponentialInterpolation", "ExponentialMinus1Interpolation"};

}  // namespace

// Gives X and Y with a semicolon between them, the form SkillTextToPoint takes apart: the point
// (1.5, -2) becomes "1.5;-2".
std::string SkillPointToText(const Fw::TPointF& APoint) {
    return Fw::FloatToGeneral(static_cast<double>(APoint.X)) + ";" + Fw::FloatToGeneral(static_cast<double>(APoint.Y));
}

// Splits at each semicolon, so "1.5;-2" gives the parts "1.5" and "-2". Bad input raises nothing
// and falls back to zeros.
Fw::TPointF SkillTextToPoint(const std::string& AText) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = AText.find(';', start);
        parts.push_back(AText.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    // An empty text gives one part and "1;2;3" gives three; both end as (0, 0).
    if (parts.size() != 2) return {0.0f, 0.0f};
    double x = 0.0, y = 0.0;
    // Each half falls back on its own: "x;2" becomes (0, 2). The assignment makes the result 0
    // whatever the failed call left in the variable.
    if (!Fw::TryStrToFloat(parts[0], x)) x = 0.0;
    if (!Fw::TryStrToFloat(parts[1], y)) y = 0.0;
    return {static_cast<float>(x), static_cast<float>(y)};
}

// ---------------------------------------------------------------------------
// Collections

void TTavolinCustomSkillCollection::FromXml(TKw_XmlElement* AElement) {
    // Items are added to those already present; nothing is cleared here. A caller that wants a
    // replacement has to empty the collection first.
    if (AElement == nullptr || AElement->nodes() == nullptr) return;
    // Each child element becomes an item whatever its tag name is. The cast relies on the item
    // class that the derived collection gave to the base constructor, which is what Add creates.
    for (TKw_XmlElement* child : *AElement->nodes())
        static_cast<TTavolinCustomSkillEntity*>(Add())->FromXml(child);
}

// Writes the items in collection order. The list element is made even when the collection is
// empty.
TKw_XmlElement* TTavolinCustomSkillCollection::ToXml(const std::string& ATagName, TKw_XmlElement* AParent) {
    TKw_XmlElement* list = NewSkillElement(AParent, ATagName);
    for (Fw::TCollectionItem* item : ItemList()) static_cast<TTavolinCustomSkillEntity*>(item)->ToXml(list);
    return list;
}

// The class info passed here decides what Add creates, and the casts to TTavolinSkillGroup
// elsewhere depend on it.
TTavolinSkillGroupCollection::TTavolinSkillGroupCollection(TTavolinSkillSystem* ASystem)
    : TTavolinCustomSkillCollection(ASystem, TTavolinSkillGroup::ClassInfo()), FSystem(ASystem) {}

// Items are skills, and every skill is itself a group with such a collection. This is what makes
// the tree nest to any depth.
TTavolinSkillCollection::TTavolinSkillCollection(TTavolinSkillGroup* AGroup)
    : TTavolinCustomSkillCollection(AGroup, TTavolinSkill::ClassInfo()), FGroup(AGroup) {}

TTavolinSkillSystem* TTavolinSkillCollection::SkillSystem() const { return FGroup->SkillSystem(); }

TTavolinSkill* TTavolinSkillCollection::Skills(int AIndex) const {
    return static_cast<TTavolinSkill*>(Items(AIndex));
}

// ---------------------------------------------------------------------------
// Entity

TTavolinCustomSkillEntity::TTavolinCustomSkillEntity(Fw::TCollection* ACollection)
    : Fw::TCollectionItem(ACollection), FGUID(Fw::TGUID::NewGuid()),
      FNameMap(std::make_unique<TTavolinLanguageMap>()) {}

TTavolinCustomSkillEntity::~TTavolinCustomSkillEntity() = default;

// Climbs the tree one collection at a time: a skill's collection asks its group, which asks its
// own collection, until the top collection answers with the system. The result is null for an
// entity outside a collection and for everything below a group taken out of its system.
TTavolinSkillSystem* TTavolinCustomSkillEntity::GetSkillSystem() const {
    auto* collection = dynamic_cast<TTavolinCustomSkillCollection*>(Collection());
    return collection != nullptr ? collection->SkillSystem() : nullptr;
}

namespace {
// An entity outside a system has no current language and uses the code of language 0.
std::string CurrentCode(const TTavolinCustomSkillEntity* AEntity) {
    TTavolinSkillSystem* system = AEntity->SkillSystem();
    return system != nullptr ? system->GetCurrentLanguageId() : LanguageIdToCode(0);
}
}  // namespace

std::string TTavolinCustomSkillEntity::GetName() const { return GetNames(CurrentCode(this)); }

// Stores the text under the current language even when it is empty, whereas SetNames removes the
// entry for an empty text.
void TTavolinCustomSkillEntity::SetName(const std::string& AValue) {
    FNameMap->AddOrSetValue(CurrentCode(this), AValue);
}

// A language without an entry gives an empty string; there is no fallback to another language.
std::string TTavolinCustomSkillEntity::GetNames(const std::string& ACode) const {
    const std::string* text = FNameMap->Find(ACode);
    return text != nullptr ? *text : std::string();
}

void TTavolinCustomSkillEntity::SetNames(const std::string& ACode, const std::string& AValue) {
    if (AValue.empty())
        FNameMap->Remove(ACode);
    else
        FNameMap->AddOrSetValue(ACode, AValue);
}

// Clearing first makes the file's names replace the present ones, including the random name a
// group receives on construction. Without a "name" element that random name stays.
void TTavolinCustomSkillEntity::ReadChildXml(TKw_XmlElement* AElement) {
    if (AElement->name() == "name") {
        FNameMap->Clear();
        FNameMap->FromXml(AElement);
    }
}

// Attributes missing from the element leave their fields as they are, so an entity without "guid"
// keeps the one it drew on construction. ReadChildXml then gets each child element, and derived
// classes override it to pick up their own.
void TTavolinCustomSkillEntity::FromXml(TKw_XmlElement* AElement) {
    if (AElement->findAttribute("guid") != nullptr) FGUID = Fw::StringToGUID(AElement->getAttributeRaw("guid"));
    if (AElement->findAttribute("id") != nullptr) SetDisplayName(AElement->getAttributeRaw("id"));
    ReadSkillAttribute(AElement, "enabled", FEnabled);
    ReadSkillAttribute(AElement, "icon", FIcon);
    if (AElement->findAttribute("position") != nullptr)
        FPosition = SkillTextToPoint(AElement->getAttributeRaw("position"));
    if (AElement->nodes() != nullptr)
        for (TKw_XmlElement* child : *AElement->nodes()) ReadChildXml(child);
}

// Derived classes call this first and then append their own elements. The GUID has to be written
// because saved processes refer to skills by it.
void TTavolinCustomSkillEntity::WriteXml(TKw_XmlElement* AElement) {
    AElement->addAttribute("guid", FGUID.ToString());
    AElement->addAttribute("id", std::string(ClassName()));
    AElement->addAttribute("enabled", FEnabled);
    AElement->addAttribute("icon", FIcon);
    AElement->addAttribute("position", SkillPointToText(FPosition));
    FNameMap->ToXml("name", true, AElement);
}

TKw_XmlElement* TTavolinCustomSkillEntity::ToXml(TKw_XmlElement* AParent) {
    TKw_XmlElement* element = NewSkillElement(AParent, GetIdentifier());
    WriteXml(element);
    return element;
}

// Copies the GUID as well, so source and copy answer to the same identity afterwards. A GUID
// search over both returns the one it meets first.
void TTavolinCustomSkillEntity::Assign(Fw::TPersistent* ASource) {
    if (auto* source = dynamic_cast<TTavolinCustomSkillEntity*>(ASource)) {
        if (source == this) return;
        FGUID = source->FGUID;
        FEnabled = source->FEnabled;
        FNameMap->Assign(source->FNameMap.get());
        FIcon = source->FIcon;
        FPosition = source->FPosition;
        return;
    }
    // Reached only when the source is no skill entity; the base class then decides what happens.
    Fw::TCollectionItem::Assign(ASource);
}

// GUID, names and position are not registered as properties; XML and Assign carry them.
void TTavolinCustomSkillEntity::RegisterClass() {
    Fw::TClassBuilder<TTavolinCustomSkillEntity>(kSkillSystemUnit)
        .Property("Enabled", &TTavolinCustomSkillEntity::FEnabled)
        .Default(true)
        .Property("Icon", &TTavolinCustomSkillEntity::FIcon)
        .Default(-1);
}

// ---------------------------------------------------------------------------
// Group

TTavolinSkillGroup::TTavolinSkillGroup(Fw::TCollection* ACollection)
    : TTavolinCustomSkillEntity(ACollection), FSkills(std::make_unique<TTavolinSkillCollection>(this)) {}

TTavolinSkillGroup::~TTavolinSkillGroup() = default;

// Gives each new group a name in the current language. The name is set here and not in the
// constructor, and a later load replaces it if the file has one.
void TTavolinSkillGroup::AfterConstruction() {
    TTavolinCustomSkillEntity::AfterConstruction();
    SetName(RandomName());
}

// Clearing the children here lets each one's own BeforeDestruction still climb to the system and
// withdraw its level-ups. When the whole system is going down the worker is already gone and that
// step is skipped.
void TTavolinSkillGroup::BeforeDestruction() {
    // Child skills go while the whole tree still stands.
    if (FSkills != nullptr) FSkills->Clear();
    TTavolinCustomSkillEntity::BeforeDestruction();
}

// Appends a number from 0 to 9999 to the prefix. It is not compared with the names of siblings, so
// two entities can receive the same one.
std::string TTavolinSkillGroup::RandomName() const {
    return std::string(NamePrefix()) + "-" + Fw::IntToStr(Fw::Random(10000));
}

TTavolinSkill* TTavolinSkillGroup::AddSkill() { return static_cast<TTavolinSkill*>(FSkills->Add()); }

// Looks at direct children only and compares with their names in the current language, with exact
// case. Of several equal names the first in collection order wins.
TTavolinSkill* TTavolinSkillGroup::FindSkillByName(const std::string& AName) const {
    for (Fw::TCollectionItem* item : FSkills->ItemList()) {
        auto* skill = static_cast<TTavolinSkill*>(item);
        if (skill->Name() == AName) return skill;
    }
    return nullptr;
}

// Looks at direct children only; FindSkillInTrees is the search that goes to any depth.
TTavolinSkill* TTavolinSkillGroup::FindSkillByGUID(const Fw::TGUID& AGUID) const {
    for (Fw::TCollectionItem* item : FSkills->ItemList()) {
        auto* skill = static_cast<TTavolinSkill*>(item);
        if (skill->GUID() == AGUID) return skill;
    }
    return nullptr;
}

// Adds the activated direct children to AMap and returns it. With a null AMap a new map is
// allocated, and the caller receives the only pointer to it. Entries already in a given map stay
// unless a key matches.
Fw::TDictionary<std::string, TTavolinSkill*>* TTavolinSkillGroup::GetActivatedSkills(
    Fw::TDictionary<std::string, TTavolinSkill*>* AMap) const {
    if (AMap == nullptr) AMap = new Fw::TDictionary<std::string, TTavolinSkill*>();
    for (Fw::TCollectionItem* item : FSkills->ItemList()) {
        auto* skill = static_cast<TTavolinSkill*>(item);
        if (!skill->Activated()) continue;
        std::string key = skill->Name();
        // Skills without a name in the current language would all share the empty key and replace
        // one another, so they go in under their GUID. Two skills with the same name still share a
        // key, and the later one stays.
        if (key.empty()) key = skill->GUID().ToString();
        AMap->AddOrSetValue(key, skill);
    }
    return AMap;
}

// The child skills are appended to FSkills, each reading its own "skills" element in turn, which
// rebuilds the tree by recursion.
void TTavolinSkillGroup::ReadChildXml(TKw_XmlElement* AElement) {
    TTavolinCustomSkillEntity::ReadChildXml(AElement);
    if (AElement->name() == "skills") FSkills->FromXml(AElement);
}

void TTavolinSkillGroup::WriteXml(TKw_XmlElement* AElement) {
    TTavolinCustomSkillEntity::WriteXml(AElement);
    FSkills->ToXml("skills", AElement);
}

// The base part is copied from any skill entity, the child list only from another group. The self
// test keeps the list from being its own source.
void TTavolinSkillGroup::Assign(Fw::TPersistent* ASource) {
    TTavolinCustomSkillEntity::Assign(ASource);
    if (auto* source = dynamic_cast<TTavolinSkillGroup*>(ASource))
        if (source != this) FSkills->Assign(source->FSkills.get());
}

void TTavolinSkillGroup::RegisterClass() {
    Fw::TClassBuilder<TTavolinSkillGroup>(kSkillSystemUnit).Property("Skills", &TTavolinSkillGroup::Skills,
                                                          &TTavolinSkillGroup::SetSkills);
}

// ---------------------------------------------------------------------------
// Skill

TTavolinSkill::TTavolinSkill(Fw::TCollection* ACollection) : TTavolinSkillGroup(ACollection) {}

// Processes keep plain pointers to this skill, and the worker would otherwise apply one to a
// destroyed object. The group's version, called afterwards, clears the child skills, and each of
// them withdraws itself in the same way.
void TTavolinSkill::BeforeDestruction() {
    // While the skill still hangs in its tree, which leads to the system.
    if (TTavolinSkillSystem* system = SkillSystem())
        if (system->Leveling() != nullptr) system->Leveling()->Withdraw(this);
    TTavolinSkillGroup::BeforeDestruction();
}

// Null for a skill that is in no skill collection, for example after it was detached.
TTavolinSkillGroup* TTavolinSkill::GetGroup() const {
    auto* collection = dynamic_cast<TTavolinSkillCollection*>(Collection());
    return collection != nullptr ? collection->Group() : nullptr;
}

// A maximum of 0 means there are no levels to gain, so the skill can pass on at once. With a
// maximum of 3, level 3 qualifies and level 2 does not. A negative maximum is never reached, so
// such a skill never passes activation on.
bool TTavolinSkill::CanActivateDestination(const TTavolinSkill* ADestination) const {
    const bool atMaximum = FMaxLevel == 0 || (FMaxLevel > 0 && FLevel >= FMaxLevel);
    return atMaximum && ADestination != nullptr && ADestination->Enabled();
}

// Stores level and value first, since the check has to see the new level. With a maximum of 3,
// arriving at level 3 moves activation to an enabled destination and returns true; arriving at
// level 2 changes only the numbers and returns false.
bool TTavolinSkill::ActivateDestination(std::int32_t ALevel, float AValue, TTavolinSkill* ADestination) {
    FValue = AValue;
    FLevel = ALevel;
    if (!CanActivateDestination(ADestination)) return false;
    FActivated = false;
    // This skill is switched off before the call, and no member is touched after it, because
    // activating the destination may end in this object being freed.
    ADestination->SetActivated(true);
    return true;
}

// The worker calls this through Synchronize, on the main thread. If the destination was withdrawn
// meanwhile it is null here: level and value are still stored, but activation does not move.
void TTavolinSkill::ApplyProcess(TTavolinSkillProcess* AProcess) {
    if (AProcess == nullptr) return;
    ActivateDestination(AProcess->ToLevel, AProcess->NewValue, AProcess->Destination);
}

// Only the linear case builds on AValue; the others depend on level times factor alone. With value
// 10, level 2 and factor 1.5 the product is 3: linear gives 13, exponential about 20.09,
// exponential minus 1 about 19.09 and logarithmic about 1.58. At level 0 the last three give 1, 0
// and minus infinity. An unknown ordinal also computes as linear.
float TTavolinSkill::ComputeLevelValue(std::int32_t ALevel, float AValue, float AFactor) const {
    const double d = static_cast<double>(ALevel) * static_cast<double>(AFactor);
    switch (FInterpolation) {
        case TTavolinSkillLevelInterpolation::LogarithmicInterpolation:
            // log2(0) is -inf, of a negative number NaN.
            return static_cast<float>(std::log2(d));
        case TTavolinSkillLevelInterpolation::ExponentialInterpolation:
            return static_cast<float>(std::exp(d));
        case TTavolinSkillLevelInterpolation::ExponentialMinus1Interpolation:
            return static_cast<float>(std::exp(d) - 1.0);
        default:
            return static_cast<float>(static_cast<double>(AValue) + d);
    }
}

// Takes the first child skill as destination. Without children the destination is null, so
// finishing the level-up changes the numbers and leaves activation where it is.
TTavolinSkillProcess* TTavolinSkill::StartLevelingUp() {
    TTavolinSkill* destination = Skills()->Count() > 0 ? Skills()->Skills(0) : nullptr;
    return StartLevelingUp(destination);
}

TTavolinSkillProcess* TTavolinSkill::StartLevelingUp(TTavolinSkill* ADestination) {
    // At the maximum with an enabled destination there is nothing to wait for: activation moves at
    // once and no process is made. Null therefore does not by itself mean that nothing happened.
    // Passing the current level and value leaves both unchanged.
    if (CanActivateDestination(ADestination)) {
        ActivateDestination(FLevel, FValue, ADestination);
        return nullptr;
    }
    TTavolinSkillSystem* system = SkillSystem();
    if (system == nullptr || system->Leveling() == nullptr) return nullptr;
    // The new value is computed from the level before the rise. A linear skill at level 1 with
    // value 10 and factor 2 gets a process to level 2 with value 12.
    const float value = ComputeLevelValue(FLevel, FValue, FFactor);
    // Target level, value and time are fixed at this point; the skill's own fields stay as they
    // are until the process is applied.
    auto* process = new TTavolinSkillProcess(this, ADestination, FLevelingTime, FLevel + 1, value);
    // The worker owns the process from here on and deletes it when it is finished, withdrawn or
    // cleared. The returned pointer must not be deleted by the caller or kept beyond that.
    system->Leveling()->AddProcess(process);
    return process;
}

// The tags handled here match in any case, since the name is lowered first. Everything else goes
// to the group's version, which compares "skills" and "name" exactly and ignores the rest.
void TTavolinSkill::ReadChildXml(TKw_XmlElement* AElement) {
    const std::string name = Fw::LowerCase(AElement->name());
    if (name == "activated") {
        FActivated = AElement->getValue().AsBoolean();
    } else if (name == "value") {
        FValue = SingleOf(AElement);
    } else if (name == "factor") {
        FFactor = SingleOf(AElement);
    } else if (name == "interpolation") {
        const std::string text = AElement->getRawValue();
        // Set before the loop so that a text matching no name ends at ordinal 4, while a match
        // overwrites it.
        FInterpolation = static_cast<TTavolinSkillLevelInterpolation>(4);  // none of the names: computes linear
        for (int i = 0; i < 4; ++i)
            if (Fw::SameText(text, kInterpolationNames[i])) FInterpolation = static_cast<TTavolinSkillLevelInterpolation>(i);
    } else if (name == "level") {
        FLevel = AElement->getValue().AsInteger();
    } else if (name == "max-level") {
        FMaxLevel = AElement->getValue().AsInteger();
    } else if (name == "leveling-time") {
        FLevelingTime = AElement->getValue().AsInteger();
    } else if (name == "data") {
        FData = AElement->getValue();
    } else {
        TTavolinSkillGroup::ReadChildXml(AElement);
    }
}

void TTavolinSkill::WriteXml(TKw_XmlElement* AElement) {
    TTavolinSkillGroup::WriteXml(AElement);
    NewValueElement(AElement, "activated", Fw::TValue::FromBoolean(FActivated));
    NewValueElement(AElement, "value", Fw::TValue::FromFloat(static_cast<double>(FValue)));
    NewValueElement(AElement, "factor", Fw::TValue::FromFloat(static_cast<double>(FFactor)));
    // An ordinal outside the name table is written as a number, which also keeps the index within
    // the four names. Ordinal 4 is saved as "4", matches no name on loading and so becomes 4
    // again.
    const int index = static_cast<int>(FInterpolation);
    NewSkillElement(AElement, "interpolation")
        ->setRawValue(index < 4 ? std::string(kInterpolationNames[index]) : Fw::IntToStr(index));
    NewValueElement(AElement, "level", Fw::TValue::FromInteger(FLevel));
    NewValueElement(AElement, "max-level", Fw::TValue::FromInteger(FMaxLevel));
    NewValueElement(AElement, "leveling-time", Fw::TValue::FromInteger(FLevelingTime));
    NewValueElement(AElement, "data", FData);
}

// Copies state and child skills but no level-ups: processes under way stay with the skills they
// were started for.
void TTavolinSkill::Assign(Fw::TPersistent* ASource) {
    TTavolinSkillGroup::Assign(ASource);
    if (auto* source = dynamic_cast<TTavolinSkill*>(ASource)) {
        if (source == this) return;
        FActivated = source->FActivated;
        FValue = source->FValue;
        FFactor = source->FFactor;
        FInterpolation = source->FInterpolation;
        FLevel = source->FLevel;
        FMaxLevel = source->FMaxLevel;
        FLevelingTime = source->FLevelingTime;
        FData = source->FData;
    }
}

// Data is not among the registered properties; it travels through XML and Assign.
void TTavolinSkill::RegisterClass() {
    Fw::TClassBuilder<TTavolinSkill>(kSkillSystemUnit)
        .Property("Activated", &TTavolinSkill::FActivated)
        .Default(false)
        .Property("Value", &TTavolinSkill::FValue)
        .Default(1.0f)
        .Property("Factor", &TTavolinSkill::FFactor)
        .Default(1.0f)
        .Property("Interpolation", &TTavolinSkill::FInterpolation)
        .Default(TTavolinSkillLevelInterpolation::LinearInterpolation)
        .Property("Level", &TTavolinSkill::FLevel)
        .Default(0)
        .Property("MaxLevel", &TTavolinSkill::FMaxLevel)
        .Default(0)
        .Property("LevelingTime", &TTavolinSkill::FLevelingTime)
        .Default(1000);
}

// ---------------------------------------------------------------------------
// Process

bool TTavolinSkillProcess::IsElapsed() const { return IsStarted() && NowMs() - StartTime >= TotalTime; }

// StartTime 0 marks a process that has not started, so a clock reading of 0 is raised to 1. A
// start time already set is kept, which lets a loaded process go on from its saved progress.
void TTavolinSkillProcess::Start() {
    if (StartTime == 0) StartTime = std::max<std::int64_t>(1, NowMs());
}

namespace {
// The skill with the GUID at any depth of the system's trees (level-ups of
// nested skills, and destinations, which are child skills); null when none.
TTavolinSkill* FindSkillInTrees(const TTavolinSkillSystem* ASystem, const Fw::TGUID& AGUID) {
    std::vector<const TTavolinSkillGroup*> pending;
    for (Fw::TCollectionItem* item : ASystem->Groups()->ItemList())
        pending.push_back(static_cast<const TTavolinSkillGroup*>(item));
    // The stack gives back its last entry first, so the groups are reversed to be searched in
    // collection order: for A, B the stack holds B, A and A comes out first. If a GUID occurs
    // twice, this order decides which skill is returned.
    std::reverse(pending.begin(), pending.end());
    while (!pending.empty()) {
        const TTavolinSkillGroup* group = pending.back();
        pending.pop_back();
        const auto& skills = group->Skills()->ItemList();
        for (Fw::TCollectionItem* item : skills) {
            auto* skill = static_cast<TTavolinSkill*>(item);
            if (skill->GUID() == AGUID) return skill;
        }
        // Children are pushed backwards for the same reason. They are compared above before any of
        // them is opened, so a group's direct child wins over a deeper skill below it.
        for (auto it = skills.rbegin(); it != skills.rend(); ++it) pending.push_back(static_cast<TTavolinSkill*>(*it));
    }
    return nullptr;
}
}  // namespace

// Resolves the saved GUIDs against the tree, so the groups have to be loaded before. A GUID that
// finds no skill raises, and LoadFromStream then takes the whole load back.
void TTavolinSkillProcess::FromXml(TTavolinSkillSystem* ASystem, TKw_XmlElement* AElement) {
    if (AElement->findAttribute("skill") != nullptr) {
        Skill = FindSkillInTrees(ASystem, Fw::StringToGUID(AElement->getAttributeRaw("skill")));
        if (Skill == nullptr) throw Fw::Exception("failed to load leveling process - skill not found");
    }
    if (AElement->findAttribute("dest") != nullptr) {
        Destination = FindSkillInTrees(ASystem, Fw::StringToGUID(AElement->getAttributeRaw("dest")));
        if (Destination == nullptr) throw Fw::Exception("failed to load leveling process - destination not found");
    }
    ReadSkillAttribute(AElement, "to-level", ToLevel);
    if (AElement->findAttribute("new-value") != nullptr) {
        double value = 0.0;
        if (!AElement->getAttribute("new-value", value)) throw Fw::EInvalidCast();
        NewValue = static_cast<float>(value);
    }
    ReadSkillAttribute(AElement, "total-time", TotalTime);
    if (AElement->findAttribute("progress") != nullptr) {
        // Turns the time already spent into a start on the present clock. With 400 saved, a total
        // of 1000 and a clock at 50000, the start becomes 49600 and the level-up ends at 50600.
        std::int64_t progress = 0;
        if (!Fw::TryStrToInt64(Fw::Trim(AElement->getAttributeRaw("progress")), progress)) throw Fw::EInvalidCast();
        // Saved after a longer uptime, now - progress can reach 0 or below:
        // such a level-up counts as long started.
        StartTime = std::max<std::int64_t>(1, NowMs() - progress);
    }
}

TKw_XmlElement* TTavolinSkillProcess::ToXml(TKw_XmlElement* AParent) {
    TKw_XmlElement* element = NewSkillElement(AParent, "process");
    // A withdrawn or absent skill is left out, and so is a null destination; reading then leaves
    // that pointer as it was.
    if (Skill != nullptr) element->addAttribute("skill", Skill->GUID().ToString());
    if (Destination != nullptr) element->addAttribute("dest", Destination->GUID().ToString());
    element->addAttribute("to-level", ToLevel);
    element->addAttribute("new-value", NewValue);
    element->addAttribute("total-time", TotalTime);
    const std::int64_t now = NowMs();
    element->addAttribute("progress", Fw::TValue::FromInt64(IsStarted() ? now - StartTime : now));
    return element;
}

// ---------------------------------------------------------------------------
// Worker

TTavolinSkillProcessThread::TTavolinSkillProcessThread(bool ACreateSuspended) : Fw::TThread(ACreateSuspended) {}

TTavolinSkillProcessThread::~TTavolinSkillProcessThread() {
    // An abandoned worker frees itself on its own thread, done.
    if (!FAbandoned.load()) {
        // Execute has to be over before the lists are emptied below. An abandoned worker skips
        // this, since it would be waiting for itself.
        Terminate();
        WaitFor();
    }
    ClearProcesses();
    // These processes are no longer in FProcesses, so ClearProcesses does not reach them. Execute
    // has ended by now, which is why the list is read without the lock.
    for (TTavolinSkillProcess* process : FHandingOver) DoProcessNotify(process);
    FHandingOver.clear();
}

// Takes ownership of the process. It does not wake the worker, so timing starts at the next pass,
// up to half a second later.
void TTavolinSkillProcessThread::AddProcess(TTavolinSkillProcess* AProcess) {
    std::lock_guard<std::mutex> lock(FLock);
    FProcesses.emplace_back(AProcess);
}

// The list is swapped out under the lock and the processes are deleted after it is released, which
// keeps the lock short and DoProcessNotify outside it.
void TTavolinSkillProcessThread::ClearProcesses() {
    std::vector<std::unique_ptr<TTavolinSkillProcess>> removed;
    {
        std::lock_guard<std::mutex> lock(FLock);
        removed.swap(FProcesses);
    }
    for (auto& process : removed) DoProcessNotify(process.release());
}

// Has to be called before a skill is destroyed or leaves its system. Afterwards no process in
// either list points to the skill.
void TTavolinSkillProcessThread::Withdraw(const TTavolinSkill* ASkill) {
    std::vector<std::unique_ptr<TTavolinSkillProcess>> removed;
    {
        std::lock_guard<std::mutex> lock(FLock);
        for (auto it = FProcesses.begin(); it != FProcesses.end();) {
            if ((*it)->Skill == ASkill) {
                removed.push_back(std::move(*it));
                it = FProcesses.erase(it);
            } else {
                // Another skill's level-up still runs to its end; it only loses the skill it would
                // have activated.
                if ((*it)->Destination == ASkill) (*it)->Destination = nullptr;
                ++it;
            }
        }
        // The worker has already taken these out of the list and holds bare pointers to them, so
        // they cannot be deleted here. With Skill set to null the pending hand-over returns
        // without applying anything.
        for (TTavolinSkillProcess* process : FHandingOver) {
            if (process->Skill == ASkill) process->Skill = nullptr;
            if (process->Destination == ASkill) process->Destination = nullptr;
        }
    }
    for (auto& process : removed) DoProcessNotify(process.release());
}

int TTavolinSkillProcessThread::ProcessCount() {
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<int>(FProcesses.size());
}

// Takes the process over and deletes it. Callers release their unique_ptr first, otherwise it
// would be deleted twice.
void TTavolinSkillProcessThread::DoProcessNotify(TTavolinSkillProcess* AProcess) { delete AProcess; }

// The order matters: the flag is set first, so that the worker makes no further hand-overs and its
// destructor does not wait for itself. Freeing on termination is arranged before Terminate,
// because the thread may end at any moment after that.
void TTavolinSkillProcessThread::Abandon() {
    FAbandoned.store(true);
    SetFreeOnTerminate(true);
    Terminate();
}

// Ends the pause in Execute at once, so stopping the worker does not take up to half a second.
void TTavolinSkillProcessThread::TerminatedSet() {
    FStop.store(true);
    Fw::WakeClockWaiters();
}

// Each pass starts new processes and collects elapsed ones under the lock, then hands these over
// without it. Holding the lock during a hand-over would block a main thread that is inside
// Withdraw, while the worker waits for that same thread.
void TTavolinSkillProcessThread::Execute() {
    while (!Terminated()) {
        std::vector<TTavolinSkillProcess*> finished;
        {
            std::lock_guard<std::mutex> lock(FLock);
            for (auto it = FProcesses.begin(); it != FProcesses.end();) {
                // A process started in this pass is not tested for its end until the next one, so
                // even a total time of 0 takes one pause. Loaded processes with saved progress
                // count as started and may end in their first pass.
                if (!(*it)->IsStarted()) {
                    (*it)->Start();
                    ++it;
                } else if ((*it)->IsElapsed()) {
                    // Both moves happen under one lock, so Withdraw finds the process in one list
                    // or the other and cannot miss it in between.
                    finished.push_back(it->release());
                    FHandingOver.push_back(finished.back());
                    it = FProcesses.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // After an abandonment the rest of the batch is only deleted, not applied.
        for (TTavolinSkillProcess* process : finished) {
            // The skill is read on the main thread, where skills are destroyed.
            // Once abandoned, the skills and their system may be gone.
            if (!FAbandoned.load()) Synchronize([this, process] {
                TTavolinSkill* skill = nullptr;
                {
                    std::lock_guard<std::mutex> lock(FLock);
                    // Read under the lock and only now, since Withdraw may have cleared it after
                    // the process was collected. Running on the main thread keeps the skill from
                    // being destroyed between this read and its use.
                    skill = process->Skill;
                }
                if (skill == nullptr) return;
                // The destructor resets the flag even when applying the process throws. It refers
                // to a member of the thread, which outlives the call because an abandoned thread
                // frees itself only after Execute has ended.
                struct TInHandOver {
                    std::atomic<bool>& Flag;
                    ~TInHandOver() { Flag.store(false); }
                } inHandOver{FInHandOver};
                // Tells StopLeveling, should the system be freed from inside this call, that the
                // worker is waiting for the main thread.
                FInHandOver.store(true);
                // May free the skill, its tree or the whole system.
                skill->ApplyProcess(process);
            });
            {
                // The pointer leaves the hand-over list before the process is deleted; otherwise
                // Withdraw could write to freed memory.
                std::lock_guard<std::mutex> lock(FLock);
                std::erase(FHandingOver, process);
            }
            DoProcessNotify(process);
        }
        if (Terminated()) break;
        // The wait has an absolute end time and is cut short when TerminatedSet raises FStop.
        Fw::WaitUntilClock(Fw::Clock().Nanoseconds() + kWorkerPauseNs, &FStop);
    }
}

// ---------------------------------------------------------------------------
// System

TTavolinSkillSystem::TTavolinSkillSystem(Fw::TComponent* AOwner)
    : Fw::TComponent(AOwner), FGroups(std::make_unique<TTavolinSkillGroupCollection>(this)) {
    // Draws a name until the owner accepts one. After 100 clashes the component goes on without a
    // name from here.
    for (int attempt = 0; attempt < 100; ++attempt) {
        try {
            SetName("SkillSystem_" + Fw::IntToStr(Fw::Random(10000)));
            break;
        } catch (const Fw::EComponentError&) {
            // The owner holds a component of that name: draw again.
        }
    }
    // Created running, as the last step, when the groups already exist.
    FLeveling = Fw::CreateThread<TTavolinSkillProcessThread>(false);
}

// BeforeDestruction resets FGroups, so a group list still present means that it has not run yet.
// The test keeps the teardown from happening twice.
TTavolinSkillSystem::~TTavolinSkillSystem() {
    if (FGroups != nullptr) BeforeDestruction();
}

void TTavolinSkillSystem::StopLeveling() {
    if (FLeveling == nullptr) return;
    // Outside a hand-over the worker can be waited for, even from the main thread. Inside one,
    // waiting would block both threads for good.
    if (Fw::IsMainThread() && FLeveling->InHandOver()) {
        // Freed from inside one of the worker's hand-overs: the worker waits
        // for this very call, so it cannot be waited for here.
        FLeveling->Abandon();
        FLeveling = nullptr;
        return;
    }
    // The processes still queued are deleted with the thread and not applied. Once the pointer is
    // null, skills destroyed later find no worker to withdraw from.
    FLeveling->Terminate();
    FLeveling->WaitFor();  // serves the worker's hand-overs meanwhile
    delete FLeveling;
    FLeveling = nullptr;
}

void TTavolinSkillSystem::BeforeDestruction() {
    // The watch is the address of a pointer that someone else keeps to this system. Setting that
    // pointer to null leaves its holder without a dangling one.
    if (FFreeWatch != nullptr) {
        *FFreeWatch = nullptr;
        FFreeWatch = nullptr;
    }
    if (FGroups != nullptr) {
        // The worker stops before the groups are freed, because its processes point to skills
        // inside them.
        StopLeveling();
        FGroups.reset();
    }
    Fw::TComponent::BeforeDestruction();
}

std::string TTavolinSkillSystem::GetCurrentLanguageId() const { return LanguageIdToCode(FLanguage); }

TTavolinSkillGroup* TTavolinSkillSystem::AddGroup() { return static_cast<TTavolinSkillGroup*>(FGroups->Add()); }

// A null group or one from another collection is ignored.
void TTavolinSkillSystem::RemoveGroup(TTavolinSkillGroup* AGroup) {
    if (AGroup == nullptr || AGroup->Collection() != FGroups.get()) return;
    // Out of the system, its skills can neither be leveled nor be told when
    // they go: their pending level-ups are withdrawn.
    if (FLeveling != nullptr) {
        // Visits every skill below the group, at any depth, with a stack in place of recursion.
        // The order of visits does not matter.
        std::vector<TTavolinSkillGroup*> pending{AGroup};
        while (!pending.empty()) {
            TTavolinSkillGroup* group = pending.back();
            pending.pop_back();
            for (Fw::TCollectionItem* item : group->Skills()->ItemList()) {
                auto* skill = static_cast<TTavolinSkill*>(item);
                FLeveling->Withdraw(skill);
                pending.push_back(skill);
            }
        }
    }
    // Comes last. From here on the group's skills find no system, so StartLevelingUp queues
    // nothing for them.
    AGroup->SetCollection(nullptr);
}

// Finds only skills directly below a group, since it asks each group for its own children. Deeper
// skills need FindSkillInTrees.
TTavolinSkill* TTavolinSkillSystem::FindSkillByGUID(const Fw::TGUID& AGUID) const {
    for (Fw::TCollectionItem* item : FGroups->ItemList())
        if (TTavolinSkill* skill = static_cast<TTavolinSkillGroup*>(item)->FindSkillByGUID(AGUID)) return skill;
    return nullptr;
}

void TTavolinSkillSystem::SaveToStream(Fw::TStream* AStream) {
    TKw_XmlDocument document;
    // The document node stands for the XML declaration: its attributes become version, encoding
    // and standalone, and "skillsystem" is its child. LoadFromStream looks for the same nesting.
    auto* header = static_cast<TKw_XmlElement*>(CreateNode(XmlNodeClass(), &document, nullptr, "", "xml"));
    header->setKind(TKw_XmlNodeKind::kwDocument);
    document.set_root(header);
    header->addAttribute("version", std::string("1.0"));
    header->addAttribute("encoding", std::string("UTF-8"));
    header->addAttribute("standalone", std::string("yes"));
    TKw_XmlElement* root = NewSkillElement(header, "skillsystem");
    root->addAttribute("id", Name());
    root->addAttribute("position", SkillPointToText(FPosition));
    NewValueElement(root, "language", Fw::TValue::FromInteger(FLanguage));
    FGroups->ToXml("groups", root);
    // Written after the groups because loading goes through the elements in order and resolves the
    // GUIDs of each process as it meets it.
    TKw_XmlElement* processes = NewSkillElement(root, "processes");
    if (FLeveling != nullptr) FLeveling->ForEachProcess([processes](TTavolinSkillProcess* AProcess) {
        AProcess->ToXml(processes);
    });
    const std::vector<std::uint8_t> bytes = document.saveToBytes(true);
    if (!bytes.empty()) AStream->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TTavolinSkillSystem::SaveToFile(const std::string& AFileName) {
    std::string target = AFileName;
    std::replace(target.begin(), target.end(), '\\', '/');
    // A failed save leaves the file as it was.
    Fw::TAtomicFileStream stream(target);
    SaveToStream(&stream);
    // Reached only when everything was written; an exception from SaveToStream skips it, and the
    // target keeps its old content.
    stream.Commit();
}

// Adds the groups of the file to those present, and replaces name, position and language where the
// file has them. If anything raises, the catch block restores the values saved here and the
// exception goes on to the caller.
void TTavolinSkillSystem::LoadFromStream(Fw::TStream* AStream) {
    // New groups are appended, so this count marks where they begin. With 2 groups before and 3
    // added, a failed load deletes the indexes 4, 3 and 2.
    const int groupsBefore = FGroups->Count();
    const std::string nameBefore = Name();
    const std::int32_t languageBefore = FLanguage;
    const Fw::TPointF positionBefore = FPosition;
    // Processes are held back until the whole file has been read, so the worker does not get one
    // whose skill may be removed again by a failed load.
    std::vector<std::unique_ptr<TTavolinSkillProcess>> loaded;
    try {
        TKw_XmlDocument document;
        document.loadFromStream(AStream);
        TKw_XmlElement* root = nullptr;
        if (auto* header = dynamic_cast<TKw_XmlElement*>(document.root()))
            if (header->kind() == TKw_XmlNodeKind::kwDocument && header->nodes() != nullptr)
                for (TKw_XmlElement* child : *header->nodes())
                    if (child->kind() == TKw_XmlNodeKind::kwDefault && child->name() == "skillsystem") {
                        root = child;
                        break;
                    }
        if (root == nullptr) throw Fw::Exception("root node \"skillsystem\" not found!");
        // The name can be refused, for example when the owner holds another component of that
        // name; the load then fails as a whole.
        if (root->findAttribute("id") != nullptr) SetName(root->getAttributeRaw("id"));
        if (root->findAttribute("position") != nullptr)
            FPosition = SkillTextToPoint(root->getAttributeRaw("position"));
        if (root->nodes() == nullptr) throw Fw::Exception("skill groups not found!");
        for (TKw_XmlElement* child : *root->nodes()) {
            if (child->name() == "language") {
                FLanguage = child->getValue().AsInteger();
            } else if (child->name() == "groups") {
                FGroups->FromXml(child);
            } else if (child->name() == "processes" && child->nodes() != nullptr) {
                for (TKw_XmlElement* item : *child->nodes()) {
                    if (item->name() != "process") continue;
                    // Built empty and filled from the element. The unique_ptr frees it if a GUID
                    // cannot be resolved.
                    auto process = std::make_unique<TTavolinSkillProcess>(nullptr, nullptr, 0, 0, 0.0f);
                    process->FromXml(this, item);
                    loaded.push_back(std::move(process));
                }
            }
        }
    } catch (...) {
        // Nothing of a failed load stays: the groups it added go again.
        loaded.clear();
        while (FGroups->Count() > groupsBefore) FGroups->Delete(FGroups->Count() - 1);
        if (Name() != nameBefore) {
            // Setting the old name back can fail too. That error is dropped so that the caller
            // sees the one that stopped the load.
            try {
                SetName(nameBefore);
            } catch (...) {
            }
        }
        FLanguage = languageBefore;
        FPosition = positionBefore;
        throw;
    }
    // The load has succeeded, and the worker takes over the processes. Without a worker they are
    // deleted together with the vector.
    if (FLeveling != nullptr)
        for (auto& process : loaded) FLeveling->AddProcess(process.release());
}

// A file that does not exist is no error: the system stays as it is, and the caller is not told.
void TTavolinSkillSystem::LoadFromFile(const std::string& AFileName) {
    std::string name = AFileName;
    std::replace(name.begin(), name.end(), '\\', '/');
    if (!Fw::FileExists(name)) return;
    Fw::TFileStream stream(name, Fw::fmOpenRead | Fw::fmShareDenyNone);
    LoadFromStream(&stream);
}

void TTavolinSkillSystem::RegisterClass() {
    Fw::TClassBuilder<TTavolinSkillSystem>(kSkillSystemUnit)
        .Property("Language", &TTavolinSkillSystem::FLanguage)
        .Default(0)
        .Property("Groups", &TTavolinSkillSystem::Groups, &TTavolinSkillSystem::SetGroups);
}

namespace {
// The gameplay component of an asset, read from its payload.
TTavolinSkillSystem* BuildSkillSystemAsset(Fw::TStream* APayload, TTavolinSkillSystem** AField) {
    // The smart pointer frees the half-loaded component when reading the payload throws.
    Fw::TObjectPtr<TTavolinSkillSystem> component(Fw::Create<TTavolinSkillSystem>(nullptr));
    component->LoadFromStream(APayload);
    // Set only after the load, so a failed one leaves AField alone. From here on, freeing the
    // component by any route sets the field to null.
    component->SetFreeWatch(AField);
    return component.release();
}

// The watch is cleared first so that freeing the component does not write to the field it was
// given.
void ReleaseSkillSystemAsset(TTavolinSkillSystem* AComponent) {
    AComponent->SetFreeWatch(nullptr);
    AComponent->Free();
}
}  // namespace

namespace UtilsSkillSystem {

// The hooks let the assets manager create and free a skill system through plain function pointers.
// The enumeration is registered before TTavolinSkill, which has a property of that type, and base
// classes come before derived ones.
void Initialize() {
    SetSkillsAssetHooks({&BuildSkillSystemAsset, &ReleaseSkillSystemAsset});
    Fw::RegisterEnum<TTavolinSkillLevelInterpolation>(
        {kInterpolationNames[0], kInterpolationNames[1], kInterpolationNames[2], kInterpolationNames[3]});
    TTavolinCustomSkillEntity::RegisterClass();
    TTavolinSkillGroup::RegisterClass();
    TTavolinSkill::RegisterClass();
    TTavolinSkillSystem::RegisterClass();
}

// Takes the hooks away first, so no asset is built while the classes are going, and then
// unregisters the classes in reverse order.
void Finalize() {
    SetSkillsAssetHooks({});
    Fw::UnregisterClass(TTavolinSkillSystem::ClassInfo());
    Fw::UnregisterClass(TTavolinSkill::ClassInfo());
    Fw::UnregisterClass(TTavolinSkillGroup::ClassInfo());
    Fw::UnregisterClass(TTavolinCustomSkillEntity::ClassInfo());
}

}  // namespace UtilsSkillSystem

}  // namespace Tavolin
