// The zip reader: any bytes open as an archive or fail cleanly; every member
// of an archive that opens reads or fails cleanly. When the first byte is
// even, its bits 1 and 2 copy the members into a new archive and append one
// after the archive's end (see below). When the first byte is
// odd the archive is opened for update instead (with its bit 1 set, its
// first member is removed first; a removal refused leaves the stream as it
// was), a member is added, and the result must
// open again and give the added member back. With bit 2 set as well, the
// stream has room for the added member but not for the directory behind it
// (a full disk): closing must fail, and the stream must hold the archive as
// it was opened (byte for byte) or as it stood after the removal. With bit
// 3 set instead of bit 2, the update is rolled back after the addition when
// bit 4 is set as well, and the stream must hold the archive as it was
// opened (or as it stood after the removal); else every other member (the
// first among them) is removed in one pass after the addition, and the
// archive must then open again with the other members, each that read
// before reading the same (or, when the removal fails, roll back as above).

#include <algorithm>
#include <string>

#include "framework/rtl/Streams.h"
#include "framework/rtl/Zip.h"
#include "fuzz/FuzzSupport.h"

namespace {

// A memory stream that takes no byte at or past Cap (when not negative),
// as a full disk: cutting it gives the room back (lifts the cap).
class TCappedStream : public Fw::TBytesStream {
public:
    using Fw::TBytesStream::TBytesStream;
    std::int64_t Cap = -1;
    std::int64_t Write(const void* buffer, std::int64_t count) override {
        if (Cap >= 0) count = std::max<std::int64_t>(0, std::min(count, Cap - FPosition));
        return count > 0 ? Fw::TBytesStream::Write(buffer, count) : 0;
    }
    void SetSize(std::int64_t newSize) override {
        if (newSize < Size()) Cap = -1;
        Fw::TBytesStream::SetSize(newSize);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool update = (data[0] & 1) != 0;
    TCappedStream stream(std::vector<std::uint8_t>(data + 1, data + size));
    Fw::TZipFile zip;
    try {
        zip.Open(stream, update ? Fw::TZipMode::zmReadWrite : Fw::TZipMode::zmRead);
    } catch (const Fw::Exception&) {
        return 0;
    }
    // Each member's bytes, when it reads and lies within its own span (up
    // to the next member, or the end of data): a removal moves that span.
    std::vector<std::vector<std::uint8_t>> read(static_cast<std::size_t>(zip.FileCount()));
    std::vector<bool> readable(read.size(), false);
    for (int i = 0; i < zip.FileCount(); ++i) {
        try {
            read[static_cast<std::size_t>(i)] = zip.Read(i);
            const Fw::TZipHeader& h = zip.FileInfo(i);
            std::int64_t spanEnd = zip.EndOfData();
            for (const Fw::TZipHeader& other : zip.FileInfos())
                if (other.LocalHeaderOffset > h.LocalHeaderOffset && other.LocalHeaderOffset < spanEnd)
                    spanEnd = other.LocalHeaderOffset;
            const std::uint8_t* local = data + 1 + h.LocalHeaderOffset;
            const std::int64_t end = static_cast<std::int64_t>(h.LocalHeaderOffset) + 30 + (local[26] | (local[27] << 8)) +
                                     (local[28] | (local[29] << 8)) + h.CompressedSize;
            readable[static_cast<std::size_t>(i)] = end <= spanEnd;
        } catch (const Fw::Exception&) {
        }
    }
    if (!update) {
        // Bit 1: every member copied as it is into a new archive, which must
        // open and read each member that read here the same. Bit 2: a
        // member appended after the stream's end under a directory of the
        // members there and it: the bytes there stay, and the archive must
        // open and read the same, the added member too.
        const std::vector<std::uint8_t> added{'a', 'd', 'd', 'e', 'd'};
        if ((data[0] & 2) != 0) {
            Fw::TBytesStream copy;
            try {
                Fw::TZipFile to;
                to.Open(copy, Fw::TZipMode::zmWrite);
                std::vector<int> all(static_cast<std::size_t>(zip.FileCount()));
                for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
                to.CopyMembers(zip, all);
                to.Close();
            } catch (const Fw::Exception&) {
                return 0;
            }
            copy.SetPosition(0);
            try {
                Fw::TZipFile again;
                again.Open(copy, Fw::TZipMode::zmRead);
                if (again.FileNames() != zip.FileNames()) TavolinFuzz::Fail("copied members came out under other names");
                for (int i = 0; i < again.FileCount(); ++i)
                    if (readable[static_cast<std::size_t>(i)] && again.Read(i) != read[static_cast<std::size_t>(i)])
                        TavolinFuzz::Fail("a copied member reads differently");
            } catch (const Fw::Exception& e) {
                TavolinFuzz::Fail("an archive of copied members does not read again", e.Message());
            }
        }
        if ((data[0] & 4) != 0 && zip.ArchiveEnd() == static_cast<std::int64_t>(size - 1)) {
            Fw::TBytesStream grown(std::vector<std::uint8_t>(data + 1, data + size));
            try {
                Fw::TZipFile appended;
                appended.Open(grown, Fw::TZipMode::zmAppend);
                appended.Add(added, "fuzz/added.txt");
                std::vector<Fw::TZipHeader> files = zip.FileInfos();
                files.push_back(appended.FileInfo(0));
                appended.FileInfos() = files;
                appended.Comment = zip.Comment;
                appended.Close();
            } catch (const Fw::Exception&) {
                return 0;
            }
            if (!std::equal(data + 1, data + size, grown.Bytes().begin()))
                TavolinFuzz::Fail("an update that appends changed a byte the archive held");
            grown.SetPosition(0);
            try {
                Fw::TZipFile again;
                again.Open(grown, Fw::TZipMode::zmRead);
                if (again.FileCount() != zip.FileCount() + 1) TavolinFuzz::Fail("an appended archive lost members");
                for (int i = 0; i < zip.FileCount(); ++i)
                    if (readable[static_cast<std::size_t>(i)] && again.Read(i) != read[static_cast<std::size_t>(i)])
                        TavolinFuzz::Fail("a member of an appended archive reads differently");
                if (again.Read(zip.FileCount()) != added) TavolinFuzz::Fail("the appended member reads differently");
            } catch (const Fw::Exception& e) {
                TavolinFuzz::Fail("an archive appended to does not read again", e.Message());
            }
        }
        if ((data[0] & 8) != 0) {
            // Compacted in place: it must open again with the same members,
            // each that read reading the same; one that cannot compact
            // (raises) is rolled back to its bytes as opened.
            const std::vector<std::uint8_t> opened(data + 1, data + size);
            Fw::TBytesStream packed(opened);
            try {
                Fw::TZipFile z;
                z.Open(packed, Fw::TZipMode::zmReadWrite);
                try {
                    Fw::ZipFileCompact(z);
                } catch (const Fw::Exception&) {
                    z.Rollback();
                    if (packed.Bytes() != opened) TavolinFuzz::Fail("a compaction that failed changed the archive");
                    return 0;
                }
                z.Close();
            } catch (const Fw::Exception&) {
                return 0;
            }
            if (packed.Size() > static_cast<std::int64_t>(size - 1) + 512)
                TavolinFuzz::Fail("a compacted archive grew");
            packed.SetPosition(0);
            try {
                Fw::TZipFile again;
                again.Open(packed, Fw::TZipMode::zmRead);
                if (again.FileNames() != zip.FileNames()) TavolinFuzz::Fail("compacted members came out under other names");
                for (int i = 0; i < again.FileCount(); ++i)
                    if (readable[static_cast<std::size_t>(i)] && again.Read(i) != read[static_cast<std::size_t>(i)])
                        TavolinFuzz::Fail("a compacted member reads differently");
            } catch (const Fw::Exception& e) {
                TavolinFuzz::Fail("a compacted archive does not read again", e.Message());
            }
        }
        return 0;
    }

    const std::vector<std::uint8_t> added{'a', 'd', 'd', 'e', 'd'};
    const bool full = (data[0] & 4) != 0;
    bool removed = false;
    try {
        if ((data[0] & 2) != 0 && zip.FileCount() > 0) {
            const std::string name = zip.FileInfo(0).FileName;
            Fw::ZipFileDelete(zip, name);
            removed = true;
        }
    } catch (const Fw::Exception&) {
        // Refused before anything moved.
        if (stream.Bytes() != std::vector<std::uint8_t>(data + 1, data + size))
            TavolinFuzz::Fail("a refused removal changed the archive");
        return 0;
    }
    if (!full && (data[0] & 8) != 0) {
        const std::vector<std::uint8_t> opened(data + 1, data + size);
        const auto checkRolledBack = [&] {
            if (!removed && stream.Bytes() != opened) TavolinFuzz::Fail("a rolled back update changed the archive");
        };
        // What stays: the odd members of the directory after the addition.
        std::vector<std::string> kept;
        std::vector<int> keptFrom;  // each one's place when the archive was opened, -1 for the added one
        try {
            zip.Add(added, "fuzz/added.txt");
        } catch (const Fw::Exception&) {
            return 0;
        }
        if ((data[0] & 16) != 0) {
            zip.Rollback();
            checkRolledBack();
            return 0;
        }
        try {
            std::vector<int> gone;
            for (int i = 0; i < zip.FileCount(); ++i) {
                if (i % 2 == 0) {
                    gone.push_back(i);
                    continue;
                }
                kept.push_back(zip.FileInfo(i).FileName);
                keptFrom.push_back(i == zip.FileCount() - 1 ? -1 : i + (removed ? 1 : 0));
            }
            Fw::ZipFileDelete(zip, gone);
        } catch (const Fw::Exception&) {
            zip.Rollback();
            checkRolledBack();
            return 0;
        }
        try {
            zip.Close();
        } catch (const Fw::Exception&) {
            return 0;
        }
        stream.SetPosition(0);
        try {
            Fw::TZipFile again;
            again.Open(stream, Fw::TZipMode::zmRead);
            if (again.FileNames() != kept) TavolinFuzz::Fail("members removed together left the wrong members");
            for (std::size_t k = 0; k < kept.size(); ++k) {
                const int from = keptFrom[k];
                if (from < 0) {
                    if (again.Read(static_cast<int>(k)) != added) TavolinFuzz::Fail("the added member moved wrongly");
                } else if (readable[static_cast<std::size_t>(from)] &&
                           again.Read(static_cast<int>(k)) != read[static_cast<std::size_t>(from)]) {
                    TavolinFuzz::Fail("a member moved by a removal reads differently");
                }
            }
        } catch (const Fw::Exception& e) {
            TavolinFuzz::Fail("an archive after removals in one pass does not read again", e.Message());
        }
        return 0;
    }
    if (full) {
        // Room for the stored member (30 bytes of header, its name and its
        // 5 bytes) and a few bytes more: less than any directory takes.
        const std::vector<std::string> expected = zip.FileNames();
        stream.Cap = zip.EndOfData() + 30 + 14 + 5 + 10;
        try {
            zip.Add(added, "fuzz/added.txt", Fw::TZipCompression::zcStored);
        } catch (const Fw::EStreamError& e) {
            TavolinFuzz::Fail("the added member does not fit where it should", e.Message());
        } catch (const Fw::Exception&) {
            return 0;
        }
        try {
            zip.Close();
            TavolinFuzz::Fail("a directory was written where it could not fit");
        } catch (const Fw::Exception&) {
        }
        stream.Cap = -1;
        if (!removed && stream.Bytes() != std::vector<std::uint8_t>(data + 1, data + size))
            TavolinFuzz::Fail("a failed update changed the archive");
        // An empty stream opened for update stays empty.
        if (stream.Size() == 0) return 0;
        stream.SetPosition(0);
        try {
            Fw::TZipFile again;
            again.Open(stream, Fw::TZipMode::zmRead);
            if (again.FileNames() != expected) TavolinFuzz::Fail("a failed update lost or kept other members");
        } catch (const Fw::Exception& e) {
            TavolinFuzz::Fail("an archive put back after a failed update does not read again", e.Message());
        }
        return 0;
    }
    try {
        zip.Add(added, "fuzz/added.txt");
        zip.Close();
    } catch (const Fw::Exception&) {
        return 0;
    }
    stream.SetPosition(0);
    try {
        Fw::TZipFile again;
        again.Open(stream, Fw::TZipMode::zmRead);
        const int index = again.IndexOf("fuzz/added.txt");
        if (index < 0) TavolinFuzz::Fail("the added member is missing after the update");
        // The last member of that name is the one just added.
        int last = index;
        for (int i = 0; i < again.FileCount(); ++i)
            if (again.FileInfo(i).FileName == "fuzz/added.txt") last = i;
        if (again.Read(last) != added) TavolinFuzz::Fail("the added member reads back differently");
    } catch (const Fw::Exception& e) {
        TavolinFuzz::Fail("an updated archive does not read again", e.Message());
    }
    return 0;
}
