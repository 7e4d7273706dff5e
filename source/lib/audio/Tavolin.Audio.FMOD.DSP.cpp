#include "lib/audio/Tavolin.Audio.FMOD.DSP.h"

#include "lib/audio/Tavolin.Audio.FMOD.Lib.API.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.Errors.h"

namespace Tavolin::Audio::FMOD {

using Lib::CheckFMODResult;

namespace {

// The value text of a 32-byte buffer, without the blanks and control
// characters around it.
std::string Trimmed(const char* ABuffer) {
    std::string s(ABuffer);
    const auto keep = [](char c) { return static_cast<unsigned char>(c) > ' '; };
    size_t b = 0, e = s.size();
    while (b < e && !keep(s[b])) ++b;
    while (e > b && !keep(s[e - 1])) --e;
    return s.substr(b, e - b);
}

}  // namespace

Fw::TIntf<ITavolinFMODDSP> TTavolinFMODDSP::CreateFromType(void* ASystem, int AType) {
    FMOD_DSP* d = nullptr;
    CheckFMODResult(FMOD_API(FMOD_System_CreateDSPByType)(static_cast<FMOD_SYSTEM*>(ASystem), AType, &d));
    return Fw::TIntf<ITavolinFMODDSP>(new TTavolinFMODDSP(d, true));
}

TTavolinFMODDSP::~TTavolinFMODDSP() {
    if (FHandle && FOwnsHandle && Lib::FMODEntryBound(Lib::TFMODEntry::FMOD_DSP_Release))
        FMOD_API(FMOD_DSP_Release)(H());
}

void* TTavolinFMODDSP::GetSystemObject() const {
    FMOD_SYSTEM* s = nullptr;
    CheckFMODResult(FMOD_API(FMOD_DSP_GetSystemObject)(H(), &s));
    return s;
}
int TTavolinFMODDSP::GetType() const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_DSP_GetType)(H(), &v));
    return v;
}
bool TTavolinFMODDSP::GetActive() const {
    FMOD_BOOL v = 0;
    CheckFMODResult(FMOD_API(FMOD_DSP_GetActive)(H(), &v));
    return v != 0;
}
void TTavolinFMODDSP::SetActive(bool AValue) { CheckFMODResult(FMOD_API(FMOD_DSP_SetActive)(H(), AValue)); }
bool TTavolinFMODDSP::GetBypass() const {
    FMOD_BOOL v = 0;
    CheckFMODResult(FMOD_API(FMOD_DSP_GetBypass)(H(), &v));
    return v != 0;
}
void TTavolinFMODDSP::SetBypass(bool AValue) { CheckFMODResult(FMOD_API(FMOD_DSP_SetBypass)(H(), AValue)); }
void TTavolinFMODDSP::GetWetDryMix(float& APreWet, float& APostWet, float& ADry) const {
    CheckFMODResult(FMOD_API(FMOD_DSP_GetWetDryMix)(H(), &APreWet, &APostWet, &ADry));
}
void TTavolinFMODDSP::SetWetDryMix(float APreWet, float APostWet, float ADry) {
    CheckFMODResult(FMOD_API(FMOD_DSP_SetWetDryMix)(H(), APreWet, APostWet, ADry));
}
int TTavolinFMODDSP::GetNumParameters() const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_DSP_GetNumParameters)(H(), &v));
    return v;
}
void TTavolinFMODDSP::SetParameterFloat(int AIndex, float AValue) {
    CheckFMODResult(FMOD_API(FMOD_DSP_SetParameterFloat)(H(), AIndex, AValue));
}
void TTavolinFMODDSP::SetParameterInt(int AIndex, std::int32_t AValue) {
    CheckFMODResult(FMOD_API(FMOD_DSP_SetParameterInt)(H(), AIndex, AValue));
}
void TTavolinFMODDSP::SetParameterBool(int AIndex, bool AValue) {
    CheckFMODResult(FMOD_API(FMOD_DSP_SetParameterBool)(H(), AIndex, AValue));
}
void TTavolinFMODDSP::GetParameterFloat(int AIndex, float& AValue, std::string& AValueStr) const {
    char buffer[32] = {};
    CheckFMODResult(FMOD_API(FMOD_DSP_GetParameterFloat)(H(), AIndex, &AValue, buffer, 32));
    buffer[31] = '\0';
    AValueStr = Trimmed(buffer);
}
void TTavolinFMODDSP::GetParameterInt(int AIndex, std::int32_t& AValue, std::string& AValueStr) const {
    char buffer[32] = {};
    CheckFMODResult(FMOD_API(FMOD_DSP_GetParameterInt)(H(), AIndex, &AValue, buffer, 32));
    buffer[31] = '\0';
    AValueStr = Trimmed(buffer);
}
void TTavolinFMODDSP::GetParameterBool(int AIndex, bool& AValue, std::string& AValueStr) const {
    char buffer[32] = {};
    FMOD_BOOL v = 0;
    CheckFMODResult(FMOD_API(FMOD_DSP_GetParameterBool)(H(), AIndex, &v, buffer, 32));
    buffer[31] = '\0';
    AValue = v != 0;
    AValueStr = Trimmed(buffer);
}
int TTavolinFMODDSP::GetDataParameterIndex(int ADatatype) const {
    int index = -1;
    const int r = FMOD_API(FMOD_DSP_GetDataParameterIndex)(H(), ADatatype, &index);
    if (r == FMOD_ERR_INVALID_PARAM) return -1;
    CheckFMODResult(r);
    return index;
}
void TTavolinFMODDSP::Reset() { CheckFMODResult(FMOD_API(FMOD_DSP_Reset)(H())); }

TTavolinFMODChannelFormat TTavolinFMODDSP::GetChannelFormat() const {
    TTavolinFMODChannelFormat r;
    FMOD_SPEAKERMODE mode = 0;
    CheckFMODResult(FMOD_API(FMOD_DSP_GetChannelFormat)(H(), &r.ChannelMask, &r.NumChannels, &mode));
    r.Source_Speakermode = mode;
    return r;
}
void TTavolinFMODDSP::SetChannelFormat(const TTavolinFMODChannelFormat& AValue) {
    CheckFMODResult(
        FMOD_API(FMOD_DSP_SetChannelFormat)(H(), AValue.ChannelMask, AValue.NumChannels, AValue.Source_Speakermode));
}
void TTavolinFMODDSP::GetParameterInfo(int AIndex, FMOD_DSP_PARAMETER_DESC*& ADesc) const {
    ADesc = nullptr;
    CheckFMODResult(FMOD_API(FMOD_DSP_GetParameterInfo)(H(), AIndex, &ADesc));
}

}  // namespace Tavolin::Audio::FMOD
