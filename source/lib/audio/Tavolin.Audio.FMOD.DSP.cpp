/*
 * Wraps FMOD's DSP units and the connections between them. A method typically takes the raw handle
 * from H(), calls the library entry through FMOD_API and passes the result code to CheckFMODResult
 * before it uses what came back. Graph calls turn wrappers into handles with HandleOf on the way
 * in, and returned handles into new wrappers on the way out. Playing a DSP first asks that DSP for
 * its system, so no wrapper has to store one. Parameter texts pass through a 32-byte buffer and
 * are trimmed before the caller sees them.
 */
#include "lib/audio/Tavolin.Audio.FMOD.DSP.h"

#include <cstdint>

#include "framework/rtl/Exceptions.h"
#include "lib/audio/Tavolin.Audio.FMOD.Channel.h"

#include "lib/audio/Tavolin.Audio.FMOD.Lib.API.h"
#include "lib/audio/Tavolin.Audio.FMOD.Lib.Errors.h"
#include "lib/audio/Tavolin.Audio.FMOD.Shared.h"

namespace Tavolin::Audio::FMOD {

using Lib::CheckFMODResult;

namespace {

// The value text of a 32-byte buffer, without the blanks and control
// characters around it.
std::string Trimmed(const char* ABuffer) {
    std::string s(ABuffer);
    // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would compare
    // as negative and be cut off like blanks.
    const auto keep = [](char c) { return static_cast<unsigned char>(c) > ' '; };
    // For " 12 dB " the size is 7, b stops at 1 and e at 6, so the result is the 5 characters "12
    // dB"; the blank inside stays.
    size_t b = 0, e = s.size();
    while (b < e && !keep(s[b])) ++b;
    while (e > b && !keep(s[e - 1])) --e;
    // A text of blanks alone leaves b equal to e, which gives an empty string.
    return s.substr(b, e - b);
}

}  // namespace

// The new DSP is wrapped with the owning constructor, so the wrapper's destructor gives it back.
// The result is checked first, so that a failed creation does not end up as a wrapper around a
// null handle.
Fw::TIntf<ITavolinFMODDSP> TTavolinFMODDSP::CreateFromType(void* ASystem, int AType) {
    FMOD_DSP* d = nullptr;
    CheckFMODResult(FMOD_API(FMOD_System_CreateDSPByType)(static_cast<FMOD_SYSTEM*>(ASystem), AType, &d));
    return Fw::TIntf<ITavolinFMODDSP>(new TTavolinFMODDSP(d, true));
}

TTavolinFMODDSP::~TTavolinFMODDSP() {
    // Release happens only for an owned, non-null handle and only while the release entry is
    // bound; otherwise the handle is left alone. The result code is not checked, since an
    // exception leaving a destructor would end the program.
    if (FHandle && FOwnsHandle && Lib::FMODEntryBound(Lib::TFMODEntry::FMOD_DSP_Release))
        FMOD_API(FMOD_DSP_Release)(H());
}

// Asks the library each time instead of keeping the system pointer. Play and PlayWithChannel reach
// this through SystemObject(), so a failure here stops them before anything is played.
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
    // The library writes an FMOD_BOOL, which is an int, so it needs a local of that type; the
    // address of a bool would not do. The other flag getters follow the same pattern.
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
// Yields the number and the library's own text for it in one call. The number is written straight
// into the caller's variable, while the text is assigned only after the result has been checked.
void TTavolinFMODDSP::GetParameterFloat(int AIndex, float& AValue, std::string& AValueStr) const {
    char buffer[32] = {};
    CheckFMODResult(FMOD_API(FMOD_DSP_GetParameterFloat)(H(), AIndex, &AValue, buffer, 32));
    // Forces an end to the text, so that Trimmed cannot read past the array even if all 32 bytes
    // were filled.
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
    // Both outputs are set after the check, so they keep their old values if it raises.
    AValue = v != 0;
    AValueStr = Trimmed(buffer);
}
int TTavolinFMODDSP::GetDataParameterIndex(int ADatatype) const {
    int index = -1;
    const int r = FMOD_API(FMOD_DSP_GetDataParameterIndex)(H(), ADatatype, &index);
    // This code is taken as the answer "no such parameter" and becomes -1, so it has to be tested
    // before CheckFMODResult sees it. Callers must test for -1 before they use the index; other
    // failures take the usual path.
    if (r == FMOD_ERR_INVALID_PARAM) return -1;
    CheckFMODResult(r);
    return index;
}
void TTavolinFMODDSP::Reset() { CheckFMODResult(FMOD_API(FMOD_DSP_Reset)(H())); }

TTavolinFMODChannelFormat TTavolinFMODDSP::GetChannelFormat() const {
    TTavolinFMODChannelFormat r;
    // The speaker mode is read into a local of the library's type and then copied, so the record's
    // field need not have that type.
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
    // Cleared first, so that a failed query does not leave an old pointer behind. On success it
    // points at the library's own description, which the caller must not free.
    ADesc = nullptr;
    CheckFMODResult(FMOD_API(FMOD_DSP_GetParameterInfo)(H(), AIndex, &ADesc));
}

}  // namespace Tavolin::Audio::FMOD

// ---------------------------------------------------------------- graph, play, metering

namespace Tavolin::Audio::FMOD {

namespace {
template <typename T>
void* HandleOf(const Fw::TIntf<T>& AObject, const char* AName) {
    // The library would see only a null pointer; throwing here tells the caller which argument was
    // missing.
    if (!AObject) throw Fw::EArgumentNilException(AName);
    return AObject->InternalHandle();
}
using Shared::GroupOrNull;
// A null handle becomes a null interface, so callers can test the result for presence. Every call
// makes a new wrapper: two queries for the same connection give different objects, and only their
// InternalHandle values can be compared. WrapDSP works the same way.
Fw::TIntf<ITavolinFMODDSPConnection> WrapConnection(FMOD_DSPCONNECTION* AHandle) {
    return AHandle ? Fw::TIntf<ITavolinFMODDSPConnection>(new TTavolinFMODDSPConnection(AHandle)) : nullptr;
}
Fw::TIntf<ITavolinFMODDSP> WrapDSP(FMOD_DSP* AHandle) {
    return AHandle ? Fw::TIntf<ITavolinFMODDSP>(new TTavolinFMODDSP(AHandle)) : nullptr;
}
TTavolinFMODMixMatrix ReadMatrix(const auto& AGet, int AHop) {
    TTavolinFMODMixMatrix m;
    m.InChannel_Hop = AHop;
    int out = 0, in = 0;
    // The first call passes no matrix and asks only for the dimensions, so the size is known
    // before any level is written.
    CheckFMODResult(AGet(nullptr, &out, &in, 0));
    // The product is taken in 64 bits so that large counts cannot wrap round and pass the test. 2
    // outputs by 8 inputs give 16 and fit; 6 by 8 give 48 and throw.
    if (std::int64_t(out) * in > 16) throw Fw::Exception::CreateFmt("FMOD: a mix matrix of %d levels exceeds 16", out * in);
    // With a hop of 0 the rows lie packed, so this call fills out * in floats, the number just
    // tested. The test does not allow for wider rows.
    CheckFMODResult(AGet(m.Matrix, &m.OutChannels, &m.InChannels, AHop));
    return m;
}
using Shared::CheckMatrix;
}  // namespace

// Differs from CreateFromType only in where the DSP comes from: the caller's description takes the
// place of a built-in type. The wrapper owns the result here too.
Fw::TIntf<ITavolinFMODDSP> TTavolinFMODDSP::CreateFromDescription(void* ASystem,
                                                                 const FMOD_DSP_DESCRIPTION* ADescription) {
    FMOD_DSP* d = nullptr;
    CheckFMODResult(FMOD_API(FMOD_System_CreateDSP)(static_cast<FMOD_SYSTEM*>(ASystem), ADescription, &d));
    return Fw::TIntf<ITavolinFMODDSP>(new TTavolinFMODDSP(d, true));
}

int TTavolinFMODDSP::GetNumInputs() const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_DSP_GetNumInputs)(H(), &v));
    return v;
}
int TTavolinFMODDSP::GetNumOutputs() const {
    int v = 0;
    CheckFMODResult(FMOD_API(FMOD_DSP_GetNumOutputs)(H(), &v));
    return v;
}
bool TTavolinFMODDSP::GetIdle() const {
    FMOD_BOOL v = 0;
    CheckFMODResult(FMOD_API(FMOD_DSP_GetIdle)(H(), &v));
    return v != 0;
}
void* TTavolinFMODDSP::GetUserData() const {
    void* v = nullptr;
    CheckFMODResult(FMOD_API(FMOD_DSP_GetUserData)(H(), &v));
    return v;
}
// The pointer is kept by the library's DSP and not by this wrapper, so another wrapper around the
// same handle reads the same value. What it points to stays the caller's to keep alive and free.
void TTavolinFMODDSP::SetUserData(void* AValue) { CheckFMODResult(FMOD_API(FMOD_DSP_SetUserData)(H(), AValue)); }

void TTavolinFMODDSP::Play(const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused) {
    // The last argument is null because the caller does not want the channel; PlayWithChannel
    // passes an address there to receive it.
    CheckFMODResult(FMOD_API(FMOD_System_PlayDSP)(static_cast<FMOD_SYSTEM*>(SystemObject()), H(),
                                                  GroupOrNull(AChannelGroup), APaused, nullptr));
}
// Starting paused lets the caller set up the returned channel before it is heard.
Fw::TIntf<ITavolinFMODChannel> TTavolinFMODDSP::PlayWithChannel(const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup,
                                                               bool APaused) {
    FMOD_CHANNEL* c = nullptr;
    CheckFMODResult(FMOD_API(FMOD_System_PlayDSP)(static_cast<FMOD_SYSTEM*>(SystemObject()), H(),
                                                  GroupOrNull(AChannelGroup), APaused, &c));
    return Fw::TIntf<ITavolinFMODChannel>(new TTavolinFMODChannel(c));
}

void TTavolinFMODDSP::AddInput(const Fw::TIntf<ITavolinFMODDSP>& AInput,
                               Fw::TIntf<ITavolinFMODDSPConnection>& AConnection, int AType) {
    // Dropped before anything can fail, so that after an error the caller does not mistake an
    // earlier connection for the new one.
    AConnection = nullptr;
    FMOD_DSPCONNECTION* c = nullptr;
    CheckFMODResult(FMOD_API(FMOD_DSP_AddInput)(H(), static_cast<FMOD_DSP*>(HandleOf(AInput, "AInput")), &c, AType));
    AConnection = WrapConnection(c);
}
void TTavolinFMODDSP::DisconnectFrom(const Fw::TIntf<ITavolinFMODDSP>& ATarget,
                                     const Fw::TIntf<ITavolinFMODDSPConnection>& AConnection) {
    // Both arguments are required: a null target or connection throws in HandleOf, before the
    // library is called. DisconnectAll is the call that needs neither.
    CheckFMODResult(FMOD_API(FMOD_DSP_DisconnectFrom)(H(), static_cast<FMOD_DSP*>(HandleOf(ATarget, "ATarget")),
                                                      static_cast<FMOD_DSPCONNECTION*>(HandleOf(AConnection, "AConnection"))));
}
void TTavolinFMODDSP::DisconnectAll(bool AInputs, bool AOutputs) {
    CheckFMODResult(FMOD_API(FMOD_DSP_DisconnectAll)(H(), AInputs, AOutputs));
}
void TTavolinFMODDSP::GetInput(int AIndex, Fw::TIntf<ITavolinFMODDSP>& AInput,
                               Fw::TIntf<ITavolinFMODDSPConnection>& AInputConnection) const {
    // Both results are cleared before the query and filled only after its check, so they are never
    // left half set by a failed call. GetOutput does the same.
    AInput = nullptr;
    AInputConnection = nullptr;
    FMOD_DSP* d = nullptr;
    FMOD_DSPCONNECTION* c = nullptr;
    CheckFMODResult(FMOD_API(FMOD_DSP_GetInput)(H(), AIndex, &d, &c));
    AInput = WrapDSP(d);
    AInputConnection = WrapConnection(c);
}
void TTavolinFMODDSP::GetOutput(int AIndex, Fw::TIntf<ITavolinFMODDSP>& AOutput,
                                Fw::TIntf<ITavolinFMODDSPConnection>& AOutputConnection) const {
    AOutput = nullptr;
    AOutputConnection = nullptr;
    FMOD_DSP* d = nullptr;
    FMOD_DSPCONNECTION* c = nullptr;
    CheckFMODResult(FMOD_API(FMOD_DSP_GetOutput)(H(), AIndex, &d, &c));
    AOutput = WrapDSP(d);
    AOutputConnection = WrapConnection(c);
}
TTavolinFMODChannelFormat TTavolinFMODDSP::GetOutputChannelFormat(std::uint32_t AInMask, int AInChannels,
                                                                  int AInSpeakerMode) const {
    TTavolinFMODChannelFormat r;
    FMOD_SPEAKERMODE mode = 0;
    CheckFMODResult(FMOD_API(FMOD_DSP_GetOutputChannelFormat)(H(), AInMask, AInChannels, AInSpeakerMode,
                                                              &r.ChannelMask, &r.NumChannels, &mode));
    r.Source_Speakermode = mode;
    return r;
}
TTavolinFMODChannelFormat TTavolinFMODDSP::GetOutputChannelFormat(const TTavolinFMODChannelFormat& AInput) const {
    return GetOutputChannelFormat(AInput.ChannelMask, AInput.NumChannels, AInput.Source_Speakermode);
}
void TTavolinFMODDSP::SetParameterData(int AIndex, void* AData, std::uint32_t ALength) {
    CheckFMODResult(FMOD_API(FMOD_DSP_SetParameterData)(H(), AIndex, AData, ALength));
}
// No data is copied: AData receives the library's pointer and ALength its size in bytes. Only the
// text is copied, through the same terminated and trimmed buffer as for the other parameter kinds.
void TTavolinFMODDSP::GetParameterData(int AIndex, void*& AData, std::uint32_t& ALength, std::string& AValueStr) const {
    char text[32] = {};
    unsigned length = 0;
    CheckFMODResult(FMOD_API(FMOD_DSP_GetParameterData)(H(), AIndex, &AData, &length, text, 32));
    ALength = length;
    text[31] = '\0';
    AValueStr = Trimmed(text);
}
void TTavolinFMODDSP::ShowConfigDialog(void* AHWND, bool AShow) {
    CheckFMODResult(FMOD_API(FMOD_DSP_ShowConfigDialog)(H(), AHWND, AShow));
}
TTavolinFMODDSPInfo TTavolinFMODDSP::GetInfo() const {
    // The name goes into the record's own buffer of 32 bytes.
    TTavolinFMODDSPInfo r;
    CheckFMODResult(FMOD_API(FMOD_DSP_GetInfo)(H(), r.Name, &r.Version, &r.Channels, &r.ConfigWidth, &r.ConfigHeight));
    r.Name[31] = '\0';
    return r;
}
void TTavolinFMODDSP::SetMeteringEnabled(bool AInputEnabled, bool AOutputEnabled) {
    CheckFMODResult(FMOD_API(FMOD_DSP_SetMeteringEnabled)(H(), AInputEnabled, AOutputEnabled));
}
void TTavolinFMODDSP::GetMeteringEnabled(bool& AInputEnabled, bool& AOutputEnabled) const {
    FMOD_BOOL i = 0, o = 0;
    CheckFMODResult(FMOD_API(FMOD_DSP_GetMeteringEnabled)(H(), &i, &o));
    AInputEnabled = i != 0;
    AOutputEnabled = o != 0;
}
// The caller supplies the records and the library fills them in. Levels are gathered only for a
// side that SetMeteringEnabled has switched on.
void TTavolinFMODDSP::GetMeteringInfo(FMOD_DSP_METERING_INFO* AInputInfo, FMOD_DSP_METERING_INFO* AOutputInfo) const {
    CheckFMODResult(FMOD_API(FMOD_DSP_GetMeteringInfo)(H(), AInputInfo, AOutputInfo));
}

// ---------------------------------------------------------------- connection

Fw::TIntf<ITavolinFMODDSP> TTavolinFMODDSPConnection::GetInput() const {
    FMOD_DSP* d = nullptr;
    CheckFMODResult(FMOD_API(FMOD_DSPConnection_GetInput)(H(), &d));
    // Uses the public constructor, so dropping this wrapper leaves the DSP in the graph.
    return Fw::TIntf<ITavolinFMODDSP>(new TTavolinFMODDSP(d));
}
Fw::TIntf<ITavolinFMODDSP> TTavolinFMODDSPConnection::GetOutput() const {
    FMOD_DSP* d = nullptr;
    CheckFMODResult(FMOD_API(FMOD_DSPConnection_GetOutput)(H(), &d));
    return Fw::TIntf<ITavolinFMODDSP>(new TTavolinFMODDSP(d));
}
float TTavolinFMODDSPConnection::GetMix() const {
    float v = 0;
    CheckFMODResult(FMOD_API(FMOD_DSPConnection_GetMix)(H(), &v));
    return v;
}
void TTavolinFMODDSPConnection::SetMix(float AValue) { CheckFMODResult(FMOD_API(FMOD_DSPConnection_SetMix)(H(), AValue)); }
// ReadMatrix runs the lambda twice, for the size and then for the levels, so it must put the same
// query to the same connection each time.
TTavolinFMODMixMatrix TTavolinFMODDSPConnection::GetMixMatrix() const {
    // The hop of a fresh record: 0, the matrix's own width.
    return ReadMatrix([this](float* m, int* o, int* i, int hop) {
        return FMOD_API(FMOD_DSPConnection_GetMixMatrix)(H(), m, o, i, hop);
    }, 0);
}
void TTavolinFMODDSPConnection::SetMixMatrix(const TTavolinFMODMixMatrix& AValue) {
    // The check comes first, so that a matrix it refuses never reaches the library.
    CheckMatrix(AValue);
    // The library entry takes a pointer to non-const floats, which the const argument cannot give;
    // the copy also keeps the caller's record unchanged.
    auto m = AValue;
    CheckFMODResult(FMOD_API(FMOD_DSPConnection_SetMixMatrix)(H(), m.Matrix, m.OutChannels, m.InChannels, m.InChannel_Hop));
}
int TTavolinFMODDSPConnection::GetConnectionType() const {
    FMOD_DSPCONNECTION_TYPE v = 0;
    CheckFMODResult(FMOD_API(FMOD_DSPConnection_GetType)(H(), &v));
    return v;
}
void* TTavolinFMODDSPConnection::GetUserData() const {
    void* v = nullptr;
    CheckFMODResult(FMOD_API(FMOD_DSPConnection_GetUserData)(H(), &v));
    return v;
}
// Stored with the library's connection, apart from the user data of the DSPs at either end.
void TTavolinFMODDSPConnection::SetUserData(void* AValue) {
    CheckFMODResult(FMOD_API(FMOD_DSPConnection_SetUserData)(H(), AValue));
}

}  // namespace Tavolin::Audio::FMOD
