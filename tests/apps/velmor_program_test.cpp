// The programs themselves, started as a sysop's batch file would start them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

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
  EXPECT_THAT(o.screen, HasSubstr("Usage:"));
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
                "NODEADR 2:292/854\nNETMAIL netmail/\nMESSAGEBASE msgbase/\n");
  dir.makeDir("netmail");
  dir.makeDir("msgbase");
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

}  // namespace
}  // namespace vmr
