/*
 * Declares the two wrappers that make up the DSP graph: the units and the connections between
 * them. Each joins the handle storage of TTavolinFMODObject to an interface that callers hold
 * through Fw::TIntf. From a DSP, GetInput and GetOutput lead to a neighbour and the connection to
 * it; from a connection, the methods of the same names lead back to the DSPs at its ends. The
 * wrappers keep no copy of the library's state, so changes made through one show up in another
 * around the same handle.
 */
#pragma once
// The DSP wrapper. One made by type owns its DSP and releases it at the end;
// one around a handle a query returned does not.

#include "lib/audio/Tavolin.Audio.FMOD.Intf.DSP.h"
#include "platform/audio/fmod.h"

namespace Tavolin::Audio::FMOD {

class TTavolinFMODDSP : public TTavolinFMODObject, public ITavolinFMODDSP {
public:
    // For handles that came from a query. Passing a newly created DSP here would leave nobody to
    // release it, which is why the two factories below use the private constructor.
    explicit TTavolinFMODDSP(void* AHandle) : TTavolinFMODObject(AHandle) {}
    static Fw::TIntf<ITavolinFMODDSP> CreateFromType(void* ASystem, int AType);
    static Fw::TIntf<ITavolinFMODDSP> CreateFromDescription(void* ASystem, const FMOD_DSP_DESCRIPTION* ADescription);
    // Replaces the base's null answer with a query to the library, which the play methods depend
    // on.
    void* GetSystemObject() const override;

    int GetType() const override;
    bool GetActive() const override;
    void SetActive(bool AValue) override;
    bool GetBypass() const override;
    void SetBypass(bool AValue) override;
    void GetWetDryMix(float& APreWet, float& APostWet, float& ADry) const override;
    void SetWetDryMix(float APreWet, float APostWet, float ADry) override;
    int GetNumParameters() const override;
    void SetParameterFloat(int AIndex, float AValue) override;
    void SetParameterInt(int AIndex, std::int32_t AValue) override;
    void SetParameterBool(int AIndex, bool AValue) override;
    void GetParameterFloat(int AIndex, float& AValue, std::string& AValueStr) const override;
    void GetParameterInt(int AIndex, std::int32_t& AValue, std::string& AValueStr) const override;
    void GetParameterBool(int AIndex, bool& AValue, std::string& AValueStr) const override;
    // Answers -1 when the library rejects the data type as an invalid parameter.
    int GetDataParameterIndex(int ADatatype) const override;
    void Reset() override;
    TTavolinFMODChannelFormat GetChannelFormat() const override;
    void SetChannelFormat(const TTavolinFMODChannelFormat& AValue) override;
    // Hands out a pointer to the library's own description, not a copy.
    void GetParameterInfo(int AIndex, FMOD_DSP_PARAMETER_DESC*& ADesc) const override;
    int GetNumInputs() const override;
    int GetNumOutputs() const override;
    bool GetIdle() const override;
    void* GetUserData() const override;
    void SetUserData(void* AValue) override;
    void Play(const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused) override;
    Fw::TIntf<ITavolinFMODChannel> PlayWithChannel(const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup,
                                                   bool APaused) override;
    // AInput must not be null. AConnection is an output: its old value is dropped even if the call
    // fails.
    void AddInput(const Fw::TIntf<ITavolinFMODDSP>& AInput, Fw::TIntf<ITavolinFMODDSPConnection>& AConnection,
                  int AType) override;
    void DisconnectFrom(const Fw::TIntf<ITavolinFMODDSP>& ATarget,
                        const Fw::TIntf<ITavolinFMODDSPConnection>& AConnection) override;
    void DisconnectAll(bool AInputs, bool AOutputs) override;
    void GetInput(int AIndex, Fw::TIntf<ITavolinFMODDSP>& AInput,
                  Fw::TIntf<ITavolinFMODDSPConnection>& AInputConnection) const override;
    void GetOutput(int AIndex, Fw::TIntf<ITavolinFMODDSP>& AOutput,
                   Fw::TIntf<ITavolinFMODDSPConnection>& AOutputConnection) const override;
    TTavolinFMODChannelFormat GetOutputChannelFormat(std::uint32_t AInMask, int AInChannels,
                                                     int AInSpeakerMode) const override;
    // Takes the three values from the record and calls the overload above.
    TTavolinFMODChannelFormat GetOutputChannelFormat(const TTavolinFMODChannelFormat& AInput) const override;
    void SetParameterData(int AIndex, void* AData, std::uint32_t ALength) override;
    void GetParameterData(int AIndex, void*& AData, std::uint32_t& ALength, std::string& AValueStr) const override;
    void ShowConfigDialog(void* AHWND, bool AShow) override;
    TTavolinFMODDSPInfo GetInfo() const override;
    void SetMeteringEnabled(bool AInputEnabled, bool AOutputEnabled) override;
    void GetMeteringEnabled(bool& AInputEnabled, bool& AOutputEnabled) const override;
    void GetMeteringInfo(FMOD_DSP_METERING_INFO* AInputInfo, FMOD_DSP_METERING_INFO* AOutputInfo) const override;

protected:
    // Protected, so that a wrapper cannot be deleted from outside or placed on the stack; its life
    // is governed by the interface references to it.
    ~TTavolinFMODDSP() override;

private:
    // The only way to set the ownership flag. It is private so that ownership is claimed only
    // where the DSP has just been created.
    TTavolinFMODDSP(void* AHandle, bool AOwns) : TTavolinFMODObject(AHandle, AOwns) {}
    // Restores the library's type to the untyped handle of the base. The cast is unchecked, so the
    // constructors must be given a real DSP handle.
    FMOD_DSP* H() const { return static_cast<FMOD_DSP*>(FHandle); }
};

// A DSP connection: made around a handle the library returned; releases
// nothing and answers no system object.
class TTavolinFMODDSPConnection : public TTavolinFMODObject, public ITavolinFMODDSPConnection {
public:
    explicit TTavolinFMODDSPConnection(void* AHandle) : TTavolinFMODObject(AHandle) {}

    Fw::TIntf<ITavolinFMODDSP> GetInput() const override;
    Fw::TIntf<ITavolinFMODDSP> GetOutput() const override;
    float GetMix() const override;
    void SetMix(float AValue) override;
    // Throws when the connection has more than 16 levels, because the record has no room for them.
    TTavolinFMODMixMatrix GetMixMatrix() const override;
    void SetMixMatrix(const TTavolinFMODMixMatrix& AValue) override;
    int GetConnectionType() const override;
    void* GetUserData() const override;
    void SetUserData(void* AValue) override;

private:
    // As in the DSP wrapper, the handle's type is taken on trust from whoever constructed the
    // object.
    FMOD_DSPCONNECTION* H() const { return static_cast<FMOD_DSPCONNECTION*>(FHandle); }
};

}  // namespace Tavolin::Audio::FMOD
