/*
 * Translates the in-memory info, header and index structs to and from their fixed-size disk
 * records. Each Encode function and its Decode partner walk the same fields with the same offset
 * constants, so a field changed in one must be changed in the other or stored data is misread. The
 * functions keep no state and do no file access; the caller supplies a buffer that spans the whole
 * record.
 */
#include "msgbase/hudson_format.h"

namespace vmr {

using namespace hudson;

void EncodeInfo(const HudsonInfo& info, Bytes out) {
  PutU16(out, info_layout::kLowMsg, info.lowMsg);
  PutU16(out, info_layout::kHighMsg, info.highMsg);
  PutU16(out, info_layout::kTotalMsgs, info.totalMsgs);
  // Element i is board i + 1, two bytes each behind the three leading words: board 200 is element
  // 199 at 6 + 398 = 404, so the table ends exactly at the 406-byte record size.
  for (std::size_t i = 0; i < info.activeMsgs.size(); ++i) {
    PutU16(out, info_layout::kActiveMsgs + 2 * i, info.activeMsgs[i]);
  }
}

HudsonInfo DecodeInfo(ConstBytes in) {
  HudsonInfo info;
  info.lowMsg = GetU16(in, info_layout::kLowMsg);
  info.highMsg = GetU16(in, info_layout::kHighMsg);
  info.totalMsgs = GetU16(in, info_layout::kTotalMsgs);
  for (std::size_t i = 0; i < info.activeMsgs.size(); ++i) {
    info.activeMsgs[i] = GetU16(in, info_layout::kActiveMsgs + 2 * i);
  }
  return info;
}

void EncodeHeader(const HudsonHeader& h, Bytes out) {
  using namespace header_layout;
  PutI16(out, kMsgNum, h.msgNum);
  PutU16(out, kReplyTo, h.replyTo);
  PutU16(out, kNextReply, h.nextReply);
  PutU16(out, kTimesRead, h.timesRead);
  PutU16(out, kStartBlock, h.startBlock);
  PutU16(out, kNumBlocks, h.numBlocks);
  PutU16(out, kDestNet, h.destNet);
  PutU16(out, kDestNode, h.destNode);
  PutU16(out, kOrigNet, h.origNet);
  PutU16(out, kOrigNode, h.origNode);
  PutU8(out, kDestZone, h.destZone);
  PutU8(out, kOrigZone, h.origZone);
  PutU16(out, kCost, h.cost);
  PutU8(out, kMsgAttr, h.msgAttr);
  PutU8(out, kNetAttr, h.netAttr);
  PutU8(out, kBoard, h.board);
  // The length constants leave out the count byte, so each string takes one byte more: postTime
  // covers 27 to 32 and postDate starts at 33.
  PutPascal(out, kPostTime, h.postTime, kPostTimeLen);
  PutPascal(out, kPostDate, h.postDate, kPostDateLen);
  PutPascal(out, kWhoTo, h.whoTo, kNameLen);
  PutPascal(out, kWhoFrom, h.whoFrom, kNameLen);
  PutPascal(out, kSubject, h.subject, kSubjectLen);
}

HudsonHeader DecodeHeader(ConstBytes in) {
  using namespace header_layout;
  HudsonHeader h;
  h.msgNum = GetI16(in, kMsgNum);
  h.replyTo = GetU16(in, kReplyTo);
  h.nextReply = GetU16(in, kNextReply);
  h.timesRead = GetU16(in, kTimesRead);
  h.startBlock = GetU16(in, kStartBlock);
  h.numBlocks = GetU16(in, kNumBlocks);
  h.destNet = GetU16(in, kDestNet);
  h.destNode = GetU16(in, kDestNode);
  h.origNet = GetU16(in, kOrigNet);
  h.origNode = GetU16(in, kOrigNode);
  h.destZone = GetU8(in, kDestZone);
  h.origZone = GetU8(in, kOrigZone);
  h.cost = GetU16(in, kCost);
  h.msgAttr = GetU8(in, kMsgAttr);
  h.netAttr = GetU8(in, kNetAttr);
  h.board = GetU8(in, kBoard);
  h.postTime = GetPascal(in, kPostTime, kPostTimeLen);
  h.postDate = GetPascal(in, kPostDate, kPostDateLen);
  h.whoTo = GetPascal(in, kWhoTo, kNameLen);
  h.whoFrom = GetPascal(in, kWhoFrom, kNameLen);
  h.subject = GetPascal(in, kSubject, kSubjectLen);
  return h;
}

void EncodeIndexRecord(const HudsonIndexRecord& record, Bytes out) {
  PutI16(out, idx_layout::kMsgNum, record.msgNum);
  PutU8(out, idx_layout::kBoard, record.board);
}

HudsonIndexRecord DecodeIndexRecord(ConstBytes in) {
  HudsonIndexRecord record;
  // Must be read as signed: the stored bytes FFh FFh have to come back as -1 to compare equal to
  // kDeletedMsgNum.
  record.msgNum = GetI16(in, idx_layout::kMsgNum);
  record.board = GetU8(in, idx_layout::kBoard);
  return record;
}

void EncodeToIdxRecord(const std::string& whoTo, Bytes out) {
  // Same limit as whoTo in the header, so both records cut a long name alike.
  PutPascal(out, 0, whoTo, header_layout::kNameLen);
}

std::string DecodeToIdxRecord(ConstBytes in) { return GetPascal(in, 0, header_layout::kNameLen); }

}  // namespace vmr
