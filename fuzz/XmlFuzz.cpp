// The XML reader and writer: any bytes load into a tree or fail with a clean
// exception. A tree that loads and can be stored is written (compact and
// beautified), read again and written again: the second writing must equal
// the first, so that what the writer produces reads back to the same tree.

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/core/CoreModule.h"
#include "framework/rtl/Modules.h"
#include "fuzz/FuzzSupport.h"
#include "lib/gameplay/Tavolin.Xml.Document.h"
#include "lib/gameplay/Tavolin.Xml.Node.h"

using namespace Tavolin;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TavolinFuzz::SilenceLog();
    Fw::StartModules({Fw::CoreModule::Module,
                      {"Tavolin.Xml.Node", &XmlNode::Initialize, &XmlNode::Finalize},
                      {"Tavolin.Xml.Document", &XmlDocument::Initialize, &XmlDocument::Finalize}});
    std::atexit([] { Fw::StopModules(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    TKw_XmlDocument doc;
    try {
        doc.loadFromBytes(bytes);
    } catch (const Fw::Exception&) {
        return 0;
    }
    for (const bool beautify : {false, true}) {
        std::string first;
        try {
            first = doc.saveToString(beautify);
        } catch (const Fw::Exception&) {
            // A tree the writer cannot store (a name it cannot write, a
            // character XML cannot hold).
            return 0;
        }
        if (first.empty()) continue;
        TKw_XmlDocument again;
        try {
            again.loadFromString(first);
        } catch (const Fw::Exception& e) {
            TavolinFuzz::Fail("written XML does not read back", e.Message() + "\n" + first);
        }
        std::string second;
        try {
            second = again.saveToString(beautify);
        } catch (const Fw::Exception& e) {
            TavolinFuzz::Fail("XML read back from the writer cannot be written", e.Message() + "\n" + first);
        }
        if (second != first) TavolinFuzz::Fail("written XML reads back to another tree", first + "\n----\n" + second);
    }
    return 0;
}
