// One input of the control-line fuzzer, shared by the libFuzzer target
// (fuzz/control_lines_fuzz.cpp) and the test that replays the kept inputs
// of fuzz/corpus/control_lines/ in the ordinary test suite.
//
// Input layout: byte 0 holds switches (bit 0 addKludges, bit 1
// zoneLimitedSeenBy, bit 2 tearLineReplace, bit 3 pointInZonePath, bit 4
// a point net, bit 5 the message is netmail), byte 1 the size limit in
// units of 64 bytes (0 = the usual one), byte 2 the zone the lines are
// written for; the rest is the message text, as it might come from a
// packet or a *.MSG file. Shorter inputs are padded with zeros.
//
// The text goes through ClassifyLine line by line, ParseSeenBy as a whole,
// PrepareText, and the SEEN-BY and PATH writers. The result names the
// first broken promise of the module's contract, empty when all held.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "import/control_lines.h"

namespace vmr::fuzz {

inline std::string CheckMessageFields(const PackedMessage& m) {
  using namespace message_limits;
  if (m.areaTag.size() > kMaxAreaTag) return "areaTag too long";
  if (m.pid.size() > kMaxControl || m.eid.size() > kMaxControl ||
      m.msgid.size() > kMaxControl || m.originLine.size() > kMaxControl ||
      m.tearLine.size() > kMaxControl) {
    return "control field too long";
  }
  if (m.path.size() > kMaxPath) return "path too long";
  if (m.intlText.size() > kMaxIntl) return "intlText too long";
  if (m.seenByCount > kMaxSeenBy) return "SEEN-BY table overflow";
  for (std::size_t i = 0; i < m.seenByCount; ++i) {
    if (m.seenBy[i].net == 0 || m.seenBy[i].node == 0) return "SEEN-BY entry with 0";
  }
  return std::string();
}

inline std::string ExerciseControlLines(const std::uint8_t* data, std::size_t size) {
  std::uint8_t head[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 3 && i < size; ++i) head[i] = data[i];
  const std::string body = size > 3 ? std::string(reinterpret_cast<const char*>(data) + 3,
                                                  size - 3)
                                    : std::string();
  const bool addKludges = (head[0] & 0x01) != 0;
  ControlLineSettings settings;
  settings.mainAddress = {2, 250, 1, 0};
  settings.akas = {{{2, 250, 1, 0}, "", false}, {{2, 250, 99, 0}, "", true}};
  settings.zoneLimitedSeenBy = (head[0] & 0x02) != 0;
  settings.tearLineReplace = (head[0] & 0x04) != 0;
  settings.pointInZonePath = (head[0] & 0x08) != 0;
  settings.pointNet = (head[0] & 0x10) != 0 ? 9999 : 0;
  settings.maxMessageSize = 16383;
  const std::size_t limit = head[1] == 0 ? settings.maxMessageSize : head[1] * 64u;
  const std::uint16_t zone = head[2];

  // ClassifyLine, line by line as the packet reader hands them over.
  PackedMessage read;
  read.origZone = 2;
  std::size_t start = 0;
  while (start <= body.size()) {
    std::size_t end = body.find('\r', start);
    if (end == std::string::npos) end = body.size();
    ++read.lineCount;
    const std::string_view line(body.data() + start, end - start);
    const LineClass c = ClassifyLine(line, read);
    if (static_cast<unsigned>(c.kind) > static_cast<unsigned>(LineKind::kPathLine)) {
      return "unknown line kind";
    }
    if (line.size() < kShortestControlLine && (c.kind != LineKind::kOrdinary || !c.stays)) {
      return "short line taken as a control line";
    }
    // Past the length of a control line only PATH and SEEN-BY are read,
    // and the first line's AREA line, whose over-long tag makes the
    // message a bad one rather than netmail.
    if (line.size() > kLongestControlLine && c.kind != LineKind::kOrdinary &&
        c.kind != LineKind::kPathLine && c.kind != LineKind::kSeenByLine &&
        !(c.kind == LineKind::kAreaLine && read.lineCount == 1)) {
      return "long line taken as a control line";
    }
    if (c.kind == LineKind::kOrdinary && !c.stays) return "ordinary line removed";
    start = end + 1;
  }
  std::string broken = CheckMessageFields(read);
  if (!broken.empty()) return "ClassifyLine: " + broken;

  PackedMessage parsed;
  ParseSeenBy(body, 2, parsed);
  broken = CheckMessageFields(parsed);
  if (!broken.empty()) return "ParseSeenBy: " + broken;
  for (std::size_t i = 1; i < parsed.seenByCount; ++i) {
    if (parsed.seenBy[i].net == parsed.seenBy[i - 1].net &&
        parsed.seenBy[i].node == parsed.seenBy[i - 1].node) {
      return "ParseSeenBy: repeated entry";
    }
  }

  PackedMessage m;
  m.isNetmail = (head[0] & 0x20) != 0;
  m.areaTag = m.isNetmail ? "" : "FUZZ.ECHO";
  m.originLine = "Fuzzing at home  (2:250/1)";
  m.ownAddress = {2, 250, 1, 7, ""};
  m.origZone = 2;
  MessageText text(body.begin(), body.end());
  m.textLength = static_cast<std::uint16_t>(std::min<std::size_t>(body.size(), 0xFFFF));
  MessageSerials serials;
  if (PrepareText(m, text, addKludges, limit, settings, serials) != status::kOk) {
    return "PrepareText failed";
  }
  if (m.textLength > limit || m.textLength > text.size() || text.size() < limit) {
    return "PrepareText: text outside its limit";
  }
  const std::string out(text.begin(), text.begin() + m.textLength);
  if (out.find('\0') != std::string::npos) return "PrepareText: NUL left in the text";
  // The lines it writes hold no control characters but ^A, CR and LF.
  for (char c : out) {
    if (static_cast<unsigned char>(c) < 0x20 && c != '\x01' && c != '\r' && c != '\n' &&
        body.find(c) == std::string::npos) {
      return "PrepareText: control character of its own";
    }
  }
  if (!out.empty() && out.compare(out.size() - 2, 2, "\r\n") != 0 &&
      out.back() != '\r') {
    return "PrepareText: text does not end its last line";
  }
  // A replaced line grows by less than 128 characters, so with this much
  // room nothing can have been cut and the identity lines must be there.
  const std::size_t lines = static_cast<std::size_t>(std::count(body.begin(), body.end(), '\r'));
  if (addKludges && limit >= body.size() + 128 * (lines + 1) + 512) {
    if (out.find("\x01PID: Velmor 1.01") == std::string::npos) return "PrepareText: no PID";
    if (out.find("\x01MSGID") == std::string::npos) return "PrepareText: no MSGID";
  }
  broken = CheckMessageFields(m);
  if (!broken.empty()) return "PrepareText: " + broken;

  // Writing SEEN-BY and PATH behind the prepared text.
  m.isNetmail = false;
  m.seenBy = parsed.seenBy;
  m.seenByCount = parsed.seenByCount;
  m.path = read.path;
  settings.maxMessageSize = static_cast<std::uint16_t>(limit + 200);
  const bool below = m.textLength < settings.maxMessageSize;
  const std::size_t before = m.textLength;
  WriteSeenBy(zone, m, text, settings);
  WritePath(zone, m, text, settings);
  if (below && m.textLength >= settings.maxMessageSize) return "SEEN-BY or PATH past the limit";
  if (m.textLength > text.size()) return "textLength past the buffer";
  // None of the lines written reaches the length readers take for text.
  const std::string written(text.begin() + static_cast<std::ptrdiff_t>(before),
                            text.begin() + m.textLength);
  std::size_t from = 0;
  while (from < written.size()) {
    std::size_t end = written.find('\r', from);
    if (end == std::string::npos) end = written.size();
    std::size_t lineStart = from;
    if (lineStart < end && written[lineStart] == '\n') ++lineStart;
    if (end - lineStart > kLongestControlLine) return "SEEN-BY or PATH line of 80 or more";
    from = end + 1;
  }
  return std::string();
}

}  // namespace vmr::fuzz
