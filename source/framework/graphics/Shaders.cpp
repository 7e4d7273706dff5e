/*
 * Keeps shaders by name in one process-wide registry that owns them, and ties each to a compiled
 * stage through its handle. A handle of 0 means not compiled: Initialize acts only then, Finalize
 * only otherwise, and both pass the work to TContextManager. Callers hold plain pointers, which
 * stay valid through repeated registration but not past unregistering.
 */
#include "framework/graphics/Shaders.h"

#include "framework/graphics/Context3D.h"

namespace Fw {

void ShaderSourceAddVariables(TContextShaderSource& ASource, const TContextShaderVariables& AVariables) {
    ASource.Variables.insert(ASource.Variables.end(), AVariables.begin(), AVariables.end());
}

TContextShader::TContextShader(std::string_view AName, TContextShaderKind AKind,
                               std::vector<TContextShaderSource> ASources)
    : FName(AName), FKind(AKind), FSources(std::move(ASources)) {}

TContextShader::~TContextShader() {
    try {
        Finalize();
    } catch (...) {
        // A destructor must not throw; the handle is gone either way.
    }
}

const TContextShaderSource& TContextShader::GetSourceByArch(TContextShaderArch AArch) const {
    // A static object lets the method return a reference even when nothing matches; its empty Code
    // makes IsDefined false.
    static const TContextShaderSource none;
    for (const TContextShaderSource& s : FSources)
        if (s.Arch == AArch) return s;
    return none;
}

void TContextShader::Initialize() {
    if (FHandle == 0) TContextManager::InitializeShader(*this);
}

void TContextShader::Finalize() {
    if (FHandle != 0) TContextManager::FinalizeShader(*this);
}

namespace {

std::map<std::string, std::unique_ptr<TContextShader>, std::less<>>& ShaderRegistry() {
    // Built on first use, so registration does not depend on static initialization order. The
    // transparent std::less<> allows lookup by string_view without making a string.
    static std::map<std::string, std::unique_ptr<TContextShader>, std::less<>> registry;
    return registry;
}

}  // namespace

TContextShader* TShaderManager::RegisterShaderFromData(std::string_view AName, TContextShaderKind AKind,
                                                       std::string_view /*AOriginalSource*/,
                                                       std::vector<TContextShaderSource> ASources) {
    auto& registry = ShaderRegistry();
    auto it = registry.find(AName);
    if (it == registry.end()) {
        auto shader = std::make_unique<TContextShader>(AName, AKind, std::move(ASources));
        TContextShader* result = shader.get();
        registry.emplace(std::string(AName), std::move(shader));
        return result;
    }
    TContextShader* shader = it->second.get();
    // Identical code and kind keep the compiled stage, so registering again costs no
    // recompilation.
    if (shader->FKind != AKind || shader->FSources != ASources) {
        // Released before the fields change, while kind and sources still describe the compiled
        // stage. The zero handle then makes the next Initialize compile the new code.
        shader->Finalize();
        shader->FHandle = 0;
        shader->FKind = AKind;
        shader->FSources = std::move(ASources);
    }
    return shader;
}

TContextShader* TShaderManager::GetShader(std::string_view AName) {
    auto& registry = ShaderRegistry();
    auto it = registry.find(AName);
    return it == registry.end() ? nullptr : it->second.get();
}

void TShaderManager::UnregisterShader(std::string_view AName) {
    auto& registry = ShaderRegistry();
    auto it = registry.find(AName);
    if (it == registry.end()) return;
    // Moving the shader out delays its destruction to the end of the function, when the registry
    // no longer lists it.
    std::unique_ptr<TContextShader> shader = std::move(it->second);
    registry.erase(it);
}

std::size_t TShaderManager::ShaderCount() { return ShaderRegistry().size(); }

void TShaderManager::UnregisterShaders() { ShaderRegistry().clear(); }

}  // namespace Fw
