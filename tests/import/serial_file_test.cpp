// SERIALS.VMR: MSGID and EID serials stay unique from run to run, with the
// clock standing still, after a run was killed, when a write fails and
// with a second processor handing out serials at the same time.
#include "import/serial_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/fake_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using testing::ScratchDir;

const NetAddress kOwn{2, 250, 1, 0};

// The serial of a MSGID or EID line: its last eight hex digits.
std::uint32_t SerialOf(const std::string& line) {
  return static_cast<std::uint32_t>(std::stoul(line.substr(line.size() - 8), nullptr, 16));
}

std::uint32_t ClockSerial(FakeHost& host) {
  MessageSerials s;
  StartSerials(host, s);
  return s.msgidSerial;
}

SerialRecord OnDisk(const std::string& dir) {
  const std::string bytes = testing::ReadWholeFile(dir + kSerialFileName);
  SerialRecord r;
  EXPECT_TRUE(DecodeSerialRecord(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                 bytes.size(), r));
  return r;
}

void PutOnDisk(const std::string& dir, const SerialRecord& r) {
  std::uint8_t bytes[kSerialFileSize];
  EncodeSerialRecord(r, bytes);
  testing::WriteWholeFile(dir + kSerialFileName,
                          std::string(reinterpret_cast<const char*>(bytes), kSerialFileSize));
}

// One run: starts a SerialFile and hands out `count` MSGID and EID serials.
struct SerialRun {
  SerialRun(FakeHost& host, const std::string& dir) : file(host, dir) {}
  ErrorCode start() { return file.Start(serials); }
  std::vector<std::uint32_t> msgids(int count) {
    std::vector<std::uint32_t> out;
    for (int i = 0; i < count; ++i) out.push_back(SerialOf(MsgidText(serials, kOwn)));
    return out;
  }
  std::vector<std::uint32_t> eids(int count) {
    std::vector<std::uint32_t> out;
    PackedMessage m;
    for (int i = 0; i < count; ++i) out.push_back(SerialOf(EidText(serials, m)));
    return out;
  }
  SerialFile file;
  MessageSerials serials;
};

TEST(SerialFileTest, RecordBytes) {
  std::uint8_t bytes[kSerialFileSize];
  EncodeSerialRecord({0x11223344, 0xA0B0C0D0}, bytes);
  const std::string want = std::string("Velmor seri10\x1A", 14) + "\x44\x33\x22\x11" +
                           "\xD0\xC0\xB0\xA0";
  EXPECT_EQ(want, std::string(reinterpret_cast<const char*>(bytes), kSerialFileSize));
  SerialRecord back;
  ASSERT_TRUE(DecodeSerialRecord(bytes, kSerialFileSize, back));
  EXPECT_EQ((SerialRecord{0x11223344, 0xA0B0C0D0}), back);
  EXPECT_FALSE(DecodeSerialRecord(bytes, kSerialFileSize - 1, back));
  bytes[0] = 'v';
  EXPECT_FALSE(DecodeSerialRecord(bytes, kSerialFileSize, back));
}

TEST(SerialFileTest, SerialsCompareAcrossTheirWrap) {
  EXPECT_TRUE(SerialAfter(1, 0));
  EXPECT_FALSE(SerialAfter(0, 1));
  EXPECT_FALSE(SerialAfter(5, 5));
  EXPECT_TRUE(SerialAfter(3, 0xFFFFFFF0u));
  EXPECT_FALSE(SerialAfter(0xFFFFFFF0u, 3));
}

TEST(SerialFileTest, StartsAboveBothTheFileAndTheClock) {
  struct Case {
    const char* name;
    std::int64_t fileAhead;  // the file's reservation against the clock serial
    bool file;
    bool foreign;
    bool onlyTemp;  // a run died between deleting the old file and the rename
  };
  const Case cases[] = {
      {"no file", 0, false, false, false},
      {"file ahead of the clock", 5000, true, false, false},
      {"file behind the clock", -5000, true, false, false},
      {"foreign file", 5000, true, true, false},
      {"only the new file, not yet renamed", 5000, true, false, true},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    const std::string dir = scratch.makeDir("base");
    FakeHost host;
    host.clock = {2024, 3, 1, 18, 40, 0, 0, 5};
    const std::uint32_t clock = ClockSerial(host);
    const std::uint32_t stored = static_cast<std::uint32_t>(clock + c.fileAhead);
    if (c.file) PutOnDisk(dir, {stored, stored});
    if (c.foreign) testing::WriteWholeFile(dir + kSerialFileName, std::string(22, 'x'));
    if (c.onlyTemp) {
      ASSERT_EQ(dos::kOk, host.moveFile(dir + kSerialFileName, dir + kSerialTempName));
    }

    SerialRun run(host, dir);
    ASSERT_EQ(status::kOk, run.start()) << c.name;
  const std::uint32_t first = run.msgids(1)[0];
    const bool fileCounts = c.file && !c.foreign && c.fileAhead > 0;
    EXPECT_EQ((fileCounts ? stored : clock) + 1, first) << c.name;
    // The block of this run is reserved on the disk before it is used.
    EXPECT_EQ(first - 1 + kSerialBlock, OnDisk(dir).msgid) << c.name;
    EXPECT_FALSE(host.fileExists(dir + kSerialTempName)) << c.name;
  }
}

TEST(SerialFileTest, RunsWithinTheSameSecondNeverRepeat) {
  ScratchDir scratch;
  const std::string dir = scratch.makeDir("base");
  FakeHost host;  // the clock stands still for both runs
  std::set<std::uint32_t> msgids;
  std::set<std::uint32_t> eids;
  for (int runNumber = 0; runNumber < 2; ++runNumber) {
    SerialRun run(host, dir);
    ASSERT_EQ(status::kOk, run.start());
    // Several blocks each: 16 serials a second would have given out long ago.
    for (std::uint32_t s : run.msgids(1000)) EXPECT_TRUE(msgids.insert(s).second) << s;
    for (std::uint32_t s : run.eids(700)) EXPECT_TRUE(eids.insert(s).second) << s;
    EXPECT_EQ(status::kOk, run.file.status());
    EXPECT_FALSE(SerialAfter(*msgids.rbegin(), OnDisk(dir).msgid));
    EXPECT_FALSE(SerialAfter(*eids.rbegin(), OnDisk(dir).eid));
  }
  EXPECT_EQ(2000u, msgids.size());
  EXPECT_EQ(1400u, eids.size());
}

TEST(SerialFileTest, KilledRunLeavesNothingToRepeat) {
  ScratchDir scratch;
  const std::string dir = scratch.makeDir("base");
  const std::string handedOut = scratch.path("handed-out");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A run that dies in the middle of its work, without any clean-up.
    FakeHost host;
    SerialRun run(host, dir);
    if (run.start() != status::kOk) ::_exit(3);
    std::string lines;
    for (std::uint32_t s : run.msgids(600)) lines += std::to_string(s) + "\n";
    testing::WriteWholeFile(handedOut, lines);
    ::kill(::getpid(), SIGKILL);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status));
  std::set<std::uint32_t> before;
  const std::string lines = testing::ReadWholeFile(handedOut);
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t end = lines.find('\n', at);
    before.insert(static_cast<std::uint32_t>(std::stoul(lines.substr(at, end - at))));
    at = end + 1;
  }
  ASSERT_EQ(600u, before.size());

  FakeHost host;  // the same clock as the killed run
  SerialRun next(host, dir);
  ASSERT_EQ(status::kOk, next.start());
  for (std::uint32_t s : next.msgids(600)) {
    EXPECT_EQ(0u, before.count(s)) << s;
    EXPECT_TRUE(SerialAfter(s, *before.rbegin())) << s;
  }
}

TEST(SerialFileTest, FailingWriteKeepsTheOldFileAndAsksAgain) {
  ScratchDir scratch;
  const std::string dir = scratch.makeDir("base");
  FakeHost host;
  const std::uint32_t stored = ClockSerial(host) + 100000;
  PutOnDisk(dir, {stored, stored});
  const std::string old = testing::ReadWholeFile(dir + kSerialFileName);

  SerialRun run(host, dir);
  host.failWriteNumber(1);
  EXPECT_EQ(status::Code(status::kDupeLinkFiles, status::kWrite), run.start());
  host.failWriteNumber(0);
  EXPECT_EQ(old, testing::ReadWholeFile(dir + kSerialFileName));
  EXPECT_FALSE(host.fileExists(dir + kSerialTempName));

  // The serials still start above the file, and the next one reserves its
  // block once the disk takes writes again.
  const std::uint32_t first = run.msgids(1)[0];
  EXPECT_EQ(stored + 1, first);
  EXPECT_EQ(first - 1 + kSerialBlock, OnDisk(dir).msgid);
  EXPECT_EQ(status::Code(status::kDupeLinkFiles, status::kWrite), run.file.status());

  // A later failure in the middle of a run: the file keeps the last block
  // that was reserved, and nothing handed out lies beyond what a later
  // run starts above once the write succeeds.
  run.msgids(static_cast<int>(kSerialBlock) - 1);
  const std::string reserved = testing::ReadWholeFile(dir + kSerialFileName);
  host.failWriteNumber(1, true);
  const std::uint32_t beyond = run.msgids(1)[0];
  EXPECT_EQ(reserved, testing::ReadWholeFile(dir + kSerialFileName));
  host.failWriteNumber(0);
  const std::uint32_t next = run.msgids(1)[0];
  EXPECT_EQ(beyond + 1, next);
  EXPECT_FALSE(SerialAfter(next, OnDisk(dir).msgid));
}

// A host whose waits are real, for two processes at once.
class SleepingHost : public FakeHost {
 public:
  void sleepMs(std::uint32_t ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
};

TEST(SerialFileTest, TwoProcessorsAtOnceNeverShareASerial) {
  ScratchDir scratch;
  const std::string dir = scratch.makeDir("base");
  std::vector<pid_t> children;
  for (int n = 0; n < 2; ++n) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SleepingHost host;  // both with the same clock
      SerialRun run(host, dir);
      if (run.start() != status::kOk) ::_exit(3);
      std::string lines;
      for (int i = 0; i < 8; ++i) {
        for (std::uint32_t s : run.msgids(250)) lines += std::to_string(s) + "\n";
      }
      testing::WriteWholeFile(scratch.path("out" + std::to_string(n)), lines);
      ::_exit(run.file.status() == status::kOk ? 0 : 5);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
  }
  std::set<std::uint32_t> all;
  std::size_t total = 0;
  for (int n = 0; n < 2; ++n) {
    const std::string lines = testing::ReadWholeFile(scratch.path("out" + std::to_string(n)));
    for (std::size_t at = 0; at < lines.size();) {
      const std::size_t end = lines.find('\n', at);
      all.insert(static_cast<std::uint32_t>(std::stoul(lines.substr(at, end - at))));
      ++total;
      at = end + 1;
    }
  }
  EXPECT_EQ(4000u, total);
  EXPECT_EQ(total, all.size());
}

}  // namespace
}  // namespace vmr
