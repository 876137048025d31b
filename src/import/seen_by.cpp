// The SEEN-BY table and the PATH of echomail: reading SEEN-BY text,
// adding this system and its links, and writing both kinds of line for
// one destination zone.
#include <algorithm>
#include <string>
#include <string_view>

#include "import/control_lines.h"

namespace vmr {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A run of decimal digits from `pos`, wrapping at 65536 as the 16-bit
// fields of the DOS records did; `pos` ends behind the digits.
std::uint16_t ReadDigits(std::string_view text, std::size_t& pos) {
  std::uint16_t value = 0;
  while (pos < text.size() && IsDigit(text[pos])) {
    value = static_cast<std::uint16_t>(value * 10u + static_cast<unsigned>(text[pos] - '0'));
    ++pos;
  }
  return value;
}

bool Less(const SeenByEntry& a, const SeenByEntry& b) {
  if (a.zone != b.zone) return a.zone < b.zone;
  if (a.net != b.net) return a.net < b.net;
  return a.node < b.node;
}

// Appends `line` at message.textLength when the text then stays below
// `maxSize`; false (and nothing written) otherwise.
bool AppendLine(const std::string& line, PackedMessage& message, MessageText& text,
                std::size_t maxSize) {
  const std::size_t at = std::min<std::size_t>(message.textLength, text.size());
  if (at + line.size() >= maxSize) return false;
  if (text.size() < at + line.size()) text.resize(at + line.size());
  std::copy(line.begin(), line.end(), text.begin() + static_cast<std::ptrdiff_t>(at));
  message.textLength = static_cast<std::uint16_t>(at + line.size());
  return true;
}

}  // namespace

// ---- the table ----

namespace {

// Makes room for one more entry behind the first `n`.
void MakeRoom(std::vector<SeenByEntry>& entries, std::size_t n) {
  if (entries.size() <= n) entries.resize(std::max<std::size_t>(n + 1, entries.size() * 2));
}

}  // namespace

bool SeenByTable::append(const SeenByEntry& entry) {
  if (entry.net == 0 || entry.node == 0 || full()) return false;
  const std::size_t n = size();
  if (n > 0 && message_.seenBy[n - 1].net == entry.net &&
      message_.seenBy[n - 1].node == entry.node) {
    return false;
  }
  MakeRoom(message_.seenBy, n);
  message_.seenBy[n] = entry;
  message_.seenByCount = static_cast<std::uint16_t>(n + 1);
  return true;
}

SeenByTable::Insert SeenByTable::insert(const SeenByEntry& entry) {
  const std::size_t n = size();
  std::size_t at = 0;
  while (at < n && Less(message_.seenBy[at], entry)) ++at;
  if (at < n && message_.seenBy[at] == entry) return Insert::kFound;
  if (full()) return Insert::kFull;
  MakeRoom(message_.seenBy, n);
  for (std::size_t i = n; i > at; --i) message_.seenBy[i] = message_.seenBy[i - 1];
  message_.seenBy[at] = entry;
  message_.seenByCount = static_cast<std::uint16_t>(n + 1);
  return Insert::kInserted;
}

// ---- reading ----

void ParseSeenBy(std::string_view text, std::uint16_t zone, PackedMessage& message) {
  SeenByTable table(message);
  std::uint16_t net = 0;  // carried over to an entry that names its node alone
  std::size_t pos = 0;
  for (;;) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos >= text.size() || !IsDigit(text[pos])) return;
    // zone:net/node.point, net/node or node; zone and point are read past.
    std::uint16_t node = 0;
    std::uint16_t value = ReadDigits(text, pos);
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      value = ReadDigits(text, pos);
      if (pos < text.size() && text[pos] == '/') {
        ++pos;
        net = value;
        node = ReadDigits(text, pos);
      } else {
        net = value;  // "zone:net" names no node
      }
    } else if (pos < text.size() && text[pos] == '/') {
      ++pos;
      net = value;
      node = ReadDigits(text, pos);
    } else {
      node = value;
    }
    if (pos < text.size() && text[pos] == '.') {
      ++pos;
      ReadDigits(text, pos);
    }
    table.append({zone, net, node});
  }
}

// ---- adding this system and its links ----

void AddSeenBy(PackedMessage& message, const AreaEntry& area, NodeList& nodes,
               const ControlLineSettings& settings) {
  if (message.isNetmail) return;
  SeenByTable table(message);
  const NetAddress& own = area.originAddress;
  bool full = false;
  auto add = [&](const NetAddress& a) {
    const SeenByTable::Insert result = table.insert({a.zone, a.net, a.node});
    if (result == SeenByTable::Insert::kFull) full = true;
    return result;
  };

  if (own.point == 0 && own.net != settings.pointNet) add(own);
  for (const AkaEntry& aka : settings.akas) {
    const NetAddress& a = aka.address;
    if (!aka.notInSeenBy && a.point == 0 && a.net != settings.pointNet && a.zone == own.zone) {
      add(a);
    }
  }
  // Once any insertion has found the table full, the links are left alone:
  // neither added nor marked, so each of them is still sent the message.
  for (std::size_t index : area.links) {
    if (full) break;
    if (index >= nodes.size()) continue;
    NodeLink& link = nodes[index];
    if (link.seenMark || link.address.point != 0 || link.address.net == settings.pointNet) {
      continue;
    }
    if (add(link.address) == SeenByTable::Insert::kFound) link.seenMark = true;
  }
}

// ---- writing SEEN-BY lines ----

void WriteSeenBy(std::uint16_t zone, PackedMessage& message, MessageText& text,
                 const ControlLineSettings& settings) {
  if (message.isNetmail) return;
  // A line is finished as soon as its entries pass this length.
  constexpr std::size_t kLineEntries = 60;
  // "SEEN-BY:" in front of the entries and the blank behind them.
  constexpr std::size_t kLineFrame = 9;
  std::string entries;
  std::uint16_t lineNet = 0;
  bool stopped = false;
  auto finish = [&] {
    if (!stopped) {
      const std::string line = "SEEN-BY:" + entries + " \r";
      stopped = !AppendLine(line, message, text, settings.maxMessageSize);
    }
    entries.clear();
  };
  for (std::size_t i = 0; i < message.seenByCount; ++i) {
    const SeenByEntry& e = message.seenBy[i];
    if ((e.zone != zone && settings.zoneLimitedSeenBy) || e.net == settings.pointNet) continue;
    std::string entry = " " + std::to_string(e.node);
    if (entries.empty() || e.net != lineNet) {
      entry = " " + std::to_string(e.net) + "/" + std::to_string(e.node);
    }
    // Five-digit nets would carry a line past 79 characters, which
    // readers take for text (and some cut): it is finished first.
    if (!entries.empty() && kLineFrame + entries.size() + entry.size() > kLongestControlLine) {
      finish();
      entry = " " + std::to_string(e.net) + "/" + std::to_string(e.node);
    }
    entries += entry;
    lineNet = e.net;
    if (entries.size() > kLineEntries) finish();
  }
  if (!entries.empty()) finish();
}

// ---- PATH ----

namespace {

// The net an entry of a path names: the digits in front of its slash
// (behind a zone and its colon); 0 when the entry has no slash.
bool NetOfEntry(std::string_view entry, std::string& net) {
  const std::size_t slash = entry.find('/');
  if (slash == std::string_view::npos) return false;
  const std::size_t colon = entry.rfind(':', slash);
  const std::size_t from = colon == std::string_view::npos ? 0 : colon + 1;
  net = std::string(entry.substr(from, slash - from));
  return true;
}

// The entries of `path` (blank-separated) as lines "<lead>e1 e2 ... " CR,
// none longer than kLongestControlLine. An entry that names its node alone
// carries the net of the one before; where such an entry begins a line,
// the net is written in front of it so that each line stands on its own.
// A word too long for any line cannot be an address and is left out.
std::string WrappedPathLines(const std::string& lead, const std::string& path) {
  std::string out;
  std::string line;
  std::string net;  // the net carried to an entry that names only its node
  auto finish = [&] {
    if (!line.empty()) out += lead + line + " \r";
    line.clear();
  };
  std::size_t pos = 0;
  while ((pos = path.find_first_not_of(' ', pos)) != std::string::npos) {
    const std::size_t end = std::min(path.find(' ', pos), path.size());
    const std::string word = path.substr(pos, end - pos);
    pos = end;
    std::string named;
    const bool full = NetOfEntry(word, named);
    if (lead.size() + line.size() + 1 + word.size() + 1 > kLongestControlLine) finish();
    std::string entry = word;
    if (line.empty() && !full && !net.empty()) entry = net + "/" + word;
    if (lead.size() + entry.size() + 1 > kLongestControlLine) continue;
    if (full) net = named;
    line += line.empty() ? entry : " " + entry;
  }
  finish();
  return out;
}

}  // namespace

void AddOwnPath(PackedMessage& message, const AreaEntry& area,
                const ControlLineSettings& settings) {
  if (message.isNetmail || message.path.empty()) return;
  const NetAddress& own = area.originAddress;
  std::uint16_t net = own.net;
  std::uint16_t node = own.node;
  if (own.point != 0) {
    if (settings.pointNet == 0) return;
    net = settings.pointNet;
    node = own.point;
  }

  // The last entry of the path, in its 2D form: the node behind the last
  // blank or slash, the net in front of the last slash.
  const std::string& path = message.path;
  std::size_t pos = path.find_last_of(" /");
  pos = (pos == std::string::npos) ? 0 : pos + 1;
  const std::uint16_t lastNode = ReadDigits(path, pos);
  std::uint16_t lastNet = 0;
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos) {
    std::size_t start = slash;
    while (start > 0 && IsDigit(path[start - 1])) --start;
    lastNet = ReadDigits(path, start);
  }
  if (lastNet == net && lastNode == node) return;

  std::string entry = " ";
  if (net != lastNet) entry += std::to_string(net) + "/";
  entry += std::to_string(node);
  // A cut entry would name another system, and a PATH naming a system
  // makes that system take the message for a dupe.
  if (path.size() + entry.size() > message_limits::kMaxPath) return;
  message.path += entry;
}

void WritePath(std::uint16_t zone, PackedMessage& message, MessageText& text,
               const ControlLineSettings& settings) {
  if (message.isNetmail) return;
  const std::string origNetNode =
      std::to_string(message.origNet) + "/" + std::to_string(message.origNode);
  std::string origin;
  if (settings.pointInZonePath && message.origPoint != 0) {
    origin = origNetNode + "." + std::to_string(message.origPoint);
  } else if (message.origPoint != 0 && settings.pointNet != 0) {
    origin = std::to_string(settings.pointNet) + "/" + std::to_string(message.origPoint);
  } else {
    // A point without a point net and without points in the PATH: its
    // boss node stands for it, as a point's mail is routed through it.
    origin = origNetNode;
  }

  std::string lines;
  if (zone != message.origZone && settings.zoneLimitedSeenBy) {
    if (!message.path.empty()) {
      lines = WrappedPathLines("\x01ZPTH: " + std::to_string(message.origZone) + ":",
                               message.path);
    }
    lines += WrappedPathLines("\x01PATH: ", origin);
  } else {
    lines = WrappedPathLines("\x01PATH: ", message.path.empty() ? origin : message.path);
  }
  AppendLine(lines, message, text, settings.maxMessageSize);
}

}  // namespace vmr
