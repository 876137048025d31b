// The processor's run: one start performs one command.
//
// RunContext owns everything of one run (host, product texts, the
// configuration, the log, the counters and the run state) and walks the
// fixed sequence: start-up, banner and environment, command line,
// configuration, log, file handles, the command's work, and the ending
// that turns the first error or the result bits into the exit code.
//
// Later modules hook in through `AddExitAction` (run at every end of the
// process, the fault included: the message base closes itself this way)
// and `AddEmergencySave` (run once by the fault handler: the dupe and link
// databases, the open outbound packets).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/command_parser.h"
#include "core/config.h"
#include "core/config_reader.h"
#include "core/log.h"
#include "core/product.h"
#include "core/run_mode.h"
#include "core/status.h"
#include "core/utils.h"
#include "datafiles/area_table.h"
#include "datafiles/node_list.h"
#include "datafiles/system_lock.h"
#include "host/host.h"
#include "import/control_lines.h"
#include "processor/netmail_import.h"
#include "import/dupe_db.h"
#include "import/serial_file.h"
#include "msgbase/hudson_base.h"
#include "msgbase/msg_dir.h"
#include "msgbase/msg_folders.h"
#include "outbound/bundles.h"
#include "outbound/mailer.h"
#include "outbound/outbound_packets.h"
#include "processor/export.h"
#include "processor/toss.h"
#include "services/areafix.h"
#include "services/end_of_run.h"
#include "services/netmail_packer.h"
#include "services/new_areas.h"

namespace vmr {

// Exit codes besides 0..15 and 90 + error.
inline constexpr int kExitGenericError = 90;
inline constexpr int kExitFault = 255;
// A run stopped by SIGINT, SIGTERM or SIGHUP ends with 128 + the signal
// number (130, 143, 129), as a shell reports such an end.
inline constexpr int kExitStopped = 128;

struct RunState {
  RunMode mode = RunMode::None;
  ErrorCode error = 0;
  ErrorCode stepError = 0;
  std::uint16_t result = 0;
  std::uint16_t count = 0;
  bool messageBaseOpen = false;
  bool emergencySaveDone = false;
  std::uint32_t startTicks = 0;
  std::uint32_t areaLoadTicks = 0;
  std::string commandArgument;
  AddressPattern target;
  bool networkMode = false;
  std::uint16_t desqviewVersion = 0;
  bool os2 = false;
  std::uint16_t openPacketLimit = 0;
  // The run stopped on a message of its own (wrong command line, "Error in
  // configuration", too few file handles, a command not available) rather
  // than on a status code. It ends with the generic error exit code so that
  // a batch file can tell that nothing was done.
  bool stoppedWithoutCode = false;
  // The signal that asked the run to stop (0: none); seen between the
  // steps of the run, it skips the work not yet begun.
  int stopSignal = 0;
};

class RunContext {
 public:
  RunContext(Host& host, Product product, std::ostream& screen);
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  // Performs the run for the command-line arguments (without the program
  // name) and answers the exit code. `programName` is used in the usage
  // text.
  int Execute(const std::string& programName, const std::vector<std::string>& args);

  // Where a wrong command line is reported (standard error; the screen
  // until set). With `echoFailures` the text of a failure that ends the
  // run is written there too, after its screen line: for a sysop whose
  // cron or service keeps only standard error.
  void SetErrorStream(std::ostream& errors, bool echoFailures) {
    errors_ = &errors;
    echoFailures_ = echoFailures;
  }

  void AddExitAction(std::function<void()> action);
  void AddEmergencySave(std::function<void()> save);

  // The fault handler's work: the "Runtime-Error" line on the screen and in
  // the log (reopened when closed), the emergency saves once, the exit
  // actions. Answers the exit code 255. `number` and `address` are shown as
  // "Runtime-Error <number> at <high word>h:<low word>h".
  int HandleFault(int number, std::uint32_t address);
  // True between the start of the main sequence and the normal end: only
  // then does a fault belong to the fault handler.
  bool faultHandlerInstalled() const { return faultHandlerInstalled_; }

  // True once a stop signal has arrived (host.stopRequested); the run
  // then begins no new step and ends through its closing steps.
  bool StopRequested() {
    if (state.stopSignal == 0) state.stopSignal = host.stopRequested();
    return state.stopSignal != 0;
  }

  // The first error wins.
  void KeepFirstError(ErrorCode code) {
    if (state.error == 0) state.error = code;
  }
  // The housekeeping after the command's work: open packets closed and
  // bundled (on a stop only closed: the next run bundles them), the *.MSG
  // counters, the area totals into AREAS.VMR, the log flushed, STATIST.LOG
  // written.
  void AfterTheWork();

  // Shows a text with a bell and logs it: how a message that ends a run is
  // reported.
  void Fail(const std::string& text);
  void Show(const std::string& text) { screen_ << text << '\n'; }
  void Log(const std::string& text) { log.Line('-', text); }

  Host& host;
  Product product;
  ProcessorConfig config;
  ConfigReadResult configRead;
  LogWriter log;
  RunCounters counters;
  RunState state;
  CountryInfo country;
  AreaTable areas;
  NodeList nodes;
  HudsonBase base;
  // The *.MSG folders; made once the configuration is known.
  std::unique_ptr<MsgDirStore> msgStore;
  std::unique_ptr<MsgFolders> folders;
  // The message-identity serials (MSGID, EID) of the run, and SERIALS.VMR
  // that keeps them unique across runs (made with the message base).
  MessageSerials serials;
  std::unique_ptr<SerialFile> serialFile;
  // DUPES.VMR and LINKS.VMR; made once the configuration is known.
  std::unique_ptr<DupeLinkDatabase> databases;
  // The outbound: packets, bundles and the mailer's files, made when the
  // work starts.
  ControlLineSettings lineSettings;
  std::unique_ptr<OutboundPackets> packets;
  std::unique_ptr<Mailer> mailer;
  std::unique_ptr<BundleAnnouncer> announcer;
  std::unique_ptr<Bundler> bundler;
  // The area creation service for unknown echoes from systems allowed to
  // create them: the run's own AreaInstaller unless a test puts a double
  // here before the work.
  NewAreaInstaller* newAreaInstaller = nullptr;
  std::unique_ptr<AreaInstaller> areaInstaller;
  // The toss's record of its message in hand (processor/toss_journal.h),
  // for the commands that import packets.
  std::unique_ptr<TossJournal> tossJournal;
  // Its record of the netmail filed from packets (netmail_journal.h).
  std::unique_ptr<NetmailJournal> netmailJournal;
  // The areafix and filefix services, made with the outbound; the netmail
  // pass hands them their requests, and NOTIFY, QUERY and FILEQUERY run
  // through them.
  std::unique_ptr<FixServices> fixServices;
  // Reads the netmail folder's files for the netmail import.
  std::unique_ptr<ControlLinePreparer> netmailPreparer;
  std::string commandText;  // the command as given, for STATIST.LOG
  // One run at a time per system: held from before the log opens to the
  // end of the run.
  std::unique_ptr<SystemLock> systemLock;
  DateTime started;

 private:
  void StartUp();
  void ShowBanner();
  void ShowEnvironment();
  void ApplyCommandLine(const ParsedCommand& parsed);
  void ReadConfiguration();
  // Takes the system's lock, waiting for another run up to RUNWAIT
  // seconds; false (with the log line and the status) when it stays
  // taken. `waited` gets the line for the log once it is open.
  bool HoldSystem(std::string& waited);
  bool CheckFileHandles();
  // The area file, the destinations, the configuration check, the node
  // file; false when the run stops.
  bool LoadSystem();
  // Creates the message base when it is missing and opens it; false when
  // it could not be opened.
  bool OpenMessageBase();
  // The checks before the work (areas, netmail folder, memory); false
  // when the run must not start its work.
  bool PrepareWork();
  void StartOutbound();
  void Reattach();
  // The Import, AreafixImport and FilefixImport commands.
  void ImportCommand();
  void RetossCommand();
  void ExportCommand();
  // PACK: the netmail folder packed for the mailer.
  void PackCommand();
  void NetmailImportCommand();
  // NOTIFY, QUERY and FILEQUERY: the log text, the target from the
  // argument, the service; its error does not count.
  void ServiceCommand();
  ServiceRun MakeServiceRun();
  TossRun MakeTossRun();
  NetmailRun MakeNetmailRun();
  // The loose packets of the inbound (the mailer's netmail packets),
  // without the password check; the echomail in them is tossed.
  [[nodiscard]] ErrorCode ImportInboundPackets();
  void StartJournal();
  void Closing();
  void SaveDatabases();
  void NormaliseDestinations();
  // Answers whether the command ran (the after-work steps follow).
  bool Dispatch(const ParsedCommand& parsed);
  int Ending();
  void RunExitActions();

  std::ostream& screen_;
  std::ostream* errors_ = &screen_;
  bool echoFailures_ = false;
  std::string programName_ = "velmor";
  std::string firstFailure_;  // the first Fail text of the run
  bool plainExit_ = false;    // --plain-exit
  bool faultHandlerInstalled_ = false;
  std::vector<std::function<void()>> exitActions_;
  std::vector<std::function<void()>> emergencySaves_;
};

// The exit code of a run: 90 + error for 1..9, 90 for larger errors (an
// error above 255 counts as none), 90 for a run that stopped without a
// code, else the result bits 1, 2, 4 and 8.
// With --plain-exit every success (0..15) becomes 0; failures keep theirs.
int PlainExitCode(int exitCode);
int ExitCodeFor(ErrorCode error, std::uint16_t resultBits, bool stoppedWithoutCode);

// FDRESCAN.NOW (FrontDoor) or DBRIDGE.RSN (D'Bridge) in semaphoreDir when
// createSemaphores is on and the run wrote mail for the mailer (bit 8); an
// existing semaphore is left alone, errors are ignored. BinkleyTerm-style
// mailers scan their outbound themselves and get none.
void CreateMailerSemaphore(Host& host, const ProcessorConfig& config, std::uint16_t resultBits);

// "Runtime-Error 201 at 1A2Bh:0C4Dh"
std::string RuntimeErrorText(int number, std::uint32_t address);

// The fault numbers: the run-time error numbers that sysops know from the
// DOS program, given to the faults of this one.
namespace fault {
inline constexpr int kDivisionByZero = 200;   // SIGFPE
inline constexpr int kCheckFailed = 201;      // a violated internal check
inline constexpr int kOutOfMemory = 203;      // memory request failed
inline constexpr int kProtection = 216;       // SIGSEGV, SIGBUS, SIGILL
inline constexpr int kAborted = 217;          // SIGABRT, an uncaught exception
}  // namespace fault

// Installs the process-wide handlers (signals, terminate handler) that hand
// a fault of `run` to its HandleFault and end the process with 255. When
// the handler's work has not ended after `watchdogSeconds`, the process
// ends with 255 all the same.
inline constexpr unsigned kFaultWatchdogSeconds = 30;
void InstallFaultHandlers(RunContext& run, unsigned watchdogSeconds = kFaultWatchdogSeconds);
// A violated internal check: reaches the fault handler like a crash.
[[noreturn]] void CheckFailed(const char* what);
// Raises a protection fault (SIGSEGV), for VELMOR_SELFTEST_FAULT.
void RaiseFaultForSelfTest();

}  // namespace vmr
