// The real host: POSIX files, OFD record locks, /proc/meminfo, the
// monotonic clock, fork/exec. See docs/HOST.md for the mapping of each DOS
// service.
#pragma once

#include "host/host.h"

namespace vmr {

// The DOS error for an errno value; `fallback` for those DOS has no word
// for (an I/O error reads as kReadFault or kWriteFault by the caller's
// choice).
[[nodiscard]] DosError DosErrorFromErrno(int err, DosError fallback);

// The country record from a C library date format (nl_langinfo D_FMT) and
// time format (T_FMT): the order of day, month and year gives the date
// format, the first character between two fields the separator. The C and
// POSIX locales ("%m/%d/%y", "%H:%M:%S") give format 0, '/' and ':'.
CountryInfo CountryFromLocaleFormats(const std::string& dateFormat,
                                     const std::string& timeFormat);

// Notes on the mapping:
// - Paths may use a backslash as separator; it is read as '/'. Directories may be
//   passed with or without a trailing '/'.
// - Create on a name that exists in another letter case truncates that
//   file rather than making a second one; CreateNew fails on it. A new
//   file (or directory, or a move's target) keeps its name as written but
//   goes into the directory found in another letter case when its
//   directory does not exist as written.
// - Append opens with O_APPEND: every write lands at the end of the file.
// - fileExists takes DOS wildcards in the last component (then through
//   findFiles, so links are not taken); an exact name may be a link to a
//   regular file.
// - moveFile never replaces an existing file (kAccessDenied, as DOS);
//   replaceFile does, with rename(2), and fsyncs the directory after it.
// - findFiles sorts ignoring letter case first, then by bytes.
// - currentDirectory ends with '/'.
// - fileSharingLoaded is true unless VELMOR_NOSHARE is set to a value
//   other than "" and "0".
// - country() reads LC_TIME of the environment (LC_ALL, LC_TIME, LANG)
//   without changing the program's own locale.
// - runProgram: the child's standard input is /dev/null, its output goes
//   to ours. A program that is found but cannot run (no execute
//   permission, not a program and no "#!" line) gives kAccessDenied;
//   a child killed by signal s gives exitCode 128 + s.
// - stopRequested answers the note of host/stop_signals.h; it stays 0
//   unless the program called CatchStopSignals.
// - runShellCommand keeps our standard input: operator commands may be
//   interactive.
class LinuxHost : public Host {
 public:
  [[nodiscard]] DosError openFile(const std::string& path, OpenMode mode,
                    std::unique_ptr<HostFile>& out) override;
  std::string resolveExisting(const std::string& path) override;
  bool fileExists(const std::string& path) override;
  bool directoryExists(const std::string& path) override;
  [[nodiscard]] DosError removeFile(const std::string& path) override;
  [[nodiscard]] DosError moveFile(const std::string& from, const std::string& to) override;
  [[nodiscard]] DosError placeFile(const std::string& from, const std::string& to) override;
  std::uint64_t directoryStamp(const std::string& dir) override;
  [[nodiscard]] DosError replaceFile(const std::string& from, const std::string& to) override;
  bool sameDirectory(const std::string& a, const std::string& b) override;
  [[nodiscard]] DosError makeDirectory(const std::string& path) override;
  std::vector<FileInfo> findFiles(const std::string& dir,
                                  const std::string& pattern) override;
  std::vector<std::string> findFileNames(const std::string& dir,
                                         const std::string& pattern) override;
  std::vector<DirectoryEntry> listDirectory(const std::string& dir) override;
  [[nodiscard]] DosError removeEntry(const std::string& path) override;
  [[nodiscard]] DosError getFileTime(const std::string& path, std::uint32_t& dosTime) override;
  [[nodiscard]] DosError setFileTime(const std::string& path, std::uint32_t dosTime) override;
  std::string currentDirectory() override;

  DateTime now() override;
  std::uint32_t ticks() override;
  void sleepMs(std::uint32_t ms) override;
  std::uint64_t freeDiskBytes(const std::string& dir) override;
  std::uint32_t freeMemory() override;
  std::uint32_t largestFreeBlock() override;
  std::uint64_t availableMemory() override;
  int freeFileHandles() override;
  std::optional<std::string> getEnv(const std::string& name) override;
  CountryInfo country() override;
  bool fileSharingLoaded() override;
  int stopRequested() override;
  std::uint32_t processId() override;
  bool processExists(std::uint32_t pid) override;
  std::string machineName() override;
  bool filesFromThreads() override { return true; }
  [[nodiscard]] DosError createUnnamed(const std::string& dir,
                                       std::unique_ptr<HostFile>& out) override;

  ProgramResult runProgram(const std::string& commandLine) override;
  ProgramResult runProgramWatched(const std::string& commandLine,
                                  const std::function<bool()>& keepGoing) override;
  ProgramResult runShellCommand(const std::string& command) override;
};

}  // namespace vmr
