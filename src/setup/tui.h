// The window kit of the setup program, on ncurses (wide build) and its
// panel library. It knows windows, menus, lists, entry forms, dialogs and
// the help viewer; it knows nothing of nodes, areas or files.
//
// The screen is 80 x 25 and sits in the top-left corner of a larger
// terminal; rows and columns in this interface are counted from 1 as the
// sysop sees them. Window contents are addressed inside the frame: row 1,
// column 1 is the first cell within it.
//
// Texts are code page 437 bytes. In a UTF-8 locale every byte is drawn as
// its Unicode equivalent; otherwise frames and the few symbols use
// ncurses' line-drawing characters and other bytes above 127 show as '?'.
//
// Colours follow the original screens on a colour terminal; with colour
// off (NO_COLOR, a monochrome terminal) bright, normal and reverse stand
// in for them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "setup/form_model.h"
#include "setup/help_file.h"
#include "setup/text_edit_model.h"

namespace vmr::setup::tui {

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;

// ---- keys ----
enum class KeyCode {
  kNone,
  kChar,  // `ch` holds the byte
  kEnter,
  kEsc,
  kDone,  // Ctrl-Enter, Ctrl-K D, Ctrl-K Q
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPageUp,
  kPageDown,
  kTab,
  kBackTab,
  kBackspace,
  kDelete,
  kInsert,
  kFunction,  // `ch` holds 1..10
  kAltF1,
  kClearField,  // Ctrl-Y
  kResize,
  kCtrlFunction,  // Ctrl with a function key: `ch` holds 1..10
  kBlock,         // Ctrl-K and a letter other than D or Q: `ch` holds it, upper case
};

struct Key {
  KeyCode code = KeyCode::kNone;
  int ch = 0;
  bool is(KeyCode c) const { return code == c; }
  bool isChar(int c) const { return code == KeyCode::kChar && ch == c; }
};

// ---- the screen ----
enum class Role {
  kBackground,  // the shaded desk
  kDeskLine,    // rows 2 and 23
  kWindow,
  kFrame,
  kTitle,
  kField,
  kFieldActive,
  kBar,
  kBarLetter,
  kBarSelected,
  kHelpLine,
  kHelpKey,
  kSelected,
  kBox,  // message boxes and dialogs
};

enum class Glyph { kHLine, kVLine, kShade, kTriangleRight, kTriangleLeft, kEnterCorner, kArrowUp, kArrowDown };

// The size of the controlling terminal; false when there is none.
bool TerminalSize(int& rows, int& cols);

class Screen {
 public:
  // Starts curses: no echo, raw keys, keypad, Esc without delay, the
  // cursor hidden. The terminal is restored by stop(), at exit, and by the
  // handler of a fatal signal.
  bool start(bool colourAllowed);
  void stop();
  bool active() const { return active_; }
  bool utf8() const { return utf8_; }
  bool colour() const { return colour_; }

  // True when this terminal reports Ctrl-Enter apart from Enter.
  bool reportsCtrlEnter() const { return ctrlEnter_; }
  void setReportsCtrlEnter(bool on) { ctrlEnter_ = on; }

  Key readKey();
  // Waits up to `ms` for a key; kNone when none came.
  Key readKeyWithin(int ms);
  void beep();
  void refresh();
  void napMs(int ms);

  // Leaves the screen to another program and comes back to it.
  void suspend();
  void resume();

  // The whole screen drawn anew (Ctrl-L, and after a resize).
  void repaint();

  // How long an Esc waits for an F1 that makes it the conference-list key
  // (0: an Esc alone answers at once).
  void setEscapePrefixMs(int ms) { escapePrefixMs_ = ms; }

 private:
  // A key code from curses within `ms` (-1: no limit), ERR when none;
  // resizes of the terminal are answered meanwhile.
  int getKey(int ms);
  // After a resize: a terminal of 80 x 25 or more gets the screen back
  // whole; a smaller one shows why it is not shown until it grows. False
  // when nothing was resized.
  bool followTerminalSize();

  int waitMs_ = -1;
  int escapePrefixMs_ = 0;
  bool active_ = false;
  bool utf8_ = false;
  bool colour_ = false;
  bool ctrlEnter_ = false;
};

Screen& TheScreen();

// Drawing on the desk (stdscr), absolute 1-based positions.
void DeskText(int row, int col, const std::string& cp437, Role role);
void DeskGlyph(int row, int col, Glyph g, Role role);
void DeskFill(int row, int col, int count, Glyph g, Role role);
void DeskBlank(int row, int col, int count, Role role);

// ---- windows ----
class Window {
 public:
  // Columns x1..x2 and rows y1..y2 of the screen, frame included.
  Window(int x1, int y1, int x2, int y2, const std::string& title, Role body = Role::kWindow);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  int rows() const { return rows_ - 2; }  // inside the frame
  int cols() const { return cols_ - 2; }
  void text(int row, int col, const std::string& cp437, Role role);
  void text(int row, int col, const std::string& cp437) { text(row, col, cp437, body_); }
  void glyph(int row, int col, Glyph g, Role role);
  void clearRow(int row);
  void clear();
  // Texts in the frame: the top frame's right end and the bottom frame's.
  void topRight(const std::string& cp437);
  // A text in the bottom frame from its second column (a status line).
  void bottomLeft(const std::string& cp437);
  void bottomRight(const std::vector<std::pair<Glyph, char>>& parts);
  void setCursor(int row, int col);  // shows the cursor there
  void hideCursor();
  void show();

 private:
  void frame();

  void* win_ = nullptr;    // WINDOW*
  void* panel_ = nullptr;  // PANEL*
  int rows_;
  int cols_;
  std::string title_;
  Role body_;
};

// ---- help line (row 25) ----
// "F1 Help │ Ctrl◄┘ Save │ ESC Abort │" with the key names highlighted;
// where Ctrl-Enter is not reported the save key reads "^KD".
void DrawHelpLine();
// The part from column 38: "SPACE Change" (or another key and text), or
// blank when `key` is empty.
void HelpLineHint(const std::string& key, const std::string& text);
// Row 24: the help text of the highlighted menu item.
void MenuHelpText(const std::string& text);

// ---- menus ----
struct MenuItem {
  std::string label;
  char letter;
  std::string help;
};

struct BarItem {
  std::string label;  // " Files "
  char letter;
  std::string help;
  std::vector<MenuItem> items;
};

struct MenuChoice {
  int bar = -1;  // -1: leave (Esc on the bar)
  int item = -1;
  bool help = false;  // F1: the caller shows the topic list
};

class MenuBar {
 public:
  explicit MenuBar(std::vector<BarItem> items) : items_(std::move(items)) {}
  void draw();
  // Runs until an item is chosen, F1 is pressed or Esc is pressed on the
  // bar. The drop-down of the last choice opens again.
  MenuChoice run();

 private:
  std::vector<BarItem> items_;
  int bar_ = 0;
  int item_ = 0;
  bool open_ = false;
};

// ---- pick lists ----
struct PickListSpec {
  int x1, y1, x2, y2;
  std::string title;
  int count = 0;
  std::function<std::string(int)> line;  // index 0..count-1
  // Enter on a line: true closes the list with that line chosen.
  std::function<bool(int)> onEnter;
  // The line the list is left on, by Enter or by Esc.
  std::function<void(int)> onLeave;
  // Type-ahead: the text a line is found by. The letters typed one after
  // another (a pause of a second starts anew) move to the first line whose
  // text begins with them, letter case aside. A line found by several
  // texts (a name and an address) gives them one a line.
  std::function<std::string(int)> searchText;
  // Another key on line `cur`: the line to go to (-1: the key means
  // nothing here); `choose` set chooses that line as Enter does. The
  // lines are drawn anew afterwards, so the key may change their order.
  std::function<int(const Key& key, int cur, bool& choose)> onKey;
};

// The chosen index, or -1 after Esc.
int RunPickList(const PickListSpec& shape, int start);

// ---- entry forms ----
enum class FormResult { kDone, kQuit, kPageDown, kPageUp, kList, kFunctionKey, kAltF1 };

struct FormExit {
  FormResult result;
  int field;        // the field the cursor was on
  int function = 0; // 2..10 for kFunctionKey
};

class EntryForm {
 public:
  // `promptCol`/`fieldCol` are inside the window.
  EntryForm(Window& window, FormModel& model, int promptCol, int fieldCol)
      : window_(window), model_(model), promptCol_(promptCol), fieldCol_(fieldCol) {}
  std::function<void(int helpNumber)> onHelp;
  FormExit run(int startField);
  void draw();

 private:
  FormExit loop(int startField);
  void drawField(int field, bool active);
  void scrollTo(int field);
  bool placed() const;
  int rowOf(int field) const;
  int fieldColOf(int field) const;

  Window& window_;
  FormModel& model_;
  int promptCol_;
  int fieldCol_;
  int top_ = 0;  // first field shown
};

// Where Esc then F1 is meant (the field the conference list belongs to),
// an Esc waits this long for the F1 while the object lives.
inline constexpr int kEscapePrefixMs = 800;
class EscapePrefix {
 public:
  explicit EscapePrefix(bool on);
  ~EscapePrefix();
  EscapePrefix(const EscapePrefix&) = delete;
  EscapePrefix& operator=(const EscapePrefix&) = delete;
};

// ---- the one-line editor ----
struct LineEdit {
  int maxLength;
  int width;
  bool upper = false;
  bool digits = false;
  // A character typed before any other key replaces the whole text (a
  // number is typed anew rather than appended to).
  bool replaceFirst = false;
};
// Edits `text` in place at row/col of `window`; ends on a key that is not
// editing (returned in `exit`).
void EditLine(Window& window, int row, int col, const LineEdit& shape, std::string& text, Key& exit);

// ---- the multi-line editor ----
enum class TextEditExit {
  kSave,        // Ctrl-Enter (Ctrl-K D): save and go on editing
  kSaveAndEnd,  // Ctrl-F2
  kQuit,        // Esc
  kHelp,        // F1
};
// Edits `model` inside the frame of `window` until one of the keys above.
// Cursor keys, Home/End, PgUp/PgDn, Insert, Delete, Backspace, Enter
// (split), Ctrl-Y (delete the line) and the Ctrl-K block keys (B, K, C,
// V, Y, H) are handled here; the bottom frame shows line, column and the
// insert mode. An edit that would make the text too large beeps.
TextEditExit RunTextEditor(Window& window, TextEditModel& model);

// ---- dialogs ----
// "Save changes ?": 1 Yes, 2 No, 0 Esc.
int AskSaveChanges();
// "Abort ?": true for Yes or Esc.
bool AskAbort();
void MessageBox(const std::string& title, const std::string& text);
// The message box's lines: at most 36 characters each, broken at the last
// blank that fits (the blanks at a break dropped), a word longer than a
// line cut at 36.
std::vector<std::string> MessageBoxLines(const std::string& text);

// A window of one text line, centred at rows 10 to 14, until destroyed.
class Progress {
 public:
  Progress(const std::string& title, const std::string& text);

 private:
  std::unique_ptr<Window> window_;
};

// ---- help ----
void ShowHelpTopic(const HelpFile& help, int number);
// The " Topics " list in two columns, then the chosen topic.
void ShowHelpTopics(const HelpFile& help);

// Code page 437 to what the terminal shows (exposed for tests).
std::string Cp437ToUtf8(const std::string& cp437);

}  // namespace vmr::setup::tui
