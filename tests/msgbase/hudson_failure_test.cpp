// A failing disk under the Hudson base: every write that an append
// performs is made to fail in turn, and after each failure the base must
// open again, agree with itself and hold exactly what it held before.
#include <gtest/gtest.h>

#include "core/status.h"
#include "host/fake_host.h"
#include "msgbase/existing_base_check.h"
#include "msgbase/hudson_base.h"
#include "hudson_test_support.h"

namespace vmr {
namespace {

using namespace vmr::testing;

struct Shape {
  const char* what;
  BaseMode mode;
  std::size_t textLength;
  bool netmail;
  bool link;
  std::uint64_t writes;  // writes of a whole append
  std::uint64_t linkWrite;  // which of them writes the reply link (0: none)
};

PackedMessage NewMessage(const Shape& s) {
  PackedMessage m = Echo("Hans", "Re: failing disk", s.textLength);
  m.isNetmail = s.netmail;
  m.origPoint = s.netmail ? 7 : 0;
  m.hudsonAttr = s.netmail ? 0x0408 : 0;
  if (s.link) {
    m.replyToNum = 2;  // the base's first message, at position 0
    m.replyToPos = 0;
  }
  return m;
}

TEST(HudsonFailedWrites, EveryWriteOfAnAppendFailingLeavesTheBaseAsItWas) {
  const Shape shapes[] = {
      // header, name index, 3 batches of text, index
      {"normal, 41 blocks", BaseMode::Normal, 10455, false, false, 6, 0},
      // header, name index, 1 batch, index, link, MSGINFO.BBS
      {"network, netmail with a reply link", BaseMode::Network, 100, true, true, 6, 5},
      // header, name index, 2 batches, index, link, MSGINFO.BBS
      {"sharing, 21 blocks with a reply link", BaseMode::Sharing, 5101, false, true, 7, 6},
      {"network and sharing, 21 blocks with a reply link", BaseMode::NetworkSharing, 5101, false,
       true, 7, 6},
      // header, name index, index, MSGINFO.BBS
      {"network, empty text", BaseMode::Network, 0, false, false, 4, 0},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.what);
    ScratchDir scratch;
    const std::string dir = scratch.makeDir("base");
    FakeHost host;
    {
      HudsonBase b(host);
      ASSERT_EQ(b.create(dir), status::kOk);
      ASSERT_EQ(b.open(dir, s.mode), status::kOk);
      for (int i = 0; i < 2; ++i) {
        PackedMessage m = Echo("All", "earlier", 300);
        MessageText t = TextBuffer(PatternText(300));
        AppendResult r;
        ASSERT_EQ(b.appendMessage(1, m, t, r), status::kOk);
      }
      ASSERT_EQ(b.close(), status::kOk);
    }
    const BaseSnapshot before = Snapshot(dir);
    const std::string text = PatternText(s.textLength, 'A');

    std::uint64_t n = 1;
    for (;; ++n) {
      SCOPED_TRACE("write " + std::to_string(n) + " fails");
      ASSERT_LE(n, s.writes + 1) << "the append writes more often than expected";
      Restore(dir, before);
      HudsonBase b(host);
      ASSERT_EQ(b.open(dir, s.mode), status::kOk);
      PackedMessage m = NewMessage(s);
      MessageText t = TextBuffer(text);
      AppendResult r;
      host.failWriteNumber(n);
      const ErrorCode st = b.appendMessage(1, m, t, r);
      host.failWriteNumber(0);
      EXPECT_EQ(r.msgNum, 4) << "the number is handed back in any case";
      EXPECT_EQ(r.headerPos, 2);
      EXPECT_FALSE(b.lockHeld());
      ASSERT_EQ(b.close(), status::kOk);

      if (st == status::kOk) {
        HudsonBase check(host);
        ASSERT_EQ(check.open(dir, BaseMode::Normal), status::kOk);
        EXPECT_EQ(check.info().highMsg, 4);
        EXPECT_EQ(check.info().totalMsgs, 3);
        PackedMessage back;
        HudsonHeader stored;
        ASSERT_EQ(check.readHeader(2, back, stored), status::kOk);
        EXPECT_EQ(stored.msgNum, 4);
        MessageText bt;
        ASSERT_EQ(check.readText(stored.startBlock, stored.numBlocks, 60000, back, bt), status::kOk);
        EXPECT_EQ(std::string(bt.begin(), bt.begin() + back.textLength),
                  (s.netmail ? std::string("\x01" "FMPT 7\r") : std::string()) + text);
        PackedMessage first;
        HudsonHeader firstStored;
        ASSERT_EQ(check.readHeader(0, first, firstStored), status::kOk);
        if (!s.link) {
          EXPECT_EQ(stored.replyTo, 0);
          EXPECT_EQ(firstStored.nextReply, 0);
        } else if (r.linkOk) {
          EXPECT_EQ(firstStored.nextReply, 4);
          EXPECT_EQ(stored.replyTo, 2);
        } else {
          // Only the link write itself failed: the message is stored
          // without the chain, and the earlier header is untouched.
          EXPECT_EQ(n, s.linkWrite);
          EXPECT_EQ(firstStored.nextReply, 0);
          EXPECT_EQ(stored.replyTo, 0);
        }
        ASSERT_EQ(check.close(), status::kOk);
        if (r.linkOk) break;
        continue;
      }

      EXPECT_TRUE(st == 14 || st == 44 || st == 24 || st == 34 || st == 54) << st;
      EXPECT_EQ(Snapshot(dir), before);
      HudsonBase again(host);
      EXPECT_EQ(again.open(dir, s.mode), status::kOk) << "never 'Message base is corrupted'";
      ASSERT_EQ(again.close(), status::kOk);
      ExistingBaseCheck check(host);
      const BaseCheckReport report = check.check(dir, true);
      EXPECT_EQ(report.problems, 0u) << report.lines.back();
    }
    EXPECT_EQ(n, s.writes + 1) << "every write of the append was made to fail once";
  }
}

// A batch of three appends in network mode whose n-th write fails: the
// failed message is cut back, the batch goes on, and the commit leaves a
// base that agrees with itself and holds the other two.
TEST(HudsonFailedWrites, EveryWriteOfABatchFailingInTurn) {
  // 3 x (header, name index, 1 batch of text, index), MSGINFO.BBS
  constexpr std::uint64_t kWrites = 13;
  for (std::uint64_t n = 1; n <= kWrites; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " fails");
    ScratchDir scratch;
    const std::string dir = scratch.makeDir("base");
    FakeHost host;
    HudsonBase b(host);
    ASSERT_EQ(b.create(dir), status::kOk);
    ASSERT_EQ(b.open(dir, BaseMode::Network), status::kOk);
    ASSERT_EQ(b.beginBatch(), status::kOk);
    host.failWriteNumber(n);
    std::vector<std::pair<std::int16_t, std::string>> stored;
    for (int i = 0; i < 3; ++i) {
      const std::string text = PatternText(100 + 50 * static_cast<std::size_t>(i), 'a');
      PackedMessage m = Echo("All", "batch " + std::to_string(i), text.size());
      MessageText t = TextBuffer(text);
      AppendResult r;
      if (b.appendMessage(1, m, t, r) == status::kOk) stored.emplace_back(r.msgNum, text);
    }
    const ErrorCode committed = b.commitBatch();
    host.failWriteNumber(0);
    EXPECT_FALSE(b.lockHeld());
    ASSERT_EQ(b.close(), status::kOk);
    EXPECT_EQ(stored.size() + (committed == status::kOk ? 1u : 0u), 3u)
        << "exactly one write failed";

    // The next writer finds a whole base; a failed commit is counted then.
    HudsonBase next(host);
    ASSERT_EQ(next.open(dir, BaseMode::Network), status::kOk);
    PackedMessage m = Echo("All", "next", 4);
    MessageText t = TextBuffer("next");
    AppendResult r;
    ASSERT_EQ(next.appendMessage(2, m, t, r), status::kOk);
    EXPECT_EQ(r.msgNum, 2 + static_cast<int>(stored.size()));
    ASSERT_EQ(next.close(), status::kOk);
    ExistingBaseCheck check(host);
    const BaseCheckReport report = check.check(dir, true);
    EXPECT_EQ(report.problems, 0u) << report.lines.back();

    HudsonBase read(host);
    ASSERT_EQ(read.open(dir, BaseMode::Normal), status::kOk);
    EXPECT_EQ(read.info().totalMsgs, stored.size() + 1);
    for (const auto& [num, text] : stored) {
      IndexHit hit;
      ASSERT_TRUE(read.findByNumber(num, hit)) << num;
      PackedMessage back;
      HudsonHeader h;
      ASSERT_EQ(read.readHeader(hit.headerPos, back, h), status::kOk);
      MessageText bt;
      ASSERT_EQ(read.readText(h.startBlock, h.numBlocks, 60000, back, bt), status::kOk);
      EXPECT_EQ(std::string(bt.begin(), bt.begin() + back.textLength), text);
    }
    ASSERT_EQ(read.close(), status::kOk);
  }
}

TEST(HudsonFailedWrites, AFailedAppendDoesNotUseUpItsNumber) {
  ScratchDir scratch;
  const std::string dir = scratch.makeDir("base");
  FakeHost host;
  HudsonBase b(host);
  ASSERT_EQ(b.create(dir), status::kOk);
  ASSERT_EQ(b.open(dir, BaseMode::Normal), status::kOk);
  PackedMessage m = Echo("All", "x", 4);
  MessageText t = TextBuffer("text");
  AppendResult r;
  host.failWriteNumber(3);  // the text
  EXPECT_EQ(b.appendMessage(1, m, t, r), 24);
  EXPECT_EQ(statusText(24), "MSGTXT.BBS: Write fault");
  host.failWriteNumber(0);
  EXPECT_EQ(b.info().highMsg, 1);
  EXPECT_EQ(b.info().totalMsgs, 0);
  ASSERT_EQ(b.appendMessage(1, m, t, r), status::kOk);
  EXPECT_EQ(r.msgNum, 2);
  EXPECT_EQ(r.headerPos, 0);
}

TEST(HudsonFailedWrites, CloseReportsAFailedMsginfoWrite) {
  ScratchDir scratch;
  const std::string dir = scratch.makeDir("base");
  FakeHost host;
  HudsonBase b(host);
  ASSERT_EQ(b.create(dir), status::kOk);
  ASSERT_EQ(b.open(dir, BaseMode::Normal), status::kOk);
  host.failWriteNumber(1);
  EXPECT_EQ(b.close(), 54);
  host.failWriteNumber(0);
  EXPECT_FALSE(b.isOpen()) << "closed in any case";
}

}  // namespace
}  // namespace vmr
