#include "services/new_areas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "datafiles/area_file.h"
#include "datafiles/node_file.h"
#include "processor/toss_fixture.h"

namespace vmr {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using namespace vmr::testing;

// The test system with its AREAS.VMR and NODE.VMR on disk, as a run finds
// them, and the run's own installer in the toss.
class NewAreaTest : public ::testing::Test {
 protected:
  void Start() {
    sys.config.systemDir = sys.dir.makeDir("system") + "/";
    sys.Start();
    sys.System(kSystemA).record.createUnknownEchos = true;
    // C takes every new area; D asked for nothing.
    sys.System(kSystemC).record.addNewEchos = true;
    sys.records[2].addNewEchos = true;
    WriteAreaFile();
    WriteNodeFile();
    installer = std::make_unique<AreaInstaller>(
        AreaInstallerRun{sys.host, sys.config, sys.areas, sys.nodes, sys.base, *sys.msgStore,
                         *sys.folders, sys.log, "Velmor"});
    sys.installer = installer.get();
  }

  void WriteAreaFile() {
    std::string image;
    for (std::uint16_t n = 1; n <= 500; ++n) {
      AreaRecord r;
      if (const AreaEntry* e = sys.areas.entry(n)) {
        r.echoName = e->name;
        r.mailType = e->kind == AreaKind::kNewmail ? MailType::kNewmail : MailType::kEchomail;
      }
      const AreaRecordBytes bytes = r.encode();
      image.append(bytes.begin(), bytes.end());
    }
    sys.dir.writeFile("system/AREAS.VMR", image);
  }

  void WriteNodeFile() {
    std::string image;
    for (const NodeRecord& r : sys.records) {
      NodeRecordBytes bytes{};
      r.encode(bytes);
      image.append(bytes.begin(), bytes.end());
    }
    sys.dir.writeFile("system/NODE.VMR", image);
  }

  AreaRecord AreaOnDisk(std::uint16_t number) {
    AreaFile file(sys.host);
    AreaRecord r;
    EXPECT_EQ(file.open(AreaFilePath(sys.config.systemDir), OpenMode::Read), status::kOk);
    EXPECT_EQ(file.read(number - 1u, r), status::kOk);
    IgnoreStatus(file.close());
    return r;
  }

  std::vector<NodeRecord> NodesOnDisk() {
    std::vector<NodeRecord> all;
    EXPECT_EQ(LoadNodeFile(sys.host, NodeFilePath(sys.config.systemDir), all), status::kOk);
    return all;
  }

  TossSystem sys;
  std::unique_ptr<AreaInstaller> installer;
};

// The whole way: an unknown tag from a system that may create areas makes
// a board area, linked to the sender and to the systems that take every
// new area, on disk and in the run; the message is in it and was sent on;
// the sysop has the alert; the next message of the tag finds the area.
TEST_F(NewAreaTest, AnUnknownTagBecomesABoardAreaWithItsLinks) {
  TossSystem::SetBoard(sys.config.alertDest, 2);
  Start();
  ASSERT_EQ(sys.TossPacket(PacketBytes(FromSystemA(), {Echo("brand.new", "First post")})),
            status::kOk);
  // Board 1 and 3 are areas, board 2 is the alert destination: 4 it is.
  const AreaRecord onDisk = AreaOnDisk(4);
  EXPECT_EQ(onDisk.echoName, "BRAND.NEW");
  EXPECT_EQ(onDisk.mailType, MailType::kEchomail);
  EXPECT_EQ(onDisk.originAddress(), sys.config.mainAddress);
  EXPECT_EQ(onDisk.description, "Created for 2:201/300");
  const auto nodes = NodesOnDisk();
  ASSERT_THAT(nodes, SizeIs(4));
  EXPECT_TRUE(nodes[0].linkedTo(4));   // A, the sender
  EXPECT_FALSE(nodes[1].linkedTo(4));  // B
  EXPECT_TRUE(nodes[2].linkedTo(4));   // C takes new areas
  EXPECT_FALSE(nodes[3].linkedTo(4));  // D
  // The toss names the tag as the message carried it.
  EXPECT_THAT(sys.Log(), HasSubstr("  New area brand.new installed\n"));

  const auto board = sys.Board(4);
  ASSERT_THAT(board, SizeIs(1));
  EXPECT_EQ(board[0].message.subject, "First post");
  auto out = sys.Outbound();
  ASSERT_THAT(out["2:202/500"], SizeIs(1));
  EXPECT_EQ(out["2:202/500"][0].message.areaTag, "brand.new");
  EXPECT_EQ(out.count("2:201/400"), 0u);

  const auto alerts = sys.Board(2);
  ASSERT_THAT(alerts, SizeIs(1));
  EXPECT_EQ(alerts[0].message.subject, "New Area  BRAND.NEW  received from 2:201/300 on 2:201/300");
  EXPECT_THAT(alerts[0].text, HasSubstr("Linked systems: 2:201/300 2:202/500\r"));
  EXPECT_EQ(alerts[0].message.hudsonAttr & 0x6200, 0x4000) << "local, and never waiting to be sent";

  ASSERT_EQ(sys.TossPacket(PacketBytes(FromSystemA(), {Echo("BRAND.NEW", "Second post")}),
                           "00000002.PKT"),
            status::kOk);
  EXPECT_THAT(sys.Board(4), SizeIs(2));
  EXPECT_THAT(sys.Board(2), SizeIs(1)) << "one alert per area";
  EXPECT_THAT(sys.Folder(sys.config.badDest.dir), IsEmpty());
  EXPECT_EQ(AreaOnDisk(5).echoName, "");
}

// Which number a new area gets: the first free board that is no
// destination and holds no mail, else a Newmail number above 200; a slot
// the setup program filled since the run started is passed over.
TEST_F(NewAreaTest, TheNumberIsAFreeEmptyBoardElseANewmailNumber) {
  Start();
  // Board 2 is free in the area file but still holds mail of an old area.
  PackedMessage old;
  old.subject = "left over";
  MessageText text{'x', '\r'};
  old.textLength = 2;
  AppendResult appended;
  ASSERT_EQ(sys.base.appendMessage(2, old, text, appended), status::kOk);
  // Board 4 was given an area by the setup program after the run read the
  // file.
  AreaRecord taken;
  taken.echoName = "SETUP.MADE";
  ASSERT_EQ(WriteAreaRecord(sys.host, AreaFilePath(sys.config.systemDir), 3, taken), status::kOk);

  NodeLink& a = sys.System(kSystemA);
  std::uint16_t number = 0;
  ASSERT_EQ(installer->InstallArea(a, "FIRST", number), status::kOk);
  EXPECT_EQ(number, 5);
  EXPECT_EQ(AreaOnDisk(4).echoName, "SETUP.MADE");
  EXPECT_EQ(sys.areas.findByName("FIRST"), 5);
  EXPECT_THAT(sys.areas.entry(5)->links, ElementsAre(0u, 2u));

  // Every board taken: the next area is a Newmail number above 200.
  for (std::uint16_t b = 6; b <= 200; ++b) {
    AreaRecord r;
    r.echoName = "B" + std::to_string(b);
    ASSERT_EQ(sys.areas.insert(sys.host, r, b), status::kOk);
  }
  ASSERT_EQ(installer->InstallArea(a, "SECOND", number), status::kOk);
  EXPECT_EQ(number, 204);  // 201..203 are areas of the test system
  EXPECT_EQ(AreaOnDisk(204).mailType, MailType::kNewmail);
  EXPECT_TRUE(sys.areas.isNewmail(204));
}

// The alert's subject is SYSOPALERT's; ECHOALERT is kept but takes no
// part in it.
TEST_F(NewAreaTest, TheAlertTakesTheSysopAlertSubject) {
  TossSystem::SetBoard(sys.config.alertDest, 2);
  sys.config.echoAlertSubject = "Echo alert &Z";
  sys.config.sysopAlertSubject = "Sysop: &Z from &A";
  Start();
  std::uint16_t number = 0;
  ASSERT_EQ(installer->InstallArea(sys.System(kSystemA), "fido.new", number), status::kOk);
  const auto alerts = sys.Board(2);
  ASSERT_THAT(alerts, SizeIs(1));
  EXPECT_EQ(alerts[0].message.subject, "Sysop: FIDO.NEW from 2:201/300");
  EXPECT_THAT(alerts[0].text, HasSubstr("The echo area FIDO.NEW was created"));
}

// Every board taken: an unknown tag becomes a Newmail area above 200,
// whose mail the toss keeps in the new-area destination (a folder here);
// the area is in AREAS.VMR with its links in NODE.VMR, and the second
// message of the tag goes the same way into the same area.
TEST_F(NewAreaTest, WithEveryBoardTakenTheAreaIsANewmailAreaKeptInTheNewAreaDestination) {
  sys.SetDir(sys.config.alertDest, "alerts");
  sys.config.echoAlertSubject = "Echo alert &Z";
  sys.config.sysopAlertSubject = "Sysop: &Z from &A";
  Start();
  for (std::uint16_t b = 1; b <= 200; ++b) {
    if (sys.areas.entry(b) != nullptr) continue;
    AreaRecord r;
    r.echoName = "BOARD." + std::to_string(b);
    ASSERT_EQ(sys.areas.insert(sys.host, r, b), status::kOk);
  }
  WriteAreaFile();

  ASSERT_EQ(sys.TossPacket(PacketBytes(FromSystemA(), {Echo("FIDO.LATE", "First late")})),
            status::kOk);
  // 201..203 are areas of the test system.
  constexpr std::uint16_t kLate = 204;
  const AreaRecord onDisk = AreaOnDisk(kLate);
  EXPECT_EQ(onDisk.echoName, "FIDO.LATE");
  EXPECT_EQ(onDisk.mailType, MailType::kNewmail);
  EXPECT_EQ(onDisk.description, "Created for 2:201/300");
  EXPECT_EQ(onDisk.originAddress(), sys.config.mainAddress);
  const auto nodes = NodesOnDisk();
  ASSERT_THAT(nodes, SizeIs(4));
  EXPECT_TRUE(nodes[0].linkedTo(kLate));   // A, the sender
  EXPECT_FALSE(nodes[1].linkedTo(kLate));  // B
  EXPECT_TRUE(nodes[2].linkedTo(kLate));   // C takes new areas
  EXPECT_FALSE(nodes[3].linkedTo(kLate));  // D
  EXPECT_THAT(sys.Log(), HasSubstr("  New area FIDO.LATE installed\n"));

  auto kept = sys.Folder(sys.config.newAreaDest.dir);
  ASSERT_THAT(kept, SizeIs(1));
  EXPECT_EQ(kept[0].message.subject, "First late");
  EXPECT_THAT(kept[0].text, ::testing::StartsWith("\x01" "AREA:FIDO.LATE\r"));

  const auto alerts = sys.Folder(sys.config.alertDest.dir);
  ASSERT_THAT(alerts, SizeIs(1));
  EXPECT_EQ(alerts[0].message.subject, "Sysop: FIDO.LATE from 2:201/300");
  EXPECT_THAT(alerts[0].text, HasSubstr("Area number 204, of the kind Newmail"));
  EXPECT_THAT(alerts[0].text, HasSubstr("Linked systems: 2:201/300 2:202/500\r"));
  EXPECT_NE(alerts[0].message.attribute & fts_attr::kSent, 0) << "never sent out";

  ASSERT_EQ(sys.TossPacket(PacketBytes(FromSystemA(), {Echo("FIDO.LATE", "Second late")}),
                           "00000002.PKT"),
            status::kOk);
  kept = sys.Folder(sys.config.newAreaDest.dir);
  ASSERT_THAT(kept, SizeIs(2));
  std::vector<std::string> subjects;
  for (const Stored& k : kept) {
    subjects.push_back(k.message.subject);
    EXPECT_THAT(k.text, ::testing::StartsWith("\x01" "AREA:FIDO.LATE\r"));
  }
  EXPECT_THAT(subjects, ::testing::UnorderedElementsAre("First late", "Second late"));
  EXPECT_EQ(sys.counters.importedPerBoard[kLate], 2);
  EXPECT_EQ(sys.areas.findByName("FIDO.LATE"), kLate);
  EXPECT_EQ(AreaOnDisk(kLate + 1).echoName, "");
  EXPECT_THAT(sys.Folder(sys.config.alertDest.dir), SizeIs(1)) << "one alert per area";
  EXPECT_THAT(sys.Folder(sys.config.badDest.dir), IsEmpty());
  // Both went on to C, the other linked system.
  auto out = sys.Outbound();
  ASSERT_THAT(out["2:202/500"], SizeIs(2));
  EXPECT_EQ(out["2:202/500"][0].message.areaTag, "FIDO.LATE");
  EXPECT_EQ(out.count("2:201/400"), 0u);
}

TEST_F(NewAreaTest, TagsThatCannotBeStoredAreRefused) {
  Start();
  NodeLink& a = sys.System(kSystemA);
  const std::string before = sys.dir.readFile("system/AREAS.VMR");
  for (const std::string& tag : {std::string(41, 'A'), std::string("TWO WORDS"),
                                std::string("CTRL\x01TAG"), std::string()}) {
    std::uint16_t number = 0;
    EXPECT_NE(installer->InstallArea(a, tag, number), status::kOk) << tag;
    EXPECT_EQ(number, kNoArea);
  }
  EXPECT_TRUE(sys.dir.readFile("system/AREAS.VMR") == before);
  std::uint16_t number = 0;
  EXPECT_EQ(installer->InstallArea(a, std::string(40, 'A'), number), status::kOk);
}

// A disk that fails under the area file leaves it as it was and the tag
// unplaced; one that fails under the node file still gives the run its
// links and says that they were not saved.
TEST_F(NewAreaTest, FailedWritesLeaveTheFilesWhole) {
  Start();
  NodeLink& a = sys.System(kSystemA);
  const std::string areasBefore = sys.dir.readFile("system/AREAS.VMR");
  const std::string nodesBefore = sys.dir.readFile("system/NODE.VMR");
  // One failing write each time, so that the log still takes its line.
  sys.host.failWriteNumber(1);
  std::uint16_t number = 0;
  EXPECT_EQ(installer->InstallArea(a, "NEVER", number), status::Code(status::kAreaFile, status::kWrite));
  sys.host.failWriteNumber(0);
  EXPECT_TRUE(sys.dir.readFile("system/AREAS.VMR") == areasBefore);
  EXPECT_TRUE(sys.dir.readFile("system/NODE.VMR") == nodesBefore);
  EXPECT_EQ(sys.areas.findByName("NEVER"), kNoArea);
  sys.log.Flush();
  // The marker of every processor line, as the log's other lines have it.
  EXPECT_THAT(sys.Log(), ::testing::ContainsRegex(
                             "(^|\n)- [0-9:]{8}  New area NEVER not installed: AREA.VMR: Write fault"));

  // The area file is written, then the node file fails.
  sys.host.failWriteNumber(2);
  ASSERT_EQ(installer->InstallArea(a, "HALF", number), status::kOk);
  sys.host.failWriteNumber(0);
  EXPECT_EQ(AreaOnDisk(number).echoName, "HALF");
  EXPECT_TRUE(sys.dir.readFile("system/NODE.VMR") == nodesBefore);
  EXPECT_THAT(sys.areas.entry(number)->links, ElementsAre(0u, 2u));
  sys.log.Flush();
  EXPECT_THAT(sys.Log(), ::testing::ContainsRegex(
                             "(^|\n)- [0-9:]{8}  New area HALF: links not saved, NODE.VMR: Write fault"));
}

TEST(NewAreaSubjectTest, Macros) {
  NodeLink sender;
  sender.address = {2, 201, 300, 0};
  sender.ourAddress = {2, 201, 100, 0};
  sender.record.userName = "Jane Doe";
  const DateTime now{2026, 12, 16, 19, 5, 0};
  EXPECT_EQ(NewAreaSubject("New &z from &N (&A) to &S, 100&& &x &", "FIDO.TEST", sender, now),
            "New FIDO.TEST from Jane Doe (2:201/300) to 2:201/100, 100& &x &");
  sender.record.userName.clear();
  EXPECT_EQ(NewAreaSubject("&N", "X", sender, now), "2:201/300");
  EXPECT_EQ(NewAreaSubject(std::string(40, 'x') + "&Z", std::string(40, 'T'), sender, now).size(),
            72u);
}

}  // namespace
}  // namespace vmr
