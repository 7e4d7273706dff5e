#pragma once
// The audio library's codec registration record (declarations only; the
// library registers no codecs of a caller's and answers 68).

#include "lib/audio/Tavolin.Audio.FMOD.Lib.Common.h"

namespace Tavolin::Audio::FMOD::Lib {

using TFMODCodecDescription = ::FMOD_CODEC_DESCRIPTION;

}  // namespace Tavolin::Audio::FMOD::Lib
