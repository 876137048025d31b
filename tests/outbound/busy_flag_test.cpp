#include "outbound/busy_flag.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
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
    // This process is 100 on "here"; the other program (a binkd session)
    // is 4711 and alive.
    host.ownProcessId = 100;
    host.machine = "here";
    host.liveProcesses = std::set<std::uint32_t>{100, 4711};
  }

  // A flag of another program, dated `secondsBefore` before the clock
  // (negative: after it), written as binkd writes its own.
  void otherFlag(const std::string& name, int secondsBefore, const std::string& text = "4711\n") {
    scratch.writeFile("out/" + name, text);
    DateTime t = host.clock;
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

TEST_F(BusyFlagTest, OursNamesThisProcessAsBinkdsFlagsDo) {
  BusyFlag flag(host, dir, kBase, rules);
  ASSERT_EQ(flag.tryTake(), BusyFlag::Take::kTaken);
  EXPECT_EQ(scratch.readFile("out/00fa006a.bsy"), "100\nhere\n");
  // A second taker in this very process finds it busy: the id is alive.
  BusyFlag second(host, dir, kBase, rules);
  EXPECT_EQ(second.tryTake(), BusyFlag::Take::kBusy);
  EXPECT_TRUE(scratch.exists("out/00fa006a.bsy"));
}

TEST_F(BusyFlagTest, AFlagWhoseProcessIsGoneIsTakenOverAtOnce) {
  // Fresh flags, by their time all busy for an hour yet; what they hold
  // decides. 4711 is alive, 4712 is not.
  struct Case {
    const char* text;
    bool stale;
  };
  const Case cases[] = {
      {"4712\n", true},            // binkd's session killed (kill -9 leaves its flag)
      {"4712", true},              // without the line end
      {"4712\r\n", true},          // a DOS-style line end
      {"  4712\n", true},          // leading blanks
      {"4712\nhere\n", true},      // a killed Velmor run of this machine
      {"4711\n", false},           // binkd's session still at work
      {"4711\nhere\n", false},     // another Velmor run at work
      {"4712\nother\n", false},    // another machine's process: by its age only
      {"", false},                 // no id yet (just created), or none at all
      {"BUSY\n", false},           // another convention
      {"4712x\n", false},          // not a number alone
      {"0\n", false},
      {"99999999999\n", false},    // no process id
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    otherFlag("00fa006a.bsy", 60, c.text);
    EXPECT_EQ(BusyFlagState(host, dir, kBase, rules), c.stale ? BusyState::kStale : BusyState::kBusy);
    host.sleptMs = 0;
    BusyFlag flag(host, dir, kBase, rules);
    EXPECT_EQ(flag.take(), c.stale ? BusyFlag::Take::kTaken : BusyFlag::Take::kBusy);
    EXPECT_EQ(host.sleptMs, c.stale ? 0u : 5000u) << "taken over at once, or waited for";
    if (c.stale) {
      EXPECT_EQ(scratch.readFile("out/00fa006a.bsy"), "100\nhere\n");
    } else {
      EXPECT_EQ(scratch.readFile("out/00fa006a.bsy"), c.text) << "another program's flag stays";
    }
    flag.release();
    if (scratch.exists("out/00fa006a.bsy")) {
      ASSERT_EQ(host.removeFile(dir + "00fa006a.bsy"), dos::kOk);
    }
  }
  // The age rule holds for a flag whose id lives too: the system may have
  // given the id of a program long gone to another one.
  otherFlag("00fa006a.bsy", 3600 + 10, "4711\n");
  EXPECT_EQ(BusyFlagState(host, dir, kBase, rules), BusyState::kStale);
}

TEST_F(BusyFlagTest, RealProcessesOfThisMachine) {
  // The real host's answers: this process exists, a child that ended
  // does not.
  LinuxHost real;
  EXPECT_TRUE(real.processExists(real.processId()));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  EXPECT_FALSE(real.processExists(static_cast<std::uint32_t>(child)));
  EXPECT_TRUE(real.processExists(1)) << "init, of root: there for every user";
  EXPECT_FALSE(real.machineName().empty());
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
