#pragma once
// Zip archives (PKWARE format; archives and members up to 4 GiB): stored
// and deflated members, read, added, extracted and listed; the central
// directory is written after the members' data when an archive opened for
// writing is closed. Archives in the zip64 form are read (and updated,
// written back in the plain form) when every size and offset fits 32 bits;
// larger ones raise EZipException saying so.
//
// Every size and offset read from an archive is checked against the archive
// before it is used, and members may not overlap; a damaged archive raises
// EZipException.
//
// An archive is read by the end record other zip readers take: the last
// whole one in the file's last 64 KiB (one in the archive's comment
// included), with its directory right before it (or before its zip64 end
// record and locator); bytes before the archive (a program it was appended
// to) belong to no member. Where that record does not hold together, the
// last one before it that does and ends its own directory is read; so is
// the archive that a last record not ending its own directory lies behind
// (after that archive's end record and comment) when the archive that record
// gives lies inside the members an update appended there, as an update cut
// off before its end record leaves it. Archives put together (one after
// another, or with other bytes between) read as the last one, as other
// readers read them. Such files are not updated where the other readers may
// read them otherwise or an update would lose what they read
// (UpdateRefusal). No archive is written whose end record or comment holds
// another end record's signature (EZipException, the archive kept as it
// was).
//
// Every update asks of the archive it will leave, before it writes or moves
// a byte, whether the plain form holds it (at most 65,535 members, its
// directory ending below 4 GiB, members below 4 GiB, a comment of at most
// 65,535 bytes); one that does not is refused (EZipException) and the
// archive kept as it was. Names of members added are at most 4,095 bytes
// (unzip cuts longer ones short). Members are written as made by Unix,
// regular files of mode 0644 (folders, named with a final "/", 0755), their
// names flagged UTF-8 when they are not ASCII.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Streams.h"

namespace Fw {

FW_DECLARE_EXCEPTION(EZipException, Exception)
// A member looked up by name is not in the archive.
FW_DECLARE_EXCEPTION(EZipFileNotFoundException, EZipException)

// zmAppend: an update that writes only after the stream's last byte (see
// TZipFile::Open).
enum class TZipMode { zmClosed, zmRead, zmReadWrite, zmWrite, zmAppend };

// Compression methods (the values are the method numbers of the format).
enum class TZipCompression : std::uint16_t { zcStored = 0, zcDeflate = 8 };

// A member header: the central directory record (or, from Read, the local
// header) with its name, extra field and comment.
struct TZipHeader {
    std::uint16_t MadeByVersion = 0;
    std::uint16_t RequiredVersion = 0;
    std::uint16_t Flag = 0;
    std::uint16_t CompressionMethod = 0;
    std::uint32_t ModifiedDateTime = 0;  // MS-DOS date (high word) and time
    std::uint32_t CRC32 = 0;
    std::uint32_t CompressedSize = 0;
    std::uint32_t UncompressedSize = 0;
    std::uint16_t FileNameLength = 0;
    std::uint16_t ExtraFieldLength = 0;
    std::uint16_t FileCommentLength = 0;
    std::uint16_t DiskNumberStart = 0;
    std::uint16_t InternalAttributes = 0;
    std::uint32_t ExternalAttributes = 0;
    std::uint32_t LocalHeaderOffset = 0;
    std::string FileName;
    std::string ExtraField;
    std::string FileComment;
};

// Largest member Read gives back as a byte vector (read in one buffer of the
// member's size).
inline constexpr std::int64_t ZipMaxMemoryEntry = std::int64_t(1) << 31;

class TZipFile {
public:
    TZipFile();
    TZipFile(const TZipFile&) = delete;
    TZipFile& operator=(const TZipFile&) = delete;
    // Closes the archive (writing its directory when it was open for writing).
    ~TZipFile();

    // zmRead opens an existing file read-only; zmReadWrite opens an existing
    // file, or creates it, and updates it in place; zmWrite writes a new file
    // that replaces one of the name when the archive is closed (a failed
    // write keeps the old file).
    //
    // An update whose directory cannot be written when it is closed (a full
    // disk, or a comment that holds an end record's signature) puts the
    // archive back as it stood when it was opened, or after the last member
    // removed from it, before the error travels on: the members added since
    // are dropped, the others stay readable. An update of an archive that
    // changed nothing (no member added or removed, the comment as it was)
    // writes nothing when it is closed.
    //
    // zmAppend changes no byte the stream holds: members added go after its
    // last byte, and its directory starts empty and is the caller's to fill
    // (FileInfos) with the members it is to list, those already in the
    // stream among them. Closing writes that directory after the members
    // added, then, on its own, the end record that makes it the archive's,
    // each flushed to the disk when the stream is a file: the end record is
    // the one write that changes what the stream reads as, and it lies
    // within one disk sector. Until it lands, the stream ends with what it
    // held and bytes no directory names (so it reads as it did, as long as
    // they stay within the 64 KiB where readers look for the end record:
    // AppendedSize). Rollback, or a Close that fails, cuts the stream back to
    // its length at opening.
    void Open(const std::string& fileName, TZipMode mode);
    // Works on the stream (not owned) from position 0. zmWrite empties it; an
    // empty stream opened for reading and writing is an archive without
    // members.
    void Open(TStream& stream, TZipMode mode);
    void Close();
    // Closes the archive without what was done to it since it was opened
    // for reading and writing, or since its last removed member: the
    // members added since go, and the archive's bytes are those it had then
    // (the state a Close that cannot write the directory falls back to). A
    // new archive (zmWrite) is dropped without touching its file; one opened
    // for reading is closed.
    void Rollback() noexcept;

    TZipMode Mode() const noexcept { return FMode; }
    int FileCount() const noexcept { return static_cast<int>(FFiles.size()); }
    std::vector<std::string> FileNames() const;
    const TZipHeader& FileInfo(int index) const;
    // The member headers in directory order (ZipFileDelete edits them).
    // Taking them for editing drops the table of names, which the next
    // look-up makes again.
    std::vector<TZipHeader>& FileInfos() noexcept {
        Unindex();
        return FFiles;
    }
    const std::vector<TZipHeader>& FileInfos() const noexcept { return FFiles; }
    // The first member whose name equals name, ASCII letters compared
    // without case; -1 when there is none. The first few look-ups after a
    // change scan the members; the next ones go through a table of the
    // names, made then (members added after it join it).
    int IndexOf(std::string_view name) const;
    // Every member of that name (ASCII letters compared without case), in
    // directory order; empty when there is none. Valid until the archive
    // changes or the next look-up by name.
    const std::vector<int>& IndicesOf(std::string_view name) const;
    // The members whose names start with prefix (bytes compared as they
    // are), in directory order.
    std::vector<int> IndicesUnder(std::string_view prefix) const;

    // A member's bytes, decompressed and checked against its CRC.
    std::vector<std::uint8_t> Read(int index);
    std::vector<std::uint8_t> Read(std::string_view name);
    // Decompresses into dest at its position; localHeader, when given,
    // receives the member's local header.
    void Read(int index, TStream& dest, TZipHeader* localHeader = nullptr);
    void Read(std::string_view name, TStream& dest, TZipHeader* localHeader = nullptr);

    // Appends a member made of data's bytes from its position to its end. An
    // existing member of the same name stays (the archive then holds both).
    void Add(TStream& data, const std::string& archiveFileName,
             TZipCompression compression = TZipCompression::zcDeflate);
    void Add(const std::vector<std::uint8_t>& data, const std::string& archiveFileName,
             TZipCompression compression = TZipCompression::zcDeflate);
    // Appends copies of the source's members at these positions of its
    // directory (repeats count once), their bytes as they are (not inflated
    // again): each member's local header, data and, when its sizes follow
    // the data, their record (nothing of the bytes between members), members
    // that lie back to back in one block. Their headers join the directory
    // in the order given. The source stays open as it was; it may not be
    // this archive.
    void CopyMembers(TZipFile& source, const std::vector<int>& indices);
    // A member made of size bytes in memory (deflated at once).
    void Add(const void* data, std::size_t size, const std::string& archiveFileName,
             TZipCompression compression = TZipCompression::zcDeflate);
    // Appends a file from disk, under archiveFileName or its own name.
    void AddFile(const std::string& fileName, const std::string& archiveFileName = {},
                 TZipCompression compression = TZipCompression::zcDeflate);

    // Writes a member below path (the current folder when empty), in its
    // sub-folders when createSubdirs is set. Names that are absolute or
    // contain ".." are refused.
    void Extract(int index, const std::string& path = {}, bool createSubdirs = true);
    void Extract(std::string_view name, const std::string& path = {}, bool createSubdirs = true);
    void ExtractAll(const std::string& path = {});

    // The archive stream and the end of the members' data, where the
    // central directory is written on closing.
    TStream* Stream() noexcept { return FStream; }
    std::int64_t EndOfData() const noexcept { return FEndOfData; }
    void SetEndOfData(std::int64_t position) { FEndOfData = position; }
    // Of an archive read: where its end record and comment end (bytes after
    // it belong to no archive), and the bytes before it, which its offsets
    // do not count (a program it was appended to).
    std::int64_t ArchiveEnd() const noexcept { return FArchiveEnd; }
    std::int64_t ArchiveStart() const noexcept { return FArchiveStart; }
    // Of an archive read: why it may be read but not updated (empty when it
    // may be): another whole archive lies before it, or one lies behind its
    // end that other zip readers read in its place. Opening it for reading
    // and writing raises EZipException with that reason.
    const std::string& UpdateRefusal() const noexcept { return FUpdateRefusal; }
    // Of an archive opened with zmAppend: the bytes written after the
    // stream's end so far.
    std::int64_t AppendedSize() const noexcept { return FMode == TZipMode::zmAppend ? FEndOfData - FAppendFrom : 0; }
    // The bytes a directory of these members with this comment takes, its
    // end record included.
    static std::int64_t DirectorySize(const std::vector<TZipHeader>& files, const std::string& comment);

    // The archive comment (written on closing; one that holds an end
    // record's signature is refused).
    std::string Comment;

    // Whether a file opens as a zip archive.
    static bool IsValid(const std::string& fileName);

private:
    struct TMemberSizes {
        std::uint32_t CRC32;
        std::int64_t Total;   // bytes of data
        std::int64_t Packed;  // bytes written for them
    };
    // Appends a member: its local header, then the data that writeData
    // writes at the stream's position; the header is completed after.
    // AKnownTotal and AKnownPacked: the member's sizes when they are known
    // before it is written (-1 when not), checked against the limits of the
    // plain form first. A member that cannot be written whole (a limit, a
    // full disk) leaves the archive as it was.
    void AddMember(const std::string& archiveFileName, TZipCompression compression, std::int64_t AKnownTotal,
                   std::int64_t AKnownPacked, const std::function<TMemberSizes(TStream&)>& writeData);
    // A name and a method an added member may have, in an archive open for
    // writing.
    void CheckNewMember(const std::string& archiveFileName, TZipCompression compression) const;
    // Takes back what a member that failed wrote (an update that had changed
    // nothing gets its directory back).
    void UndoMember(bool AWasModified, std::int64_t ASizeBefore) noexcept;
    // With ATail, also the bytes from the directory's start to the end of
    // the archive.
    void ReadCentralDirectory(std::vector<std::uint8_t>* ATail = nullptr);
    // The directory of the end record at endPos, which lies in bytes (the
    // stream's bytes from bytesStart, the record's comment among them as
    // far as the stream holds it). AKnown is set once the directory holds
    // together, before anything of it is refused (zip64, members outside
    // the data).
    void ReadDirectoryAt(std::int64_t endPos, const std::vector<std::uint8_t>& bytes, std::int64_t bytesStart,
                         std::vector<std::uint8_t>* ATail, bool& AKnown);
    void CheckOpen() const;
    void CheckWritable() const;
    // Offset of a member's data after checking its local header.
    std::int64_t DataOffset(const TZipHeader& h, TZipHeader* localHeader);
    // The bytes of member h from its local header to the end of its data
    // (and its data descriptor), which must end by next (where the next
    // member or the end of data begins); a member that runs past it is
    // corrupt. One that ends right where the next begins, by its directory
    // record, needs no look at its local header.
    std::int64_t MemberLength(const TZipHeader& h, std::int64_t next);
    // The bytes of the record of member h's sizes that follow its data at
    // AAt (AZip64: its local header has a zip64 field), looked at no
    // further than ANext.
    std::int64_t DescriptorLength(const TZipHeader& h, bool AZip64, std::int64_t AAt, std::int64_t ANext);
    // A member's bytes, checked against its sizes and CRC, written to dest
    // or (when into is given) placed into its UncompressedSize bytes.
    void ReadMember(int index, TStream* dest, std::uint8_t* into, TZipHeader* localHeader);
    void WriteCentralDirectory();
    // zmAppend's close: the directory after the members added, flushed, then
    // the end record, flushed.
    void WriteAppendedEnd();
    // The state an update falls back to: the members' data ending at
    // FSavedEnd, followed, as the archive was opened, by its own bytes
    // FSavedTail (directory, end record and comment) or, after a removal
    // (FSavedCount not negative), by the directory of the first FSavedCount
    // members and the comment FSavedComment. That directory is made only
    // when it is needed: after a removal members are only appended until
    // the next removal saves again. Restore cuts the archive at FSavedEnd
    // and writes the tail again.
    void SaveOpened(std::vector<std::uint8_t> ATail);
    // zmAppend: the stream back to its length at opening.
    void CutAppended() noexcept;
    void SaveRemoval();
    void ForgetSaved() noexcept;
    void Restore() noexcept;
    // zmAppend moves only what it appended: refuses a removal otherwise.
    void CheckMovable() const;
    friend void ZipFileDelete(TZipFile& zip, std::string_view name);
    friend void ZipFileDelete(TZipFile& zip, std::vector<int> indices);
    friend void ZipFileCompact(TZipFile& zip);

    // The table of names (ASCII letters in lower case) to their members.
    void Unindex() noexcept;
    void Indexed(std::size_t AIndex) const;
    mutable std::unordered_map<std::string, std::vector<int>> FIndex;
    mutable bool FIndexed = false;
    // Look-ups that scanned the members since the table last went, and
    // what the last one found.
    mutable int FScans = 0;
    mutable std::vector<int> FScanned;
    // The members by name (bytes as they are), made at the first
    // IndicesUnder; dropped whenever a member joins or the table goes.
    mutable std::vector<int> FByName;
    // The bytes of the members' directory records (-1: to be counted again;
    // the table of names going drops it too).
    std::int64_t FRecords = -1;

    std::unique_ptr<TStream> FOwnedStream;
    TStream* FStream = nullptr;
    TZipMode FMode = TZipMode::zmClosed;
    std::vector<TZipHeader> FFiles;
    std::int64_t FEndOfData = 0;
    // Whether anything was written to the stream since it was opened, and
    // the comment it was opened with.
    bool FModified = false;
    std::string FOpenedComment;
    std::int64_t FArchiveStart = 0;
    std::int64_t FArchiveEnd = 0;
    std::string FUpdateRefusal;
    // zmAppend: the stream's length at opening.
    std::int64_t FAppendFrom = 0;
    std::int64_t FSavedEnd = -1;
    std::vector<std::uint8_t> FSavedTail;
    std::int64_t FSavedCount = -1;
    std::string FSavedComment;
};

// Removes the member of that name (the first match, ASCII case ignored) from
// an archive open for reading and writing (or for writing or appending, when
// every member its directory lists was written since it was opened): the
// later members' bytes move down over it, their offsets drop by as much, and
// the end of data follows; the directory is written when the archive is
// closed (or, when that fails, the archive is put back as it stood right
// after the removal). A name not in the archive changes nothing. A removal
// that leaves an archive the plain form cannot hold (more than 65,535
// members, of an archive read in the zip64 form), or after which the end
// record or the comment would hold another end record's signature, is
// refused before anything moves (EZipException).
void ZipFileDelete(TZipFile& zip, std::string_view name);

// Removes the members at these positions in the directory (in any order;
// repeats count once) in one pass: the members that stay move down once,
// each run of them between removed ones as one block, over all the gaps
// below it, and the offsets and the end of data follow. Before anything
// moves, the archive is made as long as closing it will need (the members
// that stay and their directory), so that closing asks the disk for no room
// the archive did not have; when it cannot be (a full disk), nothing is
// removed and the error travels on; nor when the end record or the comment
// would then hold another end record's signature (EZipException). The
// directory is written when the archive is closed, as after ZipFileDelete
// by name.
void ZipFileDelete(TZipFile& zip, std::vector<int> indices);

// Moves the members of an archive open for reading and writing down over
// the bytes none of them holds (the directories of earlier updates, members
// no directory lists any more, bytes before the first member or behind the
// end), in their order in the stream, so that they lie back to back from
// the stream's start; their offsets and the end of data follow, the
// directory keeps its order, and it is written when the archive is closed
// (or, when that fails, the archive is put back as it stood right after the
// move, as after a removal). A member's bytes are its local header, its
// data and, when its sizes follow the data, their record. Nothing moves
// when a member's bytes run into the next member's (EZipException), when
// its end record or comment would hold another end record's signature
// (EZipException), or when the stream cannot be made as long as closing
// needs.
void ZipFileCompact(TZipFile& zip);

}  // namespace Fw
