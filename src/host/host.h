// The one seam between Velmor and the operating system.
//
// Everything Velmor needs of DOS (files, locks, directory search, file
// times, free disk space, memory, file handles, the clock, the environment,
// running a program) goes through Host. LinuxHost serves it with POSIX;
// FakeHost lets a test set the clock, the free space, the memory and the
// handles, the environment and program results, and make the n-th file
// write fail.
//
// Results are DOS error numbers (DosError): 0 is success, 2 file not found,
// 3 path not found, 4 too many open files, 5 access denied, 6 invalid
// handle, 8 not enough memory, 29 write fault, 30 read fault, 33 lock
// violation, 39 disk full. Callers turn them into their own status codes.
//
// This header includes nothing of the project.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vmr {

using DosError = std::uint16_t;

// Every call that answers a status is [[nodiscard]]. A caller that has
// nothing to do with a status (a close after reading, a clean-up after
// an earlier failure that is already being reported) says so with this,
// so that an accidental drop does not compile. Statuses of both kinds
// (DosError and the processor's ErrorCode) are 16-bit words.
constexpr void IgnoreStatus(std::uint16_t) {}

namespace dos {
inline constexpr DosError kOk = 0;
inline constexpr DosError kInvalidFunction = 1;
inline constexpr DosError kFileNotFound = 2;
inline constexpr DosError kPathNotFound = 3;
inline constexpr DosError kTooManyOpenFiles = 4;
inline constexpr DosError kAccessDenied = 5;
inline constexpr DosError kInvalidHandle = 6;
inline constexpr DosError kNotEnoughMemory = 8;
inline constexpr DosError kSeekError = 25;
inline constexpr DosError kWriteFault = 29;
inline constexpr DosError kReadFault = 30;
inline constexpr DosError kLockViolation = 33;
inline constexpr DosError kDiskFull = 39;
inline constexpr DosError kFileExists = 80;
inline constexpr DosError kBatchWithoutShell = 120;
}  // namespace dos

// Local date and time with hundredths of a second.
struct DateTime {
  int year = 1980;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;
  int dayOfWeek = 2;  // 0 = Sunday; 1 Jan 1980 was a Tuesday
};

// The three fields of the DOS country record that Velmor uses.
struct CountryInfo {
  int dateFormat = 0;       // 0 = month-day-year, 1 = day-month-year, 2 = year-month-day
  char dateSeparator = '-';
  char timeSeparator = ':';
};

enum class OpenMode {
  Read,         // existing file, read only
  ReadWrite,    // existing file, read and write
  Create,       // create or truncate, read and write
  CreateNew,    // create, fail with kFileExists when it exists
  Append,       // existing file, positioned at its end, write only
};

// An open file. Positions and sizes are 64-bit here; the formats above
// the host keep their own limits.
class HostFile {
 public:
  virtual ~HostFile() = default;
  // Reads up to buf.size() bytes; `got` tells how many. End of file is not
  // an error (got < size).
  [[nodiscard]] virtual DosError read(std::span<std::uint8_t> buf, std::size_t& got) = 0;
  // Writes all bytes or fails (a short write is kDiskFull).
  [[nodiscard]] virtual DosError write(std::span<const std::uint8_t> data) = 0;
  [[nodiscard]] virtual DosError seek(std::uint64_t pos) = 0;
  [[nodiscard]] virtual DosError position(std::uint64_t& pos) = 0;
  // A read or a write at `pos`, in one step where the system has one (a
  // record file written in place costs one call per record instead of a
  // seek and a write). Where the file stands afterwards is not defined:
  // seek before the next plain read or write. Not for files opened to
  // append.
  [[nodiscard]] virtual DosError readAt(std::uint64_t pos, std::span<std::uint8_t> buf,
                                        std::size_t& got) {
    got = 0;
    const DosError err = seek(pos);
    return err != dos::kOk ? err : read(buf, got);
  }
  [[nodiscard]] virtual DosError writeAt(std::uint64_t pos, std::span<const std::uint8_t> data) {
    const DosError err = seek(pos);
    return err != dos::kOk ? err : write(data);
  }
  [[nodiscard]] virtual DosError size(std::uint64_t& out) = 0;
  [[nodiscard]] virtual DosError truncate(std::uint64_t length) = 0;
  // Makes the data and the directory entry durable (DOS: duplicate and
  // close the handle; here fsync).
  [[nodiscard]] virtual DosError commit() = 0;
  // A record lock on a byte range, not waiting. kLockViolation when another
  // process holds an overlapping lock.
  [[nodiscard]] virtual DosError lockRegion(std::uint64_t offset, std::uint64_t length) = 0;
  [[nodiscard]] virtual DosError unlockRegion(std::uint64_t offset, std::uint64_t length) = 0;
  // lockRegion, waiting up to `waitMs` for another process to let go: the
  // wait is spent queued for the lock in the system, so a holder that
  // lets go for a moment only (a writer between two appends) hands it on
  // rather than taking it straight back past a caller that looks again
  // later. kLockViolation when it is still held after the wait, or when
  // a stop was asked for (host/stop_signals.h) meanwhile. By default one
  // attempt, not waiting.
  [[nodiscard]] virtual DosError lockRegionWaiting(std::uint64_t offset, std::uint64_t length,
                                                   std::uint32_t /*waitMs*/) {
    return lockRegion(offset, length);
  }
  [[nodiscard]] virtual DosError close() = 0;

  // The size the file had when it was opened, known without asking the
  // system again: a reader that wants the whole file asks for exactly
  // this much and is spared the read that finds the end. A file that grew
  // since is read as it was then. By default the size now.
  [[nodiscard]] virtual DosError sizeWhenOpened(std::uint64_t& out) { return size(out); }

  // Gives a file made by Host::createUnnamed its name `path` (taken
  // exactly as written), never in the place of another file: kFileExists
  // when the name is taken, and the file may be offered another name.
  // kInvalidFunction for a file that has a name already.
  [[nodiscard]] virtual DosError nameAs(const std::string& /*path*/) {
    return dos::kInvalidFunction;
  }
};

struct FileInfo {
  std::string name;        // name as on disk, without directory
  std::uint64_t size = 0;
  std::uint32_t dosTime = 0;  // packed DOS date (high word) and time (low word)
};

struct ProgramResult {
  DosError startError = 0;  // 0 when the program was started
  int exitCode = 0;         // low byte of the program's exit status
  bool signalled = false;   // ended by a signal (counts as failed)
  bool stopped = false;     // ended by the caller's watch (runProgramWatched)
};

// One entry of a directory as it is, links not followed.
struct DirectoryEntry {
  enum class Kind { kFile, kDirectory, kOther };  // kOther: a link, FIFO, device, socket
  std::string name;
  Kind kind = Kind::kOther;
  std::uint64_t size = 0;  // of a regular file
};

class Host {
 public:
  virtual ~Host() = default;

  // ---- files ----
  // Opens `path`. For modes that open an existing file the exact name is
  // tried first, then a case-insensitive match in its directory.
  [[nodiscard]] virtual DosError openFile(const std::string& path, OpenMode mode,
                            std::unique_ptr<HostFile>& out) = 0;
  // The name on disk of an existing regular file or directory: exact name
  // first, then a case-insensitive match of the last component. Empty when
  // nothing matches.
  virtual std::string resolveExisting(const std::string& path) = 0;
  virtual bool fileExists(const std::string& path) = 0;  // regular file
  virtual bool directoryExists(const std::string& path) = 0;
  [[nodiscard]] virtual DosError removeFile(const std::string& path) = 0;
  // Rename; across file systems: copy, keep the time, delete the source.
  [[nodiscard]] virtual DosError moveFile(const std::string& from, const std::string& to) = 0;
  // Moves `from` to `to`, both named exactly as they are on disk, in one
  // step that never replaces a file: kFileExists when `to` exists in that
  // very letter case. Other letter cases of `to` are not looked for; this
  // is for a writer that has read the directory's names itself and creates
  // files by the thousand (a *.MSG folder), where moveFile's lookups would
  // cost more than the move.
  [[nodiscard]] virtual DosError placeFile(const std::string& from, const std::string& to) = 0;
  // A value that changes whenever a name in the directory is added,
  // removed or renamed (0 when the directory cannot be examined). Changes
  // that follow each other within the file system's clock step may give
  // the same value.
  virtual std::uint64_t directoryStamp(const std::string& dir) = 0;
  // Puts the file `from` in the place of `to` in one step, for a file that
  // is rewritten whole: a reader, or the next run after the machine died,
  // finds either the old `to` or all of `from`, never a mix. Both must be
  // in one directory; `from` should be committed first. An existing `to`
  // (in any letter case) is replaced; the directory entry is committed
  // before the answer.
  [[nodiscard]] virtual DosError replaceFile(const std::string& from, const std::string& to) = 0;
  // True when both paths name the same existing directory however they
  // are written (letter case, "./", a link, with or without the
  // separator; "" is the current directory). Paths that do not both exist
  // are compared as texts, ignoring the letter case of A-Z and "." steps.
  virtual bool sameDirectory(const std::string& a, const std::string& b) = 0;
  [[nodiscard]] virtual DosError makeDirectory(const std::string& path) = 0;
  // Regular files of `dir` whose names match the DOS wildcard `pattern`
  // (* and ?, case-insensitive). Symbolic links, FIFOs and devices are never
  // returned. Sorted by name ascending; for "*.MSG" numerically.
  virtual std::vector<FileInfo> findFiles(const std::string& dir,
                                          const std::string& pattern) = 0;
  // The names findFiles gives, in its order, for a caller that needs no
  // size or time: the system may then tell a regular file without asking
  // about each one. By default the names of findFiles.
  virtual std::vector<std::string> findFileNames(const std::string& dir,
                                                 const std::string& pattern);
  // Every entry of `dir` but "." and "..", whatever its kind, as lstat
  // sees it (a symbolic link is an entry of kind kOther and is never
  // followed). Sorted by name. For a folder the program made itself and
  // must clear of anything a program it ran left there.
  // By default nothing (a host without folders of its own).
  virtual std::vector<DirectoryEntry> listDirectory(const std::string& /*dir*/) { return {}; }
  // Removes the entry `path` exactly as named: a file, link, FIFO or
  // device is unlinked (a link, not what it points to), a directory only
  // when it is empty.
  [[nodiscard]] virtual DosError removeEntry(const std::string& /*path*/) {
    return dos::kInvalidFunction;
  }
  [[nodiscard]] virtual DosError getFileTime(const std::string& path, std::uint32_t& dosTime) = 0;
  [[nodiscard]] virtual DosError setFileTime(const std::string& path, std::uint32_t dosTime) = 0;
  virtual std::string currentDirectory() = 0;

  // ---- the machine ----
  virtual DateTime now() = 0;
  // BIOS timer ticks, 18.2 a second, from an arbitrary origin.
  virtual std::uint32_t ticks() = 0;
  virtual void sleepMs(std::uint32_t ms) = 0;
  // Free bytes on the file system holding `dir` (0 when unknown).
  virtual std::uint64_t freeDiskBytes(const std::string& dir) = 0;
  // Free memory and the largest free block, kept within 32 bits.
  virtual std::uint32_t freeMemory() = 0;
  virtual std::uint32_t largestFreeBlock() = 0;
  // The memory available to the program as it is, for the screen (the two
  // above keep to 32 bits as DOS did). By default the largest free block.
  virtual std::uint64_t availableMemory() { return largestFreeBlock(); }
  virtual int freeFileHandles() = 0;
  virtual std::optional<std::string> getEnv(const std::string& name) = 0;
  virtual CountryInfo country() = 0;
  // The DOS file-sharing test: true when record locking is available.
  virtual bool fileSharingLoaded() = 0;
  // The signal that asked the run to stop (SIGINT, SIGTERM, SIGHUP), 0
  // while none has. The run's loops ask between messages and files and
  // end the run through its closing steps (host/stop_signals.h).
  virtual int stopRequested() = 0;
  // This process's id, and whether a process of that id exists on this
  // machine (one of another user counts): the test that tells a busy flag
  // whose program died from one still held. A host that cannot tell
  // answers 0 and "exists", which keeps every flag.
  virtual std::uint32_t processId() { return 0; }
  virtual bool processExists(std::uint32_t /*pid*/) { return true; }
  // The machine's name (empty when unknown), written beside the process id.
  virtual std::string machineName() { return ""; }
  // Whether the file services (open, read, write, place, find, the free
  // memory) may be called from more than one thread at once, each thread
  // on files of its own. The toss then writes *.MSG files of different
  // folders side by side. A host of tests that counts or fails calls
  // keeps the default and sees them one after another.
  virtual bool filesFromThreads() { return false; }
  // A new, empty file in the directory `dir` that has no name until
  // HostFile::nameAs gives it one: a run killed or a disk filled before
  // that leaves nothing behind. kInvalidFunction where the system or its
  // file system has no such files; the writer then writes under a
  // temporary name and renames.
  [[nodiscard]] virtual DosError createUnnamed(const std::string& /*dir*/,
                                               std::unique_ptr<HostFile>& out) {
    out.reset();
    return dos::kInvalidFunction;
  }

  // ---- programs ----
  // Runs a command line without a shell: split at blanks into the program
  // and its arguments, no glob expansion. A program name with '/' is used
  // as given, otherwise PATH is searched.
  virtual ProgramResult runProgram(const std::string& commandLine) = 0;
  // runProgram, asking `keepGoing` about every tenth of a second while the
  // program runs and once when it has ended; when it answers false the
  // program is killed (SIGKILL) and the result says `stopped`. For an
  // archiver whose output must stay within a bound. By default the
  // program runs to its end and is asked about once, afterwards.
  virtual ProgramResult runProgramWatched(const std::string& commandLine,
                                          const std::function<bool()>& keepGoing) {
    ProgramResult result = runProgram(commandLine);
    if (!keepGoing()) result.stopped = true;
    return result;
  }
  // Runs an operator's command through /bin/sh -c (the setup program's user
  // keys; never for text that arrives from outside).
  virtual ProgramResult runShellCommand(const std::string& command) = 0;
};

// Packs a local date and time the way DOS stores file times: date in the
// high word (year-1980, month, day), time in the low word (hour, minute,
// seconds/2).
std::uint32_t PackDosTime(const DateTime& t);
DateTime UnpackDosTime(std::uint32_t packed);

// True when `name` matches the DOS wildcard `pattern` (* and ?), ignoring
// the letter case of A-Z.
bool WildcardMatch(const std::string& pattern, const std::string& name);

}  // namespace vmr
