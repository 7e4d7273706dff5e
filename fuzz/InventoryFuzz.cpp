// The inventory file reader: any bytes give an inventory or a clean error,
// and an inventory read from them writes a document that reads back into an
// inventory writing the very same document.

#include <string>

#include "framework/core/CoreModule.h"
#include "framework/graphics/GraphicsModule.h"
#include "framework/rtl/Modules.h"
#include "framework/rtl/Streams.h"
#include "fuzz/FuzzSupport.h"
#include "lib/gameplay/Tavolin.Utils.Inventory.h"
#include "lib/gameplay/Tavolin.Utils.Language.h"
#include "lib/gameplay/Tavolin.Utils.Parameters.h"
#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"

namespace {

// Gives the inventory's whole document as bytes. The length comes from the stream, so zero bytes
// in it are kept, and the string owns its copy once the local stream is gone.
std::string Save(Tavolin::TTavolinInventory& AInventory) {
    Fw::TMemoryStream stream;
    AInventory.SaveToStream(&stream);
    return std::string(reinterpret_cast<const char*>(stream.Memory()), static_cast<std::size_t>(stream.Size()));
}

// Puts the raw bytes into a memory stream and lets the inventory read them from its start. It
// catches nothing, so each caller decides what a refusal means.
void Load(Tavolin::TTavolinInventory& AInventory, const void* AData, std::size_t ASize) {
    Fw::TMemoryStream stream;
    stream.WriteBuffer(AData, static_cast<std::int64_t>(ASize));
    // Writing left the position at the end of the data; without going back the inventory would
    // find nothing to read.
    stream.SetPosition(0);
    AInventory.LoadFromStream(&stream);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    using namespace Tavolin;
    TavolinFuzz::SilenceLog();
    Fw::StartModules({Fw::CoreModule::Module,
                      Fw::GraphicsModule::Module,
                      {"Tavolin.Xml.Node", &XmlNode::Initialize, &XmlNode::Finalize},
                      {"Tavolin.Xml.Document", &XmlDocument::Initialize, &XmlDocument::Finalize},
                      {"Tavolin.Utils.Language", &UtilsLanguage::Initialize, &UtilsLanguage::Finalize},
                      {"Tavolin.Utils.Parameters", &UtilsParameters::Initialize, &UtilsParameters::Finalize},
                      {"Tavolin.Utils.Inventory", &UtilsInventory::Initialize, &UtilsInventory::Finalize}});
    return 0;
}

// Reads, writes, reads and writes again. The two halves treat an engine exception differently:
// arbitrary input may be refused, the program's own document may not.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Tavolin::TTavolinInventory;
    // Declared outside the block because it has to outlive the first inventory, which is destroyed
    // before the second one is made.
    std::string written;
    try {
        Fw::TObjectPtr<TTavolinInventory> inventory(Fw::Create<TTavolinInventory>(nullptr));
        Load(*inventory, data, size);
        // A refusal to write ends the run as quietly as a refusal to read, since both calls share
        // the handler below.
        written = Save(*inventory);
    } catch (const Fw::Exception&) {
        return 0;
    }
    try {
        Fw::TObjectPtr<TTavolinInventory> again(Fw::Create<TTavolinInventory>(nullptr));
        Load(*again, written.data(), written.size());
        const std::string rewritten = Save(*again);
        // Compared byte for byte, so a changed order or number format counts as a difference even
        // if the meaning is the same.
        if (rewritten != written) TavolinFuzz::Fail("a written inventory reads back different", written + "\n--\n" + rewritten);
    } catch (const Fw::Exception& e) {
        TavolinFuzz::Fail("a written inventory does not read again", e.Message() + "\n" + written);
    }
    return 0;
}
