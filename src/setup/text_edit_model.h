// TextEditModel: the text of the multi-line editor and what its keys do,
// apart from the screen. The kit's editor view draws it and maps keys to
// these operations; the configuration editor loads and saves its text.
//
// The text is lines of code page 437 bytes. The cursor is a line and a
// byte position in it, and may stand past the end of a short line (typing
// there fills the gap with blanks). A block is a stretch of text from a
// begin mark to an end mark, as in the usual editors of the time:
// Ctrl-K B and Ctrl-K K mark it, Ctrl-K C copies it to the cursor, Ctrl-K V
// moves it there, Ctrl-K Y deletes it and Ctrl-K H hides the marks.
//
// The text never grows past `capacity` bytes as it would be saved (lines
// and their ends): an edit that would is refused and answers false.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vmr::setup {

struct TextPos {
  std::size_t line = 0;
  std::size_t col = 0;
  friend bool operator==(const TextPos&, const TextPos&) = default;
  friend bool operator<(const TextPos& a, const TextPos& b) {
    return a.line != b.line ? a.line < b.line : a.col < b.col;
  }
};

class TextEditModel {
 public:
  // `text` as read from the file: lines end in LF or CR LF; the ending of
  // the first line is kept for every line written back, and so is whether
  // the last line had one (a new, empty text gets one).
  TextEditModel(const std::string& text, std::size_t capacity);

  // The text as it is saved.
  std::string text() const;
  // Its size in bytes, as text().size().
  std::size_t size() const;
  std::size_t capacity() const { return capacity_; }

  const std::vector<std::string>& lines() const { return lines_; }
  TextPos cursor() const { return cursor_; }
  bool insertMode() const { return insert_; }
  bool changed() const { return changed_; }
  void clearChanged() { changed_ = false; }
  void markChanged() { changed_ = true; }

  // ---- cursor ----
  void left();
  void right();
  void up();
  void down();
  void home();
  void end();
  void pageUp(std::size_t lines);
  void pageDown(std::size_t lines);
  void top();
  void bottom();
  // The cursor to the start of line `line` (0-based; past the end: the
  // last line).
  void goToLine(std::size_t line);

  // ---- editing; false when refused (the text would be too large) ----
  bool type(char c);
  void toggleInsert() { insert_ = !insert_; }
  // Enter: splits the line at the cursor (the cursor goes to the start of
  // the new line).
  bool newLine();
  // Delete: the byte under the cursor; at the end of a line the next line
  // is joined to it.
  bool deleteChar();
  // Backspace: the byte before the cursor; at the start of a line the
  // line is joined to the one above.
  void backspace();
  // Ctrl-Y: the cursor's line.
  void deleteLine();

  // ---- blocks ----
  void markBegin();
  void markEnd();
  void hideBlock() { blockShown_ = false; }
  // A block is marked when both marks are set, shown, and begin < end.
  bool hasBlock() const;
  TextPos blockBegin() const { return begin_; }
  TextPos blockEnd() const { return end_; }
  bool copyBlock();
  // Moving a block into itself does nothing.
  void moveBlock();
  void deleteBlock();

 private:
  std::string extract(TextPos from, TextPos to) const;
  void erase(TextPos from, TextPos to);
  // Inserts `s` (may hold '\n') at `at`; the position after it.
  TextPos insertAt(TextPos at, const std::string& s);
  void padTo(TextPos p);
  void clampCursor();
  std::size_t sizeWith(std::size_t extra) const;

  std::vector<std::string> lines_;
  std::string eol_ = "\n";
  bool finalEol_ = true;
  std::size_t capacity_;
  TextPos cursor_;
  bool insert_ = true;
  bool changed_ = false;
  TextPos begin_;
  TextPos end_;
  bool beginSet_ = false;
  bool endSet_ = false;
  bool blockShown_ = false;
};

}  // namespace vmr::setup
