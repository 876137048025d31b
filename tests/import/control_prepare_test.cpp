// PrepareText on stored texts: with and without the lines of a text for
// sending, the reader's line rules, the size limit, and the preparation
// plugged into reading a *.MSG file.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/fake_host.h"
#include "import/control_lines.h"
#include "msgbase/msg_dir.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

constexpr std::size_t kLimit = 16383;
// The bare origin text, with two blanks in front of the address. They survive into the origin
// line, so they count in its length and belong to the text the EID check value covers.
const std::string kOrigin = "My BBS  (2:250/1)";
const std::string kPid = "\x01PID: Velmor 1.01";

// Holds the settings and serials that the calls of one test share. Both serials stand one below
// the first number given out: the first MSGID made here carries 00001001 and the first EID
// 00002001, and a serial still at its start value shows that no such line was made.
class PrepareTextTest : public ::testing::Test {
 protected:
  PrepareTextTest() {
    serials.msgidSerial = 0x1000;
    serials.eidSerial = 0x2000;
  }

  // A stored echomail of FIDO.TEST as the export hands it over.
  PackedMessage Echomail() const {
    PackedMessage m;
    m.areaTag = "FIDO.TEST";
    m.fromName = "Sysop";
    m.toName = "All";
    m.subject = "Test";
    m.originLine = kOrigin;
    m.ownAddress = {2, 250, 1, 0, ""};
    m.origZone = 1;
    return m;
  }

  // Runs PrepareText and returns the message as text. The buffer comes back at least limit bytes
  // long, whatever the text needs, so textLength alone tells where the text ends; bytes behind it
  // are no part of the message. The stored size must fit the 16 bits of textLength.
  std::string Prepare(PackedMessage& m, const std::string& stored, bool addKludges,
                      std::size_t limit = kLimit) {
    MessageText text(stored.begin(), stored.end());
    m.textLength = static_cast<std::uint16_t>(stored.size());
    EXPECT_EQ(0, PrepareText(m, text, addKludges, limit, settings, serials));
    EXPECT_GE(text.size(), limit);
    return std::string(text.begin(), text.begin() + m.textLength);
  }

  // The EID line the message gets with the next EID serial, its check value
  // over the given checked text.
  std::string Eid(const std::string& checked, std::uint32_t serial) const {
    // Eight hex digits and the closing NUL. The literal below is split behind \x01 because a hex
    // escape takes every hex digit that follows, and the E of EID is one.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", serial);
    return "\x01" "EID: " + LowerCase(Hex4(Crc16OfText(checked))) + " " + hex;
  }

  ControlLineSettings settings;
  MessageSerials serials;
};

TEST_F(PrepareTextTest, PlainStoredEchomailGetsEveryLine) {
  PackedMessage m = Echomail();
  const std::string out = Prepare(m, "Hello world\r\n", true);
  EXPECT_EQ(kPid + "\r\x01MSGID: 2:250/1 00001001\r" +
                Eid("y BBS  (2:250/1)SYSOPALLTEST", 0x2001) +
                "\rHello world\r---\r * Origin: My BBS  (2:250/1)\r",
            out);
  EXPECT_FALSE(m.isNetmail);
  EXPECT_EQ(11, m.visibleChars);
  EXPECT_EQ(2, m.lineCount);
  EXPECT_EQ(" Velmor 1.01", m.pid);
  EXPECT_EQ("2:250/1 00001001", m.msgid);
  EXPECT_EQ("---", m.tearLine);
  EXPECT_EQ("* Origin: My BBS  (2:250/1)", m.originLine);
}

const std::string kForeign =
    "AREA:FIDO.TEST\r"
    "\x01MSGID: 1:1/1 0badf00d\r"
    "\x01PID: Other 2.0\r"
    "Hello\r\n"
    "--- Other 2.0\r"
    " * Origin: Far away (1:1/1)\r"
    "SEEN-BY: 1/1 2\r"
    "\x01PATH: 1/1\r";

TEST_F(PrepareTextTest, KludgesOfAnotherSystemAreMadeOurs) {
  PackedMessage m = Echomail();
  const std::string out = Prepare(m, kForeign, true);
  EXPECT_EQ("\x01MSGID: 2:250/1 0badf00d\r" + Eid("y BBS  (2:250/1)SYSOPALLTEST", 0x2001) +
                "\r" + kPid + "\rHello\r\n---\r * Origin: My BBS  (2:250/1)\r",
            out);
  EXPECT_EQ("FIDO.TEST", m.areaTag);
  EXPECT_EQ("1/1", m.path);
  ASSERT_EQ(2, m.seenByCount);
  EXPECT_EQ((SeenByEntry{1, 1, 1}), m.seenBy[0]);
  EXPECT_EQ((SeenByEntry{1, 1, 2}), m.seenBy[1]);
  EXPECT_EQ(8, m.lineCount);
  EXPECT_EQ(5 + 3 + 27, m.visibleChars);
  EXPECT_EQ(0x1000u, serials.msgidSerial);  // the MSGID kept its serial
  EXPECT_EQ(0x2001u, serials.eidSerial);
}

TEST_F(PrepareTextTest, WithoutKludgesTheTextStays) {
  PackedMessage m = Echomail();
  const std::string out = Prepare(m, kForeign, false);
  // The text goes out as it was stored, ending with its CR.
  EXPECT_EQ(kForeign, out);
  EXPECT_EQ("FIDO.TEST", m.areaTag);
  EXPECT_EQ(" Other 2.0", m.pid);
  EXPECT_EQ("1:1/1 0badf00d", m.msgid);
  EXPECT_EQ("--- Other 2.0", m.tearLine);
  EXPECT_EQ("* Origin: Far away (1:1/1)", m.originLine);
  EXPECT_EQ(2, m.seenByCount);
  EXPECT_EQ(0x1000u, serials.msgidSerial);
  EXPECT_EQ(0x2000u, serials.eidSerial);
}

// INTL names the destination first and the sender second, so this mail goes from 1:100/5 to
// 2:250/1. FMPT is the sender's point and TOPT the addressee's. The FMPT literal is split because
// F would be read as part of the hex escape.
const std::string kNetmail =
    "\x01INTL 2:250/1 1:100/5\r"
    "\x01" "FMPT 3\r"
    "\x01TOPT 7\r"
    "\x01MSGID: 1:100/5.3 12345678\r"
    "Hi there\r\n";

TEST_F(PrepareTextTest, NetmailLinesAreTakenOutWithoutKludges) {
  PackedMessage m;
  const std::string out = Prepare(m, kNetmail, false);
  EXPECT_EQ("\x01MSGID: 1:100/5.3 12345678\rHi there\r", out);
  EXPECT_TRUE(m.isNetmail);
  EXPECT_EQ("2:250/1 1:100/5", m.intlText);
  EXPECT_EQ(2, m.destZone);
  EXPECT_EQ(1, m.origZone);
  EXPECT_EQ(3, m.origPoint);
  EXPECT_EQ(7, m.destPoint);
  EXPECT_EQ(8, m.visibleChars);
}

TEST_F(PrepareTextTest, ForwardedNetmailSpeaksForUs) {
  PackedMessage m;
  m.ownAddress = {2, 250, 1, 4, ""};
  m.originLine = kOrigin;  // netmail gets no origin line
  const std::string out = Prepare(m, kNetmail, true);
  EXPECT_EQ(kPid + "\r\x01MSGID: 2:250/1.4 12345678\rHi there\r", out);
  EXPECT_TRUE(m.isNetmail);
  EXPECT_EQ(4, m.origPoint);  // the FMPT line names our point
  EXPECT_EQ(7, m.destPoint);
  EXPECT_EQ("2:250/1 1:100/5", m.intlText);
  EXPECT_EQ(0x2000u, serials.eidSerial);  // no EID for netmail
}

TEST_F(PrepareTextTest, EmptyEchomail) {
  PackedMessage m = Echomail();
  const std::string out = Prepare(m, "\r\n\r\n", true);
  EXPECT_EQ(kPid + "\r\x01MSGID: 2:250/1 00001001\r" +
                Eid("y BBS  (2:250/1)SYSOPALLTEST", 0x2001) +
                "\r---\r * Origin: My BBS  (2:250/1)\r",
            out);
  EXPECT_EQ(0, m.visibleChars);
}

TEST_F(PrepareTextTest, TearAndOriginLines) {
  struct Case {
    const char* name;
    bool tearLineReplace;
    std::string origin;
    std::string stored;
    std::string body;  // the text behind the identity lines
  };
  const std::vector<Case> cases = {
      {"tear line kept when asked", false, kOrigin, "Hi\r--- Other\r* Origin: x\r",
       "Hi\r--- Other\r * Origin: My BBS  (2:250/1)\r"},
      {"bare tear line stays", true, kOrigin, "Hi\r---\r* Origin: x\r",
       "Hi\r---\r * Origin: My BBS  (2:250/1)\r"},
      {"a blank in front is not doubled", true, kOrigin, "Hi\r---\r * Origin: x\r",
       "Hi\r---\r * Origin: My BBS  (2:250/1)\r"},
      {"origin kept without an origin text", true, "", "Hi\r--- Other\r* Origin: x\r",
       "Hi\r---\r* Origin: x\r"},
      {"no origin added without an origin text", true, "", "Hi\r",
       "Hi\r---\r"},
      {"dashes are no tear line", true, kOrigin, "Hi\r----\r",
       "Hi\r----\r---\r * Origin: My BBS  (2:250/1)\r"},
  };
  for (const Case& c : cases) {
    settings.tearLineReplace = c.tearLineReplace;
    PackedMessage m = Echomail();
    m.originLine = c.origin;
    const std::string out = Prepare(m, c.stored, true);
    const std::string head = kPid + "\r\x01MSGID: 2:250/1 ";
    ASSERT_EQ(head, out.substr(0, head.size())) << c.name;
    const std::size_t eid = out.find("\x01" "EID: ");
    ASSERT_NE(std::string::npos, eid) << c.name;
    EXPECT_EQ(c.body, out.substr(eid + 20)) << c.name;
  }
}

TEST_F(PrepareTextTest, ReaderLineRules) {
  struct Case {
    const char* name;
    std::string stored;
    std::string out;
  };
  // Netmail from us with its identity lines in place, so that nothing is
  // added and only the walk shows.
  const std::string ids = "\x01PID: X\r\x01MSGID: 2:250/1 00000001\r";
  const std::string want = kPid + "\r\x01MSGID: 2:250/1 00000001\r";
  const std::vector<Case> cases = {
      {"removed line takes the line feed behind it", ids + "A\r\n\x01PATH: 1/1\r\nB\r\n",
       want + "A\r\nB\r"},
      {"blanks in front of a removed line stay", ids + "A\r   SEEN-BY: 1/1\rB\r",
       want + "A\r   B\r"},
      {"NUL becomes a blank", ids + std::string("Hel\0lo\r", 7), want + "Hel lo\r"},
      {"trailing control characters go", ids + "A\r\r\n\r\n\x01\r\n", want + "A\r"},
      {"last line without CR", ids + "A\rB", want + "A\rB\r"},
      {"area on line 2 is text", ids + "AREA:OTHER\r", want + "AREA:OTHER\r"},
  };
  for (const Case& c : cases) {
    PackedMessage m;
    m.ownAddress = {2, 250, 1, 0, ""};
    EXPECT_EQ(c.out, Prepare(m, c.stored, true)) << c.name;
    EXPECT_TRUE(m.isNetmail) << c.name;
  }
}

// The AREA line overrides the lack of an area tag from the caller, and the blanks around the tag
// are dropped.
TEST_F(PrepareTextTest, AreaOnTheFirstLineMakesEchomail) {
  PackedMessage m;
  m.ownAddress = {2, 250, 1, 0, ""};
  Prepare(m, "AREA: FIDO.TEST \rHi\r", false);
  EXPECT_EQ("FIDO.TEST", m.areaTag);
  EXPECT_FALSE(m.isNetmail);
}

// Blanks at either end of a line and the whole control line do not count, which leaves "Hello" and
// "World". All four lines enter the line count, the blank one too.
TEST_F(PrepareTextTest, VisibleCharacters) {
  PackedMessage m;
  Prepare(m, "  Hello  \r\n\x01" "CHRS: x\rWorld \r \r", false);
  EXPECT_EQ(5 + 5, m.visibleChars);
  EXPECT_EQ(4, m.lineCount);
}

TEST_F(PrepareTextTest, TextStaysWithinTheLimit) {
  // Echomail whose limit leaves room for the PID line only.
  const std::string stored = "Hello\r";
  const std::size_t withPid = kPid.size() + 1 + 6;  // PID CR, "Hello" CR
  PackedMessage m = Echomail();
  EXPECT_EQ(kPid + "\rHello\r", Prepare(m, stored, true, withPid + 3));
  // Lines left out use up no serial.
  EXPECT_EQ(0x1000u, serials.msgidSerial);
  EXPECT_EQ(0x2000u, serials.eidSerial);

  // A text longer than the limit is cut, and ends with CR all the same.
  PackedMessage n;
  const std::string out = Prepare(n, std::string(100, 'x') + "\r", false, 50);
  EXPECT_EQ(std::string(49, 'x') + "\r", out);
}

// One message object may be used for text after text, so what the new text does not name must come
// out empty. That includes the origin line, which is not added in a call without kludges.
TEST_F(PrepareTextTest, FieldsOfThePreviousMessageDoNotSurvive) {
  PackedMessage m = Echomail();
  m.pid = "old";
  m.msgid = "old";
  m.tearLine = "old";
  m.intlText = "old";
  m.flagKFS = m.flagTFS = m.flagDIR = true;
  m.seenByCount = 5;
  m.lineCount = 9;
  m.visibleChars = 9;
  Prepare(m, "Hi\r", false);
  EXPECT_EQ("", m.pid);
  EXPECT_EQ("", m.msgid);
  EXPECT_EQ("", m.tearLine);
  EXPECT_EQ("", m.intlText);
  EXPECT_EQ("", m.originLine);
  EXPECT_FALSE(m.flagKFS || m.flagTFS || m.flagDIR);
  EXPECT_EQ(0, m.seenByCount);
  EXPECT_EQ(1, m.lineCount);
  EXPECT_EQ(2, m.visibleChars);
}

// ---- plugged into reading *.MSG files ----

TEST(ControlLinePreparerTest, ReadMsgTextPreparesTheStoredText) {
  testing::ScratchDir scratch;
  const std::string dir = scratch.makeDir("ECHO");
  // The header's content does not matter to reading the text behind it.
  scratch.writeFile("ECHO/7.MSG", std::string(190, '\0') + kForeign + std::string(1, '\0'));

  FakeHost host;
  MsgDirSettings dirSettings;
  MsgDirStore store(host, dirSettings);
  ControlLineSettings settings;
  MessageSerials serials;
  ControlLinePreparer preparer(settings, serials);

  // The parse flag decides whether the text is rewritten: with it the SEEN-BY line goes and our
  // PID appears, without it the reverse. The fields for SEEN-BY and PATH are filled either way.
  for (bool parse : {true, false}) {
    PackedMessage m;
    m.areaTag = "FIDO.TEST";
    m.originLine = kOrigin;
    m.ownAddress = {2, 250, 1, 0, ""};
    MessageText text;
    ASSERT_EQ(0, store.readMsgText(dir, 7, parse, &preparer, m, text));
    const std::string out(text.begin(), text.begin() + m.textLength);
    EXPECT_EQ(parse, out.find("SEEN-BY") == std::string::npos) << parse;
    EXPECT_EQ(parse, out.find("\x01PID: Velmor 1.01\r") != std::string::npos) << parse;
    EXPECT_EQ(2, m.seenByCount) << parse;
    EXPECT_EQ("1/1", m.path);
  }
}

}  // namespace
}  // namespace vmr
