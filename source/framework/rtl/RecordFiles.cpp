/*
 * Builds record file paths and writes the files so that a failure to make the folder or a stream
 * error ends in one warning line. WriteRecordFile prepares the folder and hands the path to the
 * caller's writer, which can use CreateRecordFile to make sure a regular, writable file is there.
 */
#include "framework/rtl/RecordFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "framework/rtl/Exceptions.h"
#include "framework/rtl/Format.h"
#include "framework/rtl/IOUtils.h"
#include "framework/rtl/Log.h"

namespace Fw {
namespace {

std::string CannotCreate(const std::string& APath, const std::string& AReason) {
    return Format("Cannot create file \"%s\". %s", APath, AReason);
}

std::string CannotCreate(const std::string& APath, int AError) {
    return CannotCreate(APath, std::generic_category().message(AError));
}

}  // namespace

std::string RecordFilePath(std::string_view AName) {
    std::string folder = TPath::GetPublicPath();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder + std::string(AName);
}

bool WriteRecordFile(const std::string& APath, const std::function<void(const std::string&)>& AWrite) {
    // Empty means no failure so far; a folder error fills it, and the writer is then not run.
    std::string failure;
    // The shared data folder need not exist yet on a new machine.
    const std::filesystem::path folder = std::filesystem::path(APath).parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
        // Sets ec afresh, so the error is_directory leaves for a missing folder does not count as
        // a failure.
        std::filesystem::create_directories(folder, ec);
        if (ec) failure = CannotCreate(APath, ec.value());
    }
    if (failure.empty()) {
        try {
            AWrite(APath);
            return true;
        } catch (const EStreamError& e) {
            failure = e.Message();
        }
    }
    Log::d(Format("<WARNING> %s not written: %s", TPath::GetFileName(APath), failure));
    return false;
}

void CreateRecordFile(const std::string& APath) {
    struct stat st {};
    if (::stat(APath.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw EFCreateError(CannotCreate(APath, "Not a regular file"));
    int fd;
    // Not blocking: a pipe put in the file's place meanwhile would wait for a
    // reader.
    do {
        // Without O_TRUNC the bytes of an existing file stay.
        fd = ::open(APath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw EFCreateError(CannotCreate(APath, errno));
    // Asks the open handle, not the path, because the name may have come to stand for something
    // else since the first check.
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    ::close(fd);
    if (!regular) throw EFCreateError(CannotCreate(APath, "Not a regular file"));
}

}  // namespace Fw
