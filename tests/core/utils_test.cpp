/*
 * Checks the helper functions for addresses, numbers, dates, texts, checksums and files. Most
 * tests walk a table of inputs and expected results, with a trace that names the failing row. The
 * parsers take a position that counts from 1 and move it past what they have read, so the tables
 * hold the end position too. The file tests work on real files in a scratch directory, reached
 * through a fake host whose free memory and write failures can be set.
 */
#include "core/utils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "host/fake_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- addresses and patterns ----

TEST(UtilsTest, FormatAddressShowsThePointOnlyWhenSet) {
  struct Case {
    NetAddress address;
    std::string text;
  };
  // Only the point is dropped when it is 0; zone, net and node are printed even then, as "0:0/0"
  // shows. 65535 is the largest value of a 16-bit field.
  const std::vector<Case> cases = {
      {{1, 2, 3, 0}, "1:2/3"},
      {{1, 2, 3, 4}, "1:2/3.4"},
      {{3, 711, 401, 0}, "3:711/401"},
      {{3, 711, 401, 5}, "3:711/401.5"},
      {{0, 0, 0, 0}, "0:0/0"},
      {{65535, 65535, 65535, 65535}, "65535:65535/65535.65535"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatAddress(c.address), c.text);
}

TEST(UtilsTest, ParsePatternCases) {
  // Every case starts from the same pattern, so fields the text does not
  // reach show as 9.
  const AddressPattern before{9, 9, 9, 9};
  struct Case {
    std::string text;
    std::size_t startPos;
    AddressPattern expected;
    std::size_t endPos;
  };
  const std::vector<Case> cases = {
      {"3:711/401", 1, {3, 711, 401, 0}, 10},
      {"3:711/401.5", 1, {3, 711, 401, 5}, 12},
      {"2:*", 1, {2, -1, -1, -1}, 4},
      {"ALL", 1, {-1, -1, -1, -1}, 4},
      {"all", 1, {-1, -1, -1, -1}, 4},
      {"*", 1, {-1, -1, -1, -1}, 2},
      {"711/*", 1, {9, 711, -1, 0}, 6},
      {"2:280/ALL", 1, {2, 280, -1, 0}, 10},
      {"3:*/*", 1, {3, -1, -1, 0}, 6},
      {"3", 1, {3, -1, -1, -1}, 2},          // a zone alone
      {"401.7", 1, {9, 9, 401, 7}, 6},       // node and point
      {"401", 1, {401, -1, -1, -1}, 4},      // so is any lone number
      {"3:711", 1, {3, 711, 9, 0}, 6},       // text used up after the net
      {"3:", 1, {3, 9, 9, 0}, 3},            // text used up after the zone
      {"", 1, {9, 9, 9, 0}, 1},              // nothing to read
      {"   ", 1, {9, 9, 9, 0}, 4},           // blanks only
      {"  3:711/401 2:*", 1, {3, 711, 401, 0}, 12},  // stops at the blank
      {"  3:711/401 2:*", 12, {2, -1, -1, -1}, 16},  // the next pattern
      {"401,x", 1, {9, 9, 401, 0}, 4},       // other character ends a node
      {"65535:1/2", 1, {-1, 1, 2, 0}, 10},   // 16-bit value lands as -1
      {"65537:1/2", 1, {1, 1, 2, 0}, 10},    // wraps at 65536
      {"40000:1/2", 1, {-25536, 1, 2, 0}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\" from " + std::to_string(c.startPos));
    AddressPattern p = before;
    // Passed by reference and moved on, which lets a caller read a list of patterns one after
    // another, as the two rows with "2:*" after a blank do.
    std::size_t pos = c.startPos;
    ParsePattern(c.text, pos, p);
    EXPECT_EQ(p, c.expected) << p.zone << ":" << p.net << "/" << p.node << "." << p.point;
    EXPECT_EQ(pos, c.endPos);
  }
}

TEST(UtilsTest, MatchPatternCases) {
  // The same node twice, without and with a point: a pattern whose point is 0 must match the first
  // and refuse the second, and only -1 or the exact number takes the point in.
  const NetAddress boss{2, 280, 1027, 0};
  const NetAddress point{2, 280, 1027, 5};
  struct Case {
    NetAddress address;
    AddressPattern pattern;
    bool matches;
  };
  const std::vector<Case> cases = {
      {boss, {-1, -1, -1, -1}, true},
      {boss, {2, -1, -1, -1}, true},
      {boss, {1, -1, -1, -1}, false},
      {boss, {2, 280, 1027, 0}, true},
      {boss, {2, 280, 1028, 0}, false},
      {boss, {2, 281, -1, -1}, false},
      {boss, {-1, -1, -1, 0}, true},
      {point, {2, 280, 1027, 0}, false},
      {point, {2, 280, 1027, -1}, true},
      {point, {2, 280, 1027, 5}, true},
      // A field above 32767 is held as its 16-bit value and still matches.
      {{40000, 1, 1, 0}, {-25536, 1, 1, 0}, true},
      // -1 means any, even the address value 65535.
      {{65535, 1, 1, 0}, {-1, 1, 1, 0}, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(MatchPattern(cases[i].address, cases[i].pattern), cases[i].matches);
  }
}

// ---- numbers ----

TEST(UtilsTest, ReadNumberCases) {
  struct Case {
    std::string text;
    std::size_t startPos;
    std::uint16_t value;
    std::size_t endPos;
  };
  // Reading stops at the first character that is not a digit. Without any digit the value is 0 and
  // the position does not move, which is how a caller can tell it from a written 0. Larger numbers
  // keep their low 16 bits.
  const std::vector<Case> cases = {
      {"12ab", 1, 12, 3},
      {"ab", 1, 0, 1},          // empty run
      {"", 1, 0, 1},
      {"12", 3, 0, 3},          // at the end
      {"x65535", 2, 65535, 7},
      {"65536", 1, 0, 6},       // wraps at 65536
      {"65537/", 1, 1, 6},
      {"123456", 1, 57920, 7},  // 123456 - 65536
      {"007", 1, 7, 4},
      {"1:2", 3, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\" from " + std::to_string(c.startPos));
    std::size_t pos = c.startPos;
    EXPECT_EQ(ReadNumber(c.text, pos), c.value);
    EXPECT_EQ(pos, c.endPos);
  }
}

TEST(UtilsTest, NumberTexts) {
  EXPECT_EQ(ZeroPadded(7, 2), "07");
  EXPECT_EQ(ZeroPadded(0, 3), "000");
  EXPECT_EQ(ZeroPadded(123, 2), "123");  // a wider number is not cut
  EXPECT_EQ(ZeroPadded(65535, 0), "65535");
  EXPECT_EQ(ZeroPadded(42, 6), "000042");

  // Differs from ZeroPadded in that the result is cut: 123 at width 2 keeps its three digits
  // above, while 124 loses its last one here.
  EXPECT_EQ(TwoDigits(0), "00");
  EXPECT_EQ(TwoDigits(7), "07");
  EXPECT_EQ(TwoDigits(59), "59");
  EXPECT_EQ(TwoDigits(124), "12");  // at most two characters: the first two

  EXPECT_EQ(Hex4(0), "0000");
  EXPECT_EQ(Hex4(0x00FF), "00FF");
  EXPECT_EQ(Hex4(0x1234), "1234");
  EXPECT_EQ(Hex4(0xABCD), "ABCD");
  EXPECT_EQ(Hex4(0xFFFF), "FFFF");
}

// ---- dates ----

DateTime At(int year, int month, int day, int hour, int minute, int second) {
  // The day of the week keeps its default, so this helper suits only functions that don't need it.
  DateTime t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  return t;
}

CountryInfo Country(int format, char dateSep, char timeSep) {
  CountryInfo c;
  c.dateFormat = format;
  c.dateSeparator = dateSep;
  c.timeSeparator = timeSep;
  return c;
}

TEST(UtilsTest, DateTextFollowsTheCountryFormat) {
  struct Case {
    DateTime t;
    CountryInfo country;
    std::string text;
  };
  const DateTime jan6 = At(1992, 1, 6, 0, 0, 0);
  // Format 0 is month, day, year; 1 is day, month, year; 2 is year, month, day. The sixth of
  // January is used because its day and month differ, so exchanged fields would show.
  const std::vector<Case> cases = {
      {jan6, Country(0, '-', ':'), "01-06-92"},
      {jan6, Country(1, '.', ':'), "06.01.92"},
      {jan6, Country(2, '/', ':'), "92/01/06"},
      {jan6, Country(7, '-', ':'), "06-01-92"},  // unknown format: day first
      {At(1999, 12, 31, 0, 0, 0), Country(0, '-', ':'), "12-31-99"},
      // After 1999 the year stays within its century.
      {At(2005, 3, 4, 0, 0, 0), Country(1, '.', ':'), "04.03.05"},
      {At(2000, 1, 1, 0, 0, 0), Country(2, '-', ':'), "00-01-01"},
  };
  for (const Case& c : cases) EXPECT_EQ(DateText(c.t, c.country), c.text);
}

TEST(UtilsTest, TimeTextTwelveHourClockForFormatZero) {
  struct Case {
    int hour;
    int minute;
    std::string text;
  };
  // Hour 0 is written as 12am and hour 12 as 12pm; later hours lose 12, so 15 becomes 03. The 9
  // seconds passed in below do not appear in this format.
  const std::vector<Case> cases = {
      {0, 5, "12:05am"},  {1, 0, "01:00am"},  {11, 59, "11:59am"},
      {12, 0, "12:00pm"}, {15, 45, "03:45pm"}, {23, 59, "11:59pm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeText(At(1992, 1, 6, c.hour, c.minute, 9), Country(0, '-', ':')), c.text);
  }
  EXPECT_EQ(TimeText(At(1992, 1, 6, 15, 45, 9), Country(0, '-', '.')), "03.45pm");
}

TEST(UtilsTest, TimeTextTwentyFourHourClockOtherwise) {
  // The other formats show the seconds and use the country's separator in both places.
  EXPECT_EQ(TimeText(At(1992, 1, 6, 15, 45, 9), Country(1, '.', ':')), "15:45:09");
  EXPECT_EQ(TimeText(At(1992, 1, 6, 0, 5, 0), Country(2, '-', '.')), "00.05.00");
  EXPECT_EQ(TimeText(At(1992, 1, 6, 12, 0, 0), Country(1, '.', ':')), "12:00:00");
}

TEST(UtilsTest, UnixSecondsOfDateTimes) {
  // The fields are counted as they stand, with no time zone applied: 23 hours are 23 * 3600 =
  // 82800 seconds. The first of March 1970 follows 31 + 28 = 59 days.
  EXPECT_EQ(UnixSeconds(At(1970, 1, 1, 0, 0, 0)), 0u);
  EXPECT_EQ(UnixSeconds(At(1970, 1, 1, 23, 0, 0)), 82800u);
  EXPECT_EQ(UnixSeconds(At(1970, 1, 2, 0, 0, 1)), 86401u);
  EXPECT_EQ(UnixSeconds(At(1970, 3, 1, 0, 0, 0)), 59u * 86400u);
}

// A packed DOS stamp made by hand from its bit layout.
std::uint32_t Packed(int year, int month, int day, int hour, int minute, int second) {
  // Seven bits of year from 1980, four of month, five of day; below them five of hour, six of
  // minute and five of half seconds. 6 January 1992, 14:03:06 gives 1826h for the date and 7063h
  // for the time, so the stamp is 18267063h.
  const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
  const auto time = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
  return (date << 16) | time;
}

TEST(UtilsTest, UnixSecondsOfPackedStampsAgreeWithTheCLibrary) {
  struct Case {
    int year, month, day, hour, minute, second;
  };
  // The seconds are even because a stamp counts in steps of two; an odd second would come back one
  // lower and disagree with the C library. 2107 is the last year that seven bits from 1980 can
  // hold.
  const std::vector<Case> cases = {
      {1980, 1, 1, 0, 0, 0},     {1992, 1, 6, 14, 3, 6},   {2000, 2, 29, 12, 34, 56},
      {2000, 3, 1, 0, 0, 0},     {2024, 12, 31, 23, 59, 58}, {2038, 1, 19, 3, 14, 8},
      {2100, 3, 1, 0, 0, 0},     // 2100 is no leap year
      {2107, 12, 31, 23, 59, 58},  // past 2106: wraps in 32 bits
  };
  for (const Case& c : cases) {
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    // timegm reads the fields as UTC, unlike mktime, so the machine's time zone has no influence.
    // The last cast keeps the low 32 bits, which gives the expected wrap after 2106.
    const auto expected = static_cast<std::uint32_t>(static_cast<std::uint64_t>(timegm(&tm)));
    SCOPED_TRACE(c.year);
    EXPECT_EQ(UnixSeconds(Packed(c.year, c.month, c.day, c.hour, c.minute, c.second)),
              expected);
  }
}

TEST(UtilsTest, NameTables) {
  // Days start with Sunday at 0 and months with January at 0, so a DateTime month, which starts at
  // 1, needs 1 taken off before it is used as an index.
  EXPECT_STREQ(kDayNames[0], "Sun");
  EXPECT_STREQ(kDayNames[6], "Sat");
  EXPECT_STREQ(kMonthNames[0], "Jan");
  EXPECT_STREQ(kMonthNames[11], "Dec");
}

// ---- texts ----

TEST(UtilsTest, CaseConversions) {
  // The characters just outside A-Z and a-z must not move.
  const std::string edges = "@[`{";
  EXPECT_EQ(UpperCaseNational("abc xyz" + edges), "ABC XYZ" + edges);
  // In code page 437 these are the small u, a and o with umlaut, and their capitals lie at
  // unrelated codes, so they need a table or separate cases and not the fixed distance of 32.
  EXPECT_EQ(UpperCaseNational("\x81\x84\x94"), "\x9A\x8E\x99");
  EXPECT_EQ(UpperCaseNational("M\x81nchen K\x94ln"), "M\x9ANCHEN K\x99LN");
  // Other code page 437 letters stay as they are.
  EXPECT_EQ(UpperCaseNational("\x87\x82\xE1\x9A"), "\x87\x82\xE1\x9A");

  // Here the umlauts must stay, and LowerCase likewise changes A-Z only: 9Ah is not turned back
  // into 81h, so it does not undo UpperCaseNational.
  EXPECT_EQ(UpperCaseAscii("abc\x81\x84\x94" + edges), "ABC\x81\x84\x94" + edges);
  EXPECT_EQ(LowerCase("ABC XYZ\x9A" + edges), "abc xyz\x9A" + edges);
}

TEST(UtilsTest, PadRight) {
  EXPECT_EQ(PadRight("ab", 4), "ab  ");
  // A text that is already wider is returned whole, so the width is a minimum and columns can
  // shift.
  EXPECT_EQ(PadRight("abcde", 3), "abcde");
  EXPECT_EQ(PadRight("", 2), "  ");
}

TEST(UtilsTest, FromZeroTerminated) {
  EXPECT_EQ(FromZeroTerminated(Bytes{'a', 'b', 0, 'c'}), "ab");
  EXPECT_EQ(FromZeroTerminated(Bytes{'a', 'b'}), "ab");
  EXPECT_EQ(FromZeroTerminated(Bytes{0, 'a'}), "");
  EXPECT_EQ(FromZeroTerminated(Bytes{}), "");
  // Without a zero byte the text ends with the data, but after 255 characters at the latest.
  EXPECT_EQ(FromZeroTerminated(Bytes(300, 'x')), std::string(255, 'x'));
}

TEST(UtilsTest, ToFixedField) {
  EXPECT_EQ(ToFixedField("ab", 4), (Bytes{'a', 'b', 0, 0}));
  // A text that fills the field leaves no room for a closing zero, so a reader must stop at the
  // field's length, as FromZeroTerminated does for data without a zero.
  EXPECT_EQ(ToFixedField("abcd", 4), (Bytes{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(ToFixedField("abcdef", 4), (Bytes{'a', 'b', 'c', 'd'}));
  EXPECT_EQ(ToFixedField("", 2), (Bytes{0, 0}));
  EXPECT_EQ(ToFixedField("ab", 0), Bytes{});
}

TEST(UtilsTest, BitIsSet) {
  EXPECT_TRUE(BitIsSet(0x80000000u, 31));
  EXPECT_FALSE(BitIsSet(0x7FFFFFFFu, 31));
  EXPECT_TRUE(BitIsSet(1, 0));
  EXPECT_FALSE(BitIsSet(2, 0));
  EXPECT_TRUE(BitIsSet(0x00010000u, 16));
  // Bits run from 0 to 31. A larger number has to be turned away before any shift, since shifting
  // a 32-bit value by 32 is undefined in C++.
  EXPECT_FALSE(BitIsSet(0xFFFFFFFFu, 32));  // no such bit
}

// ---- CRCs ----

TEST(UtilsTest, Crc16) {
  EXPECT_EQ(Crc16OfText("abc"), 0x9DD6);
  EXPECT_EQ(Crc16OfText("123456789"), 0x31C3);  // the CRC-16/XMODEM check value
  EXPECT_EQ(Crc16OfText(""), 0);
  // Table entries 1 and 2, reached through the update.
  EXPECT_EQ(Crc16Update(0, 0x0100), 0x1021);
  // Doubling the high byte doubles the result, 1021h to 2042h, because no bit is carried out at
  // the top.
  EXPECT_EQ(Crc16Update(0, 0x0200), 0x2042);
}

TEST(UtilsTest, Crc32) {
  // The register starts with all bits set unless a start value is given, and the result is left
  // uninverted. Whoever compares it with a common CRC-32 must invert it first: 340BC6D9h becomes
  // CBF43926h.
  EXPECT_EQ(Crc32OfText("abc"), 0xCADBBE3Du);
  // The CRC-32 check value CBF43926h before its final inversion.
  EXPECT_EQ(Crc32OfText("123456789"), 0x340BC6D9u);
  // With no characters the start value comes back unchanged.
  EXPECT_EQ(Crc32OfText("", 0x12345678u), 0x12345678u);
  EXPECT_EQ(Crc32Update(1, 0), 0x77073096u);  // table entry 1
}

// ---- small helpers ----

TEST(UtilsTest, NormaliseDir) {
  // Empty stays empty, as a slash alone would name the root. A directory that already ends in a
  // separator gets no second one, so the function may be applied repeatedly.
  EXPECT_EQ(NormaliseDir(""), "");
  EXPECT_EQ(NormaliseDir("in"), "in/");
  EXPECT_EQ(NormaliseDir("/var/spool/ftn/"), "/var/spool/ftn/");
  EXPECT_EQ(NormaliseDir("FD\\IN"), "FD/IN/");
  EXPECT_EQ(NormaliseDir("FD\\IN\\"), "FD/IN/");
}

TEST(UtilsTest, CurrentDriveLetter) {
  // Drives 1 to 26 become A to Z, so 4 gives 'D'; any number outside that range falls back to 'C'.
  EXPECT_EQ(CurrentDriveLetter(0), 'C');
  EXPECT_EQ(CurrentDriveLetter(1), 'A');
  EXPECT_EQ(CurrentDriveLetter(4), 'D');
  EXPECT_EQ(CurrentDriveLetter(26), 'Z');
  EXPECT_EQ(CurrentDriveLetter(27), 'C');
  EXPECT_EQ(CurrentDriveLetter(-1), 'C');
}

TEST(UtilsTest, DosErrorText) {
  struct Case {
    DosError code;
    std::string text;
  };
  // A code without a text of its own is shown by its number, so the result is never empty for the
  // codes from 0 up that are listed here.
  const std::vector<Case> cases = {
      {1, "Invalid function code"}, {2, "File not found"},   {3, "Path not found"},
      {4, "Too many open files"},   {5, "Access denied"},    {6, "Invalid handle"},
      {8, "Insufficient memory"},   {15, "Invalid drive"},   {19, "Disk ois write-protected"},
      {20, "Bad disk unit"},        {21, "Drive not ready"}, {25, "Seek error"},
      {27, "Sector not found"},     {29, "Write fault"},     {30, "Read fault"},
      {0, "Error 0"},               {7, "Error 7"},          {39, "Error 39"},
      {65535, "Error 65535"},
  };
  for (const Case& c : cases) EXPECT_EQ(DosErrorText(c.code), c.text);
}

// ---- files ----

class UtilsFileTest : public ::testing::Test {
 protected:
  testing::ScratchDir dir_;
  FakeHost host_;
};

TEST_F(UtilsFileTest, FileExists) {
  dir_.writeFile("IN/0001ABCD.PKT", "x");
  dir_.writeFile("IN/node.vmr", "x");
  dir_.makeDir("IN/SUB");
  EXPECT_TRUE(FileExists(host_, dir_.path("IN/0001ABCD.PKT")));
  EXPECT_TRUE(FileExists(host_, dir_.path("IN/NODE.VMR")));  // any letter case
  EXPECT_FALSE(FileExists(host_, dir_.path("IN/AREA.VMR")));
  EXPECT_FALSE(FileExists(host_, dir_.path("IN/SUB")));  // a directory is no file
  EXPECT_FALSE(FileExists(host_, ""));
  // The last part of the path may hold DOS wildcards, and one matching file is enough. '?' stands
  // for one character: "0001ABC?.*" finds 0001ABCD.PKT. A directory that does not exist gives
  // false and no error.
  EXPECT_TRUE(FileExists(host_, dir_.path("IN/*.PKT")));
  EXPECT_TRUE(FileExists(host_, dir_.path("IN/*.pkt")));
  EXPECT_TRUE(FileExists(host_, dir_.path("IN/0001ABC?.*")));
  EXPECT_TRUE(FileExists(host_, dir_.path("IN") + "\\*.PKT"));  // a DOS separator
  EXPECT_FALSE(FileExists(host_, dir_.path("IN/*.MO?")));
  EXPECT_FALSE(FileExists(host_, dir_.path("NOWHERE/*.PKT")));
}

TEST_F(UtilsFileTest, DirectoryExists) {
  dir_.makeDir("OUT");
  dir_.writeFile("FILE", "x");
  EXPECT_TRUE(DirectoryExists(host_, dir_.path("OUT")));
  EXPECT_TRUE(DirectoryExists(host_, dir_.path("OUT") + "/"));
  EXPECT_TRUE(DirectoryExists(host_, dir_.path("OUT") + "\\"));
  // The root consists of nothing but its separator. Dropping a trailing one without a special case
  // would leave an empty name, which counts as no directory below.
  EXPECT_TRUE(DirectoryExists(host_, "/"));
  EXPECT_FALSE(DirectoryExists(host_, dir_.path("MISSING/")));
  EXPECT_FALSE(DirectoryExists(host_, dir_.path("FILE")));
  EXPECT_FALSE(DirectoryExists(host_, ""));
}

TEST_F(UtilsFileTest, DeleteFile) {
  dir_.writeFile("A.TMP", "x");
  EXPECT_EQ(DeleteFile(host_, dir_.path("A.TMP")), dos::kOk);
  EXPECT_FALSE(dir_.exists("A.TMP"));
  EXPECT_EQ(DeleteFile(host_, dir_.path("A.TMP")), dos::kFileNotFound);
}

std::string Pattern(std::size_t n) {
  std::string s(n, '\0');
  // The quotient makes the pattern drift, so it does not simply repeat after 256 bytes: byte 0 is
  // 0 and byte 256 is 1. A lost, doubled or exchanged buffer therefore shows up in a comparison.
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

TEST_F(UtilsFileTest, CopyFileCopiesBytesAndKeepsTheFileTime) {
  const std::string content = Pattern(70000);  // more than one full buffer
  dir_.writeFile("SRC.PKT", content);
  const std::uint32_t stamp = Packed(1992, 1, 6, 14, 3, 6);
  // An old time is set before the copy, so a target that merely got the present time would fail
  // the check below.
  ASSERT_EQ(host_.setFileTime(dir_.path("SRC.PKT"), stamp), dos::kOk);

  ASSERT_EQ(CopyFile(host_, dir_.path("SRC.PKT"), dir_.path("DST.PKT")), dos::kOk);
  EXPECT_EQ(dir_.readFile("DST.PKT"), content);
  std::uint32_t copied = 0;
  ASSERT_EQ(host_.getFileTime(dir_.path("DST.PKT"), copied), dos::kOk);
  EXPECT_EQ(copied, stamp);
  EXPECT_EQ(dir_.readFile("SRC.PKT"), content);
}

TEST_F(UtilsFileTest, CopyFileBufferFollowsTheFreeMemory) {
  struct Case {
    std::uint32_t memoryFree;
    bool copies;  // buffer of more than 128 bytes
  };
  // Above 4096 bytes of free memory, 4096 are left aside: 4225 leaves 129, which is enough, and
  // 4224 leaves 128, which is not. Up to 4096, half is taken, so 258 gives 129 and copies while
  // 257 gives 128 and is refused. The notes in the rows are the buffer sizes.
  const std::vector<Case> cases = {
      {600000, true},
      {69632, true},  // 65520
      {69631, true},  // 65535
      {4225, true},   // 129
      {4224, false},  // 128
      {4097, false},  // 1
      {4096, true},   // half: 2048
      {258, true},    // 129
      {257, false},   // 128
      {0, false},
  };
  // With a buffer of 129 bytes this takes 38 full buffers and a last one of 98, so the short final
  // read is covered too.
  const std::string content = Pattern(5000);  // several buffers at the small sizes
  dir_.writeFile("SRC", content);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.memoryFree);
    host_.memoryFree = c.memoryFree;
    // Removes the target of the row before; otherwise the check that a refused copy creates no
    // file would find the old one.
    std::remove(dir_.path("DST").c_str());
    const DosError err = CopyFile(host_, dir_.path("SRC"), dir_.path("DST"));
    if (c.copies) {
      EXPECT_EQ(err, dos::kOk);
      EXPECT_EQ(dir_.readFile("DST"), content);
    } else {
      EXPECT_EQ(err, 4);
      EXPECT_FALSE(dir_.exists("DST"));
    }
  }
}

TEST_F(UtilsFileTest, CopyFileReportsTheFirstFailure) {
  // The source is opened before the target is created, so a missing source leaves no empty file
  // behind.
  EXPECT_EQ(CopyFile(host_, dir_.path("MISSING"), dir_.path("DST")), dos::kFileNotFound);
  EXPECT_FALSE(dir_.exists("DST"));

  dir_.writeFile("SRC", Pattern(300));
  EXPECT_NE(CopyFile(host_, dir_.path("SRC"), dir_.path("NODIR/DST")), dos::kOk);

  host_.failWriteNumber(1);
  EXPECT_EQ(CopyFile(host_, dir_.path("SRC"), dir_.path("DST")), dos::kWriteFault);
}

TEST_F(UtilsFileTest, MoveFileBetweenDirectories) {
  dir_.makeDir("IN");
  dir_.makeDir("OUT");
  dir_.writeFile("IN/0001ABCD.PKT", "packet");
  const std::uint32_t stamp = Packed(2001, 9, 8, 7, 6, 4);
  ASSERT_EQ(host_.setFileTime(dir_.path("IN/0001ABCD.PKT"), stamp), dos::kOk);

  // Directories as settings give them: without and with a trailing separator.
  ASSERT_EQ(MoveFile(host_, "0001ABCD.PKT", dir_.path("IN"), dir_.path("OUT") + "\\"),
            dos::kOk);
  EXPECT_FALSE(dir_.exists("IN/0001ABCD.PKT"));
  EXPECT_EQ(dir_.readFile("OUT/0001ABCD.PKT"), "packet");
  std::uint32_t moved = 0;
  ASSERT_EQ(host_.getFileTime(dir_.path("OUT/0001ABCD.PKT"), moved), dos::kOk);
  EXPECT_EQ(moved, stamp);

  // The first move took the source away, so repeating it must report an error and not pass in
  // silence.
  EXPECT_NE(MoveFile(host_, "0001ABCD.PKT", dir_.path("IN"), dir_.path("OUT")), dos::kOk);
}

TEST_F(UtilsFileTest, RecordFileFits) {
  struct Case {
    std::size_t size;
    std::size_t recordSize;
    bool fits;
  };
  // The size must be a multiple of the record size: 257 is one byte over two records of 128. A
  // record size of 0 fits an empty file only and must be handled before a division.
  const std::vector<Case> cases = {
      {0, 128, true}, {256, 128, true}, {257, 128, false},
      {100, 0, false}, {0, 0, true}, {3 * 193, 193, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " / " + std::to_string(c.recordSize));
    dir_.writeFile("AREA.VMR", std::string(c.size, 'r'));
    EXPECT_EQ(RecordFileFits(host_, dir_.path("AREA.VMR"), c.recordSize), c.fits);
  }
  // A file that does not exist counts as one without records, so it fits.
  EXPECT_TRUE(RecordFileFits(host_, dir_.path("MISSING.VMR"), 128));
}

TEST_F(UtilsFileTest, TextOrFileBody) {
  dir_.writeFile("ORIGIN.TXT", "Line one\rLine two\r");
  // Starts with old contents and is reused from row to row, so each call has to replace what is
  // there and not append to it.
  Bytes buffer{'o', 'l', 'd'};
  struct Case {
    std::string setting;
    std::size_t capacity;
    std::string body;
  };
  // A plain text gets two line ends and is then cut to 255 characters: 253 letters leave room for
  // one of them. The capacity cuts further, so "Hello" at 7 also keeps one. After '@' comes a file
  // name, whose contents are taken without added line ends; a missing file gives an empty body.
  const std::vector<Case> cases = {
      {"", 100, ""},
      {"Hello", 100, "Hello\r\n\r\n"},
      {"Hello", 7, "Hello\r\n"},
      {std::string(300, 't'), 1000, std::string(255, 't')},
      {std::string(253, 't'), 1000, std::string(253, 't') + "\r\n"},
      {"@" + dir_.path("ORIGIN.TXT"), 100, "Line one\rLine two\r"},
      {"@" + dir_.path("ORIGIN.TXT"), 4, "Line"},
      {"@" + dir_.path("MISSING.TXT"), 100, ""},
      {"@", 100, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting.substr(0, 40));
    const std::size_t n = TextOrFileBody(host_, c.setting, buffer, c.capacity);
    EXPECT_EQ(n, c.body.size());
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.body);
  }
}

TEST_F(UtilsFileTest, TextOrFileBodyReadsBeyondOneChunk) {
  const std::string content = Pattern(200000);
  dir_.writeFile("BIG.TXT", content);
  Bytes buffer;
  // The limit lies beyond 65535 and inside the file, so the count must not be held in 16 bits, and
  // reading has to stop in the middle of the contents.
  EXPECT_EQ(TextOrFileBody(host_, "@" + dir_.path("BIG.TXT"), buffer, 150000), 150000u);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), content.substr(0, 150000));
}

}  // namespace
}  // namespace vmr
