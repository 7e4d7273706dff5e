#pragma once
// The dialogue file reader: parses a "dialogues" XML document and appends
// its dialogues to a dialogue system (the system's id and language come from
// the file). Parse errors travel out as EKw_XmlParseError; a document
// without the expected structure raises ETavolinDialogueReaderException.
// Dialogues read before a failure stay in the system.

#include <string>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Streams.h"

namespace Tavolin {

class TTavolinDialogueSystem;

class ETavolinDialogueReaderException : public Fw::Exception {
public:
    using Fw::Exception::Exception;
};

class TTavolinDialogueReader {
public:
    // A new system without owner holding the stream's dialogues (freed
    // again when reading fails).
    TTavolinDialogueSystem* LoadFromStream(Fw::TStream* AStream);
    TTavolinDialogueSystem* LoadFromFile(const std::string& AFileName);
    void AddFromStream(Fw::TStream* AStream, TTavolinDialogueSystem* ASystem);
    void AddFromFile(const std::string& AFileName, TTavolinDialogueSystem* ASystem);
};

namespace UtilsDialogueReader {
void Initialize();
void Finalize();
}  // namespace UtilsDialogueReader

}  // namespace Tavolin
