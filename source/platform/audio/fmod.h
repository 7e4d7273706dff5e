/* The audio library's C interface: handles, records, constants and the entry
   points it implements. Every function returns an FMOD_RESULT (0 = success)
   and takes its object's handle first. */
#ifndef TAVOLIN_PLATFORM_AUDIO_FMOD_H
#define TAVOLIN_PLATFORM_AUDIO_FMOD_H

#ifdef __cplusplus
extern "C" {
#endif

/* Lets C and C++ callers drive a sound mixer through opaque handles, plain records and numbered
   constants. A system is created, configured and initialised first; it then makes sounds, effects,
   groups, reverb zones and geometry, and playing a sound yields a channel. Channels feed channel
   groups, groups feed parent groups, and effects sit in the chains between, so volume and timing
   pass down that tree. Results come back through pointer arguments because the return value
   carries the error code. The caller has to keep calling FMOD_System_Update, which is where
   end-of-channel callbacks come from. */
typedef int FMOD_RESULT;
/* A plain int instead of the language's own boolean, so records and callbacks holding one have the
   same layout in C and C++. */
typedef int FMOD_BOOL;
/* Unsigned because modes are built by combining bits: FMOD_3D with FMOD_LOOP_NORMAL is 0x10 | 0x02
   = 0x12. */
typedef unsigned int FMOD_MODE;
typedef unsigned int FMOD_TIMEUNIT;
typedef unsigned int FMOD_INITFLAGS;
typedef unsigned int FMOD_DEBUG_FLAGS;
typedef int FMOD_DEBUG_MODE;
typedef int FMOD_OUTPUTTYPE;
/* The constants for this type, as for FMOD_OUTPUTTYPE, come from an unnamed enum, so the compiler
   accepts any int here and doesn't check that a value is one of the listed ones. */
typedef int FMOD_SPEAKERMODE;

/* The handle structures are declared without a body, so callers can only hold pointers to them and
   can't copy, size or look inside the objects. Each kind is its own type, which lets the compiler
   object when a sound is passed where a channel is expected. */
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

/* Three floats with no padding, 12 bytes. The same record carries positions, velocities,
   directions and the points of custom roll-off curves, so what x, y and z mean depends on the
   call. */
typedef struct FMOD_VECTOR { float x, y, z; } FMOD_VECTOR;

/* Results the library answers with (the full range is 0 .. 81). */
enum {
    /* Zero, so a result can be tested directly as a condition: nonzero means failure. The other
       codes have gaps between them and are part of the binary interface, so a new one needs an
       explicit number and existing ones must not be renumbered. More codes from the same number
       range are defined as macros further down; check both places before taking a free value. */
    FMOD_OK = 0,
    FMOD_ERR_BADCOMMAND = 1,
    FMOD_ERR_CHANNEL_STOLEN = 3,
    FMOD_ERR_FILE_BAD = 13,
    /* Not always a failure: a caller's read callback may return it together with the last, shorter
       piece of a file, so the byte count still has to be used. */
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
    FMOD_ERR_INVALID_THREAD = 35,
    FMOD_ERR_INVALID_VECTOR = 36,
    FMOD_ERR_MEMORY = 38,
    FMOD_ERR_OUTPUT_INIT = 51,
    FMOD_ERR_OUTPUT_NODRIVERS = 52,
    FMOD_ERR_PLUGIN_MISSING = 54,
    FMOD_ERR_REVERB_INSTANCE = 59,
    FMOD_ERR_UNINITIALIZED = 67,
    /* The 68 that the notes on plug-in registration mention. */
    FMOD_ERR_UNSUPPORTED = 68,
    FMOD_ERR_RECORD_DISCONNECTED = 80,
    FMOD_ERR_TOOLONG = 81
};

/* Unsigned like the value FMOD_System_GetVersion writes, so a program can compare the header it
   was built with to the library it runs with. */
#define FMOD_VERSION 0x00011008u

/* Mode bits. */
#define FMOD_DEFAULT 0x00000000u
/* The three loop modes are alternatives although each has its own bit, so a mode should carry one
   of them. FMOD_DEFAULT is zero and can't be tested with a bitwise and, since that gives zero for
   every mode. */
#define FMOD_LOOP_OFF 0x00000001u
#define FMOD_LOOP_NORMAL 0x00000002u
#define FMOD_LOOP_BIDI 0x00000004u
/* 2D and 3D are separate bits, not two states of one bit, so a mode can carry neither. Code that
   needs to know should test the bit it is interested in and not infer it from the absence of the
   other. */
#define FMOD_2D 0x00000008u
#define FMOD_3D 0x00000010u
#define FMOD_CREATESTREAM 0x00000080u
#define FMOD_CREATESAMPLE 0x00000100u
/* Makes name_or_data the address of a block in memory instead of a file name. The pointer carries
   no size, so the block's byte count has to come with it in FMOD_CREATESOUNDEXINFO.length. */
#define FMOD_OPENMEMORY 0x00000800u

/* Time units. */
#define FMOD_TIMEUNIT_MS 0x00000001u
/* Units are single bits, but a position or length is given in one unit per call. One second of a
   44100 Hz sound is 1000 in milliseconds and 44100 in PCM samples, whatever its channel count. */
#define FMOD_TIMEUNIT_PCM 0x00000002u
/* Byte counts run out of 32 bits soonest. Stereo float samples at 48000 Hz take 48000 * 2 * 4 =
   384000 bytes a second, so 4294967295 bytes cover about 11184 seconds, a little over three hours. */
#define FMOD_TIMEUNIT_PCMBYTES 0x00000004u

/* Init flags: 4 is a right-handed 3D coordinate system; the channel low-pass
   filter acts only under FMOD_INIT_CHANNEL_LOWPASS. */
#define FMOD_INIT_NORMAL 0x00000000u
/* Init flags are passed only to FMOD_System_Init and there is no setter for them, so the
   coordinate system and the channel filters have to be decided before the system starts. */
#define FMOD_INIT_3D_RIGHTHANDED 0x00000004u
#define FMOD_INIT_CHANNEL_LOWPASS 0x00000100u
/* A separate bit from the low-pass flag; asking for both filters gives 0x100 | 0x200 = 0x300.
   FMOD_Channel_Set3DDistanceFilter and its group twin hold the per-object settings of this filter. */
#define FMOD_INIT_CHANNEL_DISTANCEFILTER 0x00000200u

/* Debug flags and modes. */
#define FMOD_DEBUG_LEVEL_LOG 0x00000004u
/* Debug flags combine a level with a type: logging plus tracing is 0x004 | 0x800 = 0x804. */
#define FMOD_DEBUG_TYPE_TRACE 0x00000800u
/* Unlike the flags above, the modes are plain numbers and must not be combined. The mode decides
   which further argument of FMOD_Debug_Initialize matters: the file name for FMOD_DEBUG_MODE_FILE,
   the function for FMOD_DEBUG_MODE_CALLBACK. */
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
    /* The number of a mode is not its channel count: mono is 2 with one channel, stereo is 3 with
       two, and 7POINT1POINT4 is 8 with twelve. Use FMOD_System_GetSpeakerModeChannels to size
       buffers. */
    FMOD_SPEAKERMODE_DEFAULT = 0,
    /* Names no speaker layout, so it implies no channel count either; that is what the
       numrawspeakers argument of FMOD_System_SetSoftwareFormat is for. */
    FMOD_SPEAKERMODE_RAW = 1,
    FMOD_SPEAKERMODE_MONO = 2,
    FMOD_SPEAKERMODE_STEREO = 3,
    FMOD_SPEAKERMODE_QUAD = 4,
    FMOD_SPEAKERMODE_SURROUND = 5,
    FMOD_SPEAKERMODE_5POINT1 = 6,
    FMOD_SPEAKERMODE_7POINT1 = 7,
    FMOD_SPEAKERMODE_7POINT1POINT4 = 8
};

/* One bit per speaker, which makes 32 bits enough for FMOD_MAX_CHANNEL_WIDTH channels. */
typedef unsigned int FMOD_CHANNELMASK;

/* DSP parameter descriptions: the library's own, one per parameter index. */
enum {
    /* The type selects which member of the union in FMOD_DSP_PARAMETER_DESC is valid, and with it
       which of the typed set and get functions suits the parameter. */
    FMOD_DSP_PARAMETER_TYPE_FLOAT = 0,
    FMOD_DSP_PARAMETER_TYPE_INT = 1,
    FMOD_DSP_PARAMETER_TYPE_BOOL = 2,
    FMOD_DSP_PARAMETER_TYPE_DATA = 3
};

typedef struct FMOD_DSP_PARAMETER_DESC_FLOAT { float min, max, defaultval; } FMOD_DSP_PARAMETER_DESC_FLOAT;
/* goestoinf marks a parameter whose largest value stands for infinity, so a user interface
   shouldn't show max as an ordinary number in that case. */
typedef struct FMOD_DSP_PARAMETER_DESC_INT { int min, max, defaultval; FMOD_BOOL goestoinf; } FMOD_DSP_PARAMETER_DESC_INT;
typedef struct FMOD_DSP_PARAMETER_DESC_BOOL { FMOD_BOOL defaultval; } FMOD_DSP_PARAMETER_DESC_BOOL;
/* Holds one of the FMOD_DSP_PARAMETER_DATA_TYPE_ values, which says which record the parameter's
   untyped pointer leads to. A data parameter has no range or default. */
typedef struct FMOD_DSP_PARAMETER_DESC_DATA { int datatype; } FMOD_DSP_PARAMETER_DESC_DATA;

/* A tagged union: read type first, then only the member that belongs to it. With 8-byte pointers
   the record takes 96 bytes: 4 + 48 + 16 = 68, padded to 72 for the pointer, then 8 for it and 16
   for the largest union members. */
typedef struct FMOD_DSP_PARAMETER_DESC {
    int type;           /* FMOD_DSP_PARAMETER_TYPE_... */
    /* Stored in the record itself, so a name has room for 47 characters and the terminating zero. */
    char name[48];      /* the parameter's full name, e.g. "FMOD_DSP_ECHO_DELAY" */
    char label[16];     /* unit label, may be empty */
    const char* description;
    union {
        /* The union has no name of its own, so its members are reached directly, as in
           desc->floatdesc.min. They overlap in memory, and reading the wrong one gives another
           type's bits. */
        FMOD_DSP_PARAMETER_DESC_FLOAT floatdesc;
        FMOD_DSP_PARAMETER_DESC_INT intdesc;
        FMOD_DSP_PARAMETER_DESC_BOOL booldesc;
        FMOD_DSP_PARAMETER_DESC_DATA datadesc;
    };
} FMOD_DSP_PARAMETER_DESC;

/* Extra information for sound creation: 232 bytes, cbsize first. */
typedef struct FMOD_CREATESOUNDEXINFO {
    /* Six 4-byte fields make 24 bytes and the reserved block adds 208, which gives 232. A new
       field must be taken out of reserved, for example one int together with reserved[204], or the
       size stops matching what callers pass. */
    int cbsize;                  /* must be 232 */
    unsigned int length;         /* bytes of an FMOD_OPENMEMORY block */
    /* Lets a sound be read from the middle of a larger file, such as an archive that stores
       several sounds one after another. */
    unsigned int fileoffset;     /* bytes to skip at the start */
    int numchannels;             /* reserved */
    int defaultfrequency;        /* playback frequency, 0 = the file's */
    int format;                  /* reserved */
    unsigned char reserved[208];
} FMOD_CREATESOUNDEXINFO;

/* Twelve floats, 48 bytes. System reverb instances and 3D zones share this record, so a zone's
   settings line up field by field with those of the instance it is blended into. Callers may fill
   it with a positional initialiser, so the order of the fields must stay. */
typedef struct FMOD_REVERB_PROPERTIES {
    float DecayTime, EarlyDelay, LateDelay, HFReference, HFDecayRatio, Diffusion,
        Density, LowShelfFrequency, LowShelfGain, HighCut, EarlyLateMix, WetLevel;
} FMOD_REVERB_PROPERTIES;

/* Data parameters of the effects (FMOD_DSP_SetParameterData/GetParameterData). */
enum {
    /* The library's own kinds are zero or negative, which leaves the positive numbers free for a
       plug-in's private kinds. FMOD_DSP_GetDataParameterIndex searches by this number, so callers
       needn't hard-code a parameter index. */
    FMOD_DSP_PARAMETER_DATA_TYPE_USER = 0,
    FMOD_DSP_PARAMETER_DATA_TYPE_OVERALLGAIN = -1,
    /* The parameter's data is an FMOD_DSP_PARAMETER_3DATTRIBUTES: two sets of four vectors, 2 * 48
       = 96 bytes, which is the length to pass when setting it. */
    FMOD_DSP_PARAMETER_DATA_TYPE_3DATTRIBUTES = -2,
    FMOD_DSP_PARAMETER_DATA_TYPE_SIDECHAIN = -3,
    /* The parameter's data is an FMOD_DSP_PARAMETER_FFT, whose spectrum pointers are valid only
       for the first numchannels entries. */
    FMOD_DSP_PARAMETER_DATA_TYPE_FFT = -4
};

/* forward and up describe an orientation, so they are expected to have length 1 and be at right
   angles to each other; the right-hand direction follows from the two. */
typedef struct FMOD_3D_ATTRIBUTES { FMOD_VECTOR position, velocity, forward, up; } FMOD_3D_ATTRIBUTES;
/* A panner's 3D position: relative to the listener (read) and absolute. */
typedef struct FMOD_DSP_PARAMETER_3DATTRIBUTES { FMOD_3D_ATTRIBUTES relative, absolute; } FMOD_DSP_PARAMETER_3DATTRIBUTES;
/* Both values are linear factors, not decibels: 1 leaves the level alone and 0.5 is about 6 dB
   quieter. */
typedef struct FMOD_DSP_PARAMETER_OVERALLGAIN { float linear_gain, linear_gain_additive; } FMOD_DSP_PARAMETER_OVERALLGAIN;
/* The FFT effect's spectrum: length magnitudes per channel (the lower half of the window). */
typedef struct FMOD_DSP_PARAMETER_FFT { int length, numchannels; float* spectrum[32]; } FMOD_DSP_PARAMETER_FFT;
/* The loudness meter's readings in LUFS (true peak in dBFS); the histogram
   counts the gated 400 ms blocks per 1 LU from -66 to 0 LUFS. */
typedef struct FMOD_DSP_LOUDNESS_METER_INFO_TYPE {
    /* With 66 entries of 1 LU starting at -66, entry i covers -66 + i up to -65 + i. A block at
       -23.4 LUFS belongs to entry 42, which covers -24 to -23. The whole record is 5 + 66 + 2 = 73
       floats, 292 bytes, and callers read it through an untyped pointer, so its layout is fixed. */
    float momentaryloudness, shorttermloudness, integratedloudness, loudness10thpercentile,
        loudness95thpercentile, loudnesshistogram[66], maxtruepeak, maxmomentaryloudness;
} FMOD_DSP_LOUDNESS_METER_INFO_TYPE;
/* One weight per channel for as many channels as FMOD_MAX_CHANNEL_WIDTH allows; 32 floats make 128
   bytes. */
typedef struct FMOD_DSP_LOUDNESS_METER_WEIGHTING_TYPE { float channelweight[32]; } FMOD_DSP_LOUDNESS_METER_WEIGHTING_TYPE;

/* Gets neither a system nor user data, because debug output is set up without a handle and applies
   to the library as a whole. A callback has to reach its own state through something global. */
typedef FMOD_RESULT (*FMOD_DEBUG_CALLBACK)(FMOD_DEBUG_FLAGS flags, const char* file, int line,
                                           const char* func, const char* message);

/* Debug */
FMOD_RESULT FMOD_Debug_Initialize(FMOD_DEBUG_FLAGS flags, FMOD_DEBUG_MODE mode,
                                  FMOD_DEBUG_CALLBACK callback, const char* filename);

/* System */
FMOD_RESULT FMOD_System_Create(FMOD_SYSTEM** system);
/* Destroys the object that FMOD_System_Create made, so the handle must not be used afterwards.
   FMOD_System_Close only undoes FMOD_System_Init and leaves the system there to be configured and
   started again. */
FMOD_RESULT FMOD_System_Release(FMOD_SYSTEM* system);
FMOD_RESULT FMOD_System_SetOutput(FMOD_SYSTEM* system, FMOD_OUTPUTTYPE output);
FMOD_RESULT FMOD_System_GetOutput(FMOD_SYSTEM* system, FMOD_OUTPUTTYPE* output);
FMOD_RESULT FMOD_System_GetNumDrivers(FMOD_SYSTEM* system, int* numdrivers);
/* Limits how many voices are really mixed. It is separate from the maxchannels of
   FMOD_System_Init, which limits how many can be playing at once; the surplus plays on as virtual
   channels, tracked but not heard. */
FMOD_RESULT FMOD_System_SetSoftwareChannels(FMOD_SYSTEM* system, int numsoftwarechannels);
FMOD_RESULT FMOD_System_GetSoftwareChannels(FMOD_SYSTEM* system, int* numsoftwarechannels);
/* Belongs between creating and initialising the system, like the buffer size below, since the
   mixer is built from these values. */
FMOD_RESULT FMOD_System_SetSoftwareFormat(FMOD_SYSTEM* system, int samplerate,
                                          FMOD_SPEAKERMODE speakermode, int numrawspeakers);
FMOD_RESULT FMOD_System_GetSoftwareFormat(FMOD_SYSTEM* system, int* samplerate,
                                          FMOD_SPEAKERMODE* speakermode, int* numrawspeakers);
/* Sets the balance between delay and the risk of gaps. With 1024 samples and 4 buffers at 48000 Hz
   one block lasts about 21.3 ms and the whole ring 4096 / 48000, about 85.3 ms. Smaller values
   react faster but leave the mixer less time per block. */
FMOD_RESULT FMOD_System_SetDSPBufferSize(FMOD_SYSTEM* system, unsigned int bufferlength,
                                         int numbuffers);
FMOD_RESULT FMOD_System_GetDSPBufferSize(FMOD_SYSTEM* system, unsigned int* bufferlength,
                                         int* numbuffers);
/* Ends the configuration stage and starts the mixer. Channel ids for FMOD_System_GetChannel run
   from 0 to maxchannels - 1. */
FMOD_RESULT FMOD_System_Init(FMOD_SYSTEM* system, int maxchannels, FMOD_INITFLAGS flags,
                             void* extradriverdata);
FMOD_RESULT FMOD_System_Close(FMOD_SYSTEM* system);
/* Has to be called regularly, usually once per frame of the program. Channel-end callbacks are
   delivered from inside this call, so they run on the calling thread and not at all while nobody
   calls it. */
FMOD_RESULT FMOD_System_Update(FMOD_SYSTEM* system);
/* Listeners are counted from 0 and there can be at most FMOD_MAX_LISTENERS, 8. Velocity is
   distance per second, not per frame: a listener that moved 0.5 units in a frame of 1/60 second
   has a speed of 30. */
FMOD_RESULT FMOD_System_Set3DListenerAttributes(FMOD_SYSTEM* system, int listener,
                                                const FMOD_VECTOR* pos, const FMOD_VECTOR* vel,
                                                const FMOD_VECTOR* forward, const FMOD_VECTOR* up);
FMOD_RESULT FMOD_System_Get3DListenerAttributes(FMOD_SYSTEM* system, int listener,
                                                FMOD_VECTOR* pos, FMOD_VECTOR* vel,
                                                FMOD_VECTOR* forward, FMOD_VECTOR* up);
/* Comes in a pair with FMOD_System_MixerResume, for programs that the platform puts in the
   background; a suspended mixer stays silent until it is resumed. */
FMOD_RESULT FMOD_System_MixerSuspend(FMOD_SYSTEM* system);
FMOD_RESULT FMOD_System_MixerResume(FMOD_SYSTEM* system);
FMOD_RESULT FMOD_System_GetVersion(FMOD_SYSTEM* system, unsigned int* version);
/* channels counts everything that plays and realchannels only what is mixed, so the difference is
   the number of virtual ones: 100 and 64 mean 36 channels are running unheard. */
FMOD_RESULT FMOD_System_GetChannelsPlaying(FMOD_SYSTEM* system, int* channels, int* realchannels);
/* The mode decides how the other arguments are read: normally name_or_data is a file name, with
   FMOD_OPENMEMORY it is the data itself. For a memory block or an FMOD_OPENUSER sound exinfo is
   needed, because the length is found nowhere else. The new sound stays the caller's until
   FMOD_Sound_Release. */
FMOD_RESULT FMOD_System_CreateSound(FMOD_SYSTEM* system, const char* name_or_data, FMOD_MODE mode,
                                    FMOD_CREATESOUNDEXINFO* exinfo, FMOD_SOUND** sound);
FMOD_RESULT FMOD_System_CreateStream(FMOD_SYSTEM* system, const char* name_or_data, FMOD_MODE mode,
                                     FMOD_CREATESOUNDEXINFO* exinfo, FMOD_SOUND** sound);
FMOD_RESULT FMOD_System_CreateChannelGroup(FMOD_SYSTEM* system, const char* name,
                                           FMOD_CHANNELGROUP** channelgroup);
/* Starting with paused set gives the caller time to set volume, position or effects before the
   first block is mixed; FMOD_Channel_SetPaused with 0 then lets it be heard. Without that, the
   first block may go out with the defaults. Channels have no release function: the handle ends
   with the playback, and later calls on it can answer FMOD_ERR_INVALID_HANDLE or
   FMOD_ERR_CHANNEL_STOLEN. */
FMOD_RESULT FMOD_System_PlaySound(FMOD_SYSTEM* system, FMOD_SOUND* sound,
                                  FMOD_CHANNELGROUP* channelgroup, FMOD_BOOL paused,
                                  FMOD_CHANNEL** channel);
FMOD_RESULT FMOD_System_GetChannel(FMOD_SYSTEM* system, int channelid, FMOD_CHANNEL** channel);
FMOD_RESULT FMOD_System_GetMasterChannelGroup(FMOD_SYSTEM* system, FMOD_CHANNELGROUP** channelgroup);
/* Keeps the mixer from running between a group of changes, so that they take effect in the same
   block, such as start clocks for several channels. Each lock needs its FMOD_System_UnlockDSP on
   every path out, including error returns, or the mixer stays held. */
FMOD_RESULT FMOD_System_LockDSP(FMOD_SYSTEM* system);
FMOD_RESULT FMOD_System_UnlockDSP(FMOD_SYSTEM* system);
/* The pointer is only kept for the caller to fetch again. The call takes no function to free it,
   so the memory behind it remains the caller's concern; the same goes for the other SetUserData
   functions. */
FMOD_RESULT FMOD_System_SetUserData(FMOD_SYSTEM* system, void* userdata);
FMOD_RESULT FMOD_System_GetUserData(FMOD_SYSTEM* system, void** userdata);

/* Sound */
FMOD_RESULT FMOD_Sound_Release(FMOD_SOUND* sound);
FMOD_RESULT FMOD_Sound_GetSystemObject(FMOD_SOUND* sound, FMOD_SYSTEM** system);
/* Starting values for channels that play the sound. Priority runs from 0, the most important, to
   256, the least, so a larger number makes a channel easier to give up when voices run short. */
FMOD_RESULT FMOD_Sound_SetDefaults(FMOD_SOUND* sound, float frequency, int priority);
FMOD_RESULT FMOD_Sound_GetDefaults(FMOD_SOUND* sound, float* frequency, int* priority);
/* The unit is chosen by the caller: a sound of 3 seconds at 44100 Hz gives 3000 for
   FMOD_TIMEUNIT_MS and 132300 for FMOD_TIMEUNIT_PCM. */
FMOD_RESULT FMOD_Sound_GetLength(FMOD_SOUND* sound, unsigned int* length, FMOD_TIMEUNIT lengthtype);
FMOD_RESULT FMOD_Sound_SetMode(FMOD_SOUND* sound, FMOD_MODE mode);
FMOD_RESULT FMOD_Sound_GetMode(FMOD_SOUND* sound, FMOD_MODE* mode);
/* Counts repeats after the first pass: 0 plays once, 2 plays three times, so 1.5 seconds become
   4.5, and -1 repeats until stopped. It matters only when the mode has a loop bit set. */
FMOD_RESULT FMOD_Sound_SetLoopCount(FMOD_SOUND* sound, int loopcount);
FMOD_RESULT FMOD_Sound_GetLoopCount(FMOD_SOUND* sound, int* loopcount);
FMOD_RESULT FMOD_Sound_SetUserData(FMOD_SOUND* sound, void* userdata);
FMOD_RESULT FMOD_Sound_GetUserData(FMOD_SOUND* sound, void** userdata);
/* Copied to each channel the sound starts; the cone points along +Z. */
FMOD_RESULT FMOD_Sound_Set3DConeSettings(FMOD_SOUND* sound, float insideconeangle, float outsideconeangle,
                                         float outsidevolume);
/* Angles are full widths in degrees, with the inside one no larger than the outside one. With 90
   and 180 a listener up to 45 degrees off the axis hears full volume, one beyond 90 degrees hears
   outsidevolume, and the level changes gradually in between. */
FMOD_RESULT FMOD_Sound_Get3DConeSettings(FMOD_SOUND* sound, float* insideconeangle, float* outsideconeangle,
                                         float* outsidevolume);

/* Channel */
FMOD_RESULT FMOD_Channel_GetSystemObject(FMOD_CHANNEL* channel, FMOD_SYSTEM** system);
FMOD_RESULT FMOD_Channel_Stop(FMOD_CHANNEL* channel);
FMOD_RESULT FMOD_Channel_SetPaused(FMOD_CHANNEL* channel, FMOD_BOOL paused);
FMOD_RESULT FMOD_Channel_GetPaused(FMOD_CHANNEL* channel, FMOD_BOOL* paused);
/* A linear factor that is multiplied with those of the groups above: 0.5 on the channel inside a
   group at 0.5 is heard at 0.25. The getter returns the channel's own value;
   FMOD_Channel_GetAudibility is the one that gives the combined level. */
FMOD_RESULT FMOD_Channel_SetVolume(FMOD_CHANNEL* channel, float volume);
FMOD_RESULT FMOD_Channel_GetVolume(FMOD_CHANNEL* channel, float* volume);
/* Multiplies the playback frequency and does not replace it. A channel at 44100 Hz with pitch 2 is
   read at 88200 samples per second, which sounds an octave higher and ends in half the time. */
FMOD_RESULT FMOD_Channel_SetPitch(FMOD_CHANNEL* channel, float pitch);
FMOD_RESULT FMOD_Channel_GetPitch(FMOD_CHANNEL* channel, float* pitch);
/* Kept apart from the volume, so unmuting brings back the level that was set before. */
FMOD_RESULT FMOD_Channel_SetMute(FMOD_CHANNEL* channel, FMOD_BOOL mute);
FMOD_RESULT FMOD_Channel_GetMute(FMOD_CHANNEL* channel, FMOD_BOOL* mute);
FMOD_RESULT FMOD_Channel_SetMode(FMOD_CHANNEL* channel, FMOD_MODE mode);
FMOD_RESULT FMOD_Channel_GetMode(FMOD_CHANNEL* channel, FMOD_MODE* mode);
FMOD_RESULT FMOD_Channel_IsPlaying(FMOD_CHANNEL* channel, FMOD_BOOL* isplaying);
/* Runs from -1, left, to 1, right, with 0 in the centre. There is no matching getter, since
   panning is turned into a mix matrix. */
FMOD_RESULT FMOD_Channel_SetPan(FMOD_CHANNEL* channel, float pan);
/* Clocks count output samples, not samples of the sound. They have 64 bits because a 32-bit count
   at 48000 Hz would wrap after about 24.9 hours. Delays and fade points are given on the parent's
   clock, so parentclock is the value to start calculating from. */
FMOD_RESULT FMOD_Channel_GetDSPClock(FMOD_CHANNEL* channel, unsigned long long* dspclock,
                                     unsigned long long* parentclock);
/* The volume is interpolated between neighbouring points. For a fade-in of half a second at 48000
   Hz from parent clock 96000, add volume 0 at 96000 and volume 1 at 120000; at 108000 the factor
   is then 0.5. */
FMOD_RESULT FMOD_Channel_AddFadePoint(FMOD_CHANNEL* channel, unsigned long long dspclock, float volume);
FMOD_RESULT FMOD_Channel_RemoveFadePoints(FMOD_CHANNEL* channel, unsigned long long dspclock_start,
                                          unsigned long long dspclock_end);
/* The two arrays run in parallel: entry i of each describes the same point. The caller provides
   them and has to make room for as many points as the channel has. */
FMOD_RESULT FMOD_Channel_GetFadePoints(FMOD_CHANNEL* channel, unsigned int* numpoints,
                                       unsigned long long* point_dspclock, float* point_volume);
FMOD_RESULT FMOD_Channel_SetUserData(FMOD_CHANNEL* channel, void* userdata);
FMOD_RESULT FMOD_Channel_GetUserData(FMOD_CHANNEL* channel, void** userdata);
FMOD_RESULT FMOD_Channel_SetFrequency(FMOD_CHANNEL* channel, float frequency);
FMOD_RESULT FMOD_Channel_GetFrequency(FMOD_CHANNEL* channel, float* frequency);
FMOD_RESULT FMOD_Channel_SetPriority(FMOD_CHANNEL* channel, int priority);
FMOD_RESULT FMOD_Channel_GetPriority(FMOD_CHANNEL* channel, int* priority);
/* Position is in samples of the sound or in milliseconds, according to postype, and not on the DSP
   clock that delays use. */
FMOD_RESULT FMOD_Channel_SetPosition(FMOD_CHANNEL* channel, unsigned int position, FMOD_TIMEUNIT postype);
FMOD_RESULT FMOD_Channel_GetPosition(FMOD_CHANNEL* channel, unsigned int* position, FMOD_TIMEUNIT postype);
/* Moves the channel, since it belongs to one group at a time. Its heard volume can change at once,
   because the new group's factors replace the old ones. */
FMOD_RESULT FMOD_Channel_SetChannelGroup(FMOD_CHANNEL* channel, FMOD_CHANNELGROUP* channelgroup);
FMOD_RESULT FMOD_Channel_GetChannelGroup(FMOD_CHANNEL* channel, FMOD_CHANNELGROUP** channelgroup);
FMOD_RESULT FMOD_Channel_SetLoopCount(FMOD_CHANNEL* channel, int loopcount);
FMOD_RESULT FMOD_Channel_GetLoopCount(FMOD_CHANNEL* channel, int* loopcount);
/* A virtual channel keeps its position and counts as playing, but is not mixed. Use this, not
   FMOD_Channel_IsPlaying, to learn whether it can be heard. */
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
/* Example for joining two sounds without a gap at an output rate of 48000: with the parent clock
   at 480000, starting in a quarter of a second means clock 492000. If the first sound has 88200
   samples at 44100 Hz it lasts 2 seconds, or 96000 output samples, so the second starts at 588000. */
FMOD_RESULT FMOD_Channel_GetDelay(FMOD_CHANNEL* channel, unsigned long long* dspclock_start,
                                  unsigned long long* dspclock_end, FMOD_BOOL* stopchannels);

/* Channel group */
FMOD_RESULT FMOD_ChannelGroup_GetSystemObject(FMOD_CHANNELGROUP* group, FMOD_SYSTEM** system);
FMOD_RESULT FMOD_ChannelGroup_Stop(FMOD_CHANNELGROUP* group);
FMOD_RESULT FMOD_ChannelGroup_SetPaused(FMOD_CHANNELGROUP* group, FMOD_BOOL paused);
FMOD_RESULT FMOD_ChannelGroup_GetPaused(FMOD_CHANNELGROUP* group, FMOD_BOOL* paused);
/* Scales everything below the group without changing the volumes stored in its channels, so
   setting it back to 1 restores the earlier balance. */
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
/* Builds the tree that volume, pause and mute pass down. Each group has one parent, as
   FMOD_ChannelGroup_GetParentGroup shows. The connection handed back can be used to set the mix
   between the two. */
FMOD_RESULT FMOD_ChannelGroup_AddGroup(FMOD_CHANNELGROUP* group, FMOD_CHANNELGROUP* child,
                                       FMOD_BOOL propagatedspclock, FMOD_DSPCONNECTION** connection);
FMOD_RESULT FMOD_ChannelGroup_GetNumGroups(FMOD_CHANNELGROUP* group, int* numgroups);
/* Valid indices run from 0 to one less than the count from FMOD_ChannelGroup_GetNumGroups. The
   order can change when groups are added or removed, so don't keep an index as a lasting name for
   a child. */
FMOD_RESULT FMOD_ChannelGroup_GetGroup(FMOD_CHANNELGROUP* group, int index, FMOD_CHANNELGROUP** child);
FMOD_RESULT FMOD_ChannelGroup_GetParentGroup(FMOD_CHANNELGROUP* group, FMOD_CHANNELGROUP** parent);
/* namelen is the size of the caller's buffer and includes the terminating zero. */
FMOD_RESULT FMOD_ChannelGroup_GetName(FMOD_CHANNELGROUP* group, char* name, int namelen);
FMOD_RESULT FMOD_ChannelGroup_GetNumChannels(FMOD_CHANNELGROUP* group, int* numchannels);
FMOD_RESULT FMOD_ChannelGroup_GetChannel(FMOD_CHANNELGROUP* group, int index, FMOD_CHANNEL** channel);

/* DSP */
FMOD_RESULT FMOD_System_CreateDSPByType(FMOD_SYSTEM* system, int type, FMOD_DSP** dsp);
/* An effect should first be taken out of the channel or group that uses it; FMOD_ERR_DSP_INUSE
   exists for one that is still in a chain. */
FMOD_RESULT FMOD_DSP_Release(FMOD_DSP* dsp);
FMOD_RESULT FMOD_DSP_GetSystemObject(FMOD_DSP* dsp, FMOD_SYSTEM** system);
FMOD_RESULT FMOD_DSP_GetType(FMOD_DSP* dsp, int* type);
/* An inactive unit does no processing, while a bypassed one, set by FMOD_DSP_SetBypass, stays in
   the chain and passes its input through unchanged. Bypass is therefore the way to switch an
   effect off while keeping the sound. */
FMOD_RESULT FMOD_DSP_SetActive(FMOD_DSP* dsp, FMOD_BOOL active);
FMOD_RESULT FMOD_DSP_GetActive(FMOD_DSP* dsp, FMOD_BOOL* active);
FMOD_RESULT FMOD_DSP_SetBypass(FMOD_DSP* dsp, FMOD_BOOL bypass);
FMOD_RESULT FMOD_DSP_GetBypass(FMOD_DSP* dsp, FMOD_BOOL* bypass);
/* The output is effect(input * prewet) * postwet + input * dry. With 1, 0.3 and 0.7, an effect
   that returns its input unchanged turns 0.5 into 0.15 + 0.35 = 0.5. */
FMOD_RESULT FMOD_DSP_SetWetDryMix(FMOD_DSP* dsp, float prewet, float postwet, float dry);
FMOD_RESULT FMOD_DSP_GetWetDryMix(FMOD_DSP* dsp, float* prewet, float* postwet, float* dry);
/* Clears what the unit remembers of earlier sound, such as the contents of a delay line, so that
   an old tail isn't heard when it is used again. */
FMOD_RESULT FMOD_DSP_Reset(FMOD_DSP* dsp);
FMOD_RESULT FMOD_DSP_GetNumParameters(FMOD_DSP* dsp, int* numparams);
/* The function must match the parameter's type as given by FMOD_DSP_GetParameterInfo, and index
   runs from 0 to one less than FMOD_DSP_GetNumParameters. */
FMOD_RESULT FMOD_DSP_SetParameterFloat(FMOD_DSP* dsp, int index, float value);
FMOD_RESULT FMOD_DSP_SetParameterInt(FMOD_DSP* dsp, int index, int value);
FMOD_RESULT FMOD_DSP_SetParameterBool(FMOD_DSP* dsp, int index, FMOD_BOOL value);
/* Besides the number it can give the value as text for display; valuestrlen is the size of the
   caller's buffer for that text. */
FMOD_RESULT FMOD_DSP_GetParameterFloat(FMOD_DSP* dsp, int index, float* value, char* valuestr, int valuestrlen);
FMOD_RESULT FMOD_DSP_GetParameterInt(FMOD_DSP* dsp, int index, int* value, char* valuestr, int valuestrlen);
FMOD_RESULT FMOD_DSP_GetParameterBool(FMOD_DSP* dsp, int index, FMOD_BOOL* value, char* valuestr, int valuestrlen);
FMOD_RESULT FMOD_DSP_GetDataParameterIndex(FMOD_DSP* dsp, int datatype, int* index);
/* Points desc at the library's own description and makes no copy for the caller, so it must be
   neither freed nor written to. */
FMOD_RESULT FMOD_DSP_GetParameterInfo(FMOD_DSP* dsp, int index, FMOD_DSP_PARAMETER_DESC** desc);
FMOD_RESULT FMOD_DSP_SetChannelFormat(FMOD_DSP* dsp, FMOD_CHANNELMASK channelmask, int numchannels,
                                      FMOD_SPEAKERMODE source_speakermode);
FMOD_RESULT FMOD_DSP_GetChannelFormat(FMOD_DSP* dsp, FMOD_CHANNELMASK* channelmask, int* numchannels,
                                      FMOD_SPEAKERMODE* source_speakermode);
/* The index is a place in the chain, counted from the head. Sound runs from the tail towards the
   head, so a unit at a higher index works on the signal earlier. */
FMOD_RESULT FMOD_Channel_AddDSP(FMOD_CHANNEL* channel, int index, FMOD_DSP* dsp);
FMOD_RESULT FMOD_Channel_RemoveDSP(FMOD_CHANNEL* channel, FMOD_DSP* dsp);
FMOD_RESULT FMOD_Channel_GetNumDSPs(FMOD_CHANNEL* channel, int* numdsps);
FMOD_RESULT FMOD_Channel_GetDSP(FMOD_CHANNEL* channel, int index, FMOD_DSP** dsp);
/* The pointer has no type, so length is the only check on what is passed: use the size of the
   record that belongs to the parameter's data type. */
FMOD_RESULT FMOD_DSP_SetParameterData(FMOD_DSP* dsp, int index, void* data, unsigned int length);
/* Hands back a pointer to the unit's data instead of filling a buffer of the caller's. Cast it
   according to the data type in the description and don't free it. */
FMOD_RESULT FMOD_DSP_GetParameterData(FMOD_DSP* dsp, int index, void** data, unsigned int* length, char* valuestr,
                                      int valuestrlen);

/* Reverb: the system's instances 0 to 3, the channels' wet levels into them
   and 3D reverb zones blended into instance 0 by the listener's distance. */
FMOD_RESULT FMOD_System_SetReverbProperties(FMOD_SYSTEM* system, int instance, const FMOD_REVERB_PROPERTIES* prop);
FMOD_RESULT FMOD_System_GetReverbProperties(FMOD_SYSTEM* system, int instance, FMOD_REVERB_PROPERTIES* prop);
/* Each channel has its own level for each instance, so one sound can feed a hall strongly and a
   second reverb not at all. 0 sends nothing and 1 sends the full signal. */
FMOD_RESULT FMOD_Channel_SetReverbProperties(FMOD_CHANNEL* channel, int instance, float wet);
FMOD_RESULT FMOD_Channel_GetReverbProperties(FMOD_CHANNEL* channel, int instance, float* wet);
FMOD_RESULT FMOD_ChannelGroup_SetReverbProperties(FMOD_CHANNELGROUP* group, int instance, float wet);
FMOD_RESULT FMOD_ChannelGroup_GetReverbProperties(FMOD_CHANNELGROUP* group, int instance, float* wet);
FMOD_RESULT FMOD_System_CreateReverb3D(FMOD_SYSTEM* system, FMOD_REVERB3D** reverb);
FMOD_RESULT FMOD_Reverb3D_Release(FMOD_REVERB3D* reverb);
/* Inside mindistance the zone applies in full, beyond maxdistance not at all. With 10 and 50, a
   listener 5 units away gets all of it, one at 30 a part and one at 60 nothing. */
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
/* With the usual inverse roll-off the volume is mindistance / distance beyond mindistance: with a
   minimum of 2, a source 8 units away plays at 0.25. Past maxdistance it stops getting quieter; it
   is not cut to silence there. */
FMOD_RESULT FMOD_Channel_Set3DMinMaxDistance(FMOD_CHANNEL* channel, float mindistance, float maxdistance);
FMOD_RESULT FMOD_Channel_Get3DMinMaxDistance(FMOD_CHANNEL* channel, float* mindistance, float* maxdistance);
FMOD_RESULT FMOD_Sound_Set3DMinMaxDistance(FMOD_SOUND* sound, float mindistance, float maxdistance);
FMOD_RESULT FMOD_Sound_Get3DMinMaxDistance(FMOD_SOUND* sound, float* mindistance, float* maxdistance);

/* 1 leaves the filter open and 0 closes it. The value has no audible effect unless the system was
   started with the low-pass flag. */
FMOD_RESULT FMOD_Channel_SetLowPassGain(FMOD_CHANNEL* channel, float gain);
FMOD_RESULT FMOD_Channel_GetLowPassGain(FMOD_CHANNEL* channel, float* gain);

/* ---------------------------------------------------------------- more of the interface */

#define FMOD_OPENUSER 0x00000400u          /* an empty sound of exinfo's length, channels and rate */
/* Needs points from one of the Set3DCustomRolloff functions. In each point x is a distance and y
   the volume there, and the points are expected in order of increasing distance. */
#define FMOD_3D_CUSTOMROLLOFF 0x04000000u  /* 3D volume from the custom roll-off points */
#define FMOD_TIMEUNIT_RAWBYTES 0x00000008u

#define FMOD_INIT_PROFILE_METER_ALL 0x00200000u

/* Several records above and below write their array sizes as a plain 32: the FFT spectrum, the
   loudness weights and the metering levels. They have to change together with
   FMOD_MAX_CHANNEL_WIDTH. */
enum { FMOD_MAX_CHANNEL_WIDTH = 32, FMOD_MAX_LISTENERS = 8 };

/* Sound types, by the container a sound was read from. */
enum {
    /* The numbers have gaps and are part of the interface, so a new container needs an explicit
       value. FMOD_Sound_GetFormat reports it as type, apart from the sample format. */
    FMOD_SOUND_TYPE_UNKNOWN = 0,
    FMOD_SOUND_TYPE_AIFF = 1,
    FMOD_SOUND_TYPE_FLAC = 4,
    FMOD_SOUND_TYPE_MPEG = 8,
    FMOD_SOUND_TYPE_OGGVORBIS = 9,
    FMOD_SOUND_TYPE_RAW = 11,
    FMOD_SOUND_TYPE_USER = 13,
    FMOD_SOUND_TYPE_WAV = 14,
    FMOD_SOUND_TYPE_OPUS = 22
};

/* Sample formats: every sound here holds 32-bit float samples. */
enum { FMOD_SOUND_FORMAT_NONE = 0, FMOD_SOUND_FORMAT_PCM16 = 2, FMOD_SOUND_FORMAT_PCMFLOAT = 5 };

/* The one state declared here; the mode bits have none that asks for a sound to be opened in the
   background. */
enum { FMOD_OPENSTATE_READY = 0 };

/* Tags. */
enum {
    FMOD_TAGTYPE_UNKNOWN = 0,
    FMOD_TAGTYPE_ID3V1 = 1,
    FMOD_TAGTYPE_ID3V2 = 2,
    FMOD_TAGTYPE_VORBISCOMMENT = 3,
    FMOD_TAGTYPE_RIFF = 4,  /* also AIFF chunks */
    FMOD_TAGTYPE_FMOD = 8
};
/* Tells how to read FMOD_TAG.data. A tag's container and its data type are independent, so check
   this field and don't infer text from the kind of tag. */
enum { FMOD_TAGDATATYPE_BINARY = 0, FMOD_TAGDATATYPE_INT = 1, FMOD_TAGDATATYPE_FLOAT = 2, FMOD_TAGDATATYPE_STRING = 3,
       FMOD_TAGDATATYPE_STRING_UTF8 = 6 };
/* The caller provides the record and FMOD_Sound_GetTag fills it in. name and data are pointers set
   by the library, so copying the record copies only the addresses. */
typedef struct FMOD_TAG {
    int type;
    int datatype;
    char* name;
    void* data;
    /* Size of data in bytes. Use it as the limit when reading, also for text, and don't rely on a
       terminating zero. */
    unsigned int datalen;
    FMOD_BOOL updated;
} FMOD_TAG;

/* Sound groups. */
enum { FMOD_SOUNDGROUP_BEHAVIOR_FAIL = 0, FMOD_SOUNDGROUP_BEHAVIOR_MUTE = 1, FMOD_SOUNDGROUP_BEHAVIOR_STEALLOWEST = 2 };
/* These codes belong to the same number range as the result enum above. This one goes with
   FMOD_SOUNDGROUP_BEHAVIOR_FAIL, when a group already has as many audible sounds as it allows. */
#define FMOD_ERR_MAXAUDIBLE 37
#define FMOD_ERR_DSP_CONNECTION 5
#define FMOD_ERR_DSP_INUSE 8
#define FMOD_ERR_DSP_NOTFOUND 9
#define FMOD_ERR_INVALID_SYNCPOINT 34
#define FMOD_ERR_SUBSOUNDS 60
#define FMOD_ERR_TAGNOTFOUND 63
#define FMOD_ERR_RECORD 57
/* For a 3D call on an object whose mode lacks FMOD_3D. */
#define FMOD_ERR_NEEDS3D 40
#define FMOD_ERR_CHANNEL_ALLOC 2

/* Channel-control callbacks: END when a channel stops, called from FMOD_System_Update. */
typedef struct FMOD_CHANNELCONTROL FMOD_CHANNELCONTROL;
/* A channel-control callback receives one pointer type for both kinds of object. Its controltype
   argument says whether to cast it to FMOD_CHANNEL or to FMOD_CHANNELGROUP before calling the
   functions of that kind. */
enum { FMOD_CHANNELCONTROL_CHANNEL = 0, FMOD_CHANNELCONTROL_CHANNELGROUP = 1 };
enum { FMOD_CHANNELCONTROL_CALLBACK_END = 0 };
/* Has no user-data argument, so the usual way to the caller's own object is
   FMOD_Channel_GetUserData on the cast handle. */
typedef FMOD_RESULT (*FMOD_CHANNELCONTROL_CALLBACK)(FMOD_CHANNELCONTROL* channelcontrol, int controltype,
                                                    int callbacktype, void* commanddata1, void* commanddata2);
/* Returns the volume itself and not a result code, so returning 0 for success would make the sound
   silent. */
typedef float (*FMOD_3D_ROLLOFF_CALLBACK)(FMOD_CHANNELCONTROL* channelcontrol, float distance);
typedef FMOD_RESULT (*FMOD_SYSTEM_CALLBACK)(FMOD_SYSTEM* system, unsigned int type, void* commanddata1,
                                            void* commanddata2, void* userdata);
/* A bit, so it serves both in the callbackmask of FMOD_System_SetCallback, to ask for such calls,
   and as the type argument when one arrives. */
#define FMOD_SYSTEM_CALLBACK_ERROR 0x00000080u

/* 4 + 2 + 2 + 8 = 16 bytes without padding, so two of them can be compared as raw memory. */
typedef struct FMOD_GUID { unsigned int Data1; unsigned short Data2, Data3; unsigned char Data4[8]; } FMOD_GUID;

/* How a channel's source is read between its samples when it plays at
   another rate than the mixer's (FMOD_ADVANCEDSETTINGS.resamplerMethod). */
typedef enum FMOD_DSP_RESAMPLER {
    /* Values count up from 0 without being written out, so the order is part of the interface:
       inserting a method in the middle would change what stored settings mean. */
    FMOD_DSP_RESAMPLER_DEFAULT,
    FMOD_DSP_RESAMPLER_NOINTERP,
    FMOD_DSP_RESAMPLER_LINEAR,
    FMOD_DSP_RESAMPLER_CUBIC,
    FMOD_DSP_RESAMPLER_SPLINE,
    /* Not a method but the count of the ones above, 5, useful as an upper bound when checking
       resamplerMethod. A new method goes directly before it. */
    FMOD_DSP_RESAMPLER_MAX
} FMOD_DSP_RESAMPLER;

/* Settings kept by the system; cbSize must be the structure's size. */
typedef struct FMOD_ADVANCEDSETTINGS {
    /* Ten 4-byte fields make 40 bytes. It has to be filled in before reading the settings as well
       as before writing them. The simplest change is to read the record, alter one field and write
       it back, so that the others keep their values. */
    int cbSize;
    int maxPCMCodecs;
    float vol0virtualvol;
    unsigned int defaultDecodeBufferSize;
    unsigned int geometryMaxFadeTime;
    float distanceFilterCenterFreq;
    int reverb3Dinstance;
    int DSPBufferPoolSize;
    /* Holds an FMOD_DSP_RESAMPLER value but is declared int, which keeps its size independent of
       how a compiler lays out enums. */
    int resamplerMethod;
    unsigned int randomSeed;
} FMOD_ADVANCEDSETTINGS;

/* Levels a DSP measured in its last block (264 bytes). */
typedef struct FMOD_DSP_METERING_INFO {
    /* The fields add up to 4 + 128 + 128 + 2 = 262 bytes; two bytes of padding at the end bring
       that to 264, because the record must align to 4. */
    int numsamples;
    float peaklevel[32];
    float rmslevel[32];
    /* Only the first numchannels entries of the two level arrays are meaningful. */
    short numchannels;
} FMOD_DSP_METERING_INFO;

typedef int FMOD_DSPCONNECTION_TYPE;
/* A sidechain connection gives the receiving unit a signal to react to without mixing it into the
   sound, as when a compressor on music follows a voice. The send kinds carry a copy of the signal
   to a unit outside the normal chain. */
enum { FMOD_DSPCONNECTION_TYPE_STANDARD = 0, FMOD_DSPCONNECTION_TYPE_SIDECHAIN = 1, FMOD_DSPCONNECTION_TYPE_SEND = 2,
       FMOD_DSPCONNECTION_TYPE_SEND_SIDECHAIN = 3 };

/* Registration records of codecs, outputs and DSP plug-ins: this library
   registers none of them and answers 68. */
typedef struct FMOD_CODEC_DESCRIPTION {
    unsigned int apiversion;
    const char* name;
    unsigned int version;
    int defaultasstream;
    FMOD_TIMEUNIT timeunits;
    /* The callbacks in this record and the next are untyped pointers, so a C++ caller has to cast
       its functions, and the compiler can't check their signatures. */
    void* open;
    void* close;
    void* read;
    void* getlength;
    void* setposition;
    void* getposition;
    void* soundcreate;
    void* getwaveformat;
} FMOD_CODEC_DESCRIPTION;

typedef struct FMOD_OUTPUT_DESCRIPTION {
    unsigned int apiversion;
    const char* name;
    unsigned int version;
    int method;
    void* getnumdrivers;
    void* getdriverinfo;
    void* init;
    void* start;
    void* stop;
    void* close;
    void* update;
    void* gethandle;
    void* mixer;
} FMOD_OUTPUT_DESCRIPTION;

/* A DSP of the caller's (FMOD_System_CreateDSP, FMOD_System_RegisterDSP):
   the library calls its read callback on each block with interleaved float
   frames in and out (stereo here), and its parameter callbacks for the
   parameters its descriptions list. Every callback may be null but read. */
typedef struct FMOD_DSP_STATE {
    /* Lets a callback, which receives only this state, get back to its own handle, for example to
       fetch user data. */
    FMOD_DSP* instance;
    void* plugindata;            /* the plug-in's own, set by its create callback */
    FMOD_CHANNELMASK channelmask;
    FMOD_SPEAKERMODE source_speakermode;
    /* Needed to turn times into sample counts: 10 ms at 48000 Hz is 480 samples. */
    int samplerate;
    unsigned int blocksize;
} FMOD_DSP_STATE;
/* The place to allocate per-instance memory and store it in plugindata. Several instances can come
   from one description, so such memory must not be shared through globals. */
typedef FMOD_RESULT (*FMOD_DSP_CREATE_CALLBACK)(FMOD_DSP_STATE* state);
/* The counterpart of create: whatever that callback put in plugindata has to be freed here. */
typedef FMOD_RESULT (*FMOD_DSP_RELEASE_CALLBACK)(FMOD_DSP_STATE* state);
typedef FMOD_RESULT (*FMOD_DSP_RESET_CALLBACK)(FMOD_DSP_STATE* state);
/* length counts frames, so a stereo block of 1024 holds 2048 floats. Sample c of frame f is at f *
   channels + c: the right channel of frame 10 is at 10 * 2 + 1 = 21. The callback runs as part of
   mixing, so waiting or slow work in it delays the whole output. */
typedef FMOD_RESULT (*FMOD_DSP_READ_CALLBACK)(FMOD_DSP_STATE* state, float* inbuffer, float* outbuffer,
                                              unsigned int length, int inchannels, int* outchannels);
typedef FMOD_RESULT (*FMOD_DSP_SETPOSITION_CALLBACK)(FMOD_DSP_STATE* state, unsigned int pos);
typedef FMOD_RESULT (*FMOD_DSP_SETPARAM_FLOAT_CALLBACK)(FMOD_DSP_STATE* state, int index, float value);
typedef FMOD_RESULT (*FMOD_DSP_SETPARAM_INT_CALLBACK)(FMOD_DSP_STATE* state, int index, int value);
typedef FMOD_RESULT (*FMOD_DSP_SETPARAM_BOOL_CALLBACK)(FMOD_DSP_STATE* state, int index, FMOD_BOOL value);
typedef FMOD_RESULT (*FMOD_DSP_SETPARAM_DATA_CALLBACK)(FMOD_DSP_STATE* state, int index, void* data,
                                                       unsigned int length);
typedef FMOD_RESULT (*FMOD_DSP_GETPARAM_FLOAT_CALLBACK)(FMOD_DSP_STATE* state, int index, float* value,
                                                       char* valuestr);
typedef FMOD_RESULT (*FMOD_DSP_GETPARAM_INT_CALLBACK)(FMOD_DSP_STATE* state, int index, int* value, char* valuestr);
typedef FMOD_RESULT (*FMOD_DSP_GETPARAM_BOOL_CALLBACK)(FMOD_DSP_STATE* state, int index, FMOD_BOOL* value,
                                                      char* valuestr);
/* Passes out a pointer instead of copying, so the memory has to outlive the call; keep it in
   plugindata and not in a local variable. */
typedef FMOD_RESULT (*FMOD_DSP_GETPARAM_DATA_CALLBACK)(FMOD_DSP_STATE* state, int index, void** data,
                                                      unsigned int* length, char* valuestr);

typedef struct FMOD_DSP_DESCRIPTION {
    unsigned int pluginsdkversion;
    /* Room for 31 characters and the terminating zero. */
    char name[32];
    unsigned int version;
    int numinputbuffers;
    int numoutputbuffers;
    FMOD_DSP_CREATE_CALLBACK create;
    FMOD_DSP_RELEASE_CALLBACK release;
    FMOD_DSP_RESET_CALLBACK reset;
    /* The one callback that must be present, since it produces the unit's output. */
    FMOD_DSP_READ_CALLBACK read;
    void* process;  /* not called here */
    FMOD_DSP_SETPOSITION_CALLBACK setposition;
    /* Has to equal the number of pointers in paramdesc, as nothing else marks the end of that
       array. */
    int numparameters;
    /* An array of pointers, not of records. Position i describes the parameter that the set and
       get callbacks receive as index i. */
    FMOD_DSP_PARAMETER_DESC** paramdesc;
    /* Each typed callback matters only if paramdesc lists a parameter of its type; a unit with
       only float parameters can leave the int, bool and data ones null. */
    FMOD_DSP_SETPARAM_FLOAT_CALLBACK setparameterfloat;
    FMOD_DSP_SETPARAM_INT_CALLBACK setparameterint;
    FMOD_DSP_SETPARAM_BOOL_CALLBACK setparameterbool;
    FMOD_DSP_SETPARAM_DATA_CALLBACK setparameterdata;
    FMOD_DSP_GETPARAM_FLOAT_CALLBACK getparameterfloat;
    FMOD_DSP_GETPARAM_INT_CALLBACK getparameterint;
    FMOD_DSP_GETPARAM_BOOL_CALLBACK getparameterbool;
    FMOD_DSP_GETPARAM_DATA_CALLBACK getparameterdata;
    void* shouldiprocess;  /* not called here */
    void* userdata;
} FMOD_DSP_DESCRIPTION;

typedef unsigned int FMOD_PORT_TYPE;
typedef unsigned long long FMOD_PORT_INDEX;
typedef int FMOD_PLUGINTYPE;

/* Memory and file */
FMOD_RESULT FMOD_Memory_Initialize(void* poolmem, int poollen, void* useralloc, void* userrealloc, void* userfree,
                                   unsigned int memtypeflags);
/* Takes no system handle: memory figures, like the disk-busy mark below, belong to the library as
   a whole and cover every system in the program. */
FMOD_RESULT FMOD_Memory_GetStats(int* currentalloced, int* maxalloced, FMOD_BOOL blocking);
FMOD_RESULT FMOD_File_SetDiskBusy(int busy);
FMOD_RESULT FMOD_File_GetDiskBusy(int* busy);

/* System */
FMOD_RESULT FMOD_System_GetDriverInfo(FMOD_SYSTEM* system, int id, char* name, int namelen, FMOD_GUID* guid,
                                      int* systemrate, FMOD_SPEAKERMODE* speakermode, int* speakermodechannels);
/* Takes an index from 0 to one less than the count from FMOD_System_GetNumDrivers. The list can
   change when devices are plugged in or removed, so look the driver up again instead of storing
   its index. */
FMOD_RESULT FMOD_System_SetDriver(FMOD_SYSTEM* system, int driver);
FMOD_RESULT FMOD_System_GetDriver(FMOD_SYSTEM* system, int* driver);
FMOD_RESULT FMOD_System_SetAdvancedSettings(FMOD_SYSTEM* system, FMOD_ADVANCEDSETTINGS* settings);
FMOD_RESULT FMOD_System_GetAdvancedSettings(FMOD_SYSTEM* system, FMOD_ADVANCEDSETTINGS* settings);
FMOD_RESULT FMOD_System_SetCallback(FMOD_SYSTEM* system, FMOD_SYSTEM_CALLBACK callback, unsigned int callbackmask);
FMOD_RESULT FMOD_System_SetPluginPath(FMOD_SYSTEM* system, const char* path);
/* Plug-ins go by an unsigned number and not by a pointer type of their own, so the compiler can't
   notice when a handle is swapped with a version or a priority. */
FMOD_RESULT FMOD_System_LoadPlugin(FMOD_SYSTEM* system, const char* filename, unsigned int* handle,
                                   unsigned int priority);
FMOD_RESULT FMOD_System_UnloadPlugin(FMOD_SYSTEM* system, unsigned int handle);
FMOD_RESULT FMOD_System_GetNumNestedPlugins(FMOD_SYSTEM* system, unsigned int handle, int* count);
FMOD_RESULT FMOD_System_GetNestedPlugin(FMOD_SYSTEM* system, unsigned int handle, int index,
                                        unsigned int* nestedhandle);
FMOD_RESULT FMOD_System_GetNumPlugins(FMOD_SYSTEM* system, FMOD_PLUGINTYPE plugintype, int* numplugins);
FMOD_RESULT FMOD_System_GetPluginHandle(FMOD_SYSTEM* system, FMOD_PLUGINTYPE plugintype, int index,
                                        unsigned int* handle);
FMOD_RESULT FMOD_System_GetPluginInfo(FMOD_SYSTEM* system, unsigned int handle, FMOD_PLUGINTYPE* plugintype,
                                      char* name, int namelen, unsigned int* version);
FMOD_RESULT FMOD_System_SetOutputByPlugin(FMOD_SYSTEM* system, unsigned int handle);
FMOD_RESULT FMOD_System_GetOutputByPlugin(FMOD_SYSTEM* system, unsigned int* handle);
FMOD_RESULT FMOD_System_CreateDSPByPlugin(FMOD_SYSTEM* system, unsigned int handle, FMOD_DSP** dsp);
FMOD_RESULT FMOD_System_GetDSPInfoByPlugin(FMOD_SYSTEM* system, unsigned int handle,
                                           const FMOD_DSP_DESCRIPTION** description);
FMOD_RESULT FMOD_System_RegisterCodec(FMOD_SYSTEM* system, FMOD_CODEC_DESCRIPTION* description,
                                      unsigned int* handle, unsigned int priority);
FMOD_RESULT FMOD_System_RegisterDSP(FMOD_SYSTEM* system, const FMOD_DSP_DESCRIPTION* description,
                                    unsigned int* handle);
FMOD_RESULT FMOD_System_RegisterOutput(FMOD_SYSTEM* system, const FMOD_OUTPUT_DESCRIPTION* description,
                                       unsigned int* handle);
FMOD_RESULT FMOD_System_SetSpeakerPosition(FMOD_SYSTEM* system, int speaker, float x, float y, FMOD_BOOL active);
FMOD_RESULT FMOD_System_GetSpeakerPosition(FMOD_SYSTEM* system, int speaker, float* x, float* y,
                                           FMOD_BOOL* active);
FMOD_RESULT FMOD_System_SetStreamBufferSize(FMOD_SYSTEM* system, unsigned int filebuffersize,
                                            FMOD_TIMEUNIT filebuffersizetype);
FMOD_RESULT FMOD_System_GetStreamBufferSize(FMOD_SYSTEM* system, unsigned int* filebuffersize,
                                            FMOD_TIMEUNIT* filebuffersizetype);
/* distancefactor is the number of the program's units in a metre, 100 if it works in centimetres,
   and is needed for a correct Doppler effect. dopplerscale and rolloffscale are multipliers with 1
   as the natural strength. */
FMOD_RESULT FMOD_System_Set3DSettings(FMOD_SYSTEM* system, float dopplerscale, float distancefactor,
                                      float rolloffscale);
FMOD_RESULT FMOD_System_Get3DSettings(FMOD_SYSTEM* system, float* dopplerscale, float* distancefactor,
                                      float* rolloffscale);
/* Between 1 and FMOD_MAX_LISTENERS. Set it before giving attributes to a listener with an index
   above 0. */
FMOD_RESULT FMOD_System_Set3DNumListeners(FMOD_SYSTEM* system, int numlisteners);
FMOD_RESULT FMOD_System_Get3DNumListeners(FMOD_SYSTEM* system, int* numlisteners);
FMOD_RESULT FMOD_System_Set3DRolloffCallback(FMOD_SYSTEM* system, FMOD_3D_ROLLOFF_CALLBACK callback);
/* The matrix has a row per output channel and a column per input channel. Entry (out, in) is at
   out * matrixhop + in, so a hop larger than the input count leaves unused room at the end of each
   row. Stereo into 5.1 needs 6 rows of 2. */
FMOD_RESULT FMOD_System_GetDefaultMixMatrix(FMOD_SYSTEM* system, FMOD_SPEAKERMODE sourcespeakermode,
                                            FMOD_SPEAKERMODE targetspeakermode, float* matrix, int matrixhop);
FMOD_RESULT FMOD_System_GetSpeakerModeChannels(FMOD_SYSTEM* system, FMOD_SPEAKERMODE mode, int* channels);
FMOD_RESULT FMOD_System_GetOutputHandle(FMOD_SYSTEM* system, void** handle);
FMOD_RESULT FMOD_System_GetCPUUsage(FMOD_SYSTEM* system, float* dsp, float* stream, float* geometry, float* update,
                                    float* total);
FMOD_RESULT FMOD_System_GetFileUsage(FMOD_SYSTEM* system, long long* sampleBytesRead, long long* streamBytesRead,
                                     long long* otherBytesRead);
FMOD_RESULT FMOD_System_GetSoundRAM(FMOD_SYSTEM* system, int* currentalloced, int* maxalloced, int* total);
/* Builds a unit from the caller's own callbacks, where FMOD_System_CreateDSPByType picks one of
   the built-in effects by number. Both give the same kind of handle, released with
   FMOD_DSP_Release. */
FMOD_RESULT FMOD_System_CreateDSP(FMOD_SYSTEM* system, const FMOD_DSP_DESCRIPTION* description, FMOD_DSP** dsp);
FMOD_RESULT FMOD_System_CreateSoundGroup(FMOD_SYSTEM* system, const char* name, FMOD_SOUNDGROUP** soundgroup);
/* Plays a unit as if it were a sound, which suits generators such as an oscillator. Such a channel
   has no sound behind it and no natural end, so it has to be stopped. */
FMOD_RESULT FMOD_System_PlayDSP(FMOD_SYSTEM* system, FMOD_DSP* dsp, FMOD_CHANNELGROUP* channelgroup,
                                FMOD_BOOL paused, FMOD_CHANNEL** channel);
FMOD_RESULT FMOD_System_GetMasterSoundGroup(FMOD_SYSTEM* system, FMOD_SOUNDGROUP** soundgroup);
FMOD_RESULT FMOD_System_AttachChannelGroupToPort(FMOD_SYSTEM* system, FMOD_PORT_TYPE porttype,
                                                 FMOD_PORT_INDEX portindex, FMOD_CHANNELGROUP* channelgroup,
                                                 FMOD_BOOL passthru);
FMOD_RESULT FMOD_System_DetachChannelGroupFromPort(FMOD_SYSTEM* system, FMOD_CHANNELGROUP* channelgroup);
FMOD_RESULT FMOD_System_GetRecordNumDrivers(FMOD_SYSTEM* system, int* numdrivers, int* numconnected);
FMOD_RESULT FMOD_System_GetRecordDriverInfo(FMOD_SYSTEM* system, int id, char* name, int namelen, FMOD_GUID* guid,
                                            int* systemrate, FMOD_SPEAKERMODE* speakermode,
                                            int* speakermodechannels, unsigned int* state);
/* With looped recording the position wraps to 0 at the end of the sound, so a new position can be
   smaller than the last. With a length of 48000, going from 47000 to 1000 means (1000 - 47000 +
   48000) = 2000 new samples. */
FMOD_RESULT FMOD_System_GetRecordPosition(FMOD_SYSTEM* system, int id, unsigned int* position);
/* Records into an existing sound, so that sound must be made first, with its length setting how
   much fits. With loop set the oldest part is overwritten once the end is reached. */
FMOD_RESULT FMOD_System_RecordStart(FMOD_SYSTEM* system, int id, FMOD_SOUND* sound, FMOD_BOOL loop);
FMOD_RESULT FMOD_System_RecordStop(FMOD_SYSTEM* system, int id);
FMOD_RESULT FMOD_System_IsRecording(FMOD_SYSTEM* system, int id, FMOD_BOOL* recording);
/* Both limits are fixed at creation and there is no call to raise them, so they have to allow for
   every polygon added later. */
FMOD_RESULT FMOD_System_CreateGeometry(FMOD_SYSTEM* system, int maxpolygons, int maxvertices,
                                       FMOD_GEOMETRY** geometry);
FMOD_RESULT FMOD_System_SetGeometrySettings(FMOD_SYSTEM* system, float maxworldsize);
FMOD_RESULT FMOD_System_GetGeometrySettings(FMOD_SYSTEM* system, float* maxworldsize);
/* Rebuilds an object from a block written by FMOD_Geometry_Save; datasize is the size that call
   reported. */
FMOD_RESULT FMOD_System_LoadGeometry(FMOD_SYSTEM* system, const void* data, int datasize, FMOD_GEOMETRY** geometry);
/* Asks about a path between two points without needing a channel there. The two results are
   separate because direct sound and reverb can be blocked to different degrees. */
FMOD_RESULT FMOD_System_GetGeometryOcclusion(FMOD_SYSTEM* system, const FMOD_VECTOR* listener,
                                             const FMOD_VECTOR* source, float* direct, float* reverb);
FMOD_RESULT FMOD_System_SetNetworkProxy(FMOD_SYSTEM* system, const char* proxy);
FMOD_RESULT FMOD_System_GetNetworkProxy(FMOD_SYSTEM* system, char* proxy, int proxylen);
FMOD_RESULT FMOD_System_SetNetworkTimeout(FMOD_SYSTEM* system, int timeout);
FMOD_RESULT FMOD_System_GetNetworkTimeout(FMOD_SYSTEM* system, int* timeout);
/* A caller's file system: open gives the file's size and a handle of the
   caller's; reads may return FMOD_ERR_FILE_EOF with fewer bytes at the end.
   Set (SetFileSystem) it replaces the library's file access; attached
   (AttachFileSystem) it is told of every open, read, seek and close the
   library makes. userdata is always null here. */
typedef FMOD_RESULT (*FMOD_FILE_OPEN_CALLBACK)(const char* name, unsigned int* filesize, void** handle,
                                               void* userdata);
typedef FMOD_RESULT (*FMOD_FILE_CLOSE_CALLBACK)(void* handle, void* userdata);
/* Must store the number of bytes really read in bytesread, also when it returns FMOD_ERR_FILE_EOF,
   as that is how the last short piece is recognised. */
typedef FMOD_RESULT (*FMOD_FILE_READ_CALLBACK)(void* handle, void* buffer, unsigned int sizebytes,
                                               unsigned int* bytesread, void* userdata);
/* pos is an absolute offset in bytes from the start of the file, not a distance from the current
   place. */
typedef FMOD_RESULT (*FMOD_FILE_SEEK_CALLBACK)(void* handle, unsigned int pos, void* userdata);
FMOD_RESULT FMOD_System_SetFileSystem(FMOD_SYSTEM* system, FMOD_FILE_OPEN_CALLBACK useropen,
                                      FMOD_FILE_CLOSE_CALLBACK userclose, FMOD_FILE_READ_CALLBACK userread,
                                      FMOD_FILE_SEEK_CALLBACK userseek, void* userasyncread, void* userasynccancel,
                                      int blockalign);
/* Leaves out the asynchronous callbacks and the block alignment that FMOD_System_SetFileSystem
   takes, since attached functions only observe and supply no data. */
FMOD_RESULT FMOD_System_AttachFileSystem(FMOD_SYSTEM* system, FMOD_FILE_OPEN_CALLBACK useropen,
                                         FMOD_FILE_CLOSE_CALLBACK userclose, FMOD_FILE_READ_CALLBACK userread,
                                         FMOD_FILE_SEEK_CALLBACK userseek);

/* Sound */
FMOD_RESULT FMOD_Sound_Lock(FMOD_SOUND* sound, unsigned int offset, unsigned int length, void** ptr1, void** ptr2,
                            unsigned int* len1, unsigned int* len2);
/* A locked range that passes the end of the sound comes in two pieces. With 1000 bytes, offset 900
   and length 300, the first is 100 bytes at the end and the second 200 from the start. Give back
   the same pointers and lengths that FMOD_Sound_Lock returned. */
FMOD_RESULT FMOD_Sound_Unlock(FMOD_SOUND* sound, void* ptr1, void* ptr2, unsigned int len1, unsigned int len2);
FMOD_RESULT FMOD_Sound_Set3DCustomRolloff(FMOD_SOUND* sound, FMOD_VECTOR* points, int numpoints);
FMOD_RESULT FMOD_Sound_Get3DCustomRolloff(FMOD_SOUND* sound, FMOD_VECTOR** points, int* numpoints);
FMOD_RESULT FMOD_Sound_GetSubSound(FMOD_SOUND* sound, int index, FMOD_SOUND** subsound);
FMOD_RESULT FMOD_Sound_GetSubSoundParent(FMOD_SOUND* sound, FMOD_SOUND** parentsound);
FMOD_RESULT FMOD_Sound_GetName(FMOD_SOUND* sound, char* name, int namelen);
FMOD_RESULT FMOD_Sound_GetFormat(FMOD_SOUND* sound, int* type, int* format, int* channels, int* bits);
FMOD_RESULT FMOD_Sound_GetNumSubSounds(FMOD_SOUND* sound, int* numsubsounds);
FMOD_RESULT FMOD_Sound_GetNumTags(FMOD_SOUND* sound, int* numtags, int* numtagsupdated);
/* With a name, index counts only the tags of that name, so index 1 is the second one called that.
   Without a name it counts all tags. */
FMOD_RESULT FMOD_Sound_GetTag(FMOD_SOUND* sound, const char* name, int index, FMOD_TAG* tag);
FMOD_RESULT FMOD_Sound_GetOpenState(FMOD_SOUND* sound, int* openstate, unsigned int* percentbuffered,
                                    FMOD_BOOL* starving, FMOD_BOOL* diskbusy);
/* Reads on from where the last read ended, so repeated calls walk through the sound. read can be
   smaller than length near the end. FMOD_Sound_SeekData moves that place, counted in PCM samples
   and not in bytes. */
FMOD_RESULT FMOD_Sound_ReadData(FMOD_SOUND* sound, void* buffer, unsigned int length, unsigned int* read);
FMOD_RESULT FMOD_Sound_SeekData(FMOD_SOUND* sound, unsigned int pcm);
FMOD_RESULT FMOD_Sound_SetSoundGroup(FMOD_SOUND* sound, FMOD_SOUNDGROUP* soundgroup);
FMOD_RESULT FMOD_Sound_GetSoundGroup(FMOD_SOUND* sound, FMOD_SOUNDGROUP** soundgroup);
FMOD_RESULT FMOD_Sound_GetNumSyncPoints(FMOD_SOUND* sound, int* numsyncpoints);
FMOD_RESULT FMOD_Sound_GetSyncPoint(FMOD_SOUND* sound, int index, FMOD_SYNCPOINT** point);
FMOD_RESULT FMOD_Sound_GetSyncPointInfo(FMOD_SOUND* sound, FMOD_SYNCPOINT* point, char* name, int namelen,
                                        unsigned int* offset, FMOD_TIMEUNIT offsettype);
/* Sync points belong to their sound: the handle is only meaningful together with it and ends with
   FMOD_Sound_DeleteSyncPoint or the sound itself. */
FMOD_RESULT FMOD_Sound_AddSyncPoint(FMOD_SOUND* sound, unsigned int offset, FMOD_TIMEUNIT offsettype,
                                    const char* name, FMOD_SYNCPOINT** point);
FMOD_RESULT FMOD_Sound_DeleteSyncPoint(FMOD_SOUND* sound, FMOD_SYNCPOINT* point);
/* Start and end may use different units. The end is the last sample played, not the one after it,
   so looping all of a sound with 44100 samples means 0 to 44099. */
FMOD_RESULT FMOD_Sound_SetLoopPoints(FMOD_SOUND* sound, unsigned int loopstart, FMOD_TIMEUNIT loopstarttype,
                                     unsigned int loopend, FMOD_TIMEUNIT loopendtype);
FMOD_RESULT FMOD_Sound_GetLoopPoints(FMOD_SOUND* sound, unsigned int* loopstart, FMOD_TIMEUNIT loopstarttype,
                                     unsigned int* loopend, FMOD_TIMEUNIT loopendtype);
FMOD_RESULT FMOD_Sound_GetMusicNumChannels(FMOD_SOUND* sound, int* numchannels);
FMOD_RESULT FMOD_Sound_SetMusicChannelVolume(FMOD_SOUND* sound, int channel, float volume);
FMOD_RESULT FMOD_Sound_GetMusicChannelVolume(FMOD_SOUND* sound, int channel, float* volume);
FMOD_RESULT FMOD_Sound_SetMusicSpeed(FMOD_SOUND* sound, float speed);
FMOD_RESULT FMOD_Sound_GetMusicSpeed(FMOD_SOUND* sound, float* speed);

/* Channel and channel group: the controls they share */
#define FMOD_CHANNELCONTROL_FUNCTIONS(Kind, H)                                                                      \
    FMOD_RESULT FMOD_##Kind##_GetAudibility(H* c, float* audibility);                                               \
    FMOD_RESULT FMOD_##Kind##_SetCallback(H* c, FMOD_CHANNELCONTROL_CALLBACK callback);                             \
    FMOD_RESULT FMOD_##Kind##_SetMixLevelsOutput(H* c, float frontleft, float frontright, float center, float lfe, \
                                                 float surroundleft, float surroundright, float backleft,           \
                                                 float backright);                                                  \
    FMOD_RESULT FMOD_##Kind##_SetMixLevelsInput(H* c, float* levels, int numlevels);                                \
    FMOD_RESULT FMOD_##Kind##_SetMixMatrix(H* c, float* matrix, int outchannels, int inchannels,                    \
                                           int inchannel_hop);                                                      \
    FMOD_RESULT FMOD_##Kind##_GetMixMatrix(H* c, float* matrix, int* outchannels, int* inchannels,                  \
                                           int inchannel_hop);                                                      \
    FMOD_RESULT FMOD_##Kind##_SetFadePointRamp(H* c, unsigned long long dspclock, float volume);                    \
    FMOD_RESULT FMOD_##Kind##_SetDSPIndex(H* c, FMOD_DSP* dsp, int index);                                          \
    FMOD_RESULT FMOD_##Kind##_GetDSPIndex(H* c, FMOD_DSP* dsp, int* index);                                         \
    FMOD_RESULT FMOD_##Kind##_Set3DConeSettings(H* c, float insideconeangle, float outsideconeangle,                \
                                                float outsidevolume);                                               \
    FMOD_RESULT FMOD_##Kind##_Get3DConeSettings(H* c, float* insideconeangle, float* outsideconeangle,              \
                                                float* outsidevolume);                                              \
    FMOD_RESULT FMOD_##Kind##_Set3DConeOrientation(H* c, FMOD_VECTOR* orientation);                                 \
    FMOD_RESULT FMOD_##Kind##_Get3DConeOrientation(H* c, FMOD_VECTOR* orientation);                                 \
    FMOD_RESULT FMOD_##Kind##_Set3DCustomRolloff(H* c, FMOD_VECTOR* points, int numpoints);                         \
    FMOD_RESULT FMOD_##Kind##_Get3DCustomRolloff(H* c, FMOD_VECTOR** points, int* numpoints);                       \
    FMOD_RESULT FMOD_##Kind##_Set3DOcclusion(H* c, float directocclusion, float reverbocclusion);                   \
    FMOD_RESULT FMOD_##Kind##_Get3DOcclusion(H* c, float* directocclusion, float* reverbocclusion);                 \
    FMOD_RESULT FMOD_##Kind##_Set3DSpread(H* c, float angle);                                                       \
    FMOD_RESULT FMOD_##Kind##_Get3DSpread(H* c, float* angle);                                                      \
    FMOD_RESULT FMOD_##Kind##_Set3DLevel(H* c, float level);                                                        \
    FMOD_RESULT FMOD_##Kind##_Get3DLevel(H* c, float* level);                                                       \
    FMOD_RESULT FMOD_##Kind##_Set3DDopplerLevel(H* c, float level);                                                 \
    FMOD_RESULT FMOD_##Kind##_Get3DDopplerLevel(H* c, float* level);                                                \
    FMOD_RESULT FMOD_##Kind##_Set3DDistanceFilter(H* c, FMOD_BOOL custom, float customLevel, float centerFreq);     \
    FMOD_RESULT FMOD_##Kind##_Get3DDistanceFilter(H* c, FMOD_BOOL* custom, float* customLevel, float* centerFreq);
/* Each use declares 25 functions by pasting Kind into the name: here the first becomes
   FMOD_Channel_GetAudibility(FMOD_CHANNEL* c, float* audibility). The full names don't appear in
   the text, so search for the part after the kind. A line added to the macro declares a function
   for channels and for groups, and both need a definition. */
FMOD_CHANNELCONTROL_FUNCTIONS(Channel, FMOD_CHANNEL)
FMOD_CHANNELCONTROL_FUNCTIONS(ChannelGroup, FMOD_CHANNELGROUP)
#undef FMOD_CHANNELCONTROL_FUNCTIONS

FMOD_RESULT FMOD_Channel_SetLoopPoints(FMOD_CHANNEL* channel, unsigned int loopstart, FMOD_TIMEUNIT loopstarttype,
                                       unsigned int loopend, FMOD_TIMEUNIT loopendtype);
FMOD_RESULT FMOD_Channel_GetLoopPoints(FMOD_CHANNEL* channel, unsigned int* loopstart, FMOD_TIMEUNIT loopstarttype,
                                       unsigned int* loopend, FMOD_TIMEUNIT loopendtype);

/* These group functions mirror channel ones that are declared singly above, so a changed signature
   has to be carried over by hand, unlike those from the macro. */
FMOD_RESULT FMOD_ChannelGroup_SetVolumeRamp(FMOD_CHANNELGROUP* group, FMOD_BOOL ramp);
FMOD_RESULT FMOD_ChannelGroup_GetVolumeRamp(FMOD_CHANNELGROUP* group, FMOD_BOOL* ramp);
/* Multiplies with the pitch of what plays below: a channel at 2 inside a group at 0.5 sounds at
   its normal speed. */
FMOD_RESULT FMOD_ChannelGroup_SetPitch(FMOD_CHANNELGROUP* group, float pitch);
FMOD_RESULT FMOD_ChannelGroup_GetPitch(FMOD_CHANNELGROUP* group, float* pitch);
FMOD_RESULT FMOD_ChannelGroup_SetLowPassGain(FMOD_CHANNELGROUP* group, float gain);
FMOD_RESULT FMOD_ChannelGroup_GetLowPassGain(FMOD_CHANNELGROUP* group, float* gain);
FMOD_RESULT FMOD_ChannelGroup_SetMode(FMOD_CHANNELGROUP* group, FMOD_MODE mode);
FMOD_RESULT FMOD_ChannelGroup_GetMode(FMOD_CHANNELGROUP* group, FMOD_MODE* mode);
FMOD_RESULT FMOD_ChannelGroup_SetPan(FMOD_CHANNELGROUP* group, float pan);
FMOD_RESULT FMOD_ChannelGroup_SetDelay(FMOD_CHANNELGROUP* group, unsigned long long dspclock_start,
                                       unsigned long long dspclock_end, FMOD_BOOL stopchannels);
FMOD_RESULT FMOD_ChannelGroup_GetDelay(FMOD_CHANNELGROUP* group, unsigned long long* dspclock_start,
                                       unsigned long long* dspclock_end, FMOD_BOOL* stopchannels);
/* Clock values are those of the group's parent, so read them with FMOD_ChannelGroup_GetDSPClock on
   this group and not from one of its channels. */
FMOD_RESULT FMOD_ChannelGroup_AddFadePoint(FMOD_CHANNELGROUP* group, unsigned long long dspclock, float volume);
FMOD_RESULT FMOD_ChannelGroup_RemoveFadePoints(FMOD_CHANNELGROUP* group, unsigned long long dspclock_start,
                                               unsigned long long dspclock_end);
FMOD_RESULT FMOD_ChannelGroup_GetFadePoints(FMOD_CHANNELGROUP* group, unsigned int* numpoints,
                                            unsigned long long* point_dspclock, float* point_volume);
FMOD_RESULT FMOD_ChannelGroup_GetDSP(FMOD_CHANNELGROUP* group, int index, FMOD_DSP** dsp);
FMOD_RESULT FMOD_ChannelGroup_AddDSP(FMOD_CHANNELGROUP* group, int index, FMOD_DSP* dsp);
FMOD_RESULT FMOD_ChannelGroup_RemoveDSP(FMOD_CHANNELGROUP* group, FMOD_DSP* dsp);
FMOD_RESULT FMOD_ChannelGroup_GetNumDSPs(FMOD_CHANNELGROUP* group, int* numdsps);
FMOD_RESULT FMOD_ChannelGroup_Set3DAttributes(FMOD_CHANNELGROUP* group, const FMOD_VECTOR* pos,
                                              const FMOD_VECTOR* vel);
FMOD_RESULT FMOD_ChannelGroup_Get3DAttributes(FMOD_CHANNELGROUP* group, FMOD_VECTOR* pos, FMOD_VECTOR* vel);
FMOD_RESULT FMOD_ChannelGroup_Set3DMinMaxDistance(FMOD_CHANNELGROUP* group, float mindistance, float maxdistance);
FMOD_RESULT FMOD_ChannelGroup_Get3DMinMaxDistance(FMOD_CHANNELGROUP* group, float* mindistance,
                                                  float* maxdistance);

/* Sound group */
FMOD_RESULT FMOD_SoundGroup_Release(FMOD_SOUNDGROUP* soundgroup);
FMOD_RESULT FMOD_SoundGroup_GetSystemObject(FMOD_SOUNDGROUP* soundgroup, FMOD_SYSTEM** system);
/* -1 means no limit. With a limit of 3, a fourth sound is refused, plays silently or takes the
   place of the quietest one, according to the behaviour set below. */
FMOD_RESULT FMOD_SoundGroup_SetMaxAudible(FMOD_SOUNDGROUP* soundgroup, int maxaudible);
FMOD_RESULT FMOD_SoundGroup_GetMaxAudible(FMOD_SOUNDGROUP* soundgroup, int* maxaudible);
FMOD_RESULT FMOD_SoundGroup_SetMaxAudibleBehavior(FMOD_SOUNDGROUP* soundgroup, int behavior);
FMOD_RESULT FMOD_SoundGroup_GetMaxAudibleBehavior(FMOD_SOUNDGROUP* soundgroup, int* behavior);
/* The time in seconds over which sounds fade when the mute behaviour silences them or brings them
   back; 0 switches at once. */
FMOD_RESULT FMOD_SoundGroup_SetMuteFadeSpeed(FMOD_SOUNDGROUP* soundgroup, float speed);
FMOD_RESULT FMOD_SoundGroup_GetMuteFadeSpeed(FMOD_SOUNDGROUP* soundgroup, float* speed);
FMOD_RESULT FMOD_SoundGroup_SetVolume(FMOD_SOUNDGROUP* soundgroup, float volume);
FMOD_RESULT FMOD_SoundGroup_GetVolume(FMOD_SOUNDGROUP* soundgroup, float* volume);
FMOD_RESULT FMOD_SoundGroup_Stop(FMOD_SOUNDGROUP* soundgroup);
FMOD_RESULT FMOD_SoundGroup_GetName(FMOD_SOUNDGROUP* soundgroup, char* name, int namelen);
FMOD_RESULT FMOD_SoundGroup_GetNumSounds(FMOD_SOUNDGROUP* soundgroup, int* numsounds);
/* Lists the sounds in the group, whether they play or not. FMOD_SoundGroup_GetNumPlaying counts
   playing instances, so it can exceed the number of sounds when one is played several times. */
FMOD_RESULT FMOD_SoundGroup_GetSound(FMOD_SOUNDGROUP* soundgroup, int index, FMOD_SOUND** sound);
FMOD_RESULT FMOD_SoundGroup_GetNumPlaying(FMOD_SOUNDGROUP* soundgroup, int* numplaying);
FMOD_RESULT FMOD_SoundGroup_SetUserData(FMOD_SOUNDGROUP* soundgroup, void* userdata);
FMOD_RESULT FMOD_SoundGroup_GetUserData(FMOD_SOUNDGROUP* soundgroup, void** userdata);

/* DSP graph */
FMOD_RESULT FMOD_DSP_AddInput(FMOD_DSP* dsp, FMOD_DSP* input, FMOD_DSPCONNECTION** connection,
                              FMOD_DSPCONNECTION_TYPE type);
/* The connection argument picks out one link when two units are joined by more than one. A
   connection has no release function; it ends when it is disconnected, and its handle with it. */
FMOD_RESULT FMOD_DSP_DisconnectFrom(FMOD_DSP* dsp, FMOD_DSP* target, FMOD_DSPCONNECTION* connection);
FMOD_RESULT FMOD_DSP_DisconnectAll(FMOD_DSP* dsp, FMOD_BOOL inputs, FMOD_BOOL outputs);
FMOD_RESULT FMOD_DSP_GetNumInputs(FMOD_DSP* dsp, int* numinputs);
FMOD_RESULT FMOD_DSP_GetNumOutputs(FMOD_DSP* dsp, int* numoutputs);
/* Returns the neighbouring unit and the link to it together, so the mix of that link can be
   changed without searching for it. */
FMOD_RESULT FMOD_DSP_GetInput(FMOD_DSP* dsp, int index, FMOD_DSP** input, FMOD_DSPCONNECTION** inputconnection);
FMOD_RESULT FMOD_DSP_GetOutput(FMOD_DSP* dsp, int index, FMOD_DSP** output, FMOD_DSPCONNECTION** outputconnection);
FMOD_RESULT FMOD_DSP_GetOutputChannelFormat(FMOD_DSP* dsp, FMOD_CHANNELMASK inmask, int inchannels,
                                            FMOD_SPEAKERMODE inspeakermode, FMOD_CHANNELMASK* outmask,
                                            int* outchannels, FMOD_SPEAKERMODE* outspeakermode);
FMOD_RESULT FMOD_DSP_ShowConfigDialog(FMOD_DSP* dsp, void* hwnd, FMOD_BOOL show);
FMOD_RESULT FMOD_DSP_GetInfo(FMOD_DSP* dsp, char* name, unsigned int* version, int* channels, int* configwidth,
                             int* configheight);
FMOD_RESULT FMOD_DSP_GetIdle(FMOD_DSP* dsp, FMOD_BOOL* idle);
FMOD_RESULT FMOD_DSP_SetUserData(FMOD_DSP* dsp, void* userdata);
FMOD_RESULT FMOD_DSP_GetUserData(FMOD_DSP* dsp, void** userdata);
/* Measuring costs time in every block, so it is off until asked for, with separate switches for
   the signal before and after the unit. Enable the side you want before calling
   FMOD_DSP_GetMeteringInfo. */
FMOD_RESULT FMOD_DSP_SetMeteringEnabled(FMOD_DSP* dsp, FMOD_BOOL inputEnabled, FMOD_BOOL outputEnabled);
FMOD_RESULT FMOD_DSP_GetMeteringEnabled(FMOD_DSP* dsp, FMOD_BOOL* inputEnabled, FMOD_BOOL* outputEnabled);
FMOD_RESULT FMOD_DSP_GetMeteringInfo(FMOD_DSP* dsp, FMOD_DSP_METERING_INFO* inputInfo,
                                     FMOD_DSP_METERING_INFO* outputInfo);

/* DSP connection */
FMOD_RESULT FMOD_DSPConnection_GetInput(FMOD_DSPCONNECTION* connection, FMOD_DSP** input);
/* Sound flows from the input unit through the connection into the output unit, so this is the unit
   that receives. */
FMOD_RESULT FMOD_DSPConnection_GetOutput(FMOD_DSPCONNECTION* connection, FMOD_DSP** output);
FMOD_RESULT FMOD_DSPConnection_SetMix(FMOD_DSPCONNECTION* connection, float volume);
FMOD_RESULT FMOD_DSPConnection_GetMix(FMOD_DSPCONNECTION* connection, float* volume);
/* Same layout as the other mix matrices: rows are outputs, columns are inputs, and inchannel_hop
   is the distance between rows in floats. */
FMOD_RESULT FMOD_DSPConnection_SetMixMatrix(FMOD_DSPCONNECTION* connection, float* matrix, int outchannels,
                                            int inchannels, int inchannel_hop);
FMOD_RESULT FMOD_DSPConnection_GetMixMatrix(FMOD_DSPCONNECTION* connection, float* matrix, int* outchannels,
                                            int* inchannels, int inchannel_hop);
FMOD_RESULT FMOD_DSPConnection_GetType(FMOD_DSPCONNECTION* connection, FMOD_DSPCONNECTION_TYPE* type);
FMOD_RESULT FMOD_DSPConnection_SetUserData(FMOD_DSPCONNECTION* connection, void* userdata);
FMOD_RESULT FMOD_DSPConnection_GetUserData(FMOD_DSPCONNECTION* connection, void** userdata);

/* Geometry */
FMOD_RESULT FMOD_Geometry_Release(FMOD_GEOMETRY* geometry);
/* Needs at least three vertices, in one plane and forming a convex shape. An occlusion of 0 lets
   the sound through and 1 blocks it. polygonindex receives the number that the other polygon
   functions take. */
FMOD_RESULT FMOD_Geometry_AddPolygon(FMOD_GEOMETRY* geometry, float directocclusion, float reverbocclusion,
                                     FMOD_BOOL doublesided, int numvertices, const FMOD_VECTOR* vertices,
                                     int* polygonindex);
FMOD_RESULT FMOD_Geometry_GetNumPolygons(FMOD_GEOMETRY* geometry, int* numpolygons);
FMOD_RESULT FMOD_Geometry_GetMaxPolygons(FMOD_GEOMETRY* geometry, int* maxpolygons, int* maxvertices);
FMOD_RESULT FMOD_Geometry_GetPolygonNumVertices(FMOD_GEOMETRY* geometry, int index, int* numvertices);
FMOD_RESULT FMOD_Geometry_SetPolygonVertex(FMOD_GEOMETRY* geometry, int index, int vertexindex,
                                           const FMOD_VECTOR* vertex);
FMOD_RESULT FMOD_Geometry_GetPolygonVertex(FMOD_GEOMETRY* geometry, int index, int vertexindex, FMOD_VECTOR* vertex);
/* Changes how a polygon blocks sound without touching its shape, which suits a door or window that
   opens. */
FMOD_RESULT FMOD_Geometry_SetPolygonAttributes(FMOD_GEOMETRY* geometry, int index, float directocclusion,
                                               float reverbocclusion, FMOD_BOOL doublesided);
FMOD_RESULT FMOD_Geometry_GetPolygonAttributes(FMOD_GEOMETRY* geometry, int index, float* directocclusion,
                                               float* reverbocclusion, FMOD_BOOL* doublesided);
FMOD_RESULT FMOD_Geometry_SetActive(FMOD_GEOMETRY* geometry, FMOD_BOOL active);
FMOD_RESULT FMOD_Geometry_GetActive(FMOD_GEOMETRY* geometry, FMOD_BOOL* active);
FMOD_RESULT FMOD_Geometry_SetRotation(FMOD_GEOMETRY* geometry, const FMOD_VECTOR* forward, const FMOD_VECTOR* up);
FMOD_RESULT FMOD_Geometry_GetRotation(FMOD_GEOMETRY* geometry, FMOD_VECTOR* forward, FMOD_VECTOR* up);
FMOD_RESULT FMOD_Geometry_SetPosition(FMOD_GEOMETRY* geometry, const FMOD_VECTOR* position);
FMOD_RESULT FMOD_Geometry_GetPosition(FMOD_GEOMETRY* geometry, FMOD_VECTOR* position);
/* Scale, rotation and position apply to the object as a whole, so it can move without rewriting
   vertices. A vertex at (1, 0, 0) with scale (2, 1, 1), no rotation and position (10, 0, 0) ends
   up at (12, 0, 0). */
FMOD_RESULT FMOD_Geometry_SetScale(FMOD_GEOMETRY* geometry, const FMOD_VECTOR* scale);
FMOD_RESULT FMOD_Geometry_GetScale(FMOD_GEOMETRY* geometry, FMOD_VECTOR* scale);
/* Meant to be called twice: first with a null data pointer to learn the size, then with a buffer
   of that many bytes. */
FMOD_RESULT FMOD_Geometry_Save(FMOD_GEOMETRY* geometry, void* data, int* datasize);
FMOD_RESULT FMOD_Geometry_SetUserData(FMOD_GEOMETRY* geometry, void* userdata);
FMOD_RESULT FMOD_Geometry_GetUserData(FMOD_GEOMETRY* geometry, void** userdata);

#ifdef __cplusplus
}
#endif

#endif
