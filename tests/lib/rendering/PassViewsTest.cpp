// The views of the pre-processing passes, computed without a GPU: the light
// view of the shadow-map passes, the mirror camera of the reflection pass,
// the refraction clip plane and the stored point texts.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>

#include "framework/controls3d/Controls3D.h"
#include "framework/controls3d/Objects3D.h"
#include "framework/rtl/Log.h"
#include "framework/core/FormStreaming.h"
#include "lib/rendering/Tavolin.Controller.Passes.CustomDepth.h"
#include "lib/rendering/Tavolin.Controller.Passes.Environment.h"
#include "lib/rendering/Tavolin.Controller.Passes.Reflection.h"
#include "lib/rendering/Tavolin.Controller.Passes.Refraction.h"
#include "lib/scene/Tavolin.Camera.h"

using namespace Tavolin;
using Fw::Create;

namespace {

Fw::TPoint3D EyeOf(const Fw::TMatrix3D& AView) {
    const Fw::TMatrix3D inverse = AView.Inverse();
    return {inverse.M[3].X, inverse.M[3].Y, inverse.M[3].Z};
}

Fw::TPoint3D LookOf(const Fw::TMatrix3D& AView) {
    const Fw::TMatrix3D inverse = AView.Inverse();
    return {-inverse.M[2].X, -inverse.M[2].Y, -inverse.M[2].Z};
}

void ExpectPoint(const Fw::TPoint3D& AActual, const Fw::TPoint3D& AExpected, float ATolerance,
                 const std::string& AWhat) {
    EXPECT_NEAR(AActual.X, AExpected.X, ATolerance) << AWhat;
    EXPECT_NEAR(AActual.Y, AExpected.Y, ATolerance) << AWhat;
    EXPECT_NEAR(AActual.Z, AExpected.Z, ATolerance) << AWhat;
}

}  // namespace

// The eye is the light's own place, wherever that lies (a camera plays no
// part); a directional or spot light looks along its direction, a point
// light at the origin; without a light there is no light view.
TEST(LightView, EyeIsTheLightsPlaceAndLooksAsItsKindShines) {
    struct TCase {
        const char* Name;
        Fw::TLightType Type;
        Fw::TPoint3D Position;
        float RotationY;
        Fw::TPoint3D Eye;
        Fw::TPoint3D Look;
    } cases[] = {
        {"directional at the origin", Fw::TLightType::Directional, {0, 0, 0}, 0, {0, 0, 0}, {0, 0, 1}},
        {"directional far off, turned", Fw::TLightType::Directional, {-15, 0, -15}, 45, {-15, 0, -15},
         {static_cast<float>(std::sqrt(0.5)), 0, static_cast<float>(std::sqrt(0.5))}},
        {"spot", Fw::TLightType::Spot, {1, 2, 3}, 0, {1, 2, 3}, {0, 0, 1}},
        {"point", Fw::TLightType::Point, {0, -3, 4}, 0, {0, -3, 4}, {0, 0.6f, -0.8f}},
        // Looking along the usual up vector (0, -1, 0): the view takes
        // another up and keeps its direction.
        {"point straight above the origin", Fw::TLightType::Point, {0, -8, 0}, 0, {0, -8, 0}, {0, 1, 0}},
        {"point straight below the origin", Fw::TLightType::Point, {0, 5, 0}, 0, {0, 5, 0}, {0, -1, 0}},
    };
    for (const TCase& c : cases) {
        Fw::TObjectPtr<Fw::TLight> light(Create<Fw::TLight>(nullptr));
        light->SetLightType(c.Type);
        light->Position()->SetPoint(c.Position);
        light->RotationAngle()->SetY(c.RotationY);
        if (light->LightDescription().Direction.X < 0) light->RotationAngle()->SetY(-c.RotationY);
        Fw::TMatrix3D view;
        ASSERT_TRUE(ComputeLightViewMatrix(light.get(), view)) << c.Name;
        ExpectPoint(EyeOf(view), c.Eye, 1e-3f, std::string(c.Name) + " eye");
        ExpectPoint(LookOf(view), c.Look, 1e-4f, std::string(c.Name) + " direction");
        // A rotation and a move: orthonormal axes.
        const Fw::TMatrix3D inverse = view.Inverse();
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(inverse.M[i].XYZ().DotProduct(inverse.M[j].XYZ()), i == j ? 1.0f : 0.0f, 1e-5f)
                    << c.Name << " axes " << i << ", " << j;
    }
    Fw::TMatrix3D view = Fw::TMatrix3D::Identity();
    EXPECT_FALSE(ComputeLightViewMatrix(nullptr, view));
    EXPECT_EQ(view, Fw::TMatrix3D::Identity());
}

// The camera of the mirror: in front, the mirror image of the eye and the
// angle that spans the mirror; behind, the flipped frame view with the pass
// camera left where the copy put it.
TEST(ReflectionPass, MirrorCameraAndBackSideFallback) {
    Fw::TObjectPtr<TTavolinRenderPassReflection> pass(Create<TTavolinRenderPassReflection>(nullptr, std::string("M")));
    EXPECT_EQ(pass->GetRenderPassKind(), TTavolinRenderPassKind::Reflection);
    EXPECT_EQ(pass->MirrorSize(), 10.0f);
    ExpectPoint(pass->MirrorNormal()->Point(), {0, -1, 0}, 0, "default normal");
    Fw::TObjectPtr<Fw::TDummy> target(Create<Fw::TDummy>(nullptr));
    Fw::TObjectPtr<Fw::TCamera> camera(Create<Fw::TCamera>(nullptr));
    camera->SetTarget(target.get());
    camera->Position()->SetPoint({0, -5, -10});
    ASSERT_NE(pass->PassCamera(), nullptr);
    pass->PassCamera()->AssignFrom(camera.get());
    const Fw::TMatrix3D view = pass->GetViewMatrix(nullptr);
    ExpectPoint(pass->PassCamera()->AbsolutePosition(), {0, 5, -10}, 1e-4f, "mirrored eye");
    ExpectPoint(EyeOf(view), {0, 5, -10}, 1e-3f, "view eye");
    EXPECT_NEAR(pass->AngleOfView(), 2.0 * std::atan(5.0 / std::sqrt(125.0)) * 180.0 / std::numbers::pi, 1e-3);
    EXPECT_NEAR(pass->AngleOfView(), 48.19, 0.01);

    camera->Position()->SetPoint({0, 5, -10});
    pass->PassCamera()->AssignFrom(camera.get());
    Fw::TMatrix3D back = pass->GetViewMatrix(nullptr);
    (void)back;
    // Marked for the next computation as each iteration does.
    pass->SetMirrorPosition(pass->MirrorPosition());
    back = pass->GetViewMatrix(nullptr);
    ExpectPoint(pass->PassCamera()->AbsolutePosition(), {0, 5, -10}, 1e-5f, "unmoved");
    // Without a frame the stored camera matrix is the identity: flipped.
    EXPECT_EQ(back, Fw::TMatrix3D::CreateScaling({1, -1, 1}));

    // The normal is used, and left in the given object, as a unit vector;
    // the given objects stay the caller's.
    Fw::TPosition3D normal({0, 0, 0});
    normal.SetPoint({0, 2, 0});
    pass->SetMirrorNormal(&normal);
    ExpectPoint(normal.Point(), {0, 1, 0}, 0, "given");
    ExpectPoint(pass->MirrorNormal()->Point(), {0, 1, 0}, 0, "used");
    EXPECT_NE(pass->MirrorNormal(), &normal);
}

TEST(RefractionPass, ClipPlaneOfSurfaceAndCutOff) {
    Fw::TObjectPtr<TTavolinRenderPassRefraction> pass(Create<TTavolinRenderPassRefraction>(nullptr, std::string("R")));
    EXPECT_EQ(pass->GetRenderPassKind(), TTavolinRenderPassKind::Refraction);
    EXPECT_TRUE(pass->ClippingEnabled());
    Fw::TPosition3D position({0, 0, 0});
    position.SetPoint({0, 2, 0});
    Fw::TPosition3D normal({0, 0, 0});
    normal.SetPoint({0, 3, 0});
    pass->SetSurfacePosition(&position);
    pass->SetSurfaceNormal(&normal);
    pass->SetSurfaceCutOff(0.5f);
    const TPlaneF plane = pass->ClipPlane();
    EXPECT_EQ(plane.NX, 0.0f);
    EXPECT_EQ(plane.NY, 1.0f);
    EXPECT_EQ(plane.NZ, 0.0f);
    EXPECT_EQ(plane.D, -1.5f);
    ExpectPoint(normal.Point(), {0, 1, 0}, 0, "normal written back");
    // The texture matrix is the bias matrix alone, and without a renderer
    // there is no position target.
    EXPECT_EQ(pass->OutputDepthTexture(), nullptr);
}

// The point texts of stored forms: read into the passes' own objects (the
// normals as unit vectors), a malformed text read up to its first bad
// number; the environment writes its position and reads it back.
TEST(PassTextForms, PointTextsReadIntoThePassObjects) {
    Fw::TObjectPtr<TTavolinRenderPassReflection> mirror(
        Create<TTavolinRenderPassReflection>(nullptr, std::string("M")));
    Fw::ReadComponentFromText(mirror.get(), R"J({"Class":"TTavolinRenderPassReflection","Name":"M","Properties":{)J"
                                            R"J("MirrorPositionPoint":"(1,2.5,-3)","MirrorNormalVector":"(0,0,-4)"}})J");
    ExpectPoint(mirror->MirrorPosition()->Point(), {1, 2.5f, -3}, 0, "mirror position");
    ExpectPoint(mirror->MirrorNormal()->Point(), {0, 0, -1}, 0, "mirror normal");
    Fw::ReadComponentFromText(mirror.get(), R"J({"Class":"TTavolinRenderPassReflection","Name":"M","Properties":{)J"
                                            R"J("MirrorPositionPoint":"(7,x,9)"}})J");
    ExpectPoint(mirror->MirrorPosition()->Point(), {7, 2.5f, -3}, 0, "malformed text");
    // Read only: never written.
    EXPECT_EQ(Fw::WriteComponentToText(mirror.get()).find("MirrorPositionPoint"), std::string::npos);

    Fw::TObjectPtr<TTavolinRenderPassRefraction> refraction(
        Create<TTavolinRenderPassRefraction>(nullptr, std::string("R")));
    Fw::ReadComponentFromText(refraction.get(), R"J({"Class":"TTavolinRenderPassRefraction","Name":"R","Properties":{)J"
                                                R"J("SurfacePositionPoint":"(0,2,0)","SurfaceNormalVector":"(0,3,0)"}})J");
    ExpectPoint(refraction->SurfacePosition()->Point(), {0, 2, 0}, 0, "surface position");
    ExpectPoint(refraction->SurfaceNormal()->Point(), {0, 1, 0}, 0, "surface normal");

    Fw::TObjectPtr<TTavolinRenderPassEnvironment> environment(
        Create<TTavolinRenderPassEnvironment>(nullptr, std::string("E")));
    environment->SetPosition({1.5f, -2, 3});
    const std::string text = Fw::WriteComponentToText(environment.get());
    EXPECT_NE(text.find("\"(1.5,-2,3)\""), std::string::npos) << text;
    Fw::TObjectPtr<TTavolinRenderPassEnvironment> back(
        Create<TTavolinRenderPassEnvironment>(nullptr, std::string("E")));
    Fw::ReadComponentFromText(back.get(), text);
    ExpectPoint(back->Position(), {1.5f, -2, 3}, 0, "environment position");
}
