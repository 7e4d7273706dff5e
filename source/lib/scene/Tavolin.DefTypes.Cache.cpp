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
            if (ADef != nullptr) ADef->SetIsStandalone(true);
            try {
                model->LoadFromDefinition(ADef);
            } catch (...) {
                if (ADef != nullptr) ADef->SetIsStandalone(standalone);
                throw;
            }
            if (ADef != nullptr) ADef->SetIsStandalone(standalone);
        } catch (...) {
            model->Free();
            FModel = nullptr;
            throw;
        }
    } else {
        FModel = AModel;
    }
}

TAnimationCaching::~TAnimationCaching() {
    FMeshBuffers.clear();
    if (FIsModelTemp && FModel != nullptr) {
        auto* model = static_cast<TTavolinModel*>(FModel.Get());
        FModel = nullptr;
        // The definition belongs to its owner, not to the temporary model.
        if (auto* def = dynamic_cast<TModelDef*>(model->Def())) {
            const bool standalone = def->IsStandalone();
            def->SetIsStandalone(true);
            model->Free();
            def->SetIsStandalone(standalone);
        } else {
            model->Free();
        }
    }
}

template <class F>
void TAnimationCaching::VisitMeshes(TTavolinMesh* AMesh, const F& AVisit) {
    if (AMesh == nullptr) return;
    AVisit(AMesh);
    const std::vector<TTavolinMesh*> subs = AMesh->Meshes().ToVector();
    for (TTavolinMesh* sub : subs) VisitMeshes(sub, AVisit);
}

void TAnimationCaching::ResetInterpolators() {
    auto* clip = dynamic_cast<TTavolinAnimation*>(FAnimation.Get());
    if (clip == nullptr || clip->Skeleton() == nullptr) return;
    const std::vector<TPropertyKeyAnimation*> inters = clip->Skeleton()->Interpolators().Snapshot();
    for (TPropertyKeyAnimation* inter : inters)
        if (inter != nullptr) inter->ResetCaching();
}

void TAnimationCaching::Finish() {
    ResetInterpolators();
    FMeshBuffers.clear();
    if (FAnimDef != nullptr) FAnimDef->FinalizeCaching();
}

void TAnimationCaching::BeginFrame(int ACurrent, int ATotal) {
    if (OnBeginFrame) OnBeginFrame(FAnimDef, FAnimation, ACurrent, ATotal);
}

void TAnimationCaching::EndFrame(int ACurrent, int ATotal) {
    auto* model = dynamic_cast<TTavolinModel*>(FModel.Get());
    VisitMeshes(model, [&](TTavolinMesh* AMesh) {
        auto* meshDef = dynamic_cast<TMeshDef*>(AMesh->Def());
        if (meshDef == nullptr) return;
        TAnimationBuffer* buffer = FAnimDef->StartCaching(meshDef);
        if (buffer == nullptr) return;
        try {
            const Fw::TVertexBuffer* vertices = &AMesh->MeshData()->VertexBuffer();
            auto found = FMeshBuffers.find(meshDef);
            if (found != FMeshBuffers.end()) vertices = found->second.get();
            FAnimDef->CacheFrame(buffer, vertices, &AMesh->MeshData()->IndexBuffer(), FFlags);
            if (OnCached) OnCached(FAnimDef, FAnimation, ACurrent, buffer);
        } catch (...) {
            if (FAnimDef->BufferingState() == TAnimationBufferingState::Cached) FAnimDef->StopCaching(buffer);
            throw;
        }
        if (FAnimDef->BufferingState() == TAnimationBufferingState::Cached) FAnimDef->StopCaching(buffer);
    });
    FTotalTime += FFrameTime;
    if (OnEndFrame) OnEndFrame(FAnimDef, FAnimation, ACurrent, ATotal);
}

void TAnimationCaching::Execute(TAnimationDef* AAnimDef) {
    auto* model = dynamic_cast<TTavolinModel*>(FModel.Get());
    if (model == nullptr || AAnimDef == nullptr) throw Fw::EInvalidCast("Invalid class typecast");
    // Durations come from files: bound them before anything is sized.
    const double duration = AAnimDef->GetDurationInSeconds();
    if (!std::isfinite(duration) || std::fabs(duration) * AAnimDef->FrameRate() > MaxBakeFrames)
        throw Fw::Exception(Fw::Format("animation %s: duration out of range", AAnimDef->Id()));
    FAnimDef = AAnimDef;
    AAnimDef->PrepareAnimationData();
    TTavolinAnimationManager* manager = model->AnimationManager();
    auto* clip = manager != nullptr ? manager->GetAnimation(AAnimDef) : nullptr;
    FAnimation = clip;
    const int frameCount = AAnimDef->FrameCount();
    if (clip == nullptr || frameCount < 1) return;
    FLastTime = 0;
    FTotalTime = 0;
    // One frame needs no step between frames.
    FFrameTime = frameCount > 1 ? AAnimDef->Duration() / (frameCount - 1) : 0.0;

    clip->Start();
    Fw::TAnimationTimer* timer = Fw::TAnimation::AnimationTimer();
    const bool timerEnabled = timer != nullptr && timer->Enabled();
    if (timer != nullptr) timer->SetEnabled(false);
    const auto restore = [&]() {
        clip->Stop();
        if (Fw::TAnimationTimer* t = Fw::TAnimation::AnimationTimer()) t->SetEnabled(timerEnabled);
    };
    bool finished = false;
    try {
        if (OnBeginAnimation) OnBeginAnimation(AAnimDef, clip, TAnimationCachingState::Started);
        if (FFlags.Contains(TAnimationCachingFlag::VertexPosition)) {
            FMeshBuffers.clear();
            VisitMeshes(model, [&](TTavolinMesh* AMesh) {
                const Fw::TVertexBuffer& source = AMesh->MeshData()->VertexBuffer();
                auto* meshDef = dynamic_cast<TMeshDef*>(AMesh->Def());
                if (source.Length() < 1 || meshDef == nullptr) return;
                auto positions = std::make_unique<Fw::TVertexBuffer>(Fw::TVertexFormats{Fw::TVertexFormat::Vertex},
                                                                     source.Length());
                for (int i = 0; i < source.Length(); ++i) positions->SetVertices(i, source.Vertices(i));
                FMeshBuffers[meshDef] = std::move(positions);
            });
            AAnimDef->InitializeCaching(FModelDef != nullptr ? FModelDef : dynamic_cast<TModelDef*>(model->Def()));
        } else {
            Finish();
            finished = true;
        }
        ResetInterpolators();
        TSkinOutputBuffers outputs;
        for (const auto& [def, buffer] : FMeshBuffers) outputs[def] = buffer.get();
        for (int i = 0; i < frameCount; ++i) {
            try {
                BeginFrame(i, frameCount);
                clip->Skeleton()->ProcessAnimationRemote(static_cast<float>(FLastTime), static_cast<float>(FFrameTime));
                for (int c = 0; c < model->ComponentCount(); ++c)
                    if (auto* armature = dynamic_cast<TTavolinArmature*>(model->Components(c)))
                        armature->AnimateSkin(&outputs);
                FLastTime += FFrameTime;
            } catch (...) {
                EndFrame(i, frameCount);
                throw;
            }
            EndFrame(i, frameCount);
        }
        if (!finished) Finish();
        finished = true;
    } catch (...) {
        if (!finished) {
            try {
                Finish();
            } catch (...) {
            }
        }
        restore();
        throw;
    }
    restore();
    if (OnEndAnimation) OnEndAnimation(AAnimDef, clip, TAnimationCachingState::Finished);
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
    PreviousFactory() = SetAnimationCachingFactory(
        [](TModelDef* ADef, TAnimationCachingFlags AFlags, Fw::TComponent* AModel) -> std::unique_ptr<IAnimationCaching> {
            return std::make_unique<TCachingHandle>(Fw::Create<TAnimationCaching>(ADef, AFlags, AModel));
        });
}

void Finalize() {
    SetAnimationCachingFactory(std::move(PreviousFactory()));
    PreviousFactory() = nullptr;
    Fw::UnregisterClass(TAnimationCaching::ClassInfo());
}

}  // namespace DefTypesCache

}  // namespace Tavolin
