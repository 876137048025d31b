/*
 * Tests the export of an area file to FOLDER.FD by building both files byte by byte and comparing
 * whole contents, screen text and exit codes. One fixture of area records feeds the conversion
 * tests, and a hand-written list of folder records is what they must produce. The other tests
 * cover how a directory argument becomes a file name, which area files are accepted, and what is
 * left after a refusal or a failed write. Runs take place in scratch directories, with a fake host
 * that can make a chosen write fail.
 */
#include "tools/folder_export.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/fake_host.h"
#include "support/scratch_dir.h"
#include "tools/tool_bytes.h"

namespace vmr {
namespace {

using testing::PutLongAt;
using testing::PutTextAt;
using testing::PutWordAt;

const std::string kBanner =
    "\nVMRTOFD 1.01  11 Jan 92\n\nCreate FrontDoor 2.02 FOLDER.FD from Velmor 1.01\n";
// Exactly 40 characters: the longest name that leaves a zero in the 41-byte title field, and also
// the longest directory argument accepted.
const std::string kForty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD";
// 4 + 52 + 4 = 60 characters, so a long path is checked in full within its 65-byte field.
const std::string kSixty = "DIR/" + std::string(52, 'P') + "/XY/";

// An area record of the current layout (400 bytes), written at the
// offsets of the area file: echoName 0, description 41, mailType 102,
// exportToDirectory 103, directoryPath 104, the origin fields from 169.
struct Area {
  // Counted from 1; it gives the record's place in the file and the board number expected in the
  // folder record.
  int number;
  std::string name;
  std::uint8_t mailType;
  std::uint8_t exportToDirectory;
  std::string path;
  std::string nameTail;  // bytes left behind the name in its field
};

std::string AreaBytes(const Area& a) {
  std::string b(400, '\0');
  PutTextAt(b, 41, "Description of " + a.name);
  PutTextAt(b, 0, a.name);
  // One byte of the field precedes the text, so the tail starts at 1 + length: for FIDO.TEST (9
  // characters) XYZ lands on bytes 10 to 12. The expected title must show none of it.
  b.replace(1 + a.name.size(), a.nameTail.size(), a.nameTail);
  b[102] = static_cast<char>(a.mailType);
  b[103] = static_cast<char>(a.exportToDirectory);
  PutTextAt(b, 104, a.path);
  PutTextAt(b, 169, "An origin");
  PutWordAt(b, 230, 2);
  PutWordAt(b, 232, 292);
  PutWordAt(b, 234, 854);
  PutWordAt(b, 260, 30);  // purge limits and totals are not folder business
  PutWordAt(b, 266, 999);
  return b;
}

// One FOLDER.FD record from the folder file's layout: path 0 (65 bytes),
// title 65 (41 bytes), a zero at 106, flags 107 (4 bytes), nine zeros,
// board 120 (2 bytes).
std::string FolderBytes(const std::string& path, const std::string& title, std::uint32_t flags,
                        std::uint16_t board) {
  // Starting from zeros ends both texts with a zero and fills the gaps between fields. Unlike in
  // an area record, the text begins at the field's first byte.
  std::string b(122, '\0');
  b.replace(0, path.size(), path);
  b.replace(65, title.size(), title);
  PutLongAt(b, 107, flags);
  PutWordAt(b, 120, board);
  return b;
}

// 250 records: only the first 200 may be read.
std::string FixtureAreaFile() {
  // Numbers left out stay all zero. Records 2 and 3, with a blank and an empty name, must give no
  // folder, and neither must those above 200, whether Hudson or directory areas.
  const std::vector<Area> areas = {
      {1, "NETMAIL", 1, 0, "", ""},
      {2, "   ", 0, 0, "", ""},
      {3, "", 0, 1, "NOT/SHOWN/", ""},
      {4, "FIDO.TEST", 0, 0, "", "XYZ"},
      {5, "LOCAL.DIR", 2, 1, "MSG/LOCAL/", ""},
      {6, " LEAD", 3, 0, "", ""},
      {7, kForty, 9, 0, "NOT/A/DIRECTORY/AREA/", ""},
      {8, "LONG.PATH", 0, 1, kSixty, ""},
      {9, "SWITCH.FIVE", 1, 5, "Five/", ""},
      {10, "EMPTY.DIR", 2, 1, "", ""},
      {200, "LAST.BOARD", 0, 0, "", ""},
      {201, "PASS.THRU", 0, 0, "", ""},
      {202, "DIR.ABOVE.200", 2, 1, "HIGH/", ""},
      {250, "END", 1, 0, "", ""},
  };
  std::string file(250 * 400, '\0');
  // Record 200 starts at 199 * 400 = 79600. Each replacement is as long as what it replaces, so
  // the file keeps its 100000 bytes.
  for (const Area& a : areas) file.replace((a.number - 1) * 400, 400, AreaBytes(a));
  return file;
}

// Hudson board 10000000h; Echomail 80000000h + 2 + 4; Netmail 4;
// Local 40000000h; Newmail nothing.
std::string ExpectedFolderFile() {
  // FIDO.TEST is an Echomail Hudson board: 10000000h + 80000000h + 6 = 90000006h. It is the second
  // folder but keeps board 4, as skipped records still count. Any nonzero exportToDirectory, such
  // as the 5 of SWITCH.FIVE, drops the Hudson bit and brings in the path; EMPTY.DIR shows that the
  // switch decides, not the path. With the switch at 0 the path of record 7 is ignored, and mail
  // types 3 and 9 add no bits.
  return FolderBytes("", "NETMAIL", 0x10000004u, 1) +
         FolderBytes("", "FIDO.TEST", 0x90000006u, 4) +
         FolderBytes("MSG/LOCAL/", "LOCAL.DIR", 0x40000000u, 5) +
         FolderBytes("", " LEAD", 0x10000000u, 6) +
         FolderBytes("", kForty, 0x10000000u, 7) +
         FolderBytes(kSixty, "LONG.PATH", 0x80000006u, 8) +
         FolderBytes("Five/", "SWITCH.FIVE", 0x00000004u, 9) +
         FolderBytes("", "EMPTY.DIR", 0x40000000u, 10) +
         FolderBytes("", "LAST.BOARD", 0x90000006u, 200);
}

class FolderExportTest : public ::testing::Test {
 protected:
  int Run(const std::vector<std::string>& args) {
    // Cleared so that a test running the export several times compares the output of the last run
    // alone.
    screen.str("");
    return RunFolderExport(host, dir.root() + "/", args, screen);
  }

  testing::ScratchDir dir;
  FakeHost host;
  std::ostringstream screen;
};

TEST(FolderFileNameTest, DirectoryArgument) {
  struct Case {
    std::string argument;
    std::string name;
  };
  // The cut to 40 characters counts the drive: "C:" plus kForty is 42 long, loses its last two,
  // then the drive, which leaves 38 characters of kForty.
  const Case cases[] = {
      {"", "FOLDER.FD"},
      {"C:", "FOLDER.FD"},  // the current directory, as on drive C
      {"c:", "FOLDER.FD"},
      {"D:fd", "fd/FOLDER.FD"},
      {"C:\\FD\\", "/FD/FOLDER.FD"},
      {"Fido\\Fd", "Fido/Fd/FOLDER.FD"},  // letters as typed
      {"/srv/fido/fd", "/srv/fido/fd/FOLDER.FD"},
      {"/srv/fido/fd/", "/srv/fido/fd/FOLDER.FD"},
      {"fd:", "fd:/FOLDER.FD"},  // only a single letter is a drive
      {"1:", "1:/FOLDER.FD"},
      {kForty + "ZZZ", kForty + "/FOLDER.FD"},
      {"C:" + kForty, kForty.substr(0, 38) + "/FOLDER.FD"},  // cut before the drive goes
  };
  for (const Case& c : cases) EXPECT_EQ(FolderFileName(c.argument), c.name) << c.argument;
}

TEST_F(FolderExportTest, WritesOneFolderPerNamedBoard) {
  struct Case {
    std::vector<std::string> args;
    std::string written;  // relative to the current directory
  };
  const Case cases[] = {
      {{}, "FOLDER.FD"},
      {{"C:"}, "FOLDER.FD"},
      {{"Out"}, "Out/FOLDER.FD"},
      {{"d:Out\\"}, "Out/FOLDER.FD"},
      {{"Out", "ignored"}, "Out/FOLDER.FD"},
  };
  dir.writeFile("AREAS.VMR", FixtureAreaFile());
  dir.makeDir("Out");
  // An upper-case twin of Out, where the folder file would land if the argument's letter case were
  // changed.
  dir.makeDir("OUT");
  for (const Case& c : cases) {
    const std::string label = c.args.empty() ? "(none)" : c.args.front();
    // A folder file from before is replaced, not added to.
    dir.writeFile(c.written, std::string(5000, 'x'));
    EXPECT_EQ(Run(c.args), 0) << label;
    EXPECT_EQ(screen.str(), kBanner + "\nCreating " + c.written + "... done.\n") << label;
    EXPECT_EQ(dir.readFile(c.written), ExpectedFolderFile()) << label;
    EXPECT_FALSE(dir.exists("OUT/FOLDER.FD")) << label;
  }
}

TEST_F(FolderExportTest, AbsoluteDirectoryIsTakenAsItIs) {
  const std::string target = dir.makeDir("Abs");
  // makeDir returns the path with a closing slash, and that slash counts towards the 40
  // characters.
  if (target.size() > 40) GTEST_SKIP() << "scratch directory name longer than the argument may be";
  dir.writeFile("AREAS.VMR", FixtureAreaFile());
  EXPECT_EQ(Run({target}), 0);
  EXPECT_EQ(screen.str(), kBanner + "\nCreating " + target + "FOLDER.FD... done.\n");
  EXPECT_EQ(dir.readFile("Abs/FOLDER.FD"), ExpectedFolderFile());
}

TEST_F(FolderExportTest, AreaFileTests) {
  struct Case {
    const char* label;
    std::string areaFileName;  // empty: none
    std::size_t areaFileSize;
    std::vector<std::string> args;
    int exitCode;
    std::string screenAfterBanner;
    bool folderFileMade;
  };
  const std::string wrongVersion =
      "\aWrong version of AREAS.VMR\nPlease use the corresponding VMRTOFD for this version\n"
      "of your areafile.\n"
      "AREAS.VMR is not of this version; convert a previous version's file with vmrconv\n";
  // The size must be a multiple of 400: 260 * 7 = 1820 leaves 220 over and is refused, while 0 and
  // a single record pass, so 500 records are not required.
  const Case cases[] = {
      {"missing", "", 0, {}, 2, "\n\aAREAS.VMR not found.\n", false},
      {"one byte too many", "AREAS.VMR", 400 * 500 + 1, {}, 2, wrongVersion, false},
      {"previous version, 7 records", "AREAS.VMR", 260 * 7, {}, 2, wrongVersion, false},
      {"empty", "AREAS.VMR", 0, {}, 0, "\nCreating FOLDER.FD... done.\n", true},
      {"one record", "AREAS.VMR", 400, {}, 0, "\nCreating FOLDER.FD... done.\n", true},
      {"other letter case", "areas.vmr", 400 * 500, {}, 0, "\nCreating FOLDER.FD... done.\n",
       true},
      {"no such directory", "AREAS.VMR", 400 * 500, {"NoSuchDir"}, 2,
       "\aError opening NoSuchDir/FOLDER.FD\n", false},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case, so that no area or folder file from an earlier case can
    // affect the result.
    testing::ScratchDir scratch;
    if (!c.areaFileName.empty()) scratch.writeFile(c.areaFileName, std::string(c.areaFileSize, '\0'));
    std::ostringstream out;
    EXPECT_EQ(RunFolderExport(host, scratch.root() + "/", c.args, out), c.exitCode) << c.label;
    EXPECT_EQ(out.str(), kBanner + c.screenAfterBanner) << c.label;
    EXPECT_EQ(scratch.exists("FOLDER.FD"), c.folderFileMade) << c.label;
    if (c.folderFileMade) {
      // The areas here are all zeros and so have no names; the folder file is made but holds no
      // records.
      EXPECT_EQ(scratch.readFile("FOLDER.FD"), "") << c.label;
    }
  }
}

TEST_F(FolderExportTest, AreaFileThatIsADirectoryIsNotFound) {
  dir.makeDir("AREAS.VMR");
  EXPECT_EQ(Run({}), 2);
  EXPECT_EQ(screen.str(), kBanner + "\n\aAREAS.VMR not found.\n");
}

TEST_F(FolderExportTest, WriteFailureEndsWithTheRuntimeError) {
  dir.writeFile("AREAS.VMR", FixtureAreaFile());
  // Each folder record is one write, so failing the third leaves two whole records, 244 bytes, on
  // disk.
  host.failWriteNumber(3);
  EXPECT_EQ(Run({}), 101);
  EXPECT_EQ(screen.str(),
            kBanner + "\nCreating FOLDER.FD...\nRuntime-Error 101 at 0000h:0000h\n");
  // What was written before the failure stays.
  EXPECT_EQ(dir.readFile("FOLDER.FD"), ExpectedFolderFile().substr(0, 2 * 122));
}

// A directory cut to 40 characters would be another directory: a longer
// argument is refused before anything is written, wherever the cut points.
TEST_F(FolderExportTest, ADirectoryLongerThanFortyCharactersIsRefused) {
  dir.writeFile("AREAS.VMR", FixtureAreaFile());
  dir.makeDir(kForty);  // where the cut argument would point
  // Both the cut and the full directory exist, so the refusal can only come from the length, 41
  // characters, and not from a missing directory.
  dir.makeDir(kForty + "Z");
  EXPECT_EQ(Run({kForty + "Z"}), 2);
  EXPECT_EQ(screen.str(), kBanner + "\aError opening " + kForty + "Z/FOLDER.FD\n" +
                              "The directory is longer than 40 characters\n");
  EXPECT_FALSE(dir.exists(kForty + "/FOLDER.FD"));
  EXPECT_FALSE(dir.exists(kForty + "Z/FOLDER.FD"));
  EXPECT_FALSE(dir.exists("FOLDER.FD"));
  // Forty characters are still taken.
  EXPECT_EQ(Run({kForty}), 0);
  EXPECT_EQ(dir.readFile(kForty + "/FOLDER.FD"), ExpectedFolderFile());
}

}  // namespace
}  // namespace vmr
