/*
 * Checks how scene nodes and definition trees turn into each other: settings, matrices, children
 * and error texts. The transform cases take a node through its definition, the native exporter and
 * the native loader, or fill a definition by hand and load it. The segment and group cases stay in
 * memory, with no file between. A node keeps a pointer to the definition it was loaded from, so
 * where a load succeeds the definition is declared before the node and is destroyed after it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "framework/rtl/Json.h"
#include "framework/rtl/Streams.h"
#include "lib/definitions/Tavolin.DefTypes.Group.h"
#include "lib/definitions/Tavolin.DefTypes.Light.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/formats/tvx/Tavolin.JSON.h"
#include "lib/formats/tvx/Tavolin.TVX.Loader.h"
#include "lib/scene/Tavolin.Group.h"
#include "lib/scene/Tavolin.Segment.h"
#include "lib/scene/Tavolin.Transform.h"

using namespace Tavolin;
using Fw::TMatrix3D;
using Fw::TPoint3D;

namespace {

// Frees a component tree at the end of a test.
template <typename T>
using Owned = Fw::TObjectPtr<T>;

// A node with every stored setting away from its default.
void Customise(TTavolinTransform& ANode) {
    // These values are repeated in Golden and in the read-back checks, so a change here has to be
    // made there as well.
    ANode.SetFrustumCullingCheck(false);
    ANode.SetHitTest(true);
    ANode.SetLocked(true);
    ANode.SetOpaque(false);
    ANode.SetOpacity(0.5f);
    ANode.SetVisibleContextMenu(false);
    ANode.SetTwoSide(true);
    ANode.SetVisible(false);
    ANode.SetZWrite(false);
    // Enumerations are stored by their ordinal: Screen and dmAutomatic both show up as 1 in
    // Golden.
    ANode.SetProjection(Fw::TProjection::Screen);
    ANode.SetCursor(-3);
    ANode.SetDragMode(Fw::TDragMode::dmAutomatic);
    // All the fractions used are exact in binary (1.5, 0.5, 0.25), so they pass through JSON text
    // without rounding and the checks after loading can ask for equality.
    ANode.Position()->SetPoint({1.5f, -2.0f, 4.0f});
    ANode.Scale()->SetPoint({2.0f, 2.0f, 0.5f});
    // A turn of 270 degrees has the same matrix as one of -90, so this angle survives a round trip
    // unchanged only if the stored number is used and not one worked out from the matrix.
    ANode.RotationAngle()->SetPoint({0.0f, 270.0f, 0.0f});
    ANode.SetWidth(3.0f);
    ANode.SetHeight(0.25f);
    ANode.SetDepth(8.0f);
}

// The tolerance is absolute and applies to each element. EXPECT does not stop the loop, so one
// failing run lists every element that is off.
void ExpectMatrixNear(const TMatrix3D& A, const TMatrix3D& B, float AEps) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(A.m[r][c], B.m[r][c], AEps) << "element " << r << "," << c;
}

// The model's document as the native exporter writes it (JSON, compact).
std::string ExportedDocument(TModelDef& AModel) {
    Fw::TObjectPtr<TTavolinTVXExporter> e(Fw::Create<TTavolinTVXExporter>());
    e->SetFormat(TTavolinTVXFormat::JSONFormat);
    e->SetOptions({});
    Fw::TBytesStream s;
    e->SaveToStream(&AModel, s);
    const auto& bytes = s.Bytes();
    // A header of fixed size comes before the document in the stream; the parser must be given the
    // text after it.
    return std::string(bytes.begin() + TTavolinTVXHeader::Size, bytes.end());
}

// "ExtendedClassName", then the 18 keys in their order and type.
const char* const Golden =
    R"([{"Name":"ExtendedClassName","Value":"Tavolin.Transform.TTavolinTransform"},)"
    R"({"Name":"FrustumCullingCheck","Value":false},{"Name":"HitTest","Value":true},)"
    R"({"Name":"Locked","Value":true},{"Name":"Opaque","Value":false},{"Name":"Opacity","Value":0.5},)"
    R"({"Name":"VisibleContextMenu","Value":false},{"Name":"TwoSide","Value":true},)"
    R"({"Name":"Visible","Value":false},{"Name":"ZWrite","Value":false},{"Name":"Projection","Value":1},)"
    R"({"Name":"Cursor","Value":-3},{"Name":"DragMode","Value":1},)"
    R"({"Name":"Position","Value":{"RecordType":"TPoint3D","Value":[1.5,-2,4]}},)"
    R"({"Name":"Scale","Value":{"RecordType":"TPoint3D","Value":[2,2,0.5]}},)"
    R"({"Name":"RotationAngle","Value":{"RecordType":"TPoint3D","Value":[0,270,0]}},)"
    R"({"Name":"Width","Value":3},{"Name":"Height","Value":0.25},{"Name":"Depth","Value":8}])";

}  // namespace

TEST(TransformNode, GoldenPropertiesThroughTheNativeExporter) {
    Owned<TTavolinTransform> node(Fw::Create<TTavolinTransform>(nullptr));
    Customise(*node);
    TModelDef model(nullptr, nullptr);
    auto* def = new TTransformDef(&model);
    def->SetId("node");
    // From here the definition belongs to the model's tree, which is why the test never deletes
    // it.
    model.AddChild(def);
    node->StoreToDefinition(def);

    // Parsing the document and printing just the node's properties again pins their names, order,
    // types and number text, while the rest of the document is free to change.
    auto doc = Fw::TJSONObject::ParseJSONValue(ExportedDocument(model));
    ASSERT_NE(doc, nullptr);
    const auto* children = doc->As<Fw::TJSONObject>().GetValue("Children");
    ASSERT_NE(children, nullptr);
    const auto& stored = children->As<Fw::TJSONArray>().Items(0).As<Fw::TJSONObject>();
    const auto* props = stored.GetValue("Properties");
    ASSERT_NE(props, nullptr);
    EXPECT_EQ(props->ToJSON(), Golden);

    // Read back from the file into a new node: every setting comes back, and
    // the stored angles are not added to the matrix's rotation.
    Fw::TBytesStream file;
    {
        Fw::TObjectPtr<TTavolinTVXExporter> e(Fw::Create<TTavolinTVXExporter>());
        e->SetFormat(TTavolinTVXFormat::JSONFormat);
        e->SaveToStream(&model, file);
    }
    // Writing left the position at the end of the data, and the loader has to begin at the header.
    file.SetPosition(0);
    std::unique_ptr<TModelDef> read(TVX::NativeLoader()->LoadModelDefFromStream(file, TTavolinLoadOptions("m.tvx")));
    ASSERT_NE(read, nullptr);
    ASSERT_EQ(read->ChildCount(), 1);
    Owned<TTavolinTransform> back(Fw::Create<TTavolinTransform>(nullptr));
    back->LoadFromDefinition(read->Children()->Items(0));
    EXPECT_EQ(back->Def(), read->Children()->Items(0));
    EXPECT_FALSE(back->FrustumCullingCheck());
    EXPECT_TRUE(back->HitTest());
    EXPECT_TRUE(back->Locked());
    EXPECT_FALSE(back->Opaque());
    EXPECT_FLOAT_EQ(back->Opacity(), 0.5f);
    EXPECT_FALSE(back->VisibleContextMenu());
    EXPECT_TRUE(back->TwoSide());
    EXPECT_FALSE(back->Visible());
    EXPECT_FALSE(back->ZWrite());
    EXPECT_EQ(back->Projection(), Fw::TProjection::Screen);
    EXPECT_EQ(back->Cursor(), -3);
    EXPECT_EQ(back->DragMode(), Fw::TDragMode::dmAutomatic);
    EXPECT_EQ(back->Position()->Point(), (TPoint3D{1.5f, -2.0f, 4.0f}));
    EXPECT_EQ(back->Scale()->Point(), (TPoint3D{2.0f, 2.0f, 0.5f}));
    EXPECT_EQ(back->RotationAngle()->Point(), (TPoint3D{0.0f, 270.0f, 0.0f}));
    EXPECT_EQ(back->Width(), 3.0f);
    EXPECT_EQ(back->Height(), 0.25f);
    EXPECT_EQ(back->Depth(), 8.0f);
    // Were the stored angle turned on top of a rotation already in the matrix, 270 + 270 = 540
    // degrees would leave half a turn about Y, and this comparison would fail.
    ExpectMatrixNear(back->LocalMatrix(), node->LocalMatrix(), 1e-5f);
}

TEST(TransformNode, StoredPositionWinsOverTheMatrixAndAMatrixAloneIsDecomposed) {
    TTransformDef def(nullptr);
    // With row vectors the leftmost factor acts first: scale, then turn, then move. The
    // translation is therefore not scaled or turned and stands unchanged in the fourth row.
    const TMatrix3D m = TMatrix3D::CreateScaling({2, 3, 4}) * TMatrix3D::CreateRotationZ(0.5f) *
                        TMatrix3D::CreateTranslation({5, 6, 7});
    def.SetTransform(m);

    Owned<TTavolinTransform> plain(Fw::Create<TTavolinTransform>(nullptr));
    plain->LoadFromDefinition(&def);
    // The matrix is taken over as it is, hence the exact comparison. Scale and angle are worked
    // out from it and carry rounding, hence the tolerances below.
    EXPECT_EQ(plain->LocalMatrix(), m);
    EXPECT_EQ(plain->Position()->Point(), (TPoint3D{5, 6, 7}));
    EXPECT_NEAR(plain->Scale()->Point().Y, 3.0f, 1e-5f);
    // The matrix was built in radians and the property is in degrees: 0.5 becomes about 28.65.
    EXPECT_NEAR(plain->RotationAngle()->Point().Z, 0.5f * 180.0f / 3.14159265f, 1e-3f);

    // The definition now holds two positions, (5, 6, 7) in its matrix and (-1, 0, 2) as a
    // property.
    def.Properties().Add("Position", TValue::From(TPoint3D{-1, 0, 2}));
    Owned<TTavolinTransform> node(Fw::Create<TTavolinTransform>(nullptr));
    node->LoadFromDefinition(&def);
    EXPECT_EQ(node->Position()->Point(), (TPoint3D{-1, 0, 2}));
    // The property has to reach the translation row too, or the node would report one place and be
    // drawn at another.
    EXPECT_EQ(node->LocalMatrix().M[3].XYZ(), (TPoint3D{-1, 0, 2}));
}

TEST(TransformNode, DefinitionErrors) {
    Owned<TTavolinTransform> node(Fw::Create<TTavolinTransform>(nullptr));
    TCustomDef other;
    // No definition at all and a definition of the wrong class must end in the same message.
    for (TCustomDef* def : {static_cast<TCustomDef*>(nullptr), &other}) {
        try {
            node->LoadFromDefinition(def);
            ADD_FAILURE() << "no error";
        } catch (const Fw::Exception& e) {
            EXPECT_EQ(e.Message(), "unexpected definition - no transformdef submitted");
        }
    }
    // Storing into a definition of another kind does nothing.
    EXPECT_NO_THROW(node->StoreToDefinition(&other));

    // A property that is not of its table type names the key.
    TTransformDef def(nullptr);
    def.Properties().Add("Opacity", TValue::FromString("half"));
    try {
        node->LoadFromDefinition(&def);
        ADD_FAILURE() << "no error";
    } catch (const Fw::Exception& e) {
        // Looking for just the quoted key leaves the wording of the message free.
        EXPECT_NE(e.Message().find("\"Opacity\""), std::string::npos) << e.Message();
    }
    TTransformDef range(nullptr);
    // The type is right this time, but 7 is no projection, so the value itself has to be refused
    // and not cast to the enumeration.
    range.Properties().Add("Projection", TValue::FromInteger(7));
    EXPECT_THROW(node->LoadFromDefinition(&range), Fw::Exception);
}

TEST(TransformNode, RotationPropertyAndIdentity) {
    Owned<TTavolinTransform> node(Fw::Create<TTavolinTransform>(nullptr));
    EXPECT_FALSE(node->HitTest());
    EXPECT_TRUE(node->Opaque());
    // Starting from 30 degrees shows that the identity quaternion overwrites the angles; from zero
    // the check would pass even if nothing happened.
    node->RotationAngle()->SetPoint({30, 0, 0});
    node->SetRotation({0, 0, 0, 1});
    EXPECT_EQ(node->RotationAngle()->Point(), (TPoint3D{0, 0, 0}));
    EXPECT_EQ(node->LocalMatrix(), TMatrix3D::Identity());

    // A sixth of a turn about Z shows 60 degrees and turns (1, 0, 0) towards
    // +Y under the row-vector convention.
    const float c = std::sqrt(0.75f);
    node->SetRotation({0, 0, 0.5f, c});
    EXPECT_NEAR(node->RotationAngle()->Point().Z, 60.0f, 1e-3f);
    // Setting the rotation changes the angle shown, but not the saved one.
    EXPECT_EQ(node->SavedRotationAngle(), (TPoint3D{0, 0, 0}));
    const TPoint3D p = TPoint3D{1, 0, 0} * node->LocalMatrix();
    EXPECT_NEAR(p.X, 0.5f, 1e-5f);
    EXPECT_NEAR(p.Y, c, 1e-5f);
}

TEST(Segment, BuildsChildSegmentsAndRefusesUnknownKinds) {
    TSegmentDef root(nullptr);
    root.SetId("root");
    // Three levels, root, arm.1 and hand, so that loading has to go down into a child's own
    // children. Each definition names its parent when created and is then added to that parent.
    auto* a = new TSegmentDef(&root);
    a->SetId("arm.1");
    a->SetTransform(TMatrix3D::CreateTranslation({1, 0, 0}));
    root.AddChild(a);
    auto* b = new TSegmentDef(a);
    b->SetId("hand");
    a->AddChild(b);

    Owned<TTavolinSegment> seg(Fw::Create<TTavolinSegment>(nullptr));
    seg->LoadFromDefinition(&root);
    EXPECT_EQ(seg->QualifiedName(), "root");
    EXPECT_EQ(seg->Name(), "root");
    ASSERT_EQ(seg->ChildrenCount(), 1);
    auto* arm = dynamic_cast<TTavolinSegment*>(seg->Children(0));
    ASSERT_NE(arm, nullptr);
    // The segment that builds a child also owns it, so the test holds just the root and lets go of
    // the whole tree with it.
    EXPECT_EQ(arm->Owner(), seg.get());
    EXPECT_FALSE(arm->Stored());
    // The dot in the id becomes an underscore in the component's name.
    EXPECT_EQ(arm->Name(), "arm_1");
    EXPECT_EQ(arm->Position()->Point(), (TPoint3D{1, 0, 0}));
    // The hand is a grandchild, so both searches, by name and by definition, have to look below
    // the direct children.
    EXPECT_EQ(seg->FindControlByDeepSearch("hand"), arm->Children(0));
    EXPECT_EQ(seg->FindControlByDefDeepSearch(b), arm->Children(0));

    // A kind the segment cannot build names its class; children made before
    // it stay.
    TSegmentDef bad(nullptr);
    bad.SetId("bad");
    auto* ok = new TSegmentDef(&bad);
    ok->SetId("ok");
    bad.AddChild(ok);
    // The order matters: the buildable child comes first, so it already exists when this one makes
    // the load fail.
    bad.AddChild(new TTransformDef(&bad));
    Owned<TTavolinSegment> other(Fw::Create<TTavolinSegment>(nullptr));
    try {
        other->LoadFromDefinition(&bad);
        ADD_FAILURE() << "no error";
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "todo: TTransformDef type not supported yet in hierarchy");
    }
    EXPECT_EQ(other->ChildrenCount(), 1);

    // A transform definition that is no segment definition is refused.
    TTransformDef plain(nullptr);
    Owned<TTavolinSegment> third(Fw::Create<TTavolinSegment>(nullptr));
    // TTavolinTransform accepts this class of definition, so the refusal comes from the segment's
    // own cast and is a different exception from the one for a missing transform definition.
    EXPECT_THROW(third->LoadFromDefinition(&plain), Fw::EInvalidCast);
}

TEST(Group, TimestampTextAndDefinitionRoundTrip) {
    Owned<TTavolinGroup> group(Fw::Create<TTavolinGroup>(nullptr));
    struct Case {
        const char* text;
        const char* shown;
    };
    // The first texts come back as given; 29 February is valid in 2024. A month-first date with a
    // 12-hour clock, and 29 February in 2023, which does not exist, fall back to 1899-12-30
    // without raising an error.
    const Case cases[] = {
        {"2024-02-29 23:59:58", "2024-02-29 23:59:58"},
        {"1999-01-02 03:04:05", "1999-01-02 03:04:05"},
        {"02/29/2024 11:00 PM", "1899-12-30 00:00:00"},
        {"2023-02-29 00:00:00", "1899-12-30 00:00:00"},
        {"", "1899-12-30 00:00:00"},
    };
    // One group takes all the texts in turn, so a text that can't be read is also shown to replace
    // the earlier timestamp: after the 1999 case the next one shows 1899, not 1999.
    for (const Case& c : cases) {
        group->SetTimestamp(c.text);
        EXPECT_EQ(group->Timestamp(), c.shown) << c.text;
    }

    group->SetAuthor("Ana");
    // Also replaces the fallback date the loop left behind.
    group->SetTimestamp("2020-05-06 07:08:09");
    group->SetVersion("1.2");
    group->SetLicense("CC0");
    group->SetLink("https://example.org");
    group->SetDescr("chairs");
    TGroupDef def(nullptr);
    group->StoreToDefinition(&def);
    EXPECT_EQ(def.Author, "Ana");
    EXPECT_EQ(def.Properties()["ExtendedClassName"].AsString(), "Tavolin.Group.TTavolinGroup");

    Owned<TTavolinGroup> back(Fw::Create<TTavolinGroup>(nullptr));
    back->LoadFromDefinition(&def);
    EXPECT_EQ(back->Author(), "Ana");
    EXPECT_EQ(back->Timestamp(), "2020-05-06 07:08:09");
    EXPECT_EQ(back->Version(), "1.2");
    EXPECT_EQ(back->License(), "CC0");
    EXPECT_EQ(back->Link(), "https://example.org");
    EXPECT_EQ(back->Descr(), "chairs");
    // The definition was given no id, so there is no name to take over.
    EXPECT_TRUE(back->QualifiedName().empty());
    EXPECT_EQ(back->ChildrenCount(), 0);
}
