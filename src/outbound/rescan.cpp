/*
 * Copies the stored messages of one area into a link's packet, from either of two stores. An area
 * with a directory is read by file number; otherwise the area number is used as the board to
 * search in the message base. Both ways share one text buffer, open the packet only once there is
 * something to send, and count a message after the packet code has accepted it.
 */
#include "outbound/rescan.h"

#include <vector>

namespace vmr {

namespace {


// The area's name as tag, its address as origin; the outbound addresses
// the message to the system.
void AsAreaMessage(PackedMessage& message, const AreaEntry& area) {
  message.areaTag = area.name;
  message.isNetmail = false;
  message.origZone = area.originAddress.zone;
  message.origNet = area.originAddress.net;
  message.origNode = area.originAddress.node;
  message.origPoint = area.originAddress.point;
}

}  // namespace

ErrorCode rescanArea(RescanRun& run, std::uint16_t areaNumber, NodeLink& link,
                     std::uint32_t& sent) {
  sent = 0;
  const ProcessorConfig& config = run.config;
  // Checked before the text buffer is allocated, so that a shortage is answered as a status.
  if (run.host.largestFreeBlock() <= config.maxMessageSize) return status::kNotEnoughMemory;
  const AreaEntry* area = run.areas.entry(areaNumber);
  if (area == nullptr) return kRescanNoStoredArea;
  MessageText text(static_cast<std::size_t>(config.maxMessageSize) + 1024u);
  // The test keeps the unsigned subtraction from wrapping: a size of 200 gives 0, not a huge
  // limit.
  const std::size_t limit = config.maxMessageSize > 256 ? config.maxMessageSize - 256u : 0u;

  if (!area->directory.empty()) {
    std::vector<std::uint16_t> numbers;
    for (const FileInfo& file : run.host.findFiles(area->directory, "*.MSG")) {
      const std::uint16_t n = MsgNumberOfName(file.name);
      if (n == 0) continue;
      numbers.push_back(n);
      // The cap counts usable numbers only, in the order findFiles gives them; files without a
      // number take no place.
      if (numbers.size() == kRescanDirectoryMessages) break;
    }
    if (numbers.empty()) return kRescanNothingToSend;
    // A packet that already exists or is open keeps its kind; only a new one is made an echomail
    // packet.
    if (!link.packetExists && !link.packetOpen) link.isEchoPacket = true;
    ErrorCode st = run.packets.openPacket(link, config.outPacketDir);
    for (std::size_t i = 0; i < numbers.size() && st == status::kOk; ++i) {
      PackedMessage message;
      // An unreadable message is passed over and leaves `st` at kOk, so `sent` can end below the
      // number of files found. Only a packet error ends this loop.
      if (run.msgStore.readMsgHeader(area->directory, numbers[i], message) != status::kOk) continue;
      if (run.msgStore.readMsgText(area->directory, numbers[i], false, nullptr, message, text) !=
          status::kOk) {
        continue;
      }
      AsAreaMessage(message, *area);
      st = run.packets.sendToNode(message, text, link);
      if (st == status::kOk) ++sent;
    }
    return st;
  }

  if (areaNumber > 200) return kRescanNoStoredArea;
  IndexHit hit;
  if (!run.base.scanFirst(areaNumber, hit)) return kRescanNothingToSend;
  if (!link.packetExists && !link.packetOpen) link.isEchoPacket = true;
  ErrorCode st = run.packets.openPacket(link, config.outPacketDir);
  bool found = true;
  while (found && st == status::kOk) {
    PackedMessage message;
    HudsonHeader stored;
    // Unlike in the directory branch, a failed read ends the rescan here, and its status is
    // returned with `sent` at the count so far.
    st = run.base.readHeader(hit.headerPos, message, stored);
    if (st == status::kOk) {
      st = run.base.readText(stored.startBlock, stored.numBlocks, limit, message, text);
    }
    if (st == status::kOk) {
      // A zero byte would end the text early in the packet.
      for (std::size_t i = 0; i < message.textLength; ++i) {
        if (text[i] == 0) text[i] = ' ';
      }
      AsAreaMessage(message, *area);
      st = run.packets.sendToNode(message, text, link);
      if (st == status::kOk) ++sent;
    }
    // The search goes on from `hit`, and only after a success, so an error leaves the loop with
    // its status intact.
    if (st == status::kOk) found = run.base.scanNext(areaNumber, hit);
  }
  return st;
}

}  // namespace vmr
