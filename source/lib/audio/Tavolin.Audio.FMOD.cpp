/*
 * Joins sounds, effects and channel groups kept as framework collection items to live FMOD
 * objects. The manager loads the library, creates the system and owns both collections; a sound
 * item loads its sound when first needed and gets a channel in Start, and its effects put their
 * DSPs into that channel. Items keep their property values themselves, so setters work with
 * nothing playing and Start sends stored values to the new channel. Parameter lists come from a
 * catalogue whose order is also the DSP parameter index. Locks are recursive because locked
 * methods call each other, and sounds go before the system, the system before the library.
 */
#include "lib/audio/Tavolin.Audio.FMOD.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/controls3d/Controls3D.h"
#include "framework/forms/Controls.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/IOUtils.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Timers.h"
#include "lib/audio/Tavolin.Audio.FMOD.Channel.h"
#include "lib/audio/Tavolin.Audio.FMOD.DSP.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.API.h"
#include "lib/audio/Tavolin.Audio.FMOD.System.h"

namespace Tavolin::Audio::FMOD {

namespace {

using TLock = std::lock_guard<std::recursive_mutex>;
using TKind = TTavolinFMODEffectSettingDataType;

constexpr TKind F = TKind::FloatSetting;
constexpr TKind I = TKind::IntSetting;
constexpr TKind B = TKind::BoolSetting;
constexpr TKind D = TKind::DataSetting;

// One parameter of one effect type. Default, Min and Max are doubles whatever the Kind;
// UpdateSettings turns them into int64, takes a Default other than 0 as true for a bool, and
// ignores them for data.
struct TCatalogueRow {
    // EffectCatalogue uses this as a vector index without a check, so it has to lie between 0 and
    // 36.
    int Type;
    const char* Name;
    TKind Kind;
    double Default, Min, Max;
};

// Rows of the same type have to stand in the order of the DSP's parameter indexes: the n-th row
// becomes the n-th setting, and ApplySettings sends that setting to parameter n.
const TCatalogueRow CatalogueRows[] = {
#include "lib/audio/Tavolin.Audio.FMOD.Catalogue.inc"
};

// Types run from 0 (unknown) to 36. The list of names registered in Initialize has the same 37
// entries, so a new type needs both changed.
constexpr int EffectTypeCount = 37;

// Whole samples of a span, rounded half to even as the fade points are
// placed; kept as a double, so that a span too long for any integer (an
// endless fade) is still a number to compare.
double Samples(double ASampleRate, double ASeconds) { return std::nearbyint(ASampleRate * ASeconds); }

// AClock moved by ASamples whole samples, held within the DSP clock's range:
// a fade too long for the clock (up to an endless one) starts at its first
// sample or ends at its last instead of wrapping round. A span that is no
// number (a sample rate of 0 times an endless fade) leaves AClock.
std::uint64_t ClockPlus(std::uint64_t AClock, double ASamples) {
    // The limit is 2^64 and not kLast, as a double cannot hold 2^64 - 1 exactly. Spans of this
    // size or more have to be caught before the cast, which is undefined for values that do not
    // fit.
    constexpr double kClockRange = 18446744073709551616.0;  // 2^64
    constexpr std::uint64_t kLast = std::numeric_limits<std::uint64_t>::max();
    if (std::isnan(ASamples)) return AClock;
    if (ASamples >= 0) {
        if (ASamples >= kClockRange) return kLast;
        const auto add = static_cast<std::uint64_t>(ASamples);
        // Compared by subtraction, since AClock + add could itself wrap. With AClock 10 below the
        // last value and 25 to add, 25 > 10 gives kLast.
        return add > kLast - AClock ? kLast : AClock + add;
    }
    if (-ASamples >= kClockRange) return 0;
    const auto sub = static_cast<std::uint64_t>(-ASamples);
    // The same for moving back: 96000 samples before clock 48000 gives 0, not a huge wrapped
    // number.
    return sub > AClock ? 0 : AClock - sub;
}

}  // namespace

// ============================================================================
// Catalogue

const std::vector<TTavolinFMODEffectParameter>& EffectCatalogue(TTavolinFMODEffectType AType) {
    // Built once, at the first call, and kept until the program ends, so callers may hold on to
    // the returned reference. The language makes this first call thread-safe.
    static const std::vector<std::vector<TTavolinFMODEffectParameter>> byType = [] {
        // Sized for all types beforehand, so a type without rows gets an empty list.
        std::vector<std::vector<TTavolinFMODEffectParameter>> r(EffectTypeCount);
        for (const auto& row : CatalogueRows)
            r[size_t(row.Type)].push_back({row.Name, row.Kind, row.Default, row.Min, row.Max});
        return r;
    }();
    const auto index = static_cast<size_t>(AType);
    // A number outside the table gets the list of type 0. A negative one is covered too, as the
    // cast to size_t makes it huge.
    return byType[index < byType.size() ? index : 0];
}

// Takes 1 to 36 as they are; 0, negative numbers and 37 upwards all become DSPEffectUnknown.
TTavolinFMODEffectType EffectTypeOf(int ADSPType) {
    return ADSPType >= 1 && ADSPType < EffectTypeCount ? static_cast<TTavolinFMODEffectType>(ADSPType)
                                                       : TTavolinFMODEffectType::DSPEffectUnknown;
}

// The way back from EffectTypeOf: 1 to 36 keep their number, and the unknown type or any stray
// value gives 0.
int DSPTypeOf(TTavolinFMODEffectType AType) {
    const int n = static_cast<int>(AType);
    return n >= 1 && n < EffectTypeCount ? n : 0;
}

// Asks for each type the value may hold in turn; a value holding none of the four gives empty
// text. A pointer is written as a decimal number.
std::string SettingValueText(const TTavolinFMODSettingValue& AValue) {
    if (const auto* d = std::get_if<double>(&AValue)) return Fw::FloatToStr(*d);
    if (const auto* i = std::get_if<std::int64_t>(&AValue)) return std::to_string(*i);
    if (const auto* b = std::get_if<bool>(&AValue)) return Fw::BoolToStr(*b);
    if (const auto* p = std::get_if<void*>(&AValue)) return std::to_string(reinterpret_cast<std::uintptr_t>(*p));
    return {};
}

// ============================================================================
// TTavolinFMODEffectSetting

TTavolinFMODEffectSetting::TTavolinFMODEffectSetting(Fw::TCollection* ACollection)
    : Fw::TCollectionItem(ACollection) {}

void TTavolinFMODEffectSetting::SetDisplayName(const std::string& AValue) { FName = AValue; }

void TTavolinFMODEffectSetting::SetEnabled(bool AValue) {
    FEnabled = AValue;
    Changed(false);
}

// Reads the text by the setting's own type, so FValue keeps holding the type ApplySettings looks
// for. Text that does not parse raises nothing: "abc" makes an int setting 0, a float 0.0 and a
// bool false.
void TTavolinFMODEffectSetting::SetValue(const std::string& AValue) {
    switch (FDataType) {
        case TKind::FloatSetting: {
            double v = 0;
            FValue = Fw::TryStrToFloat(AValue, v) ? v : 0.0;
            break;
        }
        case TKind::IntSetting: {
            std::int64_t v = 0;
            FValue = Fw::TryStrToInt64(AValue, v) ? v : std::int64_t{0};
            break;
        }
        case TKind::BoolSetting: {
            bool v = false;
            FValue = Fw::TryStrToBool(AValue, v) ? v : false;
            break;
        }
        // A pointer cannot be entered as text, so a data setting keeps the value it has.
        case TKind::DataSetting: break;
    }
    Changed(false);
}

// A data setting has no range to show and gives its current value as both limits.
std::string TTavolinFMODEffectSetting::MinValue() const {
    return SettingValueText(FDataType == TKind::DataSetting ? FValue : FMinValue);
}

std::string TTavolinFMODEffectSetting::MaxValue() const {
    return SettingValueText(FDataType == TKind::DataSetting ? FValue : FMaxValue);
}

// Goes from the item to its collection and on to the collection's owner; null when the setting
// lies in no collection or the owner is something other than an effect.
TTavolinFMODEffectItem* TTavolinFMODEffectSetting::Effect() const {
    return Collection() != nullptr ? dynamic_cast<TTavolinFMODEffectItem*>(Collection()->GetOwner()) : nullptr;
}

// DataType, MinValue and MaxValue have no setter and are read-only here, as they follow from the
// effect type. Value travels as text whatever the type.
void TTavolinFMODEffectSetting::RegisterClass() {
    Fw::TClassBuilder<TTavolinFMODEffectSetting>("Tavolin.Audio.FMOD")
        .Property("DisplayName", &TTavolinFMODEffectSetting::GetDisplayName,
                  &TTavolinFMODEffectSetting::SetDisplayName)
        .Property("Enabled", &TTavolinFMODEffectSetting::Enabled, &TTavolinFMODEffectSetting::SetEnabled)
        .Property("DataType", &TTavolinFMODEffectSetting::DataType)
        .Property("Value", &TTavolinFMODEffectSetting::Value, &TTavolinFMODEffectSetting::SetValue)
        .Property("MinValue", &TTavolinFMODEffectSetting::MinValue)
        .Property("MaxValue", &TTavolinFMODEffectSetting::MaxValue);
}

// ============================================================================
// TTavolinFMODEffectSettings

TTavolinFMODEffectSettings::TTavolinFMODEffectSettings(Fw::TPersistent* AOwner)
    : Fw::TOwnedCollection(AOwner, TTavolinFMODEffectSetting::ClassInfo()) {}

// All the AddSetting overloads and FromJSON end here. The fields are written directly, without
// SetValue's parsing. AValue, AMin and AMax have to hold the type that goes with ADataType, since
// nothing checks it here and ApplySettings passes over a value of another type.
TTavolinFMODEffectSetting* TTavolinFMODEffectSettings::AddRawSetting(const std::string& AName,
                                                                     TTavolinFMODEffectSettingDataType ADataType,
                                                                     const TTavolinFMODSettingValue& AValue,
                                                                     const TTavolinFMODSettingValue& AMin,
                                                                     const TTavolinFMODSettingValue& AMax) {
    TLock lock(FLock);
    auto* s = AddItem<TTavolinFMODEffectSetting>();
    s->FName = AName;
    // New settings start switched off, and ApplySettings skips those, so the DSP keeps its own
    // default until someone enables the setting.
    s->FEnabled = false;
    s->FDataType = ADataType;
    s->FValue = AValue;
    s->FMinValue = AMin;
    s->FMaxValue = AMax;
    return s;
}

TTavolinFMODEffectSetting* TTavolinFMODEffectSettings::AddSetting(const std::string& AName, double AValue,
                                                                  double AMin, double AMax) {
    return AddRawSetting(AName, TKind::FloatSetting, AValue, AMin, AMax);
}

// Widens to int64, the one integer type a setting value holds. Without this overload a call with
// plain ints would be ambiguous between the double and the int64 version.
TTavolinFMODEffectSetting* TTavolinFMODEffectSettings::AddSetting(const std::string& AName, std::int32_t AValue,
                                                                  std::int32_t AMin, std::int32_t AMax) {
    return AddSetting(AName, std::int64_t{AValue}, std::int64_t{AMin}, std::int64_t{AMax});
}

TTavolinFMODEffectSetting* TTavolinFMODEffectSettings::AddSetting(const std::string& AName, std::int64_t AValue,
                                                                  std::int64_t AMin, std::int64_t AMax) {
    return AddRawSetting(AName, TKind::IntSetting, AValue, AMin, AMax);
}

// The range of a bool is fixed at false to true and needs no arguments.
TTavolinFMODEffectSetting* TTavolinFMODEffectSettings::AddSetting(const std::string& AName, bool AValue) {
    return AddRawSetting(AName, TKind::BoolSetting, AValue, false, true);
}

// The range runs from null to the highest address, all bits set, so every pointer lies within it.
TTavolinFMODEffectSetting* TTavolinFMODEffectSettings::AddSetting(const std::string& AName, void* AValue) {
    return AddRawSetting(AName, TKind::DataSetting, AValue, static_cast<void*>(nullptr),
                         reinterpret_cast<void*>(~std::uintptr_t{0}));
}

namespace {

// Writes the value as the JSON kind that matches its type; a pointer or a value of no known type
// becomes null.
void AddJSONValue(Fw::TJSONObject& AInto, const char* AName, const TTavolinFMODSettingValue& AValue) {
    if (const auto* d = std::get_if<double>(&AValue))
        AInto.AddPair(AName, std::make_unique<Fw::TJSONNumber>(*d));
    else if (const auto* i = std::get_if<std::int64_t>(&AValue))
        AInto.AddPair(AName, std::make_unique<Fw::TJSONNumber>(*i));
    else if (const auto* b = std::get_if<bool>(&AValue))
        AInto.AddPair(AName, *b);
    else
        AInto.AddPair(AName, std::make_unique<Fw::TJSONNull>());
}

// Null stands both for a missing member and for one that is no number, so callers need a single
// check.
const Fw::TJSONNumber* NumberMember(const Fw::TJSONObject& AObject, std::string_view AName) {
    const Fw::TJSONValue* v = AObject.GetValue(AName);
    return v != nullptr ? v->TryAs<Fw::TJSONNumber>() : nullptr;
}

// Like NumberMember: a member that is missing or no bool gives null, and the caller keeps its
// default.
const Fw::TJSONBool* BoolMember(const Fw::TJSONObject& AObject, std::string_view AName) {
    const Fw::TJSONValue* v = AObject.GetValue(AName);
    return v != nullptr ? v->TryAs<Fw::TJSONBool>() : nullptr;
}

}  // namespace

// Writes an object with one array, "Properties", holding one object per setting in list order. The
// order matters, as a setting's place is its DSP parameter index.
std::unique_ptr<Fw::TJSONObject> TTavolinFMODEffectSettings::ToJSON() const {
    TLock lock(FLock);
    auto root = std::make_unique<Fw::TJSONObject>();
    Fw::TJSONArray& props = root->AddArray("Properties");
    for (int i = 0; i < Count(); ++i) {
        const TTavolinFMODEffectSetting* s = Items(i);
        Fw::TJSONObject& e = props.AddObject();
        e.AddPair("Name", s->FName);
        // Stored as the enum's number, which FromJSON accepts from 0 to 3; renumbering the enum
        // would change the meaning of saved settings.
        e.AddPair("DataType", static_cast<std::int32_t>(s->FDataType));
        e.AddPair("Enabled", s->FEnabled);
        if (s->FDataType == TKind::DataSetting) {
            // A pointer means nothing in another run of the program, so data settings keep only
            // name, type and the enabled flag.
            for (const char* n : {"Value", "MinValue", "MaxValue"}) e.AddPair(n, std::make_unique<Fw::TJSONNull>());
        } else {
            AddJSONValue(e, "Value", s->FValue);
            AddJSONValue(e, "MinValue", s->FMinValue);
            AddJSONValue(e, "MaxValue", s->FMaxValue);
        }
    }
    return root;
}

// Replaces the whole list. It is emptied first, so null, a missing "Properties" or one that is no
// array leaves no settings at all. Elements that are no object, or lack a text name or a known
// type, are passed over and the rest still read.
void TTavolinFMODEffectSettings::FromJSON(const Fw::TJSONObject* AJSON) {
    // AddRawSetting below locks FLock again on the same thread, which only a recursive mutex
    // allows.
    TLock lock(FLock);
    Clear();
    if (AJSON == nullptr) return;
    const Fw::TJSONValue* props = AJSON->GetValue("Properties");
    const auto* array = props != nullptr ? props->TryAs<Fw::TJSONArray>() : nullptr;
    if (array == nullptr) return;
    for (const auto& element : *array) {
        const auto* e = element->TryAs<Fw::TJSONObject>();
        if (e == nullptr) continue;
        const Fw::TJSONNumber* type = NumberMember(*e, "DataType");
        const Fw::TJSONValue* name = e->GetValue("Name");
        if (type == nullptr || name == nullptr || name->Kind() != Fw::TJSONKind::String) continue;
        // Only the four known data types; anything else is skipped.
        std::int64_t kind = -1;
        // Checked before the cast, so that dataType is one of the cases the switch below knows.
        if (!Fw::TryJSONTextToInt64(type->Text(), kind) || kind < 0 || kind > 3) continue;
        const auto dataType = static_cast<TKind>(kind);
        const std::string text(static_cast<const Fw::TJSONString*>(name)->Text());
        TTavolinFMODSettingValue value, minValue, maxValue;
        // Reads a number member by the setting's type, double for a float and int64 for an int. A
        // member that is missing, no number or not convertible leaves AOut as it was constructed.
        const auto numberOf = [&](const char* AMember, TTavolinFMODSettingValue& AOut) {
            const Fw::TJSONNumber* n = NumberMember(*e, AMember);
            if (n == nullptr) return;
            if (dataType == TKind::FloatSetting) {
                double d = 0;
                if (Fw::TryJSONTextToDouble(n->Text(), d)) AOut = d;
            } else {
                std::int64_t i = 0;
                if (Fw::TryJSONTextToInt64(n->Text(), i)) AOut = i;
            }
        };
        switch (dataType) {
            case TKind::FloatSetting:
            case TKind::IntSetting:
                numberOf("Value", value);
                numberOf("MinValue", minValue);
                numberOf("MaxValue", maxValue);
                break;
            case TKind::BoolSetting:
                if (const Fw::TJSONBool* b = BoolMember(*e, "Value")) value = b->AsBoolean();
                // The limits of a bool are not taken from the JSON, as they are the same for each
                // one.
                minValue = false;
                maxValue = true;
                break;
            case TKind::DataSetting: break;
        }
        TTavolinFMODEffectSetting* s = AddRawSetting(text, dataType, value, minValue, maxValue);
        // Without a bool "Enabled" the setting stays switched off, as AddRawSetting left it.
        if (const Fw::TJSONBool* enabled = BoolMember(*e, "Enabled")) s->FEnabled = enabled->AsBoolean();
    }
}

// ============================================================================
// TTavolinFMODEffectItem

TTavolinFMODEffectItem::TTavolinFMODEffectItem(Fw::TCollection* ACollection) : Fw::TCollectionItem(ACollection) {
    // Passing this as owner is what lets a setting find its effect again through Effect().
    if (!FSettings) FSettings.reset(new TTavolinFMODEffectSettings(this));
}

TTavolinFMODEffectItem::~TTavolinFMODEffectItem() {
    // An effect outside a sound's collection has no channel to leave and goes straight on to
    // DropDSP.
    if (TTavolinFMODSoundItem* sound = SoundItem()) {
        try {
            Detach(sound->Channel());
        } catch (const Fw::Exception&) {
            // The channel may be gone with its system; the DSP goes anyway.
        }
    }
    // Still needed after Detach, which leaves an inactive effect's DSP alone: DropDSP looks
    // through the chain itself and then lets the DSP go.
    DropDSP();
    FSettings.reset();
}

std::string TTavolinFMODEffectItem::GetDisplayName() const {
    TLock lock(FLock);
    return FName;
}

void TTavolinFMODEffectItem::SetDisplayName(const std::string& AValue) {
    TLock lock(FLock);
    FName = AValue;
}

// Goes up through the collection to its owner; null for an effect in no collection or in one that
// belongs to something else.
TTavolinFMODSoundItem* TTavolinFMODEffectItem::SoundItem() const {
    return Collection() != nullptr ? dynamic_cast<TTavolinFMODSoundItem*>(Collection()->GetOwner()) : nullptr;
}

// Lets the DSP go, taking it out of the sound's channel first if it is still in the chain. The
// search means it can be called after Detach too, when the DSP has already left. The next Attach
// makes a new DSP.
void TTavolinFMODEffectItem::DropDSP() {
    TLock lock(FLock);
    if (!FReference) return;
    if (TTavolinFMODSoundItem* sound = SoundItem()) {
        if (auto channel = sound->Channel()) {
            try {
                for (int i = 0, n = channel->GetNumDSPs(); i < n; ++i)
                    if (channel->GetDSP(i)->InternalHandle() == FReference->InternalHandle()) {
                        // The search has to end here: n was counted before the removal, so going
                        // on would ask for an index past the shortened chain. Handles are compared
                        // above, so another wrapper of the same DSP is found as well.
                        channel->RemoveDSP(FReference);
                        break;
                    }
            } catch (const Fw::Exception&) {
                // A channel that ended holds no chain any more.
            }
        }
    }
    // Reached also when the channel raised, so the DSP is let go in any case.
    FReference.Reset();
}

// A DSP cannot change its type, so a different number drops the old one and the next Attach
// creates its successor. The settings are rebuilt with the catalogue's defaults at every call,
// even for the same type, so values have to be set after the type.
void TTavolinFMODEffectItem::SetDSPType(TTavolinFMODEffectType AValue) {
    const int number = DSPTypeOf(AValue);
    {
        TLock lock(FLock);
        if (number != FDSPType && FReference) {
            FReference->SetActive(false);
            DropDSP();
        }
        FDSPType = number;
    }
    UpdateSettings();
}

// Switches a DSP that exists and otherwise only notes the wish. It does not put the DSP into a
// channel; that is Attach's work, which passes over inactive effects.
void TTavolinFMODEffectItem::SetActive(bool AValue) {
    TLock lock(FLock);
    FActive = AValue;
    if (FReference) FReference->SetActive(AValue);
}

void TTavolinFMODEffectItem::SetBypass(bool AValue) {
    TLock lock(FLock);
    FBypass = AValue;
    if (FReference) FReference->SetBypass(AValue);
}

// The three levels go to the library in one call, so the setters for a single level copy the
// stored mix, change one member and come through here.
void TTavolinFMODEffectItem::SetWetDryMix(const TTavolinFMODWetDryMix& AValue) {
    TLock lock(FLock);
    FWetDryMix = AValue;
    if (FReference) FReference->SetWetDryMix(AValue.PreWet, AValue.PostWet, AValue.Dry);
}

// Takes FLock a second time inside SetWetDryMix; holding it here as well keeps another thread from
// changing the mix between the copy and the write.
void TTavolinFMODEffectItem::SetPreWet(float AValue) {
    TLock lock(FLock);
    auto m = FWetDryMix;
    m.PreWet = AValue;
    SetWetDryMix(m);
}

void TTavolinFMODEffectItem::SetPostWet(float AValue) {
    TLock lock(FLock);
    auto m = FWetDryMix;
    m.PostWet = AValue;
    SetWetDryMix(m);
}

void TTavolinFMODEffectItem::SetDry(float AValue) {
    TLock lock(FLock);
    auto m = FWetDryMix;
    m.Dry = AValue;
    SetWetDryMix(m);
}

// Mask, channel count and speaker mode travel together; the setters for one of them change a copy
// and come through here.
void TTavolinFMODEffectItem::SetChannelFormat(const TTavolinFMODChannelFormat& AValue) {
    TLock lock(FLock);
    FChannelFormat = AValue;
    if (FReference) FReference->SetChannelFormat(AValue);
}

void TTavolinFMODEffectItem::SetChannelMask(std::uint32_t AValue) {
    TLock lock(FLock);
    auto f = FChannelFormat;
    f.ChannelMask = AValue;
    SetChannelFormat(f);
}

void TTavolinFMODEffectItem::SetNumberOfChannels(std::int32_t AValue) {
    TLock lock(FLock);
    auto f = FChannelFormat;
    f.NumChannels = AValue;
    SetChannelFormat(f);
}

// Only 1 to 8 are taken as a mode; 0, negative numbers and 9 upwards read as SpeakerModeDefault.
TTavolinFMODSpeakerMode TTavolinFMODEffectItem::SourceSpeakermode() const {
    const int m = FChannelFormat.Source_Speakermode;
    return m >= 1 && m <= 8 ? static_cast<TTavolinFMODSpeakerMode>(m) : TTavolinFMODSpeakerMode::SpeakerModeDefault;
}

void TTavolinFMODEffectItem::SetSourceSpeakermode(TTavolinFMODSpeakerMode AValue) {
    TLock lock(FLock);
    auto f = FChannelFormat;
    f.Source_Speakermode = static_cast<std::int32_t>(AValue);
    SetChannelFormat(f);
}

// Finds the nearest active effect before AIndex, or -1 when there is none. With effect 0 active
// and 1 inactive, index 2 gives 0. An AIndex past the end searches the whole list, through the
// min.
int TTavolinFMODEffectItem::GetPreviousEffectIndex(int AIndex) const {
    if (AIndex < 1 || Collection() == nullptr) return -1;
    for (int i = std::min(AIndex, Collection()->Count()) - 1; i >= 0; --i)
        if (Collection()->ItemAs<TTavolinFMODEffectItem>(i)->Active()) return i;
    return -1;
}

// Throws the current settings away and fills the list from the catalogue row by row, so that
// setting i describes DSP parameter i. BeginUpdate and EndUpdate bracket the change as one.
void TTavolinFMODEffectItem::UpdateSettings() {
    TLock lock(FLock);
    if (!FSettings) return;
    FSettings->BeginUpdate();
    FSettings->Clear();
    for (const TTavolinFMODEffectParameter& p : EffectCatalogue(DSPType())) {
        switch (p.DataType) {
            case TKind::FloatSetting: FSettings->AddSetting(p.Name, p.Default, p.Min, p.Max); break;
            case TKind::IntSetting:
                // The catalogue holds doubles; the casts to int64 pick the overload that makes an
                // int setting.
                FSettings->AddSetting(p.Name, std::int64_t(p.Default), std::int64_t(p.Min), std::int64_t(p.Max));
                break;
            case TKind::BoolSetting: FSettings->AddSetting(p.Name, p.Default != 0); break;
            case TKind::DataSetting: FSettings->AddSetting(p.Name, static_cast<void*>(nullptr)); break;
        }
    }
    FSettings->EndUpdate();
}

// Sends the enabled settings to the DSP, each to the parameter with the setting's own list index,
// which is why the list has to keep the catalogue's order. Does nothing without a DSP, so Attach
// calls it once the DSP exists.
void TTavolinFMODEffectItem::ApplySettings() {
    TLock lock(FLock);
    if (!FSettings || !FReference) return;
    for (int i = 0; i < FSettings->Count(); ++i) {
        const TTavolinFMODEffectSetting* s = FSettings->Items(i);
        if (!s->Enabled()) continue;
        const auto& v = s->RawValue();
        switch (s->DataType()) {
            case TKind::FloatSetting:
                // get_if lets a setting pass unsent when its value is of another type than
                // DataType says, as can happen when a saved value did not read.
                if (const auto* d = std::get_if<double>(&v)) FReference->SetParameterFloat(i, static_cast<float>(*d));
                break;
            case TKind::IntSetting:
                if (const auto* n = std::get_if<std::int64_t>(&v))
                    FReference->SetParameterInt(i, static_cast<std::int32_t>(*n));
                break;
            case TKind::BoolSetting:
                if (const auto* b = std::get_if<bool>(&v)) FReference->SetParameterBool(i, *b);
                break;
            case TKind::DataSetting: break;
        }
    }
}

// Puts the effect into a channel that a sound item has just started. The DSP is made only now, as
// it needs a system, and is kept, so a later Attach reuses it. An inactive effect or a missing
// manager or system leaves the channel as it is.
void TTavolinFMODEffectItem::Attach(const Fw::TIntf<ITavolinFMODChannel>& AChannel) {
    if (!AChannel) return;
    TLock lock(FLock);
    if (!FActive) return;
    if (!FReference) {
        TTavolinFMODSoundItem* sound = SoundItem();
        TTavolinFMODAudioManager* manager = sound != nullptr ? sound->AudioManager() : nullptr;
        if (manager == nullptr || !manager->SystemObject()) return;
        FReference = manager->SystemObject()->CreateDSPByType(FDSPType);
    }
    // FMOD creates DSPs inactive. The stored bypass, mix and format follow, because their setters
    // reached no DSP while there was none.
    FReference->SetActive(true);
    FReference->SetBypass(FBypass);
    FReference->SetWetDryMix(FWetDryMix.PreWet, FWetDryMix.PostWet, FWetDryMix.Dry);
    FReference->SetChannelFormat(FChannelFormat);
    // The place follows the nearest active effect before this one: with none before it, -1 + 1
    // gives 0; with effect 0 as the nearest, 1.
    AChannel->AddDSP(GetPreviousEffectIndex(Index()) + 1, FReference);
    ApplySettings();
}

// Takes the DSP out of the channel but keeps it for reuse. It also switches the effect off, so a
// later Attach passes it over until SetActive(true).
void TTavolinFMODEffectItem::Detach(const Fw::TIntf<ITavolinFMODChannel>& AChannel) {
    if (!AChannel) return;
    TLock lock(FLock);
    if (!FActive) return;
    FActive = false;
    if (FReference) AChannel->RemoveDSP(FReference);
}

// Writes the JSON text bare, with no length before it; ReadJSONSettings relies on the end of the
// stream instead.
void TTavolinFMODEffectItem::WriteJSONSettings(Fw::TStream& AStream) {
    TLock lock(FLock);
    if (!FSettings) return;
    const std::string text = FSettings->ToJSON()->ToString();
    AStream.WriteBuffer(text.data(), static_cast<std::int64_t>(text.size()));
}

// Takes everything from the current position to the end as one JSON text. An empty rest keeps the
// present settings, while text that does not parse, or is no object, gives FromJSON a null and so
// empties the list.
void TTavolinFMODEffectItem::ReadJSONSettings(Fw::TStream& AStream) {
    TLock lock(FLock);
    const std::int64_t size = AStream.Size() - AStream.Position();
    if (size <= 0) return;
    std::string bytes(static_cast<size_t>(size), '\0');
    AStream.ReadBuffer(bytes.data(), size);
    auto value = Fw::TJSONValue::ParseJSONValue(bytes);
    const auto* object = value ? value->TryAs<Fw::TJSONObject>() : nullptr;
    if (!FSettings) FSettings.reset(new TTavolinFMODEffectSettings(this));
    FSettings->FromJSON(object);
}

// Saves the settings as one binary block of JSON text and leaves it out when there are none. On
// reading, the effect type has to be set before this block, since SetDSPType replaces the
// settings.
void TTavolinFMODEffectItem::DefineProperties(Fw::TFiler& AFiler) {
    Fw::TCollectionItem::DefineProperties(AFiler);
    AFiler.DefineBinaryProperty(
        "SettingsBinary", [this](Fw::TStream& AStream) { ReadJSONSettings(AStream); },
        [this](Fw::TStream& AStream) { WriteJSONSettings(AStream); }, FSettings && FSettings->Count() > 0);
}

// Drops its own DSP first and takes no reference to the source's, so that each effect has a DSP of
// its own, created at its next Attach. The setters below then find no DSP and only store.
void TTavolinFMODEffectItem::Assign(Fw::TPersistent* ASource) {
    if (auto* src = dynamic_cast<TTavolinFMODEffectItem*>(ASource)) {
        TLock lock(FLock);
        DropDSP();
        FName = src->GetDisplayName();
        SetDSPType(src->DSPType());
        SetActive(src->Active());
        SetBypass(src->Bypass());
        SetWetDryMix(src->WetDryMix());
        SetChannelFormat(src->ChannelFormat());
        return;
    }
    Fw::TCollectionItem::Assign(ASource);
}

// Settings is marked as not stored because DefineProperties already saves the list, as
// SettingsBinary.
void TTavolinFMODEffectItem::RegisterClass() {
    Fw::TClassBuilder<TTavolinFMODEffectItem>("Tavolin.Audio.FMOD")
        .Property("DisplayName", &TTavolinFMODEffectItem::GetDisplayName, &TTavolinFMODEffectItem::SetDisplayName)
        .Property("DSPType", &TTavolinFMODEffectItem::DSPType, &TTavolinFMODEffectItem::SetDSPType)
        .Property("Active", &TTavolinFMODEffectItem::Active, &TTavolinFMODEffectItem::SetActive)
        .Property("Bypass", &TTavolinFMODEffectItem::Bypass, &TTavolinFMODEffectItem::SetBypass)
        .Property("PreWet", &TTavolinFMODEffectItem::PreWet, &TTavolinFMODEffectItem::SetPreWet)
        .Property("PostWet", &TTavolinFMODEffectItem::PostWet, &TTavolinFMODEffectItem::SetPostWet)
        .Property("Dry", &TTavolinFMODEffectItem::Dry, &TTavolinFMODEffectItem::SetDry)
        .Property("ChannelMask", &TTavolinFMODEffectItem::ChannelMask, &TTavolinFMODEffectItem::SetChannelMask)
        .Property("NumberOfChannels", &TTavolinFMODEffectItem::NumberOfChannels,
                  &TTavolinFMODEffectItem::SetNumberOfChannels)
        .Property("SourceSpeakermode", &TTavolinFMODEffectItem::SourceSpeakermode,
                  &TTavolinFMODEffectItem::SetSourceSpeakermode)
        .Property("Settings", &TTavolinFMODEffectItem::Settings)
        .Stored(false);
}

// ============================================================================
// TTavolinFMODEffectCollection

TTavolinFMODEffectCollection::TTavolinFMODEffectCollection(Fw::TPersistent* AOwner)
    : Fw::TOwnedCollection(AOwner, TTavolinFMODEffectItem::ClassInfo()) {}

// Gives the first effect of the type in list order, or null.
TTavolinFMODEffectItem* TTavolinFMODEffectCollection::FindEffect(TTavolinFMODEffectType AType) const {
    TLock lock(FLock);
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->DSPType() == AType) return Items(i);
    return nullptr;
}

// Numbers outside 1 to 36 are all looked up as the unknown type, so they can still find an effect
// whose type was never set.
TTavolinFMODEffectItem* TTavolinFMODEffectCollection::FindEffect(int ADSPType) const {
    return FindEffect(EffectTypeOf(ADSPType));
}

// Names need not be unique; the first exact match wins.
TTavolinFMODEffectItem* TTavolinFMODEffectCollection::FindEffectByName(const std::string& AName) const {
    TLock lock(FLock);
    for (int i = 0; i < Count(); ++i)
        if (Items(i)->GetDisplayName() == AName) return Items(i);
    return nullptr;
}

// ============================================================================
// TTavolinFMODSoundItem

TTavolinFMODSoundItem::TTavolinFMODSoundItem(Fw::TCollection* ACollection)
    : Fw::TCollectionItem(ACollection),
      FPosition3D(new Fw::TPosition3D(Fw::TPoint3D{0, 0, 0})),
      FVelocity3D(new Fw::TPosition3D(Fw::TPoint3D{0, 0, 0})),
      FMinMax3DDistance(new Fw::TPosition()),
      FCone3DSettings(new Fw::TPosition3D(Fw::TPoint3D{360, 360, 1})),
      FEffects(new TTavolinFMODEffectCollection(this)) {
    // Set without a change event, X as the nearest and Y as the farthest distance. No handler is
    // hooked up yet either, so the defaults send nothing.
    FMinMax3DDistance->SetPointNoChange({1, 10000});
    // Position and velocity share a handler, since the library takes both in one call.
    FPosition3D->OnChange = Fw::TNotifyEvent::Bind<&TTavolinFMODSoundItem::DoPosition3DChanged>(this);
    FVelocity3D->OnChange = Fw::TNotifyEvent::Bind<&TTavolinFMODSoundItem::DoPosition3DChanged>(this);
    FMinMax3DDistance->OnChange = Fw::TNotifyEvent::Bind<&TTavolinFMODSoundItem::DoMinMax3DDistanceChanged>(this);
    // The cone reports a change as a whole and for each axis; whichever event comes, the handler
    // sends all three values.
    const auto cone = Fw::TNotifyEvent::Bind<&TTavolinFMODSoundItem::DoCone3DSettingsChanged>(this);
    FCone3DSettings->OnChange = cone;
    FCone3DSettings->OnChangeX = cone;
    FCone3DSettings->OnChangeY = cone;
    FCone3DSettings->OnChangeZ = cone;
}

TTavolinFMODSoundItem::~TTavolinFMODSoundItem() {
    // The effects take their DSPs out of this item's channel first.
    FEffects.reset();
    FPosition3D.reset();
    FVelocity3D.reset();
    FMinMax3DDistance.reset();
    FCone3DSettings.reset();
    // The sound and channel go after the effects, whose destructors still reach the channel
    // through this item.
    FReference.Reset();
    FChannel.Reset();
}

// Null when the item lies in no collection or the collection has no owner. An owner of another
// class raises EInvalidCast instead of passing for none.
TTavolinFMODAudioManager* TTavolinFMODSoundItem::AudioManager() const {
    if (Collection() == nullptr) return nullptr;
    Fw::TPersistent* owner = Collection()->GetOwner();
    if (owner == nullptr) return nullptr;
    auto* manager = dynamic_cast<TTavolinFMODAudioManager*>(owner);
    if (manager == nullptr) throw Fw::EInvalidCast();
    return manager;
}

// True as well without a manager or a system, so a false result promises that
// AudioManager()->SystemObject() can be used. CreateSound, Reference and Start build on that.
bool TTavolinFMODSoundItem::Designing() const {
    TTavolinFMODAudioManager* m = AudioManager();
    return m == nullptr || m->Designing() || !m->SystemObject();
}

// Loads the file into FReference. Callers check Designing() first, as the manager and its system
// are used here without a test.
void TTavolinFMODSoundItem::CreateSound() {
    TTavolinFMODAudioManager* m = AudioManager();
    const std::uint32_t mode = FMode == TTavolinFMODSoundMode::Mode3D ? FMOD_3D : FMOD_2D;
    FReference = TTavolinFMODSound::CreateFromFile(m->SystemObject()->InternalHandle(), FFileName, mode, nullptr);
}

// Loads the sound at the first request and hands out the same one afterwards; null at design time
// or without a system, unless a sound is already held.
Fw::TIntf<ITavolinFMODSound> TTavolinFMODSoundItem::Reference() {
    if (!FReference && !Designing()) CreateSound();
    return FReference;
}

// Looked up by name each time, so a group added later is found. An empty or unknown name gives
// null.
Fw::TIntf<ITavolinFMODChannelGroup> TTavolinFMODSoundItem::ChannelGroupRef() const {
    if (FChannelGroup.empty()) return nullptr;
    TTavolinFMODAudioManager* m = AudioManager();
    return m != nullptr ? m->GetChannelGroupRef(FChannelGroup) : nullptr;
}

// Says only that a sound and a channel are held; whether the channel still runs is what IsPlaying
// asks.
bool TTavolinFMODSoundItem::IsAvailable() const {
    TLock lock(FLock);
    return FReference && FChannel;
}

bool TTavolinFMODSoundItem::IsPlaying() const {
    if (!IsAvailable()) return false;
    TLock lock(FLock);
    return FChannel->IsPlaying();
}

// In milliseconds; 0 when there is no sound or no channel.
std::uint32_t TTavolinFMODSoundItem::PlaybackPosition() {
    if (!FReference || !IsAvailable()) return 0;
    TLock lock(FLock);
    return FChannel->GetPosition(FMOD_TIMEUNIT_MS);
}

// In milliseconds, and needs only the loaded sound, no channel. AddFadeOutPoints turns it into
// samples.
std::uint32_t TTavolinFMODSoundItem::PlaybackLength() {
    if (!FReference) return 0;
    TLock lock(FLock);
    return FReference->GetLength(FMOD_TIMEUNIT_MS);
}

// The loop mode belongs to the sound and not the channel, so it is sent as soon as a sound is
// loaded. Start calls this again with the stored value.
void TTavolinFMODSoundItem::SetLoop(bool AValue) {
    TLock lock(FLock);
    FLoop = AValue;
    if (FReference) FReference->SetMode(AValue ? FMOD_LOOP_NORMAL : FMOD_LOOP_OFF);
}

void TTavolinFMODSoundItem::SetLoopCount(std::int32_t AValue) {
    TLock lock(FLock);
    FLoopCount = AValue;
    if (FReference) FReference->SetLoopCount(AValue);
}

// Like the channel setters below, it keeps the value and passes it on only while a channel is
// held. Start sends the stored volume to each new channel.
void TTavolinFMODSoundItem::SetVolume(float AValue) {
    TLock lock(FLock);
    FVolume = AValue;
    if (IsAvailable()) FChannel->SetVolume(AValue);
}

// The stored value also serves as the starting point: Start seeks there when it is not 0.
void TTavolinFMODSoundItem::SetPositionInMilliseconds(std::uint32_t AValue) {
    TLock lock(FLock);
    FPosition = AValue;
    if (IsAvailable()) FChannel->SetPosition(AValue, FMOD_TIMEUNIT_MS);
}

void TTavolinFMODSoundItem::SetVolumeRamp(bool AValue) {
    TLock lock(FLock);
    FVolumeRamp = AValue;
    if (IsAvailable()) FChannel->SetVolumeRamp(AValue);
}

// Held to 0 to 20 before it is stored, so 25 is kept and sent as 20. Start leaves a pitch of 0
// unsent.
void TTavolinFMODSoundItem::SetPitch(float AValue) {
    AValue = std::clamp(AValue, 0.0f, 20.0f);
    TLock lock(FLock);
    FPitch = AValue;
    if (IsAvailable()) FChannel->SetPitch(AValue);
}

void TTavolinFMODSoundItem::SetMute(bool AValue) {
    TLock lock(FLock);
    FMute = AValue;
    if (IsAvailable()) FChannel->SetMute(AValue);
}

void TTavolinFMODSoundItem::SetLowPassGain(float AValue) {
    AValue = std::clamp(AValue, 0.0f, 1.0f);
    TLock lock(FLock);
    FLowPassGain = AValue;
    if (IsAvailable()) FChannel->SetLowPassGain(AValue);
}

// In FMOD 0 is the most important and 256 the least; a value outside that is pulled to the nearer
// end.
void TTavolinFMODSoundItem::SetPriority(std::int32_t AValue) {
    AValue = std::clamp(AValue, 0, 256);
    TLock lock(FLock);
    FPriority = AValue;
    if (IsAvailable()) FChannel->SetPriority(AValue);
}

// Start sends only a frequency above 0, so 0 leaves the sound its own rate.
void TTavolinFMODSoundItem::SetFrequency(float AValue) {
    TLock lock(FLock);
    FFrequency = AValue;
    if (IsAvailable()) FChannel->SetFrequency(AValue);
}

// Start clock, end clock and stop flag go to the channel together, so the setters for one of them
// change a copy and come through here.
void TTavolinFMODSoundItem::SetDelay(const TTavolinFMODDelay& AValue) {
    TLock lock(FLock);
    FDelay = AValue;
    if (IsAvailable()) FChannel->SetDelay(FDelay);
}

void TTavolinFMODSoundItem::SetDelayDSPClockStart(std::uint64_t AValue) {
    TLock lock(FLock);
    auto d = FDelay;
    d.DSPClock_Start = AValue;
    SetDelay(d);
}

void TTavolinFMODSoundItem::SetDelayDSPClockEnd(std::uint64_t AValue) {
    TLock lock(FLock);
    auto d = FDelay;
    d.DSPClock_End = AValue;
    SetDelay(d);
}

void TTavolinFMODSoundItem::SetDelayStopChannels(bool AValue) {
    TLock lock(FLock);
    auto d = FDelay;
    d.StopChannels = AValue ? -1 : 0;
    SetDelay(d);
}

// Sets two volume points on the mixer's clock, between which the library interpolates. Both are
// counted from the parent clock, the one FMOD's fade points use.
void TTavolinFMODSoundItem::AddFadeInPoints() {
    // Also no point for a fade-in that is no number.
    if (!(FFadeIn > 0) || !FChannel) return;
    std::uint64_t clock = 0, parent = 0;
    FChannel->GetDSPClock(clock, parent);
    const int rate = AudioManager()->SystemObject()->GetSoftwareFormat().SampleRate;
    FChannel->AddFadePoint(parent, FFadeInMinVol);
    // At 48000 samples a second a fade-in of 1.5 s ends 72000 samples after the parent clock read
    // above.
    FChannel->AddFadePoint(ClockPlus(parent, Samples(rate, FFadeIn)), FFadeInMaxVol);
}

void TTavolinFMODSoundItem::AddFadeOutPoints() {
    if (FFadeOut == 0 || !FChannel) return;
    // The clock is read first, for a fade-out that is no number too (it
    // raises for an ended channel as every other fade-out does there).
    std::uint64_t clock = 0, parent = 0;
    FChannel->GetDSPClock(clock, parent);
    // A fade-out that is no number has no place on the clock: no point, as
    // for a fade-in.
    if (std::isnan(FFadeOut)) return;
    const int rate = AudioManager()->SystemObject()->GetSoftwareFormat().SampleRate;
    // The sound's length in samples: 10000 ms at 48000 a second gives 480000. With a fade-out of 2
    // s the span is 96000, so the fade runs from 384000 to 480000 samples after the parent clock.
    const double end = std::nearbyint(double(rate) * double(PlaybackLength()) / 1000.0);
    const double span = Samples(rate, FFadeOut);
    // A fade longer than the sound and the mixer's running time starts at
    // clock 0; a negative one past the end of the clock ends at its last
    // sample.
    FChannel->AddFadePoint(ClockPlus(parent, end - span), FFadeOutMaxVol);
    FChannel->AddFadePoint(ClockPlus(parent, end), FFadeOutMinVol);
}

// Without a channel only the value is kept; Start calls this again once the channel exists, and
// the points are placed then.
void TTavolinFMODSoundItem::SetFadeIn(float AValue) {
    TLock lock(FLock);
    FFadeIn = AValue;
    AddFadeInPoints();
}

// Works like SetFadeIn, but the points are placed by the sound's length and so need the sound
// loaded, as it is whenever Start calls this.
void TTavolinFMODSoundItem::SetFadeOut(float AValue) {
    TLock lock(FLock);
    FFadeOut = AValue;
    AddFadeOutPoints();
}

// The item's own object is assigned to and not replaced, so the handlers hooked up in the
// constructor stay in place. The same holds for the velocity, distance and cone setters.
void TTavolinFMODSoundItem::SetPosition3D(Fw::TPosition3D* AValue) {
    TLock lock(FLock);
    FPosition3D->Assign(AValue);
}

void TTavolinFMODSoundItem::SetVelocity3D(Fw::TPosition3D* AValue) {
    TLock lock(FLock);
    FVelocity3D->Assign(AValue);
}

void TTavolinFMODSoundItem::SetMinMax3DDistance(Fw::TPosition* AValue) {
    TLock lock(FLock);
    FMinMax3DDistance->Assign(AValue);
}

void TTavolinFMODSoundItem::SetCone3DSettings(Fw::TPosition3D* AValue) {
    TLock lock(FLock);
    FCone3DSettings->Assign(AValue);
}

void TTavolinFMODSoundItem::SetEffects(TTavolinFMODEffectCollection* AValue) {
    TLock lock(FLock);
    FEffects->Assign(AValue);
}

// Sends position and velocity to the channel, for 3D sounds only, as FMOD refuses 3D attributes on
// a 2D channel. Takes no lock of its own; the callers here hold it.
void TTavolinFMODSoundItem::Apply3DAttributes() {
    if (FMode != TTavolinFMODSoundMode::Mode3D || !IsAvailable()) return;
    TTavolinFMOD3DAttributes a;
    a.Pos = FPosition3D->Point();
    a.Velocity = FVelocity3D->Point();
    FChannel->Set3DAttributes(a);
}

void TTavolinFMODSoundItem::DoPosition3DChanged(Fw::TObject*) {
    TLock lock(FLock);
    Apply3DAttributes();
}

// Distances belong to the sound, so a loaded sound is enough and no channel is needed. The sender
// is not used, which lets Start call this with null.
void TTavolinFMODSoundItem::DoMinMax3DDistanceChanged(Fw::TObject*) {
    if (!FReference) return;
    TLock lock(FLock);
    if (FMode != TTavolinFMODSoundMode::Mode3D) return;
    FReference->Set3DMinMaxDistance({FMinMax3DDistance->X(), FMinMax3DDistance->Y()});
}

void TTavolinFMODSoundItem::DoCone3DSettingsChanged(Fw::TObject*) {
    if (!FReference) return;
    TLock lock(FLock);
    if (FMode != TTavolinFMODSoundMode::Mode3D) return;
    FReference->Set3DConeSettings({FCone3DSettings->X(), FCone3DSettings->Y(), FCone3DSettings->Z()});
}

// OnPlay fires only when Start made a new channel; at design time, with a missing file or with a
// channel already held, the call ends without an event.
void TTavolinFMODSoundItem::Play() {
    if (!Start()) return;
    // Told once the lock is let go: a handler may free the sound, or its
    // manager, and nothing of them is read afterwards.
    OnPlay(this);
}

// Loads the sound if needed, starts it paused, sends the stored properties through the item's own
// setters and then lets it run. Returns true only for a newly started channel.
bool TTavolinFMODSoundItem::Start() {
    TLock lock(FLock);
    // Has to come first: the lines below use the manager and its system without a test.
    if (Designing()) return false;
    // A missing file ends quietly here, before the library could raise for it.
    if (!Fw::FileExists(FFileName)) return false;
    if (!FReference) CreateSound();
    SetLoopCount(FLoopCount);
    SetLoop(FLoop);
    DoMinMax3DDistanceChanged(nullptr);
    DoCone3DSettingsChanged(nullptr);
    // An item holds one channel at a time. With one held, the loop, distance and cone settings
    // above still reach the sound, but nothing new is started.
    if (IsAvailable()) return false;
    // Started paused, so that volume, fades, position and effects are in place before the first
    // sample is heard.
    FChannel = AudioManager()->SystemObject()->PlaySoundWithChannel(FReference, ChannelGroupRef(), true);
    SetVolume(FVolume);
    // 0 means not set here, as for pitch and frequency below; those stay as the library started
    // the channel.
    if (FPosition != 0) SetPositionInMilliseconds(FPosition);
    SetVolumeRamp(FVolumeRamp);
    if (FPitch > 0) SetPitch(FPitch);
    SetMute(FMute);
    SetLowPassGain(FLowPassGain);
    SetPriority(FPriority);
    if (FFrequency > 0) SetFrequency(FFrequency);
    SetFadeIn(FFadeIn);
    SetFadeOut(FFadeOut);
    Apply3DAttributes();
    // Last before the start, as each effect needs the channel to put its DSP into.
    AttachEffects();
    FChannel->SetPaused(false);
    return true;
}

// Always pauses, unlike the manager's Pause, which toggles. The inner block lets the lock go
// before OnPause runs, so the handler is not called with it held.
void TTavolinFMODSoundItem::Pause() {
    if (!IsPlaying()) return;
    {
        TLock lock(FLock);
        FChannel->SetPaused(true);
    }
    OnPause(this);
}

// Told outside the lock, like OnPause. A sound that is not playing raises no event.
void TTavolinFMODSoundItem::Stop() {
    if (!IsPlaying()) return;
    {
        TLock lock(FLock);
        FChannel->Stop();
    }
    OnStop(this);
}

// Goes in list order, since each effect works out its place in the chain from the active effects
// before it.
void TTavolinFMODSoundItem::AttachEffects() {
    if (!FChannel) return;
    TLock lock(FLock);
    for (int i = 0; i < FEffects->Count(); ++i) FEffects->Items(i)->Attach(FChannel);
}

// Each Detach also switches its effect off, so AttachEffects brings back only those that were made
// active again.
void TTavolinFMODSoundItem::DetachEffects() {
    if (!FChannel) return;
    TLock lock(FLock);
    for (int i = 0; i < FEffects->Count(); ++i) FEffects->Items(i)->Detach(FChannel);
}

// Copies another sound item. The fields are written directly and not through the setters, so the
// copying of plain values sends nothing to the library.
void TTavolinFMODSoundItem::Assign(Fw::TPersistent* ASource) {
    if (auto* src = dynamic_cast<TTavolinFMODSoundItem*>(ASource)) {
        TLock lock(FLock);
        FReference.Reset();
        FChannel.Reset();
        FFileName = src->FFileName;
        // The loaded sound is shared with the source and not loaded again; the channel is not
        // taken over, so the copy gets one of its own when it starts.
        FReference = src->FReference;
        FChannelGroup = src->FChannelGroup;
        FLoop = src->FLoop;
        FLoopCount = src->FLoopCount;
        FVolume = src->FVolume;
        FAutoStart = src->FAutoStart;
        FFadeIn = src->FFadeIn;
        FFadeOut = src->FFadeOut;
        FFadeInMinVol = src->FFadeInMinVol;
        FFadeInMaxVol = src->FFadeInMaxVol;
        FFadeOutMinVol = src->FFadeOutMinVol;
        FFadeOutMaxVol = src->FFadeOutMaxVol;
        FMinMax3DDistance->Assign(src->FMinMax3DDistance.get());
        FCone3DSettings->Assign(src->FCone3DSettings.get());
        FEffects->Assign(src->FEffects.get());
        return;
    }
    Fw::TCollectionItem::Assign(ASource);
}

void TTavolinFMODSoundItem::RegisterClass() {
    using T = TTavolinFMODSoundItem;
    Fw::TClassBuilder<T>("Tavolin.Audio.FMOD")
        .Property("FileName", &T::FileName, &T::SetFileName)
        .Property("Mode", &T::Mode, &T::SetMode)
        .Property("ChannelGroup", &T::ChannelGroup, &T::SetChannelGroup)
        .Property("Loop", &T::Loop, &T::SetLoop)
        .Property("LoopCount", &T::LoopCount, &T::SetLoopCount)
        .Property("Volume", &T::Volume, &T::SetVolume)
        .Property("AutoStart", &T::AutoStart, &T::SetAutoStart)
        .Property("PositionInMilliseconds", &T::PositionInMilliseconds, &T::SetPositionInMilliseconds)
        .Property("VolumeRamp", &T::VolumeRamp, &T::SetVolumeRamp)
        .Property("Pitch", &T::Pitch, &T::SetPitch)
        .Property("Mute", &T::Mute, &T::SetMute)
        .Property("LowPassGain", &T::LowPassGain, &T::SetLowPassGain)
        .Property("Priority", &T::Priority, &T::SetPriority)
        .Property("Frequency", &T::Frequency, &T::SetFrequency)
        .Property("DelayDSPClockStart", &T::DelayDSPClockStart, &T::SetDelayDSPClockStart)
        .Property("DelayDSPClockEnd", &T::DelayDSPClockEnd, &T::SetDelayDSPClockEnd)
        .Property("DelayStopChannels", &T::DelayStopChannels, &T::SetDelayStopChannels)
        .Property("FadeIn", &T::FadeIn, &T::SetFadeIn)
        .Property("FadeOut", &T::FadeOut, &T::SetFadeOut)
        .Property("FadeInMinVol", &T::FadeInMinVol, &T::SetFadeInMinVol)
        .Property("FadeInMaxVol", &T::FadeInMaxVol, &T::SetFadeInMaxVol)
        .Property("FadeOutMinVol", &T::FadeOutMinVol, &T::SetFadeOutMinVol)
        .Property("FadeOutMaxVol", &T::FadeOutMaxVol, &T::SetFadeOutMaxVol)
        .Property("Position3D", &T::Position3D, &T::SetPosition3D)
        .Property("Velocity3D", &T::Velocity3D, &T::SetVelocity3D)
        .Property("MinMax3DDistance", &T::MinMax3DDistance, &T::SetMinMax3DDistance)
        .Property("Cone3DSettings", &T::Cone3DSettings, &T::SetCone3DSettings)
        .Property("Effects", &T::Effects, &T::SetEffects)
        .Event("OnPlay", &T::OnPlay)
        .Event("OnPause", &T::OnPause)
        .Event("OnStop", &T::OnStop);
}

TTavolinFMODSoundCollection::TTavolinFMODSoundCollection(Fw::TPersistent* AOwner)
    : Fw::TOwnedCollection(AOwner, TTavolinFMODSoundItem::ClassInfo()) {}

// ============================================================================
// TTavolinFMODChannelGroupItem

TTavolinFMODChannelGroupItem::TTavolinFMODChannelGroupItem(Fw::TCollection* ACollection)
    : Fw::TCollectionItem(ACollection) {}

std::string TTavolinFMODChannelGroupItem::GetDisplayName() const {
    TLock lock(FLock);
    return FName;
}

void TTavolinFMODChannelGroupItem::SetDisplayName(const std::string& AValue) {
    TLock lock(FLock);
    FName = AValue;
}

// Lets its own group go and then shares the source's, so both items stand for the same library
// group.
void TTavolinFMODChannelGroupItem::Assign(Fw::TPersistent* ASource) {
    if (auto* src = dynamic_cast<TTavolinFMODChannelGroupItem*>(ASource)) {
        TLock lock(FLock);
        FReference.Reset();
        FName = src->GetDisplayName();
        FReference = src->FReference;
        return;
    }
    Fw::TCollectionItem::Assign(ASource);
}

void TTavolinFMODChannelGroupItem::RegisterClass() {
    Fw::TClassBuilder<TTavolinFMODChannelGroupItem>("Tavolin.Audio.FMOD")
        .Property("DisplayName", &TTavolinFMODChannelGroupItem::GetDisplayName,
                  &TTavolinFMODChannelGroupItem::SetDisplayName);
}

TTavolinFMODChannelGroupCollection::TTavolinFMODChannelGroupCollection(Fw::TPersistent* AOwner)
    : Fw::TOwnedCollection(AOwner, TTavolinFMODChannelGroupItem::ClassInfo()) {}

// ============================================================================
// TTavolinFMODAudioManager

TTavolinFMODAudioManager::TTavolinFMODAudioManager(Fw::TComponent* AOwner)
    : Fw::TFmxObject(AOwner),
      FSounds(new TTavolinFMODSoundCollection(this)),
      FChannelGroups(new TTavolinFMODChannelGroupCollection(this)),
      FListenerPosition(new Fw::TPosition3D(Fw::TPoint3D{0, 0, 0})),
      FListenerVelocity(new Fw::TPosition3D(Fw::TPoint3D{0, 0, 0})),
      FListenerForward(new Fw::TPosition3D(Fw::TPoint3D{0, 0, 1})),
      FListenerUp(new Fw::TPosition3D(Fw::TPoint3D{0, -1, 0})) {
    // A manager placed in a form being designed is designed too.
    FDesigning = AOwner != nullptr && AOwner->IsDesigning();
    if (FDesigning) SetDesigning(true, false);
    const auto changed = Fw::TNotifyEvent::Bind<&TTavolinFMODAudioManager::DoListenerChanged>(this);
    // All four vectors report to the same handler, which sends the listener as a whole.
    for (Fw::TPosition3D* v : {FListenerPosition.get(), FListenerVelocity.get(), FListenerForward.get(),
                               FListenerUp.get()})
        v->OnChange = changed;
    // Built from the starting values, at the origin looking along +Z with -Y as up, and sent to
    // listener 0 below once the system exists.
    F3DListener = TTavolinFMOD3DListenerAttr::Create(FListenerPosition->Point(), FListenerVelocity->Point(),
                                                     FListenerForward->Point(), FListenerUp->Point());
    // At design time neither library nor system is loaded, which is why methods below test FSystem
    // before using it.
    if (!FDesigning) {
        FFMOD = Lib::LoadFMODLibrary(true);
        try {
            FSystem = TTavolinFMODSystem::Create();
            Set3DListener(F3DListener, 0);
        } catch (...) {
            // A constructor that throws gets no destructor call, so the cleanup has to happen
            // here: the system first, then the library whose code its release needs.
            FSystem.Reset();
            Lib::FreeFMODLibrary(FFMOD);
            FFMOD = 0;
            throw;
        }
    }
    FListenerUpdateInterval = 100;
    // The timer calls back into this object and so has to go before the vectors it updates; the
    // destructor sees to that. A tick without a target does nothing.
    FListenerUpdater = std::make_unique<Fw::TTimer>(100, [this](Fw::TTimer*) { DoListenerTimer(); });
}

// The order is the point: first the target and timer, so no tick can reach vectors already gone,
// then the groups and sounds with their library references, then the system, and last the library.
TTavolinFMODAudioManager::~TTavolinFMODAudioManager() {
    FListenerTarget.Reset();
    FListenerUpdater.reset();
    FListenerUp.reset();
    FListenerForward.reset();
    FListenerVelocity.reset();
    FListenerPosition.reset();
    if (FChannelGroups) FChannelGroups->Clear();
    FChannelGroups.reset();
    if (FSounds) FSounds->Clear();
    FSounds.reset();
    if (!FDesigning) {
        // The system's release still runs library code, so the library can only be freed
        // afterwards.
        FSystem.Reset();
        if (FFMOD != 0) Lib::FreeFMODLibrary(FFMOD);
        FFMOD = 0;
    }
}

void TTavolinFMODAudioManager::Loaded() {
    Fw::TFmxObject::Loaded();
    // A form being designed neither moves the listener nor plays its auto-start sounds.
    if (FDesigning || IsDesigning()) return;
    // The listener as read with the form.
    DoListenerChanged(nullptr);
    PlayAutoStartSounds();
}

void TTavolinFMODAudioManager::PlayAutoStartSounds() {
    // The sounds' OnPlay may free the manager, or what it lies under: it is
    // held (before its lock is taken) and plays no more once it went.
    const THold hold(this);
    // Declared after the hold and so released before it, while the manager's mutex still exists.
    TLock lock(FLock);
    // The count is read anew each round, as an OnPlay handler may add or remove sounds.
    for (int i = 0; i < FSounds->Count() && !hold.Gone(); ++i)
        if (FSounds->Items(i)->AutoStart()) FSounds->Items(i)->Play();
}

void TTavolinFMODAudioManager::SetSounds(TTavolinFMODSoundCollection* AValue) {
    TLock lock(FLock);
    FSounds->Assign(AValue);
}

void TTavolinFMODAudioManager::SetChannelGroups(TTavolinFMODChannelGroupCollection* AValue) {
    TLock lock(FLock);
    FChannelGroups->Assign(AValue);
}

void TTavolinFMODAudioManager::SetListenerPosition(Fw::TPosition3D* AValue) {
    TLock lock(FLock);
    FListenerPosition->Assign(AValue);
}

void TTavolinFMODAudioManager::SetListenerVelocity(Fw::TPosition3D* AValue) {
    TLock lock(FLock);
    FListenerVelocity->Assign(AValue);
}

void TTavolinFMODAudioManager::SetListenerForward(Fw::TPosition3D* AValue) {
    TLock lock(FLock);
    FListenerForward->Assign(AValue);
}

void TTavolinFMODAudioManager::SetListenerUp(Fw::TPosition3D* AValue) {
    TLock lock(FLock);
    FListenerUp->Assign(AValue);
}

// With no target left there is nothing to follow, so the ticks stop until SetListenerTarget gives
// a new one.
void TTavolinFMODAudioManager::ListenerTargetWent(Fw::TComponent*) {
    if (FListenerUpdater) FListenerUpdater->SetEnabled(false);
}

// The timer runs only while there is a target. Setting the same one again returns early and leaves
// the timer as it is.
void TTavolinFMODAudioManager::SetListenerTarget(Fw::TControl3D* AValue) {
    if (FListenerTarget == AValue) return;
    FListenerTarget = AValue;
    FListenerUpdater->SetEnabled(FListenerTarget != nullptr);
}

void TTavolinFMODAudioManager::SetListenerUpdateInterval(std::int32_t AValue) {
    TLock lock(FLock);
    FListenerUpdateInterval = AValue;
    // A negative interval becomes 0 before the cast; -1 would otherwise turn into 4294967295 ms.
    // The property itself keeps the number as given.
    FListenerUpdater->SetInterval(static_cast<std::uint32_t>(std::max(AValue, 0)));
}

// Asks the system and not the items, so channels started through PlaySound count as well.
bool TTavolinFMODAudioManager::IsPlaying() const {
    TLock lock(FLock);
    return FSystem && FSystem->GetChannelsPlaying().Channels > 0;
}

// FMOD needs this regularly while sounds play. The listener timer does not call it.
void TTavolinFMODAudioManager::Update() {
    TLock lock(FLock);
    if (FSystem) FSystem->Update();
}

// Does nothing at design time or without a system; the constructor, Loaded and changes to the
// vectors all come through here.
void TTavolinFMODAudioManager::Set3DListener(const TTavolinFMOD3DListenerAttr& AAttr, int AIndex) {
    if (FDesigning || IsDesigning() || !FSystem) return;
    FSystem->Set3DListenerAttributes(AIndex, AAttr);
}

void TTavolinFMODAudioManager::DoListenerChanged(Fw::TObject*) {
    TLock lock(FLock);
    // One handler serves all four vectors, and it reads them all, so none may be missing.
    if (!FListenerPosition || !FListenerVelocity || !FListenerForward || !FListenerUp) return;
    // F3DListener is brought up to date even when nothing is sent, as while loading or at design
    // time.
    F3DListener = TTavolinFMOD3DListenerAttr::Create(FListenerPosition->Point(), FListenerVelocity->Point(),
                                                     FListenerForward->Point(), FListenerUp->Point());
    // While the form is read the vectors may be half-set; Loaded pushes them.
    if (IsLoading()) return;
    Set3DListener(F3DListener, 0);
}

// Only the position follows the target; velocity, forward and up stay as they were set.
void TTavolinFMODAudioManager::DoListenerTimer() {
    if (FListenerTarget == nullptr) return;
    FListenerPosition->SetPoint(FListenerTarget->AbsolutePosition());
    DoListenerChanged(nullptr);
}

// The item is added even without a system; null comes back then, and the item keeps its file name.
Fw::TIntf<ITavolinFMODSound> TTavolinFMODAudioManager::LoadSoundFromFile(const std::string& AFilename) {
    TLock lock(FLock);
    auto* item = FSounds->AddItem<TTavolinFMODSoundItem>();
    item->SetFileName(AFilename);
    if (!FSystem) return nullptr;
    auto sound = TTavolinFMODSound::CreateFromFile(FSystem->InternalHandle(), AFilename, 0, nullptr);
    // Kept in the item, so its Reference() hands out this sound and does not load the file a
    // second time.
    item->FReference = sound;
    return sound;
}

// The part both stream loaders share. ACreate gets the system's handle and returns the sound; it
// runs before this returns and not at all without a system.
Fw::TIntf<ITavolinFMODSound> TTavolinFMODAudioManager::AddStreamSound(const auto& ACreate) {
    TLock lock(FLock);
    auto* item = FSounds->AddItem<TTavolinFMODSoundItem>();
    // A stream has no file name, so the item's index makes one up: the third item becomes
    // "Sound2".
    item->SetFileName(Fw::Format("Sound%d", item->Index()));
    if (!FSystem) return nullptr;
    auto sound = ACreate(FSystem->InternalHandle());
    item->FReference = sound;
    return sound;
}

Fw::TIntf<ITavolinFMODSound> TTavolinFMODAudioManager::LoadSoundFromStream(Fw::TStream& AStream) {
    // Capturing the stream by reference is enough, as AddStreamSound runs the lambda before it
    // returns.
    return AddStreamSound([&AStream](void* ASystem) {
        return TTavolinFMODSound::CreateFromStream(ASystem, AStream, FMOD_CREATESTREAM | FMOD_OPENMEMORY, nullptr);
    });
}

// An overload of its own, so that CreateFromStream is called with the memory stream's own type.
Fw::TIntf<ITavolinFMODSound> TTavolinFMODAudioManager::LoadSoundFromStream(Fw::TMemoryStream& AMemStream) {
    return AddStreamSound([&AMemStream](void* ASystem) {
        return TTavolinFMODSound::CreateFromStream(ASystem, AMemStream, FMOD_CREATESTREAM | FMOD_OPENMEMORY,
                                                   nullptr);
    });
}

// An index outside the list gives null and raises nothing. A sound not loaded yet is loaded here.
Fw::TIntf<ITavolinFMODSound> TTavolinFMODAudioManager::GetSoundRef(int AIndex) {
    TLock lock(FLock);
    if (AIndex < 0 || AIndex >= FSounds->Count()) return nullptr;
    return FSounds->Items(AIndex)->Reference();
}

// Finds the item by the identity of its sound. Asking through Reference() loads sounds not loaded
// yet on the way to the match.
TTavolinFMODSoundItem* TTavolinFMODAudioManager::GetSoundItem(const Fw::TIntf<ITavolinFMODSound>& AHandle) {
    if (!AHandle) return nullptr;
    TLock lock(FLock);
    for (int i = 0; i < FSounds->Count(); ++i)
        if (FSounds->Items(i)->Reference() == AHandle) return FSounds->Items(i);
    return nullptr;
}

// A bad index becomes a null sound, for which the other overload returns null.
Fw::TIntf<ITavolinFMODChannel> TTavolinFMODAudioManager::PlaySound(
    int AIndex, const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused) {
    return PlaySound(GetSoundRef(AIndex), AChannelGroup, APaused);
}

// Plays past the items: the channel belongs to the caller alone, and a sound item's stored volume,
// fades and effects are not applied to it.
Fw::TIntf<ITavolinFMODChannel> TTavolinFMODAudioManager::PlaySound(
    const Fw::TIntf<ITavolinFMODSound>& AHandle, const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup,
    bool APaused) {
    if (!AHandle || !FSystem) return nullptr;
    return FSystem->PlaySoundWithChannel(AHandle, AChannelGroup, APaused);
}

void TTavolinFMODAudioManager::Stop(const Fw::TIntf<ITavolinFMODChannel>& AChannel) {
    if (AChannel) AChannel->Stop();
}

// Toggles, so a second call lets the channel run on.
void TTavolinFMODAudioManager::Pause(const Fw::TIntf<ITavolinFMODChannel>& AChannel) {
    if (AChannel) AChannel->SetPaused(!AChannel->GetPaused());
}

// In FMOD every channel plays beneath the master group, so stopping that reaches them all, those
// of sound items included.
void TTavolinFMODAudioManager::StopAllChannels() {
    if (FSystem) FSystem->GetMasterChannelGroup()->Stop();
}

// Without a system the item is still added, with its name but no group, and null comes back.
Fw::TIntf<ITavolinFMODChannelGroup> TTavolinFMODAudioManager::AddChannelGroup(const std::string& AName) {
    TLock lock(FLock);
    auto* item = FChannelGroups->AddItem<TTavolinFMODChannelGroupItem>();
    item->SetDisplayName(AName);
    if (!FSystem) return nullptr;
    item->FReference = FSystem->CreateChannelGroup(AName);
    return item->FReference;
}

void TTavolinFMODAudioManager::RemoveChannelGroup(const Fw::TIntf<ITavolinFMODChannelGroup>& AHandle) {
    if (!AHandle) return;
    TLock lock(FLock);
    // A group no item holds leaves the collection as it is.
    if (TTavolinFMODChannelGroupItem* item = GetChannelGroupItem(AHandle)) FChannelGroups->Delete(item->Index());
}

// Compares references, not names; when items share a group, the first in the list is given.
TTavolinFMODChannelGroupItem* TTavolinFMODAudioManager::GetChannelGroupItem(
    const Fw::TIntf<ITavolinFMODChannelGroup>& AHandle) {
    if (!AHandle) return nullptr;
    TLock lock(FLock);
    for (int i = 0; i < FChannelGroups->Count(); ++i)
        if (FChannelGroups->Items(i)->Reference() == AHandle) return FChannelGroups->Items(i);
    return nullptr;
}

// AIndex is a display name. The first match counts, and its reference is null if the group was
// added without a system.
Fw::TIntf<ITavolinFMODChannelGroup> TTavolinFMODAudioManager::GetChannelGroupRef(const std::string& AIndex) {
    if (AIndex.empty()) return nullptr;
    TLock lock(FLock);
    for (int i = 0; i < FChannelGroups->Count(); ++i)
        if (FChannelGroups->Items(i)->GetDisplayName() == AIndex) return FChannelGroups->Items(i)->Reference();
    return nullptr;
}

// Frees the items, so pointers from GetSoundItem must not be used afterwards.
void TTavolinFMODAudioManager::ClearSounds() {
    TLock lock(FLock);
    FSounds->Clear();
}

// Sound items keep the names of their groups; ChannelGroupRef gives null for those until a group
// of that name is added again.
void TTavolinFMODAudioManager::ClearChannelGroups() {
    TLock lock(FLock);
    FChannelGroups->Clear();
}

void TTavolinFMODAudioManager::RegisterClass() {
    using T = TTavolinFMODAudioManager;
    Fw::TClassBuilder<T>("Tavolin.Audio.FMOD")
        .Property("Sounds", &T::Sounds, &T::SetSounds)
        .Property("ChannelGroups", &T::ChannelGroups, &T::SetChannelGroups)
        .Property("ListenerPosition", &T::ListenerPosition, &T::SetListenerPosition)
        .Property("ListenerVelocity", &T::ListenerVelocity, &T::SetListenerVelocity)
        .Property("ListenerForward", &T::ListenerForward, &T::SetListenerForward)
        .Property("ListenerUp", &T::ListenerUp, &T::SetListenerUp)
        .Property("ListenerTarget", &T::ListenerTarget, &T::SetListenerTarget)
        .Property("ListenerUpdateInterval", &T::ListenerUpdateInterval, &T::SetListenerUpdateInterval);
}

// ============================================================================
// Module

namespace AudioFMOD {

// Called before forms with these classes are read. The names of each enum stand in the order of
// its values, counted from 0, so a new value needs its name at the same place.
void Initialize() {
    Fw::RegisterEnum<TTavolinFMODSoundMode>({"Mode2D", "Mode3D"});
    Fw::RegisterEnum<TTavolinFMODEffectType>(
        {"DSPEffectUnknown", "DSPEffectMixer", "DSPEffectOscillator", "DSPEffectLowPass", "DSPEffectItLowPass",
         "DSPEffectHighPass", "DSPEffectEcho", "DSPEffectFader", "DSPEffectFlange", "DSPEffectDistortion",
         "DSPEffectNormalize", "DSPEffectLimiter", "DSPEffectParamEQ", "DSPEffectPitchShift", "DSPEffectChorus",
         "DSPEffectVSTPlugin", "DSPEffectWinAmpPlugin", "DSPEffectItEcho", "DSPEffectCompressor",
         "DSPEffectSFXReverb", "DSPEffectLowPassSimple", "DSPEffectDelay", "DSPEffectTremolo",
         "DSPEffectLADSPAPlugin", "DSPEffectSend", "DSPEffectReturn", "DSPEffectHighPassSimple", "DSPEffectPan",
         "DSPEffectThreeEQ", "DSPEffectFFT", "DSPEffectLoudnessMeter", "DSPEffectEnvelopeFollower",
         "DSPEffectConvolutionReverb", "DSPEffectChannelMix", "DSPEffectTransceiver", "DSPEffectObjectPan",
         "DSPEffectMultibandEQ"});
    // Nine names for modes 0 to 8, the same range SourceSpeakermode accepts.
    Fw::RegisterEnum<TTavolinFMODSpeakerMode>({"SpeakerModeDefault", "SpeakerModeRaw", "SpeakerModeMono",
                                               "SpeakerModeStereo", "SpeakerModeQuad", "SpeakerModeSurround",
                                               "SpeakerMode5Point1", "SpeakerMode7Point1",
                                               "SpeakerMode7Point1Point4"});
    // Four names for the values 0 to 3, the numbers FromJSON accepts as a data type.
    Fw::RegisterEnum<TTavolinFMODEffectSettingDataType>(
        {"FloatSetting", "IntSetting", "BoolSetting", "DataSetting"});
    // These four collections have no properties of their own to add, so the bare builder registers
    // them.
    Fw::TClassBuilder<TTavolinFMODEffectSettings>("Tavolin.Audio.FMOD");
    Fw::TClassBuilder<TTavolinFMODEffectCollection>("Tavolin.Audio.FMOD");
    Fw::TClassBuilder<TTavolinFMODSoundCollection>("Tavolin.Audio.FMOD");
    Fw::TClassBuilder<TTavolinFMODChannelGroupCollection>("Tavolin.Audio.FMOD");
    TTavolinFMODEffectSetting::RegisterClass();
    TTavolinFMODEffectItem::RegisterClass();
    TTavolinFMODSoundItem::RegisterClass();
    TTavolinFMODChannelGroupItem::RegisterClass();
    TTavolinFMODAudioManager::RegisterClass();
}

// Takes the classes back in exactly the reverse order of Initialize, the manager first and the
// collections last. A class registered there needs its line here too.
void Finalize() {
    Fw::UnregisterClass(TTavolinFMODAudioManager::ClassInfo());
    Fw::UnregisterClass(TTavolinFMODChannelGroupItem::ClassInfo());
    Fw::UnregisterClass(TTavolinFMODSoundItem::ClassInfo());
    Fw::UnregisterClass(TTavolinFMODEffectItem::ClassInfo());
    Fw::UnregisterClass(TTavolinFMODEffectSetting::ClassInfo());
    Fw::UnregisterClass(TTavolinFMODChannelGroupCollection::ClassInfo());
    Fw::UnregisterClass(TTavolinFMODSoundCollection::ClassInfo());
    Fw::UnregisterClass(TTavolinFMODEffectCollection::ClassInfo());
    Fw::UnregisterClass(TTavolinFMODEffectSettings::ClassInfo());
}

}  // namespace AudioFMOD

}  // namespace Tavolin::Audio::FMOD
