#pragma once
// The audio library's output registration record (declarations only; the
// library registers no outputs of a caller's and answers 68).

#include "lib/audio/Tavolin.Audio.FMOD.Lib.Common.h"

namespace Tavolin::Audio::FMOD::Lib {

using TFMODOutputDescription = ::FMOD_OUTPUT_DESCRIPTION;

}  // namespace Tavolin::Audio::FMOD::Lib
