#pragma once
// The sound wrapper: declared beside the channel's (the two make each other);
// its creation and play in Tavolin.Audio.FMOD.Channel.cpp, the rest in
// Tavolin.Audio.FMOD.Sound.cpp.

#include "lib/audio/Tavolin.Audio.FMOD.Channel.h"
#include "lib/audio/Tavolin.Audio.FMOD.SoundGroup.h"
