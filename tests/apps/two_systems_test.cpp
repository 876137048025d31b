// Two Velmor systems that talk to each other through a real mailer.
//
// System A (2:250/100) and system B (2:250/200) carry the echo VELMOR.TEST
// in board 1; B also links it to C (2:250/300), a system that only calls
// in. A message entered on A is exported by `velmor EXPORT`, bundled with
// zip and announced for binkd; binkd on A calls binkd on B over
// 127.0.0.1; `velmor IMPORT` on B tosses it and forwards it to C, never
// back to A. A reply written on B travels the same way back to A and is
// chained to the original there through the link database. Everything is
// read back from the files the programs left. Skipped when binkd or zip is
// not installed (Debian packages binkd, zip, unzip).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "datafiles/area_record.h"
#include "datafiles/node_record.h"
#include "host/linux_host.h"
#include "import/packet_test_handler.h"
#include "msgbase/hudson_base.h"
#include "msgbase/msg_dir.h"
#include "support/peers.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using ::testing::HasSubstr;
using ::testing::SizeIs;
using namespace vmr::testing;

constexpr int kBoard = 1;

struct StoredMessage {
  HudsonHeader header;
  PackedMessage message;
  std::string text;
};

// One Velmor system in a directory of its own, with binkd's directories
// (outb/, inb/, tmp/) shared with Velmor's outbound and inbound.
class VelmorSystem {
 public:
  VelmorSystem(const ScratchDir& root, const std::string& name, const NetAddress& address,
               const std::vector<NetAddress>& links, const std::string& packetPassword = "")
      : address_(address) {
    dir_ = root.makeDir(name) + "/";
    for (const char* sub : {"msgbase", "netmail", "outb", "inb", "tmp", "unpack", "outpkt", "sema",
                            "bad", "dupes", "peer"}) {
      root.makeDir(name + "/" + sub);
    }
    WriteWholeFile(dir_ + "VELMOR.CFG",
                   "NODEADR " + FormatAddress(address) + "\n"
                   "MAILER BinkleyTerm\n"
                   "MESSAGEBASE " + dir_ + "msgbase/\n"
                   "NETMAIL " + dir_ + "netmail/\n"
                   "FILES " + dir_ + "inb/\n"
                   "INPACKETS " + dir_ + "unpack/\n"
                   "OUTPACKETS " + dir_ + "outpkt/\n"
                   "OUTBOUND " + dir_ + "outb/\n"
                   "SEMAPHOREDIR " + dir_ + "sema/\n"
                   "BADMESSAGES " + dir_ + "bad/\n"
                   "DUPEMESSAGES " + dir_ + "dupes/\n"
                   "ILLEGALMESSAGES " + dir_ + "bad/\n"
                   "LOGFILE " + dir_ + "VELMOR.LOG\n"
                   "MINIMPFREE 1\nMINEXPFREE 1\n"
                   "LINKDATABASE Yes\n"
                   "PKZIP zip -jqX %1 %2 | unzip -joqqC %1 *.PKT -d %2\n");
    std::string areas(500 * kAreaRecordSize, '\0');
    AreaRecord area;
    area.echoName = "VELMOR.TEST";
    area.mailType = MailType::kEchomail;
    area.originLine = "System " + name;
    area.setOriginAddress(address);
    const auto areaBytes = area.encode();
    areas.replace(0, kAreaRecordSize, reinterpret_cast<const char*>(areaBytes.data()),
                  areaBytes.size());
    WriteWholeFile(dir_ + "AREAS.VMR", areas);
    std::string nodes;
    for (const NetAddress& link : links) {
      NodeRecord r = NewNodeRecord(address);
      r.address = link;
      r.setLinked(kBoard, true);
      r.arcProgram = ArchiverCode::kPkzip;
      r.arcmailStatus = MailStatus::kCrash;
      r.arcmailPassword = packetPassword;
      const auto bytes = r.encode();
      nodes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    WriteWholeFile(dir_ + "NODE.VMR", nodes);
  }

  const std::string& dir() const { return dir_; }
  const NetAddress& address() const { return address_; }

  // `velmor <command>` in this system; the exit code, -1 when it did not
  // end within a minute.
  int Run(const std::string& command) {
    ::setenv("VELMOR", dir_.c_str(), 1);
    ::unsetenv("RA");
    const int code = RunBounded({std::string(VMR_BINARY_DIR) + "/velmor", command},
                                dir_ + "screen.txt", 60);
    ::unsetenv("VELMOR");
    return code;
  }

  // A message as the board program writes it: local, echomail waiting.
  void WriteLocal(const std::string& from, const std::string& to, const std::string& subject,
                  const std::string& body) {
    LinuxHost host;
    HudsonBase base(host);
    if (!host.fileExists(dir_ + "msgbase/MSGHDR.BBS")) {
      ASSERT_EQ(base.create(dir_ + "msgbase/"), status::kOk);
    }
    ASSERT_EQ(base.open(dir_ + "msgbase/", BaseMode::Network), status::kOk);
    PackedMessage m;
    m.fromName = from;
    m.toName = to;
    m.subject = subject;
    m.origZone = m.destZone = address_.zone;
    m.origNet = m.destNet = address_.net;
    m.origNode = m.destNode = address_.node;
    m.dateTime = {2026, 12, 16, 12, 30, 0};
    m.hudsonAttr = 0x4000 | 0x2000;
    MessageText text(body.begin(), body.end());
    m.textLength = static_cast<std::uint16_t>(body.size());
    AppendResult result;
    ASSERT_EQ(base.appendMessage(kBoard, m, text, result), status::kOk);
    ASSERT_EQ(base.close(), status::kOk);
  }

  std::vector<StoredMessage> Board() {
    std::vector<StoredMessage> out;
    LinuxHost host;
    HudsonBase base(host);
    EXPECT_EQ(base.open(dir_ + "msgbase/", BaseMode::Normal), status::kOk);
    IndexHit hit;
    for (bool ok = base.scanFirst(kBoard, hit); ok; ok = base.scanNext(kBoard, hit)) {
      StoredMessage s;
      EXPECT_EQ(base.readHeader(hit.headerPos, s.message, s.header), status::kOk);
      MessageText text;
      EXPECT_EQ(base.readText(s.header.startBlock, s.header.numBlocks, 60000, s.message, text),
                status::kOk);
      s.text.assign(text.begin(), text.begin() + s.message.textLength);
      out.push_back(s);
    }
    IgnoreStatus(base.close());
    return out;
  }

  // The messages of every bundle the flow file for `to` still announces,
  // unpacked and read by our packet reader.
  std::vector<RecordingHandler::Received> Announced(const NetAddress& to) {
    std::vector<RecordingHandler::Received> out;
    LinuxHost host;
    for (const FileInfo& flow : host.findFiles(dir_ + "outb/", BinkleyBase(to) + ".?LO")) {
      std::istringstream lines(ReadWholeFile(dir_ + "outb/" + flow.name));
      std::string line;
      while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && (line[0] == '#' || line[0] == '^' || line[0] == '~')) line.erase(0, 1);
        // A bundle binkd has sent is left empty.
        if (line.empty() || !host.fileExists(line) || ReadWholeFile(line).empty()) continue;
        const std::string unpacked = dir_ + "peer/";
        for (const FileInfo& old : host.findFiles(unpacked, "*")) IgnoreStatus(host.removeFile(unpacked + old.name));
        const ProgramResult r = host.runProgram("unzip -joqqC " + line + " -d " + unpacked);
        if (r.exitCode != 0) {
          ADD_FAILURE() << "unzip of " << line << " ended with " << r.exitCode;
          continue;
        }
        PacketTestRun reader;
        reader.config.mainAddress = to;
        for (const FileInfo& packet : host.findFiles(unpacked, "*.PKT")) {
          bool ok = false;
          EXPECT_EQ(ImportPacket(reader.context, unpacked + packet.name, false, ok), status::kOk);
          EXPECT_TRUE(ok) << packet.name;
        }
        for (auto& r2 : reader.handler.received) out.push_back(r2);
      }
    }
    return out;
  }

  static std::string BinkleyBase(const NetAddress& a) {
    char name[9];
    std::snprintf(name, sizeof name, "%04X%04X", a.net, a.node);
    return name;
  }

  std::string Log() const { return ReadWholeFile(dir_ + "VELMOR.LOG"); }

  // A netmail as the board program leaves it in the netmail folder: local,
  // private, not sent, no control lines.
  void WriteNetmail(std::uint16_t number, const NetAddress& to, const std::string& toName,
                    const std::string& subject, const std::string& body,
                    std::uint16_t extraAttributes = 0) {
    LinuxHost host;
    MsgDirStore store(host, MsgDirSettings{address_.zone, 16383});
    PackedMessage m;
    m.fromName = "Sysop " + FormatAddress(address_);
    m.toName = toName;
    m.subject = subject;
    m.origNet = address_.net;
    m.origNode = address_.node;
    m.destNet = to.net;
    m.destNode = to.node;
    m.dateTime = {26, 12, 16, 13, 14, 15};
    m.attribute = static_cast<std::uint16_t>(fts_attr::kLocal | fts_attr::kPrivate | extraAttributes);
    MessageText text(body.begin(), body.end());
    m.textLength = static_cast<std::uint16_t>(body.size());
    ASSERT_EQ(store.writeMsgFile(dir_ + "netmail/", m, text, number), status::kOk);
  }

  // The netmail folder's messages whose subject is `subject`: header and
  // text as stored.
  std::vector<StoredMessage> Netmail(const std::string& subject) {
    std::vector<StoredMessage> out;
    LinuxHost host;
    MsgDirStore store(host, MsgDirSettings{address_.zone, 16383});
    for (const FileInfo& f : host.findFiles(dir_ + "netmail/", "*.MSG")) {
      StoredMessage s;
      MessageText text;
      const std::uint16_t n = MsgNumberOfName(f.name);
      if (store.readMsgHeader(dir_ + "netmail/", n, s.message) != status::kOk ||
          s.message.subject != subject) {
        continue;
      }
      EXPECT_EQ(store.readMsgText(dir_ + "netmail/", n, false, nullptr, s.message, text),
                status::kOk);
      s.text.assign(text.begin(), text.begin() + s.message.textLength);
      out.push_back(s);
    }
    return out;
  }

 private:
  std::string dir_;
  NetAddress address_;
};

// binkd of `from` calls binkd of `to` and sends what `from` announced.
::testing::AssertionResult Deliver(const std::string& binkd, VelmorSystem& from,
                                   VelmorSystem& to) {
  const int fromPort = FreePort();
  const int toPort = FreePort();
  if (fromPort == 0 || toPort == 0 || fromPort == toPort) {
    return ::testing::AssertionFailure() << "no free ports";
  }
  const std::string fromAka = FormatAddress(from.address()) + "@fidonet";
  const std::string toAka = FormatAddress(to.address()) + "@fidonet";
  WriteWholeFile(from.dir() + "binkd.cfg",
                 BinkdConfig(from.dir(), fromAka, {toAka + " 127.0.0.1:" + std::to_string(toPort)},
                             fromPort));
  WriteWholeFile(to.dir() + "binkd.cfg", BinkdConfig(to.dir(), toAka, {fromAka + " -"}, toPort));
  Child receiver({binkd, "-s", to.dir() + "binkd.cfg"}, to.dir() + "binkd-console.txt");
  for (int i = 0; i < 100 && !Listening(toPort); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!Listening(toPort)) {
    return ::testing::AssertionFailure() << ReadWholeFile(to.dir() + "binkd-console.txt");
  }
  const int code = RunBounded({binkd, "-c", "-p", from.dir() + "binkd.cfg"},
                              from.dir() + "binkd-console.txt", 60);
  receiver.stop();
  if (code == -1) return ::testing::AssertionFailure() << "the calling binkd did not finish";
  return ::testing::AssertionSuccess();
}

std::string SkipReason() {
  if (FindProgram("binkd").empty()) return "binkd is not installed (Debian package binkd)";
  for (const char* tool : {"zip", "unzip"}) {
    if (FindProgram(tool).empty()) return std::string(tool) + " is not installed";
  }
  return "";
}

TEST(TwoSystems, EchomailRoundTripThroughBinkdWithTheReplyChained) {
  if (const std::string why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
  const std::string binkd = FindProgram("binkd");
  ScratchDir root;
  const NetAddress a{2, 250, 100, 0};
  const NetAddress b{2, 250, 200, 0};
  const NetAddress c{2, 250, 300, 0};
  VelmorSystem systemA(root, "A", a, {b});
  VelmorSystem systemB(root, "B", b, {a, c});

  // ---- A to B ----
  systemA.WriteLocal("Sysop A", "All", "Hello from A", "Written on system A.\r");
  ASSERT_NE(systemA.Run("EXPORT"), -1);
  EXPECT_THAT(systemA.Log(), HasSubstr("  1 messages exported out of the base\n"));
  ASSERT_THAT(systemA.Announced(b), SizeIs(1)) << ReadWholeFile(systemA.dir() + "screen.txt");

  ASSERT_TRUE(Deliver(binkd, systemA, systemB));
  LinuxHost host;
  ASSERT_FALSE(host.findFiles(systemB.dir() + "inb/", "*").empty())
      << ReadWholeFile(systemA.dir() + "binkd.log");
  ASSERT_NE(systemB.Run("IMPORT"), -1);

  auto boardB = systemB.Board();
  ASSERT_THAT(boardB, SizeIs(1)) << ReadWholeFile(systemB.dir() + "screen.txt");
  EXPECT_EQ(boardB[0].message.subject, "Hello from A");
  EXPECT_EQ(boardB[0].message.fromName, "Sysop A");
  EXPECT_THAT(boardB[0].text, HasSubstr("Written on system A.\r"));
  EXPECT_THAT(boardB[0].text, HasSubstr("* Origin: System A  (2:250/100)\r"));
  EXPECT_THAT(boardB[0].text, HasSubstr("SEEN-BY: 250/100 200 300"));
  EXPECT_THAT(boardB[0].text, HasSubstr("\x01PATH: 250/100 200"));

  // Forwarded to C, with A and B behind it; nothing back to A.
  const auto toC = systemB.Announced(c);
  ASSERT_THAT(toC, SizeIs(1));
  EXPECT_EQ(toC[0].message.areaTag, "VELMOR.TEST");
  EXPECT_EQ(toC[0].message.path, "250/100 200");
  EXPECT_THAT(systemB.Announced(a), SizeIs(0));

  // ---- the reply, B to A ----
  systemB.WriteLocal("Sysop B", "Sysop A", "Re: Hello from A", "Answered on system B.\r");
  ASSERT_NE(systemB.Run("EXPORT"), -1);
  ASSERT_THAT(systemB.Announced(a), SizeIs(1));
  ASSERT_TRUE(Deliver(binkd, systemB, systemA));
  ASSERT_NE(systemA.Run("IMPORT"), -1);

  auto boardA = systemA.Board();
  ASSERT_THAT(boardA, SizeIs(2)) << ReadWholeFile(systemA.dir() + "screen.txt");
  const StoredMessage& original = boardA[0];
  const StoredMessage& reply = boardA[1];
  EXPECT_EQ(reply.message.subject, "Re: Hello from A");
  EXPECT_THAT(reply.text, HasSubstr("* Origin: System B  (2:250/200)\r"));
  EXPECT_THAT(reply.text, HasSubstr("\x01PATH: 250/200 100"));
  // Chained both ways: the BBS shows the thread.
  EXPECT_EQ(reply.header.replyTo, static_cast<std::uint16_t>(original.header.msgNum));
  EXPECT_EQ(original.header.nextReply, static_cast<std::uint16_t>(reply.header.msgNum));
  // A does not send B's reply back to B.
  EXPECT_THAT(systemA.Announced(b), SizeIs(0));
}

// The settings of CrashMail II as 2:250/106 in directory `p`, linked to
// 2:250/100 with the packet password SECRET, with a netmail and a bad
// area; `more` adds lines.
std::string CrashMailPrefs(const std::string& p, const std::string& more) {
  return "SYSOP \"Peer Sysop\"\n"
         "LOGFILE \"" + p + "crashmail.log\"\n"
         "LOGLEVEL 6\n"
         "DUPEFILE \"" + p + "dupes/dupes\" 200\n"
         "DEFAULTZONE 2\n"
         "INBOUND \"" + p + "in\"\n"
         "OUTBOUND \"" + p + "outb\"\n"
         "TEMPDIR \"" + p + "tmp\"\n"
         "CREATEPKTDIR \"" + p + "tmp\"\n"
         "PACKETDIR \"" + p + "outb\"\n"
         "STATSFILE \"" + p + "stats\"\n"
         "AKA 2:250/106.0\n"
         "DOMAIN \"fidonet\"\n"
         "NODE 2:250/100.0 \"\" \"SECRET\"\n"
         "NETMAIL \"NETMAIL\" 2:250/106.0 MSG \"" + p + "netmail\"\n"
         "AREA \"BAD\" 2:250/106.0 MSG \"" + p + "bad\"\n" + more;
}

// Netmail both ways: a netmail that A's board program left in A's netmail
// folder for B, with a file attached, is packed by `velmor PACK` into
// binkd's netmail packet for B, sent by binkd with the file, and filed by
// `velmor IMPORT` on B into B's netmail folder; B's answer comes back the
// same way.
TEST(TwoSystems, NetmailBothWaysThroughBinkd) {
  if (const std::string why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
  const std::string binkd = FindProgram("binkd");
  ScratchDir root;
  const NetAddress a{2, 250, 100, 0};
  const NetAddress b{2, 250, 200, 0};
  VelmorSystem systemA(root, "A", a, {b});
  VelmorSystem systemB(root, "B", b, {a});
  const std::string attachDir = root.makeDir("A/attach") + "/";
  {
    std::string cfg = ReadWholeFile(systemA.dir() + "VELMOR.CFG");
    WriteWholeFile(systemA.dir() + "VELMOR.CFG", cfg + "ATTACHPATH " + attachDir + "\n");
  }
  WriteWholeFile(attachDir + "REPORT.TXT", "the attached report\n");
  LinuxHost host;

  // ---- A to B ----
  systemA.WriteNetmail(1, b, "Sysop B", "Netmail from A", "Written on A for B.\r");
  systemA.WriteNetmail(2, b, "Sysop B", attachDir + "REPORT.TXT", "Here is the file.\r",
                       fts_attr::kFileAttached);
  ASSERT_EQ(systemA.Run("PACK"), 8) << ReadWholeFile(systemA.dir() + "screen.txt");
  EXPECT_THAT(systemA.Log(), HasSubstr("  Packing netmail for\n"));
  EXPECT_THAT(systemA.Log(), HasSubstr("  2 netmail messages packed\n"));
  ASSERT_TRUE(host.fileExists(systemA.dir() + "outb/00FA00C8.OUT"));
  EXPECT_EQ(ReadWholeFile(systemA.dir() + "outb/00FA00C8.FLO"), attachDir + "REPORT.TXT\r\n");
  ASSERT_THAT(systemA.Netmail("Netmail from A"), SizeIs(1));
  EXPECT_NE(systemA.Netmail("Netmail from A")[0].message.attribute & fts_attr::kSent, 0);

  ASSERT_TRUE(Deliver(binkd, systemA, systemB));
  // binkd sent the packet (and deleted it) and the file (and left it).
  EXPECT_FALSE(host.fileExists(systemA.dir() + "outb/00FA00C8.OUT"))
      << ReadWholeFile(systemA.dir() + "binkd.log");
  EXPECT_EQ(ReadWholeFile(systemB.dir() + "inb/REPORT.TXT"), "the attached report\n");
  ASSERT_NE(systemB.Run("IMPORT"), -1);
  const auto atB = systemB.Netmail("Netmail from A");
  ASSERT_THAT(atB, SizeIs(1)) << ReadWholeFile(systemB.dir() + "screen.txt");
  EXPECT_EQ(atB[0].message.toName, "Sysop B");
  EXPECT_EQ(atB[0].message.origNode, 100);
  EXPECT_EQ(atB[0].message.destNode, 200);
  EXPECT_THAT(atB[0].text, HasSubstr("Written on A for B.\r"));
  EXPECT_THAT(atB[0].text, HasSubstr("\x01Via 2:250/100 @"));
  // Not in transit: it is for B.
  EXPECT_EQ(atB[0].message.attribute & fts_attr::kInTransit, 0);
  // The subject names the file as it arrived, without A's directory.
  const auto attachAtB = systemB.Netmail("REPORT.TXT");
  ASSERT_THAT(attachAtB, SizeIs(1));
  EXPECT_NE(attachAtB[0].message.attribute & fts_attr::kFileAttached, 0);

  // B's PACK leaves B's own netmail alone.
  ASSERT_EQ(systemB.Run("PACK"), 0);
  EXPECT_THAT(systemB.Log(), HasSubstr("  No netmail packed\n"));

  // ---- the answer, B to A ----
  systemB.WriteNetmail(10, a, "Sysop A", "Re: Netmail from A", "Answered on B.\r");
  ASSERT_EQ(systemB.Run("PACK"), 8);
  ASSERT_TRUE(Deliver(binkd, systemB, systemA));
  ASSERT_NE(systemA.Run("IMPORT"), -1);
  const auto atA = systemA.Netmail("Re: Netmail from A");
  ASSERT_THAT(atA, SizeIs(1)) << ReadWholeFile(systemA.dir() + "screen.txt");
  EXPECT_EQ(atA[0].message.origNode, 200);
  EXPECT_THAT(atA[0].text, HasSubstr("Answered on B.\r"));
  // Nothing goes twice: a second PACK on A has nothing to do.
  ASSERT_EQ(systemA.Run("PACK"), 0);
  EXPECT_FALSE(host.fileExists(systemA.dir() + "outb/00FA00C8.OUT"));
}

// CrashMail II tosses the netmail packet that `velmor PACK` made into its
// netmail area, with our packet password accepted.
TEST(TwoSystems, CrashMailTossesOurNetmailPacket) {
  if (FindProgram("crashmail").empty()) GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
  ScratchDir root;
  const NetAddress ours{2, 250, 100, 0};
  const NetAddress peer{2, 250, 106, 0};
  VelmorSystem velmor(root, "velmor", ours, {peer}, "SECRET");
  const std::string p = root.makeDir("crashmail") + "/";
  for (const char* sub : {"in", "outb", "tmp", "bad", "netmail", "dupes"}) {
    root.makeDir(std::string("crashmail/") + sub);
  }
  const std::string cfg = p + "crashmail.prefs";
  WriteWholeFile(cfg, CrashMailPrefs(p, ""));
  LinuxHost host;
  const auto crashmailSaw = [&] {
    return ReadWholeFile(p + "output.txt") + "\n--- log ---\n" +
           (host.fileExists(p + "crashmail.log") ? ReadWholeFile(p + "crashmail.log") : "");
  };
  velmor.WriteNetmail(1, peer, "Peer Sysop", "Netmail from Velmor", "Packed by Velmor.\r",
                      fts_attr::kCrash);
  ASSERT_EQ(velmor.Run("PACK"), 8) << ReadWholeFile(velmor.dir() + "screen.txt");
  const std::string packet = velmor.dir() + "outb/00FA006A.CUT";
  ASSERT_TRUE(host.fileExists(packet)) << velmor.Log();
  // binkd hands the packet over under a *.pkt name.
  WriteWholeFile(p + "in/0000abcd.pkt", ReadWholeFile(packet));
  ASSERT_EQ(RunBounded({"crashmail", "SETTINGS", cfg, "TOSSFILE", p + "in/0000abcd.pkt"},
                       p + "output.txt", 60),
            0)
      << crashmailSaw();
  const auto stored = host.findFiles(p + "netmail/", "*.MSG");
  ASSERT_THAT(stored, SizeIs(1)) << crashmailSaw();
  EXPECT_THAT(host.findFiles(p + "bad/", "*.MSG"), SizeIs(0)) << crashmailSaw();
  MsgDirStore store(host, MsgDirSettings{2, 16383});
  PackedMessage m;
  MessageText text;
  const std::uint16_t n = MsgNumberOfName(stored[0].name);
  ASSERT_EQ(store.readMsgHeader(p + "netmail/", n, m), status::kOk);
  ASSERT_EQ(store.readMsgText(p + "netmail/", n, false, nullptr, m, text), status::kOk);
  EXPECT_EQ(m.subject, "Netmail from Velmor");
  EXPECT_EQ(m.toName, "Peer Sysop");
  EXPECT_EQ(m.origNet, 250);
  EXPECT_EQ(m.origNode, 100);
  EXPECT_EQ(m.destNode, 106);
  EXPECT_THAT(std::string(text.begin(), text.begin() + m.textLength), HasSubstr("Packed by Velmor.\r"));
  EXPECT_THAT(ReadWholeFile(p + "crashmail.log"), HasSubstr("from 2:250/100.0"));
}

// CrashMail II, a tosser that shares no code with Velmor, on the other
// side in both directions: what we export it tosses into its area without
// a dupe or a security complaint, and what its SCAN sends us ends up in
// our board. Skipped when crashmail or zip is not installed.
TEST(TwoSystems, EchomailBothWaysWithCrashMail) {
  if (FindProgram("crashmail").empty()) GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
  for (const char* tool : {"zip", "unzip"}) {
    if (FindProgram(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  }
  ScratchDir root;
  const NetAddress ours{2, 250, 100, 0};
  const NetAddress peer{2, 250, 106, 0};
  VelmorSystem velmor(root, "velmor", ours, {peer}, "SECRET");
  const std::string p = root.makeDir("crashmail") + "/";
  for (const char* sub : {"in", "outb", "tmp", "echo", "bad", "netmail", "dupes"}) {
    root.makeDir(std::string("crashmail/") + sub);
  }
  const std::string cfg = p + "crashmail.prefs";
  WriteWholeFile(cfg, CrashMailPrefs(p, "DUPEMODE BAD\nIMPORTSEENBY\n"
                                        "AREA \"VELMOR.TEST\" 2:250/106.0 MSG \"" + p + "echo\"\n"
                                        "EXPORT 2:250/100.0\n"));
  LinuxHost host;
  const auto crashmailSaw = [&] {
    return ReadWholeFile(p + "output.txt") + "\n--- log ---\n" +
           (host.fileExists(p + "crashmail.log") ? ReadWholeFile(p + "crashmail.log") : "");
  };

  // ---- ours to CrashMail ----
  velmor.WriteLocal("Sysop V", "All", "From Velmor to CrashMail", "Exported by Velmor.\r");
  ASSERT_NE(velmor.Run("EXPORT"), -1);
  std::vector<std::string> bundles;
  {
    std::istringstream flow(ReadWholeFile(velmor.dir() + "outb/" + VelmorSystem::BinkleyBase(peer) +
                                          ".CLO"));
    std::string line;
    while (std::getline(flow, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && line[0] == '#') line.erase(0, 1);
      if (!line.empty()) bundles.push_back(line);
    }
  }
  ASSERT_THAT(bundles, SizeIs(1)) << ReadWholeFile(velmor.dir() + "screen.txt");
  ASSERT_EQ(host.runProgram("unzip -joqqC " + bundles[0] + " -d " + p + "in").exitCode, 0);
  const auto packets = host.findFiles(p + "in/", "*.PKT");
  ASSERT_THAT(packets, SizeIs(1));
  ASSERT_EQ(RunBounded({"crashmail", "SETTINGS", cfg, "TOSSFILE", p + "in/" + packets[0].name},
                       p + "output.txt", 60),
            0)
      << crashmailSaw();
  const auto stored = host.findFiles(p + "echo/", "*.MSG");
  ASSERT_THAT(stored, SizeIs(1)) << crashmailSaw();
  EXPECT_THAT(host.findFiles(p + "bad/", "*.MSG"), SizeIs(0)) << crashmailSaw();
  const std::string got = ReadWholeFile(p + "echo/" + stored[0].name);
  EXPECT_THAT(got, HasSubstr("From Velmor to CrashMail"));
  EXPECT_THAT(got, HasSubstr("Exported by Velmor.\r"));
  EXPECT_THAT(got, HasSubstr("SEEN-BY: 250/100 106"));
  EXPECT_THAT(got, HasSubstr("\x01PATH: 250/100"));
  // Taken as a linked system's mail with its password, neither bad nor a
  // duplicate.
  const std::string log = ReadWholeFile(p + "crashmail.log");
  EXPECT_THAT(log, HasSubstr("from 2:250/100.0"));
  EXPECT_THAT(log, HasSubstr("Imported messages:      1"));
  EXPECT_THAT(log, HasSubstr("Bad messages:      0   Duplicate messages:      0"));

  // ---- CrashMail's local message to us ----
  // Written into its area as its editors do: local, not sent, no control
  // lines; CrashMail's SCAN adds them.
  {
    MsgDirStore store(host, MsgDirSettings{2, 16383});
    PackedMessage m;
    m.fromName = "Peer Sysop";
    m.toName = "All";
    m.subject = "From CrashMail to Velmor";
    m.origNet = m.destNet = 250;
    m.origNode = m.destNode = 106;
    m.dateTime = {26, 12, 16, 13, 14, 15};
    m.attribute = fts_attr::kLocal;
    const std::string body = "Scanned by CrashMail.\r";
    MessageText text(body.begin(), body.end());
    m.textLength = static_cast<std::uint16_t>(body.size());
    // CrashMail looks for the number behind its own messages, in lower
    // case.
    ASSERT_EQ(store.writeMsgFile(p + "echo/", m, text, 3), status::kOk);
    for (const FileInfo& f : host.findFiles(p + "echo/", "3.MSG")) {
      ASSERT_EQ(host.moveFile(p + "echo/" + f.name, p + "echo/3.tmp"), dos::kOk);
      ASSERT_EQ(host.moveFile(p + "echo/3.tmp", p + "echo/3.msg"), dos::kOk);
    }
  }
  ASSERT_EQ(RunBounded({"crashmail", "SETTINGS", cfg, "SCAN"}, p + "output.txt", 60), 0)
      << crashmailSaw();
  // Its packets for us, plain or announced, go into our inbound.
  int moved = 0;
  for (const FileInfo& f : host.findFiles(p + "outb/", "*")) {
    const std::string bytes = ReadWholeFile(p + "outb/" + f.name);
    if (bytes.size() < 60 || f.name.find('.') == std::string::npos) continue;
    const std::string ext = f.name.substr(f.name.find('.') + 1);
    if (ext == "OUT" || ext == "out" || ext == "CUT" || ext == "cut" || ext == "PKT" ||
        ext == "pkt") {
      WriteWholeFile(velmor.dir() + "inb/crash" + std::to_string(moved++) + ".PKT", bytes);
    }
  }
  ASSERT_GT(moved, 0) << crashmailSaw();
  ASSERT_NE(velmor.Run("IMPORT"), -1);
  const auto board = velmor.Board();
  ASSERT_THAT(board, SizeIs(2)) << ReadWholeFile(velmor.dir() + "screen.txt");
  EXPECT_EQ(board[1].message.subject, "From CrashMail to Velmor");
  EXPECT_THAT(board[1].text, HasSubstr("Scanned by CrashMail.\r"));
  EXPECT_THAT(board[1].text, HasSubstr("\x01PATH: 250/106 100"));
  EXPECT_THAT(velmor.Log(), ::testing::Not(HasSubstr("Bad message")));
  EXPECT_THAT(host.findFiles(velmor.dir() + "bad/", "*.MSG"), SizeIs(0));
}

}  // namespace
}  // namespace vmr
