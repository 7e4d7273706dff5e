/*
 * Lets the user pick files through a modal folder form built in code, or hands the dialog to a
 * replaceable provider; Execute decides between the two. While open, the form reads its filter,
 * options and default extension from the dialog that started it. Browse fills the list, Selected
 * copies the selection into the name edit, and OkClicked turns the edit's text into full paths and
 * sets the modal result. The chosen paths stay in the form until ShowOpenDialogForm copies them
 * into the dialog, which has to happen before the form is freed.
 */
#include "framework/forms/Dialogs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "framework/core/ClassBuilder.h"
#include "framework/forms/Buttons.h"
#include "framework/forms/Edit.h"
#include "framework/forms/Forms.h"
#include "framework/forms/ListBox.h"
#include "framework/forms/StdCtrls.h"

namespace Fw {

namespace {

namespace fs = std::filesystem;

// Empty until a provider is set; Execute then falls back to ShowOpenDialogForm.
TOpenDialogProvider gProvider;

// Wildcard match of '*' and '?', case-insensitive for ASCII.
bool WildcardMatch(const char* APattern, const char* AText) {
    if (*APattern == '\0') return *AText == '\0';
    if (*APattern == '*') {
        // The star takes nothing first, then one byte more per turn, up to the end of the text, so
        // "a*" matches "a". The loop leaves only by returning, so the code below does not see a
        // star.
        for (const char* t = AText;; ++t) {
            if (WildcardMatch(APattern + 1, t)) return true;
            if (*t == '\0') return false;
        }
    }
    if (*AText == '\0') return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (*APattern != '?' && lower(*APattern) != lower(*AText)) return false;
    return WildcardMatch(APattern + 1, AText + 1);
}

// The folder form of the default provider.
class TOpenDialogForm : public TForm {
    FW_CLASS(TOpenDialogForm, TForm)
public:
    TOpenDialogForm(TComponent* AOwner, TOpenDialog* ADialog) : TForm(AOwner), FDialog(ADialog) {
        SetCaption(ADialog->Title().empty() ? std::string("Open") : ADialog->Title());
        SetClientSize(480, 360);
        SetBorderStyle(TFmxFormBorderStyle::Single);
        FFolderLabel = Create<TLabel>(this);
        FFolderLabel->SetParent(this);
        FFolderLabel->SetAlign(TAlignLayout::Top);
        FFolderLabel->Margins()->SetRect({8, 8, 8, 0});
        FFolderLabel->SetWordWrap(false);
        FButtons = Create<TControl>(this);
        FButtons->SetParent(this);
        FButtons->SetHitTest(false);
        FButtons->SetHeight(32);
        FButtons->SetAlign(TAlignLayout::Bottom);
        FButtons->Margins()->SetRect({8, 0, 8, 8});
        FOk = Create<TButton>(this);
        FOk->SetParent(FButtons);
        FOk->SetText("Open");
        FOk->SetDefault(true);
        FOk->SetWidth(80);
        FOk->SetAlign(TAlignLayout::Right);
        FOk->Margins()->SetRect({8, 4, 0, 4});
        // This button gets a handler instead of a modal result, because OkClicked may refuse the
        // name or open a folder and must then keep the form up.
        FOk->OnClick = TNotifyEvent::Bind<&TOpenDialogForm::OkClicked>(this);
        FCancel = Create<TButton>(this);
        FCancel->SetParent(FButtons);
        FCancel->SetText("Cancel");
        FCancel->SetCancel(true);
        // Needs no handler: ShowOpenDialogForm takes a result other than mrOk as cancelled.
        FCancel->SetModalResult(mrCancel);
        FCancel->SetWidth(80);
        FCancel->SetAlign(TAlignLayout::Right);
        FCancel->Margins()->SetRect({8, 4, 0, 4});
        FName = Create<TEdit>(this);
        FName->SetParent(FButtons);
        FName->SetAlign(TAlignLayout::Client);
        FName->Margins()->SetRect({0, 4, 0, 4});
        FList = Create<TListBox>(this);
        FList->SetParent(this);
        FList->SetAlign(TAlignLayout::Client);
        FList->Margins()->SetRect({8, 8, 8, 8});
        FList->SetMultiSelect(ADialog->Options().Contains(TOpenOption::ofAllowMultiSelect));
        FList->OnChange = TNotifyEvent::Bind<&TOpenDialogForm::Selected>(this);
        FList->OnDblClick = TNotifyEvent::Bind<&TOpenDialogForm::ItemChosen>(this);
        // The folder of the last chosen file, else the initial folder, else
        // the current one: the first that exists.
        std::error_code error;
        const fs::path given(ADialog->FileName());
        if (!ADialog->FileName().empty()) FName->SetText(given.filename().string());
        // A bare file name has an empty parent path, which the test below skips. If none of the
        // three is a folder, the list and FFolder stay empty.
        for (const fs::path& folder : {given.parent_path(), fs::path(ADialog->InitialDir()), fs::current_path(error)}) {
            if (!folder.empty() && fs::is_directory(folder, error)) {
                Browse(folder);
                break;
            }
        }
        FName->SetFocus();
        // Typing replaces the name offered.
        FName->SelectAll();
    }

    // Shows the entries of AFolder.
    void Browse(const fs::path& AFolder) {
        std::error_code error;
        fs::path folder = fs::absolute(AFolder, error);
        // Leaves before any member is changed, so a folder that cannot be opened keeps the
        // previous listing.
        if (error || !fs::is_directory(folder, error)) return;
        std::vector<std::string> folders, files;
        // The error_code overloads report failure without throwing; a folder that fails part way
        // is shown with the entries read so far.
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            // A separate code, so that an entry whose type cannot be read does not end the loop.
            // It counts as not being a folder and goes through the filter.
            std::error_code typeError;
            if (it->is_directory(typeError))
                folders.push_back(name + "/");
            else if (FDialog->MatchesFilter(name))
                files.push_back(name);
        }
        std::sort(folders.begin(), folders.end());
        std::sort(files.begin(), files.end());
        std::vector<std::string> items;
        // The trailing slash marks folders in the list: SelectedFiles, Selected and ItemChosen
        // tell them from files by that last character alone. A root has no entry for going up.
        if (folder.has_parent_path() && folder != folder.root_path()) items.emplace_back("../");
        items.insert(items.end(), folders.begin(), folders.end());
        items.insert(items.end(), files.begin(), files.end());
        FFolder = folder;
        FFolderLabel->SetText(folder.string());
        // Drops the selection before the items change, as the old index would point at an
        // unrelated entry of the new folder.
        FList->SetItemIndex(-1);
        FList->SetItems(items);
        FList->SetTopIndex(0);
    }

    const std::vector<std::string>& Chosen() const { return FChosen; }

private:
    // The selected files (not folders), and the edit's text naming several.
    std::vector<std::string> SelectedFiles() const {
        std::vector<std::string> files;
        for (const int i : FList->SelectedIndexes()) {
            const std::string& item = FList->Items()[static_cast<std::size_t>(i)];
            if (!item.empty() && item.back() != '/') files.push_back(item);
        }
        return files;
    }
    // Gives "a.txt" "b.txt" for two names, quotes included. OkClicked builds the same text again
    // to see whether the edit was changed, so the format must stay the same for both uses.
    static std::string Quoted(const std::vector<std::string>& ANames) {
        std::string text;
        for (const std::string& name : ANames) text += (text.empty() ? "\"" : " \"") + name + "\"";
        return text;
    }

    // Two or more selected files are named together; otherwise the current item is used. A folder
    // leaves the edit alone, so a name already typed survives walking through folders.
    void Selected(TObject*) {
        if (const std::vector<std::string> files = SelectedFiles(); files.size() > 1) {
            FName->SetText(Quoted(files));
            return;
        }
        const int i = FList->ItemIndex();
        if (i < 0) return;
        const std::string& item = FList->Items()[static_cast<std::size_t>(i)];
        if (item.empty() || item.back() != '/') FName->SetText(item);
    }

    void ItemChosen(TObject*) {
        const int i = FList->ItemIndex();
        if (i < 0) return;
        const std::string item = FList->Items()[static_cast<std::size_t>(i)];
        if (!item.empty() && item.back() == '/') {
            // The slash is cut off before joining: the parent path of "/a/sub/" is "/a/sub", so
            // with it "../" would not leave the folder.
            Browse(item == "../" ? FFolder.parent_path() : FFolder / item.substr(0, item.size() - 1));
            return;
        }
        FName->SetText(item);
        OkClicked(nullptr);
    }

    // Returning without a modal result keeps the form open, which is how an empty name or a failed
    // option check is turned down.
    void OkClicked(TObject*) {
        std::string name = FName->Text();
        if (name.empty()) return;
        std::error_code error;
        // Several files chosen in the list (the edit still names them).
        if (const std::vector<std::string> files = SelectedFiles(); files.size() > 1 && name == Quoted(files)) {
            std::vector<std::string> chosen;
            for (const std::string& file : files) {
                const fs::path path(FDialog->WithDefaultExt((FFolder / file).string()));
                // One missing file refuses the whole set. The paths gather in a local vector, so
                // FChosen is untouched by then.
                if (FDialog->Options().Contains(TOpenOption::ofFileMustExist) && !fs::is_regular_file(path, error))
                    return;
                chosen.push_back(path.string());
            }
            FChosen = chosen;
            SetModalResult(mrOk);
            return;
        }
        fs::path path = fs::path(name).is_absolute() ? fs::path(name) : FFolder / name;
        // Tested before the default extension is added, or a typed folder "models" would become
        // "models.dae" and no longer be found.
        if (fs::is_directory(path, error)) {
            Browse(path);
            FName->SetText("");
            return;
        }
        path = fs::path(FDialog->WithDefaultExt(path.string()));
        const TOpenOptions options = FDialog->Options();
        if (options.Contains(TOpenOption::ofPathMustExist) && !fs::is_directory(path.parent_path(), error)) return;
        if (options.Contains(TOpenOption::ofFileMustExist) && !fs::is_regular_file(path, error)) return;
        FChosen = {path.string()};
        SetModalResult(mrOk);
    }

    // Not owned. ShowOpenDialogForm holds the dialog by reference and frees the form before it
    // returns.
    TOpenDialog* FDialog;
    // The absolute path of the folder last listed; relative names from the edit are joined to it.
    fs::path FFolder;
    TLabel* FFolderLabel = nullptr;
    TControl* FButtons = nullptr;
    TButton* FOk = nullptr;
    TButton* FCancel = nullptr;
    TEdit* FName = nullptr;
    TListBox* FList = nullptr;
    // Filled just before mrOk is set, so it is empty for a cancelled form.
    std::vector<std::string> FChosen;
};

}  // namespace

TOpenDialog::TOpenDialog(TComponent* AOwner) : TComponent(AOwner) {}

// Keeps FFileName equal to the first entry; an empty list clears both.
void TOpenDialog::SetFiles(const std::vector<std::string>& AValue) {
    FFiles = AValue;
    FFileName = FFiles.empty() ? std::string() : FFiles.front();
}

// For "Models|*.dae;*.obj|Other|*.c" the text after the first bar is cut at the next one, leaving
// "*.dae;*.obj". A filter without a bar lets everything through, while "Models|" has no patterns
// and lets nothing through.
bool TOpenDialog::MatchesFilter(const std::string& AFileName) const {
    const std::size_t bar = FFilter.find('|');
    if (bar == std::string::npos) return true;
    std::string patterns = FFilter.substr(bar + 1);
    patterns = patterns.substr(0, patterns.find('|'));
    std::size_t start = 0;
    while (start <= patterns.size()) {
        // Without a further ';' find gives npos, and min turns that into the end of the list. The
        // next start is then past the size and ends the loop.
        const std::size_t end = std::min(patterns.find(';', start), patterns.size());
        const std::string pattern = patterns.substr(start, end - start);
        if (!pattern.empty() && WildcardMatch(pattern.c_str(), AFileName.c_str())) return true;
        start = end + 1;
    }
    return false;
}

// With "dae" or ".dae", "scene" becomes "scene.dae"; "scene.v2" already has an extension and is
// returned as it is.
std::string TOpenDialog::WithDefaultExt(const std::string& AFileName) const {
    if (FDefaultExt.empty() || std::filesystem::path(AFileName).has_extension()) return AFileName;
    return AFileName + (FDefaultExt.front() == '.' ? "" : ".") + FDefaultExt;
}

bool TOpenDialog::Execute() {
    if (gProvider) return gProvider(*this);
    return ShowOpenDialogForm(*this);
}

bool ShowOpenDialogForm(TOpenDialog& ADialog) {
    auto* form = Create<TOpenDialogForm>(nullptr, &ADialog);
    // A handler or a timer may free the form while it is shown: it then
    // goes as this call ends (once), cancelled.
    const TComponent::THold hold(form);
    bool ok = false;
    try {
        // The order matters: Gone is asked before Chosen, because the form may no longer be usable
        // once the modal loop ends.
        ok = form->ShowModal() == mrOk && !hold.Gone() && !form->Chosen().empty();
        // Chosen returns a reference into the form, so the copy is made before Free below.
        if (ok) ADialog.SetFiles(form->Chosen());
    } catch (...) {
        form->Free();
        throw;
    }
    form->Free();
    return ok;
}

// Returning the old provider lets a caller put it back afterwards.
TOpenDialogProvider SetOpenDialogProvider(TOpenDialogProvider AProvider) {
    TOpenDialogProvider old = std::move(gProvider);
    gProvider = std::move(AProvider);
    return old;
}

// The default given for Options equals the initial value of FOptions in the class; change the two
// together.
void TOpenDialog::RegisterClass() {
    TClassBuilder<TOpenDialog>("Fw.Dialogs")
        .Property("Title", &TOpenDialog::Title, &TOpenDialog::SetTitle)
        .Property("DefaultExt", &TOpenDialog::DefaultExt, &TOpenDialog::SetDefaultExt)
        .Property("Filter", &TOpenDialog::Filter, &TOpenDialog::SetFilter)
        .Property("InitialDir", &TOpenDialog::InitialDir, &TOpenDialog::SetInitialDir)
        .Property("Options", &TOpenDialog::Options, &TOpenDialog::SetOptions)
            .Default(TOpenOptions{TOpenOption::ofPathMustExist})
        .Property("FileName", &TOpenDialog::FileName, &TOpenDialog::SetFileName);
}

}  // namespace Fw
