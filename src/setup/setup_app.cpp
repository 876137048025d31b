#include "setup/setup_app.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "setup/node_editor.h"
#include "setup/node_store.h"
#include "setup/tui.h"
#include "setup/user_keys_run.h"

namespace vmr::setup {

namespace {

using tui::TheScreen;

// The plain screen of start-up: standard output, one key at a time.
class PlainConsole : public StartupConsole {
 public:
  void write(const std::string& text) override {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
  int readKey() override {
    struct termios saved {};
    const bool tty = ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
      struct termios raw = saved;
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
    }
    unsigned char c = 0;
    const ssize_t got = ::read(STDIN_FILENO, &c, 1);
    if (tty) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    return got == 1 ? c : 27;
  }
  void progress(const std::string& text) override { write(text + "\n"); }
};

class ScreenHandover : public TerminalHandover {
 public:
  void leave() override {
    TheScreen().suspend();
    // A clean screen with the cursor in the top-left corner for the command.
    std::fputs("\x1b[H\x1b[2J", stdout);
    std::fflush(stdout);
  }
  void back() override { TheScreen().resume(); }
};

void DrawDesk() {
  tui::DeskFill(2, 1, tui::kScreenCols, tui::Glyph::kHLine, tui::Role::kDeskLine);
  for (int row = 3; row <= 22; ++row) {
    tui::DeskFill(row, 1, tui::kScreenCols, tui::Glyph::kShade, tui::Role::kBackground);
  }
  tui::DeskFill(23, 1, tui::kScreenCols, tui::Glyph::kHLine, tui::Role::kDeskLine);
  tui::DeskBlank(24, 1, tui::kScreenCols, tui::Role::kHelpLine);
  tui::DrawHelpLine();
}

// The context of one run of the menus.
class SetupApp : public EditorDialogs {
 public:
  SetupApp(Host& host, SetupState& state) : host_(host), state_(state), store_(host, state.dir) {}

  int menuLoop();

  // EditorDialogs
  SaveAnswer askSave() override { return static_cast<SaveAnswer>(tui::AskSaveChanges()); }
  bool askAbort() override { return tui::AskAbort(); }
  void notice(const std::string& text) override {
    tui::Progress p("", text);
    TheScreen().napMs(1000);
  }

 private:
  void systemInfo();
  void editNodes();
  void addNode();
  void deleteNode();
  // Runs the entry screen; true when the record is to be saved.
  bool runNodeEditor(NodeEditSession& session);
  void echoList(NodeForm& form);
  void conferenceList(NodeForm& form);
  void userKey(int function);
  // False when the program must end (more than 200 records).
  bool rebuild();
  void fatalNodeList();
  void reportWriteError(ErrorCode rc);
  tui::PickListSpec nodePickList(int x1, int y1, int x2, int y2, const std::string& title) const;

  Host& host_;
  SetupState& state_;
  NodeStore store_;
  bool ending_ = false;
};

std::vector<tui::BarItem> MainMenu() {
  return {
      {" Files ", 'F', "System Info, Quit Setup",
       {{"System Info", 'S', "Show System Information"}, {"Quit Setup", 'Q', "Quit Setup Program"}}},
      {" Node-Edit ", 'N', "Edit or delete a Node, add new Nodes",
       {{"Edit", 'E', "Edit an existing Node"},
        {"Add", 'A', "Add a new Node"},
        {"Delete", 'D', "Delete a Node from Nodefile"}}},
      {" Echos ", 'E', "Add or edit Message Areas",
       {{"Browse", 'B', "View and edit all Message Areas"},
        {"Move", 'M', "Move an Echo to another Boardnumber"},
        {"Write to file", 'W', "Create a text file with all Echos"}}},
      {" Global ", 'G', "Edit setup of all echos",
       {{"Conferences", 'C', "Edit the descriptions of all Conferences"},
        {"Echo Read/Write Security", 'S', "Read/Write Security for all Echos"},
        {"Echo Origin line", 'O', "Enter an origin line for all echos"},
        {"Echo Nodenumber", 'N', "Enter your nodenumber for all echos"},
        {"Echo Purge", 'P', "Change Purge Information for all Echos"}}},
      {" Import ", 'I', "Import echo setup",
       {{"AREAS.BBS", 'A', "Import Echo and Node settings from Standard AREAS.BBS file"},
        {"FrontDoor", 'F', "Import setting of first 200 echos from FrontDoor setup"},
        {"Remote Access", 'R', "Import setting of first 200 echos from Remote Access setup"}}},
      {" Other ", 'O', "Change Velmor Setup Program Configuration",
       {{"Edit VELMOR.CFG", 'E', "Edit Velmor's configuration file"},
        {"Function Keys", 'F', "Function Keys accessed from Edit Windows"}}},
  };
}

// Menu positions (bar, item).
enum MenuAction {
  kSystemInfo = 0x00,
  kQuitSetup = 0x01,
  kNodeEdit = 0x10,
  kNodeAdd = 0x11,
  kNodeDelete = 0x12,
};

int SetupApp::menuLoop() {
  tui::MenuBar bar(MainMenu());
  while (!ending_) {
    const tui::MenuChoice c = bar.run();
    if (c.bar < 0) break;
    if (c.help) {
      tui::ShowHelpTopics(state_.help);
      continue;
    }
    switch (c.bar * 16 + c.item) {
      case kSystemInfo: systemInfo(); break;
      case kQuitSetup: return 0;
      case kNodeEdit: editNodes(); break;
      case kNodeAdd: addNode(); break;
      case kNodeDelete: deleteNode(); break;
      default:
        // The area editor, the imports and the configuration editor are
        // the next part of the setup program.
        tui::MessageBox(" Sorry ", "This part of Velmor Setup is not available in this version.");
        break;
    }
  }
  return ending_ ? 2 : 0;
}

void SetupApp::systemInfo() {
  tui::Window w(8, 7, 73, 17, " General System Information ");
  const NetAddress& a = state_.settings.mainAddress;
  const auto nodes = static_cast<std::uint32_t>(state_.nodes.size());
  w.text(2, 2, "Velmor Directory           : " + state_.dir);
  w.text(3, 2, "Your Main Nodenumber        : " + FullAddressText(a));
  w.text(4, 2, "Free Memory                 : " + std::to_string(host_.freeMemory()));
  w.text(5, 2, "Max. Memory Block available : " + std::to_string(host_.largestFreeBlock()));
  w.text(7, 2, std::to_string(nodes) + " Nodes, 794 Bytes each, " +
                   std::to_string(static_cast<std::uint32_t>(nodes * 794u)) + " Bytes total.");
  w.text(8, 2, "500 Echos, 400 Bytes each, 200000 Bytes total.");
  TheScreen().readKey();
}

tui::PickListSpec SetupApp::nodePickList(int x1, int y1, int x2, int y2, const std::string& title) const {
  tui::PickListSpec spec;
  spec.x1 = x1;
  spec.y1 = y1;
  spec.x2 = x2;
  spec.y2 = y2;
  spec.title = title;
  spec.count = static_cast<int>(state_.nodes.size());
  spec.line = [this](int i) { return NodeListLine(state_.nodes[static_cast<std::size_t>(i)]); };
  return spec;
}

bool SetupApp::rebuild() {
  ErrorCode rc = status::kOk;
  if (RebuildNodeList(host_, state_, rc)) return true;
  if (rc != status::kOk) {
    reportWriteError(rc);
    return true;
  }
  fatalNodeList();
  return false;
}

void SetupApp::fatalNodeList() {
  ending_ = true;
  tui::MessageBox(" Error! ", "Error! Not enough memory for all nodes.");
}

void SetupApp::reportWriteError(ErrorCode rc) {
  tui::MessageBox(" Error! ", "NODE.VMR could not be written (" + statusText(rc) +
                                  "). The file is as it was before.");
}

void SetupApp::editNodes() {
  while (!ending_ && !state_.nodes.empty()) {
    const int chosen = tui::RunPickList(nodePickList(14, 6, 64, 20, " Please select Node to edit "),
                                        static_cast<int>(state_.currentNode));
    if (chosen < 0) return;
    state_.currentNode = static_cast<std::size_t>(chosen);
    NodeRecordBytes record{};
    if (store_.read(state_.nodes[state_.currentNode].record, record) != status::kOk) return;
    NodeEditSession session(store_, state_.nodes, false, state_.currentNode, record);
    const bool save = runNodeEditor(session);
    state_.currentNode = session.position();
    if (save) {
      const ErrorCode rc =
          store_.rewrite(state_.nodes[session.position()].record, session.form().record());
      if (rc != status::kOk) reportWriteError(rc);
    }
    if (!rebuild()) return;
  }
}

void SetupApp::addNode() {
  if (host_.freeDiskBytes(state_.dir) <= 9999) {
    tui::MessageBox(" Error! ", "Not enough free disk space to add a Node.");
    return;
  }
  if (state_.nodes.size() >= kMaxNodes) {
    // A 201st record would lock the sysop out of the program at its next
    // start; it is refused before anything is written.
    tui::MessageBox(" Error! ", "The Nodefile holds 200 Nodes, no more can be added.");
    return;
  }
  NodeEditSession session(store_, state_.nodes, true, 0, NewNodeBytes(state_.settings.mainAddress));
  if (runNodeEditor(session)) {
    std::uint32_t k = 0;
    const ErrorCode rc = store_.append(session.form().record(), k);
    if (rc != status::kOk) reportWriteError(rc);
  }
  rebuild();
}

void SetupApp::deleteNode() {
  if (state_.nodes.empty()) return;
  tui::Window outer(8, 4, 71, 21, " Delete a Node ");
  const int chosen = tui::RunPickList(nodePickList(14, 9, 64, 20, " DELETE a Node "), 0);
  if (chosen >= 0) {
    const NodeEntry e = state_.nodes[static_cast<std::size_t>(chosen)];
    outer.text(2, 3, "Do you really want to delete " + e.name + " on");
    outer.text(3, 3, FullAddressText(e.address) + " ? Delete (y/N) ? ");
    const tui::Key k = TheScreen().readKey();
    if (k.isChar('y') || k.isChar('Y')) {
      const ErrorCode rc = store_.remove(e.record);
      if (rc != status::kOk) reportWriteError(rc);
    }
  }
  rebuild();
}

void SetupApp::echoList(NodeForm& form) {
  tui::PickListSpec spec;
  spec.x1 = 16;
  spec.y1 = 4;
  spec.x2 = 76;
  spec.y2 = 17;
  spec.title = " Select echos ";
  spec.count = kSetupAreaCount;
  spec.line = [&](int i) {
    const int area = i + 1;
    std::string marker = form.echoMarked(area) ? std::string(" \x10 ") : std::string("   ");
    return marker + PadRight(state_.areaNames[static_cast<std::size_t>(i)], 48) + " " +
           (area > 200 ? "PT " : ".. ") + std::to_string(area);
  };
  spec.onEnter = [&](int i) {
    form.toggleEcho(i + 1);
    state_.currentArea = i + 1;
    return false;
  };
  tui::RunPickList(spec, state_.currentArea - 1);
}

void SetupApp::conferenceList(NodeForm& form) {
  tui::PickListSpec spec;
  spec.x1 = 16;
  spec.y1 = 4;
  spec.x2 = 76;
  spec.y2 = 17;
  spec.title = " Select Conferences  ";
  spec.count = kConferenceCount;
  spec.line = [&](int i) {
    const int c = i + 1;
    std::string marker = form.conferenceMarked(c) ? std::string(" \x10 ") : std::string("   ");
    std::string number = std::to_string(c);
    number.resize(3, ' ');
    return marker + number + state_.conferences[static_cast<std::size_t>(i)].text.substr(0, 55);
  };
  spec.onEnter = [&](int i) {
    form.toggleConference(i + 1);
    return false;
  };
  tui::RunPickList(spec, state_.currentConference - 1);
}

void SetupApp::userKey(int function) {
  ScreenHandover handover;
  if (RunUserKey(host_, handover, state_.userKeys, function - 1) == UserKeyRun::kCantStart) {
    tui::MessageBox(" Error ! ", "Not enough Memory ! ");
  }
}

bool SetupApp::runNodeEditor(NodeEditSession& session) {
  tui::Window w(10, 4, 69, 21, session.adding() ? " Add a new Node " : " Edit Node     ");
  auto framePosition = [&] {
    if (session.adding()) return;
    std::string pos = std::to_string(session.position() + 1);
    if (pos.size() < 3) pos.insert(0, 3 - pos.size(), ' ');
    w.topRight(pos);
  };
  framePosition();
  tui::EntryForm form(w, session.form(), 3, 27);
  form.onHelp = [&](int number) { tui::ShowHelpTopic(state_.help, number); };
  int field = 0;
  for (;;) {
    const tui::FormExit exit = form.run(field);
    field = exit.field;
    EditorCommand command = EditorCommand::kQuit;
    switch (exit.result) {
      case tui::FormResult::kList:
        if (exit.field == node_field::kActiveEchos) {
          echoList(session.form());
          field = node_field::kZone;
        } else {
          conferenceList(session.form());
          field = node_field::kPassive;
        }
        continue;
      case tui::FormResult::kFunctionKey:
        userKey(exit.function);
        continue;
      case tui::FormResult::kAltF1:
        continue;
      case tui::FormResult::kDone: command = EditorCommand::kDone; break;
      case tui::FormResult::kQuit: command = EditorCommand::kQuit; break;
      case tui::FormResult::kPageDown: command = EditorCommand::kPageDown; break;
      case tui::FormResult::kPageUp: command = EditorCommand::kPageUp; break;
    }
    const std::size_t before = session.position();
    const EditorOutcome outcome = session.handle(command, *this);
    if (session.writeError() != status::kOk) reportWriteError(session.writeError());
    if (outcome == EditorOutcome::kLeaveSave) return true;
    if (outcome == EditorOutcome::kLeaveNoSave) return false;
    if (session.position() != before) {
      state_.currentNode = session.position();
      framePosition();
    }
  }
}

}  // namespace

int RunSetupProgram(Host& host, const HelpPlaces& places) {
  int rows = 0;
  int cols = 0;
  if (!tui::TerminalSize(rows, cols)) {
    std::fputs("Velmor Setup needs a terminal.\n", stderr);
    return 2;
  }
  if (rows < tui::kScreenRows || cols < tui::kScreenCols) {
    std::fprintf(stderr, "Velmor Setup needs a terminal of at least 80 x 25 characters; this one has %d x %d.\n",
                 cols, rows);
    return 2;
  }
  SetupState state;
  PlainConsole console;
  if (const int rc = RunStartup(host, console, places, state); rc != 0) return rc;

  const auto noColour = host.getEnv("NO_COLOR");
  if (!TheScreen().start(!(noColour && !noColour->empty()))) {
    std::fputs("Velmor Setup cannot use this terminal.\n", stderr);
    return 2;
  }
  const auto term = host.getEnv("TERM");
  const auto kitty = host.getEnv("KITTY_WINDOW_ID");
  TheScreen().setReportsCtrlEnter((term && term->find("kitty") != std::string::npos) ||
                                  (kitty && !kitty->empty()));
  DrawDesk();
  int code = 0;
  {
    // The banner stays on the desk under the menus and windows.
    tui::Window banner(15, 8, 66, 16, "");
    const std::string text = kSetupBanner;
    banner.text(2, (banner.cols() - static_cast<int>(text.size())) / 2 + 1, text, tui::Role::kTitle);
    SetupApp app(host, state);
    code = app.menuLoop();
  }
  TheScreen().stop();
  if (code != 0) {
    std::printf("\aError! Not enough memory for all nodes.\n");
    return code;
  }
  std::printf("%s\n\n", kSetupBanner);
  return 0;
}

}  // namespace vmr::setup
