#pragma once
// Conversions and checks the wrapper classes of several files share (each
// file names the ones it uses in its anonymous namespace).

#include <cstdint>

#include "framework/math/Types3D.h"
#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Interfaces.h"
#include "lib/audio/Tavolin.Audio.FMOD.Custom.h"
#include "lib/audio/Tavolin.Audio.FMOD.Intf.Channel.h"
#include "platform/audio/fmod.h"

namespace Tavolin::Audio::FMOD::Shared {

inline FMOD_VECTOR V(const Fw::TPoint3D& p) { return {p.X, p.Y, p.Z}; }
inline Fw::TPoint3D P(const FMOD_VECTOR& v) { return {v.x, v.y, v.z}; }

inline FMOD_CHANNELGROUP* GroupOrNull(const Fw::TIntf<ITavolinFMODChannelGroup>& AGroup) {
    return AGroup ? static_cast<FMOD_CHANNELGROUP*>(AGroup->InternalHandle()) : nullptr;
}

// Refuses a mix matrix of more than 16 levels, or of negative counts.
inline void CheckMatrix(const TTavolinFMODMixMatrix& AValue) {
    const int hop = AValue.InChannel_Hop ? AValue.InChannel_Hop : AValue.InChannels;
    if (AValue.OutChannels < 0 || AValue.InChannels < 0 || hop < AValue.InChannels ||
        (AValue.OutChannels > 0 && std::int64_t(AValue.OutChannels - 1) * hop + AValue.InChannels > 16))
        throw Fw::Exception::CreateFmt("FMOD: a mix matrix of %d levels exceeds 16",
                                       AValue.OutChannels * AValue.InChannels);
}

}  // namespace Tavolin::Audio::FMOD::Shared
