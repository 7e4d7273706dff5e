#include "lib/scene/Tavolin.Utils.Duplication.h"

#include <algorithm>

#include "framework/controls3d/Controls3D.h"
#include "framework/core/ClassBuilder.h"
#include "framework/core/FmxObject.h"
#include "framework/graphics/Material.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Prefetch.h"
#include "lib/scene/Tavolin.Control.h"

namespace Tavolin {

namespace {

// Points AField of ARef at ATarget. A field that keeps a component is a
// reference (ComponentRef.h), which follows what it is set to.
void SetObjectField(const Fw::TFieldInfo* AField, Fw::TObject* ARef, Fw::TObject* ATarget) {
    if (AField->SetObject) AField->SetObject(ARef, ATarget);
}

// The copy takes its source's name. An engine object (AEngineControl) whose
// name its owner already holds gets one made from its class (its name rule);
// any other copy stays unnamed then, as its owner's names must differ.
void NameCopy(Fw::TComponent* AClone, const Fw::TComponent* ASource, bool AEngineControl) {
    const std::string& name = ASource->Name();
    if (name.empty() || AClone->Name() == name) return;
    if (!AEngineControl && AClone->Owner() != nullptr &&
        AClone->Owner()->FindComponent(name) != nullptr)
        return;
    AClone->SetName(name);
}

// A copy reads its sources one after another, and in a tree larger than the
// processor's cache the next one is rarely still there: its memory is asked
// for while the current one is copied (hints that change nothing). First the
// object itself (a mesh is about 1.5 KB), in two halves so that the processor
// is not kept waiting for room for all of its lines at once; then, once that
// has arrived, the blocks it points to: its list of owned components and the
// parts an engine object names (FetchPartsAhead). The lines from AFrom to
// ATo of ANext are asked for.
void FetchAhead(const Fw::TObject* ANext, std::size_t AFrom, std::size_t ATo) {
    Fw::FetchLines(reinterpret_cast<const char*>(ANext) + AFrom, ATo - AFrom);
}

// "<NOTICE> DynArray field ignored <class>.<field>", written for such a
// field of every object copied: the line is put together on the stack
// unless the names are unusually long.
void NoteDynArrayIgnored(std::string_view AClass, std::string_view AField) {
    constexpr std::string_view Prefix = "<NOTICE> DynArray field ignored ";
    char buffer[192];
    const std::size_t length = Prefix.size() + AClass.size() + 1 + AField.size();
    if (length > sizeof buffer) {
        Fw::Log::d(std::string(Prefix).append(AClass).append(".").append(AField));
        return;
    }
    char* p = std::copy(Prefix.begin(), Prefix.end(), buffer);
    p = std::copy(AClass.begin(), AClass.end(), p);
    *p++ = '.';
    std::copy(AField.begin(), AField.end(), p);
    Fw::Log::d(std::string_view(buffer, length));
}

}  // namespace

// ---------------------------------------------------------------- copy index

std::size_t TTavolinDuplicator::TCopyIndex::SlotOf(Fw::TObject* ASource) const {
    // Fibonacci hashing of the address; the low bits of an address are
    // alignment and carry nothing.
    const std::size_t mask = FSlots.size() - 1;
    std::uint64_t h = (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(ASource)) >> 4) *
                      UINT64_C(0x9E3779B97F4A7C15);
    std::size_t i = static_cast<std::size_t>(h ^ (h >> 32)) & mask;
    while (FSlots[i].Source != nullptr && FSlots[i].Source != ASource) i = (i + 1) & mask;
    return i;
}

bool TTavolinDuplicator::TCopyIndex::Contains(Fw::TObject* ASource) const {
    if (ASource == nullptr) return FHasNull;
    return !FSlots.empty() && FSlots[SlotOf(ASource)].Source != nullptr;
}

Fw::TObject* TTavolinDuplicator::TCopyIndex::Find(Fw::TObject* ASource) const {
    if (ASource == nullptr) return FNullCopy;
    return FSlots.empty() ? nullptr : FSlots[SlotOf(ASource)].Copy;
}

bool TTavolinDuplicator::TCopyIndex::Add(Fw::TObject* ASource, Fw::TObject* AClone) {
    if (ASource == nullptr) {
        if (FHasNull) return false;
        FHasNull = true;
        FNullCopy = AClone;
        FOrder.emplace_back(ASource, AClone);
        return true;
    }
    // At most half full.
    if ((FOrder.size() + 1) * 2 > FSlots.size()) Grow();
    TSlot& slot = FSlots[SlotOf(ASource)];
    if (slot.Source != nullptr) return false;
    FOrder.emplace_back(ASource, AClone);
    slot.Source = ASource;
    slot.Copy = AClone;
    return true;
}

void TTavolinDuplicator::TCopyIndex::Grow() {
    std::vector<TSlot> old = std::move(FSlots);
    FSlots.assign(std::max<std::size_t>(64, old.size() * 2), TSlot{});
    for (const TSlot& s : old)
        if (s.Source != nullptr) FSlots[SlotOf(s.Source)] = s;
}

// ---------------------------------------------------------------- duplicator

TTavolinDuplicator::TTavolinDuplicator() {
    FOnDuplicate = &TTavolinDuplicator::DefaultOnDuplicate;
}

TTavolinDuplicator::~TTavolinDuplicator() = default;

bool TTavolinDuplicator::ClassIgnored(Fw::TClass AClass) const {
    if (AClass == nullptr) return false;
    for (Fw::TClass c : FIgnoreClasses)
        if (c != nullptr && AClass->InheritsFrom(c)) return true;
    return false;
}

Fw::TObject* TTavolinDuplicator::FindCopy(Fw::TObject* ASource) const { return FCopies.Find(ASource); }

const Fw::TDictionary<Fw::TObject*, Fw::TObject*>& TTavolinDuplicator::ObjectMap() const {
    const auto& order = FCopies.InOrder();
    for (std::size_t i = static_cast<std::size_t>(FObjectMap.Count()); i < order.size(); ++i)
        FObjectMap.Add(order[i].first, order[i].second);
    return FObjectMap;
}

void TTavolinDuplicator::AddObjectMap(Fw::TObject* ASource, Fw::TObject* AClone) {
    if (!FCopies.Add(ASource, AClone)) throw Fw::EListError("Duplicates not allowed");
    FMapped.push_back(ASource);
    RunLateResolve();
}

void TTavolinDuplicator::AddLateResolve(Fw::TObject* ASource, const Fw::TFieldInfo* AField, Fw::TObject* AClone) {
    TWaiting waiting{FLateResolveCount++, {ASource, AField, AClone}};
    // A reference to nothing never resolves.
    if (ASource == nullptr) return;
    if (FindCopy(ASource) != nullptr)
        FReady.push_back(waiting);
    else
        FLateResolve[ASource].push_back(waiting);
}

// Patches every waiting reference whose object has a copy by now, in the
// order the references were added. Only the objects copied since the last
// run are looked up, so a long list of references to objects that are never
// copied costs nothing per copy.
void TTavolinDuplicator::RunLateResolve() {
    std::vector<TWaiting> due = std::move(FReady);
    FReady.clear();
    for (Fw::TObject* source : FMapped) {
        auto it = FLateResolve.find(source);
        if (it == FLateResolve.end()) continue;
        due.insert(due.end(), it->second.begin(), it->second.end());
        FLateResolve.erase(it);
    }
    FMapped.clear();
    if (due.empty()) return;
    std::sort(due.begin(), due.end(), [](const TWaiting& a, const TWaiting& b) { return a.Order < b.Order; });
    for (const TWaiting& waiting : due) {
        const TTavolinLateResolveEntry& entry = waiting.Entry;
        Fw::TObject* copy = FindCopy(entry.Source);
        if (entry.Field->Kind == Fw::TFieldKind::Event) {
            // Only an event still aimed at the source's target is re-bound.
            if (entry.Field->GetEventTarget(entry.Ref) == entry.Source) entry.Field->SetEventTarget(entry.Ref, copy);
        } else if (entry.Field->GetObject(entry.Ref) != copy) {
            SetObjectField(entry.Field, entry.Ref, copy);
        }
    }
}

void TTavolinDuplicator::DefaultOnDuplicate(Fw::TComponent* ASource, Fw::TComponent* AClone,
                                            TTavolinDuplicator* ADuplicator) {
    if (auto* dup = dynamic_cast<IDuplicatable*>(AClone)) dup->DoDuplicate(ASource, ADuplicator);
}

namespace {
// Freed, or lying in one freed or destroyed.
bool Went(const Fw::TComponent* AComponent) { return AComponent->Freed() || AComponent->IsDestroying(); }
}  // namespace

Fw::TComponent* TTavolinDuplicator::Duplicate(Fw::TComponent* AObj, Fw::TComponent* AOwner,
                                              TDuplicationFlags AFlags) {
    if (AFlags.Contains(TDuplicationFlag::dfIgnoreMaterials)) {
        Fw::TClass material = Fw::TMaterialSource::ClassInfo();
        if (std::find(FIgnoreClasses.begin(), FIgnoreClasses.end(), material) == FIgnoreClasses.end())
            FIgnoreClasses.push_back(material);
    }
    // Copying reads the source's parts, and the copies made of them, across
    // the handlers it runs (a copy joining its owner, OnDuplicate, the
    // copies' DoDuplicate): every free on the thread waits until it ends. It
    // copies nothing more of a source a handler freed, and a copy a handler
    // freed is not answered.
    bool went = false;
    Fw::TComponent* copy = nullptr;
    {
        const Fw::TComponent::THold walk(nullptr, true);
        copy = RawDuplicate(AObj, AOwner);
        RunLateResolve();
        ResolveParents();
        went = copy != nullptr && Went(copy);
    }
    return went ? nullptr : copy;
}

void TTavolinDuplicator::ResolveParents() {
    for (const auto& pair : FResolveParent) {
        auto* clone = dynamic_cast<Fw::TFmxObject*>(pair.Key);
        if (clone == nullptr || Went(clone)) continue;
        auto* parentCopy = dynamic_cast<Fw::TFmxObject*>(FindCopy(pair.Value));
        if (parentCopy != nullptr) {
            clone->SetParent(parentCopy);
        } else {
            Fw::Log::d(Fw::Format("<WARNING> failed to resolve parent object - duplicated object not found for %s.%s",
                                  clone->ClassName(), clone->Name()));
        }
    }
}

Fw::TComponent* TTavolinDuplicator::RawDuplicate(Fw::TComponent* ASource, Fw::TComponent* AOwner) {
    if (ClassIgnored(ASource->ClassType())) {
        if (!FCopies.Contains(ASource)) AddObjectMap(ASource, ASource);
        Fw::Log::d(Fw::Format("<WARNING> [RawDuplicate] Class ignored for duplication %s", ASource->ClassName()));
        return ASource;
    }
    if (Fw::TObject* done = FindCopy(ASource)) {
        Fw::Log::d(Fw::Format("<WARNING> [RawDuplicate] Component already duplicated %s.%s", ASource->ClassName(),
                              ASource->Name()));
        return dynamic_cast<Fw::TComponent*>(done);
    }
    auto* clone = dynamic_cast<Fw::TComponent*>(ASource->ClassType()->CreateInstance(AOwner));
    if (clone == nullptr) throw Fw::EInvalidCast("Invalid class typecast");
    // The copy is of its source's class: the class record tells what both
    // are, cheaper than a run-time type search each.
    const TClassSteps& steps = ClassStepsOf(ASource->ClassType());
    const bool fmxObject = steps.FmxObject, control3D = steps.Control3D, engineControl = steps.EngineControl;
    AddObjectMap(ASource, clone);
    Fw::TComponent* next = ASource->ComponentCount() > 0 ? ASource->ComponentList().front() : nullptr;
    if (next != nullptr) FetchAhead(next, 0, 768);
    CopyFields(clone, ASource);
    if (next != nullptr) FetchAhead(next, 768, 1536);
    if (AOwner != nullptr) AOwner->InsertComponent(clone);
    NameCopy(clone, ASource, engineControl);
    auto* fmx = fmxObject ? static_cast<Fw::TFmxObject*>(ASource) : nullptr;
    if (fmx != nullptr && fmx->Parent() != nullptr) {
        auto* parentCopy = dynamic_cast<Fw::TFmxObject*>(FindCopy(fmx->Parent()));
        if (parentCopy != nullptr) {
            static_cast<Fw::TFmxObject*>(clone)->SetParent(parentCopy);
        } else {
            FResolveParent.AddOrSetValue(clone, fmx->Parent());
        }
    }
    // Read again: nothing of the source is assumed to stay as it was.
    if (ASource->ComponentCount() > 0) FetchPartsAhead(ASource->ComponentList().front());
    DuplicateChildren(ASource, clone);
    if (control3D) CallMatrixChanged(static_cast<Fw::TControl3D*>(ASource));
    if (FOnDuplicate) FOnDuplicate(ASource, clone, this);
    return clone;
}

void TTavolinDuplicator::DuplicateChildren(Fw::TComponent* ASource, Fw::TComponent* AClone) {
    const int count = ASource->ComponentCount();
    for (int i = 0; i < count && i < ASource->ComponentCount(); ++i) {
        // A handler freed the source, or the copy: nothing more of it.
        if (Went(ASource) || (AClone != nullptr && Went(AClone))) return;
        Fw::TComponent* child = ASource->Components(i);
        // The first one's parts were asked for by RawDuplicate; a later one's
        // lines came while its elder sibling was copied.
        if (i > 0) FetchPartsAhead(child);
        if (i + 1 < ASource->ComponentCount())
            FetchAhead(ASource->ComponentList()[static_cast<std::size_t>(i) + 1], 0, 1536);
        const bool mapped = FCopies.Contains(child);
        if (!mapped && FindConstructedCounterpart(AClone, ASource, child)) {
            DuplicateChildren(child, dynamic_cast<Fw::TComponent*>(FindCopy(child)));
            continue;
        }
        if (mapped && FindCopy(child) != child) {
            Fw::Log::d(Fw::Format("<WARNING> [DuplicateChildren] Child component already duplicated %s.%s",
                                  child->ClassName(), child->Name()));
            continue;
        }
        RawDuplicate(child, AClone);
    }
}

bool TTavolinDuplicator::FindConstructedCounterpart(Fw::TComponent* AClone, Fw::TComponent* ASource,
                                                    Fw::TComponent* AChild) {
    for (const TFieldStep& step : StepsOf(AClone->ClassType())) {
        if (step.Role != TFieldRole::Object) continue;
        const Fw::TFieldInfo* field = step.Field;
        if (field->GetObject(ASource) != AChild) continue;
        Fw::TObject* other = field->GetObject(AClone);
        if (other == nullptr || other == AChild || dynamic_cast<Fw::TComponent*>(other) == nullptr) continue;
        AddObjectMap(AChild, other);
        return true;
    }
    return false;
}

void TTavolinDuplicator::FetchPartsAhead(Fw::TComponent* ASource) {
    __builtin_prefetch(ASource->ComponentList().data());
    if (ClassStepsOf(ASource->ClassType()).EngineControl)
        static_cast<const TTavolinControl*>(ASource)->FetchPartsAhead();
}

const std::vector<TTavolinDuplicator::TFieldStep>& TTavolinDuplicator::StepsOf(Fw::TClass AClass) {
    return ClassStepsOf(AClass).Steps;
}

const TTavolinDuplicator::TClassSteps& TTavolinDuplicator::ClassStepsOf(Fw::TClass AClass) {
    // A copy meets few classes: the last one asked for is the likely one.
    for (auto it = FClassSteps.rbegin(); it != FClassSteps.rend(); ++it)
        if (it->Class == AClass) return *it;
    TClassSteps entry{AClass, AClass->InheritsFrom(Fw::TFmxObject::ClassInfo()),
                      AClass->InheritsFrom(Fw::TControl3D::ClassInfo()),
                      AClass->InheritsFrom(TTavolinControl::ClassInfo()), {}};
    const std::vector<const Fw::TFieldInfo*> fields = AClass->GetFields();
    entry.Steps.reserve(fields.size());
    for (const Fw::TFieldInfo* field : fields) {
        TFieldStep step{field, TFieldRole::Skip, false};
        const bool isDef = field->Name == "FDef";
        switch (field->Kind) {
            case Fw::TFieldKind::NoTypeInfo:
                break;
            case Fw::TFieldKind::Object:
                if (field->Name == "FOwner" || field->Name == "FParent" || !field->GetObject) break;
                step.Role = isDef ? TFieldRole::Definition : TFieldRole::Object;
                step.Assignable = !field->IsReferenceOnly() && !field->GenericContainer && field->FieldClass != nullptr &&
                                  field->FieldClass->HasAssign() &&
                                  !field->FieldClass->InheritsFrom(Fw::TComponent::ClassInfo());
                break;
            case Fw::TFieldKind::DynArray:
                step.Role = TFieldRole::DynArray;
                break;
            case Fw::TFieldKind::Event:
                step.Role = TFieldRole::Event;
                break;
            case Fw::TFieldKind::Value:
                if (field->CopyValue) step.Role = isDef ? TFieldRole::ValueDefinition : TFieldRole::Value;
                break;
        }
        entry.Steps.push_back(step);
    }
    FClassSteps.push_back(std::move(entry));
    return FClassSteps.back();
}

void TTavolinDuplicator::CopyFields(Fw::TObject* AClone, Fw::TObject* ASource) {
    for (const TFieldStep& step : StepsOf(ASource->ClassType())) {
        const Fw::TFieldInfo* field = step.Field;
        switch (step.Role) {
            case TFieldRole::Skip:
                break;
            case TFieldRole::Definition:
                SetObjectField(field, AClone, field->GetObject(ASource));
                break;
            case TFieldRole::Object: {
                Fw::TObject* source = field->GetObject(ASource);
                if (source == nullptr) break;
                if (Fw::TObject* copy = FindCopy(source)) {
                    if (field->SetObject) {
                        SetObjectField(field, AClone, copy);
                        break;
                    }
                }
                // Components are copied as components (a part the copy's
                // constructor made is paired with the source's part), never
                // assigned into one another.
                if (step.Assignable && !ClassIgnored(field->FieldClass)) {
                    Fw::TObject* own = field->GetObject(AClone);
                    // A part made on first use, which the copy does not hold
                    // yet: the field makes it and fills it from the source's.
                    if (own == nullptr && field->CopyValue) {
                        field->CopyValue(AClone, ASource);
                        break;
                    }
                    if (own != nullptr && own != source) {
                        auto* ownPersistent = dynamic_cast<Fw::TPersistent*>(own);
                        auto* sourcePersistent = dynamic_cast<Fw::TPersistent*>(source);
                        if (ownPersistent != nullptr && sourcePersistent != nullptr) {
                            ownPersistent->Assign(sourcePersistent);
                            break;
                        }
                    }
                }
                if (field->SetObject) AddLateResolve(source, field, AClone);
                break;
            }
            case TFieldRole::DynArray:
                NoteDynArrayIgnored(AClone->ClassName(), field->Name);
                break;
            case TFieldRole::Event: {
                if (field->CopyValue) field->CopyValue(AClone, ASource);
                // The copy's event follows its target to the target's copy:
                // at once when that exists, else as soon as it is made.
                Fw::TObject* target = field->GetEventTarget ? field->GetEventTarget(AClone) : nullptr;
                if (target == nullptr) break;
                if (Fw::TObject* copy = FindCopy(target)) {
                    if (copy != target) field->SetEventTarget(AClone, copy);
                } else {
                    AddLateResolve(target, field, AClone);
                }
                break;
            }
            case TFieldRole::Value:
                field->CopyValue(AClone, ASource);
                break;
            case TFieldRole::ValueDefinition: {
                // The definition link is shared: one the copy's constructor
                // made goes back to the copy to dispose of.
                auto* control = dynamic_cast<TTavolinControl*>(AClone);
                TCustomDef* before = control != nullptr ? control->Def() : nullptr;
                field->CopyValue(AClone, ASource);
                if (before != nullptr && before != control->Def()) control->DropReplacedDefinition(before);
                break;
            }
        }
    }
}

Fw::TComponent* FindComponentByExactClass(Fw::TComponent* AComponent, Fw::TClass AClass) {
    if (AComponent == nullptr) return nullptr;
    if (AComponent->ClassType() == AClass) return AComponent;
    for (int i = 0; i < AComponent->ComponentCount(); ++i)
        if (Fw::TComponent* found = FindComponentByExactClass(AComponent->Components(i), AClass)) return found;
    return nullptr;
}

void TTavolinDuplicator::RegisterClass() { Fw::TClassBuilder<TTavolinDuplicator>("Tavolin.Utils.Duplication"); }

namespace UtilsDuplication {

void Initialize() {
    TTavolinDuplicator::RegisterClass();
    TTavolinControl::SetDuplicateProc([](TTavolinControl* ASource, Fw::TComponent* AOwner) -> Fw::TComponent* {
        TTavolinDuplicator duplicator;
        TDuplicationFlags flags;
        flags.Include(TDuplicationFlag::dfIgnoreMaterials);
        return duplicator.Duplicate(ASource, AOwner, flags);
    });
    TTavolinControl::SetDuplicateLookup([](TTavolinDuplicator* ADuplicator, Fw::TObject* ASource) -> Fw::TObject* {
        return ADuplicator != nullptr ? ADuplicator->FindCopy(ASource) : nullptr;
    });
}

void Finalize() {
    TTavolinControl::SetDuplicateLookup(nullptr);
    TTavolinControl::SetDuplicateProc(nullptr);
    Fw::UnregisterClass(TTavolinDuplicator::ClassInfo());
}

}  // namespace UtilsDuplication

}  // namespace Tavolin
