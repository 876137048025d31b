#include "core/config_reader.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace vmr {

std::string ConfigProblem::text() const {
  if (line <= 0) return file + ": " + message;
  return file + " line " + std::to_string(line) + ": " + message;
}

namespace {

// ---- words ----

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Returns a copy, not a view, so the result stays valid after the source text is gone. A text of
// nothing but blanks and tabs gives an empty string, because the second loop stops as soon as last
// meets first.
std::string Trim(std::string_view text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return std::string(text.substr(first, last - first));
}

// Runs of blanks and tabs count as one separator, and blanks at either end produce no empty words.
// Handlers rely on this: a word in Line::words is never empty, and an empty list means the keyword
// stood alone.
std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// First word of `text` and the trimmed rest after it.
std::pair<std::string, std::string> SplitFirst(std::string_view text) {
  // Trimming first makes the first word start at position 0. For " ARJ  a x | e y " the pair is
  // "ARJ" and "a x | e y"; the blanks inside the rest survive, which commands and free texts need.
  // Blank input gives two empty strings.
  const std::string trimmed = Trim(text);
  std::size_t end = 0;
  while (end < trimmed.size() && !IsBlank(trimmed[end])) ++end;
  return {trimmed.substr(0, end), Trim(std::string_view(trimmed).substr(end))};
}

// A word of a rule line: names of people may hold blanks, so a word may be
// written in double quotes.
struct Word {
  std::string text;
  // Lets a handler tell a literal text from a bare word: FORWARD takes KILL as its option, and
  // ARCSIGN reads hex digits, just when the word was not quoted.
  bool quoted = false;
};

// Appends the words to `words` and returns false when a quote is left open; the words found up to
// then stay in the list, so callers give up at once. A quote has meaning only at the start of a
// word, there is no escape for a quote inside one, and "" yields an empty word that the caller has
// to judge.
bool SplitQuoted(std::string_view text, std::vector<Word>& words) {
  std::size_t i = 0;
  while (true) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i >= text.size()) return true;
    Word w;
    if (text[i] == '"') {
      const std::size_t close = text.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      w.text = std::string(text.substr(i + 1, close - i - 1));
      w.quoted = true;
      i = close + 1;
    } else {
      const std::size_t start = i;
      while (i < text.size() && !IsBlank(text[i])) ++i;
      w.text = std::string(text.substr(start, i - start));
    }
    words.push_back(std::move(w));
  }
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// ---- values ----

bool AllDigits(std::string_view text) {
  // The empty text has to be refused here, or ParseDecimal would accept a missing number as 0, for
  // example the net in "2:/5".
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Decimal digits only; false when there are none or the value passes 2^32.
bool ParseDecimal(std::string_view text, std::uint32_t& out) {
  if (!AllDigits(text)) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so the 64-bit sum stops growing long before it could wrap, however
    // many digits follow. `out` is written only on success; NumberIn and the other callers see
    // their old value otherwise.
    if (value > 0xFFFFFFFFull) return false;
  }
  out = static_cast<std::uint32_t>(value);
  return true;
}

bool ParseSignedDecimal(std::string_view text, std::int32_t& out) {
  const bool negative = !text.empty() && text[0] == '-';
  std::uint32_t magnitude = 0;
  // A lone "-" fails because nothing is left for ParseDecimal, and a leading "+" is no digit. The
  // bound of 100000 keeps the magnitude well inside the signed type before it is negated; the
  // caller applies its own narrower range.
  if (!ParseDecimal(negative ? text.substr(1) : text, magnitude) || magnitude > 100000) {
    return false;
  }
  out = negative ? -static_cast<std::int32_t>(magnitude) : static_cast<std::int32_t>(magnitude);
  return true;
}

// zone:net/node[.point][@domain], every number 0..65535.
bool ParseAddress(std::string_view text, NetAddress& address, std::string* domain) {
  // The domain is cut off first, so a ':' , '/' or '.' inside it can't disturb the search for the
  // number fields. A null `domain` means the caller has no use for one, and an address with '@' is
  // then refused instead of losing part of its text.
  const std::size_t at = text.find('@');
  if (at != std::string_view::npos) {
    if (domain == nullptr || at + 1 == text.size()) return false;
    *domain = std::string(text.substr(at + 1));
    text = text.substr(0, at);
  }
  const std::size_t colon = text.find(':');
  const std::size_t slash = text.find('/');
  // Both separators must exist with the colon first, since the substring lengths below are
  // unsigned differences that would wrap otherwise.
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) {
    return false;
  }
  // The search starts at the slash, so only a dot after the node counts. In "2:280/100.5" the
  // fields are 2, 280, 100 and 5; without a dot the node runs to the end and the point stays 0.
  // "2:280/100." is refused, because the point text is then empty.
  const std::size_t dot = text.find('.', slash);
  std::uint32_t zone = 0, net = 0, node = 0, point = 0;
  const std::string_view nodeText =
      text.substr(slash + 1, (dot == std::string_view::npos ? text.size() : dot) - slash - 1);
  if (!ParseDecimal(text.substr(0, colon), zone) ||
      !ParseDecimal(text.substr(colon + 1, slash - colon - 1), net) ||
      !ParseDecimal(nodeText, node) ||
      (dot != std::string_view::npos && !ParseDecimal(text.substr(dot + 1), point))) {
    return false;
  }
  // ParseDecimal accepts up to 32 bits, so this check must come before the casts, which would turn
  // 65537 into 1. `address` is assigned only after it, but `*domain` may already have been set
  // when a later field fails.
  if (zone > 0xFFFF || net > 0xFFFF || node > 0xFFFF || point > 0xFFFF) return false;
  address = NetAddress{static_cast<std::uint16_t>(zone), static_cast<std::uint16_t>(net),
                       static_cast<std::uint16_t>(node), static_cast<std::uint16_t>(point)};
  return true;
}

// An address pattern in the common pattern syntax ("*" or ALL for any
// field). Fields the text leaves out stay "any"; numbers must fit the
// pattern's signed fields, since 65535 would read as "any".
bool ParseRulePattern(const std::string& text, AddressPattern& pattern) {
  std::string upper = UpperCaseAscii(text);
  // The upper-case copy serves the character check alone: ALL becomes "*" so that other letters
  // can be rejected. ParsePattern later gets the text as it was written. Each replacement shortens
  // the copy, so the loop ends.
  for (std::size_t at; (at = upper.find("ALL")) != std::string::npos;) upper.replace(at, 3, "*");
  std::size_t run = 0;
  std::uint32_t value = 0;
  for (char c : upper) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // The limit applies to each run of digits: 32767 passes, 32768 does not. The cap of five
      // digits also refuses longer runs of leading zeros, such as 000001, and keeps the value far
      // from overflow.
      if (++run > 5 || value > 32767) return false;
      continue;
    }
    if (c != ':' && c != '/' && c != '.' && c != '*') return false;
    run = 0;
    value = 0;
  }
  // A separator at the end announces a field that isn't there. "2:" is refused here, while "2:*"
  // goes on to the parser.
  if (upper.empty() || upper.back() == ':' || upper.back() == '/' || upper.back() == '.') {
    return false;
  }
  AddressPattern parsed;
  // ParsePattern counts positions from 1, as strings in the Pascal manner do, and moves `pos` past
  // what it used. Having consumed the whole text therefore means size + 1; a smaller value shows
  // that something was left over. The caller's pattern is touched only after this check.
  std::size_t pos = 1;
  ParsePattern(text, pos, parsed);
  if (pos != text.size() + 1) return false;
  pattern = parsed;
  return true;
}

// The empty optional keeps "not a switch" apart from "off", so a typing error is reported instead
// of silently turning a setting off.
std::optional<bool> ParseSwitch(const std::string& text) {
  const std::string w = UpperCaseAscii(text);
  if (w == "YES" || w == "ON" || w == "TRUE" || w == "1") return true;
  if (w == "NO" || w == "OFF" || w == "FALSE" || w == "0") return false;
  return std::nullopt;
}

// ---- one line ----

struct Line {
  // Already in upper case, which lets FindHandler compare it directly and gives the problem texts
  // a uniform look.
  std::string keyword;             // as written, upper case
  // Used instead of `words` where the blanks between words matter: subjects, origins, commands,
  // and the quoted names that SplitQuoted takes apart.
  std::string value;               // after the keyword, comment removed, trimmed
  std::vector<std::string> words;  // `value` split at blanks
};

// What the reader remembers between lines.
struct ReaderState {
  // Set by the first accepted AREAFIXNAME line. From then on the list in the configuration holds
  // the sysop's names and no longer the built-in ones, so further lines append. The state lives
  // for one ReadConfig call.
  bool areafixNamesGiven = false;
  bool filefixNamesGiven = false;
};

// A handler applies one line to the configuration and answers "" or what
// is wrong; a line with a problem leaves the configuration as it was.
using Handler = std::function<std::string(const Line&, ProcessorConfig&, ReaderState&)>;

// The problem texts begin with the keyword as written in the file, in upper case, so a shortened
// or longer spelling is shown the way the sysop typed it.
std::string Wrong(const Line& line, const std::string& what) { return line.keyword + ": " + what; }
std::string Missing(const Line& line) { return Wrong(line, "missing value"); }
std::string TooMany(const Line& line, std::size_t max) {
  return Wrong(line, "more than " + std::to_string(max) + " entries");
}

// The single word of a one-word value, or the problem.
std::string OneWord(const Line& line, std::string& word) {
  if (line.words.empty()) return Missing(line);
  // A directory or file name with a blank in it ends up here as two words and is reported, as
  // single values have no quoting.
  if (line.words.size() > 1) {
    return Wrong(line, "unexpected " + Quoted(line.words[1]) + " after the value");
  }
  word = line.words[0];
  return "";
}

// `max` must be below the largest 32-bit value, because max + 1 serves as the mark for a number
// too long to parse. With a range of 0..65535, "70000" and "99999999999" thus both get the range
// message, while "12x" is told that it is no number.
std::string NumberIn(const Line& line, const std::string& text, std::uint32_t min,
                     std::uint32_t max, std::uint32_t& value) {
  if (!ParseDecimal(text, value)) {
    if (AllDigits(text))
      value = max + 1;  // too many digits: out of range
    else
      return Wrong(line, Quoted(text) + " is not a number");
  }
  if (value < min || value > max) {
    return Wrong(line,
                 text + " is out of range " + std::to_string(min) + ".." + std::to_string(max));
  }
  return "";
}

std::string AddressIn(const Line& line, const std::string& text, NetAddress& address,
                      std::string* domain = nullptr) {
  if (!ParseAddress(text, address, domain)) {
    return Wrong(line, Quoted(text) + " is not an address (zone:net/node or zone:net/node.point)");
  }
  return "";
}

std::string DirIn(const Line& line, const std::string& text, std::size_t max, std::string& dir) {
  // The length is measured after normalising, since that is the form that gets stored. `dir` is
  // left alone when the text is too long, in line with the rule that a path is refused and not
  // cut.
  const std::string normalised = NormaliseDir(text);
  if (normalised.size() > max) {
    return Wrong(line, "directory longer than " + std::to_string(max) + " characters");
  }
  dir = normalised;
  return "";
}

// ---- handlers by kind of value ----

Handler DirSetting(std::string ProcessorConfig::*field, std::size_t max = cfg::kDirMax) {
  // The setting functions return closures that hold the member pointer and the limits by value.
  // The tables keep them for the whole run, so capturing by reference would leave them pointing at
  // dead parameters.
  return [field, max](const Line& line, ProcessorConfig& config, ReaderState&) {
    std::string word, dir;
    if (auto e = OneWord(line, word); !e.empty()) return e;
    if (auto e = DirIn(line, word, max, dir); !e.empty()) return e;
    config.*field = dir;
    return std::string();
  };
}

// `emptyAllowed`: the keyword alone clears the name (LOGFILE: no log).
Handler FileSetting(std::string ProcessorConfig::*field, bool emptyAllowed = false) {
  return [field, emptyAllowed](const Line& line, ProcessorConfig& config, ReaderState&) {
    if (emptyAllowed && line.words.empty()) {
      config.*field = "";
      return std::string();
    }
    std::string word;
    if (auto e = OneWord(line, word); !e.empty()) return e;
    // Refused rather than cut, as with directories: a shortened name would point to another file.
    // Nothing else about the name is examined here, neither whether the file exists nor how its
    // path is written.
    if (word.size() > cfg::kFileNameMax) {
      return Wrong(line,
                   "file name longer than " + std::to_string(cfg::kFileNameMax) + " characters");
    }
    config.*field = word;
    return std::string();
  };
}

// The rest of the line, blanks inside kept.
Handler TextSetting(std::string ProcessorConfig::*field, std::size_t max) {
  return [field, max](const Line& line, ProcessorConfig& config, ReaderState&) {
    if (line.value.empty()) return Missing(line);
    // Free texts are cut to their maximum without a report, unlike paths, because a shortened
    // subject or origin is still usable. An origin of 50 characters keeps its first 46.
    config.*field = CutText(line.value, max);
    return std::string();
  };
}

Handler SwitchSetting(bool ProcessorConfig::*field) {
  return [field](const Line& line, ProcessorConfig& config, ReaderState&) {
    std::string word;
    if (auto e = OneWord(line, word); !e.empty()) return e;
    const auto on = ParseSwitch(word);
    if (!on) {
      return Wrong(line, Quoted(word) + " is not a switch (Yes, No, On, Off, True, False, 1, 0)");
    }
    config.*field = *on;
    return std::string();
  };
}

Handler NumberSetting(std::uint32_t ProcessorConfig::*field, std::uint32_t min, std::uint32_t max) {
  return [field, min, max](const Line& line, ProcessorConfig& config, ReaderState&) {
    std::string word;
    std::uint32_t value = 0;
    if (auto e = OneWord(line, word); !e.empty()) return e;
    if (auto e = NumberIn(line, word, min, max, value); !e.empty()) return e;
    config.*field = value;
    return std::string();
  };
}

Handler NumberSetting(std::uint16_t ProcessorConfig::*field, std::uint32_t min = 0,
                      std::uint32_t max = 0xFFFF) {
  return [field, min, max](const Line& line, ProcessorConfig& config, ReaderState&) {
    std::string word;
    std::uint32_t value = 0;
    if (auto e = OneWord(line, word); !e.empty()) return e;
    if (auto e = NumberIn(line, word, min, max, value); !e.empty()) return e;
    // The cast loses nothing as long as `max` stays at 65535 or below, so a new table entry must
    // not ask for more.
    config.*field = static_cast<std::uint16_t>(value);
    return std::string();
  };
}

// A drive for the free-space texts: a number (1 = A, 0 = current) or a
// letter, with or without the colon.
Handler DriveSetting(std::uint16_t ProcessorConfig::*field) {
  return [field](const Line& line, ProcessorConfig& config, ReaderState&) {
    std::string word;
    if (auto e = OneWord(line, word); !e.empty()) return e;
    std::string letter = UpperCaseAscii(word);
    // "C", "c:" and "3" all store 3, since 'C' - 'A' + 1 is 3. Only the exact form of a letter and
    // a colon is shortened; a word like "CD" falls through to NumberIn and is reported as no
    // number.
    if (letter.size() == 2 && letter[1] == ':') letter.resize(1);
    if (letter.size() == 1 && letter[0] >= 'A' && letter[0] <= 'Z') {
      config.*field = static_cast<std::uint16_t>(letter[0] - 'A' + 1);
      return std::string();
    }
    std::uint32_t value = 0;
    // 26 is the number for drive Z, the same upper end that the letters reach.
    if (auto e = NumberIn(line, word, 0, 26, value); !e.empty()) return e;
    config.*field = static_cast<std::uint16_t>(value);
    return std::string();
  };
}

// Kept as written; the destination normaliser decides later whether it is
// a board or a directory, because a directory may be created in between.
Handler DestinationSetting(MessageDestination ProcessorConfig::*field) {
  return [field](const Line& line, ProcessorConfig& config, ReaderState&) {
    std::string word, dir;
    if (auto e = OneWord(line, word); !e.empty()) return e;
    // A plain number may be a board, so the directory length is not tested for it. For other texts
    // DirIn is called for its check alone; the normalised result is thrown away and the original
    // word is stored.
    if (!AllDigits(word)) {
      if (auto e = DirIn(line, word, cfg::kDirMax, dir); !e.empty()) return e;
    }
    // Replacing the whole record clears the board and directory of an earlier line or default, so
    // an old target can't survive beside the new text.
    config.*field = MessageDestination{word, cfg::kNoBoard, ""};
    return std::string();
  };
}

// Keywords of services that this processor does not carry: accepted, kept,
// and without effect.
Handler RawSetting(std::string_view stored) {
  // The key is copied into the closure as a string of its own. Repeated lines add to the same list
  // in file order, and a keyword without a value is kept as an empty entry.
  return [key = std::string(stored)](const Line& line, ProcessorConfig& config, ReaderState&) {
    config.otherKeywords[key].push_back(line.value);
    return std::string();
  };
}

// "pack command | unpack command": the commands run without a shell, so
// "|" cannot be part of either.
std::string SplitCommands(const Line& line, const std::string& text, std::string& pack,
                          std::string& unpack) {
  const std::size_t bar = text.find('|');
  // Exactly one bar is accepted. Either side may be empty: "| arj e %1 %2" gives a slot that can
  // unpack but has no pack command. An empty unpack side has a further effect, since
  // IdentifyArchiver passes over such slots.
  if (bar == std::string::npos || text.find('|', bar + 1) != std::string::npos) {
    return Wrong(line, "expected pack command | unpack command");
  }
  pack = Trim(std::string_view(text).substr(0, bar));
  unpack = Trim(std::string_view(text).substr(bar + 1));
  if (pack.size() > cfg::kArchiverCommandMax || unpack.size() > cfg::kArchiverCommandMax) {
    return Wrong(line,
                 "command longer than " + std::to_string(cfg::kArchiverCommandMax) + " characters");
  }
  return "";
}

Handler ArchiverCommands(int slot) {
  return [slot](const Line& line, ProcessorConfig& config, ReaderState&) {
    if (line.value.empty()) return Missing(line);
    std::string pack, unpack;
    if (auto e = SplitCommands(line, line.value, pack, unpack); !e.empty()) return e;
    // Just the two commands of the slot change. Its name, signature and offset keep what the
    // defaults or earlier lines gave them.
    config.archiver(slot).packCommand = pack;
    config.archiver(slot).unpackCommand = unpack;
    return std::string();
  };
}

std::string SlotIn(const Line& line, const std::string& text, int& slot) {
  std::uint32_t value = 0;
  // The range check here is what ProcessorConfig::archiver demands from its caller; it subtracts 1
  // and indexes the array without a test of its own.
  if (auto e = NumberIn(line, text, 1, cfg::kArchiverSlots, value); !e.empty()) return e;
  slot = static_cast<int>(value);
  return "";
}

// ARCHIVER slot name pack | unpack
std::string Archiver(const Line& line, ProcessorConfig& config, ReaderState&) {
  if (line.words.size() < 2) return Missing(line);
  int slot = 0;
  if (auto e = SlotIn(line, line.words[0], slot); !e.empty()) return e;
  // The inner call drops the slot number and the outer one takes the name, so `commands` is the
  // untouched rest of the line. For "10 RAR rar a %1 %2 | rar e %1 %2" the name is "RAR" and the
  // commands begin at "rar a". Joining the split words again would lose the original spacing.
  const auto [name, commands] = SplitFirst(SplitFirst(line.value).second);
  // A bar in this place means that the name was left out and the word belongs to the commands, as
  // in "10 | rar e %1".
  if (name.empty() || name.find('|') != std::string::npos) {
    return Wrong(line, "missing archiver name");
  }
  std::string pack, unpack;
  if (auto e = SplitCommands(line, commands, pack, unpack); !e.empty()) return e;
  // The signature is not part of this line. A slot that has none stays unrecognised until an
  // ARCSIGN line supplies it; the two lines may come in either order.
  ArchiverEntry& entry = config.archiver(slot);
  entry.name = CutText(name, cfg::kArchiverNameMax);
  entry.packCommand = pack;
  entry.unpackCommand = unpack;
  return "";
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// ARCSIGN slot offset signature; the signature in hex digits (60EA) or as
// a text in double quotes ("PK").
std::string ArchiverSignature(const Line& line, ProcessorConfig& config, ReaderState&) {
  // The value is split again with quotes respected, because a signature text may contain blanks
  // that `line.words` would have cut at.
  std::vector<Word> words;
  if (!SplitQuoted(line.value, words)) return Wrong(line, "missing closing quote");
  if (words.size() < 3) return Missing(line);
  if (words.size() > 3) {
    return Wrong(line, "unexpected " + Quoted(words[3].text) + " after the value");
  }
  int slot = 0;
  if (auto e = SlotIn(line, words[0].text, slot); !e.empty()) return e;
  std::int32_t offset = 0;
  if (!ParseSignedDecimal(words[1].text, offset)) {
    return Wrong(line, Quoted(words[1].text) + " is not an offset");
  }
  std::string signature;
  if (words[2].quoted) {
    signature = words[2].text;
  } else {
    const std::string& hex = words[2].text;
    // Each pair of digits makes one byte: "60EA" gives 6 * 16 + 0 = 96 and 14 * 16 + 10 = 234. The
    // loop stops at the first bad pair and leaves the judgement to the length test after it.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      const int high = HexDigit(hex[i]);
      const int low = HexDigit(hex[i + 1]);
      if (high < 0 || low < 0) break;
      signature += static_cast<char>(high * 16 + low);
    }
    // Twice the number of bytes must equal the number of digits. "60GA" yields one byte for four
    // characters and fails, and the odd length of "60E" is caught separately.
    if (hex.size() % 2 != 0 || signature.size() * 2 != hex.size()) {
      return Wrong(line, Quoted(hex) + " is not a signature (hex digits, or a text in quotes)");
    }
  }
  if (signature.empty() || signature.size() > cfg::kSignatureMax) {
    return Wrong(line, "a signature has 1 to " + std::to_string(cfg::kSignatureMax) + " bytes");
  }
  // The bytes must lie within the 60 bytes that are read from the head or
  // the tail of a bundle, or the slot could never match.
  const auto len = static_cast<std::int32_t>(signature.size());
  // With a two-byte signature the offsets 0..58 and -60..-2 pass: 58 + 2 just reaches 60, while -1
  // would leave a single byte before the end. The check also makes the later cast to 16 bits
  // lossless.
  if ((offset >= 0 && offset + len > 60) || (offset < 0 && (-offset < len || -offset > 60))) {
    return Wrong(
        line, "offset " + words[1].text + " puts the signature outside the first or last 60 bytes");
  }
  ArchiverEntry& entry = config.archiver(slot);
  entry.signatureOffset = static_cast<std::int16_t>(offset);
  entry.signature = signature;
  return "";
}

std::string MainAddress(const Line& line, ProcessorConfig& config, ReaderState&) {
  std::string word;
  NetAddress address;
  if (auto e = OneWord(line, word); !e.empty()) return e;
  if (auto e = AddressIn(line, word, address); !e.empty()) return e;
  config.mainAddress = address;
  return "";
}

// AKA address[@domain] [domain] [NOSEENBY]
std::string Aka(const Line& line, ProcessorConfig& config, ReaderState&) {
  if (line.words.empty()) return Missing(line);
  AkaEntry aka;
  std::string domain;
  if (auto e = AddressIn(line, line.words[0], aka.address, &domain); !e.empty()) return e;
  // NOSEENBY and the domain may come in either order. A domain attached with '@' already fills
  // `domain`, so a further plain word is then reported as unexpected, as is a second domain word.
  for (std::size_t i = 1; i < line.words.size(); ++i) {
    if (UpperCaseAscii(line.words[i]) == "NOSEENBY") {
      aka.notInSeenBy = true;
    } else if (domain.empty()) {
      domain = line.words[i];
    } else {
      return Wrong(line, "unexpected " + Quoted(line.words[i]) + " after the value");
    }
  }
  // Tested after the syntax, so a malformed line is reported for its own mistake even when the
  // list is full. Repeated addresses are not looked for; each accepted line adds an entry.
  if (config.akas.size() >= cfg::kMaxAkas) return TooMany(line, cfg::kMaxAkas);
  aka.domain = CutText(domain, cfg::kDomainMax);
  config.akas.push_back(aka);
  return "";
}

std::string Mailer(const Line& line, ProcessorConfig& config, ReaderState&) {
  std::string word;
  if (auto e = OneWord(line, word); !e.empty()) return e;
  static const std::map<std::string, std::uint8_t> kNames = {
      {"0", kMailerBinkley},       {"BINKLEY", kMailerBinkley},     {"BINKLEYTERM", kMailerBinkley},
      {"1", kMailerFrontDoor},     {"FRONTDOOR", kMailerFrontDoor}, {"2", kMailerDBridge},
      {"DBRIDGE", kMailerDBridge}, {"D'BRIDGE", kMailerDBridge},
  };
  // The map keys are in upper case, hence the conversion before the lookup. Only kinds 0 to 2 can
  // come out of this handler.
  const auto it = kNames.find(UpperCaseAscii(word));
  if (it == kNames.end()) {
    return Wrong(line,
                 Quoted(word) + " is not a mailer (BinkleyTerm, FrontDoor, D'Bridge or 0, 1, 2)");
  }
  config.mailerKind = it->second;
  return "";
}

std::string DupeCheckMode(const Line& line, ProcessorConfig& config, ReaderState&) {
  std::string word;
  std::uint32_t value = 0;
  if (auto e = OneWord(line, word); !e.empty()) return e;
  // The whole range of the byte is accepted, not just the two modes that have a meaning; the
  // field's own rule is that other values switch the check off.
  if (auto e = NumberIn(line, word, 0, 255, value); !e.empty()) return e;
  config.dupeCheckMode = static_cast<std::uint8_t>(value);
  return "";
}

// The areafix and filefix names: the first line of the file replaces the
// built-in names, later lines add to them.
Handler FixNames(std::array<std::string, cfg::kFixNameSlots> ProcessorConfig::*field,
                 bool ReaderState::*given) {
  return [field, given](const Line& line, ProcessorConfig& config, ReaderState& state) {
    if (line.words.empty()) return Missing(line);
    // The work is done on a copy of the list. The built-in names are blanked in it on the first
    // line of the file, and would be lost along with nothing to replace them if a full list were
    // found only afterwards.
    auto names = config.*field;
    if (!(state.*given)) names.fill("");
    std::size_t next = 0;
    while (next < names.size() && !names[next].empty()) ++next;
    if (next + line.words.size() > names.size()) return TooMany(line, names.size());
    for (const auto& word : line.words) {
      names[next++] = CutText(UpperCaseNational(word), cfg::kFixNameMax);
    }
    config.*field = names;
    // The flag is set last, after the checks. ReadConfig protects the configuration by working on
    // a copy but passes the state itself, so a handler must not change the state on a line it then
    // rejects.
    state.*given = true;
    return std::string();
  };
}

std::string ExternalName(const Line& line, ProcessorConfig& config, ReaderState&) {
  if (line.value.empty()) return Missing(line);
  if (config.externalNames.size() >= cfg::kMaxExternalNames) {
    return TooMany(line, cfg::kMaxExternalNames);
  }
  // The whole value is one name, blanks included and without quotes, so several names need several
  // lines.
  config.externalNames.push_back(CutText(UpperCaseNational(line.value), cfg::kPersonNameMax));
  return "";
}

std::string PackNetmailFor(const Line& line, ProcessorConfig& config, ReaderState&) {
  if (line.value.empty()) return Missing(line);
  // An empty string marks a free slot, and the value was checked not to be empty, so entries fill
  // the array from the front in file order.
  for (auto& slot : config.packNetmailFor) {
    if (slot.empty()) {
      slot = CutText(line.value, cfg::kPackEntryMax);
      return "";
    }
  }
  return TooMany(line, cfg::kPackNetmailSlots);
}

// NETMAILGROUP own-address member-address...
std::string NetmailGroup(const Line& line, ProcessorConfig& config, ReaderState&) {
  if (line.words.size() < 2) return Missing(line);
  NetAddress own;
  if (auto e = AddressIn(line, line.words[0], own); !e.empty()) return e;
  std::vector<NetAddress> members;
  // The members are gathered before the group is searched, so one bad address rejects the line
  // with nothing added.
  for (std::size_t i = 1; i < line.words.size(); ++i) {
    NetAddress member;
    if (auto e = AddressIn(line, line.words[i], member); !e.empty()) return e;
    members.push_back(member);
  }
  auto group = std::find_if(config.netmailBoardGroups.begin(), config.netmailBoardGroups.end(),
                            [&](const NetmailBoardGroup& g) { return g.own == own; });
  if (group == config.netmailBoardGroups.end()) {
    if (config.netmailBoardGroups.size() >= cfg::kMaxNetmailBoardGroups) {
      return TooMany(line, cfg::kMaxNetmailBoardGroups);
    }
    if (members.size() > cfg::kMaxGroupMembers) return TooMany(line, cfg::kMaxGroupMembers);
    config.netmailBoardGroups.push_back(NetmailBoardGroup{own, members});
    return "";
  }
  // A second line for the same own address extends its group, and the limit covers the sum: 15
  // members and 6 more make 21 and are refused, with the first 15 left in place.
  if (group->members.size() + members.size() > cfg::kMaxGroupMembers) {
    return TooMany(line, cfg::kMaxGroupMembers);
  }
  group->members.insert(group->members.end(), members.begin(), members.end());
  return "";
}

// ZONEOUTBOUND zone directory; a zone named again gets the new directory.
std::string ZoneOutboundLine(const Line& line, ProcessorConfig& config, ReaderState&) {
  if (line.words.size() < 2) return Missing(line);
  if (line.words.size() > 2) {
    return Wrong(line, "unexpected " + Quoted(line.words[2]) + " after the value");
  }
  std::uint32_t zone = 0;
  std::string dir;
  if (auto e = NumberIn(line, line.words[0], 1, 0xFFFF, zone); !e.empty()) return e;
  if (auto e = DirIn(line, line.words[1], cfg::kDirMax, dir); !e.empty()) return e;
  // An existing zone is looked for before the size test, so its directory can still be replaced
  // when the list is full. This also keeps at most one entry per zone from the lines of the file.
  for (auto& entry : config.zoneOutbounds) {
    if (entry.zone == zone) {
      entry.dir = dir;
      return "";
    }
  }
  if (config.zoneOutbounds.size() >= cfg::kMaxZoneOutbounds) {
    return TooMany(line, cfg::kMaxZoneOutbounds);
  }
  config.zoneOutbounds.push_back(ZoneOutbound{static_cast<std::uint16_t>(zone), dir});
  return "";
}

std::string RuleNameIn(const Line& line, const Word& word, std::string& name) {
  if (word.text.empty()) return Wrong(line, "empty name");
  // An empty name is possible only through a quoted "" and is refused, while an overlong one is
  // cut to its maximum without a report.
  name = CutText(word.text, cfg::kPersonNameMax);
  return "";
}

std::string PatternIn(const Line& line, const std::string& text, AddressPattern& pattern) {
  if (!ParseRulePattern(text, pattern)) {
    return Wrong(line, Quoted(text) + " is not an address pattern (e.g. 2:292/*.* or 2:ALL)");
  }
  return "";
}

// FORWARD name pattern [KILL] target-name target-address ...
std::string Forward(const Line& line, ProcessorConfig& config, ReaderState&) {
  std::vector<Word> words;
  if (!SplitQuoted(line.value, words)) return Wrong(line, "missing closing quote");
  if (words.size() < 4) return Missing(line);
  ForwardRule rule;
  if (auto e = RuleNameIn(line, words[0], rule.name); !e.empty()) return e;
  rule.name = UpperCaseNational(rule.name);
  if (auto e = PatternIn(line, words[1].text, rule.pattern); !e.empty()) return e;
  std::size_t i = 2;
  // Only the bare word counts as the option. A target who is really called Kill has to be written
  // in quotes.
  if (!words[i].quoted && UpperCaseAscii(words[i].text) == "KILL") {
    rule.deleteSource = true;
    ++i;
  }
  if (i >= words.size()) return Wrong(line, "no target");
  // Targets are read in pairs of name and address, so `i` moves by two. In `"Jane Roe" 2:* KILL
  // Sysop 2:280/1` the pair starts at index 3; a name with nothing after it is reported by the
  // test on i + 1.
  for (; i < words.size(); i += 2) {
    ForwardTarget target;
    if (auto e = RuleNameIn(line, words[i], target.name); !e.empty()) return e;
    if (i + 1 >= words.size()) {
      return Wrong(line, "target " + Quoted(words[i].text) + " has no address");
    }
    if (auto e = AddressIn(line, words[i + 1].text, target.address); !e.empty()) return e;
    if (rule.targets.size() >= cfg::kMaxForwardTargets) {
      return Wrong(line, "more than " + std::to_string(cfg::kMaxForwardTargets) + " targets");
    }
    rule.targets.push_back(target);
  }
  // The rule joins the list only when all its targets were read. The order of the lines is kept,
  // as new rules go to the end.
  if (config.forwardRules.size() >= cfg::kMaxForwardRules) {
    return TooMany(line, cfg::kMaxForwardRules);
  }
  config.forwardRules.push_back(rule);
  return "";
}

// READDRESS name pattern new-address
std::string Readdress(const Line& line, ProcessorConfig& config, ReaderState&) {
  std::vector<Word> words;
  if (!SplitQuoted(line.value, words)) return Wrong(line, "missing closing quote");
  if (words.size() < 3) return Missing(line);
  // A name with a blank that was not put in quotes usually shows up here or as a wrong pattern,
  // because its second half counts as a word of its own.
  if (words.size() > 3) {
    return Wrong(line, "unexpected " + Quoted(words[3].text) + " after the value");
  }
  ReaddressRule rule;
  if (auto e = RuleNameIn(line, words[0], rule.name); !e.empty()) return e;
  rule.name = UpperCaseNational(rule.name);
  if (auto e = PatternIn(line, words[1].text, rule.pattern); !e.empty()) return e;
  if (auto e = AddressIn(line, words[2].text, rule.newAddress); !e.empty()) return e;
  if (config.readdressRules.size() >= cfg::kMaxReaddressRules) {
    return TooMany(line, cfg::kMaxReaddressRules);
  }
  config.readdressRules.push_back(rule);
  return "";
}

// BUNDLELIMIT pattern max-kb [max-age-days]
std::string BundleLimitLine(const Line& line, ProcessorConfig& config, ReaderState&) {
  if (line.words.size() < 2) return Missing(line);
  if (line.words.size() > 3) {
    return Wrong(line, "unexpected " + Quoted(line.words[3]) + " after the value");
  }
  BundleLimit limit;
  std::uint32_t kb = 0;
  // Stays 0 when the third word is left out, which means no age limit. "2:* 500" therefore limits
  // the size alone.
  std::uint32_t days = 0;
  if (auto e = PatternIn(line, line.words[0], limit.pattern); !e.empty()) return e;
  if (auto e = NumberIn(line, line.words[1], 0, 0xFFFF, kb); !e.empty()) return e;
  if (line.words.size() == 3) {
    if (auto e = NumberIn(line, line.words[2], 0, 0xFFFF, days); !e.empty()) return e;
  }
  if (config.bundleLimits.size() >= cfg::kMaxBundleLimits) {
    return TooMany(line, cfg::kMaxBundleLimits);
  }
  limit.maxKB = static_cast<std::uint16_t>(kb);
  limit.maxAgeDays = static_cast<std::uint16_t>(days);
  // Appended in file order, which matters because the first matching limit counts: a pattern for
  // one system has to stand before a wider one that covers it too.
  config.bundleLimits.push_back(limit);
  return "";
}

// ROUTE via-address pattern [pattern ...]
std::string RouteLine(const Line& line, ProcessorConfig& config, ReaderState&) {
  if (line.words.size() < 2) return Missing(line);
  // The first word is the via address, so the rest are patterns; size() - 1 can't wrap, because
  // fewer than two words were refused just before.
  if (line.words.size() - 1 > cfg::kMaxRoutePatterns) {
    return Wrong(line, "more than " + std::to_string(cfg::kMaxRoutePatterns) + " patterns");
  }
  RouteRule rule;
  if (auto e = AddressIn(line, line.words[0], rule.via); !e.empty()) return e;
  for (std::size_t i = 1; i < line.words.size(); ++i) {
    AddressPattern pattern;
    if (auto e = PatternIn(line, line.words[i], pattern); !e.empty()) return e;
    rule.patterns.push_back(pattern);
  }
  if (config.routes.size() >= cfg::kMaxRoutes) return TooMany(line, cfg::kMaxRoutes);
  // Lines with the same via address are not merged. Their place in the list decides which one
  // wins, and merging would move patterns past the rules in between.
  config.routes.push_back(rule);
  return "";
}

// ATTACHPATH directory
std::string AttachPathLine(const Line& line, ProcessorConfig& config, ReaderState&) {
  if (line.words.size() != 1) {
    return line.words.empty() ? Missing(line)
                              : Wrong(line, "unexpected " + Quoted(line.words[1]) + " after the value");
  }
  std::string dir;
  if (auto e = DirIn(line, line.words[0], cfg::kDirMax, dir); !e.empty()) return e;
  if (config.attachDirs.size() >= cfg::kMaxAttachDirs) return TooMany(line, cfg::kMaxAttachDirs);
  config.attachDirs.push_back(dir);
  return "";
}

// ---- the keyword tables ----

using C = ProcessorConfig;

// Handlers of the stored keyword table, by stored form.
const std::map<std::string_view, Handler>& TableHandlers() {
  // Built once, on the first call, and kept until the program ends, which is why FindHandler may
  // hand out pointers into it. FindHandler goes through kKeywordTable first, so an entry here has
  // no effect unless its key stands there too, spelled exactly the same.
  static const std::map<std::string_view, Handler> handlers{
      {"PATHSTRI", RawSetting("PATHSTRI")},
      {"SEENBYST", RawSetting("SEENBYST")},
      {"OUTBOUND", DirSetting(&C::outboundDir)},
      {"OUTPACKE", DirSetting(&C::outPacketDir)},
      {"INPACKET", DirSetting(&C::unpackDir)},
      {"DELETEFI", SwitchSetting(&C::deleteProcessedFiles)},
      {"FILES", DirSetting(&C::inboundDir)},
      {"ORIGIN", TextSetting(&C::defaultOrigin, cfg::kOriginMax)},
      {"MAILER", Mailer},
      {"NODEADR", MainAddress},
      {"BADMESSA", DestinationSetting(&C::badDest)},
      {"POINTNET", NumberSetting(&C::pointNet)},
      {"SWAPDRIV", DirSetting(&C::swapDir, cfg::kSwapDirMax)},
      {"SWAPEMS", SwitchSetting(&C::swapUseEms)},
      {"MESSAGEB", DirSetting(&C::messageBaseDir)},
      {"MAILPATH", RawSetting("MAILPATH")},
      {"POINTSYS", RawSetting("POINTSYS")},
      {"NETMAIL", DirSetting(&C::netmailDir)},
      {"KILLNETM", RawSetting("KILLNETM")},
      {"DUPEMESS", DestinationSetting(&C::dupeDest)},
      {"ILLEGALM", DestinationSetting(&C::illegalDest)},
      {"AKA", Aka},
      {"BOARD", RawSetting("BOARD")},
      {"AREAFIXL", FileSetting(&C::areafixLogFile)},
      {"LOGFILE", FileSetting(&C::logFile, true)},
      {"FILEFIXL", FileSetting(&C::filefixLogFile)},
      {"NEWFILES", RawSetting("NEWFILES")},
      {"FILEFIXC", RawSetting("FILEFIXC")},
      {"EXTERNNA", ExternalName},
      {"STATLOG", FileSetting(&C::statisticsLogFile)},
      {"PKZIP", ArchiverCommands(cfg::kSlotPkzip)},
      {"LHARC", ArchiverCommands(cfg::kSlotLharc)},
      {"PAK", ArchiverCommands(cfg::kSlotPak)},
      {"PKARC", ArchiverCommands(cfg::kSlotPkarc)},
      {"ZOO", ArchiverCommands(cfg::kSlotZoo)},
      {"LHA", ArchiverCommands(cfg::kSlotLha)},
      {"ARJ", ArchiverCommands(cfg::kSlotArj)},
      {"USERARC", ArchiverCommands(cfg::kSlotUserArc)},
      {"MAXMSGSI", NumberSetting(&C::maxMessageSize)},
      {"MAXEXPOR", NumberSetting(&C::maxExportSize)},
      {"FILEFIXA", RawSetting("FILEFIXA")},
      {"SYSOP", TextSetting(&C::sysopName, cfg::kTextMax)},
      {"ORIGINRE", RawSetting("ORIGINRE")},
      {"SYSTEMPA", RawSetting("SYSTEMPA")},
      {"AREACONF", RawSetting("AREACONF")},
      {"BADFILES", RawSetting("BADFILES")},
      {"NEWMESSA", DestinationSetting(&C::newAreaDest)},
      {"ALERTMES", DestinationSetting(&C::alertDest)},
      {"ECHOQUER", TextSetting(&C::echoQuerySubject, cfg::kTextMax)},
      {"ECHONOTI", TextSetting(&C::echoNotifySubject, cfg::kTextMax)},
      {"FILEQUER", TextSetting(&C::fileQuerySubject, cfg::kTextMax)},
      {"ECHOALER", TextSetting(&C::echoAlertSubject, cfg::kTextMax)},
      {"SYSOPALE", TextSetting(&C::sysopAlertSubject, cfg::kTextMax)},
      {"FILEADDT", RawSetting("FILEADDT")},
      {"FTSCNAME", RawSetting("FTSCNAME")},
      {"MAILERPA", RawSetting("MAILERPA")},
      {"NETOUTBO", RawSetting("NETOUTBO")},
      {"MINIMPFR", NumberSetting(&C::minFreeInboundKb)},
      {"MINEXPFR", NumberSetting(&C::minFreeWorkKb)},
      {"ADDAREA", RawSetting("ADDAREA")},
      {"AREAFIXN", FixNames(&C::areafixNames, &ReaderState::areafixNamesGiven)},
      {"FILEFIXN", FixNames(&C::filefixNames, &ReaderState::filefixNamesGiven)},
      {"ZONEGATE", RawSetting("ZONEGATE")},
      {"DBRIDGEP", RawSetting("DBRIDGEP")},
      {"CONFIGPA", RawSetting("CONFIGPA")},
      {"ZEROMSGC", RawSetting("ZEROMSGC")},
      {"FORWARD", Forward},
      {"READDRES", Readdress},
      {"TEARREPL", SwitchSetting(&C::tearLineReplace)},
  };
  return handlers;
}

// Settings that the stored table has no keyword for. Written in full.
const std::vector<std::pair<std::string, Handler>>& OwnHandlers() {
  static const std::vector<std::pair<std::string, Handler>> handlers{
      {"SEMAPHOREDIR", DirSetting(&C::semaphoreDir)},
      {"BBSDIR", DirSetting(&C::bbsDir)},
      {"NETMAILGROUP", NetmailGroup},
      {"ZONEOUTBOUND", ZoneOutboundLine},
      {"BUNDLELIMIT", BundleLimitLine},
      {"ROUTE", RouteLine},
      {"ATTACHPATH", AttachPathLine},
      {"DUPECHECKMODE", DupeCheckMode},
      // At most 4 million keys (32 MB of memory).
      {"DUPECAPACITY", NumberSetting(&C::dupeCapacity, 0, 4000000)},
      {"RUNWAIT", NumberSetting(&C::runWaitSeconds)},
      {"MAXUNPACKSIZE", NumberSetting(&C::maxUnpackMb, 1)},
      {"WORKDRIVE", DriveSetting(&C::workDrive)},
      {"INBOUNDDRIVE", DriveSetting(&C::inboundDrive)},
      {"PACKNETMAIL", PackNetmailFor},
      {"ARCHIVER", Archiver},
      {"ARCSIGN", ArchiverSignature},
      {"SHOWDETAILS", SwitchSetting(&C::showDetails)},
      {"AREAFIXENABLED", SwitchSetting(&C::areafixEnabled)},
      {"FILEFIXENABLED", SwitchSetting(&C::filefixEnabled)},
      {"CHECKDUPES", SwitchSetting(&C::checkDupes)},
      {"CHECKILLEGAL", SwitchSetting(&C::checkIllegal)},
      {"CHECKPASSWORD", SwitchSetting(&C::checkPacketPassword)},
      {"LOOSEPASSWORD", SwitchSetting(&C::checkLoosePacketPassword)},
      {"NOADDPATH", SwitchSetting(&C::noAddPath)},
      {"NOADDSEENBY", SwitchSetting(&C::noAddSeenBy)},
      {"ZONESEENBY", SwitchSetting(&C::zoneLimitedSeenBy)},
      {"POINTINZONEPATH", SwitchSetting(&C::pointInZonePath)},
      {"IMPORTNETMAIL", SwitchSetting(&C::importNetmailToBase)},
      {"KILLEMPTY", SwitchSetting(&C::killEmptyMessages)},
      {"LINKDATABASE", SwitchSetting(&C::useLinkDatabase)},
      {"QUICKSCAN", SwitchSetting(&C::quickScan)},
      {"NOFORWARDONIMPORT", SwitchSetting(&C::noForwardOnImport)},
      {"AREAORIGIN", SwitchSetting(&C::useAreaOrigin)},
      {"NETNODEBUNDLES", SwitchSetting(&C::netNodeBundleNames)},
      {"POINTDIRS", SwitchSetting(&C::binkleyPointDirs)},
      {"PACKHOLD", SwitchSetting(&C::packHold)},
      {"PACKCRASH", SwitchSetting(&C::packCrash)},
      {"PACKINTRANSIT", SwitchSetting(&C::packInTransit)},
      {"PACKLOCAL", SwitchSetting(&C::packLocal)},
      {"CREATESEMAPHORES", SwitchSetting(&C::createSemaphores)},
      {"RESCANNETMAIL", SwitchSetting(&C::rescanNetmailFolder)},
      {"MAILERONLINE", SwitchSetting(&C::mailerOnline)},
      {"KILLREQUESTS", SwitchSetting(&C::killProcessedRequests)},
      {"NOSWAP", SwitchSetting(&C::swapDisabled)},
      {"FLUSHAFTERWRITE", SwitchSetting(&C::flushAfterWrite)},
  };
  return handlers;
}

// A keyword of the stored table matches on its stored form: a longer word
// by its first eight characters (MAXMSGSIZE), a shorter one exactly.
const Handler* FindHandler(const std::string& keyword) {
  // MAXMSGSIZE is found through its first eight characters, MAXMSGSI. NETMAILGROUP does not match
  // the stored NETMAIL, which has seven characters: a word of eight or more is compared only with
  // stored forms of exactly eight. It then goes on to the second table, where the full name must
  // fit.
  for (std::string_view stored : kKeywordTable) {
    const bool match = keyword.size() >= 8
                           ? stored.size() == 8 && std::string_view(keyword).substr(0, 8) == stored
                           : keyword == stored;
    if (match) {
      const auto it = TableHandlers().find(stored);
      // A null pointer makes ReadConfig report an unknown keyword, so a stored form without a
      // handler is not silently accepted.
      return it == TableHandlers().end() ? nullptr : &it->second;
    }
  }
  for (const auto& [own, handler] : OwnHandlers()) {
    if (keyword == own) return &handler;
  }
  return nullptr;
}

// ---- the file ----

DosError ReadFileText(Host& host, const std::string& path, std::string& text) {
  // On a failed read the text may already hold the chunks before the error; ReadConfig uses it
  // only when the status is good. The file is closed on both ways out, and the status of closing
  // is dropped, as nothing was written.
  std::unique_ptr<HostFile> file;
  if (DosError e = host.openFile(path, OpenMode::Read, file); e != dos::kOk) return e;
  std::vector<std::uint8_t> chunk(4096);
  while (true) {
    std::size_t got = 0;
    if (DosError e = file->read(chunk, got); e != dos::kOk) {
      IgnoreStatus(file->close());
      return e;
    }
    // A read of zero bytes is the end of the file. A short read is not, so the loop goes on and
    // appends just the `got` bytes that are valid in the chunk.
    if (got == 0) break;
    text.append(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
  }
  IgnoreStatus(file->close());
  return dos::kOk;
}

}  // namespace

// Opens the pattern check to other parts of the program, so that they accept and refuse the same
// texts as the FORWARD, ROUTE and BUNDLELIMIT lines.
bool ParsePatternWord(const std::string& text, AddressPattern& pattern) {
  return ParseRulePattern(text, pattern);
}

const std::vector<std::string>& OwnConfigKeywords() {
  // The list is derived once from the handler table itself, so a keyword added there appears here
  // without a second place to maintain.
  static const std::vector<std::string> words = [] {
    std::vector<std::string> list;
    for (const auto& entry : OwnHandlers()) list.push_back(entry.first);
    return list;
  }();
  return words;
}

ConfigReadResult ReadConfig(Host& host, const std::string& path, ProcessorConfig& config) {
  ConfigReadResult result;
  std::string text;
  const DosError error = ReadFileText(host, path, text);
  if (error == dos::kFileNotFound || error == dos::kPathNotFound) {
    result.problems.push_back({path, 0, "file not found"});
    return result;
  }
  // A file that exists but can't be read counts as found and carries a problem instead.
  // ConfigCheck uses the difference to choose its reason.
  result.fileFound = true;
  if (error != dos::kOk) {
    result.problems.push_back({path, 0, "can't read the file: " + DosErrorText(error)});
    return result;
  }
  // Ctrl-Z is the end-of-text mark of DOS and CP/M; whatever an editor left behind it is ignored.
  // It is cut before the line loop, which holds views into `text` and needs it unchanged from
  // there on.
  if (const std::size_t eof = text.find('\x1A'); eof != std::string::npos) text.resize(eof);
  // Editors of today may start the file with a UTF-8 byte-order mark; it
  // is no part of the first keyword.
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);

  ReaderState state;
  int number = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    // The last line may lack its newline. `start` then becomes size + 1, which ends the loop just
    // as well as size does.
    if (end == std::string::npos) end = text.size();
    std::string_view raw(text.data() + start, end - start);
    start = end + 1;
    ++number;
    // Removing the carriage return here lets files with DOS and Unix line ends read alike; Trim
    // would not take it, as it knows only blanks and tabs.
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

    // A ';' ends the value wherever it stands: the setup program reads
    // the origin up to a ';' and every other keyword follows that rule.
    std::string content = Trim(raw.substr(0, raw.find(';')));
    // Skipped lines have been counted already, so the numbers in the problems agree with those an
    // editor shows. A '#' makes a comment only at the start of a line; further on it belongs to
    // the value.
    if (content.empty() || content[0] == '#') continue;

    Line line;
    auto [keyword, value] = SplitFirst(content);
    line.keyword = UpperCaseAscii(keyword);
    line.value = value;
    line.words = SplitWords(line.value);
    const Handler* handler = FindHandler(line.keyword);
    if (handler == nullptr) {
      // Shows the keyword as the sysop typed it, not the upper-case form, which makes it easier to
      // find in the file.
      result.problems.push_back({path, number, "unknown keyword " + Quoted(keyword)});
      continue;
    }
    // Work on a copy so that a line with a problem changes nothing.
    ProcessorConfig changed = config;
    // The state is passed directly and not as a copy, so undoing a bad line covers the
    // configuration alone.
    if (std::string problem = (*handler)(line, changed, state); !problem.empty()) {
      result.problems.push_back({path, number, problem});
      continue;
    }
    config = std::move(changed);
  }
  return result;
}

void NormaliseDestination(Host& host, MessageDestination& destination) {
  // Both results are cleared and worked out anew from the text, so the call may be repeated, for
  // example after a directory has been created.
  destination.board = cfg::kNoBoard;
  destination.dir.clear();
  const std::string& text = destination.text;
  std::uint32_t board = 0;
  // "200" becomes a board, while "0" and "201" fall through and are tried as directory names. A
  // number in the board range wins over a directory of the same name.
  if (ParseDecimal(text, board) && board >= 1 && board <= 200) {
    destination.board = static_cast<std::uint16_t>(board);
    return;
  }
  if (text.empty()) return;
  const std::string dir = NormaliseDir(text);
  // When the directory is missing or too long both results stay unset; that is the state
  // ConfigCheck reports for a text that is not empty.
  if (dir.size() <= cfg::kDirMax && host.directoryExists(dir)) destination.dir = dir;
}

namespace {

struct NamedDir {
  const char* keyword;
  const std::string* dir;
};

}  // namespace

bool ConfigCheck(Host& host, const ProcessorConfig& config, const ConfigReadResult& read,
                 std::vector<std::string>& reasons) {
  // The reasons are appended to what the caller already has. Comparing with this size at the end
  // makes the answer true only for reasons found here: true means there is something to report.
  const std::size_t before = reasons.size();

  if (!read.fileFound) {
    reasons.push_back("The configuration file was not found");
  } else if (!read.problems.empty()) {
    const std::size_t n = read.problems.size();
    // The problems are only counted here; their texts stay in the read result for the caller to
    // print. The file name is taken from the first one, as they come from a single ReadConfig
    // call.
    reasons.push_back(std::to_string(n) + (n == 1 ? " problem" : " problems") + " in " +
                      read.problems.front().file);
  }

  if (config.mainAddress.zone == 0 || config.mainAddress.net == 0) {
    reasons.push_back("NODEADR: no main address (zone and net must not be 0)");
  }
  if (config.mailerKind > kMailerDBridge) {
    reasons.push_back("MAILER: unknown mailer " + std::to_string(config.mailerKind));
  }
  // Texts are read into a buffer of maxMessageSize + 1024 bytes, which has
  // to stay within 64 KB like the DOS buffer did.
  if (config.maxMessageSize < 1024 || config.maxMessageSize > 0xFFFF - 1024) {
    reasons.push_back("MAXMSGSIZE: " + std::to_string(config.maxMessageSize) +
                      " is outside 1024..64511");
  }
  // 0 means that no point net is in use, so it is left out of the comparison.
  if (config.pointNet != 0 && config.pointNet == config.mainAddress.net) {
    reasons.push_back("POINTNET: the point net is the net of the main address");
  }

  // The netmail folder must be named: netmail written into whatever the
  // current directory happens to be is lost to the mailer and the sysop.
  if (config.netmailDir.empty()) reasons.push_back("NETMAIL: no directory given");

  // Two mail directories in one place would mix mail that must stay apart:
  // unpacked echomail would be read again as loose inbound packets, without
  // the password check, or packets before bundling would be sent as they are.
  // They are compared as the host finds them: an unset directory is the
  // current one, and "in/./", "IN" or a link name the same place as "in".
  const NamedDir mailDirs[] = {
      {"NETMAIL", &config.netmailDir},   {"FILES", &config.inboundDir},
      {"INPACKETS", &config.unpackDir},  {"OUTPACKETS", &config.outPacketDir},
      {"OUTBOUND", &config.outboundDir},
  };
  // Starting j behind i visits each pair once and never compares a directory with itself; five
  // directories make ten pairs.
  for (std::size_t i = 0; i < std::size(mailDirs); ++i) {
    for (std::size_t j = i + 1; j < std::size(mailDirs); ++j) {
      if (host.sameDirectory(*mailDirs[i].dir, *mailDirs[j].dir)) {
        // One of the two may be unset and still be the same place as a named one. The named path
        // is shown then, and the words for the current directory appear only when both are empty.
        const std::string& shown = mailDirs[i].dir->empty() ? *mailDirs[j].dir : *mailDirs[i].dir;
        reasons.push_back(std::string(mailDirs[i].keyword) + " and " + mailDirs[j].keyword +
                          " name the same directory " +
                          (shown.empty() ? std::string("(the current directory)") : shown));
      }
    }
  }

  const NamedDir otherDirs[] = {
      {"VELMOR (environment)", &config.systemDir},
      {"BBSDIR", &config.bbsDir},
      {"MESSAGEBASE", &config.messageBaseDir},
      {"SEMAPHOREDIR", &config.semaphoreDir},
  };
  for (const auto& d : otherDirs) {
    // The reader's own length check covers the lines of the file, but the VELMOR and RA
    // directories come from the environment through SetDefaults and are measured here.
    if (d.dir->size() > cfg::kDirMax) {
      reasons.push_back(std::string(d.keyword) + ": directory longer than " +
                        std::to_string(cfg::kDirMax) + " characters");
    }
  }

  // A destination that names neither a board nor an existing directory
  // would drop every message sent there.
  const std::pair<const char*, const MessageDestination*> destinations[] = {
      {"BADMESSAGES", &config.badDest},         {"NEWMESSAGES", &config.newAreaDest},
      {"DUPEMESSAGES", &config.dupeDest},       {"ALERTMESSAGES", &config.alertDest},
      {"ILLEGALMESSAGES", &config.illegalDest},
  };
  for (const auto& [keyword, d] : destinations) {
    // An empty text means that no destination was asked for and is not a fault. A board above 200
    // includes kNoBoard, the value that stays when the text was not turned into a board, and so
    // also when NormaliseDestination has not been called yet.
    if (!d->text.empty() && d->board > 200 && d->dir.empty()) {
      reasons.push_back(std::string(keyword) + ": " + Quoted(d->text) +
                        " is neither a board 1..200 nor an existing directory");
    }
  }
  return reasons.size() > before;
}

}  // namespace vmr
