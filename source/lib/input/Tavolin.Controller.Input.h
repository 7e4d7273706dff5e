#pragma once
// The input controller: device handler threads, hot keys, input sequences and
// the thread that matches them.
//
// Threads:
//   - one handler thread per supported device (TTavolinInputHandler) polls its
//     device, keeps the device's current messages in its message buffer, hands
//     device events to the controller (Dispatch*Message), which raises them on
//     the main thread, and wakes the input thread (NotifyChanged);
//   - the input thread (TTavolinInputThread) matches the buffered raw input
//     against the hot keys and sequences and queues each firing to the main
//     thread.
// Events and firings run on the main thread (Fw::CheckSynchronize). Every
// queued call is withdrawn when its controller, hot key or sequence is freed.
//
// Locks, in this order: the controller lock (re-entrant; guards the handler
// list, membership changes of HotKeys and Sequences, the sequence buffer and
// each whole check), then the handler-class registry lock, the hot-key
// collection's monitor and each message buffer's lock. Change the membership
// of HotKeys and Sequences through the controller's operations (AddHotKey,
// RemoveHotKey, AddSequence, SetHotKeys, SetSequences), which hold the
// controller lock, or while the controller is disabled.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/core/Actions.h"
#include "framework/core/ComponentRef.h"
#include "framework/core/Classes.h"
#include "framework/core/Events.h"
#include "framework/math/Types.h"
#include "framework/rtl/Generics.h"
#include "framework/rtl/SyncObjs.h"
#include "framework/rtl/Threads.h"
#include "framework/rtl/Time.h"
#include "lib/input/Tavolin.Controller.Input.Types.h"
#include "lib/rendering/Tavolin.Controller.h"

namespace Tavolin {

class TTavolinInputController;
class TTavolinHotKeyItem;
class TTavolinHotKeyCollection;
class TTavolinInputSequenceItem;
class TTavolinInputHandler;

// --- Events --------------------------------------------------------------------

using TTavolinInputMouseEvent = Fw::TEvent<Fw::TObject*, TTavolinMouseStates, Fw::TPointF>;
using TTavolinInputMouseMoveEvent = Fw::TEvent<Fw::TObject*, TTavolinMouseStates, Fw::TPointF>;
using TTavolinInputMouseWheelEvent = Fw::TEvent<Fw::TObject*, Fw::TPointF, int>;
using TTavolinInputKeyEvent = Fw::TEvent<Fw::TObject*, int>;
using TTavolinInputGamePadEvent = Fw::TEvent<Fw::TObject*, std::int64_t, int>;
using TTavolinInputGamePadButtonEvent = Fw::TEvent<Fw::TObject*, std::int64_t, TTavolinGamePadButtons>;
using TTavolinInputGamePadTriggerEvent =
    Fw::TEvent<Fw::TObject*, std::int64_t, TTavolinGamePadButtons, std::uint8_t, std::uint64_t>;
using TTavolinInputGamePadFeedbackEvent =
    Fw::TEvent<Fw::TObject*, std::int64_t, TTavolinGamePadButtons, Fw::TPointF, std::uint64_t>;
using TTavolinOnHotKeyTriggered = Fw::TEvent<TTavolinHotKeyItem*, const TTavolinHotKeyRaw&, TTavolinInputMode>;
using TOnTavolinInputSequenceTriggered = Fw::TEvent<TTavolinInputSequenceItem*>;

// --- Hot keys ----------------------------------------------------------------------

// What a hot key or sequence shares with its firings on the main thread:
// whether it still exists, how many of its firings run, and whether a free
// waits for them. Freed while a firing runs (from its event, or on another
// thread meanwhile), the item leaves its controller at once and the firing
// frees it when it returns.
class TTavolinFiringLife {
public:
    // A firing starts unless the item went; false: it went.
    bool Begin();
    // A firing ended; true when the item is now to be freed.
    bool End();
    bool Alive();
    // The item is being freed, and is no longer alive. True when a firing
    // runs, which then frees it; AFirst tells whether this is the first such
    // request. False: it goes now.
    bool Defer(bool& AFirst);

private:
    std::mutex FLock;
    bool FAlive = true;
    int FFirings = 0;
    bool FFreeWaiting = false;
};
using TTavolinFiringLifeRef = std::shared_ptr<TTavolinFiringLife>;

// One input of a hot key: a device and an input code.
class TTavolinHotKeyInputItem : public Fw::TCollectionItem {
    FW_CLASS(TTavolinHotKeyInputItem, Fw::TCollectionItem)
public:
    explicit TTavolinHotKeyInputItem(Fw::TCollection* ACollection);

    std::string GetDisplayName() const override;
    void SetDisplayName(const std::string& AValue) override;
    TTavolinInputDeviceType Kind() const { return FKind.load(); }
    void SetKind(TTavolinInputDeviceType AValue);
    std::int64_t Code() const { return FCode.load(); }
    void SetCode(std::int64_t AValue);
    void Assign(Fw::TPersistent* ASource) override;

    // The hot key this input belongs to, or null.
    TTavolinHotKeyItem* HotKey() const;

    static void RegisterClass();

private:
    void MarkRebuild() const;

    std::string FDisplayName;
    std::atomic<TTavolinInputDeviceType> FKind{TTavolinInputDeviceType::Keyboard};
    std::atomic<std::int64_t> FCode{0};
};

// The inputs of one hot key (owned by it).
class TTavolinHotKeyCombinations : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinHotKeyCombinations, Fw::TOwnedCollection)
public:
    explicit TTavolinHotKeyCombinations(TTavolinHotKeyItem* AOwner);
    // The hot key that owns the combinations.
    TTavolinHotKeyItem* Item() const { return FItem; }
    void Notify(Fw::TCollectionItem* AItem, Fw::TCollectionNotification AAction) override;
    TTavolinHotKeyInputItem* Input(int AIndex) const { return ItemAs<TTavolinHotKeyInputItem>(AIndex); }

private:
    TTavolinHotKeyItem* FItem;
};

// A named input combination with its trigger rules and lock time.
class TTavolinHotKeyItem : public Fw::TCollectionItem {
    FW_CLASS(TTavolinHotKeyItem, Fw::TCollectionItem)
public:
    explicit TTavolinHotKeyItem(Fw::TCollection* ACollection);
    ~TTavolinHotKeyItem() override;
    // Withdraws the item from the controller (sequence buffer, sequence
    // steps, queued firings) under the controller lock.
    void BeforeDestruction() override;

    std::string GetDisplayName() const override;
    void SetDisplayName(const std::string& AValue) override;
    const std::string& Name() const { return FName; }
    void SetName(const std::string& AValue) { SetDisplayName(AValue); }
    bool Enabled() const { return FEnabled.load(); }
    virtual void SetEnabled(bool AValue);
    std::int64_t Tag = 0;
    bool TriggerOnActivate() const { return FTriggerOnActivate.load(); }
    virtual void SetTriggerOnActivate(bool AValue);
    bool TriggerOnDeactivate() const { return FTriggerOnDeactivate.load(); }
    virtual void SetTriggerOnDeactivate(bool AValue);
    TTavolinHotKeyCombinations* Combinations() const { return FCombinations.get(); }
    virtual void SetCombinations(TTavolinHotKeyCombinations* AValue);
    Fw::TBasicAction* Action() const { return FAction; }
    void SetAction(Fw::TBasicAction* AValue);
    std::uint32_t LockTime() const { return FLockTime.load(); }
    void SetLockTime(std::uint32_t AValue) { FLockTime.store(AValue); }
    std::int64_t LastTriggerTime() const { return FLastTriggerTime.load(); }
    TTavolinOnHotKeyTriggered OnTriggered;

    TTavolinHotKeyInputItem* AddInput(TTavolinInputDeviceType AKind, std::int64_t ACode);
    TTavolinHotKeyInputItem* GetOrAddInput(TTavolinInputDeviceType AKind, std::int64_t ACode);
    int IndexOfInput(TTavolinInputDeviceType AKind, std::int64_t ACode) const;
    void ClearInputs();
    // Marks the raw maps for rebuild.
    void Update();
    // The sorted raw key of the inputs, in collection order.
    TTavolinHotKeyRaw GetRawKey() const;

    // OnTriggered, then the action, on the calling thread.
    virtual void Trigger(const TTavolinHotKeyRaw& ACurrentInput, TTavolinInputMode AMode);
    // The lock-time gate: false while less than LockTime milliseconds have
    // passed since the last firing; otherwise records the time, queues one
    // Trigger to the main thread and answers true.
    virtual bool TriggerSync(const TTavolinHotKeyRaw& ACurrentInput, TTavolinInputMode AMode);

    void Assign(Fw::TPersistent* ASource) override;

    TTavolinHotKeyCollection* HotKeys() const;
    TTavolinInputController* Controller() const;

    static void RegisterClass();

protected:
    // A firing runs: the hot key leaves its controller now and is freed
    // when the firing returns.
    bool FreeLater() override;

private:
    void MarkRebuild() const;
    // Out of the controller: sequence buffer, sequence steps, queued
    // firings.
    void Withdraw();

    std::string FName;
    std::atomic<bool> FEnabled{true};
    std::atomic<bool> FTriggerOnActivate{true};
    std::atomic<bool> FTriggerOnDeactivate{false};
    Fw::TObjectPtr<TTavolinHotKeyCombinations> FCombinations;
    // A reference of the controller whose collection the key is made in.
    Fw::TComponentRef<Fw::TBasicAction, "Action"> FAction;
    std::atomic<std::uint32_t> FLockTime{10};
    std::atomic<std::int64_t> FLastTriggerTime{0};
    // Not alive once the item goes, so a firing whose event freed the item
    // does not go on to the action.
    const TTavolinFiringLifeRef FLife = std::make_shared<TTavolinFiringLife>();
};

// The hot keys of a controller with the two maps from raw key to hot key
// that the input thread matches against.
class TTavolinHotKeyCollection : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinHotKeyCollection, Fw::TOwnedCollection)
public:
    using TRawMap = Fw::TDictionary<TTavolinHotKeyRaw, TTavolinHotKeyItem*, TTavolinHotKeyRawHash>;

    explicit TTavolinHotKeyCollection(Fw::TPersistent* AOwner);
    ~TTavolinHotKeyCollection() override;

    TTavolinHotKeyItem* HotKey(int AIndex) const { return ItemAs<TTavolinHotKeyItem>(AIndex); }
    TTavolinInputController* Controller() const;

    // Marks the maps for rebuild.
    void MarkRebuild();
    bool RebuildPending() const;
    // Rebuilds the maps when marked: every enabled hot key in collection
    // order, by its raw key; a later hot key with the same raw key replaces
    // an earlier one.
    void UpdateRawMap();
    // Null until the first rebuild. Read them under the controller lock.
    TRawMap* ActivatedMap() const { return FActivated.get(); }
    TRawMap* DeactivatedMap() const { return FDeactivated.get(); }

    void Assign(Fw::TPersistent* ASource) override;
    void Notify(Fw::TCollectionItem* AItem, Fw::TCollectionNotification AAction) override;

private:
    mutable Fw::TObjectMonitor FMonitor;
    bool FRebuild = false;
    std::unique_ptr<TRawMap> FActivated;
    std::unique_ptr<TRawMap> FDeactivated;
};

// --- Sequences -----------------------------------------------------------------------

// One step of a sequence: the hot key that must fire (not owned). Stored
// forms name the hot key by its Name.
class TTavolinInputSequenceHotKeyItem : public Fw::TCollectionItem {
    FW_CLASS(TTavolinInputSequenceHotKeyItem, Fw::TCollectionItem)
public:
    explicit TTavolinInputSequenceHotKeyItem(Fw::TCollection* ACollection);

    TTavolinHotKeyItem* HotKey() const { return FHotKey.load(); }
    void SetHotKey(TTavolinHotKeyItem* AValue);
    // The hot key's name; a name read before its hot key exists is resolved
    // when the controller has loaded.
    std::string HotKeyName() const;
    void SetHotKeyName(const std::string& AValue);
    void Assign(Fw::TPersistent* ASource) override;

    TTavolinInputController* Controller() const;

    static void RegisterClass();

private:
    friend class TTavolinInputController;
    std::atomic<TTavolinHotKeyItem*> FHotKey{nullptr};
    std::string FPendingName;
};

class TTavolinInputSequenceHotKeyCollection : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinInputSequenceHotKeyCollection, Fw::TOwnedCollection)
public:
    explicit TTavolinInputSequenceHotKeyCollection(Fw::TPersistent* AOwner);
    TTavolinInputSequenceHotKeyItem* Step(int AIndex) const { return ItemAs<TTavolinInputSequenceHotKeyItem>(AIndex); }
};

// Hot keys pressed in order within Sensitivity milliseconds.
class TTavolinInputSequenceItem : public Fw::TCollectionItem {
    FW_CLASS(TTavolinInputSequenceItem, Fw::TCollectionItem)
public:
    explicit TTavolinInputSequenceItem(Fw::TCollection* ACollection);
    ~TTavolinInputSequenceItem() override;
    void BeforeDestruction() override;

    std::string GetDisplayName() const override;
    void SetDisplayName(const std::string& AValue) override;
    bool Enabled() const { return FEnabled.load(); }
    void SetEnabled(bool AValue) { FEnabled.store(AValue); }
    int Sensitivity() const { return FSensitivity.load(); }
    void SetSensitivity(int AValue) { FSensitivity.store(AValue); }
    TTavolinInputSequenceHotKeyCollection* HotKeys() const { return FHotKeys.get(); }
    virtual void SetHotKeys(TTavolinInputSequenceHotKeyCollection* AValue);
    Fw::TBasicAction* Action() const { return FAction; }
    void SetAction(Fw::TBasicAction* AValue);
    TOnTavolinInputSequenceTriggered OnTriggered;

    // OnTriggered, then the action, on the calling thread.
    virtual void Trigger();
    // Queues one Trigger to the main thread.
    virtual void TriggerSync();

    void Assign(Fw::TPersistent* ASource) override;
    TTavolinInputController* Controller() const;

    static void RegisterClass();

protected:
    // As a hot key's.
    bool FreeLater() override;

private:
    std::string FDisplayName;
    std::atomic<bool> FEnabled{true};
    std::atomic<int> FSensitivity{500};
    Fw::TObjectPtr<TTavolinInputSequenceHotKeyCollection> FHotKeys;
    // A reference of the controller whose collection the sequence is made in.
    Fw::TComponentRef<Fw::TBasicAction, "Action"> FAction;
    const TTavolinFiringLifeRef FLife = std::make_shared<TTavolinFiringLife>();
};

class TTavolinInputSequenceCollection : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinInputSequenceCollection, Fw::TOwnedCollection)
public:
    explicit TTavolinInputSequenceCollection(Fw::TPersistent* AOwner);
    TTavolinInputSequenceItem* Sequence(int AIndex) const { return ItemAs<TTavolinInputSequenceItem>(AIndex); }
    void Assign(Fw::TPersistent* ASource) override;
};

// --- Message buffer --------------------------------------------------------------------

// The current messages of one device, one per input code, ordered by code.
// Every operation takes the buffer's lock.
class TTavolinInputMessageBuffer : public Fw::TObject {
    FW_CLASS(TTavolinInputMessageBuffer, Fw::TObject)
public:
    TTavolinInputMessageBuffer();
    ~TTavolinInputMessageBuffer() override;

    // Stores AMessage under its code, replacing the message of that code.
    virtual void Add(const TTavolinInputMessage& AMessage);
    virtual void Remove(std::int64_t ACode);
    // False and an all-zero message when ACode is absent.
    virtual bool Get(std::int64_t ACode, TTavolinInputMessage& AMessage);
    virtual bool Contains(std::int64_t ACode);
    // The lowest four non-persistent codes of AMode, sorted.
    virtual TTavolinHotKeyInputRaw GetRawKey(TTavolinInputMode AMode);

    void Lock() { FLock.Enter(); }
    void Unlock() { FLock.Leave(); }
    void Clear();
    // Removes every message of AMode.
    void ClearSelectedMessages(TTavolinInputMode AMode);
    int Count();

private:
    Fw::TCriticalSection FLock;
    std::map<std::int64_t, TTavolinInputMessage> FMessages;
};

// --- Handlers ----------------------------------------------------------------------

// A handler class: its device and its virtual constructor. Handler classes
// are registered with the controller, which creates one handler per
// supported device from them.
struct TTavolinInputHandlerClassInfo {
    const char* Name;
    TTavolinInputDeviceType DeviceKind;
    TTavolinInputHandler* (*Create)(TTavolinInputController* ACtrl);

    TTavolinInputDeviceType GetDeviceKind() const { return DeviceKind; }
};
using TTavolinInputHandlerClass = const TTavolinInputHandlerClassInfo*;

// The class record of handler class T (which has a constructor taking the
// controller and a static GetDeviceKind()).
template <typename T>
TTavolinInputHandlerClass HandlerClassOf(const char* AName) {
    static const TTavolinInputHandlerClassInfo info{
        AName, T::GetDeviceKind(),
        [](TTavolinInputController* ACtrl) -> TTavolinInputHandler* { return Fw::CreateThread<T>(ACtrl); }};
    return &info;
}

// One device's polling thread. The thread is created suspended; setting
// Enabled resumes (and first starts) or pauses it. Between two polls the
// thread sleeps until the next poll is due, or until it is terminated,
// enabled or woken by its device (Wake).
class TTavolinInputHandler : public Fw::TThread {
public:
    // Creates the thread suspended, with Sensitivity 10, and registers with
    // ACtrl (AddHandler) when given. The device base classes give the kind.
    explicit TTavolinInputHandler(TTavolinInputController* ACtrl,
                                  TTavolinInputDeviceType AKind = TTavolinInputDeviceType::Keyboard);
    // Stops the thread (it must not run without its buffer) and frees the buffer.
    ~TTavolinInputHandler() override;

    TTavolinInputController* Controller() const { return FController; }
    TTavolinInputDeviceType Kind() const { return FKind; }
    bool Enabled() const;
    virtual void SetEnabled(bool AValue);
    int Sensitivity() const;
    virtual void SetSensitivity(int AValue);
    TTavolinInputMessageBuffer* Buffer() const { return FBuffer.get(); }

    // Wakes the input thread through the controller.
    void Changed(TTavolinInputMode AMode) { NotifyChanged(AMode); }
    // Ends the wait for the next poll at once (the device has input).
    void Wake();
    // Clears the enabled flag without pausing the thread (the controller's
    // shut-down).
    void ClearEnabledFlag();
    // The controller goes while this thread waits for a hand-over of its
    // (a handler of it freed the controller): the thread lets go of it and
    // dispatches nothing more.
    void DetachController() { FController = nullptr; }
    // Number of polls so far.
    std::int64_t PollCount() const { return FPollCount.load(); }

protected:
    virtual void NotifyChanged(TTavolinInputMode AMode);
    // Set up and tear down the device on the handler's own thread.
    virtual void SetupThread() = 0;
    virtual void TeardownThread() = 0;
    // Reads the device; called on the handler's thread every Sensitivity
    // milliseconds while enabled.
    virtual void Poll() = 0;

    void Execute() override;
    void TerminatedSet() override;

private:
    // Waits up to AMs milliseconds or until woken.
    void WaitForWake(std::int64_t AMs);
    // Stops the thread when it runs (destruction).
    void StopThread();

    TTavolinInputController* FController;
    const TTavolinInputDeviceType FKind;
    mutable Fw::TObjectMonitor FMonitor;  // guards Enabled and Sensitivity
    std::atomic<bool> FEnabled{false};
    std::atomic<int> FSensitivity{10};
    std::unique_ptr<TTavolinInputMessageBuffer> FBuffer;
    Fw::TStopwatch FStopwatch;
    std::mutex FWakeLock;
    std::condition_variable FWakeCond;
    bool FWakePending = false;
    std::atomic<std::int64_t> FPollCount{0};
};

class TTavolinCustomKeyboardHandler : public TTavolinInputHandler {
public:
    explicit TTavolinCustomKeyboardHandler(TTavolinInputController* ACtrl);
    static TTavolinInputDeviceType GetDeviceKind() { return TTavolinInputDeviceType::Keyboard; }
};

class TTavolinCustomMouseHandler : public TTavolinInputHandler {
public:
    explicit TTavolinCustomMouseHandler(TTavolinInputController* ACtrl);
    static TTavolinInputDeviceType GetDeviceKind() { return TTavolinInputDeviceType::Mouse; }
    // Moves the system cursor (screen pixels) at the next poll.
    virtual void SetCursorPos(Fw::TPoint APoint) = 0;
};

class TTavolinCustomGamePadHandler : public TTavolinInputHandler {
public:
    explicit TTavolinCustomGamePadHandler(TTavolinInputController* ACtrl);
    static TTavolinInputDeviceType GetDeviceKind() { return TTavolinInputDeviceType::GamePad; }
};

// --- Input thread ------------------------------------------------------------------------

// Matches buffered input against hot keys and sequences. Runs while the
// controller is enabled: waits up to 100 ms for a handler's signal, checks the
// released inputs, then the active ones, then sleeps 10 ms.
class TTavolinInputThread : public Fw::TThread {
public:
    explicit TTavolinInputThread(TTavolinInputController* AController);
    ~TTavolinInputThread() override;

    // Wakes the thread for a check pass (several signals make one pass).
    void Signal() { FEvent.SetEvent(); }

    // One check of AMode, under the controller lock: every hot key whose raw
    // key is contained in the current raw input fires through its lock-time
    // gate; the heaviest one that fired enters the sequence buffer; then the
    // released messages leave every handler's buffer.
    void CheckForHotKeys(TTavolinInputMode AMode);
    virtual void AddToSequenceBuffer(TTavolinHotKeyItem* AHotKey);
    virtual void CheckSequences();

    static constexpr std::size_t SequenceBufferLimit = 16;

protected:
    void Execute() override;
    void TerminatedSet() override;
    // Waits up to ATimeoutMs for a handler's signal; true when one came.
    virtual bool WaitForSignal(std::uint32_t ATimeoutMs);

private:
    TTavolinInputController* FController;
    Fw::TSimpleEvent FEvent{true, false};
};

// --- Controller ------------------------------------------------------------------------------

class TTavolinInputController : public TTavolinController {
    FW_CLASS(TTavolinInputController, TTavolinController)
public:
    explicit TTavolinInputController(Fw::TComponent* AOwner);
    ~TTavolinInputController() override;
    void AfterConstruction() override;
    // Stops the input thread and the handlers while the whole object lives.
    void BeforeDestruction() override;
    void Loaded() override;

    void SetEnabled(bool AValue) override;
    bool GetEnabled() const override;

    TTavolinInputDeviceTypes Supported() const { return FSupported; }
    virtual void SetSupported(TTavolinInputDeviceTypes AValue);
    TTavolinHotKeyCollection* HotKeys() const { return FHotKeys.get(); }
    virtual void SetHotKeys(TTavolinHotKeyCollection* AValue);
    TTavolinInputSequenceCollection* Sequences() const { return FSequences.get(); }
    virtual void SetSequences(TTavolinInputSequenceCollection* AValue);

    // The handlers (owned). Read them under the lock while threads run.
    const Fw::TObjectList<TTavolinInputHandler>& Handlers() const { return *FHandlers; }
    // The sequence buffer, oldest first. Read it under the lock while threads run.
    const std::deque<TTavolinInputSequenceBufferItem>& SequenceBuffer() const { return FSequenceBuffer; }
    TTavolinInputThread* InputThread() const { return FInputThread.get(); }
    Fw::TCriticalSection& Lock() const { return FLock; }

    virtual void UpdateHandlers();
    virtual void ClearHandlers();
    virtual void AddHandler(TTavolinInputHandler* AHandler);
    virtual void RemoveHandler(TTavolinInputHandler* AHandler);
    virtual void ClearSequenceBuffer();

    // The handler-class registry (process-wide).
    static void RegisterHandlerClass(TTavolinInputHandlerClass AClass);
    static void UnregisterHandlerClass(TTavolinInputHandlerClass AClass);
    static void Initialize();
    static void Finalize();
    static std::vector<TTavolinInputHandlerClass> RegisteredHandlerClasses();

    virtual TTavolinInputHandler* GetHandler(TTavolinInputDeviceType ADevice);
    virtual TTavolinHotKeyItem* AddHotKey(const std::string& AName);
    virtual TTavolinHotKeyItem* GetOrAddHotKey(const std::string& AName);
    virtual int IndexOfHotKey(const std::string& AName);
    virtual int IndexOfHotKey(TTavolinHotKeyItem* AKey);
    virtual bool HotKeyExists(const std::string& AName);
    virtual void RemoveHotKey(const std::string& AName);
    virtual void RemoveHotKey(TTavolinHotKeyItem* AKey);
    // Null for an empty list; at most 16 steps.
    virtual TTavolinInputSequenceItem* AddSequence(const std::string& AName,
                                                   const std::vector<TTavolinHotKeyItem*>& AHotKeys);
    virtual bool GetPersistentMessage(TTavolinInputDeviceType ADevice, std::int64_t ACode,
                                      TTavolinInputMessage& AMessage);
    bool GetLastMousePosition(Fw::TPoint& APos);
    bool GetLastGamePadTriggers(Fw::TPoint& APos);
    bool GetLastGamePadThumbstickPosLeft(Fw::TPointF& APos);
    bool GetLastGamePadThumbstickPosRight(Fw::TPointF& APos);
    void SetCursorPos(Fw::TPoint APoint);
    // Wakes the input thread.
    virtual void NotifyMessage(TTavolinInputMode AMode);
    // Called by the handlers on their threads; each raises its event on the
    // main thread while the controller is enabled.
    virtual void DispatchKeyMessage(TTavolinInputMode AMode, int AKey);
    virtual void DispatchMouseMessage(TTavolinMouseState AEvent, TTavolinMouseStates AStates, Fw::TPointF APos,
                                      std::int64_t AFlags);
    virtual void DispatchGamePadMessage(std::int64_t AEvent, TTavolinGamePadButtons AButtons, TTavolinInputMode AMode,
                                        Fw::TPointF APos, std::uint64_t AFlags);

    // True from the start of destruction on (read by the handler threads).
    bool ShuttingDown() const { return FShuttingDown.load(); }
    // Design mode as last seen on the main thread (read by the threads).
    bool DesignMode() const { return FDesignMode.load(); }

    TTavolinInputMouseEvent OnMouseDown;
    TTavolinInputMouseEvent OnMouseUp;
    TTavolinInputMouseEvent OnMouseDblClick;
    TTavolinInputMouseMoveEvent OnMouseMove;
    TTavolinInputMouseWheelEvent OnMouseWheel;
    TTavolinInputKeyEvent OnKeyDown;
    TTavolinInputKeyEvent OnKeyUp;
    TTavolinInputGamePadEvent OnGamePadConnect;
    TTavolinInputGamePadEvent OnGamePadDisconnect;
    TTavolinInputGamePadButtonEvent OnGamePadButtonDown;
    TTavolinInputGamePadButtonEvent OnGamePadButtonUp;
    TTavolinInputGamePadTriggerEvent OnGamePadTrigger;
    TTavolinInputGamePadFeedbackEvent OnGamePadFeedback;

    static void RegisterClass();

private:
    friend class TTavolinInputThread;
    friend class TTavolinHotKeyItem;
    friend class TTavolinInputSequenceItem;

    void RefreshDesignMode() { FDesignMode.store(IsDesigning()); }
    void ApplyEnabled();
    void ShutDown();
    // A hot key is going: out of the sequence buffer and the steps.
    void HotKeyFreed(TTavolinHotKeyItem* AKey);
    void ResolveSequenceSteps();
    // Runs a mouse or game-pad event, logging what it raises.
    void RunGuarded(const std::function<void()>& AProc);

    mutable Fw::TCriticalSection FLock;
    std::atomic<bool> FShuttingDown{false};
    std::atomic<bool> FDesignMode{false};
    bool FShutDownDone = false;
    TTavolinInputDeviceTypes FSupported;
    std::unique_ptr<Fw::TObjectList<TTavolinInputHandler>> FHandlers;
    Fw::TObjectPtr<TTavolinHotKeyCollection> FHotKeys;
    Fw::TObjectPtr<TTavolinInputSequenceCollection> FSequences;
    std::deque<TTavolinInputSequenceBufferItem> FSequenceBuffer;
    std::unique_ptr<TTavolinInputThread> FInputThread;
};

namespace ControllerInput {
// Registers the component classes for form streaming and initialises the
// handler-class registry; Finalize undoes both.
void Initialize();
void Finalize();
}  // namespace ControllerInput

}  // namespace Tavolin
