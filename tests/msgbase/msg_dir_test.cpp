#include "msgbase/msg_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "host/fake_host.h"
#include "msgbase/msg_test_support.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using testing::DosStamp;
using testing::LongIn;
using testing::MsgHeaderBytes;
using testing::MsgHeaderFields;
using testing::PutWord;
using testing::ReadWholeFile;
using testing::WordIn;
using testing::WriteWholeFile;

constexpr ErrorCode kCantOpen = 151;
constexpr ErrorCode kCantCreate = 152;
constexpr ErrorCode kReadFault = 153;
constexpr ErrorCode kWriteFault = 154;

constexpr std::uint16_t kMainZone = 2;

const std::string kName36 = "Alexander Maximilian von Hohenberger";  // 36 characters
const std::string kOther36 = "Bartholomew Christopher Featherstone";
const std::string kSubject71 =
    "A subject of seventy-one characters, one more than the field can hold!!";

// The netmail lines that Netmail() below gets in front of its text.
const std::string kPrefix = "\x01" "FMPT 3\r" "\x01" "INTL 2:240/5 1:2426/17\r";

MessageText Text(const std::string& s) { return MessageText(s.begin(), s.end()); }

std::string AsString(const MessageText& t, std::size_t n) {
  return std::string(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n));
}

PackedMessage Netmail() {
  PackedMessage m;
  m.fromName = kName36;
  m.toName = kOther36;
  m.subject = kSubject71;
  m.origZone = 1;
  m.destZone = 2;
  m.origNet = 2426;
  m.origNode = 17;
  m.destNet = 240;
  m.destNode = 5;
  m.origPoint = 3;
  m.cost = 12;
  m.attribute = 0x0181;
  m.dateTime = {92, 3, 5, 7, 8, 9};
  m.intlText = "2:240/5 1:2426/17";
  m.isNetmail = true;
  m.replyToNum = 0;
  m.nextReplyNum = 0;
  return m;
}

class MsgDirTest : public ::testing::Test {
 protected:
  MsgDirTest() : folder(scratch.makeDir("netmail")), store(host, {kMainZone, 16383}) {}

  std::string file(std::uint16_t n) const { return folder + std::to_string(n) + ".MSG"; }
  std::string read(std::uint16_t n) const { return ReadWholeFile(file(n)); }
  void put(const std::string& name, const std::string& bytes) const {
    WriteWholeFile(folder + name, bytes);
  }

  testing::ScratchDir scratch;
  FakeHost host;
  std::string folder;
  MsgDirStore store;
};

// ---- writing ----

TEST_F(MsgDirTest, WrittenFileIsHeaderPrefixTextAndZero) {
  PackedMessage m = Netmail();
  m.forwardedMark = true;
  m.replyToNum = 4;
  m.nextReplyNum = 9;
  MessageText text = Text("Hello\rWorld\rjunk behind the text");
  m.textLength = 12;

  ASSERT_EQ(0, store.writeMsgFile(folder, m, text, 3));

  MsgHeaderFields h;
  h.from = kName36;
  h.to = kOther36;
  h.subject = kSubject71.substr(0, 70);
  h.marker = 0x5A01;
  h.date = "05 Mar 92  07:08:09";
  h.destNode = 5;
  h.origNode = 17;
  h.cost = 12;
  h.origNet = 2426;
  h.destNet = 240;
  h.dateWritten = DosStamp(1992, 3, 5, 7, 8, 9);
  h.replyTo = 4;
  h.attribute = 0x0181;
  h.nextReply = 9;
  const std::string expected = MsgHeaderBytes(h) + kPrefix +
                               "Hello\rWorld\r" + std::string(1, '\0');
  EXPECT_EQ(expected, read(3));
  // The caller's message and text are not touched.
  EXPECT_EQ(12, m.textLength);
  EXPECT_EQ("Hello\rWorld\rjunk behind the text", AsString(text, text.size()));
}

TEST_F(MsgDirTest, PrefixOnlyForNetmail) {
  struct Case {
    bool netmail;
    std::uint16_t origPoint, destPoint;
    std::string intl;
    std::string prefix;
  };
  const Case cases[] = {
      {true, 0, 0, "", ""},
      {true, 0, 7, "", "\x01TOPT 7\r"},
      {true, 3, 7, "1:1/1 2:2/2", "\x01" "FMPT 3\r\x01TOPT 7\r\x01INTL 1:1/1 2:2/2\r"},
      {false, 3, 7, "1:1/1 2:2/2", ""},
  };
  std::uint16_t n = 1;
  for (const Case& c : cases) {
    PackedMessage m = Netmail();
    m.isNetmail = c.netmail;
    m.origPoint = c.origPoint;
    m.destPoint = c.destPoint;
    m.intlText = c.intl;
    const MessageText text = Text("Body\r");
    m.textLength = 5;
    ASSERT_EQ(0, store.writeMsgFile(folder, m, text, n));
    EXPECT_EQ(c.prefix + "Body\r" + std::string(1, '\0'), read(n).substr(190)) << "case " << n;
    ++n;
  }
}

// With little memory the file is written in three pieces; the bytes on
// disk are the same, and a failing write leaves what came before it.
TEST_F(MsgDirTest, FailingWriteGives154AndLeavesWhatWasWritten) {
  PackedMessage m = Netmail();
  const MessageText text = Text("Body\r");
  m.textLength = 5;
  ASSERT_EQ(0, store.writeMsgFile(folder, m, text, 1));
  const std::string whole = read(1);
  const std::size_t prefixEnd = 190 + kPrefix.size();

  struct Case {
    std::uint32_t memory;
    std::uint64_t failingWrite;  // 0 = none
    ErrorCode status;
    std::size_t bytesLeft;
  };
  const Case cases[] = {
      {500000, 1, kWriteFault, 0},               // one write: nothing left
      {100, 0, 0, whole.size()},                 // three writes, all well
      {100, 1, kWriteFault, 0},                  // the header fails
      {100, 2, kWriteFault, 190},                // the prefix fails
      {100, 3, kWriteFault, prefixEnd},          // the text fails
  };
  for (const Case& c : cases) {
    host.memoryLargestBlock = c.memory;
    host.failWriteNumber(c.failingWrite);
    EXPECT_EQ(c.status, store.writeMsgFile(folder, m, text, 2))
        << c.memory << " " << c.failingWrite;
    EXPECT_EQ(whole.substr(0, c.bytesLeft), read(2)) << c.memory << " " << c.failingWrite;
    host.failWriteNumber(0);
  }
}

TEST_F(MsgDirTest, MissingDirectoryGives152) {
  const PackedMessage m = Netmail();
  EXPECT_EQ(kCantCreate, store.writeMsgFile(scratch.path("nowhere/"), m, Text(""), 1));
}

// ---- numbering ----

TEST_F(MsgDirTest, StoreChoosesTheNumber) {
  struct Case {
    std::vector<std::string> existing;
    std::uint16_t counter;
    std::uint16_t stored;
    std::uint16_t counterAfter;
  };
  const Case cases[] = {
      {{}, 0, 1, 2},                                     // empty folder
      {{"1.MSG", "7.MSG", "README.MSG"}, 0, 8, 9},       // highest + 1
      {{"5.MSG", "6.MSG"}, 5, 7, 8},                     // counter skips taken numbers
      {{"10.MSG"}, 3, 3, 4},                             // a free counter is used as it is
      {{"12.msg", "3.MSG"}, 0, 13, 14},                  // any letter case counts
      {{"99999.MSG", "4.MSG", "0.MSG"}, 0, 5, 6},        // beyond 65535 is no message
      {{"6.msg"}, 6, 7, 8},
  };
  int i = 0;
  for (const Case& c : cases) {
    testing::ScratchDir dir;
    const std::string d = dir.makeDir("area");
    for (const auto& name : c.existing) WriteWholeFile(d + name, "taken");
    PackedMessage m = Netmail();
    const MessageText text = Text("x\r");
    m.textLength = 2;
    std::uint16_t counter = c.counter;
    bool linkOk = true;
    ASSERT_EQ(0, store.storeInDirectory(d, m, text, counter, linkOk)) << "case " << i;
    EXPECT_EQ(c.counterAfter, counter) << "case " << i;
    const std::string stored = ReadWholeFile(d + std::to_string(c.stored) + ".MSG");
    ASSERT_GT(stored.size(), 190u) << "case " << i;
    EXPECT_EQ(0x5A00u, WordIn(stored, 142)) << "case " << i;
    for (const auto& name : c.existing) EXPECT_EQ("taken", ReadWholeFile(d + name)) << name;
    ++i;
  }
}

TEST_F(MsgDirTest, AFailedStoreLeavesNoPartOfTheMessage) {
  PackedMessage m = Netmail();
  const MessageText text = Text("x\r");
  m.textLength = 2;
  std::uint16_t counter = 0;
  bool linkOk = true;
  host.failWriteNumber(1);
  EXPECT_EQ(kWriteFault, store.storeInDirectory(folder, m, text, counter, linkOk));
  // A message cut short is never left for the BBS or the mailer to take
  // for a whole one, and no number is used up by it.
  EXPECT_FALSE(scratch.exists("netmail/1.MSG"));
  EXPECT_FALSE(scratch.exists("netmail/0.$00"));
  ASSERT_EQ(0, store.storeInDirectory(folder, m, text, counter, linkOk));
  EXPECT_EQ(2, counter);
  const std::string first = read(1);
  ASSERT_GT(first.size(), 190u);
  EXPECT_EQ(std::string("x\r") + '\0', first.substr(first.size() - 3));
}

// Another writer (a second run, the BBS, the mailer) creates the file of
// the number chosen, just after the store looked and before its message
// gets the name.
class IntrudingHost : public FakeHost {
 public:
  int intrusions = 0;  // how many names the other writer still takes
  DosError moveFile(const std::string& from, const std::string& to) override {
    if (intrusions > 0 && to.ends_with(".MSG")) {
      --intrusions;
      WriteWholeFile(to, "the other writer's message");
    }
    return FakeHost::moveFile(from, to);
  }
};

TEST_F(MsgDirTest, ANameTakenByAnotherWriterIsNeverWrittenOver) {
  struct Case {
    std::uint16_t counter;  // 0: the directory is searched
    int intrusions;
    std::uint16_t stored, counterAfter;
  };
  const Case cases[] = {{0, 1, 3, 4}, {5, 1, 6, 7}, {5, 3, 8, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.counter) + ", " + std::to_string(c.intrusions));
    testing::ScratchDir dir;
    const std::string d = dir.makeDir("area");
    WriteWholeFile(d + "1.MSG", "first");
    IntrudingHost intruder;
    MsgDirStore other(intruder, {kMainZone, 16383});
    intruder.intrusions = c.intrusions;
    PackedMessage m = Netmail();
    const MessageText text = Text("x\r");
    m.textLength = 2;
    std::uint16_t counter = c.counter;
    bool linkOk = true;
    ASSERT_EQ(0, other.storeInDirectory(d, m, text, counter, linkOk));
    EXPECT_EQ(c.counterAfter, counter);
    for (std::uint16_t n = c.stored - static_cast<std::uint16_t>(c.intrusions); n < c.stored; ++n) {
      EXPECT_EQ("the other writer's message", ReadWholeFile(d + std::to_string(n) + ".MSG")) << n;
    }
    const std::string mine = ReadWholeFile(d + std::to_string(c.stored) + ".MSG");
    ASSERT_EQ(mine.size(), 190u + kPrefix.size() + 3);
    EXPECT_EQ(std::string("x\r") + '\0', mine.substr(mine.size() - 3));
  }
}

// Where the file system has files without a name (Linux, O_TMPFILE), the
// message is written whole before it has any name and linked in under its
// number: a taken number moves it on as above, and a failed write or a
// refused name leaves no file at all, not even a temporary one.
TEST_F(MsgDirTest, AMessageWithoutANameUntilItsNumberIsFreeLeavesNothingBehind) {
  struct Case {
    std::uint16_t counter;  // 0: the directory is searched
    int intrusions;
    std::uint64_t failingWrite;  // 0: none
    std::uint16_t stored;        // 0: the store fails
  };
  const Case cases[] = {{0, 0, 0, 2}, {0, 1, 0, 3}, {5, 3, 0, 8}, {5, 0, 1, 0}, {5, 2, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.counter) + ", " + std::to_string(c.intrusions) + ", " +
                 std::to_string(c.failingWrite));
    testing::ScratchDir dir;
    const std::string d = dir.makeDir("area");
    WriteWholeFile(d + "1.MSG", "first");
    FakeHost unnamed;
    unnamed.unnamedFiles = true;
    std::vector<std::string> named;
    int intrusions = c.intrusions;
    unnamed.beforeRename = [&](const std::string& from, const std::string& to) {
      named.push_back(from);
      if (intrusions > 0) {
        --intrusions;
        WriteWholeFile(to, "the other writer's message");
      }
    };
    if (c.failingWrite != 0) unnamed.failWriteNumber(c.failingWrite);
    MsgDirStore other(unnamed, {kMainZone, 16383});
    PackedMessage m = Netmail();
    const MessageText text = Text("x\r");
    m.textLength = 2;
    std::uint16_t counter = c.counter;
    bool linkOk = true;
    const ErrorCode st = other.storeInDirectory(d, m, text, counter, linkOk);
    // Every naming was a link of the unnamed file, never a rename.
    for (const std::string& from : named) EXPECT_EQ("", from);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(d)) {
      left.push_back(e.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {"1.MSG"};
    if (c.stored == 0) {
      EXPECT_NE(0, st);
      EXPECT_EQ(left, expected) << "a failed store leaves no file";
      continue;
    }
    ASSERT_EQ(0, st);
    EXPECT_FALSE(named.empty());
    for (std::uint16_t n = c.stored - static_cast<std::uint16_t>(c.intrusions); n < c.stored; ++n) {
      EXPECT_EQ("the other writer's message", ReadWholeFile(d + std::to_string(n) + ".MSG")) << n;
      expected.push_back(std::to_string(n) + ".MSG");
    }
    expected.push_back(std::to_string(c.stored) + ".MSG");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    const std::string mine = ReadWholeFile(d + std::to_string(c.stored) + ".MSG");
    ASSERT_EQ(mine.size(), 190u + kPrefix.size() + 3);
    EXPECT_EQ(std::string("x\r") + '\0', mine.substr(mine.size() - 3));
  }
}

// Sysops write their folders as DOS did (SAMPLE\DIRAREA\); the folder on
// disk has another letter case. A message without a name must still find
// it, one by one and once the folder's names are read.
TEST_F(MsgDirTest, AMessageWithoutANameFindsItsFolderInAnotherLetterCase) {
  testing::ScratchDir dir;
  dir.makeDir("sample/dirarea");
  FakeHost unnamed;
  unnamed.unnamedFiles = true;
  MsgDirStore other(unnamed, {kMainZone, 16383});
  MsgDirArea area;
  area.path = dir.path("SAMPLE/DIRAREA") + "/";
  for (int i = 0; i < 12; ++i) {
    PackedMessage m = Netmail();
    const MessageText text = Text("x\r");
    m.textLength = 2;
    std::uint16_t number = 0;
    bool linkOk = true;
    ASSERT_EQ(0, other.storeNext(area, MsgCounter::kNextNumber, m, text, number, linkOk)) << i;
    EXPECT_EQ(i + 1, number);
  }
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path("sample/dirarea"))) {
    names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(12u, std::count_if(names.begin(), names.end(),
                               [](const std::string& n) { return n.ends_with(".MSG"); }));
  EXPECT_FALSE(std::filesystem::exists(dir.path("SAMPLE")));
}

// A run that stores many messages in one folder reads its names once and
// then writes without a lookup per name; what other programs put there in
// any letter case, before or while it stores, must still never get a
// second file of its number, and the exact name another writer takes in
// the instant of the move must never be written over.
class PlacingIntruder : public FakeHost {
 public:
  int intrusions = 0;  // exact names the other writer still takes
  DosError placeFile(const std::string& from, const std::string& to) override {
    if (intrusions > 0) {
      --intrusions;
      WriteWholeFile(to, "the other writer's message");
    }
    return FakeHost::placeFile(from, to);
  }
};

TEST_F(MsgDirTest, AFolderWhoseNamesAreReadStillPassesOverEveryTakenNumber) {
  PlacingIntruder intruder;
  MsgDirStore many(intruder, {kMainZone, 16383});
  MsgDirArea area;
  area.path = folder;
  // Numbers other programs wrote in other letter cases, above and below
  // where the counter stands.
  put("3.msg", "lower");
  put("12.Msg", "capitalised");
  put("14.msg", "lower");
  const auto storeOne = [&](const std::string& body) {
    PackedMessage m = Netmail();
    const MessageText text = Text(body);
    m.textLength = static_cast<std::uint16_t>(body.size());
    std::uint16_t number = 0;
    bool linkOk = true;
    EXPECT_EQ(0, many.storeNext(area, MsgCounter::kNextNumber, m, text, number, linkOk));
    return number;
  };
  std::vector<std::uint16_t> numbers;
  for (int i = 0; i < 11; ++i) numbers.push_back(storeOne("m" + std::to_string(i)));
  // The counter starts past the highest (15); the names are read after a
  // few stores, so the lookups by name and the names read both held.
  EXPECT_EQ(15, numbers.front());
  EXPECT_EQ(25, numbers.back());
  EXPECT_FALSE(area.onDisk.empty());
  EXPECT_NE(0u, area.stamp);

  // Another program writes 26 and 27 in lower case between two stores:
  // the directory changed, its names are read again.
  put("26.msg", "written by the BBS");
  put("27.msg", "written by the BBS");
  EXPECT_EQ(28, storeOne("after the BBS"));
  // Another writer takes the exact name in the instant of the move.
  intruder.intrusions = 2;
  EXPECT_EQ(31, storeOne("after the race"));

  EXPECT_EQ("written by the BBS", ReadWholeFile(folder + "26.msg"));
  EXPECT_EQ("the other writer's message", read(29));
  EXPECT_EQ("the other writer's message", read(30));
  for (const char* other : {"3.MSG", "12.MSG", "14.MSG", "26.MSG", "27.MSG"}) {
    EXPECT_FALSE(std::filesystem::exists(folder + other)) << other;
  }
  const std::string mine = read(31);
  EXPECT_EQ(std::string("after the race") + '\0', mine.substr(mine.size() - 15));
  // Every number holds exactly one file, and no temporary file is left.
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    names.insert(e.path().filename().string());
  }
  EXPECT_EQ(3u + 11u + 2u + 1u + 2u + 1u, names.size());
  for (const std::string& n : names) EXPECT_EQ(std::string::npos, n.find('$')) << n;
}

TEST_F(MsgDirTest, StoreClearsTheForwardMark) {
  PackedMessage m = Netmail();
  m.forwardedMark = true;
  std::uint16_t counter = 0;
  bool linkOk = true;
  ASSERT_EQ(0, store.storeInDirectory(folder, m, Text(""), counter, linkOk));
  EXPECT_FALSE(m.forwardedMark);
  EXPECT_EQ(0x5A00u, WordIn(read(1), 142));
}

// ---- reply chain ----

TEST_F(MsgDirTest, StoreLinksTheMessageItContinues) {
  MsgHeaderFields h;
  h.from = "Someone";
  h.subject = "Original";
  h.date = "01 Jan 92  00:00:00";
  h.timesRead = 3;
  h.dateArrived = 0x12345678;
  h.attribute = 0x0100;
  const std::string original = MsgHeaderBytes(h) + "old text\r" + std::string(1, '\0');
  put("1.MSG", original);

  PackedMessage m = Netmail();
  m.replyToNum = 1;
  std::uint16_t counter = 0;
  bool linkOk = true;
  ASSERT_EQ(0, store.storeInDirectory(folder, m, Text(""), counter, linkOk));
  EXPECT_TRUE(linkOk);

  std::string expected = original;
  PutWord(expected, 188, 2);  // nextReply, and nothing else
  EXPECT_EQ(expected, read(1));
  EXPECT_EQ(1u, WordIn(read(2), 184));  // the new message's replyTo
}

TEST_F(MsgDirTest, MissingOrShortReplyFileIsPassedOver) {
  put("3.MSG", std::string(100, 'x'));
  std::uint16_t counter = 50;
  for (const std::uint16_t replyTo : {std::uint16_t{3}, std::uint16_t{4}}) {
    for (const bool linkBefore : {true, false}) {
      PackedMessage m = Netmail();
      m.replyToNum = replyTo;
      bool linkOk = linkBefore;
      ASSERT_EQ(0, store.storeInDirectory(folder, m, Text(""), counter, linkOk));
      EXPECT_EQ(linkBefore, linkOk) << replyTo;
    }
  }
  EXPECT_EQ(54, counter);
  EXPECT_EQ(std::string(100, 'x'), read(3));
  EXPECT_FALSE(scratch.exists("netmail/4.MSG"));
}

TEST_F(MsgDirTest, FailedLinkWriteClearsLinkOkButStoresTheMessage) {
  const std::string original = MsgHeaderBytes({}) + std::string(1, '\0');
  put("1.MSG", original);
  PackedMessage m = Netmail();
  m.replyToNum = 1;
  std::uint16_t counter = 0;
  bool linkOk = true;
  host.failWriteNumber(2);  // the message is written first, then the link
  EXPECT_EQ(0, store.storeInDirectory(folder, m, Text(""), counter, linkOk));
  EXPECT_FALSE(linkOk);
  EXPECT_EQ(original, read(1));
  EXPECT_EQ(1u, WordIn(read(2), 184));
}

// ---- reading ----

TEST_F(MsgDirTest, HeaderReadFromHandMadeFile) {
  MsgHeaderFields h;
  h.from = kName36;   // no zero behind either name
  h.to = kOther36;
  h.subject = "Re: the meeting";
  h.date = "05 Mar 92  07:08:09";
  h.timesRead = 7;
  h.destNode = 5;
  h.origNode = 17;
  h.cost = 12;
  h.origNet = 2426;
  h.destNet = 240;
  h.dateWritten = 0xFFFFFFFF;
  h.replyTo = 11;
  h.attribute = 0x0113;
  h.nextReply = 13;
  put("6.MSG", MsgHeaderBytes(h) + "text\r" + std::string(1, '\0'));

  PackedMessage m;
  m.areaTag = "LEFT.OVER";
  m.pid = "pid";
  m.path = "1/1";
  m.seenByCount = 4;
  m.origPoint = 9;
  m.destPoint = 8;
  m.replyToPos = 77;
  m.forwardedMark = true;
  ASSERT_EQ(0, store.readMsgHeader(folder, 6, m));
  EXPECT_EQ(kName36, m.fromName);
  EXPECT_EQ(kOther36, m.toName);
  EXPECT_EQ("Re: the meeting", m.subject);
  EXPECT_EQ((MessageDateTime{92, 3, 5, 7, 8, 9}), m.dateTime);
  EXPECT_EQ(5, m.destNode);
  EXPECT_EQ(17, m.origNode);
  EXPECT_EQ(12, m.cost);
  EXPECT_EQ(2426, m.origNet);
  EXPECT_EQ(240, m.destNet);
  EXPECT_EQ(0x0113, m.attribute);
  EXPECT_EQ(kMainZone, m.origZone);
  EXPECT_EQ(kMainZone, m.destZone);
  EXPECT_EQ(0, m.origPoint);
  EXPECT_EQ(0, m.destPoint);
  EXPECT_EQ(11, m.replyToNum);
  EXPECT_EQ(13, m.nextReplyNum);
  EXPECT_EQ(0, m.replyToPos);
  EXPECT_FALSE(m.forwardedMark);
  EXPECT_EQ("", m.areaTag);
  EXPECT_EQ("", m.pid);
  EXPECT_EQ("", m.path);
  EXPECT_EQ(0, m.seenByCount);
}

TEST_F(MsgDirTest, MarkerAndSubjectTail) {
  const std::string subject70(70, 's');
  const std::string subject72 = std::string(71, 's') + "t";  // another program's full field
  struct Case {
    std::string subject;
    unsigned marker;  // 0 = the subject's own bytes stay at 142, 143
    bool forwarded;
    std::string readBack;
  };
  const Case cases[] = {
      {"Short", 0x5A00, false, "Short"},
      {"Short", 0x5A01, true, "Short"},
      {"Short", 0x0001, false, "Short"},       // no signature: no mark
      {subject70, 0x5A00, false, subject70},
      {subject70, 0x5A01, true, subject70},    // the mark does not leak into it
      {subject72, 0, false, subject72},
  };
  for (const Case& c : cases) {
    MsgHeaderFields h;
    h.subject = c.subject;
    h.date = "05 Mar 92  07:08:09";
    std::string bytes = MsgHeaderBytes(h);
    if (c.marker != 0) {
      PutWord(bytes, 142, c.marker);
    } else {
      bytes.replace(72, 72, c.subject);
    }
    put("1.MSG", bytes);
    PackedMessage m;
    ASSERT_EQ(0, store.readMsgHeader(folder, 1, m));
    EXPECT_EQ(c.forwarded, m.forwardedMark) << c.subject << " " << c.marker;
    EXPECT_EQ(c.readBack, m.subject) << c.marker;
  }
}

TEST_F(MsgDirTest, HeaderFailures) {
  put("1.MSG", "");
  put("2.MSG", std::string(100, 'x'));
  put("3.MSG", std::string(189, 'x'));
  struct Case {
    std::uint16_t number;
    ErrorCode status;
  };
  for (const Case c : {Case{1, kReadFault}, Case{2, kReadFault}, Case{3, kReadFault},
                       Case{0, kCantOpen}, Case{4, kCantOpen}}) {
    PackedMessage m;
    m.fromName = "Keep";
    m.origZone = 5;
    EXPECT_EQ(c.status, store.readMsgHeader(folder, c.number, m)) << c.number;
    EXPECT_EQ("Keep", m.fromName) << c.number;  // left unfilled
    EXPECT_EQ(5, m.origZone) << c.number;
  }
}

// A preparer that records its call and changes what it was given.
class RecordingPreparer : public TextPreparer {
 public:
  ErrorCode prepareText(PackedMessage& message, MessageText& text, bool addKludges,
                        std::size_t limit) override {
    ++calls;
    seenKludges = addKludges;
    seenLimit = limit;
    seenSize = text.size();
    seenText = AsString(text, message.textLength);
    message.textLength = 2;
    return answer;
  }
  int calls = 0;
  bool seenKludges = false;
  std::size_t seenLimit = 0;
  std::size_t seenSize = 0;
  std::string seenText;
  ErrorCode answer = 0;
};

TEST_F(MsgDirTest, TextIsCutAndLosesItsFinalZero) {
  MsgDirStore small(host, {kMainZone, 1000});  // reads at most 744 bytes
  const std::string header = MsgHeaderBytes({});
  const std::string z(1, '\0');
  struct Case {
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      {"abc" + z, "abc"},
      {"abc", "abc"},                                      // another program left no zero
      {"ab" + z + "c" + z, "ab" + z + "c"},                // only the last byte goes
      {"", ""},
      {std::string(743, 'a') + z, std::string(743, 'a')},  // the zero is the 744th byte
      {std::string(744, 'a') + z, std::string(744, 'a')},  // the zero lies beyond the cut
      {std::string(800, 'b'), std::string(744, 'b')},
  };
  for (const Case& c : cases) {
    put("1.MSG", header + c.body);
    PackedMessage m;
    MessageText text;
    ASSERT_EQ(0, small.readMsgText(folder, 1, true, nullptr, m, text)) << c.body.size();
    ASSERT_EQ(c.expected.size(), m.textLength);
    EXPECT_EQ(c.expected, AsString(text, m.textLength));
    EXPECT_GE(text.size(), 1000u);
  }
}

TEST_F(MsgDirTest, TextGoesThroughThePreparer) {
  put("1.MSG", MsgHeaderBytes({}) + "\x01INTL 2:2/2 1:1/1\rHi\r" + std::string(1, '\0'));
  for (const bool parse : {true, false}) {
    RecordingPreparer preparer;
    preparer.answer = parse ? 0 : 42;
    PackedMessage m;
    MessageText text;
    EXPECT_EQ(preparer.answer, store.readMsgText(folder, 1, parse, &preparer, m, text));
    EXPECT_EQ(1, preparer.calls);
    EXPECT_EQ(parse, preparer.seenKludges);
    EXPECT_EQ(16383u, preparer.seenLimit);
    EXPECT_GE(preparer.seenSize, preparer.seenLimit);
    EXPECT_EQ("\x01INTL 2:2/2 1:1/1\rHi\r", preparer.seenText);
    EXPECT_EQ(2, m.textLength);
  }
  RecordingPreparer unused;
  PackedMessage m;
  MessageText text;
  EXPECT_EQ(kCantOpen, store.readMsgText(folder, 2, true, &unused, m, text));
  EXPECT_EQ(0, unused.calls);
}

TEST_F(MsgDirTest, RoundTrip) {
  PackedMessage out = Netmail();
  out.forwardedMark = true;
  out.replyToNum = 3;
  out.nextReplyNum = 8;
  const MessageText text = Text("Line one\rLine two\r");
  out.textLength = static_cast<std::uint16_t>(text.size());
  ASSERT_EQ(0, store.writeMsgFile(folder, out, text, 12));

  PackedMessage in;
  ASSERT_EQ(0, store.readMsgHeader(folder, 12, in));
  EXPECT_EQ(out.fromName, in.fromName);
  EXPECT_EQ(out.toName, in.toName);
  EXPECT_EQ(kSubject71.substr(0, 70), in.subject);
  EXPECT_EQ(out.dateTime, in.dateTime);
  EXPECT_EQ(out.origNet, in.origNet);
  EXPECT_EQ(out.origNode, in.origNode);
  EXPECT_EQ(out.destNet, in.destNet);
  EXPECT_EQ(out.destNode, in.destNode);
  EXPECT_EQ(out.cost, in.cost);
  EXPECT_EQ(out.attribute, in.attribute);
  EXPECT_EQ(out.replyToNum, in.replyToNum);
  EXPECT_EQ(out.nextReplyNum, in.nextReplyNum);
  EXPECT_TRUE(in.forwardedMark);

  MessageText back;
  ASSERT_EQ(0, store.readMsgText(folder, 12, false, nullptr, in, back));
  EXPECT_EQ(kPrefix + "Line one\rLine two\r", AsString(back, in.textLength));
}

// ---- header rewrite and marks ----

TEST_F(MsgDirTest, RewriteHeaderKeepsTheText) {
  MsgHeaderFields old;
  old.subject = "Old subject";
  old.timesRead = 4;
  const std::string body = "The text\r" + std::string(1, '\0');
  put("5.MSG", MsgHeaderBytes(old) + body);

  PackedMessage m = Netmail();
  m.subject = "New subject";
  m.forwardedMark = true;
  ASSERT_EQ(0, store.rewriteHeader(folder, 5, m));
  const std::string now = read(5);
  ASSERT_EQ(190 + body.size(), now.size());
  EXPECT_EQ(body, now.substr(190));
  PackedMessage back;
  ASSERT_EQ(0, store.readMsgHeader(folder, 5, back));
  EXPECT_EQ("New subject", back.subject);
  EXPECT_TRUE(back.forwardedMark);
  EXPECT_EQ(0u, WordIn(now, 164));  // a fresh header: timesRead 0

  EXPECT_EQ(kCantCreate, store.rewriteHeader(folder, 0, m));
  EXPECT_EQ(kCantOpen, store.rewriteHeader(folder, 6, m));
  EXPECT_FALSE(scratch.exists("netmail/6.MSG"));
  host.failWriteNumber(1);
  EXPECT_EQ(kWriteFault, store.rewriteHeader(folder, 5, m));
}

TEST_F(MsgDirTest, MarkSentAndReceivedSetOneBit) {
  MsgHeaderFields h;
  h.subject = "Subject";
  h.attribute = 0x0101;
  const std::string original = MsgHeaderBytes(h) + "text\r" + std::string(1, '\0');
  struct Case {
    void (MsgDirStore::*mark)(const std::string&, std::uint16_t);
    unsigned attribute;
  };
  for (const Case c :
       {Case{&MsgDirStore::markSent, 0x0109}, Case{&MsgDirStore::markReceived, 0x0105}}) {
    put("1.MSG", original);
    put("2.MSG", original.substr(0, 189));
    (store.*c.mark)(folder, 1);
    (store.*c.mark)(folder, 2);
    (store.*c.mark)(folder, 3);
    std::string expected = original;
    PutWord(expected, 186, c.attribute);
    EXPECT_EQ(expected, read(1));
    EXPECT_EQ(original.substr(0, 189), read(2));  // short: left alone
    EXPECT_FALSE(scratch.exists("netmail/3.MSG"));
  }
}

// ---- file attaches ----

TEST_F(MsgDirTest, FindAttach) {
  auto attach = [&](const std::string& name, const std::string& subject, unsigned net,
                    unsigned node, unsigned attribute) {
    MsgHeaderFields h;
    h.subject = subject;
    h.destNet = net;
    h.destNode = node;
    h.attribute = attribute;
    put(name, MsgHeaderBytes(h) + std::string(1, '\0'));
  };
  const unsigned kAttach = 0x0010;
  const std::string long70(70, 'p');
  attach("1.MSG", "/out/0001.MO0", 240, 5, kAttach | 0x0100);
  attach("2.MSG", "/out/x.mo0", 240, 5, 0x0100);  // no file attached
  attach("3.MSG", "/out/x.mo0", 240, 6, kAttach);
  attach("4.MSG", "/out/x.mo0", 241, 5, kAttach);
  put("5.MSG", std::string(120, '\0'));          // short
  attach("9.MSG", "/out/x.mo0", 240, 5, kAttach);
  attach("10.MSG", "/out/x.mo0", 240, 5, kAttach);
  attach("11.MSG", long70, 240, 5, kAttach);

  struct Case {
    std::string name;
    NetAddress dest;
    std::uint16_t found;
  };
  const Case cases[] = {
      {"/out/x.mo0", {2, 240, 5, 0}, 9},       // number order: 9 before 10
      {"/out/x.mo0", {3, 240, 5, 7}, 9},       // zone and point are not compared
      {"/OUT/X.MO0", {2, 240, 5, 0}, 0},       // letter case counts
      {"/out/0001.MO0", {2, 240, 5, 0}, 1},
      {"/out/0001.mo0", {2, 240, 5, 0}, 0},
      {"/out/x.mo0", {2, 240, 6, 0}, 3},
      {"/out/x.mo0", {2, 242, 5, 0}, 0},
      {long70, {2, 240, 5, 0}, 11},            // a subject filling its field
      {long70 + "p", {2, 240, 5, 0}, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.found, store.findAttach(folder, c.name, c.dest)) << c.name;
  }
}

TEST(MsgNumberOfName, LeadingDigits) {
  struct Case {
    const char* name;
    std::uint16_t number;
  };
  for (const Case c : {Case{"1.MSG", 1}, Case{"65535.MSG", 65535}, Case{"65536.MSG", 0},
                       Case{"README.MSG", 0}, Case{"007.MSG", 7}, Case{"12a.msg", 12}}) {
    EXPECT_EQ(c.number, MsgNumberOfName(c.name)) << c.name;
  }
  EXPECT_EQ("dir/7.MSG", MsgFilePath("dir", 7));
  EXPECT_EQ("dir/7.MSG", MsgFilePath("dir\\", 7));
}

}  // namespace
}  // namespace vmr
