#pragma once
// Plain 3D objects of the framework: the dummy (a transform without
// geometry), the camera, the light and the proxy object (draws another
// object at its own place).

#include "framework/controls3d/Controls3D.h"
#include "framework/core/ComponentRef.h"
#include "framework/graphics/GraphicsTypes.h"

namespace Fw {

// A control that only carries a transform for its children.
class TDummy : public TControl3D {
    FW_CLASS(TDummy, TControl3D)
public:
    explicit TDummy(TComponent* AOwner) : TControl3D(AOwner) {}
    void AddDrawnBoxes(std::vector<TPlacedBox>&) override {}
    static void RegisterClass();
};

// A camera: looks along its absolute direction (the z axis of its absolute
// matrix) with -y as up, or at its target when one is set. Not hit-tested
// unless HitTest is set.
class TCamera : public TControl3D {
    FW_CLASS(TCamera, TControl3D)
public:
    explicit TCamera(TComponent* AOwner);

    // The control looked at (followed by free notification), or null.
    TControl3D* Target() const { return FTarget; }
    void SetTarget(TControl3D* AValue);
    // Vertical field of view in degrees.
    float AngleOfView() const { return FAngleOfView; }
    virtual void SetAngleOfView(float AValue);
    // The view matrix of the camera (right-handed look-at).
    TMatrix3D CameraMatrix() const;

    void AddDrawnBoxes(std::vector<TPlacedBox>&) override {}

    static void RegisterClass();

protected:
    TComponentRef<TControl3D, "Target"> FTarget{this};
    float FAngleOfView = 45.0f;
};

// A light: directional, point or spot, white by default. It registers itself
// with the viewport of its scene, which hands every enabled light to the
// context. Not hit-tested unless HitTest is set.
class TLight : public TControl3D {
    FW_CLASS(TLight, TControl3D)
public:
    explicit TLight(TComponent* AOwner);

    bool Enabled() const { return FEnabled; }
    virtual void SetEnabled(bool AValue);
    TLightType LightType() const { return FLightType; }
    virtual void SetLightType(TLightType AValue);
    TAlphaColor Color() const { return FColor; }
    virtual void SetColor(TAlphaColor AValue);
    // Cone half-angle of a spot light in degrees (180: no cone).
    float SpotCutOff() const { return FSpotCutOff; }
    virtual void SetSpotCutOff(float AValue);
    float SpotExponent() const { return FSpotExponent; }
    virtual void SetSpotExponent(float AValue);

    // The light as the context receives it: its settings with the absolute
    // position and the absolute direction (the z axis of the absolute matrix).
    TLightDescription LightDescription() const;

    // Leaves the old viewport's light list and joins the new one's.
    void SetNewViewport(IViewport3D* AViewport) override;
    void AddDrawnBoxes(std::vector<TPlacedBox>&) override {}

    static void RegisterClass();

protected:
    bool FEnabled = true;
    TLightType FLightType = TLightType::Directional;
    TAlphaColor FColor = TAlphaColors::White;
    float FSpotCutOff = 180.0f;
    float FSpotExponent = 0.0f;
};

// Draws its source object with its own transform, size and opacity, and
// answers hit tests with the source's geometry at its own place.
class TProxyObject : public TControl3D {
    FW_CLASS(TProxyObject, TControl3D)
public:
    explicit TProxyObject(TComponent* AOwner) : TControl3D(AOwner) {}

    // The object drawn (followed by free notification), or null; the proxy
    // cannot be its own source (EInvalidOperation).
    TControl3D* SourceObject() const { return FSourceObject; }
    void SetSourceObject(TControl3D* AValue);

    // The source's boxes as it draws at the proxy's place, with the proxy's
    // transform and size; none without a source.
    void AddDrawnBoxes(std::vector<TPlacedBox>& ABoxes) override;

    static void RegisterClass();

protected:
    void Render() override;
    bool DoRayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) override;

private:
    class TSourceState;
    TComponentRef<TControl3D, "SourceObject"> FSourceObject{this};
    bool FBusy = false;
};

}  // namespace Fw
