#include "outbound/program_runner.h"

#include <gtest/gtest.h>

#include <string>

#include "host/fake_host.h"

namespace vmr {
namespace {

TEST(ProgramRunner, FillsPlaceholders) {
  struct Case {
    const char* command;
    const char* first;
    const char* second;
    const char* line;
  };
  const Case cases[] = {
      // The ARJ default has no placeholder: bundle, then packet, appended.
      {"arj a -e -y -i", "out/B.MO1", "pkt/P.PKT", "arj a -e -y -i out/B.MO1 pkt/P.PKT"},
      {"zip -jqX %1 %2", "out/B.MO1", "pkt/P.PKT", "zip -jqX out/B.MO1 pkt/P.PKT"},
      // %2 before %1: the packet comes first.
      {"pack %2 %1", "out/B.MO1", "pkt/P.PKT", "pack pkt/P.PKT out/B.MO1"},
      {"pack %2", "out/B.MO1", "pkt/P.PKT", "pack pkt/P.PKT out/B.MO1"},
      {"pack %1", "out/B.MO1", "pkt/P.PKT", "pack out/B.MO1 pkt/P.PKT"},
      // A placeholder inside a word fills that word.
      {"7z e -y -bd -o%2 %1 *.pkt -r", "in/B.MO1", "unp/", "7z e -y -bd -ounp/ in/B.MO1 *.pkt -r"},
      {"unzip -joqqC %1 *.PKT -d %2", "in/B.MO1", "", "unzip -joqqC in/B.MO1 *.PKT -d ."},
      // Every occurrence is filled; "%3" and a lone "%" are the operator's.
      {"x %1 %1 %3 %", "B", "P", "x B B %3 % P"},
      // An inserted value is never searched for placeholders.
      {"zip %1 %2", "in/x%2.MO1", "P", "zip in/x%2.MO1 P"},
      {"zip %1 %2", "in/x%1.MO1", "P", "zip in/x%1.MO1 P"},
      // Option, response-file and list-file marks at the start of a value.
      {"zip %1 %2", "-rf", "P", "zip ./-rf P"},
      {"zip %1 %2", "@list", "P", "zip ./@list P"},
      {"arj a %1 %2", "!list", "+x", "arj a ./!list ./+x"},
      {"zip %1 %2", "/abs/-x.MO1", "P", "zip /abs/-x.MO1 P"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FillArchiverCommand(c.command, c.first, c.second), c.line) << c.command;
  }
}

TEST(ProgramRunner, RefusesValuesThatAreNotOneWord) {
  const char* refused[] = {"-rf x.zip", "in/a b.MO1", "in/a\tb.MO1", "in/a\nb", "in/*.MO1",
                           "in/?.MO1", "in/[ab].MO1", "in/\x7f.MO1"};
  for (const char* value : refused) {
    EXPECT_EQ(ArgumentForCommand(value), "") << value;
    EXPECT_EQ(FillArchiverCommand("zip %1 %2", value, "P"), "") << value;
    EXPECT_EQ(FillArchiverCommand("zip %1 %2", "B", value), "") << value;

    FakeHost host;
    const ArchiverRun run = RunArchiver(host, "unzip %1 -d %2", value, "unp/");
    EXPECT_EQ(run.status, 256 + dos::kAccessDenied) << value;
    EXPECT_TRUE(host.commandsRun.empty()) << value;  // nothing was started
  }
}

TEST(ProgramRunner, Statuses) {
  struct Case {
    ProgramResult result;
    int status;
  };
  const Case cases[] = {
      {{0, 0, false}, 0},
      {{0, 3, false}, 3},
      {{0, 255, false}, 255},
      {{0, 0x103, false}, 3},  // only the low byte
      {{dos::kFileNotFound, 0, false}, 258},
      {{dos::kNotEnoughMemory, 0, false}, 264},
      {{0, 137, true}, 137},  // killed: 128 + signal
      {{0, 0, true}, 255},    // killed and no code: still a failure
  };
  for (const Case& c : cases) {
    FakeHost host;
    host.programHandler = [&](const std::string&) { return c.result; };
    const ArchiverRun run = RunArchiver(host, "arj a -e -y -i", "out/B.MO1", "pkt/P.PKT");
    EXPECT_EQ(run.status, c.status) << c.result.startError << "/" << c.result.exitCode;
    ASSERT_EQ(host.commandsRun.size(), 1u);
    EXPECT_EQ(host.commandsRun[0], "arj a -e -y -i out/B.MO1 pkt/P.PKT");
    EXPECT_EQ(run.commandLine, host.commandsRun[0]);
  }
}

}  // namespace
}  // namespace vmr
