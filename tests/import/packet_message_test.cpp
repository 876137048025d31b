// ReadPackedMessage and ReadMessageText over hand-made packed messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/memory_file.h"
#include "import/packet_reader.h"
#include "import/packet_test_bytes.h"

namespace vmr {
namespace {

using testing::MessageBody;
using testing::MessageFields;

// What follows a message in the file: the next mark and a little more, so
// that a test can see where the reader left the file.
const std::string kBehind = std::string("\x02\x00NEXT", 6);

// The buffer is usually larger than the message, so only the first textLength characters count;
// what lies behind them in the vector is leftover room and must not be compared.
std::string TextOf(const PackedMessage& m, const MessageText& text) {
  return std::string(text.begin(), text.begin() + m.textLength);
}

// Reads byte by byte until a read fails or gives nothing, which leaves the file at its end, so it
// can be asked only once per file. The result may hold NULs, as kBehind does, and must be compared
// as a std::string.
std::string RestOf(MemoryFile& file) {
  std::string rest;
  std::uint8_t c = 0;
  std::size_t got = 0;
  while (file.read(std::span(&c, 1), got) == dos::kOk && got == 1) rest += static_cast<char>(c);
  return rest;
}

// With the default chunk size a short text fits into one read; tests that care about read
// boundaries pass a small one.
TextReadLimits Limits(std::size_t limit, std::size_t chunkSize = kTextChunkSize) {
  TextReadLimits l;
  l.limit = limit;
  l.chunkSize = chunkSize;
  return l;
}

struct TextCase {
  const char* what;
  // MessageBody puts the terminating NUL behind it, so a case never ends its text itself.
  std::string text;  // the text part, without its NUL
  // Line ends, blanks and control characters at the end of the text are replaced by a single CR
  // LF. A text with nothing left stays empty and gets no CR LF either.
  std::string want;  // the text in the buffer
  // Counts from the first to the last non-blank character of each line that stays, inner blanks
  // included. "Hi", "--- X" and " * Origin: Y (1:2/3)" give 2 + 5 + 19 = 26; the blank in front of
  // the asterisk is left out.
  unsigned visibleChars;
  // One more than the number of CRs read, whether or not their lines stay: a netmail text with
  // INTL, FMPT, TOPT and "Hi" has four CRs and counts 5, though one line is left. Line feeds do
  // not count.
  unsigned lineCount;
};

// Every case is read with several chunk sizes, so that a line, a CR LF
// pair or a removed line falling across two reads is covered.
TEST(PacketMessage, TextLinesAsTheyStay) {
  const TextCase cases[] = {
      {"two CR LF pairs before the NUL", "Hello\r\n\r\n", "Hello\r\n", 5, 3},
      {"plain CR lines keep inner blanks", "One\rTwo  \r", "One\rTwo  \r\n", 6, 3},
      {"last line without CR", "One\rTwo", "One\rTwo\r\n", 6, 2},
      {"empty text", "", "", 0, 1},
      {"only line ends", "\r\n\r\n\r", "", 0, 4},
      {"SEEN-BY and PATH only", "SEEN-BY: 201/100 200\r\x01PATH: 201/100\r", "", 0, 3},
      {"SEEN-BY and PATH with line feeds", "SEEN-BY: 201/100\r\n\x01PATH: 201/100\r\n", "", 0, 3},
      // CrashMail II puts several line feeds in front of its SEEN-BY lines.
      {"several line feeds before SEEN-BY", "Hi\r\n\n\n\nSEEN-BY: 201/100\r\n\n\x01PATH: 201/100\r",
       "Hi\r\n", 2, 4},
      {"AREA line goes with its line feed", "AREA:TEST.ECHO\r\nHello\r\n", "Hello\r\n", 5, 3},
      {"AREA on the second line stays", "Hi\rAREA:X\r", "Hi\rAREA:X\r\n", 8, 3},
      {"leading blanks and line feed do not count", "  Indented  \r\nNext\r",
       "  Indented  \r\nNext\r\n", 12, 3},
      {"a line feed not behind a removed line stays", "A\r\nB\r", "A\r\nB\r\n", 2, 3},
      {"kludge lines stay but are not visible", "\x01MSGID: 2:201/300 1\rText\r",
       "\x01MSGID: 2:201/300 1\rText\r\n", 4, 3},
      {"tear and origin lines are visible", "Hi\r--- X\r * Origin: Y (1:2/3)\r",
       "Hi\r--- X\r * Origin: Y (1:2/3)\r\n", 26, 4},
      {"netmail lines are taken out",
       "\x01INTL 1:100/200 2:201/300\r\x01" "FMPT 5\r\x01TOPT 7\rHi\r", "Hi\r\n", 2, 5},
      {"a removed line keeps the blanks in front of it", " SEEN-BY: 1/2\r\nX\r", " X\r\n", 1, 3},
      {"trailing control characters go", "Bye\r\x01\x02\r", "Bye\r\n", 3, 3},
      {"code page 437 letters are visible", "\x84\x94\x81\r", "\x84\x94\x81\r\n", 3, 2},
      // Counted while the line stands, stripped with the end of the text.
      {"a lone control character", "\x02", "", 1, 1},
  };
  for (const TextCase& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                              kTextChunkSize}) {
      MessageFields f;
      f.text = c.text;
      MemoryFile file(MessageBody(f) + kBehind);
      PackedMessage m;
      // Smaller than the limit of 1000 used below, so the reader has to cope with a buffer that
      // does not yet have room for the limit.
      MessageText text(100);
      bool complete = false;
      ASSERT_EQ(status::kOk, ReadPackedMessage(file, Limits(1000, chunk), m, text, complete))
          << c.what;
      EXPECT_EQ(c.want, TextOf(m, text)) << c.what << ", chunk " << chunk;
      EXPECT_EQ(c.visibleChars, m.visibleChars) << c.what << ", chunk " << chunk;
      EXPECT_EQ(c.lineCount, m.lineCount) << c.what << ", chunk " << chunk;
      EXPECT_TRUE(complete) << c.what;
      // Reads in chunks can run past the NUL, so the reader has to put the file back directly
      // behind it. Otherwise the next message would be looked for in the wrong place.
      EXPECT_EQ(kBehind, RestOf(file)) << c.what << ", chunk " << chunk;
    }
  }
}

TEST(PacketMessage, ControlLinesFillTheMessage) {
  MessageFields f;
  f.text =
      "AREA:  TEST.ECHO  \r\x01MSGID: 2:201/300 12345678\r\x01PID: Tool 1\rBody\r--- Tear\r"
      " * Origin: Somewhere (2:201/300)\rSEEN-BY: 201/100 200 300\r\x01PATH: 201/300 201/100\r";
  MemoryFile file(MessageBody(f) + kBehind);
  PackedMessage m;
  // SEEN-BY entries carry only net and node. Their zone comes from the value the caller left here,
  // since this text has no INTL line to change it.
  m.origZone = 2;
  MessageText text(100);
  bool complete = false;
  ASSERT_EQ(status::kOk, ReadPackedMessage(file, Limits(1000), m, text, complete));
  // Blanks on both sides of the tag are dropped.
  EXPECT_EQ("TEST.ECHO", m.areaTag);
  EXPECT_FALSE(m.isNetmail);
  EXPECT_EQ("2:201/300 12345678", m.msgid);
  // The blank behind the colon stays here, unlike in msgid above, which begins with its first
  // digit.
  EXPECT_EQ(" Tool 1", m.pid);
  EXPECT_EQ("--- Tear", m.tearLine);
  // The field loses the leading blank, while the text in the buffer keeps the line as it came.
  EXPECT_EQ("* Origin: Somewhere (2:201/300)", m.originLine);
  EXPECT_EQ("201/300 201/100", m.path);
  // "200" and "300" have no net of their own and take 201 from the entry before them, so one line
  // gives three full entries.
  ASSERT_EQ(3, m.seenByCount);
  EXPECT_EQ((SeenByEntry{2, 201, 100}), m.seenBy[0]);
  EXPECT_EQ((SeenByEntry{2, 201, 200}), m.seenBy[1]);
  EXPECT_EQ((SeenByEntry{2, 201, 300}), m.seenBy[2]);
  // MSGID, PID, tear and origin lines are copied into their fields and also stay in the text.
  // AREA, SEEN-BY and PATH lines live on only in the fields.
  EXPECT_EQ(
      "\x01MSGID: 2:201/300 12345678\r\x01PID: Tool 1\rBody\r--- Tear\r"
      " * Origin: Somewhere (2:201/300)\r\n",
      TextOf(m, text));
}

TEST(PacketMessage, NetmailLinesSetZonesAndPoints) {
  MessageFields f;
  // The literal is split before FMPT because F is a hex digit: written in one piece, the escape
  // would take it in and no longer be the character 1.
  f.text = "\x01INTL 1:100/200 2:201/300\r\x01" "FMPT 5\r\x01TOPT 7\rHi\r";
  MemoryFile file(MessageBody(f) + kBehind);
  PackedMessage m;
  // Zones that differ from those in the text, to show that INTL wins over what the caller had set.
  m.origZone = 9;
  m.destZone = 9;
  MessageText text(100);
  bool complete = false;
  ASSERT_EQ(status::kOk, ReadPackedMessage(file, Limits(1000), m, text, complete));
  EXPECT_TRUE(m.isNetmail);
  EXPECT_EQ("1:100/200 2:201/300", m.intlText);
  // INTL names the destination first and the origin second, so 1:100/200 gives destZone and
  // 2:201/300 gives origZone.
  EXPECT_EQ(1, m.destZone);
  EXPECT_EQ(2, m.origZone);
  // FMPT is the sender's point and TOPT the receiver's.
  EXPECT_EQ(5, m.origPoint);
  EXPECT_EQ(7, m.destPoint);
}

TEST(PacketMessage, HeaderFields) {
  MessageFields f;
  // Each number is different, so that two fields read in the wrong order or swapped would show.
  f.origNode = 0x1111;
  f.destNode = 0x2222;
  f.origNet = 0x3333;
  f.destNet = 0x4444;
  f.attribute = 0x0181;
  f.cost = 0x5555;
  f.date = "Thu 5 Mar 92 07:08";
  f.toName = "Jane Roe";
  f.fromName = "John Doe";
  f.subject = "Re: things";
  MemoryFile file(MessageBody(f) + kBehind);
  PackedMessage m;
  // What a message before left behind must not survive.
  m.replyToNum = m.replyToPos = m.nextReplyNum = 9;
  m.origPoint = m.destPoint = 9;
  m.areaTag = "OLD";
  m.pid = m.eid = m.msgid = m.tearLine = m.originLine = m.path = m.intlText = "old";
  m.flagKFS = m.flagTFS = m.flagDIR = true;
  // A stale count would make old seenBy entries look like part of the new message, so it must go
  // back to 0 even when the text has no SEEN-BY line.
  m.seenByCount = 5;
  MessageText text(100);
  bool complete = false;
  ASSERT_EQ(status::kOk, ReadPackedMessage(file, Limits(1000), m, text, complete));
  EXPECT_EQ(0x1111, m.origNode);
  EXPECT_EQ(0x2222, m.destNode);
  EXPECT_EQ(0x3333, m.origNet);
  EXPECT_EQ(0x4444, m.destNet);
  EXPECT_EQ(0x0181, m.attribute);
  EXPECT_EQ(0x5555, m.cost);
  // In the order year, month, day, hour, minute, second. The date begins with a weekday and has no
  // seconds, which therefore read as 0.
  EXPECT_EQ((MessageDateTime{92, 3, 5, 7, 8, 0}), m.dateTime);
  EXPECT_EQ("Jane Roe", m.toName);
  EXPECT_EQ("John Doe", m.fromName);
  EXPECT_EQ("Re: things", m.subject);
  EXPECT_EQ(0, m.replyToNum);
  EXPECT_EQ(0, m.replyToPos);
  EXPECT_EQ(0, m.nextReplyNum);
  EXPECT_EQ(0, m.origPoint);
  EXPECT_EQ(0, m.destPoint);
  EXPECT_EQ("", m.areaTag);
  // Without an AREA line the message counts as netmail, even when no INTL line is there.
  EXPECT_TRUE(m.isNetmail);
  for (const std::string* s : {&m.pid, &m.eid, &m.msgid, &m.tearLine, &m.originLine, &m.path,
                               &m.intlText}) {
    EXPECT_EQ("", *s);
  }
  EXPECT_FALSE(m.flagKFS || m.flagTFS || m.flagDIR);
  EXPECT_EQ(0, m.seenByCount);
  EXPECT_EQ("Some text\r\n", TextOf(m, text));
}

// Texts longer than their fields are cut; reading goes on behind their NUL.
TEST(PacketMessage, OverlongHeaderTextsAreCut) {
  MessageFields f;
  // The date and time fill the first 19 characters, so they survive the cut, and the words behind
  // them must not spoil the seconds.
  f.date = "05 Mar 92  07:08:09 and then some";
  f.toName = std::string(40, 'T');
  // Exactly as long as the field, so nothing is cut, yet the NUL behind it must still be passed
  // over before the subject begins.
  f.fromName = std::string(36, 'F');
  f.subject = std::string(80, 'S');
  MemoryFile file(MessageBody(f) + kBehind);
  PackedMessage m;
  MessageText text(100);
  bool complete = false;
  ASSERT_EQ(status::kOk, ReadPackedMessage(file, Limits(1000), m, text, complete));
  EXPECT_EQ((MessageDateTime{92, 3, 5, 7, 8, 9}), m.dateTime);
  EXPECT_EQ(std::string(36, 'T'), m.toName);
  EXPECT_EQ(std::string(36, 'F'), m.fromName);
  EXPECT_EQ(std::string(72, 'S'), m.subject);
  EXPECT_EQ("Some text\r\n", TextOf(m, text));
  EXPECT_TRUE(complete);
  EXPECT_EQ(kBehind, RestOf(file));
}

// A block of 512 bytes without a NUL: each field takes its width and the
// next begins behind it.
TEST(PacketMessage, HeaderTextsWithoutAnyNul) {
  // The fixed part of a message, 12 bytes before the first header text; its values do not matter
  // here.
  std::string body(12, '\0');
  // The header texts end at 12 + 20 + 36 + 36 + 72 = 176. A 512 byte block then holds 336 of the X
  // characters, and the other 64 have to come from later reads.
  body += std::string(20, 'D') + std::string(36, 'T') + std::string(36, 'F') +
          std::string(72, 'S') + std::string(400, 'X');
  body += '\0';
  MemoryFile file(body + kBehind);
  PackedMessage m;
  MessageText text(1000);
  bool complete = false;
  ASSERT_EQ(status::kOk, ReadPackedMessage(file, Limits(1000), m, text, complete));
  EXPECT_EQ(std::string(36, 'T'), m.toName);
  EXPECT_EQ(std::string(36, 'F'), m.fromName);
  EXPECT_EQ(std::string(72, 'S'), m.subject);
  EXPECT_EQ(std::string(400, 'X') + "\r\n", TextOf(m, text));
  EXPECT_TRUE(complete);
  EXPECT_EQ(kBehind, RestOf(file));
}

TEST(PacketMessage, TextOverTheLimitIsCutAndSkipped) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t limit;
    std::string want;
    bool complete;
  };
  // The limit counts characters kept, not characters read, and neither the NUL nor the CR LF added
  // at the end. In the last case the 14 characters of the SEEN-BY line and its CR LF are removed
  // again, so 14 letters still fit.
  const Case cases[] = {
      {"one long line", std::string(30, 'a') + "\r", 10, std::string(10, 'a') + "\r\n", false},
      {"cut behind a line end", "0123456789\rmore\r", 11, "0123456789\r\n", false},
      {"exactly the limit fits", "0123456789", 10, "0123456789\r\n", true},
      {"limit 0 keeps nothing", "abc\r", 0, "", false},
      {"removed lines make room", "SEEN-BY: 1/2\r\nabcdefghijklmnop\r", 14,
       "abcdefghijklmn\r\n", false},
  };
  for (const Case& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{4}, kTextChunkSize}) {
      MessageFields f;
      f.text = c.text;
      MemoryFile file(MessageBody(f) + kBehind);
      PackedMessage m;
      // Two more than the limit, room for the CR LF that closes the text.
      MessageText text(c.limit + 2);
      // Starts as the opposite of the expected answer, so a reader that never sets it fails.
      bool complete = !c.complete;
      ASSERT_EQ(status::kOk, ReadPackedMessage(file, Limits(c.limit, chunk), m, text, complete))
          << c.what;
      EXPECT_EQ(c.want, TextOf(m, text)) << c.what << ", chunk " << chunk;
      EXPECT_EQ(c.complete, complete) << c.what << ", chunk " << chunk;
      // Even when the text is cut, the rest up to its NUL is skipped, so the next message can
      // still be found.
      EXPECT_EQ(kBehind, RestOf(file)) << c.what << ", chunk " << chunk;
    }
  }
}

TEST(PacketMessage, SeenByLineCutByTheLimitIsNotRead) {
  struct Case {
    const char* what;
    std::string text;
    std::size_t limit;
    std::vector<SeenByEntry> entries;
    std::string want;
  };
  const std::string seenBy = "SEEN-BY: 250/1 251/1";
  // The limits are written as the 3 characters of "Hi" and its CR plus what is taken of the next
  // line: 16 characters end at "SEEN-BY: 250/1 2". A cut control line is dropped whole, its
  // complete entries too, while a line cut right before its CR still counts as whole.
  const Case cases[] = {
      // "2" of "251/1" would be read as 250/2, a system that never saw it.
      {"cut inside an entry", "Hi\r" + seenBy + "\r", 3 + 16, {}, "Hi\r\n"},
      {"cut inside a PATH line", "Hi\r\x01PATH: 250/1 251/1\r", 3 + 14, {}, "Hi\r\n"},
      {"whole line up to the limit", "Hi\r" + seenBy + "\rMore\r", 3 + seenBy.size(),
       {{2, 250, 1}, {2, 251, 1}}, "Hi\r\n"},
      // A removed line gives its room back, so the next may be cut.
      {"earlier lines are read", "Hi\r" + seenBy + "\rSEEN-BY: 300/1 301/1 302/1 303/1\r",
       3 + 28, {{2, 250, 1}, {2, 251, 1}}, "Hi\r\n"},
      {"cut ordinary line stays", "Hi\rHello world\r", 3 + 5, {}, "Hi\rHello\r\n"},
  };
  for (const Case& c : cases) {
    MessageFields f;
    f.text = c.text;
    MemoryFile file(MessageBody(f) + kBehind);
    PackedMessage m;
    m.origZone = 2;
    MessageText text(c.limit + 2);
    bool complete = true;
    ASSERT_EQ(status::kOk, ReadPackedMessage(file, Limits(c.limit), m, text, complete))
        << c.what;
    EXPECT_EQ(c.want, TextOf(m, text)) << c.what;
    EXPECT_EQ(c.entries, std::vector<SeenByEntry>(m.seenBy.begin(),
                                                  m.seenBy.begin() + m.seenByCount))
        << c.what;
    // Holds for the cut PATH line as well: a path that lacks its end must not be stored.
    EXPECT_EQ("", m.path) << c.what;
    EXPECT_EQ(kBehind, RestOf(file)) << c.what;
  }
}

TEST(PacketMessage, ReadMessageTextLeavesTheFileBehindTheLastCharacterTaken) {
  // Cut at the limit: the file stands on the first character not taken.
  MemoryFile file(std::string("abcdefgh\0rest", 13));
  PackedMessage m;
  MessageText text(10);
  bool complete = true;
  // Unlike ReadPackedMessage, this does not skip the rest of a cut text; the caller finds the file
  // at offset 5 and has to look for the NUL itself.
  ASSERT_EQ(status::kOk, ReadMessageText(file, Limits(5), m, text, complete));
  EXPECT_FALSE(complete);
  EXPECT_EQ(5u, file.at());
  EXPECT_EQ("abcde\r\n", TextOf(m, text));
}

TEST(PacketMessage, SmallBufferIsEnlargedToTheLimit) {
  MemoryFile file(std::string(50, 'x') + std::string(1, '\0'));
  PackedMessage m;
  MessageText text(3);
  bool complete = false;
  ASSERT_EQ(status::kOk, ReadMessageText(file, Limits(100), m, text, complete));
  EXPECT_TRUE(complete);
  // The limit of 100 plus the closing CR LF, although only 50 characters come.
  EXPECT_GE(text.size(), 102u);
  EXPECT_EQ(std::string(50, 'x') + "\r\n", TextOf(m, text));
}

TEST(PacketMessage, TextEndingWithTheFileIsNotComplete) {
  MessageFields f;
  std::string body = MessageBody(f);
  body.pop_back();  // no NUL behind the text
  // The text is the last thing in the body once its NUL is gone, so its start is found by counting
  // back from the end.
  const std::size_t textAt = body.size() - f.text.size();
  MemoryFile text1(body.substr(textAt));
  PackedMessage m;
  MessageText text(100);
  bool complete = true;
  // The end of the file is no error at this level: the status is good, the text is kept and only
  // complete tells that the NUL was not found.
  ASSERT_EQ(status::kOk, ReadMessageText(text1, Limits(1000), m, text, complete));
  EXPECT_FALSE(complete);
  EXPECT_EQ("Some text\r\n", TextOf(m, text));

  // As a packed message it is a cut one, which must not be taken: the
  // packet ended inside it. So it is when the limit cut the text first.
  for (std::size_t limit : {std::size_t{1000}, std::size_t{4}}) {
    MemoryFile file(body);
    PackedMessage cut;
    // A text cut by the limit alone is accepted with complete false, as long as its NUL follows.
    // Here the skipping meets the end of the file instead, and that makes the whole message
    // unreadable.
    EXPECT_EQ(packet_status::kCantReadMessage,
              ReadPackedMessage(file, Limits(limit), cut, text, complete))
        << limit;
  }
}

TEST(PacketMessage, FixedPartMustBeThere) {
  MessageFields f;
  const std::string body = MessageBody(f);
  // All shorter than the 12 bytes of the fixed part, down to an empty file.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{11}}) {
    MemoryFile file(body.substr(0, size));
    PackedMessage m;
    MessageText text(100);
    bool complete = false;
    EXPECT_EQ(packet_status::kCantReadMessage,
              ReadPackedMessage(file, Limits(1000), m, text, complete))
        << size;
  }
  // The fixed part alone, or with the texts but without the text's NUL,
  // is a message the end of the file cut off.
  for (std::size_t size : {std::size_t{12}, std::size_t{20}, body.size() - 1}) {
    MemoryFile file(body.substr(0, size));
    PackedMessage m;
    MessageText text(100);
    bool complete = true;
    EXPECT_EQ(packet_status::kCantReadMessage,
              ReadPackedMessage(file, Limits(1000), m, text, complete))
        << size;
  }
}

TEST(PacketMessage, ReadAndSeekFaultsAreMessageFaults) {
  MessageFields f;
  f.text = std::string(3000, 'x');
  const std::string body = MessageBody(f) + kBehind;
  struct Case {
    const char* what;
    std::uint64_t failFrom;
    std::size_t limit;
  };
  // The text is 3000 characters long, so a limit of 5000 keeps all of it and the fault hits normal
  // reading. With a limit of 100 the fault at 2000 comes long after the kept part, while the
  // reader only looks for the NUL.
  const Case cases[] = {
      {"the first block", 0, 5000},
      {"the second part of the text", 1000, 5000},
      {"while skipping a cut text", 2000, 100},
  };
  for (const Case& c : cases) {
    MemoryFile file(body);
    file.failReadsFrom = c.failFrom;
    PackedMessage m;
    MessageText text(c.limit + 2);
    bool complete = false;
    EXPECT_EQ(packet_status::kCantReadMessage,
              ReadPackedMessage(file, Limits(c.limit), m, text, complete))
        << c.what;
  }
  MemoryFile file(body);
  // Nothing is cut here and all reads work, yet the message fails: without the seek back behind
  // the NUL the file would stand in the wrong place for the next one.
  file.failSeeks = true;
  PackedMessage m;
  MessageText text(5002);
  bool complete = false;
  EXPECT_EQ(packet_status::kCantReadMessage,
            ReadPackedMessage(file, Limits(5000), m, text, complete));
}

TEST(PacketMessage, LimitsFollowTheSettings) {
  ProcessorConfig config;
  config.maxMessageSize = 16383;
  // 256 below the configured size: 16383 - 256 = 16127.
  EXPECT_EQ(16127u, TextReadLimitsFor(config, 600000).limit);
  EXPECT_EQ(kTextChunkSize, TextReadLimitsFor(config, 600000).chunkSize);
  EXPECT_EQ(kTextChunkSize, TextReadLimitsFor(config, 2048).chunkSize);
  // Small second arguments give half their value, rounded down: 2047 gives 1023. For 1 the half
  // would be 0, and reading in chunks of 0 would never get on, so the result stays at 1.
  EXPECT_EQ(1023u, TextReadLimitsFor(config, 2047).chunkSize);
  EXPECT_EQ(1u, TextReadLimitsFor(config, 1).chunkSize);
  // 1024 above the configured size, so the buffer has room for the limit and the closing CR LF.
  EXPECT_EQ(17407u, PacketTextBufferSize(config));
  config.maxMessageSize = 100;
  // A size below 256 must give 0; an unsigned subtraction left to itself would wrap round to a
  // huge limit.
  EXPECT_EQ(0u, TextReadLimitsFor(config, 600000).limit);
}

// The name begins behind the last slash, backslash or colon, whatever the host system uses, and is
// cut to 20 characters. A long name can lose its extension that way, as the last case shows.
TEST(PacketMessage, DisplayName) {
  EXPECT_EQ("0000ABCD.PKT", PacketDisplayName("/var/spool/in/0000ABCD.PKT"));
  EXPECT_EQ("X.PKT", PacketDisplayName("C:\\IN\\X.PKT"));
  EXPECT_EQ("X.PKT", PacketDisplayName("C:X.PKT"));
  EXPECT_EQ("X.PKT", PacketDisplayName("X.PKT"));
  EXPECT_EQ("averyveryverylongnam", PacketDisplayName("in/averyveryverylongname.pkt"));
}

}  // namespace
}  // namespace vmr
