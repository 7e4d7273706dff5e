/*
 * Bakes animation clips into stored vertex positions by stepping a model through a clip frame by
 * frame with the animation timer switched off. The installed factory wraps a TAnimationCaching in
 * a handle. Its Execute copies the mesh positions into buffers, then for each frame advances the
 * interpolators, lets the armatures skin into those buffers and has EndFrame store the result;
 * Finish closes or cancels the definition. Callbacks may free the objects in use, so Execute keeps
 * a TRun on its stack, reachable through FRun while the bake lasts, and Ended reads it to tell
 * whether work may go on.
 */
#include "lib/scene/Tavolin.DefTypes.Cache.h"

#include <cmath>

#include "framework/core/ClassBuilder.h"
#include "framework/rtl/Format.h"
#include "lib/definitions/Tavolin.DefTypes.Mesh.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/scene/Tavolin.Animation.h"
#include "lib/scene/Tavolin.Armature.h"
#include "lib/scene/Tavolin.Mesh.h"
#include "lib/scene/Tavolin.Model.h"

namespace Tavolin {

namespace {

// Longest bake accepted: ten minutes at 60 frames a second.
constexpr double MaxBakeFrames = 36000.0;

// The component behind the model definitions' driver interface.
class TCachingHandle : public IAnimationCaching {
public:
    explicit TCachingHandle(TAnimationCaching* ACaching) : FCaching(ACaching) {}
    TAnimationCachingFlags Flags() const override { return FCaching->Flags(); }
    void Execute(TAnimationDef* AAnimDef) override { FCaching->Execute(AAnimDef); }

private:
    Fw::TObjectPtr<TAnimationCaching> FCaching;
};

}  // namespace

TAnimationCaching::TAnimationCaching(TModelDef* ADef, TAnimationCachingFlags AFlags, Fw::TComponent* AModel)
    : Fw::TComponent(nullptr), FModelDef(ADef), FFlags(AFlags) {
    // Both checks come before the temporary model is made, so a refusal leaves nothing to free. A
    // null AModel passes the first one and leads to the temporary model below.
    if (AModel != nullptr && dynamic_cast<TTavolinModel*>(AModel) == nullptr)
        throw Fw::Exception("failed to cache model animations - model not a valid TTavolinModel");
    // Only positions are baked: other flag sets would mark clips baked
    // without frames and silently stop their skinning.
    if (!AFlags.Contains(TAnimationCachingFlag::VertexPosition))
        throw Fw::Exception("failed to cache model animations - caching flags without VertexPosition");
    if (AModel == nullptr) {
        auto* model = Fw::Create<TTavolinModel>(nullptr);
        FModel = model;
        FIsModelTemp = true;
        try {
            // The definition stays with its owner.
            const bool standalone = ADef != nullptr && ADef->IsStandalone();
            // The flag is raised just for the load and put back on both ways out, so the caller
            // finds its definition as it was.
            if (ADef != nullptr) ADef->SetIsStandalone(true);
            try {
                model->LoadFromDefinition(ADef);
            } catch (...) {
                if (ADef != nullptr) ADef->SetIsStandalone(standalone);
                throw;
            }
            if (ADef != nullptr) ADef->SetIsStandalone(standalone);
        } catch (...) {
            // A constructor that throws gets no destructor call, so the half-loaded model has to
            // be freed here.
            model->Free();
            FModel = nullptr;
            throw;
        }
    } else {
        FModel = AModel;
    }
}

// A model passed in by the caller is left alone; only one made by the constructor is freed.
TAnimationCaching::~TAnimationCaching() {
    FMeshBuffers.clear();
    if (FIsModelTemp && FModel != nullptr) {
        auto* model = static_cast<TTavolinModel*>(FModel.Get());
        FModel = nullptr;
        // The definition belongs to its owner, not to the temporary model.
        if (auto* def = dynamic_cast<TModelDef*>(model->Def())) {
            const bool standalone = def->IsStandalone();
            // The flag must be set before Free, because def is used again afterwards to get its
            // old value back.
            def->SetIsStandalone(true);
            model->Free();
            def->SetIsStandalone(standalone);
        } else {
            model->Free();
        }
    }
}

// What a running bake holds: the driver, the model and the clip (the clip
// lies under the model). The definition being baked is watched through its
// model definition's users.
struct TAnimationCaching::TRun {
    // These point to holds on the stack of Execute, so a TRun is valid no longer than that call.
    const Fw::TComponent::THold* Self;
    const Fw::TComponent::THold* Model;
    const Fw::TComponent::THold* Clip = nullptr;
    TModelDef* Watched = nullptr;
    bool DefGone = false;
};

// With no bake under way the answer is false, so BeginFrame and EndFrame are not blocked outside
// Execute.
bool TAnimationCaching::Ended() const {
    return FRun != nullptr && (FRun->DefGone || FRun->Self->Gone() || FRun->Model->Gone() ||
                               (FRun->Clip != nullptr && FRun->Clip->Gone()));
}

template <class F, class... A>
bool TAnimationCaching::Raise(const F& ACallback, A&&... AArgs) {
    // Tested before the callback, so that none runs after the end, and again after it, because the
    // callback itself may have ended the bake. An unset callback counts as run.
    if (Ended()) return false;
    if (ACallback) ACallback(std::forward<A>(AArgs)...);
    return !Ended();
}

void TAnimationCaching::ModelDefGoing(TModelDef* ADef) {
    if (FRun != nullptr && FRun->Watched == ADef) {
        FRun->DefGone = true;
        // Cleared so that the TWatch destructor does not unregister from a definition that is
        // going away.
        FRun->Watched = nullptr;
    }
}

// Goes depth first, a mesh before its sub-meshes. A null mesh counts as a completed visit.
template <class F>
bool TAnimationCaching::VisitMeshes(TTavolinMesh* AMesh, const F& AVisit) {
    if (AMesh == nullptr) return true;
    if (!AVisit(AMesh)) return false;
    // A copy of the list, since a callback inside the visit may change the tree while it is being
    // walked.
    const std::vector<TTavolinMesh*> subs = AMesh->Meshes().ToVector();
    for (TTavolinMesh* sub : subs)
        // A mesh a callback freed waits for the walk (EndFrame), out of the
        // tree: it is passed over.
        if (!sub->Freed() && !VisitMeshes(sub, AVisit)) return false;
    return true;
}

void TAnimationCaching::ResetInterpolators() {
    auto* clip = dynamic_cast<TTavolinAnimation*>(FAnimation.Get());
    if (clip == nullptr || clip->Skeleton() == nullptr) return;
    const std::vector<TPropertyKeyAnimation*> inters = clip->Skeleton()->Interpolators().Snapshot();
    for (TPropertyKeyAnimation* inter : inters)
        if (inter != nullptr) inter->ResetCaching();
}

bool TAnimationCaching::ClipGone() const { return FRun != nullptr && FRun->Clip != nullptr && FRun->Clip->Gone(); }

void TAnimationCaching::Finish() {
    // Nothing of a model that went is read (the clip lies under it).
    if (!ClipGone()) ResetInterpolators();
    FMeshBuffers.clear();
    // FAnimDef may belong to the model definition that went, so DefGone is tested before the
    // pointer is used.
    if (FAnimDef == nullptr || (FRun != nullptr && FRun->DefGone)) return;
    // A definition that stays is not baked by a bake that ended.
    if (Ended())
        FAnimDef->CancelCaching();
    else
        FAnimDef->FinalizeCaching();
}

bool TAnimationCaching::BeginFrame(int ACurrent, int ATotal) {
    return Raise(OnBeginFrame, FAnimDef, FAnimation.Get(), ACurrent, ATotal);
}

bool TAnimationCaching::EndFrame(int ACurrent, int ATotal) {
    // Must come first: the model and FAnimDef below may no longer exist once the bake has ended.
    if (Ended()) return false;
    auto* model = dynamic_cast<TTavolinModel*>(FModel.Get());
    bool going = true;
    {
        // OnCached may free a mesh the walk visits next: it waits for the
        // walk's end.
        const THold walk(model, true);
        going = VisitMeshes(model, [&](TTavolinMesh* AMesh) {
            auto* meshDef = dynamic_cast<TMeshDef*>(AMesh->Def());
            // Answering true passes over this mesh and lets the walk continue; false would stop
            // the whole frame.
            if (meshDef == nullptr) return true;
            TAnimationBuffer* buffer = FAnimDef->StartCaching(meshDef);
            if (buffer == nullptr) return true;
            bool on = true;
            try {
                // The mesh's own vertices are the fallback for a definition without a position
                // buffer; otherwise the skinned positions are taken. The indices come from the
                // mesh in both cases.
                const Fw::TVertexBuffer* vertices = &AMesh->MeshData()->VertexBuffer();
                auto found = FMeshBuffers.find(meshDef);
                if (found != FMeshBuffers.end()) vertices = found->second.get();
                FAnimDef->CacheFrame(buffer, vertices, &AMesh->MeshData()->IndexBuffer(), FFlags);
                on = Raise(OnCached, FAnimDef, FAnimation.Get(), ACurrent, buffer);
            } catch (...) {
                // Ended is asked first because the callback may have freed the definition before
                // it threw; the buffer is then left untouched.
                if (!Ended() && FAnimDef->BufferingState() == TAnimationBufferingState::Cached)
                    FAnimDef->StopCaching(buffer);
                throw;
            }
            // Leaves before the next line reads FAnimDef, which may be gone.
            if (!on) return false;
            if (FAnimDef->BufferingState() == TAnimationBufferingState::Cached) FAnimDef->StopCaching(buffer);
            return true;
        });
    }
    if (!going || Ended()) return false;
    // Grows by one step per completed frame: five frames with a step of 0.5 leave 2.5.
    FTotalTime += FFrameTime;
    return Raise(OnEndFrame, FAnimDef, FAnimation.Get(), ACurrent, ATotal);
}

void TAnimationCaching::Execute(TAnimationDef* AAnimDef) {
    auto* model = dynamic_cast<TTavolinModel*>(FModel.Get());
    if (model == nullptr || AAnimDef == nullptr) throw Fw::EInvalidCast("Invalid class typecast");
    // Durations come from files: bound them before anything is sized.
    const double duration = AAnimDef->GetDurationInSeconds();
    // The finite test is needed because a NaN would pass the comparison. At 30 frames a second
    // 1200 seconds give exactly 36000 and pass, while 1201 give 36030 and raise.
    if (!std::isfinite(duration) || std::fabs(duration) * AAnimDef->FrameRate() > MaxBakeFrames)
        throw Fw::Exception(Fw::Format("animation %s: duration out of range", AAnimDef->Id()));
    FAnimDef = AAnimDef;
    AAnimDef->PrepareAnimationData();
    TTavolinAnimationManager* manager = model->AnimationManager();
    auto* clip = manager != nullptr ? manager->GetAnimation(AAnimDef) : nullptr;
    FAnimation = clip;
    const int frameCount = AAnimDef->FrameCount();
    // Without a clip or a frame the call ends here, before the timer is touched or a callback is
    // raised.
    if (clip == nullptr || frameCount < 1) return;
    FLastTime = 0;
    FTotalTime = 0;
    // One frame needs no step between frames.
    FFrameTime = frameCount > 1 ? AAnimDef->Duration() / (frameCount - 1) : 0.0;

    // Held for the whole bake: what a callback frees goes after it.
    const THold self(this);
    const THold heldModel(model);
    const THold heldClip(clip);
    TRun run{&self, &heldModel, &heldClip};
    struct TWatch {
        TAnimationCaching* Caching;
        TRun& Run;
        TWatch(TAnimationCaching* ACaching, TRun& ARun, TModelDef* ADef) : Caching(ACaching), Run(ARun) {
            Run.Watched = ADef;
            if (ADef != nullptr) ADef->AddUser(Caching);
            Caching->FRun = &Run;
        }
        // Runs on a normal exit and on an exception, so FRun does not outlive the TRun it points
        // to.
        ~TWatch() {
            if (Run.Watched != nullptr) Run.Watched->RemoveUser(Caching);
            Caching->FRun = nullptr;
        }
    } watch(this, run, AAnimDef->Model());

    clip->Start();
    Fw::TAnimationTimer* timer = Fw::TAnimation::AnimationTimer();
    const bool timerEnabled = timer != nullptr && timer->Enabled();
    // The timer would otherwise move the clip on its own between the steps made here.
    if (timer != nullptr) timer->SetEnabled(false);
    // Shared by the normal and the failing exit. The timer is fetched again instead of using the
    // earlier pointer, since callbacks have run in between.
    const auto restore = [&]() {
        if (!ClipGone()) clip->Stop();
        if (Fw::TAnimationTimer* t = Fw::TAnimation::AnimationTimer()) t->SetEnabled(timerEnabled);
    };
    bool finished = false;
    try {
        // If this callback ends the bake, the frames are skipped but Finish still runs and cancels
        // a definition that stays.
        if (Raise(OnBeginAnimation, AAnimDef, clip, TAnimationCachingState::Started)) {
            if (FFlags.Contains(TAnimationCachingFlag::VertexPosition)) {
                FMeshBuffers.clear();
                VisitMeshes(model, [&](TTavolinMesh* AMesh) {
                    const Fw::TVertexBuffer& source = AMesh->MeshData()->VertexBuffer();
                    auto* meshDef = dynamic_cast<TMeshDef*>(AMesh->Def());
                    if (source.Length() < 1 || meshDef == nullptr) return true;
                    auto positions = std::make_unique<Fw::TVertexBuffer>(
                        Fw::TVertexFormats{Fw::TVertexFormat::Vertex}, source.Length());
                    // Starting from the current positions gives a mesh that no armature skins
                    // valid data to store.
                    for (int i = 0; i < source.Length(); ++i) positions->SetVertices(i, source.Vertices(i));
                    FMeshBuffers[meshDef] = std::move(positions);
                    return true;
                });
                AAnimDef->InitializeCaching(FModelDef != nullptr ? FModelDef
                                                                 : dynamic_cast<TModelDef*>(model->Def()));
            } else {
                Finish();
                finished = true;
            }
            ResetInterpolators();
            TSkinOutputBuffers outputs;
            // These are borrowed pointers; FMeshBuffers owns the buffers and must stay unchanged
            // until the frame loop is over.
            for (const auto& [def, buffer] : FMeshBuffers) outputs[def] = buffer.get();
            for (int i = 0; i < frameCount; ++i) {
                bool going = true;
                try {
                    if (!BeginFrame(i, frameCount)) break;
                    clip->Skeleton()->ProcessAnimationRemote(static_cast<float>(FLastTime),
                                                             static_cast<float>(FFrameTime));
                    // Looks at the model's direct components only; an armature nested deeper is
                    // not skinned by this loop.
                    for (int c = 0; c < model->ComponentCount(); ++c)
                        if (auto* armature = dynamic_cast<TTavolinArmature*>(model->Components(c)))
                            armature->AnimateSkin(&outputs);
                    FLastTime += FFrameTime;
                } catch (...) {
                    EndFrame(i, frameCount);
                    throw;
                }
                going = EndFrame(i, frameCount);
                if (!going) break;
            }
        }
        if (!finished) Finish();
        finished = true;
    } catch (...) {
        if (!finished) {
            // An error from Finish is swallowed here so that the exception which broke the bake
            // reaches the caller.
            try {
                Finish();
            } catch (...) {
            }
        }
        restore();
        throw;
    }
    restore();
    // Raised after the restore, so the handler sees the clip stopped and the timer back in its
    // earlier state. A bake that threw does not get here.
    if (!Ended()) Raise(OnEndAnimation, AAnimDef, clip, TAnimationCachingState::Finished);
}

void TAnimationCaching::RegisterClass() { Fw::TClassBuilder<TAnimationCaching>("Tavolin.DefTypes.Cache"); }

namespace DefTypesCache {

namespace {
TAnimationCachingFactory& PreviousFactory() {
    static TAnimationCachingFactory previous;
    return previous;
}
}  // namespace

void Initialize() {
    TAnimationCaching::RegisterClass();
    // The driver installed before is kept so that Finalize can put it back; the two calls belong
    // in pairs.
    PreviousFactory() = SetAnimationCachingFactory(
        [](TModelDef* ADef, TAnimationCachingFlags AFlags, Fw::TComponent* AModel) -> std::unique_ptr<IAnimationCaching> {
            return std::make_unique<TCachingHandle>(Fw::Create<TAnimationCaching>(ADef, AFlags, AModel));
        });
}

void Finalize() {
    SetAnimationCachingFactory(std::move(PreviousFactory()));
    // A moved-from std::function has an unspecified value, so it is emptied explicitly.
    PreviousFactory() = nullptr;
    Fw::UnregisterClass(TAnimationCaching::ClassInfo());
}

}  // namespace DefTypesCache

}  // namespace Tavolin
