#pragma once
// The engine's camera: the framework camera with a definition link, FOV and a
// flag that turns on whenever its matrix changes or it copies another engine
// camera. A camera built from a model's camera definition uses that
// definition; a camera placed anywhere else makes a definition of its own and
// frees it.

#include "framework/controls3d/Objects3D.h"
#include "lib/scene/Tavolin.Control.h"

namespace Tavolin {

class TCameraDef;

class TTavolinCamera : public Fw::TCamera, public IDuplicatable {
    FW_CLASS(TTavolinCamera, Fw::TCamera)
public:
    // The Tag the viewport gives its own design objects: such a camera never
    // draws its marker.
    static constexpr std::intptr_t DesignObjectTag = 0xFFFE;

    explicit TTavolinCamera(Fw::TComponent* AOwner);
    ~TTavolinCamera() override;
    // Makes the camera's own definition, except under a mesh.
    void AfterConstruction() override;

    TCameraDef* Def() const { return FDef; }
    bool UpdateNeeded() const { return FUpdateNeeded; }
    float FOV() const { return AngleOfView(); }
    void SetFOV(float AValue) { SetAngleOfView(AValue); }
    // The camera builds no projection itself: always raises (empty message).
    Fw::TMatrix3D PerspectiveMatrix() const;

    // Target (global lookup of the definition's target), FOV and the local
    // matrix from ADef; ADef is kept, never freed.
    virtual void LoadFromDefinition(TCameraDef* ADef);
    virtual void Update() {}
    // A copy shares its source's definition, except the source's own one.
    void DoDuplicate(Fw::TComponent* ASource, TTavolinDuplicator* ADuplicator) override;
    // Takes a framework camera's absolute position, rotation, target and
    // angle of view; another engine camera also marks this one for update.
    void AssignFrom(Fw::TPersistent* ASrc);

    void MatrixChanged(Fw::TObject* ASender) override;
    void DefineProperties(Fw::TFiler& AFiler) override;

    static void RegisterClass();

protected:
    void Render() override;

    TCameraDef* FDef = nullptr;
    TCameraDef* FSelfDef = nullptr;
    bool FDefIsStandalone = true;
    bool FUpdateNeeded = false;
};

namespace Camera {
void Initialize();
void Finalize();
}  // namespace Camera

}  // namespace Tavolin
