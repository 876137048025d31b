// LinuxHost's record lock between processes and the machine facts: file
// handles, disk space, memory, clock, ticks, country, file sharing.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/linux_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using vmr::testing::ScratchDir;

// Sets an environment variable for one scope and puts back what was there.
class EnvVar {
 public:
  EnvVar(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Runs `body` in a child process and gives its exit code (-1 when it did
// not exit normally). The child opens its own files: nothing of the
// parent's open file descriptions is used.
template <typename Body>
int InChild(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int TryLockInChild(const std::string& path, std::uint64_t offset) {
  return InChild([&] {
    LinuxHost host;
    std::unique_ptr<HostFile> f;
    if (host.openFile(path, OpenMode::ReadWrite, f) != dos::kOk) return 100;
    return static_cast<int>(f->lockRegion(offset, 1));
  });
}

TEST(LinuxHostLock, AnotherProcessCannotTakeAHeldByteUntilItIsReleased) {
  ScratchDir dir;
  dir.writeFile("MSGINFO.BBS", std::string(406, '\0'));
  const std::string path = dir.path("MSGINFO.BBS");
  LinuxHost host;
  std::unique_ptr<HostFile> f;
  ASSERT_EQ(host.openFile(path, OpenMode::ReadWrite, f), dos::kOk);
  ASSERT_EQ(f->lockRegion(407, 1), dos::kOk);  // beyond the end is lockable, as in DOS

  EXPECT_EQ(TryLockInChild(path, 407), dos::kLockViolation);
  EXPECT_EQ(TryLockInChild(path, 408), dos::kOk);  // the next byte is free

  ASSERT_EQ(f->unlockRegion(407, 1), dos::kOk);
  EXPECT_EQ(TryLockInChild(path, 407), dos::kOk);
}

TEST(LinuxHostLock, AHolderThatEndsFreesItsLock) {
  ScratchDir dir;
  dir.writeFile("MSGINFO.BBS", std::string(406, '\0'));
  const std::string path = dir.path("MSGINFO.BBS");
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child locks, says so, and holds the lock until told to end.
    LinuxHost host;
    std::unique_ptr<HostFile> f;
    char state = 'F';
    if (host.openFile(path, OpenMode::ReadWrite, f) == dos::kOk && f->lockRegion(407, 1) == dos::kOk) {
      state = 'L';
    }
    if (::write(fromChild[1], &state, 1) != 1) ::_exit(2);
    char go = 0;
    if (::read(toChild[0], &go, 1) != 1) ::_exit(3);
    ::_exit(0);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  char state = 0;
  ASSERT_EQ(::read(fromChild[0], &state, 1), 1);
  ASSERT_EQ(state, 'L');

  LinuxHost host;
  std::unique_ptr<HostFile> f;
  ASSERT_EQ(host.openFile(path, OpenMode::ReadWrite, f), dos::kOk);
  EXPECT_EQ(f->lockRegion(407, 1), dos::kLockViolation);
  EXPECT_EQ(f->lockRegion(400, 10), dos::kLockViolation);  // overlapping ranges conflict too

  const char go = 'X';
  ASSERT_EQ(::write(toChild[1], &go, 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(f->lockRegion(407, 1), dos::kOk);
  ::close(toChild[1]);
  ::close(fromChild[0]);
}

TEST(LinuxHostMachine, FreeFileHandlesCountsOpenFiles) {
  ScratchDir dir;
  dir.writeFile("NODE.VMR", "x");
  LinuxHost host;
  const int before = host.freeFileHandles();
  ASSERT_GT(before, 5);
  std::vector<std::unique_ptr<HostFile>> open(5);
  for (auto& f : open) ASSERT_EQ(host.openFile(dir.path("NODE.VMR"), OpenMode::Read, f), dos::kOk);
  EXPECT_EQ(host.freeFileHandles(), before - 5);
  open.clear();
  EXPECT_EQ(host.freeFileHandles(), before);
}

TEST(LinuxHostMachine, FreeDiskSpaceOfADirectoryYetToBeMade) {
  ScratchDir dir;
  LinuxHost host;
  const std::uint64_t here = host.freeDiskBytes(dir.root() + "/");
  ASSERT_GT(here, 0u);
  // Measured on the nearest existing parent: the same file system.
  const std::uint64_t later = host.freeDiskBytes(dir.root() + "\\NOT\\MADE\\YET\\");
  const std::uint64_t slack = 64ull << 20;  // other programs write meanwhile
  EXPECT_LT(later > here ? later - here : here - later, slack);
}

TEST(LinuxHostMachine, MemoryIsReportedWithin32Bits) {
  LinuxHost host;
  EXPECT_GT(host.freeMemory(), 0u);
  EXPECT_GT(host.largestFreeBlock(), 0u);
  EXPECT_LE(host.largestFreeBlock(), host.freeMemory());
}

TEST(LinuxHostMachine, ClockIsLocalTimeAndTicksRunAt18Point2PerSecond) {
  LinuxHost host;
  const std::time_t before = std::time(nullptr);
  const DateTime t = host.now();
  std::tm tm{};
  ::localtime_r(&before, &tm);
  EXPECT_EQ(t.year, tm.tm_year + 1900);
  EXPECT_EQ(t.month, tm.tm_mon + 1);
  EXPECT_GE(t.hundredths, 0);
  EXPECT_LE(t.hundredths, 99);
  EXPECT_EQ(t.dayOfWeek, UnpackDosTime(PackDosTime(t)).dayOfWeek);

  const std::uint32_t start = host.ticks();
  host.sleepMs(1100);  // 20.02 ticks
  const std::uint32_t elapsed = host.ticks() - start;
  EXPECT_GE(elapsed, 19u);
  EXPECT_LE(elapsed, 40u);  // a busy machine may oversleep, but not double the rate
}

TEST(LinuxHostMachine, CountryOfTheCLocale) {
  EnvVar all("LC_ALL", "C");
  LinuxHost host;
  const CountryInfo c = host.country();
  EXPECT_EQ(c.dateFormat, 0);
  EXPECT_EQ(c.dateSeparator, '/');
  EXPECT_EQ(c.timeSeparator, ':');
}

TEST(LinuxHostMachine, FileSharingIsOnUnlessTurnedOff) {
  struct Case {
    const char* value;
    bool loaded;
  };
  const Case cases[] = {{nullptr, true}, {"", true}, {"0", true}, {"1", false}, {"yes", false}};
  LinuxHost host;
  for (const Case& c : cases) {
    EnvVar v("VELMOR_NOSHARE", c.value);
    EXPECT_EQ(host.fileSharingLoaded(), c.loaded) << (c.value ? c.value : "(unset)");
  }
}

TEST(LinuxHostMachine, EnvironmentAndCurrentDirectory) {
  LinuxHost host;
  {
    EnvVar v("VELMOR", "/srv/velmor/");
    EXPECT_EQ(host.getEnv("VELMOR"), std::optional<std::string>("/srv/velmor/"));
  }
  {
    EnvVar v("VELMOR", nullptr);
    EXPECT_EQ(host.getEnv("VELMOR"), std::nullopt);
  }
  const std::string cwd = host.currentDirectory();
  ASSERT_FALSE(cwd.empty());
  EXPECT_EQ(cwd.back(), '/');
  EXPECT_TRUE(host.directoryExists(cwd));
}

}  // namespace
}  // namespace vmr
