// vmrtofd and vmrconv themselves, started in a directory as a sysop's
// batch file starts them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/scratch_dir.h"

namespace vmr {
namespace {

// Runs the built programs through the shell and checks what a caller sees: exit code, complete
// screen text and the files left behind. Start changes into the test's scratch directory, runs one
// program there and returns an Outcome. Screen text is compared whole, banner included, so any
// change of wording or line breaks in a program fails here. Steps within a test build on each
// other, because the files of one run are the input of the next.
struct Outcome {
  int exitCode = -1;
  std::string screen;
};

// The paths are quoted but args is not, so the shell splits it into words and an empty string
// passes no argument. Both output streams land in screen.txt, which each run overwrites.
Outcome Start(const testing::ScratchDir& dir, const std::string& program, const std::string& args) {
  const std::string out = dir.path("screen.txt");
  const std::string command = "cd '" + dir.root() + "' && '" + std::string(VMR_BINARY_DIR) + "/" +
                              program + "' " + args + " >'" + out + "' 2>&1";
  const int status = std::system(command.c_str());
  Outcome o;
  // std::system returns a wait status, not the exit code. A program ended by a signal gives -1,
  // which no normal exit can produce.
  o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.screen = testing::ReadWholeFile(out);
  return o;
}

const std::string kToFdBanner =
    "\nVMRTOFD 1.01  11 Jan 92\n\nCreate FrontDoor 2.02 FOLDER.FD from Velmor 1.01\n";
const std::string kConvBanner =
    "Velmor 1.01;  Converter for AREA.VMR and NODE.VMR           ver. 1.01\n\n\n";

TEST(ToolProgramsTest, FolderExportExitCodes) {
  testing::ScratchDir dir;
  Outcome o = Start(dir, "vmrtofd", "");
  EXPECT_EQ(o.exitCode, 2);
  EXPECT_EQ(o.screen, kToFdBanner + "\n\aAREAS.VMR not found.\n");

  // One byte short of a single 400-byte record.
  dir.writeFile("AREAS.VMR", std::string(399, '\0'));
  o = Start(dir, "vmrtofd", "");
  EXPECT_EQ(o.exitCode, 2);
  EXPECT_EQ(o.screen, kToFdBanner +
                          "\aWrong version of AREAS.VMR\n"
                          "Please use the corresponding VMRTOFD for this version\n"
                          "of your areafile.\n"
                          "AREAS.VMR is not of this version; convert a previous version's "
                          "file with vmrconv\n");

  std::string areas(400 * 500, '\0');
  // Offset 400 starts the second record; the byte 4 is the length of the name. The hex escape ends
  // before the T, which is not a hex digit.
  areas.replace(400, 5, "\x04TEST");  // area 2
  dir.writeFile("AREAS.VMR", areas);
  o = Start(dir, "vmrtofd", "C:");
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.screen, kToFdBanner + "\nCreating FOLDER.FD... done.\n");
  // Of 500 areas only the named one gets a folder, so the file is one 122-byte record.
  EXPECT_EQ(dir.readFile("FOLDER.FD").size(), 122u);

  dir.makeDir("Fd");
  o = Start(dir, "vmrtofd", "Fd");
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.screen, kToFdBanner + "\nCreating Fd/FOLDER.FD... done.\n");
  EXPECT_EQ(dir.readFile("Fd/FOLDER.FD"), dir.readFile("FOLDER.FD"));
}

TEST(ToolProgramsTest, ConverterThenFolderExport) {
  testing::ScratchDir dir;
  Outcome o = Start(dir, "vmrconv", "");
  // Finding nothing to convert still counts as success.
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.screen, kConvBanner + "Can't find the old NODE.VMR\n\n");

  for (const char* name : {"NODE.VMR", "AREAS.VMR"}) {
    dir.writeFile(name, testing::ReadWholeFile(std::string(VMR_SOURCE_DIR) + "/examples/old/" + name));
  }
  o = Start(dir, "vmrconv", "");
  EXPECT_EQ(o.exitCode, 0);
  // The dots match the record counts: three for the nodes, 500 for the areas.
  EXPECT_EQ(o.screen, kConvBanner + "Create NODE.SAV ...\nCreate AREAS.SAV ...\n" +
                          "Converting NODE.VMR > ...\n" + "Converting AREAS.VMR > " +
                          std::string(500, '.') + "\n\n");
  EXPECT_EQ(dir.readFile("NODE.VMR").size(), 3u * 794);
  EXPECT_EQ(dir.readFile("AREAS.VMR").size(), 500u * 400);

  // A second run finds both conversions finished and changes nothing.
  const std::string nodes = dir.readFile("NODE.VMR");
  o = Start(dir, "vmrconv", "");
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.screen, kConvBanner +
                          "NODE.VMR is already converted\nAREAS.VMR is already converted\n\n");
  EXPECT_EQ(dir.readFile("NODE.VMR"), nodes);

  o = Start(dir, "vmrtofd", "");
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.screen, kToFdBanner + "\nCreating FOLDER.FD... done.\n");
  EXPECT_EQ(dir.readFile("FOLDER.FD").size(), 5u * 122);
}

}  // namespace
}  // namespace vmr
