// One run at a time per system: the run driver takes VELMOR.LCK before it
// writes anything, waits for another run up to RUNWAIT seconds, and ends
// with nothing touched when the other one does not end.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "host/linux_host.h"
#include "processor/run_driver.h"
#include "run_test_support.h"

namespace vmr::testing {
namespace {

// A packet of an earlier run without its end mark: the run's packet
// repair would end it, the bundling would bundle it.
const std::string kHalfPacket(70, '\x02');

class RunLockTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    host.ownProcessId = 777;
    host.machine = "here";
  }
  std::string LockPath() {
    SystemLock lock(host, dir.root());
    return lock.path();
  }
};

TEST_F(RunLockTest, AnotherRunThatDoesNotEndLeavesEverythingUntouched) {
  WriteConfig("RUNWAIT 5\n");
  dir.writeFile("outpkt/12345678.PKT", kHalfPacket);
  dir.writeFile("VELMOR.LCK", "4321\nothernode\nvelmor\n");
  host.locksHeldElsewhere[LockPath()] = FakeHost::kHeldForEver;

  for (const char* command : {"IMPORT", "EXPORT", "PACK"}) {
    SCOPED_TRACE(command);
    EXPECT_EQ(Run({command}), 90);
    EXPECT_NE(screen.str().find("Another program is working on this system (velmor, process "
                                "4321 on othernode), waiting up to 5 seconds"),
              std::string::npos)
        << screen.str();
    EXPECT_NE(screen.str().find("Another program is still working on this system after 5 "
                                "seconds; nothing done\a"),
              std::string::npos);
    EXPECT_NE(screen.str().find("VELMOR.LCK: Is locked\a"), std::string::npos);
  }
  EXPECT_EQ(host.sleptMs, 3 * 5000u) << "each run waited RUNWAIT seconds";
  // Nothing of the system was touched: the half packet stays as it was,
  // no message base was made, no statistics written; the log has each
  // run's day line and its two lines only.
  EXPECT_EQ(dir.readFile("outpkt/12345678.PKT"), kHalfPacket);
  EXPECT_FALSE(dir.exists("msgbase/MSGINFO.BBS"));
  EXPECT_FALSE(dir.exists("STATIST.LOG"));
  const std::string log = Log();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3 * 3 + 2) << log;
  EXPECT_EQ(dir.readFile("VELMOR.LCK"), "4321\nothernode\nvelmor\n") << "the holder's lines stay";

  // Without a command nothing is waited for.
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(host.sleptMs, 3 * 5000u);
}

TEST_F(RunLockTest, ARunGoesOnOnceTheOtherEnds) {
  WriteConfig("RUNWAIT 60\n");
  dir.writeFile("VELMOR.LCK", "4321\nothernode\nvmrsetup\n");
  host.locksHeldElsewhere[LockPath()] = 5000;
  EXPECT_EQ(Run({"EXPORT"}), 0) << screen.str();
  EXPECT_EQ(host.sleptMs, 5000u);
  const std::string line = "Waited 5.0 seconds for another program on this system (vmrsetup, process 4321 on othernode)";
  EXPECT_NE(screen.str().find(line), std::string::npos) << screen.str();
  // The line opens the run's own lines in the log, right after its day line.
  const std::string log = Log();
  const std::size_t first = log.find('\n');
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.substr(first + 1, 12 + line.size()), "- 07:02:14  " + line) << log;
  EXPECT_NE(log.find("Exporting"), std::string::npos);
  // The lock file names this run now.
  EXPECT_EQ(dir.readFile("VELMOR.LCK"), "777\nhere\nvelmor\n");
  // and the lock is free again after the run.
  SystemLock after(host, dir.root());
  EXPECT_EQ(after.tryTake(), SystemLock::Take::kTaken);
}

// Waits for one byte on `fd`.
bool Await(int fd) {
  char c = 0;
  return ::read(fd, &c, 1) == 1;
}

TEST_F(RunLockTest, ARunKilledWhileHoldingTheLockFreesItAtOnce) {
  // A real process holds the lock (as a run does), and is then killed:
  // the system lets go of its lock, nothing is left to clean up.
  WriteConfig("RUNWAIT 0\n");
  int told[2];
  ASSERT_EQ(::pipe(told), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LinuxHost real;
    SystemLock lock(real, dir.root());
    const char c = lock.tryTake() == SystemLock::Take::kTaken ? 'y' : 'n';
    if (::write(told[1], &c, 1) != 1) ::_exit(2);
    ::pause();
    ::_exit(0);
  }
  ASSERT_TRUE(Await(told[0]));
  {
    LinuxHost real;
    SystemLock lock(real, dir.root());
    EXPECT_EQ(lock.tryTake(), SystemLock::Take::kBusy);
    EXPECT_EQ(lock.holderText(),
              "velmor, process " + std::to_string(child) + " on " + real.machineName());
  }
  EXPECT_EQ(Run({"EXPORT"}), 90);
  EXPECT_NE(screen.str().find("waiting up to 0 seconds"), std::string::npos) << screen.str();
  EXPECT_NE(screen.str().find("VELMOR.LCK: Is locked"), std::string::npos);

  ::kill(child, SIGKILL);
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  ::close(told[0]);
  ::close(told[1]);
  EXPECT_EQ(Run({"EXPORT"}), 0) << screen.str();
  EXPECT_EQ(screen.str().find("Another program"), std::string::npos) << screen.str();
}

TEST_F(RunLockTest, ADataFolderWithoutRoomForTheLockStopsTheRun) {
  // The lock file cannot be made: the run does not go on unguarded.
  WriteConfig();
  dir.makeDir("VELMOR.LCK");
  EXPECT_EQ(Run({"IMPORT"}), 90);
  EXPECT_NE(screen.str().find("Can't open "), std::string::npos) << screen.str();
  EXPECT_NE(screen.str().find("VELMOR.LCK: Can't open"), std::string::npos);
  EXPECT_FALSE(dir.exists("msgbase/MSGINFO.BBS"));
}

}  // namespace
}  // namespace vmr::testing
