// The BSON reader of model bodies: any bytes read as a tree or fail with a
// clean exception. The first byte chooses whether the root is read as an
// array. A tree that reads is written back as BSON, which either fails
// cleanly (a value BSON cannot hold) or reads again; the writer stores every
// number that parses as a double as a double, so the check is that a second
// write and read changes nothing more.

#include "framework/rtl/JsonTokens.h"
#include "framework/rtl/Streams.h"
#include "fuzz/FuzzSupport.h"
#include "lib/formats/tvx/Tavolin.BSON.h"

namespace {

// The tree written as BSON and read again; null when the writer refuses it.
std::unique_ptr<Fw::TJSONValue> WriteAndRead(const Fw::TJSONValue& tree, bool rootAsArray) {
    Fw::TBytesStream out;
    try {
        Tavolin::TTavolinBSONWriter writer(out);
        writer.WriteJsonValue(&tree);
    } catch (const Fw::Exception&) {
        return nullptr;
    }
    out.SetPosition(0);
    std::unique_ptr<Fw::TJSONValue> again;
    try {
        Tavolin::TBsonReader reader(out, rootAsArray);
        again = Fw::ReadJsonValue(reader);
    } catch (const Fw::Exception& e) {
        TavolinFuzz::Fail("written BSON is refused", e.Message() + "\n" + tree.ToJSON());
    }
    if (!again) TavolinFuzz::Fail("written BSON reads as nothing", tree.ToJSON());
    return again;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool rootAsArray = (data[0] & 1) != 0;
    Fw::TBytesStream in(std::vector<std::uint8_t>(data + 1, data + size));
    std::unique_ptr<Fw::TJSONValue> tree;
    try {
        Tavolin::TBsonReader reader(in, rootAsArray);
        tree = Fw::ReadJsonValue(reader);
    } catch (const Fw::Exception&) {
        return 0;
    }
    if (!tree) return 0;
    std::unique_ptr<Fw::TJSONValue> first = WriteAndRead(*tree, rootAsArray);
    if (!first) return 0;
    std::unique_ptr<Fw::TJSONValue> second = WriteAndRead(*first, rootAsArray);
    if (!second) TavolinFuzz::Fail("BSON written from a written tree is refused by the writer", first->ToJSON());
    if (second->ToJSON() != first->ToJSON())
        TavolinFuzz::Fail("written BSON reads back differently", first->ToJSON() + "\n" + second->ToJSON());
    return 0;
}
