#pragma once
// Key-frame tracks: how one property of one node changes during an animation.
// A track holds keys (a time as a fraction of the track's duration, an
// interpolation type and a value) and can compute its value between two keys.
// One generic track, instantiated for points, four-component vectors,
// quaternions, whole matrices and point lists (vertex positions).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/Animations.h"
#include "lib/definitions/Tavolin.DefTypes.h"

namespace Tavolin {

using Fw::TInterpolationType;

class TAnimationStageDef;

using TAnimationKeyInterpolationDynArray = std::vector<TInterpolationType>;

// Value of a key to the JSON value that carries it, and back.
template <class T>
using TKeyDefValueSerializeFunc = std::function<std::unique_ptr<TJSONValue>(const T& AValue)>;
template <class T>
using TKeyDefValueUnserializeFunc = std::function<T(const TJSONValue& AValue)>;

template <class T>
class TInterpolatorKeyDef {
public:
    TInterpolatorKeyDef() : FKey(0.0f), FInterpolation(TInterpolationType::Linear), FValue() {}
    TInterpolatorKeyDef(float AKey, const T& AValue, TInterpolationType AInterpolation)
        : FKey(AKey), FInterpolation(AInterpolation), FValue(AValue) {}
    virtual ~TInterpolatorKeyDef() = default;

    float Key() const { return FKey; }
    void SetKey(float AValue) { FKey = AValue; }
    TInterpolationType Interpolation() const { return FInterpolation; }
    void SetInterpolation(TInterpolationType AValue) { FInterpolation = AValue; }
    const T& Value() const { return FValue; }
    void SetValue(const T& AValue) { FValue = AValue; }

    // The key object itself (a point list's elements are not counted).
    virtual std::int64_t GetSize() const { return static_cast<std::int64_t>(sizeof(*this)); }
    // {"Key": time, "Interpolation": ordinal, "Value": value text}.
    virtual std::unique_ptr<TJSONObject> ToJSON(const TKeyDefValueSerializeFunc<T>& ASerializeFunc) const;
    // "Key" and "Interpolation" must be numbers: absent ones raise, ones of
    // another JSON kind raise the invalid type-cast error. An absent "Value"
    // leaves the value as it is.
    virtual void FromJSON(TModelDef* AModel, const TJSONObject& AValue,
                          const TKeyDefValueUnserializeFunc<T>& AUnserializeFunc);

private:
    float FKey;
    TInterpolationType FInterpolation;
    T FValue;
};

// What every track has, whatever its value type.
class TCustomInterpolatorDef : public TCustomDef {
public:
    explicit TCustomInterpolatorDef(TAnimationStageDef* AStage);
    ~TCustomInterpolatorDef() override;

    TAnimationStageDef* Stage() const { return FStage; }
    float Duration() const { return FDuration; }
    void SetDuration(float AValue) { FDuration = AValue; }
    bool Loop() const { return FLoop; }
    void SetLoop(bool AValue) { FLoop = AValue; }
    const std::string& Path() const { return FPath; }
    void SetPath(std::string AValue) { FPath = std::move(AValue); }

    virtual int KeyCount() const = 0;

protected:
    // "Type", "Id", "Stage", "Duration", "Loop", "Path"; the keys follow.
    std::unique_ptr<TJSONObject> CommonToJSON() const;
    // "Id", "Duration", "Loop" and "Path"; the keys follow.
    void CommonFromJSON(TModelDef* AModel, const TJSONObject& AValue);

    TAnimationStageDef* FStage;
    float FDuration = 1.0f;
    bool FLoop = true;
    std::string FPath;
};

template <class T>
class TInterpolatorDef : public TCustomInterpolatorDef {
public:
    using TKey = TInterpolatorKeyDef<T>;
    using TKeyList = Fw::TObjectList<TKey>;

    explicit TInterpolatorDef(TAnimationStageDef* AStage);
    ~TInterpolatorDef() override;

    TKeyList& Keys() { return *FKeys; }
    const TKeyList& Keys() const { return *FKeys; }
    int KeyCount() const override { return FKeys ? FKeys->Count() : 0; }

    TKey* AddKey(float AKey, const T& AValue, TInterpolationType AInterpolation);
    TKey* AddEmptyKey();
    // One key per time; missing interpolations are Linear, a shorter value
    // array repeats its last value. Times without any value raise.
    virtual void AddKeys(const std::vector<float>& AKeyTimes, const std::vector<T>& AKeyValues,
                         const TAnimationKeyInterpolationDynArray& AIntVals);
    // Rescales key times given in seconds to fractions of the duration.
    void NormalizeKeyTimeValues();
    // The first neighbouring pair (in list order) whose times enclose ADelta.
    bool FindKeys(float ADelta, TKey*& AKeyStart, TKey*& AKeyStop) const;
    // The track's value at ADelta; false (outputs untouched) when no key
    // pair encloses it.
    virtual bool ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation,
                                        T& AValue) = 0;

    std::int64_t GetSize() const override;
    std::unique_ptr<TJSONObject> ToJSON() const override;
    // "Path" must be a string ("failed to load interpolator path - property
    // path value not found"); "Loop" absent reads as false.
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;

protected:
    // The blend factor of ADelta between two keys; 1 for a span of zero
    // length, so the later key's value is reported.
    static double BlendFactor(float ADelta, const TKey& AStart, const TKey& AStop);

    std::unique_ptr<TKeyList> FKeys;
    TKeyDefValueSerializeFunc<T> FSerialize;
    TKeyDefValueUnserializeFunc<T> FUnserialize;
};

extern template class TInterpolatorKeyDef<TPoint3D>;
extern template class TInterpolatorKeyDef<TVector3D>;
extern template class TInterpolatorKeyDef<TQuaternion3D>;
extern template class TInterpolatorKeyDef<TMatrix3D>;
extern template class TInterpolatorKeyDef<std::vector<TPoint3D>>;
extern template class TInterpolatorDef<TPoint3D>;
extern template class TInterpolatorDef<TVector3D>;
extern template class TInterpolatorDef<TQuaternion3D>;
extern template class TInterpolatorDef<TMatrix3D>;
extern template class TInterpolatorDef<std::vector<TPoint3D>>;

// Positions, translations and scales: blended linearly per component.
class TPoint3DInterpolatorDef : public TInterpolatorDef<TPoint3D> {
    TAVOLIN_DEF_CLASS(TPoint3DInterpolatorDef)
public:
    explicit TPoint3DInterpolatorDef(TAnimationStageDef* AStage);
    bool ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation,
                                TPoint3D& AValue) override;
};

// Four components taken as a rotation quaternion: blended spherically.
class TVector3DInterpolatorDef : public TInterpolatorDef<TVector3D> {
    TAVOLIN_DEF_CLASS(TVector3DInterpolatorDef)
public:
    explicit TVector3DInterpolatorDef(TAnimationStageDef* AStage);
    bool ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation,
                                TVector3D& AValue) override;
};

// Rotations: each key taken through its rotation matrix, then blended
// spherically.
class TQuaternion3DInterpolatorDef : public TInterpolatorDef<TQuaternion3D> {
    TAVOLIN_DEF_CLASS(TQuaternion3DInterpolatorDef)
public:
    explicit TQuaternion3DInterpolatorDef(TAnimationStageDef* AStage);
    bool ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation,
                                TQuaternion3D& AValue) override;
};

// Whole transformations: translation and scale blended linearly, rotation
// spherically, recomposed as scaling x rotation x translation.
class TTransformationInterpolatorDef : public TInterpolatorDef<TMatrix3D> {
    TAVOLIN_DEF_CLASS(TTransformationInterpolatorDef)
public:
    explicit TTransformationInterpolatorDef(TAnimationStageDef* AStage);
    bool ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation,
                                TMatrix3D& AValue) override;
};

// Vertex positions per key; stored and written, never blended.
class TMeshInterpolatorDef : public TInterpolatorDef<std::vector<TPoint3D>> {
    TAVOLIN_DEF_CLASS(TMeshInterpolatorDef)
public:
    explicit TMeshInterpolatorDef(TAnimationStageDef* AStage);
    // Raises "TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet".
    bool ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation,
                                std::vector<TPoint3D>& AValue) override;
};

}  // namespace Tavolin
