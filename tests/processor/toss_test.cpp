#include "processor/toss.h"

#include <gmock/gmock.h>
#include <signal.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "msgbase/existing_base_check.h"
#include "processor/toss_fixture.h"

namespace vmr {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;
using ::testing::StartsWith;
using namespace vmr::testing;

class TossTest : public ::testing::Test {
 protected:
  TossSystem sys;
};

TEST_F(TossTest, StoresEachKindOfAreaAndForwardsToTheOtherLinks) {
  sys.Start();
  const std::string packet = PacketBytes(
      FromSystemA(), {Echo("ECHO.BASE", "In the base"), Echo("echo.dir", "In a directory"),
                      Echo("ECHO.PASS", "Passing through")});
  ASSERT_EQ(sys.TossPacket(packet), status::kOk);

  // The board holds the message with this system's SEEN-BY and PATH added.
  const auto board = sys.Board(kBaseArea);
  ASSERT_THAT(board, SizeIs(1));
  EXPECT_EQ(board[0].message.subject, "In the base");
  EXPECT_THAT(board[0].text, StartsWith("Hello world\r"));
  EXPECT_THAT(board[0].text, HasSubstr("\nSEEN-BY: 201/100 300 400 202/500 \r"));
  EXPECT_THAT(board[0].text, HasSubstr("\x01PATH: 201/300 100 \r"));

  // The directory area got 1.MSG; the pass-through area nothing.
  const auto folder = sys.Folder(sys.areas.entry(kDirArea)->directory);
  ASSERT_THAT(folder, SizeIs(1));
  EXPECT_EQ(folder[0].message.subject, "In a directory");
  EXPECT_THAT(folder[0].text, HasSubstr("\nSEEN-BY: 201/100 300 400 \r"));

  // Forwarded: never back to A; B is linked to the base and directory
  // areas, C to the base and pass-through areas. The copies travel under
  // the area's address and carry the SEEN-BY and PATH of their zone.
  auto out = sys.Outbound();
  EXPECT_EQ(out.count("2:201/300"), 0u);
  ASSERT_THAT(out["2:201/400"], SizeIs(2));
  ASSERT_THAT(out["2:202/500"], SizeIs(2));
  EXPECT_EQ(out["2:201/400"][0].message.areaTag, "ECHO.BASE");
  // The tag travels as it came; the area was found whatever its case.
  EXPECT_EQ(out["2:201/400"][1].message.areaTag, "echo.dir");
  EXPECT_EQ(out["2:202/500"][1].message.areaTag, "ECHO.PASS");
  for (const auto& copy : out["2:202/500"]) {
    EXPECT_EQ(copy.message.origNet, 201);
    EXPECT_EQ(copy.message.origNode, 100);
    EXPECT_EQ(copy.message.path, "201/300 100");
    EXPECT_THAT(copy.text, StartsWith("Hello world\r"));
    // One set of control lines only: the stored copy's were cut away.
    EXPECT_THAT(copy.text, Not(HasSubstr("SEEN-BY")));  // the reader took them out
    EXPECT_GE(copy.message.seenByCount, 3);
  }

  // Counters, result bit, the packet's log lines, and the packet is gone.
  EXPECT_EQ(sys.counters.importedPerBoard[kBaseArea], 1);
  EXPECT_EQ(sys.counters.importedPerBoard[kDirArea], 1);
  EXPECT_EQ(sys.counters.passedThroughPerBoard[kPassArea], 1);
  EXPECT_EQ(sys.areas.entry(kBaseArea)->importedThisRun, 1);
  EXPECT_EQ(sys.areas.entry(kPassArea)->importedThisRun, 1);
  EXPECT_TRUE(sys.resultBits & 1);
  const std::string log = sys.Log();
  EXPECT_THAT(log, HasSubstr("  1 echomails imported to message-base\n"));
  EXPECT_THAT(log, HasSubstr("  1 echomails imported to message-directory\n"));
  EXPECT_THAT(log, HasSubstr("  1 pass-through mails transfered\n"));
  EXPECT_THAT(log, HasSubstr("  1 mail-packets imported\n"));
  EXPECT_FALSE(sys.dir.exists("unpack/00000001.PKT"));
}

// Messages that cannot go to their area, and the settings that let them.
struct AsideCase {
  const char* name;
  std::function<void(TossSystem&)> setup;
  std::vector<MessageFields> messages;
  HeaderFields header;
  const char* folder;   // where the last message goes; "" = its area
  const char* headerWord;
  std::uint16_t RunCounters::*counter;
  // The point is not one of the linked systems: its packet is read
  // without the password check, so it is never illegal either.
  bool fromUnlistedPoint = false;
  // A part of the reason the stored copy carries in its header (and, for
  // bad messages and illegal imports, the log line).
  const char* reason = nullptr;
};

std::string PrintAside(const ::testing::TestParamInfo<AsideCase>& info) {
  return info.param.name;
}

class PutAsideTest : public ::testing::TestWithParam<AsideCase> {};

HeaderFields FromPointOfA() {
  HeaderFields h = FromSystemA();
  h.origPoint = 7;
  return h;
}

const AsideCase kAsideCases[] = {
    {"UnknownAreaIsBad", nullptr, {Echo("NO.SUCH.ECHO", "Lost")}, FromSystemA(), "bad",
     "BAD MESSAGE", &RunCounters::badMessages, false, "unknown area NO.SUCH.ECHO"},
    {"UnlinkedSenderIsIllegal", nullptr, {Echo("ECHO.CLOSED", "Intruder")}, FromSystemA(),
     "illegal", "ILLEGAL IMPORT", &RunCounters::illegalImports, false,
     "sender 2:201/300 is not linked to ECHO.CLOSED"},
    {"IllegalTossedWithTheCheckOff", [](TossSystem& s) { s.config.checkIllegal = false; },
     {Echo("ECHO.CLOSED", "Intruder")}, FromSystemA(), "", nullptr, nullptr},
    {"SecondCopyIsADupe", nullptr, {Echo("ECHO.BASE", "Twice"), Echo("ECHO.BASE", "Twice")},
     FromSystemA(), "dupes", "DUPLICATE MESSAGE", &RunCounters::dupesByDatabase, false,
     "seen before"},
    {"BothCopiesWithDupeCheckOff", [](TossSystem& s) { s.config.checkDupes = false; },
     {Echo("ECHO.BASE", "Twice"), Echo("ECHO.BASE", "Twice")}, FromSystemA(), "", nullptr,
     nullptr},
    // The first copy still waits in its batch of *.MSG stores when the
    // second comes.
    {"SecondCopyForADirectoryIsADupe", nullptr,
     {Echo("ECHO.DIR", "Twice"), Echo("ECHO.PASS", "Between"), Echo("ECHO.DIR", "Twice")},
     FromSystemA(), "dupes", "DUPLICATE MESSAGE", &RunCounters::dupesByDatabase, false,
     "seen before"},
    {"BothCopiesForADirectoryWithDupeCheckOff",
     [](TossSystem& s) { s.config.checkDupes = false; },
     {Echo("ECHO.DIR", "Twice"), Echo("ECHO.DIR", "Twice")}, FromSystemA(), "", nullptr, nullptr},
    {"OwnAddressInPathIsADupe", nullptr,
     {Echo("ECHO.BASE", "Round trip", "Hi\r", "SEEN-BY: 201/300\r\x01PATH: 201/100 300\r")},
     FromSystemA(), "dupes", "DUPLICATE MESSAGE", &RunCounters::dupesByOwnAddress, false,
     "PATH names this system (2:201/100)"},
    {"OwnAddressFromAPointIsNotTestedInMode1", nullptr,
     {Echo("ECHO.BASE", "Round trip", "Hi\r", "SEEN-BY: 201/300\r\x01PATH: 201/100 300\r")},
     FromPointOfA(), "", nullptr, nullptr, true},
    {"OwnAddressFromAPointIsADupeInMode2", [](TossSystem& s) { s.config.dupeCheckMode = 2; },
     {Echo("ECHO.BASE", "Round trip", "Hi\r", "SEEN-BY: 201/300\r\x01PATH: 201/100 300\r")},
     FromPointOfA(), "dupes", "DUPLICATE MESSAGE", &RunCounters::dupesByOwnAddress, true,
     "PATH names this system (2:201/100)"},
};

TEST_P(PutAsideTest, GoesWhereItBelongsWithItsHeader) {
  const AsideCase& c = GetParam();
  TossSystem sys;
  if (c.setup) c.setup(sys);
  if (c.fromUnlistedPoint) sys.config.checkPacketPassword = false;
  sys.Start();
  std::string packet = HeaderBytes(c.header);
  for (const auto& m : c.messages) packet += MessageBytes(m);
  packet += kEndMark;
  ASSERT_EQ(sys.TossPacket(packet), status::kOk);
  const std::string tag = c.messages.back().text.substr(5, c.messages.back().text.find('\r') - 5);

  const std::uint16_t tagArea = sys.areas.findByName(tag);
  const auto inArea = [&]() {
    return tagArea <= 200 ? sys.Board(tagArea) : sys.Folder(sys.dir.path("echodir"));
  };
  if (std::string(c.folder).empty()) {
    // Tossed like any message: every copy in its area.
    EXPECT_THAT(inArea(), SizeIs(c.messages.size()));
    for (const char* f : {"bad", "dupes", "illegal"}) {
      EXPECT_THAT(sys.Folder(sys.dir.path(f)), IsEmpty()) << f;
    }
    return;
  }
  const auto aside = sys.Folder(sys.dir.path(c.folder));
  ASSERT_THAT(aside, SizeIs(1));
  // The header names the area, the kind, the sender and why.
  ASSERT_NE(c.reason, nullptr);
  const std::string reason = AsideReasonOf(aside[0].text.data(), aside[0].text.size());
  EXPECT_THAT(reason, HasSubstr(c.reason));
  EXPECT_THAT(aside[0].text, StartsWith("=== AREA:" + tag + "\r\n\r\n=== " + c.headerWord +
                                        " from 2:201/300 ===\r\n\r\n=== " + reason +
                                        " ===\r\n\r\n"));
  // Bad messages and illegal imports are logged with their area and why;
  // duplicates only counted.
  const bool logged = std::string(c.folder) != "dupes";
  EXPECT_EQ(sys.Log().find("in area " + tag + ": " + reason + " (from 2:201/300") !=
                std::string::npos,
            logged)
      << sys.Log();
  // The own-address PATH line tells where it was put aside.
  EXPECT_THAT(aside[0].text, HasSubstr("\x01PATH: "));
  EXPECT_EQ(sys.counters.*(c.counter), 1);
  // Only the first copy of a duplicated message reached the area, and the
  // put-aside message went to no link.
  if (tagArea != kNoArea) {
    const std::size_t others = static_cast<std::size_t>(
        std::count_if(c.messages.begin(), c.messages.end(),
                      [&](const MessageFields& m) { return m.text.rfind("AREA:" + tag + "\r", 0) != 0; }));
    EXPECT_THAT(inArea(), SizeIs(c.messages.size() - 1 - others));
  }
  // Each message before the last went to its area's links but the sender.
  std::size_t expected = 0;
  for (std::size_t i = 0; i + 1 < c.messages.size(); ++i) {
    const std::string& text = c.messages[i].text;
    const AreaEntry* entry = sys.areas.entry(sys.areas.findByName(text.substr(5, text.find('\r') - 5)));
    ASSERT_NE(entry, nullptr);
    expected += entry->links.size() - 1;
  }
  std::size_t forwarded = 0;
  for (const auto& [to, copies] : sys.Outbound()) forwarded += copies.size();
  EXPECT_EQ(forwarded, expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PutAsideTest, ::testing::ValuesIn(kAsideCases), PrintAside);

// A bot posts under one name and subject, many times an hour: each
// message is its own (another MSGID, or without one another text), and
// only a copy of one of them, by whatever route, is a duplicate.
TEST_F(TossTest, BotMessagesOfOneHourAreStoredAndOnlyTheirCopiesAreDupes) {
  sys.Start();
  const auto bot = [](const std::string& msgid, const std::string& body,
                      const std::string& route) {
    MessageFields m = Echo("ECHO.BASE", "Daily stats",
                           (msgid.empty() ? std::string() : "\x01MSGID: " + msgid + "\r") + body,
                           route);
    m.fromName = "StatBot";
    m.date = "05 Jan 27  04:00:00";
    return m;
  };
  const std::string hereRoute = "SEEN-BY: 201/300\r\x01PATH: 201/300\r";
  const std::string otherRoute = "SEEN-BY: 201/300 202/500 203/1\r\x01PATH: 203/1 202/500 201/300\r";
  ASSERT_EQ(sys.TossPacket(PacketBytes(
                FromSystemA(), {bot("2:201/300 00000001", "Node 1 sent 10\r", hereRoute),
                                bot("2:201/300 00000002", "Node 2 sent 20\r", hereRoute),
                                bot("2:201/300 00000003", "Node 1 sent 10\r", hereRoute),
                                bot("", "Node 3 sent 30\r", hereRoute),
                                bot("", "Node 4 sent 40\r", hereRoute)})),
            status::kOk);
  EXPECT_THAT(sys.Board(kBaseArea), SizeIs(5));
  EXPECT_THAT(sys.Folder(sys.dir.path("dupes")), IsEmpty());

  // The same messages again by another route: with a Via line, other
  // SEEN-BY and PATH, a line feed behind the origin.
  ASSERT_EQ(sys.TossPacket(PacketBytes(
                FromSystemA(),
                {bot("2:201/300 00000002", "Node 2 sent 20\r", "\x01Via 2:203/1 tosser\r" + otherRoute),
                 bot("", "Node 4 sent 40\r\n", "\x01Via 2:203/1 tosser\r" + otherRoute)})),
            status::kOk);
  EXPECT_THAT(sys.Board(kBaseArea), SizeIs(5));
  const auto dupes = sys.Folder(sys.dir.path("dupes"));
  ASSERT_THAT(dupes, SizeIs(2));
  EXPECT_EQ(AsideReasonOf(dupes[0].text.data(), dupes[0].text.size()),
            "seen before (MSGID 2:201/300 00000002)");
  EXPECT_EQ(AsideReasonOf(dupes[1].text.data(), dupes[1].text.size()),
            "seen before (same header and text, no MSGID)");
  EXPECT_EQ(sys.counters.dupesByDatabase, 2);
}

TEST_F(TossTest, AnUnsetDestinationSkipsAndCountsNothing) {
  sys.config.badDest = MessageDestination{};
  sys.Start();
  ASSERT_EQ(sys.TossPacket(PacketBytes(FromSystemA(), {Echo("NO.SUCH.ECHO", "Lost")})),
            status::kOk);
  EXPECT_THAT(sys.screen.str(), HasSubstr("Bad message, skipping"));
  EXPECT_EQ(sys.counters.badMessages, 0);
}

TEST_F(TossTest, BadMessageInABoardShowsItsNumber) {
  TossSystem::SetBoard(sys.config.badDest, 5);
  sys.Start();
  ASSERT_EQ(sys.TossPacket(PacketBytes(FromSystemA(), {Echo("NO.SUCH.ECHO", "Lost")})),
            status::kOk);
  EXPECT_THAT(sys.screen.str(), HasSubstr("Bad message  bs 2"));
  const auto bad = sys.Board(5);
  ASSERT_THAT(bad, SizeIs(1));
  EXPECT_THAT(bad[0].text, StartsWith("=== AREA:NO.SUCH.ECHO\r\n\r\n=== BAD MESSAGE from "));
  EXPECT_EQ(sys.counters.badMessages, 1);
}

// A put-aside message that cannot be written exists only in its packet:
// the packet stays for the next run, which stores it.
TEST_F(TossTest, AFailedStoreOfADupeKeepsThePacket) {
  sys.Start();
  const std::string packet =
      PacketBytes(FromSystemA(), {Echo("ECHO.BASE", "Twice"), Echo("ECHO.BASE", "Twice")});
  // The dupe folder's place is taken by a file: no *.MSG can be made there.
  const std::string dupes = sys.config.dupeDest.dir;
  std::filesystem::remove_all(dupes);
  WriteWholeFile(dupes.substr(0, dupes.size() - 1), "in the way");
  const ErrorCode st = sys.TossPacket(packet);
  EXPECT_NE(st, status::kOk);
  EXPECT_TRUE(sys.dir.exists("unpack/00000001.PKT"));

  // With the folder back, the next run stores the second copy as a dupe;
  // the first is a dupe as well now, having been stored before.
  std::filesystem::remove(dupes.substr(0, dupes.size() - 1));
  sys.dir.makeDir("dupes");
  sys.screen.str("");
  ASSERT_EQ(sys.Toss(), status::kOk);
  EXPECT_FALSE(sys.dir.exists("unpack/00000001.PKT"));
  EXPECT_THAT(sys.Board(kBaseArea), SizeIs(1));
  EXPECT_THAT(sys.Folder(dupes), SizeIs(2));
}

// A message the base cannot take stops the packet before its key is
// kept: the next run tosses it as new, and the base is whole meanwhile.
TEST_F(TossTest, AFailingAppendEndsThePacketAndLosesNothing) {
  const auto start = [](TossSystem& s) {
    s.config.noForwardOnImport = true;
    s.Start();
    s.log.Close();  // only the base writes
  };
  // The writes one message's append takes.
  std::uint64_t perMessage = 0;
  {
    TossSystem probe;
    start(probe);
    const std::uint64_t before = probe.host.writesSeen();
    ASSERT_EQ(probe.TossPacket(PacketBytes(FromSystemA(), {Echo("ECHO.BASE", "First")})),
              status::kOk);
    perMessage = probe.host.writesSeen() - before;
    ASSERT_GE(perMessage, 3u);
  }
  start(sys);
  WriteWholeFile(sys.config.unpackDir + "00000001.PKT",
                 PacketBytes(FromSystemA(),
                             {Echo("ECHO.BASE", "First"), Echo("ECHO.BASE", "Second")}));
  // The second message's append fails half-way.
  sys.host.failWriteNumber(perMessage + 2, true);
  const ErrorCode st = sys.Toss();
  sys.host.failWriteNumber(0);
  EXPECT_NE(st, status::kOk);
  EXPECT_TRUE(sys.dir.exists("unpack/00000001.PKT"));
  ASSERT_EQ(sys.base.close(), status::kOk);
  ExistingBaseCheck check(sys.host);
  EXPECT_EQ(check.check(sys.config.messageBaseDir, false).problems, 0u);
  ASSERT_EQ(sys.base.open(sys.config.messageBaseDir, BaseMode::Normal), status::kOk);
  ASSERT_THAT(sys.Board(kBaseArea), SizeIs(1));

  // The rerun stores the second message; the first, stored before, is now
  // a duplicate.
  ASSERT_EQ(sys.Toss(), status::kOk);
  const auto board = sys.Board(kBaseArea);
  ASSERT_THAT(board, SizeIs(2));
  EXPECT_EQ(board[1].message.subject, "Second");
  EXPECT_THAT(sys.Folder(sys.config.dupeDest.dir), SizeIs(1));
}

TEST_F(TossTest, EmptyEchomailIsKilledWhenAsked) {
  sys.config.killEmptyMessages = true;
  sys.Start();
  // Only control lines: the origin and tear lines would count as text.
  MessageFields empty = Echo("ECHO.BASE", "Empty");
  empty.text = "AREA:ECHO.BASE\r\x01MSGID: 2:201/300 1\rSEEN-BY: 201/300\r\x01PATH: 201/300\r";
  ASSERT_EQ(sys.TossPacket(PacketBytes(FromSystemA(), {empty, Echo("ECHO.BASE", "Full")})),
            status::kOk);
  EXPECT_THAT(sys.Log(), HasSubstr("  1 empty echomails killed\n"));
  EXPECT_THAT(sys.Board(kBaseArea), SizeIs(1));
  EXPECT_THAT(sys.Outbound()["2:201/400"], SizeIs(1));
}

TEST_F(TossTest, NoAddSwitchesKeepTheStoredCopyBareButNotTheForwardedOnes) {
  sys.config.noAddSeenBy = true;
  sys.config.noAddPath = true;
  sys.Start();
  ASSERT_EQ(sys.TossPacket(PacketBytes(FromSystemA(), {Echo("ECHO.BASE", "Bare")})),
            status::kOk);
  const auto board = sys.Board(kBaseArea);
  ASSERT_THAT(board, SizeIs(1));
  EXPECT_THAT(board[0].text, Not(HasSubstr("SEEN-BY")));
  EXPECT_THAT(board[0].text, Not(HasSubstr("PATH")));
  const auto out = sys.Outbound();
  ASSERT_THAT(out.at("2:201/400"), SizeIs(1));
  EXPECT_EQ(out.at("2:201/400")[0].message.path, "201/300 100");
  EXPECT_GT(out.at("2:201/400")[0].message.seenByCount, 0);
}

// A Newmail area above 200 keeps its mail in the new-area destination,
// named by an AREA line; the forwarded copies are the message as it came.
TEST_F(TossTest, NewmailAreaStoresWithItsAreaLineAndForwardsTheWholeText) {
  sys.Start();
  const std::string body = "A text that must arrive whole at the other links\r";
  ASSERT_EQ(sys.TossPacket(PacketBytes(FromSystemA(), {Echo("ECHO.NEW", "New", body)})),
            status::kOk);
  const auto stored = sys.Folder(sys.config.newAreaDest.dir);
  ASSERT_THAT(stored, SizeIs(1));
  EXPECT_THAT(stored[0].text, StartsWith("\x01" "AREA:ECHO.NEW\r" + body));
  EXPECT_TRUE(stored[0].message.attribute & fts_attr::kInTransit);
  const auto out = sys.Outbound();
  ASSERT_THAT(out.at("2:201/400"), SizeIs(1));
  EXPECT_THAT(out.at("2:201/400")[0].text, StartsWith(body + "--- test\r * Origin: Test"));
  EXPECT_EQ(sys.counters.importedPerBoard[kNewmailArea], 1);
}

class FakeInstaller : public NewAreaInstaller {
 public:
  explicit FakeInstaller(TossSystem& sys) : sys_(sys) {}
  ErrorCode InstallArea(NodeLink& sender, const std::string& tag,
                        std::uint16_t& area) override {
    calls.push_back(tag);
    if (fail) return status::Code(status::kAreaFile, status::kWrite);
    sys_.AddArea(4, tag, MailType::kEchomail, "");
    sys_.areas.entry(4)->links.push_back(static_cast<std::size_t>(&sender - sys_.nodes.data()));
    area = 4;
    return status::kOk;
  }
  std::vector<std::string> calls;
  bool fail = false;

 private:
  TossSystem& sys_;
};

TEST_F(TossTest, UnknownEchoCreatedForASystemThatMay) {
  FakeInstaller installer(sys);
  sys.installer = &installer;
  sys.Start();
  sys.System(kSystemA).record.createUnknownEchos = true;
  ASSERT_EQ(sys.TossPacket(PacketBytes(FromSystemA(), {Echo("BRAND.NEW", "First post")})),
            status::kOk);
  EXPECT_THAT(installer.calls, ElementsAre("BRAND.NEW"));
  EXPECT_THAT(sys.Log(), HasSubstr("  New area BRAND.NEW installed\n"));
  EXPECT_THAT(sys.Board(4), SizeIs(1));
  EXPECT_THAT(sys.Folder(sys.config.badDest.dir), IsEmpty());
}

TEST_F(TossTest, UnknownEchoIsBadWhenTheSystemMayNotOrTheInstallerFails) {
  FakeInstaller installer(sys);
  sys.installer = &installer;
  sys.Start();
  ASSERT_EQ(sys.TossPacket(PacketBytes(FromSystemA(), {Echo("BRAND.NEW", "First post")})),
            status::kOk);
  EXPECT_THAT(installer.calls, IsEmpty());
  sys.System(kSystemA).record.createUnknownEchos = true;
  installer.fail = true;
  ASSERT_EQ(sys.TossPacket(PacketBytes(FromSystemA(), {Echo("BRAND.NEW", "Second post")})),
            status::kOk);
  EXPECT_THAT(installer.calls, SizeIs(1));
  EXPECT_THAT(sys.Folder(sys.config.badDest.dir), SizeIs(2));
  EXPECT_THAT(sys.Log(), Not(HasSubstr("installed")));
}

// Until the netmail import files it, netmail in a packet keeps the packet
// whole rather than be dropped.
TEST_F(TossTest, NetmailInAPacketIsHandedOnOrKeepsThePacket) {
  sys.Start();
  MessageFields net;
  net.text = "Hello sysop\r";
  const std::string packet = PacketBytes(FromSystemA(), {Echo("ECHO.BASE", "Echo"), net});
  EXPECT_NE(sys.TossPacket(packet), status::kOk);
  EXPECT_TRUE(sys.dir.exists("unpack/00000001.PKT"));

  std::vector<std::string> filed;
  sys.fileNetmail = [&](ImportedPacket& p, PackedMessage& m, MessageText&) {
    filed.push_back(m.fromName);
    ++p.counters.netmailsImported;
    return status::kOk;
  };
  ASSERT_EQ(sys.Toss(), status::kOk);
  EXPECT_THAT(filed, ElementsAre("John Doe"));
  EXPECT_FALSE(sys.dir.exists("unpack/00000001.PKT"));
}

// Board stores share the base's lock in a batch; the BBS waits for it, so
// the batch must end in time whatever the messages after the board store
// are, and at the latest when the packets are done.
TEST_F(TossTest, ABatchOfBoardStoresEndsInTimeAndWithThePackets) {
  sys.Start();
  MessageFields net;
  net.text = "Hello sysop\r";
  std::vector<bool> batchOpen;
  std::uint32_t pause = 0;
  sys.fileNetmail = [&](ImportedPacket& p, PackedMessage&, MessageText&) {
    batchOpen.push_back(sys.base.inBatch());
    sys.host.tickCount += pause;  // the time the messages in between take
    ++p.counters.netmailsImported;
    return status::kOk;
  };
  const auto packet = [&](const std::string& run) {
    return PacketBytes(FromSystemA(), {Echo("ECHO.BASE", "One " + run), net,
                                       Echo("echo.dir", "Two " + run), net,
                                       Echo("echo.dir", "Three " + run), net});
  };
  // Quick messages: the batch stays open through the packet.
  ASSERT_EQ(sys.TossPacket(packet("quick")), status::kOk);
  EXPECT_THAT(batchOpen, ElementsAre(true, true, true));
  EXPECT_FALSE(sys.base.inBatch());
  // Slow ones: it ends at the first message after its time is up.
  batchOpen.clear();
  pause = 100;
  ASSERT_EQ(sys.TossPacket(packet("slow"), "00000002.PKT"), status::kOk);
  EXPECT_THAT(batchOpen, ElementsAre(true, false, false));
  EXPECT_FALSE(sys.base.inBatch());
  EXPECT_EQ(sys.Board(kBaseArea).size(), 2u);
}

TEST_F(TossTest, AStopIsTakenBetweenPacketsAndTheRestWaitsWhole) {
  sys.Start();
  sys.dir.writeFile("unpack/00000001.PKT",
                    PacketBytes(FromSystemA(), {Echo("ECHO.BASE", "First packet")}));
  sys.dir.writeFile("unpack/00000002.PKT",
                    PacketBytes(FromSystemA(), {Echo("ECHO.BASE", "Second packet")}));
  sys.host.beforeOpen = [this](const std::string& path, OpenMode) {
    if (path.find("00000001.PKT") != std::string::npos) sys.host.stopSignal = SIGTERM;
  };
  ASSERT_EQ(sys.Toss(), status::kOk);
  ASSERT_THAT(sys.Board(kBaseArea), SizeIs(1));
  EXPECT_EQ(sys.Board(kBaseArea)[0].message.subject, "First packet");
  EXPECT_FALSE(sys.dir.exists("unpack/00000001.PKT"));
  EXPECT_TRUE(sys.dir.exists("unpack/00000002.PKT"));
  EXPECT_THAT(sys.screen.str(), Not(HasSubstr("Import netmail")));
}

TEST(BundleNames, WhichFilesAreBundles) {
  const std::pair<const char*, bool> cases[] = {
      {"0000FFFA.MO1", true}, {"0000FFFA.MOZ", true}, {"0000fffa.mo0", true},
      {"0000fffa.moa", true}, {"0000FFFA.MO~", false}, {"0000FFFA.MO_", false},
  };
  for (const auto& [name, bundle] : cases) EXPECT_EQ(IsBundleName(name), bundle) << name;
}

TEST(BundleNames, AFailedBundleTakesAFreeNameOrKeepsItsOwn) {
  ScratchDir dir;
  FakeHost host;
  const std::string bundle = dir.path("0000FFFA.MO5");
  EXPECT_EQ(FailedBundleName(host, bundle), dir.path("0000FFFA.MO1"));
  dir.writeFile("0000FFFA.MO1", "x");
  dir.writeFile("0000FFFA.MO2", "x");
  EXPECT_EQ(FailedBundleName(host, bundle), dir.path("0000FFFA.MO3"));
  // Its own name comes before a later free one: a bundle renamed once is
  // not renamed again when it fails on the next run.
  dir.writeFile("0000FFFA.MO3", "x");
  dir.writeFile("0000FFFA.MO4", "x");
  EXPECT_EQ(FailedBundleName(host, bundle), bundle);
  for (char c = '5'; c <= '9'; ++c) dir.writeFile(std::string("0000FFFA.MO") + c, "x");
  dir.writeFile("0000FFFA.MO0", "x");
  EXPECT_EQ(FailedBundleName(host, dir.path("0000FFFA.MOQ")), dir.path("0000FFFA.MOA"));
  for (char c = 'A'; c <= 'Z'; ++c) dir.writeFile(std::string("0000FFFA.MO") + c, "x");
  EXPECT_EQ(FailedBundleName(host, dir.path("0000FFFA.MOq")), dir.path("0000FFFA.MOq"));
}

// Ten bundles of one weekday that all fail: each is a received file that
// exists nowhere else, so every one stays with its bytes; and a run after
// that renames nothing again.
TEST_F(TossTest, TenFailingBundlesOfADayAreAllKept) {
  sys.Start();
  sys.host.programHandler = [](const std::string&) { return ProgramResult{0, 9, false}; };
  std::map<std::string, std::string> bytes;
  for (char c = '0'; c <= '9'; ++c) {
    const std::string name = std::string("0000FFFA.MO") + c;
    bytes[name] = std::string("PK\x03\x04 a damaged bundle, number ") + c;
    sys.dir.writeFile("inbound/" + name, bytes[name]);
  }
  sys.dir.writeFile("inbound/0000FFFB.MOA", "PK\x03\x04 and one more");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::uint16_t count = 0;
    TossRun run = sys.Run();
    ASSERT_EQ(ImportEchomail(run, count), status::kOk);
    for (const auto& [name, content] : bytes) {
      ASSERT_TRUE(sys.dir.exists("inbound/" + name)) << name;
      EXPECT_EQ(sys.dir.readFile("inbound/" + name), content) << name;
    }
    // The eleventh took the first free name, and keeps it.
    EXPECT_FALSE(sys.dir.exists("inbound/0000FFFB.MOA"));
    EXPECT_EQ(sys.dir.readFile("inbound/0000FFFB.MO1"), "PK\x03\x04 and one more");
  }
  EXPECT_THAT(sys.Log(), HasSubstr("Can't unpack " + sys.config.inboundDir +
                                   "0000FFFA.MO0 -> kept under its name\n"));
  EXPECT_THAT(sys.Log(), HasSubstr("Can't unpack " + sys.config.inboundDir +
                                   "0000FFFB.MOA -> renamed to 0000FFFB.MO1\n"));
}

// Real bundles through the real archivers, the day codes in their order,
// and a bundle no archiver knows renamed and reported.
TEST_F(TossTest, BundlesOfTheInboundAreUnpackedAndTossed) {
  if (!sys.host.fileExists("/usr/bin/zip")) GTEST_SKIP() << "zip is not installed";
  sys.config.archiver(cfg::kSlotPkzip).packCommand = "zip -jqX %1 %2";
  sys.config.archiver(cfg::kSlotPkzip).unpackCommand = "unzip -joqqC %1 *.PKT -d %2";
  sys.Start();
  LinuxHost real;
  sys.host.programHandler = [&](const std::string& line) { return real.runProgram(line); };
  const std::string work = sys.dir.makeDir("work");
  WriteWholeFile(work + "/AAAA0001.PKT",
                 PacketBytes(FromSystemA(), {Echo("ECHO.BASE", "Monday")}));
  WriteWholeFile(work + "/AAAA0002.PKT",
                 PacketBytes(FromSystemA(), {Echo("ECHO.BASE", "Sunday")}));
  ASSERT_EQ(real.runProgram("zip -jqX " + sys.config.inboundDir + "0000FFFA.MO1 " + work +
                            "/AAAA0001.PKT").exitCode, 0);
  ASSERT_EQ(real.runProgram("zip -jqX " + sys.config.inboundDir + "0000FFFA.SUA " + work +
                            "/AAAA0002.PKT").exitCode, 0);
  sys.dir.writeFile("inbound/0000FFFA.TU5", "not an archive of any kind");
  sys.dir.writeFile("inbound/0000FFFA.WE~", "kept after an earlier unpack");

  std::uint16_t count = 0;
  TossRun run = sys.Run();
  ASSERT_EQ(ImportEchomail(run, count), status::kOk);
  EXPECT_EQ(count, 2);
  const auto board = sys.Board(kBaseArea);
  ASSERT_THAT(board, SizeIs(2));
  EXPECT_EQ(board[0].message.subject, "Sunday");
  EXPECT_EQ(board[1].message.subject, "Monday");
  EXPECT_FALSE(sys.dir.exists("inbound/0000FFFA.MO1"));
  EXPECT_FALSE(sys.dir.exists("inbound/0000FFFA.SUA"));
  EXPECT_TRUE(sys.dir.exists("inbound/0000FFFA.TU1"));
  EXPECT_TRUE(sys.dir.exists("inbound/0000FFFA.WE~"));
  EXPECT_THAT(sys.Log(), HasSubstr("  Unknown packer in arcmail packet " + sys.config.inboundDir +
                                   "0000FFFA.TU5 -> renamed to 0000FFFA.TU1\n"));
  EXPECT_THAT(sys.Log(), HasSubstr("  2 mail-packets imported\n"));
}

// Two systems' bundles of one day whose packets have the same name (both
// named after their sender's clock): the archiver would overwrite the
// first packet with the second if both bundles were unpacked before
// importing.
TEST_F(TossTest, PacketsOfTheSameNameInTwoBundlesAreBothTossed) {
  if (!sys.host.fileExists("/usr/bin/zip")) GTEST_SKIP() << "zip is not installed";
  sys.config.archiver(cfg::kSlotPkzip).packCommand = "zip -jqX %1 %2";
  sys.config.archiver(cfg::kSlotPkzip).unpackCommand = "unzip -joqqC %1 *.PKT -d %2";
  sys.Start();
  LinuxHost real;
  sys.host.programHandler = [&](const std::string& line) { return real.runProgram(line); };
  for (const char* bundle : {"0000FFFA.MO1", "0000FFFB.MO1"}) {
    const std::string work = sys.dir.makeDir(std::string("work-") + bundle);
    WriteWholeFile(work + "/AAAA0001.PKT",
                   PacketBytes(FromSystemA(), {Echo("ECHO.BASE", std::string("In ") + bundle)}));
    ASSERT_EQ(real.runProgram("zip -jqX " + sys.config.inboundDir + bundle + " " + work +
                              "/AAAA0001.PKT").exitCode, 0);
  }

  std::uint16_t count = 0;
  TossRun run = sys.Run();
  ASSERT_EQ(ImportEchomail(run, count), status::kOk);
  EXPECT_EQ(count, 2);
  std::set<std::string> subjects;
  for (const auto& stored : sys.Board(kBaseArea)) subjects.insert(stored.message.subject);
  EXPECT_EQ(subjects, (std::set<std::string>{"In 0000FFFA.MO1", "In 0000FFFB.MO1"}));
}

TEST_F(TossTest, TooLittleRoomStopsBeforeUnpacking) {
  sys.config.minFreeInboundKb = 100;
  sys.Start();
  sys.dir.writeFile("inbound/0000FFFA.MO1", "PK\x03\x04");
  // Exactly the minimum counts as too little.
  sys.host.freeDiskByDir[sys.config.inboundDir] = 100 * 1024;
  std::uint16_t count = 0;
  TossRun run = sys.Run();
  EXPECT_EQ(ImportEchomail(run, count), status::kNoRoomOnDisk);
  EXPECT_THAT(sys.screen.str(), HasSubstr("Not enough room on drive C\a\n"));
  EXPECT_THAT(sys.Log(), HasSubstr("  Not enough room on drive C\n"));
  EXPECT_TRUE(sys.dir.exists("inbound/0000FFFA.MO1"));
  EXPECT_TRUE(sys.host.commandsRun.empty());
}

}  // namespace
}  // namespace vmr
