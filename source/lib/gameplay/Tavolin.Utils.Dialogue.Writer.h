#pragma once
// The dialogue file writer: builds the "dialogues" XML document of a
// dialogue system and saves it beautified (CRLF, one tab per level, UTF-8
// without byte-order mark).

#include <string>

#include "framework/rtl/Streams.h"
#include "framework/rtl/SysUtils.h"

namespace Tavolin {

class TTavolinDialogueSystem;
class TKw_XmlElement;

class TTavolinDialogueWriter {
public:
    TTavolinDialogueWriter();

    // Nothing when either is null.
    void SaveToStream(TTavolinDialogueSystem* ASystem, Fw::TStream* AStream);
    // Nothing for a null system; otherwise creates or truncates the file.
    void SaveToFile(TTavolinDialogueSystem* ASystem, const std::string& AFileName);

private:
    Fw::TFormatSettings FFormat;
};

namespace UtilsDialogueWriter {
void Initialize();
void Finalize();
}  // namespace UtilsDialogueWriter

}  // namespace Tavolin
