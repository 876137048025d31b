// The base lock between real processes: a forked child holds the lock
// byte of MSGINFO.BBS, or two children append to one base at once.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/status.h"
#include "host/fake_host.h"
#include "host/linux_host.h"
#include "msgbase/existing_base_check.h"
#include "msgbase/hudson_base.h"
#include "hudson_test_support.h"

namespace vmr {
namespace {

using namespace vmr::testing;

// One byte through a pipe, to step two processes in turn.
void Signal(int fd) {
  const char c = 'x';
  ASSERT_EQ(::write(fd, &c, 1), 1);
}
bool Await(int fd) {
  char c = 0;
  return ::read(fd, &c, 1) == 1;
}

// A child that takes the lock byte the way another program sharing the
// base would, reports it, and lets go when told.
class LockHolder {
 public:
  explicit LockHolder(const std::string& infoPath) {
    EXPECT_EQ(::pipe(toParent_), 0);
    EXPECT_EQ(::pipe(toChild_), 0);
    pid_ = ::fork();
    if (pid_ == 0) {
      LinuxHost host;
      std::unique_ptr<HostFile> f;
      int code = 1;
      if (host.openFile(infoPath, OpenMode::ReadWrite, f) == dos::kOk &&
          f->lockRegion(407, 1) == dos::kOk) {
        const char c = 'L';
        code = ::write(toParent_[1], &c, 1) == 1 ? 0 : 2;
        char r = 0;
        if (::read(toChild_[0], &r, 1) != 1) code = 3;
        IgnoreStatus(f->unlockRegion(407, 1));
        if (::write(toParent_[1], &c, 1) != 1) code = 4;
      }
      ::_exit(code);
    }
    locked_ = Await(toParent_[0]);
  }
  ~LockHolder() {
    if (pid_ > 0) {
      release();
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    for (int fd : {toParent_[0], toParent_[1], toChild_[0], toChild_[1]}) ::close(fd);
  }
  bool locked() const { return locked_; }
  // Tells the child to let go and waits until it has.
  void release() {
    if (!released_) {
      Signal(toChild_[1]);
      Await(toParent_[0]);
      released_ = true;
    }
  }

 private:
  int toParent_[2] = {-1, -1};
  int toChild_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool locked_ = false;
  bool released_ = false;
};

TEST(HudsonLock, HeldByAnotherProcessPastTheWait) {
  ScratchDir scratch;
  const std::string dir = scratch.makeDir("base");
  FakeHost host;
  HudsonBase base(host);
  base.setLockRetry(LockRetry{300});
  ASSERT_EQ(base.create(dir), status::kOk);
  ASSERT_EQ(base.open(dir, BaseMode::Network), status::kOk);
  const BaseSnapshot before = Snapshot(dir);

  LockHolder holder(dir + "MSGINFO.BBS");
  ASSERT_TRUE(holder.locked());
  PackedMessage m = Echo("All", "x", 4);
  MessageText t = TextBuffer("text");
  AppendResult r;
  EXPECT_EQ(base.appendMessage(1, m, t, r), status::kCantLockBase);
  EXPECT_EQ(statusText(status::kCantLockBase), "Can't lock message base");
  EXPECT_EQ(base.lastLockError(), dos::kLockViolation);
  EXPECT_FALSE(base.lockHeld());
  EXPECT_EQ(Snapshot(dir), before) << "the base is not touched";

  // The export's own lock call fails the same way.
  EXPECT_EQ(base.lock(), status::kCantLockBase);
  EXPECT_EQ(base.lastLockError(), dos::kLockViolation);

  holder.release();
  ASSERT_EQ(base.appendMessage(1, m, t, r), status::kOk);
  EXPECT_EQ(r.msgNum, 2);
}

TEST(HudsonLock, FlushingAfterEveryMessageKeepsTheLockInNetworkMode) {
  // /S+ on a shared base: another program holds the lock, so the append
  // waits and then leaves the base alone instead of writing over it.
  ScratchDir scratch;
  const std::string dir = scratch.makeDir("base");
  FakeHost host;
  HudsonBase base(host);
  base.setLockRetry(LockRetry{300});
  ASSERT_EQ(base.create(dir), status::kOk);
  ASSERT_EQ(base.open(dir, ChooseBaseMode(true, true)), status::kOk);
  const BaseSnapshot before = Snapshot(dir);
  LockHolder holder(dir + "MSGINFO.BBS");
  ASSERT_TRUE(holder.locked());
  PackedMessage m = Echo("All", "x", 4);
  MessageText t = TextBuffer("text");
  AppendResult r;
  EXPECT_EQ(base.appendMessage(1, m, t, r), status::kCantLockBase);
  EXPECT_EQ(Snapshot(dir), before);

  // Once the other program is done, the append stores the message and
  // writes MSGINFO.BBS at once, as sharing mode promises.
  holder.release();
  ASSERT_EQ(base.appendMessage(1, m, t, r), status::kOk);
  EXPECT_EQ(r.msgNum, 2);
  EXPECT_EQ(WordAt(ReadWholeFile(dir + "MSGINFO.BBS"), 2), 2) << "highMsg written";
  ASSERT_EQ(base.close(), status::kOk);
}

TEST(HudsonLock, ABatchHoldsTheLockUntilItIsCommitted) {
  ScratchDir scratch;
  const std::string dir = scratch.makeDir("base");
  FakeHost host;
  HudsonBase base(host);
  ASSERT_EQ(base.create(dir), status::kOk);
  ASSERT_EQ(base.open(dir, BaseMode::Network), status::kOk);
  HudsonBase other(host);  // another node: a second open is kept apart by the lock
  other.setLockRetry(LockRetry{200});
  ASSERT_EQ(other.open(dir, BaseMode::Network), status::kOk);

  ASSERT_EQ(base.beginBatch(), status::kOk);
  EXPECT_TRUE(base.lockHeld());
  for (int i = 0; i < 3; ++i) {
    PackedMessage m = Echo("All", "batch", 4);
    MessageText t = TextBuffer("text");
    AppendResult r;
    ASSERT_EQ(base.appendMessage(1, m, t, r), status::kOk);
    EXPECT_EQ(r.msgNum, 2 + i);
  }
  PackedMessage m = Echo("All", "other", 4);
  MessageText t = TextBuffer("text");
  AppendResult r;
  EXPECT_EQ(other.appendMessage(1, m, t, r), status::kCantLockBase);
  EXPECT_EQ(WordAt(ReadWholeFile(dir + "MSGINFO.BBS"), 2), 1) << "written at the commit";

  ASSERT_EQ(base.commitBatch(), status::kOk);
  EXPECT_FALSE(base.lockHeld());
  const std::string info = ReadWholeFile(dir + "MSGINFO.BBS");
  EXPECT_EQ(WordAt(info, 2), 4);  // highMsg
  EXPECT_EQ(WordAt(info, 4), 3);  // totalMsgs
  ASSERT_EQ(other.appendMessage(1, m, t, r), status::kOk);
  EXPECT_EQ(r.msgNum, 5);
  ASSERT_EQ(other.close(), status::kOk);

  // close() commits a batch left open.
  ASSERT_EQ(base.beginBatch(), status::kOk);
  ASSERT_EQ(base.appendMessage(1, m, t, r), status::kOk);
  EXPECT_EQ(r.msgNum, 6);
  ASSERT_EQ(base.close(), status::kOk);
  EXPECT_EQ(WordAt(ReadWholeFile(dir + "MSGINFO.BBS"), 2), 6);
}

TEST(HudsonLock, ALockFreedDuringTheWaitIsTaken) {
  ScratchDir scratch;
  const std::string dir = scratch.makeDir("base");
  FakeHost host;
  HudsonBase base(host);
  ASSERT_EQ(base.create(dir), status::kOk);
  ASSERT_EQ(base.open(dir, BaseMode::Network), status::kOk);
  LockHolder holder(dir + "MSGINFO.BBS");
  ASSERT_TRUE(holder.locked());
  // The other program finishes its work while the append waits.
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.release();
  });
  PackedMessage m = Echo("All", "x", 4);
  MessageText t = TextBuffer("text");
  AppendResult r;
  EXPECT_EQ(base.appendMessage(1, m, t, r), status::kOk);
  other.join();
  EXPECT_EQ(r.msgNum, 2);
  EXPECT_EQ(host.sleptMs, 0u) << "the wait is the system's, not a series of looks";
}

TEST(HudsonLock, OpenComparesTheRecordCountsUnderTheLock) {
  // Another writer holds the lock half-way through an append: its header
  // is written, its index records are not yet.
  ScratchDir scratch;
  const std::string dir = scratch.makeDir("base");
  WriteBase(dir, {{2, 1}});
  LockHolder holder(dir + "MSGINFO.BBS");
  ASSERT_TRUE(holder.locked());
  HeaderFixture h;
  h.msgNum = 3;
  WriteWholeFile(dir + "MSGHDR.BBS", ReadWholeFile(dir + "MSGHDR.BBS") + HeaderBytes(h));

  {
    FakeHost host;
    HudsonBase base(host);
    base.setLockRetry(LockRetry{300});
    EXPECT_EQ(base.open(dir, BaseMode::Network), status::kCantLockBase);
    EXPECT_FALSE(base.isOpen());
    // Normal mode waits for nobody: it takes the half-done append for the
    // remains of a writer that died and cuts it back. (That is why normal
    // mode is only for a base nobody else writes.)
    EXPECT_EQ(base.open(dir, BaseMode::Normal), status::kOk);
    ASSERT_EQ(base.close(), status::kOk);
    EXPECT_EQ(ReadWholeFile(dir + "MSGHDR.BBS").size(), 187u);
    WriteWholeFile(dir + "MSGHDR.BBS", ReadWholeFile(dir + "MSGHDR.BBS") + HeaderBytes(h));
  }

  // The other writer ends its append while the open waits.
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    WriteWholeFile(dir + "MSGIDX.BBS", ReadWholeFile(dir + "MSGIDX.BBS") + IndexBytes(3, 1));
    WriteWholeFile(dir + "MSGTOIDX.BBS", ReadWholeFile(dir + "MSGTOIDX.BBS") + ToIdxBytes("All"));
    holder.release();
  });
  FakeHost host;
  HudsonBase base(host);
  EXPECT_EQ(base.open(dir, BaseMode::Network), status::kOk);
  other.join();
  EXPECT_FALSE(base.lockHeld()) << "the lock is only held for the comparison";
}

// The fake clock, but each wait also takes real time, so that a child
// waiting for the lock gives the other child the processor.
class WaitingHost : public FakeHost {
 public:
  void sleepMs(std::uint32_t ms) override {
    FakeHost::sleepMs(ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

std::string ChildText(char who, int i) {
  // Up to three blocks, with the child and the message in the first bytes
  // so that a block stored in the wrong place shows.
  return std::string(1, who) + std::to_string(i) + ":" +
         PatternText(static_cast<std::size_t>(1 + (i * 37) % 700), who);
}

int AppendMany(const std::string& dir, char who, int count, int readyFd, int startFd) {
  WaitingHost host;
  HudsonBase base(host);
  // Both children append without pause, so each finds the lock taken
  // most of the time; the run's own wait lets them take turns.
  if (base.open(dir, BaseMode::Network) != status::kOk) return 20;
  const char ready = who;
  if (::write(readyFd, &ready, 1) != 1) return 23;
  char go = 0;
  if (::read(startFd, &go, 1) != 1) return 21;
  for (int i = 0; i < count; ++i) {
    PackedMessage m = Echo("All", std::string(1, who) + "-" + std::to_string(i), 0);
    m.fromName = std::string("Child ") + who;
    const std::string text = ChildText(who, i);
    MessageText t = TextBuffer(text);
    m.textLength = static_cast<std::uint16_t>(text.size());
    AppendResult r;
    const ErrorCode st = base.appendMessage(1 + i % 3, m, t, r);
    if (st != status::kOk) return 100 + st % 100;
    // A toss reads the next message from its packet between two appends;
    // this gap is when the other writer gets the lock.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return base.close() == status::kOk ? 0 : 22;
}

TEST(HudsonLock, TwoProcessesAppendingToOneBase) {
  constexpr int kEach = 1000;
  ScratchDir scratch;
  const std::string dir = scratch.makeDir("base");
  {
    FakeHost host;
    HudsonBase base(host);
    ASSERT_EQ(base.create(dir), status::kOk);
  }
  int ready[2];
  int start[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(start), 0);
  pid_t pids[2];
  const char who[2] = {'A', 'B'};
  for (int c = 0; c < 2; ++c) {
    pids[c] = ::fork();
    ASSERT_GE(pids[c], 0);
    if (pids[c] == 0) ::_exit(AppendMany(dir, who[c], kEach, ready[1], start[0]));
  }
  // Both open the base, then both start together.
  ASSERT_TRUE(Await(ready[0]));
  ASSERT_TRUE(Await(ready[0]));
  Signal(start[1]);
  Signal(start[1]);
  for (pid_t pid : pids) {
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
  }
  for (int fd : {ready[0], ready[1], start[0], start[1]}) ::close(fd);

  FakeHost host;
  HudsonBase base(host);
  ASSERT_EQ(base.open(dir, BaseMode::Normal), status::kOk);
  EXPECT_EQ(base.info().totalMsgs, 2 * kEach);
  EXPECT_EQ(base.info().highMsg, 2 * kEach + 1);
  for (int board = 1; board <= 3; ++board) {
    // Each child puts message i on board 1 + i % 3.
    const int perChild = kEach / 3 + (board - 1 < kEach % 3 ? 1 : 0);
    EXPECT_EQ(base.info().active(board), 2 * perChild) << board;
  }

  std::set<int> numbers;
  int nextOf[2] = {0, 0};
  int switches = 0;
  int last = -1;
  IndexHit hit;
  for (bool found = base.scanFirst(-1, hit); found; found = base.scanNext(-1, hit)) {
    numbers.insert(hit.msgNum);
    PackedMessage m;
    HudsonHeader h;
    ASSERT_EQ(base.readHeader(hit.headerPos, m, h), status::kOk);
    ASSERT_EQ(h.msgNum, hit.msgNum);
    const int c = m.fromName == "Child A" ? 0 : 1;
    if (last != -1 && c != last) ++switches;
    last = c;
    // A child's messages are stored in the order it appended them.
    const int i = nextOf[c]++;
    ASSERT_EQ(m.subject, std::string(1, who[c]) + "-" + std::to_string(i));
    EXPECT_EQ(h.board, 1 + i % 3);
    MessageText text;
    ASSERT_EQ(base.readText(h.startBlock, h.numBlocks, 60000, m, text), status::kOk);
    ASSERT_EQ(std::string(text.begin(), text.begin() + m.textLength), ChildText(who[c], i));
  }
  // The two children took turns (several hundred times in practice), so
  // the numbers above were handed out under contention.
  EXPECT_GE(switches, 10);
  EXPECT_EQ(nextOf[0], kEach);
  EXPECT_EQ(nextOf[1], kEach);
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(2 * kEach));
  EXPECT_EQ(*numbers.begin(), 2);
  EXPECT_EQ(*numbers.rbegin(), 2 * kEach + 1);
  ASSERT_EQ(base.close(), status::kOk);

  ExistingBaseCheck check(host);
  const BaseCheckReport report = check.check(dir, true);
  EXPECT_EQ(report.problems, 0u) << report.lines.back();
}

// Two writers that commit every message (/S+) and store in batches, as
// two tosses on two nodes of one base do: each holds the lock nearly all
// the time and lets go only for the moment between two batches. The host
// is the fake one, whose waits take no time: a writer that only looked
// for the lock now and then (six looks a second apart, as the DOS
// program did) missed every gap and gave up with 9; one that waits
// queued for the lock gets it at the other's next gap.
int AppendWithCommits(const std::string& dir, char who, int count, int readyFd, int startFd) {
  FakeHost host;
  HudsonBase base(host);
  if (base.open(dir, ChooseBaseMode(true, true)) != status::kOk) return 20;
  const char ready = who;
  if (::write(readyFd, &ready, 1) != 1) return 23;
  char go = 0;
  if (::read(startFd, &go, 1) != 1) return 21;
  constexpr int kBatch = 25;
  for (int i = 0; i < count; ++i) {
    if (i % kBatch == 0 && base.beginBatch() != status::kOk) return 30 + base.lastLockError() % 10;
    PackedMessage m = Echo("All", std::string(1, who) + "-" + std::to_string(i), 0);
    const std::string text = ChildText(who, i);
    MessageText t = TextBuffer(text);
    m.textLength = static_cast<std::uint16_t>(text.size());
    AppendResult r;
    if (const ErrorCode st = base.appendMessage(1, m, t, r); st != status::kOk) return 100 + st % 100;
    if (i % kBatch == kBatch - 1 && base.commitBatch() != status::kOk) return 24;
  }
  if (base.commitBatch() != status::kOk) return 24;
  return base.close() == status::kOk ? 0 : 22;
}

TEST(HudsonLock, TwoWritersWithCommitsBothFinish) {
  constexpr int kEach = 400;
  ScratchDir scratch;
  const std::string dir = scratch.makeDir("base");
  {
    FakeHost host;
    HudsonBase base(host);
    ASSERT_EQ(base.create(dir), status::kOk);
  }
  int ready[2];
  int start[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(start), 0);
  pid_t pids[2];
  const char who[2] = {'A', 'B'};
  for (int c = 0; c < 2; ++c) {
    pids[c] = ::fork();
    ASSERT_GE(pids[c], 0);
    if (pids[c] == 0) ::_exit(AppendWithCommits(dir, who[c], kEach, ready[1], start[0]));
  }
  ASSERT_TRUE(Await(ready[0]));
  ASSERT_TRUE(Await(ready[0]));
  Signal(start[1]);
  Signal(start[1]);
  for (pid_t pid : pids) {
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0) << "31 is a writer that gave up on the lock (DOS error 33)";
  }
  for (int fd : {ready[0], ready[1], start[0], start[1]}) ::close(fd);

  FakeHost host;
  HudsonBase base(host);
  ASSERT_EQ(base.open(dir, BaseMode::Normal), status::kOk);
  EXPECT_EQ(base.info().totalMsgs, 2 * kEach);
  std::map<char, int> counted;
  IndexHit hit;
  for (bool found = base.scanFirst(-1, hit); found; found = base.scanNext(-1, hit)) {
    PackedMessage m;
    HudsonHeader h;
    ASSERT_EQ(base.readHeader(hit.headerPos, m, h), status::kOk);
    ++counted[m.subject[0]];
  }
  EXPECT_EQ(counted['A'], kEach);
  EXPECT_EQ(counted['B'], kEach);
  ASSERT_EQ(base.close(), status::kOk);
  ExistingBaseCheck check(host);
  EXPECT_EQ(check.check(dir, true).problems, 0u);
}

}  // namespace
}  // namespace vmr
