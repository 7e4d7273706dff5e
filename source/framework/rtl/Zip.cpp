#include "framework/rtl/Zip.h"

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <typeinfo>
#include <utility>

#include "framework/rtl/Format.h"
#include "framework/rtl/Time.h"

namespace Fw {
namespace {

constexpr std::uint32_t SigLocal = 0x04034b50;
constexpr std::uint32_t SigCentral = 0x02014b50;
constexpr std::uint32_t SigEnd = 0x06054b50;
constexpr std::uint32_t SigZip64Locator = 0x07064b50;
constexpr std::uint32_t SigZip64End = 0x06064b50;
constexpr std::uint32_t SigDescriptor = 0x08074b50;
constexpr std::size_t LocalSize = 30;
constexpr std::size_t CentralSize = 46;
constexpr std::size_t EndSize = 22;
constexpr std::size_t Zip64EndSize = 56;  // without extensible data
constexpr std::size_t Zip64LocatorSize = 20;
// The id of the extra field that holds a member's 64-bit values.
constexpr std::uint16_t Zip64Field = 0x0001;
constexpr std::int64_t MaxOffset = 0xFFFFFFFFLL;
constexpr std::size_t Chunk = 1048576;
// End records tried, from the last one back, before an archive counts as
// damaged.
constexpr int MaxEndRecordsTried = 16;
// The size of the disk's sectors, which it writes whole or not at all.
constexpr std::int64_t SectorSize = 512;
// Members held in memory above this size are deflated at the fastest level.
constexpr std::size_t FastDeflateFrom = std::size_t{8} << 20;
// The longest member name written: Info-ZIP's unzip cuts longer ones short
// (to 4,095 bytes and a warning), where other readers keep them whole.
constexpr std::size_t MaxNameLength = 4095;
// What the members written say of themselves: made by Unix (as Python and
// zip write them on Linux, so that readers take their names as UTF-8
// wherever the flag says so, and their modes as Unix modes), by version
// 2.0, and a regular file of mode 0644 (a name ending in "/": a folder of
// mode 0755, with the MS-DOS folder bit).
constexpr std::uint16_t MadeByUnix = (3 << 8) | 20;
constexpr std::uint32_t FileAttributes = 0100644u << 16;
constexpr std::uint32_t FolderAttributes = (040755u << 16) | 0x10;

// Writes a block in steps of at most Chunk bytes.
void WriteInSteps(TStream& s, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const std::size_t n = std::min(size, Chunk);
        s.WriteBuffer(data, static_cast<std::int64_t>(n));
        data += n;
        size -= n;
    }
}

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t Get32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t Get64(const std::uint8_t* p) { return Get32(p) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32); }

// Whether the end record at APos (its bytes at ARecord) follows right after
// the directory it gives, as every record this writer makes does. A record
// behind the archive's true end (bytes of a cut-off update) must: a member's
// data may hold whole archives of its own, whose records hold together
// wherever they lie (an empty one's always does).
// In the zip64 form the directory ends before the zip64 end record and its
// locator, which lie right before the record (from ABytes on, when the
// bytes held reach that far back).
bool EndsItsDirectory(const std::uint8_t* ARecord, std::int64_t APos, const std::uint8_t* ABytes) {
    if (static_cast<std::int64_t>(Get32(ARecord + 16)) + Get32(ARecord + 12) == APos) return true;
    constexpr std::size_t zip64 = Zip64EndSize + Zip64LocatorSize;
    if (ARecord - ABytes < static_cast<std::ptrdiff_t>(zip64)) return false;
    const std::uint8_t* z = ARecord - zip64;
    const std::uint64_t size = Get64(z + 40), offset = Get64(z + 48);
    return Get32(ARecord - Zip64LocatorSize) == SigZip64Locator && Get32(z) == SigZip64End &&
           size <= static_cast<std::uint64_t>(APos) && offset == static_cast<std::uint64_t>(APos) - zip64 - size;
}

// Whether AAt, where an archive read from a later end record starts, lies
// inside the members an appending update wrote from AFrom (the end of the
// archive before it) and was cut off before it wrote its own end record: an
// archive a member's data holds, or one in the data of the member it was
// writing, whose sizes its local header does not give yet. The members such
// an update wrote lie back to back from AFrom; archives put together, or
// with other bytes between, start elsewhere.
bool InsideCutOffUpdate(TStream& s, std::int64_t AFrom, std::int64_t AAt) {
    const std::int64_t size = s.Size();
    std::uint8_t l[LocalSize];
    for (std::int64_t p = AFrom; p < AAt && p + static_cast<std::int64_t>(LocalSize) <= size;) {
        s.SetPosition(p);
        if (s.Read(l, LocalSize) != static_cast<std::int64_t>(LocalSize) || Get32(l) != SigLocal) return false;
        // Sizes that follow the data: not the way such an update writes.
        if (Get16(l + 6) & 0x08) return false;
        const std::int64_t data = p + static_cast<std::int64_t>(LocalSize) + Get16(l + 26) + Get16(l + 28);
        const std::int64_t packed = Get32(l + 18);
        if (packed == 0 && Get32(l + 14) == 0 && AAt >= data) {
            // No sizes yet: a member being written runs on, unless another
            // member's header follows (an empty member).
            std::uint8_t next[4] = {};
            s.SetPosition(data);
            if (s.Read(next, 4) == 4 && Get32(next) == SigLocal && data < AAt) {
                p = data;
                continue;
            }
            return AAt > data || data >= size;
        }
        if (AAt < data + packed) return AAt > p;
        p = data + packed;
    }
    return false;
}

// Whether an extra field holds a block of this id.
bool HasExtraBlock(std::string_view AExtra, std::uint16_t AId) {
    for (std::size_t at = 0; at + 4 <= AExtra.size();) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(AExtra.data() + at);
        if (Get16(b) == AId) return true;
        at += 4 + static_cast<std::size_t>(Get16(b + 2));
    }
    return false;
}

void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

[[noreturn]] void Corrupt(std::string_view what) {
    throw EZipException(Format("damaged zip archive: %s", what));
}

// A directory record that gives a value as all ones (the sizes, the
// offset, in AValues: uncompressed, packed, offset) has it in its zip64
// field, in that order (then its disk, when it gives that as 0xFFFF): they
// are taken from there, and the field leaves the record's extra field (the
// values then stand in the record, which is written without it).
void Zip64Values(TZipHeader& h, std::uint64_t* AValues) {
    std::string& extra = h.ExtraField;
    for (std::size_t at = 0; at + 4 <= extra.size();) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(extra.data() + at);
        const std::size_t length = Get16(b + 2);
        if (at + 4 + length > extra.size()) break;
        if (Get16(b) != Zip64Field) {
            at += 4 + length;
            continue;
        }
        std::size_t used = 0;
        for (int k = 0; k < 3; ++k) {
            if (AValues[k] != 0xFFFFFFFFu) continue;
            if (used + 8 > length) Corrupt(Format("zip64 field of member \"%s\" is too short", h.FileName));
            AValues[k] = Get64(b + 4 + used);
            used += 8;
        }
        if (h.DiskNumberStart == 0xFFFF && used + 4 <= length)
            h.DiskNumberStart = static_cast<std::uint16_t>(std::min<std::uint32_t>(Get32(b + 4 + used), 0xFFFF));
        extra.erase(at, 4 + length);
        h.ExtraFieldLength = static_cast<std::uint16_t>(extra.size());
        return;
    }
    Corrupt(Format("member \"%s\" gives its sizes or place in a zip64 field it does not have", h.FileName));
}

void ReadAt(TStream& s, std::int64_t pos, void* dst, std::size_t n) {
    s.SetPosition(pos);
    if (s.Read(dst, static_cast<std::int64_t>(n)) != static_cast<std::int64_t>(n)) Corrupt("unexpected end of data");
}

// Flushes what was written to a file to the disk (nothing for other
// streams).
void SyncToDisk(TStream& s) {
    auto* file = dynamic_cast<TFileStream*>(&s);
    if (file == nullptr) return;
    int r;
    do {
        r = ::fsync(file->Handle());
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        char buf[256];
        const char* text = strerror_r(errno, buf, sizeof buf);
        throw EWriteError(Format("Cannot write file \"%s\". %s", file->FileName(), text ? text : "unknown error"));
    }
}

// A file handle to the file behind a stream (for a new file being written,
// one of its own onto the temporary, closed with it); -1 for other streams.
class TFileHandleOf {
public:
    explicit TFileHandleOf(TStream& s, bool AWrite) {
        if (auto* file = dynamic_cast<TFileStream*>(&s)) {
            FHandle = file->Handle();
        } else if (auto* atomic = dynamic_cast<TAtomicFileStream*>(&s)) {
            FHandle = ::open(atomic->TemporaryName().c_str(), (AWrite ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
            FOwned = FHandle >= 0;
        }
    }
    ~TFileHandleOf() {
        if (FOwned) ::close(FHandle);
    }
    TFileHandleOf(const TFileHandleOf&) = delete;
    TFileHandleOf& operator=(const TFileHandleOf&) = delete;
    int Handle() const { return FHandle; }

private:
    int FHandle = -1;
    bool FOwned = false;
};

std::string FileNameOf(TStream& s) {
    if (auto* file = dynamic_cast<TFileStream*>(&s)) return file->FileName();
    if (auto* file = dynamic_cast<TAtomicFileStream*>(&s)) return file->FileName();
    return {};
}

// Copies count bytes from one file (at from) to another (at at) within the
// system, without passing them through the process; the bytes done, fewer
// when the system cannot copy between these files (the rest is the
// caller's). A write the system refuses (a full disk) raises EWriteError
// naming the file written.
std::int64_t SystemCopy(int in, int out, std::int64_t from, std::int64_t at, std::int64_t count, TStream& target) {
    std::int64_t done = 0;
    while (done < count) {
        off64_t inAt = from + done, outAt = at + done;
        const ssize_t n = ::copy_file_range(in, &inAt, out, &outAt, static_cast<std::size_t>(count - done), 0);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT || errno == EIO)) {
            char buf[256];
            const char* text = strerror_r(errno, buf, sizeof buf);
            throw EWriteError(Format("Cannot write file \"%s\". %s", FileNameOf(target), text ? text : "unknown error"));
        }
        break;  // not between these files (or the source ends early): the caller copies
    }
    return done;
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameAsciiText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

// Look-ups by name that scan the members, made since the table of names
// last went (or since the archive opened); the next one makes the table. A scan costs a small part
// of making the table, so that an archive changed between single look-ups
// (a removal by name, an open for one member) never pays for a table,
// while many look-ups still cost one table.
constexpr int ScansBeforeTable = 4;

std::uint32_t DosNow() {
    const TDateTimeParts t = DecodeDateTime(Now());
    const int year = std::clamp(t.Year, 1980, 2107);
    return (static_cast<std::uint32_t>(year - 1980) << 25) | (static_cast<std::uint32_t>(t.Month) << 21) |
           (static_cast<std::uint32_t>(t.Day) << 16) | (static_cast<std::uint32_t>(t.Hour) << 11) |
           (static_cast<std::uint32_t>(t.Minute) << 5) | static_cast<std::uint32_t>(t.Second / 2);
}

bool IsAscii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Every member takes at least its local header and its compressed data from
// its offset on; two members whose spans meet share bytes, which no writer
// makes: such directories (one stream listed many times, headers inside
// other members' data) make small archives read as huge ones.
void CheckNoOverlap(const std::vector<TZipHeader>& files) {
    std::vector<std::pair<std::int64_t, std::size_t>> starts;
    starts.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) starts.emplace_back(files[i].LocalHeaderOffset, i);
    std::sort(starts.begin(), starts.end());
    for (std::size_t k = 1; k < starts.size(); ++k) {
        const TZipHeader& before = files[starts[k - 1].second];
        const std::int64_t end = starts[k - 1].first + static_cast<std::int64_t>(LocalSize) + before.CompressedSize;
        if (end > starts[k].first)
            Corrupt(Format("members \"%s\" and \"%s\" overlap", before.FileName, files[starts[k].second].FileName));
    }
}

// Deflate and inflate streams with raw window bits, freed on every exit.
struct TDeflater {
    z_stream Z{};
    bool Live = false;
    TDeflater() {
        if (deflateInit2(&Z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw EZipException("zlib deflate could not start");
        Live = true;
    }
    ~TDeflater() {
        if (Live) deflateEnd(&Z);
    }
};

struct TInflater {
    z_stream Z{};
    bool Live = false;
    TInflater() {
        if (inflateInit2(&Z, -15) != Z_OK) throw EZipException("zlib inflate could not start");
        Live = true;
    }
    ~TInflater() {
        if (Live) inflateEnd(&Z);
    }
};

// The limits of the plain form, for a directory of ACount members whose
// records take ARecords bytes, written at AEndOfData, with a comment of
// ACommentSize bytes: EZipException saying which one it passes. Every
// update asks this of the archive it will leave before it writes or moves
// a byte, so that its directory can always be written when it is closed.
void CheckPlainForm(std::size_t ACount, std::int64_t ARecords, std::int64_t AEndOfData, std::size_t ACommentSize) {
    if (ACount > 0xFFFF)
        throw EZipException(Format("too many members for a zip archive without zip64 (%d, at most 65535)",
                                   static_cast<std::int64_t>(ACount)));
    if (ACommentSize > 0xFFFF)
        throw EZipException(Format("zip archive comment too long (%d bytes, at most 65535)",
                                   static_cast<std::int64_t>(ACommentSize)));
    if (AEndOfData + ARecords + static_cast<std::int64_t>(EndSize + ACommentSize) > MaxOffset)
        throw EZipException(Format("zip archive larger than 4 GiB (zip64 is not supported): its directory would "
                                   "end at byte %d",
                                   AEndOfData + ARecords + static_cast<std::int64_t>(EndSize + ACommentSize)));
}

// The bytes of a member's directory record.
std::int64_t RecordSize(const TZipHeader& h) {
    return static_cast<std::int64_t>(CentralSize + h.FileName.size() + h.ExtraField.size() + h.FileComment.size());
}

// The central directory of the first ACount members, starting at
// AEndOfData, its end record and the archive comment.
std::vector<std::uint8_t> DirectoryBytes(const TZipHeader* AFiles, std::size_t ACount, std::int64_t AEndOfData,
                                         const std::string& AComment);

// Raises EZipException when the bytes of an end record and its comment
// (ALength in all) hold another end record's signature: other readers take
// the last signature in the file's last 64 KiB for the archive's end record
// (and fail when it is not whole), so they would read another archive than
// the one written, or none.
void CheckEndRecord(const std::uint8_t* ARecord, std::size_t ALength) {
    for (std::size_t i = 1; i + 4 <= ALength; ++i) {
        const auto* p = static_cast<const std::uint8_t*>(std::memchr(ARecord + i, SigEnd & 0xFF, ALength - 3 - i));
        if (p == nullptr) break;
        i = static_cast<std::size_t>(p - ARecord);
        if (Get32(p) != SigEnd) continue;
        if (i + 4 <= EndSize)
            throw EZipException("zip archive cannot be written: its end record would hold an end record's signature, "
                                "which other readers would take for the archive's own");
        throw EZipException("zip archive cannot be written: its comment holds an end record's signature, which other "
                            "readers would take for the archive's own");
    }
}

// The same for the end record of a directory of ACount members that takes
// ASize bytes from AOffset, with the comment AComment.
void CheckEndRecord(std::size_t ACount, std::int64_t ASize, std::int64_t AOffset, const std::string& AComment) {
    std::vector<std::uint8_t> e(EndSize + AComment.size());
    Put32(e.data(), SigEnd);
    Put16(e.data() + 8, static_cast<std::uint16_t>(ACount));
    Put16(e.data() + 10, static_cast<std::uint16_t>(ACount));
    Put32(e.data() + 12, static_cast<std::uint32_t>(ASize));
    Put32(e.data() + 16, static_cast<std::uint32_t>(AOffset));
    Put16(e.data() + 20, static_cast<std::uint16_t>(AComment.size()));
    std::copy(AComment.begin(), AComment.end(), e.begin() + EndSize);
    CheckEndRecord(e.data(), e.size());
}

}  // namespace

TZipFile::TZipFile() = default;

TZipFile::~TZipFile() {
    try {
        Close();
    } catch (...) {
        // A destructor cannot report; close explicitly to see failures.
    }
}

void TZipFile::CheckOpen() const {
    if (FMode == TZipMode::zmClosed) throw EZipException("zip archive is not open");
}

void TZipFile::CheckWritable() const {
    if (FMode != TZipMode::zmWrite && FMode != TZipMode::zmReadWrite && FMode != TZipMode::zmAppend)
        throw EZipException("zip archive is not open for writing");
}

void TZipFile::Open(const std::string& fileName, TZipMode mode) {
    Close();
    std::unique_ptr<TStream> s;
    switch (mode) {
        case TZipMode::zmRead: s = std::make_unique<TFileStream>(fileName, fmOpenRead | fmShareDenyWrite); break;
        case TZipMode::zmReadWrite:
            if (std::filesystem::exists(fileName))
                s = std::make_unique<TFileStream>(fileName, fmOpenReadWrite | fmShareDenyWrite);
            else
                s = std::make_unique<TFileStream>(fileName, fmCreate);
            break;
        // A new archive replaces the file only when it is closed whole.
        case TZipMode::zmWrite: s = std::make_unique<TAtomicFileStream>(fileName); break;
        case TZipMode::zmAppend: s = std::make_unique<TFileStream>(fileName, fmOpenReadWrite | fmShareDenyWrite); break;
        case TZipMode::zmClosed: throw EZipException("invalid zip open mode");
    }
    Open(*s, mode);
    FOwnedStream = std::move(s);
}

void TZipFile::Open(TStream& stream, TZipMode mode) {
    Close();
    if (mode == TZipMode::zmClosed) throw EZipException("invalid zip open mode");
    FStream = &stream;
    Unindex();
    FFiles.clear();
    Comment.clear();
    FEndOfData = 0;
    FArchiveStart = 0;
    FArchiveEnd = 0;
    FUpdateRefusal.clear();
    FModified = false;
    ForgetSaved();
    if (mode == TZipMode::zmAppend) {
        FEndOfData = FAppendFrom = stream.Size();
        FOpenedComment.clear();
        FMode = mode;
        return;
    }
    try {
        // An update overwrites the directory with its first new member: the
        // bytes behind the members' data, read with the directory, are kept
        // to put back.
        std::vector<std::uint8_t> tail;
        if (mode == TZipMode::zmWrite) {
            stream.SetSize(0);
        } else if (!(mode == TZipMode::zmReadWrite && stream.Size() == 0)) {
            ReadCentralDirectory(mode == TZipMode::zmReadWrite ? &tail : nullptr);
            if (mode == TZipMode::zmReadWrite && !FUpdateRefusal.empty())
                throw EZipException("zip archive cannot be updated: " + FUpdateRefusal);
        }
        if (mode == TZipMode::zmReadWrite) SaveOpened(std::move(tail));
        FOpenedComment = Comment;
        // An empty stream becomes an archive (without members) when it is
        // closed.
        FModified = mode == TZipMode::zmReadWrite && stream.Size() == 0;
    } catch (...) {
        FStream = nullptr;
        FFiles.clear();
        ForgetSaved();
        throw;
    }
    FMode = mode;
}

void TZipFile::ReadCentralDirectory(std::vector<std::uint8_t>* ATail) {
    TStream& s = *FStream;
    const std::int64_t size = s.Size();
    if (size < static_cast<std::int64_t>(EndSize)) Corrupt("no end of central directory record");
    // The end record is the last whole one (its 22 bytes in the file) in the
    // last 22 + 65535 bytes, as other zip readers take it: one in the
    // archive's comment is read in place of the archive's own, and records
    // that a member's bytes hold come before the archive's own. The
    // directory lies right before the record; where the record places it
    // further down, the bytes before the archive (a program it was appended
    // to) belong to no member, and the members' offsets count from the
    // archive's start, as other readers take them too. Two cases read where
    // other readers fail or read something else:
    // - a last record that does not hold together (bytes that hold its
    //   signature by chance) gives way to the last one before it that does
    //   and ends its own directory;
    // - a last record that does not end its own directory and lies behind
    //   such an archive's record and comment (in bytes an update cut off
    //   before its own end record left, which may hold whole archives of
    //   their own) gives way to that archive, unless the archive it gives
    //   starts right where that one ends (one archive appended to another,
    //   which other readers read as the second).
    // Where the second of two such archives lists members, or is the one
    // read, other readers and this one may not agree on the archive, and an
    // update would lose what one of them reads: the archive is read, but not
    // updated (UpdateRefusal).
    const std::int64_t tailStart = std::max<std::int64_t>(0, size - static_cast<std::int64_t>(EndSize) - 65535);
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(size - tailStart));
    ReadAt(s, tailStart, tail.data(), tail.size());
    std::exception_ptr first;
    int tried = 0;
    // Reads the archive whose end record lies at APos; false, the archive
    // left empty, when it does not hold together. A record that gives a
    // directory this reader refuses (larger than 4 GiB, members outside the
    // data) ends the search when AFinal; AKnown tells whether it gave one.
    std::vector<std::uint8_t> record;
    std::string refused;
    const auto readAt = [&](std::int64_t APos, bool AFinal, bool* AKnown = nullptr) {
        ++tried;
        bool known = false;
        if (AKnown != nullptr) *AKnown = false;
        try {
            if (APos >= tailStart) {
                ReadDirectoryAt(APos, tail, tailStart, ATail, known);
            } else {
                // The record with its comment, and the bytes before it where
                // a zip64 end record and its locator would lie.
                std::uint8_t end[EndSize];
                ReadAt(s, APos, end, EndSize);
                const std::int64_t from =
                    std::max<std::int64_t>(0, APos - static_cast<std::int64_t>(Zip64EndSize + Zip64LocatorSize));
                const std::int64_t to = std::min(size, APos + static_cast<std::int64_t>(EndSize) + Get16(end + 20));
                record.resize(static_cast<std::size_t>(to - from));
                ReadAt(s, from, record.data(), record.size());
                ReadDirectoryAt(APos, record, from, ATail, known);
            }
            return true;
        } catch (const EZipException& x) {
            FFiles.clear();
            Comment.clear();
            if (AKnown != nullptr) *AKnown = known;
            if (known) refused = x.Message();
            if (AFinal && known) throw;
            if (!first) first = std::current_exception();
            return false;
        }
    };
    // The last record that starts before ABefore, ends its own directory
    // and holds together, read; -1 when there is none (among the records
    // tried): from the window back to the file's start (an update that
    // appended more than the window and was cut off leaves it further
    // back).
    std::vector<std::uint8_t> block;
    const auto earlier = [&](std::int64_t ABefore) -> std::int64_t {
        std::int64_t to = std::min(ABefore, size - static_cast<std::int64_t>(EndSize) + 1);
        while (to > 0 && tried < MaxEndRecordsTried) {
            const std::uint8_t* bytes = tail.data();
            std::int64_t bytesStart = tailStart, from = tailStart;
            if (to <= tailStart) {
                // The record's 22 bytes may reach past the block's start.
                from = std::max<std::int64_t>(0, to - static_cast<std::int64_t>(Chunk));
                block.resize(static_cast<std::size_t>(to + static_cast<std::int64_t>(EndSize) - 1 - from));
                ReadAt(s, from, block.data(), block.size());
                bytes = block.data();
                bytesStart = from;
            }
            for (std::int64_t at = to; at > from && tried < MaxEndRecordsTried;) {
                const auto* p = static_cast<const std::uint8_t*>(
                    memrchr(bytes + (from - bytesStart), SigEnd & 0xFF, static_cast<std::size_t>(at - from)));
                if (p == nullptr) break;
                at = bytesStart + (p - bytes);
                if (Get32(p) == SigEnd && EndsItsDirectory(p, at, bytes) && readAt(at, false)) return at;
            }
            to = from;
        }
        return -1;
    };
    // The last whole record, where other readers take it.
    std::int64_t last = -1;
    {
        const auto* p = static_cast<const std::uint8_t*>(tail.data());
        for (std::size_t n = tail.size() - EndSize + 1; n > 0;) {
            const auto* q = static_cast<const std::uint8_t*>(memrchr(p, SigEnd & 0xFF, n));
            if (q == nullptr) break;
            if (Get32(q) == SigEnd) {
                last = tailStart + (q - p);
                break;
            }
            n = static_cast<std::size_t>(q - p);
        }
    }
    if (last >= 0) {
        const std::uint8_t* r = tail.data() + (last - tailStart);
        const bool endsTheFile = last + static_cast<std::int64_t>(EndSize) + Get16(r + 20) >= size;
        if (!EndsItsDirectory(r, last, tail.data())) {
            const std::int64_t before = earlier(last);
            if (before >= 0 && FArchiveEnd <= last) {
                const std::int64_t firstEnd = FArchiveEnd;
                bool known = false;
                std::string refusal;
                if (readAt(last, false, &known)) {
                    if (FArchiveStart == firstEnd) {
                        FUpdateRefusal = Format("it is an archive appended to another one, which ends at byte %d, "
                                                "and zip readers differ on which of the two they read",
                                                firstEnd);
                        return;
                    }
                    // Archives put together with others or with other bytes
                    // between read as the last, as other readers read them
                    // (one without members, which any bytes may hold, gives
                    // way to the one before it).
                    if (!FFiles.empty() && !InsideCutOffUpdate(s, firstEnd, FArchiveStart)) {
                        FUpdateRefusal = Format("it lies behind another archive, which ends at byte %d, with %d "
                                                "bytes between, and zip readers differ on which they read",
                                                firstEnd, FArchiveStart - firstEnd);
                        return;
                    }
                    if (!FFiles.empty())
                        refusal = Format("behind its end (byte %d) lies another archive, of %d members from byte "
                                         "%d, which other zip readers read in its place (an archive appended to "
                                         "it, or an update cut off while it stored an archive)",
                                         firstEnd, static_cast<std::int64_t>(FFiles.size()), FArchiveStart);
                } else if (known) {
                    refusal = Format("behind its end (byte %d) lies another archive, which other zip readers may "
                                     "read in its place (%s)",
                                     firstEnd, refused);
                }
                if (readAt(before, false)) {
                    FUpdateRefusal = std::move(refusal);
                    return;
                }
            }
            if (readAt(last, endsTheFile)) return;
            if (before >= 0 && readAt(before, false)) return;
        } else if (readAt(last, endsTheFile) || earlier(last) >= 0) {
            return;
        }
    } else if (earlier(size) >= 0) {
        return;
    }
    if (first) std::rethrow_exception(first);
    Corrupt("no end of central directory record");
}

void TZipFile::ReadDirectoryAt(std::int64_t endPos, const std::vector<std::uint8_t>& bytes, std::int64_t bytesStart,
                               std::vector<std::uint8_t>* ATail, bool& AKnown) {
    FFiles.clear();
    Comment.clear();
    TStream& s = *FStream;
    const std::int64_t size = s.Size();
    const std::uint8_t* e = bytes.data() + (endPos - bytesStart);
    std::uint32_t disk = Get16(e + 4), cdDisk = Get16(e + 6);
    std::uint64_t entriesHere = Get16(e + 8), entries = Get16(e + 10);
    std::uint64_t cdSize = Get32(e + 12), cdOffset = Get32(e + 16);
    const std::uint16_t commentLength = Get16(e + 20);
    // The directory ends right before the record, or, in the zip64 form,
    // before the zip64 end record and its locator that lie there (the zip64
    // record then gives the directory; its writers put no extensible data
    // in it). A locator's signature with no zip64 record before it is bytes
    // of the directory (a name's or a field's).
    std::int64_t dirEnd = endPos;
    bool zip64 = false;
    if (endPos - static_cast<std::int64_t>(Zip64EndSize + Zip64LocatorSize) >= bytesStart &&
        Get32(e - Zip64LocatorSize) == SigZip64Locator && Get32(e - Zip64LocatorSize - Zip64EndSize) == SigZip64End &&
        Get64(e - Zip64LocatorSize - Zip64EndSize + 4) == Zip64EndSize - 12) {
        const std::uint8_t* locator = e - Zip64LocatorSize;
        const std::uint8_t* z = locator - Zip64EndSize;
        zip64 = true;
        dirEnd = endPos - static_cast<std::int64_t>(Zip64EndSize + Zip64LocatorSize);
        if (Get32(locator + 4) != 0 || Get32(locator + 16) > 1) disk = 1;
        disk = std::max(disk, Get32(z + 16));
        cdDisk = Get32(z + 20);
        entriesHere = Get64(z + 24);
        entries = Get64(z + 32);
        cdSize = Get64(z + 40);
        cdOffset = Get64(z + 48);
    }
    std::vector<std::uint8_t> cd;
    // The members that give values as all ones, with the values of their
    // zip64 fields (uncompressed, packed, offset).
    std::vector<std::pair<std::size_t, std::array<std::uint64_t, 3>>> wide;
    std::int64_t dirStart = 0, before = 0;
    // Reads the directory the values give; a zip64 record that does not
    // give one that holds together gives way to the end record's own
    // values.
    const auto readDirectory = [&] {
        FFiles.clear();
        // The directory lies right before its end; an offset below its
        // place leaves bytes before the archive, which the members' offsets
        // do not count.
        if (cdSize > static_cast<std::uint64_t>(dirEnd) || cdOffset > static_cast<std::uint64_t>(dirEnd) - cdSize)
            Corrupt("central directory outside the archive");
        dirStart = dirEnd - static_cast<std::int64_t>(cdSize);
        before = dirStart - static_cast<std::int64_t>(cdOffset);
        if (entries > cdSize / CentralSize) Corrupt("central directory too small");
        // With room for what follows the directory when that is kept.
        cd.clear();
        cd.reserve(static_cast<std::size_t>(ATail != nullptr ? size - dirStart : static_cast<std::int64_t>(cdSize)));
        cd.resize(static_cast<std::size_t>(cdSize));
        ReadAt(s, dirStart, cd.data(), cd.size());
        const std::uint8_t* const records = cd.data();
        const std::size_t recordsSize = cd.size();
        std::size_t p = 0;
        wide.clear();
        FFiles.reserve(static_cast<std::size_t>(entries));
        for (std::uint64_t i = 0; i < entries; ++i) {
            if (p + CentralSize > recordsSize || Get32(records + p) != SigCentral) Corrupt("bad central directory record");
            const std::uint8_t* c = records + p;
            TZipHeader h;
            h.MadeByVersion = Get16(c + 4);
            h.RequiredVersion = Get16(c + 6);
            h.Flag = Get16(c + 8);
            h.CompressionMethod = Get16(c + 10);
            h.ModifiedDateTime = Get32(c + 12);
            h.CRC32 = Get32(c + 16);
            h.CompressedSize = Get32(c + 20);
            h.UncompressedSize = Get32(c + 24);
            h.FileNameLength = Get16(c + 28);
            h.ExtraFieldLength = Get16(c + 30);
            h.FileCommentLength = Get16(c + 32);
            h.DiskNumberStart = Get16(c + 34);
            h.InternalAttributes = Get16(c + 36);
            h.ExternalAttributes = Get32(c + 38);
            h.LocalHeaderOffset = Get32(c + 42);
            const std::size_t variable =
                static_cast<std::size_t>(h.FileNameLength) + h.ExtraFieldLength + h.FileCommentLength;
            if (p + CentralSize + variable > recordsSize) Corrupt("central directory record runs past the directory");
            const char* v = reinterpret_cast<const char*>(c + CentralSize);
            h.FileName.assign(v, h.FileNameLength);
            h.ExtraField.assign(v + h.FileNameLength, h.ExtraFieldLength);
            h.FileComment.assign(v + h.FileNameLength + h.ExtraFieldLength, h.FileCommentLength);
            // The values a record gives as all ones, taken from its zip64
            // field.
            if (h.UncompressedSize == 0xFFFFFFFFu || h.CompressedSize == 0xFFFFFFFFu ||
                h.LocalHeaderOffset == 0xFFFFFFFFu) {
                std::array<std::uint64_t, 3> w = {h.UncompressedSize, h.CompressedSize, h.LocalHeaderOffset};
                Zip64Values(h, w.data());
                wide.emplace_back(FFiles.size(), w);
            }
            FFiles.push_back(std::move(h));
            p += CentralSize + variable;
        }
        if (p != recordsSize) Corrupt("central directory holds bytes past its records");
    };
    try {
        readDirectory();
    } catch (const EZipException&) {
        if (!zip64) throw;
        zip64 = false;
        dirEnd = endPos;
        disk = Get16(e + 4);
        cdDisk = Get16(e + 6);
        entriesHere = Get16(e + 8);
        entries = Get16(e + 10);
        cdSize = Get32(e + 12);
        cdOffset = Get32(e + 16);
        readDirectory();
    }
    // A directory that holds together: what follows refuses it.
    AKnown = true;
    const char* form = zip64 ? "zip64 archive" : "zip archive";
    if (disk != 0 || cdDisk != 0 || entriesHere != entries)
        throw EZipException(Format("multi-part zip archives are not supported (this %s's end record gives disk %d "
                                   "of its directory, or part of its members on this disk)",
                                   form, static_cast<std::int64_t>(std::max(disk, cdDisk))));
    if (dirStart > MaxOffset)
        throw EZipException(Format("%s larger than 4 GiB: its directory starts at byte %d (4 GiB and more are not "
                                   "supported)",
                                   form, dirStart));
    for (std::size_t i = 0, k = 0; i < FFiles.size(); ++i) {
        TZipHeader& h = FFiles[i];
        std::int64_t offset = h.LocalHeaderOffset;
        if (k < wide.size() && wide[k].first == i) {
            const std::array<std::uint64_t, 3>& w = wide[k++].second;
            if (w[0] >= 0xFFFFFFFFu || w[1] >= 0xFFFFFFFFu)
                throw EZipException(Format("member \"%s\" of the %s is 4 GiB or larger (%d bytes, %d packed), which "
                                           "is not supported",
                                           h.FileName, form, static_cast<std::int64_t>(std::min<std::uint64_t>(w[0], INT64_MAX)),
                                           static_cast<std::int64_t>(std::min<std::uint64_t>(w[1], INT64_MAX))));
            if (w[2] > static_cast<std::uint64_t>(dirStart))
                Corrupt(Format("member \"%s\" lies outside the data", h.FileName));
            h.UncompressedSize = static_cast<std::uint32_t>(w[0]);
            h.CompressedSize = static_cast<std::uint32_t>(w[1]);
            offset = static_cast<std::int64_t>(w[2]);
        }
        const std::int64_t at = offset + before;
        if (at + static_cast<std::int64_t>(LocalSize) + h.CompressedSize > dirStart)
            Corrupt(Format("member \"%s\" lies outside the data", h.FileName));
        h.LocalHeaderOffset = static_cast<std::uint32_t>(at);
    }
    CheckNoOverlap(FFiles);
    const std::int64_t available = static_cast<std::int64_t>(bytes.size()) - (endPos - bytesStart) - static_cast<std::int64_t>(EndSize);
    Comment.assign(reinterpret_cast<const char*>(e + EndSize),
                   static_cast<std::size_t>(std::min<std::int64_t>(commentLength, std::max<std::int64_t>(0, available))));
    FEndOfData = dirStart;
    FArchiveStart = before;
    FArchiveEnd = std::min(size, endPos + static_cast<std::int64_t>(EndSize) + commentLength);
    if (ATail != nullptr) {
        // The bytes from the directory's end to the stream's (the zip64
        // records, the end record and anything behind it), mostly in the
        // bytes read at the end already.
        if (dirEnd >= bytesStart && bytesStart + static_cast<std::int64_t>(bytes.size()) == size) {
            cd.insert(cd.end(), bytes.begin() + (dirEnd - bytesStart), bytes.end());
        } else {
            const std::size_t have = cd.size();
            cd.resize(have + static_cast<std::size_t>(size - dirEnd));
            ReadAt(s, dirEnd, cd.data() + have, cd.size() - have);
        }
        *ATail = std::move(cd);
    }
}

void TZipFile::Close() {
    if (FMode == TZipMode::zmClosed) {
        FOwnedStream.reset();
        FStream = nullptr;
        return;
    }
    const TZipMode mode = FMode;
    FMode = TZipMode::zmClosed;
    try {
        // An update that changed nothing leaves the archive's bytes alone.
        if (mode == TZipMode::zmWrite ||
            (mode == TZipMode::zmReadWrite && (FModified || Comment != FOpenedComment)))
            WriteCentralDirectory();
        if (mode == TZipMode::zmAppend) WriteAppendedEnd();
        if (auto* file = dynamic_cast<TAtomicFileStream*>(FOwnedStream.get())) file->Commit();
    } catch (...) {
        if (mode == TZipMode::zmReadWrite) Restore();
        if (mode == TZipMode::zmAppend) CutAppended();
        Unindex();
        FFiles.clear();
        ForgetSaved();
        FOwnedStream.reset();
        FStream = nullptr;
        throw;
    }
    Unindex();
    FFiles.clear();
    ForgetSaved();
    FOwnedStream.reset();
    FStream = nullptr;
}

void TZipFile::Rollback() noexcept {
    if (FMode == TZipMode::zmReadWrite) Restore();
    if (FMode == TZipMode::zmAppend) CutAppended();
    FMode = TZipMode::zmClosed;
    Unindex();
    FFiles.clear();
    ForgetSaved();
    FOwnedStream.reset();
    FStream = nullptr;
}

void TZipFile::CutAppended() noexcept {
    if (FStream == nullptr) return;
    try {
        FStream->SetSize(FAppendFrom);
    } catch (...) {
        // What was appended lies past the end record: the stream still
        // reads as it did.
    }
}

void TZipFile::SaveOpened(std::vector<std::uint8_t> ATail) {
    FSavedEnd = FEndOfData;
    FSavedTail = std::move(ATail);
    FSavedCount = -1;
}

void TZipFile::SaveRemoval() {
    FSavedEnd = FEndOfData;
    std::vector<std::uint8_t>().swap(FSavedTail);
    FSavedCount = static_cast<std::int64_t>(FFiles.size());
    FSavedComment = Comment;
}

void TZipFile::ForgetSaved() noexcept {
    FSavedEnd = -1;
    std::vector<std::uint8_t>().swap(FSavedTail);
    FSavedCount = -1;
    FSavedComment.clear();
}

void TZipFile::Restore() noexcept {
    if (FSavedEnd < 0 || FStream == nullptr) return;
    try {
        // The directory after a removal is made now, from the members that
        // were there then (only appended to since), before anything is cut.
        std::vector<std::uint8_t> made;
        if (FSavedCount >= 0)
            made = DirectoryBytes(FFiles.data(), std::min(static_cast<std::size_t>(FSavedCount), FFiles.size()),
                                  FSavedEnd, FSavedComment);
        const std::vector<std::uint8_t>& tail = FSavedCount >= 0 ? made : FSavedTail;
        TStream& s = *FStream;
        // Cut first: on a full disk that gives back the room the new members
        // took, which the old directory fitted in before.
        s.SetSize(FSavedEnd);
        s.SetPosition(FSavedEnd);
        if (!tail.empty()) s.WriteBuffer(tail.data(), static_cast<std::int64_t>(tail.size()));
    } catch (...) {
        // The error that led here is the one reported.
    }
}

namespace {

std::vector<std::uint8_t> DirectoryBytes(const TZipHeader* AFiles, std::size_t ACount, std::int64_t AEndOfData,
                                         const std::string& AComment) {
    std::int64_t records = 0;
    for (std::size_t i = 0; i < ACount; ++i) records += RecordSize(AFiles[i]);
    CheckPlainForm(ACount, records, AEndOfData, AComment.size());
    const std::size_t bytes = static_cast<std::size_t>(records) + EndSize + AComment.size();
    std::vector<std::uint8_t> cd;
    cd.reserve(bytes);
    for (std::size_t i = 0; i < ACount; ++i) {
        const TZipHeader& h = AFiles[i];
        std::uint8_t c[CentralSize];
        Put32(c, SigCentral);
        Put16(c + 4, h.MadeByVersion);
        Put16(c + 6, h.RequiredVersion);
        Put16(c + 8, h.Flag);
        Put16(c + 10, h.CompressionMethod);
        Put32(c + 12, h.ModifiedDateTime);
        Put32(c + 16, h.CRC32);
        Put32(c + 20, h.CompressedSize);
        Put32(c + 24, h.UncompressedSize);
        Put16(c + 28, static_cast<std::uint16_t>(h.FileName.size()));
        Put16(c + 30, static_cast<std::uint16_t>(h.ExtraField.size()));
        Put16(c + 32, static_cast<std::uint16_t>(h.FileComment.size()));
        Put16(c + 34, h.DiskNumberStart);
        Put16(c + 36, h.InternalAttributes);
        Put32(c + 38, h.ExternalAttributes);
        Put32(c + 42, h.LocalHeaderOffset);
        cd.insert(cd.end(), c, c + CentralSize);
        cd.insert(cd.end(), h.FileName.begin(), h.FileName.end());
        cd.insert(cd.end(), h.ExtraField.begin(), h.ExtraField.end());
        cd.insert(cd.end(), h.FileComment.begin(), h.FileComment.end());
    }
    std::uint8_t e[EndSize];
    Put32(e, SigEnd);
    Put16(e + 4, 0);
    Put16(e + 6, 0);
    Put16(e + 8, static_cast<std::uint16_t>(ACount));
    Put16(e + 10, static_cast<std::uint16_t>(ACount));
    Put32(e + 12, static_cast<std::uint32_t>(cd.size()));
    Put32(e + 16, static_cast<std::uint32_t>(AEndOfData));
    Put16(e + 20, static_cast<std::uint16_t>(AComment.size()));
    cd.insert(cd.end(), e, e + EndSize);
    cd.insert(cd.end(), AComment.begin(), AComment.end());
    return cd;
}

}  // namespace

void TZipFile::WriteCentralDirectory() {
    TStream& s = *FStream;
    // An archive without members is its end record alone: other readers
    // refuse an empty directory that does not start the file.
    if (FFiles.empty()) FEndOfData = 0;
    const std::vector<std::uint8_t> directory = DirectoryBytes(FFiles.data(), FFiles.size(), FEndOfData, Comment);
    const std::size_t own = EndSize + Comment.size();
    CheckEndRecord(directory.data() + (directory.size() - own), own);
    s.SetPosition(FEndOfData);
    s.WriteBuffer(directory.data(), static_cast<std::int64_t>(directory.size()));
    // Nothing of an older, longer directory may stay behind.
    s.SetSize(s.Position());
}

std::int64_t TZipFile::DirectorySize(const std::vector<TZipHeader>& files, const std::string& comment) {
    std::int64_t bytes = static_cast<std::int64_t>(EndSize + comment.size());
    for (const TZipHeader& h : files)
        bytes += static_cast<std::int64_t>(CentralSize + h.FileName.size() + h.ExtraField.size() + h.FileComment.size());
    return bytes;
}

void TZipFile::WriteAppendedEnd() {
    TStream& s = *FStream;
    // The end record and the comment go in one write that lies within one
    // sector where they fit in one: the directory starts late enough for
    // that.
    const std::int64_t endRecord = static_cast<std::int64_t>(EndSize + Comment.size());
    const std::int64_t records = DirectorySize(FFiles, Comment) - endRecord;
    std::int64_t start = FEndOfData;
    const std::int64_t inSector = (start + records) % SectorSize;
    if (endRecord <= SectorSize && inSector + endRecord > SectorSize) start += SectorSize - inSector;
    const std::vector<std::uint8_t> directory = DirectoryBytes(FFiles.data(), FFiles.size(), start, Comment);
    CheckEndRecord(directory.data() + records, static_cast<std::size_t>(endRecord));
    // Nothing of a removal's room stays behind the end record.
    if (s.Size() > FEndOfData) s.SetSize(FEndOfData);
    s.SetPosition(FEndOfData);
    const std::vector<std::uint8_t> gap(static_cast<std::size_t>(start - FEndOfData), 0);
    if (!gap.empty()) s.WriteBuffer(gap.data(), static_cast<std::int64_t>(gap.size()));
    s.WriteBuffer(directory.data(), records);
    SyncToDisk(s);
    s.WriteBuffer(directory.data() + records, endRecord);
    SyncToDisk(s);
}

std::vector<std::string> TZipFile::FileNames() const {
    std::vector<std::string> names;
    names.reserve(FFiles.size());
    for (const auto& h : FFiles) names.push_back(h.FileName);
    return names;
}

const TZipHeader& TZipFile::FileInfo(int index) const {
    if (index < 0 || index >= FileCount()) throw EListError(Format("List index out of bounds (%d)", index));
    return FFiles[static_cast<std::size_t>(index)];
}

namespace {
std::string AsciiLowerText(std::string_view AText) {
    std::string r(AText);
    for (char& c : r) c = AsciiLower(c);
    return r;
}
}  // namespace

void TZipFile::Unindex() noexcept {
    FRecords = -1;
    std::vector<int>().swap(FByName);
    FScans = 0;
    if (!FIndexed) return;
    FIndexed = false;
    FIndex.clear();
}

std::vector<int> TZipFile::IndicesUnder(std::string_view prefix) const {
    if (FByName.size() != FFiles.size()) {
        FByName.resize(FFiles.size());
        for (std::size_t i = 0; i < FByName.size(); ++i) FByName[i] = static_cast<int>(i);
        std::sort(FByName.begin(), FByName.end(),
                  [&](int a, int b) { return FFiles[static_cast<std::size_t>(a)].FileName < FFiles[static_cast<std::size_t>(b)].FileName; });
    }
    const auto first = std::lower_bound(FByName.begin(), FByName.end(), prefix, [&](int a, std::string_view p) {
        return std::string_view(FFiles[static_cast<std::size_t>(a)].FileName) < p;
    });
    std::vector<int> found;
    for (auto it = first; it != FByName.end(); ++it) {
        const std::string& name = FFiles[static_cast<std::size_t>(*it)].FileName;
        if (name.compare(0, prefix.size(), prefix) != 0) break;
        found.push_back(*it);
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The member at AIndex joins a table that is made.
void TZipFile::Indexed(std::size_t AIndex) const {
    std::vector<int>().swap(FByName);
    if (!FIndexed) return;
    try {
        FIndex[AsciiLowerText(FFiles[AIndex].FileName)].push_back(static_cast<int>(AIndex));
    } catch (...) {
        FIndexed = false;
        FIndex.clear();
        throw;
    }
}

const std::vector<int>& TZipFile::IndicesOf(std::string_view name) const {
    static const std::vector<int> none;
    if (!FIndexed && FScans < ScansBeforeTable) {
        ++FScans;
        FScanned.clear();
        for (std::size_t i = 0; i < FFiles.size(); ++i)
            if (SameAsciiText(FFiles[i].FileName, name)) FScanned.push_back(static_cast<int>(i));
        return FScanned;
    }
    if (!FIndexed) {
        FIndex.clear();
        FIndex.reserve(FFiles.size());
        try {
            for (std::size_t i = 0; i < FFiles.size(); ++i)
                FIndex[AsciiLowerText(FFiles[i].FileName)].push_back(static_cast<int>(i));
        } catch (...) {
            FIndex.clear();
            throw;
        }
        FIndexed = true;
    }
    const auto found = FIndex.find(AsciiLowerText(name));
    return found != FIndex.end() ? found->second : none;
}

int TZipFile::IndexOf(std::string_view name) const {
    if (!FIndexed && FScans < ScansBeforeTable) {
        ++FScans;
        for (std::size_t i = 0; i < FFiles.size(); ++i)
            if (SameAsciiText(FFiles[i].FileName, name)) return static_cast<int>(i);
        return -1;
    }
    const std::vector<int>& found = IndicesOf(name);
    return found.empty() ? -1 : found.front();
}

std::int64_t TZipFile::DataOffset(const TZipHeader& h, TZipHeader* localHeader) {
    std::uint8_t l[LocalSize];
    const std::int64_t at = h.LocalHeaderOffset;
    if (at + static_cast<std::int64_t>(LocalSize) > FEndOfData) Corrupt(Format("member \"%s\" lies outside the data", h.FileName));
    ReadAt(*FStream, at, l, LocalSize);
    if (Get32(l) != SigLocal) Corrupt(Format("no local header for member \"%s\"", h.FileName));
    const std::uint16_t nameLength = Get16(l + 26), extraLength = Get16(l + 28);
    const std::int64_t data = at + static_cast<std::int64_t>(LocalSize) + nameLength + extraLength;
    if (data + static_cast<std::int64_t>(h.CompressedSize) > FEndOfData)
        Corrupt(Format("member \"%s\" runs past the data", h.FileName));
    if (localHeader) {
        TZipHeader& lh = *localHeader;
        lh = TZipHeader{};
        lh.RequiredVersion = Get16(l + 4);
        lh.Flag = Get16(l + 6);
        lh.CompressionMethod = Get16(l + 8);
        lh.ModifiedDateTime = Get32(l + 10);
        lh.CRC32 = Get32(l + 14);
        lh.CompressedSize = Get32(l + 18);
        lh.UncompressedSize = Get32(l + 22);
        lh.FileNameLength = nameLength;
        lh.ExtraFieldLength = extraLength;
        lh.LocalHeaderOffset = h.LocalHeaderOffset;
        std::string variable(static_cast<std::size_t>(nameLength) + extraLength, '\0');
        if (!variable.empty()) ReadAt(*FStream, at + static_cast<std::int64_t>(LocalSize), variable.data(), variable.size());
        lh.FileName = variable.substr(0, nameLength);
        lh.ExtraField = variable.substr(nameLength);
        // Sizes and CRC written after the data: the directory has them.
        if (lh.Flag & 0x08) {
            lh.CRC32 = h.CRC32;
            lh.CompressedSize = h.CompressedSize;
            lh.UncompressedSize = h.UncompressedSize;
        }
    }
    return data;
}

void TZipFile::Read(int index, TStream& dest, TZipHeader* localHeader) {
    CheckOpen();
    ReadMember(index, &dest, nullptr, localHeader);
}

void TZipFile::ReadMember(int index, TStream* dest, std::uint8_t* into, TZipHeader* localHeader) {
    const TZipHeader h = FileInfo(index);
    if (h.Flag & 0x01) throw EZipException(Format("member \"%s\" is encrypted", h.FileName));
    const std::int64_t data = DataOffset(h, localHeader);
    TStream& s = *FStream;
    const std::int64_t size = h.UncompressedSize;
    std::uint32_t crc = crc32(0, nullptr, 0);
    std::int64_t left = h.CompressedSize;
    std::int64_t produced = 0;
    s.SetPosition(data);
    auto readInto = [&](std::uint8_t* to, std::size_t n) {
        if (s.Read(to, static_cast<std::int64_t>(n)) != static_cast<std::int64_t>(n)) Corrupt("unexpected end of data");
    };
    // Input goes through a buffer of its own, except stored bytes read into
    // memory, which go straight to their place.
    std::vector<std::uint8_t> in;
    if (into == nullptr || h.CompressionMethod != static_cast<std::uint16_t>(TZipCompression::zcStored))
        in.resize(std::min<std::size_t>(Chunk, std::max<std::uint32_t>(h.CompressedSize, 1)));
    if (h.CompressionMethod == static_cast<std::uint16_t>(TZipCompression::zcStored)) {
        if (h.CompressedSize != h.UncompressedSize) Corrupt(Format("sizes of stored member \"%s\" differ", h.FileName));
        while (left > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(Chunk)));
            std::uint8_t* to = into ? into + produced : in.data();
            readInto(to, n);
            crc = crc32(crc, to, static_cast<uInt>(n));
            if (dest) dest->WriteBuffer(to, static_cast<std::int64_t>(n));
            left -= static_cast<std::int64_t>(n);
            produced += static_cast<std::int64_t>(n);
        }
    } else if (h.CompressionMethod == static_cast<std::uint16_t>(TZipCompression::zcDeflate)) {
        TInflater inf;
        // Into memory the output goes straight into its place, and a spare
        // byte past the end catches data beyond the directory's size; into a
        // stream through a buffer of at most that size too.
        std::vector<std::uint8_t> out(
            into ? 1 : static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(Chunk), size + 1)));
        int rc = Z_OK;
        while (rc != Z_STREAM_END) {
            if (inf.Z.avail_in == 0) {
                if (left == 0) Corrupt(Format("deflated data of member \"%s\" ends early", h.FileName));
                const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(in.size())));
                readInto(in.data(), n);
                left -= static_cast<std::int64_t>(n);
                inf.Z.next_in = in.data();
                inf.Z.avail_in = static_cast<uInt>(n);
            }
            std::uint8_t* to = out.data();
            std::size_t room = out.size();
            if (into != nullptr && produced < size) {
                to = into + produced;
                room = static_cast<std::size_t>(std::min<std::int64_t>(size - produced, std::int64_t(1) << 30));
            }
            inf.Z.next_out = to;
            inf.Z.avail_out = static_cast<uInt>(room);
            rc = inflate(&inf.Z, Z_NO_FLUSH);
            if (rc != Z_OK && rc != Z_STREAM_END)
                Corrupt(Format("deflated data of member \"%s\" is invalid", h.FileName));
            const std::size_t n = room - inf.Z.avail_out;
            produced += static_cast<std::int64_t>(n);
            if (produced > size) Corrupt(Format("member \"%s\" is larger than its directory says", h.FileName));
            crc = crc32(crc, to, static_cast<uInt>(n));
            if (dest && n > 0) dest->WriteBuffer(to, static_cast<std::int64_t>(n));
        }
    } else {
        throw EZipException(Format("compression method %d of member \"%s\" is not supported",
                                   static_cast<int>(h.CompressionMethod), h.FileName));
    }
    if (produced != size) Corrupt(Format("member \"%s\" is smaller than its directory says", h.FileName));
    if (crc != h.CRC32) Corrupt(Format("CRC mismatch in member \"%s\"", h.FileName));
}

void TZipFile::Read(std::string_view name, TStream& dest, TZipHeader* localHeader) {
    CheckOpen();
    const int i = IndexOf(name);
    if (i < 0) throw EZipFileNotFoundException(Format("File \"%s\" not found in zip archive", name));
    Read(i, dest, localHeader);
}

std::vector<std::uint8_t> TZipFile::Read(int index) {
    CheckOpen();
    const TZipHeader& h = FileInfo(index);
    if (h.Flag & 0x01) throw EZipException(Format("member \"%s\" is encrypted", h.FileName));
    if (h.UncompressedSize > ZipMaxMemoryEntry)
        throw EZipException(Format("member \"%s\" of %d bytes is larger than ZipMaxMemoryEntry (%d bytes), the "
                                   "limit for members read into memory",
                                   h.FileName, static_cast<std::int64_t>(h.UncompressedSize), ZipMaxMemoryEntry));
    // Deflate shrinks data at most about 1032 : 1; a larger claim is a lie.
    const std::int64_t plausible = static_cast<std::int64_t>(h.CompressedSize) * 1032 + 1024;
    if (h.UncompressedSize > plausible) Corrupt(Format("member \"%s\" claims an implausible size", h.FileName));
    // One buffer of the size the directory gives (which the data must then
    // fill exactly), read into in place.
    std::vector<std::uint8_t> out(h.UncompressedSize);
    ReadMember(index, nullptr, out.data(), nullptr);
    return out;
}

std::vector<std::uint8_t> TZipFile::Read(std::string_view name) {
    CheckOpen();
    const int i = IndexOf(name);
    if (i < 0) throw EZipFileNotFoundException(Format("File \"%s\" not found in zip archive", name));
    return Read(i);
}

void TZipFile::CheckNewMember(const std::string& archiveFileName, TZipCompression compression) const {
    CheckWritable();
    if (archiveFileName.empty()) throw EZipException("invalid zip member name");
    if (archiveFileName.size() > MaxNameLength)
        throw EZipException(Format("zip member name too long (%d bytes, at most %d, which every zip reader keeps "
                                   "whole)",
                                   static_cast<std::int64_t>(archiveFileName.size()),
                                   static_cast<std::int64_t>(MaxNameLength)));
    if (compression != TZipCompression::zcStored && compression != TZipCompression::zcDeflate)
        throw EZipException(Format("compression method %d is not supported", static_cast<int>(compression)));
}

void TZipFile::AddMember(const std::string& archiveFileName, TZipCompression compression, std::int64_t AKnownTotal,
                         std::int64_t AKnownPacked, const std::function<TMemberSizes(TStream&)>& writeData) {
    CheckNewMember(archiveFileName, compression);
    TStream& s = *FStream;
    TZipHeader h;
    h.MadeByVersion = MadeByUnix;
    h.RequiredVersion = 20;
    h.Flag = IsAscii(archiveFileName) ? 0 : 0x0800;  // names in UTF-8
    h.CompressionMethod = static_cast<std::uint16_t>(compression);
    h.ModifiedDateTime = DosNow();
    h.ExternalAttributes = archiveFileName.back() == '/' ? FolderAttributes : FileAttributes;
    h.FileName = archiveFileName;
    h.FileNameLength = static_cast<std::uint16_t>(archiveFileName.size());
    h.LocalHeaderOffset = static_cast<std::uint32_t>(FEndOfData);

    // The archive the member leaves must be one the plain form holds: asked
    // before its first byte (with the sizes known then), and again of the
    // sizes written, which, when they pass, take the member out again.
    if (FRecords < 0) {
        FRecords = 0;
        for (const TZipHeader& f : FFiles) FRecords += RecordSize(f);
    }
    const std::int64_t record = RecordSize(h);
    const std::int64_t local = static_cast<std::int64_t>(LocalSize + archiveFileName.size());
    const auto check = [&](std::int64_t ATotal, std::int64_t APacked) {
        if (ATotal >= MaxOffset || APacked >= MaxOffset)
            throw EZipException(Format("zip member \"%s\" of %d bytes (%d packed) is 4 GiB or larger (zip64 is not "
                                       "supported)",
                                       archiveFileName, ATotal, APacked));
        CheckPlainForm(FFiles.size() + 1, FRecords + record, FEndOfData + local + APacked, Comment.size());
    };
    check(std::max<std::int64_t>(AKnownTotal, 0), std::max<std::int64_t>(AKnownPacked, 0));

    std::uint8_t l[LocalSize];
    auto fillLocal = [&] {
        Put32(l, SigLocal);
        Put16(l + 4, h.RequiredVersion);
        Put16(l + 6, h.Flag);
        Put16(l + 8, h.CompressionMethod);
        Put32(l + 10, h.ModifiedDateTime);
        Put32(l + 14, h.CRC32);
        Put32(l + 18, h.CompressedSize);
        Put32(l + 22, h.UncompressedSize);
        Put16(l + 26, h.FileNameLength);
        Put16(l + 28, 0);
    };
    fillLocal();
    const std::int64_t sizeBefore = s.Size();
    const bool wasModified = FModified;
    FModified = true;
    std::int64_t end = 0;
    try {
        s.SetPosition(FEndOfData);
        s.WriteBuffer(l, LocalSize);
        s.WriteBuffer(archiveFileName.data(), static_cast<std::int64_t>(archiveFileName.size()));
        const TMemberSizes sizes = writeData(s);
        end = s.Position();
        check(sizes.Total, std::max(sizes.Packed, end - FEndOfData - local));
        h.CRC32 = sizes.CRC32;
        h.CompressedSize = static_cast<std::uint32_t>(sizes.Packed);
        h.UncompressedSize = static_cast<std::uint32_t>(sizes.Total);
        fillLocal();
        s.SetPosition(FEndOfData);
        s.WriteBuffer(l, LocalSize);
        s.SetPosition(end);
    } catch (...) {
        UndoMember(wasModified, sizeBefore);
        throw;
    }
    FEndOfData = end;
    FFiles.push_back(std::move(h));
    FRecords += record;
    Indexed(FFiles.size() - 1);
}

void TZipFile::UndoMember(bool AWasModified, std::int64_t ASizeBefore) noexcept {
    try {
        // An update that had changed nothing gets its directory back, as it
        // was opened; otherwise closing writes the directory over what the
        // member left.
        if (FMode == TZipMode::zmReadWrite && !AWasModified) {
            Restore();
            FModified = false;
            return;
        }
        if (FStream->Size() > ASizeBefore) FStream->SetSize(ASizeBefore);
    } catch (...) {
        // The error that led here is the one reported.
    }
}

void TZipFile::Add(TStream& data, const std::string& archiveFileName, TZipCompression compression) {
    // The bytes of a memory stream are deflated where they lie, at once.
    if (typeid(data) == typeid(TMemoryStream) || typeid(data) == typeid(TBytesStream)) {
        auto& memory = static_cast<TMemoryStream&>(data);
        const std::int64_t from = std::min(memory.Position(), memory.Size());
        Add(memory.Memory() + from, static_cast<std::size_t>(memory.Size() - from), archiveFileName, compression);
        memory.SetPosition(memory.Size());
        return;
    }
    AddMember(archiveFileName, compression, -1, -1, [&](TStream& s) {
        std::vector<std::uint8_t> in(Chunk);
        std::uint32_t crc = crc32(0, nullptr, 0);
        std::int64_t total = 0, packed = 0;
        if (compression == TZipCompression::zcStored) {
            for (;;) {
                const std::int64_t n = data.Read(in.data(), static_cast<std::int64_t>(in.size()));
                if (n <= 0) break;
                crc = crc32(crc, in.data(), static_cast<uInt>(n));
                s.WriteBuffer(in.data(), n);
                total += n;
                if (total > MaxOffset) throw EZipException("zip member larger than 4 GiB (zip64 is not supported)");
            }
            packed = total;
        } else {
            TDeflater def;
            std::vector<std::uint8_t> out(Chunk);
            bool finished = false;
            while (!finished) {
                const std::int64_t n = data.Read(in.data(), static_cast<std::int64_t>(in.size()));
                const int flush = n <= 0 ? Z_FINISH : Z_NO_FLUSH;
                if (n > 0) {
                    crc = crc32(crc, in.data(), static_cast<uInt>(n));
                    total += n;
                    if (total > MaxOffset)
                        throw EZipException("zip member larger than 4 GiB (zip64 is not supported)");
                }
                def.Z.next_in = in.data();
                def.Z.avail_in = static_cast<uInt>(n > 0 ? n : 0);
                do {
                    def.Z.next_out = out.data();
                    def.Z.avail_out = static_cast<uInt>(out.size());
                    const int rc = deflate(&def.Z, flush);
                    if (rc == Z_STREAM_ERROR) throw EZipException("zlib deflate failed");
                    const std::size_t produced = out.size() - def.Z.avail_out;
                    if (produced > 0) s.WriteBuffer(out.data(), static_cast<std::int64_t>(produced));
                    packed += static_cast<std::int64_t>(produced);
                    if (rc == Z_STREAM_END) finished = true;
                } while (def.Z.avail_out == 0);
            }
        }
        return TMemberSizes{crc, total, packed};
    });
}

void TZipFile::Add(const void* data, std::size_t size, const std::string& archiveFileName,
                   TZipCompression compression) {
    CheckNewMember(archiveFileName, compression);
    if (size >= static_cast<std::size_t>(MaxOffset))
        throw EZipException(Format("zip member \"%s\" of %d bytes is 4 GiB or larger (zip64 is not supported)",
                                   archiveFileName, static_cast<std::int64_t>(size)));
    static const std::uint8_t none = 0;
    const auto* bytes = data != nullptr ? static_cast<const std::uint8_t*>(data) : &none;
    const auto total = static_cast<std::int64_t>(size);
    if (compression == TZipCompression::zcStored) {
        AddMember(archiveFileName, compression, total, total, [&](TStream& s) {
            const auto crc = static_cast<std::uint32_t>(libdeflate_crc32(0, bytes, size));
            WriteInSteps(s, bytes, size);
            return TMemberSizes{crc, total, total};
        });
        return;
    }
    // Deflated whole before anything is written (so that the archive it
    // leaves is known), by a faster deflater than zlib's streams: at its
    // usual level, or at its fastest for a large member, where the search
    // for longer matches would cost seconds for a few per cent.
    const int level = size > FastDeflateFrom ? 1 : 6;
    std::unique_ptr<libdeflate_compressor, void (*)(libdeflate_compressor*)> deflater(
        libdeflate_alloc_compressor(level), &libdeflate_free_compressor);
    if (!deflater) throw EZipException("zlib deflate could not start");
    const std::size_t bound = libdeflate_deflate_compress_bound(deflater.get(), size);
    std::unique_ptr<std::uint8_t, decltype(&std::free)> out(static_cast<std::uint8_t*>(std::malloc(bound)),
                                                              &std::free);
    if (!out) throw std::bad_alloc();
    const std::size_t packed = libdeflate_deflate_compress(deflater.get(), bytes, size, out.get(), bound);
    if (packed == 0) throw EZipException("zlib deflate failed");
    deflater.reset();
    const auto crc = static_cast<std::uint32_t>(libdeflate_crc32(0, bytes, size));
    AddMember(archiveFileName, compression, total, static_cast<std::int64_t>(packed), [&](TStream& s) {
        WriteInSteps(s, out.get(), packed);
        return TMemberSizes{crc, total, static_cast<std::int64_t>(packed)};
    });
}

void TZipFile::Add(const std::vector<std::uint8_t>& data, const std::string& archiveFileName, TZipCompression compression) {
    Add(data.data(), data.size(), archiveFileName, compression);
}

void TZipFile::AddFile(const std::string& fileName, const std::string& archiveFileName, TZipCompression compression) {
    TFileStream f(fileName, fmOpenRead | fmShareDenyWrite);
    Add(f, archiveFileName.empty() ? std::filesystem::path(fileName).filename().string() : archiveFileName, compression);
}

std::int64_t TZipFile::DescriptorLength(const TZipHeader& h, bool AZip64, std::int64_t AAt, std::int64_t ANext) {
    // Its signature is optional; its sizes take 8 bytes each in a member
    // whose local header has a zip64 field, 4 in others. Where the sizes it
    // holds tell otherwise (they are the directory's in one form only),
    // they decide.
    std::uint8_t d[24] = {};
    const std::int64_t room = std::clamp<std::int64_t>(ANext - AAt, 0, sizeof d);
    if (room > 0) ReadAt(*FStream, AAt, d, static_cast<std::size_t>(room));
    const std::int64_t signature = Get32(d) == SigDescriptor ? 4 : 0;
    const std::uint8_t* sizes = d + signature + 4;
    const bool narrow = Get32(sizes) == h.CompressedSize && Get32(sizes + 4) == h.UncompressedSize;
    const bool wide = signature + 20 <= room && Get64(sizes) == h.CompressedSize && Get64(sizes + 8) == h.UncompressedSize;
    return signature + 4 + ((AZip64 ? wide || !narrow : wide && !narrow) ? 16 : 8);
}

std::int64_t TZipFile::MemberLength(const TZipHeader& h, std::int64_t next) {
    const std::int64_t from = h.LocalHeaderOffset;
    std::int64_t end =
        from + static_cast<std::int64_t>(LocalSize + h.FileName.size() + h.ExtraField.size()) + h.CompressedSize;
    if ((h.Flag & 0x08) != 0 || end != next) {
        TZipHeader local;
        end = DataOffset(h, (h.Flag & 0x08) != 0 ? &local : nullptr) + h.CompressedSize;
        if (h.Flag & 0x08) end += DescriptorLength(h, HasExtraBlock(local.ExtraField, Zip64Field), end, next);
    }
    if (from >= next || end > next) Corrupt(Format("member \"%s\" runs into the next one", h.FileName));
    return end - from;
}

void TZipFile::CopyMembers(TZipFile& source, const std::vector<int>& indices) {
    CheckWritable();
    source.CheckOpen();
    if (&source == this) throw EZipException("zip archive cannot copy members from itself");
    const std::vector<TZipHeader>& files = source.FFiles;
    std::vector<bool> wanted(files.size(), false);
    std::vector<int> listed;
    listed.reserve(indices.size());
    for (const int i : indices) {
        if (i < 0 || i >= source.FileCount()) throw EListError(Format("List index out of bounds (%d)", i));
        if (!wanted[static_cast<std::size_t>(i)]) listed.push_back(i);
        wanted[static_cast<std::size_t>(i)] = true;
    }
    if (listed.empty()) return;

    // The source's members by their place. A member's own bytes are its
    // local header, its data and, when its sizes follow the data, their
    // record; they end before the next member (or the end of data). A member
    // that ends right where the next begins, by its directory record, needs
    // no look at its local header.
    TStream& in = *source.FStream;
    const std::int64_t sourceEnd = source.FEndOfData;
    // By place: each member's offset and position in one number.
    std::vector<std::size_t> order;
    {
        std::vector<std::uint64_t> byPlace;
        byPlace.reserve(files.size());
        for (std::size_t i = 0; i < files.size(); ++i)
            byPlace.push_back((static_cast<std::uint64_t>(files[i].LocalHeaderOffset) << 32) | i);
        std::sort(byPlace.begin(), byPlace.end());
        order.reserve(files.size());
        for (const std::uint64_t p : byPlace) order.push_back(static_cast<std::size_t>(p & 0xFFFFFFFFu));
    }
    std::vector<std::int64_t> length(files.size(), 0);
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        if (!wanted[i]) continue;
        const std::int64_t next = k + 1 < order.size() ? files[order[k + 1]].LocalHeaderOffset : sourceEnd;
        length[i] = source.MemberLength(files[i], next);
    }

    // Members wanted one after another that lie back to back go as one
    // block: by the system between two files, else in 1 MiB steps.
    TStream& out = *FStream;
    std::vector<std::int64_t> placed(files.size(), -1);
    std::int64_t to = FEndOfData;
    for (const std::size_t i : order)
        if (wanted[i]) {
            placed[i] = to;
            to += length[i];
        }
    // The archive the copies leave must be one the plain form holds.
    {
        if (FRecords < 0) {
            FRecords = 0;
            for (const TZipHeader& f : FFiles) FRecords += RecordSize(f);
        }
        std::int64_t records = FRecords;
        for (const int i : listed) records += RecordSize(files[static_cast<std::size_t>(i)]);
        CheckPlainForm(FFiles.size() + listed.size(), records, to, Comment.size());
    }
    const TFileHandleOf inFile(in, false), outFile(out, true);
    const int inHandle = inFile.Handle(), outHandle = outFile.Handle();
    bool byTheSystem = inHandle >= 0 && outHandle >= 0;
    std::vector<std::uint8_t> buffer;
    const auto copy = [&](std::int64_t AFrom, std::int64_t ATo, std::int64_t AAt) {
        if (byTheSystem) {
            const std::int64_t done = SystemCopy(inHandle, outHandle, AFrom, AAt, ATo - AFrom, out);
            if (done == ATo - AFrom) return;
            byTheSystem = false;
            AFrom += done;
            AAt += done;
        }
        if (buffer.empty())
            buffer.resize(static_cast<std::size_t>(std::min<std::int64_t>(ATo - AFrom, StreamCopyBufferSize)));
        out.SetPosition(AAt);
        for (std::int64_t from = AFrom; from < ATo;) {
            const std::int64_t n = std::min<std::int64_t>(ATo - from, static_cast<std::int64_t>(buffer.size()));
            in.SetPosition(from);
            in.ReadBuffer(buffer.data(), n);
            out.WriteBuffer(buffer.data(), n);
            from += n;
        }
    };
    FModified = true;
    std::int64_t runFrom = -1, runTo = -1, runAt = -1;
    for (const std::size_t i : order) {
        if (!wanted[i]) continue;
        const std::int64_t from = files[i].LocalHeaderOffset;
        if (from == runTo) {
            runTo += length[i];
            continue;
        }
        if (runFrom >= 0) copy(runFrom, runTo, runAt);
        runFrom = from;
        runTo = from + length[i];
        runAt = placed[i];
    }
    copy(runFrom, runTo, runAt);
    out.SetPosition(to);
    FEndOfData = to;
    for (const int i : listed) {
        TZipHeader h = files[static_cast<std::size_t>(i)];
        h.LocalHeaderOffset = static_cast<std::uint32_t>(placed[static_cast<std::size_t>(i)]);
        FFiles.push_back(std::move(h));
        Indexed(FFiles.size() - 1);
    }
    FRecords = -1;
}

void TZipFile::Extract(int index, const std::string& path, bool createSubdirs) {
    CheckOpen();
    const TZipHeader& h = FileInfo(index);
    std::string name = h.FileName;
    std::replace(name.begin(), name.end(), '\\', '/');
    const bool isFolder = !name.empty() && name.back() == '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        std::string part = name.substr(start, slash - start);
        if (part == "..") throw EZipException(Format("unsafe member name in zip archive: %s", h.FileName));
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        start = slash + 1;
    }
    if (!name.empty() && name[0] == '/') throw EZipException(Format("unsafe member name in zip archive: %s", h.FileName));
    if (name.size() >= 2 && name[1] == ':') throw EZipException(Format("unsafe member name in zip archive: %s", h.FileName));
    if (parts.empty()) return;
    std::filesystem::path target = path.empty() ? std::filesystem::path(".") : std::filesystem::path(path);
    if (createSubdirs) {
        for (const auto& p : parts) target /= p;
    } else {
        if (isFolder) return;
        target /= parts.back();
    }
    if (isFolder) {
        std::filesystem::create_directories(target);
        return;
    }
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path());
    // An existing file is replaced whole or, when that fails, kept.
    TAtomicFileStream out(target.string());
    Read(index, out);
    out.Commit();
}

void TZipFile::Extract(std::string_view name, const std::string& path, bool createSubdirs) {
    CheckOpen();
    const int i = IndexOf(name);
    if (i < 0) throw EZipFileNotFoundException(Format("File \"%s\" not found in zip archive", name));
    Extract(i, path, createSubdirs);
}

void TZipFile::ExtractAll(const std::string& path) {
    CheckOpen();
    for (int i = 0; i < FileCount(); ++i) Extract(i, path, true);
}

bool TZipFile::IsValid(const std::string& fileName) {
    try {
        TZipFile z;
        z.Open(fileName, TZipMode::zmRead);
        return true;
    } catch (const Exception&) {
        return false;
    }
}

void TZipFile::CheckMovable() const {
    if (FMode == TZipMode::zmAppend)
        for (const TZipHeader& h : FFiles)
            if (h.LocalHeaderOffset < FAppendFrom)
                throw EZipException("zip archive opened for appending cannot move the members it held");
}

void ZipFileDelete(TZipFile& zip, std::string_view name) {
    if (zip.Mode() != TZipMode::zmReadWrite && zip.Mode() != TZipMode::zmWrite && zip.Mode() != TZipMode::zmAppend)
        throw EZipException("zip archive is not open for reading and writing");
    zip.CheckMovable();
    const int index = zip.IndexOf(name);
    if (index < 0) return;
    auto& files = zip.FileInfos();
    const std::int64_t start = files[static_cast<std::size_t>(index)].LocalHeaderOffset;
    const std::int64_t endOfData = zip.EndOfData();
    // Where the next member starts, and the bytes of the directory left.
    std::int64_t next = endOfData, records = 0;
    for (const auto& h : files) {
        if (h.LocalHeaderOffset > start && h.LocalHeaderOffset < next) next = h.LocalHeaderOffset;
        records += static_cast<std::int64_t>(CentralSize + h.FileName.size() + h.ExtraField.size() + h.FileComment.size());
    }
    if (start >= next || next > endOfData) throw EZipException("damaged zip archive: member offsets out of order");
    const std::int64_t gap = next - start;
    const TZipHeader& gone = files[static_cast<std::size_t>(index)];
    records -= static_cast<std::int64_t>(CentralSize + gone.FileName.size() + gone.ExtraField.size() + gone.FileComment.size());
    // Refused before anything moves when the plain form cannot hold what it
    // leaves (an archive read in the zip64 form for its count of members),
    // or when the end record it leaves would not be the one other readers
    // take.
    CheckPlainForm(files.size() - 1, records, endOfData - gap, zip.Comment.size());
    CheckEndRecord(files.size() - 1, records, endOfData - gap, zip.Comment);
    zip.FModified = true;
    files.erase(files.begin() + index);
    for (auto& h : files)
        if (h.LocalHeaderOffset > start) h.LocalHeaderOffset = static_cast<std::uint32_t>(h.LocalHeaderOffset - gap);
    // The later members move down in 1 MiB steps; the target lies below the
    // source, so a forward copy never overwrites bytes still to be moved.
    TStream& s = *zip.Stream();
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(endOfData - next, StreamCopyBufferSize)));
    std::int64_t from = next, to = start;
    while (from < endOfData) {
        const std::int64_t n = std::min<std::int64_t>(endOfData - from, static_cast<std::int64_t>(buffer.size()));
        s.SetPosition(from);
        s.ReadBuffer(buffer.data(), n);
        s.SetPosition(to);
        s.WriteBuffer(buffer.data(), n);
        from += n;
        to += n;
    }
    s.SetSize(to);
    zip.SetEndOfData(to);
    // The old directory is gone with the cut: a failed update now falls back
    // to the archive without the member.
    zip.SaveRemoval();
}

void ZipFileDelete(TZipFile& zip, std::vector<int> indices) {
    if (zip.Mode() != TZipMode::zmReadWrite && zip.Mode() != TZipMode::zmWrite && zip.Mode() != TZipMode::zmAppend)
        throw EZipException("zip archive is not open for reading and writing");
    zip.CheckMovable();
    auto& files = zip.FileInfos();
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    if (indices.empty()) return;
    if (indices.front() < 0 || indices.back() >= zip.FileCount())
        throw EListError(Format("List index out of bounds (%d)", indices.front() < 0 ? indices.front() : indices.back()));
    std::vector<bool> removed(files.size(), false);
    for (const int i : indices) removed[static_cast<std::size_t>(i)] = true;

    // The members by their place in the archive; each runs to the next one,
    // the last to the end of data.
    const std::int64_t endOfData = zip.EndOfData();
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return files[a].LocalHeaderOffset < files[b].LocalHeaderOffset; });
    struct TSpan {
        std::int64_t From, To, Down;
    };
    std::vector<TSpan> spans(files.size());
    std::int64_t gone = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::size_t i = order[k];
        const std::int64_t from = files[i].LocalHeaderOffset;
        const std::int64_t to = k + 1 < order.size() ? files[order[k + 1]].LocalHeaderOffset : endOfData;
        if (from >= to || to > endOfData) throw EZipException("damaged zip archive: member offsets out of order");
        spans[i] = {from, to, gone};
        if (removed[i]) gone += to - from;
    }
    std::vector<TZipHeader> kept;
    kept.reserve(files.size() - indices.size());
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!removed[i]) {
            kept.push_back(files[i]);
            kept.back().LocalHeaderOffset = static_cast<std::uint32_t>(spans[i].From - spans[i].Down);
        }
    const std::int64_t newEnd = endOfData - gone;

    // Refused before anything moves when the end record it leaves would not
    // be the one other readers take; else room for closing first.
    const std::vector<std::uint8_t> directory = DirectoryBytes(kept.data(), kept.size(), newEnd, zip.Comment);
    const std::size_t own = EndSize + zip.Comment.size();
    CheckEndRecord(directory.data() + (directory.size() - own), own);
    zip.FModified = true;
    TStream& s = *zip.Stream();
    const std::int64_t needed = newEnd + static_cast<std::int64_t>(directory.size());
    if (s.Size() < needed) {
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(std::min<std::int64_t>(needed - s.Size(), StreamCopyBufferSize)));
        s.SetPosition(s.Size());
        for (std::int64_t left = needed - s.Size(); left > 0;) {
            const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(zeros.size()));
            s.WriteBuffer(zeros.data(), n);
            left -= n;
        }
    }

    // Each run of members that stay between two removed ones moves down by
    // what was removed below it, in 1 MiB steps; the target lies below the
    // source.
    std::vector<std::uint8_t> buffer;
    const auto move = [&](std::int64_t AFrom, std::int64_t ATo, std::int64_t ADown) {
        if (ADown == 0 || AFrom >= ATo) return;
        if (buffer.empty())
            buffer.resize(static_cast<std::size_t>(std::min<std::int64_t>(endOfData - AFrom, StreamCopyBufferSize)));
        for (std::int64_t from = AFrom; from < ATo;) {
            const std::int64_t n = std::min<std::int64_t>(ATo - from, static_cast<std::int64_t>(buffer.size()));
            s.SetPosition(from);
            s.ReadBuffer(buffer.data(), n);
            s.SetPosition(from - ADown);
            s.WriteBuffer(buffer.data(), n);
            from += n;
        }
    };
    std::int64_t runFrom = 0, runTo = 0, runDown = 0;
    for (const std::size_t i : order) {
        const TSpan& span = spans[i];
        if (removed[i]) continue;
        if (span.Down == runDown && span.From == runTo) {
            runTo = span.To;
            continue;
        }
        move(runFrom, runTo, runDown);
        runFrom = span.From;
        runTo = span.To;
        runDown = span.Down;
    }
    move(runFrom, runTo, runDown);
    files = std::move(kept);
    zip.SetEndOfData(newEnd);
    zip.SaveRemoval();
}

void ZipFileCompact(TZipFile& zip) {
    if (zip.Mode() != TZipMode::zmReadWrite && zip.Mode() != TZipMode::zmWrite && zip.Mode() != TZipMode::zmAppend)
        throw EZipException("zip archive is not open for reading and writing");
    zip.CheckMovable();
    auto& files = zip.FileInfos();
    const std::int64_t endOfData = zip.EndOfData();
    std::vector<std::size_t> order(files.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return files[a].LocalHeaderOffset < files[b].LocalHeaderOffset; });
    // Each member's own bytes, as CopyMembers takes them; they end before
    // the next member (or the end of data).
    TStream& s = *zip.Stream();
    std::vector<std::int64_t> length(files.size(), 0);
    std::int64_t newEnd = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        const std::int64_t next = k + 1 < order.size() ? files[order[k + 1]].LocalHeaderOffset : endOfData;
        length[order[k]] = zip.MemberLength(files[order[k]], next);
        newEnd += length[order[k]];
    }
    std::vector<TZipHeader> moved = files;
    {
        std::int64_t at = 0;
        for (const std::size_t i : order) {
            moved[i].LocalHeaderOffset = static_cast<std::uint32_t>(at);
            at += length[i];
        }
    }

    // Refused before anything moves when its end record would not be the
    // one other readers take.
    const std::vector<std::uint8_t> directory = DirectoryBytes(moved.data(), moved.size(), newEnd, zip.Comment);
    const std::int64_t needed = newEnd + static_cast<std::int64_t>(directory.size());
    const std::size_t own = EndSize + zip.Comment.size();
    CheckEndRecord(directory.data() + (directory.size() - own), own);

    // Room for closing first, while nothing has moved.
    if (s.Size() < needed) {
        const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(std::min<std::int64_t>(needed - s.Size(), StreamCopyBufferSize)));
        s.SetPosition(s.Size());
        for (std::int64_t left = needed - s.Size(); left > 0;) {
            const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(zeros.size()));
            s.WriteBuffer(zeros.data(), n);
            left -= n;
        }
    }

    // Each run of members that lie back to back moves down as one block;
    // the target lies below the source. In memory the block moves where it
    // lies, elsewhere in 1 MiB steps.
    zip.FModified = true;
    auto* memory = dynamic_cast<TMemoryStream*>(&s);
    std::vector<std::uint8_t> buffer;
    const auto move = [&](std::int64_t AFrom, std::int64_t ATo, std::int64_t AAt) {
        if (AFrom == AAt || AFrom >= ATo) return;
        if (memory != nullptr) {
            std::memmove(memory->Memory() + AAt, memory->Memory() + AFrom, static_cast<std::size_t>(ATo - AFrom));
            return;
        }
        if (buffer.empty()) buffer.resize(static_cast<std::size_t>(StreamCopyBufferSize));
        for (std::int64_t from = AFrom; from < ATo;) {
            const std::int64_t n = std::min<std::int64_t>(ATo - from, static_cast<std::int64_t>(buffer.size()));
            s.SetPosition(from);
            s.ReadBuffer(buffer.data(), n);
            s.SetPosition(AAt + (from - AFrom));
            s.WriteBuffer(buffer.data(), n);
            from += n;
        }
    };
    std::int64_t runFrom = 0, runTo = 0, runAt = 0;
    for (const std::size_t i : order) {
        const std::int64_t from = files[i].LocalHeaderOffset;
        if (from == runTo && runTo - runFrom == moved[i].LocalHeaderOffset - runAt) {
            runTo += length[i];
            continue;
        }
        move(runFrom, runTo, runAt);
        runFrom = from;
        runTo = from + length[i];
        runAt = moved[i].LocalHeaderOffset;
    }
    move(runFrom, runTo, runAt);
    files = std::move(moved);
    zip.SetEndOfData(newEnd);
    zip.SaveRemoval();
}

}  // namespace Fw
