#pragma once
// TOpenDialog: asks the user for files to open.
//
// Execute goes through the open-dialog provider: by default a modal form
// lists a folder (sub-folders first, then the files the filter lets
// through); a double click or Enter on a folder opens it, on a file chooses
// it; OK chooses the name in the edit. Tests and hosts replace the provider.

#include <functional>
#include <string>
#include <vector>

#include "framework/core/Classes.h"

namespace Fw {

enum class TOpenOption : std::uint8_t { ofAllowMultiSelect, ofPathMustExist, ofFileMustExist };
using TOpenOptions = TSet<TOpenOption>;

class TOpenDialog : public TComponent {
    FW_CLASS(TOpenDialog, TComponent)
public:
    explicit TOpenDialog(TComponent* AOwner);

    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& AValue) { FTitle = AValue; }
    // The extension added to a typed name without one (".dae" or "dae").
    const std::string& DefaultExt() const { return FDefaultExt; }
    void SetDefaultExt(const std::string& AValue) { FDefaultExt = AValue; }
    // "Description|*.a;*.b|Other|*.c": the first pattern list is used.
    const std::string& Filter() const { return FFilter; }
    void SetFilter(const std::string& AValue) { FFilter = AValue; }
    const std::string& InitialDir() const { return FInitialDir; }
    void SetInitialDir(const std::string& AValue) { FInitialDir = AValue; }
    TOpenOptions Options() const { return FOptions; }
    void SetOptions(TOpenOptions AValue) { FOptions = AValue; }

    // The chosen file (the first) and all chosen files.
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& AValue) { FFileName = AValue; }
    const std::vector<std::string>& Files() const { return FFiles; }
    void SetFiles(const std::vector<std::string>& AValue);

    // Shows the dialog; true when files were chosen (FileName and Files
    // hold them), false when it was cancelled.
    bool Execute();

    // Whether a file name passes the filter's first pattern list.
    bool MatchesFilter(const std::string& AFileName) const;
    // The name with DefaultExt added when it has no extension.
    std::string WithDefaultExt(const std::string& AFileName) const;

    static void RegisterClass();

private:
    std::string FTitle;
    std::string FDefaultExt;
    std::string FFilter;
    std::string FInitialDir;
    TOpenOptions FOptions{TOpenOption::ofPathMustExist};
    std::string FFileName;
    std::vector<std::string> FFiles;
};

// Fills the dialog's files and answers true, or answers false (cancelled).
using TOpenDialogProvider = std::function<bool(TOpenDialog& ADialog)>;
// Replaces the provider (empty: the default folder form); returns the old one.
TOpenDialogProvider SetOpenDialogProvider(TOpenDialogProvider AProvider);
// The default provider: the modal folder form.
bool ShowOpenDialogForm(TOpenDialog& ADialog);

}  // namespace Fw
