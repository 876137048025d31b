// Real mail through a real `velmor IMPORT`, with CrashMail II (Debian
// package crashmail) as the other systems of the net and as the
// reference tosser.
//
// The net: we are 2:201/100. Three linked systems, 2:201/300, 400 and 500,
// each a CrashMail system whose points post echomail (crashwrite). Each
// tosses its points' mail and sends it to us in bundles it packs itself:
// 300 with zip, 400 with arj, 500 with LHA (a format whose archiver is
// missing is replaced by zip, with a message). 300 and 400 also feed each
// other ECHO.ONE without looking at its SEEN-BY, so every ECHO.ONE message
// of theirs reaches us twice: once straight, once through the other one
// (a duplicate). In the mail:
//   ECHO.ONE     board 1 here, linked to all three;
//   ECHO.TWO     a *.MSG directory here, linked to all three;
//   ECHO.THREE   a *.MSG directory here, linked to 300 and 400 only, so
//                500's messages there are illegal imports;
//   NO.SUCH.ECHO an echo we do not carry: bad messages.
//
// The same bundles go to a CrashMail system set up like ours (the
// reference), and what Velmor forwards goes back to each link's CrashMail,
// which must toss it without a duplicate or a security complaint.
//
// Skipped when crashmail or crashwrite is not installed.
//
// Also: the packets of shared/corpus (other tossers' real traffic) tossed
// into a system that carries all their echoes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "datafiles/area_record.h"
#include "datafiles/node_record.h"
#include "host/fake_host.h"
#include "import/dupe_db.h"
#include "import/packet_reader.h"
#include "import/packet_test_handler.h"
#include "msgbase/hudson_base.h"
#include "msgbase/msg_dir.h"
#include "support/peers.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

namespace fs = std::filesystem;
using namespace vmr::testing;

constexpr unsigned kUs = 100;
const unsigned kLinks[] = {300, 400, 500};

struct Echo {
  const char* tag;
  int area;            // our area number; 0 = not carried here
  const char* folder;  // our folder and the reference's
  std::set<unsigned> linked;  // linked systems here
};
const Echo kEchoes[] = {
    {"ECHO.ONE", 1, "one", {300, 400, 500}},
    {"ECHO.TWO", 201, "two", {300, 400, 500}},
    {"ECHO.THREE", 202, "three", {300, 400}},
    {"NO.SUCH.ECHO", 0, "nosuch", {}},
};
// Messages each point posts per echo.
constexpr int kPerEcho = 2;

const Echo& EchoOf(const std::string& tag) {
  for (const Echo& e : kEchoes) {
    if (tag == e.tag) return e;
  }
  return kEchoes[3];
}

// Whether 300 and 400 feed each other this echo.
bool Meshed(const std::string& tag) { return tag == "ECHO.ONE"; }

struct Posting {
  unsigned link;
  std::string tag;
  std::string subject;
};

std::vector<Posting> Postings() {
  std::vector<Posting> all;
  for (unsigned link : kLinks) {
    for (const Echo& e : kEchoes) {
      for (int i = 1; i <= kPerEcho; ++i) {
        all.push_back({link, e.tag, std::string(e.tag) + " from " + std::to_string(link) + " #" +
                                        std::to_string(i)});
      }
    }
  }
  return all;
}

// What a tosser set up like us must do with each posting.
enum class Fate { kStored, kBad, kIllegal };
Fate FateOf(const Posting& p) {
  const Echo& e = EchoOf(p.tag);
  if (e.area == 0) return Fate::kBad;
  return e.linked.count(p.link) != 0 ? Fate::kStored : Fate::kIllegal;
}
// The duplicates: the second copy of every meshed posting of 300 and 400.
bool ArrivesTwice(const Posting& p) { return Meshed(p.tag) && p.link != 500; }
// Who must get our copy of a stored posting: the echo's other links here
// that have not seen it (300 and 400 have each other's ECHO.ONE already).
std::set<unsigned> Receivers(const Posting& p) {
  std::set<unsigned> to;
  if (FateOf(p) != Fate::kStored) return to;
  for (unsigned l : EchoOf(p.tag).linked) {
    if (l == p.link) continue;
    if (Meshed(p.tag) && l != 500 && p.link != 500) continue;
    to.insert(l);
  }
  return to;
}

// ---- archivers ----

struct Packer {
  std::string crashmailName;  // CrashMail's packer name
  ArchiverCode code;          // Velmor's slot
  std::vector<std::string> tools;
};
const Packer kZip{"ZIP", ArchiverCode::kPkzip, {"zip", "unzip"}};
const Packer kArj{"ARJ", ArchiverCode::kArj, {"arj"}};
const Packer kLha{"LHA", ArchiverCode::kLha, {"jlha", "lha"}};

std::string MissingTool(const Packer& p) {
  for (const std::string& t : p.tools) {
    if (FindProgram(t).empty()) return t;
  }
  return "";
}

// Each link's packer; a format whose tools are missing falls back to zip.
std::map<unsigned, Packer> LinkPackers() {
  std::map<unsigned, Packer> packers;
  const std::pair<unsigned, Packer> wanted[] = {{300, kZip}, {400, kArj}, {500, kLha}};
  for (const auto& [link, packer] : wanted) {
    const std::string missing = MissingTool(packer);
    if (missing.empty()) {
      packers.emplace(link, packer);
    } else {
      std::cout << "[  SKIPPED ] " << packer.crashmailName << " bundles: " << missing
                << " is not installed; 2:201/" << link << " packs with zip\n";
      packers.emplace(link, kZip);
    }
  }
  return packers;
}

const char* const kCrashmailPackers =
    "PACKER \"ZIP\" \"zip -jq %a %f\" \"unzip -joqq %a\" \"PK\"\n"
    "PACKER \"ARJ\" \"arj a -e -y -i %a %f\" \"arj e -y %a\" \"$60$EA\"\n"
    "PACKER \"LHA\" \"jlha a %a %f\" \"lha eqif %a\" \"?\?-lh?-\"\n";

// ---- the CrashMail systems ----

std::string Addr(unsigned node, unsigned point = 0) {
  return "2:201/" + std::to_string(node) + "." + std::to_string(point);
}
// The packet password between two systems (at most 8 characters).
std::string PairPassword(unsigned a, unsigned b) {
  return "P" + std::to_string(std::min(a, b) / 100) + std::to_string(std::max(a, b) / 100);
}

struct CrashMailSystem {
  std::string root;  // ends with '/'
  unsigned node = 0;

  std::string prefs() const { return root + "crashmail.prefs"; }
  std::string folder(const std::string& name) const { return root + name + "/"; }

  // `nodes`: linked systems and their packers; `exports`: per tag, whom
  // the echo goes to. Without `checkSeenBy` the system sends a message to
  // its links even when they are in its SEEN-BY already.
  void write(const std::map<unsigned, std::string>& nodes,
             const std::map<std::string, std::vector<unsigned>>& exports,
             bool checkSeenBy) const {
    for (const char* d : {"in", "out", "tmp", "create", "pkt", "bad", "net", "one", "two",
                          "three", "nosuch"}) {
      fs::create_directories(root + d);
    }
    std::string p = "SYSOP \"Sysop " + std::to_string(node) + "\"\n" + "LOGFILE \"" + root +
                    "crashmail.log\"\nLOGLEVEL 6\nDUPEFILE \"" + root +
                    "dupes\" 10000\nDUPEMODE BAD\nDEFAULTZONE 2\nINBOUND \"" + root +
                    "in\"\nOUTBOUND \"" + root + "out\"\nTEMPDIR \"" + root +
                    "tmp\"\nCREATEPKTDIR \"" + root + "create\"\nPACKETDIR \"" + root +
                    "pkt\"\nSTATSFILE \"" + root + "stats\"\nIMPORTSEENBY\n" +
                    (checkSeenBy ? "CHECKSEENBY\n" : "") + kCrashmailPackers + "AKA " + Addr(node) + "\nDOMAIN \"fidonet\"\n";
    for (const auto& [n, packer] : nodes) {
      p += "NODE " + Addr(n) + " \"" + packer + "\" \"" + PairPassword(n, node) + "\"\n";
    }
    p += "NETMAIL \"NETMAIL\" " + Addr(node) + " MSG \"" + root + "net\"\n";
    p += "AREA \"BAD\" " + Addr(node) + " MSG \"" + root + "bad\"\n";
    for (const Echo& e : kEchoes) {
      auto it = exports.find(e.tag);
      if (it == exports.end()) continue;
      p += std::string("AREA \"") + e.tag + "\" " + Addr(node) + " MSG \"" + root + e.folder +
           "\"\n";
      if (!it->second.empty()) {
        p += "EXPORT";
        for (unsigned n : it->second) p += " " + Addr(n);
        p += "\n";
      }
    }
    WriteWholeFile(prefs(), p);
  }

  // Runs crashmail with `args` after SETTINGS, in its tmp/ (where the
  // archivers unpack); its output goes to output.txt. Answers the exit
  // code.
  int run(std::vector<std::string> args) const {
    args.insert(args.begin(), {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", root + "tmp",
                               "crashmail", "SETTINGS", prefs()});
    return RunBounded(args, root + "output.txt", 120);
  }
  std::string seen() const {
    std::string s;
    for (const char* f : {"output.txt", "crashmail.log"}) {
      if (fs::exists(root + f)) s += std::string("--- ") + f + " ---\n" + ReadWholeFile(root + f);
    }
    return s;
  }
};

// A *.MSG file as CrashMail stores it: the 190-byte header (subject at
// 72), then the text up to its NUL.
struct StoredMessage {
  std::string file, subject, text;
};

std::vector<StoredMessage> ReadMsgFolder(const std::string& folder) {
  std::vector<StoredMessage> all;
  if (!fs::exists(folder)) return all;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.size() < 4 || lower.substr(lower.size() - 4) != ".msg") continue;
    const std::string bytes = ReadWholeFile(entry.path().string());
    if (bytes.size() < 190) continue;
    StoredMessage m;
    m.file = name;
    m.subject = bytes.substr(72, 72);
    m.subject = m.subject.substr(0, m.subject.find('\0'));
    m.text = bytes.substr(190);
    m.text = m.text.substr(0, m.text.find('\0'));
    all.push_back(m);
  }
  return all;
}

std::multiset<std::string> Subjects(const std::vector<StoredMessage>& messages) {
  std::multiset<std::string> s;
  for (const auto& m : messages) s.insert(m.subject);
  return s;
}

// The net/node pairs of a text's SEEN-BY lines and the entries of its
// PATH lines, 2D entries filled out with the net before them.
struct ControlLines {
  std::set<std::string> seenBy;
  std::vector<std::string> path;
};

std::vector<std::string> Expand(const std::string& list) {
  std::vector<std::string> out;
  std::istringstream in(list);
  std::string word, net;
  while (in >> word) {
    const std::size_t slash = word.find('/');
    if (slash != std::string::npos) {
      net = word.substr(0, slash);
      out.push_back(word);
    } else {
      out.push_back(net + "/" + word);
    }
  }
  return out;
}

ControlLines ReadControlLines(const std::string& text) {
  ControlLines c;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line, '\r')) {
    // Lines end in CR, or in CR LF as we write them (LFs start a line then).
    line.erase(0, line.find_first_not_of('\n'));
    if (line.rfind("SEEN-BY: ", 0) == 0) {
      for (const std::string& a : Expand(line.substr(9))) c.seenBy.insert(a);
    } else if (line.rfind("\x01PATH: ", 0) == 0) {
      for (const std::string& a : Expand(line.substr(7))) c.path.push_back(a);
    }
  }
  return c;
}

std::string Node2D(unsigned node) { return "201/" + std::to_string(node); }

// ---- our system ----

void MakeVelmorSystem(const ScratchDir& dir, const std::map<unsigned, Packer>& packers) {
  dir.writeFile("VELMOR.CFG",
                "NODEADR 2:201/100\nAKA 2:201/100\n"
                "MAILER BinkleyTerm\n"
                "MESSAGEBASE msgbase/\nNETMAIL netmail/\nFILES inbound/\nINPACKETS unpack/\n"
                "OUTPACKETS outpkt/\nOUTBOUND outbound/\nSEMAPHOREDIR sema/\n"
                "BADMESSAGES bad/\nDUPEMESSAGES dupes/\nILLEGALMESSAGES illegal/\n"
                "LOGFILE VELMOR.LOG\nMINIMPFREE 1\nMINEXPFREE 1\nSHOWDETAILS No\n"
                "PKZIP zip -jqX %1 %2 | unzip -joqqC %1 *.PKT -d %2\n"
                "ARJ arj a -e -y -i %1 %2 | arj e -y %1 %2 *.PKT *.pkt\n"
                "LHA jlha a %1 %2 | lha eiq2fw=%2 %1\n"
                "LHARC |\nPAK |\nPKARC |\nZOO |\nARCHIVER 9 DWC |\n");
  for (const char* d : {"msgbase", "netmail", "inbound", "unpack", "outpkt", "outbound", "sema",
                        "bad", "dupes", "illegal", "two", "three"}) {
    dir.makeDir(d);
  }
  std::string areas(500 * kAreaRecordSize, '\0');
  for (const Echo& e : kEchoes) {
    if (e.area == 0) continue;
    AreaRecord r;
    r.echoName = e.tag;
    r.originLine = "Peer test";
    r.setOriginAddress(NetAddress{2, 201, kUs, 0});
    if (e.area > 200) {
      r.exportToDirectory = true;
      r.directoryPath = std::string(e.folder) + "/";
    }
    const auto bytes = r.encode();
    areas.replace(static_cast<std::size_t>(e.area - 1) * kAreaRecordSize, kAreaRecordSize,
                  reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  dir.writeFile("AREAS.VMR", areas);
  std::string nodes;
  for (unsigned link : kLinks) {
    NodeRecord r = NewNodeRecord(NetAddress{2, 201, kUs, 0});
    r.address = NetAddress{2, 201, static_cast<std::uint16_t>(link), 0};
    r.arcmailPassword = PairPassword(kUs, link);
    r.arcProgram = packers.at(link).code;
    for (const Echo& e : kEchoes) {
      if (e.linked.count(link) != 0) r.setLinked(e.area, true);
    }
    const auto bytes = r.encode();
    nodes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  dir.writeFile("NODE.VMR", nodes);
}

int RunVelmor(const ScratchDir& dir) {
  const std::string command = "cd '" + dir.root() + "' && env -u VELMOR -u RA '" +
                              std::string(VMR_BINARY_DIR) + "/velmor' IMPORT >>screen.txt 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string VelmorSeen(const ScratchDir& dir) {
  std::string s;
  for (const char* f : {"screen.txt", "VELMOR.LOG"}) {
    if (dir.exists(f)) s += std::string("--- ") + f + " ---\n" + dir.readFile(f);
  }
  return s;
}

// Subjects of the messages in board `board` of the Hudson base.
std::multiset<std::string> BoardSubjects(const std::string& msgbase, int board) {
  std::multiset<std::string> s;
  FakeHost host;
  HudsonBase base(host);
  if (base.open(msgbase, BaseMode::Normal) != status::kOk) return s;
  IndexHit hit;
  for (bool ok = base.scanFirst(board, hit); ok; ok = base.scanNext(board, hit)) {
    PackedMessage m;
    HudsonHeader h;
    if (base.readHeader(hit.headerPos, m, h) == status::kOk) s.insert(m.subject);
  }
  IgnoreStatus(base.close());
  return s;
}

// Where each message ended in a tosser set up like us.
struct Outcome {
  std::map<std::string, std::multiset<std::string>> inArea;  // tag -> subjects
  std::multiset<std::string> dupes, bad, illegal;
};

std::string Describe(const std::multiset<std::string>& s) {
  std::string out;
  for (const auto& x : s) out += "  " + x + "\n";
  return out;
}

// The bundles of our outbound for a link, from its flow files.
std::vector<std::string> BundlesFor(const ScratchDir& dir, unsigned link) {
  std::vector<std::string> bundles;
  char base[16];
  std::snprintf(base, sizeof base, "%04x%04x", 201u, link);
  for (const auto& entry : fs::directory_iterator(dir.path("outbound"))) {
    std::string name = entry.path().filename().string();
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.rfind(base, 0) != 0 || lower.size() != 12 || lower.substr(9) != "flo") continue;
    std::istringstream in(ReadWholeFile(entry.path().string()));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && (line[0] == '#' || line[0] == '^' || line[0] == '~')) line.erase(0, 1);
      if (line.empty()) continue;
      bundles.push_back(line[0] == '/' ? line : dir.path(line));
    }
  }
  return bundles;
}

// A listing of a folder tree: relative name and size of every file.
std::map<std::string, std::uintmax_t> Listing(const std::string& folder) {
  std::map<std::string, std::uintmax_t> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), folder).string()] = entry.file_size();
    }
  }
  return files;
}

class TossPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"crashmail", "crashwrite"}) {
      if (FindProgram(tool).empty()) {
        GTEST_SKIP() << tool << " is not installed (Debian package crashmail)";
      }
    }
    packers_ = LinkPackers();
    for (unsigned link : kLinks) {
      CrashMailSystem s{work_.makeDir("link" + std::to_string(link)), link};
      // Its points, us, and for 300 and 400 each other.
      std::map<unsigned, std::string> nodes{{kUs, packers_.at(link).crashmailName}};
      std::vector<unsigned> oneTo{kUs};
      if (link != 500) {
        const unsigned other = link == 300 ? 400 : 300;
        nodes[other] = "ZIP";
        oneTo.push_back(other);
      }
      std::map<std::string, std::vector<unsigned>> exports;
      for (const Echo& e : kEchoes) exports[e.tag] = {kUs};
      exports["ECHO.ONE"] = oneTo;
      s.write(nodes, exports, false);
      links_.emplace(link, s);
    }
  }

  // The points post, each link tosses, 300 and 400 pass each other's
  // ECHO.ONE on; every bundle for us lands in `bundles_`.
  void MakeBundles() {
    int serial = 0;
    for (const Posting& p : Postings()) {
      // One packet per message, named here: crashwrite names them after
      // the clock. A point of its own per message keeps the MSGIDs apart.
      ++serial;
      const std::string scratch = work_.makeDir("post" + std::to_string(serial));
      WriteWholeFile(scratch + "text.txt", "Text of " + p.subject + "\nSecond line\n");
      const CrashMailSystem& s = links_.at(p.link);
      ASSERT_EQ(0, RunBounded({"crashwrite", "DIR", scratch, "FROMNAME",
                               "Poster " + std::to_string(serial), "FROMADDR",
                               Addr(p.link, static_cast<unsigned>(serial)), "TONAME", "All",
                               "TOADDR", Addr(p.link), "SUBJECT", p.subject, "AREA", p.tag,
                               "ORIGIN", "Point " + std::to_string(serial), "TEXT",
                               scratch + "text.txt"},
                              work_.path("crashwrite.txt"), 30))
          << ReadWholeFile(work_.path("crashwrite.txt"));
      for (const auto& entry : fs::directory_iterator(scratch)) {
        if (entry.path().extension() == ".pkt") {
          char name[16];
          std::snprintf(name, sizeof name, "%08x.pkt", serial);
          fs::rename(entry.path(), s.folder("in") + name);
        }
      }
    }
    for (unsigned link : kLinks) {
      ASSERT_EQ(0, links_.at(link).run({"TOSS", "NOSECURITY"})) << links_.at(link).seen();
    }
    // 300 and 400 pass on what the other sent them.
    for (const auto& [from, to] : {std::pair{300u, 400u}, std::pair{400u, 300u}}) {
      for (const std::string& bundle : takeBundles(from, to)) {
        fs::rename(bundle, links_.at(to).folder("in") + fs::path(bundle).filename().string());
      }
    }
    for (unsigned link : {300u, 400u}) {
      ASSERT_EQ(0, links_.at(link).run({"TOSS"})) << links_.at(link).seen();
      ASSERT_TRUE(ReadMsgFolder(links_.at(link).folder("bad")).empty()) << links_.at(link).seen();
    }
    for (unsigned link : kLinks) {
      for (const std::string& bundle : takeBundles(link, kUs)) {
        // Kept under a name of the link's own: two CrashMail systems may
        // well pick the same one.
        const std::string name = std::to_string(link) + "_" + fs::path(bundle).filename().string();
        fs::rename(bundle, work_.path("bundles") + "/" + name);
      }
    }
  }

  // The bundles `from` has waiting for `to` (its flow file), taken away.
  std::vector<std::string> takeBundles(unsigned from, unsigned to) {
    const CrashMailSystem& s = links_.at(from);
    char flow[32];
    std::snprintf(flow, sizeof flow, "%04x%04x.flo", 201u, to);
    std::vector<std::string> bundles;
    const std::string flowPath = s.folder("out") + flow;
    if (!fs::exists(flowPath)) return bundles;
    std::istringstream in(ReadWholeFile(flowPath));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && (line[0] == '^' || line[0] == '#')) line.erase(0, 1);
      if (!line.empty() && fs::exists(line)) bundles.push_back(line);
    }
    fs::remove(flowPath);
    return bundles;
  }

  // Copies the bundles into an inbound, each under a name that keeps its
  // day code (the extension) and is unique in the inbound.
  void DeliverBundles(const std::string& inbound) {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(work_.path("bundles"))) {
      char base[16];
      std::snprintf(base, sizeof base, "%08X", ++n);
      fs::copy_file(entry.path(), inbound + "/" + base + entry.path().extension().string());
    }
  }

  Outcome VelmorOutcome(const ScratchDir& dir) {
    Outcome o;
    o.inArea["ECHO.ONE"] = BoardSubjects(dir.path("msgbase") + "/", 1);
    o.inArea["ECHO.TWO"] = Subjects(ReadMsgFolder(dir.path("two")));
    o.inArea["ECHO.THREE"] = Subjects(ReadMsgFolder(dir.path("three")));
    o.dupes = Subjects(ReadMsgFolder(dir.path("dupes")));
    o.bad = Subjects(ReadMsgFolder(dir.path("bad")));
    o.illegal = Subjects(ReadMsgFolder(dir.path("illegal")));
    return o;
  }

  ScratchDir work_;
  std::map<unsigned, Packer> packers_;
  std::map<unsigned, CrashMailSystem> links_;
};

TEST_F(TossPeer, CrashMailBundlesAreTossedAsCrashMailTossesThemAndTheLinksAcceptOurCopies) {
  work_.makeDir("bundles");
  ASSERT_NO_FATAL_FAILURE(MakeBundles());
  ASSERT_FALSE(fs::is_empty(work_.path("bundles")));

  // ---- Velmor ----
  ScratchDir ours;
  MakeVelmorSystem(ours, packers_);
  DeliverBundles(ours.path("inbound"));
  ASSERT_EQ(RunVelmor(ours) & ~0x1F, 0) << VelmorSeen(ours);
  const Outcome velmor = VelmorOutcome(ours);

  // ---- what the scenario asks for ----
  Outcome expected;
  for (const Posting& p : Postings()) {
    switch (FateOf(p)) {
      case Fate::kStored:
        expected.inArea[p.tag].insert(p.subject);
        if (ArrivesTwice(p)) expected.dupes.insert(p.subject);
        break;
      case Fate::kBad: expected.bad.insert(p.subject); break;
      case Fate::kIllegal: expected.illegal.insert(p.subject); break;
    }
  }
  for (const char* tag : {"ECHO.ONE", "ECHO.TWO", "ECHO.THREE"}) {
    EXPECT_EQ(Describe(velmor.inArea.at(tag)), Describe(expected.inArea[tag]))
        << tag << "\n" << VelmorSeen(ours);
  }
  EXPECT_EQ(Describe(velmor.dupes), Describe(expected.dupes));
  EXPECT_EQ(Describe(velmor.bad), Describe(expected.bad));
  EXPECT_EQ(Describe(velmor.illegal), Describe(expected.illegal));
  EXPECT_TRUE(Listing(ours.path("inbound")).empty()) << "bundles left in the inbound";

  // ---- CrashMail set up like us, with the same bundles ----
  // Its notions map onto ours thus: a duplicate, a message of an echo it
  // does not carry, and one from a system the echo is not exported to all
  // go to its BAD area, told apart by the reason it writes into the
  // message ("ERROR:" at the top of the text: "Duplicate message",
  // "Unknown area ...", "Node does not receive this area"); we keep them in
  // three destinations.
  CrashMailSystem reference{work_.makeDir("reference"), kUs};
  {
    std::map<unsigned, std::string> nodes;
    for (unsigned link : kLinks) nodes[link] = packers_.at(link).crashmailName;
    std::map<std::string, std::vector<unsigned>> exports;
    for (const Echo& e : kEchoes) {
      if (e.area != 0) exports[e.tag] = std::vector<unsigned>(e.linked.begin(), e.linked.end());
    }
    reference.write(nodes, exports, true);
  }
  DeliverBundles(reference.folder("in"));
  ASSERT_EQ(0, reference.run({"TOSS"})) << reference.seen();
  Outcome crashmail;
  for (const Echo& e : kEchoes) {
    if (e.area != 0) crashmail.inArea[e.tag] = Subjects(ReadMsgFolder(reference.folder(e.folder)));
  }
  for (const StoredMessage& m : ReadMsgFolder(reference.folder("bad"))) {
    const std::size_t at = m.text.find("ERROR:");
    const std::string reason =
        at == std::string::npos ? "" : m.text.substr(at + 6, m.text.find('\r', at) - at - 6);
    if (reason.find("Duplicate") != std::string::npos) {
      crashmail.dupes.insert(m.subject);
    } else if (reason.find("Unknown area") != std::string::npos) {
      crashmail.bad.insert(m.subject);
    } else if (reason.find("does not receive this area") != std::string::npos) {
      crashmail.illegal.insert(m.subject);
    } else {
      ADD_FAILURE() << "CrashMail's bad message " << m.subject << " for an unknown reason: "
                    << reason << "\n" << m.text;
    }
  }
  for (const char* tag : {"ECHO.ONE", "ECHO.TWO", "ECHO.THREE"}) {
    EXPECT_EQ(Describe(velmor.inArea.at(tag)), Describe(crashmail.inArea[tag])) << tag;
  }
  EXPECT_EQ(Describe(velmor.dupes), Describe(crashmail.dupes)) << reference.seen();
  EXPECT_EQ(Describe(velmor.bad), Describe(crashmail.bad)) << reference.seen();
  EXPECT_EQ(Describe(velmor.illegal), Describe(crashmail.illegal)) << reference.seen();

  // ---- our copies, tossed by each link ----
  std::map<std::string, Posting> bySubject;
  for (const Posting& p : Postings()) bySubject[p.subject] = p;
  for (unsigned link : kLinks) {
    const CrashMailSystem& s = links_.at(link);
    std::map<std::string, std::set<std::string>> before;
    for (const Echo& e : kEchoes) {
      for (const StoredMessage& m : ReadMsgFolder(s.folder(e.folder))) before[e.tag].insert(m.file);
    }
    const std::vector<std::string> bundles = BundlesFor(ours, link);
    int n = 0;
    for (const std::string& b : bundles) {
      char name[16];
      std::snprintf(name, sizeof name, "%08X", ++n);
      fs::copy_file(b, s.folder("in") + name + fs::path(b).extension().string());
    }
    ASSERT_EQ(0, s.run({"TOSS"})) << s.seen();
    EXPECT_TRUE(ReadMsgFolder(s.folder("bad")).empty()) << "2:201/" << link << "\n" << s.seen();
    EXPECT_TRUE(Listing(s.folder("in")).empty())
        << "2:201/" << link << " left files in its inbound\n" << s.seen();

    std::multiset<std::string> got, want;
    for (const Posting& p : Postings()) {
      if (Receivers(p).count(link) != 0) want.insert(p.subject);
    }
    for (const Echo& e : kEchoes) {
      for (const StoredMessage& m : ReadMsgFolder(s.folder(e.folder))) {
        if (before[e.tag].count(m.file) != 0) continue;
        got.insert(m.subject);
        auto it = bySubject.find(m.subject);
        if (it == bySubject.end()) {
          ADD_FAILURE() << "unknown message " << m.subject;
          continue;
        }
        const Posting& p = it->second;
        EXPECT_EQ(p.tag, e.tag) << m.subject;
        // SEEN-BY: the sender, us and every link the message went to.
        const ControlLines c = ReadControlLines(m.text);
        std::set<std::string> seenBy{Node2D(p.link), Node2D(kUs)};
        for (unsigned to : Receivers(p)) seenBy.insert(Node2D(to));
        if (Meshed(p.tag) && p.link != 500) seenBy.insert(Node2D(p.link == 300 ? 400 : 300));
        for (const std::string& a : seenBy) {
          EXPECT_EQ(1u, c.seenBy.count(a)) << a << " missing from the SEEN-BY of " << m.subject
                                           << " at 2:201/" << link << "\n" << m.text;
        }
        // PATH: the sender, then us (and the link itself, when CrashMail
        // adds its own address to the stored copy). A meshed message may
        // have come to us through the sender's partner first.
        std::vector<std::string> path = c.path;
        if (!path.empty() && path.back() == Node2D(link)) path.pop_back();
        std::vector<std::string> direct{Node2D(p.link), Node2D(kUs)};
        std::vector<std::string> through{Node2D(p.link), Node2D(p.link == 300 ? 400 : 300),
                                         Node2D(kUs)};
        EXPECT_TRUE(path == direct || (Meshed(p.tag) && p.link != 500 && path == through))
            << m.subject << " at 2:201/" << link << "\n" << m.text;
      }
    }
    EXPECT_EQ(Describe(got), Describe(want)) << "2:201/" << link << "\n" << s.seen();
  }

  // ---- the same bundles once more ----
  const auto outboundBefore = Listing(ours.path("outbound"));
  const auto outpktBefore = Listing(ours.path("outpkt"));
  const Outcome first = velmor;
  DeliverBundles(ours.path("inbound"));
  ASSERT_EQ(RunVelmor(ours) & ~0x1F, 0) << VelmorSeen(ours);
  const Outcome again = VelmorOutcome(ours);
  for (const char* tag : {"ECHO.ONE", "ECHO.TWO", "ECHO.THREE"}) {
    EXPECT_EQ(Describe(again.inArea.at(tag)), Describe(first.inArea.at(tag))) << tag;
  }
  // Every copy that arrives again is a duplicate now, its first one too.
  std::multiset<std::string> dupes = first.dupes;
  for (const auto& [tag, subjects] : first.inArea) dupes.insert(subjects.begin(), subjects.end());
  dupes.insert(first.dupes.begin(), first.dupes.end());
  EXPECT_EQ(Describe(again.dupes), Describe(dupes));
  // Bad messages and illegal imports have no key: they are put aside again.
  std::multiset<std::string> bad = first.bad, illegal = first.illegal;
  bad.insert(first.bad.begin(), first.bad.end());
  illegal.insert(first.illegal.begin(), first.illegal.end());
  EXPECT_EQ(Describe(again.bad), Describe(bad));
  EXPECT_EQ(Describe(again.illegal), Describe(illegal));
  EXPECT_EQ(Listing(ours.path("outbound")), outboundBefore) << "forwarded again";
  EXPECT_EQ(Listing(ours.path("outpkt")), outpktBefore) << "forwarded again";
}

// ---- the packets of other systems (shared/corpus beside the work tree) ----

using testing::CorpusPackets;
using testing::kCorpus;

// Every echomail message of the corpus, read by our packet reader, lands
// in the area of its tag in a system that carries all of them; a message
// that two packets hold (the same dupe key) lands once, its second copy
// among the duplicates. The packets come to the inbound as loose packets
// from systems we have no link with: nothing is illegal.
TEST(TossCorpus, EveryEchomailMessageLandsInItsArea) {
  const std::vector<std::string> packets = CorpusPackets();
  if (packets.empty()) GTEST_SKIP() << "no packets in " << kCorpus;

  // What our packet reader finds: per tag the dupe keys of its messages.
  std::map<std::string, std::multiset<DupeKey>> keys;
  for (const std::string& packet : packets) {
    PacketTestRun reader;
    bool ok = false;
    ASSERT_EQ(ImportPacket(reader.context, packet, false, ok), status::kOk) << packet;
    ASSERT_TRUE(ok) << packet;
    for (const auto& r : reader.handler.received) {
      if (!r.message.isNetmail) {
        keys[UpperCaseAscii(r.message.areaTag)].insert(
            DupeKeyOf(r.message, MessageText(r.text.begin(), r.text.end())));
      }
    }
  }
  ASSERT_FALSE(keys.empty());
  ASSERT_LE(keys.size(), 300u);

  ScratchDir dir;
  dir.writeFile("VELMOR.CFG",
                "NODEADR 2:201/100\nMAILER BinkleyTerm\n"
                "MESSAGEBASE msgbase/\nNETMAIL netmail/\nFILES inbound/\nINPACKETS unpack/\n"
                "OUTPACKETS outpkt/\nOUTBOUND outbound/\nSEMAPHOREDIR sema/\n"
                "BADMESSAGES bad/\nDUPEMESSAGES dupes/\nILLEGALMESSAGES bad/\n"
                "LOGFILE VELMOR.LOG\nMINIMPFREE 1\nMINEXPFREE 1\nSHOWDETAILS No\n");
  for (const char* d : {"msgbase", "netmail", "inbound", "unpack", "outpkt", "outbound", "sema",
                        "bad", "dupes"}) {
    dir.makeDir(d);
  }
  // The first tags are boards, the others *.MSG directories.
  std::map<std::string, int> areaOf;
  std::string areas(500 * kAreaRecordSize, '\0');
  int board = 0, folder = 200;
  for (const auto& [tag, k] : keys) {
    const int number = board < 5 ? ++board : ++folder;
    areaOf[tag] = number;
    AreaRecord r;
    r.echoName = tag;
    r.originLine = "Corpus test";
    r.setOriginAddress(NetAddress{2, 201, kUs, 0});
    if (number > 200) {
      r.exportToDirectory = true;
      r.directoryPath = "area" + std::to_string(number) + "/";
      dir.makeDir("area" + std::to_string(number));
    }
    const auto bytes = r.encode();
    areas.replace(static_cast<std::size_t>(number - 1) * kAreaRecordSize, kAreaRecordSize,
                  reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  dir.writeFile("AREAS.VMR", areas);
  dir.writeFile("NODE.VMR", "");
  int n = 0;
  for (const std::string& packet : packets) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X.PKT", ++n);
    fs::copy_file(packet, dir.path("inbound") + "/" + name);
  }
  ASSERT_EQ(RunVelmor(dir) & ~0x1F, 0) << VelmorSeen(dir);

  std::size_t dupes = 0;
  for (const auto& [tag, k] : keys) {
    const int number = areaOf.at(tag);
    const std::size_t stored =
        number <= 200 ? BoardSubjects(dir.path("msgbase") + "/", number).size()
                      : ReadMsgFolder(dir.path("area" + std::to_string(number))).size();
    const std::set<DupeKey> distinct(k.begin(), k.end());
    EXPECT_EQ(stored, distinct.size()) << tag << ": " << k.size() << " read";
    dupes += k.size() - distinct.size();
  }
  EXPECT_EQ(ReadMsgFolder(dir.path("dupes")).size(), dupes) << VelmorSeen(dir);
  EXPECT_TRUE(ReadMsgFolder(dir.path("bad")).empty()) << VelmorSeen(dir);
  EXPECT_TRUE(Listing(dir.path("inbound")).empty()) << VelmorSeen(dir);
}

}  // namespace
}  // namespace vmr
