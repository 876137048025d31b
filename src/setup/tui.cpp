#include "setup/tui.h"

#include <curses.h>
#include <langinfo.h>
#include <panel.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "setup/cp437.h"

namespace vmr::setup::tui {

namespace {

constexpr int kDeskTop = 3;
constexpr int kDeskBottom = 22;

// Window keeps its curses handles untyped; these two casts give them their types back.
WINDOW* W(void* p) { return static_cast<WINDOW*>(p); }
PANEL* P(void* p) { return static_cast<PANEL*>(p); }

// Colour pairs, one per role.
short PairOf(Role r) { return static_cast<short>(static_cast<int>(r) + 1); }

// Gives a role its look. With colour it is the role's pair, made bold where the bright shade is
// wanted; without colour, reverse and bold alone have to keep fields, bars and selections apart.
attr_t AttrOf(Role r) {
  const Screen& s = TheScreen();
  if (s.colour()) {
    attr_t bold = 0;
    switch (r) {
      case Role::kFrame:
      case Role::kTitle:
      case Role::kFieldActive:
      case Role::kBarLetter:
      case Role::kHelpKey:
      case Role::kBackground:
        bold = A_BOLD;
        break;
      default:
        break;
    }
    return static_cast<attr_t>(COLOR_PAIR(PairOf(r))) | bold;
  }
  switch (r) {
    case Role::kBackground:
    case Role::kTitle:
    case Role::kHelpKey:
    case Role::kBarLetter:
      return A_BOLD;
    case Role::kField:
    case Role::kBar:
      return A_REVERSE;
    case Role::kFieldActive:
    case Role::kSelected:
    case Role::kBarSelected:
      return A_REVERSE | A_BOLD;
    default:
      return A_NORMAL;
  }
}

// Must run after start_color(). Pair numbers are the role's number plus 1, because curses keeps
// pair 0 for the terminal's default colours. A new role needs a line in this table.
void InitColours() {
  struct Pair {
    Role role;
    short fg;
    short bg;
  };
  const Pair pairs[] = {
      {Role::kBackground, COLOR_YELLOW, COLOR_BLUE},  {Role::kDeskLine, COLOR_WHITE, COLOR_BLACK},
      {Role::kWindow, COLOR_WHITE, COLOR_BLUE},       {Role::kFrame, COLOR_CYAN, COLOR_BLUE},
      {Role::kTitle, COLOR_YELLOW, COLOR_BLUE},       {Role::kField, COLOR_BLACK, COLOR_CYAN},
      {Role::kFieldActive, COLOR_WHITE, COLOR_RED},   {Role::kBar, COLOR_BLACK, COLOR_WHITE},
      {Role::kBarLetter, COLOR_RED, COLOR_WHITE},     {Role::kBarSelected, COLOR_WHITE, COLOR_RED},
      {Role::kHelpLine, COLOR_BLACK, COLOR_WHITE},    {Role::kHelpKey, COLOR_RED, COLOR_WHITE},
      {Role::kSelected, COLOR_BLACK, COLOR_CYAN},     {Role::kBox, COLOR_WHITE, COLOR_RED},
  };
  for (const Pair& p : pairs) init_pair(PairOf(p.role), p.fg, p.bg);
}

// One cell: the code page 437 byte as the terminal can show it.
void PutByte(WINDOW* w, int y, int x, std::uint8_t b, attr_t attr) {
  if (TheScreen().utf8()) {
    // A zero byte is shown as a blank, since a zero wide character would end the string and leave
    // the cell without a character.
    wchar_t wc[2] = {static_cast<wchar_t>(b == 0 ? U' ' : Cp437ToUnicode(b)), 0};
    cchar_t cell;
    // setcchar takes the colour pair as an argument of its own, so the combined attribute is split
    // into its style bits and its pair number.
    setcchar(&cell, wc, attr & ~A_COLOR, static_cast<short>(PAIR_NUMBER(attr)), nullptr);
    mvwadd_wch(w, y, x, &cell);
    return;
  }
  // Without UTF-8, the frame and arrow bytes use the terminal's own line-drawing characters. Other
  // bytes outside printable ASCII become '?', because their meaning would depend on the terminal's
  // character set.
  chtype c = b;
  switch (b) {
    case 196: c = ACS_HLINE; break;
    case 179: c = ACS_VLINE; break;
    case 176: c = ACS_CKBOARD; break;
    case 16: c = ACS_RARROW; break;
    case 17: c = ACS_LARROW; break;
    case 24: c = ACS_UARROW; break;
    case 25: c = ACS_DARROW; break;
    case 217: c = ACS_LRCORNER; break;
    case 218: c = ACS_ULCORNER; break;
    case 191: c = ACS_URCORNER; break;
    case 192: c = ACS_LLCORNER; break;
    default:
      if (b < 32 || b > 126) c = '?';
      break;
  }
  mvwaddch(w, y, x, c | attr);
}

// Glyphs are turned into code page 437 bytes so that PutByte handles both kinds of terminal in one
// place.
std::uint8_t GlyphByte(Glyph g) {
  switch (g) {
    case Glyph::kHLine: return 196;
    case Glyph::kVLine: return 179;
    case Glyph::kShade: return 176;
    case Glyph::kTriangleRight: return 16;
    case Glyph::kTriangleLeft: return 17;
    case Glyph::kEnterCorner: return 217;
    case Glyph::kArrowUp: return 24;
    case Glyph::kArrowDown: return 25;
  }
  return ' ';
}

// One byte fills one cell, and what would pass the window's right edge is dropped rather than
// wrapped.
void PutText(WINDOW* w, int y, int x, const std::string& text, attr_t attr) {
  int maxX = getmaxx(w);
  for (std::size_t i = 0; i < text.size() && x + static_cast<int>(i) < maxX; ++i) {
    PutByte(w, y, x + static_cast<int>(i), static_cast<std::uint8_t>(text[i]), attr);
  }
}

void FatalSignal(int sig) {
  // The terminal must never be left raw, whatever ends the program.
  if (TheScreen().active()) endwin();
  // The default action is put back before the signal is raised again, so the program still ends by
  // that signal and its parent sees the real cause.
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void RestoreAtExit() {
  // After a normal stop() the screen is no longer active, so endwin() is not called a second time.
  if (TheScreen().active()) endwin();
}

// Set by SIGWINCH. The program keeps its own handler rather than curses'
// one: curses would cut every window to a smaller terminal and never give
// them back their size when it grows again.
volatile std::sig_atomic_t resizePending = 0;

void NoteResize(int) { resizePending = 1; }

// What fits into a terminal smaller than the screen: the reason the
// screen is not shown, broken into the rows and columns there are, drawn
// past curses so that nothing of the screen itself is touched.
void DrawTooSmall(int rows, int cols) {
  const std::string text = "Velmor Setup needs a terminal of at least 80 x 25 characters; this one has " +
                           std::to_string(cols) + " x " + std::to_string(rows) +
                           ". Make it larger and the screen comes back.";
  std::vector<std::string> lines;
  std::string rest = text;
  const std::size_t width = static_cast<std::size_t>(std::max(1, cols));
  while (!rest.empty()) {
    if (rest.size() <= width) {
      lines.push_back(rest);
      break;
    }
    std::size_t cut = rest.rfind(' ', width);
    if (cut == std::string::npos || cut == 0) cut = width;
    lines.push_back(rest.substr(0, cut));
    rest = rest.substr(cut);
    while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  }
  std::string out = "\x1b[0m\x1b[H\x1b[2J";
  for (std::size_t i = 0; i < lines.size() && static_cast<int>(i) < rows; ++i) {
    out += "\x1b[" + std::to_string(i + 1) + ";1H" + lines[i];
  }
  if (::write(STDOUT_FILENO, out.data(), out.size()) < 0) return;
}

}  // namespace

// Asks standard output first and then standard input, so the size is still found when only one of
// them is a terminal. A size of zero counts as unknown; on false, `rows` and `cols` are left as
// they were.
bool TerminalSize(int& rows, int& cols) {
  struct winsize ws {};
  for (int fd : {STDOUT_FILENO, STDIN_FILENO}) {
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
      rows = ws.ws_row;
      cols = ws.ws_col;
      return true;
    }
  }
  return false;
}

Screen& TheScreen() {
  static Screen screen;
  return screen;
}

bool Screen::start(bool colourAllowed) {
  std::setlocale(LC_ALL, "");
  utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  // Esc must answer at once; ncurses would wait a second for more bytes.
  set_escdelay(25);
  if (initscr() == nullptr) return false;
  active_ = true;
  static bool handlersSet = false;
  if (!handlersSet) {
    handlersSet = true;
    std::atexit(RestoreAtExit);
    for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL}) {
      std::signal(sig, FatalSignal);
    }
  }
  {
    struct sigaction sa {};
    sa.sa_handler = NoteResize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    sigaction(SIGWINCH, &sa, nullptr);
  }
  raw();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  curs_set(0);
  colour_ = colourAllowed && has_colors();
  if (colour_) {
    start_color();
    InitColours();
  }
  return true;
}

void Screen::stop() {
  // Makes a second call harmless and keeps endwin() from running on a screen that was never
  // started.
  if (!active_) return;
  curs_set(1);
  endwin();
  active_ = false;
}

void Screen::beep() { ::beep(); }

void Screen::refresh() {
  // update_panels() puts the windows together in their stacking order, and doupdate() then sends
  // the differences to the terminal in one go.
  update_panels();
  doupdate();
}

void Screen::napMs(int ms) { napms(ms); }

void Screen::suspend() {
  // The program's terminal modes are saved before endwin() restores the shell's, so that resume()
  // can bring them back.
  def_prog_mode();
  endwin();
}

void Screen::resume() {
  reset_prog_mode();
  // Another program may have written over the screen, which curses cannot know, so the next
  // refresh repaints every cell instead of only the changes.
  clearok(curscr, TRUE);
  refresh();
}

void Screen::repaint() {
  clearok(curscr, TRUE);
  update_panels();
  doupdate();
}

bool Screen::followTerminalSize() {
  if (resizePending == 0) return false;
  for (;;) {
    resizePending = 0;
    int rows = 0;
    int cols = 0;
    if (!TerminalSize(rows, cols)) return true;
    if (rows >= kScreenRows && cols >= kScreenCols) {
      // Every window is still whole in curses' memory: the terminal gets
      // all of it again.
      resize_term(rows, cols);
      repaint();
      return true;
    }
    DrawTooSmall(rows, cols);
    // Keys are not taken while the screen cannot be shown; Ctrl-L draws
    // the words again.
    while (resizePending == 0) {
      struct pollfd p {STDIN_FILENO, POLLIN, 0};
      if (::poll(&p, 1, 200) > 0) {
        char buf[64];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0 && std::memchr(buf, 12, static_cast<std::size_t>(n)) != nullptr) DrawTooSmall(rows, cols);
        if (n == 0) return true;
      }
    }
  }
}

int Screen::getKey(int ms) {
  // A blocking read is a sequence of short ones, so that a resize is
  // answered while the program waits for a key.
  const int step = 100;
  int waited = 0;
  for (;;) {
    if (followTerminalSize()) continue;
    const int slice = ms < 0 ? step : std::min(step, ms - waited);
    timeout(slice);
    const int c = getch();
    timeout(-1);
    if (c != ERR) return c;
    if (ms >= 0) {
      waited += slice;
      if (waited >= ms) return ERR;
    }
  }
}

Key Screen::readKeyWithin(int ms) {
  waitMs_ = ms;
  Key k = readKey();
  waitMs_ = -1;
  return k;
}

namespace {

Key Plain(KeyCode c) { return Key{c, 0}; }

// What follows an Esc within a few milliseconds: a key sequence ncurses
// did not take from the terminal description (cursor keys in the other
// keypad mode, Ctrl-Enter from terminals that report it), or F1 (Alt-F1
// on terminals that send Esc before the key).
Key AfterEscape(int prefixMs) {
  timeout(30);
  int next = getch();
  if (next == ERR && prefixMs > 0) {
    // Where Esc then F1 means the conference list, a person's F1 may come
    // a moment after the Esc.
    timeout(prefixMs);
    next = getch();
    if (next != ERR && next != KEY_F(1) && next != 27) {
      // Another key: the Esc was meant alone, and the key comes next.
      timeout(-1);
      ungetch(next);
      return Plain(KeyCode::kEsc);
    }
    if (next == 27) {
      timeout(30);
      const int c1 = getch();
      const int c2 = c1 == 'O' || c1 == '[' ? getch() : ERR;
      timeout(-1);
      if ((c1 == 'O' && c2 == 'P') || (c1 == '[' && c2 == 'P')) return Plain(KeyCode::kAltF1);
      if (c1 == '[' && c2 == '1') {
        // "\x1b[11~", F1 of the Linux console and others
        timeout(30);
        const int c3 = getch();
        const int c4 = c3 == '1' ? getch() : ERR;
        timeout(-1);
        if (c3 == '1' && c4 == '~') return Plain(KeyCode::kAltF1);
      }
      if (c1 == '[' && c2 == '[') {
        // "\x1b[[A", F1 of the Linux console
        timeout(30);
        const int c3 = getch();
        timeout(-1);
        if (c3 == 'A') return Plain(KeyCode::kAltF1);
      }
      return Plain(KeyCode::kEsc);
    }
  }
  if (next == ERR) {
    timeout(-1);
    return Plain(KeyCode::kEsc);
  }
  if (next == KEY_F(1)) {
    timeout(-1);
    return Plain(KeyCode::kAltF1);
  }
  if (next == 27) {
    // Esc pressed twice in quick succession: two Escs.
    timeout(-1);
    ungetch(27);
    return Plain(KeyCode::kEsc);
  }
  auto letterKey = [](int c) {
    switch (c) {
      case 'A': return Plain(KeyCode::kUp);
      case 'B': return Plain(KeyCode::kDown);
      case 'C': return Plain(KeyCode::kRight);
      case 'D': return Plain(KeyCode::kLeft);
      case 'H': return Plain(KeyCode::kHome);
      case 'F': return Plain(KeyCode::kEnd);
      case 'P': return Key{KeyCode::kFunction, 1};
      case 'Q': return Key{KeyCode::kFunction, 2};
      case 'R': return Key{KeyCode::kFunction, 3};
      case 'S': return Key{KeyCode::kFunction, 4};
      default: return Plain(KeyCode::kNone);
    }
  };
  if (next == '[') {
    std::string seq;
    for (int i = 0; i < 16; ++i) {
      const int c = getch();
      if (c == ERR) break;
      seq.push_back(static_cast<char>(c));
      if (c >= 0x40 && c <= 0x7E) break;
    }
    timeout(-1);
    // xterm's modifyOtherKeys and the CSI-u form of kitty and others.
    if (seq == "27;5;13~" || seq == "13;5u") return Plain(KeyCode::kDone);
    if (seq == "1;3P") return Plain(KeyCode::kAltF1);
    if (seq == "1;5P") return Key{KeyCode::kCtrlFunction, 1};
    if (seq == "1;5Q") return Key{KeyCode::kCtrlFunction, 2};
    if (seq.size() == 1) return letterKey(seq[0]);
    static const struct {
      const char* seq;
      Key key;
    } kTilde[] = {
        {"1~", {KeyCode::kHome, 0}},      {"2~", {KeyCode::kInsert, 0}},
        {"3~", {KeyCode::kDelete, 0}},    {"4~", {KeyCode::kEnd, 0}},
        {"5~", {KeyCode::kPageUp, 0}},    {"6~", {KeyCode::kPageDown, 0}},
        {"11~", {KeyCode::kFunction, 1}}, {"12~", {KeyCode::kFunction, 2}},
        {"13~", {KeyCode::kFunction, 3}}, {"14~", {KeyCode::kFunction, 4}},
        {"15~", {KeyCode::kFunction, 5}}, {"17~", {KeyCode::kFunction, 6}},
        {"18~", {KeyCode::kFunction, 7}}, {"19~", {KeyCode::kFunction, 8}},
        {"20~", {KeyCode::kFunction, 9}}, {"21~", {KeyCode::kFunction, 10}},
    };
    for (const auto& t : kTilde) {
      if (seq == t.seq) return t.key;
    }
    return Plain(KeyCode::kNone);
  }
  if (next == 'O') {
    const int c = getch();
    timeout(-1);
    return letterKey(c);
  }
  timeout(-1);
  return Plain(KeyCode::kNone);  // Alt with a letter: no meaning here
}

}  // namespace

Key Screen::readKey() {
  for (;;) {
    update_panels();
    doupdate();
    const int c = getKey(waitMs_);
    switch (c) {
      case ERR: return Plain(KeyCode::kNone);
      case 12:  // Ctrl-L: the whole screen drawn anew
        repaint();
        continue;
      case 27: {
        const Key k = AfterEscape(escapePrefixMs_);
        if (k.code == KeyCode::kNone) continue;
        return k;
      }
      case '\r':
      case '\n':
      case KEY_ENTER: return Plain(KeyCode::kEnter);
      case 11: {  // Ctrl-K, then D or Q
        timeout(2000);
        const int d = getch();
        timeout(-1);
        if (d == 'd' || d == 'D' || d == 4 || d == 'q' || d == 'Q' || d == 17) {
          return Plain(KeyCode::kDone);
        }
        // The block keys, typed with or without Ctrl held.
        if (d >= 1 && d <= 26) return Key{KeyCode::kBlock, 'A' + d - 1};
        if (d >= 'a' && d <= 'z') return Key{KeyCode::kBlock, d - 32};
        if (d >= 'A' && d <= 'Z') return Key{KeyCode::kBlock, d};
        continue;
      }
      case 25: return Plain(KeyCode::kClearField);  // Ctrl-Y
      // Ctrl-F: the conference list, from every terminal and the Linux
      // console (which keeps Alt-F1 for itself).
      case 6: return Plain(KeyCode::kAltF1);
      case '\t': return Plain(KeyCode::kTab);
      case KEY_BTAB: return Plain(KeyCode::kBackTab);
      case KEY_UP: return Plain(KeyCode::kUp);
      case KEY_DOWN: return Plain(KeyCode::kDown);
      case KEY_LEFT: return Plain(KeyCode::kLeft);
      case KEY_RIGHT: return Plain(KeyCode::kRight);
      case KEY_HOME: return Plain(KeyCode::kHome);
      case KEY_END: return Plain(KeyCode::kEnd);
      case KEY_PPAGE: return Plain(KeyCode::kPageUp);
      case KEY_NPAGE: return Plain(KeyCode::kPageDown);
      case KEY_BACKSPACE:
      case 8:
      case 127: return Plain(KeyCode::kBackspace);
      case KEY_DC: return Plain(KeyCode::kDelete);
      case KEY_IC: return Plain(KeyCode::kInsert);
      case KEY_RESIZE: continue;
      case KEY_F(49): return Plain(KeyCode::kAltF1);  // xterm's Alt-F1
      default:
        break;
    }
    if (c >= KEY_F(1) && c <= KEY_F(10)) return Key{KeyCode::kFunction, c - KEY_F0};
    // xterm's terminal description numbers Ctrl-F1.. as F25..
    if (c >= KEY_F(25) && c <= KEY_F(34)) return Key{KeyCode::kCtrlFunction, c - KEY_F(24)};
    if (c >= 32 && c <= 255) return Key{KeyCode::kChar, c};
  }
}

void DeskText(int row, int col, const std::string& cp437, Role role) {
  // Callers count rows and columns from 1, curses counts from 0.
  PutText(stdscr, row - 1, col - 1, cp437, AttrOf(role));
}

void DeskGlyph(int row, int col, Glyph g, Role role) {
  PutByte(stdscr, row - 1, col - 1, GlyphByte(g), AttrOf(role));
}

void DeskFill(int row, int col, int count, Glyph g, Role role) {
  for (int i = 0; i < count; ++i) DeskGlyph(row, col + i, g, role);
}

void DeskBlank(int row, int col, int count, Role role) {
  DeskText(row, col, std::string(static_cast<std::size_t>(count), ' '), role);
}

// ---- windows ----

Window::Window(int x1, int y1, int x2, int y2, const std::string& title, Role body)
    : rows_(y2 - y1 + 1), cols_(x2 - x1 + 1), title_(title), body_(body) {
  // The corners are inclusive and counted from 1. Window(31, 10, 50, 13) is 20 columns by 4 rows,
  // and curses gets 9 and 30 as its origin. If the window cannot be made, win_ stays null and the
  // drawing methods do nothing.
  win_ = newwin(rows_, cols_, y1 - 1, x1 - 1);
  if (win_ != nullptr) {
    keypad(W(win_), TRUE);
    panel_ = new_panel(W(win_));
  }
  clear();
  frame();
}

Window::~Window() {
  // The panel goes before the window it refers to. The update afterwards uncovers what lay below,
  // which reaches the terminal with the next refresh or readKey.
  if (panel_ != nullptr) del_panel(P(panel_));
  if (win_ != nullptr) delwin(W(win_));
  update_panels();
}

void Window::frame() {
  if (win_ == nullptr) return;
  // A box has one look for frame, title and text, while other windows use separate roles for them.
  const attr_t a = AttrOf(body_ == Role::kBox ? Role::kBox : Role::kFrame);
  WINDOW* w = W(win_);
  auto corner = [&](int y, int x, std::uint8_t b) { PutByte(w, y, x, b, a); };
  for (int x = 1; x < cols_ - 1; ++x) {
    PutByte(w, 0, x, 196, a);
    PutByte(w, rows_ - 1, x, 196, a);
  }
  for (int y = 1; y < rows_ - 1; ++y) {
    PutByte(w, y, 0, 179, a);
    PutByte(w, y, cols_ - 1, 179, a);
  }
  corner(0, 0, 218);
  corner(0, cols_ - 1, 191);
  corner(rows_ - 1, 0, 192);
  corner(rows_ - 1, cols_ - 1, 217);
  if (!title_.empty()) {
    // Centres the title: 9 characters in 20 columns start at column 5. A title too long for that
    // starts at 1, so the left corner stays.
    const int x = std::max(1, (cols_ - static_cast<int>(title_.size())) / 2);
    PutText(w, 0, x, title_, AttrOf(body_ == Role::kBox ? Role::kBox : Role::kTitle));
  }
}

void Window::text(int row, int col, const std::string& cp437, Role role) {
  if (win_ == nullptr || row < 1 || row > rows()) return;
  std::string t = cp437;
  // The text is cut so that it cannot run over the right frame: with 18 columns inside, text from
  // column 6 has room for 13 bytes. Inside positions start at 1 because row and column 0 are the
  // frame.
  const int room = cols() - col + 1;
  if (room <= 0) return;
  if (static_cast<int>(t.size()) > room) t.resize(static_cast<std::size_t>(room));
  PutText(W(win_), row, col, t, AttrOf(role));
}

void Window::glyph(int row, int col, Glyph g, Role role) {
  if (win_ == nullptr) return;
  PutByte(W(win_), row, col, GlyphByte(g), AttrOf(role));
}

void Window::clearRow(int row) { text(row, 1, std::string(static_cast<std::size_t>(cols()), ' ')); }

void Window::clear() {
  for (int r = 1; r <= rows(); ++r) clearRow(r);
}

void Window::topRight(const std::string& cp437) {
  if (win_ == nullptr) return;
  // Ends two cells before the right edge, which leaves the corner and one piece of the frame line.
  PutText(W(win_), 0, cols_ - 2 - static_cast<int>(cp437.size()), cp437, AttrOf(Role::kTitle));
}

void Window::bottomLeft(const std::string& cp437) {
  if (win_ == nullptr) return;
  PutText(W(win_), rows_ - 1, 2, cp437, AttrOf(Role::kTitle));
}

void Window::bottomRight(const std::vector<std::pair<Glyph, char>>& parts) {
  if (win_ == nullptr) return;
  int x = cols_ - 2 - static_cast<int>(parts.size());
  for (const auto& [g, c] : parts) {
    // A character that is not 0 wins over the glyph of its pair, so callers pass 0 to have the
    // glyph drawn and can mix letters with symbols.
    if (c != 0) {
      PutByte(W(win_), rows_ - 1, x, static_cast<std::uint8_t>(c), AttrOf(Role::kFrame));
    } else {
      PutByte(W(win_), rows_ - 1, x, GlyphByte(g), AttrOf(Role::kFrame));
    }
    ++x;
  }
}

void Window::setCursor(int row, int col) {
  if (win_ == nullptr) return;
  // The cursor stays visible until hideCursor() is called, so a caller that edits must hide it on
  // every way out.
  curs_set(1);
  update_panels();
  // The cursor of the top panel's window is where the terminal shows it.
  wmove(W(win_), row, col);
  wnoutrefresh(W(win_));
}

void Window::hideCursor() { curs_set(0); }

void Window::show() {
  // Raises the window above the others; it is seen after the next refresh or readKey.
  if (panel_ != nullptr) top_panel(P(panel_));
  update_panels();
}

// ---- help line ----

void DrawHelpLine() {
  // Blanks the whole line first, then each group writes key, glyphs, text and a bar and moves
  // `col` on. "F1" takes columns 1 and 2, " Help " takes 3 to 8, the bar 9, and the next group
  // starts at 10.
  DeskBlank(25, 1, kScreenCols, Role::kHelpLine);
  int col = 1;
  auto group = [&](const std::string& key, const std::vector<Glyph>& glyphs, const std::string& text) {
    DeskText(25, col, key, Role::kHelpKey);
    col += static_cast<int>(key.size());
    for (Glyph g : glyphs) DeskGlyph(25, col++, g, Role::kHelpKey);
    DeskText(25, col, text, Role::kHelpLine);
    col += static_cast<int>(text.size());
    DeskGlyph(25, col++, Glyph::kVLine, Role::kHelpLine);
  };
  group("F1", {}, " Help ");
  // Only the name shown for the save key depends on the terminal; readKey accepts Ctrl-K D either
  // way.
  if (TheScreen().reportsCtrlEnter()) {
    group(" Ctrl", {Glyph::kTriangleLeft, Glyph::kEnterCorner}, " Save ");
  } else {
    group(" ^KD", {}, " Save ");
  }
  group(" ESC", {}, " Abort ");
}

void HelpLineHint(const std::string& key, const std::string& text) {
  // The hint owns the line from column 38 to the right edge and the fixed keys stay to its left.
  // Blanking comes first, so an empty key simply removes the old hint.
  DeskBlank(25, 38, kScreenCols - 37, Role::kHelpLine);
  if (key.empty()) return;
  DeskText(25, 38, key, Role::kHelpKey);
  DeskText(25, 38 + static_cast<int>(key.size()), text, Role::kHelpLine);
}

void MenuHelpText(const std::string& text) {
  DeskBlank(24, 1, kScreenCols, Role::kHelpLine);
  DeskText(24, 2, text, Role::kHelpLine);
}

// ---- menus ----

void MenuBar::draw() {
  DeskBlank(1, 1, kScreenCols, Role::kBar);
  int col = 2;
  for (int i = 0; i < static_cast<int>(items_.size()); ++i) {
    const BarItem& b = items_[static_cast<std::size_t>(i)];
    const bool sel = i == bar_;
    DeskText(1, col, b.label, sel ? Role::kBarSelected : Role::kBar);
    // The letter is marked where it first occurs in the label. The selected label is left in one
    // colour so that its bar is not broken.
    const std::size_t at = b.label.find(b.letter);
    if (at != std::string::npos && !sel) {
      DeskText(1, col + static_cast<int>(at), std::string(1, b.letter), Role::kBarLetter);
    }
    col += static_cast<int>(b.label.size()) + 1;
  }
}

MenuChoice MenuBar::run() {
  // Must count as draw() does, one blank after each label, or the menu would open beside its
  // title. Labels of 4 and 5 characters put the third at 2 + 5 + 6 = 13.
  auto barCol = [&](int index) {
    int col = 2;
    for (int i = 0; i < index; ++i) col += static_cast<int>(items_[static_cast<std::size_t>(i)].label.size()) + 1;
    return col;
  };
  auto letterOf = [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); };
  for (;;) {
    draw();
    const BarItem& b = items_[static_cast<std::size_t>(bar_)];
    // Lives for one pass of the loop, so the old menu window is gone before another is drawn.
    std::unique_ptr<Window> drop;
    if (open_) {
      std::size_t width = 0;
      for (const auto& it : b.items) width = std::max(width, it.label.size());
      // The frame starts one column left of the label. Each line is a blank, the label and
      // padding, width + 2 in all, and the frame adds two more, which gives a right edge of x1 +
      // width + 3.
      const int x1 = barCol(bar_) - 1;
      drop = std::make_unique<Window>(x1, 2, x1 + static_cast<int>(width) + 3,
                                      3 + static_cast<int>(b.items.size()), "");
      for (int i = 0; i < static_cast<int>(b.items.size()); ++i) {
        const MenuItem& it = b.items[static_cast<std::size_t>(i)];
        const bool sel = i == item_;
        const std::string line = " " + it.label + std::string(width - it.label.size() + 1, ' ');
        drop->text(i + 1, 1, line, sel ? Role::kSelected : Role::kWindow);
        const std::size_t at = it.label.find(it.letter);
        if (at != std::string::npos && !sel) {
          drop->text(i + 1, 2 + static_cast<int>(at), std::string(1, it.letter), Role::kTitle);
        }
      }
      MenuHelpText(b.items[static_cast<std::size_t>(item_)].help);
    } else {
      MenuHelpText(b.help);
    }
    const Key k = TheScreen().readKey();
    const int n = static_cast<int>(items_.size());
    const int m = static_cast<int>(b.items.size());
    switch (k.code) {
      case KeyCode::kLeft:
        // Adding n before the modulo keeps the number from going below 0: from the first menu,
        // Left goes to the last. The chosen item starts again at the top in the new menu.
        bar_ = (bar_ + n - 1) % n;
        item_ = 0;
        break;
      case KeyCode::kRight:
        bar_ = (bar_ + 1) % n;
        item_ = 0;
        break;
      case KeyCode::kUp:
        // An open menu needs at least one item, for this modulo as well as for the help text
        // above.
        if (open_) item_ = (item_ + m - 1) % m;
        break;
      case KeyCode::kDown:
        if (open_) {
          item_ = (item_ + 1) % m;
        } else {
          open_ = true;
        }
        break;
      case KeyCode::kEnter:
        if (!open_) {
          open_ = true;
          item_ = 0;
          break;
        }
        MenuHelpText("");
        // open_ and item_ keep their values, so the next run() shows the same menu open at the
        // same item.
        return MenuChoice{bar_, item_, false};
      case KeyCode::kEsc:
        // The first Esc only closes the menu; with the menu closed, Esc leaves with -1 for both
        // places.
        if (open_) {
          open_ = false;
          break;
        }
        MenuHelpText("");
        return MenuChoice{-1, -1, false};
      case KeyCode::kFunction:
        // F1 leaves the loop with the last member set to true, so the caller can tell a request
        // for help from a choice.
        if (k.ch == 1) return MenuChoice{bar_, item_, true};
        break;
      case KeyCode::kChar: {
        const char c = letterOf(static_cast<char>(k.ch));
        if (open_) {
          // An open menu's own letters are tried first; only a letter it does not have can go on
          // to the bar.
          for (int i = 0; i < m; ++i) {
            if (letterOf(b.items[static_cast<std::size_t>(i)].letter) == c) {
              item_ = i;
              MenuHelpText("");
              return MenuChoice{bar_, item_, false};
            }
          }
        }
        {
          // A letter of the bar opens that menu, also from another one.
          for (int i = 0; i < n; ++i) {
            if (letterOf(items_[static_cast<std::size_t>(i)].letter) == c) {
              bar_ = i;
              item_ = 0;
              open_ = true;
            }
          }
        }
        break;
      }
      default:
        break;
    }
  }
}

// ---- pick lists ----

namespace {

std::string UpperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return s;
}

}  // namespace

int RunPickList(const PickListSpec& list, int start) {
  if (list.count <= 0) return -1;
  Window w(list.x1, list.y1, list.x2, list.y2, list.title);
  const int height = w.rows();
  int cur = std::clamp(start, 0, list.count - 1);
  int top = std::max(0, cur - height / 2);
  std::string prefix;  // the letters typed so far
  for (;;) {
    if (cur < top) top = cur;
    if (cur >= top + height) top = cur - height + 1;
    top = std::clamp(top, 0, std::max(0, list.count - height));
    for (int r = 0; r < height; ++r) {
      const int i = top + r;
      w.clearRow(r + 1);
      if (i >= list.count) continue;
      std::string line = list.line(i);
      line.resize(static_cast<std::size_t>(w.cols()), ' ');
      w.text(r + 1, 1, line, i == cur ? Role::kSelected : Role::kWindow);
    }
    if (list.count > height) {
      w.bottomRight({{Glyph::kHLine, ' '}, {Glyph::kArrowUp, 0}, {Glyph::kArrowDown, 0}, {Glyph::kHLine, ' '}});
    }
    Key k = prefix.empty() ? TheScreen().readKey() : TheScreen().readKeyWithin(1000);
    if (k.code == KeyCode::kNone) {
      prefix.clear();  // a pause: the next letter starts a new search
      continue;
    }
    if (list.searchText && k.code == KeyCode::kChar && k.ch > ' ') {
      const std::string wanted = UpperAscii(prefix + static_cast<char>(k.ch));
      int found = -1;
      for (int i = 0; i < list.count && found < 0; ++i) {
        // A line may be found by several texts, one a line of searchText.
        const std::string texts = UpperAscii(list.searchText(i));
        std::size_t from = 0;
        while (from <= texts.size() && found < 0) {
          std::size_t end = texts.find('\n', from);
          if (end == std::string::npos) end = texts.size();
          if (std::string_view(texts).substr(from, end - from).starts_with(wanted)) found = i;
          from = end + 1;
        }
      }
      if (found >= 0) {
        prefix = wanted;
        cur = found;
      } else {
        TheScreen().beep();
      }
      continue;
    }
    prefix.clear();
    if (list.onKey && k.code != KeyCode::kEnter && k.code != KeyCode::kEsc) {
      bool choose = false;
      const int to = list.onKey(k, cur, choose);
      if (to >= 0) {
        cur = std::clamp(to, 0, list.count - 1);
        top = std::max(0, cur - height / 2);
        if (choose) {
          if (list.onLeave) list.onLeave(cur);
          return cur;
        }
        continue;
      }
    }
    switch (k.code) {
      case KeyCode::kUp: cur = std::max(0, cur - 1); break;
      case KeyCode::kDown: cur = std::min(list.count - 1, cur + 1); break;
      case KeyCode::kPageUp: cur = std::max(0, cur - height); break;
      case KeyCode::kPageDown: cur = std::min(list.count - 1, cur + height); break;
      case KeyCode::kHome: cur = 0; break;
      case KeyCode::kEnd: cur = list.count - 1; break;
      case KeyCode::kEsc:
        if (list.onLeave) list.onLeave(cur);
        return -1;
      case KeyCode::kEnter:
        if (!list.onEnter || list.onEnter(cur)) {
          if (list.onLeave) list.onLeave(cur);
          return cur;
        }
        break;
      default: break;
    }
  }
}

// ---- the one-line editor ----

void EditLine(Window& window, int row, int col, const LineEdit& shape, std::string& text, Key& exit) {
  int pos = static_cast<int>(text.size());
  bool insert = true;
  bool firstKey = shape.replaceFirst;
  for (;;) {
    // A text that fits is shown whole, the cursor on its last character
    // when the field is full (99999 in a field of five); only a longer
    // text scrolls.
    const int first = static_cast<int>(text.size()) <= shape.width ? 0 : std::max(0, pos - shape.width + 1);
    std::string shown = text.substr(std::min<std::size_t>(static_cast<std::size_t>(first), text.size()));
    shown.resize(static_cast<std::size_t>(shape.width), ' ');
    window.text(row, col, shown, Role::kFieldActive);
    window.setCursor(row, col + std::min(pos - first, shape.width - 1));
    const Key k = TheScreen().readKey();
    if (firstKey && k.code == KeyCode::kChar && (!shape.digits || (k.ch >= '0' && k.ch <= '9'))) {
      text.clear();
      pos = 0;
    }
    firstKey = false;
    switch (k.code) {
      case KeyCode::kChar: {
        char c = static_cast<char>(k.ch);
        if (shape.digits && (c < '0' || c > '9')) {
          TheScreen().beep();
          break;
        }
        if (shape.upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (insert || pos >= static_cast<int>(text.size())) {
          if (static_cast<int>(text.size()) >= shape.maxLength) {
            TheScreen().beep();
            break;
          }
          text.insert(text.begin() + pos, c);
        } else {
          text[static_cast<std::size_t>(pos)] = c;
        }
        ++pos;
        break;
      }
      case KeyCode::kBackspace:
        if (pos > 0) text.erase(static_cast<std::size_t>(--pos), 1);
        break;
      case KeyCode::kDelete:
        if (pos < static_cast<int>(text.size())) text.erase(static_cast<std::size_t>(pos), 1);
        break;
      case KeyCode::kLeft:
        if (pos > 0) --pos;
        break;
      case KeyCode::kRight:
        if (pos < static_cast<int>(text.size())) ++pos;
        break;
      case KeyCode::kHome: pos = 0; break;
      case KeyCode::kEnd: pos = static_cast<int>(text.size()); break;
      case KeyCode::kInsert: insert = !insert; break;
      case KeyCode::kClearField:
        text.clear();
        pos = 0;
        break;
      case KeyCode::kNone:
      case KeyCode::kResize:
        break;
      default:
        window.hideCursor();
        exit = k;
        return;
    }
  }
}

// ---- entry forms ----

bool EntryForm::placed() const { return model_.fieldCount() > 0 && model_.place(0).row != 0; }

// A field with a fixed row uses it; otherwise the row follows the scrolling. With top_ at 5, field
// 7 is on row 3. Fields scrolled out of view give rows outside the window, which drawField skips.
int EntryForm::rowOf(int field) const {
  const FieldPlace p = model_.place(field);
  return p.row != 0 ? p.row : field - top_ + 1;
}

int EntryForm::fieldColOf(int field) const {
  const FieldPlace p = model_.place(field);
  return p.fieldCol != 0 ? p.fieldCol : fieldCol_;
}

void EntryForm::drawField(int field, bool active) {
  const int row = rowOf(field);
  if (row < 1 || row > window_.rows()) return;
  const FieldSpec& f = model_.field(field);
  const FieldPlace p = model_.place(field);
  const int promptCol = p.promptCol != 0 ? p.promptCol : promptCol_;
  // A laid-out screen shares its rows between fields; only a scrolling
  // one owns each row whole.
  if (p.row == 0) window_.clearRow(row);
  window_.text(row, promptCol, f.prompt, Role::kWindow);
  if (f.kind == FieldKind::kList) {
    if (active) window_.text(row, promptCol, f.prompt, Role::kFieldActive);
    // A list field may say what its list holds (the linked systems).
    const std::string summary = model_.text(field);
    if (!summary.empty()) {
      const int col = fieldColOf(field);
      std::string shown = summary.substr(0, static_cast<std::size_t>(std::max(0, window_.cols() - col + 1)));
      shown.resize(static_cast<std::size_t>(std::max(0, window_.cols() - col + 1)), ' ');
      window_.text(row, col, shown, Role::kWindow);
    }
    return;
  }
  std::string value = model_.text(field);
  if (static_cast<int>(value.size()) > f.width) value.resize(static_cast<std::size_t>(f.width));
  value.resize(static_cast<std::size_t>(f.width), ' ');
  window_.text(row, fieldColOf(field), value, active ? Role::kFieldActive : Role::kField);
}

void EntryForm::draw() {
  window_.clear();
  if (placed()) {
    for (int i = 0; i < model_.fieldCount(); ++i) drawField(i, false);
    return;
  }
  for (int i = top_; i < model_.fieldCount() && i - top_ < window_.rows(); ++i) drawField(i, false);
  if (model_.fieldCount() > window_.rows()) {
    window_.bottomRight({{Glyph::kHLine, ' '}, {Glyph::kArrowUp, 0}, {Glyph::kArrowDown, 0},
                         {Glyph::kHLine, ' '}, {Glyph::kHLine, 'S'}, {Glyph::kHLine, 'c'},
                         {Glyph::kHLine, 'r'}, {Glyph::kHLine, 'o'}, {Glyph::kHLine, 'l'},
                         {Glyph::kHLine, 'l'}, {Glyph::kHLine, ' '}});
  }
}

void EntryForm::scrollTo(int field) {
  if (placed()) return;
  const int height = window_.rows();
  // Moves only as far as it must to bring the field into view, and redraws only if the top
  // changed. Forms with fixed rows do not scroll.
  int top = top_;
  if (field < top) top = field;
  if (field >= top + height) top = field - height + 1;
  if (top != top_) {
    top_ = top;
    draw();
  }
}

FormExit EntryForm::run(int startField) {
  const FormExit exit = loop(startField);
  HelpLineHint("", "");  // the hint belongs to the field, not to what comes next
  MenuHelpText("");
  return exit;
}

namespace {

std::string TrimmedPrompt(const char* prompt) {
  std::string p = prompt;
  while (!p.empty() && p.back() == ' ') p.pop_back();
  return p;
}

}  // namespace

FormExit EntryForm::loop(int startField) {
  const int n = model_.fieldCount();
  int cur = std::clamp(startField, 0, n - 1);
  std::string refused;  // the value just refused, while its words stand
  draw();
  for (;;) {
    scrollTo(cur);
    const FieldSpec& f = model_.field(cur);
    const FieldHint hint = model_.hint(cur);
    HelpLineHint(hint.key, hint.text);
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    const bool ranged = f.kind == FieldKind::kWord && model_.range(cur, low, high);
    const std::string rangeText = ranged ? std::to_string(low) + " to " + std::to_string(high) : std::string();
    if (refused.empty()) MenuHelpText(ranged ? TrimmedPrompt(f.prompt) + ": a number from " + rangeText : "");
    const EscapePrefix prefix(model_.escapePrefix(cur));
    Key k;
    if (f.kind == FieldKind::kText || f.kind == FieldKind::kWord) {
      std::string value = model_.text(cur);
      const bool word = f.kind == FieldKind::kWord;
      const LineEdit edit{word ? f.width : model_.maxLength(cur), f.width, f.upper, word, word};
      EditLine(window_, rowOf(cur), fieldColOf(cur), edit, value, k);
      if (!model_.setText(cur, value)) {
        // Out of range: the field keeps the cursor until it is right, and
        // the line above the help line says why.
        TheScreen().beep();
        refused = value;
        MenuHelpText(value + " is out of range: " + TrimmedPrompt(f.prompt) + " takes " +
                     (ranged ? rangeText : std::string("another value")) + "; the old value is back.");
        drawField(cur, true);
        continue;
      }
      refused.clear();
    } else {
      drawField(cur, true);
      k = TheScreen().readKey();
    }
    drawField(cur, false);
    switch (k.code) {
      case KeyCode::kUp:
      case KeyCode::kBackTab:
        cur = (cur + n - 1) % n;
        break;
      case KeyCode::kDown:
      case KeyCode::kTab:
        cur = (cur + 1) % n;
        break;
      case KeyCode::kHome:
        if (f.kind == FieldKind::kChoice || f.kind == FieldKind::kList) cur = 0;
        break;
      case KeyCode::kEnd:
        if (f.kind == FieldKind::kChoice || f.kind == FieldKind::kList) cur = n - 1;
        break;
      case KeyCode::kEnter:
        if (f.kind == FieldKind::kList) return FormExit{FormResult::kList, cur};
        cur = (cur + 1) % n;
        break;
      case KeyCode::kChar:
        if (f.kind == FieldKind::kChoice && (k.ch == ' ' || k.ch == '+')) model_.step(cur);
        break;
      case KeyCode::kDone: return FormExit{FormResult::kDone, cur};
      case KeyCode::kEsc: return FormExit{FormResult::kQuit, cur};
      case KeyCode::kPageDown: return FormExit{FormResult::kPageDown, cur};
      case KeyCode::kPageUp: return FormExit{FormResult::kPageUp, cur};
      case KeyCode::kAltF1: return FormExit{FormResult::kAltF1, cur};
      case KeyCode::kFunction:
        if (k.ch == 1) {
          if (onHelp) onHelp(f.helpNumber);
        } else {
          return FormExit{FormResult::kFunctionKey, cur, k.ch};
        }
        break;
      default:
        break;
    }
  }
}

// ---- the multi-line editor ----

EscapePrefix::EscapePrefix(bool on) {
  TheScreen().setEscapePrefixMs(on ? kEscapePrefixMs : 0);
}

EscapePrefix::~EscapePrefix() { TheScreen().setEscapePrefixMs(0); }

TextEditExit RunTextEditor(Window& window, TextEditModel& m) {
  const int height = window.rows();
  const int width = window.cols();
  std::size_t top = 0;
  std::size_t left = 0;
  std::string lastStatus;
  for (;;) {
    const TextPos c = m.cursor();
    // The view follows the cursor by the smallest step in both directions. `top` and `left` live
    // only here, as the model knows nothing of the window.
    if (c.line < top) top = c.line;
    if (c.line >= top + static_cast<std::size_t>(height)) top = c.line - static_cast<std::size_t>(height) + 1;
    if (c.col < left) left = c.col;
    if (c.col >= left + static_cast<std::size_t>(width)) left = c.col - static_cast<std::size_t>(width) + 1;
    const bool block = m.hasBlock();
    for (int r = 0; r < height; ++r) {
      const std::size_t l = top + static_cast<std::size_t>(r);
      std::string shown;
      if (l < m.lines().size()) {
        const std::string& line = m.lines()[l];
        if (left < line.size()) shown = line.substr(left, static_cast<std::size_t>(width));
      }
      shown.resize(static_cast<std::size_t>(width), ' ');
      // A tab is drawn as one blank, so that one byte stays one cell and the cursor column matches
      // the model's.
      for (char& ch : shown) {
        if (ch == '\t') ch = ' ';
      }
      window.text(r + 1, 1, shown);
      if (block && l < m.lines().size()) {
        // The block's part of this row, highlighted.
        const TextPos b = m.blockBegin();
        const TextPos e = m.blockEnd();
        if (l >= b.line && l <= e.line) {
          // The first and last lines of the block are marked only in part. A line that the block
          // runs past gets one cell more than its length, to show that its end is included: "abc"
          // has four cells marked.
          const std::size_t from = l == b.line ? b.col : 0;
          const std::size_t to = l == e.line ? e.col : m.lines()[l].size() + 1;
          // Only the cells in view are drawn, since `left` may lie behind the start of the block.
          for (std::size_t x = std::max(from, left); x < to && x < left + static_cast<std::size_t>(width); ++x) {
            window.text(r + 1, static_cast<int>(x - left) + 1, std::string(1, shown[x - left]), Role::kSelected);
          }
        }
      }
    }
    std::string status = " Line " + std::to_string(c.line + 1) + "  Col " + std::to_string(c.col + 1) + "  " +
                         (m.insertMode() ? "Insert   " : "Overwrite") + " ";
    if (status.size() < lastStatus.size()) status.resize(lastStatus.size(), ' ');
    window.bottomLeft(status);
    lastStatus = status;
    window.setCursor(static_cast<int>(c.line - top) + 1, static_cast<int>(c.col - left) + 1);
    const Key k = TheScreen().readKey();
    bool ok = true;
    switch (k.code) {
      case KeyCode::kUp: m.up(); break;
      case KeyCode::kDown: m.down(); break;
      case KeyCode::kLeft: m.left(); break;
      case KeyCode::kRight: m.right(); break;
      case KeyCode::kHome: m.home(); break;
      case KeyCode::kEnd: m.end(); break;
      case KeyCode::kPageUp: m.pageUp(static_cast<std::size_t>(height)); break;
      case KeyCode::kPageDown: m.pageDown(static_cast<std::size_t>(height)); break;
      case KeyCode::kInsert: m.toggleInsert(); break;
      case KeyCode::kDelete: ok = m.deleteChar(); break;
      case KeyCode::kBackspace: m.backspace(); break;
      case KeyCode::kEnter: ok = m.newLine(); break;
      case KeyCode::kClearField: m.deleteLine(); break;
      case KeyCode::kTab:
        // Tab types blanks up to the next column that divides by 8, at least one: from column 8 it
        // goes to 16. It stops as soon as the text is full.
        do {
          ok = m.type(' ');
        } while (ok && m.cursor().col % 8 != 0);
        break;
      case KeyCode::kChar: ok = m.type(static_cast<char>(k.ch)); break;
      case KeyCode::kBlock:
        switch (k.ch) {
          case 'B': m.markBegin(); break;
          case 'K': m.markEnd(); break;
          // copyBlock() answers false both without a block and without room; only the missing room
          // should beep.
          case 'C': ok = m.copyBlock() || !m.hasBlock(); break;
          case 'V': m.moveBlock(); break;
          case 'Y': m.deleteBlock(); break;
          case 'H': m.hideBlock(); break;
          default: break;
        }
        break;
      // The text stays in the model on all ways out; the result tells the caller whether to save,
      // drop it or show help and come back.
      case KeyCode::kDone: window.hideCursor(); return TextEditExit::kSave;
      case KeyCode::kEsc: window.hideCursor(); return TextEditExit::kQuit;
      case KeyCode::kCtrlFunction:
        if (k.ch == 2) {
          window.hideCursor();
          return TextEditExit::kSaveAndEnd;
        }
        break;
      case KeyCode::kFunction:
        if (k.ch == 1) {
          window.hideCursor();
          return TextEditExit::kHelp;
        }
        break;
      default: break;
    }
    // The one place where refused edits are made known; the cases above only set `ok`.
    if (!ok) TheScreen().beep();
  }
}

// ---- dialogs ----

namespace {

// A two-item menu window: 1 for the first item, 2 for the second, 0 Esc.
int YesNoMenu(const std::string& title) {
  Window w(31, 10, 50, 13, title, Role::kBox);
  int cur = 0;
  for (;;) {
    w.text(1, 6, " Yes   ", cur == 0 ? Role::kSelected : Role::kBox);
    w.text(2, 6, " No    ", cur == 1 ? Role::kSelected : Role::kBox);
    const Key k = TheScreen().readKey();
    switch (k.code) {
      case KeyCode::kUp:
      // With two items, up and down do the same: 1 - cur swaps 0 and 1.
      case KeyCode::kDown: cur = 1 - cur; break;
      case KeyCode::kEnter: return cur + 1;
      case KeyCode::kEsc: return 0;
      case KeyCode::kChar:
        if (k.ch == 'y' || k.ch == 'Y') return 1;
        if (k.ch == 'n' || k.ch == 'N') return 2;
        break;
      default: break;
    }
  }
}

}  // namespace

// Returns 1 for yes, 2 for no and 0 for Esc, so the caller can tell "do not save" from "go back".
int AskSaveChanges() { return YesNoMenu(" Save changes ? "); }

// Only a clear No keeps the work going; Esc counts as yes here.
bool AskAbort() { return YesNoMenu(" Abort ? ") != 2; }

std::vector<std::string> MessageBoxLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string rest = text;
  while (!rest.empty()) {
    if (rest.size() <= 36) {
      lines.push_back(rest);
      break;
    }
    // The search may stop at index 36, one past the last allowed character, so a word that ends
    // exactly at 36 characters stays on its line.
    std::size_t cut = rest.rfind(' ', 36);
    // A word longer than the line is cut at 36. A blank at index 0 must not be used, as it would
    // add an empty line.
    if (cut == std::string::npos || cut == 0) cut = 36;
    lines.push_back(rest.substr(0, cut));
    rest = rest.substr(cut);
    while (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  }
  return lines;
}

void MessageBox(const std::string& title, const std::string& text) {
  Window w(20, 8, 61, 16, title, Role::kBox);
  const std::vector<std::string> lines = MessageBoxLines(text);
  // Text starts on row 2 and stops before the last row, which is kept for the prompt; lines that
  // do not fit are left out.
  for (std::size_t i = 0; i < lines.size() && static_cast<int>(i) < w.rows() - 2; ++i) {
    w.text(static_cast<int>(i) + 2, 3, lines[i], Role::kBox);
  }
  w.text(w.rows(), 1, "            Press any key ...           ", Role::kBox);
  TheScreen().readKey();
}

Progress::Progress(const std::string& title, const std::string& text) {
  // Six columns more than the longer of text and title, but never wider than the screen less 2. A
  // text of 20 characters gives a window of 26.
  const int width = std::min(kScreenCols - 2, std::max(static_cast<int>(text.size()), static_cast<int>(title.size())) + 6);
  const int x1 = (kScreenCols - width) / 2 + 1;
  window_ = std::make_unique<Window>(x1, 10, x1 + width - 1, 14, title, Role::kBox);
  window_->text(2, 3, text, Role::kBox);
  // No key is read while the work runs, so the window has to be brought to the screen here. It
  // stays up as long as the Progress object lives.
  TheScreen().refresh();
}

// ---- help ----

void ShowHelpTopic(const HelpFile& help, int number) {
  const HelpTopic* t = help.find(number);
  Window w(4, 4, 77, 21, t != nullptr ? " " + t->title + " " : " Help ");
  std::vector<std::string> lines;
  if (t != nullptr) {
    lines = t->lines;
  } else {
    // An unknown topic still opens a window and names its number, so that the F1 key always shows
    // something.
    lines.push_back("No help for this field (topic " + std::to_string(number) + ").");
  }
  const int height = w.rows();
  int top = 0;
  for (;;) {
    w.clear();
    for (int r = 0; r < height && top + r < static_cast<int>(lines.size()); ++r) {
      w.text(r + 1, 2, lines[static_cast<std::size_t>(top + r)]);
    }
    if (static_cast<int>(lines.size()) > height) {
      w.bottomRight({{Glyph::kHLine, ' '}, {Glyph::kArrowUp, 0}, {Glyph::kArrowDown, 0}, {Glyph::kHLine, ' '}});
    }
    // The last line stops at the bottom of the window: 30 lines in 16 rows let the top go no
    // further than 14. A short topic gives 0 and does not scroll.
    const int maxTop = std::max(0, static_cast<int>(lines.size()) - height);
    const Key k = TheScreen().readKey();
    switch (k.code) {
      case KeyCode::kUp: top = std::max(0, top - 1); break;
      case KeyCode::kDown: top = std::min(maxTop, top + 1); break;
      case KeyCode::kPageUp: top = std::max(0, top - height); break;
      case KeyCode::kPageDown: top = std::min(maxTop, top + height); break;
      case KeyCode::kHome: top = 0; break;
      case KeyCode::kEnd: top = maxTop; break;
      case KeyCode::kEsc:
      case KeyCode::kEnter: return;
      default: break;
    }
  }
}

void ShowHelpTopics(const HelpFile& help) {
  const std::vector<const HelpTopic*> topics = help.generalTopics();
  if (topics.empty()) return;
  const int count = static_cast<int>(topics.size());
  // Rounded up, so an odd topic goes to the left column: 7 topics are split into 4 and 3.
  const int perColumn = (count + 1) / 2;
  Window w(8, 5, 73, 7 + perColumn, " Topics ");
  int cur = 0;
  for (;;) {
    for (int i = 0; i < count; ++i) {
      const int col = i < perColumn ? 2 : 34;
      const int row = (i < perColumn ? i : i - perColumn) + 1;
      std::string title = topics[static_cast<std::size_t>(i)]->title;
      title.resize(30, ' ');
      w.text(row, col, title, i == cur ? Role::kSelected : Role::kWindow);
    }
    const Key k = TheScreen().readKey();
    switch (k.code) {
      case KeyCode::kUp: cur = (cur + count - 1) % count; break;
      case KeyCode::kDown: cur = (cur + 1) % count; break;
      case KeyCode::kLeft:
      case KeyCode::kRight:
        // Left and Right both change to the other column on the same row. With 7 topics, place 3
        // would go to 7, which does not exist, so it goes to the last one, 6.
        cur = cur < perColumn ? std::min(count - 1, cur + perColumn) : cur - perColumn;
        break;
      // The topic opens over this window and is gone when it returns, so the list goes on at the
      // same place.
      case KeyCode::kEnter: ShowHelpTopic(help, topics[static_cast<std::size_t>(cur)]->number); break;
      case KeyCode::kEsc: return;
      default: break;
    }
  }
}

// Makes UTF-8 of one to three bytes per character, which is enough because no code page 437
// character lies above U+FFFF. The frame byte 196 is U+2500 and becomes E2 94 80; a zero byte
// becomes a blank, as on the screen.
std::string Cp437ToUtf8(const std::string& cp437) {
  std::string out;
  for (unsigned char b : cp437) {
    const char32_t c = b == 0 ? U' ' : Cp437ToUnicode(b);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace vmr::setup::tui
