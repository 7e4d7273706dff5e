/*
 * Turns the state that device handler threads gather into hot-key firings, key sequences and
 * controller events. A handler keeps the latest message per input code in its buffer and signals
 * the input thread, which compares the buffers with maps built from the enabled hot keys and
 * queues the matches as firings. The heaviest match also enters a short history that the sequences
 * are compared with. The controller lock covers handlers, hot keys, sequences and history; it is
 * entered again by nested calls, is taken before a collection's monitor, and must not be held
 * while waiting for a thread to end. Items may be freed by their own event handlers, so each
 * firing is counted and the freeing put off until the last one ends.
 */
#include "lib/input/Tavolin.Controller.Input.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "framework/core/ClassBuilder.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Log.h"

namespace Tavolin {

namespace {

// Holds the controller lock for a scope when there is a controller.
class TControllerGuard {
public:
    // Keeps the controller it locked, so the destructor leaves that same lock even when the item
    // has lost its collection meanwhile and could no longer find its controller, as happens in
    // FreeLater.
    explicit TControllerGuard(TTavolinInputController* AController) : FController(AController) {
        if (FController != nullptr) FController->Lock().Enter();
    }
    ~TControllerGuard() {
        if (FController != nullptr) FController->Lock().Leave();
    }
    // A copy would leave the lock a second time for a single Enter.
    TControllerGuard(const TControllerGuard&) = delete;
    TControllerGuard& operator=(const TControllerGuard&) = delete;

private:
    TTavolinInputController* FController;
};

// Signed, so the difference of two readings can be compared directly with signed limits such as a
// sequence's sensitivity.
std::int64_t NowMs() { return static_cast<std::int64_t>(Fw::GetTickCount64()); }

// Button codes are the unbroken range 0x200003 to 0x20000F plus 0x200011 and 0x200012; 0x200010 is
// not one of them. DispatchGamePadMessage raises nothing for a code that fits neither this test
// nor one of its other branches.
bool IsGamePadButtonCode(std::int64_t ACode) {
    return (ACode >= 0x200003 && ACode <= 0x20000F) || ACode == 0x200011 || ACode == 0x200012;
}

}  // namespace

// ============================================================================
// TTavolinHotKeyInputItem

TTavolinHotKeyInputItem::TTavolinHotKeyInputItem(Fw::TCollection* ACollection) : Fw::TCollectionItem(ACollection) {}

std::string TTavolinHotKeyInputItem::GetDisplayName() const {
    return FDisplayName.empty() ? inherited::GetDisplayName() : FDisplayName;
}

void TTavolinHotKeyInputItem::SetDisplayName(const std::string& AValue) {
    FDisplayName = AValue;
    Changed(false);
}

// Goes from the input through its collection to the hot key. Null while the input is in no
// collection, or in one of another type; a change then marks nothing.
TTavolinHotKeyItem* TTavolinHotKeyInputItem::HotKey() const {
    auto* combinations = dynamic_cast<TTavolinHotKeyCombinations*>(Collection());
    return combinations != nullptr ? combinations->Item() : nullptr;
}

// Passes a change up from the input to the hot key and on to the hot-key collection, where it only
// sets a flag. The maps are rebuilt by the next check, so many edits in a row cost one rebuild.
void TTavolinHotKeyInputItem::MarkRebuild() const {
    if (TTavolinHotKeyItem* key = HotKey()) key->Update();
}

void TTavolinHotKeyInputItem::SetKind(TTavolinInputDeviceType AValue) {
    // Store first, mark second. With the order reversed, a check could take the mark, rebuild with
    // the old value, and leave the new one unnoticed until some later change.
    FKind.store(AValue);
    MarkRebuild();
}

void TTavolinHotKeyInputItem::SetCode(std::int64_t AValue) {
    FCode.store(AValue);
    MarkRebuild();
}

// Writes the fields directly and marks once, where the setters would mark for each field.
void TTavolinHotKeyInputItem::Assign(Fw::TPersistent* ASource) {
    if (auto* source = dynamic_cast<TTavolinHotKeyInputItem*>(ASource)) {
        FDisplayName = source->FDisplayName;
        FKind.store(source->Kind());
        FCode.store(source->Code());
        MarkRebuild();
        return;
    }
    inherited::Assign(ASource);
}

void TTavolinHotKeyInputItem::RegisterClass() {
    Fw::TClassBuilder<TTavolinHotKeyInputItem>("Tavolin.Controller.Input")
        .Property("DisplayName", &TTavolinHotKeyInputItem::FDisplayName)
        .Property("Kind", &TTavolinHotKeyInputItem::Kind, &TTavolinHotKeyInputItem::SetKind)
        .Default(TTavolinInputDeviceType::Keyboard)
        .Property("Code", &TTavolinHotKeyInputItem::Code, &TTavolinHotKeyInputItem::SetCode)
        .Default(std::int64_t{0});
}

// ============================================================================
// Firings

bool TTavolinFiringLife::Begin() {
    // The test of FAlive and the counting are one step under the lock. So Defer either finds this
    // firing counted and puts the freeing off, or has already cleared FAlive and the firing does
    // not start.
    std::lock_guard lock(FLock);
    if (!FAlive) return false;
    ++FFirings;
    return true;
}

// Counts a firing out. True only for the last one, and only when a free is waiting, so exactly one
// caller frees the item. For a queued firing around Trigger the count goes 2 to 1 in the inner
// End, which returns false, then 1 to 0 in the outer one, which returns FFreeWaiting.
bool TTavolinFiringLife::End() {
    std::lock_guard lock(FLock);
    return --FFirings == 0 && FFreeWaiting;
}

bool TTavolinFiringLife::Alive() {
    std::lock_guard lock(FLock);
    return FAlive;
}

// Bars new firings and tells whether the freeing has to wait. With no firing running it returns
// false and the caller may free at once; otherwise it returns true and the last End asks for the
// free. AFirst is true until a waiting free has been recorded, so a second FreeLater during the
// same firing does not withdraw the item again.
bool TTavolinFiringLife::Defer(bool& AFirst) {
    std::lock_guard lock(FLock);
    FAlive = false;
    AFirst = !FFreeWaiting;
    if (FFirings == 0) return false;
    FFreeWaiting = true;
    return true;
}

namespace {

// Runs AFire as a firing of AItem: nothing when the item went; the item is
// freed afterwards when it was freed meanwhile.
template <typename T, typename F>
void RunFiring(T* AItem, const TTavolinFiringLifeRef& ALife, F&& AFire) {
    // A queued firing passes the life reference it captured, not the item's field, so this test
    // does not read an item that may be gone by then. AItem is touched only after Begin has
    // succeeded.
    if (!ALife->Begin()) return;
    try {
        AFire();
    } catch (...) {
        // An exception has to count the firing out too. Otherwise the count would stay above zero
        // and a freeing that was put off would never take place.
        if (ALife->End()) AItem->Free();
        throw;
    }
    if (ALife->End()) AItem->Free();
}

}  // namespace

// ============================================================================
// TTavolinHotKeyCombinations

TTavolinHotKeyCombinations::TTavolinHotKeyCombinations(TTavolinHotKeyItem* AOwner)
    : Fw::TOwnedCollection(AOwner, TTavolinHotKeyInputItem::ClassInfo()), FItem(AOwner) {}

// Inputs that come or go change the raw key under which the hot key stands in the maps, so the hot
// key is marked as well.
void TTavolinHotKeyCombinations::Notify(Fw::TCollectionItem* AItem, Fw::TCollectionNotification AAction) {
    inherited::Notify(AItem, AAction);
    if (FItem != nullptr) FItem->Update();
}

// ============================================================================
// TTavolinHotKeyItem

namespace {

// The controller whose collection an item is made in (told when the item's
// action goes), or null.
Fw::TComponent* ControllerOf(Fw::TCollection* ACollection) {
    return ACollection != nullptr ? dynamic_cast<TTavolinInputController*>(ACollection->GetOwner()) : nullptr;
}

}  // namespace

TTavolinHotKeyItem::TTavolinHotKeyItem(Fw::TCollection* ACollection)
    : Fw::TCollectionItem(ACollection),
      FCombinations(new TTavolinHotKeyCombinations(this)),
      FAction(this, ControllerOf(ACollection)) {}

// Clears the life so that a queued firing still holding it does nothing, then takes back the calls
// posted for this item. Defer's answer is ignored, since a destructor can no longer put anything
// off.
TTavolinHotKeyItem::~TTavolinHotKeyItem() {
    bool first = false;
    FLife->Defer(first);
    Fw::TThread::RemoveQueuedEvents(this);
}

// Removes the references to this hot key from the sequence buffer, the sequence steps and the
// queue. It has to run while the key is still in its collection, because the controller is found
// through it; the maps are emptied separately, by the collection's Notify.
void TTavolinHotKeyItem::Withdraw() {
    TTavolinInputController* controller = Controller();
    TControllerGuard guard(controller);
    if (controller != nullptr) controller->HotKeyFreed(this);
    Fw::TThread::RemoveQueuedEvents(this);
}

// Frees the hot key now, or puts it off when a firing of it is running, for example when its own
// OnTriggered frees it. In that case the key is withdrawn and leaves its collection at once, so
// later checks no longer find it, and RunFiring frees the object after the last firing.
bool TTavolinHotKeyItem::FreeLater() {
    bool first = false;
    // Not firing: a hold of its collection's may keep it still.
    if (!FLife->Defer(first)) return inherited::FreeLater();
    if (first) {
        // One lock spans both steps, so no check can match the key after its withdrawal and enter
        // it in the sequence buffer again. Withdraw goes first: after SetCollection(nullptr) the
        // controller can no longer be found.
        TControllerGuard guard(Controller());
        Withdraw();
        SetCollection(nullptr);
    }
    return true;
}

// The lock is held through the inherited step as well, so a running check ends first and none runs
// between the withdrawal and that step. For a key whose freeing was put off the collection is
// already null; nothing is locked then and only the queue is cleared.
void TTavolinHotKeyItem::BeforeDestruction() {
    TControllerGuard guard(Controller());
    Withdraw();
    inherited::BeforeDestruction();
}

TTavolinHotKeyCollection* TTavolinHotKeyItem::HotKeys() const {
    return dynamic_cast<TTavolinHotKeyCollection*>(Collection());
}

// Looked up on each call rather than kept. Null for a key outside any collection or in a
// collection that no input controller owns; the guards in this class then lock nothing.
TTavolinInputController* TTavolinHotKeyItem::Controller() const {
    TTavolinHotKeyCollection* keys = HotKeys();
    return keys != nullptr ? keys->Controller() : nullptr;
}

void TTavolinHotKeyItem::MarkRebuild() const {
    if (TTavolinHotKeyCollection* keys = HotKeys()) keys->MarkRebuild();
}

std::string TTavolinHotKeyItem::GetDisplayName() const { return FName.empty() ? inherited::GetDisplayName() : FName; }

void TTavolinHotKeyItem::SetDisplayName(const std::string& AValue) {
    FName = AValue;
    Changed(false);
}

// Enabled decides whether the key is put in the maps at all, so a change acts from the next
// rebuild on. A firing that is already queued still runs, since Trigger does not ask for it.
void TTavolinHotKeyItem::SetEnabled(bool AValue) {
    FEnabled.store(AValue);
    MarkRebuild();
}

// Decides about the map for pressed inputs, as TriggerOnDeactivate does for released ones. With
// both set the key stands in both maps and can fire on press and on release; with neither it never
// matches.
void TTavolinHotKeyItem::SetTriggerOnActivate(bool AValue) {
    FTriggerOnActivate.store(AValue);
    MarkRebuild();
}

void TTavolinHotKeyItem::SetTriggerOnDeactivate(bool AValue) {
    FTriggerOnDeactivate.store(AValue);
    MarkRebuild();
}

// The list is replaced under the controller lock because the input thread walks it when it
// rebuilds the maps.
void TTavolinHotKeyItem::SetCombinations(TTavolinHotKeyCombinations* AValue) {
    TControllerGuard guard(Controller());
    FCombinations->Assign(AValue);
    MarkRebuild();
}

void TTavolinHotKeyItem::SetAction(Fw::TBasicAction* AValue) {
    FAction = AValue;
}

TTavolinHotKeyInputItem* TTavolinHotKeyItem::AddInput(TTavolinInputDeviceType AKind, std::int64_t ACode) {
    // The input thread reads the inputs while it rebuilds, under the
    // controller lock.
    TControllerGuard guard(Controller());
    auto* input = Fw::Create<TTavolinHotKeyInputItem>(FCombinations.get());
    // Each of the two setters marks a rebuild, but with the lock held no check can build a raw key
    // from an input that has its kind and not yet its code.
    input->SetKind(AKind);
    input->SetCode(ACode);
    return input;
}

// An input counts as present only when kind and code both agree, so the same code on two kinds of
// device gives two inputs.
TTavolinHotKeyInputItem* TTavolinHotKeyItem::GetOrAddInput(TTavolinInputDeviceType AKind, std::int64_t ACode) {
    int index = IndexOfInput(AKind, ACode);
    if (index >= 0) return FCombinations->Input(index);
    return AddInput(AKind, ACode);
}

int TTavolinHotKeyItem::IndexOfInput(TTavolinInputDeviceType AKind, std::int64_t ACode) const {
    for (int i = 0; i < FCombinations->Count(); ++i) {
        TTavolinHotKeyInputItem* input = FCombinations->Input(i);
        if (input->Kind() == AKind && input->Code() == ACode) return i;
    }
    return -1;
}

void TTavolinHotKeyItem::ClearInputs() {
    TControllerGuard guard(Controller());
    FCombinations->Clear();
    MarkRebuild();
}

void TTavolinHotKeyItem::Update() { MarkRebuild(); }

// Condenses the inputs into one value that serves as the map key and is compared with the current
// input. Sorting it makes the order in which the inputs were added irrelevant. The input thread
// calls this during a rebuild, with the controller lock held.
TTavolinHotKeyRaw TTavolinHotKeyItem::GetRawKey() const {
    TTavolinHotKeyRaw raw = TTavolinHotKeyRaw::Create();
    for (int i = 0; i < FCombinations->Count(); ++i) {
        TTavolinHotKeyInputItem* input = FCombinations->Input(i);
        raw.AddInput(input->Kind(), input->Code());
    }
    raw.Sort();
    return raw;
}

// Runs the event and then the action as one firing. The event handler may free this hot key: the
// object stays until the firing ends, but Alive() is false from then on and the action is skipped.
void TTavolinHotKeyItem::Trigger(const TTavolinHotKeyRaw& ACurrentInput, TTavolinInputMode AMode) {
    RunFiring(this, FLife, [&] {
        OnTriggered(this, ACurrentInput, AMode);
        if (FLife->Alive() && FAction != nullptr) FAction->Execute();
    });
}

// Posts a firing unless the last posted one is less than LockTime milliseconds old. False means
// suppressed, and CheckForHotKeys then keeps the key out of the sequence buffer. With a lock time
// of 10 and the last firing at 1000, a match at 1009 is dropped and one at 1010 is posted.
bool TTavolinHotKeyItem::TriggerSync(const TTavolinHotKeyRaw& ACurrentInput, TTavolinInputMode AMode) {
    std::int64_t now = NowMs();
    if (now - FLastTriggerTime.load() < static_cast<std::int64_t>(FLockTime.load())) return false;
    // Only a posted match moves the time, so a run of suppressed matches does not lengthen the
    // lock.
    FLastTriggerTime.store(now);
    // Posted even from the main thread, so a firing never runs inside the
    // check that found it; withdrawn when this hot key is freed.
    Fw::TThread::ForceQueue(this, [this, life = FLife, input = ACurrentInput, AMode] {
        // Trigger counts a firing of its own inside this one. The outer one is needed because it
        // tests the captured life before the item is touched, and keeps the item until Trigger has
        // returned.
        RunFiring(this, life, [&] { Trigger(input, AMode); });
    });
    return true;
}

// Copies settings, handler and action, but not the time of the last firing, so the copy is not
// held back by the source's lock time. The inputs are copied into this key's own collection, which
// is not replaced.
void TTavolinHotKeyItem::Assign(Fw::TPersistent* ASource) {
    if (auto* source = dynamic_cast<TTavolinHotKeyItem*>(ASource)) {
        FName = source->FName;
        Tag = source->Tag;
        FEnabled.store(source->Enabled());
        FTriggerOnActivate.store(source->TriggerOnActivate());
        FTriggerOnDeactivate.store(source->TriggerOnDeactivate());
        SetCombinations(source->Combinations());
        SetAction(source->FAction.Get());
        FLockTime.store(source->LockTime());
        OnTriggered = source->OnTriggered;
        MarkRebuild();
        return;
    }
    inherited::Assign(ASource);
}

void TTavolinHotKeyItem::RegisterClass() {
    Fw::TClassBuilder<TTavolinHotKeyItem>("Tavolin.Controller.Input")
        .Property("Name", &TTavolinHotKeyItem::Name, &TTavolinHotKeyItem::SetName)
        .Property("Enabled", &TTavolinHotKeyItem::Enabled, &TTavolinHotKeyItem::SetEnabled)
        .Default(true)
        .Property("TriggerOnActivate", &TTavolinHotKeyItem::TriggerOnActivate,
                  &TTavolinHotKeyItem::SetTriggerOnActivate)
        .Default(true)
        .Property("TriggerOnDeactivate", &TTavolinHotKeyItem::TriggerOnDeactivate,
                  &TTavolinHotKeyItem::SetTriggerOnDeactivate)
        .Default(false)
        .Property("Combinations", &TTavolinHotKeyItem::Combinations, &TTavolinHotKeyItem::SetCombinations)
        .Property("Action", &TTavolinHotKeyItem::Action, &TTavolinHotKeyItem::SetAction)
        .Property("LockTime", &TTavolinHotKeyItem::LockTime, &TTavolinHotKeyItem::SetLockTime)
        .Default(std::uint32_t{10})
        .Property("Tag", &TTavolinHotKeyItem::Tag)
        .Public()
        .Event("OnTriggered", &TTavolinHotKeyItem::OnTriggered);
}

// ============================================================================
// TTavolinHotKeyCollection

TTavolinHotKeyCollection::TTavolinHotKeyCollection(Fw::TPersistent* AOwner)
    : Fw::TOwnedCollection(AOwner, TTavolinHotKeyItem::ClassInfo()) {}

TTavolinHotKeyCollection::~TTavolinHotKeyCollection() {
    // The items go first, while the maps still exist for their notifications.
    BeforeDestruction();
}

TTavolinInputController* TTavolinHotKeyCollection::Controller() const {
    return dynamic_cast<TTavolinInputController*>(GetOwner());
}

// Takes only the monitor, not the controller lock, so a plain setter such as SetEnabled waits at
// most for a running rebuild and not for a whole check.
void TTavolinHotKeyCollection::MarkRebuild() {
    Fw::TMonitorLock lock(FMonitor);
    FRebuild = true;
}

bool TTavolinHotKeyCollection::RebuildPending() const {
    Fw::TMonitorLock lock(FMonitor);
    return FRebuild;
}

// Rebuilds both maps from the enabled keys when something was marked, and otherwise returns at
// once, so it can be called in every check. Keys with equal raw keys share one entry: the later
// one in the collection replaces the earlier, and only it fires from that map.
void TTavolinHotKeyCollection::UpdateRawMap() {
    Fw::TMonitorLock lock(FMonitor);
    if (!FRebuild) return;
    // A setter stores its value and then marks, and its mark has to wait for this monitor. A
    // change made during the rebuild therefore sets the flag again afterwards and is taken up by
    // the next check.
    FRebuild = false;
    if (!FActivated) FActivated = std::make_unique<TRawMap>();
    if (!FDeactivated) FDeactivated = std::make_unique<TRawMap>();
    FActivated->Clear();
    FDeactivated->Clear();
    for (int i = 0; i < Count(); ++i) {
        TTavolinHotKeyItem* key = HotKey(i);
        if (!key->Enabled()) continue;
        TTavolinHotKeyRaw raw = key->GetRawKey();
        if (key->TriggerOnActivate()) FActivated->AddOrSetValue(raw, key);
        if (key->TriggerOnDeactivate()) FDeactivated->AddOrSetValue(raw, key);
    }
}

// Holds the controller lock for the whole copy, so no check meets a half-copied collection. The
// maps are dropped at the end because they point at items of the former content; the next
// UpdateRawMap makes them anew.
void TTavolinHotKeyCollection::Assign(Fw::TPersistent* ASource) {
    TControllerGuard guard(Controller());
    inherited::Assign(ASource);
    Fw::TMonitorLock lock(FMonitor);
    FActivated.reset();
    FDeactivated.reset();
    FRebuild = true;
}

// An added key needs only the mark, as the existing maps still point at valid items. For the other
// notifications the maps are emptied at once, because waiting for the next rebuild would leave a
// pointer to an item that is going.
void TTavolinHotKeyCollection::Notify(Fw::TCollectionItem* AItem, Fw::TCollectionNotification AAction) {
    inherited::Notify(AItem, AAction);
    if (AAction == Fw::TCollectionNotification::cnAdded) {
        MarkRebuild();
        return;
    }
    // An item is leaving: no map may keep it. The controller lock keeps a
    // running check from seeing the maps change under it.
    TControllerGuard guard(Controller());
    // The monitor is taken after the controller lock, the same order as in a check, which calls
    // UpdateRawMap with the controller lock held. The opposite order could leave the two threads
    // waiting for each other.
    Fw::TMonitorLock lock(FMonitor);
    FRebuild = true;
    if (FActivated) FActivated->Clear();
    if (FDeactivated) FDeactivated->Clear();
}

// ============================================================================
// Sequences

TTavolinInputSequenceHotKeyItem::TTavolinInputSequenceHotKeyItem(Fw::TCollection* ACollection)
    : Fw::TCollectionItem(ACollection) {}

// Goes from the step to its collection, to the sequence that owns it, and from there to the
// controller. Null as soon as one link is absent.
TTavolinInputController* TTavolinInputSequenceHotKeyItem::Controller() const {
    auto* steps = dynamic_cast<TTavolinInputSequenceHotKeyCollection*>(Collection());
    if (steps == nullptr) return nullptr;
    auto* sequence = dynamic_cast<TTavolinInputSequenceItem*>(steps->GetOwner());
    return sequence != nullptr ? sequence->Controller() : nullptr;
}

// A step refers to its hot key either by pointer or by a name still to be found, so setting the
// pointer drops the name.
void TTavolinInputSequenceHotKeyItem::SetHotKey(TTavolinHotKeyItem* AValue) {
    FHotKey.store(AValue);
    FPendingName.clear();
}

// Gives the kept name while no hot key is linked, so a name that could not be resolved yet still
// reads back as it was set.
std::string TTavolinInputSequenceHotKeyItem::HotKeyName() const {
    TTavolinHotKeyItem* key = HotKey();
    return key != nullptr ? key->Name() : FPendingName;
}

// Links the step to the first hot key of that name, or keeps the name when there is no controller
// or no such key yet. ResolveSequenceSteps tries kept names again after loading, so a step may be
// read before the hot key it names.
void TTavolinInputSequenceHotKeyItem::SetHotKeyName(const std::string& AValue) {
    TTavolinInputController* controller = Controller();
    if (controller != nullptr && controller->HotKeys() != nullptr) {
        int index = controller->IndexOfHotKey(AValue);
        if (index >= 0) {
            SetHotKey(controller->HotKeys()->HotKey(index));
            return;
        }
    }
    FHotKey.store(nullptr);
    FPendingName = AValue;
}

void TTavolinInputSequenceHotKeyItem::Assign(Fw::TPersistent* ASource) {
    if (auto* source = dynamic_cast<TTavolinInputSequenceHotKeyItem*>(ASource)) {
        TTavolinHotKeyItem* key = source->HotKey();
        TTavolinInputController* controller = Controller();
        // A step copied from another controller names the hot key of this
        // one with the same name.
        if (key != nullptr && controller != nullptr && key->Controller() != controller)
            SetHotKeyName(key->Name());
        else if (key != nullptr)
            SetHotKey(key);
        else
            SetHotKeyName(source->FPendingName);
        return;
    }
    inherited::Assign(ASource);
}

void TTavolinInputSequenceHotKeyItem::RegisterClass() {
    Fw::TClassBuilder<TTavolinInputSequenceHotKeyItem>("Tavolin.Controller.Input")
        .Property("HotKey", &TTavolinInputSequenceHotKeyItem::HotKeyName,
                  &TTavolinInputSequenceHotKeyItem::SetHotKeyName);
}

TTavolinInputSequenceHotKeyCollection::TTavolinInputSequenceHotKeyCollection(Fw::TPersistent* AOwner)
    : Fw::TOwnedCollection(AOwner, TTavolinInputSequenceHotKeyItem::ClassInfo()) {}

TTavolinInputSequenceItem::TTavolinInputSequenceItem(Fw::TCollection* ACollection)
    : Fw::TCollectionItem(ACollection),
      FHotKeys(new TTavolinInputSequenceHotKeyCollection(this)),
      FAction(this, ControllerOf(ACollection)) {}

TTavolinInputSequenceItem::~TTavolinInputSequenceItem() {
    bool first = false;
    FLife->Defer(first);
    Fw::TThread::RemoveQueuedEvents(this);
}

// Follows the hot key's way of putting the freeing off. There is no HotKeyFreed call here, as the
// sequence buffer and the steps refer to hot keys and not to sequences; only the queue has to be
// cleared.
bool TTavolinInputSequenceItem::FreeLater() {
    bool first = false;
    // Not firing: a hold of its collection's may keep it still.
    if (!FLife->Defer(first)) return inherited::FreeLater();
    if (first) {
        TControllerGuard guard(Controller());
        Fw::TThread::RemoveQueuedEvents(this);
        SetCollection(nullptr);
    }
    return true;
}

// Taking the lock lets a running check finish first. Without it, that check could queue this
// sequence just after its queued calls were taken back.
void TTavolinInputSequenceItem::BeforeDestruction() {
    TControllerGuard guard(Controller());
    Fw::TThread::RemoveQueuedEvents(this);
    inherited::BeforeDestruction();
}

TTavolinInputController* TTavolinInputSequenceItem::Controller() const {
    return Collection() != nullptr ? dynamic_cast<TTavolinInputController*>(Collection()->GetOwner()) : nullptr;
}

std::string TTavolinInputSequenceItem::GetDisplayName() const {
    return FDisplayName.empty() ? inherited::GetDisplayName() : FDisplayName;
}

void TTavolinInputSequenceItem::SetDisplayName(const std::string& AValue) {
    FDisplayName = AValue;
    Changed(false);
}

// CheckSequences walks the steps on the input thread under this lock, so it must not meet them
// half replaced.
void TTavolinInputSequenceItem::SetHotKeys(TTavolinInputSequenceHotKeyCollection* AValue) {
    TControllerGuard guard(Controller());
    FHotKeys->Assign(AValue);
}

void TTavolinInputSequenceItem::SetAction(Fw::TBasicAction* AValue) {
    FAction = AValue;
}

// Same rule as for a hot key: when OnTriggered frees the sequence, its action no longer runs and
// the object goes after the firing.
void TTavolinInputSequenceItem::Trigger() {
    RunFiring(this, FLife, [&] {
        OnTriggered(this);
        if (FLife->Alive() && FAction != nullptr) FAction->Execute();
    });
}

// Needs no lock time, because CheckSequences empties the buffer after a match, and the same
// entries cannot complete a sequence twice.
void TTavolinInputSequenceItem::TriggerSync() {
    Fw::TThread::ForceQueue(this, [this, life = FLife] { RunFiring(this, life, [&] { Trigger(); }); });
}

void TTavolinInputSequenceItem::Assign(Fw::TPersistent* ASource) {
    if (auto* source = dynamic_cast<TTavolinInputSequenceItem*>(ASource)) {
        FDisplayName = source->FDisplayName;
        FEnabled.store(source->Enabled());
        FSensitivity.store(source->Sensitivity());
        // Copies the steps one by one, so a step whose hot key belongs to another controller is
        // linked by name to the key of this one.
        SetHotKeys(source->HotKeys());
        OnTriggered = source->OnTriggered;
        SetAction(source->FAction.Get());
        return;
    }
    inherited::Assign(ASource);
}

void TTavolinInputSequenceItem::RegisterClass() {
    // DisplayName is stored only when one was set. GetDisplayName never reports an unset name as
    // empty but falls back to the inherited one, which would otherwise be written out as if it had
    // been chosen.
    Fw::TClassBuilder<TTavolinInputSequenceItem>("Tavolin.Controller.Input")
        .Property("DisplayName", &TTavolinInputSequenceItem::GetDisplayName,
                  &TTavolinInputSequenceItem::SetDisplayName)
        .Stored([](TTavolinInputSequenceItem* s) { return !s->FDisplayName.empty(); })
        .Property("Enabled", &TTavolinInputSequenceItem::Enabled, &TTavolinInputSequenceItem::SetEnabled)
        .Default(true)
        .Property("Sensitivity", &TTavolinInputSequenceItem::Sensitivity,
                  &TTavolinInputSequenceItem::SetSensitivity)
        .Default(500)
        .Property("HotKeys", &TTavolinInputSequenceItem::HotKeys, &TTavolinInputSequenceItem::SetHotKeys)
        .Property("Action", &TTavolinInputSequenceItem::Action, &TTavolinInputSequenceItem::SetAction)
        .Event("OnTriggered", &TTavolinInputSequenceItem::OnTriggered);
}

TTavolinInputSequenceCollection::TTavolinInputSequenceCollection(Fw::TPersistent* AOwner)
    : Fw::TOwnedCollection(AOwner, TTavolinInputSequenceItem::ClassInfo()) {}

void TTavolinInputSequenceCollection::Assign(Fw::TPersistent* ASource) {
    TControllerGuard guard(dynamic_cast<TTavolinInputController*>(GetOwner()));
    inherited::Assign(ASource);
}

// ============================================================================
// TTavolinInputMessageBuffer

TTavolinInputMessageBuffer::TTavolinInputMessageBuffer() = default;

TTavolinInputMessageBuffer::~TTavolinInputMessageBuffer() = default;

// Holds one message per code and the newer replaces the older. A release thus overwrites the press
// of the same code, and a code is never found as both activated and deactivated.
void TTavolinInputMessageBuffer::Add(const TTavolinInputMessage& AMessage) {
    std::lock_guard lock(FLock);
    FMessages.insert_or_assign(AMessage.Code, AMessage);
}

void TTavolinInputMessageBuffer::Remove(std::int64_t ACode) {
    std::lock_guard lock(FLock);
    FMessages.erase(ACode);
}

// A code that is not found resets AMessage, so a caller that uses one variable for several queries
// does not read the previous answer.
bool TTavolinInputMessageBuffer::Get(std::int64_t ACode, TTavolinInputMessage& AMessage) {
    std::lock_guard lock(FLock);
    auto found = FMessages.find(ACode);
    if (found == FMessages.end()) {
        AMessage = TTavolinInputMessage();
        return false;
    }
    AMessage = found->second;
    return true;
}

bool TTavolinInputMessageBuffer::Contains(std::int64_t ACode) {
    std::lock_guard lock(FLock);
    return FMessages.count(ACode) != 0;
}

// Gathers the codes of one mode for the comparison with the hot keys, leaving persistent messages
// out. Of the activated codes 3, 5, 7, 9 and 12 the result holds 3, 5, 7 and 9; the fifth finds no
// room.
TTavolinHotKeyInputRaw TTavolinInputMessageBuffer::GetRawKey(TTavolinInputMode AMode) {
    std::lock_guard lock(FLock);
    TTavolinHotKeyInputRaw raw;
    // The map is ordered by code, so these are the lowest four.
    for (const auto& [code, message] : FMessages) {
        if (raw.Count >= 4) break;
        if (message.Persistent || message.Mode != AMode) continue;
        raw.Codes[raw.Count] = code;
        ++raw.Count;
    }
    raw.Sort();
    return raw;
}

void TTavolinInputMessageBuffer::Clear() {
    std::lock_guard lock(FLock);
    FMessages.clear();
}

// Looks at the mode alone, so a persistent message of that mode is removed as well.
void TTavolinInputMessageBuffer::ClearSelectedMessages(TTavolinInputMode AMode) {
    std::lock_guard lock(FLock);
    std::erase_if(FMessages, [AMode](const auto& entry) { return entry.second.Mode == AMode; });
}

int TTavolinInputMessageBuffer::Count() {
    std::lock_guard lock(FLock);
    return static_cast<int>(FMessages.size());
}

// ============================================================================
// Handlers

TTavolinInputHandler::TTavolinInputHandler(TTavolinInputController* ACtrl, TTavolinInputDeviceType AKind)
    : Fw::TThread(true), FController(ACtrl), FKind(AKind), FBuffer(std::make_unique<TTavolinInputMessageBuffer>()) {
    // The thread is created paused and only listed here; it starts to poll when SetEnabled(true)
    // lets it run. RemoveHandler is the counterpart in the destructor.
    if (ACtrl != nullptr) ACtrl->AddHandler(this);
}

// Execute uses FController and FBuffer, so the thread has to end before the handler leaves the
// controller and its fields go.
TTavolinInputHandler::~TTavolinInputHandler() {
    StopThread();
    if (FController != nullptr) FController->RemoveHandler(this);
}

// Skips a thread that never started, and the handler's own thread, which would wait for itself
// forever. An exception from WaitFor is logged and goes no further, because the destructor calls
// this and an exception leaving a destructor ends the program.
void TTavolinInputHandler::StopThread() {
    if (!Started() || ThreadID() == std::this_thread::get_id()) return;
    Terminate();
    try {
        WaitFor();
    } catch (const std::exception& e) {
        Fw::Log::d(std::string("<ERROR> ") + e.what());
    }
}

bool TTavolinInputHandler::Enabled() const { return FEnabled.load(); }

// Sets the flag and then pauses or resumes the thread; in design mode the thread is left as it is.
// Wake ends a sleep between two polls, so the change is noticed at once and not only when the next
// poll is due.
void TTavolinInputHandler::SetEnabled(bool AValue) {
    {
        Fw::TMonitorLock lock(FMonitor);
        FEnabled.store(AValue);
    }
    if (FController == nullptr || !FController->DesignMode()) SetSuspended(!AValue);
    Wake();
}

// Differs from SetEnabled(false) in leaving the thread unpaused: ClearHandlers terminates it and
// waits for it right afterwards.
void TTavolinInputHandler::ClearEnabledFlag() {
    Fw::TMonitorLock lock(FMonitor);
    FEnabled.store(false);
}

int TTavolinInputHandler::Sensitivity() const { return FSensitivity.load(); }

void TTavolinInputHandler::SetSensitivity(int AValue) {
    {
        Fw::TMonitorLock lock(FMonitor);
        FSensitivity.store(AValue);
    }
    Wake();
}

// While the controller is disabled no signal is given, but what the handler has put in its buffer
// stays there and is seen by the next check that does run.
void TTavolinInputHandler::NotifyChanged(TTavolinInputMode AMode) {
    if (FController != nullptr && FController->GetEnabled()) FController->NotifyMessage(AMode);
}

// The flag makes the wake-up last. One that comes while the thread is polling, with nobody waiting
// on the condition, ends the next WaitForWake at once instead of being lost.
void TTavolinInputHandler::Wake() {
    {
        std::lock_guard lock(FWakeLock);
        FWakePending = true;
    }
    FWakeCond.notify_all();
}

void TTavolinInputHandler::TerminatedSet() { Wake(); }

// The flag is the condition of the wait, so a spurious wake-up does not end it. Taking the flag
// back joins several wake-ups into one.
void TTavolinInputHandler::WaitForWake(std::int64_t AMs) {
    std::unique_lock lock(FWakeLock);
    FWakeCond.wait_for(lock, std::chrono::milliseconds(AMs), [&] { return FWakePending; });
    FWakePending = false;
}

// Polls at the pace set by Sensitivity, with SetupThread and TeardownThread on this same thread.
// The tear-down also runs when the loop throws, but not when SetupThread itself does, since that
// call stands before the try.
void TTavolinInputHandler::Execute() {
    FStopwatch.Restart();
    SetupThread();
    try {
        while (!Terminated()) {
            // A pause takes effect here, between two polls.
            if (!WaitWhileSuspended()) break;
            if (FController != nullptr && FController->ShuttingDown()) break;
            int sensitivity = std::max(Sensitivity(), 0);
            if (FController == nullptr || !FController->DesignMode()) {
                if (FStopwatch.ElapsedMilliseconds() >= sensitivity) {
                    // Restarted before the poll, so the interval counts from start to start and
                    // the time a poll takes does not add to it.
                    FStopwatch.Restart();
                    FPollCount.fetch_add(1);
                    Poll();
                }
            }
            // Sleep until the next poll is due (at least 1 ms, so the loop
            // never spins), or until woken.
            std::int64_t wait = FController != nullptr ? sensitivity - FStopwatch.ElapsedMilliseconds()
                                                       : sensitivity;
            // With a sensitivity of 20, a poll that took 5 ms leaves a wait of 15; one that took
            // 30 gives -10, raised to 1, and the next poll follows right after. A wake-up before
            // the poll is due only brings the loop round: the stopwatch test skips the poll and
            // the rest is waited for.
            WaitForWake(std::max<std::int64_t>(wait, 1));
        }
    } catch (...) {
        TeardownThread();
        throw;
    }
    TeardownThread();
}

TTavolinCustomKeyboardHandler::TTavolinCustomKeyboardHandler(TTavolinInputController* ACtrl)
    : TTavolinInputHandler(ACtrl, TTavolinInputDeviceType::Keyboard) {}

TTavolinCustomMouseHandler::TTavolinCustomMouseHandler(TTavolinInputController* ACtrl)
    : TTavolinInputHandler(ACtrl, TTavolinInputDeviceType::Mouse) {}

TTavolinCustomGamePadHandler::TTavolinCustomGamePadHandler(TTavolinInputController* ACtrl)
    : TTavolinInputHandler(ACtrl, TTavolinInputDeviceType::GamePad) {}

// ============================================================================
// TTavolinInputThread

TTavolinInputThread::TTavolinInputThread(TTavolinInputController* AController)
    : Fw::TThread(true), FController(AController) {}

TTavolinInputThread::~TTavolinInputThread() {
    if (Started() && ThreadID() != std::this_thread::get_id()) {
        Terminate();
        try {
            WaitFor();
        } catch (const std::exception& e) {
            Fw::Log::d(std::string("<ERROR> ") + e.what());
        }
    }
}

// Ends a running WaitForSignal at once, so whoever waits for this thread does not lose up to 100
// ms.
void TTavolinInputThread::TerminatedSet() { FEvent.SetEvent(); }

bool TTavolinInputThread::WaitForSignal(std::uint32_t ATimeoutMs) {
    // Only a signal that ended the wait is taken back: one that arrives
    // after a time-out stays set for the next wait. A signal between the
    // wake and the reset is of a message already in its buffer, which the
    // check pass behind this reads.
    if (FEvent.WaitFor(ATimeoutMs) != Fw::TWaitResult::wrSignaled) return false;
    FEvent.ResetEvent();
    return true;
}

// Waits for a signal in slices of 100 ms and answers each one with a release check followed by a
// check of the pressed inputs. A time-out runs no check; it only brings the loop round to look at
// termination and pausing.
void TTavolinInputThread::Execute() {
    try {
        while (!Terminated()) {
            // A pause (the controller disabled) takes effect here, between checks.
            if (!WaitWhileSuspended()) break;
            const bool signalled = WaitForSignal(100);
            if (Terminated()) break;
            if (signalled) {
                CheckForHotKeys(TTavolinInputMode::Deactivated);
                CheckForHotKeys(TTavolinInputMode::Activated);
            }
            // Keeps two passes at least 10 ms apart, so signals that arrive in a burst are
            // answered together by the next pass.
            Sleep(10);
        }
    } catch (const std::exception& e) {
        Fw::Log::d(std::string("TTavolinInputThread.Execute: ") + e.what());
    }
}

// One pass for one mode: bring the maps up to date, collect the current codes per device kind, and
// trigger each map entry that the current input contains. The controller lock is held throughout,
// so handlers, items and maps stay as they are until the end. Event handlers of the items do not
// run here, because TriggerSync only queues them.
void TTavolinInputThread::CheckForHotKeys(TTavolinInputMode AMode) {
    TTavolinInputController& controller = *FController;
    std::lock_guard lock(controller.FLock);
    if (!controller.GetEnabled()) return;
    TTavolinHotKeyCollection* keys = controller.HotKeys();
    if (keys == nullptr) return;
    keys->UpdateRawMap();
    TTavolinHotKeyCollection::TRawMap* map;
    if (AMode == TTavolinInputMode::Activated)
        map = keys->ActivatedMap();
    else if (AMode == TTavolinInputMode::Deactivated)
        map = keys->DeactivatedMap();
    else
        throw Fw::Exception("TTavolinInputThread.CheckForHotKeys: invalid input mode");
    // Released inputs leave the buffers after the check of the released ones
    // only: one that arrives while the active ones are checked waits for the
    // next release check instead of being lost.
    auto clearReleased = [&] {
        if (AMode != TTavolinInputMode::Deactivated) return;
        for (TTavolinInputHandler* handler : controller.Handlers())
            handler->Buffer()->ClearSelectedMessages(TTavolinInputMode::Deactivated);
    };
    // Even with nothing to match, the released messages have to go. Left in the buffers, they
    // could later match a hot key that was added after the release.
    if (keys->ActivatedMap() == nullptr || keys->DeactivatedMap() == nullptr || map->IsEmpty()) {
        clearReleased();
        return;
    }

    TTavolinHotKeyRaw current = TTavolinHotKeyRaw::Create();
    TTavolinInputDeviceTypes supported = controller.Supported();
    // Devices of an unsupported kind contribute no codes, even when a handler for them is still
    // listed.
    for (TTavolinInputHandler* handler : controller.Handlers())
        if (supported.Contains(handler->Kind())) current.Input(handler->Kind()) = handler->Buffer()->GetRawKey(AMode);

    // Every match fires; the heaviest (the first met of equal weight) alone
    // enters the sequence buffer.
    std::vector<TTavolinHotKeyItem*> matches;
    TTavolinHotKeyItem* best = nullptr;
    int bestWeight = -1;
    for (const auto& entry : *map) {
        if (!current.Contains(entry.Key)) continue;
        matches.push_back(entry.Value);
        int weight = entry.Key.GetWeight();
        // Strictly greater, so the first of equal weight stays: with the weights 1, 2 and 2 the
        // second entry is the best. Starting at -1 lets an entry of weight 0 win when it is alone.
        if (weight > bestWeight) {
            bestWeight = weight;
            best = entry.Value;
        }
    }
    // The best match is triggered first and enters the sequence buffer only when it was really
    // posted; one held back by its lock time is no new step. The other matches fire too but leave
    // no trace in the buffer, so one key press with several matches counts as one step.
    if (best != nullptr && best->TriggerSync(current, AMode)) AddToSequenceBuffer(best);
    for (TTavolinHotKeyItem* key : matches)
        if (key != best) key->TriggerSync(current, AMode);
    clearReleased();
}

// Records the firing and looks at once whether it completes a sequence. The oldest entries make
// room, so the buffer never exceeds SequenceBufferLimit; AddSequence cuts its steps to the same
// number.
void TTavolinInputThread::AddToSequenceBuffer(TTavolinHotKeyItem* AHotKey) {
    std::lock_guard lock(FController->FLock);
    auto& buffer = FController->FSequenceBuffer;
    while (buffer.size() >= SequenceBufferLimit) buffer.pop_front();
    buffer.push_back(TTavolinInputSequenceBufferItem{NowMs(), AHotKey});
    CheckSequences();
}

// Compares the newest entries with each enabled sequence, in collection order. The first match
// wins, and the emptied buffer keeps its entries from counting towards another sequence.
void TTavolinInputThread::CheckSequences() {
    std::lock_guard lock(FController->FLock);
    auto& buffer = FController->FSequenceBuffer;
    if (buffer.empty()) return;
    TTavolinInputSequenceCollection* sequences = FController->Sequences();
    if (sequences == nullptr) return;
    const auto entries = static_cast<std::ptrdiff_t>(buffer.size());
    for (int i = 0; i < sequences->Count(); ++i) {
        TTavolinInputSequenceItem* sequence = sequences->Sequence(i);
        TTavolinInputSequenceHotKeyCollection* steps = sequence->HotKeys();
        if (!sequence->Enabled() || steps->Count() == 0) continue;
        std::ptrdiff_t n = steps->Count();
        // The last n entries are compared. With 4 entries and 3 steps the start is 1 and the
        // entries 1 to 3 are tested; with 2 entries and 3 steps it is -1, and the sequence cannot
        // be complete yet.
        std::ptrdiff_t start = entries - n;
        if (start < 0) continue;
        std::int64_t first = buffer[static_cast<std::size_t>(start)].Time;
        bool matched = true;
        for (std::ptrdiff_t j = 0; j < n && matched; ++j) {
            const TTavolinInputSequenceBufferItem& entry = buffer[static_cast<std::size_t>(start + j)];
            TTavolinHotKeyItem* key = steps->Step(static_cast<int>(j))->HotKey();
            // Times are measured from the first compared entry, so Sensitivity limits the whole
            // sequence and not the gap between two steps. With 500 and a first entry at 1000, a
            // last entry at 1499 still matches and one at 1500 does not. A step without a hot key
            // never matches, nor does any step at a sensitivity of 0.
            matched = key != nullptr && entry.HotKey == key && entry.Time - first < sequence->Sensitivity();
        }
        if (matched) {
            sequence->TriggerSync();
            buffer.clear();
            return;
        }
    }
}

// ============================================================================
// Handler-class registry

namespace {

struct THandlerRegistry {
    std::recursive_mutex Lock;  // stands for the registry's critical section
    // Empty before the first use and after Finalize. Registering creates the list too, so a class
    // may be registered before Initialize, which leaves an existing list alone.
    std::optional<std::vector<TTavolinInputHandlerClass>> Classes;
};

THandlerRegistry& Registry() {
    static THandlerRegistry* registry = new THandlerRegistry;  // outlives every thread
    return *registry;
}

}  // namespace

void TTavolinInputController::Initialize() {
    THandlerRegistry& r = Registry();
    std::lock_guard lock(r.Lock);
    if (!r.Classes) r.Classes.emplace();
}

void TTavolinInputController::Finalize() {
    THandlerRegistry& r = Registry();
    std::lock_guard lock(r.Lock);
    r.Classes.reset();
}

void TTavolinInputController::RegisterHandlerClass(TTavolinInputHandlerClass AClass) {
    THandlerRegistry& r = Registry();
    std::lock_guard lock(r.Lock);
    if (!r.Classes) r.Classes.emplace();
    r.Classes->push_back(AClass);
}

// Removes a single entry, so a class that was registered twice has to be unregistered twice. An
// unknown class is ignored.
void TTavolinInputController::UnregisterHandlerClass(TTavolinInputHandlerClass AClass) {
    THandlerRegistry& r = Registry();
    std::lock_guard lock(r.Lock);
    if (!r.Classes) return;
    auto found = std::find(r.Classes->begin(), r.Classes->end(), AClass);
    if (found != r.Classes->end()) r.Classes->erase(found);
}

// Returns a copy made under the lock, so the caller can walk it while classes are registered
// elsewhere.
std::vector<TTavolinInputHandlerClass> TTavolinInputController::RegisteredHandlerClasses() {
    THandlerRegistry& r = Registry();
    std::lock_guard lock(r.Lock);
    return r.Classes ? *r.Classes : std::vector<TTavolinInputHandlerClass>();
}

// ============================================================================
// TTavolinInputController

TTavolinInputController::TTavolinInputController(Fw::TComponent* AOwner)
    : TTavolinController(AOwner),
      FHandlers(std::make_unique<Fw::TObjectList<TTavolinInputHandler>>()),
      FHotKeys(new TTavolinHotKeyCollection(this)),
      FSequences(new TTavolinInputSequenceCollection(this)),
      FInputThread(std::make_unique<TTavolinInputThread>(this)) {
    // Uses the inherited setter, so only the value is set and ApplyEnabled is not run. The input
    // thread was created paused and stays so until the controller is enabled.
    inherited::SetEnabled(false);
}

// Setting Supported creates the handlers and starts their threads, which use the controller
// straight away. That has to wait until the object is fully constructed.
void TTavolinInputController::AfterConstruction() {
    inherited::AfterConstruction();
    SetSupported(TTavolinInputDeviceTypes{TTavolinInputDeviceType::Keyboard, TTavolinInputDeviceType::Mouse,
                                          TTavolinInputDeviceType::GamePad});
}

TTavolinInputController::~TTavolinInputController() {
    // Returns at once when BeforeDestruction has already done the work.
    ShutDown();
    // Hot keys first: their steps in the sequences are cleared as they go.
    FHotKeys.reset();
    FSequences.reset();
}

void TTavolinInputController::BeforeDestruction() {
    ShutDown();
    inherited::BeforeDestruction();
}

// Stops, once, all that could still call into the controller: first the input thread, then the
// handlers, then the queue. FShuttingDown is raised before anything is awaited, so the handlers
// leave their loops and an event already on its way to the main thread returns without being
// raised.
void TTavolinInputController::ShutDown() {
    if (FShutDownDone) return;
    FShutDownDone = true;
    FShuttingDown.store(true);
    {
        std::lock_guard lock(FLock);
        inherited::SetEnabled(false);
    }
    // Taken out under the lock, so a handler signalling it (under the lock)
    // never meets a thread object being freed; awaited outside the lock,
    // which a running check holds.
    std::unique_ptr<TTavolinInputThread> thread;
    {
        std::lock_guard lock(FLock);
        thread = std::move(FInputThread);
    }
    if (thread) {
        thread->Terminate();
        // The thread is created paused and may never have run, as in a controller that was never
        // enabled; there is nothing to wait for then.
        if (thread->Started()) thread->WaitFor();
        thread.reset();
    }
    ClearHandlers();
    // Nothing can queue any more: withdraw what is still pending.
    Fw::TThread::RemoveQueuedEvents(this);
}

// Links the steps by name before anything runs, so the first check already finds complete
// sequences. SetEnabled does not touch the input thread while loading; the value it kept takes
// effect here.
void TTavolinInputController::Loaded() {
    inherited::Loaded();
    ResolveSequenceSteps();
    RefreshDesignMode();
    if (!IsDesigning()) ApplyEnabled();
}

// Removes a leaving hot key from the sequence buffer and from the steps that point at it. Such a
// step stays in its sequence without a key, so that sequence cannot match again until the step is
// linked anew.
void TTavolinInputController::HotKeyFreed(TTavolinHotKeyItem* AKey) {
    std::lock_guard lock(FLock);
    std::erase_if(FSequenceBuffer, [AKey](const TTavolinInputSequenceBufferItem& e) { return e.HotKey == AKey; });
    if (!FSequences) return;
    for (int i = 0; i < FSequences->Count(); ++i) {
        TTavolinInputSequenceHotKeyCollection* steps = FSequences->Sequence(i)->HotKeys();
        for (int j = 0; j < steps->Count(); ++j)
            if (steps->Step(j)->HotKey() == AKey) steps->Step(j)->FHotKey.store(nullptr);
    }
}

// Tries the steps that have a kept name and no hot key. SetHotKeyName keeps a name that still
// finds nothing, so this can be called again.
void TTavolinInputController::ResolveSequenceSteps() {
    std::lock_guard lock(FLock);
    for (int i = 0; i < FSequences->Count(); ++i) {
        TTavolinInputSequenceHotKeyCollection* steps = FSequences->Sequence(i)->HotKeys();
        for (int j = 0; j < steps->Count(); ++j) {
            TTavolinInputSequenceHotKeyItem* step = steps->Step(j);
            if (step->HotKey() == nullptr && !step->FPendingName.empty()) step->SetHotKeyName(step->FPendingName);
        }
    }
}

void TTavolinInputController::SetEnabled(bool AValue) {
    RefreshDesignMode();
    {
        // Once this returns no check is running, and a disabled controller
        // starts none.
        std::lock_guard lock(FLock);
        inherited::SetEnabled(AValue);
    }
    if (!IsDesigning() && !IsLoading()) ApplyEnabled();
}

bool TTavolinInputController::GetEnabled() const { return inherited::GetEnabled(); }

void TTavolinInputController::ApplyEnabled() {
    // FInputThread is null once ShutDown has taken it out, and ClearHandlers still comes through
    // here afterwards by way of SetEnabled(false).
    if (FInputThread && !FInputThread->Terminated()) FInputThread->SetSuspended(!GetEnabled());
}

void TTavolinInputController::SetSupported(TTavolinInputDeviceTypes AValue) {
    {
        std::lock_guard lock(FLock);  // a running check reads it
        FSupported = AValue;
    }
    // Called after the lock is released, since replacing the handlers waits for their threads, and
    // one of these may be waiting for the lock.
    UpdateHandlers();
}

void TTavolinInputController::SetHotKeys(TTavolinHotKeyCollection* AValue) {
    std::lock_guard lock(FLock);
    FHotKeys->Assign(AValue);
}

void TTavolinInputController::SetSequences(TTavolinInputSequenceCollection* AValue) {
    std::lock_guard lock(FLock);
    FSequences->Assign(AValue);
}

// Replaces all handlers by new ones of the registered classes whose kind is supported.
// ClearHandlers disables the controller and nothing here enables it again, so it is left disabled.
void TTavolinInputController::UpdateHandlers() {
    RefreshDesignMode();
    if (IsDesigning()) return;
    ClearHandlers();
    std::lock_guard lock(FLock);
    THandlerRegistry& r = Registry();
    // Taken inside the controller lock, which AddHandler enters again while each handler is
    // created. Code that holds the registry lock must therefore not ask for the controller lock.
    std::lock_guard registryLock(r.Lock);
    if (!r.Classes) return;
    for (TTavolinInputHandlerClass handlerClass : *r.Classes) {
        if (!FSupported.Contains(handlerClass->GetDeviceKind())) continue;
        TTavolinInputHandler* handler = handlerClass->Create(this);  // adds itself
        handler->SetEnabled(true);
    }
}

// Disables the controller, ends the handler threads one by one from a snapshot, and only then
// empties the list. The snapshot is needed because the list may change while the lock is not held.
void TTavolinInputController::ClearHandlers() {
    SetEnabled(false);
    std::vector<TTavolinInputHandler*> snapshot;
    {
        std::lock_guard lock(FLock);
        snapshot = FHandlers->ToVector();
    }
    // Wait outside the lock: a handler may be waiting for it. On the main
    // thread the wait keeps serving synchronous hand-overs (thumb sticks).
    for (TTavolinInputHandler* handler : snapshot) {
        handler->ClearEnabledFlag();
        handler->Terminate();
        if (handler->InItsCall()) {
            // A handler of its hand-over (a thumb stick) frees the
            // controller: it waits for that hand-over, lets go of the
            // controller and frees itself once the hand-over returns.
            {
                std::lock_guard lock(FLock);
                const int index = FHandlers->IndexOf(handler);
                if (index >= 0) FHandlers->ExtractAt(index);
            }
            handler->DetachController();
            Fw::FreeThread(handler);
            continue;
        }
        if (handler->Started()) handler->WaitFor();
    }
    std::lock_guard lock(FLock);
    // The threads of the handlers still listed have ended by now, so emptying the list under the
    // lock does not have to wait for one that wants it.
    FHandlers->Clear();
}

// Ignores a handler that is already listed; listed twice, it would be let go twice.
void TTavolinInputController::AddHandler(TTavolinInputHandler* AHandler) {
    std::lock_guard lock(FLock);
    if (AHandler != nullptr && !FHandlers->Contains(AHandler)) FHandlers->Add(AHandler);
}

// Extracts the handler without freeing it, because the handler's own destructor calls this. A
// handler that is no longer listed is ignored.
void TTavolinInputController::RemoveHandler(TTavolinInputHandler* AHandler) {
    std::lock_guard lock(FLock);
    if (!FHandlers) return;
    int index = FHandlers->IndexOf(AHandler);
    if (index >= 0) FHandlers->ExtractAt(index);
}

void TTavolinInputController::ClearSequenceBuffer() {
    std::lock_guard lock(FLock);
    FSequenceBuffer.clear();
}

TTavolinInputHandler* TTavolinInputController::GetHandler(TTavolinInputDeviceType ADevice) {
    std::lock_guard lock(FLock);
    for (TTavolinInputHandler* handler : *FHandlers)
        if (handler->Kind() == ADevice) return handler;
    return nullptr;
}

TTavolinHotKeyItem* TTavolinInputController::AddHotKey(const std::string& AName) {
    std::lock_guard lock(FLock);
    auto* key = Fw::Create<TTavolinHotKeyItem>(FHotKeys.get());
    key->SetDisplayName(AName);
    return key;
}

// One lock covers both the search and the adding, so two threads asking for the same name cannot
// both add it. AddHotKey on its own does not look for an existing name.
TTavolinHotKeyItem* TTavolinInputController::GetOrAddHotKey(const std::string& AName) {
    std::lock_guard lock(FLock);
    int index = IndexOfHotKey(AName);
    if (index >= 0) return FHotKeys->HotKey(index);
    return AddHotKey(AName);
}

// Gives the first key of that name; names need not be unique. The comparison is exact, including
// upper and lower case.
int TTavolinInputController::IndexOfHotKey(const std::string& AName) {
    std::lock_guard lock(FLock);
    for (int i = 0; i < FHotKeys->Count(); ++i)
        if (FHotKeys->HotKey(i)->Name() == AName) return i;
    return -1;
}

int TTavolinInputController::IndexOfHotKey(TTavolinHotKeyItem* AKey) {
    std::lock_guard lock(FLock);
    for (int i = 0; i < FHotKeys->Count(); ++i)
        if (FHotKeys->HotKey(i) == AKey) return i;
    return -1;
}

bool TTavolinInputController::HotKeyExists(const std::string& AName) { return IndexOfHotKey(AName) >= 0; }

// The lock spans the search and the deletion, so the index still means the same key. A name that
// is not found changes nothing.
void TTavolinInputController::RemoveHotKey(const std::string& AName) {
    std::lock_guard lock(FLock);
    int index = IndexOfHotKey(AName);
    if (index >= 0) FHotKeys->Delete(index);
}

void TTavolinInputController::RemoveHotKey(TTavolinHotKeyItem* AKey) {
    std::lock_guard lock(FLock);
    int index = IndexOfHotKey(AKey);
    if (index >= 0) FHotKeys->Delete(index);
}

// Makes a sequence whose steps point directly at the given hot keys; an empty list makes none and
// gives null. Keys beyond SequenceBufferLimit are left off, because CheckSequences could never
// find that many entries in the buffer.
TTavolinInputSequenceItem* TTavolinInputController::AddSequence(const std::string& AName,
                                                                const std::vector<TTavolinHotKeyItem*>& AHotKeys) {
    if (AHotKeys.empty()) return nullptr;
    std::lock_guard lock(FLock);
    auto* sequence = Fw::Create<TTavolinInputSequenceItem>(FSequences.get());
    sequence->SetDisplayName(AName);
    std::size_t steps = std::min<std::size_t>(AHotKeys.size(), TTavolinInputThread::SequenceBufferLimit);
    for (std::size_t i = 0; i < steps; ++i)
        Fw::Create<TTavolinInputSequenceHotKeyItem>(sequence->HotKeys())->SetHotKey(AHotKeys[i]);
    return sequence;
}

bool TTavolinInputController::GetPersistentMessage(TTavolinInputDeviceType ADevice, std::int64_t ACode,
                                                   TTavolinInputMessage& AMessage) {
    AMessage = TTavolinInputMessage();
    if (IsDesigning()) return false;
    // Held until the message has been copied out, so the handler that GetHandler returns cannot be
    // removed in between.
    std::lock_guard lock(FLock);
    TTavolinInputHandler* handler = GetHandler(ADevice);
    return handler != nullptr && handler->Buffer()->Get(ACode, AMessage);
}

// True means that a mouse-move message is there. The position stays (0, 0) when the data of that
// message is not a TPoint.
bool TTavolinInputController::GetLastMousePosition(Fw::TPoint& APos) {
    APos = Fw::TPoint{0, 0};
    TTavolinInputMessage message;
    if (!GetPersistentMessage(TTavolinInputDeviceType::Mouse, InputCode::MouseMove, message)) return false;
    if (message.Data.IsType<Fw::TPoint>()) APos = message.Data.AsType<Fw::TPoint>();
    return true;
}

// Puts the left trigger in X and the right one in Y. One known trigger is enough for true and the
// other stays 0: a left value of 200 alone gives (200, 0).
bool TTavolinInputController::GetLastGamePadTriggers(Fw::TPoint& APos) {
    APos = Fw::TPoint{0, 0};
    TTavolinInputMessage message;
    bool left = GetPersistentMessage(TTavolinInputDeviceType::GamePad, InputCode::GamePadLeftTrigger, message);
    if (left) APos.X = static_cast<std::int32_t>(message.WParam);
    bool right = GetPersistentMessage(TTavolinInputDeviceType::GamePad, InputCode::GamePadRightTrigger, message);
    if (right) APos.Y = static_cast<std::int32_t>(message.WParam);
    return left || right;
}

bool TTavolinInputController::GetLastGamePadThumbstickPosLeft(Fw::TPointF& APos) {
    APos = Fw::TPointF{0, 0};
    TTavolinInputMessage message;
    if (!GetPersistentMessage(TTavolinInputDeviceType::GamePad, InputCode::GamePadLeftThumbStick, message)) return false;
    if (message.Data.IsType<Fw::TPointF>()) APos = message.Data.AsType<Fw::TPointF>();
    return true;
}

bool TTavolinInputController::GetLastGamePadThumbstickPosRight(Fw::TPointF& APos) {
    APos = Fw::TPointF{0, 0};
    TTavolinInputMessage message;
    if (!GetPersistentMessage(TTavolinInputDeviceType::GamePad, InputCode::GamePadRightThumbStick, message))
        return false;
    if (message.Data.IsType<Fw::TPointF>()) APos = message.Data.AsType<Fw::TPointF>();
    return true;
}

// Does nothing when no mouse handler of this type is listed.
void TTavolinInputController::SetCursorPos(Fw::TPoint APoint) {
    if (auto* mouse = dynamic_cast<TTavolinCustomMouseHandler*>(GetHandler(TTavolinInputDeviceType::Mouse)))
        mouse->SetCursorPos(APoint);
}

// The mode is not used, since one signal leads to both checks. The lock protects FInputThread,
// which ShutDown takes out under the same lock.
void TTavolinInputController::NotifyMessage(TTavolinInputMode) {
    if (DesignMode()) return;
    std::lock_guard lock(FLock);
    if (FInputThread) FInputThread->Signal();
}

// Logs a standard exception from an event handler, so that it does not reach the code that runs
// the queued or synchronised call. Exceptions of other types pass through.
void TTavolinInputController::RunGuarded(const std::function<void()>& AProc) {
    try {
        AProc();
    } catch (const std::exception& e) {
        Fw::Log::d(Fw::Format("unexpected mouse event error: %s", std::string(e.what())));
    }
}

// The state is tested when the message arrives and the shut-down again when the queued call runs,
// as it may have begun in between. Queuing under this controller lets ShutDown withdraw calls that
// are still pending.
void TTavolinInputController::DispatchKeyMessage(TTavolinInputMode AMode, int AKey) {
    if (!GetEnabled() || ShuttingDown() || DesignMode()) return;
    Fw::TThread::Queue(this, [this, AMode, AKey] {
        if (ShuttingDown()) return;
        if (AMode == TTavolinInputMode::Activated)
            OnKeyDown(this, AKey);
        else
            OnKeyUp(this, AKey);
    });
}

// AEvent alone selects the event to raise, while AStates is passed on unchanged. For the wheel,
// AFlags carries the value and the states are not reported.
void TTavolinInputController::DispatchMouseMessage(TTavolinMouseState AEvent, TTavolinMouseStates AStates,
                                                   Fw::TPointF APos, std::int64_t AFlags) {
    if (!GetEnabled() || ShuttingDown() || DesignMode()) return;
    Fw::TThread::Queue(this, [this, AEvent, AStates, APos, AFlags] {
        if (ShuttingDown()) return;
        RunGuarded([&] {
            switch (AEvent) {
                case TTavolinMouseState::LButtonUp:
                case TTavolinMouseState::RButtonUp:
                case TTavolinMouseState::MButtonUp:
                case TTavolinMouseState::X1ButtonUp:
                case TTavolinMouseState::X2ButtonUp: OnMouseUp(this, AStates, APos); break;
                case TTavolinMouseState::LButtonDblClick:
                case TTavolinMouseState::RButtonDblClick:
                case TTavolinMouseState::MButtonDblClick:
                case TTavolinMouseState::X1ButtonDblClick:
                case TTavolinMouseState::X2ButtonDblClick: OnMouseDblClick(this, AStates, APos); break;
                case TTavolinMouseState::MouseMove: OnMouseMove(this, AStates, APos); break;
                case TTavolinMouseState::MouseWheel: OnMouseWheel(this, APos, static_cast<int>(AFlags)); break;
                case TTavolinMouseState::LButtonDown:
                case TTavolinMouseState::RButtonDown:
                case TTavolinMouseState::MButtonDown:
                case TTavolinMouseState::X1ButtonDown:
                case TTavolinMouseState::X2ButtonDown: OnMouseDown(this, AStates, APos); break;
            }
        });
    });
}

void TTavolinInputController::DispatchGamePadMessage(std::int64_t AEvent, TTavolinGamePadButtons AButtons,
                                                     TTavolinInputMode AMode, Fw::TPointF APos,
                                                     std::uint64_t AFlags) {
    if (!GetEnabled() || ShuttingDown() || DesignMode()) return;
    if (AEvent == InputCode::GamePadLeftThumbStick || AEvent == InputCode::GamePadRightThumbStick) {
        // The pad thread waits until the main thread has run the event. A
        // controller going away (it waits for this thread meanwhile) lets
        // the call return without raising anything.
        Fw::TThread::Synchronize(nullptr, [this, AEvent, AButtons, APos, AFlags] {
            if (ShuttingDown()) return;
            RunGuarded([&] { OnGamePadFeedback(this, AEvent, AButtons, APos, AFlags); });
        });
        return;
    }
    Fw::TThread::Queue(this, [this, AEvent, AButtons, AMode, APos, AFlags] {
        if (ShuttingDown()) return;
        RunGuarded([&] {
            if (AEvent == InputCode::GamePadConnect) {
                OnGamePadConnect(this, AEvent, static_cast<int>(AFlags));
            } else if (AEvent == InputCode::GamePadDisconnect) {
                OnGamePadDisconnect(this, AEvent, static_cast<int>(AFlags));
            } else if (IsGamePadButtonCode(AEvent)) {
                if (AMode == TTavolinInputMode::Activated)
                    OnGamePadButtonDown(this, AEvent, AButtons);
                else
                    OnGamePadButtonUp(this, AEvent, AButtons);
            } else if (AEvent == InputCode::GamePadLeftTrigger || AEvent == InputCode::GamePadRightTrigger) {
                // Brings the value into the range of a byte before rounding: 300 becomes 255, -5
                // becomes 0 and 127.6 becomes 128. NaN and both infinities give 0, because
                // std::lround has no usable result for them.
                float value = std::isfinite(APos.X) ? std::clamp(APos.X, 0.0f, 255.0f) : 0.0f;
                OnGamePadTrigger(this, AEvent, AButtons, static_cast<std::uint8_t>(std::lround(value)), AFlags);
            }
        });
    });
}

void TTavolinInputController::RegisterClass() {
    Fw::TClassBuilder<TTavolinInputController>("Tavolin.Controller.Input")
        .Property("Enabled", &TTavolinInputController::GetEnabled, &TTavolinInputController::SetEnabled)
        .Default(false)
        .Property("Supported", &TTavolinInputController::Supported, &TTavolinInputController::SetSupported)
        .Default(TTavolinInputDeviceTypes{TTavolinInputDeviceType::Keyboard, TTavolinInputDeviceType::Mouse,
                                          TTavolinInputDeviceType::GamePad})
        .Property("HotKeys", &TTavolinInputController::HotKeys, &TTavolinInputController::SetHotKeys)
        .Property("Sequences", &TTavolinInputController::Sequences, &TTavolinInputController::SetSequences)
        .Event("OnMouseDown", &TTavolinInputController::OnMouseDown)
        .Event("OnMouseUp", &TTavolinInputController::OnMouseUp)
        .Event("OnMouseDblClick", &TTavolinInputController::OnMouseDblClick)
        .Event("OnMouseMove", &TTavolinInputController::OnMouseMove)
        .Event("OnMouseWheel", &TTavolinInputController::OnMouseWheel)
        .Event("OnKeyDown", &TTavolinInputController::OnKeyDown)
        .Event("OnKeyUp", &TTavolinInputController::OnKeyUp)
        .Event("OnGamePadConnect", &TTavolinInputController::OnGamePadConnect)
        .Event("OnGamePadDisconnect", &TTavolinInputController::OnGamePadDisconnect)
        .Event("OnGamePadButtonDown", &TTavolinInputController::OnGamePadButtonDown)
        .Event("OnGamePadButtonUp", &TTavolinInputController::OnGamePadButtonUp)
        .Event("OnGamePadTrigger", &TTavolinInputController::OnGamePadTrigger)
        .Event("OnGamePadFeedback", &TTavolinInputController::OnGamePadFeedback);
}

// ============================================================================
// Module

namespace ControllerInput {

// Registers the collections first, then their items, then the controller, and opens the handler
// registry last. Finalize goes through the same list backwards.
void Initialize() {
    ControllerInputTypes::Initialize();
    // The four collections publish no properties here, so a builder without further calls is
    // enough for them.
    Fw::TClassBuilder<TTavolinHotKeyCombinations>("Tavolin.Controller.Input");
    Fw::TClassBuilder<TTavolinHotKeyCollection>("Tavolin.Controller.Input");
    Fw::TClassBuilder<TTavolinInputSequenceHotKeyCollection>("Tavolin.Controller.Input");
    Fw::TClassBuilder<TTavolinInputSequenceCollection>("Tavolin.Controller.Input");
    TTavolinHotKeyInputItem::RegisterClass();
    TTavolinHotKeyItem::RegisterClass();
    TTavolinInputSequenceHotKeyItem::RegisterClass();
    TTavolinInputSequenceItem::RegisterClass();
    TTavolinInputController::RegisterClass();
    TTavolinInputController::Initialize();
}

// Drops the handler registry first: from then on UpdateHandlers finds no classes and creates no
// handlers while the classes are unregistered.
void Finalize() {
    TTavolinInputController::Finalize();
    Fw::UnregisterClass(TTavolinInputController::ClassInfo());
    Fw::UnregisterClass(TTavolinInputSequenceItem::ClassInfo());
    Fw::UnregisterClass(TTavolinInputSequenceHotKeyItem::ClassInfo());
    Fw::UnregisterClass(TTavolinHotKeyItem::ClassInfo());
    Fw::UnregisterClass(TTavolinHotKeyInputItem::ClassInfo());
    Fw::UnregisterClass(TTavolinInputSequenceCollection::ClassInfo());
    Fw::UnregisterClass(TTavolinInputSequenceHotKeyCollection::ClassInfo());
    Fw::UnregisterClass(TTavolinHotKeyCollection::ClassInfo());
    Fw::UnregisterClass(TTavolinHotKeyCombinations::ClassInfo());
    ControllerInputTypes::Finalize();
}

}  // namespace ControllerInput

}  // namespace Tavolin
