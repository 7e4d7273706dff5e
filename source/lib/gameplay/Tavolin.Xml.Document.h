#pragma once
// The XML document: owns the node tree under `root`, turns attribute text
// into typed values, and loads and saves the tree (the parser is in
// Tavolin.Xml.Parser, the writer in Tavolin.Xml.Writer).
//
// After a load, `root` is the header node (<?xml ...?>) and everything behind
// it (the root element, comments, ...) are its children. Files are saved as
// UTF-8 without byte-order mark; loading detects UTF-8 and UTF-16 byte-order
// marks and reads UTF-8 otherwise.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/Classes.h"
#include "framework/core/Events.h"
#include "framework/rtl/Streams.h"
#include "framework/rtl/SysUtils.h"
#include "framework/rtl/Value.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"

namespace Tavolin {

// Asked before the parser creates a node: sender, reader, the current node
// (the parent to be; null for the header), namespace prefix, name, kind, and
// the node to use: a handler that sets it supplies the node itself.
using TKw_OnCreateNode = Fw::TEvent<TKw_XmlDocument*, TKw_StreamReader*, TKw_XmlNode*, const std::string&,
                                    const std::string&, TKw_XmlNodeKind, TKw_XmlNode*&>;

class TKw_XmlDocument : public Fw::TPersistent {
    FW_CLASS(TKw_XmlDocument, Fw::TPersistent)
public:
    // Deepest nesting of elements the parser accepts.
    static constexpr int MaxNestingDepth = 512;

    TKw_XmlDocument();
    // Frees the tree under root.
    ~TKw_XmlDocument() override;

    std::int32_t token_buffer_size() const { return FTokenBufferSize; }
    void set_token_buffer_size(std::int32_t AValue) { FTokenBufferSize = AValue; }
    const Fw::TFormatSettings& format() const { return FFormat; }
    void set_format(const Fw::TFormatSettings& AValue) { FFormat = AValue; }
    const std::string& filename() const { return FFilename; }
    void set_filename(std::string AValue) { FFilename = std::move(AValue); }
    // Tag starts ("<") the parser has handled.
    std::int32_t node_count() const { return FNodeCount; }
    TKw_XmlNode* root() const { return FRoot; }
    // The document takes the tree over (a previous root is not freed).
    void set_root(TKw_XmlNode* AValue) { FRoot = AValue; }
    TKw_OnCreateNode onCreateNode;
    // The names of the entities the loaded document refers to that its
    // document type may declare outside the document (in its external subset
    // or a parameter entity), in the order first referred to. Their
    // references stay in the values as "&name;" and are written back as
    // references, and the document is then written as not standalone.
    const std::vector<std::string>& external_entities() const { return FExternalEntities; }

    // "" -> empty; sign, point or digit first: a 32-bit integer (no point) or
    // a double in `format` (with a point); "true"/"false" in any case ->
    // Boolean; otherwise (also when a conversion fails) the text itself.
    Fw::TValue StringToValue(std::string_view AText) const;

    // Parse operations. The tree built up to a failure stays attached; an
    // existing root makes the header of the new input fail ("xml header
    // already exist").
    virtual void loadFromStream(Fw::TStream* AStream);
    virtual void loadFromString(const std::string& AText);  // UTF-8 text
    virtual void loadFromBytes(const std::vector<std::uint8_t>& ABytes);
    virtual void loadFromFile(const std::string& AFileName);
    // Save operations: nothing is written when the tree cannot be stored.
    virtual void saveToStream(Fw::TStream* AStream, bool ABeautify = true);
    virtual std::string saveToString(bool ABeautify = true);  // UTF-8 text
    virtual std::vector<std::uint8_t> saveToBytes(bool ABeautify = true);
    // Builds the text first, so a failed save leaves an existing file alone.
    virtual void saveToFile(const std::string& AFileName, bool ABeautify = true);

    static void RegisterClass();

private:
    friend class TKw_XmlParser;
    void parseBuffer(const std::uint8_t* AData, std::size_t ASize);
    std::string buildText(bool ABeautify);

    std::int32_t FTokenBufferSize = 16;
    Fw::TFormatSettings FFormat;
    std::string FFilename;
    std::int32_t FNodeCount = 0;
    TKw_XmlNode* FRoot = nullptr;
    std::vector<std::string> FExternalEntities;
};

namespace XmlDocument {
void Initialize();
void Finalize();
}  // namespace XmlDocument

}  // namespace Tavolin
