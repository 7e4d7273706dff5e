#include "lib/assets/Tavolin.Utils.Dialogs.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Log.h"
#include "framework/rtl/Threads.h"
#include "framework/rtl/Time.h"

namespace Tavolin {

namespace {

TLoggingForm* gReusableLogForm = nullptr;

bool FormAlive(Fw::TForm* AForm) {
    const auto& forms = Fw::Application().Forms();
    return AForm != nullptr && std::find(forms.begin(), forms.end(), AForm) != forms.end();
}

}  // namespace

// ---------------------------------------------------------------------------
// TProgressForm

struct TProgressForm::TWorker {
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

TProgressForm::~TProgressForm() { StopWorker(); }

void TProgressForm::StopWorker() {
    if (FWorker == nullptr) return;
    FWorker->Cancel = true;
    Fw::WakeClockWaiters();
    // The worker may be handing the procedure over: keep serving hand-overs
    // until it is gone.
    while (!FWorker->Finished.load()) Fw::CheckSynchronize(10);
    FWorker->Thread.join();
    delete FWorker;
    FWorker = nullptr;
}

void TProgressForm::DoOnShowProgress(Fw::TObject*) {
    BringToFront();
    if (FWorker != nullptr) return;
    FWorker = new TWorker();
    TWorker* worker = FWorker;
    const std::int64_t deadline = Fw::Clock().Nanoseconds() + 1000LL * 1000000LL;
    worker->Thread = std::thread([this, worker, deadline] {
        if (Fw::WaitUntilClock(deadline, &worker->Cancel) && !worker->Cancel.load()) {
            try {
                Fw::TThread::Synchronize(nullptr, [this, worker] {
                    if (!worker->Cancel.load()) RunProc();
                });
            } catch (...) {
                // RunProc reports its own failures; nothing else can come back.
            }
        }
        worker->Finished = true;
    });
}

void TProgressForm::RunProc() {
    try {
        if (FProc) FProc(this);
    } catch (const std::exception& e) {
        const std::string text = std::string("<ERROR> ") + e.what();
        Fw::Log::d(text);
        Fw::ShowMessage(text);
    }
    FLabel->SetText("Done");
    SetModalResult(Fw::mrOk);
}

void TProgressForm::Open(const std::string& AText, TProgressProc AProc) {
    TProgressForm* form = Fw::Create<TProgressForm>(nullptr);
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

TTavolinLoadOptions TLoadOptionsForm::Execute(const TTavolinLoadOptions& AOpts) {
    TTavolinLoadOptions result = AOpts;
    using F = TAnimationCachingFlag;
    // The size choice starts at "Unlimited".
    result.TextureLimits = {0, 0};
    // The caching choice starts from the flags and is written back.
    const int caching = AOpts.Caching.Contains(F::AllAttributes)    ? 1
                        : AOpts.Caching.Contains(F::VertexPosition) ? 2
                                                                     : 0;
    switch (caching) {
        case 1:
            result.Caching.Exclude(F::VertexPosition);
            result.Caching.Include(F::AllAttributes);
            break;
        case 2:
            result.Caching.Exclude(F::AllAttributes);
            result.Caching.Include(F::VertexPosition);
            break;
        default: result.Caching = {}; break;
    }
    if (AOpts.Caching.Contains(F::Compressed))
        result.Caching.Include(F::Compressed);
    else
        result.Caching.Exclude(F::Compressed);
    // The list of additional animations starts empty.
    if (result.ImportAnimations) result.AdditionalAnimations.clear();
    return result;
}

// ---------------------------------------------------------------------------
// TLoggingForm

TLoggingForm::TLoggingForm(Fw::TComponent* AOwner) : Fw::TForm(AOwner) {
    SetClientSize(640, 280);
    SetBorderStyle(Fw::TFmxFormBorderStyle::SizeToolWin);
    SetFormPosition(Fw::TFormPosition::ScreenCenter);
    FMemo = Fw::Create<Fw::TLabel>(this);
    FMemo->SetParent(this);
    FMemo->Margins()->SetRect({4, 4, 4, 4});
    FMemo->SetAlign(Fw::TAlignLayout::Client);
    FMemo->SetTextAlign(Fw::TTextAlign::Leading);
    FMemo->SetVertTextAlign(Fw::TTextAlign::Leading);
    FMemo->SetWordWrap(true);
    FMemo->SetFontSize(10.0f);
}

TLoggingForm* TLoggingForm::ReusableForm() {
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
            form->SetDefaultCloseAction(Fw::TCloseAction::caFree);
        }
    }
    form->SetCaption(ATitle);
    form->FMemo->SetText(AMessage);
    form->Show();
    form->BringToFront();
    return form;
}

}  // namespace Tavolin
