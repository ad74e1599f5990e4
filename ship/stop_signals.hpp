// SIGTERM and SIGINT ask airlog-ship to end: the handlers only write a byte
// to a pipe that the main loop waits on (and SIGPIPE is ignored, so that a
// broker that hangs up is an error of the write, not the end of the process).
#pragma once

namespace airlog::ship {

class StopSignals {
public:
    /// Installs the handlers; they stay until the object goes.
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    /// Readable once a stop has been asked for.
    int fd() const;
    /// True once a stop has been asked for.
    bool asked() const;
};

}  // namespace airlog::ship
