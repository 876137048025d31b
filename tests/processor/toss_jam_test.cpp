// The toss into a JAM area: whole runs of real-sized packets, read back
// from the files by a reader of this test's own (offsets of the JAM
// layout, not the project's decoder), and the toss journal's settling of
// a JAM store that a killed run left unnamed in DUPES.VMR.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "msgbase/jam_base.h"
#include "msgbase/jam_message.h"
#include "processor/toss_fixture.h"
#include "processor/toss_journal.h"

namespace vmr {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;
using ::testing::StartsWith;
using namespace vmr::testing;

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::uint32_t U32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t U16(const std::string& b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    static_cast<unsigned char>(b[at + 1]) << 8);
}

struct JamRead {
  std::uint32_t num = 0;
  std::uint32_t attr = 0;
  std::uint32_t dateWritten = 0;
  std::uint32_t dateProcessed = 0;
  std::map<std::uint16_t, std::vector<std::string>> sub;
  std::string text;
};

// Every message the index names, with the problem met first ("" none).
std::vector<JamRead> ReadJamBase(const std::string& base, std::string& problem,
                                 std::uint32_t& active) {
  std::vector<JamRead> out;
  const std::string jhr = FileBytes(base + ".jhr");
  const std::string jdt = FileBytes(base + ".jdt");
  const std::string jdx = FileBytes(base + ".jdx");
  if (jhr.size() < 1024 || jhr.compare(0, 4, std::string("JAM\0", 4)) != 0) {
    problem = "base header";
    return out;
  }
  active = U32(jhr, 12);
  if (jdx.size() % 8 != 0) problem = "index size";
  for (std::size_t i = 0; i + 8 <= jdx.size(); i += 8) {
    const std::uint32_t off = U32(jdx, i + 4);
    if (off == 0xFFFFFFFFu) continue;
    if (off < 1024 || off + 76 > jhr.size() || jhr.compare(off, 4, std::string("JAM\0", 4)) != 0) {
      problem = "header of record " + std::to_string(i / 8);
      return out;
    }
    JamRead m;
    const std::uint32_t subLen = U32(jhr, off + 8);
    for (std::size_t p = off + 76; p + 8 <= off + 76 + subLen;) {
      const std::uint32_t len = U32(jhr, p + 4);
      if (p + 8 + len > off + 76 + subLen) {
        problem = "subfield of record " + std::to_string(i / 8);
        return out;
      }
      m.sub[U16(jhr, p)].push_back(jhr.substr(p + 8, len));
      p += 8 + len;
    }
    m.dateWritten = U32(jhr, off + 36);
    m.dateProcessed = U32(jhr, off + 44);
    m.num = U32(jhr, off + 48);
    m.attr = U32(jhr, off + 52);
    const std::uint32_t txtOff = U32(jhr, off + 60);
    const std::uint32_t txtLen = U32(jhr, off + 64);
    if (std::uint64_t{txtOff} + txtLen > jdt.size()) {
      problem = "text of record " + std::to_string(i / 8);
      return out;
    }
    m.text = jdt.substr(txtOff, txtLen);
    out.push_back(std::move(m));
  }
  return out;
}

// Subfield types of the layout.
constexpr std::uint16_t kSender = 2, kReceiver = 3, kMsgId = 4, kSubject = 6, kSeenBy = 2001,
                        kPath = 2002;

// A bot's message: the same names and subject every time, a 1 KB text.
MessageFields BotEcho(const std::string& tag, int n) {
  std::string body = "\x01MSGID: 2:201/300 " + std::to_string(0x1000 + n) + "\r";
  body += "\x01PID: Bot 1\r";
  body += "Report number " + std::to_string(n) + "\r";
  while (body.size() < 1024) body += "All systems nominal, queue empty, nothing to report here.\r";
  MessageFields m = Echo(tag, "Daily report", body);
  m.fromName = "Report Bot";
  // The bot's messages differ in their time only (the dupe key's).
  m.date = "05 Mar 92  07:0" + std::to_string(n / 60) + ":" + (n % 60 < 10 ? "0" : "") +
           std::to_string(n % 60);
  m.toName = "All";
  return m;
}

std::string FortyMessagePacket(const std::string& tag, int firstNumber) {
  std::string b = HeaderBytes(FromSystemA());
  for (int i = 0; i < 40; ++i) b += MessageBytes(BotEcho(tag, firstNumber + i));
  return b + kEndMark;
}

class TossJamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sys.withJam = true;
    sys.Start();
  }
  // A toss of the packets in unpackDir with the journal, as a run does it.
  ErrorCode TossWithJournal() {
    TossJournal journal(sys.host, sys.config, sys.base, *sys.msgStore, sys.databases->dupes);
    EXPECT_TRUE(journal.Start(sys.log));
    TossRun run = sys.Run();
    run.journal = &journal;
    std::uint16_t count = 0;
    const ErrorCode st = ImportEchomail(run, count);
    if (st == status::kOk) journal.Finish();
    return st;
  }
  TossSystem sys;
};

TEST_F(TossJamTest, TwoPacketsOfFortyGoIntoTheBaseOnceEachAndOnToTheOtherLink) {
  WriteWholeFile(sys.config.unpackDir + "00000001.PKT", FortyMessagePacket("ECHO.JAM", 0));
  WriteWholeFile(sys.config.unpackDir + "00000002.PKT", FortyMessagePacket("echo.jam", 40));
  // A packet with the first one's messages again: all dupes.
  WriteWholeFile(sys.config.unpackDir + "00000003.PKT", FortyMessagePacket("ECHO.JAM", 0));
  ASSERT_EQ(TossWithJournal(), status::kOk);

  std::string problem;
  std::uint32_t active = 0;
  const auto jam = ReadJamBase(sys.jamBasePath(), problem, active);
  ASSERT_EQ(problem, "");
  ASSERT_THAT(jam, SizeIs(80));
  EXPECT_EQ(active, 80u);
  for (int i = 0; i < 80; ++i) {
    JamRead m = jam[static_cast<std::size_t>(i)];
    SCOPED_TRACE("message " + std::to_string(i));
    EXPECT_EQ(m.num, static_cast<std::uint32_t>(i + 1));
    EXPECT_EQ(m.attr, jam::attr::kTypeEcho);
    EXPECT_EQ(m.sub[kSender], std::vector<std::string>{"Report Bot"});
    EXPECT_EQ(m.sub[kReceiver], std::vector<std::string>{"All"});
    EXPECT_EQ(m.sub[kSubject], std::vector<std::string>{"Daily report"});
    EXPECT_EQ(m.sub[kMsgId], std::vector<std::string>{"2:201/300 " + std::to_string(0x1000 + i)});
    // This system's SEEN-BY (both links and itself) and PATH, as stored
    // lines without their keyword.
    EXPECT_EQ(m.sub[kSeenBy], std::vector<std::string>{"201/100 300 400"});
    EXPECT_EQ(m.sub[kPath], std::vector<std::string>{"201/300 100"});
    EXPECT_THAT(m.text, StartsWith("Report number " + std::to_string(i) + "\r"));
    EXPECT_THAT(m.text, HasSubstr("--- test\r * Origin: Test (2:201/300)\r"));
    EXPECT_EQ(m.text.find("SEEN-BY"), std::string::npos);
    EXPECT_EQ(m.text.find("AREA:"), std::string::npos);
    EXPECT_EQ(m.text.find('\x01'), std::string::npos);
    EXPECT_GE(m.text.size(), 1000u);
    // 05 Mar 92 07:00:00 + i seconds, local time counted as UTC.
    EXPECT_EQ(m.dateWritten, 699778800u + static_cast<std::uint32_t>(i));
    EXPECT_NE(m.dateProcessed, 0u);
  }
  EXPECT_EQ(sys.counters.dupesByDatabase, 40);
  EXPECT_EQ(sys.counters.importedPerBoard[kJamArea], 80);
  EXPECT_EQ(sys.areas.entry(kJamArea)->importedThisRun, 80);

  // Forwarded to B, never back to A; the dupes to nobody.
  auto out = sys.Outbound();
  EXPECT_EQ(out.count("2:201/300"), 0u);
  ASSERT_THAT(out["2:201/400"], SizeIs(80));
  for (const auto& copy : out["2:201/400"]) {
    EXPECT_EQ(copy.message.path, "201/300 100");
    EXPECT_THAT(copy.text, HasSubstr("\x01MSGID: 2:201/300 "));
  }
  // The run ended: TOSSING.VMR is gone, the packets too.
  EXPECT_FALSE(sys.host.fileExists(sys.config.messageBaseDir + kTossJournalName));
  EXPECT_TRUE(sys.host.findFiles(sys.config.unpackDir, "*.PKT").empty());
}

TEST_F(TossJamTest, IllegalAndBadMessagesOfAJamAreaGoAsideAndNotIntoTheBase) {
  sys.config.checkIllegal = true;
  HeaderFields fromC = FromSystemA();
  fromC.origNet = 202;
  fromC.origNode = 500;
  WriteWholeFile(sys.config.unpackDir + "00000001.PKT",
                 PacketBytes(fromC, {Echo("ECHO.JAM", "From an unlinked system")}));
  ASSERT_EQ(TossWithJournal(), status::kOk);
  std::string problem;
  std::uint32_t active = 0;
  EXPECT_THAT(ReadJamBase(sys.jamBasePath(), problem, active), SizeIs(0));
  EXPECT_EQ(sys.counters.illegalImports, 1);
}

// A run killed between the store in the JAM base and DUPES.VMR: the
// record names the store, and the next run finds the message there and
// counts the packet's copy as a dupe, so the base holds it once; a store
// the killed run did not reach is tossed again.
TEST_F(TossJamTest, AJournalledJamStoreIsSettledByTheNextRun) {
  const MessageFields stored = BotEcho("ECHO.JAM", 1);
  MessageFields notStored = BotEcho("ECHO.JAM", 2);
  notStored.subject = "Another subject";
  for (bool reached : {true, false}) {
    SCOPED_TRACE(reached ? "stored before the kill" : "killed before the store");
    TossSystem s;
    s.withJam = true;
    s.Start();
    const MessageFields& m = reached ? stored : notStored;
    const std::string packet = PacketBytes(FromSystemA(), {m});
    // What the killed run did: the packet's message read, named in
    // TOSSING.VMR, and (when reached) appended to the base.
    {
      PacketTestRun reader;
      reader.config.mainAddress = s.config.mainAddress;
      WriteWholeFile(s.dir.path("probe.pkt"), packet);
      bool ok = false;
      ASSERT_EQ(ImportPacket(reader.context, s.dir.path("probe.pkt"), false, ok), status::kOk);
      ASSERT_THAT(reader.handler.received, SizeIs(1));
      PackedMessage message = reader.handler.received[0].message;
      std::uint32_t highest = 0;
      JamStores stores(s.host);
      ASSERT_EQ(stores.highest(s.jamBasePath(), highest), status::kOk);
      TossJournal journal(s.host, s.config, s.base, *s.msgStore, s.databases->dupes);
      ASSERT_TRUE(journal.Start(s.log));
      const std::string& probeText = reader.handler.received[0].text;
      journal.Begin(DupeKeyOf(message, MessageText(probeText.begin(), probeText.end())), message,
                    kJournalJamBoard, s.jamBasePath(), static_cast<std::uint16_t>(highest));
      if (reached) {
        const std::string& text = reader.handler.received[0].text;
        message.textLength = static_cast<std::uint16_t>(text.size());
        ASSERT_EQ(stores.store(s.jamBasePath(), message, MessageText(text.begin(), text.end()),
                               false),
                  status::kOk);
      }
      ASSERT_EQ(stores.closeAll(), status::kOk);
      journal.Close();
      ASSERT_TRUE(s.host.fileExists(s.config.messageBaseDir + kTossJournalName));
    }
    WriteWholeFile(s.config.unpackDir + "00000001.PKT", packet);
    TossJournal journal(s.host, s.config, s.base, *s.msgStore, s.databases->dupes);
    ASSERT_TRUE(journal.Start(s.log));
    TossRun run = s.Run();
    run.journal = &journal;
    std::uint16_t count = 0;
    ASSERT_EQ(ImportEchomail(run, count), status::kOk);
    journal.Finish();
    std::string problem;
    std::uint32_t active = 0;
    const auto jam = ReadJamBase(s.jamBasePath(), problem, active);
    ASSERT_EQ(problem, "");
    ASSERT_THAT(jam, SizeIs(1)) << s.Log();
    EXPECT_EQ(jam[0].sub.at(kSubject), std::vector<std::string>{m.subject});
    EXPECT_EQ(s.counters.dupesByDatabase, reached ? 1 : 0);
  }
}

}  // namespace
}  // namespace vmr
