#pragma once
// The dialogue model: enumerations, collections, items, item events,
// characters and the variables dictionary of a dialogue system.
//
// A dialogue system (Tavolin.Utils.Dialogue.System) owns dialogues; a
// dialogue owns its characters and a tree of dialogue items; an item owns
// its child items, its events, its texts, its parameters and its timeout
// timer. Items know their collection and collections their owner, so every
// object finds its dialogue and its system by walking up. The runtime
// (starting, timing out, answering, skipping, running events) is implemented
// with the system.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/core/ClassBuilder.h"
#include "framework/core/Classes.h"
#include "framework/math/Types.h"
#include "framework/rtl/Generics.h"
#include "lib/gameplay/Tavolin.Utils.Language.h"
#include "lib/gameplay/Tavolin.Utils.Parameters.h"

namespace Fw {
class TTimer;
}

namespace Tavolin {

class TTavolinDialogueSystem;
class TTavolinDialogue;
class TTavolinDialogueItem;
class TTavolinDialogueItemEvent;
class TTavolinDialogueCharacter;
class TTavolinDialogueParentItem;

enum class TTavolinDialogueItemKind : std::uint8_t { None, Question, Answer, Flow, Reference };
enum class TTavolinDialogueEventKind : std::uint8_t {
    Text, Image, Audio, Video, Animation, Method, ObjProperty, Redirect, Timer, Misc
};
enum class TTavolinDialogueEventTrigger : std::uint8_t { Undefined, OnBegin, OnEnd, OnTimeout };

// Name to object; the objects are not owned.
class TTavolinDialogueVariables : public Fw::TDictionary<std::string, Fw::TObject*> {
public:
    // Null does nothing; otherwise clears and copies every pair.
    void Assign(const TTavolinDialogueVariables* ASource);
};

using TTavolinDialogueParameters = TTavolinParametersMap;
using TTavolinDialogueItemList = std::vector<TTavolinDialogueItem*>;

// ---------------------------------------------------------------------------
// Collections

class TTavolinDialogueSystemCollection : public Fw::TOwnedCollection {
    FW_CLASS(TTavolinDialogueSystemCollection, Fw::TOwnedCollection)
public:
    TTavolinDialogueSystemCollection(Fw::TPersistent* AOwner, Fw::TClass AItemClass)
        : Fw::TOwnedCollection(AOwner, AItemClass) {}
    // The owner as a system (null when it is none).
    virtual TTavolinDialogueSystem* DialogueSystem() const;
};

class TTavolinDialogueCollection : public TTavolinDialogueSystemCollection {
    FW_CLASS(TTavolinDialogueCollection, TTavolinDialogueSystemCollection)
public:
    explicit TTavolinDialogueCollection(TTavolinDialogueSystem* AOwner);
    TTavolinDialogue* Items(int AIndex) const;
};

class TTavolinDialogueCustomCollection : public TTavolinDialogueSystemCollection {
    FW_CLASS(TTavolinDialogueCustomCollection, TTavolinDialogueSystemCollection)
public:
    TTavolinDialogueCustomCollection(Fw::TPersistent* AOwner, Fw::TClass AItemClass)
        : TTavolinDialogueSystemCollection(AOwner, AItemClass) {}
    // The dialogue's system.
    TTavolinDialogueSystem* DialogueSystem() const override;
    // The owner as a dialogue.
    virtual TTavolinDialogue* Dialogue() const;
};

class TTavolinDialogueCharacterCollection : public TTavolinDialogueCustomCollection {
    FW_CLASS(TTavolinDialogueCharacterCollection, TTavolinDialogueCustomCollection)
public:
    explicit TTavolinDialogueCharacterCollection(TTavolinDialogue* AOwner);
    TTavolinDialogueCharacter* Items(int AIndex) const;
};

class TTavolinDialogueItemCollection : public TTavolinDialogueCustomCollection {
    FW_CLASS(TTavolinDialogueItemCollection, TTavolinDialogueCustomCollection)
public:
    // AOwner is a dialogue or a dialogue item.
    explicit TTavolinDialogueItemCollection(TTavolinDialogueParentItem* AOwner);
    TTavolinDialogueItem* Items(int AIndex) const;
    // Raise "invalid owner of TTavolinDialogueItem - GetDialogueSystem()
    // failed" / "... - GetDialogue() failed" when the owner is neither a
    // dialogue nor an item.
    TTavolinDialogueSystem* DialogueSystem() const override;
    // The owner when it is a dialogue, else the owning item's dialogue.
    TTavolinDialogue* Dialogue() const override;
    // The owning dialogue or item.
    virtual TTavolinDialogueParentItem* Parent() const;
};

class TTavolinDialogueItemEventCollection : public TTavolinDialogueCustomCollection {
    FW_CLASS(TTavolinDialogueItemEventCollection, TTavolinDialogueCustomCollection)
public:
    explicit TTavolinDialogueItemEventCollection(TTavolinDialogueItem* AOwner);
    TTavolinDialogueItemEvent* Items(int AIndex) const;
    TTavolinDialogue* Dialogue() const override;
    virtual TTavolinDialogueItem* DialogueItem() const;
};

// ---------------------------------------------------------------------------
// Items

class TTavolinDialogueCustomItem : public Fw::TCollectionItem {
    FW_CLASS(TTavolinDialogueCustomItem, Fw::TCollectionItem)
public:
    explicit TTavolinDialogueCustomItem(Fw::TCollection* ACollection);
    ~TTavolinDialogueCustomItem() override;
    // Draws the id again while another object of the system holds it.
    void AfterConstruction() override;

    const std::string& Ident() const { return FIdent; }
    void SetIdent(const std::string& AValue) { FIdent = AValue; }
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool AValue) { FEnabled = AValue; }
    // An application object shown for the item (not owned); a component is
    // forgotten when it is freed.
    Fw::TObject* UIElement() const { return FUIElement; }
    void SetUIElement(Fw::TObject* AValue);
    Fw::TPointF Position() const { return FPosition; }
    void SetPosition(const Fw::TPointF& AValue) { FPosition = AValue; }
    // The collection's system; null without collection.
    TTavolinDialogueSystem* DialogueSystem() const;
    // Moves the object; a system it reaches watches its interface element.
    void SetCollection(Fw::TCollection* AValue) override;

    virtual TTavolinDialogueCustomItem* Clone(Fw::TCollection* ACollection) = 0;
    void DefineProperties(Fw::TFiler& AFiler) override;

    static void RegisterClass();

protected:
    void AssignTo(Fw::TPersistent* ADest) override;
    // A new instance of the class in ACollection with this object assigned
    // to it (freed again when the copy fails).
    template <typename T>
    T* CloneAs(Fw::TCollection* ACollection) {
        T* copy = Fw::Create<T>(ACollection);
        try {
            copy->Assign(this);
        } catch (...) {
            copy->Free();
            throw;
        }
        return copy;
    }

private:
    friend class TTavolinDialogueSystem;
    class TElementWatch;
    std::string FIdent;
    bool FEnabled = true;
    Fw::TObject* FUIElement = nullptr;
    // Hears of a component element's going, in a system or out of every one.
    std::unique_ptr<TElementWatch> FElementWatch;
    Fw::TPointF FPosition{0, 0};
};

class TTavolinDialogueParameterizedItem : public TTavolinDialogueCustomItem {
    FW_CLASS(TTavolinDialogueParameterizedItem, TTavolinDialogueCustomItem)
public:
    explicit TTavolinDialogueParameterizedItem(Fw::TCollection* ACollection);
    ~TTavolinDialogueParameterizedItem() override;

    TTavolinDialogueParameters* Parameters() const { return FParameters.get(); }
    // Copies through Assign.
    void SetParameters(const TTavolinDialogueParameters* AValue) { FParameters->Assign(AValue); }
    // Adds or replaces.
    void AddParameter(const std::string& AName, const Fw::TValue& AValue);
    // The value, or the empty value.
    Fw::TValue GetParameter(const std::string& AName) const;
    void RemoveParameter(const std::string& AName);

    void DefineProperties(Fw::TFiler& AFiler) override;
    static void RegisterClass();

protected:
    void AssignTo(Fw::TPersistent* ADest) override;

private:
    std::unique_ptr<TTavolinDialogueParameters> FParameters;
};

class TTavolinDialogueParentItem : public TTavolinDialogueParameterizedItem {
    FW_CLASS(TTavolinDialogueParentItem, TTavolinDialogueParameterizedItem)
public:
    // ACollection must be a TTavolinDialogueSystemCollection (or derived).
    explicit TTavolinDialogueParentItem(Fw::TCollection* ACollection);
    ~TTavolinDialogueParentItem() override;

    TTavolinDialogueItemCollection* Items() const { return FItems.get(); }
    // Clears and clones every item of AValue.
    void SetItems(TTavolinDialogueItemCollection* AValue);
    // The enabled child items in collection order.
    TTavolinDialogueItemList GetAvailableItems() const;
    void ClearItems();
    // This object when it is a dialogue item with that id, else the first
    // match of a depth-first search of the children (case-sensitive); null.
    TTavolinDialogueItem* FindItem(const std::string& AId);
    // The index among the direct children, -1 when absent.
    int FindItemIndex(const std::string& AId) const;
    // Every child whose resolved character is ACharacter loses it; then the
    // child's own children are visited.
    virtual void UnrefCharacter(TTavolinDialogueCharacter* ACharacter);
    // Moves the object with its whole tree; a place under the object itself
    // or one of its own items is refused (raises, nothing moves). A tree that
    // reaches another system is watched there for its interface elements.
    void SetCollection(Fw::TCollection* AValue) override;

    static void RegisterClass();

protected:
    void AssignTo(Fw::TPersistent* ADest) override;
    // Frees the children (while the object can still find its dialogue).
    void FreeItems();
    // Raises when AValue is this object's own item collection or one below it.
    void CheckNotUnderItself(Fw::TCollection* AValue) const;

private:
    Fw::TObjectPtr<TTavolinDialogueItemCollection> FItems;
};

class TTavolinDialogue : public TTavolinDialogueParentItem {
    FW_CLASS(TTavolinDialogue, TTavolinDialogueParentItem)
public:
    explicit TTavolinDialogue(Fw::TCollection* ACollection);
    ~TTavolinDialogue() override;
    void BeforeDestruction() override;

    TTavolinDialogueCharacterCollection* Characters() const { return FCharacters.get(); }
    void SetCharacters(TTavolinDialogueCharacterCollection* AValue);
    TTavolinDialogueItem* CurrentItem() const { return FCurrentItem; }
    bool Started() const { return FStarted; }
    bool Paused() const { return FPaused; }
    const TTavolinDialogueItemList& PausedItems() const { return FPausedItems; }

    TTavolinDialogueCustomItem* Clone(Fw::TCollection* ACollection) override;
    // Runtime (see the system).
    virtual void Start();
    virtual void Stop();
    virtual void Pause();
    virtual void Skip(bool ASingleSkip = true);
    virtual void StartItem(TTavolinDialogueItem* AItem);
    virtual void SelectItem(TTavolinDialogueItem* AItem);
    virtual TTavolinDialogueCharacter* FindCharacterById(const std::string& AId) const;
    virtual TTavolinDialogueCharacter* FindCharacterByName(const std::string& AName) const;

    static void RegisterClass();

protected:
    void AssignTo(Fw::TPersistent* ADest) override;

private:
    friend class TTavolinDialogueItem;
    friend class TTavolinDialogueCharacter;
    // An item that is freed stops being current or paused.
    void ForgetItem(TTavolinDialogueItem* AItem);

    Fw::TObjectPtr<TTavolinDialogueCharacterCollection> FCharacters;
    TTavolinDialogueItem* FCurrentItem = nullptr;
    bool FStarted = false;
    bool FPaused = false;
    TTavolinDialogueItemList FPausedItems;
    int FStartItemDepth = 0;
};

class TTavolinDialogueItem : public TTavolinDialogueParentItem {
    FW_CLASS(TTavolinDialogueItem, TTavolinDialogueParentItem)
public:
    // Deepest nesting of StartItem (items whose events redirect to each other).
    static constexpr int MaxStartItemDepth = 64;

    // ACollection must be a TTavolinDialogueCustomCollection (or derived).
    explicit TTavolinDialogueItem(Fw::TCollection* ACollection);
    ~TTavolinDialogueItem() override;
    void BeforeDestruction() override;
    // Moves to another item collection (null: out of every collection, the
    // caller then owns the item). A dialogue the item and its children leave
    // forgets them as current and paused items, and they resolve their
    // characters again in the dialogue they reach.
    void SetCollection(Fw::TCollection* AValue) override;

    TTavolinDialogueItemKind Kind() const { return FKind; }
    void SetKind(TTavolinDialogueItemKind AValue) { FKind = AValue; }
    // The explicit display name ("" when none).
    const std::string& ExplicitDisplayName() const { return FDisplayName; }
    std::string GetDisplayName() const override;
    void SetDisplayName(const std::string& AValue) override { FDisplayName = AValue; }
    const std::string& Reference() const { return FReference; }
    void SetReference(const std::string& AValue) { FReference = AValue; }
    std::int32_t DisplayTime() const { return FDisplayTime; }
    void SetDisplayTime(std::int32_t AValue) { FDisplayTime = AValue; }
    TTavolinLanguageMap* Text() const { return FText.get(); }
    void SetText(const TTavolinLanguageMap* AValue) { FText->Assign(AValue); }
    TTavolinDialogueItemEventCollection* Events() const { return FEvents.get(); }
    void SetEvents(TTavolinDialogueItemEventCollection* AValue);
    bool IsStarted() const { return FStarted; }
    Fw::TTimer* ExecTimer() const { return FExecTimer.get(); }

    virtual TTavolinDialogueParentItem* Parent() const;
    virtual TTavolinDialogue* Dialogue() const;
    // Resolves by id, then by name, in the item's dialogue when unresolved.
    virtual TTavolinDialogueCharacter* GetCharacterRef();
    virtual void SetCharacterRef(TTavolinDialogueCharacter* AValue);
    virtual std::string GetCharacter() const { return FCharacter; }
    virtual void SetCharacter(const std::string& AValue);
    TTavolinDialogueCustomItem* Clone(Fw::TCollection* ACollection) override;
    // Enabled events with that trigger, in collection order.
    virtual std::vector<TTavolinDialogueItemEvent*> GetAvailableEvents(TTavolinDialogueEventTrigger ATrigger) const;
    virtual TTavolinDialogueItemEvent* FindEventById(const std::string& AId) const;
    // The text of the system's language, else "*", else "en-us", else "".
    virtual std::string GetCurrentText() const;
    // Runtime (see the system).
    virtual void Start();
    virtual void Stop(bool ADeep = true);
    virtual void StopItems(TTavolinDialogueItemKind AKind);
    virtual void StopEvents();

    void DefineProperties(Fw::TFiler& AFiler) override;
    static void RegisterClass();

protected:
    void AssignTo(Fw::TPersistent* ADest) override;
    // The timer fired.
    virtual void DoTimeout();

private:
    friend class TTavolinDialogueParentItem;
    friend class TTavolinDialogueCharacter;
    void RunEvents(TTavolinDialogueEventTrigger ATrigger);

    TTavolinDialogueItemKind FKind = TTavolinDialogueItemKind::Flow;
    std::string FDisplayName;
    std::string FReference;
    std::int32_t FDisplayTime = 0;
    std::unique_ptr<TTavolinLanguageMap> FText;
    Fw::TObjectPtr<TTavolinDialogueItemEventCollection> FEvents;
    std::string FCharacter;
    TTavolinDialogueCharacter* FCharacterRef = nullptr;
    bool FStarted = false;
    std::unique_ptr<Fw::TTimer> FExecTimer;
};

class TTavolinDialogueItemEvent : public TTavolinDialogueParameterizedItem {
    FW_CLASS(TTavolinDialogueItemEvent, TTavolinDialogueParameterizedItem)
public:
    explicit TTavolinDialogueItemEvent(Fw::TCollection* ACollection);
    ~TTavolinDialogueItemEvent() override;

    const std::string& OwnerEvent() const { return FOwnerEvent; }
    void SetOwnerEvent(const std::string& AValue) { FOwnerEvent = AValue; }
    TTavolinDialogueEventKind Kind() const { return FKind; }
    void SetKind(TTavolinDialogueEventKind AValue) { FKind = AValue; }
    TTavolinDialogueEventTrigger Trigger() const { return FTrigger; }
    void SetTrigger(TTavolinDialogueEventTrigger AValue) { FTrigger = AValue; }
    const std::string& Scope() const { return FScope; }
    void SetScope(const std::string& AValue) { FScope = AValue; }
    TTavolinLanguageMap* Data() const { return FData.get(); }
    void SetData(const TTavolinLanguageMap* AValue) { FData->Assign(AValue); }
    std::int32_t Iterations() const { return FIterations; }
    void SetIterations(std::int32_t AValue) { FIterations = AValue; }
    std::int32_t IterationCount() const { return FIterationCount; }
    // The owning item (null without collection).
    TTavolinDialogueItem* DialogueItem() const;

    TTavolinDialogueCustomItem* Clone(Fw::TCollection* ACollection) override;
    // Runs the event (see the system).
    virtual void Execute();
    // The data of the system's language, else "*", else "en-us", else "".
    std::string GetCurrentData() const;

    void DefineProperties(Fw::TFiler& AFiler) override;
    static void RegisterClass();

protected:
    void AssignTo(Fw::TPersistent* ADest) override;

private:
    Fw::TObject* ResolveScope() const;

    std::string FOwnerEvent;
    TTavolinDialogueEventKind FKind = TTavolinDialogueEventKind::Misc;
    TTavolinDialogueEventTrigger FTrigger = TTavolinDialogueEventTrigger::OnBegin;
    std::string FScope;
    std::unique_ptr<TTavolinLanguageMap> FData;
    std::int32_t FIterations = 0;
    std::int32_t FIterationCount = 0;
};

class TTavolinDialogueCharacter : public TTavolinDialogueParameterizedItem {
    FW_CLASS(TTavolinDialogueCharacter, TTavolinDialogueParameterizedItem)
public:
    explicit TTavolinDialogueCharacter(Fw::TCollection* ACollection);
    // Items that use the character lose it first.
    void BeforeDestruction() override;
    // Items of the dialogue it leaves resolve their character again.
    void SetCollection(Fw::TCollection* AValue) override;

    const std::string& Name() const { return FName; }
    void SetName(const std::string& AValue) { FName = AValue; }
    TTavolinDialogueCustomItem* Clone(Fw::TCollection* ACollection) override;
    static void RegisterClass();

protected:
    void AssignTo(Fw::TPersistent* ADest) override;

private:
    std::string FName;
};

// The text under the system's language in AMap, else under "*", else under
// "en-us", else "".
std::string DialogueTextOf(const TTavolinLanguageMap& AMap, const TTavolinDialogueSystem* ASystem);

namespace UtilsDialogueTypes {
void Initialize();
void Finalize();
}  // namespace UtilsDialogueTypes

}  // namespace Tavolin
