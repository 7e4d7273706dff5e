#pragma once
// TTavolinDialogueSystem: the component that holds dialogues, their
// variables and the eleven events through which the running dialogues
// report every step. The system draws nothing: the application shows texts,
// plays media and calls StartItem, SelectItem, Skip, Pause and Stop.
//
// Everything runs on the main thread; item timeouts come from main-thread
// timers (Fw::TTimer), and an exception raised while an item times out
// leaves the timer processing for the message loop's exception handler.

#include <cstdint>
#include <string>

#include "framework/core/Classes.h"
#include "framework/core/ComponentRef.h"
#include "framework/core/Events.h"
#include "framework/rtl/Streams.h"
#include "lib/gameplay/Tavolin.Utils.Dialogue.Types.h"

namespace Tavolin {

// sender, event, scope object, handled (false on entry; set to skip the
// built-in action).
using TTavolinDialogueBeginEventEvent = Fw::TEvent<Fw::TObject*, TTavolinDialogueItemEvent*, Fw::TObject*, bool&>;
// sender, event, scope object (null).
using TTavolinDialogueEndEventEvent = Fw::TEvent<Fw::TObject*, TTavolinDialogueItemEvent*, Fw::TObject*>;
// sender, item, its available child items.
using TTavolinDialogueBeginItemEvent = Fw::TEvent<Fw::TObject*, TTavolinDialogueItem*, const TTavolinDialogueItemList&>;
// sender, item.
using TTavolinDialogueItemNotifyEvent = Fw::TEvent<Fw::TObject*, TTavolinDialogueItem*>;
// sender, dialogue, its available top-level items.
using TTavolinDialogueStartEvent = Fw::TEvent<Fw::TObject*, TTavolinDialogue*, const TTavolinDialogueItemList&>;
// sender, dialogue.
using TTavolinDialogueNotifyEvent = Fw::TEvent<Fw::TObject*, TTavolinDialogue*>;
// sender, dialogue, item the skip began at, current item after it.
using TTavolinDialogueSkippedEvent =
    Fw::TEvent<Fw::TObject*, TTavolinDialogue*, TTavolinDialogueItem*, TTavolinDialogueItem*>;
// sender, dialogue, new current item, whether skipping is available.
using TTavolinDialogueSkipAvailabilityEvent = Fw::TEvent<Fw::TObject*, TTavolinDialogue*, TTavolinDialogueItem*, bool>;
// sender, item, display time in milliseconds.
using TTavolinDialogueItemTimeoutEvent = Fw::TEvent<Fw::TObject*, TTavolinDialogueItem*, std::int32_t>;

class TTavolinDialogueSystem : public Fw::TComponent {
    FW_CLASS(TTavolinDialogueSystem, Fw::TComponent)
public:
    explicit TTavolinDialogueSystem(Fw::TComponent* AOwner);
    ~TTavolinDialogueSystem() override;
    // Variables first, then the dialogues.
    void BeforeDestruction() override;

    const std::string& Id() const { return FId; }
    void SetId(const std::string& AValue) { FId = AValue; }
    std::int32_t Language() const { return FLanguage; }
    void SetLanguage(std::int32_t AValue) { FLanguage = AValue; }
    std::string LanguageName() const;
    TTavolinDialogueCollection* Dialogues() const { return FDialogues.get(); }
    // Clears and clones every dialogue of AValue.
    void SetDialogues(TTavolinDialogueCollection* AValue);
    TTavolinDialogueVariables* Variables() const { return FVariables.get(); }
    void SetVariables(const TTavolinDialogueVariables* AValue);

    // Adds or replaces.
    virtual void AddVariable(const std::string& AName, Fw::TObject* AObject);
    virtual void RemoveVariable(const std::string& AName);
    // The object, or null.
    virtual Fw::TObject* GetVariable(const std::string& AName) const;
    // Appends the dialogues of a dialogue file; Id and Language come from it.
    virtual void LoadFromStream(Fw::TStream* AStream);
    virtual void LoadFromFile(const std::string& AFileName);
    virtual void SaveToStream(Fw::TStream* AStream);
    // Writes a temporary file beside the target, then renames it over the
    // target: a failed save leaves an existing file as it was.
    virtual void SaveToFile(const std::string& AFileName);
    virtual void ClearVariables();
    virtual void ClearDialogues();
    // Also empties Id.
    virtual void ClearAll();
    virtual void UnrefCharacter(TTavolinDialogueCharacter* ACharacter);

    // A new system with AOwner and this one assigned to it.
    TTavolinDialogueSystem* Clone(Fw::TComponent* AOwner);
    // The first dialogue with that id (case-sensitive), or null.
    TTavolinDialogue* FindDialogue(const std::string& AId) const;
    // Whether a dialogue, character, item or event other than AExcept has
    // that id.
    bool IdentInUse(const std::string& AId, const TTavolinDialogueCustomItem* AExcept) const;

    TTavolinDialogueBeginEventEvent OnBeginDialogueItemEvent;
    TTavolinDialogueEndEventEvent OnEndDialogueItemEvent;
    TTavolinDialogueBeginItemEvent OnBeginDialogueItem;
    TTavolinDialogueItemNotifyEvent OnEndDialogueItem;
    TTavolinDialogueStartEvent OnStartDialogue;
    TTavolinDialogueNotifyEvent OnStopDialogue;
    TTavolinDialogueNotifyEvent OnPauseDialogue;
    TTavolinDialogueSkippedEvent OnSkippedDialogue;
    TTavolinDialogueSkipAvailabilityEvent OnSkipAvailability;
    TTavolinDialogueItemTimeoutEvent OnBeginItemTimeout;
    TTavolinDialogueItemNotifyEvent OnEndItemTimeout;

    static void RegisterClass();

protected:
    void AssignTo(Fw::TPersistent* ADest) override;

private:
    friend class TTavolinDialogueCustomItem;
    friend class TTavolinDialogueParentItem;
    // Hears of AObject's destruction when it is a component.
    void WatchObject(Fw::TObject* AObject);
    // A watched component went: the variables that held it go, the items'
    // interface elements that were it are cleared.
    void WatchedWent(Fw::TComponent* AComponent);

    std::string FId;
    std::int32_t FLanguage = 0;
    Fw::TObjectPtr<TTavolinDialogueCollection> FDialogues;
    // The components the variables and the items' interface elements hold.
    Fw::TComponentRefList<Fw::TComponent, "Watched", &TTavolinDialogueSystem::WatchedWent> FWatched{this};
    std::unique_ptr<TTavolinDialogueVariables> FVariables;
};

namespace UtilsDialogueSystem {
void Initialize();
void Finalize();
}  // namespace UtilsDialogueSystem

}  // namespace Tavolin
