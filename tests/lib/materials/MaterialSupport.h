/*
 * Lets a test steer what a material is given and see what it calls back. The pass double answers
 * from public fields that the test may change between calls, and the behaviour appends its hook
 * calls to a log that belongs to the test. With Tint on, the register hook supplies the buffer,
 * the create hook declares the matching block and rewrites the surface hook, and Apply copies the
 * current colour into the buffer. Tint is read afresh in these hooks, so it has to be set before
 * registration and stay set.
 */
#pragma once
// Helpers of the default material tests: a source made through the
// framework's two-phase creation, a render-pass double and a behaviour that
// records its hooks (and can tint what the material draws).

#include <cstring>
#include <string>
#include <vector>

#include "framework/core/FmxObject.h"
#include "lib/context/ContextFixture.h"
#include "lib/materials/Tavolin.Material.Default.h"

namespace TavolinTest {

inline Tavolin::TTavolinDefaultMaterialSource* NewSource(Fw::TComponent* AOwner = nullptr) {
    return Fw::Create<Tavolin::TTavolinDefaultMaterialSource>(AOwner);
}

// A pass with a fixed texture, matrix and kind.
class TPassDouble : public Fw::TFmxObject, public Tavolin::IMaterialRenderPass {
public:
    explicit TPassDouble(Fw::TComponent* AOwner) : Fw::TFmxObject(AOwner) {}
    bool GetEnabled() const override { return Enabled; }
    Fw::TTexture* GetOutputTexture() override { return Texture; }
    // Both arguments are ignored: the answer is the Matrix field whatever the context or flag.
    Fw::TMatrix3D GetTextureMatrix(Tavolin::TTavolinContext&, bool) override { return Matrix; }
    Tavolin::IMaterialRenderPass* GetInputPass() override { return Input; }
    Tavolin::TTavolinRenderPassKind GetRenderPassKind() const override { return Kind; }

    bool Enabled = true;
    Fw::TTexture* Texture = nullptr;
    Fw::TMatrix3D Matrix = Fw::TMatrix3D::Identity();
    Tavolin::IMaterialRenderPass* Input = nullptr;
    Tavolin::TTavolinRenderPassKind Kind = Tavolin::TTavolinRenderPassKind::ShadowMapStoreDepth;
};

// Records every hook as "<behaviour> <hook> <stage>"; with Tint set it adds a
// "Tint" block of one vec4 and multiplies the fragment colour by it.
class TRecordingBehaviour : public Tavolin::TTavolinMaterialBehaviour {
public:
    // The log is borrowed and must outlive the behaviour; null turns recording off. The tag starts
    // each line, so several behaviours can share one log and still be told apart.
    TRecordingBehaviour(Fw::TComponent* AOwner, std::vector<std::string>* ALog, std::string ATag)
        : Tavolin::TTavolinMaterialBehaviour(AOwner), FLog(ALog), FTag(std::move(ATag)) {}

    bool Tint = false;
    float TintColor[4] = {1, 1, 1, 1};

    bool DoOnRegisterUniformBuffer(std::string& AName, std::unique_ptr<std::byte[]>& AUBO,
                                   std::int32_t& AUBOSize) override {
        // Recorded before the Tint test, so the call is logged even when no buffer is offered. In
        // that case the output arguments stay untouched.
        Record("register", "");
        if (!Tint) return false;
        AName = "Tint";
        // Four floats of 4 bytes make 16, the std140 size of the single vec4 in TTintBlock. Size,
        // block name and declaration must change together.
        AUBOSize = 16;
        AUBO = std::make_unique<std::byte[]>(16);
        std::memcpy(AUBO.get(), TintColor, 16);
        return true;
    }
    void DoOnInitializeUniformBuffer(Fw::TMaterial* AMaterial, bool& AInitialized) override {
        Record("initialize", "");
        // The base class still does its own work; recording only comes first.
        Tavolin::TTavolinMaterialBehaviour::DoOnInitializeUniformBuffer(AMaterial, AInitialized);
    }
    void DoOnCreateShader(Tavolin::TTavolinNodeBuilder* ABuilder, Fw::TContextShaderKind AKind) override {
        Record("create", Stage(AKind));
        if (!Tint || AKind != Fw::TContextShaderKind::PixelShader) return;
        // The block, and a surface hook that reads it.
        FBlock = new TTintBlock(ABuilder);
        ABuilder->Globals()->Uniforms()->Add(FBlock);
        // The search does not descend, so it finds a hook node that is a direct child of
        // Functions. If there is none, the block is declared but the colour stays as it was.
        auto* hook = static_cast<Tavolin::TTavolinSurfaceShaderFuncNode*>(ABuilder->Globals()->Functions()->FindNode(
            Tavolin::NodeClass<Tavolin::TTavolinSurfaceShaderFuncNode>(), "", false));
        if (hook != nullptr)
            hook->SourceCode() = {"void SurfaceShader(inout TLocals DATA){", "  DATA.BaseColor *= _Tint;", "}"};
    }
    void DoOnUpdateShader(Tavolin::TTavolinNodeBuilder*, Fw::TContextShaderKind AKind) override {
        Record("update", Stage(AKind));
    }
    void DoOnRemoveShader(Tavolin::TTavolinNodeBuilder* ABuilder, Fw::TContextShaderKind AKind) override {
        Record("remove", Stage(AKind));
        // Undoes the create hook for the fragment stage. Clearing the pointer keeps a second
        // removal from using it again.
        if (FBlock != nullptr && AKind == Fw::TContextShaderKind::PixelShader) {
            ABuilder->Globals()->Uniforms()->Remove(FBlock);
            FBlock = nullptr;
        }
    }
    void Apply(Fw::TMaterial*, Fw::TContext3D*, Tavolin::TTavolinMaterialBehaviourItem* AItem) override {
        Record("apply", "");
        // Copies the colour at each call, so a TintColor changed after registration still reaches
        // the buffer.
        if (Tint && AItem->UBO() != nullptr) std::memcpy(AItem->UBO(), TintColor, 16);
    }

private:
    class TTintBlock : public Tavolin::TTavolinNodeEntity {
    public:
        using Tavolin::TTavolinNodeEntity::TTavolinNodeEntity;
        std::string ToString() const override { return "layout(std140) uniform Tint{\r\n  vec4 _Tint;\r\n};\r\n"; }
    };
    TTintBlock* FBlock = nullptr;
    static const char* Stage(Fw::TContextShaderKind AKind) {
        return AKind == Fw::TContextShaderKind::VertexShader ? "vertex" : "fragment";
    }
    // Hooks without a stage pass an empty one, which leaves off the trailing blank: "a apply", but
    // "a create vertex" for a tag of "a".
    void Record(const char* AHook, const char* AStage) {
        if (FLog == nullptr) return;
        std::string line = FTag + " " + AHook;
        if (*AStage != 0) line += std::string(" ") + AStage;
        FLog->push_back(line);
    }
    std::vector<std::string>* FLog;
    std::string FTag;
};

}  // namespace TavolinTest
