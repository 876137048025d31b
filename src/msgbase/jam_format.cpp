#include "msgbase/jam_format.h"

#include <algorithm>

#include "core/utils.h"

namespace vmr {

using namespace jam;

namespace {

constexpr std::uint8_t kJamSignature[4] = {'J', 'A', 'M', 0};

void PutSignature(Bytes out, std::size_t off) {
  for (std::size_t i = 0; i < 4; ++i) out[off + i] = kJamSignature[i];
}

bool HasSignature(ConstBytes in, std::size_t off) {
  return in.size() >= off + 4 && std::equal(kJamSignature, kJamSignature + 4, in.begin() + off);
}

}  // namespace

std::size_t jam::SubfieldLimit(std::uint16_t loId) {
  switch (loId) {
    case subfield::kOAddress:
    case subfield::kDAddress:
    case subfield::kSenderName:
    case subfield::kReceiverName:
    case subfield::kMsgId:
    case subfield::kReplyId:
    case subfield::kSubject:
      return 100;
    case subfield::kPid:
      return 40;
    case subfield::kFtsKludge:
      return 255;
    case subfield::kTzUtcInfo:
      return 5;
    default:
      return 0;
  }
}

std::uint32_t JamCrc(std::string_view text) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (char c : text) {
    auto b = static_cast<std::uint8_t>(c);
    if (b >= 'A' && b <= 'Z') b = static_cast<std::uint8_t>(b + ('a' - 'A'));
    crc = Crc32Update(b, crc);
  }
  return crc;
}

std::string JamMessageHeader::first(std::uint16_t loId) const {
  for (const JamSubfield& s : subfields) {
    if (s.loId == loId) return s.data;
  }
  return {};
}

std::vector<std::string> JamMessageHeader::all(std::uint16_t loId) const {
  std::vector<std::string> out;
  for (const JamSubfield& s : subfields) {
    if (s.loId == loId) out.push_back(s.data);
  }
  return out;
}

void EncodeJamBaseHeader(const JamBaseHeader& h, Bytes out) {
  using namespace base_layout;
  PutSignature(out, 0);
  PutU32(out, kDateCreated, h.dateCreated);
  PutU32(out, kModCounter, h.modCounter);
  PutU32(out, kActiveMsgs, h.activeMsgs);
  PutU32(out, kPasswordCrc, h.passwordCrc);
  PutU32(out, kBaseMsgNum, h.baseMsgNum);
  PutU32(out, kHighWater, h.highWater);
  const std::size_t rest = kBaseHeaderSize - 28;
  for (std::size_t i = 0; i < rest; ++i) {
    out[28 + i] = i < h.reserved.size() ? h.reserved[i] : 0;
  }
}

bool DecodeJamBaseHeader(ConstBytes in, JamBaseHeader& h) {
  using namespace base_layout;
  if (in.size() < kBaseHeaderSize || !HasSignature(in, 0)) return false;
  h.dateCreated = GetU32(in, kDateCreated);
  h.modCounter = GetU32(in, kModCounter);
  h.activeMsgs = GetU32(in, kActiveMsgs);
  h.passwordCrc = GetU32(in, kPasswordCrc);
  h.baseMsgNum = GetU32(in, kBaseMsgNum);
  h.highWater = GetU32(in, kHighWater);
  h.reserved.assign(in.begin() + 28, in.begin() + kBaseHeaderSize);
  return true;
}

std::size_t JamSubfieldBytes(const std::vector<JamSubfield>& subfields) {
  std::size_t n = 0;
  for (const JamSubfield& s : subfields) n += kSubfieldHeaderSize + s.data.size();
  return n;
}

void EncodeJamFixedHeader(const JamMessageHeader& h, std::uint32_t subfieldLen, Bytes out) {
  using namespace header_layout;
  PutSignature(out, 0);
  PutU16(out, header_layout::kRevision, h.revision);
  PutU16(out, kReservedWord, h.reservedWord);
  PutU32(out, kSubfieldLen, subfieldLen);
  PutU32(out, kTimesRead, h.timesRead);
  PutU32(out, kMsgIdCrc, h.msgIdCrc);
  PutU32(out, kReplyCrc, h.replyCrc);
  PutU32(out, kReplyTo, h.replyTo);
  PutU32(out, kReply1st, h.reply1st);
  PutU32(out, kReplyNext, h.replyNext);
  PutU32(out, kDateWritten, h.dateWritten);
  PutU32(out, kDateReceived, h.dateReceived);
  PutU32(out, kDateProcessed, h.dateProcessed);
  PutU32(out, kMsgNum, h.msgNum);
  PutU32(out, kAttribute, h.attribute);
  PutU32(out, kAttribute2, h.attribute2);
  PutU32(out, kTxtOffset, h.txtOffset);
  PutU32(out, kTxtLen, h.txtLen);
  PutU32(out, kPasswordCrc, h.passwordCrc);
  PutU32(out, kCost, h.cost);
}

std::vector<std::uint8_t> EncodeJamHeader(const JamMessageHeader& h) {
  const std::size_t sub = JamSubfieldBytes(h.subfields);
  std::vector<std::uint8_t> out(kMsgHeaderSize + sub, 0);
  EncodeJamFixedHeader(h, static_cast<std::uint32_t>(sub), out);
  std::size_t at = kMsgHeaderSize;
  for (const JamSubfield& s : h.subfields) {
    Bytes b(out);
    PutU16(b, at + subfield_layout::kLoId, s.loId);
    PutU16(b, at + subfield_layout::kHiId, s.hiId);
    PutU32(b, at + subfield_layout::kDatLen, static_cast<std::uint32_t>(s.data.size()));
    std::copy(s.data.begin(), s.data.end(), out.begin() + static_cast<std::ptrdiff_t>(at + kSubfieldHeaderSize));
    at += kSubfieldHeaderSize + s.data.size();
  }
  return out;
}

std::uint32_t PeekJamSubfieldLen(ConstBytes fixed) {
  return GetU32(fixed, header_layout::kSubfieldLen);
}

bool DecodeJamHeader(ConstBytes in, JamMessageHeader& h, std::uint32_t* subfieldLenOut) {
  using namespace header_layout;
  if (in.size() < kMsgHeaderSize || !HasSignature(in, 0)) return false;
  h = JamMessageHeader{};
  h.revision = GetU16(in, header_layout::kRevision);
  h.reservedWord = GetU16(in, kReservedWord);
  const std::uint32_t subfieldLen = GetU32(in, kSubfieldLen);
  h.timesRead = GetU32(in, kTimesRead);
  h.msgIdCrc = GetU32(in, kMsgIdCrc);
  h.replyCrc = GetU32(in, kReplyCrc);
  h.replyTo = GetU32(in, kReplyTo);
  h.reply1st = GetU32(in, kReply1st);
  h.replyNext = GetU32(in, kReplyNext);
  h.dateWritten = GetU32(in, kDateWritten);
  h.dateReceived = GetU32(in, kDateReceived);
  h.dateProcessed = GetU32(in, kDateProcessed);
  h.msgNum = GetU32(in, kMsgNum);
  h.attribute = GetU32(in, kAttribute);
  h.attribute2 = GetU32(in, kAttribute2);
  h.txtOffset = GetU32(in, kTxtOffset);
  h.txtLen = GetU32(in, kTxtLen);
  h.passwordCrc = GetU32(in, kPasswordCrc);
  h.cost = GetU32(in, kCost);
  if (subfieldLenOut != nullptr) *subfieldLenOut = subfieldLen;
  if (in.size() - kMsgHeaderSize < subfieldLen) return false;
  // Every subfield must end inside subfieldLen: a damaged length never
  // reaches into the next header.
  std::size_t at = 0;
  while (at < subfieldLen) {
    if (subfieldLen - at < kSubfieldHeaderSize) return false;
    const std::size_t base = kMsgHeaderSize + at;
    JamSubfield s;
    s.loId = GetU16(in, base + subfield_layout::kLoId);
    s.hiId = GetU16(in, base + subfield_layout::kHiId);
    const std::uint32_t len = GetU32(in, base + subfield_layout::kDatLen);
    if (subfieldLen - at - kSubfieldHeaderSize < len) return false;
    const auto from = in.begin() + static_cast<std::ptrdiff_t>(base + kSubfieldHeaderSize);
    s.data.assign(from, from + len);
    h.subfields.push_back(std::move(s));
    at += kSubfieldHeaderSize + len;
  }
  return true;
}

void EncodeJamIndexRecord(const JamIndexRecord& r, Bytes out) {
  PutU32(out, index_layout::kUserCrc, r.userCrc);
  PutU32(out, index_layout::kHdrOffset, r.hdrOffset);
}

JamIndexRecord DecodeJamIndexRecord(ConstBytes in) {
  return JamIndexRecord{GetU32(in, index_layout::kUserCrc), GetU32(in, index_layout::kHdrOffset)};
}

void EncodeJamLastRead(const JamLastRead& r, Bytes out) {
  PutU32(out, lastread_layout::kUserCrc, r.userCrc);
  PutU32(out, lastread_layout::kUserId, r.userId);
  PutU32(out, lastread_layout::kLastReadMsg, r.lastReadMsg);
  PutU32(out, lastread_layout::kHighReadMsg, r.highReadMsg);
}

JamLastRead DecodeJamLastRead(ConstBytes in) {
  return JamLastRead{GetU32(in, lastread_layout::kUserCrc), GetU32(in, lastread_layout::kUserId),
                     GetU32(in, lastread_layout::kLastReadMsg),
                     GetU32(in, lastread_layout::kHighReadMsg)};
}

}  // namespace vmr
