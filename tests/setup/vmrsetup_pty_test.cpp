// vmrsetup itself in a pseudo-terminal: keys typed as a sysop types them,
// the screen read back through a terminal emulator, the files checked
// byte by byte afterwards.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "datafiles/record_bytes.h"
#include "setup/pty_terminal.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using testing::PtyTerminal;

const std::string kHLine = "\u2500";
const std::string kShade = "\u2591";

std::string Program() {
  const char* bin = std::getenv("VMR_BIN_DIR");
  return std::string(bin != nullptr ? bin : VMR_BINARY_DIR) + "/vmrsetup";
}

std::vector<std::string> Environment(const std::string& dir, bool colour) {
  std::vector<std::string> env = {"TERM=xterm-256color", "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
                                  "PATH=/usr/bin:/bin", "VELMOR=" + dir};
  if (!colour) env.push_back("NO_COLOR=1");
  return env;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

const std::string kEsc = "\x1b";
const std::string kCtrlKD = "\x0b" "d";
const std::string kCtrlY = "\x19";

// Keys are sent one group at a time, each after the screen answered the
// one before, as a person types.
void Type(PtyTerminal& t, const std::string& keys) {
  t.send(keys);
  t.settle(120);
}

// A special key, as the emulated terminal encodes it.
void Press(PtyTerminal& t, VTermKey k, int times = 1) {
  for (int i = 0; i < times; ++i) t.key(k);
  t.settle(120);
}

TEST(VmrsetupInATerminal, NewDirectoryAddANodeAndLeave) {
  testing::ScratchDir dir;
  dir.writeFile("VELMOR.CFG", "NODEADR 2:240/5\nORIGIN My BBS ; comment\n");
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.start(Program(), dir.root(), Environment(dir.root(), true)));

  ASSERT_TRUE(t.waitFor("NODE.VMR does not exist! Create (Y/N) ?")) << t.screen();
  t.send("y");
  ASSERT_TRUE(t.waitFor("AREAS.VMR does not exist! Create (Y/N) ?")) << t.screen();
  t.send("Y");
  ASSERT_TRUE(t.waitFor("ESC Abort")) << t.screen();
  t.settle();

  // The desk: menu bar, the lines of rows 2 and 23, the shade between,
  // the help line.
  EXPECT_EQ(t.at(1, 1, 54), "  Files   Node-Edit   Echos   Global   Import   Other ");
  EXPECT_EQ(t.row(2), Repeat(kHLine, 80));
  EXPECT_EQ(t.row(3), Repeat(kShade, 80));
  EXPECT_EQ(t.row(23), Repeat(kHLine, 80));
  EXPECT_EQ(t.at(25, 1, 32), "F1 Help \u2502 ^KD Save \u2502 ESC Abort \u2502");
  // Shade yellow on blue on a colour screen.
  const VTermScreenCell shade = t.cell(3, 1);
  ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&shade.bg));
  EXPECT_EQ(shade.bg.indexed.idx, 4);
  EXPECT_EQ(shade.fg.indexed.idx % 8, 3);

  Type(t, "n");
  EXPECT_TRUE(t.waitFor("Edit an existing Node")) << t.screen();
  EXPECT_NE(t.row(24).find("Edit an existing Node"), std::string::npos) << t.screen();
  Type(t, "a");
  ASSERT_TRUE(t.waitFor(" Add a new Node ")) << t.screen();
  // Prompts at column 3 and fields at column 27 of the window (10..69).
  EXPECT_EQ(t.at(5, 13, 8), "Username");
  EXPECT_EQ(t.at(6, 13, 19), "Active Echos - [CR]");
  EXPECT_EQ(t.at(7, 13, 4), "Zone");
  EXPECT_EQ(t.at(13, 13, 14), "Conferences   ");
  EXPECT_EQ(t.at(14, 13, 21), "Node is Passive      ");
  EXPECT_EQ(t.at(14, 37, 3), "No ");
  EXPECT_EQ(t.at(16, 37, 6), "No Arc");
  EXPECT_NE(t.row(21).find("\u2191\u2193 Scroll"), std::string::npos) << t.row(21);

  Type(t, "Joe Sysop");
  Press(t, VTERM_KEY_DOWN);
  Type(t, "\r");  // the echo list
  ASSERT_TRUE(t.waitFor(" Select echos ")) << t.screen();
  Press(t, VTERM_KEY_DOWN, 2);
  Type(t, "\r");  // area 3 on
  EXPECT_TRUE(t.waitAt(7, 18, "\u25ba", 1)) << t.screen();
  Type(t, kEsc);
  // Each Esc is answered before the next key, as a person's would be.
  ASSERT_TRUE(t.waitGone(" Select echos ")) << t.screen();
  // Back at Zone: a number typed into a word field replaces it (Ctrl-Y
  // clears a field too); Tab moves on like the cursor key.
  Type(t, "2\t" + kCtrlY + "240\t" + "17\t\t");
  Type(t, "secret\t10\t");
  Type(t, "\r");  // the conference list
  ASSERT_TRUE(t.waitFor(" Select Conferences ")) << t.screen();
  Type(t, "\r" + kEsc);  // conference 1 on
  ASSERT_TRUE(t.waitGone(" Select Conferences ")) << t.screen();
  // Back at "Node is Passive": Space, and the help line says so.
  EXPECT_TRUE(t.waitAt(25, 38, "SPACE Change", 12)) << t.row(25);
  Type(t, " \t\t  ");  // passive Yes, Arc Program LHARC
  EXPECT_TRUE(t.waitAt(16, 37, "LHARC ", 6)) << t.screen();
  Type(t, kCtrlKD);
  ASSERT_TRUE(t.waitFor(" Save changes ? ")) << t.screen();
  Type(t, "\r");
  ASSERT_TRUE(t.waitGone("Joe Sysop")) << t.screen();
  Type(t, kEsc + kEsc);
  EXPECT_EQ(t.waitExit(), 0);

  // The terminal is back in its ordinary mode and the primary screen shows
  // the program's last words.
  const struct termios mode = t.settings();
  EXPECT_TRUE(mode.c_lflag & ICANON);
  EXPECT_TRUE(mode.c_lflag & ECHO);
  EXPECT_NE(t.screen().find("Velmor Setup v.1.01  11 Jan 92"), std::string::npos) << t.screen();
  EXPECT_EQ(t.screen().find(kShade), std::string::npos);

  // NODE.VMR: exactly the record the keys described.
  std::vector<std::uint8_t> expected(794, 0);
  testing::SetWord(expected, 2, 17);   // node
  testing::SetWord(expected, 4, 240);  // net
  testing::SetWord(expected, 6, 2);    // zone
  testing::SetWord(expected, 8, 2);    // sender zone:net/node from NODEADR
  testing::SetWord(expected, 10, 240);
  testing::SetWord(expected, 12, 5);
  expected[16] = 1;                    // conference 1
  testing::SetWord(expected, 36, 10);  // access
  testing::SetText(expected, 38, "Joe Sysop");
  testing::SetText(expected, 69, "secret");  // as typed
  expected[90] = 2;         // LHARC
  expected[122] = 1;        // passive
  expected[293 + 3] = 1;    // area 3
  EXPECT_EQ(dir.readFile("NODE.VMR"), std::string(expected.begin(), expected.end()));
  EXPECT_EQ(dir.readFile("AREAS.VMR"), std::string(200000, '\0'));
  EXPECT_EQ(dir.readFile("CONFNAME.VMR"), std::string(5120, '\0'));
  EXPECT_FALSE(dir.exists("NODE.$$$"));
}

std::string NodeBytes(const std::string& name, unsigned net, unsigned node) {
  std::vector<std::uint8_t> r(794, 0);
  testing::SetWord(r, 2, node);
  testing::SetWord(r, 4, net);
  testing::SetWord(r, 6, 2);
  testing::SetText(r, 38, name);
  r[100] = 0xAB;  // a reserved byte someone else wrote
  return std::string(r.begin(), r.end());
}

TEST(VmrsetupInATerminal, EditHelpPagingAbortAndDeleteWithoutColour) {
  testing::ScratchDir dir;
  dir.writeFile("VELMOR.CFG", "NODEADR 2:240/5\n");
  const std::string first = NodeBytes("Zoe Second", 240, 9);
  const std::string second = NodeBytes("Al First", 240, 1);
  dir.writeFile("NODE.VMR", first + second);
  dir.writeFile("AREAS.VMR", std::string(200000, '\0'));
  PtyTerminal t(30, 100);  // larger than needed: the screen sits top-left
  ASSERT_TRUE(t.start(Program(), dir.root(), Environment(dir.root(), false)));
  ASSERT_TRUE(t.waitFor("ESC Abort")) << t.screen();
  t.settle();
  // Without colour the shade is drawn bright, on the default background.
  const VTermScreenCell shade = t.cell(3, 1);
  EXPECT_TRUE(shade.attrs.bold);
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&shade.bg));
  EXPECT_EQ(t.at(3, 81, 1), " ");

  Type(t, "n");
  Type(t, "e");
  ASSERT_TRUE(t.waitFor(" Please select Node to edit ")) << t.screen();
  EXPECT_EQ(t.at(7, 15, 44), "Al First" + std::string(27, ' ') + "2:240/1  ");
  EXPECT_EQ(t.at(8, 15, 44), "Zoe Second" + std::string(25, ' ') + "2:240/9  ");
  Type(t, "\r");
  ASSERT_TRUE(t.waitFor(" Edit Node ")) << t.screen();
  EXPECT_EQ(t.at(4, 65, 3), "  1") << t.row(4);
  Press(t, static_cast<VTermKey>(VTERM_KEY_FUNCTION(1)));
  ASSERT_TRUE(t.waitFor("The name of the operator")) << t.screen();
  EXPECT_NE(t.row(4).find(" Username "), std::string::npos) << t.row(4);
  Type(t, kEsc);
  ASSERT_TRUE(t.waitGone("The name of the operator")) << t.screen();
  Press(t, VTERM_KEY_PAGEDOWN);
  EXPECT_TRUE(t.waitAt(4, 65, "  2", 3)) << t.row(4);
  EXPECT_EQ(t.at(5, 37, 10), "Zoe Second");
  // Ctrl-Enter as terminals that report it send it.
  Type(t, "\x1b[13;5u");
  ASSERT_TRUE(t.waitFor(" Save changes ? ")) << t.screen();
  Type(t, kEsc);
  ASSERT_TRUE(t.waitGone(" Save changes ? ")) << t.screen();
  Type(t, "X");  // a change, then Esc: "Abort ?", Yes
  Type(t, kEsc);
  ASSERT_TRUE(t.waitFor(" Abort ? ")) << t.screen();
  Type(t, "\r");
  ASSERT_TRUE(t.waitFor(" Please select Node to edit ")) << t.screen();
  Type(t, kEsc);
  ASSERT_TRUE(t.waitGone(" Please select Node to edit ")) << t.screen();
  EXPECT_EQ(dir.readFile("NODE.VMR"), first + second);

  Type(t, "d");
  ASSERT_TRUE(t.waitFor(" DELETE a Node ")) << t.screen();
  Type(t, "\r");
  ASSERT_TRUE(t.waitFor("Do you really want to delete Al First on")) << t.screen();
  EXPECT_NE(t.screen().find("2:240/1.0 ? Delete (y/N) ? "), std::string::npos);
  Type(t, "y");
  Type(t, kEsc + kEsc);
  EXPECT_EQ(t.waitExit(), 0);
  EXPECT_EQ(dir.readFile("NODE.VMR"), first);  // reserved byte and all
}

// A directory with one node, 500 empty areas and F2 set up.
void PrepareOneNode(testing::ScratchDir& dir, const std::string& f2) {
  dir.writeFile("VELMOR.CFG", "NODEADR 2:240/5\n");
  dir.writeFile("NODE.VMR", NodeBytes("Al First", 240, 1));
  dir.writeFile("AREAS.VMR", std::string(200000, '\0'));
  std::vector<std::uint8_t> keys(256 * 9, 0);
  testing::SetText(keys, 0, f2);
  dir.writeFile("USERKEYS.VMR", std::string(keys.begin(), keys.end()));
}

TEST(VmrsetupInATerminal, F2RunsTheUserKeyAndTheEditorComesBack) {
  testing::ScratchDir dir;
  PrepareOneNode(dir, "echo ran in $PWD > KEYRAN.TXT; stty -a > STTY.TXT");
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.start(Program(), dir.root(), Environment(dir.root(), true)));
  ASSERT_TRUE(t.waitFor("ESC Abort")) << t.screen();
  Type(t, "n");
  Type(t, "e");
  Type(t, "\r");
  ASSERT_TRUE(t.waitFor(" Edit Node ")) << t.screen();
  Press(t, static_cast<VTermKey>(VTERM_KEY_FUNCTION(2)));
  for (int i = 0; i < 50 && !dir.exists("STTY.TXT"); ++i) t.settle(100);
  // The command's output stays until a key is pressed.
  ASSERT_TRUE(t.waitFor("-- Press any key to return to Velmor Setup --")) << t.screen();
  t.settle(300);
  EXPECT_EQ(t.screen().find(" Edit Node "), std::string::npos) << t.screen();
  Type(t, " ");
  ASSERT_TRUE(t.waitAt(5, 37, "Al First", 8)) << t.screen();
  EXPECT_EQ(dir.readFile("KEYRAN.TXT"), "ran in " + dir.root() + "\n");
  // The command had the terminal in its ordinary mode.
  const std::string stty = dir.readFile("STTY.TXT");
  EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
  EXPECT_NE(stty.find(" echo"), std::string::npos) << stty;
  EXPECT_NE(t.screen().find(" Edit Node "), std::string::npos) << t.screen();
  EXPECT_EQ(t.at(5, 13, 8), "Username");
  Type(t, kEsc);
  ASSERT_TRUE(t.waitGone(" Edit Node ")) << t.screen();
  Type(t, kEsc);
  ASSERT_TRUE(t.waitGone(" Please select Node to edit ")) << t.screen();
  Type(t, kEsc + kEsc);
  EXPECT_EQ(t.waitExit(), 0);
}

TEST(VmrsetupInATerminal, ASignalLeavesTheTerminalUsable) {
  testing::ScratchDir dir;
  PrepareOneNode(dir, "");
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.start(Program(), dir.root(), Environment(dir.root(), true)));
  ASSERT_TRUE(t.waitFor("ESC Abort")) << t.screen();
  t.settle();
  EXPECT_FALSE(t.settings().c_lflag & ICANON);  // the program's own raw mode
  ::kill(t.pid(), SIGTERM);
  EXPECT_EQ(t.waitExit(), 128 + SIGTERM);
  EXPECT_TRUE(t.settings().c_lflag & ICANON);
  EXPECT_TRUE(t.settings().c_lflag & ECHO);
  EXPECT_EQ(t.screen().find(kShade), std::string::npos) << t.screen();
}

TEST(VmrsetupInATerminal, TooSmallATerminalTouchesNothing) {
  testing::ScratchDir dir;
  PtyTerminal t(24, 80);
  ASSERT_TRUE(t.start(Program(), dir.root(), Environment(dir.root(), true)));
  EXPECT_EQ(t.waitExit(), 2);
  EXPECT_NE(t.screen().find("at least 80 x 25"), std::string::npos) << t.screen();
  EXPECT_FALSE(dir.exists("NODE.VMR"));
  EXPECT_FALSE(dir.exists("CONFNAME.VMR"));
  EXPECT_FALSE(dir.exists("AREAS.VMR"));
}


// Two hundred linked systems: the information window counts them with the
// bytes they take, and Add refuses a 201st before anything is written (a
// 201st record would end every later start with "Not enough memory for
// all nodes").
TEST(VmrsetupInATerminal, TwoHundredNodesAreCountedAndNoneIsAdded) {
  testing::ScratchDir dir;
  dir.writeFile("VELMOR.CFG", "NODEADR 2:240/5\n");
  std::string nodes;
  for (unsigned i = 0; i < 200; ++i) {
    std::vector<std::uint8_t> r(794, 0);
    testing::SetWord(r, 2, i + 1);
    testing::SetWord(r, 4, 240);
    testing::SetWord(r, 6, 2);
    testing::SetText(r, 38, "Sysop " + std::to_string(i));
    nodes += std::string(r.begin(), r.end());
  }
  dir.writeFile("NODE.VMR", nodes);
  dir.writeFile("AREAS.VMR", std::string(200000, '\0'));
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.start(Program(), dir.root(), Environment(dir.root(), true)));
  ASSERT_TRUE(t.waitFor("ESC Abort")) << t.screen();
  Type(t, "f");
  Type(t, "s");
  ASSERT_TRUE(t.waitFor(" General System Information ")) << t.screen();
  const std::string screen = t.screen();
  EXPECT_NE(screen.find("Velmor Directory           : " + dir.root() + "/"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Your Main Nodenumber        : 2:240/5.0"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Free Memory                 : "), std::string::npos) << screen;
  EXPECT_NE(screen.find("Max. Memory Block available : "), std::string::npos) << screen;
  EXPECT_NE(screen.find("200 Nodes, 794 Bytes each, 158800 Bytes total."), std::string::npos) << screen;
  EXPECT_NE(screen.find("500 Echos, 400 Bytes each, 200000 Bytes total."), std::string::npos) << screen;
  Type(t, " ");
  ASSERT_TRUE(t.waitGone(" General System Information ")) << t.screen();

  Type(t, "n");
  Type(t, "a");
  ASSERT_TRUE(t.waitFor("The Nodefile holds 200 Nodes")) << t.screen();
  EXPECT_EQ(t.screen().find(" Add a new Node "), std::string::npos) << t.screen();
  Type(t, " ");
  ASSERT_TRUE(t.waitGone("The Nodefile holds 200 Nodes")) << t.screen();
  Type(t, kEsc + kEsc);
  EXPECT_EQ(t.waitExit(), 0);
  EXPECT_EQ(dir.readFile("NODE.VMR"), nodes);
}

// A terminal made smaller than the screen and larger again: while small
// it says why instead of showing a cropped screen; back at 80 x 25 the
// screen is the one it was, menu and help line included; Ctrl-L draws
// the same screen again.
TEST(VmrsetupInATerminal, ResizeDownAndUpAndCtrlL) {
  testing::ScratchDir dir;
  dir.writeFile("VELMOR.CFG", "NODEADR 2:240/5\n");
  dir.writeFile("NODE.VMR", "");
  dir.writeFile("AREAS.VMR", std::string(200000, '\0'));
  PtyTerminal t(25, 80);
  ASSERT_TRUE(t.start(Program(), dir.root(), Environment(dir.root(), true)));
  ASSERT_TRUE(t.waitFor("ESC Abort")) << t.screen();
  Type(t, "e");
  ASSERT_TRUE(t.waitFor("Write to file")) << t.screen();
  t.settle(200);
  const std::string before = t.screen();

  t.resize(20, 60);
  ASSERT_TRUE(t.waitFor("needs a terminal of at least 80 x 25")) << t.screen();
  EXPECT_NE(t.screen().find("60 x 20"), std::string::npos) << t.screen();
  EXPECT_EQ(t.screen().find(kShade), std::string::npos) << t.screen();
  EXPECT_EQ(t.screen().find("Write to file"), std::string::npos) << t.screen();

  t.resize(25, 80);
  ASSERT_TRUE(t.waitFor("Write to file")) << t.screen();
  t.settle(300);
  EXPECT_EQ(t.screen(), before);

  // Larger than the screen: the screen stays in the top-left corner.
  t.resize(30, 100);
  t.settle(400);
  {
    std::size_t from = 0;
    for (int r = 1; r <= 25; ++r) {
      const std::size_t end = before.find('\n', from);
      EXPECT_EQ(t.at(r, 1, 80), before.substr(from, end - from)) << r << "\n" << t.screen();
      from = end + 1;
    }
  }
  t.resize(25, 80);
  t.settle(400);
  EXPECT_EQ(t.screen(), before);

  Type(t, "\x0c");
  t.settle(200);
  EXPECT_EQ(t.screen(), before);
  // And the program still answers its keys.
  Type(t, kEsc);
  Type(t, kEsc);
  EXPECT_EQ(t.waitExit(), 0);
}

}  // namespace
}  // namespace vmr
