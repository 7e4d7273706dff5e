/*
 * Declares the owner of one library system handle, reached from elsewhere through the
 * reference-counted ITavolinFMODSystem interface. Create is the way in: it hands back a system
 * already checked and initialised, so callers never see one half set up. Sounds, channels, channel
 * groups and DSPs are then asked of that system and come back as interface references of their
 * own. The audio manager keeps one such reference, and sound and effect items reach the system
 * through the manager. What came from the system has to be let go before the system is.
 */
#pragma once
// The system wrapper: creates, checks, initialises and at the end closes and
// releases one library system.

#include "lib/audio/Tavolin.Audio.FMOD.Channel.h"
#include "lib/audio/Tavolin.Audio.FMOD.Intf.System.h"

namespace Tavolin::Audio::FMOD {

// FMOD packs its version as 16 bits of product, 8 of major and 8 of minor number, read digit by
// digit in hex: 0x00011008 is 1.10.08.
constexpr std::uint32_t FMODRequiredVersion = 0x00011008;

// Neither constructed nor deleted directly from outside: the constructor is private and the
// destructor protected, so an instance starts in Create and lives as long as interface references
// to it do.
class TTavolinFMODSystem : public TTavolinFMODObject, public ITavolinFMODSystem {
public:
    // Creates the system, checks the library's version and initialises it
    // with 32 channels and a right-handed 3D system. A failed check or Init
    // releases the system before raising.
    static Fw::TIntf<ITavolinFMODSystem> Create();

    std::uint32_t GetVersion() const override;
    Fw::TIntf<ITavolinFMODChannelGroup> GetMasterChannelGroup() const override;
    // The manager's IsPlaying reads the Channels member of this result and takes anything above 0
    // as playing.
    TTavolinFMODChannelsPlaying GetChannelsPlaying() const override;
    int GetNumDrivers() const override;
    std::uint32_t GetOutput() const override;
    void SetOutput(std::uint32_t AValue) override;
    // SampleRate from this result turns seconds into DSP clock samples when a sound item places
    // its fade points, so a wrong rate here would shift every fade.
    TTavolinFMODSoftwareFormat GetSoftwareFormat() const override;
    TTavolinFMODDSPBufferSize GetDSPBufferSize() const override;
    void* GetUserData() const override;
    void SetUserData(void* AValue) override;
    // FMOD does its regular housekeeping in this call, such as 3D calculation and noticing
    // channels that ended, so it has to be called regularly while sounds play.
    void Update() override;
    TTavolinFMOD3DListenerAttr Get3DListenerAttributes(int AListener) const override;
    // AListener counts from 0; the audio manager uses listener 0 alone.
    void Set3DListenerAttributes(int AListener, const TTavolinFMOD3DListenerAttr& AValue) override;
    // Pairs with MixerResume: FMOD mixes nothing between the two calls.
    void MixerSuspend() override;
    void MixerResume() override;
    Fw::TIntf<ITavolinFMODSound> CreateSoundFromFile(const std::string& AFileName, std::uint32_t AMode,
                                                    FMOD_CREATESOUNDEXINFO* AExInfo) override;
    Fw::TIntf<ITavolinFMODSound> CreateSoundFromStream(Fw::TMemoryStream& AStream, std::uint32_t AMode,
                                                      FMOD_CREATESOUNDEXINFO* AExInfo) override;
    Fw::TIntf<ITavolinFMODChannelGroup> CreateChannelGroup(const std::string& AName) override;
    // AType is the library's own DSP type number, as DSPTypeOf gives it. An effect item calls this
    // at its first Attach and keeps the DSP for later ones.
    Fw::TIntf<ITavolinFMODDSP> CreateDSPByType(int AType) override;
    // Gives no channel back, so a sound started here with APaused set cannot be resumed through
    // the result; PlaySoundWithChannel is the one for that.
    void PlaySound(const Fw::TIntf<ITavolinFMODSound>& ASound, const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup,
                   bool APaused) override;
    // A sound item starts its sound here with APaused true, sets up the returned channel and only
    // then lets it run, so that nothing is heard with the wrong settings.
    Fw::TIntf<ITavolinFMODChannel> PlaySoundWithChannel(const Fw::TIntf<ITavolinFMODSound>& ASound,
                                                       const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup,
                                                       bool APaused) override;
    Fw::TIntf<ITavolinFMODChannel> GetChannel(int AChannelId) const override;
    // Holds the library's DSP mutex, which stalls the mixer; each call needs its UnlockDSP, soon
    // after.
    void LockDSP() override;
    void UnlockDSP() override;
    Fw::TIntf<ITavolinFMODSoundGroup> GetMasterSoundGroup() const override;
    void* GetOutputHandle() const override;
    TTavolinFMODCPUUsage GetCPUUsage() const override;
    TTavolinFMODFileUsage GetFileUsgae() const override;
    TTavolinFMODSoundRAM GetSoundRAM() const override;
    int GetDriver() const override;
    void SetDriver(int AValue) override;
    int GetSoftwareChannels() const override;
    void SetSoftwareChannels(int AValue) override;
    void SetSoftwareFormat(const TTavolinFMODSoftwareFormat& AValue) override;
    void SetDSPBufferSize(const TTavolinFMODDSPBufferSize& AValue) override;
    FMOD_ADVANCEDSETTINGS GetAdvancedSettings() const override;
    void SetAdvancedSettings(const FMOD_ADVANCEDSETTINGS& AValue) override;
    std::uint32_t GetOutputByPlugin() const override;
    void SetOutputByPlugin(std::uint32_t AValue) override;
    TTavolinFMODStreamBufferSize GetStreamBufferSize() const override;
    void SetStreamBufferSize(const TTavolinFMODStreamBufferSize& AValue) override;
    TTavolinFMOD3DSettings Get3DSettings() const override;
    void Set3DSettings(const TTavolinFMOD3DSettings& AValue) override;
    int Get3DNumListeners() const override;
    void Set3DNumListeners(int AValue) override;
    TTavolinFMODRecordNumDrivers GetRecordNumDrivers() const override;
    float GetGeometrySettings() const override;
    void SetGeometrySettings(float AValue) override;
    std::string GetNetworkProxy() const override;
    void SetNetworkProxy(const std::string& AValue) override;
    int GetNetworkTimeout() const override;
    void SetNetworkTimeout(int AValue) override;
    // The driver's name goes into AName.
    void GetDriverInfo(int AIndex, std::string& AName, TTavolinFMODDriverInfo& AInfo) const override;
    void SetPluginPath(const std::string& APath) override;
    // The new plug-in's handle goes into AHandle, for UnloadPlugin and the other calls that take a
    // plug-in handle.
    void LoadPlugin(const std::string& AFilename, std::uint32_t APriority, std::uint32_t& AHandle) override;
    void UnloadPlugin(std::uint32_t AHandle) override;
    int GetNestedPlugins(std::uint32_t AHandle) const override;
    std::uint32_t GetNestedPlugin(std::uint32_t AHandle, int AIndex) const override;
    int GetNumPlugins(int APluginType) const override;
    std::uint32_t GetPluginHandle(int APluginType, int AIndex) const override;
    // The plug-in's name goes into AName.
    void GetPluginInfo(std::uint32_t AHandle, std::string& AName, TTavolinFMODPluginInfo& AInfo) const override;
    void CreateDSPByPlugin(std::uint32_t AHandle, Fw::TIntf<ITavolinFMODDSP>& ADSP) override;
    void GetDSPInfoByPlugin(std::uint32_t AHandle, const FMOD_DSP_DESCRIPTION*& ADescr) const override;
    std::uint32_t RegisterCodec(const FMOD_CODEC_DESCRIPTION& ADescr, std::uint32_t APriority) override;
    std::uint32_t RegisterDSP(const FMOD_DSP_DESCRIPTION& ADescr) override;
    std::uint32_t RegisterOutput(const FMOD_OUTPUT_DESCRIPTION& ADescr) override;
    TTavolinFMODSpeakerPosition GetSpeakerPosition(int ASpeaker) const override;
    void SetSpeakerPosition(int ASpeaker, const TTavolinFMODSpeakerPosition& AValue) override;
    void Set3DRolloffCallback(FMOD_3D_ROLLOFF_CALLBACK ACallback) override;
    // AMatrix is the caller's buffer and has to be large enough for the target speaker rows at
    // AMatrixHop floats a row.
    void GetDefaultMixMatrix(int ASourceSpeakerMode, int ATargetSpeakerMode, int AMatrixHop, float* AMatrix) const override;
    int GetSpeakerModeChannels(int AMode) const override;
    Fw::TIntf<ITavolinFMODDSP> CreateDSP(const FMOD_DSP_DESCRIPTION* ADescription) override;
    Fw::TIntf<ITavolinFMODSoundGroup> CreateSoundGroup(const std::string& AName) override;
    Fw::TIntf<ITavolinFMODReverb3D> CreateReverb3D() override;
    void PlayDSP(const Fw::TIntf<ITavolinFMODDSP>& ADSP, const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused) override;
    Fw::TIntf<ITavolinFMODChannel> PlayDSPWithChannel(const Fw::TIntf<ITavolinFMODDSP>& ADSP, const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APaused) override;
    void AttachChannelGroupToPort(std::uint32_t APortType, std::uint64_t APortIndex, const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup, bool APassThru) override;
    void DetachChannelGroupFromPort(const Fw::TIntf<ITavolinFMODChannelGroup>& AChannelGroup) override;
    void SetReverbProperties(int AInstance, const FMOD_REVERB_PROPERTIES& AProps) override;
    FMOD_REVERB_PROPERTIES GetReverbProperties(int AInstance) const override;
    // The driver's name goes into AName.
    TTavolinFMODRecordDriverInfo GetRecordDriverInfo(int ADriverId, std::string& AName) const override;
    std::uint32_t GetRecordPosition(int ADriverId) const override;
    void RecordStart(int ADriverId, const Fw::TIntf<ITavolinFMODSound>& ASound, bool ALoop) override;
    void RecordStop(int ADriverId) override;
    bool IsRecording(int ADriverId) const override;
    Fw::TIntf<ITavolinFMODGeometry> CreateGeometry(int AMaxPolygons, int AMaxVertices) override;
    Fw::TIntf<ITavolinFMODGeometry> LoadGeometry(const void* AData, std::int32_t ADataSize) override;
    void GetGeometryOcclusion(const Fw::TPoint3D& AListener, const Fw::TPoint3D& ASource, TTavolinFMODGeometryOcclusion& AResult) const override;

protected:
    // Protected, so code that holds a plain pointer cannot delete the system while others still
    // hold references to it.
    ~TTavolinFMODSystem() override;

private:
    explicit TTavolinFMODSystem(void* AHandle) : TTavolinFMODObject(AHandle, true) {}
    // The base keeps the handle untyped; this cast is right because the constructor is private and
    // so only takes handles from this class's own code.
    FMOD_SYSTEM* H() const { return static_cast<FMOD_SYSTEM*>(FHandle); }
};

}  // namespace Tavolin::Audio::FMOD
