// The scene's public calls in any order: the input's bytes choose, step by
// step, objects to make, free, take to another owner, parent, link and
// unlink (tests/lib/rendering/gl/SceneSequences.h), and every viewport draws
// a frame after each step. No holder may reach what went; a call may refuse
// only with the engine's own exception. Frames are drawn on the headless GPU
// context of the engine's platform layer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <sanitizer/lsan_interface.h>

#include "fuzz/FuzzSupport.h"
#include "lib/Tavolin.Modules.h"
#include "tests/lib/rendering/gl/SceneSequences.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TavolinFuzz::SilenceLog();
    // The software rasteriser draws on the calling thread: under the
    // sanitizers the memory of its worker threads grows by about 2 MB a world
    // (measured; the heap itself stays level), which a long run would end on
    // as if it were a leak. Set before the first GPU context is made.
    ::setenv("LP_NUM_THREADS", "0", 0);
    // The modules stay started to the end: stopping them at exit would meet
    // the registries' statics made after this, already gone. What they
    // register is kept for good, then, and is no leak of any input.
    __lsan_disable();
    Tavolin::StartModules();
    __lsan_enable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TavolinTest::TSceneSequence sequence(data, size);
    sequence.Run(64);
    return 0;
}
