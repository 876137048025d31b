// Packed DOS times, DOS wildcards and the country record taken from a
// locale's formats: the parts of the host that are pure computation.
#include <gtest/gtest.h>

#include "host/host.h"
#include "host/linux_host.h"

namespace vmr {
namespace {

TEST(HostDosTime, PacksAHandComputedValue) {
  // 15 Mar 2021 13:45:30: date (41 << 9 | 3 << 5 | 15) = 526Fh,
  // time (13 << 11 | 45 << 5 | 30 / 2) = 6DAFh.
  DateTime t;
  t.year = 2021;
  t.month = 3;
  t.day = 15;
  t.hour = 13;
  t.minute = 45;
  t.second = 30;
  EXPECT_EQ(PackDosTime(t), 0x526F6DAFu);

  const DateTime back = UnpackDosTime(0x526F6DAFu);
  EXPECT_EQ(back.year, 2021);
  EXPECT_EQ(back.month, 3);
  EXPECT_EQ(back.day, 15);
  EXPECT_EQ(back.hour, 13);
  EXPECT_EQ(back.minute, 45);
  EXPECT_EQ(back.second, 30);
  EXPECT_EQ(back.hundredths, 0);
  EXPECT_EQ(back.dayOfWeek, 1);  // a Monday
}

TEST(HostDosTime, RoundTripsEveryFieldAtItsLimits) {
  struct Case {
    int year, month, day, hour, minute, second;
    int weekday;
  };
  const Case cases[] = {
      {1980, 1, 1, 0, 0, 0, 2},       // the first packable moment, a Tuesday
      {1999, 12, 31, 23, 59, 58, 5},  // a Friday
      {2000, 2, 29, 12, 30, 44, 2},   // leap day, a Tuesday
      {2038, 1, 19, 3, 14, 6, 2},     // past the 32-bit Unix seconds, a Tuesday
      {2107, 12, 31, 23, 59, 58, 6},  // the last packable moment, a Saturday
  };
  for (const Case& c : cases) {
    DateTime t;
    t.year = c.year;
    t.month = c.month;
    t.day = c.day;
    t.hour = c.hour;
    t.minute = c.minute;
    t.second = c.second;
    const DateTime back = UnpackDosTime(PackDosTime(t));
    SCOPED_TRACE(::testing::Message() << c.year << "-" << c.month << "-" << c.day);
    EXPECT_EQ(back.year, c.year);
    EXPECT_EQ(back.month, c.month);
    EXPECT_EQ(back.day, c.day);
    EXPECT_EQ(back.hour, c.hour);
    EXPECT_EQ(back.minute, c.minute);
    EXPECT_EQ(back.second, c.second);
    EXPECT_EQ(back.dayOfWeek, c.weekday);
  }
}

TEST(HostDosTime, OddSecondsDropToTheEvenOneAndOutOfRangeYearsArePinned) {
  DateTime odd;
  odd.year = 2010;
  odd.month = 6;
  odd.day = 1;
  odd.second = 31;
  EXPECT_EQ(UnpackDosTime(PackDosTime(odd)).second, 30);

  DateTime early;
  early.year = 1970;
  EXPECT_EQ(PackDosTime(early), 0x00210000u);  // 1 Jan 1980 00:00:00

  DateTime late;
  late.year = 2200;
  EXPECT_EQ(UnpackDosTime(PackDosTime(late)).year, 2107);
  DateTime lastPackable;
  lastPackable.year = 2107;
  lastPackable.month = 12;
  lastPackable.day = 31;
  lastPackable.hour = 23;
  lastPackable.minute = 59;
  lastPackable.second = 58;
  EXPECT_EQ(PackDosTime(late), PackDosTime(lastPackable));
}

TEST(HostWildcard, MatchesTheWayDosSearchesDid) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.PKT", "a.pkt", true},
      {"*.PKT", "B.PKT", true},
      {"*.pkt", "C.PkT", true},
      {"*.PKT", "a.pkt.bak", false},
      {"*.PKT", "apkt", false},
      {"*.MO?", "0000FFFA.MO1", true},
      {"*.MO?", "0000FFFA.MO", false},
      {"*.MO?", "0000FFFA.MO12", false},
      {"?.MSG", "1.MSG", true},
      {"?.MSG", "10.MSG", false},
      {"FDINSESS.*", "FDINSESS.001", true},
      {"FDINSESS.*", "fdinsess", true},  // ".*" also takes a name without extension
      {"FDINSESS.*", "FDINSESSX", false},
      {"*.*", "NODE", true},
      {"*.*", "NODE.VMR", true},
      {"*", "anything.at.all", true},
      {"A*B*C", "AxxBxxC", true},
      {"A*B*C", "AxxBxxCx", false},
      {"*AB", "AAB", true},  // the star must give back what it took
      {"NODE.VMR", "node.vmr", true},
      {"NODE.VMR", "NODE.VMRX", false},
      {"", "", true},
      {"", "A", false},
      {"\x84", "\x8E", false},  // only A-Z fold: code page 437 letters do not
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
  }
}

TEST(HostCountry, ReadsDateOrderAndSeparatorsFromLocaleFormats) {
  struct Case {
    const char* dateFormat;
    const char* timeFormat;
    int order;
    char dateSep;
    char timeSep;
  };
  const Case cases[] = {
      {"%m/%d/%y", "%H:%M:%S", 0, '/', ':'},  // C and POSIX
      {"%D", "%T", 0, '/', ':'},
      {"%d.%m.%Y", "%H:%M:%S", 1, '.', ':'},  // de_DE
      {"%d/%m/%y", "%r", 1, '/', ':'},        // en_GB-like, 12-hour time
      {"%Y-%m-%d", "%H.%M.%S", 2, '-', '.'},  // ISO date, fi_FI time
      {"%F", "%R", 2, '-', ':'},
      {"%e-%b-%Y", "%H:%M", 1, '-', ':'},
      {"%Ey/%m/%d", "%OH:%OM", 2, '/', ':'},  // modifiers do not hide the field
      {"%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", "%H\xE6\x99\x82%M", 2, '/', ':'},  // ja_JP
  };
  for (const Case& c : cases) {
    const CountryInfo info = CountryFromLocaleFormats(c.dateFormat, c.timeFormat);
    EXPECT_EQ(info.dateFormat, c.order) << c.dateFormat;
    EXPECT_EQ(info.dateSeparator, c.dateSep) << c.dateFormat;
    EXPECT_EQ(info.timeSeparator, c.timeSep) << c.timeFormat;
  }
}

}  // namespace
}  // namespace vmr
