/*
 * Run reads the byte string front to back; each pass of its loop goes through Step, which makes a
 * call, counts a refusal and has DrawFrames draw. FAlive ties this together: Keep adds a new
 * object and registers it with the tracker, whose callback erases the entry when the object goes,
 * so the next pick chooses among what still lives. Pointers to entries hold only until FAlive
 * changes, so a step reads them before it creates or frees. The step methods pick their objects,
 * give up quietly when nothing fits, and otherwise call the scene. The destructor frees what is
 * left.
 */
#pragma once
// Random sequences of the scene's public calls. A byte string chooses, step
// by step, a call and its arguments among the objects of a small world:
// forms, viewports, cameras, lights, boxes, material sources, render passes
// of every kind that draws for a viewport, assets managers whose package
// holds a model asset, and model controls built from it. Objects are made,
// freed, taken to another owner, parented, linked to each other and
// unlinked; an asset's definition goes with its package, group or asset; and
// every viewport draws a frame after each step. Whatever a step frees or
// moves, no holder may reach what went: under AddressSanitizer a sequence
// ends cleanly or stops with the sanitizer's report. A call may refuse with
// the engine's own exception (Fw::Exception), which the sequence notes and
// goes on from; any other exception escapes.
//
// Shared by the test of fixed seeds (SceneSequencesTest.cpp) and the
// libFuzzer harness (fuzz/SceneFuzz.cpp). A world needs the engine's
// modules started and a GPU context for its viewports.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "framework/core/Classes.h"
#include "framework/forms/Forms.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Vertex.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/rendering/Tavolin.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Tavolin.Controller.Passes.Environment.h"
#include "lib/rendering/Tavolin.Controller.Passes.Reflection.h"
#include "lib/rendering/Tavolin.Controller.Passes.Refraction.h"
#include "lib/rendering/Tavolin.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Tavolin.Controller.Passes.VSMBlur.h"
#include "lib/rendering/Tavolin.Controller.Passes.VSMStoreDepth.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Camera.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Model.h"
#include "BarrelAsset.h"

namespace TavolinTest {

// Hears when any object of the world is freed (with its owner or alone): it
// owns nothing and nothing owns it, so no move of another changes its links.
class TSceneTracker : public Fw::TComponent {
    FW_CLASS(TSceneTracker, Fw::TComponent)
public:
    // Made without an owner, so no component of the world can take the tracker along when it is
    // freed; the sequence frees it by hand at the end.
    TSceneTracker() : Fw::TComponent(nullptr) {}
    std::function<void(Fw::TComponent*)> OnGone;

protected:
    // Keep registers the tracker with FreeNotification on each object it records, which is why
    // opRemove arrives here for them. Other operations and a null component are passed to the base
    // class only. OnGone may be empty: it is unset before the sequence's constructor fills it and
    // again while the tracker itself is freed.
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override {
        Fw::TComponent::Notification(AComponent, AOperation);
        if (AOperation == Fw::TOperation::opRemove && AComponent != nullptr && OnGone) OnGone(AComponent);
    }
};

// Holds the world and the read position in the bytes. One instance is good for one world: the
// objects it makes are its own to free, while the bytes stay the caller's and must live as long as
// the sequence reads them.
class TSceneSequence {
public:
    // The order carries meaning. IsPass takes the range from VarianceDepth to Blur, KindName uses
    // the value as an index into its table, and Count (15) is the divisor with which a byte
    // becomes a kind. A new kind needs its place in the range, a name and a case in Create, and it
    // changes what a given byte string does.
    enum class TKind : std::uint8_t {
        Form,
        Viewport,
        Camera,
        Light,
        Box,
        Material,
        VarianceDepth,
        VarianceBlur,
        ShadowMap,
        Environment,
        Reflection,
        Refraction,
        Blur,
        AssetsManager,
        Model,
        Count
    };

    // ATrace prints each step before it runs (to stderr), so that a
    // sanitizer's report follows the step that caused it.
    TSceneSequence(const std::uint8_t* AData, std::size_t ASize, bool ATrace = false)
        : FData(AData), FSize(ASize), FTrace(ATrace) {
        FTracker = new TSceneTracker();
        // The callback compares addresses and never reads the component, so it does not matter how
        // far the object's destruction has come. Erasing shifts the later entries, which makes
        // every TEntry pointer taken before it useless.
        FTracker->OnGone = [this](Fw::TComponent* AComponent) {
            std::erase_if(FAlive, [AComponent](const TEntry& AEntry) { return AEntry.Component == AComponent; });
        };
    }

    // Each pass frees one object without an owner and then searches again from the start, because
    // that Free can remove any number of entries and leaves the iterator invalid. Owned objects
    // are not freed directly, as their owner takes them.
    ~TSceneSequence() {
        // The roots (forms, and anything else left without owner) take the
        // rest with them.
        for (;;) {
            auto root = std::find_if(FAlive.begin(), FAlive.end(),
                                     [](const TEntry& AEntry) { return AEntry.Component->Owner() == nullptr; });
            if (root == FAlive.end()) break;
            // The address is copied out first: the entry is gone once the tracker hears of the
            // removal, yet the handler below still needs it.
            Fw::TComponent* component = root->Component;
            try {
                component->Free();
            } catch (const Fw::Exception&) {
                // After a refused Free the entry may still be listed. Without taking it out by
                // hand the loop would find the same root again and never end.
                std::erase_if(FAlive, [component](const TEntry& AEntry) { return AEntry.Component == component; });
            }
        }
        // The callback goes first, as it captures the sequence, which is being destroyed.
        FTracker->OnGone = nullptr;
        FTracker->Free();
    }

    // A copy would share the tracker and the objects, and both destructors would free them; the
    // tracker's callback would also still point to the first sequence.
    TSceneSequence(const TSceneSequence&) = delete;
    TSceneSequence& operator=(const TSceneSequence&) = delete;

    // Runs the steps the bytes give, at most AMaxSteps; every viewport draws
    // a frame after each.
    void Run(int AMaxSteps) {
        // One pass can take up to three steps, so Steps() may exceed AMaxSteps. The first pass
        // does so: a form, a viewport and then the chosen step, even when there is just one byte,
        // since Next gives zeros after the end.
        for (int i = 0; i < AMaxSteps && FAt < FSize; ++i) {
            // A world without a form or a viewport gets one first.
            if (Count(TKind::Form) == 0) Step([this] { Create(TKind::Form); });
            // The viewport comes after the form because Create accepts only a form as its owner.
            // If a refusal or the limit on objects prevents either, the run goes on without it and
            // tries again in the next pass.
            if (Count(TKind::Viewport) == 0) Step([this] { Create(TKind::Viewport); });
            Step([this] { OneStep(); });
        }
        Trace(Fw::Format("%d steps, %d frames, %d refusals, %d objects left", static_cast<std::int64_t>(FSteps),
                         static_cast<std::int64_t>(FFrames), static_cast<std::int64_t>(FRefusals),
                         static_cast<std::int64_t>(FAlive.size())));
    }

    int Frames() const { return FFrames; }
    int Refusals() const { return FRefusals; }
    int Steps() const { return FSteps; }

private:
    // Component is not owned by the entry. It stays valid because the tracker erases the entry
    // when the component is removed.
    struct TEntry {
        TKind Kind;
        Fw::TComponent* Component;
    };

    // Keeps a long sequence from growing without end: at this number Create does nothing until a
    // step has freed something.
    static constexpr int MaxAlive = 40;
    // Create applies the same limit to forms, so a step draws at most three frames.
    static constexpr int MaxViewports = 3;
    // In pixels and small on purpose of speed: forms get a client area of 24 by 18 (24 * 3 / 4),
    // shadow maps 24 by 24.
    static constexpr int Size = 24;

    // ---- the bytes

    std::uint8_t Next() { return FAt < FSize ? FData[FAt++] : 0; }
    // No byte is read when there is nothing to choose, so how many bytes a step uses depends on
    // the world's state. With 15 candidates a byte of 200 picks number 5 (200 % 15). One byte
    // reaches every candidate, as there are at most 40.
    int Pick(int ACount) { return ACount <= 1 ? 0 : Next() % ACount; }

    // ---- the world's objects

    template <typename T>
    T* As(const TEntry* AEntry) const {
        // Null goes in and comes out as null, and so does an object of another class. That lets a
        // pick of "none" pass straight through to a setter as a null link.
        return AEntry != nullptr ? dynamic_cast<T*>(AEntry->Component) : nullptr;
    }

    static bool Is3D(TKind AKind) {
        return AKind == TKind::Camera || AKind == TKind::Light || AKind == TKind::Box || AKind == TKind::Model;
    }
    // Relies on the pass kinds standing together in TKind, from VarianceDepth to Blur.
    static bool IsPass(TKind AKind) { return AKind >= TKind::VarianceDepth && AKind <= TKind::Blur; }

    // One of the living objects that AAccept takes, or null when none is.
    const TEntry* PickOf(const std::function<bool(TKind)>& AAccept) {
        // The candidates keep the order of FAlive, which is the order of creation, so the same
        // bytes choose the same objects in every run. The pointers lead into FAlive itself: use
        // the result before the next Keep or Free.
        std::vector<const TEntry*> candidates;
        for (const TEntry& entry : FAlive)
            if (AAccept(entry.Kind)) candidates.push_back(&entry);
        if (candidates.empty()) return nullptr;
        return candidates[static_cast<std::size_t>(Pick(static_cast<int>(candidates.size())))];
    }
    const TEntry* PickKind(TKind AKind) {
        return PickOf([AKind](TKind AOther) { return AOther == AKind; });
    }
    // Any object, or (one time in four) none.
    const TEntry* PickAnyOrNone(const std::function<bool(TKind)>& AAccept) {
        // Takes one byte for the choice of none and, if there is more than one candidate, a second
        // for the object. A null result can also mean that no object fits. Once the bytes have run
        // out this gives none, since Next then returns 0.
        if (Next() % 4 == 0) return nullptr;
        return PickOf(AAccept);
    }
    // Counted afresh each time rather than kept in counters, because objects also go along with
    // their owner, without a step naming them.
    int Count(TKind AKind) const {
        return static_cast<int>(std::count_if(FAlive.begin(), FAlive.end(),
                                              [AKind](const TEntry& AEntry) { return AEntry.Kind == AKind; }));
    }

    // Whether freeing AFrom frees ATo: ATo is one of its children or owned
    // components, or theirs. A step that would make an object free itself
    // (a parent under what it owns, an owner below what it parents) is left
    // out: the framework frees such an object twice.
    static bool Reaches(Fw::TComponent* AFrom, const Fw::TComponent* ATo) {
        // Walks depth first over two kinds of links at once, owned components and children, since
        // either can lead to an object being freed. AFrom itself counts as reached, so callers
        // need no separate check for an object put under itself.
        std::vector<Fw::TComponent*> open{AFrom};
        std::vector<const Fw::TComponent*> seen;
        while (!open.empty()) {
            Fw::TComponent* c = open.back();
            open.pop_back();
            if (c == ATo) return true;
            // An object that is both owned and a child is met more than once; the list of those
            // seen saves the repeat and ends the walk if the links form a ring.
            if (std::find(seen.begin(), seen.end(), c) != seen.end()) continue;
            seen.push_back(c);
            for (Fw::TComponent* owned : c->ComponentList()) open.push_back(owned);
            // Only a TFmxObject has children; for any other component the owned ones are all there
            // is to follow.
            if (auto* object = dynamic_cast<Fw::TFmxObject*>(c))
                for (int i = 0; i < object->ChildrenCount(); ++i) open.push_back(object->Children(i));
        }
        return false;
    }

    // Call it directly on the result of Create, before any setter. A setter may throw, and an
    // object not yet recorded would then be unknown to the destructor. Recording also makes the
    // new object a candidate for the picks that follow in the same step.
    template <typename T>
    T* Keep(TKind AKind, T* AComponent) {
        FAlive.push_back(TEntry{AKind, AComponent});
        AComponent->FreeNotification(FTracker);
        return AComponent;
    }

    // ---- steps

    void Step(const std::function<void()>& AStep) {
        // Counted before the call, so a refused step is a step too. What the call did before it
        // threw is not undone, and the frames after it draw the world in that state.
        ++FSteps;
        try {
            AStep();
        } catch (const Fw::Exception& e) {
            ++FRefusals;
            Trace("  refused: " + e.Message());
        }
        // Stands outside the try block because each viewport's refusal is caught on its own
        // inside, and must not be taken for a refusal of the step.
        DrawFrames();
    }

    void Trace(const std::string& ALine) {
        if (FTrace) std::fprintf(stderr, "%s\n", ALine.c_str());
    }

    // One name for each kind in the order of TKind. TKind::Count has no entry and must not be
    // passed.
    static std::string KindName(TKind AKind) {
        static const char* const names[] = {"form",       "viewport",   "camera",     "light",      "box",
                                            "material",   "vsm depth",  "vsm blur",   "shadow map", "environment",
                                            "reflection", "refraction", "blur",       "assets",     "model"};
        return names[static_cast<int>(AKind)];
    }
    static std::string NameOf(const TEntry* AEntry) {
        if (AEntry == nullptr) return "none";
        // The low 20 bits of the address in hexadecimal tell objects of one kind apart: a camera
        // at 0x7f12345678 prints as camera@45678. A later object may get the address of a freed
        // one and so the same name.
        return Fw::Format("%s@%x", KindName(AEntry->Kind),
                          static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(AEntry->Component) & 0xFFFFF));
    }

    void DrawFrames() {
        // The viewports are copied out before the first is drawn, because a frame may change
        // FAlive and a loop over it would then run on invalid iterators.
        std::vector<Tavolin::TTavolinViewport*> viewports;
        for (const TEntry& entry : FAlive)
            if (entry.Kind == TKind::Viewport)
                viewports.push_back(static_cast<Tavolin::TTavolinViewport*>(entry.Component));
        for (Tavolin::TTavolinViewport* viewport : viewports) {
            // A frame's code may free another viewport.
            if (std::none_of(FAlive.begin(), FAlive.end(),
                             [viewport](const TEntry& AEntry) { return AEntry.Component == viewport; }))
                continue;
            try {
                viewport->RenderManual();
                // Reached only when the frame came through; one that throws adds to the refusals
                // instead.
                ++FFrames;
            } catch (const Fw::Exception& e) {
                ++FRefusals;
                Trace("  frame refused: " + e.Message());
            }
        }
    }

    void OneStep() {
        // The number of cases a method has is its weight: 7 in 24 create, 2 each free, move and
        // change assets, and the rest have one each. A byte of 55 gives 7 (55 % 24) and so frees
        // an object. Changing the cases gives the fixed seeds other sequences.
        switch (Next() % 24) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
            case 5:
            // A second byte chooses the kind; the remainder is at most 14, so TKind::Count never
            // comes out.
            case 6: Create(static_cast<TKind>(Next() % static_cast<int>(TKind::Count))); break;
            case 7:
            case 8: FreeOne(); break;
            case 9:
            case 10: MoveOne(); break;
            case 11: ParentOne(); break;
            case 12: LinkViewport(); break;
            case 13: LinkLight(); break;
            case 14: LinkInput(); break;
            case 15: LinkMaterialPass(); break;
            case 16: LinkMeshMaterial(); break;
            case 17: LinkCamera(); break;
            case 18: LinkTarget(); break;
            case 19: ModelStep(); break;
            case 20:
            case 21: AssetStep(); break;
            case 22: ManageControl(); break;
            default: SwitchPass(); break;
        }
    }

    void Create(TKind AKind) {
        // Being full is no refusal: the step ends without an exception and still counts.
        if (static_cast<int>(FAlive.size()) >= MaxAlive) return;
        using namespace Tavolin;
        // The owner: any object (a viewport: a form), none for a form.
        const TEntry* owner = AKind == TKind::Viewport ? PickKind(TKind::Form)
                              : AKind == TKind::Form   ? nullptr
                                                       : PickOf([](TKind) { return true; });
        if (owner == nullptr && AKind != TKind::Form) return;
        Fw::TComponent* by = owner != nullptr ? owner->Component : nullptr;
        Trace("create " + KindName(AKind) + " owned by " + NameOf(owner));
        // A name for the passes, distinct within the sequence. The number rises for objects of
        // other kinds and for those stopped by a limit below, so the passes' numbers have gaps.
        const std::string id = Fw::Format("P%d", static_cast<std::int64_t>(++FMade));
        switch (AKind) {
            case TKind::Form: {
                // The limit is checked here rather than before the choice of kind, so a step that
                // draws a form too many simply makes nothing.
                if (Count(TKind::Form) >= MaxViewports) return;
                auto* form = Keep(AKind, Fw::Create<Fw::TForm>(nullptr));
                form->SetClientSize(Size, Size * 3 / 4);
                form->Show();
                break;
            }
            case TKind::Viewport: {
                if (Count(TKind::Viewport) >= MaxViewports) return;
                auto* viewport = Keep(AKind, Fw::Create<TTavolinViewport>(by));
                viewport->SetUseFixedFrameRate(false);
                viewport->SetRendererType(TRendererType::ForwardRenderer);
                viewport->SetUsingDesignCamera(false);
                // Frames are asked for by DrawFrames through RenderManual, which ties each one to
                // the step before it.
                viewport->SetManualRendering(true);
                // Reads two bytes, one for each effect, so viewports with and without them share a
                // world.
                viewport->SetFXAA(Next() % 2);
                viewport->SetEmissiveBlur(Next() % 2);
                break;
            }
            case TKind::Camera: {
                auto* camera = Keep(AKind, Fw::Create<TTavolinCamera>(by));
                camera->Position()->SetPoint({0, 0, -10});
                PlaceIn(camera);
                break;
            }
            case TKind::Light: {
                auto* light = Keep(AKind, Fw::Create<TTavolinLight>(by));
                light->SetLightType(static_cast<Fw::TLightType>(Next() % 3));
                light->Position()->SetPoint({-2, 1.5f, -7});
                PlaceIn(light);
                break;
            }
            case TKind::Box: {
                auto* box = Keep(AKind, Fw::Create<TTavolinCube>(by));
                box->SetSize(2, 2, 2);
                // The setter is left out when no material was picked, so a box without one keeps
                // the state it was made with.
                if (auto* material = As<TTavolinDefaultMaterialSource>(PickAnyOrNone(IsKind(TKind::Material))))
                    box->SetMaterialSource(material);
                PlaceIn(box);
                break;
            }
            case TKind::Material: {
                auto* material = Keep(AKind, Fw::Create<TTavolinDefaultMaterialSource>(by));
                material->DefaultMaterial()->SetUseLighting(true);
                material->DefaultMaterial()->SetDiffuse({0.8f, 0.6f, 0.3f, 1});
                break;
            }
            case TKind::VarianceDepth: {
                auto* pass = Keep(AKind, Fw::Create<TTavolinRenderPassVSMStoreDepth>(by, id));
                pass->SetMapSize(Fw::TPoint{Size, Size});
                // The light may be null, and it may belong to another owner or stand in no
                // viewport: the pass has to cope with each of these.
                pass->SetLight(As<Fw::TLight>(PickAnyOrNone(IsKind(TKind::Light))));
                OnViewport(pass);
                break;
            }
            case TKind::VarianceBlur: {
                auto* pass = Keep(AKind, Fw::Create<TTavolinRenderPassVSMBlur>(by, id));
                pass->SetViewportSize(Fw::TPoint{Size, Size});
                pass->SetBlurAmount(1);
                pass->SetVSMStoreDepth(As<TTavolinRenderPassController>(PickAnyOrNone(IsKind(TKind::VarianceDepth))));
                OnViewport(pass);
                break;
            }
            case TKind::ShadowMap: {
                auto* pass = Keep(AKind, Fw::Create<TTavolinRenderPassSMStoreDepth>(by, id));
                pass->SetMapSize(Fw::TPoint{Size, Size});
                pass->SetLight(As<Fw::TLight>(PickAnyOrNone(IsKind(TKind::Light))));
                OnViewport(pass);
                break;
            }
            case TKind::Environment: {
                auto* pass = Keep(AKind, Fw::Create<TTavolinRenderPassEnvironment>(by, id));
                pass->SetMapSize(16);
                pass->SetTarget(As<Fw::TControl3D>(PickAnyOrNone(Is3D)));
                OnViewport(pass);
                break;
            }
            case TKind::Reflection: {
                auto* pass = Keep(AKind, Fw::Create<TTavolinRenderPassReflection>(by, id));
                Fw::TPosition3D at({0, 2, 0});
                pass->SetMirrorPosition(&at);
                OnViewport(pass);
                break;
            }
            case TKind::Refraction: {
                auto* pass = Keep(AKind, Fw::Create<TTavolinRenderPassRefraction>(by, id));
                OnViewport(pass);
                break;
            }
            case TKind::Blur: {
                auto* pass = Keep(AKind, Fw::Create<TTavolinRenderPassBlur>(by, id));
                pass->SetBlurType(TPassBlurType::GaussianBlur);
                pass->SetBlurAmount(1);
                // Half of the blurs run as Pre passes, the rest with the type they are made with.
                if (Next() % 2 == 0) pass->Set_Type(TRenderPassType::Pre);
                pass->SetInputPass(As<TTavolinRenderPassController>(PickAnyOrNone(IsPass)));
                OnViewport(pass);
                break;
            }
            case TKind::AssetsManager: {
                auto* manager = Keep(AKind, Fw::Create<TTavolinAssetsManager>(by));
                // A manager starts with the package that BuildModel and AssetStep look up by the
                // name "props", so the name must be the same in all of them.
                AddBarrel(manager->AddEmptyPackage("props"));
                break;
            }
            case TKind::Model: {
                auto* model = Keep(AKind, Fw::Create<TTavolinModel>(by));
                PlaceIn(model);
                BuildModel(model);
                break;
            }
            case TKind::Count: break;
        }
    }

    // The kind is captured by value, so the returned function may outlive the call that made it.
    static std::function<bool(TKind)> IsKind(TKind AKind) {
        return [AKind](TKind AOther) { return AOther == AKind; };
    }

    // Parented to a viewport or a 3D object, or (one time in four) left out.
    void PlaceIn(Fw::TFmxObject* AObject) {
        const TEntry* parent =
            PickAnyOrNone([](TKind AKind) { return AKind == TKind::Viewport || AKind == TKind::Box || AKind == TKind::Model; });
        // The object is already in FAlive when it is placed, so a box or model can pick itself as
        // its parent. Reaches is true for that and for anything below the object, and the object
        // then stays without a parent.
        if (parent != nullptr && !Reaches(AObject, parent->Component))
            AObject->SetParent(dynamic_cast<Fw::TFmxObject*>(parent->Component));
    }

    void OnViewport(Tavolin::TTavolinRenderPassController* APass) {
        APass->SetViewport(As<Tavolin::TTavolinViewport>(PickAnyOrNone(IsKind(TKind::Viewport))));
    }

    static Tavolin::TTavolinModelAsset* BarrelOf(Tavolin::TTavolinAssetsManager* AManager) {
        // Earlier steps may have removed the package, its first group or the asset, so each level
        // is tested and null is the answer as soon as one is gone. A null manager gives null as
        // well.
        Tavolin::TTavolinAssetsPackage* package = AManager != nullptr ? AManager->GetPackage("props") : nullptr;
        if (package == nullptr || package->GetGroup(0) == nullptr) return nullptr;
        return dynamic_cast<Tavolin::TTavolinModelAsset*>(package->GetGroup(0)->FindAssetByFilename("barrel.tvx", false));
    }

    // From an assets manager's barrel: its definition given directly, or the
    // model following the manager's package.
    void BuildModel(Tavolin::TTavolinModel* AModel) {
        // Without a manager in the world the model simply stays empty.
        auto* manager = As<Tavolin::TTavolinAssetsManager>(PickKind(TKind::AssetsManager));
        if (manager == nullptr) return;
        if (Next() % 2 == 0) {
            // Given this way the model has the definition but no manager or package name from
            // here, so it must hear in some other way when the asset drops it.
            if (Tavolin::TTavolinModelAsset* barrel = BarrelOf(manager); barrel != nullptr && barrel->Model() != nullptr)
                AModel->LoadFromDefinition(barrel->Model());
            return;
        }
        AModel->SetAssetsManager(manager);
        AModel->SetPackageName("props");
        AModel->SetSource("barrel.tvx");
    }

    // A form or a viewport one time in eight, else anything else.
    void FreeOne() {
        const bool root = Next() % 8 == 0;
        // The comparison makes one predicate serve both cases. A byte of 16 gives root and leaves
        // forms and viewports; 17 leaves everything else. If there is nothing of the chosen sort,
        // the step does nothing.
        const TEntry* entry =
            PickOf([root](TKind AKind) { return root == (AKind == TKind::Form || AKind == TKind::Viewport); });
        if (entry == nullptr) return;
        Trace("free " + NameOf(entry));
        // The tracker erases the entry during this call, along with those of everything freed with
        // it, so neither the entry nor the component may be used afterwards.
        entry->Component->Free();
    }

    // Taken to another owner (a viewport only to a form, a form to none).
    void MoveOne() {
        const TEntry* entry = PickOf([](TKind AKind) { return AKind != TKind::Form; });
        if (entry == nullptr) return;
        Fw::TComponent* component = entry->Component;
        const bool viewport = entry->Kind == TKind::Viewport;
        const TEntry* owner = PickOf([viewport](TKind AKind) { return !viewport || AKind == TKind::Form; });
        // The pick of an owner can return the moved object itself or something below it; Reaches
        // rules out both.
        if (owner == nullptr || Reaches(component, owner->Component)) return;
        Trace("move " + NameOf(entry) + " to " + NameOf(owner));
        owner->Component->InsertComponent(component);
    }

    void ParentOne() {
        const TEntry* entry = PickOf(Is3D);
        if (entry == nullptr) return;
        // Going through TControl3D confirms the class and then gives the base that has SetParent.
        // PickOf(Is3D) has already left only kinds that are controls.
        auto* object = static_cast<Fw::TFmxObject*>(dynamic_cast<Fw::TControl3D*>(entry->Component));
        const TEntry* parent =
            PickAnyOrNone([](TKind AKind) { return AKind == TKind::Viewport || Is3D(AKind); });
        // Cameras and lights serve as parents here too, unlike in PlaceIn. A null parent needs no
        // check and takes the object out of the scene.
        if (parent != nullptr && Reaches(entry->Component, parent->Component)) return;
        Trace("parent " + NameOf(entry) + " to " + NameOf(parent));
        object->SetParent(parent != nullptr ? dynamic_cast<Fw::TFmxObject*>(parent->Component) : nullptr);
    }

    void LinkViewport() {
        const TEntry* pass = PickOf(IsPass);
        if (pass == nullptr) return;
        const TEntry* viewport = PickAnyOrNone(IsKind(TKind::Viewport));
        Trace("viewport of " + NameOf(pass) + ": " + NameOf(viewport));
        // The cast result is used unchecked, which holds as long as every kind in IsPass is a
        // TTavolinRenderPassController.
        As<Tavolin::TTavolinRenderPassController>(pass)->SetViewport(As<Tavolin::TTavolinViewport>(viewport));
    }

    void LinkLight() {
        const TEntry* pass =
            PickOf([](TKind AKind) { return AKind == TKind::VarianceDepth || AKind == TKind::ShadowMap; });
        if (pass == nullptr) return;
        const TEntry* light = PickAnyOrNone(IsKind(TKind::Light));
        Trace("light of " + NameOf(pass) + ": " + NameOf(light));
        // The pass is of exactly one of the two classes, so one of these lines acts. They share no
        // base here that would offer SetLight, hence the two casts.
        if (auto* depth = As<Tavolin::TTavolinRenderPassVSMStoreDepth>(pass)) depth->SetLight(As<Fw::TLight>(light));
        if (auto* map = As<Tavolin::TTavolinRenderPassSMStoreDepth>(pass)) map->SetLight(As<Fw::TLight>(light));
    }

    void LinkInput() {
        const TEntry* pass = PickOf([](TKind AKind) { return AKind == TKind::VarianceBlur || AKind == TKind::Blur; });
        if (pass == nullptr) return;
        const TEntry* input = PickAnyOrNone(IsPass);
        Trace("input of " + NameOf(pass) + ": " + NameOf(input));
        // A pass is not made its own input.
        if (input != nullptr && input->Component == pass->Component) return;
        As<Tavolin::TTavolinRenderPassController>(pass)->SetInputPass(
            As<Tavolin::TTavolinRenderPassController>(input));
    }

    void LinkMaterialPass() {
        auto* material = As<Tavolin::TTavolinDefaultMaterialSource>(PickKind(TKind::Material));
        if (material == nullptr) return;
        const TEntry* pass = PickAnyOrNone(IsPass);
        auto* link = As<Tavolin::TTavolinRenderPassController>(pass);
        // Slot and pass are chosen independently, so a material can be given a blur as its
        // reflection or a mirror as its shadow map. The feature is switched on even when the link
        // is null.
        const int slot = Next() % 4;
        Trace(Fw::Format("material link %d: ", static_cast<std::int64_t>(slot)) + NameOf(pass));
        switch (slot) {
            case 0:
                material->SetShadows(true);
                material->SetShadowMethod(Next() % 2 ? Tavolin::TTavolinShadowMethod::VarianceShadowMapping
                                                     : Tavolin::TTavolinShadowMethod::ShadowMapping);
                material->SetMainShadowMapPass(link);
                break;
            case 1:
                material->SetReflections(true);
                material->SetReflectionPass(link);
                break;
            case 2:
                material->SetRefractions(true);
                material->SetRefractionPass(link);
                break;
            default:
                material->SetEnvironment(true);
                material->SetEnvironmentPass(link);
                break;
        }
    }

    void LinkMeshMaterial() {
        // Boxes and models are both meshes, so one setter serves the two.
        auto* mesh = As<Tavolin::TTavolinMesh>(PickOf([](TKind AKind) { return AKind == TKind::Box || AKind == TKind::Model; }));
        if (mesh == nullptr) return;
        const TEntry* material = PickAnyOrNone(IsKind(TKind::Material));
        Trace("material of a mesh: " + NameOf(material));
        mesh->SetMaterialSource(As<Fw::TMaterialSource>(material));
    }

    void LinkCamera() {
        auto* viewport = As<Tavolin::TTavolinViewport>(PickKind(TKind::Viewport));
        if (viewport == nullptr) return;
        const TEntry* camera = PickAnyOrNone(IsKind(TKind::Camera));
        Trace("camera of a viewport: " + NameOf(camera));
        viewport->SetCamera(As<Fw::TCamera>(camera));
    }

    void LinkTarget() {
        const TEntry* pass =
            PickOf([](TKind AKind) { return AKind == TKind::Environment || AKind == TKind::Reflection; });
        if (pass == nullptr) return;
        const TEntry* target = PickAnyOrNone(Is3D);
        Trace("target of " + NameOf(pass) + ": " + NameOf(target));
        if (auto* environment = As<Tavolin::TTavolinRenderPassEnvironment>(pass))
            environment->SetTarget(As<Fw::TControl3D>(target));
        if (auto* reflection = As<Tavolin::TTavolinRenderPassReflection>(pass)) {
            reflection->SetTarget(As<Fw::TControl3D>(target));
            // The camera is changed in half of the cases, and may then be set to null, so a mirror
            // is seen with a target, a camera, both or neither.
            if (Next() % 2) reflection->SetCamera(As<Fw::TCamera>(PickAnyOrNone(IsKind(TKind::Camera))));
        }
    }

    void ModelStep() {
        auto* model = As<Tavolin::TTavolinModel>(PickKind(TKind::Model));
        if (model == nullptr) return;
        switch (Next() % 5) {
            case 0:
                Trace("model built again");
                // Cleared first, so that BuildModel, which may choose the other way of loading or
                // find no manager, starts from an empty model.
                model->Clear();
                BuildModel(model);
                break;
            case 1:
                Trace("model without assets manager");
                model->SetAssetsManager(nullptr);
                break;
            case 2:
                Trace("model with another assets manager");
                // The pick may return the manager the model already has, or none.
                model->SetAssetsManager(As<Tavolin::TTavolinAssetsManager>(PickKind(TKind::AssetsManager)));
                break;
            case 3:
                Trace("model package name");
                model->SetPackageName(Next() % 2 ? "props" : "");
                break;
            default:
                Trace("model cleared");
                model->Clear();
                break;
        }
    }

    void AssetStep() {
        auto* manager = As<Tavolin::TTavolinAssetsManager>(PickKind(TKind::AssetsManager));
        if (manager == nullptr) return;
        // Null after an earlier removal. The cases that use it test for that, and BarrelOf looks
        // the package up anew.
        Tavolin::TTavolinAssetsPackage* package = manager->GetPackage("props");
        switch (Next() % 6) {
            case 0:
                Trace("package removed");
                manager->RemovePackage("props");
                break;
            case 1:
                Trace("package cleared");
                if (package != nullptr) package->Clear(Next() % 2 == 0);
                break;
            case 2:
                Trace("model group removed");
                if (package != nullptr) package->RemoveGroup(0);
                break;
            case 3:
                Trace("barrel asset removed");
                if (Tavolin::TTavolinModelAsset* barrel = BarrelOf(manager)) barrel->Group()->RemoveAsset(barrel);
                break;
            case 4:
                Trace("barrel given a new definition");
                // Runs whether or not the package still has a barrel, unlike the last case, which
                // adds one only when BarrelOf finds none.
                if (package != nullptr) AddBarrel(package);
                break;
            default:
                Trace("package and barrel made");
                // Puts back what the other cases took away, so that later steps again have an
                // asset to build models from and to remove.
                if (package == nullptr) package = manager->AddEmptyPackage("props");
                if (BarrelOf(manager) == nullptr) AddBarrel(package);
                break;
        }
    }

    void ManageControl() {
        // Both picks are made before either is tested, so the control is chosen even when there is
        // no pass.
        auto* pass = As<Tavolin::TTavolinRenderPassController>(PickOf(IsPass));
        auto* control = As<Fw::TControl3D>(PickOf(Is3D));
        if (pass == nullptr || control == nullptr) return;
        Trace("control allowed or ignored by a pass");
        if (Next() % 2) pass->IgnoreControl(control);
        else pass->AllowControl(control);
        // One time in two the pass holds it in a second place as well: its
        // target, its camera or its light, as the pass's kind has one.
        if (Next() % 2) return;
        Trace("  and held as its target, camera or light");
        if (auto* environment = dynamic_cast<Tavolin::TTavolinRenderPassEnvironment*>(pass))
            environment->SetTarget(control);
        if (auto* reflection = dynamic_cast<Tavolin::TTavolinRenderPassReflection*>(pass)) {
            // A camera goes to the mirror's camera, any other control to its target.
            if (auto* camera = dynamic_cast<Fw::TCamera*>(control)) reflection->SetCamera(camera);
            else reflection->SetTarget(control);
        }
        auto* light = dynamic_cast<Fw::TLight*>(control);
        // Does nothing unless the pass is of this class and the control is a light. Passes such as
        // the blurs and the refraction have none of these places and keep the control in their
        // list alone.
        if (auto* depth = dynamic_cast<Tavolin::TTavolinRenderPassVSMStoreDepth*>(pass); depth && light)
            depth->SetLight(light);
        if (auto* map = dynamic_cast<Tavolin::TTavolinRenderPassSMStoreDepth*>(pass); map && light)
            map->SetLight(light);
    }

    void SwitchPass() {
        auto* pass = As<Tavolin::TTavolinRenderPassController>(PickOf(IsPass));
        if (pass == nullptr) return;
        Trace("pass switched");
        pass->SetEnabled(!pass->GetEnabled());
    }

    const std::uint8_t* FData;
    std::size_t FSize;
    // Moves forward only; Run ends once it reaches FSize.
    std::size_t FAt = 0;
    bool FTrace;
    TSceneTracker* FTracker = nullptr;
    // In order of creation. Keep adds to it, the tracker's callback removes, and nothing else may
    // hold its entries across a step.
    std::vector<TEntry> FAlive;
    std::int64_t FMade = 0;
    int FFrames = 0;
    int FRefusals = 0;
    int FSteps = 0;
};

}  // namespace TavolinTest
