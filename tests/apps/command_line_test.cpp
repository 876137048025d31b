// What a Linux sysop meets first: every program answers --help and
// --version without touching a file, refuses what it does not know on
// standard error, and the processor's exit codes and logs fit cron and
// systemd. The programs run as real processes, with standard output and
// standard error kept apart as cron keeps them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "datafiles/node_record.h"
#include "outbound/bundle_names.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs `program args` with `cwd` as the current folder and `env` added to
// an environment without VELMOR and RA; the two outputs land in `scratch`.
Outcome Start(const testing::ScratchDir& scratch, const std::string& cwd,
              const std::string& program, const std::string& args, const std::string& env = "") {
  const std::string out = scratch.path("stdout.txt");
  const std::string err = scratch.path("stderr.txt");
  const std::string command = "cd '" + cwd + "' && env -u VELMOR -u RA VELMOR_NOSHARE=1 " + env +
                              " '" + std::string(VMR_BINARY_DIR) + "/" + program + "' " + args +
                              " >'" + out + "' 2>'" + err + "' </dev/null";
  const int status = std::system(command.c_str());
  Outcome o;
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = testing::ReadWholeFile(out);
  o.err = testing::ReadWholeFile(err);
  return o;
}

// The names and sizes of everything below `root`.
std::set<std::string> Listing(const std::string& root) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    names.insert(e.path().lexically_relative(root).string() + " " +
                 (e.is_regular_file() ? std::to_string(e.file_size()) : "dir"));
  }
  return names;
}

const char* const kPrograms[] = {"velmor",  "velmor286", "vmrsetup",
                                 "vmrtofd", "vmrconv",   "vmrcheck"};

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A data folder each program would act on: vmrconv would rename the
    // old NODE.VMR, vmrtofd write FOLDER.FD, velmor log and make a base.
    data.writeFile("VELMOR.CFG", "NODEADR 2:292/854\nNETMAIL netmail/\n");
    data.writeFile("NODE.VMR", std::string(641, '\0'));
    data.writeFile("AREAS.VMR", std::string(260, '\0'));
  }
  testing::ScratchDir data;
  testing::ScratchDir scratch;
};

TEST_F(CommandLineTest, HelpAndVersionAnswerAndTouchNothing) {
  const auto before = Listing(data.root());
  for (const char* program : kPrograms) {
    for (const char* word : {"--help", "-h", "--version"}) {
      SCOPED_TRACE(std::string(program) + " " + word);
      const Outcome o = Start(scratch, data.root(), program, word, "VELMOR='" + data.root() + "'");
      EXPECT_EQ(o.exitCode, 0);
      EXPECT_THAT(o.err, IsEmpty());
      if (std::string(word) == "--version") {
        EXPECT_EQ(o.out, std::string(program) + " (Velmor) 1.01a\n");
      } else {
        EXPECT_THAT(o.out, HasSubstr("Usage: " + std::string(program)));
        EXPECT_THAT(o.out, HasSubstr("Exit codes:"));
        EXPECT_THAT(o.out, HasSubstr("--version"));
      }
      EXPECT_EQ(Listing(data.root()), before);
    }
  }
  // Help after other words is still help, and still touches nothing.
  const Outcome o = Start(scratch, data.root(), "velmor", "IMPORT --help");
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_THAT(o.out, HasSubstr("--plain-exit"));
  EXPECT_EQ(Listing(data.root()), before);
}

TEST_F(CommandLineTest, UnknownSwitchesAreRefusedOnStandardError) {
  const auto before = Listing(data.root());
  struct Case {
    const char* program;
    const char* args;
    int exitCode;
    const char* error;
  };
  const Case cases[] = {
      {"velmor", "--frobnicate IMPORT", 90, "velmor: Unknown switch --frobnicate"},
      {"velmor", "TOSSIT", 90, "velmor: Unknown command TOSSIT"},
      {"velmor286", "-x", 90, "velmor286: Unknown switch -x"},
      {"vmrtofd", "--frobnicate", 2, "vmrtofd: unknown switch --frobnicate"},
      {"vmrconv", "-n", 2, "vmrconv: unknown switch -n"},
      {"vmrconv", "now", 2, "vmrconv: takes no arguments: now"},
      {"vmrsetup", "--colour", 2, "vmrsetup: unknown switch --colour"},
      {"vmrcheck", "--frobnicate", 2, "vmrcheck: unknown argument --frobnicate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.args);
    const Outcome o = Start(scratch, data.root(), c.program, c.args);
    EXPECT_EQ(o.exitCode, c.exitCode);
    EXPECT_THAT(o.err, HasSubstr(c.error));
    EXPECT_THAT(o.err, HasSubstr("--help"));
    EXPECT_THAT(o.out, IsEmpty());
    // Nothing ran: no log, no renamed file, no FOLDER.FD.
    EXPECT_EQ(Listing(data.root()), before);
  }
}

TEST_F(CommandLineTest, AFailureIsOnTheScreenAndOnStandardError) {
  // vmrtofd with an area file of the wrong size, velmor without AREAS.VMR.
  data.writeFile("AREAS.VMR", std::string(401, '\0'));
  Outcome o = Start(scratch, data.root(), "vmrtofd", "");
  EXPECT_EQ(o.exitCode, 2);
  EXPECT_THAT(o.out, HasSubstr("Wrong version of AREAS.VMR"));
  EXPECT_THAT(o.err, HasSubstr("vmrtofd: "));
  EXPECT_THAT(o.err, HasSubstr("(exit code 2)"));

  std::filesystem::remove(data.path("AREAS.VMR"));
  o = Start(scratch, data.root(), "velmor", "IMPORT");
  EXPECT_EQ(o.exitCode, 90);
  EXPECT_THAT(o.out, HasSubstr("Can't read AREAS.VMR\a\n"));
  EXPECT_EQ(o.err, "velmor: Can't read AREAS.VMR (exit code 90)\n");

  // A successful run writes nothing there.
  o = Start(scratch, data.root(), "velmor", "");
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_THAT(o.err, IsEmpty());
}

// A FrontDoor system whose bundle for 2:292/100 waits in the outbound:
// REATTACH writes its attach and ends with result bit 8.
void PrepareReattach(const testing::ScratchDir& dir) {
  NodeRecord node = NewNodeRecord({2, 292, 854, 0});
  node.address = {2, 292, 100, 0};
  const auto bytes = node.encode();
  dir.writeFile("NODE.VMR", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  dir.writeFile("AREAS.VMR", std::string(500 * 400, '\0'));
  dir.writeFile("VELMOR.CFG",
                "NODEADR 2:292/854\nNETMAIL " + dir.path("netmail") + "\nMESSAGEBASE " +
                    dir.path("msgbase") + "\nMAILER FrontDoor\nOUTBOUND " + dir.path("out") +
                    "\nSEMAPHOREDIR " + dir.path("sema") + "\nFILES " + dir.path("in") +
                    "\nINPACKETS " + dir.path("unpack") + "\nOUTPACKETS " + dir.path("outpkt") +
                    "\nLOGFILE VELMOR.LOG\nSTATLOG STATIST.LOG\n");
  for (const char* sub : {"netmail", "msgbase", "out", "sema", "in", "unpack", "outpkt"}) {
    dir.makeDir(sub);
  }
  dir.writeFile("out/" + BundleBaseName({2, 292, 854, 0}, {2, 292, 100, 0}, false) + ".MO0",
                "PK\x03\x04 bundle bytes");
}

TEST_F(CommandLineTest, PlainExitGivesZeroForSuccessAndKeepsFailures) {
  // Each run on a system of its own, so each has a bundle to attach.
  testing::ScratchDir bits, plain, chained;
  for (const auto* d : {&bits, &plain, &chained}) PrepareReattach(*d);
  Outcome o = Start(scratch, scratch.root(), "velmor", "REATTACH", "VELMOR='" + bits.root() + "'");
  EXPECT_EQ(o.exitCode, 8) << o.out;
  o = Start(scratch, scratch.root(), "velmor", "--plain-exit REATTACH",
            "VELMOR='" + plain.root() + "'");
  EXPECT_EQ(o.exitCode, 0) << o.out;
  // The work was the same: the attach is written and logged.
  EXPECT_THAT(plain.readFile("VELMOR.LOG"), HasSubstr("1 file attaches for arcmail packets created"));
  EXPECT_EQ(Listing(plain.root()).size(), Listing(bits.root()).size());

  // A shell chain goes on after a successful run.
  const std::string chain = "cd '" + scratch.root() + "' && env VELMOR='" + chained.root() +
                            "' VELMOR_NOSHARE=1 '" + std::string(VMR_BINARY_DIR) +
                            "/velmor' --plain-exit REATTACH >/dev/null && echo chained >'" +
                            scratch.path("chained") + "'";
  ASSERT_EQ(std::system(chain.c_str()), 0);
  EXPECT_TRUE(scratch.exists("chained"));

  // Failures keep their codes: a broken area file, a wrong command line.
  bits.writeFile("AREAS.VMR", std::string(401, '\0'));
  o = Start(scratch, scratch.root(), "velmor", "--plain-exit REATTACH",
            "VELMOR='" + bits.root() + "'");
  EXPECT_EQ(o.exitCode, 90);
  o = Start(scratch, scratch.root(), "velmor", "--plain-exit --frob", "VELMOR='" + bits.root() + "'");
  EXPECT_EQ(o.exitCode, 90);
}

TEST_F(CommandLineTest, RelativeLogsLieInTheDataFolderWhateverTheCurrentFolder) {
  PrepareReattach(data);
  // Started as cron or binkd's exec line would: from another folder, with
  // VELMOR naming the data.
  testing::ScratchDir elsewhere;
  const Outcome o =
      Start(scratch, elsewhere.root(), "velmor", "REATTACH", "VELMOR='" + data.root() + "'");
  ASSERT_EQ(o.exitCode, 8) << o.out;
  EXPECT_THAT(data.readFile("VELMOR.LOG"), HasSubstr("file attaches for arcmail packets created"));
  EXPECT_THAT(data.readFile("STATIST.LOG"), Not(IsEmpty()));
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.root()));

  // A full path stays where it points.
  testing::ScratchDir other;
  PrepareReattach(other);
  const std::string logs = elsewhere.makeDir("logs");
  other.writeFile("VELMOR.CFG", other.readFile("VELMOR.CFG") + "LOGFILE " + logs + "velmor.log\n");
  const Outcome again =
      Start(scratch, elsewhere.root(), "velmor", "REATTACH", "VELMOR='" + other.root() + "'");
  ASSERT_EQ(again.exitCode, 8) << again.out;
  EXPECT_THAT(testing::ReadWholeFile(logs + "velmor.log"),
              HasSubstr("file attaches for arcmail packets created"));
  EXPECT_FALSE(other.exists("VELMOR.LOG"));
}

}  // namespace
}  // namespace vmr
