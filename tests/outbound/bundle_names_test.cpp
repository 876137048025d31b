/*
 * Checks how outbound bundles get their names: the base name made from two addresses, the
 * extension made of a day code and a sequence character, and the choice of the next name in a
 * directory. Conversions are compared with expected text. The scan and the search beside a busy
 * bundle work on real files in a scratch directory, with a fixed Monday passed in as today, so
 * "MO" marks today's bundles.
 */
#include "outbound/bundle_names.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "host/fake_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using testing::ScratchDir;

// 3 January 2000 was a Monday. The date and dayOfWeek must agree, because day codes come from
// dayOfWeek while ages come from the date.
DateTime Monday() {
  DateTime t;
  t.year = 2000;
  t.month = 1;
  t.day = 3;
  t.hour = 14;
  t.minute = 30;
  t.dayOfWeek = 1;
  return t;
}

NetAddress Addr(std::uint16_t zone, std::uint16_t net, std::uint16_t node,
                std::uint16_t point = 0) {
  return NetAddress{zone, net, node, point};
}

// With netNode set, the name is our net minus theirs, then our node minus theirs, each modulo
// 65536 in four hex digits: 100 - 106 = -6 gives FFFA, the other direction 0006. Otherwise the
// name is a CRC, tried here with a point too.
TEST(BundleNames, BaseNames) {
  struct Case {
    NetAddress ours;
    NetAddress dest;
    bool netNode;
    const char* base;
  };
  // CRC values: zlib's crc32 of the text with its final inversion undone.
  const Case cases[] = {
      {Addr(2, 250, 100), Addr(2, 250, 106), true, "0000FFFA"},
      {Addr(2, 250, 106), Addr(2, 250, 100), true, "00000006"},
      {Addr(2, 250, 100), Addr(2, 251, 100), true, "FFFF0000"},
      {Addr(2, 250, 100), Addr(2, 250, 106), false, "8E687657"},
      {Addr(1, 2, 3), Addr(1, 2, 4, 5), false, "02733993"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BundleBaseName(c.ours, c.dest, c.netNode), c.base)
        << FormatAddress(c.ours) << " -> " << FormatAddress(c.dest);
  }
}

TEST(BundleNames, DBridgeNames) {
  EXPECT_EQ(Base36Digits3(0), "000");
  EXPECT_EQ(Base36Digits3(35), "00Z");
  EXPECT_EQ(Base36Digits3(36), "010");
  EXPECT_EQ(Base36Digits3(1296), "100");
  EXPECT_EQ(Base36Digits3(46655), "ZZZ");
  EXPECT_EQ(Base36Digits3(65535), "EKF");  // 50 % 36 = 14 in the first place
  // Zone, net and node take three base-36 digits each: 250 = 6 * 36 + 34 gives 06Y and 106 = 2 *
  // 36 + 34 gives 02Y.
  EXPECT_EQ(DBridgeBundleName(MailStatus::kCrash, Addr(2, 250, 106)), "C-00206Y.02Y");
  EXPECT_EQ(DBridgeBundleName(MailStatus::kNone, Addr(1, 1, 1)), "N-001001.001");
  // A destination with a point is named by the point number alone; zone, net and node do not show.
  EXPECT_EQ(DBridgeBundleName(MailStatus::kHold, Addr(2, 250, 106, 5)), "H-POINT.005");
  EXPECT_EQ(DBridgeBundleName(MailStatus::kDirect, Addr(2, 250, 106, 37)), "D-POINT.011");
}

TEST(BundleNames, DayCodesAndSequence) {
  const char* codes[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};
  DateTime t;
  for (int d = 0; d < 7; ++d) {
    t.dayOfWeek = d;
    EXPECT_EQ(DayCode(t), codes[d]);
  }
  // Both conversions must be inverses, since a scan reads back the characters that earlier runs
  // put into file names.
  for (int v = 0; v <= kLastSequenceValue; ++v) {
    EXPECT_EQ(SequenceValue(SequenceChar(v)), v);
  }
  EXPECT_EQ(SequenceChar(9), '9');
  EXPECT_EQ(SequenceChar(10), 'A');
  EXPECT_EQ(SequenceChar(35), 'Z');
  for (char c : std::string("a~_ .z")) EXPECT_EQ(SequenceValue(c), -1) << c;
}

// Zone 2 has no entry of its own and falls back to outboundDir, whose backslash comes back as a
// slash.
TEST(BundleNames, BundleDirectoryByZone) {
  ProcessorConfig config;
  config.outboundDir = "out\\";
  config.zoneOutbounds.push_back({3, "out.003/"});
  EXPECT_EQ(BundleDirectory(config, 2), "out/");
  EXPECT_EQ(BundleDirectory(config, 3), "out.003/");
}

struct ScanCase {
  const char* what;
  std::vector<std::pair<std::string, std::size_t>> files;  // name, size
  bool append;
  const char* candidate;
  int nextValue;
  std::uint64_t rememberedSize;
  std::vector<std::string> deleted;
};

// Today's numbering goes on behind the highest value, even if that bundle was empty and is deleted
// (MO3 leads to 4). Another day's value counts only when appending: SA5 then leads to 6, otherwise
// to 1.
TEST(BundleNames, ScanTable) {
  const ScanCase cases[] = {
      {"no bundle yet: the first of the day gets 1", {}, true, "", 1, 0, {}},
      {"MO0 and an empty MO3: MO3 deleted, next MO4, MO0 the candidate",
       {{"0000FFFA.MO0", 200}, {"0000FFFA.MO3", 0}}, true, "0000FFFA.MO0", 4, 200,
       {"0000FFFA.MO3"}},
      {"Z today wraps to 0", {{"0000FFFA.MOZ", 10}}, false, "0000FFFA.MOZ", 0, 10, {}},
      {"another day without appending: candidate, but numbering starts anew",
       {{"0000FFFA.SA5", 10}}, false, "0000FFFA.SA5", 1, 0, {}},
      {"another day with appending: its value counts",
       {{"0000FFFA.SA5", 10}}, true, "0000FFFA.SA5", 6, 10, {}},
      {"an empty bundle of another day is deleted and does not count",
       {{"0000FFFA.SA7", 0}}, true, "", 1, 0, {"0000FFFA.SA7"}},
      {"files that are no bundles are left alone",
       {{"0000FFFA.PKT", 10}, {"0000FFFA.MO~", 10}, {"0000FFFA.MO1.bak", 10},
        {"0000FFFA.XX1", 10}, {"0000FFFA.MOa", 0}},
       true, "", 1, 0, {}},
      {"a lower-case day code is still a day code",
       {{"0000FFFA.mo2", 30}}, false, "0000FFFA.mo2", 3, 30, {}},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    FakeHost host;
    for (const auto& [name, size] : c.files) dir.writeFile(name, std::string(size, 'x'));
    const BundleScan scan = ScanBundles(host, dir.root() + "/", "0000FFFA", Monday(), c.append);
    EXPECT_EQ(scan.candidate, c.candidate);
    EXPECT_EQ(scan.nextValue, c.nextValue);
    EXPECT_EQ(scan.rememberedSize, c.rememberedSize);
    EXPECT_EQ(scan.deleted, c.deleted);
    // The directory itself is checked too, so a file removed without being reported, or reported
    // but left there, fails the case.
    for (const auto& [name, size] : c.files) {
      const bool wasDeleted =
          std::find(c.deleted.begin(), c.deleted.end(), name) != c.deleted.end();
      EXPECT_EQ(dir.exists(name), !wasDeleted) << name;
    }
  }
}

TEST(BundleNames, ScanRemembersTimeOfHighestBundle) {
  ScratchDir dir;
  FakeHost host;
  dir.writeFile("0000FFFA.MO1", "a");
  dir.writeFile("0000FFFA.MO2", "bb");
  DateTime stamp = Monday();
  stamp.hour = 9;
  const std::uint32_t packed = PackDosTime(stamp);
  // MO2 alone gets the 9 o'clock stamp, and the sizes differ (1 and 2 bytes), so the remembered
  // values show which file they came from.
  ASSERT_EQ(host.setFileTime(dir.path("0000FFFA.MO2"), packed), dos::kOk);
  const BundleScan scan = ScanBundles(host, dir.root() + "/", "0000FFFA", Monday(), false);
  EXPECT_EQ(scan.candidate, "0000FFFA.MO2");
  EXPECT_EQ(scan.candidateValue, 2);
  EXPECT_TRUE(scan.candidateIsToday);
  EXPECT_EQ(scan.rememberedTime, packed);
  EXPECT_EQ(scan.rememberedSize, 2u);
  EXPECT_EQ(scan.nextValue, 3);
}

TEST(BundleNames, AgeLimit) {
  const DateTime today = Monday();
  struct Case {
    int daysBefore;
    std::uint16_t maxAge;
    bool young;
  };
  const Case cases[] = {
      {0, 0, true},  {100, 0, true}, {0, 1, true},  {1, 1, false},
      {1, 2, true},  {2, 2, false},  {-1, 1, true},  // stamped after today
  };
  for (const Case& c : cases) {
    DateTime stamp = today;
    stamp.day = today.day - c.daysBefore;  // stays within January 2000
    // Age counts calendar days, not hours: yesterday 23:30 is just 15 hours before today 14:30,
    // yet it is one day old and fails a limit of 1. A limit of 0 means no limit.
    stamp.hour = 23;
    EXPECT_EQ(BundleYoungEnough(PackDosTime(stamp), today, c.maxAge), c.young)
        << c.daysBefore << " days old, limit " << c.maxAge;
  }
}

TEST(BundleNames, NameBesideBusyBundle) {
  ScratchDir dir;
  FakeHost host;
  const std::string d = dir.root() + "/";
  BundleScan scan;
  scan.candidate = "0000FFFA.MO3";
  scan.candidateValue = 3;
  scan.candidateIsToday = true;
  dir.writeFile("0000FFFA.MO3", "x");
  dir.writeFile("0000FFFA.MO4", "x");
  // The search starts behind the busy value: 4 is in use, so 5 is the answer.
  EXPECT_EQ(NameBesideBusyBundle(host, d, "0000FFFA", Monday(), scan), "0000FFFA.MO5");

  scan.candidateIsToday = false;  // another day's bundle: start at 1
  EXPECT_EQ(NameBesideBusyBundle(host, d, "0000FFFA", Monday(), scan), "0000FFFA.MO1");

  dir.writeFile("0000FFFA.MO9", "x");
  scan.candidateValue = 8;
  scan.candidateIsToday = true;  // 9 exists: 9 is followed by A
  EXPECT_EQ(NameBesideBusyBundle(host, d, "0000FFFA", Monday(), scan), "0000FFFA.MOA");

  dir.writeFile("0000FFFA.MOZ", "x");
  dir.writeFile("0000FFFA.MO0", "x");
  scan.candidateValue = 34;  // Y free? no: create it, then Z, then wrap, stop at 0
  dir.writeFile("0000FFFA.MOY", "x");
  // Starting behind 34, the search finds Z (35) in use, wraps to 0 and ends there, so MO0 is
  // returned although that file exists.
  EXPECT_EQ(NameBesideBusyBundle(host, d, "0000FFFA", Monday(), scan), "0000FFFA.MO0");
}

}  // namespace
}  // namespace vmr
