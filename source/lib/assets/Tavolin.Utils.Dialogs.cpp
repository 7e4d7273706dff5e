/*
 * Implements three windows: a modal progress window that runs a procedure, a modal editor for load
 * options and a text log window. The progress window starts a thread when shown, but that thread
 * only waits and then hands the procedure over through Synchronize. The options editor copies its
 * input to a file-level variable, fills its controls from there and writes them back on closing,
 * so the result outlives the form. The log window can be kept and reused through a file-level
 * pointer. Hold objects cover handlers that free a window while its opening function still uses
 * it.
 */
#include "lib/assets/Tavolin.Utils.Dialogs.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "framework/forms/Dialogs.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Threads.h"
#include "framework/rtl/Time.h"

namespace Tavolin {

namespace {

// The last log window opened for reuse. It may point to a form that has since been freed, so read
// it through ReusableForm, which checks it first.
TLoggingForm* gReusableLogForm = nullptr;

// Looks the address up in the application's list of forms without dereferencing it, so a pointer
// to a freed form can be passed. Null gives false.
bool FormAlive(Fw::TForm* AForm) {
    const auto& forms = Fw::Application().Forms();
    return AForm != nullptr && std::find(forms.begin(), forms.end(), AForm) != forms.end();
}

}  // namespace

// ---------------------------------------------------------------------------
// TProgressForm

struct TProgressForm::TWorker {
    // State shared by the window and its thread. StopWorker sets Cancel and the thread reads it;
    // the thread sets Finished and StopWorker reads it. Both are atomic because no lock guards
    // them.
    std::thread Thread;
    std::atomic<bool> Cancel{false};
    std::atomic<bool> Finished{false};
};

TProgressForm::TProgressForm(Fw::TComponent* AOwner) : Fw::TForm(AOwner) {
    SetClientSize(400, 168);
    SetBorderStyle(Fw::TFmxFormBorderStyle::Single);
    SetBorderIcons({});
    SetFormPosition(Fw::TFormPosition::ScreenCenter);
    FLabel = Fw::Create<Fw::TLabel>(this);
    FLabel->SetParent(this);
    FLabel->SetAlign(Fw::TAlignLayout::Client);
    FLabel->SetTextAlign(Fw::TTextAlign::Center);
    FLabel->SetVertTextAlign(Fw::TTextAlign::Center);
    OnShow = Fw::TNotifyEvent::Bind<&TProgressForm::DoOnShowProgress>(this);
}

// The thread's lambda captures this, so it has to end before the members go.
TProgressForm::~TProgressForm() { StopWorker(); }

// Ends the thread and may be called repeatedly: without a worker it returns at once. Cancel is set
// before the waiters are woken, so that a woken thread finds the flag already raised. A plain join
// in place of the loop could deadlock, with the thread blocked in Synchronize until this thread
// serves it.
void TProgressForm::StopWorker() {
    if (FWorker == nullptr) return;
    FWorker->Cancel = true;
    Fw::WakeClockWaiters();
    // The worker may be handing the procedure over: keep serving hand-overs
    // until it is gone.
    while (!FWorker->Finished.load()) Fw::CheckSynchronize(10);
    // Finished is the thread's last statement, so the join is short. The worker is deleted only
    // afterwards, because the lambda uses it through a raw pointer.
    FWorker->Thread.join();
    delete FWorker;
    FWorker = nullptr;
}

void TProgressForm::DoOnShowProgress(Fw::TObject*) {
    BringToFront();
    // A repeated show while a worker exists must not start the procedure a second time.
    if (FWorker != nullptr) return;
    FWorker = new TWorker();
    TWorker* worker = FWorker;
    // 1000 * 1000000 ns is one second, so the procedure starts about a second after the window is
    // shown.
    const std::int64_t deadline = Fw::Clock().Nanoseconds() + 1000LL * 1000000LL;
    worker->Thread = std::thread([this, worker, deadline] {
        // Cancel is tested here and again inside the synchronized call, because StopWorker can
        // raise it between the two. A hand-over served from StopWorker's loop therefore skips
        // RunProc.
        if (Fw::WaitUntilClock(deadline, &worker->Cancel) && !worker->Cancel.load()) {
            // An exception that left the thread function would end the whole program through
            // std::terminate.
            try {
                Fw::TThread::Synchronize(nullptr, [this, worker] {
                    if (!worker->Cancel.load()) RunProc();
                });
            } catch (...) {
                // RunProc reports its own failures; nothing else can come back.
            }
        }
        // Must stay last and be reached on every path: StopWorker loops until it sees this flag
        // and then deletes the worker.
        worker->Finished = true;
    });
}

void TProgressForm::RunProc() {
    // Whatever the procedure throws, it is reported and the window closes.
    std::string failure;
    // Starts as true and is cleared only after a normal return, so an exception with an empty
    // message still counts as a failure.
    bool failed = true;
    try {
        if (FProc) FProc(this);
        failed = false;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown exception";
    }
    if (failed) {
        const std::string text = "<ERROR> " + failure;
        Fw::Log::d(text);
        try {
            Fw::ShowMessage(text);
        } catch (...) {
            // No message box (the display went away): the log holds it.
        }
    }
    // Reached after success and failure alike. The modal result ends ShowModal in Open, which
    // returns nothing, so a failure shows only in the log and the message box.
    FLabel->SetText("Done");
    SetModalResult(Fw::mrOk);
}

// Blocks until the window closes. The procedure has to be stored before ShowModal, since showing
// the window starts the countdown to it. An empty procedure is allowed: the window then closes by
// itself after the delay.
void TProgressForm::Open(const std::string& AText, TProgressProc AProc) {
    TProgressForm* form = Fw::Create<TProgressForm>(nullptr);
    // The procedure (or a handler) may free the window: it then goes as
    // Open returns, once; the Free below asks nothing more of it.
    const Fw::TComponent::THold hold(form);
    try {
        form->SetCaption(AText);
        form->FLabel->SetText(AText);
        form->FProc = std::move(AProc);
        form->ShowModal();
        form->StopWorker();
    } catch (...) {
        form->Free();
        throw;
    }
    form->Free();
}

// ---------------------------------------------------------------------------
// TLoadOptionsForm

namespace {

// The options while the dialog is open.
TTavolinLoadOptions gDialogOptions;

// Entry i belongs to item i + 1 of the texture list, whose item 0 is "Unlimited": 512 is entry 2
// here and item 3 there. A change in length also affects the bounds 6 and 7 in ReadOptions and
// WriteOptions.
const int kLimitSizes[] = {128, 256, 512, 1024, 2048, 4096};

// The new control takes its parent's owner, or the parent itself if that has none. For a form
// created without an owner, controls nested inside group boxes thus belong to the form too.
template <typename T>
T* AddControl(Fw::TFmxObject* AParent, Fw::TAlignLayout AAlign, float AHeight, Fw::TRectF AMargins) {
    T* c = Fw::Create<T>(AParent->Owner() != nullptr ? AParent->Owner() : static_cast<Fw::TComponent*>(AParent));
    c->SetParent(AParent);
    c->SetHeight(AHeight);
    c->Margins()->SetRect(AMargins);
    c->SetAlign(AAlign);
    return c;
}

}  // namespace

TLoadOptionsForm::TLoadOptionsForm(Fw::TComponent* AOwner) : Fw::TForm(AOwner) {
    using A = Fw::TAlignLayout;
    SetCaption("Load Options ...");
    SetClientSize(640, 860);
    SetBorderStyle(Fw::TFmxFormBorderStyle::Single);
    SetBorderIcons({});
    SetFormPosition(Fw::TFormPosition::ScreenCenter);
    auto group = [&](Fw::TFmxObject* AParent, const char* AText, A AAlign, float AHeight) {
        auto* g = AddControl<Fw::TGroupBox>(AParent, AAlign, AHeight, {8, 8, 8, 8});
        g->SetText(AText);
        return g;
    };
    auto check = [&](Fw::TFmxObject* AParent, const char* AText, A AAlign, Fw::TRectF AMargins) {
        auto* c = AddControl<Fw::TCheckBox>(AParent, AAlign, 32, AMargins);
        c->SetText(AText);
        return c;
    };
    FFileGroup = group(this, "File", A::MostTop, 80);
    FFilename = AddControl<Fw::TEdit>(FFileGroup, A::MostTop, 32, {8, 32, 8, 0});
    FFilename->SetReadOnly(true);
    FTexGroup = group(this, "Textures", A::Top, 80);
    FTextureLimits = AddControl<Fw::TComboBox>(FTexGroup, A::Top, 32, {8, 32, 8, 0});
    // ReadOptions and WriteOptions work with item positions, not texts, so the order here is
    // binding.
    FTextureLimits->SetItems({"Unlimited", "128 x 128 px", "256 x 256 px", "512 x 512 px", "1024 x 1024 px",
                              "2048 x 2048 px", "4096 x 4096 px"});
    FTextureLimits->SetItemIndex(0);
    FImportGroup = group(this, "Import", A::Top, 128);
    FImportLights = check(FImportGroup, "Import Lights", A::MostTop, {8, 32, 8, 0});
    FImportCameras = check(FImportGroup, "Import Cameras", A::Top, {8, 8, 8, 0});
    FAnimGroup = group(this, "Animations", A::Top, 420);
    FImportAnims = check(FAnimGroup, "Import Animations", A::MostTop, {8, 32, 8, 0});
    FCaching = AddControl<Fw::TComboBox>(FAnimGroup, A::Top, 32, {8, 8, 8, 0});
    // Positions matter here as well: 0 clears the caching flags, 1 stands for AllAttributes and 2
    // for VertexPosition.
    FCaching->SetItems({"No Caching", "All Attributes", "VertexPosition Only"});
    FCompressedCache = check(FAnimGroup, "Compressed Cache", A::Top, {8, 8, 8, 0});
    FAnimSubGroup = group(FAnimGroup, "Additional Animations", A::MostBottom, 256);
    FAnimationList = AddControl<Fw::TListBox>(FAnimSubGroup, A::Client, 128, {8, 32, 8, 8});
    FRemAnimBtn = AddControl<Fw::TButton>(FAnimSubGroup, A::Bottom, 32, {8, 8, 8, 8});
    FRemAnimBtn->SetText("Remove Animation");
    FRemAnimBtn->OnClick = Fw::TNotifyEvent::Bind<&TLoadOptionsForm::DoRemoveAnimation>(this);
    FAddAnimBtn = AddControl<Fw::TButton>(FAnimSubGroup, A::Bottom, 32, {8, 0, 8, 0});
    FAddAnimBtn->SetText("Add Animation");
    FAddAnimBtn->OnClick = Fw::TNotifyEvent::Bind<&TLoadOptionsForm::DoAddAnimation>(this);
    FOKButton = AddControl<Fw::TButton>(this, A::MostBottom, 32, {8, 16, 8, 8});
    FOKButton->SetText("OK");
    FOKButton->SetModalResult(Fw::mrOk);
    FOKButton->SetDefault(true);
    OnShow = Fw::TNotifyEvent::Bind<&TLoadOptionsForm::DoFormShow>(this);
    OnClose = Fw::TCloseEvent::Bind<&TLoadOptionsForm::DoClose>(this);
}

// Fills the controls from the options. A limit of 256 x 256 matches at i = 1 and selects item 2; 0
// x 0 stays at item 0; 512 x 256 matches nothing and is appended as item 7.
void TLoadOptionsForm::ReadOptions(const TTavolinLoadOptions& AOpts) {
    using F = TAnimationCachingFlag;
    FFilename->SetText(AOpts.FileInfo.PathOrUID);
    int limit = 0;
    const Fw::TPoint limits = AOpts.TextureLimits;
    if (limits.X != 0 || limits.Y != 0) {
        for (int i = 0; i < 6; ++i)
            if (limits.X == kLimitSizes[i] && limits.Y == kLimitSizes[i]) limit = i + 1;
        if (limit == 0) {
            // A size the list lacks: shown, and kept unless another is picked.
            FOtherLimits = limits;
            FHasOtherLimits = true;
            FTextureLimits->AddItem(Fw::Format("%d x %d px", limits.X, limits.Y));
            limit = FTextureLimits->Count() - 1;
        }
    }
    FTextureLimits->SetItemIndex(limit);
    FImportLights->SetIsChecked(AOpts.ImportLights);
    FImportCameras->SetIsChecked(AOpts.ImportCameras);
    FImportAnims->SetIsChecked(AOpts.ImportAnimations);
    // AllAttributes wins if both flags are set, since the list can show only one.
    FCaching->SetItemIndex(AOpts.Caching.Contains(F::AllAttributes)    ? 1
                           : AOpts.Caching.Contains(F::VertexPosition) ? 2
                                                                        : 0);
    FCompressedCache->SetIsChecked(AOpts.Caching.Contains(F::Compressed));
    FAnimationList->SetItems(AOpts.AdditionalAnimations);
}

// The reverse of ReadOptions, except that the file name is not written back, its field being
// read-only. Options without a control keep their values.
void TLoadOptionsForm::WriteOptions(TTavolinLoadOptions& AOpts) const {
    using F = TAnimationCachingFlag;
    const int limit = FTextureLimits->ItemIndex();
    // Item 3 gives kLimitSizes[2], so 512 x 512. No selection (-1) ends in the last branch, as
    // "Unlimited" does.
    if (limit >= 1 && limit <= 6)
        AOpts.TextureLimits = {kLimitSizes[limit - 1], kLimitSizes[limit - 1]};
    else if (limit == 7 && FHasOtherLimits)
        AOpts.TextureLimits = FOtherLimits;
    else
        AOpts.TextureLimits = {0, 0};
    AOpts.ImportLights = FImportLights->IsChecked();
    AOpts.ImportCameras = FImportCameras->IsChecked();
    AOpts.ImportAnimations = FImportAnims->IsChecked();
    // The first two cases swap one flag for the other and leave the rest of the set alone, while
    // the default empties it.
    switch (FCaching->ItemIndex()) {
        case 1:
            AOpts.Caching.Exclude(F::VertexPosition);
            AOpts.Caching.Include(F::AllAttributes);
            break;
        case 2:
            AOpts.Caching.Exclude(F::AllAttributes);
            AOpts.Caching.Include(F::VertexPosition);
            break;
        default: AOpts.Caching = {}; break;
    }
    // Has to follow the switch, whose default would wipe this flag. Compressed can therefore be
    // set together with "No Caching".
    if (FCompressedCache->IsChecked())
        AOpts.Caching.Include(F::Compressed);
    else
        AOpts.Caching.Exclude(F::Compressed);
    // With animation import off, the list from the incoming options stays and edits made in the
    // dialog are dropped.
    if (AOpts.ImportAnimations) AOpts.AdditionalAnimations = FAnimationList->Items();
}

void TLoadOptionsForm::DoFormShow(Fw::TObject*) { Fw::Application().ProcessMessages(); }

// The controls must be read here, while they still exist, because caFree lets the form go once it
// has closed.
void TLoadOptionsForm::DoClose(Fw::TObject*, Fw::TCloseAction& AAction) {
    WriteOptions(gDialogOptions);
    AAction = Fw::TCloseAction::caFree;
}

void TLoadOptionsForm::DoAddAnimation(Fw::TObject*) {
    Fw::TObjectPtr<Fw::TOpenDialog> dialog(Fw::Create<Fw::TOpenDialog>(nullptr));
    dialog->SetTitle("Select an animation file ...");
    dialog->SetDefaultExt(".dae");
    dialog->SetOptions({Fw::TOpenOption::ofAllowMultiSelect, Fw::TOpenOption::ofPathMustExist,
                        Fw::TOpenOption::ofFileMustExist});
    // A cancelled dialog leaves the list as it was. Chosen files are appended without a check for
    // duplicates.
    if (!dialog->Execute()) return;
    for (const std::string& file : dialog->Files()) FAnimationList->AddItem(file);
}

void TLoadOptionsForm::DoRemoveAnimation(Fw::TObject*) {
    const int index = FAnimationList->ItemIndex();
    // A negative index means that nothing is selected.
    if (index < 0) return;
    std::vector<std::string> items = FAnimationList->Items();
    items.erase(items.begin() + index);
    FAnimationList->SetItems(items);
}

// Returns the edited copy and leaves AOpts unchanged. The result comes from gDialogOptions, not
// from the form, which may be gone by then. Because that variable is shared, only one such dialog
// may be open at a time.
TTavolinLoadOptions TLoadOptionsForm::Execute(const TTavolinLoadOptions& AOpts) {
    gDialogOptions = AOpts;
    TLoadOptionsForm* form = Fw::Create<TLoadOptionsForm>(nullptr);
    // Closed, it frees itself (caFree); freed by a handler, it goes as
    // ShowModal returns.
    const Fw::TComponent::THold hold(form);
    try {
        form->ReadOptions(gDialogOptions);
        form->BringToFront();
        form->ShowModal();
    } catch (...) {
        form->Free();
        throw;
    }
    return gDialogOptions;
}

// ---------------------------------------------------------------------------
// TLoggingForm

TLoggingForm::TLoggingForm(Fw::TComponent* AOwner) : Fw::TForm(AOwner) {
    SetClientSize(640, 280);
    SetBorderStyle(Fw::TFmxFormBorderStyle::SizeToolWin);
    SetFormPosition(Fw::TFormPosition::ScreenCenter);
    FMemo = Fw::Create<Fw::TMemo>(this);
    FMemo->SetParent(this);
    FMemo->Margins()->SetRect({4, 4, 4, 4});
    FMemo->SetAlign(Fw::TAlignLayout::Client);
    FMemo->SetReadOnly(true);
    // The canvas draws every text in DejaVu Sans.
    FMemo->SetFontSize(10.0f);
}

TLoggingForm* TLoggingForm::ReusableForm() {
    // Forgets a window that is no longer listed, so callers get either a live form or null.
    if (!FormAlive(gReusableLogForm)) gReusableLogForm = nullptr;
    return gReusableLogForm;
}

TLoggingForm* TLoggingForm::Open(const std::string& ATitle, const std::string& AMessage, bool AReuse) {
    TLoggingForm* form = AReuse ? ReusableForm() : nullptr;
    if (form == nullptr) {
        form = Fw::Create<TLoggingForm>(nullptr);
        if (AReuse) {
            gReusableLogForm = form;
        } else {
            // A window not meant for reuse is remembered nowhere here, so closing it has to free
            // it.
            form->SetDefaultCloseAction(Fw::TCloseAction::caFree);
        }
    }
    // The memo's and the form's handlers may free the window: Open then
    // answers null (and the window is not reused).
    const Fw::TComponent::THold hold(form);
    form->SetCaption(ATitle);
    form->FMemo->SetText(AMessage);
    if (!hold.Gone()) form->Show();
    if (!hold.Gone()) form->BringToFront();
    if (hold.Gone()) {
        // A handler may have opened another reusable window meanwhile, so the pointer is cleared
        // only if it still names this one.
        if (gReusableLogForm == form) gReusableLogForm = nullptr;
        return nullptr;
    }
    return form;
}

}  // namespace Tavolin
