// Every reference every holder keeps (ComponentRef.h), found through the
// references' own registry: one of each registered component class is made
// (and given an item in each collection it publishes), and each reference
// member registered so far gets a row. Each row holds a target of the class
// the reference takes, in a scene drawn on a real context, and lets it go
// in each way it can go: freed, taken to another owner, the holder taken to
// another owner, held in two places and let go of in one, replaced. A frame
// is drawn after each step; the reference reads null (or its other target)
// afterwards, and the build's AddressSanitizer reports any read of what
// went.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/core/RTTI.h"
#include "framework/core/ComponentRef.h"
#include "framework/forms/Forms.h"
#include "framework/rtl/Log.h"
#include "lib/materials/Tavolin.Material.Layered.h"
#include "lib/rendering/Tavolin.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Tavolin.Controller.Passes.GlobalIllumBlur.h"
#include "lib/rendering/Tavolin.Controller.Passes.GlobalIllumination.h"
#include "lib/rendering/Tavolin.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Tavolin.Controller.Passes.VSMStoreDepth.h"
#include "lib/rendering/Tavolin.Controller.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/rendering/gl/UnlitMaterial.h"
#include "lib/scene/Tavolin.Camera.h"
#include "lib/scene/Tavolin.DefTypes.Cache.h"
#include "lib/scene/Tavolin.Mesh.h"
#include "lib/scene/Tavolin.Model.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Light.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace ComponentRefsTestFile {

using namespace Tavolin;
using Fw::Create;
using Fw::TComponentRefBase;

constexpr int W = 16;
constexpr int H = 12;

// A form with a viewport, its camera, a light and a box.
struct TStage {
    Fw::TForm* Form = nullptr;
    TTavolinViewport* Viewport = nullptr;
    TTavolinCube* Box = nullptr;

    TStage() {
        Form = Create<Fw::TForm>(nullptr);
        Viewport = Create<TTavolinViewport>(Form);
        Viewport->SetUseFixedFrameRate(false);
        Form->SetClientSize(W, H);
        Viewport->SetRendererType(TRendererType::ForwardRenderer);
        auto* camera = Create<TTavolinCamera>(Form);
        camera->SetParent(Viewport);
        camera->Position()->SetPoint({0, 0, -10});
        Viewport->SetCamera(camera);
        Viewport->SetUsingDesignCamera(false);
        Viewport->SetManualRendering(true);
        auto* light = Create<TTavolinLight>(Form);
        light->SetParent(Viewport);
        Box = Create<TTavolinCube>(Form);
        Box->SetMaterialSource(TavolinTest::UnlitSource(Form, {0.8f, 0.6f, 0.3f, 1}));
        Box->SetParent(Viewport);
    }
    ~TStage() { Form->Free(); }
    TStage(const TStage&) = delete;
    TStage& operator=(const TStage&) = delete;

    // A frame, whatever it throws (a holder left without what it needs may
    // fail its frame; reading what went is what is looked for).
    void Frame() {
        try {
            Viewport->RenderManual();
        } catch (const std::exception&) {
        }
    }
};

// Classes that are not made here: windows.
bool Skipped(Fw::TClass AClass) {
    for (const char* name : {"TCustomForm", "TForm", "TCommonCustomForm"})
        if (const Fw::TClass skipped = Fw::FindClass(name); skipped != nullptr && AClass->InheritsFrom(skipped))
            return true;
    return false;
}

// The holder classes with references that the class registry does not
// list (no form stores them), made as their own code makes them. (The
// helpers a class keeps privately, watching what it made, are not: they
// are not listed, and their classes are no one else's.)
using TMaker = std::function<Fw::TComponent*(Fw::TComponent*)>;
const std::vector<std::pair<Fw::TClass, TMaker>>& Unlisted() {
    static const std::vector<std::pair<Fw::TClass, TMaker>> makers = {
        {TTavolinRenderPassDeferredComposite::ClassInfo(),
         [](Fw::TComponent* AOwner) { return Create<TTavolinRenderPassDeferredComposite>(AOwner, std::string("C")); }},
        {TTavolinRenderPassGlobalIllum::ClassInfo(),
         [](Fw::TComponent* AOwner) { return Create<TTavolinRenderPassGlobalIllum>(AOwner, std::string("G")); }},
        {TTavolinRenderPassGlobalIllumBlur::ClassInfo(),
         [](Fw::TComponent* AOwner) { return Create<TTavolinRenderPassGlobalIllumBlur>(AOwner, std::string("B")); }},
        {TTavolinRenderPassSMStoreDepth::ClassInfo(),
         [](Fw::TComponent* AOwner) { return Create<TTavolinRenderPassSMStoreDepth>(AOwner, std::string("S")); }},
        {TTavolinRenderPassVSMStoreDepth::ClassInfo(),
         [](Fw::TComponent* AOwner) { return Create<TTavolinRenderPassVSMStoreDepth>(AOwner, std::string("V")); }},
        {TTavolinLayeredMaterialSource::ClassInfo(),
         [](Fw::TComponent* AOwner) { return Create<TTavolinLayeredMaterialSource>(AOwner); }},
        // Made without owner by the model definition for one bake.
        {TAnimationCaching::ClassInfo(),
         [](Fw::TComponent* AOwner) -> Fw::TComponent* {
             return Create<TAnimationCaching>(nullptr, TAnimationCachingFlags{TAnimationCachingFlag::VertexPosition},
                                              Create<TTavolinModel>(AOwner));
         }},
    };
    return makers;
}

// Places AMade in the scene as its kind goes there.
Fw::TComponent* Place(Fw::TComponent* AMade, TStage& AStage);

// An instance of AClass owned by AOwner, placed in the scene, or null.
Fw::TComponent* Make(Fw::TClass AClass, TStage& AStage, Fw::TComponent* AOwner) {
    for (const auto& [unlisted, maker] : Unlisted())
        if (unlisted == AClass) return Place(maker(AOwner), AStage);
    if (!AClass->HasFactory() || !AClass->InheritsFrom(Fw::TComponent::ClassInfo()) || Skipped(AClass)) return nullptr;
    Fw::TComponent* made = nullptr;
    try {
        made = dynamic_cast<Fw::TComponent*>(AClass->CreateInstance(AOwner));
    } catch (const std::exception&) {
        return nullptr;
    }
    if (made == nullptr) return nullptr;
    return Place(made, AStage);
}

Fw::TComponent* Place(Fw::TComponent* AMade, TStage& AStage) {
    Fw::TComponent* made = AMade;
    try {
        if (auto* pass = dynamic_cast<TTavolinRenderPassController*>(made)) {
            pass->SetViewport(AStage.Viewport);
        } else if (auto* control = dynamic_cast<Fw::TControl3D*>(made)) {
            control->SetParent(AStage.Viewport);
        } else if (auto* object = dynamic_cast<Fw::TFmxObject*>(made);
                   object != nullptr && dynamic_cast<Fw::TControl*>(made) == nullptr) {
            object->SetParent(AStage.Box);
        }
    } catch (const std::exception&) {
    }
    return made;
}

// An item in each collection AHolder publishes (and in those its class
// keeps otherwise), so that what its items refer to is listed among its
// references.
void Grow(Fw::TComponent* AHolder) {
    for (const Fw::TPropInfo* prop : AHolder->ClassType()->GetProperties()) {
        if (prop->Kind != Fw::TTypeKind::Class || !prop->IsReadable()) continue;
        try {
            if (auto* items = dynamic_cast<Fw::TCollection*>(prop->GetValue(AHolder).AsObject())) items->Add();
        } catch (const std::exception&) {
        }
    }
    if (auto* source = dynamic_cast<TTavolinDefaultMaterialSource*>(AHolder))
        if (TTavolinMaterialBehaviourCollection* behaviours = source->Behaviours()) behaviours->Add();
    if (auto* layered = dynamic_cast<TTavolinLayeredMaterialSource*>(AHolder)) layered->AddLayer("Layer", nullptr);
}

// A class whose instances a reference taking AAccepts takes: AAccepts
// itself, or the first registered one below it that can be made.
Fw::TClass TargetClass(Fw::TClass AAccepts) {
    if (AAccepts->HasFactory() && !Skipped(AAccepts)) return AAccepts;
    for (Fw::TClass c : Fw::RegisteredClasses())
        if (c->InheritsFrom(AAccepts) && c->HasFactory() && !Skipped(c) && c->InheritsFrom(Fw::TComponent::ClassInfo()))
            return c;
    return nullptr;
}

// One reference of a holder class.
struct TRow {
    Fw::TClass Holder;
    std::string Name;
    Fw::TClass Target;
};

// The reference named AName of AHolder (one its items keep included).
TComponentRefBase* RefOf(Fw::TComponent* AHolder, const std::string& AName) {
    return TComponentRefBase::Find(AHolder, AName);
}

// Sets the reference to ATarget: through the holder's property of the
// reference's name when it has one that takes it, else through the
// reference.
bool Hold(Fw::TComponent* AHolder, TComponentRefBase* ARef, Fw::TComponent* ATarget) {
    if (!ARef->IsList())
        if (const Fw::TPropInfo* prop = AHolder->ClassType()->FindProperty(ARef->Name());
            prop != nullptr && prop->Kind == Fw::TTypeKind::Class && prop->IsWritable()) {
            try {
                prop->SetValue(AHolder, Fw::TValue::FromObject(ATarget));
                if (ARef->Refers(ATarget)) return true;
            } catch (const std::exception&) {
            }
        }
    try {
        return ARef->Put(ATarget) && ARef->Refers(ATarget);
    } catch (const std::exception&) {
        return false;
    }
}

// The census: one holder of each class made, with what it keeps listed.
std::vector<TRow> Census() {
    std::vector<TRow> rows;
    std::set<std::pair<const void*, std::string>> seen;
    TStage stage;
    std::vector<Fw::TClass> classes = Fw::RegisteredClasses();
    for (const auto& [unlisted, maker] : Unlisted()) classes.push_back(unlisted);
    for (Fw::TClass c : classes) {
        Fw::TComponent* holder = Make(c, stage, stage.Form);
        if (holder == nullptr) continue;
        Grow(holder);
        for (TComponentRefBase* ref : TComponentRefBase::References(holder)) {
            // A member inherited from a class already listed is tested once.
            const void* declarer = nullptr;
            for (const TComponentRefBase::TMember& m : TComponentRefBase::Members())
                if (m.Name == ref->Name() && m.Declarer != nullptr && c->InheritsFrom(m.Declarer)) {
                    if (declarer == nullptr || m.Declarer->InheritsFrom(static_cast<Fw::TClass>(declarer)))
                        declarer = m.Declarer;
                }
            if (!seen.insert({declarer != nullptr ? declarer : c, std::string(ref->Name())}).second) continue;
            Fw::TClass target = TargetClass(ref->Accepts());
            if (target != nullptr) rows.push_back({c, std::string(ref->Name()), target});
        }
        try {
            holder->Free();
        } catch (const std::exception&) {
        }
    }
    return rows;
}

// One way a target goes, run on a fresh holder in the stage.
using TWay = std::function<void(TStage&, Fw::TComponent* AHolder, const TRow&)>;

// Whether taking AHolder or ATarget out of its owner drops their link: the
// holder lies in the tree of the target's owner (the target is not its own).
bool MoveUnlinks(Fw::TComponent* AHolder, Fw::TComponent* ATarget) {
    if (ATarget->Owner() == AHolder) return false;
    for (Fw::TComponent* c = AHolder; c != nullptr; c = c->Owner())
        if (c == ATarget->Owner()) return true;
    return false;
}

Fw::TComponent* NewTarget(TStage& AStage, const TRow& ARow, Fw::TComponent* AOwner) {
    return Make(ARow.Target, AStage, AOwner);
}

// The target in two places of the holder (the same list twice, or another
// reference that takes it), one let go of (this row's with AThis), then the
// target freed: neither place reads it.
void HeldTwice(TStage& S, Fw::TComponent* AHolder, const TRow& R, bool AThis) {
    Fw::TComponent* target = NewTarget(S, R, S.Form);
    TComponentRefBase* ref = RefOf(AHolder, R.Name);
    if (target == nullptr || ref == nullptr || !Hold(AHolder, ref, target)) return;
    TComponentRefBase* other = nullptr;
    if (ref->IsList() && ref->Put(target)) {
        other = ref;
    } else {
        for (TComponentRefBase* r : TComponentRefBase::References(AHolder))
            if (r != ref && !r->Refers(target) && Hold(AHolder, r, target)) {
                other = r;
                break;
            }
    }
    if (other == nullptr) return;
    S.Frame();
    (AThis ? ref : other)->Take(target);
    S.Frame();
    target->Free();
    EXPECT_FALSE(ref->Refers(target));
    EXPECT_FALSE(other->Refers(target));
    S.Frame();
}

// Audio managers among the holders mix into no device.
struct TSilentAudio {
    TSilentAudio() { ::setenv("TAVOLIN_AUDIO_OUTPUT", "nosound_nrt", 1); }
    ~TSilentAudio() { ::unsetenv("TAVOLIN_AUDIO_OUTPUT"); }
};

TEST(ComponentRefs, EveryReferenceOfEveryHolderLetsGoOfWhatWent) {
    Fw::Log::TCapture quiet;
    TSilentAudio silent;
    const std::vector<TRow> rows = Census();
    // Every member of the program is a row: one the census cannot reach
    // needs a way to reach it here (Unlisted, Grow). A member of a part of
    // its holder (an item) is found by its name.
    for (const TComponentRefBase::TMember& m : TComponentRefBase::Members()) {
        const bool component = m.Declarer != nullptr && m.Declarer->InheritsFrom(Fw::TComponent::ClassInfo());
        const bool unlisted = std::any_of(Unlisted().begin(), Unlisted().end(),
                                          [&](const auto& AEntry) { return AEntry.first->InheritsFrom(m.Declarer); });
        if (component && m.Declarer->UnitName().empty() && !unlisted) continue;
        const bool covered = std::any_of(rows.begin(), rows.end(), [&](const TRow& ARow) {
            return ARow.Name == m.Name && (!component || ARow.Holder->InheritsFrom(m.Declarer));
        });
        EXPECT_TRUE(covered) << (m.Declarer != nullptr ? m.Declarer->ClassName() : "(a part)") << "::" << m.Name
                             << " has no row";
    }
    ASSERT_FALSE(rows.empty());

    const std::vector<std::pair<const char*, TWay>> ways = {
        {"target freed",
         [](TStage& S, Fw::TComponent* AHolder, const TRow& R) {
             Fw::TComponent* target = NewTarget(S, R, S.Form);
             TComponentRefBase* ref = RefOf(AHolder, R.Name);
             ASSERT_NE(target, nullptr);
             ASSERT_NE(ref, nullptr);
             // Every reference takes a target of the class it names.
             ASSERT_TRUE(Hold(AHolder, ref, target));
             S.Frame();
             target->Free();
             EXPECT_FALSE(ref->Refers(target));
             S.Frame();
         }},
        {"target taken to another owner",
         [](TStage& S, Fw::TComponent* AHolder, const TRow& R) {
             Fw::TComponent* target = NewTarget(S, R, S.Form);
             TComponentRefBase* ref = RefOf(AHolder, R.Name);
             if (target == nullptr || ref == nullptr || !Hold(AHolder, ref, target)) return;
             S.Frame();
             const bool unlinks = MoveUnlinks(AHolder, target);
             Fw::TObjectPtr<Fw::TComponent> elsewhere(Create<Fw::TComponent>(nullptr));
             elsewhere->InsertComponent(target);
             // When the holder lies in the tree the target left, the link went.
             EXPECT_EQ(ref->Refers(target), !unlinks);
             S.Frame();
             elsewhere.reset();
             S.Frame();
         }},
        {"holder taken to another owner",
         [](TStage& S, Fw::TComponent* AHolder, const TRow& R) {
             Fw::TComponent* target = NewTarget(S, R, S.Form);
             TComponentRefBase* ref = RefOf(AHolder, R.Name);
             if (target == nullptr || ref == nullptr || !Hold(AHolder, ref, target)) return;
             S.Frame();
             const bool unlinks = MoveUnlinks(AHolder, target);
             Fw::TObjectPtr<Fw::TComponent> elsewhere(Create<Fw::TComponent>(nullptr));
             elsewhere->InsertComponent(AHolder);
             EXPECT_EQ(ref->Refers(target), !unlinks);
             S.Frame();
             target->Free();
             S.Frame();
             // Back to the form, which draws it again.
             S.Form->InsertComponent(AHolder);
             S.Frame();
         }},
        {"held twice and let go of in this place", [](TStage& S, Fw::TComponent* AHolder, const TRow& R) {
             HeldTwice(S, AHolder, R, true);
         }},
        {"held twice and let go of in the other place", [](TStage& S, Fw::TComponent* AHolder, const TRow& R) {
             HeldTwice(S, AHolder, R, false);
         }},
        {"replaced",
         [](TStage& S, Fw::TComponent* AHolder, const TRow& R) {
             Fw::TComponent* first = NewTarget(S, R, S.Form);
             Fw::TComponent* second = NewTarget(S, R, S.Form);
             TComponentRefBase* ref = RefOf(AHolder, R.Name);
             if (first == nullptr || second == nullptr || ref == nullptr || !Hold(AHolder, ref, first)) return;
             S.Frame();
             if (ref->IsList()) ref->Take(first);
             if (!Hold(AHolder, ref, second)) return;
             S.Frame();
             first->Free();
             S.Frame();
             EXPECT_TRUE(ref->Refers(second));
             second->Free();
             EXPECT_FALSE(ref->Refers(second));
             S.Frame();
         }},
    };

    for (const TRow& row : rows) {
        TStage stage;
        for (const auto& [way, run] : ways) {
            SCOPED_TRACE(std::string(row.Holder->ClassName()) + "::" + row.Name + " (" +
                         std::string(row.Target->ClassName()) + "), " + way);
            Fw::TComponent* holder = Make(row.Holder, stage, stage.Form);
            ASSERT_NE(holder, nullptr);
            Grow(holder);
            // What the holder made for the reference itself, without owner
            // (it frees it as it goes): freed here once the row replaced it.
            std::vector<Fw::TComponent*> made;
            if (TComponentRefBase* ref = RefOf(holder, row.Name)) ref->Targets(made);
            std::erase_if(made, [](Fw::TComponent* c) { return c->Owner() != nullptr; });
            std::vector<Fw::TObjectPtr<Fw::TComponent>> kept;
            for (Fw::TComponent* c : made) kept.emplace_back(c);
            run(stage, holder, row);
            stage.Frame();
            if (holder != nullptr) {
                // Kept while the holder still refers to them.
                const std::vector<TComponentRefBase*> refs = TComponentRefBase::References(holder);
                for (auto& c : kept)
                    if (std::any_of(refs.begin(), refs.end(), [&](auto* r) { return r->Refers(c.get()); }))
                        (void)c.release();
                holder->Free();
            }
            stage.Frame();
        }
    }
}

// Where the target lies from the holder: an owner of it (one, two or three
// levels up), in the holder's own tree, in a sibling's tree, in another form.
enum class TPlace { Owner, TwoUp, ThreeUp, OwnTree, SiblingTree, OtherForm };
// What changes on the path between them.
enum class TChange {
    TargetFreed,
    TargetMoved,
    HolderMoved,
    BetweenRemoved,
    BetweenMoved,
    BetweenMovedBack,
    HolderPutUnderTarget,
};

const char* ChangeName(TChange AChange) {
    switch (AChange) {
        case TChange::TargetFreed: return "target freed";
        case TChange::TargetMoved: return "target taken to another owner";
        case TChange::HolderMoved: return "holder taken to another owner";
        case TChange::BetweenRemoved: return "the component between them removed from its owner";
        case TChange::BetweenMoved: return "the component between them taken to another owner";
        case TChange::BetweenMovedBack: return "the component between them taken out and put back";
        case TChange::HolderPutUnderTarget: return "the holder put under the target";
    }
    return "";
}

// Hears the frees of the components it watches (linked with them; it lies
// in no tree, so that it hears of nothing else).
class TWatch : public Fw::TComponent {
public:
    explicit TWatch(Fw::TComponent* AOwner) : Fw::TComponent(AOwner) {}
    void Watch(Fw::TComponent* AComponent) {
        if (AComponent != nullptr) AComponent->FreeNotification(this);
    }
    bool Alive(const Fw::TComponent* AComponent) const {
        return AComponent != nullptr && std::find(FGone.begin(), FGone.end(), AComponent) == FGone.end();
    }
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override {
        if (AOperation == Fw::TOperation::opRemove) FGone.push_back(AComponent);
        Fw::TComponent::Notification(AComponent, AOperation);
    }

private:
    std::vector<const Fw::TComponent*> FGone;
};

// One row's holder and target placed at APlace, the path changed by
// AChange, frames drawn after each step, then the target freed: the
// reference names a live target or nothing, and none of it reads what went.
void RunPath(TStage& S, const TRow& R, TPlace APlace, TChange AChange) {
    if (AChange == TChange::HolderPutUnderTarget && APlace != TPlace::SiblingTree && APlace != TPlace::OtherForm) return;
    const bool between = AChange == TChange::BetweenRemoved || AChange == TChange::BetweenMoved ||
                         AChange == TChange::BetweenMovedBack;
    if (between && APlace == TPlace::Owner) return;
    Fw::TObjectPtr<TWatch> watching(Create<TWatch>(nullptr));
    TWatch& watch = *watching;
    Fw::TComponent* target = nullptr;
    Fw::TComponent* holder = nullptr;
    Fw::TComponent* middle = nullptr;
    Fw::TObjectPtr<Fw::TComponent> other;
    switch (APlace) {
        case TPlace::Owner:
            target = NewTarget(S, R, S.Form);
            if (target != nullptr) holder = Make(R.Holder, S, target);
            break;
        case TPlace::TwoUp:
            target = NewTarget(S, R, S.Form);
            if (target != nullptr) holder = Make(R.Holder, S, middle = Create<Fw::TComponent>(target));
            break;
        case TPlace::ThreeUp:
            target = NewTarget(S, R, S.Form);
            if (target != nullptr)
                holder = Make(R.Holder, S, Create<Fw::TComponent>(middle = Create<Fw::TComponent>(target)));
            break;
        case TPlace::OwnTree:
            holder = Make(R.Holder, S, S.Form);
            if (holder != nullptr) target = NewTarget(S, R, middle = Create<Fw::TComponent>(holder));
            break;
        case TPlace::SiblingTree:
            holder = Make(R.Holder, S, S.Form);
            target = NewTarget(S, R, middle = Create<Fw::TComponent>(S.Form));
            break;
        case TPlace::OtherForm:
            holder = Make(R.Holder, S, S.Form);
            other.reset(Create<Fw::TForm>(nullptr));
            target = NewTarget(S, R, middle = Create<Fw::TComponent>(other.get()));
            break;
    }
    watch.Watch(target);
    watch.Watch(holder);
    watch.Watch(middle);
    if (holder != nullptr) Grow(holder);
    TComponentRefBase* ref = holder != nullptr ? RefOf(holder, R.Name) : nullptr;
    // What the holder made for the reference itself, without owner (it
    // frees it as it goes while it refers to it).
    std::vector<Fw::TComponent*> made;
    if (ref != nullptr) ref->Targets(made);
    std::erase_if(made, [](Fw::TComponent* c) { return c->Owner() != nullptr; });
    for (Fw::TComponent* c : made) watch.Watch(c);
    const auto cleanUp = [&] {
        std::vector<Fw::TComponent*> left;
        for (Fw::TComponent* c : made) {
            if (!watch.Alive(c)) continue;
            bool referred = false;
            if (watch.Alive(holder))
                for (TComponentRefBase* r : TComponentRefBase::References(holder)) referred = referred || r->Refers(c);
            if (!referred) left.push_back(c);
        }
        if (watch.Alive(holder)) holder->Free();
        for (Fw::TComponent* c : left)
            if (watch.Alive(c)) c->Free();
        if (watch.Alive(middle) && middle->Owner() == nullptr) middle->Free();
        if (watch.Alive(target)) target->Free();
    };
    // A reference that does not take this target here (an owner it refuses)
    // has no row.
    if (target == nullptr || holder == nullptr || ref == nullptr || !Hold(holder, ref, target)) {
        cleanUp();
        return;
    }
    S.Frame();
    Fw::TObjectPtr<Fw::TComponent> elsewhere(Create<Fw::TComponent>(nullptr));
    switch (AChange) {
        case TChange::TargetFreed: target->Free(); break;
        case TChange::TargetMoved: elsewhere->InsertComponent(target); break;
        case TChange::HolderMoved: elsewhere->InsertComponent(holder); break;
        case TChange::BetweenRemoved: middle->Owner()->RemoveComponent(middle); break;
        case TChange::BetweenMoved: elsewhere->InsertComponent(middle); break;
        case TChange::BetweenMovedBack: {
            Fw::TComponent* from = middle->Owner();
            elsewhere->InsertComponent(middle);
            S.Frame();
            from->InsertComponent(middle);
            break;
        }
        case TChange::HolderPutUnderTarget: target->InsertComponent(holder); break;
    }
    S.Frame();
    if (watch.Alive(target)) {
        // Whatever changed, the target's free tells the holder.
        target->Free();
        ASSERT_FALSE(watch.Alive(target));
    }
    if (watch.Alive(holder)) {
        const bool named = ref->Refers(target);
        EXPECT_FALSE(named) << "the reference names the target freed";
        // (Not read any further: the row has failed.)
        if (named) return;
    }
    S.Frame();
    if (watch.Alive(holder)) {
        // Every reference of the holder names live components.
        for (TComponentRefBase* r : TComponentRefBase::References(holder)) {
            std::vector<Fw::TComponent*> named;
            r->Targets(named);
            for (Fw::TComponent* c : named) (void)c->Name();
        }
    }
    elsewhere.reset();
    S.Frame();
    cleanUp();
    S.Frame();
}

// Each reference of the registry, its target at each place from the holder,
// each change on the path between them.
void RunPaths(TPlace APlace, const char* APlaceName) {
    Fw::Log::TCapture quiet;
    TSilentAudio silent;
    const std::vector<TRow> rows = Census();
    ASSERT_FALSE(rows.empty());
    for (const TRow& row : rows) {
        TStage stage;
        for (TChange change : {TChange::TargetFreed, TChange::TargetMoved, TChange::HolderMoved, TChange::BetweenRemoved,
                               TChange::BetweenMoved, TChange::BetweenMovedBack, TChange::HolderPutUnderTarget}) {
            SCOPED_TRACE(std::string(row.Holder->ClassName()) + "::" + row.Name + " (" +
                         std::string(row.Target->ClassName()) + "), the target " + APlaceName + ", " +
                         ChangeName(change));
            RunPath(stage, row, APlace, change);
        }
    }
}

// Through the public calls, each holder under a component owned by what it
// refers to: a camera steering toward the cube that owns its owner (the
// viewport's camera, read by every frame), a proxy showing such a cube, a
// sub-mesh whose model is the model that owns its mesh. The component
// between them is taken out (removed, or given to another owner) and drawn
// on its own, the owner above is freed, frames are drawn: each reads null.
TEST(ComponentRefs, ACameraAProxyAndASubMeshFollowTheOwnerAboveTheComponentThatLeft) {
    Fw::Log::TCapture quiet;
    for (const bool removed : {true, false}) {
        SCOPED_TRACE(removed ? "removed" : "given to another owner");
        TStage S;
        auto* steered = Create<TTavolinCube>(S.Form);
        steered->SetParent(S.Viewport);
        auto* cameraOwner = Create<Fw::TComponent>(steered);
        auto* camera = Create<TTavolinCamera>(cameraOwner);
        camera->SetParent(S.Viewport);
        camera->Position()->SetPoint({0, 0, -10});
        camera->SetTarget(steered);
        S.Viewport->SetCamera(camera);

        auto* shown = Create<TTavolinCube>(S.Form);
        shown->SetParent(S.Viewport);
        auto* proxyOwner = Create<Fw::TComponent>(shown);
        auto* proxy = Create<Fw::TProxyObject>(proxyOwner);
        proxy->SetParent(S.Viewport);
        proxy->SetSourceObject(shown);

        auto* model = Create<TTavolinModel>(S.Form);
        model->SetParent(S.Viewport);
        model->SetWireframe(true);
        auto* mesh = Create<TTavolinMesh>(model);
        mesh->SetParent(model);
        auto* sub = Create<TTavolinMesh>(mesh);
        sub->SetParent(mesh);
        sub->SetModel(model);
        S.Frame();
        ASSERT_EQ(camera->Target(), steered);
        ASSERT_EQ(proxy->SourceObject(), shown);
        ASSERT_EQ(sub->Model(), model);

        Fw::TObjectPtr<Fw::TComponent> elsewhere(Create<Fw::TComponent>(nullptr));
        for (Fw::TComponent* between : {cameraOwner, proxyOwner, static_cast<Fw::TComponent*>(mesh)}) {
            if (removed)
                between->Owner()->RemoveComponent(between);
            else
                elsewhere->InsertComponent(between);
        }
        mesh->SetParent(S.Viewport);
        S.Frame();
        steered->Free();
        shown->Free();
        model->Free();
        S.Frame();
        EXPECT_EQ(camera->Target(), nullptr);
        EXPECT_EQ(proxy->SourceObject(), nullptr);
        EXPECT_EQ(sub->Model(), nullptr);
        sub->SetModel(nullptr);
        S.Frame();
        if (removed) {
            cameraOwner->Free();
            proxyOwner->Free();
            mesh->Free();
        }
        elsewhere.reset();
        S.Frame();
    }
}

TEST(ComponentRefs, EveryReferenceFollowsItsOwner) { RunPaths(TPlace::Owner, "its owner"); }
TEST(ComponentRefs, EveryReferenceFollowsAnOwnerTwoLevelsUp) { RunPaths(TPlace::TwoUp, "an owner two levels up"); }
TEST(ComponentRefs, EveryReferenceFollowsAnOwnerThreeLevelsUp) { RunPaths(TPlace::ThreeUp, "an owner three levels up"); }
TEST(ComponentRefs, EveryReferenceFollowsATargetInItsOwnTree) { RunPaths(TPlace::OwnTree, "in its own tree"); }
TEST(ComponentRefs, EveryReferenceFollowsATargetInASiblingTree) { RunPaths(TPlace::SiblingTree, "in a sibling's tree"); }
TEST(ComponentRefs, EveryReferenceFollowsATargetInAnotherForm) { RunPaths(TPlace::OtherForm, "in another form"); }

}  // namespace ComponentRefsTestFile
