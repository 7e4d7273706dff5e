#pragma once
// Material bases of the framework's 3D layer. A material applies its shaders
// and shader variables to a context for one draw; a material source owns its
// material, created on first request.

#include <functional>
#include <map>
#include <string>

#include "framework/graphics/GraphicsTypes.h"

namespace Fw {

class TContext3D;
class TContextShader;

class TMaterial {
public:
    TMaterial() = default;
    TMaterial(const TMaterial&) = delete;
    TMaterial& operator=(const TMaterial&) = delete;
    virtual ~TMaterial() = default;

    // Runs DoInitialize once; the creating code calls it after construction.
    void Initialize();
    bool Initialized() const { return FInitialized; }

    void Apply(TContext3D& AContext) { DoApply(AContext); }
    void Reset(TContext3D& AContext) { DoReset(AContext); }

    // The uniform name the material gives the matrix, empty when it takes none.
    virtual std::string GetMaterialProperty(TMaterialProperty AProperty) const;

    std::function<void(TMaterial&)> OnChange;

protected:
    virtual void DoInitialize() {}
    virtual void DoApply(TContext3D& AContext);
    virtual void DoReset(TContext3D& AContext);
    void DoChange();

private:
    bool FInitialized = false;
};

// A material of a vertex and a pixel shader with named matrix uniforms.
class TCustomMaterial : public TMaterial {
public:
    TContextShader* VertexShader() const { return FVertexShader; }
    TContextShader* PixelShader() const { return FPixelShader; }
    void SetVertexShader(TContextShader* AValue) { FVertexShader = AValue; }
    void SetPixelShader(TContextShader* AValue) { FPixelShader = AValue; }

    std::string GetMaterialProperty(TMaterialProperty AProperty) const override;
    // Names the uniform that receives the matrix (empty: none).
    void SetMaterialProperty(TMaterialProperty AProperty, std::string AUniformName);

protected:
    // Hands the two shaders to the context.
    void DoApply(TContext3D& AContext) override;

    TContextShader* FVertexShader = nullptr;
    TContextShader* FPixelShader = nullptr;

private:
    std::map<TMaterialProperty, std::string> FProperties;
};

class TMaterialSource {
public:
    TMaterialSource() = default;
    TMaterialSource(const TMaterialSource&) = delete;
    TMaterialSource& operator=(const TMaterialSource&) = delete;
    virtual ~TMaterialSource();

    // The material, created by CreateMaterial and initialised on first request
    // (nullptr when the source makes none).
    TMaterial* Material();
    // The material of the source, nullptr for no source.
    static TMaterial* ValidMaterial(TMaterialSource* ASource) { return ASource ? ASource->Material() : nullptr; }

protected:
    virtual TMaterial* CreateMaterial() { return nullptr; }
    // Frees the material; the next request creates a new one.
    void ResetMaterial();

    TMaterial* FMaterial = nullptr;
};

}  // namespace Fw
