// SIGINT, SIGTERM and SIGHUP for the host: the handler only writes the signal's number into a pipe;
// the host's own loop reads it, stops the control and ends the run with 128 + the number, so that the
// terminal is restored and the media closed on the way out. A second such signal ends the process at
// once (the default action), for a run that no longer gets back to its loop.
#pragma once

namespace calmora::host {

class Signals {
public:
    Signals();   // installs the handlers
    ~Signals();  // puts the previous handlers back
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;

    // The pipe's reading end (non-blocking), to wait on in an event loop; -1 when none could be made.
    int fd() const;
    // The signal that came, or 0; drains the pipe. Once one came it is kept.
    int Take();

private:
    int received_ = 0;
};

}  // namespace calmora::host
