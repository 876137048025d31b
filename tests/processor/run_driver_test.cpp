#include "core/utils.h"
#include "processor/run_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "datafiles/area_record.h"
#include "datafiles/data_file_pair.h"
#include "datafiles/node_record.h"
#include "outbound/bundle_names.h"
#include "host/fake_host.h"
#include "import/packet_test_bytes.h"
#include "msgbase/hudson_base.h"
#include "processor/run_test_support.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Compared whole in the test without a command, so the leading newline and the closing empty line
// are part of the expected output.
const char kBanner[] = "\nVelmor  Ver. 1.01a  Mail Processor\n\n";

using testing::ReattachTest;
using testing::RunTest;

// Both the screen and the log are compared for equality rather than searched, so one extra line of
// output from a run without a command fails here.
TEST_F(RunTest, NoCommandShowsBannerAndEnvironmentOnly) {
  WriteConfig();
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(screen.str(), kBanner);
  EXPECT_EQ(Log(), "----------  Wed 05 Jan 00 -- Velmor\n");

  // A second run finds the log and sets itself apart with an empty line.
  host.sharing = true;
  EXPECT_EQ(Run({}), 0);
  // The banner appears once although this is the second run: the screen text covers the latest run
  // alone, whereas the log below still holds the first run's header.
  EXPECT_EQ(screen.str(), std::string(kBanner) + "Running in network mode\n\n");
  EXPECT_EQ(Log(),
            "----------  Wed 05 Jan 00 -- Velmor\n"
            "\n"
            "----------  Wed 05 Jan 00 -- Velmor\n"
            "- 07:02:09  Network mode\n");
}

TEST_F(RunTest, MailerOnlineIsLogged) {
  WriteConfig("MAILERONLINE yes\n");
  EXPECT_EQ(Run({}), 0);
  EXPECT_THAT(Log(), HasSubstr("- 07:02:09  Mailer is online\n"));
}

// The product passed to Run changes the name on the screen and in the log header; version and
// layout stay the same.
TEST_F(RunTest, The286BuildHasItsOwnProductTexts) {
  WriteConfig();
  EXPECT_EQ(Run({}, Product286()), 0);
  EXPECT_EQ(screen.str(), "\nVelmor/286  Ver. 1.01a  Mail Processor\n\n");
  EXPECT_EQ(Log(), "----------  Wed 05 Jan 00 -- Velmor/286\n");
}

TEST_F(RunTest, UnknownCommandFailsBeforeAnythingRuns) {
  WriteConfig();
  EXPECT_EQ(Run({"tossit"}), kExitGenericError);
  EXPECT_EQ(screen.str(), "velmor: Unknown command tossit\nTry 'velmor --help'.\n");
  // Nothing was read or logged: a mistyped command line does no work.
  EXPECT_FALSE(dir.exists("VELMOR.LOG"));
}

TEST_F(RunTest, HelpAndVersionSucceedWithoutALog) {
  WriteConfig();
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_THAT(screen.str(), HasSubstr("Usage: velmor"));
  EXPECT_EQ(Run({"--version"}), 0);
  EXPECT_EQ(screen.str(), "velmor (Velmor) 1.01a\n");
  EXPECT_FALSE(dir.exists("VELMOR.LOG"));
}

TEST(PlainExit, SuccessIsZeroAndFailuresKeepTheirCodes) {
  const std::pair<int, int> cases[] = {{0, 0},   {4, 0},   {9, 0},   {15, 0},   {90, 90},
                                       {97, 97}, {130, 130}, {143, 143}, {255, 255}};
  for (const auto& [code, plain] : cases) EXPECT_EQ(PlainExitCode(code), plain) << code;
}

// The two extra lines are reported as 11 and 12, so ten lines written by WriteConfig itself stand
// before them. Adding a line to that common part shifts the numbers expected here and in the next
// test.
TEST_F(RunTest, BadConfigurationLinesStopTheRunWithTheGenericError) {
  WriteConfig("MAXMSGSIZE lots\nFROBNICATE yes\n");
  EXPECT_EQ(Run({"import"}), kExitGenericError);
  const std::string out = screen.str();
  // Each line is named with its file and number, on the screen and in the log.
  EXPECT_THAT(out, HasSubstr("VELMOR.CFG line 11"));
  // The second bad line is reported too, so reading goes on past the first error and the sysop
  // sees them all in one run.
  EXPECT_THAT(out, HasSubstr("VELMOR.CFG line 12"));
  EXPECT_THAT(out, HasSubstr("Error in configuration\a\n"));
  EXPECT_THAT(Log(), HasSubstr("VELMOR.CFG line 11"));
  EXPECT_THAT(Log(), HasSubstr("VELMOR.CFG line 12"));
  EXPECT_THAT(Log(), HasSubstr("  Error in configuration\n"));
  // No status text follows: the message says it all.
  EXPECT_THAT(out, Not(HasSubstr("Can't")));
}

// The bad line is still named on the screen, but with no work to do it does not turn the exit code
// into an error.
TEST_F(RunTest, BadConfigurationDoesNotStopARunWithoutCommand) {
  WriteConfig("FROBNICATE yes\n");
  EXPECT_EQ(Run({}), 0);
  EXPECT_THAT(screen.str(), HasSubstr("VELMOR.CFG line 11"));
}

TEST_F(RunTest, MissingConfigurationIsReportedNotIgnored) {
  // The data files are written without a configuration file, so the run has to fail on VELMOR.CFG
  // and not on a missing AREAS.VMR or NODE.VMR.
  WriteDataFiles();
  // Without a configuration the log is VELMOR.LOG in the current directory.
  const std::string here = std::filesystem::current_path().string();
  std::filesystem::current_path(dir.root());
  const int code = Run({"import"});
  // The current directory belongs to the whole process, so it is put back before the checks and
  // later tests do not run inside this scratch directory.
  std::filesystem::current_path(here);
  EXPECT_EQ(code, kExitGenericError);
  EXPECT_THAT(screen.str(), HasSubstr("VELMOR.CFG: "));
  EXPECT_THAT(screen.str(), HasSubstr("Error in configuration\a\n"));
  EXPECT_THAT(Log(), HasSubstr("VELMOR.CFG: "));
}

TEST_F(RunTest, ConfigFileFromTheCommandLine) {
  dir.writeFile("OTHER.CFG", "NODEADR 2:292/854\nLOGFILE " + dir.path("OTHER.LOG") + "\n");
  // No command is needed to prove the point: the log is created under the name that stands only in
  // OTHER.CFG.
  EXPECT_EQ(Run({"-c", dir.path("OTHER.CFG")}), 0);
  EXPECT_TRUE(dir.exists("OTHER.LOG"));
}

// Pins both ends of the limit: 10 free handles are refused, 11 leave room for one open packet, and
// 100 give 50 rather than 90.
TEST_F(RunTest, FileHandlesBoundTheOpenPackets) {
  WriteConfig();
  host.handlesFree = 10;
  EXPECT_EQ(Run({"import"}), kExitGenericError);
  EXPECT_THAT(screen.str(),
              HasSubstr("Not enough free file handles, check your CONFIG.SYS for FILES=xx\a\n"));
  EXPECT_THAT(Log(), HasSubstr("  Not enough free file handles\n"));

  host.handlesFree = 11;
  // The exit code is left unchecked here and below; what counts is the limit worked out from the
  // free handles.
  Run({"import"});
  EXPECT_EQ(run->state.openPacketLimit, 1);
  EXPECT_THAT(screen.str(), Not(HasSubstr("Not enough free file handles")));

  host.handlesFree = 100;
  Run({"import"});
  EXPECT_EQ(run->state.openPacketLimit, 50);
}

TEST_F(RunTest, PackLogsItsTargetsAndTheClassesItSkips) {
  // The slots in order, empty ones left out; the switched-off classes in
  // the order hold, crash, in-transit, local.
  WriteConfig("MAILER BinkleyTerm\nPACKNETMAIL CRASH 2:292/*\nPACKNETMAIL 1:*\n"
              "PACKHOLD No\nPACKLOCAL No\n");
  EXPECT_EQ(Run({"pack"}), 0);
  EXPECT_THAT(Log(), HasSubstr("  Packing netmail for CRASH 2:292/* 1:*\n"));
  EXPECT_THAT(Log(), HasSubstr("  Skipping hold, local\n"));
  EXPECT_THAT(Log(), HasSubstr("  No netmail packed\n"));

  // Targets on the command line replace those of the file; with every
  // class switched on there is no Skipping line.
  WriteConfig("MAILER BinkleyTerm\nPACKNETMAIL CRASH\n");
  // The log is appended to, so the Skipping line of the first run would still be found and the
  // negative check below would fail.
  std::filesystem::remove(dir.path("VELMOR.LOG"));
  EXPECT_EQ(Run({"pack", "2:*", "HOLD"}), 0);
  EXPECT_THAT(Log(), HasSubstr("  Packing netmail for 2:* HOLD\n"));
  EXPECT_THAT(Log(), Not(HasSubstr("Skipping")));

  // The switches stand in the file as in-transit, crash, yet the log must say crash, in-transit:
  // the order is fixed and does not follow the file.
  WriteConfig("MAILER BinkleyTerm\nPACKINTRANSIT No\nPACKCRASH No\n");
  std::filesystem::remove(dir.path("VELMOR.LOG"));
  EXPECT_EQ(Run({"pack"}), 0);
  // With no targets in the file or on the command line, the line ends right after "for", without a
  // trailing blank.
  EXPECT_THAT(Log(), HasSubstr("  Packing netmail for\n"));
  EXPECT_THAT(Log(), HasSubstr("  Skipping crash, in-transit\n"));
}

// The list is logged as it was typed, with its @, and finding nothing to export still counts as
// success.
TEST_F(RunTest, ExportNamesItsExportList) {
  WriteConfig();
  dir.writeFile("list.txt", "SOME.ECHO\r\n");
  EXPECT_EQ(Run({"export", "@" + dir.path("list.txt")}), 0);
  EXPECT_THAT(Log(), HasSubstr("  Exporting\n"));
  EXPECT_THAT(Log(), HasSubstr("  Using export list @" + dir.path("list.txt") + "\n"));
  EXPECT_THAT(Log(), HasSubstr("  No messages exported out of the base\n"));
  EXPECT_THAT(Log(), HasSubstr("  No messages exported out of directories\n"));
  EXPECT_THAT(screen.str(), HasSubstr("Exporting echomail\n"));

  // An unreadable list is named, and the export runs unrestricted.
  EXPECT_EQ(Run({"export", "@" + dir.path("missing.txt")}), 0);
  EXPECT_THAT(Log(), HasSubstr("  Error in export list @" + dir.path("missing.txt") + "\n"));
}

TEST_F(RunTest, PointNetIsShown) {
  WriteConfig("POINTNET 29854\n");
  Run({"export"});
  EXPECT_THAT(screen.str(), HasSubstr("Active PointNet : 29854\n\n"));
}

// The switch stands before the command, and the driver must still take export as the command and
// @list.txt as its argument. Checking run->config after the run shows that the switch was applied
// on top of what the file set.
TEST_F(RunTest, CommandLineSwitchOverridesTheConfiguration) {
  WriteConfig();
  Run({"/S+", "export", "@list.txt"});
  EXPECT_TRUE(run->config.flushAfterWrite);
  EXPECT_EQ(run->state.commandArgument, "@list.txt");
  EXPECT_EQ(run->state.mode, RunMode::Export);
}

// The address packs two words: 1A2B in the high half is the segment and 0C4D in the low half is
// the offset. A second fault returns the same exit code but must not call the save and exit
// actions again, hence both counters end at 1.
TEST_F(RunTest, FaultWritesItsLineOnceAndSavesOnce) {
  WriteConfig();
  // This run creates the log, which the handler needs: as the next test shows, it adds to an
  // existing log but does not make one.
  ASSERT_EQ(Run({}), 0);
  int saves = 0;
  int exits = 0;
  run->AddEmergencySave([&] { ++saves; });
  run->AddExitAction([&] { ++exits; });
  // The log was closed at the end of the run: the handler reopens it.
  EXPECT_EQ(run->HandleFault(201, 0x1A2B0C4D), kExitFault);
  EXPECT_EQ(run->HandleFault(201, 0x1A2B0C4D), kExitFault);
  EXPECT_EQ(saves, 1);
  EXPECT_EQ(exits, 1);
  EXPECT_THAT(screen.str(), HasSubstr("Runtime-Error 201 at 1A2Bh:0C4Dh\a\n"));
  EXPECT_THAT(Log(), HasSubstr("- 07:02:09  Runtime-Error 201 at 1A2Bh:0C4Dh\n"));
}

TEST_F(RunTest, FaultCreatesNoLog) {
  WriteConfig();
  ASSERT_EQ(Run({}), 0);
  // The run has just written the log, so it has to go first for the check to show whether the
  // handler creates one.
  std::remove(dir.path("VELMOR.LOG").c_str());
  run->HandleFault(216, 0);
  EXPECT_FALSE(dir.exists("VELMOR.LOG"));
}

TEST_F(RunTest, UnreadableAreaFileStopsTheRun) {
  WriteConfig();
  const std::string hint =
      "AREAS.VMR is not of this version; convert a previous version's file with vmrconv\n";
  // One way for the area file to be unreadable, with the status text and the hint expected for it.
  struct Case {
    const char* bytes;  // nullptr: no AREAS.VMR at all
    // Number of x characters written to the file; not used when there is no file.
    std::size_t size;
    const char* status;
    bool hinted;  // the sysop is pointed to the converter
  };
  for (const Case& c : {Case{nullptr, 0, "AREA.VMR: Can't open", false},
                        Case{"x", 401, "AREA.VMR: Wrong file format", true}}) {
    std::remove(dir.path("AREAS.VMR").c_str());
    // The pointer merely says whether a file is written; its content is c.size times x, whatever
    // the string holds.
    if (c.bytes != nullptr) dir.writeFile("AREAS.VMR", std::string(c.size, 'x'));
    EXPECT_EQ(Run({"import"}), kExitGenericError) << c.status;
    // The order on the screen is fixed: first which file failed, then the hint if there is one,
    // then the status.
    EXPECT_THAT(screen.str(), HasSubstr("Can't read AREAS.VMR\a\n" + (c.hinted ? hint : "") +
                                        std::string(c.status) + "\a\n"));
    EXPECT_THAT(Log(), HasSubstr("  Can't read AREAS.VMR\n"));
    EXPECT_THAT(Log(), HasSubstr(std::string("  ") + c.status + "\n"));
  }
}

// The previous version's area file of 500 records has the size of 325
// records of this version; the run refuses it and names the converter.
TEST_F(RunTest, APreviousVersionAreaFileIsRefusedWithAPointerToTheConverter) {
  WriteConfig();
  const std::string old =
      testing::ReadWholeFile(std::string(VMR_SOURCE_DIR) + "/examples/old/AREAS.VMR");
  // The old file is a whole number of new records long, so a check for a remainder would let it
  // through. Without this condition the test would not reach the case it is meant for.
  ASSERT_EQ(old.size() % kAreaRecordSize, 0u);
  dir.writeFile("AREAS.VMR", old);
  EXPECT_EQ(Run({"import"}), kExitGenericError);
  EXPECT_THAT(screen.str(), HasSubstr("Can't read AREAS.VMR\a\nAREAS.VMR is not of this version; "
                                      "convert a previous version's file with vmrconv\n"));
  EXPECT_THAT(Log(), HasSubstr("  AREAS.VMR is not of this version; convert a previous "
                               "version's file with vmrconv\n"));
  // Refusing must leave the file byte for byte as it was, since the converter still has to read
  // it.
  EXPECT_EQ(dir.readFile("AREAS.VMR"), old);
}

// The bare keyword leaves config.logFile empty, and neither the run nor the fault handler may then
// fall back to VELMOR.LOG.
TEST_F(RunTest, AnEmptyLogFileNameMeansNoLog) {
  WriteConfig("LOGFILE\n");
  EXPECT_EQ(Run({}), 0);
  EXPECT_EQ(run->config.logFile, "");
  run->HandleFault(216, 0);
  EXPECT_FALSE(dir.exists("VELMOR.LOG"));
}

TEST_F(RunTest, MemoryLeftIsTheAmountNotAClamp) {
  WriteConfig();
  // 6 times 2^30 is 6442450944, above the 4294967295 that fits in 32 bits, so a figure cut or
  // capped to 32 bits would show up in the text.
  host.memoryAvailable = 6ull << 30;
  Run({"import"});
  EXPECT_THAT(screen.str(), HasSubstr("Memory left ... 6442450944\n\n"));
}

// The setup program replaced NODE.VMR of an import and could not rename
// the new AREAS.VMR into place: the run completes that change before it
// reads either file, so it reads the new pair and not a new NODE.VMR
// against the old area numbers.
TEST_F(RunTest, AChangeOfBothDataFilesLeftHalfDoneIsCompletedFirst) {
  WriteConfig();
  NodeRecord node = NewNodeRecord({2, 292, 854, 0});
  node.address = {2, 292, 100, 0};
  const auto nodeBytes = node.encode();
  AreaRecord area;
  area.echoName = "VELMOR.TEST";
  const auto areaRecord = area.encode();
  std::vector<std::uint8_t> areaBytes(500 * kAreaRecordSize, 0);
  // Area numbers start at 1, so area 12 is the record at index 11.
  std::copy(areaRecord.begin(), areaRecord.end(), areaBytes.begin() + 11 * kAreaRecordSize);
  {
    // The failing rename is set up on a host of its own, so the error does not carry over to the
    // host that the run uses.
    FakeHost setup;
    setup.beforeRename = [&](const std::string&, const std::string& to) {
      // The error is armed when the rename to AREAS.VMR comes up, so NODE.VMR has already been
      // replaced and the change stops between the two files.
      if (to.ends_with("AREAS.VMR")) setup.replaceError = dos::kAccessDenied;
    };
    ASSERT_EQ(ReplaceNodeAndAreaFiles(setup, dir.root(), nodeBytes, areaBytes), PairReplace::kPending);
  }
  // The starting point must be truly half done: the new area file waits as AREAS.$NW while
  // AREAS.VMR still holds 500 empty records. Otherwise the checks after the run would prove
  // nothing.
  ASSERT_TRUE(dir.exists("AREAS.$NW"));
  ASSERT_EQ(dir.readFile("AREAS.VMR"), std::string(500 * kAreaRecordSize, '\0'));

  Run({"import"});
  EXPECT_EQ(dir.readFile("AREAS.VMR"), std::string(areaBytes.begin(), areaBytes.end()));
  EXPECT_EQ(dir.readFile("NODE.VMR"), std::string(nodeBytes.begin(), nodeBytes.end()));
  EXPECT_FALSE(dir.exists("AREAS.$NW"));
  EXPECT_FALSE(dir.exists("VMRPAIR.$$$"));
  // Beyond the files on disk, the tables in memory must come from the new pair, which shows that
  // the change was completed before they were loaded.
  ASSERT_EQ(run->nodes.size(), 1u);
  ASSERT_NE(run->areas.entry(12), nullptr);
  EXPECT_EQ(run->areas.entry(12)->name, "VELMOR.TEST");
}

// A change of both files left half done that this run cannot complete:
// a rename refused, or another program holding the new files. The run
// stops before it reads either file (it would read a new NODE.VMR beside
// the old AREAS.VMR) and touches nothing, not the waiting packet either;
// the next run completes the change and goes on.
TEST_F(RunTest, AHalfDoneChangeOfBothDataFilesThatCannotBeCompletedStopsTheRun) {
  WriteConfig();
  const std::string oldAreas = dir.readFile("AREAS.VMR");
  const std::string oldNodes = dir.readFile("NODE.VMR");
  NodeRecord node = NewNodeRecord({2, 292, 854, 0});
  node.address = {2, 292, 100, 0};
  const auto nodeBytes = node.encode();
  const std::vector<std::uint8_t> areaBytes(500 * kAreaRecordSize, 'n');
  {
    FakeHost setup;
    setup.beforeRename = [&](const std::string&, const std::string& to) {
      if (to.ends_with("AREAS.VMR")) setup.replaceError = dos::kAccessDenied;
    };
    ASSERT_EQ(ReplaceNodeAndAreaFiles(setup, dir.root(), nodeBytes, areaBytes), PairReplace::kPending);
  }
  const std::string newNodes(nodeBytes.begin(), nodeBytes.end());
  ASSERT_EQ(dir.readFile("NODE.VMR"), newNodes);  // the mismatched pair on disk
  const std::string note = dir.readFile("VMRPAIR.$$$");
  const std::string packet = "a packet that waits for the pair";
  dir.writeFile("inbound/0000FFFF.PKT", packet);
  const auto untouched = [&] {
    EXPECT_EQ(dir.readFile("NODE.VMR"), newNodes);
    EXPECT_EQ(dir.readFile("AREAS.VMR"), oldAreas);
    EXPECT_EQ(dir.readFile("AREAS.$NW"), std::string(areaBytes.begin(), areaBytes.end()));
    EXPECT_EQ(dir.readFile("VMRPAIR.$$$"), note);
    EXPECT_EQ(dir.readFile("inbound/0000FFFF.PKT"), packet);
  };

  const std::string failed =
      "Can't complete the half-done replacement of NODE.VMR and AREAS.VMR (VMRPAIR.$$$, "
      "NODE.$NW, AREAS.$NW)";
  host.replaceError = dos::kAccessDenied;
  EXPECT_EQ(Run({"import"}), kExitGenericError);
  EXPECT_THAT(screen.str(), HasSubstr(failed + "\a\n"));
  EXPECT_THAT(Log(), HasSubstr("  " + failed + "\n"));
  untouched();
  host.replaceError = 0;

  {
    // The setup program still at work: it holds the new files locked.
    LinuxHost other;
    std::unique_ptr<HostFile> held;
    ASSERT_EQ(other.openFile(dir.path("AREAS.$NW"), OpenMode::ReadWrite, held), dos::kOk);
    ASSERT_EQ(held->lockRegion(0, 1), dos::kOk);
    EXPECT_EQ(Run({"import"}), kExitGenericError);
    EXPECT_THAT(screen.str(), HasSubstr("NODE.VMR and AREAS.VMR are being replaced by another "
                                        "program (VMRPAIR.$$$); try again when it is done\a\n"));
    untouched();
    IgnoreStatus(held->close());
  }

  Run({"import"});
  EXPECT_EQ(dir.readFile("AREAS.VMR"), std::string(areaBytes.begin(), areaBytes.end()));
  EXPECT_FALSE(dir.exists("VMRPAIR.$$$"));
  EXPECT_NE(oldNodes, newNodes);
}

TEST_F(RunTest, AFailedSaveOfTheAreaTotalsIsLogged) {
  AreaRecord area;
  area.echoName = "VELMOR.TEST";
  // Written before WriteConfig, which keeps data files that are already there.
  WriteDataFiles({{12, area}});
  WriteConfig();
  ASSERT_NE(Run({"import"}), 0);
  // Gives AfterTheWork a total to save.
  run->areas.entry(12)->importedThisRun = 2;
  // The file went while the run worked; something else stands there.
  std::remove(dir.path("AREAS.VMR").c_str());
  // A directory of that name cannot be opened as a file, which brings about the Can't open status
  // without any help from the fake host.
  dir.makeDir("AREAS.VMR");
  // The log is closed once Run returns, so it is opened again by hand for AfterTheWork to write
  // its message.
  run->log.Open(run->config.logFile, "Velmor");
  run->AfterTheWork();
  run->log.Close();
  EXPECT_THAT(Log(), HasSubstr("  Can't save the area totals into AREAS.VMR: Can't open\n"));
}

TEST_F(RunTest, UnreadableNodeFileStopsTheRun) {
  WriteConfig();
  // One byte more than 794 gives the wrong format status; the removed file further down gives
  // Can't open under the same heading.
  dir.writeFile("NODE.VMR", std::string(794 + 1, '\0'));
  EXPECT_EQ(Run({"import"}), kExitGenericError);
  EXPECT_THAT(screen.str(), HasSubstr("Can't read NODE.VMR\a\nNODE.VMR: Wrong file format\a\n"));
  std::remove(dir.path("NODE.VMR").c_str());
  EXPECT_EQ(Run({"import"}), kExitGenericError);
  EXPECT_THAT(screen.str(), HasSubstr("Can't read NODE.VMR\a\nNODE.VMR: Can't open\a\n"));
}

// With both files gone, a run that tried to load either would fail, so the 0 shows that they were
// not read. The last check shows that no new AREAS.VMR was made.
TEST_F(RunTest, NoCommandTouchesNeitherDataFile) {
  WriteConfig();
  std::remove(dir.path("AREAS.VMR").c_str());
  std::remove(dir.path("NODE.VMR").c_str());
  EXPECT_EQ(Run({}), 0);
  EXPECT_FALSE(dir.exists("AREAS.VMR"));
}

TEST_F(RunTest, AfterTheWorkAddsTheTotalsAndWritesTheStatistics) {
  AreaRecord area;
  area.echoName = "VELMOR.TEST";
  area.totalImport = 65535;  // wraps
  area.totalExport = 7;
  WriteDataFiles({{12, area}});
  WriteConfig();
  Run({"import"});  // an import run with nothing to import
  const std::uint16_t board = run->areas.findByName("VELMOR.TEST");
  ASSERT_EQ(board, 12);
  // The run keeps two sets of counts: those in the area entry go into AREAS.VMR, those in counters
  // go into STATIST.LOG. The test sets each by hand because the import run had no mail.
  run->areas.entry(board)->importedThisRun = 2;
  run->areas.entry(board)->exportedThisRun = 3;
  run->counters.importedPerBoard[12] = 2;
  run->AfterTheWork();

  const std::string file = dir.readFile("AREAS.VMR");
  ASSERT_EQ(file.size(), 500 * kAreaRecordSize);
  const std::size_t at = 11 * kAreaRecordSize;
  // Plain char may be signed, and a byte of 0x80 or more would then spread its sign over the
  // combined word; the cast prevents that.
  const auto byte = [&](std::size_t off) { return static_cast<unsigned char>(file[at + off]); };
  // The totals are 16-bit words with the low byte first. 65535 + 2 is 65537, of which 16 bits keep
  // 1.
  EXPECT_EQ(byte(266) | byte(267) << 8, 1);   // 65535 + 2 wraps to 1
  EXPECT_EQ(byte(268) | byte(269) << 8, 10);  // 7 + 3
  const std::string stats = dir.readFile("STATIST.LOG");
  EXPECT_THAT(stats, HasSubstr("Command             : IMPORT\n"));
  // The 2 comes from counters.importedPerBoard. The 3 exports set in the area entry do not show up
  // in this row, as the counters were not told about them.
  EXPECT_THAT(stats, HasSubstr("   12          2          0          0\n"));
}

TEST_F(RunTest, AMissingMessageBaseIsCreatedAndTheOldDatabasesGo) {
  WriteConfig();
  // Databases left over from an earlier base describe messages that a new base does not hold, so
  // creating the base has to remove them.
  dir.writeFile("msgbase/DUPES.VMR", "old keys");
  dir.writeFile("msgbase/LINKS.VMR", "old links");
  Run({"import"});
  EXPECT_THAT(screen.str(), HasSubstr("Creating a new message base ... \n\n"));
  EXPECT_THAT(Log(), HasSubstr("  Creating message base\n"));
  const std::string info = dir.readFile("msgbase/MSGINFO.BBS");
  ASSERT_EQ(info.size(), 406u);
  const auto word = [&](std::size_t off) {
    return static_cast<unsigned char>(info[off]) | static_cast<unsigned char>(info[off + 1]) << 8;
  };
  // An empty base starts with both message numbers at 1, not at 0.
  EXPECT_EQ(word(0), 1);  // lowMsg
  EXPECT_EQ(word(2), 1);  // highMsg
  for (const char* name : {"MSGHDR.BBS", "MSGTXT.BBS", "MSGIDX.BBS", "MSGTOIDX.BBS"}) {
    EXPECT_TRUE(dir.exists(std::string("msgbase/") + name)) << name;
  }
  EXPECT_FALSE(dir.exists("msgbase/DUPES.VMR"));  // nothing tossed, nothing written
  EXPECT_FALSE(dir.exists("msgbase/LINKS.VMR"));
  EXPECT_THAT(screen.str(), HasSubstr("Memory left ... 500000\n\n"));

  // The next run finds the base and leaves the databases beside it alone.
  dir.writeFile("msgbase/DUPES.VMR", "keys");
  Run({"import"});
  EXPECT_THAT(screen.str(), Not(HasSubstr("Creating a new message base")));
  EXPECT_TRUE(dir.exists("msgbase/DUPES.VMR"));
}

TEST_F(RunTest, AForeignLinkFileIsRewrittenAtTheEndOfTheRun) {
  WriteConfig();
  Run({"import"});  // makes the base
  const std::string foreign(64, 'Z');
  // These 64 bytes of Z are replaced, whereas the cut-off files in ADamagedDatabaseIsLoggedAndKept
  // are logged and kept. The two tests together mark the border between the cases.
  dir.writeFile("msgbase/LINKS.VMR", foreign);
  Run({"import"});
  EXPECT_THAT(screen.str(), HasSubstr("Save link info ... "));
  EXPECT_NE(dir.readFile("msgbase/LINKS.VMR"), foreign);
  // Nothing changed in the next run: nothing is written.
  Run({"import"});
  EXPECT_THAT(screen.str(), Not(HasSubstr("Save link info")));
}

// The whole import run: a loose packet of the inbound with the link's
// password in lower case is tossed, one with a wrong password and a
// packet left unpacked without one are refused; the area's total reaches
// AREAS.VMR and the board its row in STATIST.LOG, the key DUPES.VMR.
TEST_F(RunTest, ImportTossesThePacketsAndWritesTheTotalsBack) {
  AreaRecord area;
  area.echoName = "VELMOR.TEST";
  area.setOriginAddress(NetAddress{2, 292, 854, 0});
  area.totalImport = 40;
  WriteDataFiles({{12, area}});
  NodeRecord node = NewNodeRecord(NetAddress{2, 292, 854, 0});
  node.address = NetAddress{2, 292, 300, 0};
  node.arcmailPassword = "SECRET";  // the unpacked packet carries none
  node.setLinked(12, true);
  const auto bytes = node.encode();
  dir.writeFile("NODE.VMR", std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  WriteConfig("FILES " + dir.makeDir("inbound") + "\nINPACKETS " + dir.makeDir("unpack") +
              "\nOUTPACKETS " + dir.makeDir("outpkt") + "\nMINIMPFREE 1\nMINEXPFREE 1\n");
  testing::HeaderFields h = testing::TypeTwoPlus();
  h.origZone = h.destZone = 2;
  h.origNet = h.destNet = 292;
  h.origNode = 300;
  h.destNode = 854;
  testing::MessageFields m;
  m.origNet = 292;
  m.subject = "Loose";
  m.text = "AREA:VELMOR.TEST\rHello\r";
  h.password = "secret";
  dir.writeFile("inbound/00000001.PKT", testing::PacketBytes(h, {m}));
  m.subject = "Loose, wrong password";
  h.password = "WRONGPW";
  dir.writeFile("inbound/00000003.PKT", testing::PacketBytes(h, {m}));
  m.subject = "Unpacked";
  h.password = "";
  dir.writeFile("unpack/00000002.PKT", testing::PacketBytes(h, {m}));

  Run({"import"});
  EXPECT_THAT(Log(), HasSubstr("  Importing\n"));
  EXPECT_THAT(Log(), HasSubstr("  System security violation (00000002.PKT): packet from "
                               "2:292/300, link 2:292/300 has a packet password, the packet "
                               "carries none; renamed to .BAD\n"));
  EXPECT_THAT(Log(), HasSubstr("  System security violation (00000003.PKT): packet from "
                               "2:292/300, the packet's password is not the one set for link "
                               "2:292/300; renamed to .BAD\n"));
  EXPECT_THAT(UpperCaseAscii(Log()), Not(HasSubstr("WRONGPW")));
  EXPECT_THAT(UpperCaseAscii(Log()), Not(HasSubstr("SECRET")));
  EXPECT_TRUE(dir.exists("inbound/00000003.BAD"));
  EXPECT_EQ(run->counters.securityViolations, 2);
  EXPECT_THAT(Log(), HasSubstr("  1 echomails imported to message-base\n"));
  EXPECT_TRUE(run->state.result & result::kEchomailImported);
  EXPECT_FALSE(dir.exists("inbound/00000001.PKT"));
  EXPECT_TRUE(dir.exists("unpack/00000002.BAD"));
  const std::string file = dir.readFile("AREAS.VMR");
  const std::size_t at = 11 * kAreaRecordSize + 266;
  EXPECT_EQ(static_cast<unsigned char>(file[at]) | static_cast<unsigned char>(file[at + 1]) << 8,
            41);
  EXPECT_THAT(dir.readFile("STATIST.LOG"), HasSubstr("   12          1          0          0\n"));
  EXPECT_EQ(dir.readFile("msgbase/DUPES.VMR").size(), 14u + 8u);
  EXPECT_FALSE(dir.exists("msgbase/TOSSING.VMR"));
}

// An inbound directory that is not there is a fault of the setup, said
// so, and the run does not end as a success.
TEST_F(RunTest, AMissingInboundIsNamedAndFailsTheRun) {
  WriteDataFiles({});
  WriteConfig("FILES " + dir.path("no-such-inbound/") + "\nINPACKETS " + dir.makeDir("unpack") +
              "\nOUTPACKETS " + dir.makeDir("outpkt") + "\nMINIMPFREE 1\nMINEXPFREE 1\n");
  const int code = Run({"import"});
  EXPECT_THAT(Log(), HasSubstr("The inbound directory " + dir.path("no-such-inbound/") +
                               " (FILES) does not exist\n"));
  EXPECT_NE(code, 0);
  EXPECT_EQ(run->state.error, 171);
}

// A DUPES.VMR or LINKS.VMR that is there but cannot be loaded whole is
// logged and never written over, not at the end of the run and not by the
// fault handler: the keys and threads it still holds are the sysop's.
TEST_F(RunTest, ADamagedDatabaseIsLoggedAndKept) {
  WriteConfig();
  Run({"import"});  // makes the base
  // The complete 14-byte header followed by five bytes: one 4-byte key and a stray byte, so the
  // file does not end on a key boundary. The length is passed explicitly to take exactly those 14
  // characters.
  const std::string cutDupes = std::string("Velmor dupe10\x1A", 14) + "\x01\x02\x03\x04\x05";
  const std::string cutLinks = "Velmor li";
  dir.writeFile("msgbase/DUPES.VMR", cutDupes);
  dir.writeFile("msgbase/LINKS.VMR", cutLinks);
  Run({"import"});
  EXPECT_THAT(Log(), HasSubstr("  DUPES.VMR not loaded: Wrong file format; the file is kept as "
                               "it is and not written by this run\n"));
  EXPECT_THAT(Log(), HasSubstr("  LINKS.VMR not loaded: Wrong file format; the file is kept as "
                               "it is and not written by this run\n"));
  // What the run had learnt when it died is not saved over the files.
  ASSERT_NE(run->databases, nullptr);
  // Both databases are given something new, because with nothing changed the handler would have no
  // reason to write and the files would survive anyway.
  run->databases->dupes.AddDupeKey(0x12345678);
  ASSERT_NE(run->databases->links.FindOrCreateLinkKey(0x1234), nullptr);
  EXPECT_EQ(run->HandleFault(216, 0), kExitFault);
  EXPECT_EQ(dir.readFile("msgbase/DUPES.VMR"), cutDupes);
  EXPECT_EQ(dir.readFile("msgbase/LINKS.VMR"), cutLinks);
}

TEST_F(RunTest, TheFaultHandlerSavesTheDatabasesOnce) {
  WriteConfig();
  Run({"import"});  // makes the base and loads the (missing) databases
  ASSERT_NE(run->databases, nullptr);
  // Work the run had done when it died: a reply link it learnt.
  ASSERT_NE(run->databases->links.FindOrCreateLinkKey(0x1234), nullptr);
  // The handler must have something to save, or the file checks below could not tell a save from
  // none.
  ASSERT_TRUE(run->databases->changed());
  EXPECT_FALSE(dir.exists("msgbase/LINKS.VMR"));
  EXPECT_EQ(run->HandleFault(216, 0), kExitFault);
  const std::string saved = dir.readFile("msgbase/LINKS.VMR");
  EXPECT_FALSE(saved.empty());
  // Saving also clears the changed state, so the database counts as written.
  EXPECT_FALSE(run->databases->changed());
  // Once only: a second fault writes nothing.
  std::remove(dir.path("msgbase/LINKS.VMR").c_str());
  // A fresh change together with the removed file makes the second call meaningful: if the file
  // stays away, the reason is that the handler saves once, not that there was nothing to save.
  run->databases->links.FindOrCreateLinkKey(0x4321);
  run->HandleFault(216, 0);
  EXPECT_FALSE(dir.exists("msgbase/LINKS.VMR"));
}

TEST_F(RunTest, TooLittleMemoryEndsWith97) {
  WriteConfig();
  // 2 * 16383 + 10000 is 42766, the largest block that is still refused; one byte more, set below,
  // lets the run go on.
  host.memoryLargestBlock = 2 * 16383 + 10000;
  EXPECT_EQ(Run({"import"}), 97);
  EXPECT_THAT(screen.str(), HasSubstr("Memory left ... 42766\n\nNot enough memory\a\n"));
  host.memoryLargestBlock += 1;
  EXPECT_EQ(Run({"import"}), 0);  // gets as far as the work: nothing to import
  EXPECT_THAT(screen.str(), HasSubstr("\nImport netmail\n"));
}

TEST_F(RunTest, AnUnopenableBaseEndsWithItsStatus) {
  WriteConfig();
  // A single file is enough for the base to count as existing, so it is not created anew and
  // opening it fails instead. The missing Memory left line shows that the run stops before the
  // memory check.
  dir.writeFile("msgbase/MSGHDR.BBS", "");  // the rest of the base is missing
  EXPECT_EQ(Run({"import"}), kExitGenericError);
  EXPECT_THAT(screen.str(), HasSubstr(".BBS: Can't open\a\n"));
  EXPECT_THAT(screen.str(), Not(HasSubstr("Memory left")));
}

// Removes each of the five base files in turn and expects the run to name it, stop, and neither
// recreate it nor touch the others. Making a new base here would destroy the messages in the
// remaining files.
TEST_F(RunTest, ABaseWithAFileMissingIsNeverMadeAnew) {
  WriteConfig();
  Run({"import"});  // makes the base
  dir.writeFile("msgbase/DUPES.VMR", "keys");
  dir.writeFile("msgbase/LINKS.VMR", "links");
  {
    // One message in it, so that truncated files would show.
    HudsonBase base(host);
    ASSERT_EQ(base.open(dir.path("msgbase/"), BaseMode::Normal), 0);
    PackedMessage m;
    m.toName = "All";
    // Has to agree with the 300 characters of text passed along with the message.
    m.textLength = 300;
    MessageText text(300, 'x');
    AppendResult r;
    ASSERT_EQ(base.appendMessage(1, m, text, r), 0);
    // Closed before the snapshot is taken, so the copies in before hold the finished files.
    ASSERT_EQ(base.close(), 0);
  }
  const char* const files[] = {"MSGINFO.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "MSGTOIDX.BBS",
                               "MSGIDX.BBS", "DUPES.VMR", "LINKS.VMR"};
  std::map<std::string, std::string> before;
  for (const char* name : files) before[name] = dir.readFile(std::string("msgbase/") + name);
  struct Case {
    const char* missing;
    const char* status;
  };
  const Case cases[] = {{"MSGHDR.BBS", "MSGHDR.BBS: Can't open"},
                        {"MSGINFO.BBS", "MSGINFO.BBS: Can't open"},
                        {"MSGTXT.BBS", "MSGTXT.BBS: Can't open"},
                        {"MSGTOIDX.BBS", "MSGTOIDX: Can't open"},
                        {"MSGIDX.BBS", "MSGIDX.BBS: Can't open"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    // Each case starts from the full snapshot, since the one before it removed a file.
    for (const auto& [name, bytes] : before) dir.writeFile("msgbase/" + name, bytes);
    std::filesystem::remove(dir.path(std::string("msgbase/") + c.missing));
    EXPECT_EQ(Run({"import"}), kExitGenericError);
    EXPECT_THAT(screen.str(), Not(HasSubstr("Creating a new message base")));
    EXPECT_THAT(screen.str(), HasSubstr("Message base file missing: " + dir.path("msgbase/") +
                                        c.missing + "\n"));
    EXPECT_THAT(screen.str(), HasSubstr(std::string(c.status) + "\a\n"));
    EXPECT_FALSE(dir.exists(std::string("msgbase/") + c.missing));
    for (const auto& [name, bytes] : before) {
      // The databases are in the snapshot too, so this also shows that DUPES.VMR and LINKS.VMR are
      // not removed as they are when a base is created.
      if (name != c.missing) {
        EXPECT_EQ(dir.readFile("msgbase/" + name), bytes) << name;
      }
    }
  }
}

// The area file itself can be read here; it is the netmail area at number 250 that the run
// rejects, before it gets to the memory line.
TEST_F(RunTest, AMisplacingAreaTableStopsTheRun) {
  AreaRecord netmail;
  netmail.echoName = "NETMAIL.HIGH";
  netmail.mailType = MailType::kNetmail;
  WriteDataFiles({{250, netmail}});
  WriteConfig();
  EXPECT_EQ(Run({"import"}), kExitGenericError);
  EXPECT_THAT(screen.str(), HasSubstr("Error in the area description's\a\n"));
  EXPECT_THAT(Log(), HasSubstr("  Error in the area description's\n"));
  EXPECT_THAT(screen.str(), Not(HasSubstr("Memory left")));
}

TEST_F(ReattachTest, BinkleyGetsATruncateLineInTheFlowFile) {
  Prepare("BinkleyTerm");
  // 8 reports that new attaches were made; the repeated run below finds the bundle already listed
  // and returns 0.
  EXPECT_EQ(Run({"reattach"}), 8);
  EXPECT_THAT(Log(), HasSubstr("  1 file attaches for arcmail packets created\n"));
  // The flow file is named after the address in hex, four digits each: 0124 is net 292 and 0064 is
  // node 100. The # in front of the path asks the mailer to truncate the bundle once it is sent.
  EXPECT_THAT(dir.readFile("out/01240064.FLO"), HasSubstr("#" + dir.path("out/" + bundle) + "\r\n"));
  EXPECT_FALSE(dir.exists("sema/FDRESCAN.NOW"));
  // Already listed: nothing new.
  EXPECT_EQ(Run({"reattach"}), 0);
  EXPECT_THAT(Log(), HasSubstr("  No new file attaches created\n"));
}

// FrontDoor has no flow files, so the same bundle is announced by a netmail message that carries
// its path. The semaphore tells the mailer to rescan, which the Binkley case does without.
TEST_F(ReattachTest, FrontDoorGetsAnAttachMessageAndTheRescanSemaphore) {
  Prepare("FrontDoor");
  EXPECT_EQ(Run({"reattach"}), 8);
  EXPECT_THAT(Log(), HasSubstr("  1 file attaches for arcmail packets created\n"));
  EXPECT_TRUE(dir.exists("netmail/1.MSG"));
  EXPECT_THAT(dir.readFile("netmail/1.MSG"), HasSubstr(dir.path("out/" + bundle)));
  EXPECT_TRUE(dir.exists("sema/FDRESCAN.NOW"));
}

TEST_F(ReattachTest, DBridgeRefusesAndEmptyOutboundsMakeNothing) {
  Prepare("DBridge");
  // The refusal is shown and logged but is not an error, so the exit code stays 0.
  EXPECT_EQ(Run({"reattach"}), 0);
  EXPECT_THAT(screen.str(), HasSubstr("Reattache command can't run on D'Bridge systems\a\n"));
  EXPECT_THAT(Log(), HasSubstr("  Reattache command can't run on D'Bridge systems\n"));

  Prepare("BinkleyTerm");
  dir.writeFile("out/" + bundle, "");  // a 0-byte bundle is not announced
  EXPECT_EQ(Run({"reattach"}), 0);
  EXPECT_THAT(Log(), HasSubstr("  No new file attaches created\n"));
  EXPECT_FALSE(dir.exists("out/01240064.FLO"));
}

TEST(RuntimeErrorText, SegmentAndOffsetInHex) {
  EXPECT_EQ(RuntimeErrorText(201, 0x1A2B0C4D), "Runtime-Error 201 at 1A2Bh:0C4Dh");
  // Both halves are padded to four digits, so a zero address still prints in full.
  EXPECT_EQ(RuntimeErrorText(216, 0), "Runtime-Error 216 at 0000h:0000h");
}

// One row of the exit code table: the three inputs of ExitCodeFor and the code expected from them.
struct ExitCase {
  ErrorCode error;
  std::uint16_t result;
  bool stopped;
  int exitCode;
};

TEST(ExitCode, FromErrorResultAndStop) {
  // Without an error the low four bits of the result count: 24 gives 8 and 31 gives 15. Errors 1,
  // 7 and 9 give 90 plus their number and hide the result; 10, 61 and 255 give plain 90. Error 300
  // counts as none, so result 9 comes through. A stopped run turns 0 into 90 but keeps a more
  // precise code such as 97.
  const ExitCase cases[] = {
      {0, 0, false, 0},   {0, 9, false, 9},     {0, 16 + 8, false, 8}, {0, 31, false, 15},
      {1, 9, false, 91},  {7, 0, false, 97},    {9, 0, false, 99},     {10, 0, false, 90},
      {61, 1, false, 90}, {255, 0, false, 90},  {300, 9, false, 9},    {0, 0, true, 90},
      {300, 0, true, 90}, {7, 0, true, 97},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExitCodeFor(c.error, c.result, c.stopped), c.exitCode)
        << "error " << c.error << " result " << c.result << " stopped " << c.stopped;
  }
}

TEST(MailerSemaphore, OnlyWhenMailWasWrittenForTheMailer) {
  struct Case {
    std::uint8_t mailer;
    bool create;
    std::uint16_t result;
    const char* expected;  // nullptr = no file
  };
  // Results 8 and 9 create the file and 7 does not, so the bit of value 8 decides. Binkley gets
  // none even with that bit set, nor does FrontDoor when semaphores are switched off.
  const Case cases[] = {
      {kMailerFrontDoor, true, 8, "FDRESCAN.NOW"}, {kMailerDBridge, true, 9, "DBRIDGE.RSN"},
      {kMailerBinkley, true, 8, nullptr},          {kMailerFrontDoor, true, 7, nullptr},
      {kMailerFrontDoor, false, 8, nullptr},
  };
  for (const auto& c : cases) {
    testing::ScratchDir dir;
    FakeHost host;
    ProcessorConfig config;
    // Comes before the assignments, which adjust the defaults for the case.
    SetDefaults(host, config);
    config.semaphoreDir = dir.root() + "/";
    config.mailerKind = c.mailer;
    config.createSemaphores = c.create;
    CreateMailerSemaphore(host, config, c.result);
    // Both names are checked in each case, so a file meant for the other mailer is caught as well.
    for (const char* name : {"FDRESCAN.NOW", "DBRIDGE.RSN"}) {
      // The null check comes first because a std::string must not be built from a null pointer.
      const bool expected = c.expected != nullptr && std::string(c.expected) == name;
      // Converted to int because a std::uint8_t would be printed as a character.
      EXPECT_EQ(dir.exists(name), expected) << name << " mailer " << int(c.mailer);
    }
  }
}

TEST(MailerSemaphore, AnExistingSemaphoreIsLeftAlone) {
  testing::ScratchDir dir;
  FakeHost host;
  ProcessorConfig config;
  SetDefaults(host, config);
  config.semaphoreDir = dir.root() + "/";
  // The word in the file makes a rewrite visible: creating the semaphore again would lose it.
  dir.writeFile("FDRESCAN.NOW", "busy");
  CreateMailerSemaphore(host, config, 8);
  EXPECT_EQ(dir.readFile("FDRESCAN.NOW"), "busy");
}

}  // namespace
}  // namespace vmr
