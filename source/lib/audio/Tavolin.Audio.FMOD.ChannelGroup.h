#pragma once
// The channel-group wrapper: declared with the channel's, whose controls it
// shares (members in Tavolin.Audio.FMOD.Channel.cpp and .ChannelControl.cpp).

#include "lib/audio/Tavolin.Audio.FMOD.Channel.h"
