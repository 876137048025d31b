/*
 * Checks the busy flag, a file whose presence tells other programs that a system is in use. Taking
 * it creates the file, and release or the end of the object's life removes it, but only if this
 * object holds it. Another program's flag is respected until its file time is too old. The tests
 * plant such flags with chosen ages and use the fake host's clock and sleep counter, so no real
 * waiting takes place.
 */
#include "outbound/busy_flag.h"

#include <gtest/gtest.h>

#include <string>

#include "host/fake_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using testing::ScratchDir;

// Net and node in hex: 0x00FA = 250 and 0x006A = 106.
constexpr char kBase[] = "00FA006A";

class BusyFlagTest : public ::testing::Test {
 protected:
  BusyFlagTest() {
    host.clock = DateTime{2024, 3, 5, 10, 20, 30, 0, 2};
    dir = scratch.makeDir("out");
    rules.staleAfterSeconds = 3600;
    rules.waitSeconds = 5;
  }

  // A flag of another program, dated `secondsBefore` before the clock
  // (negative: after it).
  void otherFlag(const std::string& name, int secondsBefore) {
    scratch.writeFile("out/" + name, "4711\n");
    DateTime t = host.clock;
    // Works within one day, as the date is not adjusted: the clock's 10:20:30 is second 37230, so
    // secondsBefore must not exceed that. For 3610 the result is 33620, or 09:20:20.
    int total = t.hour * 3600 + t.minute * 60 + t.second - secondsBefore;
    t.hour = total / 3600;
    t.minute = total / 60 % 60;
    t.second = total % 60;
    ASSERT_EQ(host.setFileTime(dir + name, PackDosTime(t)), dos::kOk);
  }

  FakeHost host;
  ScratchDir scratch;
  std::string dir;
  BusyRules rules;
};

TEST_F(BusyFlagTest, TakenInLowerCaseAndRemovedOnRelease) {
  BusyFlag flag(host, dir, kBase, rules);
  EXPECT_FALSE(flag.held());
  ASSERT_EQ(flag.tryTake(), BusyFlag::Take::kTaken);
  EXPECT_TRUE(flag.held());
  EXPECT_EQ(flag.path(), dir + "00fa006a.bsy");
  EXPECT_TRUE(scratch.exists("out/00fa006a.bsy"));
  // The state is read from the file alone, so one's own flag is reported as busy too.
  EXPECT_EQ(BusyFlagState(host, dir, kBase, rules), BusyState::kBusy);
  flag.release();
  EXPECT_FALSE(flag.held());
  EXPECT_FALSE(scratch.exists("out/00fa006a.bsy"));
  EXPECT_EQ(BusyFlagState(host, dir, kBase, rules), BusyState::kFree);
}

TEST_F(BusyFlagTest, ReleasedWhenItGoesOutOfScopeAndAfterAMove) {
  {
    BusyFlag flag(host, dir, kBase, rules);
    ASSERT_EQ(flag.take(), BusyFlag::Take::kTaken);
    // The file now belongs to `moved`. The emptied `flag` must not remove it, or the system would
    // look free while it is still held.
    BusyFlag moved(std::move(flag));
    EXPECT_TRUE(moved.held());
    EXPECT_TRUE(scratch.exists("out/00fa006a.bsy"));
  }
  EXPECT_FALSE(scratch.exists("out/00fa006a.bsy"));
}

TEST_F(BusyFlagTest, AFreshFlagOfAnotherProgramInAnyCaseIsBusyAndStays) {
  for (const char* name : {"00fa006a.bsy", "00FA006A.BSY", "00Fa006A.Bsy"}) {
    SCOPED_TRACE(name);
    otherFlag(name, 60);
    // The host is shared by the three rounds, so the counter has to start at 0 again for the sums
    // below.
    host.sleptMs = 0;
    BusyFlag flag(host, dir, kBase, rules);
    EXPECT_EQ(flag.tryTake(), BusyFlag::Take::kBusy);
    EXPECT_EQ(host.sleptMs, 0u);
    EXPECT_EQ(flag.take(), BusyFlag::Take::kBusy);
    EXPECT_EQ(host.sleptMs, 5000u);  // five one-second steps, then given up
    EXPECT_FALSE(flag.held());
    EXPECT_TRUE(scratch.exists("out/" + std::string(name)));
    flag.release();  // not ours: must not remove it
    EXPECT_TRUE(scratch.exists("out/" + std::string(name)));
    // Cleared away so that the next spelling is tested alone.
    ASSERT_EQ(host.removeFile(dir + name), dos::kOk);
  }
}

// The old file is found despite its upper-case name and removed; the new one is made under the
// lower-case name.
TEST_F(BusyFlagTest, StaleFlagIsRemovedAndTakenOver) {
  otherFlag("00FA006A.BSY", 3600 + 10);
  EXPECT_EQ(BusyFlagState(host, dir, kBase, rules), BusyState::kStale);
  BusyFlag flag(host, dir, kBase, rules);
  ASSERT_EQ(flag.tryTake(), BusyFlag::Take::kTaken);
  EXPECT_FALSE(scratch.exists("out/00FA006A.BSY"));
  EXPECT_TRUE(scratch.exists("out/00fa006a.bsy"));
}

TEST_F(BusyFlagTest, StalenessFollowsTheFileTime) {
  struct Case {
    int secondsBefore;
    BusyState state;
  };
  const Case cases[] = {
      {0, BusyState::kBusy},
      {3600 - 2, BusyState::kBusy},   // DOS times step by two seconds
      {3600 + 2, BusyState::kStale},
      {-7200, BusyState::kBusy},      // dated ahead of the clock: never stale
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secondsBefore);
    otherFlag("00fa006a.bsy", c.secondsBefore);
    EXPECT_EQ(BusyFlagState(host, dir, kBase, rules), c.state);
  }
}

TEST_F(BusyFlagTest, WaitingEndsWhenTheFlagTurnsStale) {
  // Set before the flag is built: the other flag turns stale after about 2 seconds, well within
  // the 30 allowed. Sleeping must move the fake clock on, and take() must look at the age again
  // after a sleep.
  rules.staleAfterSeconds = 2;
  rules.waitSeconds = 30;
  otherFlag("00fa006a.bsy", 0);
  BusyFlag flag(host, dir, kBase, rules);
  ASSERT_EQ(flag.take(), BusyFlag::Take::kTaken);
  EXPECT_GT(host.sleptMs, 0u);
  EXPECT_LT(host.sleptMs, 30000u);
  EXPECT_TRUE(flag.held());
}

// A flag that cannot be created is a failure, not a busy system, and waiting would not help.
TEST_F(BusyFlagTest, MissingDirectoryFailsWithoutWaiting) {
  BusyFlag flag(host, scratch.path("nowhere"), kBase, rules);
  EXPECT_EQ(flag.take(), BusyFlag::Take::kFailed);
  EXPECT_EQ(host.sleptMs, 0u);
  EXPECT_FALSE(flag.held());
}

// An empty base name counts as taken without a file being made, so callers need no special case
// for such mailers.
TEST_F(BusyFlagTest, NoBaseNameMeansAMailerWithoutFlags) {
  BusyFlag flag(host, dir, "", rules);
  EXPECT_EQ(flag.tryTake(), BusyFlag::Take::kTaken);
  EXPECT_TRUE(flag.path().empty());
  EXPECT_TRUE(host.findFiles(dir, "*").empty());
}

}  // namespace
}  // namespace vmr
