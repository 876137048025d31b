// Outbound packets: every message for a linked system is appended to that
// system's packet file in outPacketDir, one FTS-0001 type 2+ packet per
// system, kept open between messages while the run lasts.
//
// A packet file is the 58-byte header (import/packet_header.h, the same
// record the packet reader decodes), the packed messages, each behind the
// word 2, and the packet end, two zero bytes. The header of a packet of
// ours carries the product code 140 and the capability word 1 (with its
// byte-swapped copy at offset 40), and tells in bytes 38 and 39 whether the
// packet holds netmail (1, 0) or echomail (0, 1): the bundling pass reads
// them to choose the archiver and the flavour.
//
// A packet is named after the moment it was created: eight upper-case hex
// digits of the hundredths of a second since the start of the year (the
// months counted without a leap day), then ".PKT"; while a file of that
// name exists the number is stepped by 1. Within a run a number is never
// handed out twice, and the file is created exclusively: two packets of
// one name would replace each other in the bundle.
//
// A packet holds whole messages only. Each link remembers where its last
// whole message ends (packetLength); a message whose write or commit
// fails is cut back to there, a reopened packet goes on from there, and
// the end mark is written there. A packet that could not be cut back or
// ended is marked packetFaulty and the bundling leaves it in outPacketDir,
// where RepairOutboundPacket (outbound/packet_repair.h) ends it behind its
// last whole message before it is bundled.
//
// OutboundPackets is the outbound state of one run: the open-packet list
// (the links whose packets are open, oldest first) and the limit of open
// packets. The packet state of each system lives in its NodeLink
// (packetFile, packetName, packetExists, packetOpen, isEchoPacket,
// packetBytes, messageCount, gotThisMessage); this object only reaches it
// through the node list it was given. The bundling (outbound/bundles.h)
// closes packets through closePacket and clears packetExists and
// packetName itself when it has bundled a packet.
//
// Statuses (file group 11, "Outgoing mail packets: "): 111 can't open,
// 112 can't create, 114 write fault, 116 can't close, 117 flush failure,
// 119 packet creation refused with DOS error 5 (access denied).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/log.h"
#include "core/run_mode.h"
#include "core/status.h"
#include "core/utils.h"
#include "datafiles/node_list.h"
#include "host/host.h"
#include "import/control_lines.h"
#include "import/packet_header.h"
#include "msgbase/message.h"

namespace vmr {

namespace outpkt_status {
inline constexpr ErrorCode kCantOpen = 111;
inline constexpr ErrorCode kCantCreate = 112;
inline constexpr ErrorCode kWriteFault = 114;
inline constexpr ErrorCode kCantClose = 116;
inline constexpr ErrorCode kFlushFailure = 117;
inline constexpr ErrorCode kAccessDenied = 119;
}  // namespace outpkt_status

// The packed-message mark and the packet end.
inline constexpr std::uint16_t kPackedMessageMark = 2;
inline constexpr std::size_t kPacketEndSize = 2;
// The fixed part of a packed message: mark, origNode, destNode, origNet,
// destNet, attribute, cost.
inline constexpr std::size_t kPackedMessageFixedSize = 14;
// The part in front of the text is built in a buffer of this size when
// memory is short, and the text is written in a second write.
inline constexpr std::size_t kPackedPrefixBuffer = 512;
// One write needs more free memory than the text plus this much.
inline constexpr std::size_t kOneWriteMemoryMargin = 1024;
// findPacketFor reads this many bytes of each packet: the header and the
// first bytes behind it, so that an empty, cut packet is passed over.
inline constexpr std::size_t kFindPacketReadSize = 67;

// The header of a new packet from `link` (ourAddress to address, its
// packet password, isEchoPacket) created at `now`.
PacketHeader OutboundPacketHeader(const NodeLink& link, const DateTime& now);

// The number a packet created at `now` is named after: the hundredths of a
// second since 1 January 00:00:00.00 of its year, every February counted
// with 28 days.
std::uint32_t PacketNumber(const DateTime& now);
// "0A1B2C3D.PKT" for 0x0A1B2C3D.
std::string PacketFileName(std::uint32_t number);

// The bytes of `message` as a packed message in a packet: the fixed part,
// the date text and the three names (cut to 35, 35 and 71 characters,
// each followed by its NUL), for netmail the
// FMPT/TOPT/INTL prefix, for echomail with an area tag the line
// "AREA:<tag>" CR LF, then the first textLength bytes of `text` and a NUL.
// `message` is taken as it stands: ClearSentAttributes is the caller's.
std::vector<std::uint8_t> EncodePackedMessage(const PackedMessage& message,
                                              const MessageText& text);
// The bytes of EncodePackedMessage in front of the text.
std::vector<std::uint8_t> EncodePackedMessagePrefix(const PackedMessage& message);

// Clears the attribute bits received, sent and local, which a message
// loses on its way to another system.
void ClearSentAttributes(PackedMessage& message);

// What bundles a system's packet when the guards of sendToNode ask for it.
// The bundling module implements it; OutboundPackets keeps a pointer.
class PacketBundler {
 public:
  virtual ~PacketBundler() = default;
  // Compresses or hands over the packet of `link` and clears its
  // packetExists, packetName and packetBytes. Failures are its own.
  virtual void bundleNode(NodeLink& link) = 0;
  // Closes every open packet and bundles every system with a packet. The
  // first failure to finish a packet is returned (such a packet is kept
  // out of the bundle and stays in outPacketDir).
  [[nodiscard]] virtual ErrorCode closeAndBundleAll() = 0;
};

// What the outbound writer works with; all of it belongs to the run and
// must outlive the OutboundPackets object. `nodes` must not be resized
// while packets are open (the open-packet list points into it).
struct OutboundContext {
  Host& host;
  const ProcessorConfig& config;
  const ControlLineSettings& controlLines;
  NodeList& nodes;
  LogWriter& log;
  std::ostream& screen;
  std::uint16_t& resultBits;  // the run's result bits
};

class OutboundPackets {
 public:
  // `openPacketLimit` is the run's limit of open packet files (the free
  // file handles less 10, at most 50); below 1 it counts as 1.
  OutboundPackets(const OutboundContext& run, std::uint16_t openPacketLimit);
  OutboundPackets(const OutboundPackets&) = delete;
  OutboundPackets& operator=(const OutboundPackets&) = delete;

  // The bundling that the disk and size guards call; may be null (then a
  // guard only closes packets). Not owned.
  void setBundler(PacketBundler* bundler) { bundler_ = bundler; }

  // Start of a run: forgets the open-packet list and any held bytes
  // (without closing or writing anything) and sets the limit.
  void reset(std::uint16_t openPacketLimit);

  std::uint16_t openPacketLimit() const { return limit_; }
  // The links whose packets are open, oldest first.
  const std::vector<NodeLink*>& openList() const { return open_; }

  // Writes an echomail message into the packet of every system of
  // `links` (indices into the node list, grouped by zone) that should get
  // it: not one with seenMark, not one without exportAllowed, not the
  // system the message came from (origin net, node and point). Before the
  // first system of each zone the text is set back to the length it had
  // on entry and the SEEN-BY and PATH lines for that zone are appended
  // (WriteSeenBy, WritePath); the systems of one zone share them. The text
  // is left with the last zone's lines. The first failure ends the walk
  // and is returned.
  [[nodiscard]] ErrorCode sendToLinks(PackedMessage& message, MessageText& text,
                        const std::vector<std::size_t>& links);

  // Writes `message` into the packet of `link`, addressed to the link:
  //  - when the free space where the packets are written (outPacketDir)
  //    is at most twice the text length, logs "Temp. arc packets" and has
  //    every packet bundled first;
  //  - when the link's maxBundleKB is not 0 and packetBytes / 2048 exceeds
  //    it, closes and bundles the link's packet first;
  //  - opens the packet when needed (a new one is an echomail packet);
  //  - with showDetails prints "e";
  //  - writes the packed message (the attribute bits received, sent and
  //    local cleared; one write when the largest free memory block exceeds
  //    the text length + 1024 bytes, else two), and with flushAfterWrite
  //    commits the file;
  //  - sets gotThisMessage, adds 1 to messageCount and the text length to
  //    packetBytes.
  // Sets the result bit result::kTemporaryPackets. 114 on a write fault, 117
  // when the commit fails (either way the message is cut out of the packet
  // again and counts as not sent), the statuses of openPacket.
  [[nodiscard]] ErrorCode sendToNode(PackedMessage& message, MessageText& text, NodeLink& link);

  // Netmail for a system's operator: the first system with exportAllowed,
  // exportByName, not gotThisMessage and sysopName equal to the upper-cased
  // (UpperCaseNational) toName gets the message through sendToNode.
  // `sent` tells whether one did.
  [[nodiscard]] ErrorCode sendByName(PackedMessage& message, MessageText& text, bool& sent);

  // Clears gotThisMessage in every system (before each message).
  void clearSentMarks();

  // Makes the packet of `link` open and positioned for appending:
  // nothing when it is open; otherwise, when the list is full, the oldest
  // open packet is closed; an existing packet (packetExists) is reopened
  // with the write position over its packet end; else a new packet is
  // created in `directory` with a fresh name and its header. When the
  // open or the creation fails (111, 112: most likely no file handle is
  // left), the limit is lowered to the number of packets still open and
  // the oldest is closed before trying again, as long as one is open.
  // 111 can't open, 112 can't create, 119 creation refused (access
  // denied), 114 the header or an old packet's end could not be written,
  // 116 the old packet could not be closed or the reopened one positioned.
  [[nodiscard]] ErrorCode openPacket(NodeLink& link, const std::string& directory);

  // Writes the packet end behind the last whole message and closes the
  // file, when the packet is open, and takes the link off the open-packet
  // list. packetExists and packetName stay: the packet can be reopened or
  // bundled. 114 when the end cannot be written, 116 when the file cannot
  // be closed; the packet counts as closed either way, and after a failure
  // it is marked packetFaulty (not to be bundled as it stands).
  [[nodiscard]] ErrorCode closePacket(NodeLink& link);

  // Closes every open packet (the end of a run before bundling, and the
  // fault handler's emergency close). Every packet is tried; the first
  // failure is returned.
  [[nodiscard]] ErrorCode closeAll();

  // ---- holding messages back ----
  // While holding, sendToNode keeps the packed bytes of each message in
  // memory, per packet, instead of writing them at once, and flushHeld
  // writes them, one write per packet: the export, which writes thousands
  // of small messages to a few packets, saves a system call per message
  // and link. A caller that records a message as sent in anything that
  // outlives the run (its sent mark, a scan mark) does so only after
  // flushHeld answered kOk for it: a killed run has then never recorded a
  // message whose bytes are not in the packet files. Whatever closes a
  // packet meanwhile (the open-packet limit, the size and disk guards, the
  // end of the run) writes its held bytes first; a failure there is kept
  // for the next flushHeld. When memory is short a message is written at
  // once, behind what its packet held. With flushAfterWrite every flush
  // commits its packets.
  void holdWrites(bool on);
  bool holding() const { return holding_; }
  // Writes every packet's held bytes (each packet is cut back to its last
  // whole message when its write fails, as for a single message). Answers
  // the first failure since the last flushHeld, kept ones included: the
  // caller then counts every message since its last successful flushHeld
  // as not sent.
  [[nodiscard]] ErrorCode flushHeld();
  // Forgets the held bytes without writing them, taking them out of the
  // links' message and byte counts again: for a caller that counts the
  // messages as not sent. A kept failure is forgotten too.
  void dropHeld();
  // The bytes held, over all packets.
  std::size_t heldBytes() const { return heldTotal_; }

 private:
  // The bytes held for one packet, and what they added to its link's
  // counts.
  struct Held {
    NodeLink* link = nullptr;
    std::vector<std::uint8_t> bytes;
    std::uint16_t messages = 0;
    std::uint32_t textBytes = 0;
  };
  Held* heldFor(NodeLink& link);
  // Writes what `link` holds behind its last whole message; on a failure
  // the packet is cut back there and the failure kept.
  [[nodiscard]] ErrorCode flushLink(NodeLink& link);
  [[nodiscard]] ErrorCode writeBytes(NodeLink& link, std::span<const std::uint8_t> bytes);

  [[nodiscard]] ErrorCode createPacket(NodeLink& link, const std::string& directory);
  [[nodiscard]] ErrorCode reopenPacket(NodeLink& link);
  [[nodiscard]] ErrorCode writeMessage(PackedMessage& message, MessageText& text, NodeLink& link);
  void cutBack(NodeLink& link);
  void forget(NodeLink& link);

  // The disk guard's free space: asked of the host again once 256 KB
  // have been written since, or whenever the space last seen, less what
  // was written since, comes within a megabyte of the limit; near a full
  // disk it is asked before every message. 0 = not known.
  std::uint64_t freeSeen_ = 0;
  std::uint64_t writtenSinceFree_ = 0;
  OutboundContext run_;
  std::uint16_t limit_;
  std::vector<NodeLink*> open_;
  PacketBundler* bundler_ = nullptr;
  // The lowest packet number still free in this run: names are never
  // reused within a run.
  std::uint32_t nextNumber_ = 0;
  bool holding_ = false;
  std::vector<Held> held_;  // one entry per packet with held bytes
  std::size_t heldTotal_ = 0;
  ErrorCode heldFailure_ = 0;  // the first failure to write held bytes
};

// The path of the first packet ("*.PKT", any letter case) in `directory`
// of which kFindPacketReadSize bytes can be read and whose header's
// destZone, destNet, destNode and destPoint (offsets 48, 22, 2, 52) equal
// `address`; empty when there is none.
std::string FindPacketFor(Host& host, const NetAddress& address, const std::string& directory);

}  // namespace vmr
