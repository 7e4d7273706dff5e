#pragma once
// Forms and the application.
//
// A TForm is the streamable root of a window: a caption, a client size, a
// background Fill, a scene scale, 2D controls as children, and a BGRA surface
// with its canvas. Invalidated regions are painted into the surface at the
// next repaint of the application, and a shown form then presents the surface
// in its window. With a display (Platform::GL::HasDisplay) a shown form has an
// SDL window and Handle is its X window id; headless the form has no window,
// paints the same surface, and Handle is a number unique in the process.
//
// Application runs the main thread: ProcessMessages delivers window events,
// runs the calls handed over by other threads, fires due timers, frees
// released forms and repaints; Run and modal loops block between rounds on
// window events or hand-overs, at most until the next timer is due.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/Classes.h"
#include "framework/core/Events.h"
#include "framework/core/FmxObject.h"
#include "framework/core/Messaging.h"
#include "framework/forms/Controls.h"
#include "framework/graphics/Bitmap.h"
#include "framework/graphics/Canvas.h"
#include "platform/window/Window.h"


namespace Fw {

class TTimer;

class TForm;

// The scene scale of a form changed (sender: the form).
class TScaleChangedMessage : public TMessageBase {
public:
    explicit TScaleChangedMessage(TForm* AForm) : Form(AForm) {}
    TForm* Form;
};
// The display a window is on, or the displays, changed.
class TDisplayChangedMessage : public TMessageBase {};

enum class TBrushKind : std::uint8_t { None, Solid };

class TBrush : public TPersistent {
    FW_CLASS(TBrush, TPersistent)
public:
    TBrush(TBrushKind AKind, TAlphaColor AColor) : FKind(AKind), FColor(AColor) {}
    TBrushKind Kind() const { return FKind; }
    void SetKind(TBrushKind AValue);
    TAlphaColor Color() const { return FColor; }
    void SetColor(TAlphaColor AValue);
    void Assign(TPersistent* ASource) override;
    TNotifyEvent OnChanged;
    static void RegisterClass();

private:
    TBrushKind FKind;
    TAlphaColor FColor;
};

using TModalResult = int;
inline constexpr TModalResult mrNone = 0;
inline constexpr TModalResult mrOk = 1;
inline constexpr TModalResult mrCancel = 2;

enum class TCloseAction : std::uint8_t { caNone, caHide, caFree, caMinimize };
enum class TFmxFormBorderStyle : std::uint8_t { None, Single, Sizeable, ToolWindow, SizeToolWin };
enum class TBorderIcon : std::uint8_t { biSystemMenu, biMinimize, biMaximize, biHelp };
using TBorderIcons = TSet<TBorderIcon>;
enum class TFormPosition : std::uint8_t { Designed, Default, DefaultPosOnly, DefaultSizeOnly, ScreenCenter,
                                          DesktopCenter, MainFormCenter, OwnerFormCenter };

using TCloseEvent = TEvent<TObject*, TCloseAction&>;
using TCloseQueryEvent = TEvent<TObject*, bool&>;

class TForm : public TFmxObject {
    FW_CLASS(TForm, TFmxObject)
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;
    // Reads the description registered for the form's class (when there is
    // one: components in stream order, then Loaded), then runs OnCreate.
    void AfterConstruction() override;
    void BeforeDestruction() override;

    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& AValue);
    int ClientWidth() const { return FClientWidth; }
    int ClientHeight() const { return FClientHeight; }
    void SetClientWidth(int AValue) { SetClientSize(AValue, FClientHeight); }
    void SetClientHeight(int AValue) { SetClientSize(FClientWidth, AValue); }
    // Resizes the client area (and the window): realigns the controls,
    // resizes the surface and repaints everything.
    void SetClientSize(int AWidth, int AHeight);
    // The background painted under the controls (solid white by default).
    TBrush* Fill() const { return FFill.get(); }
    TFmxFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFmxFormBorderStyle AValue) { FBorderStyle = AValue; }
    TBorderIcons BorderIcons() const { return FBorderIcons; }
    void SetBorderIcons(TBorderIcons AValue) { FBorderIcons = AValue; }
    TFormPosition FormPosition() const { return FFormPosition; }
    void SetFormPosition(TFormPosition AValue) { FFormPosition = AValue; }

    // Pixels per client unit of the surface (1 unless set). A change resizes
    // the surface and sends TScaleChangedMessage.
    float SceneScale() const { return FSceneScale; }
    void SetSceneScale(float AValue);

    // The X window id with a display (the window is made, hidden, on the
    // first call), else a number unique in the process.
    std::uint64_t Handle();
    bool HasWindow() const { return FWindow != nullptr; }

    // The client area's top left corner on the screen, in pixels: the
    // window's position when it has one, else the values set (0 at first).
    // A position set before the window exists places the window.
    int Left() const;
    int Top() const;
    void SetLeft(int AValue);
    void SetTop(int AValue);
    // A client point in screen pixels.
    TPointF ClientToScreen(const TPointF& APoint) const;

    bool Visible() const { return FVisible; }
    void Show();
    void Hide();
    void BringToFront();
    // Asks OnCloseQuery, then runs OnClose with the action caHide (caFree
    // for forms that free themselves when closed); hides or releases the
    // form accordingly. Closing the main form ends the application.
    void Close();
    // Shows the form and serves the application's messages until
    // ModalResult is set (or the application terminates); then closes it as
    // Close does and returns the result. A form whose close is refused
    // stays open with ModalResult back at mrNone. A form freed meanwhile (by
    // a handler, a timer) ends the loop with mrCancel and goes when
    // ShowModal returns: a caller that reads or frees the form afterwards
    // holds it across the call (THold) and asks the hold whether it is Gone.
    TModalResult ShowModal();
    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult AValue);
    bool IsModal() const { return FModalLevel > 0; }
    // Frees the form from the application's next ProcessMessages.
    void Release();
    // What Close does when nothing else is set in OnClose (caHide).
    TCloseAction DefaultCloseAction() const { return FDefaultCloseAction; }
    void SetDefaultCloseAction(TCloseAction AValue) { FDefaultCloseAction = AValue; }

    // --- painting
    // The form's surface, of the client size times the scene scale (a form
    // gets its first surface when it is first asked for it: a form sized
    // once it is made allocates no surface of the default size).
    TBitmap* Surface() const;
    TCanvas* Canvas() const;
    // Marks the whole client area / ARect (client coordinates) for painting.
    void Invalidate();
    void InvalidateRect(const TRectF& ARect);
    // The region waiting to be painted (empty when none).
    const TRectF& PendingRect() const { return FPendingRect; }
    // Paints the pending region into the surface, then presents it in the
    // window when shown. Returns whether anything was painted.
    bool PaintRects();

    // The control under a point of the client area, or null.
    IControl* ObjectAtPoint(const TPointF& APoint);
    // Lays the controls out again.
    void Realign();

    // A window event for this form: exposed (repaint all), resized (the new
    // client size in pixels), close requested (Close), display changed
    // (TDisplayChangedMessage).
    // Input events of the window go to the input methods below.
    void HandleWindowEvent(const Platform::Window::TWindowEvent& AEvent);

    // --- input: the window's events arrive here, and tests inject theirs.
    // Points are in client coordinates. A button press goes to the enabled
    // control under the point, which keeps the mouse (capture) until the last
    // button is released; the press focuses the nearest control on the way
    // up that can focus. A release over the pressed control clicks it
    // (left button). ADouble marks the second press of a double click.
    void MouseDown(TMouseButton AButton, TShiftState AShift, float AX, float AY, bool ADouble = false);
    void MouseMove(TShiftState AShift, float AX, float AY);
    void MouseUp(TMouseButton AButton, TShiftState AShift, float AX, float AY);
    // The wheel at the pointer: the control under it, then its parents, until
    // one handles it.
    void MouseWheel(TShiftState AShift, int AWheelDelta);
    // The pointer left the window.
    void MouseLeave();
    // Keys go to the focused control, then its parents, until consumed. Left
    // over: Tab (Shift+Tab) moves the focus, Enter clicks the default button
    // and Escape the cancel button.
    void KeyDown(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift);
    void KeyUp(std::uint16_t& AKey, char16_t& AKeyChar, TShiftState AShift);
    // Typed text (UTF-8): each character goes as a KeyDown with AKey 0.
    void TextInput(const std::string& AText, TShiftState AShift = {});

    // The control with the keyboard focus, the one holding the mouse, and
    // the one under the pointer (each may be null).
    TControl* Focused() const { return FFocused; }
    // Moves the focus (null: none); runs DoExit and DoEnter.
    void SetFocused(TControl* AControl);
    TControl* Captured() const { return FCaptured; }
    TControl* Hovered() const { return FHovered; }
    // The controls Tab visits, in order: depth first, siblings by TabOrder
    // (then child order), those that can focus and stop on Tab.
    std::vector<TControl*> TabList() const;
    // Focuses the next (or previous) control of the Tab order, wrapping.
    void SelectNext(bool AForward = true);
    // A control is going away: the form forgets it (and its children) as
    // focus, capture and hover.
    void ControlGone(TControl* AControl);

    // The cursor of the hovered control (or its nearest parent with one),
    // shown as the system's hand or arrow when the form has a window.
    TCursor CurrentCursor() const { return FCurrentCursor; }
    void UpdateCursor();
    // The hint label by the pointer, made when a hint is first shown; null
    // before. Visible while a hint shows.
    TControl* HintLabel() const { return FHintLabel; }
    bool HintShowing() const;

    TNotifyEvent OnCreate;
    TNotifyEvent OnShow;
    TNotifyEvent OnHide;
    TCloseEvent OnClose;
    TCloseQueryEvent OnCloseQuery;
    TNotifyEvent OnResize;
    TOnPaintEvent OnPaint;

    static void RegisterClass();

protected:
    void DoAddObject(TFmxObject* AObject) override;
    void DoRemoveObject(TFmxObject* AObject) override;
    // Freed while held: the form leaves the application's forms at once,
    // and a modal loop of it ends.
    void Withdraw() override;
    virtual void DoCreate();
    virtual void DoShow();
    virtual void DoHide();
    // OnCloseQuery's answer (true without a handler).
    virtual bool CloseQuery();

private:
    friend class TApplication;
    // Where the form is in the application's forms and released forms.
    std::size_t FAppPlace = 0;
    std::size_t FReleasedPlace = 0;
    void CreateWindow();
    // The surface made of the form's size, then marked for painting whole.
    void ResizeSurface();
    void SizeSurface();
    // The input kinds of HandleWindowEvent.
    void HandleInputEvent(const Platform::Window::TWindowEvent& AEvent);
    // The enabled control for mouse input under a client point.
    TControl* InputTarget(const TPointF& APoint);
    void SetHovered(TControl* AControl);
    // The default (AKey 13) or cancel (27) button that answers the key.
    bool PressDialogButton(std::uint16_t AKey);
    // The close steps; returns false when refused.
    bool DoClose(TCloseAction& AAction);

    std::string FCaption;
    int FClientWidth = 640;
    int FClientHeight = 480;
    TObjectPtr<TBrush> FFill;
    TFmxFormBorderStyle FBorderStyle = TFmxFormBorderStyle::Sizeable;
    TBorderIcons FBorderIcons{TBorderIcon::biSystemMenu, TBorderIcon::biMinimize, TBorderIcon::biMaximize};
    TFormPosition FFormPosition = TFormPosition::DefaultPosOnly;
    float FSceneScale = 1.0f;
    std::uint64_t FHeadlessHandle = 0;
    int FLeft = 0;
    int FTop = 0;
    bool FPositionSet = false;
    std::unique_ptr<Platform::Window::TWindow> FWindow;
    TControl* FFocused = nullptr;
    TControl* FCaptured = nullptr;
    TControl* FHovered = nullptr;
    TPointF FMousePos{0.0f, 0.0f};
    bool FVisible = false;
    TModalResult FModalResult = mrNone;
    int FModalLevel = 0;
    TCloseAction FDefaultCloseAction = TCloseAction::caHide;
    TObjectPtr<TBitmap> FSurface;
    // The surface has the form's size (ResizeSurface has run).
    bool FSurfaceSized = false;
    TRectF FPendingRect{0, 0, 0, 0};
    TCursor FCurrentCursor = crDefault;
    // Hints: the control waited on, the 500 ms timer, the label.
    void StartHint(TControl* AControl);
    void HideHint();
    void ShowHintNow();
    TControl* FHintSource = nullptr;
    std::unique_ptr<TTimer> FHintTimer;
    TControl* FHintLabel = nullptr;
};

// What the application does with an exception that left a message handler:
// the sender (may be null) and the exception.
using TExceptionHandler = std::function<void(TObject* ASender, const std::exception& AError)>;

class TApplication : public TComponent {
    FW_CLASS(TApplication, TComponent)
    struct TFormPlace {
        static std::size_t& Of(TForm* AForm) { return AForm->FAppPlace; }
    };
    struct TReleasedPlace {
        static std::size_t& Of(TForm* AForm) { return AForm->FReleasedPlace; }
    };

public:
    // The forms in creation order; one leaves from anywhere in constant time.
    using TFormList = TIndexedList<TForm*, TFormPlace>;

    explicit TApplication(TComponent* AOwner);
    ~TApplication() override;

    // Nothing to prepare yet; kept for programs' start-up sequence.
    void Initialize() {}
    // Creates a form owned by the application (constructor, then
    // AfterConstruction, which reads the form's description and runs
    // OnCreate), stores it in *AReference when given; the first one becomes
    // the main form. An exception out of the creation goes to
    // HandleException ("<ERROR> " in the debug log), is shown with
    // ShowMessage when there is a display, sets ExitCode to 1 and ends Run
    // before it starts; the form is freed and null returned.
    template <typename T>
    T* CreateForm(T** AReference = nullptr) {
        return static_cast<T*>(CreateFormOf(T::ClassInfo(), reinterpret_cast<TForm**>(AReference)));
    }
    TForm* CreateFormOf(TClass AClass, TForm** AReference = nullptr);
    TForm* MainForm() const { return FMainForm; }
    void SetMainForm(TForm* AForm) { FMainForm = AForm; }

    // The application's title: caption of ShowMessage's form.
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& AValue) { FTitle = AValue; }
    // What the program should exit with: 0 unless a form failed to be made
    // or the display reported an error.
    int ExitCode() const { return FExitCode; }
    void SetExitCode(int AValue) { FExitCode = AValue; }

    // Shows the main form and serves messages until Terminate (at once when
    // Terminate came first).
    void Run();
    // Ends Run (and the modal loops) after the current round.
    void Terminate();
    bool Terminated() const { return FTerminated; }
    // Starts over after Terminate (tests run several loops).
    void ResetTerminated() { FTerminated = false; }
    // One round: window events, hand-overs, due timers, released forms,
    // repaints. An exception of one step goes to HandleException and the
    // other steps still run. Returns whether anything happened. An error of
    // the X display met since the last round (it is in the debug log; a
    // window destroyed by another client is one) sets ExitCode to 1 and
    // terminates, ending the round there: the program ends in order.
    bool ProcessMessages();
    // One round of ProcessMessages, first waiting, when nothing is pending,
    // for a window event or a hand-over, at most until the next timer is due.
    void HandleMessage();

    // The handler of exceptions from the message loop; by default
    // "<ERROR> " plus the message goes to the debug log, unless the display
    // has been lost: what fails then is a consequence of the loss, which is
    // in the log already (once), and the program is ending with 1.
    TExceptionHandler OnException;
    // Call from a catch block: passes the current exception to OnException.
    void HandleException(TObject* ASender);

    // The forms alive, in creation order.
    const TFormList& Forms() const { return FForms; }

    static void RegisterClass();

private:
    friend class TForm;
    void AddForm(TForm* AForm);
    void RemoveForm(TForm* AForm);
    void ReleaseForm(TForm* AForm);
    void DispatchWindowEvent(const Platform::Window::TWindowEvent& AEvent);
    // Waits for work up to the next timer; returns at once when a window
    // event, a hand-over or a wake-up arrives.
    void WaitForWork();

    TForm* FMainForm = nullptr;
    bool FTerminated = false;
    std::string FTitle;
    int FExitCode = 0;
    // The display's error count the application has answered.
    std::uint64_t FDisplayErrors = 0;
    TFormList FForms;
    // The forms Release asked to free, in the order it was asked.
    TIndexedList<TForm*, TReleasedPlace> FReleased;
};

// The application of the process (made at the first call).
TApplication& Application();
// Frees the application with the forms it owns and the forms without owner
// (the forms module's shut-down).
void FreeApplication();

// --- Message box -----------------------------------------------------------

using TShowMessageProvider = std::function<void(const std::string& AText)>;
// Shows the text to the user through the provider. By default the text goes
// to the debug log and, when there is a display, a modal form shows it
// (caption: the application's title; the text; an OK button that Enter and
// Escape press) until it is closed.
void ShowMessage(const std::string& AText);
// Replaces the provider (empty: the default); returns the previous one.
TShowMessageProvider SetShowMessageProvider(TShowMessageProvider AProvider);

// --- Form descriptions -----------------------------------------------------

// The stored description (form text, FormStreaming.h) that forms of AClass
// read when they are made; an empty text removes it.
void RegisterFormDescription(TClass AClass, std::string_view AText);
// The description registered for exactly AClass, or null.
const std::string* FindFormDescription(TClass AClass);

// --- Termination signals ---------------------------------------------------

// From now on SIGINT and SIGTERM close the application's main form on the
// main thread (as the window's close button does), or end Run when there is
// none. Uninstall restores the previous handlers.
void InstallTerminationSignals();
void UninstallTerminationSignals();

}  // namespace Fw
