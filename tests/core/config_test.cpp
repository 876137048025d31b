#include "core/config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "host/fake_host.h"
#include "host/linux_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using testing::ScratchDir;

// Builds the string byte by byte, so a zero byte stays inside it. A plain literal such as
// "\xFE\x00" would end at the zero when it is turned into a string, and the mark would be one byte
// short.
std::string ByteString(std::initializer_list<unsigned> values) {
  std::string out;
  for (unsigned v : values) out += static_cast<char>(v);
  return out;
}

// ---- defaults ----

TEST(ConfigDefaultsTest, KeyValues) {
  FakeHost host;
  ProcessorConfig c;
  SetDefaults(host, c);

  EXPECT_EQ(c.mainAddress, NetAddress{});
  EXPECT_EQ(c.mailerKind, kMailerFrontDoor);
  EXPECT_EQ(c.maxMessageSize, 16383);
  EXPECT_EQ(c.maxExportSize, 16383);
  EXPECT_EQ(c.dupeCapacity, 100000u);
  EXPECT_EQ(c.runWaitSeconds, 600);
  EXPECT_EQ(c.minFreeInboundKb, 50000);
  EXPECT_EQ(c.minFreeWorkKb, 10000);
  EXPECT_EQ(c.dupeCheckMode, 1);
  EXPECT_EQ(c.logFile, "VELMOR.LOG");
  EXPECT_EQ(c.areafixLogFile, "VELMOR.LOG");
  EXPECT_EQ(c.filefixLogFile, "VELMOR.LOG");
  EXPECT_EQ(c.statisticsLogFile, "STATIST.LOG");
  EXPECT_EQ(c.configFile, "VELMOR.CFG");
  EXPECT_EQ(c.fileQuerySubject, "File areas availabel on &Y");
  EXPECT_EQ(c.echoQuerySubject, "Areas available to &A  on  &S");
  EXPECT_EQ(c.sysopAlertSubject, "New Area  &Z  received from &N on &A");
  EXPECT_EQ(c.areafixNames[0], "AREAFIX");
  EXPECT_EQ(c.areafixNames[2], "ECHOMGR");
  EXPECT_EQ(c.areafixNames[3], "");
  EXPECT_EQ(c.filefixNames[0], "FILEFIX");
  EXPECT_EQ(c.filefixNames[1], "");
  EXPECT_EQ(c.badDest.board, 0xFFFF);
  EXPECT_TRUE(c.badDest.dir.empty());
  EXPECT_TRUE(c.zoneLimitedSeenBy);
  EXPECT_TRUE(c.tearLineReplace);
  EXPECT_TRUE(c.packInTransit);
  EXPECT_FALSE(c.noAddPath);
  EXPECT_FALSE(c.flushAfterWrite);
  EXPECT_FALSE(c.swapDisabled);
}

// Spoils members of several kinds (lists, a map, an array element, an archiver slot, a number) and
// expects SetDefaults to wipe them. Slot 8 has no default of its own, so it is reset only if the
// slots are emptied and not just overwritten where a default exists. The comparison with a fresh
// configuration also covers members not named here.
TEST(ConfigDefaultsTest, EmptiesWhatAnEarlierRunLeft) {
  FakeHost host;
  ProcessorConfig c;
  c.akas.push_back({});
  c.forwardRules.push_back({});
  c.packNetmailFor[4] = "CRASH";
  c.otherKeywords["ZONEGATE"] = {"x"};
  c.archiver(8).signature = "X";
  c.maxMessageSize = 1;
  SetDefaults(host, c);
  ProcessorConfig fresh;
  SetDefaults(host, fresh);
  EXPECT_TRUE(c.akas.empty());
  EXPECT_TRUE(c.forwardRules.empty());
  EXPECT_EQ(c, fresh);
}

// Both variables get the same value, so one table checks both directories. "C:\VMR" first has its
// backslash turned into a slash and then gains one at the end: "C:/VMR/". An empty value must stay
// empty, because a lone slash would mean the root directory.
TEST(ConfigDefaultsTest, DirectoriesFromTheEnvironment) {
  struct Case {
    const char* value;  // nullptr = variable unset
    const char* dir;
  };
  const Case cases[] = {
      {nullptr, ""},
      {"", ""},
      {"/var/vmr", "/var/vmr/"},
      {"/var/vmr/", "/var/vmr/"},
      {"C:\\VMR", "C:/VMR/"},
      {"C:\\VMR\\", "C:/VMR/"},
      {"data", "data/"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value ? k.value : "(unset)");
    FakeHost host;
    // Without this test for null, the unset case could not be told from the variable set to an
    // empty text; both must give an empty directory.
    if (k.value) {
      host.environment["VELMOR"] = k.value;
      host.environment["RA"] = k.value;
    }
    ProcessorConfig c;
    SetDefaults(host, c);
    EXPECT_EQ(c.systemDir, k.dir);
    EXPECT_EQ(c.bbsDir, k.dir);
  }
  // The two variables are independent of each other.
  FakeHost host;
  host.environment["RA"] = "/bbs";
  ProcessorConfig c;
  SetDefaults(host, c);
  EXPECT_EQ(c.systemDir, "");
  EXPECT_EQ(c.bbsDir, "/bbs/");
}

// An offset of zero or more counts from the start of the file, a negative one from its end: -2
// with a two-byte mark means the last two bytes. Slots 2 and 6 look at the same place, and "-lh"
// is also the beginning of "-lh1-", so their order decides which of them answers.
TEST(ConfigDefaultsTest, ArchiverTable) {
  struct Slot {
    int slot;
    const char* name;
    const char* pack;
    const char* unpack;
    int offset;
    // A std::string and not a char pointer, since two of the marks end in a zero byte.
    std::string signature;
  };
  const Slot expected[] = {
      {1, "PKZIP", "PKZIP", "PKUNZIP -o %1 %2 *.PKT", 0, "PK"},
      {2, "LHARC", "LHARC a -m", "LHARC e -c %1 %2 *.PKT", 2, "-lh1-"},
      {3, "PAK", "PAK a", "PAK e %1 %2 *.PKT", -2, ByteString({0xFE, 0x00})},
      {4, "PKARC", "PKARC a", "PKXARC %1 %2 *.PKT", -2, ByteString({0x1A, 0x00})},
      {5, "ZOO", "ZOO -a", "ZOO -e %1 %2 *.PKT", 0, "ZOO"},
      {6, "LHA", "LHA a -m", "LHA e -c %1 %2 *.PKT", 2, "-lh"},
      {7, "ARJ", "ARJ a -e", "ARJ e %1 %2 *.PKT", 0, ByteString({0x60, 0xEA})},
      {9, "DWC", "DWC a", "DWC e w", -3, "DWC"},
  };
  FakeHost host;
  ProcessorConfig c;
  SetDefaults(host, c);
  std::set<int> filled;
  for (const auto& e : expected) {
    SCOPED_TRACE(e.slot);
    filled.insert(e.slot);
    const ArchiverEntry& a = c.archiver(e.slot);
    EXPECT_EQ(a.name, e.name);
    EXPECT_EQ(a.packCommand, e.pack);
    EXPECT_EQ(a.unpackCommand, e.unpack);
    EXPECT_EQ(a.signatureOffset, e.offset);
    EXPECT_EQ(a.signature, e.signature);
  }
  // The slots not listed above, 8 and 10 to 15, must equal an empty entry, so a default added to
  // one of them has to be entered in the table as well.
  for (int slot = 1; slot <= 15; ++slot) {
    if (!filled.contains(slot)) {
      EXPECT_EQ(c.archiver(slot), ArchiverEntry{}) << "slot " << slot;
    }
  }
}

TEST(ConfigDefaultsTest, KeywordTableAndDayNames) {
  // Ends the test on any other size, because the lines below read up to index 68. The position in
  // the table is the keyword's number, so an entry put in the middle would shift the numbers after
  // it.
  ASSERT_EQ(kKeywordTable.size(), 69u);
  // Numbers as the setup program and the old configuration files know them.
  EXPECT_EQ(kKeywordTable[0], "PATHSTRI");
  EXPECT_EQ(kKeywordTable[6], "FILES");
  EXPECT_EQ(kKeywordTable[21], "AKA");
  EXPECT_EQ(kKeywordTable[30], "PKZIP");
  EXPECT_EQ(kKeywordTable[37], "USERARC");
  EXPECT_EQ(kKeywordTable[38], "MAXMSGSI");
  EXPECT_EQ(kKeywordTable[60], "AREAFIXN");
  EXPECT_EQ(kKeywordTable[66], "FORWARD");
  EXPECT_EQ(kKeywordTable[67], "READDRES");
  EXPECT_EQ(kKeywordTable[68], "TEARREPL");
  std::set<std::string_view> unique;
  // A keyword has at most eight characters, and insert() reports false in its second member when
  // the word is already in the set.
  for (auto k : kKeywordTable) {
    EXPECT_LE(k.size(), 8u) << k;
    EXPECT_TRUE(unique.insert(k).second) << "twice: " << k;
  }

  // Sunday is 0. The name must be exactly two letters in any case; "SUN" is refused although it
  // begins with a valid name.
  EXPECT_EQ(WeekDayNumber("SU"), 0);
  EXPECT_EQ(WeekDayNumber("we"), 3);
  EXPECT_EQ(WeekDayNumber("Sa"), 6);
  EXPECT_EQ(WeekDayNumber("SUN"), -1);
  EXPECT_EQ(WeekDayNumber(""), -1);
}

// ---- recognising bundles ----

class IdentifyArchiverTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDefaults(host_, config_); }

  // Puts the bytes into a file, since IdentifyArchiver takes a path, and returns the number of the
  // slot found, or 0 for none. Changes a test makes to config_ beforehand take effect here.
  int Identify(const std::string& bytes) {
    scratch_.writeFile("bundle", bytes);
    return IdentifyArchiver(host_, config_, scratch_.path("bundle"));
  }

  FakeHost host_;
  ProcessorConfig config_;
  ScratchDir scratch_;
};

TEST_F(IdentifyArchiverTest, MarksAtTheHeadAndTheTail) {
  // Longer than the 60 bytes looked at from either end, and made of a letter that occurs in none
  // of the marks.
  const std::string filler(100, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    int slot;
  };
  // Slots are tried in rising order, so a file with two marks gets the lower number: "PK" at the
  // head wins over "DWC" at the tail, 1 before 9. The 61-byte case shows that the tail is read
  // anew: its last 60 bytes end in 1A 00, whereas the first 60 end in 'y' and 1A, which fits no
  // slot.
  const Case cases[] = {
      {"zip", "PK\x03\x04" + filler, 1},
      {"lharc -lh1- (before the wider LHA mark)", "xx-lh1-" + filler, 2},
      {"lha -lh5-", "xx-lh5-" + filler, 6},
      {"pak ends FE 00", filler + ByteString({0xFE, 0x00}), 3},
      {"arc ends 1A 00", filler + ByteString({0x1A, 0x00}), 4},
      {"zoo", "ZOO 2.10 Archive." + filler, 5},
      {"arj", ByteString({0x60, 0xEA}) + filler, 7},
      {"dwc, set by no keyword", filler + "DWC", 9},
      {"40 bytes: head and tail are the same bytes", std::string(37, 'y') + "DWC", 9},
      {"40 bytes with a head mark", "PK" + std::string(38, 'y'), 1},
      {"61 bytes: tail is the last 60", std::string(59, 'y') + ByteString({0x1A, 0x00}), 4},
      {"PK first, though it also ends like DWC", "PK" + filler + "DWC", 1},
      {"PAK's tail mark before ZOO's head mark: lower slot first",
       "ZOO" + filler + ByteString({0xFE, 0x00}), 3},
      {"mark beyond the head's 60 bytes", filler.substr(0, 70) + "PK", 0},
      {"mark too early for the tail", "DWC" + filler, 0},
      {"nothing known", filler, 0},
      {"shorter than any mark", "P", 0},
      {"empty file", "", 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(Identify(k.bytes), k.slot);
  }
}

// A file that can't be read gives the same 0 as an unknown one, so the caller can't tell the two
// apart by the result.
TEST_F(IdentifyArchiverTest, MissingFileIsUnknown) {
  EXPECT_EQ(IdentifyArchiver(host_, config_, scratch_.path("no-such-bundle")), 0);
}

// A slot that could not be unpacked is passed over, but the search goes on. The second bundle
// carries the marks of slots 1 and 9, and with slot 1 out of play the answer is 9.
TEST_F(IdentifyArchiverTest, SlotWithoutUnpackCommandIsNeverAnswered) {
  config_.archiver(1).unpackCommand.clear();
  EXPECT_EQ(Identify("PK\x03\x04" + std::string(100, 'z')), 0);
  // Another slot still matches.
  EXPECT_EQ(Identify("PK\x03\x04" + std::string(100, 'z') + "DWC"), 9);
}

// A mark of no length would match any file, so a slot lacking one must be skipped even when it has
// an unpack command.
TEST_F(IdentifyArchiverTest, SlotWithoutSignatureIsNeverAnswered) {
  config_.archiver(8).unpackCommand = "unpack %1 %2";
  EXPECT_EQ(Identify(std::string(100, '\0')), 0);
}

TEST_F(IdentifyArchiverTest, HigherSlotsWork) {
  // The values stand in the order pack command, unpack command, offset, signature, name; the name
  // comes last here.
  config_.archiver(12) = ArchiverEntry{"rar a", "unrar e %1 %2", 0, "Rar!", "RAR"};
  EXPECT_EQ(Identify("Rar!\x1a\x07" + std::string(80, 'r')), 12);
  config_.archiver(15) = ArchiverEntry{"p", "u", -4, "TAIL", "END"};
  EXPECT_EQ(Identify(std::string(80, 'r') + "TAIL"), 15);
}

// ---- real bundles made by the archivers of the Linux system ----

// Runs an archiver; false with `why` when it is not installed.
bool RunArchiver(const std::string& commandLine, std::string& why) {
  // The real host is needed because a program must actually run; the recognition itself still goes
  // through the fake host.
  LinuxHost real;
  const ProgramResult r = real.runProgram(commandLine);
  // Only a program that could not be started counts as not installed. One that starts and then
  // fails is a test failure, and the function still returns true, so the caller goes on.
  if (r.startError != 0) {
    // Cuts the command line at its first blank: "zip -jqX ..." gives "not installed: zip".
    why = "not installed: " + commandLine.substr(0, commandLine.find(' '));
    return false;
  }
  EXPECT_EQ(r.exitCode, 0) << commandLine;
  return true;
}

std::string PacketBytes() {
  // Text that compresses, so that the archivers really pack it.
  std::string text;
  for (int i = 0; i < 200; ++i) text += "AREA:VELMOR.TEST line " + std::to_string(i) + "\r\n";
  return text;
}

// The bundle's extension says nothing about the archiver, so the answer has to come from the bytes
// alone.
TEST_F(IdentifyArchiverTest, RealZipBundle) {
  scratch_.writeFile("0001.PKT", PacketBytes());
  std::string why;
  if (!RunArchiver("zip -jqX " + scratch_.path("0000FFFA.MO1") + " " + scratch_.path("0001.PKT"),
                   why)) {
    GTEST_SKIP() << why;
  }
  EXPECT_EQ(IdentifyArchiver(host_, config_, scratch_.path("0000FFFA.MO1")), 1);
}

TEST_F(IdentifyArchiverTest, RealArjBundle) {
  scratch_.writeFile("0001.PKT", PacketBytes());
  std::string why;
  if (!RunArchiver(
          "arj a -e -y -i " + scratch_.path("0000FFFA.TU1") + " " + scratch_.path("0001.PKT"),
          why)) {
    GTEST_SKIP() << why;
  }
  // arj adds ".arj" to a name whose extension it does not know.
  std::string name = scratch_.path("0000FFFA.TU1");
  if (!scratch_.exists("0000FFFA.TU1")) name = scratch_.path("0000FFFA.TU1.arj");
  EXPECT_EQ(IdentifyArchiver(host_, config_, name), 7);
}

TEST_F(IdentifyArchiverTest, RealLhaBundle) {
  scratch_.writeFile("0001.PKT", PacketBytes());
  std::string why;
  // jlha (jlha-utils) is the Debian program that creates LHA archives.
  if (!RunArchiver("jlha ao5q " + scratch_.path("0000FFFA.WE1") + " " + scratch_.path("0001.PKT"),
                   why)) {
    GTEST_SKIP() << why;
  }
  std::string name = scratch_.path("0000FFFA.WE1");
  if (!scratch_.exists("0000FFFA.WE1")) name = scratch_.path("0000FFFA.WE1.lzh");
  const std::string bytes = testing::ReadWholeFile(name);
  // Guards the substr() below, which throws when its start lies beyond the end of the string.
  ASSERT_GE(bytes.size(), 7u);
  // The method name stands at offset 2. "-lh5-" is not the "-lh1-" of slot 2, so the shorter mark
  // of slot 6 takes it.
  EXPECT_EQ(bytes.substr(2, 5), "-lh5-");
  EXPECT_EQ(IdentifyArchiver(host_, config_, name), 6);
}

// CRC-16 of LHA archives: reflected polynomial A001h, start 0.
std::uint16_t LhaCrc(const std::string& data) {
  std::uint16_t crc = 0;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int i = 0; i < 8; ++i) {
      // Reflected means that the low bit leaves first: when it is 1, the polynomial is mixed in
      // after the shift. A value of 1 becomes A001h in one round.
      crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
  }
  return crc;
}

// Writes the low byte first, so Le(0x1234, 2) gives 34h 12h. At most 4 bytes may be asked for, as
// a 32-bit value can't be shifted by 32 or more.
std::string Le(std::uint32_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// A level-0 LHA archive that stores one file uncompressed (-lh0-), made
// from the header layout, so the LHA mark is tested without jlha.
std::string StoredLhaArchive(const std::string& name, const std::string& data) {
  // Method, packed size, original size, file time, attribute and level, length of the name, name,
  // CRC. Both sizes are equal because the data is stored as it is. That makes 22 bytes plus the
  // name, 30 for "0001.PKT"; the length has to fit into one byte.
  std::string header = "-lh0-" + Le(static_cast<std::uint32_t>(data.size()), 4) +
                       Le(static_cast<std::uint32_t>(data.size()), 4) + Le(0x5A210000u, 4) +
                       ByteString({0x20, 0x00}) + static_cast<char>(name.size()) + name +
                       Le(LhaCrc(data), 2);
  unsigned sum = 0;
  for (unsigned char b : header) sum += b;
  // The size byte and the checksum are not counted in the header size, and together they put the
  // method name at offset 2, where the slots look for it. The zero byte after the data ends the
  // archive.
  return static_cast<char>(header.size()) + std::string(1, static_cast<char>(sum & 0xFF)) + header +
         data + std::string(1, '\0');
}

TEST_F(IdentifyArchiverTest, HandMadeLhaArchive) {
  const std::string data = PacketBytes();
  scratch_.writeFile("0000FFFA.SA1", StoredLhaArchive("0001.PKT", data));
  // Stands before the part that may be skipped, so the mark is checked on a system without lhasa
  // too.
  EXPECT_EQ(IdentifyArchiver(host_, config_, scratch_.path("0000FFFA.SA1")), 6);

  // lhasa, when present, proves that the fixture is an archive indeed.
  std::string why;
  scratch_.makeDir("out");
  if (!RunArchiver("lhasa eqw=" + scratch_.path("out") + " " + scratch_.path("0000FFFA.SA1"),
                   why)) {
    GTEST_SKIP() << why;
  }
  // lhasa writes the upper-case DOS names of level-0 headers in lower case.
  ASSERT_TRUE(scratch_.exists("out/0001.pkt"));
  // Compared inside EXPECT_TRUE, so a failure prints the short message and not both texts of
  // several thousand bytes.
  EXPECT_TRUE(scratch_.readFile("out/0001.pkt") == data) << "extracted bytes differ";
}

}  // namespace
}  // namespace vmr
