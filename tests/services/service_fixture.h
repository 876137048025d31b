// A small system for the service tests: seven areas, three linked
// systems, the netmail folder and the log in a scratch directory, on a
// fake host. The services write into the real files; the tests read the
// bytes back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/product.h"
#include "datafiles/area_record.h"
#include "datafiles/node_list.h"
#include "datafiles/node_record.h"
#include "host/fake_host.h"
#include "import/control_lines.h"
#include "msgbase/msg_dir.h"
#include "msgbase/msg_folders.h"
#include "services/service_run.h"
#include "support/scratch_dir.h"

namespace vmr::testing {

// The areas of the small system.
enum : std::uint16_t {
  // The numbers are also positions: WriteAreas puts area n at n - 1 records into AREAS.VMR, and
  // the link flags of a node record are indexed by the same number.
  kSysop = 1,    // FIDO.SYSOP, open
  kAdmin = 2,    // FIDO.ADMIN, read security 100
  kTech = 3,     // FIDO.TECH, conference 2
  kChat = 4,     // FIDO.CHAT, open
  kLocal = 5,    // LOCAL.NEWS, a local area
  kOther = 6,    // OTHER.ECHO, open; 2:292/100 is linked to it
  kConfOne = 7,  // CONF.ONE, conference 1
};

// The systems: 2:292/100 "Joe Sysop" (password SECRET, access 10,
// conference 1, wants notify), 2:292/200 (password OTHER, no notify),
// 1:100/1 (password ZONE1, wants notify).
inline constexpr NetAddress kJoe{2, 292, 100, 0};
inline constexpr NetAddress kAnn{2, 292, 200, 0};
// This system is in another zone than our main address, so letters to it show the zone handling.
inline constexpr NetAddress kFar{1, 100, 1, 0};
inline constexpr NetAddress kOurs{2, 292, 854, 0};

// A letter as read back from disk. Letters() cuts the text to the stored length and takes the
// zones in the header from the INTL line if there is one.
struct Letter {
  std::uint16_t number = 0;
  PackedMessage header;
  std::string text;
};

// SetUp lays down the files and loads them, a test calls a service with Run(), and the helpers
// then read back what is on disk. Services and tests share the members below, so a test can change
// config or host before it calls a service.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The defaults come first, since they would otherwise overwrite the settings made below.
    SetDefaults(host, config);
    config.mainAddress = kOurs;
    // The second address of our system. WriteNodes gives it to 1:100/1 as sender address, which is
    // why letters to that system come from 1:100/854.
    config.akas.push_back({{1, 100, 854, 0}, "", false});
    config.systemDir = dir.root() + "/";
    config.netmailDir = dir.makeDir("netmail");
    config.logFile = dir.path("VELMOR.LOG");
    WriteAreas();
    WriteNodes();
    // This stays last: a failed ASSERT in Load returns from Load alone, and steps placed after it
    // would still run. GoogleTest then skips the test body.
    Load();
  }

  void WriteAreas() {
    // Slots without an area stay zero, so the file has its full 500 records with seven of them
    // filled.
    std::string file(500 * kAreaRecordSize, '\0');
    auto put = [&file](std::uint16_t number, const char* name, MailType type,
                       std::uint16_t readSecurity, std::uint8_t conference) {
      AreaRecord r;
      r.echoName = name;
      r.mailType = type;
      r.readSecurity = readSecurity;
      r.conference = conference;
      r.setOriginAddress(kOurs);
      const auto bytes = r.encode();
      // Area n starts at (n - 1) records, so kTech, number 3, starts after two. The encoded record
      // must be exactly one record long, or replace would shift all the areas behind it.
      file.replace((number - 1u) * kAreaRecordSize, kAreaRecordSize,
                   reinterpret_cast<const char*>(bytes.data()), bytes.size());
    };
    put(kSysop, "FIDO.SYSOP", MailType::kEchomail, 0, 0);
    put(kAdmin, "FIDO.ADMIN", MailType::kEchomail, 100, 0);
    put(kTech, "FIDO.TECH", MailType::kEchomail, 0, 2);
    put(kChat, "FIDO.CHAT", MailType::kEchomail, 0, 0);
    put(kLocal, "LOCAL.NEWS", MailType::kLocal, 0, 0);
    put(kOther, "OTHER.ECHO", MailType::kEchomail, 0, 0);
    put(kConfOne, "CONF.ONE", MailType::kEchomail, 0, 1);
    dir.writeFile("AREAS.VMR", file);
  }

  // Fields not set here or by the caller keep what NewNodeRecord gives them.
  static NodeRecord System(NetAddress address, const char* sysop, const char* password) {
    NodeRecord r = NewNodeRecord(kOurs);
    r.address = address;
    r.userName = sysop;
    r.areafixPassword = password;
    return r;
  }

  void WriteNodes() {
    NodeRecord joe = System(kJoe, "Joe Sysop", "SECRET");
    joe.access = 10;
    joe.setConference(1, true);
    joe.sendNotify = true;
    joe.setLinked(kOther, true);
    joe.arcProgram = ArchiverCode::kPkzip;
    NodeRecord ann = System(kAnn, "Ann Other", "OTHER");
    ann.setLinked(kSysop, true);
    NodeRecord far = System(kFar, "Far Away", "ZONE1");
    far.setSenderAddress({1, 100, 854, 0});
    far.sendNotify = true;
    far.setLinked(kChat, true);
    std::string file;
    // The records are written back to back in this order, so Joe is record 0, Ann 1 and Far 2.
    // NodeBytes and LinkedOnDisk count the same way.
    for (const NodeRecord& r : {joe, ann, far}) {
      const auto bytes = r.encode();
      file.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    dir.writeFile("NODE.VMR", file);
  }

  // The order matters: ReadNodeFile is given the area table and needs it loaded, and the folders
  // are built on the store.
  void Load() {
    ASSERT_EQ(0, areas.load(host, config.systemDir, "Test origin"));
    ASSERT_EQ(0, ReadNodeFile(host, config, NodeListSettings{}, nodes, areas));
    store = std::make_unique<MsgDirStore>(host, MsgDirSettingsOf(config));
    folders = std::make_unique<MsgFolders>(*store);
    lines = ControlLineSettingsOf(config, StandardProduct());
    ASSERT_TRUE(log.Open(config.logFile, "Velmor"));
  }

  // Every run is put together from the same fixture members, so a second run in one test goes on
  // with the same log, serials and result. Load must have filled store and folders before they are
  // dereferenced here.
  ServiceRun Run() {
    return ServiceRun{host, config, areas, nodes, *store, *folders, lines, serials,
                      log,  result, screen, "Velmor"};
  }

  // A request as the netmail pass hands it over.
  static PackedMessage Request(NetAddress from, const std::string& subject,
                               const std::string& to = "AREAFIX") {
    PackedMessage m;
    m.isNetmail = true;
    // The sender's name is Joe Sysop whatever address is passed. A test about another system has
    // to change it.
    m.fromName = "Joe Sysop";
    m.toName = to;
    m.subject = subject;
    m.origZone = from.zone;
    m.origNet = from.net;
    m.origNode = from.node;
    m.origPoint = from.point;
    m.destZone = kOurs.zone;
    m.destNet = kOurs.net;
    m.destNode = kOurs.node;
    return m;
  }
  static MessageText Text(const std::string& body, PackedMessage& m) {
    MessageText text(body.begin(), body.end());
    // The message length is that of the body alone, while the buffer gets 1024 spare zero bytes
    // behind it: a body of 100 gives length 100 and a buffer of 1124. The length has 16 bits, so a
    // body must stay below 65536 bytes.
    m.textLength = static_cast<std::uint16_t>(body.size());
    text.resize(body.size() + 1024, 0);
    return text;
  }

  // The letters in the netmail folder, in number order.
  std::vector<Letter> Letters() {
    std::vector<Letter> out;
    for (const FileInfo& f : host.findFiles(config.netmailDir, "*.MSG")) {
      Letter l;
      l.number = MsgNumberOfName(f.name);
      MessageText text(config.maxMessageSize + 1024);
      // EXPECT is used because a fatal ASSERT can't stand in a function that returns a value.
      EXPECT_EQ(0, store->readMsgHeader(config.netmailDir, l.number, l.header));
      EXPECT_EQ(0, store->readMsgText(config.netmailDir, l.number, false, nullptr, l.header, text));
      // The buffer is larger than the letter, so the text is cut at the stored length.
      l.text.assign(text.begin(), text.begin() + l.header.textLength);
      // Read without the control-line preparer, the zones are the main
      // zone's; the INTL line holds the real ones.
      const auto intl = l.text.find("\x01INTL ");
      if (intl != std::string::npos) {
        unsigned dz = 0, dn = 0, dd = 0, oz = 0, on = 0, od = 0;
        // The 6 skips the control byte, INTL and the blank. For "1:100/1 1:100/854" the zones
        // become 1 and 1 and the origin net 100. The header is left alone unless all six numbers
        // are read.
        if (std::sscanf(l.text.c_str() + intl + 6, "%u:%u/%u %u:%u/%u", &dz, &dn, &dd, &oz, &on,
                        &od) == 6) {
          l.header.destZone = static_cast<std::uint16_t>(dz);
          l.header.origZone = static_cast<std::uint16_t>(oz);
          l.header.origNet = static_cast<std::uint16_t>(on);
        }
      }
      out.push_back(std::move(l));
    }
    // The order of the directory isn't relied on: sorted by name, 10.MSG would come before 2.MSG.
    std::sort(out.begin(), out.end(),
              [](const Letter& a, const Letter& b) { return a.number < b.number; });
    return out;
  }

  // The bytes of record k of NODE.VMR as they are on disk now.
  std::string NodeBytes(int k) const {
    return dir.readFile("NODE.VMR").substr(static_cast<std::size_t>(k) * kNodeRecordSize,
                                           kNodeRecordSize);
  }
  // The areas record k links to on disk.
  std::vector<int> LinkedOnDisk(int k) const {
    const std::string bytes = NodeBytes(k);
    std::vector<int> linked;
    for (int a = 1; a <= 500; ++a) {
      // The flag of area a is at 293 + a, so area 1 is byte 294 and area 500 is byte 793.
      if (bytes[293 + a] == 1) linked.push_back(a);
    }
    return linked;
  }
  // The counterpart of LinkedOnDisk for the loaded tables. Here system is an index as kept in the
  // areas' link lists. The areas are visited by name, so the numbers are sorted before they are
  // returned.
  std::vector<int> LinkedInMemory(std::size_t system) const {
    std::vector<int> linked;
    for (const AreaEntry* area : areas.inNameOrder()) {
      const auto& l = area->links;
      if (std::find(l.begin(), l.end(), system) != l.end()) linked.push_back(area->number);
    }
    std::sort(linked.begin(), linked.end());
    return linked;
  }
  std::string Log() const { return dir.readFile("VELMOR.LOG"); }

  ScratchDir dir;
  FakeHost host;
  ProcessorConfig config;
  AreaTable areas;
  NodeList nodes;
  // Store and folders are pointers because they can be built only when SetUp has filled config.
  // The folders are declared after the store they use and so are destroyed before it.
  std::unique_ptr<MsgDirStore> store;
  std::unique_ptr<MsgFolders> folders;
  ControlLineSettings lines;
  MessageSerials serials;
  LogWriter log{host};
  std::uint16_t result = 0;
  std::ostringstream screen;
};

inline bool Contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

inline std::string Upper(std::string s) {
  // toupper is undefined for negative values, so the characters pass as unsigned char.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

}  // namespace vmr::testing
