// How the processor hears that it should stop, and why a closed screen
// pipe or a file-size limit no longer kills it.
//
// A run is stopped from outside by SIGINT (Ctrl-C at the console),
// SIGTERM (a shutdown, a service manager, `kill`) or SIGHUP (the terminal
// went away). The handler only notes the first such signal; the run looks
// at the note between messages and files (Host::stopRequested), finishes
// the message it is writing, and ends through its normal closing steps:
// packets closed, *.MSG counters and MSGINFO.BBS written, dupe and link
// databases saved, one log line, exit code 128 + the signal number.
// Blocking calls are restarted (SA_RESTART), so a child program or a lock
// wait runs to its end and the note is seen afterwards; a Ctrl-C at the
// console reaches the archiver of the same process group as well.
//
// SIGPIPE (standard output is a pipe whose reader went away) and SIGXFSZ
// (a file would grow past RLIMIT_FSIZE) are ignored: the write fails with
// EPIPE or EFBIG instead, and the caller handles that like any failed
// write (the screen text is lost; a message base append is rolled back).
#pragma once

namespace vmr {

// Installs the handlers above for the whole process. Call once, early.
void CatchStopSignals();

// The first stop signal received since the start (SIGINT, SIGTERM or
// SIGHUP), 0 when none. Cheap: reads one word.
int StopSignalReceived();

// "SIGINT", "SIGTERM", "SIGHUP"; "another signal" for any other number.
const char* StopSignalName(int signal);

}  // namespace vmr
