#include "outbound/aside_store.h"

#include <string_view>

#include "msgbase/message.h"

namespace vmr {

namespace {

const MessageDestination& DestinationOf(const ProcessorConfig& config, SpecialKind kind) {
  switch (kind) {
    case SpecialKind::kDuplicate: return config.dupeDest;
    case SpecialKind::kIllegalImport: return config.illegalDest;
    case SpecialKind::kBadMessage: break;
  }
  return config.badDest;
}

char MarkLetter(SpecialKind kind) {
  switch (kind) {
    case SpecialKind::kDuplicate: return 'd';
    case SpecialKind::kIllegalImport: return 'i';
    case SpecialKind::kBadMessage: break;
  }
  return 'b';
}

// The Hudson attribute bits a stored echomail must not carry: netmail,
// and the marks that would make the BBS send it on.
constexpr std::uint16_t kNotStoredAttr = 0x0200 | 0x0400 | 0x1000 | 0x2000 | 0x4000;

}  // namespace

const char* SpecialScreenText(SpecialKind kind) {
  switch (kind) {
    case SpecialKind::kDuplicate: return "Duplicate message";
    case SpecialKind::kIllegalImport: return "Illegal import";
    case SpecialKind::kBadMessage: break;
  }
  return "Bad message";
}

const char* SpecialHeaderWord(SpecialKind kind) {
  switch (kind) {
    case SpecialKind::kDuplicate: return "DUPLICATE MESSAGE";
    case SpecialKind::kIllegalImport: return "ILLEGAL IMPORT";
    case SpecialKind::kBadMessage: break;
  }
  return "BAD MESSAGE";
}

namespace {

// One line, no control characters, at most kMaxAsideReason characters.
std::string ReasonLine(const std::string& reason) {
  std::string line = reason.substr(0, kMaxAsideReason);
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

std::string SpecialHeaderText(const PackedMessage& message, SpecialKind kind,
                              const std::string& reason) {
  const std::string why = ReasonLine(reason);
  if (message.areaTag.empty() && why.empty()) return "";
  const NetAddress origin{message.origZone, message.origNet, message.origNode, message.origPoint};
  std::string header = "=== AREA:" + message.areaTag + "\r\n\r\n";
  header += std::string("=== ") + SpecialHeaderWord(kind) + " from " + FormatAddress(origin) +
            " ===\r\n\r\n";
  if (!why.empty()) header += "=== " + why + " ===\r\n\r\n";
  return header;
}

std::string AsideReasonOf(const char* text, std::size_t length) {
  constexpr std::string_view kEnd = "\r\n\r\n";
  const std::string_view all(text, length);
  if (all.substr(0, 9) != "=== AREA:") return "";
  // Behind the AREA line and the line of the kind and sender.
  std::size_t pos = all.find(kEnd);
  if (pos == std::string_view::npos) return "";
  pos = all.find(kEnd, pos + kEnd.size());
  if (pos == std::string_view::npos) return "";
  pos += kEnd.size();
  const std::size_t end = all.find(kEnd, pos);
  if (end == std::string_view::npos) return "";
  const std::string_view line = all.substr(pos, end - pos);
  if (line.size() < 8 || line.substr(0, 4) != "=== " || line.substr(line.size() - 4) != " ===" ||
      line.find('\r') != std::string_view::npos) {
    return "";
  }
  return std::string(line.substr(4, line.size() - 8));
}

ErrorCode StoreSpecial(MessageStores& stores, RunCounters& counters, PackedMessage& message,
                       MessageText& text, SpecialKind kind, const std::string& reason) {
  const ProcessorConfig& config = stores.config;
  std::ostream& screen = stores.screen;
  const MessageDestination& dest = DestinationOf(config, kind);
  screen << SpecialScreenText(kind);
  ErrorCode st = status::kOk;
  const bool toBoard = dest.board >= 1 && dest.board <= 200;
  if (!toBoard && dest.dir.empty()) {
    screen << ", skipping";
  } else {
    message.replyToNum = 0;
    message.replyToPos = 0;
    message.nextReplyNum = 0;
    const std::string header = SpecialHeaderText(message, kind, reason);
    if (!header.empty()) {
      if (text.size() < message.textLength) text.resize(message.textLength);
      text.insert(text.begin(), header.begin(), header.end());
      message.textLength = static_cast<std::uint16_t>(message.textLength + header.size());
    }
    const char letter = MarkLetter(kind);
    if (toBoard) {
      screen << "  " << letter << 's';
      message.hudsonAttr = static_cast<std::uint16_t>(message.hudsonAttr & ~kNotStoredAttr);
      AppendResult result;
      st = stores.base.appendMessage(dest.board, message, text, result);
      if (config.showDetails && st == status::kOk) screen << ' ' << result.msgNum;
    } else {
      screen << "  " << letter << 'w';
      std::uint16_t number = 0;
      bool linkOk = false;
      st = stores.msgStore.storeNext(stores.folders.folder(dest.dir), MsgCounter::kNextNumber,
                                     message, text, number, linkOk);
    }
    if (kind == SpecialKind::kBadMessage && st == status::kOk) {
      counters.badMessages = static_cast<std::uint16_t>(counters.badMessages + 1);
    }
  }
  if (!config.showDetails) screen << '\n';
  return st;
}

}  // namespace vmr
