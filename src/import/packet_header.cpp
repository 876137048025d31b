/*
 * Turns the 58 raw bytes at the start of a packet into a PacketHeader and back, and decides how
 * much of what was read may be used. ReadPacketHeader chains the reading side: it fetches the
 * bytes, decodes them field by field, then normalises the result before the caller sees it.
 * Decoding and encoding mirror each other and check no ranges; repairs happen only in
 * NormalisePacketHeader, so a normalised header need not encode to the bytes it came from. The
 * product code picks the display name and helps decide whether zones, points and password are
 * kept. Nothing here holds state between calls.
 */
#include "import/packet_header.h"

#include <algorithm>

namespace vmr {

namespace {

namespace off = packet_offsets;

std::uint16_t SwapBytes(std::uint16_t word) {
  return static_cast<std::uint16_t>((word >> 8) | ((word & 0xFF) << 8));
}

struct ProductEntry {
  std::uint8_t code;
  const char* name;
};

constexpr ProductEntry kProducts[] = {
    {2, "SEAdog"},     {5, "ConfMail"},     {6, "Dutchie"},   {12, "FrontDoor"},
    {26, "D'Bridge"},  {27, "BinkleyTerm"}, {37, "RBBSMail"}, {41, "QMail"},
    {53, "Bink"},      {54, "QEcho"},       {63, "TosScan"},  {68, "AirMail"},
    {69, "XRS"},       {75, "IMail"},       {82, "Yuppie!"},  {97, "GEcho"},
    {108, "TPBEcho"},  {113, "Benjamin"},   {kVelmorProductCode, "Velmor"},
};

// Searched from end to end, so the order has no meaning. A code missing here can still keep its
// zones through the capability words.
constexpr std::uint8_t kZoneTrustingProducts[] = {kVelmorProductCode, 12, 108, 63, 68, 26, 75};

}  // namespace

PacketHeader DecodePacketHeader(ConstBytes b) {
  PacketHeader h;
  h.origNode = GetU16(b, off::kOrigNode);
  h.destNode = GetU16(b, off::kDestNode);
  h.year = GetU16(b, off::kYear);
  h.month = GetU16(b, off::kMonth);
  h.day = GetU16(b, off::kDay);
  h.hour = GetU16(b, off::kHour);
  h.minute = GetU16(b, off::kMinute);
  h.second = GetU16(b, off::kSecond);
  h.baud = GetU16(b, off::kBaud);
  h.packetType = GetU16(b, off::kPacketType);
  h.origNet = GetU16(b, off::kOrigNet);
  h.destNet = GetU16(b, off::kDestNet);
  h.productCode = GetU8(b, off::kProductCode);
  h.serialNo = GetU8(b, off::kSerialNo);
  h.password = GetFixed(b, off::kPassword, kPacketPasswordSize);
  h.qOrigZone = GetU16(b, off::kQOrigZone);
  h.qDestZone = GetU16(b, off::kQDestZone);
  h.netmailFlag = GetU8(b, off::kNetmailFlag);
  h.echomailFlag = GetU8(b, off::kEchomailFlag);
  // With capability word 0x0001 the file holds the bytes 00 01 here; read little-endian they give
  // 0x0100, and the swap makes 0x0001, which can be compared directly with capabilityWord.
  h.capabilityValidation = SwapBytes(GetU16(b, off::kCapabilityValidation));
  h.productCodeHigh = GetU8(b, off::kProductCodeHigh);
  h.revisionMinor = GetU8(b, off::kRevisionMinor);
  h.capabilityWord = GetU16(b, off::kCapabilityWord);
  h.origZone = GetU16(b, off::kOrigZone);
  h.destZone = GetU16(b, off::kDestZone);
  h.origPoint = GetU16(b, off::kOrigPoint);
  h.destPoint = GetU16(b, off::kDestPoint);
  for (std::size_t i = 0; i < h.productData.size(); ++i) {
    h.productData[i] = GetU8(b, off::kProductData + i);
  }
  return h;
}

void EncodePacketHeader(const PacketHeader& h, Bytes b) {
  PutU16(b, off::kOrigNode, h.origNode);
  PutU16(b, off::kDestNode, h.destNode);
  PutU16(b, off::kYear, h.year);
  PutU16(b, off::kMonth, h.month);
  PutU16(b, off::kDay, h.day);
  PutU16(b, off::kHour, h.hour);
  PutU16(b, off::kMinute, h.minute);
  PutU16(b, off::kSecond, h.second);
  PutU16(b, off::kBaud, h.baud);
  PutU16(b, off::kPacketType, h.packetType);
  PutU16(b, off::kOrigNet, h.origNet);
  PutU16(b, off::kDestNet, h.destNet);
  PutU8(b, off::kProductCode, h.productCode);
  PutU8(b, off::kSerialNo, h.serialNo);
  PutFixed(b, off::kPassword, h.password, kPacketPasswordSize);
  PutU16(b, off::kQOrigZone, h.qOrigZone);
  PutU16(b, off::kQDestZone, h.qDestZone);
  PutU8(b, off::kNetmailFlag, h.netmailFlag);
  PutU8(b, off::kEchomailFlag, h.echomailFlag);
  // The same swap undoes itself, so a decoded word returns to the file in its original byte order.
  PutU16(b, off::kCapabilityValidation, SwapBytes(h.capabilityValidation));
  PutU8(b, off::kProductCodeHigh, h.productCodeHigh);
  PutU8(b, off::kRevisionMinor, h.revisionMinor);
  PutU16(b, off::kCapabilityWord, h.capabilityWord);
  PutU16(b, off::kOrigZone, h.origZone);
  PutU16(b, off::kDestZone, h.destZone);
  PutU16(b, off::kOrigPoint, h.origPoint);
  PutU16(b, off::kDestPoint, h.destPoint);
  for (std::size_t i = 0; i < h.productData.size(); ++i) {
    PutU8(b, off::kProductData + i, h.productData[i]);
  }
}

bool ProductTrustsZones(std::uint8_t code) {
  return std::find(std::begin(kZoneTrustingProducts), std::end(kZoneTrustingProducts), code) !=
         std::end(kZoneTrustingProducts);
}

bool HeaderCarriesZones(const PacketHeader& h) {
  // Equality alone is not enough: a header with both words zero also matches, and only the test of
  // bit 0 keeps it from passing as type 2+.
  const bool typeTwoPlus = h.capabilityValidation == h.capabilityWord && (h.capabilityWord & 1) != 0;
  return typeTwoPlus || ProductTrustsZones(h.productCode);
}

void NormalisePacketHeader(PacketHeader& h) {
  if (h.year == 0) {
    h.year = 1980;
  } else if (h.year < 100) {
    // 95 becomes 1995; a year of 100 or more is kept as it stands.
    h.year = static_cast<std::uint16_t>(h.year + 1900);
  }
  if (h.month > 11) h.month = 0;
  // The day is not checked against the month, so a 31 in February stays.
  if (h.day == 0 || h.day > 31) h.day = 1;
  if (h.hour > 23) h.hour = 0;
  if (h.minute > 59) h.minute = 0;
  if (h.second > 59) h.second = 0;

  if (HeaderCarriesZones(h)) {
    if (h.productCode == kVelmorProductCode) {
      // Our own packets say in bytes 38 and 39 whether they hold netmail
      // or echomail; anything else there is taken as "both".
      auto clamp = [](std::uint8_t& flag) {
        if (static_cast<std::int8_t>(flag) > 1) flag = 1;
      };
      clamp(h.netmailFlag);
      clamp(h.echomailFlag);
      if (h.netmailFlag == 0 && h.echomailFlag == 0) h.netmailFlag = h.echomailFlag = 1;
    } else {
      h.netmailFlag = 1;
      h.echomailFlag = 1;
    }
    // Zones, points, password and serialNo stay as they were read.
    return;
  }
  h.netmailFlag = 1;
  h.echomailFlag = 1;
  h.serialNo = 1;
  // Zero means unknown to the reader: FindSendingSystem then matches a system by net, node and
  // point in whatever zone, and ImportPacket fills the zones from the system it found.
  h.origZone = 0;
  h.destZone = 0;
  h.origPoint = 0;
  h.destPoint = 0;
  h.qOrigZone = 0;
  h.qDestZone = 0;
  // When passwords are checked, a system with a packetPassword configured is refused on such a
  // packet, since PasswordPasses rejects an empty one.
  h.password.clear();
}

ErrorCode ReadPacketHeader(HostFile& file, PacketHeader& header) {
  std::array<std::uint8_t, kPacketHeaderSize> bytes{};
  std::size_t got = 0;
  // A short read can succeed without an error, so the count is tested too: a 57-byte file fails
  // here.
  if (file.read(bytes, got) != dos::kOk || got < kPacketHeaderSize) {
    return packet_status::kCantReadHeader;
  }
  PacketHeader h = DecodePacketHeader(bytes);
  NormalisePacketHeader(h);
  header = h;
  return status::kOk;
}

std::string ProductName(std::uint8_t code) {
  for (const ProductEntry& p : kProducts) {
    if (p.code == code) return p.name;
  }
  // ImportPacket leaves the product out of its screen line when the name is empty.
  return std::string();
}

}  // namespace vmr
