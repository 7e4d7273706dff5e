#pragma once
// Key-frame property animations, animation clips and the per-model clip
// manager.
//
// A key-frame property animation changes one named property ("Position.Point",
// "Quaternion", "TransformMatrix", ...) of one or more target components, its
// elements, from keys placed at normalised times 0..1; each key holds one
// value per element plus a default value (the entry under null). Keys are
// used in the order they were added, never sorted.
//
// A clip (TTavolinAnimation) is one named animation of a loaded model: its
// skeleton animation runs on the framework's animation timer and drives every
// interpolator of the clip with the clip's time. The clip manager is the
// model's set of clips keyed by id, with the current clip.
//
// Everything here runs on the main thread.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/core/Animations.h"
#include "framework/controls3d/Controls3D.h"
#include "framework/math/Types3D.h"
#include "lib/scene/Tavolin.Control.h"

namespace Tavolin {

class TCustomDef;
class TAnimationDef;
class TMeshDef;
class TMeshBufferObject;
class TTavolinAnimationManager;

using Fw::TMatrix3D;
using Fw::TPoint3D;
using Fw::TQuaternion3D;
using Fw::TVector3D;

// The resolved property of one element and the object that carries it.
struct TPropertyInstanceBuffer {
    const Fw::TPropInfo* RttiProp = nullptr;
    Fw::TObject* Instance = nullptr;
};

// ---------------------------------------------------------------------------
// Keys

// A key whose values belong to elements.
class TElementKey : public Fw::TKey {
public:
    explicit TElementKey(Fw::TCollection* ACollection) : Fw::TKey(ACollection) {}
    // Moves the entry of every element AMap answers another component for
    // to that component (a copy's keys taking the copied elements).
    virtual void RemapElements(const std::function<Fw::TComponent*(Fw::TComponent*)>& AMap) = 0;
};

// A key holding one value per element; the entry under null is the default.
template <class T>
class TValueKey : public TElementKey {
public:
    explicit TValueKey(Fw::TCollection* ACollection) : TElementKey(ACollection) {}
    void Assign(Fw::TPersistent* ASource) override {
        if (auto* source = dynamic_cast<TValueKey<T>*>(ASource)) FValue = source->FValue;
        Fw::TKey::Assign(ASource);
    }
    void RemapElements(const std::function<Fw::TComponent*(Fw::TComponent*)>& AMap) override {
        std::unordered_map<Fw::TComponent*, T> moved;
        for (auto& [element, value] : FValue) {
            Fw::TComponent* to = element != nullptr ? AMap(element) : nullptr;
            moved[to != nullptr ? to : element] = value;
        }
        FValue = std::move(moved);
    }
    // The element's entry, else the default entry, else the empty value of
    // the key's type.
    const T& GetValue(Fw::TComponent* AIndex) const {
        auto it = FValue.find(AIndex);
        if (it == FValue.end() && AIndex != nullptr) it = FValue.find(nullptr);
        return it != FValue.end() ? it->second : EmptyValue();
    }
    void SetValue(Fw::TComponent* AIndex, const T& AValue) { FValue[AIndex] = AValue; }
    const T& GetDefaultValue() const { return GetValue(nullptr); }
    void SetDefaultValue(const T& AValue) { SetValue(nullptr, AValue); }
    std::unordered_map<Fw::TComponent*, T>& Values() { return FValue; }
    const std::unordered_map<Fw::TComponent*, T>& Values() const { return FValue; }
    static const T& EmptyValue();

protected:
    std::unordered_map<Fw::TComponent*, T> FValue;
};

template <>
const TPoint3D& TValueKey<TPoint3D>::EmptyValue();
template <>
const TVector3D& TValueKey<TVector3D>::EmptyValue();
template <>
const TQuaternion3D& TValueKey<TQuaternion3D>::EmptyValue();
template <>
const TMatrix3D& TValueKey<TMatrix3D>::EmptyValue();
template <>
const std::vector<TPoint3D>& TValueKey<std::vector<TPoint3D>>::EmptyValue();

class TPoint3DKey : public TValueKey<TPoint3D> {
    FW_CLASS(TPoint3DKey, TValueKey<TPoint3D>)
public:
    explicit TPoint3DKey(Fw::TCollection* ACollection) : TValueKey(ACollection) {}
};

class TVector3DKey : public TValueKey<TVector3D> {
    FW_CLASS(TVector3DKey, TValueKey<TVector3D>)
public:
    explicit TVector3DKey(Fw::TCollection* ACollection) : TValueKey(ACollection) {}
};

class TQuaternion3DKey : public TValueKey<TQuaternion3D> {
    FW_CLASS(TQuaternion3DKey, TValueKey<TQuaternion3D>)
public:
    explicit TQuaternion3DKey(Fw::TCollection* ACollection) : TValueKey(ACollection) {}
};

class TTransformationKey : public TValueKey<TMatrix3D> {
    FW_CLASS(TTransformationKey, TValueKey<TMatrix3D>)
public:
    explicit TTransformationKey(Fw::TCollection* ACollection) : TValueKey(ACollection) {}
};

class TCoordinateKey : public TValueKey<std::vector<TPoint3D>> {
    FW_CLASS(TCoordinateKey, TValueKey<std::vector<TPoint3D>>)
public:
    explicit TCoordinateKey(Fw::TCollection* ACollection) : TValueKey(ACollection) {}
    const std::vector<TPoint3D>& GetVertices(Fw::TComponent* AIndex) const { return GetValue(AIndex); }
    void SetVertices(Fw::TComponent* AIndex, const std::vector<TPoint3D>& AValue) { SetValue(AIndex, AValue); }
};

// ---------------------------------------------------------------------------
// Key-frame property animations

class TPropertyKeyAnimation : public Fw::TCustomPropertyAnimation, public IDuplicatable {
    FW_CLASS(TPropertyKeyAnimation, Fw::TCustomPropertyAnimation)
public:
    explicit TPropertyKeyAnimation(Fw::TComponent* AOwner);
    ~TPropertyKeyAnimation() override;

    const std::string& QualifiedName() const { return FQualifiedName; }
    void SetQualifiedName(const std::string& AValue) { FQualifiedName = AValue; }
    // The target components, in the order they were added.
    const std::vector<Fw::TComponent*>& Elements() const { return FElements.Components(); }
    TCustomDef* Def() const { return FDef; }
    float TransitionTime() const { return FTransitionTime; }
    Fw::TKeys* Keys() const { return FKeys; }
    bool StartFromCurrent() const { return FStartFromCurrent; }
    void SetStartFromCurrent(bool AValue) { FStartFromCurrent = AValue; }

    // Adds the element (again: nothing changes).
    void AddElement(Fw::TComponent* AElement, bool AValue = true);
    void AddElements(const std::vector<Fw::TComponent*>* AElements);

    // Takes the source's settings, keys and elements (elements copied
    // already are taken as their copies).
    void DoDuplicate(Fw::TComponent* ASource, TTavolinDuplicator* ADuplicator) override;
    // Replaces every element that has a copy by the copy, in the keys too.
    void RemapElements(TTavolinDuplicator* ADuplicator);
    // Builds the keys from an interpolator definition of the class's kind;
    // null does nothing; another class raises the invalid-cast error.
    virtual void LoadFromInterpolatorDef(TCustomDef* ADef) = 0;
    // Multiplies every stored key value by AMat (transformations only).
    virtual void Transform(const TMatrix3D& AMat) = 0;

    // Advances the animation by ADeltaTime seconds outside the animation
    // timer and writes the property (baking).
    void ProcessCachingTick(float ATime, float ADeltaTime);
    // Forgets the resolved properties and rewinds the time, then runs the
    // first-frame hook.
    void ResetCaching();
    void Stop() override;

    // The interpolation and first-frame hooks, public so a clip can drive
    // its interpolators with its own time.
    void ProcessAnimation() override;
    void FirstFrame() override;

    static void RegisterClass();

protected:
    // An element went: its resolution goes with it.
    void ElementWent(Fw::TComponent* AElement) { FCPIBuffer.erase(AElement); }
    // A component a resolution passed through went: every resolution is
    // made anew.
    void BufferWatchedWent(Fw::TComponent*) { FCPIBuffer.clear(); }
    // The element's resolved property, or false.
    bool ResolveElementProperty(Fw::TComponent* AElement, TPropertyInstanceBuffer& AResult);
    // The interpolated value of the two keys at f written into the property.
    virtual void WriteInterpolated(Fw::TKey* AKey1, Fw::TKey* AKey2, Fw::TComponent* AElement, float f,
                                   const Fw::TPropInfo* AProp, Fw::TObject* AInstance) = 0;
    // The element's current value read into the first key.
    virtual void ReadCurrent(Fw::TKey* AKey, Fw::TComponent* AElement, const Fw::TPropInfo* AProp,
                             Fw::TObject* AInstance) = 0;
    // The property kind the class writes (records; dynamic arrays for morphs).
    virtual Fw::TTypeKind WrittenKind() const { return Fw::TTypeKind::Record; }
    // The property read for the first frame on a skinned joint, or empty.
    virtual const char* SkinnedJointProperty() const { return ""; }
    // Steps shared by the five loaders: definition, names, timing, clearing.
    void BeginLoading(TCustomDef* ADef);
    void ClearBuffer();

    std::string FQualifiedName;
    Fw::TComponentRefList<Fw::TComponent, "Elements", &TPropertyKeyAnimation::ElementWent> FElements{this};
    TCustomDef* FDef = nullptr;
    Fw::TKeys* FKeys = nullptr;
    bool FStartFromCurrent = false;
    float FTransitionTime = 0;
    // The resolutions by element (an element that goes takes its own).
    std::unordered_map<Fw::TComponent*, TPropertyInstanceBuffer> FCPIBuffer;
    // The components the cached resolutions passed through.
    Fw::TComponentRefList<Fw::TComponent, "BufferWatched", &TPropertyKeyAnimation::BufferWatchedWent> FBufferWatched{
        this};
};

class TPoint3DKeyAnimation : public TPropertyKeyAnimation {
    FW_CLASS(TPoint3DKeyAnimation, TPropertyKeyAnimation)
public:
    explicit TPoint3DKeyAnimation(Fw::TComponent* AOwner);
    ~TPoint3DKeyAnimation() override;
    void LoadFromInterpolatorDef(TCustomDef* ADef) override;
    void Transform(const TMatrix3D& AMat) override;
    static void RegisterClass();

protected:
    void WriteInterpolated(Fw::TKey* AKey1, Fw::TKey* AKey2, Fw::TComponent* AElement, float f,
                           const Fw::TPropInfo* AProp, Fw::TObject* AInstance) override;
    void ReadCurrent(Fw::TKey* AKey, Fw::TComponent* AElement, const Fw::TPropInfo* AProp,
                     Fw::TObject* AInstance) override;
};

class TVector3DKeyAnimation : public TPropertyKeyAnimation {
    FW_CLASS(TVector3DKeyAnimation, TPropertyKeyAnimation)
public:
    explicit TVector3DKeyAnimation(Fw::TComponent* AOwner);
    ~TVector3DKeyAnimation() override;
    void LoadFromInterpolatorDef(TCustomDef* ADef) override;
    void Transform(const TMatrix3D& AMat) override;
    static void RegisterClass();

protected:
    void WriteInterpolated(Fw::TKey* AKey1, Fw::TKey* AKey2, Fw::TComponent* AElement, float f,
                           const Fw::TPropInfo* AProp, Fw::TObject* AInstance) override;
    void ReadCurrent(Fw::TKey* AKey, Fw::TComponent* AElement, const Fw::TPropInfo* AProp,
                     Fw::TObject* AInstance) override;
    const char* SkinnedJointProperty() const override { return "Rotation"; }
};

class TQuaternion3DKeyAnimation : public TPropertyKeyAnimation {
    FW_CLASS(TQuaternion3DKeyAnimation, TPropertyKeyAnimation)
public:
    explicit TQuaternion3DKeyAnimation(Fw::TComponent* AOwner);
    ~TQuaternion3DKeyAnimation() override;
    void LoadFromInterpolatorDef(TCustomDef* ADef) override;
    void Transform(const TMatrix3D& AMat) override;
    static void RegisterClass();

protected:
    void WriteInterpolated(Fw::TKey* AKey1, Fw::TKey* AKey2, Fw::TComponent* AElement, float f,
                           const Fw::TPropInfo* AProp, Fw::TObject* AInstance) override;
    void ReadCurrent(Fw::TKey* AKey, Fw::TComponent* AElement, const Fw::TPropInfo* AProp,
                     Fw::TObject* AInstance) override;
    const char* SkinnedJointProperty() const override { return "Quaternion"; }
};

class TTransformationKeyAnimation : public TPropertyKeyAnimation {
    FW_CLASS(TTransformationKeyAnimation, TPropertyKeyAnimation)
public:
    explicit TTransformationKeyAnimation(Fw::TComponent* AOwner);
    ~TTransformationKeyAnimation() override;
    void LoadFromInterpolatorDef(TCustomDef* ADef) override;
    // Every stored matrix (defaults included) := matrix x AMat.
    void Transform(const TMatrix3D& AMat) override;
    static void RegisterClass();

protected:
    void WriteInterpolated(Fw::TKey* AKey1, Fw::TKey* AKey2, Fw::TComponent* AElement, float f,
                           const Fw::TPropInfo* AProp, Fw::TObject* AInstance) override;
    void ReadCurrent(Fw::TKey* AKey, Fw::TComponent* AElement, const Fw::TPropInfo* AProp,
                     Fw::TObject* AInstance) override;
};

// Vertex morphs: every point blended between the two keys' arrays. The
// result is as long as the earlier key's array; points without a partner in
// a shorter later array keep the earlier key's value.
class TCoordinateKeyAnimation : public TPropertyKeyAnimation {
    FW_CLASS(TCoordinateKeyAnimation, TPropertyKeyAnimation)
public:
    explicit TCoordinateKeyAnimation(Fw::TComponent* AOwner);
    ~TCoordinateKeyAnimation() override;
    void LoadFromInterpolatorDef(TCustomDef* ADef) override;
    void Transform(const TMatrix3D& AMat) override;
    static void RegisterClass();

protected:
    void WriteInterpolated(Fw::TKey* AKey1, Fw::TKey* AKey2, Fw::TComponent* AElement, float f,
                           const Fw::TPropInfo* AProp, Fw::TObject* AInstance) override;
    void ReadCurrent(Fw::TKey* AKey, Fw::TComponent* AElement, const Fw::TPropInfo* AProp,
                     Fw::TObject* AInstance) override;
    Fw::TTypeKind WrittenKind() const override { return Fw::TTypeKind::DynArray; }
};

// A plain from-to animation of a point property.
class TPoint3DAnimation : public Fw::TCustomPropertyAnimation {
    FW_CLASS(TPoint3DAnimation, Fw::TCustomPropertyAnimation)
public:
    explicit TPoint3DAnimation(Fw::TComponent* AOwner);
    ~TPoint3DAnimation() override;

    Fw::TPosition3D* StartValue() const { return FStartValue; }
    void SetStartValue(Fw::TPosition3D* AValue);
    Fw::TPosition3D* StopValue() const { return FStopValue; }
    void SetStopValue(Fw::TPosition3D* AValue);
    bool StartFromCurrent() const { return FStartFromCurrent; }
    void SetStartFromCurrent(bool AValue) { FStartFromCurrent = AValue; }
    void Assign(Fw::TPersistent* ASource) override;

    static void RegisterClass();

protected:
    void FirstFrame() override;
    void ProcessAnimation() override;

private:
    Fw::TPosition3D* FStartValue;
    Fw::TPosition3D* FStopValue;
    bool FStartFromCurrent = false;
};

// ---------------------------------------------------------------------------
// Clips

class TTavolinAnimation;

// The animation that drives every interpolator of a clip with the clip's
// time; it animates no property itself.
class TSkeletonKeyAnimation : public TPropertyKeyAnimation {
    FW_CLASS(TSkeletonKeyAnimation, TPropertyKeyAnimation)
public:
    explicit TSkeletonKeyAnimation(Fw::TComponent* AOwner);
    ~TSkeletonKeyAnimation() override;

    bool AutoRepaint() const { return FAutoRepaint; }
    void SetAutoRepaint(bool AValue) { FAutoRepaint = AValue; }
    const Fw::TComponentRefList<TPropertyKeyAnimation, "Interpolators">& Interpolators() const {
        return FInterpolators;
    }

    // Appends AInter and resolves its property relative to its parent.
    void AddInterpolator(TPropertyKeyAnimation* AInter);
    // One step of the clip outside the animation timer (baking): every
    // interpolator advances its own time by ADeltaTime.
    void ProcessAnimationRemote(float ATime, float ADeltaTime);
    // Rewinds: every interpolator gets an empty tick, then the skeleton's
    // own time is reset.
    void Reset();
    // Every interpolator's duration times ASpeed.
    void SetSpeed(float ASpeed);
    void Start() override;
    void Stop() override;
    void Transform(const TMatrix3D& AMat) override;
    void LoadFromInterpolatorDef(TCustomDef*) override {}
    void ProcessAnimation() override;

    static void RegisterClass();

protected:
    void WriteInterpolated(Fw::TKey*, Fw::TKey*, Fw::TComponent*, float, const Fw::TPropInfo*,
                           Fw::TObject*) override {}
    void ReadCurrent(Fw::TKey*, Fw::TComponent*, const Fw::TPropInfo*, Fw::TObject*) override {}

private:
    // Runs AStep on every interpolator between the parent's BeginUpdate and
    // EndUpdate (the latter also after a failure).
    template <class F>
    void DriveInterpolators(F AStep, bool ARepaint);

    bool FAutoRepaint = true;
    Fw::TComponentRefList<TPropertyKeyAnimation, "Interpolators"> FInterpolators{this};
};

// One named animation of a loaded model.
class TTavolinAnimation : public Fw::TFmxObject, public IDuplicatable {
    FW_CLASS(TTavolinAnimation, Fw::TFmxObject)
public:
    explicit TTavolinAnimation(Fw::TComponent* AOwner);
    ~TTavolinAnimation() override;
    // A clip owned by and belonging to AManager.
    static TTavolinAnimation* CreateEx(TTavolinAnimationManager* AManager);

    TAnimationDef* Def() const { return FDef; }
    // The definition's id; empty without definition.
    std::string Id() const;
    TSkeletonKeyAnimation* Skeleton() const { return FSkeleton; }
    bool IsRunning() const { return FSkeleton != nullptr && FSkeleton->Running(); }
    bool IsPaused() const { return FSkeleton != nullptr && FSkeleton->Pause(); }
    double Duration() const { return FDuration; }
    std::int32_t FrameCount() const { return FFrameCount; }
    std::int32_t FrameRate() const { return FFrameRate; }
    std::int32_t FixedCacheFrame() const { return FFixedCacheFrame; }
    bool UseTransform() const { return FUseTransform; }
    void SetUseTransform(bool AValue) { FUseTransform = AValue; }
    const TMatrix3D& TransformMatrix() const { return FTransformMatrix; }
    void SetTransformMatrix(const TMatrix3D& AValue) { FTransformMatrix = AValue; }
    TTavolinAnimationManager* Manager() const { return FManager; }
    // Moves the clip out of its old manager's dictionary (without freeing
    // it) into AValue's, under its Source.
    void SetManager(TTavolinAnimationManager* AValue);
    std::string Source() const { return Id(); }
    // Binds the clip to an animation file next to the model's file.
    void SetSource(const std::string& AValue);

    void DoDuplicate(Fw::TComponent* ASource, TTavolinDuplicator* ADuplicator) override;
    // Builds one interpolator per interpolator definition of every stage,
    // bound to the model's object the stage refers to.
    virtual void LoadFromAnimationDef(TAnimationDef* ADef);
    virtual void Start();
    virtual void Stop();
    virtual void Reset();
    void SetSpeed(float ASpeed);
    // Pins a baked frame (frame 0 for one past the end).
    void SetFixedCacheFrame(std::int32_t AFrameNr);
    void UnsetFixedCacheFrame() { FFixedCacheFrame = -1; }
    // The baked frame a mesh draws now, or null.
    TMeshBufferObject* GetCurrentCachedFrame(TMeshDef* AMeshDef);

    // The component searches of the scene module, unchanged.
    static Fw::TFmxObject* FindViewport(Fw::TFmxObject* AObj) { return Tavolin::FindViewport(AObj); }
    static Fw::TFmxObject* FindTopOwner(Fw::TFmxObject* AObj) { return Tavolin::FindTopOwner(AObj); }
    static Fw::TFmxObject* FindComponentUpwards(Fw::TFmxObject* AObj, Fw::TClass AClass) {
        return Tavolin::FindComponentUpwards(AObj, AClass);
    }
    static Fw::TFmxObject* FindComponentUpwards(Fw::TFmxObject* AObj, std::string_view AQualifiedName) {
        return Tavolin::FindComponentUpwards(AObj, AQualifiedName);
    }

    static void RegisterClass();

private:
    friend class TTavolinAnimationManager;

    TAnimationDef* FDef = nullptr;
    TTavolinAnimationManager* FManager = nullptr;
    // Made and freed by the clip; another may free it first.
    Fw::TComponentRef<TSkeletonKeyAnimation, "Skeleton"> FSkeleton{this};
    double FDuration = 0;
    std::int32_t FFrameCount = 0;
    std::int32_t FFrameRate = 0;
    std::int32_t FFixedCacheFrame = -1;
    bool FUseTransform = false;
    TMatrix3D FTransformMatrix = TMatrix3D::Identity();
};

// The clips of one model, keyed by id (exact comparison), in the order they
// were registered; the manager owns them.
class TTavolinAnimationManager : public Fw::TComponent, public IDuplicatable {
    FW_CLASS(TTavolinAnimationManager, Fw::TComponent)
public:
    using TAnimations = std::vector<std::pair<std::string, TTavolinAnimation*>>;

    explicit TTavolinAnimationManager(Fw::TComponent* AOwner);
    ~TTavolinAnimationManager() override;

    Fw::TObject* Mesh() const { return FMesh; }
    const TAnimations& Animations() const { return FAnimations; }
    TTavolinAnimation* GetCurrent();
    void SetCurrent(TTavolinAnimation* AValue);
    std::string CurrentAnimationName() const;
    void SetCurrentAnimationName(const std::string& AValue) { PlayAnimation(AValue); }

    void DoDuplicate(Fw::TComponent*, TTavolinDuplicator*) override {}
    // Forgets the current clip and frees every clip.
    virtual void Clear();

    TTavolinAnimation* GetFirstAnimation() const;
    TTavolinAnimation* GetLastAnimation() const;
    TTavolinAnimation* GetAnimation(const std::string& AId) const;
    TTavolinAnimation* GetAnimation(const TAnimationDef* ADef) const;
    // Registers AAnimation under AId unless a clip is registered there: that
    // clip is answered and nothing changes; otherwise null.
    TTavolinAnimation* AddAnimation(const std::string& AId, TTavolinAnimation* AAnimation);
    // Makes the clip current and starts it (a running current clip is left
    // running); null when there is no such clip.
    TTavolinAnimation* PlayAnimation(const std::string& AId);
    TTavolinAnimation* PlayAnimation(TTavolinAnimation* AAnim);
    TTavolinAnimation* PlayNextAnimation();
    TTavolinAnimation* PlayPreviousAnimation();

    // Steps the animation timer once, unless less than AMinDeltaTime seconds
    // of timer time passed since the last forced step (false then).
    static bool ForceStep(double AMinDeltaTime);
    // One step of the animation timer done here.
    static void StepAnimationTimer();

    // The component searches and text-form readers and writers of the scene
    // module, unchanged.
    static Fw::TComponent* FindComponentDeepSearch(Fw::TComponent* AComp, const std::string& AName) {
        return Tavolin::FindComponentDeepSearch(AComp, AName);
    }
    static Fw::TComponent* FindComponentDeepSearchByClass(Fw::TComponent* AComp, Fw::TClass AClass) {
        return Tavolin::FindComponentDeepSearchByClass(AComp, AClass);
    }
    static Fw::TComponent* FindComponentDeepSearchByFilter(Fw::TComponent* AComp, const TComponentSearchFunc& ACallback) {
        return Tavolin::FindComponentDeepSearchByFilter(AComp, ACallback);
    }
    static void FindAllComponentsByClass(Fw::TComponent* AComp, Fw::TClass AClass,
                                         std::vector<Fw::TComponent*>& AReturn) {
        Tavolin::FindAllComponentsByClass(AComp, AClass, AReturn);
    }
    static std::string LogComponentHierarchy(Fw::TComponent* AComp, const std::string& AIndent) {
        return Tavolin::LogComponentHierarchy(AComp, AIndent);
    }
    static void ReadPointField(Fw::TReader& AReader, Fw::TPoint& AValue) { Tavolin::ReadPointField(AReader, AValue); }
    static void WritePointField(const Fw::TPoint& AValue, Fw::TWriter& AWriter) {
        Tavolin::WritePointField(AValue, AWriter);
    }
    static void ReadPointFField(Fw::TReader& AReader, Fw::TPointF& AValue) { Tavolin::ReadPointFField(AReader, AValue); }
    static void WritePointFField(const Fw::TPointF& AValue, Fw::TWriter& AWriter) {
        Tavolin::WritePointFField(AValue, AWriter);
    }
    static void ReadPoint3DField(Fw::TReader& AReader, Fw::TPoint3D& AValue) {
        Tavolin::ReadPoint3DField(AReader, AValue);
    }
    static void WritePoint3DField(const Fw::TPoint3D& AValue, Fw::TWriter& AWriter) {
        Tavolin::WritePoint3DField(AValue, AWriter);
    }
    static void ReadSize3DField(Fw::TReader& AReader, TSize3D& AValue) { Tavolin::ReadSize3DField(AReader, AValue); }
    static void WriteSize3DField(const TSize3D& AValue, Fw::TWriter& AWriter) {
        Tavolin::WriteSize3DField(AValue, AWriter);
    }
    static void ReadVector3DField(Fw::TReader& AReader, Fw::TVector3D& AValue) {
        Tavolin::ReadVector3DField(AReader, AValue);
    }
    static void WriteVector3DField(const Fw::TVector3D& AValue, Fw::TWriter& AWriter) {
        Tavolin::WriteVector3DField(AValue, AWriter);
    }
    static void ReadQuaternionField(Fw::TReader& AReader, Fw::TQuaternion3D& AValue) {
        Tavolin::ReadQuaternionField(AReader, AValue);
    }
    static void WriteQuaternionField(const Fw::TQuaternion3D& AValue, Fw::TWriter& AWriter) {
        Tavolin::WriteQuaternionField(AValue, AWriter);
    }
    static void ReadAlphaColorFField(Fw::TReader& AReader, Fw::TAlphaColorF& AValue) {
        Tavolin::ReadAlphaColorFField(AReader, AValue);
    }
    static void WriteAlphaColorFField(const Fw::TAlphaColorF& AValue, Fw::TWriter& AWriter) {
        Tavolin::WriteAlphaColorFField(AValue, AWriter);
    }
    static void ReadPlaneFField(Fw::TReader& AReader, TPlaneF& AValue) { Tavolin::ReadPlaneFField(AReader, AValue); }
    static void WritePlaneFField(const TPlaneF& AValue, Fw::TWriter& AWriter) {
        Tavolin::WritePlaneFField(AValue, AWriter);
    }
    static void EnableDesigning(Fw::TComponent* AComp) { Tavolin::EnableDesigning(AComp); }
    static void DisableDesigning(Fw::TComponent* AComp) { Tavolin::DisableDesigning(AComp); }

    static void RegisterClass();

private:
    friend class TTavolinAnimation;
    // Maps AId to AAnimation (add or replace; a replaced clip is freed).
    void MapAnimation(const std::string& AId, TTavolinAnimation* AAnimation);
    // Takes every entry of the clip out without freeing it.
    void UnmapAnimation(TTavolinAnimation* AAnimation);
    void DisposeAnimation(TTavolinAnimation* AAnimation);
    int IndexOf(const TTavolinAnimation* AAnimation) const;

    Fw::TObject* FMesh = nullptr;
    TTavolinAnimation* FCurrent = nullptr;
    TAnimations FAnimations;
};

namespace Animation {
// Registers the module's classes (and unregisters them).
void Initialize();
void Finalize();
}  // namespace Animation

}  // namespace Tavolin
