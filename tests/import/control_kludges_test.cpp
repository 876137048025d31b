// The identity lines (PID, MSGID, EID), the run's serial numbers, the
// netmail lines and the start of new local messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/fake_host.h"
#include "import/control_lines.h"

namespace vmr {
namespace {

// 2 January 1990, 10:20:30. As seconds since 1970: 7306 days and 37230
// seconds = 631275630, times 16 and kept to 32 bits = 5A0806E0h. Packed
// DOS date (10 << 9 | 1 << 5 | 2 = 1422h) and time (10 << 11 | 20 << 5 |
// 30 / 2 = 528Fh), times 16 and kept to 32 bits = 422528F0h.
DateTime StartOfRun() {
  DateTime t;
  t.year = 1990;
  t.month = 1;
  t.day = 2;
  t.hour = 10;
  t.minute = 20;
  t.second = 30;
  return t;
}
// Times 16 leaves the low four bits 0: a run started one second later begins 16 higher. The packed
// DOS time behind the EID start counts in steps of two seconds, so there the same step of 16 takes
// two seconds.
constexpr std::uint32_t kMsgidStart = 0x5A0806E0u;
constexpr std::uint32_t kEidStart = 0x422528F0u;

TEST(SerialsTest, StartFromTheClockAndCountUp) {
  FakeHost host;
  host.clock = StartOfRun();
  MessageSerials serials;
  // The clock must be set before this call, since both start values are taken from it.
  StartSerials(host, serials);
  EXPECT_EQ(kMsgidStart, serials.msgidSerial);
  EXPECT_EQ(kEidStart, serials.eidSerial);

  const std::string first = MsgidText(serials, {2, 250, 1, 0});
  const std::string second = MsgidText(serials, {2, 250, 1, 0});
  // The serial is raised first and then written, so the start value 5A0806E0h itself never
  // appears. A point of 0 is left out of the address.
  EXPECT_EQ("\x01MSGID: 2:250/1 5a0806e1", first);
  EXPECT_EQ("\x01MSGID: 2:250/1 5a0806e2", second);
  EXPECT_NE(first, second);
  EXPECT_EQ(kEidStart, serials.eidSerial);  // MSGIDs leave the EID serial alone
}

// The raise before use wraps FFFFFFFFh to 0, which is still written with all eight digits. The
// point, 4 here, is part of the address when it is not 0.
TEST(SerialsTest, KeptToThirtyTwoBits) {
  MessageSerials serials;
  serials.msgidSerial = 0xFFFFFFFFu;
  EXPECT_EQ("\x01MSGID: 1:2/3.4 00000000", MsgidText(serials, {1, 2, 3, 4}));
}

TEST(PidTextTest, NamesTheProductOfTheBuild) {
  ProcessorConfig config;
  // The same configuration goes into both calls, so the difference in the text comes from the
  // product alone.
  EXPECT_EQ("\x01PID: Velmor 1.01", PidText(ControlLineSettingsOf(config, StandardProduct())));
  EXPECT_EQ("\x01PID: VMR-286 1.01", PidText(ControlLineSettingsOf(config, Product286())));
}

TEST(ControlLineSettingsTest, TakenFromTheConfiguration) {
  ProcessorConfig config;
  config.mainAddress = {2, 250, 1, 0};
  config.akas = {{{2, 250, 2, 0}, "fidonet", true}};
  config.pointNet = 4711;
  config.zoneLimitedSeenBy = false;
  config.pointInZonePath = true;
  config.tearLineReplace = false;
  config.maxMessageSize = 8000;
  const ControlLineSettings s = ControlLineSettingsOf(config, StandardProduct());
  EXPECT_EQ(config.mainAddress, s.mainAddress);
  EXPECT_EQ(config.akas, s.akas);
  EXPECT_EQ(4711, s.pointNet);
  EXPECT_FALSE(s.zoneLimitedSeenBy);
  EXPECT_TRUE(s.pointInZonePath);
  EXPECT_FALSE(s.tearLineReplace);
  EXPECT_EQ(8000, s.maxMessageSize);
}

// The check text is the origin line from its twelfth character, then the from name, the to name
// and the subject, all in upper case. A name ends behind its second blank: "a b c d" gives "A B ".
// Leading "Re:" prefixes and the blanks after them go, however many there are, and the subject is
// then cut to 25 characters.
TEST(EidTextTest, CheckValueCoversOriginNamesAndSubject) {
  struct Case {
    const char* name;
    std::string origin;
    std::string from;
    std::string to;
    std::string subject;
    std::string checked;  // what the check value is made of
  };
  // "* Origin: X" has eleven characters and "* Origin: " ten, so neither adds anything to the
  // check text. A "Re:" behind other text stays, as in "Fw: Re: news".
  const std::vector<Case> cases = {
      {"all parts", "* Origin: Velmor test  (2:250/1)", "John Q Public", "All",
       "Re: RE:  hello there", "elmor test  (2:250/1)JOHN Q ALLHELLO THERE"},
      {"long subject", "* Origin: X", "Sysop", "Jane Doe",
       "a subject much longer than twenty-five characters",
       "SYSOPJANE DOEA SUBJECT MUCH LONGER THA"},
      {"short origin", "* Origin: ", "a b c d", "", "RE:", "A B "},
      {"re inside the subject", "", "x", "y", "Fw: Re: news", "XYFW: RE: NEWS"},
  };
  for (const Case& c : cases) {
    PackedMessage m;
    m.originLine = c.origin;
    m.fromName = c.from;
    m.toName = c.to;
    m.subject = c.subject;
    MessageSerials serials;
    serials.eidSerial = 0x0000ABCDu;
    // The literal is split because E is a hex digit: in one piece, "\x01E" would be read as a
    // single escape. The same holds for FMPT, AREA, CHRS and FLAGS.
    const std::string want = "\x01" "EID: " + LowerCase(Hex4(Crc16OfText(c.checked))) +
                             " 0000abce";
    EXPECT_EQ(want, EidText(serials, m)) << c.name;
    EXPECT_EQ(0x0000ABCEu, serials.eidSerial);
  }
}

TEST(EidTextTest, KnownCheckValue) {
  // CRC-16/XMODEM of "123456789" is 31C3h; the origin text starts at its
  // twelfth character.
  PackedMessage m;
  m.originLine = "* Origin: x123456789";
  MessageSerials serials;
  // The expected value is written out here, so a fault in Crc16OfText shows; the test above uses
  // that function on both sides. The empty names and subject add nothing, and fresh serials count
  // from 0, so the first is 1.
  EXPECT_EQ("\x01" "EID: 31c3 00000001", EidText(serials, m));
}

TEST(NetmailKludgesTest, PointAndZoneLines) {
  PackedMessage m;
  m.isNetmail = true;
  m.origPoint = 3;
  m.destPoint = 5;
  m.intlText = "2:250/1 1:100/1";
  EXPECT_EQ("\x01" "FMPT 3\r\x01TOPT 5\r\x01INTL 2:250/1 1:100/1\r", NetmailKludges(m));
  // A point of 0 and an empty intlText each leave out their line; TOPT remains because destPoint
  // is still 5.
  m.origPoint = 0;
  m.intlText.clear();
  EXPECT_EQ("\x01TOPT 5\r", NetmailKludges(m));
  // Echomail gets none of these lines, even with both points set.
  m.isNetmail = false;
  m.origPoint = 3;
  EXPECT_EQ("", NetmailKludges(m));
}

// ---- new local messages ----

class ComposeLocalMessageTest : public ::testing::Test {
 protected:
  // The message starts with leftovers in the fields that a new message must have reset, such as
  // cost, the reply links, path and intlText. A field that ComposeLocalMessage forgot would keep
  // its old value and fail the test.
  ComposeLocalMessageTest() {
    host.clock = StartOfRun();
    host.clock.year = 2003;
    settings.mainAddress = {2, 250, 1, 0};
    serials.msgidSerial = 0x100;
    serials.eidSerial = 0x200;
    message.fromName = "ARCmail";
    message.toName = "Sysop";
    message.subject = "0000FFFA.MO1";
    message.origZone = 2;
    message.origNet = 250;
    message.origNode = 1;
    message.destZone = 2;
    message.destNet = 240;
    message.destNode = 5;
    // Every bit is set, so an attribute bit that is only added to, not replaced, would show.
    message.attribute = 0xFFFF;
    message.cost = 9;
    message.replyToNum = 1;
    message.replyToPos = 2;
    message.nextReplyNum = 3;
    message.path = "1/1";
    message.intlText = "old";
    message.seenByCount = 4;
  }

  // Only the first textLength bytes are the message; text.size() is the size of the whole buffer.
  std::string Text() const {
    return std::string(text.begin(), text.begin() + message.textLength);
  }

  FakeHost host;
  ControlLineSettings settings;
  MessageSerials serials;
  PackedMessage message;
  MessageText text;
};

TEST_F(ComposeLocalMessageTest, NetmailInOurZone) {
  message.isNetmail = true;
  ASSERT_EQ(0, ComposeLocalMessage(host, settings, serials, message, text));
  // The year is kept without its century: 2003 becomes 3.
  EXPECT_EQ((MessageDateTime{3, 1, 2, 10, 20, 30}), message.dateTime);
  EXPECT_EQ(0x0181, message.attribute);  // local, private, kill/sent
  EXPECT_EQ(0, message.cost);
  EXPECT_EQ(0, message.replyToNum);
  EXPECT_EQ(0, message.replyToPos);
  EXPECT_EQ(0, message.nextReplyNum);
  EXPECT_EQ("", message.path);
  EXPECT_EQ("", message.intlText);
  EXPECT_EQ(0, message.seenByCount);
  EXPECT_EQ("\x01PID: Velmor 1.01\r\x01MSGID: 2:250/1 00000101\r", Text());
  EXPECT_EQ(kLocalTextBuffer, text.size());
}

// The destination comes first and the origin second, each with its point unless that is 0. In the
// last row the zones are equal to each other but differ from the main address's zone 2, and INTL
// is still made; its text is cut at 30 characters, which takes the origin's point but leaves the
// dot.
TEST_F(ComposeLocalMessageTest, NetmailAcrossZonesGetsIntl) {
  struct Case {
    std::uint16_t origZone;
    std::uint16_t origPoint;
    std::uint16_t destZone;
    std::uint16_t destPoint;
    std::string intl;
  };
  const std::vector<Case> cases = {
      {2, 0, 1, 0, "1:240/5 2:250/1"},
      {1, 0, 2, 0, "2:240/5 1:250/1"},
      {3, 7, 1, 9, "1:240/5.9 3:250/1.7"},
      {32000, 32000, 32000, 32000, "32000:240/5.32000 32000:250/1."},
  };
  for (const Case& c : cases) {
    message.isNetmail = true;
    message.origZone = c.origZone;
    message.origPoint = c.origPoint;
    message.destZone = c.destZone;
    message.destPoint = c.destPoint;
    // The same message is used again for each row, so the text left by the row before must be
    // replaced, not added to.
    ASSERT_EQ(0, ComposeLocalMessage(host, settings, serials, message, text));
    EXPECT_EQ(c.intl, message.intlText);
  }
}

TEST_F(ComposeLocalMessageTest, EchomailGetsEid) {
  message.isNetmail = false;
  message.areaTag = "FIDO.TEST";
  message.originLine = "* Origin: Test  (2:250/1)";
  message.subject = "Hello";
  message.toName = "All";
  message.fromName = "Sysop";
  ASSERT_EQ(0, ComposeLocalMessage(host, settings, serials, message, text));
  // Only the local bit: private and kill/sent, 0081h together, are for netmail.
  EXPECT_EQ(0x0100, message.attribute);
  // "* Origin: " and the T are the eleven characters skipped, so the check text begins with "est".
  // The EID serial goes from 200h to 201h, independently of the MSGID serial.
  const std::string eid =
      "\x01" "EID: " + LowerCase(Hex4(Crc16OfText("est  (2:250/1)SYSOPALLHELLO"))) +
      " 00000201";
  EXPECT_EQ("\x01PID: Velmor 1.01\r\x01MSGID: 2:250/1 00000101\r" + eid + "\r", Text());
}

// From 32767 bytes of free memory on, the buffer has its full size; below that it is half of what
// is free, so 32766 gives 16383. The smallest row, 100 bytes, still holds the identity lines.
TEST_F(ComposeLocalMessageTest, BufferFromFreeMemory) {
  struct Case {
    std::uint32_t freeMemory;
    std::size_t buffer;
  };
  const std::vector<Case> cases = {
      {32767, kLocalTextBuffer}, {32766, 16383}, {20000, 10000}, {200, 100}};
  for (const Case& c : cases) {
    host.memoryFree = c.freeMemory;
    message.isNetmail = true;
    ASSERT_EQ(0, ComposeLocalMessage(host, settings, serials, message, text)) << c.freeMemory;
    EXPECT_EQ(c.buffer, text.size()) << c.freeMemory;
  }
}

TEST_F(ComposeLocalMessageTest, NoRoomForTheIdentityLines) {
  host.memoryFree = 60;  // 30 bytes: PID and MSGID need 44
  message.isNetmail = true;
  // Copied before the call because a failure must leave the message as it was. The serial is not
  // used up either: it is still 100h afterwards.
  const PackedMessage before = message;
  EXPECT_EQ(status::kNotEnoughMemory,
            ComposeLocalMessage(host, settings, serials, message, text));
  EXPECT_EQ(before.attribute, message.attribute);
  EXPECT_EQ(before.path, message.path);
  EXPECT_EQ(before.intlText, message.intlText);
  EXPECT_EQ(0x100u, serials.msgidSerial);
}

}  // namespace
}  // namespace vmr
