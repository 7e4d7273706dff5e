// Handlers that free: every event of every standard control, with a handler
// that frees one victim (the control itself, its form, a sibling, its
// parent, the owner of them all when that is not the form, the form and
// then at once a new form of the same name), driven
// through the form's input calls, through its window events and inside its
// modal loop. The calls that ran the handler read nothing freed (the
// sanitizer build checks), the victim is gone once they return, and what
// is left goes on: another round of input and painting.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/forms/Buttons.h"
#include "framework/forms/Edit.h"
#include "framework/forms/Forms.h"
#include "framework/forms/Layouts.h"
#include "framework/forms/ListBox.h"
#include "framework/forms/StdCtrls.h"
#include "framework/core/ClassBuilder.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Threads.h"
#include "framework/rtl/Time.h"
#include "framework/rtl/Timers.h"
#include "platform/gl/GLContext.h"
#include "support/Deadline.h"
#include "support/XCapture.h"

// The file's own names apart from those of the files a unity build compiles
// beside it.
namespace FreeingHandlersTestFile {

namespace {

using namespace Fw;
using Platform::Window::TWindowEvent;
using Platform::Window::TWindowEventKind;

// Hears of the end of the components it watches (linked by FreeNotification).
class TWatcher : public TComponent {
public:
    TWatcher() : TComponent(nullptr) {}
    void Watch(TComponent* AComponent) {
        if (AComponent == nullptr) return;
        // A new component where one was.
        std::erase(FGone, AComponent);
        // Asks the component to report its end to this watcher, which arrives in Notification.
        AComponent->FreeNotification(this);
    }
    // Compares addresses and reads nothing through the pointer, so it may be asked about a
    // component that is already freed. Null counts as not alive. A component that was never
    // watched counts as alive, so Watch has to come first.
    bool Alive(const TComponent* AComponent) const {
        return AComponent != nullptr && std::find(FGone.begin(), FGone.end(), AComponent) == FGone.end();
    }
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        TComponent::Notification(AComponent, AOperation);
        if (AOperation == TOperation::opRemove) FGone.push_back(AComponent);
    }

private:
    std::vector<const TComponent*> FGone;
};

// The values of this enum and of the three below index the name tables in the Name overloads. A
// new enumerator needs its name at the same position there, or the traces name the wrong case.
enum class TKind { Button, CheckBox, Edit, Memo, ListBox, ComboBox, ScrollBox, Label, Rectangle, Panel, Form, Timer };
enum class TOn {
    Click, DblClick, MouseDown, MouseMove, MouseUp, MouseWheel, MouseEnter, MouseLeave, KeyDown, KeyUp, Enter, Exit,
    Paint, Resize, Change, Close, CloseQuery, Show, Hide, Timer
};
// What the handler frees. Owner makes Build give the controls an owner apart from the form;
// FormThenNewForm makes Go create a second form as soon as the first is freed.
enum class TVictim { Itself, Form, Sibling, Parent, Owner, FormThenNewForm };
// How the events reach the form: by calling its input methods, by handing it window events, or by
// the same input calls made from inside ShowModal.
enum class TDrive { Calls, WindowEvents, ModalLoop };

const char* Name(TKind A) {
    static const char* names[] = {"button", "check box", "edit", "memo", "list box", "combo box", "scroll box",
                                  "label", "rectangle", "panel", "form", "timer"};
    return names[static_cast<int>(A)];
}
const char* Name(TOn A) {
    static const char* names[] = {"OnClick", "OnDblClick", "OnMouseDown", "OnMouseMove", "OnMouseUp",
                                  "OnMouseWheel", "OnMouseEnter", "OnMouseLeave", "OnKeyDown", "OnKeyUp",
                                  "OnEnter", "OnExit", "OnPaint", "OnResize", "OnChange", "OnClose",
                                  "OnCloseQuery", "OnShow", "OnHide", "OnTimer"};
    return names[static_cast<int>(A)];
}
const char* Name(TVictim A) {
    static const char* names[] = {"itself", "its form", "a sibling", "its parent", "their owner off the form",
                                  "its form, then a new form of its name"};
    return names[static_cast<int>(A)];
}
const char* Name(TDrive A) {
    static const char* names[] = {"the form's input calls", "window events", "a modal loop"};
    return names[static_cast<int>(A)];
}

// The events each kind fires in the drive below.
std::vector<TOn> EventsOf(TKind AKind) {
    using O = TOn;
    const std::vector<TOn> mouse{O::Click, O::DblClick, O::MouseDown, O::MouseMove, O::MouseUp, O::MouseWheel,
                                 O::MouseEnter, O::MouseLeave, O::Paint, O::Resize};
    std::vector<TOn> keys{O::KeyDown, O::KeyUp, O::Enter, O::Exit};
    std::vector<TOn> all = mouse;
    // An event listed here must really be fired by Drive for that kind, since Check fails a case
    // whose handler never ran. A label, for example, is listed with painting and resizing alone.
    switch (AKind) {
        case TKind::Button: all.insert(all.end(), keys.begin(), keys.end()); return all;
        case TKind::CheckBox:
        case TKind::Edit:
        case TKind::Memo:
        case TKind::ListBox:
        case TKind::ComboBox:
            all.insert(all.end(), keys.begin(), keys.end());
            all.push_back(O::Change);
            return all;
        case TKind::ScrollBox:
        case TKind::Rectangle:
        case TKind::Panel: return all;
        case TKind::Label: return {O::Paint, O::Resize};
        case TKind::Form: return {O::Paint, O::Resize, O::Close, O::CloseQuery, O::Show, O::Hide};
        case TKind::Timer: return {O::Timer};
    }
    return {};
}

// One case: a form "F1" of the application with a panel holding the control
// and a sibling button; the handler bound to the event frees the victim the
// first time it runs.
class TCase : public TObject {
public:
    // Only records the choice; the form and its controls are made in Build, when Run starts.
    TCase(TKind AKind, TOn AOn, TVictim AVictim, TDrive ADrive)
        : FKind(AKind), FOn(AOn), FVictim(AVictim), FDrive(ADrive) {}

    void Run() {
        Build();
        switch (FDrive) {
            case TDrive::Calls:
            case TDrive::WindowEvents:
                Drive();
                break;
            case TDrive::ModalLoop: {
                // (Not run when a handler of the showing freed the form.)
                TThread::ForceQueue(this, [this] {
                    Drive();
                    if (FWatcher.Alive(FForm)) FForm->SetModalResult(mrOk);
                });
                // The drive is queued before this call because ShowModal does not return until the
                // loop ends. If the form survives, the queued step ends the loop with mrOk. If a
                // handler frees it, the loop has to end by itself and answer mrCancel, although
                // the form that was asked is gone.
                const TModalResult result = FForm->ShowModal();
                if (FWatcher.Alive(FForm)) {
                    EXPECT_EQ(result, mrOk);
                } else {
                    EXPECT_EQ(result, mrCancel);
                }
                break;
            }
        }
        Check();
    }

    ~TCase() override {
        // The queued drive captures this case, and it is still waiting if the form went while it
        // was being shown. It has to be withdrawn before the case ends, or a later round of the
        // queue would call into a dead object.
        TThread::RemoveQueuedEvents(this);
        // Each object is freed only if no handler freed it before. The form goes first and takes
        // along what it owns; the owner off the form comes last.
        if (FWatcher.Alive(FForm)) FForm->Free();
        if (FNewForm != nullptr && FWatcher.Alive(FNewForm)) FNewForm->Free();
        if (FOwner != nullptr && FWatcher.Alive(FOwner)) FOwner->Free();
    }

    // The handlers.
    void Notified(TObject*) { Go(); }
    // This and the handlers beside it differ only in the signature their event demands; all of
    // them lead to Go.
    void Mouse(TObject*, TMouseButton, TShiftState, float, float) { Go(); }
    void Moved(TObject*, TShiftState, float, float) { Go(); }
    void Wheel(TObject*, TShiftState, int, bool&) { Go(); }
    void Key(TObject*, std::uint16_t&, char16_t&, TShiftState) { Go(); }
    void Painted(TObject*, TCanvas*, const TRectF&) { Go(); }
    void Closing(TObject*, TCloseAction&) { Go(); }
    void Asked(TObject*, bool&) { Go(); }

private:
    // Owner and parent are passed apart because the controls may belong to a component that is not
    // on the form while they still sit on its panel. Each control is watched from here on.
    template <typename T>
    T* Add(TComponent* AOwner, TFmxObject* AParent, float AX, float AY, float AW, float AH) {
        T* c = Create<T>(AOwner);
        c->SetParent(AParent);
        c->SetBounds(AX, AY, AW, AH);
        FWatcher.Watch(c);
        return c;
    }

    void Build() {
        // Owned by the application under the name F1, so that Check can look it up there and a
        // second form can claim the name once this one is gone.
        FForm = Create<TForm>(&Application());
        FForm->SetName("F1");
        FForm->SetClientSize(160, 120);
        FWatcher.Watch(FForm);
        // The panel, the control and the sibling belong to the form, or to a
        // component off the form (a frame of the program's) for the victim
        // "their owner".
        if (FVictim == TVictim::Owner) {
            // Has no owner of its own, so the destructor frees it if no handler did. For the other
            // victims FOwner stays null and the form owns the controls.
            FOwner = Create<TComponent>(nullptr);
            FWatcher.Watch(FOwner);
        }
        TComponent* const owner = FOwner != nullptr ? FOwner : FForm;
        FPanel = Add<TPanel>(owner, FForm, 0, 0, 160, 90);
        // Anchored left and right, the panel widens with the form, and the target anchored the
        // same way widens with the panel. Drive uses this when it changes the client width from
        // 160 to 170.
        FPanel->SetAnchors({TAnchorKind::akLeft, TAnchorKind::akTop, TAnchorKind::akRight});
        switch (FKind) {
            case TKind::Button: FControl = Add<TButton>(owner, FPanel, 10, 10, 60, 40); break;
            case TKind::CheckBox: FControl = Add<TCheckBox>(owner, FPanel, 10, 10, 60, 40); break;
            case TKind::Edit: FControl = Add<TEdit>(owner, FPanel, 10, 10, 60, 40); break;
            case TKind::Memo: {
                auto* memo = Add<TMemo>(owner, FPanel, 10, 10, 60, 40);
                memo->SetText("one\ntwo\nthree\nfour\nfive\nsix");
                FControl = memo;
                break;
            }
            case TKind::ListBox: {
                auto* list = Add<TListBox>(owner, FPanel, 10, 10, 60, 40);
                list->SetItems({"one", "two", "three", "four", "five"});
                FControl = list;
                break;
            }
            case TKind::ComboBox: {
                auto* combo = Add<TComboBox>(owner, FPanel, 10, 10, 60, 40);
                combo->SetItems({"one", "two", "three"});
                FControl = combo;
                break;
            }
            case TKind::ScrollBox: {
                // Content beyond its view, away from the point the pointer uses.
                auto* box = Add<TScrollBox>(owner, FPanel, 10, 10, 60, 40);
                // The content starts at (50, 30) inside the box. The pointer works at form points
                // around (32, 32), which is (22, 22) in the box, so the input meets the scroll box
                // itself and not this button.
                Add<TButton>(owner, box, 50, 30, 100, 100);
                FControl = box;
                break;
            }
            case TKind::Label: FControl = Add<TLabel>(owner, FPanel, 10, 10, 60, 40); break;
            case TKind::Rectangle: FControl = Add<TRectangle>(owner, FPanel, 10, 10, 60, 40); break;
            case TKind::Panel: FControl = Add<TPanel>(owner, FPanel, 10, 10, 60, 40); break;
            case TKind::Form:
            // The form's own events and the timer need no particular control. A plain button
            // stands in the target's place so that the rest of Build and Drive works unchanged.
            case TKind::Timer: FControl = Add<TButton>(owner, FPanel, 10, 10, 60, 40); break;
        }
        FControl->SetName("Target");
        // Follows the panel's width (the layout resizes it).
        FControl->SetAnchors({TAnchorKind::akLeft, TAnchorKind::akTop, TAnchorKind::akRight});
        FSibling = Add<TButton>(owner, FPanel, 80, 10, 60, 40);
        FSibling->SetName("Sibling");
        // Lies below the panel and is owned by the form in every case, so it is still there after
        // the panel, the sibling or the separate owner has been freed.
        FOther = Add<TButton>(FForm, FForm, 100, 95, 50, 20);

        const auto notify = TNotifyEvent::Bind<&TCase::Notified>(this);
        TControl* c = FControl;
        switch (FOn) {
            case TOn::Click: c->OnClick = notify; break;
            case TOn::DblClick: c->OnDblClick = notify; break;
            case TOn::MouseDown: c->OnMouseDown = TMouseEvent::Bind<&TCase::Mouse>(this); break;
            case TOn::MouseMove: c->OnMouseMove = TMouseMoveEvent::Bind<&TCase::Moved>(this); break;
            case TOn::MouseUp: c->OnMouseUp = TMouseEvent::Bind<&TCase::Mouse>(this); break;
            case TOn::MouseWheel: c->OnMouseWheel = TMouseWheelEvent::Bind<&TCase::Wheel>(this); break;
            case TOn::MouseEnter: c->OnMouseEnter = notify; break;
            case TOn::MouseLeave: c->OnMouseLeave = notify; break;
            case TOn::KeyDown: c->OnKeyDown = TKeyEvent::Bind<&TCase::Key>(this); break;
            case TOn::KeyUp: c->OnKeyUp = TKeyEvent::Bind<&TCase::Key>(this); break;
            case TOn::Enter: c->OnEnter = notify; break;
            case TOn::Exit: c->OnExit = notify; break;
            case TOn::Paint:
                if (FKind == TKind::Form)
                    FForm->OnPaint = TOnPaintEvent::Bind<&TCase::Painted>(this);
                else
                    c->OnPaint = TOnPaintEvent::Bind<&TCase::Painted>(this);
                break;
            case TOn::Resize:
                if (FKind == TKind::Form)
                    FForm->OnResize = notify;
                else
                    c->OnResize = notify;
                break;
            case TOn::Change:
                // Each of these classes is asked for its OnChange by its own type, so the cast
                // picks the one the target is. A kind that matches none would leave the handler
                // unbound, and Check would report that it never ran.
                if (auto* check = dynamic_cast<TCheckBox*>(c)) check->OnChange = notify;
                if (auto* edit = dynamic_cast<TEdit*>(c)) edit->OnChange = notify;
                if (auto* memo = dynamic_cast<TMemo*>(c)) memo->OnChange = notify;
                if (auto* list = dynamic_cast<TListBox*>(c)) list->OnChange = notify;
                if (auto* combo = dynamic_cast<TComboBox*>(c)) combo->OnChange = notify;
                break;
            case TOn::Close: FForm->OnClose = TCloseEvent::Bind<&TCase::Closing>(this); break;
            case TOn::CloseQuery: FForm->OnCloseQuery = TCloseQueryEvent::Bind<&TCase::Asked>(this); break;
            case TOn::Show: FForm->OnShow = notify; break;
            case TOn::Hide: FForm->OnHide = notify; break;
            // Nothing to bind here: Drive creates the timer with Go as its callback.
            case TOn::Timer: break;
        }
        // The form's own events: the victim "itself" is the form.
        if (FKind == TKind::Form && FVictim == TVictim::Itself) FVictim = TVictim::Form;
    }

    // Still answers the old pointer after the victim has gone. Go uses it once, while the victim
    // lives; afterwards Check only compares the address. With the form as victim it can be null,
    // when the new form took over the old one's memory.
    TComponent* Victim() const {
        switch (FVictim) {
            case TVictim::Itself: return FControl;
            case TVictim::Form:
            case TVictim::FormThenNewForm: return FForm;
            case TVictim::Sibling: return FSibling;
            case TVictim::Parent: return FPanel;
            case TVictim::Owner: return FOwner;
        }
        return nullptr;
    }

    // Reached from every bound handler. Later calls are counted but free nothing, so an event that
    // fires several times in one drive is harmless to the count in Check, which asks for at least
    // one.
    void Go() {
        ++FCalls;
        if (FFreed) return;
        // Set before the Free, because freeing can fire further events that come back here, and
        // the second pass must not free the same victim again.
        FFreed = true;
        Victim()->Free();
        if (FVictim == TVictim::FormThenNewForm) {
            // An error, such as the name F1 still being taken, must not unwind through the form
            // calls under test. Its text is kept instead, and Check expects it to be empty.
            try {
                FNewForm = Create<TForm>(&Application());
                // The old form's memory may be the new one's (an allocator
                // without a quarantine): the old pointer then names nothing.
                if (FNewForm == FForm) FForm = nullptr;
                // Watch strikes the address from the list of those gone. FForm therefore has to be
                // cleared first if it holds the same address; otherwise FormAlive would answer for
                // the new form and the drive would go on with it.
                FWatcher.Watch(FNewForm);
                FNewForm->SetName("F1");
            } catch (const std::exception& e) {
                FNewFormError = e.what();
            }
        }
    }

    bool FormAlive() const { return FWatcher.Alive(FForm); }

    void Event(TWindowEventKind AKind, float AX, float AY, std::uint32_t AShift = 0, int AClicks = 1,
               std::uint16_t AKey = 0, const std::string& AText = {}) {
        // The event before this one may have freed the form, so the check is repeated for each.
        if (!FormAlive()) return;
        TWindowEvent e;
        e.Kind = AKind;
        e.X = AX;
        e.Y = AY;
        e.Shift = AShift;
        e.Clicks = AClicks;
        // Only a wheel event carries a delta, the same -120 that the direct call to MouseWheel
        // passes.
        e.WheelDelta = AKind == TWindowEventKind::MouseWheel ? -120 : 0;
        e.Key = AKey;
        e.Text = AText;
        FForm->HandleWindowEvent(e);
    }

    // Every event the controls fire, one after another, each only while the
    // form is there.
    void Drive() {
        // Wraps each call on the form, since any earlier one may have run the handler that frees
        // it. Once the form is gone the remaining steps do nothing.
        const auto step = [this](const std::function<void()>& AStep) {
            if (FormAlive()) AStep();
        };
        // Time moves only when the drive advances it. The clock is declared before the override
        // that refers to it, and the timer after both, so they are destroyed in the reverse order
        // and the timer never outlives the clock.
        TSteppedClock clock(1000000000);
        TClockOverride useClock(clock);
        std::unique_ptr<TTimer> timer;
        if (FKind == TKind::Timer) timer = std::make_unique<TTimer>(10, [this](TTimer*) { Go(); });
        if (FKind == TKind::Form && (FOn == TOn::Show || FOn == TOn::Hide || FOn == TOn::Close ||
                                     FOn == TOn::CloseQuery)) {
            // Only the four events of showing and closing need this sequence. Show, Hide, Show
            // fires OnShow and OnHide, and leaves the form visible for the Close that asks
            // OnCloseQuery and then OnClose.
            step([this] { FForm->Show(); });
            step([this] { FForm->Hide(); });
            step([this] { FForm->Show(); });
            // Close in a modal loop only asks the loop to close; the loop
            // then runs the close steps.
            step([this] { FForm->Close(); });
        }
        std::uint16_t key = 0;
        char16_t keyChar = 0;
        const TShiftState left{TShiftStateItem::ssLeft};
        if (FDrive == TDrive::WindowEvents) {
            using K = TWindowEventKind;
            // The path starts off the panel, so reaching (30, 30) enters the target, which covers
            // (10, 10)-(70, 50). The press and release there make a click, and the second press,
            // with two clicks, a double click. The move to (100, 30) lands on the sibling and so
            // leaves the target.
            Event(K::MouseMove, 150, 110);
            Event(K::MouseMove, 30, 30);
            Event(K::MouseMove, 32, 32);
            Event(K::MouseDown, 32, 32, Platform::Window::LeftButton);
            Event(K::MouseMove, 33, 33, Platform::Window::LeftButton);
            Event(K::MouseUp, 33, 33);
            Event(K::MouseDown, 33, 33, Platform::Window::LeftButton, 2);
            Event(K::MouseUp, 33, 33);
            Event(K::MouseWheel, 33, 33);
            Event(K::KeyDown, 33, 33, 0, 1, 40);
            Event(K::KeyUp, 33, 33, 0, 1, 40);
            Event(K::TextInput, 33, 33, 0, 1, 0, "a ");
            Event(K::KeyDown, 33, 33, 0, 1, 9);
            Event(K::MouseMove, 100, 30);
            Event(K::MouseLeave, 0, 0);
        } else {
            // The same round as the window events above, made as direct calls. Keep the two in
            // step, as both serve the same event lists from EventsOf.
            step([this] { FForm->MouseMove({}, 150, 110); });
            step([this] { FForm->MouseMove({}, 30, 30); });
            step([this] { FForm->MouseMove({}, 32, 32); });
            step([&] { FForm->MouseDown(TMouseButton::mbLeft, left, 32, 32); });
            step([&] { FForm->MouseMove(left, 33, 33); });
            step([this] { FForm->MouseUp(TMouseButton::mbLeft, {}, 33, 33); });
            // The last argument marks a double click, as the click count of 2 does in the window
            // event.
            step([&] { FForm->MouseDown(TMouseButton::mbLeft, left, 33, 33, true); });
            step([this] { FForm->MouseUp(TMouseButton::mbLeft, {}, 33, 33); });
            step([this] { FForm->MouseWheel({}, -120); });
            step([&] {
                // The key is passed by reference and a handler may change it, so it is set again
                // before each call.
                key = 40;
                FForm->KeyDown(key, keyChar, {});
            });
            step([&] {
                key = 40;
                FForm->KeyUp(key, keyChar, {});
            });
            step([this] { FForm->TextInput("a "); });
            step([&] {
                key = 9;
                FForm->KeyDown(key, keyChar, {});
            });
            step([this] { FForm->MouseMove({}, 100, 30); });
            step([this] { FForm->MouseLeave(); });
        }
        // Asks for a repaint and performs it at once, so OnPaint runs without waiting for a round
        // of messages.
        step([this] {
            FForm->Invalidate();
            FForm->PaintRects();
        });
        step([this] {
            // The form can still be there after the control itself has been freed, so the control
            // is checked on its own. Four more pixels of width fire its OnResize directly, without
            // going through the layout.
            if (FWatcher.Alive(FControl)) FControl->SetSize(FControl->Width() + 4.0f, FControl->Height());
        });
        // Ten pixels more fire the form's own OnResize and, through the anchors, that of the panel
        // and the target.
        step([this] { FForm->SetClientSize(170, 120); });
        step([&] {
            // The timer was made with an interval of 10, so an advance of 20 makes it due and the
            // next round of messages runs it.
            clock.Advance(20);
            Application().ProcessMessages();
        });
    }

    void Check() {
        EXPECT_GE(FCalls, 1) << "the handler never ran";
        // The victim's pointer may be stale here; Alive looks only at the address.
        EXPECT_FALSE(FWatcher.Alive(Victim())) << "the victim is still there";
        // Freeing the owner must take its controls even though their parent, the form, lives on.
        if (FVictim == TVictim::Owner) {
            EXPECT_FALSE(FWatcher.Alive(FPanel)) << "the panel outlived its owner";
            EXPECT_FALSE(FWatcher.Alive(FControl)) << "the control outlived its owner";
        }
        if (FVictim == TVictim::FormThenNewForm) {
            EXPECT_EQ(FNewFormError, "");
            ASSERT_NE(FNewForm, nullptr);
            // The name must lead to the new form, which shows that the old one gave it up as it
            // was freed.
            EXPECT_EQ(Application().FindComponent("F1"), FNewForm);
        }
        if (FormAlive()) {
            // What is left goes on.
            EXPECT_EQ(Application().FindComponent("F1"), FForm);
            // The point lies where the sibling is, or was. With the sibling or the panel freed,
            // the form must find another target and not one that it remembers from before.
            FForm->MouseMove({}, 120, 30);
            FForm->MouseDown(TMouseButton::mbLeft, {TShiftStateItem::ssLeft}, 120, 30);
            FForm->MouseUp(TMouseButton::mbLeft, {}, 120, 30);
        } else {
            const auto& forms = Application().Forms();
            // Looks for the address alone. A null FForm, left when the new form reused the old
            // memory, is not in the list either.
            EXPECT_EQ(std::find(forms.begin(), forms.end(), FForm), forms.end());
        }
        if (FWatcher.Alive(FControl)) {
            EXPECT_EQ(FControl->Form(), FForm);
        }
    }

    TKind FKind;
    TOn FOn;
    TVictim FVictim;
    TDrive FDrive;
    TWatcher FWatcher;
    // None of these pointers is cleared when its object goes, except FForm when the new form has
    // the same address. FWatcher.Alive must confirm one before it is dereferenced.
    TForm* FForm = nullptr;
    TPanel* FPanel = nullptr;
    TControl* FControl = nullptr;
    TButton* FSibling = nullptr;
    TButton* FOther = nullptr;
    TComponent* FOwner = nullptr;
    TForm* FNewForm = nullptr;
    std::string FNewFormError;
    int FCalls = 0;
    bool FFreed = false;
};

TEST(FreeingHandlers, EveryEventOfEveryStandardControlFreeingEveryVictim) {
    // Serves what earlier tests may have left in the queue, so that it does not run in the middle
    // of the first case.
    Application().ProcessMessages();
    const TKind kinds[] = {TKind::Button, TKind::CheckBox, TKind::Edit, TKind::Memo, TKind::ListBox,
                           TKind::ComboBox, TKind::ScrollBox, TKind::Label, TKind::Rectangle, TKind::Panel,
                           TKind::Form, TKind::Timer};
    const TVictim victims[] = {TVictim::Itself, TVictim::Form, TVictim::Sibling, TVictim::Parent, TVictim::Owner,
                               TVictim::FormThenNewForm};
    const TDrive drives[] = {TDrive::Calls, TDrive::WindowEvents, TDrive::ModalLoop};
    // The nested loops give each button event nine cases: six victims through calls, two through
    // window events and one in a modal loop. With the 14 events of a button that makes 126 cases.
    for (const TKind kind : kinds)
        for (const TOn on : EventsOf(kind))
            for (const TVictim victim : victims)
                for (const TDrive drive : drives) {
                    // A form's own events free the form or what is on it.
                    if (kind == TKind::Form && victim == TVictim::Itself) continue;
                    // Window events reach the form's calls: there the
                    // control and the form are freed; in a modal loop (a
                    // window of its own each time) the form.
                    if (drive == TDrive::WindowEvents && victim != TVictim::Itself && victim != TVictim::Form) continue;
                    if (drive == TDrive::ModalLoop && victim != TVictim::Form) continue;
                    SCOPED_TRACE(std::string(Name(kind)) + ", " + Name(on) + " freeing " + Name(victim) + ", through " +
                                 Name(drive));
                    {
                        // The inner block ends the case, and with it whatever no handler freed,
                        // before the rounds below serve what its end may have queued.
                        TCase c(kind, on, victim, drive);
                        c.Run();
                    }
                    CheckSynchronize(0);
                    Application().ProcessMessages();
                    // A failed ASSERT leaves only the function it stands in, here Check. Without
                    // this test the remaining cases would run on after a fatal failure.
                    if (HasFatalFailure()) return;
                }
}

// The events that come from the X server (the pointer's moves, presses,
// releases and wheel, its entering and leaving a control, a key, the
// window's close) with a handler that frees the control, its parent or its
// form, driven by xdotool on a shown window. The control and its parent are
// made anew for each case on one form shown once; a case freeing the form
// has a form of its own.
class TXCase : public TObject {
public:
    // Borrows the form, which may be shared with other cases. The form owns both the panel and the
    // button, while the button's parent is the panel, so freeing the panel has to take the button
    // along as a child and not as something it owns.
    TXCase(TForm* AForm, TOn AOn, TVictim AVictim) : FForm(AForm), FOn(AOn), FVictim(AVictim) {
        FWatcher.Watch(FForm);
        FPanel = Create<TPanel>(FForm);
        FPanel->SetParent(FForm);
        FPanel->SetBounds(0, 0, 200, 100);
        FWatcher.Watch(FPanel);
        FControl = Create<TButton>(FForm);
        FControl->SetParent(FPanel);
        FControl->SetBounds(20, 20, 80, 40);
        FControl->SetCanFocus(true);
        FWatcher.Watch(FControl);
        const auto notify = TNotifyEvent::Bind<&TXCase::Notified>(this);
        const auto mouse = TMouseEvent::Bind<&TXCase::Mouse>(this);
        switch (FOn) {
            case TOn::MouseDown: FControl->OnMouseDown = mouse; break;
            case TOn::MouseUp: FControl->OnMouseUp = mouse; break;
            case TOn::MouseMove: FControl->OnMouseMove = TMouseMoveEvent::Bind<&TXCase::Moved>(this); break;
            case TOn::MouseWheel: FControl->OnMouseWheel = TMouseWheelEvent::Bind<&TXCase::Wheel>(this); break;
            case TOn::MouseEnter: FControl->OnMouseEnter = notify; break;
            case TOn::MouseLeave: FControl->OnMouseLeave = notify; break;
            case TOn::KeyDown: FControl->OnKeyDown = TKeyEvent::Bind<&TXCase::Key>(this); break;
            case TOn::Close: FForm->OnClose = TCloseEvent::Bind<&TXCase::Closing>(this); break;
            default: break;
        }
        // The key goes to the form's focused control, so the button has to hold the focus before
        // Run sends one.
        if (FOn == TOn::KeyDown) FForm->SetFocused(FControl);
    }
    ~TXCase() override {
        // A shared form outlives this case, so its OnClose must not keep pointing here. The other
        // handlers sit on the button, which goes with the case.
        if (FOn == TOn::Close && FWatcher.Alive(FForm)) FForm->OnClose = {};
        // The panel usually takes the button along; the button is then freed separately only if
        // the watcher says it is still there.
        if (FWatcher.Alive(FPanel)) FPanel->Free();
        if (FWatcher.Alive(FControl)) FControl->Free();
    }

    // The X requests of the case, then the form's messages served until
    // the handler has run.
    void Run(TavolinTest::TXConnection& AX) {
        const std::string window = std::to_string(FForm->Handle());
        const std::string at = " mousemove --sync --window " + window + " ";
        // Off the panel first, so that the pointer's way onto the control
        // is seen whatever the case before left (without waiting: the
        // pointer may be there already, and the next move waits for both).
        const std::string onto = "xdotool mousemove --window " + window + " 220 140" + at + "50 40";
        switch (FOn) {
            case TOn::MouseDown:
            // One click holds both the press and the release, and FOn decides which of them is
            // bound.
            case TOn::MouseUp: ASSERT_TRUE(Shell(onto + " click 1")); break;
            // The crossing alone may count only as entering, so a second move within the button
            // follows.
            case TOn::MouseMove: ASSERT_TRUE(Shell(onto + at + "52 42")); break;
            case TOn::MouseWheel: ASSERT_TRUE(Shell(onto + " click 4")); break;
            case TOn::MouseEnter: ASSERT_TRUE(Shell(onto)); break;
            case TOn::MouseLeave: ASSERT_TRUE(Shell(onto + at + "220 140")); break;
            case TOn::KeyDown: ASSERT_TRUE(Shell("xdotool windowfocus --sync " + window + " key a")); break;
            // The close is asked for through the separate X connection, not with xdotool.
            case TOn::Close: ASSERT_TRUE(AX.RequestClose(FForm->Handle())); break;
            default: break;
        }
        // The handler runs inside ProcessMessages on this same thread, so a plain int is enough
        // for FCalls. The X events arrive in their own time, hence the repeated rounds up to the
        // deadline.
        for (const auto until = TavolinTest::EventDeadline(); FCalls == 0 && std::chrono::steady_clock::now() < until;) {
            Application().ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_GE(FCalls, 1) << "the handler never ran";
        // Serves what was still on its way when the victim went, such as the release that follows
        // a press, so that it reaches the form with the control already gone.
        Application().ProcessMessages();
        EXPECT_FALSE(FWatcher.Alive(Victim())) << "the victim is still there";
        if (FVictim == TVictim::Parent) {
            EXPECT_FALSE(FWatcher.Alive(FControl)) << "the control outlived its parent";
        }
        if (FWatcher.Alive(FForm)) {
            // Holds for the close case as well, because Closing answers caNone when the form is
            // not the victim.
            EXPECT_TRUE(FForm->Visible());
        } else {
            const auto& forms = Application().Forms();
            EXPECT_EQ(std::find(forms.begin(), forms.end(), FForm), forms.end());
        }
    }

    void Notified(TObject*) { Go(); }
    void Mouse(TObject*, TMouseButton, TShiftState, float, float) { Go(); }
    void Moved(TObject*, TShiftState, float, float) { Go(); }
    void Wheel(TObject*, TShiftState, int, bool&) { Go(); }
    void Key(TObject*, std::uint16_t&, char16_t&, TShiftState) { Go(); }
    void Closing(TObject*, TCloseAction& AAction) {
        // The shared form stays shown.
        if (FVictim != TVictim::Form) AAction = TCloseAction::caNone;
        Go();
    }

private:
    static bool Shell(const std::string& ACommand) { return std::system(ACommand.c_str()) == 0; }

    TComponent* Victim() const {
        // The test passes only Itself, Parent and Form, so the default stands for the form.
        switch (FVictim) {
            case TVictim::Itself: return FControl;
            case TVictim::Parent: return FPanel;
            default: return FForm;
        }
    }
    void Go() {
        // The count rises before the Free, so an event fired by the freeing finds it above zero
        // and frees nothing more.
        if (FCalls++ == 0) Victim()->Free();
    }

    TForm* FForm;
    TOn FOn;
    TVictim FVictim;
    TWatcher FWatcher;
    TPanel* FPanel = nullptr;
    TButton* FControl = nullptr;
    int FCalls = 0;
};

TEST(FreeingHandlers, RealXEventsFreeingTheControlItsParentOrItsForm) {
    if (!Platform::GL::HasDisplay()) {
        ASSERT_FALSE(TavolinTest::DisplayRequired());
        GTEST_SKIP() << "no display";
    }
    ASSERT_EQ(std::system("command -v xdotool >/dev/null"), 0) << "xdotool is missing";
    TavolinTest::TXConnection x;
    // The connection is separate from the one the forms use, and is opened once for all cases.
    ASSERT_TRUE(x.Open());
    // The window library passes over a press that comes within moments of
    // the window taking the keyboard (a click that focuses a window), which
    // here is any press served in the same round as the focus.
    const char* clickThrough = std::getenv("SDL_MOUSE_FOCUS_CLICKTHROUGH");
    // Copied, because the pointer from getenv need not stay valid once setenv changes the
    // variable. Afterwards the pointer serves only to tell whether the variable was set at all.
    const std::string was = clickThrough != nullptr ? clickThrough : "";
    // Set before the first form is shown, and put back or removed at the end, as it belongs to the
    // whole process.
    setenv("SDL_MOUSE_FOCUS_CLICKTHROUGH", "1", 1);
    const auto showForm = [] {
        TForm* form = Create<TForm>(&Application());
        form->SetCaption("freeing");
        form->SetClientSize(240, 160);
        form->Show();
        // Mapped and with the keyboard before the first request.
        const std::string window = std::to_string(form->Handle());
        // Both requests wait for their effect, so the first click or key of a case does not race
        // with the window being mapped or focused.
        EXPECT_EQ(std::system(("xdotool windowmap --sync " + window + " windowfocus --sync " + window).c_str()), 0);
        return form;
    };
    TForm* shared = showForm();
    // Watches the shared form across all cases, while each TXCase has a watcher that lasts only
    // for its own.
    TWatcher watcher;
    watcher.Watch(shared);
    const TOn events[] = {TOn::MouseDown, TOn::MouseUp,    TOn::MouseMove, TOn::MouseWheel,
                          TOn::MouseEnter, TOn::MouseLeave, TOn::KeyDown,   TOn::Close};
    for (const TOn on : events)
        for (const TVictim victim : {TVictim::Itself, TVictim::Parent, TVictim::Form}) {
            SCOPED_TRACE(std::string(Name(on)) + " freeing " + Name(victim));
            {
                // Where the form is the victim it is a new one that the handler frees, so the
                // shared form remains for the cases that follow.
                TXCase c(victim == TVictim::Form ? showForm() : shared, on, victim);
                c.Run(x);
            }
            Application().ProcessMessages();
            // A case must not take the shared form with it; the next one would be built on a freed
            // window.
            ASSERT_TRUE(watcher.Alive(shared));
            if (HasFatalFailure()) break;
        }
    shared->Free();
    Application().ProcessMessages();
    if (clickThrough != nullptr)
        setenv("SDL_MOUSE_FOCUS_CLICKTHROUGH", was.c_str(), 1);
    else
        unsetenv("SDL_MOUSE_FOCUS_CLICKTHROUGH");
}

// The calls of the component model, and the calls that make components
// and threads, with a handler reached inside them that frees a victim:
// each call holds what it reads after its handlers by itself (the sanitizer
// build sees any read of what went), the victim is gone once the call
// returns, and what is left is as it should be. A free that cannot be
// allowed (of a component while it joins its owner, or of what it lies
// under) raises EComponentError before anything is freed; a component a
// handler of its AfterConstruction freed is never answered.

// A framework object whose handlers the cases set: told of a removal or an
// insertion, going, and a child leaving it.
class TActor : public TFmxObject {
public:
    explicit TActor(TComponent* AOwner) : TFmxObject(AOwner) {}
    std::function<void(TComponent*, TOperation)> OnTold;
    std::function<void()> OnGoing;
    std::function<void(TFmxObject*)> OnChildLeaving;
    // The base does its own part first, so the handler acts on a component whose links are already
    // brought up to date.
    void Notification(TComponent* AComponent, TOperation AOperation) override {
        TFmxObject::Notification(AComponent, AOperation);
        if (OnTold) OnTold(AComponent, AOperation);
    }
    void BeforeDestruction() override {
        // The handler runs before the base begins the destruction, which is the earliest moment at
        // which a case can free something else while this object is going.
        if (OnGoing) OnGoing();
        TFmxObject::BeforeDestruction();
    }

protected:
    void DoRemoveObject(TFmxObject* AObject) override {
        // The handler comes before the base takes the child out, so a case can free the child or
        // its new parent in the middle of a move.
        if (OnChildLeaving) OnChildLeaving(AObject);
        TFmxObject::DoRemoveObject(AObject);
    }
};

// Frees itself in its AfterConstruction (as a handler of it would).
class TFreedWhileMade : public TComponent {
    FW_CLASS(TFreedWhileMade, TComponent)
public:
    explicit TFreedWhileMade(TComponent* AOwner) : TComponent(AOwner) {}
    void AfterConstruction() override {
        TComponent::AfterConstruction();
        // The constructor has finished by now, so Create holds a complete object that is freed
        // before it can be returned. A row below expects Create to raise instead of answering it.
        Free();
    }
};

// A form whose OnCreate frees it.
class TFormFreedOnCreate : public TForm {
    FW_CLASS(TFormFreedOnCreate, TForm)
public:
    explicit TFormFreedOnCreate(TComponent* AOwner) : TForm(AOwner) {
        // Bound in the constructor so that the handler is in place when the form's creation ends
        // and OnCreate is fired.
        OnCreate = TNotifyEvent::Bind<&TFormFreedOnCreate::Created>(this);
    }
    void Created(TObject*) { Free(); }
    static void RegisterClass() { TClassBuilder<TFormFreedOnCreate>("FreeingHandlersTest"); }
};

// A thread that hands its ticks to the main thread and waits for each; it
// tells when it is freed.
class TTicker : public TThread {
public:
    // The thread waits for Start, so its owner can finish its own construction first. The flag is
    // kept by reference and must outlive the thread.
    TTicker(std::function<void()> ATick, std::atomic<bool>& AFreed)
        : TThread(true), FTick(std::move(ATick)), FFreed(AFreed) {}
    ~TTicker() override {
        // The loop in Execute is told to end and is then waited for here, while FTick still
        // exists; by the time the base destructor runs, the members are gone. The wait is left out
        // for a thread that never started, has finished or is the one running this destructor,
        // since a thread cannot wait for itself.
        Terminate();
        if (Started() && !Finished() && ThreadID() != std::this_thread::get_id()) WaitFor();
        FFreed = true;
    }

protected:
    void Execute() override {
        while (!Terminated()) {
            // Blocks until the main thread has run the tick, so the main thread has to keep
            // calling CheckSynchronize or the loop stands still here.
            Synchronize([this] { FTick(); });
            Sleep(1);
        }
    }

private:
    std::function<void()> FTick;
    std::atomic<bool>& FFreed;
};

// Owns a ticker; each tick runs OnTick (the tick holds the owner, as a
// call that reads it afterwards does).
class TTickerOwner : public TComponent {
public:
    TTickerOwner(TComponent* AOwner, std::atomic<bool>& AThreadFreed)
        : TComponent(AOwner), FThread(new TTicker([this] { Tick(); }, AThreadFreed)) {}
    void Start() { FThread->Start(); }
    // Declared before FThread on purpose or not, the order matters: members are destroyed last to
    // first, so the thread is ended while OnTick still exists.
    std::function<void()> OnTick;

private:
    void Tick() {
        // Taken before OnTick and kept to the end of the call, so there is still a hold on the
        // owner when OnTick frees it. An owner that is already gone is not ticked.
        const THold hold(this);
        if (OnTick && !hold.Gone()) OnTick();
    }
    TThreadPtr<TTicker> FThread;
};

// What a case makes, watched; whatever is left goes at its end.
class TFixture {
public:
    ~TFixture() {
        // Goes from the last made to the first and frees only those without an owner, since the
        // others go with theirs. Alive is asked first because Owner reads the component.
        for (auto it = FMade.rbegin(); it != FMade.rend(); ++it)
            if (Alive(*it) && (*it)->Owner() == nullptr) (*it)->Free();
        // Whatever a case made must be gone by now, whether a handler, an owner or the loop above
        // freed it. The name is read only when the check fails, that is, when the component still
        // exists.
        for (TComponent* c : FMade) EXPECT_FALSE(Alive(c)) << "left alive: " << c->Name();
    }
    TActor* Make(TComponent* AOwner, const std::string& AName) {
        auto* a = Create<TActor>(AOwner);
        a->SetName(AName);
        Watch(a);
        return a;
    }
    void Watch(TComponent* AComponent) {
        FWatcher.Watch(AComponent);
        FMade.push_back(AComponent);
    }
    bool Alive(const TComponent* AComponent) const { return FWatcher.Alive(AComponent); }
    // Runs AStep the first time only.
    static std::function<void()> Once(std::function<void()> AStep) {
        // The flag is set before the step, so a step that leads back here does nothing the second
        // time. The flag lives inside the function object: a copy carries its own, and two copies
        // could each run the step once.
        return [step = std::move(AStep), done = false]() mutable {
            if (done) return;
            done = true;
            step();
        };
    }

private:
    TWatcher FWatcher;
    std::vector<TComponent*> FMade;
};

// Frees AVictim the first time AActor is told that AOf goes (or joins).
void FreeWhenTold(TActor* AActor, const TComponent* AOf, TComponent* AVictim, TOperation AOperation = TOperation::opRemove) {
    auto free = TFixture::Once([AVictim] { AVictim->Free(); });
    // Notifications about other components, or of the other operation, pass without using up the
    // single run. AOf is only compared as an address.
    AActor->OnTold = [AOf, AOperation, free](TComponent* AComponent, TOperation AOp) mutable {
        if (AComponent == AOf && AOp == AOperation) free();
    };
}

// A component under AOwner that a component made under it is told about
// when it goes: its owner's tree hears its removal.
struct TListening {
    TActor* Hearer;
    TActor* Part;
};
TListening ListenInside(TFixture& AFixture, TActor* AOwner) {
    // Both belong to AOwner and are named after it. The hearer gets no direct link to the part, so
    // hearing of the part's end depends on the owner's tree passing the news on.
    TActor* hearer = AFixture.Make(AOwner, AOwner->Name() + "Hearer");
    return {hearer, AFixture.Make(AOwner, AOwner->Name() + "Part")};
}

TEST(FreeingHandlers, EveryCallThatRunsHandlersHoldsWhatItReadsAfterThem) {
    // Captures the log while the rows run; the CreateForm row searches it for the message it
    // expects.
    Log::TCapture quiet;
    const struct {
        const char* Name;
        std::function<void(TFixture&)> Run;
    } rows[] = {
        {"RemoveComponent, a component of the owner's tree frees the one removed",
         [](TFixture& f) {
             TActor* owner = f.Make(nullptr, "Owner");
             TActor* x = f.Make(owner, "X");
             TActor* hearer = f.Make(owner, "Hearer");
             // The hearer frees X while RemoveComponent is still telling the tree about it, so the
             // call must not touch X afterwards. Only the hearer remains, hence the count of 1.
             FreeWhenTold(hearer, x, x);
             owner->RemoveComponent(x);
             EXPECT_FALSE(f.Alive(x));
             EXPECT_EQ(owner->ComponentCount(), 1);
             EXPECT_EQ(owner->FindComponent("X"), nullptr);
         }},
        {"RemoveComponent, a component of the owner's tree frees the owner",
         [](TFixture& f) {
             TActor* owner = f.Make(nullptr, "Owner");
             TActor* x = f.Make(owner, "X");
             TActor* hearer = f.Make(owner, "Hearer");
             // The owner goes in the middle of its own call. X was already leaving it, so X must
             // survive without an owner and must not be left marked as going.
             FreeWhenTold(hearer, x, owner);
             owner->RemoveComponent(x);
             EXPECT_FALSE(f.Alive(owner));
             EXPECT_FALSE(f.Alive(hearer));
             ASSERT_TRUE(f.Alive(x));
             EXPECT_EQ(x->Owner(), nullptr);
             EXPECT_FALSE(x->IsDestroying());
         }},
        {"DestroyComponents, a component linked with one it owns frees it",
         [](TFixture& f) {
             TActor* x = f.Make(nullptr, "X");
             TActor* a = f.Make(x, "A");
             TActor* b = f.Make(x, "B");
             TActor* linked = f.Make(nullptr, "Linked");
             // The link reaches a component outside X's tree, so the free of X comes from
             // elsewhere while X is working through the components it owns.
             a->FreeNotification(linked);
             FreeWhenTold(linked, a, x);
             x->DestroyComponents();
             EXPECT_FALSE(f.Alive(x));
             EXPECT_FALSE(f.Alive(a));
             EXPECT_FALSE(f.Alive(b));
             EXPECT_TRUE(f.Alive(linked));
         }},
        {"DestroyComponents, a component it owns, told that another goes, frees it",
         [](TFixture& f) {
             TActor* root = f.Make(nullptr, "Root");
             TActor* x = f.Make(root, "X");
             TActor* b = f.Make(x, "B");
             TActor* a = f.Make(x, "A");
             a->FreeNotification(b);
             // B is itself owned by X and frees X while being told about A. The destruction then
             // has to end B as well, although B's handler is still running.
             FreeWhenTold(b, a, x);
             x->DestroyComponents();
             EXPECT_FALSE(f.Alive(x));
             EXPECT_FALSE(f.Alive(a));
             EXPECT_FALSE(f.Alive(b));
             EXPECT_EQ(root->ComponentCount(), 0);
         }},
        {"DeleteChildren, a child going frees its parent",
         [](TFixture& f) {
             TActor* root = f.Make(nullptr, "Root");
             TActor* parent = f.Make(root, "Parent");
             TActor* first = f.Make(root, "First");
             TActor* second = f.Make(root, "Second");
             first->SetParent(parent);
             second->SetParent(parent);
             // The child is already going when it frees its parent, and the parent's end reaches
             // for its children again. Neither child may be freed twice, and the root must end
             // with no components.
             first->OnGoing = TFixture::Once([parent] { parent->Free(); });
             parent->DeleteChildren();
             EXPECT_FALSE(f.Alive(parent));
             EXPECT_FALSE(f.Alive(first));
             EXPECT_FALSE(f.Alive(second));
             EXPECT_EQ(root->ComponentCount(), 0);
         }},
        {"DeleteChildren, a component linked with a child frees the parent",
         [](TFixture& f) {
             TActor* root = f.Make(nullptr, "Root");
             TActor* parent = f.Make(root, "Parent");
             TActor* child = f.Make(root, "Child");
             TActor* linked = f.Make(root, "Linked");
             child->SetParent(parent);
             child->FreeNotification(linked);
             FreeWhenTold(linked, child, parent);
             parent->DeleteChildren();
             EXPECT_FALSE(f.Alive(parent));
             EXPECT_FALSE(f.Alive(child));
             EXPECT_TRUE(f.Alive(linked));
         }},
        {"AddObject, the old parent's handler frees the one moving",
         [](TFixture& f) {
             TActor* root = f.Make(nullptr, "Root");
             TActor* from = f.Make(root, "From");
             TActor* to = f.Make(root, "To");
             TActor* moving = f.Make(root, "Moving");
             moving->SetParent(from);
             // The moving object is freed between leaving one parent and joining the other, so the
             // new parent must not be given a pointer to it.
             from->OnChildLeaving = [free = TFixture::Once([moving] { moving->Free(); })](TFmxObject*) mutable {
                 free();
             };
             to->AddObject(moving);
             EXPECT_FALSE(f.Alive(moving));
             EXPECT_EQ(to->ChildrenCount(), 0);
             EXPECT_EQ(from->ChildrenCount(), 0);
         }},
        {"AddObject, the old parent's handler frees the new parent",
         [](TFixture& f) {
             TActor* root = f.Make(nullptr, "Root");
             TActor* from = f.Make(root, "From");
             TActor* to = f.Make(root, "To");
             TActor* moving = f.Make(root, "Moving");
             moving->SetParent(from);
             // Here the new parent goes before the object arrives. InsertObject is called in place
             // of AddObject, with the position given.
             from->OnChildLeaving = [free = TFixture::Once([to] { to->Free(); })](TFmxObject*) mutable { free(); };
             to->InsertObject(0, moving);
             EXPECT_FALSE(f.Alive(to));
             // It went with the parent it joined.
             EXPECT_FALSE(f.Alive(moving));
             EXPECT_EQ(from->ChildrenCount(), 0);
         }},
        {"InsertComponent, a component of the old owner's tree frees the old owner",
         [](TFixture& f) {
             TActor* from = f.Make(nullptr, "From");
             TActor* to = f.Make(nullptr, "To");
             TActor* moving = f.Make(from, "Moving");
             TActor* hearer = f.Make(from, "Hearer");
             // The pair lies inside the component that moves. It is used at the end to show that
             // the tree under it still passes notifications on after its old owner was freed
             // halfway.
             TListening inside = ListenInside(f, moving);
             FreeWhenTold(hearer, moving, from);
             to->InsertComponent(moving);
             EXPECT_FALSE(f.Alive(from));
             ASSERT_TRUE(f.Alive(moving));
             EXPECT_EQ(moving->Owner(), to);
             EXPECT_FALSE(moving->IsDestroying());
             // What it owns still tells its tree as it goes.
             bool told = false;
             inside.Hearer->OnTold = [&told, part = inside.Part](TComponent* AComponent, TOperation AOperation) {
                 if (AComponent == part && AOperation == TOperation::opRemove) told = true;
             };
             inside.Part->Free();
             EXPECT_TRUE(told);
         }},
        {"Free of the owner, a handler moves one of its components to another owner",
         [](TFixture& f) {
             TActor* from = f.Make(nullptr, "From");
             TActor* to = f.Make(nullptr, "To");
             TActor* kept = f.Make(from, "Kept");
             TActor* first = f.Make(from, "First");
             TActor* linked = f.Make(nullptr, "Linked");
             TListening inside = ListenInside(f, kept);
             first->FreeNotification(linked);
             // Runs while From is freeing what it owns: the end of First makes the handler hand
             // Kept to another owner. Kept must then survive From, with neither it nor its parts
             // left marked as going.
             auto move = TFixture::Once([to, kept] { to->InsertComponent(kept); });
             linked->OnTold = [first, move](TComponent* AComponent, TOperation) mutable {
                 if (AComponent == first) move();
             };
             from->Free();
             EXPECT_FALSE(f.Alive(from));
             ASSERT_TRUE(f.Alive(kept));
             EXPECT_EQ(kept->Owner(), to);
             EXPECT_FALSE(kept->IsDestroying());
             EXPECT_FALSE(inside.Part->IsDestroying());
             bool told = false;
             inside.Hearer->OnTold = [&told, part = inside.Part](TComponent* AComponent, TOperation AOperation) {
                 if (AComponent == part && AOperation == TOperation::opRemove) told = true;
             };
             inside.Part->Free();
             EXPECT_TRUE(told);
         }},
        {"Create, AfterConstruction frees the component",
         [](TFixture& f) {
             TActor* owner = f.Make(nullptr, "Owner");
             try {
                 Create<TFreedWhileMade>(owner);
                 // Reached only if Create returns, which would hand out a pointer to a freed
                 // component. The exception must name the class.
                 ADD_FAILURE() << "a freed component was answered";
             } catch (const EComponentError& e) {
                 EXPECT_NE(std::string(e.what()).find("TFreedWhileMade"), std::string::npos) << e.what();
             }
             EXPECT_EQ(owner->ComponentCount(), 0);
         }},
        {"CreateForm, OnCreate frees the form",
         [&quiet](TFixture&) {
             TFormFreedOnCreate::RegisterClass();
             std::vector<std::string> shown;
             const TShowMessageProvider was =
                 SetShowMessageProvider([&shown](const std::string& AText) { shown.push_back(AText); });
             TApplication& app = Application();
             TForm* const mainBefore = app.MainForm();
             const std::size_t formsBefore = app.Forms().size();
             // A non-null value that is never dereferenced. It lets the check for null below show
             // that CreateForm really cleared the reference, which starting from null could not.
             TFormFreedOnCreate* reference = reinterpret_cast<TFormFreedOnCreate*>(&app);
             TFormFreedOnCreate* made = app.CreateForm<TFormFreedOnCreate>(&reference);
             EXPECT_EQ(made, nullptr);
             EXPECT_EQ(reference, nullptr);
             EXPECT_EQ(app.MainForm(), mainBefore);
             EXPECT_EQ(app.Forms().size(), formsBefore);
             EXPECT_EQ(app.ExitCode(), 1);
             EXPECT_TRUE(app.Terminated());
             // Shown where there is a display, logged always.
             for (const std::string& text : shown)
                 EXPECT_NE(text.find("TFormFreedOnCreate was freed"), std::string::npos) << text;
             EXPECT_TRUE(quiet.Contains("TFormFreedOnCreate was freed")) << "not logged";
             SetShowMessageProvider(was);
             // The exit code and the terminated flag belong to the one application object, so they
             // are reset here or the later cases would run in an application that is ending.
             app.SetExitCode(0);
             app.ResetTerminated();
             UnregisterClass(TFormFreedOnCreate::ClassInfo());
         }},
        {"a constructor, the owner told of the insertion frees the new component",
         [](TFixture& f) {
             TActor* owner = f.Make(nullptr, "Owner");
             TActor* linked = f.Make(nullptr, "Linked");
             owner->OnTold = [linked, fired = false](TComponent* AComponent, TOperation AOperation) mutable {
                 if (AOperation != TOperation::opInsert || fired) return;
                 // Set before the handler makes another component, whose insertion may be told to
                 // the same owner and would otherwise start the handler again.
                 fired = true;
                 // What a handler gives it meanwhile goes with it.
                 AComponent->FreeNotification(linked);
                 Create<TActor>(AComponent);
                 AComponent->Free();
             };
             EXPECT_THROW(Create<TActor>(owner), EComponentError);
             EXPECT_EQ(owner->ComponentCount(), 0);
             EXPECT_TRUE(f.Alive(linked));
         }},
        {"a constructor, the owner told of the insertion frees itself, or its owner",
         [](TFixture& f) {
             TActor* root = f.Make(nullptr, "Root");
             TActor* owner = f.Make(root, "Owner");
             // The same owner and root serve both rounds. This works because the refused Free
             // raises before anything is freed, so both must still be alive for the second victim.
             for (TComponent* victim : {static_cast<TComponent*>(owner), static_cast<TComponent*>(root)}) {
                 owner->OnTold = [victim, fired = false](TComponent*, TOperation AOperation) mutable {
                     if (AOperation != TOperation::opInsert || fired) return;
                     fired = true;
                     victim->Free();
                 };
                 try {
                     // Uses new directly, so the error must come out of the constructor itself.
                     // The language then releases the memory of the unfinished object, and the
                     // owner must not keep it in its list.
                     new TActor(owner);
                     ADD_FAILURE() << "made";
                 } catch (const EComponentError& e) {
                     EXPECT_NE(std::string(e.what()).find(victim->Name()), std::string::npos) << e.what();
                 }
                 EXPECT_TRUE(f.Alive(owner));
                 EXPECT_EQ(owner->ComponentCount(), 0);
             }
         }},
        {"a constructor, its owner moves to another owner that a handler frees",
         [](TFixture& f) {
             TActor* root = f.Make(nullptr, "Root");
             TActor* owner = f.Make(root, "Owner");
             TActor* hearer = f.Make(root, "Hearer");
             TActor* other = f.Make(nullptr, "Other");
             // The chain runs through three calls: the constructor tells the owner, the owner
             // moves itself to Other, and leaving the root makes the hearer free Other. That free
             // has to be refused, because Other is the owner being joined, and the error ends the
             // constructor.
             FreeWhenTold(hearer, owner, other);
             owner->OnTold = [owner, other, fired = false](TComponent*, TOperation AOperation) mutable {
                 if (AOperation != TOperation::opInsert || fired) return;
                 fired = true;
                 other->InsertComponent(owner);
             };
             EXPECT_THROW(Create<TActor>(owner), EComponentError);
             EXPECT_TRUE(f.Alive(other));
             EXPECT_EQ(owner->ComponentCount(), 0);
         }},
        {"a thread waited for inside its own synchronized call",
         [](TFixture&) {
             std::atomic<bool> freed{false};
             std::string error;
             TTicker* ticker = nullptr;
             // The callback captures the variable by reference and reads it only in a tick. The
             // variable is assigned before Start, so no tick can find it null.
             ticker = new TTicker(
                 [&] {
                     if (!error.empty()) return;
                     try {
                         // The thread is waiting for this call to return, so waiting here for the
                         // thread would never end. WaitFor must notice that and raise EThread. The
                         // text is stored, and later ticks return early because it is no longer
                         // empty.
                         ticker->WaitFor();
                         error = "no error";
                     } catch (const EThread& e) {
                         error = e.what();
                     }
                 },
                 freed);
             ticker->Start();
             // The ticks run inside CheckSynchronize on this thread, so the error string is
             // written and read by one thread and needs no lock.
             for (const auto until = TavolinTest::EventDeadline();
                  error.empty() && std::chrono::steady_clock::now() < until;)
                 CheckSynchronize(5);
             EXPECT_NE(error.find("inside its own synchronous call"), std::string::npos) << error;
             // Outside the call it is waited for (its hand-overs served).
             delete ticker;
             EXPECT_TRUE(freed);
         }},
        {"a thread's synchronized call frees the thread's owner, or the owner's owner",
         [](TFixture& f) {
             for (bool ownersOwner : {false, true}) {
                 // Declared outside the owner and its thread, because the thread's destructor
                 // writes to it last of all.
                 std::atomic<bool> threadFreed{false};
                 TActor* root = f.Make(nullptr, ownersOwner ? "Root2" : "Root1");
                 auto* owner = new TTickerOwner(root, threadFreed);
                 f.Watch(owner);
                 TComponent* victim = ownersOwner ? static_cast<TComponent*>(root) : owner;
                 // The free runs inside the thread's own synchronized call, so the thread cannot
                 // end until that call has returned. The loop below therefore goes on serving
                 // calls until the flag shows that the thread object has gone too.
                 owner->OnTick = TFixture::Once([victim] { victim->Free(); });
                 owner->Start();
                 for (const auto until = TavolinTest::EventDeadline();
                      !threadFreed && std::chrono::steady_clock::now() < until;)
                     CheckSynchronize(5);
                 EXPECT_TRUE(threadFreed);
                 EXPECT_FALSE(f.Alive(owner));
                 EXPECT_FALSE(f.Alive(victim));
             }
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.Name);
        {
            // Each row has its own fixture, and the inner block ends it while the trace is active,
            // so a component left alive is reported under the name of its row.
            TFixture fixture;
            row.Run(fixture);
        }
        if (HasFatalFailure()) return;
    }
}

}  // namespace

}  // namespace FreeingHandlersTestFile
