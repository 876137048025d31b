// Preloaded into a real velmor by the crash tests: the process is killed
// (SIGKILL, no handler runs, nothing is flushed) just before its n-th
// call that changes a file (write(), pwrite() of a record in place,
// renameat2() of a file into its name, linkat() of a file that had no
// name), n taken from
// VMR_KILL_BEFORE_WRITE. Every earlier write
// has reached the kernel, as when a sysop's run is killed between two
// writes; the n-th and all later ones never happen. With
// VMR_WRITE_COUNT_FILE the number of writes of a run that ends by itself
// is written into that file, so that a test can spread its kills over it.
// With VMR_KILL_FILE only the changes of files whose name ends so are
// counted (DUPES.VMR: the n-th append of keys). With VMR_KILL_UNLINKS=1
// removals of files (unlink(), unlinkat()) count as well, for a unit whose
// last steps are removals.
// Only the process the library was first loaded into counts: the programs
// it starts (archivers) inherit LD_PRELOAD, but their writes are their
// own, and a kill of the run must not become a kill of its archiver.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace {

using WriteFn = ssize_t (*)(int, const void*, size_t);

WriteFn RealWrite() {
  static WriteFn real = reinterpret_cast<WriteFn>(dlsym(RTLD_NEXT, "write"));
  return real;
}

// The toss writes from two threads at once.
std::atomic<long> g_count{0};
long g_killAt = -1;
bool g_read = false;
bool g_active = true;

// The first process to load the library names itself in the environment
// that its children inherit; a child finds a name that is not its own and
// stays out of the counting.
__attribute__((constructor)) void ClaimTheProcess() {
  const std::string self = std::to_string(getpid());
  const char* owner = std::getenv("VMR_KILL_OWNER");
  if (owner == nullptr) {
    setenv("VMR_KILL_OWNER", self.c_str(), 1);
  } else if (self != owner) {
    g_active = false;
  }
}

struct CountAtExit {
  ~CountAtExit() {
    const char* path = std::getenv("VMR_WRITE_COUNT_FILE");
    if (path == nullptr || !g_active) return;
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    const std::string text = std::to_string(g_count.load()) + "\n";
    RealWrite()(fd, text.data(), text.size());
    close(fd);
  }
} g_countAtExit;

}  // namespace

namespace {

std::string g_file;

// Whether a change of `fd` counts: with VMR_KILL_FILE, only one of a file
// of that name.
bool Counts(int fd) {
  if (g_file.empty()) return true;
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
  if (n <= 0) return false;
  const std::string name(path, static_cast<std::size_t>(n));
  return name.size() >= g_file.size() && name.compare(name.size() - g_file.size(), g_file.size(), g_file) == 0;
}

bool g_unlinks = false;

void ReadSettings() {
  if (g_read) return;
  g_read = true;
  if (const char* n = std::getenv("VMR_KILL_BEFORE_WRITE")) g_killAt = std::atol(n);
  if (const char* f = std::getenv("VMR_KILL_FILE")) g_file = f;
  if (const char* u = std::getenv("VMR_KILL_UNLINKS")) g_unlinks = std::string(u) == "1";
}

void Count(int fd = -1) {
  if (!g_active) return;
  ReadSettings();
  // Renames and links name no open file; they count only when all do.
  if (!g_file.empty() && (fd < 0 || !Counts(fd))) return;
  if (++g_count == g_killAt) kill(getpid(), SIGKILL);
}

template <typename Fn>
Fn Real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t write(int fd, const void* buf, size_t count) {
  Count(fd);
  return RealWrite()(fd, buf, count);
}

extern "C" ssize_t pwrite(int fd, const void* buf, size_t count, off_t offset) {
  using Fn = ssize_t (*)(int, const void*, size_t, off_t);
  static Fn real = Real<Fn>("pwrite");
  Count(fd);
  return real(fd, buf, count, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* buf, size_t count, off64_t offset) {
  using Fn = ssize_t (*)(int, const void*, size_t, off64_t);
  static Fn real = Real<Fn>("pwrite64");
  Count(fd);
  return real(fd, buf, count, offset);
}

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         unsigned int flags) {
  using Fn = int (*)(int, const char*, int, const char*, unsigned int);
  static Fn real = Real<Fn>("renameat2");
  Count();
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

extern "C" int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                      int flags) {
  using Fn = int (*)(int, const char*, int, const char*, int);
  static Fn real = Real<Fn>("linkat");
  Count();
  return real(olddirfd, oldpath, newdirfd, newpath, flags);
}

extern "C" int unlink(const char* path) {
  using Fn = int (*)(const char*);
  static Fn real = Real<Fn>("unlink");
  ReadSettings();
  if (g_unlinks) Count();
  return real(path);
}

extern "C" int unlinkat(int dirfd, const char* path, int flags) {
  using Fn = int (*)(int, const char*, int);
  static Fn real = Real<Fn>("unlinkat");
  ReadSettings();
  if (g_unlinks) Count();
  return real(dirfd, path, flags);
}
