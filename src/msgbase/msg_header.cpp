#include "msgbase/msg_header.h"

#include <span>
#include <string>

#include "core/coding.h"
#include "core/utils.h"
#include "msgbase/msg_date.h"

namespace vmr {

namespace {

// A name is read up to its first zero byte even past the end of its field,
// so that a 36-character name, which has no zero, reads back whole; the
// cut to the field's length follows.
std::string NameFrom(const MsgHeaderBytes& header, std::size_t offset, std::size_t maxLen) {
  const std::span<const std::uint8_t> rest(header.data() + offset, header.size() - offset);
  return FromZeroTerminated(rest).substr(0, maxLen);
}

}  // namespace

MsgHeaderBytes EncodeMsgHeader(const PackedMessage& m) {
  using namespace msg_layout;
  MsgHeaderBytes h{};
  const Bytes b(h);
  PutFixed(b, kFrom, m.fromName, kNameSize);
  PutFixed(b, kTo, m.toName, kNameSize);
  PutFixed(b, kSubject, m.subject, kSubjectSize);
  PutU16(b, kMarker, static_cast<std::uint16_t>(kMarkerWord + (m.forwardedMark ? 1 : 0)));
  PutFixed(b, kDate, MessageDateText(m.dateTime), kDateSize);
  PutU16(b, kTimesRead, 0);
  PutU16(b, kDestNode, m.destNode);
  PutU16(b, kOrigNode, m.origNode);
  PutU16(b, kCost, m.cost);
  PutU16(b, kOrigNet, m.origNet);
  PutU16(b, kDestNet, m.destNet);
  PutU32(b, kDateWritten, PackedMessageTime(m.dateTime));
  PutU32(b, kDateArrived, 0);
  PutU16(b, kReplyTo, m.replyToNum);
  PutU16(b, kAttribute, m.attribute);
  PutU16(b, kNextReply, m.nextReplyNum);
  return h;
}

bool HeaderForwardMark(const MsgHeaderBytes& header) {
  return header[msg_layout::kMarkerSignature] == msg_layout::kSignatureByte &&
         header[msg_layout::kMarker] != 0;
}

void DecodeMsgHeader(const MsgHeaderBytes& header, std::uint16_t mainZone, PackedMessage& m) {
  using namespace msg_layout;
  const ConstBytes b(header);
  m.fromName = NameFrom(header, kFrom, message_limits::kMaxName);
  m.toName = NameFrom(header, kTo, message_limits::kMaxName);
  m.forwardedMark = HeaderForwardMark(header);
  // A marked header ends the subject at the mark: without the cut a
  // 70-character subject would take the mark and the date into itself.
  m.subject =
      NameFrom(header, kSubject, m.forwardedMark ? kSubjectSize : message_limits::kMaxSubject);
  m.dateTime = ParseMessageDate(GetFixed(b, kDate, kDateSize));
  m.destNode = GetU16(b, kDestNode);
  m.origNode = GetU16(b, kOrigNode);
  m.cost = GetU16(b, kCost);
  m.origNet = GetU16(b, kOrigNet);
  m.destNet = GetU16(b, kDestNet);
  m.attribute = GetU16(b, kAttribute);
  m.origZone = mainZone;
  m.destZone = mainZone;
  m.origPoint = 0;
  m.destPoint = 0;
  m.replyToNum = GetU16(b, kReplyTo);
  m.nextReplyNum = GetU16(b, kNextReply);
  m.replyToPos = 0;
  m.resetControlFields();
}

}  // namespace vmr
