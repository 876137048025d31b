#include "msgbase/jam_message.h"

#include <algorithm>
#include <string_view>

namespace vmr {

using namespace jam;

namespace {

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

std::string Trimmed(std::string_view s) {
  const std::size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  const std::size_t b = s.find_last_not_of(' ');
  return std::string(s.substr(a, b - a + 1));
}

JamSubfield Field(std::uint16_t loId, std::string data) {
  const std::size_t limit = SubfieldLimit(loId);
  if (limit != 0 && data.size() > limit) data.resize(limit);
  return JamSubfield{loId, 0, std::move(data)};
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// "zone:net/node[.point][@domain]"; false when the text is not one.
bool ParseJamAddress(const std::string& text, NetAddress& out) {
  std::size_t at = 0;
  auto number = [&](std::uint16_t& v) {
    const std::size_t from = at;
    std::uint32_t n = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      n = n * 10 + static_cast<std::uint32_t>(text[at] - '0');
      if (n > 0xFFFF) return false;
      ++at;
    }
    v = static_cast<std::uint16_t>(n);
    return at > from;
  };
  NetAddress a;
  if (!number(a.zone) || at >= text.size() || text[at++] != ':') return false;
  if (!number(a.net) || at >= text.size() || text[at++] != '/') return false;
  if (!number(a.node)) return false;
  if (at < text.size() && text[at] == '.') {
    ++at;
    if (!number(a.point)) return false;
  }
  if (at < text.size() && text[at] != '@') return false;
  out = a;
  return true;
}

struct FtsJamBit {
  std::uint16_t fts;
  std::uint32_t jam;
};
constexpr FtsJamBit kAttributeMap[] = {
    {fts_attr::kPrivate, attr::kPrivate},         {fts_attr::kCrash, attr::kCrash},
    {fts_attr::kReceived, attr::kRead},           {fts_attr::kSent, attr::kSent},
    {fts_attr::kFileAttached, attr::kFileAttach}, {fts_attr::kInTransit, attr::kInTransit},
    {fts_attr::kOrphan, attr::kOrphan},           {fts_attr::kKillSent, attr::kKillSent},
    {fts_attr::kLocal, attr::kLocal},             {fts_attr::kHoldForPickup, attr::kHold},
    {fts_attr::kFileRequest, attr::kFileRequest},
    {fts_attr::kReturnReceiptRequest, attr::kReceiptReq},
};

}  // namespace

JamTextParts SplitPacketText(const std::string& text) {
  JamTextParts parts;
  std::vector<JamSubfield> msgids;    // MSGID and REPLYID lead
  std::vector<JamSubfield> replies;
  std::vector<JamSubfield> kludges;   // the rest as they stand
  std::vector<JamSubfield> seenBy;
  std::vector<JamSubfield> path;
  std::size_t start = 0;
  bool firstLine = true;
  while (start < text.size()) {
    std::size_t end = text.find('\r', start);
    const bool hasCr = end != std::string::npos;
    if (!hasCr) end = text.size();
    const std::string_view raw(text.data() + start, end - start);
    std::string_view line = raw;
    while (!line.empty() && line.front() == '\n') line.remove_prefix(1);
    start = hasCr ? end + 1 : end;

    if (firstLine && StartsWith(line, "AREA:")) {
      firstLine = false;
      continue;
    }
    firstLine = false;
    if (!line.empty() && line.front() == '\x01') {
      const std::string_view k = line.substr(1);
      if (StartsWith(k, "MSGID:")) {
        msgids.push_back(Field(subfield::kMsgId, Trimmed(k.substr(6))));
      } else if (StartsWith(k, "REPLY:")) {
        replies.push_back(Field(subfield::kReplyId, Trimmed(k.substr(6))));
      } else if (StartsWith(k, "PID:")) {
        kludges.push_back(Field(subfield::kPid, Trimmed(k.substr(4))));
      } else if (StartsWith(k, "TZUTC:")) {
        kludges.push_back(Field(subfield::kTzUtcInfo, Trimmed(k.substr(6))));
      } else if (StartsWith(k, "FLAGS ")) {
        kludges.push_back(Field(subfield::kFlags, Trimmed(k.substr(6))));
      } else if (StartsWith(k, "Via ")) {
        kludges.push_back(Field(subfield::kTrace, Trimmed(k.substr(4))));
      } else if (StartsWith(k, "PATH:")) {
        path.push_back(Field(subfield::kPath2D, Trimmed(k.substr(5))));
      } else if (StartsWith(k, "INTL ") || StartsWith(k, "FMPT ") || StartsWith(k, "TOPT ")) {
        // The addresses carry them.
      } else {
        kludges.push_back(Field(subfield::kFtsKludge, std::string(k)));
      }
      continue;
    }
    if (StartsWith(line, "SEEN-BY:")) {
      seenBy.push_back(Field(subfield::kSeenBy2D, Trimmed(line.substr(8))));
      continue;
    }
    parts.body.append(raw);
    if (hasCr) parts.body.push_back('\r');
  }
  for (auto* group : {&msgids, &replies, &kludges, &seenBy, &path}) {
    parts.controls.insert(parts.controls.end(), group->begin(), group->end());
  }
  return parts;
}

std::uint32_t JamUserCrc(const std::string& receiverName) {
  return receiverName.empty() ? kNone : JamCrc(receiverName);
}

JamMessageHeader JamHeaderFor(const std::string& fromName, const std::string& toName,
                              const std::string& subject, const JamTextParts& parts,
                              bool netmail, const NetAddress& orig, const NetAddress& dest) {
  JamMessageHeader h;
  h.subfields.push_back(Field(subfield::kSenderName, fromName));
  h.subfields.push_back(Field(subfield::kReceiverName, toName));
  h.subfields.push_back(Field(subfield::kSubject, subject));
  if (netmail) {
    h.subfields.push_back(Field(subfield::kOAddress, FormatAddress(orig)));
    h.subfields.push_back(Field(subfield::kDAddress, FormatAddress(dest)));
  }
  h.subfields.insert(h.subfields.end(), parts.controls.begin(), parts.controls.end());
  for (const JamSubfield& s : h.subfields) {
    if (s.loId == subfield::kMsgId && h.msgIdCrc == kNone) h.msgIdCrc = JamCrc(s.data);
    if (s.loId == subfield::kReplyId && h.replyCrc == kNone) h.replyCrc = JamCrc(s.data);
  }
  h.attribute = netmail ? attr::kTypeNet : attr::kTypeEcho;
  return h;
}

std::string PacketTextOf(const JamMessageHeader& h, const std::string& body,
                         const std::string& areaTag) {
  std::string out;
  const bool netmail = (h.attribute & attr::kTypeNet) != 0;
  if (!netmail && !areaTag.empty()) out += "AREA:" + areaTag + "\r";
  if (netmail) {
    NetAddress orig;
    NetAddress dest;
    if (ParseJamAddress(h.first(subfield::kOAddress), orig) &&
        ParseJamAddress(h.first(subfield::kDAddress), dest)) {
      out += "\x01INTL " + FormatAddress(NetAddress{dest.zone, dest.net, dest.node, 0}) + " " +
             FormatAddress(NetAddress{orig.zone, orig.net, orig.node, 0}) + "\r";
      if (orig.point != 0) out += "\x01" "FMPT " + std::to_string(orig.point) + "\r";
      if (dest.point != 0) out += "\x01TOPT " + std::to_string(dest.point) + "\r";
    }
  }
  std::string seenBy;
  std::string path;
  for (const JamSubfield& s : h.subfields) {
    switch (s.loId) {
      case subfield::kMsgId: out += "\x01MSGID: " + s.data + "\r"; break;
      case subfield::kReplyId: out += "\x01REPLY: " + s.data + "\r"; break;
      case subfield::kPid: out += "\x01PID: " + s.data + "\r"; break;
      case subfield::kTzUtcInfo: out += "\x01TZUTC: " + s.data + "\r"; break;
      case subfield::kFlags: out += "\x01" "FLAGS " + s.data + "\r"; break;
      case subfield::kTrace: out += "\x01Via " + s.data + "\r"; break;
      case subfield::kFtsKludge: out += "\x01" + s.data + "\r"; break;
      case subfield::kSeenBy2D: seenBy += "SEEN-BY: " + s.data + "\r"; break;
      case subfield::kPath2D: path += "\x01PATH: " + s.data + "\r"; break;
      default: break;
    }
  }
  out += body;
  if (!body.empty() && body.back() != '\r') out += '\r';
  out += seenBy;
  out += path;
  return out;
}

std::uint32_t JamDateOf(const MessageDateTime& t) {
  if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 ||
      t.second > 59 || t.year < 1970) {
    return 0;
  }
  const std::int64_t days = DaysFromCivil(t.year, t.month, t.day);
  const std::int64_t s = days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
  if (s < 0 || s > 0xFFFFFFFFll) return 0;
  return static_cast<std::uint32_t>(s);
}

MessageDateTime MessageDateOfJam(std::uint32_t seconds) {
  // The inverse of DaysFromCivil.
  const std::int64_t z = seconds / 86400 + 719468;
  const std::int64_t era = z / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2 ? 1 : 0);
  const std::uint32_t rest = seconds % 86400;
  MessageDateTime t;
  t.year = static_cast<std::uint16_t>(y);
  t.month = static_cast<std::uint16_t>(m);
  t.day = static_cast<std::uint16_t>(d);
  t.hour = static_cast<std::uint16_t>(rest / 3600);
  t.minute = static_cast<std::uint16_t>(rest / 60 % 60);
  t.second = static_cast<std::uint16_t>(rest % 60);
  return t;
}

std::uint32_t JamAttributeOf(std::uint16_t fts, bool netmail) {
  std::uint32_t a = netmail ? attr::kTypeNet : attr::kTypeEcho;
  for (const FtsJamBit& bit : kAttributeMap) {
    if ((fts & bit.fts) != 0) a |= bit.jam;
  }
  return a;
}

std::uint16_t FtsAttributeOf(std::uint32_t jamAttribute) {
  std::uint16_t fts = 0;
  for (const FtsJamBit& bit : kAttributeMap) {
    if ((jamAttribute & bit.jam) != 0) fts = static_cast<std::uint16_t>(fts | bit.fts);
  }
  return fts;
}

}  // namespace vmr
