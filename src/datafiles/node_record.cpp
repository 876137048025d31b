/*
 * Translates between the fixed 794-byte image of a linked system and a NodeRecord with typed
 * fields. decode keeps a full copy of its input in stored before it fills the fields, and encode
 * starts from that copy and lays the fields over it, so both must treat the same fields at the
 * same offsets. Range-checked accessors turn 1-based conference and area numbers into array
 * indices, and the text and cycling helpers accept code bytes that lie outside their tables.
 */
#include "datafiles/node_record.h"

#include <algorithm>

#include "core/coding.h"
#include "datafiles/field_overlay.h"

namespace vmr {

namespace {

namespace L = node_layout;
using field_overlay::GetSwitch;
using field_overlay::PutSwitch;
using field_overlay::PutText;

// Indexed by the numeric value of ArchiverCode, so the order must follow the enum. An entry
// missing at the end would be a null pointer, from which ArchiverText cannot build a string.
const char* const kArchiverTexts[kArchiverCodeCount] = {
    "No Arc", "PKZIP ", "LHARC ", "PAK   ", "ARC   ", "ZOO   ", "LHA   ", "ARJ   ",
    "HYPER ", "UNKNWN", "USER1 ", "USER2 ", "USER3 ", "USER4 ", "USER5 ", "USER6 ",
};

const char* const kMailStatusTexts[kMailStatusCount] = {
    "None  ", "Hold  ", "Crash ", "Direct",
};

// The byte count N comes from the destination array, so the array's declared size decides how much
// of the record is read. off + N must stay within the input, as nothing checks it here.
template <std::size_t N>
void GetRaw(ConstBytes in, std::size_t off, std::array<std::uint8_t, N>& out) {
  std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(off), N, out.begin());
}

template <std::size_t N>
void PutRaw(Bytes out, std::size_t off, const std::array<std::uint8_t, N>& in) {
  std::copy(in.begin(), in.end(), out.begin() + static_cast<std::ptrdiff_t>(off));
}

}  // namespace

std::string ArchiverText(ArchiverCode code) {
  // The enum can hold any stored byte, for example 200, so the index is tested before the table is
  // used.
  const auto i = static_cast<std::size_t>(code);
  return i < kArchiverCodeCount ? kArchiverTexts[i] : "";
}

ArchiverCode NextArchiverCode(ArchiverCode code) {
  const auto i = static_cast<int>(code);
  // The sum is made in int, so byte 255 gives 256 and fails the test, ending at 0 just as code 15
  // does with 16.
  return static_cast<ArchiverCode>(i + 1 < kArchiverCodeCount ? i + 1 : 0);
}

std::string MailStatusText(MailStatus status) {
  const auto i = static_cast<std::size_t>(status);
  return i < kMailStatusCount ? kMailStatusTexts[i] : "";
}

MailStatus NextMailStatus(MailStatus status) {
  const auto i = static_cast<int>(status);
  return static_cast<MailStatus>(i + 1 < kMailStatusCount ? i + 1 : 0);
}

bool NodeRecord::conference(int c) const {
  // The range test short-circuits, so conference 0 or 21 never forms an index; conference 20 reads
  // element 19.
  return c >= 1 && c <= kConferenceCount && conferences[static_cast<std::size_t>(c - 1)];
}

void NodeRecord::setConference(int c, bool on) {
  if (c >= 1 && c <= kConferenceCount) conferences[static_cast<std::size_t>(c - 1)] = on;
}

bool NodeRecord::linkedTo(int area) const {
  // Compared with exactly 1, so a stored byte of 2 stays in the array but does not count as
  // linked.
  return area >= 1 && area <= kNodeAreaCount &&
         activeEchos[static_cast<std::size_t>(area - 1)] == 1;
}

void NodeRecord::setLinked(int area, bool on) {
  if (area >= 1 && area <= kNodeAreaCount) {
    // The earlier byte is lost: a flag of 5 switched off becomes 0, while a flag left alone is
    // written back by encode as found.
    activeEchos[static_cast<std::size_t>(area - 1)] = on ? 1 : 0;
  }
}

NetAddress NodeRecord::senderAddress() const {
  return NetAddress{senderZone, senderNet, senderNode, senderPoint};
}

void NodeRecord::setSenderAddress(const NetAddress& a) {
  senderZone = a.zone;
  senderNet = a.net;
  senderNode = a.node;
  senderPoint = a.point;
}

NodeRecord NodeRecord::decode(std::span<const std::uint8_t, kNodeRecordSize> in) {
  NodeRecord r;
  std::copy(in.begin(), in.end(), r.stored.begin());
  r.address.point = GetU16(in, L::kPoint);
  r.address.node = GetU16(in, L::kNode);
  r.address.net = GetU16(in, L::kNet);
  r.address.zone = GetU16(in, L::kZone);
  r.senderZone = GetU16(in, L::kSenderZone);
  r.senderNet = GetU16(in, L::kSenderNet);
  r.senderNode = GetU16(in, L::kSenderNode);
  r.senderPoint = GetU16(in, L::kSenderPoint);
  for (int c = 1; c <= kConferenceCount; ++c) {
    r.conferences[static_cast<std::size_t>(c - 1)] =
        GetSwitch(in, L::kConferenceBase + static_cast<std::size_t>(c));
  }
  r.access = GetU16(in, L::kAccess);
  r.userName = GetPascal(in, L::kUserName, L::kUserNameMax);
  r.areafixPassword = GetPascal(in, L::kAreafixPassword, L::kAreafixPasswordMax);
  // The cast keeps bytes outside the named codes, so encode can write the same value back.
  r.arcProgram = static_cast<ArchiverCode>(GetU8(in, L::kArcProgram));
  r.arcmailPassword = GetPascal(in, L::kArcmailPassword, L::kArcmailPasswordMax);
  GetRaw(in, L::kReserved1, r.reserved1);
  r.readdress = GetSwitch(in, L::kReaddress);
  r.arcmailStatus = static_cast<MailStatus>(GetU8(in, L::kArcmailStatus));
  r.exportByName = GetSwitch(in, L::kExportByName);
  r.appendArcmail = GetSwitch(in, L::kAppendArcmail);
  r.totalImport = GetU16(in, L::kTotalImport);
  r.totalExport = GetU16(in, L::kTotalExport);
  r.sendNotify = GetSwitch(in, L::kSendNotify);
  r.createUnknownEchos = GetSwitch(in, L::kCreateUnknownEchos);
  r.passive = GetSwitch(in, L::kPassive);
  GetRaw(in, L::kReserved2, r.reserved2);
  r.addNewEchos = GetSwitch(in, L::kAddNewEchos);
  r.netmailArcProgram = static_cast<ArchiverCode>(GetU8(in, L::kNetmailArcProgram));
  r.netmailStatus = static_cast<MailStatus>(GetU8(in, L::kNetmailStatus));
  GetRaw(in, L::kReserved3, r.reserved3);
  // Area 1 lies at 293 + 1 = 294, and 500 flags from there end exactly at byte 794.
  GetRaw(in, L::kActiveEchosBase + 1, r.activeEchos);
  return r;
}

void NodeRecord::encode(std::span<std::uint8_t, kNodeRecordSize> out) const {
  // PutSwitch and PutText compare with these original bytes, not with out, which is changing as
  // the fields are laid over it.
  const ConstBytes old(stored);
  std::copy(stored.begin(), stored.end(), out.begin());
  PutU16(out, L::kPoint, address.point);
  PutU16(out, L::kNode, address.node);
  PutU16(out, L::kNet, address.net);
  PutU16(out, L::kZone, address.zone);
  PutU16(out, L::kSenderZone, senderZone);
  PutU16(out, L::kSenderNet, senderNet);
  PutU16(out, L::kSenderNode, senderNode);
  PutU16(out, L::kSenderPoint, senderPoint);
  // c counts from 1: offset 15 is the high byte of senderPoint, not a
  // conference switch.
  for (int c = 1; c <= kConferenceCount; ++c) {
    PutSwitch(out, old, L::kConferenceBase + static_cast<std::size_t>(c),
              conferences[static_cast<std::size_t>(c - 1)]);
  }
  PutU16(out, L::kAccess, access);
  PutText(out, old, L::kUserName, userName, L::kUserNameMax);
  PutText(out, old, L::kAreafixPassword, areafixPassword, L::kAreafixPasswordMax);
  PutU8(out, L::kArcProgram, static_cast<std::uint8_t>(arcProgram));
  PutText(out, old, L::kArcmailPassword, arcmailPassword, L::kArcmailPasswordMax);
  PutRaw(out, L::kReserved1, reserved1);
  PutSwitch(out, old, L::kReaddress, readdress);
  PutU8(out, L::kArcmailStatus, static_cast<std::uint8_t>(arcmailStatus));
  PutSwitch(out, old, L::kExportByName, exportByName);
  PutSwitch(out, old, L::kAppendArcmail, appendArcmail);
  PutU16(out, L::kTotalImport, totalImport);
  PutU16(out, L::kTotalExport, totalExport);
  PutSwitch(out, old, L::kSendNotify, sendNotify);
  PutSwitch(out, old, L::kCreateUnknownEchos, createUnknownEchos);
  PutSwitch(out, old, L::kPassive, passive);
  PutRaw(out, L::kReserved2, reserved2);
  PutSwitch(out, old, L::kAddNewEchos, addNewEchos);
  PutU8(out, L::kNetmailArcProgram, static_cast<std::uint8_t>(netmailArcProgram));
  PutU8(out, L::kNetmailStatus, static_cast<std::uint8_t>(netmailStatus));
  PutRaw(out, L::kReserved3, reserved3);
  PutRaw(out, L::kActiveEchosBase + 1, activeEchos);
}

NodeRecordBytes NodeRecord::encode() const {
  NodeRecordBytes out{};
  encode(out);
  return out;
}

// stored stays all zero here, so encoding the result gives zeros everywhere except in the sender
// address at offsets 8 to 15.
NodeRecord NewNodeRecord(const NetAddress& mainAddress) {
  NodeRecord r;
  r.setSenderAddress(mainAddress);
  return r;
}

}  // namespace vmr
