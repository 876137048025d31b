#include "processor/run_driver.h"

#include <algorithm>
#include <memory>

#include "core/statistics.h"
#include "host/stop_signals.h"
#include "datafiles/area_check.h"
#include "datafiles/area_file.h"
#include "datafiles/data_file_pair.h"
#include "datafiles/export_list.h"
#include "import/packet_reader.h"
#include "outbound/packet_repair.h"
#include "processor/retoss.h"
#include "msgbase/existing_base_check.h"
#include "msgbase/hudson_format.h"
#include "services/filefix.h"

namespace vmr {

namespace {
constexpr char kBell = '\a';
}  // namespace

std::string RuntimeErrorText(int number, std::uint32_t address) {
  std::string text = "Runtime-Error " + std::to_string(number) + " at ";
  text.resize(std::min<std::size_t>(text.size(), 40));
  text += Hex4(static_cast<std::uint16_t>(address >> 16)) + "h:" +
          Hex4(static_cast<std::uint16_t>(address & 0xFFFF)) + "h";
  text.resize(std::min<std::size_t>(text.size(), 40));
  return text;
}

RunContext::RunContext(Host& h, Product p, std::ostream& screen)
    : host(h), product(std::move(p)), log(h), base(h), screen_(screen) {}

void RunContext::AddExitAction(std::function<void()> action) {
  exitActions_.push_back(std::move(action));
}

void RunContext::AddEmergencySave(std::function<void()> save) {
  emergencySaves_.push_back(std::move(save));
}

void RunContext::Fail(const std::string& text) {
  screen_ << text << kBell << '\n';
  if (firstFailure_.empty()) firstFailure_ = text;
  Log(text);
}

void RunContext::RunExitActions() {
  // Each action runs once, the last registered first, as DOS exit
  // procedures chained.
  auto actions = std::move(exitActions_);
  exitActions_.clear();
  for (auto it = actions.rbegin(); it != actions.rend(); ++it) (*it)();
}

void RunContext::StartUp() {
  // The 80286 build tests the processor first; on Linux every processor
  // passes. There is no companion code file to check (docs/HOST.md).
  SetDefaults(host, config);
  // The base closes itself however the process ends.
  AddExitAction([this] { IgnoreStatus(base.closeIfOpen()); });
  areas.clear();
  nodes.clear();
  counters = RunCounters{};
  fixServices.reset();
  bundler.reset();
  announcer.reset();
  mailer.reset();
  packets.reset();
  msgStore.reset();
  folders.reset();
  databases.reset();
  state = RunState{};
  state.networkMode = host.fileSharingLoaded();
  serials = MessageSerials{};
  serialFile.reset();
  StartSerials(host, serials);
  country = host.country();
  // A fault saves what the run has learnt of dupes and reply links.
  AddEmergencySave([this] {
    if (databases) databases->SaveChanged(config.messageBaseDir, screen_);
  });
  AddEmergencySave([this] {
    if (packets) IgnoreStatus(packets->closeAll());
  });
}

void RunContext::ShowBanner() {
  Show("");
  Show(product.bannerName + "  Ver. " + kVersionText + "  Mail Processor");
  Show("");
}

void RunContext::ShowEnvironment() {
  // DESQview and OS/2 are never present on Linux; only network mode has a
  // line of its own.
  if (state.networkMode) {
    Show("Running in network mode");
    Show("");
  }
}

void RunContext::ApplyCommandLine(const ParsedCommand& parsed) {
  state.mode = parsed.mode;
  state.commandArgument = parsed.commandArgument;
  commandText = parsed.commandWord;
  if (!parsed.commandArgument.empty()) commandText += " " + parsed.commandArgument;
  if (parsed.flushAfterWrite) config.flushAfterWrite = *parsed.flushAfterWrite;
  if (!parsed.packNetmailFor.empty()) {
    for (std::size_t i = 0; i < config.packNetmailFor.size(); ++i) {
      config.packNetmailFor[i] = i < parsed.packNetmailFor.size() ? parsed.packNetmailFor[i] : "";
    }
  }
}

void RunContext::ReadConfiguration() {
  // A bare file name is looked for in the data directory (VELMOR); a
  // name with a directory is used as given.
  std::string path = config.configFile;
  if (path.find('/') == std::string::npos) path = config.systemDir + path;
  configRead = ReadConfig(host, path, config);
  for (const auto& problem : configRead.problems) Show(problem.text());
}

bool RunContext::HoldSystem(std::string& waited) {
  systemLock = std::make_unique<SystemLock>(host, config.systemDir);
  SystemLock::Take taken = systemLock->tryTake();
  const std::string seconds = std::to_string(config.runWaitSeconds);
  if (taken == SystemLock::Take::kBusy) {
    const std::string holder = systemLock->holderText();
    Show("Another program is working on this system (" + holder + "), waiting up to " +
         seconds + " seconds");
    const std::uint32_t from = host.ticks();
    taken = systemLock->take(config.runWaitSeconds * 1000u);
    const std::uint32_t tenths = (host.ticks() - from) * 50u / 91u;
    if (taken == SystemLock::Take::kTaken) {
      waited = "Waited " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
               " seconds for another program on this system (" + holder + ")";
      Show(waited);
      return true;
    }
  }
  if (taken == SystemLock::Take::kTaken) return true;
  // Nothing of the system has been touched; the log gets this one line.
  log.Open(config.logFile, product.logName);
  if (taken == SystemLock::Take::kBusy) {
    Fail("Another program is still working on this system after " + seconds +
         " seconds; nothing done");
    state.error = status::Code(status::kSystemLock, status::kLocked);
  } else {
    Fail("Can't open " + systemLock->path() + " (DOS error " +
         std::to_string(systemLock->lastError()) + "); nothing done");
    state.error = status::Code(status::kSystemLock, status::kOpen);
  }
  return false;
}

bool RunContext::CheckFileHandles() {
  const int count = state.os2 ? 40 : host.freeFileHandles();
  if (count <= 10) {
    screen_ << "Not enough free file handles, check your CONFIG.SYS for FILES=xx" << kBell << '\n';
    Log("Not enough free file handles");
    return false;
  }
  state.openPacketLimit = static_cast<std::uint16_t>(std::min(count - 10, 50));
  return true;
}

void RunContext::NormaliseDestinations() {
  // Bad, dupe, alert, illegal, new-area, in this order.
  for (MessageDestination* d : {&config.badDest, &config.dupeDest, &config.alertDest,
                                &config.illegalDest, &config.newAreaDest}) {
    NormaliseDestination(host, *d);
  }
}

bool RunContext::LoadSystem() {
  // 11. The area file, timed for the statistics. A change of both data
  // files that the setup program left half done (killed between its
  // renames) is completed or removed first, so that the links of NODE.VMR
  // are read against the AREAS.VMR they were made for. One that can be
  // neither (busy, or a rename refused) stops the run before either file
  // is read.
  if (const std::string problem =
          PairRecoveryProblem(FinishPairReplacement(host, config.systemDir));
      !problem.empty()) {
    Fail(problem);
    state.error = status::Code(status::kNodeFile, status::kAccess);
    return false;
  }
  state.startTicks = host.ticks();
  if (const ErrorCode err = areas.load(host, config.systemDir, config.defaultOrigin); err != 0) {
    Fail("Can't read AREAS.VMR");
    if (err == status::Code(status::kAreaFile, status::kFormat)) {
      // Most often a file of the previous version, whose size may even
      // pass for one of this version.
      Show(kAreaFileVersionHint);
      Log(kAreaFileVersionHint);
    }
    state.error = err;
    return false;
  }
  state.areaLoadTicks = host.ticks() - state.startTicks;

  // 12. Destinations into boards or directories.
  NormaliseDestinations();

  // 13. The configuration check.
  std::vector<std::string> reasons;
  if (ConfigCheck(host, config, configRead, reasons)) {
    for (const auto& reason : reasons) {
      Show(reason);
      Log(reason);
    }
    Fail("Error in configuration");
    state.stoppedWithoutCode = true;
    return false;
  }

  // 14. Point net.
  if (config.pointNet != 0) {
    Show("Active PointNet : " + std::to_string(config.pointNet));
    Show("");
  }

  // 15. The linked systems, and with them the links of every area.
  const NodeListSettings settings{config.bundleLimits};
  if (const ErrorCode err = ReadNodeFile(host, config, settings, nodes, areas); err != 0) {
    Fail("Can't read NODE.VMR");
    state.error = err;
    return false;
  }
  // 16. The filefix service's start; it has no file areas to load, and
  // its answer does not count.
  IgnoreStatus(FilefixLoader(host, config.bbsDir));
  return true;
}

void RunContext::AfterTheWork() {
  Show("");
  // 2. and 3. Open packets closed and bundled, then what waits for each
  // linked system.
  if (StopRequested()) {
    // Stopping: the packets are made whole and stay in the outbound; the
    // archivers and the mailer's busy flags would keep the run alive.
    if (packets) KeepFirstError(packets->closeAll());
  } else if (bundler) {
    // A packet that could not be finished stays for a later run; the run
    // reports it as its error unless an earlier one came first.
    const ErrorCode closed = bundler->closeAndBundleAll();
    if (closed != status::kOk && state.error == 0) state.error = closed;
    if (!StopRequested()) {
      const ErrorCode left = bundler->bundleLeftovers();
      if (left != status::kOk && state.error == 0) state.error = left;
    }
  }
  // 4. Every *.MSG folder's counters.
  if (folders) folders->saveAll();
  // 5. The linked systems' totals in NODE.VMR and their lines in the log.
  IgnoreStatus(EndOfRunService(host, config, nodes, log));
  // 6. The run's counts into the totals of AREAS.VMR; a failure costs only
  // statistics, so it does not change the run's result, but it is logged.
  if (const ErrorCode err = areas.saveTotals(host, config.systemDir); err != 0) {
    Log("Can't save the area totals into AREAS.VMR: " + failureKindText(err));
  }
  // 7. and 8.
  log.Flush();
  StatisticsInput in;
  in.productName = product.logName;
  in.command = commandText;
  in.started = started;
  in.startTicks = state.startTicks;
  in.areaLoadTicks = state.areaLoadTicks;
  in.endTicks = host.ticks();
  in.counters = &counters;
  in.links = LinkFiguresOf(nodes);
  IgnoreStatus(EndOfRunStatistics(host, config.statisticsLogFile, in));
}

bool RunContext::OpenMessageBase() {
  // 17. An existing base is looked over; a missing one is made.
  const std::string& dir = config.messageBaseDir;
  std::vector<const char*> missing;
  for (const char* name : {hudson::kInfoFile, hudson::kHeaderFile, hudson::kTextFile,
                           hudson::kToIdxFile, hudson::kIdxFile}) {
    if (!host.fileExists(dir + name)) missing.push_back(name);
  }
  if (!missing.empty() && missing.size() < 5) {
    // A base with one of its files gone is never made anew: that would
    // empty the texts and indexes that are left and throw away the dupe
    // and link databases. The sysop restores the file; open names it.
    for (const char* name : missing) {
      Show("Message base file missing: " + dir + name);
      Log("Message base file missing: " + dir + name);
    }
  } else if (missing.empty()) {
    ExistingBaseCheck check(host);
    const BaseCheckReport report = check.check(dir, state.networkMode);
    if (report.problems > 0) {
      for (const auto& line : report.lines) {
        Show(line);
        Log(line);
      }
    }
  } else {
    screen_ << "Creating a new message base ... ";
    if (const ErrorCode err = base.create(dir); err != 0) {
      screen_ << " -> Error while creating";
    } else {
      // Dupe keys and reply links of an old base mean nothing in a new one.
      DeleteDupeLinkFiles(host, dir);
      Log("Creating message base");
    }
    Show("");
    Show("");
  }
  // 18. Open it in the mode the run needs; its result is the run's.
  state.error = base.open(dir, ChooseBaseMode(config.flushAfterWrite, state.networkMode));
  if (state.error != 0) return false;
  // The dupe keys and reply links, before the first message; missing
  // files are the normal start of a new system.
  databases = std::make_unique<DupeLinkDatabase>(host, config.dupeCapacity);
  for (const auto& line : databases->LoadProblems(databases->Load(dir))) Log(line);
  // Serials above every earlier run's, before the first message is
  // written. Without the file the run goes on with the clock's serials.
  serialFile = std::make_unique<SerialFile>(host, dir);
  if (const ErrorCode err = serialFile->Start(serials); err != status::kOk) {
    Log("Can't reserve message serials in " + std::string(kSerialFileName) + ": " +
        statusText(err));
  }
  return true;
}

bool RunContext::PrepareWork() {
  // 19.
  state.messageBaseOpen = true;
  std::vector<std::string> reasons;
  if (AreaDescriptionCheck(areas, config, reasons)) {
    for (const auto& reason : reasons) {
      Show(reason);
      Log(reason);
    }
    Fail("Error in the area description's");
    // The DOS program ended such a run with the close's code, normally 0:
    // success to a batch file although nothing was done.
    state.stoppedWithoutCode = true;
    return false;
  }
  // 20. The netmail folder's counters.
  msgStore = std::make_unique<MsgDirStore>(host, MsgDirSettingsOf(config));
  folders = std::make_unique<MsgFolders>(*msgStore);
  folders->loaded(config.netmailDir);
  // 21. Import and export each hold a message buffer of maxMessageSize +
  // 1024 bytes.
  // The amount itself, not a 32-bit clamp of it.
  const std::uint64_t largest = host.availableMemory();
  Show("Memory left ... " + std::to_string(largest));
  Show("");
  if (largest <= 2u * config.maxMessageSize + 10000u) {
    state.error = status::kNotEnoughMemory;
    return false;
  }
  // 22.
  StartOutbound();
  state.error = 0;
  return true;
}

void RunContext::StartOutbound() {
  // A run that was killed may have left packets without their end, or
  // with half a message: mended before anything is added or bundled.
  RepairOutboundPackets(host, config.outPacketDir, log);
  lineSettings = ControlLineSettingsOf(config, product);
  packets = std::make_unique<OutboundPackets>(
      OutboundContext{host, config, lineSettings, nodes, log, screen_, state.result},
      state.openPacketLimit);
  mailer = std::make_unique<Mailer>(
      MailerRun{host, config, *msgStore, *folders, lineSettings, serials, screen_, &log, {}});
  announcer = std::make_unique<MailerAnnouncer>(*mailer, config.semaphoreDir);
  BundleRun run{host, config, nodes, screen_, &log, packets.get(), announcer.get(), &state.result,
                state.networkMode};
  bundler = std::make_unique<Bundler>(run);
  packets->setBundler(bundler.get());
  fixServices = std::make_unique<FixServices>(MakeServiceRun());
}

ServiceRun RunContext::MakeServiceRun() {
  ServiceRun run{host,    config, areas,   nodes,        *msgStore,    *folders,
                 lineSettings, serials, log, state.result, screen_, product.logName};
  run.base = &base;
  run.packets = packets.get();
  return run;
}

void RunContext::Reattach() {
  if (config.mailerKind == kMailerDBridge) {
    Fail(ReattachText(config.mailerKind, 0, 0));
    return;
  }
  state.count = 0;
  const ErrorCode err = mailer->reattach(nodes, state.count);
  KeepFirstError(err);
  Log(ReattachText(config.mailerKind, err, state.count));
  if (err == 0 && state.count > 0) state.result |= result::kMailForMailer;
}

void RunContext::Closing() {
  if (!state.messageBaseOpen) return;
  state.stepError = base.close();
  KeepFirstError(state.stepError);
  state.messageBaseOpen = false;
}

void RunContext::SaveDatabases() {
  // Only what changed is written; the results do not change the run's,
  // but a file that could not be written is worth a line.
  if (!databases) return;
  const auto saved = databases->SaveChanged(config.messageBaseDir, screen_);
  for (const auto& line : DupeLinkDatabase::SaveProblems(saved)) Log(line);
}

NetmailRun RunContext::MakeNetmailRun() {
  if (!netmailPreparer) netmailPreparer = std::make_unique<ControlLinePreparer>(lineSettings, serials);
  NetmailRun run{host,     config, areas,        base,    *msgStore, *folders, log,
                 counters, state.result, screen_, *netmailPreparer};
  if (config.useLinkDatabase && databases) run.links = &databases->links;
  run.services = fixServices.get();
  run.journal = netmailJournal.get();
  return run;
}

TossRun RunContext::MakeTossRun() {
  if (newAreaInstaller == nullptr) {
    areaInstaller = std::make_unique<AreaInstaller>(AreaInstallerRun{
        host, config, areas, nodes, base, *msgStore, *folders, log, product.logName});
    newAreaInstaller = areaInstaller.get();
  }
  TossRun run{host,    config,         areas,   nodes,  base,         *msgStore,
              *folders, *databases,    *packets, lineSettings, counters, log,
              screen_, state.result,   newAreaInstaller, {}, {}, tossJournal.get()};
  // Netmail met in a packet is filed into the netmail folder, and the
  // folder pass ends the import; it hands areafix and filefix requests to
  // their services.
  run.fileNetmail = [this](ImportedPacket& packet, PackedMessage& message, MessageText& text) {
    NetmailRun netmail = MakeNetmailRun();
    return FileNetmailFromPacket(netmail, packet.counters, message, text, packet.path);
  };
  run.netmailJournal = netmailJournal.get();
  run.folderPass = [this](std::uint16_t& count) {
    // The pass may move or erase what the packets filed: the journal must
    // not count on finding it any more.
    if (netmailJournal) netmailJournal->Flush();
    NetmailRun netmail = MakeNetmailRun();
    return NetmailFolderPass(netmail, config.netmailDir, config.rescanNetmailFolder, count);
  };
  return run;
}

ErrorCode RunContext::ImportInboundPackets() {
  TossRun run = MakeTossRun();
  Toss toss(run);
  PacketImportContext context{host, config, nodes, log, counters, screen_, toss};
  // A missing inbound is a setup fault, not a quiet night: the mailer's
  // mail would never be read.
  if (!host.directoryExists(config.inboundDir)) {
    const std::string text = "The inbound directory " + config.inboundDir + " (FILES) does not exist";
    Log(text);
    Show(text);
    return status::Code(status::kInPackets, status::kOpen);
  }
  ErrorCode st = ImportPacketDirectory(
      context, config.inboundDir,
      config.checkLoosePacketPassword ? PasswordCheck::kPasswordedLinks : PasswordCheck::kOff,
      state.count);
  const ErrorCode closed = packets->closeAll();
  if (st == status::kOk) st = closed;
  return st;
}

void RunContext::StartJournal() {
  tossJournal = std::make_unique<TossJournal>(host, config, base, *msgStore, databases->dupes);
  if (!tossJournal->Start(log)) tossJournal.reset();
  netmailJournal = std::make_unique<NetmailJournal>(host, config);
  netmailJournal->Start(log);
}

void RunContext::ImportCommand() {
  StartJournal();
  Log("Importing");
  Show("Import netmail packets");
  Show("");
  state.count = 0;
  KeepFirstError(ImportInboundPackets());
  TossRun run = MakeTossRun();
  state.stepError = ImportEchomail(run, state.count);
  KeepFirstError(state.stepError);
  if (tossJournal) tossJournal->Finish();
  if (netmailJournal) netmailJournal->Flush();
}

void RunContext::RetossCommand() {
  // The messages whose cause is gone go into packets in the unpack
  // directory, which the import that follows reads first.
  Log("Retossing");
  RetossRun run{host, config, areas, nodes, *msgStore, log, screen_};
  RetossCounts counts;
  ErrorCode st = FinishRetoss(run);
  if (st == status::kOk) st = RetossBadFolders(run, counts);
  KeepFirstError(st);
  if (st == status::kOk) ImportCommand();
}

void RunContext::NetmailImportCommand() {
  StartJournal();
  Show("Import netmail packets");
  Show("");
  state.count = 0;
  KeepFirstError(ImportInboundPackets());
  state.count = 0;
  TossRun run = MakeTossRun();
  state.stepError = run.folderPass(state.count);
  KeepFirstError(state.stepError);
  if (tossJournal) tossJournal->Finish();
  if (netmailJournal) netmailJournal->Flush();
}

void RunContext::ExportCommand() {
  Log("Exporting");
  const std::string& argument = state.commandArgument;
  if (!argument.empty() && argument[0] == '@') {
    // An export list that cannot be read leaves every area to be scanned.
    if (ApplyExportList(host, argument.substr(1), areas) != status::kOk) {
      Log("Error in export list " + argument);
    } else {
      Log("Using export list " + argument);
    }
  }
  ExportRun run{host,     config,        areas,        nodes,   base,
                *msgStore, *folders,     *databases,   *packets, lineSettings,
                serials,  counters,      log,          screen_, state.result};
  KeepFirstError(exportEchomail(run));
}

void RunContext::PackCommand() {
  if (log.isOpen()) {
    std::string text = "Packing netmail for";
    for (const auto& slot : config.packNetmailFor) {
      if (!slot.empty()) text += " " + slot;
    }
    Log(text);
    std::string skipped;
    const std::pair<bool, const char*> classes[] = {{config.packHold, "hold"},
                                                    {config.packCrash, "crash"},
                                                    {config.packInTransit, "in-transit"},
                                                    {config.packLocal, "local"}};
    for (const auto& [on, name] : classes) {
      if (!on) skipped += (skipped.empty() ? "" : ", ") + std::string(name);
    }
    if (!skipped.empty()) Log("Skipping " + skipped);
  }
  if (!netmailPreparer) netmailPreparer = std::make_unique<ControlLinePreparer>(lineSettings, serials);
  NetmailPacker packer(NetmailPackerRun{host, config, nodes, *msgStore, *mailer, *netmailPreparer,
                                        log, screen_, state.result, product.identifier});
  KeepFirstError(packer.pack(config.netmailDir));
}

void RunContext::ServiceCommand() {
  const bool filefix = state.mode == RunMode::FilefixQuery;
  if (!(filefix ? config.filefixEnabled : config.areafixEnabled)) return;
  std::string text = state.mode == RunMode::AreafixNotify  ? "Areafix notify"
                     : state.mode == RunMode::AreafixQuery ? "Areafix query"
                                                           : "Filefix query";
  const std::string& argument = state.commandArgument;
  if (!argument.empty()) {
    text += " for " + argument;
    std::size_t position = 1;
    ParsePattern(argument, position, state.target);
  }
  Log(text);
  ServiceRun run = MakeServiceRun();
  ErrorCode st = status::kOk;
  if (state.mode == RunMode::AreafixNotify) st = AreafixNotifier(run, state.target);
  if (state.mode == RunMode::AreafixQuery) st = AreafixQueryService(run, state.target);
  if (filefix) st = FilefixQueryService(run, state.target);
  // What could not be written is in the service's log; the run goes on
  // to its bundling as if the service had no error.
  IgnoreStatus(st);
  state.error = 0;
}

bool RunContext::Dispatch(const ParsedCommand& parsed) {
  switch (state.mode) {
    case RunMode::PackNetmail:
      PackCommand();
      return true;
    case RunMode::Export:
      ExportCommand();
      return true;
    case RunMode::Reattach:
      Reattach();
      return true;
    case RunMode::Import:
      ImportCommand();
      return true;
    case RunMode::Retoss:
      RetossCommand();
      return true;
    case RunMode::AreafixImport:
      if (config.areafixEnabled) {
        Log("Areafix import");
        config.filefixEnabled = false;
        NetmailImportCommand();
      }
      return true;
    case RunMode::FilefixImport:
      if (config.filefixEnabled) {
        Log("Filefix import");
        config.areafixEnabled = false;
        NetmailImportCommand();
      }
      return true;
    case RunMode::AreafixNotify:
    case RunMode::AreafixQuery:
    case RunMode::FilefixQuery:
      ServiceCommand();
      return true;
    default:
      break;
  }
  // Every command word has its work now; a mode without one (a new
  // command whose work is missing) says so and fails rather than end as
  // if the work were done.
  Fail("The command " + parsed.commandWord + " is not available in this version");
  state.stoppedWithoutCode = true;
  return false;
}

int RunContext::Execute(const std::string& programName, const std::vector<std::string>& args) {
  // Help and version come before anything is read, opened or locked.
  const ParsedCommand parsed = ParseCommandLine(args);
  programName_ = programName;
  if ((parsed.helpWanted || parsed.versionWanted) && parsed.problem.empty()) {
    screen_ << (parsed.helpWanted ? UsageText(programName) : VersionText(programName));
    return 0;
  }
  // So does a command line that cannot be read: a mistyped switch must
  // not run a command, nor log into a folder it did not mean.
  if (!parsed.problem.empty()) {
    *errors_ << programName << ": " << parsed.problem << '\n'
             << "Try '" << programName << " --help'.\n";
    return kExitGenericError;
  }
  plainExit_ = parsed.plainExit;
  firstFailure_.clear();
  StartUp();
  started = host.now();

  // 1. Clean state; from here a fault belongs to the fault handler.
  faultHandlerInstalled_ = true;

  // 2.-5. Banner and environment.
  ShowBanner();
  ShowEnvironment();

  // 6. The command line (read above).
  if (parsed.configFile) config.configFile = *parsed.configFile;

  // 7. The configuration over the defaults; the command line has the last
  // word for what it sets.
  ReadConfiguration();
  ApplyCommandLine(parsed);
  PlaceLogsInDataDir(config);

  // One run at a time per system, before anything is written: the log,
  // the packet repair, the bundling.
  std::string waited;
  if (parsed.problem.empty() && state.mode != RunMode::None && !HoldSystem(waited)) {
    return Ending();
  }

  // 8. The log.
  if (log.Open(config.logFile, product.logName)) {
    if (!waited.empty()) Log(waited);
    if (state.networkMode) Log("Network mode");
    if (config.mailerOnline) Log("Mailer is online");
  }
  for (const auto& problem : configRead.problems) Log(problem.text());
  if (auto fault = host.getEnv("VELMOR_SELFTEST_FAULT"); fault && !fault->empty()) {
    // A diagnostic for the sysop and the tests: proves that a crash still
    // leaves its line in the log and the databases saved.
    if (*fault == "check") CheckFailed("self test");
    RaiseFaultForSelfTest();
  }
  // 9. No command: banner and environment only.
  if (state.mode == RunMode::None) return Ending();

  // 10. File handles for the outbound packets.
  if (!CheckFileHandles()) {
    state.stoppedWithoutCode = true;
    return Ending();
  }

  // A stop asked for before the work leaves every later step undone; the
  // steps that close what is open run in any case.
  if (StopRequested() || !LoadSystem() || StopRequested()) return Ending();
  if (!OpenMessageBase()) {
    SaveDatabases();
    return Ending();
  }
  if (PrepareWork() && !StopRequested() && Dispatch(parsed)) AfterTheWork();
  Closing();
  SaveDatabases();
  return Ending();
}

int PlainExitCode(int exitCode) { return exitCode >= 0 && exitCode <= 15 ? 0 : exitCode; }

int ExitCodeFor(ErrorCode error, std::uint16_t resultBits, bool stoppedWithoutCode) {
  if (error > 255) error = 0;
  if (error != 0) return error <= 9 ? 90 + error : kExitGenericError;
  if (stoppedWithoutCode) return kExitGenericError;
  return resultBits & 15;
}

void CreateMailerSemaphore(Host& host, const ProcessorConfig& config, std::uint16_t resultBits) {
  if (!config.createSemaphores || (resultBits & result::kMailForMailer) == 0) return;
  std::string name;
  if (config.mailerKind == kMailerFrontDoor) name = config.semaphoreDir + "FDRESCAN.NOW";
  if (config.mailerKind == kMailerDBridge) name = config.semaphoreDir + "DBRIDGE.RSN";
  if (name.empty() || host.fileExists(name)) return;
  std::unique_ptr<HostFile> file;
  if (host.openFile(name, OpenMode::CreateNew, file) == dos::kOk) IgnoreStatus(file->close());
}

int RunContext::Ending() {
  if (state.error > 255) state.error = 0;
  if (state.error != 0) Fail(statusText(state.error));
  int exitCode = ExitCodeFor(state.error, state.result, state.stoppedWithoutCode);
  if (StopRequested()) {
    Fail(std::string("Run stopped by ") + StopSignalName(state.stopSignal));
    exitCode = kExitStopped + state.stopSignal;
  }
  if (echoFailures_ && !firstFailure_.empty() && (exitCode < 0 || exitCode > 15)) {
    *errors_ << programName_ << ": " << firstFailure_ << " (exit code " << exitCode << ")\n";
  }
  if (plainExit_) exitCode = PlainExitCode(exitCode);
  CreateMailerSemaphore(host, config, state.result);
  log.Close();
  faultHandlerInstalled_ = false;
  RunExitActions();
  if (systemLock) systemLock->release();
  return exitCode;
}

int RunContext::HandleFault(int number, std::uint32_t address) {
  const std::string text = RuntimeErrorText(number, address);
  screen_ << text << kBell << '\n';
  screen_.flush();
  if (!log.isOpen() && !config.logFile.empty()) log.ReopenForFault(config.logFile);
  Log(text);
  log.Close();
  if (!state.emergencySaveDone) {
    state.emergencySaveDone = true;
    for (auto& save : emergencySaves_) save();
  }
  faultHandlerInstalled_ = false;
  RunExitActions();
  return kExitFault;
}

}  // namespace vmr
