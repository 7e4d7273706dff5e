// Entry points this library exports but does not carry out: each answers
// 68 ("not supported") whatever its arguments, so a caller bound by name gets
// a clear error instead of a missing symbol. The list is the entry-point list
// less the functions of AudioLibrary.cpp.

#define FMOD_UNSUPPORTED(name) \
    extern "C" __attribute__((visibility("default"))) int name(...) { return 68; }

FMOD_UNSUPPORTED(FMOD_System_LoadPlugin)
FMOD_UNSUPPORTED(FMOD_System_RegisterCodec)
FMOD_UNSUPPORTED(FMOD_System_RegisterOutput)
FMOD_UNSUPPORTED(FMOD_System_AttachChannelGroupToPort)
FMOD_UNSUPPORTED(FMOD_System_DetachChannelGroupFromPort)
