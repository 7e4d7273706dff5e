#pragma once
// Context shaders and the shader manager: GLSL stages registered by name,
// compiled by the default context class on first use.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/graphics/GraphicsTypes.h"

namespace Fw {

using TContextShaderHandle = std::uintptr_t;

// A uniform of a shader: its name, kind, location (Index), element count
// (Size), the stage it belongs to and its texture unit.
struct TContextShaderVariable {
    std::string Name;
    TContextShaderVariableKind Kind = TContextShaderVariableKind::Float;
    std::int32_t Index = 0;
    std::int32_t Size = 0;
    std::uint8_t ShaderKind = 0;
    std::int32_t TextureUnit = 0;

    static TContextShaderVariable Create(std::string_view AName, TContextShaderVariableKind AKind,
                                         std::int32_t AIndex, std::int32_t ASize) {
        return {std::string(AName), AKind, AIndex, ASize, 0, 0};
    }
    friend bool operator==(const TContextShaderVariable&, const TContextShaderVariable&) = default;
};
using TContextShaderVariables = std::vector<TContextShaderVariable>;

// The code of a shader for one architecture.
struct TContextShaderSource {
    TContextShaderArch Arch = TContextShaderArch::Undefined;
    std::vector<std::uint8_t> Code;
    TContextShaderVariables Variables;

    static TContextShaderSource Create(TContextShaderArch AArch, std::vector<std::uint8_t> ACode,
                                       TContextShaderVariables AVariables = {}) {
        return {AArch, std::move(ACode), std::move(AVariables)};
    }
    bool IsDefined() const { return !Code.empty(); }
    friend bool operator==(const TContextShaderSource&, const TContextShaderSource&) = default;
};

// Appends the variables to the source's.
void ShaderSourceAddVariables(TContextShaderSource& ASource, const TContextShaderVariables& AVariables);

class TContextShader {
public:
    TContextShader(std::string_view AName, TContextShaderKind AKind, std::vector<TContextShaderSource> ASources);
    TContextShader(const TContextShader&) = delete;
    TContextShader& operator=(const TContextShader&) = delete;
    // Releases the compiled stage.
    ~TContextShader();

    const std::string& Name() const { return FName; }
    TContextShaderKind Kind() const { return FKind; }
    const std::vector<TContextShaderSource>& Sources() const { return FSources; }
    // The source for the architecture; an undefined source when there is none.
    const TContextShaderSource& GetSourceByArch(TContextShaderArch AArch) const;

    TContextShaderHandle Handle() const { return FHandle; }
    // Shader access for the contexts.
    void SetHandle(TContextShaderHandle AValue) { FHandle = AValue; }

    // Compiles through the default context class when there is no handle yet.
    void Initialize();
    // Releases the compiled stage through the default context class.
    void Finalize();

private:
    friend class TShaderManager;
    std::string FName;
    TContextShaderKind FKind;
    std::vector<TContextShaderSource> FSources;
    TContextShaderHandle FHandle = 0;
};

// The process-wide shader registry. Shaders live until UnregisterShaders (run
// at module shut-down).
class TShaderManager {
public:
    // The shader of that name, created on first registration. Registering a
    // name again with other code or kind replaces it in place: the compiled
    // stage is released, so the next use compiles the new code.
    static TContextShader* RegisterShaderFromData(std::string_view AName, TContextShaderKind AKind,
                                                  std::string_view AOriginalSource,
                                                  std::vector<TContextShaderSource> ASources);
    // nullptr when no shader of that name is registered.
    static TContextShader* GetShader(std::string_view AName);
    // Releases and frees the shader of that name (nothing when none is
    // registered). The owner of a per-instance shader calls it when it dies,
    // so that a later owner never finds the stage under a reused name.
    static void UnregisterShader(std::string_view AName);
    static std::size_t ShaderCount();
    // Releases and frees every registered shader.
    static void UnregisterShaders();
};

}  // namespace Fw
