/*
 * Stores key-frame tracks, reads and writes them as JSON, and computes a track's value between two
 * keys. The generic track manages the key list, while each concrete track sets the pair of
 * functions that turn its values into text and back and supplies its own blending. To evaluate,
 * FindKeys picks the pair of keys around a time, BlendFactor turns the time into a fraction of
 * that pair, and the concrete class blends the two values. Key times given in seconds must first
 * go through NormalizeKeyTimeValues, as evaluation compares them directly with the time asked for.
 */
#include "lib/definitions/Tavolin.DefTypes.Interpolator.h"

#include <cmath>

#include "framework/rtl/Exceptions.h"
#include "lib/definitions/Tavolin.DefTypes.Animation.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

namespace Tavolin {

using Fw::TJSONNumber;

// ------------------------------------------------------------ keys

template <class T>
std::unique_ptr<TJSONObject> TInterpolatorKeyDef<T>::ToJSON(const TKeyDefValueSerializeFunc<T>& ASerializeFunc) const {
    auto r = std::make_unique<TJSONObject>();
    r->AddPair("Key", FloatToJSON(FKey));
    // Stored as the enum's ordinal, so reordering TInterpolationType would change the meaning of
    // stored documents.
    r->AddPair("Interpolation", static_cast<std::int32_t>(FInterpolation));
    // Without a serializer the key still gets a "Value" pair, holding JSON null.
    if (ASerializeFunc) r->AddPair("Value", ASerializeFunc(FValue));
    else r->AddPair("Value", std::make_unique<Fw::TJSONNull>());
    return r;
}

template <class T>
void TInterpolatorKeyDef<T>::FromJSON(TModelDef*, const TJSONObject& AValue,
                                      const TKeyDefValueUnserializeFunc<T>& AUnserializeFunc) {
    const TJSONValue* key = AValue.GetValue("Key");
    if (key == nullptr) throw Fw::Exception("failed to load interpolator key - key value not found");
    double time = 0.0;
    // TryJSONToFloat is asked first; what it does not accept must be a JSON number, or the cast
    // raises.
    FKey = static_cast<float>(TryJSONToFloat(*key, time) ? time : key->As<TJSONNumber>().AsDouble());
    const TJSONValue* interpolation = AValue.GetValue("Interpolation");
    if (interpolation == nullptr)
        throw Fw::Exception("failed to load interpolator key - key interpolation method not found");
    FInterpolation = static_cast<TInterpolationType>(JSONNumberToInteger(interpolation->As<TJSONNumber>()));
    const TJSONValue* value = AValue.GetValue("Value");
    if (value != nullptr && AUnserializeFunc) FValue = AUnserializeFunc(*value);
}

// ------------------------------------------------------------ common track

TCustomInterpolatorDef::TCustomInterpolatorDef(TAnimationStageDef* AStage) : FStage(AStage) {}

// The stage is not owned; the track only lets go of its pointer.
TCustomInterpolatorDef::~TCustomInterpolatorDef() { FStage = nullptr; }

std::unique_ptr<TJSONObject> TCustomInterpolatorDef::CommonToJSON() const {
    auto r = TCustomDef::ToJSON();
    // Written as the stage's id only. CommonFromJSON does not read it back: the stage is the one
    // passed to the constructor.
    if (FStage != nullptr) r->AddPair("Stage", FStage->Id());
    else r->AddPair("Stage", std::make_unique<Fw::TJSONNull>());
    r->AddPair("Duration", FloatToJSON(FDuration));
    r->AddPair("Loop", FLoop);
    r->AddPair("Path", FPath);
    return r;
}

void TCustomInterpolatorDef::CommonFromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    FDuration = static_cast<float>(ReadFloat(AValue, "Duration", 1.0));
    // The fallback differs from a newly made track, whose FLoop starts as true.
    FLoop = ReadBoolean(AValue, "Loop", false);
    // Only a string: a number is a text to the JSON model but no path.
    const TJSONValue* path = AValue.GetValue("Path");
    if (path == nullptr || path->Kind() != Fw::TJSONKind::String)
        throw Fw::Exception("failed to load interpolator path - property path value not found");
    FPath = path->As<Fw::TJSONString>().Text();
}

// ------------------------------------------------------------ generic track

template <class T>
TInterpolatorDef<T>::TInterpolatorDef(TAnimationStageDef* AStage)
    : TCustomInterpolatorDef(AStage), FKeys(std::make_unique<TKeyList>(true)) {}

template <class T>
TInterpolatorDef<T>::~TInterpolatorDef() {
    FStage = nullptr;
    FKeys.reset();
}

template <class T>
typename TInterpolatorDef<T>::TKey* TInterpolatorDef<T>::AddKey(float AKey, const T& AValue,
                                                                TInterpolationType AInterpolation) {
    auto key = std::make_unique<TKey>(AKey, AValue, AInterpolation);
    // The key is released only after Add has succeeded, so a raise in Add does not leak it. From
    // then on the list owns it, and the returned pointer is borrowed.
    FKeys->Add(key.get());
    return key.release();
}

template <class T>
typename TInterpolatorDef<T>::TKey* TInterpolatorDef<T>::AddEmptyKey() {
    auto key = std::make_unique<TKey>();
    FKeys->Add(key.get());
    return key.release();
}

template <class T>
void TInterpolatorDef<T>::AddKeys(const std::vector<float>& AKeyTimes, const std::vector<T>& AKeyValues,
                                  const TAnimationKeyInterpolationDynArray& AIntVals) {
    // Different lengths are refused only when there are no values at all. Two empty arrays pass
    // and add nothing.
    if (AKeyValues.size() != AKeyTimes.size() && AKeyValues.empty())
        throw Fw::Exception("failed to add multiple interpolator keys - array length differs");
    const T* last = nullptr;
    for (std::size_t i = 0; i < AKeyTimes.size(); ++i) {
        const TInterpolationType interpolation = i < AIntVals.size() ? AIntVals[i] : TInterpolationType::Linear;
        // Moves on while values remain and then stays on the last one: times 0, 0.5, 1 with values
        // A, B give A, B, B. Since values are not empty here, the first round sets the pointer
        // before it is used. Surplus values are ignored.
        if (i < AKeyValues.size()) last = &AKeyValues[i];
        AddKey(AKeyTimes[i], *last, interpolation);
    }
}

// Takes the last key's time as the duration, so the keys must be in ascending order of time. Keys
// at 0, 1 and 4 give a duration of 4 and times 0, 0.25 and 1. Call it once per set of keys: a
// second call would find the last key at 1 and overwrite the duration with 1.
template <class T>
void TInterpolatorDef<T>::NormalizeKeyTimeValues() {
    const int count = FKeys->Count();
    if (count == 0) return;
    // FindKeys needs two keys, so a single one is repeated at time 1 and the track holds its value
    // from the first key's time up to there.
    if (count == 1) {
        TKey* first = FKeys->Items(0);
        AddKey(1.0f, first->Value(), first->Interpolation());
        if (!(FDuration > 0.0f)) FDuration = 1.0f;
        return;
    }
    FDuration = FKeys->Items(count - 1)->Key();
    // A duration that is not positive cannot be divided by, and one within 1e-6 of 1 needs no
    // rescaling. In both cases the key times stay as they are.
    if (!(FDuration > 0.0f) || std::fabs(static_cast<double>(FDuration) - 1.0) <= 1e-6) return;
    const double duration = FDuration;
    for (TKey* key : *FKeys) key->SetKey(static_cast<float>(static_cast<double>(key->Key()) / duration));
}

// Linear search with both ends included and no clamping: a time before the first or after the last
// key finds nothing. With keys at 0, 0.5 and 1, the time 0.5 belongs to the first pair, where the
// blend factor is 1, so the middle key's value results.
template <class T>
bool TInterpolatorDef<T>::FindKeys(float ADelta, TKey*& AKeyStart, TKey*& AKeyStop) const {
    AKeyStart = nullptr;
    AKeyStop = nullptr;
    const int count = FKeys->Count();
    if (count < 2) return false;
    const double delta = ADelta;
    for (int i = 0; i + 1 < count; ++i) {
        TKey* a = FKeys->Items(i);
        TKey* b = FKeys->Items(i + 1);
        if (static_cast<double>(a->Key()) <= delta && delta <= static_cast<double>(b->Key())) {
            AKeyStart = a;
            AKeyStop = b;
            return true;
        }
    }
    return false;
}

// Between keys at 0.25 and 0.75, a time of 0.5 gives (0.5 - 0.25) / 0.5 = 0.5.
template <class T>
double TInterpolatorDef<T>::BlendFactor(float ADelta, const TKey& AStart, const TKey& AStop) {
    const double span = static_cast<double>(AStop.Key()) - static_cast<double>(AStart.Key());
    // Two keys at the same time would otherwise divide by zero.
    if (span == 0.0) return 1.0;
    return (static_cast<double>(ADelta) - static_cast<double>(AStart.Key())) / span;
}

template <class T>
std::int64_t TInterpolatorDef<T>::GetSize() const {
    std::int64_t r = TCustomDef::GetSize();
    // Adds the list object and what each key reports to the base size.
    if (FKeys) {
        r += static_cast<std::int64_t>(sizeof(TKeyList));
        for (const TKey* key : *FKeys) r += key->GetSize();
    }
    return r;
}

template <class T>
std::unique_ptr<TJSONObject> TInterpolatorDef<T>::ToJSON() const {
    auto r = CommonToJSON();
    TJSONArray& keys = r->AddArray("Keys");
    for (const TKey* key : *FKeys) keys.Add(key->ToJSON(FSerialize));
    return r;
}

// Appends to the keys already held, so reading into a track that has some keeps them in front.
// Without "Keys" the list is left as it is.
template <class T>
void TInterpolatorDef<T>::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    CommonFromJSON(AModel, AValue);
    const TJSONValue* keys = AValue.GetValue("Keys");
    if (keys == nullptr) return;
    for (const auto& element : keys->As<TJSONArray>()) {
        const TJSONObject& item = element->As<TJSONObject>();
        // The key joins the list before it is read, so if reading raises, the list keeps a key
        // that is only partly filled.
        AddEmptyKey()->FromJSON(AModel, item, FUnserialize);
    }
}

// The template bodies are in this source file, so other units can link only against the
// instantiations listed here. A new value type needs its lines here and the matching extern ones
// in the header.
template class TInterpolatorKeyDef<TPoint3D>;
template class TInterpolatorKeyDef<TVector3D>;
template class TInterpolatorKeyDef<TQuaternion3D>;
template class TInterpolatorKeyDef<TMatrix3D>;
template class TInterpolatorKeyDef<std::vector<TPoint3D>>;
template class TInterpolatorDef<TPoint3D>;
template class TInterpolatorDef<TVector3D>;
template class TInterpolatorDef<TQuaternion3D>;
template class TInterpolatorDef<TMatrix3D>;
template class TInterpolatorDef<std::vector<TPoint3D>>;

// ------------------------------------------------------------ the five tracks

namespace {

std::unique_ptr<TJSONValue> TextValue(std::string AText) { return std::make_unique<Fw::TJSONString>(std::move(AText)); }

// Works in double and narrows at the end: from 2 to 6 with a factor of 0.25 gives 3. A factor of 0
// yields A.
TPoint3D Lerp(const TPoint3D& A, const TPoint3D& B, double F) {
    return {static_cast<float>(A.X + (static_cast<double>(B.X) - A.X) * F),
            static_cast<float>(A.Y + (static_cast<double>(B.Y) - A.Y) * F),
            static_cast<float>(A.Z + (static_cast<double>(B.Z) - A.Z) * F)};
}

}  // namespace

TPoint3DInterpolatorDef::TPoint3DInterpolatorDef(TAnimationStageDef* AStage) : TInterpolatorDef<TPoint3D>(AStage) {
    // The two functions must stay inverse to each other, as the text one writes is what the other
    // parses on loading. The same holds for the pairs in the other tracks.
    FSerialize = [](const TPoint3D& V) { return TextValue(Point3DToString(V)); };
    FUnserialize = [](const TJSONValue& V) { return StringToPoint3D(V.Value()); };
}

bool TPoint3DInterpolatorDef::ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation,
                                                     TPoint3D& AValue) {
    TKey* start = nullptr;
    TKey* stop = nullptr;
    if (!FindKeys(ADelta, start, stop)) return false;
    AKey = ADelta;
    // Reports Linear whatever type the two keys carry; their interpolation types do not influence
    // the blend. The other blending tracks do the same.
    AInterpolation = TInterpolationType::Linear;
    AValue = Lerp(start->Value(), stop->Value(), BlendFactor(ADelta, *start, *stop));
    return true;
}

TVector3DInterpolatorDef::TVector3DInterpolatorDef(TAnimationStageDef* AStage) : TInterpolatorDef<TVector3D>(AStage) {
    FSerialize = [](const TVector3D& V) { return TextValue(Vector4ToString(ToVector4(V))); };
    FUnserialize = [](const TJSONValue& V) { return ToVector3D(StringToVector4(V.Value())); };
}

bool TVector3DInterpolatorDef::ComputeInterpolatedKey(float ADelta, float& AKey, TInterpolationType& AInterpolation,
                                                      TVector3D& AValue) {
    TKey* start = nullptr;
    TKey* stop = nullptr;
    if (!FindKeys(ADelta, start, stop)) return false;
    AKey = ADelta;
    AInterpolation = TInterpolationType::Linear;
    // The slerp gets the factor as a float, while BlendFactor computes it in double.
    const float f = static_cast<float>(BlendFactor(ADelta, *start, *stop));
    AValue = QuaternionToVector3D(QuaternionFromVector3D(
        QuaternionSlerp(f, QuaternionFromVector3D(start->Value()), QuaternionFromVector3D(stop->Value()))));
    return true;
}

TQuaternion3DInterpolatorDef::TQuaternion3DInterpolatorDef(TAnimationStageDef* AStage)
    : TInterpolatorDef<TQuaternion3D>(AStage) {
    FSerialize = [](const TQuaternion3D& V) { return TextValue(Quaternion3DToString(V)); };
    FUnserialize = [](const TJSONValue& V) { return StringToQuaternion3D(V.Value()); };
}

bool TQuaternion3DInterpolatorDef::ComputeInterpolatedKey(float ADelta, float& AKey,
                                                          TInterpolationType& AInterpolation, TQuaternion3D& AValue) {
    TKey* start = nullptr;
    TKey* stop = nullptr;
    if (!FindKeys(ADelta, start, stop)) return false;
    AKey = ADelta;
    AInterpolation = TInterpolationType::Linear;
    const float f = static_cast<float>(BlendFactor(ADelta, *start, *stop));
    // The stored quaternions are not blended directly: both go through their rotation matrices
    // first, as the keys of a transformation track do, and RotationSlerp works on the result.
    const TQuaternion4 a = QuaternionFromMatrix(start->Value().ToMatrix3D());
    const TQuaternion4 b = QuaternionFromMatrix(stop->Value().ToMatrix3D());
    AValue = QuaternionToQuaternion3D(RotationSlerp(f, a, b));
    return true;
}

TTransformationInterpolatorDef::TTransformationInterpolatorDef(TAnimationStageDef* AStage)
    : TInterpolatorDef<TMatrix3D>(AStage) {
    FSerialize = [](const TMatrix3D& V) { return TextValue(MatrixToString(V)); };
    FUnserialize = [](const TJSONValue& V) { return StringToMatrix(V.Value()); };
}

// Splits both matrices into translation, rotation and scale, blends each part by itself and puts
// them together again. Blending the matrix elements directly would distort rotations: halfway
// between 0 and 180 degrees, the cosines 1 and -1 average to 0 and the object collapses.
bool TTransformationInterpolatorDef::ComputeInterpolatedKey(float ADelta, float& AKey,
                                                            TInterpolationType& AInterpolation, TMatrix3D& AValue) {
    TKey* start = nullptr;
    TKey* stop = nullptr;
    if (!FindKeys(ADelta, start, stop)) return false;
    AKey = ADelta;
    AInterpolation = TInterpolationType::Linear;
    const double f = BlendFactor(ADelta, *start, *stop);
    const TMatrix3D& a = start->Value();
    const TMatrix3D& b = stop->Value();
    const TPoint3D translation = Lerp(MatrixGetTranslation(a), MatrixGetTranslation(b), f);
    const TVector3D rotation =
        RotationSlerp(static_cast<float>(f), QuaternionFromMatrix(a), QuaternionFromMatrix(b));
    const TMatrix3D r = QuaternionToQuaternion3D(rotation).ToMatrix3D();
    const TPoint3D scale = Lerp(MatrixGetScale(a), MatrixGetScale(b), f);
    // With row vectors the leftmost factor acts first, so scaling and rotation happen about the
    // node's origin and the translation is not scaled or turned. The transpose of a rotation is
    // its inverse, so leaving it out would turn the node the opposite way.
    AValue = TMatrix3D::CreateScaling(scale) * r.Transpose() * TMatrix3D::CreateTranslation(translation);
    return true;
}

TMeshInterpolatorDef::TMeshInterpolatorDef(TAnimationStageDef* AStage)
    : TInterpolatorDef<std::vector<TPoint3D>>(AStage) {
    FSerialize = [](const std::vector<TPoint3D>& V) { return TextValue(Point3DArrayToString(V)); };
    FUnserialize = [](const TJSONValue& V) { return StringToPoint3DArray(V.Value()); };
}

// Raises on each call, even for a track without keys, so code that evaluates tracks of mixed kinds
// has to leave mesh tracks out. Their keys can still be added, loaded and saved.
bool TMeshInterpolatorDef::ComputeInterpolatedKey(float, float&, TInterpolationType&, std::vector<TPoint3D>&) {
    throw Fw::Exception("TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
}

}  // namespace Tavolin
