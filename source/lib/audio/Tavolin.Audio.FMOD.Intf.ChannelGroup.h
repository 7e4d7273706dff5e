#pragma once
// The channel-group interface: declared with the channel's, whose controls
// it shares.

#include "lib/audio/Tavolin.Audio.FMOD.Intf.Channel.h"
