// The five files of a Hudson message base, byte for byte.
//
// The BBS (QuickBBS, Remote Access and their kin), its utilities and the
// processor all read and write these files, so every offset below is fixed.
// All numbers are little-endian; a "string[N]" field is a length byte
// followed by N character bytes, and the bytes behind the counted
// characters mean nothing (written as zero here).
//
// MSGINFO.BBS  one record of 406 bytes
//   offset size  field
//        0    2  lowMsg       lowest message number (1 from creation on)
//        2    2  highMsg      highest message number handed out so far
//        4    2  totalMsgs    messages in the base
//        6  400  activeMsgs   message count of board b (1..200) at 6 + 2(b-1)
//   Byte 407, beyond the end of the record, is the base's lock: every
//   program that shares the base takes a one-byte record lock there.
//
// MSGHDR.BBS   187-byte records, one per message, in storing order
//        0    2  msgNum       signed
//        2    2  replyTo      the earlier message this one continues, 0 none
//        4    2  nextReply    the later message that continues it, 0 none
//        6    2  timesRead
//        8    2  startBlock   first 256-byte block of the text in MSGTXT.BBS
//       10    2  numBlocks
//       12    2  destNet
//       14    2  destNode
//       16    2  origNet
//       18    2  origNode
//       20    1  destZone     low 8 bits
//       21    1  origZone     low 8 bits
//       22    2  cost
//       24    1  msgAttr
//       25    1  netAttr
//       26    1  board        1..200
//       27    6  postTime     string[5]  "hh:mm"
//       33    9  postDate     string[8]  "mm-dd-yy"
//       42   36  whoTo        string[35]
//       78   36  whoFrom      string[35]
//      114   73  subject      string[72]
//
// MSGTXT.BBS   256-byte blocks: byte 0 counts the text bytes (0..255) in
//              bytes 1..255. A text fills numBlocks consecutive blocks.
// MSGTOIDX.BBS 36-byte records: string[35], whoTo of the header at the
//              same position.
// MSGIDX.BBS   3-byte records: msgNum (signed 16-bit, -1 = deleted) and
//              board (8 bits) of the header at the same position.
//
// Record n of MSGHDR.BBS, MSGIDX.BBS and MSGTOIDX.BBS belong to the same
// message, so the three files always hold the same number of records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/coding.h"

namespace vmr {

namespace hudson {

// File names, appended to the message-base directory. Upper case as the
// BBS creates them; the host finds them in any letter case.
inline constexpr char kInfoFile[] = "MSGINFO.BBS";
inline constexpr char kHeaderFile[] = "MSGHDR.BBS";
inline constexpr char kTextFile[] = "MSGTXT.BBS";
inline constexpr char kToIdxFile[] = "MSGTOIDX.BBS";
inline constexpr char kIdxFile[] = "MSGIDX.BBS";

inline constexpr int kBoards = 200;
inline constexpr std::int16_t kDeletedMsgNum = -1;
inline constexpr std::int16_t kMaxMsgNum = 32767;

inline constexpr std::size_t kInfoSize = 406;
inline constexpr std::size_t kHeaderSize = 187;
inline constexpr std::size_t kBlockSize = 256;
inline constexpr std::size_t kBlockText = 255;  // text bytes a block holds
inline constexpr std::size_t kToIdxSize = 36;
inline constexpr std::size_t kIdxSize = 3;

// Text blocks are numbered by an unsigned 16-bit startBlock; the last
// usable block number stays below 65535.
inline constexpr std::uint32_t kMaxBlocks = 65535;

inline constexpr std::uint64_t kLockOffset = 407;
inline constexpr std::uint64_t kLockLength = 1;

namespace info_layout {
inline constexpr std::size_t kLowMsg = 0;
inline constexpr std::size_t kHighMsg = 2;
inline constexpr std::size_t kTotalMsgs = 4;
inline constexpr std::size_t kActiveMsgs = 6;  // board b at 6 + 2 * (b - 1)
}  // namespace info_layout

namespace header_layout {
inline constexpr std::size_t kMsgNum = 0;
inline constexpr std::size_t kReplyTo = 2;
inline constexpr std::size_t kNextReply = 4;
inline constexpr std::size_t kTimesRead = 6;
inline constexpr std::size_t kStartBlock = 8;
inline constexpr std::size_t kNumBlocks = 10;
inline constexpr std::size_t kDestNet = 12;
inline constexpr std::size_t kDestNode = 14;
inline constexpr std::size_t kOrigNet = 16;
inline constexpr std::size_t kOrigNode = 18;
inline constexpr std::size_t kDestZone = 20;
inline constexpr std::size_t kOrigZone = 21;
inline constexpr std::size_t kCost = 22;
inline constexpr std::size_t kMsgAttr = 24;
inline constexpr std::size_t kNetAttr = 25;
inline constexpr std::size_t kBoard = 26;
inline constexpr std::size_t kPostTime = 27;
inline constexpr std::size_t kPostDate = 33;
inline constexpr std::size_t kWhoTo = 42;
inline constexpr std::size_t kWhoFrom = 78;
inline constexpr std::size_t kSubject = 114;
// Maximum lengths of the string fields (each takes one byte more).
inline constexpr std::size_t kPostTimeLen = 5;
inline constexpr std::size_t kPostDateLen = 8;
inline constexpr std::size_t kNameLen = 35;
inline constexpr std::size_t kSubjectLen = 72;
}  // namespace header_layout

namespace idx_layout {
inline constexpr std::size_t kMsgNum = 0;
inline constexpr std::size_t kBoard = 2;
}  // namespace idx_layout

// Message attribute bits of the header's msgAttr and netAttr, as one word
// msgAttr * 256 + netAttr (PackedMessage::hudsonAttr).
namespace attr {
inline constexpr std::uint16_t kDeleted = 0x0100;
inline constexpr std::uint16_t kNetPending = 0x0200;
inline constexpr std::uint16_t kNetmail = 0x0400;
inline constexpr std::uint16_t kPrivate = 0x0800;
inline constexpr std::uint16_t kEchoPending = 0x2000;
inline constexpr std::uint16_t kLocal = 0x4000;
inline constexpr std::uint16_t kKillSent = 0x0001;
inline constexpr std::uint16_t kSent = 0x0002;
inline constexpr std::uint16_t kFileAttached = 0x0004;
inline constexpr std::uint16_t kCrash = 0x0008;
inline constexpr std::uint16_t kReceiptRequest = 0x0010;
inline constexpr std::uint16_t kAuditRequest = 0x0020;
inline constexpr std::uint16_t kIsReturnReceipt = 0x0040;
}  // namespace attr

}  // namespace hudson

// MSGINFO.BBS.
struct HudsonInfo {
  std::uint16_t lowMsg = 0;
  std::uint16_t highMsg = 0;
  std::uint16_t totalMsgs = 0;
  std::array<std::uint16_t, hudson::kBoards> activeMsgs{};  // [b - 1] = board b

  std::uint16_t& active(int board) { return activeMsgs[static_cast<std::size_t>(board - 1)]; }
  std::uint16_t active(int board) const {
    return activeMsgs[static_cast<std::size_t>(board - 1)];
  }
  friend bool operator==(const HudsonInfo&, const HudsonInfo&) = default;
};

// One MSGHDR.BBS record.
struct HudsonHeader {
  std::int16_t msgNum = 0;
  std::uint16_t replyTo = 0;
  std::uint16_t nextReply = 0;
  std::uint16_t timesRead = 0;
  std::uint16_t startBlock = 0;
  std::uint16_t numBlocks = 0;
  std::uint16_t destNet = 0;
  std::uint16_t destNode = 0;
  std::uint16_t origNet = 0;
  std::uint16_t origNode = 0;
  std::uint8_t destZone = 0;
  std::uint8_t origZone = 0;
  std::uint16_t cost = 0;
  std::uint8_t msgAttr = 0;
  std::uint8_t netAttr = 0;
  std::uint8_t board = 0;
  std::string postTime;
  std::string postDate;
  std::string whoTo;
  std::string whoFrom;
  std::string subject;
  friend bool operator==(const HudsonHeader&, const HudsonHeader&) = default;
};

// One MSGIDX.BBS record.
struct HudsonIndexRecord {
  std::int16_t msgNum = 0;
  std::uint8_t board = 0;
  friend bool operator==(const HudsonIndexRecord&, const HudsonIndexRecord&) = default;
};

// Each encoder fills exactly the record's size from `out[0]`; each decoder
// reads exactly that many bytes. Texts longer than their field are cut.
void EncodeInfo(const HudsonInfo& info, Bytes out);
HudsonInfo DecodeInfo(ConstBytes in);
void EncodeHeader(const HudsonHeader& header, Bytes out);
HudsonHeader DecodeHeader(ConstBytes in);
void EncodeIndexRecord(const HudsonIndexRecord& record, Bytes out);
HudsonIndexRecord DecodeIndexRecord(ConstBytes in);
void EncodeToIdxRecord(const std::string& whoTo, Bytes out);
std::string DecodeToIdxRecord(ConstBytes in);

}  // namespace vmr
