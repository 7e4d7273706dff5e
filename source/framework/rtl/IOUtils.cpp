/*
 * Splits, joins and normalises path text, and finds the standard folders and the running program.
 * Splitting rests on NameStart, which marks where the file name begins, and on ExtensionDot, which
 * accepts a dot only from that point on; the free Extract and Change helpers reuse the same logic.
 * Folder lookups go through GetFolder, which tries an override first, then the environment and
 * built-in defaults. The overrides are shared by all threads and guarded by OverrideLock.
 */
#include "framework/rtl/IOUtils.h"

#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>

namespace Fw {
namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Index just after the folder part: after the last separator, or after a
// leading drive "X:"; 0 for a bare name.
std::size_t NameStart(std::string_view path) {
    // i stays one past the character examined, so the unsigned index never wraps and is already
    // the start of the name: "a/b.txt" gives 2. A separator wins over a drive prefix: "X:a/b"
    // gives 4.
    for (std::size_t i = path.size(); i > 0; --i)
        if (IsSeparator(path[i - 1])) return i;
    if (path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0])) return 2;
    return 0;
}

// Index of the extension's dot within path, or npos.
std::size_t ExtensionDot(std::string_view path) {
    const std::size_t start = NameStart(path);
    const std::size_t dot = path.rfind('.');
    // A dot inside a folder name does not count: in "v1.2/readme" the name starts at 5 and the dot
    // is at 2. A leading dot does count, so ".profile" is all extension.
    if (dot == std::string_view::npos || dot < start) return std::string_view::npos;
    return dot;
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
}

std::string UserHome() {
    std::string home = Env("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
    return {};
}

std::string XdgFolder(const char* variable, const char* fallbackUnderHome) {
    const std::string v = Env(variable);
    // A relative value is ignored, as if the variable were unset.
    if (!v.empty() && v[0] == '/') return ExcludeTrailingPathDelimiter(v);
    const std::string home = UserHome();
    if (home.empty()) return {};
    return TPath::Combine(home, fallbackUnderHome);
}

std::mutex OverrideLock;
// Indexed by the numeric value of TSpecialFolder, so the size must cover its seven values. An
// empty string means no override.
std::array<std::string, 7> Overrides;

}  // namespace

std::string TPath::ToNativePath(std::string_view path) {
    std::string s(path);
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

bool TPath::IsPathRooted(std::string_view path) {
    if (!path.empty() && IsSeparator(path[0])) return true;
    return path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0]);
}

std::string TPath::Combine(std::string_view path1, std::string_view path2) {
    if (path2.empty()) return ToNativePath(path1);
    // A drive prefix counts as rooted too, so "X:a" replaces path1. Past this line path1 is not
    // empty, which s.back() below relies on.
    if (path1.empty() || IsPathRooted(path2)) return ToNativePath(path2);
    std::string s = ToNativePath(path1);
    if (s.back() != '/') s += '/';
    s += ToNativePath(path2);
    return s;
}

std::string TPath::GetExtension(std::string_view path) {
    const std::size_t dot = ExtensionDot(path);
    return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

std::string TPath::GetFileName(std::string_view path) { return std::string(path.substr(NameStart(path))); }

std::string TPath::GetFileNameWithoutExtension(std::string_view path) {
    const std::size_t start = NameStart(path);
    const std::size_t dot = ExtensionDot(path);
    return std::string(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
}

std::string TPath::GetDirectoryName(std::string_view path) {
    const std::size_t start = NameStart(path);
    std::string_view folder = path.substr(0, start);
    // Drop the trailing separators, but keep a root ("/", "X:/", "X:").
    while (!folder.empty() && IsSeparator(folder.back())) {
        // For "a//b" the folder "a//" shrinks to "a"; for "/b" the single "/" is kept. A bare "X:"
        // does not end in a separator and never gets here.
        const bool root = folder.size() == 1 || (folder.size() == 3 && folder[1] == ':' && IsDriveLetter(folder[0]));
        if (root) break;
        folder.remove_suffix(1);
    }
    return ToNativePath(folder);
}

std::string TPath::ChangeExtension(std::string_view path, std::string_view extension) {
    const std::size_t dot = ExtensionDot(path);
    // Without an extension dot is npos, so the whole path is kept and the new extension is
    // appended. For "a/b.txt", "png" gives "a/b.png" and an empty extension gives "a/b".
    std::string s = ToNativePath(path.substr(0, dot));
    if (!extension.empty() && extension[0] != '.') s += '.';
    s += extension;
    return s;
}

std::string TPath::GetFullPath(std::string_view path) {
    std::error_code ec;
    const std::filesystem::path p(ToNativePath(path));
    auto full = std::filesystem::absolute(p, ec);
    if (ec) return ToNativePath(path);
    // "." and ".." are folded in the text alone, without resolving links, so the path need not
    // exist.
    return full.lexically_normal().string();
}

std::string TPath::GetRandomFileName() {
    static constexpr char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::uint8_t bytes[11];
    std::size_t done = 0;
    while (done < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + done, sizeof bytes - done, 0);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (!(n < 0 && errno == EINTR)) {
            std::random_device rd;
            while (done < sizeof bytes) bytes[done++] = static_cast<std::uint8_t>(rd());
        }
    }
    std::string s;
    for (int i = 0; i < 11; ++i) {
        if (i == 8) s += '.';
        s += chars[bytes[i] % 36];
    }
    return s;
}

std::string TPath::GetFolder(TSpecialFolder folder) {
    {
        // Held only for this block, since the shared folders below call GetFolder again and one
        // thread must not lock a std::mutex twice. The returned string is copied before the lock
        // is released.
        std::lock_guard lock(OverrideLock);
        const std::string& o = Overrides[static_cast<std::size_t>(folder)];
        if (!o.empty()) return o;
    }
    switch (folder) {
        case TSpecialFolder::Home:
        case TSpecialFolder::Public:
            return XdgFolder("XDG_DATA_HOME", ".local/share");
        case TSpecialFolder::Documents:
            return XdgFolder("XDG_DOCUMENTS_DIR", "Documents");
        case TSpecialFolder::Downloads:
            return XdgFolder("XDG_DOWNLOAD_DIR", "Downloads");
        case TSpecialFolder::SharedDocuments:
            // Going through GetFolder lets an override of Documents apply here too, unless
            // SharedDocuments has its own.
            return GetFolder(TSpecialFolder::Documents);
        case TSpecialFolder::SharedDownloads:
            return GetFolder(TSpecialFolder::Downloads);
        case TSpecialFolder::Temp: {
            const std::string t = Env("TMPDIR");
            return t.empty() ? std::string("/tmp") : ExcludeTrailingPathDelimiter(t);
        }
    }
    return {};
}

void TPath::SetFolderOverride(TSpecialFolder folder, std::string path) {
    std::lock_guard lock(OverrideLock);
    Overrides[static_cast<std::size_t>(folder)] = ExcludeTrailingPathDelimiter(ToNativePath(path));
}

std::string TPath::GetHomePath() { return GetFolder(TSpecialFolder::Home); }
std::string TPath::GetDocumentsPath() { return GetFolder(TSpecialFolder::Documents); }
std::string TPath::GetDownloadsPath() { return GetFolder(TSpecialFolder::Downloads); }
std::string TPath::GetPublicPath() { return GetFolder(TSpecialFolder::Public); }
std::string TPath::GetSharedDocumentsPath() { return GetFolder(TSpecialFolder::SharedDocuments); }
std::string TPath::GetSharedDownloadsPath() { return GetFolder(TSpecialFolder::SharedDownloads); }
std::string TPath::GetTempPath() { return GetFolder(TSpecialFolder::Temp); }

std::string TPath::GetProgramFileName() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // On failure the name is empty, and GetLibraryPath then returns an empty folder.
    return ec ? std::string() : exe.string();
}

std::string TPath::GetLibraryPath() { return GetDirectoryName(GetProgramFileName()); }

std::string ExtractFilePath(std::string_view fileName) {
    // The separator is kept with the folder: "a\b.txt" gives "a/". A drive prefix alone gains
    // none: "X:b" gives "X:".
    return TPath::ToNativePath(fileName.substr(0, NameStart(fileName)));
}

std::string ExtractFileDir(std::string_view fileName) { return TPath::GetDirectoryName(fileName); }

std::string ExtractFileName(std::string_view fileName) { return TPath::GetFileName(fileName); }

std::string ExtractFileExt(std::string_view fileName) { return TPath::GetExtension(fileName); }

std::string ChangeFileExt(std::string_view fileName, std::string_view extension) {
    return TPath::ChangeExtension(fileName, extension);
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
    // An empty folder is the current folder: it stays empty rather than
    // becoming the root.
    std::string s = TPath::ToNativePath(path);
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}

// Stops at one character so that the root "/" survives, while "a//" becomes "a".
std::string ExcludeTrailingPathDelimiter(std::string_view path) {
    std::string s = TPath::ToNativePath(path);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

bool FileExists(std::string_view fileName) {
    struct stat st {};
    const std::string name = TPath::ToNativePath(fileName);
    // stat follows links, so a link whose target is gone counts as not existing; a failure of any
    // other kind, such as a folder that may not be searched, also gives false.
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(std::string_view path) {
    struct stat st {};
    const std::string name = TPath::ToNativePath(path);
    return !name.empty() && ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace Fw
