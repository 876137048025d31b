// LinuxHost: files, directories, file times and the machine facts.
// Program execution lives in linux_programs.cpp, the country record in
// linux_country.cpp. docs/HOST.md lists which DOS service each call serves.
#include "host/linux_host.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <time.h>
#include <utility>

#include "host/host_paths.h"
#include "host/stop_signals.h"

namespace vmr {

namespace {

// The DOS error for the errno of a failed open, read or write on `path`.
// A missing file in an existing directory is "file not found"; a missing
// directory on the way is "path not found", as DOS tells them apart.
DosError ErrorForPath(int err, const std::string& path) {
  if (err == ENOENT) {
    const std::string parent = host_paths::ParentOf(path);
    const bool dirExists = host_paths::IsDirectory(parent) ||
                           host_paths::IsDirectory(host_paths::MatchIgnoringCase(parent));
    return dirExists ? dos::kFileNotFound : dos::kPathNotFound;
  }
  return DosErrorFromErrno(err, dos::kAccessDenied);
}

bool HasLetter(const std::string& name) {
  for (const char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

// The transfers of a file, at a place (pread, pwrite) or, with
// kWhereItStands, where the file stands (read, write), repeated over
// partial transfers and interrupted calls.
constexpr std::uint64_t kWhereItStands = ~std::uint64_t{0};

// Reads until `buf` is full or the file ends.
DosError ReadAll(int fd, std::span<std::uint8_t> buf, std::size_t& got, std::uint64_t at) {
  while (got < buf.size()) {
    const ssize_t n =
        at == kWhereItStands
            ? ::read(fd, buf.data() + got, buf.size() - got)
            : ::pread(fd, buf.data() + got, buf.size() - got, static_cast<off_t>(at + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno, dos::kReadFault);
    }
    if (n == 0) break;  // end of file
    got += static_cast<std::size_t>(n);
  }
  return dos::kOk;
}

// Writes all of `data`, or fails.
DosError WriteAll(int fd, std::span<const std::uint8_t> data, std::uint64_t at) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n =
        at == kWhereItStands
            ? ::write(fd, data.data() + done, data.size() - done)
            : ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(at + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return DosErrorFromErrno(errno, dos::kWriteFault);
    }
    if (n == 0) return dos::kDiskFull;  // nothing more fits
    done += static_cast<std::size_t>(n);
  }
  return dos::kOk;
}

// The signal that ends one step of a waiting lock (F_OFD_SETLKW has no
// timeout of its own): a real-time signal nothing else uses, caught by a
// handler that does nothing and without SA_RESTART, so that the waiting
// fcntl returns with EINTR and the wait can look at its clock and at a
// stop request. Installed once, at the first wait.
int LockStepSignal() {
  static const int signal = [] {
    const int s = SIGRTMIN + 3;
    struct sigaction sa {};
    sa.sa_handler = +[](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    return ::sigaction(s, &sa, nullptr) == 0 ? s : 0;
  }();
  return signal;
}

// A timer that sends LockStepSignal to the calling thread every `stepMs`
// while it exists (a thread of its own: the toss's store threads wait for
// the base lock too). `armed` is false when the system gave none; the
// caller then looks again at short intervals instead.
class LockStepTimer {
 public:
  explicit LockStepTimer(long stepMs) {
    const int signal = LockStepSignal();
    if (signal == 0) return;
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, signal);
    if (::pthread_sigmask(SIG_UNBLOCK, &wake, &oldMask_) != 0) return;
    masked_ = true;
    struct sigevent ev {};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = signal;
    ev._sigev_un._tid = ::gettid();
    if (::timer_create(CLOCK_MONOTONIC, &ev, &timer_) != 0) return;
    made_ = true;
    struct itimerspec step {};
    step.it_value.tv_sec = stepMs / 1000;
    step.it_value.tv_nsec = (stepMs % 1000) * 1000000L;
    step.it_interval = step.it_value;
    armed = ::timer_settime(timer_, 0, &step, nullptr) == 0;
  }
  ~LockStepTimer() {
    if (made_) ::timer_delete(timer_);
    if (masked_) ::pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
  }
  LockStepTimer(const LockStepTimer&) = delete;
  LockStepTimer& operator=(const LockStepTimer&) = delete;

  bool armed = false;

 private:
  timer_t timer_{};
  bool made_ = false;
  bool masked_ = false;
  sigset_t oldMask_{};
};

std::int64_t MonotonicMs() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// One open POSIX descriptor. Locks are open file description locks: they
// belong to this open file, not to the process, so they conflict between
// two opens of the same file even within one process, and closing another
// descriptor of the file does not drop them (plain POSIX record locks have
// both faults).
class PosixFile : public HostFile {
 public:
  // A file just created is empty when opened.
  PosixFile(int fd, bool writable, std::uint64_t sizeWhenOpened = 0)
      : fd_(fd), writable_(writable), sizeWhenOpened_(sizeWhenOpened) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  DosError read(std::span<std::uint8_t> buf, std::size_t& got) override {
    got = 0;
    if (fd_ < 0) return dos::kInvalidHandle;
    return ReadAll(fd_, buf, got, kWhereItStands);
  }

  DosError write(std::span<const std::uint8_t> data) override {
    if (fd_ < 0) return dos::kInvalidHandle;
    if (!writable_) return dos::kAccessDenied;
    return WriteAll(fd_, data, kWhereItStands);
  }

  DosError readAt(std::uint64_t pos, std::span<std::uint8_t> buf, std::size_t& got) override {
    got = 0;
    if (fd_ < 0) return dos::kInvalidHandle;
    if (pos > static_cast<std::uint64_t>(INT64_MAX)) return dos::kSeekError;
    return ReadAll(fd_, buf, got, pos);
  }

  DosError writeAt(std::uint64_t pos, std::span<const std::uint8_t> data) override {
    if (fd_ < 0) return dos::kInvalidHandle;
    if (!writable_) return dos::kAccessDenied;
    if (pos > static_cast<std::uint64_t>(INT64_MAX)) return dos::kSeekError;
    return WriteAll(fd_, data, pos);
  }

  DosError sizeWhenOpened(std::uint64_t& out) override {
    out = sizeWhenOpened_;
    return fd_ < 0 ? dos::kInvalidHandle : dos::kOk;
  }

  DosError seek(std::uint64_t pos) override {
    if (fd_ < 0) return dos::kInvalidHandle;
    if (pos > static_cast<std::uint64_t>(INT64_MAX)) return dos::kSeekError;
    if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) < 0) return dos::kSeekError;
    return dos::kOk;
  }

  DosError position(std::uint64_t& pos) override {
    pos = 0;
    if (fd_ < 0) return dos::kInvalidHandle;
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) return dos::kSeekError;
    pos = static_cast<std::uint64_t>(at);
    return dos::kOk;
  }

  DosError size(std::uint64_t& out) override {
    out = 0;
    if (fd_ < 0) return dos::kInvalidHandle;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return DosErrorFromErrno(errno, dos::kReadFault);
    out = static_cast<std::uint64_t>(st.st_size);
    return dos::kOk;
  }

  DosError truncate(std::uint64_t length) override {
    if (fd_ < 0) return dos::kInvalidHandle;
    if (!writable_) return dos::kAccessDenied;
    if (length > static_cast<std::uint64_t>(INT64_MAX)) return dos::kDiskFull;
    int rc;
    do {
      rc = ::ftruncate(fd_, static_cast<off_t>(length));
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? dos::kOk : DosErrorFromErrno(errno, dos::kWriteFault);
  }

  DosError nameAs(const std::string& path) override {
    if (fd_ < 0) return dos::kInvalidHandle;
    if (!unnamed_) return dos::kInvalidFunction;
    const std::string target = host_paths::ToHostPath(path);
    if (target.empty() || target.back() == '/') return dos::kPathNotFound;
    // The file is linked in under its name, which fails on a taken name
    // as a rename that never replaces does; through /proc the call needs
    // no privilege.
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    const auto link = [&self](const std::string& name) {
      return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    bool linked = link(target);
    std::string named = target;
    if (!linked && errno == ENOENT) {
      // A directory written in another letter case than it has on disk
      // (SAMPLE\DIRAREA\ for sample/dirarea/): the name goes into the one
      // that is there, as a new file does.
      named = host_paths::PlaceForNew(target);
      linked = !named.empty() && named != target && link(named);
      if (!linked && (named.empty() || named == target)) errno = ENOENT;
    }
    if (linked) {
      unnamed_ = false;
      return dos::kOk;
    }
    if (errno == EEXIST) return dos::kFileExists;
    return ErrorForPath(errno, named.empty() ? target : named);
  }

  void markUnnamed() { unnamed_ = true; }

  DosError commit() override {
    if (fd_ < 0) return dos::kInvalidHandle;
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
      return DosErrorFromErrno(errno, dos::kWriteFault);
    }
    return dos::kOk;
  }

  DosError lockRegion(std::uint64_t offset, std::uint64_t length) override {
    // A file open for writing takes a write lock, which excludes every
    // other lock on the range. A read-only file can only take a read lock:
    // it still excludes writers' locks, as the DOS lock did.
    return setLock(writable_ ? F_WRLCK : F_RDLCK, offset, length);
  }

  DosError unlockRegion(std::uint64_t offset, std::uint64_t length) override {
    return setLock(F_UNLCK, offset, length);
  }

  DosError lockRegionWaiting(std::uint64_t offset, std::uint64_t length,
                             std::uint32_t waitMs) override {
    DosError err = lockRegion(offset, length);
    if (err != dos::kLockViolation || waitMs == 0) return err;
    const std::int64_t deadline = MonotonicMs() + waitMs;
    // The wait is spent in F_OFD_SETLKW, queued behind the holder, in
    // steps of at most a tenth of a second.
    constexpr long kStepMs = 100;
    LockStepTimer timer(kStepMs);
    while (StopSignalReceived() == 0 && MonotonicMs() < deadline) {
      if (!timer.armed) {
        // No timer to end a step: looks again every few milliseconds.
        ::usleep(5000);
        err = lockRegion(offset, length);
        if (err != dos::kLockViolation) return err;
        continue;
      }
      err = setLock(writable_ ? F_WRLCK : F_RDLCK, offset, length, F_OFD_SETLKW);
      if (err != dos::kLockViolation) return err;
    }
    return dos::kLockViolation;
  }

  DosError close() override {
    if (fd_ < 0) return dos::kInvalidHandle;
    const int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close reports an error, so
    // it is never retried; a failed flush shows as a write fault.
    if (::close(fd) != 0 && errno != EINTR) return DosErrorFromErrno(errno, dos::kWriteFault);
    return dos::kOk;
  }

 private:
  // `command` F_OFD_SETLK, or F_OFD_SETLKW for one step of a wait: an
  // interruption of that answers kLockViolation (still held).
  DosError setLock(short type, std::uint64_t offset, std::uint64_t length,
                   int command = F_OFD_SETLK) {
    if (fd_ < 0) return dos::kInvalidHandle;
    // Length 0 would mean "to the end of the file, however long" to POSIX;
    // DOS has no such lock.
    if (length == 0 || offset > static_cast<std::uint64_t>(INT64_MAX) ||
        length > static_cast<std::uint64_t>(INT64_MAX) - offset) {
      return dos::kInvalidFunction;
    }
    struct flock lk {};
    lk.l_type = type;
    lk.l_whence = SEEK_SET;
    lk.l_start = static_cast<off_t>(offset);
    lk.l_len = static_cast<off_t>(length);
    lk.l_pid = 0;  // required for open file description locks
    int rc;
    do {
      rc = ::fcntl(fd_, command, &lk);
    } while (rc != 0 && errno == EINTR && command == F_OFD_SETLK);
    if (rc == 0) return dos::kOk;
    switch (errno) {
      case EAGAIN:
      case EACCES:
      case EINTR:
      case EDEADLK:
        return dos::kLockViolation;
      case EBADF:
        return dos::kInvalidHandle;
      case EINVAL:
        return dos::kInvalidFunction;
      default:
        return dos::kLockViolation;
    }
  }

  int fd_;
  bool writable_;
  std::uint64_t sizeWhenOpened_;  // from the check of the open
  bool unnamed_ = false;          // made by createUnnamed, not yet named
};

DateTime FromTm(const std::tm& tm) {
  DateTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second stays in its minute
  t.dayOfWeek = tm.tm_wday;
  return t;
}

std::uint32_t DosTimeOf(std::time_t when) {
  std::tm tm{};
  if (::localtime_r(&when, &tm) == nullptr) return PackDosTime(DateTime{});
  return PackDosTime(FromTm(tm));
}

// A-Z only, whatever locale the program may have set: names are code
// page 437 bytes, not text of the terminal's character set.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// "*.MSG" areas are read in message-number order: 2.MSG before 10.MSG.
// Names without a number come after the numbered ones, by name.
bool IsMsgPattern(const std::string& pattern) {
  if (pattern.size() < 4) return false;
  std::string tail = pattern.substr(pattern.size() - 4);
  for (char& c : tail) c = UpperAscii(c);
  return tail == ".MSG";
}

// The digits before the first dot, without leading zeros; empty when the
// stem is not all digits.
std::string NumberOf(const std::string& name) {
  const std::size_t dot = name.find('.');
  const std::string stem = name.substr(0, dot);
  if (stem.empty()) return {};
  for (char c : stem) {
    if (c < '0' || c > '9') return {};
  }
  const std::size_t first = stem.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : stem.substr(first);
}

int CompareNames(const std::string& a, const std::string& b) {
  // Letter case is ignored first (the names were all upper case on DOS),
  // then the bytes decide, so the order never depends on the directory.
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(UpperAscii(a[i]));
    const auto cb = static_cast<unsigned char>(UpperAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b);
}

bool MsgOrder(const FileInfo& a, const FileInfo& b) {
  const std::string na = NumberOf(a.name);
  const std::string nb = NumberOf(b.name);
  if (na.empty() != nb.empty()) return nb.empty();  // numbered ones first
  if (!na.empty() && na != nb) {
    // Digit strings without leading zeros: the shorter is the smaller.
    if (na.size() != nb.size()) return na.size() < nb.size();
    return na < nb;
  }
  return CompareNames(a.name, b.name) < 0;
}

// The regular files of `dir` whose names match `pattern`, in the order
// findFiles promises. With `details` each is looked at with lstat (a link
// is never followed, whatever it points to) and carries its size and
// time; without, the directory entry's type tells a regular file, and
// only a file system that leaves the type out costs the lstat: a folder
// of many messages is listed without a call per file.
std::vector<FileInfo> ListRegularFiles(Host& host, const std::string& dir,
                                       const std::string& pattern, bool details) {
  std::vector<FileInfo> found;
  std::string d = host_paths::ToHostPath(dir);
  if (d.empty()) d = ".";
  DIR* dp = ::opendir(d.c_str());
  if (dp == nullptr) {
    const std::string real = host.resolveExisting(d);
    if (real.empty() || (dp = ::opendir(real.c_str())) == nullptr) return found;
  }
  const int dfd = ::dirfd(dp);
  while (const dirent* e = ::readdir(dp)) {
    const std::string name = e->d_name;
    if (name == "." || name == ".." || !WildcardMatch(pattern, name)) continue;
    if (!details && e->d_type != DT_UNKNOWN) {
      if (e->d_type == DT_REG) found.push_back({name, 0, 0});
      continue;
    }
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    found.push_back({name, static_cast<std::uint64_t>(st.st_size), DosTimeOf(st.st_mtime)});
  }
  ::closedir(dp);
  if (IsMsgPattern(pattern)) {
    std::sort(found.begin(), found.end(), MsgOrder);
  } else {
    std::sort(found.begin(), found.end(), [](const FileInfo& a, const FileInfo& b) {
      return CompareNames(a.name, b.name) < 0;
    });
  }
  return found;
}

std::uint32_t Clamp32(std::uint64_t v) {
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

// MemAvailable in bytes; falls back to the kernel's free page count on
// kernels without the field.
std::uint64_t AvailableMemory() {
  if (std::FILE* f = std::fopen("/proc/meminfo", "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr) {
      unsigned long long kb = 0;
      if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
        std::fclose(f);
        return static_cast<std::uint64_t>(kb) * 1024;
      }
    }
    std::fclose(f);
  }
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

}  // namespace

DosError DosErrorFromErrno(int err, DosError fallback) {
  switch (err) {
    case 0:
      return dos::kOk;
    case ENOENT:
      return dos::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dos::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY:
    case EBUSY:
    case ENOTEMPTY:
      return dos::kAccessDenied;
    case EBADF:
      return dos::kInvalidHandle;
    case ENOMEM:
      return dos::kNotEnoughMemory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return dos::kDiskFull;
    case EEXIST:
      return dos::kFileExists;
    case EAGAIN:
      return dos::kLockViolation;
    default:
      return fallback;
  }
}

// ---- files ----

std::string LinuxHost::resolveExisting(const std::string& path) {
  const std::string p = host_paths::ToHostPath(path);
  if (p.empty()) return {};
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    return (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) ? p : std::string();
  }
  return host_paths::MatchIgnoringCase(p);
}

DosError LinuxHost::createUnnamed(const std::string& dir, std::unique_ptr<HostFile>& out) {
  out.reset();
  // Naming goes through /proc; without it the file could never be named.
  static const bool procThere = ::access("/proc/self/fd", X_OK) == 0;
  if (!procThere) return dos::kInvalidFunction;
  std::string d = host_paths::ToHostPath(dir);
  if (d.empty()) d = ".";
  const auto make = [](const std::string& where) {
    int fd;
    do {
      fd = ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  int fd = make(d);
  if (fd < 0 && errno == ENOENT) {
    // A directory written in another letter case.
    const std::string found = resolveExisting(d);
    if (!found.empty()) fd = make(found);
  }
  if (fd < 0) {
    // File systems without such files answer one of these.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return dos::kInvalidFunction;
    return ErrorForPath(errno, d);
  }
  auto file = std::make_unique<PosixFile>(fd, true);
  file->markUnnamed();
  out = std::move(file);
  return dos::kOk;
}

DosError LinuxHost::openFile(const std::string& path, OpenMode mode,
                             std::unique_ptr<HostFile>& out) {
  out.reset();
  const std::string written = host_paths::ToHostPath(path);
  if (written.empty() || written.back() == '/') return dos::kPathNotFound;

  int flags = O_CLOEXEC | O_NOCTTY;
  bool writable = true;
  const bool creating = mode == OpenMode::Create || mode == OpenMode::CreateNew;
  // An existing file is most often named exactly: it is opened at once,
  // and only a name that is not there is looked for in another letter
  // case. A file to be created must find its other-case namesake first,
  // except a new name without letters ("0.$00"), which is the same in
  // every case: the exclusive create alone decides, and only a directory
  // written in another letter case sends it the long way.
  if (mode == OpenMode::CreateNew && !HasLetter(host_paths::LastComponent(written))) {
    int fd;
    do {
      fd = ::open(written.c_str(), O_CLOEXEC | O_NOCTTY | O_RDWR | O_CREAT | O_EXCL, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      out = std::make_unique<PosixFile>(fd, true);
      return dos::kOk;
    }
    if (errno == EEXIST) return dos::kFileExists;
    if (errno != ENOENT) return ErrorForPath(errno, written);
  }
  std::string target = creating ? resolveExisting(written) : written;
  switch (mode) {
    case OpenMode::Read:
      flags |= O_RDONLY;
      writable = false;
      break;
    case OpenMode::ReadWrite:
      flags |= O_RDWR;
      break;
    case OpenMode::Append:
      // O_APPEND keeps a log that two programs append to from losing lines.
      flags |= O_WRONLY | O_APPEND;
      break;
    case OpenMode::Create:
      // An existing file of another letter case is the same file to DOS:
      // it is truncated rather than joined by a second one.
      flags |= O_RDWR | O_CREAT | O_TRUNC;
      break;
    case OpenMode::CreateNew:
      if (!target.empty()) return dos::kFileExists;
      flags |= O_RDWR | O_CREAT | O_EXCL;
      break;
  }
  if (target.empty()) {
    if (!creating) return ErrorForPath(ENOENT, written);
    target = host_paths::PlaceForNew(written);
  }

  // O_NONBLOCK keeps a FIFO planted under a wanted name from hanging the
  // open; anything that is not a regular file is refused below. On a
  // regular file the flag changes nothing, so it stays.
  const auto openTarget = [&flags](const std::string& name) {
    int fd;
    do {
      fd = ::open(name.c_str(), flags | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  int fd = openTarget(target);
  if (fd < 0 && errno == ENOENT && !creating) {
    target = host_paths::MatchIgnoringCase(written);
    if (target.empty()) return ErrorForPath(ENOENT, written);
    fd = openTarget(target);
  }
  if (fd < 0) return ErrorForPath(errno, target);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool special = !S_ISDIR(st.st_mode);
    ::close(fd);
    // A FIFO or device under the name is no file at all to open, as when
    // the name was looked up first; a directory is refused.
    if (special && !creating) return ErrorForPath(ENOENT, written);
    return dos::kAccessDenied;
  }
  if (mode == OpenMode::Append) ::lseek(fd, 0, SEEK_END);
  out = std::make_unique<PosixFile>(fd, writable, static_cast<std::uint64_t>(st.st_size));
  return dos::kOk;
}

bool LinuxHost::fileExists(const std::string& path) {
  const std::string p = host_paths::ToHostPath(path);
  const std::string name = host_paths::LastComponent(p);
  if (name.find_first_of("*?") != std::string::npos) {
    return !findFiles(host_paths::ParentOf(p), name).empty();
  }
  const std::string found = resolveExisting(p);
  struct stat st {};
  return !found.empty() && ::stat(found.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool LinuxHost::directoryExists(const std::string& path) {
  const std::string found = resolveExisting(path);
  return !found.empty() && host_paths::IsDirectory(found);
}

DosError LinuxHost::removeFile(const std::string& path) {
  const std::string p = host_paths::ToHostPath(path);
  std::string target = p;
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) {
    target = host_paths::MatchIgnoringCase(p);
    if (target.empty()) return ErrorForPath(ENOENT, p);
  }
  if (::unlink(target.c_str()) != 0) return ErrorForPath(errno, target);
  return dos::kOk;
}

DosError LinuxHost::moveFile(const std::string& from, const std::string& to) {
  const std::string src = resolveExisting(from);
  if (src.empty()) return ErrorForPath(ENOENT, host_paths::ToHostPath(from));
  const std::string dst = host_paths::PlaceForNew(host_paths::ToHostPath(to));
  if (dst.empty() || dst.back() == '/') return dos::kPathNotFound;
  // DOS never renames over an existing file; neither does this (a file
  // may still be renamed to another letter case of its own name).
  const std::string existing = resolveExisting(dst);
  if (!existing.empty() && existing != src) return dos::kAccessDenied;
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) {
    return dos::kOk;
  }
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without RENAME_NOREPLACE; the check above stands in.
    if (::rename(src.c_str(), dst.c_str()) == 0) return dos::kOk;
    err = errno;
  }
  if (err == EEXIST) return dos::kAccessDenied;
  if (err != EXDEV) return ErrorForPath(err, err == ENOENT ? dst : src);
  return host_paths::CopyAcrossFileSystems(src, dst);
}

DosError LinuxHost::placeFile(const std::string& from, const std::string& to) {
  const std::string src = host_paths::ToHostPath(from);
  const std::string dst = host_paths::ToHostPath(to);
  if (dst.empty() || dst.back() == '/') return dos::kPathNotFound;
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) {
    return dos::kOk;
  }
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    // A file system without RENAME_NOREPLACE: a link fails on a taken
    // name as the rename would, and the old name goes afterwards.
    if (::link(src.c_str(), dst.c_str()) == 0) {
      ::unlink(src.c_str());
      return dos::kOk;
    }
    err = errno;
  }
  if (err == EEXIST) return dos::kFileExists;
  return ErrorForPath(err, err == ENOENT ? dst : src);
}

std::uint64_t LinuxHost::directoryStamp(const std::string& dir) {
  std::string d = host_paths::ToHostPath(dir);
  if (d.empty()) d = ".";
  struct stat st {};
  if (::stat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  // The change time moves with every entry added, removed or renamed;
  // the inode number tells a directory made anew under the same name.
  return (static_cast<std::uint64_t>(st.st_ctim.tv_sec) * 1000000000u +
          static_cast<std::uint64_t>(st.st_ctim.tv_nsec)) ^
         (static_cast<std::uint64_t>(st.st_ino) << 40);
}

DosError LinuxHost::replaceFile(const std::string& from, const std::string& to) {
  const std::string src = resolveExisting(from);
  if (src.empty()) return ErrorForPath(ENOENT, host_paths::ToHostPath(from));
  const std::string written = host_paths::ToHostPath(to);
  if (written.empty() || written.back() == '/') return dos::kPathNotFound;
  // The file the readers know, whatever its letter case, is the one
  // replaced; otherwise a second name would stand beside it.
  std::string dst = resolveExisting(written);
  if (dst.empty()) dst = host_paths::PlaceForNew(written);
  if (::rename(src.c_str(), dst.c_str()) != 0) {
    // Across file systems there is no single step: refused, `to` stays.
    const int err = errno;
    return err == EXDEV ? dos::kAccessDenied : ErrorForPath(err, err == ENOENT ? dst : src);
  }
  // The new name is durable only once the directory itself is on disk.
  const std::string dir = host_paths::ParentOf(dst);
  int dfd;
  do {
    dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (dfd < 0 && errno == EINTR);
  if (dfd < 0) return DosErrorFromErrno(errno, dos::kWriteFault);
  const bool synced = ::fsync(dfd) == 0 || errno == EINVAL || errno == EROFS;
  const int syncErr = errno;
  ::close(dfd);
  return synced ? dos::kOk : DosErrorFromErrno(syncErr, dos::kWriteFault);
}

bool LinuxHost::sameDirectory(const std::string& a, const std::string& b) {
  const auto existing = [this](const std::string& path) {
    const std::string p = host_paths::ToHostPath(path);
    return p.empty() ? std::string(".") : resolveExisting(p);
  };
  const std::string ra = existing(a);
  const std::string rb = existing(b);
  struct stat sa {};
  struct stat sb {};
  if (!ra.empty() && !rb.empty() && ::stat(ra.c_str(), &sa) == 0 &&
      ::stat(rb.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) && S_ISDIR(sb.st_mode)) {
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  return host_paths::PlainDirText(a) == host_paths::PlainDirText(b);
}

DosError LinuxHost::makeDirectory(const std::string& path) {
  std::string p = host_paths::ToHostPath(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return dos::kPathNotFound;
  p = host_paths::PlaceForNew(p);
  if (::mkdir(p.c_str(), 0777) != 0) {
    if (errno == EEXIST) return dos::kAccessDenied;  // as DOS answers
    return ErrorForPath(errno, p);
  }
  return dos::kOk;
}

std::vector<DirectoryEntry> LinuxHost::listDirectory(const std::string& dir) {
  std::vector<DirectoryEntry> found;
  std::string d = host_paths::ToHostPath(dir);
  if (d.empty()) d = ".";
  DIR* dp = ::opendir(d.c_str());
  if (dp == nullptr) return found;
  const int dfd = ::dirfd(dp);
  while (const dirent* e = ::readdir(dp)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    DirectoryEntry entry;
    entry.name = name;
    struct stat st {};
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISREG(st.st_mode)) {
        entry.kind = DirectoryEntry::Kind::kFile;
        entry.size = static_cast<std::uint64_t>(st.st_size);
      } else if (S_ISDIR(st.st_mode)) {
        entry.kind = DirectoryEntry::Kind::kDirectory;
      }
    }
    found.push_back(std::move(entry));
  }
  ::closedir(dp);
  std::sort(found.begin(), found.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  return found;
}

DosError LinuxHost::removeEntry(const std::string& path) {
  const std::string p = host_paths::ToHostPath(path);
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return ErrorForPath(errno, p);
  if (S_ISDIR(st.st_mode) ? ::rmdir(p.c_str()) != 0 : ::unlink(p.c_str()) != 0) {
    return ErrorForPath(errno, p);
  }
  return dos::kOk;
}

std::vector<FileInfo> LinuxHost::findFiles(const std::string& dir, const std::string& pattern) {
  return ListRegularFiles(*this, dir, pattern, true);
}

std::vector<std::string> LinuxHost::findFileNames(const std::string& dir,
                                                  const std::string& pattern) {
  std::vector<std::string> names;
  for (FileInfo& info : ListRegularFiles(*this, dir, pattern, false)) {
    names.push_back(std::move(info.name));
  }
  return names;
}

DosError LinuxHost::getFileTime(const std::string& path, std::uint32_t& dosTime) {
  dosTime = 0;
  const std::string p = resolveExisting(path);
  if (p.empty()) return ErrorForPath(ENOENT, host_paths::ToHostPath(path));
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return ErrorForPath(errno, p);
  dosTime = DosTimeOf(st.st_mtime);
  return dos::kOk;
}

DosError LinuxHost::setFileTime(const std::string& path, std::uint32_t dosTime) {
  const std::string p = resolveExisting(path);
  if (p.empty()) return ErrorForPath(ENOENT, host_paths::ToHostPath(path));
  const DateTime t = UnpackDosTime(dosTime);
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;  // local time, whichever offset was in force then
  const std::time_t when = std::mktime(&tm);
  if (when == static_cast<std::time_t>(-1)) return dos::kInvalidFunction;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays as it is
  times[1].tv_sec = when;
  times[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) return ErrorForPath(errno, p);
  return dos::kOk;
}

std::string LinuxHost::currentDirectory() {
  std::string buf(PATH_MAX, '\0');
  if (::getcwd(buf.data(), buf.size()) == nullptr) return {};
  buf.resize(std::strlen(buf.c_str()));
  if (buf.empty() || buf.back() != '/') buf.push_back('/');
  return buf;
}

// ---- the machine ----

DateTime LinuxHost::now() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  const std::time_t secs = ts.tv_sec;
  ::localtime_r(&secs, &tm);
  DateTime t = FromTm(tm);
  t.hundredths = static_cast<int>(ts.tv_nsec / 10'000'000);
  return t;
}

std::uint32_t LinuxHost::ticks() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // 18.2 ticks a second = 91 ticks every 5 seconds; computed in
  // microseconds so the product stays far inside 64 bits.
  const std::uint64_t us = static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u +
                           static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
  return static_cast<std::uint32_t>(us * 91u / 5'000'000u);
}

void LinuxHost::sleepMs(std::uint32_t ms) {
  struct timespec want {};
  want.tv_sec = static_cast<time_t>(ms / 1000);
  want.tv_nsec = static_cast<long>(ms % 1000) * 1'000'000L;
  struct timespec left {};
  while (::nanosleep(&want, &left) != 0 && errno == EINTR) want = left;
}

std::uint64_t LinuxHost::freeDiskBytes(const std::string& dir) {
  std::string d = host_paths::ToHostPath(dir);
  if (d.empty()) d = ".";
  // A directory that is yet to be made lives on its nearest existing parent.
  for (int depth = 0; depth < 256; ++depth) {
    const std::string real = resolveExisting(d);
    struct statvfs vfs {};
    if (!real.empty() && ::statvfs(real.c_str(), &vfs) == 0) {
      return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
    }
    const std::string parent = host_paths::ParentOf(d);
    if (parent == d) break;
    d = parent;
  }
  return 0;
}

namespace {
// The memory tests run before every stored key and message; reading
// /proc/meminfo each time would cost more than the work they guard. A
// reading is kept for a quarter of a second, far shorter than any change
// that matters to a run.
// The toss's store threads ask too, hence the atomics: two threads that
// both find the reading old both read it, which does no harm.
std::uint32_t CachedAvailableMemory() {
  static std::atomic<std::uint32_t> value{0};
  static std::atomic<std::int64_t> readAtNs{-1};
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  const std::int64_t nowNs = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  const std::int64_t readAt = readAtNs.load(std::memory_order_acquire);
  if (readAt < 0 || nowNs - readAt > 250000000) {
    value.store(Clamp32(AvailableMemory()), std::memory_order_relaxed);
    readAtNs.store(nowNs, std::memory_order_release);
  }
  return value.load(std::memory_order_relaxed);
}
}  // namespace

std::uint32_t LinuxHost::freeMemory() { return CachedAvailableMemory(); }

std::uint32_t LinuxHost::largestFreeBlock() { return CachedAvailableMemory(); }

std::uint64_t LinuxHost::availableMemory() { return AvailableMemory(); }

int LinuxHost::freeFileHandles() {
  struct rlimit rl {};
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return 0;
  const std::uint64_t limit = rl.rlim_cur == RLIM_INFINITY ? static_cast<std::uint64_t>(INT_MAX)
                                                           : static_cast<std::uint64_t>(rl.rlim_cur);
  long inUse = 0;
  if (DIR* dp = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(dp)) {
      if (e->d_name[0] != '.') ++inUse;
    }
    ::closedir(dp);
    --inUse;  // the descriptor that read the directory
  }
  const std::int64_t free = static_cast<std::int64_t>(std::min<std::uint64_t>(limit, INT_MAX)) - inUse;
  return free < 0 ? 0 : static_cast<int>(free);
}

std::optional<std::string> LinuxHost::getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

int LinuxHost::stopRequested() { return StopSignalReceived(); }

std::uint32_t LinuxHost::processId() { return static_cast<std::uint32_t>(::getpid()); }

bool LinuxHost::processExists(std::uint32_t pid) {
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  // kill with no signal asks only whether the process is there; EPERM
  // means it is, and belongs to another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string LinuxHost::machineName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

bool LinuxHost::fileSharingLoaded() {
  // POSIX record locks are always there; VELMOR_NOSHARE lets a sysop who
  // runs a single node on a local disk turn network mode off.
  const char* v = std::getenv("VELMOR_NOSHARE");
  return v == nullptr || v[0] == '\0' || std::strcmp(v, "0") == 0;
}

}  // namespace vmr
