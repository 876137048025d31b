// Two real `velmor` runs started at once on one system, as a mailer's exec
// hook and cron do: IMPORT beside IMPORT, EXPORT and PACK, a few rounds,
// each with a toss of about a thousand echomail (40 a packet, 1 KB texts)
// from three linked systems whose copies go out zipped. One run holds the
// system (VELMOR.LCK) and the other waits for it. After every round each
// message is stored once in its area, each link has each message of the
// other two once in a bundle that unzips whole into packets that read to
// their end mark, nothing is left in the inbound, and every run's lines
// in VELMOR.LOG stand together after its day line.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/utils.h"
#include "datafiles/area_record.h"
#include "datafiles/node_record.h"
#include "host/fake_host.h"
#include "host/linux_host.h"
#include "import/packet_reader.h"
#include "import/packet_test_bytes.h"
#include "import/packet_test_handler.h"
#include "msgbase/hudson_base.h"
#include "msgbase/msg_dir.h"
#include "support/peers.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using namespace vmr::testing;
namespace fs = std::filesystem;

const unsigned kSystems[] = {300, 400, 500};
const char* const kAreas[] = {"ECHO.ONE", "ECHO.TWO", "ECHO.DIR"};
constexpr int kPacketsPerSystem = 8;
constexpr int kPerPacket = 40;

void MakeSystem(const ScratchDir& dir) {
  dir.writeFile("VELMOR.CFG",
                "NODEADR 2:201/100\nMAILER BinkleyTerm\n"
                "MESSAGEBASE msgbase/\nNETMAIL netmail/\nFILES inbound/\nINPACKETS unpack/\n"
                "OUTPACKETS outpkt/\nOUTBOUND outbound/\nSEMAPHOREDIR sema/\n"
                "BADMESSAGES bad/\nDUPEMESSAGES dupes/\nILLEGALMESSAGES bad/\n"
                "LOGFILE VELMOR.LOG\nMINIMPFREE 1\nMINEXPFREE 1\nRUNWAIT 120\n"
                "PKZIP zip -jqX %1 %2 | unzip -joqqC %1 *.PKT -d %2\n");
  for (const char* d : {"msgbase", "netmail", "inbound", "unpack", "outpkt", "outbound", "sema",
                        "bad", "dupes", "echodir", "check"}) {
    dir.makeDir(d);
  }
  std::string areas(500 * kAreaRecordSize, '\0');
  const std::pair<int, const char*> numbers[] = {{1, "ECHO.ONE"}, {2, "ECHO.TWO"}, {201, "ECHO.DIR"}};
  for (const auto& [number, name] : numbers) {
    AreaRecord r;
    r.echoName = name;
    r.originLine = "Overlap test";
    r.setOriginAddress(NetAddress{2, 201, 100, 0});
    if (number == 201) {
      r.exportToDirectory = true;
      r.directoryPath = "echodir/";
    }
    const auto bytes = r.encode();
    areas.replace(static_cast<std::size_t>(number - 1) * kAreaRecordSize, kAreaRecordSize,
                  reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  dir.writeFile("AREAS.VMR", areas);
  std::string nodes;
  for (unsigned node : kSystems) {
    NodeRecord r = NewNodeRecord(NetAddress{2, 201, 100, 0});
    r.address = NetAddress{2, 201, static_cast<std::uint16_t>(node), 0};
    for (const auto& [number, name] : numbers) r.setLinked(number, true);
    r.arcProgram = ArchiverCode::kPkzip;
    r.appendArcmail = true;
    const auto bytes = r.encode();
    nodes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  dir.writeFile("NODE.VMR", nodes);
}

std::string Subject(int round, unsigned node, int i) {
  return "R" + std::to_string(round) + " from " + std::to_string(node) + " #" + std::to_string(i);
}

// The packets of one round: kPacketsPerSystem of kPerPacket messages from
// each system, in the three areas in turn, with texts of about 1 KB.
void WriteRound(const ScratchDir& dir, int round) {
  for (unsigned node : kSystems) {
    HeaderFields h = TypeTwoPlus();
    h.origZone = h.destZone = 2;
    h.origNet = h.destNet = 201;
    h.origNode = node;
    h.destNode = 100;
    for (int p = 0; p < kPacketsPerSystem; ++p) {
      std::string body;
      for (int k = 0; k < kPerPacket; ++k) {
        const int i = p * kPerPacket + k;
        MessageFields m;
        m.origNode = node;
        m.subject = Subject(round, node, i);
        m.fromName = "Echo bot";  // bots repeat names
        const auto two = [](int v) { return std::string(v < 10 ? "0" : "") + std::to_string(v); };
        m.date = two(1 + i % 28) + " Apr 93  " + two(i % 24) + ":" + two(round * 7 + p) + ":" +
                 two(static_cast<int>(node % 60));
        std::string text = std::string("AREA:") + kAreas[i % 3] + "\r" + m.subject + "\r";
        while (text.size() < 1000) text += "A line of the text of " + m.subject + ".\r";
        m.text = text + "--- test\r * Origin: Sender (2:201/" + std::to_string(node) +
                 ")\rSEEN-BY: 201/" + std::to_string(node) + "\r\x01PATH: 201/" +
                 std::to_string(node) + "\r";
        body += MessageBytes(m);
      }
      char name[16];
      std::snprintf(name, sizeof name, "%02X%03u%03d.PKT", round, node, p);
      dir.writeFile(std::string("inbound/") + name, HeaderBytes(h) + body + kEndMark);
    }
  }
}

// Starts `velmor <command>` in the system's directory; answers its exit
// status through `status`.
void RunVelmor(const ScratchDir& dir, const std::string& command, const std::string& screen,
               int& status) {
  const std::string line = "cd '" + dir.root() + "' && env -u VELMOR -u RA '" +
                           std::string(VMR_BINARY_DIR) + "/velmor' " + command + " >" + screen +
                           " 2>&1";
  status = std::system(line.c_str());
}

struct Census {
  std::map<std::string, int> stored;                     // subject -> copies in its area
  std::map<unsigned, std::map<std::string, int>> sent;  // link -> subject -> copies
  std::vector<std::string> problems;
};

void ReadPacket(PacketTestRun& reader, const std::string& path, const std::string& where,
                Census& c) {
  bool ok = false;
  reader.handler.received.clear();
  if (ImportPacket(reader.context, path, false, ok) != status::kOk || !ok) {
    c.problems.push_back("a packet that does not read to its end mark: " + where);
  }
  for (const auto& r : reader.handler.received) ++c.sent[r.header.destNode][r.message.subject];
}

Census Count(const ScratchDir& dir) {
  Census c;
  FakeHost host;
  HudsonBase base(host);
  if (base.open(dir.path("msgbase") + "/", BaseMode::Normal) != status::kOk) {
    c.problems.push_back("the base does not open");
  } else {
    IndexHit hit;
    for (bool ok = base.scanFirst(-1, hit); ok; ok = base.scanNext(-1, hit)) {
      PackedMessage m;
      HudsonHeader h;
      if (base.readHeader(hit.headerPos, m, h) == status::kOk) ++c.stored[m.subject];
    }
    IgnoreStatus(base.close());
  }
  MsgDirStore store(host, MsgDirSettings{2, 16383});
  for (const FileInfo& f : host.findFiles(dir.path("echodir"), "*.MSG")) {
    PackedMessage m;
    if (store.readMsgHeader(dir.path("echodir"), MsgNumberOfName(f.name), m) == status::kOk) {
      ++c.stored[m.subject];
    }
  }
  for (const char* aside : {"bad", "dupes"}) {
    if (!host.findFiles(dir.path(aside), "*.MSG").empty()) {
      c.problems.push_back(std::string("messages put in ") + aside);
    }
  }
  PacketTestRun reader;
  reader.config.mainAddress = NetAddress{2, 201, 100, 0};
  for (const FileInfo& f : host.findFiles(dir.path("outpkt") + "/", "*.PKT")) {
    ReadPacket(reader, dir.path("outpkt/") + f.name, "outpkt/" + f.name, c);
  }
  LinuxHost programs;
  const std::string unzipped = dir.path("check") + "/";
  for (const FileInfo& f : host.findFiles(dir.path("outbound") + "/", "*")) {
    const std::string type = UpperCaseAscii(f.name.substr(f.name.find_last_of('.') + 1));
    if (type.size() == 3 && type.substr(1) == "LO") continue;
    if (type == "BSY") {
      c.problems.push_back("busy flag left: " + f.name);
      continue;
    }
    if (type == "QQQ") {
      ReadPacket(reader, dir.path("outbound/") + f.name, f.name, c);
      continue;
    }
    const std::string bundle = dir.path("outbound/") + f.name;
    for (const auto& e : fs::directory_iterator(unzipped)) fs::remove(e.path());
    if (programs.runProgram("unzip -tqq " + bundle).exitCode != 0 ||
        programs.runProgram("unzip -joqqC " + bundle + " -d " + unzipped).exitCode != 0) {
      c.problems.push_back("a bundle that does not unzip: " + f.name);
      continue;
    }
    for (const FileInfo& p : host.findFiles(unzipped, "*.PKT")) {
      ReadPacket(reader, unzipped + p.name, p.name + " in " + f.name, c);
    }
  }
  return c;
}

// Every run's lines follow its own day line: no line of one run between
// another run's day line and its end. Each run logs its command once
// ("Importing", "Exporting", "Packing netmail for"), and an import's
// toss lines come only in a block that says "Importing".
std::string LogProblems(const std::string& log) {
  std::ostringstream out;
  std::vector<std::vector<std::string>> blocks;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("----------  ", 0) == 0) {
      blocks.emplace_back();
      continue;
    }
    if (line.empty()) continue;
    if (blocks.empty()) {
      out << "a line before the first day line: " << line << "\n";
      continue;
    }
    blocks.back().push_back(line.size() > 12 ? line.substr(12) : line);
  }
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    int commands = 0;
    bool importing = false;
    for (const std::string& text : blocks[b]) {
      if (text == "Importing" || text == "Exporting" || text.rfind("Packing netmail for", 0) == 0) {
        ++commands;
        importing = text == "Importing";
      }
    }
    if (commands != 1) out << "run " << b + 1 << " logged " << commands << " commands\n";
    for (const std::string& text : blocks[b]) {
      const bool tossLine = text.rfind("Packet ", 0) == 0 || text.find(".PKT") != std::string::npos;
      if (tossLine && !importing) out << "run " << b + 1 << " has a line of an import: " << text << "\n";
    }
  }
  return out.str();
}

TEST(OverlappingRuns, TwoRunsAtOnceOnOneSystemLoseAndDoubleNothing) {
  for (const char* tool : {"zip", "unzip"}) {
    if (FindProgram(tool).empty()) GTEST_SKIP() << tool << " is not installed (Debian packages zip, unzip)";
  }
  ScratchDir dir;
  MakeSystem(dir);
  const char* const partners[] = {"IMPORT", "EXPORT", "PACK"};
  int round = 0;
  for (const char* partner : partners) {
    ++round;
    SCOPED_TRACE(std::string("IMPORT beside ") + partner);
    WriteRound(dir, round);
    int first = -1;
    int second = -1;
    std::thread a([&] { RunVelmor(dir, "IMPORT", "screen-a.txt", first); });
    std::thread b([&] { RunVelmor(dir, partner, "screen-b.txt", second); });
    a.join();
    b.join();
    // Both ended normally (0..15: the result bits), neither gave up.
    ASSERT_TRUE(WIFEXITED(first) && WEXITSTATUS(first) < 16) << dir.readFile("screen-a.txt");
    ASSERT_TRUE(WIFEXITED(second) && WEXITSTATUS(second) < 16) << dir.readFile("screen-b.txt");

    const Census c = Count(dir);
    std::ostringstream wrong;
    for (const auto& p : c.problems) wrong << p << "\n";
    for (int r = 1; r <= round; ++r) {
      for (unsigned node : kSystems) {
        for (int i = 0; i < kPacketsPerSystem * kPerPacket; ++i) {
          const std::string s = Subject(r, node, i);
          const auto stored = c.stored.find(s);
          const int copies = stored == c.stored.end() ? 0 : stored->second;
          if (copies != 1) wrong << s << ": " << copies << " in its area\n";
          for (unsigned link : kSystems) {
            if (link == node) continue;
            const auto to = c.sent.find(link);
            const int sent = to == c.sent.end() || to->second.count(s) == 0 ? 0 : to->second.at(s);
            if (sent != 1) wrong << s << ": sent " << sent << " times to 2:201/" << link << "\n";
          }
        }
      }
    }
    FakeHost host;
    if (!host.findFiles(dir.path("inbound"), "*").empty()) wrong << "files left in the inbound\n";
    wrong << LogProblems(dir.readFile("VELMOR.LOG"));
    const std::string problems = wrong.str();
    EXPECT_EQ(problems.substr(0, 3000), "") << std::count(problems.begin(), problems.end(), '\n')
                                           << " problems";
    if (!problems.empty()) break;
  }
}

}  // namespace
}  // namespace vmr
