#include "framework/forms/Forms.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include <csignal>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "framework/core/ClassBuilder.h"
#include "framework/core/FormStreaming.h"
#include "framework/forms/Buttons.h"
#include "framework/forms/StdCtrls.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Threads.h"
#include "framework/rtl/Timers.h"
#include "platform/window/Window.h"

namespace Fw {

namespace {

std::atomic<std::uint64_t> gNextHeadlessHandle{0x10000};
TApplication* gApplication = nullptr;
TShowMessageProvider gShowMessageProvider;
// Form descriptions by class (written by the program's start-up).
std::map<TClass, std::string>& FormDescriptions() {
    static std::map<TClass, std::string> descriptions;
    return descriptions;
}
std::mutex gDescriptionsLock;

TApplication* CurrentApplication() { return gApplication; }

// The forms whose modal loops run, in the order they came up (a form shown
// modal from a modal form's handler comes after it). A form freed meanwhile
// leaves at once.
std::vector<const TForm*> gModalForms;

// The modal form that has the input: the one that came up last, or null.
const TForm* TopModalForm() { return gModalForms.empty() ? nullptr : gModalForms.back(); }

// The mouse buttons a form heard pressed and not yet let go (main thread).
struct TFormPress {
    const TForm* Form;
    int Button;
};
std::vector<TFormPress> gFormPresses;

void ForgetForm(const TForm* AForm) {
    gModalForms.erase(std::remove(gModalForms.begin(), gModalForms.end(), AForm), gModalForms.end());
    gFormPresses.erase(std::remove_if(gFormPresses.begin(), gFormPresses.end(),
                                      [&](const TFormPress& APress) { return APress.Form == AForm; }),
                       gFormPresses.end());
}

// The keys and buttons pressed while a modal form was up, not yet let go
// (main thread).
struct TKeptPress {
    bool Key = false;  // a key (ScanCode and KeyCode), else a mouse button
    std::uint32_t ScanCode = 0;
    std::uint16_t KeyCode = 0;
    int Button = 0;
};
std::vector<TKeptPress> gKeptPresses;
// The key-down just withheld from its form: the text it typed is too.
bool gTextWithheld = false;

// Hands a window's input to the desktop's low-level input (the input hub,
// where the game's keyboard and mouse handlers listen), at the screen point
// (AX, AY), and answers whether the form it came to (ATo; null for a window
// that is gone) hears it as well.
//
// A key or button pressed, or the wheel turned, while a modal form is up (a
// message box, a dialog), in whichever window, is the forms' alone: the
// handlers hear neither the press nor, for a key, anything that follows it
// until the key is let go: its repeats, its release, and the press a window
// reports as the key goes on being held after the window layer let it go
// (the focus went and came back), whether or not the modal form is still
// up. Of the forms only the modal one that came up last hears such a key,
// and while a modal form is up no other form hears a key pressed. A key held
// from before is let go in the handlers as ever. A button's release ends its
// press.
//
// The mouse likewise: while a modal form is up, no other form hears a button
// pressed or let go, a double click or the wheel (the pointer's moves still
// show where it is). A press a form heard is let go there, whenever its
// release comes: a control that had the press keeps no capture; it clicks
// nothing when a modal form came up meanwhile (ShowModal cancels the other
// forms' presses).
bool RouteInput(const Platform::Window::TWindowEvent& AEvent, const TForm* ATo, int AX, int AY) {
    using Platform::Window::TWindowEventKind;
    const TWindowEventKind kind = AEvent.Kind;
    const TForm* const top = TopModalForm();
    if (kind == TWindowEventKind::TextInput)
        return ATo != nullptr && !gTextWithheld && (top == nullptr || ATo == top);
    gTextWithheld = false;
    const bool key = kind == TWindowEventKind::KeyDown || kind == TWindowEventKind::KeyUp;
    const bool button = kind == TWindowEventKind::MouseDown || kind == TWindowEventKind::MouseUp;
    auto kept = std::find_if(gKeptPresses.begin(), gKeptPresses.end(), [&](const TKeptPress& APress) {
        return APress.Key ? key && APress.ScanCode == AEvent.ScanCode && APress.KeyCode == AEvent.Key
                          : button && APress.Button == AEvent.Button;
    });
    const bool modal = top != nullptr;
    // What the modal form hears of a kept key, or of one pressed meanwhile.
    const bool modalHears = modal && ATo == top;
    // Whether the form hears the event.
    bool hears = ATo != nullptr;
    if (kind == TWindowEventKind::MouseDown || kind == TWindowEventKind::MouseWheel) {
        hears = ATo != nullptr && (!modal || ATo == top);
        if (hears && button &&
            std::none_of(gFormPresses.begin(), gFormPresses.end(), [&](const TFormPress& APress) {
                return APress.Form == ATo && APress.Button == AEvent.Button;
            }))
            gFormPresses.push_back({ATo, AEvent.Button});
    } else if (kind == TWindowEventKind::MouseUp) {
        const auto pressed = std::find_if(gFormPresses.begin(), gFormPresses.end(), [&](const TFormPress& APress) {
            return APress.Form == ATo && APress.Button == AEvent.Button;
        });
        hears = ATo != nullptr && (pressed != gFormPresses.end() || !modal || ATo == top);
        if (pressed != gFormPresses.end()) gFormPresses.erase(pressed);
    }
    switch (kind) {
        case TWindowEventKind::KeyDown:
            // Pressed anew: the keyboard's own press of a key that was up
            // (its release was not seen: it came while no window of ours
            // had the keyboard).
            if (kept != gKeptPresses.end() && !AEvent.Synthetic && !AEvent.Repeat && !AEvent.WasDown) {
                gKeptPresses.erase(kept);
                kept = gKeptPresses.end();
            }
            if (kept != gKeptPresses.end() || modal) {
                if (kept == gKeptPresses.end()) gKeptPresses.push_back({true, AEvent.ScanCode, AEvent.Key, 0});
                gTextWithheld = !modalHears;
                return modalHears;
            }
            // A window that is gone (or none: no window had the keyboard)
            // reports no press.
            if (ATo == nullptr) return false;
            break;
        case TWindowEventKind::KeyUp:
            if (kept != gKeptPresses.end()) {
                // The window layer lets go of the keys of a window that loses
                // the keyboard, though they may still be down: only the
                // keyboard's own release ends the press.
                if (!AEvent.Synthetic) gKeptPresses.erase(kept);
                return modalHears;
            }
            break;
        case TWindowEventKind::MouseUp:
            if (kept != gKeptPresses.end()) {
                gKeptPresses.erase(kept);
                return hears;
            }
            break;
        case TWindowEventKind::MouseDown:
        case TWindowEventKind::MouseWheel:
            if (modal) {
                if (button && kept == gKeptPresses.end()) gKeptPresses.push_back({false, 0, 0, AEvent.Button});
                return hears;
            }
            // Pressed anew: its release is heard.
            if (kept != gKeptPresses.end()) gKeptPresses.erase(kept);
            break;
        default: break;
    }
    Platform::Window::PostInputEvent(AEvent, AX, AY);
    return hears;
}

// The largest surface edge of a form in pixels.
constexpr double kMaxSurfaceEdge = 16384.0;

void CheckSurfaceSize(int AWidth, int AHeight, float AScale) {
    const double w = AWidth * static_cast<double>(AScale), h = AHeight * static_cast<double>(AScale);
    if (!(w <= kMaxSurfaceEdge) || !(h <= kMaxSurfaceEdge))
        throw EArgumentOutOfRangeException(Format("form size out of range: %d x %d at scale %f", AWidth, AHeight,
                                                  static_cast<double>(AScale)));
}

}  // namespace

// ---------------------------------------------------------------------------
// TBrush

void TBrush::SetKind(TBrushKind AValue) {
    if (FKind == AValue) return;
    FKind = AValue;
    OnChanged(this);
}

void TBrush::SetColor(TAlphaColor AValue) {
    if (FColor == AValue) return;
    FColor = AValue;
    OnChanged(this);
}

void TBrush::Assign(TPersistent* ASource) {
    if (auto* source = dynamic_cast<TBrush*>(ASource)) {
        FKind = source->FKind;
        FColor = source->FColor;
        OnChanged(this);
        return;
    }
    TPersistent::Assign(ASource);
}

void TBrush::RegisterClass() {
    TClassBuilder<TBrush>("Fw.Graphics")
        .Property("Kind", &TBrush::Kind, &TBrush::SetKind)
        .Property("Color", &TBrush::Color, &TBrush::SetColor);
}

// ---------------------------------------------------------------------------
// TForm

TForm::TForm(TComponent* AOwner)
    : TFmxObject(AOwner), FFill(new TBrush(TBrushKind::Solid, 0xFFFFFFFFu)), FSurface(new TBitmap()) {
    FFill->OnChanged = TNotifyEvent(this, [](TObject* ASelf, TObject*) { static_cast<TForm*>(ASelf)->Invalidate(); });
    Invalidate();
    Application().AddForm(this);
}

TForm::~TForm() = default;  // the hint timer goes with the form

void TForm::AfterConstruction() {
    TFmxObject::AfterConstruction();
    if (const std::string* description = FindFormDescription(ClassType())) ReadComponentFromText(this, *description);
    DoCreate();
}

void TForm::DoCreate() { OnCreate(this); }

void TForm::BeforeDestruction() {
    FHintTimer.reset();
    if (TApplication* app = CurrentApplication()) app->RemoveForm(this);
    TFmxObject::BeforeDestruction();
    FWindow.reset();
}

void TForm::SetCaption(const std::string& AValue) {
    FCaption = AValue;
    if (FWindow) FWindow->SetCaption(AValue);
}

void TForm::SetClientSize(int AWidth, int AHeight) {
    const THold hold(this);
    AWidth = std::max(AWidth, 0);
    AHeight = std::max(AHeight, 0);
    if (AWidth == FClientWidth && AHeight == FClientHeight) return;
    CheckSurfaceSize(AWidth, AHeight, FSceneScale);
    FClientWidth = AWidth;
    FClientHeight = AHeight;
    ResizeSurface();
    if (FWindow) FWindow->SetClientSize(Surface()->Width(), Surface()->Height());
    Realign();
    OnResize(this);
}

void TForm::SetSceneScale(float AValue) {
    if (!(AValue > 0.0f) || AValue == FSceneScale) return;
    CheckSurfaceSize(FClientWidth, FClientHeight, AValue);
    FSceneScale = AValue;
    ResizeSurface();
    if (FWindow) FWindow->SetClientSize(Surface()->Width(), Surface()->Height());
    TMessageManager::DefaultManager().SendMessage(this, TScaleChangedMessage(this));
}

void TForm::ResizeSurface() {
    SizeSurface();
    Invalidate();
}

void TForm::SizeSurface() {
    const auto w = static_cast<std::int32_t>(std::lround(FClientWidth * static_cast<double>(FSceneScale)));
    const auto h = static_cast<std::int32_t>(std::lround(FClientHeight * static_cast<double>(FSceneScale)));
    FSurface->SetSize(w, h);
    FSurface->SetBitmapScale(FSceneScale);
    FSurfaceSized = true;
}

TBitmap* TForm::Surface() const {
    // (The form was marked for painting whole as it was made.)
    if (!FSurfaceSized) const_cast<TForm*>(this)->SizeSurface();
    return FSurface.get();
}

void TForm::CreateWindow() {
    if (FWindow || !Platform::Window::Available()) return;
    FWindow = std::make_unique<Platform::Window::TWindow>(FCaption, std::max(Surface()->Width(), 1),
                                                          std::max(Surface()->Height(), 1));
    FWindow->SetBordered(FBorderStyle != TFmxFormBorderStyle::None);
    FWindow->SetResizable(FBorderStyle == TFmxFormBorderStyle::Sizeable ||
                          FBorderStyle == TFmxFormBorderStyle::SizeToolWin);
    if (FPositionSet) FWindow->SetPosition(FLeft, FTop);
}

int TForm::Left() const {
    if (!FWindow) return FLeft;
    int x = 0, y = 0;
    FWindow->GetPosition(x, y);
    return x;
}

int TForm::Top() const {
    if (!FWindow) return FTop;
    int x = 0, y = 0;
    FWindow->GetPosition(x, y);
    return y;
}

void TForm::SetLeft(int AValue) {
    FTop = Top();
    FLeft = AValue;
    FPositionSet = true;
    if (FWindow) FWindow->SetPosition(FLeft, FTop);
}

void TForm::SetTop(int AValue) {
    FLeft = Left();
    FTop = AValue;
    FPositionSet = true;
    if (FWindow) FWindow->SetPosition(FLeft, FTop);
}

TPointF TForm::ClientToScreen(const TPointF& APoint) const {
    return {static_cast<float>(Left()) + APoint.X * FSceneScale, static_cast<float>(Top()) + APoint.Y * FSceneScale};
}

std::uint64_t TForm::Handle() {
    if (!FWindow && Platform::Window::Available()) CreateWindow();
    if (FWindow) return FWindow->XWindow();
    if (FHeadlessHandle == 0) FHeadlessHandle = gNextHeadlessHandle.fetch_add(1);
    return FHeadlessHandle;
}

void TForm::Show() {
    if (FVisible) return;
    CreateWindow();
    if (FWindow) FWindow->Show();
    FVisible = true;
    Invalidate();
    DoShow();
}

void TForm::Hide() {
    if (!FVisible) return;
    if (FWindow) FWindow->Hide();
    FVisible = false;
    DoHide();
}

void TForm::BringToFront() {
    // A hidden form stays hidden; it comes up in front when shown.
    if (FWindow && FVisible) FWindow->Raise();
}

void TForm::DoShow() { OnShow(this); }
void TForm::DoHide() { OnHide(this); }

bool TForm::CloseQuery() {
    bool canClose = true;
    OnCloseQuery(this, canClose);
    return canClose;
}

bool TForm::DoClose(TCloseAction& AAction) {
    if (!CloseQuery()) return false;
    AAction = FDefaultCloseAction;
    OnClose(this, AAction);
    return AAction != TCloseAction::caNone;
}

void TForm::Close() {
    const THold hold(this);
    if (FModalLevel > 0) {
        // The modal loop runs the close steps.
        if (FModalResult == mrNone) SetModalResult(mrCancel);
        return;
    }
    TCloseAction action = TCloseAction::caHide;
    // Refused, or freed by a handler of the close (it goes as Close returns).
    if (!DoClose(action) || hold.Gone()) return;
    Hide();
    if (action == TCloseAction::caFree) Release();
    if (TApplication* app = CurrentApplication(); app != nullptr && app->MainForm() == this) app->Terminate();
}

void TForm::SetModalResult(TModalResult AValue) {
    FModalResult = AValue;
    if (FModalLevel > 0 && AValue != mrNone) WakeMainThread();
}

TModalResult TForm::ShowModal() {
    const THold hold(this);
    TApplication& app = Application();
    FModalResult = mrNone;
    // The input is this form's now: a button another form had pressed is
    // let go there as ever, and clicks nothing.
    for (TForm* form : app.Forms()) {
        TControl* pressed = form != this ? form->FCaptured : nullptr;
        if (pressed == nullptr || !pressed->FPressed) continue;
        pressed->FPressed = false;
        pressed->Repaint();
    }
    ++FModalLevel;
    gModalForms.push_back(this);
    // The loop ends: the form that came up before it has the input again (a
    // form freed meanwhile has left the list already).
    const auto leave = [&] {
        if (hold.Gone()) return;
        const auto it = std::find(gModalForms.rbegin(), gModalForms.rend(), this);
        if (it != gModalForms.rend()) gModalForms.erase(std::next(it).base());
    };
    TCloseAction action = TCloseAction::caHide;
    try {
        Show();
        // Ended by a close, by the application, or by a free (a handler's,
        // a timer's): the form then goes as ShowModal returns.
        while (!hold.Gone()) {
            app.HandleMessage();
            if (hold.Gone()) break;
            if (app.Terminated()) {
                if (FModalResult == mrNone) FModalResult = mrCancel;
                break;
            }
            if (FModalResult != mrNone) {
                if (DoClose(action)) break;
                FModalResult = mrNone;
            }
        }
        if (hold.Gone()) FModalResult = mrCancel;
    } catch (...) {
        --FModalLevel;
        leave();
        if (!hold.Gone()) Hide();
        throw;
    }
    --FModalLevel;
    leave();
    if (!hold.Gone()) Hide();
    // The main form gets the keyboard back (without a window manager nobody
    // else gives it), also from a modal form freed while it was up.
    if (TForm* main = app.MainForm(); main != nullptr && main != this && main->FVisible && main->FWindow) {
        if (app.Forms().Contains(main)) main->FWindow->Activate();
    }
    if (hold.Gone()) return FModalResult;
    if (action == TCloseAction::caFree) Release();
    return FModalResult;
}

void TForm::Release() {
    // A form freed already is not freed again.
    if (Freed()) return;
    if (TApplication* app = CurrentApplication()) app->ReleaseForm(this);
}

void TForm::Withdraw() {
    if (FHintTimer) FHintTimer->SetEnabled(false);
    if (TApplication* app = CurrentApplication()) app->RemoveForm(this);
    // A modal loop of the form ends at its next round.
    if (FModalLevel > 0) WakeMainThread();
    TFmxObject::Withdraw();
}

TCanvas* TForm::Canvas() const { return Surface()->Canvas(); }

void TForm::Invalidate() {
    InvalidateRect({0.0f, 0.0f, static_cast<float>(FClientWidth), static_cast<float>(FClientHeight)});
}

void TForm::InvalidateRect(const TRectF& ARect) {
    const TRectF r = TRectF::Intersect(
        ARect, {0.0f, 0.0f, static_cast<float>(FClientWidth), static_cast<float>(FClientHeight)});
    if (r.Width() <= 0.0f || r.Height() <= 0.0f) return;
    FPendingRect = TRectF::Union(FPendingRect, r);
}

bool TForm::PaintRects() {
    // A walk over the controls: a handler may free any of them, or the form.
    const THold hold(this, true);
    const TRectF update = FPendingRect;
    FPendingRect = TRectF{0, 0, 0, 0};
    if (update.Width() <= 0.0f || update.Height() <= 0.0f) return false;
    TCanvas* canvas = Canvas();
    if (!canvas->BeginScene()) return false;
    const TCanvasSaveState saved = canvas->SaveState();
    try {
        canvas->SetMatrix(TMatrix::CreateScaling(FSceneScale, FSceneScale));
        canvas->ResetClipRect();
        canvas->IntersectClipRect(update);
        canvas->ClearRect(update, FFill->Kind() == TBrushKind::Solid ? FFill->Color() : TAlphaColor(0u));
        OnPaint(this, canvas, update);
        TControl::PaintChildrenOf(this, canvas, update);
    } catch (...) {
        canvas->RestoreState(saved);
        canvas->EndScene();
        throw;
    }
    canvas->RestoreState(saved);
    canvas->EndScene();
    if (FWindow && FVisible && !hold.Gone()) FWindow->Present(Surface()->Bits(), Surface()->Width(), Surface()->Height());
    return true;
}

IControl* TForm::ObjectAtPoint(const TPointF& APoint) {
    for (int i = ChildrenCount() - 1; i >= 0; --i) {
        auto* c = dynamic_cast<IControl*>(Children(i));
        if (c == nullptr || !c->GetVisible()) continue;
        if (IControl* r = c->ObjectAtPoint(APoint)) return r;
    }
    return nullptr;
}

void TForm::Realign() {
    const TRectF client{0.0f, 0.0f, static_cast<float>(FClientWidth), static_cast<float>(FClientHeight)};
    TControl::AlignChildren(this, client, client);
}

void TForm::DoRemoveObject(TFmxObject* AObject) {
    if (auto* c = dynamic_cast<TControl*>(AObject)) ControlGone(c);
    TFmxObject::DoRemoveObject(AObject);
}

void TForm::DoAddObject(TFmxObject* AObject) {
    TFmxObject::DoAddObject(AObject);
    if (auto* c = dynamic_cast<TControl*>(AObject); c != nullptr && c->Align() != TAlignLayout::None) Realign();
}

void TForm::HandleWindowEvent(const Platform::Window::TWindowEvent& AEvent) {
    const THold hold(this);
    const int AWidth = AEvent.Width, AHeight = AEvent.Height;
    switch (AEvent.Kind) {
        case Platform::Window::TWindowEventKind::Exposed: Invalidate(); break;
        case Platform::Window::TWindowEventKind::Resized: {
            const auto w = static_cast<int>(std::lround(AWidth / static_cast<double>(FSceneScale)));
            const auto h = static_cast<int>(std::lround(AHeight / static_cast<double>(FSceneScale)));
            if (w == FClientWidth && h == FClientHeight) break;
            CheckSurfaceSize(w, h, FSceneScale);
            FClientWidth = w;
            FClientHeight = h;
            ResizeSurface();
            Realign();
            OnResize(this);
            break;
        }
        case Platform::Window::TWindowEventKind::CloseRequested:
            // While a modal form is up, the other forms' close buttons close
            // nothing, as a click there clicks nothing: only the newest
            // modal form closes.
            if (const TForm* top = TopModalForm(); top == nullptr || top == this) Close();
            break;
        case Platform::Window::TWindowEventKind::DisplayChanged:
            TMessageManager::DefaultManager().SendMessage(this, TDisplayChangedMessage());
            break;
        default:
            // The desktop's low-level input sees the event first.
            if (RouteInput(AEvent, this, Left() + static_cast<int>(std::lround(AEvent.X)),
                           Top() + static_cast<int>(std::lround(AEvent.Y))))
                HandleInputEvent(AEvent);
            break;
    }
}

void TForm::RegisterClass() {
    TClassBuilder<TForm>("Fw.Forms")
        .Property("Caption", &TForm::Caption, &TForm::SetCaption)
        .Property("ClientWidth", &TForm::ClientWidth, &TForm::SetClientWidth)
        .Property("ClientHeight", &TForm::ClientHeight, &TForm::SetClientHeight)
        .Property("Fill", &TForm::Fill)
        .Property("BorderStyle", &TForm::BorderStyle, &TForm::SetBorderStyle)
            .Default(TFmxFormBorderStyle::Sizeable)
        .Property("Position", &TForm::FormPosition, &TForm::SetFormPosition)
            .Default(TFormPosition::DefaultPosOnly)
        .Event("OnCreate", &TForm::OnCreate)
        .Event("OnShow", &TForm::OnShow)
        .Event("OnHide", &TForm::OnHide)
        .Event("OnResize", &TForm::OnResize);
}

// ---------------------------------------------------------------------------
// TApplication

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {
    // Window events come to the forms; work handed to the main thread wakes
    // a loop that waits for window events.
    Platform::Window::SetEventHandler(
        [this](const Platform::Window::TWindowEvent& AEvent) { DispatchWindowEvent(AEvent); });
    SetWakeMainThreadHandler([] { Platform::Window::Wake(); });
    FDisplayErrors = Platform::Window::DisplayErrorCount();
    // What a free that waited for a call to return raises goes where the
    // message loop's exceptions go.
    TComponent::SetFreeErrorHandler([this] { HandleException(nullptr); });
}

TApplication::~TApplication() {
    Platform::Window::SetEventHandler({});
    SetWakeMainThreadHandler({});
    TComponent::SetFreeErrorHandler({});
}

void TApplication::AddForm(TForm* AForm) { FForms.push_back(AForm); }

// Forms freed one by one in any order leave the lists in constant time each.
void TApplication::RemoveForm(TForm* AForm) {
    ForgetForm(AForm);
    FForms.Remove(AForm);
    FReleased.Remove(AForm);
    if (FMainForm == AForm) FMainForm = nullptr;
}

void TApplication::ReleaseForm(TForm* AForm) {
    if (!FReleased.Contains(AForm)) FReleased.push_back(AForm);
    WakeMainThread();
}

void TApplication::DispatchWindowEvent(const Platform::Window::TWindowEvent& AEvent) {
    if (AEvent.Kind == Platform::Window::TWindowEventKind::DisplayChanged && AEvent.WindowId == 0) {
        TMessageManager::DefaultManager().SendMessage(this, TDisplayChangedMessage());
        return;
    }
    for (TForm* form : FForms) {
        if (form->FWindow && form->FWindow->Id() == AEvent.WindowId) {
            form->HandleWindowEvent(AEvent);
            return;
        }
    }
    // A key or button let go over a window that is gone (a dialog closed by
    // its press) still ends the press for the desktop's low-level input, or
    // that key would stay held there; the keys of a window that is gone (or
    // of none: while no window has the keyboard) count for the keys the
    // forms keep.
    using Platform::Window::TWindowEventKind;
    switch (AEvent.Kind) {
        case TWindowEventKind::KeyDown:
        case TWindowEventKind::KeyUp:
        case TWindowEventKind::MouseUp:
        case TWindowEventKind::TextInput:
            RouteInput(AEvent, nullptr, static_cast<int>(std::lround(AEvent.X)),
                       static_cast<int>(std::lround(AEvent.Y)));
            break;
        default: break;
    }
}

void TApplication::HandleException(TObject* ASender) {
    try {
        throw;
    } catch (const EAbort& e) {
        // The silent abort is logged by nobody.
        if (OnException) OnException(ASender, e);
    } catch (const std::exception& e) {
        if (OnException)
            OnException(ASender, e);
        else if (!Platform::Window::DisplayLost())
            Log::d(std::string("<ERROR> ") + e.what());
    } catch (...) {
        if (!Platform::Window::DisplayLost()) Log::d("<ERROR> unknown exception");
    }
}

bool TApplication::ProcessMessages() {
    // Runs one source of work until it has nothing left; an exception goes to
    // OnException and the source is asked again for the rest.
    auto drain = [this](auto&& AStep) {
        bool ran = false;
        for (;;) {
            try {
                return AStep() || ran;
            } catch (...) {
                ran = true;
                HandleException(nullptr);
            }
        }
    };
    // Window events; an exception of one leaves the rest queued.
    bool any = drain([] { return Platform::Window::PumpEvents(0); });
    // The display failed (a window of ours destroyed by another client, ...):
    // the error is logged; the program ends through its loop, not inside Xlib.
    if (const std::uint64_t errors = Platform::Window::DisplayErrorCount(); errors != FDisplayErrors) {
        FDisplayErrors = errors;
        FExitCode = 1;
        Terminate();
        // The rest of the round would serve a display that failed (a frame
        // drawn for it can take long); what other threads handed over is
        // served while they are stopped.
        return true;
    }
    // Calls handed over by other threads.
    any = drain([] { return CheckSynchronize(0); }) || any;
    // Due timers; a timer is re-armed before its handler runs, so each pass
    // after an exception fires only the timers still due.
    any = drain([this] { return ProcessTimers(); }) || any;
    // Released forms.
    while (!FReleased.empty()) {
        TForm* form = FReleased.front();
        FReleased.Remove(form);
        any = true;
        try {
            form->Free();
        } catch (...) {
            HandleException(nullptr);
        }
    }
    // Repaints, of the forms listed as they start. A form freed meanwhile
    // (it leaves the list at once) waits until they end, so that the list
    // is asked about it in constant time.
    const THold walk(nullptr, true);
    const std::vector<TForm*> forms = FForms.ToVector();
    for (TForm* form : forms) {
        if (!FForms.Contains(form)) continue;
        try {
            any = form->PaintRects() || any;
        } catch (...) {
            any = true;
            HandleException(form);
        }
    }
    return any;
}

void TApplication::WaitForWork() {
    if (FTerminated) return;
    const int timeout = TimeUntilNextTimer();
    try {
        if (Platform::Window::Available())
            Platform::Window::PumpEvents(timeout);
        else
            CheckSynchronize(timeout);
    } catch (...) {
        HandleException(nullptr);
    }
}

void TApplication::HandleMessage() {
    if (!ProcessMessages()) WaitForWork();
}

TForm* TApplication::CreateFormOf(TClass AClass, TForm** AReference) {
    TForm* form = nullptr;
    try {
        if (AClass == nullptr || !AClass->InheritsFrom(TForm::ClassInfo()))
            throw EInvalidCast("Invalid class typecast");
        TObject* created = AClass->CreateInstance(this);
        form = static_cast<TForm*>(created);
    } catch (...) {
        // The instance was freed by its creation; the message is logged,
        // shown to the user and the program is to end with 1.
        std::string message = "unknown exception";
        try {
            throw;
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
        HandleException(nullptr);
        FExitCode = 1;
        if (Platform::Window::Available()) {
            try {
                ShowMessage(message);
            } catch (...) {
                HandleException(nullptr);
            }
        }
        Terminate();
        if (AReference != nullptr) *AReference = nullptr;
        return nullptr;
    }
    if (AReference != nullptr) *AReference = form;
    if (FMainForm == nullptr) FMainForm = form;
    return form;
}

void TApplication::Run() {
    if (FTerminated) return;
    if (FMainForm != nullptr) FMainForm->Show();
    while (!FTerminated) HandleMessage();
}

void TApplication::Terminate() {
    FTerminated = true;
    WakeMainThread();
}

void TApplication::RegisterClass() { TClassBuilder<TApplication>("Fw.Forms"); }

TApplication& Application() {
    if (gApplication == nullptr) gApplication = Create<TApplication>(nullptr);
    return *gApplication;
}

void FreeApplication() {
    TApplication* app = gApplication;
    if (app == nullptr) return;
    // Forms without owner go first, newest first; the application frees
    // the forms it owns. One form's going may free another: they go once
    // the list is walked, as the forms it lists are still there to ask.
    {
        const TComponent::THold walk(nullptr, true);
        const std::vector<TForm*> forms = app->Forms().ToVector();
        for (auto it = forms.rbegin(); it != forms.rend(); ++it)
            if (app->Forms().Contains(*it) && (*it)->Owner() == nullptr) (*it)->Free();
    }
    app->Free();
    gApplication = nullptr;
}

// ---------------------------------------------------------------------------

namespace {

// The modal form of ShowMessage: the text over an OK button.
void ShowMessageForm(const std::string& AText) {
    TObjectPtr<TForm> form(Create<TForm>(nullptr));
    form->SetCaption(Application().Title());
    form->SetBorderStyle(TFmxFormBorderStyle::Single);
    form->SetClientSize(400, 140);
    auto* button = Create<TButton>(form.get());
    button->SetParent(form.get());
    button->SetText("OK");
    button->SetModalResult(mrOk);
    button->SetDefault(true);
    button->SetCancel(true);
    button->SetBounds(156.0f, 96.0f, 88.0f, 28.0f);
    auto* label = Create<TLabel>(form.get());
    label->SetParent(form.get());
    label->SetWordWrap(true);
    label->SetTextAlign(TTextAlign::Center);
    label->SetBounds(16.0f, 12.0f, 368.0f, 72.0f);
    label->SetText(AText);
    form->SetFocused(button);
    // A handler may free the form meanwhile: then it is gone, not freed here.
    const TComponent::THold hold(form.get());
    form->ShowModal();
    if (hold.Gone()) (void)form.release();
}

}  // namespace

void ShowMessage(const std::string& AText) {
    if (gShowMessageProvider) {
        gShowMessageProvider(AText);
        return;
    }
    Log::d(AText);
    if (Platform::Window::Available()) ShowMessageForm(AText);
}

TShowMessageProvider SetShowMessageProvider(TShowMessageProvider AProvider) {
    TShowMessageProvider old = std::move(gShowMessageProvider);
    gShowMessageProvider = std::move(AProvider);
    return old;
}

// ---------------------------------------------------------------------------

void RegisterFormDescription(TClass AClass, std::string_view AText) {
    std::lock_guard<std::mutex> lock(gDescriptionsLock);
    if (AText.empty())
        FormDescriptions().erase(AClass);
    else
        FormDescriptions()[AClass] = std::string(AText);
}

const std::string* FindFormDescription(TClass AClass) {
    std::lock_guard<std::mutex> lock(gDescriptionsLock);
    auto it = FormDescriptions().find(AClass);
    return it == FormDescriptions().end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// Termination signals: the handler writes the signal into a pipe (the one
// thing it may do); a watcher thread hands the close to the main thread.

namespace {

int gSignalPipe[2] = {-1, -1};
// A watcher still running when the process ends through exit() (a library
// that gives up) is left to the process's end: a thread object destroyed
// while its thread runs would abort the process on its way out.
struct TSignalWatcher {
    std::thread Thread;
    ~TSignalWatcher() {
        if (Thread.joinable()) Thread.detach();
    }
} gSignalWatcher;
struct sigaction gPreviousInt {};
struct sigaction gPreviousTerm {};
const char gSignalToken = 'S';
const char gStopToken = 'Q';
const int gSignalQueueOwner = 0;

extern "C" void TerminationSignalHandler(int) {
    const int saved = errno;
    if (gSignalPipe[1] >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &gSignalToken, 1);
    }
    errno = saved;
}

void WatchSignals() {
    for (;;) {
        char token = 0;
        const ssize_t n = ::read(gSignalPipe[0], &token, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || token == gStopToken) return;
        TThread::Queue(&gSignalQueueOwner, [] {
            TApplication& app = Application();
            if (TForm* main = app.MainForm(); main != nullptr && main->Visible())
                main->Close();
            else
                app.Terminate();
        });
    }
}

}  // namespace

void InstallTerminationSignals() {
    if (gSignalPipe[0] >= 0) return;
    if (::pipe2(gSignalPipe, O_CLOEXEC) != 0) throw Exception(Format("cannot watch signals: %s", std::strerror(errno)));
    gSignalWatcher.Thread = std::thread(WatchSignals);
    struct sigaction action {};
    action.sa_handler = TerminationSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, &gPreviousInt);
    ::sigaction(SIGTERM, &action, &gPreviousTerm);
}

void UninstallTerminationSignals() {
    if (gSignalPipe[0] < 0) return;
    ::sigaction(SIGINT, &gPreviousInt, nullptr);
    ::sigaction(SIGTERM, &gPreviousTerm, nullptr);
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &gStopToken, 1);
    gSignalWatcher.Thread.join();
    TThread::RemoveQueuedEvents(&gSignalQueueOwner);
    ::close(gSignalPipe[0]);
    ::close(gSignalPipe[1]);
    gSignalPipe[0] = gSignalPipe[1] = -1;
}

}  // namespace Fw
