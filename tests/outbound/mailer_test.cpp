#include "outbound/mailer.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/fake_host.h"
#include "import/packet_header.h"
#include "msgbase/msg_test_support.h"
#include "outbound/bundle_names.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using testing::ScratchDir;
using testing::WordIn;

// The fields are zone, net, node and point. In hex, net 250 is 00FA and node 106 is 006A, which is
// where the 00FA006A in the expected file names comes from.
const NetAddress kOurs{2, 250, 100, 0};
const NetAddress kDest{2, 250, 106, 0};
const NetAddress kDestPoint{2, 250, 106, 7};

// ---- names ----

TEST(BinkleyNameTest, FlowAndPacketNames) {
  struct Case {
    NetAddress dest;
    std::uint16_t pointNet;
    BinkleyFile kind;
    // A plain number rather than a MailStatus, so that the table can also hold 4, a value without
    // an extension of its own.
    std::uint8_t flavour;
    const char* name;
  };
  // Without a point the name is net and node as four hex digits each. A point with a point net
  // uses that net and the point: 31000 is 7918, giving 79180007. A point without one gets P, the
  // low three hex digits of its net and the point, so net 1234 hex and point 2 give P2340002.
  const Case cases[] = {
      {kDest, 0, BinkleyFile::kFlow, 2, "00FA006A.CLO"},
      {kDestPoint, 31000, BinkleyFile::kFlow, 2, "79180007.CLO"},
      {kDestPoint, 0, BinkleyFile::kFlow, 2, "P0FA0007.CLO"},
      {NetAddress{2, 0x1234, 1, 2}, 0, BinkleyFile::kFlow, 0, "P2340002.FLO"},
      {kDest, 0, BinkleyFile::kFlow, 0, "00FA006A.FLO"},
      {kDest, 0, BinkleyFile::kFlow, 1, "00FA006A.HLO"},
      {kDest, 0, BinkleyFile::kFlow, 3, "00FA006A.DLO"},
      {kDest, 0, BinkleyFile::kPacket, 0, "00FA006A.OUT"},
      {kDest, 0, BinkleyFile::kPacket, 1, "00FA006A.HUT"},
      {kDest, 0, BinkleyFile::kPacket, 2, "00FA006A.CUT"},
      {kDest, 0, BinkleyFile::kPacket, 3, "00FA006A.DUT"},
      {kDest, 0, BinkleyFile::kFlow, 4, "00FA006A"},  // no such flavour: no extension
      {NetAddress{1, 0xFFFF, 0xABCD, 0}, 0, BinkleyFile::kPacket, 2, "FFFFABCD.CUT"},
      {NetAddress{3, 250, 106, 0}, 0, BinkleyFile::kFlow, 2, "00FA006A.CLO"},  // zone not named
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BinkleyFileName(c.dest, c.kind, static_cast<MailStatus>(c.flavour), c.pointNet),
              c.name);
  }
}

// The three arguments are tested in order of weight. The mailer kind decides first, even with 5
// attaches counted; then a code other than 0 hides the count of 3; only then does the count choose
// between the last two texts.
TEST(ReattachTextTest, TheRunDriversTexts) {
  EXPECT_EQ(ReattachText(kMailerDBridge, 0, 5), "Reattache command can't run on D'Bridge systems");
  EXPECT_EQ(ReattachText(kMailerBinkley, 164, 3), "Error while reattache arcmail packets");
  EXPECT_EQ(ReattachText(kMailerFrontDoor, 0, 3), "3 file attaches for arcmail packets created");
  EXPECT_EQ(ReattachText(kMailerBinkley, 0, 0), "No new file attaches created");
}

// ---- a run with an outbound and a netmail folder ----

class MailerTest : public ::testing::Test {
 protected:
  MailerTest() {
    // The clock stands at Tuesday 5 March 2024, 10:20:30. Dates in attach messages and the age of
    // busy flags are measured against it, so a test that plants a flag file has to set the file's
    // time as well.
    host.clock = DateTime{2024, 3, 5, 10, 20, 30, 0, 2};
    out = scratch.makeDir("out");
    netmail = scratch.makeDir("netmail");
    config.mainAddress = kOurs;
    config.outboundDir = out;
    config.netmailDir = netmail;
    config.semaphoreDir = scratch.makeDir("sema");
    config.mailerKind = kMailerBinkley;
    // The base is the difference of the nets and of the nodes, each as a 16-bit hex word: 250 -
    // 250 is 0000, and 100 - 106 is -6, which wraps to FFFA.
    config.netNodeBundleNames = true;  // bundle base of 2:250/100 -> 2:250/106: 0000FFFA
    lines.mainAddress = kOurs;
    // A flag younger than an hour counts as held, and a run waits three seconds for it. The busy
    // test below expects exactly these 3000 milliseconds of sleep.
    busy.staleAfterSeconds = 3600;
    busy.waitSeconds = 3;
  }

  // Each call makes a new Mailer over the same fixture members. What one Mailer did is therefore
  // known to the next only through the files on disk.
  Mailer mailer() {
    return Mailer(MailerRun{host, config, store, folders, lines, serials, screen, nullptr, busy});
  }

  NodeLink link(const NetAddress& dest, MailStatus flavour) {
    NodeLink l;
    l.address = dest;
    l.ourAddress = kOurs;
    l.sysopName = "JOHN SMITH";
    l.arcmailStatus = flavour;
    return l;
  }

  // Members are constructed in this order, and the store takes the host while the folders take the
  // store. Moving the host below them would hand over an object that does not exist yet.
  FakeHost host;
  ScratchDir scratch;
  // Both directory paths end in a separator, because the tests append file names to them directly.
  std::string out;
  std::string netmail;
  ProcessorConfig config;
  MsgDirStore store{host, MsgDirSettings{}};
  MsgFolders folders{store};
  ControlLineSettings lines;
  MessageSerials serials;
  std::ostringstream screen;
  BusyRules busy;
};

// ---- flow files ----

TEST_F(MailerTest, FlowLineIsTheFullPathWithItsPrefixAndCrLf) {
  // The bundle has to exist under its upper case name here, since the name as found on disk is
  // what the flow line must carry.
  scratch.writeFile("out/0000FFFA.MO1", "bundle");
  Mailer m = mailer();
  // Starts as true so that the first call has to write false into it; a call that left it alone
  // would fail the check.
  bool listed = true;
  // Named in another letter case: the line carries the name as on disk.
  ASSERT_EQ(m.addFlowEntry(out + "0000fffa.mo1", kDest, MailStatus::kCrash,
                           SendAction::kTruncate, listed),
            0);
  EXPECT_FALSE(listed);
  EXPECT_EQ(scratch.readFile("out/00FA006A.CLO"), "#" + out + "0000FFFA.MO1\r\n");

  // The same bundle asked for again, now spelled as on disk. The line is found, so the file keeps
  // its single line and the call still returns 0.
  ASSERT_EQ(m.addFlowEntry(out + "0000FFFA.MO1", kDest, MailStatus::kCrash,
                           SendAction::kTruncate, listed),
            0);
  EXPECT_TRUE(listed);
  EXPECT_EQ(scratch.readFile("out/00FA006A.CLO"), "#" + out + "0000FFFA.MO1\r\n");
  // Flow lines are not netmail, so this mark, which tells that an attach message was stored, stays
  // off.
  EXPECT_FALSE(m.mailWritten());
}

// The named file does not exist, and the call succeeds all the same: the path is completed from
// the current directory. The kDelete action shows as the prefix ^, as kTruncate shows as #, and
// kNone adds no prefix.
TEST_F(MailerTest, ARelativePathBecomesFull) {
  Mailer m = mailer();
  bool listed = false;
  ASSERT_EQ(m.addFlowEntry("outgoing/12345678.PKT", kDest, MailStatus::kNone,
                           SendAction::kDelete, listed),
            0);
  const std::string cwd = NormaliseDir(host.currentDirectory());
  EXPECT_EQ(scratch.readFile("out/00FA006A.FLO"), "^" + cwd + "outgoing/12345678.PKT\r\n");
  EXPECT_EQ(cwd.front(), '/');
}

TEST_F(MailerTest, ExistingLinesAreComparedWithoutLetterCase) {
  const std::string path = out + "0000FFFA.MO1";
  std::string upper = path;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char can have for bytes above 127.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::string existing;
    SendAction action;
    bool listed;
    std::string after;
  };
  const std::string line = "#" + path + "\r\n";
  // A line counts as present only if prefix and path both match, with letter case ignored. The
  // same path behind ^ or ~, or asked for without a prefix, is thus another line and gets
  // appended. Where the last line has no end, CR LF is put in first, or the two entries would run
  // together.
  const Case cases[] = {
      {"same line", line, SendAction::kTruncate, true, line},
      {"upper case", "#" + upper + "\r\n", SendAction::kTruncate, true, "#" + upper + "\r\n"},
      {"among others, LF only", "^/x/a.pkt\n#" + upper + "\n/x/b\n", SendAction::kTruncate,
       true, "^/x/a.pkt\n#" + upper + "\n/x/b\n"},
      {"other prefix", "^" + path + "\r\n", SendAction::kTruncate, false,
       "^" + path + "\r\n" + line},
      {"sent before", "~" + path + "\r\n", SendAction::kTruncate, false,
       "~" + path + "\r\n" + line},
      {"no prefix asked", line, SendAction::kNone, false, line + path + "\r\n"},
      {"last line without end", "^/x/a.pkt", SendAction::kTruncate, false,
       "^/x/a.pkt\r\n" + line},
      {"empty file", "", SendAction::kTruncate, false, line},
  };
  scratch.writeFile("out/0000FFFA.MO1", "bundle");
  Mailer m = mailer();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The file is replaced before each case while the Mailer stays the same, so the lines have to
    // be read anew on every call.
    scratch.writeFile("out/00FA006A.HLO", c.existing);
    // Set to the opposite of what is expected, so that a call which never writes it is caught.
    bool listed = !c.listed;
    ASSERT_EQ(m.addFlowEntry(path, kDest, MailStatus::kHold, c.action, listed), 0);
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(scratch.readFile("out/00FA006A.HLO"), c.after);
  }
}

// On a disk that tells letter case apart, writing to 00FA006A.CLO would make a second flow file
// beside the lower case one. The count of one at the end rules this out.
TEST_F(MailerTest, AFlowFileInLowerCaseIsUsed) {
  scratch.writeFile("out/00fa006a.clo", "^/x/a.pkt\r\n");
  Mailer m = mailer();
  bool listed = false;
  ASSERT_EQ(m.addFlowEntry("/x/b.pkt", kDest, MailStatus::kCrash, SendAction::kNone, listed), 0);
  EXPECT_EQ(scratch.readFile("out/00fa006a.clo"), "^/x/a.pkt\r\n/x/b.pkt\r\n");
  EXPECT_EQ(host.findFiles(out, "*.CLO").size(), 1u);
}

// Zone 3 has an entry in zoneOutbounds and its file goes there. Zone 2 has none, so the second
// half of the test finds its file in outboundDir.
TEST_F(MailerTest, TheZonesOutboundIsUsed) {
  const std::string out3 = scratch.makeDir("out.003");
  config.zoneOutbounds.push_back(ZoneOutbound{3, out3});
  Mailer m = mailer();
  bool listed = false;
  ASSERT_EQ(m.addFlowEntry("/x/b", NetAddress{3, 250, 106, 0}, MailStatus::kDirect,
                           SendAction::kTruncate, listed),
            0);
  EXPECT_EQ(scratch.readFile("out.003/00FA006A.DLO"), "#/x/b\r\n");
  config.binkleyPointDirs = false;  // the names of DOS-era mailers
  ASSERT_EQ(m.addFlowEntry("/x/b", kDestPoint, MailStatus::kDirect, SendAction::kTruncate,
                           listed),
            0);
  EXPECT_EQ(scratch.readFile("out/P0FA0007.DLO"), "#/x/b\r\n");
}

TEST_F(MailerTest, PointNamesWithAndWithoutPointDirectories) {
  struct Case {
    std::uint8_t mailer;
    bool pointDirs;
    std::uint16_t pointNet;
    NetAddress dest;
    BinkleyFile kind;
    const char* name;
  };
  // With point directories the file is named after the point alone, in eight hex digits, inside a
  // lower case directory named after net and node, and pointNet has no say. Points of the other
  // two settings, directories off or another mailer kind, get the flat names instead.
  const Case cases[] = {
      {kMailerBinkley, true, 0, kDestPoint, BinkleyFile::kFlow, "00fa006a.pnt/00000007.CLO"},
      {kMailerBinkley, true, 31000, kDestPoint, BinkleyFile::kPacket,
       "00fa006a.pnt/00000007.CUT"},
      {kMailerBinkley, true, 0, NetAddress{2, 0xABCD, 0x1234, 0xFFFF}, BinkleyFile::kFlow,
       "abcd1234.pnt/0000FFFF.CLO"},
      {kMailerBinkley, true, 0, kDest, BinkleyFile::kFlow, "00FA006A.CLO"},
      {kMailerBinkley, false, 31000, kDestPoint, BinkleyFile::kFlow, "79180007.CLO"},
      {kMailerBinkley, false, 0, kDestPoint, BinkleyFile::kFlow, "P0FA0007.CLO"},
      {kMailerFrontDoor, true, 0, kDestPoint, BinkleyFile::kPacket, "P0FA0007.CUT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config.mailerKind = c.mailer;
    config.binkleyPointDirs = c.pointDirs;
    config.pointNet = c.pointNet;
    // The result is relative to the outbound and includes the point directory where there is one.
    EXPECT_EQ(mailer().binkleyName(c.dest, c.kind, MailStatus::kCrash), c.name);
  }
}

TEST_F(MailerTest, APointsFlowFileAndBusyFlagGoIntoItsPointDirectory) {
  Mailer m = mailer();
  bool listed = false;
  {
    // The block ends the flag's life: its destructor has to remove the file, which is checked
    // right after the block. The flow entry is added while the flag is held, so adding one does
    // not itself stop at a busy flag.
    BusyFlag flag = m.busyFlagFor(kDestPoint);
    // No point directory has been made up to here, so taking the flag must not depend on one being
    // there already.
    ASSERT_EQ(flag.tryTake(), BusyFlag::Take::kTaken);
    EXPECT_EQ(flag.path(), out + "00fa006a.pnt/00000007.bsy");
    EXPECT_TRUE(scratch.exists("out/00fa006a.pnt/00000007.bsy"));
    ASSERT_EQ(m.addFlowEntry("/x/b", kDestPoint, MailStatus::kCrash, SendAction::kTruncate,
                             listed),
              0);
  }
  EXPECT_EQ(scratch.readFile("out/00fa006a.pnt/00000007.CLO"), "#/x/b\r\n");
  EXPECT_FALSE(scratch.exists("out/00fa006a.pnt/00000007.bsy"));
  // binkd's own flag in the point directory makes the point busy, not its boss.
  scratch.writeFile("out/00fa006a.pnt/00000007.bsy", "");
  // The file would otherwise carry the real time of the test run. Setting it to the fake clock
  // makes the flag brand new by that clock, and so not stale.
  ASSERT_EQ(host.setFileTime(out + "00fa006a.pnt/00000007.bsy", PackDosTime(host.clock)),
            dos::kOk);
  EXPECT_TRUE(m.isBusy(kDestPoint));
  EXPECT_FALSE(m.isBusy(kDest));
  // A point directory that exists in another letter case is the one used.
  scratch.makeDir("out/00FA006B.PNT");
  // Node 107 is 6B in hex, which matches the directory 00FA006B.PNT made in upper case. Creating
  // the lower case one next to it would split the point's mail over two directories.
  ASSERT_EQ(m.addFlowEntry("/x/c", NetAddress{2, 250, 107, 1}, MailStatus::kNone,
                           SendAction::kTruncate, listed),
            0);
  EXPECT_EQ(scratch.readFile("out/00FA006B.PNT/00000001.FLO"), "#/x/c\r\n");
  EXPECT_FALSE(scratch.exists("out/00fa006b.pnt"));
  // A request for the point too.
  ASSERT_EQ(m.addRequest("FILES", kDestPoint, listed), 0);
  EXPECT_EQ(scratch.readFile("out/00fa006a.pnt/00000007.REQ"), "FILES\r\n");
}

TEST_F(MailerTest, FlowFileFailuresGiveTheirCodes) {
  Mailer m = mailer();
  bool listed = false;
  // Not even the directory is there: the flow file cannot be created.
  config.outboundDir = scratch.path("missing") + "/";
  // The three failures have their own codes: 162 when the flow file cannot be created, 161 when
  // something is there but cannot be opened, 164 when the line cannot be written.
  EXPECT_EQ(m.addFlowEntry("/x/b", kDest, MailStatus::kCrash, SendAction::kTruncate, listed),
            162);
  config.outboundDir = out;
  // Something that is no file stands where the flow file should be.
  scratch.makeDir("out/00FA006A.CLO");
  EXPECT_EQ(m.addFlowEntry("/x/b", kDest, MailStatus::kCrash, SendAction::kTruncate, listed),
            161);
  // The line cannot be written.
  scratch.writeFile("out/00FA006A.FLO", "^/x/a\r\n");
  host.failWriteNumber(1);
  EXPECT_EQ(m.addFlowEntry("/x/b", kDest, MailStatus::kNone, SendAction::kTruncate, listed),
            164);
  // After the failed write the old content must be intact, since the mailer still has to send what
  // is listed there.
  EXPECT_EQ(scratch.readFile("out/00FA006A.FLO"), "^/x/a\r\n");
}

TEST_F(MailerTest, RequestsAreListedOnce) {
  Mailer m = mailer();
  bool listed = true;
  ASSERT_EQ(m.addRequest("FILES", kDest, listed), 0);
  EXPECT_FALSE(listed);
  // Requests are compared without letter case like flow lines, and the spelling that came first
  // stays in the file.
  ASSERT_EQ(m.addRequest("files", kDest, listed), 0);
  EXPECT_TRUE(listed);
  ASSERT_EQ(m.addRequest("NODELIST.Z42", kDest, listed), 0);
  EXPECT_FALSE(listed);
  EXPECT_EQ(scratch.readFile("out/00FA006A.REQ"), "FILES\r\nNODELIST.Z42\r\n");
}

// ---- markers and semaphores ----

TEST_F(MailerTest, InCallMarkerCountsForFrontDoorOnly) {
  config.mailerKind = kMailerFrontDoor;
  Mailer m = mailer();
  const std::string sema = scratch.path("sema");  // without a trailing separator
  EXPECT_FALSE(m.mailerInCall(sema));
  scratch.writeFile("sema/fdinsess.001", "");
  EXPECT_TRUE(m.mailerInCall(sema));
  // The marker file stays where it is from here on; only the mailer kind changes, so it is the
  // kind alone that turns the answer to false.
  config.mailerKind = kMailerBinkley;
  EXPECT_FALSE(m.mailerInCall(sema));
  config.mailerKind = kMailerDBridge;
  EXPECT_FALSE(m.mailerInCall(sema));
}

TEST_F(MailerTest, SemaphoresAreCreatedEmptyAndExistingOnesLeftAlone) {
  Mailer m = mailer();
  config.mailerKind = kMailerFrontDoor;
  EXPECT_EQ(RescanSemaphorePath(config), config.semaphoreDir + "FDRESCAN.NOW");
  config.mailerKind = kMailerDBridge;
  EXPECT_EQ(RescanSemaphorePath(config), config.semaphoreDir + "DBRIDGE.RSN");
  config.mailerKind = kMailerBinkley;
  // An empty path means that this mailer kind has no rescan semaphore, and touchSemaphore accepts
  // it below as nothing to do.
  EXPECT_EQ(RescanSemaphorePath(config), "");

  m.touchSemaphore(config.semaphoreDir + "FDRESCAN.NOW");
  EXPECT_TRUE(scratch.exists("sema/FDRESCAN.NOW"));
  EXPECT_EQ(scratch.readFile("sema/FDRESCAN.NOW"), "");
  // The content serves as the proof: a semaphore that was created again, or opened for writing
  // from the start, would have lost it.
  scratch.writeFile("sema/dbridge.rsn", "kept");
  m.touchSemaphore(config.semaphoreDir + "DBRIDGE.RSN");
  EXPECT_EQ(scratch.readFile("sema/dbridge.rsn"), "kept");
  EXPECT_FALSE(scratch.exists("sema/DBRIDGE.RSN"));
  m.touchSemaphore("");  // nothing to do, nothing to fail
  m.touchSemaphore(scratch.path("missing/FDRESCAN.NOW"));  // errors are ignored
}

// ---- FrontDoor attach messages ----

// The fields of 1.MSG read at the offsets of the *.MSG header table.
struct StoredMsg {
  std::string bytes;
  // The fields have a fixed width and are filled up behind a NUL, so the value ends at the first
  // one. A field without a NUL is returned at full width, because find then gives npos.
  std::string field(std::size_t off, std::size_t n) const {
    std::string f = bytes.substr(off, n);
    return f.substr(0, f.find('\0'));
  }
  std::string from() const { return field(0, 36); }
  std::string to() const { return field(36, 36); }
  std::string subject() const { return field(72, 72); }
  std::string date() const { return field(144, 20); }
  // The two node words come with the destination first, but the two net words with the origin
  // first. Swapping a pair here would make the address checks compare the wrong systems.
  unsigned destNode() const { return WordIn(bytes, 166); }
  unsigned origNode() const { return WordIn(bytes, 168); }
  unsigned origNet() const { return WordIn(bytes, 172); }
  unsigned destNet() const { return WordIn(bytes, 174); }
  unsigned attribute() const { return WordIn(bytes, 186); }
  // Runs to the end of the file and so includes the closing NUL, which the check of the text's
  // ending counts on.
  std::string text() const { return bytes.substr(190); }
};

TEST_F(MailerTest, AttachAttributesAndFlagsLine) {
  struct Case {
    MailStatus flavour;
    SendAction action;
    unsigned attribute;
    std::string flags;
  };
  // 0191 hex is private (1), file attached (10), kill when sent (80) and local (100). Hold adds
  // 200 and crash adds 2. Direct has no bit in this word, so it appears as DIR in the FLAGS line,
  // behind TFS or KFS if an action was asked for.
  const Case cases[] = {
      {MailStatus::kNone, SendAction::kTruncate, 0x0191, "\x01" "FLAGS TFS\r"},
      {MailStatus::kHold, SendAction::kTruncate, 0x0391, "\x01" "FLAGS TFS\r"},
      {MailStatus::kCrash, SendAction::kDelete, 0x0193, "\x01" "FLAGS KFS\r"},
      {MailStatus::kDirect, SendAction::kTruncate, 0x0191, "\x01" "FLAGS TFS DIR\r"},
      {MailStatus::kDirect, SendAction::kNone, 0x0191, "\x01" "FLAGS DIR\r"},
      {MailStatus::kNone, SendAction::kNone, 0x0191, ""},
  };
  config.mailerKind = kMailerFrontDoor;
  scratch.writeFile("out/0000FFFA.MO1", "bundle");
  Mailer m = mailer();
  unsigned number = 0;
  for (const Case& c : cases) {
    // The netmail folder starts empty and each attach takes the next number, so case 1 is read
    // back from 1.MSG and case 6 from 6.MSG.
    ++number;
    SCOPED_TRACE(number);
    const NodeLink l = link(kDest, c.flavour);
    ASSERT_EQ(m.attachForFrontDoor(out + "0000FFFA.MO1", "ARCmail", l, c.flavour, c.action), 0);
    const StoredMsg msg{scratch.readFile("netmail/" + std::to_string(number) + ".MSG")};
    ASSERT_GT(msg.bytes.size(), 190u);
    EXPECT_EQ(msg.from(), "ARCmail");
    EXPECT_EQ(msg.to(), "Sysop");
    EXPECT_EQ(msg.subject(), out + "0000FFFA.MO1");
    EXPECT_EQ(msg.date(), "05 Mar 24  10:20:30");
    EXPECT_EQ(msg.origNet(), 250u);
    EXPECT_EQ(msg.origNode(), 100u);
    EXPECT_EQ(msg.destNet(), 250u);
    EXPECT_EQ(msg.destNode(), 106u);
    EXPECT_EQ(msg.attribute(), c.attribute);
    const std::string text = msg.text();
    EXPECT_EQ(text.find("INTL"), std::string::npos);  // same zone
    EXPECT_NE(text.find("\x01" "PID: "), std::string::npos);
    EXPECT_NE(text.find("\x01" "MSGID: 2:250/100 "), std::string::npos);
    // Comparing the very end of the text shows that the FLAGS line is the last line before the
    // closing NUL.
    const std::string ending = c.flags + std::string(1, '\0');
    ASSERT_GE(text.size(), ending.size());
    EXPECT_EQ(text.substr(text.size() - ending.size()), ending);
    // Without flags the expected ending is just the NUL, which any text would satisfy. The missing
    // line therefore needs its own check.
    if (c.flags.empty()) {
      EXPECT_EQ(text.find("FLAGS"), std::string::npos);
    }
  }
  EXPECT_TRUE(m.mailWritten());
}

// The mailer kind is still the fixture's kMailerBinkley, so the attach does not depend on it.
// Unlike with the sender ARCmail, the addressee is now the link's sysopName, and the differing
// zones call for an INTL line, destination first.
TEST_F(MailerTest, AttachFromAnotherSenderGoesToTheSysopAcrossZones) {
  Mailer m = mailer();
  const NodeLink l = link(NetAddress{1, 104, 56, 0}, MailStatus::kNone);
  ASSERT_EQ(m.attachForFrontDoor("/x/NODEDIFF.A42", "Velmor", l, MailStatus::kNone,
                                 SendAction::kNone),
            0);
  const StoredMsg msg{scratch.readFile("netmail/1.MSG")};
  EXPECT_EQ(msg.from(), "Velmor");
  EXPECT_EQ(msg.to(), "JOHN SMITH");
  EXPECT_EQ(msg.subject(), "/x/NODEDIFF.A42");
  EXPECT_NE(msg.text().find("\x01" "INTL 1:104/56 2:250/100\r"), std::string::npos);
}

TEST_F(MailerTest, AttachRefusesAPathLongerThanTheSubject) {
  Mailer m = mailer();
  // This makes 73 characters, while the subject field has 72 bytes. A cut path would name another
  // file, so the attach is refused as a whole and no message is stored.
  const std::string longPath = "/" + std::string(72, 'a');
  EXPECT_EQ(m.attachForFrontDoor(longPath, "ARCmail", link(kDest, MailStatus::kNone),
                                 MailStatus::kNone, SendAction::kTruncate),
            152);
  EXPECT_TRUE(host.findFiles(netmail, "*.MSG").empty());
  EXPECT_FALSE(m.mailWritten());
}

TEST_F(MailerTest, AttachWriteFaultIsTheStoresCode) {
  Mailer m = mailer();
  // With true, the first write and every later one fail, so no second attempt can save the
  // message.
  host.failWriteNumber(1, true);
  EXPECT_EQ(m.attachForFrontDoor("/x/a", "ARCmail", link(kDest, MailStatus::kNone),
                                 MailStatus::kNone, SendAction::kTruncate),
            154);
  EXPECT_FALSE(m.mailWritten());
}

// ---- reattach ----

class ReattachTest : public MailerTest {
 protected:
  // Runs after the base constructor, so the directories are there already. Of the five files only
  // the first is a bundle to be announced. The base 0000FFF0 stands for a difference of -16, hence
  // node 116, which is not in the node list.
  ReattachTest() {
    nodes.push_back(link(kDest, MailStatus::kCrash));
    scratch.writeFile("out/0000FFFA.MO1", "bundle one");
    scratch.writeFile("out/0000FFFA.TU3", "");            // empty: nothing to send
    scratch.writeFile("out/0000FFFA.WEb", "x");           // not a sequence character
    scratch.writeFile("out/0000FFF0.MO1", "x");           // no such system
    scratch.writeFile("out/0000FFFA.PKT", "x");           // no day code
  }
  NodeList nodes;
};

TEST_F(ReattachTest, BinkleyAnnouncesEachNonEmptyBundleOnce) {
  const std::string out3 = scratch.makeDir("out.003");
  config.zoneOutbounds.push_back(ZoneOutbound{3, out3});
  // A second system in another zone: 100 - 105 is -5, so its bundle base is 0000FFFB, and node 105
  // is 69 hex in the flow name. Its bundle is looked for in the outbound of zone 3 only.
  NodeLink zone3 = link(NetAddress{3, 250, 105, 0}, MailStatus::kNone);
  zone3.ourAddress = NetAddress{3, 250, 100, 0};
  nodes.push_back(std::move(zone3));
  scratch.writeFile("out.003/0000FFFB.SA0", "bundle");

  Mailer m = mailer();
  // An impossible count to begin with, to show that the run sets it rather than adds to it.
  std::uint16_t count = 99;
  ASSERT_EQ(m.reattach(nodes, count), 0);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(scratch.readFile("out/00FA006A.CLO"), "#" + out + "0000FFFA.MO1\r\n");
  EXPECT_EQ(scratch.readFile("out.003/00FA0069.FLO"), "#" + out3 + "0000FFFB.SA0\r\n");
  EXPECT_EQ(host.findFiles(out, "*.?LO").size(), 1u);
  EXPECT_TRUE(host.findFiles(out, "*.BSY").empty());  // our flags are gone again

  // The second run meets the same bundles, but their lines are in the flow files already, so
  // nothing is counted as new.
  ASSERT_EQ(m.reattach(nodes, count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ReattachText(config.mailerKind, 0, count), "No new file attaches created");
}

// A plain packet of ours for a link without an archiver, left in the
// outbound by a run killed before it announced it, is announced with "^"
// (binkd) or KFS (FrontDoor); packets of other programs are left alone.
TEST_F(ReattachTest, PlainPacketsOfLinksWithoutArchiverAreAnnounced) {
  auto header = [](const NetAddress& from, const NetAddress& to) {
    PacketHeader h;
    h.origZone = h.qOrigZone = from.zone;
    h.origNet = from.net;
    h.origNode = from.node;
    h.destZone = h.qDestZone = to.zone;
    h.destNet = to.net;
    h.destNode = to.node;
    h.productCode = 140;
    h.capabilityWord = h.capabilityValidation = 1;
    h.echomailFlag = 1;
    std::vector<std::uint8_t> bytes(kPacketHeaderSize);
    EncodePacketHeader(h, bytes);
    return std::string(bytes.begin(), bytes.end()) + std::string(2, '\0');
  };
  scratch.writeFile("out/0A1B2C3D.PKT", header(kOurs, kDest));
  scratch.writeFile("out/0A1B2C3E.PKT", header(NetAddress{2, 250, 9, 0}, kDest));  // not ours
  scratch.writeFile("out/0A1B2C3F.PKT", header(kOurs, NetAddress{2, 250, 7, 0}));  // no link
  Mailer m = mailer();
  std::uint16_t count = 0;
  ASSERT_EQ(m.reattach(nodes, count), 0);
  EXPECT_EQ(count, 2);  // the packet and the bundle 0000FFFA.MO1
  EXPECT_EQ(scratch.readFile("out/00FA006A.CLO"),
            "^" + out + "0A1B2C3D.PKT\r\n#" + out + "0000FFFA.MO1\r\n");
  ASSERT_EQ(m.reattach(nodes, count), 0);
  EXPECT_EQ(count, 0);

  // A link with an archiver gets bundles; a loose packet is not its.
  nodes[0].echoArcCode = ArchiverCode::kPkzip;
  config.archiver(cfg::kSlotPkzip).packCommand = "zip -jqX %1 %2";
  IgnoreStatus(host.removeFile(out + "00FA006A.CLO"));
  ASSERT_EQ(m.reattach(nodes, count), 0);
  EXPECT_EQ(scratch.readFile("out/00FA006A.CLO"), "#" + out + "0000FFFA.MO1\r\n");

  nodes[0].echoArcCode = ArchiverCode::kNoArc;
  config.mailerKind = kMailerFrontDoor;
  ASSERT_EQ(m.reattach(nodes, count), 0);
  EXPECT_EQ(count, 2);
  const StoredMsg msg{scratch.readFile("netmail/1.MSG")};
  EXPECT_EQ(msg.subject(), out + "0A1B2C3D.PKT");
  EXPECT_NE(msg.text().find("\x01" "FLAGS KFS\r"), std::string::npos);
  ASSERT_EQ(m.reattach(nodes, count), 0);
  EXPECT_EQ(count, 0);
}

TEST_F(ReattachTest, BinkleyFindsBundlesOfPointsInTheirPointDirectories) {
  // With net/node names a point's bundles share its boss's base; the CRC
  // names tell them apart.
  config.netNodeBundleNames = false;
  NodeLink point = link(kDestPoint, MailStatus::kHold);
  nodes.push_back(std::move(point));
  // The base is computed with the program's own function because only the place of the bundle is
  // under test here. The fixture's 0000FFFA.MO1 no longer fits the boss under these names, which
  // is why just one bundle is counted.
  const std::string base = BundleBaseName(kOurs, kDestPoint, false);
  scratch.makeDir("out/00fa006a.pnt");
  scratch.writeFile("out/00fa006a.pnt/" + base + ".MO2", "point bundle");
  Mailer m = mailer();
  std::uint16_t count = 0;
  ASSERT_EQ(m.reattach(nodes, count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(scratch.readFile("out/00fa006a.pnt/00000007.HLO"),
            "#" + out + "00fa006a.pnt/" + base + ".MO2\r\n");
}

TEST_F(ReattachTest, BinkleyLeavesABusySystemForALaterRun) {
  scratch.writeFile("out/00fa006a.bsy", "4711\n");
  host.liveProcesses = std::set<std::uint32_t>{4711};  // the binkd session that holds it
  ASSERT_EQ(host.setFileTime(out + "00fa006a.bsy", PackDosTime(host.clock)), dos::kOk);
  Mailer m = mailer();
  std::uint16_t count = 99;
  ASSERT_EQ(m.reattach(nodes, count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(host.sleptMs, 3000u);
  EXPECT_FALSE(scratch.exists("out/00FA006A.CLO"));
  EXPECT_TRUE(scratch.exists("out/00fa006a.bsy"));
}

TEST_F(ReattachTest, BinkleyFlowFailureIsReported) {
  // The directory takes the name of the flow file, so the bundle is found but its line cannot be
  // added, and code 161 comes through to the caller.
  scratch.makeDir("out/00FA006A.CLO");
  Mailer m = mailer();
  std::uint16_t count = 99;
  EXPECT_EQ(m.reattach(nodes, count), 161);
  EXPECT_EQ(count, 0);
}

TEST_F(ReattachTest, FrontDoorMakesAnAttachUnlessOneIsThere) {
  config.mailerKind = kMailerFrontDoor;
  Mailer m = mailer();
  std::uint16_t count = 0;
  ASSERT_EQ(m.reattach(nodes, count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(screen.str(),
            "Create file attache for 2:250/106            (" + out + "0000FFFA.MO1)\n");
  const StoredMsg msg{scratch.readFile("netmail/1.MSG")};
  EXPECT_EQ(msg.subject(), out + "0000FFFA.MO1");
  EXPECT_EQ(msg.attribute(), 0x0193u);  // the link's crash flavour
  EXPECT_TRUE(m.mailWritten());

  // The stored message from the first run already attaches this bundle, so no 2.MSG may appear.
  ASSERT_EQ(m.reattach(nodes, count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(scratch.exists("netmail/2.MSG"));
}

TEST_F(ReattachTest, DBridgeDoesNothing) {
  config.mailerKind = kMailerDBridge;
  Mailer m = mailer();
  // Although nothing is done for this mailer kind, the count must still be set to 0.
  std::uint16_t count = 99;
  EXPECT_EQ(m.reattach(nodes, count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(host.findFiles(out, "*.?LO").empty());
  EXPECT_TRUE(host.findFiles(netmail, "*.MSG").empty());
  EXPECT_EQ(screen.str(), "");
}

}  // namespace
}  // namespace vmr
