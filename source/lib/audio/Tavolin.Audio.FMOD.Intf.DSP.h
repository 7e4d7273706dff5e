/*
 * Defines the signal-processing units of the mixer and the links between them. Units form a graph:
 * AddInput joins two and hands back a connection, whose mix sets how much signal flows, and
 * GetInput and GetOutput walk the graph by index. Each unit also carries typed parameters reached
 * by index, a wet/dry balance and optional level metering. Channels and groups are merely declared
 * ahead, as their header includes this one.
 */
#pragma once
// The DSP interface.

#include <string>

#include "lib/audio/Tavolin.Audio.FMOD.Custom.h"

// Declared at global scope because they are the library's own types; they are used through
// pointers, so a declaration is enough here.
struct FMOD_DSP_PARAMETER_DESC;
struct FMOD_DSP_METERING_INFO;

namespace Tavolin::Audio::FMOD {

class ITavolinFMODChannel;
class ITavolinFMODChannelGroup;
class ITavolinFMODDSP;

// The zero defaults mean silence, with neither wet nor dry signal, so the fields need values
// before they are applied.
struct TTavolinFMODWetDryMix {
    float PreWet = 0, PostWet = 0, Dry = 0;
};

struct TTavolinFMODChannelFormat {
    std::uint32_t ChannelMask = 0;
    std::int32_t NumChannels = 0;
    std::int32_t Source_Speakermode = 0;
};

// The name is an array inside the record, so copying the record copies the text; 32 bytes leave
// room for 31 characters and the ending null.
struct TTavolinFMODDSPInfo {
    // The wrapper's own buffer of 32 bytes, valid while the record lives.
    char Name[32] = {};
    std::uint32_t Version = 0;
    std::int32_t Channels = 0, ConfigWidth = 0, ConfigHeight = 0;
};

// A connection between two DSPs; releases nothing.
class ITavolinFMODDSPConnection : public virtual ITavolinFMODInterface {
public:
    virtual Fw::TIntf<ITavolinFMODDSP> GetInput() const = 0;
    virtual Fw::TIntf<ITavolinFMODDSP> GetOutput() const = 0;
    virtual float GetMix() const = 0;
    // A factor on the signal passing from input to output: 1 leaves the level as it is, 0 mutes
    // this link alone.
    virtual void SetMix(float AValue) = 0;
    // At most 16 levels: a larger matrix raises.
    virtual TTavolinFMODMixMatrix GetMixMatrix() const = 0;
    virtual void SetMixMatrix(const TTavolinFMODMixMatrix& AValue) = 0;
    virtual int GetConnectionType() const = 0;
    virtual void* GetUserData() const = 0;
    virtual void SetUserData(void* AValue) = 0;
};

class ITavolinFMODDSP : public virtual ITavolinFMODInterface {
public:
    virtual int GetType() const = 0;
    virtual bool GetActive() const = 0;
    // An inactive unit stops, and its inputs with it; bypass, by contrast, keeps the signal
    // flowing and skips just the processing.
    virtual void SetActive(bool AValue) = 0;
    virtual bool GetBypass() const = 0;
    virtual void SetBypass(bool AValue) = 0;
    virtual void GetWetDryMix(float& APreWet, float& APostWet, float& ADry) const = 0;
    virtual void SetWetDryMix(float APreWet, float APostWet, float ADry) = 0;
    virtual int GetNumParameters() const = 0;
    // The setter must match the parameter's type, which GetParameterInfo tells; indexes run from 0
    // to GetNumParameters() - 1.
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

    virtual int GetNumInputs() const = 0;
    virtual int GetNumOutputs() const = 0;
    virtual bool GetIdle() const = 0;
    virtual void* GetUserData() const = 0;
    virtual void SetUserData(void* AValue) = 0;
    // Plays the DSP on a channel of its own (a null group: the master group).
    virtual void Play(const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused) = 0;
    virtual Fw::TIntf<ITavolinFMODChannel> PlayWithChannel(const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup,
                                                           bool APaused) = 0;
    // AInput feeds this unit. AConnection is an output: it receives the link that was made, which
    // DisconnectFrom can take to cut that one link when two units are joined more than once.
    virtual void AddInput(const Fw::TIntf<ITavolinFMODDSP>& AInput, Fw::TIntf<ITavolinFMODDSPConnection>& AConnection,
                          int AType) = 0;
    virtual void DisconnectFrom(const Fw::TIntf<ITavolinFMODDSP>& ATarget,
                                const Fw::TIntf<ITavolinFMODDSPConnection>& AConnection) = 0;
    virtual void DisconnectAll(bool AInputs, bool AOutputs) = 0;
    virtual void GetInput(int AIndex, Fw::TIntf<ITavolinFMODDSP>& AInput,
                          Fw::TIntf<ITavolinFMODDSPConnection>& AInputConnection) const = 0;
    virtual void GetOutput(int AIndex, Fw::TIntf<ITavolinFMODDSP>& AOutput,
                           Fw::TIntf<ITavolinFMODDSPConnection>& AOutputConnection) const = 0;
    virtual TTavolinFMODChannelFormat GetOutputChannelFormat(std::uint32_t AInMask, int AInChannels,
                                                             int AInSpeakerMode) const = 0;
    // Takes the same three inputs as the overload above, gathered in a record.
    virtual TTavolinFMODChannelFormat GetOutputChannelFormat(const TTavolinFMODChannelFormat& AInput) const = 0;
    virtual void SetParameterData(int AIndex, void* AData, std::uint32_t ALength) = 0;
    // AData receives a pointer and ALength its size, so the caller supplies no buffer of its own.
    virtual void GetParameterData(int AIndex, void*& AData, std::uint32_t& ALength, std::string& AValueStr) const = 0;
    virtual void ShowConfigDialog(void* AHWND, bool AShow) = 0;
    virtual TTavolinFMODDSPInfo GetInfo() const = 0;
    virtual void SetMeteringEnabled(bool AInputEnabled, bool AOutputEnabled) = 0;
    virtual void GetMeteringEnabled(bool& AInputEnabled, bool& AOutputEnabled) const = 0;
    // Levels are gathered only after SetMeteringEnabled has turned on the side in question.
    virtual void GetMeteringInfo(FMOD_DSP_METERING_INFO* AInputInfo, FMOD_DSP_METERING_INFO* AOutputInfo) const = 0;
};

}  // namespace Tavolin::Audio::FMOD
