// The Hudson records against fixtures laid down from the layout tables,
// the conversions between a header and the message record, and the
// attribute tables.
#include <gtest/gtest.h>

#include "core/status.h"
#include "msgbase/hudson_attr.h"
#include "msgbase/hudson_format.h"
#include "msgbase/hudson_message.h"
#include "hudson_test_support.h"

namespace vmr {
namespace {

using namespace vmr::testing;

// Checks the Hudson record codecs, the copying between a header and a message, the attribute
// mappings and the status texts, all on values in memory. The record tests build a byte image with
// the fixture helpers, decode it, compare the fields, then encode the result and compare the bytes
// with the image. That catches a wrong offset even when decoder and encoder share the mistake. The
// later tests hand a PackedMessage to the conversions, which change it or the header in place. No
// test depends on another, so they can run in any order.
std::vector<std::uint8_t> Raw(const std::string& s) { return AsBytes(s); }

// Paired fields such as destNet and origNet, or msgAttr and netAttr, get different values, so a
// swapped pair shows up in the comparisons.
TEST(HudsonRecords, HeaderDecodesFromTheTableAndEncodesBackByteForByte) {
  HeaderFixture f;
  f.msgNum = 1234;
  f.replyTo = 1200;
  f.nextReply = 1300;
  f.timesRead = 7;
  f.startBlock = 0xFEDC;  // unsigned: above 32767 must not turn negative
  f.numBlocks = 3;
  f.destNet = 2426;
  f.destNode = 4;
  f.origNet = 2427;
  f.origNode = 5;
  f.destZone = 2;
  f.origZone = 3;
  f.cost = 65535;
  f.msgAttr = 0x48;
  f.netAttr = 0x21;
  f.board = 200;
  f.postTime = "23:59";
  f.postDate = "01-31-92";
  // whoTo and subject fill their fields to the last character, while whoFrom is shorter, so both
  // the full and the padded form of a text are covered.
  f.whoTo = std::string(35, 'T');
  f.whoFrom = "Joe Sysop";
  f.subject = std::string(72, 'S');
  const std::vector<std::uint8_t> fixture = Raw(HeaderBytes(f));

  const HudsonHeader h = DecodeHeader(fixture);
  EXPECT_EQ(h.msgNum, 1234);
  EXPECT_EQ(h.replyTo, 1200);
  EXPECT_EQ(h.nextReply, 1300);
  EXPECT_EQ(h.timesRead, 7);
  EXPECT_EQ(h.startBlock, 0xFEDC);
  EXPECT_EQ(h.numBlocks, 3);
  EXPECT_EQ(h.destNet, 2426);
  EXPECT_EQ(h.destNode, 4);
  EXPECT_EQ(h.origNet, 2427);
  EXPECT_EQ(h.origNode, 5);
  EXPECT_EQ(h.destZone, 2);
  EXPECT_EQ(h.origZone, 3);
  EXPECT_EQ(h.cost, 65535);
  EXPECT_EQ(h.msgAttr, 0x48);
  EXPECT_EQ(h.netAttr, 0x21);
  EXPECT_EQ(h.board, 200);
  EXPECT_EQ(h.postTime, "23:59");
  EXPECT_EQ(h.postDate, "01-31-92");
  EXPECT_EQ(h.whoTo, f.whoTo);
  EXPECT_EQ(h.whoFrom, "Joe Sysop");
  EXPECT_EQ(h.subject, f.subject);

  // The buffer starts as AAh so that a byte EncodeHeader skips, for instance in the unused tail of
  // whoFrom, differs from the fixture instead of passing as a lucky zero.
  std::vector<std::uint8_t> out(hudson::kHeaderSize, 0xAA);
  EncodeHeader(h, out);
  EXPECT_EQ(out, fixture);
}

TEST(HudsonRecords, NegativeNumbersAndOverlongTexts) {
  HudsonHeader h;
  h.msgNum = -1;
  h.whoTo = std::string(40, 'x');    // field holds 35
  h.subject = std::string(80, 's');  // field holds 72
  std::vector<std::uint8_t> out(hudson::kHeaderSize);
  EncodeHeader(h, out);
  const std::string bytes = AsString(out);
  // Message numbers are signed 16-bit words, so -1 is stored as FFFFh and has to come back as -1,
  // not as 65535.
  EXPECT_EQ(WordAt(bytes, 0), 0xFFFF);
  EXPECT_EQ(ByteAt(bytes, 42), 35);
  // A text starts with a length byte, which must hold the clipped length 72 and not the 80 asked
  // for. The characters then run from 115 to 114 + 72 = 186, the last index of a 187-byte record.
  EXPECT_EQ(ByteAt(bytes, 114), 72);
  // The subject's last character is the record's last byte; nothing spills.
  EXPECT_EQ(ByteAt(bytes, 186), 's');
  EXPECT_EQ(DecodeHeader(out).msgNum, -1);
}

TEST(HudsonRecords, InfoBoardsSitAtTheirOffsets) {
  // The list gives pairs of board and message count. Counts are words from offset 6 on and boards
  // start at 1, so board 7 sits at 6 + 2 * 6 = 18 and board 200 at 404.
  const std::vector<std::uint8_t> fixture = Raw(InfoBytes(1, 4711, 300, {{1, 10}, {7, 20}, {200, 270}}));
  const HudsonInfo info = DecodeInfo(fixture);
  EXPECT_EQ(info.lowMsg, 1);
  EXPECT_EQ(info.highMsg, 4711);
  EXPECT_EQ(info.totalMsgs, 300);
  EXPECT_EQ(info.active(1), 10);
  EXPECT_EQ(info.active(7), 20);
  EXPECT_EQ(info.active(200), 270);
  // A board that the fixture does not list reads as 0.
  EXPECT_EQ(info.active(2), 0);
  std::vector<std::uint8_t> out(hudson::kInfoSize, 0xAA);
  EncodeInfo(info, out);
  EXPECT_EQ(out, fixture);
}

TEST(HudsonRecords, IndexAndNameIndexRecords) {
  struct Case {
    int msgNum;
    unsigned board;
  };
  // The numbers are a small one, the largest a signed word can hold, and a negative one that must
  // keep its sign. The board follows as a single byte, which is why 200 has to stay positive.
  for (const Case c : {Case{2, 1}, Case{32767, 200}, Case{-1, 17}}) {
    const std::vector<std::uint8_t> fixture = Raw(IndexBytes(c.msgNum, c.board));
    const HudsonIndexRecord r = DecodeIndexRecord(fixture);
    EXPECT_EQ(r.msgNum, c.msgNum);
    EXPECT_EQ(r.board, c.board);
    std::vector<std::uint8_t> out(hudson::kIdxSize);
    EncodeIndexRecord(r, out);
    EXPECT_EQ(out, fixture);
  }
  const std::vector<std::uint8_t> fixture = Raw(ToIdxBytes("Hans Mustermann"));
  EXPECT_EQ(DecodeToIdxRecord(fixture), "Hans Mustermann");
  // Prefilled so that the bytes behind the 15 characters of the name must be written too.
  std::vector<std::uint8_t> out(hudson::kToIdxSize, 0xAA);
  EncodeToIdxRecord("Hans Mustermann", out);
  EXPECT_EQ(out, fixture);
}

// Parsing does not validate: the missing day of "03-" stays 0 instead of becoming 1. A four-digit
// year is taken as it stands, and seconds are used when the time has a third number.
TEST(HudsonDates, PostDateAndTimeReadBack) {
  struct Case {
    const char* date;
    const char* time;
    MessageDateTime expected;
  };
  const Case cases[] = {
      {"01-31-92", "13:45", {1992, 1, 31, 13, 45, 0}},
      // Two digits: 80..99 are 19xx, 0..79 are 20xx.
      {"01-31-05", "00:00", {2005, 1, 31, 0, 0, 0}},
      {"01-31-79", "00:00", {2079, 1, 31, 0, 0, 0}},
      {"01-31-80", "00:00", {1980, 1, 31, 0, 0, 0}},
      {"12-24-99", "23:59:58", {1999, 12, 24, 23, 59, 58}},
      // Numbers are runs of digits wherever the separators are.
      {"7/4/1996", "9.5", {1996, 7, 4, 9, 5, 0}},
      // Missing numbers read as 0; a year 0 is 2000.
      {"03-", "", {2000, 3, 0, 0, 0, 0}},
      {"", "12", {2000, 0, 0, 12, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time);
    EXPECT_EQ(ParseHudsonDateTime(c.date, c.time), c.expected);
  }
}

// The year is written modulo 100, so 1992 and 92 both give "92" and 2000 gives "00". Seconds are
// cut off, not rounded: 23:59:59 stays "23:59" and does not move the date on.
TEST(HudsonDates, WrittenWithTheYearWithinItsCentury) {
  struct Case {
    MessageDateTime t;
    const char* date;
    const char* time;
  };
  const Case cases[] = {
      {{1992, 1, 31, 13, 45, 12}, "01-31-92", "13:45"},
      {{92, 1, 31, 8, 5, 0}, "01-31-92", "08:05"},  // as a packet writes it
      {{2005, 1, 31, 0, 0, 0}, "01-31-05", "00:00"},
      {{2000, 12, 1, 23, 59, 59}, "12-01-00", "23:59"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HudsonPostDate(c.t), c.date);
    EXPECT_EQ(HudsonPostTime(c.t), c.time);
  }
}

TEST(HudsonHeaderFields, MessageFieldsGoIntoTheHeaderAsTheBbsReadsThem) {
  PackedMessage m = Echo(std::string(40, 't'), std::string(80, 's'), 0);
  m.fromName = std::string(36, 'f');
  m.origZone = 0x0102;  // only the low 8 bits fit
  m.destZone = 0x00FF;
  m.cost = 17;
  // The high byte 0Ch goes to msgAttr and the low byte 2Dh to netAttr, the latter only for
  // netmail.
  m.hudsonAttr = 0x0C2D;

  HudsonHeader h;
  // These values differ from the defaults so that the checks at the end notice if
  // SetHeaderMessageFields resets them.
  h.msgNum = 99;
  h.replyTo = 5;
  h.nextReply = 6;
  h.startBlock = 40;
  h.numBlocks = 2;
  h.board = 9;
  SetHeaderMessageFields(m, h);
  EXPECT_EQ(h.origZone, 0x02);
  EXPECT_EQ(h.destZone, 0xFF);
  EXPECT_EQ(h.msgAttr, 0x0C);
  EXPECT_EQ(h.netAttr, 0) << "echomail carries no netmail attributes";
  EXPECT_EQ(h.whoTo, std::string(35, 't'));
  EXPECT_EQ(h.whoFrom, std::string(35, 'f'));
  EXPECT_EQ(h.subject, std::string(72, 's'));
  EXPECT_EQ(h.cost, 17);
  // The test sets no date itself; date and time are those of the message that Echo builds.
  EXPECT_EQ(h.postDate, "01-31-92");
  EXPECT_EQ(h.postTime, "13:45");
  // What the header keeps for itself is left alone.
  EXPECT_EQ(h.msgNum, 99);
  EXPECT_EQ(h.replyTo, 5);
  EXPECT_EQ(h.nextReply, 6);
  EXPECT_EQ(h.startBlock, 40);
  EXPECT_EQ(h.numBlocks, 2);
  EXPECT_EQ(h.board, 9);

  // Only isNetmail changes before the second call. The flag therefore decides about netAttr, not
  // the 04h bit of msgAttr, which was already set the first time.
  m.isNetmail = true;
  SetHeaderMessageFields(m, h);
  EXPECT_EQ(h.netAttr, 0x2D);
}

// One PackedMessage may be used for header after header, so each field a header cannot supply has
// to be cleared, or a message would show the area, origin or flags of the one before it.
TEST(HudsonHeaderFields, ReadingAHeaderLeavesNothingOfThePreviousMessage) {
  PackedMessage m;
  m.areaTag = "OLD";
  m.pid = "pid";
  m.eid = "eid";
  m.msgid = "msgid";
  m.originLine = "origin";
  m.tearLine = "tear";
  m.path = "2426/1";
  m.flagKFS = m.flagTFS = m.flagDIR = true;
  m.seenByCount = 3;
  m.origPoint = 4;
  m.destPoint = 5;

  HudsonHeader h = DecodeHeader(Raw(HeaderBytes(HeaderFixture{})));
  // With the top bit set, a signed byte would widen to FFFEh instead of 00FEh.
  h.origZone = 0xFE;
  h.msgAttr = 0x04;
  h.netAttr = 0x41;
  h.postDate = "02-29-96";
  h.postTime = "12:34";
  MessageFromHeader(h, m);
  EXPECT_TRUE(m.areaTag.empty() && m.pid.empty() && m.eid.empty() && m.msgid.empty());
  EXPECT_TRUE(m.originLine.empty() && m.tearLine.empty() && m.path.empty());
  EXPECT_FALSE(m.flagKFS || m.flagTFS || m.flagDIR);
  EXPECT_EQ(m.seenByCount, 0);
  EXPECT_EQ(m.origPoint, 0);
  EXPECT_EQ(m.destPoint, 0);
  EXPECT_EQ(m.origZone, 0xFE) << "widened, not sign-extended";
  // msgAttr is the high byte and netAttr the low one: 04h and 41h make 0441h.
  EXPECT_EQ(m.hudsonAttr, 0x0441);
  EXPECT_EQ(m.dateTime, (MessageDateTime{1996, 2, 29, 12, 34, 0}));
  EXPECT_EQ(m.toName, "All");
  EXPECT_EQ(m.fromName, "Sysop");
  EXPECT_EQ(m.subject, "Test");
}

// Private becomes 0800h for any message. Netmail adds 0400h and the few netmail bits that are
// stored, so FFFFh gives 0800h + 0400h + 40h + 20h + 08h + 04h = 0C6Ch.
TEST(HudsonAttributes, ToHudsonAttr) {
  struct Case {
    std::uint16_t attribute;
    bool netmail;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {0x0000, false, 0x0000},
      {0x0001, false, 0x0800},  // private
      {0xFFFF, false, 0x0800},  // echomail: nothing but private
      {0x0000, true, 0x0400},
      {0x0002, true, 0x0408},   // crash
      {0x0010, true, 0x0404},   // file attached
      {0x4000, true, 0x0420},   // audit request
      {0x8000, true, 0x0440},   // file update request
      {0x2000, true, 0x0400},   // is-return-receipt: not stored
      {0x0188, true, 0x0400},   // sent, kill/sent, local: not stored
      {0xFFFF, true, 0x0C6C},
  };
  for (const Case& c : cases) {
    PackedMessage m;
    m.attribute = c.attribute;
    m.isNetmail = c.netmail;
    m.hudsonAttr = 0xFFFF;  // replaced, not merged
    toHudsonAttr(m);
    EXPECT_EQ(m.hudsonAttr, c.expected) << std::hex << c.attribute << " netmail " << c.netmail;
  }
}

// The 0400h bit turns isNetmail on and opens the low byte for reading. With 7FFFh, the bits 01h to
// 40h give 0080h, 0008h, 0010h, 0002h, nothing, 4000h and 2000h, and private adds 0001h, together
// 609Bh. Bits 01h and 02h are understood here although toHudsonAttr does not write them.
TEST(HudsonAttributes, FromHudsonAttr) {
  struct Case {
    std::uint16_t hudsonAttr;
    bool netmailBefore;
    std::uint16_t attribute;
    bool netmailAfter;
  };
  const Case cases[] = {
      {0x0000, false, 0x0000, false},
      {0x0000, true, 0x0000, true},     // isNetmail is only ever set, not cleared
      {0x0800, false, 0x0001, false},
      {0x007F, false, 0x0000, false},   // netAttr counts only for netmail
      {0x0440, false, 0x2000, true},    // return receipt comes back as bit 13
      {0x0401, false, 0x0080, true},
      {0x0402, false, 0x0008, true},
      {0x0404, false, 0x0010, true},
      {0x0408, false, 0x0002, true},
      {0x0410, false, 0x0000, true},    // receipt requested: nothing
      {0x0420, false, 0x4000, true},
      {0x7FFF, false, 0x609B, true},
  };
  for (const Case& c : cases) {
    PackedMessage m;
    m.hudsonAttr = c.hudsonAttr;
    // isNetmail is both input and output, so each case sets it before the call and checks it
    // afterwards.
    m.isNetmail = c.netmailBefore;
    m.attribute = 0xFFFF;  // starts from 0
    fromHudsonAttr(m);
    EXPECT_EQ(m.attribute, c.attribute) << std::hex << c.hudsonAttr;
    EXPECT_EQ(m.isNetmail, c.netmailAfter) << std::hex << c.hudsonAttr;
  }
}

TEST(HudsonAttributes, TheTwoDirectionsDisagreeOnBits13And15) {
  // A netmail with bit 13 (is return receipt) stores nothing for it, one
  // with bit 15 (update request) stores 0040h, and 0040h reads back as
  // bit 13.
  PackedMessage m;
  m.isNetmail = true;
  m.attribute = fts_attr::kIsReturnReceipt;
  toHudsonAttr(m);
  EXPECT_EQ(m.hudsonAttr, 0x0400);
  m.attribute = fts_attr::kFileUpdateRequest;
  toHudsonAttr(m);
  EXPECT_EQ(m.hudsonAttr, 0x0440);
  // This reads what the call before it stored in the same message, so it is a full round trip:
  // 8000h, then 0440h, then 2000h.
  fromHudsonAttr(m);
  EXPECT_EQ(m.attribute, fts_attr::kIsReturnReceipt);
}

// 154 and 44 end in the same digit and share the words "Write fault", while the digits before it
// pick the file. 120 ends in 0 and leaves nothing behind the prefix; 3 and 9 are whole messages
// without a file name.
TEST(HudsonStatusTexts, CodesOfOtherFileGroups) {
  EXPECT_EQ(statusText(154), "*.MSG-Files: Write fault");
  EXPECT_EQ(statusText(120), "LIMITS.CTL: ");
  EXPECT_EQ(statusText(3), "Message base is corrupted");
  EXPECT_EQ(statusText(9), "Can't lock message base");
  EXPECT_EQ(statusText(11), "MSGHDR.BBS: Can't open");
  EXPECT_EQ(statusText(44), "MSGTOIDX: Write fault");
}

}  // namespace
}  // namespace vmr
