#include "framework/rtl/Streams.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "framework/rtl/IOUtils.h"

namespace Fw {
namespace {

// One system call moves at most this much; larger requests loop.
constexpr std::int64_t MaxIoChunk = std::int64_t(1) << 30;

std::string SystemErrorText(int err) {
    char buf[256];
    // GNU strerror_r returns the text (possibly a static one).
    const char* text = strerror_r(err, buf, sizeof buf);
    return text ? text : "unknown error";
}

[[noreturn]] void InvalidPosition(std::int64_t position) {
    throw EStreamError(Format("Invalid stream position %d", position));
}

// Reads count bytes from a file handle, fewer only at the end of the file.
std::int64_t ReadHandle(int handle, void* buffer, std::int64_t count) {
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const std::int64_t want = std::min(count - done, MaxIoChunk);
        const ssize_t n = ::read(handle, p + done, static_cast<std::size_t>(want));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EReadError(Format("Stream read error: %s", SystemErrorText(errno)));
        }
        if (n == 0) break;
        done += n;
    }
    return done;
}

// Writes count bytes to a file handle until the system takes no more;
// answers how many it took, and in error why it stopped short (0 when all
// went).
std::int64_t WriteHandle(int handle, const void* buffer, std::int64_t count, int& error) {
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::int64_t done = 0;
    error = 0;
    while (done < count) {
        const std::int64_t want = std::min(count - done, MaxIoChunk);
        const ssize_t n = ::write(handle, p + done, static_cast<std::size_t>(want));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        if (n == 0) {
            error = EIO;
            break;
        }
        done += n;
    }
    return done;
}

std::int64_t SeekHandle(int handle, std::int64_t offset, TSeekOrigin origin) {
    int whence = SEEK_SET;
    switch (origin) {
        case TSeekOrigin::soBeginning: whence = SEEK_SET; break;
        case TSeekOrigin::soCurrent: whence = SEEK_CUR; break;
        case TSeekOrigin::soEnd: whence = SEEK_END; break;
    }
    const off_t r = ::lseek(handle, static_cast<off_t>(offset), whence);
    if (r < 0) InvalidPosition(offset);
    return r;
}

// Cuts or extends the file to newSize: 0, or the errno of the failure.
int TruncateHandle(int handle, std::int64_t newSize) {
    int r;
    do {
        r = ::ftruncate(handle, static_cast<off_t>(newSize));
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

}  // namespace

// ---------------------------------------------------------------- TStream

std::int64_t TStream::Position() { return Seek(0, TSeekOrigin::soCurrent); }

void TStream::SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

std::int64_t TStream::Size() {
    const std::int64_t pos = Seek(0, TSeekOrigin::soCurrent);
    const std::int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(pos, TSeekOrigin::soBeginning);
    return size;
}

void TStream::SetSize(std::int64_t) {
    throw ENotSupportedException("Stream size cannot be changed");
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    if (count < 0) throw EReadError("Stream read error");
    auto* p = static_cast<std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const std::int64_t n = Read(p + done, count - done);
        if (n <= 0) throw EReadError("Stream read error");
        done += n;
    }
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    if (count < 0) throw EWriteError("Stream write error");
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    std::int64_t done = 0;
    while (done < count) {
        const std::int64_t n = Write(p + done, count - done);
        if (n <= 0) throw EWriteError("Stream write error");
        done += n;
    }
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
    if (count < 0) throw EArgumentOutOfRangeException("Negative stream copy count");
    std::vector<std::uint8_t> buffer;
    std::int64_t copied = 0;
    if (count == 0) {
        // The whole source from its beginning, up to where its reads end.
        source.SetPosition(0);
        buffer.resize(static_cast<std::size_t>(StreamCopyBufferSize));
        for (;;) {
            const std::int64_t n = source.Read(buffer.data(), StreamCopyBufferSize);
            if (n <= 0) break;
            WriteBuffer(buffer.data(), n);
            copied += n;
        }
        return copied;
    }
    buffer.resize(static_cast<std::size_t>(std::min(count, StreamCopyBufferSize)));
    while (copied < count) {
        const std::int64_t n = std::min(count - copied, StreamCopyBufferSize);
        source.ReadBuffer(buffer.data(), n);
        WriteBuffer(buffer.data(), n);
        copied += n;
    }
    return copied;
}

// ---------------------------------------------------------- TMemoryStream

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
    if (count <= 0 || FPosition >= FSize) return 0;
    const std::int64_t n = std::min(count, FSize - FPosition);
    std::memcpy(buffer, FData.get() + FPosition, static_cast<std::size_t>(n));
    FPosition += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    if (count > std::numeric_limits<std::int64_t>::max() - FPosition)
        throw EWriteError("Stream write error");
    const std::int64_t end = FPosition + count;
    if (end > FSize) {
        if (end > FCapacity) SetCapacity(end);
        if (FPosition > FSize)  // a write past the end leaves zeros in the gap
            std::memset(FData.get() + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
        FSize = end;
    }
    std::memcpy(FData.get() + FPosition, buffer, static_cast<std::size_t>(count));
    FPosition = end;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = 0;
    switch (origin) {
        case TSeekOrigin::soBeginning: base = 0; break;
        case TSeekOrigin::soCurrent: base = FPosition; break;
        case TSeekOrigin::soEnd: base = FSize; break;
    }
    if ((offset > 0 && base > std::numeric_limits<std::int64_t>::max() - offset) || base + offset < 0)
        InvalidPosition(offset);
    FPosition = base + offset;
    return FPosition;
}

void TMemoryStream::SetSize(std::int64_t newSize) {
    if (newSize < 0) throw EStreamError(Format("Invalid stream size %d", newSize));
    if (newSize > FCapacity) SetCapacity(newSize);
    if (newSize > FSize)
        std::memset(FData.get() + FSize, 0, static_cast<std::size_t>(newSize - FSize));
    FSize = newSize;
    if (FPosition > FSize) FPosition = FSize;
}

void TMemoryStream::TFreeBlock::operator()(std::uint8_t* ABlock) const noexcept { std::free(ABlock); }

void TMemoryStream::SetCapacity(std::int64_t newCapacity) {
    const std::int64_t current = FCapacity;
    if (newCapacity <= current) return;
    if (static_cast<std::uint64_t>(newCapacity) > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max()))
        throw EStreamError("Out of memory while expanding memory stream");
    // Grow geometrically so that many small writes stay linear.
    std::int64_t grown = current + current / 2;
    if (grown < newCapacity) grown = newCapacity;
    grown = (grown + 8191) & ~std::int64_t(8191);
    void* block = std::realloc(FData.get(), static_cast<std::size_t>(grown));
    if (block == nullptr) {
        grown = newCapacity;
        block = std::realloc(FData.get(), static_cast<std::size_t>(grown));
        if (block == nullptr) throw EStreamError("Out of memory while expanding memory stream");
    }
    // realloc freed the old block when it moved it.
    (void)FData.release();
    FData.reset(static_cast<std::uint8_t*>(block));
    FCapacity = grown;
}

void TMemoryStream::Clear() {
    FData.reset();
    FCapacity = 0;
    FSize = 0;
    FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const std::int64_t size = source.Size();
    SetSize(size);
    if (size != 0) source.ReadBuffer(FData.get(), size);
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& dest) {
    if (FSize != 0) dest.WriteBuffer(FData.get(), FSize);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    TAtomicFileStream file(fileName);
    SaveToStream(file);
    file.Commit();
}

// ----------------------------------------------------------- TBytesStream

TBytesStream::TBytesStream(std::vector<std::uint8_t> bytes) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    if (size == 0) return;
    SetCapacity(size);
    std::memcpy(FData.get(), bytes.data(), bytes.size());
    FSize = size;
}

std::vector<std::uint8_t> TBytesStream::Bytes() const {
    return std::vector<std::uint8_t>(FData.get(), FData.get() + FSize);
}

// ------------------------------------------------------------ TFileStream

TFileStream::TFileStream(const std::string& fileName, std::uint16_t mode) : FFileName(fileName) {
    const bool create = (mode & fmCreate) == fmCreate;
    int flags = O_CLOEXEC | O_NONBLOCK;  // non-blocking only until the type check below
    if (create) {
        flags |= O_RDWR | O_CREAT | O_TRUNC;
    } else {
        switch (mode & 0x0003) {
            case fmOpenWrite: flags |= O_WRONLY; break;
            case fmOpenReadWrite: flags |= O_RDWR; break;
            default: flags |= O_RDONLY; break;
        }
    }
    if (create) {
        // Refuse to truncate something that is not a regular file.
        struct stat st {};
        if (::stat(fileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw EFCreateError(Format("Cannot create file \"%s\". %s", fileName, "Not a regular file"));
    }
    int fd;
    do {
        fd = ::open(fileName.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const std::string why = SystemErrorText(errno);
        if (create) throw EFCreateError(Format("Cannot create file \"%s\". %s", fileName, why));
        throw EFOpenError(Format("Cannot open file \"%s\". %s", fileName, why));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (create) throw EFCreateError(Format("Cannot create file \"%s\". %s", fileName, "Not a regular file"));
        throw EFOpenError(Format("Cannot open file \"%s\". %s", fileName, "Not a regular file"));
    }
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    FHandle = fd;
}

TFileStream::~TFileStream() {
    if (FHandle >= 0) ::close(FHandle);
}

std::int64_t TFileStream::Read(void* buffer, std::int64_t count) {
    return ReadHandle(FHandle, buffer, count);
}

std::int64_t TFileStream::Write(const void* buffer, std::int64_t count) {
    int error = 0;
    const std::int64_t done = WriteHandle(FHandle, buffer, count, error);
    // A write the system refuses (a full disk) says which file and why.
    if (error != 0)
        throw EWriteError(Format("Cannot write file \"%s\". %s", FFileName, SystemErrorText(error)));
    return done;
}

std::int64_t TFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    return SeekHandle(FHandle, offset, origin);
}

void TFileStream::SetSize(std::int64_t newSize) {
    if (newSize < 0) throw EStreamError(Format("Invalid stream size %d", newSize));
    const std::int64_t pos = Position();
    if (const int error = TruncateHandle(FHandle, newSize); error != 0)
        throw EStreamError(Format("Cannot change the size of \"%s\". %s", FFileName, SystemErrorText(error)));
    if (pos > newSize) Seek(newSize, TSeekOrigin::soBeginning);
}

// ------------------------------------------------------ TAtomicFileStream

namespace {

// A temporary's name keeps at most this much of the target's name, so that
// a target with a name near the system's limit can still be saved.
constexpr std::size_t MaxNameInTemporary = 200;
// Symbolic links followed from the target before giving up.
constexpr int MaxLinkHops = 40;

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a target name stands for: a link is followed, so that the file
// it names is the one replaced (renaming over the link would replace the
// link itself). AExists: whether it exists, with its status in ASt; the
// error of a failed look-up, 0 when none.
int ResolveTarget(std::string& ATarget, struct stat& ASt, bool& AExists) {
    AExists = false;
    for (int hop = 0;; ++hop) {
        if (::lstat(ATarget.c_str(), &ASt) != 0) return errno == ENOENT ? 0 : errno;
        if (!S_ISLNK(ASt.st_mode)) {
            AExists = true;
            return 0;
        }
        if (hop == MaxLinkHops) return ELOOP;
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(ATarget.c_str(), link.data(), link.size());
        if (n < 0) return errno;
        link.resize(static_cast<std::size_t>(n));
        ATarget = !link.empty() && link[0] == '/' ? link : FolderOf(ATarget) + link;
    }
}

// A temporary's name, in the target's folder: "." and the target's name
// (at most MaxNameInTemporary bytes of it), ".", a random part of 8
// letters and digits, ".", a check of 16 hexadecimal digits and ".tmp". The
// check is worked out from the target's whole name and the random part, so
// that a file somebody else named so (a note of a user's, a temporary of
// another target whose name starts alike) passes for a temporary of this
// target only by a chance of one in 2^64.
std::string TemporaryPrefix(const std::string& ATarget) {
    return "." + NameOf(ATarget).substr(0, MaxNameInTemporary) + ".";
}
constexpr std::size_t RandomInTemporary = 8;
constexpr std::size_t CheckInTemporary = 16;
constexpr std::string_view TemporarySuffix = ".tmp";

std::string TemporaryCheck(const std::string& ATargetName, std::string_view ARandom) {
    // FNV-1a over a text of this writer's own, the name and the random part,
    // then mixed through (the finaliser of SplitMix64).
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto add = [&h](std::string_view AText) {
        for (const char c : AText) {
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001b3ull;
        }
    };
    add("Tavolin temporary of a whole save");
    add(std::string_view("\0", 1));
    add(ATargetName);
    add(std::string_view("\0", 1));
    add(ARandom);
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ull;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebull;
    h ^= h >> 31;
    static const char digits[] = "0123456789abcdef";
    std::string check(CheckInTemporary, '0');
    for (std::size_t i = 0; i < CheckInTemporary; ++i) check[i] = digits[(h >> (4 * (CheckInTemporary - 1 - i))) & 15];
    return check;
}

// The name of a temporary of ATarget (resolved) with the random part given.
std::string TemporaryNameOf(const std::string& ATarget, std::string_view ARandom) {
    return TemporaryPrefix(ATarget) + std::string(ARandom) + "." + TemporaryCheck(NameOf(ATarget), ARandom) +
           std::string(TemporarySuffix);
}

bool IsTemporaryOf(const std::string& AName, const std::string& ATarget, const std::string& APrefix) {
    if (AName.size() != APrefix.size() + RandomInTemporary + 1 + CheckInTemporary + TemporarySuffix.size() ||
        AName.compare(0, APrefix.size(), APrefix) != 0)
        return false;
    const std::string_view random = std::string_view(AName).substr(APrefix.size(), RandomInTemporary);
    for (const char c : random)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    return AName == TemporaryNameOf(ATarget, random);
}

}  // namespace

// A temporary is locked (flock, exclusive) by the stream that writes it for
// as long as it lives, its rename included: the system drops the lock when
// the writer's process ends however it ends, so a temporary nobody holds a
// lock on was left by a writer that is gone.
void TAtomicFileStream::RemoveAbandoned(const std::string& fileName) noexcept {
    try {
        std::string target = fileName;
        struct stat st {};
        bool exists = false;
        if (ResolveTarget(target, st, exists) != 0) return;
        const std::string name = NameOf(target);
        if (name.empty() || name == "." || name == "..") return;
        const std::string folder = FolderOf(target);
        const std::string prefix = TemporaryPrefix(target);
        DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
        if (dir == nullptr) return;
        std::vector<std::string> found;
        while (const dirent* e = ::readdir(dir)) {
            const std::string entry = e->d_name;
            if (IsTemporaryOf(entry, target, prefix)) found.push_back(folder + entry);
        }
        ::closedir(dir);
        for (const std::string& path : found) {
            const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            struct stat held {}, named {};
            // Held by its writer: left alone. A writer's temporary is a
            // regular file of one name: a file linked under another name as
            // well stays (somebody keeps it). Once locked here, the name is
            // removed only while it still names the file locked.
            if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_nlink == 1 &&
                ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
                named.st_dev == held.st_dev && named.st_ino == held.st_ino && named.st_nlink == 1)
                (void)::unlink(path.c_str());
            ::close(fd);
        }
    } catch (...) {
        // Sweeping is a courtesy: a save goes on without it.
    }
}

TAtomicFileStream::TAtomicFileStream(const std::string& fileName) : FFileName(fileName), FTarget(fileName) {
    struct stat st {};
    bool exists = false;
    if (const int err = ResolveTarget(FTarget, st, exists); err != 0) Fail(true, err);
    if (exists && !S_ISREG(st.st_mode))
        throw EFCreateError(Format("Cannot create file \"%s\". %s", FFileName, "Not a regular file"));
    const std::string name = NameOf(FTarget);
    if (name.empty() || name == "." || name == "..") Fail(true, EISDIR);
    for (int attempt = 0;; ++attempt) {
        FTemporary = FolderOf(FTarget) + TemporaryNameOf(FTarget, TPath::GetRandomFileName().substr(0, RandomInTemporary));
        int fd;
        do {
            fd = ::open(FTemporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            // Locked for its writer's life. A sweep between the open and
            // the lock may have removed the name: then a new one is taken.
            int locked;
            do {
                locked = ::flock(fd, LOCK_EX);
            } while (locked != 0 && errno == EINTR);
            struct stat held {}, named {};
            if (locked == 0 && ::fstat(fd, &held) == 0 && ::lstat(FTemporary.c_str(), &named) == 0 &&
                named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
                FHandle = fd;
                break;
            }
            const int err = locked != 0 ? errno : 0;
            ::close(fd);
            FTemporary.clear();
            if (attempt == 100) Fail(true, err != 0 ? err : EEXIST);
            continue;
        }
        const int err = errno;
        FTemporary.clear();
        if (err != EEXIST || attempt == 100) Fail(true, err);
    }
    // The new file keeps the old one's permissions.
    if (exists) (void)::fchmod(FHandle, st.st_mode & 07777);
}

TAtomicFileStream::~TAtomicFileStream() { Discard(); }

void TAtomicFileStream::Fail(bool create, int err) {
    const std::string why = SystemErrorText(err);
    Discard();
    if (create) throw EFCreateError(Format("Cannot create file \"%s\". %s", FFileName, why));
    throw EWriteError(Format("Cannot write file \"%s\". %s", FFileName, why));
}

void TAtomicFileStream::CheckOpen() const {
    if (FHandle < 0)
        throw EStreamError(Format("Cannot write file \"%s\". %s", FFileName,
                                  FCommitted ? "The file is saved already" : "The save was abandoned"));
}

std::int64_t TAtomicFileStream::Read(void* buffer, std::int64_t count) {
    CheckOpen();
    return ReadHandle(FHandle, buffer, count);
}

std::int64_t TAtomicFileStream::Write(const void* buffer, std::int64_t count) {
    CheckOpen();
    int error = 0;
    const std::int64_t done = WriteHandle(FHandle, buffer, count, error);
    if (error != 0) Fail(false, error);
    return done;
}

std::int64_t TAtomicFileStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    CheckOpen();
    return SeekHandle(FHandle, offset, origin);
}

void TAtomicFileStream::SetSize(std::int64_t newSize) {
    CheckOpen();
    if (newSize < 0) throw EStreamError(Format("Invalid stream size %d", newSize));
    const std::int64_t pos = Position();
    if (const int error = TruncateHandle(FHandle, newSize); error != 0) Fail(false, error);
    if (pos > newSize) Seek(newSize, TSeekOrigin::soBeginning);
}

void TAtomicFileStream::Commit() {
    if (FCommitted) return;
    CheckOpen();
    // Every byte on the disk before the name moves: after a crash the target
    // is the old file or the whole new one.
    int r;
    do {
        r = ::fsync(FHandle);
    } while (r != 0 && errno == EINTR);
    if (r != 0) Fail(false, errno);
    // The lock stays on the temporary through its rename (on a handle of
    // its own: the lock lasts while any handle of the open file does).
    const int lock = ::fcntl(FHandle, F_DUPFD_CLOEXEC, 0);
    // Some file systems report a failed write only when the file is closed.
    r = ::close(FHandle);
    FHandle = -1;
    const int closeErr = errno;
    const auto unlock = [lock] {
        if (lock >= 0) ::close(lock);
    };
    if (r != 0 && closeErr != EINTR) {
        unlock();
        Fail(false, closeErr);
    }
    if (::rename(FTemporary.c_str(), FTarget.c_str()) != 0) {
        const int err = errno;
        unlock();
        Fail(true, err);
    }
    FCommitted = true;
    unlock();
    // The rename itself reaches the disk with the folder's entries; a folder
    // that cannot be synchronised still holds the new file.
    const std::string folder = FolderOf(FTarget);
    const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

void TAtomicFileStream::Discard() noexcept {
    if (FHandle >= 0) {
        ::close(FHandle);
        FHandle = -1;
    }
    if (!FCommitted && !FTemporary.empty()) {
        ::unlink(FTemporary.c_str());
        FTemporary.clear();
    }
}

}  // namespace Fw
