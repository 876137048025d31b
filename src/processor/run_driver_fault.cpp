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
//
// One handler at a time: the first thread to fault claims the handler
// (an atomic exchange); a fault of another thread meanwhile parks that
// thread until the handler ends the process, and a second fault of the
// handling thread ends the process at once. A fault on one of the toss's
// store threads is handed to the main thread (processor/store_threads.h).
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <vector>

#include "processor/run_driver.h"
#include "processor/store_threads.h"

namespace vmr {

namespace {

RunContext* g_run = nullptr;
std::vector<char> g_altStack;
unsigned g_watchdogSeconds = 0;
// The thread that handles the fault; 0 none yet.
std::atomic<pid_t> g_handler{0};
// A fault a store thread met, for the main thread to take over.
std::atomic<bool> g_storeFault{false};
std::atomic<int> g_storeFaultNumber{0};
std::atomic<std::uint32_t> g_storeFaultAddress{0};
thread_local bool t_storeThread = false;
static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the fault handler's flags are used from signal handlers");

// How long a store thread waits for the main thread to take its fault
// over when no watchdog is set.
constexpr unsigned kHandOverSeconds = 30;

void OnWatchdog(int) { _exit(kExitFault); }

[[noreturn]] void ParkForever() {
  for (;;) pause();
}

void SleepAMoment() {
  const timespec moment{0, 10 * 1000 * 1000};
  nanosleep(&moment, nullptr);
}

// A fault on a store thread: noted for the main thread, which handles it
// at its next safe point while this thread waits here.
[[noreturn]] void HandOver(int number, std::uint32_t address) {
  static std::atomic<bool> noted{false};
  if (!noted.exchange(true)) {
    g_storeFaultNumber.store(number);
    g_storeFaultAddress.store(address);
    g_storeFault.store(true);
  }
  const unsigned seconds = g_watchdogSeconds != 0 ? g_watchdogSeconds : kHandOverSeconds;
  for (unsigned waited = 0; waited < seconds * 100; ++waited) {
    if (g_handler.load() != 0) ParkForever();
    SleepAMoment();
  }
  // The main thread did not come: the process ends without the saves.
  pid_t none = 0;
  if (!g_handler.compare_exchange_strong(none, gettid())) ParkForever();
  _exit(kExitFault);
}

int FaultNumberOf(int sig) {
  switch (sig) {
    case SIGFPE: return fault::kDivisionByZero;
    case SIGABRT: return fault::kAborted;
    default: return fault::kProtection;
  }
}

[[noreturn]] void EndWithFault(int number, std::uint32_t address) {
  const pid_t self = gettid();
  if (t_storeThread && g_handler.load() != self && g_run != nullptr &&
      g_run->faultHandlerInstalled()) {
    HandOver(number, address);
  }
  pid_t none = 0;
  if (!g_handler.compare_exchange_strong(none, self)) {
    // A fault inside the handler ends the process at once; one of another
    // thread waits for the handler to end it.
    if (none == self) _exit(kExitFault);
    ParkForever();
  }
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

StoreThreadMark::StoreThreadMark() { t_storeThread = true; }
StoreThreadMark::~StoreThreadMark() { t_storeThread = false; }

bool OnStoreThread() { return t_storeThread; }

void TakeOverStoreThreadFault() {
  if (t_storeThread || !g_storeFault.load()) return;
  EndWithFault(g_storeFaultNumber.load(), g_storeFaultAddress.load());
}

}  // namespace vmr
