// The fake host's controls: write faults, the clock, ticks and the other
// machine facts it makes up.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/fake_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using vmr::testing::ScratchDir;

// Checks that a FakeHost answers from what the test has set. Files opened through it lie in a
// ScratchDir, and failWriteNumber decides which writes are refused, so a test can read back what
// reached the disk. The clock and the tick count move with sleepMs, and ticks() also advances by a
// step of its own. Commands are recorded, with programHandler supplying the results. Each test
// builds its own host, so settings do not carry over.
std::span<const std::uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(FakeHostWrites, FailsExactlyTheChosenWritesAcrossAllFiles) {
  struct Case {
    std::uint64_t failAt;
    bool failAllAfter;
    const char* expected;  // one letter per write: o = ok, F = failed
  };
  // Writes count from 1, and 0 means no fault. With {3, true} writes 1 and 2 pass and 3 to 6 fail,
  // giving ooFFFF; 9 lies beyond the six writes made, so nothing fails.
  const Case cases[] = {
      {0, false, "oooooo"}, {1, false, "Fooooo"}, {3, false, "ooFooo"},
      {6, false, "oooooF"}, {3, true, "ooFFFF"}, {9, true, "oooooo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    ScratchDir dir;
    FakeHost host;
    std::unique_ptr<HostFile> a, b;
    ASSERT_EQ(host.openFile(dir.path("A"), OpenMode::Create, a), dos::kOk);
    ASSERT_EQ(host.openFile(dir.path("B"), OpenMode::Create, b), dos::kOk);
    host.failWriteNumber(c.failAt, c.failAllAfter);
    std::string got, inA, inB;
    for (int i = 0; i < 6; ++i) {
      // The writes alternate between the two files; the count is shared,
      // and a write at a place (B's) counts as a write.
      const std::string data(1, static_cast<char>('0' + i));
      // The offset for B is the length accepted so far, so a refused write leaves no gap before
      // the next one. With {3, false} A loses its '2' and ends as 04, while B ends as 135.
      const DosError err = i % 2 == 0 ? a->write(Bytes(data)) : b->writeAt(inB.size(), Bytes(data));
      EXPECT_TRUE(err == dos::kOk || err == dos::kWriteFault);
      got += err == dos::kOk ? 'o' : 'F';
      if (err == dos::kOk) (i % 2 == 0 ? inA : inB) += data;
    }
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(host.writesSeen(), 6u);
    a.reset();
    b.reset();
    // A refused write leaves nothing behind.
    EXPECT_EQ(dir.readFile("A"), inA);
    EXPECT_EQ(dir.readFile("B"), inB);
  }
}

TEST(FakeHostWrites, CountsFromTheMomentTheFaultIsSet) {
  ScratchDir dir;
  FakeHost host;
  std::unique_ptr<HostFile> f;
  ASSERT_EQ(host.openFile(dir.path("DUPES.VMR"), OpenMode::Create, f), dos::kOk);
  ASSERT_EQ(f->write(Bytes("a")), dos::kOk);
  ASSERT_EQ(f->write(Bytes("b")), dos::kOk);
  // a and b came before this call and do not count: write 2 is d, the fourth on this file. Without
  // the second argument the fault strikes once, so e passes.
  host.failWriteNumber(2);
  EXPECT_EQ(f->write(Bytes("c")), dos::kOk);
  EXPECT_EQ(f->write(Bytes("d")), dos::kWriteFault);
  EXPECT_EQ(f->write(Bytes("e")), dos::kOk);
  host.failWriteNumber(1, true);
  host.failWriteNumber(0, true);  // switched off again
  EXPECT_EQ(f->write(Bytes("f")), dos::kOk);
  f.reset();
  EXPECT_EQ(dir.readFile("DUPES.VMR"), "abcef");
}

TEST(FakeHostWrites, OpenFailuresAndFileOperationsPassThrough) {
  ScratchDir dir;
  dir.writeFile("node.vmr", "0123456789");
  FakeHost host;
  std::unique_ptr<HostFile> f;
  EXPECT_EQ(host.openFile(dir.path("MISSING"), OpenMode::Read, f), dos::kFileNotFound);
  EXPECT_EQ(f, nullptr);
  ASSERT_EQ(host.openFile(dir.path("NODE.VMR"), OpenMode::ReadWrite, f), dos::kOk);
  // Two bytes are left after offset 8 of the ten, so a four-byte read succeeds with got = 2
  // instead of failing.
  ASSERT_EQ(f->seek(8), dos::kOk);
  std::uint8_t buf[4] = {};
  std::size_t got = 0;
  ASSERT_EQ(f->read(buf, got), dos::kOk);
  EXPECT_EQ(got, 2u);
  EXPECT_EQ(buf[0], '8');
  // The region lies far behind the end of the ten-byte file; locking bytes that do not exist is
  // allowed.
  EXPECT_EQ(f->lockRegion(407, 1), dos::kOk);
  EXPECT_EQ(f->unlockRegion(407, 1), dos::kOk);
  EXPECT_EQ(f->truncate(3), dos::kOk);
  std::uint64_t size = 0;
  EXPECT_EQ(f->size(size), dos::kOk);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(f->close(), dos::kOk);
}

TEST(FakeHostClock, SleepingMovesTheClockAndTheTicks) {
  FakeHost host;
  const DateTime start = host.now();
  EXPECT_EQ(start.year, 2000);
  EXPECT_EQ(start.month, 1);
  EXPECT_EQ(start.day, 1);
  EXPECT_EQ(start.hour, 0);
  EXPECT_EQ(start.dayOfWeek, 6);

  struct Case {
    DateTime from;
    std::uint32_t ms;
    DateTime to;
  };
  // The fields run from year down to second, then hundredths and weekday. 95 hundredths plus 50 ms
  // make 100, which carries into the second; 2000 has a 29 February and 2001 has not.
  const Case cases[] = {
      {{2000, 1, 1, 10, 59, 30, 0, 6}, 45000, {2000, 1, 1, 11, 0, 15, 0, 6}},
      {{2000, 1, 1, 10, 0, 0, 95, 6}, 50, {2000, 1, 1, 10, 0, 1, 0, 6}},
      {{1999, 12, 31, 23, 59, 59, 95, 5}, 100, {2000, 1, 1, 0, 0, 0, 5, 6}},
      {{2000, 2, 28, 23, 0, 0, 0, 1}, 3600000, {2000, 2, 29, 0, 0, 0, 0, 2}},
      {{2001, 2, 28, 12, 0, 0, 0, 3}, 86400000, {2001, 3, 1, 12, 0, 0, 0, 4}},
  };
  for (const Case& c : cases) {
    host.clock = c.from;
    host.sleptMs = 0;
    host.sleepMs(c.ms);
    const DateTime t = host.now();
    SCOPED_TRACE(::testing::Message() << c.from.year << "-" << c.from.month << "-" << c.from.day
                                    << " +" << c.ms << "ms");
    EXPECT_EQ(t.year, c.to.year);
    EXPECT_EQ(t.month, c.to.month);
    EXPECT_EQ(t.day, c.to.day);
    EXPECT_EQ(t.hour, c.to.hour);
    EXPECT_EQ(t.minute, c.to.minute);
    EXPECT_EQ(t.second, c.to.second);
    EXPECT_EQ(t.hundredths, c.to.hundredths);
    EXPECT_EQ(t.dayOfWeek, c.to.dayOfWeek);
    EXPECT_EQ(host.sleptMs, c.ms);
  }
}

TEST(FakeHostClock, TicksStepPerCallAndRunOnWhileSleeping) {
  FakeHost host;
  host.tickCount = 10;
  host.tickStep = 5;
  EXPECT_EQ(host.ticks(), 10u);
  EXPECT_EQ(host.ticks(), 15u);
  // ticks() hands out the count first and adds the step afterwards: the second call returned 15
  // and left 20, which a step of 0 no longer changes.
  host.tickStep = 0;
  EXPECT_EQ(host.ticks(), 20u);
  // 5 seconds are 91 ticks, however the wait is cut up.
  for (int i = 0; i < 50; ++i) host.sleepMs(100);
  // 91 ticks in 5 seconds are 18.2 a second, or 1.82 per 100 ms. Dropping the fraction at each
  // sleep would give only 50, so the remainder has to carry over.
  EXPECT_EQ(host.ticks(), 20u + 91u);
}

TEST(FakeHostMachine, AnswersOnlyWhatTheTestSet) {
  FakeHost host;
  host.defaultFreeDisk = 1000;
  host.freeDiskByDir["/srv/in/"] = 40 * 1024;
  EXPECT_EQ(host.freeDiskBytes("/srv/in/"), 40u * 1024);
  EXPECT_EQ(host.freeDiskBytes("/srv/in"), 1000u);  // the key is the text as passed
  EXPECT_EQ(host.freeDiskBytes("/srv/out/"), 1000u);

  host.environment["VELMOR"] = "/srv/velmor/";
  EXPECT_EQ(host.getEnv("VELMOR"), std::optional<std::string>("/srv/velmor/"));
  EXPECT_EQ(host.getEnv("PATH"), std::nullopt);  // the real environment stays out

  host.memoryFree = 1234;
  host.memoryLargestBlock = 999;
  host.handlesFree = 3;
  host.sharing = false;
  host.countryInfo.dateFormat = 1;
  host.countryInfo.dateSeparator = '.';
  EXPECT_EQ(host.freeMemory(), 1234u);
  EXPECT_EQ(host.largestFreeBlock(), 999u);
  EXPECT_EQ(host.freeFileHandles(), 3);
  EXPECT_FALSE(host.fileSharingLoaded());
  EXPECT_EQ(host.country().dateFormat, 1);
  EXPECT_EQ(host.country().dateSeparator, '.');
}

TEST(FakeHostPrograms, RecordsCommandsAndAsksTheHandler) {
  FakeHost host;
  ProgramResult r = host.runProgram("zip -jqX OUT.ZIP *.PKT");
  EXPECT_EQ(r.startError, dos::kOk);
  EXPECT_EQ(r.exitCode, 0);

  // rfind from position 0 is a prefix test; a line with neither prefix gets a ProgramResult left
  // at its defaults.
  host.programHandler = [](const std::string& line) {
    ProgramResult result;
    if (line.rfind("unzip", 0) == 0) result.exitCode = 3;
    if (line.rfind("arj", 0) == 0) result.startError = dos::kFileNotFound;
    return result;
  };
  EXPECT_EQ(host.runProgram("unzip -joqqC IN.ZIP *.PKT -d IN").exitCode, 3);
  EXPECT_EQ(host.runProgram("arj e -y IN.ARJ IN/").startError, dos::kFileNotFound);
  EXPECT_EQ(host.runShellCommand("vi AREAS.BBS").exitCode, 0);
  // The list keeps the order of the calls and mixes programs with shell commands. arj is in it
  // although it failed to start, and zip although no handler was set yet.
  const std::vector<std::string> expected = {"zip -jqX OUT.ZIP *.PKT",
                                             "unzip -joqqC IN.ZIP *.PKT -d IN",
                                             "arj e -y IN.ARJ IN/", "vi AREAS.BBS"};
  EXPECT_EQ(host.commandsRun, expected);
}

}  // namespace
}  // namespace vmr
