#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "framework/core/ClassBuilder.h"
#include "framework/graphics/Material.h"
#include "framework/rtl/Log.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Vertex.h"
#include "lib/scene/Tavolin.Light.h"
#include "lib/scene/Tavolin.Model.h"
#include "lib/scene/Tavolin.Plane.h"
#include "lib/scene/Tavolin.Transform.h"
#include "lib/scene/Tavolin.Utils.Duplication.h"

using namespace Tavolin;

namespace {

template <typename T>
using Owned = Fw::TObjectPtr<T>;

// Collects the debug log while it lives.
class TLogLines {
public:
    TLogLines() {
        FPrevious = Fw::Log::SetSink([this](std::string_view ALine) { Lines.emplace_back(ALine); });
    }
    ~TLogLines() { Fw::Log::SetSink(FPrevious); }
    int Count(const std::string& AText) const {
        int n = 0;
        for (const std::string& l : Lines)
            if (l == AText) ++n;
        return n;
    }
    std::vector<std::string> Lines;

private:
    Fw::Log::TSink FPrevious;
};

TMeshDef* Triangle(TMeshDef* AOwner, const char* AId) {
    auto* m = new TMeshDef(AOwner);
    m->SetId(AId);
    std::vector<TVertexData> verts(3);
    for (int i = 0; i < 3; ++i) verts[i].Position = {float(i), float(i * i), 0};
    m->AddVertices(verts, 0, 3);
    m->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    AOwner->AddMesh(m);
    return m;
}

// body (with hand below it) and leg, a light, and one colour material the
// model owns that both top meshes use.
TTavolinModel* BuildModel(Fw::TComponent* AOwner) {
    auto* def = new TModelDef(nullptr, nullptr);
    def->SetId("Walker");
    auto* light = new TLightDef(def);
    light->SetId("lamp");
    Triangle(Triangle(def, "body"), "hand");
    Triangle(def, "leg");
    auto* model = Fw::Create<TTavolinModel>(AOwner);
    model->LoadFromDefinition(def);
    auto* mat = Fw::Create<Fw::TColorMaterialSource>(model);
    mat->SetName("Paint");
    model->Meshes()[0]->SetMaterialSource(mat);
    model->Meshes()[1]->SetMaterialSource(mat);
    return model;
}

// Every mesh of the tree below AMesh, depth-first.
void Collect(TTavolinMesh* AMesh, std::vector<TTavolinMesh*>& AInto) {
    for (TTavolinMesh* m : AMesh->Meshes()) {
        AInto.push_back(m);
        Collect(m, AInto);
    }
}

// The controls a recording click handler was called for, in order.
std::vector<Fw::TObject*>& Clicks() {
    static std::vector<Fw::TObject*> clicks;
    return clicks;
}

Fw::TNotifyEvent RecordingClick(Fw::TObject* ATarget) {
    return Fw::TNotifyEvent(ATarget, [](Fw::TObject*, Fw::TObject* ASender) { Clicks().push_back(ASender); });
}

}  // namespace

TEST(Duplication, ModelCopyHoldsCopiesAndSharesMaterials) {
    Owned<Fw::TComponent> scene(Fw::Create<Fw::TComponent>(nullptr));
    TTavolinModel* source = BuildModel(scene.get());
    Fw::TMaterialSource* paint = source->Meshes()[0]->MaterialSource();
    TTavolinModel* copy = nullptr;
    {
        TLogLines log;
        copy = dynamic_cast<TTavolinModel*>(source->Duplicate(scene.get(), false));
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(log.Count("<WARNING> [RawDuplicate] Class ignored for duplication TColorMaterialSource"), 1);
    }
    EXPECT_NE(copy, source);
    EXPECT_EQ(copy->Owner(), scene.get());
    EXPECT_EQ(copy->Def(), source->Def());

    std::vector<TTavolinMesh*> from, to;
    Collect(source, from);
    Collect(copy, to);
    ASSERT_EQ(to.size(), 3u);
    for (std::size_t i = 0; i < to.size(); ++i) {
        EXPECT_NE(to[i], from[i]);
        EXPECT_EQ(to[i]->QualifiedName(), from[i]->QualifiedName());
        EXPECT_EQ(to[i]->Def(), from[i]->Def());
        EXPECT_EQ(to[i]->MeshData()->VertexBuffer().Length(), 3);
        // The draw hook of a copy is the copy's own.
        EXPECT_EQ(to[i]->OnRender.Target(), to[i]);
    }
    // Parents, registries and sub-mesh lists hold copies.
    EXPECT_EQ(to[0]->Parent(), copy);
    EXPECT_EQ(to[1]->Parent(), to[0]);
    EXPECT_EQ(*copy->Controls().Find("body"), to[0]);
    EXPECT_EQ(*copy->Controls().Find("leg"), to[2]);
    EXPECT_EQ(*to[0]->Controls().Find("hand"), to[1]);
    EXPECT_EQ(copy->FindControlByDeepSearch("hand"), to[1]);
    EXPECT_EQ(source->FindControlByDeepSearch("hand"), from[1]);
    // The material is shared, not copied.
    EXPECT_EQ(to[0]->MaterialSource(), paint);
    EXPECT_EQ(to[2]->MaterialSource(), paint);
    int lights = 0;
    for (int i = 0; i < copy->ChildrenCount(); ++i)
        if (auto* l = dynamic_cast<TTavolinLight*>(copy->Children(i))) {
            ++lights;
            EXPECT_EQ(l->Def(), dynamic_cast<TModelDef*>(copy->Def())->GetLight(0));
        }
    EXPECT_EQ(lights, 1);

    // The source goes (its material with it): the copy keeps its shared
    // definition and draws its normals from its own data, and frees cleanly.
    source->Free();
    EXPECT_EQ(to[0]->MaterialSource(), nullptr);
    ASSERT_NE(dynamic_cast<TModelDef*>(copy->Def()), nullptr);
    EXPECT_EQ(copy->Def()->Id(), "Walker");
    EXPECT_EQ(to[1]->GetBoundingBox().Right, 2.0f);
    copy->Free();
}

TEST(Duplication, MeshTreeAndOwnDefinitions) {
    // A standalone mesh tree: its definition is shared with the copy and
    // freed once, by the last to go.
    auto* root = new TMeshDef(nullptr);
    root->SetId("root");
    Triangle(root, "child");
    Owned<TTavolinMesh> tree(Fw::Create<TTavolinMesh>(nullptr));
    tree->LoadFromDefinition(root);
    Owned<TTavolinMesh> copy(dynamic_cast<TTavolinMesh*>(tree->Duplicate(nullptr, false)));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->Meshes().size(), 1u);
    EXPECT_EQ(copy->Meshes()[0]->Parent(), copy.get());
    EXPECT_EQ(copy->Def(), root);
    tree.reset();
    EXPECT_EQ(copy->Meshes()[0]->Def()->Id(), "child");
    copy.reset();

    // A plane's copy gives back the definition its constructor made.
    Owned<TTavolinPlane> plane(Fw::Create<TTavolinPlane>(nullptr));
    Owned<Fw::TComponent> planeCopy(plane->Duplicate(nullptr, false));
    EXPECT_EQ(dynamic_cast<TTavolinPlane*>(planeCopy.get())->Def(), plane->Def());
}

TEST(Duplication, CopiesTakeTheSourceNamesWhereTheirOwnerHasThemFree) {
    Owned<Fw::TComponent> scene(Fw::Create<Fw::TComponent>(nullptr));
    auto* arm = Fw::Create<TTavolinTransform>(scene.get());
    arm->SetName("Arm");
    auto* hand = Fw::Create<TTavolinTransform>(arm);
    hand->SetParent(arm);
    hand->SetName("Hand");
    auto* glow = Fw::Create<Fw::TColorMaterialSource>(arm);
    glow->SetName("Glow");

    // Into another owner: every copy has its source's name.
    Owned<Fw::TComponent> other(Fw::Create<Fw::TComponent>(nullptr));
    TTavolinDuplicator duplicator;
    auto* copy = dynamic_cast<TTavolinTransform*>(duplicator.Duplicate(arm, other.get(), {}));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Name(), "Arm");
    EXPECT_EQ(other->FindComponent("Arm"), copy);
    ASSERT_NE(copy->FindComponent("Hand"), nullptr);
    EXPECT_NE(copy->FindComponent("Hand"), hand);
    ASSERT_NE(copy->FindComponent("Glow"), nullptr);
    EXPECT_NE(copy->FindComponent("Glow"), glow);

    // Beside its source: the engine object takes a name of its own, made
    // from its class; the parts below it are in a new owner and keep theirs.
    auto* twin = dynamic_cast<TTavolinTransform*>(arm->Duplicate(scene.get(), false));
    ASSERT_NE(twin, nullptr);
    EXPECT_NE(twin->Name(), "Arm");
    EXPECT_TRUE(std::regex_match(twin->Name(), std::regex("TavolinTransform_[0-9a-f]{32}"))) << twin->Name();
    EXPECT_EQ(scene->FindComponent(twin->Name()), twin);
    EXPECT_NE(twin->FindComponent("Hand"), nullptr);
}

TEST(Duplication, DuplicatorRules) {
    TTavolinDuplicator duplicator;
    Owned<Fw::TComponent> owner(Fw::Create<Fw::TComponent>(nullptr));
    // An ignored class gives the object itself.
    Owned<Fw::TColorMaterialSource> mat(Fw::Create<Fw::TColorMaterialSource>(nullptr));
    duplicator.IgnoreClasses().push_back(Fw::TMaterialSource::ClassInfo());
    EXPECT_TRUE(duplicator.ClassIgnored(Fw::TColorMaterialSource::ClassInfo()));
    EXPECT_EQ(duplicator.Duplicate(mat.get(), owner.get(), {}), mat.get());

    // A reference outside the copied tree keeps the copy constructor's value;
    // dynamic arrays are not copied and are named in the log.
    Owned<TTavolinMesh> outside(Fw::Create<TTavolinMesh>(nullptr));
    Owned<TTavolinMesh> mesh(Fw::Create<TTavolinMesh>(nullptr));
    mesh->SetMaterialSource(mat.get());
    mesh->AddInstance(Fw::TMatrix3D::CreateTranslation({1, 0, 0}));
    TLogLines log;
    TTavolinDuplicator second;
    auto* copy = dynamic_cast<TTavolinMesh*>(second.Duplicate(mesh.get(), owner.get(), {}));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->MaterialSource(), nullptr);
    EXPECT_EQ(log.Count("<NOTICE> DynArray field ignored TTavolinMesh.FMeshes"), 1);
    // A second duplication of the same source gives the same copy.
    EXPECT_EQ(second.Duplicate(mesh.get(), owner.get(), {}), copy);
    EXPECT_EQ(log.Count("<WARNING> [RawDuplicate] Component already duplicated TTavolinMesh."), 1);

    // The exact-class search ignores derived classes.
    auto* model = Fw::Create<TTavolinModel>(owner.get());
    EXPECT_EQ(FindComponentByExactClass(owner.get(), TTavolinModel::ClassInfo()), model);
    EXPECT_EQ(FindComponentByExactClass(owner.get(), TTavolinMesh::ClassInfo()), copy);
}

namespace {

// A component whose constructor makes an owned part it keeps in a field, as a
// model makes its clip manager.
class TRig : public Fw::TComponent {
    FW_CLASS(TRig, Fw::TComponent)
public:
    explicit TRig(Fw::TComponent* AOwner) : Fw::TComponent(AOwner) {
        FPart = Fw::Create<Fw::TComponent>(this);
        FPart->SetName("Part");
    }
    Fw::TComponent* Part() const { return FPart; }
    std::vector<int> Samples{1, 2, 3};
    int Weight = 0;

    static void RegisterClass() {
        Fw::TClassBuilder<TRig>("TestRig")
            .Field("FPart", &TRig::FPart)
            .Field("FSamples", &TRig::Samples)
            .Field("FWeight", &TRig::Weight);
    }

private:
    Fw::TComponent* FPart;
};

}  // namespace

TEST(Duplication, ConstructedPartsReceiveTheSourcePartsChildren) {
    TRig::RegisterClass();
    struct TUnregister {
        ~TUnregister() { Fw::UnregisterClass(TRig::ClassInfo()); }
    } unregister;
    Owned<TRig> rig(Fw::Create<TRig>(nullptr));
    rig->Weight = 7;
    rig->Samples = {4, 5};
    auto* leaf = Fw::Create<Fw::TComponent>(rig->Part());
    leaf->SetName("Leaf");

    TLogLines log;
    TTavolinDuplicator duplicator;
    Owned<Fw::TComponent> copy(duplicator.Duplicate(rig.get(), nullptr, {}));
    auto* rigCopy = dynamic_cast<TRig*>(copy.get());
    ASSERT_NE(rigCopy, nullptr);
    EXPECT_EQ(rigCopy->Weight, 7);
    // The array is not copied: the copy keeps its constructor's.
    EXPECT_EQ(rigCopy->Samples, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(log.Count("<NOTICE> DynArray field ignored TRig.FSamples"), 1);
    // The part its constructor made stands for the source's part, and takes
    // the copies of that part's children.
    EXPECT_EQ(rigCopy->ComponentCount(), 1);
    EXPECT_EQ(duplicator.FindCopy(rig->Part()), rigCopy->Part());
    ASSERT_EQ(rigCopy->Part()->ComponentCount(), 1);
    EXPECT_EQ(duplicator.FindCopy(leaf), rigCopy->Part()->Components(0));
    EXPECT_NE(rigCopy->Part()->Components(0), leaf);
}

TEST(Duplication, CopiesOwnTheirPartsAndOutliveTheirSource) {
    // Forty meshes in chains of five under a model: more copies than the
    // duplicator's first table holds.
    auto* def = new TModelDef(nullptr, nullptr);
    def->SetId("Chains");
    for (int c = 0; c < 8; ++c) {
        TMeshDef* link = Triangle(def, ("c" + std::to_string(c)).c_str());
        for (int i = 1; i < 5; ++i) link = Triangle(link, ("c" + std::to_string(c) + "_" + std::to_string(i)).c_str());
    }
    auto* source = Fw::Create<TTavolinModel>(nullptr);
    source->LoadFromDefinition(def);
    std::vector<TTavolinMesh*> from;
    Collect(source, from);
    ASSERT_EQ(from.size(), 40u);
    from[7]->Position()->SetPoint({1, 2, 3});
    from[7]->Scale()->SetY(2);

    TLogLines log;  // the copies' notices
    TTavolinDuplicator duplicator;
    Owned<TTavolinModel> copy(dynamic_cast<TTavolinModel*>(duplicator.Duplicate(source, nullptr, {})));
    ASSERT_NE(copy, nullptr);
    std::vector<TTavolinMesh*> to;
    Collect(copy.get(), to);
    ASSERT_EQ(to.size(), from.size());

    // The map lists every source with its copy, the model first, and agrees
    // with the lookup; a source is mapped once.
    const auto& map = duplicator.ObjectMap();
    ASSERT_GT(map.Count(), 40);
    EXPECT_EQ(map.begin()->Key, source);
    EXPECT_EQ(map.begin()->Value, copy.get());
    for (const auto& pair : map) EXPECT_EQ(duplicator.FindCopy(pair.Key), pair.Value);
    for (std::size_t i = 0; i < from.size(); ++i) EXPECT_EQ(duplicator.FindCopy(from[i]), to[i]);
    EXPECT_EQ(duplicator.FindCopy(copy.get()), nullptr);
    try {
        duplicator.AddObjectMap(from[3], to[3]);
        ADD_FAILURE() << "a source mapped twice";
    } catch (const Fw::EListError& e) {
        EXPECT_EQ(e.Message(), "Duplicates not allowed");
    }
    EXPECT_EQ(duplicator.ObjectMap().Count(), map.Count());

    // Copies start alike and part: transform parts and vertices are each
    // one's own.
    EXPECT_EQ(to[7]->Position()->Point(), (Fw::TPoint3D{1, 2, 3}));
    EXPECT_EQ(to[7]->LocalMatrix(), from[7]->LocalMatrix());
    EXPECT_NE(to[7]->Position(), from[7]->Position());
    to[7]->Position()->SetX(-5);
    EXPECT_EQ(from[7]->Position()->X(), 1.0f);
    EXPECT_NE(to[7]->LocalMatrix(), from[7]->LocalMatrix());
    from[7]->MeshData()->VertexBuffer().SetVertices(0, {9, 9, 9});
    EXPECT_EQ(to[7]->MeshData()->VertexBuffer().Vertices(0), (Fw::TPoint3D{0, 0, 0}));

    // The source goes: the copy reads all it holds (AddressSanitizer would
    // see a part it still shared).
    source->Free();
    for (std::size_t i = 0; i < to.size(); ++i) {
        EXPECT_EQ(to[i]->Scale()->Y(), i == 7 ? 2.0f : 1.0f);
        EXPECT_EQ(to[i]->MeshData()->VertexBuffer().Length(), 3);
        EXPECT_EQ(to[i]->MeshData()->VertexBuffer().Vertices(1), (Fw::TPoint3D{1, 1, 0}));
        EXPECT_EQ(to[i]->Def()->Id(), to[i]->QualifiedName());
    }
    EXPECT_EQ(copy->FindControlByDeepSearch("c7_4"), to[39]);
    EXPECT_EQ(*to[35]->Controls().Find("c7_1"), to[36]);
    // A lent vertex buffer is drawn from until the data switches back to its
    // own.
    Fw::TVertexBuffer lent(Fw::TVertexFormats{Fw::TVertexFormat::Vertex}, 1);
    to[0]->MeshData()->SetVertexBuffer(&lent);
    EXPECT_EQ(to[0]->MeshData()->VertexBuffer().Length(), 1);
    to[0]->MeshData()->SetVertexBuffer(nullptr);
    EXPECT_EQ(to[0]->MeshData()->VertexBuffer().Length(), 3);
}

TEST(Duplication, InstanceItemsAndHandlersBelongToEachCopy) {
    Owned<Fw::TComponent> scene(Fw::Create<Fw::TComponent>(nullptr));
    TTavolinModel* source = BuildModel(scene.get());
    std::vector<TTavolinMesh*> from;
    Collect(source, from);  // body, hand, leg
    ASSERT_EQ(from.size(), 3u);
    from[0]->AddInstanceItem("left", Fw::TMatrix3D::CreateTranslation({1, 0, 0}));
    from[0]->AddInstanceItem("right", Fw::TMatrix3D::CreateTranslation({-1, 0, 0}));
    from[0]->OnClick = RecordingClick(scene.get());

    TTavolinModel* copy = nullptr;
    {
        TLogLines log;
        copy = dynamic_cast<TTavolinModel*>(source->Duplicate(scene.get(), false));
    }
    ASSERT_NE(copy, nullptr);
    std::vector<TTavolinMesh*> to;
    Collect(copy, to);
    ASSERT_EQ(to.size(), 3u);

    // The copy holds items of its own, placed as the source's.
    ASSERT_NE(to[0]->Instances(), from[0]->Instances());
    ASSERT_EQ(to[0]->Instances()->Count(), 2);
    EXPECT_EQ(to[0]->Instances()->Items(0)->Transform(), from[0]->Instances()->Items(0)->Transform());
    EXPECT_EQ(to[0]->Instances()->Items(1)->Transform(), from[0]->Instances()->Items(1)->Transform());
    EXPECT_EQ(to[0]->GetInstance(2), from[0]->GetInstance(2));
    // A mesh never instanced has no cache to read, in the source as in the
    // copy; its collection is empty.
    EXPECT_THROW(from[2]->GetInstance(0), Fw::Exception);
    EXPECT_THROW(to[2]->GetInstance(0), Fw::Exception);
    EXPECT_EQ(to[2]->Instances()->Count(), 0);
    EXPECT_EQ(to[2]->Instances()->CachedInstancesCount(), 1);
    // Then they part.
    EXPECT_TRUE(to[0]->DeleteInstance(0));
    from[0]->AddInstanceItem("third");
    EXPECT_EQ(from[0]->Instances()->Count(), 3);
    EXPECT_EQ(to[0]->Instances()->Count(), 1);
    to[2]->AddInstanceItem("only");
    EXPECT_EQ(from[2]->Instances()->Count(), 0);

    // The handler aimed outside the copied tree is kept; handlers set on a
    // copy afterwards are the copy's alone.
    EXPECT_EQ(to[0]->OnClick.Target(), scene.get());
    to[1]->OnClick = RecordingClick(scene.get());
    to[0]->OnClick = {};
    Clicks().clear();
    from[1]->Click();
    from[0]->Click();
    to[0]->Click();
    to[1]->Click();
    EXPECT_EQ(Clicks(), (std::vector<Fw::TObject*>{from[0], to[1]}));

    // The source goes: the copy keeps its items and handlers whole.
    source->Free();
    ASSERT_EQ(to[0]->Instances()->Count(), 1);
    EXPECT_EQ(to[0]->Instances()->Items(0)->Transform(), Fw::TMatrix3D::CreateTranslation({-1, 0, 0}));
    EXPECT_EQ(to[0]->GetInstance(1), Fw::TMatrix3D::CreateTranslation({-1, 0, 0}));
    Clicks().clear();
    to[1]->Click();
    EXPECT_EQ(Clicks(), (std::vector<Fw::TObject*>{to[1]}));
    copy->Free();
}

TEST(Duplication, ACopyMovedRightAfterCopyingIsPlacedByItsOwnTransforms) {
    // Three chains of four meshes, placed and turned at several levels, every
    // absolute matrix read (as a drawn scene has them) before copying.
    auto* def = new TModelDef(nullptr, nullptr);
    def->SetId("Placed");
    for (int c = 0; c < 3; ++c) {
        TMeshDef* link = Triangle(def, ("p" + std::to_string(c)).c_str());
        for (int i = 1; i < 4; ++i) link = Triangle(link, ("p" + std::to_string(c) + "_" + std::to_string(i)).c_str());
    }
    Owned<TTavolinModel> source(Fw::Create<TTavolinModel>(nullptr));
    source->LoadFromDefinition(def);
    std::vector<TTavolinMesh*> from;
    Collect(source.get(), from);
    ASSERT_EQ(from.size(), 12u);
    source->Position()->SetPoint({1, 2, 3});
    from[1]->RotationAngle()->SetZ(90);
    from[1]->Position()->SetX(2);
    from[5]->Scale()->SetPoint({2, 2, 2});
    from[6]->Position()->SetZ(-1);
    for (TTavolinMesh* m : from) m->AbsoluteMatrix();

    Owned<TTavolinModel> copy;
    {
        TLogLines log;  // the copies' notices
        copy.reset(dynamic_cast<TTavolinModel*>(source->Duplicate(nullptr, false)));
    }
    ASSERT_NE(copy, nullptr);
    std::vector<TTavolinMesh*> to;
    Collect(copy.get(), to);
    ASSERT_EQ(to.size(), from.size());

    // The copy and its source moved alike at once, before anything of either
    // is read again: the top, a mesh inside a chain, and a chain's last one.
    for (auto [model, meshes] : {std::pair{copy.get(), &to}, std::pair{source.get(), &from}}) {
        model->Position()->SetX(10);
        (*meshes)[5]->Position()->SetY(4);
        (*meshes)[11]->RotationAngle()->SetX(30);
    }
    const auto expectAlike = [&] {
        for (std::size_t i = 0; i < to.size(); ++i) {
            SCOPED_TRACE(from[i]->QualifiedName());
            EXPECT_EQ(to[i]->AbsoluteMatrix(), from[i]->AbsoluteMatrix());
            const Fw::TBoundingBox a = to[i]->GetAbsoluteBoundingBox(), b = from[i]->GetAbsoluteBoundingBox();
            EXPECT_TRUE(a.EqualsTo(b, 0.0f));
            Fw::TPoint3D hitCopy, hitSource;
            EXPECT_EQ(static_cast<Fw::TControl3D*>(to[i])->RayCastIntersect({0, 0, -5}, {0, 0, 1}, hitCopy),
                      static_cast<Fw::TControl3D*>(from[i])->RayCastIntersect({0, 0, -5}, {0, 0, 1}, hitSource));
            EXPECT_EQ(hitCopy, hitSource);
        }
    };
    expectAlike();
    // The third mesh of the first chain: turned by its parent about z, at
    // the top's new place.
    EXPECT_EQ(to[2]->AbsolutePosition(), (Fw::TPoint3D{12, 2, 3}));

    // Moved again after being read, and once more after the source is gone.
    for (auto [model, meshes] : {std::pair{copy.get(), &to}, std::pair{source.get(), &from}}) {
        (*meshes)[0]->Position()->SetZ(2);
        model->Scale()->SetX(3);
    }
    expectAlike();
    const Fw::TMatrix3D before = to[7]->AbsoluteMatrix();
    source.reset();
    copy->Position()->SetX(0);
    EXPECT_EQ(to[7]->AbsolutePosition().X, before.m41 - 10.0f);
}
