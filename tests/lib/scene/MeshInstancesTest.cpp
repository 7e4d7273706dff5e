/*
 * Checks the instance list of a mesh from both ways of filling it: items, whose transforms are
 * derived from their settings, and matrices written straight into the cache. Element 0 of the
 * cache stands for the mesh itself, so item i is found at element i + 1. Changes to the items
 * rebuild the cache and hand it to the owner, which the recording owner captures for comparison.
 * The remaining tests cover how an item turns position, angles and centre into a matrix, and how a
 * whole list is copied.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/scene/Tavolin.Mesh.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace MeshInstancesTestFile {

using namespace Tavolin;
using Fw::TMatrix3D;
using Fw::TPoint3D;

namespace {

template <typename T>
using Owned = Fw::TObjectPtr<T>;

// An owner that records the caches handed on to its sub-meshes.
class TRecordingOwner : public Fw::TPersistent, public IMeshInstanceCacheOwner {
public:
    void UpdateSubMeshInstanceCaches(const TMatrix3D& ABase, const std::vector<TMatrix3D>& AInstances) override {
        Base = ABase;
        Handed.push_back(AInstances);
    }
    TMatrix3D Base;
    // One entry per hand-over, in call order, so back() is what the sub-meshes would have received
    // last.
    std::vector<std::vector<TMatrix3D>> Handed;
};

// Returns the text of a framework exception, or a marker that equals no expected message, so a
// call that fails to throw fails the comparison. Other exception types pass through.
std::string Message(const std::function<void()>& AProc) {
    try {
        AProc();
    } catch (const Fw::Exception& e) {
        return e.Message();
    }
    return "<no error>";
}

void ExpectPointNear(const TPoint3D& A, const TPoint3D& B) {
    EXPECT_NEAR(A.X, B.X, 1e-5f);
    EXPECT_NEAR(A.Y, B.Y, 1e-5f);
    EXPECT_NEAR(A.Z, B.Z, 1e-5f);
}

}  // namespace

TEST(MeshInstances, ItemsKeepTheCacheOneLongerThanThemselves) {
    TRecordingOwner owner;
    Owned<TTavolinMeshInstances> list(Fw::Create<TTavolinMeshInstances>(&owner));
    EXPECT_EQ(list->CachedInstancesCount(), 1);  // drawn once: [model matrix]
    EXPECT_EQ(list->GetInstance(0), TMatrix3D::Identity());

    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(list->AddInstance(TMatrix3D::CreateTranslation({float(i + 1), 0, 0}), true, "i" + std::to_string(i)),
                  i);
    // Stops the test here if the size is wrong, because element 3 is read next and an index past
    // the end throws.
    ASSERT_EQ(list->CachedInstancesCount(), 4);
    EXPECT_EQ(list->Items(2)->DisplayName(), "i2");
    EXPECT_EQ(list->GetInstance(3), TMatrix3D::CreateTranslation({3, 0, 0}));
    EXPECT_EQ(owner.Handed.back().size(), 4u);
    EXPECT_EQ(owner.Base, TMatrix3D::Identity());

    EXPECT_TRUE(list->DeleteInstance(1));
    ASSERT_EQ(list->CachedInstancesCount(), 3);
    EXPECT_EQ(list->GetInstance(2), TMatrix3D::CreateTranslation({3, 0, 0}));
    // With items present the index counts items, not cache elements: two items are left, so 2 is
    // refused although the cache has an element 2.
    EXPECT_FALSE(list->DeleteInstance(2));
    EXPECT_FALSE(list->DeleteInstance(-1));
    EXPECT_EQ(owner.Handed.back().size(), 3u);

    list->ClearInstances();
    EXPECT_EQ(list->Count(), 0);
    EXPECT_EQ(list->ToArray(), std::vector<TMatrix3D>{TMatrix3D::Identity()});
}

TEST(MeshInstances, HandWrittenCacheWithoutItems) {
    Owned<TTavolinMeshInstances> list(Fw::Create<TTavolinMeshInstances>(nullptr));
    const TMatrix3D a = TMatrix3D::CreateTranslation({1, 2, 3});
    const TMatrix3D b = TMatrix3D::CreateScaling({2, 2, 2});
    const TMatrix3D c = TMatrix3D::CreateRotationX(1.0f);
    // Without an item the result is the cache index, which starts at 1 because the identity
    // already fills element 0.
    EXPECT_EQ(list->AddInstance(a, false, ""), 1);
    EXPECT_EQ(list->AddInstance(b, false, ""), 2);
    EXPECT_EQ(list->AddInstance(c, false, ""), 3);
    EXPECT_TRUE(list->CacheUpdated());
    EXPECT_EQ(list->ToArray(), (std::vector<TMatrix3D>{TMatrix3D::Identity(), a, b, c}));

    // Middle entries move down, the last is dropped, element 0 resets.
    EXPECT_TRUE(list->DeleteInstance(1));
    EXPECT_EQ(list->ToArray(), (std::vector<TMatrix3D>{TMatrix3D::Identity(), b, c}));
    EXPECT_TRUE(list->DeleteInstance(2));
    // Element 0 is given another value first, so that the deletion of index 0 below shows as a
    // reset to identity while b stays at index 1.
    list->SetInstance(0, a);
    EXPECT_TRUE(list->DeleteInstance(0));
    EXPECT_EQ(list->ToArray(), (std::vector<TMatrix3D>{TMatrix3D::Identity(), b}));
    EXPECT_FALSE(list->DeleteInstance(2));
    EXPECT_TRUE(list->DeleteInstance(1));
    EXPECT_TRUE(list->DeleteInstance(0));  // one element stays one element
    EXPECT_EQ(list->CachedInstancesCount(), 1);

    EXPECT_EQ(Message([&] { list->GetInstance(-1); }),
              "failed to get instance transformation - invalid instance index");
    EXPECT_EQ(Message([&] { list->GetInstance(1); }), "failed to get instance transformation - invalid instance index");
    EXPECT_EQ(Message([&] { list->SetInstance(1, a); }),
              "failed to set instance transformation - invalid instance index");

    // The base-transform form multiplies every element by the base.
    list->UpdateInstanceCache(b, {a, c});
    // Points are multiplied from the left, so a * b applies the element first and the base after
    // it.
    EXPECT_EQ(list->ToArray(), (std::vector<TMatrix3D>{a * b, c * b}));
    // An item rebuilds the cache from the items.
    list->AddInstance(a, true, "x");
    EXPECT_EQ(list->ToArray(), (std::vector<TMatrix3D>{TMatrix3D::Identity(), a}));
}

TEST(MeshInstances, ItemTransformFromItsSettings) {
    Owned<TTavolinMeshInstances> list(Fw::Create<TTavolinMeshInstances>(nullptr));
    auto* item = Fw::Create<TTavolinMeshInstance>(list.get());
    // Creating the item with the list as its owner is enough to enter it; no AddInstance call is
    // needed.
    EXPECT_EQ(list->CachedInstancesCount(), 2);

    // Below 1e-3 no translation applies; above it does.
    item->Position()->SetPoint({0.0005f, 0, 0});
    EXPECT_EQ(item->Transform(), TMatrix3D::Identity());
    item->Position()->SetPoint({0.002f, 0, 0});
    EXPECT_EQ(item->Transform(), TMatrix3D::CreateTranslation({0.002f, 0, 0}));
    // The cache follows the item's setters without a separate update call.
    EXPECT_EQ(list->GetInstance(1), item->Transform());
    item->Position()->SetPoint({0, 0, 0});

    // 370 degrees turns by 10 and shows 10.
    item->RotationAngle()->SetX(370.0f);
    EXPECT_FLOAT_EQ(item->RotationAngle()->X(), 10.0f);
    const TPoint3D y = TPoint3D{0, 1, 0} * item->Transform();
    ExpectPointNear(y, {0, std::cos(10.0f * 3.14159265f / 180.0f), std::sin(10.0f * 3.14159265f / 180.0f)});
    item->ResetRotationAngle();
    EXPECT_EQ(item->Transform(), TMatrix3D::Identity());
    EXPECT_EQ(item->RotationAngle()->Point(), (TPoint3D{0, 0, 0}));

    // A centre of (1, 0, 0) and half a turn about Y take the origin to (2, 0, 0).
    item->RotationCenter()->SetPoint({1, 0, 0});
    item->RotationAngle()->SetY(180.0f);
    // Seen from the centre the origin lies at (-1, 0, 0); half a turn takes it to (1, 0, 0), and
    // adding the centre back gives (2, 0, 0).
    ExpectPointNear(TPoint3D{0, 0, 0} * item->Transform(), {2, 0, 0});
    ExpectPointNear(TPoint3D{0, 0, 0} * list->GetInstance(1), {2, 0, 0});

    // Setting the whole transform decomposes it and clears the centre.
    const TMatrix3D m = TMatrix3D::CreateScaling({2, 2, 2}) * TMatrix3D::CreateTranslation({4, 5, 6});
    item->SetTransform(m);
    EXPECT_EQ(item->Transform(), m);
    // The scale comes before the translation in the product, so the position is read back as (4,
    // 5, 6) and not doubled.
    EXPECT_EQ(item->Position()->Point(), (TPoint3D{4, 5, 6}));
    EXPECT_EQ(item->RotationCenter()->Point(), (TPoint3D{0, 0, 0}));
    EXPECT_EQ(list->GetInstance(1), m);
}

TEST(MeshInstances, AssigningACollectionCopiesThePlacements) {
    Owned<TTavolinMeshInstances> from(Fw::Create<TTavolinMeshInstances>(nullptr));
    from->AddInstance(TMatrix3D::CreateTranslation({1, 0, 0}), true, "a");
    auto* b = Fw::Create<TTavolinMeshInstance>(from.get());
    b->RotationAngle()->SetZ(90.0f);
    b->Position()->SetPoint({0, 3, 0});

    TRecordingOwner owner;
    Owned<TTavolinMeshInstances> to(Fw::Create<TTavolinMeshInstances>(&owner));
    to->Assign(from.get());
    ASSERT_EQ(to->Count(), 2);
    EXPECT_EQ(to->ToArray(), from->ToArray());
    // The receiving list tells its own owner about the new contents, identity element included.
    EXPECT_EQ(owner.Handed.back(), from->ToArray());
    // The copy's rotation state came along: a further turn continues from it.
    to->Items(1)->RotationAngle()->SetZ(180.0f);
    // The full 180 degrees take (1, 0, 0) to (-1, 0, 0), and the copied position adds 3 in y.
    ExpectPointNear(TPoint3D{1, 0, 0} * to->Items(1)->Transform(), {-1, 3, 0});
}

}  // namespace MeshInstancesTestFile
