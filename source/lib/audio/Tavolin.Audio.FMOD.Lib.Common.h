#pragma once
// The audio library's records and callback types shared by its objects: sound
// creation info, tags, reverb properties, advanced settings and the
// channel-control, roll-off and system callbacks (declarations only).

#include "lib/audio/Tavolin.Audio.FMOD.Lib.Types.h"

namespace Tavolin::Audio::FMOD::Lib {

using TFMODCreateSoundExInfo = ::FMOD_CREATESOUNDEXINFO;
using TFMODTag = ::FMOD_TAG;
using TFMODReverbProperties = ::FMOD_REVERB_PROPERTIES;
using TFMODAdvancedSettings = ::FMOD_ADVANCEDSETTINGS;
using TFMODChannelControlCallback = ::FMOD_CHANNELCONTROL_CALLBACK;
using TFMOD3DRolloffCallback = ::FMOD_3D_ROLLOFF_CALLBACK;
using TFMODSystemCallback = ::FMOD_SYSTEM_CALLBACK;
using TFMODDebugCallback = ::FMOD_DEBUG_CALLBACK;
using TFMODPortType = ::FMOD_PORT_TYPE;
using TFMODPortIndex = ::FMOD_PORT_INDEX;
using TFMODPluginType = ::FMOD_PLUGINTYPE;

static_assert(sizeof(TFMODCreateSoundExInfo) == 232, "the creation info is 232 bytes");
static_assert(sizeof(TFMODTag) == 32, "a tag is 32 bytes");
static_assert(sizeof(TFMODReverbProperties) == 48, "reverb properties are twelve floats");

}  // namespace Tavolin::Audio::FMOD::Lib
