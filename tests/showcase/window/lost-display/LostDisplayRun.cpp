// Brackenfel on a display server of its own, which is taken away at one step
// of the program's talk with it:
//
//   brackenfel_lost_display STEP N [DEPTH [WHAT]]
//
// starts Xvfb (DEPTH bits a pixel, 24 by default) and runs the program on it
// from the current folder. Just before the program reaches STEP (a name of
// Platform::GL::DisplayStep) for the Nth time, WHAT goes away:
//   server    the server is killed, and reaped, so that all its connections
//             are closed (the default);
//   context   only the GL context's own connection is dropped;
//   windows   only the other connections (SDL's, which the windows use) are
//             dropped.
// It writes "server :D" (the server's display) to standard output at the
// start and "lost at <CLOCK_MONOTONIC nanoseconds>" when it took WHAT away.
// It ends with the program's status (3 when the server could not be started).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>

#include "PrivateServer.h"
#include "Program.h"
#include "platform/gl/GLContext.h"

#include <X11/Xlib.h>

namespace {

BrackenfelTest::TPrivateServer gServer;
const char* gStep = "";
int gLeft = 0;
std::string gWhat = "server";

// Whether the descriptor is a connection to the private server.
bool ToServer(int AFd) {
    sockaddr_un peer{};
    socklen_t size = sizeof peer;
    if (::getpeername(AFd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sun_family != AF_UNIX)
        return false;
    // Xlib connects to the abstract name, which starts with a zero byte.
    const std::size_t offset = offsetof(sockaddr_un, sun_path);
    if (size <= offset + 1) return false;
    std::string path(peer.sun_path + 1, size - offset - 1);
    return path == "/tmp/.X11-unix/X" + gServer.Display.substr(1);
}

// Drops the program's connections to the server: the context's, or all the
// others.
void Drop(bool AContext) {
    auto* context = static_cast<::Display*>(Platform::GL::XDisplay());
    const int contextFd = context != nullptr ? ConnectionNumber(context) : -1;
    if (AContext) {
        if (contextFd >= 0) ::shutdown(contextFd, SHUT_RDWR);
        return;
    }
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd != contextFd && ToServer(fd)) ::shutdown(fd, SHUT_RDWR);
    }
}

void TakeAwayAt(const char* AStep) {
    if (gLeft <= 0 || std::strcmp(AStep, gStep) != 0 || --gLeft > 0) return;
    if (gWhat == "server")
        gServer.Stop(SIGKILL);
    else
        Drop(gWhat == "context");
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("lost at %lld\n",
                static_cast<long long>(now.tv_sec) * 1000000000LL + static_cast<long long>(now.tv_nsec));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: brackenfel_lost_display STEP N [DEPTH [server|context|windows]]\n", stderr);
        return 2;
    }
    gStep = argv[1];
    gLeft = std::atoi(argv[2]);
    const int depth = argc > 3 ? std::atoi(argv[3]) : 24;
    if (argc > 4) gWhat = argv[4];
    if (!gServer.Start(depth)) {
        std::fputs("brackenfel_lost_display: Xvfb could not be started\n", stderr);
        return 3;
    }
    std::printf("server %s\n", gServer.Display.c_str());
    std::fflush(stdout);
    ::setenv("DISPLAY", gServer.Display.c_str(), 1);
    Platform::GL::SetDisplayStepWatcher(&TakeAwayAt);
    char name[] = "Brackenfel";
    char* args[] = {name, nullptr};
    return Brackenfel::Main(1, args);
}
