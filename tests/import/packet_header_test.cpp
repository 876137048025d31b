/*
 * Checks how the 58 bytes in front of a packet become a PacketHeader and back again. HeaderBytes
 * turns a HeaderFields into raw bytes, DecodePacketHeader takes these over unjudged, and
 * NormalisePacketHeader then changes the result in place: dates are brought into range, and values
 * that the header cannot vouch for are reset. ReadPacketHeader does both steps on an open file,
 * and EncodePacketHeader goes the other way. Most tests follow the path from fields to bytes to
 * header, so an error in either direction shows as a differing field or byte.
 */
#include "import/packet_header.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/fake_host.h"
#include "import/packet_test_bytes.h"
#include "support/scratch_dir.h"

namespace vmr {
namespace {

using testing::HeaderBytes;
using testing::HeaderFields;
using testing::TypeTwoPlus;

// Passes the string's own storage as pointer and length, so NUL bytes inside it count. The string
// must live as long as the bytes are read; a temporary made inside a decode call lasts until that
// whole statement ends.
ConstBytes AsBytes(const std::string& s) {
  return ConstBytes(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

// The fields hold different values, and most words have two different bytes, so a wrong offset or
// a wrong byte order shows: 0x1234 read the wrong way round would be 0x3412. Nothing is normalised
// here.
TEST(PacketHeader, DecodeTakesEveryFieldFromItsOffset) {
  HeaderFields f;
  f.origNode = 0x1234;
  f.destNode = 0x2345;
  f.year = 1993;
  f.month = 4;
  f.day = 17;
  f.hour = 13;
  f.minute = 44;
  f.second = 55;
  f.baud = 9600;
  f.packetType = 2;
  f.origNet = 0x3456;
  f.destNet = 0x4567;
  f.productCode = 0x9A;
  f.serialNo = 0x5B;
  f.password = "PASSWORD";  // all 8 bytes, no NUL
  // The header holds the zones twice. The two pairs get different values, so that reading one pair
  // in place of the other is noticed.
  f.qOrigZone = 0x0102;
  f.qDestZone = 0x0203;
  f.netmailFlag = 0xFE;
  f.echomailFlag = 0x7F;
  // The validation copy lies in the packet with its bytes swapped against the capability word:
  // ABCDh here belongs to CDABh below, and both must come out of the decoder as CDABh.
  f.validationRaw = 0xABCD;
  f.productCodeHigh = 0x11;
  f.revisionMinor = 0x22;
  f.capabilityWord = 0xCDAB;
  f.origZone = 0x0304;
  f.destZone = 0x0405;
  f.origPoint = 0x0506;
  f.destPoint = 0x0607;
  f.productData = std::string("\x01\x02\x03\x04", 4);
  const PacketHeader h = DecodePacketHeader(AsBytes(HeaderBytes(f)));
  EXPECT_EQ(0x1234, h.origNode);
  EXPECT_EQ(0x2345, h.destNode);
  EXPECT_EQ(1993, h.year);
  EXPECT_EQ(4, h.month);
  EXPECT_EQ(17, h.day);
  EXPECT_EQ(13, h.hour);
  EXPECT_EQ(44, h.minute);
  EXPECT_EQ(55, h.second);
  EXPECT_EQ(9600, h.baud);
  EXPECT_EQ(2, h.packetType);
  EXPECT_EQ(0x3456, h.origNet);
  EXPECT_EQ(0x4567, h.destNet);
  EXPECT_EQ(0x9A, h.productCode);
  EXPECT_EQ(0x5B, h.serialNo);
  EXPECT_EQ("PASSWORD", h.password);
  EXPECT_EQ(0x0102, h.qOrigZone);
  EXPECT_EQ(0x0203, h.qDestZone);
  EXPECT_EQ(0xFE, h.netmailFlag);
  EXPECT_EQ(0x7F, h.echomailFlag);
  EXPECT_EQ(0xCDAB, h.capabilityValidation);  // swapped back
  EXPECT_EQ(0x11, h.productCodeHigh);
  EXPECT_EQ(0x22, h.revisionMinor);
  EXPECT_EQ(0xCDAB, h.capabilityWord);
  EXPECT_EQ(0x0304, h.origZone);
  EXPECT_EQ(0x0405, h.destZone);
  EXPECT_EQ(0x0506, h.origPoint);
  EXPECT_EQ(0x0607, h.destPoint);
  EXPECT_EQ((std::array<std::uint8_t, 4>{1, 2, 3, 4}), h.productData);
}

TEST(PacketHeader, PasswordEndsAtItsFirstNul) {
  HeaderFields f;
  // The explicit length keeps the NUL and the letters behind it in the string; a plain literal
  // would end at "AB" and leave nothing to cut.
  f.password = std::string("AB\0CDEFG", 8);
  EXPECT_EQ("AB", DecodePacketHeader(AsBytes(HeaderBytes(f))).password);
}

TEST(PacketHeader, EncodeWritesTheBytesTheDecoderReads) {
  HeaderFields f = TypeTwoPlus();
  f.productCode = kVelmorProductCode;
  f.password = "SECRET";
  f.origZone = 2;
  f.destZone = 2;
  f.origPoint = 7;
  f.productData = "VMR!";
  const std::string expected = HeaderBytes(f);
  const PacketHeader h = DecodePacketHeader(AsBytes(expected));
  // The buffer starts with EEh in every byte, so a byte that the encoder does not write differs
  // from the expected zero or value.
  std::vector<std::uint8_t> written(kPacketHeaderSize, 0xEE);
  EncodePacketHeader(h, written);
  EXPECT_EQ(expected, std::string(written.begin(), written.end()));
}

// The password field is bytes 26 to 33 and has no room for a closing NUL when all eight letters
// are used.
TEST(PacketHeader, EncodeCutsAndPadsThePassword) {
  PacketHeader h;
  h.password = "TOOLONGPASS";
  std::vector<std::uint8_t> bytes(kPacketHeaderSize, 0xEE);
  EncodePacketHeader(h, bytes);
  EXPECT_EQ("TOOLONGP", std::string(bytes.begin() + 26, bytes.begin() + 34));
  h.password = "AB";
  // The same buffer is used again on purpose: without padding, the field would read "ABOLONGP"
  // from the password before.
  EncodePacketHeader(h, bytes);
  EXPECT_EQ(std::string("AB\0\0\0\0\0\0", 8), std::string(bytes.begin() + 26, bytes.begin() + 34));
}

// Values out of range are reset, not clamped: day 32 becomes 1, not 31, and hour 24 becomes 0, not
// 23. Months count from 0, so 11 is the last valid one and 12 falls back to January.
TEST(PacketHeader, DateAndTimeAreBroughtIntoRange) {
  struct Case {
    const char* what;
    unsigned year, month, day, hour, minute, second;
    unsigned wantYear, wantMonth, wantDay, wantHour, wantMinute, wantSecond;
  };
  const Case cases[] = {
      {"year 91", 91, 3, 5, 7, 8, 9, 1991, 3, 5, 7, 8, 9},
      {"year 0", 0, 3, 5, 7, 8, 9, 1980, 3, 5, 7, 8, 9},
      {"year 99", 99, 3, 5, 7, 8, 9, 1999, 3, 5, 7, 8, 9},
      {"year 100 stays", 100, 3, 5, 7, 8, 9, 100, 3, 5, 7, 8, 9},
      {"year 2026 stays", 2026, 3, 5, 7, 8, 9, 2026, 3, 5, 7, 8, 9},
      {"month 11 is December", 1992, 11, 5, 7, 8, 9, 1992, 11, 5, 7, 8, 9},
      {"month 12 becomes January", 1992, 12, 5, 7, 8, 9, 1992, 0, 5, 7, 8, 9},
      {"month FFFFh", 1992, 0xFFFF, 5, 7, 8, 9, 1992, 0, 5, 7, 8, 9},
      {"day 0", 1992, 3, 0, 7, 8, 9, 1992, 3, 1, 7, 8, 9},
      {"day 31 stays", 1992, 3, 31, 7, 8, 9, 1992, 3, 31, 7, 8, 9},
      {"day 32", 1992, 3, 32, 7, 8, 9, 1992, 3, 1, 7, 8, 9},
      {"hour 23 stays", 1992, 3, 5, 23, 8, 9, 1992, 3, 5, 23, 8, 9},
      {"hour 24", 1992, 3, 5, 24, 8, 9, 1992, 3, 5, 0, 8, 9},
      {"minute 60", 1992, 3, 5, 7, 60, 9, 1992, 3, 5, 7, 0, 9},
      {"second 60", 1992, 3, 5, 7, 8, 60, 1992, 3, 5, 7, 8, 0},
      {"59 and 59 stay", 1992, 3, 5, 7, 59, 59, 1992, 3, 5, 7, 59, 59},
  };
  for (const Case& c : cases) {
    HeaderFields f;
    f.year = c.year;
    f.month = c.month;
    f.day = c.day;
    f.hour = c.hour;
    f.minute = c.minute;
    f.second = c.second;
    PacketHeader h = DecodePacketHeader(AsBytes(HeaderBytes(f)));
    // Decoding leaves the odd values as they are; only this call corrects them.
    NormalisePacketHeader(h);
    EXPECT_EQ(c.wantYear, h.year) << c.what;
    EXPECT_EQ(c.wantMonth, h.month) << c.what;
    EXPECT_EQ(c.wantDay, h.day) << c.what;
    EXPECT_EQ(c.wantHour, h.hour) << c.what;
    EXPECT_EQ(c.wantMinute, h.minute) << c.what;
    EXPECT_EQ(c.wantSecond, h.second) << c.what;
  }
}

// Zones, points and the password survive only in headers that carry zone
// information; the flags of bytes 38 and 39 follow the product.
TEST(PacketHeader, ZoneInformationDecidesWhatIsBelieved) {
  // validationRaw is the word as it lies in the packet, so a valid copy of 0003h is written here
  // as 0300h.
  struct Case {
    const char* what;
    unsigned product;
    unsigned capabilityWord;
    unsigned validationRaw;
    unsigned netmailFlag, echomailFlag;
    bool carriesZones;
    unsigned wantNetmailFlag, wantEchomailFlag;
  };
  // Zones are believed for one of two reasons: the swapped copy matches the capability word and
  // bit 0 of that word is set, or the product is a trusted one. The flags are a separate matter.
  // They are kept only for our own product, where a value such as 5 becomes 1 and two zeros become
  // two ones; other products get 1 and 1.
  const Case cases[] = {
      {"type 2+ from an unknown product", 0xFE, 0x0001, 0x0100, 0, 0, true, 1, 1},
      {"type 2+ with more capability bits", 0, 0x0003, 0x0300, 0, 0, true, 1, 1},
      {"plain type 2 from product 0", 0, 0, 0, 0, 0, false, 1, 1},
      {"validation copy not swapped", 0, 0x0001, 0x0001, 0, 0, false, 1, 1},
      {"copy matches but bit 0 clear", 0, 0x0100, 0x0001, 0, 0, false, 1, 1},
      {"plain type 2 from FrontDoor", 12, 0, 0, 0, 0, true, 1, 1},
      {"plain type 2 from D'Bridge", 26, 0, 0, 0, 0, true, 1, 1},
      {"plain type 2 from TosScan", 63, 0, 0, 0, 0, true, 1, 1},
      {"plain type 2 from AirMail", 68, 0, 0, 0, 0, true, 1, 1},
      {"plain type 2 from IMail", 75, 0, 0, 0, 0, true, 1, 1},
      {"plain type 2 from TPBEcho", 108, 0, 0, 0, 0, true, 1, 1},
      {"plain type 2 from GEcho (not trusted)", 97, 0, 0, 0, 0, false, 1, 1},
      {"our netmail packet", kVelmorProductCode, 0, 0, 1, 0, true, 1, 0},
      {"our echomail packet", kVelmorProductCode, 0, 0, 0, 1, true, 0, 1},
      {"our packet with both 0", kVelmorProductCode, 0, 0, 0, 0, true, 1, 1},
      {"our packet with 5 and 0", kVelmorProductCode, 0, 0, 5, 0, true, 1, 0},
      {"our packet with 7Fh and 1", kVelmorProductCode, 0, 0, 0x7F, 1, true, 1, 1},
      // 80h and above are negative as signed bytes, so not above 1.
      {"our packet with FFh and 0", kVelmorProductCode, 0, 0, 0xFF, 0, true, 0xFF, 0},
      {"other product's flags", 12, 0, 0, 0, 0x40, true, 1, 1},
  };
  for (const Case& c : cases) {
    HeaderFields f;
    f.productCode = c.product;
    f.capabilityWord = c.capabilityWord;
    f.validationRaw = c.validationRaw;
    f.netmailFlag = c.netmailFlag;
    f.echomailFlag = c.echomailFlag;
    // From here on each field gets a value that differs from its reset value, so both a lost field
    // and one wrongly kept are seen.
    f.serialNo = 9;
    f.password = "SECRET";
    f.qOrigZone = 3;
    f.qDestZone = 4;
    f.origZone = 2;
    f.destZone = 1;
    f.origPoint = 5;
    f.destPoint = 6;
    PacketHeader h = DecodePacketHeader(AsBytes(HeaderBytes(f)));
    // Asked of the decoded header, before normalising resets fields in it.
    EXPECT_EQ(c.carriesZones, HeaderCarriesZones(h)) << c.what;
    NormalisePacketHeader(h);
    EXPECT_EQ(c.wantNetmailFlag, h.netmailFlag) << c.what;
    EXPECT_EQ(c.wantEchomailFlag, h.echomailFlag) << c.what;
    if (c.carriesZones) {
      EXPECT_EQ("SECRET", h.password) << c.what;
      EXPECT_EQ(9, h.serialNo) << c.what;
      EXPECT_EQ(3, h.qOrigZone) << c.what;
      EXPECT_EQ(4, h.qDestZone) << c.what;
      EXPECT_EQ(2, h.origZone) << c.what;
      EXPECT_EQ(1, h.destZone) << c.what;
      EXPECT_EQ(5, h.origPoint) << c.what;
      EXPECT_EQ(6, h.destPoint) << c.what;
    } else {
      EXPECT_EQ("", h.password) << c.what;
      // The serial number falls back to 1, while the zones and points fall back to 0.
      EXPECT_EQ(1, h.serialNo) << c.what;
      EXPECT_EQ(0, h.qOrigZone) << c.what;
      EXPECT_EQ(0, h.qDestZone) << c.what;
      EXPECT_EQ(0, h.origZone) << c.what;
      EXPECT_EQ(0, h.destZone) << c.what;
      EXPECT_EQ(0, h.origPoint) << c.what;
      EXPECT_EQ(0, h.destPoint) << c.what;
    }
  }
}

TEST(PacketHeader, ProductNames) {
  struct Case {
    unsigned code;
    const char* name;
  };
  // The empty names cover both ends of the range and direct neighbours of known codes, such as 13
  // beside FrontDoor's 12 and 139 beside our 140.
  const Case cases[] = {
      {2, "SEAdog"},     {5, "ConfMail"},     {6, "Dutchie"},   {12, "FrontDoor"},
      {26, "D'Bridge"},  {27, "BinkleyTerm"}, {37, "RBBSMail"}, {41, "QMail"},
      {53, "Bink"},      {54, "QEcho"},       {63, "TosScan"},  {68, "AirMail"},
      {69, "XRS"},       {75, "IMail"},       {82, "Yuppie!"},  {97, "GEcho"},
      {108, "TPBEcho"},  {113, "Benjamin"},   {140, "Velmor"},  {0, ""},
      {1, ""},           {13, ""},            {139, ""},        {254, ""},
      {255, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.name, ProductName(static_cast<std::uint8_t>(c.code))) << c.code;
  }
}

// The count over all 256 codes and the list of seven prove together that exactly these are
// trusted; either check alone would let a swapped product through.
TEST(PacketHeader, OnlySevenProductsAreTrustedWithZones) {
  int trusted = 0;
  for (unsigned code = 0; code < 256; ++code) {
    if (ProductTrustsZones(static_cast<std::uint8_t>(code))) ++trusted;
  }
  EXPECT_EQ(7, trusted);
  for (unsigned code : {140u, 12u, 108u, 63u, 68u, 26u, 75u}) {
    EXPECT_TRUE(ProductTrustsZones(static_cast<std::uint8_t>(code))) << code;
  }
}

class PacketHeaderFileTest : public ::testing::Test {
 protected:
  // Writes the bytes to a real file and opens it through the host, as ReadPacketHeader wants a
  // HostFile. The file has the same name each time, so a later call replaces its contents.
  std::unique_ptr<HostFile> Open(const std::string& bytes) {
    dir_.writeFile("H.PKT", bytes);
    std::unique_ptr<HostFile> file;
    EXPECT_EQ(dos::kOk, host_.openFile(dir_.path("H.PKT"), OpenMode::Read, file));
    return file;
  }
  testing::ScratchDir dir_;
  FakeHost host_;
};

TEST_F(PacketHeaderFileTest, ReadsAndNormalises) {
  HeaderFields f = TypeTwoPlus();
  f.year = 91;
  f.month = 12;
  f.day = 0;
  f.password = "PW";
  f.origZone = 2;
  // The bytes behind the header show that reading takes no more than the header: the position must
  // end where the first packet mark would begin.
  auto file = Open(HeaderBytes(f) + "rest");
  PacketHeader h;
  ASSERT_EQ(status::kOk, ReadPacketHeader(*file, h));
  EXPECT_EQ(1991, h.year);
  EXPECT_EQ(0, h.month);
  EXPECT_EQ(1, h.day);
  EXPECT_EQ("PW", h.password);
  EXPECT_EQ(2, h.origZone);
  std::uint64_t pos = 0;
  ASSERT_EQ(dos::kOk, file->position(pos));
  EXPECT_EQ(kPacketHeaderSize, pos);
}

TEST_F(PacketHeaderFileTest, ShortHeaderIsAFault) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{57}}) {
    auto file = Open(HeaderBytes(HeaderFields{}).substr(0, size));
    PacketHeader h;
    // A marker value: a failed read must not touch the caller's header, not even with the part
    // that could be read.
    h.origNode = 4711;
    EXPECT_EQ(packet_status::kCantReadHeader, ReadPacketHeader(*file, h)) << size;
    EXPECT_EQ(4711, h.origNode) << "left unchanged";
  }
}

}  // namespace
}  // namespace vmr
