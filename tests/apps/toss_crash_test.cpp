// A real `velmor IMPORT` killed at many moments of a toss, then run again:
// nothing of the input may be lost, stored twice, or left half-written.
//
// The system: our address 2:201/100; three linked systems (2:201/300, 400
// and 500) that all carry the echoes ECHO.ONE and ECHO.TWO (boards 1 and 2)
// and ECHO.DIR (a *.MSG directory, area 201), without an archiver, so
// that their mail stays readable as packets (*.PKT in the outbound). Each
// system has sent a packet of 100 messages. The kill comes just before
// the n-th write() of the process (a preloaded library), for n spread over
// the whole run.
//
// The same with bundles: each system's packets arrive zipped (two packets
// per bundle, of the same names in all three), and the links get their
// copies zipped, appended to the bundle waiting for them. The kills then
// also fall between unpacking and tossing, and between bundling and
// announcing; right after each kill, no inbound bundle may be gone whose
// messages are not yet all stored or in a packet of the unpack directory.
//
// With netmail: every tenth message of each packet is a netmail for us
// (moved by the folder pass into the Netmail board), every tenth one
// beside it a netmail in transit to 2:201/999, and one an areafix
// request. Whatever the moment of the kill, after the next run each is
// once in its board or the netmail folder, and each request has one
// answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "datafiles/area_record.h"
#include "datafiles/node_record.h"
#include "host/fake_host.h"
#include "core/utils.h"
#include "host/linux_host.h"
#include "import/packet_reader.h"
#include "import/packet_test_bytes.h"
#include "import/packet_test_handler.h"
#include "msgbase/existing_base_check.h"
#include "msgbase/hudson_base.h"
#include "msgbase/msg_dir.h"
#include "support/peers.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using namespace vmr::testing;
namespace fs = std::filesystem;

// What the three systems have sent: loose packets, or zip bundles.
enum class Input { kPackets, kBundles };
// Where the echoes are kept: ECHO.ONE and ECHO.TWO in boards and ECHO.DIR
// in a *.MSG directory, or all three in directories, where the toss
// stores its messages in batches, folders side by side. The messages go
// round the three echoes, except with kBoardsBesideBatches (the mixed
// areas): the first two thirds of each system's messages are for
// ECHO.DIR, enough for a batch to be stored while the toss goes on, and
// the rest for the boards, stored while that batch is.
// kLowDirectory: ECHO.DIR is a *.MSG directory with an area number of a
// board (3), so that the journal must name its folder, not a board.
enum class Areas { kMixed, kDirectories, kBoardsBesideBatches, kLowDirectory };

// Messages each system sent; MakeSystem sets it for the test's system.
int g_perSystem = 100;
const unsigned kSystems[] = {300, 400, 500};
const char* const kAreas[] = {"ECHO.ONE", "ECHO.TWO", "ECHO.DIR"};

Areas g_areas = Areas::kMixed;
bool g_netmail = false;

// The netmail among a system's messages (see the top): for us, in
// transit, and the areafix request.
bool IsNetmailToUs(int i) { return g_netmail && i % 10 == 5; }
bool IsTransit(int i) { return g_netmail && i % 10 == 7; }
bool IsRequest(int i) { return g_netmail && i == 3; }
bool IsEchomail(int i) { return !IsNetmailToUs(i) && !IsTransit(i) && !IsRequest(i); }
constexpr unsigned kTransitNode = 999;

const char* AreaOf(int i) {
  if (g_areas != Areas::kBoardsBesideBatches) return kAreas[i % 3];
  return i < g_perSystem * 2 / 3 ? kAreas[2] : kAreas[i % 2];
}

std::string Subject(unsigned node, int i) {
  return "From " + std::to_string(node) + " number " + std::to_string(i);
}

// The inbound bundle of each system, by the index of kSystems.
const char* const kInboundBundles[] = {"00C9012C.MO0", "00C90190.TU1", "00C901F4.WE2"};
// The packets in each bundle: the first and the second half of its
// messages, under the same names in every bundle.
const char* const kPacketsInBundle[] = {"0000000A.PKT", "0000000B.PKT"};

void MakeSystem(const ScratchDir& dir, Input input = Input::kPackets,
                Areas where = Areas::kMixed, int perSystem = 100, bool netmail = false) {
  g_perSystem = perSystem;
  g_areas = where;
  g_netmail = netmail;
  const bool bundles = input == Input::kBundles;
  const bool directories = where == Areas::kDirectories;
  dir.writeFile("VELMOR.CFG",
                std::string("NODEADR 2:201/100\n"
                            "MAILER BinkleyTerm\n"
                            "MESSAGEBASE msgbase/\nNETMAIL netmail/\nFILES inbound/\n"
                            "INPACKETS unpack/\n"
                            "OUTPACKETS outpkt/\nOUTBOUND outbound/\nSEMAPHOREDIR sema/\n"
                            "BADMESSAGES bad/\nDUPEMESSAGES dupes/\nILLEGALMESSAGES bad/\n"
                            "LOGFILE VELMOR.LOG\nMINIMPFREE 1\nMINEXPFREE 1\n") +
                    (bundles ? "PKZIP zip -jqX %1 %2 | unzip -joqqC %1 *.PKT -d %2\n" : ""));
  for (const char* d : {"msgbase", "netmail", "inbound", "unpack", "outpkt", "outbound", "sema",
                        "bad", "dupes", "echodir", "echoone", "echotwo", "make", "check"}) {
    dir.makeDir(d);
  }
  std::string areas(500 * kAreaRecordSize, '\0');
  struct Kept {
    int number;
    const char* name;
    const char* directory;  // empty: a board
  };
  const std::vector<Kept> numbers =
      directories ? std::vector<Kept>{{202, "ECHO.ONE", "echoone/"},
                                      {203, "ECHO.TWO", "echotwo/"},
                                      {201, "ECHO.DIR", "echodir/"}}
                  : std::vector<Kept>{{1, "ECHO.ONE", ""}, {2, "ECHO.TWO", ""},
                                      {where == Areas::kLowDirectory ? 3 : 201, "ECHO.DIR",
                                       "echodir/"}};
  for (const auto& [number, name, directory] : numbers) {
    AreaRecord r;
    r.echoName = name;
    r.originLine = "Crash test";
    r.setOriginAddress(NetAddress{2, 201, 100, 0});
    if (*directory != '\0') {
      r.exportToDirectory = true;
      r.directoryPath = directory;
    }
    const auto bytes = r.encode();
    areas.replace(static_cast<std::size_t>(number - 1) * kAreaRecordSize, kAreaRecordSize,
                  reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  {
    // The Netmail board of our address.
    AreaRecord r;
    r.echoName = "NETMAIL";
    r.mailType = MailType::kNetmail;
    r.setOriginAddress(NetAddress{2, 201, 100, 0});
    const auto bytes = r.encode();
    areas.replace(3 * kAreaRecordSize, kAreaRecordSize,
                  reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  dir.writeFile("AREAS.VMR", areas);
  std::string nodes;
  for (unsigned node : kSystems) {
    NodeRecord r = NewNodeRecord(NetAddress{2, 201, 100, 0});
    r.address = NetAddress{2, 201, static_cast<std::uint16_t>(node), 0};
    r.userName = "Sysop " + std::to_string(node);
    r.areafixPassword = "SECRET";
    for (const Kept& k : numbers) r.setLinked(k.number, true);
    if (bundles) {
      r.arcProgram = ArchiverCode::kPkzip;
      r.appendArcmail = true;
    }
    const auto bytes = r.encode();
    nodes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  dir.writeFile("NODE.VMR", nodes);
  for (std::size_t s = 0; s < std::size(kSystems); ++s) {
    const unsigned node = kSystems[s];
    HeaderFields h = TypeTwoPlus();
    h.origZone = h.destZone = 2;
    h.origNet = h.destNet = 201;
    h.origNode = node;
    h.destNode = 100;
    // The messages of the first and of the second half.
    std::string halves[2];
    for (int i = 0; i < g_perSystem; ++i) {
      MessageFields m;
      m.origNode = node;
      m.subject = Subject(node, i);
      // Dates spread over days and hours: the dupe key's CRC-16 part alone
      // would let a few hundred messages of one hour collide.
      const auto two = [](int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
      m.date = two(1 + i % 28) + " Mar 92  " + two(i % 24) + ":" + two(static_cast<int>(node % 60)) +
               ":" + two(i % 60);
      m.text = std::string("AREA:") + AreaOf(i) + "\rLine one of " + m.subject +
               "\r--- test\r * Origin: Sender (2:201/" + std::to_string(node) +
               ")\rSEEN-BY: 201/" + std::to_string(node) + "\r\x01PATH: 201/" +
               std::to_string(node) + "\r";
      if (!IsEchomail(i)) {
        m.fromName = "Sysop " + std::to_string(node);
        m.toName = "Sysop";
        m.text = "Netmail text of " + m.subject + "\r";
        if (IsTransit(i)) {
          m.subject = "Transit " + m.subject;
          m.destNode = kTransitNode;
          m.text = m.subject + "\r";
        } else if (IsRequest(i)) {
          m.toName = "AREAFIX";
          m.subject = "secret";
          m.text = "+ECHO.ONE\r";
        }
      }
      halves[i < g_perSystem / 2 ? 0 : 1] += MessageBytes(m);
    }
    if (!bundles) {
      dir.writeFile("inbound/" + std::to_string(node) + ".PKT",
                    HeaderBytes(h) + halves[0] + halves[1] + kEndMark);
      continue;
    }
    std::string command = "zip -jq " + dir.path("inbound/") + kInboundBundles[s];
    for (std::size_t k = 0; k < 2; ++k) {
      dir.writeFile(std::string("make/") + kPacketsInBundle[k], HeaderBytes(h) + halves[k] + kEndMark);
      command += " " + dir.path("make/") + kPacketsInBundle[k];
    }
    LinuxHost host;
    ASSERT_EQ(host.runProgram(command).exitCode, 0) << command;
    for (const char* name : kPacketsInBundle) fs::remove(dir.path("make/") + name);
  }
}

// A busy flag a killed run left is dated three hours back, as if the
// sysop ran the next toss that much later: stale, it is taken over.
void AgeBusyFlags(const ScratchDir& dir) {
  for (const auto& e : fs::directory_iterator(dir.path("outbound"))) {
    if (e.path().extension() == ".bsy") {
      fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(3));
    }
  }
}

// Runs velmor IMPORT in `dir` with the kill library preloaded; `killAt`
// 0 lets it run to its end. Answers true when the process was killed.
// `writes`, when given, gets the number of writes of a run not killed.
// With `file`, only the writes of files of that name count.
bool RunImport(const ScratchDir& dir, long killAt, long* writes = nullptr,
               const char* file = nullptr) {
  std::string env = "env -u VELMOR -u RA ASAN_OPTIONS=verify_asan_link_order=0 "
                    "LD_PRELOAD='" + std::string(VMR_BINARY_DIR) +
                    "/libvmr_kill_before_write.so' VMR_WRITE_COUNT_FILE=writes.txt ";
  if (killAt > 0) env += "VMR_KILL_BEFORE_WRITE=" + std::to_string(killAt) + " ";
  if (file != nullptr) env += std::string("VMR_KILL_FILE=") + file + " ";
  const std::string command = "cd '" + dir.root() + "' && " + env + "'" +
                              std::string(VMR_BINARY_DIR) + "/velmor' IMPORT >screen.txt 2>&1";
  const int status = std::system(command.c_str());
  if (writes != nullptr) *writes = std::atol(dir.readFile("writes.txt").c_str());
  // The shell reports a child killed by a signal as 128 + the signal.
  return WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGKILL;
}

struct Found {
  std::map<std::string, int> inArea;   // subject -> copies in its area
  std::map<std::string, int> inDupes;  // subject -> copies in the dupe folder
  // link node -> subjects it was sent
  std::map<unsigned, std::multiset<std::string>> sent;
  std::set<std::string> inUnpack;     // subjects in packets of the unpack directory
  std::vector<std::string> bundles;   // the bundles in the outbound
  // Netmail in the netmail folder not yet handled (not marked received)
  // and in the packets for the mailer: subject -> copies; and the answers
  // of the areafix, by the node they go to.
  std::map<std::string, int> netmail;
  std::map<unsigned, int> answers;
  std::vector<std::string> problems;
};

Found Inspect(const ScratchDir& dir) {
  Found f;
  FakeHost host;
  HudsonBase base(host);
  const std::string msgbase = dir.path("msgbase") + "/";
  ExistingBaseCheck check(host);
  const BaseCheckReport report = check.check(msgbase, false);
  if (report.problems != 0) {
    for (const auto& l : report.lines) f.problems.push_back("base: " + l);
  }
  if (base.open(msgbase, BaseMode::Normal) != status::kOk) {
    f.problems.push_back("base does not open");
  } else {
    IndexHit hit;
    for (bool ok = base.scanFirst(-1, hit); ok; ok = base.scanNext(-1, hit)) {
      PackedMessage m;
      HudsonHeader h;
      if (base.readHeader(hit.headerPos, m, h) != status::kOk) {
        f.problems.push_back("unreadable header");
        continue;
      }
      ++f.inArea[m.subject];
    }
    IgnoreStatus(base.close());
  }
  MsgDirStore store(host, MsgDirSettings{2, 16383});
  const auto netmailSeen = [&f](const PackedMessage& m) {
    if (m.destNode == 300 || m.destNode == 400 || m.destNode == 500) {
      ++f.answers[m.destNode];
    } else {
      ++f.netmail[m.subject];
    }
  };
  for (const FileInfo& file : host.findFiles(dir.path("netmail"), "*.MSG")) {
    PackedMessage m;
    if (store.readMsgHeader(dir.path("netmail"), MsgNumberOfName(file.name), m) != status::kOk) {
      f.problems.push_back("unreadable netmail " + file.name);
      continue;
    }
    if ((m.attribute & fts_attr::kReceived) == 0) netmailSeen(m);
  }
  for (const auto& [folder, into] :
       std::vector<std::pair<std::string, std::map<std::string, int>*>>{
           {dir.path("echodir"), &f.inArea}, {dir.path("echoone"), &f.inArea},
           {dir.path("echotwo"), &f.inArea}, {dir.path("dupes"), &f.inDupes}}) {
    for (const FileInfo& file : host.findFiles(folder, "*.MSG")) {
      PackedMessage m;
      if (store.readMsgHeader(folder, MsgNumberOfName(file.name), m) != status::kOk) {
        f.problems.push_back("unreadable " + file.name);
        continue;
      }
      ++(*into)[m.subject];
    }
  }
  // Everything for the links: packets still in outpkt, copies in the
  // outbound; each must be complete.
  PacketTestRun reader;
  reader.config.mainAddress = NetAddress{2, 201, 100, 0};
  for (const auto& [folder, pattern] : std::vector<std::pair<std::string, std::string>>{
           {dir.path("outpkt") + "/", "*.PKT"}, {dir.path("outbound") + "/", "*.PKT"}}) {
    for (const FileInfo& file : host.findFiles(folder, pattern)) {
      bool ok = false;
      reader.handler.received.clear();
      if (ImportPacket(reader.context, folder + file.name, false, ok) != status::kOk || !ok) {
        f.problems.push_back("incomplete packet " + file.name);
      }
      for (const auto& r : reader.handler.received) {
        if (r.message.isNetmail) {
          netmailSeen(r.message);
        } else {
          f.sent[r.header.destNode].insert(r.message.subject);
        }
      }
    }
  }
  // The bundles for the links: whole zip files of whole packets.
  LinuxHost programs;
  const std::string unzipped = dir.path("check") + "/";
  for (const FileInfo& file : host.findFiles(dir.path("outbound") + "/", "*")) {
    const std::string type = UpperCaseAscii(file.name.substr(file.name.find_last_of('.') + 1));
    if ((type.size() == 3 && type.substr(1) == "LO") || type == "BSY" || type == "PKT") continue;
    const std::string bundle = dir.path("outbound/") + file.name;
    f.bundles.push_back(file.name);
    for (const auto& e : fs::directory_iterator(unzipped)) fs::remove(e.path());
    if (programs.runProgram("unzip -tqq " + bundle).exitCode != 0 ||
        programs.runProgram("unzip -joqqC " + bundle + " -d " + unzipped).exitCode != 0) {
      f.problems.push_back("broken bundle " + file.name);
      continue;
    }
    for (const FileInfo& packet : host.findFiles(unzipped, "*.PKT")) {
      bool ok = false;
      reader.handler.received.clear();
      if (ImportPacket(reader.context, unzipped + packet.name, false, ok) != status::kOk || !ok) {
        f.problems.push_back("incomplete packet " + packet.name + " in bundle " + file.name);
      }
      for (const auto& r : reader.handler.received) f.sent[r.header.destNode].insert(r.message.subject);
    }
  }
  // What waits in the unpack directory for the next run: its loose
  // packets and those of the bundles' folders of whole packets (a folder
  // still being unpacked is removed by the next run, its bundle kept).
  std::vector<std::string> waiting{dir.path("unpack") + "/"};
  for (const auto& e : fs::directory_iterator(dir.path("unpack"))) {
    const std::string name = e.path().filename().string();
    if (e.is_directory() && name.ends_with(".PACKETS")) waiting.push_back(e.path().string() + "/");
  }
  for (const std::string& folder : waiting) {
    for (const FileInfo& file : host.findFiles(folder, "*.PKT")) {
      bool ok = false;
      reader.handler.received.clear();
      if (ImportPacket(reader.context, folder + file.name, false, ok) != status::kOk || !ok) {
        f.problems.push_back("incomplete packet " + file.name + " in the unpack directory");
      }
      for (const auto& r : reader.handler.received) f.inUnpack.insert(r.message.subject);
    }
  }
  return f;
}

// Right after a kill: an inbound bundle that is gone has left every one of
// its messages stored (in its area or among the dupes) or in a whole packet
// of the unpack directory.
std::string BundlesGoneTooEarly(const ScratchDir& dir) {
  Found f = Inspect(dir);
  std::ostringstream out;
  FakeHost host;
  for (std::size_t s = 0; s < std::size(kSystems); ++s) {
    // Still there, under its name or renamed for a later try.
    const std::string base = std::string(kInboundBundles[s]).substr(0, 8);
    if (!host.findFiles(dir.path("inbound"), base + ".*").empty()) continue;
    for (int i = 0; i < g_perSystem; ++i) {
      const std::string subject = Subject(kSystems[s], i);
      if (f.inArea[subject] == 0 && f.inDupes[subject] == 0 && f.inUnpack.count(subject) == 0) {
        out << kInboundBundles[s] << " is gone, but " << subject << " is nowhere\n";
      }
    }
  }
  for (const auto& p : f.problems) {
    if (p.find("unpack") != std::string::npos) out << p << "\n";
  }
  return out.str();
}

std::string Verify(const ScratchDir& dir) {
  Found f = Inspect(dir);
  std::ostringstream out;
  for (const auto& p : f.problems) out << p << "\n";
  for (unsigned node : kSystems) {
    if (g_netmail && f.answers[node] != 1) {
      out << "2:201/" << node << " got " << f.answers[node] << " areafix answers\n";
    }
    for (int i = 0; i < g_perSystem; ++i) {
      const std::string s = Subject(node, i);
      if (IsRequest(i)) continue;
      if (IsNetmailToUs(i)) {
        if (f.inArea[s] + f.netmail[s] != 1) {
          out << s << ": " << f.inArea[s] << " in the Netmail board, " << f.netmail[s]
              << " in the netmail folder\n";
        }
        continue;
      }
      if (IsTransit(i)) {
        if (f.netmail["Transit " + s] != 1) {
          out << "Transit " << s << ": " << f.netmail["Transit " + s] << " copies\n";
        }
        continue;
      }
      const int area = f.inArea[s];
      if (area > 1 || (area == 0 && f.inDupes[s] == 0)) {
        out << s << ": " << area << " in its area, " << f.inDupes[s] << " in dupes\n";
      }
      for (unsigned link : kSystems) {
        if (link != node && f.sent[link].count(s) == 0) {
          out << s << ": never sent to 2:201/" << link << "\n";
        }
      }
    }
  }
  FakeHost host;
  for (const char* left : {"inbound", "unpack"}) {
    if (!host.findFiles(dir.path(left), "*").empty()) out << "files left in " << left << "\n";
    for (const auto& e : fs::directory_iterator(dir.path(left))) {
      if (e.is_directory()) out << "folder left in " << left << ": " << e.path().filename() << "\n";
    }
  }
  // Every bundle is announced to the mailer: one that is not would wait
  // in the outbound for ever.
  std::set<std::string> announced;
  for (const FileInfo& flow : host.findFiles(dir.path("outbound"), "*.?LO")) {
    std::istringstream lines(dir.readFile("outbound/" + flow.name));
    std::string line;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      announced.insert(UpperCaseAscii(line.substr(line.find_last_of('/') + 1)));
    }
  }
  for (const std::string& bundle : f.bundles) {
    if (announced.count(UpperCaseAscii(bundle)) == 0) out << "bundle " << bundle << " not announced\n";
  }
  return out.str();
}

TEST(TossCrash, AnUninterruptedRunIsTheReference) {
  ScratchDir dir;
  MakeSystem(dir);
  ASSERT_FALSE(RunImport(dir, 0));
  EXPECT_EQ(Verify(dir), "");
  // Nothing was put aside, and each link got each message exactly once.
  const Found f = Inspect(dir);
  EXPECT_TRUE(f.inDupes.empty());
  for (unsigned link : kSystems) EXPECT_EQ(f.sent.at(link).size(), 2u * g_perSystem);
}

// Kills spread over a whole run of the system made by `make` (over the
// writes of the files named `file` only, when given), each followed by a
// run to the end; then every message must be there once.
template <typename Make>
void KillAtManyMoments(Make make, int moments, const char* file = nullptr) {
  long total = 0;
  {
    ScratchDir dir;
    make(dir);
    ASSERT_FALSE(RunImport(dir, 0, &total, file));
    ASSERT_EQ(Verify(dir), "");
    ASSERT_GT(total, 100);
  }
  for (int k = 1; k <= moments; ++k) {
    const long at = 1 + (total * k) / (moments + 1) + k % 5;
    SCOPED_TRACE("killed before write " + std::to_string(at) + " of " + std::to_string(total));
    ScratchDir dir;
    make(dir);
    EXPECT_TRUE(RunImport(dir, at, nullptr, file));
    EXPECT_FALSE(RunImport(dir, 0));
    EXPECT_EQ(Verify(dir), "");
  }
}

// Netmail for us, netmail in transit and areafix requests among the
// echomail: a packet read again after a kill files none of them twice.
TEST(TossCrash, NetmailAndRequestsKilledAtManyMomentsAndRunAgainAreHandledOnce) {
  KillAtManyMoments([](const ScratchDir& dir) {
    MakeSystem(dir, Input::kPackets, Areas::kMixed, 60, true);
  }, 24);
}

// The journal names the folder of a *.MSG area numbered like a board, so
// the next run finds the message it was storing there. The kills come
// before appends to DUPES.VMR: the message before is stored, its key not
// yet in.
TEST(TossCrash, ALowNumberedDirectoryAreaKilledAtManyMomentsHoldsEachMessageOnce) {
  KillAtManyMoments([](const ScratchDir& dir) {
    MakeSystem(dir, Input::kPackets, Areas::kLowDirectory, 60);
  }, 16, "DUPES.VMR");
}

TEST(TossCrash, KilledAtManyMomentsAndRunAgainNothingIsLostOrDoubled) {
  // The writes of a whole run, to spread the kills over.
  long total = 0;
  {
    ScratchDir dir;
    MakeSystem(dir);
    ASSERT_FALSE(RunImport(dir, 0, &total));
    ASSERT_GT(total, 100);
  }
  const int kMoments = 14;
  for (int k = 1; k <= kMoments; ++k) {
    const long at = 1 + (total * k) / (kMoments + 1) + k % 5;  // not aligned to a step
    ScratchDir dir;
    MakeSystem(dir);
    EXPECT_TRUE(RunImport(dir, at)) << "not killed before write " << at;
    EXPECT_FALSE(RunImport(dir, 0));
    EXPECT_EQ(Verify(dir), "") << "killed before write " << at;
  }
}

// Every echo in a *.MSG directory: the stores of a packet wait for their
// batch and go into the three folders side by side, so the kills fall
// between the links' copies, TOSSING.VMR, the stores of two threads and
// the append to DUPES.VMR.
TEST(TossCrash, AllInDirectoriesKilledAtManyMomentsAndRunAgainNothingIsLostOrDoubled) {
  long total = 0;
  {
    ScratchDir dir;
    MakeSystem(dir, Input::kPackets, Areas::kDirectories);
    ASSERT_FALSE(RunImport(dir, 0, &total));
    ASSERT_EQ(Verify(dir), "");
    const Found f = Inspect(dir);
    EXPECT_TRUE(f.inDupes.empty());
    for (unsigned link : kSystems) EXPECT_EQ(f.sent.at(link).size(), 2u * g_perSystem);
    ASSERT_GT(total, 100);
  }
  const int kMoments = 16;
  for (int k = 1; k <= kMoments; ++k) {
    const long at = 1 + (total * k) / (kMoments + 1) + k % 7;
    SCOPED_TRACE("killed before write " + std::to_string(at) + " of " + std::to_string(total));
    ScratchDir dir;
    MakeSystem(dir, Input::kPackets, Areas::kDirectories);
    EXPECT_TRUE(RunImport(dir, at));
    EXPECT_FALSE(RunImport(dir, 0));
    EXPECT_EQ(Verify(dir), "");
  }
}

// A folder that refuses its messages while the two threads store a batch
// into three: the run fails with the packet kept, the messages stored in
// the other folders are not stored again once the folder is back, and
// each link still gets every message.
TEST(TossCrash, AFolderThatRefusesItsBatchKeepsThePacketAndNothingIsDoubledLater) {
  ScratchDir dir;
  MakeSystem(dir, Input::kPackets, Areas::kDirectories);
  fs::remove(dir.path("echotwo"));
  dir.writeFile("echotwo", "a file where the folder should be");
  EXPECT_FALSE(RunImport(dir, 0));
  const Found before = Inspect(dir);
  EXPECT_FALSE(fs::is_empty(dir.path("inbound")) && fs::is_empty(dir.path("unpack")))
      << "the packet was not kept";
  int stored = 0;
  for (const auto& [subject, copies] : before.inArea) stored += copies;
  EXPECT_GT(stored, 0);
  EXPECT_LT(stored, 3 * g_perSystem);
  fs::remove(dir.path("echotwo"));
  dir.makeDir("echotwo");
  EXPECT_FALSE(RunImport(dir, 0));
  EXPECT_EQ(Verify(dir), "");
}

// A batch for the *.MSG folder is stored by its thread while the toss
// goes on with messages for the boards: TOSSING.VMR then names the batch
// being stored together with the board message. The kills fall before
// appends of keys to DUPES.VMR: the first ones come for board messages
// stored beside a batch whose keys are not in yet.
TEST(TossCrash, BoardStoresBesideABatchKilledAtManyMomentsAndRunAgainNothingIsLostOrDoubled) {
  long appends = 0;
  {
    ScratchDir dir;
    MakeSystem(dir, Input::kPackets, Areas::kBoardsBesideBatches, 300);
    ASSERT_FALSE(RunImport(dir, 0, &appends, "DUPES.VMR"));
    ASSERT_EQ(Verify(dir), "");
    const Found f = Inspect(dir);
    EXPECT_TRUE(f.inDupes.empty());
    for (unsigned link : kSystems) EXPECT_EQ(f.sent.at(link).size(), 2u * 300);
    ASSERT_GT(appends, 100);
  }
  std::vector<long> moments;
  for (long at = 1; at <= 6; ++at) moments.push_back(at);
  for (int k = 1; k <= 6; ++k) moments.push_back(6 + ((appends - 6) * k) / 7);
  for (const long at : moments) {
    SCOPED_TRACE("killed before append " + std::to_string(at) + " of " + std::to_string(appends));
    ScratchDir dir;
    MakeSystem(dir, Input::kPackets, Areas::kBoardsBesideBatches, 300);
    EXPECT_TRUE(RunImport(dir, at, nullptr, "DUPES.VMR"));
    EXPECT_FALSE(RunImport(dir, 0));
    EXPECT_EQ(Verify(dir), "");
  }
}

// The kills of a toss of bundles: spread over the run, and close together
// at its end, where the copies for the links are bundled and announced.
TEST(TossCrash, BundlesKilledAtManyMomentsAndRunAgainNothingIsLostOrDoubled) {
  for (const char* tool : {"zip", "unzip"}) {
    if (FindProgram(tool).empty()) {
      GTEST_SKIP() << tool << " is not installed (Debian packages zip, unzip)";
    }
  }
  long total = 0;
  {
    ScratchDir dir;
    MakeSystem(dir, Input::kBundles);
    ASSERT_FALSE(RunImport(dir, 0, &total));
    ASSERT_EQ(Verify(dir), "");
    const Found f = Inspect(dir);
    EXPECT_TRUE(f.inDupes.empty());
    // One bundle per link, holding each message for it exactly once.
    EXPECT_EQ(f.bundles.size(), std::size(kSystems));
    for (unsigned link : kSystems) EXPECT_EQ(f.sent.at(link).size(), 2u * g_perSystem);
    ASSERT_GT(total, 100);
  }
  std::vector<long> moments;
  const int kSpread = 10;
  for (int k = 1; k <= kSpread; ++k) moments.push_back(1 + (total * k) / (kSpread + 1) + k % 5);
  for (long back = 24; back >= 1; back -= 3) moments.push_back(total - back);
  for (const long at : moments) {
    SCOPED_TRACE("killed before write " + std::to_string(at) + " of " + std::to_string(total));
    ScratchDir dir;
    MakeSystem(dir, Input::kBundles);
    EXPECT_TRUE(RunImport(dir, at));
    EXPECT_EQ(BundlesGoneTooEarly(dir), "");
    AgeBusyFlags(dir);
    EXPECT_FALSE(RunImport(dir, 0));
    EXPECT_EQ(Verify(dir), "");
  }
}

}  // namespace
}  // namespace vmr
