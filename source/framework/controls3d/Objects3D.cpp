/*
 * Implements a camera, a light and a proxy that shows another control at its own place. The camera
 * turns its absolute position and either a target or its own direction into a view matrix; the
 * light packs its settings into a description and keeps itself listed with its viewport. The proxy
 * owns no drawing: for the length of one call it lends its placement to the source through a
 * scoped TSourceState, and a busy flag stops proxies that lead back to each other. Setters repaint
 * only when the value changes.
 */
#include "framework/controls3d/Objects3D.h"

#include "framework/core/ClassBuilder.h"

namespace Fw {

// ---------------------------------------------------------------------------
// TDummy

void TDummy::RegisterClass() { TClassBuilder<TDummy>("Fw.Objects3D"); }

// ---------------------------------------------------------------------------
// TCamera

TCamera::TCamera(TComponent* AOwner) : TControl3D(AOwner) { FHitTest = false; }

// Choosing the camera itself counts as no target, because eye and look-at point would coincide and
// give no viewing direction. CameraMatrix then falls back to the camera's own direction.
void TCamera::SetTarget(TControl3D* AValue) {
    if (AValue == this) AValue = nullptr;
    if (FTarget == AValue) return;
    FTarget = AValue;
    Repaint();
}

void TCamera::SetAngleOfView(float AValue) {
    if (FAngleOfView == AValue) return;
    FAngleOfView = AValue;
    Repaint();
}

// The target's position is read anew on each call, so the view follows a moving target without
// SetTarget being called again. A target replaces only the direction: up still comes from the
// camera, negated, so an absolute up of (0, 1, 0) is passed as (0, -1, 0).
TMatrix3D TCamera::CameraMatrix() const {
    const TPoint3D eye = AbsolutePosition();
    const TPoint3D up = -AbsoluteUp().XYZ();
    if (FTarget != nullptr) return TMatrix3D::CreateLookAtRH(eye, FTarget->AbsolutePosition(), up);
    return TMatrix3D::CreateLookAtDirRH(eye, AbsoluteDirection().XYZ(), up);
}

void TCamera::RegisterClass() {
    // The HitTest default repeats the value the constructor sets; change both together.
    TClassBuilder<TCamera>("Fw.Objects3D")
        .Property("Target", &TCamera::Target, &TCamera::SetTarget)
        .Property("AngleOfView", &TCamera::AngleOfView, &TCamera::SetAngleOfView).Default(45.0f)
        .Property("HitTest", &TCamera::HitTest, &TCamera::SetHitTest).Default(false)
        .Field("FAngleOfView", &TCamera::FAngleOfView);
}

// ---------------------------------------------------------------------------
// TLight

TLight::TLight(TComponent* AOwner) : TControl3D(AOwner) { FHitTest = false; }

void TLight::SetEnabled(bool AValue) {
    if (FEnabled == AValue) return;
    FEnabled = AValue;
    Repaint();
}

void TLight::SetLightType(TLightType AValue) {
    if (FLightType == AValue) return;
    FLightType = AValue;
    Repaint();
}

void TLight::SetColor(TAlphaColor AValue) {
    if (FColor == AValue) return;
    FColor = AValue;
    Repaint();
}

void TLight::SetSpotCutOff(float AValue) {
    if (FSpotCutOff == AValue) return;
    FSpotCutOff = AValue;
    Repaint();
}

void TLight::SetSpotExponent(float AValue) {
    if (FSpotExponent == AValue) return;
    FSpotExponent = AValue;
    Repaint();
}

// Position and direction are taken in absolute terms at the time of the call, so a light inside a
// moved parent is described where it really stands.
TLightDescription TLight::LightDescription() const {
    return TLightDescription::Create(FEnabled, FColor, FLightType, FSpotCutOff, FSpotExponent, AbsolutePosition(),
                                     AbsoluteDirection().XYZ());
}

// The base call comes last because the comparison and RemoveLight need the old FViewport. Moving
// from viewport A to B removes the light from A and adds it to B; passing null only removes it,
// and passing the same viewport leaves both lists alone.
void TLight::SetNewViewport(IViewport3D* AViewport) {
    if (AViewport != FViewport) {
        if (FViewport != nullptr) FViewport->RemoveLight(this);
        if (AViewport != nullptr) AViewport->AddLight(this);
    }
    TControl3D::SetNewViewport(AViewport);
}

void TLight::RegisterClass() {
    TClassBuilder<TLight>("Fw.Objects3D")
        .Property("Enabled", &TLight::Enabled, &TLight::SetEnabled).Default(true)
        .Property("HitTest", &TLight::HitTest, &TLight::SetHitTest).Default(false)
        .Property("LightType", &TLight::LightType, &TLight::SetLightType).Default(TLightType::Directional)
        .Property("Color", &TLight::Color, &TLight::SetColor).Default(TAlphaColors::White)
        .Property("SpotCutOff", &TLight::SpotCutOff, &TLight::SetSpotCutOff).Default(180.0f)
        .Property("SpotExponent", &TLight::SpotExponent, &TLight::SetSpotExponent).Default(0.0f)
        .Field("FEnabled", &TLight::FEnabled)
        .Field("FLightType", &TLight::FLightType)
        .Field("FColor", &TLight::FColor)
        .Field("FSpotCutOff", &TLight::FSpotCutOff)
        .Field("FSpotExponent", &TLight::FSpotExponent);
}

// ---------------------------------------------------------------------------
// TProxyObject

// Lends the proxy's transform, size and opacity to the source while it draws
// or is hit-tested, and gives the source's own back afterwards.
class TProxyObject::TSourceState {
public:
    // Everything is saved before anything is lent, including the recalculation flags, so a matrix
    // that was out of date comes back still marked so. The lent flags are saved too, since the
    // source may already be on loan to another proxy. With proxy A showing proxy B showing S, A
    // first lends its place and size to B, and B then passes these on, so S draws at A's place.
    TSourceState(TProxyObject& AProxy, TControl3D& ASource) : FProxy(AProxy), FSource(ASource) {
        FMatrix = ASource.FAbsoluteMatrix;
        FInvMatrix = ASource.FInvAbsoluteMatrix;
        FRecalc = ASource.FRecalcAbsolute;
        FOpacity = ASource.FAbsoluteOpacity;
        FRecalcOpacity = ASource.FRecalcOpacity;
        FWidth = ASource.FWidth;
        FHeight = ASource.FHeight;
        FDepth = ASource.FDepth;
        FContext = ASource.FTempContext;
        FLent = ASource.FLent;
        FReadWhileLent = ASource.FReadWhileLent;
        // A child of the source read meanwhile is worked out at the proxy's
        // place: the source's tree is no longer marked whole, and what was
        // read is marked again afterwards.
        ASource.UnmarkUpwards();
        ASource.FLent = true;
        ASource.FReadWhileLent = false;
        ASource.FAbsoluteMatrix = AProxy.AbsoluteMatrix();
        ASource.FInvAbsoluteMatrix = AProxy.InvertAbsoluteMatrix();
        // With the flag cleared the lent matrices count as current; left set, they could be
        // replaced by ones worked out from the source's own place.
        ASource.FRecalcAbsolute = false;
        ASource.FAbsoluteOpacity = AProxy.AbsoluteOpacity();
        ASource.FRecalcOpacity = false;
        ASource.FWidth = AProxy.FWidth;
        ASource.FHeight = AProxy.FHeight;
        ASource.FDepth = AProxy.FDepth;
        ASource.FTempContext = AProxy.Context();
        // The callers enter only while this is false, which is why the destructor can simply clear
        // it rather than restore a saved value.
        AProxy.FBusy = true;
    }
    // Runs on every way out of the caller, exceptions included. The source's own matrices return
    // before its children are marked, and FReadWhileLent must be tested before the saved value
    // overwrites it.
    ~TSourceState() {
        FSource.FAbsoluteMatrix = FMatrix;
        FSource.FInvAbsoluteMatrix = FInvMatrix;
        FSource.FRecalcAbsolute = FRecalc;
        FSource.FAbsoluteOpacity = FOpacity;
        FSource.FRecalcOpacity = FRecalcOpacity;
        FSource.FWidth = FWidth;
        FSource.FHeight = FHeight;
        FSource.FDepth = FDepth;
        FSource.FTempContext = FContext;
        // Nothing worked out from the proxy's place stays below the source.
        if (FSource.FReadWhileLent)
            for (TFmxObject* child : FSource.ChildList())
                if (auto* c = dynamic_cast<TControl3D*>(child)) c->RecalcAbsolute();
        FSource.FLent = FLent;
        FSource.FReadWhileLent = FReadWhileLent;
        FProxy.FBusy = false;
    }
    // A copy would give the saved values back a second time and clear FBusy while the proxy might
    // still be in use.
    TSourceState(const TSourceState&) = delete;
    TSourceState& operator=(const TSourceState&) = delete;

private:
    // Held by reference, so proxy and source must both outlive this object; it is used only as a
    // local within one call.
    TProxyObject& FProxy;
    TControl3D& FSource;
    TMatrix3D FMatrix;
    TMatrix3D FInvMatrix;
    bool FRecalc;
    float FOpacity;
    bool FRecalcOpacity;
    float FWidth;
    float FHeight;
    float FDepth;
    TContext3D* FContext;
    bool FLent;
    bool FReadWhileLent;
};

// Only direct self-reference is refused, before anything changes. Longer loops, such as A showing
// B showing A, are accepted here and cut short by FBusy on use. Null leaves the proxy with nothing
// to show.
void TProxyObject::SetSourceObject(TControl3D* AValue) {
    if (AValue == this) throw EInvalidOperation("a proxy object cannot show itself");
    if (FSourceObject == AValue) return;
    FSourceObject = AValue;
    Repaint();
}

void TProxyObject::Render() {
    // A chain of proxies that leads back here draws nothing more.
    if (FSourceObject == nullptr || FBusy) return;
    TSourceState state(*this, *FSourceObject);
    FSourceObject->Render();
}

// Collects the source's boxes while it holds the proxy's placement, under the same conditions as
// Render, so the boxes match what is drawn.
void TProxyObject::AddDrawnBoxes(std::vector<TPlacedBox>& ABoxes) {
    if (FSourceObject == nullptr || FBusy) return;
    TSourceState state(*this, *FSourceObject);
    FSourceObject->AddDrawnBoxes(ABoxes);
}

// The ray is passed on unchanged; the hit lands on the proxy because the source borrows its
// matrices and size. The result is worked out before the state's destructor gives them back. With
// no source, or while busy, it reports a miss and leaves AIntersection untouched.
bool TProxyObject::DoRayCastIntersect(const TPoint3D& ARayPos, const TPoint3D& ARayDir, TPoint3D& AIntersection) {
    if (FSourceObject == nullptr || FBusy) return false;
    TSourceState state(*this, *FSourceObject);
    return FSourceObject->DoRayCastIntersect(ARayPos, ARayDir, AIntersection);
}

void TProxyObject::RegisterClass() {
    TClassBuilder<TProxyObject>("Fw.Objects3D")
        .Property("SourceObject", &TProxyObject::SourceObject, &TProxyObject::SetSourceObject);
}

}  // namespace Fw
