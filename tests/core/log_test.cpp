/*
 * Checks the layout of log lines and the life of a log file. LogLineText and DaySeparatorLine are
 * tested on a fixed time; LogWriter takes its time from the fake host's clock. Open writes the day
 * separator, Line appends to the file, and the text is compared after Close.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include "host/fake_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

// Wednesday 5 January 2000, 07:02:09.
DateTime FifthOfJanuary() {
  DateTime t;
  t.year = 2000;
  t.month = 1;
  t.day = 5;
  t.hour = 7;
  t.minute = 2;
  t.second = 9;
  // Days count from Sunday as 0, so 3 is shown as "Wed"; it must suit the date above.
  t.dayOfWeek = 3;
  return t;
}

TEST(LogText, LineAndSeparatorLayout) {
  const DateTime t = FifthOfJanuary();
  EXPECT_EQ(LogLineText('-', t, "Importing"), "- 07:02:09  Importing");
  EXPECT_EQ(DaySeparatorLine(t, "Velmor"), "----------  Wed 05 Jan 00 -- Velmor");
  DateTime late = t;
  late.year = 1992;
  late.month = 12;
  late.day = 31;
  late.dayOfWeek = 4;
  late.hour = 23;
  EXPECT_EQ(DaySeparatorLine(late, "Velmor/286"), "----------  Thu 31 Dec 92 -- Velmor/286");
}

class LogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { host.clock = FifthOfJanuary(); }
  testing::ScratchDir dir;
  FakeHost host;
};

// Open itself writes the separator; a new file gets no empty line before it.
TEST_F(LogWriterTest, NewLogStartsWithSeparatorOnly) {
  LogWriter log(host);
  ASSERT_TRUE(log.Open(dir.path("VELMOR.LOG"), "Velmor"));
  log.Line('-', "Importing");
  log.Close();
  EXPECT_EQ(dir.readFile("VELMOR.LOG"),
            "----------  Wed 05 Jan 00 -- Velmor\n"
            "- 07:02:09  Importing\n");
}

TEST_F(LogWriterTest, ExistingLogGetsEmptyLineBeforeSeparator) {
  dir.writeFile("VELMOR.LOG", "old line\n");
  LogWriter log(host);
  ASSERT_TRUE(log.Open(dir.path("VELMOR.LOG"), "Velmor"));
  host.clock.second = 10;  // the time is read when each line is written
  log.Line('-', "Exporting");
  log.Close();
  EXPECT_EQ(dir.readFile("VELMOR.LOG"),
            "old line\n"
            "\n"
            "----------  Wed 05 Jan 00 -- Velmor\n"
            "- 07:02:10  Exporting\n");
}

// A log that can't be opened must not stop the run: Line then writes nothing and still reports
// success.
TEST_F(LogWriterTest, EmptyNameOrUnwritablePlaceLeavesTheRunSilent) {
  LogWriter log(host);
  EXPECT_FALSE(log.Open("", "Velmor"));
  EXPECT_FALSE(log.Open(dir.path("no/such/dir/VELMOR.LOG"), "Velmor"));
  EXPECT_FALSE(log.isOpen());
  EXPECT_EQ(log.Line('-', "nothing"), dos::kOk);
}

// Reopening adds no separator, and a log that does not exist stays absent.
TEST_F(LogWriterTest, ReopenForFaultAppendsButNeverCreates) {
  LogWriter log(host);
  EXPECT_FALSE(log.ReopenForFault(dir.path("VELMOR.LOG")));
  EXPECT_FALSE(dir.exists("VELMOR.LOG"));

  dir.writeFile("VELMOR.LOG", "earlier\n");
  ASSERT_TRUE(log.ReopenForFault(dir.path("VELMOR.LOG")));
  log.Line('-', "Runtime-Error 216 at 0000h:0000h");
  log.Close();
  EXPECT_EQ(dir.readFile("VELMOR.LOG"), "earlier\n- 07:02:09  Runtime-Error 216 at 0000h:0000h\n");
}

TEST_F(LogWriterTest, LinesSurviveAFailedWrite) {
  LogWriter log(host);
  ASSERT_TRUE(log.Open(dir.path("VELMOR.LOG"), "Velmor"));
  // Set after Open, so the separator is already written and the next line is the one that fails.
  // The writer stays open, and the line after it arrives.
  host.failWriteNumber(1);
  EXPECT_NE(log.Line('-', "lost"), dos::kOk);
  EXPECT_EQ(log.Line('-', "kept"), dos::kOk);
  log.Close();
  EXPECT_EQ(dir.readFile("VELMOR.LOG"),
            "----------  Wed 05 Jan 00 -- Velmor\n- 07:02:09  kept\n");
}

}  // namespace
}  // namespace vmr
