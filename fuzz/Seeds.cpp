// Writes the starting corpus of every harness: fuzz_seeds <folder> makes
// <folder>/<harness>/ with a few small inputs made by the engine's own
// writers, so the seeds follow the formats as they change.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <zlib.h>

#include "framework/controls3d/Controls3DModule.h"
#include "framework/controls3d/Objects3D.h"
#include "framework/core/CoreModule.h"
#include "framework/core/FormStreaming.h"
#include "framework/graphics/Bitmap.h"
#include "framework/graphics/GraphicsModule.h"
#include "framework/rtl/Json.h"
#include "framework/rtl/Modules.h"
#include "framework/rtl/NetEncoding.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Zip.h"
#include "lib/assets/Tavolin.AssetsManager.h"
#include "lib/context/Tavolin.Context.Texturing.h"
#include "lib/definitions/Tavolin.DefTypes.Material.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.Vertex.h"
#include "lib/definitions/Tavolin.DefTypes.h"
#include "lib/definitions/Tavolin.Exporter.h"
#include "lib/definitions/Tavolin.Loader.h"
#include "lib/formats/Tavolin.Imaging.DDS.h"
#include "lib/formats/Tavolin.Imaging.TGA.h"
#include "lib/formats/tvx/Tavolin.BSON.h"
#include "lib/formats/tvx/Tavolin.JSON.h"
#include "lib/formats/tvx/Tavolin.TVX.Loader.h"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace Tavolin;

namespace {

// The target folder. Main sets it before the first seed is written, and the byte form of Put
// builds its paths from it.
fs::path GRoot;

// Writes one seed and makes the harness folder on the way; a folder that already exists is no
// error. An existing seed of the same name is replaced, so the program can run again over an old
// corpus.
void Put(const std::string& harness, const std::string& name, const Bytes& bytes) {
    fs::create_directories(GRoot / harness);
    // Binary mode keeps line ends and the bytes of archives and pictures as they are on platforms
    // that would translate them.
    std::ofstream f(GRoot / harness / name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The text form goes through the byte form. A plain literal ends at its first zero byte, so a seed
// that holds one must come as a std::string with its length given.
void Put(const std::string& harness, const std::string& name, std::string_view text) {
    Put(harness, name, Bytes(text.begin(), text.end()));
}

// Puts a mode byte before the data, for harnesses that choose by their first byte how to read the
// rest.
Bytes Prefixed(std::uint8_t first, const Bytes& rest) {
    // Braces make a vector of one element with this value; round brackets would make that many
    // zero bytes.
    Bytes b{first};
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

// The roots are an object, an array and a bare string. Between them they cover escapes, a
// surrogate pair, a repeated key, negative zero, exponents, deep nesting and an integer too long
// for 64 bits. BsonSeeds takes the first two by index, so their order matters.
const char* const kJsonSeeds[] = {
    R"({"Type":"Tavolin.DefTypes.TMeshDef","Id":"m\u00e4\ud83d\ude00","n":[2.50,-0,1E5,[{}],{"a":null}],"b":true,"c":false,"s":"q\"\\\/\b\f\n\r\t","d":{"e":[[[[1]]]]},"Type":"again"})",
    R"([0,-1.5e-7,123456789012345678901234567890,"",[],{}])",
    R"("just text")",
};

// A model with one material, one property and one triangle, shared by the model, tvx and package
// seeds. The material must be made before the mesh refers to it.
std::unique_ptr<TModelDef> SmallModel() {
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    model->SetId("chair");
    // The pointer is not kept: being given the model is what ties the material to it, and the
    // lookup by id below finds it again.
    new TMaterialDef(model.get(), "wood");
    model->Properties().Add("Scale", TValue::FromFloat(0.5));
    auto* mesh = new TMeshDef(model.get());
    mesh->SetId("leg");
    std::vector<TVertexData> verts(3);
    for (int i = 0; i < 3; ++i) {
        // The bits of the index give the corners: 0 is (0,0), 1 is (1,0) and 2 is (0,1), a right
        // triangle facing along +Z. The texture coordinates repeat the same pattern.
        verts[i].Position = {float(i & 1), float(i >> 1), 0};
        verts[i].Normal = {0, 0, 1};
        verts[i].TexCoords = {{float(i & 1), float(i >> 1)}};
    }
    mesh->AddVertices(verts, 0, 3);
    mesh->AddIndices(std::vector<std::uint32_t>{0, 1, 2}, 0, 3, 0);
    mesh->SetMaterialReference(model->FindMaterialById("wood"));
    model->AddChild(mesh);
    return model;
}

void JsonSeeds() {
    int n = 0;
    for (const char* s : kJsonSeeds) Put("json", "seed" + std::to_string(n++) + ".json", s);
}

// Turns the object and the array of the JSON seeds into BSON. The loop index serves three times:
// it picks the text, numbers the seed and is the mode byte.
void BsonSeeds() {
    for (int i = 0; i < 2; ++i) {
        auto tree = Fw::TJSONValue::ParseJSONValue(i == 0 ? kJsonSeeds[0] : kJsonSeeds[1]);
        Fw::TBytesStream out;
        {
            // The writer gets a block of its own so that it has been destroyed before the stream's
            // bytes are taken.
            TTavolinBSONWriter w(out);
            w.WriteJsonValue(tree.get());
        }
        // First byte: 0 reads the root as a document, 1 as an array.
        Put("bson", "seed" + std::to_string(i) + ".bson", Prefixed(static_cast<std::uint8_t>(i), out.Bytes()));
    }
}

// Makes two plain archives, then a row of crafted ones. Most crafted ones are built twice: once
// with filler to measure the offsets, then again with bytes of the same length that contain those
// offsets. Any change to a name or a length must therefore keep both builds the same size.
void ZipSeeds() {
    Fw::TMemoryStream m;
    {
        Fw::TZipFile z;
        z.Open(m, Fw::TZipMode::zmWrite);
        z.Add(Bytes(300, 'a'), "one.txt");
        // Stored without compression, so the archive has a member of each kind next to the default
        // one above.
        z.Add(Bytes{1, 2, 3, 4}, "dir/two.bin", Fw::TZipCompression::zcStored);
        z.Close();
    }
    // Copied after the archive is closed, because closing writes the central directory and the end
    // record.
    const Bytes zip(m.Memory(), m.Memory() + m.Size());
    // First byte: even opens for reading, odd for update.
    Put("zip", "read.zip", Prefixed(0, zip));
    Put("zip", "update.zip", Prefixed(1, zip));

    // Archives that compaction moves down over a directory left behind by
    // an update that appended, with end records of their own in their
    // comment or a member's bytes: the comment ends in a directory of one
    // member and its record, giving that directory as ending where the
    // record lies once compacted; a stored member holds an empty archive's
    // record that reaches to the file's end and ends its directory once
    // compacted. (Comments go in after writing, over as many spaces: no
    // writer writes one that holds an end record's signature.)
    const auto put32 = [](Bytes& b, std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // The top byte is made unsigned before it is shifted. It would otherwise be an int, and a byte
    // of 0x80 or more would be shifted into the sign bit.
    const auto get32 = [](const Bytes& b, std::size_t at) {
        return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24);
    };
    // Builds the fixed 22 bytes of an end record: entry counts at 8 and 10, directory size at 12,
    // directory offset at 16, comment length at 20. Just the low byte of the counts is set, which
    // is enough up to 255 entries. The comment itself is not added.
    const auto endRecord = [&](std::uint16_t AEntries, std::uint32_t ASize, std::uint32_t AOffset, std::uint16_t AComment) {
        Bytes end(22, 0);
        put32(end, 0, 0x06054b50);
        end[8] = end[10] = static_cast<std::uint8_t>(AEntries);
        put32(end, 12, ASize);
        put32(end, 16, AOffset);
        end[20] = static_cast<std::uint8_t>(AComment);
        end[21] = static_cast<std::uint8_t>(AComment >> 8);
        return end;
    };
    // Builds an archive in two sessions, so that the directory of the first one stays in the
    // middle of the result. The second member is stored, which puts the caller's bytes into the
    // archive unchanged.
    const auto build = [](const std::string& AComment, const Bytes& ASecond) {
        Fw::TMemoryStream a;
        {
            Fw::TZipFile z;
            z.Open(a, Fw::TZipMode::zmWrite);
            z.Add(Bytes(100, 'f'), "first.bin");
            z.Close();
        }
        Fw::TZipFile stored;
        stored.Open(a, Fw::TZipMode::zmRead);
        // The header is copied while the archive is open, to be listed again after the second
        // session.
        const Fw::TZipHeader first = stored.FileInfo(0);
        stored.Close();
        Fw::TZipFile z;
        z.Open(a, Fw::TZipMode::zmAppend);
        z.Add(ASecond, "second.bin", Fw::TZipCompression::zcStored);
        // Puts the first member back at the head of the list, so the final directory names both in
        // the order of their data. The offsets worked out below count on that order.
        z.FileInfos().insert(z.FileInfos().begin(), first);
        z.Comment = std::string(AComment.size(), ' ');
        z.Close();
        Bytes b(a.Memory(), a.Memory() + a.Size());
        // The comment is the last thing in an archive, so its text covers exactly the final bytes.
        // The length field already fits, because the spaces were just as many.
        std::copy(AComment.begin(), AComment.end(), b.end() - static_cast<std::ptrdiff_t>(AComment.size()));
        return b;
    };
    // Fifty bytes, enough for a 22-byte end record placed at offset 10, which fills bytes 10 to
    // 31.
    const Bytes second(50, 's');
    // The measuring copy. Its comment has 77 bytes, the size of one directory record with a
    // nine-letter name (46 + 9) plus an end record (22).
    const Bytes plain = build(std::string(55 + 22, ' '), second);
    // The directory left behind: its 9 + 55 bytes (record and end record).
    const std::size_t gap = 46 + 9 + 22;
    // The real end record starts 22 + 77 bytes before the end of the file, and its field at 16
    // gives the offset of the directory.
    const std::size_t directory = get32(plain, plain.size() - 22 - 55 - 22 + 16);
    Bytes inner(plain.begin() + static_cast<std::ptrdiff_t>(directory),
                plain.begin() + static_cast<std::ptrdiff_t>(directory + 46 + 9));
    // The new name is as long as first.bin, so the copied record needs no change to its length
    // field.
    std::copy_n("inner.bin", 9, inner.begin() + 46);
    // The comment's own end record fills the last 22 bytes of the file. Taking off the gap as well
    // gives the place it will have once the archive is compacted.
    const std::size_t packedRecord = plain.size() - 22 - gap;
    // The directory it names starts 55 bytes before that place and is 55 bytes long, so after
    // compaction it ends exactly where the record begins. Before compaction the offset is 77 too
    // high.
    const Bytes innerEnd = endRecord(1, 55, static_cast<std::uint32_t>(packedRecord - 55), 0);
    std::string comment(inner.begin(), inner.end());
    comment.append(innerEnd.begin(), innerEnd.end());
    Put("zip", "compact-comment.zip", Prefixed(8, build(comment, second)));
    // Skips the first directory record (46 + 9) to read the second one's local header offset at
    // 42, then steps over the local header (30) and the ten letters of second.bin to reach the
    // data.
    const std::size_t secondData = get32(plain, directory + 46 + 9 + 42) + 30 + 10;
    Bytes holding = second;
    const std::size_t at = secondData + 10;
    // The empty directory is given the record's own place after compaction. The comment length is
    // the distance from the record to the end of the file, which compaction does not change, since
    // both move by the same gap.
    const Bytes fake = endRecord(0, 0, static_cast<std::uint32_t>(at - gap), static_cast<std::uint16_t>(plain.size() - at - 22));
    // Overwrites instead of inserting, so the member stays 50 bytes long and the offsets measured
    // on the plain archive still hold.
    std::copy(fake.begin(), fake.end(), holding.begin() + 10);
    Put("zip", "compact-member.zip", Prefixed(8, build(comment, holding)));
    // The value 9 is odd, so the same archive is opened for update.
    Put("zip", "update-comment.zip", Prefixed(1 | 8, build(comment, second)));
    // An update that adds a member (as the harness does) to an archive whose
    // stored member holds an empty archive's record ending its directory
    // where it lies and reaching to the end the update gives the file.
    const Bytes bare = build("", second);
    // The size of the file after the update, found by doing that update on a copy. The record made
    // below has to reach exactly to this end.
    std::size_t updated = 0;
    {
        Fw::TBytesStream copy(bare);
        Fw::TZipFile z;
        z.Open(copy, Fw::TZipMode::zmReadWrite);
        z.Add(Bytes{'a', 'd', 'd', 'e', 'd'}, "fuzz/added.txt");
        z.Close();
        updated = static_cast<std::size_t>(copy.Size());
    }
    Bytes reaching = second;
    // Nothing is compacted here, so the offset is where the record lies now, without the gap taken
    // off. Its comment length counts up to the updated size.
    const Bytes early = endRecord(0, 0, static_cast<std::uint32_t>(at), static_cast<std::uint16_t>(updated - at - 22));
    std::copy(early.begin(), early.end(), reaching.begin() + 10);
    Put("zip", "update-member.zip", Prefixed(1, build("", reaching)));

    // Three members, the middle one stored and holding a directory of one
    // member (the first one's bytes under another name) and an end record
    // giving it whose comment reaches to the file's end, as other writers
    // may write it: read, compacted, and updated after the first member's
    // removal.
    const auto holder = [&](const Bytes& AHolder) {
        Fw::TMemoryStream m;
        Fw::TZipFile z;
        z.Open(m, Fw::TZipMode::zmWrite);
        z.Add(Bytes(300, 'a'), "a.txt");
        z.Add(AHolder, "holder.bin", Fw::TZipCompression::zcStored);
        z.Add(Bytes(200, 'c'), "c.txt");
        z.Close();
        return Bytes(m.Memory(), m.Memory() + m.Size());
    };
    // In order: 16 filler bytes, a directory record of 46, the eight letters of fake.txt and an
    // end record of 22, which makes 92.
    const std::size_t holderSize = 16 + 46 + 8 + 22;
    const Bytes layout = holder(Bytes(holderSize, 0));
    // There is no comment, so the end record is the last 22 bytes and its directory offset starts
    // 6 bytes before the end.
    const std::size_t records = get32(layout, layout.size() - 6);
    // Passes the record of a.txt (46 + 5) to the holder's, reads its local header offset, and adds
    // the local header (30) and the ten letters of holder.bin.
    const std::size_t holderData = get32(layout, records + 46 + 5 + 42) + 30 + 10;
    Bytes held(layout.begin() + static_cast<std::ptrdiff_t>(records),
               layout.begin() + static_cast<std::ptrdiff_t>(records + 46));
    // The name length changes from the five letters of a.txt to the eight of fake.txt. The rest of
    // the record still describes the bytes of a.txt, so the false entry leads to real data.
    held[28] = 8;
    const std::string fakeName = "fake.txt";
    held.insert(held.end(), fakeName.begin(), fakeName.end());
    const std::size_t fakeAt = holderData + 16;
    // One entry of 54 bytes that begins behind the filler. The comment length is what remains of
    // the file behind this end record, so the record is consistent with itself.
    const Bytes fakeEnd = endRecord(1, static_cast<std::uint32_t>(held.size()), static_cast<std::uint32_t>(fakeAt),
                                    static_cast<std::uint16_t>(layout.size() - (fakeAt + held.size()) - 22));
    Bytes holderBytes(16, 'H');
    holderBytes.insert(holderBytes.end(), held.begin(), held.end());
    holderBytes.insert(holderBytes.end(), fakeEnd.begin(), fakeEnd.end());
    const Bytes withFake = holder(holderBytes);
    Put("zip", "fake-member.zip", Prefixed(0, withFake));
    Put("zip", "fake-member-compact.zip", Prefixed(8, withFake));
    // The value 3 is odd, so it opens for update; the second bit sets it apart from a plain
    // update.
    Put("zip", "fake-member-remove.zip", Prefixed(1 | 2, withFake));
    // The same archive after a program's bytes, and with an empty archive's
    // record in its comment (which readers then take).
    Bytes prepended(1000, 'S');
    // The offsets inside the archive are left as they were, so each is 1000 less than the true
    // place in the new file.
    prepended.insert(prepended.end(), withFake.begin(), withFake.end());
    Put("zip", "prepended.zip", Prefixed(1 | 8, prepended));
    Bytes commented = withFake;
    const Bytes emptyEnd = endRecord(0, 0, 0, 0);
    // Must come before the appending, as the length field is counted from the old end. The new
    // comment is six letters and a 22-byte record, so 28.
    commented[commented.size() - 2] = static_cast<std::uint8_t>(emptyEnd.size() + 6);
    const std::string before = "before";
    commented.insert(commented.end(), before.begin(), before.end());
    commented.insert(commented.end(), emptyEnd.begin(), emptyEnd.end());
    Put("zip", "comment-record.zip", Prefixed(1, commented));

    // An archive of the zip64 form (a zip64 end record and its locator
    // before the end record, which gives its values as all ones) behind a
    // program's bytes, its members' sizes following their data in the zip64
    // form (24 bytes), as a writer to a pipe leaves them: read, compacted
    // and updated.
    const auto put16 = [](Bytes& b, std::size_t at, std::uint32_t v) {
        b[at] = static_cast<std::uint8_t>(v);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    // The data goes behind 100 foreign bytes, while the directory records are gathered apart,
    // because they must follow the last member.
    Bytes streamed(100, 'S'), directoryRecords;
    std::uint32_t count = 0;
    for (const auto& [name, data] : {std::pair<std::string, Bytes>{"one.txt", Bytes(300, 'a')},
                                     std::pair<std::string, Bytes>{"two.bin", Bytes{1, 2, 3, 4}}}) {
        const auto crc = static_cast<std::uint32_t>(crc32(0, data.data(), static_cast<uInt>(data.size())));
        const auto size = static_cast<std::uint32_t>(data.size());
        // Offsets count from the start of the archive, not of the file, so the 100 bytes are taken
        // off. The first member gets 0, the second 30 + 7 + 20 + 300 + 24 = 381.
        const auto at = static_cast<std::uint32_t>(streamed.size() - 100);
        Bytes local(30, 0);
        put32(local, 0, 0x04034b50);
        put16(local, 4, 45);
        // This flag says that checksum and sizes follow the data. The method field stays zero, so
        // the data is stored.
        put16(local, 6, 8);
        // All ones in both size fields send a reader to the zip64 field behind the name for the
        // real sizes.
        put32(local, 18, 0xFFFFFFFFu);
        put32(local, 22, 0xFFFFFFFFu);
        put16(local, 26, static_cast<std::uint32_t>(name.size()));
        put16(local, 28, 20);
        local.insert(local.end(), name.begin(), name.end());
        // The zip64 field: its id, its length of 16, then two eight-byte sizes. These stay zero,
        // since a writer to a pipe does not know them yet at this point.
        Bytes field(20, 0);
        put16(field, 0, 1);
        put16(field, 2, 16);
        local.insert(local.end(), field.begin(), field.end());
        local.insert(local.end(), data.begin(), data.end());
        // Signature and checksum take four bytes each and the two sizes eight each, 24 in all.
        // Just the low halves of the sizes are written; the high ones are already zero.
        Bytes descriptor(24, 0);
        put32(descriptor, 0, 0x08074b50);
        put32(descriptor, 4, crc);
        put32(descriptor, 8, size);
        put32(descriptor, 16, size);
        local.insert(local.end(), descriptor.begin(), descriptor.end());
        streamed.insert(streamed.end(), local.begin(), local.end());
        Bytes record(46, 0);
        put32(record, 0, 0x02014b50);
        put16(record, 4, 45);
        put16(record, 6, 45);
        put16(record, 8, 8);
        put32(record, 16, crc);
        // The directory is written last, when the sizes are known, so it gives them in the
        // ordinary fields and needs no zip64 field.
        put32(record, 20, size);
        put32(record, 24, size);
        put16(record, 28, static_cast<std::uint32_t>(name.size()));
        put32(record, 42, at);
        record.insert(record.end(), name.begin(), name.end());
        directoryRecords.insert(directoryRecords.end(), record.begin(), record.end());
        ++count;
    }
    // The members take 381 and 85 bytes, so the directory starts at 466 from the start of the
    // archive.
    const auto recordsAt = static_cast<std::uint32_t>(streamed.size() - 100);
    streamed.insert(streamed.end(), directoryRecords.begin(), directoryRecords.end());
    // The zip64 end record takes 56 bytes and its locator the next 20. Fields of eight bytes get
    // their low half alone, the rest being zero already.
    Bytes zip64(56 + 20, 0);
    put32(zip64, 0, 0x06064b50);
    // The record's size field leaves out the signature and itself, 12 bytes together: 56 - 12 =
    // 44.
    put32(zip64, 4, 44);
    put16(zip64, 12, 45);
    put32(zip64, 24, count);
    put32(zip64, 32, count);
    put32(zip64, 40, static_cast<std::uint32_t>(directoryRecords.size()));
    put32(zip64, 48, recordsAt);
    put32(zip64, 56, 0x07064b50);
    // The locator points at the zip64 end record, which follows the directory directly: 466 + 106
    // = 572, again without the 100 bytes in front.
    put32(zip64, 56 + 8, static_cast<std::uint32_t>(recordsAt + directoryRecords.size()));
    put32(zip64, 56 + 16, 1);
    streamed.insert(streamed.end(), zip64.begin(), zip64.end());
    Bytes streamedEnd = endRecord(0xFF, 0xFFFFFFFFu, 0xFFFFFFFFu, 0);
    // The helper fills just the low bytes of the two counts; with these high bytes they become
    // 0xFFFF, the mark that the zip64 record has the values.
    streamedEnd[9] = streamedEnd[11] = 0xFF;
    streamed.insert(streamed.end(), streamedEnd.begin(), streamedEnd.end());
    Put("zip", "zip64-streamed.zip", Prefixed(0, streamed));
    Put("zip", "zip64-streamed-compact.zip", Prefixed(8, streamed));
    Put("zip", "zip64-streamed-update.zip", Prefixed(1, streamed));
}

// The engine's writers make the PNG, BMP and JPEG from one small bitmap. The GIF and TIFF are put
// together by hand.
void PictureSeeds() {
    Fw::TBitmap bitmap(4, 3);
    Fw::TBitmapData pixels;
    if (bitmap.Map(Fw::TMapAccess::Write, pixels)) {
        // Opaque pixels with red growing by 60 along a row and blue by 90 down a column. The
        // largest value of either is 180, so neither spills into the next channel.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) pixels.SetPixel(x, y, 0xFF000000u | std::uint32_t(x * 60) << 16 | std::uint32_t(y * 90));
        bitmap.Unmap(pixels);
    }
    const std::pair<Fw::TBitmapFileFormat, const char*> formats[] = {
        {Fw::TBitmapFileFormat::PNG, "seed.png"}, {Fw::TBitmapFileFormat::BMP, "seed.bmp"}, {Fw::TBitmapFileFormat::JPEG, "seed.jpg"}};
    for (const auto& [format, name] : formats) {
        Fw::TBytesStream s;
        bitmap.SaveToStream(s, format);
        Put("picture", name, s.Bytes());
    }
    // A 1x1 GIF (the engine writes no GIF).
    static const std::uint8_t gif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0,
                                       '!', 0xF9, 4, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};
    Put("picture", "seed.gif", Bytes(std::begin(gif), std::end(gif)));
    // A 2x2 grey TIFF, uncompressed, one strip (the engine writes no TIFF).
    Bytes tiff{'I', 'I', 42, 0, 8, 0, 0, 0, 8, 0};
    // Appends one directory entry of 12 bytes with a count of 1. The low byte of the value comes
    // first, so a 16-bit value also sits where a reader of that type looks for it.
    auto entry = [&](std::uint16_t ATag, std::uint16_t AType, std::uint32_t AValue) {
        const std::uint8_t e[12] = {std::uint8_t(ATag), std::uint8_t(ATag >> 8), std::uint8_t(AType), 0, 1, 0, 0, 0,
                                    std::uint8_t(AValue), std::uint8_t(AValue >> 8), std::uint8_t(AValue >> 16),
                                    std::uint8_t(AValue >> 24)};
        tiff.insert(tiff.end(), std::begin(e), std::end(e));
    };
    // The pixels start at 110: header and entry count take 10 bytes, eight entries take 96, and
    // the offset of the next directory takes 4. Another entry would change this sum and the count
    // in the header.
    const std::uint32_t data = 10 + 8 * 12 + 4;
    entry(256, 3, 2);     // width
    entry(257, 3, 2);     // height
    entry(258, 3, 8);     // bits per sample
    entry(259, 3, 1);     // no compression
    entry(262, 3, 1);     // black is zero
    entry(273, 4, data);  // strip offset
    entry(278, 3, 2);     // rows per strip
    entry(279, 4, 4);     // strip byte count
    // The first four zeros say that no further directory follows; the last four bytes are the
    // pixels.
    tiff.insert(tiff.end(), {0, 0, 0, 0, 0x10, 0x80, 0xC0, 0xFF});
    Put("picture", "seed.tif", tiff);
}

// A mesh of 40 vertices: its arrays are long enough for the loader to read
// them straight into the mesh's buffers.
std::unique_ptr<TModelDef> LongMeshModel() {
    auto model = std::make_unique<TModelDef>(nullptr, nullptr);
    model->SetId("strip");
    auto* mesh = new TMeshDef(model.get());
    mesh->SetId("band");
    std::vector<TVertexData> verts(40);
    std::vector<std::uint32_t> indices;
    for (int i = 0; i < 40; ++i) {
        // The steps of 0.37 run from -7 to about 7.43 and most have no short decimal form, so the
        // text and binary forms have to carry full float values.
        const float x = static_cast<float>(i) * 0.37f - 7.0f;
        verts[i].Position = {x, x * x * 1e-3f, 1.0f / static_cast<float>(i + 1)};
        verts[i].Normal = {0, 0, 1};
        verts[i].TexCoords = {{x / 13.0f, 0.5f}};
        // Seven and 40 share no factor, so the products meet each vertex once, in jumping order.
        // With the plain index added each time there are 80 indices.
        indices.push_back(static_cast<std::uint32_t>((i * 7) % 40));
        indices.push_back(static_cast<std::uint32_t>(i));
    }
    mesh->AddVertices(verts, 0, 40);
    mesh->AddIndices(indices, 0, static_cast<int>(indices.size()), 0);
    model->AddChild(mesh);
    return model;
}

// Writes the small model as its JSON document, then both models through the native exporter in
// three forms: JSON text, BSON and zipped BSON.
void TvxAndModelSeeds() {
    auto model = SmallModel();
    Put("model", "seed.json", model->ToJSON()->ToJSON());
    const std::pair<TTavolinTVXFormat, TTavolinTVXOptions> variants[] = {
        {TTavolinTVXFormat::JSONFormat, {}},
        {TTavolinTVXFormat::BSONFormat, {}},
        {TTavolinTVXFormat::BSONFormat, {TTavolinTVXOption::Zipped}},
    };
    const auto put = [&](TModelDef& AModel, const std::string& AName) {
        int n = 0;
        for (const auto& [format, options] : variants) {
            // A new exporter for each variant, so no setting carries over from the one before.
            Fw::TObjectPtr<TTavolinTVXExporter> e(Fw::Create<TTavolinTVXExporter>());
            e->SetFormat(format);
            e->SetOptions(options);
            Fw::TBytesStream s;
            e->SaveToStream(&AModel, s);
            Put("tvx", AName + std::to_string(n++) + ".tvx", s.Bytes());
        }
    };
    put(*model, "seed");
    // The temporary model lives until the call has returned, which is as long as the exporter
    // needs it.
    put(*LongMeshModel(), "long");
}

// Builds a small tree of 3D objects and writes it as text. The root owns the other three, while
// parents are set separately.
void FormSeeds() {
    Fw::TObjectPtr<Fw::TDummy> root(new Fw::TDummy(nullptr));
    root->SetName("Root");
    auto* camera = new Fw::TCamera(root.get());
    camera->SetName("Camera1");
    camera->SetParent(root.get());
    camera->Position()->SetX(2);
    auto* light = new Fw::TLight(root.get());
    light->SetName("Light1");
    // The light is owned by the root but sits under the camera, so here owner and parent differ
    // and the text has to keep both.
    light->SetParent(camera);
    auto* child = new Fw::TDummy(root.get());
    child->SetName("Child");
    child->SetParent(root.get());
    Put("form", "seed.json", Fw::WriteComponentToText(root.get()));
}

// Fills one package with a text, a picture and a model, each handed over as a stream, and saves
// it.
void PackageSeeds() {
    Fw::TObjectPtr<TTavolinAssetsManager> manager(Fw::Create<TTavolinAssetsManager>(nullptr));
    TTavolinAssetsPackage* package = manager->AddEmptyPackage("seed");
    Fw::TBytesStream text(Bytes{'h', 'e', 'l', 'l', 'o'});
    package->GetAssetFromStream(4, "notes.txt", &text);
    Fw::TBitmap bitmap(3, 2);
    Fw::TBytesStream png;
    bitmap.SaveToStream(png, Fw::TBitmapFileFormat::PNG);
    // The picture was just written into this stream, so it has to be rewound before the package
    // reads it; the model's stream below needs the same.
    png.SetPosition(0);
    package->GetAssetFromStream(1, "wood.png", &png);
    auto model = SmallModel();
    Fw::TBytesStream tvx;
    Fw::TObjectPtr<TTavolinTVXExporter> e(Fw::Create<TTavolinTVXExporter>());
    e->SetFormat(TTavolinTVXFormat::JSONFormat);
    e->SetOptions({});
    e->SaveToStream(model.get(), tvx);
    tvx.SetPosition(0);
    package->GetAssetFromStream(0, "crate.tvx", &tvx);
    Fw::TBytesStream out;
    package->SaveToStream(out);
    Put("package", "seed.zip", out.Bytes());
}

// Two hand-written documents: a minimal one with a single line of text, and one with characters,
// parameters, an event and nested items.
void DialogueSeeds() {
    Put("dialogue", "one.dlg",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<dialogues id=\"sys\" default-lang=\"en-us\">"
        "<dialogue id=\"d1\" position=\"0;0\"><items><item id=\"i1\" kind=\"flow\" position=\"0;0\" "
        "display-name=\"TTavolinDialogueItem\"><text type=\"multilingual\"><lang id=\"en-us\"><![CDATA[Hello]]></lang>"
        "</text></item></items></dialogue></dialogues>");
    // The innermost item refers back to q1, which contains it, so following references leads round
    // in a circle. The text with spaces inside CDATA shows whether they are kept.
    Put("dialogue", "rich.dlg",
        "<?xml version=\"1.0\"?><dialogues id=\"v\" default-lang=\"de-de\"><dialogue id=\"g\" position=\"10;20.5\">"
        "<characters><character id=\"anna\" position=\"0;0\" name=\"Anna\"><params><param name=\"age\">31</param>"
        "</params></character></characters><items><item id=\"q1\" kind=\"question\" character=\"anna\" "
        "display-time=\"4000\"><params><param name=\"w\">0.5</param><param name=\"b\">True</param></params>"
        "<text type=\"multilingual\"><lang id=\"en-us\"><![CDATA[ Hi ]]></lang><lang id=\"de-de\"><![CDATA[Hallo]]>"
        "</lang></text><events><event id=\"e1\" owner=\"o\" kind=\"method\" enabled=\"false\" trigger=\"onEnd\" "
        "scope=\"ui\" iterations=\"2\"><params><param name=\"property\">Hand</param></params><data "
        "type=\"multilingual\"><lang id=\"*\"><![CDATA[Wave]]></lang></data></event></events><items><item id=\"a1\" "
        "kind=\"answer\"><items><item id=\"r1\" kind=\"reference\" ref=\"q1\" /></items></item></items></item>"
        "</items></dialogue></dialogues>");
}

// Inventory and skill-system documents as their writers put them.
void GameplaySeeds() {
    // The entries name one another: the two templates point at each other by upgrade and
    // downgrade, and the manufacturer makes 007 out of three ore. A change of an id has to be made
    // in each place that uses it.
    Put("inventory", "seed.iff",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<inventory path=\"\">\r\n"
        "\t<visual_items>\r\n\t\t<view id=\"Axe\">\r\n\t\t\t<image_lod_0>axe.png</image_lod_0>\r\n"
        "\t\t\t<image_lod_1 />\r\n\t\t\t<image_lod_2 />\r\n\t\t\t<model_file>axe.obj</model_file>\r\n"
        "\t\t</view>\r\n\t</visual_items>\r\n\t<groups>\r\n"
        "\t\t<group id=\"weapons\" enabled=\"True\" max-quantity=\"3\" max-weight=\"2.50\">\r\n"
        "\t\t\t<name>\r\n\t\t\t\t<lang id=\"en-us\">\r\n\t\t\t\t\t<![CDATA[Weapons]]>\r\n"
        "\t\t\t\t</lang>\r\n\t\t\t</name>\r\n\t\t</group>\r\n\t</groups>\r\n\t<templates>\r\n"
        "\t\t<template id=\"007\" enabled=\"True\" group=\"weapons\" max-quantity=\"10\" weight=\"2.25\" "
        "max-weight=\"5\" is-pooled=\"False\" upgrade-item=\"ore\" image-index=\"1\">\r\n\t\t\t<name />\r\n"
        "\t\t\t<params>\r\n\t\t\t\t<param id=\"damage\">12</param>\r\n"
        "\t\t\t\t<param id=\"range\">1.5</param>\r\n\t\t\t</params>\r\n\t\t\t<dependencies>\r\n"
        "\t\t\t\t<in template=\"ore\" quantity=\"2\" />\r\n\t\t\t</dependencies>\r\n\t\t</template>\r\n"
        "\t\t<template id=\"ore\" enabled=\"True\" max-quantity=\"0\" weight=\"0.5\" max-weight=\"5\" "
        "is-pooled=\"True\" downgrade-item=\"007\" image-index=\"-1\">\r\n\t\t\t<name />\r\n"
        "\t\t\t<params />\r\n\t\t\t<dependencies />\r\n\t\t</template>\r\n\t</templates>\r\n"
        "\t<manufacturers>\r\n\t\t<manufacturer id=\"forge\" enabled=\"True\" time-needed=\"1500\">\r\n"
        "\t\t\t<name />\r\n\t\t\t<results>\r\n\t\t\t\t<in template=\"007\" quantity=\"1\" />\r\n"
        "\t\t\t</results>\r\n\t\t\t<dependencies />\r\n\t\t\t<ingredients>\r\n"
        "\t\t\t\t<in template=\"ore\" quantity=\"3\" />\r\n\t\t\t</ingredients>\r\n\t\t</manufacturer>\r\n"
        "\t</manufacturers>\r\n\t<items>\r\n"
        "\t\t<collectable id=\"ore\" enabled=\"True\" template=\"ore\" quantity=\"4\" weight=\"0.5\">\r\n"
        "\t\t\t<name />\r\n\t\t\t<params />\r\n\t\t</collectable>\r\n\t</items>\r\n</inventory>\r\n");
    // The process at the end refers to the skill by its guid, so the two values have to stay the
    // same.
    Put("skills", "seed.ssf",
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
        "<skillsystem id=\"Skills\" position=\"12.5;3\">\r\n\t<language>2</language>\r\n\t<groups>\r\n"
        "\t\t<group guid=\"{00000000-0000-0000-0000-000000000001}\" id=\"TTavolinSkillGroup\" enabled=\"True\" "
        "icon=\"-1\" position=\"0;0\">\r\n\t\t\t<name type=\"multilingual\">\r\n"
        "\t\t\t\t<lang id=\"de-de\">\r\n\t\t\t\t\t<![CDATA[Kampf]]>\r\n\t\t\t\t</lang>\r\n"
        "\t\t\t</name>\r\n\t\t\t<skills>\r\n"
        "\t\t\t\t<skill guid=\"{00000000-0000-0000-0000-000000000002}\" id=\"TTavolinSkill\" enabled=\"True\" "
        "icon=\"3\" position=\"0.5;-2\">\r\n\t\t\t\t\t<name type=\"multilingual\" />\r\n"
        "\t\t\t\t\t<skills />\r\n\t\t\t\t\t<activated>False</activated>\r\n\t\t\t\t\t<value>1.5</value>\r\n"
        "\t\t\t\t\t<factor>2</factor>\r\n\t\t\t\t\t<interpolation>ExponentialInterpolation</interpolation>\r\n"
        "\t\t\t\t\t<level>0</level>\r\n\t\t\t\t\t<max-level>5</max-level>\r\n"
        "\t\t\t\t\t<leveling-time>5000</leveling-time>\r\n\t\t\t\t\t<data>blade</data>\r\n"
        "\t\t\t\t</skill>\r\n\t\t\t</skills>\r\n\t\t</group>\r\n\t</groups>\r\n\t<processes>\r\n"
        "\t\t<process skill=\"{00000000-0000-0000-0000-000000000002}\" to-level=\"1\" new-value=\"2.5\" "
        "total-time=\"5000\" progress=\"1500\" />\r\n\t</processes>\r\n</skillsystem>\r\n");
}

void ObjSeeds() {
    // The faces use corners with and without texture coordinates, and the last one has positions
    // alone. One group name comes twice, and the library named is not supplied.
    Put("obj", "quads.obj",
        "# two quads\nmtllib m.mtl\no thing\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
        "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\nvn 0 0 1\ns 1\ng front side\nusemtl wood\n"
        "f 1/1/1 2/2/1 3/3/1 4/4/1\ng front side\nf 2//1 5//1 6//1 3//1\ns off\nf 1 2 3\nvp 0.5\n# end\n");
    // Starts with a byte order mark, ends its lines with CR LF, has a decimal comma and a single
    // texture coordinate, and adds a line and a point beside the face.
    Put("obj", "crlf.obj", "\xEF\xBB\xBFv 0,5 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nvt 0.5\r\nf 1/1 2/1 3/1\r\nl 1 2\r\np 1\r\n");
    // Covers decimal commas, options in front of a texture name and a file name with a space in
    // it.
    Put("mtl", "wood.mtl",
        "# materials\nnewmtl wood\nKa 0.1 0.2 0.3\nKd 0,5 0,5 0,5\nKs 1 1 1\nKe 0 0 0\nNs 12\nd 0.5\nTf 1 1 1\nSh 2\n"
        "Pr 0.5\nPm 0.25\nNi 1.5\nnewmtl glass\nd 0\nSh 3\nmap_Kd -s 1 1 1 -o 0 0 0 my wood.png\nbump -bm 1 b.png\n");
}

}  // namespace

// glTF: a quad whose buffer follows the document after a NUL byte, and the
// same with a data URI, a skin and an animation.
void GltfSeeds() {
    const float positions[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    const std::uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    // Twelve floats take 48 bytes and six 16-bit indices take 12, so the buffer has the 60 bytes
    // that the views and the document state.
    Bytes bin(sizeof positions + sizeof indices);
    std::memcpy(bin.data(), positions, sizeof positions);
    std::memcpy(bin.data() + sizeof positions, indices, sizeof indices);
    const std::string views =
        R"("bufferViews":[{"buffer":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":12}],)"
        R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"},)"
        R"({"bufferView":1,"componentType":5123,"count":6,"type":"SCALAR"}],)";
    const std::string doc = R"({"buffers":[{"byteLength":60}],)" + views +
                            R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1,"material":0}]}],)"
                            R"("materials":[{"name":"m","pbrMetallicRoughness":{"baseColorFactor":[1,0,0,1]}}],)"
                            R"("nodes":[{"name":"quad","mesh":0,"rotation":[0,0,0.7071,0.7071],"children":[1]},)"
                            R"({"name":"j","translation":[1,0,0]}],"scenes":[{"nodes":[0]}]})";
    Bytes first(doc.begin(), doc.end());
    // The zero byte marks where the text stops; JSON text has no raw zero byte of its own, so the
    // first one is the border.
    first.push_back(0);
    first.insert(first.end(), bin.begin(), bin.end());
    Put("gltf", "quad.gltf", first);
    const std::string skinned =
        R"({"buffers":[{"uri":"data:application/octet-stream;base64,)" + Fw::TBase64Encoding::EncodeBytesToString(bin) +
        R"("}],)" + views +
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0},"indices":1}]}],"skins":[{"joints":[1,2],"skeleton":1}],)"
        R"("nodes":[{"mesh":0,"skin":0},{"name":"a","children":[2]},{"name":"b","scale":[1,2,1]}],)"
        R"("scenes":[{"nodes":[0,1]}],"animations":[{"channels":[{"sampler":0,"target":{"node":2,"path":"scale"}}],)"
        R"("samplers":[{"input":2,"output":0,"interpolation":"STEP"}]}]})";
    Put("gltf", "skinned.gltf", skinned);
    // The skinned quad with joint and weight sets: each vertex moved by one
    // joint or shared by both.
    const std::uint8_t joints[] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0};
    // Read by fours with the joints above: vertex 0 follows joint 0, vertices 1 and 3 follow joint
    // 1, and vertex 2 takes half from each. The weights of a vertex add up to 1.
    const float weights[] = {1, 0, 0, 0, 1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 1, 0, 0, 0};
    // The new sets go behind the old data, so the first two views stay valid: joints at 60 for 16
    // bytes, weights at 76 for 64, together 140. The document below repeats these numbers.
    Bytes weighted = bin;
    weighted.insert(weighted.end(), joints, joints + sizeof joints);
    weighted.resize(weighted.size() + sizeof weights);
    std::memcpy(weighted.data() + weighted.size() - sizeof weights, weights, sizeof weights);
    const std::string weightedDoc =
        R"({"buffers":[{"byteLength":140}],)"
        R"("bufferViews":[{"buffer":0,"byteLength":48},{"buffer":0,"byteOffset":48,"byteLength":12},)"
        R"({"buffer":0,"byteOffset":60,"byteLength":16},{"buffer":0,"byteOffset":76,"byteLength":64}],)"
        R"("accessors":[{"bufferView":0,"componentType":5126,"count":4,"type":"VEC3"},)"
        R"({"bufferView":1,"componentType":5123,"count":6,"type":"SCALAR"},)"
        R"({"bufferView":2,"componentType":5121,"count":4,"type":"VEC4"},)"
        R"({"bufferView":3,"componentType":5126,"count":4,"type":"VEC4"}],)"
        R"("meshes":[{"primitives":[{"attributes":{"POSITION":0,"JOINTS_0":2,"WEIGHTS_0":3},"indices":1}]}],)"
        R"("skins":[{"joints":[1,2],"skeleton":1}],)"
        R"("nodes":[{"mesh":0,"skin":0},{"name":"a","children":[2]},{"name":"b","translation":[0,1,0]}],)"
        R"("scenes":[{"nodes":[0,1]}]})";
    Bytes weightedSeed(weightedDoc.begin(), weightedDoc.end());
    weightedSeed.push_back(0);
    weightedSeed.insert(weightedSeed.end(), weighted.begin(), weighted.end());
    Put("gltf", "weighted.gltf", weightedSeed);
}

// Images of several pixel formats written by the DDS and Targa writers.
void ImageSeeds() {
    int n = 0;
    for (const TImageDataFormat format : {TImageDataFormat::A8R8G8B8, TImageDataFormat::R5G6B5, TImageDataFormat::DXT1,
                                          TImageDataFormat::DXT5, TImageDataFormat::Gray8, TImageDataFormat::R16F}) {
        // An 8 by 8 picture and its half-sized level, so the writer has more than one level to
        // store.
        TDynImageDataArray images(2);
        CreateImageData(8, 8, format, images[0]);
        CreateImageData(4, 4, format, images[1]);
        // Fills the pixel memory with bytes that grow by 29 and wrap at 256, whatever the format
        // makes of them.
        for (TImageData& image : images)
            for (std::int32_t i = 0; i < image.Size; ++i) static_cast<std::uint8_t*>(image.Bits)[i] = static_cast<std::uint8_t>(i * 29);
        TDDSFileFormat dds;
        Fw::TBytesStream out;
        dds.SaveToStream(out, images);
        Put("dds", "seed" + std::to_string(n++) + ".dds", out.Bytes());
        // The pixel memory is released by hand, after the writer is done with it.
        FreeImageDataArray(images);
    }
    // Counting starts again for the Targa seeds. Five formats by two modes give 0 to 9, with the
    // odd numbers run-length coded.
    n = 0;
    for (const TImageDataFormat format : {TImageDataFormat::A8R8G8B8, TImageDataFormat::R8G8B8, TImageDataFormat::A1R5G5B5,
                                          TImageDataFormat::Gray8, TImageDataFormat::Index8})
        for (const bool rle : {false, true}) {
            TDynImageDataArray images(1);
            CreateImageData(6, 4, format, images[0]);
            // Three equal bytes in a row, then a step of 41. In the one-byte formats that makes
            // runs of three pixels for the run-length writer to pack.
            for (std::int32_t i = 0; i < images[0].Size; ++i)
                static_cast<std::uint8_t*>(images[0].Bits)[i] = static_cast<std::uint8_t>(i / 3 * 41);
            TTargaFileFormat tga;
            tga.SetUseRLE(rle);
            Fw::TBytesStream out;
            tga.SaveToStream(out, images);
            // The harness picks run-length writing by the last byte.
            Bytes bytes = out.Bytes();
            if (rle) bytes.push_back(1);
            Put("targa", "seed" + std::to_string(n++) + ".tga", bytes);
            FreeImageDataArray(images);
        }
}

// Each document goes to the XML harness as it is and to the maps harness behind a mode byte. They
// cover namespaces, entities, CDATA next to text, a byte order mark and document types.
void XmlSeeds() {
    const char* const docs[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<inventory path=\"\">\r\n"
        "\t<template id=\"A\" weight=\"0.5\"><name type=\"multilingual\"><lang id=\"en-us\"><![CDATA[Axe <1>]]></lang>"
        "<lang id=\"de-de\">Axt &amp; Stiel</lang></name></template>\r\n<!-- a comment -->\r\n</inventory>\r\n",
        "<?xml version=\"1.0\"?><a:b xmlns:a=\"urn:x\" a:c='1'><d/>text&#x41;&lt;<e f=\"&quot;\"/></a:b>",
        "\xEF\xBB\xBF<?xml version=\"1.0\"?><r><t lang=\"de-de\">Guten Tag</t><u id=\"*\">Any</u></r>",
        "<!DOCTYPE r [<!ENTITY e \"x\">]><r><![CDATA[a]]>b&e;&#13;c<![CDATA[d]]><e/>&amp;e; ]]&gt;</r>",
        "<?xml version=\"1.0\" standalone=\"yes\"?><!DOCTYPE r SYSTEM \"r.dtd\"><r><lang id=\"en-us\">pre"
        "<![CDATA[cd]]>&ext;post</lang></r>",
    };
    int n = 0;
    for (const char* d : docs) {
        Put("xml", "seed" + std::to_string(n) + ".xml", d);
        // The number is raised here, in the second use, so both harnesses get the same document
        // under the same name. The leading 1 is odd, which makes the maps harness read XML.
        Put("maps", "seed" + std::to_string(n++) + ".xml", std::string("\x01") + d);
    }
    // The length is given because a literal starting with a zero byte would otherwise make an
    // empty string. The zero is even and picks JSON.
    Put("maps", "language.json", std::string("\x00", 1) +
                                     R"({"Values":[{"Key":"en-us","Value":"Hi"},{"Key":"*","Value":"\u00c4"}]})");
    // One value of each kind the text can hold: integer, fraction, truth value, string, an object
    // with a class, null, and an integer beyond 32 bits.
    Put("maps", "parameters.json",
        std::string("\x00", 1) +
            R"({"Values":[{"Key":"i","Value":7},{"Key":"d","Value":2.5},{"Key":"b","Value":true},)"
            R"({"Key":"s","Value":"x"},{"Key":"p","Value":{"Class":"TPoint3D","FloatArrayValue":[1,2,3]}},)"
            R"({"Key":"n","Value":null},{"Key":"big","Value":12345678901}]})");
}

// Steps of the framework's component model: bytes of a seeded generator,
// as the tests' own sequences are drawn.
void ComponentsSeeds() {
    for (unsigned seed = 1; seed <= 4; ++seed) {
        // The standard fixes the numbers this generator gives for a seed, so the same bytes come
        // out on each platform and at each run.
        std::mt19937 random(seed);
        Bytes bytes(2000);
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
        Put("components", "seed" + std::to_string(seed), bytes);
        // The same bytes serve a second harness, under the same name in a folder of its own.
        Put("component_refs", "seed" + std::to_string(seed), bytes);
    }
}

// Scene call sequences: bytes as the scene test's fixed seeds make them.
void SceneSeeds() {
    for (unsigned seed = 1; seed <= 8; ++seed) {
        std::mt19937 random(seed);
        Bytes bytes(256);
        // Keeps the low eight bits of each 32-bit number.
        for (std::uint8_t& b : bytes) b = static_cast<std::uint8_t>(random());
        Put("scene", "seed" + std::to_string(seed), bytes);
    }
}

// Returns 2 for a wrong call, 1 when the engine threw while seeds were made, and 0 when the whole
// corpus is written.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <folder>\n");
        return 2;
    }
    // Has to come before the first seed function, because with an empty root the seeds would land
    // in the current folder.
    GRoot = argv[1];
    Fw::StartModules({Fw::CoreModule::Module, Fw::GraphicsModule::Module, Fw::Controls3DModule::Module,
                      {"Tavolin.DefTypes", &DefTypes::Initialize, &DefTypes::Finalize},
                      {"Tavolin.Loader", &Loader::Initialize, &Loader::Finalize},
                      {"Tavolin.Exporter", &Exporter::Initialize, &Exporter::Finalize},
                      {"Tavolin.TVX", &TVX::Initialize, &TVX::Finalize},
                      {"Tavolin.AssetsManager", &AssetsManager::Initialize, &AssetsManager::Finalize}});
    // Set before PackageSeeds, which hands a picture to the assets manager.
    SetTextureBitmapClass(&CreateTextureBitmapOf<TTavolinTextureBitmap>);
    try {
        JsonSeeds();
        BsonSeeds();
        ZipSeeds();
        PictureSeeds();
        TvxAndModelSeeds();
        FormSeeds();
        PackageSeeds();
        DialogueSeeds();
        GameplaySeeds();
        GltfSeeds();
        ObjSeeds();
        ImageSeeds();
        XmlSeeds();
        ComponentsSeeds();
        SceneSeeds();
    } catch (const Fw::Exception& e) {
        std::fprintf(stderr, "fuzz_seeds: %s\n", e.Message().c_str());
        // The modules are stopped on this way out too, after the message has been printed. Seeds
        // written before the exception stay on disk.
        Fw::StopModules();
        return 1;
    }
    Fw::StopModules();
    return 0;
}
