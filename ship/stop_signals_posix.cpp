// Every signal handler of airlog-ship.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "ship/stop_signals.hpp"

namespace airlog::ship {
namespace {

// Both ends stay at -1 when pipe() fails; fd() then gives -1, which wait_ready() leaves out, and a
// stop shows through asked() alone.
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_asked = 0;
struct sigaction g_old_term;
struct sigaction g_old_int;
struct sigaction g_old_pipe;

extern "C" void on_stop(int) {
    // The handler can run between another call's failure and the check of errno, so the value that
    // write() may change is put back.
    const int saved = errno;
    g_asked = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

StopSignals::StopSignals() {
    if (::pipe(g_pipe) == 0) {
        // Non-blocking matters most for the write end: with a full pipe the handler's write fails
        // at once instead of hanging, and g_asked is already set.
        for (const int fd : g_pipe) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &g_old_term);
    ::sigaction(SIGINT, &action, &g_old_int);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &g_old_pipe);
}

StopSignals::~StopSignals() {
    ::sigaction(SIGTERM, &g_old_term, nullptr);
    ::sigaction(SIGINT, &g_old_int, nullptr);
    ::sigaction(SIGPIPE, &g_old_pipe, nullptr);
    // The old handlers are back by now, so on_stop cannot write to a descriptor closed here.
    for (int& fd : g_pipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    g_asked = 0;
}

int StopSignals::fd() const { return g_pipe[0]; }

bool StopSignals::asked() const { return g_asked != 0; }

}  // namespace airlog::ship
