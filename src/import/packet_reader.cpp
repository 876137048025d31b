#include "import/packet_reader.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <string_view>

#include "core/utils.h"
#include "host/read_ahead_file.h"
#include "import/control_lines.h"
#include "msgbase/msg_date.h"

namespace vmr {

namespace {

// The packed message as FTS-0001 lays it out behind its mark.
namespace msg_off {
inline constexpr std::size_t kOrigNode = 0;
inline constexpr std::size_t kDestNode = 2;
inline constexpr std::size_t kOrigNet = 4;
inline constexpr std::size_t kDestNet = 6;
inline constexpr std::size_t kAttribute = 8;
inline constexpr std::size_t kCost = 10;
inline constexpr std::size_t kDateText = 12;
}  // namespace msg_off

inline constexpr std::size_t kFixedPartSize = 12;
inline constexpr std::size_t kDateWidth = 20;
inline constexpr std::uint16_t kMessageMark = 2;
inline constexpr std::uint16_t kEndMark = 0;
inline constexpr std::size_t kDisplayNameMax = 20;
inline constexpr std::size_t kTextMargin = 256;
inline constexpr std::size_t kBufferExtra = 1024;

inline constexpr std::uint8_t kNul = 0;
inline constexpr std::uint8_t kCtrlA = 1;
inline constexpr std::uint8_t kLineFeed = '\n';
inline constexpr std::uint8_t kReturn = '\r';
inline constexpr std::uint8_t kBlank = ' ';

std::uint16_t AddSaturated(std::uint16_t a, std::size_t b) {
  const std::size_t sum = a + b;
  return static_cast<std::uint16_t>(std::min<std::size_t>(sum, 0xFFFF));
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  const std::size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// One NUL-terminated header text of the block, from `at`. The field keeps
// at most `width` characters; reading goes on behind its NUL, or behind
// the width when the block holds no NUL for it.
std::string TakeField(const std::uint8_t* block, std::size_t size, std::size_t& at,
                      std::size_t width) {
  std::size_t end = at;
  while (end < size && block[end] != kNul) ++end;
  const std::size_t length = std::min(end - at, width);
  std::string field(reinterpret_cast<const char*>(block + at), length);
  at = end < size ? end + 1 : std::min(at + width, size);
  return field;
}

// The text part of a packed message while it is read into the buffer.
class TextSplitter {
 public:
  TextSplitter(PackedMessage& message, MessageText& text) : message_(message), text_(text) {}

  std::size_t size() const { return pos_; }

  // Takes one character (never the NUL) into the buffer, except a line
  // feed right behind a removed line.
  void Take(std::uint8_t c) {
    if (dropLineFeed_) {
      dropLineFeed_ = false;
      if (c == kLineFeed) return;
    }
    text_[pos_++] = c;
    if (c == kReturn) EndLine(true);
  }

  bool lineOpen() const { return pos_ > lineStart_; }

  // Ends the line being read, which has no carriage return: at the NUL, at
  // the end of the file, or (`cut`) where the size limit cut it short.
  void EndOpenLine(bool cut = false) { EndLine(false, cut); }

  // Strips the characters below blank at the end and puts the one CR LF
  // behind the last visible character.
  void Finish() {
    while (pos_ > 0 && text_[pos_ - 1] < kBlank) --pos_;
    if (pos_ > 0) {
      text_[pos_++] = kReturn;
      text_[pos_++] = kLineFeed;
    }
    message_.textLength = static_cast<std::uint16_t>(std::min<std::size_t>(pos_, 0xFFFF));
  }

 private:
  void EndLine(bool withReturn, bool cut = false) {
    message_.lineCount = AddSaturated(message_.lineCount, 1);
    const std::size_t end = withReturn ? pos_ - 1 : pos_;
    std::size_t start = lineStart_;
    // Some tossers put several line feeds between their lines.
    while (start < end && text_[start] == kLineFeed) ++start;
    while (start < end && text_[start] == kBlank) ++start;
    const std::size_t length = end - start;

    bool stays = true;
    if (length >= 1) {
      const std::string_view line(reinterpret_cast<const char*>(text_.data() + start), length);
      stays = cut ? ClassifyCutLine(line).stays : ClassifyLine(line, message_).stays;
    }
    if (stays) {
      if (length > 0 && text_[start] != kCtrlA && text_[start] != kReturn) {
        std::size_t visible = length;
        while (visible > 0 && text_[start + visible - 1] == kBlank) --visible;
        message_.visibleChars = AddSaturated(message_.visibleChars, visible);
      }
    } else {
      pos_ = start;
      dropLineFeed_ = true;
    }
    lineStart_ = pos_;
  }

  PackedMessage& message_;
  MessageText& text_;
  std::size_t pos_ = 0;
  std::size_t lineStart_ = 0;
  bool dropLineFeed_ = false;
};

// Skips the rest of a cut text up to and including its NUL. `found` is
// false when the file ended first.
ErrorCode SkipToNul(HostFile& file, bool& found) {
  found = false;
  std::uint64_t start = 0;
  if (file.position(start) != dos::kOk) return packet_status::kCantReadMessage;
  std::array<std::uint8_t, kTextChunkSize> chunk{};
  std::uint64_t skipped = 0;
  for (;;) {
    std::size_t got = 0;
    if (file.read(chunk, got) != dos::kOk) return packet_status::kCantReadMessage;
    if (got == 0) return status::kOk;
    const auto* nul = std::find(chunk.data(), chunk.data() + got, kNul);
    if (nul != chunk.data() + got) {
      skipped += static_cast<std::uint64_t>(nul - chunk.data()) + 1;
      if (file.seek(start + skipped) != dos::kOk) return packet_status::kCantReadMessage;
      found = true;
      return status::kOk;
    }
    skipped += got;
  }
}

// Reads a 2-byte mark; `got` tells how many bytes there were.
DosError ReadMark(HostFile& file, std::uint16_t& mark, std::size_t& got) {
  std::array<std::uint8_t, 2> bytes{};
  got = 0;
  const DosError err = file.read(bytes, got);
  mark = got == 2 ? GetU16(bytes, 0) : bytes[0];
  return err;
}

NetAddress OriginOf(const PacketHeader& h) {
  return NetAddress{h.origZone, h.origNet, h.origNode, h.origPoint};
}

// A packet from our point net comes from one of our points: the node
// number is the point, and the address is ours.
void MapPointNet(const ProcessorConfig& config, PacketHeader& h) {
  if (config.pointNet == 0 || h.origNet != config.pointNet) return;
  h.origPoint = h.origNode;
  h.origNet = config.mainAddress.net;
  h.origNode = config.mainAddress.node;
}

NodeLink* FindSendingSystem(NodeList& nodes, const PacketHeader& h) {
  auto matches = [&h](const NetAddress& a) {
    return a.net == h.origNet && a.node == h.origNode && a.point == h.origPoint &&
           (h.origZone == 0 || a.zone == h.origZone);
  };
  for (NodeLink& node : nodes) {
    if (matches(node.altAddress) || matches(node.address)) return &node;
  }
  return nullptr;
}

// Why the packet does not pass (empty when it does). Letters are
// compared without regard to case, as the other tossers compare them: a
// hub that issues "pktpw" sends it so, while the setup program may have
// stored it in capitals. The text never holds a password.
std::string PasswordRefusal(const NodeLink* sender, const PacketHeader& h, PasswordCheck check) {
  if (check == PasswordCheck::kOff) return "";
  if (sender == nullptr) {
    // Anyone may send a loose packet of netmail; a bundle's packets must
    // come from a linked system.
    if (check == PasswordCheck::kPasswordedLinks) return "";
    return "sender " + FormatAddress(OriginOf(h)) + " is not a linked system";
  }
  if (sender->packetPassword.empty()) return "";
  const std::string link = "link " + FormatAddress(sender->address);
  if (h.password.empty()) return link + " has a packet password, the packet carries none";
  if (UpperCaseAscii(h.password) != UpperCaseAscii(sender->packetPassword)) {
    return "the packet's password is not the one set for " + link;
  }
  return "";
}

std::string CreatedText(const PacketHeader& h) {
  return TwoDigits(static_cast<std::uint16_t>(h.month + 1)) + "/" + TwoDigits(h.day) + "/" +
         ZeroPadded(h.year, 4) + " " + TwoDigits(h.hour) + ":" + TwoDigits(h.minute);
}

void LogCounters(LogWriter& log, const PacketCounters& c) {
  if (!log.isOpen()) return;
  const std::pair<std::uint16_t, const char*> lines[] = {
      {c.netmailsImported, " netmails imported"},
      {c.echomailsToBase, " echomails imported to message-base"},
      {c.echomailsToDirectory, " echomails imported to message-directory"},
      {c.passThrough, " pass-through mails transfered"},
      {c.emptyNetmailsKilled, " empty netmails killed"},
      {c.emptyEchomailsKilled, " empty echomails killed"},
  };
  for (const auto& [count, text] : lines) {
    if (count != 0) log.Line('-', std::to_string(count) + text);
  }
}

// Replaces the last three characters of `path` (the extension PKT).
std::string WithExtension(const std::string& path, const std::string& extension) {
  if (path.size() < 3) return path + extension;
  return path.substr(0, path.size() - 3) + extension;
}

// "x.pkt" -> "x.~kt": the first letter of the extension becomes a tilde.
std::string TildeName(std::string path) {
  if (path.size() >= 3) path[path.size() - 3] = '~';
  return path;
}

void RenamePacket(Host& host, const std::string& from, const std::string& to) {
  // A packet kept under that name from an earlier run gives way; a failure
  // leaves the packet as it is, to be read again by the next run.
  if (host.fileExists(to)) IgnoreStatus(host.removeFile(to));
  IgnoreStatus(host.moveFile(from, to));
}

// The messages of an open packet, from its first mark to its end.
ErrorCode ReadMessages(PacketImportContext& run, HostFile& file, ImportedPacket& packet) {
  const std::string named = " (" + packet.name + ")";
  auto fault = [&](const char* text, ErrorCode code) {
    run.screen << text << '\n';
    run.log.Line('-', text + named);
    return code;
  };

  std::uint16_t mark = 0;
  std::size_t got = 0;
  if (ReadMark(file, mark, got) != dos::kOk) {
    return fault("Can't find the first packetmark", packet_status::kNoFirstMark);
  }
  // A packet that ends behind its header (or one byte later) has no
  // messages and counts as complete.
  if (got < 2) mark = kEndMark;

  const std::size_t bufferSize = PacketTextBufferSize(run.config);
  if (run.host.largestFreeBlock() <= bufferSize) return status::kNotEnoughMemory;
  MessageText text;
  try {
    text.resize(bufferSize);
  } catch (const std::bad_alloc&) {
    return status::kNotEnoughMemory;
  }
  const TextReadLimits limits = TextReadLimitsFor(run.config, run.host.freeMemory());

  PackedMessage message;
  const std::uint16_t mainZone = run.config.mainAddress.zone;
  ErrorCode st = status::kOk;
  while (mark == kMessageMark && st == status::kOk) {
    message.origZone = packet.header.origZone != 0 ? packet.header.origZone : mainZone;
    message.destZone = packet.header.destZone != 0 ? packet.header.destZone : mainZone;
    bool complete = false;
    if (ReadPackedMessage(file, limits, message, text, complete) != status::kOk) {
      st = fault("Can't read a message", packet_status::kCantReadMessage);
      break;
    }
    if (!complete) {
      run.screen << "Message is to long" << '\n';
      run.log.Line('-', "Message is to long");
    }
    if (packet.sender != nullptr) {
      packet.sender->importCount = AddSaturated(packet.sender->importCount, 1);
    }
    st = run.handler.HandleMessage(packet, message, text);
    if (st != status::kOk) break;
    if (run.config.showDetails) run.screen << '\n';
    if (ReadMark(file, mark, got) != dos::kOk) {
      st = fault("No packetmark found", packet_status::kNoMark);
      break;
    }
    if (got == 0) mark = kEndMark;
  }
  if (st == status::kOk && mark != kEndMark && mark != kMessageMark) {
    st = fault("Missing end of packet", packet_status::kMissingEnd);
  }
  st = run.handler.EndPacket(packet, st);
  LogCounters(run.log, packet.counters);
  return st;
}

}  // namespace

TextReadLimits TextReadLimitsFor(const ProcessorConfig& config, std::uint32_t freeMemory) {
  TextReadLimits limits;
  limits.limit = config.maxMessageSize > kTextMargin ? config.maxMessageSize - kTextMargin : 0;
  limits.chunkSize = kTextChunkSize;
  if (freeMemory < kTextChunkSize + 1) limits.chunkSize = std::max<std::size_t>(freeMemory / 2, 1);
  return limits;
}

std::size_t PacketTextBufferSize(const ProcessorConfig& config) {
  return static_cast<std::size_t>(config.maxMessageSize) + kBufferExtra;
}

std::string PacketDisplayName(const std::string& path) {
  const std::size_t cut = path.find_last_of("/\\:");
  const std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  return name.substr(0, kDisplayNameMax);
}

ErrorCode ReadMessageText(HostFile& file, const TextReadLimits& limits, PackedMessage& message,
                          MessageText& text, bool& complete) {
  message.pid.clear();
  message.eid.clear();
  message.msgid.clear();
  message.tearLine.clear();
  message.path.clear();
  message.originLine.clear();
  message.intlText.clear();
  message.lineCount = 0;
  message.visibleChars = 0;
  message.flagKFS = message.flagTFS = message.flagDIR = false;
  message.seenByCount = 0;
  message.textLength = 0;
  complete = false;

  // Room for the limit and the final CR LF.
  if (text.size() < limits.limit + 2) text.resize(limits.limit + 2);
  const std::size_t chunkSize = std::clamp<std::size_t>(limits.chunkSize, 1, kTextChunkSize);

  std::uint64_t start = 0;
  if (file.position(start) != dos::kOk) return packet_status::kCantReadMessage;

  TextSplitter splitter(message, text);
  std::array<std::uint8_t, kTextChunkSize> chunk{};
  std::uint64_t taken = 0;  // characters consumed from the file
  bool done = false;
  while (!done) {
    std::size_t got = 0;
    if (file.read(std::span(chunk.data(), chunkSize), got) != dos::kOk) {
      return packet_status::kCantReadMessage;
    }
    if (got == 0) {  // the end of the file ends the text
      splitter.EndOpenLine();
      break;
    }
    for (std::size_t i = 0; i < got; ++i) {
      const std::uint8_t c = chunk[i];
      if (c == kNul) {
        ++taken;
        complete = true;
        splitter.EndOpenLine();
        done = true;
        break;
      }
      // At the limit the next character is left in the file. (A removed
      // line always leaves room, so no dropped line feed waits here.) The
      // open line is whole only when that character ends it.
      if (splitter.size() >= limits.limit) {
        if (splitter.lineOpen()) splitter.EndOpenLine(c != kReturn);
        done = true;
        break;
      }
      ++taken;
      splitter.Take(c);
    }
  }
  splitter.Finish();
  if (file.seek(start + taken) != dos::kOk) return packet_status::kCantReadMessage;
  return status::kOk;
}

ErrorCode ReadPackedMessage(HostFile& file, const TextReadLimits& limits, PackedMessage& message,
                            MessageText& text, bool& complete) {
  complete = false;
  std::uint64_t start = 0;
  if (file.position(start) != dos::kOk) return packet_status::kCantReadMessage;
  std::array<std::uint8_t, kMessageBlockSize> block{};
  std::size_t got = 0;
  if (file.read(block, got) != dos::kOk || got < kFixedPartSize) {
    return packet_status::kCantReadMessage;
  }

  message.origNode = GetU16(block, msg_off::kOrigNode);
  message.destNode = GetU16(block, msg_off::kDestNode);
  message.origNet = GetU16(block, msg_off::kOrigNet);
  message.destNet = GetU16(block, msg_off::kDestNet);
  message.attribute = GetU16(block, msg_off::kAttribute);
  message.cost = GetU16(block, msg_off::kCost);
  message.replyToNum = 0;
  message.replyToPos = 0;
  message.nextReplyNum = 0;
  message.origPoint = 0;
  message.destPoint = 0;
  message.areaTag.clear();
  message.areaFault.clear();

  std::size_t at = msg_off::kDateText;
  message.dateTime = ParseMessageDate(TakeField(block.data(), got, at, kDateWidth));
  message.toName = TakeField(block.data(), got, at, message_limits::kMaxName);
  message.fromName = TakeField(block.data(), got, at, message_limits::kMaxName);
  message.subject = TakeField(block.data(), got, at, message_limits::kMaxSubject);

  if (file.seek(start + at) != dos::kOk) return packet_status::kCantReadMessage;
  ErrorCode st = ReadMessageText(file, limits, message, text, complete);
  if (st != status::kOk) return st;
  if (!complete) {
    // A text without its NUL before the end of the file was cut off (a
    // bundle unpacked onto a full disk leaves such packets): the message
    // is not whole, and the packet must not count as read.
    bool found = false;
    st = SkipToNul(file, found);
    if (st != status::kOk) return st;
    if (!found) return packet_status::kCantReadMessage;
  }
  message.areaTag = Trimmed(message.areaTag);
  message.path = Trimmed(message.path);
  message.isNetmail = message.areaTag.empty() && message.areaFault.empty();
  return status::kOk;
}

ErrorCode ImportPacket(PacketImportContext& run, const std::string& path, bool checkPassword,
                       bool& packetOk) {
  return ImportPacket(run, path, checkPassword ? PasswordCheck::kAll : PasswordCheck::kOff,
                      packetOk);
}

ErrorCode ImportPacket(PacketImportContext& run, const std::string& path, PasswordCheck check,
                       bool& packetOk) {
  packetOk = false;
  ImportedPacket packet;
  packet.name = PacketDisplayName(path);
  packet.path = path;
  run.screen << '\n' << "Importing " << packet.name;

  std::unique_ptr<HostFile> file;
  if (run.host.openFile(path, OpenMode::Read, file) != dos::kOk) {
    run.screen << " -> Can't open the packet" << '\n';
    return packet_status::kCantOpen;
  }
  // Read in large blocks: a message is a dozen small reads and steps back.
  ReadAheadFile packetFile(*file);
  if (ReadPacketHeader(packetFile, packet.header) != status::kOk) {
    run.log.Line('-', "Can't read the packetheader");
    run.screen << " -> Can't read the packetheader" << '\n';
    IgnoreStatus(file->close());
    return packet_status::kCantReadHeader;
  }

  PacketHeader& h = packet.header;
  MapPointNet(run.config, h);
  packet.sender = FindSendingSystem(run.nodes, h);
  if (packet.sender != nullptr) {
    if (h.origZone == 0) h.origZone = packet.sender->altAddress.zone;
    if (h.destZone == 0) h.destZone = packet.sender->ourAddress.zone;
  }

  const std::string origin = FormatAddress(OriginOf(h));
  run.log.Line('-', "Import arcmail from " + origin);
  run.screen << " created at " << CreatedText(h) << " from " << origin;
  const std::string product = ProductName(h.productCode);
  if (!product.empty()) run.screen << "  (" << product << ")";
  run.screen << '\n' << '\n';

  if (const std::string refusal = run.config.checkPacketPassword
                                      ? PasswordRefusal(packet.sender, h, check)
                                      : std::string();
      !refusal.empty()) {
    run.log.Line('-', "System security violation (" + packet.name + "): packet from " + origin +
                          ", " + refusal + "; renamed to .BAD");
    run.screen << "System security violation encounterd" << '\n';
    run.counters.securityViolations = AddSaturated(run.counters.securityViolations, 1);
    IgnoreStatus(file->close());
    return status::kOk;
  }

  const ErrorCode st = ReadMessages(run, packetFile, packet);
  IgnoreStatus(file->close());
  packetOk = st == status::kOk;
  return st;
}

ErrorCode ImportPacketDirectory(PacketImportContext& run, const std::string& directory,
                                bool checkPassword, std::uint16_t& count) {
  return ImportPacketDirectory(run, directory,
                               checkPassword ? PasswordCheck::kAll : PasswordCheck::kOff, count);
}

ErrorCode ImportPacketDirectory(PacketImportContext& run, const std::string& directory,
                                PasswordCheck check, std::uint16_t& count) {
  const std::string dir = NormaliseDir(directory);
  for (const FileInfo& found : run.host.findFiles(dir, "*.PKT")) {
    // A stop asked for by a signal is taken between packets: the packets
    // left wait whole for the next run.
    if (run.host.stopRequested() != 0) break;
    const std::string path = dir + found.name;
    count = AddSaturated(count, 1);
    bool packetOk = false;
    const ErrorCode st = ImportPacket(run, path, check, packetOk);
    if (packetOk) {
      if (run.config.deleteProcessedFiles) {
        IgnoreStatus(run.host.removeFile(path));
      } else {
        RenamePacket(run.host, path, TildeName(path));
      }
    } else if (st == status::kOk) {
      RenamePacket(run.host, path, WithExtension(path, "BAD"));
    } else if (packet_status::IsPacketFault(st)) {
      RenamePacket(run.host, path, WithExtension(path, "ERR"));
    } else {
      return st;
    }
  }
  return status::kOk;
}

}  // namespace vmr
