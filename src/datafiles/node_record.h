// NodeRecord: one linked system of the node file NODE.VMR.
//
// The node file is a plain sequence of 794-byte records, no header, no
// trailer; the setup program, the processor and the data-file converter
// all read and write it, so the layout below is fixed byte for byte
// (little-endian words, length-prefixed texts, one-byte switches).
//
//   offset size  field
//        0    2  point        the system's address, stored in REVERSED
//        2    2  node         order: point, node, net, zone
//        4    2  net
//        6    2  zone
//        8    2  senderZone   our own address towards the system, in the
//       10    2  senderNet    normal order zone, net, node, point
//       12    2  senderNode
//       14    2  senderPoint
//       16   20  conferences  switch of conference c (1..20) at 15 + c
//       36    2  access
//       38   31  userName            text[30]
//       69   21  areafixPassword     text[20], upper case
//       90    1  arcProgram          ArchiverCode (echomail bundles)
//       91    9  arcmailPassword     text[8], upper case
//      100   12  reserved
//      112    1  readdress           switch
//      113    1  arcmailStatus       MailStatus
//      114    1  exportByName        switch
//      115    1  appendArcmail       switch
//      116    2  totalImport
//      118    2  totalExport
//      120    1  sendNotify          switch
//      121    1  createUnknownEchos  switch
//      122    1  passive             switch
//      123    9  reserved
//      132    1  addNewEchos         switch
//      133    1  netmailArcProgram   ArchiverCode (netmail bundles)
//      134    1  netmailStatus       MailStatus
//      135  159  reserved
//      294  500  activeEchos  link flag of area a (1..500) at 293 + a
//
// Offset 15 is the high byte of senderPoint, not a conference: the
// conference switches are addressed as 15 + c with c counted from 1.
//
// Every writer keeps what it does not understand. A record remembers the
// bytes it was decoded from (`stored`) and encode() lays the fields over
// them, touching a field's bytes only when its value differs from what the
// stored bytes say. So decode followed by encode gives back the very same
// 794 bytes for any input: reserved bytes, the unused tail of a text
// ("whatever was last stored there"), a switch byte of 5 and a length byte
// larger than its field all survive a read-modify-write. A new record
// starts from all zero bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/utils.h"

namespace vmr {

inline constexpr std::size_t kNodeRecordSize = 794;

using NodeRecordBytes = std::array<std::uint8_t, kNodeRecordSize>;

// Field offsets and sizes (text sizes are the maximum length; the field
// takes one byte more for the length).
namespace node_layout {
inline constexpr std::size_t kPoint = 0;
inline constexpr std::size_t kNode = 2;
inline constexpr std::size_t kNet = 4;
inline constexpr std::size_t kZone = 6;
inline constexpr std::size_t kSenderZone = 8;
inline constexpr std::size_t kSenderNet = 10;
inline constexpr std::size_t kSenderNode = 12;
inline constexpr std::size_t kSenderPoint = 14;
// The switch of conference c lies at kConferenceBase + c, c = 1..20.
inline constexpr std::size_t kConferenceBase = 15;
inline constexpr std::size_t kAccess = 36;
inline constexpr std::size_t kUserName = 38;
inline constexpr std::size_t kUserNameMax = 30;
inline constexpr std::size_t kAreafixPassword = 69;
inline constexpr std::size_t kAreafixPasswordMax = 20;
inline constexpr std::size_t kArcProgram = 90;
inline constexpr std::size_t kArcmailPassword = 91;
inline constexpr std::size_t kArcmailPasswordMax = 8;
inline constexpr std::size_t kReserved1 = 100;
inline constexpr std::size_t kReserved1Size = 12;
inline constexpr std::size_t kReaddress = 112;
inline constexpr std::size_t kArcmailStatus = 113;
inline constexpr std::size_t kExportByName = 114;
inline constexpr std::size_t kAppendArcmail = 115;
inline constexpr std::size_t kTotalImport = 116;
inline constexpr std::size_t kTotalExport = 118;
inline constexpr std::size_t kSendNotify = 120;
inline constexpr std::size_t kCreateUnknownEchos = 121;
inline constexpr std::size_t kPassive = 122;
inline constexpr std::size_t kReserved2 = 123;
inline constexpr std::size_t kReserved2Size = 9;
inline constexpr std::size_t kAddNewEchos = 132;
inline constexpr std::size_t kNetmailArcProgram = 133;
inline constexpr std::size_t kNetmailStatus = 134;
inline constexpr std::size_t kReserved3 = 135;
inline constexpr std::size_t kReserved3Size = 159;
// The link flag of area a lies at kActiveEchosBase + a, a = 1..500.
inline constexpr std::size_t kActiveEchosBase = 293;
}  // namespace node_layout

inline constexpr int kConferenceCount = 20;
inline constexpr int kNodeAreaCount = 500;

// How mail for a system is packed: 0 not at all, 1..15 the slot of the
// processor's archiver table with that number. Any byte value can be
// stored; the setup program only ever writes 0..15.
enum class ArchiverCode : std::uint8_t {
  kNoArc = 0,
  kPkzip = 1,
  kLharc = 2,
  kPak = 3,
  kArc = 4,
  kZoo = 5,
  kLha = 6,
  kArj = 7,
  kHyper = 8,
  kUnknown = 9,
  kUser1 = 10,
  kUser2 = 11,
  kUser3 = 12,
  kUser4 = 13,
  kUser5 = 14,
  kUser6 = 15,
};
inline constexpr int kArchiverCodeCount = 16;

// The six-character name the setup program shows for a code ("No Arc",
// "PKZIP ", ... "USER6 "); empty for a byte outside 0..15.
std::string ArchiverText(ArchiverCode code);
// The code after `code` in the setup program's cycle: 0, 1, .. 15, 0.
// A byte outside 0..15 continues with 0.
ArchiverCode NextArchiverCode(ArchiverCode code);

// The flavour the mailer is told to send the mail with.
enum class MailStatus : std::uint8_t {
  kNone = 0,
  kHold = 1,
  kCrash = 2,
  kDirect = 3,
};
inline constexpr int kMailStatusCount = 4;

// "None  ", "Hold  ", "Crash ", "Direct"; empty for a byte outside 0..3.
std::string MailStatusText(MailStatus status);
// 0, 1, 2, 3, 0; a byte outside 0..3 continues with 0.
MailStatus NextMailStatus(MailStatus status);

struct NodeRecord {
  NetAddress address;  // on disk point, node, net, zone
  std::uint16_t senderZone = 0;
  std::uint16_t senderNet = 0;
  std::uint16_t senderNode = 0;
  std::uint16_t senderPoint = 0;
  // conferences[c - 1] is the switch of conference c; see conference().
  std::array<bool, kConferenceCount> conferences{};
  std::uint16_t access = 0;
  std::string userName;         // at most 30 characters are stored
  std::string areafixPassword;  // at most 20; the setup program stores upper case
  ArchiverCode arcProgram = ArchiverCode::kNoArc;
  std::string arcmailPassword;  // at most 8; upper case
  std::array<std::uint8_t, node_layout::kReserved1Size> reserved1{};
  bool readdress = false;
  MailStatus arcmailStatus = MailStatus::kNone;
  bool exportByName = false;
  bool appendArcmail = false;
  std::uint16_t totalImport = 0;
  std::uint16_t totalExport = 0;
  bool sendNotify = false;
  bool createUnknownEchos = false;
  bool passive = false;
  std::array<std::uint8_t, node_layout::kReserved2Size> reserved2{};
  bool addNewEchos = false;
  ArchiverCode netmailArcProgram = ArchiverCode::kNoArc;
  MailStatus netmailStatus = MailStatus::kNone;
  std::array<std::uint8_t, node_layout::kReserved3Size> reserved3{};
  // activeEchos[a - 1] is the byte of area a: 1 linked, 0 not. Kept as the
  // byte found, since the setup program takes only exactly 1 as linked.
  std::array<std::uint8_t, kNodeAreaCount> activeEchos{};

  // The bytes this record was decoded from; all zero for a new record.
  // encode() starts from them (see the file comment).
  NodeRecordBytes stored{};

  // Conference c = 1..20; false / no effect for any other c.
  bool conference(int c) const;
  void setConference(int c, bool on);
  // Area a = 1..500: linked when its byte is exactly 1; false / no effect
  // for any other a. setLinked stores 1 or 0.
  bool linkedTo(int area) const;
  void setLinked(int area, bool on);

  NetAddress senderAddress() const;
  void setSenderAddress(const NetAddress& a);

  static NodeRecord decode(std::span<const std::uint8_t, kNodeRecordSize> in);
  void encode(std::span<std::uint8_t, kNodeRecordSize> out) const;
  NodeRecordBytes encode() const;
};

// The record the setup program starts a new system with: all 794 bytes
// zero, then our own address towards it set to `mainAddress` (NODEADR).
NodeRecord NewNodeRecord(const NetAddress& mainAddress);

}  // namespace vmr
