/*
 * Writes a model definition as a header of 32 bytes followed by its body, and converts that header
 * to and from bytes. SaveToStream takes format, compression and indentation from the exporter's
 * one header, whose bytes go out first, so the stored options describe the body behind them.
 * Unzipped compact JSON goes straight to the target; other bodies are built in memory first, then
 * copied or deflated. SaveToFile wraps this in a file that takes its place only on Commit. The
 * loader reads the header back through FromBytes.
 */
#include "lib/formats/tvx/Tavolin.JSON.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <zlib.h>

#include "framework/rtl/ZLib.h"
#include "lib/definitions/Tavolin.DefTypes.Model.h"
#include "lib/definitions/Tavolin.DefTypes.NumberTexts.h"
#include "lib/formats/tvx/Tavolin.BSON.h"
#include "lib/formats/tvx/Tavolin.TVX.Blocks.h"

namespace Tavolin {

namespace {

constexpr char ExporterName[10] = {'T', 'a', 'v', 'o', 'l', 'i', 'n', '3', 'D', ' '};

// Shifts rather than a memory copy fix the order as little-endian on any machine: 0x01020304 is
// stored as 04 03 02 01.
void PutU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t GetU32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    // Each byte is widened before the shift, as a byte of 128 or more shifted by 24 would not fit
    // the int it is otherwise promoted to.
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

// Copies a block to the target in steps of at most 1 MiB.
void WriteChunked(Fw::TStream& ATarget, const std::uint8_t* AData, std::int64_t ASize) {
    while (ASize > 0) {
        const std::int64_t n = std::min(ASize, Fw::StreamCopyBufferSize);
        ATarget.WriteBuffer(AData, n);
        AData += n;
        ASize -= n;
    }
}

// Deflates a body held in memory at once, into a block that holds all of
// its compressed bytes (the same bytes as deflating it piece by piece), and
// copies that block to the target: the target gets nothing should deflating
// fail.
void WriteDeflated(Fw::TStream& ATarget, const std::uint8_t* AData, std::int64_t ASize, int ALevel) {
    z_stream z{};
    // Window bits of 15 give a zlib wrapper rather than a gzip one or raw deflate data.
    int rc = deflateInit2(&z, ALevel, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) throw Fw::EZCompressionError(z.msg != nullptr ? z.msg : "deflate failed");
    struct TEnd {
        z_stream& Z;
        ~TEnd() { deflateEnd(&Z); }
    } end{z};
    // Pieces of at most 1 GiB in and out, as zlib counts in 32 bits.
    constexpr std::int64_t piece = std::int64_t{1} << 30;
    // Enough for the whole output in one block, unless the bound exceeds 1 GiB; the block is then
    // used in turns and emptied into spill.
    const auto bound = static_cast<std::int64_t>(deflateBound(&z, static_cast<uLong>(ASize)));
    const std::int64_t capacity = std::min(bound, piece);
    std::unique_ptr<std::uint8_t, decltype(&std::free)> out(
        static_cast<std::uint8_t*>(TVX::AllocateBlock(static_cast<std::size_t>(capacity))), &std::free);
    std::int64_t done = 0;
    std::int64_t held = 0;  // compressed bytes in the block
    std::unique_ptr<Fw::TMemoryStream> spill;  // the compressed bytes beyond one block, rare
    for (;;) {
        const std::int64_t in = std::min(ASize - done, piece);
        z.next_in = const_cast<Bytef*>(AData + done);
        z.avail_in = static_cast<uInt>(in);
        // Only the last piece may finish the stream. A body of 2.5 GiB goes in as 1, 1 and 0.5
        // GiB, and the third sets last as 2 + 0.5 reaches ASize. An empty body sets it at once and
        // still gives a complete, empty zlib stream.
        const bool last = done + in == ASize;
        do {
            // Emptied before the call, because deflate can make no progress with no room for
            // output.
            if (held == capacity) {
                if (!spill) spill = std::make_unique<Fw::TMemoryStream>();
                spill->WriteBuffer(out.get(), held);
                held = 0;
            }
            z.next_out = out.get() + held;
            z.avail_out = static_cast<uInt>(capacity - held);
            rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            // Z_BUF_ERROR only says that this call could make no progress; it is not fatal. While
            // finishing, Z_OK means that more output is waiting, so the loop runs until
            // Z_STREAM_END.
            if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
                throw Fw::EZCompressionError(z.msg != nullptr ? z.msg : "deflate failed");
            held = capacity - static_cast<std::int64_t>(z.avail_out);
        } while (last ? rc != Z_STREAM_END : z.avail_in > 0);
        done += in;
        if (last) break;
    }
    // The spill holds the earlier compressed bytes and the block the last ones, so this order must
    // stay.
    if (spill) WriteChunked(ATarget, spill->Memory(), spill->Size());
    WriteChunked(ATarget, out.get(), held);
}

}  // namespace

// ---------------------------------------------------------------------------

void TTavolinTVXHeader::Create(bool AZipped, TTavolinTVXFormat AFormat) {
    std::copy(std::begin(ExporterName), std::end(ExporterName), Exporter.begin());
    Version = CurrentVersion;
    Timestamp = Fw::Now();
    Format = AFormat;
    if (AZipped) Options = TTavolinTVXOptions{TTavolinTVXOption::Zipped};
}

// The array starts zeroed, which leaves the unused bytes 10, 11 and 29 to 31 at zero. The time
// stamp goes through an integer of the same size, so that its bytes too are stored little-endian.
std::array<std::uint8_t, TTavolinTVXHeader::Size> TTavolinTVXHeader::ToBytes() const {
    std::array<std::uint8_t, Size> b{};
    std::memcpy(b.data(), Exporter.data(), Exporter.size());
    PutU32(b.data() + 12, Version);
    std::uint64_t t;
    static_assert(sizeof(t) == sizeof(Timestamp));
    std::memcpy(&t, &Timestamp, sizeof(t));
    PutU32(b.data() + 16, static_cast<std::uint32_t>(t));
    PutU32(b.data() + 20, static_cast<std::uint32_t>(t >> 32));
    PutU32(b.data() + 24, static_cast<std::uint32_t>(static_cast<std::int32_t>(Format)));
    b[28] = static_cast<std::uint8_t>(Options.Bits());
    return b;
}

// Reads up to byte 28 without checking a length, so the caller must provide the whole header.
// Values are taken as stored: an unknown format number survives the cast, and the loader rejects
// it.
TTavolinTVXHeader TTavolinTVXHeader::FromBytes(const std::uint8_t* AData) {
    TTavolinTVXHeader h;
    std::memcpy(h.Exporter.data(), AData, h.Exporter.size());
    h.Version = GetU32(AData + 12);
    // The upper half is widened to 64 bits before it is shifted by 32.
    const std::uint64_t t = GetU32(AData + 16) | (static_cast<std::uint64_t>(GetU32(AData + 20)) << 32);
    std::memcpy(&h.Timestamp, &t, sizeof(t));
    h.Format = static_cast<TTavolinTVXFormat>(static_cast<std::int32_t>(GetU32(AData + 24)));
    h.Options = TTavolinTVXOptions::FromBits(AData[28]);
    return h;
}

// ---------------------------------------------------------------------------

void TLargeStringBuilder::Append(std::string_view AString) {
    // Also keeps memcpy from being called with the null pointers that an empty view or an empty
    // buffer may have.
    if (AString.empty()) return;
    const std::int64_t total = FPosition + static_cast<std::int64_t>(AString.size());
    if (total > FCapacity) {
        // Rounds the total up to blocks and adds them to the present capacity, so that repeated
        // appends rarely reallocate. With 4096 bytes of capacity and a total of 5000, two blocks
        // are added, which gives 12288.
        const std::int64_t blocks = (total + FBlockSize - 1) / FBlockSize;
        FCapacity += blocks * FBlockSize;
        FBuffer.resize(static_cast<std::size_t>(FCapacity));
    }
    std::memcpy(FBuffer.data() + FPosition, AString.data(), AString.size());
    FPosition = total;
}

void TLargeStringBuilder::Clear() {
    // Swapping with an empty vector gives the memory back, which clear() would not do.
    std::vector<std::uint8_t>().swap(FBuffer);
    FPosition = 0;
    FCapacity = 0;
}

std::string BeautifyJSON(const Fw::TJSONObject& AJsonObject) { return AJsonObject.Format(); }

// ---------------------------------------------------------------------------

TTavolinTVXExporter::TTavolinTVXExporter() {
    FHeader.Create(false, TTavolinTVXFormat::JSONFormat);
    // Create leaves the options alone when not zipped, so the default is set here.
    FHeader.Options = TTavolinTVXOptions{TTavolinTVXOption::Beautified};
}

TTavolinTVXExporter::~TTavolinTVXExporter() = default;

// Changes just the option bit in the header, which SaveToStream both stores and obeys; the
// compression level bits stay as they are.
void TTavolinTVXExporter::SetZipped(bool AValue) {
    if (AValue)
        FHeader.Options.Include(TTavolinTVXOption::Zipped);
    else
        FHeader.Options.Exclude(TTavolinTVXOption::Zipped);
}

void TTavolinTVXExporter::SetBeautified(bool AValue) {
    if (AValue)
        FHeader.Options.Include(TTavolinTVXOption::Beautified);
    else
        FHeader.Options.Exclude(TTavolinTVXOption::Beautified);
}

void TTavolinTVXExporter::SaveToFile(TModelDef* AModel, const std::string& AFileName) {
    // Written beside the file and put in its place whole: a failed save
    // leaves an existing model file as it was.
    Fw::TAtomicFileStream stream(AFileName);
    SaveToStream(AModel, stream);
    stream.Commit();
}

void TTavolinTVXExporter::SaveToStream(TModelDef* AModel, Fw::TStream& AStream) {
    if (AModel == nullptr) throw Fw::EArgumentNilException("no model definition to write");
    const auto header = FHeader.ToBytes();
    AStream.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
    Fw::TZCompressionLevel level = Fw::TZCompressionLevel::zcDefault;
    // The fastest level wins when both level options are set; without Zipped the level has no
    // effect.
    if (FHeader.Options.Contains(TTavolinTVXOption::FastestCompression))
        level = Fw::TZCompressionLevel::zcFastest;
    else if (FHeader.Options.Contains(TTavolinTVXOption::MaxCompression))
        level = Fw::TZCompressionLevel::zcMax;
    // Indentation needs the whole tree, so indented JSON takes the general route further down.
    if (FHeader.Format == TTavolinTVXFormat::JSONFormat && !Beautified()) {
        // Compact text: the long number arrays of the meshes are written
        // from their buffers rather than made into values of the tree.
        TNumberTexts texts;
        std::unique_ptr<Fw::TJSONObject> tree;
        {
            // The scope is open only while the tree is made. The texts object must outlive it, as
            // WriteCompact needs it together with the tree to write the full document.
            TNumberTextsScope scope(&texts);
            tree = AModel->ToJSON();
        }
        if (!Zipped()) {
            texts.WriteCompact(*tree, AStream, true);
            return;
        }
        TVX::TBlockStream body;
        texts.WriteCompact(*tree, body, true);
        // The finished text no longer needs the tree, so its memory is freed before deflating
        // takes more.
        tree.reset();
        WriteDeflated(AStream, body.Memory(), body.Size(), Fw::ZLevel(level));
        return;
    }
    // The body is made whole in memory, then written or deflated at once.
    std::unique_ptr<Fw::TJSONObject> tree = AModel->ToJSON();
    TVX::TBlockStream bson;
    std::string text;
    const std::uint8_t* body = nullptr;
    std::int64_t size = 0;
    switch (FHeader.Format) {
        case TTavolinTVXFormat::BSONFormat: {
            {
                // The writer is gone before the block's address is taken: the block may move
                // whenever it grows, so Memory() is asked for only once writing is over.
                TTavolinBSONWriter writer(bson);
                writer.WriteJsonObject(*tree);
            }
            body = bson.Memory();
            size = bson.Size();
            break;
        }
        case TTavolinTVXFormat::JSONFormat:
            text = BeautifyJSON(*tree);
            // Points into text, which is therefore declared outside the switch and must stay
            // unchanged until the body is written.
            body = reinterpret_cast<const std::uint8_t*>(text.data());
            size = static_cast<std::int64_t>(text.size());
            break;
    }
    tree.reset();
    if (!Zipped()) {
        WriteChunked(AStream, body, size);
        return;
    }
    WriteDeflated(AStream, body, size, Fw::ZLevel(level));
}

void TTavolinTVXExporter::SaveModelDefToFile(TModelDef* AModel, const std::string& AFileName,
                                             TTavolinTVXFormat AFormat, TTavolinTVXOptions AOptions) {
    Fw::TObjectPtr<TTavolinTVXExporter> exporter(Fw::Create<TTavolinTVXExporter>());
    exporter->SetFormat(AFormat);
    // Replaces the whole set, including the default Beautified: JSON without that option comes out
    // compact.
    exporter->SetOptions(AOptions);
    exporter->SaveToFile(AModel, AFileName);
}

}  // namespace Tavolin
