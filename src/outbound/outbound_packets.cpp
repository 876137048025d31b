#include "outbound/outbound_packets.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include "core/coding.h"
#include "msgbase/msg_date.h"

namespace vmr {

namespace {

// Days of the year before each month; a packet name ignores leap days.
constexpr std::array<std::uint32_t, 12> kDaysBeforeMonth = {0,   31,  59,  90,  120, 151,
                                                            181, 212, 243, 273, 304, 334};

void AppendText(std::vector<std::uint8_t>& out, const std::string& text, std::size_t max) {
  const std::size_t n = std::min(text.size(), max);
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  out.push_back(0);
}

void AppendWord(std::vector<std::uint8_t>& out, std::uint16_t value) {
  std::array<std::uint8_t, 2> b{};
  PutU16(b, 0, value);
  out.insert(out.end(), b.begin(), b.end());
}

}  // namespace

PacketHeader OutboundPacketHeader(const NodeLink& link, const DateTime& now) {
  PacketHeader h;
  h.origNode = link.ourAddress.node;
  h.destNode = link.address.node;
  h.year = static_cast<std::uint16_t>(now.year);
  h.month = static_cast<std::uint16_t>(now.month - 1);
  h.day = static_cast<std::uint16_t>(now.day);
  h.hour = static_cast<std::uint16_t>(now.hour);
  h.minute = static_cast<std::uint16_t>(now.minute);
  h.second = static_cast<std::uint16_t>(now.second);
  h.baud = 0;
  h.packetType = 2;
  h.origNet = link.ourAddress.net;
  h.destNet = link.address.net;
  h.productCode = kVelmorProductCode;
  h.serialNo = 1;
  h.password = link.packetPassword.substr(0, kPacketPasswordSize);
  h.qOrigZone = link.ourAddress.zone;
  h.qDestZone = link.address.zone;
  h.netmailFlag = link.isEchoPacket ? 0 : 1;
  h.echomailFlag = link.isEchoPacket ? 1 : 0;
  h.capabilityValidation = 1;  // the file carries it byte-swapped: 0100h
  h.productCodeHigh = 0;
  h.revisionMinor = 1;
  h.capabilityWord = 1;
  h.origZone = link.ourAddress.zone;
  h.destZone = link.address.zone;
  h.origPoint = link.ourAddress.point;
  h.destPoint = link.address.point;
  h.productData = {1, 1, 0, 0};
  return h;
}

std::uint32_t PacketNumber(const DateTime& now) {
  const int monthIndex = std::clamp(now.month, 1, 12) - 1;
  const std::uint32_t d = kDaysBeforeMonth[static_cast<std::size_t>(monthIndex)] +
                          static_cast<std::uint32_t>(now.day) - 1;
  const std::uint32_t minutes = static_cast<std::uint32_t>(now.hour) * 60 + d * 1440 +
                                static_cast<std::uint32_t>(now.minute);
  return (minutes * 60 + static_cast<std::uint32_t>(now.second)) * 100 +
         static_cast<std::uint32_t>(now.hundredths);
}

std::string PacketFileName(std::uint32_t number) {
  return Hex4(static_cast<std::uint16_t>(number >> 16)) +
         Hex4(static_cast<std::uint16_t>(number & 0xFFFF)) + ".PKT";
}

void ClearSentAttributes(PackedMessage& message) {
  message.attribute = static_cast<std::uint16_t>(
      message.attribute & ~(fts_attr::kReceived | fts_attr::kSent | fts_attr::kLocal));
}

std::vector<std::uint8_t> EncodePackedMessagePrefix(const PackedMessage& m) {
  std::vector<std::uint8_t> out;
  out.reserve(kPackedPrefixBuffer);
  AppendWord(out, kPackedMessageMark);
  AppendWord(out, m.origNode);
  AppendWord(out, m.destNode);
  AppendWord(out, m.origNet);
  AppendWord(out, m.destNet);
  AppendWord(out, m.attribute);
  AppendWord(out, m.cost);
  AppendText(out, MessageDateText(m.dateTime), kMessageDateTextLength);
  // FTS-0001 counts the zero in the 36 and 72 bytes of these fields, and
  // a tosser refuses the whole packet over one longer text.
  AppendText(out, m.toName, message_limits::kMaxName - 1);
  AppendText(out, m.fromName, message_limits::kMaxName - 1);
  AppendText(out, m.subject, message_limits::kMaxSubject - 1);
  std::string lead;
  if (m.isNetmail) {
    lead = NetmailPrefix(m);
  } else if (!m.areaTag.empty()) {
    // CR alone, as other tossers write it: a line feed here would be the
    // first byte of the text a peer stores.
    lead = "AREA:" + m.areaTag.substr(0, message_limits::kMaxAreaTag) + "\r";
  }
  out.insert(out.end(), lead.begin(), lead.end());
  return out;
}

std::vector<std::uint8_t> EncodePackedMessage(const PackedMessage& message,
                                              const MessageText& text) {
  std::vector<std::uint8_t> out = EncodePackedMessagePrefix(message);
  const std::size_t n = std::min<std::size_t>(message.textLength, text.size());
  out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  out.push_back(0);
  return out;
}

OutboundPackets::OutboundPackets(const OutboundContext& run, std::uint16_t openPacketLimit)
    : run_(run), limit_(std::max<std::uint16_t>(openPacketLimit, 1)) {}

void OutboundPackets::reset(std::uint16_t openPacketLimit) {
  open_.clear();
  held_.clear();
  heldTotal_ = 0;
  heldFailure_ = status::kOk;
  limit_ = std::max<std::uint16_t>(openPacketLimit, 1);
}

void OutboundPackets::forget(NodeLink& link) {
  open_.erase(std::remove(open_.begin(), open_.end(), &link), open_.end());
}

ErrorCode OutboundPackets::sendToLinks(PackedMessage& message, MessageText& text,
                                       const std::vector<std::size_t>& links) {
  const std::uint16_t remembered = message.textLength;
  bool rendered = false;
  std::uint16_t renderedZone = 0;
  for (std::size_t index : links) {
    if (index >= run_.nodes.size()) continue;
    NodeLink& link = run_.nodes[index];
    if (link.seenMark || !link.exportAllowed) continue;
    if (link.address.node == message.origNode && link.address.net == message.origNet &&
        link.address.point == message.origPoint) {
      continue;  // the system the message came from
    }
    if (!rendered || link.address.zone != renderedZone) {
      message.textLength = remembered;
      WriteSeenBy(link.address.zone, message, text, run_.controlLines);
      WritePath(link.address.zone, message, text, run_.controlLines);
      rendered = true;
      renderedZone = link.address.zone;
    }
    const ErrorCode s = sendToNode(message, text, link);
    if (s != status::kOk) return s;
  }
  return status::kOk;
}

ErrorCode OutboundPackets::sendToNode(PackedMessage& message, MessageText& text,
                                      NodeLink& link) {
  // Disk guard: the packets share the disk with the bundles they become,
  // so they are packed and deleted before the disk runs full. A free
  // space of 0 means the host could not tell, not a full disk. A packet
  // that could not be finished is the bundling's to report; this message
  // still goes out.
  constexpr std::uint64_t kRecheckBytes = 256 * 1024;
  constexpr std::uint64_t kNearFull = 1024 * 1024;
  const std::uint64_t need = 2ULL * message.textLength;
  if (freeSeen_ == 0 || writtenSinceFree_ >= kRecheckBytes ||
      freeSeen_ <= writtenSinceFree_ + need + kNearFull) {
    freeSeen_ = run_.host.freeDiskBytes(run_.config.outPacketDir);
    writtenSinceFree_ = 0;
  }
  const std::uint64_t freeBytes = freeSeen_;
  if (freeBytes != 0 && freeBytes <= need) {
    freeSeen_ = 0;
    run_.log.Line('-', "Temp. arc packets");
    // Room is what this is for, not mail: a packet that cannot be bundled
    // now is logged by the bundling and stays whole for a later run.
    if (bundler_ != nullptr) {
      IgnoreStatus(bundler_->closeAndBundleAll());
    } else {
      IgnoreStatus(closeAll());
    }
  }
  // Size guard. A packet that cannot be ended is marked, and the bundling
  // keeps it out of the bundle.
  if (link.maxBundleKB != 0 && link.packetBytes / 2048 > link.maxBundleKB) {
    IgnoreStatus(closePacket(link));
    if (bundler_ != nullptr) bundler_->bundleNode(link);
  }
  if (!link.packetOpen) {
    if (!link.packetExists) link.isEchoPacket = true;
    const ErrorCode s = openPacket(link, run_.config.outPacketDir);
    if (s != status::kOk) return s;
  }
  if (run_.config.showDetails) run_.screen << 'e';
  message.destZone = link.address.zone;
  message.destNet = link.address.net;
  message.destNode = link.address.node;
  message.destPoint = link.address.point;
  const ErrorCode s = writeMessage(message, text, link);
  if (s != status::kOk) return s;
  link.gotThisMessage = true;
  ++link.messageCount;
  ++link.packetMessages;
  link.packetBytes += message.textLength;
  writtenSinceFree_ += message.textLength + 256u;
  run_.resultBits = static_cast<std::uint16_t>(run_.resultBits | result::kTemporaryPackets);
  return status::kOk;
}

void OutboundPackets::cutBack(NodeLink& link) {
  // The packet must hold whole messages only: a message of which a part
  // reached the disk would be sent cut in half, and the next one would be
  // written behind it. When the file cannot be cut, it is not bundled.
  HostFile& file = *link.packetFile;
  if (file.truncate(link.packetLength) != dos::kOk || file.seek(link.packetLength) != dos::kOk) {
    link.packetFaulty = true;
  }
}

ErrorCode OutboundPackets::writeMessage(PackedMessage& message, MessageText& text,
                                        NodeLink& link) {
  ClearSentAttributes(message);
  const std::size_t length = message.textLength;
  if (holding_) {
    if (run_.host.largestFreeBlock() > length + kOneWriteMemoryMargin + heldTotal_) {
      Held* held = heldFor(link);
      const std::size_t before = held->bytes.size();
      const std::vector<std::uint8_t> prefix = EncodePackedMessagePrefix(message);
      const std::size_t n = std::min<std::size_t>(length, text.size());
      held->bytes.insert(held->bytes.end(), prefix.begin(), prefix.end());
      held->bytes.insert(held->bytes.end(), text.begin(),
                         text.begin() + static_cast<std::ptrdiff_t>(n));
      held->bytes.push_back(0);
      ++held->messages;
      held->textBytes += message.textLength;
      heldTotal_ += held->bytes.size() - before;
      return status::kOk;
    }
    // No memory to hold it: what the packet holds goes first, then this
    // message straight from the caller's buffer.
    const ErrorCode s = flushLink(link);
    if (s != status::kOk) return s;
  }
  if (run_.host.largestFreeBlock() > length + kOneWriteMemoryMargin) {
    return writeBytes(link, EncodePackedMessage(message, text));
  }
  // Short of memory: the part in front of the text from its own small
  // buffer, then the text with its NUL straight from the caller's buffer.
  HostFile& file = *link.packetFile;
  ErrorCode result = status::kOk;
  const std::vector<std::uint8_t> prefix = EncodePackedMessagePrefix(message);
  if (text.size() <= length) text.resize(length + 1);
  text[length] = 0;
  if (file.write(prefix) != dos::kOk ||
      file.write(std::span<const std::uint8_t>(text.data(), length + 1)) != dos::kOk) {
    result = outpkt_status::kWriteFault;
  }
  if (result == status::kOk && run_.config.flushAfterWrite && CommitFile(file) != dos::kOk) {
    result = outpkt_status::kFlushFailure;
  }
  if (result != status::kOk) {
    cutBack(link);
    return result;
  }
  link.packetLength += prefix.size() + length + 1;
  return status::kOk;
}

void OutboundPackets::holdWrites(bool on) { holding_ = on; }

OutboundPackets::Held* OutboundPackets::heldFor(NodeLink& link) {
  for (Held& held : held_) {
    if (held.link == &link) return &held;
  }
  held_.push_back(Held{&link, {}, 0, 0});
  return &held_.back();
}

ErrorCode OutboundPackets::flushLink(NodeLink& link) {
  const auto it = std::find_if(held_.begin(), held_.end(),
                               [&link](const Held& held) { return held.link == &link; });
  if (it == held_.end()) return status::kOk;
  const Held held = std::move(*it);
  held_.erase(it);
  heldTotal_ -= held.bytes.size();
  if (held.bytes.empty()) return status::kOk;
  ErrorCode s = link.packetOpen && link.packetFile != nullptr ? writeBytes(link, held.bytes)
                                                               : outpkt_status::kWriteFault;
  if (s != status::kOk) {
    // Not in the packet: not counted as sent to it.
    link.messageCount = static_cast<std::uint16_t>(link.messageCount - held.messages);
    link.packetMessages = static_cast<std::uint16_t>(
        link.packetMessages - std::min<std::uint16_t>(link.packetMessages, held.messages));
    link.packetBytes -= std::min(link.packetBytes, held.textBytes);
    if (heldFailure_ == status::kOk) heldFailure_ = s;
  }
  return s;
}

ErrorCode OutboundPackets::writeBytes(NodeLink& link, std::span<const std::uint8_t> bytes) {
  HostFile& file = *link.packetFile;
  ErrorCode result = status::kOk;
  // Bytes whose commit failed are taken out as well: the caller counts
  // their messages as not sent, so they must not travel.
  if (file.write(bytes) != dos::kOk) {
    result = outpkt_status::kWriteFault;
  } else if (run_.config.flushAfterWrite && CommitFile(file) != dos::kOk) {
    result = outpkt_status::kFlushFailure;
  }
  if (result != status::kOk) {
    cutBack(link);
    return result;
  }
  link.packetLength += bytes.size();
  return status::kOk;
}

ErrorCode OutboundPackets::flushHeld() {
  while (!held_.empty()) IgnoreStatus(flushLink(*held_.front().link));
  const ErrorCode first = heldFailure_;
  heldFailure_ = status::kOk;
  return first;
}

void OutboundPackets::dropHeld() {
  for (const Held& held : held_) {
    NodeLink& link = *held.link;
    link.messageCount = static_cast<std::uint16_t>(link.messageCount - held.messages);
    link.packetMessages = static_cast<std::uint16_t>(
        link.packetMessages - std::min<std::uint16_t>(link.packetMessages, held.messages));
    link.packetBytes -= std::min(link.packetBytes, held.textBytes);
  }
  held_.clear();
  heldTotal_ = 0;
  heldFailure_ = status::kOk;
}

ErrorCode OutboundPackets::sendByName(PackedMessage& message, MessageText& text, bool& sent) {
  sent = false;
  const std::string to = UpperCaseNational(message.toName);
  for (NodeLink& link : run_.nodes) {
    if (!link.exportAllowed || !link.exportByName || link.gotThisMessage) continue;
    if (link.sysopName != to) continue;
    const ErrorCode s = sendToNode(message, text, link);
    if (s != status::kOk) return s;
    sent = true;
    return status::kOk;
  }
  return status::kOk;
}

void OutboundPackets::clearSentMarks() {
  for (NodeLink& link : run_.nodes) link.gotThisMessage = false;
}

ErrorCode OutboundPackets::openPacket(NodeLink& link, const std::string& directory) {
  if (link.packetOpen) return status::kOk;
  for (;;) {
    while (!open_.empty() && open_.size() >= limit_) {
      const ErrorCode s = closePacket(*open_.front());
      if (s != status::kOk) return s;
    }
    open_.push_back(&link);
    const ErrorCode s = link.packetExists ? reopenPacket(link) : createPacket(link, directory);
    if (s == status::kOk) return s;
    forget(link);
    // Most likely the file handles ran out: keep one packet fewer open
    // from now on and free the handle of the oldest.
    if ((s == outpkt_status::kCantOpen || s == outpkt_status::kCantCreate) && !open_.empty()) {
      limit_ = static_cast<std::uint16_t>(open_.size());
      continue;
    }
    return s;
  }
}

ErrorCode OutboundPackets::createPacket(NodeLink& link, const std::string& directory) {
  const std::string dir = NormaliseDir(directory);
  const DateTime now = run_.host.now();
  // A name is never handed out twice in a run, even when its packet has
  // been bundled and deleted meanwhile: an archiver replaces an entry of
  // the same name in the bundle, and that packet would be lost. The file
  // is created exclusively, so a second writer in the directory cannot
  // take the same name either.
  std::uint32_t number = std::max(PacketNumber(now), nextNumber_);
  std::unique_ptr<HostFile> file;
  std::string path;
  for (;;) {
    path = dir + PacketFileName(number);
    if (FileExists(run_.host, path)) {
      ++number;
      continue;
    }
    const DosError e = run_.host.openFile(path, OpenMode::CreateNew, file);
    if (e == dos::kFileExists) {
      ++number;
      continue;
    }
    if (e == dos::kAccessDenied) return outpkt_status::kAccessDenied;
    if (e != dos::kOk) return outpkt_status::kCantCreate;
    break;
  }
  nextNumber_ = number + 1;
  std::array<std::uint8_t, kPacketHeaderSize> header{};
  EncodePacketHeader(OutboundPacketHeader(link, now), header);
  if (file->write(header) != dos::kOk) {
    // A packet without its whole header is no packet: it goes again.
    IgnoreStatus(file->close());
    IgnoreStatus(run_.host.removeFile(path));
    return outpkt_status::kWriteFault;
  }
  link.packetFile = std::move(file);
  link.packetName = path;
  link.packetExists = true;
  link.packetOpen = true;
  link.packetFaulty = false;
  link.packetBytes = 0;
  link.packetMessages = 0;
  link.packetLength = kPacketHeaderSize;
  return status::kOk;
}

ErrorCode OutboundPackets::reopenPacket(NodeLink& link) {
  std::unique_ptr<HostFile> file;
  if (run_.host.openFile(link.packetName, OpenMode::ReadWrite, file) != dos::kOk) {
    return outpkt_status::kCantOpen;
  }
  // The packet goes on behind its last whole message, over its end mark;
  // whatever lies behind that (the end, or a failed write's rest) goes.
  std::uint64_t size = 0;
  if (link.packetLength < kPacketHeaderSize) {
    if (file->size(size) != dos::kOk || size < kPacketHeaderSize + kPacketEndSize) {
      IgnoreStatus(file->close());
      return outpkt_status::kCantClose;
    }
    link.packetLength = size - kPacketEndSize;
  }
  if (file->truncate(link.packetLength) != dos::kOk || file->seek(link.packetLength) != dos::kOk) {
    IgnoreStatus(file->close());
    return outpkt_status::kCantClose;
  }
  link.packetFile = std::move(file);
  link.packetOpen = true;
  return status::kOk;
}

ErrorCode OutboundPackets::closePacket(NodeLink& link) {
  forget(link);
  if (!link.packetOpen) return status::kOk;
  // Held messages go in before the end; a failure is the next flushHeld's.
  IgnoreStatus(flushLink(link));
  ErrorCode result = status::kOk;
  if (link.packetFile != nullptr) {
    // The end goes right behind the last whole message. A packet whose end
    // cannot be written is left without it, and is not bundled: a half
    // end mark, or one behind a cut message, would be sent as it stands.
    HostFile& file = *link.packetFile;
    const std::array<std::uint8_t, kPacketEndSize> end{};
    if (file.truncate(link.packetLength) != dos::kOk || file.seek(link.packetLength) != dos::kOk) {
      result = outpkt_status::kWriteFault;
      link.packetFaulty = true;
    } else if (file.write(end) != dos::kOk) {
      result = outpkt_status::kWriteFault;
      link.packetFaulty = true;
      IgnoreStatus(file.truncate(link.packetLength));
    } else {
      link.packetFaulty = false;
    }
    // A failed close may have lost what was written.
    if (file.close() != dos::kOk) {
      link.packetFaulty = true;
      if (result == status::kOk) result = outpkt_status::kCantClose;
    }
    link.packetFile.reset();
  }
  link.packetOpen = false;
  return result;
}

ErrorCode OutboundPackets::closeAll() {
  ErrorCode first = status::kOk;
  while (!open_.empty()) {
    const ErrorCode s = closePacket(*open_.front());
    if (first == status::kOk) first = s;
  }
  // A packet left open outside the list (a failed open that kept its file)
  // is closed as well, so that the fault handler leaves no packet unended.
  for (NodeLink& link : run_.nodes) {
    if (!link.packetOpen) continue;
    const ErrorCode s = closePacket(link);
    if (first == status::kOk) first = s;
  }
  return first;
}

std::string FindPacketFor(Host& host, const NetAddress& address, const std::string& directory) {
  const std::string dir = NormaliseDir(directory);
  for (const FileInfo& info : host.findFiles(directory, "*.PKT")) {
    std::unique_ptr<HostFile> file;
    if (host.openFile(dir + info.name, OpenMode::Read, file) != dos::kOk) continue;
    std::array<std::uint8_t, kFindPacketReadSize> bytes{};
    std::size_t got = 0;
    const DosError e = file->read(bytes, got);
    IgnoreStatus(file->close());
    if (e != dos::kOk || got != bytes.size()) continue;
    const PacketHeader h = DecodePacketHeader(bytes);
    if (h.destZone == address.zone && h.destNet == address.net && h.destNode == address.node &&
        h.destPoint == address.point) {
      return dir + info.name;
    }
  }
  return std::string();
}

}  // namespace vmr
