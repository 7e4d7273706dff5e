#pragma once
// TPersistent, TComponent and owned collections.
//
// Ownership: a component is created with its owner (new T(owner) or
// Fw::Create<T>(owner)) and the owner frees what it owns, last first.
// Free() runs the destruction protocol while the whole object is alive:
//   1. csDestroying is set on the component, and so holds for everything it
//      owns (a component is destroying while any of its owners is; one a
//      handler takes out of it, or moves to another owner, is not);
//   2. (framework objects) it leaves its parent and frees its children;
//   3. every component linked by FreeNotification gets Notification(this, opRemove);
//   4. the owned components are freed, last first;
//   5. it leaves its owner (the owner and the owner's components are notified;
//      while the owner is itself being destroyed, only when the component is
//      linked by FreeNotification, as when the owner frees it);
//   6. what handlers gave it while it was told it goes is let go of: it
//      leaves an owner it was given, the components made in it are freed,
//      and the components linked with it meanwhile are told it goes.
// A derived class that must tear down while its children and owned
// components still exist overrides BeforeDestruction() and calls the
// inherited one last. A plain `delete` runs the same steps for the base
// classes only.
//
// Freeing while calls hold it: a framework call that runs handlers and reads
// a component afterwards holds it (TComponent::THold) from before the first
// handler until it has read it for the last time, and so does a walk over a
// component's parts: the calls of this file (a move, a removal, freeing the
// owned components, a component joining its owner, the second phase of
// creation) hold what they read themselves, whoever calls them; a call
// that can reach no handler (nothing in the tree told has a Notification of
// its own) opens none. A component freed while a hold on it, on a
// component under it (owned by it or a child of it, at any depth), or a
// walk over its parts is open on the thread leaves at once everything that
// finds, lists or names it (Withdraw: its owner's list and name lookup, the
// global names, its parent; linked components are told it goes), and is
// freed when the last such hold closes. A component nothing holds is freed
// at once. A Free of a component whose free is already running or waiting
// does nothing more.
//
// Two frees cannot be allowed, and raise EComponentError at the Free,
// before anything is freed: a free of a component while it joins its owner
// in its constructor (by a handler told of the insertion), or of anything
// it lies under meanwhile (its owners, their parents, an owner its owner is
// moving to). A component that a handler of its AfterConstruction freed (a
// form's OnCreate) is not answered by Fw::Create or a class factory: they
// raise EComponentError naming its class once it is gone.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "framework/rtl/Generics.h"
#include "framework/rtl/IndexedList.h"
#include "framework/core/Events.h"
#include "framework/core/RTTI.h"

namespace Fw {

class TStream;
class TReader;
class TWriter;
class TComponent;
class TCollection;
class TComponentRefBase;

FW_DECLARE_EXCEPTION(EComponentError, Exception)

// ---------------------------------------------------------------------------
// Filer: the part of form streaming DefineProperties sees.

class TFiler {
public:
    using TReaderProc = std::function<void(TReader&)>;
    using TWriterProc = std::function<void(TWriter&)>;
    using TStreamProc = std::function<void(TStream&)>;

    virtual ~TFiler() = default;
    // A stored property the component reads and writes itself, stored
    // after the published ones; AHasData says whether the writer writes it.
    virtual void DefineProperty(const std::string& AName, TReaderProc AReadData, TWriterProc AWriteData,
                                bool AHasData) = 0;
    // A stored property of raw bytes.
    virtual void DefineBinaryProperty(const std::string& AName, TStreamProc AReadData, TStreamProc AWriteData,
                                      bool AHasData) = 0;
};

// ---------------------------------------------------------------------------

class TPersistent : public TObject {
    FW_CLASS(TPersistent, TObject)
public:
    TPersistent() = default;
    // Tells the listeners of this thread (a form being read) that the object is gone.
    ~TPersistent() override;
    // Copies ASource into this object. The base asks ASource->AssignTo(this);
    // raises EConvertError "Cannot assign a %s to a %s" when nobody can.
    virtual void Assign(TPersistent* ASource);
    // The object this one belongs to (a collection's owner, an item's collection).
    virtual TPersistent* GetOwner() const { return nullptr; }
    virtual std::string GetNamePath() const;

    // Stored properties besides the published ones (form streaming).
    virtual void DefineProperties(TFiler& AFiler);

protected:
    virtual void AssignTo(TPersistent* ADest);
    [[noreturn]] void AssignError(TPersistent* ASource);
};

// Something that must hear of every persistent object freed on its thread
// while it listens (a form reader holding links to objects it has read).
class TPersistentListener {
public:
    virtual ~TPersistentListener() = default;
    virtual void PersistentFreed(TPersistent* AObject) = 0;
};
void AddPersistentListener(TPersistentListener* AListener);
void RemovePersistentListener(TPersistentListener* AListener);

// ---------------------------------------------------------------------------

enum class TComponentStateItem {
    csLoading, csReading, csWriting, csDestroying, csDesigning, csAncestor, csUpdating, csFixups,
    csFreeNotification, csInline, csDesignInstance
};
using TComponentState = TSet<TComponentStateItem>;

enum class TComponentStyleItem { csInheritable, csCheckPropAvail, csSubComponent, csTransient };
using TComponentStyle = TSet<TComponentStyleItem>;

enum class TOperation { opInsert, opRemove };

// The components one component is linked with by FreeNotification, in the
// order the links were made. A component linked with many (a material
// source every mesh of a large model uses) finds and drops each link in
// constant time: a long list is indexed, and a dropped link leaves a gap
// until the gaps are half the list.
class TFreeNotifyLinks {
public:
    TFreeNotifyLinks();
    ~TFreeNotifyLinks();
    TFreeNotifyLinks(const TFreeNotifyLinks&) = delete;
    TFreeNotifyLinks& operator=(const TFreeNotifyLinks&) = delete;

    std::size_t Count() const;
    bool Empty() const { return FItems.empty(); }
    bool Contains(const TComponent* AComponent) const;
    // Appends AComponent (not yet linked).
    void Add(TComponent* AComponent);
    // Drops the link; false when there was none.
    bool Remove(const TComponent* AComponent);
    // Drops and answers the last link made (null when there is none).
    TComponent* PopBack();
    // The links in the order they were made, null where one was dropped.
    const std::vector<TComponent*>& Items() const { return FItems; }

private:
    struct TIndex;
    void DropTrailingGaps();
    void Compact();

    // Null where a link was dropped while the list is indexed.
    std::vector<TComponent*> FItems;
    std::unique_ptr<TIndex> FIndex;
};

class TComponent : public TPersistent {
    FW_CLASS(TComponent, TPersistent)
    // Where a component is in its owner's list.
    struct TOwnerPlace {
        static std::size_t& Of(TComponent* AComponent) { return AComponent->FOwnerPlace; }
    };

public:
    // An owner's components in order; one leaves from anywhere in constant time.
    using TComponentList = TIndexedList<TComponent*, TOwnerPlace>;

    explicit TComponent(TComponent* AOwner);
    ~TComponent() override;
    void BeforeDestruction() override;

    const std::string& Name() const { return FName; }
    // Validates AName (identifier, unique among the owner's components) and renames.
    void SetName(const std::string& AName) { DoSetName(AName); }
    TComponent* Owner() const { return FOwner; }
    TPersistent* GetOwner() const override { return FOwner; }
    std::string GetNamePath() const override { return FName; }

    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int AIndex) const;
    const TComponentList& ComponentList() const { return FComponents; }
    // The index in the owner's list; -1 without owner.
    int ComponentIndex() const;
    // An owned component by name (case-insensitive), or null; an owner of
    // many components keeps them indexed by name.
    TComponent* FindComponent(std::string_view AName) const;
    // Takes AComponent from its previous owner and appends it.
    void InsertComponent(TComponent* AComponent);
    void RemoveComponent(TComponent* AComponent);
    // Frees the owned components, last first.
    void DestroyComponents();
    // Sets csDestroying on this component as its destruction starts;
    // everything it owns is destroying from then on too (a component a
    // handler takes out of it meanwhile, to keep it, is not).
    void Destroying();

    // Holds a component through a call that runs handlers and reads it (or
    // what it lies under) afterwards: a Free of the component, or of any
    // component it lies under, waits until the last hold that covers it
    // closes. A walk (AWalk: a call that reads a component's parts, or what
    // it listed of them, across handlers: painting, layout) makes every
    // free on its thread wait until it ends. Closing a hold may free what
    // only it kept: a call reads nothing after its hold closes but what
    // another hold keeps. Holds nest on their thread; opening and closing
    // one allocates nothing. Null holds nothing.
    class THold {
    public:
        explicit THold(TComponent* AComponent, bool AWalk = false) noexcept
            : THold(AComponent, nullptr, AWalk ? TKind::Walk : TKind::Plain) {}
        ~THold() {
            GHolds = FOuter;
            if (FKind != TKind::Plain) {
                if (FKind == TKind::Walk) --GWalks;
                else if (FKind == TKind::Joining) --GJoins;
            }
            if (GAnyWaiting && GWalks == 0) FreeWaiting(FSerial);
        }
        THold(const THold&) = delete;
        THold& operator=(const THold&) = delete;
        // The component was freed while held (it has left its owner, its
        // parent and every list, and goes once the last hold covering it
        // closes), or lies in one freed or being destroyed (it goes with
        // it). A call reads it no further than it must, and runs no more of
        // its handlers.
        bool Gone() const {
            return FComponent != nullptr && (FComponent->Freed() || FComponent->IsDestroying() ||
                                             (GAnyWaiting && FComponent->FreedSince(FSerial)));
        }
        TComponent* Component() const { return FComponent; }
        // The hold opened last on the thread, or null.
        static const THold* Innermost() noexcept { return GHolds; }
        // Holds ANext from here on instead (a walk from a control to its
        // parent): the component held so far is let go of without a free
        // in between, so that ANext, read while it was held, stays.
        void Pass(TComponent* ANext) noexcept { FComponent = ANext; }

    private:
        friend class TComponent;
        // Joining: the component is being made and joins its owner,
        // ASecond (a free of it, or of what it lies under, is refused
        // meanwhile). Moving: the component moves to ASecond. A call reading
        // two components holds both in one hold (ASecond may be null).
        enum class TKind : std::uint8_t { Plain, Walk, Joining, Moving };
        THold(TComponent* AComponent, TComponent* ASecond, TKind AKind) noexcept
            : FComponent(AComponent), FSecond(ASecond), FOuter(GHolds), FSerial(++GHoldSerial), FKind(AKind) {
            GHolds = this;
            if (AKind != TKind::Plain) {
                if (AKind == TKind::Walk) ++GWalks;
                else if (AKind == TKind::Joining) ++GJoins;
            }
        }
        TComponent* FComponent;
        TComponent* FSecond;
        THold* FOuter;
        // Counts the holds opened on the thread.
        std::uint64_t FSerial;
        TKind FKind;
    };
    // Free was called for it: its destruction runs, or it waits (withdrawn
    // from everything) for the holds that cover it to close.
    bool Freed() const { return FFreeState != TFreeState::Live; }
    // What a free that waited for its holds did with an exception its
    // destruction raised (the default writes "<ERROR> " and the message to
    // the debug log). Called inside the catch block; returns the old handler.
    using TFreeErrorHandler = std::function<void()>;
    static TFreeErrorHandler SetFreeErrorHandler(TFreeErrorHandler AHandler);

    // With csDestroying while IsDestroying().
    TComponentState ComponentState() const;
    bool IsLoading() const { return FComponentState.Contains(TComponentStateItem::csLoading); }
    bool IsReading() const { return FComponentState.Contains(TComponentStateItem::csReading); }
    bool IsDesigning() const { return FComponentState.Contains(TComponentStateItem::csDesigning); }
    // csDestroying is set on this component, or one of its owners is being
    // destroyed. Destruction marks the component it starts at; the owned
    // ones ask their owners (only while some component is marked), so that
    // no walk over the whole tree is needed before it is freed.
    bool IsDestroying() const {
        if (FComponentState.Contains(TComponentStateItem::csDestroying)) return true;
        if (GDestroyingTrees.load(std::memory_order_relaxed) == 0) return false;
        for (const TComponent* c = FOwner; c != nullptr; c = c->FOwner)
            if (c->FDestroyingTree) return true;
        return false;
    }
    // Switches the designing state, for the owned components too when AInherit.
    void SetDesigning(bool AValue, bool AInherit = true);
    TComponentStyle ComponentStyle() const { return FComponentStyle; }
    void SetSubComponent(bool AValue);

    std::intptr_t Tag() const { return FTag; }
    void SetTag(std::intptr_t AValue) { FTag = AValue; }
    TObject* TagObject() const { return FTagObject; }
    void SetTagObject(TObject* AValue) { FTagObject = AValue; }

    // AComponent gets Notification(this, opRemove) when this component is
    // freed, and this one when AComponent is freed.
    void FreeNotification(TComponent* AComponent);
    void RemoveFreeNotification(TComponent* AComponent);

    // Parent seen by form streaming (framework objects answer their parent).
    virtual bool HasParent() const { return false; }
    virtual TComponent* GetParentComponent() const { return nullptr; }
    virtual void SetParentComponent(TComponent*) {}
    // The components the form writer writes inside this one.
    virtual void GetChildren(const std::function<void(TComponent*)>& AProc, TComponent* ARoot);

    // Form reading.
    virtual void Loaded();
    void SetComponentStateFlag(TComponentStateItem AFlag, bool AOn);

    // Called on the owner's side for every insertion and removal, and on
    // free-notification partners. The base forwards a removal to every owned
    // component, and an insertion only into the owned trees that hold a
    // component listening for insertions (InsertNotification).
    //
    // A removal reaches the owned components last first: one that joins the
    // list meanwhile is not told (it comes last), one that leaves it before
    // its turn is not told, every other one is told once, whatever the
    // handlers make, free, move or link while they are told. It passes over
    // the owned trees in which every component keeps the base's
    // Notification (for them the base would only drop their links with the
    // component, which are dropped as the walk passes them): an owner of
    // many such components frees them one by one in time linear in their
    // number. Whether a component keeps the base's Notification is told by
    // its class record (a class without FW_CLASS counts as having its own)
    // once the component is whole, made by Fw::Create or a class factory
    // (ConstructorsDone); one made with a plain new is told every removal,
    // its class never being certain (a constructor's virtual calls reach
    // the constructor's class).
    virtual void Notification(TComponent* AComponent, TOperation AOperation);
    // The type of &T::Notification for every class T that keeps the base's
    // (told apart in its class record: TClassFacts).
    using TBaseNotification = void (TComponent::*)(TComponent*, TOperation);

    // Whether this component hears (opInsert) of components inserted anywhere
    // in its owner's tree, not only into itself. Off by default: a tree of n
    // components is then built in time linear in n.
    bool InsertNotification() const { return FInsertListener; }
    void SetInsertNotification(bool AValue);

    // Removals forwarded on this thread reach every owned component: the
    // plain walk the faster one is checked against (tests only; off by
    // default).
    static void SetPlainRemovalWalk(bool AValue);
    static bool PlainRemovalWalk();
    // The links and components the removal walks of this thread have looked
    // through so far for the links to drop, besides the components they
    // told, and the entries moved in the lists they walk: tests bound how it
    // grows with the components.
    static std::uint64_t RemovalWalkWork();

protected:
    void ConstructorsDone() override;
    // Holds the component across AfterConstruction and raises
    // EComponentError when a handler freed it meanwhile.
    void Construct() override;
    // Holds AFirst and ASecond (either may be null) as two holds would.
    static THold HoldBoth(TComponent* AFirst, TComponent* ASecond) noexcept {
        return THold(AFirst, ASecond, THold::TKind::Plain);
    }
    // Neither freed nor being destroyed: a call that runs handlers and reads
    // the component afterwards holds it (a free of one freed or going does
    // nothing more meanwhile).
    bool Standing() const { return !FFreeing && FFreeState == TFreeState::Live; }
    // Asked by Free: a component covered by a hold waits (withdrawn) for the
    // holds to close; a second Free of one going does nothing.
    bool FreeLater() override;
    // A component freed while held leaves, at once, everything that finds or
    // lists it: here the global names, the components linked with it (told
    // it goes) and its owner (told as by a removal). A class that lists its
    // components elsewhere leaves that list too, then calls the inherited
    // one. The component's parts stay until it is freed.
    virtual void Withdraw();
    virtual void DoSetName(const std::string& ANewName);
    // Raises "A component named %s already exists" when AComponent (owned by
    // this component) cannot take ANewName.
    virtual void ValidateRename(TComponent* AComponent, const std::string& ACurName, const std::string& ANewName);
    void ChangeName(const std::string& ANewName);
    // The destruction protocol has started (BeforeDestruction or delete).
    bool DestructionStarted() const { return FDestructionDone; }
    // Whether FreeNotification links this component to AComponent, read from
    // this component's side only: AComponent is compared, never read, so it
    // may be gone.
    bool LinkedTo(const TComponent* AComponent) const;

private:
    // AComponent, whose constructor runs, joins this component: it is held
    // while this one is told, and a free of it or of anything it lies under
    // is refused meanwhile. A failure takes it out of everything again.
    void Join(TComponent* AComponent);
    // The constructor failed: what the component was given goes again.
    void AbandonConstruction() noexcept;
    // Raises EComponentError when a component being made lies under this
    // one (or under one moving into it).
    void RefuseWhileMade() const;
    // DestroyComponents' walk, and the free of one it took out.
    void FreeOwned();
    void FreeLeft(TComponent* AComponent);
    // Free was called for it, or for a component it lies under, since the
    // hold opened ASerial-th on the thread (it goes as that closes).
    bool FreedSince(std::uint64_t ASerial) const;
    void Insert(TComponent* AComponent);
    void Remove(TComponent* AComponent);
    void RemoveFreeNotifications();
    // Whether FreeNotification links this component and AComponent.
    bool Linked(const TComponent* AComponent) const;
    void RunDestruction();
    void LeaveOwner();
    // The last step of the destruction: handlers told that the component
    // goes may have given it an owner again, made components in it or
    // linked components with it; it leaves the owner, the components go
    // with it, the linked ones hear of its end.
    void LetGoOfLateArrivals();
    // Adds ADelta to the insertion listeners counted in this tree and its owners'.
    void CountInsertListeners(int ADelta);
    // The name index of FindComponent: built on first use; dropped when two
    // owned components share a name (the first one listed is then found).
    struct TNameIndex;
    bool BuildNameIndex() const;
    void IndexName(TComponent* AComponent);
    void UnindexName(TComponent* AComponent);

    // Marks the component and everything it owns as being destroyed.
    void MarkDestroyingTree();

    // Where Free stands: not asked, waiting for holds, freed by FreeWaiting
    // now, or running.
    enum class TFreeState : std::uint8_t { Live, Waiting, Due, Freeing };
    // Whether a hold open on this thread covers the component: a hold on
    // it or on one that lies under it, or a walk.
    bool Held() const;
    // FreeLater's way while holds are open on the thread, or a free was
    // asked before.
    bool FreeLaterHeld();
    // Frees the waiting components no hold covers any more, as the hold
    // opened AClosed-th closes: those freed while it was open.
    static void FreeWaiting(std::uint64_t AClosed);
    // The holds open on this thread, innermost first, how many of them are
    // walks, and whether components freed while held wait (a hold closing
    // then frees those it was the last to cover).
    static inline thread_local THold* GHolds = nullptr;
    static inline thread_local int GWalks = 0;
    // The holds of components being made, open on this thread.
    static inline thread_local int GJoins = 0;
    static inline thread_local bool GAnyWaiting = false;
    static inline thread_local std::uint64_t GHoldSerial = 0;

    // Removals forwarded to the owned components: only into the trees that
    // hold a component whose Notification is its own (or not yet known).
    void ForwardRemoval(TComponent* AComponent);
    // The same walk over every owned component.
    void ForwardRemovalPlain(TComponent* AComponent);
    // The walk of its own removal from its owner, telling its tree that it
    // leaves (GLeaving).
    [[gnu::noinline]] void ForwardDeparture();
    // The owned components whose trees hold a hearing component.
    struct THearingList;
    // The number of entries of a hearing list stamped before AStamp.
    static std::size_t CountStampedBefore(const THearingList& AList, std::uint64_t AStamp);
    // An insertion forwarded into the owned trees that hold a listener.
    void ForwardInsertion(TComponent* AComponent);
    // Whether this component's Notification is the base's; found on its
    // first forwarded removal once the object is whole, from its class
    // record.
    void LearnHearing();
    // Whether this component's Notification is known to be the base's (no
    // handler of its own runs as it is told): learnt once it is whole; not
    // known of one a constructor may still be making (a plain new).
    bool BaseNotification() {
        if (FHearing == THearing::Unknown && FWhole) LearnHearing();
        return FHearing == THearing::Deaf;
    }
    // Adds ADelta to the hearing components counted in this tree, and keeps
    // the owners' lists of the trees that hold any.
    void CountHearing(int ADelta);
    void ListHearing(TComponent* AComponent);
    void UnlistHearing(TComponent* AComponent);
    // The links of a removed component with the components of an owned
    // tree the walk passes over, dropped as it passes them.
    class TPassedOver;

    // The components marked by MarkDestroyingTree and not yet freed.
    static inline std::atomic<int> GDestroyingTrees{0};

    // The owner, the state and the mark first: IsDestroying reads them up
    // the owner chain.
    TComponent* FOwner = nullptr;
    TComponentState FComponentState;
    bool FDestroyingTree = false;
    bool FDestructionDone = false;
    bool FInsertListener = false;
    // Its constructors have all run (told by ConstructorsDone).
    bool FWhole = false;
    // Its destruction has started (Destroying).
    bool FFreeing = false;
    // Registered as a global component.
    bool FGlobal = false;
    friend void RegisterGlobalComponent(TComponent* AComponent);
    friend void UnregisterGlobalComponent(TComponent* AComponent);
    TFreeState FFreeState = TFreeState::Live;
    // Whether a removal forwarded to this component could do more than the
    // base's Notification: not known until it is first forwarded one.
    enum class THearing : std::uint8_t { Unknown, Hears, Deaf };
    THearing FHearing = THearing::Unknown;
    // The insertion listeners in this component's tree, itself included.
    int FInsertListeners = 0;
    // The components of this tree, itself included, that are not Deaf.
    int FHearingTree = 1;
    // Its place in the owner's component list.
    std::size_t FOwnerPlace = 0;
    // The order in which it joined its owner among the owner's components
    // (growing with each one that joins): it orders the owner's hearing
    // list, and a walk over the list keeps its way by it.
    std::uint64_t FOwnerStamp = 0;
    // The stamps given to the components that joined this one.
    std::uint64_t FInsertions = 0;
    std::string FName;
    TComponentList FComponents;
    TFreeNotifyLinks FFreeNotifies;
    TComponentStyle FComponentStyle{TComponentStyleItem::csInheritable};
    std::intptr_t FTag = 0;
    TObject* FTagObject = nullptr;
    mutable std::unique_ptr<TNameIndex> FNameIndex;
    // The owned components whose trees hold a hearing component, in the
    // order of the component list (by their stamps).
    std::unique_ptr<THearingList> FHearingOwned;

    // The references to other components it keeps (ComponentRef.h), the
    // newest first: told of every removal it hears of. A component keeping
    // any hears every removal in its owner's tree.
    friend class TComponentRefBase;
    TComponentRefBase* FRefs = nullptr;
    // Collection holds ask whether a free waits on the thread.
    friend class TCollection;
    void HearForReferences();
    // The component whose own tree is being told, on this thread, that it
    // leaves its owner (the innermost such walk): what its tree hears of it
    // then is a departure from above (null otherwise).
    static inline thread_local TComponent* GLeaving = nullptr;
};

// Runs an event's handlers as a call that reads ASender afterwards: ASender
// (the component the event belongs to, or the one the call reads after it)
// is held across them (THold), so that a free of it, or of what it lies
// under, waits for them to return. Answers whether ASender still stands:
// false once a handler freed it or what it lies under; the call then reads
// it no further and runs none of its handlers more (it goes as the last
// hold covering it closes: a call that reads it after its own return holds
// it across that call). AEvent is an event, a std::function or any callable
// that tells whether it is set; an unset one runs nothing.
template <typename E, typename... A>
bool RaiseHeld(TComponent* ASender, const E& AEvent, A&&... AArgs) {
    if (!AEvent) return true;
    // A call that holds the sender already (the hold opened last) lends its
    // hold.
    if (const TComponent::THold* held = TComponent::THold::Innermost();
        held != nullptr && held->Component() == ASender) {
        AEvent(std::forward<A>(AArgs)...);
        return !held->Gone();
    }
    const TComponent::THold hold(ASender);
    AEvent(std::forward<A>(AArgs)...);
    return !hold.Gone();
}

// ---------------------------------------------------------------------------
// Global components (forms and other top-level components) and the
// process-wide unique-name check.

void RegisterGlobalComponent(TComponent* AComponent);
void UnregisterGlobalComponent(TComponent* AComponent);
// A registered global component by name (case-insensitive), or null.
TComponent* FindGlobalComponent(std::string_view AName);
using TIsUniqueGlobalNameProc = std::function<bool(std::string_view AName)>;
// Installs a check (an empty function restores the default); returns the old one.
TIsUniqueGlobalNameProc SetIsUniqueGlobalComponentNameProc(TIsUniqueGlobalNameProc AProc);
// The installed check, or: no global component has that name.
bool IsUniqueGlobalComponentName(std::string_view AName);

// ---------------------------------------------------------------------------
// Collections.

// Freeing while a collection's hooks run: Notify and Update are code a
// subclass supplies, and may free the item they are told of, another item,
// the collection, or what owns it. Every call of the framework that runs
// them, and reads anything afterwards, holds (TCollection::THold) the
// collection, the item it is about, what the collection lies in up to the
// component owning it, and that component (TComponent::THold): a free of
// any of them waits until the last hold covering it closes. An item freed
// meanwhile leaves its collection at once (its collection hears of it as
// always); the call reads it no further. A free of an item or a collection
// whose free already runs or waits does nothing more. Walks over the items
// (Clear, Assign, a collection going) read the list afresh after each item
// and end once the collection, or what owns it, was freed.
enum class TCollectionFreeState : std::uint8_t { Live, Waiting, Freeing };

class TCollectionItem : public TPersistent {
    FW_CLASS(TCollectionItem, TPersistent)
public:
    // Joins ACollection at once; the collection hears of the new item
    // (Notify cnAdded, Update) in AfterConstruction, when the item is whole.
    // Make items with ACollection->Add() or Fw::Create<T>(ACollection): a
    // handler that frees the item as it is added (or frees its collection,
    // or what owns that) makes them raise EListError, "<class> was freed
    // while it was added", once the item is gone.
    explicit TCollectionItem(TCollection* ACollection);
    ~TCollectionItem() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;

    TCollection* Collection() const { return FCollection; }
    // Moves the item to another collection; null takes it out of its
    // collection without freeing it (the caller then owns it). A handler
    // told it leaves that frees it, or frees the collection it moves to,
    // ends the move (the item stays out, or is gone); one that moves it
    // while it leaves is not heeded.
    virtual void SetCollection(TCollection* AValue);
    int Index() const;
    virtual void SetIndex(int AValue);
    int ID() const { return FID; }
    virtual std::string GetDisplayName() const;
    virtual void SetDisplayName(const std::string& AValue);
    std::string DisplayName() const { return GetDisplayName(); }
    TPersistent* GetOwner() const override;
    std::string GetNamePath() const override;

protected:
    // Tells the collection that this item (or, AAllItems, every item) changed.
    void Changed(bool AAllItems);
    // A free asked while a hold covers the item waits for it to close.
    bool FreeLater() override;
    bool FreeLaterHeld();
    // Holds the item and its collection across AfterConstruction.
    void Construct() override;

private:
    friend class TCollection;
    TCollection* FCollection = nullptr;
    int FID = 0;
    bool FAddPending = false;  // joined in the constructor, not yet announced
    bool FLeaving = false;     // its collection tells it leaves
    TCollectionFreeState FFreeState = TCollectionFreeState::Live;
};

class TCollection : public TPersistent {
    FW_CLASS(TCollection, TPersistent)
public:
    explicit TCollection(TClass AItemClass);
    ~TCollection() override;
    // Frees the items while the whole collection is alive.
    void BeforeDestruction() override;

    TClass ItemClass() const { return FItemClass; }
    int Count() const { return static_cast<int>(FItems.size()); }
    TCollectionItem* Items(int AIndex) const;
    const std::vector<TCollectionItem*>& ItemList() const { return FItems; }
    template <typename T>
    T* ItemAs(int AIndex) const {
        return As<T>(Items(AIndex));
    }

    // A new item of ItemClass (through its registered factory), appended.
    TCollectionItem* Add();
    template <typename T>
    T* AddItem() {
        return As<T>(Add());
    }
    TCollectionItem* Insert(int AIndex);
    // Frees the item at AIndex (once, whatever its Notify frees).
    void Delete(int AIndex);
    // Frees the items it has, last first (items added meanwhile stay).
    void Clear();
    TCollectionItem* FindItemID(int AID) const;

    // Clears and copies every item of another collection (item->Assign).
    void Assign(TPersistent* ASource) override;

    virtual void BeginUpdate();
    virtual void EndUpdate();
    int UpdateCount() const { return FUpdateCount; }

    // Called for each change while no update is open (AItem null: many items).
    virtual void Update(TCollectionItem* AItem);
    virtual void Notify(TCollectionItem* AItem, TCollectionNotification AAction);
    // The types of &T::Notify and &T::Update for every class T that keeps
    // the base's (told apart in its class record: TClassFacts).
    using TBaseNotify = void (TCollection::*)(TCollectionItem*, TCollectionNotification);
    using TBaseUpdate = void (TCollection::*)(TCollectionItem*);

    // Holds a collection (and an item of it) across a call that runs its
    // hooks, or code that may free it, and reads it afterwards: a free of
    // the item, the collection, what the collection lies in up to the
    // component owning it, and of that component waits until the last hold
    // covering it closes. Holds nest on their thread; a hold on the
    // collection and item the innermost one holds lends that one. Opening
    // and closing one allocates nothing.
    class THold {
    public:
        explicit THold(TCollection* ACollection, TCollectionItem* AItem = nullptr) noexcept
            : THold(ACollection, AItem, LenderFor(ACollection, AItem)) {}
        ~THold();
        THold(const THold&) = delete;
        THold& operator=(const THold&) = delete;
        // Neither the collection nor what it lies in was freed since the
        // hold opened (a collection already going as it opened stands for
        // its own walks).
        bool Standing() const {
            const THold* h = Lender();
            // Mostly nothing was freed while held on the thread: every such
            // free waits, and is listed.
            return h->FWasGoing || (GWaiting == nullptr && !TComponent::GAnyWaiting) || h->StandingAfterFrees();
        }
        // The item was not freed, and does not lie in a collection that goes.
        bool ItemStanding() const;

    private:
        friend class TCollection;
        friend class TCollectionItem;
        THold(TCollection* ACollection, TCollectionItem* AItem, const THold* ALent) noexcept;
        // The innermost hold when it holds the same (the one it lends), or null.
        static const THold* LenderFor(const TCollection* ACollection, const TCollectionItem* AItem) noexcept {
            const THold* h = GHolds;
            return h != nullptr && h->FCollection == ACollection && h->FItem == AItem ? h->Lender() : nullptr;
        }
        // The hold this one lends, or itself.
        const THold* Lender() const { return FLent != nullptr ? FLent : this; }
        bool StandingAfterFrees() const;
        TComponent::THold FOwner;
        TCollection* FCollection;
        TCollectionItem* FItem;
        THold* FOuter;
        const THold* FLent;
        // The collection or its owner was going as the hold opened.
        bool FWasGoing;
        // Counted in GItemHolds.
        bool FCoversItems;
    };

protected:
    void Changed();
    void InsertItem(TCollectionItem* AItem);
    void RemoveItem(TCollectionItem* AItem);
    // A free asked while a hold covers the collection waits for it to close.
    bool FreeLater() override;
    bool FreeLaterHeld();

private:
    // The list part of InsertItem, and the announcement (Notify, Changed).
    void AttachItem(TCollectionItem* AItem);
    void AnnounceItem(TCollectionItem* AItem);
    // Frees every item as the collection goes.
    void DropItems();
    // The component the collection lies in (through its owners), or null.
    // Its owner is the collection's for its life: once it is a component
    // (or there is none), it is not looked for again.
    TComponent* OwnerComponent() const {
        if (FOwnerKnown && FFreeState == TCollectionFreeState::Live) return FOwnerComponent;
        return FindOwnerComponent();
    }
    TComponent* FindOwnerComponent() const;
    // Whether the collection's class has a Notify or an Update of its own
    // (told by its class record; a class without one of its own counts as
    // having them): only then does code run as it is told, and the calls
    // telling it hold what they read after.
    bool Hooked() const {
        const std::type_info* type = &typeid(*this);
        if (type != FHooksSeen) LearnHooks(type);
        return FHooked;
    }
    void LearnHooks(const std::type_info* AType) const;
    // Whether AObject (an item or a collection) lies under an open hold.
    static bool Covered(const TPersistent* AObject);
    // Keeps AObject, whose free waits, until no hold covers it.
    static void Wait(TPersistent* AObject);
    static void Unwait(const TPersistent* AObject);
    static void FreeWaiting();
    // Whether an item or collection met on an owner chain is going.
    static bool Going(const TPersistent* AObject);

    friend class TCollectionItem;

    TClass FItemClass;
    std::vector<TCollectionItem*> FItems;
    int FUpdateCount = 0;
    int FNextID = 0;
    TCollectionFreeState FFreeState = TCollectionFreeState::Live;
    // The component OwnerComponent found, and whether it is the owner
    // itself (or there is none), so that it is not looked for again.
    mutable TComponent* FOwnerComponent = nullptr;
    mutable bool FOwnerKnown = false;
    // The class Hooked was last learnt for (a constructor's class first).
    mutable const std::type_info* FHooksSeen = nullptr;
    mutable bool FHooked = true;

    static inline thread_local THold* GHolds = nullptr;
    // The open holds that can cover an item: holding one, or a collection
    // inside an item (a free of an item elsewhere needs no search).
    static inline thread_local int GItemHolds = 0;
    static inline thread_local std::vector<TPersistent*>* GWaiting = nullptr;
    static inline thread_local int GFreeingWaiting = 0;
};

// A collection that knows the persistent object owning it.
class TOwnedCollection : public TCollection {
    FW_CLASS(TOwnedCollection, TCollection)
public:
    TOwnedCollection(TPersistent* AOwner, TClass AItemClass) : TCollection(AItemClass), FOwner(AOwner) {}
    TPersistent* GetOwner() const override { return FOwner; }

private:
    TPersistent* FOwner;
};

}  // namespace Fw
