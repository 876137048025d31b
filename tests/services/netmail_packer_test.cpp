#include "services/netmail_packer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>

#include "core/product.h"
#include "core/run_mode.h"
#include "host/fake_host.h"
#include "host/linux_host.h"
#include "import/control_lines.h"
#include "msgbase/msg_folders.h"
#include "msgbase/msg_test_support.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using ::testing::HasSubstr;
using testing::MsgHeaderBytes;
using testing::MsgHeaderFields;
using testing::ScratchDir;
using testing::WordIn;

namespace fs = std::filesystem;

constexpr unsigned kPrivate = 0x0001;
constexpr unsigned kCrash = 0x0002;
constexpr unsigned kReceived = 0x0004;
constexpr unsigned kSent = 0x0008;
constexpr unsigned kFileAttach = 0x0010;
constexpr unsigned kInTransit = 0x0020;
constexpr unsigned kKillSent = 0x0080;
constexpr unsigned kLocal = 0x0100;
constexpr unsigned kHold = 0x0200;

// One message of a packet as the bytes give it.
struct PacketMessage {
  unsigned origNode = 0, destNode = 0, origNet = 0, destNet = 0, attribute = 0;
  std::string to, from, subject, text;
};

struct ParsedPacket {
  bool whole = false;  // header, messages and the end, nothing behind it
  std::string header;
  std::vector<PacketMessage> messages;
};

// Reads a packet byte by byte from the layout: a 58-byte header, messages
// behind the word 2 (seven words, then date, to, from, subject and text,
// each ending with a zero byte), and the word 0.
ParsedPacket ParsePacket(const std::string& b) {
  ParsedPacket p;
  if (b.size() < 60) return p;
  p.header = b.substr(0, 58);
  std::size_t at = 58;
  auto zeroText = [&](std::string& out) {
    const std::size_t end = b.find('\0', at);
    if (end == std::string::npos) return false;
    out = b.substr(at, end - at);
    at = end + 1;
    return true;
  };
  while (at + 2 <= b.size()) {
    const unsigned mark = WordIn(b, at);
    if (mark == 0) {
      p.whole = at + 2 == b.size();
      return p;
    }
    if (mark != 2 || at + 14 > b.size()) return p;
    PacketMessage m;
    m.origNode = WordIn(b, at + 2);
    m.destNode = WordIn(b, at + 4);
    m.origNet = WordIn(b, at + 6);
    m.destNet = WordIn(b, at + 8);
    m.attribute = WordIn(b, at + 10);
    at += 14;
    std::string date;
    if (!zeroText(date) || !zeroText(m.to) || !zeroText(m.from) || !zeroText(m.subject) ||
        !zeroText(m.text)) {
      return p;
    }
    p.messages.push_back(m);
  }
  return p;
}

struct Netmail {
  Netmail(unsigned a = kLocal | kPrivate, NetAddress d = {2, 250, 106, 0},
          NetAddress o = {2, 292, 854, 0}, std::string s = "Hello", std::string k = "")
      : attribute(a), dest(d), orig(o), subject(std::move(s)), kludges(std::move(k)) {}
  unsigned attribute;
  NetAddress dest;
  NetAddress orig;
  std::string subject;
  std::string kludges;  // control lines in front of the body
};

class PackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDefaults(host, config);
    config.mainAddress = {2, 292, 854, 0};
    config.akas.push_back(AkaEntry{{2, 292, 854, 0}, "", false});
    config.akas.push_back(AkaEntry{{1, 100, 200, 0}, "", false});
    config.mailerKind = kMailerBinkley;
    config.netmailDir = dir.makeDir("netmail");
    config.outboundDir = dir.makeDir("out");
    config.inboundDir = dir.makeDir("in");
    config.zoneOutbounds.push_back(ZoneOutbound{1, dir.makeDir("out.001")});
    config.semaphoreDir = dir.makeDir("sema");
    log.Open(dir.path("VELMOR.LOG"), "Velmor");
  }

  // n.MSG in the netmail folder, laid down byte by byte.
  void WriteMsg(unsigned number, const Netmail& n, const std::string& body = "Text line\r") {
    MsgHeaderFields h;
    h.from = "Sysop";
    h.to = "Bob Other";
    h.subject = n.subject;
    h.date = "05 Jan 00  07:02:09";
    h.destNode = n.dest.node;
    h.destNet = n.dest.net;
    h.origNode = n.orig.node;
    h.origNet = n.orig.net;
    h.attribute = n.attribute;
    std::string text = n.kludges;
    if (n.dest.zone != 2 || n.orig.zone != 2) {
      text += "\x01INTL " + std::to_string(n.dest.zone) + ":" + std::to_string(n.dest.net) + "/" +
              std::to_string(n.dest.node) + " " + std::to_string(n.orig.zone) + ":" +
              std::to_string(n.orig.net) + "/" + std::to_string(n.orig.node) + "\r";
    }
    if (n.dest.point != 0) text += "\x01TOPT " + std::to_string(n.dest.point) + "\r";
    if (n.orig.point != 0) text += "\x01" "FMPT " + std::to_string(n.orig.point) + "\r";
    text += body;
    dir.writeFile("netmail/" + std::to_string(number) + ".MSG",
                  MsgHeaderBytes(h) + text + std::string(1, '\0'));
  }

  unsigned AttributeOf(unsigned number) {
    return WordIn(dir.readFile("netmail/" + std::to_string(number) + ".MSG"), 186);
  }
  bool MsgExists(unsigned number) { return dir.exists("netmail/" + std::to_string(number) + ".MSG"); }

  ErrorCode Pack() { return PackWith(host); }

  ErrorCode PackWith(Host& h) {
    MsgDirStore store(h, MsgDirSettingsOf(config));
    MsgFolders folders(store);
    const ControlLineSettings lines = ControlLineSettingsOf(config, StandardProduct());
    MessageSerials serials;
    Mailer mailer(MailerRun{h, config, store, folders, lines, serials, screen, &log, {}});
    ControlLinePreparer preparer(lines, serials);
    NetmailPacker packer(
        NetmailPackerRun{h, config, nodes, store, mailer, preparer, log, screen, result, "Velmor"});
    const ErrorCode st = packer.pack(config.netmailDir);
    counts = packer.counts();
    log.Flush();
    return st;
  }

  std::string Out(const std::string& name) { return dir.readFile("out/" + name); }
  std::string Log() { return dir.readFile("VELMOR.LOG"); }
  std::vector<std::string> OutFiles(const std::string& sub = "out") {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir.path(sub))) {
      if (e.is_regular_file()) names.push_back(fs::relative(e.path(), dir.path(sub)).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  void AddLink(const NetAddress& address, MailStatus netmailStatus, const std::string& password) {
    NodeLink link;
    link.address = address;
    link.ourAddress = config.mainAddress;
    link.netmailStatus = netmailStatus;
    link.packetPassword = password;
    link.exportAllowed = true;
    nodes.push_back(std::move(link));
  }

  ScratchDir dir;
  FakeHost host;
  LinuxHost logHost;  // the log's writes do not count among the packer's
  LogWriter log{logHost};
  ProcessorConfig config;
  NodeList nodes;
  std::ostringstream screen;
  std::uint16_t result = 0;
  NetmailPackCounts counts;
};

// 2:250/106 is "00FA006A" in the outbound.
const std::string kNode106 = "00FA006A";

TEST_F(PackerTest, ChoosesTheMessagesThatLeaveTheSystem) {
  struct Case {
    const char* what;
    Netmail mail;
    std::function<void(ProcessorConfig&)> setup;
    bool packed;
  };
  const auto none = [](ProcessorConfig&) {};
  const auto targets = [](std::vector<std::string> words) {
    return [words](ProcessorConfig& c) {
      for (std::size_t i = 0; i < words.size(); ++i) c.packNetmailFor[i] = words[i];
    };
  };
  const std::vector<Case> cases = {
      {"local netmail for another system", {}, none, true},
      {"for our main address", {kLocal, {2, 292, 854, 0}}, none, false},
      {"for our AKA in zone 1", {kLocal, {1, 100, 200, 0}}, none, false},
      {"for another point of our AKA is not ours", {kLocal, {2, 292, 854, 7}}, none, true},
      {"already sent", {kLocal | kSent}, none, false},
      {"received", {kReceived}, none, false},
      {"in transit", {kInTransit, {2, 250, 106, 0}, {2, 201, 5, 0}}, none, true},
      {"in transit, switch off", {kInTransit}, [](ProcessorConfig& c) { c.packInTransit = false; }, false},
      {"local, switch off", {kLocal}, [](ProcessorConfig& c) { c.packLocal = false; }, false},
      {"in transit while local is off", {kInTransit}, [](ProcessorConfig& c) { c.packLocal = false; }, true},
      {"crash, switch off", {kLocal | kCrash}, [](ProcessorConfig& c) { c.packCrash = false; }, false},
      {"hold, switch off", {kLocal | kHold}, [](ProcessorConfig& c) { c.packHold = false; }, false},
      {"normal while crash and hold are off", {kLocal},
       [](ProcessorConfig& c) { c.packCrash = c.packHold = false; }, true},
      {"target pattern matches", {}, targets({"2:250/*"}), true},
      {"target pattern does not match", {}, targets({"2:251/*", "1:*"}), false},
      {"second target matches", {}, targets({"1:*", "2:*"}), true},
      {"class word CRASH, normal message", {}, targets({"CRASH"}), false},
      {"class word crash, crash message", {kLocal | kCrash}, targets({"crash"}), true},
      {"class word and pattern in one slot", {kLocal | kCrash}, targets({"CRASH 2:250/106"}), true},
      {"class word and a pattern that misses", {kLocal | kCrash}, targets({"CRASH 2:251/*"}), false},
      {"INTRANSIT word, local message", {}, targets({"INTRANSIT"}), false},
      {"an unknown target packs nothing", {}, targets({"CRASHH"}), false},
      {"no destination", {kLocal, {2, 0, 0, 0}}, none, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir.path("netmail"));
    fs::remove_all(dir.path("out"));
    dir.makeDir("netmail");
    dir.makeDir("out");
    ProcessorConfig saved = config;
    c.setup(config);
    WriteMsg(1, c.mail);
    EXPECT_EQ(Pack(), status::kOk);
    EXPECT_EQ(counts.packed, c.packed ? 1 : 0);
    EXPECT_EQ(OutFiles().empty(), !c.packed);
    EXPECT_EQ((AttributeOf(1) & kSent) != 0, c.packed || (c.mail.attribute & kSent) != 0);
    config = saved;
  }
  EXPECT_THAT(Log(), HasSubstr("Unknown pack target CRASHH; nothing packed"));
}

TEST_F(PackerTest, FlavourGivesThePacketName) {
  AddLink({2, 250, 107, 0}, MailStatus::kHold, "");
  struct Case {
    unsigned attribute;
    std::string kludges;
    NetAddress dest;
    std::string file;
    unsigned flavourAttr;  // what the packed attribute keeps
  };
  const std::vector<Case> cases = {
      {kLocal, "", {2, 250, 106, 0}, kNode106 + ".OUT", 0},
      {kLocal | kCrash, "", {2, 250, 106, 0}, kNode106 + ".CUT", kCrash},
      {kLocal | kHold, "", {2, 250, 106, 0}, kNode106 + ".HUT", 0},
      {kLocal, "\x01" "FLAGS DIR\r", {2, 250, 106, 0}, kNode106 + ".DUT", 0},
      {kLocal | kCrash | kHold, "", {2, 250, 106, 0}, kNode106 + ".DUT", kCrash},
      // A system of NODE.VMR whose netmail is held gets its normal netmail held.
      {kLocal, "", {2, 250, 107, 0}, "00FA006B.HUT", 0},
      // Zone 1 has an outbound of its own.
      {kLocal, "", {1, 2, 3, 0}, "../out.001/00020003.OUT", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fs::remove_all(dir.path("netmail"));
    fs::remove_all(dir.path("out"));
    fs::remove_all(dir.path("out.001"));
    dir.makeDir("netmail");
    dir.makeDir("out");
    dir.makeDir("out.001");
    WriteMsg(1, Netmail{c.attribute | kPrivate, c.dest, {2, 292, 854, 0}, "Hello", c.kludges});
    ASSERT_EQ(Pack(), status::kOk);
    ASSERT_TRUE(fs::exists(dir.path("out/" + c.file)));
    const ParsedPacket p = ParsePacket(dir.readFile("out/" + c.file));
    ASSERT_TRUE(p.whole);
    ASSERT_EQ(p.messages.size(), 1u);
    // Private and crash travel; local, hold, sent and the rest do not.
    EXPECT_EQ(p.messages[0].attribute, kPrivate | c.flavourAttr);
    EXPECT_EQ(p.messages[0].destNode, c.dest.node);
    EXPECT_EQ(p.messages[0].destNet, c.dest.net);
    EXPECT_NE(result & vmr::result::kMailForMailer, 0);
  }
}

TEST_F(PackerTest, PacketHeaderCarriesTheHopAndItsPassword) {
  AddLink({2, 250, 106, 0}, MailStatus::kNone, "SECRET");
  nodes.back().ourAddress = {2, 292, 854, 0};
  WriteMsg(1, Netmail{kLocal, {2, 250, 106, 0}});
  WriteMsg(2, Netmail{kLocal, {1, 2, 3, 0}, {1, 100, 200, 0}});
  ASSERT_EQ(Pack(), status::kOk);
  const std::string h = Out(kNode106 + ".OUT").substr(0, 58);
  EXPECT_EQ(WordIn(h, 0), 854u);   // origNode
  EXPECT_EQ(WordIn(h, 2), 106u);   // destNode
  EXPECT_EQ(WordIn(h, 18), 2u);    // packet type
  EXPECT_EQ(WordIn(h, 20), 292u);  // origNet
  EXPECT_EQ(WordIn(h, 22), 250u);  // destNet
  EXPECT_EQ(h.substr(26, 8), std::string("SECRET\0\0", 8));
  EXPECT_EQ(static_cast<unsigned char>(h[38]), 1);  // netmail packet
  // A system not in NODE.VMR: our AKA of its zone, no password.
  const std::string z1 = dir.readFile("out.001/00020003.OUT").substr(0, 58);
  EXPECT_EQ(WordIn(z1, 0), 200u);
  EXPECT_EQ(WordIn(z1, 20), 100u);
  EXPECT_EQ(WordIn(z1, 46), 1u);  // origZone
  EXPECT_EQ(z1.substr(26, 8), std::string(8, '\0'));
  // The zones travel in the INTL line.
  const ParsedPacket p = ParsePacket(dir.readFile("out.001/00020003.OUT"));
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_THAT(p.messages[0].text, HasSubstr("\x01INTL 1:2/3 1:100/200\r"));
  // The Via line of this system, with our address towards the hop, last.
  EXPECT_THAT(p.messages[0].text, ::testing::EndsWith("\x01Via 1:100/200 @20000101.000000 Velmor 1.01a\r"));
  EXPECT_THAT(ParsePacket(Out(kNode106 + ".OUT")).messages[0].text,
              ::testing::EndsWith("\x01Via 2:292/854 @20000101.000000 Velmor 1.01a\r"));
}

TEST_F(PackerTest, KillSentIsErasedOthersMarkedSentAndNothingGoesTwice) {
  WriteMsg(1, Netmail{kLocal | kKillSent});
  WriteMsg(2, Netmail{kLocal | kPrivate});
  ASSERT_EQ(Pack(), status::kOk);
  EXPECT_FALSE(MsgExists(1));
  EXPECT_EQ(AttributeOf(2), kLocal | kPrivate | kSent);
  EXPECT_EQ(counts.packed, 2);
  EXPECT_EQ(counts.erased, 1);
  EXPECT_THAT(Log(), HasSubstr("2 netmail messages packed, 1 erased (kill/sent)"));
  const std::string first = Out(kNode106 + ".OUT");
  EXPECT_EQ(ParsePacket(first).messages.size(), 2u);
  // A second run finds nothing new and leaves the packet alone.
  result = 0;
  ASSERT_EQ(Pack(), status::kOk);
  EXPECT_EQ(counts.packed, 0);
  EXPECT_EQ(Out(kNode106 + ".OUT"), first);
  EXPECT_EQ(result, 0);
}

TEST_F(PackerTest, AppendsToTheWaitingPacketKeepingItsHeader) {
  WriteMsg(1, Netmail{kLocal, {2, 250, 106, 0}, {2, 292, 854, 0}, "First"});
  ASSERT_EQ(Pack(), status::kOk);
  const std::string before = Out(kNode106 + ".OUT");
  host.clock.hour = 9;  // a new header would carry another time
  WriteMsg(2, Netmail{kLocal, {2, 250, 106, 0}, {2, 292, 854, 0}, "Second"});
  ASSERT_EQ(Pack(), status::kOk);
  const std::string after = Out(kNode106 + ".OUT");
  EXPECT_EQ(after.substr(0, before.size() - 2), before.substr(0, before.size() - 2));
  const ParsedPacket p = ParsePacket(after);
  ASSERT_TRUE(p.whole);
  ASSERT_EQ(p.messages.size(), 2u);
  EXPECT_EQ(p.messages[0].subject, "First");
  EXPECT_EQ(p.messages[1].subject, "Second");
  // No file of the replacement is left behind.
  EXPECT_EQ(OutFiles(), std::vector<std::string>{kNode106 + ".OUT"});
}

TEST_F(PackerTest, AWaitingPacketThatIsNotWholeIsLeftAlone) {
  const std::string cut = std::string(58, '\x01') + "\x02\x00garbage";
  dir.writeFile("out/" + kNode106 + ".OUT", cut);
  WriteMsg(1, Netmail{});
  EXPECT_EQ(Pack(), status::Code(status::kOutPackets, status::kRead));
  EXPECT_EQ(Out(kNode106 + ".OUT"), cut);
  EXPECT_EQ(AttributeOf(1) & kSent, 0u);
  EXPECT_THAT(Log(), HasSubstr("its netmail is left for a later run"));
}

TEST_F(PackerTest, RoutesAndPointsGoThroughTheirHop) {
  RouteRule route;
  route.via = {2, 292, 100, 0};
  route.patterns.push_back(AddressPattern{2, 250, -1, -1});
  config.routes.push_back(route);
  WriteMsg(1, Netmail{kLocal, {2, 250, 106, 0}});            // routed
  WriteMsg(2, Netmail{kLocal | kCrash, {2, 250, 106, 0}});   // crash: direct
  WriteMsg(3, Netmail{kLocal, {2, 251, 1, 7}});              // a point: its boss
  WriteMsg(4, Netmail{kLocal, {2, 250, 106, 7}});            // a point behind a route
  WriteMsg(5, Netmail{kLocal, {2, 292, 854, 3}});            // our own point
  config.pointNet = 29854;
  WriteMsg(6, Netmail{kLocal, {2, 29854, 3, 0}});            // the same under the point net
  ASSERT_EQ(Pack(), status::kOk);
  const ParsedPacket routed = ParsePacket(Out("01240064.OUT"));
  ASSERT_EQ(routed.messages.size(), 2u);
  // The packed message keeps its final destination; the packet is for the hop.
  EXPECT_EQ(routed.messages[0].destNet, 250u);
  EXPECT_EQ(routed.messages[0].destNode, 106u);
  EXPECT_THAT(routed.messages[1].text, HasSubstr("\x01TOPT 7\r"));
  EXPECT_EQ(WordIn(Out("01240064.OUT"), 2), 100u);
  EXPECT_EQ(ParsePacket(Out(kNode106 + ".CUT")).messages.size(), 1u);
  const ParsedPacket boss = ParsePacket(Out("00FB0001.OUT"));
  ASSERT_EQ(boss.messages.size(), 1u);
  EXPECT_THAT(boss.messages[0].text, HasSubstr("\x01TOPT 7\r"));
  // binkd finds our point's mail in the point directory of our node.
  EXPECT_EQ(ParsePacket(Out("01240356.pnt/00000003.OUT")).messages.size(), 2u);
  EXPECT_THAT(Log(), HasSubstr("Packed 1.MSG for 2:250/106 via 2:292/100 (normal)"));
}

TEST_F(PackerTest, FileAttachesAreAnnouncedFromAllowedPlacesOnly) {
  config.attachDirs.push_back(dir.makeDir("attach"));
  dir.writeFile("attach/REPORT.ZIP", "zip");
  dir.writeFile("attach/NOTES.TXT", "txt");
  dir.writeFile("in/PASSING.ARC", "arc");
  dir.writeFile("secret.txt", "do not send");
  fs::create_symlink(dir.path("secret.txt"), dir.path("attach/LINK.TXT"));
  // Local, full path in the attach directory, kill when sent.
  WriteMsg(1, Netmail{kLocal | kFileAttach | kCrash, {2, 250, 106, 0}, {2, 292, 854, 0},
                      dir.path("attach/REPORT.ZIP"), "\x01" "FLAGS KFS\r"});
  // Local, bare name from the attach directory, left alone after sending.
  WriteMsg(2, Netmail{kLocal | kFileAttach | kCrash, {2, 250, 106, 0}, {2, 292, 854, 0}, "notes.txt"});
  // In transit: the file came into the inbound and goes from there.
  WriteMsg(3, Netmail{kInTransit | kFileAttach, {2, 250, 106, 0}, {2, 201, 5, 0}, "PASSING.ARC"});
  // Refused: outside, a link, a climb out, and a path in an in-transit message.
  // (A subject holds 70 characters: one path each.)
  WriteMsg(4, Netmail{kLocal | kFileAttach | kCrash, {2, 250, 106, 0}, {2, 292, 854, 0},
                      dir.path("secret.txt") + " LINK.TXT"});
  WriteMsg(5, Netmail{kInTransit | kFileAttach, {2, 250, 106, 0}, {2, 201, 5, 0},
                      dir.path("attach/NOTES.TXT")});
  WriteMsg(6, Netmail{kLocal | kFileAttach | kCrash, {2, 250, 106, 0}, {2, 292, 854, 0},
                      dir.path("attach/../secret.txt")});
  ASSERT_EQ(Pack(), status::kOk);
  EXPECT_EQ(Out(kNode106 + ".CLO"), "^" + dir.path("attach/REPORT.ZIP") + "\r\n" +
                                        dir.path("attach/NOTES.TXT") + "\r\n");
  EXPECT_EQ(Out(kNode106 + ".FLO"), "^" + dir.path("in/PASSING.ARC") + "\r\n");
  EXPECT_EQ(counts.files, 3);
  // The packed subjects name the files without our directories.
  const ParsedPacket crash = ParsePacket(Out(kNode106 + ".CUT"));
  ASSERT_GE(crash.messages.size(), 2u);
  EXPECT_EQ(crash.messages[0].subject, "REPORT.ZIP");
  EXPECT_EQ(crash.messages[1].subject, "notes.txt");
  // The messages go all the same; only the files are held back.
  EXPECT_EQ(counts.packed, 6);
  EXPECT_THAT(Log(), HasSubstr("File " + dir.path("secret.txt") + " of 4.MSG is not in an attach directory"));
  EXPECT_THAT(Log(), HasSubstr("File LINK.TXT of 4.MSG is not there"));
  EXPECT_THAT(Log(), HasSubstr("File " + dir.path("attach/../secret.txt") + " of 6.MSG is not in an attach directory"));
  EXPECT_THAT(Log(), HasSubstr("File " + dir.path("attach/NOTES.TXT") + " of 5.MSG is not in an attach directory"));
  // Packed again by a killed run's successor: the flow file does not grow.
  const std::string clo = Out(kNode106 + ".CLO");
  WriteMsg(2, Netmail{kLocal | kFileAttach | kCrash, {2, 250, 106, 0}, {2, 292, 854, 0}, "notes.txt"});
  ASSERT_EQ(Pack(), status::kOk);
  EXPECT_EQ(Out(kNode106 + ".CLO"), clo);
}

TEST_F(PackerTest, ABusySystemKeepsItsNetmailForTheNextRun) {
  dir.writeFile("out/" + kNode106 + ".BSY", "");
  fs::last_write_time(dir.path("out/" + kNode106 + ".BSY"), fs::file_time_type::clock::now());
  host.clock = {};  // the flag is dated ahead of the fake clock: never stale
  WriteMsg(1, Netmail{});
  ASSERT_EQ(Pack(), status::kOk);
  EXPECT_EQ(OutFiles(), std::vector<std::string>{kNode106 + ".BSY"});
  EXPECT_EQ(AttributeOf(1) & kSent, 0u);
  EXPECT_EQ(counts.left, 1);
  EXPECT_EQ(result, 0);
  EXPECT_THAT(Log(), HasSubstr("Busy: 2:250/106 is in a session; its netmail is left for a later run"));
  // The session ends; the next run packs it.
  fs::remove(dir.path("out/" + kNode106 + ".BSY"));
  ASSERT_EQ(Pack(), status::kOk);
  EXPECT_EQ(counts.packed, 1);
  EXPECT_NE(AttributeOf(1) & kSent, 0u);
  EXPECT_EQ(OutFiles(), std::vector<std::string>{kNode106 + ".OUT"});
}

TEST_F(PackerTest, ALockedMessageStaysForTheNextRun) {
  WriteMsg(1, Netmail{});
  WriteMsg(2, Netmail{});
  // Another program (here another open file description) holds a lock.
  LinuxHost other;
  std::unique_ptr<HostFile> held;
  ASSERT_EQ(other.openFile(dir.path("netmail/1.MSG"), OpenMode::ReadWrite, held), dos::kOk);
  ASSERT_EQ(held->lockRegion(0, 190), dos::kOk);
  ASSERT_EQ(Pack(), status::kOk);
  EXPECT_EQ(counts.packed, 1);
  EXPECT_EQ(AttributeOf(1) & kSent, 0u);
  EXPECT_NE(AttributeOf(2) & kSent, 0u);
  EXPECT_THAT(Log(), HasSubstr("1.MSG is locked by another program; left for a later run"));
  ASSERT_EQ(held->close(), dos::kOk);
  ASSERT_EQ(Pack(), status::kOk);
  EXPECT_EQ(counts.packed, 1);
  EXPECT_EQ(ParsePacket(Out(kNode106 + ".OUT")).messages.size(), 2u);
}

TEST_F(PackerTest, ASecondRunAtTheSameTimeSendsNothingTwice) {
  WriteMsg(1, Netmail{kLocal, {2, 250, 106, 0}, {2, 292, 854, 0}, "One"});
  WriteMsg(2, Netmail{kLocal | kKillSent, {2, 250, 106, 0}, {2, 292, 854, 0}, "Two"});
  WriteMsg(3, Netmail{kLocal, {2, 250, 106, 0}, {2, 292, 854, 0}, "Three"});
  const auto subjects = [&] {
    std::vector<std::string> out;
    for (const auto& m : ParsePacket(Out(kNode106 + ".OUT")).messages) out.push_back(m.subject);
    return out;
  };
  // The second run does all its work after the first has chosen its
  // messages and before it takes the busy flag.
  bool otherRan = false;
  NetmailPackCounts other;
  host.beforeOpen = [&](const std::string& path, OpenMode) {
    if (otherRan || path.size() < 4 || path.substr(path.size() - 4) != ".bsy") return;
    otherRan = true;
    FakeHost second;
    ASSERT_EQ(PackWith(second), status::kOk);
    other = counts;
  };
  ASSERT_EQ(Pack(), status::kOk);
  ASSERT_TRUE(otherRan);
  EXPECT_EQ(other.packed, 3);
  EXPECT_EQ(counts.packed, 0);  // everything it chose was gone or sent by then
  EXPECT_EQ(subjects(), (std::vector<std::string>{"One", "Two", "Three"}));

  // Another run comes while the first holds the flag and marks its
  // messages: it finds the system busy and leaves them.
  WriteMsg(5, Netmail{kLocal, {2, 250, 106, 0}, {2, 292, 854, 0}, "Five"});
  WriteMsg(6, Netmail{kLocal, {2, 250, 106, 0}, {2, 292, 854, 0}, "Six"});
  otherRan = false;
  host.beforeOpen = [&](const std::string& path, OpenMode mode) {
    // The first mark: the packet holds the new messages.
    const bool marking = path.find("netmail/") != std::string::npos &&
                         mode == OpenMode::ReadWrite && subjects().size() == 5;
    if (otherRan || !marking) return;
    otherRan = true;
    FakeHost second;
    ASSERT_EQ(PackWith(second), status::kOk);
    other = counts;
  };
  ASSERT_EQ(Pack(), status::kOk);
  ASSERT_TRUE(otherRan);
  EXPECT_EQ(other.packed, 0);
  EXPECT_EQ(other.left, 2);
  EXPECT_EQ(counts.packed, 2);
  EXPECT_EQ(subjects(), (std::vector<std::string>{"One", "Two", "Three", "Five", "Six"}));
}

TEST_F(PackerTest, FrontDoorAndDBridgeSendTheFolderThemselves) {
  for (std::uint8_t kind : {kMailerFrontDoor, kMailerDBridge}) {
    config.mailerKind = kind;
    WriteMsg(1, Netmail{});
    ASSERT_EQ(Pack(), status::kOk);
    EXPECT_TRUE(OutFiles().empty());
    EXPECT_EQ(AttributeOf(1) & kSent, 0u);
    EXPECT_EQ(result, 0);
  }
  EXPECT_THAT(Log(), HasSubstr("Netmail is sent by FrontDoor from the netmail folder; nothing packed"));
  EXPECT_THAT(Log(), HasSubstr("Netmail is sent by D'Bridge from the netmail folder; nothing packed"));
}

TEST_F(PackerTest, AMessageTooLargeToReadWholeIsNotCut) {
  config.maxMessageSize = 2000;
  WriteMsg(1, Netmail{}, std::string(1800, 'x') + "\r");
  WriteMsg(2, Netmail{}, std::string(1700, 'x') + "\r");
  ASSERT_EQ(Pack(), status::kOk);
  EXPECT_EQ(AttributeOf(1) & kSent, 0u);
  EXPECT_NE(AttributeOf(2) & kSent, 0u);
  const ParsedPacket p = ParsePacket(Out(kNode106 + ".OUT"));
  ASSERT_EQ(p.messages.size(), 1u);
  EXPECT_EQ(p.messages[0].text, std::string(1700, 'x') + "\r\x01Via 2:292/854 @20000101.000000 Velmor 1.01a\r");
  EXPECT_THAT(Log(), HasSubstr("1.MSG is larger than the message size limit; not packed"));
}

// ---- damage ----

// The state before the damaging run: a waiting packet with one message and
// two new messages in the folder.
class PackerDamageTest : public PackerTest {
 protected:
  void Prepare() {
    fs::remove_all(dir.path("netmail"));
    fs::remove_all(dir.path("out"));
    dir.makeDir("netmail");
    dir.makeDir("out");
    WriteMsg(1, Netmail{kLocal, {2, 250, 106, 0}, {2, 292, 854, 0}, "Old"});
    FakeHost clean;
    ASSERT_EQ(PackWith(clean), status::kOk);
    old = Out(kNode106 + ".OUT");
    fs::remove(dir.path("netmail/1.MSG"));
    WriteMsg(2, Netmail{kLocal, {2, 250, 106, 0}, {2, 292, 854, 0}, "Two"});
    WriteMsg(3, Netmail{kLocal | kKillSent, {2, 250, 106, 0}, {2, 292, 854, 0}, "Three"});
  }

  // After any damage: the packet is the old one or the old one with both
  // new messages, whole; a message marked sent or erased is in it.
  void CheckAfterDamage(bool& complete) {
    const std::string now = Out(kNode106 + ".OUT");
    const ParsedPacket p = ParsePacket(now);
    ASSERT_TRUE(p.whole);
    complete = now != old;
    if (!complete) {
      ASSERT_EQ(p.messages.size(), 1u);
      EXPECT_EQ(AttributeOf(2) & kSent, 0u);
      EXPECT_TRUE(MsgExists(3));
    } else {
      ASSERT_EQ(p.messages.size(), 3u);
      EXPECT_EQ(now.substr(0, old.size() - 2), old.substr(0, old.size() - 2));
      EXPECT_EQ(p.messages[1].subject, "Two");
      EXPECT_EQ(p.messages[2].subject, "Three");
    }
  }

  // A clean run afterwards: every message has gone out at least once.
  void CheckNothingLost() {
    // Hours later: a busy flag that a killed run left behind is stale by
    // then and taken over.
    FakeHost clean;
    clean.clock.year = 2199;
    ASSERT_EQ(PackWith(clean), status::kOk);
    const ParsedPacket p = ParsePacket(Out(kNode106 + ".OUT"));
    ASSERT_TRUE(p.whole);
    int two = 0, three = 0;
    for (const auto& m : p.messages) {
      two += m.subject == "Two";
      three += m.subject == "Three";
    }
    EXPECT_GE(two, 1);
    EXPECT_GE(three, 1);
    EXPECT_NE(AttributeOf(2) & kSent, 0u);
    EXPECT_FALSE(MsgExists(3));
    // Nothing of an abandoned replacement stays.
    EXPECT_EQ(OutFiles(), std::vector<std::string>{kNode106 + ".OUT"});
  }

  std::string old;
};

TEST_F(PackerDamageTest, AWriteThatFailsAtEveryPositionLosesNothing) {
  // How many writes one clean run makes.
  Prepare();
  FakeHost counting;
  ASSERT_EQ(PackWith(counting), status::kOk);
  const std::uint64_t writes = counting.writesSeen();
  ASSERT_GE(writes, 4u);
  int failedBeforeReplace = 0;
  for (std::uint64_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n));
    Prepare();
    FakeHost failing;
    failing.failWriteNumber(n, true);
    const ErrorCode st = PackWith(failing);
    bool complete = false;
    CheckAfterDamage(complete);
    if (!complete) {
      ++failedBeforeReplace;
      EXPECT_NE(st, status::kOk);
    }
    CheckNothingLost();
  }
  EXPECT_GT(failedBeforeReplace, 0);
  // A commit or the replacement itself failing.
  for (int which = 0; which < 2; ++which) {
    Prepare();
    FakeHost failing;
    (which == 0 ? failing.commitError : failing.replaceError) = dos::kWriteFault;
    EXPECT_NE(PackWith(failing), status::kOk);
    bool complete = true;
    CheckAfterDamage(complete);
    EXPECT_FALSE(complete);
    CheckNothingLost();
  }
}

TEST_F(PackerDamageTest, AFullDiskLeavesTheOldPacket) {
  Prepare();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The file size limit stops the new packet right behind the copy of
    // the old one: the disk is full.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {};
    rl.rlim_cur = rl.rlim_max = old.size() + 10;
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(250);
    LinuxHost real;
    const ErrorCode st = PackWith(real);
    ::_exit(st == status::kOk ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  bool complete = true;
  CheckAfterDamage(complete);
  EXPECT_FALSE(complete);
  CheckNothingLost();
}

TEST_F(PackerDamageTest, AProcessKilledAtEveryWriteLosesNothing) {
  Prepare();
  FakeHost counting;
  ASSERT_EQ(PackWith(counting), status::kOk);
  const std::uint64_t writes = counting.writesSeen();
  for (std::uint64_t n = 1; n <= writes + 1; ++n) {
    SCOPED_TRACE("killed before write " + std::to_string(n));
    Prepare();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      FakeHost dying;
      dying.beforeWrite = [n](std::uint64_t k) {
        if (k == n) ::kill(::getpid(), SIGKILL);
      };
      IgnoreStatus(PackWith(dying));
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (n <= writes) {
      ASSERT_TRUE(WIFSIGNALED(status));
    }
    bool complete = false;
    CheckAfterDamage(complete);
    CheckNothingLost();
  }
}

}  // namespace
}  // namespace vmr
