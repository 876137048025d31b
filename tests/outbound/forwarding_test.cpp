// Echomail forwarded through the blocks the toss is made of: the packet
// reader, the control lines (AddSeenBy, AddOwnPath), sendToLinks and the
// packet reader of the next system, with CrashMail II on the far side.
// Real traffic (the corpus beside the work tree) and a long-travelled
// message through three Velmor systems in a row: every SEEN-BY and PATH
// entry arrives, no copy goes to a system that has seen the message, and
// no control line we write reaches 80 characters. The CrashMail parts are
// skipped when crashmail (Debian package crashmail) is not installed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/corpus.h"
#include "host/fake_host.h"
#include "import/control_lines.h"
#include "import/packet_reader.h"
#include "import/packet_test_handler.h"
#include "outbound/outbound_packets.h"
#include "support/scratch_dir.h"

extern char** environ;

namespace vmr {
namespace {

// ---- peers ----

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  const std::string dirs = path;
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = std::min(dirs.find(':', start), dirs.size());
    if (::access((dirs.substr(start, end - start) + "/" + program).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

int RunBounded(const std::vector<std::string>& args, const std::string& outputFile, int seconds) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}


namespace fs = std::filesystem;
using testing::PacketTestRun;
using testing::ScratchDir;

using testing::CorpusPackets;
using testing::kCorpus;

// ---- reading texts ----

bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> words;
  std::size_t p = 0;
  while ((p = s.find_first_not_of(' ', p)) != std::string::npos) {
    const std::size_t end = std::min(s.find(' ', p), s.size());
    words.push_back(s.substr(p, end - p));
    p = end;
  }
  return words;
}

// The lines of a message text: split at CR, line feeds in front dropped.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\r', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && line[0] == '\n') line.erase(0, 1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// PATH or SEEN-BY entries with the net written out ("250/1 2" gives
// 250/1 and 250/2).
std::vector<std::string> FullEntries(const std::vector<std::string>& words) {
  std::vector<std::string> out;
  std::string net;
  for (std::string w : words) {
    const std::size_t slash = w.find('/');
    if (slash != std::string::npos) {
      net = w.substr(0, slash);
    } else {
      w = net + "/" + w;
    }
    out.push_back(w);
  }
  return out;
}

// What a stored or sent text carries in its SEEN-BY and PATH lines.
struct Routing {
  std::set<std::string> seenBy;
  std::vector<std::string> path;
};

Routing RoutingOfText(const std::string& text) {
  Routing r;
  std::vector<std::string> seen;
  std::vector<std::string> path;
  for (const std::string& line : LinesOf(text)) {
    if (StartsWith(line, "SEEN-BY:")) {
      for (const std::string& e : FullEntries(Words(line.substr(8)))) r.seenBy.insert(e);
    } else if (StartsWith(line, "\x01PATH:")) {
      for (const std::string& e : FullEntries(Words(line.substr(6)))) r.path.push_back(e);
    }
  }
  return r;
}

Routing RoutingOfMessage(const PackedMessage& m) {
  Routing r;
  for (std::size_t i = 0; i < m.seenByCount; ++i) {
    r.seenBy.insert(std::to_string(m.seenBy[i].net) + "/" + std::to_string(m.seenBy[i].node));
  }
  r.path = FullEntries(Words(m.path));
  return r;
}

std::string Entry(const NetAddress& a) {
  return std::to_string(a.net) + "/" + std::to_string(a.node);
}

// The texts of the packed messages of a well-formed packet file.
std::vector<std::string> RawTexts(const std::string& bytes) {
  std::vector<std::string> texts;
  std::size_t p = 58;
  while (p + 2 <= bytes.size() && bytes[p] == 2 && bytes[p + 1] == 0) {
    p += 2 + 12;
    for (int field = 0; field < 5; ++field) {
      const std::size_t end = bytes.find('\0', p);
      if (end == std::string::npos) return texts;
      if (field == 4) texts.push_back(bytes.substr(p, end - p));
      p = end + 1;
    }
  }
  return texts;
}

// Every control line we wrote into a packet stays below 80 characters.
void ExpectShortControlLines(const std::string& packet, const std::string& where) {
  const std::vector<std::string> texts = RawTexts(testing::ReadWholeFile(packet));
  EXPECT_FALSE(texts.empty()) << where;
  for (const std::string& text : texts) {
    for (const std::string& line : LinesOf(text)) {
      if (StartsWith(line, "SEEN-BY") || StartsWith(line, "\x01PATH") ||
          StartsWith(line, "\x01ZPTH")) {
        EXPECT_LT(line.size(), 80u) << where << ": " << line;
      }
    }
  }
}

// ---- one Velmor system ----

// Its settings, its linked systems, one echo area linked to all of them
// and its outbound packets in <dir>/<name>/OUT.
struct VelmorSystem {
  VelmorSystem(const ScratchDir& dir, const std::string& name, const NetAddress& own,
               const std::vector<NetAddress>& links) {
    config.outPacketDir = dir.makeDir(name + "/OUT");
    config.showDetails = false;
    lines.mainAddress = own;
    area.name = "ANY";
    area.kind = AreaKind::kEchomail;
    area.originAddress = own;
    for (const NetAddress& a : links) {
      NodeLink link;
      link.address = a;
      link.altAddress = a;
      link.ourAddress = own;
      link.exportAllowed = true;
      nodes.push_back(std::move(link));
      area.links.push_back(nodes.size() - 1);
    }
    packets = std::make_unique<OutboundPackets>(
        OutboundContext{host, config, lines, nodes, log, screen, result}, 20);
  }

  // What the toss does with an echomail message read from a packet of
  // `from`: the sender and the systems its SEEN-BY names are marked, our
  // address and our links go into the SEEN-BY, ours onto the PATH, and
  // every other linked system gets a copy.
  void Forward(const PackedMessage& in, const std::string& text, const NetAddress& from) {
    PackedMessage m = in;
    MessageText buffer(text.begin(), text.end());
    buffer.resize(config.maxMessageSize + 1024u);
    m.textLength = static_cast<std::uint16_t>(text.size());
    for (NodeLink& link : nodes) {
      link.seenMark = link.address.net == from.net && link.address.node == from.node;
    }
    AddSeenBy(m, area, nodes, lines);
    AddOwnPath(m, area, lines);
    packets->clearSentMarks();
    ASSERT_EQ(status::kOk, packets->sendToLinks(m, buffer, area.links));
  }

  // Closes the packets; the packet of each link, empty when it got none.
  std::vector<std::string> Close() {
    EXPECT_EQ(status::kOk, packets->closeAll());
    std::vector<std::string> out;
    for (const NodeLink& link : nodes) out.push_back(link.packetName);
    return out;
  }

  FakeHost host;
  ProcessorConfig config;
  ControlLineSettings lines;
  NodeList nodes;
  LogWriter log{host};
  std::ostringstream screen;
  std::uint16_t result = 0;
  AreaEntry area;
  std::unique_ptr<OutboundPackets> packets;
};

// The messages of a packet as the reader of the system at `own` gets them.
std::vector<testing::RecordingHandler::Received> ReadPacket(const std::string& path,
                                                            const NetAddress& own) {
  PacketTestRun run;
  run.config.mainAddress = own;
  bool ok = false;
  EXPECT_EQ(status::kOk, ImportPacket(run.context, path, false, ok)) << path;
  EXPECT_TRUE(ok) << path;
  return run.handler.received;
}

// ---- CrashMail on the far side ----

struct StoredMessage {
  std::string subject;
  std::string text;
};

// CrashMail at `own` in <dir>/<name> with `sender` as its linked node, an area for each
// tag; tosses every packet in its inbound. The stored messages by tag, or
// an empty map with the output in `seen` when it failed.
std::map<std::string, std::vector<StoredMessage>> CrashMailToss(
    const ScratchDir& dir, const std::string& name, const NetAddress& own,
    const NetAddress& sender,
    const std::set<std::string>& tags, const std::vector<std::string>& packets,
    std::string& seen) {
  const std::string p = dir.makeDir(name);
  for (const char* sub : {"in", "outb", "tmp", "bad", "netmail"}) dir.makeDir(name + "/" + sub);
  for (std::size_t i = 0; i < packets.size(); ++i) {
    testing::WriteWholeFile(p + "in/" + std::to_string(10000000 + i) + ".pkt",
                            testing::ReadWholeFile(packets[i]));
  }
  const std::string zone = std::to_string(own.zone);
  auto text = [](const NetAddress& a) { return FormatAddress(a) + ".0"; };
  std::string cfg = "SYSOP \"Peer Sysop\"\nLOGFILE \"" + p + "crashmail.log\"\nLOGLEVEL 6\n" +
                    "DUPEFILE \"" + p + "dupes\" 1000\nDUPEMODE IGNORE\nDEFAULTZONE " + zone +
                    "\nINBOUND \"" + p + "in\"\nOUTBOUND \"" + p + "outb\"\nTEMPDIR \"" + p +
                    "tmp\"\nCREATEPKTDIR \"" + p + "tmp\"\nPACKETDIR \"" + p + "outb\"\n" +
                    "STATSFILE \"" + p + "stats\"\nIMPORTSEENBY\nAKA " + text(own) +
                    "\nDOMAIN \"fidonet\"\nNODE " + text(sender) + " \"\" \"\"\n" +
                    "NETMAIL \"NETMAIL\" " + text(own) + " MSG \"" + p + "netmail\"\n" +
                    "AREA \"BAD\" " + text(own) + " MSG \"" + p + "bad\"\n";
  std::map<std::string, std::string> dirs;
  int n = 0;
  for (const std::string& tag : tags) {
    dirs[tag] = dir.makeDir(name + "/area" + std::to_string(++n));
    cfg += "AREA \"" + tag + "\" " + text(own) + " MSG \"" + dirs[tag] + "\"\nEXPORT " +
           text(sender) + "\n";
  }
  testing::WriteWholeFile(p + "crashmail.prefs", cfg);
  const int exit = RunBounded({"crashmail", "SETTINGS", p + "crashmail.prefs", "TOSS"},
                                       p + "output.txt", 60);
  seen = testing::ReadWholeFile(p + "output.txt") + "\n--- log ---\n" +
         (dir.exists(name + "/crashmail.log") ? dir.readFile(name + "/crashmail.log")
                                        : std::string());
  std::map<std::string, std::vector<StoredMessage>> stored;
  if (exit != 0) return stored;
  FakeHost host;
  for (const auto& [tag, area] : dirs) {
    for (const FileInfo& f : host.findFiles(area, "*.msg")) {
      const std::string bytes = testing::ReadWholeFile(area + f.name);
      if (bytes.size() < 190) continue;
      StoredMessage m;
      m.subject = bytes.substr(72, 72);
      m.subject = m.subject.substr(0, m.subject.find('\0'));
      m.text = bytes.substr(190);
      m.text = m.text.substr(0, m.text.find('\0'));
      stored[tag].push_back(m);
    }
  }
  EXPECT_TRUE(host.findFiles(p + "bad", "*.msg").empty()) << seen;
  return stored;
}

// ---- the real corpus ----

// One echomail message of the corpus and what its reader saw.
struct CorpusMessage {
  PackedMessage message;
  std::string text;
  NetAddress from;
  std::string where;
};

TEST(Forwarding, RealCorpusKeepsEveryEntryAndSkipsLinksInSeenBy) {
  const std::vector<std::string> files = CorpusPackets();
  if (files.empty()) GTEST_SKIP() << "no packet corpus at " << kCorpus;
  // The corpus holds packets of more than one zone (fsxNet's 21, a lab
  // net in 2). Each message is forwarded by a system in the zone of the
  // packet it came in, linked to systems of that zone, as a hub of that
  // net would be; the zone-crossing PATH form has tests of its own.
  auto us = [](std::uint16_t zone) { return NetAddress{zone, 65000, 1, 0}; };
  auto peer = [](std::uint16_t zone) { return NetAddress{zone, 65000, 2, 0}; };    // CrashMail
  auto reader = [](std::uint16_t zone) { return NetAddress{zone, 65000, 3, 0}; };  // our reader
  std::vector<CorpusMessage> incoming;
  for (const std::string& path : files) {
    const auto received = ReadPacket(path, us(21));
    for (std::size_t i = 0; i < received.size(); ++i) {
      const auto& r = received[i];
      if (r.message.isNetmail) continue;
      const std::uint16_t zone = r.header.origZone != 0 ? r.header.origZone : 21;
      incoming.push_back({r.message, r.text,
                          NetAddress{zone, r.header.origNet, r.header.origNode, 0},
                          path + " message " + std::to_string(i + 1)});
    }
  }
  ASSERT_GT(incoming.size(), 20u);

  // Each message through its own system, linked to the two systems that
  // have not seen it and to the one its SEEN-BY names last.
  ScratchDir dir;
  // What goes to CrashMail, by zone: its packets, the tags, and the
  // messages by subject (a bot repeats subjects: all of one subject are
  // candidates for a stored message).
  struct ZoneTraffic {
    std::vector<std::string> toPeer;
    std::set<std::string> tags;
    std::map<std::string, std::vector<const CorpusMessage*>> bySubject;
    std::size_t messages = 0;
  };
  std::map<std::uint16_t, ZoneTraffic> zones;
  std::size_t deepest = 0;
  for (std::size_t n = 0; n < incoming.size(); ++n) {
    const CorpusMessage& c = incoming[n];
    const std::uint16_t zone = c.from.zone;
    // A message without SEEN-BY has been seen by none of them.
    const bool named = c.message.seenByCount > 0;
    const SeenByEntry last =
        named ? c.message.seenBy[c.message.seenByCount - 1u] : SeenByEntry{zone, 65000, 4};
    deepest = std::max<std::size_t>(deepest, c.message.seenByCount);
    const NetAddress seenLink{zone, last.net, last.node, 0};
    VelmorSystem system(dir, "sys" + std::to_string(n), us(zone),
                        {seenLink, peer(zone), reader(zone)});
    system.Forward(c.message, c.text, c.from);
    const std::vector<std::string> out = system.Close();
    EXPECT_EQ(named, out[0].empty()) << c.where << ": " << Entry(seenLink);
    ASSERT_FALSE(out[1].empty()) << c.where;
    ASSERT_FALSE(out[2].empty()) << c.where;
    ExpectShortControlLines(out[1], c.where);
    ExpectShortControlLines(out[2], c.where);

    // Read back by our reader: every entry that came in, and ours.
    const auto back = ReadPacket(out[2], reader(zone));
    ASSERT_EQ(1u, back.size()) << c.where;
    const Routing before = RoutingOfMessage(c.message);
    const Routing after = RoutingOfMessage(back[0].message);
    std::set<std::string> want = before.seenBy;
    want.insert({Entry(us(zone)), Entry(peer(zone)), Entry(reader(zone)), Entry(seenLink)});
    EXPECT_EQ(want, after.seenBy) << c.where;
    std::vector<std::string> wantPath = before.path;
    // A message that came without PATH gets its origin in its place.
    if (wantPath.empty()) {
      wantPath.push_back(std::to_string(c.message.origNet) + "/" +
                         std::to_string(c.message.origNode));
    } else {
      wantPath.push_back(Entry(us(zone)));
    }
    EXPECT_EQ(wantPath, after.path) << c.where;

    ZoneTraffic& traffic = zones[zone];
    traffic.toPeer.push_back(out[1]);
    traffic.tags.insert(c.message.areaTag);
    traffic.bySubject[c.message.subject.substr(0, 71)].push_back(&c);
    ++traffic.messages;
  }
  EXPECT_GT(deepest, 100u) << "the corpus carries long SEEN-BY blocks";

  if (!OnPath("crashmail")) {
    GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
  }
  for (const auto& [zone, traffic] : zones) {
    std::string seen;
    const auto stored = CrashMailToss(dir, "peer" + std::to_string(zone), peer(zone), us(zone),
                                      traffic.tags, traffic.toPeer, seen);
    std::size_t count = 0;
    for (const auto& [tag, messages] : stored) {
      for (const StoredMessage& s : messages) {
        ++count;
        const auto it = traffic.bySubject.find(s.subject);
        ASSERT_NE(traffic.bySubject.end(), it) << tag << ": " << s.subject;
        // CrashMail keeps every entry we sent (it may add its own).
        const Routing got = RoutingOfText(s.text);
        bool matched = false;
        for (const CorpusMessage* c : it->second) {
          const Routing before = RoutingOfMessage(c->message);
          const bool all = std::includes(got.seenBy.begin(), got.seenBy.end(),
                                         before.seenBy.begin(), before.seenBy.end()) &&
                           got.seenBy.count(Entry(us(zone))) == 1 &&
                           got.seenBy.count(Entry(peer(zone))) == 1;
          const bool path =
              got.path.size() >= before.path.size() &&
              std::equal(before.path.begin(), before.path.end(), got.path.begin());
          matched = matched || (all && path);
        }
        EXPECT_TRUE(matched) << tag << ": " << s.subject << "\n" << s.text;
      }
    }
    EXPECT_EQ(traffic.messages, count) << "zone " << zone << "\n" << seen;
  }
}

// ---- three Velmor systems in a row ----

TEST(Forwarding, LongTravelledMessageThroughThreeSystemsAndCrashMail) {
  ScratchDir dir;
  const NetAddress origin{1, 21, 1, 0};  // the last of 20 hops
  const NetAddress a{1, 100, 1, 0};
  const NetAddress b{1, 200, 1, 0};
  const NetAddress c{1, 300, 1, 0};
  const NetAddress peer{1, 400, 1, 0};

  // 400 SEEN-BY entries in lines of another tosser, 20 hops on one
  // ^APATH line as a lax writer leaves it.
  std::string body = "\x01MSGID: 1:2/1 12345678\rA long way\r--- \r * Origin: Far away (1:2/1)\r";
  std::set<std::string> seenBy;
  for (int net = 1000; net < 1040; ++net) {
    std::string line = "SEEN-BY: " + std::to_string(net) + "/1";
    seenBy.insert(std::to_string(net) + "/1");
    for (int node = 2; node <= 10; ++node) {
      line += " " + std::to_string(node);
      seenBy.insert(std::to_string(net) + "/" + std::to_string(node));
    }
    body += line + "\r\n";
  }
  std::vector<std::string> path;
  std::string pathLine = "\x01PATH:";
  for (int net = 2; net <= 21; ++net) {
    pathLine += " " + std::to_string(net) + "/1";
    path.push_back(std::to_string(net) + "/1");
  }
  ASSERT_GT(pathLine.size(), 80u);
  body += pathLine + "\r";

  VelmorSystem o(dir, "O", origin, {a});
  PackedMessage m;
  m.origZone = 1;
  m.origNet = 2;
  m.origNode = 1;
  m.fromName = "Far Away Writer";
  m.toName = "All";
  m.subject = "Twenty hops";
  m.dateTime = {24, 3, 1, 18, 40, 0};
  m.areaTag = "CHAIN.TEST";
  MessageText text(body.begin(), body.end());
  m.textLength = static_cast<std::uint16_t>(body.size());
  o.packets->clearSentMarks();
  ASSERT_EQ(status::kOk, o.packets->sendToNode(m, text, o.nodes[0]));
  std::string packet = o.Close()[0];

  VelmorSystem sa(dir, "A", a, {origin, b});
  VelmorSystem sb(dir, "B", b, {a, c});
  VelmorSystem sc(dir, "C", c, {b, a, peer});  // A has seen it: it gets no copy
  struct Hop {
    VelmorSystem* system;
    NetAddress own;
    NetAddress from;
    std::size_t next;  // the one link that gets the message
  };
  const Hop hops[] = {{&sa, a, origin, 1}, {&sb, b, a, 1}, {&sc, c, b, 2}};
  std::vector<std::string> travelled = path;
  for (const Hop& hop : hops) {
    const std::string where = "at " + Entry(hop.own);
    const auto got = ReadPacket(packet, hop.own);
    ASSERT_EQ(1u, got.size()) << where;
    const Routing r = RoutingOfMessage(got[0].message);
    // Every entry so far: the 400, and each system before this one.
    EXPECT_TRUE(std::includes(r.seenBy.begin(), r.seenBy.end(), seenBy.begin(), seenBy.end()))
        << where;
    EXPECT_EQ(travelled, r.path) << where;
    EXPECT_NE(std::string::npos, got[0].text.find("A long way\r")) << where;

    hop.system->Forward(got[0].message, got[0].text, hop.from);
    const std::vector<std::string> out = hop.system->Close();
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(i == hop.next, !out[i].empty()) << where << ", link " << i;
    }
    packet = out[hop.next];
    ExpectShortControlLines(packet, where);
    seenBy.insert(Entry(hop.own));
    seenBy.insert(Entry(hop.system->nodes[hop.next].address));
    travelled.push_back(Entry(hop.own));
  }

  // Our own reader at the end of the line.
  const auto last = ReadPacket(packet, peer);
  ASSERT_EQ(1u, last.size());
  const Routing end = RoutingOfMessage(last[0].message);
  EXPECT_EQ(seenBy, end.seenBy);
  EXPECT_EQ(travelled, end.path);

  if (!OnPath("crashmail")) {
    GTEST_SKIP() << "crashmail is not installed (Debian package crashmail)";
  }
  std::string seen;
  const auto stored = CrashMailToss(dir, "peer", peer, c, {"CHAIN.TEST"}, {packet}, seen);
  ASSERT_EQ(1u, stored.count("CHAIN.TEST")) << seen;
  ASSERT_EQ(1u, stored.at("CHAIN.TEST").size()) << seen;
  const Routing crash = RoutingOfText(stored.at("CHAIN.TEST")[0].text);
  EXPECT_TRUE(std::includes(crash.seenBy.begin(), crash.seenBy.end(), seenBy.begin(),
                            seenBy.end()))
      << stored.at("CHAIN.TEST")[0].text;
  ASSERT_GE(crash.path.size(), travelled.size());
  EXPECT_TRUE(std::equal(travelled.begin(), travelled.end(), crash.path.begin()))
      << stored.at("CHAIN.TEST")[0].text;
}

}  // namespace
}  // namespace vmr
