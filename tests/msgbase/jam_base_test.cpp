// A JAM base as the toss writes it: read back by a reader of this test's
// own (offsets from the layout description, no code of the base), beside
// a base another tosser wrote, through a failing disk at every write, a
// writer killed at every write, and a second process appending at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/fake_host.h"
#include "host/linux_host.h"
#include "msgbase/jam_base.h"
#include "msgbase/jam_message.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

namespace fs = std::filesystem;
using testing::ReadWholeFile;
using testing::ScratchDir;

const std::string kJamCorpus = std::string(VMR_SOURCE_DIR) + "/../shared/corpus/jam-hpt";

// ---- the test's own reader ----

std::uint32_t U32(const std::string& b, std::size_t off) {
  return static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[off])) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[off + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[off + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[off + 3])) << 24;
}
std::uint16_t U16(const std::string& b, std::size_t off) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[off]) |
                                    static_cast<std::uint8_t>(b[off + 1]) << 8);
}

// CRC-32 the JAM way, written out bit by bit.
std::uint32_t Crc(const std::string& s) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char ch : s) {
    auto c = static_cast<std::uint8_t>(ch);
    if (c >= 'A' && c <= 'Z') c = static_cast<std::uint8_t>(c + 32);
    crc ^= c;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc;
}

struct Read {
  std::uint32_t num = 0, attr = 0, replyTo = 0, reply1st = 0, replyNext = 0;
  std::map<int, std::vector<std::string>> sub;
  std::string text;
};

struct ReadBase {
  std::uint32_t modCounter = 0, active = 0, baseNum = 0;
  std::vector<Read> messages;
  std::string problem;  // empty when every record checked out
};

// Every index record: header signature, subfields ending at subfieldLen,
// text inside .jdt, the number, and the CRCs the format asks for.
ReadBase ReadJam(const std::string& base) {
  ReadBase out;
  const std::string jhr = ReadWholeFile(base + ".jhr");
  const std::string jdt = ReadWholeFile(base + ".jdt");
  const std::string jdx = ReadWholeFile(base + ".jdx");
  if (jhr.size() < 1024 || jhr.compare(0, 4, std::string("JAM\0", 4)) != 0) {
    out.problem = "base header";
    return out;
  }
  out.modCounter = U32(jhr, 8);
  out.active = U32(jhr, 12);
  out.baseNum = U32(jhr, 20);
  if (jdx.size() % 8 != 0) out.problem = "index size";
  for (std::size_t i = 0; i + 8 <= jdx.size(); i += 8) {
    const std::uint32_t userCrc = U32(jdx, i);
    const std::uint32_t off = U32(jdx, i + 4);
    if (off == 0xFFFFFFFFu) continue;
    const std::string where = "record " + std::to_string(i / 8) + ": ";
    if (off < 1024 || off + 76 > jhr.size() || jhr.compare(off, 4, std::string("JAM\0", 4)) != 0) {
      out.problem = where + "header";
      return out;
    }
    Read m;
    const std::uint32_t subLen = U32(jhr, off + 8);
    if (off + 76 + std::uint64_t{subLen} > jhr.size()) {
      out.problem = where + "subfields";
      return out;
    }
    for (std::size_t p = off + 76; p < off + 76 + subLen;) {
      const std::uint32_t len = U32(jhr, p + 4);
      if (p + 8 + len > off + 76 + subLen) {
        out.problem = where + "subfield";
        return out;
      }
      m.sub[U16(jhr, p)].push_back(jhr.substr(p + 8, len));
      p += 8 + len;
    }
    m.num = U32(jhr, off + 48);
    m.attr = U32(jhr, off + 52);
    m.replyTo = U32(jhr, off + 24);
    m.reply1st = U32(jhr, off + 28);
    m.replyNext = U32(jhr, off + 32);
    const std::uint32_t to = U32(jhr, off + 60);
    const std::uint32_t len = U32(jhr, off + 64);
    if (std::uint64_t{to} + len > jdt.size()) {
      out.problem = where + "text";
      return out;
    }
    m.text = jdt.substr(to, len);
    if (m.num != out.baseNum + i / 8) out.problem = where + "number";
    const std::string to_ = m.sub.count(3) ? m.sub[3][0] : "";
    if (userCrc != (to_.empty() ? 0xFFFFFFFFu : Crc(to_))) out.problem = where + "user crc";
    const std::string id = m.sub.count(4) ? m.sub[4][0] : "";
    if (U32(jhr, off + 16) != (id.empty() ? 0xFFFFFFFFu : Crc(id))) out.problem = where + "msgid crc";
    out.messages.push_back(m);
  }
  return out;
}

// ---- messages ----

std::string Text(int n, const std::string& reply = "") {
  std::string t = "AREA:LAB.TEST\r\x01MSGID: 2:250/106 " + std::to_string(10000000 + n) + "\r";
  if (!reply.empty()) t += "\x01REPLY: " + reply + "\r";
  t += "\x01PID: Bot 1.0\r";
  for (int i = 0; i < 16; ++i) t += "Line " + std::to_string(i) + " of a message of about a kilobyte, number " + std::to_string(n) + ".\r";
  t += "--- \r * Origin: Lab (2:250/106)\rSEEN-BY: 250/100 106\r\x01PATH: 250/106\r";
  return t;
}

JamMessageHeader HeaderOf(const std::string& text, JamTextParts& parts, int n) {
  parts = SplitPacketText(text);
  // A bot: the same names and subject every time.
  JamMessageHeader h = JamHeaderFor("Stats Bot", "All", "Daily statistics", parts, false,
                                    NetAddress{}, NetAddress{});
  h.dateWritten = 1709316064u + static_cast<std::uint32_t>(n);
  return h;
}

ErrorCode Append(JamBase& base, int n, const std::string& reply = "") {
  JamTextParts parts;
  JamMessageHeader h = HeaderOf(Text(n, reply), parts, n);
  return base.append(h, parts.body, false);
}

std::string Id(int n) { return "2:250/106 " + std::to_string(10000000 + n); }

TEST(JamBase, NewBaseHoldsWhatWasAppendedWithRepliesThreaded) {
  ScratchDir dir;
  LinuxHost host;
  const std::string path = dir.path("lab.test");
  {
    JamBase base(host);
    ASSERT_EQ(status::kOk, base.open(path));
    ASSERT_EQ(status::kOk, Append(base, 1));
    ASSERT_EQ(status::kOk, Append(base, 2, Id(1)));
    ASSERT_EQ(status::kOk, Append(base, 3));
    ASSERT_EQ(status::kOk, Append(base, 4, Id(1)));
    ASSERT_EQ(status::kOk, Append(base, 5, Id(4)));
    ASSERT_EQ(status::kOk, Append(base, 6, "2:1/1 00000000"));  // answers nothing here
    ASSERT_EQ(status::kOk, base.close());
  }
  for (const char* ext : {".jhr", ".jdt", ".jdx", ".jlr"}) EXPECT_TRUE(fs::exists(path + ext)) << ext;
  const ReadBase r = ReadJam(path);
  ASSERT_EQ("", r.problem);
  ASSERT_EQ(6u, r.messages.size());
  EXPECT_EQ(6u, r.active);
  EXPECT_EQ(1u, r.baseNum);
  EXPECT_GE(r.modCounter, 7u);
  EXPECT_EQ(Id(1), r.messages[0].sub.at(4)[0]);
  EXPECT_EQ(std::vector<std::string>{"250/100 106"}, r.messages[0].sub.at(2001));
  EXPECT_EQ(0u, r.messages[0].text.find("Line 0 of"));
  EXPECT_EQ(std::string::npos, r.messages[0].text.find("SEEN-BY"));
  // 1 <- 2, 4 (siblings); 4 <- 5.
  EXPECT_EQ(2u, r.messages[0].reply1st);
  EXPECT_EQ(1u, r.messages[1].replyTo);
  EXPECT_EQ(4u, r.messages[1].replyNext);
  EXPECT_EQ(1u, r.messages[3].replyTo);
  EXPECT_EQ(0u, r.messages[3].replyNext);
  EXPECT_EQ(5u, r.messages[3].reply1st);
  EXPECT_EQ(4u, r.messages[4].replyTo);
  EXPECT_EQ(0u, r.messages[5].replyTo);
  EXPECT_EQ(0u, r.messages[2].reply1st);

  // Read back through the base, and marked sent in place.
  JamBase base(host);
  ASSERT_EQ(status::kOk, base.open(path));
  JamMessageHeader h;
  std::string text;
  bool present = false;
  ASSERT_EQ(status::kOk, base.read(3, h, text, present));
  ASSERT_TRUE(present);
  EXPECT_EQ(r.messages[2].text, text);
  EXPECT_EQ(Id(3), h.first(jam::subfield::kMsgId));
  ASSERT_EQ(status::kOk, base.update(3, [](JamMessageHeader& m) { m.attribute |= jam::attr::kSent; }, true));
  ASSERT_EQ(status::kOk, base.read(99, h, text, present));
  EXPECT_FALSE(present);
  ASSERT_EQ(status::kOk, base.close());
  const ReadBase after = ReadJam(path);
  EXPECT_EQ(jam::attr::kTypeEcho | jam::attr::kSent, after.messages[2].attr);
  EXPECT_EQ(r.modCounter + 1, after.modCounter);
}

TEST(JamBase, AppendsBehindABaseAnotherTosserWroteAndLeavesItsMessagesAlone) {
  const std::string from = kJamCorpus + "/base/lab.test";
  if (!fs::exists(from + ".jhr")) GTEST_SKIP() << "no JAM corpus at " << kJamCorpus;
  ScratchDir dir;
  const std::string path = dir.path("lab.test");
  for (const char* ext : {".jhr", ".jdt", ".jdx"}) fs::copy_file(from + ext, path + ext);
  const ReadBase before = ReadJam(path);
  ASSERT_EQ("", before.problem);
  const std::string oldHdr = ReadWholeFile(path + ".jhr").substr(1024);
  const std::string oldTxt = ReadWholeFile(path + ".jdt");
  LinuxHost host;
  {
    JamBase base(host);
    ASSERT_EQ(status::kOk, base.open(path));
    // An answer to hpt's first message.
    ASSERT_EQ(status::kOk, Append(base, 77, before.messages[0].sub.at(4)[0]));
    ASSERT_EQ(status::kOk, base.close());
  }
  const ReadBase after = ReadJam(path);
  ASSERT_EQ("", after.problem);
  ASSERT_EQ(before.messages.size() + 1, after.messages.size());
  EXPECT_EQ(before.active + 1, after.active);
  EXPECT_EQ(before.messages.size() + 1, after.messages.back().num);
  EXPECT_EQ(1u, after.messages.back().replyTo);
  EXPECT_EQ(after.messages.back().num, after.messages[0].reply1st);
  // hpt's texts and headers are where they were; only message 1's reply
  // field changed.
  EXPECT_EQ(0u, ReadWholeFile(path + ".jdt").compare(0, oldTxt.size(), oldTxt));
  std::string hdr = ReadWholeFile(path + ".jhr").substr(1024, oldHdr.size());
  for (std::size_t i = 0; i < hdr.size(); ++i) {
    if (i >= 28 && i < 32) continue;  // message 1's reply1st
    ASSERT_EQ(oldHdr[i], hdr[i]) << "byte " << i;
  }
}

TEST(JamBase, AFailingWriteAtAnyStepLeavesTheBaseAsItWas) {
  for (std::uint64_t n = 1;; ++n) {
    ScratchDir dir;
    FakeHost host;
    const std::string path = dir.path("area");
    {
      JamBase base(host);
      ASSERT_EQ(status::kOk, base.open(path));
      ASSERT_EQ(status::kOk, Append(base, 1));
      ASSERT_EQ(status::kOk, Append(base, 2));
      ASSERT_EQ(status::kOk, base.close());
    }
    const std::string hdr = ReadWholeFile(path + ".jhr");
    const std::string txt = ReadWholeFile(path + ".jdt");
    const std::string idx = ReadWholeFile(path + ".jdx");
    JamBase base(host);
    ASSERT_EQ(status::kOk, base.open(path));
    host.failWriteNumber(n);
    const ErrorCode rc = Append(base, 3, Id(1));
    host.failWriteNumber(0);
    IgnoreStatus(base.close());
    if (rc == status::kOk) {
      ASSERT_GT(n, 3u) << "text, header and index are three writes at least";
      break;
    }
    const ReadBase r = ReadJam(path);
    ASSERT_EQ("", r.problem) << "write " << n;
    // The message is there whole, or not at all; what was stored stays.
    if (r.messages.size() == 2) {
      EXPECT_EQ(idx, ReadWholeFile(path + ".jdx")) << "write " << n;
      EXPECT_EQ(txt, ReadWholeFile(path + ".jdt")) << "write " << n;
      EXPECT_EQ(hdr.substr(1024), ReadWholeFile(path + ".jhr").substr(1024)) << "write " << n;
    } else {
      ASSERT_EQ(3u, r.messages.size()) << "write " << n;
    }
    ASSERT_LT(n, 20u);
  }
}

// A child that appends `count` messages from number `from` on, killed by
// SIGKILL before its `killAt`-th write (0: never).
pid_t Writer(const std::string& path, int from, int count, std::uint64_t killAt, bool realHost) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  int code = 0;
  if (realHost) {
    LinuxHost host;
    JamBase base(host);
    if (base.open(path) != status::kOk) ::_exit(2);
    for (int i = 0; i < count; ++i) {
      if (Append(base, from + i) != status::kOk) code = 3;
    }
    if (base.close() != status::kOk) code = 4;
  } else {
    FakeHost host;
    host.beforeWrite = [killAt](std::uint64_t n) {
      if (n == killAt) ::kill(::getpid(), SIGKILL);
    };
    JamBase base(host);
    if (base.open(path) != status::kOk) ::_exit(2);
    for (int i = 0; i < count; ++i) {
      if (Append(base, from + i) != status::kOk) code = 3;
    }
    if (base.close() != status::kOk) code = 4;
  }
  ::_exit(code);
}

TEST(JamBase, AWriterKilledAtAnyWriteLeavesABaseThatOpensWithWholeMessages) {
  bool survived = false;
  for (std::uint64_t killAt = 1; killAt < 40 && !survived; ++killAt) {
    ScratchDir dir;
    const std::string path = dir.path("area");
    int st = 0;
    ::waitpid(Writer(path, 1, 6, killAt, false), &st, 0);
    survived = WIFEXITED(st);
    if (!fs::exists(path + ".jhr")) continue;  // killed before the base existed
    // The next writer repairs and goes on; every message read back is whole.
    ::waitpid(Writer(path, 100, 2, 0, true), &st, 0);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "kill at write " << killAt;
    const ReadBase r = ReadJam(path);
    ASSERT_EQ("", r.problem) << "kill at write " << killAt;
    std::set<std::string> ids;
    for (const Read& m : r.messages) {
      ASSERT_TRUE(m.sub.count(4)) << killAt;
      EXPECT_TRUE(ids.insert(m.sub.at(4)[0]).second) << "stored twice: " << m.sub.at(4)[0];
      EXPECT_NE(std::string::npos, m.text.find("* Origin: Lab")) << "text cut, kill at " << killAt;
    }
    EXPECT_TRUE(ids.count(Id(100)) && ids.count(Id(101))) << killAt;
    EXPECT_LE(r.active, r.messages.size());
  }
  EXPECT_TRUE(survived) << "the kill points must reach past the writer's last write";
}

TEST(JamBase, TwoProcessesAppendingAtOnceBothFinishAndNoNumberIsTakenTwice) {
  ScratchDir dir;
  const std::string path = dir.path("area");
  {
    LinuxHost host;
    JamBase base(host);
    ASSERT_EQ(status::kOk, base.open(path));
    ASSERT_EQ(status::kOk, base.close());
  }
  const pid_t a = Writer(path, 1, 300, 0, true);
  const pid_t b = Writer(path, 1001, 300, 0, true);
  int sa = 0;
  int sb = 0;
  ::waitpid(a, &sa, 0);
  ::waitpid(b, &sb, 0);
  ASSERT_TRUE(WIFEXITED(sa) && WEXITSTATUS(sa) == 0);
  ASSERT_TRUE(WIFEXITED(sb) && WEXITSTATUS(sb) == 0);
  const ReadBase r = ReadJam(path);
  ASSERT_EQ("", r.problem);
  ASSERT_EQ(600u, r.messages.size());
  EXPECT_EQ(600u, r.active);
  std::set<std::string> ids;
  for (const Read& m : r.messages) ids.insert(m.sub.at(4)[0]);
  EXPECT_EQ(600u, ids.size());
}

}  // namespace
}  // namespace vmr
