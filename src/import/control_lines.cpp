// Reading control lines (ClassifyLine) and rebuilding a stored text for
// sending (PrepareText).
#include "import/control_lines.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace vmr {

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The line from the 1-based position `pos` to its end, as the DOS texts
// were counted; empty when the line is shorter.
std::string Rest(std::string_view line, std::size_t pos) {
  if (pos - 1 >= line.size()) return std::string();
  return std::string(line.substr(pos - 1));
}

std::string Cut(std::string text, std::size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

// A point number of an FMPT or TOPT line: blanks in front are skipped; no
// digits, or anything behind them, makes the number 0 rather than a guess.
std::uint16_t PointNumber(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  if (pos >= text.size()) return 0;
  std::uint16_t value = 0;
  for (; pos < text.size(); ++pos) {
    if (!IsDigit(text[pos])) return 0;
    value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(text[pos] - '0'));
  }
  return value;
}

// A run of digits from `pos`; an empty run gives 0.
std::uint16_t DigitRun(std::string_view text, std::size_t pos) {
  std::uint16_t value = 0;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
    value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(text[pos] - '0'));
  }
  return value;
}

// "<dest zone>:... <orig zone>:...": the zone digits at the start of the
// first and of the second blank-separated word.
void ReadIntlZones(std::string_view intl, PackedMessage& message) {
  std::size_t pos = 0;
  while (pos < intl.size() && intl[pos] == ' ') ++pos;
  message.destZone = DigitRun(intl, pos);
  while (pos < intl.size() && intl[pos] != ' ') ++pos;
  while (pos < intl.size() && intl[pos] == ' ') ++pos;
  message.origZone = DigitRun(intl, pos);
}

// Adds the entries of one PATH line to `path`, one blank between any two
// (lines end and begin with blanks, and a joined path must not carry
// two). An entry that would pass the path's maximum is left out whole: a
// cut entry would name another system.
void AppendPath(std::string_view rest, PackedMessage& message) {
  std::string& path = message.path;
  std::size_t pos = 0;
  while ((pos = rest.find_first_not_of(' ', pos)) != std::string_view::npos) {
    const std::size_t end = std::min(rest.find(' ', pos), rest.size());
    const std::string_view entry = rest.substr(pos, end - pos);
    pos = end;
    const std::size_t blank = path.empty() ? 0 : 1;
    if (path.size() + blank + entry.size() > message_limits::kMaxPath) return;
    if (blank != 0) path += ' ';
    path += entry;
  }
}

// A SEEN-BY text of addresses only: blanks, digits and the address signs,
// with at least one digit. A line longer than a control line is read as
// SEEN-BY only when it is this; anything else is the writer's prose.
bool OnlyAddresses(std::string_view text) {
  bool digit = false;
  for (char c : text) {
    if (IsDigit(c)) {
      digit = true;
    } else if (c != ' ' && c != '/' && c != ':' && c != '.') {
      return false;
    }
  }
  return digit;
}

// Lines longer than a control line that are still read: ^APATH at any
// length, SEEN-BY (with or without ^A, with its colon) when it names only
// addresses.
bool LongControlLine(std::string_view line) {
  if (StartsWith(line, "\x01PATH")) return true;
  if (StartsWith(line, "\x01SEEN-BY:")) return OnlyAddresses(line.substr(9));
  if (StartsWith(line, "SEEN-BY:")) return OnlyAddresses(line.substr(8));
  return false;
}

constexpr LineClass Kept(LineKind kind) { return {kind, true}; }
constexpr LineClass Removed(LineKind kind) { return {kind, false}; }

LineClass ClassifyKludge(std::string_view line, PackedMessage& m) {
  using message_limits::kMaxControl;
  using message_limits::kMaxIntl;
  const std::string_view word = line.substr(1);
  if (StartsWith(word, "PATH")) {
    AppendPath(Rest(line, 7), m);
    return Removed(LineKind::kPathLine);
  }
  if (StartsWith(word, "SEEN-BY")) {
    // From right behind the colon: lax writers leave out the blank.
    ParseSeenBy(Rest(line, 10), m.origZone, m);
    return Removed(LineKind::kSeenByLine);
  }
  if (StartsWith(word, "EID")) {
    m.eid = Cut(Rest(line, 6), kMaxControl);
    return Kept(LineKind::kEidLine);
  }
  if (StartsWith(word, "PID")) {
    m.pid = Cut(Rest(line, 6), kMaxControl);
    return Kept(LineKind::kPidLine);
  }
  if (StartsWith(word, "MSGID")) {
    m.msgid = Cut(Rest(line, 9), kMaxControl);
    return Kept(LineKind::kMsgidLine);
  }
  if (StartsWith(word, "TOPT") || StartsWith(word, "*2PT")) {
    m.destPoint = PointNumber(Rest(line, 7));
    return Removed(LineKind::kToptLine);
  }
  if (StartsWith(word, "FMPT")) {
    m.origPoint = PointNumber(Rest(line, 7));
    return Removed(LineKind::kFmptLine);
  }
  if (StartsWith(word, "INTL")) {
    m.intlText = Cut(Rest(line, 7), kMaxIntl);
    ReadIntlZones(m.intlText, m);
    return Removed(LineKind::kIntlLine);
  }
  if (StartsWith(word, "FLAGS")) {
    const std::string flags = Rest(line, 8);
    m.flagDIR = flags.find("DIR") != std::string::npos;
    m.flagKFS = flags.find("KFS") != std::string::npos;
    m.flagTFS = flags.find("TFS") != std::string::npos;
  }
  return Kept(LineKind::kOrdinary);
}

// The AREA line as the first line of a message, whatever its length: an
// empty or over-long tag makes the message one that cannot be placed
// (PackedMessage::areaFault), not a netmail.
LineClass AreaLine(std::string_view rest, PackedMessage& m) {
  std::size_t first = 0;
  std::size_t end = rest.size();
  while (first < end && rest[first] == ' ') ++first;
  while (end > first && rest[end - 1] == ' ') --end;
  const std::string_view tag = rest.substr(first, end - first);
  // The blanks around the tag are the reader's to trim.
  m.areaTag = Cut(std::string(rest), message_limits::kMaxAreaTag);
  if (tag.empty()) {
    m.areaFault = "empty AREA line";
  } else if (tag.size() > message_limits::kMaxAreaTag) {
    m.areaFault = "AREA tag of " + std::to_string(tag.size()) + " characters (at most " +
                  std::to_string(message_limits::kMaxAreaTag) + ")";
  }
  return Removed(LineKind::kAreaLine);
}

}  // namespace

LineClass ClassifyLine(std::string_view line, PackedMessage& m) {
  if (m.lineCount == 1) {
    if (StartsWith(line, "AREA:")) return AreaLine(line.substr(5), m);
    if (StartsWith(line, "\x01" "AREA:")) return AreaLine(line.substr(6), m);
  }
  if (line.size() < kShortestControlLine) return Kept(LineKind::kOrdinary);
  if (line.size() > kLongestControlLine && !LongControlLine(line)) {
    return Kept(LineKind::kOrdinary);
  }
  if (line[0] == '\x01') return ClassifyKludge(line, m);
  if (StartsWith(line, "---")) {
    if (line.size() != 3 && line[3] != ' ') return Kept(LineKind::kOrdinary);
    m.tearLine = std::string(line);
    return Kept(LineKind::kTearLine);
  }
  if (StartsWith(line, "* Origin:")) {
    m.originLine = std::string(line);
    return Kept(LineKind::kOriginLine);
  }
  if (StartsWith(line, "SEEN-BY")) {
    // From right behind the colon: lax writers leave out the blank
    // ("SEEN-BY:1/100 101").
    ParseSeenBy(Rest(line, 9), m.origZone, m);
    return Removed(LineKind::kSeenByLine);
  }
  return Kept(LineKind::kOrdinary);
}

LineClass ClassifyCutLine(std::string_view line) {
  if (StartsWith(line, "\x01PATH")) return Removed(LineKind::kPathLine);
  if (StartsWith(line, "\x01SEEN-BY") || StartsWith(line, "SEEN-BY")) {
    return Removed(LineKind::kSeenByLine);
  }
  return Kept(LineKind::kOrdinary);
}

// ---- PrepareText ----

namespace {

bool BelowBlank(char c) { return static_cast<unsigned char>(c) < 0x20; }

std::string TrimBlanks(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::uint16_t VisibleLength(std::string_view line) {
  if (line.empty() || line[0] == '\x01' || line[0] == '\r') return 0;
  const std::size_t last = line.find_last_not_of(' ');
  return static_cast<std::uint16_t>(last == std::string_view::npos ? 0 : last + 1);
}

// The MSGID line with its address (the first word behind "MSGID:") made
// `address`.
std::string ReaddressedMsgid(std::string_view line, const std::string& address) {
  std::size_t from = std::min<std::size_t>(7, line.size());
  while (from < line.size() && line[from] == ' ') ++from;
  std::size_t to = from;
  while (to < line.size() && line[to] != ' ') ++to;
  return std::string(line.substr(0, from)) + address + std::string(line.substr(to));
}

// One pass over the text: the rebuilt lines and what the walk saw.
struct Walk {
  std::string out;
  std::array<bool, 12> seenKinds{};
  // Where a line may be put behind the kept PID and MSGID lines.
  std::size_t behindPid = std::string::npos;
  std::size_t behindMsgid = std::string::npos;

  bool& seen(LineKind kind) { return seenKinds[static_cast<std::size_t>(kind)]; }
};

// With addKludges, the line that goes out in place of `line` (of kind
// `kind`); empty when it goes out as it is. Updates the message fields to
// the new line.
std::string Replacement(LineKind kind, std::string_view line, const std::string& origin,
                        const NetAddress& own, PackedMessage& m,
                        const ControlLineSettings& settings) {
  using message_limits::kMaxControl;
  std::string r;
  switch (kind) {
    case LineKind::kPidLine:
      r = PidText(settings);
      m.pid = Cut(Rest(r, 6), kMaxControl);
      break;
    case LineKind::kTearLine:
      if (settings.tearLineReplace && line != "---") {
        r = "---";
        m.tearLine = r;
      }
      break;
    case LineKind::kMsgidLine:
      r = ReaddressedMsgid(line, FormatAddress(own));
      m.msgid = Cut(Rest(r, 9), kMaxControl);
      break;
    case LineKind::kFmptLine:
      m.origPoint = own.point;
      break;
    case LineKind::kOriginLine:
      if (!origin.empty()) {
        r = std::string(line.substr(0, 10)) + origin;
        m.originLine = Cut(r, kMaxControl);
      }
      break;
    default:
      break;
  }
  return r;
}

void WalkText(std::string& in, bool addKludges, const std::string& origin, const NetAddress& own,
              PackedMessage& m, const ControlLineSettings& settings, Walk& walk) {
  std::replace(in.begin(), in.end(), '\0', ' ');
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::size_t segment = pos;
    const std::size_t cr = in.find('\r', pos);
    const bool hasCr = cr != std::string::npos;
    const std::size_t end = hasCr ? cr : in.size();
    std::size_t start = segment;
    while (start < end && in[start] == '\n') ++start;
    while (start < end && in[start] == ' ') ++start;
    const std::string_view line(in.data() + start, end - start);
    pos = hasCr ? cr + 1 : end;

    ++m.lineCount;
    LineClass c = Kept(LineKind::kOrdinary);
    if (!line.empty()) c = ClassifyLine(line, m);
    walk.seen(c.kind) = true;

    bool stays = c.stays;
    std::string replacement;
    if (addKludges) {
      replacement = Replacement(c.kind, line, origin, own, m, settings);
    } else {
      stays = c.kind != LineKind::kIntlLine && c.kind != LineKind::kFmptLine &&
              c.kind != LineKind::kToptLine;
    }

    // A removed line goes from its first non-blank character on; the line
    // feed in front of it stays, the one right behind its CR goes with it.
    walk.out.append(in, segment, start - segment);
    if (!stays) {
      if (pos < in.size() && in[pos] == '\n') ++pos;
      continue;
    }
    // An origin line the export rewrites gets the blank in front that
    // FTS-0004 gives it, when the stored one had none.
    if (c.kind == LineKind::kOriginLine && !replacement.empty() &&
        (start == segment || in[start - 1] != ' ')) {
      replacement.insert(0, 1, ' ');
    }
    const std::string_view sent = replacement.empty() ? line : std::string_view(replacement);
    walk.out += sent;
    if (hasCr) walk.out += '\r';
    m.visibleChars = static_cast<std::uint16_t>(m.visibleChars + VisibleLength(sent));
    if (c.kind == LineKind::kPidLine && walk.behindPid == std::string::npos) {
      walk.behindPid = walk.out.size();
    }
    if (c.kind == LineKind::kMsgidLine && walk.behindMsgid == std::string::npos) {
      walk.behindMsgid = walk.out.size();
    }
  }
}

// The end of every text: no trailing control characters, one CR behind
// the last character, nothing at all for a text without one. The text is
// cut first when the CR would pass `limit`. A line feed there would become
// the first byte of the tear line or SEEN-BY line behind it in the text a
// peer stores.
void FinishText(std::string& out, std::size_t limit) {
  auto trim = [&out] {
    while (!out.empty() && BelowBlank(out.back())) out.pop_back();
  };
  trim();
  if (out.empty()) return;
  if (out.size() + 1 > limit) {
    out.resize(limit >= 1 ? limit - 1 : 0);
    trim();
    if (out.empty()) return;
  }
  out += '\r';
}

// A remembered position that no longer lies behind a CR (its line was the
// last one and had none, or the text was cut) moves to the end of the text.
std::size_t LineStartOrEnd(const std::string& out, std::size_t pos) {
  if (pos == std::string::npos) return pos;
  if (pos > out.size() || (pos > 0 && out[pos - 1] != '\r')) return out.size();
  return pos;
}

// The lines a text for sending must have (step by step, each only when it
// still fits within `limit`).
void AddMissingLines(Walk& walk, std::size_t limit, const std::string& origin,
                     const NetAddress& own, PackedMessage& m,
                     const ControlLineSettings& settings, MessageSerials& serials) {
  std::string& out = walk.out;
  auto fits = [&](const std::string& line) { return out.size() + line.size() <= limit; };
  std::size_t behindPid = LineStartOrEnd(out, walk.behindPid);
  std::size_t behindMsgid = LineStartOrEnd(out, walk.behindMsgid);
  if (!walk.seen(LineKind::kPidLine)) {
    const std::string line = PidText(settings) + "\r";
    if (fits(line)) {
      out.insert(0, line);
      m.pid = Rest(line.substr(0, line.size() - 1), 6);
      behindPid = line.size();
      if (behindMsgid != std::string::npos) behindMsgid += line.size();
    }
  }
  if (behindPid == std::string::npos) behindPid = 0;
  // A line left out uses up no serial.
  const MessageSerials before = serials;
  if (!walk.seen(LineKind::kMsgidLine)) {
    const std::string line = MsgidText(serials, own) + "\r";
    if (!fits(line)) {
      serials.msgidSerial = before.msgidSerial;
    } else {
      out.insert(behindPid, line);
      m.msgid = Rest(line.substr(0, line.size() - 1), 9);
      behindMsgid = behindPid + line.size();
    }
  }
  if (behindMsgid == std::string::npos) behindMsgid = behindPid;
  if (m.isNetmail) return;

  if (!walk.seen(LineKind::kTearLine) && fits("---\r")) {
    out += "---\r";
    m.tearLine = "---";
  }
  if (!walk.seen(LineKind::kOriginLine) && !origin.empty()) {
    // With the blank in front that FTS-0004 gives it; the field holds the
    // line as the reader classifies it, from its first non-blank.
    const std::string line = "* Origin: " + origin;
    if (fits(" " + line + "\r")) {
      out += " " + line + "\r";
      m.originLine = Cut(line, message_limits::kMaxControl);
    }
  }
  // Last, so that its check value covers the origin line that goes out.
  if (!walk.seen(LineKind::kEidLine)) {
    const std::string line = EidText(serials, m) + "\r";
    if (!fits(line)) {
      serials.eidSerial = before.eidSerial;
    } else {
      out.insert(behindMsgid, line);
      m.eid = Rest(line.substr(0, line.size() - 1), 6);
    }
  }
}

}  // namespace

ErrorCode PrepareText(PackedMessage& m, MessageText& text, bool addKludges, std::size_t limit,
                      const ControlLineSettings& settings, MessageSerials& serials) {
  // textLength is 16 bits; no text may outgrow it.
  limit = std::min<std::size_t>(limit, 0xFFFF);
  const std::string origin = m.originLine;
  const NetAddress own{m.ownAddress.zone, m.ownAddress.net, m.ownAddress.node,
                       m.ownAddress.point};
  m.originLine.clear();
  m.pid.clear();
  m.msgid.clear();
  m.tearLine.clear();
  m.intlText.clear();
  m.lineCount = 0;
  m.visibleChars = 0;
  m.flagKFS = false;
  m.flagTFS = false;
  m.flagDIR = false;
  m.seenByCount = 0;

  const std::size_t length = std::min<std::size_t>(m.textLength, text.size());
  std::string in(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
  Walk walk;
  walk.out.reserve(length + 256);
  WalkText(in, addKludges, origin, own, m, settings, walk);
  FinishText(walk.out, limit);

  m.areaTag = TrimBlanks(m.areaTag);
  m.path = TrimBlanks(m.path);
  m.isNetmail = m.areaTag.empty();
  if (addKludges) AddMissingLines(walk, limit, origin, own, m, settings, serials);

  if (text.size() < std::max(limit, walk.out.size())) {
    text.resize(std::max(limit, walk.out.size()));
  }
  std::copy(walk.out.begin(), walk.out.end(), text.begin());
  m.textLength = static_cast<std::uint16_t>(walk.out.size());
  return status::kOk;
}

ErrorCode ControlLinePreparer::prepareText(PackedMessage& message, MessageText& text,
                                           bool addKludges, std::size_t limit) {
  return PrepareText(message, text, addKludges, limit, settings_, serials_);
}

}  // namespace vmr
