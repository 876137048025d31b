#include "setup/setup_startup.h"

#include "datafiles/area_file.h"
#include "datafiles/data_file_pair.h"
#include "datafiles/node_file.h"
#include "setup/node_store.h"

namespace vmr::setup {

namespace {

constexpr int kStartupFailed = 2;

// "does not exist! Create (Y/N) ? ": true only for Y or y.
bool AskCreate(StartupConsole& console, const std::string& path) {
  // The bell and the question go out before the key is read. The key is not echoed, so the newline
  // afterwards is what ends the question's line. Any other key, Esc included, counts as no.
  console.write("\n\a" + path + " does not exist! Create (Y/N) ? ");
  const int key = console.readKey();
  console.write("\n");
  return key == 'Y' || key == 'y';
}

// Writes `bytes` as a new file in one step, so a killed start-up never
// leaves a half-made data file behind. The first failing step's DOS error.
DosError CreateWhole(Host& host, const std::string& dir, const std::string& name,
                     const std::vector<std::uint8_t>& bytes) {
  // The unfinished bytes stand under a second name in the same directory. The real name is touched
  // only by replaceFile, after write, commit and close have all succeeded.
  const std::string temp = dir + name + ".$$$";
  std::unique_ptr<HostFile> file;
  DosError e = host.openFile(temp, OpenMode::Create, file);
  if (e != dos::kOk) return e;
  if (!bytes.empty()) e = file->write(bytes);
  if (e == dos::kOk) e = file->commit();
  // Closed even when the write or commit failed; a close error is reported only if nothing failed
  // before it.
  const DosError closed = file->close();
  if (e == dos::kOk) e = closed;
  if (e == dos::kOk) e = host.replaceFile(temp, dir + name);
  // The result of the removal is dropped, so the caller gets the error that stopped the work.
  if (e != dos::kOk) IgnoreStatus(host.removeFile(temp));
  return e;
}

int OpenConferences(Host& host, StartupConsole& console, SetupState& state) {
  const std::string path = state.dir + kConferenceFileName;
  ConferenceFile file(host);
  if (host.fileExists(path)) {
    if (const DosError e = file.open(path); e != dos::kOk) {
      console.write("Error " + std::to_string(e) + "\n\aError opening " + path + "\n");
      return kStartupFailed;
    }
  } else {
    console.progress("Creating " + path + "...");
    // Made without a question, unlike the node and area files, with every record zeroed.
    DosError e = CreateWhole(host, state.dir, kConferenceFileName,
                             std::vector<std::uint8_t>(kTextRecordSize * kConferenceCount, 0));
    // The new file is opened here so that both branches reach load() with `file` open.
    if (e == dos::kOk) e = file.open(path);
    if (e != dos::kOk) {
      console.write("Error " + std::to_string(e) + "\n\aError creating " + path + "\n");
      return kStartupFailed;
    }
  }
  if (const DosError e = file.load(state.conferences); e != dos::kOk) {
    console.write("Rewrite Conference File Error " + std::to_string(e) + "\n");
    return kStartupFailed;
  }
  IgnoreStatus(file.close());
  return 0;
}

int OpenNodes(Host& host, StartupConsole& console, SetupState& state) {
  const std::string path = state.dir + kNodeFileName;
  if (host.fileExists(path)) {
    switch (TestNodeFileVersion(host, path)) {
      case status::kOk:
        break;
      case status::Code(status::kNodeFile, status::kFormat):
        console.write("\aWrong version of " + path +
                      "\nPlease use the corresponding Velmor Setup Program\n"
                      "for this version of your nodefile.\n");
        return kStartupFailed;
      case status::Code(status::kNodeFile, status::kClose):
        console.write("\aError closing NODE.VMR while checking version\n");
        return kStartupFailed;
      default:
        console.write("\aError opening " + path + " while checking version\n");
        return kStartupFailed;
    }
  } else {
    if (!AskCreate(console, path)) return kStartupFailed;
    NodeStore store(host, state.dir);
    if (store.create() != status::kOk) {
      console.write("\aError opening " + path + "\n");
      return kStartupFailed;
    }
  }
  ErrorCode error = status::kOk;
  if (!RebuildNodeList(host, state, error)) {
    // RebuildNodeList fails in two ways: a read error leaves its code in `error`, while too many
    // records leave kOk there. That is how the two messages are told apart.
    if (error == status::kOk) {
      console.write("\aError! Not enough memory for all nodes.\n");
    } else {
      console.write("\aError opening " + path + "\n");
    }
    return kStartupFailed;
  }
  return 0;
}

int OpenAreas(Host& host, StartupConsole& console, SetupState& state) {
  const std::string path = state.dir + kAreaFileName;
  if (host.fileExists(path)) {
    switch (TestAreaFileVersion(host, path, AreaFileCheck::kAllSlots)) {
      case status::kOk:
        break;
      case status::Code(status::kAreaFile, status::kFormat):
        console.write("\aWrong version of " + path +
                      "\nPlease use the corresponding Velmor Setup Program for this version\n"
                      "of your areafile.\n");
        return kStartupFailed;
      default:
        console.write("\aError opening " + path + " while checking version\n");
        return kStartupFailed;
    }
  } else {
    if (!AskCreate(console, path)) return kStartupFailed;
    console.progress("Creating " + path + "...");
    // All kSetupAreaCount records are written at once, because readBlock below asks for exactly
    // that many.
    if (CreateWhole(host, state.dir, kAreaFileName,
                    std::vector<std::uint8_t>(kAreaRecordSize * kSetupAreaCount, 0)) != dos::kOk) {
      console.write("\aError opening " + path + "\n");
      return kStartupFailed;
    }
  }
  console.progress("Reading configuration files...");
  AreaFile file(host);
  std::vector<AreaRecord> records;
  if (file.open(path, OpenMode::Read) != status::kOk ||
      file.readBlock(0, kSetupAreaCount, records) != status::kOk) {
    console.write("\aError opening " + path + "\n");
    return kStartupFailed;
  }
  IgnoreStatus(file.close());
  // Bounded by both sizes, so neither a short block nor the fixed array can be overrun.
  for (std::size_t k = 0; k < records.size() && k < state.areaNames.size(); ++k) {
    state.areaNames[k] = records[k].echoName;
  }
  return 0;
}

// The keys F2..F10 work from the start when the sysop has set them up in
// an earlier run; a file of the wrong size is left to the key editor.
void LoadUserKeys(Host& host, SetupState& state) {
  const std::string path = state.dir + kUserKeysFileName;
  if (!host.fileExists(path)) return;
  UserKeysFile file(host);
  // The keys are optional: any other result is passed over without a message and start-up goes on.
  if (file.open(path, state.userKeys) == UserKeysResult::kOk) file.close();
}

}  // namespace

bool RebuildNodeList(Host& host, SetupState& state, ErrorCode& error) {
  NodeStore store(host, state.dir);
  std::vector<NodeRecordBytes> records;
  error = store.load(records);
  if (error != status::kOk) return false;
  if (records.size() > kMaxNodes) return false;
  state.nodes = BuildNodeList(records, state.currentArea);
  // The list may have become shorter than the remembered place. With 5 nodes, place 5 is out of
  // range and goes back to 0; an empty list gives 0 too, so check nodes.empty() before indexing.
  if (state.currentNode >= state.nodes.size()) state.currentNode = 0;
  return true;
}

int RunStartup(Host& host, StartupConsole& console, const HelpPlaces& places, SetupState& state) {
  state.dir = SetupDirectory(host);
  if (!ReadSetupSettings(host, state.dir + "VELMOR.CFG", state.settings)) {
    console.write("\aError opening " + state.dir + "VELMOR.CFG\n");
    return kStartupFailed;
  }
  const std::string helpPath = FindHelpFile(host, state.dir, places.installed, places.besideProgram);
  if (const int rc = state.help.load(host, helpPath); rc != help_result::kOk) {
    console.write(HelpFailureText(rc) + "\n");
    return kStartupFailed;
  }
  // The data files are the processor's too: nothing is written while a
  // run works on the system, and no run starts its work while this
  // program may write them.
  state.lock = std::make_shared<SystemLock>(host, state.dir, "vmrsetup");
  if (const SystemLock::Take t = state.lock->tryTake(); t != SystemLock::Take::kTaken) {
    console.write("\a" + (t == SystemLock::Take::kBusy
                              ? SystemBusyText(*state.lock, "start vmrsetup again when it has ended")
                              : "Can't open " + state.lock->path()) +
                  "\n");
    return kStartupFailed;
  }
  if (const int rc = OpenConferences(host, console, state); rc != 0) return rc;
  // An AREAS.BBS import that a killed run left half done is completed or
  // removed before either file is looked at; one that can be neither
  // ends the start, since the editors would show and save a mismatched pair.
  if (const std::string problem = PairRecoveryProblem(FinishPairReplacement(host, state.dir));
      !problem.empty()) {
    console.write("\a" + problem + "\n");
    return kStartupFailed;
  }
  if (const int rc = OpenNodes(host, console, state); rc != 0) return rc;
  if (const int rc = OpenAreas(host, console, state); rc != 0) return rc;
  LoadUserKeys(host, state);
  return 0;
}

}  // namespace vmr::setup
