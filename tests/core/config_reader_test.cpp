#include "core/config_reader.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "host/fake_host.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using testing::ScratchDir;

class ConfigReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { SetDefaults(host_, config_); }

  // Each call overwrites the same scratch file but leaves config_ as the previous read left it, so
  // lists grow from one call to the next. A test that needs a clean start calls SetDefaults first.
  ConfigReadResult Read(const std::string& text) {
    scratch_.writeFile("VELMOR.CFG", text);
    return ReadConfig(host_, scratch_.path("VELMOR.CFG"), config_);
  }

  // Reads `text` and expects no problem.
  void ReadClean(const std::string& text) {
    const auto result = Read(text);
    EXPECT_TRUE(result.fileFound);
    // Reports each problem as its own failure and goes on, so one run shows all the bad lines of
    // the text.
    for (const auto& p : result.problems) ADD_FAILURE() << p.text();
  }

  FakeHost host_;
  ProcessorConfig config_;
  ScratchDir scratch_;
};

// ---- the sample ----

TEST_F(ConfigReaderTest, SampleFileReadsWithoutProblems) {
  const std::string path = std::string(VMR_SOURCE_DIR) + "/examples/VELMOR.CFG";
  const auto result = ReadConfig(host_, path, config_);
  ASSERT_TRUE(result.fileFound) << path;
  for (const auto& p : result.problems) ADD_FAILURE() << p.text();

  EXPECT_EQ(config_.mainAddress, (NetAddress{2, 292, 854, 0}));
  EXPECT_EQ(config_.mailerKind, kMailerBinkley);
  EXPECT_EQ(config_.outboundDir, "sample/outbound/");
  EXPECT_EQ(config_.unpackDir, "sample/unpack/");
  EXPECT_EQ(config_.badDest.text, "sample/bad/");
  ASSERT_GE(config_.akas.size(), 2u);
  // The first AKA of the sample repeats the NODEADR address; NODEADR itself adds nothing to the
  // AKA list, as AddressesAndAkas shows.
  EXPECT_EQ(config_.akas[0].address, config_.mainAddress);
  EXPECT_EQ(config_.archiver(1).packCommand, "zip -jqX %1 %2");
  EXPECT_EQ(config_.archiver(1).unpackCommand, "unzip -joqqC %1 *.PKT -d %2");
  EXPECT_EQ(config_.archiver(7).unpackCommand, "arj e -y %1 %2 *.PKT *.pkt");
  EXPECT_EQ(config_.archiver(1).signature, "PK");  // marks stay as they were
  EXPECT_TRUE(config_.archiver(9).unpackCommand.empty());
  EXPECT_EQ(config_.forwardRules.size(), 1u);
  EXPECT_EQ(config_.readdressRules.size(), 1u);
}

TEST_F(ConfigReaderTest, SamplePassesTheCheckWhenItsTreeExists) {
  const std::string path = std::string(VMR_SOURCE_DIR) + "/examples/VELMOR.CFG";
  const auto result = ReadConfig(host_, path, config_);
  // The destinations are relative to the sample's working directory; make
  // that tree in the scratch directory and look there.
  for (MessageDestination* d : {&config_.badDest, &config_.dupeDest, &config_.alertDest,
                                &config_.illegalDest, &config_.newAreaDest}) {
    // An empty destination is unset and one made of digits is a message board; neither names a
    // directory that could be created.
    if (d->text.empty() || std::all_of(d->text.begin(), d->text.end(), ::isdigit)) continue;
    scratch_.makeDir(d->text);
    // The directory just made lies under the scratch root, so the text must point there before
    // NormaliseDestination looks for it. With the relative text it would be sought from the
    // working directory of the test run.
    d->text = scratch_.path(d->text);
    NormaliseDestination(host_, *d);
    EXPECT_FALSE(d->dir.empty()) << d->text;
  }
  std::vector<std::string> reasons;
  // ConfigCheck returns true when it objects. It also gets the read result, so a problem found
  // while reading the sample would fail here too.
  EXPECT_FALSE(ConfigCheck(host_, config_, result, reasons));
  for (const auto& r : reasons) ADD_FAILURE() << r;
}

// ---- the file ----

TEST_F(ConfigReaderTest, MissingFileIsAProblem) {
  const std::string path = scratch_.path("NOFILE.CFG");
  const auto result = ReadConfig(host_, path, config_);
  EXPECT_FALSE(result.fileFound);
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(result.problems[0].line, 0);
  EXPECT_EQ(result.problems[0].text(), path + ": file not found");
  std::vector<std::string> reasons;
  EXPECT_TRUE(ConfigCheck(host_, config_, result, reasons));
}

TEST_F(ConfigReaderTest, ProblemText) {
  EXPECT_EQ((ConfigProblem{"VELMOR.CFG", 12, "unknown keyword \"FOOBAR\""}).text(),
            "VELMOR.CFG line 12: unknown keyword \"FOOBAR\"");
  EXPECT_EQ((ConfigProblem{"VELMOR.CFG", 0, "file not found"}).text(),
            "VELMOR.CFG: file not found");
}

TEST_F(ConfigReaderTest, CommentsBlankLinesAndLineEnds) {
  const auto result = Read(
      "; a comment\r\n"
      "# another comment\r\n"
      "\r\n"
      "   \t  \r\n"
      "  SYSOP   Jane  Q. Sysop   ; trailing comment\r\n"
      "ORIGIN The Velmor BBS, Testville; what follows is no origin\r\n"
      "MAXMSGSIZE\t8000\r\n"
      "FOOBAR yes\n"  // line 8, LF alone
      "; OUTBOUND /commented/out/\n"
      "OUTBOUND out\\bound\n"
      "\x1A"
      "GARBAGE after the end-of-file mark\n");
  ASSERT_EQ(result.problems.size(), 1u);
  EXPECT_EQ(result.problems[0].line, 8);
  EXPECT_EQ(result.problems[0].message, "unknown keyword \"FOOBAR\"");
  EXPECT_EQ(config_.sysopName, "Jane  Q. Sysop");
  EXPECT_EQ(config_.defaultOrigin, "The Velmor BBS, Testville");
  EXPECT_EQ(config_.maxMessageSize, 8000);
  // Backslashes are turned into slashes and a closing slash is added, so "out\bound" is stored as
  // "out/bound/".
  EXPECT_EQ(config_.outboundDir, "out/bound/");
}

TEST_F(ConfigReaderTest, CodePage437BytesAreKept) {
  ReadClean("SYSOP J\x81rgen M\x94ller\nEXTERNNAMES J\x81rgen\n");
  EXPECT_EQ(config_.sysopName, "J\x81rgen M\x94ller");
  ASSERT_EQ(config_.externalNames.size(), 1u);
  // In code page 437, 0x81 is the small u with umlaut and 0x9A its capital. External names are
  // stored in upper case and need this mapping, because ASCII upper-casing would leave 0x81 as it
  // is. SYSOP keeps its bytes and its case.
  EXPECT_EQ(config_.externalNames[0], "J\x9ARGEN");  // national upper case
}

// ---- keywords ----

TEST_F(ConfigReaderTest, KeywordPrefixesAndCase) {
  struct Case {
    const char* line;
    bool known;
  };
  // Longer table keywords count by their first eight letters: MAXMSGSI is enough,
  // MaxMsgSizeInBytes passes as well, but the seven letters of MAXMSGS do not. Short ones such as
  // FILES must match whole, so FILESDIR is unknown although it starts alike. SEMAPHOREDIR and AKA
  // must also match whole: SEMAPHORE, SEMAPHOREDIRECTORY and AKAS are refused.
  const Case cases[] = {
      {"MAXMSGSIZE 2000", true},
      {"MAXMSGSI 2000", true},
      {"maxmsgsize 2000", true},
      {"MaxMsgSizeInBytes 2000", true},
      {"MAXMSG 2000", false},
      {"MAXMSGS 2000", false},
      {"FILES in/", true},
      {"files in/", true},
      {"FILESDIR in/", false},
      {"FILE in/", false},
      {"READDRESS joe * 1:1/1", true},
      {"READDRES joe * 1:1/1", true},
      {"SEMAPHOREDIR sema/", true},
      {"semaphoredir sema/", true},
      {"SEMAPHORE sema/", false},
      {"SEMAPHOREDIRECTORY sema/", false},
      {"AKA 2:292/854", true},
      {"AKAS 2:292/854", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line);
    const auto result = Read(std::string(k.line) + "\n");
    const bool unknown =
        !result.problems.empty() && result.problems[0].message.starts_with("unknown keyword");
    EXPECT_EQ(!unknown, k.known);
    if (k.known) {
      // The known lines carry valid values, so they must read without a problem of another kind as
      // well.
      EXPECT_TRUE(result.problems.empty()) << result.problems[0].text();
    }
  }
}

TEST_F(ConfigReaderTest, EveryKeywordIsKnown) {
  std::vector<std::string> all(kKeywordTable.begin(), kKeywordTable.end());
  all.insert(all.end(), OwnConfigKeywords().begin(), OwnConfigKeywords().end());
  for (const auto& keyword : all) {
    SCOPED_TRACE(keyword);
    // A keyword without a value may well be reported as incomplete. Only the "unknown keyword"
    // message counts as a failure, so the test needs no valid value for each keyword.
    const auto result = Read(keyword + "\n");
    for (const auto& p : result.problems) {
      EXPECT_FALSE(p.message.starts_with("unknown keyword")) << p.text();
    }
  }
}

TEST(ConfigKeywordsTest, OwnKeywordsNeverMeetTheTablePrefixRule) {
  for (const auto& own : OwnConfigKeywords()) {
    for (std::string_view stored : kKeywordTable) {
      EXPECT_NE(own, stored);
      // A stored keyword of eight letters also matches longer words that begin with it. An own
      // keyword with the same first eight letters would be taken for the table's keyword, so this
      // must be checked whenever either list grows.
      if (stored.size() == 8 && own.size() >= 8) {
        EXPECT_NE(own.substr(0, 8), stored) << own << " would be read as " << stored;
      }
    }
  }
}

TEST(ConfigKeywordsTest, DocumentationNamesEveryKeyword) {
  const std::string doc = testing::ReadWholeFile(std::string(VMR_SOURCE_DIR) + "/docs/CONFIG.md");
  ASSERT_FALSE(doc.empty());
  for (std::string_view stored : kKeywordTable) {
    // Only the opening backquote is searched for, because the table may hold a shortened keyword
    // where the document prints the full word. Own keywords have no short form and are looked up
    // with both quotes.
    EXPECT_NE(doc.find("`" + std::string(stored)), std::string::npos) << stored;
  }
  for (const auto& own : OwnConfigKeywords()) {
    EXPECT_NE(doc.find("`" + own + "`"), std::string::npos) << own;
  }
}

// ---- values ----

TEST_F(ConfigReaderTest, Switches) {
  struct Case {
    const char* word;
    bool value;
  };
  const Case cases[] = {{"Yes", true},  {"no", false},    {"ON", true}, {"off", false},
                        {"True", true}, {"FALSE", false}, {"1", true},  {"0", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.word);
    // The settings start at the opposite of the expected value, so a switch that is read but not
    // applied cannot pass by chance.
    config_.killEmptyMessages = !k.value;
    config_.deleteProcessedFiles = !k.value;
    config_.binkleyPointDirs = !k.value;
    ReadClean(std::string("KILLEMPTY ") + k.word + "\nDELETEFILES " + k.word + "\nPOINTDIRS " +
              k.word + "\n");
    EXPECT_EQ(config_.killEmptyMessages, k.value);
    EXPECT_EQ(config_.deleteProcessedFiles, k.value);
    EXPECT_EQ(config_.binkleyPointDirs, k.value);
  }
}

TEST_F(ConfigReaderTest, AddressesAndAkas) {
  // The network name may follow the address after '@' or as a word of its own, and NOSEENBY counts
  // in either case, with or without a name. The four AKA lines give exactly four entries; NODEADR
  // sets only mainAddress.
  ReadClean(
      "NODEADR 2:292/854\n"
      "AKA 2:292/854@fidonet\n"
      "AKA 2:292/854.1 fidonet NOSEENBY\n"
      "AKA 21:65535/0 fsxnet\n"
      "aka 1:1/1 noseenby\n");
  EXPECT_EQ(config_.mainAddress, (NetAddress{2, 292, 854, 0}));
  ASSERT_EQ(config_.akas.size(), 4u);
  EXPECT_EQ(config_.akas[0], (AkaEntry{{2, 292, 854, 0}, "fidonet", false}));
  EXPECT_EQ(config_.akas[1], (AkaEntry{{2, 292, 854, 1}, "fidonet", true}));
  EXPECT_EQ(config_.akas[2], (AkaEntry{{21, 65535, 0, 0}, "fsxnet", false}));
  EXPECT_EQ(config_.akas[3], (AkaEntry{{1, 1, 1, 0}, "", true}));
}

TEST_F(ConfigReaderTest, ForwardAndReaddressRules) {
  // A FORWARD line holds a name, an address pattern, an optional KILL and then pairs of target
  // name and address. Quotes hold a name with blanks together and also keep "Kill" from being read
  // as the switch.
  ReadClean(
      "FORWARD \"Joe Sysop\" 2:292/* KILL \"Jane Doe\" 2:292/1 Bob 2:292/2.5\n"
      "FORWARD coordinator 2:292/854.* \"Kill\" 2:292/9\n"  // quoted: a name, not the switch
      "READDRESS joe ALL 2:292/854.3\n"
      "READDRESS \"J\x81rgen\" 2:* 2:292/854.4\n");
  ASSERT_EQ(config_.forwardRules.size(), 2u);
  const ForwardRule& r = config_.forwardRules[0];
  // The name to match is stored in upper case, while target names such as "Jane Doe" keep their
  // spelling.
  EXPECT_EQ(r.name, "JOE SYSOP");
  EXPECT_EQ(r.pattern, (AddressPattern{2, 292, -1, 0}));
  EXPECT_TRUE(r.deleteSource);
  ASSERT_EQ(r.targets.size(), 2u);
  EXPECT_EQ(r.targets[0], (ForwardTarget{"Jane Doe", {2, 292, 1, 0}}));
  EXPECT_EQ(r.targets[1], (ForwardTarget{"Bob", {2, 292, 2, 5}}));
  const ForwardRule& r2 = config_.forwardRules[1];
  EXPECT_EQ(r2.name, "COORDINATOR");
  EXPECT_EQ(r2.pattern, (AddressPattern{2, 292, 854, -1}));
  EXPECT_FALSE(r2.deleteSource);
  EXPECT_EQ(r2.targets, (std::vector<ForwardTarget>{{"Kill", {2, 292, 9, 0}}}));

  ASSERT_EQ(config_.readdressRules.size(), 2u);
  EXPECT_EQ(config_.readdressRules[0], (ReaddressRule{"JOE", {-1, -1, -1, -1}, {2, 292, 854, 3}}));
  EXPECT_EQ(config_.readdressRules[1].name, "J\x9ARGEN");
  EXPECT_EQ(config_.readdressRules[1].pattern, (AddressPattern{2, -1, -1, -1}));
}

TEST_F(ConfigReaderTest, Archivers) {
  // '|' parts the pack command from the unpack command, and both sides may be empty. PKZIP, ZOO
  // and USERARC each stand for a fixed slot, here 1, 5 and 8, while ARCHIVER names its slot and
  // the archiver itself. ARCSIGN sets the offset and signature of a slot without touching its
  // commands.
  ReadClean(
      "PKZIP  zip -jqX %1 %2 | unzip -joqqC %1 *.PKT -d %2\n"
      "ZOO |\n"
      "USERARC myarc a %1 %2|myarc x %1 %2\n"
      "ARCSIGN 8 -2 fe00\n"
      "ARCHIVER 12 RAR rar a -ep %1 %2 | unrar e -y %1 *.PKT %2\n"
      "ARCSIGN 12 0 \"Rar!\"\n"
      "ARCHIVER 9 DWC |\n"
      "ARCHIVER 13 LONGNAME12 a | b\n");
  EXPECT_EQ(config_.archiver(1).packCommand, "zip -jqX %1 %2");
  EXPECT_EQ(config_.archiver(1).unpackCommand, "unzip -joqqC %1 *.PKT -d %2");
  EXPECT_EQ(config_.archiver(1).name, "PKZIP");
  EXPECT_EQ(config_.archiver(5).packCommand, "");
  EXPECT_EQ(config_.archiver(5).unpackCommand, "");
  // The signature "fe00" is given in hex and contains a zero byte. The expected string therefore
  // needs its explicit length of 2; without it the constructor would stop after 0xFE.
  EXPECT_EQ(config_.archiver(8),
            (ArchiverEntry{"myarc a %1 %2", "myarc x %1 %2", -2, std::string("\xFE\x00", 2), ""}));
  EXPECT_EQ(config_.archiver(12),
            (ArchiverEntry{"rar a -ep %1 %2", "unrar e -y %1 *.PKT %2", 0, "Rar!", "RAR"}));
  EXPECT_EQ(config_.archiver(9).name, "DWC");
  EXPECT_EQ(config_.archiver(9).unpackCommand, "");
  // ARCHIVER replaces the name and the commands but not the signature, so slot 9 still has the one
  // from the defaults.
  EXPECT_EQ(config_.archiver(9).signature, "DWC");
  // The name LONGNAME12 is cut to eight characters without a problem.
  EXPECT_EQ(config_.archiver(13).name, "LONGNAME");
}

TEST_F(ConfigReaderTest, ListsAndNames) {
  // Repeated lines add up. AREAFIXNAMES splits its line at blanks, whereas EXTERNNAMES and
  // PACKNETMAIL take the whole line as one entry, inner blanks included. NETMAILGROUP lines with
  // the same first address are merged into one group.
  ReadClean(
      "AREAFIXNAMES robot helper\n"
      "AREAFIXNAMES X\n"
      "FILEFIXNAMES ALLFIX\n"
      "EXTERNNAMES  Point  Manager\n"
      "PACKNETMAIL  CRASH 2:292/*\n"
      "PACKNETMAIL  HOLD\n"
      "NETMAILGROUP 2:292/854 2:292/854.1 2:292/854.2\n"
      "NETMAILGROUP 21:1/854 21:1/854.1\n"
      "NETMAILGROUP 2:292/854 2:292/854.3\n"
      "ZONEOUTBOUND 21 out.015\n"
      "ZONEOUTBOUND 3 out.003/\n"
      "ZONEOUTBOUND 21 other.015/\n"
      "BUNDLELIMIT 2:292/* 512 7\n"
      "BUNDLELIMIT * 1024\n"
      "ZONEGATE 1:* 2:*\n"
      "ZONEGATE\n"
      "BADFILES /files/bad ; comment\n");
  EXPECT_EQ(config_.areafixNames[0], "ROBOT");
  EXPECT_EQ(config_.areafixNames[1], "HELPER");
  EXPECT_EQ(config_.areafixNames[2], "X");
  // The name lists have fixed slots; an empty string marks a slot that is not used.
  EXPECT_EQ(config_.areafixNames[3], "");
  EXPECT_EQ(config_.filefixNames[0], "ALLFIX");
  EXPECT_EQ(config_.externalNames, (std::vector<std::string>{"POINT  MANAGER"}));
  EXPECT_EQ(config_.packNetmailFor[0], "CRASH 2:292/*");
  EXPECT_EQ(config_.packNetmailFor[1], "HOLD");
  EXPECT_EQ(config_.packNetmailFor[2], "");
  ASSERT_EQ(config_.netmailBoardGroups.size(), 2u);
  EXPECT_EQ(config_.netmailBoardGroups[0].own, (NetAddress{2, 292, 854, 0}));
  EXPECT_EQ(config_.netmailBoardGroups[0].members,
            (std::vector<NetAddress>{{2, 292, 854, 1}, {2, 292, 854, 2}, {2, 292, 854, 3}}));
  ASSERT_EQ(config_.bundleLimits.size(), 2u);
  EXPECT_EQ(config_.bundleLimits[0], (BundleLimit{AddressPattern{2, 292, -1, 0}, 512, 7}));
  // The third value of BUNDLELIMIT may be left out and is then 0, and a lone '*' sets all four
  // parts of the pattern to -1.
  EXPECT_EQ(config_.bundleLimits[1], (BundleLimit{AddressPattern{-1, -1, -1, -1}, 1024, 0}));
  // A second line for zone 21 replaces the directory and keeps the entry's place, so 21 still
  // comes before 3.
  EXPECT_EQ(config_.zoneOutbounds,
            (std::vector<ZoneOutbound>{{21, "other.015/"}, {3, "out.003/"}}));
  // These keywords are known but have no field of their own. Their values are kept as text in file
  // order, an empty line included, with comments removed.
  EXPECT_EQ(config_.otherKeywords["ZONEGATE"], (std::vector<std::string>{"1:* 2:*", ""}));
  EXPECT_EQ(config_.otherKeywords["BADFILES"], (std::vector<std::string>{"/files/bad"}));
}

TEST_F(ConfigReaderTest, RoutesAndAttachDirectoriesOfTheNetmailPacker) {
  // The first address of a ROUTE line is where the mail goes, and the patterns after it say for
  // which addresses. "1:ALL" is read like "1:*". Attach directories get slashes for backslashes
  // and a closing slash.
  ReadClean(
      "ROUTE 2:292/100 2:* 1:ALL\n"
      "ROUTE 2:292/854.1 2:292/854.1\n"
      "ATTACHPATH /srv/bbs/attach\n"
      "ATTACHPATH files\\up\\\n");
  ASSERT_EQ(config_.routes.size(), 2u);
  EXPECT_EQ(config_.routes[0].via, (NetAddress{2, 292, 100, 0}));
  EXPECT_EQ(config_.routes[0].patterns,
            (std::vector<AddressPattern>{{2, -1, -1, -1}, {1, -1, -1, -1}}));
  EXPECT_EQ(config_.routes[1].via, (NetAddress{2, 292, 854, 1}));
  EXPECT_EQ(config_.attachDirs, (std::vector<std::string>{"/srv/bbs/attach/", "files/up/"}));

  // A line with a problem changes nothing.
  const auto result = Read("ROUTE 2:292/100\nROUTE nowhere 2:*\nROUTE 2:292/100 2:x\n"
                           "ATTACHPATH\nATTACHPATH a b\n");
  // Each of the five lines is wrong in its own way: no pattern, a bad address, a bad pattern, no
  // directory, and two directories. The read adds to the same config_, so the counts of 2 below
  // are those of the first read.
  EXPECT_EQ(result.problems.size(), 5u);
  EXPECT_EQ(config_.routes.size(), 2u);
  EXPECT_EQ(config_.attachDirs.size(), 2u);
}

TEST_F(ConfigReaderTest, NumbersDrivesAndMailers) {
  ReadClean(
      "POINTNET 65535\n"
      "DUPECAPACITY 0\n"
      "RUNWAIT 45\n"
      "DUPECHECKMODE 2\n"
      "WORKDRIVE d:\n"
      "INBOUNDDRIVE 3\n"
      "MAILER d'bridge\n");
  EXPECT_EQ(config_.pointNet, 65535);
  EXPECT_EQ(config_.dupeCapacity, 0);
  EXPECT_EQ(config_.runWaitSeconds, 45);
  EXPECT_EQ(config_.dupeCheckMode, 2);
  EXPECT_EQ(config_.workDrive, 4);
  EXPECT_EQ(config_.inboundDrive, 3);
  EXPECT_EQ(config_.mailerKind, kMailerDBridge);
  ReadClean("MAILER 0\nWORKDRIVE 0\n");
  EXPECT_EQ(config_.mailerKind, kMailerBinkley);
  EXPECT_EQ(config_.workDrive, 0);
  ReadClean("MAILER FrontDoor\n");
  EXPECT_EQ(config_.mailerKind, kMailerFrontDoor);
}

TEST_F(ConfigReaderTest, TextsAreCutToTheirMaxima) {
  // Texts that are too long are shortened and still accepted: 46 characters for the origin, 10 for
  // an areafix name, 36 for an external name and 255 for the subject. Directories and file names
  // are treated differently; MalformedLines expects a problem for those.
  ReadClean("ORIGIN " + std::string(60, 'o') + "\n" + "AREAFIXNAMES ABCDEFGHIJKL\n" +
            "EXTERNNAMES " + std::string(40, 'n') + "\n" + "ECHONOTIFY " + std::string(300, 's') +
            "\n");
  EXPECT_EQ(config_.defaultOrigin, std::string(46, 'o'));
  EXPECT_EQ(config_.areafixNames[0], "ABCDEFGHIJ");
  EXPECT_EQ(config_.externalNames[0], std::string(36, 'N'));
  EXPECT_EQ(config_.echoNotifySubject, std::string(255, 's'));
}

TEST_F(ConfigReaderTest, DestinationsKeepTheirText) {
  ReadClean("BADMESSAGES 12\nDUPEMESSAGES dupes\\\n");
  // Even "12" keeps board 0xFFFF here, as reading stores the text alone and NormaliseDestination
  // does the rest. The backslash in the next line is kept for the same reason.
  EXPECT_EQ(config_.badDest, (MessageDestination{"12", 0xFFFF, ""}));
  EXPECT_EQ(config_.dupeDest.text, "dupes\\");
}

// One bad line among good ones: exactly one problem, on its line, naming
// what is wrong, and nothing of the bad line applied.
TEST_F(ConfigReaderTest, MalformedLines) {
  struct Case {
    std::string line;
    // Compared as a part of the reported message, so a row may give just the piece that matters to
    // it.
    std::string message;
  };
  // The limits are 67 characters for a directory and 79 for a file name, so 70 and 80 are both too
  // long.
  const std::string longDir(70, 'd');
  const std::string longFile(80, 'f');
  std::string elevenTargets = "FORWARD SYSOP *";
  for (int i = 1; i <= 11; ++i)
    elevenTargets += " T" + std::to_string(i) + " 1:1/" + std::to_string(i);
  // The rows pin down which complaint wins. 99999999999 does not fit 32 bits and must still be
  // called out of range, not "not a number". In "KILL 2:292/1" the unquoted word is the switch, so
  // the address is taken as a target name that lacks an address. Signature offsets below zero
  // count back from the end: -2 leaves room for two bytes, but 504B at -1 would run past the end.
  const Case cases[] = {
      {"FOOBAR 1", "unknown keyword \"FOOBAR\""},
      {"MAXMSG 100", "unknown keyword \"MAXMSG\""},
      {"MAXMSGSIZE abc", "MAXMSGSIZE: \"abc\" is not a number"},
      {"MAXMSGSIZE -5", "MAXMSGSIZE: \"-5\" is not a number"},
      {"MAXMSGSIZE 70000", "MAXMSGSIZE: 70000 is out of range 0..65535"},
      {"MAXMSGSIZE 99999999999", "MAXMSGSIZE: 99999999999 is out of range 0..65535"},
      {"MAXMSGSIZE 100 200", "MAXMSGSIZE: unexpected \"200\" after the value"},
      {"NODEADR 2:292", "NODEADR: \"2:292\" is not an address"},
      {"NODEADR 2:292/854.x", "NODEADR: \"2:292/854.x\" is not an address"},
      {"NODEADR 2:70000/1", "NODEADR: \"2:70000/1\" is not an address"},
      {"NODEADR 2:292/854@fidonet", "NODEADR: \"2:292/854@fidonet\" is not an address"},
      {"NODEADR", "NODEADR: missing value"},
      {"OUTBOUND", "OUTBOUND: missing value"},
      {"OUTBOUND ; only a comment", "OUTBOUND: missing value"},
      {"DELETEFILES maybe", "DELETEFILES: \"maybe\" is not a switch"},
      {"SHOWDETAILS", "SHOWDETAILS: missing value"},
      {"MAILER 3", "MAILER: \"3\" is not a mailer"},
      {"AKA 2:292/854 fido extra", "AKA: unexpected \"extra\" after the value"},
      {"AKA 2:292/854@", "AKA: \"2:292/854@\" is not an address"},
      {"FORWARD SYSOP 2:292/* Joe", "FORWARD: missing value"},
      {"FORWARD SYSOP 2:292/* Joe 2:292/1 Ann", "FORWARD: target \"Ann\" has no address"},
      {"FORWARD SYSOP 2:292/* KILL 2:292/1", "FORWARD: target \"2:292/1\" has no address"},
      {"FORWARD SYSOP 2:29x/* Joe 2:292/1", "FORWARD: \"2:29x/*\" is not an address pattern"},
      {"FORWARD SYSOP 2:292/40000 Joe 2:292/1", "is not an address pattern"},
      {"FORWARD SYSOP 2:292/ Joe 2:292/1", "is not an address pattern"},
      {"FORWARD SYSOP * Joe 2:292", "FORWARD: \"2:292\" is not an address"},
      {elevenTargets, "FORWARD: more than 10 targets"},
      {"READDRESS \"Joe Smith 2:292/1 2:292/2", "READDRESS: missing closing quote"},
      {"READDRESS Joe 2:292/1", "READDRESS: missing value"},
      {"READDRESS Joe 2:292/1 2:292/2 2:292/3", "READDRESS: unexpected \"2:292/3\""},
      {"READDRESS \"\" 2:292/1 2:292/2", "READDRESS: empty name"},
      {"PKZIP zip -j %1 %2", "PKZIP: expected pack command | unpack command"},
      {"PKZIP a | b | c", "PKZIP: expected pack command | unpack command"},
      {"ARJ " + std::string(80, 'a') + " | x", "ARJ: command longer than 79 characters"},
      {"ARCHIVER 16 X a | b", "ARCHIVER: 16 is out of range 1..15"},
      {"ARCHIVER 10 | b", "ARCHIVER: missing archiver name"},
      {"ARCHIVER 10", "ARCHIVER: missing value"},
      {"ARCSIGN 0 0 504B", "ARCSIGN: 0 is out of range 1..15"},
      {"ARCSIGN 8 0 50F", "ARCSIGN: \"50F\" is not a signature"},
      {"ARCSIGN 8 0 50GG", "ARCSIGN: \"50GG\" is not a signature"},
      {"ARCSIGN 8 x 504B", "ARCSIGN: \"x\" is not an offset"},
      {"ARCSIGN 8 59 504B", "ARCSIGN: offset 59 puts the signature outside"},
      {"ARCSIGN 8 -1 504B", "ARCSIGN: offset -1 puts the signature outside"},
      {"ARCSIGN 8 -61 50", "ARCSIGN: offset -61 puts the signature outside"},
      {"ARCSIGN 8 0 \"\"", "ARCSIGN: a signature has 1 to 20 bytes"},
      {"ARCSIGN 8 0", "ARCSIGN: missing value"},
      {"ZONEOUTBOUND 0 out/", "ZONEOUTBOUND: 0 is out of range 1..65535"},
      {"ZONEOUTBOUND 21", "ZONEOUTBOUND: missing value"},
      {"BUNDLELIMIT 2:292/*", "BUNDLELIMIT: missing value"},
      {"BUNDLELIMIT 2:292/* 70000", "BUNDLELIMIT: 70000 is out of range 0..65535"},
      {"BUNDLELIMIT 2:292/* 10 x", "BUNDLELIMIT: \"x\" is not a number"},
      {"BUNDLELIMIT 2:292/* 10 1 9", "BUNDLELIMIT: unexpected \"9\" after the value"},
      {"WORKDRIVE 27", "WORKDRIVE: 27 is out of range 0..26"},
      {"WORKDRIVE CC", "WORKDRIVE: \"CC\" is not a number"},
      {"DUPECHECKMODE 256", "DUPECHECKMODE: 256 is out of range 0..255"},
      {"OUTBOUND " + longDir, "OUTBOUND: directory longer than 67 characters"},
      {"BADMESSAGES " + longDir, "BADMESSAGES: directory longer than 67 characters"},
      {"ZONEOUTBOUND 3 " + longDir, "ZONEOUTBOUND: directory longer than 67 characters"},
      {"LOGFILE " + longFile, "LOGFILE: file name longer than 79 characters"},
      {"AREAFIXNAMES A B C D E F G H I J K", "AREAFIXNAMES: more than 10 entries"},
      {"NETMAILGROUP 2:292/854", "NETMAILGROUP: missing value"},
      {"NETMAILGROUP 2:292/854 2:292/x", "NETMAILGROUP: \"2:292/x\" is not an address"},
  };
  const std::string before = "; sample\nSYSOP Jane\n";  // the bad line is line 3
  const std::string after = "MAXEXPORT 9000\n";
  ProcessorConfig good = config_;
  ReadClean(before + after);
  // The configuration read from the good lines alone is what each case below has to end up with.
  good = config_;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line);
    // Without this reset the lists and values of earlier cases would stay in config_ and blame the
    // wrong line.
    SetDefaults(host_, config_);
    const auto result = Read(before + k.line + "\n" + after);
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_EQ(result.problems[0].line, 3);
    EXPECT_NE(result.problems[0].message.find(k.message), std::string::npos)
        << result.problems[0].message;
    // Comparing the whole configuration finds lines applied by halves. The AREAFIXNAMES row with
    // eleven names, for example, must not leave the first ten behind, nor may a FORWARD line with
    // a bad second target leave a rule with one.
    EXPECT_EQ(config_, good) << "the bad line changed the configuration";
  }
}

TEST_F(ConfigReaderTest, TooManyEntries) {
  struct Case {
    std::string line;  // repeated; %d is replaced by the repetition number
    // The number of lines that are accepted; the next one must be refused.
    std::size_t fits;
    std::string message;
  };
  // The number makes each line a different entry. This matters for ZONEOUTBOUND, where a repeated
  // zone would replace the old entry and never reach the limit. NETMAILGROUP appears twice because
  // it has two limits: 20 groups, and 20 members within one group.
  const Case cases[] = {
      {"AKA 2:292/%d", 20, "AKA: more than 20 entries"},
      {"PACKNETMAIL HOLD %d", 22, "PACKNETMAIL: more than 22 entries"},
      {"EXTERNNAMES Person %d", 20, "EXTERNNAMES: more than 20 entries"},
      {"FILEFIXNAMES F%d", 10, "FILEFIXNAMES: more than 10 entries"},
      {"FORWARD N%d * T 1:1/1", 50, "FORWARD: more than 50 entries"},
      {"READDRESS N%d * 1:1/1", 50, "READDRESS: more than 50 entries"},
      {"NETMAILGROUP 1:1/%d 1:1/0.1", 20, "NETMAILGROUP: more than 20 entries"},
      {"NETMAILGROUP 1:1/1 1:1/1.%d", 20, "NETMAILGROUP: more than 20 entries"},
      {"ZONEOUTBOUND %d out/", 20, "ZONEOUTBOUND: more than 20 entries"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line);
    SetDefaults(host_, config_);
    std::string text;
    for (std::size_t i = 1; i <= k.fits + 1; ++i) {
      std::string line = k.line;
      line.replace(line.find("%d"), 2, std::to_string(i));
      text += line + "\n";
    }
    const auto result = Read(text);
    ASSERT_EQ(result.problems.size(), 1u);
    EXPECT_EQ(result.problems[0].line, static_cast<int>(k.fits + 1));
    EXPECT_EQ(result.problems[0].message, k.message);
  }
}

// ---- destinations ----

TEST(DestinationNormaliserTest, BoardsDirectoriesAndNothing) {
  ScratchDir scratch;
  const std::string existing = scratch.makeDir("bad");  // ends with '/'
  std::string backslashed = scratch.path("bad");
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  struct Case {
    std::string text;
    std::uint16_t board;
    std::string dir;
  };
  // Boards run from 1 to 200, and 0xFFFF means no board. "017" is read as decimal 17, not as octal
  // 15. Text that is no board is looked up as a directory: dir is filled in only if it exists,
  // always with a closing slash, and backslashes are accepted. "0" and "201" are no boards and no
  // such directory is found, so both results stay empty.
  const Case cases[] = {
      {"1", 1, ""},
      {"200", 200, ""},
      {"017", 17, ""},
      {"201", 0xFFFF, ""},
      {"0", 0xFFFF, ""},
      {"abc", 0xFFFF, ""},
      {"", 0xFFFF, ""},
      {scratch.path("bad"), 0xFFFF, existing},
      {existing, 0xFFFF, existing},
      {backslashed, 0xFFFF, existing},
      {scratch.path("missing"), 0xFFFF, ""},
  };
  FakeHost host;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    // A stale result of an earlier call must not survive.
    MessageDestination d{k.text, 5, "stale/"};
    NormaliseDestination(host, d);
    EXPECT_EQ(d.board, k.board);
    EXPECT_EQ(d.dir, k.dir);
    // The text is left as given, so normalising can be repeated and a complaint can still quote
    // what was configured.
    EXPECT_EQ(d.text, k.text);
  }
}

// ---- the check ----

class ConfigCheckTest : public ::testing::Test {
 protected:
  // Builds by hand a configuration that passes, without reading a file. The destinations are
  // already in the form NormaliseDestination would give them, and the mail directories are all
  // different, because two alike would be a reason of their own. The names need not exist on disk.
  void SetUp() override {
    SetDefaults(host_, config_);
    config_.mainAddress = {2, 292, 854, 0};
    config_.netmailDir = "netmail/";
    config_.inboundDir = "inbound/";
    config_.unpackDir = "unpack/";
    config_.outPacketDir = "outpkt/";
    config_.outboundDir = "outbound/";
    config_.badDest = {"3", 3, ""};
    config_.dupeDest = {"dupes/", 0xFFFF, "dupes/"};
    // Must be set, since a file that was not found is a reason in itself.
    read_.fileFound = true;
  }

  FakeHost host_;
  ProcessorConfig config_;
  ConfigReadResult read_;
};

TEST_F(ConfigCheckTest, AGoodConfigurationPasses) {
  std::vector<std::string> reasons;
  EXPECT_FALSE(ConfigCheck(host_, config_, read_, reasons));
  EXPECT_TRUE(reasons.empty());
}

TEST_F(ConfigCheckTest, EachReason) {
  struct Case {
    const char* what;
    // Breaks exactly one thing in a configuration that otherwise passes, so the one reason
    // expected below must come from it.
    std::function<void(ProcessorConfig&, ConfigReadResult&)> spoil;
    const char* reason;
  };
  // The message sizes 1023 and 64512 lie just outside the accepted range of 1024 to 64511. The
  // point net is refused at 292 because that is the net of the main address. The system directory
  // has 68 characters, one more than allowed. A destination is refused when its text is set but
  // gave neither a board nor a directory.
  const Case cases[] = {
      {"file missing", [](auto&, auto& r) { r.fileFound = false; }, "not found"},
      {"problems",
       [](auto&, auto& r) {
         r.problems.push_back({"VELMOR.CFG", 4, "x"});
       },
       "1 problem in VELMOR.CFG"},
      {"zone 0", [](auto& c, auto&) { c.mainAddress.zone = 0; }, "NODEADR: no main address"},
      {"net 0", [](auto& c, auto&) { c.mainAddress.net = 0; }, "NODEADR: no main address"},
      {"mailer", [](auto& c, auto&) { c.mailerKind = 3; }, "MAILER: unknown mailer 3"},
      {"small", [](auto& c, auto&) { c.maxMessageSize = 1023; }, "MAXMSGSIZE: 1023 is outside"},
      {"large", [](auto& c, auto&) { c.maxMessageSize = 64512; }, "MAXMSGSIZE: 64512 is outside"},
      {"point net", [](auto& c, auto&) { c.pointNet = 292; }, "POINTNET"},
      {"netmail", [](auto& c, auto&) { c.netmailDir.clear(); }, "NETMAIL: no directory"},
      {"netmail in the inbound", [](auto& c, auto&) { c.netmailDir = "inbound/"; },
       "NETMAIL and FILES name the same directory inbound/"},
      {"unpack into inbound", [](auto& c, auto&) { c.unpackDir = "inbound/"; },
       "FILES and INPACKETS name the same directory"},
      {"packets into outbound", [](auto& c, auto&) { c.outPacketDir = "outbound/"; },
       "OUTPACKETS and OUTBOUND name the same directory"},
      {"long system dir", [](auto& c, auto&) { c.systemDir = std::string(68, 's'); },
       "directory longer than 67"},
      {"destination to nowhere",
       [](auto& c, auto&) {
         c.illegalDest = {"nowhere/", 0xFFFF, ""};
       },
       "ILLEGALMESSAGES: \"nowhere/\" is neither a board"},
      {"board out of range",
       [](auto& c, auto&) {
         c.newAreaDest = {"201", 0xFFFF, ""};
       },
       "NEWMESSAGES: \"201\""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Each case spoils its own copies, so no damage carries over to the next one.
    ProcessorConfig c = config_;
    ConfigReadResult r = read_;
    k.spoil(c, r);
    std::vector<std::string> reasons;
    EXPECT_TRUE(ConfigCheck(host_, c, r, reasons));
    // One fault must give one reason; a second would mean that two checks overlap.
    ASSERT_EQ(reasons.size(), 1u);
    EXPECT_NE(reasons[0].find(k.reason), std::string::npos) << reasons[0];
  }
}

TEST_F(ConfigCheckTest, BoundariesThatPass) {
  // An unnamed mail directory other than the netmail folder is the
  // current directory: one of them is no conflict.
  config_.inboundDir.clear();
  // The smallest size that passes; 64511 further down is the largest.
  config_.maxMessageSize = 1024;
  config_.pointNet = 29854;
  // 66 letters and the slash make 67 characters, the longest directory that passes.
  config_.systemDir = std::string(66, 's') + "/";
  std::vector<std::string> reasons;
  EXPECT_FALSE(ConfigCheck(host_, config_, read_, reasons));
  config_.maxMessageSize = 64511;
  EXPECT_FALSE(ConfigCheck(host_, config_, read_, reasons));
  for (const auto& r : reasons) ADD_FAILURE() << r;
}

// The mail directories are compared as the host finds them, not as
// texts: two unset ones are both the current directory, and another
// spelling or a link of one directory is still that directory.
TEST_F(ConfigCheckTest, MailDirectoriesAreComparedWhereTheyAre) {
  ScratchDir scratch;
  const std::string in = scratch.makeDir("Mail/In");
  const std::string unpack = scratch.makeDir("Mail/Unpack");
  // The link gives the inbound directory a second path, which a comparison of the texts would take
  // for another directory.
  ASSERT_EQ(::symlink(in.c_str(), scratch.path("inlink").c_str()), 0);
  config_.inboundDir = in;
  config_.unpackDir = unpack;
  // The inbound directory stays the real Mail/In in all rows. The first three clashes reach it by
  // a detour, including MAIL/IN/, which the host finds without regard to letter case. In the last
  // two rows unpack and outbound both mean the current directory; the message names "./" if one of
  // them is written so.
  const struct {
    const char* what;
    std::string unpackDir;
    std::string outboundDir;
    const char* reason;  // nullptr: passes
  } cases[] = {
      {"apart", unpack, "outbound/", nullptr},
      {"with a dot step", scratch.path("Mail/./In/"), "outbound/", "FILES and INPACKETS"},
      {"in another letter case", scratch.path("MAIL/IN/"), "outbound/", "FILES and INPACKETS"},
      {"through a link", scratch.path("inlink") + "/", "outbound/", "FILES and INPACKETS"},
      {"both unset", "", "", "INPACKETS and OUTBOUND name the same directory (the current"},
      {"unset and ./", "./", "", "INPACKETS and OUTBOUND name the same directory ./"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessorConfig config = config_;
    config.unpackDir = c.unpackDir;
    config.outboundDir = c.outboundDir;
    std::vector<std::string> reasons;
    // The check must object exactly in the rows that name a reason.
    EXPECT_EQ(ConfigCheck(host_, config, read_, reasons), c.reason != nullptr);
    if (c.reason == nullptr) {
      EXPECT_TRUE(reasons.empty());
    } else {
      ASSERT_EQ(reasons.size(), 1u);
      EXPECT_NE(reasons[0].find(c.reason), std::string::npos) << reasons[0];
    }
  }
}

// ---- files from editors of today ----

TEST_F(ConfigReaderTest, AByteOrderMarkAndAnEmptyLogFileName) {
  // The three bytes at the start are the UTF-8 byte order mark. They have to be skipped, or the
  // first keyword would be unknown and the main address would stay unset.
  const auto result = Read("\xEF\xBB\xBFNODEADR 2:292/854\nLOGFILE\nSTATLOG S.LOG\n");
  for (const auto& p : result.problems) ADD_FAILURE() << p.text();
  EXPECT_EQ(config_.mainAddress.net, 292);
  EXPECT_EQ(config_.logFile, "");  // no log at all
  EXPECT_EQ(config_.statisticsLogFile, "S.LOG");
  // Only LOGFILE may be empty; a mark elsewhere is no mark.
  const auto other = Read("STATLOG\nSYSOP x\n\xEF\xBB\xBFSYSOP y\n");
  ASSERT_EQ(other.problems.size(), 2u);
  EXPECT_EQ(other.problems[0].message, "STATLOG: missing value");
  EXPECT_EQ(other.problems[1].line, 3);
}

}  // namespace
}  // namespace vmr
