#pragma once
// Baking a model's animations: each animation is played once, frame by
// frame, outside the animation timer; the armatures skin the meshes for
// every frame and the animation definition stores the positions of every
// mesh per frame (compressed on request). Afterwards meshes draw the stored
// frame that matches the clip's time and the armatures no longer skin.
//
// Installed at start-up as the model definitions' caching driver.

#include <functional>
#include <map>
#include <memory>

#include "framework/core/Classes.h"
#include "framework/core/ComponentRef.h"
#include "framework/graphics/VertexBuffer.h"
#include "lib/definitions/Tavolin.DefTypes.Animation.h"

namespace Tavolin {

class TModelDef;
class TTavolinMesh;
class TTavolinModel;

enum class TAnimationCachingState : std::uint8_t { Started, Finished };

using TOnAnimationNotify =
    std::function<void(TAnimationDef* ADef, Fw::TObject* AInstance, TAnimationCachingState AState)>;
using TOnAnimationFrameNotifiy =
    std::function<void(TAnimationDef* ADef, Fw::TObject* AInstance, int ACurrent, int ATotal)>;
using TOnAnimationCachedNotify =
    std::function<void(TAnimationDef* ADef, Fw::TObject* AInstance, int AFrame, TAnimationBuffer* ABuffer)>;

// The callbacks run through one helper (Raise), with the driver, the model
// and the clip held: a callback may free the driver, the model (which may
// own the definition being baked), what the model lies under, or the model's
// definition (freeing the model cancels a long load). The bake then ends at
// once: no further callback, nothing of what went is read, the animation
// timer gets its state back, and a definition that stays is not baked (None,
// without frames), to be baked anew.
class TAnimationCaching : public Fw::TComponent, public IAnimationCaching, private IModelDefUser {
    FW_CLASS(TAnimationCaching, Fw::TComponent)
public:
    // A component without owner. AModel must be a model (or null: a
    // temporary model is built from ADef and freed with the component);
    // flags without VertexPosition are refused.
    TAnimationCaching(TModelDef* ADef, TAnimationCachingFlags AFlags, Fw::TComponent* AModel);
    ~TAnimationCaching() override;

    TAnimationCachingFlags Flags() const override { return FFlags; }
    Fw::TComponent* Model() const { return FModel; }
    bool IsModelTemp() const { return FIsModelTemp; }
    double FrameTime() const { return FFrameTime; }
    double TotalTime() const { return FTotalTime; }

    // Bakes every frame of one animation of the model.
    void Execute(TAnimationDef* AAnimDef) override;
    // False once the bake ended (see above).
    bool BeginFrame(int ACurrent, int ATotal);
    // Stores the frame of every mesh; false once the bake ended.
    bool EndFrame(int ACurrent, int ATotal);
    // A callback of the running bake freed what it works on.
    bool Ended() const;

    TOnAnimationNotify OnBeginAnimation;
    TOnAnimationNotify OnEndAnimation;
    TOnAnimationFrameNotifiy OnBeginFrame;
    TOnAnimationFrameNotifiy OnEndFrame;
    TOnAnimationCachedNotify OnCached;

    static void RegisterClass();

private:
    // What a running bake holds, and the definition it watches.
    struct TRun;
    // Runs a callback of the bake (when set); false when the bake ended,
    // before or in it.
    template <class F, class... A>
    bool Raise(const F& ACallback, A&&... AArgs);
    void ModelDefGoing(TModelDef* ADef) override;
    // The clip (or the model it lies under) went.
    bool ClipGone() const;
    // The finishing step: interpolators back at time 0, position buffers
    // freed, the definition Ready (or None again when the bake ended).
    void Finish();
    void ResetInterpolators();
    // False when the visit stopped (AVisit answered false).
    template <class F>
    bool VisitMeshes(TTavolinMesh* AMesh, const F& AVisit);

    TModelDef* FModelDef = nullptr;
    TAnimationDef* FAnimDef = nullptr;
    TAnimationCachingFlags FFlags;
    // The model baked (made here when FIsModelTemp) and the clip of the
    // bake under way: the events raised meanwhile may free them.
    Fw::TComponentRef<Fw::TComponent, "Model"> FModel{this};
    bool FIsModelTemp = false;
    Fw::TComponentRef<Fw::TComponent, "Animation"> FAnimation{this};
    double FLastTime = 0;
    double FTotalTime = 0;
    double FFrameTime = 0;
    // The position-only output buffers of one bake, by mesh definition.
    std::map<const TMeshDef*, std::unique_ptr<Fw::TVertexBuffer>> FMeshBuffers;
    // The bake under way (null between bakes).
    TRun* FRun = nullptr;
};

namespace DefTypesCache {
// Registers the class and installs the caching driver (and removes both).
void Initialize();
void Finalize();
}  // namespace DefTypesCache

}  // namespace Tavolin
