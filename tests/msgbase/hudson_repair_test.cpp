// Writers that die in the middle of an append: a forked child killed with
// SIGKILL at every write of its appends in turn, a child whose file-size
// limit runs out (with SIGXFSZ ignored, and with it killing the child), and
// bases whose ends were damaged by hand. After each, the next append of
// another writer (already open, or a new run) must mend the base: the
// record files of equal length, no text block that no header names, no
// number stored twice, and every message that was reported as written
// still there with its text.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "core/status.h"
#include "host/fake_host.h"
#include "msgbase/existing_base_check.h"
#include "msgbase/hudson_base.h"
#include "hudson_test_support.h"

namespace vmr {
namespace {

using namespace vmr::testing;
namespace fs = std::filesystem;

// The text of the child's i-th message: long enough for two batches of
// blocks, with its number first so a block in the wrong place shows.
std::string ChildText(int i) { return "msg" + std::to_string(i) + ":" + PatternText(5200 + 40 * i); }

// What a writer reported through its pipe: message i stored as number n.
struct Report {
  std::map<int, int> stored;  // i -> msgNum
  bool stopped = false;       // the child stopped before a write, waiting to be killed
};

void WriteAll(int fd, const void* data, std::size_t n) {
  if (::write(fd, data, n) != static_cast<ssize_t>(n)) ::_exit(70);
}

// Appends `count` messages in the child, the first replying to message 2 at
// position 0, and reports each one after appendMessage said it is stored.
// With `batch` they are appended in one batch.
int ChildAppends(FakeHost& host, const std::string& dir, BaseMode mode, int count, bool batch,
                 int fd) {
  HudsonBase base(host);
  base.setLockRetry(LockRetry{500});
  if (base.open(dir, mode) != status::kOk) return 60;
  if (batch && base.beginBatch() != status::kOk) return 63;
  for (int i = 0; i < count; ++i) {
    const std::string text = ChildText(i);
    PackedMessage m = Echo("All", "child " + std::to_string(i), text.size());
    if (i == 0) {
      m.replyToNum = 2;
      m.replyToPos = 0;
    }
    MessageText t = TextBuffer(text);
    AppendResult r;
    const ErrorCode st = base.appendMessage(1 + i % 2, m, t, r);
    if (st != status::kOk) {
      const unsigned char rec[4] = {'F', static_cast<unsigned char>(st & 0xFF),
                                    static_cast<unsigned char>(st >> 8), 0};
      WriteAll(fd, rec, sizeof rec);
      return 61;
    }
    const unsigned char rec[4] = {'M', static_cast<unsigned char>(i),
                                  static_cast<unsigned char>(r.msgNum & 0xFF),
                                  static_cast<unsigned char>(r.msgNum >> 8)};
    WriteAll(fd, rec, sizeof rec);
  }
  if (batch && base.commitBatch() != status::kOk) return 64;
  return base.close() == status::kOk ? 0 : 62;
}

bool ReadFull(int fd, unsigned char* buf, std::size_t n) {
  std::size_t have = 0;
  while (have < n) {
    const ssize_t got = ::read(fd, buf + have, n - have);
    if (got <= 0) return false;
    have += static_cast<std::size_t>(got);
  }
  return true;
}

// Reads the child's records until it stops ('S') or its pipe closes.
Report ReadReports(int fd) {
  Report rep;
  unsigned char rec[4];
  while (ReadFull(fd, rec, 1)) {
    if (rec[0] == 'S') {
      rep.stopped = true;
      break;
    }
    if (!ReadFull(fd, rec + 1, 3)) break;
    if (rec[0] == 'M') rep.stored[rec[1]] = rec[2] | rec[3] << 8;
  }
  return rep;
}

// A base with two messages: number 2 at position 0 (the one the child
// replies to) and number 3.
void SeedBase(const std::string& dir) {
  FakeHost host;
  HudsonBase b(host);
  ASSERT_EQ(b.create(dir), status::kOk);
  ASSERT_EQ(b.open(dir, BaseMode::Normal), status::kOk);
  for (int i = 0; i < 2; ++i) {
    PackedMessage m = Echo("All", "seed", 300);
    MessageText t = TextBuffer(PatternText(300, 'A'));
    AppendResult r;
    ASSERT_EQ(b.appendMessage(1, m, t, r), status::kOk);
  }
  ASSERT_EQ(b.close(), status::kOk);
}

// The healing writer's own message.
ErrorCode AppendAfter(HudsonBase& b, AppendResult& r) {
  const std::string text = "after the damage";
  PackedMessage m = Echo("All", "after", text.size());
  MessageText t = TextBuffer(text);
  return b.appendMessage(3, m, t, r);
}

// The base as a new run finds it: opens, agrees with itself, holds every
// reported message with its text and the healer's message, and has no
// byte beyond its last whole message.
void ExpectWholeBase(const std::string& dir, const Report& rep, int healerNum,
                     const std::function<std::string(int)>& textOf = ChildText) {
  FakeHost host;
  ExistingBaseCheck check(host);
  const BaseCheckReport report = check.check(dir, true);
  EXPECT_EQ(report.problems, 0u) << [&] {
    std::string all;
    for (const auto& l : report.lines) all += l + "\n";
    return all;
  }();

  HudsonBase b(host);
  ASSERT_EQ(b.open(dir, BaseMode::Normal), status::kOk);
  const std::uint64_t records = fs::file_size(dir + "MSGHDR.BBS") / 187;
  EXPECT_EQ(fs::file_size(dir + "MSGHDR.BBS"), records * 187);
  EXPECT_EQ(fs::file_size(dir + "MSGTOIDX.BBS"), records * 36);
  EXPECT_EQ(fs::file_size(dir + "MSGIDX.BBS"), records * 3);
  std::uint64_t textEnd = 0;
  std::set<int> numbers;
  int highest = 0;
  std::vector<IndexHit> hits;
  IndexHit hit;
  for (bool found = b.scanFirst(-1, hit); found; found = b.scanNext(-1, hit)) hits.push_back(hit);
  for (const IndexHit& one : hits) {
    EXPECT_TRUE(numbers.insert(one.msgNum).second) << "number " << one.msgNum << " stored twice";
    highest = std::max<int>(highest, one.msgNum);
    PackedMessage m;
    HudsonHeader h;
    ASSERT_EQ(b.readHeader(one.headerPos, m, h), status::kOk);
    textEnd = std::max<std::uint64_t>(textEnd, h.startBlock + h.numBlocks);
    if (h.replyTo != 0) {
      EXPECT_EQ(h.replyTo, 2) << "only the child's first message replies";
    }
    if (one.headerPos == 0 && h.nextReply != 0) {
      // A link into message 2 names a stored message that replies to it.
      IndexHit reply;
      ASSERT_TRUE(b.findByNumber(static_cast<std::int16_t>(h.nextReply), reply));
      PackedMessage rm;
      HudsonHeader rh;
      ASSERT_EQ(b.readHeader(reply.headerPos, rm, rh), status::kOk);
      EXPECT_EQ(rh.replyTo, 2) << "message 2 chained onto " << h.nextReply;
    }
  }
  EXPECT_EQ(numbers.size(), records) << "every record is a whole message";
  EXPECT_EQ(fs::file_size(dir + "MSGTXT.BBS"), textEnd * 256) << "no orphaned text blocks";
  EXPECT_EQ(b.info().highMsg, highest);
  EXPECT_EQ(b.info().totalMsgs, numbers.size());
  EXPECT_TRUE(numbers.count(healerNum));

  for (const auto& [i, num] : rep.stored) {
    SCOPED_TRACE("reported message " + std::to_string(i));
    ASSERT_TRUE(b.findByNumber(static_cast<std::int16_t>(num), hit)) << num;
    PackedMessage m;
    HudsonHeader h;
    ASSERT_EQ(b.readHeader(hit.headerPos, m, h), status::kOk);
    EXPECT_EQ(m.subject, "child " + std::to_string(i));
    MessageText t;
    ASSERT_EQ(b.readText(h.startBlock, h.numBlocks, 60000, m, t), status::kOk);
    EXPECT_EQ(std::string(t.begin(), t.begin() + m.textLength), textOf(i));
  }
  ASSERT_EQ(b.close(), status::kOk);
}

struct KillCase {
  const char* what;
  BaseMode mode;
  bool healerOpenBefore;  // the healer opened the base before the child wrote
  bool batch = false;     // the child appends in one batch
};

TEST(HudsonKilledWriter, KilledBeforeEveryWriteOfItsAppendsTheNextAppendHeals) {
  const KillCase cases[] = {
      {"network, another node already open heals", BaseMode::Network, true},
      {"network, the next run heals", BaseMode::Network, false},
      {"network with flushes, another node heals", BaseMode::NetworkSharing, true},
      // A run in normal mode writes MSGINFO.BBS only at close: killed, it
      // leaves every number of the run uncounted.
      {"normal, the next run heals", BaseMode::Normal, false},
      {"network, a batch, another node heals", BaseMode::Network, true, true},
      {"normal, a batch, the next run heals", BaseMode::Normal, false, true},
  };
  constexpr int kAppends = 2;
  for (const KillCase& c : cases) {
    SCOPED_TRACE(c.what);
    bool finished = false;
    int damaged = 0;
    for (std::uint64_t k = 1; !finished; ++k) {
      SCOPED_TRACE("killed before write " + std::to_string(k));
      ASSERT_LE(k, 40u) << "the child writes more often than expected";
      ScratchDir scratch;
      const std::string dir = scratch.makeDir("base");
      SeedBase(dir);
      FakeHost healerHost;
      HudsonBase healer(healerHost);
      if (c.healerOpenBefore) {
        ASSERT_EQ(healer.open(dir, c.mode), status::kOk);
      }

      int fds[2];
      ASSERT_EQ(::pipe(fds), 0);
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(fds[0]);
        FakeHost host;
        host.beforeWrite = [&](std::uint64_t n) {
          if (n != k) return;
          const char s = 'S';
          WriteAll(fds[1], &s, 1);
          for (;;) ::pause();
        };
        ::_exit(ChildAppends(host, dir, c.mode, kAppends, c.batch, fds[1]));
      }
      ::close(fds[1]);
      const Report rep = ReadReports(fds[0]);
      ::close(fds[0]);
      if (rep.stopped) ::kill(pid, SIGKILL);
      int st = 0;
      ASSERT_EQ(::waitpid(pid, &st, 0), pid);
      if (rep.stopped) {
        ASSERT_TRUE(WIFSIGNALED(st));
      } else {
        ASSERT_TRUE(WIFEXITED(st));
        ASSERT_EQ(WEXITSTATUS(st), 0);
        EXPECT_EQ(rep.stored.size(), static_cast<std::size_t>(kAppends));
        finished = true;
      }
      const auto h = fs::file_size(dir + "MSGHDR.BBS");
      if (h != fs::file_size(dir + "MSGIDX.BBS") / 3 * 187) ++damaged;

      if (!c.healerOpenBefore) {
        ASSERT_EQ(healer.open(dir, c.mode), status::kOk);
      }
      AppendResult r;
      ASSERT_EQ(AppendAfter(healer, r), status::kOk);
      ASSERT_EQ(healer.close(), status::kOk);
      ExpectWholeBase(dir, rep, r.msgNum);
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(damaged, kAppends) << "the kills left record files of unequal length";
  }
}

struct FullDiskCase {
  const char* what;
  BaseMode mode;
  std::size_t textLength;  // 0: the headers reach the limit first
  bool ignoreSignal;       // false: SIGXFSZ ends the child in the middle of a write
};

// The child appends until a write meets its file-size limit. With SIGXFSZ
// ignored the write fails and the same process must go on once the disk
// has room again; otherwise the signal kills it half-way.
int FillDisk(const std::string& dir, const FullDiskCase& c, int fd) {
  if (c.ignoreSignal) ::signal(SIGXFSZ, SIG_IGN);
  // A limit that cuts a record or a batch of text in two.
  const rlim_t limit = c.textLength == 0 ? 187 * 40 + 100 : 256 * 300 + 77;
  rlimit lim{};
  ::getrlimit(RLIMIT_FSIZE, &lim);
  const rlimit small{limit, lim.rlim_max};
  if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 80;
  FakeHost host;
  HudsonBase base(host);
  if (base.open(dir, c.mode) != status::kOk) return 81;
  ErrorCode st = status::kOk;
  int i = 0;
  for (; i < 200; ++i) {
    const std::string text =
        c.textLength == 0 ? std::string() : ChildText(i).substr(0, c.textLength);
    PackedMessage m = Echo("All", "child " + std::to_string(i), text.size());
    MessageText t = TextBuffer(text);
    AppendResult r;
    st = base.appendMessage(1, m, t, r);
    if (st != status::kOk) break;
    const unsigned char rec[4] = {'M', static_cast<unsigned char>(i),
                                  static_cast<unsigned char>(r.msgNum & 0xFF),
                                  static_cast<unsigned char>(r.msgNum >> 8)};
    WriteAll(fd, rec, sizeof rec);
  }
  if (st != status::kOk && st != 14 && st != 24 && st != 44 && st != 34 && st != 54) return 82;
  // Room again: the same process's next append must find a sound base.
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 83;
  PackedMessage m = Echo("All", "same process", 4);
  MessageText t = TextBuffer("same");
  AppendResult r;
  if (base.appendMessage(2, m, t, r) != status::kOk) return 84;
  const unsigned char rec[4] = {'N', 0, static_cast<unsigned char>(r.msgNum & 0xFF),
                                static_cast<unsigned char>(r.msgNum >> 8)};
  WriteAll(fd, rec, sizeof rec);
  return base.close() == status::kOk ? 0 : 85;
}

TEST(HudsonKilledWriter, AFullDiskUnderTheFileSizeLimit) {
  const FullDiskCase cases[] = {
      {"text reaches the limit, write fails", BaseMode::Network, 3000, true},
      {"headers reach the limit, write fails", BaseMode::Normal, 0, true},
      {"text reaches the limit, SIGXFSZ kills", BaseMode::Network, 3000, false},
      {"headers reach the limit, SIGXFSZ kills", BaseMode::Normal, 0, false},
  };
  for (const FullDiskCase& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir scratch;
    const std::string dir = scratch.makeDir("base");
    SeedBase(dir);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      ::_exit(FillDisk(dir, c, fds[1]));
    }
    ::close(fds[1]);
    Report rep = ReadReports(fds[0]);
    ::close(fds[0]);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    if (c.ignoreSignal) {
      ASSERT_TRUE(WIFEXITED(st));
      ASSERT_EQ(WEXITSTATUS(st), 0);
    } else {
      ASSERT_TRUE(WIFSIGNALED(st));
      EXPECT_EQ(WTERMSIG(st), SIGXFSZ);
    }
    EXPECT_GE(rep.stored.size(), 20u) << "the limit was met only after some messages";
    FakeHost host;
    HudsonBase other(host);
    ASSERT_EQ(other.open(dir, c.mode), status::kOk);
    AppendResult r;
    ASSERT_EQ(AppendAfter(other, r), status::kOk);
    ASSERT_EQ(other.close(), status::kOk);
    ExpectWholeBase(dir, rep, r.msgNum, [&c](int i) {
      return c.textLength == 0 ? std::string() : ChildText(i).substr(0, c.textLength);
    });
  }
}

// Bases damaged by hand: two messages (numbers 2 and 3, each one text
// block) and then what a dead writer or a damaged disk left.
struct DamageCase {
  const char* what;
  std::function<void(const std::string& dir)> damage;
  ErrorCode open;           // what open says
  ErrorCode append;         // what the next append says
  int msgNum;               // the number it hands out
  std::uint16_t headerPos;  // and where
  std::uint16_t startBlock;
  int highMsg, totalMsgs;   // MSGINFO.BBS as the append leaves it
};

std::string Block(const std::string& text) {
  std::string b(256, '\0');
  b[0] = static_cast<char>(text.size());
  b.replace(1, text.size(), text);
  return b;
}

void TwoMessages(const std::string& dir) {
  std::string hdr, idx, toIdx, txt;
  for (int i = 0; i < 2; ++i) {
    HeaderFixture h;
    h.msgNum = 2 + i;
    h.startBlock = static_cast<unsigned>(i);
    h.numBlocks = 1;
    hdr += HeaderBytes(h);
    idx += IndexBytes(2 + i, 1);
    toIdx += ToIdxBytes("All");
    txt += Block("text of " + std::to_string(2 + i));
  }
  WriteWholeFile(dir + "MSGINFO.BBS", InfoBytes(1, 3, 2, {{1, 2}}));
  WriteWholeFile(dir + "MSGHDR.BBS", hdr);
  WriteWholeFile(dir + "MSGIDX.BBS", idx);
  WriteWholeFile(dir + "MSGTOIDX.BBS", toIdx);
  WriteWholeFile(dir + "MSGTXT.BBS", txt);
}

void AppendTo(const std::string& path, const std::string& bytes) {
  WriteWholeFile(path, ReadWholeFile(path) + bytes);
}

HeaderFixture Orphan(int num, unsigned startBlock, unsigned blocks) {
  HeaderFixture h;
  h.msgNum = num;
  h.startBlock = startBlock;
  h.numBlocks = blocks;
  return h;
}

TEST(HudsonDamagedEnd, TheNextAppendMendsWhatAnInterruptedAppendLeaves) {
  const DamageCase cases[] = {
      {"a header, a name and half a text without index record",
       [](const std::string& d) {
         AppendTo(d + "MSGHDR.BBS", HeaderBytes(Orphan(4, 2, 3)));
         AppendTo(d + "MSGTOIDX.BBS", ToIdxBytes("All"));
         AppendTo(d + "MSGTXT.BBS", Block("orphan") + "partial");
       },
       status::kOk, status::kOk, 4, 2, 2, 4, 3},
      {"half a header",
       [](const std::string& d) { AppendTo(d + "MSGHDR.BBS", HeaderBytes(Orphan(4, 2, 1)).substr(0, 90)); },
       status::kOk, status::kOk, 4, 2, 2, 4, 3},
      {"a whole message whose number MSGINFO.BBS does not count yet",
       [](const std::string& d) {
         AppendTo(d + "MSGHDR.BBS", HeaderBytes(Orphan(4, 2, 1)));
         AppendTo(d + "MSGTOIDX.BBS", ToIdxBytes("All"));
         AppendTo(d + "MSGTXT.BBS", Block("stored, not counted"));
         AppendTo(d + "MSGIDX.BBS", IndexBytes(4, 1));
       },
       status::kOk, status::kOk, 5, 3, 3, 5, 4},
      {"text blocks that no header names",
       [](const std::string& d) { AppendTo(d + "MSGTXT.BBS", Block("a") + Block("b") + "xy"); },
       status::kOk, status::kOk, 4, 2, 2, 4, 3},
      // A MSGTXT.BBS cut short: message 3's block is gone. The new text
      // goes behind it, so message 3 is not given someone else's text.
      {"MSGTXT.BBS cut short",
       [](const std::string& d) {
         WriteWholeFile(d + "MSGTXT.BBS", ReadWholeFile(d + "MSGTXT.BBS").substr(0, 256 + 10));
       },
       status::kOk, status::kOk, 4, 2, 2, 4, 3},
      {"two headers more than index records: left for the BBS's repair",
       [](const std::string& d) {
         AppendTo(d + "MSGHDR.BBS", HeaderBytes(Orphan(4, 2, 1)) + HeaderBytes(Orphan(5, 3, 1)));
       },
       status::kBaseCorrupted, status::kBaseCorrupted, 0, 0, 0, 3, 2},
  };
  for (const DamageCase& c : cases) {
    for (BaseMode mode : {BaseMode::Normal, BaseMode::Network}) {
      SCOPED_TRACE(std::string(c.what) + (mode == BaseMode::Normal ? ", normal" : ", network"));
      ScratchDir scratch;
      const std::string dir = scratch.makeDir("base");
      TwoMessages(dir);
      FakeHost host;
      // One writer opens before the damage (another node), one after.
      HudsonBase before(host);
      ASSERT_EQ(before.open(dir, mode), status::kOk);
      c.damage(dir);
      const BaseSnapshot damaged = Snapshot(dir);
      for (int who = 0; who < 2; ++who) {
        SCOPED_TRACE(who == 0 ? "open before the damage" : "opened after it");
        Restore(dir, damaged);
        HudsonBase after(host);
        HudsonBase& b = who == 0 ? before : after;
        if (who == 1) {
          ASSERT_EQ(b.open(dir, mode), c.open);
          if (c.open != status::kOk) {
            EXPECT_EQ(Snapshot(dir), damaged) << "open changes nothing";
            continue;
          }
          // Open has mended the base already, before anybody reads it.
          const auto headers = ReadWholeFile(dir + "MSGHDR.BBS").size();
          EXPECT_EQ(headers, c.headerPos * 187u);
          EXPECT_EQ(ReadWholeFile(dir + "MSGIDX.BBS").size(), c.headerPos * 3u);
        }
        const std::string text(300, 'n');
        PackedMessage m = Echo("All", "new", text.size());
        MessageText t = TextBuffer(text);
        AppendResult r;
        ASSERT_EQ(b.appendMessage(1, m, t, r), c.append);
        if (c.append != status::kOk) {
          EXPECT_EQ(Snapshot(dir), damaged) << "a base it cannot mend is left alone";
          continue;
        }
        EXPECT_EQ(r.msgNum, c.msgNum);
        EXPECT_EQ(r.headerPos, c.headerPos);
        ASSERT_EQ(b.close(), status::kOk);

        const std::string hdr = ReadWholeFile(dir + "MSGHDR.BBS");
        ASSERT_EQ(hdr.size(), (c.headerPos + 1u) * 187);
        EXPECT_EQ(ReadWholeFile(dir + "MSGIDX.BBS").size(), (c.headerPos + 1u) * 3);
        EXPECT_EQ(ReadWholeFile(dir + "MSGTOIDX.BBS").size(), (c.headerPos + 1u) * 36);
        EXPECT_EQ(WordAt(hdr, c.headerPos * 187u + 8), c.startBlock);
        EXPECT_EQ(WordAt(hdr, c.headerPos * 187u + 10), 2);
        const std::string txt = ReadWholeFile(dir + "MSGTXT.BBS");
        EXPECT_EQ(txt.size(), (c.startBlock + 2u) * 256);
        EXPECT_EQ(txt.substr(0, 256), Block("text of 2")) << "message 2's text is untouched";
        EXPECT_EQ(txt.substr(c.startBlock * 256u, 256), Block(std::string(255, 'n')));
        const std::string info = ReadWholeFile(dir + "MSGINFO.BBS");
        EXPECT_EQ(WordAt(info, 2), c.highMsg);
        EXPECT_EQ(WordAt(info, 4), c.totalMsgs);
        EXPECT_EQ(WordAt(info, 6), c.totalMsgs) << "board 1";
      }
    }
  }
}

}  // namespace
}  // namespace vmr
