// Trigger points: the look and proximity tests, the closest point with its
// events, points riding on controls, and the manager in a stored form.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/controls3d/Objects3D.h"
#include "framework/core/FmxObject.h"
#include "framework/core/FormStreaming.h"
#include "framework/rtl/Format.h"
#include "lib/input/Tavolin.Controller.Input.TriggerPoints.h"

using namespace Tavolin;
using Fw::TPoint3D;

namespace {

// Records the events a manager raises.
class TPointLog : public Fw::TObject {
public:
    // Two decimals keep rounding noise out of the comparison: a distance of 3 to "near" is logged
    // as "on near 3.00".
    void Triggered(TTavolinTriggerPointManager*, const TPoint3D&, const TPoint3D&, TTavolinTriggerPoint* APoint,
                   float ADistance) {
        Lines.push_back(Fw::Format("on %s %.2f", APoint->DisplayName(), static_cast<double>(ADistance)));
    }
    void UnTriggered(TTavolinTriggerPointManager*, const TPoint3D&, const TPoint3D&, TTavolinTriggerPoint* APoint,
                     float ADistance) {
        Lines.push_back(Fw::Format("off %s %.2f", APoint->DisplayName(), static_cast<double>(ADistance)));
    }
    // Both events go into the one list, so a test can also check which of them came first.
    void Watch(TTavolinTriggerPoint* APoint) {
        APoint->OnTriggered = TTavolinOnTriggeredPointEvent::Bind<&TPointLog::Triggered>(this);
        APoint->OnUnTriggered = TTavolinOnTriggeredPointEvent::Bind<&TPointLog::UnTriggered>(this);
    }
    // Hands over the lines and leaves the list empty, so each check sees only what happened since
    // the previous one.
    std::vector<std::string> Take() { return std::exchange(Lines, {}); }
    std::vector<std::string> Lines;
};

// One case for a point at (0, 0, 10): its settings, where the viewer stands and looks, and the
// answer wanted. ExpectedDistance is 0 where the point does not trigger.
struct TLookRow {
    const char* Name;
    bool LookInDirection;
    float Distance;
    // Its meaning depends on LookInDirection. When looking, it is how far the point may lie beside
    // the line of sight. Otherwise it stretches the reach to Distance / (1 - Tolerance), with
    // values above 1 taken as 1.
    float Tolerance;
    TPoint3D Viewer;
    TPoint3D Direction;
    bool Triggered;
    float ExpectedDistance;
};

}  // namespace

// Looking needs a distance strictly below the limit: at 10 with a limit of 10 nothing triggers.
// For proximity, 20 with tolerance 0.25 reaches 20 / 0.75 = 26.67, so the viewer at -16 (26 away)
// triggers and the one at -16.7 (26.7 away) does not. Tolerance 1 makes the divisor zero, which
// counts as an endless reach.
TEST(TriggerPoints, LookAndProximityTests) {
    const TPoint3D ahead{0, 0, 1}, right{1, 0, 0};
    const std::vector<TLookRow> rows = {
        {"looking at it", true, 20, 1, {0, 0, 0}, ahead, true, 10},
        {"looking away", true, 20, 1, {0, 0, 0}, right, false, 0},
        {"too far to look at", true, 5, 1, {0, 0, 0}, ahead, false, 0},
        {"too far whatever the direction", true, 5, 100, {0, 0, 0}, right, false, 0},
        {"within the tolerance beside the line", true, 20, 1, {0.9f, 0, 0}, ahead, true, 10.04f},
        {"just outside it", true, 20, 1, {1.1f, 0, 0}, ahead, false, 0},
        {"exactly at the distance", true, 10, 1, {0, 0, 0}, ahead, false, 0},
        {"near enough, any direction", false, 20, 0.25f, {0, 0, -16}, right, true, 26},
        {"just too far", false, 20, 0.25f, {0, 0, -16.7f}, ahead, false, 0},
        {"tolerance 1 reaches everywhere", false, 1, 1, {0, 0, -5000}, ahead, true, 5010},
        {"tolerance above 1 counts as 1", false, 1, 50, {0, 0, -5000}, ahead, true, 5010},
        {"tolerance 0: the distance itself", false, 20, 0, {0, 0, -9.9f}, ahead, true, 19.9f},
    };
    Fw::TObjectPtr<TTavolinTriggerPointManager> manager(Fw::Create<TTavolinTriggerPointManager>(nullptr));
    for (const TLookRow& row : rows) {
        SCOPED_TRACE(row.Name);
        TTavolinTriggerPoint* point = manager->AddTriggerPoint("P", TPoint3D{0, 0, 10}, row.Tolerance, row.Distance);
        point->SetLookInDirection(row.LookInDirection);
        // Starts at a value no row expects, so the check below also shows that a miss writes 0.
        float d = -1;
        EXPECT_EQ(point->IsLookingTowards(row.Viewer, row.Direction, d), row.Triggered);
        EXPECT_NEAR(d, row.ExpectedDistance, 1e-3);
        // A disabled point answers no even in the rows that triggered a moment ago, and sets the
        // distance back to 0.
        point->SetEnabled(false);
        EXPECT_FALSE(point->IsLookingTowards(row.Viewer, row.Direction, d));
        EXPECT_EQ(d, 0.0f);
        // Frees the way for the next row, which adds its own point under the same name.
        manager->ClearTriggerPoints();
    }
}

TEST(TriggerPoints, ClampsDefaultsAndKinds) {
    Fw::TObjectPtr<TTavolinTriggerPointManager> manager(Fw::Create<TTavolinTriggerPointManager>(nullptr));
    EXPECT_TRUE(manager->Enabled());
    auto* point = manager->Items()->AddItem<TTavolinTriggerPoint>();
    EXPECT_TRUE(point->Enabled());
    EXPECT_TRUE(point->LookInDirection());
    EXPECT_EQ(point->Kind(), TTavolinTriggerPointKind::StaticTriggerPoint);
    EXPECT_EQ(point->Tolerance(), 5.0f);
    EXPECT_EQ(point->Distance(), 1.0f);
    // Each value goes to both setters: tolerance is held to 0..100 and distance to 0..1000, so 150
    // gives 100 and 150. NAN compares false with everything and has to end up as 0.
    struct {
        float Value, Tolerance, Distance;
    } clamps[] = {{150, 100, 150}, {-3, 0, 0}, {2000, 100, 1000}, {NAN, 0, 0}, {42, 42, 42}};
    for (const auto& c : clamps) {
        point->SetTolerance(c.Value);
        point->SetDistance(c.Value);
        EXPECT_EQ(point->Tolerance(), c.Tolerance) << c.Value;
        EXPECT_EQ(point->Distance(), c.Distance) << c.Value;
    }
    // The setter takes a kind outside the enumeration; the error comes only when the manager
    // evaluates the point.
    point->SetKind(static_cast<TTavolinTriggerPointKind>(7));
    float d = 0;
    TTavolinTriggerPoint* found = nullptr;
    try {
        manager->ClosestTriggerPoint({0, 0, 0}, {0, 0, 1}, found, d);
        FAIL() << "no exception";
    } catch (const Fw::Exception& e) {
        EXPECT_EQ(e.Message(), "undefined trigger point kind: static or dynamic are only supported");
    }
}

// The steps build on each other: the manager remembers the last triggered point between calls, and
// each expected log depends on what the step before left behind.
TEST(TriggerPoints, ClosestPointAndItsEvents) {
    Fw::TObjectPtr<TTavolinTriggerPointManager> manager(Fw::Create<TTavolinTriggerPointManager>(nullptr));
    TPointLog log;
    TTavolinTriggerPoint* near = manager->AddTriggerPoint("near", TPoint3D{0, 0, 3}, 1, 50);
    TTavolinTriggerPoint* far = manager->AddTriggerPoint("far", TPoint3D{0, 0, 7}, 1, 50);
    log.Watch(near);
    log.Watch(far);
    TTavolinTriggerPoint* found = nullptr;
    float d = 0;
    const TPoint3D ahead{0, 0, 1};

    ASSERT_TRUE(manager->ClosestTriggerPoint({0, 0, 0}, ahead, found, d));
    EXPECT_EQ(found, near);
    EXPECT_FLOAT_EQ(d, 3);
    // Again without moving: triggered again, nothing left.
    ASSERT_TRUE(manager->ClosestTriggerPoint({0, 0, 0}, ahead, found, d));
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"on near 3.00", "on near 3.00"}));

    // Only the far one is in reach: the near one is left first.
    near->SetDistance(2);
    ASSERT_TRUE(manager->ClosestTriggerPoint({0, 0, 0}, ahead, found, d));
    EXPECT_EQ(found, far);
    // The near point is 3 away and its limit is now 2, so it drops out. Its event still carries
    // the measured 3.00, and it comes before the new point's.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"off near 3.00", "on far 7.00"}));
    EXPECT_EQ(manager->LastTriggeredPoint(), far);

    // Nothing in sight: the last one is left, nothing found.
    EXPECT_FALSE(manager->ClosestTriggerPoint({0, 0, 0}, TPoint3D{0, 1, 0}, found, d));
    // A miss also overwrites both results, so nothing of the earlier hit stays in them.
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(d, 0.0f);
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"off far 7.00"}));
    EXPECT_EQ(manager->LastTriggeredPoint(), nullptr);

    // Equal distances: the first in the collection.
    near->SetDistance(50);
    near->Position()->SetPoint(TPoint3D{0, 0, 7});
    ASSERT_TRUE(manager->ClosestTriggerPoint({0, 0, 0}, ahead, found, d));
    EXPECT_EQ(found, near);
    // Drops the lines of the tie, so the next check sees only what the disabled manager raises.
    log.Take();

    // A disabled manager answers nothing and leaves the last point as it was.
    manager->SetEnabled(false);
    EXPECT_FALSE(manager->ClosestTriggerPoint({0, 0, 0}, ahead, found, d));
    EXPECT_TRUE(log.Take().empty());
    EXPECT_EQ(manager->LastTriggeredPoint(), near);
    manager->SetEnabled(true);

    // Removing the last triggered point forgets it; removing an unknown name
    // does nothing.
    manager->RemoveTriggerPoint("nobody");
    manager->RemoveTriggerPoint("near");
    EXPECT_EQ(manager->LastTriggeredPoint(), nullptr);
    ASSERT_EQ(manager->Items()->Count(), 1);
    ASSERT_TRUE(manager->ClosestTriggerPoint({0, 0, 0}, ahead, found, d));
    // There is no "off near" line: removing the last triggered point forgets it without raising
    // OnUnTriggered.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"on far 7.00"}));
    // The far point was the last one triggered here. Clearing forgets it silently too, as the
    // empty log at the end shows.
    manager->ClearTriggerPoints();
    EXPECT_EQ(manager->LastTriggeredPoint(), nullptr);
    EXPECT_FALSE(manager->ClosestTriggerPoint({0, 0, 0}, ahead, found, d));
    EXPECT_TRUE(log.Take().empty());
}

TEST(TriggerPoints, DynamicPointRidesOnItsControl) {
    Fw::TObjectPtr<Fw::TFmxObject> scene(Fw::Create<Fw::TFmxObject>(nullptr));
    auto* dummy = Fw::Create<Fw::TDummy>(scene.get());
    dummy->SetParent(scene.get());
    auto* manager = Fw::Create<TTavolinTriggerPointManager>(scene.get());
    TPointLog log;
    // The position is an offset from the control. With the control at (0, 0, 20) the point is at
    // (0, 1, 20) in the world, 20 from the viewer.
    TTavolinTriggerPoint* point = manager->AddTriggerPoint("item", dummy, TPoint3D{0, 1, 0}, 0.25f, 20);
    // Makes proximity alone count, so the reach is 20 / (1 - 0.25) = 26.67 whatever the viewer's
    // direction is.
    point->SetLookInDirection(false);
    log.Watch(point);
    EXPECT_EQ(point->Kind(), TTavolinTriggerPointKind::DynamicTriggerPoint);
    EXPECT_EQ(point->Control(), dummy);

    TTavolinTriggerPoint* found = nullptr;
    float d = 0;
    const TPoint3D viewer{0, 1, 0}, ahead{0, 0, 1};
    dummy->Position()->SetPoint(TPoint3D{0, 0, 20});
    ASSERT_TRUE(manager->ClosestTriggerPoint(viewer, ahead, found, d));
    EXPECT_FLOAT_EQ(d, 20);
    // The control moves away (26.7 is the reach): the point follows it.
    dummy->Position()->SetPoint(TPoint3D{0, 0, 30});
    // At (0, 1, 30) the point is 30 away. The viewer stands exactly on the offset, so a distance
    // taken to the offset would be logged as 0.00 and give itself away.
    EXPECT_FALSE(manager->ClosestTriggerPoint(viewer, ahead, found, d));
    // OnUnTriggered hears the distance to where the point is in the world,
    // not to its offset.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{"on item 20.00", "off item 30.00"}));

    // The control freed elsewhere: the point and the manager forget it.
    manager->SetRelatedControl(dummy);
    // The scene owns the control, but it is freed early here. From now on dummy points to nothing
    // and must not be used.
    dummy->Free();
    EXPECT_EQ(point->Control(), nullptr);
    EXPECT_EQ(manager->RelatedControl(), nullptr);
    // Without a control the offset is taken as the world position.
    EXPECT_EQ(point->WorldPosition(), (TPoint3D{0, 1, 0}));
    // That position is the viewer's own, so the distance is 0 and the point triggers again.
    EXPECT_TRUE(manager->ClosestTriggerPoint(viewer, ahead, found, d));
}

TEST(TriggerPoints, AssignCopiesEverything) {
    Fw::TObjectPtr<TTavolinTriggerPointManager> manager(Fw::Create<TTavolinTriggerPointManager>(nullptr));
    TPointLog log;
    // The values differ from those of a new point (tolerance 5, distance 1, looking on), so a
    // setting that Assign missed would show.
    TTavolinTriggerPoint* a = manager->AddTriggerPoint("a", TPoint3D{1, 2, 3}, 0.5f, 7);
    a->SetLookInDirection(false);
    a->Tag = 4;
    a->Data = Fw::TValue::FromInteger(9);
    log.Watch(a);
    auto* b = manager->Items()->AddItem<TTavolinTriggerPoint>();
    b->Assign(a);
    EXPECT_EQ(b->DisplayName(), "a");
    EXPECT_EQ(b->Position()->Point(), (TPoint3D{1, 2, 3}));
    EXPECT_EQ(b->Tolerance(), 0.5f);
    EXPECT_EQ(b->Distance(), 7.0f);
    EXPECT_FALSE(b->LookInDirection());
    EXPECT_EQ(b->Tag, 4);
    EXPECT_EQ(b->Data.AsType<int>(), 9);
    // The event bindings are copied as well, so both points report to the same log.
    EXPECT_TRUE(b->OnTriggered.Assigned());
    EXPECT_TRUE(b->OnUnTriggered.Assigned());
}

// The showcase's manager: one dynamic point on a model, stored and read back.
TEST(TriggerPoints, ShowcaseManagerRoundTripsThroughFormStreaming) {
    Fw::TObjectPtr<Fw::TFmxObject> form(Fw::Create<Fw::TFmxObject>(nullptr));
    // The names are what FindComponent looks for in the copy further down.
    form->SetName("Form2");
    auto* weapon = Fw::Create<Fw::TDummy>(form.get());
    weapon->SetName("Weapon4");
    weapon->SetParent(form.get());
    auto* manager = Fw::Create<TTavolinTriggerPointManager>(form.get());
    manager->SetName("TavolinTriggerPointManager1");
    // Passing a control makes the point dynamic, and the zero offset puts it at the control's own
    // position.
    TTavolinTriggerPoint* point = manager->AddTriggerPoint("", weapon, TPoint3D{0, 0, 0}, 0.25f, 20);
    point->SetLookInDirection(false);

    const std::string text = Fw::WriteComponentToText(form.get());
    Fw::TObjectPtr<Fw::TComponent> copy(Fw::CreateComponentFromText(text, nullptr));
    auto* loaded = dynamic_cast<TTavolinTriggerPointManager*>(copy->FindComponent("TavolinTriggerPointManager1"));
    ASSERT_NE(loaded, nullptr);
    auto* loadedWeapon = dynamic_cast<Fw::TDummy*>(copy->FindComponent("Weapon4"));
    ASSERT_NE(loadedWeapon, nullptr);
    EXPECT_TRUE(loaded->Enabled());
    ASSERT_EQ(loaded->Items()->Count(), 1);
    TTavolinTriggerPoint* p = loaded->Items()->Point(0);
    EXPECT_TRUE(p->Enabled());
    EXPECT_EQ(p->Kind(), TTavolinTriggerPointKind::DynamicTriggerPoint);
    EXPECT_FALSE(p->LookInDirection());
    // The reference must lead to the copy's own control, not to the one in the form that was
    // written.
    EXPECT_EQ(p->Control(), loadedWeapon);
    EXPECT_EQ(p->Tolerance(), 0.25f);
    EXPECT_EQ(p->Distance(), 20.0f);
    EXPECT_EQ(p->Tag, 0);
    // Writing the copy again must give the same text, which also covers properties not checked one
    // by one above.
    EXPECT_EQ(Fw::WriteComponentToText(copy.get()), text);
    // The loaded point's control is watched as well.
    loadedWeapon->Free();
    EXPECT_EQ(p->Control(), nullptr);
}
