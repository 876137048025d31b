#include "setup/text_edit_model.h"

#include <algorithm>

namespace vmr::setup {

TextEditModel::TextEditModel(const std::string& text, std::size_t capacity) : capacity_(capacity) {
  std::size_t start = 0;
  bool first = true;
  // The test is <= so that the piece after a final line end is collected too. "a\r\nb" gives the
  // lines a and b with eol_ CR LF and finalEol_ false; "a\n" gives a and an empty piece, which is
  // dropped below and remembered as finalEol_.
  while (start <= text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines_.push_back(text.substr(start));
      break;
    }
    std::string line = text.substr(start, nl - start);
    const bool cr = !line.empty() && line.back() == '\r';
    if (first) eol_ = cr ? "\r\n" : "\n";
    first = false;
    if (cr) line.pop_back();
    lines_.push_back(line);
    start = nl + 1;
  }
  // A text that ends with its line end leaves one empty piece behind.
  if (lines_.size() > 1 && lines_.back().empty()) {
    lines_.pop_back();
    finalEol_ = true;
  } else {
    finalEol_ = text.empty();
  }
  if (lines_.empty()) lines_.emplace_back();
}

std::string TextEditModel::text() const {
  if (lines_.size() == 1 && lines_[0].empty()) return "";
  std::string out;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    out += lines_[i];
    if (i + 1 < lines_.size() || finalEol_) out += eol_;
  }
  return out;
}

std::size_t TextEditModel::size() const { return sizeWith(0); }

// Size as saved if `extra` more bytes were added. Lines "ab" and "c" with CR LF and no final end
// count 3 + 1 * 2 = 5. A lone empty line counts 0, but once a byte is added its final line end
// counts as well.
std::size_t TextEditModel::sizeWith(std::size_t extra) const {
  std::size_t n = extra;
  for (const auto& l : lines_) n += l.size();
  const std::size_t ends = lines_.size() - (finalEol_ ? 0 : 1);
  if (lines_.size() == 1 && lines_[0].empty() && extra == 0) return 0;
  return n + ends * eol_.size();
}

void TextEditModel::clampCursor() {
  cursor_.line = std::min(cursor_.line, lines_.size() - 1);
}

void TextEditModel::left() {
  if (cursor_.col > 0) {
    --cursor_.col;
  } else if (cursor_.line > 0) {
    --cursor_.line;
    cursor_.col = lines_[cursor_.line].size();
  }
}

// There is no right-hand limit: the blanks up to the cursor are only made when something is put
// there.
void TextEditModel::right() { ++cursor_.col; }

void TextEditModel::up() {
  if (cursor_.line > 0) --cursor_.line;
}

void TextEditModel::down() {
  if (cursor_.line + 1 < lines_.size()) ++cursor_.line;
}

void TextEditModel::home() { cursor_.col = 0; }

void TextEditModel::end() { cursor_.col = lines_[cursor_.line].size(); }

void TextEditModel::pageUp(std::size_t n) { cursor_.line = cursor_.line > n ? cursor_.line - n : 0; }

void TextEditModel::pageDown(std::size_t n) {
  cursor_.line = std::min(cursor_.line + n, lines_.size() - 1);
}

void TextEditModel::top() { cursor_ = {}; }

void TextEditModel::bottom() {
  cursor_.line = lines_.size() - 1;
  cursor_.col = lines_.back().size();
}

void TextEditModel::padTo(TextPos p) {
  std::string& line = lines_[p.line];
  if (line.size() < p.col) line.resize(p.col, ' ');
}

bool TextEditModel::type(char c) {
  std::string& line = lines_[cursor_.line];
  // Typing beyond the end costs the blanks too. On "ab" with the cursor at column 5 the gap is 3,
  // so 4 bytes are asked for and the line becomes "ab", three blanks and the character.
  const std::size_t gap = cursor_.col > line.size() ? cursor_.col - line.size() : 0;
  const bool overwrite = !insert_ && cursor_.col < line.size();
  // Overwriting replaces one byte by another, so it needs no room and works even when the text is
  // full.
  if (!overwrite && sizeWith(gap + 1) > capacity_) return false;
  padTo(cursor_);
  if (overwrite) {
    line[cursor_.col] = c;
  } else {
    line.insert(line.begin() + static_cast<std::ptrdiff_t>(cursor_.col), c);
    // A mark moves only when it lies behind the cursor. Text typed right at the begin mark
    // therefore joins the block, and text typed right at the end mark stays outside it.
    if (beginSet_ && cursor_.line == begin_.line && cursor_.col < begin_.col) ++begin_.col;
    if (endSet_ && cursor_.line == end_.line && cursor_.col < end_.col) ++end_.col;
  }
  ++cursor_.col;
  changed_ = true;
  return true;
}

bool TextEditModel::newLine() {
  if (sizeWith(eol_.size()) > capacity_) return false;
  // Blanks the cursor stands beyond are not made by a split.
  TextPos at = cursor_;
  at.col = std::min(at.col, lines_[at.line].size());
  cursor_ = insertAt(at, "\n");
  changed_ = true;
  return true;
}

bool TextEditModel::deleteChar() {
  std::string& line = lines_[cursor_.line];
  if (cursor_.col < line.size()) {
    erase(cursor_, {cursor_.line, cursor_.col + 1});
  } else if (cursor_.line + 1 < lines_.size()) {
    // Joining from beyond the end keeps the blanks up to the cursor, which
    // may make the text longer than the line end it takes away.
    const std::size_t gap = cursor_.col - line.size();
    // With CR LF and a gap of 5, joining adds 5 blanks and saves 2 bytes, so 3 more must fit.
    if (gap > eol_.size() && sizeWith(gap - eol_.size()) > capacity_) return false;
    padTo(cursor_);
    erase(cursor_, {cursor_.line + 1, 0});
  } else {
    // At the end of the text there is nothing to delete, which is not a refusal.
    return true;
  }
  changed_ = true;
  return true;
}

void TextEditModel::backspace() {
  if (cursor_.col > lines_[cursor_.line].size()) {
    --cursor_.col;  // only blanks that are not there yet
    return;
  }
  if (cursor_.col == 0 && cursor_.line == 0) return;
  const TextPos to = cursor_;
  // left() finds the start of the cut: one byte back, or the end of the line above when the cursor
  // is at column 0, so that erase then joins the two lines.
  left();
  erase(cursor_, to);
  changed_ = true;
}

void TextEditModel::deleteLine() {
  if (lines_.size() == 1) {
    if (lines_[0].empty()) return;
    erase({0, 0}, {0, lines_[0].size()});
  } else if (cursor_.line + 1 < lines_.size()) {
    erase({cursor_.line, 0}, {cursor_.line + 1, 0});
  } else {
    // The last line has no following line to pull up, so the cut starts at the end of the line
    // above and takes that line's end with it.
    erase({cursor_.line - 1, lines_[cursor_.line - 1].size()}, {cursor_.line, lines_[cursor_.line].size()});
    cursor_.line = lines_.size() - 1;
  }
  cursor_.col = 0;
  changed_ = true;
}

void TextEditModel::markBegin() {
  begin_ = cursor_;
  // Marks are held within the line, because extract and erase count on columns that exist.
  begin_.col = std::min(begin_.col, lines_[begin_.line].size());
  beginSet_ = true;
  blockShown_ = true;
}

void TextEditModel::markEnd() {
  end_ = cursor_;
  end_.col = std::min(end_.col, lines_[end_.line].size());
  endSet_ = true;
  blockShown_ = true;
}

bool TextEditModel::hasBlock() const { return beginSet_ && endSet_ && blockShown_ && begin_ < end_; }

bool TextEditModel::copyBlock() {
  if (!hasBlock()) return false;
  const std::string block = extract(begin_, end_);
  const std::size_t gap = cursor_.col > lines_[cursor_.line].size() ? cursor_.col - lines_[cursor_.line].size() : 0;
  // The block holds one '\n' per line end, but saving writes eol_. With CR LF, "ab\ncd" is 5 bytes
  // here and 6 when saved, so the difference is added for each '\n'.
  if (sizeWith(gap + block.size() + std::count(block.begin(), block.end(), '\n') * (eol_.size() - 1)) >
      capacity_) {
    return false;
  }
  padTo(cursor_);
  const TextPos at = cursor_;
  const TextPos after = insertAt(at, block);
  // The copy becomes the block, as the editors of the time did it.
  begin_ = at;
  end_ = after;
  changed_ = true;
  return true;
}

void TextEditModel::moveBlock() {
  if (!hasBlock()) return;
  TextPos at = cursor_;
  at.col = std::min(at.col, lines_[at.line].size());
  // A target from the begin mark up to, but not including, the end mark lies in the block itself.
  if (!(at < begin_) && at < end_) return;
  if (at == end_) return;
  const std::string block = extract(begin_, end_);
  // Where the cursor lands once the block has left the text.
  if (end_ < at || end_ == at) {
    if (at.line == end_.line) {
      at.col = begin_.col + (at.col - end_.col);
      at.line = begin_.line;
    } else {
      at.line -= end_.line - begin_.line;
    }
  }
  erase(begin_, end_);
  cursor_ = at;
  const TextPos after = insertAt(at, block);
  begin_ = at;
  end_ = after;
  changed_ = true;
}

void TextEditModel::deleteBlock() {
  if (!hasBlock()) return;
  erase(begin_, end_);
  cursor_ = begin_;
  beginSet_ = endSet_ = false;
  blockShown_ = false;
  changed_ = true;
}

// The stretch runs up to, but not including, `to`. Lines are joined by a plain '\n' whatever eol_
// is, since that is what insertAt splits at.
std::string TextEditModel::extract(TextPos from, TextPos to) const {
  if (from.line == to.line) return lines_[from.line].substr(from.col, to.col - from.col);
  std::string out = lines_[from.line].substr(std::min(from.col, lines_[from.line].size())) + "\n";
  for (std::size_t l = from.line + 1; l < to.line; ++l) out += lines_[l] + "\n";
  out += lines_[to.line].substr(0, to.col);
  return out;
}

void TextEditModel::erase(TextPos from, TextPos to) {
  std::string& first = lines_[from.line];
  if (from.line == to.line) {
    first.erase(from.col, to.col - from.col);
  } else {
    // The tail is copied before the first line is cut and the lines between are removed.
    const std::string tail = lines_[to.line].substr(std::min(to.col, lines_[to.line].size()));
    first.resize(from.col);
    first += tail;
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(from.line + 1),
                 lines_.begin() + static_cast<std::ptrdiff_t>(to.line + 1));
  }
  // Marks behind the cut move with their text; marks inside it close up.
  auto shift = [&](TextPos& p) {
    if (p < from) return;
    if (p < to) {
      p = from;
      return;
    }
    if (p.line == to.line) {
      p.col = from.col + (p.col - to.col);
      p.line = from.line;
    } else {
      p.line -= to.line - from.line;
    }
  };
  shift(begin_);
  shift(end_);
  if (cursor_.line >= lines_.size()) cursor_.line = lines_.size() - 1;
}

// Splits the line at `at`, puts the pieces of `s` between the halves and returns the place just
// behind them. "x\ny" put at column 2 of "abcd" gives "abx" and "ycd", and the result is column 1
// of the second line.
TextPos TextEditModel::insertAt(TextPos at, const std::string& s) {
  padTo(at);
  std::string& line = lines_[at.line];
  const std::string tail = line.substr(at.col);
  line.resize(at.col);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = s.find('\n', start);
    pieces.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  line += pieces[0];
  TextPos after{at.line, line.size()};
  if (pieces.size() > 1) {
    std::vector<std::string> added(pieces.begin() + 1, pieces.end());
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at.line + 1), added.begin(), added.end());
    after = {at.line + added.size(), added.back().size()};
  }
  // Indexed afresh, because inserting lines may have moved the vector's storage and left `line`
  // dangling. The tail goes on after `after` was measured, so it is not counted in.
  lines_[after.line] += tail;
  // Marks at or behind the insertion point move with the text after it.
  auto shift = [&](TextPos& p) {
    if (p < at) return;
    if (p.line == at.line) {
      p.col = after.col + (p.col - at.col);
      p.line = after.line;
    } else {
      p.line += after.line - at.line;
    }
  };
  // A begin mark exactly at the insertion point stays before the new text, while an end mark there
  // goes behind it.
  if (!(begin_ == at)) shift(begin_);
  shift(end_);
  return after;
}

void TextEditModel::goToLine(std::size_t line) {
  cursor_.line = lines_.empty() ? 0 : std::min(line, lines_.size() - 1);
  cursor_.col = 0;
}

}  // namespace vmr::setup
