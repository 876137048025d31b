/*
 * Checks the text block that sums up one run and how it is added to the statistics file. Sample
 * builds the input around a set of counters, StatisticsBlock turns it into text, and
 * EndOfRunStatistics appends that text through the host.
 */
#include "core/statistics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/fake_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

StatisticsInput Sample(const RunCounters& counters) {
  StatisticsInput in;
  in.productName = "Velmor";
  in.command = "IMPORT";
  in.started.year = 2000;
  in.started.month = 1;
  in.started.day = 5;
  in.started.hour = 7;
  in.started.minute = 2;
  in.started.second = 9;
  in.started.dayOfWeek = 3;
  in.startTicks = 100;
  // The clock runs at about 18.2 ticks a second: 182 ticks make 10.00 s, and the 3 ticks below
  // make 0.16 s.
  in.endTicks = 100 + 182;  // ten seconds
  in.areaLoadTicks = 3;
  // Only the address is kept, so the counters must outlive the returned input.
  in.counters = &counters;
  return in;
}

TEST(Statistics, BlockShowsEveryCounterAndOnlyBusyBoards) {
  RunCounters c;
  c.badMessages = 1;
  c.dupesByOwnAddress = 2;
  c.dupesByDatabase = 3;
  c.illegalImports = 4;
  c.securityViolations = 5;
  c.areafixRequests = 6;
  c.filefixRequests = 7;
  // One counter other than zero is enough for a board to be listed: 500 has exports only. Boards
  // without traffic are left out, and the last row adds up the columns.
  c.importedPerBoard[12] = 14;
  c.passedThroughPerBoard[12] = 3;
  c.exportedPerBoard[500] = 2;
  EXPECT_EQ(StatisticsBlock(Sample(c)),
            "----------  Wed 05 Jan 00 -- Velmor\n"
            "Command             : IMPORT\n"
            "Started             : 07:02:09\n"
            "Run time            : 10.00 s (area file read in 0.16 s)\n"
            "Bad messages        : 1\n"
            "Dupes (own address) : 2\n"
            "Dupes (database)    : 3\n"
            "Illegal imports     : 4\n"
            "Security violations : 5\n"
            "Areafix requests    : 6\n"
            "Filefix requests    : 7\n"
            "Board   Imported   Exported     Passed\n"
            "   12         14          0          3\n"
            "  500          0          2          0\n"
            "Total         14          2          3\n");
  // The linked systems with traffic follow, in the order given.
  StatisticsInput in = Sample(c);
  in.links = {{"2:201/300", 16, 0}, {"2:202/500.12", 0, 14}};
  EXPECT_THAT(StatisticsBlock(in),
              ::testing::EndsWith("Total         14          2          3\n"
                                  "Link             Received       Sent\n"
                                  "2:201/300              16          0\n"
                                  "2:202/500.12            0         14\n"));
}

TEST(Statistics, AppendsBlocksSeparatedByAnEmptyLine) {
  testing::ScratchDir dir;
  FakeHost host;
  RunCounters c;
  const std::string name = dir.path("STATIST.LOG");
  ASSERT_EQ(EndOfRunStatistics(host, name, Sample(c)), dos::kOk);
  const std::string first = dir.readFile("STATIST.LOG");
  EXPECT_EQ(first, StatisticsBlock(Sample(c)));
  // The second block is preceded by an empty line, the first one in a new file is not.
  ASSERT_EQ(EndOfRunStatistics(host, name, Sample(c)), dos::kOk);
  EXPECT_EQ(dir.readFile("STATIST.LOG"), first + "\n" + first);
  // An empty file name turns the statistics off and counts as success.
  EXPECT_EQ(EndOfRunStatistics(host, "", Sample(c)), dos::kOk);
}

}  // namespace
}  // namespace vmr
