// Handlers that free, reached while a frame draws or a material rebuilds:
// every hook of a material behaviour (the uniform block's registration and
// initialisation and the apply inside a drawn frame, the update after a
// rebuild, the create hooks of an attach and of a load from a definition,
// the remove hooks of a replacement), every event of a render pass and the
// update hooks of the viewport's walks over its passes, with a handler that
// frees each victim (the
// behaviour or the pass, the one the walk reaches next, the material's
// source, the object drawn, the model they lie in, the viewport, the form).
// The call reads nothing freed (the sanitizer build checks), runs no hook
// of a behaviour once the behaviour or its material's source went, the
// victim is gone once it returns, and what is left draws on: the next frame
// shows what still stands.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/forms/Forms.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Threads.h"
#include "lib/Tavolin.Modules.h"
#include "lib/context/Tavolin.Context.GLES.Linux.h"
#include "lib/definitions/Tavolin.DefTypes.Material.h"
#include "lib/definitions/Tavolin.DefTypes.Meta.h"
#include "lib/materials/Tavolin.Material.Behaviours.h"
#include "lib/materials/Tavolin.Material.Default.h"
#include "lib/rendering/Tavolin.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Tavolin.Controller.Passes.Reflection.h"
#include "lib/rendering/Tavolin.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Tavolin.Viewport.h"
#include "lib/scene/Tavolin.Cube.h"
#include "lib/scene/Tavolin.Model.h"
#include "FreeingRows.h"
#include "support/Deadline.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace EngineFreeingHandlersMaterialsTestFile {

namespace {

using namespace Tavolin;
using Fw::Create;

// Hears of the end of the components it watches (linked by FreeNotification).
class TWatcher : public Fw::TComponent {
public:
    TWatcher() : Fw::TComponent(nullptr) {}
    void Watch(Fw::TComponent* AComponent) { AComponent->FreeNotification(this); }
    bool Gone(const Fw::TComponent* AComponent) const {
        return std::find(FGone.begin(), FGone.end(), AComponent) != FGone.end();
    }
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override {
        Fw::TComponent::Notification(AComponent, AOperation);
        if (AOperation == Fw::TOperation::opRemove) FGone.push_back(AComponent);
    }

private:
    std::vector<const Fw::TComponent*> FGone;
};

// What a case makes, watched; whatever is left goes at its end.
class TFixture {
public:
    ~TFixture() {
        for (auto it = FRoots.rbegin(); it != FRoots.rend(); ++it)
            if (!Gone(*it)) (*it)->Free();
    }
    template <typename T, typename... A>
    T* Make(A&&... AArgs) {
        T* made = Create<T>(std::forward<A>(AArgs)...);
        Watch(made);
        if (made->Owner() == nullptr) FRoots.push_back(made);
        return made;
    }
    void Watch(Fw::TComponent* AComponent) { FWatcher.Watch(AComponent); }
    bool Gone(const Fw::TComponent* AComponent) const { return FWatcher.Gone(AComponent); }

private:
    TWatcher FWatcher;
    std::vector<Fw::TComponent*> FRoots;
};

// One case: its name and what it does.
using TRow = TavolinTest::TFreeingRow;

constexpr Fw::TAlphaColor Background = 0xFF304050;
constexpr Fw::TAlphaColor Paint = 0xFFE08020;

Fw::TAlphaColor PixelOf(const Fw::TBitmap& ABitmap, int AX, int AY) {
    return ABitmap.Bits()[static_cast<std::size_t>(AY) * static_cast<std::size_t>(ABitmap.Width()) +
                          static_cast<std::size_t>(AX)];
}

bool Near(Fw::TAlphaColor A, Fw::TAlphaColor B, int ATolerance) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int a = static_cast<int>((A >> shift) & 0xFF), b = static_cast<int>((B >> shift) & 0xFF);
        if (a - b > ATolerance || b - a > ATolerance) return false;
    }
    return true;
}

// A pixel of the paint: opaque, its red above its green above its blue (the
// frame's composite changes the paint's saturation).
bool Painted(Fw::TAlphaColor A) {
    const int r = static_cast<int>((A >> 16) & 0xFF), g = static_cast<int>((A >> 8) & 0xFF),
              b = static_cast<int>(A & 0xFF);
    return (A >> 24) == 0xFF && r > g + 32 && g > b + 32;
}

// The middle pixel of the viewport's last frame.
Fw::TAlphaColor Middle(TTavolinViewport* AViewport) {
    const Fw::TBitmap* frame = AViewport->FrameBitmap();
    if (frame == nullptr || frame->Width() == 0) return 0;
    return PixelOf(*frame, frame->Width() / 2, frame->Height() / 2);
}

// A form filled by a viewport that looks at the origin through its design
// camera.
struct TStage {
    explicit TStage(TFixture& AFixture) {
        Form = AFixture.Make<Fw::TForm>(nullptr);
        Form->SetClientSize(64, 48);
        Viewport = AFixture.Make<TTavolinViewport>(Form);
        Viewport->SetParent(Form);
        Viewport->SetAlign(Fw::TAlignLayout::Client);
        Viewport->SetUseFixedFrameRate(false);
        Viewport->SetColor(Background);
        Form->Show();
    }
    // Draws one frame: by the frame timer's tick (ATick) or by hand. A tick
    // waits until AUntil holds.
    void Draw(bool ATick, const std::function<bool()>& AUntil) const {
        if (!ATick) {
            Viewport->RenderManual();
            return;
        }
        Viewport->SetUseFixedFrameRate(true);
        Viewport->Invalidate();
        for (const auto until = TavolinTest::EventDeadline(); !AUntil() && std::chrono::steady_clock::now() < until;)
            Fw::CheckSynchronize(5);
    }
    Fw::TForm* Form = nullptr;
    TTavolinViewport* Viewport = nullptr;
};

// An unlit default material of one colour.
TTavolinDefaultMaterialSource* UnlitSource(TFixture& AFixture, Fw::TComponent* AOwner, Fw::TAlphaColor AColor) {
    auto* source = AFixture.Make<TTavolinDefaultMaterialSource>(AOwner);
    TTavolinDefaultMaterial& m = *source->DefaultMaterial();
    m.SetUseLighting(false);
    m.SetEmissive({0, 0, 0, 0});
    m.SetAmbient({0, 0, 0, 1});
    m.SetSpecular({0, 0, 0, 1});
    m.SetDiffuse(Fw::TAlphaColorF::Create(AColor));
    return source;
}

// --- material behaviours ---------------------------------------------------------

enum class THook { Register, Initialize, Apply, Update, Create, Remove };

// What the behaviours of a case share: the hook that frees (once, in the
// behaviour that frees), whether a behaviour's hooks must have stopped (it,
// or its material's source, went) and how many ran after that.
struct TBehaviourLog {
    std::function<void()> Free;
    std::function<bool(const Fw::TComponent*)> Stopped;
    bool Freed = false;
    int After = 0;
};

// A uniform block of one vec4 in the fragment stage (std140: linked in
// also where nothing reads it).
class TBlockNode : public TTavolinNodeEntity {
public:
    TBlockNode(TTavolinNodeBuilder* ABuilder, std::string AName)
        : TTavolinNodeEntity(ABuilder), FName(std::move(AName)) {}
    std::string ToString() const override {
        return "layout(std140) uniform " + FName + "{\r\n  vec4 _" + FName + ";\r\n};\r\n";
    }

private:
    std::string FName;
};

// A behaviour that adds a uniform block of its own and, when armed, frees
// the case's victim from one of its hooks.
class TFreeingBehaviour : public TTavolinMaterialBehaviour {
public:
    TFreeingBehaviour(Fw::TComponent* AOwner, TBehaviourLog* ALog, std::string ABlock)
        : TTavolinMaterialBehaviour(AOwner), FLog(ALog), FBlock(std::move(ABlock)) {}

    bool Frees = false;
    THook Hook = THook::Apply;

    bool DoOnRegisterUniformBuffer(std::string& AName, std::unique_ptr<std::byte[]>& AUBO,
                                   std::int32_t& AUBOSize) override {
        Hit(THook::Register);
        // The item keeps the block once the hook returned.
        AName = FBlock;
        AUBOSize = 16;
        AUBO = std::make_unique<std::byte[]>(16);
        return true;
    }
    void DoOnInitializeUniformBuffer(Fw::TMaterial* AMaterial, bool& AInitialized) override {
        Hit(THook::Initialize);
        TTavolinMaterialBehaviour::DoOnInitializeUniformBuffer(AMaterial, AInitialized);
    }
    void DoOnCreateShader(TTavolinNodeBuilder* ABuilder, Fw::TContextShaderKind AKind) override {
        Hit(THook::Create);
        if (AKind != Fw::TContextShaderKind::PixelShader || FNode != nullptr) return;
        FNode = new TBlockNode(ABuilder, FBlock);
        ABuilder->Globals()->Uniforms()->Add(FNode);
    }
    void DoOnUpdateShader(TTavolinNodeBuilder*, Fw::TContextShaderKind) override { Hit(THook::Update); }
    void DoOnRemoveShader(TTavolinNodeBuilder* ABuilder, Fw::TContextShaderKind AKind) override {
        Hit(THook::Remove);
        if (AKind != Fw::TContextShaderKind::PixelShader || FNode == nullptr) return;
        ABuilder->Globals()->Uniforms()->Remove(FNode);
        FNode = nullptr;
    }
    void Apply(Fw::TMaterial*, Fw::TContext3D*, TTavolinMaterialBehaviourItem* AItem) override {
        Hit(THook::Apply);
        // The block the item keeps is written.
        if (AItem != nullptr && AItem->UBO() != nullptr) AItem->UBO()[0] = std::byte{1};
    }

private:
    void Hit(THook AHook) {
        if (FLog->Freed) {
            if (FLog->Stopped && FLog->Stopped(this)) ++FLog->After;
            return;
        }
        if (!Frees || AHook != Hook) return;
        FLog->Freed = true;
        if (FLog->Free) FLog->Free();
    }
    TBehaviourLog* FLog;
    std::string FBlock;
    TBlockNode* FNode = nullptr;
};

// A model that owns a default material's source with two behaviours
// attached, and two cubes drawn with it: a big one in the middle of the
// picture, drawn first, and a small one beside it, drawn next.
struct TBehaviourScene : TStage {
    TBehaviourScene(TFixture& AFixture, TBehaviourLog& ALog) : TStage(AFixture) {
        Model = AFixture.Make<TTavolinModel>(Form);
        Source = UnlitSource(AFixture, Model, Paint);
        First = AFixture.Make<TFreeingBehaviour>(Model, &ALog, "FirstBlock");
        Second = AFixture.Make<TFreeingBehaviour>(Model, &ALog, "SecondBlock");
        Other = AFixture.Make<TFreeingBehaviour>(Model, &ALog, "OtherBlock");
        Cube = AFixture.Make<TTavolinCube>(Model);
        Cube->SetParent(Viewport);
        Cube->SetSize(8, 8, 8);
        Cube->SetMaterialSource(Source);
        Next = AFixture.Make<TTavolinCube>(Model);
        Next->SetParent(Viewport);
        Next->SetSize(1, 1, 1);
        Next->Position()->SetPoint({3.0f, 0.0f, 0.0f});
        Next->SetMaterialSource(Source);
        ALog.Stopped = [this, &AFixture](const Fw::TComponent* ABehaviour) {
            return AFixture.Gone(ABehaviour) || AFixture.Gone(Source) ||
                   !Source->MaterialBehaviourAttached(dynamic_cast<const TTavolinMaterialBehaviour*>(ABehaviour));
        };
    }
    TTavolinModel* Model = nullptr;
    TTavolinDefaultMaterialSource* Source = nullptr;
    TFreeingBehaviour* First = nullptr;
    TFreeingBehaviour* Second = nullptr;
    TFreeingBehaviour* Other = nullptr;
    TTavolinCube* Cube = nullptr;
    TTavolinCube* Next = nullptr;
};

// OwnItem: the behaviour detaches itself from the material (its item goes,
// and the material's program with it).
enum class TVictim { Behaviour, OwnItem, NextBehaviour, Replacing, Source, Cube, NextCube, Model, Viewport, Form };

const char* VictimName(TVictim AVictim) {
    switch (AVictim) {
        case TVictim::Behaviour: return "the behaviour";
        case TVictim::OwnItem: return "its own item (detaching itself)";
        case TVictim::NextBehaviour: return "the behaviour walked next";
        case TVictim::Replacing: return "the behaviour replacing it";
        case TVictim::Source: return "the material's source";
        case TVictim::Cube: return "the object drawn";
        case TVictim::NextCube: return "the object drawn next with the material";
        case TVictim::Model: return "the model";
        case TVictim::Viewport: return "the viewport";
        case TVictim::Form: return "the form";
    }
    return "?";
}

Fw::TComponent* VictimOf(const TBehaviourScene& AScene, TVictim AVictim) {
    switch (AVictim) {
        case TVictim::Behaviour: return AScene.First;
        case TVictim::OwnItem: return nullptr;
        case TVictim::NextBehaviour: return AScene.Second;
        case TVictim::Replacing: return AScene.Other;
        case TVictim::Source: return AScene.Source;
        case TVictim::Cube: return AScene.Cube;
        case TVictim::NextCube: return AScene.Next;
        case TVictim::Model: return AScene.Model;
        case TVictim::Viewport: return AScene.Viewport;
        case TVictim::Form: return AScene.Form;
    }
    return nullptr;
}

// Runs one behaviour case: ASetUp attaches (First armed to free from AHook),
// ADrive makes the hook run.
// APaintKept: the material keeps its paint (a load from a definition sets
// the definition's colours).
void RunBehaviourCase(THook AHook, TVictim AVictim, const std::function<void(TBehaviourScene&)>& ASetUp,
                      const std::function<void(TBehaviourScene&, TFixture&, Fw::TComponent*)>& ADrive,
                      bool APaintKept = true) {
    TBehaviourLog log;
    TFixture f;
    TBehaviourScene s(f, log);
    ASetUp(s);
    Fw::TComponent* freed = VictimOf(s, AVictim);
    if (freed != nullptr)
        log.Free = [freed] { freed->Free(); };
    else
        log.Free = [&s] { s.Source->DetachMaterialBehaviour(s.First); };
    s.First->Hook = AHook;
    s.First->Frees = true;
    ADrive(s, f, freed);
    ASSERT_TRUE(log.Freed) << "the hook never ran";
    if (freed != nullptr) {
        EXPECT_TRUE(f.Gone(freed));
    } else {
        EXPECT_FALSE(s.Source->MaterialBehaviourAttached(s.First));
        EXPECT_TRUE(s.Source->MaterialBehaviourAttached(s.Second));
    }
    // No hook of a behaviour that went, or whose material's source went,
    // ran after.
    EXPECT_EQ(log.After, 0);
    // What is left draws on, and the next frame shows it.
    if (f.Gone(s.Viewport)) return;
    s.Viewport->SetUseFixedFrameRate(false);
    Fw::CheckSynchronize();
    log.Stopped = nullptr;
    s.Viewport->RenderManual();
    const Fw::TAlphaColor middle = Middle(s.Viewport);
    if (f.Gone(s.Cube)) {
        EXPECT_TRUE(Near(middle, Background, 8)) << std::hex << middle;
    } else if (!f.Gone(s.Source) && APaintKept) {
        EXPECT_TRUE(Painted(middle)) << std::hex << middle;
    }
}

void AddBehaviourRows(std::vector<TRow>& ARows) {
    const auto attachBoth = [](TBehaviourScene& s) {
        s.Source->AttachMaterialBehaviour(s.First);
        s.Source->AttachMaterialBehaviour(s.Second);
    };
    // Inside a drawn frame: the first frame after the behaviours were
    // attached registers their blocks, initialises them and applies them.
    const struct {
        const char* Name;
        THook Hook;
    } frameSites[] = {{"DoOnRegisterUniformBuffer", THook::Register},
                      {"DoOnInitializeUniformBuffer", THook::Initialize},
                      {"Apply", THook::Apply}};
    const TVictim frameVictims[] = {TVictim::Behaviour, TVictim::OwnItem,  TVictim::NextBehaviour,
                                    TVictim::Source,    TVictim::Cube,     TVictim::NextCube,
                                    TVictim::Model,     TVictim::Viewport, TVictim::Form};
    for (const bool tick : {false, true})
        for (const auto& site : frameSites)
            for (const TVictim victim : frameVictims)
                ARows.push_back(
                    {std::string(tick ? "a frame tick: " : "a manual frame: ") + "a behaviour's " + site.Name +
                         " frees " + VictimName(victim),
                     [tick, hook = site.Hook, victim, attachBoth] {
                         RunBehaviourCase(hook, victim, attachBoth,
                                          [tick](TBehaviourScene& s, TFixture& f, Fw::TComponent* AFreed) {
                                              s.Draw(tick, [&s, &f, AFreed] {
                                                  return AFreed != nullptr ? f.Gone(AFreed)
                                                                           : !s.Source->MaterialBehaviourAttached(s.First);
                                              });
                                          });
                     }});
    // A rebuild of the material's shaders (a setting that changes them).
    for (const TVictim victim :
         {TVictim::Behaviour, TVictim::OwnItem, TVictim::NextBehaviour, TVictim::Source, TVictim::Model})
        ARows.push_back({std::string("a rebuild: a behaviour's DoOnUpdateShader frees ") + VictimName(victim),
                         [victim, attachBoth] {
                             RunBehaviourCase(THook::Update, victim, attachBoth,
                                              [](TBehaviourScene& s, TFixture&, Fw::TComponent*) {
                                                  s.Source->DefaultMaterial()->SetUseSpecular(!s.Source->DefaultMaterial()->UseSpecular());
                                              });
                         }});
    // An attach: the create hooks, vertex stage then fragment stage.
    for (const TVictim victim : {TVictim::Behaviour, TVictim::Source, TVictim::Model})
        ARows.push_back({std::string("an attach: a behaviour's DoOnCreateShader frees ") + VictimName(victim),
                         [victim] {
                             RunBehaviourCase(
                                 THook::Create, victim, [](TBehaviourScene& s) { s.Source->AttachMaterialBehaviour(s.Second); },
                                 [](TBehaviourScene& s, TFixture&, Fw::TComponent*) {
                                     s.Source->AttachMaterialBehaviour(s.First);
                                 });
                         }});
    // A material loaded from a definition attaches the model's behaviours it
    // refers to, one after the other.
    for (const TVictim victim : {TVictim::Behaviour, TVictim::Source, TVictim::Model})
        ARows.push_back({std::string("a load from a definition: a behaviour's DoOnCreateShader frees ") +
                             VictimName(victim),
                         [victim] {
                             TMaterialBehaviourDef first, second;
                             TMaterialDef def(nullptr, "mat");
                             RunBehaviourCase(
                                 THook::Create, victim,
                                 [&](TBehaviourScene& s) {
                                     first.SetId(s.First->UniqueID());
                                     second.SetId(s.Second->UniqueID());
                                     def.AddMaterialBehaviourRef("First", &first);
                                     def.AddMaterialBehaviourRef("Second", &second);
                                 },
                                 [&def](TBehaviourScene& s, TFixture&, Fw::TComponent*) {
                                     s.Source->LoadFromDefinition(&def);
                                 },
                                 false);
                         }});
    // A replacement: the old behaviour's remove hooks, then the new one's
    // create hooks.
    for (const TVictim victim : {TVictim::Behaviour, TVictim::Replacing, TVictim::Source, TVictim::Model})
        ARows.push_back({std::string("a replacement: a behaviour's DoOnRemoveShader frees ") + VictimName(victim),
                         [victim, attachBoth] {
                             RunBehaviourCase(THook::Remove, victim, attachBoth,
                                              [](TBehaviourScene& s, TFixture&, Fw::TComponent*) {
                                                  s.Source->Behaviours()->Item(0).SetBehaviour(s.Other);
                                              });
                         }});
}

// --- render passes ------------------------------------------------------------------

// Frees the case's victim from the first event that reaches it; the sender
// chooses the victim.
class TPassHandler : public Fw::TObject {
public:
    std::function<Fw::TComponent*(Fw::TObject*)> Victim;
    Fw::TComponent* Freed = nullptr;
    void On(Fw::TObject* ASender, Fw::TContext3D*, std::int32_t, TRenderPass*) {
        if (Freed != nullptr) return;
        Freed = Victim(ASender);
        Freed->Free();
    }
    void OnRender(Fw::TObject* ASender, Fw::TContext3D*) { On(ASender, nullptr, 0, nullptr); }
};

// A blur whose overridable update hooks run Hook when it is set.
class THookedBlur : public TTavolinRenderPassBlur {
public:
    using TTavolinRenderPassBlur::TTavolinRenderPassBlur;
    std::function<void()> Hook;
    void UpdateOnResize() override {
        TTavolinRenderPassBlur::UpdateOnResize();
        if (Hook) Hook();
    }

protected:
    void DoUpdateRenderPass(TRenderPass* APass) override {
        TTavolinRenderPassBlur::DoUpdateRenderPass(APass);
        if (Hook) Hook();
    }
};

// A cube painted with an unlit material, a shadow map and a mirror drawn
// before the main pass, two blurs after it.
struct TPassScene : TStage {
    explicit TPassScene(TFixture& AFixture) : TStage(AFixture) {
        Source = UnlitSource(AFixture, Form, Paint);
        Cube = AFixture.Make<TTavolinCube>(Form);
        Cube->SetParent(Viewport);
        Cube->SetSize(8, 8, 8);
        Cube->SetMaterialSource(Source);
        Shadow = AFixture.Make<TTavolinRenderPassSMStoreDepth>(Form, "Shadow");
        Mirror = AFixture.Make<TTavolinRenderPassReflection>(Form, std::string("Mirror"));
        BlurA = AFixture.Make<THookedBlur>(Form, "BlurA");
        BlurB = AFixture.Make<TTavolinRenderPassBlur>(Form, "BlurB");
        for (TTavolinRenderPassController* pass : Passes()) pass->SetViewport(Viewport);
    }
    std::vector<TTavolinRenderPassController*> Passes() const { return {Shadow, Mirror, BlurA, BlurB}; }
    TTavolinDefaultMaterialSource* Source = nullptr;
    TTavolinCube* Cube = nullptr;
    TTavolinRenderPassController* Shadow = nullptr;
    TTavolinRenderPassController* Mirror = nullptr;
    THookedBlur* BlurA = nullptr;
    TTavolinRenderPassController* BlurB = nullptr;
};

void AddPassRows(std::vector<TRow>& ARows) {
    using TBind = std::function<void(TTavolinRenderPassController*, TRenderPassEvent)>;
    const struct {
        const char* Name;
        TBind Bind;
    } sites[] = {
        {"OnBeginRender", [](TTavolinRenderPassController* p, TRenderPassEvent e) { p->OnBeginRender = e; }},
        {"OnBeginSetup", [](TTavolinRenderPassController* p, TRenderPassEvent e) { p->OnBeginSetup = e; }},
        {"OnEndSetup", [](TTavolinRenderPassController* p, TRenderPassEvent e) { p->OnEndSetup = e; }},
        {"OnEndRender", [](TTavolinRenderPassController* p, TRenderPassEvent e) { p->OnEndRender = e; }},
    };
    // The passes whose event frees, and the victim by the sender.
    using TPick = std::function<Fw::TComponent*(const TPassScene&, Fw::TObject*)>;
    const struct {
        const char* Name;
        bool Pre;
        TPick Victim;
    } victims[] = {
        {"the other pass before the main pass (walked next)", true,
         [](const TPassScene& s, Fw::TObject* ASender) -> Fw::TComponent* {
             return ASender == s.Shadow ? s.Mirror : s.Shadow;
         }},
        {"a pass after the main pass", true, [](const TPassScene& s, Fw::TObject*) -> Fw::TComponent* { return s.BlurB; }},
        {"the other pass after the main pass (walked next)", false,
         [](const TPassScene& s, Fw::TObject* ASender) -> Fw::TComponent* {
             return ASender == s.BlurA ? s.BlurB : s.BlurA;
         }},
        {"a pass that ran before the main pass", false,
         [](const TPassScene& s, Fw::TObject*) -> Fw::TComponent* { return s.Shadow; }},
    };
    const auto check = [](TFixture& f, TPassScene& s, TPassHandler& h) {
        ASSERT_NE(h.Freed, nullptr) << "the event never came";
        EXPECT_TRUE(f.Gone(h.Freed));
        // The frames after draw without it: the cube in its paint once
        // the scene's first whole frame is drawn. Once a pass before the
        // main pass went the cube shows paler, as it does when one goes
        // between frames (the last row).
        s.Viewport->SetUseFixedFrameRate(false);
        Fw::CheckSynchronize();
        s.Viewport->RenderManual();
        s.Viewport->RenderManual();
        const Fw::TAlphaColor middle = Middle(s.Viewport);
        EXPECT_FALSE(Near(middle, Background, 8)) << std::hex << middle;
        if (!f.Gone(s.Shadow) && !f.Gone(s.Mirror)) {
            EXPECT_TRUE(Painted(middle)) << std::hex << middle;
        }
    };
    for (const bool tick : {false, true}) {
        for (const auto& site : sites)
            for (const auto& v : victims)
                ARows.push_back({std::string(tick ? "a frame tick: " : "a manual frame: ") + "a " +
                                     (v.Pre ? "pre" : "post") + "-processing pass's " + site.Name + " frees " + v.Name,
                                 [tick, bind = site.Bind, pre = v.Pre, pick = v.Victim, check] {
                                     TPassHandler h;
                                     TFixture f;
                                     TPassScene s(f);
                                     h.Victim = [&s, pick](Fw::TObject* ASender) { return pick(s, ASender); };
                                     const TRenderPassEvent e = TRenderPassEvent::Bind<&TPassHandler::On>(&h);
                                     for (TTavolinRenderPassController* p :
                                          pre ? std::vector<TTavolinRenderPassController*>{s.Shadow, s.Mirror}
                                              : std::vector<TTavolinRenderPassController*>{s.BlurA, s.BlurB})
                                         bind(p, e);
                                     s.Draw(tick, [&h, &f] { return h.Freed != nullptr && f.Gone(h.Freed); });
                                     check(f, s, h);
                                 }});
        // The main pass's objects: a cube's drawing frees a pass still to come.
        for (const bool post : {false, true})
            ARows.push_back({std::string(tick ? "a frame tick: " : "a manual frame: ") + "a cube's OnRender frees " +
                                 (post ? "a pass after the main pass" : "a pass before the main pass (drawing it)"),
                             [tick, post, check] {
                                 TPassHandler h;
                                 TFixture f;
                                 TPassScene s(f);
                                 h.Victim = [&s, post](Fw::TObject*) -> Fw::TComponent* {
                                     return post ? s.BlurB : s.Shadow;
                                 };
                                 s.Cube->OnRender = Fw::TRenderEvent::Bind<&TPassHandler::OnRender>(&h);
                                 s.Draw(tick, [&h, &f] { return h.Freed != nullptr && f.Gone(h.Freed); });
                                 check(f, s, h);
                             }});
    }
    // No handler: the shadow map freed between two frames.
    ARows.push_back({"between frames: the shadow map freed", [check] {
                         TPassHandler h;
                         TFixture f;
                         TPassScene s(f);
                         s.Viewport->RenderManual();
                         h.Freed = s.Shadow;
                         s.Shadow->Free();
                         check(f, s, h);
                     }});
    // The viewport's walks over its registered passes: a pass's overridable
    // update hooks.
    for (const bool resize : {false, true})
        for (const char* victim : {"the pass walked next", "the viewport", "the form"})
            ARows.push_back({std::string("the viewport's pass ") + (resize ? "resize: UpdateOnResize" : "update: DoUpdateRenderPass") +
                                 " frees " + victim,
                             [resize, victim = std::string(victim)] {
                                 TFixture f;
                                 TPassScene s(f);
                                 s.Viewport->RenderManual();
                                 Fw::TComponent* freed = victim == "the pass walked next" ? s.BlurB
                                                         : victim == "the viewport"
                                                             ? static_cast<Fw::TComponent*>(s.Viewport)
                                                             : s.Form;
                                 bool fired = false;
                                 s.BlurA->Hook = [freed, &fired] {
                                     if (fired) return;
                                     fired = true;
                                     freed->Free();
                                 };
                                 if (resize)
                                     s.Viewport->UpdateRenderPassesOnResize();
                                 else
                                     s.Viewport->UpdateRenderPasses();
                                 ASSERT_TRUE(fired) << "the hook never ran";
                                 EXPECT_TRUE(f.Gone(freed));
                                 if (f.Gone(s.Viewport)) return;
                                 s.BlurA->Hook = nullptr;
                                 s.Viewport->RenderManual();
                                 const Fw::TAlphaColor middle = Middle(s.Viewport);
                                 EXPECT_TRUE(Painted(middle)) << std::hex << middle;
                             }});
}

}  // namespace

TEST(EngineFreeingHandlers, EveryBehaviourHookAndRenderPassEventHoldsWhatItsCallerReadsAfterIt) {
    // A test before this one may have freed the last context, which marks the
    // process as closing: the rows make theirs anew.
    Tavolin::ContextGLESLinux::ResetClosingFlagForTesting();
    Tavolin::StartModules();
    struct TStop {
        ~TStop() {
            Tavolin::StopModules();
            // A context freed marks the process as closing: the tests after
            // this one make theirs anew.
            Tavolin::ContextGLESLinux::ResetClosingFlagForTesting();
        }
    } stop;
    Fw::Log::TCapture quiet;
    std::vector<TRow> rows;
    AddBehaviourRows(rows);
    AddPassRows(rows);
    if (!TavolinTest::RunFreeingRows(rows)) return;
    EXPECT_FALSE(quiet.Contains("<ERROR>"));
}

}  // namespace EngineFreeingHandlersMaterialsTestFile
