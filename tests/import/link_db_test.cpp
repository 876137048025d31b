// The link table: the key of a thread, the first record of a key, records
// made when memory allows, LINKS.VMR read and written byte by byte, reply
// chains through the Hudson base and a *.MSG directory across two runs,
// and a seeded comparison of the key index with the plain record search.
//
// Expected keys are computed here with a CRC written out bit by bit, and
// files are laid down from the LINKS.VMR layout, never through the code
// under test.
#include <cstdint>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/status.h"
#include "host/fake_host.h"
#include "import/dupe_db.h"
#include "import/link_db.h"
#include "msgbase/hudson_base.h"
#include "msgbase/msg_dir.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using namespace vmr::testing;

// Thirteen characters of text and the end mark 0x1A make 14 bytes; records start right behind
// them. The length is passed explicitly, which also allows the other 14-byte headers in these
// tests to be built the same way.
const std::string kLinkHeader("Velmor link10\x1A", 14);

// CRC-16 with polynomial 0x1021, start value 0 and the high bit first, so "123456789" gives 0x31C3
// and an empty text gives 0.
std::uint16_t Xmodem(const std::string& bytes) {
  unsigned crc = 0;
  for (char c : bytes) {
    // The cast to an unsigned byte keeps characters from 0x80 up from being sign-extended into the
    // upper bits of the CRC.
    crc ^= static_cast<unsigned>(static_cast<std::uint8_t>(c)) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000u) ? (crc << 1) ^ 0x1021u : crc << 1;
    // The shifts run in a wider unsigned, so bits pushed past bit 15 pile up above it; they do not
    // disturb the 0x8000 test and are cut off here after each byte.
    crc &= 0xFFFFu;
  }
  return static_cast<std::uint16_t>(crc);
}

// Low byte first: 0x0102 becomes the bytes 02 01.
std::string Le16(std::uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// Lays records down in the given order, six bytes each and without a count, so two records make a
// file of 14 + 12 = 26 bytes. Passing another header gives a file that is not a link table but has
// the same body.
std::string LinksFile(const std::vector<LinkRecord>& records,
                      const std::string& header = kLinkHeader) {
  std::string bytes = header;
  for (const LinkRecord& r : records) bytes += Le16(r.key) + Le16(r.headerPos) + Le16(r.msgNum);
  return bytes;
}

// Inverse of Le16. Reading through at() makes a header that is too short throw, which fails the
// test instead of reading past the end.
std::uint16_t WordAt(const std::string& bytes, std::size_t off) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes.at(off)) |
                                    static_cast<std::uint8_t>(bytes.at(off + 1)) << 8);
}

// Of the fields set here, area and subject decide the thread key; the names and the date are fixed
// filler.
PackedMessage Echo(const std::string& subject, const std::string& area = "VELMOR.TEST") {
  PackedMessage m;
  m.fromName = "Jan Smit";
  m.toName = "All";
  m.subject = subject;
  m.areaTag = area;
  m.dateTime = {92, 3, 5, 7, 8, 9};
  return m;
}

class LinkDbTest : public ::testing::Test {
 protected:
  // File names are appended to dir directly, so makeDir has to hand back a path that ends in a
  // separator.
  void SetUp() override { dir = scratch.makeDir("base"); }
  void WriteLinks(const std::string& bytes) { WriteWholeFile(dir + "LINKS.VMR", bytes); }
  std::string LinksOnDisk() { return ReadWholeFile(dir + "LINKS.VMR"); }

  ScratchDir scratch;
  std::string dir;
  FakeHost host;
};

// ---- keys and records ----

TEST(LinkKey, AreaTagAndNormalisedSubject) {
  const struct {
    const char* area;
    const char* subject;
    const char* text;  // what the CRC covers
  } cases[] = {
      {"VELMOR.TEST", "Velmor news", "VELMOR.TESTVELMOR NEWS"},
      {"velmor.test", "Re: re:  velmor news", "VELMOR.TESTVELMOR NEWS"},
      {"", "Re: Netmail", "NETMAIL"},  // netmail outside a netmail area
      {"NETMAIL.AREA", "Hello", "NETMAIL.AREAHELLO"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.area) + "|" + c.subject);
    const PackedMessage m = Echo(c.subject, c.area);
    // The text is compared before its CRC, so a failure shows whether the normalising or the key
    // computation went wrong.
    EXPECT_EQ(ThreadText(m), c.text);
    EXPECT_EQ(LinkKeyOf(m), Xmodem(c.text));
  }
  // Names and date are no part of a thread.
  PackedMessage other = Echo("Velmor news");
  other.fromName = "Someone Else";
  other.dateTime = {99, 12, 31, 23, 59, 59};
  // Differs in case, in the reply prefix, in the sender and in the date, and still has to give the
  // same key.
  EXPECT_EQ(LinkKeyOf(other), LinkKeyOf(Echo("RE: VELMOR NEWS")));
}

TEST_F(LinkDbTest, FindOrCreateMakesAnEmptyRecordOnce) {
  LinkTable links(host);
  const PackedMessage m = Echo("Velmor news");
  LinkRecord* made = links.FindOrCreateLink(m);
  ASSERT_NE(made, nullptr);
  // Position and number 0 together mark a record that has no message yet.
  EXPECT_EQ(*made, (LinkRecord{LinkKeyOf(m), 0, 0}));
  EXPECT_TRUE(links.changed());

  links.markUnchanged();
  // Records made later do not move the first one.
  std::size_t madeLater = 0;
  for (std::uint16_t k = 1; k <= 1000; ++k) {
    // The thread's own key may lie within 1 to 1000. It would be found rather than made, so it is
    // skipped and the final size is counted from madeLater instead of a fixed 1000.
    if (k == made->key) continue;
    ASSERT_NE(links.FindOrCreateLinkKey(k), nullptr);
    ++madeLater;
  }
  // Compares addresses, not contents: callers hold a record pointer while the table grows, so
  // storage that relocates its records on growth would break them.
  EXPECT_EQ(links.FindOrCreateLink(Echo("re: VELMOR NEWS")), made);
  EXPECT_EQ(links.records().front().key, LinkKeyOf(m));
  EXPECT_EQ(links.size(), 1 + madeLater);
}

TEST_F(LinkDbTest, TheFirstRecordOfAKeyAnswers) {
  // Key 7 stands in the file twice. Loading keeps both records, and a lookup has to give {7, 1,
  // 10}, not the later {7, 3, 30}.
  WriteLinks(LinksFile({{7, 1, 10}, {9, 2, 20}, {7, 3, 30}}));
  LinkTable links(host);
  ASSERT_EQ(links.LoadLinks(dir), status::kOk);
  const LinkRecord* found = links.FindOrCreateLinkKey(7);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, (LinkRecord{7, 1, 10}));
  EXPECT_EQ(found, &links.records()[0]);
  EXPECT_EQ(links.findLinear(7), found);
  EXPECT_EQ(links.size(), 3u);
  // Finding an existing record through the creating call must not mark the table as changed, or a
  // run that learned nothing would rewrite the file.
  EXPECT_FALSE(links.changed());
}

TEST_F(LinkDbTest, ShortMemoryMakesNoRecordButFindsOld) {
  const struct {
    std::uint32_t memory;
    // A new record needs more than 246 bytes free: 246 refuses, 247 is enough.
    bool made;
  } cases[] = {{0, false}, {246, false}, {247, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.memory);
    // The previous case left little memory, and key 1 has to be made before the limit under test
    // is set.
    host.memoryFree = 600000;
    LinkTable links(host);
    ASSERT_NE(links.FindOrCreateLinkKey(1), nullptr);
    links.markUnchanged();
    host.memoryFree = c.memory;
    // Looking up an existing key takes no memory, so it succeeds even with 0 bytes free.
    EXPECT_NE(links.FindOrCreateLinkKey(1), nullptr);
    // A refused record gives null and leaves size and changed flag alone; callers have to be ready
    // for the null.
    EXPECT_EQ(links.FindOrCreateLinkKey(2) != nullptr, c.made);
    EXPECT_EQ(links.size(), c.made ? 2u : 1u);
    EXPECT_EQ(links.changed(), c.made);
  }
}

// ---- LINKS.VMR ----

TEST_F(LinkDbTest, LoadOutcomes) {
  // The two bytes of each key differ, so a swapped byte order shows, and 0xFFFF covers the largest
  // position.
  const std::vector<LinkRecord> two = {{0xBEEF, 12, 300}, {0x0102, 0xFFFF, 1}};
  const struct {
    const char* what;
    bool present;
    std::string bytes;
    std::uint32_t memory;
    // A missing file (91) and a foreign header (0) both leave an empty table that may be saved. A
    // cut file (99) or too little memory (7) sets the failed flag. With a record cut short, the
    // whole records before it are still usable for the run, although saving is refused.
    ErrorCode status;
    std::vector<LinkRecord> records;
    // True just for a foreign header: the empty table then counts as changed, so the next save
    // replaces that file.
    bool changed;
    bool failed;  // the file is kept: the table refuses to be saved over it
  } cases[] = {
      {"missing file", false, "", 600000, 91, {}, false, false},
      {"empty file", true, "", 600000, 99, {}, false, true},
      {"header cut short", true, kLinkHeader.substr(0, 13), 600000, 99, {}, false, true},
      {"the dupe file's header", true, LinksFile(two, std::string("Velmor dupe10\x1A", 14)), 600000, 0, {}, true, false},
      {"header without its end mark", true, LinksFile(two, std::string("Velmor link10 ", 14)), 600000, 0, {}, true, false},
      {"header only", true, kLinkHeader, 600000, 0, {}, false, false},
      {"two records", true, LinksFile(two), 600000, 0, two, false, false},
      {"a record cut short", true, LinksFile(two) + "\x01\x02\x03\x04\x05", 600000, 99, two, false, true},
      {"memory at the threshold", true, LinksFile(two), 492, 7, {}, false, true},
      {"memory above the threshold", true, LinksFile(two), 493, 0, two, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A directory of its own for each case, so that "missing file" does not meet a file saved by
    // an earlier case.
    ScratchDir s;
    const std::string d = s.makeDir("b");
    if (c.present) WriteWholeFile(d + "LINKS.VMR", c.bytes);
    host.memoryFree = 600000;
    LinkTable links(host);
    links.FindOrCreateLinkKey(99);  // whatever was there before goes
    links.markUnchanged();
    // Lowered after key 99 was made, so the limit applies to the load alone.
    host.memoryFree = c.memory;
    EXPECT_EQ(links.LoadLinks(d), c.status);
    EXPECT_EQ(std::vector<LinkRecord>(links.records().begin(), links.records().end()), c.records);
    // The old contents have to go even when the load fails, or threads of one base would leak into
    // another.
    EXPECT_EQ(links.find(99), nullptr);
    EXPECT_EQ(links.changed(), c.changed);
    EXPECT_EQ(links.loadFailed(), c.failed);

    // What the run learns is written only where no thread would be lost.
    host.memoryFree = 600000;
    links.FindOrCreateLinkKey(77);
    // With loadFailed set the save returns 97 and touches nothing, because the table may hold
    // fewer threads than the file.
    EXPECT_EQ(links.SaveLinks(d), c.failed ? 97 : 0);
    if (c.failed) {
      EXPECT_EQ(ReadWholeFile(d + "LINKS.VMR"), c.bytes);
      // A refused save keeps the changed flag, so the unsaved state stays visible to the caller.
      EXPECT_TRUE(links.changed());
    }
  }
}

TEST_F(LinkDbTest, SaveWritesFortyRecordsAtATime) {
  LinkTable links(host);
  std::vector<LinkRecord> expected;
  for (std::uint16_t k = 0; k < 90; ++k) {
    // The largest key is 89 * 700 = 62300, which fits 16 bits, so the 90 keys are distinct and
    // each makes a new record.
    LinkRecord* r = links.FindOrCreateLinkKey(static_cast<std::uint16_t>(k * 700));
    ASSERT_NE(r, nullptr);
    links.Update(*r, static_cast<std::uint16_t>(k + 1), static_cast<std::uint16_t>(k + 1000));
    expected.push_back({static_cast<std::uint16_t>(k * 700), static_cast<std::uint16_t>(k + 1),
                        static_cast<std::uint16_t>(k + 1000)});
  }
  // The host counts writes from its start, so the save is measured as a difference.
  const std::uint64_t before = host.writesSeen();
  ASSERT_EQ(links.SaveLinks(dir), status::kOk);
  EXPECT_EQ(host.writesSeen() - before, 4u);  // header, 40, 40, 10
  // Records reach the disk in the order they were made, not sorted by key; the rule that the first
  // record of a key answers depends on that order.
  EXPECT_EQ(LinksOnDisk(), LinksFile(expected));
  EXPECT_FALSE(links.changed());
}

TEST_F(LinkDbTest, AFailedSaveLeavesTheOldFileByteForByte) {
  const std::string old = LinksFile({{1, 2, 3}, {4, 5, 6}});
  // Every write of the save in turn: the header, 40, 40 and 10 records.
  for (std::uint64_t failing = 1; failing <= 4; ++failing) {
    SCOPED_TRACE("write " + std::to_string(failing) + " fails");
    // Put back each round, because the retry at the end of the round before replaced the file.
    WriteLinks(old);
    LinkTable links(host);
    for (std::uint16_t k = 0; k < 90; ++k) links.FindOrCreateLinkKey(static_cast<std::uint16_t>(k));
    // One host serves all four rounds, so the number counts writes from this call and not from the
    // start of the test.
    host.failWriteNumber(failing);
    EXPECT_EQ(links.SaveLinks(dir), 94);
    // Zero switches the failure off; the same table must then save completely.
    host.failWriteNumber(0);
    EXPECT_EQ(LinksOnDisk(), old);
    // The new contents go to LINKS.$00 first and take the real name after the last write, so a
    // failed save must remove this file and leave LINKS.VMR alone.
    EXPECT_EQ(scratch.exists("base/LINKS.$00"), false);
    EXPECT_TRUE(links.changed());
    EXPECT_EQ(links.SaveLinks(dir), 0);
    // 14 + 90 * 6 = 554 bytes: the retry writes the full table, not the part left over from the
    // failed attempt.
    EXPECT_EQ(LinksOnDisk().size(), 14u + 90u * 6u);
  }
  LinkTable links(host);
  links.FindOrCreateLinkKey(2);
  // A file that cannot be created gives 92, apart from the 94 of a failed write, and again keeps
  // the changes pending.
  EXPECT_EQ(links.SaveLinks(scratch.path("no-such-dir")), 92);
  EXPECT_TRUE(links.changed());
}

TEST_F(LinkDbTest, AForeignFileIsReplacedAtTheEndOfTheRun) {
  WriteLinks(LinksFile({{1, 2, 3}, {4, 5, 6}}, std::string("LINKS OF A...\x1A", 14)));
  WriteWholeFile(dir + "DUPES.VMR",
                 std::string("Velmor dupe10\x1A", 14) + std::string("\x01\x00\x00\x00", 4));
  DupeLinkDatabase db(host, 10000);
  const DupeLinkDatabase::Statuses loaded = db.Load(dir);
  EXPECT_EQ(loaded.links, 0);
  EXPECT_EQ(db.links.size(), 0u);

  // No message touched either table.
  std::ostringstream screen;
  const DupeLinkDatabase::Statuses saved = db.SaveChanged(dir, screen);
  EXPECT_EQ(saved.links, 0);
  // The dupe file of the earlier layout is written anew in today's, its
  // key kept as a key of the earlier kind.
  EXPECT_EQ(screen.str(), "Save dupe infos ... \nSave link info ... \n\n");
  EXPECT_EQ(LinksOnDisk(), kLinkHeader);
  EXPECT_EQ(ReadWholeFile(dir + "DUPES.VMR"),
            std::string("Velmor dupe20\x1A", 14) + std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8));
}

// ---- reply chains ----

// One message stored: where it went and whether the store wrote the chain.
struct Stored {
  // For the Hudson base this is the record index in MSGHDR.BBS; in a *.MSG directory both fields
  // hold the file's number.
  std::uint16_t headerPos = 0;
  std::uint16_t msgNum = 0;
  bool chainWritten = false;
};

// The reply words as the store wrote them into the message's header.
struct ReplyWords {
  std::uint16_t replyTo = 0;
  std::uint16_t nextReply = 0;
  friend bool operator==(const ReplyWords&, const ReplyWords&) = default;
};

struct MessageStore {
  const char* name;
  // Takes the message by reference, as the store reads the reply fields that BeginReplyChain
  // filled in.
  std::function<Stored(PackedMessage&)> store;
  std::function<ReplyWords(const Stored&)> replyWords;
};

// A run stores its messages with the link setting on: BeginReplyChain, the
// store, EndReplyChain.
Stored StoreChained(LinkTable& links, MessageStore& store, PackedMessage m) {
  // The order matters: Begin copies the thread's last message into m, the store uses it to chain,
  // and End moves the record on to the new message. With End first, a message would be chained to
  // itself.
  LinkRecord* record = BeginReplyChain(links, m);
  const Stored stored = store.store(m);
  EndReplyChain(links, record, m, stored.headerPos, stored.msgNum, stored.chainWritten);
  // After EndReplyChain the reply fields name the message just stored, no longer the one it
  // answers.
  EXPECT_EQ(m.replyToPos, stored.headerPos);
  EXPECT_EQ(m.replyToNum, stored.msgNum);
  return stored;
}

TEST_F(LinkDbTest, ThreeMessagesOfAThreadFormAChainAcrossTwoRuns) {
  HudsonBase base(host);
  ASSERT_EQ(base.create(dir), status::kOk);
  ASSERT_EQ(base.open(dir, BaseMode::Normal), status::kOk);
  MsgDirStore msgDir(host, MsgDirSettings{});
  const std::string folder = scratch.makeDir("folder");

  constexpr std::size_t kHudsonHeader = 187;
  MessageStore stores[] = {
      {"Hudson base",
       [&](PackedMessage& m) {
         MessageText text = {'h', 'i', '\r'};
         m.textLength = 3;
         AppendResult r;
         EXPECT_EQ(base.appendMessage(1, m, text, r), status::kOk);
         // linkOk tells whether the earlier message could be given its nextReply; the append
         // itself counts as done either way.
         return Stored{r.headerPos, static_cast<std::uint16_t>(r.msgNum), r.linkOk};
       },
       [&](const Stored& s) {
         const std::string header =
             ReadWholeFile(dir + "MSGHDR.BBS").substr(s.headerPos * kHudsonHeader, kHudsonHeader);
         // Makes sure the header at this position is the expected message before its reply words
         // are trusted.
         EXPECT_EQ(WordAt(header, 0), s.msgNum);
         return ReplyWords{WordAt(header, 2), WordAt(header, 4)};
       }},
      {"*.MSG directory",
       [&](PackedMessage& m) {
         MessageText text = {'h', 'i', '\r'};
         m.textLength = 3;
         std::uint16_t counter = 0;
         bool linkOk = true;
         EXPECT_EQ(msgDir.storeInDirectory(folder, m, text, counter, linkOk), status::kOk);
         // The store leaves counter at the next free number, so the message just written has the
         // one before it.
         const auto number = static_cast<std::uint16_t>(counter - 1);
         return Stored{number, number, linkOk};
       },
       [&](const Stored& s) {
         const std::string header = ReadWholeFile(MsgFilePath(folder, s.msgNum));
         // The *.MSG header has its attribute word at 186 between the two, hence 184 and 188
         // instead of neighbouring words.
         return ReplyWords{WordAt(header, 184), WordAt(header, 188)};
       }},
  };

  for (MessageStore& store : stores) {
    SCOPED_TRACE(store.name);
    // Each store starts with no link file; records of the first store would otherwise point into
    // the second.
    ScratchDir runDir;
    const std::string linksDir = runDir.makeDir("links");

    Stored first, other, second, third;
    {
      // The table dies with this block, so the second run knows the thread from LINKS.VMR alone.
      LinkTable links(host);
      first = StoreChained(links, store, Echo("Velmor news"));
      other = StoreChained(links, store, Echo("Another thread"));
      second = StoreChained(links, store, Echo("Re: Velmor news"));
      ASSERT_EQ(links.SaveLinks(linksDir), status::kOk);
    }
    {
      LinkTable links(host);  // the next run
      ASSERT_EQ(links.LoadLinks(linksDir), status::kOk);
      // Upper case and a double blank check that the key still matches after the reload.
      third = StoreChained(links, store, Echo("RE:  velmor NEWS"));
      const LinkRecord* thread = links.find(LinkKeyOf(Echo("Velmor news")));
      ASSERT_NE(thread, nullptr);
      EXPECT_EQ(thread->headerPos, third.headerPos);
      EXPECT_EQ(thread->msgNum, third.msgNum);
      EXPECT_TRUE(links.changed());
    }
    // Read after the last store, since each reply also rewrites the header of its predecessor. In
    // the Hudson base the numbers are 2, 3, 4 and 5: message 2 has {0, 4}, message 4 has {2, 5}
    // and message 5 has {4, 0}.
    EXPECT_EQ(store.replyWords(first), (ReplyWords{0, second.msgNum}));
    EXPECT_EQ(store.replyWords(second), (ReplyWords{first.msgNum, third.msgNum}));
    EXPECT_EQ(store.replyWords(third), (ReplyWords{second.msgNum, 0}));
    // Stored between two messages of the other thread, it must stay unchained: the link follows
    // the key, not the order of arrival.
    EXPECT_EQ(store.replyWords(other), (ReplyWords{0, 0}));
  }
}

TEST_F(LinkDbTest, WhenTheRecordTakesTheNewMessage) {
  const struct {
    const char* what;
    // Position 0 is a real place in a base, so a record with position 0 and number 2 is a used
    // one. Position and number both have to match for the record to count as unchanged.
    LinkRecord before;
    Stored stored;
    LinkRecord after;
    bool changed;
  } cases[] = {
      {"a new thread", {0x55, 0, 0}, {4, 40, true}, {0x55, 4, 40}, true},
      {"a thread goes on", {0x55, 4, 40}, {5, 41, true}, {0x55, 5, 41}, true},
      {"the first message of an empty base", {0x55, 0, 0}, {0, 2, true}, {0x55, 0, 2}, true},
      {"another number at the same position", {0x55, 5, 41}, {5, 99, true}, {0x55, 5, 99}, true},
      {"the same message again", {0x55, 5, 41}, {5, 41, true}, {0x55, 5, 41}, false},
      // The earlier message is gone (the base was packed): the thread goes
      // on from the new one.
      {"the store could not write the chain", {0x55, 4, 40}, {6, 42, false}, {0x55, 6, 42}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Loading the record from a file instead of making it gives the case a clear changed flag to
    // start from.
    WriteLinks(LinksFile({c.before}));
    LinkTable links(host);
    ASSERT_EQ(links.LoadLinks(dir), status::kOk);
    LinkRecord* record = links.FindOrCreateLinkKey(0x55);
    PackedMessage m = Echo("x");
    // Stands in for BeginReplyChain, so that EndReplyChain is tested alone.
    m.replyToNum = c.before.msgNum;
    m.replyToPos = c.before.headerPos;
    EndReplyChain(links, record, m, c.stored.headerPos, c.stored.msgNum, c.stored.chainWritten);
    EXPECT_EQ(*record, c.after);
    EXPECT_EQ(links.changed(), c.changed);
    EXPECT_EQ(m.replyToPos, c.stored.headerPos);
    EXPECT_EQ(m.replyToNum, c.stored.msgNum);
  }
}

TEST_F(LinkDbTest, AThreadChainsAgainAfterTheBbsRenumberedTheBase) {
  HudsonBase base(host);
  ASSERT_EQ(base.create(dir), status::kOk);
  ASSERT_EQ(base.open(dir, BaseMode::Normal), status::kOk);
  auto append = [&](PackedMessage& m) {
    MessageText text = {'h', 'i', '\r'};
    m.textLength = 3;
    AppendResult r;
    EXPECT_EQ(base.appendMessage(1, m, text, r), status::kOk);
    return Stored{r.headerPos, static_cast<std::uint16_t>(r.msgNum), r.linkOk};
  };
  // StoreChained does not call replyWords, so it may stay empty here.
  MessageStore hudson{"Hudson base", append, nullptr};
  LinkTable links(host);
  StoreChained(links, hudson, Echo("Velmor news"));  // number 2 at position 0
  StoreChained(links, hudson, Echo("Another thread"));  // number 3 at position 1
  // The files are edited behind the base's back, so it has to be closed first and opened again
  // afterwards.
  ASSERT_EQ(base.close(), status::kOk);

  // The BBS renumbers the base from 1: the thread's message is number 1 now.
  std::string hdr = ReadWholeFile(dir + "MSGHDR.BBS");
  std::string idx = ReadWholeFile(dir + "MSGIDX.BBS");
  std::string info = ReadWholeFile(dir + "MSGINFO.BBS");
  for (std::size_t pos = 0; pos < 2; ++pos) {
    // Headers are 187 bytes and index entries 3 bytes, each beginning with the message number.
    // Numbers 2 and 3 become 1 and 2; changing the low byte is enough because the high byte is
    // already 0.
    hdr[pos * 187] = static_cast<char>(1 + pos);
    idx[pos * 3] = static_cast<char>(1 + pos);
  }
  info[2] = 2;  // highMsg
  WriteWholeFile(dir + "MSGHDR.BBS", hdr);
  WriteWholeFile(dir + "MSGIDX.BBS", idx);
  WriteWholeFile(dir + "MSGINFO.BBS", info);

  ASSERT_EQ(base.open(dir, BaseMode::Normal), status::kOk);
  // The link record still says number 2 at position 0, where number 1 now stands. The store has to
  // notice this and leave that header alone.
  const Stored second = StoreChained(links, hudson, Echo("Re: Velmor news"));
  EXPECT_FALSE(second.chainWritten) << "position 0 no longer holds number 2";
  // EndReplyChain moved the record to the second message although no chain was written, so the
  // thread is broken once and not for good.
  const Stored third = StoreChained(links, hudson, Echo("Re: Velmor news"));
  EXPECT_TRUE(third.chainWritten);
  ASSERT_EQ(base.close(), status::kOk);

  hdr = ReadWholeFile(dir + "MSGHDR.BBS");
  const std::string secondHeader = hdr.substr(second.headerPos * 187u, 187);
  const std::string thirdHeader = hdr.substr(third.headerPos * 187u, 187);
  EXPECT_EQ(WordAt(secondHeader, 4), third.msgNum) << "nextReply";
  EXPECT_EQ(WordAt(thirdHeader, 2), second.msgNum) << "replyTo";
  // Position 0 is the start of the file, so offset 4 is the nextReply of the first header.
  EXPECT_EQ(WordAt(hdr, 4), 0) << "the renumbered message 1 is not chained to anything";
}

TEST_F(LinkDbTest, BeginReplyChainClearsTheReplyWords) {
  LinkTable links(host);
  PackedMessage m = Echo("Velmor news");
  // Leftover values that would chain the message to a stranger if they were not cleared.
  m.replyToNum = 5;
  m.replyToPos = 6;
  m.nextReplyNum = 7;
  LinkRecord* record = BeginReplyChain(links, m);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(m.replyToNum, 0);
  EXPECT_EQ(m.replyToPos, 0);
  EXPECT_EQ(m.nextReplyNum, 0);
  links.Update(*record, 8, 80);

  m.nextReplyNum = 7;
  // The same record comes back and its position 8 and number 80 move into the message, while
  // nextReplyNum is cleared again because nothing answers a new message yet.
  EXPECT_EQ(BeginReplyChain(links, m), record);
  EXPECT_EQ(m.replyToNum, 80);
  EXPECT_EQ(m.replyToPos, 8);
  EXPECT_EQ(m.nextReplyNum, 0);

  host.memoryFree = 0;  // a new thread cannot get a record: stored unchained
  PackedMessage other = Echo("Another thread");
  other.replyToNum = 3;
  EXPECT_EQ(BeginReplyChain(links, other), nullptr);
  // The reply words are cleared even when no record can be had; the 3 would otherwise be stored as
  // a link.
  EXPECT_EQ(other.replyToNum, 0);
}

// ---- the key index against the plain search ----

TEST_F(LinkDbTest, KeyIndexAgreesWithThePlainSearch) {
  constexpr std::uint32_t kKeySpace = 400;
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // A fixed seed makes a failure repeatable with the same standard library; the distribution's
    // results may differ between libraries.
    std::mt19937 random(seed);
    auto pick = [&](std::uint32_t n) {
      return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(random);
    };
    // Spreads 400 keys over the 16-bit range without overflow: the largest is 399 * 163 = 65037,
    // so the keys stay distinct.
    auto randomKey = [&] { return static_cast<std::uint16_t>(pick(kKeySpace) * 163u); };
    LinkTable links(host);
    std::vector<LinkRecord> model;  // the records in order
    // Takes the first match in file order, the rule the table must follow for repeated keys.
    auto modelFirst = [&](std::uint16_t key) -> LinkRecord* {
      for (LinkRecord& r : model) {
        if (r.key == key) return &r;
      }
      return nullptr;
    };

    for (int op = 0; op < 2000; ++op) {
      // Of 100 operations about 60 find or create, 35 look up, 3 save and reload, and 2 load a
      // fresh file.
      const std::uint32_t what = pick(100);
      if (what < 60) {
        const std::uint16_t key = randomKey();
        LinkRecord* record = links.FindOrCreateLinkKey(key);
        ASSERT_NE(record, nullptr);
        // The model grows before the comparison, so modelFirst cannot return null in the lines
        // below.
        if (modelFirst(key) == nullptr) model.push_back({key, 0, 0});
        ASSERT_EQ(*record, *modelFirst(key)) << "op " << op;
        if (pick(2) == 0) {
          const auto pos = static_cast<std::uint16_t>(pick(65536));
          const auto num = static_cast<std::uint16_t>(pick(65536));
          links.Update(*record, pos, num);
          modelFirst(key)->headerPos = pos;
          modelFirst(key)->msgNum = num;
        }
      } else if (what < 95) {
        const std::uint16_t key = randomKey();
        const LinkRecord* indexed = links.find(key);
        // Compares pointers, so an index that names a later record of the same key fails even if
        // the contents agree.
        ASSERT_EQ(indexed, links.findLinear(key)) << "op " << op;
        ASSERT_EQ(indexed == nullptr, modelFirst(key) == nullptr) << "op " << op;
      } else if (what < 98) {
        // The model is left as it is: a save and reload must change neither contents nor order,
        // and must rebuild the index.
        ASSERT_EQ(links.SaveLinks(dir), status::kOk);
        ASSERT_EQ(links.LoadLinks(dir), status::kOk);
      } else {
        // A file that holds some keys more than once.
        model.assign(pick(200), LinkRecord{});
        for (LinkRecord& r : model) {
          r = {randomKey(), static_cast<std::uint16_t>(pick(65536)),
               static_cast<std::uint16_t>(pick(65536))};
        }
        WriteLinks(LinksFile(model));
        ASSERT_EQ(links.LoadLinks(dir), status::kOk);
      }
      if (op % 50 == 0) {
        ASSERT_EQ(std::vector<LinkRecord>(links.records().begin(), links.records().end()), model)
            << "op " << op;
        // Goes through the whole key space, so keys without a record are checked as well; an index
        // entry left over from before a reload would show here.
        for (std::uint32_t k = 0; k < kKeySpace; ++k) {
          const auto key = static_cast<std::uint16_t>(k * 163u);
          const LinkRecord* indexed = links.find(key);
          ASSERT_EQ(indexed, links.findLinear(key)) << "op " << op << " key " << key;
          const LinkRecord* expected = modelFirst(key);
          ASSERT_EQ(indexed == nullptr, expected == nullptr) << "op " << op << " key " << key;
          if (expected != nullptr) {
            ASSERT_EQ(*indexed, *expected);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vmr
