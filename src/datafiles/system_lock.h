// SystemLock: one program at a time works on a system's files.
//
// A processor run changes the files of its system (its data folder,
// $VELMOR, and the directories VELMOR.CFG names) from its start to its
// end: it mends and bundles the outbound packets, writes the log, the dupe
// and link databases, the area totals. Two runs at once mend and bundle
// each other's half-written packets and mix their log lines, so every run
// holds this lock from before its log is opened to its end. The setup
// program and the tools take it while they write the data files that the
// processor reads (NODE.VMR, AREAS.VMR and the files beside them), so that
// a run never reads a pair half-replaced and a save never lands under a
// run. Several nodes that share one message base each have a data folder
// of their own and do not keep each other out: the base has its own lock.
//
// The lock is an exclusive record lock on the first byte of VELMOR.LCK
// in the data folder (HostFile::lockRegion: an open file description
// lock on Linux). The system lets go of it when its holder ends however
// it ends, a killed run included, so there is never a stale lock to clean
// up by hand. A waiting program is queued for it in the system
// (HostFile::lockRegionWaiting) and gets it the moment the holder ends.
//
// The file is never removed (a program that opened it just before the
// removal would lock a file nobody else sees). Order of writes: it is
// created when missing (create-new), locked, cut to length 0 and given
// the holder's process id, machine name and program name, each as a line
// of text, for the messages of a program that finds the lock taken. A killed holder
// leaves these lines; they name a process that is gone and mean nothing
// once the lock is free.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/host.h"

namespace vmr {

inline constexpr char kSystemLockFile[] = "VELMOR.LCK";

class SystemLock {
 public:
  enum class Take {
    kTaken,   // the lock is ours now
    kBusy,    // another program holds it (after the wait, when waiting)
    kFailed,  // VELMOR.LCK could not be made or opened (lastError tells)
  };

  // The lock of the data folder `dir` ('\' read as '/'; "" is the current
  // directory), taken by `program` (velmor, vmrsetup, vmrconv). Nothing is
  // taken yet. The host must outlive the lock.
  SystemLock(Host& host, const std::string& dir, std::string program = "velmor");
  ~SystemLock();  // lets go of a held lock
  SystemLock(const SystemLock&) = delete;
  SystemLock& operator=(const SystemLock&) = delete;

  // One attempt, not waiting.
  Take tryTake();
  // Waits up to `waitMs` for another holder to end (0: one attempt).
  Take take(std::uint32_t waitMs);
  void release();

  bool held() const { return held_; }
  std::string path() const { return path_; }
  DosError lastError() const { return lastError_; }
  // "velmor, process 1234 on node1" from the lines the holder wrote (read
  // now); "another program" when the file names no process.
  std::string holderText();

 private:
  Take open();
  Take lockOpened(std::uint32_t waitMs);

  Host& host_;
  std::string path_;
  std::string program_;
  std::unique_ptr<HostFile> file_;
  bool held_ = false;
  DosError lastError_ = dos::kOk;
};

// The message of a setup program or tool that would write the data files
// while a run holds the lock: "A Velmor run is working on this system
// (velmor, process 1234 on node1, VELMOR.LCK); " + `what`.
std::string SystemBusyText(SystemLock& lock, const std::string& what);

}  // namespace vmr
