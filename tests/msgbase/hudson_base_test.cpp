// HudsonBase on real files through the fake host: creating, opening,
// appending, reading back, scanning and the rules of the three modes.
// Files are checked byte by byte at the offsets of the layouts.
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "core/status.h"
#include "host/fake_host.h"
#include "host/linux_host.h"
#include "msgbase/hudson_attr.h"
#include "msgbase/hudson_base.h"
#include "hudson_test_support.h"

namespace vmr {
namespace {

using namespace vmr::testing;
namespace fs = std::filesystem;

// The tests find a header by multiplying its position by this size, so header 0 starts at byte 0
// and header 1 at byte 187. A file holding n whole headers is n * 187 bytes long.
constexpr std::size_t kHdr = 187;

// Each test starts from an empty base that exists on disk but is still closed, so the test picks
// the mode itself. Tests that need special records overwrite the files before they call open.
class HudsonBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = scratch.makeDir("base");
    ASSERT_EQ(base.create(dir), status::kOk);
  }

  // The message is taken by value: an append may change its text length and the caller's copy must
  // stay as it was. The status is returned unchecked so that refusals can be tested through the
  // same helper.
  ErrorCode Append(HudsonBase& b, int board, PackedMessage m, const std::string& text,
                   AppendResult& r) {
    MessageText buffer = TextBuffer(text);
    // The length field has 16 bits, so a text handed to this helper must stay below 65536 bytes.
    m.textLength = static_cast<std::uint16_t>(text.size());
    return b.appendMessage(board, m, buffer, r);
  }
  // A failed append is recorded as a test failure but does not stop the test, because a helper
  // that returns a value cannot use the ASSERT macros.
  AppendResult AppendOk(int board, const std::string& text, PackedMessage m = Echo("All", "Hi", 0)) {
    AppendResult r;
    EXPECT_EQ(Append(base, board, m, text, r), status::kOk);
    return r;
  }
  // Reads the file from disk on every call, so the tests compare what was really written and not
  // what the base holds in memory. The position must not lie behind the end of the file, or substr
  // throws.
  std::string Header(std::size_t pos) { return ReadWholeFile(dir + "MSGHDR.BBS").substr(pos * kHdr, kHdr); }

  // The order of these members matters. They are destroyed from the last to the first, so a base
  // left open by a test is closed while its host and its directory still exist.
  ScratchDir scratch;
  std::string dir;
  FakeHost host;
  HudsonBase base{host};
};

// A new base has highMsg 1 and each append takes the next number, which is why the first message
// becomes number 2. The test follows the counters from creation over two appends to the values
// stored at close.
TEST_F(HudsonBaseTest, NewBaseNumbersFromTwo) {
  const std::string info = ReadWholeFile(dir + "MSGINFO.BBS");
  // Three words make 6 bytes, and the 400 bytes behind them hold one word for each of the 200
  // boards.
  ASSERT_EQ(info.size(), 406u);
  EXPECT_EQ(WordAt(info, 0), 1);  // lowMsg
  EXPECT_EQ(WordAt(info, 2), 1);  // highMsg
  EXPECT_EQ(WordAt(info, 4), 0);  // totalMsgs
  EXPECT_EQ(info.substr(6), std::string(400, '\0'));
  for (const char* name : {"MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS", "MSGIDX.BBS"}) {
    EXPECT_EQ(fs::file_size(dir + name), 0u) << name;
  }

  ASSERT_EQ(base.open(dir, BaseMode::Normal), status::kOk);
  // 300 bytes fill one block with 255 and put 45 into a second, so the header must say start 0 and
  // count 2, and the next text must start at block 2.
  const AppendResult first = AppendOk(7, PatternText(300));
  EXPECT_EQ(first.msgNum, 2);
  EXPECT_EQ(first.headerPos, 0);
  EXPECT_TRUE(first.linkOk);
  EXPECT_EQ(WordAt(Header(0), 0), 2);   // msgNum
  EXPECT_EQ(WordAt(Header(0), 8), 0);   // startBlock
  EXPECT_EQ(WordAt(Header(0), 10), 2);  // numBlocks
  EXPECT_EQ(ByteAt(Header(0), 26), 7);  // board

  const AppendResult second = AppendOk(9, PatternText(10));
  EXPECT_EQ(second.msgNum, 3);
  EXPECT_EQ(second.headerPos, 1);
  EXPECT_EQ(WordAt(Header(1), 8), 2) << "text follows the first message's two blocks";

  const std::string idx = ReadWholeFile(dir + "MSGIDX.BBS");
  // Index records stand in the order of the headers, so the place of a record in the index is also
  // the position of its header.
  EXPECT_EQ(idx, IndexBytes(2, 7) + IndexBytes(3, 9));
  EXPECT_EQ(ReadWholeFile(dir + "MSGTOIDX.BBS"), ToIdxBytes("All") + ToIdxBytes("All"));

  // In normal mode the counters reach the disk at close, so MSGINFO.BBS can be compared only after
  // this call.
  ASSERT_EQ(base.close(), status::kOk);
  EXPECT_EQ(ReadWholeFile(dir + "MSGINFO.BBS"), InfoBytes(1, 3, 2, {{7, 1}, {9, 1}}));
}

// A block is 256 bytes: one count byte and up to 255 bytes of text. Each length is appended,
// checked in the raw file and read back through the base.
TEST_F(HudsonBaseTest, TextIsCutIntoBlocksAndWrittenTwentyAtATime) {
  struct Case {
    std::size_t length;
    unsigned blocks;
  };
  // The lengths lie on both sides of a block edge and of a batch edge. 5100 is 20 * 255 and goes
  // out in one write; 5101 needs a 21st block and so a second write. 10455 is 41 * 255, which
  // takes three writes.
  const Case cases[] = {{0, 0},     {1, 1},     {254, 1},   {255, 1},   {256, 2},
                        {510, 2},   {511, 3},   {5100, 20}, {5101, 21}, {10455, 41}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    // Every case gets a base of its own, so its text starts at block 0 and the file sizes belong
    // to this one message.
    ScratchDir s;
    const std::string d = s.makeDir("b");
    HudsonBase b(host);
    ASSERT_EQ(b.create(d), status::kOk);
    ASSERT_EQ(b.open(d, BaseMode::Normal), status::kOk);
    const std::string text = PatternText(c.length);
    // The host is shared by all cases and also counts the writes of create, so the count is taken
    // here and only the difference is compared.
    const std::uint64_t writesBefore = host.writesSeen();
    AppendResult r;
    ASSERT_EQ(Append(b, 1, Echo("All", "x", 0), text, r), status::kOk);
    // Header, name index, index, and one write per 20 blocks.
    EXPECT_EQ(host.writesSeen() - writesBefore, 3 + (c.blocks + 19) / 20);

    const std::string hdr = ReadWholeFile(d + "MSGHDR.BBS");
    EXPECT_EQ(WordAt(hdr, 10), c.blocks);
    const std::string txt = ReadWholeFile(d + "MSGTXT.BBS");
    ASSERT_EQ(txt.size(), c.blocks * 256u);
    std::string stored;
    for (unsigned i = 0; i < c.blocks; ++i) {
      const std::size_t count = ByteAt(txt, i * 256);
      // All blocks but the last must be full. For 511 bytes the counts are 255, 255 and 511 - 510
      // = 1.
      EXPECT_EQ(count, i + 1 < c.blocks ? 255u : c.length - 255u * i) << "block " << i;
      stored += txt.substr(i * 256 + 1, count);
    }
    EXPECT_EQ(stored, text);

    PackedMessage m;
    MessageText back;
    // The limit of 65000 is above the longest case, so it cuts nothing off here. The comparison
    // stops at textLength because the buffer may be longer than the text.
    ASSERT_EQ(b.readText(0, static_cast<std::uint16_t>(c.blocks), 65000, m, back), status::kOk);
    EXPECT_EQ(m.textLength, c.length);
    EXPECT_EQ(std::string(back.begin(), back.begin() + m.textLength), text);
  }
}

// Control lines are put in front of the text in the order they are listed here, each starting with
// byte 1 and ending with a carriage return. A point of zero or an empty INTL text gives no line.
TEST_F(HudsonBaseTest, NetmailGetsItsControlLinesInFrontOfTheText) {
  struct Case {
    bool netmail;
    std::uint16_t origPoint, destPoint;
    const char* intl;
    const char* prefix;
  };
  // The literals are split after \x01 because a hex escape takes in every hex digit that follows:
  // written in one piece, the F of FMPT would become part of the number.
  const Case cases[] = {
      {true, 3, 0, "2:2426/1 2:2426/2", "\x01" "FMPT 3\r\x01" "INTL 2:2426/1 2:2426/2\r"},
      {true, 0, 12, "", "\x01" "TOPT 12\r"},
      {true, 1, 2, "", "\x01" "FMPT 1\r\x01" "TOPT 2\r"},
      {true, 0, 0, "", ""},
      {false, 3, 4, "1:2/3 1:2/4", ""},  // echomail never carries them
  };
  ASSERT_EQ(base.open(dir, BaseMode::Normal), status::kOk);
  std::uint16_t pos = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    PackedMessage m = Echo("Joe", "netmail", 6);
    m.isNetmail = c.netmail;
    m.origPoint = c.origPoint;
    m.destPoint = c.destPoint;
    m.intlText = c.intl;
    // The low byte, 0x08, must come back as netAttr for netmail, while echomail must store zero
    // there although it is given the same attributes.
    m.hudsonAttr = 0x0408;
    // The caller's buffer has room behind the text, as the toss's has.
    MessageText buffer = TextBuffer("Hello\r" + std::string(200, '\0'));
    const std::size_t bufferSize = buffer.size();
    AppendResult r;
    // The append changes the caller's message and buffer in place. With destination point 12 the
    // line takes 9 bytes, so textLength grows from 6 to 15 and the text moves back by 9.
    ASSERT_EQ(base.appendMessage(1, m, buffer, r), status::kOk);
    const std::string expected = std::string(c.prefix) + "Hello\r";
    EXPECT_EQ(m.textLength, expected.size());
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + m.textLength), expected);
    EXPECT_EQ(buffer.size(), bufferSize) << "the room behind the text is used, not added to";

    PackedMessage back;
    HudsonHeader stored;
    // The base stays open over all cases, so each case finds its header one position further on.
    ASSERT_EQ(base.readHeader(pos, back, stored), status::kOk);
    EXPECT_EQ(stored.netAttr, c.netmail ? 0x08 : 0x00);
    MessageText text;
    ASSERT_EQ(base.readText(stored.startBlock, stored.numBlocks, 60000, back, text), status::kOk);
    EXPECT_EQ(std::string(text.begin(), text.begin() + back.textLength), expected);
    ++pos;
  }
}

// Message numbers are signed 16-bit values, and 32767 is the last one that can be given out. The
// next append must be refused before it touches a file, in both modes.
TEST_F(HudsonBaseTest, HighestNumberRefusesTheNextAppendBeforeWriting) {
  for (BaseMode mode : {BaseMode::Normal, BaseMode::Network}) {
    // Only the counters are moved up; the other files stay empty. The base takes its next number
    // from highMsg, so the first append gets 32767.
    WriteWholeFile(dir + "MSGINFO.BBS", InfoBytes(1, 32766, 0, {}));
    ASSERT_EQ(base.open(dir, mode), status::kOk);
    const AppendResult last = AppendOk(1, "x");
    EXPECT_EQ(last.msgNum, 32767);
    const BaseSnapshot before = Snapshot(dir);
    const std::uint64_t writes = host.writesSeen();
    AppendResult r;
    EXPECT_EQ(Append(base, 1, Echo("All", "x", 0), "y", r), status::kBaseFull);
    // Counting the writes says more than the snapshot below: a write that was undone again would
    // leave the files equal but still raise this count.
    EXPECT_EQ(host.writesSeen(), writes) << "nothing written";
    EXPECT_EQ(Snapshot(dir), before);
    EXPECT_EQ(base.close(), status::kOk);
    // The next mode needs empty files again, and create refuses to work on an open base, hence the
    // close before it.
    ASSERT_EQ(base.create(dir), status::kOk);
  }
}

TEST_F(HudsonBaseTest, FullTextFileRefusesAnAppendThatNeedsTooManyBlocks) {
  // 65535 - 3 blocks in MSGTXT.BBS: a text of three blocks no longer fits,
  // one of two does.
  fs::resize_file(dir + "MSGTXT.BBS", (65535u - 3u) * 256u);
  ASSERT_EQ(base.open(dir, BaseMode::Normal), status::kOk);
  const BaseSnapshot before = Snapshot(dir);
  AppendResult r;
  // 65532 + 3 blocks would make 65535 and is refused, while 65532 + 2 makes 65534 and is accepted
  // further down. The sizes checked in between show that the refusal left both files alone.
  EXPECT_EQ(Append(base, 1, Echo("All", "x", 0), PatternText(3 * 255), r), status::kBaseFull);
  EXPECT_EQ(fs::file_size(dir + "MSGTXT.BBS"), (65535u - 3u) * 256u);
  EXPECT_EQ(fs::file_size(dir + "MSGHDR.BBS"), 0u);
  ASSERT_EQ(Append(base, 1, Echo("All", "x", 0), PatternText(2 * 255), r), status::kOk);
  EXPECT_EQ(WordAt(Header(0), 8), 65532);
  EXPECT_EQ(statusText(status::kBaseFull), "Message base is full");
}

// The tens digit of a code names the file (1 MSGHDR, 2 MSGTXT, 3 MSGIDX, 4 MSGTOIDX, 5 MSGINFO)
// and the last digit the kind of failure: 1 when the file cannot be opened, 3 when a read comes up
// short.
TEST_F(HudsonBaseTest, OpenReportsTheFileThatFails) {
  struct Case {
    const char* name;
    ErrorCode normal;
    ErrorCode network;
  };
  const Case cases[] = {
      {"MSGHDR.BBS", 11, 11}, {"MSGTXT.BBS", 21, 21}, {"MSGTOIDX.BBS", 41, 41},
      {"MSGINFO.BBS", 51, 51}, {"MSGIDX.BBS", 31, 31},
  };
  for (const Case& c : cases) {
    for (BaseMode mode : {BaseMode::Normal, BaseMode::Network}) {
      SCOPED_TRACE(c.name);
      // Creating the base anew brings back the file that the previous round removed. This works
      // because a failed open leaves the base closed.
      ASSERT_EQ(base.create(dir), status::kOk);
      fs::remove(dir + c.name);
      EXPECT_EQ(base.open(dir, mode), mode == BaseMode::Normal ? c.normal : c.network);
      EXPECT_FALSE(base.isOpen());
    }
  }
  // A short MSGINFO.BBS: open reads it in every mode (in network mode
  // under the lock, when it looks over the base's end), and in network
  // mode every append reads it again under the lock.
  ASSERT_EQ(base.create(dir), status::kOk);
  fs::resize_file(dir + "MSGINFO.BBS", 100);
  EXPECT_EQ(base.open(dir, BaseMode::Normal), 53);
  EXPECT_EQ(base.open(dir, BaseMode::Sharing), 53);
  EXPECT_EQ(base.open(dir, BaseMode::Network), 53);
  ASSERT_EQ(base.create(dir), status::kOk);
  EXPECT_EQ(base.open(dir, BaseMode::Network), status::kOk);
  // The file is cut after a successful open, so an error from the append can come only from
  // reading the counters again.
  fs::resize_file(dir + "MSGINFO.BBS", 100);
  AppendResult r;
  EXPECT_EQ(Append(base, 1, Echo("All", "x", 0), "text", r), 53) << "read under the lock";
  EXPECT_EQ(fs::file_size(dir + "MSGHDR.BBS"), 0u);
}

// The number of whole headers is the measure for both index files. Each may differ from it by one
// record, but they must not lie two apart from each other, as the last case shows.
TEST_F(HudsonBaseTest, RecordCountsMustAgree) {
  struct Case {
    const char* what;
    int idxDelta;     // records
    int toIdxDelta;
    int hdrExtra;     // bytes
    ErrorCode expected;
  };
  const Case cases[] = {
      {"consistent", 0, 0, 0, status::kOk},
      // One record of difference is what a writer leaves that died in the
      // middle of an append; the next append mends it (hudson_repair_test).
      {"index one record short", -1, 0, 0, status::kOk},
      {"index one record long", 1, 0, 0, status::kOk},
      {"name index one record short", 0, -1, 0, status::kOk},
      {"a partial header behind the last", 0, 0, 40, status::kOk},
      {"index two records short", -2, 0, 0, status::kBaseCorrupted},
      {"name index two records long", 0, 2, 0, status::kBaseCorrupted},
      {"index one short, name index one long", -1, 1, 0, status::kBaseCorrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Four records, the third of them deleted, which is written as number -1. Deleted records
    // still count when the files are compared.
    WriteBase(dir, {{2, 1}, {3, 1}, {-1, 2}, {5, 3}});
    std::string idx = ReadWholeFile(dir + "MSGIDX.BBS");
    std::string to = ReadWholeFile(dir + "MSGTOIDX.BBS");
    // Index records have 3 bytes and name index records 36. Growing a file by one record fills it
    // with zero bytes.
    idx.resize(static_cast<std::size_t>(4 + c.idxDelta) * 3, '\0');
    to.resize(static_cast<std::size_t>(4 + c.toIdxDelta) * 36, '\0');
    WriteWholeFile(dir + "MSGIDX.BBS", idx);
    WriteWholeFile(dir + "MSGTOIDX.BBS", to);
    WriteWholeFile(dir + "MSGHDR.BBS", ReadWholeFile(dir + "MSGHDR.BBS") + std::string(c.hdrExtra, 'x'));
    EXPECT_EQ(base.open(dir, BaseMode::Normal), c.expected);
    // In the corrupted cases open has failed and there is nothing to close; closeIfOpen accepts
    // that, where close would return 1.
    IgnoreStatus(base.closeIfOpen());
  }
  EXPECT_EQ(statusText(status::kBaseCorrupted), "Message base is corrupted");
}

// The file has 187 + 40 = 227 bytes, which is one whole header. The new header must go to byte
// 187, over the remains, giving 374 bytes; placed at the end of the file it would stand out of
// step with the index.
TEST_F(HudsonBaseTest, AppendOverAPartialHeaderKeepsTheFilesInStep) {
  WriteBase(dir, {{2, 1}});
  WriteWholeFile(dir + "MSGHDR.BBS", ReadWholeFile(dir + "MSGHDR.BBS") + std::string(40, 'x'));
  ASSERT_EQ(base.open(dir, BaseMode::Normal), status::kOk);
  const AppendResult r = AppendOk(1, "text");
  EXPECT_EQ(r.headerPos, 1);
  EXPECT_EQ(fs::file_size(dir + "MSGHDR.BBS"), 2 * kHdr);
  ASSERT_EQ(base.close(), status::kOk);
  EXPECT_EQ(base.open(dir, BaseMode::Normal), status::kOk);
}

// Calls on a closed base give a code and do no harm, and the codes tell the cases apart: 1 for
// nothing to close or lock, 2 for a second open, 5 for an append or a header or text access that
// is not possible, 6 for create while open.
TEST_F(HudsonBaseTest, CallsOutOfOrder) {
  PackedMessage m;
  MessageText text;
  HudsonHeader h;
  AppendResult r;
  IndexHit hit;
  EXPECT_EQ(base.close(), 1);
  EXPECT_EQ(base.closeIfOpen(), 0);
  EXPECT_EQ(base.lock(), 1);
  EXPECT_EQ(base.unlock(), 1);
  EXPECT_EQ(base.appendMessage(1, m, text, r), 5);
  EXPECT_EQ(base.readHeader(0, m, h), 5);
  EXPECT_EQ(base.readText(0, 1, 100, m, text), 5);
  EXPECT_EQ(base.updateHeader(0, m), 5);
  EXPECT_FALSE(base.scanFirst(-1, hit));
  ASSERT_EQ(base.open(dir, BaseMode::Normal), status::kOk);
  EXPECT_EQ(base.open(dir, BaseMode::Normal), 2);
  EXPECT_EQ(base.create(dir), 6);
  // The board is checked before anything is written, as the empty header file at the end confirms.
  EXPECT_EQ(base.appendMessage(0, m, text, r), 5) << "boards are 1..200";
  EXPECT_EQ(base.appendMessage(201, m, text, r), 5);
  EXPECT_EQ(fs::file_size(dir + "MSGHDR.BBS"), 0u);
}

TEST_F(HudsonBaseTest, ReadHeaderAndUpdateHeader) {
  ASSERT_EQ(base.open(dir, BaseMode::Network), status::kOk);
  PackedMessage m = Echo("Hans", "Subject", 0);
  m.isNetmail = true;
  m.origZone = 2;
  m.destZone = 1;
  m.cost = 3;
  m.hudsonAttr = 0x0408;
  // The header keeps the time to the minute, so the 9 seconds come back as 0. The year is stored
  // with two digits and 05 is read as 2005.
  m.dateTime = {2005, 1, 31, 7, 8, 9};
  AppendResult r;
  ASSERT_EQ(Append(base, 4, m, PatternText(600), r), status::kOk);

  PackedMessage back;
  HudsonHeader stored;
  ASSERT_EQ(base.readHeader(r.headerPos, back, stored), status::kOk);
  EXPECT_EQ(stored.board, 4);
  EXPECT_EQ(stored.msgNum, 2);
  EXPECT_EQ(stored.numBlocks, 3);
  EXPECT_EQ(stored.postDate, "01-31-05");
  EXPECT_EQ(back.dateTime, (MessageDateTime{2005, 1, 31, 7, 8, 0}));
  EXPECT_EQ(back.hudsonAttr, 0x0408);
  EXPECT_EQ(back.toName, "Hans");
  EXPECT_EQ(back.origZone, 2);
  EXPECT_EQ(back.destZone, 1);
  EXPECT_EQ(back.cost, 3);

  // The export records that the message was sent; it has read the
  // attributes back first, which makes the message a netmail again.
  fromHudsonAttr(back);
  EXPECT_TRUE(back.isNetmail);
  back.hudsonAttr = 0x0402;
  back.toName = "Somebody Else";
  back.subject = "Changed";
  // An update replaces attributes, names and subject but keeps what ties the header to the other
  // files: number, block count and board. The name index is not rewritten, so it still holds the
  // old name.
  ASSERT_EQ(base.updateHeader(r.headerPos, back), status::kOk);
  const std::string h = Header(0);
  EXPECT_EQ(ByteAt(h, 24), 0x04);
  EXPECT_EQ(ByteAt(h, 25), 0x02);
  EXPECT_EQ(TextAt(h, 42), "Somebody Else");
  EXPECT_EQ(TextAt(h, 114), "Changed");
  EXPECT_EQ(WordAt(h, 0), 2);
  EXPECT_EQ(WordAt(h, 10), 3);
  EXPECT_EQ(ByteAt(h, 26), 4);
  EXPECT_EQ(ReadWholeFile(dir + "MSGTOIDX.BBS"), ToIdxBytes("Hans")) << "name index untouched";

  // The base has one header, so position 1 is already behind the end and gives the short read code
  // of MSGHDR.BBS.
  EXPECT_EQ(base.readHeader(1, back, stored), 13);
  EXPECT_EQ(base.updateHeader(5, back), 13);
}

TEST_F(HudsonBaseTest, ReadTextStopsAtTheLimitAndAtTheEndOfTheFile) {
  ASSERT_EQ(base.open(dir, BaseMode::Normal), status::kOk);
  const std::string text = PatternText(1000);  // four blocks
  AppendOk(1, text);
  PackedMessage m;
  // The buffer starts with foreign bytes and too small, so the test also shows that readText makes
  // room itself and overwrites what was there.
  MessageText back(10, 'z');
  // 300 bytes asked for: the second block is read whole.
  ASSERT_EQ(base.readText(0, 4, 300, m, back), status::kOk);
  EXPECT_EQ(m.textLength, 510);
  EXPECT_EQ(std::string(back.begin(), back.begin() + 510), text.substr(0, 510));
  // Blocks beyond the end of MSGTXT.BBS: what was read is kept.
  ASSERT_EQ(base.readText(2, 5, 60000, m, back), 23);
  EXPECT_EQ(m.textLength, 1000 - 510);
  EXPECT_EQ(std::string(back.begin(), back.begin() + m.textLength), text.substr(510));
}

// A reply names its predecessor by number and by position, and the link is made only if the header
// at that position still carries that number. If not, the message is stored all the same, without
// a chain, and linkOk is false.
TEST_F(HudsonBaseTest, ReplyLinks) {
  ASSERT_EQ(base.open(dir, BaseMode::Normal), status::kOk);
  AppendOk(1, "first");   // number 2 at 0
  AppendOk(1, "second");  // number 3 at 1
  struct Case {
    const char* what;
    std::uint16_t replyToNum, replyToPos;
    bool linkOk;
    unsigned replyTo;       // in the new header
    std::size_t linkedPos;  // header whose nextReply should change
    bool linked;
  };
  const Case cases[] = {
      {"chain behind number 2", 2, 0, true, 2, 0, true},
      {"position points at another number (base packed since)", 2, 1, false, 0, 1, false},
      {"position beyond the base", 9, 40, false, 0, 0, false},
      {"no chain", 0, 0, true, 0, 0, false},
  };
  std::uint16_t nextPos = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case, since every reply adds a header and may change an earlier one.
    const BaseSnapshot before = Snapshot(dir);
    PackedMessage m = Echo("All", "Re: Hi", 0);
    m.replyToNum = c.replyToNum;
    m.replyToPos = c.replyToPos;
    AppendResult r;
    ASSERT_EQ(Append(base, 1, m, "reply", r), status::kOk);
    EXPECT_EQ(r.headerPos, nextPos);
    EXPECT_EQ(r.linkOk, c.linkOk);
    EXPECT_EQ(WordAt(Header(nextPos), 2), c.replyTo);
    const std::string old = before.at("MSGHDR.BBS");
    for (std::size_t p = 0; p < nextPos; ++p) {
      const bool changed = c.linked && p == c.linkedPos;
      // Only the linked header may change, and its nextReply must be the number of the new
      // message. All other headers must keep the word they had before.
      EXPECT_EQ(WordAt(Header(p), 4), changed ? static_cast<unsigned>(r.msgNum) : WordAt(old, p * kHdr + 4));
      // Nothing but the nextReply word of the linked header changes.
      EXPECT_EQ(Header(p).substr(0, 4) + Header(p).substr(6), old.substr(p * kHdr, 4) + old.substr(p * kHdr + 6, kHdr - 6));
    }
    ++nextPos;
  }
  // A chain onto the new message's own position is no chain.
  PackedMessage m = Echo("All", "self", 0);
  m.replyToNum = 2;
  // The position is that of the header about to be written, so there is no earlier message to link
  // to. It counts as no chain and not as a broken one, so linkOk stays true.
  m.replyToPos = nextPos;
  AppendResult r;
  ASSERT_EQ(Append(base, 1, m, "x", r), status::kOk);
  EXPECT_TRUE(r.linkOk);
  EXPECT_EQ(WordAt(Header(nextPos), 2), 0);
}

// The outside change made between append and close shows which modes write at close: normal and
// sharing put their own counters over it, network mode leaves it as it is.
TEST_F(HudsonBaseTest, WhenEachModeWritesMsginfo) {
  struct Case {
    BaseMode mode;
    bool afterAppend;  // MSGINFO.BBS on disk changed right after the append
    bool atClose;      // written at close
  };
  const Case cases[] = {{BaseMode::Normal, false, true},
                        {BaseMode::Sharing, true, true},
                        {BaseMode::Network, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    ASSERT_EQ(base.create(dir), status::kOk);
    const std::string fresh = ReadWholeFile(dir + "MSGINFO.BBS");
    ASSERT_EQ(base.open(dir, c.mode), status::kOk);
    AppendOk(5, "text");
    const std::string counted = InfoBytes(1, 2, 1, {{5, 1}});
    EXPECT_EQ(ReadWholeFile(dir + "MSGINFO.BBS"), c.afterAppend ? counted : fresh);
    // Another program moves the counters on between our append and close.
    const std::string theirs = InfoBytes(1, 10, 9, {{5, 9}});
    WriteWholeFile(dir + "MSGINFO.BBS", theirs);
    ASSERT_EQ(base.close(), status::kOk);
    EXPECT_EQ(ReadWholeFile(dir + "MSGINFO.BBS"), c.atClose ? counted : theirs);
  }
}

// Two open bases take turns on the same files. Position i and ten different numbers come out only
// if each append reads what the other has written; counters kept from open would give numbers out
// twice.
TEST_F(HudsonBaseTest, NetworkModeReadsTheCountersOfOtherWritersUnderTheLock) {
  HudsonBase other(host);
  ASSERT_EQ(base.open(dir, BaseMode::Network), status::kOk);
  ASSERT_EQ(other.open(dir, BaseMode::Network), status::kOk);
  std::set<int> numbers;
  for (int i = 0; i < 10; ++i) {
    HudsonBase& b = i % 2 == 0 ? base : other;
    AppendResult r;
    ASSERT_EQ(Append(b, 1 + i % 3, Echo("All", "x", 0), PatternText(300), r), status::kOk);
    EXPECT_EQ(r.headerPos, i);
    numbers.insert(r.msgNum);
  }
  EXPECT_EQ(numbers.size(), 10u);
  EXPECT_EQ(*numbers.rbegin(), 11);
  ASSERT_EQ(base.close(), status::kOk);
  ASSERT_EQ(other.close(), status::kOk);
  // The boards run 1, 2, 3, 1 and so on over ten messages, so board 1 gets four and the others
  // three each.
  EXPECT_EQ(ReadWholeFile(dir + "MSGINFO.BBS"), InfoBytes(1, 11, 10, {{1, 4}, {2, 3}, {3, 3}}));
}

TEST_F(HudsonBaseTest, WithoutRecordLockingNoLockIsTaken) {
  FakeHost noShare;
  noShare.sharing = false;
  HudsonBase b(noShare);
  ASSERT_EQ(b.open(dir, BaseMode::Network), status::kOk);
  // Another program holds the byte; the base does not ask for it.
  LinuxHost real;
  std::unique_ptr<HostFile> holder;
  ASSERT_EQ(real.openFile(dir + "MSGINFO.BBS", OpenMode::ReadWrite, holder), dos::kOk);
  // MSGINFO.BBS has 406 bytes, so byte 407 lies behind its data: the lock is a signal between
  // programs and covers no counter.
  ASSERT_EQ(holder->lockRegion(407, 1), dos::kOk);
  AppendResult r;
  EXPECT_EQ(Append(b, 1, Echo("All", "x", 0), "text", r), status::kOk);
  // No time spent sleeping shows that the append did not wait for the held byte.
  EXPECT_EQ(noShare.sleptMs, 0u);
  // Lock and unlock still keep their own state without record locking, so callers can use the same
  // sequence on either kind of host.
  EXPECT_EQ(b.lock(), status::kOk);
  EXPECT_TRUE(b.lockHeld());
  EXPECT_EQ(b.unlock(), status::kOk);
  EXPECT_FALSE(b.lockHeld());
}

TEST_F(HudsonBaseTest, TooLittleMemoryForTheTextBuffer) {
  ASSERT_EQ(base.open(dir, BaseMode::Network), status::kOk);
  AppendOk(1, "before");
  const BaseSnapshot before = Snapshot(dir);
  // The limit is tried from both sides: with a largest block of 5376 bytes the append fails, with
  // one byte more it succeeds.
  host.memoryLargestBlock = 5376;
  AppendResult r;
  EXPECT_EQ(Append(base, 1, Echo("All", "x", 0), "text", r), status::kNotEnoughMemory);
  EXPECT_EQ(r.msgNum, 3) << "number and position are handed back also on failure";
  EXPECT_EQ(r.headerPos, 1);
  EXPECT_EQ(Snapshot(dir), before) << "header and name index written before are taken back";
  host.memoryLargestBlock = 5377;
  ASSERT_EQ(Append(base, 1, Echo("All", "x", 0), "text", r), status::kOk);
  // The number 3 was handed back by the failed append too, and is given out again because the
  // failure did not use it up.
  EXPECT_EQ(r.msgNum, 3);
}

// In network mode the index may be kept in memory only while the lock is held, since other
// programs can change it otherwise. Unlock must therefore drop the cache.
TEST_F(HudsonBaseTest, TheExportsLockKeepsTheIndexCached) {
  WriteBase(dir, {{2, 1}, {3, 2}, {4, 1}});
  ASSERT_EQ(base.open(dir, BaseMode::Network), status::kOk);
  IndexHit hit;
  ASSERT_TRUE(base.scanFirst(1, hit));
  EXPECT_FALSE(base.indexCached()) << "without the lock every call reads the index afresh";
  ASSERT_EQ(base.lock(), status::kOk);
  EXPECT_TRUE(base.lockHeld());
  ASSERT_TRUE(base.scanFirst(1, hit));
  EXPECT_TRUE(base.indexCached());
  ASSERT_EQ(base.unlock(), status::kOk);
  EXPECT_FALSE(base.indexCached());
  EXPECT_FALSE(base.lockHeld());
  // Outside network mode the lock is nothing, and the cache stays.
  ASSERT_EQ(base.close(), status::kOk);
  ASSERT_EQ(base.open(dir, BaseMode::Normal), status::kOk);
  EXPECT_EQ(base.lock(), status::kOk);
  EXPECT_FALSE(base.lockHeld());
  ASSERT_TRUE(base.scanFirst(1, hit));
  EXPECT_TRUE(base.indexCached());
}

// ---- the index scan ----

struct ScanExpect {
  std::int16_t msgNum;
  std::uint16_t headerPos;
};

// Collects a whole scan the way callers run it: scanFirst once, then scanNext with the same board
// until it finds nothing. Board -1 stands for all boards.
std::vector<ScanExpect> ScanAll(HudsonBase& b, int board) {
  std::vector<ScanExpect> got;
  IndexHit hit;
  for (bool found = b.scanFirst(board, hit); found; found = b.scanNext(board, hit)) {
    got.push_back({hit.msgNum, hit.headerPos});
    EXPECT_TRUE(board == -1 || hit.board == board);
  }
  return got;
}

TEST_F(HudsonBaseTest, ScansSkipDeletedRecordsAcrossChunks) {
  // 2600 records over three chunks of the cache; deleted ones on both sides
  // of the chunk boundaries and at the very end.
  std::vector<std::pair<int, unsigned>> records;
  for (int i = 0; i < 2600; ++i) {
    // Chunks end at records 999 and 1999. Deleting 999 and 1000 forces the scan to skip across an
    // edge, and deleting 2599 makes it run off the end without a hit.
    const bool deleted = i % 7 == 3 || i == 999 || i == 1000 || i == 1999 || i == 2599;
    records.push_back({deleted ? -1 : i + 2, static_cast<unsigned>(1 + i % 5)});
  }
  WriteBase(dir, records);
  for (BaseMode mode : {BaseMode::Normal, BaseMode::Network}) {
    ASSERT_EQ(base.open(dir, mode), status::kOk);
    // The records use boards 1 to 5, so board 6 must give an empty scan.
    for (int board : {-1, 1, 3, 5, 6}) {
      SCOPED_TRACE(board);
      std::vector<ScanExpect> expected;
      for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& [num, b] = records[i];
        if (num >= 0 && (board == -1 || static_cast<int>(b) == board)) {
          expected.push_back({static_cast<std::int16_t>(num), static_cast<std::uint16_t>(i)});
        }
      }
      const std::vector<ScanExpect> got = ScanAll(base, board);
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].msgNum, expected[i].msgNum);
        EXPECT_EQ(got[i].headerPos, expected[i].headerPos);
      }
      IndexHit hit;
      EXPECT_FALSE(base.scanNext(board, hit)) << "past the end stays past the end";
    }
    IndexHit hit;
    // Record i has number i + 2, so 2502 is record 2500, and 2500 % 5 = 0 puts it on board 1.
    ASSERT_TRUE(base.findByNumber(2502, hit));
    EXPECT_EQ(hit.headerPos, 2500);
    EXPECT_EQ(hit.board, 1);
    // The cursor stays on the number found.
    ASSERT_TRUE(base.scanNext(-1, hit));
    EXPECT_EQ(hit.msgNum, 2503);
    EXPECT_FALSE(base.findByNumber(1001, hit)) << "record 999 is deleted";
    // Deleted records carry -1 as their number, yet a search for -1 must not find them.
    EXPECT_FALSE(base.findByNumber(-1, hit));
    EXPECT_FALSE(base.findByNumber(9999, hit));
    ASSERT_EQ(base.close(), status::kOk);
  }
}

TEST_F(HudsonBaseTest, ScanOfAnEmptyBaseAndOfAllDeleted) {
  ASSERT_EQ(base.open(dir, BaseMode::Normal), status::kOk);
  IndexHit hit;
  EXPECT_FALSE(base.scanFirst(-1, hit));
  EXPECT_FALSE(base.scanNext(-1, hit));
  ASSERT_EQ(base.close(), status::kOk);
  // Records are present but all deleted, so the scan has to pass over every one before it reports
  // that there is nothing.
  WriteBase(dir, {{-1, 1}, {-1, 1}, {-1, 2}});
  ASSERT_EQ(base.open(dir, BaseMode::Normal), status::kOk);
  EXPECT_FALSE(base.scanFirst(-1, hit));
}

// The cursor outlives the cache. After the third append it still stands on record 0, so the next
// scan of board 1 reads the index again, skips record 1 of board 2 and finds the new record 2.
TEST_F(HudsonBaseTest, AScanSeesAnAppendOnlyAfterTheCacheIsDropped) {
  ASSERT_EQ(base.open(dir, BaseMode::Normal), status::kOk);
  AppendOk(1, "a");
  AppendOk(2, "b");
  IndexHit hit;
  ASSERT_TRUE(base.scanFirst(1, hit));
  EXPECT_EQ(hit.msgNum, 2);
  AppendOk(1, "c");  // releases the cache; the cursor stays on record 0
  EXPECT_FALSE(base.indexCached());
  ASSERT_TRUE(base.scanNext(1, hit));
  EXPECT_EQ(hit.msgNum, 4);
  EXPECT_EQ(hit.headerPos, 2);
}

// The inner block ends the life of the base without a call to close. In normal mode the counters
// are still the old ones on disk at that point, so the change seen after the block is the
// destructor's work.
TEST_F(HudsonBaseTest, TheDestructorClosesTheBaseAsTheExitActionDoes) {
  {
    HudsonBase b(host);
    ASSERT_EQ(b.open(dir, BaseMode::Normal), status::kOk);
    AppendResult r;
    ASSERT_EQ(Append(b, 3, Echo("All", "x", 0), "text", r), status::kOk);
    EXPECT_EQ(ReadWholeFile(dir + "MSGINFO.BBS"), InfoBytes(1, 1, 0, {}));
  }
  EXPECT_EQ(ReadWholeFile(dir + "MSGINFO.BBS"), InfoBytes(1, 2, 1, {{3, 1}}));
}

// The first argument asks for sharing and the second for network mode. Given both, neither
// replaces the other: the result is a mode of its own.
TEST(HudsonBaseMode, SharingKeepsTheLockInNetworkMode) {
  EXPECT_EQ(ChooseBaseMode(false, false), BaseMode::Normal);
  EXPECT_EQ(ChooseBaseMode(false, true), BaseMode::Network);
  EXPECT_EQ(ChooseBaseMode(true, false), BaseMode::Sharing);
  EXPECT_EQ(ChooseBaseMode(true, true), BaseMode::NetworkSharing);
}

}  // namespace
}  // namespace vmr
