/*
 * Provides small persistent objects whose activity leaves traces a test can compare afterwards:
 * change counters, and lists of notifications, updates and clicks in order of arrival. A node
 * holds two positions and a collection, and its setters copy content into those held objects
 * rather than swapping pointers, so handlers attached to them stay in place. The collection
 * records what it is told about its items, and the form records the senders its click methods
 * receive. The records hold raw pointers and own nothing, so an entry can outlive the object it
 * names.
 */
#pragma once
// Small classes the object-model tests build on.

#include <string>
#include <vector>

#include "framework/core/ClassBuilder.h"
#include "framework/core/FmxObject.h"

namespace CoreTest {

struct TVec3 {
    float X, Y, Z;
    // Compares the three floats exactly, with no tolerance, so a vector holding a NaN is not even
    // equal to itself.
    friend bool operator==(const TVec3&, const TVec3&) = default;
};

enum class TTestMode { tmNone, tmFast, tmSlow };
enum class TTestShade { Light, Dark, Darker };  // no names registered: stored by ordinal
using TTestModes = Fw::TSet<TTestMode>;

// A persistent sub-object with change notification (like a 3D position).
class TTestPosition : public Fw::TPersistent {
    FW_CLASS(TTestPosition, Fw::TPersistent)
public:
    TTestPosition() = default;
    // Starts at ADefault, which is not stored.
    explicit TTestPosition(const TVec3& ADefault) : FPoint(ADefault), FDefault(ADefault) {}
    // The value given at construction, or (0, 0, 0). Neither the setters nor Assign alter it, so
    // comparing it with Point() shows whether the position has moved from its start.
    TVec3 DefaultValue() const { return FDefault; }
    float X() const { return FPoint.X; }
    float Y() const { return FPoint.Y; }
    float Z() const { return FPoint.Z; }
    void SetX(float v) { FPoint.X = v; Changed(); }
    void SetY(float v) { FPoint.Y = v; Changed(); }
    void SetZ(float v) { FPoint.Z = v; Changed(); }
    TVec3 Point() const { return FPoint; }
    void SetPoint(const TVec3& v) { FPoint = v; Changed(); }
    // Copies only the point and leaves this object's default alone. Going through SetPoint makes
    // it one change, where three coordinate setters would count three. A null or foreign source
    // fails the cast and goes to the base class.
    void Assign(Fw::TPersistent* ASource) override {
        if (auto* p = dynamic_cast<TTestPosition*>(ASource)) {
            SetPoint(p->FPoint);
            return;
        }
        Fw::TPersistent::Assign(ASource);
    }
    Fw::TNotifyEvent OnChange;
    int Changes = 0;
    static void RegisterClass();

private:
    // Runs even when the new value equals the old one. The count rises before the event, so a
    // handler already sees its own change included in Changes.
    void Changed() {
        ++Changes;
        OnChange(this);
    }
    TVec3 FPoint{0, 0, 0};
    TVec3 FDefault{0, 0, 0};
};

class TTestItem : public Fw::TCollectionItem {
    FW_CLASS(TTestItem, Fw::TCollectionItem)
public:
    explicit TTestItem(Fw::TCollection* ACollection) : Fw::TCollectionItem(ACollection) {}
    // An empty caption counts as no caption, and the base class then supplies the name.
    std::string GetDisplayName() const override { return FCaption.empty() ? inherited::GetDisplayName() : FCaption; }
    void SetDisplayName(const std::string& v) override { FCaption = v; Changed(false); }
    // Writes the fields directly, so unlike SetCaption it does not call Changed itself. Target is
    // not copied and keeps its old value.
    void Assign(Fw::TPersistent* ASource) override {
        if (auto* s = dynamic_cast<TTestItem*>(ASource)) {
            FCaption = s->FCaption;
            Weight = s->Weight;
            return;
        }
        Fw::TCollectionItem::Assign(ASource);
    }
    std::string Caption() const { return FCaption; }
    void SetCaption(const std::string& v) { SetDisplayName(v); }
    double Weight = 1.0;
    Fw::TComponent* Target = nullptr;  // a reference, set after a form is read
    static void RegisterClass();

private:
    std::string FCaption;
};

class TTestCollection : public Fw::TOwnedCollection {
    FW_CLASS(TTestCollection, Fw::TOwnedCollection)
public:
    explicit TTestCollection(Fw::TPersistent* AOwner) : Fw::TOwnedCollection(AOwner, TTestItem::ClassInfo()) {}
    void Update(Fw::TCollectionItem* AItem) override { Updates.push_back(AItem); }
    void Notify(Fw::TCollectionItem* AItem, Fw::TCollectionNotification AAction) override {
        Notes.push_back({AItem, AAction});
        // While a base constructor runs, the object is not yet a TTestItem and the cast gives
        // null. An item announced that early is therefore recorded as false.
        if (AAction == Fw::TCollectionNotification::cnAdded)
            AddedWhole.push_back(dynamic_cast<TTestItem*>(AItem) != nullptr);
    }
    std::vector<bool> AddedWhole;  // the item was fully made when announced
    std::vector<Fw::TCollectionItem*> Updates;
    std::vector<std::pair<Fw::TCollectionItem*, Fw::TCollectionNotification>> Notes;
};

// A framework object with the kinds of published properties forms hold.
class TTestNode : public Fw::TFmxObject {
    FW_CLASS(TTestNode, Fw::TFmxObject)
public:
    explicit TTestNode(Fw::TComponent* AOwner);
    ~TTestNode() override;
    void Notification(Fw::TComponent* AComponent, Fw::TOperation AOperation) override;
    void Loaded() override;

    TTestPosition* Position() const { return FPosition.get(); }
    // The held position stays the same object, so pointers from Position() remain valid and its
    // OnChange fires for the new point.
    void SetPosition(TTestPosition* v) { FPosition->Assign(v); }
    TTestPosition* Scale() const { return FScale.get(); }  // starts at (1, 1, 1)
    TTestCollection* Items() const { return FItems.get(); }
    void SetItems(TTestCollection* v) { FItems->Assign(v); }
    TTestNode* Link() const { return FLink; }
    void SetLink(TTestNode* v);
    float Opacity = 1.0f;
    int Count = 0;
    std::int64_t Big = 0;
    bool Visible = true;
    std::string Caption;
    TTestMode Mode = TTestMode::tmNone;
    TTestModes Modes;
    TTestShade Shade = TTestShade::Light;
    Fw::TNotifyEvent OnClick;
    std::vector<std::string> Log;  // what happened, in order
    std::string Blob;              // a binary defined property
    std::vector<int> Numbers;      // a defined property written as a list
    static void RegisterClass();
    void DefineProperties(Fw::TFiler& AFiler) override;

private:
    Fw::TObjectPtr<TTestPosition> FPosition;
    Fw::TObjectPtr<TTestPosition> FScale;
    Fw::TObjectPtr<TTestCollection> FItems;
    TTestNode* FLink = nullptr;
};

// A form: the root of stored descriptions, with a method table.
class TTestForm : public Fw::TFmxObject {
    FW_CLASS(TTestForm, Fw::TFmxObject)
public:
    explicit TTestForm(Fw::TComponent* AOwner) : Fw::TFmxObject(AOwner) {}
    void NodeClick(Fw::TObject* Sender) { Clicks.push_back(Sender); }
    // Adds a null after the sender, so a test can tell which handler ran: NodeClick leaves one
    // entry, this one two.
    void OtherClick(Fw::TObject* Sender) { Clicks.push_back(Sender); Clicks.push_back(nullptr); }
    std::vector<Fw::TObject*> Clicks;
    static void RegisterClass();
};

void RegisterTestClasses();
void UnregisterTestClasses();

}  // namespace CoreTest
