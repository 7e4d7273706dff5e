/*
 * Keeps a tree of 3D controls in which a control registers others under names, and adds free
 * routines for matrices, searches and text-form properties. Lookups by name or definition walk the
 * registries (FControls), not the child lists, so a control without a key is not found by them.
 * TTavolinControls can also answer which keys a control has, through a reverse index that its
 * notifications keep up to date. Leaving a parent, by SetParent or destruction, has to clear those
 * keys first, or the registry would hold dangling pointers. Copying goes through procedures
 * installed from outside.
 */
#include "lib/scene/Tavolin.Control.h"

#include <algorithm>

#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "framework/controls3d/Objects3D.h"
#include "framework/core/ClassBuilder.h"
#include "framework/core/FormStreaming.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Guid.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Prefetch.h"
#include "framework/rtl/SysUtils.h"
#include "lib/context/Tavolin.Context.h"
#include "lib/definitions/Tavolin.DefTypes.h"
#include "lib/utils/Tavolin.Utils.Geometry.h"

namespace Tavolin {

namespace {

// How many generated names the name setter tries before giving up.
constexpr int NameCandidates = 11;

// The static is made on first call, so an installer that runs during another unit's static
// initialisation already finds it constructed.
TTavolinControl::TDuplicateProc& DuplicateProc() {
    static TTavolinControl::TDuplicateProc proc;
    return proc;
}

TTavolinControl::TDuplicateLookup& DuplicateLookup() {
    static TTavolinControl::TDuplicateLookup proc;
    return proc;
}

}  // namespace

// ---------------------------------------------------------------------------
// TTavolinControl

TTavolinControl::TTavolinControl(Fw::TComponent* AOwner) : Fw::TControl3D(AOwner) { SetOpaque(true); }

// A control deleted outright skips BeforeDestruction: it leaves the
// registry here, where its parent still knows it.
TTavolinControl::~TTavolinControl() {
    // BeforeDestruction has done the work when the flag is set. A parent that is itself being
    // destroyed is left alone, as its registry goes with it.
    if (FLeftRegistry) return;
    if (auto* parent = dynamic_cast<TTavolinControl*>(Parent()); parent != nullptr && !parent->IsDestroying())
        parent->RemoveControl(this);
}

void TTavolinControl::BeforeDestruction() {
    // Read again once the children are gone.
    FetchPartsAhead();
    // Leave the parent's registry while both objects are whole: every key
    // that maps to this object goes, and no other.
    if (auto* parent = dynamic_cast<TTavolinControl*>(Parent())) parent->RemoveControl(this);
    // Tells the destructor that the parent needs no second visit.
    FLeftRegistry = true;
    Fw::TControl3D::BeforeDestruction();
}

// A child freed by DeleteChildren has no parent left to leave the registry
// from; the registry of a control on its way out goes with it.
void TTavolinControl::ChildDeleting(Fw::TFmxObject* AChild) {
    Fw::TControl3D::ChildDeleting(AChild);
    if (IsDestroying() || FControls.Count() == 0) return;
    if (auto* control = dynamic_cast<TTavolinControl*>(AChild)) RemoveControl(control);
}

// The name doubles as the key in the parent's registry. Without an engine control as parent it is
// only stored. Otherwise the new key goes in, then the name changes, then the old key goes out;
// AddControl throws when another control holds the new key, and at that point nothing has changed
// yet.
void TTavolinControl::SetQualifiedName(const std::string& AValue) {
    if (AValue == FQualifiedName) return;
    auto* parent = dynamic_cast<TTavolinControl*>(Parent());
    if (parent == nullptr) {
        FQualifiedName = AValue;
        return;
    }
    // Register the new key first: a refused key leaves everything as it was.
    if (!AValue.empty()) {
        TTavolinControl* const* held = parent->FControls.Find(AValue);
        if (held == nullptr || *held != this) parent->AddControl(AValue, this);
    }
    const std::string old = FQualifiedName;
    FQualifiedName = AValue;
    if (!old.empty()) {
        // The old name may have been stored before there was a parent, so the key can be absent or
        // belong to a sibling. Only an entry that maps to this control is removed.
        TTavolinControl* const* held = parent->FControls.Find(old);
        if (held != nullptr && *held == this) parent->RemoveControl(old);
    }
}

void TTavolinControl::SetFrustumCullingCheck(bool AValue) { FFrustumCullingCheck = AValue; }

// Does nothing at this level. Both ParentChanged and Resize3D call it, so code put here runs on a
// resize as well as on a new parent.
void TTavolinControl::DoParentChanged(Fw::TFmxObject*) {}

// Rebuilds the registry for a copy: each key of the source is kept, but its control is replaced by
// that control's own copy, as reported by the installed lookup. Without a lookup, or for a control
// that has no copy, the key is logged and left out, so the copy does not point into the source's
// tree.
void TTavolinControl::DoDuplicate(Fw::TComponent* ASource, TTavolinDuplicator* ADuplicator) {
    auto* source = dynamic_cast<TTavolinControl*>(ASource);
    if (source == nullptr) return;
    const TDuplicateLookup& lookup = DuplicateLookup();
    for (const auto& pair : source->FControls) {
        Fw::TObject* copy = lookup ? lookup(ADuplicator, pair.Value) : nullptr;
        auto* control = dynamic_cast<TTavolinControl*>(copy);
        if (control == nullptr) {
            Fw::Log::d(Fw::Format("<WARNING> TTavolinControl.DoDuplicate - cannot find duplicated control %s",
                                  pair.Key));
            continue;
        }
        FControls.Add(pair.Key, control);
    }
}

void FetchBlockAhead(const void* ABlock, std::size_t ABytes) {
    if (ABlock == nullptr) return;
    // From the heap's word before the block, which freeing it reads.
    Fw::FetchLines(static_cast<const char*>(ABlock) - sizeof(std::size_t), ABytes + sizeof(std::size_t));
}

void TTavolinControl::FetchPartsAhead() const {
    // The head of the definition: its class and its links (MeshOwnsDefinition).
    FetchBlockAhead(FDef, 128);
    // The lists of children, of those drawn and of the registered ones.
    FetchBlockAhead(ChildList().data(), 8);
    FetchBlockAhead(RenderingList().data(), 8);
    // The count is tested first because begin() of an empty registry has no element to take the
    // address of.
    if (FControls.Count() > 0) FetchBlockAhead(&*FControls.begin(), 48);
}

// There is no common way to load at this level; a class that can be read from a definition has to
// override this.
void TTavolinControl::LoadFromDefinition(TCustomDef*) { throw EAbstractError(); }

void TTavolinControl::StoreToDefinition(TCustomDef*) { throw EAbstractError(); }

// ---------------------------------------------------------------------------
// TTavolinControls

TTavolinControls::~TTavolinControls() = default;

// Remembers the key's address for the ValueNotify call that follows for the same pair. The index
// depends on this order, and on the key staying at one address while it is registered, since it
// stores pointers and not copies.
void TTavolinControls::KeyNotify(const std::string& AKey, Fw::TCollectionNotification AAction) {
    FNotifiedKey = &AKey;
    TBase::KeyNotify(AKey, AAction);
}

void TTavolinControls::ValueNotify(TTavolinControl* const& AValue, Fw::TCollectionNotification AAction) {
    // Taking the key clears it at once, so a later value-only notification cannot pick up a
    // pointer left from an earlier pair.
    const std::string* key = std::exchange(FNotifiedKey, nullptr);
    if (!FKeysOf || key == nullptr) {
        // No index yet (only a value replaced in place comes without its key).
    } else if (AAction == Fw::TCollectionNotification::cnAdded) {
        TKeys& keys = (*FKeysOf)[AValue];
        if (keys.First == nullptr)
            keys.First = key;
        else
            keys.More.push_back(key);
    } else if (auto found = FKeysOf->find(AValue); found != FKeysOf->end()) {
        // Keys are matched by address, not by text. When the first key goes, the next one moves
        // up: with First = a and More = [b, c], dropping a leaves First = b and More = [c]. The
        // entry itself goes with its last key, so an entry in the index implies a valid First;
        // Holds, KeysOf and FirstKeyOf rely on that.
        TKeys& keys = found->second;
        if (keys.First == key) {
            if (keys.More.empty()) {
                FKeysOf->erase(found);
            } else {
                keys.First = keys.More.front();
                keys.More.erase(keys.More.begin());
            }
        } else if (auto more = std::find(keys.More.begin(), keys.More.end(), key); more != keys.More.end()) {
            keys.More.erase(more);
        }
    }
    TBase::ValueNotify(AValue, AAction);
}

// Returns null while the registry is small and has no index; callers then scan the pairs. The
// index is built on the first query above ListedKeys and is kept from then on, even if the count
// falls again, because ValueNotify maintains it.
const TTavolinControls::TIndex* TTavolinControls::Index() const {
    if (!FKeysOf) {
        if (Count() <= ListedKeys) return nullptr;
        // Filled in a local first, so an exception during the build does not leave a half-made
        // index behind for ValueNotify to update.
        auto index = std::make_unique<TIndex>();
        index->reserve(static_cast<std::size_t>(Count()));
        for (const auto& pair : *this) {
            TKeys& keys = (*index)[pair.Value];
            if (keys.First == nullptr)
                keys.First = &pair.Key;
            else
                keys.More.push_back(&pair.Key);
        }
        FKeysOf = std::move(index);
    }
    return FKeysOf.get();
}

bool TTavolinControls::Holds(const TTavolinControl* AControl) const {
    if (const TIndex* index = Index()) return index->find(AControl) != index->end();
    for (const auto& pair : *this)
        if (pair.Value == AControl) return true;
    return false;
}

// Returns copies of the keys rather than pointers, so the list stays valid while the caller
// removes those very keys.
std::vector<std::string> TTavolinControls::KeysOf(const TTavolinControl* AControl) const {
    std::vector<std::string> result;
    if (const TIndex* index = Index()) {
        const auto found = index->find(AControl);
        if (found == index->end()) return result;
        result.reserve(1 + found->second.More.size());
        result.push_back(*found->second.First);
        for (const std::string* key : found->second.More) result.push_back(*key);
        return result;
    }
    for (const auto& pair : *this)
        if (pair.Value == AControl) result.push_back(pair.Key);
    return result;
}

// Gives an empty string when the control has no key; MoveControlTo takes that as not registered.
std::string TTavolinControls::FirstKeyOf(const TTavolinControl* AControl) const {
    if (const TIndex* index = Index()) {
        const auto found = index->find(AControl);
        return found == index->end() ? std::string() : *found->second.First;
    }
    for (const auto& pair : *this)
        if (pair.Value == AControl) return pair.Key;
    return {};
}

// ---------------------------------------------------------------------------

std::string TTavolinControl::GetControlName(TTavolinControl* AControl) const { return FControls.FirstKeyOf(AControl); }

// A taken name is refused even when it already belongs to AControl, which is why SetQualifiedName
// looks the key up before it calls this.
void TTavolinControl::AddControl(const std::string& AName, TTavolinControl* AControl) {
    if (FControls.ContainsKey(AName))
        throw Fw::Exception(Fw::Format("control \"%s\" already exists in %s", AName, FQualifiedName));
    FControls.Add(AName, AControl);
}

void TTavolinControl::RemoveControl(const std::string& AName) { FControls.Remove(AName); }

void TTavolinControl::RemoveControl(TTavolinControl* AControl) {
    if (!FControls.Holds(AControl)) return;
    // The loop runs over a copied list, because each removal changes both the registry and the
    // index behind it.
    for (const std::string& key : FControls.KeysOf(AControl)) RemoveControl(key);
}

// Moves registration, ownership and parent together. One key is carried over, the one
// GetControlName reports; a control without a key is moved unregistered.
void TTavolinControl::MoveControlTo(TTavolinControl* AControl, TTavolinControl* ANewOwner) {
    if (AControl == nullptr || ANewOwner == nullptr) return;
    const std::string key = GetControlName(AControl);
    if (!key.empty()) {
        RemoveControl(key);
        ANewOwner->AddControl(key, AControl);
    }
    ANewOwner->InsertComponent(AControl);
    // Comes last: for a control whose parent was this one, SetParent also drops the keys it still
    // has here, while the key just added to the new owner stays.
    AControl->SetParent(ANewOwner);
}

// The control's own registry wins over deeper ones. If it holds a and b, and a in turn holds
// another b, a search for b gives the direct one without looking into a. Below that the search
// goes depth first, in the registry's own order.
Fw::TComponent* TTavolinControl::FindControlByDeepSearch(const std::string& AName) {
    if (AName.empty()) return nullptr;
    if (TTavolinControl* const* found = FControls.Find(AName)) return *found;
    for (const auto& pair : FControls)
        if (Fw::TComponent* r = pair.Value->FindControlByDeepSearch(AName)) return r;
    return nullptr;
}

// Unlike the search by name, this one starts with the control itself. It compares definition
// pointers, so an equal but separate definition does not match.
Fw::TComponent* TTavolinControl::FindControlByDefDeepSearch(const TCustomDef* ADef) {
    if (ADef == nullptr) return nullptr;
    if (ADef == FDef) return this;
    for (const auto& pair : FControls)
        if (Fw::TComponent* r = pair.Value->FindControlByDefDeepSearch(ADef)) return r;
    return nullptr;
}

// Collects rather than stopping at the first hit, and goes on below a control that matched. The
// flag stored with a result is false for a match on the key and true for a control that only says
// it is referenced under the name.
void TTavolinControl::FindControlsByDeepSearch(const std::string& AName, TTavolinControlMatches* AResult) {
    if (AName.empty()) return;
    if (AResult == nullptr) throw Fw::Exception("result list not assigned");
    for (const auto& pair : FControls) {
        if (pair.Key == AName)
            AResult->Add(pair.Value, false);
        else if (pair.Value->IsReferencedAs(AName))
            AResult->Add(pair.Value, true);
        pair.Value->FindControlsByDeepSearch(AName, AResult);
    }
}

bool TTavolinControl::IsReferencedAs(const std::string&) const { return false; }

Fw::TBoundingBox TTavolinControl::GetBoundingBox() { return LocalBounds(); }

Fw::TBoundingBox TTavolinControl::GetAbsoluteBoundingBox() {
    return TransformBoundingBox(GetBoundingBox(), AbsoluteMatrix());
}

// Hands out the local box and its matrix separately, where GetAbsoluteBoundingBox merges them into
// one box.
void TTavolinControl::AddDrawnBoxes(std::vector<Fw::TPlacedBox>& ABoxes) {
    ABoxes.push_back({GetBoundingBox(), AbsoluteMatrix()});
}

// A proxy only refers back to this control as its source. A real copy is made by the installed
// procedure, and without one the call throws instead of returning null.
Fw::TComponent* TTavolinControl::Duplicate(Fw::TComponent* AOwner, bool AAsProxy) {
    if (AAsProxy) {
        auto* proxy = Fw::Create<Fw::TProxyObject>(AOwner);
        proxy->SetSourceObject(this);
        return proxy;
    }
    const TDuplicateProc& proc = DuplicateProc();
    if (!proc) throw Fw::Exception("cannot duplicate - no duplicator installed");
    return proc(this, AOwner);
}

void TTavolinControl::DestroyComponentsButIgnoreClass(const std::vector<Fw::TClass>& AClasses,
                                                      const Fw::TComponent* AKept) {
    int i = 0;
    // The index moves on only past a kept component, since a freed one leaves the list and the
    // next slides into its place. With [A kept, B, C kept], B is freed at index 1, C moves to 1
    // and is kept, and the loop ends at 2. The count is read anew each round because freeing one
    // component may take others with it. A component whose destruction would also reach AKept
    // counts as kept.
    while (i < ComponentCount()) {
        Fw::TComponent* c = Components(i);
        // One on its way out already (this runs again from a handler its
        // destruction calls) is left to finish.
        bool keep = c->IsDestroying() || (AKept != nullptr && FreeingReaches(c, AKept));
        for (Fw::TClass cls : AClasses)
            if (cls != nullptr && c->InheritsFrom(cls)) {
                keep = true;
                break;
            }
        if (keep)
            ++i;
        else
            c->Free();
    }
}

void TTavolinControl::DropReplacedDefinition(TCustomDef*) {}

namespace {
// Extra sharers per definition; a definition without an entry has one owner.
std::mutex GShareLock;
std::unordered_map<TCustomDef*, int>& Shares() {
    static std::unordered_map<TCustomDef*, int> shares;
    return shares;
}
}  // namespace

// The first call makes an entry of 1, which stands for one sharer besides the original owner.
void ShareDefinition(TCustomDef* ADef) {
    if (ADef == nullptr) return;
    std::lock_guard<std::mutex> lock(GShareLock);
    ++Shares()[ADef];
}

// True tells the caller that it was the last owner and the definition is its to free. After one
// ShareDefinition the count is 1: the first call here brings it to 0, erases the entry and gives
// false, the second finds no entry and gives true. Null gives false, so there is nothing to free.
bool UnshareDefinition(TCustomDef* ADef) {
    if (ADef == nullptr) return false;
    std::lock_guard<std::mutex> lock(GShareLock);
    auto it = Shares().find(ADef);
    if (it == Shares().end()) return true;
    if (--it->second == 0) Shares().erase(it);
    return false;
}

// Hands the previous procedure back, so that a caller can reinstall it later.
TTavolinControl::TDuplicateProc TTavolinControl::SetDuplicateProc(TDuplicateProc AProc) {
    TDuplicateProc old = std::move(DuplicateProc());
    DuplicateProc() = std::move(AProc);
    return old;
}

TTavolinControl::TDuplicateLookup TTavolinControl::SetDuplicateLookup(TDuplicateLookup AProc) {
    TDuplicateLookup old = std::move(DuplicateLookup());
    DuplicateLookup() = std::move(AProc);
    return old;
}

// An empty name is free, as any number of components may be unnamed. Otherwise the name has to
// pass the global check and must not belong to another component of the same owner; finding this
// control itself is no conflict.
bool TTavolinControl::NameIsFree(const std::string& AName) const {
    if (AName.empty()) return true;
    if (!Fw::IsUniqueGlobalComponentName(AName)) return false;
    if (Owner() == nullptr) return true;
    Fw::TComponent* held = Owner()->FindComponent(AName);
    return held == nullptr || held == this;
}

// A taken name does not raise an error but is replaced by the class name without its leading T, an
// underscore and a new GUID in hex, such as TavolinControl_ and the digits. Callers should
// therefore read Name() afterwards. If no candidate is free either, the name stays as it was.
void TTavolinControl::DoSetName(const std::string& ANewName) {
    if (NameIsFree(ANewName)) {
        Fw::TControl3D::DoSetName(ANewName);
        return;
    }
    std::string base(ClassName());
    if (!base.empty() && base.front() == 'T') base.erase(0, 1);
    for (int i = 0; i < NameCandidates; ++i) {
        const std::string candidate = base + "_" + Fw::TGUID::NewGuid().ToHexString();
        if (NameIsFree(candidate)) {
            Fw::TControl3D::DoSetName(candidate);
            return;
        }
    }
}

void TTavolinControl::ParentChanged() {
    Fw::TControl3D::ParentChanged();
    DoParentChanged(Parent());
}

void TTavolinControl::SetParent(Fw::TFmxObject* AValue) {
    // A registered object that changes parent leaves the old registry, which
    // would otherwise keep a key to it after it is gone.
    if (AValue != Parent())
        if (auto* old = dynamic_cast<TTavolinControl*>(Parent())) old->RemoveControl(this);
    // The new parent gets no key from this. Registering is a separate step through AddControl,
    // which MoveControlTo takes before it comes here.
    Fw::TControl3D::SetParent(AValue);
}

void TTavolinControl::Render() {
    // A see-through control is still tested against the depth buffer, so nearer solid objects hide
    // it, but it does not write depth, which would mask things drawn later behind it. All faces
    // are drawn, as the far side can show through.
    if (!Opaque() && ZWrite()) {
        if (auto* ctx = Fw::As<TTavolinContext>(Context())) {
            Fw::TContextStates states;
            states.Include(Fw::TContextState::csZTestOn);
            states.Include(Fw::TContextState::csZWriteOff);
            states.Include(Fw::TContextState::csAllFace);
            ctx->SetContextStates(states);
        }
    }
    Fw::TControl3D::Render();
}

void TTavolinControl::Resize3D() {
    Fw::TControl3D::Resize3D();
    DoParentChanged(Parent());
}

void TTavolinControl::RegisterClass() {
    // The default given for Opaque equals what the constructor sets; the two have to change
    // together.
    Fw::TClassBuilder<TTavolinControl>("Tavolin.Control")
        .Property("QualifiedName", &TTavolinControl::QualifiedName, &TTavolinControl::SetQualifiedName)
            .Default(std::string())
        .Property("FrustumCullingCheck", &TTavolinControl::FrustumCullingCheck,
                  &TTavolinControl::SetFrustumCullingCheck)
            .Public()
        .Property("Opaque", &TTavolinControl::Opaque, &TTavolinControl::SetOpaque).Default(true)
        .Field("FQualifiedName", &TTavolinControl::FQualifiedName)
        .Field("FDef", &TTavolinControl::FDef, Fw::TFieldFlag::ReferenceOnly)
        .Field("FFrustumCullingCheck", &TTavolinControl::FFrustumCullingCheck);
}

// ---------------------------------------------------------------------------
// Routines on any 3D control.

namespace {

// For callers that have stored a local matrix directly: the absolute matrix is derived from it, so
// it has to be recomputed before the control is painted again.
void MarkMatrixChanged(Fw::TControl3D* AControl, bool ARepaint) {
    AControl->RecalcAbsolute();
    AControl->RebuildRenderingList();
    if (ARepaint) AControl->Repaint();
}

}  // namespace

Fw::TQuaternion3D GetQuaternion(Fw::TControl3D* AControl) { return AControl->Quaternion(); }

void SetQuaternion(Fw::TControl3D* AControl, const Fw::TQuaternion3D& AValue) {
    if (AControl == nullptr || AControl->IsDestroying()) return;
    AControl->SetQuaternionValue(AValue);
    // The angles are brought in line with the quaternion without a change notice, and the saved
    // angle is zeroed, so the turn is not applied a second time on top of the quaternion just set.
    AControl->RotationAngle()->SetPointNoChange(QuaternionToEuler(AValue, 0));
    AControl->SetSavedRotationAngle({0.0f, 0.0f, 0.0f});
    RebuildLocalMatrix(AControl);
}

// Composes scale, then rotation, then translation, so that the position is neither scaled nor
// turned. With scale 2, a half turn about Y and position (5, 0, 0), the point (1, 0, 0) goes to
// (2, 0, 0), then (-2, 0, 0), then (3, 0, 0). A scale of one and a position of zero, within
// tolerance, are left out of the product.
void RebuildLocalMatrix(Fw::TControl3D* AControl) {
    if (AControl == nullptr || AControl->IsDestroying()) return;
    Fw::TMatrix3D m = Fw::TMatrix3D::Identity();
    const Fw::TPoint3D scale = AControl->Scale()->Point();
    if (!(Fw::SameValue(scale.X, 1.0f, Fw::TEpsilon::Vector) && Fw::SameValue(scale.Y, 1.0f, Fw::TEpsilon::Vector) &&
          Fw::SameValue(scale.Z, 1.0f, Fw::TEpsilon::Vector)))
        m = m * Fw::TMatrix3D::CreateScaling(scale);
    m = m * AControl->Quaternion().ToMatrix3D();
    const Fw::TPoint3D pos = AControl->Position()->Point();
    if (!(Fw::IsZero(pos.X, Fw::TEpsilon::Position) && Fw::IsZero(pos.Y, Fw::TEpsilon::Position) &&
          Fw::IsZero(pos.Z, Fw::TEpsilon::Position)))
        m = m * Fw::TMatrix3D::CreateTranslation(pos);
    AControl->SetLocalMatrixValue(m);
    MarkMatrixChanged(AControl, true);
}

// AMatrix becomes the local matrix as a whole; the flags decide only which parts are also written
// to the control's properties. Position and scale that are not taken keep their old values, while
// a rotation that is not taken is reset to none.
void AssignLocalMatrix(Fw::TControl3D* AControl, const Fw::TMatrix3D& AMatrix, bool ATakePosition, bool ATakeScale,
                       bool ATakeRotation, bool ARepaint) {
    if (AControl == nullptr || AControl->IsDestroying()) return;
    AControl->SetLocalMatrixValue(AMatrix);
    if (ATakePosition) AControl->Position()->SetPointNoChange(MatrixGetTranslation(AMatrix));
    if (ATakeScale) AControl->Scale()->SetPointNoChange(MatrixGetScale(AMatrix));
    Fw::TPoint3D angles{0.0f, 0.0f, 0.0f};
    if (ATakeRotation) {
        const Fw::TQuaternion3D q = MatrixGetRotation(AMatrix);
        AControl->SetQuaternionValue(q);
        angles = QuaternionToEuler(q, 0);
    } else {
        AControl->SetQuaternionValue(Fw::TQuaternion3D::Identity());
    }
    AControl->RotationAngle()->SetPointNoChange(angles);
    AControl->SetSavedRotationAngle({0.0f, 0.0f, 0.0f});
    AControl->RecalcAbsolute();
    if (ARepaint) AControl->Repaint();
}

Fw::TControl3D* ObjectAtPointWithRay(Fw::TControl3D* AControl, const Fw::TPointF& AScreenPoint,
                                     Fw::TVector3D& ARayPos, Fw::TVector3D& ARayDir, Fw::TPoint3D& AIntersection) {
    // Without a control the ray and the intersection are left as the caller passed them.
    if (AControl == nullptr) return nullptr;
    return AControl->ObjectAtPointWithRay(AScreenPoint, ARayPos, ARayDir, AIntersection);
}

void ClearRenderingList(Fw::TControl3D* AControl) {
    if (AControl != nullptr) AControl->ClearRenderingList();
}

void CallMatrixChanged(Fw::TControl3D* AControl) {
    if (AControl != nullptr) AControl->MatrixChanged(AControl);
}

// ---------------------------------------------------------------------------
// Searches.

bool FreeingReaches(const Fw::TComponent* AFrom, const Fw::TComponent* ATarget) {
    // Answers whether AFrom is ATarget itself or lies above it through any mix of owner and parent
    // links, as freeing an owner or a parent frees what is below it.
    if (AFrom == nullptr || ATarget == nullptr) return false;
    // Up from the target: the chains of owners and parents are short.
    std::vector<const Fw::TComponent*> open{ATarget};
    std::vector<const Fw::TComponent*> seen;
    while (!open.empty()) {
        const Fw::TComponent* c = open.back();
        open.pop_back();
        if (c == AFrom) return true;
        // Owner and parent are often the same object, and the two chains can meet again higher up;
        // a component already visited is not expanded twice, which also ends the walk should the
        // links form a ring.
        if (std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
        seen.push_back(c);
        if (c->Owner() != nullptr) open.push_back(c->Owner());
        if (const auto* object = dynamic_cast<const Fw::TFmxObject*>(c); object != nullptr && object->Parent() != nullptr)
            open.push_back(object->Parent());
    }
    return false;
}

// Looks the class up by name, so this unit needs no declaration of the viewport. The result is
// null as long as that class is not registered.
Fw::TFmxObject* FindViewport(Fw::TFmxObject* AObj) {
    return FindComponentUpwards(AObj, std::string_view("Tavolin.Viewport.TTavolinViewport"));
}

// Climbs by parent, not by owner. An object without a parent gives null, not itself.
Fw::TFmxObject* FindTopOwner(Fw::TFmxObject* AObj) {
    if (AObj == nullptr || AObj->Parent() == nullptr) return nullptr;
    Fw::TFmxObject* o = AObj->Parent();
    while (o->Parent() != nullptr) o = o->Parent();
    return o;
}

Fw::TFmxObject* FindComponentUpwards(Fw::TFmxObject* AObj, Fw::TClass AClass) {
    if (AObj == nullptr || AClass == nullptr) return nullptr;
    // The owner is used only as a first step for an object without a parent; from there on the
    // search follows parents alone. AObj itself is not a result, even if it has the class asked
    // for.
    Fw::TFmxObject* o = AObj->Parent();
    if (o == nullptr) o = dynamic_cast<Fw::TFmxObject*>(AObj->Owner());
    for (; o != nullptr; o = o->Parent())
        if (o != AObj && o->InheritsFrom(AClass)) return o;
    return nullptr;
}

Fw::TFmxObject* FindComponentUpwards(Fw::TFmxObject* AObj, std::string_view AQualifiedName) {
    Fw::TClass cls = Fw::FindClass(AQualifiedName);
    if (cls == nullptr) return nullptr;
    // The qualified name compared in its parts, without making it (this runs
    // for every mesh that takes a child).
    const std::string_view unit = cls->UnitName(), name = cls->ClassName();
    std::string_view rest = AQualifiedName;
    if (!unit.empty()) {
        // The length test comes first and keeps the index in range. For unit Tavolin.Viewport, 16
        // characters long, the dot is expected at index 16, and dropping 17 characters leaves
        // TTavolinViewport to compare with the class name. Case is ignored in both parts.
        if (rest.size() <= unit.size() || rest[unit.size()] != '.' || !Fw::SameText(rest.substr(0, unit.size()), unit))
            return nullptr;
        rest.remove_prefix(unit.size() + 1);
    }
    if (!Fw::SameText(rest, name)) return nullptr;
    return FindComponentUpwards(AObj, cls);
}

// Goes through owned components depth first and returns the first match, AComp included. The
// comparison is case-sensitive.
Fw::TComponent* FindComponentDeepSearch(Fw::TComponent* AComp, const std::string& AName) {
    if (AComp == nullptr) return nullptr;
    if (AComp->Name() == AName) return AComp;
    for (Fw::TComponent* c : AComp->ComponentList())
        if (Fw::TComponent* r = FindComponentDeepSearch(c, AName)) return r;
    return nullptr;
}

Fw::TComponent* FindComponentDeepSearchByClass(Fw::TComponent* AComp, Fw::TClass AClass) {
    if (AComp == nullptr || AClass == nullptr) return nullptr;
    if (AComp->InheritsFrom(AClass)) return AComp;
    for (Fw::TComponent* c : AComp->ComponentList())
        if (Fw::TComponent* r = FindComponentDeepSearchByClass(c, AClass)) return r;
    return nullptr;
}

Fw::TComponent* FindComponentDeepSearchByFilter(Fw::TComponent* AComp, const TComponentSearchFunc& ACallback) {
    if (AComp == nullptr || !ACallback) return nullptr;
    if (ACallback(AComp)) return AComp;
    for (Fw::TComponent* c : AComp->ComponentList())
        if (Fw::TComponent* r = FindComponentDeepSearchByFilter(c, ACallback)) return r;
    return nullptr;
}

// AComp itself counts, and matches are appended, so results of several calls can be gathered in
// one vector. A match does not end the descent.
void FindAllComponentsByClass(Fw::TComponent* AComp, Fw::TClass AClass, std::vector<Fw::TComponent*>& AReturn) {
    if (AComp == nullptr || AClass == nullptr) return;
    if (AComp->InheritsFrom(AClass)) AReturn.push_back(AComp);
    for (Fw::TComponent* c : AComp->ComponentList()) FindAllComponentsByClass(c, AClass, AReturn);
}

std::string LogComponentHierarchy(Fw::TComponent* AComp, const std::string& AIndent) {
    if (AComp == nullptr) return {};
    std::string r = AIndent + Fw::Format("%s (%s)", AComp->Name(), std::string(AComp->ClassName())) + "\r\n";
    // The indent doubles at each level: two spaces for AComp give four for its components and
    // eight below those. An empty indent gives a flat list.
    const std::string deeper = AIndent + AIndent;
    for (Fw::TComponent* c : AComp->ComponentList()) r += LogComponentHierarchy(c, deeper);
    return r;
}

void EnableDesigning(Fw::TComponent* AComp) {
    if (AComp != nullptr) AComp->SetDesigning(true, true);
}

void DisableDesigning(Fw::TComponent* AComp) {
    if (AComp != nullptr) AComp->SetDesigning(false, true);
}

// ---------------------------------------------------------------------------
// Text-form properties.

namespace TextForm {

namespace {

// The next token: the text up to the first "," "(" or ")"; the token and
// that separator leave the front of ARest (without one, the whole rest).
std::string_view NextToken(std::string_view& ARest) {
    const std::size_t at = ARest.find_first_of(",()");
    if (at == std::string_view::npos) {
        std::string_view token = ARest;
        ARest = {};
        return token;
    }
    std::string_view token = ARest.substr(0, at);
    ARest.remove_prefix(at + 1);
    return token;
}

// Infinity and NaN are refused here, so a setter receives finite values only.
bool ParseFloat(std::string_view AText, double& AValue) {
    return Fw::TryStrToFloat(AText, AValue) && std::isfinite(AValue);
}

}  // namespace

std::vector<std::string> Tokens(std::string_view AText) {
    std::vector<std::string> r;
    std::string_view rest = AText;
    // Drops the text before the opening bracket. For "(1,2)" that is an empty token, then "1" and
    // "2" follow, and the closing bracket uses up the rest, so no empty token trails. An empty
    // place between two commas does give an empty token. Text without any separator is dropped
    // whole and gives no tokens.
    NextToken(rest);
    while (!rest.empty()) r.emplace_back(NextToken(rest));
    return r;
}

// Fills fields in order and stops at the first token that does not parse or that its setter
// refuses; fields already stored keep their new values. "(1,x,3)" with three setters stores 1 and
// returns 1. Tokens beyond the last setter are ignored.
int ReadFloats(std::string_view AText, const std::vector<std::function<bool(double)>>& ASetters) {
    std::string_view rest = AText;
    NextToken(rest);
    int stored = 0;
    for (const auto& set : ASetters) {
        double v = 0.0;
        if (!ParseFloat(NextToken(rest), v) || !set(v)) break;
        ++stored;
    }
    return stored;
}

// Writes the form that ReadFloats takes back: values between brackets, separated by commas without
// spaces. An empty list gives "()".
std::string WriteFloats(const std::vector<double>& AValues) {
    std::string r = "(";
    for (std::size_t i = 0; i < AValues.size(); ++i) {
        if (i > 0) r += ",";
        r += Fw::FloatToText15(AValues[i]);
    }
    return r + ")";
}

}  // namespace TextForm

namespace {

void ReadSingles(Fw::TReader& AReader, std::initializer_list<float*> AFields) {
    const std::string text = AReader.ReadString();
    // Each field gets a setter that refuses what a float cannot hold: 1e39 parses as a double but
    // is above the largest float, about 3.4e38. It ends the read there, and this field and those
    // after it keep their former values.
    std::vector<std::function<bool(double)>> setters;
    for (float* f : AFields)
        setters.emplace_back([f](double v) {
            // A value no single holds does not parse.
            if (std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) return false;
            *f = static_cast<float>(v);
            return true;
        });
    TextForm::ReadFloats(text, setters);
}

void WriteSingles(Fw::TWriter& AWriter, std::initializer_list<float> AValues) {
    // A float widens to a double exactly, so any rounding comes from the conversion to text alone.
    std::vector<double> v;
    for (float f : AValues) v.push_back(static_cast<double>(f));
    AWriter.WriteString(TextForm::WriteFloats(v));
}

}  // namespace

void ReadPointField(Fw::TReader& AReader, Fw::TPoint& AValue) {
    const std::string text = AReader.ReadString();
    const std::vector<std::string> tokens = TextForm::Tokens(text);
    // Coordinates are parsed as integers, not rounded from fractions as in ReadSize3DField. With
    // "(3,x)" X becomes 3 and Y keeps its value.
    std::int32_t* fields[] = {&AValue.X, &AValue.Y};
    for (std::size_t i = 0; i < 2; ++i) {
        std::int32_t v = 0;
        // A missing token reads as the empty text, which does not parse.
        if (i >= tokens.size() || !Fw::TryStrToInt(tokens[i], v)) return;
        *fields[i] = v;
    }
}

void WritePointField(const Fw::TPoint& AValue, Fw::TWriter& AWriter) {
    AWriter.WriteString("(" + std::to_string(AValue.X) + "," + std::to_string(AValue.Y) + ")");
}

void ReadPointFField(Fw::TReader& AReader, Fw::TPointF& AValue) { ReadSingles(AReader, {&AValue.X, &AValue.Y}); }

void WritePointFField(const Fw::TPointF& AValue, Fw::TWriter& AWriter) { WriteSingles(AWriter, {AValue.X, AValue.Y}); }

void ReadPoint3DField(Fw::TReader& AReader, Fw::TPoint3D& AValue) {
    ReadSingles(AReader, {&AValue.X, &AValue.Y, &AValue.Z});
}

void WritePoint3DField(const Fw::TPoint3D& AValue, Fw::TWriter& AWriter) {
    WriteSingles(AWriter, {AValue.X, AValue.Y, AValue.Z});
}

void ReadSize3DField(Fw::TReader& AReader, TSize3D& AValue) {
    const std::string text = AReader.ReadString();
    std::int32_t* fields[] = {&AValue.Width, &AValue.Height, &AValue.Depth};
    // Sizes are read as floating-point numbers and rounded, so 2.5 gives 2 and 3.5 gives 4. The
    // range is tested after rounding: 2147483647.4 rounds down and is accepted, 2147483647.5
    // rounds up to 2147483648 and is refused. Converting before the test would be undefined for
    // such a value.
    std::vector<std::function<bool(double)>> setters;
    for (std::int32_t* f : fields)
        setters.emplace_back([f](double v) {
            const double r = std::nearbyint(v);  // halves to the even neighbour
            // A value no integer holds does not parse.
            if (r < std::numeric_limits<std::int32_t>::min() || r > std::numeric_limits<std::int32_t>::max())
                return false;
            *f = static_cast<std::int32_t>(r);
            return true;
        });
    TextForm::ReadFloats(text, setters);
}

void WriteSize3DField(const TSize3D& AValue, Fw::TWriter& AWriter) {
    AWriter.WriteString(TextForm::WriteFloats(
        {static_cast<double>(AValue.Width), static_cast<double>(AValue.Height), static_cast<double>(AValue.Depth)}));
}

void ReadVector3DField(Fw::TReader& AReader, Fw::TVector3D& AValue) {
    ReadSingles(AReader, {&AValue.X, &AValue.Y, &AValue.Z, &AValue.W});
}

void WriteVector3DField(const Fw::TVector3D& AValue, Fw::TWriter& AWriter) {
    WriteSingles(AWriter, {AValue.X, AValue.Y, AValue.Z, AValue.W});
}

// The real part comes last in the text, so no rotation is written as 0, 0, 0, 1.
// WriteQuaternionField has to keep the same order, as the text carries no field names.
void ReadQuaternionField(Fw::TReader& AReader, Fw::TQuaternion3D& AValue) {
    ReadSingles(AReader, {&AValue.ImagPart.X, &AValue.ImagPart.Y, &AValue.ImagPart.Z, &AValue.RealPart});
}

void WriteQuaternionField(const Fw::TQuaternion3D& AValue, Fw::TWriter& AWriter) {
    WriteSingles(AWriter, {AValue.ImagPart.X, AValue.ImagPart.Y, AValue.ImagPart.Z, AValue.RealPart});
}

// Alpha is the fourth value here, whereas the packed colours used elsewhere carry it in their top
// byte.
void ReadAlphaColorFField(Fw::TReader& AReader, Fw::TAlphaColorF& AValue) {
    ReadSingles(AReader, {&AValue.R, &AValue.G, &AValue.B, &AValue.A});
}

void WriteAlphaColorFField(const Fw::TAlphaColorF& AValue, Fw::TWriter& AWriter) {
    WriteSingles(AWriter, {AValue.R, AValue.G, AValue.B, AValue.A});
}

// The normal comes first and the distance term last, matching WritePlaneFField.
void ReadPlaneFField(Fw::TReader& AReader, TPlaneF& AValue) {
    ReadSingles(AReader, {&AValue.NX, &AValue.NY, &AValue.NZ, &AValue.D});
}

void WritePlaneFField(const TPlaneF& AValue, Fw::TWriter& AWriter) {
    WriteSingles(AWriter, {AValue.NX, AValue.NY, AValue.NZ, AValue.D});
}

// ---------------------------------------------------------------------------

namespace Control {

// Has to run before a form that names the class is read, since streaming finds classes through
// their registration; Finalize takes that registration back.
void Initialize() { TTavolinControl::RegisterClass(); }

void Finalize() { Fw::UnregisterClass(TTavolinControl::ClassInfo()); }

}  // namespace Control

}  // namespace Tavolin
