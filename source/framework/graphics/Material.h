#pragma once
// Material bases of the framework's 3D layer. A material applies its shaders
// and shader variables to a context for one draw; a material source is a
// component that owns its material.
//
// Both are made in two phases: a material's DoInitialize (which registers its
// shaders) runs from AfterConstruction, or from Initialize for a material
// made with a plain new; a material source creates its material through the
// virtual CreateMaterial in AfterConstruction, or on the first request.

#include <functional>
#include <map>
#include <string>

#include "framework/core/Classes.h"
#include "framework/core/FmxObject.h"
#include "framework/graphics/GraphicsTypes.h"

namespace Fw {

class TContext3D;
class TContextShader;

class TMaterial : public TObject {
    FW_CLASS(TMaterial, TObject)
public:
    TMaterial() = default;
    ~TMaterial() override = default;

    // Second phase: Initialize.
    void AfterConstruction() override;
    // Runs DoInitialize once; the creating code calls it after construction.
    void Initialize();
    bool Initialized() const { return FInitialized; }

    void Apply(TContext3D& AContext) { DoApply(AContext); }
    void Reset(TContext3D& AContext) { DoReset(AContext); }

    // The uniform name the material gives the matrix, empty when it takes none.
    virtual std::string GetMaterialProperty(TMaterialProperty AProperty) const;

    // The component whose free takes the material with it (the source that
    // made it), or null. Applying a material may run the program's code (a
    // material's hooks), which may free it: a call that applies it and
    // reads it afterwards holds this component across (TComponent::THold).
    TComponent* Holder() const { return FHolder; }
    void SetHolder(TComponent* AValue) { FHolder = AValue; }

    std::function<void(TMaterial&)> OnChange;

protected:
    virtual void DoInitialize() {}
    virtual void DoApply(TContext3D& AContext);
    virtual void DoReset(TContext3D& AContext);
    void DoChange();

private:
    bool FInitialized = false;
    TComponent* FHolder = nullptr;
};

// A material of a vertex and a pixel shader with named matrix uniforms.
class TCustomMaterial : public TMaterial {
    FW_CLASS(TCustomMaterial, TMaterial)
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

// A plain colour: every fragment gets Color (its alpha times the draw's
// opacity). Its shaders are the GLSL stages "colormaterial.fvs" and
// "colormaterial.fps" of the shader manager, with the uniforms MVPMatrix
// (model-view-projection, four rows) and Color.
class TColorMaterial : public TCustomMaterial {
    FW_CLASS(TColorMaterial, TCustomMaterial)
public:
    TColorMaterial();

    TAlphaColor Color() const { return FColor; }
    // A new colour notifies OnChange.
    void SetColor(TAlphaColor AValue);

    // The GLSL stages of the colour material, registered on first request.
    static TContextShader* VertexShaderCode();
    static TContextShader* PixelShaderCode();

protected:
    void DoInitialize() override;
    // Registers the stages again when the shader manager has dropped them,
    // then sets the shaders, the matrix and the colour.
    void DoApply(TContext3D& AContext) override;

private:
    TAlphaColor FColor = TAlphaColors::White;
};

// A framework object, so it can have a parent (a source made at run time
// sits under the object it serves and is not written with the form).
class TMaterialSource : public TFmxObject {
    FW_CLASS(TMaterialSource, TFmxObject)
public:
    explicit TMaterialSource(TComponent* AOwner = nullptr);
    ~TMaterialSource() override;

    // Second phase: creates the material.
    void AfterConstruction() override;

    // The material, created by CreateMaterial and initialised on first request
    // (nullptr when the source makes none).
    TMaterial* Material();
    // The material of the source, nullptr for no source.
    static TMaterial* ValidMaterial(TMaterialSource* ASource) { return ASource ? ASource->Material() : nullptr; }

    // Called whenever the material reports a change.
    std::function<void(TMaterialSource&)> OnChange;

    static void RegisterClass();

protected:
    virtual TMaterial* CreateMaterial() { return nullptr; }
    // Frees the material; the next request creates a new one.
    void ResetMaterial();
    // The material changed: OnChange.
    virtual void DoMaterialChanged();

    TMaterial* FMaterial = nullptr;
};

// A material source of one colour (published Color, white by default).
class TColorMaterialSource : public TMaterialSource {
    FW_CLASS(TColorMaterialSource, TMaterialSource)
public:
    explicit TColorMaterialSource(TComponent* AOwner = nullptr);

    TAlphaColor Color() const { return FColor; }
    void SetColor(TAlphaColor AValue);
    // The material as a colour material (EInvalidCast when a descendant
    // makes another kind).
    TColorMaterial* ColorMaterial() { return As<TColorMaterial>(Material()); }

    static void RegisterClass();

protected:
    TMaterial* CreateMaterial() override;

private:
    TAlphaColor FColor = TAlphaColors::White;
};

}  // namespace Fw
