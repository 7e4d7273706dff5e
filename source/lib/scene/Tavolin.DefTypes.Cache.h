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

class TAnimationCaching : public Fw::TComponent, public IAnimationCaching {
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
    void BeginFrame(int ACurrent, int ATotal);
    // Stores the frame of every mesh.
    void EndFrame(int ACurrent, int ATotal);

    TOnAnimationNotify OnBeginAnimation;
    TOnAnimationNotify OnEndAnimation;
    TOnAnimationFrameNotifiy OnBeginFrame;
    TOnAnimationFrameNotifiy OnEndFrame;
    TOnAnimationCachedNotify OnCached;

    static void RegisterClass();

private:
    // The finishing step: interpolators back at time 0, position buffers
    // freed, the definition Ready.
    void Finish();
    void ResetInterpolators();
    template <class F>
    void VisitMeshes(TTavolinMesh* AMesh, const F& AVisit);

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
};

namespace DefTypesCache {
// Registers the class and installs the caching driver (and removes both).
void Initialize();
void Finalize();
}  // namespace DefTypesCache

}  // namespace Tavolin
