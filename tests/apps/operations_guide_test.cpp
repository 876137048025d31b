// docs/OPERATIONS.md, run as it is written: the blocks of the guide
// marked "<!-- test:NAME -->" are read from the page, their directory,
// addresses, port and program paths replaced by the test's own, and two
// nodes are set up from them, each the other's hub: directories, VELMOR.CFG,
// binkd.cfg, toss.sh and poll.sh, with a real binkd answering calls on
// 127.0.0.1 as the guide starts it. A message written on one node goes to
// the other when the clock's line (the crontab's command, which the
// systemd unit runs too) is run, and is tossed there by binkd's exec line;
// the answer comes back the same way. Skipped when binkd or zip is not
// installed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "datafiles/area_record.h"
#include "datafiles/node_record.h"
#include "host/linux_host.h"
#include "msgbase/hudson_base.h"
#include "support/peers.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using ::testing::HasSubstr;
using namespace vmr::testing;

// The guide's blocks by name: the lines of the fenced block behind each
// marker.
std::map<std::string, std::string> GuideBlocks() {
  const std::string page = ReadWholeFile(std::string(VMR_SOURCE_DIR) + "/docs/OPERATIONS.md");
  std::map<std::string, std::string> blocks;
  const std::string marker = "<!-- test:";
  for (std::size_t at = page.find(marker); at != std::string::npos; at = page.find(marker, at + 1)) {
    const std::size_t nameEnd = page.find(" -->", at);
    const std::string name = page.substr(at + marker.size(), nameEnd - at - marker.size());
    const std::size_t fence = page.find("```", nameEnd);
    const std::size_t start = page.find('\n', fence) + 1;
    const std::size_t end = page.find("```", start);
    blocks[name] = page.substr(start, end - start);
  }
  return blocks;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The guide's example node 2:292/854 with its hub 2:292/100, made this
// test's node `self` with hub `peer`.
struct Node {
  std::string dir;  // without a '/' at the end, as /srv/fido
  NetAddress self;
  NetAddress peer;
  int port = 0;
  int peerPort = 0;

  std::string Localise(std::string text) const {
    ReplaceAll(text, "2:292/854", "\x01SELF");
    ReplaceAll(text, "2:292/100", "\x01PEER");
    ReplaceAll(text, "\x01SELF", FormatAddress(self));
    ReplaceAll(text, "\x01PEER", FormatAddress(peer));
    ReplaceAll(text, "/srv/fido", dir);
    ReplaceAll(text, "/usr/local/bin/velmor", std::string(VMR_BINARY_DIR) + "/velmor");
    ReplaceAll(text, "/usr/sbin/binkd", FindProgram("binkd"));
    ReplaceAll(text, "hub.example.net", "127.0.0.1:" + std::to_string(peerPort));
    ReplaceAll(text, "iport 24554", "iport " + std::to_string(port));
    return text;
  }
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Sets up `n` from the guide: its directories, files and scripts, and the
// echo FIDO.TEST in board 1 linked to the hub with the packet password
// of binkd.cfg's node line.
void SetUpNode(const Node& n, std::map<std::string, std::string>& guide) {
  for (const std::string& line : Lines(n.Localise(guide["directories"]))) {
    std::filesystem::create_directories(line.substr(0, line.find(' ')));
  }
  WriteWholeFile(n.dir + "/VELMOR.CFG", n.Localise(guide["VELMOR.CFG"]));
  WriteWholeFile(n.dir + "/binkd.cfg", n.Localise(guide["binkd.cfg"]));
  for (const char* script : {"toss.sh", "poll.sh"}) {
    WriteWholeFile(n.dir + "/" + script, n.Localise(guide[script]));
    ::chmod((n.dir + "/" + script).c_str(), 0755);
  }
  std::string areas(500 * kAreaRecordSize, '\0');
  AreaRecord area;
  area.echoName = "FIDO.TEST";
  area.originLine = "Node " + FormatAddress(n.self);
  area.setOriginAddress(n.self);
  const auto areaBytes = area.encode();
  areas.replace(0, kAreaRecordSize, reinterpret_cast<const char*>(areaBytes.data()), areaBytes.size());
  WriteWholeFile(n.dir + "/AREAS.VMR", areas);
  NodeRecord hub = NewNodeRecord(n.self);
  hub.address = n.peer;
  hub.setLinked(1, true);
  hub.arcProgram = ArchiverCode::kPkzip;
  hub.arcmailPassword = "SECRET";
  const auto nodeBytes = hub.encode();
  WriteWholeFile(n.dir + "/NODE.VMR", std::string(reinterpret_cast<const char*>(nodeBytes.data()),
                                                  nodeBytes.size()));
}

// A message as the board program writes it: local, echomail waiting.
void WriteLocal(const Node& n, const std::string& subject, const std::string& body) {
  LinuxHost host;
  HudsonBase base(host);
  const std::string dir = n.dir + "/msgbase/";
  if (!host.fileExists(dir + "MSGHDR.BBS")) {
    ASSERT_EQ(base.create(dir), status::kOk);
  }
  ASSERT_EQ(base.open(dir, BaseMode::Network), status::kOk);
  PackedMessage m;
  m.fromName = "Sysop of " + FormatAddress(n.self);
  m.toName = "All";
  m.subject = subject;
  m.origZone = m.destZone = n.self.zone;
  m.origNet = m.destNet = n.self.net;
  m.origNode = m.destNode = n.self.node;
  m.dateTime = {2026, 12, 16, 12, 30, 0};
  m.hudsonAttr = 0x4000 | 0x2000;
  MessageText text(body.begin(), body.end());
  m.textLength = static_cast<std::uint16_t>(body.size());
  AppendResult result;
  ASSERT_EQ(base.appendMessage(1, m, text, result), status::kOk);
  ASSERT_EQ(base.close(), status::kOk);
}

// Subject -> text of the messages of board 1.
std::map<std::string, std::string> Board(const Node& n) {
  std::map<std::string, std::string> out;
  LinuxHost host;
  HudsonBase base(host);
  if (!host.fileExists(n.dir + "/msgbase/MSGHDR.BBS") ||
      base.open(n.dir + "/msgbase/", BaseMode::Network) != status::kOk) {
    return out;
  }
  IndexHit hit;
  for (bool ok = base.scanFirst(1, hit); ok; ok = base.scanNext(1, hit)) {
    PackedMessage m;
    HudsonHeader h;
    MessageText text;
    if (base.readHeader(hit.headerPos, m, h) != status::kOk ||
        base.readText(h.startBlock, h.numBlocks, 60000, m, text) != status::kOk) {
      continue;
    }
    out[m.subject].assign(text.begin(), text.begin() + m.textLength);
  }
  IgnoreStatus(base.close());
  return out;
}

// Waits up to 30 seconds for board 1 of `n` to hold `subject`: binkd runs
// its exec line after the session, while the caller has already ended.
bool WaitForMessage(const Node& n, const std::string& subject) {
  for (int i = 0; i < 300; ++i) {
    if (Board(n).count(subject) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The command of the guide's crontab line: the five time fields and the
// user come first.
std::string CronCommand(const std::string& line) {
  std::istringstream in(line);
  std::string field;
  for (int i = 0; i < 6; ++i) in >> field;
  std::string command;
  std::getline(in, command);
  command.erase(0, command.find_first_not_of(' '));
  return command;
}

std::string ValueOf(const std::string& unit, const std::string& key) {
  for (const std::string& line : Lines(unit)) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return "";
}

int RunShell(const std::string& command, const std::string& outFile) {
  return RunBounded({"/bin/sh", "-c", command}, outFile, 90);
}

TEST(OperationsGuide, TheGuidesLinesMoveEchomailBothWaysThroughTwoBinkd) {
  if (FindProgram("binkd").empty()) GTEST_SKIP() << "binkd is not installed (Debian package binkd)";
  for (const char* tool : {"zip", "unzip"}) {
    if (FindProgram(tool).empty()) GTEST_SKIP() << tool << " is not installed";
  }
  auto guide = GuideBlocks();
  for (const char* name : {"directories", "VELMOR.CFG", "binkd.cfg", "binkd", "toss.sh", "poll.sh",
                           "crontab", "velmor-poll.service", "velmor-poll.timer"}) {
    ASSERT_TRUE(guide.count(name) && !guide[name].empty()) << "docs/OPERATIONS.md has no block " << name;
  }
  // The clock runs one command, under cron and under systemd alike.
  const auto cronLines = Lines(guide["crontab"]);
  ASSERT_EQ(cronLines.size(), 1u);
  const std::string clockCommand = CronCommand(cronLines[0]);
  EXPECT_EQ(ValueOf(guide["velmor-poll.service"], "ExecStart"), clockCommand);
  EXPECT_EQ(ValueOf(guide["velmor-poll.service"], "Type"), "oneshot");
  EXPECT_EQ(ValueOf(guide["velmor-poll.timer"], "OnCalendar"), "*:0/15");
  EXPECT_EQ(clockCommand, "/srv/fido/poll.sh");

  ScratchDir root;
  Node a{root.makeDir("a") + "fido", {2, 250, 854, 0}, {2, 250, 100, 0}, FreePort(), 0};
  Node b{root.makeDir("b") + "fido", {2, 250, 100, 0}, {2, 250, 854, 0}, 0, 0};
  b.port = FreePort();
  while (b.port == a.port || b.port == 0) b.port = FreePort();
  ASSERT_NE(a.port, 0);
  a.peerPort = b.port;
  b.peerPort = a.port;
  SetUpNode(a, guide);
  SetUpNode(b, guide);
  // The guide's binkd line, for each node.
  const auto daemon = [&](const Node& n) {
    std::vector<std::string> args;
    std::istringstream in(n.Localise(guide["binkd"]));
    for (std::string word; in >> word;) args.push_back(word);
    return args;
  };
  Child binkdA(daemon(a), root.path("a/binkd-console.txt"));
  Child binkdB(daemon(b), root.path("b/binkd-console.txt"));
  for (int i = 0; i < 100 && !(Listening(a.port) && Listening(b.port)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(Listening(a.port) && Listening(b.port)) << ReadWholeFile(root.path("a/binkd-console.txt"));
  const auto saw = [&](const Node& n) {
    return ReadWholeFile(n.dir + "/log/velmor.log") + "\n--- binkd ---\n" +
           ReadWholeFile(n.dir + "/log/binkd.log");
  };

  // ---- a to its hub b ----
  WriteLocal(a, "Hello from the node", "Written on the node.\r");
  ASSERT_EQ(RunShell(a.Localise(clockCommand), root.path("a/poll.txt")), 0)
      << ReadWholeFile(root.path("a/poll.txt"));
  ASSERT_TRUE(WaitForMessage(b, "Hello from the node")) << saw(a) << "\n=== hub ===\n" << saw(b);
  EXPECT_THAT(Board(b)["Hello from the node"], HasSubstr("Written on the node.\r"));
  EXPECT_THAT(ReadWholeFile(a.dir + "/log/velmor.log"), HasSubstr("1 messages exported out of the base"));

  // ---- the answer, b to a ----
  WriteLocal(b, "Re: Hello from the node", "Answered on the hub.\r");
  ASSERT_EQ(RunShell(b.Localise(clockCommand), root.path("b/poll.txt")), 0)
      << ReadWholeFile(root.path("b/poll.txt"));
  ASSERT_TRUE(WaitForMessage(a, "Re: Hello from the node")) << saw(b) << "\n=== node ===\n" << saw(a);
  EXPECT_THAT(Board(a)["Re: Hello from the node"], HasSubstr("Answered on the hub.\r"));
  EXPECT_THAT(Board(a)["Re: Hello from the node"], HasSubstr("\x01PATH: 250/100 854"));

  binkdA.stop();
  binkdB.stop();
  // Every log went where the guide put it.
  for (const Node* n : {&a, &b}) {
    EXPECT_TRUE(std::filesystem::exists(n->dir + "/log/statist.log")) << n->dir;
    EXPECT_FALSE(std::filesystem::exists(n->dir + "/VELMOR.LOG")) << n->dir;
  }
}

}  // namespace
}  // namespace vmr
