/* The audio library's C interface: handles, records, constants and the entry
   points it implements. Every function returns an FMOD_RESULT (0 = success)
   and takes its object's handle first. */
#ifndef TAVOLIN_PLATFORM_AUDIO_FMOD_H
#define TAVOLIN_PLATFORM_AUDIO_FMOD_H

#ifdef __cplusplus
extern "C" {
#endif

typedef int FMOD_RESULT;
typedef int FMOD_BOOL;
typedef unsigned int FMOD_MODE;
typedef unsigned int FMOD_TIMEUNIT;
typedef unsigned int FMOD_INITFLAGS;
typedef unsigned int FMOD_DEBUG_FLAGS;
typedef int FMOD_DEBUG_MODE;
typedef int FMOD_OUTPUTTYPE;
typedef int FMOD_SPEAKERMODE;

typedef struct FMOD_SYSTEM FMOD_SYSTEM;
typedef struct FMOD_SOUND FMOD_SOUND;
typedef struct FMOD_CHANNEL FMOD_CHANNEL;
typedef struct FMOD_CHANNELGROUP FMOD_CHANNELGROUP;
typedef struct FMOD_SOUNDGROUP FMOD_SOUNDGROUP;
typedef struct FMOD_DSP FMOD_DSP;
typedef struct FMOD_DSPCONNECTION FMOD_DSPCONNECTION;
typedef struct FMOD_REVERB3D FMOD_REVERB3D;
typedef struct FMOD_GEOMETRY FMOD_GEOMETRY;
typedef struct FMOD_SYNCPOINT FMOD_SYNCPOINT;

typedef struct FMOD_VECTOR { float x, y, z; } FMOD_VECTOR;

/* Results the library answers with (the full range is 0 .. 81). */
enum {
    FMOD_OK = 0,
    FMOD_ERR_BADCOMMAND = 1,
    FMOD_ERR_CHANNEL_STOLEN = 3,
    FMOD_ERR_FILE_BAD = 13,
    FMOD_ERR_FILE_EOF = 16,
    FMOD_ERR_FILE_NOTFOUND = 18,
    FMOD_ERR_FORMAT = 19,
    FMOD_ERR_INITIALIZATION = 26,
    FMOD_ERR_INITIALIZED = 27,
    FMOD_ERR_INTERNAL = 28,
    FMOD_ERR_INVALID_FLOAT = 29,
    FMOD_ERR_INVALID_HANDLE = 30,
    FMOD_ERR_INVALID_PARAM = 31,
    FMOD_ERR_INVALID_POSITION = 32,
    FMOD_ERR_INVALID_VECTOR = 36,
    FMOD_ERR_MEMORY = 38,
    FMOD_ERR_OUTPUT_INIT = 51,
    FMOD_ERR_OUTPUT_NODRIVERS = 52,
    FMOD_ERR_PLUGIN_MISSING = 54,
    FMOD_ERR_REVERB_INSTANCE = 59,
    FMOD_ERR_UNINITIALIZED = 67,
    FMOD_ERR_UNSUPPORTED = 68,
    FMOD_ERR_RECORD_DISCONNECTED = 80,
    FMOD_ERR_TOOLONG = 81
};

#define FMOD_VERSION 0x00011008u

/* Mode bits. */
#define FMOD_DEFAULT 0x00000000u
#define FMOD_LOOP_OFF 0x00000001u
#define FMOD_LOOP_NORMAL 0x00000002u
#define FMOD_LOOP_BIDI 0x00000004u
#define FMOD_2D 0x00000008u
#define FMOD_3D 0x00000010u
#define FMOD_CREATESTREAM 0x00000080u
#define FMOD_CREATESAMPLE 0x00000100u
#define FMOD_OPENMEMORY 0x00000800u

/* Time units. */
#define FMOD_TIMEUNIT_MS 0x00000001u
#define FMOD_TIMEUNIT_PCM 0x00000002u
#define FMOD_TIMEUNIT_PCMBYTES 0x00000004u

/* Init flags: 4 is a right-handed 3D coordinate system; the channel low-pass
   filter acts only under FMOD_INIT_CHANNEL_LOWPASS. */
#define FMOD_INIT_NORMAL 0x00000000u
#define FMOD_INIT_3D_RIGHTHANDED 0x00000004u
#define FMOD_INIT_CHANNEL_LOWPASS 0x00000100u

/* Debug flags and modes. */
#define FMOD_DEBUG_LEVEL_LOG 0x00000004u
#define FMOD_DEBUG_TYPE_TRACE 0x00000800u
#define FMOD_DEBUG_MODE_TTY 0
#define FMOD_DEBUG_MODE_FILE 1
#define FMOD_DEBUG_MODE_CALLBACK 2

/* Outputs. */
enum {
    FMOD_OUTPUTTYPE_AUTODETECT = 0,
    FMOD_OUTPUTTYPE_UNKNOWN = 1,
    FMOD_OUTPUTTYPE_NOSOUND = 2,
    FMOD_OUTPUTTYPE_WAVWRITER = 3,
    FMOD_OUTPUTTYPE_NOSOUND_NRT = 4,
    FMOD_OUTPUTTYPE_WAVWRITER_NRT = 5,
    FMOD_OUTPUTTYPE_SDL2 = 6
};

/* Speaker modes. */
enum {
    FMOD_SPEAKERMODE_DEFAULT = 0,
    FMOD_SPEAKERMODE_RAW = 1,
    FMOD_SPEAKERMODE_MONO = 2,
    FMOD_SPEAKERMODE_STEREO = 3,
    FMOD_SPEAKERMODE_QUAD = 4,
    FMOD_SPEAKERMODE_SURROUND = 5,
    FMOD_SPEAKERMODE_5POINT1 = 6,
    FMOD_SPEAKERMODE_7POINT1 = 7,
    FMOD_SPEAKERMODE_7POINT1POINT4 = 8
};

typedef unsigned int FMOD_CHANNELMASK;

/* DSP parameter descriptions: the library's own, one per parameter index. */
enum {
    FMOD_DSP_PARAMETER_TYPE_FLOAT = 0,
    FMOD_DSP_PARAMETER_TYPE_INT = 1,
    FMOD_DSP_PARAMETER_TYPE_BOOL = 2,
    FMOD_DSP_PARAMETER_TYPE_DATA = 3
};

typedef struct FMOD_DSP_PARAMETER_DESC_FLOAT { float min, max, defaultval; } FMOD_DSP_PARAMETER_DESC_FLOAT;
typedef struct FMOD_DSP_PARAMETER_DESC_INT { int min, max, defaultval; FMOD_BOOL goestoinf; } FMOD_DSP_PARAMETER_DESC_INT;
typedef struct FMOD_DSP_PARAMETER_DESC_BOOL { FMOD_BOOL defaultval; } FMOD_DSP_PARAMETER_DESC_BOOL;
typedef struct FMOD_DSP_PARAMETER_DESC_DATA { int datatype; } FMOD_DSP_PARAMETER_DESC_DATA;

typedef struct FMOD_DSP_PARAMETER_DESC {
    int type;           /* FMOD_DSP_PARAMETER_TYPE_... */
    char name[48];      /* the parameter's full name, e.g. "FMOD_DSP_ECHO_DELAY" */
    char label[16];     /* unit label, may be empty */
    const char* description;
    union {
        FMOD_DSP_PARAMETER_DESC_FLOAT floatdesc;
        FMOD_DSP_PARAMETER_DESC_INT intdesc;
        FMOD_DSP_PARAMETER_DESC_BOOL booldesc;
        FMOD_DSP_PARAMETER_DESC_DATA datadesc;
    };
} FMOD_DSP_PARAMETER_DESC;

/* Extra information for sound creation: 232 bytes, cbsize first. */
typedef struct FMOD_CREATESOUNDEXINFO {
    int cbsize;                  /* must be 232 */
    unsigned int length;         /* bytes of an FMOD_OPENMEMORY block */
    unsigned int fileoffset;     /* bytes to skip at the start */
    int numchannels;             /* reserved */
    int defaultfrequency;        /* playback frequency, 0 = the file's */
    int format;                  /* reserved */
    unsigned char reserved[208];
} FMOD_CREATESOUNDEXINFO;

typedef struct FMOD_REVERB_PROPERTIES {
    float DecayTime, EarlyDelay, LateDelay, HFReference, HFDecayRatio, Diffusion,
        Density, LowShelfFrequency, LowShelfGain, HighCut, EarlyLateMix, WetLevel;
} FMOD_REVERB_PROPERTIES;

/* Data parameters of the effects (FMOD_DSP_SetParameterData/GetParameterData). */
enum {
    FMOD_DSP_PARAMETER_DATA_TYPE_USER = 0,
    FMOD_DSP_PARAMETER_DATA_TYPE_OVERALLGAIN = -1,
    FMOD_DSP_PARAMETER_DATA_TYPE_3DATTRIBUTES = -2,
    FMOD_DSP_PARAMETER_DATA_TYPE_SIDECHAIN = -3,
    FMOD_DSP_PARAMETER_DATA_TYPE_FFT = -4
};

typedef struct FMOD_3D_ATTRIBUTES { FMOD_VECTOR position, velocity, forward, up; } FMOD_3D_ATTRIBUTES;
/* A panner's 3D position: relative to the listener (read) and absolute. */
typedef struct FMOD_DSP_PARAMETER_3DATTRIBUTES { FMOD_3D_ATTRIBUTES relative, absolute; } FMOD_DSP_PARAMETER_3DATTRIBUTES;
typedef struct FMOD_DSP_PARAMETER_OVERALLGAIN { float linear_gain, linear_gain_additive; } FMOD_DSP_PARAMETER_OVERALLGAIN;
/* The FFT effect's spectrum: length magnitudes per channel (the lower half of the window). */
typedef struct FMOD_DSP_PARAMETER_FFT { int length, numchannels; float* spectrum[32]; } FMOD_DSP_PARAMETER_FFT;
/* The loudness meter's readings in LUFS (true peak in dBFS); the histogram
   counts the gated 400 ms blocks per 1 LU from -66 to 0 LUFS. */
typedef struct FMOD_DSP_LOUDNESS_METER_INFO_TYPE {
    float momentaryloudness, shorttermloudness, integratedloudness, loudness10thpercentile,
        loudness95thpercentile, loudnesshistogram[66], maxtruepeak, maxmomentaryloudness;
} FMOD_DSP_LOUDNESS_METER_INFO_TYPE;
typedef struct FMOD_DSP_LOUDNESS_METER_WEIGHTING_TYPE { float channelweight[32]; } FMOD_DSP_LOUDNESS_METER_WEIGHTING_TYPE;

typedef FMOD_RESULT (*FMOD_DEBUG_CALLBACK)(FMOD_DEBUG_FLAGS flags, const char* file, int line,
                                           const char* func, const char* message);

/* Debug */
FMOD_RESULT FMOD_Debug_Initialize(FMOD_DEBUG_FLAGS flags, FMOD_DEBUG_MODE mode,
                                  FMOD_DEBUG_CALLBACK callback, const char* filename);

/* System */
FMOD_RESULT FMOD_System_Create(FMOD_SYSTEM** system);
FMOD_RESULT FMOD_System_Release(FMOD_SYSTEM* system);
FMOD_RESULT FMOD_System_SetOutput(FMOD_SYSTEM* system, FMOD_OUTPUTTYPE output);
FMOD_RESULT FMOD_System_GetOutput(FMOD_SYSTEM* system, FMOD_OUTPUTTYPE* output);
FMOD_RESULT FMOD_System_GetNumDrivers(FMOD_SYSTEM* system, int* numdrivers);
FMOD_RESULT FMOD_System_SetSoftwareChannels(FMOD_SYSTEM* system, int numsoftwarechannels);
FMOD_RESULT FMOD_System_GetSoftwareChannels(FMOD_SYSTEM* system, int* numsoftwarechannels);
FMOD_RESULT FMOD_System_SetSoftwareFormat(FMOD_SYSTEM* system, int samplerate,
                                          FMOD_SPEAKERMODE speakermode, int numrawspeakers);
FMOD_RESULT FMOD_System_GetSoftwareFormat(FMOD_SYSTEM* system, int* samplerate,
                                          FMOD_SPEAKERMODE* speakermode, int* numrawspeakers);
FMOD_RESULT FMOD_System_SetDSPBufferSize(FMOD_SYSTEM* system, unsigned int bufferlength,
                                         int numbuffers);
FMOD_RESULT FMOD_System_GetDSPBufferSize(FMOD_SYSTEM* system, unsigned int* bufferlength,
                                         int* numbuffers);
FMOD_RESULT FMOD_System_Init(FMOD_SYSTEM* system, int maxchannels, FMOD_INITFLAGS flags,
                             void* extradriverdata);
FMOD_RESULT FMOD_System_Close(FMOD_SYSTEM* system);
FMOD_RESULT FMOD_System_Update(FMOD_SYSTEM* system);
FMOD_RESULT FMOD_System_Set3DListenerAttributes(FMOD_SYSTEM* system, int listener,
                                                const FMOD_VECTOR* pos, const FMOD_VECTOR* vel,
                                                const FMOD_VECTOR* forward, const FMOD_VECTOR* up);
FMOD_RESULT FMOD_System_Get3DListenerAttributes(FMOD_SYSTEM* system, int listener,
                                                FMOD_VECTOR* pos, FMOD_VECTOR* vel,
                                                FMOD_VECTOR* forward, FMOD_VECTOR* up);
FMOD_RESULT FMOD_System_MixerSuspend(FMOD_SYSTEM* system);
FMOD_RESULT FMOD_System_MixerResume(FMOD_SYSTEM* system);
FMOD_RESULT FMOD_System_GetVersion(FMOD_SYSTEM* system, unsigned int* version);
FMOD_RESULT FMOD_System_GetChannelsPlaying(FMOD_SYSTEM* system, int* channels, int* realchannels);
FMOD_RESULT FMOD_System_CreateSound(FMOD_SYSTEM* system, const char* name_or_data, FMOD_MODE mode,
                                    FMOD_CREATESOUNDEXINFO* exinfo, FMOD_SOUND** sound);
FMOD_RESULT FMOD_System_CreateStream(FMOD_SYSTEM* system, const char* name_or_data, FMOD_MODE mode,
                                     FMOD_CREATESOUNDEXINFO* exinfo, FMOD_SOUND** sound);
FMOD_RESULT FMOD_System_CreateChannelGroup(FMOD_SYSTEM* system, const char* name,
                                           FMOD_CHANNELGROUP** channelgroup);
FMOD_RESULT FMOD_System_PlaySound(FMOD_SYSTEM* system, FMOD_SOUND* sound,
                                  FMOD_CHANNELGROUP* channelgroup, FMOD_BOOL paused,
                                  FMOD_CHANNEL** channel);
FMOD_RESULT FMOD_System_GetChannel(FMOD_SYSTEM* system, int channelid, FMOD_CHANNEL** channel);
FMOD_RESULT FMOD_System_GetMasterChannelGroup(FMOD_SYSTEM* system, FMOD_CHANNELGROUP** channelgroup);
FMOD_RESULT FMOD_System_LockDSP(FMOD_SYSTEM* system);
FMOD_RESULT FMOD_System_UnlockDSP(FMOD_SYSTEM* system);
FMOD_RESULT FMOD_System_SetUserData(FMOD_SYSTEM* system, void* userdata);
FMOD_RESULT FMOD_System_GetUserData(FMOD_SYSTEM* system, void** userdata);

/* Sound */
FMOD_RESULT FMOD_Sound_Release(FMOD_SOUND* sound);
FMOD_RESULT FMOD_Sound_GetSystemObject(FMOD_SOUND* sound, FMOD_SYSTEM** system);
FMOD_RESULT FMOD_Sound_SetDefaults(FMOD_SOUND* sound, float frequency, int priority);
FMOD_RESULT FMOD_Sound_GetDefaults(FMOD_SOUND* sound, float* frequency, int* priority);
FMOD_RESULT FMOD_Sound_GetLength(FMOD_SOUND* sound, unsigned int* length, FMOD_TIMEUNIT lengthtype);
FMOD_RESULT FMOD_Sound_SetMode(FMOD_SOUND* sound, FMOD_MODE mode);
FMOD_RESULT FMOD_Sound_GetMode(FMOD_SOUND* sound, FMOD_MODE* mode);
FMOD_RESULT FMOD_Sound_SetLoopCount(FMOD_SOUND* sound, int loopcount);
FMOD_RESULT FMOD_Sound_GetLoopCount(FMOD_SOUND* sound, int* loopcount);
FMOD_RESULT FMOD_Sound_SetUserData(FMOD_SOUND* sound, void* userdata);
FMOD_RESULT FMOD_Sound_GetUserData(FMOD_SOUND* sound, void** userdata);
/* Copied to each channel the sound starts; the cone points along +Z. */
FMOD_RESULT FMOD_Sound_Set3DConeSettings(FMOD_SOUND* sound, float insideconeangle, float outsideconeangle,
                                         float outsidevolume);
FMOD_RESULT FMOD_Sound_Get3DConeSettings(FMOD_SOUND* sound, float* insideconeangle, float* outsideconeangle,
                                         float* outsidevolume);

/* Channel */
FMOD_RESULT FMOD_Channel_GetSystemObject(FMOD_CHANNEL* channel, FMOD_SYSTEM** system);
FMOD_RESULT FMOD_Channel_Stop(FMOD_CHANNEL* channel);
FMOD_RESULT FMOD_Channel_SetPaused(FMOD_CHANNEL* channel, FMOD_BOOL paused);
FMOD_RESULT FMOD_Channel_GetPaused(FMOD_CHANNEL* channel, FMOD_BOOL* paused);
FMOD_RESULT FMOD_Channel_SetVolume(FMOD_CHANNEL* channel, float volume);
FMOD_RESULT FMOD_Channel_GetVolume(FMOD_CHANNEL* channel, float* volume);
FMOD_RESULT FMOD_Channel_SetPitch(FMOD_CHANNEL* channel, float pitch);
FMOD_RESULT FMOD_Channel_GetPitch(FMOD_CHANNEL* channel, float* pitch);
FMOD_RESULT FMOD_Channel_SetMute(FMOD_CHANNEL* channel, FMOD_BOOL mute);
FMOD_RESULT FMOD_Channel_GetMute(FMOD_CHANNEL* channel, FMOD_BOOL* mute);
FMOD_RESULT FMOD_Channel_SetMode(FMOD_CHANNEL* channel, FMOD_MODE mode);
FMOD_RESULT FMOD_Channel_GetMode(FMOD_CHANNEL* channel, FMOD_MODE* mode);
FMOD_RESULT FMOD_Channel_IsPlaying(FMOD_CHANNEL* channel, FMOD_BOOL* isplaying);
FMOD_RESULT FMOD_Channel_SetPan(FMOD_CHANNEL* channel, float pan);
FMOD_RESULT FMOD_Channel_GetDSPClock(FMOD_CHANNEL* channel, unsigned long long* dspclock,
                                     unsigned long long* parentclock);
FMOD_RESULT FMOD_Channel_AddFadePoint(FMOD_CHANNEL* channel, unsigned long long dspclock, float volume);
FMOD_RESULT FMOD_Channel_RemoveFadePoints(FMOD_CHANNEL* channel, unsigned long long dspclock_start,
                                          unsigned long long dspclock_end);
FMOD_RESULT FMOD_Channel_GetFadePoints(FMOD_CHANNEL* channel, unsigned int* numpoints,
                                       unsigned long long* point_dspclock, float* point_volume);
FMOD_RESULT FMOD_Channel_SetUserData(FMOD_CHANNEL* channel, void* userdata);
FMOD_RESULT FMOD_Channel_GetUserData(FMOD_CHANNEL* channel, void** userdata);
FMOD_RESULT FMOD_Channel_SetFrequency(FMOD_CHANNEL* channel, float frequency);
FMOD_RESULT FMOD_Channel_GetFrequency(FMOD_CHANNEL* channel, float* frequency);
FMOD_RESULT FMOD_Channel_SetPriority(FMOD_CHANNEL* channel, int priority);
FMOD_RESULT FMOD_Channel_GetPriority(FMOD_CHANNEL* channel, int* priority);
FMOD_RESULT FMOD_Channel_SetPosition(FMOD_CHANNEL* channel, unsigned int position, FMOD_TIMEUNIT postype);
FMOD_RESULT FMOD_Channel_GetPosition(FMOD_CHANNEL* channel, unsigned int* position, FMOD_TIMEUNIT postype);
FMOD_RESULT FMOD_Channel_SetChannelGroup(FMOD_CHANNEL* channel, FMOD_CHANNELGROUP* channelgroup);
FMOD_RESULT FMOD_Channel_GetChannelGroup(FMOD_CHANNEL* channel, FMOD_CHANNELGROUP** channelgroup);
FMOD_RESULT FMOD_Channel_SetLoopCount(FMOD_CHANNEL* channel, int loopcount);
FMOD_RESULT FMOD_Channel_GetLoopCount(FMOD_CHANNEL* channel, int* loopcount);
FMOD_RESULT FMOD_Channel_IsVirtual(FMOD_CHANNEL* channel, FMOD_BOOL* isvirtual);
FMOD_RESULT FMOD_Channel_GetCurrentSound(FMOD_CHANNEL* channel, FMOD_SOUND** sound);
FMOD_RESULT FMOD_Channel_GetIndex(FMOD_CHANNEL* channel, int* index);
/* Ramping moves the volume of each block smoothly from the last block's. */
FMOD_RESULT FMOD_Channel_SetVolumeRamp(FMOD_CHANNEL* channel, FMOD_BOOL ramp);
FMOD_RESULT FMOD_Channel_GetVolumeRamp(FMOD_CHANNEL* channel, FMOD_BOOL* ramp);
/* Parent DSP clocks (0 = none) at which the channel starts and ends; at the
   end it stops (stopchannels) or falls silent. */
FMOD_RESULT FMOD_Channel_SetDelay(FMOD_CHANNEL* channel, unsigned long long dspclock_start,
                                  unsigned long long dspclock_end, FMOD_BOOL stopchannels);
FMOD_RESULT FMOD_Channel_GetDelay(FMOD_CHANNEL* channel, unsigned long long* dspclock_start,
                                  unsigned long long* dspclock_end, FMOD_BOOL* stopchannels);

/* Channel group */
FMOD_RESULT FMOD_ChannelGroup_GetSystemObject(FMOD_CHANNELGROUP* group, FMOD_SYSTEM** system);
FMOD_RESULT FMOD_ChannelGroup_Stop(FMOD_CHANNELGROUP* group);
FMOD_RESULT FMOD_ChannelGroup_SetPaused(FMOD_CHANNELGROUP* group, FMOD_BOOL paused);
FMOD_RESULT FMOD_ChannelGroup_GetPaused(FMOD_CHANNELGROUP* group, FMOD_BOOL* paused);
FMOD_RESULT FMOD_ChannelGroup_SetVolume(FMOD_CHANNELGROUP* group, float volume);
FMOD_RESULT FMOD_ChannelGroup_GetVolume(FMOD_CHANNELGROUP* group, float* volume);
FMOD_RESULT FMOD_ChannelGroup_SetMute(FMOD_CHANNELGROUP* group, FMOD_BOOL mute);
FMOD_RESULT FMOD_ChannelGroup_GetMute(FMOD_CHANNELGROUP* group, FMOD_BOOL* mute);
FMOD_RESULT FMOD_ChannelGroup_IsPlaying(FMOD_CHANNELGROUP* group, FMOD_BOOL* isplaying);
FMOD_RESULT FMOD_ChannelGroup_GetDSPClock(FMOD_CHANNELGROUP* group, unsigned long long* dspclock,
                                          unsigned long long* parentclock);
FMOD_RESULT FMOD_ChannelGroup_SetUserData(FMOD_CHANNELGROUP* group, void* userdata);
FMOD_RESULT FMOD_ChannelGroup_GetUserData(FMOD_CHANNELGROUP* group, void** userdata);
FMOD_RESULT FMOD_ChannelGroup_Release(FMOD_CHANNELGROUP* group);
FMOD_RESULT FMOD_ChannelGroup_AddGroup(FMOD_CHANNELGROUP* group, FMOD_CHANNELGROUP* child,
                                       FMOD_BOOL propagatedspclock, FMOD_DSPCONNECTION** connection);
FMOD_RESULT FMOD_ChannelGroup_GetNumGroups(FMOD_CHANNELGROUP* group, int* numgroups);
FMOD_RESULT FMOD_ChannelGroup_GetGroup(FMOD_CHANNELGROUP* group, int index, FMOD_CHANNELGROUP** child);
FMOD_RESULT FMOD_ChannelGroup_GetParentGroup(FMOD_CHANNELGROUP* group, FMOD_CHANNELGROUP** parent);
FMOD_RESULT FMOD_ChannelGroup_GetName(FMOD_CHANNELGROUP* group, char* name, int namelen);
FMOD_RESULT FMOD_ChannelGroup_GetNumChannels(FMOD_CHANNELGROUP* group, int* numchannels);
FMOD_RESULT FMOD_ChannelGroup_GetChannel(FMOD_CHANNELGROUP* group, int index, FMOD_CHANNEL** channel);

/* DSP */
FMOD_RESULT FMOD_System_CreateDSPByType(FMOD_SYSTEM* system, int type, FMOD_DSP** dsp);
FMOD_RESULT FMOD_DSP_Release(FMOD_DSP* dsp);
FMOD_RESULT FMOD_DSP_GetSystemObject(FMOD_DSP* dsp, FMOD_SYSTEM** system);
FMOD_RESULT FMOD_DSP_GetType(FMOD_DSP* dsp, int* type);
FMOD_RESULT FMOD_DSP_SetActive(FMOD_DSP* dsp, FMOD_BOOL active);
FMOD_RESULT FMOD_DSP_GetActive(FMOD_DSP* dsp, FMOD_BOOL* active);
FMOD_RESULT FMOD_DSP_SetBypass(FMOD_DSP* dsp, FMOD_BOOL bypass);
FMOD_RESULT FMOD_DSP_GetBypass(FMOD_DSP* dsp, FMOD_BOOL* bypass);
FMOD_RESULT FMOD_DSP_SetWetDryMix(FMOD_DSP* dsp, float prewet, float postwet, float dry);
FMOD_RESULT FMOD_DSP_GetWetDryMix(FMOD_DSP* dsp, float* prewet, float* postwet, float* dry);
FMOD_RESULT FMOD_DSP_Reset(FMOD_DSP* dsp);
FMOD_RESULT FMOD_DSP_GetNumParameters(FMOD_DSP* dsp, int* numparams);
FMOD_RESULT FMOD_DSP_SetParameterFloat(FMOD_DSP* dsp, int index, float value);
FMOD_RESULT FMOD_DSP_SetParameterInt(FMOD_DSP* dsp, int index, int value);
FMOD_RESULT FMOD_DSP_SetParameterBool(FMOD_DSP* dsp, int index, FMOD_BOOL value);
FMOD_RESULT FMOD_DSP_GetParameterFloat(FMOD_DSP* dsp, int index, float* value, char* valuestr, int valuestrlen);
FMOD_RESULT FMOD_DSP_GetParameterInt(FMOD_DSP* dsp, int index, int* value, char* valuestr, int valuestrlen);
FMOD_RESULT FMOD_DSP_GetParameterBool(FMOD_DSP* dsp, int index, FMOD_BOOL* value, char* valuestr, int valuestrlen);
FMOD_RESULT FMOD_DSP_GetDataParameterIndex(FMOD_DSP* dsp, int datatype, int* index);
FMOD_RESULT FMOD_DSP_GetParameterInfo(FMOD_DSP* dsp, int index, FMOD_DSP_PARAMETER_DESC** desc);
FMOD_RESULT FMOD_DSP_SetChannelFormat(FMOD_DSP* dsp, FMOD_CHANNELMASK channelmask, int numchannels,
                                      FMOD_SPEAKERMODE source_speakermode);
FMOD_RESULT FMOD_DSP_GetChannelFormat(FMOD_DSP* dsp, FMOD_CHANNELMASK* channelmask, int* numchannels,
                                      FMOD_SPEAKERMODE* source_speakermode);
FMOD_RESULT FMOD_Channel_AddDSP(FMOD_CHANNEL* channel, int index, FMOD_DSP* dsp);
FMOD_RESULT FMOD_Channel_RemoveDSP(FMOD_CHANNEL* channel, FMOD_DSP* dsp);
FMOD_RESULT FMOD_Channel_GetNumDSPs(FMOD_CHANNEL* channel, int* numdsps);
FMOD_RESULT FMOD_Channel_GetDSP(FMOD_CHANNEL* channel, int index, FMOD_DSP** dsp);
FMOD_RESULT FMOD_DSP_SetParameterData(FMOD_DSP* dsp, int index, void* data, unsigned int length);
FMOD_RESULT FMOD_DSP_GetParameterData(FMOD_DSP* dsp, int index, void** data, unsigned int* length, char* valuestr,
                                      int valuestrlen);

/* Reverb: the system's instances 0 to 3, the channels' wet levels into them
   and 3D reverb zones blended into instance 0 by the listener's distance. */
FMOD_RESULT FMOD_System_SetReverbProperties(FMOD_SYSTEM* system, int instance, const FMOD_REVERB_PROPERTIES* prop);
FMOD_RESULT FMOD_System_GetReverbProperties(FMOD_SYSTEM* system, int instance, FMOD_REVERB_PROPERTIES* prop);
FMOD_RESULT FMOD_Channel_SetReverbProperties(FMOD_CHANNEL* channel, int instance, float wet);
FMOD_RESULT FMOD_Channel_GetReverbProperties(FMOD_CHANNEL* channel, int instance, float* wet);
FMOD_RESULT FMOD_ChannelGroup_SetReverbProperties(FMOD_CHANNELGROUP* group, int instance, float wet);
FMOD_RESULT FMOD_ChannelGroup_GetReverbProperties(FMOD_CHANNELGROUP* group, int instance, float* wet);
FMOD_RESULT FMOD_System_CreateReverb3D(FMOD_SYSTEM* system, FMOD_REVERB3D** reverb);
FMOD_RESULT FMOD_Reverb3D_Release(FMOD_REVERB3D* reverb);
FMOD_RESULT FMOD_Reverb3D_Set3DAttributes(FMOD_REVERB3D* reverb, const FMOD_VECTOR* position, float mindistance,
                                          float maxdistance);
FMOD_RESULT FMOD_Reverb3D_Get3DAttributes(FMOD_REVERB3D* reverb, FMOD_VECTOR* position, float* mindistance,
                                          float* maxdistance);
FMOD_RESULT FMOD_Reverb3D_SetProperties(FMOD_REVERB3D* reverb, const FMOD_REVERB_PROPERTIES* properties);
FMOD_RESULT FMOD_Reverb3D_GetProperties(FMOD_REVERB3D* reverb, FMOD_REVERB_PROPERTIES* properties);
FMOD_RESULT FMOD_Reverb3D_SetActive(FMOD_REVERB3D* reverb, FMOD_BOOL active);
FMOD_RESULT FMOD_Reverb3D_GetActive(FMOD_REVERB3D* reverb, FMOD_BOOL* active);
FMOD_RESULT FMOD_Reverb3D_SetUserData(FMOD_REVERB3D* reverb, void* userdata);
FMOD_RESULT FMOD_Reverb3D_GetUserData(FMOD_REVERB3D* reverb, void** userdata);

/* 3D */
FMOD_RESULT FMOD_Channel_Set3DAttributes(FMOD_CHANNEL* channel, const FMOD_VECTOR* pos, const FMOD_VECTOR* vel);
FMOD_RESULT FMOD_Channel_Get3DAttributes(FMOD_CHANNEL* channel, FMOD_VECTOR* pos, FMOD_VECTOR* vel);
FMOD_RESULT FMOD_Channel_Set3DMinMaxDistance(FMOD_CHANNEL* channel, float mindistance, float maxdistance);
FMOD_RESULT FMOD_Channel_Get3DMinMaxDistance(FMOD_CHANNEL* channel, float* mindistance, float* maxdistance);
FMOD_RESULT FMOD_Sound_Set3DMinMaxDistance(FMOD_SOUND* sound, float mindistance, float maxdistance);
FMOD_RESULT FMOD_Sound_Get3DMinMaxDistance(FMOD_SOUND* sound, float* mindistance, float* maxdistance);

FMOD_RESULT FMOD_Channel_SetLowPassGain(FMOD_CHANNEL* channel, float gain);
FMOD_RESULT FMOD_Channel_GetLowPassGain(FMOD_CHANNEL* channel, float* gain);

#ifdef __cplusplus
}
#endif

#endif
