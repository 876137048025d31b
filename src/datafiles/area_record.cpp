#include "datafiles/area_record.h"

#include <algorithm>

#include "core/coding.h"
#include "datafiles/field_overlay.h"

namespace vmr {

namespace {

namespace L = area_layout;
using field_overlay::GetSwitch;
using field_overlay::PutSwitch;
using field_overlay::PutText;

// Indexed by the MailType value, so the order must follow that enum: 1 gives "Netmail".
const char* const kMailTypeTexts[kMailTypeCount] = {
    "Echomail", "Netmail", "Local", "Newmail",
};

}  // namespace

std::string MailTypeText(MailType type) {
  const auto i = static_cast<std::size_t>(type);
  return i < kMailTypeCount ? kMailTypeTexts[i] : "";
}

AreaKind AreaKindOf(MailType type) {
  // The two numberings swap 0 and 2: disk byte 0 becomes 2 and disk byte 2 becomes 0, while 1 and
  // 3 coincide.
  switch (type) {
    case MailType::kEchomail: return AreaKind::kEchomail;
    case MailType::kNetmail: return AreaKind::kNetmail;
    case MailType::kLocal: return AreaKind::kLocal;
    case MailType::kNewmail: return AreaKind::kNewmail;
  }
  // Reached by bytes 4..255, which decode() lets through: 7 stays 7 and equals no named kind.
  return static_cast<AreaKind>(type);
}

NetAddress AreaRecord::originAddress() const {
  return NetAddress{originZone, originNet, originNode, originPoint};
}

// Sets the four numbers only; originDomain keeps its old value and has to be changed separately.
void AreaRecord::setOriginAddress(const NetAddress& a) {
  originZone = a.zone;
  originNet = a.net;
  originNode = a.node;
  originPoint = a.point;
}

AreaRecord AreaRecord::decode(std::span<const std::uint8_t, kAreaRecordSize> in) {
  AreaRecord r;
  // Keeps what the fields cannot hold, such as bytes behind the end of a text.
  std::copy(in.begin(), in.end(), r.stored.begin());
  r.echoName = GetPascal(in, L::kEchoName, L::kEchoNameMax);
  r.description = GetPascal(in, L::kDescription, L::kDescriptionMax);
  r.mailType = static_cast<MailType>(GetU8(in, L::kMailType));
  r.exportToDirectory = GetSwitch(in, L::kExportToDirectory);
  r.directoryPath = GetPascal(in, L::kDirectoryPath, L::kDirectoryPathMax);
  r.readSecurity = GetU16(in, L::kReadSecurity);
  r.writeSecurity = GetU16(in, L::kWriteSecurity);
  r.originLine = GetPascal(in, L::kOriginLine, L::kOriginLineMax);
  r.originZone = GetU16(in, L::kOriginZone);
  r.originNet = GetU16(in, L::kOriginNet);
  r.originNode = GetU16(in, L::kOriginNode);
  r.originPoint = GetU16(in, L::kOriginPoint);
  r.originDomain = GetPascal(in, L::kOriginDomain, L::kOriginDomainMax);
  r.conference = GetU8(in, L::kConference);
  r.maxDays = GetU16(in, L::kMaxDays);
  r.maxReceived = GetU16(in, L::kMaxReceived);
  r.maxCount = GetU16(in, L::kMaxCount);
  r.totalImport = GetU16(in, L::kTotalImport);
  r.totalExport = GetU16(in, L::kTotalExport);
  std::copy_n(in.begin() + L::kReserved, L::kReservedSize, r.reserved.begin());
  return r;
}

void AreaRecord::encode(std::span<std::uint8_t, kAreaRecordSize> out) const {
  const ConstBytes old(stored);
  // Has to come before the field writes, which it would otherwise undo. For a new record this lays
  // down zeros.
  std::copy(stored.begin(), stored.end(), out.begin());
  PutText(out, old, L::kEchoName, echoName, L::kEchoNameMax);
  PutText(out, old, L::kDescription, description, L::kDescriptionMax);
  // Numbers need no comparison with `old`: they fill their bytes completely, so an unchanged value
  // writes the same bytes again.
  PutU8(out, L::kMailType, static_cast<std::uint8_t>(mailType));
  PutSwitch(out, old, L::kExportToDirectory, exportToDirectory);
  PutText(out, old, L::kDirectoryPath, directoryPath, L::kDirectoryPathMax);
  PutU16(out, L::kReadSecurity, readSecurity);
  PutU16(out, L::kWriteSecurity, writeSecurity);
  PutText(out, old, L::kOriginLine, originLine, L::kOriginLineMax);
  PutU16(out, L::kOriginZone, originZone);
  PutU16(out, L::kOriginNet, originNet);
  PutU16(out, L::kOriginNode, originNode);
  PutU16(out, L::kOriginPoint, originPoint);
  PutText(out, old, L::kOriginDomain, originDomain, L::kOriginDomainMax);
  PutU8(out, L::kConference, conference);
  PutU16(out, L::kMaxDays, maxDays);
  PutU16(out, L::kMaxReceived, maxReceived);
  PutU16(out, L::kMaxCount, maxCount);
  PutU16(out, L::kTotalImport, totalImport);
  PutU16(out, L::kTotalExport, totalExport);
  // `reserved` is a field of its own, so a change made there wins over the copy in `stored`.
  std::copy(reserved.begin(), reserved.end(), out.begin() + L::kReserved);
}

AreaRecordBytes AreaRecord::encode() const {
  AreaRecordBytes out{};
  encode(out);
  return out;
}

bool AreaRecordPlausible(std::span<const std::uint8_t, kAreaRecordSize> bytes) {
  using namespace area_layout;
  const std::pair<std::size_t, std::size_t> texts[] = {
      {kEchoName, kEchoNameMax},       {kDescription, kDescriptionMax},
      {kDirectoryPath, kDirectoryPathMax}, {kOriginLine, kOriginLineMax},
      {kOriginDomain, kOriginDomainMax},
  };
  for (const auto& [offset, max] : texts) {
    if (bytes[offset] > max) return false;
  }
  if (bytes[kStorage] != kStorageFields && bytes[kStorage] != kStorageJam) return false;
  for (std::size_t i = kStorage + 1; i < kReserved + kReservedSize; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

}  // namespace vmr
