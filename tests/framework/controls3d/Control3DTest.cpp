/*
 * Tests how 3D controls turn position, rotation and scale into matrices, and how those settings
 * survive property access, text streaming and field-wise copying. The tests build small trees
 * whose root is held by a TObjectPtr, and compare results with values worked out by hand or
 * composed from basic matrices. Matrices act on row vectors, so a product applies its left factor
 * first and the fourth row holds the translation. Event checks share the list behind Fired(),
 * which has to be cleared before each recorded sequence.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "TestScene.h"
#include "framework/core/FormStreaming.h"
#include "framework/core/PropertyPath.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace Control3DTestFile {

using namespace Fw;
using namespace Controls3DTest;

namespace {

// Controls take their angles in degrees, while the matrix and quaternion factories used here take
// radians.
constexpr float Deg = static_cast<float>(std::numbers::pi / 180.0);

// The targets a recording handler was called for, in order.
std::vector<TObject*>& Fired() {
    // The list lives until the program ends, so entries of an earlier check stay in it until
    // someone clears it. It holds bare pointers and owns nothing.
    static std::vector<TObject*> fired;
    return fired;
}

// A handler of the event's own kind that records its target.
template <typename... A>
TEvent<A...> Recording(const TEvent<A...>&, TObject* ATarget) {
    // The unnamed first parameter serves only to deduce the argument types A. The lambda needs no
    // capture, because the event hands its target back as ASelf.
    return TEvent<A...>(ATarget, [](TObject* ASelf, A...) { Fired().push_back(ASelf); });
}
template <typename S>
void SetRecording(S& AEvent, TObject* ATarget) {
    // An empty event of the field's own type supplies the signature, so this one helper fits
    // events with different parameters.
    AEvent = Recording(typename S::TEventType{}, ATarget);
}

// Takes the matrix row by row: the images of the x, y and z axes, then the origin.
TMatrix3D Rows(TVector3D A1, TVector3D A2, TVector3D A3, TVector3D A4) {
    TMatrix3D m;
    m.M[0] = A1;
    m.M[1] = A2;
    m.M[2] = A3;
    m.M[3] = A4;
    return m;
}

}  // namespace

// Root at (1, 2, 3); child turned 90 degrees about z and moved by (1, 0, 0);
// grandchild scaled by 2 and moved by (0, 1, 0). By hand, in row vectors:
// the grandchild's x axis (2, 0, 0) turns into (0, 2, 0), its y axis into
// (-2, 0, 0); its origin (0, 1, 0) turns into (-1, 0, 0), moves to (0, 0, 0)
// and then to (1, 2, 3).
TEST(Control3D, AbsoluteMatricesOfAThreeLevelTree) {
    TObjectPtr<TDummy> root(new TDummy(nullptr));
    auto* child = new TDummy(root.get());
    // The constructor argument is the root here too; it is SetParent that hangs the grandchild
    // under the child and so decides the transforms.
    auto* grandchild = new TDummy(root.get());
    child->SetParent(root.get());
    grandchild->SetParent(child);
    root->Position()->SetPoint({1, 2, 3});
    child->RotationAngle()->SetZ(90);
    child->Position()->SetX(1);
    grandchild->Scale()->SetPoint({2, 2, 2});
    grandchild->Position()->SetY(1);

    EXPECT_TRUE(MatrixNear(root->AbsoluteMatrix(), Rows({1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {1, 2, 3, 1})));
    // The quarter turn takes x to y and y to -x. The child's own offset (1, 0, 0) is not turned by
    // it, so the origin is (1, 0, 0) + (1, 2, 3) = (2, 2, 3).
    EXPECT_TRUE(MatrixNear(child->AbsoluteMatrix(), Rows({0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {2, 2, 3, 1})));
    const TMatrix3D expected = Rows({0, 2, 0, 0}, {-2, 0, 0, 0}, {0, 0, 2, 0}, {1, 2, 3, 1});
    EXPECT_TRUE(MatrixNear(grandchild->AbsoluteMatrix(), expected));
    // The inverse has to undo scale, turn and offset together, so the product is compared with the
    // identity.
    EXPECT_TRUE(MatrixNear(grandchild->AbsoluteMatrix() * grandchild->InvertAbsoluteMatrix(), TMatrix3D::Identity()));

    EXPECT_TRUE(PointNear(grandchild->AbsolutePosition(), {1, 2, 3}));
    // Left, up and direction are the first three rows of the absolute matrix. They are not
    // normalised: the scale of 2 shows in their length.
    EXPECT_TRUE(PointNear(grandchild->AbsoluteLeft().XYZ(), {0, 2, 0}));
    EXPECT_TRUE(PointNear(grandchild->AbsoluteUp().XYZ(), {-2, 0, 0}));
    EXPECT_TRUE(PointNear(grandchild->AbsoluteDirection().XYZ(), {0, 0, 2}));
    // (1, 0, 0) is scaled to (2, 0, 0) and turned to (0, 2, 0), then the grandchild's absolute
    // origin (1, 2, 3) is added, which gives (1, 4, 3). The next check goes the same way back.
    EXPECT_TRUE(PointNear(grandchild->LocalToAbsolute3D({1, 0, 0}), {1, 4, 3}));
    EXPECT_TRUE(PointNear(grandchild->AbsoluteToLocal3D({1, 4, 3}), {1, 0, 0}));
    // The vector is given with W = 1 on purpose: the translation must be left out all the same,
    // and the result must have W = 0.
    const TVector3D v = grandchild->LocalToAbsoluteVector({1, 0, 0, 1});
    EXPECT_TRUE(PointNear(v.XYZ(), {0, 2, 0}));
    EXPECT_EQ(v.W, 0.0f);
    EXPECT_TRUE(PointNear(grandchild->AbsoluteToLocalVector({0, 2, 0, 0}).XYZ(), {1, 0, 0}));
    // Box of the unit cube: 2 wide along y and x, 2 deep, about (1, 2, 3).
    EXPECT_TRUE(grandchild->GlobalBounds().EqualsTo(TBoundingBox::Create(0, 1, 2, 2, 3, 4), 1e-5f));

    // A change above is seen below without touching the grandchild.
    root->Position()->SetX(11);
    EXPECT_TRUE(PointNear(grandchild->AbsolutePosition(), {11, 2, 3}));
    // Moving the grandchild under the root drops the child's turn.
    grandchild->SetParent(root.get());
    // The local scale and position are kept on the change of parent, so the origin is now (0, 1,
    // 0) + (11, 2, 3) = (11, 3, 3).
    EXPECT_TRUE(MatrixNear(grandchild->AbsoluteMatrix(), Rows({2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {11, 3, 3, 1})));
    // Placing it at an absolute position moves it in its parent's space.
    grandchild->SetAbsolutePosition({0, 0, 0});
    // The root neither turns nor scales, so the local position is the plain difference (0, 0, 0) -
    // (11, 2, 3).
    EXPECT_TRUE(PointNear(grandchild->Position()->Point(), {-11, -2, -3}));
    EXPECT_TRUE(PointNear(grandchild->AbsolutePosition(), {0, 0, 0}));
}

TEST(Control3D, LocalMatrixLeavesOutFactorsWithinTheirTolerances) {
    struct TCase {
        TPoint3D Scale, Position;
        TMatrix3D Expected;
    };
    // A scale off by 0.00005 and a position of 0.0005 count as nothing, while 0.0002 and 0.002
    // count. The last case fixes the order, scale before translation: (1, 1, 1) goes to (2, 3, 4)
    // and then to (7, 9, 11).
    const TCase cases[] = {
        {{1, 1, 1.00005f}, {0.0005f, 0, 0}, TMatrix3D::Identity()},
        {{1, 1, 1.0002f}, {0, 0, 0}, TMatrix3D::CreateScaling({1, 1, 1.0002f})},
        {{1, 1, 1}, {0.002f, 0, 0}, TMatrix3D::CreateTranslation({0.002f, 0, 0})},
        {{2, 3, 4}, {5, 6, 7}, TMatrix3D::CreateScaling({2, 3, 4}) * TMatrix3D::CreateTranslation({5, 6, 7})},
    };
    for (const TCase& c : cases) {
        TObjectPtr<TDummy> d(new TDummy(nullptr));
        d->Scale()->SetPoint(c.Scale);
        d->Position()->SetPoint(c.Position);
        // The comparison is exact, so a factor within its tolerance has to be left out altogether;
        // multiplying it in would already fail the first case. The printed values identify the
        // failing case.
        EXPECT_EQ(d->LocalMatrix(), c.Expected) << c.Scale.Z << " " << c.Position.X;
    }
}

TEST(Control3D, RotationCentreTurnsAboutThatPoint) {
    TObjectPtr<TDummy> d(new TDummy(nullptr));
    d->RotationCenter()->SetPoint({1, 0, 0});
    d->RotationAngle()->SetY(180);
    // Seen from the centre the origin is (-1, 0, 0). Half a turn about y makes that (1, 0, 0), and
    // adding the centre back gives (2, 0, 0). The centre itself stays where it is.
    EXPECT_TRUE(PointNear(TPoint3D{0, 0, 0} * d->LocalMatrix(), {2, 0, 0}));
    EXPECT_TRUE(PointNear(TPoint3D{1, 0, 0} * d->LocalMatrix(), {1, 0, 0}));
}

TEST(Control3D, AnglesAccumulateInTheQuaternionAndShowNormalised) {
    TObjectPtr<TDummy> d(new TDummy(nullptr));
    d->RotationAngle()->SetX(370);
    // The visible angle is brought into one turn, 370 - 360 = 10, while SavedRotationAngle keeps
    // the number as it was set.
    EXPECT_EQ(d->RotationAngle()->X(), 10.0f);
    EXPECT_TRUE(MatrixNear(d->LocalMatrix(), TMatrix3D::CreateRotationX(10 * Deg)));
    EXPECT_EQ(d->SavedRotationAngle().X, 370.0f);

    d->RotationAngle()->SetX(40);  // 30 more
    EXPECT_TRUE(MatrixNear(d->LocalMatrix(), TMatrix3D::CreateRotationX(40 * Deg)));
    d->RotationAngle()->SetX(-10);
    // -10 shows as 350, which is the same turn, so the matrix can be compared with one made for
    // -10 degrees.
    EXPECT_EQ(d->RotationAngle()->X(), 350.0f);
    EXPECT_TRUE(MatrixNear(d->LocalMatrix(), TMatrix3D::CreateRotationX(-10 * Deg)));

    // The whole triple: each changed axis turns in the order x, y, z.
    d->RotationAngle()->SetPoint({0, 0, 0});
    // Exact equality is meant: setting the whole triple to zero must leave no rounding from the
    // turns made before.
    EXPECT_EQ(d->Quaternion(), TQuaternion3D::Identity());
    EXPECT_EQ(d->LocalMatrix(), TMatrix3D::Identity());
    d->RotationAngle()->SetPoint({90, -90, 0});
    EXPECT_EQ(d->RotationAngle()->Point(), (TPoint3D{90, 270, 0}));
    EXPECT_EQ(d->SavedRotationAngle(), (TPoint3D{90, -90, 0}));
    // The product lists the turns in the order they are made, x on the left and y on the right.
    // Swapped, it would be a different rotation.
    const TQuaternion3D q = TQuaternion3D::Create(TPoint3D{1, 0, 0}, 90 * Deg) *
                            TQuaternion3D::Create(TPoint3D{0, 1, 0}, -90 * Deg);
    EXPECT_TRUE(MatrixNear(d->LocalMatrix(), q.ToMatrix3D()));
}

TEST(Control3D, QuaternionPropertyDerivesTheAngles) {
    TObjectPtr<TDummy> d(new TDummy(nullptr));
    d->Position()->SetPoint({1, 2, 3});
    const TQuaternion3D q = TQuaternion3D::Create(TPoint3D{1, 0, 0}, 30 * Deg) *
                            TQuaternion3D::Create(TPoint3D{0, 1, 0}, 40 * Deg) *
                            TQuaternion3D::Create(TPoint3D{0, 0, 1}, 50 * Deg);
    // Setting the value by its path tests the published property, which has to update the angles
    // as well as the matrix.
    SetPropertyPathValue(d.get(), "Quaternion", TValue::From(q));
    // The angles are computed back from the quaternion, so they are compared to a thousandth of a
    // degree and not exactly.
    EXPECT_TRUE(PointNear(d->RotationAngle()->Point(), {30, 40, 50}, 1e-3f));
    // The position set beforehand must still be there; a new quaternion replaces the rotation
    // alone.
    EXPECT_TRUE(MatrixNear(d->LocalMatrix(), q.ToMatrix3D() * TMatrix3D::CreateTranslation({1, 2, 3})));
    // Setting the same angles from no rotation gives the same turn.
    TObjectPtr<TDummy> e(new TDummy(nullptr));
    e->RotationAngle()->SetPoint({30, 40, 50});
    EXPECT_TRUE(e->Quaternion().EqualsTo(q, 1e-6f));
    // Later angle changes go on from the derived angles.
    d->RotationAngle()->SetPoint({0, 0, 0});
    // Only the translation may remain. Had the angles not followed the quaternion, going to zero
    // would turn back by the wrong amounts.
    EXPECT_TRUE(MatrixNear(d->LocalMatrix(), TMatrix3D::CreateTranslation({1, 2, 3})));
    // A pole: the z turn folds into x, the rotation stays the same.
    const TQuaternion3D pole = TQuaternion3D::Create(TPoint3D{0, 1, 0}, 90 * Deg) *
                               TQuaternion3D::Create(TPoint3D{0, 0, 1}, 20 * Deg);
    d->SetQuaternion(pole);
    // With y at 90 degrees the x and z turns share one axis, so many pairs of x and z describe the
    // same rotation. That is why only y and the whole matrix are compared.
    EXPECT_NEAR(d->RotationAngle()->Y(), 90.0f, 1e-3f);
    EXPECT_TRUE(MatrixNear(d->LocalMatrix(), pole.ToMatrix3D() * TMatrix3D::CreateTranslation({1, 2, 3})));
    // No rotation for a zero quaternion; a broken one is refused.
    d->SetQuaternion(TQuaternion3D::Create(0, 0, 0, 0));
    EXPECT_EQ(d->RotationAngle()->Point(), (TPoint3D{0, 0, 0}));
    EXPECT_TRUE(MatrixNear(d->LocalMatrix(), TMatrix3D::CreateTranslation({1, 2, 3})));
    EXPECT_THROW(d->SetQuaternion(TQuaternion3D::Create(std::nanf(""), 0, 0, 1)), EArgumentException);
    // The refused quaternion must not have changed anything: the control is still as the zero
    // quaternion left it.
    EXPECT_TRUE(MatrixNear(d->LocalMatrix(), TMatrix3D::CreateTranslation({1, 2, 3})));
}

TEST(Control3D, PropertyPathsResolveThroughTheObjectModel) {
    TObjectPtr<TDummy> d(new TDummy(nullptr));
    auto* light = new TLight(d.get());
    light->SetName("Light1");
    light->SetParent(d.get());

    // These values are doubles although the properties are read back as floats, so the conversion
    // on the way in is tested too.
    SetPropertyPathValue(d.get(), "Position.Y", TValue::From(6.5));
    // 450 is brought into one turn here as well: 450 - 360 = 90.
    SetPropertyPathValue(d.get(), "RotationAngle.Z", TValue::From(450.0));
    SetPropertyPathValue(d.get(), "Scale.X", TValue::From(2.0f));
    // The first part of this path is the name of a component, not a property of the dummy; it is
    // found by the name given above.
    SetPropertyPathValue(d.get(), "Light1.Position.Point", TValue::From(TPoint3D{4, 5, 6}));
    SetPropertyPathValue(d.get(), "Light1.SpotCutOff", TValue::From(30.0f));
    EXPECT_EQ(d->Position()->Y(), 6.5f);
    EXPECT_EQ(d->RotationAngle()->Z(), 90.0f);
    EXPECT_EQ(d->Scale()->X(), 2.0f);
    EXPECT_EQ(light->Position()->Point(), (TPoint3D{4, 5, 6}));
    EXPECT_EQ(light->SpotCutOff(), 30.0f);
    // This fixes the order of the local matrix: scale first, then rotation, then translation.
    EXPECT_TRUE(
        MatrixNear(d->LocalMatrix(), TMatrix3D::CreateScaling({2, 1, 1}) * TMatrix3D::CreateRotationZ(90 * Deg) *
                                         TMatrix3D::CreateTranslation({0, 6.5f, 0})));
    EXPECT_EQ(GetPropertyPathValue(d.get(), "Position.Point").AsType<TPoint3D>(), (TPoint3D{0, 6.5f, 0}));
    // The vector form of a point carries W = 1.
    EXPECT_EQ(GetPropertyPathValue(d.get(), "RotationAngle.Vector").AsType<TVector3D>(), (TVector3D{0, 0, 90, 1}));
    // The light's (4, 5, 6) is scaled to (8, 5, 6), turned a quarter about z to (-5, 8, 6) and
    // moved by 6.5 in y, which gives (-5, 14.5, 6).
    EXPECT_TRUE(GetPropertyPathValue(light, "AbsolutePosition").AsType<TPoint3D>().EqualsTo({-5, 14.5f, 6}, 1e-5f));
    TPropertyPath p;
    // An unknown member and an unknown component name both make the search answer false.
    EXPECT_FALSE(FindPropertyPath(d.get(), "Position.W", p));
    EXPECT_FALSE(FindPropertyPath(d.get(), "Light2.Position.X", p));
    // LocalMatrix follows from the other settings, so writing to it by path raises an exception.
    EXPECT_THROW(SetPropertyPathValue(d.get(), "LocalMatrix", TValue::From(TMatrix3D::Identity())), EPropertyError);
}

TEST(Control3D, OpacityIsClampedAndMultipliedDownTheTree) {
    TObjectPtr<TDummy> root(new TDummy(nullptr));
    auto* child = new TDummy(root.get());
    child->SetParent(root.get());
    root->SetOpacity(0.5f);
    child->SetOpacity(0.5f);
    // 0.5 * 0.5 is exact in binary, so these products can be compared without a tolerance.
    EXPECT_EQ(child->AbsoluteOpacity(), 0.25f);
    root->SetOpacity(1.5f);
    EXPECT_EQ(root->Opacity(), 1.0f);
    // The root's 1.5 was cut to 1 before it entered the product; uncut, the child would show 0.75.
    EXPECT_EQ(child->AbsoluteOpacity(), 0.5f);
    child->SetOpacity(-2.0f);
    EXPECT_EQ(child->Opacity(), 0.0f);
    // NaN compares false with both bounds, so a plain clamp could let it through; the opacity must
    // stay a number.
    child->SetOpacity(std::nanf(""));
    EXPECT_EQ(child->Opacity(), 0.0f);
}

TEST(Control3D, StoredFormKeepsTransformsAndSettings) {
    TObjectPtr<TDummy> root(new TDummy(nullptr));
    root->SetName("Scene");
    auto* camera = new TCamera(root.get());
    camera->SetName("Camera1");
    camera->SetParent(root.get());
    camera->Position()->SetPoint({0, -4, 0});
    camera->SetAngleOfView(60);
    // The target is the root of the tree being written, so reading has to link the reference to
    // the new root and not to the old one.
    camera->SetTarget(root.get());
    auto* light = new TLight(root.get());
    light->SetName("Light1");
    // The light hangs under the camera, though its constructor got the root, so the text has to
    // keep the parent as well.
    light->SetParent(camera);
    light->SetLightType(TLightType::Point);
    light->SetColor(0xFF102030u);
    light->Position()->SetPoint({0, -20, 5});
    auto* plane = new TDummy(root.get());
    plane->SetName("Plane");
    plane->SetParent(root.get());
    plane->SetSize(1000, 1000, 1);
    plane->RotationAngle()->SetX(90);
    plane->Scale()->SetPoint({0, 3, 1});  // x = 0 differs from the default 1
    plane->SetOpaque(true);
    plane->SetHitTest(false);
    plane->SetProjection(TProjection::Screen);

    const std::string text = WriteComponentToText(root.get());
    // 90 degrees about x is the quaternion (sin 45, 0, 0, cos 45). The float nearest to that sine,
    // written with 15 significant digits, ends in a zero, which is dropped.
    EXPECT_NE(text.find("\"(0.70710676908493,0,0,0.70710676908493)\""), std::string::npos) << text;
    // Scale x = 0 against its default 1 is written as a number; z = 1 is not.
    const std::size_t scale = text.find("\"Scale\": {");
    ASSERT_NE(scale, std::string::npos) << text;
    // Cutting at the next closing brace keeps the X, Y and Z of other sub-objects out of the
    // search. The plane is the one control whose scale was changed.
    const std::string scaleText = text.substr(scale, text.find('}', scale) - scale);
    EXPECT_NE(scaleText.find("\"X\": 0,"), std::string::npos) << scaleText;
    EXPECT_NE(scaleText.find("\"Y\": 3"), std::string::npos) << scaleText;
    EXPECT_EQ(scaleText.find("\"Z\""), std::string::npos) << scaleText;
    EXPECT_EQ(text.find("AngleOfView\": 45"), std::string::npos);

    TObjectPtr<TComponent> copy(CreateComponentFromText(text, nullptr));
    auto* r = dynamic_cast<TDummy*>(copy.get());
    ASSERT_NE(r, nullptr);
    auto* c = dynamic_cast<TCamera*>(r->FindComponent("Camera1"));
    auto* l = dynamic_cast<TLight*>(r->FindComponent("Light1"));
    auto* p = dynamic_cast<TDummy*>(r->FindComponent("Plane"));
    // The pointers are used right below, so a component that is missing or of the wrong class has
    // to end the test here.
    ASSERT_TRUE(c && l && p);
    EXPECT_EQ(l->Parent(), c);
    EXPECT_EQ(c->Position()->Point(), (TPoint3D{0, -4, 0}));
    EXPECT_EQ(c->AngleOfView(), 60.0f);
    EXPECT_EQ(c->Target(), r);
    EXPECT_EQ(l->LightType(), TLightType::Point);
    EXPECT_EQ(l->Color(), 0xFF102030u);
    // The light's (0, -20, 5) is added to the camera's (0, -4, 0), which proves that the link to
    // the parent was restored.
    EXPECT_TRUE(PointNear(l->AbsolutePosition(), {0, -24, 5}));
    EXPECT_EQ(p->Width(), 1000.0f);
    EXPECT_EQ(p->Depth(), 1.0f);
    EXPECT_EQ(p->Scale()->Point(), (TPoint3D{0, 3, 1}));
    EXPECT_EQ(p->RotationAngle()->X(), 90.0f);
    // Exact equality is possible because 15 digits are more than enough to bring a float back
    // unchanged.
    EXPECT_EQ(p->Quaternion(), plane->Quaternion());
    EXPECT_EQ(p->LocalMatrix(), plane->LocalMatrix());
    EXPECT_TRUE(p->Opaque());
    EXPECT_FALSE(p->HitTest());
    EXPECT_EQ(p->Projection(), TProjection::Screen);
    // Writing the copy again must give the same text, which also catches stored settings that the
    // single checks above leave out.
    EXPECT_EQ(WriteComponentToText(r), text);

    // Point text is read; text that is not three numbers fails the read clearly.
    std::string pointText = text;
    // The 7 characters of the X entry are swapped for a Point entry, so the block holds first
    // (0,2,1) and then Y = 3. Entries apply in the order of the text, hence the (0, 3, 1) expected
    // below.
    pointText.replace(pointText.find("\"X\": 0,"), 7, "\"Point\": \"(0,2,1)\",");
    {
        TObjectPtr<TComponent> fromText(CreateComponentFromText(pointText, nullptr));
        auto* q = dynamic_cast<TDummy*>(fromText->FindComponent("Plane"));
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->Scale()->Point(), (TPoint3D{0, 3, 1}));  // the Y that follows still applies
    }
    std::string bad = pointText;
    // Two numbers do not make a point, and reading must fail with EReadError.
    bad.replace(bad.find("(0,2,1)"), 7, "(0,2)");
    EXPECT_THROW(CreateComponentFromText(bad, nullptr), EReadError);
}

TEST(Control3D, StoredQuaternionWinsOverTheOrderOfTheAngles) {
    // Angles turned one by one give another rotation than the same angles
    // set together; the stored quaternion keeps the one that was made.
    TObjectPtr<TDummy> root(new TDummy(nullptr));
    root->SetName("Scene");
    auto* d = new TDummy(root.get());
    d->SetName("Weapons");
    d->SetParent(root.get());
    // Each call turns on from the rotation reached so far, so the order here is z, y, x, while a
    // triple set at once turns in the order x, y, z.
    d->RotationAngle()->SetZ(340);
    d->RotationAngle()->SetY(230);
    d->RotationAngle()->SetX(310);
    const std::string text = WriteComponentToText(root.get());
    TObjectPtr<TComponent> copy(CreateComponentFromText(text, nullptr));
    auto* e = dynamic_cast<TDummy*>(copy->FindComponent("Weapons"));
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(MatrixNear(e->LocalMatrix(), d->LocalMatrix()));

    // A damaged quaternion text leaves the rotation of the angles.
    std::string bad = text;
    // The searched text is 16 characters long, so the insertion below lands just behind the
    // opening bracket and spoils the first number.
    const std::size_t at = bad.find("\"Quaternion\": \"(");
    ASSERT_NE(at, std::string::npos);
    bad.insert(at + 16, "x");
    TObjectPtr<TComponent> copy2(CreateComponentFromText(bad, nullptr));
    auto* f = dynamic_cast<TDummy*>(copy2->FindComponent("Weapons"));
    ASSERT_NE(f, nullptr);
    TObjectPtr<TDummy> together(new TDummy(nullptr));
    // This control gets the same three angles in one call, which is the rotation a reader is left
    // with when the quaternion cannot be used.
    together->RotationAngle()->SetPoint(d->RotationAngle()->Point());
    EXPECT_TRUE(MatrixNear(f->LocalMatrix(), together->LocalMatrix()));
}

TEST(Control3D, TextOfFloatsHasFifteenSignificantDigits) {
    // The float is widened to double before it is written, so its rounding error shows from the
    // ninth decimal on.
    EXPECT_EQ(FloatToText15(0.1f), "0.100000001490116");
    EXPECT_EQ(FloatToText15(0.70710677f), "0.70710676908493");
    EXPECT_EQ(FloatToText15(-3.0), "-3");
    // A small value is written with a short exponent without padding zeros, and negative zero
    // loses its sign.
    EXPECT_EQ(FloatToText15(1e-5), "1E-5");
    EXPECT_EQ(FloatToText15(-0.0), "0");
    std::vector<double> v;
    // Blanks around the brackets are accepted. The brackets themselves are required, and an empty
    // element or NAN makes the parse fail.
    EXPECT_TRUE(ParseFloatTuple(" (1,2.5,-3) ", v));
    EXPECT_EQ(v, (std::vector<double>{1, 2.5, -3}));
    EXPECT_FALSE(ParseFloatTuple("1,2,3", v));
    EXPECT_FALSE(ParseFloatTuple("(1,,3)", v));
    EXPECT_FALSE(ParseFloatTuple("(1,NAN,3)", v));
}

namespace {
// Notes which handler ran, in the order of the calls, so a single comparison checks the number,
// kind and order of events.
class TChangeSink : public TObject {
public:
    void Changed(TObject*) { Events.push_back("change"); }
    void ChangedX(TObject*) { Events.push_back("x"); }
    std::vector<std::string> Events;
};
}  // namespace

TEST(Control3D, PositionFiresOneEventPerChange) {
    TChangeSink sink;
    // The constructor's point is the starting value and also the default, which stays (1, 1, 1) to
    // the end of the test.
    TPosition3D p({1, 1, 1});
    p.OnChange = TNotifyEvent::Bind<&TChangeSink::Changed>(&sink);
    p.SetY(1);                 // unchanged: nothing
    p.SetY(2);                 // no axis event: OnChange
    p.OnChangeX = TNotifyEvent::Bind<&TChangeSink::ChangedX>(&sink);
    p.SetX(3);                 // the axis event only
    p.SetPoint({3, 2, 1});     // unchanged
    p.SetPoint({0, 0, 0});     // one OnChange for the whole point
    p.SetPointNoChange({7, 8, 9});
    // The entries come from SetY(2), SetX(3) and the move to (0, 0, 0). That last one changes x
    // too, yet it is reported as one change and not through the x event. SetPointNoChange adds
    // nothing.
    EXPECT_EQ(sink.Events, (std::vector<std::string>{"change", "x", "change"}));
    EXPECT_EQ(p.Point(), (TPoint3D{7, 8, 9}));
    EXPECT_EQ(p.Vector(), (TVector3D{7, 8, 9, 1}));
    EXPECT_EQ(p.DefaultValue(), (TPoint3D{1, 1, 1}));
}

// Deep duplication copies controls through their described fields: owned
// sub-objects by Assign, everything else by value. That alone must
// reproduce the control.
TEST(Control3D, DescribedFieldsReproduceAControl) {
    TObjectPtr<TLight> source(new TLight(nullptr));
    // Turning z before x gives a rotation that the angles alone would not reproduce, so the copy
    // has to carry the quaternion as well.
    source->RotationAngle()->SetZ(340);
    source->RotationAngle()->SetX(310);
    source->Position()->SetPoint({1, 2, 3});
    source->Scale()->SetPoint({0.1f, 0.1f, 0.1f});
    source->RotationCenter()->SetX(4);
    source->SetSize(2, 3, 4);
    source->SetOpaque(true);
    source->SetLightType(TLightType::Spot);
    source->SetSpotCutOff(25);
    // The instance is made through the class description, so it starts with default settings and
    // with sub-objects of its own.
    TObjectPtr<TObject> clone(TLight::ClassInfo()->CreateInstance(nullptr));
    for (const TFieldInfo* f : TLight::ClassInfo()->GetFields()) {
        // An owned sub-object is filled by Assign. Copying the pointer would make both controls
        // share one position or scale object.
        if (f->Kind == TFieldKind::Object && f->IsOwned()) {
            auto* dst = dynamic_cast<TPersistent*>(f->GetObject(clone.get()));
            ASSERT_NE(dst, nullptr) << f->Name;
            dst->Assign(dynamic_cast<TPersistent*>(f->GetObject(source.get())));
        } else if (f->CopyValue) {
            f->CopyValue(clone.get(), source.get());
        }
    }
    auto* copy = dynamic_cast<TLight*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->LocalMatrix(), source->LocalMatrix());
    EXPECT_EQ(copy->Quaternion(), source->Quaternion());
    EXPECT_EQ(copy->RotationAngle()->Point(), source->RotationAngle()->Point());
    EXPECT_EQ(copy->Depth(), 4.0f);
    EXPECT_TRUE(copy->Opaque());
    EXPECT_EQ(copy->LightDescription().SpotCutOff, 25.0f);
    EXPECT_EQ(copy->LightType(), TLightType::Spot);
    // The copy turns on from its own state.
    copy->RotationAngle()->SetX(0);
    source->RotationAngle()->SetX(0);
    // An angle change turns on from the stored state, so both lights end up equal only if that
    // state was copied along with the visible angles.
    EXPECT_EQ(copy->LocalMatrix(), source->LocalMatrix());
}

// The input and drag events: each set alone shows under its own property
// and field only; set, compared, copied from another control, called and
// cleared as an event is.
TEST(Control3D, InputEventsAreEachTheirOwn) {
    using TSetter = void (*)(TDummy*, TObject*);
    const std::vector<std::pair<const char*, TSetter>> events = {
        {"OnClick", [](TDummy* c, TObject* t) { SetRecording(c->OnClick, t); }},
        {"OnDblClick", [](TDummy* c, TObject* t) { SetRecording(c->OnDblClick, t); }},
        {"OnMouseDown", [](TDummy* c, TObject* t) { SetRecording(c->OnMouseDown, t); }},
        {"OnMouseMove", [](TDummy* c, TObject* t) { SetRecording(c->OnMouseMove, t); }},
        {"OnMouseUp", [](TDummy* c, TObject* t) { SetRecording(c->OnMouseUp, t); }},
        {"OnMouseWheel", [](TDummy* c, TObject* t) { SetRecording(c->OnMouseWheel, t); }},
        {"OnMouseEnter", [](TDummy* c, TObject* t) { SetRecording(c->OnMouseEnter, t); }},
        {"OnMouseLeave", [](TDummy* c, TObject* t) { SetRecording(c->OnMouseLeave, t); }},
        {"OnKeyDown", [](TDummy* c, TObject* t) { SetRecording(c->OnKeyDown, t); }},
        {"OnKeyUp", [](TDummy* c, TObject* t) { SetRecording(c->OnKeyUp, t); }},
        {"OnDragEnter", [](TDummy* c, TObject* t) { SetRecording(c->OnDragEnter, t); }},
        {"OnDragLeave", [](TDummy* c, TObject* t) { SetRecording(c->OnDragLeave, t); }},
        {"OnDragOver", [](TDummy* c, TObject* t) { SetRecording(c->OnDragOver, t); }},
        {"OnDragDrop", [](TDummy* c, TObject* t) { SetRecording(c->OnDragDrop, t); }},
        {"OnDragEnd", [](TDummy* c, TObject* t) { SetRecording(c->OnDragEnd, t); }},
    };
    TObjectPtr<TDummy> target(new TDummy(nullptr));
    // The null for an unknown name is caught by the ASSERT_NE in the loop below, before the field
    // is used.
    const auto fieldOf = [](const std::string& AName) -> const TFieldInfo* {
        for (const TFieldInfo* f : TDummy::ClassInfo()->GetFields())
            if (f->Name == AName) return f;
        return nullptr;
    };
    for (const auto& [name, set] : events) {
        TObjectPtr<TDummy> c(new TDummy(nullptr));
        set(c.get(), target.get());
        // With 15 events this makes 225 pairs. The target may show only where both names agree;
        // two events sharing storage would show up in a second field.
        for (const auto& [other, unused] : events) {
            const TFieldInfo* field = fieldOf(std::string("F") + other);
            ASSERT_NE(field, nullptr) << other;
            EXPECT_EQ(field->GetEventTarget(c.get()), other == name ? target.get() : nullptr) << name << " " << other;
            ASSERT_NE(TDummy::ClassInfo()->FindProperty(other), nullptr) << other;
        }
    }

    TObjectPtr<TDummy> c(new TDummy(nullptr));
    EXPECT_FALSE(c->OnKeyDown.Assigned());
    EXPECT_FALSE(static_cast<bool>(c->OnClick));
    c->OnClick(c.get());  // unset: nothing happens
    SetRecording(c->OnClick, target.get());
    // The two events get different targets, so the recorded list tells which of them ran.
    SetRecording(c->OnKeyDown, c.get());
    const TNotifyEvent click = c->OnClick;
    EXPECT_TRUE(c->OnClick == click);
    EXPECT_EQ(c->OnClick.Target(), target.get());
    EXPECT_TRUE(TDummy::ClassInfo()->FindProperty("OnClick")->GetValue(c.get()).AsType<TNotifyEvent>() == click);
    Fired().clear();
    c->Click();
    std::uint16_t key = 65;
    char16_t ch = u'A';
    c->KeyDown(key, ch, {});
    c->DblClick();  // not set
    // The double click leaves no entry, as no handler is set for it.
    EXPECT_EQ(Fired(), (std::vector<TObject*>{target.get(), c.get()}));

    // Through the property, from another control's event, and cleared.
    TObjectPtr<TDummy> other(new TDummy(nullptr));
    // Rebound keeps the handler but gives it a new target, so a click on this control now records
    // the control itself.
    TDummy::ClassInfo()->FindProperty("OnClick")->SetValue(other.get(), TValue::From(click.Rebound(other.get())));
    EXPECT_EQ(other->OnClick.Target(), other.get());
    // A plain copy keeps the target, which is still c. Clearing the source afterwards must not
    // clear the copy.
    other->OnKeyDown = c->OnKeyDown;
    EXPECT_TRUE(other->OnKeyDown == c->OnKeyDown.Get());
    c->OnKeyDown = {};
    EXPECT_FALSE(c->OnKeyDown.Assigned());
    EXPECT_TRUE(other->OnKeyDown.Assigned());
    Fired().clear();
    other->Click();
    other->KeyDown(key, ch, {});
    c->KeyDown(key, ch, {});
    // The click records its new target, and the copied key event records c, the target it kept.
    // The key press on c itself adds nothing, because its event was cleared.
    EXPECT_EQ(Fired(), (std::vector<TObject*>{other.get(), c.get()}));
}

}  // namespace Control3DTestFile
