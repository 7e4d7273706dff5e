// Entry points this library exports but does not carry out: each answers
// 68 ("not supported") whatever its arguments, so a caller bound by name gets
// a clear error instead of a missing symbol. The list is the entry-point list
// less the functions of AudioLibrary.cpp.

#define FMOD_UNSUPPORTED(name) \
    extern "C" __attribute__((visibility("default"))) int name(...) { return 68; }

FMOD_UNSUPPORTED(FMOD_System_LoadPlugin)
FMOD_UNSUPPORTED(FMOD_System_RegisterCodec)
FMOD_UNSUPPORTED(FMOD_System_RegisterOutput)
FMOD_UNSUPPORTED(FMOD_System_CreateReverb3D)
FMOD_UNSUPPORTED(FMOD_System_AttachChannelGroupToPort)
FMOD_UNSUPPORTED(FMOD_System_DetachChannelGroupFromPort)
FMOD_UNSUPPORTED(FMOD_System_SetReverbProperties)
FMOD_UNSUPPORTED(FMOD_System_GetReverbProperties)
FMOD_UNSUPPORTED(FMOD_Channel_SetReverbProperties)
FMOD_UNSUPPORTED(FMOD_Channel_GetReverbProperties)
FMOD_UNSUPPORTED(FMOD_ChannelGroup_SetReverbProperties)
FMOD_UNSUPPORTED(FMOD_ChannelGroup_GetReverbProperties)
FMOD_UNSUPPORTED(FMOD_DSP_SetParameterData)
FMOD_UNSUPPORTED(FMOD_DSP_GetParameterData)
FMOD_UNSUPPORTED(FMOD_Reverb3D_Release)
FMOD_UNSUPPORTED(FMOD_Reverb3D_Set3DAttributes)
FMOD_UNSUPPORTED(FMOD_Reverb3D_Get3DAttributes)
FMOD_UNSUPPORTED(FMOD_Reverb3D_SetProperties)
FMOD_UNSUPPORTED(FMOD_Reverb3D_GetProperties)
FMOD_UNSUPPORTED(FMOD_Reverb3D_SetActive)
FMOD_UNSUPPORTED(FMOD_Reverb3D_GetActive)
FMOD_UNSUPPORTED(FMOD_Reverb3D_SetUserData)
FMOD_UNSUPPORTED(FMOD_Reverb3D_GetUserData)
