// LinuxHost::runProgram and runShellCommand with small scripts written
// into the scratch directory.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "host/linux_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using vmr::testing::ScratchDir;

// Writes `body` behind a "#!/bin/sh" line, so the file can be started directly as a program. A
// mode of 0644 gives a file that exists but must not run, which the PATH tests need. A failed
// chmod ends only this helper; the calling test goes on.
void WriteScript(const ScratchDir& dir, const std::string& name, const std::string& body,
                 mode_t mode = 0755) {
  dir.writeFile(name, "#!/bin/sh\n" + body);
  ASSERT_EQ(::chmod(dir.path(name).c_str(), mode), 0);
}

// Puts `dirs` in front of PATH for one scope.
class PathPrefix {
 public:
  explicit PathPrefix(const std::string& dirs) {
    const char* old = std::getenv("PATH");
    if (old != nullptr) old_ = old;
    // With PATH unset no ':' is added: an empty entry in PATH would mean the current directory.
    const std::string now = old_ ? dirs + ":" + *old_ : dirs;
    ::setenv("PATH", now.c_str(), 1);
  }
  ~PathPrefix() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  // Empty when PATH was not set, so that the destructor removes it again instead of leaving an
  // empty PATH.
  std::optional<std::string> old_;
};

TEST(LinuxHostPrograms, ReportsTheLowByteOfTheExitCode) {
  ScratchDir dir;
  LinuxHost host;
  struct Case {
    const char* body;
    int exitCode;
  };
  // 255 is the largest value the low byte can carry.
  const Case cases[] = {{"exit 0\n", 0}, {"exit 3\n", 3}, {"exit 255\n", 255}};
  for (const Case& c : cases) {
    WriteScript(dir, "PACK", c.body);
    const ProgramResult r = host.runProgram(dir.path("PACK"));
    EXPECT_EQ(r.startError, dos::kOk) << c.body;
    EXPECT_EQ(r.exitCode, c.exitCode) << c.body;
    EXPECT_FALSE(r.signalled) << c.body;
  }
}

TEST(LinuxHostPrograms, AProgramKilledBySignalHasFailed) {
  ScratchDir dir;
  // $$ is the shell's own process id, so the script itself dies by signal 9, which it cannot
  // catch, and leaves no exit code of its own.
  WriteScript(dir, "CRASH", "kill -9 $$\n");
  LinuxHost host;
  const ProgramResult r = host.runProgram(dir.path("CRASH"));
  // The start went well; the failure shows only in `signalled` and in an exit code other than 0.
  EXPECT_EQ(r.startError, dos::kOk);
  EXPECT_TRUE(r.signalled);
  EXPECT_NE(r.exitCode, 0);
}

TEST(LinuxHostPrograms, ArgumentsReachTheProgramLiterally) {
  ScratchDir dir;
  // Were a shell involved, the pattern would expand to this file, the
  // ';' would end the command and the substitutions would run.
  dir.writeFile("IN/0000FFFA.PKT", "");
  // Writes each argument on a line of its own. $0 is the script's path, so the output lands beside
  // it as ARGS.out.
  WriteScript(dir, "ARGS", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.out\"\n");
  LinuxHost host;
  const std::string pattern = dir.path("IN") + "/*.PKT";
  // Runs of blanks and the tab separate arguments and make no empty ones. Quotes are ordinary
  // characters: 'q' arrives with its quotes, and eight arguments come out in all.
  const ProgramResult r = host.runProgram(dir.path("ARGS") + "  -e   " + pattern +
                                          " a;touch\t$(id) `id` $HOME 'q' \"x\"  ");
  ASSERT_EQ(r.startError, dos::kOk);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(dir.readFile("ARGS.out"),
            "-e\n" + pattern + "\na;touch\n$(id)\n`id`\n$HOME\n'q'\n\"x\"\n");
}

TEST(LinuxHostPrograms, FindsTheProgramByPathOrOnPath) {
  ScratchDir dir;
  // The search must step over this file and go on to the next directory, or "second" is never
  // written.
  WriteScript(dir, "first/vmr-test-pack", "echo first > \"$1\"\n", 0644);  // not executable
  WriteScript(dir, "second/vmr-test-pack", "echo second > \"$1\"\n");
  WriteScript(dir, "first/vmr-test-only-here", "exit 0\n", 0644);
  LinuxHost host;
  PathPrefix path(dir.path("first") + ":" + dir.path("second"));

  ProgramResult r = host.runProgram("vmr-test-pack " + dir.path("out1"));
  ASSERT_EQ(r.startError, dos::kOk);
  EXPECT_EQ(dir.readFile("out1"), "second\n");

  // With a '/' PATH is not consulted; the name in another letter case is
  // still found.
  r = host.runProgram(dir.path("SECOND/VMR-TEST-PACK") + " " + dir.path("out2"));
  ASSERT_EQ(r.startError, dos::kOk);
  EXPECT_EQ(dir.readFile("out2"), "second\n");

  struct Case {
    std::string command;
    DosError startError;
  };
  // A name found nowhere, or no name at all, gives kFileNotFound. Something found that cannot be
  // run gives kAccessDenied, also when the whole PATH search ended with only such a file.
  const Case cases[] = {
      {"vmr-test-no-such-program", dos::kFileNotFound},
      {dir.path("nowhere/pack"), dos::kFileNotFound},
      {"vmr-test-only-here", dos::kAccessDenied},
      {dir.path("first/vmr-test-pack"), dos::kAccessDenied},
      {dir.path("first"), dos::kAccessDenied},  // a directory
      {"   ", dos::kFileNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host.runProgram(c.command).startError, c.startError) << c.command;
  }
}

TEST(LinuxHostPrograms, TheProgramReadsNothingFromOurInput) {
  ScratchDir dir;
  // $$ stays the script shell's id even inside readlink, so the link names the script's own
  // standard input.
  WriteScript(dir, "STDIN", "readlink /proc/$$/fd/0 > \"$0.out\"\n");
  LinuxHost host;
  ASSERT_EQ(host.runProgram(dir.path("STDIN")).startError, dos::kOk);
  EXPECT_EQ(dir.readFile("STDIN.out"), "/dev/null\n");
}

TEST(LinuxHostPrograms, OperatorCommandsGoThroughTheShell) {
  ScratchDir dir;
  LinuxHost host;
  // "&&", ">" and ";" work only if a shell reads the line. The ';' makes exit 4 run whatever came
  // before it.
  const ProgramResult r =
      host.runShellCommand("cd '" + dir.root() + "' && echo one two > OUT; exit 4");
  EXPECT_EQ(r.startError, dos::kOk);
  EXPECT_EQ(r.exitCode, 4);
  EXPECT_EQ(dir.readFile("OUT"), "one two\n");
}

// A watched program is stopped at the watch's word (a sleep that would
// last a minute ends after three looks), and one that ends by itself is
// looked at once more afterwards and not stopped.
TEST(LinuxPrograms, AWatchedProgramIsKilledWhenTheWatchSaysSo) {
  LinuxHost host;
  int asked = 0;
  const ProgramResult stopped = host.runProgramWatched("sleep 60", [&] { return ++asked < 3; });
  EXPECT_TRUE(stopped.stopped);
  EXPECT_TRUE(stopped.signalled);
  EXPECT_EQ(asked, 3);
  asked = 0;
  const ProgramResult ended = host.runProgramWatched("true", [&] { return ++asked > 0; });
  EXPECT_FALSE(ended.stopped);
  EXPECT_EQ(ended.exitCode, 0);
  EXPECT_GE(asked, 1);
}

// listDirectory shows every kind of entry without following a link, and
// removeEntry takes the link, not what it points to.
TEST(LinuxFiles, ListAndRemoveEntriesOfEveryKind) {
  ScratchDir dir;
  LinuxHost host;
  dir.writeFile("PLAIN.PKT", "12345");
  dir.writeFile("TARGET", "kept");
  ASSERT_EQ(::symlink(dir.path("TARGET").c_str(), dir.path("LINK.PKT").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.path("FIFO.PKT").c_str(), 0600), 0);
  dir.makeDir("SUB");
  const std::vector<DirectoryEntry> entries = host.listDirectory(dir.root() + "/");
  ASSERT_EQ(entries.size(), 5u);
  using Kind = DirectoryEntry::Kind;
  const std::vector<std::pair<std::string, Kind>> expected{
      {"FIFO.PKT", Kind::kOther}, {"LINK.PKT", Kind::kOther}, {"PLAIN.PKT", Kind::kFile},
      {"SUB", Kind::kDirectory}, {"TARGET", Kind::kFile}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(entries[i].name, expected[i].first);
    EXPECT_EQ(entries[i].kind, expected[i].second) << entries[i].name;
  }
  EXPECT_EQ(entries[2].size, 5u);
  for (const char* name : {"LINK.PKT", "FIFO.PKT", "SUB", "PLAIN.PKT"}) {
    EXPECT_EQ(host.removeEntry(dir.path(name)), dos::kOk) << name;
  }
  EXPECT_EQ(dir.readFile("TARGET"), "kept");
  EXPECT_EQ(host.listDirectory(dir.root() + "/").size(), 1u);
}

}  // namespace
}  // namespace vmr
