/*
 * Checks how scene values and nodes survive being stored as form text, and how components are
 * found through their owners and parents. A holder component with one field per value type is
 * written to JSON, compared text by text and read back, then fed malformed texts to pin down what
 * the readers keep. The search tests build small trees and walk them up, down and by class name.
 * Class registration is state shared by the whole process, so the test that registers a viewport
 * class removes it again before it ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/controls3d/Objects3D.h"
#include "framework/core/ClassBuilder.h"
#include "framework/core/FormStreaming.h"
#include "framework/rtl/Json.h"
#include "lib/scene/Tavolin.Control.h"
#include "lib/scene/Tavolin.Group.h"
#include "lib/scene/Tavolin.Transform.h"

using namespace Tavolin;
using Fw::TPoint3D;

namespace {

// Holds the root of each tree. Nodes made with an owner are kept as plain pointers, since they go
// with that owner and must not be used after the root is freed.
template <typename T>
using Owned = Fw::TObjectPtr<T>;

// A component that stores one value of every text-form type.
class TTextFormHolder : public Fw::TComponent {
    FW_CLASS(TTextFormHolder, Fw::TComponent)
public:
    // The tests create it without an owner, so its lifetime is that of the Owned pointer holding
    // it.
    explicit TTextFormHolder(Fw::TComponent* AOwner) : Fw::TComponent(AOwner) {}

    // Starting values are plain zeros; a reader that gives up early leaves a field as it was, so
    // the tests put their own values in before reading malformed text.
    Fw::TPoint Point{0, 0};
    Fw::TPointF PointF{0, 0};
    TPoint3D Point3D{0, 0, 0};
    TSize3D Size{};
    Fw::TVector3D Vector{0, 0, 0, 0};
    Fw::TQuaternion3D Quaternion = Fw::TQuaternion3D::Identity();
    Fw::TAlphaColorF Color{0, 0, 0, 0};
    TPlaneF Plane{0, 0, 0, 0};

    // Ties each property name to a reader and a writer that work on this object's field, so the
    // same method serves both loading and saving. The inherited properties are defined first. The
    // last argument is a constant true rather than a comparison with a default, so whether a value
    // is offered for storing does not hang on what it is.
    void DefineProperties(Fw::TFiler& AFiler) override {
        Fw::TComponent::DefineProperties(AFiler);
        AFiler.DefineProperty(
            "Point", [this](Fw::TReader& r) { ReadPointField(r, Point); },
            [this](Fw::TWriter& w) { WritePointField(Point, w); }, true);
        AFiler.DefineProperty(
            "PointF", [this](Fw::TReader& r) { ReadPointFField(r, PointF); },
            [this](Fw::TWriter& w) { WritePointFField(PointF, w); }, true);
        AFiler.DefineProperty(
            "Point3D", [this](Fw::TReader& r) { ReadPoint3DField(r, Point3D); },
            [this](Fw::TWriter& w) { WritePoint3DField(Point3D, w); }, true);
        // The fields are whole numbers but the text may hold fractions: this reader rounds them,
        // whereas the one for Point rejects 4.5 and keeps the old value.
        AFiler.DefineProperty(
            "Size", [this](Fw::TReader& r) { ReadSize3DField(r, Size); },
            [this](Fw::TWriter& w) { WriteSize3DField(Size, w); }, true);
        AFiler.DefineProperty(
            "Vector", [this](Fw::TReader& r) { ReadVector3DField(r, Vector); },
            [this](Fw::TWriter& w) { WriteVector3DField(Vector, w); }, true);
        AFiler.DefineProperty(
            "Quaternion", [this](Fw::TReader& r) { ReadQuaternionField(r, Quaternion); },
            [this](Fw::TWriter& w) { WriteQuaternionField(Quaternion, w); }, true);
        AFiler.DefineProperty(
            "Color", [this](Fw::TReader& r) { ReadAlphaColorFField(r, Color); },
            [this](Fw::TWriter& w) { WriteAlphaColorFField(Color, w); }, true);
        AFiler.DefineProperty(
            "Plane", [this](Fw::TReader& r) { ReadPlaneFField(r, Plane); },
            [this](Fw::TWriter& w) { WritePlaneFField(Plane, w); }, true);
    }

    // Both TextForm tests call this, so in one process the class gets registered twice. The
    // argument is the unit part of the class's qualified name.
    static void RegisterClass() { Fw::TClassBuilder<TTextFormHolder>("TextFormTest"); }
};

// Stands for the engine viewport, which lives in a library above the scene.
class TTavolinViewport : public Fw::TControl3D {
    FW_CLASS(TTavolinViewport, Fw::TControl3D)
public:
    explicit TTavolinViewport(Fw::TComponent* AOwner) : Fw::TControl3D(AOwner) {}
};

// The holder's stored properties as their texts.
const Fw::TJSONObject& StoredProperties(const std::unique_ptr<Fw::TJSONValue>& ADoc) {
    // The result points into ADoc, so the document must outlive it.
    return ADoc->As<Fw::TJSONObject>().GetValue("Properties")->As<Fw::TJSONObject>();
}

// AName has to be among the stored properties and hold a JSON string, because the looked-up value
// is used directly.
std::string Stored(const Fw::TJSONObject& AProps, const char* AName) {
    return std::string(AProps.GetValue(AName)->As<Fw::TJSONString>().Text());
}

// Reads a form that gives AName the text AText.
void ReadOne(TTextFormHolder& AHolder, const std::string& AName, const std::string& AText) {
    // Building the pair through a JSON object gets the text quoted and escaped properly. The form
    // names a single property, so the holder's other fields keep what earlier reads left in them.
    Fw::TJSONObject props;
    props.AddPair(AName, AText);
    Fw::ReadComponentFromText(&AHolder, R"({"Class":"TTextFormHolder","Name":"H","Properties":)" + props.ToJSON() +
                                             "}");
}

}  // namespace

TEST(TextForm, WritesEveryTypeInTheInvariantForm) {
    TTextFormHolder::RegisterClass();
    Owned<TTextFormHolder> h(Fw::Create<TTextFormHolder>(nullptr));
    h->SetName("H");
    h->Point = {-4, 7};
    h->PointF = {0.1f, -2.0f};
    h->Point3D = {1, 2.5f, -3};
    h->Size.Width = 4;
    h->Size.Height = 2;
    h->Size.Depth = 1;
    h->Vector = {1e-5f, 1e20f, 0.5f, 1};
    h->Quaternion = Fw::TQuaternion3D::Create(0.25f, 0.5f, 0.75f, -1.0f);
    h->Color = {1, 0.5f, 0.25f, 0};
    h->Plane = {0, 1, 0, -2.5f};

    const auto doc = Fw::TJSONObject::ParseJSONValue(Fw::WriteComponentToText(h.get()));
    ASSERT_NE(doc, nullptr);
    const Fw::TJSONObject& props = StoredProperties(doc);
    EXPECT_EQ(Stored(props, "Point"), "(-4,7)");
    // Floats are written with up to 15 significant digits of their exact value, so 0.1f shows its
    // binary rounding as 0.100000001490116 while -2.0f is just -2.
    EXPECT_EQ(Stored(props, "PointF"), "(0.100000001490116,-2)");
    EXPECT_EQ(Stored(props, "Point3D"), "(1,2.5,-3)");
    EXPECT_EQ(Stored(props, "Size"), "(4,2,1)");
    EXPECT_EQ(Stored(props, "Vector"), "(9.99999974737875E-6,1.00000002004088E20,0.5,1)");
    EXPECT_EQ(Stored(props, "Quaternion"), "(0.25,0.5,0.75,-1)");
    EXPECT_EQ(Stored(props, "Color"), "(1,0.5,0.25,0)");
    EXPECT_EQ(Stored(props, "Plane"), "(0,1,0,-2.5)");

    // And everything reads back.
    Owned<TTextFormHolder> back(Fw::Create<TTextFormHolder>(nullptr));
    // Reads into a fresh holder whose fields are still at their starting values, so a property
    // that failed to load would show up below.
    Fw::ReadComponentFromText(back.get(), Fw::WriteComponentToText(h.get()));
    EXPECT_EQ(back->Point, h->Point);
    EXPECT_EQ(back->PointF, h->PointF);
    EXPECT_EQ(back->Point3D, h->Point3D);
    EXPECT_EQ(back->Size.Depth, 1);
    EXPECT_EQ(back->Vector, h->Vector);
    EXPECT_EQ(back->Quaternion, h->Quaternion);
    EXPECT_EQ(back->Color.B, 0.25f);
    EXPECT_EQ(back->Plane.D, -2.5f);
}

TEST(TextForm, ReadingStopsSilentlyAtTheFirstBadValue) {
    TTextFormHolder::RegisterClass();
    Owned<TTextFormHolder> h(Fw::Create<TTextFormHolder>(nullptr));

    // Rounded to the nearest integer, halves to even.
    ReadOne(*h, "Size", "(1.6,2.4,0.5)");
    // 1.6 goes up to 2 and 2.4 down to 2, while 0.5 lies halfway and goes to the even 0.
    EXPECT_EQ(h->Size.Width, 2);
    EXPECT_EQ(h->Size.Height, 2);
    EXPECT_EQ(h->Size.Depth, 0);
    ReadOne(*h, "Size", "(2.5,-1.5,1e12)");
    EXPECT_EQ(h->Size.Width, 2);
    EXPECT_EQ(h->Size.Height, -2);
    EXPECT_EQ(h->Size.Depth, 0);  // no integer holds it: kept

    struct Case {
        const char* text;
        Fw::TVector3D expected;
    };
    // The vector is set to 9 in all four parts before each read, so a 9 in the expected result
    // marks a part the reader never reached or refused. In the fourth-part cases, 4e38 is beyond
    // the largest float, about 3.4e38, and is refused like nan.
    const Case cases[] = {
        {"(1,2,x,4)", {1, 2, 9, 9}},      // the values before the bad one are kept
        {"1,2,3", {2, 3, 9, 9}},          // no bracket: the first token is dropped
        {"", {9, 9, 9, 9}},
        {"(5,6,7,8)", {5, 6, 7, 8}},
        {"(5,6,7,8,9)", {5, 6, 7, 8}},
        {"(1,,3,4)", {1, 9, 9, 9}},
        {"(1,2,3,4e38)", {1, 2, 3, 9}},
        {"(1,2,3,nan)", {1, 2, 3, 9}},
        {"(1e39,2,3,4)", {9, 9, 9, 9}},
    };
    for (const Case& c : cases) {
        h->Vector = {9, 9, 9, 9};
        EXPECT_NO_THROW(ReadOne(*h, "Vector", c.text));
        EXPECT_EQ(h->Vector, c.expected) << c.text;
    }

    h->Point3D = {9, 9, 9};
    ReadOne(*h, "Point3D", "1,2,3");
    // Without the bracket the 1 is lost, X and Y take 2 and 3, and Z finds no token left and stays
    // 9.
    EXPECT_EQ(h->Point3D, (TPoint3D{2, 3, 9}));
    h->Point = {9, 9};
    ReadOne(*h, "Point", "(3,4.5)");
    EXPECT_EQ(h->Point, (Fw::TPoint{3, 9}));
}

TEST(ComponentSearch, UpwardsAndDownwards) {
    // Top owns Mid, and Mid owns both Leaf and Loose. Leaf also has Mid as its parent, but Loose
    // is linked by ownership alone, which shows which of the two links a search follows.
    Owned<TTavolinGroup> top(Fw::Create<TTavolinGroup>(nullptr));
    top->SetName("Top");
    auto* mid = Fw::Create<TTavolinTransform>(top.get());
    mid->SetName("Mid");
    mid->SetParent(top.get());
    auto* leaf = Fw::Create<Fw::TDummy>(mid);
    leaf->SetName("Leaf");
    leaf->SetParent(mid);
    auto* loose = Fw::Create<Fw::TDummy>(mid);  // owned, no parent
    loose->SetName("Loose");

    EXPECT_EQ(FindComponentUpwards(leaf, TTavolinGroup::ClassInfo()), top.get());
    // A derived class counts as a match and the nearest one wins, so Mid is returned before Top is
    // looked at.
    EXPECT_EQ(FindComponentUpwards(leaf, TTavolinControl::ClassInfo()), mid);
    EXPECT_EQ(FindComponentUpwards(mid, TTavolinTransform::ClassInfo()), top.get());
    EXPECT_EQ(FindComponentUpwards(top.get(), TTavolinGroup::ClassInfo()), nullptr);  // never itself
    EXPECT_EQ(FindComponentUpwards(loose, TTavolinTransform::ClassInfo()), mid);      // starts at the owner
    EXPECT_EQ(FindComponentUpwards(leaf, std::string_view("Tavolin.Group.TTavolinGroup")), top.get());
    EXPECT_EQ(FindComponentUpwards(leaf, std::string_view("Tavolin.Group.TNoSuchClass")), nullptr);
    // The name is the qualified one, in any case; the bare class name is not.
    EXPECT_EQ(FindComponentUpwards(leaf, std::string_view("tavolin.group.ttavolingroup")), top.get());
    EXPECT_EQ(FindComponentUpwards(leaf, std::string_view("TTavolinGroup")), nullptr);
    EXPECT_EQ(FindViewport(leaf), nullptr);  // no viewport class registered here
    EXPECT_EQ(FindTopOwner(leaf), top.get());
    // A component without an owner has no top owner; it is not reported as its own.
    EXPECT_EQ(FindTopOwner(top.get()), nullptr);

    // Unlike the upward search, the downward one tests the starting component too.
    EXPECT_EQ(FindComponentDeepSearch(top.get(), "Top"), top.get());
    EXPECT_EQ(FindComponentDeepSearch(top.get(), "Loose"), loose);
    // Component names are compared with case, in contrast to the qualified class names above.
    EXPECT_EQ(FindComponentDeepSearch(top.get(), "loose"), nullptr);
    // Leaf and Loose are both TDummy; Leaf was created first and is the one found.
    EXPECT_EQ(FindComponentDeepSearchByClass(top.get(), Fw::TDummy::ClassInfo()), leaf);
    EXPECT_EQ(FindComponentDeepSearchByFilter(top.get(), [](Fw::TComponent* c) { return c->Name() == "Loose"; }),
              loose);
    EXPECT_EQ(FindComponentDeepSearchByFilter(top.get(), nullptr), nullptr);
    std::vector<Fw::TComponent*> all;
    FindAllComponentsByClass(top.get(), Fw::TControl3D::ClassInfo(), all);
    // Owners come before what they own, and classes derived from TControl3D are included.
    EXPECT_EQ(all, (std::vector<Fw::TComponent*>{top.get(), mid, leaf, loose}));

    // The indent doubles at each level instead of growing by a fixed step: 2 spaces for Top, 4 for
    // Mid, 8 for Leaf and Loose. An empty indent therefore stays empty, and the next check gets
    // all its lines flush left.
    EXPECT_EQ(LogComponentHierarchy(top.get(), "  "),
              "  Top (TTavolinGroup)\r\n    Mid (TTavolinTransform)\r\n        Leaf (TDummy)\r\n"
              "        Loose (TDummy)\r\n");
    EXPECT_EQ(LogComponentHierarchy(mid, ""), "Mid (TTavolinTransform)\r\nLeaf (TDummy)\r\nLoose (TDummy)\r\n");

    // The flag set on the root reaches components further down, including Loose, which has no
    // parent.
    EnableDesigning(top.get());
    EXPECT_TRUE(leaf->IsDesigning());
    DisableDesigning(top.get());
    EXPECT_FALSE(loose->IsDesigning());
}

TEST(SceneForms, NodesRoundTripThroughAStoredForm) {
    Owned<TTavolinGroup> root(Fw::Create<TTavolinGroup>(nullptr));
    root->SetName("Prefab");
    root->SetAuthor("Ana");
    root->SetTimestamp("2021-03-04 05:06:07");
    auto* node = Fw::Create<TTavolinTransform>(root.get());
    node->SetName("Node");
    node->SetParent(root.get());
    // Differs from the component name "Node" in case, so the lookup further down proves which of
    // the two names is the key.
    node->SetQualifiedName("node");
    node->SetOpaque(false);
    node->Position()->SetPoint({1, 2, 3});
    node->RotationAngle()->SetPoint({0, 45, 0});

    const std::string text = Fw::WriteComponentToText(root.get());
    Owned<Fw::TComponent> back(Fw::CreateComponentFromText(text, nullptr));
    auto* group = dynamic_cast<TTavolinGroup*>(back.get());
    ASSERT_NE(group, nullptr) << text;
    EXPECT_EQ(group->Author(), "Ana");
    EXPECT_EQ(group->Timestamp(), "2021-03-04 05:06:07");
    ASSERT_EQ(group->ChildrenCount(), 1);
    auto* copy = dynamic_cast<TTavolinTransform*>(group->Children(0));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->QualifiedName(), "node");
    // The rebuilt group's map must point to the rebuilt node, not merely hold an entry under that
    // name.
    EXPECT_EQ(group->Controls()["node"], copy);
    EXPECT_FALSE(copy->Opaque());
    EXPECT_FALSE(copy->HitTest());
    EXPECT_EQ(copy->Position()->Point(), (TPoint3D{1, 2, 3}));
    // The matrix is never set directly here; equal matrices show that the position and the 45
    // degree rotation were both restored.
    EXPECT_EQ(copy->LocalMatrix(), node->LocalMatrix());
}

TEST(ComponentSearch, ViewportFoundOnceItsClassIsRegistered) {
    Owned<TTavolinViewport> viewport(Fw::Create<TTavolinViewport>(nullptr));
    auto* node = Fw::Create<TTavolinTransform>(viewport.get());
    node->SetParent(viewport.get());
    auto* leaf = Fw::Create<TTavolinTransform>(node);
    leaf->SetParent(node);
    // The viewport is already an ancestor of the leaf, yet it is not found, since the lookup
    // depends on the class being registered.
    EXPECT_EQ(FindViewport(leaf), nullptr);
    Fw::TClassBuilder<TTavolinViewport>("Tavolin.Viewport");
    EXPECT_EQ(FindViewport(leaf), viewport.get());
    EXPECT_EQ(FindViewport(viewport.get()), nullptr);
    // Restores the registry for the rest of the process: the UpwardsAndDownwards test expects no
    // viewport class, whichever of the two runs first.
    Fw::UnregisterClass(TTavolinViewport::ClassInfo());
    EXPECT_EQ(FindViewport(leaf), nullptr);
}
