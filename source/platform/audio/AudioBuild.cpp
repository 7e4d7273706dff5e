// Which build of the audio library this is. The library's other files are
// compiled once for both builds; this one is compiled into each, the logging
// build with TAVOLIN_FMOD_LOGGING.

namespace TavolinAudio {
#ifdef TAVOLIN_FMOD_LOGGING
extern const bool LoggingBuild = true;
#else
extern const bool LoggingBuild = false;
#endif
}  // namespace TavolinAudio
