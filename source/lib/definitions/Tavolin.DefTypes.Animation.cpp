/*
 * Holds animations as stages of interpolation tracks, reads and writes them as JSON, merges a
 * stage's separate tracks into one matrix track, and stores baked mesh frames for playback. A bake
 * runs in order: PrepareAnimationData fixes the frame count, InitializeCaching makes one buffer of
 * empty frames per mesh, StartCaching hands a buffer out, CacheFrame fills it frame by frame,
 * StopCaching marks it buffered, and FinalizeCaching lets GetNextCacheFrame deliver.
 * FBufferingState records how far this has come for the whole animation, not per mesh. The
 * definition's lock is taken before a buffer's lock. Frames are created, filled and freed through
 * a replaceable table of functions, so the baking code does not depend on how a frame is stored.
 */
#include "lib/definitions/Tavolin.DefTypes.Animation.h"

#include <cmath>
#include <memory>
#include <limits>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/ZLib.h"
#include "lib/context/Tavolin.Context.Buffers.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

namespace Tavolin {

// ------------------------------------------------------------ stages

TAnimationStageDef::TAnimationStageDef(TAnimationDef* AAnimation)
    : FAnimation(AAnimation), FInterpolators(std::make_unique<Fw::TObjectList<TCustomDef>>(true)) {}

TAnimationStageDef::~TAnimationStageDef() {
    FAnimation = nullptr;
    FInterpolators.reset();
}

// Ownership passes to the stage: ReadStage and UnifyStage release their unique_ptr into this list,
// which frees its tracks.
void TAnimationStageDef::AddInterpolator(TCustomDef* AInter) { FInterpolators->Add(AInter); }

// The first match in list order wins, as adding a track does not check that its id is new.
TCustomDef* TAnimationStageDef::FindInterpolatorById(std::string_view AName) const {
    for (TCustomDef* track : *FInterpolators)
        if (track->Id() == AName) return track;
    return nullptr;
}

// Tracks run side by side, so the longest sets the duration: 1.5 s and 2 s give 2 s. Entries that
// are not interpolators are passed over, and a stage without tracks lasts 0 s.
float TAnimationStageDef::GetDurationInSeconds() const {
    float r = 0.0f;
    for (TCustomDef* track : *FInterpolators)
        if (auto* t = dynamic_cast<TCustomInterpolatorDef*>(track))
            if (t->Duration() > r) r = t->Duration();
    return r;
}

std::int64_t TAnimationStageDef::GetSize() const {
    std::int64_t r = TCustomDef::GetSize() + static_cast<std::int64_t>(sizeof(Fw::TObjectList<TCustomDef>));
    for (TCustomDef* track : *FInterpolators) r += track->GetSize();
    return r;
}

std::unique_ptr<TJSONObject> TAnimationStageDef::ToJSON() const {
    auto r = TCustomDef::ToJSON();
    // The owner's id is written for the reader of the text; ReadStage does not look at it, since
    // the owning animation comes from the constructor.
    r->AddPair("Animation", FAnimation != nullptr ? FAnimation->Id() : std::string());
    if (FReference != nullptr) r->AddPair("Reference", FReference->Id());
    else r->AddPair("Reference", std::make_unique<Fw::TJSONNull>());
    TJSONArray& a = r->AddArray("Interpolators");
    for (TCustomDef* track : *FInterpolators) a.Add(track->ToJSON());
    return r;
}

void TAnimationStageDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    // The base part is read first, so that Id() can name the stage in the message below.
    TCustomDef::FromJSON(AModel, AValue);
    try {
        ReadStage(AModel, AValue);
    } catch (const Fw::Exception& e) {
        throw Fw::Exception(Fw::Format("failed to load animation stage %s - %s", Id(), e.Message()));
    }
}

namespace {

constexpr std::string_view TrackTypePrefix = "Tavolin.DefTypes.";

// Takes the bare class name or the one with the prefix: "Tavolin.DefTypes.TMeshInterpolatorDef"
// and "TMeshInterpolatorDef" make the same track. Case and spelling must match exactly. An unknown
// type, or the empty text that stands in for a missing "Type", throws.
std::unique_ptr<TCustomDef> CreateTrack(std::string_view AType, TAnimationStageDef* AStage) {
    std::string_view name = AType;
    if (name.substr(0, TrackTypePrefix.size()) == TrackTypePrefix) name.remove_prefix(TrackTypePrefix.size());
    if (name == "TTransformationInterpolatorDef") return std::make_unique<TTransformationInterpolatorDef>(AStage);
    if (name == "TPoint3DInterpolatorDef") return std::make_unique<TPoint3DInterpolatorDef>(AStage);
    if (name == "TVector3DInterpolatorDef") return std::make_unique<TVector3DInterpolatorDef>(AStage);
    if (name == "TQuaternion3DInterpolatorDef") return std::make_unique<TQuaternion3DInterpolatorDef>(AStage);
    if (name == "TMeshInterpolatorDef") return std::make_unique<TMeshInterpolatorDef>(AStage);
    throw Fw::EAbort(Fw::Format("invalid interpolator type found: %s", AType));
}

}  // namespace

void TAnimationStageDef::ReadStage(TModelDef* AModel, const TJSONObject& AValue) {
    // A stage without a node is written with "Reference": null and reads
    // back the same way; so do an absent or empty reference.
    std::string reference;
    if (const TJSONValue* v = AValue.GetValue("Reference"); v != nullptr && v->Kind() == Fw::TJSONKind::String)
        reference = v->As<Fw::TJSONString>().Text();
    if (reference.empty()) {
        SetReference(nullptr);
    } else {
        // Joints are asked first, so a joint wins over a child node with the same id. Without a
        // model a named reference cannot be resolved and throws.
        TCustomDef* node = AModel != nullptr ? static_cast<TCustomDef*>(AModel->FindJointById(reference)) : nullptr;
        if (node == nullptr) {
            if (AModel == nullptr) throw Fw::Exception(Fw::Format("transform with id \"%s\" not found", reference));
            node = AModel->FindChildById(reference, true);
        }
        SetReference(node);
    }
    if (const TJSONValue* list = AValue.GetValue("Interpolators")) {
        for (const auto& element : list->As<TJSONArray>()) {
            const TJSONObject& item = element->As<TJSONObject>();
            std::unique_ptr<TCustomDef> track = CreateTrack(ReadString(item, "Type", ""), this);
            TCustomDef* t = track.get();
            // The list owns the track before its content is read. If FromJSON throws, the
            // half-read track stays with the stage and is freed along with it.
            AddInterpolator(track.release());
            t->FromJSON(AModel, item);
        }
    }
}

// ------------------------------------------------------------ driver and frame hooks

namespace {

// A static inside the function is built on first use, so it can be set or read even while other
// files' globals are still being initialised.
TAnimationCachingFactory& CachingFactorySlot() {
    static TAnimationCachingFactory factory;
    return factory;
}

// Frames as the context's mesh buffer objects.
const TAnimationFrameOps ContextFrameOps = {
    [](TMeshBufferObject* AStaticBuffer) { return new TMeshBufferObject(AStaticBuffer); },
    [](TMeshBufferObject* AFrame, std::uint8_t AComponent, const Fw::TVertexBuffer* AVertices) {
        AFrame->PushData(static_cast<TMeshBufferComponent>(AComponent), AVertices);
    },
    [](TMeshBufferObject* AFrame, std::uint8_t AComponent, Fw::TMemoryStream* AStream) {
        // The table's contract: SetCompressed takes over the raw stream, which CacheFrame has
        // released from its unique_ptr.
        AFrame->SetCompressed(static_cast<TMeshBufferComponent>(AComponent), std::unique_ptr<Fw::TMemoryStream>(AStream));
    },
    [](TMeshBufferObject* AFrame) { delete AFrame; },
};

std::atomic<const TAnimationFrameOps*> GFrameOps{&ContextFrameOps};

// Static mesh copies as the context's mesh buffer objects: the interleaved
// vertices under All, the index bytes under Indices, the object its own
// static buffer (so drawing binds both from it).
void PushMeshBuffers(TMeshBufferObject* AObject, const Fw::TVertexBuffer* AVertices,
                     const Fw::TIndexBuffer* AIndices) {
    // Either part may be null and is then not pushed.
    if (AVertices != nullptr) AObject->PushData(TMeshBufferComponent::All, AVertices);
    // The length is widened before the multiplication, so the byte count is worked out in 64 bits:
    // 300 indices of 2 bytes are 600 bytes.
    if (AIndices != nullptr)
        AObject->PushData(TMeshBufferComponent::Indices, AIndices->Buffer(),
                          static_cast<std::int64_t>(AIndices->Length()) * AIndices->IndexSize());
}

const TMeshBufferObjectOps ContextMeshBufferOps = {
    [](std::uint8_t AKind, const Fw::TVertexBuffer* AVertices, const Fw::TIndexBuffer* AIndices)
        -> TMeshBufferObject* {
        // Without a GPU context there is no static copy to make.
        if (!BufferObjectClassInstalled()) return nullptr;
        // Held by a unique_ptr until the buffers are pushed, so an exception on the way frees the
        // object.
        auto object = std::make_unique<TMeshBufferObject>();
        object->SetKind(static_cast<TTavolinPrimitivesKind>(AKind));
        object->SetStaticBuffer(object.get());
        PushMeshBuffers(object.get(), AVertices, AIndices);
        return object.release();
    },
    [](TMeshBufferObject* AObject, const Fw::TVertexBuffer* AVertices, const Fw::TIndexBuffer* AIndices) {
        PushMeshBuffers(AObject, AVertices, AIndices);
    },
    [](const TMeshBufferObject* AObject) { return static_cast<std::uint8_t>(AObject->Kind()); },
    [](TMeshBufferObject* ASource) {
        auto object = std::make_unique<TMeshBufferObject>();
        object->AssignBufferObject(*ASource);
        object->SetStaticBuffer(object.get());
        return object.release();
    },
    [](TMeshBufferObject* AObject) { AObject->ClearAssignedBufferObject(); },
    [](TMeshBufferObject* AObject) { delete AObject; },
};


// The pointer is not null: it starts at the context's table, and SetAnimationFrameOps replaces
// null with that table.
const TAnimationFrameOps& RequireFrameOps() { return *GFrameOps.load(); }

// The stream is rewound after writing, so a reader starts at the first byte. No bytes give an
// empty stream, not a null pointer.
std::unique_ptr<Fw::TMemoryStream> StreamOf(const std::vector<std::uint8_t>& ABytes) {
    auto r = std::make_unique<Fw::TMemoryStream>();
    if (!ABytes.empty()) r->Write(ABytes.data(), static_cast<std::int64_t>(ABytes.size()));
    r->Seek(0, Fw::TSeekOrigin::soBeginning);
    return r;
}

}  // namespace

// Hands back the factory that was installed, so a caller can put it back later.
TAnimationCachingFactory SetAnimationCachingFactory(TAnimationCachingFactory AFactory) {
    TAnimationCachingFactory previous = std::move(CachingFactorySlot());
    CachingFactorySlot() = std::move(AFactory);
    return previous;
}

// The reference is to the slot itself, so a later SetAnimationCachingFactory changes what it
// shows.
const TAnimationCachingFactory& AnimationCachingFactory() { return CachingFactorySlot(); }

// Null brings the context's table back; the answer is the table that was in force. Frames are
// freed through the table installed at that moment, not the one that made them, so swap tables
// while no frames exist or use one that can free the other's frames.
const TAnimationFrameOps* SetAnimationFrameOps(const TAnimationFrameOps* AOps) {
    return GFrameOps.exchange(AOps != nullptr ? AOps : &ContextFrameOps);
}

const TAnimationFrameOps* AnimationFrameOps() { return GFrameOps.load(); }

void InstallContextMeshBufferOps() { SetMeshBufferObjectOps(&ContextMeshBufferOps); }

// Null data or a size of 0 or less still gives a stream, holding the compressed form of no bytes,
// so callers need not test for null.
std::unique_ptr<Fw::TMemoryStream> CompressFrameData(const void* AData, std::int64_t ASize) {
    if (ASize <= 0 || AData == nullptr) return StreamOf(Fw::ZCompressBytes(nullptr, 0, Fw::TZCompressionLevel::zcMax));
    return StreamOf(Fw::ZCompressBytes(AData, static_cast<std::size_t>(ASize), Fw::TZCompressionLevel::zcMax));
}

std::unique_ptr<Fw::TMemoryStream> CompressFramePositions(const Fw::TVertexBuffer& ABuffer) {
    // 12 bytes are just the three position floats, so such a buffer is compressed as it stands,
    // without the copy below.
    if (ABuffer.VertexSize() == 12) return CompressFrameData(ABuffer.Buffer(), static_cast<std::int64_t>(ABuffer.Size()));
    // Wider vertices are stripped to X, Y, Z before compression: 100 vertices of 32 bytes shrink
    // from 3200 bytes to 1200. An empty buffer leaves no positions and ends in CompressFrameData's
    // branch for no data.
    std::vector<float> positions;
    positions.reserve(static_cast<std::size_t>(ABuffer.Length()) * 3);
    for (std::int32_t i = 0; i < ABuffer.Length(); ++i) {
        const TPoint3D p = ABuffer.Vertices(i);
        positions.push_back(p.X);
        positions.push_back(p.Y);
        positions.push_back(p.Z);
    }
    return CompressFrameData(positions.data(), static_cast<std::int64_t>(positions.size() * sizeof(float)));
}

// ------------------------------------------------------------ frame buffers

TAnimationBuffer::TAnimationBuffer(TMeshDef* AMesh, TAnimationDef* AAnim) : FMesh(AMesh), FAnimation(AAnim) {
    // The mesh is marked static here, before SetFrameCount asks it for the buffer object that the
    // frames are built on.
    if (FMesh != nullptr) FMesh->SetIsStatic(true);
}

TAnimationBuffer::~TAnimationBuffer() { FreeFrames(); }

void TAnimationBuffer::FreeFrames() {
    std::vector<TMeshBufferObject*> frames;
    // The list is emptied before the first frame is freed, so FFrames does not hold pointers to
    // freed frames, even if a Free call throws.
    frames.swap(FFrames);
    const TAnimationFrameOps& ops = RequireFrameOps();
    for (TMeshBufferObject* frame : frames) ops.Free(frame);
}

void TAnimationBuffer::SetFrameCount(std::int32_t AFrameCount) {
    Fw::TMonitorLock lock(FLock);
    if (AFrameCount < 0) AFrameCount = 0;
    // An unchanged count keeps the baked frames and the buffered state; PrepareAnimationData
    // relies on this. Any other count discards them all: going from 60 to 90 frees 60 frames and
    // makes 90 empty ones.
    if (static_cast<std::size_t>(AFrameCount) == FFrames.size()) return;
    FIsBuffered = false;
    FBufferedFrames = 0;
    FreeFrames();
    if (AFrameCount == 0) return;
    const TAnimationFrameOps& ops = RequireFrameOps();
    // Each frame is created on the mesh's static buffer, or on null when there is no mesh.
    TMeshBufferObject* staticBuffer = FMesh != nullptr ? FMesh->BufferObject() : nullptr;
    FFrames.reserve(static_cast<std::size_t>(AFrameCount));
    for (std::int32_t i = 0; i < AFrameCount; ++i) FFrames.push_back(ops.Create(staticBuffer));
}

// ------------------------------------------------------------ animations

TAnimationDef::TAnimationDef(TModelDef* AModel)
    : FModel(AModel), FStages(std::make_unique<Fw::TObjectList<TAnimationStageDef>>(true)) {}

TAnimationDef::~TAnimationDef() {
    FStages.reset();
    FBuffers.reset();
}

// Takes ownership on a normal return, and a null stage is ignored. A duplicate id throws and
// leaves the stage with the caller; adding a stage that is already listed also throws, as it is
// found by its own id.
void TAnimationDef::AddStage(TAnimationStageDef* AStage) {
    if (AStage == nullptr) return;
    if (!FStages) throw Fw::Exception("TAnimationDef: Stages-List not assigned");
    if (FindStageById(AStage->Id()) != nullptr)
        throw Fw::Exception(Fw::Format("TAnimationDef: Stage with id %s already exists", AStage->Id()));
    if (!FStages->Contains(AStage)) FStages->Add(AStage);
}

TAnimationStageDef* TAnimationDef::FindStageById(std::string_view AId) const {
    if (!FStages) return nullptr;
    for (TAnimationStageDef* stage : *FStages)
        if (stage->Id() == AId) return stage;
    return nullptr;
}

double TAnimationDef::GetDurationInSeconds() const {
    double r = 0.0;
    if (FStages)
        for (TAnimationStageDef* stage : *FStages) r = std::max(r, static_cast<double>(stage->GetDurationInSeconds()));
    return r;
}

// Rounded up so that the last part of a millisecond is covered: 1.2345 s gives 1235 ms.
std::int64_t TAnimationDef::GetDurationInMilliseconds() const {
    return static_cast<std::int64_t>(std::ceil(GetDurationInSeconds() * 1000.0));
}

// Rounded up so that the tail of the animation gets a frame: 2.01 s at 30 frames a second is 60.3,
// hence 61 frames.
std::int32_t TAnimationDef::ComputeFrameCount(double ADurationInSeconds) const {
    const double frames = std::ceil(ADurationInSeconds * static_cast<double>(FFrameRate));
    // Tested before the cast, because converting a double outside the int32 range is undefined.
    // Written as a negation so that NaN, which fails both comparisons, throws too.
    if (!(frames >= -2147483648.0 && frames <= 2147483647.0))
        throw Fw::Exception(Fw::Format("invalid animation frame count for a duration of %s seconds",
                                       DefText::FormatFixed(ADurationInSeconds, 3)));
    return static_cast<std::int32_t>(frames);
}

std::int32_t TAnimationDef::ComputeFrameCountMS(std::int64_t ADurationInMS) const {
    return ComputeFrameCount(static_cast<double>(ADurationInMS) / 1000.0);
}

std::int32_t TAnimationDef::ComputeFrameCount() const { return ComputeFrameCount(GetDurationInSeconds()); }

// A new rate changes the frame count, so PrepareAnimationData runs at once; frames already baked
// for another count are lost.
void TAnimationDef::SetFrameRate(std::int32_t AValue) {
    if (AValue == FFrameRate) return;
    FFrameRate = AValue;
    PrepareAnimationData();
}

// Counts the definition and its stages; the baked frames in FBuffers are left out.
std::int64_t TAnimationDef::GetSize() const {
    std::int64_t r = TCustomDef::GetSize() + static_cast<std::int64_t>(sizeof(Fw::TObjectList<TAnimationStageDef>));
    if (FStages)
        for (TAnimationStageDef* stage : *FStages) r += stage->GetSize();
    return r;
}

std::unique_ptr<TJSONObject> TAnimationDef::ToJSON() const {
    auto r = TCustomDef::ToJSON();
    TJSONArray& a = r->AddArray("Stages");
    if (FStages)
        for (TAnimationStageDef* stage : *FStages) a.Add(stage->ToJSON());
    return r;
}

// Stages are added to those already present, so reading into a filled definition throws when an id
// repeats. Frame count and duration are not refreshed here; that is PrepareAnimationData's work.
void TAnimationDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TCustomDef::FromJSON(AModel, AValue);
    const TJSONValue* list = AValue.GetValue("Stages");
    if (list == nullptr) return;
    for (const auto& element : list->As<TJSONArray>()) {
        const TJSONObject& item = element->As<TJSONObject>();
        auto stage = std::make_unique<TAnimationStageDef>(this);
        stage->FromJSON(AModel, item);
        // AddStage may throw on a duplicate id, so the unique_ptr lets go only after it has
        // returned.
        AddStage(stage.get());
        stage.release();
    }
}

// ------------------------------------------------------------ unification

namespace {

// The lowest of the first six options wins: with options 2 and 4 set the order is 2. With none set
// it is 0.
std::uint32_t RotationOrderOf(TUnifyInterpolatorOptions AOptions) {
    for (std::uint32_t i = 0; i < 6; ++i)
        if (AOptions.Contains(static_cast<TUnifyInterpolatorOption>(i))) return i;
    return 0;
}

// Value, time and interpolation of one component for merged key k of N.
template <class TTrack, class T>
void TakeComponent(TTrack* ATrack, int AIndex, int ACount, T& AValue, float& ATime, TInterpolationType& AInterpolation) {
    // With as many keys as the merged track, key k is taken as it is, with its own time and
    // interpolation and no rounding from sampling.
    if (ATrack->KeyCount() == ACount) {
        const auto* key = ATrack->Keys().Items(AIndex);
        AValue = key->Value();
        ATime = key->Key();
        AInterpolation = key->Interpolation();
        return;
    }
    // Resampled: with a single merged key there is no position to sample.
    if (ACount < 2) return;
    // Spreads the merged keys evenly from 0 to 1: key 3 of 7 samples at 3 / 6 = 0.5.
    const float t = static_cast<float>(std::max(0.0, static_cast<double>(AIndex) / static_cast<double>(ACount - 1)));
    // Sampling works on copies, written back on success, so a failed sample leaves the caller's
    // defaults untouched.
    float time = ATime;
    TInterpolationType interpolation = AInterpolation;
    T value = AValue;
    if (ATrack->ComputeInterpolatedKey(t, time, interpolation, value)) {
        AValue = value;
        ATime = time;
        AInterpolation = interpolation;
    }
}

bool WithinBase(const TMatrix3D& A, const TMatrix3D& B) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (std::fabs(static_cast<double>(A.m[r][c]) - static_cast<double>(B.m[r][c])) > 1e-4) return false;
    return true;
}

}  // namespace

void TAnimationDef::UnifyInterpolators(TUnifyInterpolatorOptions AOptions,
                                       const TUnifyInterpolatorTransformationProc& ACallback) {
    if (!FStages) return;
    const std::uint32_t order = RotationOrderOf(AOptions);
    for (int i = 0; i < FStages->Count(); ++i) {
        TAnimationStageDef* stage = FStages->Items(i);
        // A stage that fails is logged and the loop goes on with the next one.
        try {
            UnifyStage(stage, order, ACallback);
        } catch (const Fw::Exception& e) {
            Fw::Log::d(Fw::Format("failed to unify stage interpolators: %s\r\n%s", stage->Id(), e.Message()));
        }
    }
}

void TAnimationDef::UnifyStage(TAnimationStageDef* AStage, std::uint32_t ARotationOrder,
                               const TUnifyInterpolatorTransformationProc& ACallback) {
    const TKeyUnifyFlags flags = AStage->KeyUnifyFlags();
    // The base stays the identity, and so changes nothing, when the keys are absolute or the
    // stage's reference is not a transform node.
    TMatrix3D base = TMatrix3D::Identity();
    auto* node = dynamic_cast<TTransformDef*>(AStage->Reference());
    if (!flags.Contains(TKeyUnifyFlag::AbsoluteKeyTransform) && node != nullptr)
        base = flags.Contains(TKeyUnifyFlag::EvaluateGlobalTransform) ? node->EvaluateGlobalTransformation()
                                                                       : node->Transform();

    TVector3DInterpolatorDef* vectorRotation = nullptr;
    TQuaternion3DInterpolatorDef* quaternionRotation = nullptr;
    TPoint3DInterpolatorDef* scale = nullptr;
    TPoint3DInterpolatorDef* position = nullptr;
    TPoint3DInterpolatorDef* eulerRotation = nullptr;
    float duration = 0.0f;
    bool any = false;
    // A track is recognised by its type and its path together. If two tracks fill the same role
    // the later one is used, and the earlier stays in the stage. Tracks with other paths are
    // neither merged nor removed, and their duration does not count.
    for (TCustomDef* track : AStage->Interpolators()) {
        TCustomInterpolatorDef* classified = nullptr;
        if (auto* v = dynamic_cast<TVector3DInterpolatorDef*>(track); v && v->Path() == "RotationAngle.Vector") {
            vectorRotation = v;
            classified = v;
        } else if (auto* q = dynamic_cast<TQuaternion3DInterpolatorDef*>(track); q && q->Path() == "Quaternion") {
            quaternionRotation = q;
            classified = q;
        } else if (auto* p = dynamic_cast<TPoint3DInterpolatorDef*>(track)) {
            if (p->Path() == "Scale.Point") scale = p;
            else if (p->Path() == "Position.Point") position = p;
            else if (p->Path() == "RotationAngle.Point") eulerRotation = p;
            else p = nullptr;
            classified = p;
        }
        if (classified == nullptr) continue;
        // The merged track lasts as long as its longest source, so a short
        // animation keeps its speed.
        if (!any || classified->Duration() > duration) duration = classified->Duration();
        any = true;
    }
    if (!any) return;
    // A duration of zero or less, or NaN, becomes one second.
    if (!(duration > 0.0f)) duration = 1.0f;

    // The number of merged keys comes from one track, by rank and not by size: rotation, then
    // position, then scale. With 10 rotation keys and 30 position keys the result has 10, and
    // position is sampled at 10 places. The last branch can use scale unchecked, since at least
    // one role was filled.
    int count = 0;
    if (vectorRotation) count = vectorRotation->KeyCount();
    else if (quaternionRotation) count = quaternionRotation->KeyCount();
    else if (eulerRotation) count = eulerRotation->KeyCount();
    else if (position) count = position->KeyCount();
    else count = scale->KeyCount();

    auto merged = std::make_unique<TTransformationInterpolatorDef>(AStage);
    // The count is read before the merged track joins the list: a stage "walk" with three tracks
    // gives "walk_transform_merged_3".
    merged->SetId(Fw::Format("%s_transform_merged_%d", AStage->Id(), AStage->Interpolators().Count()));
    merged->SetDuration(duration);
    // Kept because release() empties the unique_ptr; the stage owns the track from here on.
    TTransformationInterpolatorDef* track = merged.get();
    AStage->AddInterpolator(merged.release());

    const bool hasRotation = vectorRotation || quaternionRotation || eulerRotation;
    for (int k = 0; k < count; ++k) {
        // Neutral starting values, so a component without a track leaves the product unchanged.
        TMatrix3D s = TMatrix3D::CreateScaling({1.0f, 1.0f, 1.0f});
        TMatrix3D r = TMatrix3D::Identity();
        TMatrix3D t = TMatrix3D::CreateTranslation({0.0f, 0.0f, 0.0f});
        float rotationTime = 0.0f, positionTime = 0.0f, scaleTime = 0.0f;
        auto rotationInterpolation = TInterpolationType::Linear;
        auto positionInterpolation = TInterpolationType::Linear;
        auto scaleInterpolation = TInterpolationType::Linear;

        if (vectorRotation) {
            TVector3D v{0.0f, 0.0f, 0.0f, 0.0f};
            TakeComponent(vectorRotation, k, count, v, rotationTime, rotationInterpolation);
            // The four numbers go in just where the branch below passes the imaginary parts and
            // the real part, so this track holds quaternions, not angles.
            r = TQuaternion3D::Create(v.X, v.Y, v.Z, v.W).ToMatrix3D();
        } else if (quaternionRotation) {
            TQuaternion3D q = TQuaternion3D::Identity();
            TakeComponent(quaternionRotation, k, count, q, rotationTime, rotationInterpolation);
            r = TQuaternion3D::Create(q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart).ToMatrix3D();
        } else if (eulerRotation) {
            TPoint3D angles{0.0f, 0.0f, 0.0f};
            TakeComponent(eulerRotation, k, count, angles, rotationTime, rotationInterpolation);
            // The rotation order matters for Euler angles only; the other two rotation branches do
            // not use it.
            r = Matrix3x3ToMatrix3D(EulerToRotationMatrix(angles, ARotationOrder));
        }
        if (position) {
            TPoint3D p{0.0f, 0.0f, 0.0f};
            TakeComponent(position, k, count, p, positionTime, positionInterpolation);
            t = TMatrix3D::CreateTranslation(p);
        }
        if (scale) {
            TPoint3D p{1.0f, 1.0f, 1.0f};
            TakeComponent(scale, k, count, p, scaleTime, scaleInterpolation);
            s = TMatrix3D::CreateScaling(p);
        }

        // The merged key takes the latest of its components' times: rotation at 0.50 and position
        // at 0.52 give 0.52. Interpolation is not compared: the last component present decides, so
        // scale overrides position, and position overrides rotation.
        float keyTime = -1.0f;
        auto interpolation = TInterpolationType::Linear;
        if (hasRotation) {
            keyTime = std::max(keyTime, rotationTime);
            interpolation = rotationInterpolation;
        }
        if (position) {
            keyTime = std::max(keyTime, positionTime);
            interpolation = positionInterpolation;
        }
        if (scale) {
            keyTime = std::max(keyTime, scaleTime);
            interpolation = scaleInterpolation;
        }

        TMatrix3D m = s * r * t;
        // The callback gets the plain product, before the inverse and the base are applied.
        if (ACallback) ACallback(AStage, keyTime, m, interpolation);
        if (flags.Contains(TKeyUnifyFlag::InverseTransform)) m = m.Inverse();
        // Decided once, at the first key and after any inversion: if that key already equals the
        // base within 1e-4 per element, the keys contain the base, and the identity replaces it
        // for this and all later keys so that it is not applied twice.
        if (flags.Contains(TKeyUnifyFlag::EqualBaseTransformCheck) && k == 0 && WithinBase(m, base))
            base = TMatrix3D::Identity();
        // The flag chooses the side on which the base is multiplied; the base itself is not
        // inverted here.
        m = flags.Contains(TKeyUnifyFlag::InverseBaseTransform) ? base * m : m * base;
        track->AddKey(keyTime, m, interpolation);
    }

    // The sources go last, because each key of the loop above reads them. A stage that throws
    // before this point still has them.
    for (TCustomDef* role : std::initializer_list<TCustomDef*>{scale, position, vectorRotation, quaternionRotation,
                                                                eulerRotation})
        if (role != nullptr) AStage->Interpolators().Remove(role);
}

// ------------------------------------------------------------ baking

void TAnimationDef::PrepareAnimationData() {
    Fw::TMonitorLock lock(*FLock);
    FDuration = GetDurationInSeconds();
    FFrameCount = ComputeFrameCount(FDuration);
    if (!FBuffers) return;
    bool differs = false;
    // A negative count is compared as 0, matching the clamp in SetFrameCount.
    for (auto& pair : *FBuffers)
        if (pair.Value->Frames().size() != static_cast<std::size_t>(std::max(FFrameCount, 0))) differs = true;
    if (differs && FBufferingState.load() != TAnimationBufferingState::None) {
        // Frames baked for another count are worthless: drop them and let the
        // animation be baked again.
        FBuffers->Clear();
        FBufferingState = TAnimationBufferingState::None;
        return;
    }
    // Reached when the counts agree or no bake has begun. Buffers of the right size return early
    // and keep their frames; the others are resized.
    for (auto& pair : *FBuffers) pair.Value->SetFrameCount(FFrameCount);
}

void TAnimationDef::Cache(IAnimationCaching* ACache) {
    // The driver's callbacks may free the definition (with the model that
    // owns it): the lock is released after the bake, also then, and nothing
    // of the definition is read after it.
    const std::shared_ptr<Fw::TObjectMonitor> monitor = FLock;
    // Locals are destroyed in reverse order, so the lock is released while the shared pointer
    // above still keeps the monitor alive.
    Fw::TMonitorLock lock(*monitor);
    if (ACache == nullptr) throw Fw::EInvalidCast();
    // Stored before Execute, so the flags are already in place during the bake.
    FCachingFlags = ACache->Flags();
    ACache->Execute(this);
}

// Clearing the dictionary frees the buffers with their frames, so a buffer obtained from
// StartCaching must not be used afterwards.
void TAnimationDef::CancelCaching() {
    Fw::TMonitorLock lock(*FLock);
    if (FBuffers) FBuffers->Clear();
    FBufferingState = TAnimationBufferingState::None;
}

void TAnimationDef::InitializeCaching(TMeshDef* AMesh) {
    if (AMesh == nullptr) return;
    {
        // The recursion below enters this method again while the lock is held, so the monitor must
        // let the same thread take it more than once.
        Fw::TMonitorLock lock(*FLock);
        if (!FBuffers) FBuffers = std::make_unique<TBufferDictionary>(true);
        // A model gets no buffer of its own; the meshes below it do.
        if (dynamic_cast<TModelDef*>(AMesh) == nullptr) {
            // A mesh can be registered once per round. Before a second round the buffers have to
            // be cleared, as CancelCaching does.
            if (FBuffers->ContainsKey(AMesh)) throw Fw::EListError("Duplicates not allowed");
            auto buffer = std::make_unique<TAnimationBuffer>(AMesh, this);
            buffer->FBufferedFrames = 0;
            // The size comes from FFrameCount, so PrepareAnimationData must have run after the
            // last change to stages or rate.
            buffer->SetFrameCount(FFrameCount);
            FBuffers->Add(AMesh, buffer.get());
            buffer.release();
        }
        AMesh->Traverse(false, [this](TTransformDef*, int, TTransformDef* AChild) {
            if (auto* mesh = dynamic_cast<TMeshDef*>(AChild)) InitializeCaching(mesh);
            return true;
        });
    }
    FBufferingState = TAnimationBufferingState::Started;
}

// Null tells the driver that there is nothing to bake for this mesh: the animation is already
// Ready, InitializeCaching has not run, or the mesh was not registered.
TAnimationBuffer* TAnimationDef::StartCaching(TMeshDef* AMesh) {
    Fw::TMonitorLock lock(*FLock);
    if (FBufferingState.load() == TAnimationBufferingState::Ready || !FBuffers) return nullptr;
    TAnimationBuffer* r = nullptr;
    return FBuffers->TryGetValue(AMesh, r) ? r : nullptr;
}

void TAnimationDef::CacheFrame(TAnimationBuffer* ABuffer, const Fw::TVertexBuffer* AVertices,
                               const Fw::TIndexBuffer* AIndices, TAnimationCachingFlags AFlags) {
    Fw::TMonitorLock lock(*FLock);
    if (ABuffer == nullptr || AVertices == nullptr || AIndices == nullptr) return;
    // Taken after the definition's lock, the same order as in GetNextCacheFrame; the reverse order
    // could deadlock.
    Fw::TMonitorLock bufferLock(ABuffer->FLock);
    const std::int32_t index = ABuffer->FBufferedFrames;
    // A call beyond the last frame stores nothing and reports Cached.
    if (index >= FFrameCount || static_cast<std::size_t>(index) >= ABuffer->FFrames.size()) {
        FBufferingState = TAnimationBufferingState::Cached;
        return;
    }
    FBufferingState = TAnimationBufferingState::Caching;
    const TAnimationFrameOps& ops = RequireFrameOps();
    TMeshBufferObject* frame = ABuffer->FFrames[static_cast<std::size_t>(index)];
    const bool positions = AFlags.Contains(TAnimationCachingFlag::VertexPosition);
    if (AFlags.Contains(TAnimationCachingFlag::Compressed)) {
        std::unique_ptr<Fw::TMemoryStream> stream =
            positions ? CompressFramePositions(*AVertices)
                      : CompressFrameData(AVertices->Buffer(), static_cast<std::int64_t>(AVertices->Size()));
        ops.SetCompressed(frame, positions ? MeshBufferComponentVertex : MeshBufferComponentAll, stream.release());
    } else {
        ops.PushData(frame, positions ? MeshBufferComponentVertex : MeshBufferComponentAll, AVertices);
    }
    // Counted after the data is stored, so if storing throws, the next call fills the same frame
    // again.
    ABuffer->FBufferedFrames = index + 1;
    // With 60 frames, the call that fills index 59 raises the count to 60 and sets Cached. The
    // next mesh's first frame sets the state back to Caching, so Cached does not mean that all
    // meshes are done.
    if (ABuffer->FBufferedFrames >= FFrameCount) FBufferingState = TAnimationBufferingState::Cached;
}

void TAnimationDef::StopCaching(TAnimationBuffer* ABuffer) {
    Fw::TMonitorLock lock(*FLock);
    if (ABuffer != nullptr) ABuffer->SetIsBuffered(true);
}

// From here on GetNextCacheFrame delivers frames and StartCaching answers null.
void TAnimationDef::FinalizeCaching() { FBufferingState = TAnimationBufferingState::Ready; }

// Null means that no baked frame is available: the bake is not Ready, the mesh has no buffer, or
// the buffer holds no frames. The frame still belongs to the buffer and is gone once the frames
// are dropped, for example by CancelCaching.
TMeshBufferObject* TAnimationDef::GetNextCacheFrame(TMeshDef* AMesh, std::int32_t AFrame) {
    Fw::TMonitorLock lock(*FLock);
    try {
        if (FBufferingState.load() != TAnimationBufferingState::Ready || !FBuffers) return nullptr;
        TAnimationBuffer* buffer = nullptr;
        if (!FBuffers->TryGetValue(AMesh, buffer) || buffer == nullptr) return nullptr;
        Fw::TMonitorLock bufferLock(buffer->FLock);
        const auto& frames = buffer->FFrames;
        // An index outside the range falls back to the first frame: with 60 frames, index 60 or -1
        // gives frame 0.
        if (AFrame < 0 || static_cast<std::size_t>(AFrame) >= frames.size())
            return frames.empty() ? nullptr : frames.front();
        return frames[static_cast<std::size_t>(AFrame)];
    } catch (const Fw::Exception& e) {
        Fw::Log::d("GetNextCacheFrame failed - " + e.Message());
        throw;
    }
}

}  // namespace Tavolin
