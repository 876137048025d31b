// The files of a JAM message base, byte for byte.
//
// JAM is the message base of today's BBS packages and message readers; the
// other tossers of the field write it too, so every offset below is fixed.
// A base is a path without extension; four files add one each, written in
// lower case as the programs on case-sensitive systems write them:
//
//   .jhr  the base header (1024 bytes at offset 0), then one message header
//         per message, appended in arrival order
//   .jdt  the texts, back to back, no separators, no terminating NUL
//   .jdx  the index: one 8-byte record per message number
//   .jlr  lastread records, 16 bytes each, one per user, in any order
//
// All numbers are little-endian and unsigned. Dates are seconds since
// 1970-01-01 counted in local wall-clock time (the local date and time
// written as if it were UTC); 0 means not set.
//
// Base header (.jhr offset 0, 1024 bytes)
//   offset size  field
//        0    4  signature     "JAM" and a NUL
//        4    4  dateCreated
//        8    4  modCounter    raised by every program that changes the base
//       12    4  activeMsgs    messages without the deleted bit
//       16    4  passwordCrc   0xFFFFFFFF: no password
//       20    4  baseMsgNum    number of the message in index record 0
//       24    4  highWater     reserved; some readers keep a scan mark here
//       28  996  reserved      kept as read
//
// Message header (.jhr, at the offset the index names): 76 bytes, then the
// subfields
//        0    4  signature     "JAM" and a NUL
//        4    2  revision      1
//        6    2  reservedWord
//        8    4  subfieldLen   bytes of subfields after the 76
//       12    4  timesRead
//       16    4  msgIdCrc      JAM CRC of the MSGID subfield, 0xFFFFFFFF none
//       20    4  replyCrc      JAM CRC of the REPLYID subfield, 0xFFFFFFFF none
//       24    4  replyTo       number of the message this one answers
//       28    4  reply1st      number of the first answer to this one
//       32    4  replyNext     next answer to the same message
//       36    4  dateWritten   the packet's date
//       40    4  dateReceived
//       44    4  dateProcessed when a tosser stored or a scanner sent it
//       48    4  msgNum        baseMsgNum + index position
//       52    4  attribute     jam::attr bits
//       56    4  attribute2
//       60    4  txtOffset     in .jdt
//       64    4  txtLen
//       68    4  passwordCrc
//       72    4  cost
// A subfield: loId (2), hiId (2), datLen (4), then datLen bytes of data.
//
// Index record (.jdx): userCrc (4, JAM CRC of the lower-cased receiver
// name, 0xFFFFFFFF none), hdrOffset (4, 0xFFFFFFFF: no message here).
//
// Lastread record (.jlr): userCrc, userId, lastReadMsg, highReadMsg (4 each).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/coding.h"

namespace vmr {

namespace jam {

// Extensions appended to the base path.
inline constexpr char kHeaderExt[] = ".jhr";
inline constexpr char kTextExt[] = ".jdt";
inline constexpr char kIndexExt[] = ".jdx";
inline constexpr char kLastReadExt[] = ".jlr";

inline constexpr std::size_t kBaseHeaderSize = 1024;
inline constexpr std::size_t kMsgHeaderSize = 76;
inline constexpr std::size_t kSubfieldHeaderSize = 8;
inline constexpr std::size_t kIndexRecordSize = 8;
inline constexpr std::size_t kLastReadSize = 16;

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;  // no CRC, no password, no record
inline constexpr std::uint16_t kRevision = 1;

// Every writer locks byte 0 of the .jhr file, one byte long, for each update.
inline constexpr std::uint64_t kLockOffset = 0;
inline constexpr std::uint64_t kLockLength = 1;

namespace base_layout {
inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kDateCreated = 4;
inline constexpr std::size_t kModCounter = 8;
inline constexpr std::size_t kActiveMsgs = 12;
inline constexpr std::size_t kPasswordCrc = 16;
inline constexpr std::size_t kBaseMsgNum = 20;
inline constexpr std::size_t kHighWater = 24;
}  // namespace base_layout

namespace header_layout {
inline constexpr std::size_t kSignature = 0;
inline constexpr std::size_t kRevision = 4;
inline constexpr std::size_t kReservedWord = 6;
inline constexpr std::size_t kSubfieldLen = 8;
inline constexpr std::size_t kTimesRead = 12;
inline constexpr std::size_t kMsgIdCrc = 16;
inline constexpr std::size_t kReplyCrc = 20;
inline constexpr std::size_t kReplyTo = 24;
inline constexpr std::size_t kReply1st = 28;
inline constexpr std::size_t kReplyNext = 32;
inline constexpr std::size_t kDateWritten = 36;
inline constexpr std::size_t kDateReceived = 40;
inline constexpr std::size_t kDateProcessed = 44;
inline constexpr std::size_t kMsgNum = 48;
inline constexpr std::size_t kAttribute = 52;
inline constexpr std::size_t kAttribute2 = 56;
inline constexpr std::size_t kTxtOffset = 60;
inline constexpr std::size_t kTxtLen = 64;
inline constexpr std::size_t kPasswordCrc = 68;
inline constexpr std::size_t kCost = 72;
}  // namespace header_layout

namespace subfield_layout {
inline constexpr std::size_t kLoId = 0;
inline constexpr std::size_t kHiId = 2;
inline constexpr std::size_t kDatLen = 4;
}  // namespace subfield_layout

namespace index_layout {
inline constexpr std::size_t kUserCrc = 0;
inline constexpr std::size_t kHdrOffset = 4;
}  // namespace index_layout

namespace lastread_layout {
inline constexpr std::size_t kUserCrc = 0;
inline constexpr std::size_t kUserId = 4;
inline constexpr std::size_t kLastReadMsg = 8;
inline constexpr std::size_t kHighReadMsg = 12;
}  // namespace lastread_layout

// Subfield types (loId).
namespace subfield {
inline constexpr std::uint16_t kOAddress = 0;
inline constexpr std::uint16_t kDAddress = 1;
inline constexpr std::uint16_t kSenderName = 2;
inline constexpr std::uint16_t kReceiverName = 3;
inline constexpr std::uint16_t kMsgId = 4;
inline constexpr std::uint16_t kReplyId = 5;
inline constexpr std::uint16_t kSubject = 6;
inline constexpr std::uint16_t kPid = 7;
inline constexpr std::uint16_t kTrace = 8;
inline constexpr std::uint16_t kEnclosedFile = 9;
inline constexpr std::uint16_t kEnclosedFileWAlias = 10;
inline constexpr std::uint16_t kEnclosedFreq = 11;
inline constexpr std::uint16_t kEnclosedFileWCard = 12;
inline constexpr std::uint16_t kEnclosedIndirectFile = 13;
inline constexpr std::uint16_t kEmbinDat = 1000;
inline constexpr std::uint16_t kFtsKludge = 2000;
inline constexpr std::uint16_t kSeenBy2D = 2001;
inline constexpr std::uint16_t kPath2D = 2002;
inline constexpr std::uint16_t kFlags = 2003;
inline constexpr std::uint16_t kTzUtcInfo = 2004;
}  // namespace subfield

// The longest data readers take for a subfield type (their fixed buffers);
// writers cut to it. 0 means no limit of its own.
std::size_t SubfieldLimit(std::uint16_t loId);

// Message attribute bits.
namespace attr {
inline constexpr std::uint32_t kLocal = 0x00000001u;
inline constexpr std::uint32_t kInTransit = 0x00000002u;
inline constexpr std::uint32_t kPrivate = 0x00000004u;
inline constexpr std::uint32_t kRead = 0x00000008u;
inline constexpr std::uint32_t kSent = 0x00000010u;
inline constexpr std::uint32_t kKillSent = 0x00000020u;
inline constexpr std::uint32_t kArchiveSent = 0x00000040u;
inline constexpr std::uint32_t kHold = 0x00000080u;
inline constexpr std::uint32_t kCrash = 0x00000100u;
inline constexpr std::uint32_t kImmediate = 0x00000200u;
inline constexpr std::uint32_t kDirect = 0x00000400u;
inline constexpr std::uint32_t kGate = 0x00000800u;
inline constexpr std::uint32_t kFileRequest = 0x00001000u;
inline constexpr std::uint32_t kFileAttach = 0x00002000u;
inline constexpr std::uint32_t kTruncFile = 0x00004000u;
inline constexpr std::uint32_t kKillFile = 0x00008000u;
inline constexpr std::uint32_t kReceiptReq = 0x00010000u;
inline constexpr std::uint32_t kConfirmReq = 0x00020000u;
inline constexpr std::uint32_t kOrphan = 0x00040000u;
inline constexpr std::uint32_t kEncrypt = 0x00080000u;
inline constexpr std::uint32_t kCompress = 0x00100000u;
inline constexpr std::uint32_t kEscaped = 0x00200000u;
inline constexpr std::uint32_t kForcePickup = 0x00400000u;
inline constexpr std::uint32_t kTypeLocal = 0x00800000u;
inline constexpr std::uint32_t kTypeEcho = 0x01000000u;
inline constexpr std::uint32_t kTypeNet = 0x02000000u;
inline constexpr std::uint32_t kNoDisplay = 0x20000000u;
inline constexpr std::uint32_t kLocked = 0x40000000u;
inline constexpr std::uint32_t kDeleted = 0x80000000u;
}  // namespace attr

}  // namespace jam

// The CRC-32 of JAM: the reflected polynomial EDB88320h from FFFFFFFFh over
// the bytes with A-Z folded to a-z (no other byte changes), and no final
// inversion. Used for receiver names in the index, MSGID and REPLY, user
// names in the lastread file and passwords. The empty text gives FFFFFFFFh.
std::uint32_t JamCrc(std::string_view text);

// .jhr offset 0. `reserved` is what a decoder read behind the named fields;
// the encoder writes it back unchanged (zero for a new base).
struct JamBaseHeader {
  std::uint32_t dateCreated = 0;
  std::uint32_t modCounter = 0;
  std::uint32_t activeMsgs = 0;
  std::uint32_t passwordCrc = jam::kNone;
  std::uint32_t baseMsgNum = 1;
  std::uint32_t highWater = 0;
  std::vector<std::uint8_t> reserved = std::vector<std::uint8_t>(jam::kBaseHeaderSize - 28, 0);
  friend bool operator==(const JamBaseHeader&, const JamBaseHeader&) = default;
};

struct JamSubfield {
  std::uint16_t loId = 0;
  std::uint16_t hiId = 0;
  std::string data;
  friend bool operator==(const JamSubfield&, const JamSubfield&) = default;
};

struct JamMessageHeader {
  std::uint16_t revision = jam::kRevision;
  std::uint16_t reservedWord = 0;
  std::uint32_t timesRead = 0;
  std::uint32_t msgIdCrc = jam::kNone;
  std::uint32_t replyCrc = jam::kNone;
  std::uint32_t replyTo = 0;
  std::uint32_t reply1st = 0;
  std::uint32_t replyNext = 0;
  std::uint32_t dateWritten = 0;
  std::uint32_t dateReceived = 0;
  std::uint32_t dateProcessed = 0;
  std::uint32_t msgNum = 0;
  std::uint32_t attribute = 0;
  std::uint32_t attribute2 = 0;
  std::uint32_t txtOffset = 0;
  std::uint32_t txtLen = 0;
  std::uint32_t passwordCrc = jam::kNone;
  std::uint32_t cost = 0;
  std::vector<JamSubfield> subfields;

  // The data of the first subfield of a type, or empty.
  std::string first(std::uint16_t loId) const;
  // Every subfield of a type, in stored order.
  std::vector<std::string> all(std::uint16_t loId) const;
  friend bool operator==(const JamMessageHeader&, const JamMessageHeader&) = default;
};

struct JamIndexRecord {
  std::uint32_t userCrc = jam::kNone;
  std::uint32_t hdrOffset = jam::kNone;
  // No message at this number: deleted, or a gap a packer left.
  bool empty() const { return hdrOffset == jam::kNone; }
  friend bool operator==(const JamIndexRecord&, const JamIndexRecord&) = default;
};

struct JamLastRead {
  std::uint32_t userCrc = jam::kNone;
  std::uint32_t userId = jam::kNone;
  std::uint32_t lastReadMsg = 0;
  std::uint32_t highReadMsg = 0;
  friend bool operator==(const JamLastRead&, const JamLastRead&) = default;
};

// The 1024 bytes of the base header; `out` must hold them.
void EncodeJamBaseHeader(const JamBaseHeader& header, Bytes out);
// False when the bytes are too few or the signature is not JAM's.
bool DecodeJamBaseHeader(ConstBytes in, JamBaseHeader& header);

// The subfields' total size as a header's subfieldLen counts it.
std::size_t JamSubfieldBytes(const std::vector<JamSubfield>& subfields);
// The whole message header, 76 bytes and its subfields (subfieldLen is
// computed from them).
std::vector<std::uint8_t> EncodeJamHeader(const JamMessageHeader& header);
// The 76 fixed bytes only: for a rewrite in place, where the subfields stay.
void EncodeJamFixedHeader(const JamMessageHeader& header, std::uint32_t subfieldLen, Bytes out);
// Reads a header and its subfields. `in` starts at the header and may run
// on past it. Returns false for a damaged header: a wrong signature, or
// subfields reaching past subfieldLen or past `in`. `subfieldLen` receives
// the stored length (the header's size is 76 + subfieldLen).
bool DecodeJamHeader(ConstBytes in, JamMessageHeader& header, std::uint32_t* subfieldLen = nullptr);
// Just the fixed part's subfieldLen, to know how many bytes to read.
std::uint32_t PeekJamSubfieldLen(ConstBytes fixed);

void EncodeJamIndexRecord(const JamIndexRecord& record, Bytes out);
JamIndexRecord DecodeJamIndexRecord(ConstBytes in);
void EncodeJamLastRead(const JamLastRead& record, Bytes out);
JamLastRead DecodeJamLastRead(ConstBytes in);

}  // namespace vmr
