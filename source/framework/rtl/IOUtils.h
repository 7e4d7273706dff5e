#pragma once
// Paths and standard folders. Names taken from stored data may use "\" as
// separator: when a name is split, "/" and "\" both separate (and a drive
// prefix "X:" ends the folder part); every path returned uses "/".

#include <string>
#include <string_view>

namespace Fw {

enum class TSpecialFolder { Home, Documents, Downloads, Public, SharedDocuments, SharedDownloads, Temp };

struct TPath {
    static constexpr char DirectorySeparatorChar = '/';

    // path1 and path2 joined by one "/"; path2 alone when it is rooted.
    static std::string Combine(std::string_view path1, std::string_view path2);
    // The extension of the file-name part with its dot (".png"), or "".
    static std::string GetExtension(std::string_view path);
    // The part after the last separator.
    static std::string GetFileName(std::string_view path);
    static std::string GetFileNameWithoutExtension(std::string_view path);
    // The folder part without a trailing separator ("" for a bare name; a
    // root stays "/").
    static std::string GetDirectoryName(std::string_view path);
    // Replaces the extension (extension given with its dot, or "" to drop it).
    static std::string ChangeExtension(std::string_view path, std::string_view extension);
    // Every "\" turned into "/".
    static std::string ToNativePath(std::string_view path);
    static bool IsPathRooted(std::string_view path);
    // Absolute and normalised against the current folder.
    static std::string GetFullPath(std::string_view path);

    // Eight random lower-case letters or digits, ".", three more.
    static std::string GetRandomFileName();

    // Standard folders, without a trailing separator; "" when the system
    // gives none. Home and Public are the XDG data home ($XDG_DATA_HOME, else
    // ~/.local/share): Public stands for the machine-wide shared application
    // data, for which the XDG layout has no writable folder. Documents and
    // Downloads follow $XDG_DOCUMENTS_DIR / $XDG_DOWNLOAD_DIR, else
    // ~/Documents and ~/Downloads; the shared variants are the user's own.
    // Temp is $TMPDIR, else /tmp.
    static std::string GetHomePath();
    static std::string GetDocumentsPath();
    static std::string GetDownloadsPath();
    static std::string GetPublicPath();
    static std::string GetSharedDocumentsPath();
    static std::string GetSharedDownloadsPath();
    static std::string GetTempPath();
    static std::string GetFolder(TSpecialFolder folder);
    // Points a standard folder elsewhere (tests); an empty path restores the
    // system's folder.
    static void SetFolderOverride(TSpecialFolder folder, std::string path);

    // The folder of the running program's executable, and its full name.
    static std::string GetLibraryPath();
    static std::string GetProgramFileName();
};

// The run-time library's file-name helpers, with the same separator rules.
std::string ExtractFilePath(std::string_view fileName);  // folder with a trailing "/"
std::string ExtractFileDir(std::string_view fileName);   // folder without it
std::string ExtractFileName(std::string_view fileName);
std::string ExtractFileExt(std::string_view fileName);
std::string ChangeFileExt(std::string_view fileName, std::string_view extension);
// "" stays "" (the current folder), so a joined name never lands in the root.
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
// A regular file (links followed) / a folder of that name exists.
bool FileExists(std::string_view fileName);
bool DirectoryExists(std::string_view path);

}  // namespace Fw
