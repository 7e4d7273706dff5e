/*
 * Defines the root object of the audio library, from which sounds, channel groups, DSPs, geometry
 * and reverb zones are created. A sound made here is played by PlaySound, or by
 * PlaySoundWithChannel when the caller wants the channel back, and Update has to be called
 * regularly to carry playback and 3D changes forward. Related values travel in small records.
 * Devices and recording drivers are addressed by index, plug-ins by the handle given when they are
 * loaded or registered.
 */
#pragma once
// The system interface and its records.

#include <string>

#include "lib/audio/Tavolin.Audio.FMOD.Intf.Geometry.h"
#include "lib/audio/Tavolin.Audio.FMOD.Intf.Reverb3D.h"
#include "lib/audio/Tavolin.Audio.FMOD.Intf.Sound.h"
#include "lib/audio/Tavolin.Audio.FMOD.Intf.SoundGroup.h"
#include "platform/audio/fmod.h"

namespace Fw {
class TMemoryStream;
}  // namespace Fw

namespace Tavolin::Audio::FMOD {

struct TTavolinFMOD3DListenerAttr {
    Fw::TPoint3D Pos{}, Vel{}, _Forward{}, Up{};

    // Value-initialises the four vectors; unlike the two shorter forms below, it supplies no
    // orientation of its own.
    static TTavolinFMOD3DListenerAttr Create() { return {}; }
    static TTavolinFMOD3DListenerAttr Create(const Fw::TPoint3D& APos, const Fw::TPoint3D& AVelocity,
                                             const Fw::TPoint3D& AForward, const Fw::TPoint3D& AUp) {
        return {APos, AVelocity, AForward, AUp};
    }
    // Fills in a forward of (0, 0, -1) and an up of (0, -1, 0): unit length and at right angles,
    // as the library demands of a listener's pair.
    static TTavolinFMOD3DListenerAttr Create(const Fw::TPoint3D& APos, const Fw::TPoint3D& AVelocity) {
        return {APos, AVelocity, {0, 0, -1}, {0, -1, 0}};
    }
    // Uses the same orientation as the form above, with the listener at rest, so it adds no
    // Doppler shift of its own.
    static TTavolinFMOD3DListenerAttr Create(const Fw::TPoint3D& APos) {
        return {APos, {0, 0, 0}, {0, 0, -1}, {0, -1, 0}};
    }
};

// Channels includes virtual ones, which keep their place in time but are not mixed. With 40
// playing and 32 of them mixed, the record holds 40 and 32.
struct TTavolinFMODChannelsPlaying {
    std::int32_t Channels = 0, RealChannels = 0;
};

struct TTavolinFMODSoftwareFormat {
    std::int32_t SampleRate = 0, SpeakerMode = 0, NumRawSpeakers = 0;
};

// BufferLength is in samples. 1024 samples in 4 buffers make 4096, about 85 ms at 48000 Hz;
// smaller values cut latency but risk dropouts.
struct TTavolinFMODDSPBufferSize {
    std::uint32_t BufferLength = 0;
    std::int32_t NumBuffers = 0;
};

struct TTavolinFMODCPUUsage {
    float DSP = 0, Stream = 0, Geometry = 0, Update = 0, Total = 0;
};

// Running totals of bytes read, in 64 bits because long streaming can pass the 2 GB a signed
// 32-bit integer holds.
struct TTavolinFMODFileUsage {
    std::int64_t SampleBytesRead = 0, StreamBytesRead = 0, OtherBytesRead = 0;
};

struct TTavolinFMODSoundRAM {
    std::int32_t CurrentAlloced = 0, MaxAlloced = 0, Total = 0;
};

// FileBufferSizeType is an FMOD_TIMEUNIT value that says how to read FileBufferSize: the same
// number may mean bytes or milliseconds.
struct TTavolinFMODStreamBufferSize {
    std::uint32_t FileBufferSize = 0, FileBufferSizeType = 0;
};

// DistanceFactor is the number of world units in a metre: 100 for a world measured in centimetres.
struct TTavolinFMOD3DSettings {
    float DopplerScale = 0, DistanceFactor = 0, RolloffScale = 0;
};

struct TTavolinFMODRecordNumDrivers {
    std::int32_t NumDrivers = 0, NumConnected = 0;
};

struct TTavolinFMODDriverInfo {
    FMOD_GUID GUID{};
    std::int32_t SystemRate = 0, SpeakerMode = 0, SpeakerModeChannels = 0;
};

struct TTavolinFMODRecordDriverInfo {
    FMOD_GUID GUID{};
    std::int32_t SystemRate = 0, SpeakerMode = 0, SpeakerModeChannels = 0;
    std::uint32_t State = 0;
};

struct TTavolinFMODPluginInfo {
    std::int32_t PluginType = 0;
    std::uint32_t Version = 0;
};

struct TTavolinFMODGeometryOcclusion {
    float Direct = 0, Reverb = 0;
};

// Seen from above, X runs from left to right and Y from back to front: (-1, 0) is full left, (0,
// 1) straight ahead.
struct TTavolinFMODSpeakerPosition {
    float X = 0, Y = 0;
    std::int32_t Active = 0;
};

class ITavolinFMODSystem : public virtual ITavolinFMODInterface {
public:
    virtual std::uint32_t GetVersion() const = 0;
    virtual Fw::TIntf<ITavolinFMODChannelGroup> GetMasterChannelGroup() const = 0;
    virtual TTavolinFMODChannelsPlaying GetChannelsPlaying() const = 0;
    virtual int GetNumDrivers() const = 0;
    virtual std::uint32_t GetOutput() const = 0;
    virtual void SetOutput(std::uint32_t AValue) = 0;
    virtual TTavolinFMODSoftwareFormat GetSoftwareFormat() const = 0;
    virtual TTavolinFMODDSPBufferSize GetDSPBufferSize() const = 0;
    virtual void* GetUserData() const = 0;
    virtual void SetUserData(void* AValue) = 0;
    // Meant to be called once per game tick. Changed 3D positions and the choice of virtual voices
    // are worked out here, so without it a moved listener is not heard to move.
    virtual void Update() = 0;
    virtual TTavolinFMOD3DListenerAttr Get3DListenerAttributes(int AListener) const = 0;
    // AListener runs from 0 to Get3DNumListeners() - 1. Velocity is in units per second, not per
    // frame: 0.5 units moved in a 20 ms frame is 25.
    virtual void Set3DListenerAttributes(int AListener, const TTavolinFMOD3DListenerAttr& AValue) = 0;
    virtual void MixerSuspend() = 0;
    virtual void MixerResume() = 0;
    virtual Fw::TIntf<ITavolinFMODSound> CreateSoundFromFile(const std::string& AFileName, std::uint32_t AMode,
                                                            FMOD_CREATESOUNDEXINFO* AExInfo) = 0;
    // The whole block of a memory stream, as a sound of AMode (callers name
    // FMOD_OPENMEMORY).
    virtual Fw::TIntf<ITavolinFMODSound> CreateSoundFromStream(Fw::TMemoryStream& AStream, std::uint32_t AMode,
                                                              FMOD_CREATESOUNDEXINFO* AExInfo) = 0;
    virtual Fw::TIntf<ITavolinFMODChannelGroup> CreateChannelGroup(const std::string& AName) = 0;
    virtual Fw::TIntf<ITavolinFMODDSP> CreateDSPByType(int AType) = 0;
    virtual void PlaySound(const Fw::TIntf<ITavolinFMODSound>& ASound,
                           const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused) = 0;
    virtual Fw::TIntf<ITavolinFMODChannel> PlaySoundWithChannel(
        const Fw::TIntf<ITavolinFMODSound>& ASound, const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup,
        bool APaused) = 0;
    virtual Fw::TIntf<ITavolinFMODChannel> GetChannel(int AChannelId) const = 0;
    // Holds the mixer still so that several changes to DSP links take effect together. UnlockDSP
    // must follow each call, also when an exception cuts the work short, or the mixer stays
    // blocked.
    virtual void LockDSP() = 0;
    virtual void UnlockDSP() = 0;
    virtual Fw::TIntf<ITavolinFMODSoundGroup> GetMasterSoundGroup() const = 0;
    virtual void* GetOutputHandle() const = 0;
    virtual TTavolinFMODCPUUsage GetCPUUsage() const = 0;
    virtual TTavolinFMODFileUsage GetFileUsgae() const = 0;
    virtual TTavolinFMODSoundRAM GetSoundRAM() const = 0;
    virtual int GetDriver() const = 0;
    virtual void SetDriver(int AValue) = 0;
    virtual int GetSoftwareChannels() const = 0;
    // One of the settings the library accepts only before it is initialised, like the software
    // format and the DSP buffer size.
    virtual void SetSoftwareChannels(int AValue) = 0;
    virtual void SetSoftwareFormat(const TTavolinFMODSoftwareFormat& AValue) = 0;
    virtual void SetDSPBufferSize(const TTavolinFMODDSPBufferSize& AValue) = 0;
    virtual FMOD_ADVANCEDSETTINGS GetAdvancedSettings() const = 0;
    virtual void SetAdvancedSettings(const FMOD_ADVANCEDSETTINGS& AValue) = 0;
    virtual std::uint32_t GetOutputByPlugin() const = 0;
    virtual void SetOutputByPlugin(std::uint32_t AValue) = 0;
    virtual TTavolinFMODStreamBufferSize GetStreamBufferSize() const = 0;
    virtual void SetStreamBufferSize(const TTavolinFMODStreamBufferSize& AValue) = 0;
    virtual TTavolinFMOD3DSettings Get3DSettings() const = 0;
    virtual void Set3DSettings(const TTavolinFMOD3DSettings& AValue) = 0;
    virtual int Get3DNumListeners() const = 0;
    virtual void Set3DNumListeners(int AValue) = 0;
    virtual TTavolinFMODRecordNumDrivers GetRecordNumDrivers() const = 0;
    virtual float GetGeometrySettings() const = 0;
    // The largest extent of the geometry world, to be set before geometry is created; shapes
    // beyond it are handled less efficiently, while too large a value costs precision.
    virtual void SetGeometrySettings(float AValue) = 0;
    virtual std::string GetNetworkProxy() const = 0;
    virtual void SetNetworkProxy(const std::string& AValue) = 0;
    virtual int GetNetworkTimeout() const = 0;
    virtual void SetNetworkTimeout(int AValue) = 0;
    // The driver's name goes into AName.
    virtual void GetDriverInfo(int AIndex, std::string& AName, TTavolinFMODDriverInfo& AInfo) const = 0;
    virtual void SetPluginPath(const std::string& APath) = 0;
    // AHandle receives the id under which the plug-in is used from then on, as by
    // CreateDSPByPlugin, GetPluginInfo and UnloadPlugin.
    virtual void LoadPlugin(const std::string& AFilename, std::uint32_t APriority, std::uint32_t& AHandle) = 0;
    virtual void UnloadPlugin(std::uint32_t AHandle) = 0;
    virtual int GetNestedPlugins(std::uint32_t AHandle) const = 0;
    virtual std::uint32_t GetNestedPlugin(std::uint32_t AHandle, int AIndex) const = 0;
    virtual int GetNumPlugins(int APluginType) const = 0;
    virtual std::uint32_t GetPluginHandle(int APluginType, int AIndex) const = 0;
    // The plug-in's name goes into AName.
    virtual void GetPluginInfo(std::uint32_t AHandle, std::string& AName, TTavolinFMODPluginInfo& AInfo) const = 0;
    virtual void CreateDSPByPlugin(std::uint32_t AHandle, Fw::TIntf<ITavolinFMODDSP>& ADSP) = 0;
    virtual void GetDSPInfoByPlugin(std::uint32_t AHandle, const FMOD_DSP_DESCRIPTION*& ADescr) const = 0;
    virtual std::uint32_t RegisterCodec(const FMOD_CODEC_DESCRIPTION& ADescr, std::uint32_t APriority) = 0;
    virtual std::uint32_t RegisterDSP(const FMOD_DSP_DESCRIPTION& ADescr) = 0;
    virtual std::uint32_t RegisterOutput(const FMOD_OUTPUT_DESCRIPTION& ADescr) = 0;
    virtual TTavolinFMODSpeakerPosition GetSpeakerPosition(int ASpeaker) const = 0;
    virtual void SetSpeakerPosition(int ASpeaker, const TTavolinFMODSpeakerPosition& AValue) = 0;
    virtual void Set3DRolloffCallback(FMOD_3D_ROLLOFF_CALLBACK ACallback) = 0;
    // AMatrix must have room for one row per target channel, with rows AMatrixHop floats apart.
    // From stereo to 5.1 with a hop of 2 that is 6 * 2 = 12 floats; the left input's share of
    // output 4 is at 4 * 2 + 0 = 8.
    virtual void GetDefaultMixMatrix(int ASourceSpeakerMode, int ATargetSpeakerMode, int AMatrixHop, float* AMatrix) const = 0;
    virtual int GetSpeakerModeChannels(int AMode) const = 0;
    virtual Fw::TIntf<ITavolinFMODDSP> CreateDSP(const FMOD_DSP_DESCRIPTION* ADescription) = 0;
    virtual Fw::TIntf<ITavolinFMODSoundGroup> CreateSoundGroup(const std::string& AName) = 0;
    virtual Fw::TIntf<ITavolinFMODReverb3D> CreateReverb3D() = 0;
    virtual void PlayDSP(const Fw::TIntf<ITavolinFMODDSP>& ADSP, const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused) = 0;
    virtual Fw::TIntf<ITavolinFMODChannel> PlayDSPWithChannel(const Fw::TIntf<ITavolinFMODDSP>& ADSP, const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused) = 0;
    virtual void AttachChannelGroupToPort(std::uint32_t APortType, std::uint64_t APortIndex, const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APassThru) = 0;
    virtual void DetachChannelGroupFromPort(const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup) = 0;
    // AInstance picks one of the library's global reverbs; how much a channel sends to it is set
    // by the channel's own SetReverbProperties with the same number.
    virtual void SetReverbProperties(int AInstance, const FMOD_REVERB_PROPERTIES& AProps) = 0;
    virtual FMOD_REVERB_PROPERTIES GetReverbProperties(int AInstance) const = 0;
    // The driver's name goes into AName.
    virtual TTavolinFMODRecordDriverInfo GetRecordDriverInfo(int ADriverId, std::string& AName) const = 0;
    virtual std::uint32_t GetRecordPosition(int ADriverId) const = 0;
    // Recording writes into ASound, which must exist beforehand and be kept until RecordStop. With
    // ALoop it starts over on reaching the end, so GetRecordPosition can fall back to a smaller
    // value.
    virtual void RecordStart(int ADriverId, const Fw::TIntf<ITavolinFMODSound>& ASound, bool ALoop) = 0;
    virtual void RecordStop(int ADriverId) = 0;
    virtual bool IsRecording(int ADriverId) const = 0;
    virtual Fw::TIntf<ITavolinFMODGeometry> CreateGeometry(int AMaxPolygons, int AMaxVertices) = 0;
    // Rebuilds a shape from the bytes ITavolinFMODGeometry::Save wrote; ADataSize is the size Save
    // reported.
    virtual Fw::TIntf<ITavolinFMODGeometry> LoadGeometry(const void* AData, std::int32_t ADataSize) = 0;
    // AResult receives the occlusion on the line between the two points, from 0 for clear to 1 for
    // blocked.
    virtual void GetGeometryOcclusion(const Fw::TPoint3D& AListener, const Fw::TPoint3D& ASource, TTavolinFMODGeometryOcclusion& AResult) const = 0;
};

}  // namespace Tavolin::Audio::FMOD
