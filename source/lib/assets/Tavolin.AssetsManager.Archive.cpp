// Archive references: the counted, locked handles on package archives, and
// the manager's table of them.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <unordered_map>
#include <utility>

#include "framework/rtl/Format.h"
#include "framework/rtl/IOUtils.h"
#include "framework/rtl/SysUtils.h"
#include "lib/assets/Tavolin.AssetsManager.h"

namespace Tavolin {

namespace {

constexpr std::int64_t CopyBlock = 1048576;
// The longest comment an appending update keeps (its end record and the
// comment stay within one disk sector).
constexpr std::int64_t MaxAppendComment = 256;
// Unread bytes an archive may hold beyond a quarter of what is read.
constexpr std::int64_t UnreadSlack = 65536;

// Copies ASource from its position to its end into ATarget, in 1 MiB blocks.
void CopyRest(Fw::TStream& ASource, Fw::TStream& ATarget) {
    std::vector<std::uint8_t> block;
    for (;;) {
        const std::int64_t rest = ASource.Size() - ASource.Position();
        if (rest <= 0) break;
        const std::int64_t n = rest < CopyBlock ? rest : CopyBlock;
        block.resize(static_cast<std::size_t>(n));
        ASource.ReadBuffer(block.data(), n);
        ATarget.WriteBuffer(block.data(), n);
    }
}

// Writes the whole of ASource into the file AFilename, which is replaced
// whole or, when that fails, kept as it was.
void CopyToFile(Fw::TStream& ASource, const std::string& AFilename) {
    Fw::TAtomicFileStream file(Fw::TPath::ToNativePath(AFilename));
    ASource.SetPosition(0);
    CopyRest(ASource, file);
    file.Commit();
}

// Writes an archive without entries (its end record alone) at AStream's
// position: what an empty archive holds once it is saved.
void EmptyArchive(Fw::TStream& AStream) {
    Fw::TMemoryStream empty;
    {
        Fw::TZipFile zip;
        zip.Open(empty, Fw::TZipMode::zmWrite);
        zip.Close();
    }
    empty.SetPosition(0);
    CopyRest(empty, AStream);
}

// The same file on disk (links and spellings resolved); false when either
// is missing.
bool SameFile(const std::string& A, const std::string& B) {
    std::error_code ec;
    const bool same = std::filesystem::equivalent(Fw::TPath::ToNativePath(A), Fw::TPath::ToNativePath(B), ec);
    return !ec && same;
}

}  // namespace

// ---------------------------------------------------------------------------
// TTavolinArchiveReference

TTavolinArchiveReference::TTavolinArchiveReference(TTavolinAssetsManager* AMngr, std::string AId)
    : FManager(AMngr), FId(std::move(AId)) {}

TTavolinArchiveReference::~TTavolinArchiveReference() = default;

bool TTavolinArchiveReference::IsOpened() const {
    return FArchive != nullptr && FArchive->Mode() != Fw::TZipMode::zmClosed;
}

void TTavolinArchiveReference::IncRef() { ++FRefCount; }

void TTavolinArchiveReference::DecRef() {
    TTavolinArchiveReferences* table = FManager != nullptr ? FManager->Archives() : nullptr;
    if (table == nullptr) {
        --FRefCount;
        return;
    }
    // The table's lock covers the release, so nobody takes the reference from
    // the table between the count reaching 0 and its removal.
    std::lock_guard<std::recursive_mutex> guard(table->Lock());
    if (--FRefCount <= 0) table->CloseArchive(FId);
}

void TTavolinArchiveReference::Open() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    ++FOpenCount;
    if (IsOpened()) return;
    try {
        Fw::TStream* stream = &BackingStream();
        // An empty stream reads as an archive without entries.
        if (stream->Size() == 0) {
            if (FEmpty == nullptr) {
                FEmpty = std::make_unique<Fw::TMemoryStream>();
                EmptyArchive(*FEmpty);
            }
            stream = FEmpty.get();
        }
        if (FArchive == nullptr) FArchive = std::make_unique<Fw::TZipFile>();
        // Only read: updates write an archive of their own.
        FArchive->Open(*stream, Fw::TZipMode::zmRead);
    } catch (...) {
        --FOpenCount;
        FArchive.reset();
        AfterClose();
        throw;
    }
}

void TTavolinArchiveReference::Close() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // Opens nest: the outermost Close closes. An update keeps the archive
    // open until it ends.
    if (--FOpenCount > 0 || FUpdateDepth > 0) return;
    if (FArchive != nullptr) {
        std::unique_ptr<Fw::TZipFile> archive = std::move(FArchive);
        try {
            archive->Close();
        } catch (...) {
            archive.reset();
            AfterClose();
            throw;
        }
    }
    AfterClose();
}

void TTavolinArchiveReference::CloseArchive() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (FArchive != nullptr && FUpdateDepth == 0) FArchive->Close();
    --FOpenCount;
}

namespace {
// Open for the life of the scope; Close also when the work fails.
class TOpenScope {
public:
    explicit TOpenScope(TTavolinArchiveReference& ARef) : FRef(ARef), FGuard(ARef.Lock()) { FRef.Open(); }
    ~TOpenScope() noexcept(false) {
        if (std::uncaught_exceptions() > FExceptions) {
            try {
                FRef.Close();
            } catch (...) {
                // The first failure is the one reported.
            }
        } else {
            FRef.Close();
        }
    }

private:
    TTavolinArchiveReference& FRef;
    std::lock_guard<std::recursive_mutex> FGuard;
    int FExceptions = std::uncaught_exceptions();
};

[[noreturn]] void NotFound(const std::string& AName) {
    throw Fw::EZipFileNotFoundException(Fw::Format("File \"%s\" not found in zip archive", AName));
}
}  // namespace

int TTavolinArchiveReference::StoredKept(std::string_view AName, int AFrom) const {
    // The stored archive's table of names: a store of many entries looks
    // each one up without a pass over the directory.
    for (const int i : std::as_const(*FArchive).IndicesOf(AName))
        if (i >= AFrom && (FDropped.empty() || !FDropped[static_cast<std::size_t>(i)])) return i;
    return -1;
}

TTavolinArchiveReference::TEntryAt TTavolinArchiveReference::Lookup(const std::string& AName) const {
    if (FUpdateDepth == 0) return {false, FArchive->IndexOf(AName)};
    // Within an update: the entry this update wrote last under the name;
    // else the first stored one that it keeps; else the first it added.
    const std::string key = Fw::LowerCase(AName);
    const auto added = FNewNames.find(key);
    const bool isNew = added != FNewNames.end() && !added->second.empty();
    if (isNew && FWritten.count(key) != 0) return {true, added->second.back()};
    if (const int stored = StoredKept(AName); stored >= 0) return {false, stored};
    if (isNew) return {true, added->second.front()};
    return {};
}

bool TTavolinArchiveReference::FileExists(const std::string& AFile) {
    TOpenScope open(*this);
    return Lookup(AFile).Index >= 0;
}

bool TTavolinArchiveReference::CanAppend() const {
    Fw::TStream* stored = FArchive->Stream();
    // An empty file, bytes after the end record (an update cut off) or a
    // comment too long for one sector: written anew.
    if (stored == nullptr || stored == FEmpty.get() || FArchive->ArchiveEnd() != stored->Size() ||
        static_cast<std::int64_t>(FArchive->Comment.size()) > MaxAppendComment)
        return false;
    // So is an archive without entries, or a file that starts with an end
    // record (such an archive, appended to by an earlier version): some zip
    // readers read an archive from the file's start, and take that record
    // for the whole archive.
    if (FArchive->FileCount() == 0) return false;
    std::uint8_t start[4] = {};
    stored->SetPosition(0);
    if (stored->Read(start, 4) == 4 && start[0] == 'P' && start[1] == 'K' && start[2] == 5 && start[3] == 6) return false;
    // Unread bytes (entries replaced, directories before the last) up to a
    // quarter of what is read, and 64 KiB.
    const auto& files = std::as_const(*FArchive).FileInfos();
    std::int64_t read = Fw::TZipFile::DirectorySize(files, FArchive->Comment);
    for (const Fw::TZipHeader& h : files)
        read += 30 + static_cast<std::int64_t>(h.FileName.size() + h.ExtraField.size()) + h.CompressedSize +
                ((h.Flag & 0x08) != 0 ? 16 : 0);
    return stored->Size() - read <= read / 4 + UnreadSlack;
}

void TTavolinArchiveReference::StartNew() {
    if (FNew != nullptr) return;
    // An archive that other zip readers may read otherwise (another one
    // appended to it, or lying behind its end) is not updated: the update
    // would lose what they read.
    if (!FArchive->UpdateRefusal().empty())
        throw Fw::EZipException(Fw::Format("Package archive \"%s\" cannot be updated: %s", Id(), FArchive->UpdateRefusal()));
    auto fresh = std::make_unique<Fw::TZipFile>();
    // Written anew, or, by a kind that compacts in place, appended and then
    // compacted.
    const bool anew = FAnew || !CanAppend();
    FCompact = anew && CompactsInPlace();
    FAppending = (!anew || FCompact) && OpenAppend(*fresh);
    if (!FAppending) OpenNew(*fresh);
    FNew = std::move(fresh);
    FDropped.assign(static_cast<std::size_t>(FArchive->FileCount()), false);
    // The stored entry that starts the archive (see Dropping).
    FStart = -1;
    if (FAppending) {
        const auto& stored = std::as_const(*FArchive).FileInfos();
        for (std::size_t i = 0; i < stored.size(); ++i)
            if (FStart < 0 || stored[i].LocalHeaderOffset < stored[static_cast<std::size_t>(FStart)].LocalHeaderOffset)
                FStart = static_cast<int>(i);
    }
}

void TTavolinArchiveReference::RemoveNew(std::vector<int> AIndices) {
    Fw::ZipFileDelete(*FNew, std::move(AIndices));
    FNewNames.clear();
    const auto& files = std::as_const(*FNew).FileInfos();
    for (std::size_t i = 0; i < files.size(); ++i)
        FNewNames[Fw::LowerCase(files[i].FileName)].push_back(static_cast<int>(i));
}

void TTavolinArchiveReference::AddFromStream(Fw::TStream& AStream, const std::string& APath) {
    TTavolinArchiveUpdate update(this);
    StartNew();
    FNew->Add(AStream, APath, Fw::TZipCompression::zcDeflate);
    FNewNames[Fw::LowerCase(APath)].push_back(FNew->FileCount() - 1);
    update.Commit();
}

void TTavolinArchiveReference::AddFromMemory(const void* AData, std::size_t ASize, const std::string& APath) {
    TTavolinArchiveUpdate update(this);
    StartNew();
    FNew->Add(AData, ASize, APath, Fw::TZipCompression::zcDeflate);
    FNewNames[Fw::LowerCase(APath)].push_back(FNew->FileCount() - 1);
    update.Commit();
}

void TTavolinArchiveReference::ReadToStream(const std::string& APath, Fw::TStream* AStream, Fw::TZipHeader& AHeader) {
    if (AStream == nullptr) return;
    TOpenScope open(*this);
    AHeader = Fw::TZipHeader{};
    const TEntryAt at = Lookup(APath);
    if (at.Index < 0) NotFound(APath);
    if (at.New)
        FNew->Read(at.Index, *AStream, &AHeader);
    else
        FArchive->Read(at.Index, *AStream, &AHeader);
    AStream->SetPosition(0);
}

void TTavolinArchiveReference::DeleteFile(const std::string& AFile) {
    TTavolinArchiveUpdate update(this);
    const std::string key = Fw::LowerCase(AFile);
    // The first entry of the name as the update leaves the archive: a
    // stored one it keeps, else one it added.
    bool done = false;
    if (const int stored = StoredKept(AFile); stored >= 0) {
        StartNew();
        Dropping(stored);
        FDropped[static_cast<std::size_t>(stored)] = true;
        done = true;
    }
    if (!done)
        if (const auto added = FNewNames.find(key); added != FNewNames.end() && !added->second.empty()) {
            RemoveNew({added->second.front()});
            if (FNewNames.count(key) == 0) FWritten.erase(key);
        }
    update.Commit();
}

std::vector<std::string> TTavolinArchiveReference::FileNames() {
    TOpenScope open(*this);
    if (FNew == nullptr) return FArchive->FileNames();
    std::vector<std::string> names;
    const auto& stored = std::as_const(*FArchive).FileInfos();
    for (std::size_t i = 0; i < stored.size(); ++i)
        if (!FDropped[i]) names.push_back(stored[i].FileName);
    for (const auto& h : std::as_const(*FNew).FileInfos()) names.push_back(h.FileName);
    return names;
}

std::vector<std::string> TTavolinArchiveReference::FileNames(const std::string& APrefix) {
    TOpenScope open(*this);
    std::vector<std::string> names;
    if (FNew == nullptr) {
        // By the archive's names in order: a load of many assets, each
        // asking for those below it, makes no pass over the directory.
        for (const int i : std::as_const(*FArchive).IndicesUnder(APrefix)) names.push_back(FArchive->FileInfo(i).FileName);
        return names;
    }
    for (std::string& name : FileNames())
        if (name.compare(0, APrefix.size(), APrefix) == 0) names.push_back(std::move(name));
    return names;
}

void TTavolinArchiveReference::BeginUpdate() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (FUpdateDepth > 0) {
        ++FUpdateDepth;
        ++FOpenCount;
        return;
    }
    Open();
    FUpdateDepth = 1;
}

void TTavolinArchiveReference::EndUpdate() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (FUpdateDepth == 0) return;
    if (FUpdateDepth > 1) {
        --FUpdateDepth;
        --FOpenCount;
        return;
    }
    if (FNew != nullptr) {
        try {
            // In the new directory the entries kept stand first, in their
            // order, as if the update's entries had been added to the end
            // of the old archive.
            std::vector<int> kept;
            kept.reserve(FDropped.size());
            for (std::size_t i = 0; i < FDropped.size(); ++i)
                if (!FDropped[i]) kept.push_back(static_cast<int>(i));
            const auto added = static_cast<std::ptrdiff_t>(FNew->FileCount());
            auto& files = FNew->FileInfos();
            if (FAppending) {
                // They stay where they are (their records are taken over:
                // the stored archive closes next).
                auto& stored = FArchive->FileInfos();
                files.reserve(files.size() + kept.size());
                for (const int i : kept) files.push_back(std::move(stored[static_cast<std::size_t>(i)]));
            } else {
                // They follow the update's own, copied as they are.
                FNew->CopyMembers(*FArchive, kept);
            }
            std::rotate(files.begin(), files.begin() + added, files.end());
            FNew->Comment = FArchive->Comment;
            FArchive->Close();
            if (FAppending) {
                FNew->Close();
                DropNew();
                if (FCompact) Compact();
            } else {
                CommitNew(*FNew);
            }
        } catch (...) {
            CancelUpdate();
            throw;
        }
    }
    ForgetUpdate();
    FUpdateDepth = 0;
    Close();
}

void TTavolinArchiveReference::Dropping(int AStored) {
    // Some zip readers read an archive from the file's start when a local
    // header lies there, whatever the end record says: an update that drops
    // the entry at the start goes in anew from then on (or, by a kind that
    // compacts in place, is compacted after it goes in), never behind an
    // end with the old archive still at the start.
    if (!FAppending || FCompact || AStored != FStart) return;
    if (CompactsInPlace())
        FCompact = true;
    else
        RewriteAppended();
}

void TTavolinArchiveReference::RewriteAppended() {
    // The entries the update appended are copied as they are into a new
    // archive, which the kept ones then join; the stream is cut back to
    // what it held.
    auto fresh = std::make_unique<Fw::TZipFile>();
    OpenNew(*fresh);
    try {
        std::vector<int> all(static_cast<std::size_t>(FNew->FileCount()));
        for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
        fresh->CopyMembers(*FNew, all);
    } catch (...) {
        fresh->Rollback();
        throw;
    }
    FNew->Rollback();
    DropNew();
    FNew = std::move(fresh);
    FAppending = false;
}

void TTavolinArchiveReference::ForgetUpdate() noexcept {
    FNew.reset();
    FAppending = false;
    FAnew = false;
    FCompact = false;
    FStart = -1;
    FDropped.clear();
    FNewNames.clear();
    FWritten.clear();
}

void TTavolinArchiveReference::CancelUpdate() noexcept {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (FUpdateDepth == 0) return;
    --FOpenCount;
    if (--FUpdateDepth > 0) return;
    ReleaseUpdate();
    if (FArchive != nullptr) {
        try {
            FArchive->Close();
        } catch (...) {
            // Nothing of the stored archive was changed.
        }
        FArchive.reset();
    }
    try {
        AfterClose();
    } catch (...) {
        // The failure that cancelled the update is the one reported.
    }
}

void TTavolinArchiveReference::ReleaseUpdate() noexcept {
    // The new archive is dropped, never closed: closing would put it in
    // place.
    if (FNew != nullptr) FNew->Rollback();
    DropNew();
    ForgetUpdate();
    FUpdateDepth = 0;
}

void TTavolinArchiveReference::WriteEntry(const std::string& APath, Fw::TStream& AStream) {
    TTavolinArchiveUpdate update(this);
    StartNew();
    const std::string key = Fw::LowerCase(APath);
    if (FAppending && !FCompact)
        for (int i = StoredKept(APath); i >= 0; i = StoredKept(APath, i + 1)) Dropping(i);
    FNew->Add(AStream, APath, Fw::TZipCompression::zcDeflate);
    Written(APath, key);
    update.Commit();
}

void TTavolinArchiveReference::WriteEntry(const std::string& APath, const void* AData, std::size_t ASize) {
    TTavolinArchiveUpdate update(this);
    StartNew();
    const std::string key = Fw::LowerCase(APath);
    if (FAppending && !FCompact)
        for (int i = StoredKept(APath); i >= 0; i = StoredKept(APath, i + 1)) Dropping(i);
    FNew->Add(AData, ASize, APath, Fw::TZipCompression::zcDeflate);
    Written(APath, key);
    update.Commit();
}

void TTavolinArchiveReference::Written(const std::string& APath, const std::string& AKey) {
    // The new entry, just added last, replaces every other of its name: the
    // stored ones and those written before it in this update.
    auto& added = FNewNames[AKey];
    if (!added.empty())
        RemoveNew(added);
    else
        added.push_back(FNew->FileCount() - 1);
    for (int i = StoredKept(APath); i >= 0; i = StoredKept(APath, i + 1)) FDropped[static_cast<std::size_t>(i)] = true;
    FWritten.insert(AKey);
}

void TTavolinArchiveReference::WriteAnew() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (FUpdateDepth > 0 && FNew == nullptr) FAnew = true;
}

bool TTavolinArchiveReference::WrittenInUpdate(const std::string& AName) const {
    std::lock_guard<std::recursive_mutex> guard(const_cast<std::recursive_mutex&>(FLock));
    return FUpdateDepth > 0 && FWritten.count(Fw::LowerCase(AName)) != 0;
}

// ---------------------------------------------------------------------------
// TTavolinArchiveUpdate

TTavolinArchiveUpdate::TTavolinArchiveUpdate(TTavolinArchiveReference* AArchive) : FArchive(AArchive) {
    if (FArchive == nullptr) return;
    FLock = std::unique_lock<std::recursive_mutex>(FArchive->Lock());
    FArchive->BeginUpdate();
}

TTavolinArchiveUpdate::~TTavolinArchiveUpdate() {
    if (FArchive != nullptr) FArchive->CancelUpdate();
}

void TTavolinArchiveUpdate::Commit() {
    if (FArchive == nullptr) return;
    std::exchange(FArchive, nullptr)->EndUpdate();
}

void TTavolinArchiveReference::SaveToFile(TTavolinAssetsPackage* APckg, const std::string&) {
    // The package's handlers run during the store (a model's loader adding
    // textures); one that frees the package (or its manager) ends it before
    // the update is made whole: the archive stays as it was, and the store's
    // callers learn it by AssetsInternal::TStoreEnded. Held before the lock:
    // the package's archive handle goes as the hold closes.
    const TTavolinAssetsHold hold(APckg);
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (APckg == nullptr || APckg->Groups() == nullptr) return;
    // The whole package goes in as one change, which writes the archive
    // anew (without the bytes earlier updates left unread).
    TTavolinArchiveUpdate update(this);
    WriteAnew();
    for (int i = 0; i < APckg->Groups()->Count(); ++i) {
        APckg->Groups()->Items(i)->SaveToArchive(this);
        if (hold.Gone()) throw AssetsInternal::TStoreEnded();
    }
    update.Commit();
}

void TTavolinArchiveReference::SaveToStream(TTavolinAssetsPackage* APckg, Fw::TStream&) {
    TTavolinArchiveReference::SaveToFile(APckg, {});
}

// ---------------------------------------------------------------------------
// TTavolinFileArchiveReference

TTavolinFileArchiveReference::~TTavolinFileArchiveReference() {
    ReleaseUpdate();
    try {
        Close();
    } catch (...) {
        // Closing reads nothing more and writes nothing.
    }
}

void TTavolinFileArchiveReference::OpenFileStream() {
    const std::string name = Fw::TPath::ToNativePath(Id());
    // A whole save killed while it wrote leaves its temporary beside the
    // file: the first open takes it away (one a live writer holds stays).
    if (!FSwept) {
        Fw::TAtomicFileStream::RemoveAbandoned(name);
        FSwept = true;
    }
    if (!Fw::FileExists(name)) {
        // A missing archive is made whole, as an archive without entries.
        Fw::TZipFile empty;
        empty.Open(name, Fw::TZipMode::zmWrite);
        empty.Close();
    }
    FFileStream = std::make_unique<Fw::TFileStream>(name, Fw::fmOpenRead | Fw::fmShareDenyNone);
}

Fw::TStream& TTavolinFileArchiveReference::BackingStream() {
    if (FFileStream == nullptr) OpenFileStream();
    return *FFileStream;
}

void TTavolinFileArchiveReference::AfterClose() { FFileStream.reset(); }

void TTavolinFileArchiveReference::OpenNew(Fw::TZipFile& ANew) {
    // A new file beside the archive, which closing flushes to the disk and
    // renames over it; those of stores killed meanwhile go first.
    Fw::TAtomicFileStream::RemoveAbandoned(Fw::TPath::ToNativePath(Id()));
    ANew.Open(Fw::TPath::ToNativePath(Id()), Fw::TZipMode::zmWrite);
}

void TTavolinFileArchiveReference::CommitNew(Fw::TZipFile& ANew) { ANew.Close(); }

bool TTavolinFileArchiveReference::OpenAppend(Fw::TZipFile& ANew) {
    Fw::TAtomicFileStream::RemoveAbandoned(Fw::TPath::ToNativePath(Id()));
    FAppendStream = std::make_unique<Fw::TFileStream>(Fw::TPath::ToNativePath(Id()),
                                                      Fw::fmOpenReadWrite | Fw::fmShareDenyNone);
    ANew.Open(*FAppendStream, Fw::TZipMode::zmAppend);
    return true;
}

void TTavolinFileArchiveReference::DropNew() noexcept { FAppendStream.reset(); }

void TTavolinFileArchiveReference::SaveToFile(TTavolinAssetsPackage* APckg, const std::string& AFilename) {
    const TTavolinAssetsHold hold(APckg);
    std::lock_guard<std::recursive_mutex> guard(Lock());
    try {
        TTavolinArchiveReference::SaveToFile(APckg, AFilename);
    } catch (const AssetsInternal::TStoreEnded&) {
        return;
    }
    // The archive's own file, under whatever spelling, is complete already.
    if (AFilename == Id() || SameFile(AFilename, Id())) return;
    Fw::TFileStream source(Fw::TPath::ToNativePath(Id()), Fw::fmOpenRead | Fw::fmShareDenyNone);
    CopyToFile(source, AFilename);
}

void TTavolinFileArchiveReference::SaveToStream(TTavolinAssetsPackage* APckg, Fw::TStream& AStream) {
    const TTavolinAssetsHold hold(APckg);
    std::lock_guard<std::recursive_mutex> guard(Lock());
    try {
        TTavolinArchiveReference::SaveToStream(APckg, AStream);
    } catch (const AssetsInternal::TStoreEnded&) {
        return;
    }
    const std::string name = Fw::TPath::ToNativePath(Id());
    if (!Fw::FileExists(name)) return;
    Fw::TFileStream source(name, Fw::fmOpenRead | Fw::fmShareDenyNone);
    CopyRest(source, AStream);
}

// ---------------------------------------------------------------------------
// TTavolinInMemoryArchiveReference

TTavolinInMemoryArchiveReference::TTavolinInMemoryArchiveReference(TTavolinAssetsManager* AMngr, std::string AId)
    : TTavolinArchiveReference(AMngr, std::move(AId)) {}

TTavolinInMemoryArchiveReference::~TTavolinInMemoryArchiveReference() {
    ReleaseUpdate();
    try {
        Close();
    } catch (...) {
        // The memory goes with the reference.
    }
}

Fw::TStream& TTavolinInMemoryArchiveReference::BackingStream() {
    if (FMemStream == nullptr) FMemStream = std::make_unique<Fw::TMemoryStream>();
    return *FMemStream;
}

void TTavolinInMemoryArchiveReference::AfterClose() {
    if (FMemStream != nullptr) FMemStream->SetPosition(0);
}

void TTavolinInMemoryArchiveReference::OpenNew(Fw::TZipFile& ANew) {
    FNewStream = std::make_unique<Fw::TMemoryStream>();
    ANew.Open(*FNewStream, Fw::TZipMode::zmWrite);
}

void TTavolinInMemoryArchiveReference::CommitNew(Fw::TZipFile& ANew) {
    ANew.Close();
    FMemStream = std::move(FNewStream);
    FMemStream->SetPosition(0);
}

// Memory cannot be torn by a kill: an update goes in behind the archive's
// end, as in a file, and costs what it writes. One that would write the
// archive anew does so too, and then moves the entries kept down over the
// bytes that no longer read, in the same block: a second block of the
// package's size, written page by page, would cost its memory and its time.
bool TTavolinInMemoryArchiveReference::OpenAppend(Fw::TZipFile& ANew) {
    ANew.Open(BackingStream(), Fw::TZipMode::zmAppend);
    return true;
}

void TTavolinInMemoryArchiveReference::Compact() noexcept {
    if (FMemStream == nullptr) return;
    try {
        Fw::TZipFile zip;
        zip.Open(*FMemStream, Fw::TZipMode::zmReadWrite);
        try {
            Fw::ZipFileCompact(zip);
        } catch (...) {
            zip.Rollback();
            throw;
        }
        zip.Close();
    } catch (...) {
        // The update is in, behind the archive's end, and reads whole; the
        // bytes that no longer read stay until a later update compacts.
    }
    FMemStream->SetPosition(0);
}

void TTavolinInMemoryArchiveReference::DropNew() noexcept { FNewStream.reset(); }

void TTavolinInMemoryArchiveReference::ApplyStream(Fw::TStream* AStream) {
    if (AStream == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(Lock());
    auto copy = std::make_unique<Fw::TMemoryStream>();
    CopyRest(*AStream, *copy);
    copy->SetPosition(0);
    FMemStream = std::move(copy);
}

void TTavolinInMemoryArchiveReference::SaveToFile(TTavolinAssetsPackage* APckg, const std::string& AFilename) {
    const TTavolinAssetsHold hold(APckg);
    std::lock_guard<std::recursive_mutex> guard(Lock());
    try {
        TTavolinArchiveReference::SaveToFile(APckg, AFilename);
    } catch (const AssetsInternal::TStoreEnded&) {
        return;
    }
    if (FMemStream == nullptr) return;
    try {
        if (FMemStream->Size() == 0) {
            Fw::TMemoryStream empty;
            EmptyArchive(empty);
            CopyToFile(empty, AFilename);
        } else {
            CopyToFile(*FMemStream, AFilename);
        }
    } catch (...) {
        FMemStream->SetPosition(0);
        throw;
    }
    FMemStream->SetPosition(0);
}

void TTavolinInMemoryArchiveReference::SaveToStream(TTavolinAssetsPackage* APckg, Fw::TStream& AStream) {
    const TTavolinAssetsHold hold(APckg);
    std::lock_guard<std::recursive_mutex> guard(Lock());
    try {
        TTavolinArchiveReference::SaveToStream(APckg, AStream);
    } catch (const AssetsInternal::TStoreEnded&) {
        return;
    }
    if (FMemStream == nullptr) return;
    try {
        if (FMemStream->Size() == 0) {
            EmptyArchive(AStream);
        } else {
            FMemStream->SetPosition(0);
            CopyRest(*FMemStream, AStream);
        }
    } catch (...) {
        FMemStream->SetPosition(0);
        throw;
    }
    FMemStream->SetPosition(0);
}

// ---------------------------------------------------------------------------
// TTavolinArchiveReferences

TTavolinArchiveReferences::~TTavolinArchiveReferences() { ClearArchives(); }

int TTavolinArchiveReferences::Count() const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    return static_cast<int>(FItems.size());
}

bool TTavolinArchiveReferences::ArchiveExists(const std::string& AId) const { return GetArchive(AId) != nullptr; }

TTavolinArchiveReference* TTavolinArchiveReferences::GetArchive(const std::string& AId) const {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    for (const auto& item : FItems)
        if (item.first == AId) return item.second.get();
    return nullptr;
}

TTavolinArchiveReference* TTavolinArchiveReferences::CreateArchiveByFilename(const std::string& AFileName) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    TTavolinArchiveReference* ref = GetArchive(AFileName);
    if (ref == nullptr) {
        FItems.emplace_back(AFileName, std::make_unique<TTavolinFileArchiveReference>(FManager, AFileName));
        ref = FItems.back().second.get();
    }
    ref->IncRef();
    return ref;
}

TTavolinArchiveReference* TTavolinArchiveReferences::CreateArchiveInMemory(const std::string& AId) {
    return CreateArchiveByStream(AId, nullptr);
}

TTavolinArchiveReference* TTavolinArchiveReferences::CreateArchiveByStream(const std::string& AId,
                                                                           Fw::TStream* AStream) {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    TTavolinArchiveReference* ref = GetArchive(AId);
    if (ref == nullptr) {
        auto created = std::make_unique<TTavolinInMemoryArchiveReference>(FManager, AId);
        created->ApplyStream(AStream);
        FItems.emplace_back(AId, std::move(created));
        ref = FItems.back().second.get();
    }
    ref->IncRef();
    return ref;
}

void TTavolinArchiveReferences::CloseArchive(const std::string& AId) {
    std::unique_ptr<TTavolinArchiveReference> removed;
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        for (auto it = FItems.begin(); it != FItems.end(); ++it)
            if (it->first == AId) {
                removed = std::move(it->second);
                FItems.erase(it);
                break;
            }
    }
}

void TTavolinArchiveReferences::ClearArchives() {
    std::vector<std::pair<std::string, std::unique_ptr<TTavolinArchiveReference>>> items;
    {
        std::lock_guard<std::recursive_mutex> guard(FLock);
        items.swap(FItems);
    }
}

}  // namespace Tavolin
