// A host for tests. Files are real (tests give it a scratch directory and
// use ordinary paths) but every machine fact is set by the test: the clock
// with hundredths, ticks, free disk per directory, free memory, free
// handles, the environment, the country record, the file-sharing test and
// the results of programs. `failWriteNumber(n)` makes the n-th file write
// from now on fail with kWriteFault (and, when `failAllAfter` is set, every
// later one too), the way a full or failing disk would; `commitError` and
// `replaceError` make commits and replaceFile fail. Writes are counted
// over all files opened through this host, which must outlive them.
//
// The clock starts at Saturday 1 January 2000, 00:00:00.00. sleepMs moves
// the clock (with carry into the date) and the tick count on, and never
// waits. runProgram and runShellCommand run nothing: they record the
// command and ask `programHandler`.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>

#include "host/linux_host.h"

namespace vmr {

class FakeHost : public LinuxHost {
 public:
  FakeHost();
  // Its write counting and failing see one call at a time, unless a test
  // that counts nothing lets the toss store from threads.
  bool storeThreads = false;
  bool filesFromThreads() override { return storeThreads; }
  // Files without a name until they are given one (Host::createUnnamed):
  // off, writers take the way of a temporary name and a rename, which the
  // renaming hooks see. On, beforeRename sees the naming with an empty
  // `from`.
  bool unnamedFiles = false;
  [[nodiscard]] DosError createUnnamed(const std::string& dir,
                                       std::unique_ptr<HostFile>& out) override;

  // ---- settings ----
  DateTime clock;               // advanced by sleepMs
  std::uint32_t tickCount = 0;  // advanced by sleepMs (18.2 a second)
  std::uint32_t tickStep = 0;   // added to tickCount after each ticks() call
  std::uint64_t defaultFreeDisk = 1ULL << 32;
  std::map<std::string, std::uint64_t> freeDiskByDir;  // key: dir as passed
  std::uint32_t memoryFree = 600000;
  std::uint32_t memoryLargestBlock = 500000;
  // What availableMemory answers beyond 32 bits; 0: memoryLargestBlock.
  std::uint64_t memoryAvailable = 0;
  int handlesFree = 100;
  std::map<std::string, std::string> environment;
  CountryInfo countryInfo;
  bool sharing = true;
  // A stop asked for (a signal number); 0 leaves the answer to the real
  // note of host/stop_signals.h.
  int stopSignal = 0;
  std::uint32_t sleptMs = 0;  // total waited through sleepMs
  // Program results: the handler sees the command line and answers; by
  // default every program "runs" and exits 0. Commands are recorded.
  std::function<ProgramResult(const std::string&)> programHandler;
  // runProgramWatched: when set, it gets the command line and the watch
  // (a test may hand both to a real host); else programHandler answers
  // and the watch is asked once afterwards.
  std::function<ProgramResult(const std::string&, const std::function<bool()>&)>
      watchedProgramHandler;
  std::vector<std::string> commandsRun;
  // Called before every openFile: lets a test act at a chosen point of a
  // run (another writer, a stop request, a slow disk).
  std::function<void(const std::string& path, OpenMode mode)> beforeOpen;

  // Called before every write with its number (counted as writesSeen), so
  // a test can stop a forked writer at an exact point of its work.
  std::function<void(std::uint64_t)> beforeWrite;
  // Called before every rename (replaceFile, moveFile, placeFile) and
  // every removal, so that a forked writer can be stopped between the
  // steps of a change that spans several files.
  std::function<void(const std::string& from, const std::string& to)> beforeRename;
  std::function<void(const std::string& path)> beforeRemove;

  // When not 0, every commit of a file answers this error, and
  // replaceFile answers `replaceError` and leaves both files as they are:
  // a disk that fails at the last step of a save.
  DosError commitError = 0;
  DosError replaceError = 0;
  // When not 0, every close of a file answers this error (the handle is
  // released all the same, as on Linux), and every read answers
  // `readError` with nothing read: a disk that cannot be read.
  DosError closeError = 0;
  DosError readError = 0;
  // When not 0, every truncate of a file answers this error and leaves
  // the file as it is.
  DosError truncateError = 0;

  // Locks that another process holds, by the path of the file as given
  // to openFile: a lock on any byte of such a file answers 33. A waiting
  // lock waits on the fake clock (as sleepMs does) until the other
  // process lets go, after the milliseconds given here (kHeldForEver:
  // never), and is then taken; a shorter wait answers 33 and leaves the
  // rest of the time.
  static constexpr std::uint32_t kHeldForEver = 0xFFFFFFFFu;
  std::map<std::string, std::uint32_t> locksHeldElsewhere;
  // The process facts; unset, the real ones. `liveProcesses`: the ids of
  // the processes that exist (any other does not).
  std::optional<std::uint32_t> ownProcessId;
  std::optional<std::set<std::uint32_t>> liveProcesses;
  std::optional<std::string> machine;

  // Makes the n-th write (1 = the next one) fail. 0 switches it off.
  void failWriteNumber(std::uint64_t n, bool failAllAfter = false);
  std::uint64_t writesSeen() const { return writeCount_; }

  // ---- Host ----
  [[nodiscard]] DosError openFile(const std::string& path, OpenMode mode,
                    std::unique_ptr<HostFile>& out) override;
  [[nodiscard]] DosError replaceFile(const std::string& from, const std::string& to) override;
  [[nodiscard]] DosError moveFile(const std::string& from, const std::string& to) override;
  [[nodiscard]] DosError placeFile(const std::string& from, const std::string& to) override;
  [[nodiscard]] DosError removeFile(const std::string& path) override;
  DateTime now() override { return clock; }
  std::uint32_t ticks() override;
  void sleepMs(std::uint32_t ms) override;
  std::uint64_t freeDiskBytes(const std::string& dir) override;
  std::uint32_t freeMemory() override { return memoryFree; }
  std::uint32_t largestFreeBlock() override { return memoryLargestBlock; }
  std::uint64_t availableMemory() override {
    return memoryAvailable != 0 ? memoryAvailable : memoryLargestBlock;
  }
  int freeFileHandles() override { return handlesFree; }
  std::optional<std::string> getEnv(const std::string& name) override;
  CountryInfo country() override { return countryInfo; }
  bool fileSharingLoaded() override { return sharing; }
  int stopRequested() override {
    return stopSignal != 0 ? stopSignal : LinuxHost::stopRequested();
  }
  std::uint32_t processId() override {
    return ownProcessId ? *ownProcessId : LinuxHost::processId();
  }
  bool processExists(std::uint32_t pid) override {
    return liveProcesses ? liveProcesses->count(pid) != 0 : LinuxHost::processExists(pid);
  }
  std::string machineName() override { return machine ? *machine : LinuxHost::machineName(); }
  ProgramResult runProgram(const std::string& commandLine) override;
  ProgramResult runProgramWatched(const std::string& commandLine,
                                  const std::function<bool()>& keepGoing) override;
  ProgramResult runShellCommand(const std::string& command) override;

  // Called by the wrapped files before each write: true = let it through.
  bool admitWrite();

 private:
  std::uint64_t writeCount_ = 0;
  std::uint64_t failAt_ = 0;
  bool failAllAfter_ = false;
  std::uint64_t tickMs_ = 0;        // total slept, for the tick count
  std::uint64_t ticksCounted_ = 0;  // ticks already added for tickMs_
};

}  // namespace vmr
