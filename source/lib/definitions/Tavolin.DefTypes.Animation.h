#pragma once
// Animations of a model: an animation is made of stages, each animating one
// node of the model through its key-frame tracks. An animation can merge the
// position, rotation and scale tracks of each stage into one whole-transform
// track, and can be baked: played once, frame by frame, keeping the vertex
// data of every animated mesh per frame in GPU mesh buffer objects.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/graphics/VertexBuffer.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/SyncObjs.h"
#include "lib/definitions/Tavolin.DefTypes.Interpolator.h"

namespace Fw {
class TComponent;
}

namespace Tavolin {

class TAnimationDef;
class TMeshDef;
class TMeshBufferObject;

// ---------------------------------------------------------------------------
// Stages

// How UnifyInterpolators places merged keys relative to the node.
enum class TKeyUnifyFlag : std::uint8_t {
    AbsoluteKeyTransform,     // the keys are absolute: no base transform
    EqualBaseTransformCheck,  // a first key equal to the base drops the base for the stage
    InverseTransform,         // each merged key is inverted before the base is applied
    InverseBaseTransform,     // base x key instead of key x base
    EvaluateGlobalTransform   // the base is the node's global transformation
};
using TKeyUnifyFlags = Fw::TSet<TKeyUnifyFlag>;

class TAnimationStageDef : public TCustomDef {
    TAVOLIN_DEF_CLASS(TAnimationStageDef)
public:
    explicit TAnimationStageDef(TAnimationDef* AAnimation);
    ~TAnimationStageDef() override;

    TAnimationDef* Animation() const { return FAnimation; }
    // The animated node (a joint or a transform node of the model).
    TCustomDef* Reference() const { return FReference; }
    virtual void SetReference(TCustomDef* AValue) { FReference = AValue; }
    Fw::TObjectList<TCustomDef>& Interpolators() { return *FInterpolators; }
    const Fw::TObjectList<TCustomDef>& Interpolators() const { return *FInterpolators; }
    TKeyUnifyFlags KeyUnifyFlags() const { return FKeyUnifyFlags; }
    void SetKeyUnifyFlags(TKeyUnifyFlags AValue) { FKeyUnifyFlags = AValue; }

    // Takes ownership.
    virtual void AddInterpolator(TCustomDef* AInter);
    virtual TCustomDef* FindInterpolatorById(std::string_view AName) const;
    // The longest duration among the stage's tracks; 0 without tracks.
    float GetDurationInSeconds() const;

    std::int64_t GetSize() const override;
    std::unique_ptr<TJSONObject> ToJSON() const override;
    // Any failure becomes "failed to load animation stage %s - %s".
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;

private:
    void ReadStage(TModelDef* AModel, const TJSONObject& AValue);

    TAnimationDef* FAnimation;
    TCustomDef* FReference = nullptr;
    std::unique_ptr<Fw::TObjectList<TCustomDef>> FInterpolators;
    TKeyUnifyFlags FKeyUnifyFlags;
};

// ---------------------------------------------------------------------------
// Baking vocabulary

enum class TAnimationCachingFlag : std::uint8_t { AllAttributes, Compressed, VertexPosition };
using TAnimationCachingFlags = Fw::TSet<TAnimationCachingFlag>;

enum class TAnimationBufferingState : std::uint8_t { None, Started, Caching, Cached, Ready };

// The scene graph's caching driver: it poses and skins the model frame by
// frame and calls the baking steps of the animation (InitializeCaching,
// StartCaching, CacheFrame, StopCaching, FinalizeCaching).
class IAnimationCaching {
public:
    virtual ~IAnimationCaching() = default;
    virtual TAnimationCachingFlags Flags() const = 0;
    virtual void Execute(TAnimationDef* AAnimDef) = 0;
};

// Creates the driver for one model definition (AModel: the model control
// to pose, or null for a temporary one). The scene graph installs it at its
// start-up.
using TAnimationCachingFactory =
    std::function<std::unique_ptr<IAnimationCaching>(TModelDef* ADef, TAnimationCachingFlags AFlags,
                                                     Fw::TComponent* AModel)>;
// Returns the previous factory.
TAnimationCachingFactory SetAnimationCachingFactory(TAnimationCachingFactory AFactory);
const TAnimationCachingFactory& AnimationCachingFactory();

// How baked frames are made and filled: by default as the context's mesh
// buffer objects; tests without a GL context install their own. Components
// are the mesh buffer's component ordinals (0 Vertex ... 15 Tangent, 16 All).
struct TAnimationFrameOps {
    // A new, empty frame drawing what it lacks from AStaticBuffer (may be null).
    TMeshBufferObject* (*Create)(TMeshBufferObject* AStaticBuffer);
    // Uploads the vertex buffer's whole data block under the component.
    void (*PushData)(TMeshBufferObject* AFrame, std::uint8_t AComponent, const Fw::TVertexBuffer* AVertices);
    // Stores a compressed copy under the component; the frame takes AStream over.
    void (*SetCompressed)(TMeshBufferObject* AFrame, std::uint8_t AComponent, Fw::TMemoryStream* AStream);
    void (*Free)(TMeshBufferObject* AFrame);
};
inline constexpr std::uint8_t MeshBufferComponentVertex = 0;
inline constexpr std::uint8_t MeshBufferComponentAll = 16;
// Installs the operations (null restores the mesh buffer objects); returns
// the previous ones.
const TAnimationFrameOps* SetAnimationFrameOps(const TAnimationFrameOps* AOps);
const TAnimationFrameOps* AnimationFrameOps();

// The zlib stream, at the maximum level, of the positions of every vertex
// (12 bytes each, in vertex order; the whole block when the vertex size is
// 12). The caller owns the stream.
std::unique_ptr<Fw::TMemoryStream> CompressFramePositions(const Fw::TVertexBuffer& ABuffer);
// The zlib stream, at the maximum level, of ASize bytes.
std::unique_ptr<Fw::TMemoryStream> CompressFrameData(const void* AData, std::int64_t ASize);

// The baked frames of one mesh in one animation.
class TAnimationBuffer {
public:
    TAnimationBuffer(TMeshDef* AMesh, TAnimationDef* AAnim);
    virtual ~TAnimationBuffer();
    TAnimationBuffer(const TAnimationBuffer&) = delete;
    TAnimationBuffer& operator=(const TAnimationBuffer&) = delete;

    TMeshDef* Mesh() const { return FMesh; }
    TAnimationDef* Animation() const { return FAnimation; }
    // One mesh buffer object per frame, in frame order.
    const std::vector<TMeshBufferObject*>& Frames() const { return FFrames; }
    std::int32_t BufferedFrames() const { return FBufferedFrames; }
    bool IsBuffered() const { return FIsBuffered; }
    void SetIsBuffered(bool AValue) { FIsBuffered = AValue; }

    // Another count empties the buffer and gives it that many fresh frames.
    void SetFrameCount(std::int32_t AFrameCount);

    Fw::TObjectMonitor& Monitor() { return FLock; }

private:
    friend class TAnimationDef;
    void FreeFrames();

    TMeshDef* FMesh;
    TAnimationDef* FAnimation;
    std::atomic<bool> FIsBuffered{false};
    std::vector<TMeshBufferObject*> FFrames;
    std::int32_t FBufferedFrames = 0;
    Fw::TObjectMonitor FLock;
};

// ---------------------------------------------------------------------------
// Animations

enum class TUnifyInterpolatorOption : std::uint8_t { EulerXYZ, EulerYXZ, EulerZXY, EulerZYX, EulerYZX, EulerXZY };
using TUnifyInterpolatorOptions = Fw::TSet<TUnifyInterpolatorOption>;
// Called once per merged key; time, matrix and interpolation may be changed.
using TUnifyInterpolatorTransformationProc = std::function<void(
    TAnimationStageDef* AStage, float& AKey, TMatrix3D& AMatrix, TInterpolationType& AInterpolation)>;

class TAnimationDef : public TCustomDef {
    TAVOLIN_DEF_CLASS(TAnimationDef)
public:
    using TBufferDictionary = Fw::TObjectDictionary<TMeshDef*, TAnimationBuffer>;

    explicit TAnimationDef(TModelDef* AModel);
    ~TAnimationDef() override;

    TModelDef* Model() const { return FModel; }
    Fw::TObjectList<TAnimationStageDef>* Stages() const { return FStages.get(); }
    // Null until the first InitializeCaching.
    TBufferDictionary* Buffers() const { return FBuffers.get(); }
    TAnimationBufferingState BufferingState() const { return FBufferingState.load(); }
    std::int32_t FrameCount() const { return FFrameCount; }
    double Duration() const { return FDuration; }
    TAnimationCachingFlags CachingFlags() const { return FCachingFlags; }
    std::int32_t FrameRate() const { return FFrameRate; }
    // Another rate recomputes duration and frame count (PrepareAnimationData).
    void SetFrameRate(std::int32_t AValue);
    bool GetIsCached() const { return BufferingState() != TAnimationBufferingState::None; }
    bool GetIsCacheable() const { return !FCachingFlags.Empty(); }
    bool IsCached() const { return GetIsCached(); }
    bool IsCacheable() const { return GetIsCacheable(); }

    // Raises "TAnimationDef: Stage with id %s already exists" for a second
    // stage of the same id; takes ownership otherwise.
    void AddStage(TAnimationStageDef* AStage);
    TAnimationStageDef* FindStageById(std::string_view AId) const;
    double GetDurationInSeconds() const;
    std::int64_t GetDurationInMilliseconds() const;
    // Ceiling of duration x frame rate.
    std::int32_t ComputeFrameCount(double ADurationInSeconds) const;
    std::int32_t ComputeFrameCountMS(std::int64_t ADurationInMS) const;
    std::int32_t ComputeFrameCount() const;

    // Merges the position, rotation and scale tracks of every stage into one
    // whole-transform track; a stage that fails is logged and left.
    virtual void UnifyInterpolators(TUnifyInterpolatorOptions AOptions,
                                    const TUnifyInterpolatorTransformationProc& ACallback);

    // ---- baking
    // Duration and frame count; every buffer gets that frame count. When the
    // count changes after a bake, the baked frames are dropped and the
    // animation returns to None, so that it is baked again.
    void PrepareAnimationData();
    // Runs a bake with the driver, under the animation's lock for its whole run.
    void Cache(IAnimationCaching* ACache);
    // Buffers for AMesh (unless it is a model) and every mesh below it.
    void InitializeCaching(TMeshDef* AMesh);
    TAnimationBuffer* StartCaching(TMeshDef* AMesh);
    void CacheFrame(TAnimationBuffer* ABuffer, const Fw::TVertexBuffer* AVertices, const Fw::TIndexBuffer* AIndices,
                    TAnimationCachingFlags AFlags);
    void StopCaching(TAnimationBuffer* ABuffer);
    void FinalizeCaching();
    // A bake ended before its end (its model went): the frames stored so far
    // are dropped and the animation is None again, to be baked anew.
    void CancelCaching();
    // The stored frame to draw; none before the bake is finished.
    TMeshBufferObject* GetNextCacheFrame(TMeshDef* AMesh, std::int32_t AFrame);

    Fw::TObjectMonitor& Monitor() { return *FLock; }

    std::int64_t GetSize() const override;
    std::unique_ptr<TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;

private:
    void UnifyStage(TAnimationStageDef* AStage, std::uint32_t ARotationOrder,
                    const TUnifyInterpolatorTransformationProc& ACallback);

    TModelDef* FModel;
    std::unique_ptr<Fw::TObjectList<TAnimationStageDef>> FStages;
    TAnimationCachingFlags FCachingFlags;
    std::atomic<TAnimationBufferingState> FBufferingState{TAnimationBufferingState::None};
    std::unique_ptr<TBufferDictionary> FBuffers;
    std::int32_t FFrameRate = 60;
    std::int32_t FFrameCount = 0;
    double FDuration = 0.0;
    // Shared with a running bake, which may outlive the definition (a
    // callback of the bake that frees it).
    const std::shared_ptr<Fw::TObjectMonitor> FLock = std::make_shared<Fw::TObjectMonitor>();
};

}  // namespace Tavolin
