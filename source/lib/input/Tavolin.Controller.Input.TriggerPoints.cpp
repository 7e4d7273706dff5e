/*
 * Tells which trigger point a viewer is near or looking at, and raises events as the answer
 * changes. A manager owns a collection of points; each point works out its own world position and
 * decides whether a view position and direction hit it. ClosestTriggerPoint asks them all, keeps
 * the nearest hit and remembers it as the last triggered point, so that a later call can raise
 * OnUnTriggered for it. That remembered pointer is not owning, so every path that removes points
 * clears it. Event handlers may remove points or free the manager, which shapes the order of steps
 * in the search.
 */
#include "lib/input/Tavolin.Controller.Input.TriggerPoints.h"

#include <algorithm>
#include <cmath>

#include "framework/core/ClassBuilder.h"
#include "framework/core/RTTI.h"
#include "framework/rtl/Exceptions.h"

namespace Tavolin {

namespace {

// |A - B| with double intermediates.
float DistanceOf(const Fw::TPoint3D& A, const Fw::TPoint3D& B) { return A.Distance(B); }

// The component told when a point's control goes: the manager whose
// collection the point is made in.
Fw::TComponent* ManagerOf(Fw::TCollection* ACollection) {
    // dynamic_cast yields null for a null pointer or another type, so a point made outside a
    // manager's collection simply gets no manager.
    auto* items = dynamic_cast<TTavolinTriggerPointCollection*>(ACollection);
    return items != nullptr ? dynamic_cast<TTavolinTriggerPointManager*>(items->GetOwner()) : nullptr;
}

}  // namespace

// ============================================================================
// TTavolinTriggerPoint

TTavolinTriggerPoint::TTavolinTriggerPoint(Fw::TCollection* ACollection)
    : Fw::TCollectionItem(ACollection),
      FControl(this, ManagerOf(ACollection)),
      FPosition(new Fw::TPosition3D(Fw::TPoint3D{0, 0, 0})) {}

TTavolinTriggerPoint::~TTavolinTriggerPoint() = default;

// The manager is looked up through the point's collection, so it is told first, before the
// inherited step and the destructors run.
void TTavolinTriggerPoint::BeforeDestruction() {
    if (TTavolinTriggerPointManager* manager = Manager()) manager->PointGone(this);
    inherited::BeforeDestruction();
}

// An empty name falls back to the inherited display name.
std::string TTavolinTriggerPoint::GetDisplayName() const {
    return FDisplayName.empty() ? inherited::GetDisplayName() : FDisplayName;
}

void TTavolinTriggerPoint::SetDisplayName(const std::string& AValue) {
    FDisplayName = AValue;
    Changed(false);
}

TTavolinTriggerPointManager* TTavolinTriggerPoint::Manager() const {
    auto* items = dynamic_cast<TTavolinTriggerPointCollection*>(Collection());
    return items != nullptr ? dynamic_cast<TTavolinTriggerPointManager*>(items->GetOwner()) : nullptr;
}

void TTavolinTriggerPoint::SetControl(Fw::TControl3D* AValue) { FControl = AValue; }

void TTavolinTriggerPoint::SetPosition(Fw::TPosition3D* AValue) { FPosition->Assign(AValue); }

// Keeps the value within 0 to 100: 250 becomes 100 and -3 becomes 0. NaN needs its own test
// because std::clamp would pass it through, and the comparisons in IsLookingTowards would then
// fail.
void TTavolinTriggerPoint::SetTolerance(float AValue) {
    FTolerance = std::isnan(AValue) ? 0.0f : std::clamp(AValue, 0.0f, 100.0f);
}

// Same treatment as the tolerance, with a range of 0 to 1000.
void TTavolinTriggerPoint::SetDistance(float AValue) {
    FDistance = std::isnan(AValue) ? 0.0f : std::clamp(AValue, 0.0f, 1000.0f);
}

// The control, not the kind, decides the result: with a control at (10, 0, 0) and a position of
// (0, 2, 0) the point lies at (10, 2, 0); without one the position is itself the world position.
// The sum is made anew at each call, so the point follows its control. A kind other than the two
// known ones raises an exception.
Fw::TPoint3D TTavolinTriggerPoint::WorldPosition() const {
    if (FKind != TTavolinTriggerPointKind::StaticTriggerPoint && FKind != TTavolinTriggerPointKind::DynamicTriggerPoint)
        throw Fw::Exception("undefined trigger point kind: static or dynamic are only supported");
    const Fw::TPoint3D offset = FPosition->Point();
    return FControl != nullptr ? FControl->AbsolutePosition() + offset : offset;
}

// Has two tests, chosen by FLookInDirection: along the line of sight, or by nearness alone, which
// ignores AViewDir. ADistance is the distance from the viewer on a hit and 0 otherwise. A disabled
// point answers before its world position is asked for.
bool TTavolinTriggerPoint::IsLookingTowards(const Fw::TPoint3D& AViewPos, const Fw::TPoint3D& AViewDir,
                                            float& ADistance) {
    ADistance = 0.0f;
    if (!FEnabled) return false;
    const Fw::TPoint3D w = WorldPosition();
    const float d = DistanceOf(AViewPos, w);
    if (FLookInDirection) {
        // Written as a negated comparison so that a NaN distance is refused as well.
        if (!(d < FDistance)) return false;
        // The point on the line of sight at the point's own distance.
        const Fw::TPoint3D q = AViewPos + AViewDir * d;
        // AViewDir must have length 1 for q to lie at distance d. Example with Distance 10 and
        // Tolerance 5: from the origin looking along (0, 0, 1), a point at (0, 3, 4) has d = 5 and
        // q = (0, 0, 5), about 3.16 away from the point, so it is hit.
        if (!(DistanceOf(w, q) <= FTolerance)) return false;
        ADistance = d;
        return true;
    }
    // Here the tolerance is a fraction that shortens the measured distance. With Tolerance 0.2 and
    // Distance 9, a point 10 away counts as 8 and is hit. From 1 upwards the shortened distance is
    // 0, so any positive Distance is enough.
    const float t = std::clamp(FTolerance, 0.0f, 1.0f);
    if (!(FDistance > d * (1.0f - t))) return false;
    ADistance = d;
    return true;
}

void TTavolinTriggerPoint::Assign(Fw::TPersistent* ASource) {
    // The limited values are copied straight into the fields, since the source's setters have
    // already brought them into range. The control goes through SetControl and the position
    // through Assign, so this point keeps its own reference and its own position object.
    if (auto* source = dynamic_cast<TTavolinTriggerPoint*>(ASource)) {
        FDisplayName = source->FDisplayName;
        FEnabled = source->FEnabled;
        FKind = source->FKind;
        FLookInDirection = source->FLookInDirection;
        SetControl(source->FControl.Get());
        FPosition->Assign(source->FPosition.get());
        FTolerance = source->FTolerance;
        FDistance = source->FDistance;
        Tag = source->Tag;
        Data = source->Data;
        OnTriggered = source->OnTriggered;
        OnUnTriggered = source->OnUnTriggered;
        Changed(false);
        return;
    }
    inherited::Assign(ASource);
}

// Tolerance, Distance, Control and Position are written through their setters, so streamed numbers
// are limited too; the other properties are bound directly to their fields.
void TTavolinTriggerPoint::RegisterClass() {
    Fw::TClassBuilder<TTavolinTriggerPoint>("Tavolin.Controller.Input.TriggerPoints")
        .Property("DisplayName", &TTavolinTriggerPoint::FDisplayName)
        .Property("Enabled", &TTavolinTriggerPoint::FEnabled)
        .Default(true)
        .Property("Kind", &TTavolinTriggerPoint::FKind)
        .Default(TTavolinTriggerPointKind::StaticTriggerPoint)
        .Property("LookInDirection", &TTavolinTriggerPoint::FLookInDirection)
        .Default(true)
        .Property("Control", &TTavolinTriggerPoint::Control, &TTavolinTriggerPoint::SetControl)
        .Property("Position", &TTavolinTriggerPoint::Position, &TTavolinTriggerPoint::SetPosition)
        .Property("Tolerance", &TTavolinTriggerPoint::Tolerance, &TTavolinTriggerPoint::SetTolerance)
        .Default(5.0f)
        .Property("Distance", &TTavolinTriggerPoint::Distance, &TTavolinTriggerPoint::SetDistance)
        .Default(1.0f)
        .Property("Tag", &TTavolinTriggerPoint::Tag)
        .Default(0)
        .Event("OnTriggered", &TTavolinTriggerPoint::OnTriggered)
        .Event("OnUnTriggered", &TTavolinTriggerPoint::OnUnTriggered);
}

// ============================================================================
// TTavolinTriggerPointCollection

TTavolinTriggerPointCollection::TTavolinTriggerPointCollection(Fw::TPersistent* AOwner)
    : Fw::TOwnedCollection(AOwner, TTavolinTriggerPoint::ClassInfo()) {}

void TTavolinTriggerPointCollection::Notify(Fw::TCollectionItem* AItem, Fw::TCollectionNotification AAction) {
    inherited::Notify(AItem, AAction);
    auto* manager = dynamic_cast<TTavolinTriggerPointManager*>(GetOwner());
    auto* point = dynamic_cast<TTavolinTriggerPoint*>(AItem);
    if (manager == nullptr || point == nullptr) return;
    // Catches points leaving by way of the collection itself. PointGone may be told of the same
    // point more than once; it only compares and clears a pointer, so repeats change nothing.
    if (AAction == Fw::TCollectionNotification::cnExtracting || AAction == Fw::TCollectionNotification::cnDeleting)
        manager->PointGone(point);
}

// ============================================================================
// TTavolinTriggerPointManager

TTavolinTriggerPointManager::TTavolinTriggerPointManager(Fw::TComponent* AOwner)
    : Fw::TComponent(AOwner), FItems(new TTavolinTriggerPointCollection(this)) {}

// The points are freed here in the body, while the manager's members still exist, because a
// departing point can call back into PointGone.
TTavolinTriggerPointManager::~TTavolinTriggerPointManager() {
    FLastTriggered = nullptr;
    FItems.reset();
}

void TTavolinTriggerPointManager::PointGone(TTavolinTriggerPoint* APoint) {
    if (FLastTriggered == APoint) FLastTriggered = nullptr;
}

void TTavolinTriggerPointManager::SetItems(TTavolinTriggerPointCollection* AValue) {
    // The old points are about to be replaced, so the remembered one is dropped without raising
    // its OnUnTriggered.
    FLastTriggered = nullptr;
    FItems->Assign(AValue);
}

void TTavolinTriggerPointManager::SetRelatedControl(Fw::TControl3D* AValue) {
    FRelatedControl = AValue;
}

// Adds a point at a fixed world position. The setters limit the tolerance and distance, and names
// are not checked for duplicates.
TTavolinTriggerPoint* TTavolinTriggerPointManager::AddTriggerPoint(const std::string& AName,
                                                                   const Fw::TPoint3D& APos, float ATolerance,
                                                                   float ADistance) {
    auto* point = FItems->AddItem<TTavolinTriggerPoint>();
    point->SetKind(TTavolinTriggerPointKind::StaticTriggerPoint);
    point->SetDisplayName(AName);
    point->Position()->SetPoint(APos);
    point->SetTolerance(ATolerance);
    point->SetDistance(ADistance);
    return point;
}

// Adds a point placed relative to ACtrl, with AOfs added to the control's absolute position. With
// a null control AOfs acts as a world position.
TTavolinTriggerPoint* TTavolinTriggerPointManager::AddTriggerPoint(const std::string& AName,
                                                                   Fw::TControl3D* ACtrl,
                                                                   const Fw::TPoint3D& AOfs, float ATolerance,
                                                                   float ADistance) {
    auto* point = FItems->AddItem<TTavolinTriggerPoint>();
    point->SetKind(TTavolinTriggerPointKind::DynamicTriggerPoint);
    point->SetDisplayName(AName);
    point->SetControl(ACtrl);
    point->Position()->SetPoint(AOfs);
    point->SetTolerance(ATolerance);
    point->SetDistance(ADistance);
    return point;
}

// Removes the first point of that name; later duplicates stay, and an unknown name changes
// nothing. Returning directly after the deletion also means the loop never goes on with shifted
// indexes.
void TTavolinTriggerPointManager::RemoveTriggerPoint(const std::string& AName) {
    for (int i = 0; i < FItems->Count(); ++i) {
        if (FItems->Point(i)->DisplayName() == AName) {
            PointGone(FItems->Point(i));
            FItems->Delete(i);
            return;
        }
    }
}

void TTavolinTriggerPointManager::ClearTriggerPoints() {
    FLastTriggered = nullptr;
    FItems->Clear();
}

// Returns true with the nearest hit, or false with a null point and distance 0. Handlers are
// raised from inside the call, first OnUnTriggered for the point left, then OnTriggered for the
// one found.
bool TTavolinTriggerPointManager::ClosestTriggerPoint(const Fw::TPoint3D& AViewPos, const Fw::TPoint3D& AViewDir,
                                                      TTavolinTriggerPoint*& APoint, float& ADistance) {
    APoint = nullptr;
    ADistance = 0.0f;
    // This early exit raises no event and leaves the last triggered point as it was.
    if (!FEnabled || FItems->Count() == 0) return false;
    TTavolinTriggerPoint* found = nullptr;
    // Starts at the largest finite float, so the first hit nearer than that replaces it.
    float best = 3.4028235e38f;
    for (int i = 0; i < FItems->Count(); ++i) {
        TTavolinTriggerPoint* point = FItems->Point(i);
        float d = 0.0f;
        // The strict comparison lets the earlier point win a tie: with hits at 4, 2 and 2 the
        // second point is chosen.
        if (point->IsLookingTowards(AViewPos, AViewDir, d) && d < best) {
            best = d;
            found = point;
        }
    }
    // The handlers run with the manager held (Fw::RaiseHeld): one may free
    // it, what it lies under, or the points. The answer is then none, and
    // nothing of the manager is read after.
    const auto listed = [&](TTavolinTriggerPoint* APoint) {
        // Compares addresses only, so it can be asked about a point that has already been freed.
        const auto& items = FItems->ItemList();
        return std::find(items.begin(), items.end(), APoint) != items.end();
    };
    // The distance to the point left: where the point is in the world.
    auto untrigger = [&](TTavolinTriggerPoint* ALast) {
        // True means the manager is still there and the search may go on; with no handler there
        // was nothing that could have freed it.
        if (!ALast->OnUnTriggered) return true;
        // A copy, because the handler may free the point that holds the original.
        const TTavolinOnTriggeredPointEvent event = ALast->OnUnTriggered;
        return Fw::RaiseHeld(this, event, this, AViewPos, AViewDir, ALast,
                             DistanceOf(AViewPos, ALast->WorldPosition()));
    };
    if (found == nullptr) {
        TTavolinTriggerPoint* last = FLastTriggered;
        // Cleared before the handler runs, since the manager may be gone afterwards. A search
        // started from the handler also does not find the old point still remembered.
        FLastTriggered = nullptr;
        if (last != nullptr) untrigger(last);
        return false;
    }
    // When the same point is found again, nothing has been left and OnUnTriggered is not raised.
    if (FLastTriggered != nullptr && FLastTriggered != found) {
        TTavolinTriggerPoint* last = FLastTriggered;
        if (!untrigger(last)) return false;
        // The handler may have removed the point found.
        if (!listed(found)) {
            // The old point has already been told that it was left; forgetting it keeps the next
            // call from telling it again.
            FLastTriggered = nullptr;
            return false;
        }
    }
    // Set before OnTriggered is raised, so that PointGone can clear it if the handler removes the
    // point.
    FLastTriggered = found;
    // Raised on each call that finds the point, not just on the first.
    if (found->OnTriggered) {
        const TTavolinOnTriggeredPointEvent event = found->OnTriggered;
        if (!Fw::RaiseHeld(this, event, this, AViewPos, AViewDir, found, best)) return false;
        // Removed by its handler: nothing to answer.
        if (!listed(found)) return false;
    }
    // The results are filled in only now, so each failing return above leaves the null and 0 set
    // at the start.
    APoint = found;
    ADistance = best;
    return true;
}

void TTavolinTriggerPointManager::RegisterClass() {
    Fw::TClassBuilder<TTavolinTriggerPointManager>("Tavolin.Controller.Input.TriggerPoints")
        .Property("Enabled", &TTavolinTriggerPointManager::FEnabled)
        .Default(true)
        .Property("Items", &TTavolinTriggerPointManager::Items, &TTavolinTriggerPointManager::SetItems)
        .Property("RelatedControl", &TTavolinTriggerPointManager::RelatedControl,
                  &TTavolinTriggerPointManager::SetRelatedControl);
}

// ============================================================================
// Module

namespace ControllerInputTriggerPoints {

void Initialize() {
    // The enumeration is registered ahead of the point class, whose Kind property uses it.
    Fw::RegisterEnum<TTavolinTriggerPointKind>({"StaticTriggerPoint", "DynamicTriggerPoint"});
    Fw::TClassBuilder<TTavolinTriggerPointCollection>("Tavolin.Controller.Input.TriggerPoints");
    TTavolinTriggerPoint::RegisterClass();
    TTavolinTriggerPointManager::RegisterClass();
}

// Takes the classes out in the reverse of the order in which Initialize registered them.
void Finalize() {
    Fw::UnregisterClass(TTavolinTriggerPointManager::ClassInfo());
    Fw::UnregisterClass(TTavolinTriggerPoint::ClassInfo());
    Fw::UnregisterClass(TTavolinTriggerPointCollection::ClassInfo());
}

}  // namespace ControllerInputTriggerPoints

}  // namespace Tavolin
