/*
 * Creates the light, camera and segment nodes of a model and carries them to and from JSON.
 * Initialize gives the transform registry one factory for each class name, and Finalize takes them
 * out again. A light or camera made by its factory starts with zeroed fields and joins no model
 * list, whereas the public constructors keep the header's defaults and join one. Loading lights
 * and cameras takes two steps: FromJSON fills the fields, then LateResolveFromJSON links the owner
 * by id. A segment looks up its target within FromJSON.
 */
#include "lib/definitions/Tavolin.DefTypes.Light.h"

#include "lib/definitions/Tavolin.DefTypes.Model.h"

namespace Tavolin {

namespace {

std::int64_t AddressNumber(const void* AObject) {
    // Going through intptr_t keeps all bits of the pointer before it is widened to 64. Two live
    // nodes have different addresses, so nodes without an id still get distinct names, but the
    // numbers may differ from run to run.
    return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(AObject));
}

}  // namespace

// ------------------------------------------------------------ lights

TLightDef::TLightDef(TTransformDef* AOwner) : TTransformDef(AOwner) {
    // Without a model the light joins no list. The member initialisers have run by now, so the
    // model receives a light with its default fields.
    if (TModelDef* model = GetModel()) model->AddLight(this);
}

// The tag keeps this apart from the public constructor, which would join the model's list. The
// header's initialisers run first and are overwritten here: Intensity goes from 100 to 0 and
// SpotCutOff from 180 to 0. FromJSON falls back on the current value, so a member absent from the
// file then stays 0.
TLightDef::TLightDef(TCustomDef* AOwner, TNodeTag) : TTransformDef(AOwner) {
    LightType = static_cast<TLightType>(0);
    Direction = {0.0f, 0.0f, 0.0f};
    Diffuse = Ambient = Specular = {0.0f, 0.0f, 0.0f, 0.0f};
    Intensity = ConstantAttenuation = LinearAttenuation = QuadraticAttenuation = 0.0f;
    ScatteringIntensity = ScatteringExposure = ScatteringDecay = ScatteringDensity = 0.0f;
    SpotCutOff = SpotExponent = 0.0f;
}

TTransformDef* TLightDef::CreateNode(TCustomDef* AOwner) { return new TLightDef(AOwner, TNodeTag{}); }

std::string TLightDef::GetQualifiedComponentName() {
    std::string r = SanitizeIdentifier(Id());
    if (r.empty()) r = Fw::Format("Light_%d", AddressNumber(this));
    return r;
}

std::unique_ptr<TJSONObject> TLightDef::ToJSON() const {
    auto r = TTransformDef::ToJSON();
    r->AddPair("Owner", GetOwnerRef() != nullptr ? GetOwnerRef()->Id() : std::string());
    // A value outside these three writes no "LightType", and FromJSON then reads the light back as
    // Point.
    switch (LightType) {
        case TLightType::Directional: r->AddPair("LightType", "Directional"); break;
        case TLightType::Point: r->AddPair("LightType", "Point"); break;
        case TLightType::Spot: r->AddPair("LightType", "Spot"); break;
    }
    r->AddPair("Direction", Point3DToString(Direction));
    r->AddPair("Diffuse", Vector3DToString(Diffuse));
    r->AddPair("Ambient", Vector3DToString(Ambient));
    r->AddPair("Specular", Vector3DToString(Specular));
    r->AddPair("Intensity", FloatToJSON(Intensity));
    r->AddPair("ConstantAttenuation", FloatToJSON(ConstantAttenuation));
    r->AddPair("LinearAttenuation", FloatToJSON(LinearAttenuation));
    r->AddPair("QuadraticAttenuation", FloatToJSON(QuadraticAttenuation));
    r->AddPair("ScatteringIntensity", FloatToJSON(ScatteringIntensity));
    r->AddPair("ScatteringExposure", FloatToJSON(ScatteringExposure));
    r->AddPair("ScatteringDecay", FloatToJSON(ScatteringDecay));
    r->AddPair("ScatteringDensity", FloatToJSON(ScatteringDensity));
    r->AddPair("SpotCutOff", FloatToJSON(SpotCutOff));
    r->AddPair("SpotExponent", FloatToJSON(SpotExponent));
    return r;
}

void TLightDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TTransformDef::FromJSON(AModel, AValue);
    const std::string type = ReadString(AValue, "LightType", "");
    // The match is case-sensitive and Point is the fallback, so "spot" or a missing member gives a
    // point light.
    LightType = type == "Directional" ? TLightType::Directional : type == "Spot" ? TLightType::Spot : TLightType::Point;
    Direction = ReadPoint3D(AValue, "Direction", Direction);
    Diffuse = ReadColor(AValue, "Diffuse", Diffuse);
    Ambient = ReadColor(AValue, "Ambient", Ambient);
    Specular = ReadColor(AValue, "Specular", Specular);
    auto f = [&](const char* AName, float& AField) {
        AField = static_cast<float>(ReadFloat(AValue, AName, AField));
    };
    f("Intensity", Intensity);
    f("ConstantAttenuation", ConstantAttenuation);
    f("LinearAttenuation", LinearAttenuation);
    f("QuadraticAttenuation", QuadraticAttenuation);
    f("SpotCutOff", SpotCutOff);
    f("SpotExponent", SpotExponent);
    f("ScatteringIntensity", ScatteringIntensity);
    f("ScatteringExposure", ScatteringExposure);
    f("ScatteringDecay", ScatteringDecay);
    f("ScatteringDensity", ScatteringDensity);
}

// Looks up an owner that is still null after reading, by the id in OwnerId(). It returns true
// whether or not a lookup was made.
bool TLightDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject&) {
    if (!OwnerId().empty() && GetOwnerRef() == nullptr && AModel != nullptr) {
        const std::string id = OwnerId();
        SetOwnerRef(AModel->FindDefById(id));
    }
    return true;
}

// ------------------------------------------------------------ cameras

TCameraDef::TCameraDef(TTransformDef* AOwner) : TTransformDef(AOwner) {
    if (TModelDef* model = GetModel()) model->AddCamera(this);
}

// Zeroes what the header presets, as the light's tagged constructor does: FOV 45 and FarPlane 1000
// both become 0 and stay so unless the file holds the members.
TCameraDef::TCameraDef(TCustomDef* AOwner, TNodeTag) : TTransformDef(AOwner) {
    _Type = static_cast<TCameraType>(0);
    FOV = AspectRatio = NearPlane = FarPlane = 0.0f;
}

TTransformDef* TCameraDef::CreateNode(TCustomDef* AOwner) { return new TCameraDef(AOwner, TNodeTag{}); }

std::string TCameraDef::GetQualifiedComponentName() {
    std::string r = SanitizeIdentifier(Id());
    if (r.empty()) r = Fw::Format("Camera_%d", AddressNumber(this));
    return r;
}

std::unique_ptr<TJSONObject> TCameraDef::ToJSON() const {
    auto r = TTransformDef::ToJSON();
    r->AddPair("Owner", GetOwnerRef() != nullptr ? GetOwnerRef()->Id() : std::string());
    // Must follow the base members: put ahead of them, the class name would be the last "Type",
    // and an orthographic camera would load as perspective.
    r->AddPair("Type", _Type == TCameraType::OrthographicCamera ? "Orthographic" : "Perspective");
    r->AddPair("Target", Target);
    r->AddPair("FOV", FloatToJSON(FOV));
    r->AddPair("AspectRatio", FloatToJSON(AspectRatio));
    r->AddPair("NearPlane", FloatToJSON(NearPlane));
    r->AddPair("FarPlane", FloatToJSON(FarPlane));
    return r;
}

void TCameraDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TTransformDef::FromJSON(AModel, AValue);
    // Keeps the owner's id for later and drops the current owner, because LateResolveFromJSON does
    // its lookup just when the owner is null.
    FOwnerToResolve = ReadString(AValue, "Owner", "");
    SetOwnerRef(nullptr);
    // The class name comes first; the camera's own type is the last "Type".
    const TJSONValue* type = AValue.GetLastValue("Type");
    // The kind is tested before the cast. A missing, non-string or different value gives a
    // perspective camera.
    const bool orthographic = type != nullptr && type->Kind() == Fw::TJSONKind::String &&
                              type->As<Fw::TJSONString>().Text() == "Orthographic";
    _Type = orthographic ? TCameraType::OrthographicCamera : TCameraType::PerspectiveCamera;
    Target = ReadString(AValue, "Target", Target);
    auto f = [&](const char* AName, float& AField) {
        AField = static_cast<float>(ReadFloat(AValue, AName, AField));
    };
    f("FOV", FOV);
    f("AspectRatio", AspectRatio);
    f("NearPlane", NearPlane);
    f("FarPlane", FarPlane);
}

bool TCameraDef::LateResolveFromJSON(TModelDef* AModel, const TJSONObject&) {
    // ToJSON writes an empty string for a null owner, so an empty id means there is nothing to
    // look up.
    if (!FOwnerToResolve.empty() && GetOwnerRef() == nullptr && AModel != nullptr)
        SetOwnerRef(AModel->FindDefById(FOwnerToResolve));
    return true;
}

// ------------------------------------------------------------ segments

std::unique_ptr<TJSONObject> TSegmentDef::ToJSON() const {
    auto r = TTransformDef::ToJSON();
    // Saves the id and not the pointer, so code that changes Reference must set ReferenceId too,
    // or the old target is written.
    r->AddPair("Reference", ReferenceId);
    return r;
}

void TSegmentDef::FromJSON(TModelDef* AModel, const TJSONObject& AValue) {
    TTransformDef::FromJSON(AModel, AValue);
    ReferenceId = ReadString(AValue, "Reference", "");
    // With an empty id or no model, Reference keeps its former value.
    if (!ReferenceId.empty() && AModel != nullptr) Reference = AModel->FindChildById(ReferenceId, false);
}

namespace DefTypesLight {

void Initialize() {
    // These names are the registry's keys, so each must match its entry in Finalize exactly.
    RegisterTransformDefClass("Tavolin.DefTypes.TLightDef", &TLightDef::CreateNode);
    RegisterTransformDefClass("Tavolin.DefTypes.TCameraDef", &TCameraDef::CreateNode);
    RegisterTransformDefClass("Tavolin.DefTypes.TSegmentDef", &TSegmentDef::CreateNode);
}

void Finalize() {
    UnregisterTransformDefClass("Tavolin.DefTypes.TLightDef");
    UnregisterTransformDefClass("Tavolin.DefTypes.TCameraDef");
    UnregisterTransformDefClass("Tavolin.DefTypes.TSegmentDef");
}

}  // namespace DefTypesLight

}  // namespace Tavolin
