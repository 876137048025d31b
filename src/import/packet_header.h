// PacketHeader: the 58 bytes at the start of a packet file (*.PKT), the
// FTS-0001 type 2 layout with the type 2+ extension of FSC-0039 (a
// capability word and its byte-swapped copy). Every word is little-endian.
//
//   0 origNode      2 destNode      4 year        6 month (0 = January)
//   8 day          10 hour         12 minute     14 second
//  16 baud         18 packetType   20 origNet    22 destNet
//  24 productCode  25 serialNo     26 password, 8 bytes, NUL-padded
//  34 qOrigZone    36 qDestZone    38 netmailFlag 39 echomailFlag
//  40 capabilityValidation (the capability word with its bytes swapped)
//  42 productCodeHigh  43 revisionMinor  44 capabilityWord
//  46 origZone     48 destZone     50 origPoint  52 destPoint
//  54 productData, 4 bytes
//
// Plain type 2 headers from most programs carry nothing trustworthy at
// offsets 34 to 57, so the reader decides from the capability words and
// the product code whether the zones, points and the password may be
// believed (NormalisePacketHeader). The outbound writer encodes the same
// record for the packets it writes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/coding.h"
#include "core/status.h"
#include "host/host.h"

namespace vmr {

inline constexpr std::size_t kPacketHeaderSize = 58;
inline constexpr std::size_t kPacketPasswordSize = 8;

namespace packet_offsets {
inline constexpr std::size_t kOrigNode = 0;
inline constexpr std::size_t kDestNode = 2;
inline constexpr std::size_t kYear = 4;
inline constexpr std::size_t kMonth = 6;
inline constexpr std::size_t kDay = 8;
inline constexpr std::size_t kHour = 10;
inline constexpr std::size_t kMinute = 12;
inline constexpr std::size_t kSecond = 14;
inline constexpr std::size_t kBaud = 16;
inline constexpr std::size_t kPacketType = 18;
inline constexpr std::size_t kOrigNet = 20;
inline constexpr std::size_t kDestNet = 22;
inline constexpr std::size_t kProductCode = 24;
inline constexpr std::size_t kSerialNo = 25;
inline constexpr std::size_t kPassword = 26;
inline constexpr std::size_t kQOrigZone = 34;
inline constexpr std::size_t kQDestZone = 36;
inline constexpr std::size_t kNetmailFlag = 38;
inline constexpr std::size_t kEchomailFlag = 39;
inline constexpr std::size_t kCapabilityValidation = 40;
inline constexpr std::size_t kProductCodeHigh = 42;
inline constexpr std::size_t kRevisionMinor = 43;
inline constexpr std::size_t kCapabilityWord = 44;
inline constexpr std::size_t kOrigZone = 46;
inline constexpr std::size_t kDestZone = 48;
inline constexpr std::size_t kOrigPoint = 50;
inline constexpr std::size_t kDestPoint = 52;
inline constexpr std::size_t kProductData = 54;
}  // namespace packet_offsets

// The packet faults of the import (file group 17). The directory scan
// renames a packet that ends with one of 171..179 to *.ERR and goes on.
namespace packet_status {
inline constexpr ErrorCode kCantOpen = 171;        // "Can't open the packet"
inline constexpr ErrorCode kCantReadHeader = 172;  // "Can't read the packetheader"
inline constexpr ErrorCode kNoFirstMark = 173;     // "Can't find the first packetmark"
inline constexpr ErrorCode kMissingEnd = 174;      // "Missing end of packet"
inline constexpr ErrorCode kCantReadMessage = 175; // "Can't read a message"
inline constexpr ErrorCode kNoMark = 176;          // "No packetmark found"
constexpr bool IsPacketFault(ErrorCode code) { return code >= 171 && code <= 179; }
}  // namespace packet_status

// The product code this processor writes into its own packets.
inline constexpr std::uint8_t kVelmorProductCode = 140;

struct PacketHeader {
  std::uint16_t origNode = 0;
  std::uint16_t destNode = 0;
  std::uint16_t year = 0;
  std::uint16_t month = 0;  // 0..11, 0 = January
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t baud = 0;
  std::uint16_t packetType = 2;
  std::uint16_t origNet = 0;
  std::uint16_t destNet = 0;
  std::uint8_t productCode = 0;
  std::uint8_t serialNo = 0;
  std::string password;  // at most kPacketPasswordSize characters, no NUL
  std::uint16_t qOrigZone = 0;
  std::uint16_t qDestZone = 0;
  std::uint8_t netmailFlag = 0;
  std::uint8_t echomailFlag = 0;
  // Held as it compares with capabilityWord: the file carries it with its
  // two bytes swapped, and decoding and encoding swap it.
  std::uint16_t capabilityValidation = 0;
  std::uint8_t productCodeHigh = 0;
  std::uint8_t revisionMinor = 0;
  std::uint16_t capabilityWord = 0;
  std::uint16_t origZone = 0;
  std::uint16_t destZone = 0;
  std::uint16_t origPoint = 0;
  std::uint16_t destPoint = 0;
  std::array<std::uint8_t, 4> productData{};
  friend bool operator==(const PacketHeader&, const PacketHeader&) = default;
};

// The fields of `bytes` (at least kPacketHeaderSize long) as they stand,
// except that the validation word is swapped back. `password` is the
// password field up to its first NUL.
PacketHeader DecodePacketHeader(ConstBytes bytes);
// Writes the 58 bytes of `header` into `bytes` (at least kPacketHeaderSize
// long); the password is cut to 8 characters and NUL-padded.
void EncodePacketHeader(const PacketHeader& header, Bytes bytes);

// True when the header's zone, point and password fields can be believed:
// a type 2+ header (the validation word equals the capability word and
// bit 0 of it is set), or a plain type 2 header of a product that is
// known to fill them (ProductTrustsZones).
bool HeaderCarriesZones(const PacketHeader& header);

// Brings a decoded header into the form the import relies on:
// - year 0 becomes 1980, 1..99 gets 1900 added; month above 11 becomes 0;
//   day 0 or above 31 becomes 1; hour above 23, minute and second above 59
//   become 0;
// - with zone information the netmail and echomail flags of this product's
//   packets are kept to 0/1 (both 0 become both 1), and every other
//   product's become 1;
// - without it both flags and serialNo become 1, the zones (both pairs),
//   the points and the password are cleared, so that a packet of such a
//   program can never carry a password.
void NormalisePacketHeader(PacketHeader& header);

// Reads the header at the current position of `file` and normalises it.
// packet_status::kCantReadHeader on a read fault or when fewer than 58
// bytes are left; `header` is then unchanged.
[[nodiscard]] ErrorCode ReadPacketHeader(HostFile& file, PacketHeader& header);

// The name of a product code from the product table ("FrontDoor" for 12,
// "Velmor" for 140), or an empty string for any other code.
std::string ProductName(std::uint8_t code);

// The products whose plain type 2 headers are trusted to carry the zone
// and point fields at offsets 46 to 52: this processor (140), FrontDoor
// (12), TPBEcho (108), TosScan (63), AirMail (68), D'Bridge (26) and IMail
// (75).
bool ProductTrustsZones(std::uint8_t code);

}  // namespace vmr
