// The framework's removals walked two ways: steps read from the bytes drive
// two worlds of components, one whose removals take the walk over every
// owned component and one whose removals take the walk that passes over the
// trees without a hearing component, with handlers that free, make, move,
// link and give parents to components while they are told, the component
// told, the one told of, their owners, one moving or its new owner and one
// going included (the tests' model, tests/framework/core/ComponentModel.h). After every step both worlds hold
// and have told the same, and at their end nothing is left alive.

#include <string>

#include "fuzz/FuzzSupport.h"
#include "tests/framework/core/ComponentModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ComponentModel::TByteChoices plain(data, size), fast(data, size);
    const std::string found = ComponentModel::RunPair(plain, fast, 1000, [&fast] { return !fast.Done(); });
    if (!found.empty()) TavolinFuzz::Fail("the removal walks disagree", found);
    return 0;
}
