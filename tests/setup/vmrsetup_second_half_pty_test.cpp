// vmrsetup in a pseudo-terminal: the area editor, the AREAS.BBS import
// and the configuration editor, driven by keys as a sysop types them; the
// files are checked byte by byte afterwards, and what the configuration
// editor saved is run through the processor.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "datafiles/record_bytes.h"
#include "setup/pty_terminal.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using testing::PtyTerminal;
using testing::SetText;
using testing::SetWord;

// VMR_BIN_DIR from the environment wins over the directory compiled in as VMR_BINARY_DIR, so the
// same test binary can drive programs that lie elsewhere.
std::string Program(const std::string& name) {
  const char* bin = std::getenv("VMR_BIN_DIR");
  return std::string(bin != nullptr ? bin : VMR_BINARY_DIR) + "/" + name;
}

// The UTF-8 locale matters to the checks: the tests look for characters such as the node marker on
// the screen. The VT100 test builds its own list instead of using this one.
std::vector<std::string> Environment(const std::string& dir) {
  return {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "PATH=/usr/bin:/bin", "VELMOR=" + dir};
}

const std::string kEsc = "\x1b";
// Two literals, because a hex escape takes every hex digit that follows: "\x0bd" would be the
// single character BDh, not Ctrl-K and then "d".
const std::string kCtrlKD = "\x0b" "d";

// The keys go out in one piece and the screen settles once after them. Where a key opens or closes
// a window, the tests still wait for its text before they go on.
void Type(PtyTerminal& t, const std::string& keys) {
  t.send(keys);
  t.settle(120);
}

// The repeats follow each other without a pause, so a run of cursor keys is seen only in its end
// position.
void Press(PtyTerminal& t, VTermKey k, int times = 1) {
  for (int i = 0; i < times; ++i) t.key(k);
  t.settle(120);
}

// The address lies node first: for 2:240/7 the words at 2, 4 and 6 are 7, 240 and 2. The bytes
// from 293 on are the links, byte 293 + n for area n, and stay 0 here, so a new record is linked
// to nothing.
std::vector<std::uint8_t> NodeBytes(const std::string& name, unsigned node) {
  std::vector<std::uint8_t> r(794, 0);
  SetWord(r, 2, node);
  SetWord(r, 4, 240);
  SetWord(r, 6, 2);
  SetText(r, 38, name);
  return r;
}

// The order given is the order in the file, so expected files must be joined as they were laid
// down, not as the program lists them.
std::string Joined(const std::vector<std::vector<std::uint8_t>>& records) {
  std::string s;
  for (const auto& r : records) s += testing::AsString(r);
  return s;
}

TEST(VmrsetupSecondHalf, BrowseToAFreeSlotNameItLinkTwoNodesAndSave) {
  testing::ScratchDir dir;
  dir.writeFile("VELMOR.CFG", "NODEADR 2:240/5\nORIGIN My BBS ; comment\n");
  auto al = NodeBytes("Al First", 1);
  auto bo = NodeBytes("Bo Second", 2);
  dir.writeFile("NODE.VMR", Joined({bo, al}));  // listed sorted: Al first
  dir.writeFile("AREAS.VMR", std::string(200000, '\0'));
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.start(Program("vmrsetup"), dir.root(), Environment(dir.root())));
  ASSERT_TRUE(t.waitFor("ESC Abort")) << t.screen();
  Type(t, "e");
  Type(t, "b");
  ASSERT_TRUE(t.waitFor(" Select Echo Area ")) << t.screen();
  EXPECT_NE(t.screen().find(" .. 1"), std::string::npos) << t.screen();
  Press(t, VTERM_KEY_DOWN, 2);
  Type(t, "\r");
  ASSERT_TRUE(t.waitFor(" Edit Message Area ")) << t.screen();
  EXPECT_EQ(t.at(3, 73, 3), "  3") << t.row(3);
  // Prompts at column 1 and fields at 25 of the window (2..77); the free
  // slot offers the main address and the default origin.
  EXPECT_EQ(t.at(4, 3, 8), "Echoname");
  EXPECT_EQ(t.at(12, 27, 5), "2    ") << t.screen();
  EXPECT_EQ(t.at(13, 27, 5), "240  ");
  EXPECT_EQ(t.at(12, 34, 9), "Max. Days");
  EXPECT_EQ(t.at(18, 27, 7), "My BBS ") << t.screen();  // at column 25 of the window, as the other fields
  Type(t, "fido.test");
  Press(t, VTERM_KEY_UP);  // from the first field round to "Nodes"
  Type(t, "\r");
  ASSERT_TRUE(t.waitFor(" Active Nodes for this Echo ")) << t.screen();
  Type(t, "\r");
  Press(t, VTERM_KEY_DOWN);
  Type(t, "\r");
  EXPECT_TRUE(t.waitFor("\u25ba Bo Second")) << t.screen();
  EXPECT_NE(t.screen().find("\u25ba Al First"), std::string::npos) << t.screen();
  Type(t, kEsc);
  ASSERT_TRUE(t.waitGone(" Active Nodes for this Echo ")) << t.screen();
  Type(t, kCtrlKD);
  ASSERT_TRUE(t.waitFor(" Save changes ? ")) << t.screen();
  Type(t, "\r");
  ASSERT_TRUE(t.waitGone(" Save changes ? ")) << t.screen();
  Type(t, kEsc);  // saved: leaves without asking
  ASSERT_TRUE(t.waitGone(" Edit Message Area ")) << t.screen();
  EXPECT_TRUE(t.waitFor("FIDO.TEST")) << t.screen();  // the list shows the new name
  Type(t, kEsc);
  ASSERT_TRUE(t.waitGone(" Select Echo Area ")) << t.screen();
  Type(t, kEsc + kEsc);
  EXPECT_EQ(t.waitExit(), 0);

  std::vector<std::uint8_t> area(400, 0);
  SetText(area, 0, "FIDO.TEST");
  SetText(area, 169, "My BBS");  // the processor's reading: no blank before the ';'
  SetWord(area, 230, 2);
  SetWord(area, 232, 240);
  SetWord(area, 234, 5);
  std::string expectedAreas(200000, '\0');
  expectedAreas.replace(2 * 400, 400, testing::AsString(area));
  EXPECT_EQ(dir.readFile("AREAS.VMR"), expectedAreas);
  al[293 + 3] = 1;
  bo[293 + 3] = 1;
  EXPECT_EQ(dir.readFile("NODE.VMR"), Joined({bo, al}));
}

TEST(VmrsetupSecondHalf, ImportAreasBbsThroughTheMenu) {
  testing::ScratchDir dir;
  dir.writeFile("VELMOR.CFG", "NODEADR 2:240/5\n");
  // A system the sysop set up: its password and its link to KEEP (area 5)
  // stay; its link to OLD (area 1, which AREAS.BBS gives to NET.ONE) goes.
  auto old = NodeBytes("Old Node", 9);
  SetText(old, 69, "pwd");
  old[293 + 1] = 1;
  old[293 + 5] = 1;
  dir.writeFile("NODE.VMR", testing::AsString(old));
  std::string oldAreas(200000, '\0');
  oldAreas[0] = 3;
  oldAreas.replace(1, 3, "OLD");
  oldAreas[4 * 400] = 4;
  oldAreas.replace(4 * 400 + 1, 4, "KEEP");
  dir.writeFile("AREAS.VMR", oldAreas);
  dir.writeFile("AREAS.BBS", "My BBS\r\n; comment\r\n1 NET.ONE 2:240/7 8\r\nP pass.two 240/8\r\n");
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.start(Program("vmrsetup"), dir.root(), Environment(dir.root())));
  ASSERT_TRUE(t.waitFor("ESC Abort")) << t.screen();
  Type(t, "i");
  Type(t, "a");
  ASSERT_TRUE(t.waitFor("The Echos and Nodes of AREAS.BBS are merged into yours;")) << t.screen();
  ASSERT_TRUE(t.waitFor("Continue (y/N) ? ")) << t.screen();
  Type(t, "y");
  ASSERT_TRUE(t.waitFor("read the IMPORT.LOG file. Press any key...")) << t.screen();
  EXPECT_NE(t.screen().find("2 Echos imported. For detailed information"), std::string::npos) << t.screen();
  Type(t, " ");
  ASSERT_TRUE(t.waitGone(" Import from AREAS.BBS ")) << t.screen();

  EXPECT_EQ(dir.readFile("IMPORT.LOG"),
            "   The following Areas were imported from AREAS.BBS :\n\n\n"
            "   NET.ONE" + std::string(33, ' ') + " --> 1\n"
            "   (replaces the echo OLD; links of 1 system(s) to it taken away)\n"
            "   2:240/7.0  new system, linked\n   2:240/8.0  new system, linked\n\n"
            "   PASS.TWO" + std::string(32, ' ') + " --> 201\n"
            "   2:240/8.0  linked\n\n"
            "   2 Echos imported, 2 new systems.\n");
  EXPECT_EQ(dir.readFile("NODE.OLD"), testing::AsString(old));
  EXPECT_EQ(dir.readFile("AREAS.OLD"), oldAreas);
  auto node = [](unsigned n, const std::vector<int>& areas) {
    std::vector<std::uint8_t> r(794, 0);
    SetWord(r, 2, n);
    SetWord(r, 4, 240);
    SetWord(r, 6, 2);
    SetWord(r, 8, 2);
    SetWord(r, 10, 240);
    SetWord(r, 12, 5);
    SetText(r, 38, "Unknown");
    for (int a : areas) r[293 + static_cast<std::size_t>(a)] = 1;
    return r;
  };
  auto kept = old;
  kept[293 + 1] = 0;
  const std::string nodes = Joined({kept, node(7, {1}), node(8, {1, 201})});
  EXPECT_EQ(dir.readFile("NODE.VMR"), nodes);
  std::string areas = oldAreas.substr(0, 0) + std::string(200000, '\0');
  areas.replace(4 * 400, 400, oldAreas.substr(4 * 400, 400));
  for (const auto& [number, tag] : std::vector<std::pair<int, std::string>>{{1, "NET.ONE"}, {201, "PASS.TWO"}}) {
    std::vector<std::uint8_t> r(400, 0);
    SetText(r, 0, tag);
    SetWord(r, 230, 2);
    SetWord(r, 232, 240);
    SetWord(r, 234, 5);
    areas.replace(static_cast<std::size_t>(number - 1) * 400, 400, testing::AsString(r));
  }
  EXPECT_EQ(dir.readFile("AREAS.VMR"), areas);

  // A second import while NODE.OLD is there stops and changes nothing.
  dir.writeFile("AREAS.BBS", "origin\n5 OTHER 1:1/1\n");
  Type(t, "i");
  Type(t, "a");
  ASSERT_TRUE(t.waitFor("Continue (y/N) ? ")) << t.screen();
  Type(t, "Y");
  ASSERT_TRUE(t.waitFor("Error renaming NODE.VMR to NODE.OLD.")) << t.screen();
  EXPECT_NE(t.screen().find("Your NODE.VMR and AREAS.VMR are unchanged."), std::string::npos) << t.screen();
  Type(t, " ");
  Type(t, kEsc + kEsc);
  EXPECT_EQ(t.waitExit(), 0);
  EXPECT_EQ(dir.readFile("NODE.VMR"), nodes);
  EXPECT_EQ(dir.readFile("AREAS.VMR"), areas);
  EXPECT_EQ(dir.readFile("NODE.OLD"), testing::AsString(old));
}

TEST(VmrsetupSecondHalf, EditTheConfigurationAndTheProcessorReadsIt) {
  testing::ScratchDir dir;
  const std::string original = "NODEADR 2:292/854\n";
  dir.writeFile("VELMOR.CFG", original);
  dir.writeFile("NODE.VMR", "");
  dir.writeFile("AREAS.VMR", std::string(200000, '\0'));
  // The configuration typed below names these directories relative to the scratch directory, in
  // which the processor is started later.
  for (const char* d : {"netmail", "msgbase", "in", "unpack", "outpkt", "out"}) dir.makeDir(d);
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.start(Program("vmrsetup"), dir.root(), Environment(dir.root())));
  ASSERT_TRUE(t.waitFor("ESC Abort")) << t.screen();
  Type(t, "o");
  Type(t, "e");
  ASSERT_TRUE(t.waitFor(" Edit VELMOR.CFG ")) << t.screen();
  EXPECT_EQ(t.at(3, 3, 17), "NODEADR 2:292/854") << t.screen();
  EXPECT_NE(t.row(22).find("Line 1  Col 1  Insert"), std::string::npos) << t.row(22);
  Press(t, VTERM_KEY_END);
  for (const char* line : {"NETMAIL netmail/", "MESSAGEBASE msgbase/", "FILES in/", "INPACKETS unpack/",
                           "OUTPACKETS outpkt/", "OUTBOUND out/"}) {
    Type(t, std::string("\r") + line);
  }
  EXPECT_TRUE(t.waitFor("Line 7  Col 14")) << t.row(22);
  Type(t, kCtrlKD);  // save and go on
  // This save brings no question whose closing could be waited for, so the test gives it time
  // instead.
  t.settle(300);
  Type(t, kEsc);  // just saved: no question
  ASSERT_TRUE(t.waitGone("NODEADR 2:292/854")) << t.screen();
  Type(t, kEsc + kEsc);
  EXPECT_EQ(t.waitExit(), 0);
  const std::string saved =
      "NODEADR 2:292/854\nNETMAIL netmail/\nMESSAGEBASE msgbase/\nFILES in/\nINPACKETS unpack/\n"
      "OUTPACKETS outpkt/\nOUTBOUND out/\n";
  EXPECT_EQ(dir.readFile("VELMOR.CFG"), saved);
  // The backup is the file as it was before the save, not an earlier state of the edited text.
  EXPECT_EQ(dir.readFile("VELMOR.BAK"), original);

  // The processor runs in the scratch directory with VELMOR and RA taken out of its environment,
  // so that neither variable can lead it elsewhere. The quotes keep blanks in the paths together,
  // but a path must not contain a single quote itself.
  const std::string command = "cd '" + dir.root() + "' && env -u VELMOR -u RA '" + Program("velmor") +
                              "' IMPORT >screen.txt 2>&1";
  const int status = std::system(command.c_str());
  // This asks only for a normal end and not for a certain exit code; the message and the new file
  // below show that the settings were read.
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_NE(dir.readFile("screen.txt").find("Creating a new message base"), std::string::npos)
      << dir.readFile("screen.txt");
  EXPECT_EQ(dir.readFile("msgbase/MSGINFO.BBS").size(), 406u);
}

TEST(VmrsetupSecondHalf, MoveListGlobalChangeConferenceAndKeys) {
  testing::ScratchDir dir;
  dir.writeFile("VELMOR.CFG", "NODEADR 2:240/5\n");
  auto linked = NodeBytes("Al First", 1);
  linked[293 + 5] = 1;
  dir.writeFile("NODE.VMR", testing::AsString(linked));
  std::string areas(200000, '\0');
  auto put = [&](int n, const std::string& name, const std::string& description) {
    std::vector<std::uint8_t> r(400, 0);
    SetText(r, 0, name);
    SetText(r, 41, description);
    areas.replace(static_cast<std::size_t>(n - 1) * 400, 400, testing::AsString(r));
  };
  put(5, "FIVE", "Area five");
  put(6, "SIX", "Area six");
  dir.writeFile("AREAS.VMR", areas);
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.start(Program("vmrsetup"), dir.root(), Environment(dir.root())));
  ASSERT_TRUE(t.waitFor("ESC Abort")) << t.screen();

  // Move 5 to 7.
  Type(t, "e");
  Type(t, "m");
  ASSERT_TRUE(t.waitFor(" Select Echo to move ")) << t.screen();
  Press(t, VTERM_KEY_DOWN, 4);
  Type(t, "\r");
  ASSERT_TRUE(t.waitFor(" Where do you want to move Echo Nr. 5 ? ")) << t.screen();
  EXPECT_NE(t.screen().find("Move Echo Nr. 5 ... "), std::string::npos);
  Press(t, VTERM_KEY_DOWN, 2);
  Type(t, "\r");
  ASSERT_TRUE(t.waitFor("Are you shure (y/N) ? ")) << t.screen();
  EXPECT_NE(t.screen().find("... to Echo Nr. 7."), std::string::npos);
  Type(t, "y");
  ASSERT_TRUE(t.waitFor("Echo has been moved. All Nodes have been updated.")) << t.screen();
  Type(t, " ");
  linked[293 + 5] = 0;
  linked[293 + 7] = 1;
  EXPECT_EQ(dir.readFile("NODE.VMR"), testing::AsString(linked));

  // Onto an occupied slot the question names the echo it destroys; No
  // changes nothing.
  const std::string movedAreas = dir.readFile("AREAS.VMR");
  Type(t, "e");
  Type(t, "m");
  ASSERT_TRUE(t.waitFor(" Select Echo to move ")) << t.screen();
  Press(t, VTERM_KEY_DOWN, 6);
  Type(t, "\r");
  ASSERT_TRUE(t.waitFor(" Where do you want to move Echo Nr. 7 ? ")) << t.screen();
  Press(t, VTERM_KEY_UP, 1);
  Type(t, "\r");
  ASSERT_TRUE(t.waitFor("Overwrite SIX (y/N) ? ")) << t.screen();
  EXPECT_NE(t.screen().find("Echo Nr. 6 holds SIX, which will be overwritten."), std::string::npos) << t.screen();
  Type(t, "n");
  ASSERT_TRUE(t.waitGone("Overwrite SIX")) << t.screen();
  EXPECT_EQ(dir.readFile("AREAS.VMR"), movedAreas);

  // ECHOS.LST.
  Type(t, "e");
  Type(t, "w");
  t.settle(300);
  EXPECT_EQ(dir.readFile("ECHOS.LST"), "6   SIX" + std::string(18, ' ') + "Area six\n7   FIVE" +
                                           std::string(17, ' ') + "Area five\n");

  // Purge limits for areas 6 and 7 only.
  Type(t, "g");
  Type(t, "p");
  ASSERT_TRUE(t.waitFor(" Change all Echos ")) << t.screen();
  EXPECT_NE(t.screen().find("Change from echo number"), std::string::npos) << t.screen();
  Type(t, "30\t\t\t6\t7");
  Type(t, kCtrlKD);
  ASSERT_TRUE(t.waitFor(" Save changes ? ")) << t.screen();
  Type(t, "\r");
  ASSERT_TRUE(t.waitGone(" Change all Echos ")) << t.screen();
  const std::string after = dir.readFile("AREAS.VMR");
  for (int n : {5, 6, 7, 8}) {
    const std::size_t at = static_cast<std::size_t>(n - 1) * 400 + 260;
    EXPECT_EQ(static_cast<unsigned char>(after[at]), (n == 6 || n == 7) ? 30 : 0) << n;
  }

  // Conference 1 described, then F2 set up.
  Type(t, "g");
  Type(t, "c");
  ASSERT_TRUE(t.waitFor(" Edit Conferences ")) << t.screen();
  Type(t, "\r");
  ASSERT_TRUE(t.waitFor(" Edit Conference 1 Description ")) << t.screen();
  Type(t, "Fido Germany\r");
  ASSERT_TRUE(t.waitFor(" 1  Fido Germany")) << t.screen();
  Type(t, kEsc);
  ASSERT_TRUE(t.waitGone(" Edit Conferences ")) << t.screen();
  EXPECT_EQ(dir.readFile("CONFNAME.VMR").substr(0, 13), "\x0c" "Fido Germany");
  // The Global menu is open again, and "O" is its "Echo Origin line":
  // Esc closes the menu first.
  Type(t, kEsc);
  Type(t, "o");
  Type(t, "f");
  ASSERT_TRUE(t.waitFor(" User definable Function Keys ")) << t.screen();
  Type(t, "echo hi");
  Type(t, kCtrlKD);
  ASSERT_TRUE(t.waitFor(" Save changes ? ")) << t.screen();
  Type(t, "\r");
  ASSERT_TRUE(t.waitGone(" User definable Function Keys ")) << t.screen();
  Type(t, kEsc + kEsc);
  EXPECT_EQ(t.waitExit(), 0);
  const std::string keys = dir.readFile("USERKEYS.VMR");
  ASSERT_EQ(keys.size(), 9u * 256);
  EXPECT_EQ(keys.substr(0, 8), "\x07" "echo hi");
  EXPECT_EQ(keys.substr(8), std::string(9 * 256 - 8, '\0'));
}

TEST(VmrsetupSecondHalf, ImportFromFrontDoorWithTheDirectoryOfFd) {
  testing::ScratchDir dir;
  dir.writeFile("VELMOR.CFG", "NODEADR 2:240/5\n");
  dir.writeFile("NODE.VMR", "");
  dir.writeFile("AREAS.VMR", std::string(200000, '\0'));
  dir.makeDir("fd");
  // Two folders laid down from FOLDER.FD's layout: board 3 of the Hudson
  // base, and a folder of *.MSG files.
  std::vector<std::uint8_t> fd(2 * 122, 0);
  const std::string hudson = "LOCAL";
  std::copy(hudson.begin(), hudson.end(), fd.begin() + 65);
  // The flags are four bytes with the lowest first, so the 10h of 10000000h is the last of them,
  // at 107 + 3.
  fd[110] = 0x10;  // flags 10000000h
  fd[120] = 3;
  const std::string path = "C:\\MSG\\NET";
  // The second record starts at 122, with its path at the front and its title 65 bytes on. It
  // names no board and is given area 201.
  std::copy(path.begin(), path.end(), fd.begin() + 122);
  const std::string title = "NETMAIL";
  std::copy(title.begin(), title.end(), fd.begin() + 122 + 65);
  dir.writeFile("fd/FOLDER.FD", testing::AsString(fd));
  PtyTerminal t(25, 80);
  std::vector<std::string> env = Environment(dir.root());
  // FD fills in the directory field of the import window, so the test can confirm it without
  // typing a path.
  env.push_back("FD=" + dir.root() + "/fd");
  ASSERT_TRUE(t.start(Program("vmrsetup"), dir.root(), env));
  ASSERT_TRUE(t.waitFor("ESC Abort")) << t.screen();
  Type(t, "i");
  Type(t, "f");
  ASSERT_TRUE(t.waitFor(" Import from FrontDoor ")) << t.screen();
  EXPECT_NE(t.screen().find("FrontDoor Directory"), std::string::npos);
  // The question comes even though no field was changed; its Enter starts the import.
  Type(t, kCtrlKD);
  ASSERT_TRUE(t.waitFor(" Save changes ? ")) << t.screen();
  Type(t, "\r");
  ASSERT_TRUE(t.waitFor("2 Echos imported. Press any key...")) << t.screen();
  EXPECT_NE(t.screen().find("  LOCAL  --> 3"), std::string::npos) << t.screen();
  EXPECT_NE(t.screen().find("  NETMAIL  --> 201"), std::string::npos) << t.screen();
  Type(t, " ");
  Type(t, kEsc + kEsc);
  EXPECT_EQ(t.waitExit(), 0);
  std::string areas(200000, '\0');
  std::vector<std::uint8_t> local(400, 0);
  SetText(local, 0, "LOCAL");
  areas.replace(2 * 400, 400, testing::AsString(local));
  std::vector<std::uint8_t> net(400, 0);
  SetText(net, 0, "NETMAIL");
  // Only the folder of *.MSG files has byte 103 set and a path from 104 on; LOCAL is told by its
  // place as area 3 and has just a name.
  net[103] = 1;
  SetText(net, 104, path);
  areas.replace(200 * 400, 400, testing::AsString(net));
  EXPECT_EQ(dir.readFile("AREAS.VMR"), areas);
  EXPECT_EQ(dir.readFile("IMPORT.LOG"),
            "  The following Areas were imported from FOLDER.FD :\n\n"
            "  LOCAL  --> 3\n  NETMAIL  --> 201\n\n  2 Echos imported.\n");
}

// Keys edited and left with "No": the file keeps the old commands, the
// edited ones run until the program ends.
TEST(VmrsetupSecondHalf, EditedKeysRunAlsoWhenNotSaved) {
  testing::ScratchDir dir;
  dir.writeFile("VELMOR.CFG", "NODEADR 2:240/5\n");
  dir.writeFile("NODE.VMR", "");
  dir.writeFile("AREAS.VMR", std::string(200000, '\0'));
  std::vector<std::uint8_t> keys(9 * 256, 0);
  SetText(keys, 0, "echo old > OLD.TXT");
  dir.writeFile("USERKEYS.VMR", testing::AsString(keys));
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.start(Program("vmrsetup"), dir.root(), Environment(dir.root())));
  ASSERT_TRUE(t.waitFor("ESC Abort")) << t.screen();
  Type(t, "o");
  Type(t, "f");
  ASSERT_TRUE(t.waitFor(" User definable Function Keys ")) << t.screen();
  EXPECT_NE(t.screen().find("F2  echo old > OLD.TXT"), std::string::npos) << t.screen();
  Type(t, "\x19" "echo new > NEW.TXT");  // Ctrl-Y clears the field first
  Type(t, kCtrlKD);
  ASSERT_TRUE(t.waitFor(" Save changes ? ")) << t.screen();
  Type(t, "n");
  ASSERT_TRUE(t.waitGone(" User definable Function Keys ")) << t.screen();
  EXPECT_EQ(dir.readFile("USERKEYS.VMR"), testing::AsString(keys));
  Type(t, kEsc);  // the Other menu closes
  Type(t, "e");
  Type(t, "b");
  ASSERT_TRUE(t.waitFor(" Select Echo Area ")) << t.screen();
  Type(t, "\r");
  ASSERT_TRUE(t.waitFor(" Edit Message Area ")) << t.screen();
  Press(t, static_cast<VTermKey>(VTERM_KEY_FUNCTION(2)));
  for (int i = 0; i < 50 && !dir.exists("NEW.TXT"); ++i) t.settle(100);
  EXPECT_EQ(dir.readFile("NEW.TXT"), "new\n");
  EXPECT_FALSE(dir.exists("OLD.TXT"));
  ASSERT_TRUE(t.waitFor("-- Press any key to return to Velmor Setup --")) << t.screen();
  Type(t, " ");
  ASSERT_TRUE(t.waitFor(" Edit Message Area ")) << t.screen();
  Type(t, kEsc);
  ASSERT_TRUE(t.waitGone(" Edit Message Area ")) << t.screen();
  Type(t, kEsc);
  Type(t, kEsc + kEsc);
  EXPECT_EQ(t.waitExit(), 0);
  EXPECT_EQ(dir.readFile("AREAS.VMR"), std::string(200000, '\0'));  // a look at a free slot writes nothing
}

// F1 in the configuration editor explains the keyword under the cursor;
// a save lists what velmor would refuse, with file and line, and Enter on
// a problem goes to its line.
TEST(VmrsetupSecondHalf, ConfigurationEditorHelpAndTheCheckOfASave) {
  testing::ScratchDir dir;
  dir.writeFile("VELMOR.CFG", "NODEADR 2:240/5\n");
  dir.writeFile("NODE.VMR", "");
  dir.writeFile("AREAS.VMR", std::string(200000, '\0'));
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.start(Program("vmrsetup"), dir.root(), Environment(dir.root())));
  ASSERT_TRUE(t.waitFor("ESC Abort")) << t.screen();
  Type(t, "o");
  Type(t, "e");
  ASSERT_TRUE(t.waitFor(" Edit VELMOR.CFG ")) << t.screen();
  Press(t, static_cast<VTermKey>(VTERM_KEY_FUNCTION(1)));
  ASSERT_TRUE(t.waitFor(" NODEADR ")) << t.screen();
  EXPECT_NE(t.screen().find("Sets mainAddress. Without the line: 0:0/0."), std::string::npos) << t.screen();
  Type(t, kEsc);
  ASSERT_TRUE(t.waitGone("Sets mainAddress")) << t.screen();
  Press(t, VTERM_KEY_END);
  Type(t, "\rNETMIAL netmail/\rNODEADR 2:240/5");
  Type(t, kCtrlKD);
  ASSERT_TRUE(t.waitFor(" Saved. velmor would refuse these lines ")) << t.screen();
  EXPECT_NE(t.screen().find("VELMOR.CFG line 2: unknown keyword"), std::string::npos) << t.screen();
  Type(t, "\r");
  ASSERT_TRUE(t.waitGone(" Saved. velmor would refuse these lines ")) << t.screen();
  EXPECT_TRUE(t.waitFor("Line 2  Col 1")) << t.row(22);
  Type(t, kEsc);  // saved: no question
  ASSERT_TRUE(t.waitGone("NETMIAL netmail/")) << t.screen();
  Type(t, kEsc + kEsc);
  EXPECT_EQ(t.waitExit(), 0);
  EXPECT_EQ(dir.readFile("VELMOR.CFG"), "NODEADR 2:240/5\nNETMIAL netmail/\nNODEADR 2:240/5\n");
}

// The block keys and Ctrl-F2 as a terminal sends them.
TEST(VmrsetupSecondHalf, ConfigurationEditorBlockCopyAndCtrlF2) {
  testing::ScratchDir dir;
  dir.writeFile("VELMOR.CFG", "NODEADR 2:240/5\r\n; two\r\n");
  dir.writeFile("NODE.VMR", "");
  dir.writeFile("AREAS.VMR", std::string(200000, '\0'));
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.start(Program("vmrsetup"), dir.root(), Environment(dir.root())));
  ASSERT_TRUE(t.waitFor("ESC Abort")) << t.screen();
  Type(t, "o");
  Type(t, "e");
  ASSERT_TRUE(t.waitFor("; two")) << t.screen();
  Press(t, VTERM_KEY_DOWN);
  // Split for the same reason as Ctrl-K D: "b" is a hex digit.
  Type(t, "\x0b" "b");  // Ctrl-K B at the start of "; two"
  Press(t, VTERM_KEY_END);
  Type(t, "\x0b" "k");  // Ctrl-K K at its end
  Press(t, VTERM_KEY_UP);
  Press(t, VTERM_KEY_END);
  Type(t, "\x0b" "c");  // a copy behind the address
  EXPECT_TRUE(t.waitFor("NODEADR 2:240/5; two")) << t.screen();
  // In xterm's key sequences the number after the semicolon is 1 plus the modifiers, with 2 for
  // Alt and 4 for Ctrl: 5 is Ctrl, and "Q" is F2.
  Type(t, "\x1b[1;5Q");  // Ctrl-F2: save and leave
  ASSERT_TRUE(t.waitGone("NODEADR 2:240/5; two")) << t.screen();
  Type(t, kEsc + kEsc);
  EXPECT_EQ(t.waitExit(), 0);
  EXPECT_EQ(dir.readFile("VELMOR.CFG"), "NODEADR 2:240/5; two\r\n; two\r\n");
  EXPECT_EQ(dir.readFile("VELMOR.BAK"), "NODEADR 2:240/5\r\n; two\r\n");
}

// An empty system whose conference 2 has a description.
void LayConferenceSystem(const testing::ScratchDir& dir) {
  dir.writeFile("VELMOR.CFG", "NODEADR 2:240/5\n");
  dir.writeFile("NODE.VMR", "");
  dir.writeFile("AREAS.VMR", std::string(200000, '\0'));
  // One record of 256 bytes for each conference, the first at 0, so conference 2 starts at 256.
  std::vector<std::uint8_t> conferences(20 * 256, 0);
  SetText(conferences, 256, "Second conference");
  dir.writeFile("CONFNAME.VMR", testing::AsString(conferences));
}

// From the menu: area 1 opened from Browse, named ONE, the cursor on
// "Conference Number".
void NameAreaOneAndGoToItsConference(PtyTerminal& t) {
  Type(t, "e");
  Type(t, "b");
  ASSERT_TRUE(t.waitFor(" Select Echo Area ")) << t.screen();
  Type(t, "\r");
  ASSERT_TRUE(t.waitFor(" Edit Message Area ")) << t.screen();
  Type(t, "ONE");
  Press(t, VTERM_KEY_DOWN, 7);
  EXPECT_TRUE(t.waitAt(25, 38, "^F Conferences (or Alt-F1, Esc F1)", 34)) << t.row(25);
}

// The Browse list: letters typed find an echo, F3 orders the list by tag
// and back, Ins opens the next free slot of the kind chosen.
TEST(VmrsetupSecondHalf, BrowseFindsByTagSortsAndTakesTheNextFreeSlot) {
  testing::ScratchDir dir;
  dir.writeFile("VELMOR.CFG", "NODEADR 2:240/5\n");
  dir.writeFile("NODE.VMR", "");
  std::string areas(200000, '\0');
  for (const auto& [n, name] : std::vector<std::pair<int, std::string>>{{5, "FIVE"}, {7, "SEVEN"}, {201, "PASS"}}) {
    std::vector<std::uint8_t> r(400, 0);
    SetText(r, 0, name);
    areas.replace(static_cast<std::size_t>(n - 1) * 400, 400, testing::AsString(r));
  }
  dir.writeFile("AREAS.VMR", areas);
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.start(Program("vmrsetup"), dir.root(), Environment(dir.root())));
  ASSERT_TRUE(t.waitFor("ESC Abort")) << t.screen();
  Type(t, "e");
  Type(t, "b");
  ASSERT_TRUE(t.waitFor(" Select Echo Area ")) << t.screen();
  EXPECT_NE(t.screen().find("F3: by tag / by number"), std::string::npos) << t.row(24);
  Type(t, "se");
  Type(t, "\r");
  ASSERT_TRUE(t.waitFor(" Edit Message Area ")) << t.screen();
  EXPECT_TRUE(t.waitAt(3, 73, "  7", 3)) << t.row(3);
  Type(t, kEsc);
  ASSERT_TRUE(t.waitFor(" Select Echo Area ")) << t.screen();
  // By tag: FIVE, PASS, SEVEN first; the cursor stays on SEVEN.
  Press(t, static_cast<VTermKey>(VTERM_KEY_FUNCTION(3)));
  ASSERT_TRUE(t.waitFor(" FIVE")) << t.screen();
  const std::string shown = t.screen();
  const std::size_t five = shown.find(" FIVE");
  const std::size_t pass = shown.find(" PASS");
  const std::size_t seven = shown.find(" SEVEN");
  ASSERT_NE(seven, std::string::npos) << shown;
  EXPECT_LT(five, pass) << shown;
  EXPECT_LT(pass, seven) << shown;
  Type(t, "\r");
  ASSERT_TRUE(t.waitFor(" Edit Message Area ")) << t.screen();
  EXPECT_TRUE(t.waitAt(3, 73, "  7", 3)) << t.row(3);
  Type(t, kEsc);
  ASSERT_TRUE(t.waitFor(" Select Echo Area ")) << t.screen();
  // Ins, P: 201 holds PASS, so the new echo gets 202.
  Press(t, VTERM_KEY_INS);
  ASSERT_TRUE(t.waitFor(" New Echo ")) << t.screen();
  Type(t, "p");
  ASSERT_TRUE(t.waitFor(" Edit Message Area ")) << t.screen();
  EXPECT_TRUE(t.waitAt(3, 73, "202", 3)) << t.row(3);
  Type(t, kEsc);
  ASSERT_TRUE(t.waitFor(" Select Echo Area ")) << t.screen();
  Press(t, VTERM_KEY_INS);
  ASSERT_TRUE(t.waitFor(" New Echo ")) << t.screen();
  Type(t, "b");
  ASSERT_TRUE(t.waitFor(" Edit Message Area ")) << t.screen();
  EXPECT_TRUE(t.waitAt(3, 73, "  1", 3)) << t.row(3);
  Type(t, kEsc);
  ASSERT_TRUE(t.waitFor(" Select Echo Area ")) << t.screen();
  Type(t, kEsc);
  Type(t, kEsc + kEsc);
  EXPECT_EQ(t.waitExit(), 0);
  EXPECT_EQ(dir.readFile("AREAS.VMR"), areas);  // looking writes nothing
}

// Number fields show the whole value and say what they take; a value out
// of range is refused with the reason on the line above the help line.
TEST(VmrsetupSecondHalf, NumberFieldsShowTheWholeValueAndTheirRange) {
  testing::ScratchDir dir;
  LayConferenceSystem(dir);
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.start(Program("vmrsetup"), dir.root(), Environment(dir.root())));
  ASSERT_TRUE(t.waitFor("ESC Abort")) << t.screen();
  ASSERT_NO_FATAL_FAILURE(NameAreaOneAndGoToItsConference(t));
  EXPECT_TRUE(t.waitAt(24, 2, "Conference Number: a number from 0 to 20", 40)) << t.row(24);
  Type(t, "25");
  Press(t, VTERM_KEY_DOWN);
  EXPECT_TRUE(t.waitAt(24, 2, "25 is out of range: Conference Number takes 0 to 20; the old value is back.", 75))
      << t.row(24);
  EXPECT_TRUE(t.waitAt(11, 27, "0 ", 2)) << t.screen();
  Press(t, VTERM_KEY_UP);  // Write Security, a field of five
  EXPECT_TRUE(t.waitAt(24, 2, "Write Security: a number from 0 to 65535", 40)) << t.row(24);
  Type(t, "65535");
  EXPECT_TRUE(t.waitAt(10, 27, "65535", 5)) << t.row(10);
  Press(t, VTERM_KEY_DOWN);
  EXPECT_TRUE(t.waitAt(10, 27, "65535", 5)) << t.row(10);
  Type(t, kEsc);
  ASSERT_TRUE(t.waitFor(" Abort ? ")) << t.screen();
  Type(t, "y");
  ASSERT_TRUE(t.waitGone(" Edit Message Area ")) << t.screen();
  Type(t, kEsc + kEsc + kEsc);
  EXPECT_EQ(t.waitExit(), 0);
}

// Alt-F1 on "Conference Number" picks a conference from the list; PgDn
// with a change asks first and saves.
TEST(VmrsetupSecondHalf, ConferenceFromTheListAndPageDown) {
  testing::ScratchDir dir;
  LayConferenceSystem(dir);
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.start(Program("vmrsetup"), dir.root(), Environment(dir.root())));
  ASSERT_TRUE(t.waitFor("ESC Abort")) << t.screen();
  ASSERT_NO_FATAL_FAILURE(NameAreaOneAndGoToItsConference(t));
  // Modifier 3 is 1 + 2, Alt, and "P" is F1.
  Type(t, "\x1b[1;3P");  // Alt-F1
  ASSERT_TRUE(t.waitFor("Select a Conference for this Echo")) << t.screen();
  EXPECT_NE(t.screen().find(" 0  No Conference"), std::string::npos) << t.screen();
  EXPECT_NE(t.screen().find(" 2  Second conference"), std::string::npos) << t.screen();
  // The list begins with 0, "No Conference", so two steps down stand on conference 2.
  Press(t, VTERM_KEY_DOWN, 2);
  Type(t, "\r");
  ASSERT_TRUE(t.waitGone("Select a Conference for this Echo")) << t.screen();
  EXPECT_TRUE(t.waitAt(11, 27, "2 ", 2)) << t.screen();
  Press(t, VTERM_KEY_PAGEDOWN);
  ASSERT_TRUE(t.waitFor(" Save changes ? ")) << t.screen();
  Type(t, "\r");
  // Page down goes on to area 2 once the question is answered, so the new number also shows that
  // the save is over.
  EXPECT_TRUE(t.waitAt(3, 73, "  2", 3)) << t.row(3);
  Type(t, kEsc);
  ASSERT_TRUE(t.waitGone(" Edit Message Area ")) << t.screen();
  // Three this time: the area list, the menu and the program.
  Type(t, kEsc + kEsc + kEsc);
  EXPECT_EQ(t.waitExit(), 0);
  const std::string areas = dir.readFile("AREAS.VMR");
  EXPECT_EQ(areas.substr(0, 4), "\x03ONE");
  // The conference number is the byte at 259 of the record, here in area 1, which starts at 0.
  EXPECT_EQ(areas[259], 2);
  EXPECT_EQ(areas.substr(400), std::string(199600, '\0'));  // area 2 only looked at
}


// A terminal without a UTF-8 locale and without colours (a VT100): the
// frames and the shade are the terminal's own line-drawing characters,
// the screen is drawn with the monochrome attributes, and Esc then F1
// stands for Alt-F1 where a terminal has no Alt key.
TEST(VmrsetupSecondHalf, PlainTerminalWithoutColourAndEscThenF1) {
  testing::ScratchDir dir;
  LayConferenceSystem(dir);
  PtyTerminal t(25, 80);
  const std::vector<std::string> env = {"TERM=vt100", "LANG=C", "LC_ALL=C", "PATH=/usr/bin:/bin",
                                        "VELMOR=" + dir.root()};
  ASSERT_TRUE(t.start(Program("vmrsetup"), dir.root(), env));
  ASSERT_TRUE(t.waitFor("ESC Abort")) << t.screen();
  t.settle();
  // The terminal drew its line-drawing set (the emulator shows it as the
  // box characters): the lines of rows 2 and 23, the shade, the help
  // line's separators.
  std::string line, shade;
  for (int i = 0; i < 80; ++i) line += "\u2500";
  for (int i = 0; i < 80; ++i) shade += "\u2592";
  EXPECT_EQ(t.row(2), line);
  EXPECT_EQ(t.row(3), shade);
  EXPECT_EQ(t.row(23), line);
  EXPECT_EQ(t.at(25, 1, 32), "F1 Help \u2502 ^KD Save \u2502 ESC Abort \u2502");
  // No colour anywhere: the shade bright on the default background.
  const VTermScreenCell cell = t.cell(3, 1);
  EXPECT_TRUE(cell.attrs.bold);
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&cell.bg));
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_FG(&cell.fg));

  ASSERT_NO_FATAL_FAILURE(NameAreaOneAndGoToItsConference(t));
  // Esc, then F1 as a VT100 sends it, typed by a person: the F1 comes a
  // moment after the Esc.
  Type(t, kEsc);
  EXPECT_NE(t.screen().find(" Edit Message Area "), std::string::npos) << t.screen();
  Type(t, "\x1bOP");
  ASSERT_TRUE(t.waitFor("Select a Conference for this Echo")) << t.screen();
  EXPECT_NE(t.screen().find(" 2  Second conference"), std::string::npos) << t.screen();
  Press(t, VTERM_KEY_DOWN, 2);
  Type(t, "\r");
  ASSERT_TRUE(t.waitGone("Select a Conference for this Echo")) << t.screen();
  EXPECT_TRUE(t.waitAt(11, 27, "2 ", 2)) << t.screen();
  // Ctrl-F, which every terminal and the Linux console send.
  Type(t, "\x06");
  ASSERT_TRUE(t.waitFor("Select a Conference for this Echo")) << t.screen();
  Type(t, kEsc);
  ASSERT_TRUE(t.waitGone("Select a Conference for this Echo")) << t.screen();
  EXPECT_TRUE(t.waitAt(11, 27, "2 ", 2)) << t.screen();
  Type(t, kCtrlKD);
  ASSERT_TRUE(t.waitFor(" Save changes ? ")) << t.screen();
  Type(t, "\r");  // saved; the editor stays on the area
  ASSERT_TRUE(t.waitGone(" Save changes ? ")) << t.screen();
  Type(t, kEsc);
  ASSERT_TRUE(t.waitGone(" Edit Message Area ")) << t.screen();
  Type(t, kEsc + kEsc + kEsc);
  EXPECT_EQ(t.waitExit(), 0);
  const std::string areas = dir.readFile("AREAS.VMR");
  EXPECT_EQ(areas.substr(0, 4), "\x03ONE");
  EXPECT_EQ(areas[259], 2);
}

}  // namespace
}  // namespace vmr
