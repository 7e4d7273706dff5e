#pragma once
// Deep duplication: a component is copied with every component it owns,
// field by field from each class's described fields, and the references
// between the copies are repaired afterwards: a reference to a copied object
// is redirected to its copy, a reference outside the copied tree keeps what
// the copy's constructor made, and the parent-child structure of the 3D
// objects is rebuilt on the copies. An owned part that is made on first use
// (an object field that also has CopyValue) is made on the copy only when
// the source holds one. Each copy then gets its fix-up
// (IDuplicatable.DoDuplicate). An event bound to a copied object is re-bound
// to that object's copy.
//
// Main thread only. A duplicator serves one duplication; used again, it keeps
// its maps and copies nothing twice.

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "framework/core/Classes.h"
#include "framework/rtl/Generics.h"
#include "framework/rtl/Value.h"

namespace Tavolin {

class TTavolinDuplicator;

enum class TDuplicationFlag : std::uint8_t { dfAsReference, dfIgnoreMaterials };
using TDuplicationFlags = Fw::TSet<TDuplicationFlag>;

struct TTavolinLateResolveEntry {
    Fw::TObject* Source = nullptr;           // what the source's field pointed to
    const Fw::TFieldInfo* Field = nullptr;   // the field
    Fw::TObject* Ref = nullptr;              // the copy whose field waits
};

using TOnTavolinDuplicate =
    std::function<void(Fw::TComponent* ASource, Fw::TComponent* AClone, TTavolinDuplicator* ADuplicator)>;

class TTavolinDuplicator : public Fw::TObject {
    FW_CLASS(TTavolinDuplicator, Fw::TObject)
public:
    TTavolinDuplicator();
    ~TTavolinDuplicator() override;

    std::vector<Fw::TClass>& IgnoreClasses() { return FIgnoreClasses; }
    // Every source and its copy, in the order they were mapped.
    const Fw::TDictionary<Fw::TObject*, Fw::TObject*>& ObjectMap() const;
    const Fw::TDictionary<Fw::TObject*, Fw::TObject*>& ResolveParent() const { return FResolveParent; }
    const TOnTavolinDuplicate& OnDuplicate() const { return FOnDuplicate; }
    void SetOnDuplicate(TOnTavolinDuplicate AValue) { FOnDuplicate = std::move(AValue); }

    // The copy of AObj owned by AOwner, or AObj itself when its class is
    // ignored; null when a handler run meanwhile freed it.
    Fw::TComponent* Duplicate(Fw::TComponent* AObj, Fw::TComponent* AOwner, TDuplicationFlags AFlags);
    bool ClassIgnored(Fw::TClass AClass) const;
    // A source mapped twice raises the dictionary's duplicate error; then
    // waiting references are patched.
    void AddObjectMap(Fw::TObject* ASource, Fw::TObject* AClone);
    void AddLateResolve(Fw::TObject* ASource, const Fw::TFieldInfo* AField, Fw::TObject* AClone);
    void RunLateResolve();
    // The copy made of ASource, or null.
    Fw::TObject* FindCopy(Fw::TObject* ASource) const;

    static void DefaultOnDuplicate(Fw::TComponent* ASource, Fw::TComponent* AClone, TTavolinDuplicator* ADuplicator);

    static void RegisterClass();

private:
    // Gives the copies their parents' copies where the parents were copied
    // after them.
    void ResolveParents();
    // A field as a copy treats it, worked out once per class.
    enum class TFieldRole : std::uint8_t { Skip, Definition, Object, DynArray, Event, Value, ValueDefinition };
    struct TFieldStep {
        const Fw::TFieldInfo* Field;
        TFieldRole Role;
        // An owned part the copy's constructor made takes the source's by
        // Assign (unless the field class is ignored).
        bool Assignable;
    };
    struct TClassSteps {
        Fw::TClass Class;
        // The class is a framework object's, a 3D control's, an engine
        // object's (TTavolinControl), or derived.
        bool FmxObject;
        bool Control3D;
        bool EngineControl;
        std::vector<TFieldStep> Steps;
    };
    const TClassSteps& ClassStepsOf(Fw::TClass AClass);
    const std::vector<TFieldStep>& StepsOf(Fw::TClass AClass);
    // The blocks ASource points to that its copy reads (a hint).
    void FetchPartsAhead(Fw::TComponent* ASource);

    // The copies made, by source: open addressing over a power-of-two table,
    // one probe run per lookup; the sources in the order they were mapped.
    class TCopyIndex {
    public:
        Fw::TObject* Find(Fw::TObject* ASource) const;
        bool Contains(Fw::TObject* ASource) const;
        // False when ASource is mapped already.
        bool Add(Fw::TObject* ASource, Fw::TObject* AClone);
        const std::vector<std::pair<Fw::TObject*, Fw::TObject*>>& InOrder() const { return FOrder; }

    private:
        struct TSlot {
            Fw::TObject* Source = nullptr;
            Fw::TObject* Copy = nullptr;
        };
        std::size_t SlotOf(Fw::TObject* ASource) const;
        void Grow();
        std::vector<TSlot> FSlots;
        std::vector<std::pair<Fw::TObject*, Fw::TObject*>> FOrder;
        bool FHasNull = false;
        Fw::TObject* FNullCopy = nullptr;
    };

    Fw::TComponent* RawDuplicate(Fw::TComponent* ASource, Fw::TComponent* AOwner);
    void DuplicateChildren(Fw::TComponent* ASource, Fw::TComponent* AClone);
    bool FindConstructedCounterpart(Fw::TComponent* AClone, Fw::TComponent* ASource, Fw::TComponent* AChild);
    void CopyFields(Fw::TObject* AClone, Fw::TObject* ASource);

    std::vector<Fw::TClass> FIgnoreClasses;
    TCopyIndex FCopies;
    // ObjectMap's view of FCopies, brought up to date when asked for.
    mutable Fw::TDictionary<Fw::TObject*, Fw::TObject*> FObjectMap;
    std::vector<TClassSteps> FClassSteps;
    Fw::TDictionary<Fw::TObject*, Fw::TObject*> FResolveParent;
    // References waiting for a copy, by the object they wait for; each
    // carries the order in which it was added, and a run patches in that
    // order. FReady holds those whose object was copied before they were
    // added, FMapped the objects copied since the last run.
    struct TWaiting {
        std::size_t Order = 0;
        TTavolinLateResolveEntry Entry;
    };
    std::unordered_map<Fw::TObject*, std::vector<TWaiting>> FLateResolve;
    std::vector<TWaiting> FReady;
    std::vector<Fw::TObject*> FMapped;
    std::size_t FLateResolveCount = 0;
    TOnTavolinDuplicate FOnDuplicate;
};

// AComponent itself when its class is exactly AClass, else the first such
// component owned below it (depth-first); null when none.
Fw::TComponent* FindComponentByExactClass(Fw::TComponent* AComponent, Fw::TClass AClass);

namespace UtilsDuplication {
// Installs the deep copy behind TTavolinControl.Duplicate.
void Initialize();
void Finalize();
}  // namespace UtilsDuplication

}  // namespace Tavolin
