// The dupe table: the key of a message, the PATH test, the ring of blocks
// that forgets 80 keys at a time, DUPES.VMR read and written byte by byte,
// the run's load and save of both databases, and a seeded comparison of
// the hash index with the plain chain of blocks.
//
// Expected keys are computed here from the key layout with a CRC written
// out bit by bit, and files are laid down from the DUPES.VMR layout, never
// through the code under test.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <deque>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/status.h"
#include "host/fake_host.h"
#include "import/dupe_db.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using namespace vmr::testing;

const std::string kDupeHeader("Velmor dupe20\x1A", 14);
const std::string kLegacyDupeHeader("Velmor dupe10\x1A", 14);
const std::string kLinkHeader("Velmor link10\x1A", 14);

// CRC-16/XMODEM, bit by bit.
std::uint16_t Xmodem(const std::string& bytes) {
  unsigned crc = 0;
  for (char c : bytes) {
    crc ^= static_cast<unsigned>(static_cast<std::uint8_t>(c)) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000u) ? (crc << 1) ^ 0x1021u : crc << 1;
    crc &= 0xFFFFu;
  }
  return static_cast<std::uint16_t>(crc);
}

std::string Le32(std::uint32_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string Le64(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

std::string DupesFile(const std::vector<DupeKey>& keys, const std::string& header = kDupeHeader) {
  std::string bytes = header;
  for (DupeKey k : keys) bytes += Le64(k);
  return bytes;
}

// DUPES.VMR as the earlier layout has it: 4 bytes a key.
std::string LegacyDupesFile(const std::vector<std::uint32_t>& keys) {
  std::string bytes = kLegacyDupeHeader;
  for (std::uint32_t k : keys) bytes += Le32(k);
  return bytes;
}

std::vector<DupeKey> Range(std::uint32_t first, std::uint32_t last) {
  std::vector<DupeKey> keys;
  for (std::uint32_t k = first; k <= last; ++k) keys.push_back(k);
  return keys;
}

PackedMessage Echo(const std::string& subject) {
  PackedMessage m;
  m.fromName = "Jan Smit";
  m.toName = "All";
  m.subject = subject;
  m.areaTag = "VELMOR.TEST";
  m.dateTime = {92, 3, 5, 7, 8, 9};
  return m;
}

MessageText Text(const std::string& s) { return MessageText(s.begin(), s.end()); }

class DupeDbTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = scratch.makeDir("base"); }
  void WriteDupes(const std::string& bytes) { WriteWholeFile(dir + "DUPES.VMR", bytes); }
  std::string DupesOnDisk() { return ReadWholeFile(dir + "DUPES.VMR"); }

  ScratchDir scratch;
  std::string dir;
  FakeHost host;
};

// ---- keys ----

TEST(NormalisedSubject, CaseAndReplyMarkers) {
  const struct {
    const char* subject;
    const char* normalised;
  } cases[] = {
      {"Hello", "HELLO"},
      {"Re: Hello", "HELLO"},
      {"re:hello", "HELLO"},
      {"RE:    Hello", "HELLO"},
      {"Re: re:  RE:Hello", "HELLO"},
      {"RE:", ""},
      {"Re:   ", ""},
      {" Re: Hello", " RE: HELLO"},  // a blank in front hides the marker
      {"Re : Hello", "RE : HELLO"},
      {"Hello Re: you", "HELLO RE: YOU"},
      {"RE:\tHello", "\tHELLO"},     // only blanks follow a marker away
      {"\x81" "ber", "\x81" "BER"},     // a-z only, code page 437 stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(NormalisedSubject(c.subject), c.normalised);
  }
}

TEST(LegacyDupeKey, LayoutOfBothWords) {
  PackedMessage m = Echo("Re: Velmor news");
  m.fromName = "Jan Smit";
  m.toName = "all";
  m.areaTag = "velmor.test";
  // ((92 - 80) << 13) + (3 << 9) + (5 << 4) + 7, cut to 16 bits.
  const std::uint32_t high = 0x8657;
  const std::string crcBytes = std::string{92, 3, 5, 7, 8, 9} + "JAN SMIT" + "ALL" +
                               "VELMOR.TEST" + "VELMOR NEWS";
  EXPECT_EQ(LegacyDupeKeyOf(m), high << 16 | Xmodem(crcBytes));
}

TEST(LegacyDupeKey, EqualForTheSameMessageWrittenDifferently) {
  const PackedMessage base = Echo("Velmor news");
  const char* const sameSubjects[] = {"VELMOR NEWS", "re: Velmor news", "Re:Re:   velmor NEWS",
                                      "RE:    vElMoR nEwS"};
  for (const char* subject : sameSubjects) {
    SCOPED_TRACE(subject);
    PackedMessage m = base;
    m.subject = subject;
    EXPECT_EQ(LegacyDupeKeyOf(m), LegacyDupeKeyOf(base));
    EXPECT_EQ(LinkKeyOf(m), LinkKeyOf(base));
  }
  PackedMessage names = base;
  names.fromName = "JAN SMIT";
  names.toName = "aLL";
  names.areaTag = "Velmor.Test";
  EXPECT_EQ(LegacyDupeKeyOf(names), LegacyDupeKeyOf(base));

  const char* const otherSubjects[] = {" Velmor news", "Re : Velmor news", "Velmor news.",
                                       "Fwd: Velmor news"};
  for (const char* subject : otherSubjects) {
    SCOPED_TRACE(subject);
    PackedMessage m = base;
    m.subject = subject;
    EXPECT_NE(LegacyDupeKeyOf(m), LegacyDupeKeyOf(base));
  }
  // Only a-z are upper-cased: u-umlaut (81h) and its capital (9Ah) differ.
  PackedMessage lower = base, upper = base;
  lower.fromName = "J\x81" "rgen";
  upper.fromName = "J\x9A" "rgen";
  EXPECT_NE(LegacyDupeKeyOf(lower), LegacyDupeKeyOf(upper));
}

TEST(LegacyDupeKey, WhatTheDateGivesToEachWord) {
  const PackedMessage base = Echo("Velmor news");
  const struct {
    const char* what;
    MessageDateTime date;
    bool sameHighWord;
  } cases[] = {
      {"another minute", {92, 3, 5, 7, 9, 9}, true},
      {"another second", {92, 3, 5, 7, 8, 10}, true},
      {"hour 23 packs as 7", {92, 3, 5, 23, 8, 9}, true},
      {"another hour", {92, 3, 5, 8, 8, 9}, false},
      {"another day", {92, 3, 6, 7, 8, 9}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PackedMessage m = base;
    m.dateTime = c.date;
    EXPECT_NE(LegacyDupeKeyOf(m), LegacyDupeKeyOf(base));
    EXPECT_EQ(LegacyDupeKeyOf(m) >> 16 == LegacyDupeKeyOf(base) >> 16, c.sameHighWord);
  }
}

TEST(LegacyDupeKey, TopThreeBitsAreTheYearModuloEight) {
  const struct {
    std::uint16_t year;
    std::uint32_t top;
  } cases[] = {
      {91, 3}, {99, 3}, {80, 0}, {87, 7}, {88, 0},
      {79, 7},    // 79 - 80 wraps in 16 bits
      {0, 0},     // "00" as written: (0 - 80) mod 8
      {1992, 0},  // a year widened by the message base: 1912 mod 8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    PackedMessage m = Echo("x");
    m.dateTime.year = c.year;
    EXPECT_EQ(LegacyDupeKeyOf(m) >> 29, c.top);
    // The rest of the high word is month, day and hour.
    EXPECT_EQ((LegacyDupeKeyOf(m) >> 16) & 0x1FFF, (3u << 9) + (5u << 4) + 7u);
  }
  PackedMessage y91 = Echo("x"), y99 = Echo("x");
  y91.dateTime.year = 91;
  y99.dateTime.year = 99;
  EXPECT_EQ(LegacyDupeKeyOf(y91) >> 16, LegacyDupeKeyOf(y99) >> 16);
  EXPECT_NE(LegacyDupeKeyOf(y91), LegacyDupeKeyOf(y99));  // the year's low byte is in the CRC
}

// ---- the key ----

// A message as the reader leaves it: its MSGID in the field and in the
// text, SEEN-BY and PATH taken out.
struct Copy {
  PackedMessage message;
  MessageText text;
  DupeKey key() const {
    PackedMessage m = message;
    m.textLength = static_cast<std::uint16_t>(text.size());
    return DupeKeyOf(m, text);
  }
};

Copy WithMsgid(const std::string& msgid, const std::string& body) {
  Copy c{Echo("Daily stats"), Text("\x01MSGID: " + msgid + "\r" + body)};
  c.message.msgid = msgid;
  return c;
}

TEST(DupeKey, CatchesTheSameMessageByAnyRoute) {
  const Copy first = WithMsgid("2:250/1 5f3a0001", "Hello\rworld\r--- bot\r * Origin: x (2:250/1)\r\n");
  const Copy noMsgid{Echo("Daily stats"), Text("Hello\rworld\r--- bot\r * Origin: x (2:250/1)\r\n")};
  const struct {
    const char* what;
    Copy copy;
    const Copy* of;
  } same[] = {
      {"the area tag in another case and blanks around the MSGID",
       [&] { Copy c = first; c.message.areaTag = "velmor.test"; c.message.msgid = " 2:250/1 5f3a0001 "; return c; }(),
       &first},
      // With a MSGID nothing but the area and the MSGID counts: a gate
      // that rewraps the text or rewrites the subject sends the same one.
      {"another text under the same MSGID",
       [&] { Copy c = first; c.text = Text("\x01MSGID: 2:250/1 5f3a0001\rHello world\r"); return c; }(),
       &first},
      {"the lines of another route",
       [&] { Copy c = noMsgid;
             c.text = Text("Hello\r\nworld   \r--- bot\r * Origin: x (2:250/1)\rSEEN-BY: 1/1 2\r\x01PATH: 3/4\r\x01Via 2:5/0 @20250101\r\x01TID: hpt\r\x01RECD: x\r\r\n");
             return c; }(),
       &noMsgid},
      {"an AREA line left in front",
       [&] { Copy c = noMsgid; c.text = Text("AREA:VELMOR.TEST\r" + std::string(noMsgid.text.begin(), noMsgid.text.end())); return c; }(),
       &noMsgid},
      {"the subject with a reply marker and the names in other case",
       [&] { Copy c = noMsgid; c.message.subject = "RE: daily STATS"; c.message.fromName = "JAN SMIT"; return c; }(),
       &noMsgid},
  };
  for (const auto& c : same) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.copy.key(), c.of->key());
  }

  const struct {
    const char* what;
    Copy copy;
    const Copy* of;
  } other[] = {
      // The bot of the old key's false duplicates: same names, subject
      // and hour, its own MSGID and text.
      {"another MSGID", WithMsgid("2:250/1 5f3a0002", "Hello\rworld\r"), &first},
      {"the same MSGID in another area",
       [&] { Copy c = first; c.message.areaTag = "VELMOR.OTHER"; return c; }(), &first},
      {"no MSGID, one word of the text", [&] { Copy c = noMsgid; c.text[0] = 'J'; return c; }(), &noMsgid},
      {"no MSGID, a line more", [&] { Copy c = noMsgid; c.text.insert(c.text.begin(), {'H', 'i', '\r'}); return c; }(), &noMsgid},
      {"no MSGID, another second", [&] { Copy c = noMsgid; c.message.dateTime.second = 10; return c; }(), &noMsgid},
      {"no MSGID, another area", [&] { Copy c = noMsgid; c.message.areaTag = "VELMOR.OTHER"; return c; }(), &noMsgid},
      {"no MSGID, another addressee", [&] { Copy c = noMsgid; c.message.toName = "Sysop"; return c; }(), &noMsgid},
      {"a MSGID against none", first, &noMsgid},
      // Fields run into each other only with their 0 byte between them.
      {"a name's end moved into the next",
       [&] { Copy c = noMsgid; c.message.fromName = "Jan Smi"; c.message.toName = "tAll"; return c; }(), &noMsgid},
  };
  for (const auto& c : other) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(c.copy.key(), c.of->key());
  }
  // Never mistaken for a key of the earlier layout.
  EXPECT_FALSE(IsLegacyEntry(first.key()));
  EXPECT_FALSE(IsLegacyEntry(noMsgid.key()));
}

TEST_F(DupeDbTest, AnOldFileIsConvertedAndItsKeysStillCatchTheirCopies) {
  const PackedMessage tossedBefore = Echo("Tossed by the old version");
  const PackedMessage sameHour = Echo("Another message of that hour");
  WriteDupes(LegacyDupesFile({0x11112222u, LegacyDupeKeyOf(tossedBefore), 0x33334444u}));
  DupeTable dupes(host, 10000);
  ASSERT_EQ(dupes.LoadDupes(dir), status::kOk);
  EXPECT_EQ(dupes.count(), 3u);
  EXPECT_EQ(dupes.legacyCount(), 3u);
  EXPECT_TRUE(dupes.changed());  // to be written in the present layout
  const MessageText text = Text("Hi\r");
  EXPECT_TRUE(dupes.IsDupe(tossedBefore, text));
  EXPECT_FALSE(dupes.IsDupe(sameHour, text));
  dupes.AddDupeKey(DupeKeyOf(sameHour, text));
  ASSERT_EQ(dupes.SaveDupes(dir), status::kOk);
  EXPECT_EQ(DupesOnDisk(), DupesFile({0x11112222u, LegacyDupeKeyOf(tossedBefore), 0x33334444u,
                                      DupeKeyOf(sameHour, text)}));

  // Read back: the old keys are still old keys, and leave as any key does.
  DupeTable again(host, 161);
  ASSERT_EQ(again.LoadDupes(dir), status::kOk);
  EXPECT_FALSE(again.changed());
  EXPECT_TRUE(again.IsDupe(tossedBefore, text));
  EXPECT_TRUE(again.IsDupe(sameHour, text));
  for (std::uint32_t k = 0; k < 240; ++k) again.AddDupeKey(DupeKeyOf(Echo("n" + std::to_string(k)), text));
  EXPECT_EQ(again.legacyCount(), 0u);
  EXPECT_FALSE(again.IsDupe(tossedBefore, text));
}

// ---- PATH ----

TEST(PathHasOwn, Addresses) {
  const struct {
    const char* path;
    std::uint16_t net, node;
    bool found;
  } cases[] = {
      {"100/1 2 200/5", 100, 2, true},  // the net carries over to "2"
      {"100/1 2 200/5", 100, 5, false},
      {"100/1 2 200/5", 200, 5, true},
      {"100/1 2 200/5", 100, 1, true},
      {"100/1 2 200/5", 200, 2, false},
      {"100/1   2", 100, 2, true},      // any number of blanks
      {"100/1.5", 100, 1, false},       // a point is not us
      {"100/1.5 3", 100, 3, true},      // the next address has point 0 again
      {"2:100/1", 100, 1, true},        // a zone is read and not compared
      {"1:100/1 2:200/2 3", 200, 3, true},
      {"100/1 X 100/2", 100, 2, false},  // the walk stops at a non-digit
      {" 100/1", 100, 1, false},         // and at a leading blank
      {"", 100, 1, false},
      {"100/10", 100, 1, false},
      {"1001/1", 100, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " for " + std::to_string(c.net) + "/" +
                 std::to_string(c.node));
    EXPECT_EQ(PathHasOwn(c.path, c.net, c.node), c.found);
  }
}

// ---- the ring of blocks ----

TEST_F(DupeDbTest, TheKeyThatReachesTheCapacityReleasesTheOldestBlock) {
  DupeTable dupes(host, 10000);
  for (std::uint32_t k = 1; k <= 9999; ++k) dupes.AddDupeKey(k);
  EXPECT_EQ(dupes.count(), 9999u);
  EXPECT_TRUE(dupes.IsDupeKey(1));
  EXPECT_EQ(dupes.blockCounts().size(), 125u);

  // dupeCount goes to 10000 and the oldest 80 keys go with their block.
  dupes.AddDupeKey(10000);
  EXPECT_EQ(dupes.count(), 9920u);
  for (std::uint32_t k : {1u, 40u, 80u}) EXPECT_FALSE(dupes.IsDupeKey(k)) << k;
  for (std::uint32_t k : {81u, 9999u, 10000u}) EXPECT_TRUE(dupes.IsDupeKey(k)) << k;
  EXPECT_EQ(dupes.keys(), Range(81, 10000));

  // Then it counts up again, to the next release.
  for (std::uint32_t k = 10001; k <= 10079; ++k) dupes.AddDupeKey(k);
  EXPECT_EQ(dupes.count(), 9999u);
  EXPECT_TRUE(dupes.IsDupeKey(81));
  dupes.AddDupeKey(10080);
  EXPECT_EQ(dupes.count(), 9920u);
  EXPECT_FALSE(dupes.IsDupeKey(160));
  EXPECT_TRUE(dupes.IsDupeKey(161));
}

TEST_F(DupeDbTest, AFullLoadedTableDropsEightyAtTheNextKey) {
  WriteDupes(DupesFile(Range(1, 10000)));
  DupeTable dupes(host, 10000);
  ASSERT_EQ(dupes.LoadDupes(dir), status::kOk);
  EXPECT_EQ(dupes.count(), 10000u);
  EXPECT_TRUE(dupes.IsDupeKey(1));

  dupes.AddDupeKey(10001);
  EXPECT_EQ(dupes.count(), 9921u);
  EXPECT_FALSE(dupes.IsDupeKey(80));
  EXPECT_EQ(dupes.keys(), Range(81, 10001));
}

TEST_F(DupeDbTest, ALongFileLoadsAsItsNewestKeys) {
  WriteDupes(DupesFile(Range(1, 25000)));
  DupeTable dupes(host, 10000);
  ASSERT_EQ(dupes.LoadDupes(dir), status::kOk);
  // 312 full blocks and one of 40: the release before each block keeps the
  // count at 10000 until the last block, which brings it to 9960.
  EXPECT_EQ(dupes.count(), 9960u);
  EXPECT_GE(dupes.count(), 9920u);
  EXPECT_LE(dupes.count(), 10000u);
  EXPECT_EQ(dupes.keys(), Range(15041, 25000));
  EXPECT_EQ(dupes.blockCounts().back(), 40);
  EXPECT_FALSE(dupes.IsDupeKey(15040));
  EXPECT_TRUE(dupes.IsDupeKey(15041));
  EXPECT_FALSE(dupes.changed());
}

TEST_F(DupeDbTest, AKeyStoredTwiceStaysKnownUntilItsLastCopyGoes) {
  DupeTable dupes(host, 200);
  const std::uint32_t twice = 0xCAFEF00D;
  dupes.AddDupeKey(twice);                                 // block 1
  for (std::uint32_t k = 1; k < 160; ++k) dupes.AddDupeKey(k);
  dupes.AddDupeKey(twice);                                 // block 3
  EXPECT_EQ(dupes.blockCounts(), (std::vector<std::uint16_t>{80, 80, 1}));
  for (std::uint32_t k = 160; k < 199; ++k) dupes.AddDupeKey(k);  // count reaches 200
  EXPECT_EQ(dupes.blockCounts(), (std::vector<std::uint16_t>{80, 40}));
  EXPECT_EQ(dupes.count(), 120u);
  EXPECT_TRUE(dupes.IsDupeKey(twice));
  for (std::uint32_t k = 199; k < 199 + 80; ++k) dupes.AddDupeKey(k);  // releases block 2
  EXPECT_TRUE(dupes.IsDupeKey(twice));
  for (std::uint32_t k = 279; k < 279 + 80; ++k) dupes.AddDupeKey(k);  // and block 3
  EXPECT_FALSE(dupes.IsDupeKey(twice));
  EXPECT_FALSE(dupes.findLinear(twice));
}

TEST_F(DupeDbTest, AddDupeKeyDoesNotLookAndAddDupeIfNewDoes) {
  DupeTable dupes(host, 10000);
  const PackedMessage m = Echo("Velmor news");
  const MessageText text = Text("Hello\r");
  EXPECT_FALSE(dupes.IsDupe(m, text));
  EXPECT_FALSE(dupes.AddDupeIfNew(m, text));  // not there before: stored
  EXPECT_TRUE(dupes.AddDupeIfNew(m, text));   // there: nothing stored
  EXPECT_EQ(dupes.count(), 1u);
  EXPECT_TRUE(dupes.IsDupe(m, text));
  dupes.AddDupeKey(DupeKeyOf(m, text));
  EXPECT_EQ(dupes.count(), 2u);
  EXPECT_EQ(dupes.keys(), (std::vector<DupeKey>{DupeKeyOf(m, text), DupeKeyOf(m, text)}));

  // A key already there changes nothing, not even the changed flag.
  WriteDupes(DupesFile({DupeKeyOf(m, text)}));
  ASSERT_EQ(dupes.LoadDupes(dir), status::kOk);
  EXPECT_TRUE(dupes.AddDupeIfNew(m, text));
  EXPECT_EQ(dupes.count(), 1u);
  EXPECT_FALSE(dupes.changed());
}

TEST_F(DupeDbTest, ShortMemoryDropsTheKeySilently) {
  const struct {
    std::uint32_t memory;
    bool stored;
  } cases[] = {{0, false}, {326, false}, {327, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.memory);
    host.memoryFree = c.memory;
    DupeTable dupes(host, 10000);
    dupes.AddDupeKey(7);
    EXPECT_EQ(dupes.IsDupeKey(7), c.stored);
    EXPECT_EQ(dupes.count(), c.stored ? 1u : 0u);
    EXPECT_EQ(dupes.changed(), c.stored);
  }
}

TEST_F(DupeDbTest, SmallCapacityNeverReleasesTheOnlyBlock) {
  DupeTable dupes(host, 50);
  for (std::uint32_t k = 1; k <= 80; ++k) dupes.AddDupeKey(k);
  EXPECT_EQ(dupes.count(), 80u);
  dupes.AddDupeKey(81);  // one block only: kept, a second one begins
  EXPECT_EQ(dupes.blockCounts(), (std::vector<std::uint16_t>{80, 1}));
  dupes.AddDupeKey(82);  // now the older block goes
  EXPECT_EQ(dupes.blockCounts(), (std::vector<std::uint16_t>{2}));
  EXPECT_EQ(dupes.count(), 2u);
  EXPECT_EQ(dupes.keys(), (std::vector<DupeKey>{81, 82}));
}

// ---- DUPES.VMR ----

TEST_F(DupeDbTest, LoadOutcomes) {
  const std::string good = DupesFile({11, 22, 33});
  const struct {
    const char* what;
    bool present;
    std::string bytes;
    std::uint32_t memory;
    ErrorCode status;
    std::vector<DupeKey> keys;
    bool changed;
    bool failed;  // the file is kept: the table refuses to be saved over it
  } cases[] = {
      {"missing file", false, "", 600000, 101, {}, false, false},
      {"empty file", true, "", 600000, 109, {}, false, true},
      {"header cut short", true, kDupeHeader.substr(0, 13), 600000, 109, {}, false, true},
      {"another version's header", true, DupesFile({11}, std::string("Velmor dupe11\x1A", 14)), 600000, 0, {}, true, false},
      {"header in lower case", true, DupesFile({11}, std::string("velmor dupe10\x1A", 14)), 600000, 0, {}, true, false},
      {"header only", true, kDupeHeader, 600000, 0, {}, false, false},
      {"three keys", true, good, 600000, 0, {11, 22, 33}, false, false},
      {"stray bytes after the last key", true, good + "\x01\x02\x03", 600000, 109, {11, 22, 33}, false, true},
      {"memory at the threshold", true, good, 652, 7, {}, false, true},
      {"memory above the threshold", true, good, 653, 0, {11, 22, 33}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir s;
    const std::string d = s.makeDir("b");
    if (c.present) WriteWholeFile(d + "DUPES.VMR", c.bytes);
    host.memoryFree = 600000;
    DupeTable dupes(host, 10000);
    dupes.AddDupeKey(99);  // whatever was there before goes
    dupes.markUnchanged();
    host.memoryFree = c.memory;
    EXPECT_EQ(dupes.LoadDupes(d), c.status);
    EXPECT_EQ(dupes.keys(), c.keys);
    EXPECT_EQ(dupes.count(), c.keys.size());
    EXPECT_FALSE(dupes.IsDupeKey(99));
    EXPECT_EQ(dupes.changed(), c.changed);
    EXPECT_EQ(dupes.loadFailed(), c.failed);

    // What the run learns is written only where no file would be lost.
    host.memoryFree = 600000;
    dupes.AddDupeKey(77);
    EXPECT_EQ(dupes.SaveDupes(d), c.failed ? 107 : 0);
    if (c.failed) {
      EXPECT_EQ(ReadWholeFile(d + "DUPES.VMR"), c.bytes);
      EXPECT_TRUE(dupes.changed());
    }
  }
}

TEST_F(DupeDbTest, AFileThatCannotBeOpenedIsKept) {
  WriteDupes(DupesFile({1, 2, 3}));
  ASSERT_EQ(::chmod((dir + "DUPES.VMR").c_str(), 0), 0);
  if (::access((dir + "DUPES.VMR").c_str(), R_OK) == 0) {
    GTEST_SKIP() << "the permission is not enforced for this user (root)";
  }
  DupeLinkDatabase db(host, 10000);
  const DupeLinkDatabase::Statuses loaded = db.Load(dir);
  EXPECT_EQ(loaded.dupes, 101);
  EXPECT_TRUE(db.dupes.loadFailed());
  EXPECT_FALSE(db.links.loadFailed());  // LINKS.VMR is simply missing
  EXPECT_EQ(db.LoadProblems(loaded),
            std::vector<std::string>{"DUPES.VMR not loaded: Can't open; the file is kept as it "
                                     "is and not written by this run"});
  db.dupes.AddDupeKey(4);
  std::ostringstream screen;
  const DupeLinkDatabase::Statuses saved = db.SaveChanged(dir, screen);
  EXPECT_EQ(saved.dupes, 107);
  EXPECT_EQ(screen.str(), "");
  EXPECT_TRUE(DupeLinkDatabase::SaveProblems(saved).empty());  // said at the load
  ASSERT_EQ(::chmod((dir + "DUPES.VMR").c_str(), 0644), 0);
  EXPECT_EQ(DupesOnDisk(), DupesFile({1, 2, 3}));
}

TEST_F(DupeDbTest, TheDirectoryMayLackItsSeparatorAndTheNameItsCase) {
  WriteWholeFile(dir + "dupes.vmr", DupesFile({5}));
  DupeTable dupes(host, 10000);
  std::string bare = dir;
  bare.pop_back();
  ASSERT_EQ(dupes.LoadDupes(bare), status::kOk);
  EXPECT_TRUE(dupes.IsDupeKey(5));
}

TEST_F(DupeDbTest, SaveWritesTheBlocksOldestFirst) {
  DupeTable dupes(host, 200);
  for (std::uint32_t k = 1; k <= 250; ++k) dupes.AddDupeKey(0x10000u * k + k);
  // The 200th key released 1..80; 81..250 remain in blocks of 80, 80, 10.
  EXPECT_EQ(dupes.blockCounts(), (std::vector<std::uint16_t>{80, 80, 10}));
  std::vector<DupeKey> expected;
  for (std::uint32_t k = 81; k <= 250; ++k) expected.push_back(0x10000u * k + k);

  const std::uint64_t writesBefore = host.writesSeen();
  ASSERT_TRUE(dupes.changed());
  EXPECT_EQ(dupes.SaveDupes(dir), status::kOk);
  EXPECT_EQ(DupesOnDisk(), DupesFile(expected));
  EXPECT_EQ(host.writesSeen() - writesBefore, 4u);  // the header and one per block
  EXPECT_FALSE(dupes.changed());

  DupeTable again(host, 200);
  ASSERT_EQ(again.LoadDupes(dir), status::kOk);
  EXPECT_EQ(again.keys(), expected);
}

// The file names in the base directory but the tables' own: what a save
// may leave behind.
std::vector<std::string> OtherFiles(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name != "DUPES.VMR" && name != "LINKS.VMR") names.push_back(name);
  }
  return names;
}

TEST_F(DupeDbTest, AFailedSaveLeavesTheOldFileByteForByte) {
  const std::string old = DupesFile(Range(500, 700));
  const std::vector<DupeKey> keys = Range(1, 100);  // blocks of 80 and 20
  const struct {
    const char* what;
    std::uint64_t failingWrite;  // 0: none
    DosError commitError;
    DosError replaceError;
  } cases[] = {
      {"the header fails", 1, 0, 0},
      {"the first block fails", 2, 0, 0},
      {"the second block fails", 3, 0, 0},
      {"the commit fails", 0, dos::kWriteFault, 0},
      {"the replacement fails", 0, 0, dos::kAccessDenied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteDupes(old);
    DupeTable dupes(host, 10000);
    for (DupeKey k : keys) dupes.AddDupeKey(k);
    host.failWriteNumber(c.failingWrite);
    host.commitError = c.commitError;
    host.replaceError = c.replaceError;
    EXPECT_EQ(dupes.SaveDupes(dir), 104);
    host.failWriteNumber(0);
    host.commitError = 0;
    host.replaceError = 0;
    EXPECT_EQ(DupesOnDisk(), old);
    EXPECT_EQ(OtherFiles(dir), std::vector<std::string>{});
    // Still to be saved: the next save (the fault handler's) writes it.
    EXPECT_TRUE(dupes.changed());
    EXPECT_EQ(dupes.SaveDupes(dir), 0);
    EXPECT_EQ(DupesOnDisk(), DupesFile(keys));
    EXPECT_FALSE(dupes.changed());
  }

  DupeTable dupes(host, 10000);
  dupes.AddDupeKey(1);
  EXPECT_EQ(dupes.SaveDupes(scratch.path("no-such-dir")), 102);
  EXPECT_TRUE(dupes.changed());  // nothing was written: still to be saved
}

TEST_F(DupeDbTest, AFullDiskLeavesTheOldFile) {
  // A real limit instead of the fake host: the file size limit of the
  // process, as a full disk would cut a write short.
  const std::string old = DupesFile(Range(1, 40));
  WriteDupes(old);
  DupeTable dupes(host, 10000);
  for (std::uint32_t k = 1; k <= 2000; ++k) dupes.AddDupeKey(k);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 4096;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::_exit(dupes.SaveDupes(dir) == 104 ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "the save did not report its write fault";
  EXPECT_EQ(DupesOnDisk(), old);
  EXPECT_EQ(OtherFiles(dir), std::vector<std::string>{});
}

TEST_F(DupeDbTest, AKilledSaveLeavesAWholeFile) {
  // A child saves two tables in turn as fast as it can and is killed at a
  // moment of chance; whatever it was doing, DUPES.VMR must be one of the
  // tables as a save wrote it whole: the 3000 keys of one table, then the
  // keys that table gained save by save.
  constexpr std::uint32_t kBase = 3000;
  const auto wholeSave = [&](const std::string& bytes) {
    if (bytes.size() < kDupeHeader.size() + 8 * kBase || bytes.compare(0, 14, kDupeHeader) != 0 ||
        (bytes.size() - 14) % 8 != 0) {
      return false;
    }
    const std::size_t n = (bytes.size() - 14) / 8;
    std::vector<DupeKey> keys(n);
    for (std::size_t i = 0; i < n; ++i) {
      keys[i] = 0;
      for (int b = 7; b >= 0; --b) {
        keys[i] = keys[i] << 8 | static_cast<std::uint8_t>(bytes[14 + 8 * i + b]);
      }
    }
    const DupeKey table = keys[0] & 0xFF000000u;
    if (table != 0xA0000000u && table != 0xB0000000u) return false;
    for (std::size_t i = 0; i < n; ++i) {
      if (keys[i] != table + static_cast<std::uint32_t>(i)) return false;
    }
    return true;
  };
  std::mt19937 random(4711);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      DupeTable a(host, 60000);
      DupeTable b(host, 60000);
      for (std::uint32_t k = 0; k < kBase; ++k) {
        a.AddDupeKey(0xA0000000u + k);
        b.AddDupeKey(0xB0000000u + k);
      }
      for (std::uint32_t k = kBase;; ++k) {
        if (a.SaveDupes(dir) != 0 || b.SaveDupes(dir) != 0) ::_exit(1);
        a.AddDupeKey(0xA0000000u + k);
        b.AddDupeKey(0xB0000000u + k);
      }
    }
    // Killed only once it has saved at least once in this round, so that
    // the kill falls among the saves, not before them.
    std::remove((dir + "DUPES.VMR").c_str());
    for (int waited = 0; waited < 1000 && !scratch.exists("base/DUPES.VMR"); ++waited) {
      ::usleep(5000);
    }
    ASSERT_TRUE(scratch.exists("base/DUPES.VMR")) << "the child never saved";
    ::usleep(std::uniform_int_distribution<unsigned>(0, 20000)(random));
    ::kill(child, SIGKILL);
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFSIGNALED(st)) << "the child stopped saving by itself";
    EXPECT_TRUE(wholeSave(DupesOnDisk())) << DupesOnDisk().size() << " bytes";
    // The next run loads what is there without complaint.
    DupeTable next(host, 60000);
    EXPECT_EQ(next.LoadDupes(dir), status::kOk);
  }
  // A new file left by a killed save is taken over by the next save.
  DupeTable last(host, 10000);
  last.AddDupeKey(1);
  ASSERT_EQ(last.SaveDupes(dir), status::kOk);
  EXPECT_EQ(DupesOnDisk(), DupesFile({1}));
  EXPECT_EQ(OtherFiles(dir), std::vector<std::string>{});
}

// ---- the run's databases ----

TEST_F(DupeDbTest, ARunSavesOnlyWhatChanged) {
  WriteDupes(DupesFile({1, 2}));
  WriteWholeFile(dir + "LINKS.VMR", kLinkHeader);
  DupeLinkDatabase db(host, 10000);
  const DupeLinkDatabase::Statuses loaded = db.Load(dir);
  EXPECT_EQ(loaded.dupes, 0);
  EXPECT_EQ(loaded.links, 0);
  EXPECT_FALSE(db.changed());

  std::ostringstream screen;
  db.SaveChanged(dir, screen);
  EXPECT_EQ(screen.str(), "");

  db.dupes.AddDupeKey(3);
  db.SaveChanged(dir, screen);
  EXPECT_EQ(screen.str(), "Save dupe infos ... \n");
  EXPECT_EQ(DupesOnDisk(), DupesFile({1, 2, 3}));
  EXPECT_EQ(ReadWholeFile(dir + "LINKS.VMR"), kLinkHeader);

  // The fault handler's save after the end-of-run save finds nothing to do.
  screen.str("");
  db.SaveChanged(dir, screen);
  EXPECT_EQ(screen.str(), "");

  ASSERT_NE(db.links.FindOrCreateLinkKey(0x1234), nullptr);
  db.dupes.AddDupeKey(4);
  db.SaveChanged(dir, screen);
  EXPECT_EQ(screen.str(), "Save dupe infos ... \nSave link info ... \n\n");
  EXPECT_EQ(ReadWholeFile(dir + "LINKS.VMR"), kLinkHeader + std::string("\x34\x12\0\0\0\0", 6));
}

TEST_F(DupeDbTest, ANewSystemStartsWithoutFiles) {
  DupeLinkDatabase db(host, 10000);
  const DupeLinkDatabase::Statuses loaded = db.Load(dir);
  EXPECT_EQ(loaded.dupes, 101);
  EXPECT_EQ(loaded.links, 91);
  EXPECT_EQ(db.dupes.count(), 0u);
  EXPECT_EQ(db.links.size(), 0u);
  EXPECT_FALSE(db.changed());
}

TEST_F(DupeDbTest, ANewBaseDeletesBothFiles) {
  WriteDupes(DupesFile({1}));
  WriteWholeFile(dir + "LINKS.VMR", kLinkHeader);
  WriteWholeFile(dir + "EXPMARK.VMR", "x");
  DeleteDupeLinkFiles(host, dir);
  EXPECT_FALSE(scratch.exists("base/DUPES.VMR"));
  EXPECT_FALSE(scratch.exists("base/LINKS.VMR"));
  EXPECT_TRUE(scratch.exists("base/EXPMARK.VMR"));
  DeleteDupeLinkFiles(host, dir);  // nothing to delete: no complaint
}

// ---- the hash index against the plain chain ----

// The chain as the original kept it, searched key by key.
class ReferenceDupes {
 public:
  explicit ReferenceDupes(std::size_t capacity) : capacity_(capacity) {}

  void add(std::uint32_t key) {
    ++count_;
    if (count_ >= capacity_ && blocks_.size() > 1) release();
    if (blocks_.empty() || blocks_.back().size() == 80) blocks_.emplace_back();
    blocks_.back().push_back(key);
  }
  // The file is read 640 bytes at a time; stray bytes at its end make a
  // last read that holds no whole key, and still a block.
  void load(const std::vector<DupeKey>& fileKeys, std::size_t strayBytes = 0) {
    blocks_.clear();
    count_ = 0;
    const std::size_t bytes = fileKeys.size() * 8 + strayBytes;
    for (std::size_t at = 0; at < bytes; at += 640) {
      if (count_ >= capacity_ && blocks_.size() > 1) release();
      const std::size_t first = at / 8;
      const std::size_t end = std::min(fileKeys.size(), first + 80);
      blocks_.emplace_back(fileKeys.begin() + static_cast<std::ptrdiff_t>(first),
                           fileKeys.begin() + static_cast<std::ptrdiff_t>(end));
      count_ += end - first;
    }
  }
  bool contains(std::uint32_t key) const {
    for (const auto& block : blocks_) {
      if (std::find(block.begin(), block.end(), key) != block.end()) return true;
    }
    return false;
  }
  std::vector<DupeKey> keys() const {
    std::vector<DupeKey> all;
    for (const auto& block : blocks_) all.insert(all.end(), block.begin(), block.end());
    return all;
  }
  std::vector<std::uint16_t> blockCounts() const {
    std::vector<std::uint16_t> counts;
    for (const auto& block : blocks_) counts.push_back(static_cast<std::uint16_t>(block.size()));
    return counts;
  }
  std::size_t count() const { return count_; }

 private:
  void release() {
    // The original lowers the count by 80 whatever the block holds; the
    // block released must therefore be full.
    EXPECT_EQ(blocks_.front().size(), 80u);
    blocks_.pop_front();
    count_ -= 80;
  }

  std::size_t capacity_;
  std::deque<std::vector<DupeKey>> blocks_;
  std::size_t count_ = 0;
};

TEST_F(DupeDbTest, HashIndexAgreesWithThePlainChain) {
  constexpr std::uint32_t kKeySpace = 700;  // small, so keys come back
  for (const std::uint16_t capacity : {std::uint16_t{81}, std::uint16_t{250}, std::uint16_t{400}}) {
    for (unsigned seed : {1u, 2u}) {
      SCOPED_TRACE("capacity " + std::to_string(capacity) + " seed " + std::to_string(seed));
      std::mt19937 random(seed * 7919u + capacity);
      auto pick = [&](std::uint32_t n) {
        return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
      };
      DupeTable dupes(host, capacity);
      ReferenceDupes model(capacity);

      for (int op = 0; op < 2000; ++op) {
        const std::uint32_t what = pick(100);
        const std::uint32_t key = pick(kKeySpace) * 0x9E3779B1u;
        if (what < 50) {
          dupes.AddDupeKey(key);
          model.add(key);
        } else if (what < 75) {
          const bool there = model.contains(key);
          ASSERT_EQ(dupes.AddDupeKeyIfNew(key), there) << "op " << op;
          if (!there) model.add(key);
        } else if (what < 95) {
          ASSERT_EQ(dupes.IsDupeKey(key), model.contains(key)) << "op " << op;
        } else if (what < 98) {
          if (dupes.loadFailed()) {
            // The last file read was cut: it is never written over.
            ASSERT_EQ(dupes.SaveDupes(dir), 107);
          } else {
            // A file written by the previous run, read back.
            ASSERT_EQ(dupes.SaveDupes(dir), status::kOk);
            ASSERT_EQ(dupes.LoadDupes(dir), status::kOk);
            model.load(model.keys());
          }
        } else {
          // A file of any length, perhaps with stray bytes at its end.
          std::vector<DupeKey> fileKeys(pick(3 * capacity));
          for (auto& k : fileKeys) k = pick(kKeySpace) * 0x9E3779B1u;
          const std::size_t stray = pick(4);
          WriteDupes(DupesFile(fileKeys) + std::string(stray, '\x7F'));
          ASSERT_EQ(dupes.LoadDupes(dir), stray == 0 ? 0 : 109);
          model.load(fileKeys, stray);
        }
        ASSERT_EQ(dupes.count(), model.count()) << "op " << op;
        if (op % 50 == 0) {
          ASSERT_EQ(dupes.keys(), model.keys()) << "op " << op;
          ASSERT_EQ(dupes.blockCounts(), model.blockCounts()) << "op " << op;
          for (std::uint32_t k = 0; k < kKeySpace; ++k) {
            const std::uint32_t probe = k * 0x9E3779B1u;
            const bool expected = model.contains(probe);
            ASSERT_EQ(dupes.IsDupeKey(probe), expected) << "op " << op << " key " << probe;
            ASSERT_EQ(dupes.findLinear(probe), expected) << "op " << op << " key " << probe;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vmr
