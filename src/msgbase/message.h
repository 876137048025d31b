// PackedMessage: the one message record that every stage of the processor
// hands along. The packet reader fills it from a packed message, the
// control-line reader completes it from the text, the toss stores it in
// the Hudson base or in a *.MSG folder, and the export reads it back from
// there and writes it into an outbound packet.
//
// The record holds the header fields and what the control lines said; the
// text itself lives in a separate buffer (`MessageText`) owned by the
// caller: the packet import allocates one per packet, the export one per
// run. `textLength` counts the bytes of text at the front of that buffer;
// the buffer may be larger (it carries the room for lines added later).
//
// Texts are bytes in code page 437. The maximum lengths below are those
// of the fields that carry them in the packet and the message files; a
// writer cuts to them, a reader never produces longer ones.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/utils.h"

namespace vmr {

// The caller's text buffer. Lines end with a carriage return; control
// lines begin with the byte 01h.
using MessageText = std::vector<std::uint8_t>;

// Date and time as the message carries it. `year` is as written: from a
// packed message's date text it is normally two digits (92), from the
// Hudson base it is widened to 19xx.
struct MessageDateTime {
  std::uint16_t year = 0;
  std::uint16_t month = 1;  // 1..12
  std::uint16_t day = 1;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  friend bool operator==(const MessageDateTime&, const MessageDateTime&) = default;
};

struct SeenByEntry {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  friend bool operator==(const SeenByEntry&, const SeenByEntry&) = default;
};

// The address a message is sent under, with its domain.
struct OwnAddress {
  std::uint16_t zone = 0;
  std::uint16_t net = 0;
  std::uint16_t node = 0;
  std::uint16_t point = 0;
  std::string domain;  // at most kMaxDomain characters
  friend bool operator==(const OwnAddress&, const OwnAddress&) = default;
};

namespace message_limits {
inline constexpr std::size_t kMaxName = 36;      // toName, fromName
inline constexpr std::size_t kMaxSubject = 72;
inline constexpr std::size_t kMaxAreaTag = 36;
inline constexpr std::size_t kMaxControl = 80;   // pid, eid, msgid, originLine, tearLine
// The PATH of a message grows by one entry a hop and is written wrapped,
// so it is bounded only to keep a hostile text from growing it without
// end; real paths stay far below.
inline constexpr std::size_t kMaxPath = 4096;
inline constexpr std::size_t kMaxIntl = 30;
inline constexpr std::size_t kMaxDomain = 20;
// The SEEN-BY table of a message. Real echomail carries hundreds of
// entries; a SEEN-BY line names an entry in as little as two characters,
// so no text of 64 KB can name more than this many, and every entry a
// text carries is kept. The table starts with kSeenBySlots entries of
// room and grows as it fills.
inline constexpr std::size_t kMaxSeenBy = 32768;
inline constexpr std::size_t kSeenBySlots = 100;
}  // namespace message_limits

// FTS-0001 attribute bits of `attribute` (the packed message and the
// *.MSG header carry the same word).
namespace fts_attr {
inline constexpr std::uint16_t kPrivate = 1u << 0;
inline constexpr std::uint16_t kCrash = 1u << 1;
inline constexpr std::uint16_t kReceived = 1u << 2;
inline constexpr std::uint16_t kSent = 1u << 3;
inline constexpr std::uint16_t kFileAttached = 1u << 4;
inline constexpr std::uint16_t kInTransit = 1u << 5;
inline constexpr std::uint16_t kOrphan = 1u << 6;
inline constexpr std::uint16_t kKillSent = 1u << 7;
inline constexpr std::uint16_t kLocal = 1u << 8;
inline constexpr std::uint16_t kHoldForPickup = 1u << 9;
inline constexpr std::uint16_t kFileRequest = 1u << 11;
inline constexpr std::uint16_t kReturnReceiptRequest = 1u << 12;
inline constexpr std::uint16_t kIsReturnReceipt = 1u << 13;
inline constexpr std::uint16_t kAuditRequest = 1u << 14;
inline constexpr std::uint16_t kFileUpdateRequest = 1u << 15;
}  // namespace fts_attr

// The fields in the order of the record.
struct PackedMessage {
  // The fixed part of a packed message, as in the packet.
  std::uint16_t origNode = 0;
  std::uint16_t destNode = 0;
  std::uint16_t origNet = 0;
  std::uint16_t destNet = 0;
  std::uint16_t attribute = 0;  // FTS-0001 bits, see fts_attr
  std::uint16_t cost = 0;
  // Preset from the packet header, replaced by an INTL line.
  std::uint16_t origZone = 0;
  std::uint16_t destZone = 0;
  // 0 after reading; set by FMPT and TOPT lines.
  std::uint16_t origPoint = 0;
  std::uint16_t destPoint = 0;
  MessageDateTime dateTime;
  std::string toName;    // at most kMaxName
  std::string fromName;  // at most kMaxName
  std::string subject;   // at most kMaxSubject
  // Filled by the control-line reader.
  std::string areaTag;     // blanks trimmed at both ends
  std::string pid;
  std::string eid;
  std::string msgid;
  std::string originLine;
  std::string tearLine;
  std::string path;        // blanks trimmed at both ends
  std::string intlText;    // the INTL line's text behind "INTL "
  bool isNetmail = false;  // true when the message has no area tag
  // Why the AREA line of the first line names no area (empty, or a tag
  // longer than kMaxAreaTag; the tag then holds its first kMaxAreaTag
  // characters). Such a message is echomail that cannot be placed, never
  // netmail. Empty when the line is fine or there is none.
  std::string areaFault;
  std::uint16_t textLength = 0;  // bytes of text at the front of the buffer
  // From a FLAGS line.
  bool flagKFS = false;
  bool flagTFS = false;
  bool flagDIR = false;
  // Message-base attribute word (Hudson msgAttr * 256 + netAttr) and the
  // reply chain: the number and header position of the message this one
  // continues, and the number of the one that continues it.
  std::uint16_t hudsonAttr = 0;
  std::uint16_t replyToNum = 0;
  std::uint16_t replyToPos = 0;
  std::uint16_t nextReplyNum = 0;
  // Lines seen in the text, and the visible characters of its ordinary
  // lines (0 means the message is empty).
  std::uint16_t lineCount = 0;
  std::uint16_t visibleChars = 0;
  // The first seenByCount entries of seenBy are the table; seenBy always
  // holds at least that many (and at least kSeenBySlots).
  std::uint16_t seenByCount = 0;  // 0..kMaxSeenBy
  std::vector<SeenByEntry> seenBy = std::vector<SeenByEntry>(message_limits::kSeenBySlots);
  OwnAddress ownAddress;       // set by the export before preparing the text
  NetAddress readdressedFrom;  // the destination before readdressing
  bool forwardedMark = false;  // kept in the netmail folder's *.MSG file

  // Empties what the control-line reader fills from a text: area tag, PID,
  // EID, MSGID, origin and tear lines, PATH, the FLAGS markers and the
  // SEEN-BY table. Done before a stored message is read back, so nothing of
  // the previous message survives into it.
  void resetControlFields();
};

// The control lines that a stored netmail carries in front of its text:
// 01h "FMPT " origPoint CR when origPoint is not 0, 01h "TOPT " destPoint
// CR when destPoint is not 0, 01h "INTL " intlText CR when intlText is not
// empty, in this order. Empty for echomail. The Hudson base and the *.MSG
// folders write the same prefix, so a message moved between them keeps
// its points and zones.
std::string NetmailPrefix(const PackedMessage& message);

// The four address words of the message's origin and destination as one
// address, and back.
NetAddress OrigAddressOf(const PackedMessage& message);
NetAddress DestAddressOf(const PackedMessage& message);
void SetOrigAddress(PackedMessage& message, const NetAddress& address);
void SetDestAddress(PackedMessage& message, const NetAddress& address);

}  // namespace vmr
