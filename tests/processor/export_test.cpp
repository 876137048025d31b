#include "processor/export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "msgbase/existing_base_check.h"
#include "msgbase/msg_header.h"
#include "outbound/packet_repair.h"
#include "outbound/rescan.h"
#include "processor/toss_fixture.h"
#include "support/board_program.h"

namespace vmr {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using namespace vmr::testing;

constexpr std::uint16_t kNetmailBoard = 5;
constexpr std::uint16_t kLocal = 0x4000;
constexpr std::uint16_t kEchoWaiting = 0x2000;
constexpr std::uint16_t kNetWaiting = 0x0200;
constexpr std::uint16_t kDeleted = 0x0100;

class ExportTest : public ::testing::Test {
 protected:
  void Start() {
    sys.Start();
    sys.AddArea(kNetmailBoard, "NETMAIL.BOARD", MailType::kNetmail, "");
  }

  ExportRun Run() {
    return ExportRun{sys.host,    sys.config,   sys.areas,     sys.nodes,       sys.base,
                     *sys.msgStore, *sys.folders, *sys.databases, *sys.packets,   sys.lineSettings,
                     serials,     sys.counters, sys.log,       sys.screen,      sys.resultBits};
  }
  ErrorCode Export() {
    ExportRun run = Run();
    return exportEchomail(run);
  }

  // A message as the BBS writes it: our address, `attr` as its attribute.
  std::int16_t WriteLocal(int board, const std::string& subject,
                          std::uint16_t attr = kLocal | kEchoWaiting,
                          const std::string& body = "Written on the BBS\r") {
    PackedMessage m;
    m.fromName = "Sysop";
    m.toName = "All";
    m.subject = subject;
    m.origZone = m.destZone = 2;
    m.origNet = m.destNet = 201;
    m.origNode = 100;
    m.destNode = 100;
    m.dateTime = {2026, 12, 16, 10, 20, 30};
    m.hudsonAttr = attr;
    MessageText text(body.begin(), body.end());
    m.textLength = static_cast<std::uint16_t>(body.size());
    AppendResult result;
    EXPECT_EQ(sys.base.appendMessage(board, m, text, result), status::kOk);
    return result.msgNum;
  }

  std::uint16_t AttrOf(std::int16_t msgNum) {
    IndexHit hit;
    EXPECT_TRUE(sys.base.findByNumber(msgNum, hit));
    PackedMessage m;
    HudsonHeader h;
    EXPECT_EQ(sys.base.readHeader(hit.headerPos, m, h), status::kOk);
    return m.hudsonAttr;
  }

  std::vector<std::string> Subjects(const std::vector<RecordingHandler::Received>& got) {
    std::vector<std::string> out;
    for (const auto& r : got) out.push_back(r.message.subject);
    return out;
  }

  TossSystem sys;
  MessageSerials serials;
};

TEST_F(ExportTest, LocalEchomailGoesToEveryLinkOnceAndIsMarkedSent) {
  Start();
  const std::int16_t waiting = WriteLocal(kBaseArea, "New on the BBS");
  const std::int16_t deleted = WriteLocal(kBaseArea, "Deleted", kLocal | kEchoWaiting | kDeleted);
  WriteLocal(kBaseArea, "Imported earlier", 0);
  WriteLocal(kClosedArea, "For B only");
  ASSERT_EQ(Export(), status::kOk);

  auto out = sys.Outbound();
  for (const char* link : {"2:201/300", "2:201/400", "2:202/500"}) {
    EXPECT_THAT(Subjects(out[link]), ::testing::Contains("New on the BBS")) << link;
  }
  EXPECT_THAT(Subjects(out["2:201/400"]), ::testing::UnorderedElementsAre("New on the BBS",
                                                                          "For B only"));
  EXPECT_THAT(out["2:201/300"], SizeIs(1));
  const auto& copy = out["2:202/500"][0];
  EXPECT_EQ(copy.message.areaTag, "ECHO.BASE");
  EXPECT_EQ(copy.message.origNet, 201);
  EXPECT_EQ(copy.message.origNode, 100);
  EXPECT_EQ(copy.message.path, "201/100");
  EXPECT_THAT(copy.text, StartsWith("\x01" "PID: "));
  EXPECT_THAT(copy.text, HasSubstr("\x01MSGID: 2:201/100 "));
  EXPECT_THAT(copy.text, HasSubstr("Written on the BBS\r"));
  EXPECT_THAT(copy.text, HasSubstr("* Origin: Test system  (2:201/100)\r"));
  std::set<std::string> seen;
  for (std::size_t i = 0; i < copy.message.seenByCount; ++i) {
    seen.insert(std::to_string(copy.message.seenBy[i].net) + "/" +
                std::to_string(copy.message.seenBy[i].node));
  }
  EXPECT_EQ(seen, (std::set<std::string>{"201/100", "201/300", "201/400", "202/500"}));

  // Stored back without the waiting mark; the deleted one never left.
  EXPECT_EQ(AttrOf(waiting) & kEchoWaiting, 0);
  EXPECT_NE(AttrOf(waiting) & kLocal, 0);
  EXPECT_NE(AttrOf(deleted) & kEchoWaiting, 0);
  EXPECT_EQ(sys.counters.exportedPerBoard[kBaseArea], 1);
  EXPECT_EQ(sys.areas.entry(kBaseArea)->exportedThisRun, 1);
  EXPECT_TRUE(sys.resultBits & 4);
  EXPECT_THAT(sys.Log(), HasSubstr("  2 messages exported out of the base\n"));
  EXPECT_FALSE(sys.dir.exists("msgbase/EXPORTING.VMR"));

  // A second run sends nothing again.
  ASSERT_EQ(Export(), status::kOk);
  EXPECT_THAT(sys.Log(), HasSubstr("  No messages exported out of the base\n"));
  auto again = sys.Outbound();
  EXPECT_THAT(again["2:201/300"], SizeIs(1));
  EXPECT_THAT(again["2:201/400"], SizeIs(2));
}

TEST_F(ExportTest, AnExportedMessageThatComesBackIsADupe) {
  Start();
  WriteLocal(kBaseArea, "Round the world");
  ASSERT_EQ(Export(), status::kOk);
  auto out = sys.Outbound();
  ASSERT_THAT(out["2:201/300"], SizeIs(1));
  // As a link sends it back: read from its packet, two-digit year and all.
  const auto& back = out["2:201/300"][0];
  EXPECT_TRUE(sys.databases->dupes.IsDupe(back.message, MessageText(back.text.begin(), back.text.end())));
}

TEST_F(ExportTest, NetmailOfANetmailBoardMovesToTheNetmailFolder) {
  Start();
  const std::int16_t n = WriteLocal(kNetmailBoard, "Private word", kLocal | kNetWaiting | 0x0400);
  ASSERT_EQ(Export(), status::kOk);
  ASSERT_TRUE(sys.dir.exists("netmail/1.MSG"));
  PackedMessage m;
  ASSERT_EQ(sys.msgStore->readMsgHeader(sys.config.netmailDir, 1, m), status::kOk);
  EXPECT_EQ(m.subject, "Private word");
  EXPECT_NE(m.attribute & fts_attr::kLocal, 0);
  EXPECT_EQ(m.origNode, 100);
  const std::uint16_t attr = AttrOf(n);
  EXPECT_EQ(attr & kNetWaiting, 0);
  EXPECT_NE(attr & kDeleted, 0);
  EXPECT_NE(attr & 0x0002, 0);
  EXPECT_TRUE(sys.resultBits & 8);
  EXPECT_THAT(sys.Outbound(), IsEmpty());
}

TEST_F(ExportTest, QuickScanFindsExactlyWhatTheBbsAddedAndFallsBackWhenTheMarkIsGone) {
  Start();
  const std::int16_t first = WriteLocal(kBaseArea, "First");
  ASSERT_EQ(Export(), status::kOk);
  ASSERT_TRUE(sys.dir.exists("msgbase/EXPMARK.VMR"));
  const std::string mark = sys.dir.readFile("msgbase/EXPMARK.VMR");
  ASSERT_EQ(mark.size(), 16u);
  ExportMark expected;
  expected.lastMsgNum = static_cast<std::uint16_t>(first);
  expected.lastBoard = kBaseArea;
  // The base keeps hours and minutes only.
  expected.lastDateTime = {2026, 12, 16, 10, 20, 0};
  std::array<std::uint8_t, 16> bytes{};
  std::copy(mark.begin(), mark.end(), bytes.begin());
  EXPECT_EQ(DecodeExportMark(bytes), expected);

  WriteLocal(kBaseArea, "Second");
  sys.screen.str("");
  ASSERT_EQ(Export(), status::kOk);
  EXPECT_THAT(sys.screen.str(), HasSubstr("  Processing message base, quick scan\n"));
  EXPECT_THAT(Subjects(sys.Outbound()["2:201/300"]), ::testing::ElementsAre("First", "Second"));

  // A mark naming a message that is no longer there: a full scan.
  expected.lastMsgNum = 999;
  const auto stale = EncodeExportMark(expected);
  sys.dir.writeFile("msgbase/EXPMARK.VMR", std::string(stale.begin(), stale.end()));
  sys.screen.str("");
  ASSERT_EQ(Export(), status::kOk);
  EXPECT_THAT(sys.screen.str(), HasSubstr("  Processing message base\n"));
  EXPECT_THAT(sys.screen.str(), Not(HasSubstr("quick scan")));
}

TEST_F(ExportTest, AMessageTooBigToSendIsPutAsideAndLogged) {
  Start();
  sys.config.maxExportSize = 100;
  const std::int16_t n = WriteLocal(kBaseArea, "Long", kLocal | kEchoWaiting, std::string(300, 'x') + "\r");
  ASSERT_EQ(Export(), status::kOk);
  EXPECT_THAT(sys.Log(), HasSubstr("Message " + std::to_string(n) + " in ECHO.BASE to big\n"));
  EXPECT_THAT(sys.Outbound(), IsEmpty());
  EXPECT_THAT(sys.Folder(sys.config.badDest.dir), SizeIs(1));
  EXPECT_EQ(AttrOf(n) & kEchoWaiting, 0);
}

TEST_F(ExportTest, AMessageWhoseSendingFailedWaitsForTheNextRun) {
  Start();
  const std::string outPackets = sys.config.outPacketDir;
  const std::int16_t first = WriteLocal(kBaseArea, "First");
  const std::int16_t second = WriteLocal(kBaseArea, "Second");
  // The outbound cannot take a message: no packet can be made.
  sys.config.outPacketDir = sys.dir.path("gone") + "/";
  EXPECT_NE(Export(), status::kOk);
  EXPECT_NE(AttrOf(first) & kEchoWaiting, 0);
  EXPECT_NE(AttrOf(second) & kEchoWaiting, 0);
  EXPECT_THAT(sys.Log(), HasSubstr("Message " + std::to_string(first) +
                                   " of board 1 (ECHO.BASE) not sent: "));
  EXPECT_THAT(sys.Log(), HasSubstr("; it waits for the next run\n"));
  EXPECT_THAT(sys.Log(), HasSubstr("No messages exported out of the base\n"));

  // With the outbound back, the next run (a quick scan) sends both once.
  sys.config.outPacketDir = outPackets;
  ASSERT_EQ(Export(), status::kOk);
  EXPECT_EQ(AttrOf(first) & kEchoWaiting, 0);
  EXPECT_THAT(Subjects(sys.Outbound()["2:201/300"]), ::testing::ElementsAre("First", "Second"));
}

TEST_F(ExportTest, AStopIsTakenBetweenMessagesAndTheNextRunGoesOn) {
  Start();
  const std::int16_t first = WriteLocal(kBaseArea, "One");
  const std::int16_t second = WriteLocal(kBaseArea, "Two");
  // The signal arrives while the first message goes into its packets.
  sys.host.beforeOpen = [this](const std::string& path, OpenMode) {
    if (path.find("outpkt") != std::string::npos) sys.host.stopSignal = SIGTERM;
  };
  ASSERT_EQ(Export(), status::kOk);
  EXPECT_EQ(AttrOf(first) & kEchoWaiting, 0);
  EXPECT_NE(AttrOf(second) & kEchoWaiting, 0);
  EXPECT_THAT(Subjects(sys.Outbound()["2:201/300"]), ::testing::ElementsAre("One"));

  sys.host.beforeOpen = nullptr;
  sys.host.stopSignal = 0;
  sys.screen.str("");
  ASSERT_EQ(Export(), status::kOk);
  EXPECT_THAT(sys.screen.str(), HasSubstr("quick scan"));
  EXPECT_THAT(Subjects(sys.Outbound()["2:201/300"]), ::testing::ElementsAre("One", "Two"));
}

// Three local messages waiting in the base of `sys`, opened afresh.
void WriteThreeWaiting(TossSystem& sys) {
  for (int i = 0; i < 3; ++i) {
    PackedMessage m;
    m.fromName = "Sysop";
    m.toName = "All";
    m.subject = "Message " + std::to_string(i);
    m.origZone = m.destZone = 2;
    m.origNet = m.destNet = 201;
    m.origNode = m.destNode = 100;
    m.dateTime = {2026, 12, 16, 10, 20, static_cast<std::uint16_t>(i)};
    m.hudsonAttr = kLocal | kEchoWaiting;
    const std::string body = "Body\r";
    MessageText text(body.begin(), body.end());
    m.textLength = static_cast<std::uint16_t>(body.size());
    AppendResult result;
    ASSERT_EQ(sys.base.appendMessage(kBaseArea, m, text, result), status::kOk);
  }
  ASSERT_EQ(sys.base.close(), status::kOk);
  ASSERT_EQ(sys.base.open(sys.config.messageBaseDir, BaseMode::Normal), status::kOk);
}

// Runs the export of `sys` in a forked process that the host ends just
// before its write number `killAt` (0: never) and answers the exit code:
// 9 when it was killed, else the number of writes the run made.
int ForkedExport(TossSystem& sys, std::uint64_t killAt) {
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const std::uint64_t start = sys.host.writesSeen();
    sys.host.beforeWrite = [start, killAt](std::uint64_t w) {
      if (killAt != 0 && w - start == killAt) _exit(255);
    };
    MessageSerials serials;
    ExportRun run{sys.host,     sys.config,   sys.areas,      sys.nodes,       sys.base,
                  *sys.msgStore, *sys.folders, *sys.databases, *sys.packets,   sys.lineSettings,
                  serials,      sys.counters, sys.log,        sys.screen,      sys.resultBits};
    IgnoreStatus(exportEchomail(run));
    IgnoreStatus(sys.packets->closeAll());
    IgnoreStatus(sys.base.close());
    _exit(static_cast<int>(std::min<std::uint64_t>(sys.host.writesSeen() - start, 250)));
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The export is killed before each of its writes in turn, then run again:
// every link has every message at least once, and nothing is left
// waiting in the base. Without details on the screen the three messages
// go into the packets as one batch.
TEST(ExportKilled, KilledBeforeAnyWriteAndRunAgainNothingIsLost) {
  for (bool details : {true, false}) {
    SCOPED_TRACE(details ? "with details" : "held back in a batch");
    int writes = 0;
    {
      TossSystem sys;
      sys.config.showDetails = details;
      sys.Start();
      WriteThreeWaiting(sys);
      writes = ForkedExport(sys, 0);
    }
    ASSERT_GT(writes, 5);
    ASSERT_LT(writes, 250);
    for (int n = 1; n <= writes; ++n) {
      TossSystem sys;
      sys.config.showDetails = details;
      sys.Start();
      WriteThreeWaiting(sys);
      ASSERT_EQ(ForkedExport(sys, static_cast<std::uint64_t>(n)), 255) << n;
      // The next run: the base opened afresh, the outbound mended.
      IgnoreStatus(sys.base.close());
      ASSERT_EQ(sys.base.open(sys.config.messageBaseDir, BaseMode::Normal), status::kOk);
      RepairOutboundPackets(sys.host, sys.config.outPacketDir, sys.log);
      MessageSerials serials;
      ExportRun run{sys.host,     sys.config,   sys.areas,      sys.nodes,       sys.base,
                    *sys.msgStore, *sys.folders, *sys.databases, *sys.packets,   sys.lineSettings,
                    serials,      sys.counters, sys.log,        sys.screen,      sys.resultBits};
      ASSERT_EQ(exportEchomail(run), status::kOk) << "killed before write " << n;
      auto out = sys.Outbound();
      for (const char* link : {"2:201/300", "2:201/400", "2:202/500"}) {
        std::set<std::string> unique;
        for (const auto& r : out[link]) unique.insert(r.message.subject);
        EXPECT_EQ(unique, (std::set<std::string>{"Message 0", "Message 1", "Message 2"}))
            << link << ", killed before write " << n;
      }
      for (const auto& stored : sys.Board(kBaseArea)) {
        EXPECT_EQ(stored.message.hudsonAttr & kEchoWaiting, 0)
            << stored.message.subject << ", killed before write " << n;
      }
      EXPECT_TRUE(ExistingBaseCheck(sys.host).check(sys.config.messageBaseDir, false).problems == 0);
    }
  }
}

// Each write of the base's export fails in turn, once or (a full disk)
// from then on, with the messages held back in one batch: a message that
// is not waiting any more is in the packets of all three links, or the
// journal names it for the next run; the next run sends the rest.
TEST(ExportFailing, AFailedBatchOfTheBaseWaitsForTheNextRun) {
  const auto exportOnce = [](TossSystem& sys) {
    MessageSerials serials;
    ExportRun run{sys.host,     sys.config,   sys.areas,      sys.nodes,       sys.base,
                  *sys.msgStore, *sys.folders, *sys.databases, *sys.packets,   sys.lineSettings,
                  serials,      sys.counters, sys.log,        sys.screen,      sys.resultBits};
    return exportEchomail(run);
  };
  const auto start = [](TossSystem& sys) {
    sys.config.showDetails = false;
    sys.Start();
    WriteThreeWaiting(sys);
  };
  const std::set<std::string> all{"Message 0", "Message 1", "Message 2"};
  const auto everyLinkHas = [](std::map<std::string, std::vector<RecordingHandler::Received>>& out,
                               const std::string& subject) {
    for (const char* link : {"2:201/300", "2:201/400", "2:202/500"}) {
      bool found = false;
      for (const auto& r : out[link]) found = found || r.message.subject == subject;
      if (!found) return false;
    }
    return true;
  };
  std::uint64_t writes = 0;
  {
    TossSystem sys;
    start(sys);
    const std::uint64_t before = sys.host.writesSeen();
    ASSERT_EQ(exportOnce(sys), status::kOk);
    writes = sys.host.writesSeen() - before;
  }
  ASSERT_GT(writes, 6u);
  for (bool diskFull : {false, true}) {
    for (std::uint64_t n = 1; n <= writes; ++n) {
      SCOPED_TRACE(::testing::Message() << (diskFull ? "every write from " : "only write ") << n);
      TossSystem sys;
      start(sys);
      sys.host.failWriteNumber(n, diskFull);
      IgnoreStatus(exportOnce(sys));
      sys.host.failWriteNumber(0);
      auto left = sys.Outbound();
      const bool journal = sys.dir.exists("msgbase/EXPORTING.VMR");
      for (const auto& stored : sys.Board(kBaseArea)) {
        if ((stored.message.hudsonAttr & kEchoWaiting) == 0 && !journal) {
          EXPECT_TRUE(everyLinkHas(left, stored.message.subject))
              << stored.message.subject << " is marked sent, and is neither sent nor in the journal";
        }
      }
      ASSERT_EQ(exportOnce(sys), status::kOk);
      auto out = sys.Outbound();
      for (const std::string& subject : all) EXPECT_TRUE(everyLinkHas(out, subject)) << subject;
      for (const auto& stored : sys.Board(kBaseArea)) {
        EXPECT_EQ(stored.message.hudsonAttr & kEchoWaiting, 0) << stored.message.subject;
      }
      EXPECT_FALSE(sys.dir.exists("msgbase/EXPORTING.VMR"));
    }
  }
}

// One write of the base's export fails (a journal entry among them) and
// the run is then killed a few writes later, while the batch is held
// back: a message is marked sent only once the journal names it, so the
// next run finds every message either waiting or named, and sends it.
TEST(ExportKilled, AWriteFailsAndTheRunIsKilledSoonAfterNothingIsLost) {
  const auto start = [](TossSystem& sys) {
    sys.config.showDetails = false;
    sys.Start();
    WriteThreeWaiting(sys);
  };
  int writes = 0;
  {
    TossSystem sys;
    start(sys);
    writes = ForkedExport(sys, 0);
  }
  ASSERT_GT(writes, 6);
  ASSERT_LT(writes, 250);
  for (int n = 1; n <= writes; ++n) {
    for (int k = n + 1; k <= std::min(n + 8, writes); ++k) {
      SCOPED_TRACE(::testing::Message() << "write " << n << " failed, killed before write " << k);
      TossSystem sys;
      start(sys);
      sys.host.failWriteNumber(static_cast<std::uint64_t>(n));
      (void)ForkedExport(sys, static_cast<std::uint64_t>(k));  // killed, or ended early by the failure
      sys.host.failWriteNumber(0);
      IgnoreStatus(sys.base.close());
      ASSERT_EQ(sys.base.open(sys.config.messageBaseDir, BaseMode::Normal), status::kOk);
      RepairOutboundPackets(sys.host, sys.config.outPacketDir, sys.log);
      MessageSerials serials;
      ExportRun run{sys.host,     sys.config,   sys.areas,      sys.nodes,       sys.base,
                    *sys.msgStore, *sys.folders, *sys.databases, *sys.packets,   sys.lineSettings,
                    serials,      sys.counters, sys.log,        sys.screen,      sys.resultBits};
      ASSERT_EQ(exportEchomail(run), status::kOk);
      auto out = sys.Outbound();
      for (const char* link : {"2:201/300", "2:201/400", "2:202/500"}) {
        std::set<std::string> unique;
        for (const auto& r : out[link]) unique.insert(r.message.subject);
        EXPECT_EQ(unique, (std::set<std::string>{"Message 0", "Message 1", "Message 2"})) << link;
      }
      for (const auto& stored : sys.Board(kBaseArea)) {
        EXPECT_EQ(stored.message.hudsonAttr & kEchoWaiting, 0) << stored.message.subject;
      }
    }
  }
}

// A run is killed while EXPORTING.VMR names messages it had marked sent
// and not yet written to any packet. The next run cannot put them right
// (the header write fails, then the journal cannot be read): it keeps the
// journal, marks nothing and says why. Once the disk is back, a run
// recovers them and every link gets each message exactly once.
TEST(ExportKilled, AJournalThatCannotBeRecoveredIsKeptAndStopsTheExport) {
  const auto start = [](TossSystem& sys) {
    sys.config.showDetails = false;
    sys.Start();
    WriteThreeWaiting(sys);
  };
  const auto exportOnce = [](TossSystem& sys) {
    MessageSerials serials;
    ExportRun run{sys.host,     sys.config,   sys.areas,      sys.nodes,       sys.base,
                  *sys.msgStore, *sys.folders, *sys.databases, *sys.packets,   sys.lineSettings,
                  serials,      sys.counters, sys.log,        sys.screen,      sys.resultBits};
    IgnoreStatus(exportEchomail(run));
    IgnoreStatus(sys.packets->closeAll());
  };
  const auto markedSent = [](TossSystem& sys) {
    int sent = 0;
    for (const auto& stored : sys.Board(kBaseArea)) {
      if ((stored.message.hudsonAttr & kEchoWaiting) == 0) ++sent;
    }
    return sent;
  };
  int writes = 0;
  {
    TossSystem sys;
    start(sys);
    writes = ForkedExport(sys, 0);
  }
  ASSERT_GT(writes, 6);
  int tried = 0;
  for (int k = 1; k <= writes; ++k) {
    TossSystem sys;
    start(sys);
    (void)ForkedExport(sys, static_cast<std::uint64_t>(k));
    IgnoreStatus(sys.base.close());
    ASSERT_EQ(sys.base.open(sys.config.messageBaseDir, BaseMode::Normal), status::kOk);
    RepairOutboundPackets(sys.host, sys.config.outPacketDir, sys.log);
    // Only the kills that leave marked messages named and unsent.
    if (!sys.dir.exists("msgbase/EXPORTING.VMR") || markedSent(sys) == 0) continue;
    bool anySent = false;
    for (auto& [link, got] : sys.Outbound()) anySent = anySent || !got.empty();
    if (anySent) continue;
    SCOPED_TRACE(::testing::Message() << "killed before write " << k);
    ++tried;
    const int sentBefore = markedSent(sys);
    const std::string journal = sys.dir.readFile("msgbase/EXPORTING.VMR");

    sys.host.failWriteNumber(1, true);
    exportOnce(sys);
    sys.host.failWriteNumber(0);
    EXPECT_EQ(sys.dir.readFile("msgbase/EXPORTING.VMR"), journal);
    EXPECT_THAT(sys.screen.str(), HasSubstr("Can't recover EXPORTING.VMR: a message it names cannot "
                                            "be marked waiting again; it is kept, and the export "
                                            "of the message base stops\n"));
    EXPECT_EQ(markedSent(sys), sentBefore);  // (the log's writes failed too)

    sys.host.readError = dos::kReadFault;
    exportOnce(sys);
    sys.host.readError = 0;
    EXPECT_EQ(sys.dir.readFile("msgbase/EXPORTING.VMR"), journal);
    EXPECT_THAT(sys.Log(), HasSubstr("Can't recover EXPORTING.VMR: it cannot be read (DOS: "));
    EXPECT_THAT(sys.Log(), HasSubstr("Export out of the message base stopped: EXPORTING.VMR: Read fault"));
    EXPECT_EQ(markedSent(sys), sentBefore);

    exportOnce(sys);
    EXPECT_FALSE(sys.dir.exists("msgbase/EXPORTING.VMR"));
    auto out = sys.Outbound();
    for (const char* link : {"2:201/300", "2:201/400", "2:202/500"}) {
      std::multiset<std::string> subjects;
      for (const auto& r : out[link]) subjects.insert(r.message.subject);
      EXPECT_EQ(subjects, (std::multiset<std::string>{"Message 0", "Message 1", "Message 2"})) << link;
    }
    EXPECT_EQ(markedSent(sys), 3);
  }
  EXPECT_GT(tried, 0);
}

// The journal cannot be cleared after a batch (its truncate fails): the
// failure is reported and the export stops there, since the journal still
// names messages that are sent now. The next run sends the rest, and no
// message twice.
TEST(ExportFailing, AJournalThatCannotBeClearedIsReportedAndStopsTheExport) {
  TossSystem sys;
  sys.config.showDetails = true;  // a batch of one message each
  sys.Start();
  WriteThreeWaiting(sys);
  const auto exportOnce = [&] {
    MessageSerials serials;
    ExportRun run{sys.host,     sys.config,   sys.areas,      sys.nodes,       sys.base,
                  *sys.msgStore, *sys.folders, *sys.databases, *sys.packets,   sys.lineSettings,
                  serials,      sys.counters, sys.log,        sys.screen,      sys.resultBits};
    IgnoreStatus(exportEchomail(run));
    IgnoreStatus(sys.packets->closeAll());
  };
  sys.host.truncateError = dos::kWriteFault;
  exportOnce();
  sys.host.truncateError = 0;
  EXPECT_THAT(sys.screen.str(), HasSubstr("Can't clear EXPORTING.VMR (DOS: "));
  EXPECT_THAT(sys.Log(), HasSubstr("Can't clear EXPORTING.VMR (DOS: "));
  EXPECT_THAT(sys.Log(), HasSubstr("Export out of the message base stopped: EXPORTING.VMR: Write fault"));
  int waiting = 0;
  for (const auto& stored : sys.Board(kBaseArea)) waiting += (stored.message.hudsonAttr & kEchoWaiting) != 0;
  EXPECT_EQ(waiting, 2);
  EXPECT_FALSE(sys.dir.exists("msgbase/EXPORTING.VMR"));
  exportOnce();
  auto out = sys.Outbound();
  for (const char* link : {"2:201/300", "2:201/400", "2:202/500"}) {
    std::multiset<std::string> subjects;
    for (const auto& r : out[link]) subjects.insert(r.message.subject);
    EXPECT_EQ(subjects, (std::multiset<std::string>{"Message 0", "Message 1", "Message 2"})) << link;
  }
}

// EXPORTING.VMR cannot be made (a folder of that name stands in its way):
// nothing is marked sent, the log says why, and once the way is clear the
// next run sends everything.
TEST_F(ExportTest, WithoutItsJournalTheBaseExportMarksNothing) {
  sys.config.showDetails = false;
  Start();
  const std::int16_t a = WriteLocal(kBaseArea, "First");
  const std::int16_t b = WriteLocal(kBaseArea, "Second");
  ASSERT_TRUE(std::filesystem::create_directory(sys.dir.path("msgbase/EXPORTING.VMR")));
  EXPECT_EQ(Export(), status::kNoRoomOnDisk);
  EXPECT_EQ(AttrOf(a), kLocal | kEchoWaiting);
  EXPECT_EQ(AttrOf(b), kLocal | kEchoWaiting);
  EXPECT_THAT(sys.Outbound()["2:201/300"], IsEmpty());
  EXPECT_THAT(sys.Log(), HasSubstr("Can't write EXPORTING.VMR (DOS: "));
  std::filesystem::remove(sys.dir.path("msgbase/EXPORTING.VMR"));
  EXPECT_EQ(Export(), status::kOk);
  EXPECT_THAT(Subjects(sys.Outbound()["2:201/300"]), ::testing::ElementsAre("First", "Second"));
  EXPECT_EQ(AttrOf(a) & kEchoWaiting, 0);
}

TEST_F(ExportTest, DirectoryAreaSendsLocalUnsentMessagesAndKeepsItsMark) {
  Start();
  const std::string dir = sys.areas.entry(kDirArea)->directory;
  const auto write = [&](std::uint16_t n, std::uint16_t attribute, const std::string& subject) {
    PackedMessage m;
    m.fromName = "Sysop";
    m.toName = "All";
    m.subject = subject;
    m.origNet = m.destNet = 201;
    m.origNode = m.destNode = 100;
    m.dateTime = {26, 12, 16, 10, 20, 30};
    m.attribute = attribute;
    const std::string body = "In a folder\r";
    MessageText text(body.begin(), body.end());
    m.textLength = static_cast<std::uint16_t>(body.size());
    ASSERT_EQ(sys.msgStore->writeMsgFile(dir, m, text, n), status::kOk);
  };
  write(1, fts_attr::kLocal, "Local one");
  write(2, 0, "Imported one");
  write(3, fts_attr::kLocal | fts_attr::kKillSent, "Local kill-sent");
  write(4, fts_attr::kLocal | fts_attr::kSent, "Sent before");
  sys.AddArea(204, "ECHO.NOWHERE", MailType::kEchomail, sys.dir.path("missing"));
  ASSERT_EQ(Export(), status::kOk);

  auto out = sys.Outbound();
  EXPECT_THAT(Subjects(out["2:201/300"]),
              ::testing::ElementsAre("Local one", "Local kill-sent"));
  EXPECT_THAT(Subjects(out["2:201/400"]),
              ::testing::ElementsAre("Local one", "Local kill-sent"));
  EXPECT_EQ(out["2:201/400"][0].message.areaTag, "ECHO.DIR");
  PackedMessage m;
  ASSERT_EQ(sys.msgStore->readMsgHeader(dir, 1, m), status::kOk);
  EXPECT_NE(m.attribute & fts_attr::kSent, 0);
  // The mark rests on 4, the last file that is not local and kill/sent.
  EXPECT_EQ(sys.folders->folder(dir).info.scanMark, 4);
  EXPECT_EQ(sys.areas.entry(kDirArea)->exportedThisRun, 2);
  EXPECT_THAT(sys.screen.str(), HasSubstr("missing/  ==>  Bad message path\n"));
  EXPECT_THAT(sys.Log(), HasSubstr("  2 messages exported out of directories\n"));
}

// Local messages 1..count in the directory area of `sys`, not yet sent,
// as the BBS writes them: three batches of the export, which holds
// messages back only without details on the screen, and no more than a
// quarter of the free file handles at a time.
constexpr int kFolderMessages = 24;
void WriteFolderMessages(TossSystem& sys, int count = kFolderMessages) {
  sys.config.showDetails = false;
  sys.host.handlesFree = 40;
  const std::string dir = sys.areas.entry(kDirArea)->directory;
  for (int i = 1; i <= count; ++i) {
    PackedMessage m;
    m.fromName = "Sysop";
    m.toName = "All";
    m.subject = "Folder " + std::to_string(i);
    m.origNet = m.destNet = 201;
    m.origNode = m.destNode = 100;
    m.dateTime = {26, 12, 16, 10, 20, static_cast<std::uint16_t>(i % 60)};
    m.attribute = fts_attr::kLocal;
    const std::string body = "Written in a folder, number " + std::to_string(i) + "\r";
    MessageText text(body.begin(), body.end());
    m.textLength = static_cast<std::uint16_t>(body.size());
    ASSERT_EQ(sys.msgStore->writeMsgFile(dir, m, text, static_cast<std::uint16_t>(i)), status::kOk);
  }
}

// What the folder's files say on disk: the numbers marked sent.
std::set<int> MarkedSent(TossSystem& sys, int count = kFolderMessages) {
  const std::string dir = sys.areas.entry(kDirArea)->directory;
  std::set<int> sent;
  for (int i = 1; i <= count; ++i) {
    PackedMessage m;
    EXPECT_EQ(sys.msgStore->readMsgHeader(dir, static_cast<std::uint16_t>(i), m), status::kOk);
    if ((m.attribute & fts_attr::kSent) != 0) sent.insert(i);
  }
  return sent;
}

// The folder's numbers found in the packets of each of its links (A, B),
// and whether every one of them has message `i`.
struct FolderCopies {
  std::map<std::string, std::multiset<int>> byLink;
  bool everyLinkHas(int i) const {
    for (const char* link : {"2:201/300", "2:201/400"}) {
      const auto it = byLink.find(link);
      if (it == byLink.end() || it->second.count(i) == 0) return false;
    }
    return true;
  }
};
FolderCopies CopiesInPackets(TossSystem& sys) {
  FolderCopies copies;
  for (auto& [link, got] : sys.Outbound()) {
    for (const auto& r : got) {
      if (r.message.subject.rfind("Folder ", 0) == 0) {
        copies.byLink[link].insert(std::stoi(r.message.subject.substr(7)));
      }
    }
  }
  return copies;
}

// The directory area's export killed before each of its writes in turn:
// no file is marked sent whose message is not in the packets of both its
// links, and the next run sends every message that is not.
TEST(ExportKilled, AFolderMessageIsMarkedSentOnlyOnceItIsInItsPackets) {
  int writes = 0;
  {
    TossSystem sys;
    sys.Start();
    WriteFolderMessages(sys);
    writes = ForkedExport(sys, 0);
    EXPECT_EQ(MarkedSent(sys).size(), static_cast<std::size_t>(kFolderMessages));
  }
  // The packets' headers, their messages and a mark per file: held back,
  // the messages go in a few writes.
  ASSERT_GT(writes, kFolderMessages);
  ASSERT_LT(writes, kFolderMessages + 16);
  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE(::testing::Message() << "killed before write " << n);
    TossSystem sys;
    sys.Start();
    WriteFolderMessages(sys);
    ASSERT_EQ(ForkedExport(sys, static_cast<std::uint64_t>(n)), 255);
    RepairOutboundPackets(sys.host, sys.config.outPacketDir, sys.log);
    const std::set<int> marked = MarkedSent(sys);
    const FolderCopies left = CopiesInPackets(sys);
    for (int i : marked) EXPECT_TRUE(left.everyLinkHas(i)) << "marked sent, not in the packets: " << i;

    // The next run: a new process, the folder's mark as the killed run
    // left it on disk.
    MessageSerials serials;
    ExportRun run{sys.host,     sys.config,   sys.areas,      sys.nodes,       sys.base,
                  *sys.msgStore, *sys.folders, *sys.databases, *sys.packets,   sys.lineSettings,
                  serials,      sys.counters, sys.log,        sys.screen,      sys.resultBits};
    ASSERT_EQ(exportEchomail(run), status::kOk);
    const FolderCopies all = CopiesInPackets(sys);
    for (int i = 1; i <= kFolderMessages; ++i) EXPECT_TRUE(all.everyLinkHas(i)) << i;
    EXPECT_EQ(MarkedSent(sys).size(), static_cast<std::size_t>(kFolderMessages));
  }
}

// Each write of the directory area's export fails in turn, once or (a
// full disk) from then on: the run says so, nothing is marked sent that
// is not in both packets, the folder's mark never passes a message that
// is in neither, and the next run sends the rest.
TEST(ExportFailing, AFailedFolderWriteLeavesItsMessagesForTheNextRun) {
  std::uint64_t writes = 0;
  {
    TossSystem sys;
    sys.Start();
    WriteFolderMessages(sys);
    const std::uint64_t before = sys.host.writesSeen();
    std::uint16_t count = 0;
    MessageSerials serials;
    ExportRun run{sys.host,     sys.config,   sys.areas,      sys.nodes,       sys.base,
                  *sys.msgStore, *sys.folders, *sys.databases, *sys.packets,   sys.lineSettings,
                  serials,      sys.counters, sys.log,        sys.screen,      sys.resultBits};
    ASSERT_EQ(exportDirectoryArea(run, *sys.areas.entry(kDirArea), false, count), status::kOk);
    EXPECT_EQ(count, kFolderMessages);
    writes = sys.host.writesSeen() - before;
  }
  ASSERT_GT(writes, static_cast<std::uint64_t>(kFolderMessages));
  for (bool diskFull : {false, true}) {
    for (std::uint64_t n = 1; n <= writes; ++n) {
      SCOPED_TRACE(::testing::Message() << (diskFull ? "every write from " : "only write ") << n);
      TossSystem sys;
      sys.Start();
      WriteFolderMessages(sys);
      MessageSerials serials;
      ExportRun run{sys.host,     sys.config,   sys.areas,      sys.nodes,       sys.base,
                    *sys.msgStore, *sys.folders, *sys.databases, *sys.packets,   sys.lineSettings,
                    serials,      sys.counters, sys.log,        sys.screen,      sys.resultBits};
      AreaEntry& area = *sys.areas.entry(kDirArea);
      std::uint16_t count = 0;
      sys.host.failWriteNumber(n, diskFull);
      const ErrorCode st = exportDirectoryArea(run, area, false, count);
      sys.host.failWriteNumber(0);
      const std::uint16_t scanMark = sys.folders->folder(area.directory).info.scanMark;
      const std::set<int> marked = MarkedSent(sys);
      const FolderCopies left = CopiesInPackets(sys);
      for (int i : marked) EXPECT_TRUE(left.everyLinkHas(i)) << "marked sent, not in the packets: " << i;
      for (int i = 1; i <= kFolderMessages; ++i) {
        if (i <= scanMark) {
          EXPECT_TRUE(left.everyLinkHas(i)) << "behind the mark, not sent: " << i;
        }
      }
      if (st != status::kOk) {
        // (A full disk takes the log's lines too.)
        if (!diskFull) {
          EXPECT_THAT(sys.Log(), HasSubstr(".MSG not sent: "));
        }
        EXPECT_LT(count, kFolderMessages);
      }
      // Every message marked is counted (one whose mark could not be
      // written went out all the same, and counts too).
      EXPECT_LE(marked.size(), count);

      ASSERT_EQ(exportDirectoryArea(run, area, false, count), status::kOk);
      const FolderCopies all = CopiesInPackets(sys);
      for (int i = 1; i <= kFolderMessages; ++i) EXPECT_TRUE(all.everyLinkHas(i)) << i;
    }
  }
}

TEST_F(ExportTest, RescanSendsEveryStoredMessageOfOneArea) {
  Start();
  WriteLocal(kBaseArea, "One", 0);
  WriteLocal(kBaseArea, "Two", kLocal);
  WriteLocal(kClosedArea, "Elsewhere", 0);
  RescanRun run{sys.host, sys.config, sys.areas, sys.base, *sys.msgStore, *sys.packets};
  std::uint32_t sent = 0;
  NodeLink& c = sys.System(kSystemC);
  EXPECT_EQ(rescanArea(run, kBaseArea, c, sent), status::kOk);
  EXPECT_EQ(sent, 2u);
  EXPECT_EQ(rescanArea(run, kPassArea, c, sent), kRescanNoStoredArea);
  EXPECT_EQ(rescanArea(run, 7, c, sent), kRescanNoStoredArea);
  EXPECT_EQ(rescanArea(run, kDirArea, c, sent), kRescanNothingToSend);
  auto out = sys.Outbound();
  EXPECT_THAT(Subjects(out["2:202/500"]), ::testing::ElementsAre("One", "Two"));
  EXPECT_EQ(out["2:202/500"][0].message.areaTag, "ECHO.BASE");
}

}  // namespace
}  // namespace vmr

namespace vmr {
namespace {

using namespace vmr::testing;

// A board program writes new local messages into the base while exports
// run, in network mode with the real lock: over the runs every message is
// sent exactly once, and neither side sees a broken base.
TEST(ExportNetwork, MessagesWrittenDuringTheExportAreSentExactlyOnce) {
  TossSystem sys;
  sys.Start();
  sys.host.sharing = true;
  ASSERT_EQ(sys.base.close(), status::kOk);
  HudsonBase base(sys.host);
  ASSERT_EQ(base.open(sys.config.messageBaseDir, BaseMode::Network), status::kOk);
  base.setLockRetry(LockRetry{600000});
  // The board program writes until the exporter has run a few times
  // beside it, so the two overlap however the machine schedules them (or
  // until it has written kCap, on a machine where the exports crawl: then
  // it waits); it says when its first message is stored and, at the end,
  // how many it wrote.
  int toBoard[2];
  int fromBoard[2];
  ASSERT_EQ(pipe(toBoard), 0);
  ASSERT_EQ(pipe(fromBoard), 0);
  constexpr int kCap = 3000;

  std::fflush(nullptr);
  const pid_t bbs = fork();
  ASSERT_GE(bbs, 0);
  if (bbs == 0) {
    close(toBoard[1]);
    close(fromBoard[0]);
    RunBoardProgram({sys.config.messageBaseDir, kBaseArea, kCap, 7, 500}, toBoard[0],
                    fromBoard[1]);
  }
  close(toBoard[0]);
  close(fromBoard[1]);
  char started = 0;
  ASSERT_EQ(read(fromBoard[0], &started, 1), 1) << "the board program did not start";

  MessageSerials serials;
  const auto exportOnce = [&] {
    ExportRun run{sys.host,     sys.config,   sys.areas,      sys.nodes,       base,
                  *sys.msgStore, *sys.folders, *sys.databases, *sys.packets,   sys.lineSettings,
                  serials,      sys.counters, sys.log,        sys.screen,      sys.resultBits};
    return exportEchomail(run);
  };
  // A few runs, and long enough for the board to write a few hundred.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  for (int runs = 0; runs < 4 || std::chrono::steady_clock::now() < until; ++runs) {
    ASSERT_EQ(exportOnce(), status::kOk);
  }
  // A board program that died early must fail the test, not kill it.
  signal(SIGPIPE, SIG_IGN);
  ASSERT_EQ(write(toBoard[1], "q", 1), 1) << "the board program ended early";
  int written = 0;
  ASSERT_EQ(read(fromBoard[0], &written, sizeof written), static_cast<ssize_t>(sizeof written));
  int status = 0;
  ASSERT_EQ(waitpid(bbs, &status, 0), bbs);
  close(toBoard[1]);
  close(fromBoard[0]);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << "the board program's appends failed";
  ASSERT_EQ(exportOnce(), status::kOk);
  ASSERT_EQ(exportOnce(), status::kOk);
  const int kMessages = written;
  std::printf("board program wrote %d messages\n", kMessages);

  auto out = sys.Outbound();
  for (const char* link : {"2:201/300", "2:201/400", "2:202/500"}) {
    std::multiset<std::string> subjects;
    for (const auto& r : out[link]) subjects.insert(r.message.subject);
    EXPECT_EQ(subjects.size(), static_cast<std::size_t>(kMessages)) << link;
    for (int i = 0; i < kMessages; ++i) {
      EXPECT_EQ(subjects.count("Written " + std::to_string(i)), 1u) << link << " " << i;
    }
  }
  ASSERT_EQ(base.close(), status::kOk);
  EXPECT_EQ(ExistingBaseCheck(sys.host).check(sys.config.messageBaseDir, true).problems, 0u);
}

}  // namespace
}  // namespace vmr
