// The programs themselves, started as a sysop's batch file would start them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "datafiles/node_record.h"
#include "outbound/bundle_names.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using ::testing::HasSubstr;

struct Outcome {
  int exitCode = -1;
  std::string screen;
};

// Runs `program` with `args` in `dir` (environment: VELMOR unset, plus
// `env`), capturing standard output.
Outcome Start(const testing::ScratchDir& dir, const std::string& program, const std::string& args,
              const std::string& env = "") {
  const std::string out = dir.path("screen.txt");
  const std::string command = "cd '" + dir.root() + "' && env -u VELMOR -u RA " + env + " '" +
                              std::string(VMR_BINARY_DIR) + "/" + program + "' " + args + " >'" +
                              out + "' 2>&1";
  const int status = std::system(command.c_str());
  Outcome o;
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.screen = testing::ReadWholeFile(out);
  return o;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { dir.writeFile("VELMOR.CFG", "NODEADR 2:292/854\n"); }
  testing::ScratchDir dir;
};

TEST_F(ProgramTest, BannersOfBothBuilds) {
  Outcome o = Start(dir, "velmor", "", "VELMOR_NOSHARE=1");
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.screen, "\nVelmor  Ver. 1.01a  Mail Processor\n\n");
  o = Start(dir, "velmor286", "", "VELMOR_NOSHARE=1");
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.screen, "\nVelmor/286  Ver. 1.01a  Mail Processor\n\n");
  EXPECT_THAT(dir.readFile("VELMOR.LOG"), HasSubstr(" -- Velmor/286\n"));
}

TEST_F(ProgramTest, NetworkModeIsTheDefault) {
  const Outcome o = Start(dir, "velmor", "");
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_THAT(o.screen, HasSubstr("Running in network mode\n"));
}

TEST_F(ProgramTest, UnknownCommandFailsForTheBatchFile) {
  const Outcome o = Start(dir, "velmor", "TOSSIT");
  EXPECT_EQ(o.exitCode, 90);
  EXPECT_THAT(o.screen, HasSubstr("Unknown command TOSSIT"));
  EXPECT_THAT(o.screen, HasSubstr("velmor --help"));
}

TEST_F(ProgramTest, FaultsEndWith255AndLeaveTheirLine) {
  struct Case {
    const char* kind;
    const char* line;
  };
  for (const Case& c : {Case{"segv", "Runtime-Error 216 at "}, Case{"check", "Runtime-Error 201 at "}}) {
    const Outcome o = Start(dir, "velmor", "", std::string("VELMOR_SELFTEST_FAULT=") + c.kind);
    EXPECT_EQ(o.exitCode, 255) << c.kind;
    EXPECT_THAT(o.screen, HasSubstr(c.line)) << c.kind;
    EXPECT_THAT(dir.readFile("VELMOR.LOG"), HasSubstr(c.line)) << c.kind;
  }
}

TEST_F(ProgramTest, AnImportRunCreatesTheMessageBase) {
  dir.writeFile("VELMOR.CFG",
                "NODEADR 2:292/854\nNETMAIL netmail/\nMESSAGEBASE msgbase/\nFILES in/\n"
                "INPACKETS unpack/\nOUTPACKETS outpkt/\nOUTBOUND out/\n");
  for (const char* d : {"netmail", "msgbase", "in", "unpack", "outpkt", "out"}) dir.makeDir(d);
  dir.writeFile("msgbase/DUPES.VMR", "stale");
  dir.writeFile("msgbase/LINKS.VMR", "stale");
  dir.writeFile("AREAS.VMR", std::string(500 * 400, '\0'));
  dir.writeFile("NODE.VMR", "");
  const Outcome o = Start(dir, "velmor", "IMPORT");
  EXPECT_THAT(o.screen, HasSubstr("Creating a new message base ... \n"));
  EXPECT_THAT(o.screen, HasSubstr("Memory left ... "));
  const std::string info = dir.readFile("msgbase/MSGINFO.BBS");
  ASSERT_EQ(info.size(), 406u);
  EXPECT_EQ(info.substr(0, 4), std::string("\x01\x00\x01\x00", 4));  // lowMsg 1, highMsg 1
  EXPECT_FALSE(dir.exists("msgbase/DUPES.VMR"));
  EXPECT_FALSE(dir.exists("msgbase/LINKS.VMR"));
  EXPECT_THAT(dir.readFile("VELMOR.LOG"), HasSubstr("  Creating message base\n"));
}

// A FrontDoor system with one linked system, 2:292/100, whose bundle waits
// in the outbound: REATTACH writes an attach message and FDRESCAN.NOW.
void PrepareReattach(const testing::ScratchDir& dir) {
  NodeRecord node = NewNodeRecord({2, 292, 854, 0});
  node.address = {2, 292, 100, 0};
  const auto bytes = node.encode();
  dir.writeFile("NODE.VMR", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  dir.writeFile("AREAS.VMR", std::string(500 * 400, '\0'));
  dir.writeFile("VELMOR.CFG",
                "NODEADR 2:292/854\nNETMAIL netmail/\nMESSAGEBASE msgbase/\nMAILER FrontDoor\n"
                "OUTBOUND out/\nSEMAPHOREDIR sema/\nFILES in/\nINPACKETS unpack/\n"
                "OUTPACKETS outpkt/\n");
  for (const char* sub : {"netmail", "msgbase", "out", "sema", "in", "unpack", "outpkt"}) {
    dir.makeDir(sub);
  }
  dir.writeFile("out/" + BundleBaseName({2, 292, 854, 0}, {2, 292, 100, 0}, false) + ".MO0",
                "PK\x03\x04 bundle bytes");
}

// Starts velmor in `dir` with `args`, standard output and error on `outFd`,
// the file-size limit `fileLimit` (bytes; 0 leaves it), and waits for it.
// Answers the wait status.
int StartWithOutput(const testing::ScratchDir& dir, const char* arg, int outFd, rlim_t fileLimit) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (chdir(dir.root().c_str()) != 0) _exit(120);
    unsetenv("VELMOR");
    unsetenv("RA");
    setenv("VELMOR_NOSHARE", "1", 1);
    dup2(outFd, 1);
    dup2(outFd, 2);
    if (fileLimit != 0) {
      const rlimit limit{fileLimit, fileLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(121);
    }
    const std::string program = std::string(VMR_BINARY_DIR) + "/velmor";
    execl(program.c_str(), program.c_str(), arg, static_cast<char*>(nullptr));
    _exit(122);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST_F(ProgramTest, AClosedScreenPipeDoesNotStopTheRun) {
  PrepareReattach(dir);
  // The reader of the screen pipe is gone before the program starts, so
  // every write to the screen fails.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  const int status = StartWithOutput(dir, "REATTACH", fds[1], 0);
  close(fds[1]);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 8);
  EXPECT_TRUE(dir.exists("sema/FDRESCAN.NOW"));
  EXPECT_TRUE(dir.exists("netmail/1.MSG"));
  EXPECT_THAT(dir.readFile("VELMOR.LOG"), HasSubstr("  1 file attaches for arcmail packets created\n"));
}

TEST_F(ProgramTest, AFileSizeLimitIsAFailedWriteNotAKilledRun) {
  PrepareReattach(dir);
  dir.writeFile("VELMOR.LOG", "");
  // Room for the log's first lines, none for the 406 bytes of MSGINFO.BBS:
  // creating the message base fails and the run says so. The screen is a
  // pipe, which the limit does not touch.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const int status = StartWithOutput(dir, "REATTACH", fds[1], 300);
  close(fds[1]);
  std::string screen;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) screen.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_THAT(screen, HasSubstr(" -> Error while creating"));
  EXPECT_FALSE(dir.exists("netmail/1.MSG"));
}

}  // namespace
}  // namespace vmr
