/*
 * Turns the audio library's numeric result codes into readable text and, for callers that prefer
 * it, into exceptions. The code itself is the index into a constant table, so a text's position in
 * the list is its meaning: an entry inserted, dropped or moved shifts the message of the codes
 * after it. The lookup checks the range before it touches the table, and the throwing check builds
 * its message through that same lookup, so both give the same wording for a code. Nothing here
 * changes after compilation, so calls need no order and no lock.
 */
#include "lib/audio/Tavolin.Audio.FMOD.Lib.Errors.h"

#include <array>

#include "framework/rtl/Exceptions.h"

namespace Tavolin::Audio::FMOD::Lib {

namespace {

// The library's result texts, by code (UTF-8).
constexpr std::array<const char*, 82> kResultTexts = {
    "No errors.",
    "Tried to call a function on a data type that does not allow this type of functionality (ie calling Sound::lock on a streaming sound).",
    "Error trying to allocate a channel.",
    "The specified channel has been reused to play another sound.",
    "DMA Failure.  See debug output for more information.",
    "DSP connection error.  Connection possibly caused a cyclic dependency or connected dsps with incompatible buffer counts.",
    "DSP result :=  code from a DSP process query callback.  Tells mixer not to call the process callback and therefore not consume CPU.  Use this to optimize the DSP graph.",
    "DSP Format error.  A DSP unit may have attempted to connect to this network with the wrong format, or a matrix may have been set with the wrong size if the target unit has a specified channel map.",
    "DSP is already in the mixer´s DSP network. It must be removed before being reinserted or released.",
    "DSP connection error.  Couldn´t find the DSP unit specified.",
    "DSP operation error.  Cannot perform operation on this DSP as it is reserved by the system.",
    "DSP result :=  code from a DSP process query callback.  Tells mixer silence would be produced from read, so go idle and not consume CPU.  Use this to optimize the DSP graph.",
    "DSP operation cannot be performed on a DSP of this type.",
    "Error loading file.",
    "Couldn´t perform seek operation.  This is a limitation of the medium (ie netstreams) or the file format.",
    "Media was ejected while reading.",
    "End of file unexpectedly reached while trying to read essential data (truncated?).",
    "End of current chunk reached while trying to read data.",
    "File not found.",
    "Unsupported file or audio format.",
    "There is a version mismatch between the FMOD header and either the FMOD Studio library or the FMOD Low Level library.",
    "A HTTP error occurred. This is a catch-all for HTTP errors not listed elsewhere.",
    "The specified resource requires authentication or is forbidden.",
    "Proxy authentication is required to access the specified resource.",
    "A HTTP server error occurred.",
    "The HTTP request timed out.",
    "FMOD was not initialized correctly to support this function.",
    "Cannot call this command after System::init.",
    "An error occurred that wasn´t supposed to.  Contact support.",
    "Value passed in was a NaN, Inf or denormalized float.",
    "An invalid object handle was used.",
    "An invalid parameter was passed to this function.",
    "An invalid seek position was passed to this function.",
    "An invalid speaker was passed to this function based on the current speaker mode.",
    "The syncpoint did not come from this sound handle.",
    "Tried to call a function on a thread that is not supported.",
    "The vectors passed in are not unit length, or perpendicular.",
    "Reached maximum audible playback count for this sound´s soundgroup.",
    "Not enough memory or resources.",
    "Can´t use FMOD_OPENMEMORY_POINT on non PCM source data, or non mp3/xma/adpcm data if FMOD_CREATECOMPRESSEDSAMPLE was used.",
    "Tried to call a command on a 2d sound when the command was meant for 3d sound.",
    "Tried to use a feature that requires hardware support.",
    "Couldn´t connect to the specified host.",
    "A socket error occurred.  This is a catch-all for socket-related errors not listed elsewhere.",
    "The specified URL couldn´t be resolved.",
    "Operation on a non-blocking socket could not complete immediately.",
    "Operation could not be performed because specified sound/DSP connection is not ready.",
    "Error initializing output device, but more specifically, the output device is already in use and cannot be reused.",
    "Error creating hardware sound buffer.",
    "A call to a standard soundcard driver failed, which could possibly mean a bug in the driver or resources were missing or exhausted.",
    "Soundcard does not support the specified format.",
    "Error initializing output device.",
    "The output device has no drivers installed.  If pre-init, FMOD_OUTPUT_NOSOUND is selected as the output mode.  If post-init, the function just fails.",
    "An unspecified error has been result := ed from a plugin.",
    "A requested output, dsp unit type or codec was not available.",
    "A resource that the plugin requires cannot be found. (ie the DLS file for MIDI playback)",
    "A plugin was built with an unsupported SDK version.",
    "An error occurred trying to initialize the recording device.",
    "Reverb properties cannot be set on this channel because a parent channelgroup owns the reverb connection.",
    "Specified instance in FMOD_REVERB_PROPERTIES couldn´t be set. Most likely because it is an invalid instance number or the reverb doesn´t exist.",
    "The error occurred because the sound referenced contains subsounds when it shouldn´t have, or it doesn´t contain subsounds when it should have.  The operation may also not be able to be performed on a parent sound.",
    "This subsound is already being used by another sound, you cannot have more than one parent to a sound.  Null out the other parent´s entry first.",
    "Shared subsounds cannot be replaced or moved from their parent stream, such as when the parent stream is an FSB file.",
    "The specified tag could not be found or there are no tags.",
    "The sound created exceeds the allowable input channel count.  This can be increased using the ´maxinputchannels´ parameter in System::setSoftwareFormat.",
    "The retrieved string is too long to fit in the supplied buffer and has been truncated.",
    "Something in FMOD hasn´t been implemented when it should be! contact support!",
    "This command failed because System::init or System::setDriver was not called.",
    "A command issued was not supported by this object.  Possibly a plugin without certain callbacks specified.",
    "The version number of this file format is not supported.",
    "The specified bank has already been loaded.",
    "The live update connection failed due to the game already being connected.",
    "The live update connection failed due to the game data being out of sync with the tool.",
    "The live update connection timed out.",
    "The requested event, bus or vca could not be found.",
    "The Studio::System object is not yet initialized.",
    "The specified resource is not loaded, so it can´t be unloaded.",
    "An invalid string was passed to this function.",
    "The specified resource is already locked.",
    "The specified resource is not locked, so it can´t be unlocked.",
    "The specified recording driver has been disconnected.",
    "The length provided exceeds the allowable limit.",
};

}  // namespace

// Takes a plain int rather than the library's enum, so a caller can also pass a value the library
// never returned. LoadFMODLibrary does so with -1 when the library has no FMOD_Debug_Initialize,
// and its message then ends in "Unknown error.". Code 0 has a text too, "No errors.", so getting a
// text back does not mean that something failed.
std::string FMODResultText(int AResult) {
    // The upper limit comes from the table's size, so it follows when the table grows. With 82
    // entries, 81 is the last code with a text of its own; 82 and -1 both take the fallback. The
    // size is cast to int to keep the comparison signed, like the code. This test has to come
    // before the lookup, because operator[] on the array does no range check of its own.
    if (AResult < 0 || AResult >= int(kResultTexts.size())) return "Unknown error.";
    // The cast cannot wrap here, since negative codes have already returned. Code 18, for example,
    // gives "File not found.". The result is a std::string built from the table's pointer, so the
    // entry must not be null: were the array's declared size larger than its list of texts, the
    // remaining entries would be null pointers, which a std::string cannot be built from.
    return kResultTexts[size_t(AResult)];
}

// Meant to wrap a library call whose failure should end the current operation. The exception
// carries the bare text, without the number or the name of the call, so codes outside the table
// cannot be told apart from its message. A caller that has to react to one particular code should
// compare the result itself before coming here.
void CheckFMODResult(int AResult) {
    // Anything but 0 throws, negative values included. That also covers codes 6 and 11, whose
    // texts describe answers of a DSP process query rather than failures, so such results should
    // not be passed through this check. On success no text is built, which keeps the check cheap
    // around frequent calls.
    if (AResult != 0) throw Fw::Exception(FMODResultText(AResult));
}

}  // namespace Tavolin::Audio::FMOD::Lib
