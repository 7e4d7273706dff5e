// The scene's holders (whatever keeps another object without owning it: a
// pass its viewport, light and input, a material its passes, a mesh its
// material, a viewport its camera, a model its package's definition) let go
// of what went, however it went: freed, freed with its owner, its package
// or its asset, or out of their sight as it or they were taken to another
// owner. First the cases met in use, each followed by frames; then random
// sequences of the scene's calls from fixed seeds (SceneSequences.h), a
// frame of every viewport after each step. The build's AddressSanitizer
// reports any read of what went.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "framework/controls3d/Objects3D.h"
#include "framework/core/Animations.h"
#include "framework/forms/Forms.h"
#include "framework/rtl/Log.h"
#include "lib/rendering/Tavolin.Controller.Passes.Deferred.Composite.h"
#include "lib/rendering/Tavolin.Controller.Passes.GlobalIllumBlur.h"
#include "lib/rendering/Tavolin.Controller.Passes.GlobalIllumination.h"
#include "lib/rendering/Tavolin.Controller.Passes.Voxelize.h"
#include "lib/rendering/gl/SceneSequences.h"
#include "lib/input/Tavolin.Controller.Input.TriggerPoints.h"
#include "lib/rendering/gl/UnlitMaterial.h"
#include "lib/scene/Tavolin.Camera.Controller.h"
#include "lib/scene/Tavolin.Mesh.Collections.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace SceneSequencesTestFile {

using namespace Tavolin;
using Fw::Create;

namespace {

// The client size of the stage's form, small so that the many frames stay quick.
constexpr int W = 32;
constexpr int H = 24;

// A form with a viewport, its camera, a light and a box, drawn by hand.
struct TStage {
    // The form owns everything else here, so freeing it frees the rest. A case that frees one of
    // these objects itself must not use the member again, and several set it to null to make that
    // plain.
    Fw::TForm* Form = nullptr;
    TTavolinViewport* Viewport = nullptr;
    TTavolinCamera* Camera = nullptr;
    TTavolinLight* Light = nullptr;
    TTavolinCube* Box = nullptr;
    TTavolinDefaultMaterialSource* Material = nullptr;

    TStage() {
        Form = Create<Fw::TForm>(nullptr);
        Viewport = Create<TTavolinViewport>(Form);
        Viewport->SetUseFixedFrameRate(false);
        Form->SetClientSize(W, H);
        Viewport->SetRendererType(TRendererType::ForwardRenderer);
        Camera = Create<TTavolinCamera>(Form);
        // Owner and parent are separate: the form owns the camera and frees it, while the viewport
        // is its parent in the scene. The light and the box are set up in the same way.
        Camera->SetParent(Viewport);
        Camera->Position()->SetPoint({0, 0, -10});
        Viewport->SetCamera(Camera);
        Viewport->SetUsingDesignCamera(false);
        // Nothing is drawn until a case calls Frame, so each case decides between which of its
        // steps a frame falls.
        Viewport->SetManualRendering(true);
        Light = Create<TTavolinLight>(Form);
        Light->SetLightType(Fw::TLightType::Spot);
        Light->Position()->SetPoint({-2, 1.5f, -7});
        Light->SetParent(Viewport);
        Material = TavolinTest::UnlitSource(Form, {0.8f, 0.6f, 0.3f, 1});
        Box = Create<TTavolinCube>(Form);
        Box->SetSize(3, 3, 3);
        Box->SetMaterialSource(Material);
        Box->SetParent(Viewport);
        Form->Show();
    }
    // A case that has freed the form must have set Form to null, or it would be freed a second
    // time here.
    ~TStage() {
        if (Form != nullptr) Form->Free();
    }
    // A copy would free the same form again.
    TStage(const TStage&) = delete;
    TStage& operator=(const TStage&) = delete;

    // Without a viewport, as after FreeForm, this does nothing, so a case can call it at any
    // point.
    void Frame() {
        if (Viewport != nullptr) Viewport->RenderManual();
    }
    // Camera, Light, Box and Material keep their old addresses although the objects went with the
    // form; a case must not touch them after this call.
    void FreeForm() {
        Form->Free();
        Form = nullptr;
        Viewport = nullptr;
    }
};

// A pass of each kind that draws for a viewport with a composite renderer
// of its own (deferred composite, FXAA).
using TPassMaker = std::function<TTavolinRenderPassController*(Fw::TComponent* AOwner)>;
// The order matters: HolderCases takes entries by number, 0 for the environment, 1 for the mirror
// and 3 for the variance depth, and casts what they make to those classes unchecked. New kinds
// belong at the end.
const std::vector<std::pair<const char*, TPassMaker>>& PassKinds() {
    static const std::vector<std::pair<const char*, TPassMaker>> kinds = {
        {"environment",
         [](Fw::TComponent* AOwner) {
             auto* pass = Create<TTavolinRenderPassEnvironment>(AOwner, std::string("Environment"));
             pass->SetMapSize(16);
             return pass;
         }},
        {"mirror", [](Fw::TComponent* AOwner) { return Create<TTavolinRenderPassReflection>(AOwner, std::string("Mirror")); }},
        {"glass",
         [](Fw::TComponent* AOwner) { return Create<TTavolinRenderPassRefraction>(AOwner, std::string("Glass")); }},
        {"variance depth",
         [](Fw::TComponent* AOwner) {
             auto* pass = Create<TTavolinRenderPassVSMStoreDepth>(AOwner, "Variance");
             pass->SetMapSize(Fw::TPoint{32, 32});
             return pass;
         }},
        {"blur", [](Fw::TComponent* AOwner) { return Create<TTavolinRenderPassBlur>(AOwner, "Blur"); }},
    };
    return kinds;
}

}  // namespace

// One way a holder could keep what went, with frames between the steps.
struct THolderCase {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ from every other case's.
    std::string Name;
    std::function<void()> Run;
};

// GoogleTest prints a parameter with this operator, so a failure shows the case's name instead of
// the bytes of the struct.
std::ostream& operator<<(std::ostream& AStream, const THolderCase& ACase) { return AStream << ACase.Name; }

// GoogleTest calls this while it registers the tests, before any of them runs. The function
// therefore only collects names and lambdas, and the engine's objects are made inside them. What a
// lambda needs from here it captures by value, since the locals are gone by then.
std::vector<THolderCase> HolderCases() {
    std::vector<THolderCase> cases;
    for (const auto& [kind, maker] : PassKinds()) {
        // A copy under its own name for the lambdas to capture, as the reference from the loop
        // would not outlast it.
        const TPassMaker make = maker;
        std::string name = kind;
        // Turns "variance depth" into "variance_depth", since GoogleTest allows no spaces in a
        // test's name.
        std::replace(name.begin(), name.end(), ' ', '_');
        cases.push_back({name + "_taken_to_another_owner_then_its_viewport_freed", [make] {
                             TStage stage;
                             // Declared after the stage and so destroyed before it. The same order
                             // holds for the other owners below: they go while the stage's
                             // viewport still stands.
                             Fw::TObjectPtr<Fw::TComponent> elsewhere(Create<Fw::TComponent>(nullptr));
                             TTavolinRenderPassController* pass = make(stage.Form);
                             pass->SetViewport(stage.Viewport);
                             stage.Frame();
                             elsewhere->InsertComponent(pass);
                             // The viewport heard that the pass left its form:
                             // neither keeps the other.
                             EXPECT_EQ(pass->Viewport(), nullptr);
                             const std::vector<Fw::TComponent*>& passes = stage.Viewport->RenderPasses();
                             // Only the address is compared. The link has two ends, and a viewport
                             // that still listed the pass would go on drawing it.
                             EXPECT_EQ(std::find(passes.begin(), passes.end(), pass), passes.end());
                             stage.Frame();
                             stage.FreeForm();
                             // The viewport is gone by now, so a pass that still had its address
                             // would read freed memory in its destructor.
                             pass->Free();
                         }});
        cases.push_back({name + "_on_another_forms_viewport_taken_off_it_that_form_freed_then_the_pass", [make] {
                             TStage stage;
                             Fw::TObjectPtr<Fw::TForm> other(Create<Fw::TForm>(nullptr));
                             // The pass has the other form as its owner, so it is the link to the
                             // viewport and not a shared owner that ties the two together.
                             TTavolinRenderPassController* pass = make(other.get());
                             pass->SetViewport(stage.Viewport);
                             stage.Frame();
                             // Here the link is undone by the setter, not by a move. Afterwards
                             // the pass must keep nothing that the viewport gave it, as the
                             // viewport goes first.
                             pass->SetViewport(nullptr);
                             stage.Frame();
                             stage.FreeForm();
                             pass->Free();
                         }});
        cases.push_back({name + "_whose_viewport_is_taken_to_another_form", [make] {
                             TStage stage;
                             Fw::TObjectPtr<Fw::TForm> other(Create<Fw::TForm>(nullptr));
                             other->SetClientSize(W, H);
                             TTavolinRenderPassController* pass = make(stage.Form);
                             pass->SetViewport(stage.Viewport);
                             stage.Frame();
                             // The viewport gets a new owner and a new parent. Both are needed,
                             // because freeing the old form takes its children as well as what it
                             // owns.
                             other->InsertComponent(stage.Viewport);
                             stage.Viewport->SetParent(other.get());
                             // Neither the pass nor the camera of the old form
                             // are the viewport's any more.
                             EXPECT_EQ(pass->Viewport(), nullptr);
                             EXPECT_EQ(stage.Viewport->Camera(), nullptr);
                             // The old camera is freed while its former viewport lives on, and the
                             // next frame has to come through without any camera.
                             stage.Camera->Free();
                             stage.Frame();
                             TTavolinViewport* viewport = stage.Viewport;
                             // Freed by hand instead of with FreeForm, which would also set the
                             // stage's Viewport to null. Form is then cleared for the stage's
                             // destructor.
                             stage.Form->Free();
                             stage.Form = nullptr;
                             viewport->RenderManual();
                         }});
        cases.push_back({name + "_read_by_a_material_taken_to_another_owner_then_freed", [make] {
                             TStage stage;
                             TTavolinRenderPassController* pass = make(stage.Form);
                             pass->SetViewport(stage.Viewport);
                             stage.Material->SetReflections(true);
                             // One pass is linked in two places of the material, as its reflection
                             // and as its shadow map, so the move must undo both.
                             stage.Material->SetReflectionPass(pass);
                             stage.Material->SetShadows(true);
                             stage.Material->SetMainShadowMapPass(pass);
                             stage.Frame();
                             Fw::TObjectPtr<Fw::TComponent> elsewhere(Create<Fw::TComponent>(nullptr));
                             elsewhere->InsertComponent(stage.Material);
                             EXPECT_EQ(stage.Material->ReflectionPass(), nullptr);
                             // The box was a holder of the material, and stayed with the old
                             // owner; it has to hear of the move as well.
                             EXPECT_EQ(stage.Box->MaterialSource(), nullptr);
                             // Material and pass no longer share an owner, so a link left over in
                             // the material would now lead to a freed pass.
                             pass->Free();
                             stage.Frame();
                             // Frees the material with its new owner. The box has already let go
                             // of it, and the last frame draws without it.
                             elsewhere.reset();
                             stage.Frame();
                         }});
        cases.push_back({name + "_owned_below_the_material_that_reads_it_freed_with_it", [make] {
                             // The material's own links go first as it is
                             // freed; what it owns below goes after, untold.
                             TStage stage;
                             // The plain component in between puts the pass two levels below the
                             // material, so it is not one of the components the material owns
                             // directly.
                             TTavolinRenderPassController* pass = make(Create<Fw::TComponent>(stage.Material));
                             pass->SetViewport(stage.Viewport);
                             stage.Material->SetRefractions(true);
                             stage.Material->SetRefractionPass(pass);
                             stage.Frame();
                             stage.Material->Free();
                             stage.Frame();
                         }});
    }
    cases.push_back({"shadow_passes_taken_to_another_owner_their_light_freed_then_given_another", [] {
                         TStage stage;
                         // Two passes of different classes use the same light, so each must let go
                         // of it on its own account.
                         auto* depth = Create<TTavolinRenderPassVSMStoreDepth>(stage.Form, "Variance");
                         depth->SetMapSize(Fw::TPoint{32, 32});
                         depth->SetLight(stage.Light);
                         depth->SetViewport(stage.Viewport);
                         auto* map = Create<TTavolinRenderPassSMStoreDepth>(stage.Form, "Shadow");
                         map->SetMapSize(Fw::TPoint{32, 32});
                         map->SetLight(stage.Light);
                         map->SetViewport(stage.Viewport);
                         stage.Frame();
                         Fw::TObjectPtr<Fw::TForm> other(Create<Fw::TForm>(nullptr));
                         // The passes move and the light stays behind with the form: from here on
                         // no common owner tells them that it goes.
                         other->InsertComponent(depth);
                         other->InsertComponent(map);
                         EXPECT_EQ(depth->Light(), nullptr);
                         EXPECT_EQ(map->Light(), nullptr);
                         stage.Light->Free();
                         // A light of the new owner, to show that the passes take a fresh link
                         // after they dropped the old one.
                         auto* another = Create<TTavolinLight>(other.get());
                         depth->SetLight(another);
                         map->SetLight(another);
                         // The depth pass alone goes back on the viewport, so the last frame draws
                         // it with its new light.
                         depth->SetViewport(stage.Viewport);
                         stage.Frame();
                     }});
    // A pass that holds a control in two places (its allowed or ignored
    // controls, and its target, camera or light) lets go of it in one: the
    // other still hears when it goes, also as the pass leaves its owner.
    // The control belongs to the viewport, so the pass does not hear of it
    // through their owner.
    struct TPlace {
        // One row for each second place a control can be held in: how to make the pass, how to
        // make a fitting control, and how to put it there.
        const char* Name;
        std::function<TTavolinRenderPassController*(Fw::TComponent*)> Make;
        // A new control of the kind the place holds, in the scene.
        std::function<Fw::TControl3D*(TStage&)> New;
        // Called with null it lets go, which is why the casts in the rows below must take null and
        // pass it on; dynamic_cast does.
        std::function<void(TTavolinRenderPassController*, Fw::TControl3D*)> Hold;
    };
    const auto box = [](TStage& AStage) -> Fw::TControl3D* {
        auto* cube = Create<TTavolinCube>(AStage.Viewport);
        cube->SetMaterialSource(AStage.Material);
        cube->SetParent(AStage.Viewport);
        return cube;
    };
    const auto light = [](TStage& AStage) -> Fw::TControl3D* {
        auto* made = Create<TTavolinLight>(AStage.Viewport);
        made->SetLightType(Fw::TLightType::Spot);
        made->SetParent(AStage.Viewport);
        return made;
    };
    // The casts to the pass classes are unchecked, so each row's Make and Hold have to name the
    // same class. PassKinds is used by number here.
    const std::vector<TPlace> places = {
        {"environment_target", PassKinds()[0].second, box,
         [](auto* P, auto* C) { static_cast<TTavolinRenderPassEnvironment*>(P)->SetTarget(C); }},
        {"mirror_target", PassKinds()[1].second, box,
         [](auto* P, auto* C) { static_cast<TTavolinRenderPassReflection*>(P)->SetTarget(C); }},
        {"mirror_camera", PassKinds()[1].second,
         [](TStage& AStage) -> Fw::TControl3D* {
             auto* camera = Create<TTavolinCamera>(AStage.Viewport);
             camera->SetParent(AStage.Viewport);
             return camera;
         },
         [](auto* P, auto* C) {
             static_cast<TTavolinRenderPassReflection*>(P)->SetCamera(dynamic_cast<Fw::TCamera*>(C));
         }},
        {"variance_depth_light", PassKinds()[3].second, light,
         [](auto* P, auto* C) {
             static_cast<TTavolinRenderPassVSMStoreDepth*>(P)->SetLight(dynamic_cast<Fw::TLight*>(C));
         }},
        {"shadow_map_light",
         [](Fw::TComponent* AOwner) -> TTavolinRenderPassController* {
             auto* pass = Create<TTavolinRenderPassSMStoreDepth>(AOwner, "Shadow");
             pass->SetMapSize(Fw::TPoint{32, 32});
             return pass;
         },
         light,
         [](auto* P, auto* C) {
             static_cast<TTavolinRenderPassSMStoreDepth*>(P)->SetLight(dynamic_cast<Fw::TLight*>(C));
         }},
    };
    for (const TPlace& place : places)
        for (bool allowed : {true, false})
            for (bool replaced : {false, true}) {
                // Five places, two lists and two ways of letting go give 20 cases, for instance
                // "mirror_camera_also_ignored_replaced_then_freed".
                const std::string name = std::string(place.Name) + (allowed ? "_also_allowed" : "_also_ignored") +
                                         (replaced ? "_replaced" : "_let_go") + "_then_freed";
                cases.push_back({name, [place, allowed, replaced] {
                                     TStage stage;
                                     TTavolinRenderPassController* pass = place.Make(stage.Form);
                                     pass->SetViewport(stage.Viewport);
                                     Fw::TControl3D* held = place.New(stage);
                                     // The list comes first and the second place after it, so the
                                     // pass holds the control twice when the frame is drawn.
                                     if (allowed) pass->AllowControl(held);
                                     else pass->IgnoreControl(held);
                                     place.Hold(pass, held);
                                     stage.Frame();
                                     // Gives up the second place, either for a new control of the
                                     // same sort or for none. The list still has the first
                                     // control, so the pass has to keep listening for its end.
                                     place.Hold(pass, replaced ? place.New(stage) : nullptr);
                                     stage.Frame();
                                     // The moment that counts: if giving up one place had ended
                                     // the notification for both, the list would keep a freed
                                     // control.
                                     held->Free();
                                     TTavolinManagedControls* list =
                                         allowed ? pass->AllowedControls() : pass->IgnoredControls();
                                     // Compares addresses and does not read the freed control.
                                     for (std::int32_t i = 0; i < list->Count(); ++i)
                                         EXPECT_NE(list->Item(i).Control(), held) << "item " << i;
                                     stage.Frame();
                                     // Leaving its owner, the pass reads the
                                     // owner of every control it holds.
                                     Fw::TObjectPtr<Fw::TComponent> elsewhere(Create<Fw::TComponent>(nullptr));
                                     elsewhere->InsertComponent(pass);
                                     stage.Frame();
                                 }});
            }
    // The same for a pass held as a pass's input and in another place, of
    // another owner.
    struct TPassPlace {
        // Like TPlace, but what is held is itself a pass, and the first place is the holder's
        // input instead of a list.
        const char* Name;
        std::function<TTavolinRenderPassController*(Fw::TComponent*)> Make;
        std::function<void(TTavolinRenderPassController*, TTavolinRenderPassController*)> Hold;
    };
    const std::vector<TPassPlace> passPlaces = {
        {"global_illumination_voxels",
         [](Fw::TComponent* AOwner) -> TTavolinRenderPassController* {
             return Create<TTavolinRenderPassGlobalIllum>(AOwner, std::string("Light"));
         },
         [](auto* P, auto* H) { static_cast<TTavolinRenderPassGlobalIllum*>(P)->SetVoxelGeometry(H); }},
        {"composite_global_illumination",
         [](Fw::TComponent* AOwner) -> TTavolinRenderPassController* {
             return Create<TTavolinRenderPassDeferredComposite>(AOwner, std::string("Composite"));
         },
         [](auto* P, auto* H) { static_cast<TTavolinRenderPassDeferredComposite*>(P)->SetGlobalIllumPass(H); }},
        {"global_illumination_blur_source",
         [](Fw::TComponent* AOwner) -> TTavolinRenderPassController* {
             return Create<TTavolinRenderPassGlobalIllumBlur>(AOwner, std::string("Soft"));
         },
         [](auto* P, auto* H) { static_cast<TTavolinRenderPassGlobalIllumBlur*>(P)->SetGlobalIllumPass(H); }},
    };
    // These cases draw no frame and need no viewport: the forms serve as owners only, and the
    // check is on the link.
    for (const TPassPlace& place : passPlaces)
        cases.push_back({std::string(place.Name) + "_also_the_input_let_go_then_freed", [place] {
                             Fw::TObjectPtr<Fw::TForm> form(Create<Fw::TForm>(nullptr));
                             Fw::TObjectPtr<Fw::TForm> other(Create<Fw::TForm>(nullptr));
                             TTavolinRenderPassController* pass = place.Make(form.get());
                             // Belongs to the other form, so the holder cannot learn of its end
                             // through an owner they share.
                             TTavolinRenderPassController* held =
                                 Create<TTavolinRenderPassVoxelize>(other.get(), std::string("Voxels"));
                             pass->SetInputPass(held);
                             place.Hold(pass, held);
                             // The second place is emptied while the input remains, so exactly one
                             // link is left to hear of the Free below.
                             place.Hold(pass, nullptr);
                             held->Free();
                             EXPECT_EQ(pass->InputPassController(), nullptr);
                         }});
    // One component held in two places of one holder, let go of in one: the
    // other place still hears when it goes.
    const auto barrel = [](TStage& AStage, TTavolinDefaultMaterialSource* AMaterial) {
        // Sets up a model drawn as wireframe that has the given material in both of its places,
        // and draws it once, so that the cases start from a model already in use.
        auto* manager = Create<TTavolinAssetsManager>(AStage.Form);
        TTavolinModelAsset* asset = TavolinTest::AddBarrel(manager->AddEmptyPackage("props"));
        auto* model = Create<TTavolinModel>(AStage.Form);
        model->SetParent(AStage.Viewport);
        model->LoadFromDefinition(asset->Model());
        model->SetMaterialSource(AMaterial);
        model->SetWireframeMaterial(AMaterial);
        model->SetWireframe(true);
        AStage.Frame();
        return model;
    };
    cases.push_back({"model_whose_material_is_its_wireframe_material_lets_go_of_the_material_then_it_is_freed",
                     [barrel] {
                         TStage stage;
                         // Owned outside the form's tree, whose removals the model
                         // would hear anyway.
                         auto* material = TavolinTest::UnlitSource(nullptr, {0.2f, 0.9f, 0.2f, 1});
                         TTavolinModel* model = barrel(stage, material);
                         // Lets go of one of the two places; the wireframe material is the same
                         // object and must still be cleared when it is freed.
                         model->SetMaterialSource(nullptr);
                         material->Free();
                         EXPECT_EQ(model->WireframeMaterial(), nullptr);
                         stage.Frame();
                     }});
    cases.push_back({"model_whose_material_is_its_wireframe_material_lets_go_of_the_wireframe_then_it_is_freed",
                     [barrel] {
                         TStage stage;
                         auto* material = TavolinTest::UnlitSource(nullptr, {0.2f, 0.9f, 0.2f, 1});
                         TTavolinModel* model = barrel(stage, material);
                         // The counterpart of the case before: here the wireframe gives it up and
                         // the mesh's material is the link that remains.
                         model->SetWireframeMaterial(nullptr);
                         material->Free();
                         EXPECT_EQ(model->MaterialSource(), nullptr);
                         // The model's own material has just been cleared, so it gets the stage's
                         // before the frame is drawn.
                         model->SetMaterialSource(stage.Material);
                         stage.Frame();
                     }});
    cases.push_back({"mesh_listing_its_material_takes_another_then_the_first_is_freed", [] {
                         TStage stage;
                         auto* first = TavolinTest::UnlitSource(nullptr, {0.2f, 0.9f, 0.2f, 1});
                         stage.Box->SetMaterialSource(first);
                         // Makes the box list the material it has now. It is not called again
                         // after the change of material, so the list itself has to let go of the
                         // first one.
                         stage.Box->UpdateCollections();
                         // Guards the case's premise: with an empty list the loop below would
                         // check nothing and pass.
                         ASSERT_EQ(stage.Box->Materials()->Count(), 1);
                         stage.Box->SetMaterialSource(stage.Material);
                         first->Free();
                         TTavolinMeshMaterialCollection* listed = stage.Box->Materials();
                         for (int i = 0; i < listed->Count(); ++i) {
                             // The freed material's address is only compared. The call after it
                             // has its result dropped; it is made so that the sanitizer sees
                             // whatever an item reads for its name.
                             EXPECT_NE(listed->Items(i)->Material(), static_cast<Fw::TMaterialSource*>(first));
                             (void)listed->Items(i)->GetDisplayName();
                         }
                         stage.Frame();
                     }});
    // A holder taken to another owner: the move drops its links with what
    // the old owner holds, so it lets go of them.
    cases.push_back({"trigger_points_taken_to_another_owner_then_their_control_freed", [] {
                         TStage stage;
                         auto* points = Create<TTavolinTriggerPointManager>(stage.Form);
                         TTavolinTriggerPoint* point =
                             points->AddTriggerPoint("door", stage.Box, {0, 1, 0}, 5.0f, 1.0f);
                         Fw::TObjectPtr<Fw::TComponent> elsewhere(Create<Fw::TComponent>(nullptr));
                         // The move is meant to cut the point's link to the box at once, because
                         // after it no owner links the manager to the box any more.
                         elsewhere->InsertComponent(points);
                         stage.Box->Free();
                         stage.Box = nullptr;
                         EXPECT_EQ(point->Control(), nullptr);
                         (void)point->WorldPosition();
                         stage.Frame();
                     }});
    cases.push_back({"proxy_taken_to_another_owner_then_its_source_freed", [] {
                         TStage stage;
                         auto* proxy = Create<Fw::TProxyObject>(stage.Form);
                         proxy->SetParent(stage.Viewport);
                         // The proxy refers to the box as its source, and the frame after this
                         // draws both before they are parted.
                         proxy->SetSourceObject(stage.Box);
                         stage.Frame();
                         Fw::TObjectPtr<Fw::TComponent> elsewhere(Create<Fw::TComponent>(nullptr));
                         // Only the owner changes: the proxy keeps the viewport as its parent, so
                         // the frame after the box is freed still comes to it.
                         elsewhere->InsertComponent(proxy);
                         stage.Box->Free();
                         stage.Box = nullptr;
                         EXPECT_EQ(proxy->SourceObject(), nullptr);
                         stage.Frame();
                         proxy->Free();
                     }});
    cases.push_back({"float_animation_taken_to_another_owner_then_its_target_freed", [] {
                         TStage stage;
                         auto* animation = Create<Fw::TFloatAnimation>(stage.Form);
                         animation->SetParent(stage.Viewport);
                         // The path starts from the viewport, the animation's parent, and leads by
                         // way of its camera. The animation thus depends on an object it was never
                         // given directly.
                         animation->SetPropertyName("Camera.Position.Z");
                         animation->SetStartValue(-10.0f);
                         animation->SetStopValue(-12.0f);
                         animation->SetDuration(1.0f);
                         animation->Start();
                         // A tick before the move puts the animation to work on the camera. The
                         // same call after the camera is freed must not write to it.
                         animation->ProcessTick(0.0f, 0.1f);
                         Fw::TObjectPtr<Fw::TComponent> elsewhere(Create<Fw::TComponent>(nullptr));
                         elsewhere->InsertComponent(animation);
                         stage.Camera->Free();
                         stage.Camera = nullptr;
                         animation->ProcessTick(0.0f, 0.1f);
                         stage.Frame();
                         animation->Free();
                     }});
    cases.push_back({"smooth_camera_controller_taken_to_another_owner_then_its_camera_freed", [] {
                         TStage stage;
                         auto* controller = Create<TTavolinSmoothCameraController>(stage.Form);
                         controller->SetParent(stage.Viewport);
                         // A second camera, not the one the viewport looks through, so the last
                         // frame still has a camera after this one is freed.
                         auto* camera = Create<TTavolinCamera>(stage.Form);
                         controller->SetCamera(camera);
                         // Gives the controller a movement to carry out, so that the timer calls
                         // have something to do to the camera.
                         controller->AddImpulse({5.0f, 5.0f});
                         // The timer's handler is called directly, which makes the case
                         // independent of real time. The second call comes when the camera is gone
                         // and finds none.
                         controller->DoTimer(controller);
                         Fw::TObjectPtr<Fw::TComponent> elsewhere(Create<Fw::TComponent>(nullptr));
                         elsewhere->InsertComponent(controller);
                         camera->Free();
                         EXPECT_EQ(controller->Camera(), nullptr);
                         controller->DoTimer(controller);
                         stage.Frame();
                         controller->Free();
                     }});
    // The environment pass ignores its target while it has it; what the user
    // had it ignore stays ignored when the target is let go of.
    cases.push_back({"environment_pass_keeps_what_the_user_ignored_when_its_target_is_let_go", [] {
                         TStage stage;
                         auto* pass = static_cast<TTavolinRenderPassEnvironment*>(PassKinds()[0].second(stage.Form));
                         pass->SetViewport(stage.Viewport);
                         auto* other = Create<TTavolinCube>(stage.Form);
                         other->SetParent(stage.Viewport);
                         pass->IgnoreControl(stage.Box);
                         // The two rounds differ in who asked for the ignoring. The box was
                         // ignored by the user beforehand and stays so; the other cube is ignored
                         // only as the target and must leave the list once it is let go.
                         for (Fw::TControl3D* target : {static_cast<Fw::TControl3D*>(stage.Box),
                                                        static_cast<Fw::TControl3D*>(other)}) {
                             pass->SetTarget(target);
                             stage.Frame();
                             pass->SetTarget(nullptr);
                             EXPECT_TRUE(pass->IgnoredControls()->Contains(stage.Box));
                             EXPECT_FALSE(pass->IgnoredControls()->Contains(other));
                         }
                         // Asked for while it is the target, it stays too.
                         pass->SetTarget(other);
                         // The cube is already in the list as the target, so the pass has to
                         // remember this second request separately; otherwise the change of target
                         // below would drop it.
                         pass->IgnoreControl(other);
                         pass->SetTarget(stage.Box);
                         EXPECT_TRUE(pass->IgnoredControls()->Contains(other));
                         // The box is let go of once more, and the request made at the start still
                         // holds for it.
                         pass->SetTarget(nullptr);
                         EXPECT_TRUE(pass->IgnoredControls()->Contains(stage.Box));
                         stage.Frame();
                     }});
    cases.push_back({"box_taken_to_another_owner_then_its_material_freed", [] {
                         TStage stage;
                         Fw::TObjectPtr<Fw::TComponent> elsewhere(Create<Fw::TComponent>(nullptr));
                         elsewhere->InsertComponent(stage.Box);
                         // The box moved and the material stayed, so the link is cut by the move
                         // itself, before anything is freed.
                         EXPECT_EQ(stage.Box->MaterialSource(), nullptr);
                         stage.Material->Free();
                         stage.Frame();
                     }});
    cases.push_back({"post_pass_whose_frame_failed_freed", [] {
                         // A blur of a pass that draws nowhere fails its
                         // frame, after it left its picture with the main
                         // renderer for the passes after it.
                         TStage stage;
                         auto* failing = Create<TTavolinRenderPassBlur>(stage.Form, "Failing");
                         failing->SetViewport(stage.Viewport);
                         // The input is a blur that is given no viewport, which is what makes the
                         // failing one throw.
                         failing->SetInputPass(Create<TTavolinRenderPassBlur>(stage.Form, "Nowhere"));
                         // The exception comes out of RenderManual to the caller. A frame that
                         // passed would mean the case no longer tests a failed one.
                         EXPECT_THROW(stage.Frame(), Fw::Exception);
                         failing->Free();
                         // Once the failed pass is freed, a new blur without an input pass draws a
                         // frame, so that anything still kept from the failed frame would be read.
                         auto* reader = Create<TTavolinRenderPassBlur>(stage.Form, "Reader");
                         reader->Set_Type(TRenderPassType::Pre);
                         reader->SetViewport(stage.Viewport);
                         stage.Frame();
                     }});
    // A model of a package's asset, drawn, then the asset goes in each way
    // and the next frame is drawn.
    using TWay = std::function<void(TTavolinAssetsManager*& AManager, TTavolinModelAsset* AAsset,
                                    TTavolinModel* AModel)>;
    // Each way must end with the model having no definition. The manager is passed by reference,
    // so that a way that frees it can also clear the caller's pointer; the asset and the model are
    // there for the ways that need them.
    const std::vector<std::pair<std::string, TWay>> ways = {
        {"package_removed", [](auto& M, auto*, auto*) { M->RemovePackage("props"); }},
        {"package_cleared", [](auto& M, auto*, auto*) { M->GetPackage("props")->Clear(false); }},
        {"model_group_removed", [](auto& M, auto*, auto*) { M->GetPackage("props")->RemoveGroup(0); }},
        {"asset_given_another_definition",
         [](auto& M, auto* A, auto*) { A->SetModel(new TModelDef(nullptr, M->GetPackage("props"))); }},
        {"assets_manager_freed",
         [](auto& M, auto*, auto*) {
             M->Free();
             M = nullptr;
         }},
        {"model_taken_to_another_owner_then_the_assets_manager_freed",
         [](auto& M, auto*, auto* Model) {
             // The new owner is itself owned by the model's old one, the form, so nothing is left
             // to free by hand at the end of the case.
             Create<Fw::TComponent>(Model->Owner())->InsertComponent(Model);
             M->Free();
             M = nullptr;
         }},
    };
    for (const auto& [way, go] : ways) {
        // Each way runs for both kinds of model, one given the definition directly and one that
        // names a manager, a package and a source. Six ways make 12 cases.
        for (bool packageMode : {false, true}) {
            // Copied for the lambda, as the binding refers to an element of a local vector.
            const TWay step = go;
            cases.push_back({std::string(packageMode ? "package_mode_model_" : "model_") + way, [step, packageMode] {
                                 TStage stage;
                                 auto* manager = Create<TTavolinAssetsManager>(stage.Form);
                                 TTavolinModelAsset* asset = TavolinTest::AddBarrel(manager->AddEmptyPackage("props"));
                                 auto* model = Create<TTavolinModel>(stage.Form);
                                 model->SetParent(stage.Viewport);
                                 if (packageMode) {
                                     model->SetAssetsManager(manager);
                                     model->SetPackageName("props");
                                     model->SetSource("barrel.tvx");
                                 } else {
                                     model->LoadFromDefinition(asset->Model());
                                 }
                                 // Proves that the barrel was loaded. Otherwise the definition
                                 // could have been null all along, and the check after the step
                                 // would pass without meaning.
                                 ASSERT_EQ(model->Meshes().size(), 1u);
                                 stage.Frame();
                                 // From here on the asset may be gone and the manager null, so the
                                 // case uses only the model and the stage.
                                 step(manager, asset, model);
                                 EXPECT_EQ(model->Def(), nullptr);
                                 stage.Frame();
                             }});
        }
    }
    return cases;
}

class SceneHolders : public ::testing::TestWithParam<THolderCase> {};

// Each way a holder could keep what went, with a frame after each step.
TEST_P(SceneHolders, LetGoOfWhatWent) {
    // Holds the log's output for as long as the test runs, which covers the destruction of the
    // stage at the end of the case as well.
    Fw::Log::TCapture quiet;
    GetParam().Run();
}

// The last argument names the tests after their cases instead of by number, so a single one can be
// chosen with a filter and stays findable when cases are added.
INSTANTIATE_TEST_SUITE_P(Cases, SceneHolders, ::testing::ValuesIn(HolderCases()),
                         [](const ::testing::TestParamInfo<THolderCase>& AInfo) { return AInfo.param.Name; });

namespace {

// The sequence of a seed: its bytes from the seed's random numbers, 16 for
// each step.
void RunSeed(unsigned ASeed, int ASteps, bool ATrace, int& AFrames, int& AStepsTaken) {
    // Adds the seed to the message of any check that fails in this scope.
    SCOPED_TRACE("seed " + std::to_string(ASeed));
    // Printed before the sequence starts, because a sanitizer's report may end the program and the
    // seed is needed to run it again.
    if (ATrace) std::fprintf(stderr, "seed %u\n", ASeed);
    std::mt19937 random(ASeed);
    // For 48 steps this makes 768 bytes. Steps use varying numbers of bytes, so a sequence ends at
    // whichever runs out first, its steps or its bytes.
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(ASteps) * 16);
    // Takes the low eight bits of each number. The C++ standard fixes the output of mt19937 for a
    // given seed, so the bytes are the same on every platform.
    for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
    // Declared after the bytes, which it does not copy, and so destroyed before them. Its
    // destructor frees the world, so the teardown is tested under the sanitizer too.
    TavolinTest::TSceneSequence sequence(bytes.data(), bytes.size(), ATrace);
    sequence.Run(ASteps);
    // Adds to the caller's totals, which run over all the seeds.
    AFrames += sequence.Frames();
    AStepsTaken += sequence.Steps();
}

}  // namespace

// Random sequences of the scene's calls from fixed seeds. TAVOLIN_SCENE_SEEDS
// ("first:count") runs others, and TAVOLIN_SCENE_TRACE prints every step.
TEST(SceneSequences, NoHolderReachesWhatWentWhateverTheCallsMade) {
    Fw::Log::TCapture quiet;
    constexpr int Steps = 48;
    unsigned first = 1, count = 24;
    // Text that gives only one number changes the first seed and leaves the count at 24; "5:3"
    // runs the seeds 5, 6 and 7. Without the variable the seeds are 1 to 24.
    if (const char* seeds = std::getenv("TAVOLIN_SCENE_SEEDS")) std::sscanf(seeds, "%u:%u", &first, &count);
    const bool trace = std::getenv("TAVOLIN_SCENE_TRACE") != nullptr;
    int frames = 0, steps = 0;
    for (unsigned seed = first; seed < first + count; ++seed) RunSeed(seed, Steps, trace, frames, steps);
    // The sequences drew: every one starts with a viewport.
    EXPECT_GE(frames, static_cast<int>(count));
    // A low bound that holds for any seed: the first pass of Run alone takes three steps, for a
    // form, a viewport and the chosen call. With 24 seeds at least 48 are asked for.
    EXPECT_GE(steps, static_cast<int>(count) * 2);
}

}  // namespace SceneSequencesTestFile
