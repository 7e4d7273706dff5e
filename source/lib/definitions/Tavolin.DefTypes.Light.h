#pragma once
// Lights, cameras and segments of a model's node tree. Lights and cameras
// built with their own constructors under a node of a model join the model's
// light and camera lists; a segment stands for another node of the model,
// named by id.

#include "framework/graphics/GraphicsTypes.h"
#include "lib/definitions/Tavolin.DefTypes.Transform.h"

namespace Tavolin {

using Fw::TLightType;

class TLightDef : public TTransformDef {
    TAVOLIN_DEF_CLASS(TLightDef)
public:
    // Joins the light list of the model AOwner belongs to.
    explicit TLightDef(TTransformDef* AOwner);

    // As a plain child of the node tree: a transform node only, every own
    // field zero and no list membership.
    static TTransformDef* CreateNode(TCustomDef* AOwner);

    TCustomDef* Owner() const { return GetOwnerRef(); }
    TModelDef* Model() const { return GetModel(); }

    TLightType LightType = TLightType::Point;
    TPoint3D Direction{0.0f, 1.0f, 0.0f};
    TAlphaColorF Diffuse{1.0f, 1.0f, 1.0f, 1.0f};
    TAlphaColorF Ambient{0.0f, 0.0f, 0.0f, 1.0f};
    TAlphaColorF Specular{1.0f, 1.0f, 1.0f, 1.0f};
    float Intensity = 100.0f;
    float ConstantAttenuation = 1.0f;
    float LinearAttenuation = 0.0f;
    float QuadraticAttenuation = 0.0f;
    float ScatteringIntensity = 0.1f;
    float ScatteringExposure = 0.0034f;
    float ScatteringDecay = 1.0f;
    float ScatteringDensity = 0.84f;
    float SpotCutOff = 180.0f;
    float SpotExponent = 0.0f;

    // The sanitised id, or "Light_<number>" for an empty one.
    std::string GetQualifiedComponentName() override;
    std::int64_t GetSize() const override { return TCustomDef::GetSize(); }
    std::unique_ptr<TJSONObject> ToJSON() const override;
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;
    bool LateResolveFromJSON(TModelDef* AModel, const TJSONObject& AValue) override;

private:
    struct TNodeTag {};
    TLightDef(TCustomDef* AOwner, TNodeTag);
};

enum class TCameraType : std::uint8_t { PerspectiveCamera, OrthographicCamera };

class TCameraDef : public TTransformDef {
    TAVOLIN_DEF_CLASS(TCameraDef)
public:
    // Joins the camera list of the model AOwner belongs to.
    explicit TCameraDef(TTransformDef* AOwner);

    static TTransformDef* CreateNode(TCustomDef* AOwner);

    TCustomDef* Owner() const { return GetOwnerRef(); }
    TModelDef* Model() const { return GetModel(); }

    TCameraType _Type = TCameraType::PerspectiveCamera;
    std::string Target;
    float FOV = 45.0f;
    float AspectRatio = 1.777778f;
    float NearPlane = 1.0f;
    float FarPlane = 1000.0f;

    // The sanitised id, or "Camera_<number>" for an empty one.
    std::string GetQualifiedComponentName() override;
    std::int64_t GetSize() const override { return TCustomDef::GetSize(); }
    // The camera type is a second "Type" member, after the class name.
    std::unique_ptr<TJSONObject> ToJSON() const override;
    // Reads the camera type from the last "Type" member; the owner is
    // resolved once the whole document has been read.
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;
    bool LateResolveFromJSON(TModelDef* AModel, const TJSONObject& AValue) override;

private:
    struct TNodeTag {};
    TCameraDef(TCustomDef* AOwner, TNodeTag);

    std::string FOwnerToResolve;
};

class TSegmentDef : public TTransformDef {
    TAVOLIN_DEF_CLASS(TSegmentDef)
public:
    explicit TSegmentDef(TCustomDef* AOwner) : TTransformDef(AOwner) {}

    static TTransformDef* CreateNode(TCustomDef* AOwner) { return new TSegmentDef(AOwner); }

    std::string ReferenceId;
    // Not owned; null until resolved.
    TTransformDef* Reference = nullptr;

    std::unique_ptr<TJSONObject> ToJSON() const override;
    // Only nodes already read when the segment is read are found.
    void FromJSON(TModelDef* AModel, const TJSONObject& AValue) override;
};

namespace DefTypesLight {
// Registers the node classes of lights, cameras and segments.
void Initialize();
void Finalize();
}  // namespace DefTypesLight

}  // namespace Tavolin
