#pragma once
// The engine's native model file (".tvx"): a 32-byte header followed by the
// model document, as JSON text (compact or indented) or as one BSON
// document, optionally zlib-compressed; the exporter that writes it, with its
// text buffer and the JSON indenter.
//
// Header, little-endian:
//   0  10 bytes "Tavolin3D " (no terminating zero)   10  2 bytes zero
//   12 uint32 version (4)                            16  float64 date-time
//   24 int32 body format (0 BSON, 1 JSON)            28  option bits
//   29 3 bytes zero
// The body runs from offset 32 to the end of the stream.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/rtl/Json.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/Time.h"
#include "framework/rtl/Value.h"
#include "lib/definitions/Tavolin.Exporter.h"

namespace Tavolin {

enum class TTavolinTVXFormat : std::int32_t { BSONFormat = 0, JSONFormat = 1 };

// Option bits: bit n of the header's option byte is member n.
enum class TTavolinTVXOption : std::uint8_t { None, Zipped, Beautified, FastestCompression, MaxCompression };
using TTavolinTVXOptions = Fw::TSet<TTavolinTVXOption>;

struct TTavolinTVXHeader {
    static constexpr std::size_t Size = 32;
    static constexpr std::uint32_t CurrentVersion = 4;

    std::array<char, 10> Exporter{};
    std::uint32_t Version = 0;
    // Days since 1899-12-30 00:00, time of day as the fraction, local time.
    Fw::TDateTime Timestamp = 0.0;
    // As stored: a file may carry a value that is no known format.
    TTavolinTVXFormat Format = TTavolinTVXFormat::BSONFormat;
    TTavolinTVXOptions Options;

    // Fills the exporter name, version 4, the current time and the format;
    // the options become exactly [Zipped] when AZipped is set, else stay.
    void Create(bool AZipped, TTavolinTVXFormat AFormat);

    std::array<std::uint8_t, Size> ToBytes() const;
    static TTavolinTVXHeader FromBytes(const std::uint8_t* AData);
};

// A growable byte buffer for UTF-8 text, grown in whole blocks of 4096 bytes.
class TLargeStringBuilder {
public:
    TLargeStringBuilder() = default;
    ~TLargeStringBuilder() { Clear(); }

    void Append(std::string_view AString);
    std::string ToString() const { return {reinterpret_cast<const char*>(FBuffer.data()), static_cast<std::size_t>(FPosition)}; }
    // Drops the buffer (position and capacity 0).
    void Clear();

    const std::uint8_t* Data() const { return FBuffer.data(); }
    std::int64_t Position() const { return FPosition; }
    std::int64_t Capacity() const { return FCapacity; }

private:
    std::int32_t FBlockSize = 4096;
    std::vector<std::uint8_t> FBuffer;
    std::int64_t FPosition = 0;
    std::int64_t FCapacity = 0;
};

// The indented text of a JSON object: CR LF and four blanks per level before
// each member, element and closing bracket of a non-empty container, one
// blank after each colon.
std::string BeautifyJSON(const Fw::TJSONObject& AJsonObject);

// Writes model definitions as native model files. Defaults: JSON, indented,
// not compressed. An exporter keeps its header from creation, so every file
// it writes carries the same time stamp. Not for use by two threads at once.
class TTavolinTVXExporter : public TTavolinExporter {
    FW_CLASS(TTavolinTVXExporter, TTavolinExporter)
public:
    TTavolinTVXExporter();
    ~TTavolinTVXExporter() override;

    TTavolinTVXFormat Format() const { return FHeader.Format; }
    void SetFormat(TTavolinTVXFormat AValue) { FHeader.Format = AValue; }
    TTavolinTVXOptions Options() const { return FHeader.Options; }
    void SetOptions(TTavolinTVXOptions AValue) { FHeader.Options = AValue; }
    bool Zipped() const { return FHeader.Options.Contains(TTavolinTVXOption::Zipped); }
    void SetZipped(bool AValue);
    bool Beautified() const { return FHeader.Options.Contains(TTavolinTVXOption::Beautified); }
    void SetBeautified(bool AValue);
    const TTavolinTVXHeader& Header() const { return FHeader; }

    // Creates (or empties) the file and writes the model into it.
    void SaveToFile(TModelDef* AModel, const std::string& AFileName) override;
    // Header and body at the stream's current position.
    void SaveToStream(TModelDef* AModel, Fw::TStream& AStream) override;

    // A new exporter with exactly this format and these options.
    static void SaveModelDefToFile(TModelDef* AModel, const std::string& AFileName, TTavolinTVXFormat AFormat,
                                   TTavolinTVXOptions AOptions);

private:
    TTavolinTVXHeader FHeader;
};

}  // namespace Tavolin
