#pragma once
// The audio library's DSP records: descriptions, parameter descriptions,
// metering and connection types (declarations only).

#include "lib/audio/Tavolin.Audio.FMOD.Lib.Common.h"

namespace Tavolin::Audio::FMOD::Lib {

using TFMODDSPDescription = ::FMOD_DSP_DESCRIPTION;
using TFMODDSPParameterDesc = ::FMOD_DSP_PARAMETER_DESC;
using TFMODDSPMeteringInfo = ::FMOD_DSP_METERING_INFO;
using TFMODDSPConnectionType = ::FMOD_DSPCONNECTION_TYPE;

static_assert(sizeof(TFMODDSPMeteringInfo) == 264, "metering info is 264 bytes");

}  // namespace Tavolin::Audio::FMOD::Lib
