#pragma once
// The base of every engine scene object (TTavolinControl), the routines that
// work on any framework 3D control, the component searches and the text-form
// readers and writers of stored properties.
//
// An engine object has a second, engine-side name (QualifiedName) under which
// its engine parent registers it in its Controls dictionary; the deep searches
// run over those dictionaries. The viewport draws every object from one flat
// list, so an engine object never draws its children itself.
//
// The base box (GetBoundingBox) is in the object's own coordinates; only
// GetAbsoluteBoundingBox applies the absolute matrix, and that is the box the
// viewport's culling tests.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/controls3d/Controls3D.h"
#include "framework/core/Classes.h"
#include "framework/math/Types.h"
#include "framework/math/Types3D.h"
#include "framework/rtl/Generics.h"
#include "lib/context/Tavolin.Context.Memory.h"
#include "lib/context/Tavolin.Context.Types.h"
#include "lib/utils/Tavolin.Utils.Matrices.h"

namespace Tavolin {

class TCustomDef;
class TTavolinControl;
class TTavolinDuplicator;

// The fix-up after a deep copy; the duplicator calls it on every copied
// component that supports it.
class IDuplicatable {
public:
    static constexpr const char* IID = "{09D31EEA-C3FD-483A-9081-DE2DFBC790BC}";
    virtual ~IDuplicatable() = default;
    virtual void DoDuplicate(Fw::TComponent* ASource, TTavolinDuplicator* ADuplicator) = 0;
};

// Named child controls: exact (case-sensitive) keys, not owning, in the
// order they were registered. Asked by control (its keys, whether it has
// one), a registry of more than a few keys indexes each control's keys and
// keeps the index from then on, so that a control leaves it in constant
// time, however many are there; one only added to and asked by name makes
// no index.
class TTavolinControls : public Fw::TDictionary<std::string, TTavolinControl*> {
    using TBase = Fw::TDictionary<std::string, TTavolinControl*>;

public:
    TTavolinControls() = default;
    TTavolinControls(const TTavolinControls&) = delete;
    TTavolinControls& operator=(const TTavolinControls&) = delete;
    ~TTavolinControls() override;
    // A key changes its control only by leaving and being added again.
    void AddOrSetValue(const std::string&, TTavolinControl*) = delete;
    void SetItem(const std::string&, TTavolinControl*) = delete;

    // Whether AControl has a key here.
    bool Holds(const TTavolinControl* AControl) const;
    // The keys registered for AControl, in the registry's order.
    std::vector<std::string> KeysOf(const TTavolinControl* AControl) const;
    // The first of them; "" when none.
    std::string FirstKeyOf(const TTavolinControl* AControl) const;

protected:
    void KeyNotify(const std::string& AKey, Fw::TCollectionNotification AAction) override;
    void ValueNotify(TTavolinControl* const& AValue, Fw::TCollectionNotification AAction) override;

private:
    // A control's keys (the strings held by the registry's entries) in the
    // order they were added: the first one, then any others.
    struct TKeys {
        const std::string* First = nullptr;
        std::vector<const std::string*> More;
    };
    using TIndex = std::unordered_map<const TTavolinControl*, TKeys>;
    // The keys are looked for along the list up to this many.
    static constexpr int ListedKeys = 8;
    // The index, made when first asked for (null before).
    const TIndex* Index() const;
    mutable std::unique_ptr<TIndex> FKeysOf;
    // The key of the entry being added or removed: the dictionary tells of
    // an entry's key just before its value.
    const std::string* FNotifiedKey = nullptr;
};
// Controls found by a deep search: False for a key match, True for a mesh
// matched by its referenced name.
using TTavolinControlMatches = Fw::TDictionary<Fw::TComponent*, bool>;

class TTavolinControl : public Fw::TControl3D, public IDuplicatable {
    FW_CLASS(TTavolinControl, Fw::TControl3D)
public:
    explicit TTavolinControl(Fw::TComponent* AOwner);
    ~TTavolinControl() override;
    void BeforeDestruction() override;

    // --- names and the child registry
    const std::string& QualifiedName() const { return FQualifiedName; }
    // Registers this object in its engine parent under AValue (dropping its
    // previous key there). A key the parent already holds for another
    // control raises "control \"%s\" already exists in %s" and leaves the
    // name and both keys as they were. Setting the current name again
    // changes nothing.
    void SetQualifiedName(const std::string& AValue);
    const TTavolinControls& Controls() const { return FControls; }
    TCustomDef* Def() const { return FDef; }
    void SetDef(TCustomDef* AValue) { FDef = AValue; }
    bool FrustumCullingCheck() const { return FFrustumCullingCheck; }
    // A registered object that moves to another parent leaves the old
    // parent's registry.
    void SetParent(Fw::TFmxObject* AValue) override;

    virtual void SetFrustumCullingCheck(bool AValue);
    // Called after every parent change and every resize.
    virtual void DoParentChanged(Fw::TFmxObject* AParent);
    // Rebuilds the named-child registry of a copy from its source's.
    void DoDuplicate(Fw::TComponent* ASource, TTavolinDuplicator* ADuplicator) override;
    // Build the object from a definition, and write it into one. The base
    // raises EAbstractError.
    virtual void LoadFromDefinition(TCustomDef* ADef);
    virtual void StoreToDefinition(TCustomDef* ADef);
    // The first key registered for AControl; "" when none.
    virtual std::string GetControlName(TTavolinControl* AControl) const;
    virtual void AddControl(const std::string& AName, TTavolinControl* AControl);
    virtual void RemoveControl(const std::string& AName);
    virtual void RemoveControl(TTavolinControl* AControl);
    // Moves AControl's key (when registered) to ANewOwner's registry, then
    // makes ANewOwner its owner and parent.
    virtual void MoveControlTo(TTavolinControl* AControl, TTavolinControl* ANewOwner);
    // Depth-first over the registries, first hit wins.
    virtual Fw::TComponent* FindControlByDeepSearch(const std::string& AName);
    virtual Fw::TComponent* FindControlByDefDeepSearch(const TCustomDef* ADef);
    // Every registered control whose key is AName (value False) or that is a
    // mesh referenced by AName (value True), depth-first.
    virtual void FindControlsByDeepSearch(const std::string& AName, TTavolinControlMatches* AResult);
    // Whether the object is referenced by AName besides its key: a mesh by
    // its ReferencedName. The base answers false.
    virtual bool IsReferencedAs(const std::string& AName) const;
    // The box of the object's own geometry in its own coordinates: the base
    // gives (+-Width/2, +-Height/2, +-Depth/2) about the origin.
    virtual Fw::TBoundingBox GetBoundingBox();
    // GetBoundingBox transformed by the absolute matrix.
    virtual Fw::TBoundingBox GetAbsoluteBoundingBox();
    // GetBoundingBox placed by the absolute matrix.
    void AddDrawnBoxes(std::vector<Fw::TPlacedBox>& ABoxes) override;

    // A deep copy's constructor made ADef, which the copy's shared definition
    // has just replaced: the control frees it when it owns it. The base does
    // nothing.
    virtual void DropReplacedDefinition(TCustomDef* ADef);

    // A proxy of this object owned by AOwner (AAsProxy), or a deep copy made
    // by the installed duplicator (materials shared).
    Fw::TComponent* Duplicate(Fw::TComponent* AOwner, bool AAsProxy);
    // Frees every owned component except those of the given classes (or
    // derived from them), those being freed already and those whose freeing
    // would free AKept.
    void DestroyComponentsButIgnoreClass(const std::vector<Fw::TClass>& AClasses,
                                         const Fw::TComponent* AKept = nullptr);

    // The deep copy behind Duplicate (AAsProxy False): installed by the
    // duplication module. Returns the previous one.
    using TDuplicateProc = std::function<Fw::TComponent*(TTavolinControl* ASource, Fw::TComponent* AOwner)>;
    static TDuplicateProc SetDuplicateProc(TDuplicateProc AProc);
    // The copy a duplicator made of ASource, or null; installed by the
    // duplication module.
    using TDuplicateLookup = std::function<Fw::TObject*(TTavolinDuplicator* ADuplicator, Fw::TObject* ASource)>;
    static TDuplicateLookup SetDuplicateLookup(TDuplicateLookup AProc);

    static void RegisterClass();

protected:
    friend class TTavolinDuplicator;
    // Asks the processor for the blocks besides the object itself that a deep
    // copy of it reads and its destructor reads again (its definition, ...):
    // a hint for a tree larger than the cache, which changes nothing.
    virtual void FetchPartsAhead() const;

    void DoSetName(const std::string& ANewName) override;
    void ParentChanged() override;
    void ChildDeleting(Fw::TFmxObject* AChild) override;
    void Render() override;
    void RenderChildren() override {}
    void Resize3D() override;

    std::string FQualifiedName;
    TTavolinControls FControls;
    TCustomDef* FDef = nullptr;
    bool FFrustumCullingCheck = true;

private:
    bool NameIsFree(const std::string& AName) const;

    // Set once the control has left its parent's registry on its way out.
    bool FLeftRegistry = false;
};

// Asks the processor for ABytes of a heap block (a hint, which changes
// nothing; null asks for nothing).
void FetchBlockAhead(const void* ABlock, std::size_t ABytes);

// ---------------------------------------------------------------------------
// Definitions that a control owns and its deep copies share: the last of them
// to let go frees the definition.

// One more control shares ADef.
void ShareDefinition(TCustomDef* ADef);
// One control lets go of ADef: true when no other control shares it any
// more (the caller frees it).
bool UnshareDefinition(TCustomDef* ADef);

// ---------------------------------------------------------------------------
// Routines on any framework 3D control.

Fw::TQuaternion3D GetQuaternion(Fw::TControl3D* AControl);
// The rotation becomes AValue, the angles follow without events, and the
// local matrix is rebuilt from Scale, the rotation and Position.
void SetQuaternion(Fw::TControl3D* AControl, const Fw::TQuaternion3D& AValue);
// local = scaling (unless Scale is 1 within 1e-4) x rotation x translation
// (unless Position is 0 within 1e-3); RotationAngle and RotationCenter are
// not read.
void RebuildLocalMatrix(Fw::TControl3D* AControl);
// The local matrix becomes AMatrix unchanged; the parts asked for are taken
// from it without events (no rotation: identity, angles zero).
void AssignLocalMatrix(Fw::TControl3D* AControl, const Fw::TMatrix3D& AMatrix, bool ATakePosition, bool ATakeScale,
                       bool ATakeRotation, bool ARepaint);
// The framework's hit test with the pick ray and hit point handed back.
Fw::TControl3D* ObjectAtPointWithRay(Fw::TControl3D* AControl, const Fw::TPointF& AScreenPoint,
                                     Fw::TVector3D& ARayPos, Fw::TVector3D& ARayDir, Fw::TPoint3D& AIntersection);
void ClearRenderingList(Fw::TControl3D* AControl);
// The framework's own matrix-changed step.
void CallMatrixChanged(Fw::TControl3D* AControl);

// ---------------------------------------------------------------------------
// Freeing.

// Whether freeing AFrom frees ATarget too: ATarget is AFrom, or it is owned
// or parented below it (through owners and parents alike). False for null.
bool FreeingReaches(const Fw::TComponent* AFrom, const Fw::TComponent* ATarget);

// ---------------------------------------------------------------------------
// Searches.

using TComponentSearchFunc = std::function<bool(Fw::TComponent*)>;

// The nearest viewport above AObj ("Tavolin.Viewport.TTavolinViewport"), or
// null (also while no viewport class is registered).
Fw::TFmxObject* FindViewport(Fw::TFmxObject* AObj);
// The last object of AObj's parent chain; null without a parent.
Fw::TFmxObject* FindTopOwner(Fw::TFmxObject* AObj);
// From AObj's parent (or, without one, its owner when that is a framework
// object) up the parent chain: the first of AClass or derived. Never AObj.
Fw::TFmxObject* FindComponentUpwards(Fw::TFmxObject* AObj, Fw::TClass AClass);
// The same with the class found by its unit-qualified name; null when the
// registry does not hold it.
Fw::TFmxObject* FindComponentUpwards(Fw::TFmxObject* AObj, std::string_view AQualifiedName);
// Depth-first over the owned components, AComp first.
Fw::TComponent* FindComponentDeepSearch(Fw::TComponent* AComp, const std::string& AName);
Fw::TComponent* FindComponentDeepSearchByClass(Fw::TComponent* AComp, Fw::TClass AClass);
Fw::TComponent* FindComponentDeepSearchByFilter(Fw::TComponent* AComp, const TComponentSearchFunc& ACallback);
void FindAllComponentsByClass(Fw::TComponent* AComp, Fw::TClass AClass, std::vector<Fw::TComponent*>& AReturn);
// "<indent>name (class)\r\n" per component, the indent doubled per level.
std::string LogComponentHierarchy(Fw::TComponent* AComp, const std::string& AIndent);
void EnableDesigning(Fw::TComponent* AComp);
void DisableDesigning(Fw::TComponent* AComp);

// ---------------------------------------------------------------------------
// Text-form stored properties: "(" values separated by "," ")". A reader
// stores each value as it parses it and stops silently at the first that
// does not parse.

void ReadPointField(Fw::TReader& AReader, Fw::TPoint& AValue);
void WritePointField(const Fw::TPoint& AValue, Fw::TWriter& AWriter);
void ReadPointFField(Fw::TReader& AReader, Fw::TPointF& AValue);
void WritePointFField(const Fw::TPointF& AValue, Fw::TWriter& AWriter);
void ReadPoint3DField(Fw::TReader& AReader, Fw::TPoint3D& AValue);
void WritePoint3DField(const Fw::TPoint3D& AValue, Fw::TWriter& AWriter);
void ReadSize3DField(Fw::TReader& AReader, TSize3D& AValue);
void WriteSize3DField(const TSize3D& AValue, Fw::TWriter& AWriter);
void ReadVector3DField(Fw::TReader& AReader, Fw::TVector3D& AValue);
void WriteVector3DField(const Fw::TVector3D& AValue, Fw::TWriter& AWriter);
void ReadQuaternionField(Fw::TReader& AReader, Fw::TQuaternion3D& AValue);
void WriteQuaternionField(const Fw::TQuaternion3D& AValue, Fw::TWriter& AWriter);
void ReadAlphaColorFField(Fw::TReader& AReader, Fw::TAlphaColorF& AValue);
void WriteAlphaColorFField(const Fw::TAlphaColorF& AValue, Fw::TWriter& AWriter);
void ReadPlaneFField(Fw::TReader& AReader, TPlaneF& AValue);
void WritePlaneFField(const TPlaneF& AValue, Fw::TWriter& AWriter);

// The same on text, for callers without a stream.
namespace TextForm {
// Splits the text into its values (the part before "(" is dropped).
std::vector<std::string> Tokens(std::string_view AText);
// Stores parsed values through ASetters in order; stops at the first value
// that does not parse or that its setter refuses (answers false). Returns how
// many were stored.
int ReadFloats(std::string_view AText, const std::vector<std::function<bool(double)>>& ASetters);
std::string WriteFloats(const std::vector<double>& AValues);
}  // namespace TextForm

namespace Control {
void Initialize();
void Finalize();
}  // namespace Control

}  // namespace Tavolin
