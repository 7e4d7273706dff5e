#pragma once
// Trigger points: named spots in the scene, fixed or riding on a 3D control,
// that react when the viewer comes close to them or looks at them. The
// manager finds the closest triggered point for a view position and
// direction, raises its OnTriggered and the previous point's OnUnTriggered.
// Main thread only.

#include <cstdint>
#include <string>

#include "framework/controls3d/Controls3D.h"
#include "framework/core/Classes.h"
#include "framework/core/ComponentRef.h"
#include "framework/core/Events.h"
#include "framework/rtl/Value.h"

namespace Tavolin {

class TTavolinTriggerPoint;
class TTavolinTriggerPointManager;

enum class TTavolinTriggerPointKind : std::uint8_t { StaticTriggerPoint, DynamicTriggerPoint };

// (ASender: the manager, APos: view position, AViewDir: view direction,
// APoint: the trigger point, ADistance).
using TTavolinOnTriggeredPointEvent =
    Fw::TEvent<TTavolinTriggerPointManager*, const Fw::TPoint3D&, const Fw::TPoint3D&, TTavolinTriggerPoint*, float>;

class TTavolinTriggerPoint : public Fw::TCollectionItem {
    FW_CLASS(TTavolinTriggerPoint, Fw::TCollectionItem)
public:
    explicit TTavolinTriggerPoint(Fw::TCollection* ACollection);
    ~TTavolinTriggerPoint() override;
    void BeforeDestruction() override;

    std::string GetDisplayName() const override;
    void SetDisplayName(const std::string& AValue) override;
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    TTavolinTriggerPointKind Kind() const { return FKind; }
    void SetKind(TTavolinTriggerPointKind AValue) { FKind = AValue; }
    bool LookInDirection() const { return FLookInDirection; }
    void SetLookInDirection(bool AValue) { FLookInDirection = AValue; }
    // When set, Position is an offset from the control's absolute position.
    // The manager is told when the control is freed, and the point forgets it.
    Fw::TControl3D* Control() const { return FControl; }
    void SetControl(Fw::TControl3D* AValue);
    virtual Fw::TPosition3D* GetPosition() const { return FPosition.get(); }
    Fw::TPosition3D* Position() const { return GetPosition(); }
    // Copies the values.
    virtual void SetPosition(Fw::TPosition3D* AValue);
    float Tolerance() const { return FTolerance; }
    // Limited to [0, 100].
    virtual void SetTolerance(float AValue);
    float Distance() const { return FDistance; }
    // Limited to [0, 1000].
    virtual void SetDistance(float AValue);
    int Tag = 0;
    Fw::TValue Data;
    TTavolinOnTriggeredPointEvent OnTriggered;
    TTavolinOnTriggeredPointEvent OnUnTriggered;

    // The point in the world: the control's absolute position plus Position,
    // or Position. Raises for a Kind outside the enumeration.
    Fw::TPoint3D WorldPosition() const;
    // Whether the viewer at AViewPos looking along AViewDir (a unit vector)
    // triggers the point; ADistance is then the distance to it, else 0.
    virtual bool IsLookingTowards(const Fw::TPoint3D& AViewPos, const Fw::TPoint3D& AViewDir, float& ADistance);

    void Assign(Fw::TPersistent* ASource) override;

    // The manager whose collection holds the point, or null.
    TTavolinTriggerPointManager* Manager() const;

    static void RegisterClass();

private:
    std::string FDisplayName;
    bool FEnabled = true;
    TTavolinTriggerPointKind FKind = TTavolinTriggerPointKind::StaticTriggerPoint;
    bool FLookInDirection = true;
    // A reference of the manager (made with the point, in the manager's
    // collection).
    Fw::TComponentRef<Fw::TControl3D, "Control"> FControl;
    Fw::TObjectPtr<Fw::TPosition3D> FPosition;
    float FTolerance = 5.0f;
    float FDistance = 1.0f;
};

class TTavolinTriggerPointCollection : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinTriggerPointCollection, Fw::TOwnedCollection)
public:
    explicit TTavolinTriggerPointCollection(Fw::TPersistent* AOwner);
    TTavolinTriggerPoint* Point(int AIndex) const { return ItemAs<TTavolinTriggerPoint>(AIndex); }
    void Notify(Fw::TCollectionItem* AItem, Fw::TCollectionNotification AAction) override;
};

class TTavolinTriggerPointManager : public Fw::TComponent {
    FW_CLASS(TTavolinTriggerPointManager, Fw::TComponent)
public:
    explicit TTavolinTriggerPointManager(Fw::TComponent* AOwner);
    ~TTavolinTriggerPointManager() override;

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    TTavolinTriggerPointCollection* Items() const { return FItems.get(); }
    // Copies the points.
    virtual void SetItems(TTavolinTriggerPointCollection* AValue);
    // The viewer (the character controllers use it); cleared when freed.
    Fw::TControl3D* RelatedControl() const { return FRelatedControl; }
    void SetRelatedControl(Fw::TControl3D* AValue);
    // The point found by the last call that found one, or null.
    TTavolinTriggerPoint* LastTriggeredPoint() const { return FLastTriggered; }

    // A fixed point at APos.
    virtual TTavolinTriggerPoint* AddTriggerPoint(const std::string& AName, const Fw::TPoint3D& APos,
                                                  float ATolerance, float ADistance);
    // A point riding on ACtrl at the offset AOfs.
    virtual TTavolinTriggerPoint* AddTriggerPoint(const std::string& AName, Fw::TControl3D* ACtrl,
                                                  const Fw::TPoint3D& AOfs, float ATolerance, float ADistance);
    // Deletes the first point of that name (nothing when none has it).
    virtual void RemoveTriggerPoint(const std::string& AName);
    virtual void ClearTriggerPoints();
    // The closest triggered point for the viewer; raises the events (see the
    // module's description). False with no point found.
    virtual bool ClosestTriggerPoint(const Fw::TPoint3D& AViewPos, const Fw::TPoint3D& AViewDir,
                                     TTavolinTriggerPoint*& APoint, float& ADistance);

    static void RegisterClass();

private:
    friend class TTavolinTriggerPoint;
    friend class TTavolinTriggerPointCollection;
    void PointGone(TTavolinTriggerPoint* APoint);

    bool FEnabled = true;
    Fw::TObjectPtr<TTavolinTriggerPointCollection> FItems;
    Fw::TComponentRef<Fw::TControl3D, "RelatedControl"> FRelatedControl{this};
    TTavolinTriggerPoint* FLastTriggered = nullptr;
};

namespace ControllerInputTriggerPoints {
// Registers the three classes for form streaming; Finalize removes them.
void Initialize();
void Finalize();
}  // namespace ControllerInputTriggerPoints

}  // namespace Tavolin
