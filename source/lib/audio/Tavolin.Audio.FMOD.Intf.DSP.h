#pragma once
// The DSP interface.

#include <string>

#include "lib/audio/Tavolin.Audio.FMOD.Custom.h"

struct FMOD_DSP_PARAMETER_DESC;

namespace Tavolin::Audio::FMOD {

struct TTavolinFMODWetDryMix {
    float PreWet = 0, PostWet = 0, Dry = 0;
};

struct TTavolinFMODChannelFormat {
    std::uint32_t ChannelMask = 0;
    std::int32_t NumChannels = 0;
    std::int32_t Source_Speakermode = 0;
};

class ITavolinFMODDSP : public virtual ITavolinFMODInterface {
public:
    virtual int GetType() const = 0;
    virtual bool GetActive() const = 0;
    virtual void SetActive(bool AValue) = 0;
    virtual bool GetBypass() const = 0;
    virtual void SetBypass(bool AValue) = 0;
    virtual void GetWetDryMix(float& APreWet, float& APostWet, float& ADry) const = 0;
    virtual void SetWetDryMix(float APreWet, float APostWet, float ADry) = 0;
    virtual int GetNumParameters() const = 0;
    virtual void SetParameterFloat(int AIndex, float AValue) = 0;
    virtual void SetParameterInt(int AIndex, std::int32_t AValue) = 0;
    virtual void SetParameterBool(int AIndex, bool AValue) = 0;
    virtual void GetParameterFloat(int AIndex, float& AValue, std::string& AValueStr) const = 0;
    virtual void GetParameterInt(int AIndex, std::int32_t& AValue, std::string& AValueStr) const = 0;
    virtual void GetParameterBool(int AIndex, bool& AValue, std::string& AValueStr) const = 0;
    // -1 when the DSP has no parameter of that data type.
    virtual int GetDataParameterIndex(int ADatatype) const = 0;
    virtual void Reset() = 0;
    virtual TTavolinFMODChannelFormat GetChannelFormat() const = 0;
    virtual void SetChannelFormat(const TTavolinFMODChannelFormat& AValue) = 0;
    // The library's own description of parameter AIndex.
    virtual void GetParameterInfo(int AIndex, FMOD_DSP_PARAMETER_DESC*& ADesc) const = 0;
};

}  // namespace Tavolin::Audio::FMOD
