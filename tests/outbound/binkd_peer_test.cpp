// Bundles that Velmor made are sent by binkd: one binkd calls a second one
// on 127.0.0.1. The bundle is made from real packets by the real archiver
// (zip) through the bundling and announced through the mailer conventions,
// as a run does it; it arrives whole and is truncated afterwards, as its "#"
// line asks. A point gets its bundle from its point directory, and a bundle
// that binkd is sending while the run bundles more for the same system
// loses nothing. Skipped when binkd or zip is not installed (Debian
// packages binkd, zip, unzip).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/fake_host.h"
#include "outbound/bundle_names.h"
#include "outbound/bundles.h"
#include "outbound/mailer.h"
#include "outbound/outbound_packets.h"
#include "support/peers.h"
#include "support/scratch_dir.h"


namespace vmr {
namespace {

using testing::Child;
using testing::FreePort;
using testing::Listening;
using testing::ScratchDir;

std::string FindBinkd() { return testing::FindProgram("binkd"); }

std::string Config(const std::string& home, const std::string& ourAddresses,
                   const std::vector<std::string>& peers, int ourPort,
                   const std::string& peerHost, const std::string& extra = "") {
  std::vector<std::string> nodes;
  for (const std::string& peer : peers) nodes.push_back(peer + "@fidonet " + peerHost);
  return testing::BinkdConfig(home, ourAddresses, nodes, ourPort, extra);
}

bool ToolOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The files are real, and so are the archiver and the waits for a busy
// flag; the clock stays the fake one (bundle names of 1 January 2000).
struct RealHost : FakeHost {
  RealHost() {
    programHandler = [this](const std::string& line) { return LinuxHost::runProgram(line); };
  }
  void sleepMs(std::uint32_t ms) override { LinuxHost::sleepMs(ms); }
};

// The outbound side of a Velmor run at 2:250/100 with BinkleyTerm
// conventions: packets, bundles made by zip, flow lines under the busy
// flags.
struct VelmorOutbound {
  explicit VelmorOutbound(const std::string& home, const std::vector<NetAddress>& links) {
    SetDefaults(host, config);
    config.mailerKind = kMailerBinkley;
    config.mainAddress = {2, 250, 100, 0};
    config.outboundDir = home + "outb/";
    config.outPacketDir = home + "pkt/";
    config.showDetails = false;
    config.archiver(cfg::kSlotPkzip).packCommand = "zip -jqX %1 %2";
    lines.mainAddress = config.mainAddress;
    nodes.reserve(links.size());
    for (const NetAddress& a : links) {
      NodeLink link;
      link.address = link.altAddress = a;
      link.ourAddress = config.mainAddress;
      link.exportAllowed = true;
      link.appendArcmail = true;
      link.echoArcCode = ArchiverCode::kPkzip;
      link.arcmailStatus = a.point == 0 ? MailStatus::kCrash : MailStatus::kNone;
      nodes.push_back(std::move(link));
    }
    MailerRun mailerRun{host, config, store, folders, lines, serials, screen, &log, {}};
    mailerRun.busy.waitSeconds = 20;
    mailer = std::make_unique<Mailer>(mailerRun);
    announcer = std::make_unique<MailerAnnouncer>(*mailer, "");
    packets = std::make_unique<OutboundPackets>(
        OutboundContext{host, config, lines, nodes, log, screen, resultBits}, 10);
    BundleRun run{host, config, nodes, screen, &log};
    run.packets = packets.get();
    run.announcer = announcer.get();
    run.resultBits = &resultBits;
    bundler = std::make_unique<Bundler>(run);
    packets->setBundler(bundler.get());
  }

  // One echomail message with `body` into the packet of link `i`.
  void send(std::size_t i, const std::string& body) {
    PackedMessage m;
    m.origZone = 2;
    m.origNet = 250;
    m.origNode = 100;
    m.areaTag = "BINKD.TEST";
    m.toName = "All";
    m.fromName = "Velmor";
    m.subject = "peer test";
    MessageText text(body.begin(), body.end());
    text.resize(body.size() + 16);
    m.textLength = static_cast<std::uint16_t>(body.size());
    ASSERT_EQ(packets->sendToNode(m, text, nodes[i]), status::kOk);
  }

  RealHost host;
  ProcessorConfig config;
  ControlLineSettings lines;
  NodeList nodes;
  LogWriter log{host};
  std::ostringstream screen;
  std::uint16_t resultBits = 0;
  MsgDirStore store{host, MsgDirSettings{}};
  MsgFolders folders{store};
  MessageSerials serials;
  std::unique_ptr<Mailer> mailer;
  std::unique_ptr<MailerAnnouncer> announcer;
  std::unique_ptr<OutboundPackets> packets;
  std::unique_ptr<Bundler> bundler;
};

// Two binkd homes on 127.0.0.1: "a" (2:250/100, Velmor's side) calls "b".
struct BinkdPair {
  BinkdPair(const std::string& receiverAddresses, const std::vector<std::string>& peersOfA,
            const std::string& extraOfA = "") {
    a = scratch.makeDir("a");
    b = scratch.makeDir("b");
    for (const char* d : {"a/outb", "a/pkt", "a/inb", "a/tmp", "b/outb", "b/inb", "b/tmp",
                          "b/unp"}) {
      scratch.makeDir(d);
    }
    portA = FreePort();
    portB = FreePort();
    scratch.writeFile("a/binkd.cfg", Config(a, "2:250/100@fidonet", peersOfA, portA,
                                            "127.0.0.1:" + std::to_string(portB), extraOfA));
    scratch.writeFile("b/binkd.cfg",
                      Config(b, receiverAddresses, {"2:250/100"}, portB, "-"));
  }

  // Starts the answering binkd and waits until it listens.
  ::testing::AssertionResult startReceiver(const std::string& binkd) {
    if (portA == 0 || portB == 0 || portA == portB) {
      return ::testing::AssertionFailure() << "no free ports";
    }
    receiver = std::make_unique<Child>(std::vector<std::string>{binkd, "-s", b + "binkd.cfg"},
                                       b + "console.txt");
    for (int i = 0; i < 50 && !Listening(portB); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!Listening(portB)) return ::testing::AssertionFailure() << scratch.readFile("b/console.txt");
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<Child> startCaller(const std::string& binkd) {
    return std::make_unique<Child>(std::vector<std::string>{binkd, "-c", "-p", a + "binkd.cfg"},
                                   a + "console.txt");
  }

  // Runs the calling binkd until it has nothing more to send.
  ::testing::AssertionResult call(const std::string& binkd) {
    std::unique_ptr<Child> caller = startCaller(binkd);
    int status = 0;
    const bool ended = caller->waitFor(std::chrono::seconds(30), status);
    caller->stop();
    if (!ended) return ::testing::AssertionFailure() << "the calling binkd did not finish in 30 s";
    return ::testing::AssertionSuccess();
  }

  std::string senderLog() { return scratch.exists("a/binkd.log") ? scratch.readFile("a/binkd.log") : ""; }

  // What arrived in b's inbound, unpacked with unzip: the bytes of every
  // packet of every bundle.
  std::string unpackedPackets(Host& host, std::size_t& bundles) {
    std::string all;
    bundles = 0;
    for (const FileInfo& f : host.findFiles(b + "inb/", "*.SA?")) {
      ++bundles;
      const ProgramResult r =
          host.runProgram("unzip -joqqC " + b + "inb/" + f.name + " -d " + b + "unp");
      EXPECT_EQ(r.exitCode, 0) << f.name;
      for (const FileInfo& p : host.findFiles(b + "unp/", "*.PKT")) {
        all += scratch.readFile("b/unp/" + p.name);
        IgnoreStatus(host.removeFile(b + "unp/" + p.name));
      }
    }
    return all;
  }

  ScratchDir scratch;
  std::string a;
  std::string b;
  int portA = 0;
  int portB = 0;
  std::unique_ptr<Child> receiver;
};

// Text that zip cannot make much smaller, so that a bundle takes its time
// on a rate-limited line.
std::string Noise(std::size_t length, unsigned seed) {
  std::string text;
  text.reserve(length);
  unsigned x = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    text.push_back(static_cast<char>('!' + (x >> 16) % 90));
  }
  return text + "\r";
}

std::string SkipReason() {
  if (FindBinkd().empty()) return "binkd is not installed (Debian package binkd)";
  for (const char* tool : {"zip", "unzip"}) {
    if (!ToolOnPath(tool)) return std::string(tool) + " is not installed";
  }
  return "";
}

TEST(BinkdPeerTest, BundlesVelmorMadeReachANodeAndAPoint) {
  if (const std::string why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
  const std::string binkd = FindBinkd();
  BinkdPair pair("2:250/106@fidonet 2:250/106.7@fidonet", {"2:250/106", "2:250/106.7"});
  const NetAddress node{2, 250, 106, 0};
  const NetAddress point{2, 250, 106, 7};
  VelmorOutbound velmor(pair.a, {node, point});
  velmor.send(0, "for the node\r");
  velmor.send(0, "for the node again\r");
  velmor.send(1, "for the point\r");
  ASSERT_EQ(velmor.bundler->closeAndBundleAll(), status::kOk) << velmor.screen.str();
  const std::string nodeBundle = velmor.nodes[0].bundleName;
  const std::string pointBundle = velmor.nodes[1].bundleName;
  ASSERT_TRUE(velmor.host.fileExists(nodeBundle)) << velmor.screen.str();
  ASSERT_TRUE(velmor.host.fileExists(pointBundle)) << velmor.screen.str();
  // The point's flow file and bundle are in its point directory, as binkd
  // looks for them; nothing of ours is left behind.
  EXPECT_TRUE(pair.scratch.exists("a/outb/00FA006A.CLO"));
  EXPECT_TRUE(pair.scratch.exists("a/outb/00fa006a.pnt/00000007.FLO"));
  EXPECT_EQ(pointBundle.rfind(pair.a + "outb/00fa006a.pnt/", 0), 0u) << pointBundle;
  EXPECT_TRUE(velmor.host.findFiles(pair.a + "outb/", "*.BSY").empty());
  EXPECT_TRUE(velmor.host.findFiles(pair.a + "pkt/", "*.PKT").empty());
  const std::string nodeBytes = testing::ReadWholeFile(nodeBundle);
  const std::string pointBytes = testing::ReadWholeFile(pointBundle);
  ASSERT_EQ(nodeBytes.rfind("PK\x03\x04", 0), 0u);  // a zip archive, not a plain file

  ASSERT_TRUE(pair.startReceiver(binkd));
  ASSERT_TRUE(pair.call(binkd));
  pair.receiver->stop();

  const std::string nodeName = nodeBundle.substr(nodeBundle.rfind('/') + 1);
  const std::string pointName = pointBundle.substr(pointBundle.rfind('/') + 1);
  ASSERT_TRUE(pair.scratch.exists("b/inb/" + nodeName)) << pair.senderLog();
  ASSERT_TRUE(pair.scratch.exists("b/inb/" + pointName)) << pair.senderLog();
  EXPECT_EQ(pair.scratch.readFile("b/inb/" + nodeName), nodeBytes);
  EXPECT_EQ(pair.scratch.readFile("b/inb/" + pointName), pointBytes);
  std::size_t bundles = 0;
  const std::string packets = pair.unpackedPackets(velmor.host, bundles);
  EXPECT_EQ(bundles, 2u);
  for (const char* body : {"for the node\r", "for the node again\r", "for the point\r"}) {
    EXPECT_NE(packets.find(body), std::string::npos) << body;
  }
  // Sent bundles are truncated, not deleted, and no line is pending.
  EXPECT_EQ(testing::ReadWholeFile(nodeBundle), "");
  EXPECT_EQ(testing::ReadWholeFile(pointBundle), "");
  for (const char* flow : {"a/outb/00FA006A.CLO", "a/outb/00fa006a.pnt/00000007.FLO"}) {
    if (pair.scratch.exists(flow)) {
      EXPECT_EQ(pair.scratch.readFile(flow).find('#'), std::string::npos) << flow;
    }
  }
}

TEST(BinkdPeerTest, BundlingWhileBinkdSendsTheBundleLosesNothing) {
  if (const std::string why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
  const std::string binkd = FindBinkd();
  // The caller sends at 16 KB a second, so the first bundle takes a few
  // seconds on the line.
  BinkdPair pair("2:250/106@fidonet", {"2:250/106"}, "limit-rate all 16k *\n");
  VelmorOutbound velmor(pair.a, {NetAddress{2, 250, 106, 0}});
  velmor.send(0, "first " + Noise(20000, 1));
  velmor.send(0, "second " + Noise(20000, 2));
  velmor.bundler->bundleNode(velmor.nodes[0]);
  const std::string first = velmor.nodes[0].bundleName;
  ASSERT_TRUE(velmor.host.fileExists(first)) << velmor.screen.str();
  const std::string firstBytes = testing::ReadWholeFile(first);

  ASSERT_TRUE(pair.startReceiver(binkd));
  std::unique_ptr<Child> caller = pair.startCaller(binkd);
  // binkd holds the system's busy flag for its session.
  bool busy = false;
  for (int i = 0; i < 200 && !busy; ++i) {
    busy = pair.scratch.exists("a/outb/00fa006a.bsy");
    if (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_TRUE(busy) << pair.senderLog();
  // The same run bundles more for the system meanwhile: the size guard, the
  // disk guard or the end of the run.
  velmor.send(0, "third " + Noise(2000, 3));
  velmor.bundler->bundleNode(velmor.nodes[0]);
  const std::string second = velmor.nodes[0].bundleName;
  EXPECT_NE(second, first);
  int status = 0;
  EXPECT_TRUE(caller->waitFor(std::chrono::seconds(30), status)) << pair.senderLog();
  caller->stop();
  // The new bundle was announced once the session had ended; a second call
  // sends it.
  ASSERT_TRUE(pair.call(binkd));
  pair.receiver->stop();

  const std::string firstName = first.substr(first.rfind('/') + 1);
  ASSERT_TRUE(pair.scratch.exists("b/inb/" + firstName)) << pair.senderLog();
  EXPECT_EQ(pair.scratch.readFile("b/inb/" + firstName), firstBytes);
  std::size_t bundles = 0;
  const std::string packets = pair.unpackedPackets(velmor.host, bundles);
  EXPECT_EQ(bundles, 2u);
  for (const char* body : {"first ", "second ", "third "}) {
    EXPECT_NE(packets.find(body), std::string::npos) << body << "\n" << pair.senderLog();
  }
}

TEST(BinkdPeerTest, AnnouncedBundleArrivesWholeAndIsTruncated) {
  const std::string binkd = FindBinkd();
  if (binkd.empty()) GTEST_SKIP() << "binkd is not installed (Debian package binkd)";

  ScratchDir scratch;
  const std::string a = scratch.makeDir("a");
  const std::string b = scratch.makeDir("b");
  for (const char* d : {"a/outb", "a/inb", "a/tmp", "b/outb", "b/inb", "b/tmp"}) {
    scratch.makeDir(d);
  }
  const int portA = FreePort();
  const int portB = FreePort();
  ASSERT_NE(portA, 0);
  ASSERT_NE(portB, 0);
  ASSERT_NE(portA, portB);
  scratch.writeFile("a/binkd.cfg", Config(a, "2:250/100@fidonet", {"2:250/106"}, portA,
                                          "127.0.0.1:" + std::to_string(portB)));
  scratch.writeFile("b/binkd.cfg", Config(b, "2:250/106@fidonet", {"2:250/100"}, portB, "-"));

  // The bundle and its announcement, as a run makes them.
  std::string bundle;
  for (int i = 0; i < 20000; ++i) bundle += static_cast<char>('A' + (i * 7) % 26);
  scratch.writeFile("a/outb/0000FFFA.MO1", bundle);
  FakeHost host;
  ProcessorConfig config;
  config.mailerKind = kMailerBinkley;
  config.mainAddress = NetAddress{2, 250, 100, 0};
  config.outboundDir = a + "outb/";
  MsgDirStore store(host, MsgDirSettings{});
  MsgFolders folders(store);
  ControlLineSettings lines;
  MessageSerials serials;
  std::ostringstream screen;
  Mailer mailer(MailerRun{host, config, store, folders, lines, serials, screen, nullptr, {}});
  const NetAddress dest{2, 250, 106, 0};
  {
    BusyFlag flag = mailer.busyFlagFor(dest);
    ASSERT_EQ(flag.take(), BusyFlag::Take::kTaken);
    bool listed = false;
    ASSERT_EQ(mailer.addFlowEntry(a + "outb/0000FFFA.MO1", dest, MailStatus::kCrash,
                                  SendAction::kTruncate, listed),
              0);
  }
  ASSERT_TRUE(scratch.exists("a/outb/00FA006A.CLO"));
  ASSERT_TRUE(host.findFiles(a + "outb/", "*.BSY").empty());

  Child receiver({binkd, "-s", b + "binkd.cfg"}, b + "console.txt");
  ASSERT_TRUE(receiver.started());
  for (int i = 0; i < 50 && !Listening(portB); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(Listening(portB)) << scratch.readFile("b/console.txt");

  Child sender({binkd, "-c", "-p", a + "binkd.cfg"}, a + "console.txt");
  ASSERT_TRUE(sender.started());
  int status = 0;
  const bool ended = sender.waitFor(std::chrono::seconds(30), status);
  sender.stop();
  receiver.stop();
  ASSERT_TRUE(ended) << "the calling binkd did not finish in 30 s";

  ASSERT_TRUE(scratch.exists("b/inb/0000FFFA.MO1"))
      << (scratch.exists("a/binkd.log") ? scratch.readFile("a/binkd.log") : "");
  EXPECT_EQ(scratch.readFile("b/inb/0000FFFA.MO1"), bundle);
  EXPECT_TRUE(scratch.exists("a/outb/0000FFFA.MO1"));
  EXPECT_EQ(scratch.readFile("a/outb/0000FFFA.MO1"), "");  // truncated, not deleted
  // Sent lines are marked or the flow file is gone; the "#" line is not pending.
  if (scratch.exists("a/outb/00FA006A.CLO")) {
    EXPECT_EQ(scratch.readFile("a/outb/00FA006A.CLO").find('#'), std::string::npos);
  }
}

// A link without an archiver: its packet is moved into the outbound and
// named in the flow file with "^"; binkd sends it and deletes it, and
// CrashMail II on the far side tosses what arrived.
TEST(BinkdPeerTest, PlainPacketOfALinkWithoutArchiverArrivesAndIsTossed) {
  if (const std::string why = SkipReason(); !why.empty()) GTEST_SKIP() << why;
  const std::string crashmail = testing::FindProgram("crashmail");
  if (crashmail.empty()) GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
  const std::string binkd = FindBinkd();
  BinkdPair pair("2:250/106@fidonet", {"2:250/106"});
  VelmorOutbound velmor(pair.a, {NetAddress{2, 250, 106, 0}});
  velmor.nodes[0].echoArcCode = ArchiverCode::kNoArc;
  velmor.send(0, "\x01MSGID: 2:250/100 00000001\rfirst plain\r");
  velmor.send(0, "\x01MSGID: 2:250/100 00000002\rsecond plain\r");
  ASSERT_EQ(velmor.bundler->closeAndBundleAll(), status::kOk) << velmor.screen.str();
  EXPECT_EQ(velmor.nodes[0].messageCount, 2);
  EXPECT_TRUE(velmor.host.findFiles(pair.a + "pkt/", "*.PKT").empty());
  const std::vector<FileInfo> waiting = velmor.host.findFiles(pair.a + "outb/", "*.PKT");
  ASSERT_EQ(waiting.size(), 1u) << velmor.screen.str();
  const std::string packet = pair.a + "outb/" + waiting[0].name;
  const std::string bytes = testing::ReadWholeFile(packet);
  EXPECT_EQ(pair.scratch.readFile("a/outb/00FA006A.CLO"), "^" + packet + "\r\n");

  ASSERT_TRUE(pair.startReceiver(binkd));
  ASSERT_TRUE(pair.call(binkd));
  pair.receiver->stop();
  ASSERT_TRUE(pair.scratch.exists("b/inb/" + waiting[0].name)) << pair.senderLog();
  EXPECT_EQ(pair.scratch.readFile("b/inb/" + waiting[0].name), bytes);
  EXPECT_FALSE(velmor.host.fileExists(packet));  // "^": deleted once sent

  // CrashMail at 2:250/106 tosses the inbound binkd filled.
  const std::string p = pair.b;
  for (const char* d : {"b/cm", "b/cm/echo", "b/cm/bad", "b/cm/net", "b/cm/outb"}) {
    pair.scratch.makeDir(d);
  }
  pair.scratch.writeFile(
      "b/cm/crashmail.prefs",
      "SYSOP \"Peer Sysop\"\nLOGFILE \"" + p + "cm/crashmail.log\"\nLOGLEVEL 6\n"
      "DUPEFILE \"" + p + "cm/dupes\" 200\nDUPEMODE BAD\nDEFAULTZONE 2\n"
      "INBOUND \"" + p + "inb\"\nOUTBOUND \"" + p + "cm/outb\"\nTEMPDIR \"" + p +
      "tmp\"\nCREATEPKTDIR \"" + p + "tmp\"\nPACKETDIR \"" + p + "cm/outb\"\n"
      "STATSFILE \"" + p + "cm/stats\"\nAKA 2:250/106.0\nDOMAIN \"fidonet\"\n"
      "NODE 2:250/100.0 \"\" \"\"\n"
      "NETMAIL \"NETMAIL\" 2:250/106.0 MSG \"" + p + "cm/net\"\n"
      "AREA \"BAD\" 2:250/106.0 MSG \"" + p + "cm/bad\"\n"
      "AREA \"BINKD.TEST\" 2:250/106.0 MSG \"" + p + "cm/echo\"\nEXPORT 2:250/100.0\n");
  const int exit = testing::RunBounded({crashmail, "SETTINGS", p + "cm/crashmail.prefs", "TOSS"},
                                       p + "cm/output.txt", 60);
  const std::string seen = pair.scratch.readFile("b/cm/output.txt");
  ASSERT_EQ(exit, 0) << seen;
  std::string stored;
  const std::vector<FileInfo> messages = velmor.host.findFiles(p + "cm/echo/", "*.msg");
  for (const FileInfo& f : messages) stored += testing::ReadWholeFile(p + "cm/echo/" + f.name);
  EXPECT_EQ(messages.size(), 2u) << seen;
  EXPECT_NE(stored.find("first plain\r"), std::string::npos) << seen;
  EXPECT_NE(stored.find("second plain\r"), std::string::npos) << seen;
  EXPECT_TRUE(velmor.host.findFiles(p + "cm/bad/", "*.msg").empty()) << seen;
}

}  // namespace
}  // namespace vmr
