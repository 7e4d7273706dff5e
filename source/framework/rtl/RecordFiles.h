#pragma once
// The program's own record files (the audio library's log, the GPU context's
// diagnostics file), kept in the shared data folder (TPath::GetPublicPath).
// A record file never stops what it records: one that cannot be written
// costs only the file, with one line in the log (Fw::Log),
//
//   <WARNING> NAME not written: Cannot create file "PATH". REASON
//
// REASON being the system's, and the program goes on without it.

#include <functional>
#include <string>
#include <string_view>

namespace Fw {

// The record file's path: the shared data folder, "/", AName.
std::string RecordFilePath(std::string_view AName);

// Makes the folder of APath when missing, then runs AWrite(APath), which
// writes the file. A folder that cannot be made, or a stream error
// (EStreamError) from AWrite, is logged as above and false returned; any
// other exception passes.
bool WriteRecordFile(const std::string& APath, const std::function<void(const std::string&)>& AWrite);

// For AWrite: makes the file, empty, when it is missing, keeping the bytes of
// one that exists. Raises EFCreateError "Cannot create file "PATH". REASON"
// when it cannot be written to, also for a folder, a pipe or a device in its
// place (never waited on).
void CreateRecordFile(const std::string& APath);

}  // namespace Fw
