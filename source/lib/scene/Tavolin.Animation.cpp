/*
 * Animates 3D scene objects by writing interpolated key values into their properties through
 * run-time type information. A TTavolinAnimationManager keeps the clips in order under their ids
 * and plays them; a TTavolinAnimation turns the stages of its definition into typed key
 * animations, parents each one to its target and hands them to its TSkeletonKeyAnimation. The
 * skeleton holds the clock: on a step it copies its time to these interpolators, which look up the
 * two keys around that time, blend them and write the result. Keys hold one value per element, so
 * an element must be added before the definition is loaded. Clip and manager point at each other,
 * and each clears the other's pointer when it goes.
 */
#include "lib/scene/Tavolin.Animation.h"

#include <algorithm>
#include <cmath>

#include "framework/core/ClassBuilder.h"
#include "framework/core/PropertyPath.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/IOUtils.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Time.h"
#include "lib/definitions/Tavolin.DefTypes.Animation.h"
#include "lib/definitions/Tavolin.DefTypes.Interpolator.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Utils.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/scene/Tavolin.Model.h"
#include "lib/scene/Tavolin.Utils.Duplication.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

namespace Tavolin {

using Fw::TComponent;
using Fw::TKey;
using Fw::TObject;
using Fw::TPropInfo;
using Fw::TTypeKind;
using Fw::TValue;

// These specialisations give a key its neutral value. Each is a function-local static handed out
// by reference, so the reference stays valid after the call and no copy is made.
template <>
const TPoint3D& TValueKey<TPoint3D>::EmptyValue() {
    static const TPoint3D v{0, 0, 0};
    return v;
}
template <>
const TVector3D& TValueKey<TVector3D>::EmptyValue() {
    static const TVector3D v{0, 0, 0, 0};
    return v;
}
// The neutral quaternion has all four components zero; it is not the identity rotation (0, 0, 0,
// 1).
template <>
const TQuaternion3D& TValueKey<TQuaternion3D>::EmptyValue() {
    static const TQuaternion3D v = TQuaternion3D::Create(0, 0, 0, 0);
    return v;
}
// Unlike the other neutral values this one is not zero: the identity matrix leaves a
// transformation unchanged, where a zero matrix would collapse it.
template <>
const TMatrix3D& TValueKey<TMatrix3D>::EmptyValue() {
    static const TMatrix3D v = TMatrix3D::Identity();
    return v;
}
template <>
const std::vector<TPoint3D>& TValueKey<std::vector<TPoint3D>>::EmptyValue() {
    static const std::vector<TPoint3D> v;
    return v;
}

namespace {

// A null ADef throws as well, because the cast of null gives null; the loaders therefore return on
// null before they call this.
template <class D>
D* DefAs(TCustomDef* ADef) {
    auto* def = dynamic_cast<D*>(ADef);
    if (def == nullptr) throw Fw::EInvalidCast("Invalid class typecast");
    return def;
}

// A record property of exactly the type T.
template <class T>
bool IsRecordOf(const TPropInfo* AProp) {
    return AProp != nullptr && AProp->Kind == TTypeKind::Record && AProp->Type == Fw::TypeInfoOf<T>();
}

// The type must match exactly. ProcessAnimation compares only the property's kind, so a record
// property of another record type gets this far and is refused here with an exception.
template <class T>
void WriteRecord(const TPropInfo* AProp, TObject* AInstance, const T& AValue) {
    if (!IsRecordOf<T>(AProp)) throw Fw::EInvalidCast("Invalid class typecast");
    AProp->SetValue(AInstance, TValue::From(AValue));
}

// Adds one key per key definition, each holding the definition's value for
// every present element.
template <class KeyClass, class DefClass>
void FillKeys(Fw::TKeys* AKeys, const DefClass& ADef, const std::vector<TComponent*>& AElements) {
    // With an empty AElements the keys are still made and get their times, but they hold no
    // values. Elements added later get none from here, which is why the clip loader adds the
    // target first.
    const auto& list = ADef.Keys();
    for (int i = 0; i < list.Count(); ++i) {
        const auto* keyDef = list.Items(i);
        auto* key = AKeys->template AddItem<KeyClass>();
        key->SetKey(keyDef->Key());
        for (TComponent* e : AElements) key->SetValue(e, keyDef->Value());
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// TPropertyKeyAnimation

TPropertyKeyAnimation::TPropertyKeyAnimation(TComponent* AOwner) : Fw::TCustomPropertyAnimation(AOwner) {}

// FKeys is not deleted here: each derived class creates it and its destructor has already deleted
// it by now, so this destructor must not read it.
TPropertyKeyAnimation::~TPropertyKeyAnimation() { ClearBuffer(); }

// An element already in the list is not added twice, so it is written once a frame. The second
// parameter is ignored.
void TPropertyKeyAnimation::AddElement(TComponent* AElement, bool) {
    if (FElements.IndexOf(AElement) >= 0) return;
    // Followed, so a freed one is never written to.
    FElements.Add(AElement);
}

void TPropertyKeyAnimation::AddElements(const std::vector<TComponent*>* AElements) {
    if (AElements == nullptr) return;
    for (TComponent* e : *AElements) AddElement(e, true);
}

// Copies the settings and the keys, then takes over the source's elements and swaps them for their
// copies. Without a duplicator the swap does nothing, and this animation drives the same elements
// as its source. The definition is shared, not copied.
void TPropertyKeyAnimation::DoDuplicate(TComponent* ASource, TTavolinDuplicator* ADuplicator) {
    auto* source = dynamic_cast<TPropertyKeyAnimation*>(ASource);
    if (source == nullptr || source == this) return;
    FQualifiedName = source->FQualifiedName;
    FStartFromCurrent = source->FStartFromCurrent;
    FDef = source->FDef;
    SetPropertyName(source->PropertyName());
    // Keys are copied only between lists with the same item class, because the typed classes cast
    // their key items without a check.
    if (FKeys != nullptr && source->FKeys != nullptr && FKeys->ItemClass() == source->FKeys->ItemClass())
        FKeys->Assign(source->FKeys);
    for (TComponent* e : source->FElements) AddElement(e, true);
    RemapElements(ADuplicator);
}

// Replaces each element that has a copy in the duplicator by that copy, in the element list and in
// the keys. Elements without a copy stay, so an animation may go on driving something outside the
// duplicated tree.
void TPropertyKeyAnimation::RemapElements(TTavolinDuplicator* ADuplicator) {
    if (ADuplicator == nullptr) return;
    // Answers null both for an element without a copy and for one that maps to itself; the loop
    // below then leaves the element in place.
    const auto map = [&](TComponent* AElement) -> TComponent* {
        auto* copy = dynamic_cast<TComponent*>(ADuplicator->FindCopy(AElement));
        return copy != nullptr && copy != AElement ? copy : nullptr;
    };
    // The buffer is keyed by the old elements and points at their properties, so it is emptied
    // before the elements change.
    ClearBuffer();
    // Works on a snapshot because the loop removes from and adds to FElements.
    const std::vector<TComponent*> elements = FElements.Snapshot();
    for (TComponent* e : elements) {
        TComponent* copy = e != nullptr ? map(e) : nullptr;
        if (copy == nullptr) continue;
        FElements.Remove(e);
        AddElement(copy, true);
    }
    // The keys store their values per element, so they must go through the same map; otherwise the
    // values would stay filed under the old elements and the copies would find none.
    if (FKeys != nullptr)
        for (int i = 0; i < FKeys->Count(); ++i)
            if (auto* key = dynamic_cast<TElementKey*>(FKeys->Items(i))) key->RemapElements(map);
}

// The watch list and the buffer belong together: FBufferWatched holds the components that the
// buffered paths run through, so both are emptied at once.
void TPropertyKeyAnimation::ClearBuffer() {
    FBufferWatched.Clear();
    FCPIBuffer.clear();
}

// Finds the property at the end of FPropertyName for one element and remembers it, so the path is
// walked once and not every frame. The buffer's key is the element alone: an entry keeps the
// property it was resolved with until ClearBuffer. A failed search is not remembered and is tried
// again on the next frame.
bool TPropertyKeyAnimation::ResolveElementProperty(TComponent* AElement, TPropertyInstanceBuffer& AResult) {
    auto it = FCPIBuffer.find(AElement);
    if (it != FCPIBuffer.end()) {
        AResult = it->second;
        return true;
    }
    Fw::TPropertyPath path;
    if (!Fw::FindPropertyPath(AElement, FPropertyName, path) || !path.Valid()) return false;
    AResult = {path.Prop, path.Instance};
    FCPIBuffer[AElement] = AResult;
    // The instance buffered above may belong to a component further down the path than the
    // element, so every component on the path is watched, each once. The animation itself is left
    // out.
    for (TComponent* c : path.Components)
        if (c != this && !FBufferWatched.Contains(c)) FBufferWatched.Add(c);
    return true;
}

// Finds the two keys around the normalised time and writes their blend to each element, or to the
// framework-bound instance when there are no elements but a parent. TSkeletonKeyAnimation calls
// this directly after it has set the time.
void TPropertyKeyAnimation::ProcessAnimation() {
    if (FKeys == nullptr) return;
    const float t = NormalizedTime();
    TKey* k1 = nullptr;
    TKey* k2 = nullptr;
    if (!FKeys->FindKeys(t, k1, k2)) return;
    // Two keys at the same time would make the division below a division by zero; nothing is
    // written then, and FTransitionTime keeps its previous value.
    if (k1->Key() == k2->Key()) return;
    FTransitionTime = t;
    // The position between the two keys, from 0 to 1: with keys at 0.25 and 0.75 and t = 0.4 it is
    // 0.15 / 0.5 = 0.3.
    const float f = (t - k1->Key()) / (k2->Key() - k1->Key());
    if (!FElements.empty() || Parent() == nullptr) {
        // A copy: writing may free an element (and notify us).
        const std::vector<TComponent*> elements = FElements.Snapshot();
        for (TComponent* e : elements) {
            if (e == nullptr) continue;
            // The snapshot may hold an element that an earlier write in this loop has freed. Only
            // its address is compared with the live list, so it is skipped without being read.
            if (std::find(FElements.begin(), FElements.end(), e) == FElements.end()) continue;
            TPropertyInstanceBuffer buf;
            if (!ResolveElementProperty(e, buf)) continue;
            // An element whose property has a different kind is skipped quietly, and the other
            // elements are still animated.
            if (buf.RttiProp->Kind != WrittenKind()) continue;
            WriteInterpolated(k1, k2, e, f, buf.RttiProp, buf.Instance);
        }
        return;
    }
    // No elements but a parent: the value goes to the instance and property that the base class
    // has bound. The keys are then asked for the value of the null element.
    if (FInstance == nullptr || FRttiProperty == nullptr || FRttiProperty->Kind != WrittenKind()) return;
    WriteInterpolated(k1, k2, nullptr, f, FRttiProperty, FInstance);
}

// With StartFromCurrent set, overwrites the first key's value with what each element holds now, so
// the movement starts without a jump. The loaded value of that key is lost. Only listed elements
// are handled, not the bound FInstance.
void TPropertyKeyAnimation::FirstFrame() {
    if (!FStartFromCurrent || FKeys == nullptr || FKeys->Count() == 0) return;
    auto* first = FKeys->KeyItems(0);
    for (TComponent* e : FElements) {
        if (e == nullptr) continue;
        std::string name = FPath;
        // A class may name a different property for skinned joints. It replaces the usual one for
        // elements that have a readable Boolean property Skinned which is true now.
        if (*SkinnedJointProperty() != '\0') {
            const TPropInfo* skinned = e->ClassType()->FindProperty("Skinned");
            if (skinned != nullptr && skinned->Kind == TTypeKind::Boolean && skinned->IsReadable() &&
                skinned->GetValue(e).AsBoolean())
                name = SkinnedJointProperty();
        }
        if (name.empty()) continue;
        // The name is looked up on the element's own class. A property that is missing, unreadable
        // or of another kind leaves the key's value as it was loaded.
        const TPropInfo* prop = e->ClassType()->FindProperty(name);
        if (prop == nullptr || prop->Kind != WrittenKind() || !prop->IsReadable()) continue;
        // The element is passed twice: once as the place in the key where the value is filed, once
        // as the object it is read from.
        ReadCurrent(first, e, prop, e);
    }
}

// Advances this animation's own clock by ADeltaTime and processes the new position; the first
// parameter is ignored. TSkeletonKeyAnimation::ProcessAnimationRemote uses it to run the
// interpolators outside the usual timer tick.
void TPropertyKeyAnimation::ProcessCachingTick(float, float ADeltaTime) {
    if (IsDesigning() || IsDestroying()) return;
    if (ParentHidden()) Stop();
    // While a delay is running the clock stands still. A rest of 0.010 s and a step of 0.016 s
    // give -0.006, which is set to 0, and the first frame is shown in that same tick; the 0.006 s
    // left over are dropped.
    if (FDelay > 0 && FDelayTime != 0) {
        if (FDelayTime < 0) return;
        FDelayTime -= ADeltaTime;
        if (FDelayTime <= 0) {
            FDelayTime = 0;
            // An inverse animation begins at its end and runs down to 0.
            FTime = FInverse ? FDuration : 0.0f;
            FirstFrame();
            ProcessAnimation();
            DoProcess();
        }
        return;
    }
    FTime = FInverse ? FTime - ADeltaTime : FTime + ADeltaTime;
    // The end is reached. Time is cut to the duration, so an overshoot is lost: with a duration of
    // 2, time 1.99 plus 0.02 becomes 2, not 2.01. A plain loop then goes on from 0; an
    // auto-reversing loop stays at 2 and runs back from there.
    if (FTime >= FDuration) {
        FTime = FDuration;
        if (FLoop) {
            if (FAutoReverse) FInverse = true;
            else FTime = 0;
        } else if (FAutoReverse && FTickCount == 0) {
            // Without a loop FTickCount allows one turn only: it is raised here, so when time
            // reaches the other end the direction is not changed again.
            FTickCount = 1;
            FInverse = true;
        }
    } else if (FTime <= 0) {
        // The mirror case at the start: time is held at 0, a plain loop jumps to the end and an
        // auto-reversing loop runs forward again.
        FTime = 0;
        if (FLoop) {
            if (FAutoReverse) FInverse = false;
            else FTime = FDuration;
        } else if (FAutoReverse && FTickCount == 0) {
            FTickCount = 1;
            FInverse = false;
        }
    }
    ProcessAnimation();
    DoProcess();
    DoFinish();
}

// Sets the clock back to the beginning and takes the start values anew. With FDelayTime at 0,
// ProcessCachingTick runs without a delay. FInverse is not touched, so a direction turned by
// auto-reverse stays turned.
void TPropertyKeyAnimation::ResetCaching() {
    ClearBuffer();
    FTime = 0;
    FDelayTime = 0;
    FTickCount = 0;
    FirstFrame();
}

void TPropertyKeyAnimation::Stop() {
    Fw::TCustomPropertyAnimation::Stop();
    // Buffered instances are not kept while the animation is stopped; the next frame resolves
    // every path again.
    ClearBuffer();
}

// The common first half of every LoadFromInterpolatorDef; FillKeys is the second. ADef must be a
// TCustomInterpolatorDef and FKeys must exist: neither is tested here, so callers check the
// definition's type first.
void TPropertyKeyAnimation::BeginLoading(TCustomDef* ADef) {
    auto* def = dynamic_cast<TCustomInterpolatorDef*>(ADef);
    FDef = ADef;
    // A qualified name that was set earlier is kept; the definition's id only fills an empty one.
    if (FQualifiedName.empty()) FQualifiedName = ADef->Id();
    SetName(GetUniqueComponentName(this, ADef->Id()));
    FDuration = def->Duration();
    FLoop = def->Loop();
    // The animation must not run by itself; the clip's skeleton drives it.
    FEnabled = false;
    // A negative duration in the definition stands for playing backwards.
    if (def->Duration() < 0) FInverse = true;
    // FillKeys appends, so keys from an earlier load would mix with the new ones. They are logged
    // and cleared.
    if (FKeys->Count() > 0) {
        Fw::Log::d(Fw::Format("<WARNING> Keys already filled in %s - clearing now", FQualifiedName));
        FKeys->Clear();
    }
}

void TPropertyKeyAnimation::RegisterClass() {
    Fw::TClassBuilder<TPropertyKeyAnimation>("Tavolin.Animation")
        .Property("QualifiedName", &TPropertyKeyAnimation::QualifiedName, &TPropertyKeyAnimation::SetQualifiedName)
            .Public()
        .Property("TransitionTime", &TPropertyKeyAnimation::TransitionTime).Public()
        .Property("StartFromCurrent", &TPropertyKeyAnimation::StartFromCurrent,
                  &TPropertyKeyAnimation::SetStartFromCurrent).Default(false)
        .Property("Keys", &TPropertyKeyAnimation::Keys);
}

// ---------------------------------------------------------------------------
// The five classes

TPoint3DKeyAnimation::TPoint3DKeyAnimation(TComponent* AOwner) : TPropertyKeyAnimation(AOwner) {
    FKeys = new Fw::TKeys(TPoint3DKey::ClassInfo());
    SetPropertyName("Position.Point");
}
TPoint3DKeyAnimation::~TPoint3DKeyAnimation() { delete FKeys; }

// Checks the type before BeginLoading changes anything, so a definition of the wrong class throws
// and leaves this animation as it was. The loaders of the other four classes follow the same
// steps.
void TPoint3DKeyAnimation::LoadFromInterpolatorDef(TCustomDef* ADef) {
    if (ADef == nullptr) return;
    auto* def = DefAs<TPoint3DInterpolatorDef>(ADef);
    BeginLoading(ADef);
    FillKeys<TPoint3DKey>(FKeys, *def, FElements.Components());
}

// Throws for this kind of track, which ends TSkeletonKeyAnimation::Transform at the first such
// interpolator; those before it have been transformed by then.
void TPoint3DKeyAnimation::Transform(const TMatrix3D&) {
    throw Fw::Exception("TPoint3DKeyAnimation.Transform not supported yet");
}

// Straight-line blend: from (0, 0, 0) to (10, 0, 4) with f = 0.25 it writes (2.5, 0, 1). AElement
// only selects the value in the keys; the write goes to AInstance, which may be another object at
// the end of the property path.
void TPoint3DKeyAnimation::WriteInterpolated(TKey* AKey1, TKey* AKey2, TComponent* AElement, float f,
                                             const TPropInfo* AProp, TObject* AInstance) {
    const TPoint3D& a = static_cast<TPoint3DKey*>(AKey1)->GetValue(AElement);
    const TPoint3D& b = static_cast<TPoint3DKey*>(AKey2)->GetValue(AElement);
    WriteRecord(AProp, AInstance, a + (b - a) * f);
}

// The type is checked first because the caller has compared only the kind; the value is then filed
// under AElement in the given key.
void TPoint3DKeyAnimation::ReadCurrent(TKey* AKey, TComponent* AElement, const TPropInfo* AProp, TObject* AInstance) {
    if (!IsRecordOf<TPoint3D>(AProp)) throw Fw::EInvalidCast("Invalid class typecast");
    static_cast<TPoint3DKey*>(AKey)->SetValue(AElement, AProp->GetValue(AInstance).AsType<TPoint3D>());
}

TVector3DKeyAnimation::TVector3DKeyAnimation(TComponent* AOwner) : TPropertyKeyAnimation(AOwner) {
    FKeys = new Fw::TKeys(TVector3DKey::ClassInfo());
    SetPropertyName("RotationAngle.Vector");
}
TVector3DKeyAnimation::~TVector3DKeyAnimation() { delete FKeys; }

void TVector3DKeyAnimation::LoadFromInterpolatorDef(TCustomDef* ADef) {
    if (ADef == nullptr) return;
    auto* def = DefAs<TVector3DInterpolatorDef>(ADef);
    BeginLoading(ADef);
    FillKeys<TVector3DKey>(FKeys, *def, FElements.Components());
}

void TVector3DKeyAnimation::Transform(const TMatrix3D&) {
    throw Fw::Exception("TVector3DKeyAnimation.Transform not supported yet");
}

void TVector3DKeyAnimation::WriteInterpolated(TKey* AKey1, TKey* AKey2, TComponent* AElement, float f,
                                              const TPropInfo* AProp, TObject* AInstance) {
    const TVector3D& a = static_cast<TVector3DKey*>(AKey1)->GetValue(AElement);
    const TVector3D& b = static_cast<TVector3DKey*>(AKey2)->GetValue(AElement);
    // The four components are blended together as a rotation by a spherical interpolation, not one
    // by one as for points.
    WriteRecord(AProp, AInstance, QuaternionSlerp(f, a, b));
}

void TVector3DKeyAnimation::ReadCurrent(TKey* AKey, TComponent* AElement, const TPropInfo* AProp,
                                        TObject* AInstance) {
    if (!IsRecordOf<TVector3D>(AProp)) throw Fw::EInvalidCast("Invalid class typecast");
    static_cast<TVector3DKey*>(AKey)->SetValue(AElement, AProp->GetValue(AInstance).AsType<TVector3D>());
}

TQuaternion3DKeyAnimation::TQuaternion3DKeyAnimation(TComponent* AOwner) : TPropertyKeyAnimation(AOwner) {
    FKeys = new Fw::TKeys(TQuaternion3DKey::ClassInfo());
    SetPropertyName("Quaternion");
}
TQuaternion3DKeyAnimation::~TQuaternion3DKeyAnimation() { delete FKeys; }

void TQuaternion3DKeyAnimation::LoadFromInterpolatorDef(TCustomDef* ADef) {
    if (ADef == nullptr) return;
    auto* def = DefAs<TQuaternion3DInterpolatorDef>(ADef);
    BeginLoading(ADef);
    FillKeys<TQuaternion3DKey>(FKeys, *def, FElements.Components());
}

void TQuaternion3DKeyAnimation::Transform(const TMatrix3D&) {
    throw Fw::Exception("TQuaternion3DKeyAnimation.Transform not supported yet");
}

void TQuaternion3DKeyAnimation::WriteInterpolated(TKey* AKey1, TKey* AKey2, TComponent* AElement, float f,
                                                  const TPropInfo* AProp, TObject* AInstance) {
    const TQuaternion3D& a = static_cast<TQuaternion3DKey*>(AKey1)->GetValue(AElement);
    const TQuaternion3D& b = static_cast<TQuaternion3DKey*>(AKey2)->GetValue(AElement);
    // Through the rotation matrices of the normalised quaternions, the
    // shorter arc between the two rotations (as the track definitions blend).
    const TQuaternion4 qa = QuaternionFromMatrix(a.Normalize().ToMatrix3D());
    const TQuaternion4 qb = QuaternionFromMatrix(b.Normalize().ToMatrix3D());
    // The blend is done in the four-component form and turned back into a TQuaternion3D, since
    // WriteRecord accepts only the property's exact type. The values in the keys are not changed
    // by the normalising above.
    WriteRecord(AProp, AInstance, QuaternionToQuaternion3D(RotationSlerp(f, qa, qb)));
}

void TQuaternion3DKeyAnimation::ReadCurrent(TKey* AKey, TComponent* AElement, const TPropInfo* AProp,
                                            TObject* AInstance) {
    if (!IsRecordOf<TQuaternion3D>(AProp)) throw Fw::EInvalidCast("Invalid class typecast");
    static_cast<TQuaternion3DKey*>(AKey)->SetValue(AElement, AProp->GetValue(AInstance).AsType<TQuaternion3D>());
}

TTransformationKeyAnimation::TTransformationKeyAnimation(TComponent* AOwner) : TPropertyKeyAnimation(AOwner) {
    FKeys = new Fw::TKeys(TTransformationKey::ClassInfo());
    SetPropertyName("TransformMatrix");
}
TTransformationKeyAnimation::~TTransformationKeyAnimation() { delete FKeys; }

void TTransformationKeyAnimation::LoadFromInterpolatorDef(TCustomDef* ADef) {
    if (ADef == nullptr) return;
    auto* def = DefAs<TTransformationInterpolatorDef>(ADef);
    BeginLoading(ADef);
    FillKeys<TTransformationKey>(FKeys, *def, FElements.Components());
}

// Multiplies AMat onto the right of every stored matrix, for each key and each element. The keys
// themselves are changed, so a second call adds to the first.
void TTransformationKeyAnimation::Transform(const TMatrix3D& AMat) {
    for (int i = 0; i < FKeys->Count(); ++i)
        for (auto& [element, value] : FKeys->ItemAs<TTransformationKey>(i)->Values()) value = value * AMat;
}

void TTransformationKeyAnimation::WriteInterpolated(TKey* AKey1, TKey* AKey2, TComponent* AElement, float f,
                                                    const TPropInfo* AProp, TObject* AInstance) {
    const TMatrix3D& a = static_cast<TTransformationKey*>(AKey1)->GetValue(AElement);
    const TMatrix3D& b = static_cast<TTransformationKey*>(AKey2)->GetValue(AElement);
    TMatrix3D r;
    // Each of the 16 cells is blended on its own, the rotation part too. Halfway through a quarter
    // turn the cells 1 and 0 both become 0.5, an axis of length about 0.71, so keys should lie
    // close together where an element turns.
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 4; ++col) r.m[row][col] = a.m[row][col] + (b.m[row][col] - a.m[row][col]) * f;
    WriteRecord(AProp, AInstance, r);
}

void TTransformationKeyAnimation::ReadCurrent(TKey* AKey, TComponent* AElement, const TPropInfo* AProp,
                                              TObject* AInstance) {
    if (!IsRecordOf<TMatrix3D>(AProp)) throw Fw::EInvalidCast("Invalid class typecast");
    static_cast<TTransformationKey*>(AKey)->SetValue(AElement, AProp->GetValue(AInstance).AsType<TMatrix3D>());
}

TCoordinateKeyAnimation::TCoordinateKeyAnimation(TComponent* AOwner) : TPropertyKeyAnimation(AOwner) {
    FKeys = new Fw::TKeys(TCoordinateKey::ClassInfo());
    SetPropertyName("Coordinates");
}
TCoordinateKeyAnimation::~TCoordinateKeyAnimation() { delete FKeys; }

void TCoordinateKeyAnimation::LoadFromInterpolatorDef(TCustomDef* ADef) {
    if (ADef == nullptr) return;
    auto* def = DefAs<TMeshInterpolatorDef>(ADef);
    BeginLoading(ADef);
    FillKeys<TCoordinateKey>(FKeys, *def, FElements.Components());
}

void TCoordinateKeyAnimation::Transform(const TMatrix3D&) {
    throw Fw::Exception("TCoordinateKeyAnimation.Transform not supported yet");
}

// Blends two vertex lists index by index. The lists may differ in length, and the result always
// has the length of the first key's list.
void TCoordinateKeyAnimation::WriteInterpolated(TKey* AKey1, TKey* AKey2, TComponent* AElement, float f,
                                                const TPropInfo* AProp, TObject* AInstance) {
    const std::vector<TPoint3D>& a = static_cast<TCoordinateKey*>(AKey1)->GetVertices(AElement);
    const std::vector<TPoint3D>& b = static_cast<TCoordinateKey*>(AKey2)->GetVertices(AElement);
    if (AProp->Type != Fw::TypeInfoOf<std::vector<TPoint3D>>()) throw Fw::EInvalidCast("Invalid class typecast");
    // Starting from a copy of the first list settles the rest: with 5 vertices in a and 3 in b,
    // the first three are blended and the last two stay as in a. Surplus vertices in b are
    // ignored.
    std::vector<TPoint3D> r(a);
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) r[i] = a[i] + (b[i] - a[i]) * f;
    AProp->SetValue(AInstance, TValue::From(r));
}

void TCoordinateKeyAnimation::ReadCurrent(TKey* AKey, TComponent* AElement, const TPropInfo* AProp,
                                          TObject* AInstance) {
    if (AProp->Type != Fw::TypeInfoOf<std::vector<TPoint3D>>()) throw Fw::EInvalidCast("Invalid class typecast");
    static_cast<TCoordinateKey*>(AKey)->SetVertices(AElement,
                                                    AProp->GetValue(AInstance).AsType<std::vector<TPoint3D>>());
}

void TPoint3DKeyAnimation::RegisterClass() { Fw::TClassBuilder<TPoint3DKeyAnimation>("Tavolin.Animation"); }
void TVector3DKeyAnimation::RegisterClass() { Fw::TClassBuilder<TVector3DKeyAnimation>("Tavolin.Animation"); }
void TQuaternion3DKeyAnimation::RegisterClass() { Fw::TClassBuilder<TQuaternion3DKeyAnimation>("Tavolin.Animation"); }
void TTransformationKeyAnimation::RegisterClass() {
    Fw::TClassBuilder<TTransformationKeyAnimation>("Tavolin.Animation");
}
void TCoordinateKeyAnimation::RegisterClass() { Fw::TClassBuilder<TCoordinateKeyAnimation>("Tavolin.Animation"); }

// ---------------------------------------------------------------------------
// TPoint3DAnimation

TPoint3DAnimation::TPoint3DAnimation(TComponent* AOwner)
    : Fw::TCustomPropertyAnimation(AOwner),
      FStartValue(new Fw::TPosition3D(TPoint3D{0, 0, 0})),
      FStopValue(new Fw::TPosition3D(TPoint3D{0, 0, 0})) {
    FDuration = 0.2f;
}

// The two positions were created by the constructor and are owned here; the setters copy into them
// and never take over the object passed in.
TPoint3DAnimation::~TPoint3DAnimation() {
    delete FStartValue;
    delete FStopValue;
}

// Copies the coordinates; null is ignored, so FStartValue always points to an object.
void TPoint3DAnimation::SetStartValue(Fw::TPosition3D* AValue) {
    if (AValue != nullptr) FStartValue->Assign(AValue);
}

void TPoint3DAnimation::SetStopValue(Fw::TPosition3D* AValue) {
    if (AValue != nullptr) FStopValue->Assign(AValue);
}

// Copies the two end points and the settings from another TPoint3DAnimation; any other source goes
// to the base class. Enabled and the running time are not copied, so the target does not start
// because its source is running.
void TPoint3DAnimation::Assign(Fw::TPersistent* ASource) {
    auto* src = dynamic_cast<TPoint3DAnimation*>(ASource);
    if (src == nullptr) {
        Fw::TCustomPropertyAnimation::Assign(ASource);
        return;
    }
    FStartValue->Assign(src->FStartValue);
    FStopValue->Assign(src->FStopValue);
    FStartFromCurrent = src->FStartFromCurrent;
    // The animation settings.
    FDuration = src->FDuration;
    FDelay = src->FDelay;
    FLoop = src->FLoop;
    FAutoReverse = src->FAutoReverse;
    FInverse = src->FInverse;
    FInterpolation = src->FInterpolation;
    FAnimationType = src->FAnimationType;
    FTrigger = src->FTrigger;
    FTriggerInverse = src->FTriggerInverse;
    SetPropertyName(src->PropertyName());
}

// Puts the property's current value in place of StartValue. The change lasts: the start value set
// before is gone afterwards.
void TPoint3DAnimation::FirstFrame() {
    if (!FStartFromCurrent || FInstance == nullptr || FRttiProperty == nullptr) return;
    if (!IsRecordOf<TPoint3D>(FRttiProperty) || !FRttiProperty->IsReadable()) return;
    FStartValue->SetPoint(FRttiProperty->GetValue(FInstance).AsType<TPoint3D>());
}

// A property that is not a TPoint3D is skipped quietly, without the exception of the key
// animations. From (0, 0, 0) to (0, 10, 0) at normalised time 0.3 it writes (0, 3, 0).
void TPoint3DAnimation::ProcessAnimation() {
    if (FInstance == nullptr || !IsRecordOf<TPoint3D>(FRttiProperty)) return;
    const TPoint3D a = FStartValue->Point();
    const TPoint3D b = FStopValue->Point();
    FRttiProperty->SetValue(FInstance, TValue::From(a + (b - a) * NormalizedTime()));
}

void TPoint3DAnimation::RegisterClass() {
    Fw::TClassBuilder<TPoint3DAnimation>("Tavolin.Animation")
        .Property("StartValue", &TPoint3DAnimation::StartValue, &TPoint3DAnimation::SetStartValue)
        .Property("StopValue", &TPoint3DAnimation::StopValue, &TPoint3DAnimation::SetStopValue)
        .Property("StartFromCurrent", &TPoint3DAnimation::StartFromCurrent, &TPoint3DAnimation::SetStartFromCurrent)
            .Default(false);
}

// ---------------------------------------------------------------------------
// TSkeletonKeyAnimation

TSkeletonKeyAnimation::TSkeletonKeyAnimation(TComponent* AOwner) : TPropertyKeyAnimation(AOwner) {
    // The skeleton has its own key list like its sister classes, but its ProcessAnimation does not
    // read it: its work is to drive the interpolators. The looping and the two seconds are
    // defaults, and a loaded clip sets its own duration.
    FKeys = new Fw::TKeys(TPoint3DKey::ClassInfo());
    FLoop = true;
    FDuration = 2.0f;
    SetPropertyName("Vertices");
}

TSkeletonKeyAnimation::~TSkeletonKeyAnimation() { delete FKeys; }

// Lists the interpolator and binds its property at once, so its parent and property name should be
// set beforehand, as the clip loader does. Duplicates are not filtered here; one added twice would
// be driven twice a frame.
void TSkeletonKeyAnimation::AddInterpolator(TPropertyKeyAnimation* AInter) {
    if (AInter == nullptr) return;
    FInterpolators.Add(AInter);
    AInter->FindProperty();
}

template <class F>
void TSkeletonKeyAnimation::DriveInterpolators(F AStep, bool ARepaint) {
    // Calls AStep on each interpolator inside one update bracket of the parent control, so many
    // writes lead to a single repaint. A parent that is not a TControl3D gets neither bracket nor
    // repaint.
    auto* parent = dynamic_cast<Fw::TControl3D*>(Parent());
    if (parent != nullptr) parent->BeginUpdate();
    try {
        // A step writes into scene objects and may cause an interpolator to leave the list. The
        // snapshot keeps the loop valid, and the check before each call skips one that has gone.
        const std::vector<TPropertyKeyAnimation*> inters = FInterpolators.Snapshot();
        for (TPropertyKeyAnimation* inter : inters)
            if (FInterpolators.Contains(inter)) AStep(inter);
    } catch (...) {
        // The bracket must be closed on an exception too, or the parent would stay in its updating
        // state; the exception then goes on to the caller.
        if (parent != nullptr) parent->EndUpdate();
        throw;
    }
    if (parent != nullptr) {
        parent->EndUpdate();
        if (ARepaint) parent->Repaint();
    }
}

// Hands the skeleton's clock to every interpolator and lets it write its frame. An interpolator's
// own time is overwritten each time, so all tracks stay in step, while each keeps its own
// duration. FTransitionTime is set even without interpolators, because the clip's frame cache
// reads it.
void TSkeletonKeyAnimation::ProcessAnimation() {
    FTransitionTime = NormalizedTime();
    if (FInterpolators.empty()) return;
    DriveInterpolators(
        [this](TPropertyKeyAnimation* inter) {
            inter->FTickCount = FTickCount;
            inter->FDelayTime = FDelayTime;
            inter->FTime = FTime;
            inter->ProcessAnimation();
        },
        FAutoRepaint);
}

// Here each interpolator advances its own clock by ADeltaTime instead of taking the skeleton's,
// and the parent is not repainted. The skeleton's FTime does not move in this call.
void TSkeletonKeyAnimation::ProcessAnimationRemote(float ATime, float ADeltaTime) {
    FTransitionTime = NormalizedTime();
    if (FInterpolators.empty()) return;
    DriveInterpolators([&](TPropertyKeyAnimation* inter) { inter->ProcessCachingTick(ATime, ADeltaTime); }, false);
}

// Gives each interpolator a tick of zero length, then sets the skeleton's clock back. The
// interpolators' clocks follow with the next ProcessAnimation, which copies time, delay and tick
// count to them.
void TSkeletonKeyAnimation::Reset() {
    const std::vector<TPropertyKeyAnimation*> inters = FInterpolators.Snapshot();
    for (TPropertyKeyAnimation* inter : inters)
        if (inter != nullptr) inter->ProcessTick(0, 0);
    ResetCaching();
}

void TSkeletonKeyAnimation::SetSpeed(float ASpeed) {
    for (TPropertyKeyAnimation* inter : FInterpolators)
        if (inter != nullptr) inter->SetDuration(inter->Duration() * ASpeed);
}

void TSkeletonKeyAnimation::Start() {
    // A hidden parent is only logged at this point; the base class is called in either case.
    if (ParentHidden()) Fw::Log::d("animation not started, because parent control not visible");
    Fw::TCustomPropertyAnimation::Start();
}

void TSkeletonKeyAnimation::Stop() { TPropertyKeyAnimation::Stop(); }

void TSkeletonKeyAnimation::Transform(const TMatrix3D& AMat) {
    for (TPropertyKeyAnimation* inter : FInterpolators)
        if (inter != nullptr) inter->Transform(AMat);
}

void TSkeletonKeyAnimation::RegisterClass() {
    Fw::TClassBuilder<TSkeletonKeyAnimation>("Tavolin.Animation")
        .Property("AutoRepaint", &TSkeletonKeyAnimation::AutoRepaint, &TSkeletonKeyAnimation::SetAutoRepaint)
            .Default(true);
}

// ---------------------------------------------------------------------------
// TTavolinAnimation

namespace {

// Longest clip accepted: ten minutes at 60 frames a second.
constexpr double MaxClipFrames = 36000.0;

// Target search by the stage reference's id on the model, as a scene control.
TTavolinControl* FindTargetById(TTavolinModel* AModel, const std::string& AId) {
    // An unknown id gives null and leaves the reaction to the caller. A component that is found
    // but is no TTavolinControl throws.
    Fw::TComponent* found = AModel->FindControlByDeepSearch(AId);
    if (found == nullptr) return nullptr;
    auto* control = dynamic_cast<TTavolinControl*>(found);
    if (control == nullptr) throw Fw::EInvalidCast("Invalid class typecast");
    return control;
}

}  // namespace

// The clip owns its skeleton from the start, so code that has just created a clip can already use
// it. Neither is stored: clips are built from definitions.
TTavolinAnimation::TTavolinAnimation(TComponent* AOwner) : Fw::TFmxObject(AOwner) {
    SetStored(false);
    FSkeleton = Fw::Create<TSkeletonKeyAnimation>(this);
    FSkeleton->SetStored(false);
}

// The clip knows its manager but is not yet in the manager's list. Until it is registered there,
// GetAnimation and the next and previous steps do not find it.
TTavolinAnimation* TTavolinAnimation::CreateEx(TTavolinAnimationManager* AManager) {
    auto* clip = Fw::Create<TTavolinAnimation>(AManager);
    // The manager registers the clip under its id once it is known.
    clip->FManager = AManager;
    return clip;
}

// Takes the clip out of its manager before anything else, so that the manager keeps no pointer to
// it, neither in the list nor as current clip.
TTavolinAnimation::~TTavolinAnimation() {
    if (FManager != nullptr) {
        FManager->UnmapAnimation(this);
        if (FManager->FCurrent == this) FManager->FCurrent = nullptr;
        FManager = nullptr;
    }
    // The skeleton may be on its way out already, and freeing it again must be avoided. The
    // reference is emptied first, so the clip no longer points at the skeleton while it is being
    // freed.
    if (FSkeleton != nullptr && !FSkeleton->IsDestroying()) {
        TSkeletonKeyAnimation* skeleton = FSkeleton;
        FSkeleton.Reset();
        skeleton->Free();
    }
}

std::string TTavolinAnimation::Id() const { return FDef != nullptr ? FDef->Id() : std::string(); }

// Moves the clip from its old manager to AValue, where it is filed under Source(). A clip already
// filed there under that name is replaced and may be freed, see MapAnimation. Setting the same
// manager again moves the clip to the end of the order and clears it as current clip.
void TTavolinAnimation::SetManager(TTavolinAnimationManager* AValue) {
    if (FManager != nullptr) {
        FManager->UnmapAnimation(this);
        if (FManager->FCurrent == this) FManager->FCurrent = nullptr;
    }
    FManager = AValue;
    if (AValue != nullptr) AValue->MapAnimation(Source(), this);
}

// Builds the clip from ADef: checks all durations, takes over definition and name, then creates
// one key animation per interpolator. Without a parent it stops after the name, since there is no
// model in which to look for targets. A parent that is no TTavolinModel throws.
void TTavolinAnimation::LoadFromAnimationDef(TAnimationDef* ADef) {
    if (ADef == nullptr) return;
    // Durations come from files: bound them before anything is sized.
    const auto outOfRange = [](double d) { return !std::isfinite(d) || std::fabs(d) * 60.0 > MaxClipFrames; };
    bool refused = outOfRange(ADef->GetDurationInSeconds());
    for (int s = 0; !refused && ADef->Stages() != nullptr && s < ADef->Stages()->Count(); ++s) {
        const auto& inters = ADef->Stages()->Items(s)->Interpolators();
        for (int i = 0; i < inters.Count() && !refused; ++i)
            if (auto* inter = dynamic_cast<const TCustomInterpolatorDef*>(inters.Items(i)))
                refused = outOfRange(inter->Duration());
    }
    // Thrown before any member is changed, so a refused definition leaves the clip as it was.
    if (refused) throw Fw::Exception(Fw::Format("animation %s: duration out of range", ADef->Id()));
    const double duration = ADef->GetDurationInSeconds();
    FDef = ADef;
    SetName(GetUniqueComponentName(this, ADef->Id()));
    if (Parent() == nullptr) return;
    auto* model = dynamic_cast<TTavolinModel*>(Parent());
    if (model == nullptr) throw Fw::EInvalidCast("Invalid class typecast");

    Fw::TObjectList<TAnimationStageDef>* stages = ADef->Stages();
    for (int s = 0; stages != nullptr && s < stages->Count(); ++s) {
        TAnimationStageDef* stage = stages->Items(s);
        const auto& inters = stage->Interpolators();
        for (int i = 0; i < inters.Count(); ++i) {
            TCustomDef* interDef = inters.Items(i);
            TPropertyKeyAnimation* ani = nullptr;
            TTavolinControl* target = nullptr;
            const auto referenceId = [&]() { return stage->Reference() != nullptr ? stage->Reference()->Id() : ""; };
            // Transformation tracks differ from the others in two ways: the target is searched by
            // its definition and not by id, and a missing target is logged and skipped, where the
            // other kinds throw.
            if (dynamic_cast<TTransformationInterpolatorDef*>(interDef) != nullptr) {
                if (stage->Reference() == nullptr)
                    throw Fw::Exception(
                        Fw::Format("transformation interpolator definition %s reference not set", stage->Id()));
                Fw::TComponent* found = model->FindControlByDefDeepSearch(stage->Reference());
                if (found != nullptr) {
                    target = dynamic_cast<TTavolinControl*>(found);
                    if (target == nullptr) throw Fw::EInvalidCast("Invalid class typecast");
                }
                if (target == nullptr) {
                    Fw::Log::d(Fw::Format("%s interpolator - target %s not found", Name(), referenceId()));
                    continue;
                }
                ani = Fw::Create<TTransformationKeyAnimation>(this);
            } else {
                // The two texts are chosen along with the track's type, so the checks for a
                // missing reference and a missing target can be shared below.
                const char* kind = nullptr;
                const char* missing = nullptr;
                if (dynamic_cast<TPoint3DInterpolatorDef*>(interDef) != nullptr) {
                    kind = "point3d interpolator definition %s reference not set";
                    missing = "position interpolator - target %s not found";
                } else if (dynamic_cast<TVector3DInterpolatorDef*>(interDef) != nullptr) {
                    kind = "vector3D interpolator definition %s reference not set";
                    missing = "orientation interpolator - target %s not found";
                } else if (dynamic_cast<TQuaternion3DInterpolatorDef*>(interDef) != nullptr) {
                    kind = "Quaternion3D interpolator definition %s reference not set";
                    missing = "orientation interpolator - target %s not found";
                } else if (dynamic_cast<TMeshInterpolatorDef*>(interDef) != nullptr) {
                    kind = "mesh interpolator definition %s reference not set";
                    missing = "vertex interpolator - target %s not found";
                } else {
                    // An interpolator of an unknown type is passed over without a message.
                    continue;
                }
                if (stage->Reference() == nullptr) throw Fw::Exception(Fw::Format(kind, stage->Id()));
                target = FindTargetById(model, stage->Reference()->Id());
                if (target == nullptr) throw Fw::Exception(Fw::Format(missing, stage->Reference()->Id()));
                if (dynamic_cast<TPoint3DInterpolatorDef*>(interDef) != nullptr)
                    ani = Fw::Create<TPoint3DKeyAnimation>(this);
                else if (dynamic_cast<TVector3DInterpolatorDef*>(interDef) != nullptr)
                    ani = Fw::Create<TVector3DKeyAnimation>(this);
                else if (dynamic_cast<TQuaternion3DInterpolatorDef*>(interDef) != nullptr)
                    ani = Fw::Create<TQuaternion3DKeyAnimation>(this);
                else
                    ani = Fw::Create<TCoordinateKeyAnimation>(this);
            }
            ani->SetStored(false);
            const std::string& path = static_cast<TCustomInterpolatorDef*>(interDef)->Path();
            // An empty path leaves the default property name from the animation's constructor.
            if (!path.empty()) ani->SetPropertyName(path);
            // The order of these steps matters: name and parent come before AddInterpolator, which
            // binds the property, and the element comes before LoadFromInterpolatorDef, which
            // stores key values only for elements already listed. The animation is owned by the
            // clip but parented to its target.
            ani->SetParent(target);
            FSkeleton->AddInterpolator(ani);
            ani->AddElement(target, true);
            ani->LoadFromInterpolatorDef(interDef);
        }
    }
    FDuration = duration;
    FFrameRate = 60;
    // Rounded up so that a part of a frame at the end gets a frame of its own: 1.01 s give 60.6
    // and so 61 frames.
    FFrameCount = static_cast<std::int32_t>(std::ceil(FDuration * 60.0));
    FSkeleton->SetParent(model);
    FSkeleton->SetDuration(static_cast<float>(FDuration));
}

// Makes this the manager's current clip directly and does not stop the one before. To change from
// one clip to another use PlayAnimation, which goes through SetCurrent.
void TTavolinAnimation::Start() {
    if (FSkeleton != nullptr) FSkeleton->SetEnabled(true);
    if (FManager != nullptr) FManager->FCurrent = this;
}

void TTavolinAnimation::Stop() {
    if (FSkeleton != nullptr) FSkeleton->SetEnabled(false);
}

void TTavolinAnimation::Reset() {
    if (FSkeleton != nullptr) FSkeleton->Reset();
}

void TTavolinAnimation::SetSpeed(float ASpeed) {
    if (FSkeleton != nullptr) FSkeleton->SetSpeed(ASpeed);
}

// A number past the last frame falls back to frame 0: with 61 frames, 60 is kept and 61 becomes 0.
// A negative number is kept and makes GetCurrentCachedFrame follow the running time.
void TTavolinAnimation::SetFixedCacheFrame(std::int32_t AFrameNr) {
    FFixedCacheFrame = AFrameNr >= FFrameCount ? 0 : AFrameNr;
}

// Answers the cached mesh frame for the clip's present position, or null when the clip is not
// running or has no definition. A fixed frame of 0 or more takes precedence over the time.
TMeshBufferObject* TTavolinAnimation::GetCurrentCachedFrame(TMeshDef* AMeshDef) {
    if (IsDestroying() || AMeshDef == nullptr || !IsRunning() || FDef == nullptr || FSkeleton == nullptr) return nullptr;
    std::int32_t frame = FFixedCacheFrame;
    // The nearest frame to the normalised time: 120 frames at 0.25 give frame 30.
    if (frame < 0) frame = static_cast<std::int32_t>(std::nearbyint(FFrameCount * FSkeleton->TransitionTime()));
    return FDef->GetNextCacheFrame(AMeshDef, frame);
}

// Loads the clip from a file next to the model's file and registers it under AValue. It works once
// per clip: with a definition present, without a parent or a manager, or with the name already
// taken, it logs a warning and changes nothing.
void TTavolinAnimation::SetSource(const std::string& AValue) {
    if (FDef != nullptr) {
        Fw::Log::d(Fw::Format("<WARNING> Existing TTavolinAnimation \"%s\" cannot be replaced with \"%s\"", Source(),
                              AValue));
        return;
    }
    if (Parent() == nullptr) {
        Fw::Log::d(Fw::Format("<WARNING> Owner of TTavolinAnimation \"%s\" not a TTavolinModel", AValue));
        return;
    }
    auto* model = dynamic_cast<TTavolinModel*>(Parent());
    if (model == nullptr) throw Fw::EInvalidCast("Invalid class typecast");
    TTavolinAnimationManager* manager = model->AnimationManager();
    if (manager == nullptr) {
        Fw::Log::d(Fw::Format("<WARNING> Missing AnimationManager in TTavolinModel \"%s\"", AValue));
        return;
    }
    if (manager->GetAnimation(AValue) != nullptr) {
        Fw::Log::d(Fw::Format("<WARNING> Animation \"%s\" already exists in TTavolinModel", AValue));
        return;
    }
    // A manager that was set earlier is kept. The clip is then taken out of the list and filed
    // again, so that an entry under an older name does not remain.
    if (FManager == nullptr) FManager = manager;
    FManager->UnmapAnimation(this);
    FManager->MapAnimation(AValue, this);
    auto* modelDef = dynamic_cast<TModelDef*>(model->Def());
    // At this point the clip is already registered; it stays in the manager under AValue without a
    // definition.
    if (modelDef == nullptr) {
        Fw::Log::d(Fw::Format("<WARNING> TTavolinModel definition of animation \"%s\" not assigned", AValue));
        return;
    }
    // AValue is taken relative to the folder of the model's file: for a model "data/robot.x" the
    // value "walk.x" gives "data/walk.x".
    const std::string fileName = Fw::IncludeTrailingPathDelimiter(Fw::ExtractFilePath(modelDef->Filename())) + AValue;
    // A failure to load is logged and does not reach the code that sets the property, so one bad
    // clip does not stop its model from being read.
    try {
        TAnimationDef* def = TTavolinLoader::LoadUndefinedAnimationDefFromFile(modelDef, fileName);
        LoadFromAnimationDef(def);
    } catch (const std::exception&) {
        Fw::Log::d(Fw::Format("<ERROR> failed to auto-load TTavolinAnimation \"%s\" from \"%s\"", AValue, fileName));
    }
}

// Makes this clip a copy of ASource. The definition is shared; manager, interpolators and skeleton
// parent are replaced by their copies from the duplicator. A clip that ends up without a manager
// throws.
void TTavolinAnimation::DoDuplicate(TComponent* ASource, TTavolinDuplicator* ADuplicator) {
    auto* source = dynamic_cast<TTavolinAnimation*>(ASource);
    if (source != nullptr && source != this) {
        FDef = source->FDef;
        FDuration = source->FDuration;
        FFrameCount = source->FFrameCount;
        FFrameRate = source->FFrameRate;
        FFixedCacheFrame = source->FFixedCacheFrame;
        FUseTransform = source->FUseTransform;
        FTransformMatrix = source->FTransformMatrix;
        if (ADuplicator != nullptr) {
            if (FManager == nullptr && source->FManager != nullptr)
                FManager = dynamic_cast<TTavolinAnimationManager*>(ADuplicator->FindCopy(source->FManager));
            // The copy's skeleton drives the copies of the source's interpolators.
            if (FSkeleton != nullptr && source->FSkeleton != nullptr && FSkeleton != source->FSkeleton) {
                FSkeleton->SetDuration(source->FSkeleton->Duration());
                FSkeleton->SetLoop(source->FSkeleton->Loop());
                FSkeleton->SetAutoRepaint(source->FSkeleton->AutoRepaint());
                for (TPropertyKeyAnimation* inter : source->FSkeleton->Interpolators()) {
                    auto* copy = dynamic_cast<TPropertyKeyAnimation*>(ADuplicator->FindCopy(inter));
                    const auto& own = FSkeleton->Interpolators();
                    // The copy's skeleton may already list this interpolator; adding it again
                    // would drive it twice a frame.
                    if (copy != nullptr && copy != inter && std::find(own.begin(), own.end(), copy) == own.end())
                        FSkeleton->AddInterpolator(copy);
                }
            }
        }
    }
    // The skeleton is hung under the copy of the object that carries the source's skeleton, but
    // only when it has no parent yet.
    if (source != nullptr && FSkeleton != nullptr && FSkeleton->Parent() == nullptr && source->FSkeleton != nullptr &&
        source->FSkeleton->Parent() != nullptr && ADuplicator != nullptr) {
        if (auto* parent = dynamic_cast<Fw::TFmxObject*>(ADuplicator->FindCopy(source->FSkeleton->Parent())))
            FSkeleton->SetParent(parent);
    }
    if (FManager == nullptr) throw Fw::Exception("failed to duplicate animation - missing animation manager reference");
    // If the manager already has a clip under this id, AddAnimation leaves its list as it is and
    // this clip is not registered.
    FManager->AddAnimation(Id(), this);
}

void TTavolinAnimation::RegisterClass() {
    Fw::TClassBuilder<TTavolinAnimation>("Tavolin.Animation")
        .Property("UseTransform", &TTavolinAnimation::UseTransform, &TTavolinAnimation::SetUseTransform).Default(false)
        .Property("TransformMatrix", &TTavolinAnimation::TransformMatrix, &TTavolinAnimation::SetTransformMatrix)
        .Property("Manager", &TTavolinAnimation::Manager, &TTavolinAnimation::SetManager).Stored(false)
        .Property("Source", &TTavolinAnimation::Source, &TTavolinAnimation::SetSource).Stored(false)
        .Property("FrameCount", &TTavolinAnimation::FrameCount).Public()
        .Property("FrameRate", &TTavolinAnimation::FrameRate).Public()
        .Property("IsRunning", &TTavolinAnimation::IsRunning).Public()
        .Property("Skeleton", &TTavolinAnimation::Skeleton).Public()
        .Field("FSkeleton", &TTavolinAnimation::FSkeleton);
}

// ---------------------------------------------------------------------------
// TTavolinAnimationManager

namespace {
// One value for the whole program: every manager that calls ForceStep shares the same limit, as
// they also share the one animation timer.
double& LastForcedTick() {
    static double tick = 0;
    return tick;
}
}  // namespace

// The owner has to be a TTavolinMesh; null is accepted and leaves FMesh null.
TTavolinAnimationManager::TTavolinAnimationManager(TComponent* AOwner) : Fw::TComponent(AOwner) {
    if (AOwner != nullptr && dynamic_cast<TTavolinMesh*>(AOwner) == nullptr)
        throw Fw::EInvalidCast("Invalid class typecast");
    FMesh = AOwner;
}

TTavolinAnimationManager::~TTavolinAnimationManager() {
    // The loop that follows ends because DisposeAnimation removes every entry of the clip it is
    // given, so the list gets shorter each time.
    FCurrent = nullptr;
    while (!FAnimations.empty()) DisposeAnimation(FAnimations.back().second);
    // Clips it owns without having registered them go with the component
    // base, after this manager is gone.
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto* clip = dynamic_cast<TTavolinAnimation*>(Components(i)); clip != nullptr && clip->FManager == this)
            clip->FManager = nullptr;
}

// Frees every registered clip but keeps the manager usable; clips that were never registered are
// left alone.
void TTavolinAnimationManager::Clear() {
    FCurrent = nullptr;
    while (!FAnimations.empty()) DisposeAnimation(FAnimations.back().second);
}

// The first place of the clip in the list, or -1. A clip can be filed under more than one id and
// then has several places.
int TTavolinAnimationManager::IndexOf(const TTavolinAnimation* AAnimation) const {
    for (std::size_t i = 0; i < FAnimations.size(); ++i)
        if (FAnimations[i].second == AAnimation) return static_cast<int>(i);
    return -1;
}

// Removes the clip under all of its ids. The clip's FManager and the current clip are not touched;
// the callers see to them.
void TTavolinAnimationManager::UnmapAnimation(TTavolinAnimation* AAnimation) {
    FAnimations.erase(std::remove_if(FAnimations.begin(), FAnimations.end(),
                                     [&](const auto& e) { return e.second == AAnimation; }),
                      FAnimations.end());
}

// Takes the clip out and frees it. FManager is cleared before Free, so the clip's destructor does
// not call back into this manager; a clip already being destroyed is not freed again.
void TTavolinAnimationManager::DisposeAnimation(TTavolinAnimation* AAnimation) {
    UnmapAnimation(AAnimation);
    if (FCurrent == AAnimation) FCurrent = nullptr;
    AAnimation->FManager = nullptr;
    if (!AAnimation->IsDestroying()) AAnimation->Free();
}

// Files the clip under AId, replacing a clip already there in its place in the order. It does not
// set AAnimation's FManager; SetManager and SetSource have done so before they call.
void TTavolinAnimationManager::MapAnimation(const std::string& AId, TTavolinAnimation* AAnimation) {
    for (auto& entry : FAnimations) {
        if (entry.first != AId) continue;
        TTavolinAnimation* old = entry.second;
        if (old == AAnimation) return;
        // The entry is overwritten first, so that the search for the old clip below finds only its
        // other ids. If there are none, nothing else in the list refers to it and it is freed.
        entry.second = AAnimation;
        // A clip still registered under another id stays.
        if (IndexOf(old) < 0) {
            if (FCurrent == old) FCurrent = nullptr;
            old->FManager = nullptr;
            if (!old->IsDestroying()) old->Free();
        }
        return;
    }
    FAnimations.emplace_back(AId, AAnimation);
}

// Reading the current clip can set it: with none chosen the first registered clip becomes current,
// without being started. Null when no clip is registered.
TTavolinAnimation* TTavolinAnimationManager::GetCurrent() {
    if (FCurrent == nullptr) FCurrent = GetFirstAnimation();
    return FCurrent;
}

// Stops the clip that was current but does not start the new one. Setting the same clip again
// leaves it running.
void TTavolinAnimationManager::SetCurrent(TTavolinAnimation* AValue) {
    if (FCurrent != nullptr && FCurrent != AValue) FCurrent->Stop();
    FCurrent = AValue;
}

std::string TTavolinAnimationManager::CurrentAnimationName() const {
    return FCurrent != nullptr ? FCurrent->Id() : std::string();
}

TTavolinAnimation* TTavolinAnimationManager::GetFirstAnimation() const {
    return FAnimations.empty() ? nullptr : FAnimations.front().second;
}

TTavolinAnimation* TTavolinAnimationManager::GetLastAnimation() const {
    return FAnimations.empty() ? nullptr : FAnimations.back().second;
}

TTavolinAnimation* TTavolinAnimationManager::GetAnimation(const std::string& AId) const {
    for (const auto& entry : FAnimations)
        if (entry.first == AId) return entry.second;
    return nullptr;
}

TTavolinAnimation* TTavolinAnimationManager::GetAnimation(const TAnimationDef* ADef) const {
    return ADef != nullptr ? GetAnimation(ADef->Id()) : nullptr;
}

// Never replaces, unlike MapAnimation: if the id is taken, the clip already there is returned and
// AAnimation stays unregistered. Null means that the clip was added, or that AAnimation was null.
TTavolinAnimation* TTavolinAnimationManager::AddAnimation(const std::string& AId, TTavolinAnimation* AAnimation) {
    if (TTavolinAnimation* present = GetAnimation(AId)) return present;
    if (AAnimation == nullptr) return nullptr;
    FAnimations.emplace_back(AId, AAnimation);
    AAnimation->FManager = this;
    return nullptr;
}

// Plays the clip with this id and returns it. If it is current and running it simply goes on and
// is not restarted. An unknown id returns null, and the current clip keeps playing.
TTavolinAnimation* TTavolinAnimationManager::PlayAnimation(const std::string& AId) {
    if (FCurrent != nullptr && FCurrent->Id() == AId) {
        if (!FCurrent->IsRunning()) {
            // Stop comes first so that the skeleton's Enabled goes to False and back to True, even
            // if it was left True by the last run.
            FCurrent->Stop();
            FCurrent->Start();
        }
        return FCurrent;
    }
    TTavolinAnimation* clip = GetAnimation(AId);
    if (clip == nullptr) return nullptr;
    SetCurrent(clip);
    GetCurrent()->Start();
    return clip;
}

// The same for a clip given directly. It need not be registered here, but from an unregistered
// current clip the next and previous steps return null.
TTavolinAnimation* TTavolinAnimationManager::PlayAnimation(TTavolinAnimation* AAnim) {
    if (AAnim == nullptr) return nullptr;
    if (FCurrent == AAnim) {
        if (!FCurrent->IsRunning()) {
            FCurrent->Stop();
            FCurrent->Start();
        }
        return FCurrent;
    }
    SetCurrent(AAnim);
    GetCurrent()->Start();
    return AAnim;
}

// Goes round in registration order: with three clips, index 2 gives next = 3, which is past the
// end, so the first is played. Without a current clip it starts with the first; with no clips at
// all it returns null.
TTavolinAnimation* TTavolinAnimationManager::PlayNextAnimation() {
    if (FCurrent == nullptr) return PlayAnimation(GetFirstAnimation());
    const int i = IndexOf(FCurrent);
    if (i < 0) return nullptr;
    const std::size_t next = static_cast<std::size_t>(i) + 1;
    return PlayAnimation(next < FAnimations.size() ? FAnimations[next].second : GetFirstAnimation());
}

// The way back: index 0 leads to the last clip, and so does having no current clip.
TTavolinAnimation* TTavolinAnimationManager::PlayPreviousAnimation() {
    if (FCurrent == nullptr) return PlayAnimation(GetLastAnimation());
    const int i = IndexOf(FCurrent);
    if (i < 0) return nullptr;
    return PlayAnimation(i > 0 ? FAnimations[static_cast<std::size_t>(i) - 1].second : GetLastAnimation());
}

void TTavolinAnimationManager::StepAnimationTimer() {
    if (Fw::TAnimationTimer* timer = Fw::TAnimation::AnimationTimer()) timer->Step();
}

// Steps the animation timer by hand, at most once per AMinDeltaTime. With a limit of 0.010 and the
// last step at 5.000, a call at 5.004 returns false and does nothing. Without a timer there is
// nothing to step and the answer is true.
bool TTavolinAnimationManager::ForceStep(double AMinDeltaTime) {
    if (Fw::TAnimation::AnimationTimer() == nullptr) return true;
    const double tick = Fw::TimerService::GetTick();
    if (std::fabs(tick - LastForcedTick()) < AMinDeltaTime) return false;
    StepAnimationTimer();
    // Keeps the time read before the step, so the duration of the step itself counts towards the
    // next interval.
    LastForcedTick() = tick;
    return true;
}

void TTavolinAnimationManager::RegisterClass() {
    Fw::TClassBuilder<TTavolinAnimationManager>("Tavolin.Animation")
        .Property("CurrentAnimationName", &TTavolinAnimationManager::CurrentAnimationName,
                  &TTavolinAnimationManager::SetCurrentAnimationName);
}

// ---------------------------------------------------------------------------
// Module

namespace Animation {

// Registers the key classes besides the animations. A class added here also needs its line in
// Finalize.
void Initialize() {
    TTavolinAnimation::RegisterClass();
    Fw::TClassBuilder<TPoint3DKey>("Tavolin.Animation");
    Fw::TClassBuilder<TVector3DKey>("Tavolin.Animation");
    Fw::TClassBuilder<TQuaternion3DKey>("Tavolin.Animation");
    Fw::TClassBuilder<TTransformationKey>("Tavolin.Animation");
    Fw::TClassBuilder<TCoordinateKey>("Tavolin.Animation");
    TPropertyKeyAnimation::RegisterClass();
    TPoint3DKeyAnimation::RegisterClass();
    TVector3DKeyAnimation::RegisterClass();
    TQuaternion3DKeyAnimation::RegisterClass();
    TCoordinateKeyAnimation::RegisterClass();
    TSkeletonKeyAnimation::RegisterClass();
    TTransformationKeyAnimation::RegisterClass();
    TPoint3DAnimation::RegisterClass();
    TTavolinAnimationManager::RegisterClass();
}

// Unregisters in exactly the reverse order of Initialize.
void Finalize() {
    Fw::UnregisterClass(TTavolinAnimationManager::ClassInfo());
    Fw::UnregisterClass(TPoint3DAnimation::ClassInfo());
    Fw::UnregisterClass(TTransformationKeyAnimation::ClassInfo());
    Fw::UnregisterClass(TSkeletonKeyAnimation::ClassInfo());
    Fw::UnregisterClass(TCoordinateKeyAnimation::ClassInfo());
    Fw::UnregisterClass(TQuaternion3DKeyAnimation::ClassInfo());
    Fw::UnregisterClass(TVector3DKeyAnimation::ClassInfo());
    Fw::UnregisterClass(TPoint3DKeyAnimation::ClassInfo());
    Fw::UnregisterClass(TPropertyKeyAnimation::ClassInfo());
    Fw::UnregisterClass(TCoordinateKey::ClassInfo());
    Fw::UnregisterClass(TTransformationKey::ClassInfo());
    Fw::UnregisterClass(TQuaternion3DKey::ClassInfo());
    Fw::UnregisterClass(TVector3DKey::ClassInfo());
    Fw::UnregisterClass(TPoint3DKey::ClassInfo());
    Fw::UnregisterClass(TTavolinAnimation::ClassInfo());
}

}  // namespace Animation

}  // namespace Tavolin
