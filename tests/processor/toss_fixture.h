// A small system for the toss's tests: our address 2:201/100, four linked
// systems and a handful of areas, with the message base, the *.MSG folders
// and the outbound in a scratch directory. Packets are made byte by byte
// (import/packet_test_bytes.h); what the toss wrote is read back from the
// files: the Hudson base, the *.MSG files, and the outbound packets
// through the packet reader.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "datafiles/area_table.h"
#include "datafiles/node_list.h"
#include "host/fake_host.h"
#include "import/control_lines.h"
#include "import/dupe_db.h"
#include "import/packet_reader.h"
#include "import/packet_test_bytes.h"
#include "import/packet_test_handler.h"
#include "msgbase/hudson_base.h"
#include "msgbase/msg_dir.h"
#include "msgbase/msg_folders.h"
#include "outbound/outbound_packets.h"
#include "processor/toss.h"
#include "support/scratch_dir.h"

namespace vmr::testing {

// Area numbers of the test system.
inline constexpr std::uint16_t kBaseArea = 1;      // board, linked A B C
inline constexpr std::uint16_t kClosedArea = 3;    // board, linked B only
inline constexpr std::uint16_t kDirArea = 201;     // *.MSG directory, linked A B
inline constexpr std::uint16_t kPassArea = 202;    // pass-through, linked A C
inline constexpr std::uint16_t kNewmailArea = 203; // Newmail kind, linked A B
inline constexpr std::uint16_t kJamArea = 204;     // JAM base (withJam), linked A B

// The linked systems, in node file order.
inline const NetAddress kSystemA{2, 201, 300, 0};  // sends the test packets
inline const NetAddress kSystemB{2, 201, 400, 0};
inline const NetAddress kSystemC{2, 202, 500, 0};
inline const NetAddress kSystemD{2, 203, 600, 0};  // linked to nothing

// One message as a reader finds it in a file.
struct Stored {
  PackedMessage message;
  std::string text;
};

class TossSystem {
 public:
  TossSystem() {
    SetDefaults(host, config);
    host.sharing = false;
    config.mainAddress = NetAddress{2, 201, 100, 0};
    config.akas = {AkaEntry{config.mainAddress, "", false}};
    config.messageBaseDir = dir.makeDir("msgbase") + "/";
    config.unpackDir = dir.makeDir("unpack") + "/";
    config.inboundDir = dir.makeDir("inbound") + "/";
    config.outPacketDir = dir.makeDir("outpkt") + "/";
    config.outboundDir = dir.makeDir("outbound") + "/";
    config.netmailDir = dir.makeDir("netmail") + "/";
    config.semaphoreDir = dir.makeDir("sema") + "/";
    config.logFile = dir.path("VELMOR.LOG");
    SetDir(config.badDest, "bad");
    SetDir(config.dupeDest, "dupes");
    SetDir(config.illegalDest, "illegal");
    SetDir(config.newAreaDest, "newareas");
    config.minFreeInboundKb = 1;
    config.minFreeWorkKb = 1;
  }

  static void SetBoard(MessageDestination& d, std::uint16_t board) {
    d.text = std::to_string(board);
    d.board = board;
    d.dir.clear();
  }
  void SetDir(MessageDestination& d, const std::string& name) {
    d.dir = dir.makeDir(name) + "/";
    d.text = d.dir;
    d.board = cfg::kNoBoard;
  }

  // Areas, systems, base, outbound: call after changing the settings.
  void Start() {
    AddArea(kBaseArea, "ECHO.BASE", MailType::kEchomail, "");
    AddArea(kClosedArea, "ECHO.CLOSED", MailType::kEchomail, "");
    AddArea(kDirArea, "ECHO.DIR", MailType::kEchomail, dir.makeDir("echodir"));
    AddArea(kPassArea, "ECHO.PASS", MailType::kEchomail, "");
    AddArea(kNewmailArea, "ECHO.NEW", MailType::kNewmail, "");
    std::vector<std::uint16_t> linkedA{kBaseArea, kDirArea, kPassArea, kNewmailArea};
    std::vector<std::uint16_t> linkedB{kBaseArea, kClosedArea, kDirArea, kNewmailArea};
    if (withJam) {
      AreaRecord r;
      r.echoName = "ECHO.JAM";
      r.mailType = MailType::kEchomail;
      r.originLine = "Test system";
      r.setOriginAddress(config.mainAddress);
      r.setJam(true);
      r.directoryPath = jamBasePath();
      ASSERT_EQ(areas.insert(host, r, kJamArea), status::kOk);
      linkedA.push_back(kJamArea);
      linkedB.push_back(kJamArea);
    }
    AddSystem(kSystemA, linkedA);
    AddSystem(kSystemB, linkedB);
    AddSystem(kSystemC, {kBaseArea, kPassArea});
    AddSystem(kSystemD, {});
    LinkAreas(nodes, areas);
    ASSERT_EQ(base.create(config.messageBaseDir), status::kOk);
    ASSERT_EQ(base.open(config.messageBaseDir, BaseMode::Normal), status::kOk);
    lineSettings = ControlLineSettingsOf(config, StandardProduct());
    msgStore = std::make_unique<MsgDirStore>(host, MsgDirSettingsOf(config));
    folders = std::make_unique<MsgFolders>(*msgStore);
    databases = std::make_unique<DupeLinkDatabase>(host, config.dupeCapacity);
    packets = std::make_unique<OutboundPackets>(
        OutboundContext{host, config, lineSettings, nodes, log, screen, resultBits}, 20);
    log.Open(config.logFile, "Velmor");
  }

  // The JAM area's base path (withJam).
  std::string jamBasePath() { return dir.makeDir("jam") + "echojam"; }

  void AddArea(std::uint16_t number, const std::string& name, MailType type,
               const std::string& directory) {
    AreaRecord r;
    r.echoName = name;
    r.mailType = type;
    r.originLine = "Test system";
    r.setOriginAddress(config.mainAddress);
    if (!directory.empty()) {
      r.exportToDirectory = true;
      r.directoryPath = directory + "/";
    }
    ASSERT_EQ(areas.insert(host, r, number), status::kOk);
  }

  void AddSystem(const NetAddress& address, const std::vector<std::uint16_t>& linked) {
    NodeRecord r = NewNodeRecord(config.mainAddress);
    r.address = address;
    for (std::uint16_t a : linked) r.setLinked(a, true);
    records.push_back(r);
    nodes.push_back(MakeNodeLink(r, static_cast<std::uint32_t>(nodes.size()), config, {}));
  }

  NodeLink& System(const NetAddress& a) {
    for (NodeLink& n : nodes) {
      if (n.address == a) return n;
    }
    ADD_FAILURE() << "no system " << FormatAddress(a);
    return nodes.front();
  }

  TossRun Run() {
    return TossRun{host,      config,  areas,       nodes,        base,
                   *msgStore, *folders, *databases, *packets,     lineSettings,
                   counters,  log,     screen,      resultBits,   installer,
                   fileNetmail, {}};
  }

  // Puts `bytes` into unpackDir as `name` and runs ImportEchomail.
  ErrorCode TossPacket(const std::string& bytes, const std::string& name = "00000001.PKT") {
    WriteWholeFile(config.unpackDir + name, bytes);
    return Toss();
  }
  ErrorCode Toss() {
    TossRun run = Run();
    std::uint16_t count = 0;
    return ImportEchomail(run, count);
  }

  // ---- reading back ----
  std::vector<Stored> Board(int board) {
    std::vector<Stored> out;
    IndexHit hit;
    for (bool ok = base.scanFirst(board, hit); ok; ok = base.scanNext(board, hit)) {
      Stored s;
      HudsonHeader header;
      EXPECT_EQ(base.readHeader(hit.headerPos, s.message, header), status::kOk);
      MessageText text;
      EXPECT_EQ(base.readText(header.startBlock, header.numBlocks, 60000, s.message, text),
                status::kOk);
      s.text.assign(text.begin(), text.begin() + s.message.textLength);
      out.push_back(s);
    }
    return out;
  }

  std::vector<Stored> Folder(const std::string& path) {
    std::vector<Stored> out;
    for (const FileInfo& f : host.findFiles(path, "*.MSG")) {
      Stored s;
      const std::uint16_t n = MsgNumberOfName(f.name);
      EXPECT_EQ(msgStore->readMsgHeader(path, n, s.message), status::kOk);
      MessageText text;
      EXPECT_EQ(msgStore->readMsgText(path, n, false, nullptr, s.message, text), status::kOk);
      s.text.assign(text.begin(), text.begin() + s.message.textLength);
      out.push_back(s);
    }
    return out;
  }

  // Closes the outbound packets and reads every packet of outPacketDir,
  // by the system it is addressed to.
  std::map<std::string, std::vector<RecordingHandler::Received>> Outbound() {
    EXPECT_EQ(packets->closeAll(), status::kOk);
    std::map<std::string, std::vector<RecordingHandler::Received>> out;
    PacketTestRun reader;
    reader.config.mainAddress = config.mainAddress;
    for (const FileInfo& f : host.findFiles(config.outPacketDir, "*.PKT")) {
      bool ok = false;
      reader.handler.received.clear();
      EXPECT_EQ(ImportPacket(reader.context, config.outPacketDir + f.name, false, ok),
                status::kOk);
      EXPECT_TRUE(ok) << f.name << " is not a complete packet";
      for (auto& r : reader.handler.received) {
        const NetAddress to{r.header.destZone, r.header.destNet, r.header.destNode,
                            r.header.destPoint};
        out[FormatAddress(to)].push_back(r);
      }
    }
    return out;
  }

  std::string Log() { return dir.readFile("VELMOR.LOG"); }

  ScratchDir dir;
  // Start adds the JAM area kJamArea.
  bool withJam = false;
  FakeHost host;
  ProcessorConfig config;
  AreaTable areas;
  NodeList nodes;
  std::vector<NodeRecord> records;
  HudsonBase base{host};
  LogWriter log{host};
  RunCounters counters;
  std::ostringstream screen;
  std::uint16_t resultBits = 0;
  ControlLineSettings lineSettings;
  std::unique_ptr<MsgDirStore> msgStore;
  std::unique_ptr<MsgFolders> folders;
  std::unique_ptr<DupeLinkDatabase> databases;
  std::unique_ptr<OutboundPackets> packets;
  NewAreaInstaller* installer = nullptr;
  NetmailFromPacket fileNetmail;
};

// A type 2+ packet from system A to us.
inline HeaderFields FromSystemA() {
  HeaderFields h = TypeTwoPlus();
  h.origZone = 2;
  h.destZone = 2;
  h.origNet = 201;
  h.origNode = 300;
  h.destNet = 201;
  h.destNode = 100;
  return h;
}

// An echomail message of `tag` from 2:201/300.
inline MessageFields Echo(const std::string& tag, const std::string& subject,
                          const std::string& body = "Hello world\r",
                          const std::string& controlLines = "SEEN-BY: 201/300\r\x01PATH: 201/300\r") {
  MessageFields m;
  m.subject = subject;
  m.text = "AREA:" + tag + "\r" + body + "--- test\r * Origin: Test (2:201/300)\r" + controlLines;
  return m;
}

}  // namespace vmr::testing
