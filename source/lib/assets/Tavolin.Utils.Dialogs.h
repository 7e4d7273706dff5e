#pragma once
// The small windows of model loading: the progress window that runs a load
// while it shows a caption, the load-options dialog and the log window.
// Built in code on the framework's forms; main thread only.

#include <functional>
#include <string>

#include "framework/forms/Forms.h"
#include "framework/forms/Buttons.h"
#include "framework/forms/Edit.h"
#include "framework/forms/Layouts.h"
#include "framework/forms/ListBox.h"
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
    // the window) on the main thread. Anything AProc throws goes to the
    // debug log and to a message box, both "<ERROR> " plus its message ("unknown
    // exception" for what is not a std::exception). Then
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

// The modal "Load Options ..." dialog in which the user edits the switches
// of a model load.
class TLoadOptionsForm : public Fw::TForm {
    FW_CLASS(TLoadOptionsForm, Fw::TForm)
public:
    explicit TLoadOptionsForm(Fw::TComponent* AOwner);

    // Shows the dialog on a copy of AOpts and returns the edited copy. The
    // size list starts at the given limits ("Unlimited" for none; a size the
    // list lacks is shown as an extra item and kept unless another is
    // picked); the animation list starts with the given files. On closing:
    // the limits, the three import switches and the caching choice (all
    // attributes, vertex positions only or none, with the compressed flag)
    // are taken from the controls, and the animation list when "Import
    // Animations" is ticked.
    static TTavolinLoadOptions Execute(const TTavolinLoadOptions& AOpts);

    Fw::TGroupBox* FFileGroup = nullptr;
    Fw::TEdit* FFilename = nullptr;
    Fw::TGroupBox* FImportGroup = nullptr;
    Fw::TCheckBox* FImportLights = nullptr;
    Fw::TCheckBox* FImportCameras = nullptr;
    Fw::TGroupBox* FTexGroup = nullptr;
    Fw::TComboBox* FTextureLimits = nullptr;
    Fw::TGroupBox* FAnimGroup = nullptr;
    Fw::TCheckBox* FImportAnims = nullptr;
    Fw::TComboBox* FCaching = nullptr;
    Fw::TCheckBox* FCompressedCache = nullptr;
    Fw::TGroupBox* FAnimSubGroup = nullptr;
    Fw::TListBox* FAnimationList = nullptr;
    Fw::TButton* FRemAnimBtn = nullptr;
    Fw::TButton* FAddAnimBtn = nullptr;
    Fw::TButton* FOKButton = nullptr;

private:
    void DoFormShow(Fw::TObject* ASender);
    void DoClose(Fw::TObject* ASender, Fw::TCloseAction& AAction);
    void DoAddAnimation(Fw::TObject* ASender);
    void DoRemoveAnimation(Fw::TObject* ASender);
    // Sets the controls from the options, and the options from them.
    void ReadOptions(const TTavolinLoadOptions& AOpts);
    void WriteOptions(TTavolinLoadOptions& AOpts) const;

    // The limits shown by the extra size item, when there is one.
    Fw::TPoint FOtherLimits{0, 0};
    bool FHasOtherLimits = false;
};

// A non-modal 640 x 280 window showing a read-only text.
class TLoggingForm : public Fw::TForm {
    FW_CLASS(TLoggingForm, Fw::TForm)
public:
    explicit TLoggingForm(Fw::TComponent* AOwner);

    // The read-only text (margins of 4, filling the window).
    Fw::TMemo* Memo() const { return FMemo; }

    // Shows AMessage titled ATitle. With AReuse the window made by the first
    // reusing call is used again (closing hides it); without, every call
    // makes a new window that frees itself when closed. Null when a handler
    // of the window (its memo's OnChange, its OnShow) freed it meanwhile.
    static TLoggingForm* Open(const std::string& ATitle, const std::string& AMessage, bool AReuse);
    // The reusable window, or null.
    static TLoggingForm* ReusableForm();

private:
    Fw::TMemo* FMemo = nullptr;
};

}  // namespace Tavolin
