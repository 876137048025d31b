// `velmor RETOSS`, the real program, after a toss that left mail in the
// bad folder.
//
// The system: our address 2:201/100, the echo ECHO.ONE in board 1, linked
// to 2:201/300 and 400; 2:201/500 is a system of NODE.VMR but not linked
// to it. 300 sends 40 messages (20 for ECHO.NEW, which does not exist yet,
// 10 for ECHO.ONE, 10 for NEVER.MADE) and 500 sends 10 for ECHO.ONE, which
// it may not post to. IMPORT leaves 40 messages in the bad folder. Then
// the sysop makes ECHO.NEW (board 2, linked to 300 and 400) and links 500
// to ECHO.ONE, and runs RETOSS: 30 messages go through the toss again, are
// stored once and forwarded, and the 10 of NEVER.MADE stay with their
// header. The same RETOSS is killed at many moments and run again: every
// message is counted in its area, the bad folder and the links' packets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "datafiles/area_record.h"
#include "datafiles/node_record.h"
#include "host/linux_host.h"
#include "import/packet_reader.h"
#include "import/packet_test_bytes.h"
#include "import/packet_test_handler.h"
#include "msgbase/existing_base_check.h"
#include "msgbase/hudson_base.h"
#include "msgbase/msg_dir.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using ::testing::HasSubstr;
using namespace vmr::testing;
namespace fs = std::filesystem;

constexpr NetAddress kOurs{2, 201, 100, 0};

std::string Subject(unsigned node, int i) {
  return "From " + std::to_string(node) + " number " + std::to_string(i);
}

// The area 300's message i is for.
std::string AreaOf(unsigned node, int i) {
  if (node == 500) return "ECHO.ONE";
  return i < 20 ? "ECHO.NEW" : i < 30 ? "ECHO.ONE" : "NEVER.MADE";
}

void WriteAreas(const ScratchDir& dir, bool withNewArea) {
  std::string areas(500 * kAreaRecordSize, '\0');
  for (int number = 1; number <= (withNewArea ? 2 : 1); ++number) {
    AreaRecord r;
    r.echoName = number == 1 ? "ECHO.ONE" : "ECHO.NEW";
    r.originLine = "Retoss test";
    r.setOriginAddress(kOurs);
    const auto bytes = r.encode();
    areas.replace(static_cast<std::size_t>(number - 1) * kAreaRecordSize, kAreaRecordSize,
                  reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  dir.writeFile("AREAS.VMR", areas);
}

void WriteNodes(const ScratchDir& dir, bool fixed) {
  std::string nodes;
  for (unsigned node : {300u, 400u, 500u}) {
    NodeRecord r = NewNodeRecord(kOurs);
    r.address = NetAddress{2, 201, static_cast<std::uint16_t>(node), 0};
    if (node != 500 || fixed) r.setLinked(1, true);
    if (node != 500 && fixed) r.setLinked(2, true);
    const auto bytes = r.encode();
    nodes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  dir.writeFile("NODE.VMR", nodes);
}

// The system after its IMPORT, before the sysop's changes.
void MakeSystem(const ScratchDir& dir) {
  dir.writeFile("VELMOR.CFG",
                "NODEADR 2:201/100\nMAILER BinkleyTerm\n"
                "MESSAGEBASE msgbase/\nNETMAIL netmail/\nFILES inbound/\nINPACKETS unpack/\n"
                "OUTPACKETS outpkt/\nOUTBOUND outbound/\nSEMAPHOREDIR sema/\n"
                "BADMESSAGES bad/\nDUPEMESSAGES dupes/\nILLEGALMESSAGES bad/\n"
                "LOGFILE VELMOR.LOG\nMINIMPFREE 1\nMINEXPFREE 1\n");
  for (const char* d : {"msgbase", "netmail", "inbound", "unpack", "outpkt", "outbound", "sema",
                        "bad", "dupes"}) {
    dir.makeDir(d);
  }
  WriteAreas(dir, false);
  WriteNodes(dir, false);
  // About 1 KB of text a message, from a bot that repeats its name.
  std::string body;
  for (int line = 0; line < 16; ++line) body += "A line of the daily report, as bots send them.\r";
  for (unsigned node : {300u, 500u}) {
    HeaderFields h = TypeTwoPlus();
    h.origZone = h.destZone = 2;
    h.origNode = node;
    std::string messages;
    for (int i = 0; i < (node == 300 ? 40 : 10); ++i) {
      MessageFields m;
      m.origNode = node;
      m.fromName = "Report Bot";
      m.subject = Subject(node, i);
      const auto two = [](int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
      m.date = two(1 + i % 28) + " Dec 26  " + two(i % 24) + ":" + two(static_cast<int>(node % 60)) +
               ":" + two(i % 60);
      m.text = "AREA:" + AreaOf(node, i) + "\r\x01MSGID: 2:201/" + std::to_string(node) + " " +
               std::to_string(1000 + i) + "\r" + body + "--- bot\r * Origin: Bot (2:201/" +
               std::to_string(node) + ")\rSEEN-BY: 201/" + std::to_string(node) + "\r\x01PATH: 201/" +
               std::to_string(node) + "\r";
      messages += MessageBytes(m);
    }
    dir.writeFile("inbound/" + std::to_string(node) + ".PKT", HeaderBytes(h) + messages + kEndMark);
  }
}

struct RunOutcome {
  int exitCode = -1;
  bool killed = false;
  long writes = 0;
};

// velmor COMMAND in `dir`, with the kill library preloaded (removals
// counted too); `killAt` 0 lets it run to its end.
RunOutcome Velmor(const ScratchDir& dir, const std::string& command, long killAt = 0) {
  std::string env = "env -u VELMOR -u RA ASAN_OPTIONS=verify_asan_link_order=0 LD_PRELOAD='" +
                    std::string(VMR_BINARY_DIR) +
                    "/libvmr_kill_before_write.so' VMR_WRITE_COUNT_FILE=writes.txt VMR_KILL_UNLINKS=1 ";
  if (killAt > 0) env += "VMR_KILL_BEFORE_WRITE=" + std::to_string(killAt) + " ";
  const std::string line = "cd '" + dir.root() + "' && " + env + "'" + std::string(VMR_BINARY_DIR) +
                           "/velmor' " + command + " >screen.txt 2>&1";
  const int status = std::system(line.c_str());
  RunOutcome r;
  r.killed = WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!r.killed && dir.exists("writes.txt")) r.writes = std::atol(dir.readFile("writes.txt").c_str());
  return r;
}

struct Found {
  std::map<std::string, int> board1, board2;    // subject -> copies
  std::map<std::string, std::string> badText;  // subject -> text in the bad folder
  std::map<std::string, int> bad, dupes;
  std::map<unsigned, std::multiset<std::string>> sent;  // link -> subjects
  std::map<std::string, std::string> storedText;        // subject -> text in its board
  std::vector<std::string> problems;
};

Found Inspect(const ScratchDir& dir) {
  Found f;
  LinuxHost host;
  const std::string msgbase = dir.path("msgbase") + "/";
  ExistingBaseCheck check(host);
  const BaseCheckReport report = check.check(msgbase, false);
  for (const auto& l : report.lines) {
    if (report.problems != 0) f.problems.push_back("base: " + l);
  }
  HudsonBase base(host);
  if (base.open(msgbase, BaseMode::Normal) == status::kOk) {
    IndexHit hit;
    for (bool ok = base.scanFirst(-1, hit); ok; ok = base.scanNext(-1, hit)) {
      PackedMessage m;
      HudsonHeader h;
      MessageText text;
      if (base.readHeader(hit.headerPos, m, h) != status::kOk ||
          base.readText(h.startBlock, h.numBlocks, 60000, m, text) != status::kOk) {
        f.problems.push_back("unreadable message in the base");
        continue;
      }
      ++(h.board == 1 ? f.board1 : f.board2)[m.subject];
      f.storedText[m.subject].assign(text.begin(), text.begin() + m.textLength);
    }
    IgnoreStatus(base.close());
  }
  MsgDirStore store(host, MsgDirSettings{2, 16383});
  for (const auto& [folder, into] : {std::pair{dir.path("bad") + "/", &f.bad},
                                     std::pair{dir.path("dupes") + "/", &f.dupes}}) {
    for (const FileInfo& file : host.findFiles(folder, "*.MSG")) {
      PackedMessage m;
      MessageText text;
      const std::uint16_t n = MsgNumberOfName(file.name);
      if (store.readMsgHeader(folder, n, m) != status::kOk ||
          store.readMsgText(folder, n, false, nullptr, m, text) != status::kOk) {
        f.problems.push_back("unreadable " + folder + file.name);
        continue;
      }
      ++(*into)[m.subject];
      if (into == &f.bad) f.badText[m.subject].assign(text.begin(), text.begin() + m.textLength);
    }
  }
  PacketTestRun reader;
  reader.config.mainAddress = kOurs;
  for (const auto& [folder, pattern] : std::vector<std::pair<std::string, std::string>>{
           {dir.path("outpkt") + "/", "*.PKT"}, {dir.path("outbound") + "/", "*.PKT"}}) {
    for (const FileInfo& file : host.findFiles(folder, pattern)) {
      bool ok = false;
      reader.handler.received.clear();
      if (ImportPacket(reader.context, folder + file.name, false, ok) != status::kOk || !ok) {
        f.problems.push_back("incomplete packet " + file.name);
      }
      for (const auto& r : reader.handler.received) f.sent[r.header.destNode].insert(r.message.subject);
    }
  }
  return f;
}

// The system after IMPORT, with the sysop's changes made: made once, then
// copied for every round of the kill test.
void PrepareRetoss(const ScratchDir& dir) {
  MakeSystem(dir);
  const RunOutcome import = Velmor(dir, "IMPORT");
  ASSERT_FALSE(import.killed);
  const Found before = Inspect(dir);
  ASSERT_EQ(before.board1.size(), 10u) << dir.readFile("screen.txt");
  ASSERT_EQ(before.bad.size(), 40u) << dir.readFile("screen.txt");
  WriteAreas(dir, true);
  WriteNodes(dir, true);
}

// What every finished retoss must show, however often it was killed.
void ExpectRetossed(const Found& f, const std::string& context) {
  SCOPED_TRACE(context);
  EXPECT_THAT(f.problems, ::testing::IsEmpty());
  for (int i = 0; i < 40; ++i) {
    const std::string s = Subject(300, i);
    const std::string area = AreaOf(300, i);
    if (area == "ECHO.NEW") {
      EXPECT_EQ(f.board2.count(s) ? f.board2.at(s) : 0, 1) << s;
      EXPECT_EQ(f.bad.count(s), 0u) << s;
      EXPECT_GE(f.sent.count(400) ? f.sent.at(400).count(s) : 0u, 1u) << s << " not sent to 400";
      EXPECT_EQ(f.sent.count(300) ? f.sent.at(300).count(s) : 0u, 0u) << s << " sent back to its sender";
    } else if (area == "ECHO.ONE") {
      EXPECT_EQ(f.board1.count(s) ? f.board1.at(s) : 0, 1) << s;
    } else {
      EXPECT_EQ(f.bad.count(s) ? f.bad.at(s) : 0, 1) << s << " must stay in the bad folder once";
      EXPECT_EQ(f.board1.count(s) + f.board2.count(s), 0u) << s;
    }
  }
  for (int i = 0; i < 10; ++i) {
    const std::string s = Subject(500, i);
    EXPECT_EQ(f.board1.count(s) ? f.board1.at(s) : 0, 1) << s;
    EXPECT_EQ(f.bad.count(s), 0u) << s;
    for (unsigned link : {300u, 400u}) {
      EXPECT_GE(f.sent.count(link) ? f.sent.at(link).count(s) : 0u, 1u) << s << " not sent to " << link;
    }
  }
  EXPECT_EQ(f.bad.size(), 10u);
}

TEST(Retoss, MessagesWhoseCauseIsGoneAreTossedAndForwardedTheOthersKeepTheirReason) {
  ScratchDir dir;
  PrepareRetoss(dir);
  if (::testing::Test::HasFatalFailure()) return;
  const Found before = Inspect(dir);
  // Each bad message names its tag and its sender.
  ASSERT_TRUE(before.badText.count(Subject(500, 3)));
  EXPECT_EQ(before.badText.at(Subject(500, 3)).rfind("=== AREA:ECHO.ONE\r\n\r\n=== ILLEGAL IMPORT from 2:201/500 ===\r\n\r\n", 0), 0u);

  const RunOutcome retoss = Velmor(dir, "RETOSS");
  ASSERT_FALSE(retoss.killed);
  EXPECT_TRUE(retoss.exitCode >= 0 && retoss.exitCode < 16) << dir.readFile("screen.txt");
  const Found after = Inspect(dir);
  ExpectRetossed(after, "after RETOSS");
  EXPECT_TRUE(after.dupes.empty());
  // Not killed, every copy went once.
  for (const auto& [link, subjects] : after.sent) {
    for (const std::string& s : subjects) EXPECT_EQ(subjects.count(s), 1u) << s << " to " << link;
  }
  const std::string log = dir.readFile("VELMOR.LOG");
  EXPECT_THAT(log, HasSubstr("Retoss: 20 messages from 2:201/300 into "));
  EXPECT_THAT(log, HasSubstr("Retoss: 10 messages from 2:201/500 into "));
  EXPECT_THAT(log, HasSubstr("Retoss: 30 messages back to the toss, 10 kept\n"));
  // Stored without the bad folder's header, with the sender's PATH; the
  // copy for 400 carries our address behind it.
  const std::string& stored = after.storedText.at(Subject(300, 4));
  EXPECT_EQ(stored.find("=== "), std::string::npos);
  EXPECT_THAT(stored, HasSubstr("A line of the daily report"));
  EXPECT_THAT(stored, HasSubstr("SEEN-BY: 201/100 300 400 \r\x01PATH: 201/300 100 \r"));
  // The others keep their header.
  EXPECT_EQ(after.badText.at(Subject(300, 35)).rfind("=== AREA:NEVER.MADE\r\n\r\n=== BAD MESSAGE from 2:201/300 ===\r\n\r\n", 0), 0u);
  EXPECT_FALSE(dir.exists("msgbase/RETOSS.VMR"));

  // Once more: nothing has a cause that is gone now.
  const RunOutcome again = Velmor(dir, "RETOSS");
  ASSERT_FALSE(again.killed);
  EXPECT_THAT(dir.readFile("VELMOR.LOG"), HasSubstr("Retoss: 0 messages back to the toss, 10 kept\n"));
  const Found twice = Inspect(dir);
  EXPECT_EQ(twice.board1, after.board1);
  EXPECT_EQ(twice.board2, after.board2);
  EXPECT_EQ(twice.bad, after.bad);
  EXPECT_EQ(twice.sent, after.sent);
}

void CopyTree(const std::string& from, const std::string& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

TEST(Retoss, AKilledRetossLosesAndDoublesNothing) {
  ScratchDir prepared;
  PrepareRetoss(prepared);
  if (::testing::Test::HasFatalFailure()) return;
  ScratchDir copy;
  const std::string original = copy.root();
  CopyTree(prepared.root(), original);
  // How many writes and removals a whole retoss makes.
  const RunOutcome whole = Velmor(prepared, "RETOSS");
  ASSERT_FALSE(whole.killed);
  ASSERT_GT(whole.writes, 40);
  // Densely over the retoss's own steps at the start (its packets, the
  // journal, the renames and the removals), then spread over the toss.
  std::vector<long> kills;
  for (long n = 1; n <= 48; n += 3) kills.push_back(n);
  for (int k = 1; k <= 6; ++k) kills.push_back(48 + (whole.writes - 48) * k / 7);
  int killedRuns = 0;
  for (long killAt : kills) {
    ScratchDir round;
    CopyTree(original, round.root());
    const RunOutcome killed = Velmor(round, "RETOSS", killAt);
    if (killed.killed) ++killedRuns;
    const RunOutcome next = Velmor(round, "RETOSS");
    ASSERT_FALSE(next.killed);
    const Found f = Inspect(round);
    ExpectRetossed(f, "killed before write " + std::to_string(killAt));
    // What the toss had stored before the kill comes again as a
    // duplicate; a message taken from the bad folder is never one.
    for (const auto& [subject, copies] : f.dupes) {
      EXPECT_EQ(f.bad.count(subject), 0u) << subject;
    }
    EXPECT_FALSE(round.exists("msgbase/RETOSS.VMR")) << killAt;
    EXPECT_TRUE(LinuxHost().findFiles(round.path("unpack"), "*").empty()) << killAt;
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(killedRuns, 15);
}

}  // namespace
}  // namespace vmr
