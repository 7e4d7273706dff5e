#pragma once
// The small windows of model loading: the progress window that runs a load
// while it shows a caption, the load-options dialog and the log window.
// Built in code on the framework's forms; main thread only.

#include <functional>
#include <string>

#include "framework/forms/Forms.h"
#include "framework/forms/StdCtrls.h"
#include "lib/definitions/Tavolin.Loader.Options.h"

namespace Tavolin {

class TProgressForm;
using TProgressProc = std::function<void(TProgressForm* AForm)>;

// A modal 400 x 168 window with a centred caption label.
class TProgressForm : public Fw::TForm {
    FW_CLASS(TProgressForm, Fw::TForm)
public:
    explicit TProgressForm(Fw::TComponent* AOwner);
    ~TProgressForm() override;

    // The label's text.
    const std::string& Text() const { return FLabel->Text(); }

    // Shows the window modally with AText as caption and label; once shown,
    // a worker waits 1000 ms on the process clock and then runs AProc (with
    // the window) on the main thread. An exception of AProc goes to the
    // debug log and to a message box, both "<ERROR> " plus its message. Then
    // the label reads "Done" and the window closes; Open returns after it has
    // closed and frees it.
    static void Open(const std::string& AText, TProgressProc AProc);

private:
    void DoOnShowProgress(Fw::TObject* ASender);
    void RunProc();
    void StopWorker();

    Fw::TLabel* FLabel = nullptr;
    TProgressProc FProc;
    struct TWorker;
    TWorker* FWorker = nullptr;
};

// The model load-options dialog. Its controls are not built yet: Execute
// answers what the dialog returns when OK is pressed on its initial values.
class TLoadOptionsForm : public Fw::TForm {
    FW_CLASS(TLoadOptionsForm, Fw::TForm)
public:
    using Fw::TForm::TForm;

    // A copy of AOpts as the dialog returns it: no texture limit ("Unlimited"
    // is the initial size choice); the caching choice made from the flags
    // (all attributes, else vertex positions, else none) with the compressed
    // flag kept; the additional animations emptied when animations are
    // imported (the dialog's list starts empty), else kept.
    static TTavolinLoadOptions Execute(const TTavolinLoadOptions& AOpts);
};

// A non-modal 640 x 280 window showing a read-only text.
class TLoggingForm : public Fw::TForm {
    FW_CLASS(TLoggingForm, Fw::TForm)
public:
    explicit TLoggingForm(Fw::TComponent* AOwner);

    // The text control (margins of 4, filling the window).
    Fw::TLabel* Memo() const { return FMemo; }

    // Shows AMessage titled ATitle. With AReuse the window made by the first
    // reusing call is used again (closing hides it); without, every call
    // makes a new window that frees itself when closed.
    static TLoggingForm* Open(const std::string& ATitle, const std::string& AMessage, bool AReuse);
    // The reusable window, or null.
    static TLoggingForm* ReusableForm();

private:
    Fw::TLabel* FMemo = nullptr;
};

}  // namespace Tavolin
