/*
 * Table-driven checks of how a MessageDateTime is turned into text, read back from text and packed
 * into a 32-bit stamp. Parsing keeps a two-digit year as it was written, and packing is the step
 * that gives it a century.
 */
#include "msgbase/msg_date.h"

#include <gtest/gtest.h>

#include <string>

#include "msgbase/msg_test_support.h"

namespace vmr {
namespace {

TEST(MessageDate, Text) {
  struct Case {
    MessageDateTime t;
    const char* text;
  };
  const Case cases[] = {
      {{92, 3, 5, 7, 8, 9}, "05 Mar 92  07:08:09"},
      {{2005, 12, 31, 23, 59, 58}, "31 Dec 05  23:59:58"},
      {{1999, 1, 1, 0, 0, 0}, "01 Jan 99  00:00:00"},
      {{92, 13, 5, 7, 8, 9}, "05 ??? 92  07:08:09"},
      {{92, 0, 5, 7, 8, 9}, "05 ??? 92  07:08:09"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, MessageDateText(c.t));
}

TEST(MessageDate, Parse) {
  struct Case {
    const char* text;
    MessageDateTime t;
  };
  const Case cases[] = {
      {"05 Mar 92  07:08:09", {92, 3, 5, 7, 8, 9}},
      {"Thu 5 Mar 92 07:08", {92, 3, 5, 7, 8, 0}},    // weekday form, no seconds
      {"Fri  1 Mar 24 18:40", {24, 3, 1, 18, 40, 0}},  // day padded with a blank
      {"Fri 01 Mar 24 18:40", {24, 3, 1, 18, 40, 0}},
      {"  31 dec 99  23:59:58", {99, 12, 31, 23, 59, 58}},
      {"05 Xyz 92  07:08:09", {92, 1, 5, 7, 8, 9}},   // unknown month: January
      {"05 Mar 92", {92, 3, 5, 0, 0, 0}},
      {"", {0, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.t, ParseMessageDate(c.text)) << c.text;
}

TEST(MessageDate, PackedTimeWidensTwoDigitYears) {
  struct Case {
    MessageDateTime t;
    std::uint32_t packed;
  };
  // Two-digit years split at 80: 80 becomes 1980, but 79 becomes 2079 and 5 becomes 2005. A full
  // year such as 1992 passes unchanged.
  const Case cases[] = {
      {{92, 3, 5, 7, 8, 9}, testing::DosStamp(1992, 3, 5, 7, 8, 9)},
      {{5, 3, 5, 7, 8, 9}, testing::DosStamp(2005, 3, 5, 7, 8, 9)},
      {{80, 1, 1, 0, 0, 0}, testing::DosStamp(1980, 1, 1, 0, 0, 0)},
      {{79, 12, 31, 23, 59, 59}, testing::DosStamp(2079, 12, 31, 23, 59, 59)},
      {{1992, 3, 5, 7, 8, 9}, testing::DosStamp(1992, 3, 5, 7, 8, 9)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.packed, PackedMessageTime(c.t)) << c.t.year;
}

}  // namespace
}  // namespace vmr
