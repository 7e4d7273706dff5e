#pragma once
// The audio library's handles, result code and plain value types, as its C
// header declares them (declarations only).

#include "platform/audio/fmod.h"

namespace Tavolin::Audio::FMOD::Lib {

using TFMODResult = ::FMOD_RESULT;
using TFMODBool = ::FMOD_BOOL;
using TFMODMode = ::FMOD_MODE;
using TFMODTimeUnit = ::FMOD_TIMEUNIT;
using TFMODInitFlags = ::FMOD_INITFLAGS;
using TFMODOutputType = ::FMOD_OUTPUTTYPE;
using TFMODSpeakerMode = ::FMOD_SPEAKERMODE;
using TFMODChannelMask = ::FMOD_CHANNELMASK;
using TFMODVector = ::FMOD_VECTOR;
using TFMODGuid = ::FMOD_GUID;

using PFMODSystem = ::FMOD_SYSTEM*;
using PFMODSound = ::FMOD_SOUND*;
using PFMODChannel = ::FMOD_CHANNEL*;
using PFMODChannelGroup = ::FMOD_CHANNELGROUP*;
using PFMODChannelControl = ::FMOD_CHANNELCONTROL*;
using PFMODSoundGroup = ::FMOD_SOUNDGROUP*;
using PFMODDSP = ::FMOD_DSP*;
using PFMODDSPConnection = ::FMOD_DSPCONNECTION*;
using PFMODReverb3D = ::FMOD_REVERB3D*;
using PFMODGeometry = ::FMOD_GEOMETRY*;
using PFMODSyncPoint = ::FMOD_SYNCPOINT*;

}  // namespace Tavolin::Audio::FMOD::Lib
