// Archive references: the counted, locked handles on package archives, and
// the manager's table of them.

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
    Fw::TStream& stream = BackingStream();
    if (FArchive == nullptr) FArchive = std::make_unique<Fw::TZipFile>();
    try {
        FArchive->Open(stream, Fw::TZipMode::zmReadWrite);
    } catch (...) {
        FArchive.reset();
        AfterClose();
        throw;
    }
}

void TTavolinArchiveReference::Close() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    // An update keeps the archive open until it ends.
    if (FUpdateDepth > 0) {
        --FOpenCount;
        return;
    }
    if (FArchive != nullptr) {
        std::unique_ptr<Fw::TZipFile> archive = std::move(FArchive);
        try {
            archive->Close();
        } catch (...) {
            --FOpenCount;
            archive.reset();
            AfterClose();
            throw;
        }
    }
    --FOpenCount;
    AfterClose();
}

void TTavolinArchiveReference::CloseArchive() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (FArchive != nullptr) FArchive->Close();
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
}  // namespace

int TTavolinArchiveReference::EntryIndex(const std::string& AName) const {
    if (FUpdateDepth > 0 && !FWritten.empty()) {
        const std::string key = Fw::LowerCase(AName);
        if (FWritten.count(key) != 0) {
            const auto& files = FArchive->FileInfos();
            for (std::size_t i = files.size(); i-- > 0;)
                if (Fw::LowerCase(files[i].FileName) == key) return static_cast<int>(i);
        }
    }
    return FArchive->IndexOf(AName);
}

bool TTavolinArchiveReference::FileExists(const std::string& AFile) {
    TOpenScope open(*this);
    return FArchive->IndexOf(AFile) >= 0;
}

void TTavolinArchiveReference::AddFromStream(Fw::TStream& AStream, const std::string& APath) {
    TOpenScope open(*this);
    FArchive->Add(AStream, APath, Fw::TZipCompression::zcDeflate);
}

void TTavolinArchiveReference::AddFromMemory(const void* AData, std::size_t ASize, const std::string& APath) {
    TOpenScope open(*this);
    FArchive->Add(AData, ASize, APath, Fw::TZipCompression::zcDeflate);
}

void TTavolinArchiveReference::ReadToStream(const std::string& APath, Fw::TStream* AStream, Fw::TZipHeader& AHeader) {
    if (AStream == nullptr) return;
    TOpenScope open(*this);
    AHeader = Fw::TZipHeader{};
    const int index = EntryIndex(APath);
    if (index >= 0)
        FArchive->Read(index, *AStream, &AHeader);
    else
        FArchive->Read(APath, *AStream, &AHeader);  // the zip library's not-found error
    AStream->SetPosition(0);
}

void TTavolinArchiveReference::DeleteFile(const std::string& AFile) {
    TOpenScope open(*this);
    if (FArchive->IndexOf(AFile) >= 0) Fw::ZipFileDelete(*FArchive, AFile);
}

std::vector<std::string> TTavolinArchiveReference::FileNames() {
    TOpenScope open(*this);
    return FArchive->FileNames();
}

void TTavolinArchiveReference::BeginUpdate() {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (FUpdateDepth > 0) {
        ++FUpdateDepth;
        ++FOpenCount;
        return;
    }
    // The update starts from the archive as it stands: one held open by a
    // caller is closed first (its directory written).
    if (IsOpened()) FArchive->Close();
    Open();
    FWritten.clear();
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
    // The entries the update replaced leave in one pass.
    if (FArchive != nullptr && FArchive->Mode() == Fw::TZipMode::zmReadWrite && !FWritten.empty()) {
        std::vector<int> replaced;
        std::unordered_map<std::string, int> last;
        const auto& files = FArchive->FileInfos();
        for (std::size_t i = 0; i < files.size(); ++i) {
            std::string key = Fw::LowerCase(files[i].FileName);
            if (FWritten.count(key) == 0) continue;
            const auto [it, fresh] = last.try_emplace(std::move(key), static_cast<int>(i));
            if (!fresh) {
                replaced.push_back(it->second);
                it->second = static_cast<int>(i);
            }
        }
        try {
            Fw::ZipFileDelete(*FArchive, std::move(replaced));
        } catch (...) {
            CancelUpdate();
            throw;
        }
    }
    FWritten.clear();
    FUpdateDepth = 0;
    Close();
}

void TTavolinArchiveReference::CancelUpdate() noexcept {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (FUpdateDepth == 0) return;
    --FOpenCount;
    if (--FUpdateDepth > 0) return;
    FWritten.clear();
    if (FArchive != nullptr) {
        FArchive->Rollback();
        FArchive.reset();
    }
    try {
        AfterClose();
    } catch (...) {
        // The failure that cancelled the update is the one reported.
    }
}

void TTavolinArchiveReference::WriteEntry(const std::string& APath, Fw::TStream& AStream) {
    TTavolinArchiveUpdate update(this);
    FArchive->Add(AStream, APath, Fw::TZipCompression::zcDeflate);
    FWritten.insert(Fw::LowerCase(APath));
    update.Commit();
}

void TTavolinArchiveReference::WriteEntry(const std::string& APath, const void* AData, std::size_t ASize) {
    TTavolinArchiveUpdate update(this);
    FArchive->Add(AData, ASize, APath, Fw::TZipCompression::zcDeflate);
    FWritten.insert(Fw::LowerCase(APath));
    update.Commit();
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
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (APckg == nullptr || APckg->Groups() == nullptr) return;
    for (int i = 0; i < APckg->Groups()->Count(); ++i) APckg->Groups()->Items(i)->SaveToArchive(this);
}

void TTavolinArchiveReference::SaveToStream(TTavolinAssetsPackage* APckg, Fw::TStream&) {
    TTavolinArchiveReference::SaveToFile(APckg, {});
}

// ---------------------------------------------------------------------------
// TTavolinFileArchiveReference

TTavolinFileArchiveReference::~TTavolinFileArchiveReference() {
    try {
        Close();
    } catch (...) {
        // A directory that cannot be written back is lost with the reference.
    }
}

void TTavolinFileArchiveReference::OpenFileStream() {
    const std::string name = Fw::TPath::ToNativePath(Id());
    FFileStream = std::make_unique<Fw::TFileStream>(
        name, Fw::FileExists(name) ? std::uint16_t(Fw::fmOpenReadWrite | Fw::fmShareDenyNone) : Fw::fmCreate);
}

Fw::TStream& TTavolinFileArchiveReference::BackingStream() {
    if (FFileStream == nullptr) OpenFileStream();
    return *FFileStream;
}

void TTavolinFileArchiveReference::AfterClose() { FFileStream.reset(); }

void TTavolinFileArchiveReference::SaveToFile(TTavolinAssetsPackage* APckg, const std::string& AFilename) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    TTavolinArchiveReference::SaveToFile(APckg, AFilename);
    // The archive's own file, under whatever spelling, is complete already.
    if (AFilename == Id() || SameFile(AFilename, Id())) return;
    Fw::TFileStream source(Fw::TPath::ToNativePath(Id()), Fw::fmOpenRead | Fw::fmShareDenyNone);
    CopyToFile(source, AFilename);
}

void TTavolinFileArchiveReference::SaveToStream(TTavolinAssetsPackage* APckg, Fw::TStream& AStream) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    TTavolinArchiveReference::SaveToStream(APckg, AStream);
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

void TTavolinInMemoryArchiveReference::ApplyStream(Fw::TStream* AStream) {
    if (AStream == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(Lock());
    auto copy = std::make_unique<Fw::TMemoryStream>();
    CopyRest(*AStream, *copy);
    copy->SetPosition(0);
    FMemStream = std::move(copy);
}

void TTavolinInMemoryArchiveReference::SaveToFile(TTavolinAssetsPackage* APckg, const std::string& AFilename) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    TTavolinArchiveReference::SaveToFile(APckg, AFilename);
    if (FMemStream == nullptr) return;
    try {
        CopyToFile(*FMemStream, AFilename);
    } catch (...) {
        FMemStream->SetPosition(0);
        throw;
    }
    FMemStream->SetPosition(0);
}

void TTavolinInMemoryArchiveReference::SaveToStream(TTavolinAssetsPackage* APckg, Fw::TStream& AStream) {
    std::lock_guard<std::recursive_mutex> guard(Lock());
    TTavolinArchiveReference::SaveToStream(APckg, AStream);
    if (FMemStream == nullptr) return;
    try {
        FMemStream->SetPosition(0);
        CopyRest(*FMemStream, AStream);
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
