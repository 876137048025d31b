// The process side of the fault handler: signals and the terminate handler
// lead to RunContext::HandleFault, then the process ends with 255.
//
// The handler runs on its own stack so that a stack overflow still reaches
// it. What it does (formatting a line, writing the log, saving the
// databases) is more than a signal handler may strictly do; the process is
// dying anyway, and losing the dupe database would cost the sysop more.
// What it needs of its own is prepared at installation: the stack, and a
// watchdog (SIGALRM, armed when the handler starts) that ends the process
// with 255 should the work hang on a lock the fault left taken, inside
// malloc for example. A fault inside the handler ends the process with 255
// at once. Stop signals (SIGINT, SIGTERM, SIGHUP) arriving meanwhile only
// set their note.
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <vector>

#include "processor/run_driver.h"

namespace vmr {

namespace {

RunContext* g_run = nullptr;
std::vector<char> g_altStack;
unsigned g_watchdogSeconds = 0;
volatile sig_atomic_t g_inFault = 0;

void OnWatchdog(int) { _exit(kExitFault); }

int FaultNumberOf(int sig) {
  switch (sig) {
    case SIGFPE: return fault::kDivisionByZero;
    case SIGABRT: return fault::kAborted;
    default: return fault::kProtection;
  }
}

[[noreturn]] void EndWithFault(int number, std::uint32_t address) {
  if (g_inFault != 0) _exit(kExitFault);
  g_inFault = 1;
  alarm(g_watchdogSeconds);
  int code = kExitFault;
  if (g_run != nullptr && g_run->faultHandlerInstalled()) code = g_run->HandleFault(number, address);
  std::fflush(stdout);
  _exit(code);
}

void OnSignal(int sig, siginfo_t* info, void*) {
  const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info->si_addr));
  if (g_run == nullptr || !g_run->faultHandlerInstalled()) {
    // Outside the main sequence: the default action.
    signal(sig, SIG_DFL);
    raise(sig);
    return;
  }
  EndWithFault(FaultNumberOf(sig), address);
}

void OnTerminate() {
  const auto address =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
  int number = fault::kAborted;
  if (auto pending = std::current_exception()) {
    try {
      std::rethrow_exception(pending);
    } catch (const std::bad_alloc&) {
      number = fault::kOutOfMemory;
    } catch (...) {
    }
  }
  EndWithFault(number, address);
}

}  // namespace

void InstallFaultHandlers(RunContext& run, unsigned watchdogSeconds) {
  g_run = &run;
  g_watchdogSeconds = watchdogSeconds;
  struct sigaction watchdog {};
  watchdog.sa_handler = OnWatchdog;
  sigemptyset(&watchdog.sa_mask);
  sigaction(SIGALRM, &watchdog, nullptr);
  g_altStack.resize(64 * 1024);
  stack_t ss{};
  ss.ss_sp = g_altStack.data();
  ss.ss_size = g_altStack.size();
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = OnSignal;
  // SA_NODEFER: a fault inside the handler reaches it again and ends the
  // process there.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigaction(sig, &sa, nullptr);
  std::set_terminate(OnTerminate);
}

void CheckFailed(const char* what) {
  std::fprintf(stderr, "Internal check failed: %s\n", what);
  const auto address =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(__builtin_return_address(0)));
  EndWithFault(fault::kCheckFailed, address);
}

void RaiseFaultForSelfTest() { raise(SIGSEGV); }

}  // namespace vmr
