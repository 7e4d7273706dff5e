// The zip reader: any bytes open as an archive or fail cleanly; every member
// of an archive that opens reads or fails cleanly. When the first byte is
// odd the archive is opened for update instead (with its bit 1 set, its
// first member is removed first), a member is added, and the result must
// open again and give the added member back.

#include <string>

#include "framework/rtl/Streams.h"
#include "framework/rtl/Zip.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool update = (data[0] & 1) != 0;
    Fw::TBytesStream stream(std::vector<std::uint8_t>(data + 1, data + size));
    Fw::TZipFile zip;
    try {
        zip.Open(stream, update ? Fw::TZipMode::zmReadWrite : Fw::TZipMode::zmRead);
    } catch (const Fw::Exception&) {
        return 0;
    }
    for (int i = 0; i < zip.FileCount(); ++i) {
        try {
            zip.Read(i);
        } catch (const Fw::Exception&) {
        }
    }
    if (!update) return 0;

    const std::vector<std::uint8_t> added{'a', 'd', 'd', 'e', 'd'};
    try {
        if ((data[0] & 2) != 0 && zip.FileCount() > 0) {
            const std::string removed = zip.FileInfo(0).FileName;
            Fw::ZipFileDelete(zip, removed);
        }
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
