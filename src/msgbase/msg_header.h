// The 190-byte header of a *.MSG file.
//
// A message file n.MSG holds message number n: this header, then the text
// (lines ending with a carriage return) and one zero byte. All numbers are
// little-endian words unless said otherwise:
//
//   offset size  field
//        0   36  from         fromName, zero-padded; 36 characters fill
//       36   36  to           toName     the field without a zero
//       72   70  subject      zero-padded
//      142    2  marker       5A00h, 5A01h for a forwarded netmail
//      144   20  date         "05 Mar 92  07:08:09", zero-padded
//      164    2  timesRead    written 0
//      166    2  destNode
//      168    2  origNode
//      170    2  cost
//      172    2  origNet
//      174    2  destNet
//      176    4  dateWritten  DOS packed time (low word) and date (high word)
//      180    4  dateArrived  written 0
//      184    2  replyTo      number of the message this one continues
//      186    2  attribute    FTS-0001 attribute word
//      188    2  nextReply    number of the message that continues this one
//
// Other programs give the subject all 72 bytes from offset 72. This
// system keeps 70 for the subject and uses the last two for its forward
// mark: a mark byte at 142 and the signature 5Ah at 143, so that a
// foreign subject is taken for a mark only when its 72nd character
// happens to be 'Z'.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "msgbase/message.h"

namespace vmr {

namespace msg_layout {
inline constexpr std::size_t kHeaderSize = 190;
inline constexpr std::size_t kFrom = 0;
inline constexpr std::size_t kTo = 36;
inline constexpr std::size_t kNameSize = 36;
inline constexpr std::size_t kSubject = 72;
inline constexpr std::size_t kSubjectSize = 70;
inline constexpr std::size_t kMarker = 142;
inline constexpr std::size_t kMarkerSignature = 143;
inline constexpr std::size_t kDate = 144;
inline constexpr std::size_t kDateSize = 20;
inline constexpr std::size_t kTimesRead = 164;
inline constexpr std::size_t kDestNode = 166;
inline constexpr std::size_t kOrigNode = 168;
inline constexpr std::size_t kCost = 170;
inline constexpr std::size_t kOrigNet = 172;
inline constexpr std::size_t kDestNet = 174;
inline constexpr std::size_t kDateWritten = 176;
inline constexpr std::size_t kDateArrived = 180;
inline constexpr std::size_t kReplyTo = 184;
inline constexpr std::size_t kAttribute = 186;
inline constexpr std::size_t kNextReply = 188;

inline constexpr std::uint16_t kMarkerWord = 0x5A00;
inline constexpr std::uint8_t kSignatureByte = 0x5A;
}  // namespace msg_layout

using MsgHeaderBytes = std::array<std::uint8_t, msg_layout::kHeaderSize>;

// Builds the header of `message` in zero-filled bytes: names cut to 36
// characters, the subject to 70, the date text and the packed date from
// `dateTime`, the reply words from `replyToNum` and `nextReplyNum`, the
// marker with the forward mark.
MsgHeaderBytes EncodeMsgHeader(const PackedMessage& message);

// Fills `message` from a header the way a stored message is read back:
// names and subject up to their first zero byte; the date from its text;
// the addresses, cost, attribute, reply words and forward mark; both zones
// `mainZone` and both points 0 (the text's INTL, FMPT and TOPT lines
// complete them later); `replyToPos` 0; the control-line fields emptied.
// timesRead and the two packed dates are not read.
void DecodeMsgHeader(const MsgHeaderBytes& header, std::uint16_t mainZone,
                     PackedMessage& message);

// The forward mark of a header: the mark byte, trusted only behind the
// signature.
bool HeaderForwardMark(const MsgHeaderBytes& header);

}  // namespace vmr
