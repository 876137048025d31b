/*
 * Tests the netmail import: the own-address check, the filing of a netmail taken from a packet,
 * and the pass over a folder of numbered .MSG files. A test lays its files down byte by byte, sets
 * the config, runs the import, and then looks at the files, the message base, the log, the
 * counters and the result bits. State carries over between passes through the folder's info file
 * with its scan mark, the attribute word of each message, and the message base. Failures come in
 * two ways: a fake host that refuses a chosen write, and a child process killed at a chosen file
 * change, after which an undisturbed pass must put things right.
 */
#include "processor/netmail_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "datafiles/area_record.h"
#include "host/fake_host.h"
#include "msgbase/existing_base_check.h"
#include "msgbase/msg_test_support.h"
#include "processor/run_driver.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::MsgHeaderFields;
using testing::WordIn;

// Value 4 in the attribute word at offset 186 of a .MSG file. The tests compare the whole word
// with it, so they also prove that no other bit was set along the way.
constexpr std::uint16_t kFtsReceived = 1u << 2;

// One run's worth of the things the netmail import touches, in a scratch
// directory: the netmail folder, a message base, the log.
class NetmailTest : public ::testing::Test {
 public:
  void SetUp() override {
    host.sharing = false;
    SetDefaults(host, config);
    // The main address is repeated in the AKA list below; OwnAddressTest empties that list to show
    // that the repetition is not needed.
    config.mainAddress = {2, 292, 854, 0};
    config.akas.push_back(AkaEntry{{2, 292, 854, 0}, "", false});
    config.akas.push_back(AkaEntry{{21, 1, 5, 0}, "", false});
    config.netmailDir = dir.makeDir("netmail");
    config.messageBaseDir = dir.makeDir("msgbase");
    config.showDetails = true;
    ASSERT_TRUE(log.Open(dir.path("VELMOR.LOG"), "Velmor"));
  }

  // Bundles the fixture's objects for one call of the import. The results land in the fixture's
  // own members, so they can be checked after the run object is gone, and they add up when a test
  // makes several passes.
  NetmailRun Run() {
    // Derived from the config anew on each call, so a test must finish its changes to control line
    // options before it asks for a run.
    lineSettings = ControlLineSettingsOf(config, StandardProduct());
    return NetmailRun{host, config,   areas,      base,   store,   folders,
                      log,  counters, resultBits, screen, preparer};
  }

  // A netmail as the packet reader leaves it.
  static PackedMessage Netmail(const NetAddress& dest, const std::string& to = "Jane Sysop") {
    PackedMessage m;
    m.toName = to;
    m.fromName = "Bob Caller";
    m.subject = "Hello";
    m.origZone = 2;
    m.origNet = 292;
    m.origNode = 100;
    m.destZone = dest.zone;
    m.destNet = dest.net;
    m.destNode = dest.node;
    m.destPoint = dest.point;
    m.dateTime = {92, 3, 5, 7, 8, 9};
    m.isNetmail = true;
    return m;
  }

  static MessageText Text(PackedMessage& m, const std::string& body) {
    // For "Hi there\r" textLength is 9 and visibleChars is 8, as the closing carriage return is
    // not counted; an empty body gives 0 for both instead of wrapping below zero.
    MessageText t(body.begin(), body.end());
    m.textLength = static_cast<std::uint16_t>(body.size());
    m.visibleChars = static_cast<std::uint16_t>(body.empty() ? 0 : body.size() - 1);
    // The buffer ends up 1024 bytes longer than the text, so its size says nothing about the text;
    // textLength does.
    t.resize(t.size() + 1024);
    return t;
  }

  // ---- the folder pass ----

  // A netmail file laid down byte by byte: to Jane Sysop at 2:292/854 from
  // 2:292/100 unless the test changes the fields.
  static MsgHeaderFields Header(const std::string& subject) {
    // Only net and node are set here. A test that needs a zone or a point puts an INTL or TOPT
    // line into the text, which is where the pass finds them.
    MsgHeaderFields h;
    h.from = "Bob Caller";
    h.to = "Jane Sysop";
    h.subject = subject;
    h.date = "05 Mar 92  07:08:09";
    h.destNode = 854;
    h.destNet = 292;
    h.origNet = 292;
    h.origNode = 100;
    return h;
  }
  // The header takes 190 bytes, the text follows and a zero byte ends the file. Writing a number
  // again replaces the file, which also wipes the marks an earlier pass left in it.
  void WriteMsg(std::uint16_t n, const MsgHeaderFields& h, const std::string& text = "Hi\r") {
    dir.writeFile("netmail/" + std::to_string(n) + ".MSG",
                  testing::MsgHeaderBytes(h) + text + std::string(1, '\0'));
  }
  std::string Msg(int n) const {
    return dir.readFile("netmail/" + std::to_string(n) + ".MSG");
  }
  bool MsgExists(int n) const {
    return dir.exists("netmail/" + std::to_string(n) + ".MSG");
  }
  // While a message is being forwarded its copies carry extensions such as .F00 and .F01. After a
  // pass, failed or not, this list should be empty.
  std::vector<FileInfo> ForwardCopiesLeft() { return host.findFiles(config.netmailDir, "*.F??"); }
  unsigned Attribute(int n) const { return WordIn(Msg(n), 186); }

  // A Netmail area (board `number`) carrying `address`.
  void AddNetmailArea(std::uint16_t number, const NetAddress& address) {
    // The address is what ties a netmail to the area, and the number is the board it is stored in.
    // The ASSERT only leaves this helper on failure; the calling test goes on.
    AreaRecord record;
    record.echoName = "NETMAIL" + std::to_string(number);
    record.mailType = MailType::kNetmail;
    record.setOriginAddress(address);
    ASSERT_EQ(areas.insert(host, record, number), 0);
  }

  void OpenBase() {
    // The base has to exist on disk before it can be opened, so the order of these two calls
    // matters.
    ASSERT_EQ(base.create(config.messageBaseDir), 0);
    ASSERT_EQ(base.open(config.messageBaseDir, BaseMode::Normal), 0);
  }

  // The subjects of the messages of `board`, in index order.
  std::vector<std::string> BoardSubjects(int board) {
    // The index hit serves here only for the header's position; the subject has to be read from
    // the header. The order shows which message was stored first, and several tests rely on that.
    std::vector<std::string> subjects;
    IndexHit hit;
    for (bool more = base.scanFirst(board, hit); more; more = base.scanNext(board, hit)) {
      PackedMessage m;
      HudsonHeader header;
      EXPECT_EQ(base.readHeader(hit.headerPos, m, header), 0);
      subjects.push_back(m.subject);
    }
    return subjects;
  }

  // Runs one folder pass with a fresh count. The count is copied to lastCount whatever the status,
  // so a test of a refused pass can check it too.
  ErrorCode Pass(bool rescan = false) {
    NetmailRun run = Run();
    std::uint16_t count = 0;
    const ErrorCode st = NetmailFolderPass(run, config.netmailDir, rescan, count);
    lastCount = count;
    return st;
  }

  std::string Log() {
    // Without the flush, lines still held by the writer would be missing from the file read below.
    // The log is never emptied, so a later call also returns the lines of earlier passes.
    log.Flush();
    return dir.readFile("VELMOR.LOG");
  }

  // Members are built in this order and destroyed in reverse. The base, the store and the log take
  // the host, the folders take the store, and the preparer takes the settings and serials, so each
  // must stay below what it is built from.
  vmr::testing::ScratchDir dir;
  FakeHost host;
  std::uint16_t lastCount = 0;
  ProcessorConfig config;
  AreaTable areas;
  HudsonBase base{host};
  MsgDirStore store{host, MsgDirSettings{2, 16383}};
  MsgFolders folders{store};
  LogWriter log{host};
  RunCounters counters;
  std::uint16_t resultBits = 0;
  std::ostringstream screen;
  ControlLineSettings lineSettings;
  MessageSerials serials;
  ControlLinePreparer preparer{lineSettings, serials};
};

// Net, node and point have to match exactly, while the zone is looser: 1/5 is ours with zone 21, 0
// or 2, but not with zone 3.
TEST_F(NetmailTest, OwnAddressTest) {
  struct Case {
    NetAddress dest;
    bool ours;
  } const cases[] = {
      {{2, 292, 854, 0}, true},   // the main address
      {{0, 292, 854, 0}, true},   // zone 0 is any of our zones
      {{21, 1, 5, 0}, true},      // an AKA in its own zone
      {{0, 1, 5, 0}, true},       // the AKA with zone 0
      {{2, 1, 5, 0}, true},       // the AKA seen in our main zone
      {{3, 1, 5, 0}, false},      // the AKA's net/node in a foreign zone
      {{2, 292, 854, 1}, false},  // a point of ours is not us
      {{2, 292, 855, 0}, false},
  };
  // The failure message names the address, as all cases share one line.
  for (const auto& c : cases) {
    EXPECT_EQ(IsOwnAddress(config, c.dest.zone, c.dest.net, c.dest.node, c.dest.point), c.ours)
        << FormatAddress(c.dest);
  }
  // The main address counts without being repeated in the AKA list.
  config.akas.clear();
  EXPECT_TRUE(IsOwnAddress(config, 2, 292, 854, 0));
  EXPECT_FALSE(IsOwnAddress(config, 21, 1, 5, 0));
}

TEST_F(NetmailTest, NetmailFromPacketIsFiledAsTheNextFile) {
  dir.writeFile("netmail/4.MSG", "occupied");
  // The folder info is set by hand to agree with the file just written: 4 is taken, so the next
  // netmail has to become 5.MSG.
  folders.folder(config.netmailDir).info = MsgDirInfo{true, 0, 0, false, 0, 0, false, 4, 0, false};
  NetmailRun run = Run();
  PacketCounters packet;

  PackedMessage transit = Netmail({2, 292, 900, 0});
  MessageText text = Text(transit, "");  // empty, and not ours: still filed
  config.killEmptyMessages = true;
  ASSERT_EQ(FileNetmailFromPacket(run, packet, transit, text), 0);

  PackedMessage mine = Netmail({2, 292, 854, 0});
  MessageText mineText = Text(mine, "Hi there\r");
  ASSERT_EQ(FileNetmailFromPacket(run, packet, mine, mineText), 0);

  // Zone 0 still makes this address ours, so unlike the empty transit message above it falls under
  // killEmptyMessages.
  PackedMessage emptyMine = Netmail({0, 292, 854, 0});
  MessageText emptyText = Text(emptyMine, "");
  ASSERT_EQ(FileNetmailFromPacket(run, packet, emptyMine, emptyText), 0);

  // The killed netmail counts as imported as well: two filed and one killed make three.
  EXPECT_EQ(packet.netmailsImported, 3);
  EXPECT_EQ(packet.emptyNetmailsKilled, 1);
  EXPECT_EQ(resultBits & result::kMailForMailer, result::kMailForMailer);
  // 4.MSG was taken: the two files are 5 and 6, the killed one is nowhere.
  const std::string five = dir.readFile("netmail/5.MSG");
  const std::string six = dir.readFile("netmail/6.MSG");
  EXPECT_EQ(dir.readFile("netmail/4.MSG"), "occupied");
  EXPECT_FALSE(dir.exists("netmail/7.MSG"));
  // Mail for another system is stored with the in-transit bit, mail for us with no attribute at
  // all, which is what lets the two be told apart later.
  EXPECT_EQ(WordIn(five, 186), fts_attr::kInTransit);
  EXPECT_EQ(WordIn(six, 186), 0u);
  // The addressee starts at offset 36 of the header and the text at offset 190.
  EXPECT_EQ(five.substr(36, 10), std::string("Jane Sysop"));
  EXPECT_EQ(six.substr(190, 9), "Hi there\r");
  EXPECT_TRUE(folders.folder(config.netmailDir).info.netNumberDirty);
  // One letter for each file written; the killed netmail prints nothing.
  EXPECT_EQ(screen.str(), "ww");
}

TEST_F(NetmailTest, NetmailFromPacketFailingWriteIsTheStatus) {
  NetmailRun run = Run();
  PacketCounters packet;
  PackedMessage m = Netmail({2, 292, 854, 0});
  MessageText text = Text(m, "Hi there\r");
  // The host counts writes from this call on and refuses just the one with this number; later
  // writes work again, which lets other tests follow a failed pass with a good one.
  host.failWriteNumber(1);
  EXPECT_EQ(FileNetmailFromPacket(run, packet, m, text), 154);
  // The packet keeps the message; no broken file is left behind.
  EXPECT_FALSE(dir.exists("netmail/1.MSG"));
  EXPECT_EQ(screen.str(), "");
}

// The areafix and filefix services as the tests want them to answer.
class FakeServices : public RequestServices {
 public:
  // The comparison is exact, so a request written to "AREAFIX" would not be recognised by this
  // object.
  bool IsAreafixName(const std::string& toName) override { return toName == "Areafix"; }
  bool IsFilefixName(const std::string& toName) override { return toName == "Filefix"; }
  ErrorCode AreafixRequest(PackedMessage& message, MessageText&) override {
    // The subject is recorded before it is overwritten, so the test sees what the service was
    // given. The new subject then shows up in any copy the pass stores afterwards.
    requests.push_back("areafix " + message.subject);
    message.subject = "answered";
    return answer;
  }
  ErrorCode FilefixRequest(PackedMessage& message, MessageText&) override {
    requests.push_back("filefix " + message.subject);
    return answer;
  }
  std::vector<std::string> requests;
  // Returned by both request methods. With 0 the request is done with; with another value, such as
  // 300, the pass is expected to store the message as the service left it.
  ErrorCode answer = 0;
};

TEST_F(NetmailTest, OwnNetmailGoesIntoItsNetmailBoard) {
  OpenBase();
  AddNetmailArea(3, {2, 292, 854, 0});
  AddNetmailArea(4, {21, 1, 5, 0});
  AddNetmailArea(201, {2, 292, 854, 7});  // above 200: no board
  // Mail for the second address, 21:1/6, shares the board of the first, 21:1/5. No area of its own
  // is added for it, so only the group can bring it to board 4.
  config.netmailBoardGroups.push_back({{21, 1, 5, 0}, {{21, 1, 6, 0}}});
  config.akas.push_back(AkaEntry{{2, 292, 854, 7}, "", false});
  config.akas.push_back(AkaEntry{{21, 1, 6, 0}, "", false});
  // A netmail to this name stays in the folder even though its address is ours. The message below
  // spells it "Point Manager", so the match ignores case.
  config.externalNames.push_back("POINT MANAGER");

  WriteMsg(1, Header("to the main address"));
  MsgHeaderFields h = Header("to the zone 21 aka");
  // The header holds only 1/5; the INTL line in the text supplies zone 21. Without it the address
  // would be read in another zone.
  h.destNet = 1;
  h.destNode = 5;
  WriteMsg(2, h, "\x01INTL 21:1/5 2:292/100\rHello\r");
  h.subject = "to a group member";
  h.destNode = 6;
  WriteMsg(3, h, "\x01INTL 21:1/6 2:292/100\rHello\r");
  h = Header("to an external name");
  h.to = "Point Manager";
  WriteMsg(4, h);
  h = Header("to a point whose area is no board");
  // The TOPT line turns 2:292/854 into point 7 of it. That is an AKA of ours, but its area is
  // number 201, so the file stays unmoved and unmarked.
  WriteMsg(5, h, "\x01TOPT 7\rHello\r");
  h = Header("for another system");
  h.destNode = 900;
  WriteMsg(6, h);

  ASSERT_EQ(Pass(), 0);
  // The count covers the files looked at, not the files moved: six here, of which three went into
  // the base.
  EXPECT_EQ(lastCount, 6);
  EXPECT_EQ(BoardSubjects(3), std::vector<std::string>{"to the main address"});
  EXPECT_EQ(BoardSubjects(4), (std::vector<std::string>{"to the zone 21 aka", "to a group member"}));
  for (int n : {1, 2, 3}) EXPECT_EQ(Attribute(n), kFtsReceived) << n;
  for (int n : {4, 5, 6}) EXPECT_EQ(Attribute(n), 0u) << n;
  EXPECT_EQ(counters.importedPerBoard[3], 1);
  EXPECT_EQ(counters.importedPerBoard[4], 2);
  EXPECT_EQ(areas.entry(4)->importedThisRun, 2);
  // The whole word is compared: nothing was forwarded or left in transit, so the bit that reports
  // mail for the mailer must be absent.
  EXPECT_EQ(resultBits, result::kNetmailImported);
  EXPECT_THAT(screen.str(), HasSubstr("1.MSG"));
  EXPECT_THAT(screen.str(), HasSubstr(" ... s\n"));

  // The netmail bit stays in the base, and the INTL of the zone 21
  // message went in with it.
  IndexHit hit;
  ASSERT_TRUE(base.scanFirst(4, hit));
  PackedMessage stored;
  HudsonHeader header;
  ASSERT_EQ(base.readHeader(hit.headerPos, stored, header), 0);
  EXPECT_EQ(header.netAttr, 0);
  EXPECT_EQ(header.msgAttr & 0x04, 0x04);

  // A second pass finds nothing new to store, with or without a rescan.
  ASSERT_EQ(Pass(), 0);
  // The scan mark now stands at the last file, so a plain pass sees nothing. The rescan below
  // looks at all six again, and the received bit on files 1 to 3 is what tells it they were
  // already stored.
  EXPECT_EQ(lastCount, 0);
  ASSERT_EQ(Pass(true), 0);
  EXPECT_EQ(lastCount, 6);
  EXPECT_EQ(BoardSubjects(3).size(), 1u);
  EXPECT_EQ(BoardSubjects(4).size(), 2u);
}

TEST_F(NetmailTest, KillProcessedRequestsErasesWhatWasMoved) {
  OpenBase();
  AddNetmailArea(3, {2, 292, 854, 0});
  // With this switch the source is removed after the move instead of being marked received. The
  // message for node 900 was not moved and therefore must survive.
  config.killProcessedRequests = true;
  WriteMsg(1, Header("moved"));
  MsgHeaderFields h = Header("stays");
  h.destNode = 900;
  WriteMsg(2, h);
  ASSERT_EQ(Pass(), 0);
  EXPECT_FALSE(MsgExists(1));
  EXPECT_TRUE(MsgExists(2));
  EXPECT_EQ(BoardSubjects(3), std::vector<std::string>{"moved"});
}

TEST_F(NetmailTest, EmptyNetmailForUsIsKilledOnlyWhenAsked) {
  OpenBase();
  AddNetmailArea(3, {2, 292, 854, 0});
  // The order matters because the log keeps growing: with killing on first, its log line would
  // still be there when the round without killing checks for its absence.
  for (const bool kill : {false, true}) {
    SCOPED_TRACE(kill);
    // A text made up only of control lines counts as empty. Writing the file again in the second
    // round also clears the received mark of the first.
    WriteMsg(1, Header("only control lines"), "\x01MSGID: 2:292/100 1234abcd\r");
    MsgHeaderFields h = Header("empty, not ours");
    h.destNode = 900;
    WriteMsg(2, h, "");
    config.killEmptyMessages = kill;
    // A rescan is needed, since the first round moved the scan mark past both files and the second
    // would otherwise skip them.
    ASSERT_EQ(Pass(true), 0);
    EXPECT_EQ(MsgExists(1), !kill);
    EXPECT_TRUE(MsgExists(2));
    EXPECT_EQ(Log().find("1 empty message killed in " + config.netmailDir) != std::string::npos,
              kill);
  }
  EXPECT_THAT(screen.str(), HasSubstr(" ... k\n"));
  // Moved once while killing was off.
  EXPECT_EQ(BoardSubjects(3), std::vector<std::string>{"only control lines"});
}

TEST_F(NetmailTest, ScanMarkLeavesOldFilesAloneUnlessRescanned) {
  OpenBase();
  AddNetmailArea(3, {2, 292, 854, 0});
  for (std::uint16_t n = 1; n <= 3; ++n) WriteMsg(n, Header("message " + std::to_string(n)));
  std::uint32_t stamp = 0;
  // The mark is a file number together with that file's time, so the time is taken from 2.MSG
  // itself to make the two agree.
  ASSERT_EQ(host.getFileTime(dir.path("netmail/2.MSG"), stamp), 0);
  testing::DirInfoFields info;
  info.scanMark = 2;
  info.scanTime = stamp;
  dir.writeFile("netmail/MSGINFO.VMR", testing::DirInfoBytes(info));

  ASSERT_EQ(Pass(), 0);
  EXPECT_EQ(lastCount, 1);
  EXPECT_EQ(BoardSubjects(3), std::vector<std::string>{"message 3"});
  // The word at offset 8 of the info file is the scan mark, which has moved from 2 to 3.
  EXPECT_EQ(WordIn(dir.readFile("netmail/MSGINFO.VMR"), 8), 3u);

  ASSERT_EQ(Pass(true), 0);
  EXPECT_EQ(lastCount, 3);
  // Message 3 comes first because the earlier pass stored it. The rescan adds 1 and 2 behind it
  // and does not store 3 a second time.
  EXPECT_EQ(BoardSubjects(3),
            (std::vector<std::string>{"message 3", "message 1", "message 2"}));
}

TEST_F(NetmailTest, LocalKillSentFilesDoNotMoveTheMark) {
  MsgHeaderFields h = Header("outgoing");
  h.destNode = 900;
  WriteMsg(1, h);
  h.attribute = (1u << 8) | (1u << 7);  // local, kill/sent: the packer's
  WriteMsg(2, h);
  ASSERT_EQ(Pass(), 0);
  // The mark stops at 1 although 2.MSG exists and the pass succeeded. A file that is both local
  // and kill/sent, attribute 0x180, is not counted as scanned.
  EXPECT_EQ(WordIn(dir.readFile("netmail/MSGINFO.VMR"), 8), 1u);
}

TEST_F(NetmailTest, ForwardRules) {
  // The names match without regard to case, and the flag after the address says whether the source
  // is erased. In an address pattern -1 matches any value, so the second rule takes every node and
  // point of 2:292.
  config.forwardRules.push_back(
      {"COORDINATOR", {2, 292, 854, 0}, false, {{"Jane Sysop", {2, 292, 854, 1}}, {"Far Away", {3, 7, 8, 0}}}});
  config.forwardRules.push_back({"SYSOP", {2, 292, -1, -1}, true, {{"Bob", {2, 292, 855, 0}}}});
  MsgHeaderFields h = Header("kept and marked");
  h.to = "Coordinator";
  // These bits must not reach the copies, which are checked below to carry just kill/sent and
  // local.
  h.attribute = fts_attr::kPrivate | fts_attr::kCrash | fts_attr::kSent;
  WriteMsg(1, h);
  h = Header("erased");
  h.to = "sysop";
  WriteMsg(2, h);
  h = Header("file attached");
  h.to = "Sysop";
  h.attribute = fts_attr::kFileAttached;
  WriteMsg(3, h);
  h.subject = "file request";
  h.attribute = fts_attr::kFileRequest;
  WriteMsg(4, h);
  h = Header("no matching pattern");
  h.to = "Sysop";
  // Net 293 lies outside the pattern 2:292, so the name alone does not trigger the rule.
  h.destNet = 293;
  WriteMsg(5, h);

  ASSERT_EQ(Pass(), 0);
  // Copies 6 and 7 from message 1, 8 from message 2.
  ASSERT_TRUE(MsgExists(8));
  EXPECT_FALSE(MsgExists(9));
  const std::string six = Msg(6), seven = Msg(7), eight = Msg(8);
  EXPECT_EQ(six.substr(36, 11), std::string("Jane Sysop\0", 11));
  EXPECT_EQ(WordIn(six, 186), fts_attr::kKillSent | fts_attr::kLocal);
  // The point goes into a TOPT line. Both ends are in zone 2, so no INTL line is written; the copy
  // for 3:7/8 crosses zones and needs one.
  EXPECT_THAT(six, HasSubstr("\x01TOPT 1\r"));
  EXPECT_THAT(six, Not(HasSubstr("INTL")));
  EXPECT_EQ(seven.substr(36, 9), std::string("Far Away\0", 9));
  EXPECT_THAT(seven, HasSubstr("\x01INTL 3:7/8 2:292/100\r"));
  EXPECT_EQ(eight.substr(36, 4), std::string("Bob\0", 4));
  EXPECT_EQ(WordIn(eight, 166), 855u);
  EXPECT_EQ(resultBits & result::kMailForMailer, result::kMailForMailer);

  // Message 1 stays with its forwarded mark and its text; 2 is gone; the
  // file-attach and file-request messages and 5 are untouched.
  const std::string one = Msg(1);
  // These two bytes, 0x01 and 0x5A at offset 142, are the forwarded mark. They are zero in a
  // message that was not forwarded.
  EXPECT_EQ(one[142], '\x01');
  EXPECT_EQ(one[143], '\x5A');
  EXPECT_EQ(one.substr(190), std::string("Hi\r") + '\0');
  EXPECT_FALSE(MsgExists(2));
  EXPECT_EQ(Msg(3)[142], '\0');
  EXPECT_EQ(Msg(4)[142], '\0');
  EXPECT_EQ(Msg(5)[142], '\0');
  EXPECT_THAT(Log(), HasSubstr("2 message forwarded in " + config.netmailDir));

  // Forwarded once only, also when everything is looked at again.
  ASSERT_EQ(Pass(true), 0);
  EXPECT_FALSE(MsgExists(9));
}

TEST_F(NetmailTest, ForwardCopyThatCannotBeStoredLeavesTheSourceAsItWas) {
  // The rule erases its source, so a copy lost without notice would lose the message. The source
  // may go only when all copies are stored.
  config.forwardRules.push_back(
      {"SYSOP", {-1, -1, -1, -1}, true, {{"One", {2, 292, 1, 0}}, {"Two", {2, 292, 2, 0}}}});
  MsgHeaderFields h = Header("must not vanish");
  h.to = "Sysop";
  WriteMsg(1, h);
  const std::string before = Msg(1);
  // The first copy is written, the second fails.
  host.failWriteNumber(2);
  ASSERT_EQ(Pass(), 0);
  // The first copy had been written, yet it is withdrawn too. Keeping it would give "One" a second
  // copy when the message is forwarded again. The failure is logged, and the pass itself still
  // answers 0.
  EXPECT_EQ(Msg(1), before);
  EXPECT_FALSE(MsgExists(2));
  EXPECT_FALSE(MsgExists(3));
  EXPECT_THAT(Log(), HasSubstr(config.netmailDir + "1.MSG, "));
  EXPECT_TRUE(ForwardCopiesLeft().empty());
  // The next pass forwards it in full and erases it.
  ASSERT_EQ(Pass(), 0);
  EXPECT_FALSE(MsgExists(1));
  EXPECT_EQ(Msg(2).substr(36, 4), std::string("One\0", 4));
  EXPECT_EQ(Msg(3).substr(36, 4), std::string("Two\0", 4));
  EXPECT_FALSE(MsgExists(4));
  EXPECT_TRUE(ForwardCopiesLeft().empty());
}

TEST_F(NetmailTest, ReaddressRules) {
  // A rule holds a name, the address to look for and the new address. The first one applies only
  // to point 99, which the message shows in its TOPT line alone.
  config.readdressRules.push_back({"JANE SYSOP", {2, 292, 854, 99}, {2, 292, 854, 1}});
  config.readdressRules.push_back({"BOB", {-1, -1, -1, -1}, {3, 7, 8, 0}});
  // This rule would match the second message as well. If attaches were forwarded, a 3.MSG would
  // appear.
  config.forwardRules.push_back({"BOB", {-1, -1, -1, -1}, false, {{"Nobody", {2, 2, 2, 0}}}});
  WriteMsg(1, Header("to a point"), "\x01TOPT 99\rHello\r");
  MsgHeaderFields h = Header("attach readdressed");
  h.to = "Bob";
  h.attribute = fts_attr::kFileAttached;
  WriteMsg(2, h, "Hello\r");

  ASSERT_EQ(Pass(), 0);
  const std::string one = Msg(1);
  // The header as before, but for the date written, which a new header
  // takes from the message date.
  const std::string expected = testing::MsgHeaderBytes(Header("to a point"));
  // Of the 190 header bytes only 176 to 179 are left out of the comparison.
  EXPECT_EQ(one.substr(0, 176), expected.substr(0, 176));
  EXPECT_EQ(one.substr(180, 10), expected.substr(180, 10));
  EXPECT_THAT(one.substr(190), ::testing::StartsWith("\x01TOPT 1\rHello\r"));
  EXPECT_EQ(one.back(), '\0');
  const std::string two = Msg(2);
  // Offset 166 holds the destination node and 174 the destination net. The move to zone 3 also
  // needs the INTL line checked below, as the text had none.
  EXPECT_EQ(WordIn(two, 166), 8u);
  EXPECT_EQ(WordIn(two, 174), 7u);
  // Readdressing keeps the attributes, unlike forwarding, which gives its copies new ones.
  EXPECT_EQ(WordIn(two, 186), fts_attr::kFileAttached);
  EXPECT_THAT(two.substr(190), ::testing::StartsWith("\x01INTL 3:7/8 2:292/100\rHello\r"));
  EXPECT_FALSE(MsgExists(3));  // a file attach is never forwarded
  const std::string logText = Log();
  EXPECT_THAT(logText, HasSubstr("Readdress 1.MSG from 2:292/854.99 to 2:292/854.1"));
  EXPECT_THAT(logText, HasSubstr("Readdress 2.MSG from 2:292/854 to 3:7/8"));
  EXPECT_THAT(logText, HasSubstr("2 message readdressed in " + config.netmailDir));
}

TEST_F(NetmailTest, ReaddressThatCannotBeWrittenKeepsTheOriginal) {
  config.readdressRules.push_back({"JANE SYSOP", {-1, -1, -1, -1}, {2, 292, 1, 0}});
  WriteMsg(1, Header("keep me"), "Hello\r");
  const std::string before = Msg(1);
  log.Close();  // the log line would take the failing write
  host.failWriteNumber(1);
  ASSERT_EQ(Pass(), 0);
  EXPECT_EQ(Msg(1), before);
  // The new form is first written as a .RDR file. When that write fails it is removed, and 1.MSG
  // has not been touched yet.
  EXPECT_FALSE(dir.exists("netmail/1.RDR"));
  // The scan mark stays below the file, otherwise the next pass would skip it and the message
  // would keep its old address.
  EXPECT_EQ(WordIn(dir.readFile("netmail/MSGINFO.VMR"), 8), 0u);
  ASSERT_EQ(Pass(), 0);
  EXPECT_EQ(WordIn(Msg(1), 166), 1u);
}

TEST_F(NetmailTest, ReaddressInterruptedBetweenItsStepsIsCompletedByTheNextPass) {
  // A killed pass left the finished new form beside a removed original.
  config.readdressRules.push_back({"JANE SYSOP", {-1, -1, -1, -1}, {2, 292, 1, 0}});
  MsgHeaderFields h = Header("new form");
  h.destNode = 1;
  // A .RDR file with no .MSG beside it is the only copy left of the message, so the pass has to
  // turn it back into 1.MSG.
  dir.writeFile("netmail/1.RDR", testing::MsgHeaderBytes(h) + "Hello\r" + '\0');
  // And an unfinished one beside an original that is still there.
  MsgHeaderFields other = Header("original");
  other.destNode = 900;
  // The rule does not match this name, so 2.MSG could change only through a wrong recovery. As the
  // original still exists, the torn form must be thrown away.
  other.to = "Someone";
  WriteMsg(2, other);
  dir.writeFile("netmail/2.RDR", "torn");
  ASSERT_EQ(Pass(), 0);
  EXPECT_EQ(Msg(1).substr(72, 8), "new form");
  EXPECT_EQ(Msg(2).substr(72, 8), "original");
  EXPECT_FALSE(dir.exists("netmail/1.RDR"));
  EXPECT_FALSE(dir.exists("netmail/2.RDR"));
}

TEST_F(NetmailTest, RequestsForTheServices) {
  OpenBase();
  AddNetmailArea(3, {2, 292, 854, 0});
  struct Case {
    const char* name;
    bool areafixOn;
    bool filefixOn;
    bool withServices;
    ErrorCode answer;
    const char* request;   // what the service saw, "" none
    bool inBase;           // moved into board 3 as ordinary netmail
    bool marked;           // source marked received
    bool storedBack;       // a received/sent/local copy as the service left it
    const char* logText;
  } const cases[] = {
      {"areafix answered", true, true, true, 0, "areafix request", false, true, false, ""},
      {"areafix left a status", true, true, true, 300, "areafix request", false, true, true, ""},
      {"areafix switched off", false, true, true, 0, "", true, true, false, ""},
      {"filefix answered", true, true, true, 0, "filefix request", false, true, false, ""},
      {"filefix switched off", true, false, true, 0, "", true, true, false, ""},
      {"no areafix service", true, true, false, 0, "", false, false, false,
       "the areafix service is not available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a clean folder. A leftover info file would put the scan mark at or
    // above 1 and the new request would be skipped; a leftover 2.MSG would look like a copy stored
    // back.
    for (const char* f : {"netmail/1.MSG", "netmail/2.MSG", "netmail/MSGINFO.VMR"}) {
      std::filesystem::remove(dir.path(f));
    }
    const bool filefix = std::string(c.name).starts_with("filefix");
    MsgHeaderFields h = Header("request");
    h.to = filefix ? "Filefix" : "Areafix";
    if (!c.withServices) h.to = "AREAFIX";  // one of the configured names
    WriteMsg(1, h, "%LIST\r");
    config.areafixEnabled = c.areafixOn;
    config.filefixEnabled = c.filefixOn;
    FakeServices services;
    services.answer = c.answer;
    // Pass() is not used here because the service object has to be hung onto the run before the
    // call.
    NetmailRun run = Run();
    if (c.withServices) run.services = &services;
    // The base is shared by all cases and keeps growing, so only the difference made by this case
    // is checked.
    const std::size_t inBaseBefore = BoardSubjects(3).size();
    counters = RunCounters{};
    std::uint16_t count = 0;
    ASSERT_EQ(NetmailFolderPass(run, config.netmailDir, false, count), 0);

    EXPECT_EQ(services.requests.empty() ? "" : services.requests[0], std::string(c.request));
    // A request whose service is switched off is handled like any other netmail for us and goes to
    // board 3.
    EXPECT_EQ(BoardSubjects(3).size() - inBaseBefore, c.inBase ? 1u : 0u);
    EXPECT_EQ(Attribute(1), c.marked ? kFtsReceived : 0u);
    EXPECT_EQ(MsgExists(2), c.storedBack);
    if (c.storedBack) {
      // The copy is stored as received, sent and local, and its subject "answered" proves that it
      // holds the service's version and not the original request.
      EXPECT_EQ(Attribute(2), kFtsReceived | fts_attr::kSent | fts_attr::kLocal);
      EXPECT_EQ(Msg(2).substr(72, 9), std::string("answered\0", 9));
    }
    EXPECT_EQ(counters.areafixRequests, std::string(c.request).starts_with("areafix") ? 1 : 0);
    EXPECT_EQ(counters.filefixRequests, std::string(c.request).starts_with("filefix") ? 1 : 0);
    if (*c.logText != 0) {
      EXPECT_THAT(Log(), HasSubstr(c.logText));
    }
    if (!c.marked) {
      // Left for a run that has the service: the mark stays below it.
      EXPECT_EQ(WordIn(dir.readFile("netmail/MSGINFO.VMR"), 8), 0u);
    }
  }
}

TEST_F(NetmailTest, FailedMoveIntoTheBaseLeavesTheFileForTheNextPass) {
  OpenBase();
  AddNetmailArea(3, {2, 292, 854, 0});
  WriteMsg(1, Header("first"));
  WriteMsg(2, Header("second"));
  WriteMsg(3, Header("third"));
  // Write 1 is the move record of 1.MSG, 2 its first write into the base.
  host.failWriteNumber(2);
  ASSERT_EQ(Pass(), 0);
  // The failed file keeps attribute 0, which is how the next pass knows that it still has to be
  // moved. The other two are handled although the one before them failed.
  EXPECT_EQ(Attribute(1), 0u);
  EXPECT_EQ(Attribute(2), kFtsReceived);
  EXPECT_EQ(Attribute(3), kFtsReceived);
  EXPECT_THAT(Log(), HasSubstr(config.netmailDir + "1.MSG, "));
  // The mark stays below the file that failed although 2 and 3 were done.
  EXPECT_EQ(WordIn(dir.readFile("netmail/MSGINFO.VMR"), 8), 0u);
  // The move record, a .VMB file beside the message, must not outlive the failed move.
  EXPECT_FALSE(dir.exists("netmail/1.VMB"));

  ASSERT_EQ(Pass(), 0);
  EXPECT_EQ(Attribute(1), kFtsReceived);
  // The second pass starts again below 1 and sees all three files. Only "first" is new to the
  // base, so it ends up last and the others are not doubled.
  EXPECT_EQ(BoardSubjects(3), (std::vector<std::string>{"second", "third", "first"}));
  EXPECT_EQ(WordIn(dir.readFile("netmail/MSGINFO.VMR"), 8), 3u);
}

TEST_F(NetmailTest, NotEnoughMemoryDoesNothing) {
  WriteMsg(1, Header("untouched"));
  // One kilobyte more than the largest message is not enough. The pass gives up before it touches
  // the folder, so not even the info file is created.
  host.memoryLargestBlock = config.maxMessageSize + 1024;
  EXPECT_EQ(Pass(), status::kNotEnoughMemory);
  EXPECT_EQ(lastCount, 0);
  EXPECT_FALSE(dir.exists("netmail/MSGINFO.VMR"));
}

// A host whose process is killed (SIGKILL, nothing cleaned up) at its
// n-th change of a file outside `spared`: a write, a removal or a rename.
// The message base's files are spared: an append cut in its middle is the
// base's own recovery to answer, not the netmail pass's.
class DyingHost : public FakeHost {
 public:
  // With dieAt 0 the host never kills, as the counter is raised before it is compared and so
  // starts at 1. The second, undisturbed run uses this.
  DyingHost(int dieAt, std::string spared) : dieAt_(dieAt), spared_(std::move(spared)) {}

  DosError openFile(const std::string& path, OpenMode mode,
                    std::unique_ptr<HostFile>& out) override {
    const DosError err = FakeHost::openFile(path, mode, out);
    if (err == dos::kOk && !path.starts_with(spared_)) {
      // The real file moves into the wrapper, and the caller receives the wrapper in its place, so
      // writes outside the spared path are counted without the caller noticing.
      out = std::make_unique<File>(*this, std::move(out));
    }
    return err;
  }
  DosError removeFile(const std::string& path) override {
    step();
    return FakeHost::removeFile(path);
  }
  DosError moveFile(const std::string& from, const std::string& to) override {
    step();
    return FakeHost::moveFile(from, to);
  }
  // Called ahead of the change itself, so a kill at change 3 leaves the disk with changes 1 and 2
  // done and nothing of the third.
  void step() {
    if (++changes_ == dieAt_) ::raise(SIGKILL);
  }

 private:
  // Passes each call on to the file it owns and counts only writes. It refers to the host, so the
  // host has to outlive the open files.
  class File : public HostFile {
   public:
    File(DyingHost& host, std::unique_ptr<HostFile> base) : host_(host), base_(std::move(base)) {}
    DosError read(std::span<std::uint8_t> buf, std::size_t& got) override {
      return base_->read(buf, got);
    }
    DosError write(std::span<const std::uint8_t> data) override {
      host_.step();
      return base_->write(data);
    }
    DosError seek(std::uint64_t pos) override { return base_->seek(pos); }
    DosError position(std::uint64_t& pos) override { return base_->position(pos); }
    DosError size(std::uint64_t& out) override { return base_->size(out); }
    DosError truncate(std::uint64_t length) override { return base_->truncate(length); }
    DosError commit() override { return base_->commit(); }
    DosError lockRegion(std::uint64_t offset, std::uint64_t length) override {
      return base_->lockRegion(offset, length);
    }
    DosError unlockRegion(std::uint64_t offset, std::uint64_t length) override {
      return base_->unlockRegion(offset, length);
    }
    DosError close() override { return base_->close(); }

   private:
    DyingHost& host_;
    std::unique_ptr<HostFile> base_;
  };
  int dieAt_;
  std::string spared_;
  int changes_ = 0;
};

// Runs one pass over the folder of `dir` in a child process that is
// killed at its `dieAt`-th file change; answers whether it was killed.
bool PassKilledAt(const vmr::testing::ScratchDir& dir, int dieAt, BaseMode mode,
                  const std::function<void(ProcessorConfig&)>& configure = {}) {
  // The kill takes down only the child, while the files it left stay on disk for the parent to
  // examine. The child builds its own host and config from scratch, and the parent learns the
  // outcome from the wait status alone.
  const pid_t pid = ::fork();
  if (pid == 0) {
    DyingHost host(dieAt, dir.path("msgbase"));
    host.sharing = false;
    ProcessorConfig config;
    SetDefaults(host, config);
    config.mainAddress = {2, 292, 854, 0};
    // File names are appended directly to the folder names, so these must end in a slash.
    config.netmailDir = dir.path("netmail") + "/";
    config.messageBaseDir = dir.path("msgbase") + "/";
    // Calling an empty std::function would throw, and the default argument is an empty one.
    if (configure) configure(config);
    AreaTable areas;
    AreaRecord record;
    record.echoName = "NETMAIL";
    record.mailType = MailType::kNetmail;
    record.setOriginAddress({2, 292, 854, 0});
    HudsonBase base(host);
    MsgDirStore store(host, MsgDirSettingsOf(config));
    MsgFolders folders(store);
    LogWriter log(host);
    RunCounters counters;
    std::uint16_t resultBits = 0;
    std::ostringstream screen;
    ControlLineSettings lineSettings = ControlLineSettingsOf(config, StandardProduct());
    MessageSerials serials;
    ControlLinePreparer preparer(lineSettings, serials);
    if (areas.insert(host, record, 3) != 0 || base.open(config.messageBaseDir, mode) != 0) {
      ::_exit(2);
    }
    NetmailRun run{host, config, areas, base, store, folders, log, counters, resultBits,
                   screen, preparer};
    std::uint16_t count = 0;
    const ErrorCode st = NetmailFolderPass(run, config.netmailDir, false, count);
    // The child leaves through _exit, which runs no destructors, so closing the base and saving
    // the folder info have to be done by hand.
    IgnoreStatus(base.close());
    folders.saveAll();
    ::_exit(st == 0 ? 0 : 3);
  }
  int waitStatus = 0;
  ::waitpid(pid, &waitStatus, 0);
  // True means killed by the planned signal. A pass that ran to its end gives false, and exit
  // codes 2 (setup failed) and 3 (pass failed) are reported as test failures below.
  if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus) == SIGKILL;
  EXPECT_EQ(WEXITSTATUS(waitStatus), 0) << "the pass failed on its own at " << dieAt;
  return false;
}

// A run killed at any change of any file during a pass that moves
// netmail into the base, then a pass that finishes: every netmail for us
// is in its board exactly once and marked received, the one for another
// system is untouched, and the base passes its check.
TEST(NetmailKilledTest, MoveIntoTheBaseSurvivesAKillAtEveryStep) {
  // The two modes that write MSGINFO.BBS after every append; in the
  // normal mode it waits for the close, which a killed run never reaches.
  for (const BaseMode mode : {BaseMode::Sharing, BaseMode::Network}) {
    bool finished = false;
    // Each round uses a fresh directory and kills one change later than the round before. The loop
    // ends with the first round that no kill interrupts; the limit of 200 keeps a pass that never
    // finishes from looping forever.
    for (int dieAt = 1; !finished && dieAt < 200; ++dieAt) {
      SCOPED_TRACE("mode " + std::to_string(static_cast<int>(mode)) + ", killed at change " +
                   std::to_string(dieAt));
      vmr::testing::ScratchDir dir;
      dir.makeDir("netmail");
      const std::string baseDir = dir.makeDir("msgbase");
      {
        // A separate scope, so that this base and its host are gone before the child process opens
        // the same files.
        FakeHost host;
        HudsonBase base(host);
        ASSERT_EQ(base.create(baseDir), 0);
      }
      for (int n = 1; n <= 4; ++n) {
        MsgHeaderFields h = NetmailTest::Header("netmail " + std::to_string(n));
        if (n == 3) h.destNode = 900;  // not ours
        dir.writeFile("netmail/" + std::to_string(n) + ".MSG",
                      testing::MsgHeaderBytes(h) + "Text of " + std::to_string(n) + "\r" +
                          std::string(1, '\0'));
      }
      const std::string notOurs = dir.readFile("netmail/3.MSG");

      finished = !PassKilledAt(dir, dieAt, mode);
      // The next run, undisturbed.
      ASSERT_FALSE(PassKilledAt(dir, 0, mode));

      // A new host and a new base see only what reached the disk, with nothing remembered from the
      // killed or the finishing run.
      FakeHost host;
      host.sharing = false;
      ExistingBaseCheck check(host);
      const BaseCheckReport report = check.check(baseDir, false);
      std::string findings;
      for (const auto& line : report.lines) findings += line + "\n";
      EXPECT_EQ(report.problems, 0u) << findings;
      HudsonBase base(host);
      ASSERT_EQ(base.open(baseDir, BaseMode::Normal), 0);
      // Counting by subject catches both kinds of damage: a lost netmail is missing from the map,
      // and one stored twice shows a 2.
      std::map<std::string, int> seen;
      IndexHit hit;
      for (bool more = base.scanFirst(3, hit); more; more = base.scanNext(3, hit)) {
        PackedMessage m;
        HudsonHeader header;
        ASSERT_EQ(base.readHeader(hit.headerPos, m, header), 0);
        ++seen[m.subject];
      }
      IgnoreStatus(base.close());
      EXPECT_EQ(seen, (std::map<std::string, int>{{"netmail 1", 1}, {"netmail 2", 1}, {"netmail 4", 1}}));
      for (int n : {1, 2, 4}) {
        EXPECT_EQ(WordIn(dir.readFile("netmail/" + std::to_string(n) + ".MSG"), 186), kFtsReceived)
            << n;
        // A move record still lying here would mean that the finishing run had left a move open.
        EXPECT_FALSE(dir.exists("netmail/" + std::to_string(n) + ".VMB")) << n;
      }
      EXPECT_EQ(dir.readFile("netmail/3.MSG"), notOurs);
    }
    EXPECT_TRUE(finished) << "the pass never ran to its end";
  }
}

// The same for forwarding, with and without the KILL switch: after the
// killed run and one that finishes, every target has exactly one copy,
// the kept source carries its forwarded mark, the erased one is gone.
TEST(NetmailKilledTest, ForwardingSurvivesAKillAtEveryStep) {
  // Handed to both runs, because the finishing run needs the same rules to complete the
  // forwarding. One rule keeps its source and makes two copies, the other erases its source after
  // one.
  const auto configure = [](ProcessorConfig& config) {
    config.forwardRules.push_back({"COORDINATOR",
                                   {-1, -1, -1, -1},
                                   false,
                                   {{"Jane Point", {2, 292, 854, 1}}, {"Far Away", {3, 7, 8, 0}}}});
    config.forwardRules.push_back({"SYSOP", {-1, -1, -1, -1}, true, {{"Bob", {2, 292, 855, 0}}}});
  };
  bool finished = false;
  for (int dieAt = 1; !finished && dieAt < 200; ++dieAt) {
    SCOPED_TRACE("killed at change " + std::to_string(dieAt));
    vmr::testing::ScratchDir dir;
    dir.makeDir("netmail");
    const std::string baseDir = dir.makeDir("msgbase");
    {
      FakeHost host;
      HudsonBase base(host);
      ASSERT_EQ(base.create(baseDir), 0);
    }
    MsgHeaderFields h = NetmailTest::Header("kept");
    h.to = "Coordinator";
    dir.writeFile("netmail/1.MSG", testing::MsgHeaderBytes(h) + "One\r" + std::string(1, '\0'));
    h = NetmailTest::Header("erased");
    h.to = "Sysop";
    dir.writeFile("netmail/2.MSG", testing::MsgHeaderBytes(h) + "Two\r" + std::string(1, '\0'));

    finished = !PassKilledAt(dir, dieAt, BaseMode::Sharing, configure);
    ASSERT_FALSE(PassKilledAt(dir, 0, BaseMode::Sharing, configure));

    std::map<std::string, int> byAddressee;
    bool keptMarked = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path("netmail"))) {
      const std::string name = entry.path().filename().string();
      // No unfinished copy may remain; the two extensions cover the two targets of the first rule.
      EXPECT_FALSE(name.ends_with(".F00") || name.ends_with(".F01")) << name;
      if (!name.ends_with(".MSG")) continue;
      const std::string bytes = testing::ReadWholeFile(entry.path().string());
      // A file shorter than the header is reported and skipped, since taking the addressee from
      // offset 36 could run past its end and throw.
      if (bytes.size() < 190) {
        ADD_FAILURE() << name << " is a broken message file of " << bytes.size() << " bytes";
        continue;
      }
      // The addressee runs from offset 36 up to its first zero byte.
      const std::string to = bytes.substr(36, bytes.find('\0', 36) - 36);
      ++byAddressee[to];
      if (to == "Coordinator") keptMarked = bytes[142] == '\x01';
    }
    // Four files in all: three copies and the kept source to "Coordinator". "Sysop" must be
    // missing, as that source is erased, and a repeated copy would show as 2.
    EXPECT_EQ(byAddressee, (std::map<std::string, int>{
                               {"Bob", 1}, {"Coordinator", 1}, {"Far Away", 1}, {"Jane Point", 1}}));
    EXPECT_TRUE(keptMarked);
  }
  EXPECT_TRUE(finished) << "the pass never ran to its end";
}

}  // namespace
}  // namespace vmr
