// AreaRecord: one slot of the area file AREAS.VMR.
//
// The area file holds 500 records of 400 bytes, no header; record k
// (from 0) is area number k + 1, the number that the node file's link
// flags and the Hudson boards 1..200 share. The setup program, the
// processor, VMRTOFD and the converter all use this layout:
//
//   offset size  field
//        0   41  echoName           text[40], upper case; empty = free slot
//       41   61  description        text[60]
//      102    1  mailType           MailType
//      103    1  exportToDirectory  switch: stored as *.MSG files
//      104   61  directoryPath      text[60], upper case
//      165    2  readSecurity
//      167    2  writeSecurity
//      169   61  originLine         text[60]; empty = default origin
//      230    2  originZone         this system's address in the area,
//      232    2  originNet          in the normal order zone, net, node,
//      234    2  originNode         point (unlike the node file)
//      236    2  originPoint
//      238   21  originDomain       text[20]
//      259    1  conference         0 none, 1..20
//      260    2  maxDays            purge limits (setup program only)
//      262    2  maxReceived
//      264    2  maxCount
//      266    2  totalImport        summed over all runs, wrapping at 65536
//      268    2  totalExport
//      270    1  storage            0: as the fields above say; 1: a JAM
//                                   base, its path (no extension) in
//                                   directoryPath, exportToDirectory 0
//      271  129  reserved
//
// The storage byte is the first of what earlier versions kept reserved
// (zero). A program that does not know it sees a JAM area as a board
// (1..200) or a pass-through area, never as a *.MSG folder, so it writes no
// foreign files beside a JAM base.
//
// As with NodeRecord, a record remembers the bytes it was decoded from and
// encode() lays over them only the fields whose values differ, so decode
// followed by encode gives back the same 400 bytes for any input.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/utils.h"

namespace vmr {

inline constexpr std::size_t kAreaRecordSize = 400;
inline constexpr int kAreaCount = 500;
// Areas 1..200 are the Hudson boards of the same number; 201..500 have no
// local storage (pass-through) unless they are directory areas.
inline constexpr int kLastBoardArea = 200;

using AreaRecordBytes = std::array<std::uint8_t, kAreaRecordSize>;

namespace area_layout {
inline constexpr std::size_t kEchoName = 0;
inline constexpr std::size_t kEchoNameMax = 40;
inline constexpr std::size_t kDescription = 41;
inline constexpr std::size_t kDescriptionMax = 60;
inline constexpr std::size_t kMailType = 102;
inline constexpr std::size_t kExportToDirectory = 103;
inline constexpr std::size_t kDirectoryPath = 104;
inline constexpr std::size_t kDirectoryPathMax = 60;
inline constexpr std::size_t kReadSecurity = 165;
inline constexpr std::size_t kWriteSecurity = 167;
inline constexpr std::size_t kOriginLine = 169;
inline constexpr std::size_t kOriginLineMax = 60;
inline constexpr std::size_t kOriginZone = 230;
inline constexpr std::size_t kOriginNet = 232;
inline constexpr std::size_t kOriginNode = 234;
inline constexpr std::size_t kOriginPoint = 236;
inline constexpr std::size_t kOriginDomain = 238;
inline constexpr std::size_t kOriginDomainMax = 20;
inline constexpr std::size_t kConference = 259;
inline constexpr std::size_t kMaxDays = 260;
inline constexpr std::size_t kMaxReceived = 262;
inline constexpr std::size_t kMaxCount = 264;
inline constexpr std::size_t kTotalImport = 266;
inline constexpr std::size_t kTotalExport = 268;
inline constexpr std::size_t kReserved = 270;
inline constexpr std::size_t kReservedSize = 130;
// The first reserved byte: how the area is stored.
inline constexpr std::size_t kStorage = 270;
inline constexpr std::uint8_t kStorageFields = 0;
inline constexpr std::uint8_t kStorageJam = 1;
}  // namespace area_layout

// The "Mailtype" byte as the file stores it. Any byte value can be stored;
// the setup program writes 0..3.
enum class MailType : std::uint8_t {
  kEchomail = 0,
  kNetmail = 1,
  kLocal = 2,
  kNewmail = 3,
};
inline constexpr int kMailTypeCount = 4;

// "Echomail", "Netmail", "Local", "Newmail"; empty outside 0..3.
std::string MailTypeText(MailType type);

// The processor's numbering of the same four kinds in its area table.
// The two orders differ (Echomail is 0 on disk, 2 in memory); convert with
// AreaKindOf, never by casting.
enum class AreaKind : std::uint8_t {
  kLocal = 0,
  kNetmail = 1,
  kEchomail = 2,
  kNewmail = 3,
};

// Echomail -> Echomail, Local -> Local, Netmail -> Netmail, Newmail ->
// Newmail. A byte outside 0..3 keeps its value, so that none of the kind
// tests (Echomail, Netmail, Newmail) holds for it and the area is left
// alone like a local one rather than have mail sent out of it.
AreaKind AreaKindOf(MailType type);

struct AreaRecord {
  std::string echoName;  // at most 40; empty = free slot
  std::string description;
  MailType mailType = MailType::kEchomail;
  bool exportToDirectory = false;
  std::string directoryPath;
  std::uint16_t readSecurity = 0;
  std::uint16_t writeSecurity = 0;
  std::string originLine;
  std::uint16_t originZone = 0;
  std::uint16_t originNet = 0;
  std::uint16_t originNode = 0;
  std::uint16_t originPoint = 0;
  std::string originDomain;
  std::uint8_t conference = 0;  // 0 none, 1..20
  std::uint16_t maxDays = 0;
  std::uint16_t maxReceived = 0;
  std::uint16_t maxCount = 0;
  std::uint16_t totalImport = 0;
  std::uint16_t totalExport = 0;
  std::array<std::uint8_t, area_layout::kReservedSize> reserved{};

  // The bytes this record was decoded from; all zero for a new record.
  AreaRecordBytes stored{};

  // A JAM area: the storage byte (the first reserved byte) says so, and
  // directoryPath holds the base's path without extension.
  bool isJam() const { return reserved[0] == area_layout::kStorageJam; }
  void setJam(bool jam) {
    reserved[0] = jam ? area_layout::kStorageJam : area_layout::kStorageFields;
    if (jam) exportToDirectory = false;
  }

  // Only the name's length byte decides whether a slot is free.
  bool isFree() const { return echoName.empty(); }

  NetAddress originAddress() const;
  void setOriginAddress(const NetAddress& a);

  static AreaRecord decode(std::span<const std::uint8_t, kAreaRecordSize> in);
  void encode(std::span<std::uint8_t, kAreaRecordSize> out) const;
  AreaRecordBytes encode() const;
};

// Whether 400 bytes can be a record of this version: the reserved bytes
// are zero (the storage byte 0 or 1) and each text's length byte is within
// its field. The size of a
// file cannot tell a previous-version area file (260-byte records) of 20,
// 40, ... 500 records from a file of this version; read in 400-byte steps,
// its records put names and texts where this version keeps its reserved
// bytes and length bytes. A free slot made by the setup program or the
// converter is all zero and passes.
bool AreaRecordPlausible(std::span<const std::uint8_t, kAreaRecordSize> bytes);

}  // namespace vmr
