/*
 * Signal handling is reduced to one process-wide flag: installation routes three signals to a
 * handler that fills it, and ordinary code polls it later.
 */
#include "host/stop_signals.h"

#include <signal.h>

#include <initializer_list>

namespace vmr {

namespace {

volatile sig_atomic_t g_stopSignal = 0;

// Runs in signal context: one store, nothing else.
void NoteStop(int sig) {
  // SIGINT followed by SIGTERM leaves SIGINT noted.
  if (g_stopSignal == 0) g_stopSignal = sig;
}

}  // namespace

void CatchStopSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);

  struct sigaction note {};
  note.sa_handler = NoteStop;
  note.sa_flags = SA_RESTART;
  sigemptyset(&note.sa_mask);
  // All three are blocked while the handler runs, so none can interrupt another between its test
  // and its store.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&note.sa_mask, sig);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &note, nullptr);
}

int StopSignalReceived() { return g_stopSignal; }

const char* StopSignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "another signal";
  }
}

}  // namespace vmr
