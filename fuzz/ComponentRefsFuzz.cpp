// The references checked against their model: steps read from the bytes
// drive a world of components that hold references to one another (make,
// set, reset, add to and take from a list, free, take out of the owner, put
// under another owner, take out and put back: the holder, the target or any
// component between them), and after every step each reference names what
// the model names (a live component, or none) and the holders reacted as it
// says (the tests' model, tests/framework/core/ComponentRefModel.h). At the
// end nothing is left alive.

#include <string>

#include "fuzz/FuzzSupport.h"
#include "tests/framework/core/ComponentRefModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ComponentRefModel::TByteChoices choices(data, size);
    const std::string found = ComponentRefModel::Run(choices, 1000, [&choices] { return !choices.Done(); });
    if (!found.empty()) TavolinFuzz::Fail("a reference differs from the model", found);
    return 0;
}
