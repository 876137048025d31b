#include "setup/setup_app.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/file_replacement.h"
#include "datafiles/data_file_pair.h"
#include "setup/area_editor.h"
#include "setup/area_store.h"
#include "setup/config_editor.h"
#include "setup/node_editor.h"
#include "setup/node_store.h"
#include "setup/setup_files.h"
#include "setup/setup_imports.h"
#include "setup/system_info.h"
#include "setup/text_edit_model.h"
#include "setup/tui.h"
#include "setup/user_keys_editor.h"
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
  // A note stands on its own line only while it is true: the next one
  // replaces it, and clearProgress() takes the last one away before the
  // screen starts, so none is left on the terminal after the program ends.
  void progress(const std::string& text) override {
    write("\r\x1b[K" + text);
    noteShown_ = true;
  }
  void clearProgress() {
    if (noteShown_) write("\r\x1b[K");
    noteShown_ = false;
  }

 private:
  bool noteShown_ = false;
};

class ScreenHandover : public TerminalHandover {
 public:
  void leave() override {
    TheScreen().suspend();
    // A clean screen with the cursor in the top-left corner for the command.
    std::fputs("\x1b[H\x1b[2J", stdout);
    std::fflush(stdout);
  }
  void back() override {
    // What the command wrote stays readable until the sysop has read it.
    PlainConsole console;
    console.write("\n-- Press any key to return to Velmor Setup --");
    console.readKey();
    TheScreen().resume();
  }
};

// Paints the background under all windows: lines on rows 2 and 23, shading on rows 3 to 22. Row 24
// is blanked in the help line's colours before the help line is drawn. Row 1 is left out of the
// fills.
void DrawDesk() {
  tui::DeskFill(2, 1, tui::kScreenCols, tui::Glyph::kHLine, tui::Role::kDeskLine);
  for (int row = 3; row <= 22; ++row) {
    tui::DeskFill(row, 1, tui::kScreenCols, tui::Glyph::kShade, tui::Role::kBackground);
  }
  tui::DeskFill(23, 1, tui::kScreenCols, tui::Glyph::kHLine, tui::Role::kDeskLine);
  tui::DeskBlank(24, 1, tui::kScreenCols, tui::Role::kHelpLine);
  tui::DrawHelpLine();
}

// Lines of text written into a window one after another, as the imports
// report their progress; the oldest scroll off the top.
class LineWindow {
 public:
  // Keeps a reference, so the window must outlive this object.
  explicit LineWindow(tui::Window& w) : window_(w) {}
  // A line that starts with a bell beeps; the bell is not shown.
  void add(const std::string& line) {
    if (!line.empty() && line[0] == '\a') {
      TheScreen().beep();
      lines_.push_back(line.substr(1));
    } else {
      lines_.push_back(line);
    }
    const int rows = window_.rows();
    // Index of the first line still visible. With 16 rows and 20 lines it is 4, so rows 1 to 16
    // show lines_[4] to lines_[19]; with 16 lines or fewer it is 0 and the rows below the text
    // stay blank.
    const std::size_t first = lines_.size() > static_cast<std::size_t>(rows) ? lines_.size() - rows : 0;
    for (int r = 1; r <= rows; ++r) {
      // The row is cleared first, because a shorter line would otherwise leave the end of the
      // previous one standing.
      window_.clearRow(r);
      const std::size_t i = first + static_cast<std::size_t>(r - 1);
      if (i < lines_.size()) window_.text(r, 1, lines_[i]);
    }
    TheScreen().refresh();
  }
  // Does not refresh the screen; the next add() makes the empty window visible together with its
  // line.
  void clear() {
    lines_.clear();
    window_.clear();
  }

 private:
  tui::Window& window_;
  std::vector<std::string> lines_;
};

// The one field of the FrontDoor and Remote Access import windows.
class DirectoryForm : public FormModel {
 public:
  DirectoryForm(const char* prompt, int fieldCol, int help, std::string preset)
      : field_{prompt, FieldKind::kText, 35, false, help}, fieldCol_(fieldCol), value_(std::move(preset)) {}
  int fieldCount() const override { return 1; }
  const FieldSpec& field(int) const override { return field_; }
  std::string text(int) const override { return value_; }
  bool setText(int, const std::string& value) override {
    value_ = value;
    return true;
  }
  void step(int) override {}
  FieldPlace place(int) const override { return {1, 3, fieldCol_}; }
  const std::string& value() const { return value_; }

 private:
  FieldSpec field_;
  int fieldCol_;
  std::string value_;
};

// Right-aligns a number in three columns: 7 gives two blanks and "7", 42 gives one blank and "42".
// Longer numbers are returned uncut.
std::string Pad3(int n) {
  std::string s = std::to_string(n);
  if (s.size() < 3) s.insert(0, 3 - s.size(), ' ');
  return s;
}

// The context of one run of the menus.
class SetupApp : public AreaDialogs {
 public:
  // Host and state are held by reference and must outlive the object. Both stores are built from
  // state.dir, so start-up must have filled in the directory before this runs.
  SetupApp(Host& host, SetupState& state)
      : host_(host), state_(state), store_(host, state.dir), areas_(host, state.dir) {}

  int menuLoop();

  // EditorDialogs
  SaveAnswer askSave() override { return static_cast<SaveAnswer>(tui::AskSaveChanges()); }
  bool askAbort() override { return tui::AskAbort(); }
  // The box exists as long as p does, so the pause is what keeps it readable: it stays for one
  // second and closes without a key.
  void notice(const std::string& text) override {
    tui::Progress p("", text);
    TheScreen().napMs(1000);
  }
  // AreaDialogs
  void duplicate(const std::string& name, int area) override {
    TheScreen().beep();
    tui::MessageBox(" Error! ", "Echo " + name + " already exists (#" + std::to_string(area) + ").");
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

  // The area editor and the " Global " menu.
  tui::PickListSpec areaPickList(int x1, int y1, int x2, int y2, const std::string& title) const;
  void browseAreas();
  // Ins in the Browse list: the first free number of the kind the sysop
  // picks (1..200 a board, 201..500 pass-through or folder); 0 for none.
  int newEchoSlot();
  void editArea(int area);
  void areaLinks(AreaEditSession& session);
  void areaConference(AreaForm& form);
  void moveArea();
  void writeEchosList();
  void editConferences();
  void globalChange(GlobalChange kind);
  void reportError(const std::string& what, ErrorCode rc);
  // The imports.
  void importDirectory(bool frontDoor);
  void importAreasBbs();
  // The " Other " menu.
  void editConfiguration();
  void editUserKeys();

  Host& host_;
  SetupState& state_;
  NodeStore store_;
  AreaStore areas_;
  // Set by fatalNodeList(), and by importAreasBbs() when the new files are still waiting to be put
  // in place; nothing resets it. menuLoop(), editNodes() and browseAreas() stop on it, and
  // menuLoop() then returns 2.
  bool ending_ = false;
};

// The order is significant: menuLoop() identifies a choice by its position counted from 0, so
// inserting or moving an entry here means renumbering MenuAction as well.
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
  // The high hex digit is the bar and the low one the item, matching bar * 16 + item in
  // menuLoop(). "Move" is item 1 of bar 2, so 2 * 16 + 1 = 0x21. A bar can hold at most 16 items
  // before its values run into those of the next.
  kSystemInfo = 0x00,
  kQuitSetup = 0x01,
  kNodeEdit = 0x10,
  kNodeAdd = 0x11,
  kNodeDelete = 0x12,
  kBrowse = 0x20,
  kMove = 0x21,
  kWriteToFile = 0x22,
  kConferences = 0x30,
  kGlobalSecurity = 0x31,
  kGlobalOrigin = 0x32,
  kGlobalAddress = 0x33,
  kGlobalPurge = 0x34,
  kImportAreasBbs = 0x40,
  kImportFrontDoor = 0x41,
  kImportRemoteAccess = 0x42,
  kEditConfig = 0x50,
  kFunctionKeys = 0x51,
};

// Runs choices until the user leaves or ending_ is set. Returns 0 for a normal end and 2 for a
// forced one; handlers don't return a result, they report their own errors and signal through
// ending_.
int SetupApp::menuLoop() {
  tui::MenuBar bar(MainMenu());
  while (!ending_) {
    const tui::MenuChoice c = bar.run();
    // A negative bar means the menu was left without a choice, which counts as quitting.
    if (c.bar < 0) break;
    // Help is tested before the switch, because the choice then carries a request for the topics
    // and must not start the highlighted action.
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
      case kBrowse: browseAreas(); break;
      case kMove: moveArea(); break;
      case kWriteToFile: writeEchosList(); break;
      case kConferences: editConferences(); break;
      case kGlobalSecurity: globalChange(GlobalChange::kSecurity); break;
      case kGlobalOrigin: globalChange(GlobalChange::kOrigin); break;
      case kGlobalAddress: globalChange(GlobalChange::kAddress); break;
      case kGlobalPurge: globalChange(GlobalChange::kPurge); break;
      case kImportAreasBbs: importAreasBbs(); break;
      case kImportFrontDoor: importDirectory(true); break;
      case kImportRemoteAccess: importDirectory(false); break;
      case kEditConfig: editConfiguration(); break;
      case kFunctionKeys: editUserKeys(); break;
      default: break;
    }
  }
  return ending_ ? 2 : 0;
}

// The window stays open until any key is pressed and closes when w goes out of scope.
void SetupApp::systemInfo() {
  tui::Window w(8, 7, 73, 17, " General System Information ");
  for (const SystemInfoLine& line : SystemInformation(host_, state_)) w.text(line.row, 2, line.text);
  TheScreen().readKey();
}

tui::PickListSpec SetupApp::nodePickList(int x1, int y1, int x2, int y2, const std::string& title) const {
  tui::PickListSpec shape;
  shape.x1 = x1;
  shape.y1 = y1;
  shape.x2 = x2;
  shape.y2 = y2;
  shape.title = title;
  shape.count = static_cast<int>(state_.nodes.size());
  shape.line = [this](int i) { return NodeListLine(state_.nodes[static_cast<std::size_t>(i)]); };
  shape.searchText = [this](int i) {
    const NodeEntry& e = state_.nodes[static_cast<std::size_t>(i)];
    return e.name + "\n" + FormatAddress(e.address);
  };
  return shape;
}

// RebuildNodeList() can fail in two ways. With an error code the failure is reported and the menus
// go on, so the result is still true. Without one there are too many records: ending_ gets set and
// the caller has to unwind.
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

// Each pass picks a node, edits a copy of its record and rebuilds the list before showing it
// again. The loop ends on a cancelled list, an empty list or a record that cannot be read.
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
    // Paging inside the editor can move to another node, so from here on the session's position
    // counts and not the row chosen in the list. Starting at node 3 and paging down twice, for
    // instance, saves node 5.
    state_.currentNode = session.position();
    if (save) {
      const ErrorCode rc =
          store_.rewrite(state_.nodes[session.position()].record, session.form().record());
      if (rc != status::kOk) reportWriteError(rc);
    }
    // Done even when nothing is saved here, because the session has the store too and may have
    // written records while paging.
    if (!rebuild()) return;
  }
}

// Checks disk space and the record limit first, so that nobody fills in a whole form just to have
// it refused at the end.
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
  // The new record starts from the main address in the settings. Position 0 carries no meaning
  // while adding, and runNodeEditor() shows no number in that mode.
  NodeEditSession session(store_, state_.nodes, true, 0, NewNodeBytes(state_.settings.mainAddress));
  if (runNodeEditor(session)) {
    std::uint32_t k = 0;
    const ErrorCode rc = store_.append(session.form().record(), k);
    if (rc != status::kOk) reportWriteError(rc);
  }
  // The result can be ignored here and in deleteNode(): after a failure ending_ is set, and
  // menuLoop() checks it before showing the menu again.
  rebuild();
}

// The outer window is opened before the list so that it is still there for the question once the
// list has closed.
void SetupApp::deleteNode() {
  if (state_.nodes.empty()) return;
  tui::Window outer(8, 4, 71, 21, " Delete a Node ");
  const int chosen = tui::RunPickList(nodePickList(14, 9, 64, 20, " DELETE a Node "), 0);
  if (chosen >= 0) {
    const NodeEntry e = state_.nodes[static_cast<std::size_t>(chosen)];
    outer.text(2, 3, "Do you really want to delete " + e.name + " on");
    outer.text(3, 3, FullAddressText(e.address) + " ? Delete (y/N) ? ");
    const tui::Key k = TheScreen().readKey();
    // Any key other than y or Y, Enter included, keeps the node.
    if (k.isChar('y') || k.isChar('Y')) {
      const ErrorCode rc = store_.remove(e.record);
      if (rc != status::kOk) reportWriteError(rc);
    }
  }
  rebuild();
}

// Marks the echos of the node being edited. The marks change the form alone; they reach the file
// when the node record is saved.
void SetupApp::echoList(NodeForm& form) {
  tui::PickListSpec shape;
  shape.x1 = 16;
  shape.y1 = 4;
  shape.x2 = 76;
  shape.y2 = 17;
  shape.title = " Select echos ";
  shape.count = kSetupAreaCount;
  // Row i shows area i + 1. The marker and its blank substitute are both three characters wide, so
  // the names stay aligned. Row 199 ends in ".. 200" and row 200 in "PT 201", as the tag changes
  // above area 200.
  shape.line = [&](int i) {
    const int area = i + 1;
    std::string marker = form.echoMarked(area) ? std::string(" \x10 ") : std::string("   ");
    return marker + PadRight(state_.areaNames[static_cast<std::size_t>(i)], 48) + " " +
           (area > 200 ? "PT " : ".. ") + std::to_string(area);
  };
  // Returning false keeps the list open, so several echos can be switched in one visit. The last
  // one switched becomes the current area, where this list and the area browser open next time.
  shape.onEnter = [&](int i) {
    form.toggleEcho(i + 1);
    state_.currentArea = i + 1;
    return false;
  };
  tui::RunPickList(shape, state_.currentArea - 1);
}

// Works like echoList() for conferences, but leaves state_.currentConference alone, so it opens on
// the same row whatever was switched before.
void SetupApp::conferenceList(NodeForm& form) {
  tui::PickListSpec shape;
  shape.x1 = 16;
  shape.y1 = 4;
  shape.x2 = 76;
  shape.y2 = 17;
  shape.title = " Select Conferences  ";
  shape.count = kConferenceCount;
  shape.line = [&](int i) {
    const int c = i + 1;
    std::string marker = form.conferenceMarked(c) ? std::string(" \x10 ") : std::string("   ");
    std::string number = std::to_string(c);
    // Pads on the right to three columns, so numbers stand left-aligned: 7 becomes "7" and two
    // blanks.
    number.resize(3, ' ');
    return marker + number + state_.conferences[static_cast<std::size_t>(i)].text.substr(0, 55);
  };
  shape.onEnter = [&](int i) {
    form.toggleConference(i + 1);
    return false;
  };
  tui::RunPickList(shape, state_.currentConference - 1);
}

// Form keys count from 1 and the table from 0, so key 1 runs entry 0. The handover lets the
// command use the whole terminal and brings the setup screen back afterwards.
void SetupApp::userKey(int function) {
  ScreenHandover handover;
  if (RunUserKey(host_, handover, state_.userKeys, function - 1) == UserKeyRun::kCantStart) {
    tui::MessageBox(" Error ! ", "Not enough Memory ! ");
  }
}

// Alternates between the entry form and the session: the form returns why it was left, lists and
// function keys are served here, and all other exits become commands for session.handle(). The
// final save is left to the caller, which rewrites or appends the record when this returns true.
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
  // The help callback refers to state_ and is called while the form runs, so the topic opens over
  // the form without leaving it.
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
          // After a list the cursor moves on to the field that follows, so that the form does not
          // stop on the list field again.
          field = node_field::kZone;
        } else {
          conferenceList(session.form());
          field = node_field::kPassive;
        }
        // Continues the outer for loop, not the switch, so a list or function key never reaches
        // session.handle().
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
    // The session gets this object for its questions to the user. It may page to another record,
    // refuse the command and stay, or ask to leave.
    const EditorOutcome outcome = session.handle(command, *this);
    // A failed write is reported before the outcome is looked at, so the message also appears when
    // the editor is about to close.
    if (session.writeError() != status::kOk) reportWriteError(session.writeError());
    if (outcome == EditorOutcome::kLeaveSave) return true;
    if (outcome == EditorOutcome::kLeaveNoSave) return false;
    // After paging, the shared position and the number in the frame follow the session. The field
    // is kept, so one field can be compared across several nodes.
    if (session.position() != before) {
      state_.currentNode = session.position();
      framePosition();
    }
  }
}

// ---- the area editor ----

void SetupApp::reportError(const std::string& what, ErrorCode rc) {
  tui::MessageBox(" Error! ", what + " (" + statusText(rc) + ").");
}

tui::PickListSpec SetupApp::areaPickList(int x1, int y1, int x2, int y2, const std::string& title) const {
  tui::PickListSpec list;
  list.x1 = x1;
  list.y1 = y1;
  list.x2 = x2;
  list.y2 = y2;
  list.title = title;
  list.count = kSetupAreaCount;
  list.line = [this](int i) { return AreaListLine(i + 1, state_.areaNames[static_cast<std::size_t>(i)]); };
  list.searchText = [this](int i) { return state_.areaNames[static_cast<std::size_t>(i)]; };
  return list;
}

void SetupApp::browseAreas() {
  // The list in number order, or by tag with the free slots after the
  // echoes; order[i] is the area index of line i.
  bool byTag = false;
  std::vector<int> order(kSetupAreaCount);
  auto reorder = [&] {
    for (int i = 0; i < kSetupAreaCount; ++i) order[static_cast<std::size_t>(i)] = i;
    if (!byTag) return;
    const AreaNames& names = state_.areaNames;
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
      const std::string& x = names[static_cast<std::size_t>(a)];
      const std::string& y = names[static_cast<std::size_t>(b)];
      if (x.empty() != y.empty()) return y.empty();
      return x < y;
    });
  };
  auto lineOf = [&](int area) {
    return static_cast<int>(std::find(order.begin(), order.end(), area - 1) - order.begin());
  };
  while (!ending_) {
    reorder();
    tui::PickListSpec list = areaPickList(10, 5, 67, 21, " Select Echo Area ");
    list.line = [&](int i) {
      const int a = order[static_cast<std::size_t>(i)];
      return AreaListLine(a + 1, state_.areaNames[static_cast<std::size_t>(a)]);
    };
    list.searchText = [&](int i) { return state_.areaNames[static_cast<std::size_t>(order[static_cast<std::size_t>(i)])]; };
    list.onKey = [&](const tui::Key& k, int cur, bool& choose) {
      if (k.code == tui::KeyCode::kFunction && k.ch == 3) {
        const int area = order[static_cast<std::size_t>(cur)] + 1;
        byTag = !byTag;
        reorder();
        return lineOf(area);
      }
      if (k.code == tui::KeyCode::kInsert) {
        const int area = newEchoSlot();
        if (area == 0) return -1;
        choose = true;
        return lineOf(area);
      }
      return -1;
    };
    tui::MenuHelpText("Letters: find an echo   F3: by tag / by number   Ins: new echo");
    const int chosen = tui::RunPickList(list, lineOf(state_.currentArea));
    tui::MenuHelpText("");
    if (chosen < 0) return;
    state_.currentArea = order[static_cast<std::size_t>(chosen)] + 1;
    editArea(state_.currentArea);
  }
}

int SetupApp::newEchoSlot() {
  int first = 0;
  int last = 0;
  {
    tui::Window w(14, 9, 67, 14, " New Echo ", tui::Role::kBox);
    w.text(2, 3, "B  a board of the message base (1..200)", tui::Role::kBox);
    w.text(3, 3, "P  pass-through or *.MSG folder (201..500)", tui::Role::kBox);
    const tui::Key k = TheScreen().readKey();
    if (k.isChar('b') || k.isChar('B')) {
      first = 1;
      last = kLastBoardArea;
    } else if (k.isChar('p') || k.isChar('P')) {
      first = kLastBoardArea + 1;
      last = kSetupAreaCount;
    } else {
      return 0;
    }
  }
  for (int a = first; a <= last; ++a) {
    if (state_.areaNames[static_cast<std::size_t>(a - 1)].empty()) return a;
  }
  TheScreen().beep();
  tui::MessageBox(" Error! ", "No free area number from " + std::to_string(first) + " to " + std::to_string(last) + ".");
  return 0;
}

void SetupApp::editArea(int area) {
  AreaRecordBytes record{};
  if (const ErrorCode rc = areas_.read(area, record); rc != status::kOk) {
    reportError("AREAS.VMR could not be read", rc);
    return;
  }
  AreaEditSession session(areas_, store_, state_.areaNames, area, record);
  tui::Window w(2, 3, 77, 22, " Edit Message Area     ");
  w.topRight(Pad3(area));
  tui::EntryForm form(w, session.form(), 1, 25);
  form.onHelp = [&](int number) { tui::ShowHelpTopic(state_.help, number); };
  int field = 0;
  for (;;) {
    session.form().presetFreeSlot(state_.settings);
    {
      std::vector<NodeRecordBytes> nodes;
      if (store_.load(nodes) == status::kOk) session.form().setLinkedText(LinkedNodesText(nodes, session.area(), 48));
    }
    w.topRight(Pad3(session.area()));
    const tui::FormExit exit = form.run(field);
    field = exit.field;
    EditorCommand command = EditorCommand::kQuit;
    switch (exit.result) {
      case tui::FormResult::kList:
        areaLinks(session);
        continue;
      case tui::FormResult::kAltF1:
        if (exit.field == area_field::kConference) areaConference(session.form());
        continue;
      case tui::FormResult::kFunctionKey:
        userKey(exit.function);
        continue;
      case tui::FormResult::kDone: command = EditorCommand::kDone; break;
      case tui::FormResult::kQuit: command = EditorCommand::kQuit; break;
      case tui::FormResult::kPageDown: command = EditorCommand::kPageDown; break;
      case tui::FormResult::kPageUp: command = EditorCommand::kPageUp; break;
    }
    const EditorOutcome outcome = session.handle(command, *this);
    if (session.writeError() != status::kOk) {
      reportError("The Echo was not saved", session.writeError());
      session.clearWriteError();
    }
    if (outcome == EditorOutcome::kLeaveNoSave || outcome == EditorOutcome::kLeaveSave) break;
    if (command == EditorCommand::kPageDown || command == EditorCommand::kPageUp) field = 0;
    state_.currentArea = session.area();
    w.topRight(Pad3(session.area()));
  }
  state_.currentArea = session.area();
}

// Rebuilds the node list first, so that the links shown are those now on file. If that fails
// fatally, control returns to the area editor, and browseAreas() ends once the editor is left.
void SetupApp::areaLinks(AreaEditSession& session) {
  state_.currentArea = session.area();
  if (!rebuild()) return;
  if (state_.nodes.empty()) {
    tui::Window w(25, 10, 56, 14, "", tui::Role::kBox);
    w.text(2, 7, "No Nodes available", tui::Role::kBox);
    TheScreen().readKey();
    return;
  }
  tui::PickListSpec list;
  list.x1 = 18;
  list.y1 = 7;
  list.x2 = 78;
  list.y2 = 21;
  list.title = " Active Nodes for this Echo ";
  list.count = static_cast<int>(state_.nodes.size());
  list.line = [this](int i) { return AreaNodeLine(state_.nodes[static_cast<std::size_t>(i)]); };
  list.onEnter = [&](int i) {
    // A failed change is reported at once and the list stays open, so the user can go on with
    // other nodes.
    const ErrorCode rc = session.toggleLink(state_.nodes[static_cast<std::size_t>(i)]);
    if (rc != status::kOk) reportWriteError(rc);
    return false;
  };
  tui::RunPickList(list, 0);
}

// Row 0 stands for no conference, which makes the row index equal to the conference number and the
// list one row longer than the table. Conference 5 is row 5 and takes its text from
// conferences[4].
void SetupApp::areaConference(AreaForm& form) {
  tui::PickListSpec list;
  list.x1 = 16;
  list.y1 = 6;
  list.x2 = 76;
  list.y2 = 19;
  list.title = "Select a Conference for this Echo";
  list.count = kConferenceCount + 1;
  list.line = [this](int i) {
    if (i == 0) return std::string(" 0  No Conference");
    return ConferenceLine(i, state_.conferences[static_cast<std::size_t>(i - 1)].text);
  };
  list.onLeave = [&](int i) { form.setConference(static_cast<std::uint8_t>(i)); };
  // A stored number above the table size would put the cursor outside the list, so it is limited
  // to the last row.
  tui::RunPickList(list, std::min<int>(form.conference(), kConferenceCount));
}

void SetupApp::moveArea() {
  tui::Window outer(5, 4, 73, 21, " Move an Echo ");
  const int s = tui::RunPickList(areaPickList(20, 8, 77, 20, " Select Echo to move "), 0) + 1;
  if (s <= 0) return;
  outer.text(2, 3, "Move Echo Nr. " + std::to_string(s) + " ... ");
  const int t = tui::RunPickList(
                    areaPickList(20, 8, 77, 20, " Where do you want to move Echo Nr. " + std::to_string(s) + " ? "),
                    s - 1) +
                1;
  if (t <= 0 || t == s) return;
  outer.text(3, 3, "... to Echo Nr. " + std::to_string(t) + ".");
  const std::string target = state_.areaNames[static_cast<std::size_t>(t - 1)];
  if (target.empty()) {
    outer.text(5, 3, "Are you shure (y/N) ? ");
  } else {
    // The echo the move destroys is named before the sysop answers.
    outer.text(4, 3, "Echo Nr. " + std::to_string(t) + " holds " + target + ", which will be overwritten.");
    outer.text(5, 3, "Overwrite " + target + " (y/N) ? ");
  }
  const tui::Key k = TheScreen().readKey();
  if (!k.isChar('y') && !k.isChar('Y')) return;
  if (const ErrorCode rc = MoveArea(areas_, store_, state_.areaNames, s, t); rc != status::kOk) {
    reportError("The Echo was not moved completely", rc);
    return;
  }
  outer.text(7, 3, "Echo has been moved. All Nodes have been updated.");
  outer.text(8, 3, "Press any key to continue... ");
  TheScreen().readKey();
}

void SetupApp::writeEchosList() {
  // Directory and name are joined without a separator, here and in the other methods, so
  // state_.dir must already end in one.
  const std::string path = state_.dir + "ECHOS.LST";
  std::vector<AreaRecordBytes> records;
  if (const ErrorCode rc = areas_.load(records); rc != status::kOk) {
    reportError("AREAS.VMR could not be read", rc);
    return;
  }
  DosError e = dos::kOk;
  {
    // The inner block closes the progress box before an error message can appear. The same pattern
    // is used for the other long operations.
    tui::Progress p("", "Writing " + path);
    e = SaveWholeFile(host_, path, EchosListText(records));
  }
  if (e != dos::kOk) tui::MessageBox("Error!", "Cannot create " + path + ".");
}

// Edits one description after another until the list is cancelled. The text is a local copy, so
// Escape leaves the stored one as it was.
void SetupApp::editConferences() {
  for (;;) {
    tui::PickListSpec list;
    list.x1 = 16;
    list.y1 = 4;
    list.x2 = 76;
    list.y2 = 17;
    list.title = " Edit Conferences  ";
    list.count = kConferenceCount;
    list.line = [this](int i) { return ConferenceLine(i + 1, state_.conferences[static_cast<std::size_t>(i)].text); };
    const int chosen = tui::RunPickList(list, state_.currentConference - 1);
    if (chosen < 0) return;
    const int c = chosen + 1;
    state_.currentConference = c;
    std::string text = state_.conferences[static_cast<std::size_t>(chosen)].text;
    tui::Key exit;
    {
      tui::Window w(5, 10, 77, 12, " Edit Conference " + std::to_string(c) + " Description ");
      const tui::LineEdit edit{254, 71, false, false, false};
      // Keys other than Escape, Enter and the done key also end EditLine(); for those the editor
      // is entered again with the text typed so far.
      do {
        tui::EditLine(w, 1, 1, edit, text, exit);
      } while (!exit.is(tui::KeyCode::kEsc) && !exit.is(tui::KeyCode::kEnter) && !exit.is(tui::KeyCode::kDone));
    }
    if (exit.is(tui::KeyCode::kEsc)) continue;
    // The description is saved before nodes and echos are touched. If this fails, no reference to
    // the conference has been removed yet.
    if (const DosError e = SaveConferenceText(host_, state_.dir, state_.conferences, c, text); e != dos::kOk) {
      tui::MessageBox(" Error! ", "Error " + std::to_string(e) + " writing " + state_.dir + kConferenceFileName);
      continue;
    }
    // An empty description means deletion, so the number is taken out of the nodes and echos as
    // well. This also runs when the description was empty before, which repeats an earlier
    // clean-up that did not finish.
    if (text.empty()) {
      ErrorCode rc = status::kOk;
      {
        tui::Progress p("", "Conference " + std::to_string(c) + " deleted. Updating Nodes and Echos. Wait a moment..");
        rc = DeleteConferenceEverywhere(areas_, store_, c);
      }
      if (rc != status::kOk) reportError("Nodes and Echos were not all updated", rc);
    }
  }
}

// Collects one setting in a form and applies it to the area records in a single rewrite. The form
// is left through a confirmed abort or through the save question; function keys return to it.
void SetupApp::globalChange(GlobalChange kind) {
  GlobalChangeForm model(kind, state_.settings);
  tui::Window w(2, 8, 77, 17, " Change all Echos ");
  tui::EntryForm form(w, model, 3, 27);
  form.onHelp = [&](int number) { tui::ShowHelpTopic(state_.help, number); };
  int field = 0;
  for (;;) {
    const tui::FormExit exit = form.run(field);
    field = exit.field;
    if (exit.result == tui::FormResult::kQuit) {
      if (tui::AskAbort()) return;
      continue;
    }
    if (exit.result == tui::FormResult::kFunctionKey) {
      userKey(exit.function);
      continue;
    }
    if (exit.result != tui::FormResult::kDone) continue;
    // The answers are 0 for back to the form, 1 for save and 2 for leave without saving. The
    // import and function key forms use the same numbers.
    const int answer = tui::AskSaveChanges();
    if (answer == 0) continue;
    if (answer == 2) return;
    ErrorCode rc = status::kOk;
    {
      tui::Progress p("", "Rewriting AREAS.VMR...");
      std::vector<AreaRecordBytes> records;
      // The change is made on the loaded records in memory. If loading fails, saveAll() is skipped
      // and the file is not written.
      rc = areas_.load(records);
      if (rc == status::kOk) {
        model.apply(records);
        rc = areas_.saveAll(records);
      }
    }
    if (rc != status::kOk) reportError("AREAS.VMR is unchanged", rc);
    return;
  }
}

// ---- the imports ----

void SetupApp::importDirectory(bool frontDoor) {
  const char* envName = frontDoor ? "FD" : "RA";
  std::string preset = host_.getEnv(envName).value_or("");
  if (preset.size() > 40) preset.resize(40);
  DirectoryForm model(frontDoor ? "FrontDoor Directory" : "Remote Access Directory", frontDoor ? 27 : 29,
                      frontDoor ? 620 : 630, preset);
  tui::Window w(5, 4, 73, 21, frontDoor ? " Import from FrontDoor " : " Import from Remote Access ");
  tui::EntryForm form(w, model, 3, 27);
  form.onHelp = [&](int number) { tui::ShowHelpTopic(state_.help, number); };
  for (;;) {
    const tui::FormExit exit = form.run(0);
    if (exit.result == tui::FormResult::kQuit) {
      if (tui::AskAbort()) return;
      continue;
    }
    if (exit.result != tui::FormResult::kDone) continue;
    const int answer = tui::AskSaveChanges();
    if (answer == 0) continue;
    if (answer == 2) return;
    break;
  }
  std::string dir = model.value();
  // A Linux path is completed with '/', a DOS one with '\'.
  if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') {
    dir += dir.find('/') != std::string::npos ? '/' : '\\';
  }
  const std::string fileName = frontDoor ? "FOLDER.FD" : "MESSAGES.RA";
  const std::string path = dir + fileName;
  LineWindow out(w);
  out.clear();
  for (int i = 0; i < 3; ++i) out.add("");
  out.add("  Import from " + path);
  std::vector<std::uint8_t> bytes;
  if (LoadWholeFile(host_, path, bytes) != dos::kOk) {
    tui::MessageBox(" Error ! ", "Error opening " + fileName + (frontDoor ? "" : " !"));
    return;
  }
  std::vector<AreaRecordBytes> records;
  std::vector<NodeRecordBytes> nodes;
  if (const ErrorCode rc = areas_.load(records); rc != status::kOk) {
    reportError("AREAS.VMR could not be read", rc);
    return;
  }
  if (const ErrorCode rc = store_.load(nodes); rc != status::kOk) {
    reportError("NODE.VMR could not be read", rc);
    return;
  }
  AreaNames names = state_.areaNames;
  out.add("");
  const ImportOutcome result =
      frontDoor ? ImportFolders(bytes, records, names, nodes) : ImportRaAreas(bytes, records, names, nodes);
  for (const auto& line : result.window) out.add(line);
  // The areas and the links taken from the systems change together.
  std::vector<std::uint8_t> nodeBytes;
  std::vector<std::uint8_t> areaBytes;
  for (const auto& n : nodes) nodeBytes.insert(nodeBytes.end(), n.begin(), n.end());
  for (const auto& r : records) areaBytes.insert(areaBytes.end(), r.begin(), r.end());
  switch (ReplaceNodeAndAreaFiles(host_, state_.dir, nodeBytes, areaBytes)) {
    case PairReplace::kDone:
      break;
    case PairReplace::kUnchanged:
      out.add("");
      out.add(std::string(frontDoor ? "  " : "   ") + "AREAS.VMR could not be written; nothing was imported.");
      tui::MessageBox(" Error! ", "NODE.VMR and AREAS.VMR are unchanged.");
      return;
    case PairReplace::kPending:
      out.add("");
      out.add("\a   Error renaming the new NODE.VMR and AREAS.VMR.");
      out.add("   They are put in place at the next start. Press any key...");
      TheScreen().readKey();
      ending_ = true;
      return;
  }
  state_.areaNames = names;
  // Like the AREAS.BBS import, the list goes to IMPORT.LOG too, so that
  // what was left out can be read after the window has closed.
  std::string logText;
  for (const auto& line : result.log) logText += line + "\n";
  const std::string indent = frontDoor ? "  " : "   ";
  out.add("");
  if (SaveWholeFile(host_, host_.currentDirectory() + "IMPORT.LOG", logText) != dos::kOk) {
    out.add(indent + "IMPORT.LOG could not be written.");
  }
  out.add(indent + std::to_string(result.imported) + " Echos imported." + " Press any key...");
  TheScreen().readKey();
}

void SetupApp::importAreasBbs() {
  const std::string bbsPath = state_.dir + "AREAS.BBS";
  std::vector<std::uint8_t> bbs;
  // The whole file is read before anything is changed: a file that
  // cannot be read to its end changes nothing.
  if (const DosError e = LoadWholeFile(host_, bbsPath, bbs); e != dos::kOk) {
    tui::MessageBox(" DOS Error " + std::to_string(e) + " ! ", "Cannot open AREAS.BBS.");
    return;
  }
  const std::string cwd = host_.currentDirectory();
  FileReplacement log(host_);
  if (log.begin(cwd + "IMPORT.LOG") != dos::kOk) {
    tui::MessageBox("Error!", "Cannot open IMPORT.LOG");
    return;
  }
  tui::Window w(5, 4, 73, 21, " Import from AREAS.BBS ");
  w.text(2, 3, "The Echos and Nodes of AREAS.BBS are merged into yours;");
  w.text(3, 3, "the old files are kept as NODE.OLD and AREAS.OLD.");
  w.text(4, 3, "Continue (y/N) ? ");
  const tui::Key k = TheScreen().readKey();
  if (!k.isChar('y') && !k.isChar('Y')) return;
  LineWindow out(w);
  out.clear();

  auto stopped = [&](const std::string& message) {
    out.add("");
    out.add(message);
    out.add("");
    out.add("   Your NODE.VMR and AREAS.VMR are unchanged.");
    out.add("   If you want to import an AREAS.BBS please delete");
    out.add("   NODE.OLD and AREAS.OLD first. Press any key... ");
    TheScreen().readKey();
  };
  std::vector<NodeRecordBytes> oldNodes;
  std::vector<AreaRecordBytes> oldAreas;
  if (store_.load(oldNodes) != status::kOk || areas_.load(oldAreas) != status::kOk) {
    out.add("");
    out.add("\a   Error reading NODE.VMR or AREAS.VMR. Nothing was changed.");
    out.add("   Press any key...");
    TheScreen().readKey();
    return;
  }
  const AreasBbsImport plan =
      PlanAreasBbsImport(std::string(bbs.begin(), bbs.end()), state_.settings.mainAddress, oldNodes, oldAreas);
  AreasBbsReplace replaced = AreasBbsReplace::kDone;
  {
    tui::Progress p("", "Creating " + state_.dir + "AREAS.VMR...");
    replaced = ReplaceWithAreasBbsImport(host_, state_.dir, cwd, plan, oldNodes, oldAreas);
  }
  switch (replaced) {
    case AreasBbsReplace::kDone:
      break;
    case AreasBbsReplace::kNodeOldExists:
      stopped("\a   Error renaming NODE.VMR to NODE.OLD.");
      return;
    case AreasBbsReplace::kAreasOldExists:
      stopped("\a   Error renaming AREAS.VMR to AREAS.OLD.");
      return;
    case AreasBbsReplace::kNotWritten:
      out.add("");
      out.add("\a   Error creating NODE.VMR and AREAS.VMR.");
      out.add("   Nothing was changed. Press any key...");
      TheScreen().readKey();
      return;
    case AreasBbsReplace::kPending:
      // The new pair is on disk under its own names; until a start puts
      // it in place the two files may disagree, so nothing more is done
      // with them in this run.
      out.add("");
      out.add("\a   Error renaming the new NODE.VMR and AREAS.VMR.");
      out.add("   They are put in place at the next start; the old");
      out.add("   files are NODE.OLD and AREAS.OLD. Press any key...");
      TheScreen().readKey();
      ending_ = true;
      return;
  }
  state_.areaNames = plan.names;
  for (const auto& line : plan.window) out.add(line);
  std::string logText;
  for (const auto& line : plan.log) logText += line + "\n";
  const std::vector<std::uint8_t> logBytes(logText.begin(), logText.end());
  const bool logged = log.write(logBytes) == dos::kOk && log.finish() == dos::kOk;
  rebuild();
  out.add("   " + std::to_string(plan.imported) + " Echos imported. For detailed information");
  out.add(logged ? "   read the IMPORT.LOG file. Press any key..."
                 : "   IMPORT.LOG could not be written. Press any key...");
  TheScreen().readKey();
}

// ---- the " Other " menu ----

void SetupApp::editConfiguration() {
  const std::string path = state_.dir + "VELMOR.CFG";
  const std::size_t buffer = ConfigBufferSize(host_);
  std::string text;
  if (const ConfigOpen r = LoadConfigText(host_, path, buffer, text); r != ConfigOpen::kOk) {
    const auto [title, message] = ConfigOpenMessage(r, path);
    tui::MessageBox(title, message);
    return;
  }
  TextEditModel model(text, buffer - 3);
  tui::Window w(2, 2, 77, 22, " Edit VELMOR.CFG ");
  for (;;) {
    const tui::TextEditExit exit = tui::RunTextEditor(w, model);
    if (exit == tui::TextEditExit::kHelp) {
      const std::size_t line = model.cursor().line;
      const std::string keyword = line < model.lines().size() ? ConfigKeywordOf(model.lines()[line]) : "";
      if (const HelpTopic* t = ConfigKeywordHelp(state_.help, keyword)) tui::ShowHelpTopic(state_.help, t->number);
      continue;
    }
    if (exit == tui::TextEditExit::kQuit) {
      if (!model.changed() || tui::AskAbort()) return;
      continue;
    }
    ConfigSave saved = ConfigSave::kOk;
    {
      tui::Progress p("", "Saving...");
      saved = SaveConfigText(host_, path, model.text());
    }
    if (saved != ConfigSave::kOk) {
      tui::MessageBox(" Error ! ", ConfigSaveMessage(saved, path));
      continue;
    }
    model.clearChanged();
    // The editors preset new areas and nodes from NODEADR and ORIGIN.
    ReadSetupSettings(host_, path, state_.settings);
    // What velmor would refuse is shown now, not at its next run; Enter on
    // a problem goes to its line, Esc goes on (or leaves after Ctrl-F2).
    const std::vector<ConfigProblem> problems = CheckConfigFile(host_, path);
    if (!problems.empty()) {
      tui::PickListSpec list;
      list.x1 = 4;
      list.y1 = 6;
      list.x2 = 77;
      list.y2 = std::min(21, 8 + static_cast<int>(problems.size()));
      list.title = " Saved. velmor would refuse these lines (Enter: go there) ";
      list.count = static_cast<int>(problems.size());
      list.line = [&](int i) { return " " + problems[static_cast<std::size_t>(i)].text(); };
      const int chosen = tui::RunPickList(list, 0);
      if (chosen >= 0) {
        const int number = problems[static_cast<std::size_t>(chosen)].line;
        if (number > 0) model.goToLine(static_cast<std::size_t>(number - 1));
        continue;
      }
    }
    if (exit == tui::TextEditExit::kSaveAndEnd) return;
  }
}

// Loads the key table, or creates the file when there is none, and edits it in a form until it is
// saved or left.
void SetupApp::editUserKeys() {
  const std::string path = state_.dir + kUserKeysFileName;
  // A copy is loaded, so a file that cannot be opened leaves the keys in use as they are.
  UserKeyTable table = state_.userKeys;
  bool creating = false;
  UserKeysOpen r = UserKeysOpen::kOk;
  {
    std::unique_ptr<tui::Progress> p;
    // The pointer stays empty when the file exists, so the box appears just for creation. The
    // block closes it before an error message.
    if (!host_.fileExists(path)) p = std::make_unique<tui::Progress>("", "Creating " + path + "...");
    r = OpenUserKeys(host_, path, table, creating);
  }
  if (r != UserKeysOpen::kOk) {
    if (r == UserKeysOpen::kCantCreate) TheScreen().beep();
    tui::MessageBox(" Error ! ", UserKeysOpenMessage(r, path));
    return;
  }
  state_.userKeys = table;
  // The form is given the shared table, the one that SaveUserKeys() writes and userKey() runs.
  UserKeysForm model(state_.userKeys);
  tui::Window w(10, 4, 69, 21, " User definable Function Keys ");
  tui::EntryForm form(w, model, 3, 7);
  form.onHelp = [&](int number) { tui::ShowHelpTopic(state_.help, number); };
  int field = 0;
  for (;;) {
    const tui::FormExit exit = form.run(field);
    field = exit.field;
    if (exit.result == tui::FormResult::kQuit) {
      if (tui::AskAbort()) return;
      continue;
    }
    if (exit.result == tui::FormResult::kFunctionKey) {
      userKey(exit.function);
      continue;
    }
    if (exit.result != tui::FormResult::kDone) continue;
    const int answer = tui::AskSaveChanges();
    if (answer == 0) continue;
    if (answer == 1) {
      if (const DosError e = SaveUserKeys(host_, path, state_.userKeys); e != dos::kOk) {
        tui::MessageBox(" Error ! ", "Error " + std::to_string(e) + " writing " + path);
        // A failed save returns to the form with the entries still in place.
        continue;
      }
    }
    return;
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
  console.clearProgress();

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
