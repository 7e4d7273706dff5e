#pragma once
// The DSP wrapper. One made by type owns its DSP and releases it at the end;
// one around a handle a query returned does not.

#include "lib/audio/Tavolin.Audio.FMOD.Intf.DSP.h"
#include "platform/audio/fmod.h"

namespace Tavolin::Audio::FMOD {

class TTavolinFMODDSP : public TTavolinFMODObject, public ITavolinFMODDSP {
public:
    explicit TTavolinFMODDSP(void* AHandle) : TTavolinFMODObject(AHandle) {}
    static Fw::TIntf<ITavolinFMODDSP> CreateFromType(void* ASystem, int AType);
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
    int GetDataParameterIndex(int ADatatype) const override;
    void Reset() override;
    TTavolinFMODChannelFormat GetChannelFormat() const override;
    void SetChannelFormat(const TTavolinFMODChannelFormat& AValue) override;
    void GetParameterInfo(int AIndex, FMOD_DSP_PARAMETER_DESC*& ADesc) const override;

protected:
    ~TTavolinFMODDSP() override;

private:
    TTavolinFMODDSP(void* AHandle, bool AOwns) : TTavolinFMODObject(AHandle, AOwns) {}
    FMOD_DSP* H() const { return static_cast<FMOD_DSP*>(FHandle); }
};

}  // namespace Tavolin::Audio::FMOD
